/*
 * Checks how the client module is started and stopped, in three layers. The first test compares
 * the real module table with the expected order of entries. The second runs the table functions on
 * a recording table, where the order and number of calls can be seen without starting anything
 * real. The third starts and stops the real module and follows its log categories.
 */
#include "Zel/Client/ZelClient.h"

#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelRtpPacketCache.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelRateShaper.h"
#include "Zel/Rtp/ZelRtp.h"
#include "audio/ZelAudio.h"
#include "model/source/ZelSignalingData.h"
#include "transport/ZelTransport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ClientModule, TableStartsTheLowerModulesInOrderAndRegistersLast)
{
    const ZelModuleTableEntry expected[] = {
        {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
        {ZelOsModuleInitialize, ZelOsModuleUninitialize},
        {ZelTransportInitialize, ZelTransportUninitialize},
        {ZelRtpInitialize, ZelRtpUninitialize},
        {ZelSignalingDataInitialize, ZelSignalingDataUninitialize},
        {ZelRateShaperInitialize, ZelRateShaperUninitialize},
        {ZelMediaConnectionInitialize, ZelMediaConnectionUninitialize},
        {ZelPacketCacheInitialize, ZelPacketCacheUninitialize},
        {ZelAudioCommonInit, ZelAudioCommonUninit},
        {ZelResourceManagerInitialize, ZelResourceManagerUninitialize},
        {ZelClientInit, nullptr},
    };
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelClientGetModuleTable(&count);
    // Ends the test on a mismatch, so the loop cannot run past the shorter table.
    ASSERT_EQ(count, ZEL_ARRAY_SIZE(expected));
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].init, expected[i].init);
        EXPECT_EQ(table[i].uninit, expected[i].uninit);
    }
}

/* A table of the module's shape whose entries record what runs. */
std::vector<int> gCalls;
// Table entries are plain functions without user data, so the entry's number is a template
// argument. Starts are recorded as N, stops as -N.
template <int N>
ZelBool Up()
{
    gCalls.push_back(N);
    return ZEL_TRUE;
}
template <int N>
void Down()
{
    gCalls.push_back(-N);
}

TEST(ClientModule, StoppingAsOftenAsStartingStopsEachModuleOnceInReverse)
{
    const ZelModuleTableEntry recording[] = {
        {Up<1>, Down<1>}, {Up<2>, Down<2>}, {Up<3>, Down<3>}, {Up<4>, Down<4>},  {Up<5>, Down<5>},  {Up<6>, Down<6>},
        {Up<7>, Down<7>}, {Up<8>, Down<8>}, {Up<9>, Down<9>}, {Up<10>, Down<10>}, {Up<11>, nullptr},
    };
    int32_t counter = 0;
    // The record is global and would otherwise keep the calls of an earlier run in the same
    // process.
    gCalls.clear();
    ASSERT_TRUE(ZelModuleTableInitialize(recording, ZEL_ARRAY_SIZE(recording), &counter));
    ASSERT_TRUE(ZelModuleTableInitialize(recording, ZEL_ARRAY_SIZE(recording), &counter));
    // Two starts give one pass of 11 calls, not 22.
    EXPECT_EQ(gCalls, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    gCalls.clear();
    ZelModuleTableUninitialize(recording, ZEL_ARRAY_SIZE(recording), &counter);
    // The first stop is matched by the second start, so no module may be stopped yet.
    EXPECT_TRUE(gCalls.empty());
    ZelModuleTableUninitialize(recording, ZEL_ARRAY_SIZE(recording), &counter);
    // Begins at -10 because the eleventh entry has no stop function and is passed over.
    EXPECT_EQ(gCalls, (std::vector<int>{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}));
}

TEST(ClientModule, StartsAndStopsTwiceAndKeepsItsCategoriesWhileRunning)
{
    const char* names[ZEL_CLIENT_LOG_Count] = {"ZelClient",        "ZelClientSender",       "ZelClientReceiver",
                                               "ZelClientBw",      "ZelClientBitRate",      "ZelClientBitRateDebug",
                                               "ZelCodecNegotiation"};
    // The second round shows that a complete stop leaves the module able to start again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ZelClientInitialize());
        int numbers[ZEL_CLIENT_LOG_Count];
        for (int i = 0; i < ZEL_CLIENT_LOG_Count; ++i)
        {
            numbers[i] = ZelClientGetLogCategory((ZelClientLogCategory)i);
            // A negative number would mean no category, as the last check of this test shows with
            // -1.
            EXPECT_GE(numbers[i], 0);
            EXPECT_EQ(ZelLogFindCategory(names[i]), numbers[i]) << names[i];
        }
        /* A second start only counts: the numbers stay. */
        ASSERT_TRUE(ZelClientInitialize());
        for (int i = 0; i < ZEL_CLIENT_LOG_Count; ++i)
            EXPECT_EQ(ZelClientGetLogCategory((ZelClientLogCategory)i), numbers[i]);
        ZelClientUninitialize();
        EXPECT_EQ(ZelLogFindCategory(names[0]), numbers[0]); /* still started once */
        ZelClientUninitialize();
    }
    // The count is one past the last category, so it has no number.
    EXPECT_EQ(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Count), -1);
}

} // namespace QUILO_UNITY_ID
} // namespace
