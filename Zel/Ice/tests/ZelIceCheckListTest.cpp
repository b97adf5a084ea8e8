#include "Zel/Ice/ZelIceCheckList.h"

#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

namespace
{

struct Fixture : ::testing::Test
{
    ZelTransport transport;
    ZelTransportPlugIn table;
    std::vector<std::unique_ptr<ZelTransportAddress>> addresses;
    ZelIceComponentChecks components[2];
    ZelIceComponentChecks* list[2] = {&components[0], &components[1]};

    void SetUp() override
    {
        memset(&table, 0, sizeof(table));
        memset(&transport, 0, sizeof(transport));
        transport.plugIn = &table;
        for (ZelIceComponentChecks& c : components)
            ZelIceComponentChecksConstruct(&c, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        for (ZelIceComponentChecks& c : components)
            ZelIceComponentChecksDestruct(&c);
        for (auto& a : addresses)
            ZelTransportAddressDestruct(a.get());
    }

    const ZelTransportAddress* Candidate(const char* foundation, uint32_t priority)
    {
        addresses.emplace_back(new ZelTransportAddress);
        ZelTransportAddress* a = addresses.back().get();
        EXPECT_NE(ZelTransportAddressConstruct(a, &transport), nullptr);
        EXPECT_TRUE(ZelTransportAddressSetFoundation(a, foundation, ZelAllocatorGetDefault()));
        a->priority = priority;
        a->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        return a;
    }

    ZelIceCandidatePair* Pair(int component, uint32_t localPriority, uint32_t remotePriority, ZelIceCheckState state,
                              const char* localFoundation = "H0", const char* remoteFoundation = "R0")
    {
        return ZelIceComponentChecksAddPair(&components[component], Candidate(localFoundation, localPriority),
                                            Candidate(remoteFoundation, remotePriority), ZEL_TRUE, state);
    }

    /* Check it and give it a valid pair of its own candidates. */
    void Succeed(int component, ZelIceCandidatePair* pair, ZelTime roundTrip = 0)
    {
        pair->valid = ZelIceComponentChecksAddValid(&components[component], pair->local, pair->remote, pair, ZEL_TRUE);
        pair->checkTime = roundTrip;
        ZelIceChangeCheckState(&components[component], pair, ZEL_ICECHECKSTATE_SUCCEEDED);
    }
};

typedef Fixture ZelIceCheckList;

TEST_F(ZelIceCheckList, StateChangesKeepEveryCountExact)
{
    ZelIceComponentChecks* c = &components[0];
    ZelIceCandidatePair* a = Pair(0, 100, 200, ZEL_ICECHECKSTATE_FROZEN);
    ZelIceCandidatePair* b = Pair(0, 300, 200, ZEL_ICECHECKSTATE_WAITING);
    EXPECT_EQ(a->priority, 0x6400000190ull);
    EXPECT_EQ(c->added, 2u);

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
        ZelIceChangeCheckState(c, s.pair, s.state);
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

TEST_F(ZelIceCheckList, NextCheckPrefersWaitingThenPriorityThenListOrder)
{
    uint32_t component = 99;
    EXPECT_EQ(ZelIceFindNextCheck(list, 2, &component), nullptr);

    ZelIceCandidatePair* frozenHigh = Pair(0, 900, 900, ZEL_ICECHECKSTATE_FROZEN);
    ZelIceCandidatePair* frozenLow = Pair(1, 100, 100, ZEL_ICECHECKSTATE_FROZEN);
    /* Only frozen pairs: the best of them is still checked. */
    EXPECT_EQ(ZelIceFindNextCheck(list, 2, &component), frozenHigh);
    EXPECT_EQ(component, 0u);

    ZelIceCandidatePair* waitingFirst = Pair(1, 200, 200, ZEL_ICECHECKSTATE_WAITING);
    ZelIceCandidatePair* waitingTie = Pair(1, 200, 200, ZEL_ICECHECKSTATE_WAITING);
    EXPECT_EQ(ZelIceFindNextCheck(list, 2, &component), waitingFirst);
    EXPECT_EQ(component, 1u);
    /* Components past the count in use are not looked at. */
    EXPECT_EQ(ZelIceFindNextCheck(list, 1, &component), frozenHigh);

    ZelIceChangeCheckState(&components[1], waitingFirst, ZEL_ICECHECKSTATE_INPROGRESS);
    EXPECT_EQ(ZelIceFindNextCheck(list, 2, &component), waitingTie);
    ZelIceChangeCheckState(&components[1], waitingTie, ZEL_ICECHECKSTATE_FAILED);
    ZelIceChangeCheckState(&components[0], frozenHigh, ZEL_ICECHECKSTATE_FAILED);
    EXPECT_EQ(ZelIceFindNextCheck(list, 2, &component), frozenLow);
}

TEST_F(ZelIceCheckList, NominationWaitsForTheBestPairThatHasNotFailed)
{
    ZelIceComponentChecks* c = &components[0];
    ZelIceCandidatePair* a = Pair(0, 900, 900, ZEL_ICECHECKSTATE_INPROGRESS);
    ZelIceCandidatePair* b = Pair(0, 100, 100, ZEL_ICECHECKSTATE_INPROGRESS);
    EXPECT_EQ(ZelIceFindPairToNominate(c, ZEL_FALSE), nullptr); /* no valid pair yet */

    Succeed(0, b);
    EXPECT_EQ(ZelIceFindPairToNominate(c, ZEL_FALSE), nullptr); /* a may still succeed */
    EXPECT_EQ(ZelIceFindPairToNominate(c, ZEL_TRUE), b->valid); /* the timer takes the best so far */

    Succeed(0, a);
    EXPECT_EQ(ZelIceFindPairToNominate(c, ZEL_FALSE), a->valid);

    /* Once a nomination runs, it is the answer whatever else succeeds. */
    ZelIceChangeCheckState(c, b, ZEL_ICECHECKSTATE_NOMINATING);
    EXPECT_EQ(ZelIceFindPairToNominate(c, ZEL_FALSE), b->valid);
}

TEST_F(ZelIceCheckList, FailureOfTheBetterPairLetsTheWorseBeNominated)
{
    ZelIceComponentChecks* c = &components[0];
    ZelIceCandidatePair* a = Pair(0, 900, 900, ZEL_ICECHECKSTATE_INPROGRESS);
    ZelIceCandidatePair* b = Pair(0, 100, 100, ZEL_ICECHECKSTATE_INPROGRESS);
    Succeed(0, b);
    ZelIceChangeCheckState(c, a, ZEL_ICECHECKSTATE_FAILED);
    EXPECT_EQ(ZelIceFindPairToNominate(c, ZEL_FALSE), b->valid);
}

TEST_F(ZelIceCheckList, FoundationsFreezeOnlyBehindLowerComponents)
{
    Pair(0, 100, 100, ZEL_ICECHECKSTATE_WAITING, "H1", "R1");
    EXPECT_FALSE(ZelIceIsLowestComponentWithFoundations(list, 1, "H1", "R1"));
    EXPECT_TRUE(ZelIceIsLowestComponentWithFoundations(list, 1, "H1", "R2"));
    EXPECT_TRUE(ZelIceIsLowestComponentWithFoundations(list, 1, "H2", "R1"));
    EXPECT_TRUE(ZelIceIsLowestComponentWithFoundations(list, 0, "H1", "R1"));
    Pair(0, 100, 100, ZEL_ICECHECKSTATE_WAITING, "H1", "!x");
    EXPECT_TRUE(ZelIceIsLowestComponentWithFoundations(list, 1, "H1", "!x"));
}

TEST(ZelIceNominationTimer, TakesTheLargestOfTwiceTheRoundTripTwicePacingAndTheFloor)
{
    const ZelTime ms = 1000 * 1000;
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

} // namespace
