/*
 * Exercises the show-parameter record, a presence word followed by thirteen uint32_t values,
 * through its protocol form, its comparisons, merging, defaults and conversions from source and
 * view records. The protocol round trip, merging and defaults are judged with
 * ZelShowParametersEqual, so those tests lean on what the comparison cases establish. The
 * converters between record types are compared word by word instead, against targets filled with a
 * byte pattern beforehand. A presence bit decides whether a value counts, and a width and its
 * height share one bit, so eleven bits cover the thirteen values.
 */
#include "schemas/Protocol/ZelShowParameters.h"

#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "schemas/Protocol/tests/ZelProtocolTestRoot.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_PROTOCOL_NAMESPACE

// A pointer to member, so a table row can name a field and its value as plain data and Record_ can
// store it without a switch.
typedef uint32_t ZelShowParameters::*Field_;

/* A record with the given presence word and field values; the rest zero. */
ZelShowParameters Record_(uint32_t presence, std::initializer_list<std::pair<Field_, uint32_t>> fields = {})
{
    ZelShowParameters p = {};
    // Presence is taken as given, not derived from the listed fields. A case can therefore give a
    // field a value while its bit is clear, or set a bit and leave the value zero.
    p.presence = presence;
    for (const auto& f : fields)
        p.*f.first = f.second;
    return p;
}
const Field_ kPref = &ZelShowParameters::preference, kWsW = &ZelShowParameters::windowSizeWidth,
             kWsH = &ZelShowParameters::windowSizeHeight, kFps = &ZelShowParameters::framesPerSec,
             kMinWsW = &ZelShowParameters::minWindowSizeWidth, kMinWsH = &ZelShowParameters::minWindowSizeHeight,
             kMinFps = &ZelShowParameters::minFramesPerSec, kTst = &ZelShowParameters::temporalSpatialTradeoff,
             kCid = &ZelShowParameters::connectionId;

std::string Written_(const ZelSharedPtr* h)
{
    return TestWritten([&](ZelString* out) { return ZelProtocolShowParametersWrite(h, "params", NULL, NS_, NS_, 0, out); });
}

// All eleven presence bits are set and every value is non-zero, so a field lost in a conversion
// cannot pass for one that was zero anyway.
ZelShowParameters Full_()
{
    ZelShowParameters p = {0x7FF, 5, 1280, 720, 30, 27648000, 2000, 320, 180, 5, 100, 64, 9, 3};
    return p;
}
TEST(ZelShowParameters, ProtocolRoundTripKeepsEveryFieldAndDropsUnknowns)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelShowParameters full = Full_();
    ZelShowParameters none = Record_(0);
    // The two extremes: every field present, and none. The handle is built, read back and released
    // separately for each.
    for (const ZelShowParameters* p : {&full, &none})
    {
        ZelSharedPtr h;
        ASSERT_NE(nullptr, ZelProtocolShowParametersConstructFromShowParameters(&h, p, a));
        ZelShowParameters back;
        // The stale bits must be overwritten by the reader, not added to. For the empty record the
        // comparison would otherwise see 0xDEAD against 0 and fail.
        back.presence = 0xDEAD;
        ASSERT_EQ(&back, ZelShowParametersConstructFromProtocol(&back, &h, a));
        EXPECT_TRUE(ZelShowParametersEqual(p, &back)) << std::hex << back.presence;
        if (p == &none)
        {
            // A record without fields still writes its element, with no children, rather than
            // nothing at all.
            EXPECT_EQ("<params xmlns=\"" NS_ "\"></params>", Written_(&h));
        }
        ZelSharedPtrDestruct(&h);
    }

    // Unknown children and attributes have no place in the record, so they do not come back.
    ZelSharedPtr* parsed = kZelProtocolTestShowParametersRoot.ParseCStr(
        "<params xmlns=\"" NS_ "\" odd=\"1\"><fps>30</fps><cid>2</cid><bogus>1</bogus><bw>5</bw></params>",
        a);
    ASSERT_NE(nullptr, parsed);
    ZelShowParameters p;
    ZelShowParametersConstructFromProtocol(&p, parsed, a);
    // The record consists of plain words, so the parse result can be freed before the values are
    // checked.
    kZelProtocolTestShowParametersRoot.FreeParseResult(parsed);
    // The input uses the short names fps and cid, while the text written further down uses
    // framesPerSec and connectionId. The odd attribute, bogus and bw set no presence bit.
    EXPECT_EQ(ZEL_SHOWPARAMETERS_FRAMESPERSEC | ZEL_SHOWPARAMETERS_CONNECTIONID, p.presence);
    EXPECT_EQ(30u, p.framesPerSec);
    EXPECT_EQ(2u, p.connectionId);
    ZelSharedPtr h;
    ASSERT_NE(nullptr, ZelProtocolShowParametersConstructFromShowParameters(&h, &p, a));
    EXPECT_EQ("<params xmlns=\"" NS_ "\"><framesPerSec>30</framesPerSec><connectionId>2</connectionId></params>", Written_(&h));
    ZelSharedPtrDestruct(&h);

    // A handle that holds nothing reads as no limits.
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    // The low bits are set beforehand to show that reading an empty handle clears the word instead
    // of leaving it alone.
    p.presence = 7;
    ZelShowParametersConstructFromProtocol(&p, &empty, a);
    EXPECT_EQ(0u, p.presence);
}

// Builds the protocol form with an allocator that can fail and checks that whatever survives is
// correct. Two outcomes of a failure are accepted: no handle at all, or a handle with some
// children missing.
TEST(ZelShowParameters, ConversionUnderFailingAllocations)
{
    ZelShowParameters full = Full_();
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr h;
            // When construction returns NULL there is no handle to release, so the run ends before
            // ZelSharedPtrDestruct.
            if (ZelProtocolShowParametersConstructFromShowParameters(&h, &full, allocator.get()) == NULL)
                return false;
            ZelShowParameters back;
            // The sweep's allocator is not passed here; it is handed only to the construction
            // above.
            ZelShowParametersConstructFromProtocol(&back, &h, NULL);
            // The values are already copied into back, so the handle can go before the checks, and
            // no failed expectation can skip its release.
            ZelSharedPtrDestruct(&h);
            // A child that could not be stored is absent; what is present is right.
            EXPECT_EQ(0u, back.presence & ~full.presence);
            if ((back.presence & ZEL_SHOWPARAMETERS_WINDOWSIZE) != 0)
            {
                EXPECT_EQ(1280u, back.windowSizeWidth);
            }
            if ((back.presence & ZEL_SHOWPARAMETERS_MINWINDOWSIZE) != 0)
            {
                EXPECT_EQ(180u, back.minWindowSizeHeight);
            }
            // True only when all eleven bits came back. A run that lost, say, the window size
            // child passes the checks above but still reports itself incomplete.
            return back.presence == full.presence;
        },
        1);
}

// Each row gives the result of both comparisons for the same ordered pair. The exact one looks at
// presence and at the fields whose bits are set; the tolerant one also needs equal presence but
// disregards connectionId.
TEST(ZelShowParameters, ExactAndTolerantComparison)
{
    const uint32_t FPS = ZEL_SHOWPARAMETERS_FRAMESPERSEC, PREF = ZEL_SHOWPARAMETERS_PREFERENCE,
                   WS = ZEL_SHOWPARAMETERS_WINDOWSIZE, CID = ZEL_SHOWPARAMETERS_CONNECTIONID,
                   TST = ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF;
    // The rate and size rows fit a tolerance of one twentieth of the first value, rounded down: 30
    // and 20 allow 1, 19 allows 0, 720 allows 36, so 750 passes and 760 fails. Argument order
    // therefore matters for them. Preference behaves differently: a distance of 3 passes in both
    // directions and 4 fails.
    const struct
    {
        const char* what;
        ZelShowParameters a, b;
        bool equal, almost;
    } cases[] = {
        {"fps 30/31", Record_(FPS, {{kFps, 30}}), Record_(FPS, {{kFps, 31}}), false, true},
        {"fps 30/32", Record_(FPS, {{kFps, 30}}), Record_(FPS, {{kFps, 32}}), false, false},
        {"fps 20/19", Record_(FPS, {{kFps, 20}}), Record_(FPS, {{kFps, 19}}), false, true},
        {"fps 19/20: tolerance from the first", Record_(FPS, {{kFps, 19}}), Record_(FPS, {{kFps, 20}}), false, false},
        {"preference 7/10", Record_(PREF, {{kPref, 7}}), Record_(PREF, {{kPref, 10}}), false, true},
        {"preference 7/11", Record_(PREF, {{kPref, 7}}), Record_(PREF, {{kPref, 11}}), false, false},
        {"preference 10/7", Record_(PREF, {{kPref, 10}}), Record_(PREF, {{kPref, 7}}), false, true},
        {"tradeoff 15/11", Record_(TST, {{kTst, 15}}), Record_(TST, {{kTst, 11}}), false, false},
        {"connectionId only", Record_(CID, {{kCid, 1}}), Record_(CID, {{kCid, 2}}), false, true},
        {"cleared fields ignored", Record_(FPS, {{kFps, 30}, {kPref, 3}, {kWsW, 1}}),
         Record_(FPS, {{kFps, 30}, {kPref, 4}, {kWsW, 2}}), true, true},
        {"presence differs", Record_(FPS | PREF, {{kFps, 30}, {kPref, 7}}), Record_(FPS, {{kFps, 30}, {kPref, 7}}),
         false, false},
        {"height out of tolerance", Record_(WS, {{kWsW, 1280}, {kWsH, 720}}), Record_(WS, {{kWsW, 1280}, {kWsH, 760}}),
         false, false},
        {"both within tolerance", Record_(WS, {{kWsW, 1280}, {kWsH, 720}}), Record_(WS, {{kWsW, 1300}, {kWsH, 750}}),
         false, true},
        {"bits above 0x400 compared", Record_(0x800), Record_(0), false, false},
    };
    for (const auto& c : cases)
    {
        // The cast reduces the result to true or false, so the check does not depend on which
        // non-zero number means true.
        EXPECT_EQ(c.equal, (bool)ZelShowParametersEqual(&c.a, &c.b)) << c.what;
        EXPECT_EQ(c.almost, (bool)ZelShowParametersAlmostEqual(&c.a, &c.b)) << c.what;
    }
}

// Merges s into d and compares d with the expected record. The larger window size, rate or
// preference wins, and the smaller size or rate ends up as the minimum. An existing connectionId
// in d is kept; one from s is taken only when d has none.
TEST(ZelShowParameters, Merge)
{
    const uint32_t FPS = ZEL_SHOWPARAMETERS_FRAMESPERSEC, MFPS = ZEL_SHOWPARAMETERS_MINFRAMESPERSEC,
                   WS = ZEL_SHOWPARAMETERS_WINDOWSIZE, MWS = ZEL_SHOWPARAMETERS_MINWINDOWSIZE,
                   PREF = ZEL_SHOWPARAMETERS_PREFERENCE, CID = ZEL_SHOWPARAMETERS_CONNECTIONID;
    // Sizes and rates differ when both sides are equal: 640x360 twice gives no minimum, but 30
    // twice gives a minimum of 30. A lower incoming rate also pulls down an existing minimum, as
    // 30 with minimum 15 merged with 10 gives 30 and 10. A rate arriving without a minimum serves
    // as its own.
    const struct
    {
        const char* what;
        ZelShowParameters d, s, expected;
    } cases[] = {
        {"window sizes give a minimum", Record_(WS, {{kWsW, 1280}, {kWsH, 720}}), Record_(WS, {{kWsW, 640}, {kWsH, 360}}),
         Record_(WS | MWS, {{kWsW, 1280}, {kWsH, 720}, {kMinWsW, 640}, {kMinWsH, 360}})},
        {"equal window sizes give none", Record_(WS, {{kWsW, 640}, {kWsH, 360}}), Record_(WS, {{kWsW, 640}, {kWsH, 360}}),
         Record_(WS, {{kWsW, 640}, {kWsH, 360}})},
        {"equal rates give a minimum", Record_(FPS, {{kFps, 30}}), Record_(FPS, {{kFps, 30}}),
         Record_(FPS | MFPS, {{kFps, 30}, {kMinFps, 30}})},
        {"rates with minimums", Record_(FPS | MFPS, {{kFps, 30}, {kMinFps, 15}}), Record_(FPS, {{kFps, 10}}),
         Record_(FPS | MFPS, {{kFps, 30}, {kMinFps, 10}})},
        {"rate into none takes its minimum", Record_(PREF, {{kPref, 7}}), Record_(FPS | MFPS, {{kFps, 30}, {kMinFps, 5}}),
         Record_(PREF | FPS | MFPS, {{kPref, 7}, {kFps, 30}, {kMinFps, 5}})},
        {"into empty copies", Record_(0), Record_(FPS | CID, {{kFps, 30}, {kCid, 4}}),
         Record_(FPS | CID | MFPS, {{kFps, 30}, {kMinFps, 30}, {kCid, 4}})},
        {"empty source changes nothing", Record_(PREF | CID, {{kPref, 7}, {kCid, 2}}), Record_(0),
         Record_(PREF | CID, {{kPref, 7}, {kCid, 2}})},
        {"connectionId kept, larger preference", Record_(PREF | CID, {{kPref, 7}, {kCid, 2}}),
         Record_(PREF | CID, {{kPref, 9}, {kCid, 3}}), Record_(PREF | CID, {{kPref, 9}, {kCid, 2}})},
    };
    for (const auto& c : cases)
    {
        // The merge writes into its first argument and the table is const, so each case works on a
        // copy.
        ZelShowParameters d = c.d;
        ZelShowParametersMerge(&d, &c.s);
        EXPECT_TRUE(ZelShowParametersEqual(&c.expected, &d)) << c.what << " presence " << std::hex << d.presence;
    }
}

TEST(ZelShowParameters, DefaultsFillOnlyAbsentFields)
{
    ZelShowParameters p = Record_(0);
    ZelShowParametersSetDefaults(&p);
    const uint32_t all = 0xFFFFFFFFu;
    // Presence 0x3FF is every field but the connection, which gets no default. Upper limits become
    // all ones, minimums become zero but count as present, preference becomes 7 and the trade-off
    // 15.
    ZelShowParameters expected = {0x3FF, 7, all, all, all, all, all, 0, 0, 0, 0, 0, 15, 0};
    EXPECT_TRUE(ZelShowParametersEqual(&expected, &p));

    ZelShowParameters kept =
        Record_(ZEL_SHOWPARAMETERS_FRAMESPERSEC | ZEL_SHOWPARAMETERS_CONNECTIONID, {{kFps, 24}, {kCid, 6}});
    ZelShowParametersSetDefaults(&kept);
    // 0x3FF from the defaults plus the connection bit 0x400 that the record already had.
    EXPECT_EQ(0x7FFu, kept.presence);
    EXPECT_EQ(24u, kept.framesPerSec);
    EXPECT_EQ(6u, kept.connectionId);
    EXPECT_EQ(7u, kept.preference);
}

TEST(ZelShowParameters, SourceConstructStoresItsArgumentsInRecordOrder)
{
    ZelSourceShowParameters p;
    // The fill makes a word the constructor skips show up as 0xA5A5A5A5 in the memcmp below.
    // Comparing whole objects is valid because the size assertion rules out padding.
    memset(&p, 0xA5, sizeof p);
    ASSERT_EQ(&p, ZelSourceShowParametersConstruct(&p, 0x1FFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
    // Nine mask bits describe eleven values, since each of the two sizes takes one bit for its
    // width and height.
    const uint32_t expected[] = {0x1FFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    static_assert(sizeof(ZelSourceShowParameters) == 12 * sizeof(uint32_t), "a mask and eleven values");
    static_assert(sizeof expected == sizeof p, "one word per field");
    EXPECT_EQ(0, memcmp(expected, &p, sizeof p));
    EXPECT_EQ(7u, p.minWindowSizeWidth) << "the second pair's first value";
}

TEST(ZelShowParameters, FromSourceRecordKeepsEveryValueAndLeavesTradeoffAndConnectionAbsent)
{
    ZelSourceShowParameters source;
    ZelSourceShowParametersConstruct(&source, 0x1FFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    ZelShowParameters p;
    memset(&p, 0xA5, sizeof p);
    ASSERT_EQ(&p, ZelShowParametersConstructFromSourceShowParameters(&p, &source));
    // The two trailing zeros are the trade-off and the connection. They have no source value, yet
    // must be written as zero rather than left with the fill.
    const uint32_t expected[] = {0x1FFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0};
    static_assert(sizeof expected == sizeof p, "one word per field");
    EXPECT_EQ(0, memcmp(expected, &p, sizeof p));

    // Stray bits above the eleven values must not read as a trade-off or a connection.
    ZelSourceShowParametersConstruct(&source, ZEL_SHOWPARAMETERS_PREFERENCE | 0xFFFFFE00u, 9, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0);
    // 0xFFFFFE00 is every bit outside 0x1FF, including 0x200 for the trade-off and 0x400 for the
    // connection. The converter has to cut the mask to its low nine bits, leaving just the
    // preference.
    ZelShowParametersConstructFromSourceShowParameters(&p, &source);
    EXPECT_EQ(ZEL_SHOWPARAMETERS_PREFERENCE, p.presence);
    EXPECT_EQ(9u, p.preference);

    EXPECT_EQ(nullptr, ZelShowParametersConstructFromSourceShowParameters(&p, nullptr))
        << "no parameters stays none";
}

TEST(ZelShowParameters, ViewRecordConvertsBothWaysBitForBitWithTheConnectionLeftOut)
{
    static_assert(sizeof(ZelViewParameters) == 13 * sizeof(uint32_t), "flags and twelve values");

    // Every word of a view request lands in the show word of the same value, tsto in the trade-off.
    ZelViewParameters view = {0x3FFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ZelShowParameters show;
    memset(&show, 0xA5, sizeof show);
    ASSERT_EQ(&show, ZelShowParametersConstructFromViewParameters(&show, &view));
    const uint32_t shown[] = {0x3FFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0};
    static_assert(sizeof shown == sizeof show, "one word per field");
    EXPECT_EQ(0, memcmp(shown, &show, sizeof show));

    // Presence is now 0x7FF. The way back must drop both the bit and the value, giving flags 0x3FF
    // and the original view word for word.
    show.connectionId = 77;
    show.presence |= ZEL_SHOWPARAMETERS_CONNECTIONID;
    ZelViewParameters back;
    memset(&back, 0xA5, sizeof back);
    ASSERT_EQ(&back, ZelViewParametersConstructFromShowParameters(&back, &show));
    EXPECT_EQ(0, memcmp(&view, &back, sizeof back)) << "the connection has no word here";

    // Each flag alone, both ways; a pair's bit covers both of its values.
    const struct
    {
        uint32_t view;
        uint32_t show;
    } bits[] = {
        {ZEL_VIEW_PREFERENCE, ZEL_SHOWPARAMETERS_PREFERENCE},
        {ZEL_VIEW_SIZE, ZEL_SHOWPARAMETERS_WINDOWSIZE},
        {ZEL_VIEW_FRAMERATE, ZEL_SHOWPARAMETERS_FRAMESPERSEC},
        {ZEL_VIEW_PIXELRATE, ZEL_SHOWPARAMETERS_PIXELRATE},
        {ZEL_VIEW_BANDWIDTH, ZEL_SHOWPARAMETERS_BANDWIDTH},
        {ZEL_VIEW_MINSIZE, ZEL_SHOWPARAMETERS_MINWINDOWSIZE},
        {ZEL_VIEW_MINFRAMERATE, ZEL_SHOWPARAMETERS_MINFRAMESPERSEC},
        {ZEL_VIEW_MINPIXELRATE, ZEL_SHOWPARAMETERS_MINPIXELRATE},
        {ZEL_VIEW_MINBANDWIDTH, ZEL_SHOWPARAMETERS_MINBANDWIDTH},
        {ZEL_VIEW_TSTO, ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF},
    };
    // Testing one flag at a time catches two swapped bits, which the full mask 0x3FF would hide.
    for (const auto& b : bits)
    {
        view.flags = b.view;
        ZelShowParametersConstructFromViewParameters(&show, &view);
        EXPECT_EQ(b.show, show.presence) << std::hex << b.view;
        // Set again from the table so that a wrong result in the first direction does not carry
        // over into the second.
        show.presence = b.show;
        ZelViewParametersConstructFromShowParameters(&back, &show);
        EXPECT_EQ(b.view, back.flags) << std::hex << b.show;
    }

    // Stray view bits must not read as a connection, and a connection bit stays behind.
    view.flags = ZEL_VIEW_PREFERENCE | 0xFFFFFC00u;
    // The stray bits are all those above 0x3FF, so they include 0x400, which the show record would
    // read as a connection.
    ZelShowParametersConstructFromViewParameters(&show, &view);
    EXPECT_EQ(ZEL_SHOWPARAMETERS_PREFERENCE, show.presence);
    EXPECT_EQ(0u, show.connectionId);
    show.presence = ZEL_SHOWPARAMETERS_CONNECTIONID | 0xFFFFF800u;
    ZelViewParametersConstructFromShowParameters(&back, &show);
    // None of the bits set in show has a counterpart among the view flags, so nothing remains.
    EXPECT_EQ(0u, back.flags);

    EXPECT_EQ(nullptr, ZelShowParametersConstructFromViewParameters(&show, nullptr))
        << "no parameters stays none";
    EXPECT_EQ(nullptr, ZelViewParametersConstructFromShowParameters(&back, nullptr))
        << "no parameters stays none";
}

} // namespace QUILO_UNITY_ID
} // namespace
