/* The protocol stack's start-up: what it starts, and that a restart keeps its log categories. */
#include "signaling/ZelSignaling.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelScipSignalingStack.h"
#include "transport/ZelTransport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelProtocolStackModule, StartsCoreOsTransportsAndXmlThenRegisters)
{
    const ZelModuleInitializeFunc inits[] = {ZelUtilityModuleInitialize, ZelOsInitialize, ZelTransportInitialize,
                                             ZelXmlInitialize, ZelProtocolStackRegisterLogCategories};
    const ZelModuleUninitializeFunc uninits[] = {ZelUtilityModuleUninitialize, ZelOsUninitialize,
                                                 ZelTransportUninitialize, ZelXmlUninitialize, nullptr};
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelProtocolStackGetModuleTable(&count);
    ASSERT_EQ(5u, count);
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(inits[i], table[i].init);
        EXPECT_EQ(uninits[i], table[i].uninit);
    }
}

TEST(ZelProtocolStackModule, TwoStartsOneStopKeepItRunningAndARestartKeepsTheNumbers)
{
    const int32_t before = ZelProtocolStackGetStartCount();
    ASSERT_TRUE(ZelProtocolStackInitialize());
    ASSERT_TRUE(ZelProtocolStackInitialize());
    EXPECT_EQ(before + 2, ZelProtocolStackGetStartCount());
    const int numbers[] = {ZelSignalingGetLogCategory(), ZelProtocolStackGetStatsLogCategory(),
                           ZelProtocolStackGetRttLogCategory(), ZelProtocolStackGetObjectsLogCategory()};
    for (int n : numbers)
        EXPECT_NE(-1, n);
    ZelProtocolStackUninitialize();
    EXPECT_EQ(before + 1, ZelProtocolStackGetStartCount());
    ZelProtocolStackUninitialize();
    EXPECT_EQ(before, ZelProtocolStackGetStartCount());

    ASSERT_TRUE(ZelProtocolStackInitialize());
    EXPECT_EQ(numbers[0], ZelSignalingGetLogCategory());
    EXPECT_EQ(numbers[1], ZelProtocolStackGetStatsLogCategory());
    EXPECT_EQ(numbers[2], ZelProtocolStackGetRttLogCategory());
    EXPECT_EQ(numbers[3], ZelProtocolStackGetObjectsLogCategory());
    ZelProtocolStackUninitialize();
    EXPECT_EQ(before, ZelProtocolStackGetStartCount());
}

/* The log forgets every category when its last user stops; numbers kept from before would then
   file the protocol stack's lines under whatever category took them next. */
TEST(ZelProtocolStackModule, ARestartAfterTheLogStoppedRegistersTheCategoriesAgain)
{
    ASSERT_TRUE(ZelProtocolStackInitialize());
    ZelProtocolStackUninitialize();
    if (ZelLogGetCategoryName(ZelSignalingGetLogCategory()) != nullptr)
        GTEST_SKIP() << "another user keeps the log running";

    ASSERT_TRUE(ZelOsInitialize());
    /* Taken first, so that the protocol stack's categories cannot land on their old numbers. */
    ASSERT_NE(-1, ZelLogRegisterCategory("ZelProtocolStackTestFirst", "Taken before the protocol stack"));
    ASSERT_TRUE(ZelProtocolStackInitialize());
    const struct
    {
        const char* name;
        int category;
    } categories[] = {{"ZelSignaling", ZelSignalingGetLogCategory()},
                      {"ZelProtocolStackStats", ZelProtocolStackGetStatsLogCategory()},
                      {"ZelProtocolStackRtt", ZelProtocolStackGetRttLogCategory()},
                      {"ZelProtocolStackObjects", ZelProtocolStackGetObjectsLogCategory()}};
    for (const auto& c : categories)
    {
        const char* name = ZelLogGetCategoryName(c.category);
        EXPECT_STREQ(c.name, name != nullptr ? name : "(none)");
    }
    ZelProtocolStackUninitialize();
    ZelOsUninitialize();
}

/* The signaling modules that carry transactions list the protocol stack, so that it starts with the
   first of them and stops with the last. */
TEST(ZelProtocolStackModule, TheScipAndCmcpModulesListIt)
{
    const struct
    {
        const char* name;
        const ZelModuleTableEntry* (*table)(size_t*);
    } modules[] = {{"SCIP", ZelScipSignalingGetModuleTable}, {"CMCP", ZelCmcpGetModuleTable}};
    for (const auto& m : modules)
    {
        SCOPED_TRACE(m.name);
        size_t count = 0;
        const ZelModuleTableEntry* table = m.table(&count);
        size_t listed = 0;
        for (size_t i = 0; i < count; ++i)
        {
            listed += table[i].init == ZelProtocolStackInitialize &&
                      table[i].uninit == ZelProtocolStackUninitialize;
            EXPECT_NE(table[i].init, ZelSignalingInitialize) << i;
        }
        EXPECT_EQ(1u, listed);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
