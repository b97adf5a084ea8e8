/*
 * Checks the conversion between a show-parameters record and its list of numbered parameters, in
 * both directions. Write_ flattens the list built from a record into plain number and value pairs,
 * and Read_ feeds such pairs back through the list reader, so cases can be written as literals.
 * The Full_ record is the common starting point, and tests change single fields of it. The
 * remaining tests cover a list without the enable entry and list building while allocations fail.
 */
#include "schemas/Protocol/ZelSourceShowList.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Rtp/ZelRtp.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<std::pair<uint32_t, uint64_t>> List_;

// The converter constructs the list itself, so the failure return has nothing to destruct. The
// pair {0xDEAD, 0} matches no expected list, which turns a failed conversion into an ordinary
// mismatch.
List_ Write_(const ZelSourceShowParameters& p)
{
    ZelVector<ZelRtcpShowParameter> list;
    List_ out;
    if (ZelVector_ZelRtcpShowParameterConstructFromSourceShowParameters(&list, &p,
                                                                        ZelAllocatorGetDefault()) == NULL)
        return {{0xDEAD, 0}};
    for (const ZelRtcpShowParameter* e = list.begin; e != list.end; ++e)
        out.emplace_back(e->type, e->value);
    ZelVectorDestruct(&list);
    return out;
}

/* Reads a list into a record that starts filled with 0xA5, so an untouched record shows. */
bool Read_(const List_& items, ZelSourceShowParameters* p)
{
    ZelVector<ZelRtcpShowParameter> list;
    ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
    for (const auto& i : items)
    {
        ZelRtcpShowParameter e = {i.first, i.second};
        EXPECT_TRUE(ZelVector_ZelRtcpShowParameterPushBack(&list, &e));
    }
    memset(p, 0xA5, sizeof *p);
    bool ok = ZelSourceShowParametersConstructFromShowList(p, &list) != NULL;
    ZelVectorDestruct(&list);
    return ok;
}

// The values all differ, so two swapped fields would show. 1500 is the bandwidth, the one value
// missing from the expected full list.
ZelSourceShowParameters Full_()
{
    ZelSourceShowParameters p;
    ZelSourceShowParametersConstruct(&p, 0x1FFu, 9, 1280, 720, 30, 2000000, 1500, 320, 180, 5, 100000, 64);
    return p;
}

TEST(ZelSourceShowList, WritesPresentValuesInNumberOrderAndEndsWithEnable)
{
    struct Case
    {
        const char* name;
        ZelSourceShowParameters record;
        List_ expected;
    };
    ZelSourceShowParameters none = Full_(), badPreference = Full_(), zeroWidth = Full_(), extras = {};
    none.presence = 0;
    // 15 is the highest preference that is sent, so 16 is the first to be dropped.
    badPreference.preference = 16;
    zeroWidth.windowSizeWidth = 0;
    extras.presence = ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF | ZEL_SHOWPARAMETERS_CONNECTIONID |
                      ZEL_SHOWPARAMETERS_MINFRAMESPERSEC;
    extras.minFramesPerSec = 0;
    // The enable pair {1, 1} comes last although its number is the lowest.
    const List_ full = {{2, 9},   {3, 1280}, {4, 720},     {5, 30},  {6, 2000000}, {8, 320},
                        {9, 180}, {10, 5},   {11, 100000}, {12, 64}, {1, 1}};
    List_ withoutPreference(full.begin() + 1, full.end());
    List_ withoutWindow = full;
    // The end of the range is exclusive: this removes indexes 1 and 2, the pairs {3, 1280} and {4,
    // 720}.
    withoutWindow.erase(withoutWindow.begin() + 1, withoutWindow.begin() + 3);
    const Case cases[] = {
        {"mask 0 sends the enable flag alone", none, {{1, 1}}},
        // Parameter 7 is never accepted by the SHOW list, so the bandwidth stays home.
        {"every bit", Full_(), full},
        {"a preference past 15 is left out", badPreference, withoutPreference},
        {"a zero width drops its height too", zeroWidth, withoutWindow},
        {"bits without a number are not sent; 0 is a valid 10", extras, {{10, 0}, {1, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Write_(c.record)) << c.name;
}

TEST(ZelSourceShowList, ReadsPairsOnlyWhenComplete)
{
    struct Case
    {
        const char* name;
        List_ list;
        uint32_t presence;
        // Member pointers let a row name just the fields it cares about.
        std::vector<std::pair<uint32_t ZelSourceShowParameters::*, uint32_t>> values;
    };
    // A zero expected for half a pair proves the reader cleared the field, since the record was
    // filled with 0xA5. Number 7 is read here although the writer leaves it out, and 0xFFFFFFFF is
    // the largest value taken.
    const Case cases[] = {
        {"enable alone", {{1, 1}}, 0, {}},
        {"3 without 4", {{3, 640}, {1, 1}}, 0, {{&ZelSourceShowParameters::windowSizeWidth, 0}}},
        {"9 without 8",
         {{9, 90}, {5, 15}, {1, 1}},
         ZEL_SHOWPARAMETERS_FRAMESPERSEC,
         {{&ZelSourceShowParameters::minWindowSizeHeight, 0}, {&ZelSourceShowParameters::framesPerSec, 15}}},
        {"a pair in either order, enable first",
         {{1, 1}, {9, 90}, {8, 160}, {4, 480}, {3, 640}},
         ZEL_SHOWPARAMETERS_WINDOWSIZE | ZEL_SHOWPARAMETERS_MINWINDOWSIZE,
         {{&ZelSourceShowParameters::windowSizeWidth, 640},
          {&ZelSourceShowParameters::windowSizeHeight, 480},
          {&ZelSourceShowParameters::minWindowSizeWidth, 160},
          {&ZelSourceShowParameters::minWindowSizeHeight, 90}}},
        {"the last of a repeated number wins",
         {{2, 3}, {2, 7}, {1, 1}},
         ZEL_SHOWPARAMETERS_PREFERENCE,
         {{&ZelSourceShowParameters::preference, 7}}},
        {"numbers without a place and values past 32 bits are skipped",
         {{0, 5}, {13, 40}, {31, 1}, {12, 0x100000000ull}, {7, 0xFFFFFFFFull}, {1, 1}},
         ZEL_SHOWPARAMETERS_BANDWIDTH,
         {{&ZelSourceShowParameters::bandwidth, 0xFFFFFFFFu}, {&ZelSourceShowParameters::minBandwidth, 0}}},
    };
    for (const Case& c : cases)
    {
        ZelSourceShowParameters p;
        ASSERT_TRUE(Read_(c.list, &p)) << c.name;
        EXPECT_EQ(c.presence, p.presence) << c.name;
        for (const auto& v : c.values)
            EXPECT_EQ(v.second, p.*v.first) << c.name;
    }
}

TEST(ZelSourceShowList, RefusesAListWithoutEnable)
{
    // The category exists only while the log runs.
    ASSERT_TRUE(ZelLogInitialize());
    {
        ZelLogCapture log(ZelRtcpFeedbackGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelSourceShowParameters p;
        EXPECT_FALSE(Read_({{2, 4}, {3, 640}, {4, 480}}, &p));
        ZelSourceShowParameters untouched;
        // A refused list must leave the record alone, so all its bytes still hold the fill
        // pattern.
        memset(&untouched, 0xA5, sizeof untouched);
        EXPECT_EQ(0, memcmp(&untouched, &p, sizeof p));
        EXPECT_EQ(std::vector<std::string>{"Enable not present in the show parameters"}, log.Messages());
    }
    ZelLogUninitialize();
}

TEST(ZelSourceShowList, RoundTripKeepsEverythingTheListCarries)
{
    ZelSourceShowParameters sent = Full_(), received;
    ASSERT_TRUE(Read_(Write_(sent), &received));
    // The list does not carry the bandwidth, so both its bit and its value must be cleared before
    // the records can be equal.
    sent.presence &= ~ZEL_SHOWPARAMETERS_BANDWIDTH;
    sent.bandwidth = 0;
    EXPECT_EQ(0, memcmp(&sent, &received, sizeof sent));
}

TEST(ZelSourceShowList, FailedStorageHoldsNothing)
{
    ZelSourceShowParameters p = Full_();
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator)
        {
            ZelVector<ZelRtcpShowParameter> list;
            // A failed construction returns without a destruct, so it must leave no storage
            // behind.
            if (ZelVector_ZelRtcpShowParameterConstructFromSourceShowParameters(&list, &p, &allocator.base) ==
                NULL)
                return false;
            // Ten parameters and the enable entry.
            EXPECT_EQ(11u, ZelVectorSize(&list));
            ZelVectorDestruct(&list);
            return true;
        },
        0);
}
} // namespace QUILO_UNITY_ID
} // namespace
