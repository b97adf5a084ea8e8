/*
 * Runs RTP sessions over ICE on the loopback interface and checks what they report and which state
 * they end in. An IceSide joins an ICE session, an RTP session and an observer: starting it yields
 * an instance handle, Describe turns that instance into a Signal, and the other side takes the
 * Signal through ZelRtpSessionSetDestinations. Reports can come from another thread, so the tests
 * wait on the observer and read its records under its mutex. The first group runs with and without
 * RTCP multiplexed onto the RTP component; the second keeps ICE on timers that are never driven,
 * to hold a state still.
 */
#include "Zel/Ice/ZelRtpSession.h"

#include "Zel/Ice/tests/IceTestAgent.h"
#include "Zel/Ice/tests/RtpSessionTestSupport.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Rtp/ZelRtp.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// ZelTime counts nanoseconds here, so 100 * kMillisecond is 100000000.
const ZelTime kMillisecond = 1000000LL;
const uint32_t kSsrcA = 0xA1A1A1A1;
const uint32_t kSsrcB = 0xB2B2B2B2;

/* A loopback UDP port that never answers. */
struct SilentPort
{
    // Must stay declared before fd: members are initialized in this order, and BindLoopbackUdp
    // writes the port while fd is initialized. The other way round, the 0 would overwrite the
    // bound port.
    uint16_t port = 0;
    int fd = BindLoopbackUdp(&port);
    // The socket stays open for the object's life, which keeps the port taken and lets datagrams
    // to it vanish without an error coming back.
    ~SilentPort() { close(fd); }
};

/* What one side signals: the description with its ICE credentials, and its candidates. */
struct Signal
{
    RtpDescription description;
    AddressList rtp, rtcp;
    explicit Signal(bool mux) : description(mux) {}
    // Sets the present flags together with the strings, so the description never carries
    // credentials that are marked as absent.
    void SetCredentials(const char* ufrag, const char* password)
    {
        ZelStringAssignCStr(&description.c.iceUfrag, ufrag);
        ZelStringAssignCStr(&description.c.icePassword, password);
        description.c.ufragPresent = description.c.passwordPresent = 1;
    }
};

/* One side of a call: an ICE session of its own and an RTP session over it. */
struct IceSide
{
    bool mux;
    RtpDescription local;
    RtpObserver observer;
    ZelSharedPtr ice;
    // The handle that Start fills. It is empty before that, and later calls pass it to say which
    // instance of the stream they mean.
    ZelSharedPtr instance;
    ZelRtpSession session;
    bool constructed = false;

    // Both handles become valid empty pointers at once, so the destructor can release them even if
    // Construct is never called or fails early.
    explicit IceSide(bool withMux) : mux(withMux), local(withMux)
    {
        ZelSharedPtrConstructDefault(&ice);
        ZelSharedPtrConstructDefault(&instance);
    }
    // The session goes first, as it works over the ICE session, and only if it was constructed;
    // then the instance handle, and the ICE session last.
    ~IceSide()
    {
        if (constructed)
            ZelRtpSessionDestruct(&session);
        ZelSharedPtrDestruct(&instance);
        ZelSharedPtrDestruct(&ice);
    }
    // ICE and RTCP get separate timer managers so that a test can freeze ICE while RTCP timers
    // still run. A stunPort of 0 means that no STUN server is set.
    bool Construct(ZelTimerManager* iceTimers, ZelTimerManager* rtcpTimers, ZelTransport* udp,
                   uint16_t stunPort = 0, bool countDeliveries = false)
    {
        // Create writes a new pointer into ice, so the empty one is released first. If Create
        // fails, ice is made empty again for the destructor to release.
        ZelSharedPtrDestruct(&ice);
        if (ZelIceMultimediaSessionCreate(&ice, iceTimers, Alloc()) == NULL)
        {
            ZelSharedPtrConstructDefault(&ice);
            return false;
        }
        if (stunPort != 0 && !ZelIceMultimediaSessionSetStunServer(&ice, "127.0.0.1", stunPort))
            return false;
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, udp, "127.0.0.1", 9);
        AddressList interfaces;
        interfaces.Add(&loopback);
        ZelTransportAddressDestruct(&loopback);
        // constructed records whether the session exists. It is set only here, so the early
        // returns above leave it false and the destructor then skips the session.
        constructed = observer.Construct(&session, local, interfaces, nullptr, rtcpTimers, 100 * kMillisecond,
                                         nullptr, nullptr, ZEL_TRUE, &ice, countDeliveries) != nullptr;
        return constructed;
    }
    // Borrowed from the session, so it is usable only between a successful Construct and the
    // destructor.
    ZelIceMediaStream* Stream() { return session.ice; }
    bool Start(ZelBool* complete) { return ZelRtpSessionStart(&session, nullptr, nullptr, &instance, complete); }
    /* This side's credentials and valid candidates of its current instance. */
    bool Describe(Signal* out)
    {
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, Alloc());
        ZelStringConstructDefault(&password, Alloc());
        uint8_t lite = 1;
        // The chain stops at the first step that fails, and out may then be half filled, so
        // callers have to check the result. Component 2 is asked for only without mux; with mux
        // out->rtcp stays empty. The lite flag is fetched because the call returns it, but it is
        // not signalled.
        bool ok = ZelIceMediaStreamGetLocalIceState(Stream(), &instance, &ufrag, &password, &lite) &&
                  ZelStringAssign(&out->description.c.iceUfrag, &ufrag) &&
                  ZelStringAssign(&out->description.c.icePassword, &password) &&
                  ZelIceMediaStreamGetLocalCandidates(Stream(), 1, &instance, &out->rtp.v, ZEL_TRUE) &&
                  (mux || ZelIceMediaStreamGetLocalCandidates(Stream(), 2, &instance, &out->rtcp.v, ZEL_TRUE));
        out->description.c.ufragPresent = out->description.c.passwordPresent = 1;
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        return ok;
    }
    // Takes the observer's mutex itself, as Destinations does. Predicates given to observer.Wait
    // read the fields directly instead of calling these two.
    int Compounds()
    {
        std::lock_guard<std::mutex> hold(observer.m);
        return observer.compounds;
    }
    // Counts the reports with the given outcome since the side was made, across restarts: after
    // true, false, true, Destinations(true) is 2 and Destinations(false) is 1.
    size_t Destinations(bool success)
    {
        std::lock_guard<std::mutex> hold(observer.m);
        size_t n = 0;
        for (bool d : observer.destinations)
            n += d == success;
        return n;
    }
    bool RtcpRunning()
    {
        // Read under the session's own lock, so that a start or stop on another thread is seen
        // either before or after, not halfway.
        ZelMutexLock(&session.lock);
        bool running = session.rtcp.running != 0;
        ZelMutexUnlock(&session.lock);
        return running;
    }
    // The length comes from the string's size, so no terminating zero is sent and the receiver can
    // compare the payload with the same string.
    bool Send(uint32_t ssrc, uint16_t seq, const std::string& payload)
    {
        RtpHeader h(ssrc, seq);
        return ZelRtpSessionSendRtp(&session, &h.h, (const uint8_t*)payload.data(), (uint32_t)payload.size(),
                                    ZEL_TIME_INFINITE);
    }
    // Searches everything received so far, not just what arrives from now on. A text that was sent
    // before would match at once, so each exchange needs a text of its own.
    bool WaitPayload(const std::string& payload)
    {
        return observer.Wait(
            [&]
            {
                for (const auto& r : observer.rtp)
                    if (r.payload == payload)
                        return true;
                return false;
            });
    }
};

class RtpSessionIceTest : public ::testing::TestWithParam<bool>
{
  protected:
    IceLoop loop;
    ZelTimerManager manual; /* never driven: ICE work on it stays where it is */

    void SetUp() override
    {
        ASSERT_TRUE(loop.Start("RtpIce"));
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&manual, 64, 1, Alloc()), nullptr);
    }
    // Undoes SetUp in reverse. The IceSide objects are locals of the test bodies, so they are gone
    // by now and no session outlives the loop or its timers.
    void TearDown() override
    {
        ZelTimerManagerDestruct(&manual);
        ZelRtpUninitialize();
        loop.Stop();
    }

    /* Starts both sides, signals each to the other (a offers) and waits for both to report the
       destinations complete. */
    void Connect(IceSide& a, IceSide& b)
    {
        // Reports from an earlier Connect stay in the observer, so success is measured against the
        // counts taken here. On a second Connect doneA is 1, and a second success has to follow.
        size_t doneA = a.Destinations(true), doneB = b.Destinations(true);
        ZelBool completeA = ZEL_FALSE, completeB = ZEL_FALSE;
        ASSERT_TRUE(a.Start(&completeA));
        ASSERT_TRUE(b.Start(&completeB));
        EXPECT_TRUE(completeA); /* host candidates only: gathered at once */
        EXPECT_TRUE(completeB);
        // Both sides are described before either is given destinations, as each call needs what
        // the other side gathered.
        Signal fromA(a.mux), fromB(b.mux);
        ASSERT_TRUE(a.Describe(&fromA));
        ASSERT_TRUE(b.Describe(&fromB));
        // 7 is neither ZEL_TRUE nor ZEL_FALSE, so an output that a call leaves alone can be told
        // from one that it sets.
        ZelBool started = 7, connected = 7;
        // The two calls differ in their fifth argument: (void*)1 for a, which offers, and nullptr
        // for b.
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&a.session, &fromB.rtp.v, &fromB.rtcp.v, &fromB.description.c,
                                                 (void*)1, &a.instance, &started, &connected));
        EXPECT_EQ(connected, ZEL_FALSE);
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&b.session, &fromA.rtp.v, &fromA.rtcp.v, &fromA.description.c,
                                                 nullptr, &b.instance, &started, &connected));
        // The wait ends on a new report of either outcome, so a failed check shows up at once
        // instead of as a timeout. The counts below then require that the new report was a
        // success.
        ASSERT_TRUE(a.observer.Wait([&] { return a.observer.destinations.size() > doneA; }));
        ASSERT_TRUE(b.observer.Wait([&] { return b.observer.destinations.size() > doneB; }));
        ASSERT_EQ(a.Destinations(true), doneA + 1);
        ASSERT_EQ(b.Destinations(true), doneB + 1);
    }
    // seq is part of the texts, which makes them unique as long as a test passes a different
    // number each time.
    void ExpectMediaBothWays(IceSide& a, IceSide& b, uint16_t seq)
    {
        std::string there = "a to b " + std::to_string(seq), back = "b to a " + std::to_string(seq);
        EXPECT_TRUE(a.Send(kSsrcA, seq, there));
        EXPECT_TRUE(b.Send(kSsrcB, seq, back));
        EXPECT_TRUE(b.WaitPayload(there));
        EXPECT_TRUE(a.WaitPayload(back));
        /* Reports flow once each side has a sender to report on. */
        int compoundsA = a.Compounds(), compoundsB = b.Compounds();
        EXPECT_TRUE(a.observer.Wait([&] { return a.observer.compounds > compoundsA; }));
        EXPECT_TRUE(b.observer.Wait([&] { return b.observer.compounds > compoundsB; }));
    }
};

TEST_P(RtpSessionIceTest, TwoSessionsConnectCarryRtpAndRtcpBothWaysAndResumeAfterARestart)
{
    IceSide a(GetParam()), b(GetParam());
    // Only a counts deliveries; b takes the default, which leaves the counting off.
    ASSERT_TRUE(a.Construct(loop.Timers(), loop.Timers(), loop.Udp(), 0, true));
    ASSERT_TRUE(b.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    Connect(a, b);
    /* The stream's activity reaches the owner that asked for it: checks, then media. */
    EXPECT_GT(a.observer.deliveries.load(), 0);
    EXPECT_TRUE(a.RtcpRunning());
    EXPECT_TRUE(b.RtcpRunning());
    // With mux RTP and RTCP share component 1; without it RTCP has component 2 to itself.
    EXPECT_EQ(ZelIceMediaStreamGetComponentCount(a.Stream(), &a.instance), GetParam() ? 1u : 2u);
    ExpectMediaBothWays(a, b, 1);

    /* The same description again: the checks are over and the destinations are in place. */
    Signal fromB(b.mux);
    ASSERT_TRUE(b.Describe(&fromB));
    ZelBool started = 7, connected = 7;
    EXPECT_TRUE(ZelRtpSessionSetDestinations(&a.session, &fromB.rtp.v, &fromB.rtcp.v, &fromB.description.c,
                                             (void*)1, &a.instance, &started, &connected));
    // Untouched, since nothing is left to start. connected alone tells the caller that it need not
    // wait for a report.
    EXPECT_EQ(started, 7);
    EXPECT_EQ(connected, ZEL_TRUE);

    /* Leaving says BYE over the selected pair; a new start makes a new instance. */
    int64_t before = ZelIceMediaStreamGetInstanceNumber(&a.instance);
    ZelRtpSessionStop(&a.session, "restart");
    // b is stopped only after the BYE has reached it; stopped earlier, it would no longer take the
    // packet in.
    EXPECT_TRUE(b.observer.Wait([&] { return b.observer.byes > 0; }));
    ZelRtpSessionStop(&b.session, "restart");
    EXPECT_FALSE(a.RtcpRunning());
    EXPECT_FALSE(a.Send(kSsrcA, 2, "nowhere"));
    {
        /* The send over the stream, and its failure's report, happen under the session's lock. */
        std::lock_guard<std::mutex> hold(a.observer.m);
        ASSERT_FALSE(a.observer.transportErrors.empty());
        EXPECT_EQ(a.observer.transportErrors.back(), 0u);
        EXPECT_EQ(a.observer.errorsUnlocked, 0);
    }
    // The same two sides connect a second time, which shows that Stop leaves a session that can be
    // started again.
    Connect(a, b);
    EXPECT_GT(ZelIceMediaStreamGetInstanceNumber(&a.instance), before);
    // A number not used before, because the texts of the first exchange are still in the
    // observers' records.
    ExpectMediaBothWays(a, b, 3);
}

TEST_P(RtpSessionIceTest, SelectedPairCarriesSocketOptionsAndComponentTwoClosingStopsRtcp)
{
    IceSide a(GetParam()), b(GetParam());
    ASSERT_TRUE(a.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    ASSERT_TRUE(b.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    Connect(a, b);

    // The socket is read directly, next to the session's own getters, to show that an option set
    // on the session reaches the pair that ICE selected.
    ZelTransportSocket* rtp = ZelIceMediaStreamGetSelectedSocket(a.Stream(), 1);
    ASSERT_NE(rtp, nullptr);
    int32_t value = -1, before = -1;
    ASSERT_TRUE(ZelTransportSocketGetReceiveBufferSize(rtp, &before));
    ASSERT_TRUE(ZelRtpSessionSetRtpDscp(&a.session, 46));
    ASSERT_TRUE(ZelTransportSocketGetDscp(rtp, &value));
    EXPECT_EQ(value, 46);
    ASSERT_TRUE(ZelRtpSessionSetRtpReceiveBufferSize(&a.session, 40000));
    ASSERT_TRUE(ZelTransportSocketGetReceiveBufferSize(rtp, &value));
    // Compared with the earlier value and not with 40000, because the system may adjust the
    // requested size; Linux, for one, doubles it.
    EXPECT_NE(value, before);
    int32_t seen = -1;
    ASSERT_TRUE(ZelRtpSessionGetRtpReceiveBufferSize(&a.session, &seen));
    EXPECT_EQ(seen, value);
    ASSERT_TRUE(ZelRtpSessionSetRtpSendBufferSize(&a.session, 40000));
    ASSERT_TRUE(ZelRtpSessionGetRtpSendBufferSize(&a.session, &seen));
    ASSERT_TRUE(ZelTransportSocketGetSendBufferSize(rtp, &value));
    EXPECT_EQ(seen, value);
    if (!GetParam())
    {
        ZelTransportSocket* rtcp = ZelIceMediaStreamGetSelectedSocket(a.Stream(), 2);
        ASSERT_NE(rtcp, nullptr);
        ASSERT_TRUE(ZelRtpSessionSetRtcpDscp(&a.session, 34));
        ASSERT_TRUE(ZelTransportSocketGetDscp(rtcp, &value));
        EXPECT_EQ(value, 34);
        // Marking RTCP must leave RTP at 46, as the two components have sockets of their own here.
        ASSERT_TRUE(ZelTransportSocketGetDscp(rtp, &value));
        EXPECT_EQ(value, 46);
    }
    else
    {
        /* With mux the RTCP component carries nothing. */
        EXPECT_FALSE(ZelRtpSessionSetRtcpReceiveBufferSize(&a.session, 40000));
    }

    // The callback is called by hand, in place of the stream. Closing component 1 must leave RTCP
    // running, and closing component 2 must stop it, with mux as well.
    ZelRtpSessionOnIceComponentClosed(a.Stream(), 1);
    EXPECT_TRUE(a.RtcpRunning());
    ZelRtpSessionOnIceComponentClosed(a.Stream(), 2);
    EXPECT_FALSE(a.RtcpRunning());
}

TEST_P(RtpSessionIceTest, CallbacksArrivingAfterStopChangeNothing)
{
    IceSide a(GetParam()), b(GetParam());
    ASSERT_TRUE(a.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    ASSERT_TRUE(b.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    Connect(a, b);
    ZelRtpSessionStop(&a.session, nullptr);
    // A unique_lock, since it is given up for the callbacks and taken again for the comparison. A
    // callback that did report would need this mutex, and holding it across the calls could then
    // block the test instead of failing it.
    std::unique_lock<std::mutex> hold(a.observer.m);
    size_t destinations = a.observer.destinations.size(), startups = a.observer.startups.size();
    size_t received = a.observer.rtp.size();
    hold.unlock();

    // Reports success for the very instance that was stopped, so it is the stopped state that has
    // to turn the callback away, not a wrong handle.
    ZelRtpSessionOnIceConnectivityCheckingComplete(a.Stream(), ZEL_TRUE, &a.instance, &a.session);
    ZelRtpSessionOnIceAddressGatheringProgress(a.Stream(), ZEL_TRUE, ZEL_TRUE, &a.instance, &a.session);
    const uint8_t rtp[] = {0x80, 96, 0, 9, 0, 0, 0, 1, 0xB2, 0xB2, 0xB2, 0xB2, 'x'};
    ZelRtpSessionOnIcePacketReceived(a.Stream(), 1, rtp, sizeof rtp, nullptr, nullptr);

    hold.lock();
    EXPECT_EQ(a.observer.destinations.size(), destinations);
    EXPECT_EQ(a.observer.startups.size(), startups);
    EXPECT_EQ(a.observer.rtp.size(), received);
    // The late success must not be remembered either, or a later start could begin with checks
    // that look finished.
    EXPECT_FALSE(a.session.iceChecksSucceeded);
    EXPECT_FALSE(a.session.rtcp.running);
}

/* The owner calls back into its media connection from the end of the checks, under that
   connection's lock, which it otherwise takes before this session's: told with this session's lock
   held, the two threads could each wait for the other. */
TEST_P(RtpSessionIceTest, ChecksThatEndInsideSetDestinationsAreToldOnceWithoutTheLock)
{
    ZEL_TEST_NEEDS_HOOKS();
    IceSide a(GetParam()), b(GetParam());
    ASSERT_TRUE(a.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    ASSERT_TRUE(b.Construct(loop.Timers(), loop.Timers(), loop.Udp()));
    ZelBool complete = ZEL_FALSE;
    ASSERT_TRUE(a.Start(&complete));
    ASSERT_TRUE(b.Start(&complete));
    Signal fromA(a.mux), fromB(b.mux);
    ASSERT_TRUE(a.Describe(&fromA));
    ASSERT_TRUE(b.Describe(&fromB));
    // Identifies the test's own thread, so that the hook can leave the calls made from it alone.
    const std::thread::id test = std::this_thread::get_id();
    // Atomic, because the hook counts on the stream's thread while the test reads here.
    std::atomic<int> nested{0};
    {
        /* The stream's thread, about to see that a response ended the checks, first lets the owner
           signal the same description again: that call is the one that finds them over. */
        ZelTestHookScope window({{"RunProgressEvaluations",
                                  [&]
                                  {
                                      // The nested call can reach the same hook point again. The
                                      // flag, one for each thread, stops it there; without it the
                                      // hook could call itself without end.
                                      static thread_local bool inside = false;
                                      if (inside || std::this_thread::get_id() == test)
                                          return;
                                      inside = true;
                                      // Counts only the calls that succeeded.
                                      nested +=
                                          ZelRtpSessionSetDestinations(
                                              &a.session, &fromB.rtp.v, &fromB.rtcp.v, &fromB.description.c,
                                              (void*)1, &a.instance, nullptr, nullptr) != 0;
                                      inside = false;
                                  },
                                  true}});
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&a.session, &fromB.rtp.v, &fromB.rtcp.v,
                                                 &fromB.description.c, (void*)1, &a.instance, nullptr,
                                                 nullptr));
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&b.session, &fromA.rtp.v, &fromA.rtcp.v,
                                                 &fromA.description.c, nullptr, &b.instance, nullptr,
                                                 nullptr));
        ASSERT_TRUE(a.observer.Wait([&] { return !a.observer.destinations.empty(); }));
        ASSERT_TRUE(b.observer.Wait([&] { return !b.observer.destinations.empty(); }));
    }
    // Without this the test could pass although the hook never ran and the overlap was never
    // tried.
    EXPECT_GT(nested.load(), 0);
    EXPECT_TRUE(a.RtcpRunning());
    std::lock_guard<std::mutex> hold(a.observer.m);
    // Compared as a whole, so a second report fails the test just as a failed one does.
    EXPECT_EQ(a.observer.destinations, std::vector<bool>{true});
    EXPECT_EQ(a.observer.destinationsLocked, 0);
}

// The parameter becomes the end of the test's name: the run with true ends in /Mux, the one with
// false in /NoMux.
INSTANTIATE_TEST_SUITE_P(Mux, RtpSessionIceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Mux" : "NoMux"; });

/* SetDestinations by the instance's gathering and check states. The ICE session runs on timers that
   never fire, so that each state stays while it is looked at; the remote candidate never answers. */
class RtpSessionIceDestinationsTest : public RtpSessionIceTest
{
};

struct DestinationCase
{
    const char* name;
    bool start;            /* false: the session is not started */
    bool silentStunServer; /* gathering waits for a server that never answers */
    // Puts the instance into the state to be measured: one earlier call starts the checks, so the
    // measured call finds them running.
    int earlierCalls;      /* SetDestinations calls with the same description before */
    bool newCredentials;   /* the measured call signals new credentials with an empty handle */
    bool result;
    ZelBool started;   /* 7: left as it was */
    ZelBool connected; /* 7: left as it was */
    // Read through the handle that the measured call used, which with new credentials is the new
    // one.
    ZelIcePhase checkingAfter;
};

TEST_F(RtpSessionIceDestinationsTest, FollowTheGatheringAndCheckingStatesOfTheInstance)
{
    // In the last row one call has started checks with the old credentials. The measured call
    // brings new ones, so started is ZEL_TRUE for the gathering of the new instance, while the
    // second and third rows show ZEL_FALSE for a gathering still under way and 7 for one that is
    // done.
    const DestinationCase cases[] = {
        {"not started", false, false, 0, false, false, 7, 7, ZEL_ICEPHASE_STARTUP},
        {"gathering in progress", true, true, 0, false, true, ZEL_FALSE, ZEL_FALSE, ZEL_ICEPHASE_STARTUP},
        {"gathering done", true, false, 0, false, true, 7, ZEL_FALSE, ZEL_ICEPHASE_RUNNING},
        {"checking", true, false, 1, false, true, 7, ZEL_FALSE, ZEL_ICEPHASE_RUNNING},
        /* A remote restart makes an instance that has not gathered: it gathers at once and checks. */
        {"gathering not started", true, false, 1, true, true, ZEL_TRUE, ZEL_FALSE, ZEL_ICEPHASE_RUNNING},
    };
    // Declared outside the loop, so that both ports stay bound through all the cases.
    SilentPort remote, stun;
    for (const DestinationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // These tests use TEST_F and so have no parameter to ask for; the sides are built without
        // mux.
        IceSide a(false);
        ASSERT_TRUE(a.Construct(&manual, loop.Timers(), loop.Udp(), c.silentStunServer ? stun.port : 0));
        Signal peer(false);
        peer.SetCredentials("peerufrag", "peerpasswordpeerpassword");
        std::string text = "127.0.0.1:" + std::to_string(remote.port);
        // RTP and RTCP name the same port. That does no harm, as nothing behind it ever answers.
        for (AddressList* list : {&peer.rtp, &peer.rtcp})
        {
            list->Add(loop.Udp(), text.c_str());
            ZelTransportAddressSetFoundation(list->v.begin, "1", Alloc());
            list->v.begin->priority = 2130706431u;
            list->v.begin->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        }
        ZelBool complete = 7;
        if (c.start)
        {
            ASSERT_TRUE(a.Start(&complete));
            EXPECT_EQ(complete, c.silentStunServer ? ZEL_FALSE : ZEL_TRUE);
        }
        for (int i = 0; i < c.earlierCalls; ++i)
            ASSERT_TRUE(ZelRtpSessionSetDestinations(&a.session, &peer.rtp.v, &peer.rtcp.v, &peer.description.c,
                                                     (void*)1, &a.instance, nullptr, nullptr));
        // Read before the measured call, so that the instance made by a remote restart can be
        // shown to be a later one.
        int64_t number = ZelIceMediaStreamGetInstanceNumber(&a.instance);
        ZelSharedPtr own;
        ZelSharedPtrConstructDefault(&own);
        // By default the call gets the side's own handle. With new credentials it gets the empty
        // one, which it fills with the new instance.
        ZelSharedPtr* handle = &a.instance;
        if (c.newCredentials)
        {
            peer.SetCredentials("otherufrag", "otherpasswordotherpassword");
            handle = &own;
        }
        ZelBool started = 7, connected = 7;
        EXPECT_EQ(ZelRtpSessionSetDestinations(&a.session, &peer.rtp.v, &peer.rtcp.v, &peer.description.c, (void*)1,
                                               handle, &started, &connected),
                  c.result);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(connected, c.connected);
        const ZelSharedPtr* measured = c.newCredentials ? &own : &a.instance;
        EXPECT_EQ(ZelIceMediaStreamGetCheckingState(a.Stream(), measured), c.checkingAfter);
        if (c.newCredentials)
        {
            EXPECT_GT(ZelIceMediaStreamGetInstanceNumber(&own), number);
        }
        if (c.silentStunServer)
        {
            /* Gathering ends: the callback starts the checks, as the remote side is known. */
            ASSERT_TRUE(ZelIceMediaStreamStopAddressGathering(a.Stream(), &a.instance));
            EXPECT_EQ(ZelIceMediaStreamGetCheckingState(a.Stream(), &a.instance), ZEL_ICEPHASE_RUNNING);
            std::lock_guard<std::mutex> hold(a.observer.m);
            ASSERT_FALSE(a.observer.startups.empty());
            EXPECT_EQ(a.observer.startups.back(), std::make_pair(true, true));
        }
        // Releases the new instance before the side, and with it the stream, is destructed at the
        // end of the pass.
        ZelSharedPtrDestruct(&own);
    }
}

TEST_F(RtpSessionIceDestinationsTest, NewLocalAddressesJoinAGatheringInProgressOrGatherOnANewInstance)
{
    SilentPort stun;
    struct
    {
        const char* name;
        bool start;
        bool silentStunServer;
        ZelBool complete;
        // Whether the call is expected to hand back a later instance than the one that Start made.
        bool newInstance;
    } cases[] = {
        {"not started", false, false, ZEL_TRUE, false},
        {"gathering in progress", true, true, ZEL_FALSE, false},
        {"gathering done", true, false, ZEL_TRUE, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        IceSide a(false);
        ASSERT_TRUE(a.Construct(&manual, loop.Timers(), loop.Udp(), c.silentStunServer ? stun.port : 0));
        ZelBool complete = 7;
        if (c.start)
        {
            ASSERT_TRUE(a.Start(&complete));
        }
        int64_t before = ZelIceMediaStreamGetInstanceNumber(&a.instance);
        ZelTransportAddress other;
        ZelTransportAddressConstructFromString(&other, loop.Udp(), "127.0.0.2", 9);
        AddressList addresses;
        addresses.Add(&other);
        ZelTransportAddressDestruct(&other);
        ZelSharedPtr handle;
        ZelSharedPtrConstructDefault(&handle);
        // Set again because Start has written to it.
        complete = 7;
        EXPECT_TRUE(ZelRtpSessionSetLocalTransportAddresses(&a.session, &addresses.v, nullptr, &handle, &complete));
        EXPECT_EQ(complete, c.complete);
        if (c.start)
        {
            // Checked only for a started side, as there is no instance to compare before a start.
            EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&handle) > before, c.newInstance);
            ZelVector<ZelTransportAddress> hosts;
            ZelVectorConstructDefault(&hosts, Alloc());
            /* The new address has its own host candidate, with the old one where it joined. */
            EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(a.Stream(), 1, &handle, &hosts, ZEL_TRUE));
            EXPECT_EQ(ZelVectorSize(&hosts), c.newInstance ? 1u : 2u);
            ZelVectorDestruct(&hosts);
        }
        ZelSharedPtrDestruct(&handle);
    }
}

/* Local addresses under ICE: an empty list is the stream's to judge (it builds nothing from one, and
   takes one while not started); a missing list is refused before the stream would read it. */
TEST_F(RtpSessionIceDestinationsTest, LocalAddressListsThatAreEmptyOrMissing)
{
    ZelSharedPtr ice;
    ASSERT_NE(ZelIceMultimediaSessionCreate(&ice, &manual, Alloc()), nullptr);
    RtpDescription local;
    RtpObserver observer;
    AddressList empty;
    // Storage for both attempts. Each one has to fail, so there is never a session to destruct.
    ZelRtpSession s;
    // The cast gives both elements the same type, without which the list in braces could not be
    // deduced.
    for (ZelVector<ZelTransportAddress>* addresses : {&empty.v, (ZelVector<ZelTransportAddress>*)nullptr})
    {
        SCOPED_TRACE(addresses ? "empty" : "missing");
        EXPECT_EQ(ZelRtpSessionConstructFull(&s, 2, 1, nullptr, RtpObserver::OnRtp, RtpObserver::OnRtcp,
                                             RtpObserver::OnError, RtpObserver::OnStartup,
                                             RtpObserver::OnDestination, loop.Timers(), 100 * kMillisecond,
                                             ZEL_TRUE, nullptr, 256000, addresses, nullptr, &ice, &local.c,
                                             nullptr, nullptr, &observer, Alloc()),
                  nullptr);
    }
    ZelSharedPtrDestruct(&ice);

    IceSide a(false);
    ASSERT_TRUE(a.Construct(&manual, loop.Timers(), loop.Udp()));
    ZelBool complete = 7;
    // The handle is null as well: while the session is not started there is no instance to return.
    EXPECT_TRUE(ZelRtpSessionSetLocalTransportAddresses(&a.session, &empty.v, nullptr, nullptr, &complete))
        << "taken while not started";
    EXPECT_EQ(complete, ZEL_TRUE);
    // Set back to 7, since the call before has written ZEL_TRUE.
    complete = 7;
    EXPECT_FALSE(ZelRtpSessionSetLocalTransportAddresses(&a.session, nullptr, nullptr, nullptr, &complete));
    EXPECT_EQ(complete, 7) << "a refused list reports nothing";
}

} // namespace QUILO_UNITY_ID
} // namespace
