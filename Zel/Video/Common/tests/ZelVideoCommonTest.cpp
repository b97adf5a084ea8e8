/*
 * Pins down small helpers for codecs: quality levels from QP values, version and build texts, and
 * the lists, table and map of layer ids. Out-of-range lookups are checked along with the normal
 * ones, because the helpers answer them with set values, namely 255, 0 or -1. Each test builds its
 * own objects, so the order of the tests does not matter.
 */
#include "Zel/Video/Common/ZelVideoCommon.h"

#include "Zel/Os/ZelString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelVideoCommonHelpers, QualityLevelsFollowTheQpBands)
{
    // The rows sit at the edges of the bands. The alternative scale changes one QP later: 18 is
    // already level 3 on the first scale but still 4 on the other.
    struct Case
    {
        int32_t qp;
        uint32_t quality, alt;
    };
    for (Case c : {Case{17, 4, 4}, Case{18, 3, 4}, Case{19, 3, 3}, Case{22, 3, 3}, Case{23, 2, 3}, Case{24, 2, 2},
                   Case{32, 2, 2}, Case{33, 1, 2}, Case{34, 1, 1}})
    {
        EXPECT_EQ(c.quality, ZelVideoCodecQpToQuality(c.qp)) << c.qp;
        EXPECT_EQ(c.alt, ZelVideoCodecQpToQualityAlt(c.qp)) << c.qp;
    }
    EXPECT_EQ(0u, ZelVp8QpToQuality(10));
    EXPECT_EQ(0u, ZelVp9QpToQuality(40));
}

TEST(ZelVideoCommonHelpers, VersionAndBuildTexts)
{
    ZelString s;
    ZelStringConstructCStr(&s, "v", ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, ZelVideoCommonAppendVersion_(&s, 0x01020304u));
    EXPECT_STREQ("v1.2.3.4", s.data);
    ZelStringAssignCStr(&s, "");
    ASSERT_NE(nullptr, ZelVideoCommonAppendBuildInfo(&s));
    unsigned a, b, c, d, year, hh, mm, ss;
    // The final conversion takes one closing bracket into tail, so the count reaches 11 only if
    // the text is complete up to there.
    char month[4], tail[2];
    int day;
    EXPECT_EQ(11, sscanf(s.data, "[%u.%u.%u.%u][Linux][GCC 12][64 bit][Release][%3s %d %u %u:%u:%u%1[]]", &a, &b, &c,
                         &d, month, &day, &year, &hh, &mm, &ss, tail))
        << s.data;
    ZelStringDestruct(&s);
}

TEST(ZelVideoCommonHelpers, SvcLayerLists)
{
    ZelSvcDqList list;
    ZelSvcDqListConstruct(&list);
    EXPECT_EQ(1, ZelSvcDqListGetCount(&list));
    EXPECT_EQ(0, ZelSvcDqListFind(&list, 0));
    EXPECT_EQ(255, ZelSvcDqListFind(&list, 17));
    EXPECT_EQ(255, ZelSvcDqListGet(&list, 1));
    EXPECT_EQ(255, ZelSvcDqListGet(&list, -1));
    EXPECT_EQ(0, ZelSvcDqListGetNumQualityLayers(nullptr));
    list.count = 3;
    list.ids[1] = 17;
    list.ids[2] = 17;
    // Two entries hold 17; the search returns the first, at index 1.
    EXPECT_EQ(1, ZelSvcDqListFind(&list, 17));

    ZelSvcDqTable table;
    ZelSvcDqTableConstruct(&table);
    EXPECT_EQ(8, ZelSvcDqTableGetCount(&table));
    ZelSvcDqListAssign(&table.lists[2], &list);
    // A null source leaves this row with a single entry, as the copy shows below.
    ZelSvcDqListAssign(&table.lists[3], nullptr);
    ZelSvcDqTable copy;
    ZelSvcDqTableConstructCopy(&copy, &table);
    EXPECT_EQ(3, ZelSvcDqTableGetListCount(&copy, 2));
    EXPECT_EQ(1, ZelSvcDqTableGetListCount(&copy, 3));
    EXPECT_EQ(0, ZelSvcDqTableGetListCount(&copy, 8));
    EXPECT_EQ(0, ZelSvcDqTableGetListCount(&copy, -1));
    EXPECT_EQ(1, ZelSvcDqTableFind(&copy, 2, 17));
    EXPECT_EQ(255, ZelSvcDqTableFind(&copy, 9, 0));
    EXPECT_EQ(17, ZelSvcDqTableGet(&copy, 2, 2));
    EXPECT_EQ(255, ZelSvcDqTableGet(&copy, 8, 0));
    ZelSvcDqTableDestruct(&copy);
    ZelSvcDqTableDestruct(&table);
    ZelSvcDqListDestruct(&list);
}

TEST(ZelVideoCommonHelpers, LayerMapPositionsAreSignedAndMinusOneOutsideTheMap)
{
    ZelSvcLayerMap map;
    // The fill makes sure that the expected positions come from the reset and not from memory that
    // happened to be zero.
    memset(&map, 0xAB, sizeof map);
    EXPECT_EQ(&map, ZelSvcLayerMapReset(&map));
    EXPECT_EQ(nullptr, ZelSvcLayerMapReset(nullptr));
    map.lists[1].count = 3;
    map.lists[1].ids[1] = 16;
    map.lists[1].ids[2] = 17;
    // The count bounds the search, so id 0 is no longer found in this row.
    map.lists[4].count = 0;
    map.count = 6;
    struct Case
    {
        int32_t temporalId;
        uint8_t dqId;
        int8_t index;
    };
    const Case cases[] = {
        {0, 0, 0},  {5, 0, 0}, {0, 16, -1}, {1, 17, 2}, {1, 16, 1},
        {4, 0, -1}, /* an empty row */
        {-1, 0, -1}, {6, 0, -1}, /* beyond the map's rows */
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, ZelSvcLayerMapGetIndex(&map, c.temporalId, c.dqId))
            << "temporal " << c.temporalId << " dq " << int(c.dqId);
    ZelSvcLayerMapDestruct(&map);
}

} // namespace QUILO_UNITY_ID
} // namespace
