/*
 * Exercises ICE candidate pair bookkeeping and the address rules behind pairing, with no network
 * traffic. The check list tests share a fixture that builds two components, a stub stream and
 * instance, and owns the candidates that pairs point to. They add pairs, drive them through
 * states, then ask which pair to check or nominate next. The remaining tests need no fixture: they
 * run tables of textual addresses or times through helper functions and compare the results.
 * Teardown order matters because pairs refer to candidates, the session and the timers.
 */
#include "Zel/Ice/ZelIceCheckList.h"

#include "Zel/Ice/ZelIceMediaStream.h"
#include "tests/support/SchemaTestSupport.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Fixture : ::testing::Test
{
    // Candidate addresses built by Address() point at this transport, and it points at table, so
    // both must outlive the candidates.
    ZelTransport transport;
    ZelTransportPlugIn table;
    /* Pairs name their candidates; only the candidates' addresses are read here. */
    std::vector<std::unique_ptr<ZelIceLocalCandidate>> locals;
    // Held through unique_ptr so that growing the vector moves only the pointers. Pairs keep the
    // raw candidate pointers, which would dangle if the candidates themselves were stored by
    // value.
    std::vector<std::unique_ptr<ZelIceRemoteCandidate>> remotes;
    ZelIceComponentChecks components[2];
    // The search functions take an array of component pointers plus a count, so a test can shorten
    // the count to hide components[1].
    ZelIceComponentChecks* list[2] = {&components[0], &components[1]};
    /* Pairs reach only the instance's role and allocator and its session's timer manager. */
    ZelTimerManager timers;
    ZelSharedPtr session;
    ZelIceMediaStream stream;
    ZelIceInstanceState instance;

    void SetUp() override
    {
        // The timer manager comes first because the session is created on it, and the session must
        // exist before stream.session is filled in.
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelIceMultimediaSessionCreate(&session, &timers, ZelAllocatorGetDefault()), nullptr);
        memset((void*)&stream, 0, sizeof(stream));
        // The stream holds a plain copy of the handle. TearDown destructs session alone, not this
        // copy.
        stream.session = session;
        memset((void*)&instance, 0, sizeof(instance));
        instance.stream = &stream;
        // With the controlling role, the local candidate's priority takes the controlling side of
        // the pair priority formula, which the exact value in the first test depends on.
        instance.controlling = 1;
        instance.allocator = ZelAllocatorGetDefault();
        // The plug-in table is left zeroed, so no transport function is set. That is enough for
        // these tests because the candidates only need an address that can carry a foundation and
        // a priority.
        memset(&table, 0, sizeof(table));
        memset(&transport, 0, sizeof(transport));
        transport.plugIn = &table;
        for (ZelIceComponentChecks& c : components)
            ZelIceComponentChecksConstruct(&c, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        // Pairs go first, while the candidates, instance and timer manager they refer to still
        // exist. Then come the addresses, the session, the module, and last the timer manager the
        // session was created on.
        for (ZelIceComponentChecks& c : components)
            ZelIceComponentChecksDestruct(&c);
        for (auto& l : locals)
            ZelTransportAddressDestruct(&l->address);
        for (auto& r : remotes)
            ZelTransportAddressDestruct(&r->address);
        ZelSharedPtrDestruct(&session);
        ZelIceModuleUninitialize();
        ZelTimerManagerDestruct(&timers);
    }

    void Address(ZelTransportAddress* a, const char* foundation, uint32_t priority)
    {
        EXPECT_NE(ZelTransportAddressConstruct(a, &transport), nullptr);
        EXPECT_TRUE(ZelTransportAddressSetFoundation(a, foundation, ZelAllocatorGetDefault()));
        a->priority = priority;
        // The priority field is accompanied by a flag marking it as present, so both are set
        // together.
        a->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    }
    ZelIceLocalCandidate* Local(const char* foundation, uint32_t priority)
    {
        locals.emplace_back(new ZelIceLocalCandidate());
        Address(&locals.back()->address, foundation, priority);
        // The id stays 1 even for candidates placed in components[1]. These tests choose the
        // component by array index, not by this field.
        locals.back()->componentId = 1;
        return locals.back().get();
    }
    ZelIceRemoteCandidate* Remote(const char* foundation, uint32_t priority)
    {
        remotes.emplace_back(new ZelIceRemoteCandidate());
        Address(&remotes.back()->address, foundation, priority);
        remotes.back()->componentId = 1;
        return remotes.back().get();
    }

    // Makes a new local and remote candidate on every call, so two pairs with equal priorities and
    // foundations are still distinct pairs. The component argument is a zero-based index into
    // components, and the pair priority is worked out by the add function from the two candidates.
    ZelIceCandidatePair* Pair(int component, uint32_t localPriority, uint32_t remotePriority, ZelIceCheckState state,
                              const char* localFoundation = "H0", const char* remoteFoundation = "R0")
    {
        return ZelIceComponentChecksAddPair(
            &components[component], &instance, Local(localFoundation, localPriority),
            Remote(remoteFoundation, remotePriority), state, NULL, "AddCheck");
    }

    /* Check it and give it a valid pair of its own candidates. */
    void Succeed(int component, ZelIceCandidatePair* pair, ZelTime roundTrip = 0)
    {
        // The valid pair is linked before the state changes, so a pair this helper marks as
        // succeeded already has one. Nomination answers with this linked pair, not with the
        // checked pair itself.
        pair->valid = ZelIceComponentChecksAddValid(&components[component], pair->local, pair->remote, pair,
                                                    pair->priority);
        pair->checkTime = roundTrip;
        ZelIceComponentChecksSetState(&components[component], pair, ZEL_ICECHECKSTATE_SUCCEEDED);
    }
};

// TEST_F takes its suite name from the fixture name, so the alias makes these tests report under
// ZelIceCheckList.
typedef Fixture ZelIceCheckList;

TEST_F(ZelIceCheckList, StateChangesKeepEveryCountExact)
{
    ZelIceComponentChecks* c = &components[0];
    ZelIceCandidatePair* a = Pair(0, 100, 200, ZEL_ICECHECKSTATE_FROZEN);
    ZelIceCandidatePair* b = Pair(0, 300, 200, ZEL_ICECHECKSTATE_WAITING);
    // The formula is 2^32 * min + 2 * max, plus 1 if the controlling side is larger. Here min is
    // 100 (0x64) and 2 * 200 is 400 (0x190). The local side controls and is the smaller, so
    // nothing is added; with the roles swapped the value would end in 191.
    EXPECT_EQ(a->priority, 0x6400000190ull);
    EXPECT_EQ(c->added, 2u);

    // Each row gives a transition and the complete counts expected after it. Rows build on one
    // another, so they cannot be reordered or removed alone. succeededAny covers the succeeded,
    // nominating and selected states together, while the other counts cover one state each. A
    // passive pair appears in none of them.
    struct Step
    {
        ZelIceCandidatePair* pair;
        ZelIceCheckState state;
        uint32_t frozen, waiting, inProgress, succeededAny, succeeded, nominating, selected;
        ZelIceCandidatePair* selectedPair;
    } steps[] = {
        {a, ZEL_ICECHECKSTATE_FROZEN, 1, 1, 0, 0, 0, 0, 0, NULL}, /* the same state again changes nothing */
        {a, ZEL_ICECHECKSTATE_WAITING, 0, 2, 0, 0, 0, 0, 0, NULL},
        {a, ZEL_ICECHECKSTATE_INPROGRESS, 0, 1, 1, 0, 0, 0, 0, NULL},
        {a, ZEL_ICECHECKSTATE_SUCCEEDED, 0, 1, 0, 1, 1, 0, 0, NULL},
        {a, ZEL_ICECHECKSTATE_NOMINATING, 0, 1, 0, 1, 0, 1, 0, NULL},
        {a, ZEL_ICECHECKSTATE_SELECTED, 0, 1, 0, 1, 0, 0, 1, a},
        {b, ZEL_ICECHECKSTATE_PASSIVE, 0, 0, 0, 1, 0, 0, 1, a},
        {b, ZEL_ICECHECKSTATE_SELECTED, 0, 0, 0, 2, 0, 0, 2, b},
        {a, ZEL_ICECHECKSTATE_SUCCEEDED, 0, 0, 0, 2, 1, 0, 1, b}, /* a no longer owns the selection */
        {b, ZEL_ICECHECKSTATE_FAILED, 0, 0, 0, 1, 1, 0, 0, NULL},
    };
    int i = 0;
    for (const Step& s : steps)
    {
        // Two pairs can be selected at once: after b is selected the count is 2 and the pointer
        // names b, the latest. Moving a back to succeeded lowers the count to 1 but must leave the
        // pointer at b. Only when b itself leaves the state is the pointer cleared.
        ZelIceComponentChecksSetState(c, s.pair, s.state);
        EXPECT_EQ(c->frozen, s.frozen) << "step " << i;
        EXPECT_EQ(c->waiting, s.waiting) << "step " << i;
        EXPECT_EQ(c->inProgress, s.inProgress) << "step " << i;
        EXPECT_EQ(c->succeededAny, s.succeededAny) << "step " << i;
        EXPECT_EQ(c->succeeded, s.succeeded) << "step " << i;
        EXPECT_EQ(c->nominating, s.nominating) << "step " << i;
        EXPECT_EQ(c->selectedCount, s.selected) << "step " << i;
        EXPECT_EQ(c->selected, s.selectedPair) << "step " << i;
        ++i;
    }
}

/* A pair and the check list's copy of it take the instance's allocator, each with a keepalive timer
   that calls back with its own record; whichever allocation fails, nothing is left behind. */
TEST_F(ZelIceCheckList, PairsTakeTheInstancesAllocatorAndUndoAFailedConstruction)
{
    ZelIceLocalCandidate* local = Local("H0", 100);
    ZelIceRemoteCandidate* remote = Remote("R0", 200);
    ZelIpPrefix prefix;
    memset(&prefix, 0, sizeof(prefix));
    prefix.address.family = ZEL_AF_INET6;
    prefix.address.address[1] = 0x64;
    prefix.prefixLength = 96;
    // Captured by reference so it survives from one run of the lambda to the next.
    bool first = true;
    /* The pair, the list's node and its copy each allocate. */
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator)
        {
            // The instance is switched to the failing allocator for this run only. The candidates
            // were built earlier with the default one and keep using it.
            instance.allocator = allocator.get();
            ZelIceComponentChecks checks;
            ZelIceComponentChecksConstruct(&checks, allocator.get());
            ZelIceCandidatePair pair;
            // The priority 7 is passed in directly rather than computed from the candidates, so
            // the later check shows that the constructor stores what it is given.
            ZelIceCandidatePair* made = ZelIceCandidatePairConstruct(&pair, local, remote, &instance, 7,
                                                                     ZEL_ICECHECKSTATE_FROZEN, &prefix);
            // The first run is the one whose very first allocation fails. If construction succeeds
            // there, the pair got its memory from somewhere other than instance.allocator.
            if (first)
                EXPECT_EQ(made, nullptr) << "the pair took another allocator";
            first = false;
            ZelIceCandidatePair* added =
                made ? ZelIceComponentChecksAddPair(&checks, &instance, local, remote,
                                                    ZEL_ICECHECKSTATE_WAITING, NULL, "AddCheck")
                     : nullptr;
            if (made != nullptr)
            {
                EXPECT_EQ(pair.priority, 7u);
                EXPECT_EQ(pair.state, ZEL_ICECHECKSTATE_FROZEN);
                // A new pair starts with the largest possible time, so a pair that has no measured
                // round trip cannot look like a fast one.
                EXPECT_EQ(pair.checkTime, INT64_MAX);
                EXPECT_EQ(pair.nat64.prefixLength, 96u);
                EXPECT_EQ(pair.keepalive.data, &pair);
                ZelIceCandidatePairDestruct(&pair);
            }
            if (added != nullptr)
            {
                EXPECT_EQ(added->keepalive.data, added)
                    << "the list's copy would call back with the first record";
                // The list's pair was added with a NULL prefix, so it must end up with length 0,
                // unlike the stack pair above, which was given 96.
                EXPECT_EQ(added->nat64.prefixLength, 0u);
                EXPECT_EQ(checks.waiting, 1u);
            }
            else
                EXPECT_EQ(checks.added, 0u);
            ZelIceComponentChecksDestruct(&checks);
            // Restored on every path, since the sweep's allocator belongs to this run and the
            // fixture's instance outlives it.
            instance.allocator = ZelAllocatorGetDefault();
            // The result tells the sweep whether the whole sequence got through without a failed
            // allocation.
            return added != nullptr;
        },
        2);
}

TEST_F(ZelIceCheckList, NextCheckPrefersWaitingThenPriorityThenListOrder)
{
    uint32_t component = 99;
    // With no pairs in either component the search returns null, and the component output is not
    // relied on.
    EXPECT_EQ(ZelIceComponentChecksFindNext(list, 2, &component), nullptr);

    ZelIceCandidatePair* frozenHigh = Pair(0, 900, 900, ZEL_ICECHECKSTATE_FROZEN);
    ZelIceCandidatePair* frozenLow = Pair(1, 100, 100, ZEL_ICECHECKSTATE_FROZEN);
    /* Only frozen pairs: the best of them is still checked. */
    EXPECT_EQ(ZelIceComponentChecksFindNext(list, 2, &component), frozenHigh);
    EXPECT_EQ(component, 0u);

    // Its priority is far below that of frozenHigh, yet it must win: the waiting state is compared
    // before priority.
    ZelIceCandidatePair* waitingFirst = Pair(1, 200, 200, ZEL_ICECHECKSTATE_WAITING);
    // Same priority as waitingFirst but added later, so it may be chosen only once waitingFirst
    // has left the waiting state.
    ZelIceCandidatePair* waitingTie = Pair(1, 200, 200, ZEL_ICECHECKSTATE_WAITING);
    EXPECT_EQ(ZelIceComponentChecksFindNext(list, 2, &component), waitingFirst);
    EXPECT_EQ(component, 1u);
    /* Components past the count in use are not looked at. */
    EXPECT_EQ(ZelIceComponentChecksFindNext(list, 1, &component), frozenHigh);

    // A pair already in progress is no longer a candidate for the next check, so the tie partner
    // takes its place.
    ZelIceComponentChecksSetState(&components[1], waitingFirst, ZEL_ICECHECKSTATE_INPROGRESS);
    EXPECT_EQ(ZelIceComponentChecksFindNext(list, 2, &component), waitingTie);
    ZelIceComponentChecksSetState(&components[1], waitingTie, ZEL_ICECHECKSTATE_FAILED);
    ZelIceComponentChecksSetState(&components[0], frozenHigh, ZEL_ICECHECKSTATE_FAILED);
    // With no waiting pair left and the better frozen one failed, the search falls back to the
    // remaining frozen pair in the other component.
    EXPECT_EQ(ZelIceComponentChecksFindNext(list, 2, &component), frozenLow);
}

TEST_F(ZelIceCheckList, NominationWaitsForTheBestPairThatHasNotFailed)
{
    ZelIceComponentChecks* c = &components[0];
    ZelIceCandidatePair* a = Pair(0, 900, 900, ZEL_ICECHECKSTATE_INPROGRESS);
    ZelIceCandidatePair* b = Pair(0, 100, 100, ZEL_ICECHECKSTATE_INPROGRESS);
    EXPECT_EQ(ZelIceComponentChecksFindToNominate(c, ZEL_FALSE), nullptr); /* no valid pair yet */

    // b is valid but a, with the higher priority, is still in progress. Without the timer flag the
    // answer is to wait; with it, the best valid pair is taken at once.
    Succeed(0, b);
    EXPECT_EQ(ZelIceComponentChecksFindToNominate(c, ZEL_FALSE), nullptr); /* a may still succeed */
    EXPECT_EQ(ZelIceComponentChecksFindToNominate(c, ZEL_TRUE),
              b->valid); /* the timer takes the best so far */

    Succeed(0, a);
    EXPECT_EQ(ZelIceComponentChecksFindToNominate(c, ZEL_FALSE), a->valid);

    /* Once a nomination runs, it is the answer whatever else succeeds. */
    ZelIceComponentChecksSetState(c, b, ZEL_ICECHECKSTATE_NOMINATING);
    // a has the higher priority and a valid pair too, so this shows that a running nomination is
    // looked for before priorities are compared.
    EXPECT_EQ(ZelIceComponentChecksFindToNominate(c, ZEL_FALSE), b->valid);
}

TEST_F(ZelIceCheckList, FailureOfTheBetterPairLetsTheWorseBeNominated)
{
    ZelIceComponentChecks* c = &components[0];
    ZelIceCandidatePair* a = Pair(0, 900, 900, ZEL_ICECHECKSTATE_INPROGRESS);
    ZelIceCandidatePair* b = Pair(0, 100, 100, ZEL_ICECHECKSTATE_INPROGRESS);
    Succeed(0, b);
    // Failure removes the reason to wait, so b is offered without the timer flag being set.
    ZelIceComponentChecksSetState(c, a, ZEL_ICECHECKSTATE_FAILED);
    EXPECT_EQ(ZelIceComponentChecksFindToNominate(c, ZEL_FALSE), b->valid);
}

TEST_F(ZelIceCheckList, FoundationsFreezeOnlyBehindLowerComponents)
{
    // The second argument of the function under test is the index of the component asking, and
    // only components below it are searched. A match needs both foundations to be equal: H1 with
    // R2 and H2 with R1 are still first.
    Pair(0, 100, 100, ZEL_ICECHECKSTATE_WAITING, "H1", "R1");
    EXPECT_FALSE(ZelIceComponentChecksFoundationsFirst(list, 1, "H1", "R1"));
    EXPECT_TRUE(ZelIceComponentChecksFoundationsFirst(list, 1, "H1", "R2"));
    EXPECT_TRUE(ZelIceComponentChecksFoundationsFirst(list, 1, "H2", "R1"));
    // Component 0 has nothing below it, so the very pair it already holds does not count against
    // it.
    EXPECT_TRUE(ZelIceComponentChecksFoundationsFirst(list, 0, "H1", "R1"));
    // Component 0 now holds exactly these two foundations, yet the answer stays true: a remote
    // foundation of this form is not treated as shared between components.
    Pair(0, 100, 100, ZEL_ICECHECKSTATE_WAITING, "H1", "!x");
    EXPECT_TRUE(ZelIceComponentChecksFoundationsFirst(list, 1, "H1", "!x"));
}

/* Another stream may follow a nominated foundation only once the components below the highest
   have a valid pair: the highest one's own pairs say nothing. */
TEST_F(ZelIceCheckList, LowerComponentsHaveValidPairsLooksOnlyBelowTheHighest)
{
    // The second argument is a count of components in use. With 1 there is nothing below the
    // highest, so the answer is true even with no pairs at all.
    EXPECT_TRUE(LowerComponentsHaveValidPairs(list, 1));
    EXPECT_FALSE(LowerComponentsHaveValidPairs(list, 2));
    // Gives a valid pair to the highest component only, which must leave the answer for two
    // components false.
    Succeed(1, Pair(1, 100, 100, ZEL_ICECHECKSTATE_INPROGRESS));
    EXPECT_FALSE(LowerComponentsHaveValidPairs(list, 2));
    EXPECT_TRUE(LowerComponentsHaveValidPairs(list, 1));
    Succeed(0, Pair(0, 100, 100, ZEL_ICECHECKSTATE_INPROGRESS));
    EXPECT_TRUE(LowerComponentsHaveValidPairs(list, 2));
}

/* Two plug-ins of one address type and one of another. */
struct Transports
{
    ZelTransportPlugIn udpA, udpB, tcp;
    ZelTransport a, b, t;
    Transports()
    {
        // Clears the function tables as well as the transports, so any entry not assigned below is
        // null. The transports point at plug-ins inside the same object, so it is used in place
        // and must outlive the addresses made from it.
        memset(this, 0, sizeof(*this));
        // The two plug-ins are separate objects that report the same type, which lets a test tell
        // comparison by type from comparison by plug-in identity.
        udpA.GetAddressType = udpB.GetAddressType = [](ZelTransport*) { return "UDP"; };
        tcp.GetAddressType = [](ZelTransport*) { return "TCP"; };
        a.plugIn = &udpA;
        b.plugIn = &udpB;
        t.plugIn = &tcp;
    }
};

// Owns one transport address for the length of a scope, so the table loops release both addresses
// at the end of each row.
struct Addr
{
    ZelTransportAddress a;
    Addr(ZelTransport* transport, const char* text, int32_t mode = 0, int32_t kind = ZEL_TRANSPORT_ADDRESS_TYPE_HOST)
    {
        ZelSocketAddress sa;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr) << text;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&a, transport, &sa), nullptr);
        // Mode 0 leaves the presence flag unset, giving an address with no connection mode at all,
        // as the "modeless to passive" row needs.
        if (mode != 0)
        {
            a.connectionMode = mode;
            a.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        }
        a.addressType = kind;
        a.flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    }
    ~Addr() { ZelTransportAddressDestruct(&a); }
};

TEST(ZelIcePairing, LocalCandidatesPairByTransportLoopbackModeAndFamily)
{
    Transports tr;
    const int32_t act = ZEL_TRANSPORT_CONNECTION_MODE_ACT, pass = ZEL_TRANSPORT_CONNECTION_MODE_PASS,
                  so = ZEL_TRANSPORT_CONNECTION_MODE_SO;
    // Rows vary one condition at a time against the plain udp row. Connection modes must be
    // complementary: active goes with passive, and so goes with so. Loopback pairs only with
    // loopback. Mixed families work in one direction only, from a local IPv6 host candidate to an
    // IPv4 remote, and then through NAT64; the same address as a relay gets no pairing.
    struct
    {
        const char* name;
        ZelTransport *localTransport, *remoteTransport;
        const char *local, *remote;
        int32_t localMode, remoteMode, localKind;
        bool learned;
        ZelIcePairing expected;
    } cases[] = {
        {"udp", &tr.a, &tr.a, "10.0.0.1:1", "10.0.0.2:2", 0, 0, 1, false, ZEL_ICEPAIRING_DIRECT},
        {"same address type", &tr.a, &tr.b, "10.0.0.1:1", "10.0.0.2:2", 0, 0, 1, false, ZEL_ICEPAIRING_DIRECT},
        {"udp with tcp", &tr.a, &tr.t, "10.0.0.1:1", "10.0.0.2:2", 0, 0, 1, false, ZEL_ICEPAIRING_NONE},
        {"learnt remote", &tr.a, &tr.a, "10.0.0.1:1", "10.0.0.2:2", 0, 0, 1, true, ZEL_ICEPAIRING_NONE},
        {"loopback both", &tr.a, &tr.a, "127.0.0.1:1", "127.0.0.1:2", 0, 0, 1, false, ZEL_ICEPAIRING_DIRECT},
        {"loopback one", &tr.a, &tr.a, "127.0.0.1:1", "10.0.0.2:2", 0, 0, 1, false, ZEL_ICEPAIRING_NONE},
        {"active to passive", &tr.t, &tr.t, "10.0.0.1:9", "10.0.0.2:2", act, pass, 1, false, ZEL_ICEPAIRING_DIRECT},
        {"active to active", &tr.t, &tr.t, "10.0.0.1:9", "10.0.0.2:2", act, act, 1, false, ZEL_ICEPAIRING_NONE},
        {"so to so", &tr.t, &tr.t, "10.0.0.1:9", "10.0.0.2:2", so, so, 1, false, ZEL_ICEPAIRING_DIRECT},
        {"so to passive", &tr.t, &tr.t, "10.0.0.1:9", "10.0.0.2:2", so, pass, 1, false, ZEL_ICEPAIRING_NONE},
        {"modeless to passive", &tr.t, &tr.t, "10.0.0.1:9", "10.0.0.2:2", 0, pass, 1, false, ZEL_ICEPAIRING_NONE},
        {"ipv6 host to ipv4", &tr.a, &tr.a, "[2001:db8::1]:1", "10.0.0.2:2", 0, 0, 1, false, ZEL_ICEPAIRING_NAT64},
        {"ipv6 relay to ipv4", &tr.a, &tr.a, "[2001:db8::1]:1", "10.0.0.2:2", 0, 0, 4, false, ZEL_ICEPAIRING_NONE},
        {"ipv4 to ipv6", &tr.a, &tr.a, "10.0.0.1:1", "[2001:db8::2]:2", 0, 0, 1, false, ZEL_ICEPAIRING_NONE},
    };
    for (const auto& c : cases)
    {
        Addr local(c.localTransport, c.local, c.localMode, c.localKind);
        Addr remote(c.remoteTransport, c.remote, c.remoteMode);
        EXPECT_EQ(ZelIceGetPairing(&local.a, &remote.a, c.learned), c.expected) << c.name;
    }
}

TEST(ZelIcePairing, ChecksGoToSynthesizedOrScopedCopiesOnlyWhenNeeded)
{
    Transports tr;
    ZelIpPrefix prefix;
    memset(&prefix, 0, sizeof(prefix));
    /* The prefix a lookup of the well-known name answered with 64:ff9b::c000:aa gives. */
    ZelSocketAddress wellKnown;
    ASSERT_NE(ZelSocketAddressConstructFromString(&wellKnown, "[64:ff9b::]:0"), nullptr);
    prefix.address.family = wellKnown.family;
    memcpy(prefix.address.address, wellKnown.address, 16);
    prefix.prefixLength = 96;
    // A prefix of length 0 stands for no NAT64, and must behave like a missing one: the IPv4
    // destination is used unchanged.
    ZelIpPrefix none;
    memset(&none, 0, sizeof(none));

    struct
    {
        const char *local, *remote;
        const ZelIpPrefix* prefix;
        uint32_t localScope;
        bool built;
        const char* expected;
        uint32_t scope;
    } cases[] = {
        {"10.0.0.1:1", "10.0.0.2:5000", NULL, 0, false, "10.0.0.2:5000", 0},
        {"[2001:db8::1]:1", "198.51.100.7:5000", &none, 0, false, "198.51.100.7:5000", 0},
        {"[2001:db8::1]:1", "198.51.100.7:5000", &prefix, 0, true, "[64:ff9b::c633:6407]:5000", 0},
        {"[fe80::1]:1", "[fe80::2]:7000", NULL, 3, true, "[fe80::2]:7000", 3},
        {"[fe80::1]:1", "[2001:db8::2]:7000", NULL, 3, false, "[2001:db8::2]:7000", 0},
    };
    for (const auto& c : cases)
    {
        Addr local(&tr.a, c.local);
        // The parsed text carries no scope, so it is set here. A link-local remote must take over
        // the local scope 3, because fe80:: addresses mean nothing without an interface; a global
        // remote keeps scope 0.
        local.a.socketAddress.scopeId = c.localScope;
        Addr remote(&tr.a, c.remote);
        ZelSocketAddress expected;
        ASSERT_NE(ZelSocketAddressConstructFromString(&expected, c.expected), nullptr);
        ZelTransportAddress out;
        // Starts as true so that the rows expecting false prove that the function writes the flag
        // instead of leaving it alone.
        ZelBool built = ZEL_TRUE;
        const ZelTransportAddress* destination =
            ZelIceCheckDestinationAddress(&local.a, &remote.a, c.prefix, &out, &built);
        ASSERT_NE(destination, nullptr) << c.remote;
        EXPECT_EQ(built != 0, c.built) << c.remote;
        // When nothing has to change, the result is the remote candidate's own address and not an
        // equal copy. A built address must be a different object, leaving the candidate untouched.
        EXPECT_EQ(destination == &remote.a, !c.built) << c.remote;
        EXPECT_EQ(destination->socketAddress.family, expected.family) << c.remote;
        EXPECT_EQ(0, memcmp(destination->socketAddress.address, expected.address, 16)) << c.remote;
        EXPECT_EQ(destination->socketAddress.port, expected.port) << c.remote;
        EXPECT_EQ(destination->socketAddress.scopeId, c.scope) << c.remote;
        // The output address is constructed only when built is set, so destructing it otherwise
        // would work on uninitialized memory.
        if (built)
            ZelTransportAddressDestruct(&out);
    }
}

/* Ports never matter; an IPv4 address is never equal to an IPv6 one with the same leading bytes, and
   link-local is exactly fe80::/10. */
TEST(ZelIceAddressHelpers, SameIpIgnoresThePortAndLinkLocalIsFe80Slash10)
{
    struct Case
    {
        const char *a, *b;
        bool sameIp, aLinkLocal;
    };
    for (Case c : {Case{"10.0.0.1:1", "10.0.0.1:2", true, false}, Case{"10.0.0.1:1", "10.0.0.2:1", false, false},
                   Case{"[::a00:1]:1", "10.0.0.1:1", false, false}, Case{"[fe80::1]:1", "[fe80::1]:9", true, true},
                   Case{"[febf::1]:1", "[fe80::1]:1", false, true}, Case{"[fec0::1]:1", "[fec0::1]:1", true, false},
                   Case{"[fe00::1]:1", "[fe00::1]:1", true, false}})
    {
        // Adds both addresses to any failure message in this iteration, as the table has no names.
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        ZelSocketAddress a, b;
        ASSERT_NE(ZelSocketAddressConstructFromString(&a, c.a), nullptr);
        ASSERT_NE(ZelSocketAddressConstructFromString(&b, c.b), nullptr);
        EXPECT_EQ(ZelSocketAddressEqualIp(&a, &b) != 0, c.sameIp);
        EXPECT_EQ(ZelSocketAddressIsIpv6LinkLocal(&a) != 0, c.aLinkLocal);
    }
}

TEST(ZelIceNominationTimer, TakesTheLargestOfTwiceTheRoundTripTwicePacingAndTheFloor)
{
    // Times are counted in nanoseconds here, so one millisecond is 1000 * 1000.
    const ZelTime ms = 1000 * 1000;
    // The floor is 400 ms. A round trip of 150 ms doubles to 300 and pacing of 20 to 40, so the
    // floor wins; pacing of 250 gives 500. In the last row 2 * 201 = 402 beats both 2 * 200 = 400
    // and the floor, so the terms are compared, not added.
    struct
    {
        ZelTime roundTrip, pacing, expected;
    } cases[] = {
        {0, 20 * ms, 400 * ms},   {150 * ms, 20 * ms, 400 * ms}, {0, 250 * ms, 500 * ms},
        {300 * ms, 20 * ms, 600 * ms}, {201 * ms, 200 * ms, 402 * ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZelIceNominationTimerValue(c.roundTrip, c.pacing), c.expected) << c.roundTrip << " " << c.pacing;
}

} // namespace QUILO_UNITY_ID
} // namespace
