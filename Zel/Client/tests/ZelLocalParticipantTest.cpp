/*
 * Runs local participants through logins, outgoing and incoming calls, conferences and teardown
 * against scripted sessions, users and conference members. A test usually sets what the scripted
 * side will do, makes a call or offers a session, raises events, and then compares three records:
 * the state names, the owner's callback lines and the requests the scripted objects received.
 * Events raised on a session are followed by Sync before the outcome is read, and teardown is
 * awaited with WaitForState until IDLE. The state record is emptied by each Take, while the
 * callback lines and request counts keep growing through a test. Some tests call listener or
 * callback entries directly, to deliver an event at an exact moment.
 */
#include "Zel/Client/tests/ZelLocalParticipantFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// Holds expected text in order. Comparing whole vectors makes an extra, missing or reordered line
// fail, which a count of single lines would not.
typedef std::vector<std::string> Lines;

TEST(LocalParticipantTables, StateNamesAndEndReasons)
{
    // The position in this array is the state's numeric value, so "CONNECTED" at index 7 is the
    // name expected for state 7. A state inserted in the middle shifts all the names after it.
    const char* names[] = {"IDLE",          "AUTHORIZING", "WAITLOCALANSWER", "DELAYANSWER",   "CREATINGSESSION",
                           "WAITGATHERING", "CONNECTING",  "CONNECTED",       "DISCONNECTING", "TERMINATED"};
    for (int32_t s = 0; s <= 9; ++s)
        EXPECT_STREQ(ZelLocalParticipantCallStateName(s), names[s]);
    // One past the last state and one below the first both give the fallback, so the lookup must
    // check both ends of the range.
    EXPECT_STREQ(ZelLocalParticipantCallStateName(10), "?");
    EXPECT_STREQ(ZelLocalParticipantCallStateName(-1), "?");

    struct Case
    {
        // The function under test is part of the row because the same input means different things
        // to each: 2 gives 11 from a termination and from a join, but 5 from a conference end.
        int32_t (*map)(int32_t);
        int32_t in, out;
    } cases[] = {
        {ZelLocalParticipantEndReasonFromTermination, 0, 1},  {ZelLocalParticipantEndReasonFromTermination, 1, 2},
        {ZelLocalParticipantEndReasonFromTermination, 8, 2},  {ZelLocalParticipantEndReasonFromTermination, 3, 4},
        {ZelLocalParticipantEndReasonFromTermination, 5, 4},  {ZelLocalParticipantEndReasonFromTermination, 6, 4},
        {ZelLocalParticipantEndReasonFromTermination, 4, 3},  {ZelLocalParticipantEndReasonFromTermination, 7, 5},
        {ZelLocalParticipantEndReasonFromTermination, 2, 11}, {ZelLocalParticipantEndReasonFromTermination, 99, 11},
        {ZelLocalParticipantEndReasonFromJoin, 1, 2},         {ZelLocalParticipantEndReasonFromJoin, 3, 4},
        {ZelLocalParticipantEndReasonFromJoin, 4, 6},         {ZelLocalParticipantEndReasonFromJoin, 5, 7},
        {ZelLocalParticipantEndReasonFromJoin, 6, 8},         {ZelLocalParticipantEndReasonFromJoin, 2, 11},
        {ZelLocalParticipantEndReasonFromJoin, 8, 11},        {ZelLocalParticipantEndReasonFromConferenceEnd, 0, 2},
        {ZelLocalParticipantEndReasonFromConferenceEnd, 2, 5}, {ZelLocalParticipantEndReasonFromConferenceEnd, 4, 9},
        {ZelLocalParticipantEndReasonFromConferenceEnd, 5, 10}, {ZelLocalParticipantEndReasonFromConferenceEnd, 3, 11},
    };
    // The message shows only the input, and inputs such as 3 appear for all three functions, so
    // use the expected value as well to find the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(c.map(c.in), c.out) << c.in;
}

/* Every allocation that can fail, in turn: nothing is built and nothing kept, and the error tells a
   media session that could not be built (1) from any other step (2). */
TEST_F(LocalParticipantTest, AFailedConstructionKeepsNothingAndSaysWhichStepFailed)
{
    // Collects the codes met over all rounds, so the end of the test can show that both kinds of
    // failure really occurred and not just one of them.
    std::set<int32_t> errors;
    // There is no upper bound here because the number of allocations is not known: the loop ends
    // when a construction succeeds without using up its allowance.
    for (int n = 0;; ++n)
    {
        SCOPED_TRACE(n);
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        ZelLocalParticipant p;
        // Starts at a value that is not one of the results, so a construction that leaves the
        // error unwritten is noticed on success as well as on failure.
        int32_t error = -1;
        ZelLocalParticipant* built =
            ZelLocalParticipantConstruct(&p, "Carol", ZEL_FALSE, nullptr, Timers(), nullptr, nullptr, allocator.get(),
                                         &error);
        if (built != nullptr)
        {
            EXPECT_EQ(error, 0);
            ZelLocalParticipantDestruct(&p);
            EXPECT_EQ(allocator.LiveCount(), 0u);
            // A value still above zero means the construction finished before the failure point
            // was reached, so larger values of n would test nothing new.
            if (allocator.failAfter != 0)
                break;
            continue; /* the failure met something that may fail quietly */
        }
        EXPECT_TRUE(error == 1 || error == 2) << error;
        errors.insert(error);
        // After a failure there is no Destruct call: the construction must already have given back
        // all it took, and the participant is not to be destructed.
        EXPECT_EQ(allocator.LiveCount(), 0u);
        // Ends the test if construction keeps failing however many allocations are allowed, where
        // the loop would otherwise run forever.
        ASSERT_LT(n, 100000);
    }
    EXPECT_EQ(errors, (std::set<int32_t>{1, 2}));
}

/* Only the media session's own failure is error 1: a step after it that fails is error 2. */
TEST_F(LocalParticipantTest, AFailureAfterTheMediaSessionIsBuiltIsErrorTwo)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelTestAllocator allocator;
    ZelLocalParticipant p;
    int32_t error = -1;
    {
        // The failure is switched on from inside the construction, at the named point, so
        // everything up to the media session gets its memory and only later steps are refused. The
        // inner scope removes the hook again before the results are checked.
        ZelTestHookScope hook("ZelLocalParticipantConstruct.mediaSessionBuilt", [&] { allocator.FailNow(); });
        EXPECT_EQ(nullptr, ZelLocalParticipantConstruct(&p, "Carol", ZEL_FALSE, nullptr, Timers(), nullptr,
                                                        nullptr, allocator.get(), &error));
        // Shows that the failure came from the hook's point and not from an earlier step.
        EXPECT_TRUE(hook.Reached());
    }
    allocator.Heal();
    EXPECT_EQ(error, 2);
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

/* Its lines are the state changes and the watchdog's: going away without a call says nothing. */
TEST_F(LocalParticipantTest, DestroyingAParticipantWithoutACallWritesNoLine)
{
    ZelLocalParticipant p;
    int32_t error = -1;
    ASSERT_NE(ZelLocalParticipantConstruct(&p, "Carol", ZEL_FALSE, nullptr, Timers(), nullptr, nullptr,
                                           ZelAllocatorGetDefault(), &error),
              nullptr);
    // Capture begins after construction, so only lines written by the destruct count. It covers
    // the three levels listed; a line at another level would not fail the test.
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                      {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
    ZelLocalParticipantDestruct(&p);
    EXPECT_EQ(log.Messages(), Lines{});
}

TEST_F(LocalParticipantTest, AnOutgoingDirectCallConnectsAndHangsUpThroughEveryState)
{
    Connected();
    // The 0 is the conference flag, the same value IsConferenceCall gives below; a conference call
    // is reported as "Connected:1".
    EXPECT_EQ(a.Lines(), (Lines{"Connected:0", "ParticipantAdded:bob@test"}));
    EXPECT_EQ(pair->caller->recorder.Count("SetName(Alice)"), 1);
    EXPECT_EQ(pair->caller->recorder.Count("SetProperties"), 1);
    // 9 is neither of the flag's values, so reading 0 afterwards proves that the call wrote it.
    uint8_t conference = 9;
    EXPECT_TRUE(ZelLocalParticipantIsConferenceCall(&a.p, &conference));
    EXPECT_EQ(conference, 0);
    /* An answered event outside CONNECTING changes nothing. */
    Answered();
    EXPECT_EQ(a.Lines(), (Lines{"Connected:0", "ParticipantAdded:bob@test"}));
    /* Reject does nothing once connected. */
    ZelLocalParticipantReject(&a.p);
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);

    // A true result only means that the hang-up was accepted. The rest of the teardown may come
    // later, hence the wait before the lines and states are read.
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    // The peer is removed before the end is reported, so an owner handling the end no longer has
    // that participant listed. Reason 0 is a hang-up from this side.
    EXPECT_EQ(a.Lines(), (Lines{"Connected:0", "ParticipantAdded:bob@test", "ParticipantRemoved:bob@test", "Ended:0"}));
    // WAITGATHERING is absent because no gathering was pending when the session was made; the call
    // then goes straight on to CONNECTING.
    EXPECT_EQ(states.Take(),
              (Lines{"CREATINGSESSION", "CONNECTING", "CONNECTED", "DISCONNECTING", "TERMINATED", "IDLE"}));
    EXPECT_FALSE(ZelLocalParticipantHangUp(&a.p));
    EXPECT_EQ(ZelLocalParticipantGetSession(&a.p), nullptr);
}

/* Only the call's own session answers it: another session's answer leaves the call waiting and
   reads nothing of that session. */
TEST_F(LocalParticipantTest, AnAnswerFromAnotherSessionLeavesTheCallConnecting)
{
    CalleeDescribes(0);
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTING);
    // The other pair has the same callee address, so a comparison of the peer's address could not
    // tell the two sessions apart; the session object itself has to be compared.
    scripted::SessionPair other("carol@test", "bob@test");
    // The event arrives through the call's own listener and only its session argument is foreign,
    // so it is that argument the participant must check.
    pair->caller->Raise([&](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t)
                        { t->SessionAccepted(l, &other.caller->iface); });
    // Without this the unchanged state below could simply mean that the event had not been
    // delivered yet.
    pair->Sync();
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTING);
    EXPECT_EQ(a.Lines(), Lines{});
    EXPECT_EQ(other.caller->recorder.Count("GetRemoteDescription"), 0);
    /* The call's own answer still connects it. */
    Answered();
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    EXPECT_EQ(a.Lines(), (Lines{"Connected:0", "ParticipantAdded:bob@test"}));
}

TEST_F(LocalParticipantTest, AnOutgoingCallWaitsForGatheringAndAFailedInitiateThenEndsWithReasonOne)
{
    CalleeDescribes(0);
    // Runs while Call is asking for its session, so the pending flag is already set when Call
    // chooses the next state. That choice is then WAITGATHERING, and Initiate is held back.
    a.signaling->sessions = [this](const std::string&) {
        ZelMutexHold hold(&a.p.lock); /* gathering still under way when the session comes */
        a.p.gatheringPending = 1;
        return pair->caller->Acquire();
    };
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_WAITGATHERING);
    EXPECT_EQ(pair->caller->recorder.Count("Initiate"), 0);
    // Set only after Call has returned 0, so the failure hits the delayed Initiate and cannot
    // become a result of Call.
    pair->caller->recorder.SetResult("Initiate", false);
    ZelClientMediaSession* s = &a.p.mediaSession;
    // Calls the media callback directly in place of real gathering. It moves the call to
    // CONNECTING and runs Initiate, whose failure can now reach the owner only as "Ended:1". The
    // same failure inside Call is returned as 4 with no such report.
    s->ownerCallbacks.mediaStarted(s, s->userData);
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(pair->caller->recorder.Count("Initiate"), 1);
    EXPECT_EQ(a.Lines(), Lines{"Ended:1"});
    EXPECT_EQ(states.Take(), (Lines{"CREATINGSESSION", "WAITGATHERING", "CONNECTING", "DISCONNECTING", "TERMINATED",
                                    "IDLE"}));
}

TEST_F(LocalParticipantTest, CallResultsAndLoginRefusals)
{
    /* Failures inside Call end it without a report; a made session is terminated again. No session
       is 3 whatever the service did instead (a portal calls its own users itself). */
    const struct
    {
        // The first two fields say whether the service yields a session and whether Initiate
        // succeeds. The others are the expected result of Call and how many Terminate requests the
        // session should get.
        bool session, initiates;
        int32_t result, terminates;
    } failures[] = {
        {false, true, 3, 0},
        {true, false, 4, 1},
    };
    for (const auto& c : failures)
    {
        SCOPED_TRACE(c.result);
        a.signaling->sessions = [&](const std::string&)
        { return c.session ? pair->caller->Acquire() : nullptr; };
        pair->caller->recorder.SetResult("Initiate", c.initiates);
        // The recorder's counts carry over from row to row, so each row is judged by the
        // difference from this starting count.
        const int terminated = pair->caller->recorder.Count("Terminate");
        EXPECT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), c.result);
        ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
        EXPECT_EQ(pair->caller->recorder.Count("Terminate") - terminated, c.terminates);
        EXPECT_EQ(a.Lines(), Lines{});
    }
    pair->caller->recorder.SetResult("Initiate", true);
    a.signaling->sessions = [this](const std::string&) { return pair->caller->Acquire(); };
    /* Busy: 2. */
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    // The refused second call leaves the first one running: the hang-up that follows still finds a
    // call to end, and just one end is reported.
    EXPECT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 2);
    EXPECT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.Lines(), Lines{"Ended:0"});

    /* A fresh participant: Login while logging in is 1, Call before the login completed is 1. */
    Participant c;
    int32_t error = -1;
    ASSERT_NE(ZelLocalParticipantConstruct(&c.p, "Carol", ZEL_FALSE, nullptr, Timers(), nullptr, &c,
                                           ZelAllocatorGetDefault(), &error),
              nullptr);
    c.Install();
    scripted::User* user = scripted::User::Create();
    // 0 means that the login has begun, not that it succeeded. Its outcome arrives with
    // LoginCompleted, and until then a second Login, a Call and a Logout are refused with 1, 1 and
    // 2.
    EXPECT_EQ(ZelLocalParticipantLogin(&c.p, &user->iface), 0);
    EXPECT_EQ(ZelLocalParticipantLogin(&c.p, &user->iface), 1);
    EXPECT_EQ(ZelLocalParticipantCall(&c.p, "bob@test", nullptr), 1);
    EXPECT_EQ(ZelLocalParticipantLogout(&c.p), 2);
    // A failed login passes its code to the owner unchanged, as "Login:6", and puts the login
    // state back to 0 so that Login can be tried again.
    user->LoginCompleted(6);
    user->Sync();
    EXPECT_EQ(c.Lines(), Lines{"Login:6"});
    EXPECT_EQ(ZelLocalParticipantGetLoginState(&c.p), 0);
    EXPECT_EQ(user->RefCount(), 1); /* detached */
    // Here the user refuses the login at once. The code 4 is returned by Login itself and no
    // callback follows, which is why the final list has no "Login:4".
    user->loginResult = 4;
    EXPECT_EQ(ZelLocalParticipantLogin(&c.p, &user->iface), 4);
    EXPECT_EQ(ZelLocalParticipantGetLoginState(&c.p), 0);
    user->loginResult = 0;
    ASSERT_EQ(ZelLocalParticipantLogin(&c.p, &user->iface), 0);
    user->LoginCompleted(0);
    user->Sync();
    EXPECT_EQ(ZelLocalParticipantLogout(&c.p), 0);
    // Logout returning 0 is only the start: the state stays at 3 until the user's LoggedOut event
    // arrives, and that event also produces the owner's callback.
    EXPECT_EQ(ZelLocalParticipantGetLoginState(&c.p), 3);
    user->LoggedOut(0);
    user->Sync();
    EXPECT_EQ(c.Lines(), (Lines{"Login:6", "Login:0", "LoggedOut:0"}));
    // Just the test's own reference is left after the logout, so the participant has given up its
    // hold on the user before it is destructed.
    EXPECT_EQ(user->RefCount(), 1);
    ZelLocalParticipantDestruct(&c.p);
    user->Release();
}

TEST_F(LocalParticipantTest, AnAnswerDuringTheIncomingCallbackIsDelayedAndMadeOnce)
{
    ZelLocalParticipantCallInfo* kept = nullptr;
    ZelLocalParticipantCallInfo copy;
    // Answer returns true inside the callback but only marks the call as DELAYANSWER; Accept is
    // sent after the callback has returned. Calling Accept from within would show here as a count
    // above 0.
    b.onIncoming = [&](const ZelLocalParticipantCallInfo* info) {
        EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_AUTHORIZING);
        EXPECT_TRUE(ZelLocalParticipantAnswer(&b.p, info));
        EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_DELAYANSWER);
        EXPECT_EQ(pair->callee->recorder.Count("Accept"), 0);
        // The copy lets the record be used after the callback. The returned pointer doubles as
        // proof that copying worked, so the copy is destructed through it.
        kept = ZelLocalParticipantCallInfoConstructCopy(&copy, info);
    };
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    pair->Sync();
    EXPECT_EQ(pair->callee->recorder.Count("Accept"), 1);
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    EXPECT_EQ(b.Lines(), (Lines{"Incoming:alice@test name,0", "ParticipantAdded:alice@test"}));
    /* A second Answer of the same record changes nothing. */
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(ZelLocalParticipantAnswer(&b.p, kept));
    EXPECT_EQ(pair->callee->recorder.Count("Accept"), 1);
    ZelLocalParticipantCallInfoDestruct(kept);

    /* An incoming session while the call exists is refused with 2 and leaves it alone. */
    scripted::SessionPair other("carol@test", "bob@test");
    EXPECT_EQ(b.signaling->Offer(&other.callee->iface), 2);
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    /* A terminated event for another session is ignored. */
    ZelSignalingSessionListener* l = reinterpret_cast<ZelSignalingSessionListener*>(&b.p.sessionEvents);
    // These go straight to the listener's table, so their effect can be checked without a Sync.
    // Code 7 would end the call if it named the call's own session, as the hang-up below shows
    // from the other side.
    l->table->SessionTerminated(l, &other.callee->iface, 7);
    l->table->SessionStopped(l, &other.callee->iface);
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_CONNECTED);

    /* Bob's side ends: alice hears the far end ended it (7 → 5). */
    ASSERT_TRUE(ZelLocalParticipantHangUp(&b.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.log.Count("Ended:5"), 1);
    EXPECT_EQ(b.log.Count("Ended:0"), 1);
}

TEST_F(LocalParticipantTest, AnswerRefusesAnotherSessionsRecordAndRejectEndsWithoutReport)
{
    ZelLocalParticipantCallInfo copy;
    bool kept = false;
    b.onIncoming = [&](const ZelLocalParticipantCallInfo* info) {
        kept = ZelLocalParticipantCallInfoConstructCopy(&copy, info) != nullptr;
    };
    // No call is made by the other participant here, so the recorded states belong to the callee
    // alone and can be compared as exact lists.
    ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_WAITLOCALANSWER);
    EXPECT_EQ(states.Take(), (Lines{"AUTHORIZING", "WAITLOCALANSWER"}));

    scripted::SessionPair other("carol@test", "bob@test");
    ZelLocalParticipantCallInfo wrong;
    ASSERT_NE(ZelLocalParticipantCallInfoConstructCopy(&wrong, &copy), nullptr);
    // The record owns a reference to its session. The old one is released and a newly acquired one
    // stored, so that the destruct below gives back exactly what the record holds. All other
    // fields stay equal, which leaves the session as the only ground for refusal.
    ZelSignalingSessionRelease(wrong.session);
    wrong.session = other.callee->Acquire();
    EXPECT_FALSE(ZelLocalParticipantAnswer(&b.p, &wrong));
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_WAITLOCALANSWER);
    ZelLocalParticipantCallInfoDestruct(&wrong);
    /* Nor do updates from that session: its peer's description and names are not this call's. */
    other.callee->remoteOverride = [](ZelSessionDescription* d)
    {
        ZelVectorAppendCStr(&d->info, "x", ZEL_FALSE);
        d->hasInfo = 1;
        return true;
    };
    pair->callee->Raise(
        [&](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t)
        {
            t->RemoteUpdated(l, &other.callee->iface, ZEL_TRUE);
            t->SessionDescription(l, &other.callee->iface, ZEL_TRUE);
        });
    pair->Sync();
    EXPECT_EQ(other.callee->recorder.Count("GetRemoteDescription"), 0);
    EXPECT_EQ(other.callee->recorder.Count("AnswerUpdate"), 0);
    {
        // The map is read directly from the participant's fields, so the read takes the
        // participant's lock.
        ZelMutexHold hold(&b.p.lock);
        EXPECT_EQ(ZelHashMapSize(&b.p.remoteMessageNames), 0u);
    }
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_WAITLOCALANSWER);

    // The caller's side is told by a single Terminate, while this side's owner gets no end report,
    // since it rejected the call itself.
    ZelLocalParticipantReject(&b.p);
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(b.callEnded.load(), 0);
    EXPECT_EQ(pair->callee->recorder.Count("Terminate"), 1);
    EXPECT_EQ(states.Take(), (Lines{"DISCONNECTING", "TERMINATED", "IDLE"}));
    /* The record's session is no longer current. */
    EXPECT_FALSE(ZelLocalParticipantAnswer(&b.p, &copy));
    // The copy still owns its session reference after the call is over, so it has to be destructed
    // even though Answer no longer takes it.
    ZelLocalParticipantCallInfoDestruct(&copy);
}

/* A shortage of memory while a call comes in still offers it (with an empty caller address), so
   that it can be rejected and the participant takes the next one. */
TEST_F(LocalParticipantTest, AnIncomingCallOfferedShortOfMemoryCanBeRejectedAndTheNextIsOffered)
{
    std::vector<std::string> callers;
    b.onIncoming = [&](const ZelLocalParticipantCallInfo* info) {
        callers.push_back(ZelStringCStr(&info->callerAddress.host));
    };
    ZelTestAllocator failing;
    ZelAllocator* own = b.p.allocator;
    // The allocator is exchanged only for the duration of the offer. It must be put back before
    // the test ends, because the failing one is a local variable and the participant outlives the
    // test body.
    b.p.allocator = failing.get();
    failing.FailNow();
    EXPECT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    failing.Heal();
    b.p.allocator = own;
    // The single empty entry shows that the callback did run and that the host could not be
    // copied; a dropped call would leave the list empty.
    EXPECT_EQ(callers, std::vector<std::string>{""});
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_WAITLOCALANSWER);
    ZelLocalParticipantReject(&b.p);
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));

    scripted::SessionPair next("carol@test", "bob@test");
    EXPECT_EQ(b.signaling->Offer(&next.callee->iface), 0);
    EXPECT_EQ(callers.size(), 2u);
    ZelLocalParticipantReject(&b.p);
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
}

TEST_F(LocalParticipantTest, AnAnswerAfterTheCallbackConnectsFromWaitLocalAnswer)
{
    ZelLocalParticipantCallInfo copy;
    // The callback only keeps the record and does not answer, so the state moves on from
    // AUTHORIZING to WAITLOCALANSWER when it returns. Answer then works from that state with the
    // copy.
    b.onIncoming = [&](const ZelLocalParticipantCallInfo* info) { ZelLocalParticipantCallInfoConstructCopy(&copy, info); };
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_WAITLOCALANSWER);
    EXPECT_TRUE(ZelLocalParticipantAnswer(&b.p, &copy));
    pair->Sync();
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    ZelLocalParticipantCallInfoDestruct(&copy);
    /* The far end's terminate codes map through the table: 4 is busy (3). */
    pair->callee->terminateCode = 4;
    ASSERT_TRUE(ZelLocalParticipantHangUp(&b.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.log.Count("Ended:3"), 1);
}

TEST_F(LocalParticipantTest, AConferenceCallWithoutAnIdIsConnectedWithNeitherConferenceNorPeer)
{
    Connected(1, nullptr);
    EXPECT_EQ(a.Lines(), Lines{"Connected:1"});
    // The dialog for a conference is made from its id. With a null id none is requested, so the
    // call is connected with the flag at 1 but without a join.
    EXPECT_EQ(a.signaling->recorder.Count("CreateCmcpServerDialog"), 0);
    uint8_t conference = 0;
    EXPECT_TRUE(ZelLocalParticipantIsConferenceCall(&a.p, &conference));
    EXPECT_EQ(conference, 1);
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    // An empty list is a success, not a failure. The vector must be constructed before it is
    // passed in, and it remains the caller's to destruct.
    EXPECT_TRUE(ZelLocalParticipantGetParticipants(&a.p, &all));
    EXPECT_EQ(ZelVectorSize(&all), 0u);
    ZelVectorDestruct(&all);
}

TEST_F(LocalParticipantTest, AWatchdogExpiryEndsTheCallWithReasonTwo)
{
    Connected();
    // Calls the expiry handler directly, so the test does not depend on the timer's real interval.
    ZelLocalParticipantWatchdogExpired(&a.p.watchdog, &a.p);
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.log.Count("Ended:2"), 1);
    /* A stop of the ended call's session does not touch the next call. */
    Connected();
    ZelSignalingSessionListener* l = reinterpret_cast<ZelSignalingSessionListener*>(&a.p.sessionEvents);
    scripted::SessionPair old("x@test", "y@test");
    l->table->SessionStopped(l, &old.caller->iface);
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
}

/* Hang-ups, messages and media-state changes race the far end's terminate: the call reaches
   TERMINATED once, after the last of them. */
TEST_F(LocalParticipantTest, ConcurrentUsesEndTheCallOnceAfterTheLastUse)
{
    for (int round = 0; round < 3; ++round)
    {
        TwoConnected();
        // A failed ASSERT inside the helper returns only from the helper, so the test has to stop
        // here itself or it would race threads on a call that was never connected.
        if (HasFatalFailure())
            return;
        // Drops the states of the set-up, so that the count further down covers the teardown only.
        states.Take();
        // Holds all threads back until the last one exists, so their uses overlap instead of
        // running one after another.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < 50; ++i)
                {
                    // The results are ignored on purpose: the call may end at any moment, so both
                    // success and refusal are right here.
                    ZelLocalParticipantSendMessage(&a.p, "ping", i, t);
                    ZelLocalParticipantSetMediaState1(&a.p, static_cast<uint8_t>(i & 1));
                    ZelVector_ZelRemoteParticipant all;
                    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
                    ZelLocalParticipantGetParticipants(&a.p, &all);
                    ZelVectorDestruct(&all);
                    // The hang-ups are staggered: thread 0 makes its own at i = 25 and thread 3 at
                    // i = 28. Every thread then carries on to i = 49, so its uses also fall during
                    // and after the teardown.
                    if (i == 25 + t)
                        ZelLocalParticipantHangUp(&a.p);
                }
            });
        go = true;
        ZelLocalParticipantHangUp(&b.p);
        for (std::thread& t : threads)
            t.join();
        ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
        ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
        Lines seen = states.Take();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "TERMINATED"), 2); /* one per side */
        // The counter is not reset between rounds, so it should be 1, 2 and then 3. A second
        // report for one call would put it ahead.
        EXPECT_EQ(a.callEnded.load(), round + 1);
        EXPECT_EQ(b.callEnded.load(), round + 1);
        // Replaces the sessions only after the threads are joined and both sides are IDLE, when
        // the old pair is no longer in use by a call.
        pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
    }
}

TEST_F(LocalParticipantTest, AfterAConferenceCallItsConferenceStaysRetiredUntilTheNextTeardown)
{
    std::atomic<int> destroyed{0};
    scripted::Member* member = scripted::Member::Create(&destroyed);
    // Each dialog request gets a reference of its own. The test keeps the one from Create until
    // the end, so the member can still be examined after the participant has let go of it.
    a.signaling->dialogs = [&](ZelSignalingSession*, const std::string&) { return member->Acquire(); };
    Connected(1, "conf@test");
    EXPECT_EQ(a.signaling->recorder.Count("CreateCmcpServerDialog(conf@test)"), 1);
    ASSERT_TRUE(member->JoinResult(0));
    EXPECT_EQ(a.Lines(), (Lines{"Connected:1", "ConferenceJoined"}));
    // Deliberately too small: "conf@test" has 9 characters, so 7 of them and the terminator fit.
    // The name is cut to "conf@te" and the call still returns true.
    char name[8];
    EXPECT_TRUE(ZelLocalParticipantGetConferenceName(&a.p, name, sizeof name));
    EXPECT_STREQ(name, "conf@te");
    ZelClientConference* first = a.p.conference;
    /* The owner hears of the end before the conferences move: the ended call's is still current,
       and the one retired before it is not yet gone. */
    std::vector<std::pair<ZelClientConference*, ZelClientConference*>> seen;
    // Takes both pointers together under the participant's lock, giving one pair of current and
    // retired conference for each ended call.
    a.onEnded = [&]
    {
        ZelMutexHold hold(&a.p.lock);
        seen.emplace_back(a.p.conference, a.p.retiredConference);
    };

    /* Hang up: the conference leaves first; the session goes when it has left. */
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    EXPECT_EQ(member->recorder.Count("leave"), 1);
    EXPECT_EQ(pair->caller->recorder.Count("Terminate"), 0);
    ASSERT_TRUE(member->Left(true));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(pair->caller->recorder.Count("Terminate"), 1);
    EXPECT_EQ(a.log.Count("Ended:0"), 1);
    EXPECT_EQ(a.p.inUseCount, 0);
    // The ended call's conference is moved to the retired slot instead of being destroyed, so its
    // address is still valid after IDLE.
    EXPECT_EQ(a.p.retiredConference, first);
    EXPECT_EQ(destroyed.load(), 0);

    /* The next call's teardown destroys it. */
    pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
    Connected();
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    // The second call had no conference, so its teardown destroys the retired one and has nothing
    // to put in its place.
    EXPECT_EQ(a.p.retiredConference, nullptr);
    EXPECT_EQ(a.p.inUseCount, 0);
    EXPECT_EQ(member->recorder.Count("terminate"), 1);
    // The callback refers to a local vector, and the participant outlives the test body, so it is
    // removed before that vector goes away.
    a.onEnded = nullptr;
    // The first end sees its own conference current and nothing retired. The second, a direct
    // call, sees no current one and the first still retired, so the slots move only after the
    // owner has been told.
    EXPECT_EQ(seen, (std::vector<std::pair<ZelClientConference*, ZelClientConference*>>{{first, nullptr},
                                                                                        {nullptr, first}}));
    // This is the last reference: the count of destroyed members reaches 1 only if the participant
    // has already released its own.
    member->Release();
    EXPECT_EQ(destroyed.load(), 1);
}

} // namespace QUILO_UNITY_ID
} // namespace
