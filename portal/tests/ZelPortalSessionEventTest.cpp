/*
 * Drives a portal session's event handling with hand-built events and checks two records: what the
 * session asked of its endpoint client, and what it told its owner through callbacks. A table of
 * fake client calls feeds the first record, and callbacks set on the session record feed the
 * second. Most tests build an event, dispatch it on the test thread, destroy it, then compare the
 * newest entries. The leave test instead posts a command and polls, because its result arrives
 * from another thread. Session, events and strings share one counting allocator, so teardown can
 * demand that every allocation was given back.
 */
#include "portal/tests/PortalSessionTestSupport.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "portal/ZelPortalSessionCommand.h"
#include "signaling/ZelScipUri.h"
#include "signaling/cs/ZelCsEpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* What the session asked of its endpoint client. */
struct Recorder_
{
    // Guards calls, since the session's own threads can add to it while a test reads.
    std::mutex m;
    std::vector<std::string> calls;
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(m);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m);
        return calls;
    }
};

// The fakes are plain function pointers whose arguments carry no test object, so they reach the
// record through this one process-wide instance. Being a function static, it also outlives each
// fixture.
Recorder_& Recorder()
{
    static Recorder_ r;
    return r;
}

// A marker address, not an object. The fakes only compare it, which shows whether the session
// handed back the same request pointer that the event was built with. Nothing here may read
// through it.
const ZelCsEmcpClientCommand* const kRequest_ = reinterpret_cast<const ZelCsEmcpClientCommand*>(0x1234);

// Entries are positional and must keep the order of the struct's fields. The first one supplies
// the id "pid7", which the join test later finds in the participant URI. The trailing null entries
// are calls these tests do not provide.
const ZelPortalSessionEpClientCalls kFakes_ = {
    [](ZelCsEpClient*, ZelString* id) -> ZelBool { return ZelStringAssignCStr(id, "pid7") != nullptr; },
    [](ZelCsEpClient*, const ZelCsEmcpClientCommand* request, ZelBool accept) -> ZelBool
    {
        // An accepted join carrying the marker pointer is recorded as "join request yes"; a
        // different pointer would give "join other yes".
        Recorder().Add(std::string("join ") + (request == kRequest_ ? "request " : "other ") +
                       (accept ? "yes" : "no"));
        return ZEL_TRUE;
    },
    [](ZelCsEpClient*, const ZelCsEmcpClientCommand* request, ZelBool accept) -> ZelBool
    {
        Recorder().Add(std::string("alert ") + (request == kRequest_ ? "request " : "other ") +
                       (accept ? "yes" : "no"));
        return ZEL_TRUE;
    },
    [](ZelCsEpClient*, void*, const ZelString* conference, const ZelString* router, ZelBool ringing,
       uint32_t lastRing, ZelBool alerting, uint32_t lastAlert) -> ZelBool
    {
        // Six values run together without separators: conference present, router present, ringing,
        // last ring, alerting, last alert. "changed 000000" therefore means no conference, no
        // router, and everything else zero or false.
        Recorder().Add("changed " + std::to_string(conference != nullptr) +
                       std::to_string(router != nullptr) + std::to_string(ringing) +
                       std::to_string(lastRing) + std::to_string(alerting) + std::to_string(lastAlert));
        return ZEL_TRUE;
    },
    [](ZelCsEpClient*) { Recorder().Add("stop"); },
    [](ZelCsEpClient*) { Recorder().Add("destruct"); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

/* What the owner heard. */
struct Heard_
{
    std::mutex m;
    std::vector<std::string> lines;
    // What the join callback returns to the session. It is read without the mutex, so set it
    // before dispatching the event.
    ZelBool joinAnswer = ZEL_TRUE;
    // Turns the callbacks' user pointer back into the record; it works because SetUp passes &heard
    // when constructing the session.
    static Heard_* Of(void* p) { return static_cast<Heard_*>(p); }
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
    }
    // Returns a copy, so a test can inspect it without holding the lock.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
};

// Gives each test a constructed session with ring and join callbacks and the fake endpoint client.
// A test that needs other behaviour replaces a callback on s before dispatching.
class ZelPortalSessionEvents : public SessionTest
{
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        {
            // The record is shared by all tests in the process, so calls left from an earlier one
            // would upset checks on the total count or the whole list.
            std::lock_guard<std::mutex> hold(Recorder().m);
            Recorder().calls.clear();
        }
        // Installed before the session exists, so it cannot reach the real client calls at any
        // point in its life.
        ZelPortalSessionSetEpClientCalls(&kFakes_);
        // If this fails, SetUp returns with s still null, and TearDown then skips stopping a
        // session that was never made.
        ASSERT_NE(nullptr, ZelPortalSessionConstruct(&handle, Timers(), nullptr, 1, "vm@mgr=TLS",
                                                     "endpointId:e1", &heard, allocator.get()));
        s = handle.session;
        s->callbacks.ring = [](ZelPortalSession*, const char* name, uint32_t duration, ZelBool isCall,
                               void* user) -> ZelBool
        {
            Heard_::Of(user)->Add(std::string(isCall ? "call " : "conf ") + name + " " +
                                  std::to_string(duration));
            return ZEL_TRUE;
        };
        s->callbacks.join = [](ZelPortalSession*, const ZelUri* conference,
                               const ZelPortalSessionJoinEvent* event, const ZelUri* participant,
                               const ZelString* name, ZelBool secure, void* user) -> ZelBool
        {
            // Read from the parsed URI rather than its text, so an escaped separator in the value
            // can be told from a real one. The "none" fallback keeps a null pointer out of the
            // string.
            const char* transport = ZelUriGetPathSegmentParameterCStr(participant, 0, "transport");
            Heard_::Of(user)->Add(std::string("join ") + ZelUriGetCStr(conference) + " " +
                                  ZelUriGetCStr(participant) + " (" + (transport ? transport : "none") + ") " +
                                  ZelStringCStr(name) + " " +
                                  ZelStringCStr(&event->conferenceId) + (secure ? " secure" : ""));
            return Heard_::Of(user)->joinAnswer;
        };
        /* The endpoint client's storage comes from the session's allocator, as a login makes it. */
        s->epClient =
            static_cast<ZelCsEpClient*>(ZelAllocatorAllocate(allocator.get(), sizeof(ZelCsEpClient)));
    }
    void TearDown() override
    {
        // Null when construction failed or when the test already stopped and released the session
        // itself.
        if (s != nullptr)
        {
            ZelPortalSessionStop(&handle);
            ZelPortalSessionRelease(&handle);
        }
        // Polled because the last memory may be freed by another thread after Release returns.
        // EXPECT rather than ASSERT lets the remaining cleanup run even when something leaked.
        EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
        // Must follow the wait above: a session still shutting down would otherwise lose the fakes
        // before its last client calls.
        ZelPortalSessionSetEpClientCalls(nullptr);
        SessionTest::TearDown();
    }

    // Builds a join event in which only the router address varies. The four strings are destructed
    // before returning, so the event has to hold its own copies. The caller destroys the event.
    ZelPortalSessionEvent* Join(const char* routerAddress)
    {
        ZelString conference, name, router, address;
        ZelStringConstructCStr(&conference, "conf-9", allocator.get());
        ZelStringConstructCStr(&name, "Team", allocator.get());
        ZelStringConstructCStr(&router, "r1", allocator.get());
        ZelStringConstructCStr(&address, routerAddress, allocator.get());
        ZelPortalSessionEvent* e = ZelPortalSessionJoinEventConstruct_(&conference, &name, &router, &address,
                                                                       kRequest_, allocator.get());
        for (ZelString* t : {&conference, &name, &router, &address})
            ZelStringDestruct(t);
        return e;
    }

    // Declared first so that it is destroyed last, after the members that may hold its memory.
    ZelTestAllocator allocator;
    Heard_ heard;
    ZelPortalSession handle;
    // The record behind handle. A test that releases the session must set this to null, or
    // TearDown would release it again.
    ZelPortalSessionRecord* s = nullptr;
};

// The prefix matches in any letter case but needs both the colon and a following space: "CONF:
// room 5" is heard as conference "room 5", while "Conf:room" and "Call" reach no callback.
TEST_F(ZelPortalSessionEvents, RingPrefixesDecideCallOrConference)
{
    const struct
    {
        const char* source;
        const char* heard;
    } cases[] = {
        {"Call: alice", "call alice 30"}, {"call: x", "call x 30"}, {"CONF: room 5", "conf room 5 30"},
        {"Conf:room", nullptr},           {"Hello", nullptr},       {"Call", nullptr}};
    for (const auto& c : cases)
    {
        size_t before = heard.Lines().size();
        ZelString source;
        ZelStringConstructCStr(&source, c.source, allocator.get());
        ZelPortalSessionEvent* e =
            ZelPortalSessionRingEventConstruct_(&source, 30, kRequest_, allocator.get());
        ZelStringDestruct(&source);
        ASSERT_NE(nullptr, e);
        // Runs the handler on this thread, so the result can be read right away. Dispatching does
        // not free the event.
        DispatchOneEvent_(s, e);
        ZelPortalSessionEventDestroy_(e);
        std::vector<std::string> lines = heard.Lines();
        if (c.heard == nullptr)
            EXPECT_EQ(before, lines.size()) << c.source;
        else
        {
            // ASSERT, because back() on an empty list would be undefined.
            ASSERT_EQ(before + 1, lines.size()) << c.source;
            EXPECT_EQ(c.heard, lines.back());
        }
    }
}

// The conference URI is the router address, and the participant is "pid7" with the router's
// transport but not its port: "scip:router.example:5060;transport=tls" gives
// "scip:pid7;transport=tls". A wrong scheme or an empty address skips the callback, logs one error
// and still answers the request with no.
TEST_F(ZelPortalSessionEvents, JoinBuildsTheUrisAndAlwaysAnswersOnce)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    const struct
    {
        const char* router;
        ZelBool answer;
        const char* heard;
        const char* answered;
        const char* error;
    } cases[] = {
        {"scip:router.example:5060;transport=tls", ZEL_TRUE,
         "join scip:router.example:5060;transport=tls scip:pid7;transport=tls (tls) Team conf-9 secure",
         "join request yes", nullptr},
        {"scip:router.example;transport=tcp", ZEL_FALSE,
         "join scip:router.example;transport=tcp scip:pid7;transport=tcp (tcp) Team conf-9 secure",
         "join request no", nullptr},
        /* An escaped separator in the manager's transport stays inside the participant's transport. */
        {"scip:router.example;transport=a%3Bb", ZEL_TRUE,
         "join scip:router.example;transport=a;b scip:pid7;transport=a;b (a;b) Team conf-9 secure",
         "join request yes", nullptr},
        {"sip:router.example:5060", ZEL_TRUE, nullptr, "join request no", "Could not construct Router Uri"},
        {"", ZEL_TRUE, nullptr, "join request no", "Could not construct Router Uri"},
    };
    for (const auto& c : cases)
    {
        heard.joinAnswer = c.answer;
        size_t before = heard.Lines().size();
        // The capture accumulates over the loop, so each case compares against the count taken
        // just before it.
        size_t errors = log.Messages().size();
        ZelPortalSessionEvent* e = Join(c.router);
        ASSERT_NE(nullptr, e);
        DispatchOneEvent_(s, e);
        ZelPortalSessionEventDestroy_(e);
        std::vector<std::string> lines = heard.Lines();
        if (c.heard != nullptr)
        {
            ASSERT_EQ(before + 1, lines.size()) << c.router;
            EXPECT_EQ(c.heard, lines.back());
        }
        else
            EXPECT_EQ(before, lines.size()) << c.router;
        EXPECT_EQ(c.answered, Recorder().Calls().back()) << c.router;
        std::vector<std::string> messages = log.Messages();
        if (c.error != nullptr)
        {
            ASSERT_EQ(errors + 1, messages.size()) << c.router;
            EXPECT_EQ(c.error, messages.back());
        }
    }
    // Five cases, five client calls: no request goes unanswered or gets a second answer.
    EXPECT_EQ(5u, Recorder().Calls().size());
}

TEST_F(ZelPortalSessionEvents, JoinWithoutPortGivesPortZero)
{
    // Starts at -1 so that a callback that never ran, or a URI that failed to parse, cannot pass
    // for port 0.
    int32_t port = -1;
    // A lambda without captures can use a static but not a local, hence the detour through this
    // pointer.
    static int32_t* seen;
    seen = &port;
    s->callbacks.join = [](ZelPortalSession*, const ZelUri* conference, const ZelPortalSessionJoinEvent*,
                           const ZelUri*, const ZelString*, ZelBool, void*) -> ZelBool
    {
        ZelScipUri parsed;
        if (ZelScipUriConstructFromUri(&parsed, conference, ZelAllocatorGetDefault()) != nullptr)
        {
            *seen = parsed.port;
            ZelScipUriDestruct(&parsed);
        }
        return ZEL_TRUE;
    };
    ZelPortalSessionEvent* e = Join("scip:conf@router.example;transport=tcp");
    DispatchOneEvent_(s, e);
    ZelPortalSessionEventDestroy_(e);
    EXPECT_EQ(0, port);
}

TEST_F(ZelPortalSessionEvents, AlertsAndMediaControlWithAndWithoutCallbacks)
{
    ZelString target;
    ZelStringConstructCStr(&target, "bob", allocator.get());
    ZelPortalSessionEvent* e = ZelPortalSessionStartAlertEventConstruct_(&target, kRequest_, allocator.get());
    DispatchOneEvent_(s, e);
    // With no startAlert callback set, the session accepts the alert by itself.
    EXPECT_EQ("alert request yes", Recorder().Calls().back());
    s->callbacks.startAlert = [](ZelPortalSession*, const ZelPortalSessionStartAlertEvent* event,
                                 void* user) -> ZelBool
    {
        Heard_::Of(user)->Add(std::string("alert ") + ZelStringCStr(&event->target));
        return ZEL_FALSE;
    };
    // The same event is dispatched again, now with a callback whose ZEL_FALSE turns the answer
    // into no.
    DispatchOneEvent_(s, e);
    EXPECT_EQ("alert request no", Recorder().Calls().back());
    ZelPortalSessionEventDestroy_(e);
    ZelStringDestruct(&target);

    s->callbacks.mediaControl = [](ZelPortalSession*, int32_t command, int32_t media, void* user)
    { Heard_::Of(user)->Add("media " + std::to_string(command) + " " + std::to_string(media)); };
    s->callbacks.stopAlert = [](ZelPortalSession*, int32_t reason, void* user)
    { Heard_::Of(user)->Add("stop " + std::to_string(reason)); };
    // Command 1 with media 2 passes through unchanged, while 6 and -1 both reach the callback as
    // 0.
    for (ZelPortalSessionEvent* ev : {ZelPortalSessionMediaControlEventConstruct_(1, 2, allocator.get()),
                                      ZelPortalSessionMediaControlEventConstruct_(6, -1, allocator.get()),
                                      ZelPortalSessionStopAlertEventConstruct_(3, allocator.get())})
    {
        DispatchOneEvent_(s, ev);
        ZelPortalSessionEventDestroy_(ev);
    }
    // "alert bob" appears once, as the first dispatch had no callback to hear it.
    EXPECT_EQ((std::vector<std::string>{"alert bob", "media 1 2", "media 0 0", "stop 3"}), heard.Lines());
    EXPECT_STREQ("ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication",
                 ZelPortalSessionEpClientRestartReasonName_(100));
    // A code without a name of its own yields the Undefined text.
    EXPECT_STREQ("ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined",
                 ZelPortalSessionEpClientRestartReasonName_(7));
}

TEST_F(ZelPortalSessionEvents, LeaveAsyncNotifiesTheManagerAndTheEventThreadEndsTheClient)
{
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    // Puts the session in a conference directly, without a join, so that leaving has a state to
    // return from.
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_InConference, 0);
    ZelPortalSessionCommand* c =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_LeaveAsync, s->allocator);
    ASSERT_NE(nullptr, ZelPortalSessionEntityCmdConstruct_(
                           c, &s->joinEntity, ZEL_FALSE, nullptr,
                           [](ZelPortalSession*, const ZelPortalEntity*, int32_t result, void* user)
                           { Heard_::Of(user)->Add("left " + std::to_string(result)); }));
    // The test does not free the command after posting; the later wait for zero live allocations
    // shows that the session did.
    ASSERT_TRUE(PostPortalCmd_(s, c));
    // Once the callback has been heard, the state change and the client notification are checked
    // without further polling, so both must happen before the callback.
    ASSERT_TRUE(e2e::PollUntil([&] { return heard.Lines().size() == 1; }));
    EXPECT_EQ("left 200", heard.Lines()[0]);
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, ZelPortalSessionGetState_(s));
    EXPECT_EQ("changed 000000", Recorder().Calls().back());

    // Shut down here rather than in TearDown, so the client's final calls can still be checked.
    ZelPortalSessionStop(&handle);
    ZelPortalSessionRelease(&handle);
    s = nullptr;
    // Waiting for the last free ensures that the event thread has finished with the client before
    // the calls are read.
    ASSERT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
    std::vector<std::string> calls = Recorder().Calls();
    // Compares the whole list: the client is stopped before it is destructed, each exactly once.
    EXPECT_EQ((std::vector<std::string>{"changed 000000", "stop", "destruct"}), calls);
}

TEST_F(ZelPortalSessionEvents, ARefusedDeleteRoomFreesItsCopy)
{
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "room-1", 1, "100", "Room", allocator.get()));
    auto callback = [](ZelPortalSession*, const ZelPortalEntity*, int32_t, void*) -> ZelBool
    { return ZEL_TRUE; };
    /* The session's start reports its interface from another thread, allocating as it goes: counted
       only once that is done. Before that report the session refuses everything but LogIn. */
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    // The session's threads use the state too, so it is changed under the session's lock.
    ZelMutexLock(&s->lock);
    s->state = ZEL_PORTALSESSION_STATE_Connecting;
    ZelMutexUnlock(&s->lock);
    // Taken after the room and the start-up allocations, so any difference comes from the refused
    // call alone.
    size_t before = allocator.LiveCount();
    EXPECT_FALSE(ZelPortalSessionDeleteRoom(&handle, &room, callback));
    EXPECT_EQ(before, allocator.LiveCount());
    // A missing callback or room is refused as well.
    EXPECT_FALSE(ZelPortalSessionDeleteRoom(&handle, &room, nullptr));
    EXPECT_FALSE(ZelPortalSessionDeleteRoom(&handle, nullptr, callback));
    // The room uses the counted allocator, so it must be gone before TearDown waits for zero.
    ZelPortalEntityDestruct(&room);
}

// Initialize calls nest, each needing its own Uninitialize. The log category number stays the same
// when the module is started again.
TEST(ZelPortalSessionModule, StartsTwiceStopsByCount)
{
    ASSERT_TRUE(ZelPortalSessionInitialize());
    ASSERT_TRUE(ZelPortalSessionInitialize());
    int category = ZelPortalSessionGetLogCategory();
    EXPECT_NE(-1, category);
    EXPECT_STREQ("Client Portal Session", ZelLogGetCategoryDescription(category));
    ZelPortalSessionUninitialize();
    ZelPortalSessionUninitialize();
    ASSERT_TRUE(ZelPortalSessionInitialize());
    EXPECT_EQ(category, ZelPortalSessionGetLogCategory());
    ZelPortalSessionUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
