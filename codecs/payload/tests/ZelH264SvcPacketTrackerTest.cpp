/*
 * Feeds hand-built packets to the H.264 SVC packet tracker and checks what it returns and logs,
 * the entries in its window, and the sequence numbers it reports as needed or withdrawn. The
 * tracker tests share a fixture holding the tracker, a report recorder, a log capture and a
 * default layer table. Receive turns a Packet into a PACSI and hands it over, and EntryOf reads
 * back the stored result. An intra packet with a table normally comes first, because later packets
 * take their DQ bounds from it. The last test needs no tracker and drives the DQ lists, layer
 * table and identifier list directly.
 */
#include "codecs/payload/ZelH264SvcPacketTracker.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "codecs/payload/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<std::string> Messages;

// Exclusion lists name a layer by id, while t selects its temporal level. The d and q values
// combine into one DQ value with d in the high four bits, so d 2 and q 1 give 0x21.
struct Layer
{
    uint16_t id;
    uint8_t t, d, q;
};

/* A scalability information table of the given layers. */
struct Ssei
{
    ZelH264LayerParamTable table;
    explicit Ssei(const std::vector<Layer>& layers)
    {
        ZelH264LayerParamTableConstruct(&table, (uint32_t)layers.size(), ZelMallocAllocatorGetDefault());
        for (size_t i = 0; i < layers.size(); ++i)
        {
            // The returned pointer refers to the entry inside the table, so the setters below
            // change the table itself.
            ZelH264LayerParam* p = ZelH264LayerParamTableGetLayer(&table, (uint32_t)i);
            ZelH264LayerParamSetLayerId(p, layers[i].id);
            ZelH264LayerParamSetTemporalId(p, layers[i].t);
            ZelH264LayerParamSetDependencyId(p, layers[i].d);
            ZelH264LayerParamSetQualityId(p, layers[i].q);
        }
    }
    // The destructor releases the table, so a copied wrapper would release the same table a second
    // time.
    Ssei(const Ssei&) = delete;
    Ssei& operator=(const Ssei&) = delete;
    ~Ssei() { ZelH264LayerParamTableDestruct(&table); }
};

/* Two spatial layers at two temporal levels: a base layer frame runs from DQ 0x00 to 0x10. */
const std::vector<Layer> kTwoByTwo = {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 1, 0, 0}, {3, 1, 1, 0}};

// Tests fill this with positional brace lists, so reordering the fields would silently change the
// meaning of every packet. For example, {15, 0, 1, 0, false, true, 1, 1, false} is sequence number
// 15 at DQ 0x10, ending its frame, in IDR period 1 with tl0 1.
struct Packet
{
    uint16_t seq;
    uint8_t t, d, q;
    bool s, e;
    uint16_t idr;
    uint8_t tl0;
    // Becomes the header's idr_flag. It does not attach a table; the caller passes that to Receive
    // separately.
    bool intra;
};

ZelH264LayerIdList ListOf(std::vector<uint16_t> ids)
{
    ZelH264LayerIdList l = {};
    // The count is the full requested size even when the loop below stops at the array's limit, so
    // an overlong request keeps its overlong count without writing past ids.
    l.count = (uint16_t)ids.size();
    for (size_t i = 0; i < ids.size() && i < ZEL_H264_LAYER_ID_LIST_MAX; ++i)
        l.ids[i] = ids[i];
    return l;
}

struct SvcTracker : ::testing::Test
{
    ZelTestAllocator allocator;
    TrackerReports reports;
    ZelH264SvcPacketTracker tracker;
    std::unique_ptr<ZelLogCapture> log;
    Ssei ssei{kTwoByTwo};
    // Window size in packets. Tests compute their jumps from it, so 1002 - capacity is 938 and
    // 1002 + capacity is 1066.
    uint32_t capacity = 64;

    // Logging and the payload module come up before the tracker's log category is captured, and
    // the capture starts before the tracker is constructed so that it covers the tracker's whole
    // life.
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelH264PayloadModuleInitialize());
        log.reset(new ZelLogCapture(ZelH264SvcPacketTrackerGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_DEBUG}));
        ASSERT_NE(nullptr, ZelH264SvcPacketTrackerConstruct(&tracker, capacity, TrackerReports::Needed,
                                                            TrackerReports::NotNeeded, &reports, allocator.get()));
    }
    void TearDown() override
    {
        // The tracker must go first: its destruction reports the withdrawals that the check for
        // open requests relies on. The log capture is dropped before the module and logging shut
        // down.
        ZelH264SvcPacketTrackerDestruct(&tracker);
        EXPECT_EQ(std::vector<std::string>(), reports.faults);
        EXPECT_TRUE(reports.open.empty()) << "destruction withdraws every open request";
        log.reset();
        ZelH264PayloadModuleUninitialize();
        ZelLogUninitialize();
    }
    // Builds a fresh PACSI for each packet and releases it after the call, so nothing carries over
    // between calls except what the tracker stored. Returns the tracker's verdict; a duplicate or
    // too old packet still counts as success and shows only through the duplicate flag.
    bool Receive(const Packet& p, const ZelH264LayerParamTable* table = nullptr,
                 const ZelH264LayerIdList* excluded = nullptr, bool* duplicate = nullptr)
    {
        ZelH264Pacsi pacsi;
        ZelH264PacsiConstruct(&pacsi, ZelMallocAllocatorGetDefault());
        pacsi.header.temporal_id = p.t;
        pacsi.header.dependency_id = p.d;
        pacsi.header.quality_id = p.q;
        pacsi.header.idr_flag = p.intra;
        pacsi.Y = 1;
        pacsi.S = p.s;
        pacsi.E = p.e;
        pacsi.IDRPICID = p.idr;
        pacsi.TL0PICIDX = p.tl0;
        // Starts as true so that a test expecting false passes only if the tracker really wrote
        // the flag.
        ZelBool dup = ZEL_TRUE;
        const ZelBool ok = ZelH264SvcPacketTrackerPacketReceived(&tracker, p.seq, &pacsi, table, excluded, &dup);
        if (duplicate != nullptr)
            *duplicate = dup;
        ZelH264PacsiDestruct(&pacsi);
        return ok;
    }
    const ZelVideoPacketTrackerEntry& EntryOf(uint16_t seq)
    {
        // The cast to int16_t gives the signed distance from the newest packet across the 16-bit
        // wrap. With newest 3 and seq 65534 the difference 65531 becomes -5, five entries back.
        // There is no range check, so seq must lie inside the window.
        const int32_t d = (int16_t)(uint16_t)(seq - tracker.base.entries[tracker.base.newest].sequenceNumber);
        return tracker.base.entries[ZelVideoPacketTrackerIndexAdd(&tracker.base, tracker.base.newest, d)];
    }
    /* The base and enhancement packets of one access unit. */
    bool AccessUnit(uint16_t seq, uint8_t t, uint16_t idr, uint8_t tl0, bool intra = false)
    {
        // Only the first packet of an intra unit carries the table. If it is refused, the && keeps
        // the second packet from being sent.
        return Receive({seq, t, 0, 0, true, false, idr, tl0, intra}, intra ? &ssei.table : nullptr) &&
               Receive({(uint16_t)(seq + 1), t, 1, 0, false, true, idr, tl0, intra});
    }
};

TEST_F(SvcTracker, BoundsFromTheSseiAndAFrameOfTwoLayers)
{
    // At temporal level 0 the table holds layers 0 and 1, so the frame's bounds are 0x00 and 0x10.
    ASSERT_TRUE(Receive({100, 0, 0, 0, true, false, 1, 0, true}, &ssei.table));
    EXPECT_EQ(0x00, EntryOf(100).lowerBound);
    EXPECT_EQ(0x10, EntryOf(100).upperBound);
    EXPECT_EQ(1, tracker.base.completed) << "an intra frame start is where decoding can begin";
    ASSERT_TRUE(Receive({101, 0, 1, 0, false, true, 1, 0, true}));
    EXPECT_EQ(0x10, EntryOf(101).upperBound) << "inherited within the frame";
    // Packet 101 has DQ 0x10, equal to the upper bound, and its E flag set, so it closes the
    // frame.
    EXPECT_TRUE(ZelVideoPacketTrackerIsFrameEnd(&tracker.base, tracker.base.newest));
    EXPECT_EQ(tracker.base.newest, tracker.base.lastCompleted);
    EXPECT_TRUE(reports.needed.empty());
}

TEST_F(SvcTracker, LossRecoveryAndAbandonment)
{
    // Fills 10 to 13: an intra base layer frame, then a frame at temporal level 1. Both are whole,
    // so the first gap below is the only loss.
    ASSERT_TRUE(AccessUnit(10, 0, 1, 0, true));
    ASSERT_TRUE(AccessUnit(12, 1, 1, 0));
    /* 15, the end of the next base layer frame, is lost. */
    ASSERT_TRUE(Receive({14, 0, 0, 0, true, false, 1, 1, false}));
    ASSERT_TRUE(Receive({16, 1, 0, 0, true, false, 1, 1, false}));
    EXPECT_EQ(std::vector<uint16_t>{15}, reports.needed);
    ASSERT_TRUE(Receive({15, 0, 1, 0, false, true, 1, 1, false}));
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_RECEIVED, reports.withdrawn.at(15)) << "a late packet withdraws its request";

    /* 17 (upper temporal layer) and 18 are late; once 18 starts the next base frame, 17 is not needed. */
    ASSERT_TRUE(Receive({19, 0, 1, 0, false, true, 1, 2, false}));
    // The needed list is a history: 15 stays in it although its request was already withdrawn.
    EXPECT_EQ((std::vector<uint16_t>{15, 17, 18}), reports.needed);
    ASSERT_TRUE(Receive({18, 0, 0, 0, true, false, 1, 2, false}));
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_RECEIVED, reports.withdrawn.at(18));
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_NOT_NEEDED, reports.withdrawn.at(17));
    bool duplicate = true;
    ASSERT_TRUE(Receive({17, 1, 1, 0, false, true, 1, 1, false}, nullptr, nullptr, &duplicate));
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(ZEL_VIDEO_PACKET_RECEIVED, EntryOf(17).state) << "an abandoned packet that arrives is recorded";
    EXPECT_EQ(tracker.base.newest, tracker.base.lastCompleted);
}

TEST_F(SvcTracker, DuplicatesOldPacketsAndJumps)
{
    ASSERT_TRUE(Receive({1000, 0, 0, 0, true, false, 1, 0, true}, &ssei.table));
    ASSERT_TRUE(Receive({1002, 0, 1, 0, false, true, 1, 0, true}));
    // Packet 1000 starts the frame at DQ 0x00 and 1002 ends it at 0x10, so the missing 1001 must
    // belong to that same frame.
    ASSERT_EQ(std::vector<uint16_t>{1001}, reports.needed) << "a gap inside a base layer frame";
    bool duplicate = false;
    ASSERT_TRUE(Receive({1002, 0, 1, 0, false, true, 1, 0, true}, nullptr, nullptr, &duplicate));
    EXPECT_TRUE(duplicate);
    const uint32_t newest = tracker.base.newest;
    // This is sequence number 938, exactly one window length behind the newest. It is accepted
    // without error, flagged as a duplicate, and must not move the window.
    ASSERT_TRUE(Receive({(uint16_t)(1002 - capacity), 0, 0, 0, true, false, 1, 0, false}, nullptr, nullptr, &duplicate));
    EXPECT_TRUE(duplicate) << "older than the window";
    EXPECT_EQ(newest, tracker.base.newest);

    // Sequence number 1066 is a full window ahead, so no earlier entry can stay. The open request
    // for 1001 is purged and the new packet lands at index 0. It brings no table, which leaves its
    // bounds unknown.
    ASSERT_TRUE(Receive({(uint16_t)(1002 + capacity), 0, 0, 0, true, false, 1, 7, false}, nullptr, nullptr, &duplicate));
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_PURGED, reports.withdrawn.at(1001)) << "a jump past the window starts anew";
    EXPECT_EQ(0, tracker.base.layerTablePresent) << "and forgets the layer table";
    EXPECT_EQ(0u, tracker.base.newest);
    EXPECT_EQ(ZEL_VIDEO_PACKET_UNKNOWN_BOUND, EntryOf((uint16_t)(1002 + capacity)).lowerBound);
}

TEST_F(SvcTracker, SseiRules)
{
    ASSERT_TRUE(Receive({50, 0, 0, 0, true, false, 1, 0, true}, &ssei.table));
    // A table is accepted only on an intra packet; here the whole call fails.
    ASSERT_FALSE(Receive({51, 0, 1, 0, false, true, 1, 0, false}, &ssei.table));
    EXPECT_EQ("Received packet 51 has SSEI but is not Intra", log->Messages().back());

    /* A newer one replaces the table; a late older one is ignored. */
    Ssei three({{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}});
    ASSERT_TRUE(Receive({54, 0, 0, 0, true, false, 2, 0, true}, &three.table));
    // The highest base level layer of the new table has d 2 and q 0, which gives 0x20.
    EXPECT_EQ(0x20, EntryOf(54).upperBound);
    Ssei one({{0, 0, 0, 0}});
    // The call still succeeds: only the table is passed over, because 53 precedes 54, the packet
    // that supplied the current one. Three layers, not one, must remain.
    ASSERT_TRUE(Receive({53, 0, 0, 0, true, false, 2, 0, true}, &one.table));
    EXPECT_EQ(3u, ZelH264LayerParamTableGetNumLayers(&tracker.layerTable));
    EXPECT_EQ(54, tracker.base.lastSseiSequenceNumber);
}

TEST_F(SvcTracker, ExclusionLists)
{
    /* Without the enhancement layer the base frame ends at DQ 0. */
    ZelH264LayerIdList withoutD1 = ListOf({1, 3});
    ASSERT_TRUE(Receive({200, 0, 0, 0, true, true, 1, 0, true}, &ssei.table, &withoutD1));
    EXPECT_EQ(0x00, EntryOf(200).upperBound);
    EXPECT_TRUE(ZelVideoPacketTrackerIsFrameEnd(&tracker.base, tracker.base.newest));
    ASSERT_TRUE(Receive({201, 0, 0, 0, true, false, 1, 1, false}));
    EXPECT_EQ(0x00, EntryOf(201).upperBound) << "inherited bounds are the previous frame's";

    ZelH264LayerIdList allBase = ListOf({0, 1});
    // The packet brings no table, so the exclusions apply to the one stored from packet 200.
    // Removing layers 0 and 1 leaves nothing at temporal level 0, and without a base layer there
    // are no bounds to work with.
    ASSERT_FALSE(Receive({202, 0, 0, 0, true, false, 1, 1, false}, nullptr, &allBase));
    EXPECT_EQ("Zero TL0 layers", log->Messages().back());

    ZelH264LayerIdList tooLong = ListOf({});
    tooLong.count = ZEL_H264_LAYER_ID_LIST_MAX + 1;
    // Read after the refused packet 202, so the comparison below covers only the call with the
    // overlong list.
    const uint32_t newest = tracker.base.newest;
    ASSERT_FALSE(Receive({203, 0, 0, 0, true, false, 1, 1, false}, nullptr, &tooLong));
    EXPECT_EQ(newest, tracker.base.newest) << "a list past 192 identifiers is refused before anything changes";
}

TEST_F(SvcTracker, RepeatedLayersCannotOverflowADqList)
{
    // One more than the 128 entries a level holds, all at temporal level 0. Repeats are not
    // merged, so the 129th append fails and the packet is refused.
    std::vector<Layer> repeated(129, Layer{0, 0, 0, 0});
    Ssei hostile(repeated);
    ASSERT_FALSE(Receive({300, 0, 0, 0, true, false, 1, 0, true}, &hostile.table));
    EXPECT_EQ("Error constructing DQ table", log->Messages().back());
}

TEST_F(SvcTracker, ForwardChecks)
{
    // Each case starts with 100, then receives 102 or 103 ahead of 101. When 101 arrives at DQ
    // 0x10 it completes the first frame, and the tracker can compare it with what follows. With
    // 102 nothing is missing between them, so any inconsistency is an error. With 103 the lost 102
    // could explain the difference, so the same values are accepted.
    struct Case
    {
        const char* name;
        std::vector<Packet> packets; /* the last one runs the forward check */
        bool ok;
        // Null means that the last packet must log nothing at all.
        const char* message;
    } cases[] = {
        {"next tl0 but temporal layer 1",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {102, 1, 0, 0, true, false, 1, 1, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         false,
         "Packet 102 has tl0 1 incremented from previous tl0 0, but is t layer 1 with no missing packets."},
        {"the same with a loss between",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {103, 1, 0, 0, true, false, 1, 1, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         true,
         nullptr},
        {"tl0 jumping by 2",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {102, 0, 0, 0, true, false, 1, 2, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         false,
         "Packet 102 has tl0 2 when previous tl0 was 0 with no missing packets."},
        {"new IDR period on a non-intra packet",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {102, 0, 0, 0, true, false, 2, 0, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         false,
         "Non-Intra packet 102 has idr pic id 2 when previous idr pic id was 1 with no missing packets."},
        {"the same with a loss between",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {103, 0, 0, 0, true, false, 2, 0, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         true,
         nullptr},
        {"next frame without its start",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {102, 0, 0, 0, false, false, 1, 1, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         false,
         "Packet 102 is first with tl0 1 / idr 1, but is not start with no missing packets"},
        {"next frame starting at another layer",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {102, 0, 1, 0, true, false, 1, 1, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         false,
         "Packet 102 is first with tl0 1 / idr 1, but its d/q layers 1/0 do not match startDq 0x00 with no missing packets"},
        {"consistent next frame takes the bounds",
         {{100, 0, 0, 0, true, false, 1, 0, true}, {102, 0, 0, 0, true, false, 1, 1, false}, {101, 0, 1, 0, false, true, 1, 0, true}},
         true,
         nullptr},
    };
    for (const Case& c : cases)
    {
        ZelH264SvcPacketTrackerReset(&tracker, ZEL_TRUE, ZEL_FALSE);
        // Results of the leading packets are not checked here; only the last packet is judged.
        for (size_t i = 0; i + 1 < c.packets.size(); ++i)
            Receive(c.packets[i], i == 0 ? &ssei.table : nullptr);
        // Counted after the leading packets, so only messages from the last one are compared.
        const auto before = log->Messages().size();
        EXPECT_EQ(c.ok, Receive(c.packets.back())) << c.name;
        const auto all = log->Messages();
        if (c.message != nullptr)
            EXPECT_EQ(Messages{c.message}, Messages(all.begin() + before, all.end())) << c.name;
        else
            EXPECT_EQ(before, all.size()) << c.name;
        // Limited to accepted cases where 102 directly follows 101. The table came with 100, so an
        // upper bound of 0x10 on 102 shows that the bounds travelled forward through 101.
        if (c.ok && c.message == nullptr && c.packets[1].seq == 102)
            EXPECT_EQ(0x10, EntryOf(102).upperBound) << c.name;
    }
}

TEST_F(SvcTracker, RandomSequencesKeepTheInvariants)
{
    // The fixed seed makes every run repeat the same sequences, so a failing round can be
    // reproduced.
    std::mt19937 random(119);
    for (int round = 0; round < 40; ++round)
    {
        ZelH264SvcPacketTrackerReset(&tracker, ZEL_TRUE, ZEL_FALSE);
        // Faults are not cleared between rounds, so TearDown still sees those from every round.
        reports.needed.clear();
        reports.withdrawn.clear();
        /* Access units of two packets; every 16th an IDR with its table. */
        std::vector<Packet> stream;
        // A random start lets sequence numbers wrap past 65535 in the middle of a stream. Each
        // stream has 240 packets against a window of 64, so old entries must also be pushed out.
        uint16_t seq = (uint16_t)(random() % 65536);
        uint8_t tl0 = 0;
        for (int au = 0; au < 120; ++au)
        {
            // Since 16 is even, intra units always fall on temporal level 0.
            const bool intra = au % 16 == 0;
            const uint8_t t = au % 2;
            // tl0 advances only with base layer frames and runs on across IDR periods: units 0 and
            // 1 have 0, units 2 and 3 have 1, and unit 16 has 8.
            if (t == 0 && au > 0)
                ++tl0;
            stream.push_back({seq++, t, 0, 0, true, false, (uint16_t)(au / 16), tl0, intra});
            stream.push_back({seq++, t, 1, 0, false, true, (uint16_t)(au / 16), tl0, intra});
        }
        /* Loss, duplicates, swaps of neighbours. */
        FeedImpaired(random, stream, reports,
                     [&](const Packet& p) { Receive(p, p.intra && p.s ? &ssei.table : nullptr); });
        // Stops at the first failing round, so that later rounds do not bury the cause.
        ASSERT_FALSE(HasFailure()) << "round " << round;
    }
}

TEST(H264DqLists, LevelsRangesAndTheLayerTable)
{
    ZelH264DqLists lists;
    ZelH264DqListsConstruct(&lists);
    EXPECT_EQ(0u, ZelH264DqListsGetCount(&lists, 8)) << "an invalid level";
    // 255 is the answer for a position that holds no entry.
    EXPECT_EQ(255, ZelH264DqListsGetDq(&lists, 0, 0));
    for (int k = 0; k < ZEL_H264_DQ_LIST_MAX; ++k)
        ASSERT_TRUE(ZelH264DqListsAppend(&lists, 7, (uint8_t)k));
    // Values 0 to 127 have filled level 7, the last valid level. A full level and an invalid level
    // are both refused by a false return.
    EXPECT_FALSE(ZelH264DqListsAppend(&lists, 7, 0)) << "a level holds 128";
    EXPECT_FALSE(ZelH264DqListsAppend(&lists, 8, 0));
    EXPECT_EQ(127, ZelH264DqListsGetDq(&lists, 7, 127));
    EXPECT_EQ(255, ZelH264DqListsGetDq(&lists, 7, 128));

    /* Table order within a level, exclusions skipped, and a temporal id above 7 ends the filling. */
    Ssei table({{10, 1, 1, 0}, {11, 0, 0, 0}, {12, 0, 2, 1}, {13, 1, 0, 0}, {14, 0, 1, 0}, {15, 0, 3, 0}});
    // Written straight into the field of the last layer, 15. The build below still succeeds, but
    // that layer reaches no list.
    ZelH264LayerParamTableGetLayer(&table.table, 5)->temporal_id = 8;
    const ZelH264LayerIdList excluded = ListOf({14});
    ASSERT_TRUE(ZelH264LayerParamTableBuildDqLists(&table.table, &excluded, &lists));
    ASSERT_EQ(2u, ZelH264DqListsGetCount(&lists, 0));
    EXPECT_EQ(0x00, ZelH264DqListsGetDq(&lists, 0, 0));
    // Layer 12 with d 2 and q 1. It comes second because layer 14, at the same level, is excluded.
    EXPECT_EQ(0x21, ZelH264DqListsGetDq(&lists, 0, 1));
    ASSERT_EQ(2u, ZelH264DqListsGetCount(&lists, 1));
    // Layer 10 precedes layer 13 in the table, so 0x10 comes before 0x00: a level is not sorted by
    // DQ.
    EXPECT_EQ(0x10, ZelH264DqListsGetDq(&lists, 1, 0));
    ZelH264DqListsDestruct(&lists);

    ZelH264LayerIdList source = ListOf({1, 2, 3}), copy = {};
    ASSERT_EQ(&copy, ZelH264LayerIdListCopy(&copy, &source));
    EXPECT_EQ(3, copy.count);
    EXPECT_EQ(3, copy.ids[2]);
    // Only the count is made invalid, so the refusal must come from the count check and happen
    // before the destination is written.
    source.count = ZEL_H264_LAYER_ID_LIST_MAX + 1;
    EXPECT_EQ(nullptr, ZelH264LayerIdListCopy(&copy, &source));
    EXPECT_EQ(3, copy.count) << "a refused list leaves the destination";
}

} // namespace QUILO_UNITY_ID
} // namespace
