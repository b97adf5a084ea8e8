#include "api/calendar/QuiloCalendarLog.h"
#include "api/calendar/QuiloCalendar.h"
#include "api/calendar/QuiloCalendarManager.h"
#include "api/calendar/tests/CalendarTestSupport.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

EventLog* gManagerEvents = nullptr;
std::mutex gGateLock;
std::condition_variable gGateChanged;
bool gGateClosed = false;
int gUninitialized = 0;

void OnUninitialized(QuiloCalendarManagerFeedback*, QuiloCalendarManager*)
{
    ++gUninitialized;
    gManagerEvents->Add("uninitialized");
}

/* Calendars reported are kept by the test until it deletes them. */
std::vector<QuiloCalendar> gCalendars;

void OnCalendarCreated(QuiloCalendarManagerFeedback*, QuiloCalendarManager*, QuiloCalendar* calendar,
                       QuiloCalendarServiceCode result, const char* token)
{
    {
        std::unique_lock<std::mutex> hold(gGateLock);
        gGateChanged.wait(hold, [] { return !gGateClosed; });
    }
    if (calendar)
    {
        QuiloCalendar kept;
        ZelSharedPtrConstructCopy(&kept, calendar);
        std::lock_guard<std::mutex> hold(gGateLock);
        gCalendars.push_back(kept);
    }
    gManagerEvents->Add(std::string("created ") + token + " " + std::to_string(result) + (calendar ? " calendar" : ""));
}

void OnConnect(QuiloCalendarFeedback*, QuiloCalendar*, QuiloCalendarServiceCode r)
{
    gManagerEvents->Add("connect " + std::to_string(r));
}

std::vector<std::vector<std::string>> gResults;
void OnResults(QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeetingSearchResult r, const ZelVector_QuiloMeeting* list)
{
    std::vector<std::string> fields;
    for (QuiloMeeting* m = list->begin; m != list->end; ++m)
    {
        std::string id = ZelStringCStr(QuiloMeetingGetId(m));
        auto field = [&](const char* name, const ZelString* s) {
            std::string v = ZelStringCStr(s);
            std::string escaped;
            for (char c : v)
                escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
            fields.push_back(id + "|" + name + "|" + escaped);
        };
        field("summary", QuiloMeetingGetSubject(m));
        field("location", QuiloMeetingGetLocation(m));
        field("description", QuiloMeetingGetBody(m));
        field("start", QuiloMeetingGetStartDateTime(m));
        field("end", QuiloMeetingGetEndDateTime(m));
        field("ownerName", QuiloMeetingGetOwnerName(m));
        field("ownerEmail", QuiloMeetingGetOwnerEmail(m));
        ZelVector_QuiloMeetingAttendee attendees;
        ZelVector_QuiloMeetingAttendeeConstructN(&attendees, 0, nullptr, ZelAllocatorGetDefault());
        QuiloMeetingGetAttendees(m, &attendees);
        static const char* roles[] = {"CHAIR", "REQ-PARTICIPANT", "OPT-PARTICIPANT", "NON-PARTICIPANT"};
        static const char* states[] = {"NEEDS-ACTION", "", "ACCEPTED", "DECLINED", "TENTATIVE",
                                       "DELEGATED", "NONE", "COMPLETED", "IN-PROCESS"};
        std::string line;
        for (QuiloMeetingAttendee* a = attendees.begin; a != attendees.end; ++a)
            line += std::string(line.empty() ? "" : ";") + ZelStringCStr(&a->name) + "," + ZelStringCStr(&a->email) +
                    "," + roles[a->role] + "," + states[a->status];
        fields.push_back(id + "|attendees|" + line);
        fields.push_back(id + "|room|" + ZelStringCStr(QuiloMeetingGetQuiloMeetingRoomId(m)));
        ZelVector_QuiloMeetingAttendeeDestruct(&attendees);
    }
    {
        std::lock_guard<std::mutex> hold(gGateLock);
        gResults.push_back(fields);
    }
    gManagerEvents->Add("results " + std::to_string(r) + " " + std::to_string(list->end - list->begin));
}

bool LibraryMapped(const std::string& file)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(file) != std::string::npos)
            return true;
    return false;
}

bool WaitUnmapped(const std::string& file)
{
    for (int i = 0; i < 60000 && LibraryMapped(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !LibraryMapped(file);
}

/* Each case runs in a fresh temporary working directory holding the plug-in it names. */
class QuiloCalendarManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QUILO_TEST_CALENDAR_ICS", QUILO_TEST_CALENDAR_ICS, 0);
        char pattern[] = "/tmp/quilo-calendar-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
        ASSERT_EQ(0, chdir(dir.c_str()));
        gManagerEvents = &events;
        gUninitialized = 0;
        gGateClosed = false;
        ASSERT_NE(nullptr, QuiloCalendarManagerFeedbackConstruct(&managerFeedback, nullptr, OnUninitialized,
                                                                 OnCalendarCreated, allocator.get()));
        ASSERT_NE(nullptr, QuiloCalendarFeedbackConstruct(&calendarFeedback, OnConnect, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, OnResults, allocator.get()));
        ASSERT_NE(nullptr, QuiloCalendarManagerConstruct(&manager, &managerFeedback, managerAllocator.get()));
    }
    void TearDown() override
    {
        if (manager.object)
            QuiloCalendarManagerDestruct(&manager);
        /* The last release may come on the manager's or the plug-in's thread, which then finishes it;
           a creation still running there may yet report a calendar. */
        for (int i = 0; i < 60000; ++i)
        {
            std::vector<QuiloCalendar> kept;
            {
                std::lock_guard<std::mutex> hold(gGateLock);
                kept.swap(gCalendars);
            }
            for (QuiloCalendar& c : kept)
                ZelSharedPtrDestruct(&c);
            if (managerAllocator.LiveCount() == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gResults.clear();
        QuiloCalendarFeedbackDestruct(&calendarFeedback);
        QuiloCalendarManagerFeedbackDestruct(&managerFeedback);
        unlink((dir + "/" QUILO_CALENDAR_PLUGIN_LIBRARY).c_str());
        EXPECT_EQ(0, chdir(previous));
        rmdir(dir.c_str());
        gManagerEvents = nullptr;
    }
    void Install(const char* variant)
    {
        std::string target = std::string(QUILO_TEST_CALENDAR_PLUGIN_DIR "/") + variant + ".so";
        ASSERT_EQ(0, symlink(target.c_str(), QUILO_CALENDAR_PLUGIN_LIBRARY));
    }
    void Create(const char* service, const char* name, const char* token)
    {
        ASSERT_TRUE(QuiloCalendarManagerCreateCalendarInstance(&manager, &calendarFeedback, service, name, token));
    }
    std::vector<std::string> Wait(size_t n)
    {
        EXPECT_TRUE(events.WaitForCount(n));
        return events.All();
    }

    ZelTestAllocator allocator;
    ZelTestAllocator managerAllocator; /* the manager's and its calendars' blocks */
    std::string dir;
    char previous[4096];
    EventLog events;
    QuiloCalendarManagerFeedback managerFeedback;
    QuiloCalendarFeedback calendarFeedback;
    QuiloCalendarManager manager;
};

TEST_F(QuiloCalendarManagerTest, LoadFailuresAreToldApart)
{
    struct Case
    {
        const char* variant;
        QuiloCalendarServiceStatus status;
        const char* line;
    } cases[] = {
        {nullptr, QUILO_CALENDARSERVICESTATUS_DllNotFound,
         "QuiloCalendarManagerLoadSvcLibrary - Unable to load calendar service with library file "
         "<./QuiloCalendarPluginWrapper.so>"},
        {"QuiloTestCalendarPluginNoUninitialize", QUILO_CALENDARSERVICESTATUS_ApiProcError,
         "QuiloCalendarManagerLoadSvcLibrary - Unable to resolve the exported method <CalendarPluginUninitialize>"},
        {"QuiloTestCalendarPluginNoInitialize", QUILO_CALENDARSERVICESTATUS_ApiProcError,
         "QuiloCalendarManagerLoadSvcLibrary - Unable to resolve the exported method <CalendarPluginInitialize>"},
        {"QuiloTestCalendarPluginRefusing", QUILO_CALENDARSERVICESTATUS_LoadError,
         "QuiloCalendarSetServiceInterface: Failed to register QuiloCalendarClientPluginInterface"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.variant ? c.variant : "no library");
        unlink(QUILO_CALENDAR_PLUGIN_LIBRARY);
        if (c.variant)
            Install(c.variant);
        ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(QuiloCalendarManagerInitialize(&manager));
        EXPECT_EQ(c.status, QuiloCalendarManagerGetServiceStatus(&manager, "Outlook_2013"));
        std::vector<std::string> lines = capture.Messages();
        auto line = std::find(lines.begin(), lines.end(), c.line);
        ASSERT_NE(lines.end(), line);
        EXPECT_EQ("QuiloCalendarManagerLoadSvcLibrary", capture.Functions()[line - lines.begin()]);
        if (c.variant)
            EXPECT_FALSE(LibraryMapped(std::string(c.variant) + ".so"));
        size_t before = events.All().size();
        Create("Outlook_2013", "Work", "t1");
        EXPECT_EQ("created t1 1", Wait(before + 1).back());
        EXPECT_EQ("QuiloCalendarManagerCalendarCreatedCallback - Service status is not in a <loaded> state",
                  capture.Messages().back());
    }
    /* Nothing was loaded, so nothing is asked to stop. */
    EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
    EXPECT_EQ(0, gUninitialized);
}

TEST_F(QuiloCalendarManagerTest, AnOperationsTableThatCannotBeHadFailsTheLoadUntilItCan)
{
    Install("QuiloTestCalendarPlugin");
    ASSERT_TRUE(QuiloCalendarManagerRegisterCalendarService(&manager, "Outlook_2013", QUILO_CALENDAR_PLUGIN_LIBRARY));
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    managerAllocator.FailNow();
    EXPECT_FALSE(QuiloCalendarManagerLoadSvcLibrary(&manager));
    managerAllocator.Heal();
    EXPECT_EQ(QUILO_CALENDARSERVICESTATUS_LoadError, QuiloCalendarManagerGetServiceStatus(&manager, "Outlook_2013"));
    EXPECT_EQ((std::vector<std::string>{
                  "QuiloCalendarManagerLoadSvcLibrary: Failed to allocate QuiloCalendarClientPluginInterface"}),
              capture.Messages());
    EXPECT_TRUE(QuiloCalendarManagerLoadSvcLibrary(&manager));
    EXPECT_EQ(QUILO_CALENDARSERVICESTATUS_Loaded, QuiloCalendarManagerGetServiceStatus(&manager, "Outlook_2013"));
    Create("Outlook_2013", "Work", "t1");
    EXPECT_EQ("created t1 0 calendar", Wait(1).back());
    setenv("QUILO_TEST_PLUGIN_COMPLETION", "inline", 1);
    EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
    EXPECT_EQ(1, gUninitialized);
}

/* A second Initialize loads and initialises the service again; one completion still frees it. */
TEST_F(QuiloCalendarManagerTest, InitializingAgainReloadsEveryService)
{
    Install("QuiloTestCalendarPlugin");
    const std::string loaded =
        "QuiloCalendarManagerLoadSvcLibrary - Successfully loaded calendar service with "
        "library file <./" QUILO_CALENDAR_PLUGIN_LIBRARY ">";
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
    ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
    std::vector<std::string> lines = capture.Messages();
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), loaded));
    Create("Outlook_2013", "Work", "t1");
    EXPECT_EQ("created t1 0 calendar", Wait(1).back());
    setenv("QUILO_TEST_PLUGIN_COMPLETION", "inline", 1);
    EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
    EXPECT_EQ(1, gUninitialized);
    EXPECT_TRUE(WaitUnmapped("QuiloTestCalendarPlugin.so"));
}

TEST_F(QuiloCalendarManagerTest, CreationsTheirNamesAndTheQueue)
{
    Install("QuiloTestCalendarPlugin");
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
    EXPECT_TRUE(QuiloCalendarManagerInitialize(&manager));
    EXPECT_EQ("QuiloCalendarManagerRegisterCalendarServices_ - Unable to insert calendar service", capture.Messages().back());
    EXPECT_EQ(QUILO_CALENDARSERVICESTATUS_Loaded, QuiloCalendarManagerGetServiceStatus(&manager, "Outlook_2013"));

    struct Case
    {
        const char* service;
        const char* name;
        const char* outcome;
    } cases[] = {
        {"Outlook_2013", "Work", "created c0 0 calendar"},
        {"Outlook_2013", "Work", "created c1 6"},
        {"Outlook_2013", "", "created c2 0 calendar"},
        {"Outlook_2013", nullptr, "created c3 6"},
        {"Google_Calendar", "Home", "created c4 1"},
        {"Outlook_2013", "refuse", "created c5 1"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(i);
        Create(cases[i].service, cases[i].name, ("c" + std::to_string(i)).c_str());
        EXPECT_EQ(cases[i].outcome, Wait(i + 1).back());
    }
    ASSERT_EQ(2u, gCalendars.size());
    EXPECT_EQ("", std::string(ZelStringCStr(QuiloCalendarGetId(&gCalendars[1]))));

    /* One creation runs (held in its callback), one waits in the queue, a third is refused. */
    {
        std::lock_guard<std::mutex> hold(gGateLock);
        gGateClosed = true;
    }
    Create("Outlook_2013", "A", "q1");
    /* q1 is taken off the queue before its callback blocks: wait until the pool thread holds it. */
    bool queued = false;
    for (int i = 0; i < 60000 && !queued; ++i)
    {
        queued = QuiloCalendarManagerCreateCalendarInstance(&manager, &calendarFeedback, "Outlook_2013", "B", "q2");
        if (!queued)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(queued);
    EXPECT_FALSE(QuiloCalendarManagerCreateCalendarInstance(&manager, &calendarFeedback, "Outlook_2013", "C", "q3"));
    EXPECT_EQ("QuiloCalendarManagerCreateCalendarInstance thread pool queue full (size = 1)", capture.Messages().back());
    {
        std::lock_guard<std::mutex> hold(gGateLock);
        gGateClosed = false;
    }
    gGateChanged.notify_all();
    std::vector<std::string> seen = Wait(8);
    EXPECT_EQ("created q1 0 calendar", seen[6]);
    EXPECT_EQ("created q2 0 calendar", seen[7]);

    /* Deleting forgets the calendar's own entry only; the name can then be used again. */
    QuiloCalendar stranger;
    ASSERT_NE(nullptr, QuiloCalendarConstruct(&stranger, nullptr, nullptr, "Outlook_2013", "Work", allocator.get()));
    QuiloCalendarManagerDeleteCalendarInstance(&manager, &stranger);
    Create("Outlook_2013", "Work", "again");
    EXPECT_EQ("created again 6", Wait(9).back());
    QuiloCalendar work;
    ZelSharedPtrConstructCopy(&work, &gCalendars[0]);
    QuiloCalendarManagerDeleteCalendarInstance(&manager, &work);
    Create("Outlook_2013", "Work", "after");
    EXPECT_EQ("created after 0 calendar", Wait(10).back());

    setenv("QUILO_TEST_PLUGIN_COMPLETION", "inline", 1);
    EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
    EXPECT_EQ(1, gUninitialized);
}

TEST_F(QuiloCalendarManagerTest, MeetingsFromTheIcsFileArriveFromThePluginsThreads)
{
    Install("QuiloTestCalendarPlugin");
    ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
    Create("Outlook_2013", "Work", "w");
    ASSERT_EQ("created w 0 calendar", Wait(1).back());
    QuiloCalendar* calendar = &gCalendars[0];
    ASSERT_TRUE(QuiloCalendarConnect(calendar, nullptr));
    EXPECT_EQ("connect 0", Wait(2).back());

    ASSERT_TRUE(QuiloCalendarSearchMeetings(calendar, "", "20240110T000000", "20240111T000000", 0, 50));
    EXPECT_EQ("results 0 5", Wait(3).back());
    FILE* pipe = popen("/usr/bin/python3 " QUILO_TEST_CALENDAR_SCRIPT " --dump " QUILO_TEST_CALENDAR_ICS, "r");
    ASSERT_NE(nullptr, pipe);
    std::map<std::string, std::string> expected;
    char line[4096];
    while (fgets(line, sizeof(line), pipe))
    {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        expected[l.substr(0, l.find('|', l.find('|') + 1))] = l;
    }
    ASSERT_EQ(0, pclose(pipe));
    ASSERT_FALSE(expected.empty());
    std::map<std::string, std::string> got;
    for (const std::string& f : gResults[0])
        got[f.substr(0, f.find('|', f.find('|') + 1))] = f;
    for (const auto& [key, value] : expected)
        EXPECT_EQ(value, got[key]);

    const std::map<std::string, std::string> rooms = {
        {"m-location|room", "m-location|room|https://rooms.example.net/flex.html?roomdirect.html&key=Ab12Cd"},
        {"m-subject|room", "m-subject|room|https://rooms.example.net/flex.html?roomdirect.html&key=Subj9"},
        {"m-body|room", "m-body|room|<https://rooms.example.net/flex.html?roomdirect.html&key=Body7>"},
        {"m-case|room", "m-case|room|"},
        {"m-none|room", "m-none|room|"},
    };
    for (const auto& [key, value] : rooms)
        EXPECT_EQ(value, got[key]);

    /* The window the plug-in got: only the meetings starting in [10:00, 14:00). */
    ASSERT_TRUE(QuiloCalendarSearchMeetings(calendar, "", "20240110T100000", "20240110T140000Z", 0, 50));
    EXPECT_EQ("results 0 2", Wait(4).back());
    ASSERT_TRUE(QuiloCalendarSearchMeetings(calendar, "twice", "20240110T000000", "20240111T000000", 0, 50));
    std::vector<std::string> twice = Wait(6);
    EXPECT_EQ("results 0 5", twice[4]);
    EXPECT_EQ("results 0 5", twice[5]);
    ASSERT_TRUE(QuiloCalendarSearchMeetings(calendar, "count0", "20240110T000000", "20240111T000000", 0, 50));
    ASSERT_TRUE(QuiloCalendarSearchMeetings(calendar, "nulllist", "20240110T000000", "20240111T000000", 0, 50));
    std::vector<std::string> empty = Wait(8);
    EXPECT_EQ("results 1 0", empty[6]);
    EXPECT_EQ("results 1 0", empty[7]);
    setenv("QUILO_TEST_PLUGIN_COMPLETION", "inline", 1);
    EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
}

TEST_F(QuiloCalendarManagerTest, UninitializeWaitsForEveryServiceAndUnmapsTheLibrary)
{
    Install("QuiloTestCalendarPlugin");
    const std::string file = "QuiloTestCalendarPlugin.so";
    for (const char* mode : {"inline", "thread"})
    {
        SCOPED_TRACE(mode);
        gUninitialized = 0;
        setenv("QUILO_TEST_PLUGIN_COMPLETION", mode, 1);
        ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
        ASSERT_TRUE(LibraryMapped(file));
        ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        size_t before = events.All().size();
        EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
        ASSERT_TRUE(events.WaitForCount(before + 1));
        EXPECT_TRUE(WaitUnmapped(file));
        EXPECT_EQ(1, gUninitialized);
        EXPECT_EQ(QUILO_CALENDARSERVICESTATUS_Unloaded, QuiloCalendarManagerGetServiceStatus(&manager, "Outlook_2013"));
        /* Nothing is loaded any more: a second call asks no library. */
        EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
        EXPECT_EQ(1, gUninitialized);
    }

    /* A service that never loads keeps the manager waiting: no uninitialized callback. */
    setenv("QUILO_TEST_PLUGIN_COMPLETION", "inline", 1);
    ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
    ASSERT_TRUE(QuiloCalendarManagerRegisterCalendarService(&manager, "Missing", "Missing.so"));
    EXPECT_FALSE(QuiloCalendarManagerLoadSvcLibrary(&manager));
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    gUninitialized = 0;
    EXPECT_TRUE(QuiloCalendarManagerUninitialize(&manager));
    EXPECT_TRUE(WaitUnmapped(file));
    EXPECT_EQ(0, gUninitialized);
    EXPECT_EQ("QuiloCalendarManagerFeedbackUninititialize - Still waiting for calendar services to be freed",
              capture.Messages().back());
}

TEST_F(QuiloCalendarManagerTest, CreationsRaceDeletionsAndTheLastRelease)
{
    Install("QuiloTestCalendarPlugin");
    ASSERT_TRUE(QuiloCalendarManagerInitialize(&manager));
    std::atomic<int> taken{0};
    std::atomic<int> running{4};
    /* Every thread holds its own handle; the test lets go of its own at once, so the last release
       falls wherever the threads and the queued creations happen to end. */
    auto copy = [&] {
        QuiloCalendarManager m;
        ZelSharedPtrConstructCopy(&m, &manager);
        return m;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t, m = copy()]() mutable {
            for (int i = 0; i < 40; ++i)
            {
                std::string name = "cal" + std::to_string(t) + "-" + std::to_string(i % 3);
                if (QuiloCalendarManagerCreateCalendarInstance(&m, &calendarFeedback, "Outlook_2013", name.c_str(), "r"))
                    ++taken;
                else
                    std::this_thread::yield();
            }
            --running;
            QuiloCalendarManagerDestruct(&m);
        });
    threads.emplace_back([&, m = copy()]() mutable {
        while (running > 1)
        {
            QuiloCalendar victim{};
            {
                std::lock_guard<std::mutex> hold(gGateLock);
                if (!gCalendars.empty())
                {
                    victim = gCalendars.back();
                    gCalendars.pop_back();
                }
            }
            if (victim.object)
                QuiloCalendarManagerDeleteCalendarInstance(&m, &victim);
            else
                std::this_thread::yield();
        }
        QuiloCalendarManagerDestruct(&m);
    });
    QuiloCalendarManagerDestruct(&manager);
    manager.object = nullptr;
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(taken.load(), 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
