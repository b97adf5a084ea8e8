#ifndef API_CALENDAR_TESTS_CALENDARTESTSUPPORT_H
#define API_CALENDAR_TESTS_CALENDARTESTSUPPORT_H

#include "api/include/quilo/QuiloCalendarPlugin.h"
#include "Zel/Os/ZelLog.h"
#include "tests/support/EventLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

/* A plug-in meeting record with storage for its body and attendees. */
struct PluginMeeting
{
    QuiloCalendarClientPluginMeeting record;
    std::string body;
    std::vector<QuiloCalendarClientPluginAttendee> attendees;

    PluginMeeting(const char* id, const char* subject, const char* location, const char* body_ = nullptr)
    {
        std::memset(&record, 0, sizeof(record));
        std::strncpy(record.id, id, sizeof(record.id) - 1);
        std::strncpy(record.subject, subject, sizeof(record.subject) - 1);
        std::strncpy(record.location, location, sizeof(record.location) - 1);
        std::strcpy(record.start, "20240110T090000Z");
        std::strcpy(record.end, "20240110T094500Z");
        std::strcpy(record.ownerName, "Owner");
        std::strcpy(record.ownerEmail, "owner@example.net");
        if (body_)
        {
            body = body_;
            record.body = body.c_str();
            record.bodyLength = static_cast<uint32_t>(body.size());
        }
    }
    void AddAttendee(const char* name, const char* email, int32_t role, int32_t status)
    {
        QuiloCalendarClientPluginAttendee a;
        std::memset(&a, 0, sizeof(a));
        std::strncpy(a.name, name, sizeof(a.name) - 1);
        std::strncpy(a.email, email, sizeof(a.email) - 1);
        a.role = role;
        a.status = status;
        attendees.push_back(a);
        record.attendees = attendees.data();
        record.attendeeCount = static_cast<uint32_t>(attendees.size());
    }
};

/* Events recorded from any thread: the plug-in's callbacks come on the manager's. */
struct EventLog : e2e::EventLog
{
    EventLog() { limit = std::chrono::seconds(60); }
};

/* The log runs for the whole program, so that categories have their numbers before a capture asks. */
struct CalendarTestLog : ::testing::Environment
{
    void SetUp() override { ZelLogInitialize(); }
    void TearDown() override { ZelLogUninitialize(); }
};
inline ::testing::Environment* const gCalendarTestLog = ::testing::AddGlobalTestEnvironment(new CalendarTestLog);

#endif
