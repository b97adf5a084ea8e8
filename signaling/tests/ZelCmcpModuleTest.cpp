/* Conference control's start-up: what it starts, in which order, and what a stop leaves. */
#include "signaling/ZelCmcpModule.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "model/source/ZelSignalingData.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelSignaling.h"
#include "signaling/tests/ModuleTableExpect.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelCmcpModule, StartsTheCoreTablesDataModelAndProtocolStackThenRegisters)
{
    // The order is part of what is checked, and each start stands at the same index as its stop in
    // the list below.
    const ZelModuleInitializeFunc inits[] = {ZelUtilityModuleInitialize, ZelOsInitialize,
                                             ZelCmcpXsdInitialize, ZelSignalingDataInitialize,
                                             ZelProtocolStackInitialize};
    const ZelModuleUninitializeFunc uninits[] = {ZelUtilityModuleUninitialize, ZelOsUninitialize,
                                                 ZelCmcpXsdUninitialize, ZelSignalingDataUninitialize,
                                                 ZelProtocolStackUninitialize};
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelCmcpGetModuleTable(&count);
    ExpectModulesThenRegistration(table, count, inits, uninits);
}

/* A table of the module's shape whose entries record what runs; one entry may fail. */
std::vector<int> gCalls;
// 0 matches no entry, as they are numbered from 1, so all of them succeed.
int gFailing = 0;
template <int N>
ZelBool Up_()
{
    // Recorded before the result is decided, so a failing entry appears in the list too.
    gCalls.push_back(N);
    return N == gFailing ? ZEL_FALSE : ZEL_TRUE;
}
template <int N>
void Down_()
{
    // The negative number tells a stop from the start of the same entry.
    gCalls.push_back(-N);
}
// The last entry has no stop, like a registration step, so a full stop records -5 to -1 and no -6.
const ZelModuleTableEntry kRecording[] = {{Up_<1>, Down_<1>}, {Up_<2>, Down_<2>}, {Up_<3>, Down_<3>},
                                          {Up_<4>, Down_<4>}, {Up_<5>, Down_<5>}, {Up_<6>, nullptr}};

TEST(ZelCmcpModule, AStopMatchingEachStartTakesTheModulesDownInReverse)
{
    // The counter belongs to the caller and holds how many starts are still unmatched; the table
    // functions change it through the pointer.
    int32_t counter = 0;
    gCalls.clear();
    gFailing = 0;
    ASSERT_TRUE(ZelModuleTableInitialize(kRecording, 6, &counter));
    // The second start raises the counter without running the entries again, which is why 1 to 6
    // appear once.
    ASSERT_TRUE(ZelModuleTableInitialize(kRecording, 6, &counter));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), gCalls);
    gCalls.clear();
    ZelModuleTableUninitialize(kRecording, 6, &counter);
    EXPECT_TRUE(gCalls.empty()) << "still started once";
    // Matches the first start, so the counter reaches 0 and the stops run.
    ZelModuleTableUninitialize(kRecording, 6, &counter);
    EXPECT_EQ((std::vector<int>{-5, -4, -3, -2, -1}), gCalls);

    /* A failing entry stops those already started, last first, and nothing is counted. */
    gCalls.clear();
    gFailing = 4;
    EXPECT_FALSE(ZelModuleTableInitialize(kRecording, 6, &counter));
    // Entries 1 to 3 came up and are taken down as -3, -2, -1. There is no -4, as the failing
    // entry has nothing to stop, and 5 and 6 are not reached.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, -3, -2, -1}), gCalls);
    EXPECT_EQ(0, counter);
    // The variable is shared by the whole unit, so it is put back for whatever runs next.
    gFailing = 0;
}

TEST(ZelCmcpModule, CategoriesKeepTheirNumbersAcrossARestart)
{
    int member = -1, subscriber = -1;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        /* Rounds 0 and 1 restart the module while the log stays up; round 2 after the log restarted too. */
        if (round < 2)
            ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelCmcpInitialize());
        // Started twice, so that the first stop below leaves the module running while the
        // categories are checked.
        ASSERT_TRUE(ZelCmcpInitialize());
        ZelCmcpUninitialize();
        EXPECT_GE(ZelSignalingGetLogCategory(), 0) << "still started once: the dependencies are up";
        // Looks the name up by number, so a number that now belonged to another category would
        // show.
        EXPECT_STREQ("ZelCmcpServerMember", ZelLogGetCategoryName(ZelCmcpServerMemberGetLogCategory()));
        EXPECT_STREQ("Cmcp Server Member", ZelLogGetCategoryDescription(ZelCmcpServerMemberGetLogCategory()));
        EXPECT_STREQ("ZelCmcpServerSubscriber",
                     ZelLogGetCategoryName(ZelCmcpServerSubscriberGetLogCategory()));
        EXPECT_STREQ("CMCP Server Subscriber",
                     ZelLogGetCategoryDescription(ZelCmcpServerSubscriberGetLogCategory()));
        // Round 0 sets the numbers to compare with; its own comparison below holds trivially, and
        // round 1 is the one that tests the restart.
        if (round == 0)
        {
            member = ZelCmcpServerMemberGetLogCategory();
            subscriber = ZelCmcpServerSubscriberGetLogCategory();
        }
        // Round 2 checks names and descriptions but not the numbers.
        if (round < 2)
        {
            EXPECT_EQ(member, ZelCmcpServerMemberGetLogCategory());
            EXPECT_EQ(subscriber, ZelCmcpServerSubscriberGetLogCategory());
        }
        // Matches the second start, so the next round begins with a real start rather than a
        // raised count.
        ZelCmcpUninitialize();
        if (round < 2)
            ZelOsUninitialize();
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
