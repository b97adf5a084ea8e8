/*
 * Drives ICE media streams directly, without waiting for network traffic: two streams on one
 * session get instances, candidates, check lists and packets, and the resulting fields, return
 * values and log lines are compared. Where a gathering or checking phase is needed, its field is
 * written by hand instead of the phase being started. The streams share the session's credentials,
 * tie-breaker, interval timer and lock. Helpers that add, change or remove local candidates, form
 * check lists, queue early requests or select pairs run with that lock held by the test, while the
 * calls that set remote state or remote addresses run without it. Component ids count from 1, so
 * component n sits at index n - 1, and a NULL instance handle stands for the current instance.
 */
#include "Zel/Ice/ZelIceMediaStream.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "transport/ZelTransport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <tuple>

namespace
{
namespace QUILO_UNITY_ID
{

// A free function, so that helpers outside the fixture, such as Str and AddHost, use the same
// allocator as the fixture itself.
ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

// Gives a test a fresh session with stream a of two components and stream b of one. The uneven
// counts matter: component 2 is valid on a and refused on b. The transport has an all-zero plug-in
// table, so it serves to tell addresses of one transport from those of another, not to send
// anything.
class ZelIceMediaStreamTest : public ::testing::Test
{
protected:
    // Owns the session; its object pointer is what S() casts. It must outlive both streams, which
    // were constructed against it.
    ZelSharedPtr session;
    ZelTransport transport;
    ZelTransportPlugIn table;
    ZelVector<ZelTransportAddress> interfaces;
    // Plain members that come to life in SetUp and end in TearDown through explicit calls, not
    // through C++ constructors and destructors.
    ZelIceMediaStream a, b;
    ZelTimerManager* timers = NULL; /* the session's, set by a fixture that fires them itself */

    void SetUp() override
    {
        // The module comes up before the session and goes down after it in TearDown.
        ASSERT_TRUE(ZelIceModuleInitialize());
        // The timer manager is read here, so a derived fixture that wants its own must set the
        // pointer before it calls this SetUp.
        ASSERT_NE(ZelIceMultimediaSessionCreate(&session, timers, Alloc()), nullptr);
        // Both structs are cleared before the table is hooked in; clearing the transport
        // afterwards would wipe the pointer again.
        memset(&transport, 0, sizeof(transport));
        memset(&table, 0, sizeof(table));
        transport.plugIn = &table;
        ZelVectorConstructDefault(&interfaces, Alloc());
        ZelSocketAddress local;
        ZelSocketAddressConstructFromString(&local, "127.0.0.1:0");
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, &transport, &local);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&interfaces, &address));
        // The list is read by both stream constructions below, after this local address is gone,
        // so the pushed element has to stand on its own.
        ZelTransportAddressDestruct(&address);
        // The order fixes the stream indexes: a becomes 0 and b becomes 1, which the first test
        // checks.
        ASSERT_NE(ZelIceMediaStreamConstruct(&a, 2, &session, &interfaces, NULL, NULL, NULL, NULL, Alloc()), nullptr);
        ASSERT_NE(ZelIceMediaStreamConstruct(&b, 1, &session, &interfaces, NULL, NULL, NULL, NULL, Alloc()), nullptr);
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: streams, then the interface list, then
        // the session, then the module.
        ZelIceMediaStreamDestruct(&b);
        ZelIceMediaStreamDestruct(&a);
        // Shows that both streams have left the session. It has to run while the session handle is
        // still filled, because S() reads through it.
        EXPECT_EQ(S()->streamCount, 0u);
        ZelVectorDestruct(&interfaces);
        ZelSharedPtrDestruct(&session);
        ZelIceModuleUninitialize();
    }
    // Returns a borrowed pointer and takes no reference; it is good until TearDown destructs the
    // session handle.
    ZelIceMultimediaSession* S() { return static_cast<ZelIceMultimediaSession*>(session.object); }
};

// Tries the two refusals one at a time, with the other arguments valid, so that a null result can
// be put down to the component count or to the empty interface list.
TEST_F(ZelIceMediaStreamTest, ConstructionRefusesNoComponentsAndNoInterfaces)
{
    ZelIceMediaStream c;
    EXPECT_EQ(ZelIceMediaStreamConstruct(&c, 0, &session, &interfaces, NULL, NULL, NULL, NULL, Alloc()), nullptr);
    ZelVector<ZelTransportAddress> none;
    ZelVectorConstructDefault(&none, Alloc());
    EXPECT_EQ(ZelIceMediaStreamConstruct(&c, 2, &session, &none, NULL, NULL, NULL, NULL, Alloc()), nullptr);
    ZelVectorDestruct(&none);
    // The two streams are those of SetUp. A refused construction must not leave itself counted, or
    // the zero expected in TearDown would not be reached either.
    EXPECT_EQ(S()->streamCount, 2u);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(b.index, 1);
}

// Follows the instance number through three handles: the stream's first instance gives 1, one
// created with number 2 gives 2, and an empty handle gives -1, which lies outside the numbering.
TEST_F(ZelIceMediaStreamTest, InstancesAreNumberedFromOnePerStream)
{
    ZelSharedPtr current;
    // The handle has to be constructed empty first, since the getter refuses one that already
    // holds an instance.
    ZelSharedPtrConstructDefault(&current);
    ASSERT_TRUE(ZelIceMediaStreamGetCurrentInstance(&a, &current));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&current), 1);
    /* A filled handle is refused: it would be overwritten. */
    EXPECT_FALSE(ZelIceMediaStreamGetCurrentInstance(&a, &current));

    ZelSharedPtr next;
    // The number comes from the argument, so the instance reports 2 although the stream has not
    // been through a restart.
    ASSERT_NE(ZelIceInstanceStateCreate(&next, &a, 2, Alloc()), nullptr);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&next), 2);
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&empty), -1);

    ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>(current.object);
    // A new instance takes its local ufrag and tie-breaker from the session. This is how streams
    // of one session come to offer the same credentials.
    EXPECT_TRUE(ZelStringEqual(&instance->localUfrag, &S()->ufrag));
    EXPECT_EQ(instance->tieBreaker, S()->tieBreaker);
    // Controlling is the starting role; it holds until a remote description or a role conflict
    // decides otherwise.
    EXPECT_EQ(instance->controlling, 1);
    ZelSharedPtrDestruct(&next);
    ZelSharedPtrDestruct(&current);
}

// Stream a was constructed with 2 components, so 0 and 3 fall outside its range while 1 is
// accepted. Once checking runs, a different count is refused, but naming the count already in
// force still succeeds.
TEST_F(ZelIceMediaStreamTest, ComponentCountChangesOnlyWithinRangeBeforeChecking)
{
    EXPECT_EQ(ZelIceMediaStreamGetNumComponents(&a), 2u);
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, NULL, 0));
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, NULL, 3));
    EXPECT_TRUE(ZelIceMediaStreamSetComponentCount(&a, NULL, 1));
    EXPECT_EQ(ZelIceMediaStreamGetComponentCount(&a, NULL), 1u);

    // Writing the phase on the current instance is enough to put the stream in the checking state
    // this test needs; no check is sent.
    static_cast<ZelIceInstanceState*>(a.current.object)->checking = ZEL_ICEPHASE_RUNNING;
    // The value 2 was fine at construction, so the refusal is tied to the running phase. The next
    // call passes 1, the present count, and changes nothing.
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, NULL, 2));
    EXPECT_TRUE(ZelIceMediaStreamSetComponentCount(&a, NULL, 1));
}

// Passes a handle of stream b to stream a. Calls that return a value must answer with a neutral
// one (no phase, zero components, false), and calls with output parameters must return false. The
// second half repeats calls on b to show that the handle itself is good.
TEST_F(ZelIceMediaStreamTest, HandlesOfAnotherStreamAreRefused)
{
    ZelSharedPtr foreign;
    ZelSharedPtrConstructDefault(&foreign);
    ASSERT_TRUE(ZelIceMediaStreamGetCurrentInstance(&b, &foreign));
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, Alloc());
    ZelStringConstructDefault(&password, Alloc());
    // Neither 0 nor 1, so the 0 expected further down proves that the successful call wrote the
    // flag.
    uint8_t lite = 9;
    ZelVector<ZelTransportAddress> out;
    ZelVectorConstructDefault(&out, Alloc());

    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&a, &foreign), ZEL_ICEPHASE_NONE);
    EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&a, &foreign), ZEL_ICEPHASE_NONE);
    EXPECT_EQ(ZelIceMediaStreamGetComponentCount(&a, &foreign), 0u);
    EXPECT_FALSE(ZelIceMediaStreamIsControlling(&a, &foreign));
    EXPECT_FALSE(ZelIceMediaStreamHasRemoteIceState(&a, &foreign));
    EXPECT_FALSE(ZelIceMediaStreamGetLocalIceState(&a, &foreign, &ufrag, &password, &lite));
    EXPECT_FALSE(ZelIceMediaStreamGetRemoteCandidates(&a, 1, &foreign, &out));
    // Setting is refused as well as reading: 1 is a valid count for a, so it is the foreign handle
    // that stops the change.
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, &foreign, 1));

    /* The same handle on its own stream works. */
    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&b, &foreign), ZEL_ICEPHASE_STARTUP);
    EXPECT_TRUE(ZelIceMediaStreamIsControlling(&b, &foreign));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&b, &foreign, &ufrag, &password, &lite));
    EXPECT_EQ(lite, 0);
    // Four and 22 characters are the shortest ufrag and password that ICE permits.
    EXPECT_EQ(ZelStringLength(&ufrag), 4u);
    EXPECT_EQ(ZelStringLength(&password), 22u);
    // The same handle and outputs worked for the local state; this fails because b has not been
    // given a remote description.
    EXPECT_FALSE(ZelIceMediaStreamGetRemoteIceState(&b, &foreign, &ufrag, &password, &lite));
    EXPECT_TRUE(ZelIceMediaStreamGetRemoteCandidates(&b, 1, &foreign, &out));
    // Success with an empty list means a known component without remote candidates. The next call
    // asks for component 2, which b does not have, and gets false instead.
    EXPECT_EQ(ZelVectorSize(&out), 0u);
    EXPECT_FALSE(ZelIceMediaStreamGetRemoteCandidates(&b, 2, &foreign, &out));

    ZelVectorDestruct(&out);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    ZelSharedPtrDestruct(&foreign);
}

// Covers a remote description that was set but carried no credentials. The getter must succeed,
// because there is a description, and must hand back empty strings and a cleared lite flag.
TEST_F(ZelIceMediaStreamTest, RemoteStateWithoutCredentialsReadsAsEmpty)
{
    ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>(a.current.object);
    // The three fields are written directly to make a combination with the lite flag set and the
    // credentials absent.
    instance->remoteStateSet = 1;
    instance->remoteHasCredentials = 0;
    instance->remoteIsLite = 1;
    ZelString ufrag, password;
    // Filled beforehand, so that the zero lengths below show the getter emptied the strings and
    // did not merely leave them alone.
    ZelStringConstructCStr(&ufrag, "old", Alloc());
    ZelStringConstructCStr(&password, "old", Alloc());
    uint8_t lite = 9;
    ASSERT_TRUE(ZelIceMediaStreamGetRemoteIceState(&a, NULL, &ufrag, &password, &lite));
    EXPECT_EQ(ZelStringLength(&ufrag), 0u);
    EXPECT_EQ(ZelStringLength(&password), 0u);
    // The instance says lite, yet 0 is returned: without credentials the flag is not passed on.
    EXPECT_EQ(lite, 0);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
}

// Ties a string to a scope. A failing ASSERT returns from the test body at once, and the
// destructor still releases the string on that path.
struct Str
{
    ZelString s;
    explicit Str(const char* text) { ZelStringConstructCStr(&s, text, Alloc()); }
    ~Str() { ZelStringDestruct(&s); }
};

/* A caller-owned address on the transport; the caller destructs it. */
ZelTransportAddress MakeAddress(ZelTransport* transport, const char* text)
{
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, text);
    ZelTransportAddress out;
    ZelTransportAddressConstructFromSocketAddress(&out, transport, &sa);
    // Returned without a destruct here, so whatever the address holds passes to the caller along
    // with the duty to release it.
    return out;
}

// Reaches the instance behind a handle so that a test can set or read its fields. No reference is
// taken: the handle, or some other holder, must keep the instance alive while the pointer is used.
ZelIceInstanceState* Of(const ZelSharedPtr* handle)
{
    return static_cast<ZelIceInstanceState*>(handle->object);
}

// Records the callbacks of an instance that is cut short. A test installs the two static functions
// in the instance and passes the object's address as user data, so the object must still exist
// when the restart calls them.
struct Terminated
{
    // Counted apart, so that a test can tell a missing callback from one delivered twice.
    int gathering = 0, checking = 0;
    int64_t number = 0;
    static void Gathering(ZelIceMediaStream*, ZelBool complete, ZelBool success, const ZelSharedPtr* instance,
                          void* data)
    {
        Terminated* self = static_cast<Terminated*>(data);
        // Complete together with unsuccessful is how a gathering that was ended early reports
        // itself.
        EXPECT_TRUE(complete);
        EXPECT_FALSE(success);
        // Read from the handle passed in and not from the stream, because by number it tells which
        // instance ended, even if the stream has moved on to another.
        self->number = ZelIceMediaStreamGetInstanceNumber(instance);
        ++self->gathering;
    }
    static void Checking(ZelIceMediaStream*, ZelBool success, const ZelSharedPtr*, void* data)
    {
        EXPECT_FALSE(success);
        ++static_cast<Terminated*>(data)->checking;
    }
};

// The first description given to an instance fixes both its credentials and its role. In these
// calls the fourth argument says whether the remote is lite and the fifth whether this side takes
// the controlling role as offerer.
TEST_F(ZelIceMediaStreamTest, RemoteStateIsSetOnceAndFixesTheRole)
{
    Str ufrag("rmte"), password("remotepassword00000000"), other("othr");
    ZelSharedPtr handle;
    ZelSharedPtrConstructDefault(&handle);
    // The handle goes in empty and comes back naming instance 1. With a full remote and the last
    // flag false, the role turns from its initial controlling to controlled.
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_FALSE, &handle));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&handle), 1);
    EXPECT_FALSE(ZelIceMediaStreamIsControlling(&a, &handle));
    /* The same description again changes nothing; another one for this instance is refused. */
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, &handle));
    // The repeated call passed true as its last flag, yet the role stays controlled: the first
    // call settled it.
    EXPECT_FALSE(ZelIceMediaStreamIsControlling(&a, &handle));
    // The filled handle ties the call to instance 1, so a different ufrag cannot be taken as a
    // restart. With an empty handle, as in the restart test below, new credentials lead to a new
    // instance.
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteIceState(&a, &other.s, &password.s, ZEL_FALSE, ZEL_FALSE, &handle));

    /* A lite remote leaves the full agent controlling even as answerer. */
    ZelSharedPtr second;
    ZelSharedPtrConstructDefault(&second);
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&b, &ufrag.s, &password.s, ZEL_TRUE, ZEL_FALSE, &second));
    EXPECT_TRUE(ZelIceMediaStreamIsControlling(&b, &second));
    ZelSharedPtrDestruct(&second);
    ZelSharedPtrDestruct(&handle);
}

// Gives both streams a second remote description with changed credentials. Each stream must move
// to instance 2, both must use one new set of local credentials, and what happens to instance 1
// depends on whether it already carried media.
TEST_F(ZelIceMediaStreamTest, RemoteRestartsMakeNewInstancesSharingNewCredentials)
{
    Str ufrag("rmte"), password("remotepassword00000000"), newUfrag("rmt2"), newPassword("remotepassword11111111");
    ZelSharedPtr first[2];
    ZelIceMediaStream* streams[2] = {&a, &b};
    for (int i = 0; i < 2; ++i)
    {
        ZelSharedPtrConstructDefault(&first[i]);
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(streams[i], &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE,
                                                       &first[i]));
    }
    /* The first instance of a is gathering and checking; b's carries media already. */
    Terminated terminated;
    // Phases, callbacks and user data are written by hand to look like an instance in mid-work.
    // The restart then has to end both phases and report each of them once.
    Of(&first[0])->gathering = ZEL_ICEPHASE_RUNNING;
    Of(&first[0])->gatheringCallback = Terminated::Gathering;
    Of(&first[0])->gatheringUserData = &terminated;
    Of(&first[0])->checking = ZEL_ICEPHASE_RUNNING;
    Of(&first[0])->checkingCallback = Terminated::Checking;
    Of(&first[0])->checkingUserData = &terminated;
    // Being active as well as current is what marks b's instance as carrying media. It decides
    // below that the instance is kept and not put on the previous list.
    ZelSharedPtrAssign(&b.active, &b.current);
    // Set to true first, so that the false read after the restarts shows that the restart changed
    // it.
    ZelIceMultimediaSessionSetOfferer(&session, ZEL_TRUE);

    ZelSharedPtr next[2];
    for (int i = 0; i < 2; ++i)
    {
        // An empty handle leaves the instance open, which lets changed credentials start a new
        // one.
        ZelSharedPtrConstructDefault(&next[i]);
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(streams[i], &newUfrag.s, &newPassword.s, ZEL_FALSE, ZEL_TRUE,
                                                       &next[i]));
        EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&next[i]), 2);
        // The call passed true for the controlling role, but a restart begun by the remote makes
        // this side the answerer, so the flag does not decide here.
        EXPECT_FALSE(Of(&next[i])->controlling) << "the restarted side answers";
        EXPECT_FALSE(ZelStringEqual(&Of(&next[i])->localUfrag, &Of(&first[i])->localUfrag));
    }
    // The first stream's restart brings new local credentials; the second stream's must join them
    // and not replace them again, or the two streams would offer different ones.
    EXPECT_TRUE(ZelStringEqual(&Of(&next[0])->localUfrag, &Of(&next[1])->localUfrag));
    EXPECT_TRUE(ZelStringEqual(&Of(&next[0])->localPassword, &Of(&next[1])->localPassword));
    EXPECT_FALSE(ZelIceMultimediaSessionGetOfferer(&session));

    /* a's old instance was cut short and waits to be closed; b's keeps carrying media. */
    EXPECT_EQ(terminated.gathering, 1);
    EXPECT_EQ(terminated.checking, 1);
    EXPECT_EQ(terminated.number, 1);
    // The old gathering reads as done, not as running, so nothing should take it for live work
    // after its callback.
    EXPECT_EQ(Of(&first[0])->gathering, ZEL_ICEPHASE_DONE);
    // Asserted, because the next line reads the first element of this list.
    ASSERT_FALSE(ZelListEmpty(&a.previous));
    EXPECT_EQ(a.previous.first->element.object, first[0].object);
    EXPECT_TRUE(ZelListEmpty(&b.previous));
    // On b the two roles part: the old instance stays active for media while the new one becomes
    // current for gathering and checking.
    EXPECT_EQ(b.active.object, first[1].object);
    EXPECT_EQ(b.current.object, next[1].object);

    for (int i = 0; i < 2; ++i)
    {
        ZelSharedPtrDestruct(&next[i]);
        ZelSharedPtrDestruct(&first[i]);
    }
}

/* The session's interval timer on a manager only the test drives. */
class ZelIceMediaStreamPacingTest : public ZelIceMediaStreamTest
{
  protected:
    // Must outlive the session, whose interval timer sits on it.
    ZelTimerManager manual;
    void SetUp() override
    {
        // Constructed before the base SetUp, which hands the pointer to the session as it is
        // created.
        ASSERT_NE(ZelTimerManagerConstruct(&manual, 8, 1, Alloc()), nullptr);
        timers = &manual;
        ZelIceMediaStreamTest::SetUp();
        S()->pacingInterval = 1;                       /* every paced step is due at the next firing */
        S()->lingerTime = 3600LL * 1000 * 1000 * 1000; /* the replaced instance's close stays out of it */
    }
    void TearDown() override
    {
        // The session goes first and takes its timer with it; the manager can be destructed after
        // that.
        ZelIceMediaStreamTest::TearDown();
        ZelTimerManagerDestruct(&manual);
    }
    // Tells whether the interval timer is armed, and so whether the session still expects
    // something to pace.
    bool Scheduled() { return ZelTimerIsActive(&S()->intervalTimer); }
};

/* A remote restart ends the replaced instance's phases without the evaluation that would drop the
   stream's pacing flags, which only speaks for the current instance: the next paced step, finding its
   phase not running on the new one, must drop them, or the interval timer fires every interval for
   ever. With both flags the gathering step goes first and the timer keeps running for checking. */
TEST_F(ZelIceMediaStreamPacingTest, AStepAfterARemoteRestartDropsTheStaleFlagAndTheTimerStops)
{
    // With one flag, a single firing clears it and the timer stops. With both, the first firing
    // clears gathering and leaves one timer user for checking; the second clears checking and
    // brings the users to 0.
    const struct
    {
        const char* name;
        bool gathering, checking;
    } cases[] = {{"gathering", true, false}, {"checking", false, true}, {"both", true, true}};
    // The cases share stream a. Its credentials go from rmte to rmt2 and back, so from the second
    // case on the opening call is itself a restart and yields a fresh instance.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Str ufrag("rmte"), password("remotepassword00000000"), newUfrag("rmt2"),
            newPassword("remotepassword11111111");
        ZelSharedPtr first, next;
        ZelSharedPtrConstructDefault(&first);
        ZelSharedPtrConstructDefault(&next);
        ASSERT_TRUE(
            ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, &first));
        if (c.gathering)
        {
            // The phase is set before pacing is requested, as for an instance that is really at
            // work; pacing goes through the session so that the timer is armed and its user
            // counted.
            Of(&first)->gathering = ZEL_ICEPHASE_RUNNING;
            ZelIceMultimediaSessionSetGatheringPacing_(&session, &a, ZEL_TRUE);
        }
        if (c.checking)
        {
            Of(&first)->checking = ZEL_ICEPHASE_RUNNING;
            ZelIceMultimediaSessionSetCheckingPacing_(&session, &a, ZEL_TRUE);
        }
        // Without an armed timer here, the stopped timer expected at the end would prove nothing.
        ASSERT_TRUE(Scheduled());

        ASSERT_TRUE(
            ZelIceMediaStreamSetRemoteIceState(&a, &newUfrag.s, &newPassword.s, ZEL_FALSE, ZEL_TRUE, &next));
        // The flag is stale only if the restart really replaced the instance, so this is settled
        // before the flags are looked at.
        ASSERT_NE(next.object, first.object);
        ASSERT_EQ(a.gatheringPacing, c.gathering ? 1u : 0u) << "the restart leaves the flags to the step";
        ASSERT_EQ(a.checkingPacing, c.checking ? 1u : 0u);

        // Fires what is due on the test's own manager. With an interval of 1, this call runs one
        // paced step.
        ZelTimerManagerExecute(&manual, 0);
        EXPECT_EQ(a.gatheringPacing, 0u);
        if (c.gathering && c.checking)
        {
            EXPECT_EQ(a.checkingPacing, 1u);
            // One user remains on account of the checking flag, which is why the timer must still
            // be armed.
            EXPECT_EQ(S()->timerUsers, 1u);
            EXPECT_TRUE(Scheduled()) << "checking still paced";
            ZelTimerManagerExecute(&manual, 0);
        }
        EXPECT_EQ(a.checkingPacing, 0u);
        EXPECT_EQ(S()->timerUsers, 0u);
        EXPECT_FALSE(Scheduled()) << "the interval timer came back with no stream to pace";
        /* A flag a failed case left must not start the next one. */
        ZelIceMultimediaSessionSetGatheringPacing_(&session, &a, ZEL_FALSE);
        ZelIceMultimediaSessionSetCheckingPacing_(&session, &a, ZEL_FALSE);
        ZelSharedPtrDestruct(&next);
        ZelSharedPtrDestruct(&first);
    }
}

// Offers three candidates that share a foundation: priorities 100 and 101, and a third without
// one. The call reports failure at the third, yet the two before it are stored, so a false result
// does not mean that nothing changed.
TEST_F(ZelIceMediaStreamTest, RemoteCandidatesNeedFoundationAndPriorityWithCredentials)
{
    Str ufrag("rmte"), password("remotepassword00000000");
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, NULL));
    ZelVector<ZelTransportAddress> candidates;
    ZelVectorConstructDefault(&candidates, Alloc());
    const char* texts[] = {"10.0.0.2:5000", "10.0.0.3:5000", "10.0.0.4:5000"};
    for (int i = 0; i < 3; ++i)
    {
        ZelSocketAddress sa;
        ZelSocketAddressConstructFromString(&sa, texts[i]);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, &transport, &sa);
        // Given to the third candidate too, so that its missing priority is the one reason left
        // for refusing it.
        ZelTransportAddressSetFoundation(&address, "R1", Alloc());
        if (i != 2)
        {
            // A priority counts only together with its flag; writing the number alone would leave
            // the candidate without one.
            address.priority = 100 + i;
            address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        }
        if (i == 1)
            address.flags |= ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
        ZelVector_ZelTransportAddressPushBack(&candidates, &address);
        ZelTransportAddressDestruct(&address);
    }
    // Stream a has components 1 and 2, so id 3 is refused whatever the candidates look like.
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteAddresses(&a, 3, NULL, &candidates));
    /* The third lacks a priority: the two before it stay. */
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteAddresses(&a, 1, NULL, &candidates));
    ZelVector<ZelTransportAddress> out;
    ZelVectorConstructDefault(&out, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetRemoteCandidates(&a, 1, NULL, &out));
    // Asserted, because the next line reads the second element.
    ASSERT_EQ(ZelVectorSize(&out), 2u);
    EXPECT_EQ(out.begin[1].priority, 101u);
    ZelIceComponent* component = &Of(&a.current)->components.begin[0];
    // The default is the candidate that carried the SCEL flag, the one with priority 101, and not
    // simply the first of the list.
    ASSERT_NE(component->defaultRemote, nullptr);
    EXPECT_EQ(component->defaultRemote->address.priority, 101u);
    ZelVectorDestruct(&out);
    ZelVectorDestruct(&candidates);
}

/* A valid host candidate without socket, as gathering leaves one. */
void AddHost(ZelIceMediaStream* stream, ZelTransport* transport, uint32_t component, const char* text,
             const char* foundation, uint32_t priority)
{
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, text);
    ZelTransportAddress address;
    ZelTransportAddressConstructFromSocketAddress(&address, transport, &sa);
    ZelTransportAddressSetFoundation(&address, foundation, Alloc());
    address.priority = priority;
    address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    // The flags declare the priority and the type just written to be present.
    address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    ZelIceLocalCandidate candidate;
    ASSERT_TRUE(ZelIceLocalCandidateConstruct(&candidate, &stream->current, &address, component, 1));
    // The candidate goes straight into the component's list. Unlike AddLocalCandidate, this picks
    // no default and updates no counters, so tests that look at those use the other way.
    ASSERT_TRUE(
        ZelListPushBack(&Of(&stream->current)->components.begin[component - 1].localCandidates, &candidate));
    // The list keeps its own element, so the local candidate and its address are released here.
    ZelIceLocalCandidateDestruct(&candidate);
    ZelTransportAddressDestruct(&address);
}

// Gives one component of the current instance a single remote candidate through the public call,
// which must be made without the session lock held in these tests.
void SetRemotes(ZelIceMediaStream* stream, ZelTransport* transport, uint32_t component, const char* text,
                const char* foundation)
{
    ZelVector<ZelTransportAddress> candidates;
    ZelVectorConstructDefault(&candidates, Alloc());
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, text);
    ZelTransportAddress address;
    ZelTransportAddressConstructFromSocketAddress(&address, transport, &sa);
    ZelTransportAddressSetFoundation(&address, foundation, Alloc());
    // A fixed value that the test of learnt request sources relies on when it expects a signalled
    // priority to stand.
    address.priority = 1000;
    address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    ZelVector_ZelTransportAddressPushBack(&candidates, &address);
    ZelTransportAddressDestruct(&address);
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(stream, component, NULL, &candidates));
    ZelVectorDestruct(&candidates);
}

// Shows that a foundation pair is tried in one place first. H0/R0 waits in component 1 of a, while
// the same pair in component 2 of a, and later in b, is frozen. A pair with other foundations may
// run at once, and success in a releases the one in b.
TEST_F(ZelIceMediaStreamTest, InitialCheckListsFreezeFoundationsAlreadyBeingChecked)
{
    Str ufrag("rmte"), password("remotepassword00000000");
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, NULL));
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&b, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, NULL));
    for (uint32_t c = 1; c <= 2; ++c)
    {
        // Both components get the same foundations. The priorities are 0x7EFFFEFF for component 1
        // and 0x7EFFFEFE for component 2.
        AddHost(&a, &transport, c, "10.0.0.1:4000", "H0", 0x7EFFFF00 - c);
        SetRemotes(&a, &transport, c, "10.0.0.2:5000", "R0");
    }
    /* Loopback never pairs with a routable remote. */
    AddHost(&a, &transport, 1, "127.0.0.1:4002", "H1", 0x7EFFFE00);

    ZelIceInstanceState* first = Of(&a.current);
    ZelBool noPair = ZEL_FALSE;
    // Check lists are formed under the session lock, since the result for one stream depends on
    // what the others are checking.
    ZelMutexLock(&S()->lock);
    ASSERT_TRUE(FormInitialCheckLists(&a, &a.current, &noPair));
    ZelMutexUnlock(&S()->lock);
    EXPECT_FALSE(noPair);
    EXPECT_EQ(first->componentCountInUse, 2u);
    // Component 1 has two hosts but one pair, because the loopback host was left out.
    EXPECT_EQ(first->components.begin[0].checks.added, 1u);
    EXPECT_EQ(first->components.begin[0].checks.waiting, 1u);
    EXPECT_EQ(first->components.begin[1].checks.frozen, 1u) << "component 1 holds the same foundations";
    EXPECT_TRUE(HasFrozenOrWaitingChecks(&a, &a.current));

    /* Stream a now checks: b's pair of the same foundations waits for it, another one does not. */
    first->checking = ZEL_ICEPHASE_RUNNING;
    // Both the instance's phase and the stream's own flag are set, so that a counts as a checking
    // stream when b's lists are formed.
    a.checking = 1;
    // Together with the remote below this makes H0/R0 and H2/R0. The addresses and ports of the
    // first differ from those in a, so it is the foundations that freeze it.
    AddHost(&b, &transport, 1, "10.0.0.1:4004", "H0", 0x7EFFFF00);
    AddHost(&b, &transport, 1, "10.0.0.7:4006", "H2", 0x7EFFFD00);
    SetRemotes(&b, &transport, 1, "10.0.0.2:5002", "R0");
    ZelIceInstanceState* second = Of(&b.current);
    ZelMutexLock(&S()->lock);
    ASSERT_TRUE(FormInitialCheckLists(&b, &b.current, &noPair));
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(second->components.begin[0].checks.frozen, 1u);
    EXPECT_EQ(second->components.begin[0].checks.waiting, 1u);
    // The finder takes an array of lists; here there is one, for b's sole component.
    ZelIceComponentChecks* lists[1] = {&second->components.begin[0].checks};
    uint32_t component = 9;
    ZelIceCandidatePair* next = ZelIceComponentChecksFindNext(lists, 1, &component);
    ASSERT_NE(next, nullptr);
    // H2 has the lower priority, 0x7EFFFD00 against 0x7EFFFF00, but H0 is frozen and so is passed
    // over.
    EXPECT_STREQ(ZelStringCStr(&next->local->foundation), "H2");

    /* Success of H0/R0 in a lets b's frozen pair of them wait; a's own frozen pair is not touched. */
    second->checking = ZEL_ICEPHASE_RUNNING;
    b.checking = 1;
    // Cleared, so that the 1 expected below shows that unfreezing a pair also turned pacing on for
    // b.
    b.checkingPacing = 0;
    ZelIceMultimediaSessionUnfreezeFoundation_(&session, &a, "H0", "!R0");
    EXPECT_EQ(second->components.begin[0].checks.frozen, 1u) << "\"!\" foundations never match";
    ZelIceMultimediaSessionUnfreezeFoundation_(&session, &a, "H0", "R0");
    EXPECT_EQ(second->components.begin[0].checks.frozen, 0u);
    // The released pair joins H2/R0, which was waiting already, so the count goes from 1 to 2.
    EXPECT_EQ(second->components.begin[0].checks.waiting, 2u);
    EXPECT_EQ(b.checkingPacing, 1u);
    // The stream passed in as the source is left alone; its component 2 still holds the pair
    // frozen.
    EXPECT_EQ(first->components.begin[1].checks.frozen, 1u);
}

// Both components have a local host throughout; what decides is the remote side. Without remote
// candidates the lists form successfully but hold no pair, and the number of components in use
// drops accordingly.
TEST_F(ZelIceMediaStreamTest, ComponentsWithoutRemoteCandidatesFallOutOfUse)
{
    Str ufrag("rmte"), password("remotepassword00000000");
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, NULL));
    AddHost(&a, &transport, 1, "10.0.0.1:4000", "H0", 0x7EFFFFFF);
    AddHost(&a, &transport, 2, "10.0.0.1:4001", "H0", 0x7EFFFFFE);
    ZelIceInstanceState* instance = Of(&a.current);
    ZelBool noPair = ZEL_FALSE;
    ZelMutexLock(&S()->lock);
    ASSERT_TRUE(FormInitialCheckLists(&a, &a.current, &noPair));
    // The return value and this flag are separate answers: the call worked, and there is nothing
    // to check.
    EXPECT_TRUE(noPair);
    EXPECT_EQ(instance->componentCountInUse, 0u);
    ZelMutexUnlock(&S()->lock);

    // The first attempt had lowered the count to 0. It is put back to 2, so that the second
    // attempt starts with both components and drops just the one without a remote.
    instance->componentCountInUse = 2;
    SetRemotes(&a, &transport, 1, "10.0.0.2:5000", "R0");
    ZelMutexLock(&S()->lock);
    ASSERT_TRUE(FormInitialCheckLists(&a, &a.current, &noPair));
    ZelMutexUnlock(&S()->lock);
    EXPECT_FALSE(noPair);
    EXPECT_EQ(instance->componentCountInUse, 1u);
}

// Follows the default of component 1 through a series of additions. Among hosts, 500 beats 400,
// then the preferred interface wins with 300 and holds against 900. The server-reflexive candidate
// with 100 takes over once it becomes valid. The counters for waiting, in progress, valid and
// total are checked along the way.
TEST_F(ZelIceMediaStreamTest, LocalCandidatesAreCountedAndCompeteToBeTheDefault)
{
    ZelIceInstanceState* instance = Of(&a.current);
    ZelIceComponent* component = &instance->components.begin[0];
    // Adds one candidate to component 1 of a and returns a pointer into the component's own
    // storage, not for the caller to free.
    auto make = [&](const char* text, int32_t kind, uint32_t priority, int32_t state, uint8_t preferred) {
        ZelSocketAddress sa;
        ZelSocketAddressConstructFromString(&sa, text);
        ZelTransportAddress address;
        /* A candidate whose address is still to be learnt has none yet. */
        if (state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
            ZelTransportAddressConstruct(&address, &transport);
        else
            ZelTransportAddressConstructFromSocketAddress(&address, &transport, &sa);
        address.priority = priority;
        address.addressType = kind;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        // The lock covers just the add, so the test can take it again for its own state changes.
        ZelMutexLock(&S()->lock);
        ZelIceLocalCandidate* c = AddLocalCandidate(&a, &a.current, &address, 1, preferred, state);
        ZelMutexUnlock(&S()->lock);
        ZelTransportAddressDestruct(&address);
        return c;
    };
    const int32_t host = ZEL_TRANSPORT_ADDRESS_TYPE_HOST, srflx = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
    const int32_t valid = ZEL_TRANSPORT_ADDRESS_STATE_VALID, pending = ZEL_TRANSPORT_ADDRESS_STATE_PENDING;

    ZelIceLocalCandidate* first = make("10.0.0.1:1", host, 500, valid, 0);
    EXPECT_EQ(component->defaultLocal, first);
    // The flag on the address moves with the default, so a description built from the addresses
    // names the same candidate.
    EXPECT_TRUE(first->address.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG);
    ZelIceLocalCandidate* lower = make("10.0.0.2:1", host, 400, valid, 0);
    EXPECT_EQ(component->defaultLocal, first) << "a lower priority keeps the default";
    ZelIceLocalCandidate* preferred = make("10.0.0.3:1", host, 300, valid, 1);
    EXPECT_EQ(component->defaultLocal, preferred) << "the preferred interface wins among hosts";
    EXPECT_FALSE(first->address.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG);
    make("10.0.0.4:1", host, 900, valid, 0);
    EXPECT_EQ(component->defaultLocal, preferred) << "priority does not beat the preferred interface";

    ZelIceLocalCandidate* reflexive = make("198.51.100.1:1", srflx, 100, pending, 0);
    EXPECT_EQ(component->waiting, 1u);
    EXPECT_EQ(component->defaultLocal, preferred) << "a pending candidate does not compete";
    ZelMutexLock(&S()->lock);
    // Still pending, but now marked as being worked on: it leaves the waiting count and enters the
    // one in progress.
    ChangeLocalCandidateState(reflexive, &a.current, pending, 1);
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(component->waiting, 0u);
    EXPECT_EQ(component->inProgress, 1u);

    ZelBool complete, success, waiting;
    // Component 2 has no candidates at all and would make the result unsuccessful; taking it out
    // of use leaves component 1 to decide.
    ZelIceMediaStreamSetComponentCount(&a, NULL, 1);
    ZelIceMediaStreamGetGatherProgress_(instance, &complete, &success, &waiting);
    EXPECT_FALSE(complete);
    // Success is already true while gathering is incomplete, because component 1 holds valid
    // hosts; the reflexive candidate in progress is what keeps it from being complete.
    EXPECT_TRUE(success);

    ZelMutexLock(&S()->lock);
    ChangeLocalCandidateState(reflexive, &a.current, valid, 0);
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(component->inProgress, 0u);
    // Four hosts and the reflexive candidate.
    EXPECT_EQ(component->valid, 5u);
    EXPECT_EQ(component->total, 5u);
    EXPECT_EQ(component->defaultLocal, reflexive) << "server-reflexive replaces a host default";
    ZelIceMediaStreamGetGatherProgress_(instance, &complete, &success, &waiting);
    EXPECT_TRUE(complete);

    /* Invalid candidates are not counted; after checking ends the default stays. */
    ZelMutexLock(&S()->lock);
    // This host is not the default, so the valid count drops from 5 to 4 and the default is
    // unaffected.
    ChangeLocalCandidateState(lower, &a.current, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, 0);
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(component->valid, 4u);
    // The next candidate is server-reflexive, preferred and of priority 999, so it is the finished
    // checking phase that keeps it from becoming the default.
    instance->checking = ZEL_ICEPHASE_DONE;
    make("198.51.100.2:1", srflx, 999, valid, 1);
    EXPECT_EQ(component->defaultLocal, reflexive);

    /* A component in use without any valid candidate makes gathering unsuccessful. */
    instance->componentCountInUse = 2;
    // Component 2 is in use again and has nothing valid. Nothing is under way either, so gathering
    // counts as complete but not as successful.
    ZelIceMediaStreamGetGatherProgress_(instance, &complete, &success, &waiting);
    EXPECT_TRUE(complete);
    EXPECT_FALSE(success);
}

/* A default that is retired (a host whose socket closed, a server-reflexive candidate whose set-up
   failed) hands the default to the best live candidate: the one the listed addresses
   mark for the description, and the one default-candidate mode connects. */
TEST_F(ZelIceMediaStreamTest, ARetiredDefaultHandsTheDefaultToALiveCandidate)
{
    ZelIceInstanceState* instance = Of(&a.current);
    const int32_t host = ZEL_TRANSPORT_ADDRESS_TYPE_HOST, srflx = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
    // Adds a valid candidate to the given component and returns the component's own entry. A base
    // is passed for the server-reflexive one and stored as its related address.
    auto make = [&](uint32_t componentId, const char* text, int32_t kind, uint32_t priority, const char* base)
    {
        ZelTransportAddress address = MakeAddress(&transport, text);
        address.priority = priority;
        address.addressType = kind;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        if (base != nullptr)
        {
            ZelSocketAddress related;
            ZelSocketAddressConstructFromString(&related, base);
            ZelTransportAddressSetRelatedAddress(&address, &related);
        }
        ZelMutexLock(&S()->lock);
        ZelIceLocalCandidate* c =
            AddLocalCandidate(&a, &a.current, &address, componentId, 0, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
        ZelMutexUnlock(&S()->lock);
        ZelTransportAddressDestruct(&address);
        return c;
    };
    // Holds borrowed pointers to the candidates. Values in a braced list are evaluated from left
    // to right, so in the first case the host with 500 is added, and made default, before the one
    // with 400.
    struct
    {
        const char* name;
        ZelIceLocalCandidate* retired;
        ZelIceLocalCandidate* live;
    } cases[] = {
        /* component 1: the better of two hosts closes; the other has a lower priority, which alone
           would never have taken the default from it */
        {"closed host", make(1, "10.0.0.1:4000", host, 500, nullptr),
         make(1, "10.0.0.2:4000", host, 400, nullptr)},
        /* component 2: the server-reflexive candidate that had replaced its host goes */
        {"retired server-reflexive", nullptr, make(2, "10.0.0.1:4001", host, 500, nullptr)},
    };
    // Filled in afterwards because this candidate has to come after its host: inside the braces it
    // would have been evaluated first and would not have replaced an existing default.
    cases[1].retired = make(2, "198.51.100.1:4001", srflx, 100, "10.0.0.1:4001");
    // A default pair needs a remote side as well, so both components get one before the candidates
    // are retired.
    for (uint32_t c = 1; c <= 2; ++c)
        SetRemotes(&a, &transport, c, "10.0.0.9:5000", "R0");

    for (uint32_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(cases[i].name);
        uint32_t componentId = i + 1;
        ZelIceComponent* component = &instance->components.begin[i];
        // The hand-over is only tested if the retired candidate holds the default beforehand.
        ASSERT_EQ(component->defaultLocal, cases[i].retired);
        ZelMutexLock(&S()->lock);
        RemoveLocalCandidate(&a, &a.current, cases[i].retired);
        ZelMutexUnlock(&S()->lock);
        // The entry can still be read after its removal: it is retired in place with state 0, so
        // pointers to it held elsewhere stay usable.
        EXPECT_EQ(cases[i].retired->state, 0);
        EXPECT_FALSE(cases[i].retired->address.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG);
        EXPECT_EQ(component->defaultLocal, cases[i].live);

        ZelVector<ZelTransportAddress> listed;
        ZelVectorConstructDefault(&listed, Alloc());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a, componentId, &a.current, &listed, ZEL_FALSE));
        // Counting catches both a list without a marked address and one where the retired
        // candidate kept its mark beside the new one.
        size_t marked = 0;
        for (ZelTransportAddress* l = listed.begin; l != listed.end; ++l)
            if (l->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG)
            {
                ++marked;
                // The list holds separate address objects, so the match is made by socket address
                // and not by pointer.
                EXPECT_TRUE(ZelSocketAddressEqual(&l->socketAddress, &cases[i].live->address.socketAddress));
            }
        EXPECT_EQ(marked, 1u) << "the description's default address";
        ZelVectorDestruct(&listed);

        ZelIceLocalCandidate* local = nullptr;
        ZelIceRemoteCandidate* remote = nullptr;
        ZelMutexLock(&S()->lock);
        // Asks the same question by the other route: the pair that would be used without checks
        // must name the candidate that the listed addresses mark.
        EXPECT_TRUE(ZelIceMediaStreamGetDefaultCandidates_(&a, instance, componentId, &local, &remote));
        ZelMutexUnlock(&S()->lock);
        EXPECT_EQ(local, cases[i].live) << "default-candidate mode";
    }
}

// An address index belongs to an IP on a transport and is looked up across the session's
// instances. A known host yields its number, an unknown one the next free number.
TEST_F(ZelIceMediaStreamTest, HostAddressesShareTheirIndexAcrossStreams)
{
    ZelIceInstanceState* instance = Of(&a.current);
    const char* hosts[] = {"10.0.0.1:4000", "10.0.0.5:4000"};
    for (int i = 0; i < 2; ++i)
    {
        AddHost(&a, &transport, 2, hosts[i], "H", 0x7EFFFFFE);
        // AddHost appends, so the last element is the one just added; it is numbered 0 or 1 by
        // hand.
        instance->components.begin[1].localCandidates.last->element.addressIndex = i;
    }
    ZelTransportPlugIn otherTable;
    memset(&otherTable, 0, sizeof(otherTable));
    ZelTransport other;
    other.plugIn = &otherTable;
    // Numbers 0 and 1 are taken, so an unknown IP gets 2. The known IP on another transport gets 2
    // as well, which also shows that asking does not reserve a number.
    struct
    {
        ZelTransport* transport;
        const char* address;
        uint32_t expected;
    } cases[] = {
        {&transport, "10.0.0.1:9999", 0}, /* the port does not matter */
        {&transport, "10.0.0.5:1", 1},
        {&transport, "10.0.0.9:4000", 2},
        {&other, "10.0.0.1:4000", 2},
    };
    for (const auto& c : cases)
    {
        ZelSocketAddress sa;
        ZelSocketAddressConstructFromString(&sa, c.address);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, c.transport, &sa);
        // Out of the expected range, so that a call which left it unwritten would be noticed.
        uint32_t index = 99;
        EXPECT_TRUE(ZelIceMultimediaSessionGetAddressIndex_(&session, &address, &index));
        EXPECT_EQ(index, c.expected) << c.address;
        ZelTransportAddressDestruct(&address);
    }
    /* Instances of old credentials no longer hold numbers. */
    ZelIceMultimediaSessionRegenerateCredentials(&session);
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, "10.0.0.5:1");
    ZelTransportAddress address;
    ZelTransportAddressConstructFromSocketAddress(&address, &transport, &sa);
    uint32_t index = 99;
    EXPECT_TRUE(ZelIceMultimediaSessionGetAddressIndex_(&session, &address, &index));
    // This IP had number 1 a moment ago. After the credentials changed its old instance is passed
    // over, no number is taken, and counting starts again at 0.
    EXPECT_EQ(index, 0u);
    ZelTransportAddressDestruct(&address);
}

/* Which non-STUN packets reach the owner, before and after a pair is selected. */
TEST_F(ZelIceMediaStreamTest, NonStunPacketsReachTheOwnerOnlyFromTheExpectedPeer)
{
    Str ufrag("rmte"), password("remotepassword00000000");
    ZelSharedPtr handle;
    ZelSharedPtrConstructDefault(&handle);
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, &handle));
    ZelSharedPtrDestruct(&handle);
    // Makes the peer address a signalled candidate of component 1; the stranger stays unknown to
    // the stream.
    SetRemotes(&a, &transport, 1, "192.0.2.1:5000", "r1");
    ZelIceInstanceState* instance = Of(&a.current);
    auto address = [&](const char* text) { return MakeAddress(&transport, text); };
    ZelTransportAddress local1 = address("127.0.0.1:4000"), local2 = address("127.0.0.1:4001");
    ZelTransportAddress peer = address("192.0.2.1:5000"), stranger = address("192.0.2.9:5000");
    ZelTransportAddress none;
    ZelTransportAddressConstructFromString(&none, &transport, "", 0);
    // Held from here until after the case loop, because adding candidates, queueing the request
    // and filtering all work on the locked instance.
    ZelMutexLock(&S()->lock);
    ZelIceLocalCandidate* host1 =
        AddLocalCandidate(&a, &a.current, &local1, 1, 0, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ZelIceLocalCandidate* host2 =
        AddLocalCandidate(&a, &a.current, &local2, 1, 0, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ASSERT_NE(host1, nullptr);
    ASSERT_NE(host2, nullptr);
    // Leaves the stream and instance out of the many calls below. The last argument is the source
    // expected by the transport connection, NULL while no pair is selected.
    auto filter = [&](const ZelIceLocalCandidate* host, const ZelTransportAddress* source,
                      const ZelTransportAddress* expected) {
        return ZelIceMediaStreamFilterNonStunPacket_(&a, instance, host, source, expected);
    };

    EXPECT_EQ(filter(host1, &peer, NULL), ZEL_ICEPACKET_DROP) << "before gathering starts";
    instance->gathering = ZEL_ICEPHASE_RUNNING;
    // Before selection the source decides, not the local candidate: both hosts accept the
    // signalled peer.
    EXPECT_EQ(filter(host1, &peer, NULL), ZEL_ICEPACKET_ACCEPT) << "a signalled candidate before selection";
    EXPECT_EQ(filter(host2, &peer, NULL), ZEL_ICEPACKET_ACCEPT);
    {
        // The capture lives in its own block, so the single line counted belongs to this one call.
        ZelLogCapture info(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        EXPECT_EQ(filter(host1, &stranger, NULL), ZEL_ICEPACKET_IGNORE)
            << "an unknown sender before selection";
        std::vector<std::string> lines = info.Messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Ignoring non-STUN packet: arrived from ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(", not a remote candidate"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(filter(host1, &none, NULL), ZEL_ICEPACKET_IGNORE);
    EXPECT_EQ(filter(host1, NULL, NULL), ZEL_ICEPACKET_IGNORE);
    /* A check answered before checking starts authenticates its source on its own local candidate,
       as aggressive nomination lets the peer send at once. */
    ZelDataBuffer theirUfrag;
    ZelDataBufferConstruct(&theirUfrag, 16, Alloc());
    memcpy(theirUfrag.data, "rmte", 4);
    ZelDataBufferSetSize(&theirUfrag, 4);
    // Keeps a request from the stranger on host1. That binds the source to this local candidate,
    // so host1 then lets its packets through and host2 does not.
    ASSERT_TRUE(QueuePendingRequestActions(&a, &a.current, host1, &stranger, &theirUfrag, 100, ZEL_TRUE));
    ZelDataBufferDestruct(&theirUfrag);
    EXPECT_EQ(filter(host1, &stranger, NULL), ZEL_ICEPACKET_ACCEPT) << "the source of a kept check";
    EXPECT_EQ(filter(host2, &stranger, NULL), ZEL_ICEPACKET_IGNORE) << "on another local candidate";

    ZelIceComponentChecks* checks = &instance->components.begin[0].checks;
    ZelIceRemoteCandidate* remoteCandidate =
        &ZelListBegin(&instance->components.begin[0].remoteCandidates)->element;
    // From here on host1 and the peer form the selected pair, and a packet is measured against
    // that pair and the expected source, no longer against the candidate list.
    ZelIceCandidatePair* pair = ZelIceComponentChecksAddPair(checks, instance, host1, remoteCandidate,
                                                             ZEL_ICECHECKSTATE_SUCCEEDED, NULL, "AddCheck");
    ZelIceComponentChecksSetState(checks, pair, ZEL_ICECHECKSTATE_SELECTED);

    // With a pair selected, the wrong local address is ignored. A wrong source depends on the
    // remote: one that does ICE has it ignored with an info line, one without credentials has it
    // accepted with a warning.
    struct Case
    {
        const ZelIceLocalCandidate* host;
        const ZelTransportAddress* source;
        const ZelTransportAddress* expected;
        uint8_t remoteDoesIce;
        ZelIcePacketVerdict verdict;
        int32_t level;
        const char* line; /* the start of the logged line, or NULL for none */
    } cases[] = {
        {host1, &peer, &peer, 1, ZEL_ICEPACKET_ACCEPT, 0, NULL},
        {host2, &peer, &peer, 1, ZEL_ICEPACKET_IGNORE, ZEL_LOGLEVEL_INFO,
         "Ignoring non-STUN packet: arrived on local address "},
        {host1, &stranger, &peer, 1, ZEL_ICEPACKET_IGNORE, ZEL_LOGLEVEL_INFO,
         "Ignoring non-STUN packet: arrived from remote address "},
        {host1, &stranger, &peer, 0, ZEL_ICEPACKET_ACCEPT, ZEL_LOGLEVEL_WARNING,
         "Non-STUN packet arrived from remote address "},
        {host1, &peer, NULL, 1, ZEL_ICEPACKET_IGNORE, ZEL_LOGLEVEL_INFO,
         "Ignoring non-STUN packet: could not get expected source address from transport connection"},
        {host1, &none, &peer, 1, ZEL_ICEPACKET_IGNORE, ZEL_LOGLEVEL_INFO,
         "Ignoring non-STUN packet: source transport address did not include an IP and port"},
        {host1, &peer, &none, 1, ZEL_ICEPACKET_IGNORE, ZEL_LOGLEVEL_INFO,
         "Ignoring non-STUN packet: expected source transport address did not include an IP and port"},
    };
    for (const Case& c : cases)
    {
        // Having remote credentials is what tells the filter that the remote does ICE, so this
        // field switches between the two treatments.
        instance->remoteHasCredentials = c.remoteDoesIce;
        // Two captures run side by side, so a line logged at the wrong level shows up in the one
        // that should be empty.
        ZelLogCapture info(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ZelLogCapture warning(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        EXPECT_EQ(filter(c.host, c.source, c.expected), c.verdict) << (c.line ? c.line : "accept");
        std::vector<std::string> lines = (c.level == ZEL_LOGLEVEL_WARNING ? warning : info).Messages();
        std::vector<std::string> others = (c.level == ZEL_LOGLEVEL_WARNING ? info : warning).Messages();
        EXPECT_TRUE(others.empty());
        if (c.line == NULL)
        {
            EXPECT_TRUE(lines.empty() && others.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
    ZelMutexUnlock(&S()->lock);
    for (ZelTransportAddress* t : {&local1, &local2, &peer, &stranger, &none})
        ZelTransportAddressDestruct(t);
}

/* Sources of check requests: signalled candidates keep their priority, new sources become
   peer-reflexive candidates up to a limit. */
TEST_F(ZelIceMediaStreamTest, RequestSourcesBecomeRemoteCandidatesUpToALimit)
{
    SetRemotes(&a, &transport, 1, "192.0.2.1:5000", "r1");
    ZelIceInstanceState* instance = Of(&a.current);
    auto address = [&](const char* text) { return MakeAddress(&transport, text); };
    ZelTransportAddress signalled = address("192.0.2.1:5000"), learnt = address("192.0.2.2:6000");
    ZelList<ZelIceRemoteCandidate>* remotes = &instance->components.begin[0].remoteCandidates;
    // Starts as true, so that the false expected for the signalled source shows that the call
    // wrote it.
    ZelBool changed = ZEL_TRUE;
    // The counter names learnt candidates and belongs to the session, so the test works from its
    // present value and does not assume one.
    const uint32_t before = S()->peerReflexiveFoundations;
    ZelMutexLock(&S()->lock);

    // The request offers priority 77, but the source matches the signalled candidate, whose 1000
    // was set by SetRemotes and must not be overridden.
    ZelIceRemoteCandidate* known =
        ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &signalled, 77, &changed, "DoRequestActions");
    ASSERT_EQ(known, &ZelListBegin(remotes)->element);
    EXPECT_FALSE(changed);
    EXPECT_EQ(known->address.priority, 1000u) << "a signalled priority stands";

    ZelIceRemoteCandidate* first =
        ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &learnt, 500, &changed, "DoRequestActions");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(first->learnedFromRequest, 1u);
    EXPECT_EQ(first->address.priority, 500u);
    EXPECT_EQ(first->address.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX);
    // The name is built from the counter before it is raised: a counter of 0 would give *P0 and
    // then stand at 1.
    EXPECT_EQ(std::string(ZelStringCStr(&first->address.foundation)), "*P" + std::to_string(before));
    EXPECT_EQ(S()->peerReflexiveFoundations, before + 1);

    EXPECT_EQ(
        ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &learnt, 500, &changed, "DoRequestActions"),
        first);
    EXPECT_FALSE(changed) << "the same source again";
    {
        ZelLogCapture warning(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        // A learnt priority, unlike a signalled one, follows the latest request: 500 becomes 600,
        // the caller is told of the change, and one warning is logged.
        EXPECT_EQ(ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &learnt, 600, &changed,
                                                         "DoRequestActions"),
                  first);
        EXPECT_TRUE(changed);
        EXPECT_EQ(first->address.priority, 600u);
        ASSERT_EQ(warning.Messages().size(), 1u);
        EXPECT_EQ(warning.Messages()[0], "Remote peer-reflexive candidate priority changed from 500 to 600");
    }

    // Starts at 1 because the source learnt above already takes one place; the loop fills the rest
    // up to the limit.
    for (uint32_t port = 1; port < ZEL_ICE_MAX_LEARNED_REMOTE_CANDIDATES; ++port)
    {
        ZelTransportAddress more = address(("198.51.100.7:" + std::to_string(port)).c_str());
        EXPECT_NE(
            ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &more, 1, &changed, "DoRequestActions"),
            nullptr);
        ZelTransportAddressDestruct(&more);
    }
    // One more new source than the limit allows; it must be refused with a null result and leave
    // no entry.
    ZelTransportAddress excess = address("203.0.113.9:9");
    EXPECT_EQ(
        ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &excess, 1, &changed, "DoRequestActions"),
        nullptr);
    size_t held = 0;
    for (auto* n = ZelListBegin(remotes); n != ZelListEnd(remotes); n = n->next)
        ++held;
    // The extra one is the signalled candidate, which does not count against the limit on learnt
    // ones.
    EXPECT_EQ(held, 1u + ZEL_ICE_MAX_LEARNED_REMOTE_CANDIDATES);
    EXPECT_EQ(
        ZelIceMediaStreamLearnRemoteCandidate_(&a, instance, 1, &learnt, 600, &changed, "DoRequestActions"),
        first)
        << "known sources are still found at the limit";
    ZelMutexUnlock(&S()->lock);
    for (ZelTransportAddress* t : {&signalled, &learnt, &excess})
        ZelTransportAddressDestruct(t);
}

/* Requests that arrive before checking are kept once per pair, bounded, and replayed only when
   they name the signalled remote ufrag. */
TEST_F(ZelIceMediaStreamTest, EarlyRequestsAreKeptPerPairUpToALimit)
{
    ZelIceInstanceState* instance = Of(&a.current);
    auto address = [&](const char* text) { return MakeAddress(&transport, text); };
    // Makes a buffer holding the bytes of the text without its terminator. The text must fit in
    // the 16 bytes reserved, and the caller destructs the buffer.
    auto buffer = [&](const char* text) {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 16, Alloc());
        memcpy(out.data, text, strlen(text));
        ZelDataBufferSetSize(&out, (uint32_t)strlen(text));
        return out;
    };
    ZelTransportAddress local = address("127.0.0.1:4000"), peer = address("192.0.2.1:5000"),
                        other = address("192.0.2.1:5001");
    ZelDataBuffer right = buffer("rmte"), wrong = buffer("nope");
    ZelMutexLock(&S()->lock);
    ZelIceLocalCandidate* host =
        AddLocalCandidate(&a, &a.current, &local, 1, 0, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ASSERT_NE(host, nullptr);
    ZelIceComponent* component = &instance->components.begin[0];

    // A kept request is found again by its local candidate and source address. This first copy
    // carries USE-CANDIDATE, the later ones for the same pair do not.
    EXPECT_TRUE(QueuePendingRequestActions(&a, &a.current, host, &peer, &right, 10, ZEL_TRUE));
    EXPECT_TRUE(QueuePendingRequestActions(&a, &a.current, host, &peer, &right, 20, ZEL_FALSE));
    EXPECT_EQ(component->pendingCount, 1u) << "a retransmission updates the kept request";
    // Differs from the peer by its port alone, and so counts as another pair. Its ufrag is wrong,
    // but no remote description exists yet to judge it by, so it is kept for now.
    EXPECT_TRUE(QueuePendingRequestActions(&a, &a.current, host, &other, &wrong, 30, ZEL_FALSE));
    // Starts at 2 because two pairs are already kept; the loop brings the count up to the limit.
    for (uint32_t port = 2; port < ZEL_ICE_MAX_PENDING_REQUESTS; ++port)
    {
        ZelTransportAddress more = address(("198.51.100.7:" + std::to_string(port)).c_str());
        EXPECT_TRUE(QueuePendingRequestActions(&a, &a.current, host, &more, &right, 1, ZEL_FALSE));
        ZelTransportAddressDestruct(&more);
    }
    ZelTransportAddress excess = address("203.0.113.9:9");
    EXPECT_FALSE(QueuePendingRequestActions(&a, &a.current, host, &excess, &right, 1, ZEL_FALSE));
    // Updates an entry and needs no new place. The priority 40 passed here is the value expected
    // when the requests are taken.
    EXPECT_TRUE(QueuePendingRequestActions(&a, &a.current, host, &peer, &right, 40, ZEL_FALSE))
        << "a kept pair is still updated at the limit";
    EXPECT_EQ(component->pendingCount, ZEL_ICE_MAX_PENDING_REQUESTS);
    ZelMutexUnlock(&S()->lock);

    Str ufrag("rmte"), password("remotepassword00000000");
    ZelSharedPtr handle;
    ZelSharedPtrConstructDefault(&handle);
    // Signals the remote ufrag, which the take below needs to tell the right requests from the
    // wrong one.
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a, &ufrag.s, &password.s, ZEL_FALSE, ZEL_TRUE, &handle));
    ZelSharedPtrDestruct(&handle);

    ZelList<ZelIcePendingPair> taken;
    ZelListConstructDefault(&taken, Alloc());
    {
        // Opened around the take alone: one line is expected, for the one request that named
        // another ufrag.
        ZelLogCapture debug(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelMutexLock(&S()->lock);
        // Moves the fitting requests to the caller's list and drops the others, so the component's
        // own list and count end up empty either way.
        ZelIceMediaStreamTakePendingRequests_(&a, instance, 1, &taken);
        ZelMutexUnlock(&S()->lock);
        std::vector<std::string> lines = debug.Messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Ignoring triggered check: STUN remote uFrag was \"nope\", signaled remote uFrag is "
                            "\"rmte\".");
    }
    EXPECT_EQ(component->pendingCount, 0u);
    EXPECT_TRUE(ZelListEmpty(&component->pending));
    // The peer was queued first and updated last, yet it still leads the list: an update keeps the
    // entry's place.
    const ZelIcePendingPair* first = &ZelListBegin(&taken)->element;
    EXPECT_EQ(first->local, host);
    EXPECT_TRUE(ZelSocketAddressEqual(&first->source.socketAddress, &peer.socketAddress)) << "arrival order";
    EXPECT_EQ(first->priority, 40u);
    EXPECT_TRUE(first->useCandidate) << "USE-CANDIDATE of any copy is kept";
    size_t count = 0;
    for (auto* n = ZelListBegin(&taken); n != ZelListEnd(&taken); n = n->next)
        ++count;
    // One less than were kept, for the request with the wrong ufrag.
    EXPECT_EQ(count, ZEL_ICE_MAX_PENDING_REQUESTS - 1);
    ZelListClear(&taken);
    ZelDataBufferDestruct(&right);
    ZelDataBufferDestruct(&wrong);
    for (ZelTransportAddress* t : {&local, &peer, &other, &excess})
        ZelTransportAddressDestruct(t);
}

/* Selected pairs of two streams are compared by foundation; peer-reflexive ones are not told apart. */
TEST_F(ZelIceMediaStreamTest, SelectedFoundationsThatDifferAcrossStreamsAreReported)
{
    // The addresses are otherwise identical, so a difference found below can come from the
    // foundations alone.
    auto address = [&](const char* foundation) {
        ZelTransportAddress out = MakeAddress(&transport, "10.0.0.1:4000");
        ZelTransportAddressSetFoundation(&out, foundation, Alloc());
        return out;
    };
    struct Case
    {
        const char *localA, *remoteA, *localB, *remoteB;
        bool reported;
    } cases[] = {
        {"H0", "R0", "H0", "R0", false},     {"H0", "R0", "H1", "R0", true},
        {"H0", "R0", "H0", "R1", true},      {"H0", "*P1", "H1", "*P7", false},
        {"P0-*P1", "R0", "P2-*P3", "R1", false}, {"P0-R1", "R0", "P2-*P3", "R1", true},
    };
    ZelIceComponentChecks* checksA = &Of(&a.current)->components.begin[0].checks;
    ZelIceComponentChecks* checksB = &Of(&b.current)->components.begin[0].checks;
    for (const Case& c : cases)
    {
        // These candidates live in the loop body and not in a component's list, which is why the
        // check lists must be emptied before the case ends.
        ZelIceLocalCandidate la{}, lb{};
        ZelIceRemoteCandidate ra{}, rb{};
        la.address = address(c.localA), ra.address = address(c.remoteA);
        lb.address = address(c.localB), rb.address = address(c.remoteB);
        la.componentId = ra.componentId = lb.componentId = rb.componentId = 1;
        // Gives both streams a selected pair for component 1 by the same steps: add the pair, link
        // its valid entry, then select it.
        for (auto [checks, instance, l, r] :
             {std::tuple{checksA, Of(&a.current), &la, &ra}, std::tuple{checksB, Of(&b.current), &lb, &rb}})
        {
            ZelIceCandidatePair* pair = ZelIceComponentChecksAddPair(
                checks, instance, l, r, ZEL_ICECHECKSTATE_SUCCEEDED, NULL, "AddCheck");
            pair->valid =
                ZelIceComponentChecksAddValid(checks, &l->address, &r->address, pair, pair->priority);
            ZelIceComponentChecksSetState(checks, pair, ZEL_ICECHECKSTATE_SELECTED);
        }
        {
            ZelLogCapture warning(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
            ZelIceMultimediaSessionCompareSelectedFoundations(&session, &a);
            std::vector<std::string> lines = warning.Messages();
            // One line is expected for a mismatch, and none otherwise.
            ASSERT_EQ(lines.size(), c.reported ? 1u : 0u) << c.localA << "/" << c.remoteA << " " << c.localB;
            if (c.reported)
            {
                // The line names the pair of the stream passed to the comparison, which is a.
                EXPECT_NE(lines[0].find(std::string("component 1 selected candidate pair ") + c.localA + "/" +
                                        c.remoteA),
                          std::string::npos)
                    << lines[0];
            }
        }
        /* The pairs point at this case's addresses: fresh lists for the next case. */
        ZelIceComponentChecksDestruct(checksA);
        ZelIceComponentChecksDestruct(checksB);
        // The lists belong to the streams, which outlive the case, so they are left constructed
        // and empty and not merely destructed.
        ZelIceComponentChecksConstruct(checksA, Alloc());
        ZelIceComponentChecksConstruct(checksB, Alloc());
        for (ZelTransportAddress* t : {&la.address, &ra.address, &lb.address, &rb.address})
            ZelTransportAddressDestruct(t);
    }
}

/* A higher-priority nomination replaces a selected pair, a lower one does not; the selected pair's
   candidates become the defaults and the checks still to run fail. */
TEST_F(ZelIceMediaStreamTest, SelectionKeepsTheBestNominatedPairAndStopsTheRest)
{
    SetRemotes(&a, &transport, 1, "192.0.2.1:5000", "R0");
    ZelIceInstanceState* instance = Of(&a.current);
    ZelIceComponent* component = &instance->components.begin[0];
    auto host = [&](const char* text, const char* foundation, uint32_t priority) {
        ZelTransportAddress address = MakeAddress(&transport, text);
        ZelTransportAddressSetFoundation(&address, foundation, Alloc());
        address.priority = priority;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        ZelIceLocalCandidate* c =
            AddLocalCandidate(&a, &a.current, &address, 1, 0, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
        ZelTransportAddressDestruct(&address);
        return c;
    };
    ZelMutexLock(&S()->lock);
    // All three share one remote, so the local priorities set the order: best, then idle, then
    // worse. The idle pair starts frozen and ranks above the worse one that is selected first.
    ZelIceLocalCandidate* best = host("10.0.0.1:4000", "H0", 0x7E000000);
    ZelIceLocalCandidate* worse = host("10.0.0.2:4000", "H1", 0x10000000);
    ZelIceLocalCandidate* idle = host("10.0.0.3:4000", "H2", 0x20000000);
    ZelIceRemoteCandidate* remote = &ZelListBegin(&component->remoteCandidates)->element;
    ZelIceComponentChecks* checks = &component->checks;
    auto pair = [&](ZelIceLocalCandidate* local, ZelIceCheckState state)
    {
        ZelIceCandidatePair* p =
            ZelIceComponentChecksAddPair(checks, instance, local, remote, state, NULL, "AddCheck");
        if (state == ZEL_ICECHECKSTATE_SUCCEEDED)
            p->valid =
                ZelIceComponentChecksAddValid(checks, &local->address, &remote->address, p, p->priority);
        // Selection turns these two into the component's defaults, so they must be set on the pair
        // beforehand.
        p->localCandidate = local;
        p->remoteCandidate = remote;
        return p;
    };
    ZelIceCandidatePair* low = pair(worse, ZEL_ICECHECKSTATE_SUCCEEDED);
    ZelIceCandidatePair* high = pair(best, ZEL_ICECHECKSTATE_SUCCEEDED);
    ZelIceCandidatePair* frozen = pair(idle, ZEL_ICECHECKSTATE_FROZEN);

    ASSERT_TRUE(SelectNominatedPair(&a, &a.current, low));
    EXPECT_EQ(checks->selected, low);
    EXPECT_EQ(component->defaultLocal, worse);
    EXPECT_EQ(component->defaultRemote, remote);
    EXPECT_TRUE(remote->address.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG);
    // The idle pair fails although its local priority is above that of the selected one: a
    // selection ends the checks still to run, whatever their rank.
    EXPECT_EQ(frozen->state, ZEL_ICECHECKSTATE_FAILED);
    EXPECT_EQ(checks->frozen, 0u);
    {
        ZelLogCapture info(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ASSERT_TRUE(SelectNominatedPair(&a, &a.current, high));
        ASSERT_EQ(info.Messages().size(), 1u);
        EXPECT_EQ(info.Messages()[0].rfind("ICE Connectivity established using ", 0), 0u);
        EXPECT_NE(info.Messages()[0].find("(Foundations H0/R0, base foundations H0/R0"), std::string::npos)
            << info.Messages()[0];
    }
    EXPECT_EQ(checks->selected, high);
    // The replaced pair falls back to succeeded, not to failed, and the count of selected pairs
    // stays at 1.
    EXPECT_EQ(low->state, ZEL_ICECHECKSTATE_SUCCEEDED);
    EXPECT_EQ(checks->selectedCount, 1u);
    EXPECT_EQ(component->defaultLocal, best);
    // The default mark has moved on to the best candidate, so the earlier one must have lost it.
    EXPECT_FALSE(worse->address.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG);

    // Refused by return value, with the selection left as it was.
    EXPECT_FALSE(SelectNominatedPair(&a, &a.current, low)) << "a lower nomination later";
    EXPECT_EQ(checks->selected, high);
    ZelMutexUnlock(&S()->lock);
}

/* The nomination wait starts once every component in use has a valid pair, and is sized by the
   round trips of the components still waiting for a nomination. */
TEST_F(ZelIceMediaStreamTest, NominationWaitCoversTheSlowestWaitingComponent)
{
    // ZelTime counts in nanoseconds, so a millisecond is a million units.
    const ZelTime ms = 1000000;
    ZelIceInstanceState* instance = Of(&a.current);
    // With both components in use, a valid pair in one of them is not enough to start the wait.
    instance->componentCountInUse = 2;
    ZelIceLocalCandidate localCandidate{};
    ZelIceRemoteCandidate remoteCandidate{};
    localCandidate.address = MakeAddress(&transport, "10.0.0.1:4000");
    remoteCandidate.address = MakeAddress(&transport, "10.0.0.2:5000");
    ZelTransportAddress& local = localCandidate.address;
    ZelTransportAddress& remote = remoteCandidate.address;
    // Gives a component one succeeded pair with a valid entry and the given round trip. The two
    // candidates are shared by both components and merely renumbered.
    auto valid = [&](uint32_t component, ZelTime roundTrip)
    {
        ZelIceComponentChecks* checks = &instance->components.begin[component - 1].checks;
        localCandidate.componentId = remoteCandidate.componentId = component;
        ZelIceCandidatePair* pair =
            ZelIceComponentChecksAddPair(checks, instance, &localCandidate, &remoteCandidate,
                                         ZEL_ICECHECKSTATE_SUCCEEDED, NULL, "AddCheck");
        // The time the check took; the wait is worked out from it.
        pair->checkTime = roundTrip;
        pair->valid = ZelIceComponentChecksAddValid(checks, &local, &remote, pair, pair->priority);
        return pair;
    };
    ZelTime value = 0;
    ZelMutexLock(&S()->lock);
    EXPECT_FALSE(ZelIceMediaStreamGetNominationWait_(&a, instance, &value)) << "no valid pair";
    ZelIceCandidatePair* slow = valid(1, 300 * ms);
    EXPECT_FALSE(ZelIceMediaStreamGetNominationWait_(&a, instance, &value)) << "component 2 has none";
    valid(2, 100 * ms);
    ASSERT_TRUE(ZelIceMediaStreamGetNominationWait_(&a, instance, &value));
    // Component 1 took 300 ms and component 2 took 100 ms, so the slower one gives 2 * 300.
    EXPECT_EQ(value, 600 * ms) << "twice the slowest round trip";

    ZelIceComponentChecksSetState(&instance->components.begin[0].checks, slow, ZEL_ICECHECKSTATE_SELECTED);
    ASSERT_TRUE(ZelIceMediaStreamGetNominationWait_(&a, instance, &value));
    // With component 1 selected, 2 * 100 = 200 ms remains, which is below the floor of 400.
    EXPECT_EQ(value, 400 * ms) << "a nominated component no longer counts; 400 ms is the floor";
    S()->pacingInterval = 250 * ms;
    ASSERT_TRUE(ZelIceMediaStreamGetNominationWait_(&a, instance, &value));
    // The result is the largest of three values: 200 ms from the round trip, 400 as the floor and
    // 2 * 250 from pacing.
    EXPECT_EQ(value, 500 * ms) << "twice the pacing interval";

    ZelIceComponentChecks* second = &instance->components.begin[1].checks;
    // The first entry of the list is the pair added for component 2. A nomination under way is
    // enough for the component to stop counting, so no wait is reported.
    ZelIceComponentChecksSetState(second, &ZelListBegin(&second->checkList)->element,
                                  ZEL_ICECHECKSTATE_NOMINATING);
    EXPECT_FALSE(ZelIceMediaStreamGetNominationWait_(&a, instance, &value)) << "nothing left to wait for";
    ZelMutexUnlock(&S()->lock);
    // The pairs refer to the two candidates of this function, so the lists are emptied before the
    // addresses go, then constructed again for the stream's own teardown.
    ZelIceComponentChecksDestruct(&instance->components.begin[0].checks);
    ZelIceComponentChecksDestruct(second);
    ZelIceComponentChecksConstruct(&instance->components.begin[0].checks, Alloc());
    ZelIceComponentChecksConstruct(second, Alloc());
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&remote);
}

/* A request claiming our role: the greater tie-breaker keeps it (a tie refuses on both sides), the
   smaller switches; nothing is settled before the remote description. */
TEST_F(ZelIceMediaStreamTest, RoleConflictsKeepOrSwitchByTieBreaker)
{
    ZelIceInstanceState* instance = Of(&a.current);
    ZelIceCheckRequest check;
    ZelIceCheckRequestConstruct(&check, Alloc());
    // The request carries a role attribute; the loop fills in which one and with what tie-breaker.
    check.hasRole = ZEL_TRUE;
    // Taking this side as controlling and the request as claiming the same: 9 against 1 refuses
    // the request and keeps the role, 5 against 5 does too, and 1 against 9 accepts it and turns
    // this side controlled. With the remote description unknown, 1 against 9 is accepted and the
    // role stays.
    struct Case
    {
        uint8_t remoteKnown, controlling;
        ZelBool requestControlling;
        uint64_t ours, theirs;
        ZelBool accepted;
        uint8_t after;
    } cases[] = {
        {0, 1, ZEL_TRUE, 1, 9, ZEL_TRUE, 1},   {1, 1, ZEL_FALSE, 1, 9, ZEL_TRUE, 1},
        {1, 1, ZEL_TRUE, 9, 1, ZEL_FALSE, 1},  {1, 1, ZEL_TRUE, 5, 5, ZEL_FALSE, 1},
        {1, 1, ZEL_TRUE, 1, 9, ZEL_TRUE, 0},   {1, 0, ZEL_FALSE, 1, 9, ZEL_TRUE, 1},
        {1, 0, ZEL_FALSE, 9, 1, ZEL_FALSE, 0},
    };
    ZelMutexLock(&S()->lock);
    for (const Case& c : cases)
    {
        // All the instance fields involved are written anew for each case, since the one before
        // may have switched the role.
        instance->remoteStateSet = c.remoteKnown;
        instance->controlling = c.controlling;
        instance->tieBreaker = c.ours;
        check.controlling = c.requestControlling;
        check.tieBreaker = c.theirs;
        EXPECT_EQ(ZelIceMediaStreamApplyRequestRole_(&a, instance, &check), c.accepted)
            << int(c.controlling) << " " << c.ours << " vs " << c.theirs;
        // Checked apart from the return value, because an accepted request may leave the role or
        // change it.
        EXPECT_EQ(instance->controlling, c.after) << int(c.controlling) << " " << c.ours << " vs " << c.theirs;
    }
    ZelMutexUnlock(&S()->lock);
    ZelIceCheckRequestDestruct(&check);
}

} // namespace QUILO_UNITY_ID
} // namespace
