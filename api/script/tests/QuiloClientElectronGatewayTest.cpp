/*
 * Tests a script binding from both sides: text requests go in as a script sends them, and events
 * are raised by calling the binding's listeners directly. The fixture registers a meeting and a
 * gateway and keeps the ids that the tests paste into their requests. Besides the replies, the
 * tests watch reference counts: a registration or a queued event holds one reference, and a
 * Destruct or Complete request gives one back. TearDown expects nothing to be left registered, so
 * a test that takes further references has to return them. The fixture's own handles are counted
 * apart from the script's and are destructed last.
 */
#include "api/script/tests/ScriptHost.h"
#include "api/calendar/QuiloMeeting.h"
#include "api/include/quilo/QuiloGateway.h"

#include <stdlib.h>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

const std::string kOk_ = "{\"result\":\"ok\"}";
// The reply when the id given does not name a registered object of the type the request wants.
const std::string kNull_ = "{\"result\":\"fail\",\"data\":{\"retValue\":null}}";

// The value goes in as raw JSON, so a string has to bring its own quotes: "\"m-1\"" for text, but
// plain true for a boolean.
std::string Reply_(const std::string& value)
{
    return "{\"result\":\"ok\",\"data\":{\"retValue\":" + value + "}}";
}

// Encodes every byte, plain letters too, so no quote, brace or ampersand inside the JSON can end
// the query value early. For example, {} becomes %7B%7D.
std::string Escape_(const std::string& text)
{
    std::string out;
    // The bytes are read as unsigned because a negative char would widen to an int such as
    // FFFFFFC3 and print more than two digits.
    for (unsigned char ch : text)
    {
        // Room for the percent sign, two digits and the terminator, which is exactly what one byte
        // needs.
        char hex[4];
        snprintf(hex, sizeof(hex), "%%%02X", ch);
        out += hex;
    }
    return out;
}

/* A meeting of two attendees and a gateway, registered as their events would leave them. */
class QuiloClientElectronGatewayTest : public ::testing::Test
{
protected:
    QuiloMeeting meeting{};
    QuiloGateway gateway{};
    // The ids of the registered meeting and gateway as decimal text, ready to append to a request.
    std::string ms, gs;

    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        QuiloCalendarClientPluginAttendee attendees[2] = {};
        strcpy(attendees[0].name, "Ann");
        strcpy(attendees[0].email, "ann@example.org");
        attendees[0].role = QUILO_ATTENDEEPARTICIPATIONROLE_Chair;
        attendees[0].status = QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized;
        strcpy(attendees[1].name, "Bob");
        strcpy(attendees[1].email, "bob@example.org");
        attendees[1].role = QUILO_ATTENDEEPARTICIPATIONROLE_Optional;
        QuiloCalendarClientPluginMeeting record = {};
        strcpy(record.id, "m-1");
        strcpy(record.subject, "Review");
        strcpy(record.ownerName, "Ann");
        record.attendeeCount = 2;
        record.attendees = attendees;
        ZelAllocator* a = ZelAllocatorGetDefault();
        ASSERT_NE(QuiloMeetingConstructFromPluginMeeting(&meeting, &record, a), nullptr);
        ASSERT_NE(QuiloGatewayConstruct(&gateway, a), nullptr);
        // Registering gives the script a reference of its own, beside the handles held in the
        // fixture's members.
        scripthost::Binding b;
        ms = scripthost::RegisterObject(&b, &meeting, QUILO_OBJTYPE_Meeting);
        gs = scripthost::RegisterObject(&b, &gateway, QUILO_OBJTYPE_Gateway);
    }
    void TearDown() override
    {
        // These drop the script's references first, since the count below must see none left. The
        // members still hold the objects.
        Request("x/QuiloMeetingDestruct?obj=" + ms);
        Request("x/QuiloGatewayDestruct?gateway=" + gs);
        {
            // The inner scope ends this binding before QuiloClientElectronUninitialize runs.
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        // TearDown also runs when an assertion stops SetUp halfway, so a handle that was never
        // constructed must be skipped.
        if (gateway.object != nullptr)
            QuiloGatewayDestruct(&gateway);
        if (meeting.object != nullptr)
            QuiloMeetingDestruct(&meeting);
        QuiloClientElectronUninitialize();
    }
};

bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(QuiloClientElectronGatewayTest, MeetingRequests)
{
    const std::string m = "?m=" + ms;
    const std::string cy = "{\"name\":\"Cy\",\"email\":\"cy@example.org\",\"role\":\"QUILO_ATTENDEEPARTICIPATIONROLE_Required\"}";
    // The rows run in order against one meeting. The last passes the gateway's id as the meeting:
    // the id is registered, but under another type, so the lookup finds nothing and the reply is
    // kNull_.
    struct Case
    {
        std::string request;
        std::vector<std::string> parts; /* each in the reply; the first at its start */
    } cases[] = {
        {"x/QuiloMeetingGetId" + m, {Reply_("\"m-1\"")}},
        {"x/QuiloMeetingGetSubject" + m, {Reply_("\"Review\"")}},
        {"x/QuiloMeetingGetOwnerName" + m, {Reply_("\"Ann\"")}},
        {"x/QuiloMeetingGetQuiloMeetingRoomId" + m, {Reply_("\"\"")}},
        {"x/QuiloMeetingGetType" + m, {"{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_MEETINGTYPE_"}},
        /* The meeting's list replaces whatever the script starts with. */
        {"x/QuiloMeetingGetAttendees" + m + "&a=" + Escape_("{\"a\":[" + cy + "]}"),
         {"{\"result\":\"ok\",\"data\":{", "\"name\":\"Ann\"", "\"name\":\"Bob\"",
          "\"status\":\"QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized\"", "\"retValue\":true"}},
        /* Not served by meetings yet: the starting list, read element by element, comes back. */
        {"x/QuiloMeetingGetAttendeesByRole" + m + "&r=quilo_attendeeparticipationrole_optional&a=" +
             Escape_("{\"a\":[" + cy + "]}"),
         {"{\"result\":\"ok\",\"data\":{", "\"name\":\"Cy\"", "\"role\":\"QUILO_ATTENDEEPARTICIPATIONROLE_Required\""}},
        /* The attendee is echoed whatever the call says; members left out read as empty and first. */
        {"x/QuiloMeetingAddAttendee" + m + "&a=" + Escape_(cy), {"{\"result\":\"ok\",\"data\":{", "\"name\":\"Cy\"", "\"retValue\":"}},
        {"x/QuiloMeetingRespondToInvite" + m + "&s=Accepted&a=" + Escape_("{}"),
         {"{\"result\":\"ok\",\"data\":{", "\"name\":\"\"", "\"role\":\"QUILO_ATTENDEEPARTICIPATIONROLE_Chair\""}},
        {"x/QuiloMeetingRemoveAttendee" + m + "&a=not%20json", {"{\"result\":\"ok\",\"data\":{", "\"email\":\"\""}},
        {"x/QuiloMeetingGetSubject?m=" + gs, {kNull_}},
    };
    for (const Case& c : cases)
    {
        std::string reply = Request(c.request);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the reply begins with this part.
        EXPECT_EQ(reply.rfind(c.parts[0], 0), 0u) << c.request << " -> " << reply;
        for (size_t i = 1; i < c.parts.size(); ++i)
            EXPECT_TRUE(Has_(reply, c.parts[i])) << c.request << " -> " << reply;
    }
    // The table can only show that text is present. This checks the other half of the replacement:
    // the entry the script supplied is gone from the returned list.
    EXPECT_FALSE(Has_(Request("x/QuiloMeetingGetAttendees" + m + "&a=" + Escape_("{\"a\":[" + cy + "]}")), "Cy"));
}

/* A feedback the script builds is its own until destructed; nothing else in the binding registers a
   generic device, so those requests name none. */
TEST_F(QuiloClientElectronGatewayTest, FeedbackGatewayAndGenericDevices)
{
    std::string reply = Request("x/QuiloMeetingFeedbackConstruct");
    const std::string key = "{\"result\":\"ok\",\"data\":{\"QuiloMeetingFeedback\":{";
    ASSERT_EQ(reply.rfind(key, 0), 0u) << reply;
    const std::string idKey = "\"objId\":";
    // The conversion stops at the first character that is not a digit, so whatever JSON follows
    // the id needs no trimming.
    const uint64_t f = strtoull(reply.c_str() + reply.find(idKey) + idKey.size(), nullptr, 10);
    {
        scripthost::Binding b;
        EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, f, QUILO_OBJTYPE_MeetingFeedback), 1u);
    }
    /* Acknowledgements release under each name given, and only those. */
    EXPECT_EQ(Request("x/QuiloMeetingFeedbackMeetingAttendeeAddedComplete?meeting=" + ms), kOk_);
    scripthost::Binding b;
    // The acknowledgement named only the meeting, so it took the one reference registered in
    // SetUp. The object itself lives on through the fixture's handle.
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, strtoull(ms.c_str(), nullptr, 10), QUILO_OBJTYPE_Meeting),
              0u);
    // Registers the meeting again under the same id, so that ms still names it for the requests
    // below and for TearDown.
    ASSERT_TRUE(QuiloClientElectronBindingAddObject_(&b.handle, strtoull(ms.c_str(), nullptr, 10), &meeting,
                                                     QUILO_OBJTYPE_Meeting));
    EXPECT_EQ(Request("x/QuiloMeetingFeedbackDestruct?obj=" + N_(f)), kOk_);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, f, QUILO_OBJTYPE_MeetingFeedback), 0u);

    const std::string g = "?gateway=" + gs;
    EXPECT_EQ(Request("x/QuiloGatewayConnect" + g + "&host=127.0.0.1&token=t&displayName=Ann&resourceId=r"), Reply_("true"));
    // The arguments are the same as before, so only the gateway's state can turn the answer to
    // false.
    EXPECT_EQ(Request("x/QuiloGatewayConnect" + g + "&host=127.0.0.1&token=t&displayName=Ann&resourceId=r"), Reply_("false"))
        << "one connect per gateway";
    EXPECT_EQ(Request("x/QuiloGatewayDisconnect" + g), kOk_);
    // An id that names nothing is still answered with ok; an acknowledgement does not report
    // whether it released anything.
    EXPECT_EQ(Request("x/QuiloGatewayOnFailureComplete?gateway=0"), kOk_);

    // The destruct requests below reply ok even for an object of the wrong type, so the replies
    // alone prove little. Equal totals before and after show that they released nothing.
    uint64_t before = 0, after = 0;
    b.Objects(&before);
    for (const std::string& r : {"x/QuiloDeviceGetId?d=" + gs, "x/QuiloDeviceGetName?d=" + ms, "x/QuiloDeviceGetType?d=" + gs,
                                 "x/QuiloDeviceDerivedEqual?obj=" + gs + "&other=" + gs})
        EXPECT_EQ(Request(r), kNull_) << r;
    EXPECT_EQ(Request("x/QuiloDeviceDestruct?device=" + gs), kOk_);
    EXPECT_EQ(Request("x/QuiloDeviceDestruct?device=" + ms), kOk_);
    b.Objects(&after);
    EXPECT_EQ(after, before);
}

/* The feedback's record as the public API lays it out: user data, then the two attendee callbacks. No
   meeting raises them, so the test calls the binding's listeners through it. */
struct FeedbackRecord_
{
    // Has to stay the first member: the record is read through a cast, so the order here decides
    // which bytes are taken for each callback.
    void* userData;
    // Both callbacks have the same type, so swapping them would still compile and would raise the
    // wrong event.
    QuiloMeetingFeedbackAttendeeCallback added, removed;
};

/* An attendee event is acknowledged with one reference of the feedback and the meeting; one the full
   queue drops gives them back at once, so the feedback and meeting outlive nothing. */
TEST_F(QuiloClientElectronGatewayTest, AnAttendeeEventOnAFullQueueKeepsNothing)
{
    const std::string reply = Request("x/QuiloMeetingFeedbackConstruct");
    const std::string idKey = "\"objId\":";
    ASSERT_NE(reply.find(idKey), std::string::npos) << reply;
    const std::string f = N_(strtoull(reply.c_str() + reply.find(idKey) + idKey.size(), nullptr, 10));
    scripthost::Binding b;
    QuiloMeetingFeedback feedback;
    // This fills a handle owned by the test, which has to be released at the end. It keeps the
    // record behind feedback.object valid for as long as the listeners are called through it.
    ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, strtoull(f.c_str(), nullptr, 10),
                                                      QUILO_OBJTYPE_MeetingFeedback, &feedback));
    const FeedbackRecord_* listeners = static_cast<const FeedbackRecord_*>(feedback.object);
    QuiloMeetingAttendee attendee{};
    ZelStringConstructCStrLen(&attendee.name, "Cy", 2, ZelAllocatorGetDefault());
    // The email is constructed even though it stays empty, because the attendee is destructed as a
    // whole later.
    ZelStringConstructDefault(&attendee.email, ZelAllocatorGetDefault());

    listeners->added(&feedback, &meeting, &attendee);
    // Two references: the script's from the construct request and the one held by the queued
    // event.
    EXPECT_EQ(scripthost::ObjectReferences(f, QUILO_OBJTYPE_MeetingFeedback), 2u);
    EXPECT_EQ(scripthost::ObjectReferences(ms, QUILO_OBJTYPE_Meeting), 2u);
    EXPECT_TRUE(Has_(Request("x/GetCallbacks"), "\"name\":\"Cy\"")) << "the attendee travels in the event";
    EXPECT_EQ(Request("x/QuiloMeetingFeedbackMeetingAttendeeAddedComplete?f=" + f + "&meeting=" + ms), kOk_);

    // From here the queue has no room, so each of the next three calls takes the dropping path.
    // The returned count is what the queue must still hold afterwards.
    const size_t full = scripthost::FillQueue(&b);
    listeners->added(&feedback, &meeting, &attendee);
    listeners->removed(&feedback, &meeting, &attendee);
    // The listener has to accept a missing meeting and attendee as well, with only the feedback to
    // hold and give back.
    listeners->removed(&feedback, nullptr, nullptr);
    EXPECT_EQ(QuiloClientElectronBindingQueuedEvents_(&b.handle), full) << "the events were dropped";
    // Back to the script's reference alone. A dropped event never reaches the script, so no
    // acknowledgement could ever release what it held.
    EXPECT_EQ(scripthost::ObjectReferences(f, QUILO_OBJTYPE_MeetingFeedback), 1u);
    EXPECT_EQ(scripthost::ObjectReferences(ms, QUILO_OBJTYPE_Meeting), 1u);
    // Repeats until the queue reports zero, so the test does not depend on how many events one
    // reply carries.
    while (QuiloClientElectronBindingQueuedEvents_(&b.handle) != 0)
        Request("x/GetCallbacks");

    QuiloMeetingAttendeeDestruct(&attendee);
    // Gives back the test's own handle. The script's reference is separate and goes with the
    // request below.
    QuiloClientElectronHandleRelease_(&feedback, QUILO_OBJTYPE_MeetingFeedback);
    EXPECT_EQ(Request("x/QuiloMeetingFeedbackDestruct?obj=" + f), kOk_);
}

/* The feedback's Destruct drops the script's reference, not the link: a feedback something else still
   holds goes on reporting, and its event holds the feedback again until acknowledged. */
TEST_F(QuiloClientElectronGatewayTest, ADestructedFeedbackThatLivesOnStillReports)
{
    const std::string reply = Request("x/QuiloMeetingFeedbackConstruct");
    const std::string idKey = "\"objId\":";
    ASSERT_NE(reply.find(idKey), std::string::npos) << reply;
    const std::string f = N_(strtoull(reply.c_str() + reply.find(idKey) + idKey.size(), nullptr, 10));
    scripthost::Binding b;
    QuiloMeetingFeedback feedback;
    // This handle is what keeps the feedback alive once the script's reference is gone, so it must
    // be taken before the destruct request.
    ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, strtoull(f.c_str(), nullptr, 10),
                                                      QUILO_OBJTYPE_MeetingFeedback, &feedback));
    const FeedbackRecord_* listeners = static_cast<const FeedbackRecord_*>(feedback.object);
    EXPECT_EQ(Request("x/QuiloMeetingFeedbackDestruct?obj=" + f), kOk_);
    ASSERT_EQ(scripthost::ObjectReferences(f, QUILO_OBJTYPE_MeetingFeedback), 0u);

    listeners->removed(&feedback, &meeting, nullptr);
    // The count goes from 0 to 1: the event registers the feedback again under its old id, so the
    // script can still name it in the acknowledgement.
    EXPECT_EQ(scripthost::ObjectReferences(f, QUILO_OBJTYPE_MeetingFeedback), 1u);
    const std::string events = Request("x/GetCallbacks");
    EXPECT_TRUE(Has_(events, "QuiloMeetingFeedbackMeetingAttendeeRemoved")) << events;
    // The closing quote in the search text limits the match to a complete member name.
    EXPECT_FALSE(Has_(events, "QuiloMeetingAttendee\"")) << "no attendee, no attendee member";
    EXPECT_EQ(Request("x/QuiloMeetingFeedbackMeetingAttendeeRemovedComplete?f=" + f + "&meeting=" + ms),
              kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(f, QUILO_OBJTYPE_MeetingFeedback), 0u);
    QuiloClientElectronHandleRelease_(&feedback, QUILO_OBJTYPE_MeetingFeedback);
}

/* No engine object raises the gateway's events yet (its connect keeps the listeners and calls none),
   so the test raises them as the gateway would, through the binding's listener over the same rows. */
constexpr QuiloClientElectronEventRow kGatewayFailure_ = {
    "QuiloGatewayOnFailure", 0, 2,
    {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Gateway, 0}, {"reason", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_GATEWAYFAILREASON, 0}}};
// A row is a template argument of the listener, so it must be a compile-time constant. The object
// column has no name and appears in the record under its type, QuiloGateway; the enum column
// appears as reason.
constexpr QuiloClientElectronEventRow kGatewayDisconnected_ = {
    "QuiloGatewayOnDisconnected", 0, 2,
    {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Gateway, 0},
     {"reason", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_GATEWAYDISCONNECTREASON, 0}}};

TEST_F(QuiloClientElectronGatewayTest, GatewayEventsReachTheScriptOnlyForALinkedGateway)
{
    const auto failure = QuiloClientElectronListener<kGatewayFailure_, QuiloGateway*, QuiloGatewayFailReason>;
    const auto disconnected = QuiloClientElectronListener<kGatewayDisconnected_, QuiloGateway*, QuiloGatewayDisconnectReason>;
    failure(&gateway, QUILO_GATEWAYFAILREASON_Banned);
    EXPECT_FALSE(Has_(Request("x/GetCallbacks"), "callback")) << "a gateway nobody linked raises nothing";

    scripthost::Binding b;
    // The listener finds its binding through the gateway's user data. This is the link that was
    // missing for the call above.
    QuiloGatewaySetUserData(&gateway, QuiloClientElectronBindingGetWeakSelf_(&b.handle));
    failure(&gateway, QUILO_GATEWAYFAILREASON_Banned);
    // 17 has no name in the list of reasons. The event must still arrive, only without its reason
    // member.
    failure(&gateway, (QuiloGatewayFailReason)17);
    disconnected(&gateway, QUILO_GATEWAYDISCONNECTREASON_ConnectionLost);
    // One reference from SetUp and one for each of the three queued events.
    EXPECT_EQ(scripthost::ObjectReferences(gs, QUILO_OBJTYPE_Gateway), 4u) << "one reference per record";
    const std::string drained = Request("x/GetCallbacks");
    const std::string gatewayForm = "\"QuiloGateway\":{\"objId\":" + gs;
    // If the first search fails, first + 1 wraps round to 0 and the second search fails too, so
    // checking second covers both.
    const size_t first = drained.find("\"QuiloGatewayOnFailure\""), second = drained.find("\"QuiloGatewayOnFailure\"", first + 1),
                 third = drained.find("\"QuiloGatewayOnDisconnected\"");
    ASSERT_NE(second, std::string::npos) << drained;
    ASSERT_NE(third, std::string::npos) << drained;
    // Each piece runs from one event's name to the next, so the checks rely on a record's members
    // following its name in the text.
    const std::string banned = drained.substr(first, second - first), unnamed = drained.substr(second, third - second),
                      lost = drained.substr(third);
    EXPECT_TRUE(Has_(banned, "\"reason\":\"QUILO_GATEWAYFAILREASON_Banned\"")) << banned;
    EXPECT_FALSE(Has_(unnamed, "\"reason\"")) << "a reason outside the list is left out: " << unnamed;
    EXPECT_TRUE(Has_(lost, "\"reason\":\"QUILO_GATEWAYDISCONNECTREASON_ConnectionLost\"")) << lost;
    for (const std::string* record : {&banned, &unnamed, &lost})
        EXPECT_TRUE(Has_(*record, gatewayForm)) << *record;
    // One acknowledgement for each event raised, two failures and one disconnect, which brings the
    // count from 4 back to 1.
    for (const char* ack : {"QuiloGatewayOnFailureComplete", "QuiloGatewayOnFailureComplete", "QuiloGatewayOnDisconnectedComplete"})
        EXPECT_EQ(Request(std::string("x/") + ack + "?gateway=" + gs), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(gs, QUILO_OBJTYPE_Gateway), 1u) << "the acknowledgements gave them back";
    // Unlinks the gateway so that it goes into TearDown without the binding in its user data.
    QuiloGatewaySetUserData(&gateway, nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
