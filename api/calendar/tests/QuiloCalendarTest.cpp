#include "api/calendar/QuiloCalendar.h"
#include "api/calendar/QuiloCalendarLog.h"
#include "api/calendar/tests/CalendarTestSupport.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

/* An in-process service: records what the calendar asks and lets the test call back. */
struct FakeService
{
    static FakeService* current;
    bool refuseClient = false;
    bool refuseFeedback = false;
    int connectResult = 1;
    const CalendarClientPluginFeedback* feedback = nullptr;
    void* context = nullptr;
    std::vector<std::string> calls;
    QuiloCalendarClientPluginDate begin{}, end{};
    std::string search;
    int client = 0;

    static void Create(void** client, const char* serviceId, const char* a, const char* b, const char* name, const char* c)
    {
        current->calls.push_back(std::string("create ") + serviceId + "|" + a + "|" + b + "|" + name + "|" + c);
        *client = current->refuseClient ? nullptr : &current->client;
    }
    static void SetUserData(void*, void* context) { current->context = context; }
    static int Connect(void*)
    {
        current->calls.push_back("connect");
        return current->connectResult;
    }
    static int SetFeedback(void*, const CalendarClientPluginFeedback* feedback)
    {
        current->feedback = feedback;
        return !current->refuseFeedback;
    }
    static int Search(void*, const char* search, QuiloCalendarClientPluginDate begin, QuiloCalendarClientPluginDate end,
                      uint32_t index, uint32_t pageSize)
    {
        current->calls.push_back("search " + std::to_string(index) + " " + std::to_string(pageSize));
        current->search = search;
        current->begin = begin;
        current->end = end;
        return 1;
    }
    QuiloCalendarClientPluginInterface Table()
    {
        current = this;
        QuiloCalendarClientPluginInterface t{};
        t.CalendarClientCreate = Create;
        t.CalendarClientSetUserData = SetUserData;
        t.CalendarClientConnect = Connect;
        t.CalendarClientSetServiceFeedback = SetFeedback;
        t.CalendarClientSearchMeetings = Search;
        return t;
    }
};
FakeService* FakeService::current = nullptr;

EventLog* gEvents = nullptr;

std::string MeetingLine(QuiloMeeting* m)
{
    return std::string(ZelStringCStr(QuiloMeetingGetId(m))) + "@" + ZelStringCStr(QuiloMeetingGetQuiloMeetingRoomId(m));
}

void OnConnect(QuiloCalendarFeedback*, QuiloCalendar*, QuiloCalendarServiceCode r)
{
    gEvents->Add("connect " + std::to_string(r));
}
void OnEvent(QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeeting* m)
{
    gEvents->Add("event " + MeetingLine(m));
}
void OnCreatedByService(QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeeting* m, const QuiloMeetingAttendee* owner)
{
    gEvents->Add("created " + MeetingLine(m) + " " + ZelStringCStr(&owner->name) + "," + ZelStringCStr(&owner->email) +
                 "," + std::to_string(owner->role) + "," + std::to_string(owner->status));
}
void OnUpdatedByService(QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeeting* m, QuiloMeetingActionResult r)
{
    gEvents->Add("updated " + MeetingLine(m) + " " + std::to_string(r));
}
void OnRemovedByService(QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeeting* m, QuiloMeetingActionResult r)
{
    gEvents->Add("removed " + MeetingLine(m) + " " + std::to_string(r));
}
void OnResults(QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeetingSearchResult r, const ZelVector_QuiloMeeting* list)
{
    std::string line = "results " + std::to_string(r);
    for (QuiloMeeting* m = list->begin; m != list->end; ++m)
        line += " " + MeetingLine(m);
    gEvents->Add(line);
}

class QuiloCalendarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gEvents = &events;
        ASSERT_NE(nullptr, QuiloCalendarFeedbackConstruct(&feedback, OnConnect, nullptr, OnEvent, OnCreatedByService, nullptr,
                                                          OnUpdatedByService, nullptr, OnRemovedByService, nullptr,
                                                          OnResults, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, QuiloCalendarConstruct(&calendar, &feedback, nullptr, "Outlook_2013", "Work",
                                                  ZelAllocatorGetDefault()));
        table = service.Table();
    }
    void TearDown() override
    {
        if (calendar.object)
            QuiloCalendarDestruct(&calendar);
        QuiloCalendarFeedbackDestruct(&feedback);
        gEvents = nullptr;
    }
    void Bind() { ASSERT_TRUE(QuiloCalendarSetServiceInterface(&calendar, &table)); }

    EventLog events;
    FakeService service;
    QuiloCalendarClientPluginInterface table;
    QuiloCalendarFeedback feedback;
    QuiloCalendar calendar;
};

TEST_F(QuiloCalendarTest, BindsAClientAndRefusesWhatItCannotBind)
{
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(QuiloCalendarSetServiceInterface(&calendar, nullptr));
    service.refuseClient = true;
    EXPECT_FALSE(QuiloCalendarSetServiceInterface(&calendar, &table));
    service.refuseClient = false;
    service.refuseFeedback = true;
    EXPECT_FALSE(QuiloCalendarSetServiceInterface(&calendar, &table));
    EXPECT_EQ((std::vector<std::string>{"QuiloCalendarSetServiceInterface: QuiloCalendarClientPluginInterface is NULL",
                                        "QuiloCalendarSetServiceInterface: Failed to set CalendarServiceFeedback"}),
              capture.Messages());
    service.refuseFeedback = false;
    Bind();
    EXPECT_EQ("create Outlook_2013|||Work|", service.calls[0]);
    ASSERT_NE(nullptr, service.feedback);
    EXPECT_EQ(nullptr, service.feedback->slot0);
    EXPECT_EQ(nullptr, service.feedback->slot2);
    EXPECT_EQ("Work", std::string(ZelStringCStr(QuiloCalendarGetId(&calendar))));
    EXPECT_EQ("Outlook_2013", std::string(ZelStringCStr(QuiloCalendarGetServiceType(&calendar))));
    EXPECT_EQ(QUILO_CALENDARSTATE_Unavailable, QuiloCalendarGetServiceState(&calendar));
    EXPECT_TRUE(QuiloCalendarSetRoomIdMatchString(&calendar, "flex"));

    EXPECT_TRUE(QuiloCalendarConnect(&calendar, nullptr));
    service.connectResult = 0;
    EXPECT_FALSE(QuiloCalendarConnect(&calendar, nullptr));
    EXPECT_EQ("QuiloCalendarImplConstructAfterSharedPtr: CalendarClientConnect failed", capture.Messages().back());
    service.feedback->CalendarFeedbackConnectCallback(nullptr, nullptr, QUILO_CALENDARSERVICECODE_InvalidCredentials,
                                                      service.context);
    EXPECT_EQ((std::vector<std::string>{"connect 5"}), events.All());
}

TEST_F(QuiloCalendarTest, SearchTextsBecomeTheDatesTheServiceGets)
{
    Bind();
    struct Case
    {
        const char* begin;
        const char* end;
        bool accepted;
        QuiloCalendarClientPluginDate b, e;
        const char* line;
    } cases[] = {
        {"20240101T100000", "20240101T110000", true, {2024, 1, 1, 10, 0}, {2024, 1, 1, 11, 0}, nullptr},
        {"20241231T235930Z", "20250101T000000", true, {2024, 12, 31, 23, 59}, {2025, 1, 1, 0, 0}, nullptr},
        {"20240101T100000", "20240101T100000", false, {}, {}, "QuiloCalendarSearchMeetings: begin date-time occurs after the end date-time"},
        {"20240101T110000", "20240101T100000", false, {}, {}, "QuiloCalendarSearchMeetings: begin date-time occurs after the end date-time"},
        {"20240101T1000", "20240101T110000", false, {}, {}, "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid"},
        {"20240101T100000ZZ", "20240101T110000", false, {}, {}, "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid"},
        {"tomorrow", "20240101T110000", false, {}, {}, "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid"},
        {nullptr, "20240101T110000", false, {}, {}, "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.begin ? c.begin : "(null)") + " " + c.end);
        ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        service.calls.clear();
        EXPECT_EQ(c.accepted, !!QuiloCalendarSearchMeetings(&calendar, "sync", c.begin, c.end, 3, 20));
        if (!c.accepted)
        {
            EXPECT_TRUE(service.calls.empty());
            EXPECT_EQ((std::vector<std::string>{c.line}), capture.Messages());
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"search 3 20"}), service.calls);
        EXPECT_EQ("sync", service.search);
        EXPECT_EQ(0, memcmp(&c.b, &service.begin, sizeof(c.b)));
        EXPECT_EQ(0, memcmp(&c.e, &service.end, sizeof(c.e)));
    }
    EXPECT_TRUE(QuiloCalendarSearchMeetings(&calendar, nullptr, "20240101T100000", "20240101T110000", 0, 0));
    EXPECT_EQ("", service.search);

    /* The unserved requests take nothing to the service and call nothing back. */
    service.calls.clear();
    EXPECT_TRUE(QuiloCalendarGetMeetingsByMonth(&calendar, 2024, 1, "t"));
    EXPECT_TRUE(QuiloCalendarGetMeetingsByWeek(&calendar, 2024, 1, 1, "t"));
    EXPECT_TRUE(QuiloCalendarGetMeetingsByDay(&calendar, 2024, 1, 1, "t"));
    EXPECT_TRUE(QuiloCalendarCreateMeeting(&calendar, &feedback, nullptr, "t"));
    EXPECT_TRUE(QuiloCalendarUpdateMeeting(&calendar, &feedback, nullptr, "t"));
    EXPECT_TRUE(QuiloCalendarRemoveMeeting(&calendar, &feedback, nullptr, "t"));
    EXPECT_TRUE(service.calls.empty());
    EXPECT_TRUE(events.All().empty());
}

TEST_F(QuiloCalendarTest, PluginCallbacksBecomeMeetings)
{
    Bind();
    const CalendarClientPluginFeedback* fb = service.feedback;
    void* ctx = service.context;
    PluginMeeting one("m1", "s", "https://h/flex.html?roomdirect.html&key=1");
    PluginMeeting two("m2", "s", "none");
    QuiloCalendarClientPluginMeeting both[2] = {one.record, two.record};
    QuiloCalendarClientPluginMeetingList list = {2, both};
    QuiloCalendarClientPluginMeetingList empty = {0, both};
    QuiloCalendarClientPluginMeetingList nullRecords = {3, nullptr};

    fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, QUILO_MEETINGSEARCHRESULT_OK, &list, nullptr, ctx);
    fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, QUILO_MEETINGSEARCHRESULT_NoRecords, &empty, nullptr, ctx);
    fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, QUILO_MEETINGSEARCHRESULT_NoResponse, nullptr, nullptr, ctx);
    fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, QUILO_MEETINGSEARCHRESULT_MiscLocalError, &nullRecords,
                                                  nullptr, ctx);
    fb->CalendarFeedbackMeetingEventNotificationCallback(nullptr, nullptr, nullptr, &one.record, ctx);
    fb->CalendarFeedbackMeetingCreatedByServiceCallback(nullptr, nullptr, &one.record, nullptr, ctx);
    fb->CalendarFeedbackMeetingUpdatedByServiceCallback(nullptr, nullptr, &two.record, nullptr, ctx);
    fb->CalendarFeedbackMeetingRemovedByServiceCallback(nullptr, nullptr, &two.record, nullptr, ctx);
    {
        ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        fb->CalendarFeedbackMeetingEventNotificationCallback(nullptr, nullptr, nullptr, nullptr, ctx);
        fb->CalendarFeedbackMeetingCreatedByServiceCallback(nullptr, nullptr, nullptr, nullptr, ctx);
        fb->CalendarFeedbackMeetingUpdatedByServiceCallback(nullptr, nullptr, nullptr, nullptr, ctx);
        fb->CalendarFeedbackMeetingRemovedByServiceCallback(nullptr, nullptr, nullptr, nullptr, ctx);
        EXPECT_EQ(4u, capture.Messages().size());
    }
    EXPECT_EQ((std::vector<std::string>{"results 0 m1@https://h/flex.html?roomdirect.html&key=1 m2@", "results 1",
                                        "results 2", "results 3", "event m1@https://h/flex.html?roomdirect.html&key=1",
                                        "created m1@https://h/flex.html?roomdirect.html&key=1 Owner,owner@example.net,0,1",
                                        "updated m2@ 0", "removed m2@ 0"}),
              events.All());

    /* After the last release the plug-in's context leads nowhere: only the line is logged. */
    QuiloCalendarDestruct(&calendar);
    calendar.object = nullptr;
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    fb->CalendarFeedbackConnectCallback(nullptr, nullptr, 0, ctx);
    fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, 0, &list, nullptr, ctx);
    fb->CalendarFeedbackMeetingCreatedByServiceCallback(nullptr, nullptr, &one.record, nullptr, ctx);
    EXPECT_EQ((std::vector<std::string>{"CalendarFeedbackConnectCallback was triggered",
                                        "CalendarFeedbackGetMeetingResultsCallback was triggered",
                                        "CalendarFeedbackMeetingCreatedByServiceCallback was triggered"}),
              capture.Messages());
    EXPECT_EQ(8u, events.All().size());
}

TEST_F(QuiloCalendarTest, TwoPluginThreadsAtOnceBuildTheirOwnLists)
{
    Bind();
    const CalendarClientPluginFeedback* fb = service.feedback;
    void* ctx = service.context;
    std::vector<PluginMeeting> records;
    for (int i = 0; i < 6; ++i)
        records.emplace_back(("m" + std::to_string(i)).c_str(), "s", "https://h/flex.html?roomdirect.html&key=1");
    std::vector<QuiloCalendarClientPluginMeeting> flat;
    for (PluginMeeting& r : records)
        flat.push_back(r.record);
    QuiloCalendarClientPluginMeetingList list = {static_cast<uint32_t>(flat.size()), flat.data()};
    const int rounds = 50;
    auto worker = [&] {
        for (int i = 0; i < rounds; ++i)
        {
            fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, 0, &list, nullptr, ctx);
            fb->CalendarFeedbackMeetingUpdatedByServiceCallback(nullptr, nullptr, &flat[i % 6], nullptr, ctx);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    std::vector<std::string> seen = events.All();
    ASSERT_EQ(4u * rounds, seen.size());
    size_t results = 0;
    for (const std::string& line : seen)
        if (line.rfind("results 0", 0) == 0)
        {
            ++results;
            EXPECT_EQ(6, std::count(line.begin(), line.end(), '@')) << line;
        }
    EXPECT_EQ(2u * rounds, results);
}

} // namespace QUILO_UNITY_ID
} // namespace
