#include "codecs/payload/ZelVp9PacketTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "codecs/payload/ZelVideoPayload.h"
#include "codecs/payload/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdio.h>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<std::string> Messages;

struct Vp9Packet
{
    uint16_t seq;
    uint8_t tid, sid;
    bool b, e, marker;
    bool d;     /* depends on the lower spatial layer */
    bool inter; /* P */
    uint8_t tl0;
    bool flexible = false;
    bool layerIndices = true;
};

struct Vp9Tracker : ::testing::Test
{
    ZelTestAllocator allocator;
    TrackerReports reports;
    ZelVp9PacketTracker tracker;
    std::unique_ptr<ZelLogCapture> log;
    const uint32_t capacity = 64;

    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelVp9PayloadInitialize());
        log.reset(new ZelLogCapture(ZelVp9PacketTrackerGetLogCategory(), {ZEL_LOGLEVEL_DEBUG}));
        ASSERT_NE(nullptr, ZelVp9PacketTrackerConstruct(&tracker, capacity, TrackerReports::Needed,
                                                        TrackerReports::NotNeeded, &reports, allocator.get()));
    }
    void TearDown() override
    {
        ZelVp9PacketTrackerDestruct(&tracker);
        EXPECT_EQ(std::vector<std::string>(), reports.faults);
        EXPECT_TRUE(reports.open.empty()) << "destruction withdraws every open request";
        log.reset();
        ZelVp9PayloadUninitialize();
        ZelLogUninitialize();
    }
    bool Receive(const Vp9Packet& p, bool* duplicate = nullptr)
    {
        ZelVp9PayloadDescriptor d;
        memset(&d, 0, sizeof d);
        d.I = 1;
        d.P = p.inter;
        d.L = p.layerIndices;
        d.F = p.flexible;
        d.B = p.b;
        d.E = p.e;
        d.TID = p.tid;
        d.SID = p.sid;
        d.D = p.d;
        d.TL0PICIDX = p.tl0;
        ZelBool dup = ZEL_TRUE;
        const ZelBool ok = ZelVp9PacketTrackerPacketReceived(&tracker, p.seq, p.marker, &d, &dup);
        if (duplicate != nullptr)
            *duplicate = dup;
        return ok;
    }
    uint32_t IndexOf(uint16_t seq)
    {
        const int32_t d = (int16_t)(uint16_t)(seq - tracker.base.entries[tracker.base.newest].sequenceNumber);
        return ZelVideoPacketTrackerIndexAdd(&tracker.base, tracker.base.newest, d);
    }
};

/* The payload unit registers both of its categories, so that a log filter can name them. The names are
   looked up before any getter runs: a getter registers its category by itself when the unit did not. */
TEST(Vp9PayloadUnit, RegistersItsCategories)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_EQ(-1, ZelLogFindCategory("ZelVp9Payload")) << "the log must start without the unit's categories";
    ASSERT_TRUE(ZelVp9PayloadInitialize());
    const struct
    {
        const char* name;
        const char* description;
        int (*number)(void);
    } categories[] = {
        {"ZelVp9Payload", "VP9 Payload Formatting", ZelVp9PayloadGetLogCategory},
        {"ZelVp9PacketTracker", "State of received and non-received packets in a VP9 RTP stream",
         ZelVp9PacketTrackerGetLogCategory},
    };
    int found[2];
    for (size_t i = 0; i < 2; ++i)
        found[i] = ZelLogFindCategory(categories[i].name);
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(categories[i].name);
        ASSERT_GE(found[i], 0);
        EXPECT_EQ(found[i], categories[i].number());
        EXPECT_STREQ(categories[i].description, ZelLogGetCategoryDescription(found[i]));
    }
    ZelVp9PayloadUninitialize();
    ZelLogUninitialize();
}

/* A category the log cannot take fails the start, and the start is not counted: the next start, with
   room in the log, registers both. */
TEST(Vp9PayloadUnit, FullCategoryTableFailsTheStart)
{
    ASSERT_TRUE(ZelLogInitialize());
    /* what the unit starts before its own entries is running, its categories in, before the table fills */
    ASSERT_TRUE(ZelUtilityModuleInitialize());
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelVideoPayloadModuleInitialize());
    static char names[ZEL_LOG_CATEGORY_MAX][24];
    for (uint32_t i = 0; ZelLogGetCategoryCount() < ZEL_LOG_CATEGORY_MAX; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "Vp9PayloadFill%u", i);
        ASSERT_GE(ZelLogRegisterCategory(names[i], "fill"), 0);
    }
    EXPECT_FALSE(ZelVp9PayloadInitialize());
    EXPECT_EQ(-1, ZelLogFindCategory("ZelVp9Payload"));
    ZelVideoPayloadModuleUninitialize();
    ZelOsUninitialize();
    ZelUtilityModuleUninitialize();
    ZelLogUninitialize();

    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelVp9PayloadInitialize());
    EXPECT_GE(ZelLogFindCategory("ZelVp9Payload"), 0);
    EXPECT_GE(ZelLogFindCategory("ZelVp9PacketTracker"), 0);
    ZelVp9PayloadUninitialize();
    ZelLogUninitialize();
}

TEST_F(Vp9Tracker, SuperframeStartsAndEnds)
{
    /* A key picture of two spatial layers, one packet each. */
    ASSERT_TRUE(Receive({10, 0, 0, true, true, false, false, false, 0}));
    EXPECT_EQ(1, tracker.base.completed);
    EXPECT_TRUE(ZelVideoPacketTrackerIsFrameStart(&tracker.base, IndexOf(10)));
    EXPECT_FALSE(ZelVideoPacketTrackerIsFrameEnd(&tracker.base, IndexOf(10))) << "E without the marker";
    ASSERT_TRUE(Receive({11, 0, 1, true, true, true, true, false, 0}));
    EXPECT_FALSE(ZelVideoPacketTrackerIsFrameStart(&tracker.base, IndexOf(11))) << "B of a layer that depends on another";
    EXPECT_TRUE(ZelVideoPacketTrackerIsFrameEnd(&tracker.base, IndexOf(11)));
    /* Knows where its superframe starts, not where it ends: that is enough to complete. */
    ASSERT_TRUE(Receive({12, 0, 0, true, false, false, false, true, 1}));
    EXPECT_TRUE(ZelVideoPacketTrackerIsFrameStart(&tracker.base, IndexOf(12)));
    EXPECT_EQ(IndexOf(12), tracker.base.lastCompleted);
}

TEST_F(Vp9Tracker, FirstPacketAndWindow)
{
    ASSERT_TRUE(Receive({500, 0, 0, true, false, false, false, true, 3}));
    EXPECT_EQ(0, tracker.base.completed) << "an inter packet is no place to start decoding";
    ASSERT_TRUE(Receive({501, 0, 0, true, true, false, false, false, 4}));
    EXPECT_EQ(1, tracker.base.completed);
    bool duplicate = false;
    ASSERT_TRUE(Receive({501, 0, 0, true, true, false, false, false, 4}, &duplicate));
    EXPECT_TRUE(duplicate);
    ASSERT_TRUE(Receive({(uint16_t)(501 - capacity), 0, 0, true, true, true, false, true, 4}, &duplicate));
    EXPECT_TRUE(duplicate) << "older than the window";
    ASSERT_TRUE(Receive({503, 0, 1, true, true, true, true, false, 4}, &duplicate));
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(1u, reports.open.count(502)) << "a gap inside a superframe";
    ASSERT_TRUE(Receive({(uint16_t)(503 + capacity), 0, 0, true, true, true, false, true, 9}));
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_PURGED, reports.withdrawn.at(502)) << "a jump past the window starts anew";
    EXPECT_EQ(0u, tracker.base.newest);
}

TEST_F(Vp9Tracker, Tl0IndexChecks)
{
    struct Case
    {
        const char* name;
        std::vector<Vp9Packet> packets; /* the last one runs the check */
        bool ok;
        const char* message;
    } cases[] = {
        {"TL0 index jumping by 2",
         {{100, 0, 0, true, true, true, false, false, 0}, {102, 0, 0, true, true, true, false, true, 2},
          {101, 0, 0, true, true, true, false, true, 0}},
         false,
         "Packet 102 has tl0 2 when previous tl0 was 0 with no missing packets."},
        {"the same with a loss between",
         {{100, 0, 0, true, true, true, false, false, 0}, {103, 0, 0, true, true, true, false, true, 2},
          {101, 0, 0, true, true, true, false, true, 0}},
         true,
         nullptr},
        {"next index on an upper temporal layer",
         {{100, 0, 0, true, true, true, false, false, 0}, {102, 1, 0, true, true, true, false, true, 1},
          {101, 0, 0, true, true, true, false, true, 0}},
         false,
         "Packet 102 has tl0 1 incremented from previous tl0 0, but is t layer 1 with no missing packets."},
        {"next index without a frame start",
         {{100, 0, 0, true, true, true, false, false, 0}, {102, 0, 0, false, true, true, false, true, 1},
          {101, 0, 0, true, true, true, false, true, 0}},
         false,
         "Packet 102 is first with tl0 1, but is not start with no missing packets"},
        {"consistent",
         {{100, 0, 0, true, true, true, false, false, 0}, {102, 0, 0, true, true, true, false, true, 1},
          {101, 0, 0, true, true, true, false, true, 0}},
         true,
         nullptr},
    };
    for (const Case& c : cases)
    {
        ZelVp9PacketTrackerReset(&tracker, ZEL_TRUE, ZEL_FALSE);
        for (size_t i = 0; i + 1 < c.packets.size(); ++i)
            Receive(c.packets[i]);
        const auto before = log->Messages().size();
        EXPECT_EQ(c.ok, Receive(c.packets.back())) << c.name;
        const auto all = log->Messages();
        if (c.message != nullptr)
            EXPECT_EQ(Messages{c.message}, Messages(all.begin() + before, all.end())) << c.name;
        else
            EXPECT_EQ(before, all.size()) << c.name;
    }
}

TEST_F(Vp9Tracker, CompletenessChecksOnlyWithNonFlexibleLayerIndices)
{
    struct Case
    {
        const char* name;
        bool flexible, layerIndices, abandoned;
    } cases[] = {
        {"non-flexible with layer indices", false, true, true},
        {"flexible", true, true, false},
        {"without layer indices", false, false, false},
    };
    for (const Case& c : cases)
    {
        ZelVp9PacketTrackerReset(&tracker, ZEL_TRUE, ZEL_FALSE);
        reports.withdrawn.clear();
        /* A superframe ends at 200; 201 and 202 are late, 203 is no frame start. Once 202 starts the next
           superframe, 201 lies between two frames. */
        ASSERT_TRUE(Receive({200, 0, 0, true, true, true, false, false, 0, c.flexible, c.layerIndices}));
        Receive({203, 0, 1, true, true, true, true, true, 1, c.flexible, c.layerIndices});
        ASSERT_EQ(1u, reports.open.count(201)) << c.name;
        Receive({202, 0, 0, true, false, false, false, true, 1, c.flexible, c.layerIndices});
        EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_RECEIVED, reports.withdrawn.at(202)) << c.name;
        const bool abandoned =
            reports.withdrawn.count(201) && reports.withdrawn.at(201) == ZEL_VIDEO_PACKET_REASON_NOT_NEEDED;
        EXPECT_EQ(c.abandoned, abandoned) << c.name;
    }
}

TEST_F(Vp9Tracker, RandomSequencesKeepTheInvariants)
{
    std::mt19937 random(138);
    for (int round = 0; round < 40; ++round)
    {
        ZelVp9PacketTrackerReset(&tracker, ZEL_TRUE, ZEL_FALSE);
        reports.needed.clear();
        reports.withdrawn.clear();
        /* Superframes of two spatial layers, one packet each; every 16th a key picture. */
        std::vector<Vp9Packet> stream;
        uint16_t seq = (uint16_t)(random() % 65536);
        uint8_t tl0 = 0;
        for (int picture = 0; picture < 120; ++picture)
        {
            const bool key = picture % 16 == 0;
            const uint8_t tid = picture % 2;
            if (tid == 0 && picture > 0)
                ++tl0;
            stream.push_back({seq++, tid, 0, true, true, false, false, !key, tl0});
            stream.push_back({seq++, tid, 1, true, true, true, true, !key, tl0});
        }
        FeedImpaired(random, stream, reports, [&](const Vp9Packet& p) { Receive(p); });
        ASSERT_FALSE(HasFailure()) << "round " << round;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
