/*
 * Drives a user, its calls and its rooms through script requests, with scripted services in place
 * of a server. Events are raised by calling the engine's callbacks directly or by completing a
 * scripted answer; the tests then drain the queued records, check their members and send the
 * matching "Complete" request. Reference counts in the binding are the common thread: a record
 * holds the objects it names until it is acknowledged, and the script holds what it was given
 * until it sends a destruct request. The last test, run once per kind of holder, checks that a
 * user and its unfinished room go away together. The fixture also listens to the log and searches
 * it for the password at the end.
 */
#include "api/script/tests/ScriptHost.h"
#include "Zel/Os/ZelLog.h"
#include "api/QuiloCall.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "api/tests/QuiloSearchTestSupport.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "api/include/quilo/QuiloCall.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"

#include <ctype.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Zel/Os/tests/ZelTestHookScope.h"

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

// A plain substring test: it says nothing about where in the JSON the part stands, so the parts
// looked for include their key, quotes and colon.
bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Reads the decimal number right after the first occurrence of the key: for "objId": in
// {"objId":42,"x":1} it gives 42. A missing key and a key without digits both give 0, which the
// callers treat as no identifier.
uint64_t IdAfter_(const std::string& text, const std::string& key)
{
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

/* A parameter value as a query carries it. */
std::string Enc_(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: isalnum must not get a negative value, and the two halves of the
    // byte index the hex table. For '@', 0x40, the halves are 4 and 0, which gives %40.
    for (unsigned char ch : text)
        if (isalnum(ch) || ch == '-' || ch == '_' || ch == '.')
            out += (char)ch;
        else
            out += std::string("%") + hex[ch >> 4] + hex[ch & 15];
    return out;
}

// Sent as the login password and as the web proxy password. Its spelling is unusual enough that
// finding it in the log means it came from one of those requests; LogIn uses another password,
// which is not searched for.
const char kSecret_[] = "s3cret-Pa55";

/* Every log line of every level, for the secrets the requests carry. */
struct AllLines_
{
    ZelLogListener listener;
    // Log lines can arrive on other threads, so both the listener and the tests that read the text
    // take this lock.
    std::mutex lock;
    std::string text;
    // The levels and categories are switched on before the listener is added, so it hears
    // everything from its first moment. The object's own address is passed as user data, which
    // ties it to this place in memory.
    AllLines_()
    {
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        for (int32_t level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
            for (uint32_t category = 0; category < ZelLogGetCategoryCount(); ++category)
                ZelLogListenerSetLevelCategory(&listener, level, (int)category, ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    // Removed from the log first, then destroyed, so the log no longer knows the listener when its
    // memory goes.
    ~AllLines_()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    // A static function because the log calls it through a plain pointer; the object comes back
    // out of the user data. The line break after each message keeps a search from matching across
    // two messages, and a record without a message adds an empty line.
    static void Heard(ZelLogListener* l, const ZelLogRecord* record)
    {
        AllLines_* self = static_cast<AllLines_*>(l->userData);
        std::lock_guard<std::mutex> hold(self->lock);
        self->text += record->message != nullptr ? record->message : "";
        self->text += '\n';
    }
};

/* A user the script built on an endpoint of its own. */
class QuiloClientElectronUserTest : public ::testing::Test
{
protected:
    // A member, so it exists before SetUp logs anyone in and is destroyed only after TearDown has
    // finished with the user and the endpoint.
    quilo_room_test::Services services;
    uint64_t e = 0, u = 0;
    // The test's own native handle on the user. It is not among the references the binding counts,
    // so it keeps the user alive without changing what Refs reports.
    QuiloUser user{};
    std::string us;
    std::unique_ptr<AllLines_> lines;

    // Runs the script's own path: an endpoint, then a user on it, both known only by the
    // identifiers in the replies. The log listener starts before either exists, so their
    // construction is heard too. The native handle is fetched last, through the identifier the
    // script received.
    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        lines = std::make_unique<AllLines_>();
        e = IdAfter_(Request("x/QuiloEndpointConstruct?consoleLogFilter=error"), "\"QuiloEndpoint\":{\"objId\":");
        ASSERT_NE(e, 0u);
        u = IdAfter_(Request("x/QuiloUserConstruct?endpoint=" + N_(e)), "\"QuiloUser\":{\"objId\":");
        ASSERT_NE(u, 0u);
        us = "?u=" + N_(u);
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, u, QUILO_OBJTYPE_User, &user));
    }
    // Queued records hold references, so they are acknowledged before the objects are given back,
    // and once more for what the destruct requests themselves raised. Only then can the binding's
    // count be 0. The log is searched after uninitializing, so that lines written during shutdown
    // are covered as well.
    void TearDown() override
    {
        AcknowledgeAll();
        // Empty when SetUp stopped early, or when a test has already given the user back and
        // cleared the handle, as the pending room test does.
        if (user.object != nullptr)
            QuiloUserDestruct(&user);
        Request("x/QuiloUserDestruct?obj=" + N_(u));
        Request("x/QuiloEndpointDestruct?obj=" + N_(e));
        AcknowledgeAll();
        {
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
        if (lines)
        {
            std::lock_guard<std::mutex> hold(lines->lock);
            EXPECT_FALSE(Has_(lines->text, kSecret_)) << "a secret reached a log line";
        }
        lines.reset();
    }
    // Opens the engine's own object behind the handle, so that tests can call its callback slots.
    // The pointer holds no reference and is good only while the user lives.
    QuiloUserImpl* Impl() { return static_cast<QuiloUserImpl*>(user.object); }
    /* Logged in over the scripted service, the completion acknowledged. */
    void LogIn()
    {
        EXPECT_TRUE(Has_(Request("x/QuiloUserLogin" + us + "&username=ann&password=pw&host=example.com&serviceType=xmpp"),
                         "\"retValue\":true"));
        // The service may appear some time after the login request has returned, so it is polled
        // for up to 3000 rounds of one millisecond or more. The ASSERT that follows leaves only
        // this helper, which is why the tests wrap LogIn in ASSERT_NO_FATAL_FAILURE.
        for (int i = 0; i < 3000 && services.Last() == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(services.Last(), nullptr);
        services.Last()->LoginCompleted(0);
        // Await hands the record over unacknowledged; the request after it gives back the user
        // reference that the record holds.
        Await("QuiloUserOnLoginComplete");
        Request("x/QuiloUserOnLoginCompleteComplete" + us);
        services.Last()->Sync();
    }
    // How many references the binding holds for an identifier under one type. Zero means that the
    // script can no longer reach the object, though native handles may still keep it alive.
    uint32_t Refs(uint64_t id, uint32_t type)
    {
        scripthost::Binding b;
        return QuiloClientElectronBindingObjectReferences_(&b.handle, id, type);
    }
    // Takes the records queued so far. The tests rely on a drain emptying the queue: the next one
    // shows only what has been raised since.
    std::string Drain() { return Request("x/GetCallbacks"); }
    // Drains once and answers every record found, so a record queued during the loop waits for the
    // next drain. Both the user's and the endpoint's identifier are sent, since the name alone
    // does not tell here which one the event needs. A room or call that a record names is not
    // given back this way, as neither is passed.
    void AcknowledgeAll()
    {
        std::string drained = Drain();
        const std::string key = "\"callback\":\"";
        for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
        {
            // The name runs from behind the key to the next quote:
            // "callback":"QuiloUserOnUpdateSelf" leads to the request
            // x/QuiloUserOnUpdateSelfComplete.
            size_t start = at + key.size();
            std::string name = drained.substr(start, drained.find('"', start) - start);
            Request("x/" + name + "Complete?u=" + N_(u) + "&e=" + N_(e));
        }
    }
    /* Waits for that event, acknowledging the others. */
    std::string Await(const std::string& event)
    {
        // Half a minute at most, on a clock that does not jump. When time runs out the result is
        // an empty string, and the caller's checks on the record fail instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string found;
        while (found.empty() && std::chrono::steady_clock::now() < deadline)
        {
            std::string drained = Drain();
            const std::string key = "\"callback\":\"";
            for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
            {
                size_t start = at + key.size();
                std::string name = drained.substr(start, drained.find('"', start) - start);
                // The first match is kept and left for the caller to acknowledge; a second one of
                // the same name in that drain is acknowledged like the others. The kept text
                // starts at the nearest opening brace before the key and runs to the end of the
                // drained text, so records that followed in the same drain are part of it.
                if (name == event && found.empty())
                    found = drained.substr(drained.rfind('{', at));
                else
                    Request("x/" + name + "Complete?u=" + N_(u));
            }
            if (found.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return found;
    }
};

/* Each event through the callback a request handed the engine: the members its record carries, those
   it must not, and the references that stay once it is acknowledged. */
TEST_F(QuiloClientElectronUserTest, EventsCarryTheirMembersAndIntroduceRoomsAndCalls)
{
    /* Logged in over a scripted service: the login hands the engine its five listeners. */
    EXPECT_TRUE(Has_(Request("x/QuiloUserLogin" + us + "&username=ann&password=" + kSecret_ +
                             "&host=example.com&port=0&serviceType=xmpp"),
                     "\"retValue\":true"));
    for (int i = 0; i < 3000 && services.Last() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(services.Last(), nullptr);
    services.Last()->LoginCompleted(0);
    std::string ok = Await("QuiloUserOnLoginComplete");
    EXPECT_TRUE(Has_(ok, "\"result\":\"QUILO_USERLOGINRESULT_OK\"")) << ok;
    Request("x/QuiloUserOnLoginCompleteComplete" + us);
    services.Last()->Sync();
    {
        // The listener may be writing from another thread. Finding the request's name here proves
        // that the listener hears this login at all; without that, the search for the password in
        // TearDown could pass on an empty text.
        std::lock_guard<std::mutex> hold(lines->lock);
        EXPECT_TRUE(Has_(lines->text, "QuiloUserLogin")) << "the login's log lines are searched for its password";
    }
    // The table below calls this slot directly, so a null here has to stop the test first.
    ASSERT_NE(Impl()->onLoginComplete.load(), nullptr);
    // An empty search text is answered with false. The search result examined further down is
    // raised by the test itself, not by this request.
    EXPECT_TRUE(Has_(Request("x/QuiloUserSearchRooms" + us + "&searchText="), "\"retValue\":false"));
    EXPECT_TRUE(Has_(Request("x/QuiloUserRegisterContactEventListener" + us), "true"));
    EXPECT_TRUE(Has_(Request("x/QuiloUserRegisterRoomEventListener" + us), "true"));
    EXPECT_TRUE(Has_(Request("x/QuiloUserRegisterCallEventListener" + us), "true"));
    // Clears whatever the login and the registrations have queued, so that a later drain holds the
    // event just raised.
    AcknowledgeAll();

    /* The creation callback is the binding's once the script asked for a room. */
    EXPECT_TRUE(Has_(Request("x/QuiloUserCreateRoomWithId" + us + "&id=r0%40conference.127.0.0.1&createToken=c"),
                     "\"retValue\":true"));
    QuiloUserImpl* impl = Impl();
    ASSERT_NE(impl->onRoomCreated.load(), nullptr);
    QuiloUser* k = &user;
    ZelString id, token;
    ZelStringConstructCStr(&id, "bob@127.0.0.1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&token, "tok-1", ZelAllocatorGetDefault());
    QuiloContact contact;
    ASSERT_NE(QuiloContactConstruct(&contact, &id, ZelAllocatorGetDefault()), nullptr);
    ZelVector_QuiloRoomInfo noRooms;
    ZelVector_QuiloRoomInfoConstructN(&noRooms, 0, nullptr, ZelAllocatorGetDefault());
    QuiloRoom room{};
    ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "r1@conference.127.0.0.1", nullptr, ZelAllocatorGetDefault()), nullptr);
    // The identifier is computed from the handle and needs no registration, so the expected objId
    // is known before the room has been introduced to the script.
    const uint64_t r = (uint64_t)(uintptr_t)QuiloClientElectronObjId_(&room, QUILO_OBJTYPE_Room);
    const std::string rs = "&room=" + N_(r);
    // A row raises one event, lists what its record must and must not contain, and gives the extra
    // parameters of its acknowledgement. The two login rows pass bare numbers: 11 comes out under
    // its name, while 12 has no name and its record carries no result at all. Null strings come
    // out as "", not as a missing member.
    struct Case
    {
        const char* event;
        std::function<void()> raise;
        std::vector<std::string> present, absent;
        std::string ack;
    } cases[] = {
        {"QuiloUserOnLoginComplete", [&] { impl->onLoginComplete.load()(k, (QuiloUserLoginResult)11, ZEL_TRUE); },
         {"\"result\":\"QUILO_USERLOGINRESULT_WebProxyAuthenticationRequired\"", "\"secure\":true",
          "\"QuiloUser\":{\"objId\":" + N_(u)},
         {}, ""},
        {"QuiloUserOnLoginComplete", [&] { impl->onLoginComplete.load()(k, (QuiloUserLoginResult)12, ZEL_FALSE); },
         {"\"secure\":false"}, {"\"result\":\"QUILO"}, ""},
        {"QuiloUserOnTokenReceived", [&] { impl->onTokenReceived.load()(k, &token, QUILO_USERTOKENTYPE_RefreshToken); },
         {"\"tokenType\":\"QUILO_USERTOKENTYPE_RefreshToken\"", "\"token\":\"tok-1\""}, {}, ""},
        {"QuiloUserOnTokenReceived", [&] { impl->onTokenReceived.load()(k, nullptr, QUILO_USERTOKENTYPE_AccessToken); },
         {"\"tokenType\":\"QUILO_USERTOKENTYPE_AccessToken\"", "\"token\":\"\""}, {}, ""},
        {"QuiloUserOnWebProxyCredentialsRequest", [&] { impl->onWebProxyCredentialsRequest.load()(k); }, {"\"QuiloUser\":{"}, {}, ""},
        {"QuiloUserOnRoomSearchResults",
         [&] { impl->onRoomSearchResults.load()(k, nullptr, QUILO_USERSEARCHRESULT_NoRecords, &noRooms, 7); },
         {"\"roomInfo\":[]", "\"numRecords\":7", "\"searchText\":\"\"", "\"searchResult\":\"QUILO_USERSEARCHRESULT_NoRecords\""},
         {}, ""},
        {"QuiloUserOnUpdateSelf", [&] { impl->onUpdateSelf(k, &contact); }, {"\"QuiloContact\":{", "bob@127.0.0.1"}, {}, ""},
        {"QuiloUserOnRemoveRosterContact", [&] { impl->onRemoveRosterContact(k, &id); }, {"\"uri\":\"bob@127.0.0.1\""}, {}, ""},
        /* A failed creation names no room, and its acknowledgement gives nothing else back. */
        {"QuiloUserOnRoomCreated",
         [&] { impl->onRoomCreated.load()(k, nullptr, QUILO_USERROOMCREATERESULT_NotFound, &token); },
         {"\"result\":\"QUILO_USERROOMCREATERESULT_NotFound\"", "\"createToken\":\"tok-1\""}, {"QuiloRoom\":"},
         "&room="},
        {"QuiloUserOnRoomCreatedByInvite", [&] { impl->onRoomCreatedByInvite(k, &room, &contact, nullptr); },
         {"\"QuiloRoom\":{", "\"objId\":" + N_(r), "\"message\":\"\"", "\"QuiloContact\":{"}, {}, rs},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        // The callback queues its record before it returns, so the drain can follow without
        // waiting.
        c.raise();
        std::string record = Drain();
        EXPECT_TRUE(Has_(record, std::string("\"callback\":\"") + c.event + "\"")) << record;
        for (const std::string& p : c.present)
            EXPECT_TRUE(Has_(record, p)) << p << " in " << record;
        // A leading part such as "result":"QUILO is enough to show that the member was left out,
        // whichever value it would have had.
        for (const std::string& a : c.absent)
            EXPECT_FALSE(Has_(record, a)) << a << " in " << record;
        EXPECT_EQ(Request(std::string("x/") + c.event + "Complete" + us + c.ack), "{\"result\":\"ok\"}");
        // The record's own reference to the user is gone after the acknowledgement. Checked in
        // every round, so a leak shows at the event that caused it and not at the end.
        EXPECT_EQ(Refs(u, QUILO_OBJTYPE_User), 1u) << "only the script's own reference to the user stays";
    }
    /* The invited room stays the script's until it gives it back, and its anchor leads to the binding. */
    EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 1u);
    scripthost::Binding b;
    // The room's user data is the binding's weak self, the link through which its later events
    // find their way to the script.
    EXPECT_EQ(QuiloRoomGetUserData(&room), QuiloClientElectronBindingGetWeakSelf_(&b.handle));
    /* Introduced twice: two lasting references. */
    impl->onRoomCreatedByInvite(k, &room, nullptr, "again");
    EXPECT_TRUE(Has_(Drain(), "\"message\":\"again\""));
    // Counted up: one lasting reference from the first introduction, one from the second, and one
    // held by the record not yet acknowledged. The acknowledgement takes it to 2 and the two
    // destruct requests to 0.
    EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 3u);
    Request("x/QuiloUserOnRoomCreatedByInviteComplete" + us + rs);
    EXPECT_EQ(Request("x/QuiloRoomDestruct?obj=" + N_(r)), "{\"result\":\"ok\"}");
    EXPECT_EQ(Request("x/QuiloRoomDestruct?obj=" + N_(r)), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 0u);
    // The native handle goes last; it was never part of the counts above.
    QuiloRoomDestruct(&room);

    /* An invitation that comes without its call links nothing and names no call. */
    impl->onCallCreatedByInvite(k, nullptr, &contact);
    std::string none = Drain();
    EXPECT_TRUE(Has_(none, "\"callback\":\"QuiloUserOnCallCreatedByInvite\"")) << none;
    EXPECT_TRUE(Has_(none, "\"QuiloContact\":{")) << none;
    EXPECT_FALSE(Has_(none, "QuiloCall\":")) << none;
    // An empty call parameter names no object, so only the user's reference is given back.
    EXPECT_EQ(Request("x/QuiloUserOnCallCreatedByInviteComplete" + us + "&call="), "{\"result\":\"ok\"}");

    ZelVector_QuiloRoomInfoDestruct(&noRooms);
    QuiloContactDestruct(&contact);
    ZelStringDestruct(&token);
    ZelStringDestruct(&id);
}

/* A call the user creates is the script's: its requests run on it, and its events hold it until
   acknowledged, until the script gives it back. */
TEST_F(QuiloClientElectronUserTest, ACallTheUserCreatesTakesItsRequestsAndReportsItsEvents)
{
    ASSERT_NO_FATAL_FAILURE(LogIn());
    auto pair = std::make_unique<scripted::SessionPair>("ann", "bob");
    // When the service is asked for a session, it gets the caller's side of the pair. The pair is
    // captured by reference, so it has to be alive whenever the hook is called.
    services.Last()->sessions = [&](const std::string&) { return pair->caller->Acquire(); };

    EXPECT_TRUE(Has_(Request("x/QuiloUserCreateCall" + us + "&userId=bob&createToken=ct"), "\"retValue\":true"));
    std::string created = Await("QuiloUserOnCallCreated");
    EXPECT_TRUE(Has_(created, "\"result\":\"QUILO_USERCALLCREATERESULT_OK\"")) << created;
    EXPECT_TRUE(Has_(created, "\"createToken\":\"ct\"")) << created;
    // The record names the user as well, with an objId of its own. Cutting the text at the call's
    // key first makes IdAfter_ read the call's identifier and not the user's.
    size_t at = created.find("\"QuiloCall\":{");
    ASSERT_NE(at, std::string::npos) << created;
    const uint64_t call = IdAfter_(created.substr(at), "\"objId\":");
    EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 2u) << "the record's reference and the script's own";
    // Gives back the record's reference and leaves the script's own, 2 down to 1.
    Request("x/QuiloUserOnCallCreatedComplete" + us + "&call=" + N_(call));
    EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 1u);
    /* A failed creation names no call; acknowledging it with the other call's identity would take
       the script's own reference, so the script sends none. */
    Impl()->onCallCreated.load()(&user, nullptr, QUILO_USERCALLCREATERESULT_NotAllowed, nullptr);
    std::string failed = Drain();
    EXPECT_TRUE(Has_(failed, "\"result\":\"QUILO_USERCALLCREATERESULT_NotAllowed\"")) << failed;
    EXPECT_TRUE(Has_(failed, "\"createToken\":\"\"")) << failed;
    EXPECT_FALSE(Has_(failed, "QuiloCall\":")) << failed;
    EXPECT_EQ(Request("x/QuiloUserOnCallCreatedComplete" + us + "&call="), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 1u);
    EXPECT_EQ(Refs(u, QUILO_OBJTYPE_User), 1u);

    const std::string cs = "?c=" + N_(call);
    // The table runs from top to bottom on one call, with the listeners registered before the call
    // is initiated. The last row asks for the identifier one above the call's, under which no call
    // is registered, and gets a failure with null.
    struct Case
    {
        std::string request, reply; /* exact, or a part when it starts with "~" */
    } cases[] = {
        {"x/QuiloCallGetUser" + cs, "~\"objId\":" + N_(u)},
        {"x/QuiloCallGetId" + cs, "~{\"result\":\"ok\",\"data\":{\"retValue\":\""},
        {"x/QuiloCallSetSubject" + cs + "&subject=x", "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloCallGetSubject" + cs, "{\"result\":\"ok\",\"data\":{\"retValue\":\"\"}}"},
        {"x/QuiloCallGetParticipants" + cs + "&participants=%7B%22participants%22%3A%5B%5D%7D",
         "{\"result\":\"ok\",\"data\":{\"participants\":[],\"retValue\":false}}"},
        {"x/QuiloCallGetRemoteSpeakers" + cs, "~\"speakers\":[]"},
        {"x/QuiloCallRegisterMessageEventListener" + cs, "~\"retValue\":true"},
        {"x/QuiloCallRegisterSubjectEventListener" + cs, "~\"retValue\":true"},
        {"x/QuiloCallInitiate" + cs, "~\"retValue\":true"},
        {"x/QuiloCallGetId?c=" + N_(call + 1), "{\"result\":\"fail\",\"data\":{\"retValue\":null}}"},
    };
    for (const Case& r : cases)
    {
        std::string reply = Request(r.request);
        // A tilde row is looked for anywhere in the reply, not only at its start; the others must
        // match to the last character.
        if (r.reply[0] == '~')
            EXPECT_TRUE(Has_(reply, r.reply.substr(1))) << r.request << " -> " << reply;
        else
            EXPECT_EQ(reply, r.reply) << r.request;
    }
    /* The call's events through the callbacks the requests handed it. */
    QuiloCall handle{};
    {
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, call, QUILO_OBJTYPE_Call, &handle));
    }
    // The binding has already gone out of scope; the handle alone keeps the call alive while its
    // callbacks are used.
    QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(handle.object);
    // Passes the engine's edge values: result 6 has no name and is left out of the record, a null
    // participant leaves out QuiloParticipant, and a null subject becomes "". The message number
    // (uint64_t)-1 must reach the script as -1 and not as 18446744073709551615.
    struct Event
    {
        const char* event;
        std::function<void()> raise;
        std::vector<std::string> present, absent;
    } events[] = {
        {"QuiloCallOnInitiated", [&] { impl->onInitiated.load()(&handle, (QuiloCallInitiatedResult)6, nullptr); },
         {"\"objType\":\"QuiloCall\"", "\"id\":\""}, {"\"result\":\"QUILO", "QuiloParticipant"}},
        {"QuiloCallOnMessageRead", [&] { impl->onMessageRead.load()(&handle, nullptr, (uint64_t)-1); },
         {"\"messageId\":-1"}, {"QuiloParticipant"}},
        {"QuiloCallOnSetSubject", [&] { impl->onSetSubject.load()(&handle, nullptr); }, {"\"subject\":\"\""}, {}},
        {"QuiloCallOnMessageTypingIndication",
         [&] { impl->onMessageTypingIndication.load()(&handle, nullptr, (QuiloChatMessageTypingIndication)0); },
         {"\"typingIndication\":\"QUILO_CHATMESSAGETYPINGINDICATION_"}, {}},
    };
    for (const Event& ev : events)
    {
        SCOPED_TRACE(ev.event);
        ev.raise();
        std::string record = Drain();
        EXPECT_TRUE(Has_(record, std::string("\"callback\":\"") + ev.event + "\"")) << record;
        for (const std::string& part : ev.present)
            EXPECT_TRUE(Has_(record, part)) << part << " in " << record;
        for (const std::string& part : ev.absent)
            EXPECT_FALSE(Has_(record, part)) << part << " in " << record;
        // The script's reference and the record's. The test's native handle is held at the same
        // time and does not count.
        EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 2u);
        /* Identity 0 names nothing: only the call's reference goes. */
        EXPECT_EQ(Request(std::string("x/") + ev.event + "Complete" + cs + "&p=0&participant=0"), "{\"result\":\"ok\"}");
        EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 1u);
    }
    // Released before the hang-up, so from here on the test reaches the call only by its
    // identifier.
    ZelSharedPtrDestruct(&handle);
    EXPECT_EQ(Request("x/QuiloCallHangUp" + cs), "{\"result\":\"ok\"}");
    pair->Sync();
    /* Whatever the hang-up reported is acknowledged for the call. */
    std::string drained = Drain();
    const std::string key = "\"callback\":\"";
    // The names are read from the drained text, since the hang-up may report more than one event.
    // Both c and u are sent, so that an event of the call and one of the user each find their
    // object.
    for (size_t k = drained.find(key); k != std::string::npos; k = drained.find(key, k + 1))
    {
        size_t start = k + key.size();
        Request("x/" + drained.substr(start, drained.find('"', start) - start) + "Complete" + cs + "&u=" + N_(u));
    }
    // Back to the script's own reference, so the one destruct request that follows must bring the
    // count to 0.
    EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 1u);
    Request("x/QuiloCallDestruct?obj=" + N_(call));
    EXPECT_EQ(Refs(call, QUILO_OBJTYPE_Call), 0u);
    pair->Sync();
}

/* A room the user is invited to reports its events to the script until the script replaces its user
   data. */
TEST_F(QuiloClientElectronUserTest, AnIntroducedRoomReportsItsEventsUntilItsUserDataIsReplaced)
{
    ASSERT_NO_FATAL_FAILURE(LogIn());
    EXPECT_TRUE(Has_(Request("x/QuiloUserRegisterRoomEventListener" + us), "true"));
    // Built natively and then introduced through the invitation callback, which is how the script
    // comes to hold a room that it did not ask for.
    QuiloRoom room{};
    ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "r2@conference.example.com", nullptr, ZelAllocatorGetDefault()), nullptr);
    Impl()->onRoomCreatedByInvite(&user, &room, nullptr, "hi");
    const uint64_t r = QuiloClientElectronObjId_(&room, QUILO_OBJTYPE_Room);
    EXPECT_TRUE(Has_(Drain(), "\"message\":\"hi\""));
    // Returns the record's reference; the lasting one from the introduction stays, so the room's
    // count is 1 when the table below begins.
    Request("x/QuiloUserOnRoomCreatedByInviteComplete" + us + "&room=" + N_(r));
    // The same identifier under two parameter names: the room's requests read "r", most of its
    // acknowledgements read "room". Mixing them up finds no room, which some rows below use on
    // purpose.
    const std::string rs = "?r=" + N_(r), room_ = "?room=" + N_(r);
    for (const char* registration : {"Participant", "Message", "Subject", "RecorderInCall"})
        EXPECT_TRUE(Has_(Request(std::string("x/QuiloRoomRegister") + registration + "EventListener" + rs), "\"retValue\":true"))
            << registration;

    QuiloRoomImpl* impl = room.implementation;
    // One empty vector stands for both the participants and the cameras of the dynamic selection,
    // cast to the two list types. It has no elements, so nothing is ever read through the wrong
    // element type.
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, ZelAllocatorGetDefault());
    // The row with the recorder has to stay last. It is acknowledged under a name its handler does
    // not read, so the room is left with 2 references; a row after it would find 3 where the loop
    // expects 2.
    struct Case
    {
        const char* event;
        std::function<void()> raise;
        std::vector<std::string> present, absent;
        std::string ack;
        uint32_t after; /* the room's references once acknowledged */
    } cases[] = {
        {"QuiloRoomOnLoudestParticipantChanged", [&] { impl->onLoudestChanged(&room, nullptr, ZEL_TRUE); },
         {"\"isAudioOnly\":true", "\"objType\":\"QuiloRoom\""}, {"QuiloParticipant"}, room_ + "&participant=", 1},
        {"QuiloRoomOnMessageRead", [&] { impl->onMessageRead(&room, nullptr, (uint64_t)-1); }, {"\"messageId\":-1"}, {},
         room_, 1},
        {"QuiloRoomOnDynamicParticipantChanged",
         [&] { impl->onDynamicChanged(&room, reinterpret_cast<ZelVector_QuiloParticipant*>(&none),
                                      reinterpret_cast<ZelVector_QuiloRemoteCamera*>(&none)); },
         {"\"dynamicSelectedParticipants\":[]", "\"dynamicSelectedCameras\":[]"}, {}, room_, 1},
        {"QuiloRoomOnSetSubject", [&] { impl->onSetSubject(&room, nullptr); }, {"\"subject\":\"\""}, {}, room_, 1},
        /* Under the wrong name the acknowledgement gives nothing back. */
        {"QuiloRoomRecorderInCall", [&] { impl->recorderInCall.load()(&room, ZEL_TRUE); }, {"\"recorderInCall\":true"}, {},
         room_, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        c.raise();
        std::string record = Drain();
        EXPECT_TRUE(Has_(record, std::string("\"callback\":\"") + c.event + "\"")) << record;
        for (const std::string& part : c.present)
            EXPECT_TRUE(Has_(record, part)) << part << " in " << record;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Has_(record, part)) << part << " in " << record;
        // One lasting reference and one for the record that has just been drained.
        EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 2u);
        EXPECT_EQ(Request(std::string("x/") + c.event + "Complete" + c.ack), "{\"result\":\"ok\"}");
        EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), c.after);
    }
    // Sent again with "r", the name this handler reads, and the reference left over from the last
    // row goes back.
    EXPECT_EQ(Request("x/QuiloRoomRecorderInCallComplete" + rs), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 1u);

    /* A participant joins, is acknowledged, leaves and is acknowledged: the script holds it from its
       arrival until the leave's acknowledgement, and no longer after. */
    {
        // The participant is put together by hand from a remote participant without an owner. The
        // same string serves as two of its arguments, and "dave" is the name the records must
        // show.
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString pid;
        ZelStringConstructCStr(&pid, "dave", a);
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        ZelRemoteParticipant remote;
        ASSERT_NE(ZelRemoteParticipantConstruct(&remote, &pid, &pid, nullptr, nullptr, ZEL_FALSE, nullptr, &noOwner, a),
                  nullptr);
        QuiloParticipant participant{};
        // Takes the room's weak reference, so the participant is tied to the room without the test
        // handing over a strong handle.
        ASSERT_NE(QuiloParticipantConstructInRoom(&participant, QuiloRoomGetWeakReference(&room), &remote, a), nullptr);
        ZelSharedPtrDestruct(&remote);
        ZelStringDestruct(&pid);
        const uint64_t p = QuiloClientElectronObjId_(&participant, QUILO_OBJTYPE_Participant);
        const std::string ps = room_ + "&participant=" + N_(p);
        // The join adds a lasting reference and one for its record: 2, then 1 once acknowledged.
        // The leave shows 1 while its record waits, so it adds nothing to the count, and its
        // acknowledgement takes away the last reference.
        const struct
        {
            const char* event;
            std::function<void()> raise;
            uint32_t held, acknowledged; /* the participant's references before and after the acknowledgement */
        } steps[] = {
            {"QuiloRoomOnParticipantJoined", [&] { impl->onJoined(&room, &participant); }, 2, 1},
            {"QuiloRoomOnParticipantLeft", [&] { impl->onLeft(&room, &participant); }, 1, 0},
        };
        for (const auto& step : steps)
        {
            SCOPED_TRACE(step.event);
            step.raise();
            std::string record = Drain();
            EXPECT_TRUE(Has_(record, std::string("\"callback\":\"") + step.event + "\"")) << record;
            EXPECT_TRUE(Has_(record, "\"QuiloParticipant\":{")) << record;
            EXPECT_TRUE(Has_(record, "\"objId\":" + N_(p))) << record;
            EXPECT_TRUE(Has_(record, "\"name\":\"dave\"")) << record;
            EXPECT_EQ(Refs(p, QUILO_OBJTYPE_Participant), step.held);
            EXPECT_EQ(Request(std::string("x/") + step.event + "Complete" + ps), "{\"result\":\"ok\"}");
            EXPECT_EQ(Refs(p, QUILO_OBJTYPE_Participant), step.acknowledged);
            // The acknowledgement names the room too, so the reference that the record held on it
            // is gone as well.
            EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 1u);
        }
        /* Acknowledged twice: the participant has nothing more to give back. */
        EXPECT_EQ(Request("x/QuiloRoomOnParticipantLeftComplete?participant=" + N_(p)), "{\"result\":\"ok\"}");
        // The repeated acknowledgement leaves the count at 0. It carried no room parameter, so the
        // room's count must not have moved either.
        EXPECT_EQ(Refs(p, QUILO_OBJTYPE_Participant), 0u);
        EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 1u);
        /* Its audio thread holds it until the media stops, as the room stops it when a participant goes. */
        QuiloParticipantStopMedia_(&participant);
        ZelSharedPtrDestruct(&participant);
    }
    // Checks the form of the replies more than their values: a bare "retValue": accepts true as
    // well as false, so a row does not depend on what the room can do without a server. GetStats
    // fails with "room" because it reads "r". The microphone number 1 names no registered object,
    // and the request still answers ok.
    struct Ask
    {
        std::string request, reply; /* a part of the reply */
    } asks[] = {
        {"x/QuiloRoomGetType" + rs, "\"retValue\":\"QUILO_ROOMTYPE_"},
        {"x/QuiloRoomGetId" + rs, "{\"result\":\"ok\",\"data\":{\"retValue\":\""},
        {"x/QuiloRoomGetUser" + rs, "\"objId\":" + N_(u)},
        {"x/QuiloRoomGetStats" + rs + "&stats=%7B%7D", "\"stats\":{"},
        {"x/QuiloRoomGetStats" + room_, "\"result\":\"fail\""},
        {"x/QuiloRoomSendMessageTypingIndication" + rs + "&typingIndication=bogus", "\"retValue\":"},
        {"x/QuiloRoomGetSelectedLocalCameras" + rs + "&cameras=%7B%22cameras%22%3A%5B%5D%7D",
         "{\"result\":\"ok\",\"data\":{\"cameras\":[]}}"},
        {"x/QuiloRoomGetSelectedLocalMicrophones" + rs, "{\"result\":\"ok\",\"data\":{\"mics\":[]}}"},
        {"x/QuiloRoomAddLocalMicrophone" + rs + "&localMicrophone=1&removeOthers=true&isAES=false", "{\"result\":\"ok\"}"},
        {"x/QuiloRoomSetMaxVideoSources" + rs + "&count=4", "\"retValue\":"},
        {"x/QuiloRoomInviteN" + rs + "&userIds=%7B%22userIds%22%3A%5B%5D%7D&message=m", "\"retValue\":"},
    };
    for (const Ask& a : asks)
        EXPECT_TRUE(Has_(Request(a.request), a.reply)) << a.request;
    // The requests above may have queued events; they are cleared so that they do not mix with
    // what follows.
    AcknowledgeAll();

    /* The microphone requests' flags in their order, as the room applies them: removeOthers drops
       the room's other microphones, isAES keeps them. */
    {
        QuiloEndpoint endpoint{};
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, e, QUILO_OBJTYPE_Endpoint, &endpoint));
        // Callbacks for the virtual microphones: start reports success and stop does nothing, as
        // no sound is needed to see which microphones the room has.
        const auto start = [](const QuiloLocalMicrophone*, uint32_t, uint32_t, uint32_t, int64_t, void*) { return ZEL_TRUE; };
        const auto stop = [](const QuiloLocalMicrophone*, void*) {};
        QuiloLocalMicrophone mics[2] = {};
        std::string ids[2];
        for (int i = 0; i < 2; ++i)
        {
            const std::string name = "m" + std::to_string(i);
            ASSERT_NE(QuiloLocalMicrophoneConstructVirtual(&mics[i], &endpoint, name.c_str(), name.c_str(), start, stop,
                                                           nullptr, ZelAllocatorGetDefault()),
                      nullptr);
            const uint64_t id = QuiloClientElectronObjId_(&mics[i], QUILO_OBJTYPE_LocalMicrophone);
            // Puts the microphone into the registry under its computed identifier; without this
            // the request could not find it. The matching release is in the clean-up loop below.
            QuiloClientElectronBindingAddObject_(&b.handle, id, &mics[i], QUILO_OBJTYPE_LocalMicrophone);
            ids[i] = N_(id);
        }
        // Lists the room's microphones by id in the order of its own vector, joined with a space,
        // so that one string shows both membership and order.
        const auto selected = [&] {
            std::string names;
            for (const ZelSharedPtr* m = impl->microphones.begin; m != impl->microphones.end; ++m)
                names += (names.empty() ? "" : " ") + std::string(ZelStringCStr(QuiloLocalMicrophoneGetId(m)));
            return names;
        };
        // Each step builds on the last: m0 is added, m1 replaces it, then m0 joins behind m1.
        // Flags read in the wrong order would show in the second step, where m0 would not be
        // removed.
        const struct
        {
            int mic;
            const char* flags;
            const char* selected;
        } steps[] = {
            {0, "&removeOthers=false&isAES=false", "m0"},
            {1, "&removeOthers=true&isAES=false", "m1"},
            {0, "&removeOthers=false&isAES=true", "m1 m0"},
        };
        for (const auto& step : steps)
        {
            EXPECT_EQ(Request("x/QuiloRoomAddLocalMicrophone" + rs + "&localMicrophone=" + ids[step.mic] + step.flags),
                      "{\"result\":\"ok\"}");
            EXPECT_EQ(selected(), step.selected) << step.flags;
        }
        // Out of the room first, then out of the registry, then the native handle, so the room is
        // no longer using a microphone when its last handle goes.
        for (int i = 0; i < 2; ++i)
        {
            Request("x/QuiloRoomRemoveLocalMicrophone" + rs + "&localMicrophone=" + ids[i]);
            QuiloClientElectronBindingReleaseObject_(&b.handle, strtoull(ids[i].c_str(), nullptr, 10),
                                                     QUILO_OBJTYPE_LocalMicrophone);
            QuiloLocalMicrophoneDestruct(&mics[i]);
        }
        EXPECT_EQ(selected(), "");
        QuiloEndpointDestruct(&endpoint);
    }

    /* A history answer whose size the server left at -1 reaches the script as -1. */
    {
        scripted::Membership* m = quilo_room_test::MembershipOf(&room);
        ASSERT_NE(m, nullptr);
        // The scripted membership has to claim support for history before the request below is
        // accepted.
        m->recorder.SetResult("IsHistorySupported", true);
        EXPECT_TRUE(Has_(Request("x/QuiloRoomGetHistoryById" + rs + "&messageId=-1&numMessagesBefore=1&numMessagesAfter=0"),
                         "\"retValue\":true"));
        ZelVector<ZelSharedPtr> noMessages;
        ZelVectorConstructDefault(&noMessages, ZelAllocatorGetDefault());
        int64_t total = -1;
        int32_t code = 0;
        // The answer holds the addresses of the locals above, so they must live until Answer has
        // returned. The code is 0 for success, while the total of -1 is the value under test.
        ZelSignalingMembershipResult answer = {0, {&noMessages, &total, &code, nullptr}};
        ASSERT_TRUE(m->Answer(&answer));
        ZelVectorDestruct(&noMessages);
        // Waits instead of draining once, since the answer may take a moment to arrive as a
        // record.
        std::string history = Await("QuiloRoomOnGetHistoryResults");
        for (const char* part : {"\"historySize\":-1", "\"records\":[]", "\"result\":\"QUILO_ROOMSEARCHRESULT_OK\""})
            EXPECT_TRUE(Has_(history, part)) << part << " in " << history;
        EXPECT_EQ(Request("x/QuiloRoomOnGetHistoryResultsComplete" + room_), "{\"result\":\"ok\"}");
        EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 1u);
    }
    /* Once the script's number stands in the binding's link, the room's events are dropped. */
    EXPECT_EQ(Request("x/QuiloRoomSetUserData" + rs + "&userData=4000000000"), "{\"result\":\"ok\"}");
    // The number is above 2147483647, the largest signed 32-bit value, so a narrowing on the way
    // in or out would change it.
    EXPECT_EQ(Request("x/QuiloRoomGetUserData" + rs), "{\"result\":\"ok\",\"data\":{\"retValue\":4000000000}}");
    // The callback is still in place and is called as before; what is gone is the link in the user
    // data that led to the binding. The request to destroy the room still works, as it goes by the
    // identifier.
    impl->onSetSubject(&room, "dropped");
    EXPECT_FALSE(Has_(Drain(), "dropped"));
    EXPECT_EQ(Request("x/QuiloRoomDestruct?obj=" + N_(r)), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(r, QUILO_OBJTYPE_Room), 0u);
    ZelVectorDestruct(&none);
    QuiloRoomDestruct(&room);
}

/* The lists a search request carries reach the engine parallel and in order, and what the server
   answers to searches and contact look-ups reaches the script in its forms. */
TEST_F(QuiloClientElectronUserTest, SearchListsReachTheEngineAndServerAnswersReachTheScript)
{
    using namespace quilo_search_test;
    ASSERT_NO_FATAL_FAILURE(LogIn());
    scripted::User* server = services.Last();
    // Offers a user directory with two fields and a room directory with none, chosen by the kind
    // asked for. The user's fields are listed as uid, then telephoneNumber, and the expected terms
    // below follow this order, not the order of the request.
    server->searchServices = [](int32_t kind, ZelVector<ZelSearchService>* out) {
        ZelSearchService service = kind == ZEL_SEARCH_TYPE_USER
                                       ? Service_("vjud.x", {{"uid", ZEL_SEARCH_FORM_FIELD_STRING},
                                                             {"telephoneNumber", ZEL_SEARCH_FORM_FIELD_STRING}})
                                       : Service_("rooms.x", {});
        ZelVectorPushBack(out, &service);
        ZelSearchServiceDestruct(&service);
    };
    // A row holds the lists as the script sends them, the terms the engine must make of them, the
    // status the server answers with, and the parts expected in the record. In the first row TELNO
    // comes first in the request but telephoneNumber=555 comes last in the terms, still with its
    // own value.
    struct UserCase
    {
        std::string fields, values, terms;
        int32_t status;
        std::vector<std::string> answered;
    } users[] = {
        /* TELNO and UID are 3 and 0: each value stays with its field. */
        {R"(["QUILO_USERSEARCHFIELD_TELNO","QUILO_USERSEARCHFIELD_UID"])", R"(["555","ann@x"])",
         "uid=ann@x telephoneNumber=555", ZEL_SEARCH_STATUS_FOUND,
         {"\"searchResult\":\"QUILO_USERSEARCHRESULT_OK\"", "\"numRecords\":1", "\"contacts\":[{", "\"a@x\"",
          "\"searchText\":\"t\""}},
        /* A name that matches nothing takes UID's place rather than shifting the values. */
        {R"(["QUILO_USERSEARCHFIELD_TELNO","bogus"])", R"(["555","b@x"])", "uid=b@x telephoneNumber=555",
         ZEL_SEARCH_STATUS_NO_REPLY, {"\"searchResult\":\"QUILO_USERSEARCHRESULT_NoResponse\"", "\"contacts\":[]"}},
    };
    for (const UserCase& c : users)
    {
        SCOPED_TRACE(c.fields);
        // Cleared for each round, so that the pointer read after the request cannot be the one
        // from the round before.
        server->lastBasicSearch = nullptr;
        EXPECT_TRUE(Has_(Request("x/QuiloUserAdvancedSearchUsers" + us + "&fieldSet=" + Enc_("{\"fieldSet\":" + c.fields + "}") +
                                 "&fieldValues=" + Enc_("{\"fieldValues\":" + c.values + "}") +
                                 "&searchToken=t&index=0&pageSize=10"),
                         "\"retValue\":true"));
        const ZelSearchBasicRequest* request = server->lastBasicSearch;
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(Terms_(request), c.terms);
        // Stays empty unless the status is FOUND, so the second row also shows that an unanswered
        // search reaches the script with an empty list of contacts.
        std::vector<ZelSharedPtr> records;
        if (c.status == ZEL_SEARCH_STATUS_FOUND)
            records.push_back(Record_({Field_("jid", {"a@x"}), Field_("FN", {"Ann"})}));
        Result_ result(c.status, (uint32_t)records.size(), records);
        // Plays the server's part: the engine's own callback is called with the user data it left
        // in the request, and the script's record comes from that.
        request->callback(request, &result.r, request->userData);
        std::string record = Await("QuiloUserOnUserSearchResults");
        for (const std::string& part : c.answered)
            EXPECT_TRUE(Has_(record, part)) << part << " in " << record;
        /* A search result is not a roster entry: it carries no presence or subscription. */
        for (const char* member :
             {"\"presenceState\"", "\"presenceStatus\"", "\"publicationState\"", "\"subscriptionState\""})
            EXPECT_FALSE(Has_(record, member)) << member << " in " << record;
        Request("x/QuiloUserOnUserSearchResultsComplete" + us);
    }

    /* Relations join the fields in order: (name AND subject) OR owner. */
    server->lastSearch = nullptr;
    // Three fields need two relations; the first joins name and subject, the second joins owner to
    // that pair.
    EXPECT_TRUE(Has_(Request("x/QuiloUserAdvancedSearchRooms" + us + "&fieldSet=" +
                             Enc_(R"({"fieldSet":["QUILO_ROOMSEARCHFIELD_Name","QUILO_ROOMSEARCHFIELD_Subject","QUILO_ROOMSEARCHFIELD_Owner"]})") +
                             "&fieldRelations=" +
                             Enc_(R"({"fieldRelations":["QUILO_ROOMSEARCHFIELDRELATION_AND","QUILO_ROOMSEARCHFIELDRELATION_OR"]})") +
                             "&fieldValues=" + Enc_(R"({"fieldValues":["n","s","o"]})") + "&searchToken=rt&index=0&pageSize=5"),
                     "\"retValue\":true"));
    const ZelSearchRequest* rooms = server->lastSearch;
    ASSERT_NE(rooms, nullptr);
    // The text form puts the field joined last in front of the group made before it. What counts
    // is the nesting: AND is inside, OR outside.
    EXPECT_EQ(Find_(rooms), "(owner=o OR (name=n AND subject=s))");
    {
        // The server claims 4 matches and delivers one record. The script must be told 4 in
        // numRecords, the total, and not the length of the list.
        Result_ result(ZEL_SEARCH_STATUS_FOUND, 4,
                       {Record_({Field_("id", {"lobby@rooms.x"}), Field_("name", {"Lobby"}), Field_("type", {"TOPIC"}),
                                 Field_("num_users", {"7"})})});
        rooms->callback(rooms, &result.r, rooms->userData);
    }
    std::string found = Await("QuiloUserOnRoomSearchResults");
    for (const char* part : {"\"searchResult\":\"QUILO_USERSEARCHRESULT_OK\"", "\"roomInfo\":[{", "\"lobby@rooms.x\"", "\"Lobby\"", "\"numRecords\":4", "\"searchText\":\"rt\""})
        EXPECT_TRUE(Has_(found, part)) << part << " in " << found;
    Request("x/QuiloUserOnRoomSearchResultsComplete" + us);

    /* The server's contact, and a look-up it could not answer, which names the asked id. */
    const struct
    {
        bool withContact;
        int32_t service;
        std::vector<std::string> parts;
    } contacts[] = {
        {true, 0, {"\"result\":\"QUILO_USERGETCONTACTRESULT_OK\"", "\"id\":\"bob@x\"", "\"name\":\"Bob\""}},
        {false, 1, {"\"result\":\"QUILO_USERGETCONTACTRESULT_NoResponse\"", "\"id\":\"bob@x\""}},
    };
    for (const auto& c : contacts)
    {
        SCOPED_TRACE(c.service);
        EXPECT_TRUE(Has_(Request("x/QuiloUserGetContact" + us + "&userId=bob%40x"), "\"retValue\":true"));
        ZelString id;
        ZelStringConstructCStr(&id, "bob@x", ZelAllocatorGetDefault());
        ZelContact contact;
        ZelContactConstruct(&contact, &id, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&contact.name, "Bob");
        // The contact is built in both rounds but handed over only in the first, so the two rounds
        // differ in nothing but the arguments of this call.
        server->ContactCompleted(c.withContact ? &contact : nullptr, c.service);
        server->Sync();
        std::string record = Await("QuiloUserOnGetContactResult");
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Has_(record, part)) << part << " in " << record;
        Request("x/QuiloUserOnGetContactResultComplete" + us);
        ZelContactDestruct(&contact);
        ZelStringDestruct(&id);
    }
}

/* Requests by their exact parameter names; the statistics record comes back filled. */
TEST_F(QuiloClientElectronUserTest, Requests)
{
    // The replies with a bare "retValue": accept either outcome, because these rows are about
    // reading the parameters and not about what the user can do while logged out. The roster sent
    // with one contact comes back as a list with an entry, and without one as []. The last row has
    // the right name in lower case and is not handled: names are matched by exact case.
    struct Case
    {
        std::string request;
        std::string reply; /* exact, or a part when it starts with "~" */
    } cases[] = {
        {"x/QuiloUserGetEndpoint" + us, "~\"objType\":\"QuiloEndpoint\""},
        {"x/QuiloUserGetId" + us, "~{\"result\":\"ok\",\"data\":{\"retValue\":\""},
        {"x/QuiloUserSetDisplayName" + us + "&displayName=Ann", "{\"result\":\"ok\"}"},
        {"x/QuiloUserSetWebProxyAddressCredentials" + us + "&proxyAddress=p:3128&username=w&password=" + kSecret_,
         "{\"result\":\"ok\"}"},
        {"x/QuiloUserSetCA" + us + "&caFilePath=/nonexistent", "{\"result\":\"ok\"}"},
        /* The user of these two comes from "r" and "user": "u" alone names nothing. */
        {"x/QuiloUserGetStats?r=" + N_(u) + "&stats=%7B%22port%22%3A4000000000%7D", "~\"stats\":{"},
        {"x/QuiloUserGetStats" + us, "~\"result\":\"fail\""},
        {"x/QuiloUserGetStats?r=" + N_(u) + "&stats=not%20json", "~\"retValue\":"},
        {"x/QuiloUserLogout" + us, "~\"result\":\"fail\""},
        {"x/QuiloUserLogout?user=" + N_(u), "~\"retValue\":"},
        {"x/QuiloUserUpdatePresence" + us + "&state=nothing&status=hi", "~\"retValue\":false"},
        {"x/QuiloUserGetCurrentRoster" + us + "&roster=%7B%22roster%22%3A%5B%7B%22id%22%3A%22c%40x%22%7D%5D%7D",
         "~\"roster\":[{"},
        {"x/QuiloUserGetCurrentRoster" + us, "~\"roster\":[]"},
        {"x/QuiloUserAdvancedSearchUsers" + us + "&fieldSet=%7B%22fieldSet%22%3A%5B%22telno%22%2C%22x%22%5D%7D", "~\"retValue\":"},
        {"x/QuiloUserAdvancedSearchRooms" + us + "&fieldRelations=%7B%22fieldRelations%22%3A%5B%22OR%22%5D%7D", "~\"retValue\":"},
        {"x/QuiloUserGetConversationRoom" + us + "&userIds=%7B%22userIds%22%3A%5B%5D%7D", "~\"retValue\":"},
        {"x/QuiloUserGetFavoriteRooms" + us + "&index=0&pageSize=5", "~\"retValue\":"},
        {"x/QuiloUserUnregisterCallEventListener" + us, "~\"retValue\":true"},
        {"x/quilousergetid" + us, "<false>"},
    };
    for (const Case& r : cases)
    {
        std::string reply = Request(r.request);
        if (r.reply[0] == '~')
            EXPECT_TRUE(Has_(reply, r.reply.substr(1))) << r.request << " -> " << reply;
        else
            EXPECT_EQ(reply, r.reply) << r.request;
    }
    // Some of these requests may have queued events, which are answered here before TearDown
    // counts references.
    AcknowledgeAll();
}

/* A room whose creation never completes holds its user, and the user holds it: when the script gives
   the user back, both go, and the creation reports nothing. Another holder still in (a report in
   flight, a call or a room of the user's, the endpoint's walk over its users, a task of the pending
   room itself, a participant of it) lets both go as it leaves; of two reports that leave at the same
   moment, one does. */
enum class LastHolder_
{
    // Nothing else holds the user: it must go as soon as the script's reference is returned.
    Script,
    // Held through a QuiloUserLocked_ object on the test's own thread, until it is reset.
    Report,
    // A call created through the script, given back with its own destruct request after the
    // user's.
    Call,
    // A second room of the user, unrelated to the pending one.
    Room,
    // Brought about by setting the endpoint's location.
    EndpointWalk,
    // Brought about by a change of state on the pending room.
    RoomTask,
    // Brought about by constructing a participant inside the pending room.
    Participant,
    // Two threads with a hold each, made to decide at the same time.
    TwoReports
};

// Takes over the logged-in user, the draining and the teardown of the fixture above and adds the
// kind of holder as the parameter.
class QuiloClientElectronPendingRoomTest : public QuiloClientElectronUserTest,
                                           public ::testing::WithParamInterface<LastHolder_>
{
};

// Sets up a creation that stays unanswered, adds the holder under test, gives the user back and
// then lets the holder go. While the holder is in, the user must still be alive; afterwards
// neither the user nor the pending room may be reachable through the weak references taken at the
// start.
TEST_P(QuiloClientElectronPendingRoomTest, GoesWithItsUser)
{
    const LastHolder_ last = GetParam();
    /* The holders that let go inside give the user back from a test point. */
    if (last == LastHolder_::EndpointWalk || last == LastHolder_::RoomTask ||
        last == LastHolder_::Participant)
        ZEL_TEST_NEEDS_HOOKS();
    if (last == LastHolder_::TwoReports)
        ZEL_TEST_NEEDS_HOOKS();
    ASSERT_NO_FATAL_FAILURE(LogIn());
    std::unique_ptr<scripted::SessionPair> pair;
    uint64_t call = 0;
    // Created while the login is fresh and before the pending room, and acknowledged at once, so
    // that the script's reference to the call is the one left.
    if (last == LastHolder_::Call)
    {
        pair = std::make_unique<scripted::SessionPair>("ann", "bob");
        services.Last()->sessions = [&](const std::string&) { return pair->caller->Acquire(); };
        EXPECT_TRUE(
            Has_(Request("x/QuiloUserCreateCall" + us + "&userId=bob&createToken=ct"), "\"retValue\":true"));
        std::string created = Await("QuiloUserOnCallCreated");
        size_t at = created.find("\"QuiloCall\":{");
        ASSERT_NE(at, std::string::npos) << created;
        call = IdAfter_(created.substr(at), "\"objId\":");
        Request("x/QuiloUserOnCallCreatedComplete" + us + "&call=" + N_(call));
    }
    /* The binding's creation callback is the user's from here on. */
    EXPECT_TRUE(
        Has_(Request("x/QuiloUserCreateRoomWithId" + us + "&id=r0%40conference.127.0.0.1&createToken=c"),
             "\"retValue\":true"));
    // The first creation may have queued events. They are cleared here, since the last check of
    // the test demands an empty queue.
    AcknowledgeAll();
    /* The scripted service never answers the properties this asks for. */
    EXPECT_TRUE(
        Has_(Request("x/QuiloUserCreateRoomFromId" + us + "&id=r9%40conference.127.0.0.1&createToken=f"),
             "\"retValue\":true"));
    QuiloUserImpl* impl = Impl();
    QuiloRoomWeakRef pending{};
    scripted::Membership* membership = nullptr;
    {
        // The map of creations belongs to the service side and is read under its lock. Exactly one
        // entry is expected, the creation by r9's id, which makes the first element the pending
        // room.
        ZelMutexHold hold(&impl->serviceLock);
        ASSERT_EQ(ZelHashMapSize(&impl->createTokenMap), 1u);
        const QuiloRoom* room = &ZelHashMapBegin(&impl->createTokenMap)->element.value;
        // A weak reference, because a strong one would itself keep the room, and through it the
        // user, alive.
        ASSERT_NE(QuiloRoomWeakRefConstructFromRoom(&pending, room), nullptr);
        membership = quilo_room_test::MembershipOf(room);
        // The membership must outlast its room so that it can still be asked to answer at the end.
        // This reference is given back by Release there.
        ZelRefCountedAcquire(&membership->refs);
    }
    ZelWeakPtr weak;
    // Copied while the user certainly exists; from the moment it is given back, this is the way to
    // ask whether it is still there, as impl may then point to nothing.
    ZelWeakPtrConstructCopy(&weak, &impl->self);
    // Waits for releases still under way, then tries to turn the weak pointer into a strong one.
    // The strong one is dropped before returning, so that asking does not prolong the user's life.
    auto alive = [&]
    {
        QuiloUserAwaitReleases_();
        ZelSharedPtr still{};
        bool found = ZelSharedPtrConstructFromWeakPtr(&still, &weak) != nullptr;
        ZelSharedPtrDestruct(&still);
        return found;
    };
    std::unique_ptr<QuiloUserLocked_> report;
    if (last == LastHolder_::Report)
        report = std::make_unique<QuiloUserLocked_>(&weak);
    /* Two reports, each holding the user on its own thread until told to let go. */
    std::mutex reportLock;
    std::condition_variable reportChanged;
    int reportsIn = 0;
    bool letGo = false;
    std::vector<std::thread> reports;
    if (last == LastHolder_::TwoReports)
    {
        for (int i = 0; i < 2; ++i)
            reports.emplace_back(
                [&]
                {
                    QuiloUserLocked_ held(&weak);
                    std::unique_lock<std::mutex> hold(reportLock);
                    // Counts only a report that really got hold of the user, so the wait for 2
                    // below also proves that both hold it.
                    reportsIn += held.impl != NULL;
                    reportChanged.notify_all();
                    // Waiting frees the lock, which lets the second thread come in and the main
                    // thread count. The hold on the user lasts until letGo is set and the thread's
                    // function ends.
                    reportChanged.wait(hold, [&] { return letGo; });
                });
        std::unique_lock<std::mutex> hold(reportLock);
        ASSERT_TRUE(reportChanged.wait_for(hold, std::chrono::seconds(30), [&] { return reportsIn == 2; }));
    }
    QuiloRoom kept{};
    if (last == LastHolder_::Room)
        ASSERT_NE(QuiloRoomConstructFromId(&kept, &user, "r1@conference.127.0.0.1", nullptr,
                                           ZelAllocatorGetDefault()),
                  nullptr);
    // Drops the test's native handle as well as the script's reference; with either left, the user
    // would stay for a reason that has nothing to do with the holder. The handle is cleared so
    // that neither TearDown nor a later line destructs it again.
    auto giveBack = [&]
    {
        QuiloUserDestruct(&user);
        user = QuiloUser{};
        EXPECT_EQ(Request("x/QuiloUserDestruct?obj=" + N_(u)), "{\"result\":\"ok\"}");
    };
    const bool inside = last == LastHolder_::EndpointWalk || last == LastHolder_::RoomTask ||
                        last == LastHolder_::Participant;
    if (inside)
    {
        /* Given back while the holder is inside, just before it lets go. */
        const std::thread::id here = std::this_thread::get_id();
        // Giving the user back can lead through the same test point again, so exchange lets the
        // first pass act and the later ones fall through.
        std::atomic<bool> given{false};
        QuiloEndpoint endpoint{};
        // A handle of its own, so that the endpoint does not depend on the user while its walk is
        // running and the user is being given back.
        ASSERT_NE(ZelSharedPtrConstructCopy(&endpoint, QuiloUserGetEndpoint(&user)), nullptr);
        QuiloRoom task{};
        // Made from the weak reference, as the state change needs a strong handle. It is released
        // before the final checks, which would otherwise find the room held by the test.
        ASSERT_NE(QuiloRoomConstructFromWeak(&task, &pending), nullptr);
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString bob;
        ZelStringConstructCStr(&bob, "bob", a);
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        ZelRemoteParticipant remote;
        ASSERT_NE(ZelRemoteParticipantConstruct(&remote, &bob, &bob, nullptr, nullptr, ZEL_FALSE, nullptr,
                                                &noOwner, a),
                  nullptr);
        QuiloParticipant participant{};
        {
            // The hook runs at the point where a holder is about to leave. It returns the script's
            // reference there and checks that the holder alone still keeps the user. The scope
            // ends before the checks below, so that their own passes do not trigger it.
            ZelTestHookScope scope({{"QuiloUserLocked_Leave",
                                     [&]
                                     {
                                         if (std::this_thread::get_id() == here && !given.exchange(true))
                                         {
                                             giveBack();
                                             EXPECT_TRUE(alive()) << "the user went while still held";
                                         }
                                     },
                                     true}});
            // Runs the one operation that puts the chosen holder inside the user; the hook fires
            // from within it.
            if (last == LastHolder_::EndpointWalk)
                EXPECT_TRUE(QuiloEndpointSetLocation(&endpoint, 48.1, 11.5));
            else if (last == LastHolder_::RoomTask)
                QuiloRoomSetState_(&task, QUILO_ROOMSTATE_Creating);
            else
                EXPECT_NE(QuiloParticipantConstructInRoom(&participant, &pending, &remote, a), nullptr);
        }
        // Without this, a test whose hook never fired would pass this part without having tested
        // anything.
        EXPECT_TRUE(given.load()) << "the holder never held the user";
        if (participant.object != nullptr)
            QuiloParticipantDestruct(&participant);
        ZelSharedPtrDestruct(&remote);
        ZelStringDestruct(&bob);
        // These handles are released before the check at the end, since the task holds the pending
        // room itself.
        QuiloRoomDestruct(&task);
        ZelSharedPtrDestruct(&endpoint);
    }
    else
        giveBack();
    /* The reports' threads are counted in until they let go: a wait for releases would wait for them. */
    if (last != LastHolder_::Script && !inside && last != LastHolder_::TwoReports)
        EXPECT_TRUE(alive()) << "the user went while still held";
    // The single report lets go here; for the other kinds the pointer is empty and this does
    // nothing.
    report.reset();
    if (last == LastHolder_::TwoReports)
    {
        /* Both inside their decision at once, before either has let go. */
        const std::thread::id ids[2] = {reports[0].get_id(), reports[1].get_id()};
        std::atomic<int> deciding{0};
        {
            // A meeting point inside the decision: each report counts itself in and waits for the
            // other. Both have then entered before either goes on, which is the moment when each
            // might take the other for the last holder.
            ZelTestHookScope scope(
                {{"QuiloUserLetGoUnlessLast_",
                  [&]
                  {
                      const std::thread::id here = std::this_thread::get_id();
                      if (here != ids[0] && here != ids[1])
                          return;
                      deciding.fetch_add(1);
                      // The limit turns a report that never arrives into a failed count below
                      // instead of a test that hangs.
                      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                      while (deciding.load() < 2 && std::chrono::steady_clock::now() < until)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  true}});
            {
                // Set under the lock that the waiting threads check it with, so the wake-up cannot
                // fall between their check and their sleep.
                std::lock_guard<std::mutex> hold(reportLock);
                letGo = true;
                reportChanged.notify_all();
            }
            // Joined inside the scope, so the hook and the locals it captures are still there when
            // the threads pass through.
            for (std::thread& t : reports)
                t.join();
        }
        // Exactly 2 means that each thread passed the point once.
        EXPECT_EQ(deciding.load(), 2) << "the reports did not let go together";
    }
    if (kept.implementation != nullptr)
        QuiloRoomDestruct(&kept);
    // The identifier is nonzero only in the case with the call, so pair is set whenever it is used
    // here.
    if (call != 0)
    {
        EXPECT_EQ(Request("x/QuiloCallDestruct?obj=" + N_(call)), "{\"result\":\"ok\"}");
        pair->Sync();
    }
    EXPECT_FALSE(alive()) << "the user outlived its last holder";
    // The room must be gone together with its user, so no strong handle can be made from the weak
    // one.
    QuiloRoom room{};
    EXPECT_EQ(QuiloRoomConstructFromWeak(&room, &pending), nullptr) << "the pending room outlived its user";
    QuiloRoomDestruct(&room);
    /* The server's late answer finds neither. */
    EXPECT_TRUE(membership->Answer(nullptr));
    membership->Release();
    // Lets releases finish before the queue is read. The bare ok reply carries no callback at all,
    // so neither the late answer nor the give-back has reported the creation.
    QuiloUserAwaitReleases_();
    EXPECT_EQ(Drain(), "{\"result\":\"ok\"}") << "a creation reported after its user was given back";
    QuiloRoomWeakRefDestruct(&pending);
    ZelWeakPtrDestruct(&weak);
}

// Every kind of holder runs as a test of its own with a readable name. The last branch catches
// whatever is not named before it, so a new kind needs a branch too: GoogleTest requires the names
// to differ, and without one it would share the name of the two reports.
INSTANTIATE_TEST_SUITE_P(LastHolder, QuiloClientElectronPendingRoomTest,
                         ::testing::Values(LastHolder_::Script, LastHolder_::Report, LastHolder_::Call,
                                           LastHolder_::Room, LastHolder_::EndpointWalk,
                                           LastHolder_::RoomTask, LastHolder_::Participant,
                                           LastHolder_::TwoReports),
                         [](const ::testing::TestParamInfo<LastHolder_>& info)
                         {
                             return info.param == LastHolder_::Script         ? "TheScript"
                                    : info.param == LastHolder_::Report       ? "AReport"
                                    : info.param == LastHolder_::Call         ? "ACall"
                                    : info.param == LastHolder_::Room         ? "ARoom"
                                    : info.param == LastHolder_::EndpointWalk ? "AnEndpointWalk"
                                    : info.param == LastHolder_::RoomTask     ? "ATaskOfThePendingRoom"
                                    : info.param == LastHolder_::Participant  ? "AParticipantOfThePendingRoom"
                                                                              : "TwoReportsAtOnce";
                         });

} // namespace QUILO_UNITY_ID
} // namespace
