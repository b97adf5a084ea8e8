#include "api/script/tests/ScriptHost.h"
#include "api/calendar/QuiloCalendarManager.h"
#include "api/script/QuiloFormFieldJson.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

const std::string kOk_ = "{\"result\":\"ok\"}";
const std::string kTrue_ = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";

std::string Escape_(const std::string& text)
{
    std::string out;
    for (unsigned char ch : text)
    {
        char hex[4];
        snprintf(hex, sizeof(hex), "%%%02X", ch);
        out += hex;
    }
    return out;
}

bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* The objId under "<type>":{... in a reply or record, 0 when absent. */
std::string IdOf_(const std::string& text, const std::string& type)
{
    const size_t at = text.find("\"" + type + "\":{");
    if (at == std::string::npos)
        return "0";
    const size_t id = text.find("\"objId\":", at);
    const size_t close = text.find('}', at);
    if (id == std::string::npos || id > close)
        return "0";
    return std::to_string(strtoull(text.c_str() + id + 8, nullptr, 10));
}

/* The script builds both feedbacks and the manager over the test plug-in, in a working directory
   of its own that holds the plug-in and reads the meetings file. */
class QuiloClientElectronCalendarTest : public ::testing::Test
{
protected:
    std::string dir;
    char previous[4096];
    std::string mfb, cfb, mgr;
    bool initialized = false;

    void SetUp() override
    {
        setenv("QUILO_TEST_CALENDAR_ICS", QUILO_TEST_CALENDAR_ICS, 1);
        /* The plug-in's shut-down completes inside the call: no thread of it outlives the test. */
        setenv("QUILO_TEST_PLUGIN_COMPLETION", "inline", 1);
        char pattern[] = "/tmp/quilo-script-calendar-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
        ASSERT_EQ(0, chdir(dir.c_str()));
        ASSERT_EQ(0, symlink(QUILO_TEST_CALENDAR_PLUGIN_DIR "/QuiloTestCalendarPlugin.so", QUILO_CALENDAR_PLUGIN_LIBRARY));
        ASSERT_TRUE(QuiloClientElectronInitialize());
        mfb = IdOf_(Request("x/QuiloCalendarManagerFeedbackConstruct"), "QuiloCalendarManagerFeedback");
        cfb = IdOf_(Request("x/QuiloCalendarFeedbackConstruct"), "QuiloCalendarFeedback");
        mgr = IdOf_(Request("x/QuiloCalendarManagerConstruct?feedback=" + mfb), "QuiloCalendarManager");
        ASSERT_NE(mfb, "0");
        ASSERT_NE(cfb, "0");
        ASSERT_NE(mgr, "0");
    }
    void TearDown() override
    {
        if (initialized)
        {
            Request("x/QuiloCalendarManagerUninitialize?calendarMgr=" + mgr);
            Await("QuiloCalendarManagerFeedbackUninitialized");
            Request("x/QuiloCalendarManagerFeedbackUninitializedComplete?f=" + mfb + "&cm=" + mgr);
        }
        Request("x/QuiloCalendarManagerDestruct?calendarMgr=" + mgr);
        Request("x/QuiloCalendarFeedbackDestruct?obj=" + cfb);
        {
            /* The manager feedback has no destruct request: only it stays. */
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 1u);
        }
        QuiloClientElectronUninitialize();
        unlink((dir + "/" QUILO_CALENDAR_PLUGIN_LIBRARY).c_str());
        EXPECT_EQ(0, chdir(previous));
        rmdir(dir.c_str());
        unsetenv("QUILO_TEST_PLUGIN_COMPLETION");
    }
    /* Initializes the manager and asks for a calendar instance: the CalendarCreated record. */
    std::string CreateCalendar()
    {
        EXPECT_EQ(Request("x/QuiloCalendarManagerInitialize?calendarMgr=" + mgr), kTrue_);
        initialized = true;
        EXPECT_EQ(Request("x/QuiloCalendarManagerCreateCalendarInstance?calMgr=" + mgr + "&feedback=" + cfb +
                          "&svcId=Outlook_2013&calendarName=Work&createToken=w"),
                  kTrue_);
        return Await("QuiloCalendarManagerFeedbackCalendarCreated");
    }
    /* The first "GetCallbacks" reply naming the event (records of other events are acknowledged as
       they come, with every identity this test knows). */
    std::string Await(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const std::string key = "\"callback\":\"";
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::string drained = Request("x/GetCallbacks");
            bool found = false;
            for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
            {
                size_t start = at + key.size();
                std::string name = drained.substr(start, drained.find('"', start) - start);
                if (name == event)
                    found = true;
                else
                    Request("x/" + name + "Complete?f=" + mfb + "&cm=" + mgr);
            }
            if (found)
                return drained;
            std::this_thread::yield();
        }
        return "";
    }
};

TEST_F(QuiloClientElectronCalendarTest, ACalendarConnectsSearchesAndIsDeleted)
{
    std::string created = CreateCalendar();
    ASSERT_TRUE(Has_(created, "\"resultCode\":\"QUILO_CALENDARSERVICECODE_Ok\"")) << created;
    EXPECT_TRUE(Has_(created, "\"createToken\":\"w\"")) << created;
    EXPECT_TRUE(Has_(created, "\"serviceType\":")) << created;
    const std::string cal = IdOf_(created, "QuiloCalendar");
    EXPECT_EQ(scripthost::ObjectReferences(cal, QUILO_OBJTYPE_Calendar), 2u) << "the script's own and the event's";
    EXPECT_EQ(Request("x/QuiloCalendarManagerFeedbackCalendarCreatedComplete?f=" + mfb + "&cm=" + mgr + "&calendar=" + cal),
              kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(cal, QUILO_OBJTYPE_Calendar), 1u);

    /* Connection properties come back as read: left-out members are zero, and an element that is no
       object is read as a field with none of its members. */
    const std::string props = "{\"connProperties\":[7,{\"name\":\"user\",\"value\":\"ann\",\"type\":\"quilo_formfieldtype_password\","
                              "\"options\":[{\"value\":\"a\",\"selected\":true},{\"value\":\"b\"}]}]}";
    std::string connect = Request("x/QuiloCalendarConnect?c=" + cal + "&connProperties=" + Escape_(props));
    EXPECT_TRUE(Has_(connect, "\"name\":\"user\"")) << connect;
    EXPECT_TRUE(Has_(connect, "\"name\":\"\"")) << connect;
    EXPECT_TRUE(Has_(connect, "\"maxlength\":0")) << connect;
    EXPECT_TRUE(Has_(connect, "\"multiple\":false")) << connect;
    EXPECT_FALSE(Has_(connect, "\"maxlength\":512")) << connect;
    EXPECT_TRUE(Has_(connect, "{\"selected\":false,\"value\":\"b\"}") || Has_(connect, "{\"value\":\"b\",\"selected\":false}"))
        << connect;
    EXPECT_TRUE(Has_(connect, "\"retValue\":true")) << connect;
    std::string result = Await("QuiloCalendarFeedbackConnectResult");
    EXPECT_TRUE(Has_(result, "\"result\":\"QUILO_CALENDARSERVICECODE_Ok\"")) << result;
    Request("x/QuiloCalendarFeedbackConnectResultComplete?f=" + cfb + "&c=" + cal);

    EXPECT_EQ(Request("x/QuiloCalendarSearchMeetings?c=" + cal +
                      "&searchText=&beginDate=20240110T000000&endDate=20240111T000000&index=0&pageSize=50"),
              kTrue_);
    std::string meetings = Await("QuiloCalendarFeedbackGetMeetingsResult");
    EXPECT_TRUE(Has_(meetings, "\"meetings\":[{")) << meetings.substr(0, 400);
    EXPECT_FALSE(Has_(meetings.substr(meetings.find("\"meetings\":")), "\"QuiloMeeting\"")) << "forms without references";
    Request("x/QuiloCalendarFeedbackGetMeetingsResultComplete?f=" + cfb + "&c=" + cal);
    EXPECT_EQ(scripthost::ObjectReferences(cfb, QUILO_OBJTYPE_CalendarFeedback), 1u);

    /* A meeting the service made is the script's until the service removes it. */
    const size_t idAt = meetings.find("\"id\":\"", meetings.find("\"meetings\":"));
    ASSERT_NE(idAt, std::string::npos);
    const std::string uid = meetings.substr(idAt + 6, meetings.find('"', idAt + 6) - (idAt + 6));
    Request("x/QuiloCalendarSearchMeetings?c=" + cal + "&searchText=created:" + uid +
            "&beginDate=20240110T000000&endDate=20240111T000000&index=0&pageSize=50");
    std::string made = Await("QuiloCalendarFeedbackMeetingCreatedByService");
    const std::string meeting = IdOf_(made, "QuiloMeeting");
    ASSERT_NE(meeting, "0") << made;
    EXPECT_TRUE(Has_(made, "\"QuiloMeetingAttendee\":{")) << made;
    EXPECT_TRUE(Has_(made, "QUILO_ATTENDEEPARTICIPATIONROLE_Chair")) << made;
    EXPECT_TRUE(Has_(made, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized")) << made;
    EXPECT_EQ(scripthost::ObjectReferences(meeting, QUILO_OBJTYPE_Meeting), 2u);
    EXPECT_EQ(Request("x/QuiloCalendarFeedbackMeetingCreatedByServiceComplete?f=" + cfb + "&c=" + cal + "&m=" + meeting), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(meeting, QUILO_OBJTYPE_Meeting), 1u);
    EXPECT_TRUE(Has_(Request("x/QuiloMeetingGetId?m=" + meeting), uid));
    Request("x/QuiloCalendarSearchMeetings?c=" + cal + "&searchText=removed:" + uid +
            "&beginDate=20240110T000000&endDate=20240111T000000&index=0&pageSize=50");
    /* Each report builds a meeting of its own: the removal names the same meeting by its id and
       releases only what it took; the script gives its meeting back itself. */
    std::string removed = Await("QuiloCalendarFeedbackMeetingRemovedByService");
    const std::string gone = IdOf_(removed, "QuiloMeeting");
    EXPECT_TRUE(Has_(removed, "\"id\":\"" + uid + "\"")) << removed.substr(0, 400);
    EXPECT_EQ(Request("x/QuiloCalendarFeedbackMeetingRemovedByServiceComplete?f=" + cfb + "&c=" + cal + "&m=" + gone), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(gone, QUILO_OBJTYPE_Meeting), 0u);
    EXPECT_EQ(scripthost::ObjectReferences(meeting, QUILO_OBJTYPE_Meeting), 1u);
    EXPECT_EQ(Request("x/QuiloMeetingDestruct?obj=" + meeting), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(meeting, QUILO_OBJTYPE_Meeting), 0u);

    /* The delete gets its own handle: the entry stays valid until the script gives it back. */
    std::string deleted = Request("x/QuiloCalendarManagerDeleteCalendarInstance?calMgr=" + mgr + "&cal=" + cal);
    EXPECT_TRUE(Has_(deleted, "{\"result\":\"ok\",\"data\":{\"cal\":{")) << deleted;
    EXPECT_EQ(scripthost::ObjectReferences(cal, QUILO_OBJTYPE_Calendar), 1u);
    EXPECT_EQ(Request("x/QuiloCalendarDestruct?obj=" + cal), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(cal, QUILO_OBJTYPE_Calendar), 0u);
}

/* A meeting the service made while the script's queue is full: the event is dropped, and with it the
   references it took, so nothing of it outlives the calendar. */
TEST_F(QuiloClientElectronCalendarTest, MeetingMadeByTheServiceOnAFullQueueKeepsNothing)
{
    const std::string cal = IdOf_(CreateCalendar(), "QuiloCalendar");
    ASSERT_NE(cal, "0");
    Request("x/QuiloCalendarManagerFeedbackCalendarCreatedComplete?f=" + mfb + "&cm=" + mgr +
            "&calendar=" + cal);
    Request("x/QuiloCalendarConnect?c=" + cal + "&connProperties=" + Escape_("{\"connProperties\":[]}"));
    Await("QuiloCalendarFeedbackConnectResult");
    Request("x/QuiloCalendarFeedbackConnectResultComplete?f=" + cfb + "&c=" + cal);
    const std::string range = "&beginDate=20240110T000000&endDate=20240111T000000&index=0&pageSize=50";
    Request("x/QuiloCalendarSearchMeetings?c=" + cal + "&searchText=" + range);
    const std::string meetings = Await("QuiloCalendarFeedbackGetMeetingsResult");
    Request("x/QuiloCalendarFeedbackGetMeetingsResultComplete?f=" + cfb + "&c=" + cal);
    const size_t idAt = meetings.find("\"id\":\"", meetings.find("\"meetings\":"));
    ASSERT_NE(idAt, std::string::npos) << meetings.substr(0, 400);
    const std::string uid = meetings.substr(idAt + 6, meetings.find('"', idAt + 6) - (idAt + 6));
    {
        scripthost::Binding b;
        const size_t full = scripthost::FillQueue(&b);
        Request("x/QuiloCalendarSearchMeetings?c=" + cal + "&searchText=created:" + uid + range);
        /* The plug-in's shut-down waits for its answering threads; its own report is dropped too. */
        Request("x/QuiloCalendarManagerUninitialize?calendarMgr=" + mgr);
        initialized = false;
        EXPECT_EQ(full, QuiloClientElectronBindingQueuedEvents_(&b.handle)) << "the events were dropped";
        EXPECT_EQ(scripthost::ObjectReferences(cfb, QUILO_OBJTYPE_CalendarFeedback), 1u);
        EXPECT_EQ(scripthost::ObjectReferences(cal, QUILO_OBJTYPE_Calendar), 1u);
        while (QuiloClientElectronBindingQueuedEvents_(&b.handle) != 0)
            Request("x/GetCallbacks");
    }
    EXPECT_EQ(Request("x/QuiloCalendarDestruct?obj=" + cal), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(cal, QUILO_OBJTYPE_Calendar), 0u);
}

TEST_F(QuiloClientElectronCalendarTest, ServiceTypesAndFormFields)
{
    const std::string m = "?calendarMgr=" + mgr + "&serviceTypes=";
    struct Case
    {
        std::string list, reply;
    } cases[] = {
        {"{\"serviceTypes\":[\"quilo_calendarmanagerdefaultservices_google\"]}",
         "{\"result\":\"ok\",\"data\":{\"serviceTypes\":[\"QUILO_CALENDARMANAGERDEFAULTSERVICES_Google\"],\"retValue\":true}}"},
        {"{\"serviceTypes\":[]}", "{\"result\":\"ok\",\"data\":{\"serviceTypes\":[],\"retValue\":true}}"},
        /* A name that names nothing is left out. */
        {"{\"serviceTypes\":[\"Google\",7,\"QUILO_CALENDARMANAGERDEFAULTSERVICES_Default\"]}",
         "{\"result\":\"ok\",\"data\":{\"serviceTypes\":[\"QUILO_CALENDARMANAGERDEFAULTSERVICES_Default\"],\"retValue\":true}}"},
    };
    for (const Case& c : cases)
    {
        std::string get = Request("x/QuiloCalendarManagerGetCalendarTypes" + m + Escape_(c.list));
        std::string set = Request("x/QuiloCalendarManagerSetCalendarTypes" + m + Escape_(c.list));
        /* Member order is the writer's: compare both members' texts. */
        for (const std::string& reply : {get, set})
        {
            EXPECT_TRUE(Has_(reply, c.reply.substr(c.reply.find("\"serviceTypes\""), c.reply.find(",\"retValue\"") -
                                                                                      c.reply.find("\"serviceTypes\""))))
                << c.list << " -> " << reply;
            EXPECT_TRUE(Has_(reply, "\"retValue\":true")) << reply;
        }
    }

    /* Writing leaves out enumerations without a name; reading keeps what the form leaves out. */
    ZelAllocator* a = ZelAllocatorGetDefault();
    QuiloFormField field;
    ASSERT_NE(QuiloFormFieldConstructDefault(&field, a), nullptr);
    field.type = (QuiloFormFieldType)6;
    field.wrap = (QuiloFormFieldTextWrapMode)3;
    ZelJson json;
    ZelJsonConstructObject(&json, a);
    QuiloFormFieldToJson(&field, &json);
    EXPECT_EQ(ZelJsonObjectGet(&json, "type"), nullptr);
    EXPECT_EQ(ZelJsonObjectGet(&json, "wrap"), nullptr);
    ZelJsonDestruct(&json);
    /* Every option is read, one that is no object as an empty unselected option. */
    ZelJsonConstruct(&json, "{\"options\":[1,{\"value\":\"v\",\"selected\":true}]}", a);
    QuiloFormFieldFromJson(&field, &json);
    ASSERT_EQ(field.options.end - field.options.begin, 2);
    EXPECT_STREQ(ZelStringCStr(&field.options.begin[0].value), "");
    EXPECT_FALSE(field.options.begin[0].selected);
    EXPECT_STREQ(ZelStringCStr(&field.options.begin[1].value), "v");
    EXPECT_TRUE(field.options.begin[1].selected);
    ZelJsonDestruct(&json);
    ZelJsonConstruct(&json, "{\"name\":\"only\"}", a);
    field.size = 9;
    QuiloFormFieldFromJson(&field, &json);
    EXPECT_STREQ(ZelStringCStr(&field.name), "only");
    EXPECT_STREQ(ZelStringCStr(&field.value), "");
    EXPECT_EQ(field.size, 9u);
    EXPECT_EQ((int)field.wrap, 3);
    EXPECT_EQ(field.options.begin, field.options.end);
    ZelJsonDestruct(&json);
    QuiloFormFieldDestruct(&field);
}

} // namespace QUILO_UNITY_ID
} // namespace
