#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelVersion.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Three modules whose starts can be made to fail; every call is written down in order. */
std::string gCalls;
bool gFail[3];

template <int I>
ZelBool Init()
{
    gCalls += "+" + std::to_string(I);
    return !gFail[I];
}

template <int I>
void Uninit()
{
    gCalls += "-" + std::to_string(I);
}

const ZelModuleTableEntry kTable[] = {{Init<0>, Uninit<0>}, {Init<1>, Uninit<1>}, {Init<2>, Uninit<2>}};

class ZelModuleTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gCalls.clear();
        memset(gFail, 0, sizeof(gFail));
    }
    int32_t counter_ = 0;
};

TEST_F(ZelModuleTableTest, FailingInitStopsStartedEntriesInReverse)
{
    const struct
    {
        int failing;
        const char* calls;
    } cases[] = {{0, "+0"}, {1, "+0+1-0"}, {2, "+0+1+2-1-0"}};
    for (const auto& c : cases)
    {
        SetUp();
        gFail[c.failing] = true;
        EXPECT_FALSE(ZelModuleTableInitialize(kTable, 3, &counter_));
        EXPECT_EQ(gCalls, c.calls);
        EXPECT_EQ(counter_, 0);
    }
    // A later start tries every entry again.
    SetUp();
    EXPECT_TRUE(ZelModuleTableInitialize(kTable, 3, &counter_));
    EXPECT_EQ(gCalls, "+0+1+2");
    EXPECT_EQ(counter_, 1);
}

TEST_F(ZelModuleTableTest, OnlyFirstStartAndLastStopRunTheTable)
{
    EXPECT_TRUE(ZelModuleTableInitialize(kTable, 3, &counter_));
    EXPECT_TRUE(ZelModuleTableInitialize(kTable, 3, &counter_));
    EXPECT_EQ(counter_, 2);
    ZelModuleTableUninitialize(kTable, 3, &counter_);
    EXPECT_EQ(gCalls, "+0+1+2");
    ZelModuleTableUninitialize(kTable, 3, &counter_);
    EXPECT_EQ(gCalls, "+0+1+2-2-1-0");
    EXPECT_EQ(counter_, 0);
    // A stop without a start goes below zero; the next start runs the table again.
    ZelModuleTableUninitialize(kTable, 3, &counter_);
    EXPECT_EQ(counter_, -1);
    gCalls.clear();
    EXPECT_TRUE(ZelModuleTableInitialize(kTable, 3, &counter_));
    EXPECT_EQ(gCalls, "+0+1+2");
    EXPECT_EQ(counter_, 0);
}

TEST_F(ZelModuleTableTest, EmptyFieldsArePassedOver)
{
    const ZelModuleTableEntry table[] = {{Init<0>, NULL}, {NULL, Uninit<1>}, {Init<2>, Uninit<2>}};
    gFail[2] = true;
    EXPECT_FALSE(ZelModuleTableInitialize(table, 3, &counter_));
    EXPECT_EQ(gCalls, "+0+2-1");
    gFail[2] = false;
    gCalls.clear();
    EXPECT_TRUE(ZelModuleTableInitialize(table, 3, &counter_));
    ZelModuleTableUninitialize(table, 3, &counter_);
    EXPECT_EQ(gCalls, "+0+2-2-1");
}

TEST(ZelVersion, ParsesTagsIntoPackedNumbers)
{
    const struct
    {
        const char* tag;
        ZelVersion number;
        const char* text;
    } cases[] = {
        {"$Name: X_4_1_16_8 $", 0x04011008u, "4.1.16.8"},
        {"$Name: X_5_2 $", 0x05020000u, "5.2.0.0"},
        {"$Name:  $", 0, "0.0.0.0"},
        {"", 0, "0.0.0.0"},
        {"$Name: R_1_2_3_4_5 $", 0x01020304u, "1.2.3.4"},
    };
    for (const auto& c : cases)
    {
        char writable[64];
        strcpy(writable, c.tag);
        ZelVersion v = 0xFFFFFFFFu;
        ASSERT_EQ(ZelVersionConstructFromTag(&v, writable), &v);
        EXPECT_EQ(v, c.number) << c.tag;
        char text[64];
        ASSERT_NE(ZelVersionFormat(&v, text, sizeof(text)), nullptr);
        EXPECT_STREQ(text, c.text);
        // Exactly the text's length leaves no room for the terminator.
        EXPECT_EQ(ZelVersionFormat(&v, text, strlen(c.text)), nullptr);
        EXPECT_EQ(ZelVersionFormat(&v, text, strlen(c.text) + 1), text);
        ZelString s;
        ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
        ASSERT_EQ(ZelVersionToString(&v, &s), &s);
        EXPECT_STREQ(s.data, c.text);
        ZelStringDestruct(&s);
        ZelVersionDestruct(&v);
    }
}

TEST(ZelVersion, UtilityModuleStartsTheVersionOnce)
{
    ASSERT_TRUE(ZelUtilityModuleInitialize());
    ASSERT_TRUE(ZelUtilityModuleInitialize());
    EXPECT_EQ(ZelVersionGetNumber(), 0x04011008u);
    EXPECT_STREQ(ZelVersionGetString(), "4.1.16.8");
    char tag[64];
    EXPECT_STREQ(ZelVersionGetTag(tag, sizeof(tag)), "QUILO_4_1_16_8");
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_STREQ(ZelVersionGetTag(small, sizeof(small)), "QUI");
    char untouched[1] = {'u'};
    EXPECT_EQ(ZelVersionGetTag(untouched, 0), untouched);
    EXPECT_EQ(untouched[0], 'u');
    ZelUtilityModuleUninitialize();
    ZelUtilityModuleUninitialize();
    // The stop leaves the values as they are.
    EXPECT_STREQ(ZelVersionGetString(), "4.1.16.8");
}

} // namespace QUILO_UNITY_ID
} // namespace
