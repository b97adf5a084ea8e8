/*
 * Drives the endpoint client of the signalling layer and checks which state, status and owner
 * callbacks follow from each input. Most tests use a fixture whose clock and random draw are
 * stubbed: Put writes a starting state straight into the client, the test moves the clock or calls
 * a handler, and the result is read back through the status query or the owner's event list. Those
 * tests run without a manager address, so a restart ends in WaitConnect. The session test instead
 * plays the manager over loopback TCP, where callbacks arrive on another thread and the test has
 * to wait for them.
 */
#include "signaling/cs/ZelCsEpClient.h"
#include "signaling/cs/tests/CsTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/EventLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace cstest;

// The number that Draw hands out. The back-off test sets it before each run to choose how many
// ticks a phase skips at its start.
std::atomic<uint32_t> gDraw{0};

// Stands in for the client's random source. It copies the smaller of count and four bytes, so a
// shorter request gets the leading bytes of the value and is never overrun.
ZelBool Draw(void* buffer, size_t count)
{
    uint32_t r = gDraw.load();
    memcpy(buffer, &r, count < sizeof r ? count : sizeof r);
    return ZEL_TRUE;
}

/* The owner: records status changes and which callbacks ran. */
struct Owner
{
    // Names in the order the callbacks ran. The vector has no lock, so this owner suits tests in
    // which the handlers are called on the test's own thread; the loopback session records into an
    // EventLog instead.
    std::vector<std::string> events;
    static Owner* Of(void* user) { return static_cast<Owner*>(user); }
    // Builds a table in which a callback only pushes its short name. The lambdas capture nothing,
    // which is what lets them convert to plain function pointers; the owner has to come back
    // through the user pointer.
    static ZelCsEpClientCallbacks Table()
    {
        ZelCsEpClientCallbacks t;
        t.startUpdates = [](ZelCsEpClient*, void* u) { Of(u)->events.push_back("startUpdates"); };
        t.joinConf = [](ZelCsEpClient*, void* u, const ZelCsEmcpClientCommand*, const ZelString*, const ZelString*,
                        ZelBool, const ZelString*, const ZelString*, const ZelString*, const ZelDataBuffer*) {
            Of(u)->events.push_back("joinConf");
        };
        t.leaveConf = [](ZelCsEpClient*, void* u) { Of(u)->events.push_back("leaveConf"); };
        t.startRing = [](ZelCsEpClient*, void* u, const ZelCsEmcpClientCommand*, const ZelString*, uint32_t,
                         const ZelDataBuffer*) { Of(u)->events.push_back("startRing"); };
        t.stopRing = [](ZelCsEpClient*, void* u) { Of(u)->events.push_back("stopRing"); };
        t.startAlert = [](ZelCsEpClient*, void* u, const ZelCsEmcpClientCommand*, const ZelString*,
                          const ZelDataBuffer*) { Of(u)->events.push_back("startAlert"); };
        t.stopAlert = [](ZelCsEpClient*, void* u, uint32_t) { Of(u)->events.push_back("stopAlert"); };
        t.endpointStatus = [](ZelCsEpClient*, void* u, ZelString*, ZelString*, ZelBool*, uint32_t*, ZelBool*,
                              uint32_t*) { Of(u)->events.push_back("endpointStatus"); };
        t.appMsg = [](ZelCsEpClient*, void* u, const ZelCsEmcpClientCommand*, const ZelDataBuffer*) {
            Of(u)->events.push_back("appMsg");
        };
        t.endpointChangedAck = [](ZelCsEpClient*, void* u, void*, ZelBool) { Of(u)->events.push_back("ecAck"); };
        t.appEventAck = [](ZelCsEpClient*, void* u, void*, ZelBool, ZelBool) { Of(u)->events.push_back("aeAck"); };
        t.statusChanged = [](ZelCsEpClient*, void* u, ZelCsEpClientStatus status, ZelCsEpClientState) {
            // Skips the common prefix by pointer arithmetic, so ZELCSEPCLIENT_Status_OK is
            // recorded as "OK". This needs status names that begin with exactly that prefix.
            Of(u)->events.push_back(ZelCsEpClientStatusGetName(status) + strlen("ZELCSEPCLIENT_Status_"));
        };
        return t;
    }
};

class ZelCsEpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before Build because the client is constructed on top of the module's global
        // set-up; TearDown undoes the two in the opposite order.
        ASSERT_TRUE(ZelCsEpClientInitialize());
        Build(0);
    }
    // Constructs the client in the fixture's storage, and may be called again within a test to try
    // other settings. A timeout of 0 asks for the default heartbeat period. No manager address is
    // given, which is why a started or restarted client waits in WaitConnect.
    void Build(uint32_t heartbeatTimeout, ZelBool enableTls = ZEL_FALSE)
    {
        // The storage is reused, so the client already living there has to be destructed before
        // another is constructed over it.
        if (built)
            ZelCsEpClientDestruct(&client);
        ZelString ep;
        ZelStringConstructCStr(&ep, "ep-1", ZelMallocAllocatorGetDefault());
        ZelCsEpClientCallbacks table = Owner::Table();
        ASSERT_NE(ZelCsEpClientConstruct(&client, NULL, &ep, NULL, NULL, NULL, NULL, heartbeatTimeout, NULL, -1,
                                         enableTls, &table, &owner),
                  nullptr);
        // The local id string ends here while the client lives on, so nothing later in a test may
        // count on this storage.
        ZelStringDestruct(&ep);
        // Reached only after a successful construction, because ASSERT_NE returns from the
        // function otherwise. TearDown relies on the flag to know that there is a client to
        // destruct.
        built = true;
        // From here on the client's time stands still unless a test assigns to Now(), so the exact
        // limits of 29 against 30 seconds can be tested without sleeping.
        ZelCsEpClientSetClock(&client, Clock);
        ZelCsEpClientSetRandom(&client, Draw);
    }
    void TearDown() override
    {
        if (built)
            ZelCsEpClientDestruct(&client);
        ZelCsEmcpSetCompatibilityMode(0);
        ZelCsEpClientUninitialize();
    }
    /* Puts the client in a state as its handlers would (white box: the transitions are tested elsewhere). */
    void Put(ZelCsEpClientState state, ZelCsEpClientStatus status = ZELCSEPCLIENT_Status_OK, bool authorized = true)
    {
        // The fields are written under the client's own lock, the same way its handlers would have
        // to change them, so a reader on another thread cannot see half of the new state.
        ZelMutexLock(&client.lock);
        client.state = state;
        client.status = status;
        client.authorized = authorized;
        // All three waits start at the present moment. Whatever a test then adds to Now() is
        // exactly the time the client sees as elapsed, however far earlier cases have moved the
        // clock.
        client.joinStartTime = client.authWaitStart = client.lastHeartbeatAck = Clock();
        ZelMutexUnlock(&client.lock);
        // Drops what was recorded on the way here, so a later check of the list covers only what
        // the test did after Put.
        owner.events.clear();
    }
    // Reads the state through the public query and ignores the status it returns. Tests that care
    // about both call the query themselves.
    ZelCsEpClientState State()
    {
        ZelCsEpClientState state;
        ZelCsEpClientGetStatus(&client, &state);
        return state;
    }
    // Calls the timer's handler directly on the test's thread. One call is one heartbeat tick, and
    // its effects are complete when it returns.
    void Tick() { ZelCsEpClientHeartbeatTimer(&client.heartbeatTimer, &client); }

    Owner owner;
    ZelCsEpClient client;
    bool built = false;
};

TEST_F(ZelCsEpClientTest, HeartbeatPeriodFollowsTheTimeout)
{
    struct Case
    {
        uint32_t timeout;
        // Expected period in seconds, multiplied by kSecond for the comparison. Timeout 0 gives
        // the default of 40, values below 20 are raised to 20 (1 and 19 both do so), and from
        // there the period equals the timeout, as 45 shows.
        int64_t period;
    } cases[] = {{0, 40}, {1, 20}, {19, 20}, {20, 20}, {45, 45}};
    for (const Case& c : cases)
    {
        // The period is worked out during construction, so each timeout needs a client of its own.
        Build(c.timeout);
        EXPECT_EQ(client.heartbeatPeriod, c.period * kSecond) << c.timeout;
    }
}

/* Ticks 0 to 5 send, then six requests per phase, b/6 ticks apart; a phase's first tick draws a skip. */
TEST_F(ZelCsEpClientTest, BackOffScheduleWithAStubbedDraw)
{
    // Returns the tick numbers at which an attempt was allowed. NoComms is the status under which
    // the client counts towards back-off, so every run starts from it.
    auto allowed = [&](uint32_t draw, int ticks) {
        gDraw = draw;
        Put(ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_NoComms);
        // Put leaves the count alone, so it is cleared here; otherwise the second run would carry
        // on in the phase where the first one stopped.
        client.BackoffCount = 0;
        std::vector<int> out;
        for (int t = 0; t < ticks; ++t)
            if (ZelCsEpClientHeartbeatAttemptRequest(&client))
                out.push_back(t);
        return out;
    };
    // With no skip, the first phase sends at 6, 8, 10, 12, 14 and 16, two ticks apart. The next is
    // due at 18 and opens the phase with a spacing of four: 18, 22, 26, 30, 34, 38.
    EXPECT_EQ(allowed(0, 40), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 22, 26, 30, 34, 38}));
    /* A draw of 1 skips one tick at each phase start (1 mod 2, then 1 mod 4). */
    EXPECT_EQ(allowed(1, 40), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15, 17, 20, 24, 28, 32, 36}));
    /* Any other status clears the count, with a line of its own that names no endpoint. */
    ZelLogCapture capture(ZelLogFindCategory("ZelCsEpClient"), {ZEL_LOGLEVEL_DEBUG});
    // The count is still above zero from the run before, which is what makes the attempt below
    // reset it and log the line. Put itself does not touch it.
    Put(ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_OK);
    EXPECT_TRUE(ZelCsEpClientHeartbeatAttemptRequest(&client));
    EXPECT_EQ(client.BackoffCount, 0u);
    // Compares the whole list, so a second debug line from this category would fail the test too.
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"BackoffCount reset to 0 because of status ZELCSEPCLIENT_Status_OK."}));
}

/* Only the value 1 enables TLS: a boolean read loosely would turn it on for any non-zero flag. */
TEST_F(ZelCsEpClientTest, TlsIsEnabledOnlyByOne)
{
    struct Case
    {
        ZelBool flag;
        // Text looked for in the construction log line, which is where the test reads how the flag
        // was taken.
        const char* shown;
    } cases[] = {{0, "TLS DISABLED"}, {1, "TLS ENABLED"}, {2, "TLS DISABLED"}, {-1, "TLS DISABLED"}};
    for (const Case& c : cases)
    {
        // Capturing starts before Build because the line is written during construction. Build
        // destructs the previous client first, so lines about that one may be captured as well;
        // the loop below picks out the one that reports a construction.
        ZelLogCapture capture(ZelLogFindCategory("ZelCsEpClient"), {ZEL_LOGLEVEL_INFO});
        Build(0, c.flag);
        std::string constructed;
        for (const std::string& m : capture.Messages())
            if (m.find(" Constructed (") != std::string::npos)
                constructed = m;
        // The comma is part of the search so that the setting is matched as a complete item of the
        // line. If no construction line was found the string is empty and the check fails.
        EXPECT_NE(constructed.find(std::string(c.shown) + ","), std::string::npos) << c.flag << ": " << constructed;
    }
}

// The codes fall into three groups. 0 and 4 move the client on to WaitStartUpdating, but only 0
// authorizes it. 3 and 5 leave it in Joining and merely note a reason. 1, 2 and the unlisted 9 end
// in Idle with a status of their own.
TEST_F(ZelCsEpClientTest, JoinAckRejectCodes)
{
    struct Case
    {
        uint32_t code;
        ZelCsEpClientState state;
        ZelCsEpClientStatus status;
        // The reason kept aside while the client goes on joining. It is not the current status
        // yet: for code 3 the status stays NoComms while ContactLost is stored, and a later tick
        // reports it once joining has lasted 30 seconds.
        ZelCsEpClientStatus joinFailure;
    } cases[] = {
        {0, ZELCSEPCLIENT_State_WaitStartUpdating, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_Status_NoComms},
        {1, ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadVersion, ZELCSEPCLIENT_Status_NoComms},
        {2, ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadSessionId, ZELCSEPCLIENT_Status_NoComms},
        {3, ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_NoComms, ZELCSEPCLIENT_Status_ContactLost},
        {4, ZELCSEPCLIENT_State_WaitStartUpdating, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_Status_NoComms},
        {5, ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_NoComms, ZELCSEPCLIENT_Status_QmSysErr},
        {9, ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadComms, ZELCSEPCLIENT_Status_NoComms},
    };
    ZelString session, participant;
    ZelStringConstructCStr(&session, "s-1", ZelMallocAllocatorGetDefault());
    ZelStringConstructCStr(&participant, "p-1", ZelMallocAllocatorGetDefault());
    for (const Case& c : cases)
    {
        Put(ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_NoComms, false);
        // Put does not reset this field. Without the line, the ContactLost stored by code 3 would
        // still be there when code 4 expects NoComms.
        client.joinFailureStatus = ZELCSEPCLIENT_Status_NoComms;
        ZelCsEpClientReceivedJoinAck(&client.emcpClient, &client, NULL, ZEL_TRUE, c.code, &session, &session,
                                     &participant);
        ZelCsEpClientState state;
        EXPECT_EQ(ZelCsEpClientGetStatus(&client, &state), c.status) << c.code;
        EXPECT_EQ(state, c.state) << c.code;
        EXPECT_EQ(client.joinFailureStatus, c.joinFailure) << c.code;
        // Code 4 reaches the same state and status as code 0, so this flag is the only one of the
        // checks that tells the two apart.
        EXPECT_EQ(client.authorized, c.code == 0) << c.code;
    }
    ZelString id;
    // The id outlives the later cases that ended in Idle. The query fills a string that the test
    // then has to destruct.
    ASSERT_TRUE(ZelCsEpClientGetParticipantId(&client, &id));
    EXPECT_STREQ(id.data, "p-1");
    ZelStringDestruct(&id);
    /* A JoinAck outside Joining changes nothing. */
    Put(ZELCSEPCLIENT_State_Running);
    // Code 1 is chosen because it would have moved a joining client to Idle with BadVersion;
    // staying in Running shows that the acknowledgement was ignored.
    ZelCsEpClientReceivedJoinAck(&client.emcpClient, &client, NULL, ZEL_TRUE, 1, &session, &session, NULL);
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Running);
    ZelStringDestruct(&session);
    ZelStringDestruct(&participant);
}

// The same heartbeat status means different things by state. Status 1 is tolerated while the
// client waits for authorization and only turns into LongAuthWait with time, but ends a running
// session with BadComms. Status 2 sends a running client back to Joining, and the unlisted 7 is
// treated as bad communication.
TEST_F(ZelCsEpClientTest, HeartbeatStatuses)
{
    struct Case
    {
        ZelCsEpClientState state;
        bool authorized;
        // Seconds that pass between entering the state and the acknowledgement. The limit is
        // inclusive: 29 leaves the status alone, 30 reports the long wait.
        int64_t waited;
        uint32_t heartbeatStatus;
        ZelCsEpClientState after;
        ZelCsEpClientStatus status;
    } cases[] = {
        {ZELCSEPCLIENT_State_WaitStartUpdating, false, 0, 0, ZELCSEPCLIENT_State_WaitStartUpdating,
         ZELCSEPCLIENT_Status_OK},
        {ZELCSEPCLIENT_State_WaitStartUpdating, false, 29, 1, ZELCSEPCLIENT_State_WaitStartUpdating,
         ZELCSEPCLIENT_Status_NoComms},
        {ZELCSEPCLIENT_State_WaitStartUpdating, false, 30, 1, ZELCSEPCLIENT_State_WaitStartUpdating,
         ZELCSEPCLIENT_Status_LongAuthWait},
        {ZELCSEPCLIENT_State_Running, true, 0, 1, ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadComms},
        {ZELCSEPCLIENT_State_Running, true, 0, 2, ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_OK},
        {ZELCSEPCLIENT_State_Running, true, 0, 7, ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadComms},
        /* A positive acknowledgement does not clear NoComms in Running: the next attempt restarts. */
        {ZELCSEPCLIENT_State_Running, true, 0, 0, ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_NoComms},
    };
    for (const Case& c : cases)
    {
        // Every case starts from NoComms, so an expected OK proves that the acknowledgement
        // cleared it and an expected NoComms proves that it did not.
        Put(c.state, ZELCSEPCLIENT_Status_NoComms, c.authorized);
        // The clock is only moved forward and never put back. That does no harm between cases, as
        // Put restarts the waits from the current time.
        Now() = Now() + c.waited * kSecond;
        ZelCsEpClientReceivedHeartbeatAck(&client.emcpClient, &client, NULL, ZEL_TRUE, c.heartbeatStatus);
        ZelCsEpClientState state;
        EXPECT_EQ(ZelCsEpClientGetStatus(&client, &state), c.status) << c.heartbeatStatus << " " << c.waited;
        EXPECT_EQ(state, c.after) << c.heartbeatStatus;
    }
}

TEST_F(ZelCsEpClientTest, JoiningReportsAfterThirtySecondsAndRestartsAfterTwoMinutes)
{
    ZelCsEpClientStart(&client); /* no address: waits for the manager */
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);
    Put(ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_OK);
    // Gives the 30-second report something recognisable to publish; the status is OK until then.
    client.joinFailureStatus = ZELCSEPCLIENT_Status_ContactLost;
    Now() = Now() + 29 * kSecond;
    Tick();
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_OK);
    // One more second makes 30 in all, the first moment at which the stored reason replaces the
    // status. The state is still Joining.
    Now() = Now() + kSecond;
    Tick();
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_ContactLost);

    // Puts the start of joining at the present again, so the 120 seconds below are counted from
    // here and not from the earlier part of the test.
    Put(ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_NoComms);
    client.joinFailureStatus = ZELCSEPCLIENT_Status_NoComms;
    Now() = Now() + 120 * kSecond;
    Tick();
    /* The restart drops the contact and, without a manager address, waits for its Connect. */
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);

    /* In a session, one heartbeat period without acknowledgement is NoComms; the next attempt restarts. */
    Put(ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_OK);
    // Marks a heartbeat as sent and unanswered, so the tick finds it overdue. The 40 seconds added
    // next are the default period this client was built with.
    client.heartbeatOutstanding = ZEL_TRUE;
    Now() = Now() + 40 * kSecond;
    Tick();
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_NoComms);
    // Losing contact is only reported at this point; the session itself is not given up before the
    // next attempt.
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Running);
    // Deals with the outstanding heartbeat by passing ZEL_FALSE where the other tests pass
    // ZEL_TRUE. NoComms still stands, so the tick that follows takes the restart path to
    // WaitConnect.
    ZelCsEpClientReceivedHeartbeatAck(&client.emcpClient, &client, NULL, ZEL_FALSE, 0);
    Tick();
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);
}

TEST_F(ZelCsEpClientTest, CommandsInTheWrongStateAndOwnerOperations)
{
    ZelCsEmcpClientCommand command = {NULL, 1};
    ZelString name;
    ZelStringConstructCStr(&name, "x", ZelMallocAllocatorGetDefault());
    Put(ZELCSEPCLIENT_State_WaitStartUpdating);
    // The commands go through the handler table the client installed, as they would for a received
    // message. Before updates have started, StartRing and JoinConf must not reach the owner,
    // whereas EndpointStatus is already answered.
    client.emcpClient.handlers.StartRing(&client.emcpClient, &client, &command, &name, 0, NULL);
    client.emcpClient.handlers.JoinConf(&client.emcpClient, &client, &command, &name, &name, ZEL_FALSE, &name, NULL,
                                        NULL, NULL);
    client.emcpClient.handlers.EndpointStatus(&client.emcpClient, &client, &command);
    EXPECT_EQ(owner.events, std::vector<std::string>{"endpointStatus"});
    Put(ZELCSEPCLIENT_State_Joining);
    client.emcpClient.handlers.EndpointStatus(&client.emcpClient, &client, &command);
    // Put emptied the list, so this shows that a joining client does not pass even EndpointStatus
    // on.
    EXPECT_TRUE(owner.events.empty());
    Put(ZELCSEPCLIENT_State_Running);
    client.emcpClient.handlers.StartRing(&client.emcpClient, &client, &command, &name, 0, NULL);
    EXPECT_EQ(owner.events, std::vector<std::string>{"startRing"});
    /* Reset options end the session with their status. */
    ZelCsEpClientReceivedReset(&client.emcpClient, &client, &command, 3);
    // Option 3 maps to ClearRequested. The running session ends in Idle, which is also the state
    // the Connect below arrives in.
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_ClearRequested);
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Idle);

    /* Connect naming another endpoint. */
    ZelCsEpClientReceivedConnect(&client.emcpClient, &client, &name, &name, NULL, ZEL_FALSE);
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_BadConnect);
    EXPECT_STREQ(client.expectedEndpointId.data, "x");

    /* An Exit that cannot be sent still answers true and leaves the client Idle. */
    Put(ZELCSEPCLIENT_State_Running);
    // There is no connection to send on in this fixture. The first call ends the session locally
    // and reports ExitFailed; the second finds the client Idle already and returns false.
    EXPECT_TRUE(ZelCsEpClientExit(&client));
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_ExitFailed);
    EXPECT_FALSE(ZelCsEpClientExit(&client));
    // An endpoint change needs a session as well, so it is refused in Idle.
    EXPECT_FALSE(ZelCsEpClientSendEndpointChanged(&client, NULL, NULL, NULL, ZEL_FALSE, 0, ZEL_FALSE, 0));
    ZelStringDestruct(&name);
}

/* A Connect that names no endpoint we can record: only while waiting for it is that an internal error;
   a session it breaks ends as a bad Connect. */
TEST_F(ZelCsEpClientTest, ConnectForAnotherEndpointWithoutAnId)
{
    // The three starting states all finish in Idle and differ only in the reported status.
    const struct
    {
        ZelCsEpClientState state;
        ZelCsEpClientStatus status;
    } cases[] = {
        {ZELCSEPCLIENT_State_WaitConnect, ZELCSEPCLIENT_Status_InternalError},
        {ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_BadConnect},
        {ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_BadConnect},
    };
    for (const auto& c : cases)
    {
        Put(c.state);
        // With a null id there is no name that the client could store as the expected endpoint,
        // unlike the Connect for "x" in the test before.
        ZelCsEpClientReceivedConnect(&client.emcpClient, &client, NULL, NULL, NULL, ZEL_FALSE);
        EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), c.status) << c.state;
        EXPECT_EQ(State(), ZELCSEPCLIENT_State_Idle) << c.state;
    }
}

/* The owner moves the manager: a pending Heartbeat on the dropped contact does not stop heartbeats. */
TEST_F(ZelCsEpClientTest, AddressChangeRestartsAndClearsThePendingHeartbeat)
{
    ZelCsEpClientStart(&client);
    // Put overwrites the WaitConnect left by Start, which makes the later return to WaitConnect a
    // visible change.
    Put(ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_NoComms);
    client.heartbeatOutstanding = ZEL_TRUE;
    // A value other than zero, so that finding 0 afterwards proves the address change cleared it.
    client.BackoffCount = 9;
    // Even without a new address the call drops the contact and restarts. NoComms, the pending
    // heartbeat and the back-off count belong to the old contact and go with it.
    ASSERT_TRUE(ZelCsEpClientChangeQmAddress(&client, NULL, NULL));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);
    EXPECT_EQ(ZelCsEpClientGetStatus(&client, NULL), ZELCSEPCLIENT_Status_OK);
    EXPECT_FALSE(client.heartbeatOutstanding);
    EXPECT_EQ(client.BackoffCount, 0u);
    ZelCsEpClientStop(&client);
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Stopped);
    // Stopped is final: a further Start answers true but does not bring the client back to life.
    EXPECT_TRUE(ZelCsEpClientStart(&client));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Stopped);
}


// Wraps a message body in the envelope the client expects from the manager. The content is
// inserted as it is and must be well-formed XML. For an acknowledgement the id must be that of the
// notification it answers, so the session test uses 0, 1 and 2; commands there carry numbers of
// their own, 50 and 51.
std::string Emcp(const std::string& content, uint32_t id)
{
    return "<EmcpMessage xmlns=\"https://quilo.example/ZelCsEmcpParser.xsd\"><Version>1.6.2</Version>"
           "<SenderId>QuiloManager</SenderId><MessageId>" +
           std::to_string(id) + "</MessageId>" + content + "</EmcpMessage>";
}

/* The whole session against a manager played over loopback TCP: ConnCheck, Join, StartUpdates, a
   heartbeat, a JoinConf the owner accepts, and Exit. */
/* Without a client every operation refuses, the status query included. */
TEST(ZelCsEpClientNullTest, EveryOperationRefusesAMissingClient)
{
    ZelCsEmcpClientCommand command = {NULL, 1};
    EXPECT_FALSE(ZelCsEpClientStart(NULL));
    EXPECT_FALSE(ZelCsEpClientExit(NULL));
    EXPECT_FALSE(ZelCsEpClientChangeQmAddress(NULL, NULL, NULL));
    EXPECT_FALSE(ZelCsEpClientSendEndpointChanged(NULL, NULL, NULL, NULL, ZEL_FALSE, 0, ZEL_FALSE, 0));
    EXPECT_FALSE(ZelCsEpClientJoinConfResponse(NULL, &command, ZEL_TRUE));
    EXPECT_FALSE(ZelCsEpClientGetParticipantId(NULL, NULL));
    // Starts from a value the call would not return, so that NotStarted below must have been
    // written by the query. The last check shows that the state pointer may be null too.
    ZelCsEpClientState state = ZELCSEPCLIENT_State_Running;
    EXPECT_EQ(ZELCSEPCLIENT_Status_InternalError, ZelCsEpClientGetStatus(NULL, &state));
    EXPECT_EQ(ZELCSEPCLIENT_State_NotStarted, state);
    EXPECT_EQ(ZELCSEPCLIENT_Status_InternalError, ZelCsEpClientGetStatus(NULL, NULL));
}

TEST(ZelCsEpClientSessionTest, JoinsRunsAndExitsAgainstALoopbackManager)
{
    ASSERT_TRUE(ZelCsEpClientInitialize());
    LoopServer qm;
    // Start returns an error text, and an empty one means that the server is listening.
    ASSERT_EQ(qm.Start(), "");
    /* The owner here hears on the manager's connection thread. */
    using Session = e2e::EventLog;
    Session session;
    ZelCsEpClientCallbacks table = Owner::Table();
    // The user pointer is a Session here rather than an Owner, so the callbacks this exchange
    // reaches are replaced by ones that cast to that type.
    table.startUpdates = [](ZelCsEpClient*, void* u) { static_cast<Session*>(u)->Add("startUpdates"); };
    table.joinConf = [](ZelCsEpClient* c, void* u, const ZelCsEmcpClientCommand* command, const ZelString*,
                        const ZelString*, ZelBool, const ZelString*, const ZelString*, const ZelString*,
                        const ZelDataBuffer*) {
        // Answers from inside the callback, on the connection's thread. The event is added after
        // the response call returns, so its name tells whether the client accepted the answer.
        static_cast<Session*>(u)->Add(ZelCsEpClientJoinConfResponse(c, command, ZEL_TRUE) ? "joinConf" : "noResponse");
    };
    table.statusChanged = [](ZelCsEpClient*, void* u, ZelCsEpClientStatus status, ZelCsEpClientState) {
        // Keeps the full status name, unlike the fixture's owner, which is why the wait for the
        // exit below uses the long form.
        static_cast<Session*>(u)->Add(ZelCsEpClientStatusGetName(status));
    };
    ZelString ep, qmId;
    ZelStringConstructCStr(&ep, "ep-1", ZelMallocAllocatorGetDefault());
    ZelStringConstructCStr(&qmId, "QuiloManager", ZelMallocAllocatorGetDefault());
    ZelCsEpClient client;
    ASSERT_NE(ZelCsEpClientConstruct(&client, NULL, &ep, &ep, NULL, NULL, NULL, 30, NULL, -1, ZEL_FALSE, &table,
                                     &session),
              nullptr);
    // With the address set before Start, the client opens the connection itself instead of waiting
    // for a Connect.
    ASSERT_TRUE(ZelCsEpClientChangeQmAddress(&client, &qmId, &qm.address));
    ASSERT_TRUE(ZelCsEpClientStart(&client));
    // Waits for message number n, counted from zero, and returns a copy taken under the lock
    // because the connection's thread appends to the list. After a timeout it returns an empty
    // string, so the searches fail with a readable message.
    auto received = [&](size_t n) {
        EXPECT_TRUE(qm.peer.WaitMessages(n + 1));
        std::lock_guard<std::mutex> hold(qm.peer.lock);
        return qm.peer.messages.size() > n ? qm.peer.messages[n] : std::string();
    };
    // Waits until the client's connection has been accepted, then sends on the newest one.
    auto send = [&](const std::string& text) {
        ASSERT_TRUE(qm.peer.Wait([&] { return !qm.peer.accepted.empty(); }));
        ASSERT_TRUE(ZelCsConnMgrConnSendMsg(qm.peer.accepted.back(), text.data(), (uint32_t)text.size()));
    };
    EXPECT_NE(received(0).find("<Notification><ConnCheck"), std::string::npos) << received(0);
    send(Emcp("<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", 0));
    std::string join = received(1);
    EXPECT_NE(join.find("<Notification><Join>"), std::string::npos) << join;
    EXPECT_NE(join.find("<HeartbeatTimeout>30</HeartbeatTimeout>"), std::string::npos) << join;
    send(Emcp("<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s-9</SessionId></Join></Acknowledgement>", 1));
    // The acknowledgement is handled on another thread. StartUpdates may follow only once the
    // client has left Joining, so the test waits for that state first.
    ASSERT_TRUE(WaitFor([&] {
        ZelCsEpClientState state;
        ZelCsEpClientGetStatus(&client, &state);
        return state == ZELCSEPCLIENT_State_WaitStartUpdating;
    }));
    send(Emcp("<Command><StartUpdates></StartUpdates></Command>", 50));
    EXPECT_NE(received(2).find("<Response><StartUpdates"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return session.Has("startUpdates"); }));
    send(Emcp("<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName><Resume>false</Resume>"
              "<RouterId>r</RouterId></JoinConf></Command>",
              51));
    std::string answer = received(3);
    EXPECT_NE(answer.find("<Response><JoinConf"), std::string::npos) << answer;
    // An accepted JoinConf is answered without a result code at all.
    EXPECT_EQ(answer.find("<ResultCode>"), std::string::npos) << answer;
    // The answer can reach the manager before the callback has added its event, so the event has
    // to be waited for separately.
    ASSERT_TRUE(WaitFor([&] { return session.Has("joinConf"); }));
    ASSERT_TRUE(ZelCsEpClientExit(&client));
    // The client numbers its own notifications: ConnCheck was 0 and Join was 1, so Exit is 2. The
    // responses to commands 50 and 51 did not use up a number.
    EXPECT_NE(received(4).find("<MessageId>2</MessageId><Notification><Exit"), std::string::npos) << received(4);
    send(Emcp("<Acknowledgement><Exit></Exit></Acknowledgement>", 2));
    ASSERT_TRUE(WaitFor([&] { return session.Has("ZELCSEPCLIENT_Status_ExitAcked"); }));
    // The client goes first, while the server and the event log its callbacks write to still
    // exist.
    ZelCsEpClientDestruct(&client);
    qm.Stop();
    ZelStringDestruct(&ep);
    ZelStringDestruct(&qmId);
    ZelCsEpClientUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
