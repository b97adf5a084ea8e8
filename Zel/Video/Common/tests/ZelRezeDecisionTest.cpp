/*
 * Covers the choice of resolution, frame rate, layer count and operating mode, from single rules
 * up to a simulated minute of encoding. The first tests call the level, layer, bitrate and mode
 * functions with plain numbers. Table_ then builds a small grid of operating points whose states
 * can be cleared to steer the scan. The response and update tests follow a decision into the
 * recommendation, its change flags and the callback. Session_ closes the loop by feeding
 * recommendations back as encoder parameters under a simulated clock, so its expected times depend
 * on the frame step and on the order of the setter calls.
 */
#include "Zel/Video/Common/ZelRezeDecision.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/tests/ZelRezeFixture.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A NULL level reads as 99, which lies outside the levels used here, so a missing value shows up
// as a mismatch instead of a crash.
uint32_t Level_(const uint32_t* level)
{
    return level != NULL ? *level : 99;
}

// Joins the four levels as digits in the order complexity, bitrate, scalability, framerate.
// Complexity 1, bitrate 2, scalability 1 and framerate 0 give "1210", which lets one string
// comparison cover a whole mode.
std::string Mode_(const ZelSharedPtr* mode)
{
    return std::to_string(Level_(ZelVideoOperatingModeGetComplexity(mode))) +
           std::to_string(Level_(ZelVideoOperatingModeGetBitrate(mode))) +
           std::to_string(Level_(ZelVideoOperatingModeGetScalability(mode))) +
           std::to_string(Level_(ZelVideoOperatingModeGetFramerate(mode)));
}

struct Decision_
{
    ZelBool allowed;
    uint32_t layers;
    ZelBool low;
    uint32_t target;
    uint32_t bandwidth;
};

// Only s[4] to s[8] are used, and they are passed in the order 4, 6, 8, 7, 5. They share one type,
// so the compiler would not notice a swap. The bandwidth level goes in as bw and may come back
// changed. The other results start at values such as 99 layers, so an output left unwritten is
// visible.
Decision_ Decide_(uint32_t bwMin, uint32_t pr, uint32_t bw, const uint8_t s[9], ZelBool lowModeAllowed)
{
    Decision_ d = {ZEL_FALSE, 99, ZEL_FALSE, 1, bw};
    d.allowed = ZelRezeDecideSpatialLayers_(bwMin, pr, s[4], s[6], s[8], s[7], s[5], lowModeAllowed, &d.bandwidth,
                                            &d.target, &d.low, &d.layers);
    return d;
}

TEST(ZelRezeDecision, LevelsOfAPoint)
{
    /* prMin, t0, t1, previous layers, s1 -> level */
    struct
    {
        // A prMin of 0 or at least t0 gives level 0, and one below t1 gives level 2. Between the
        // two, level 1 is normal, and level 2 is kept only when the point had three layers before
        // and s1 is clear: 60 between 50 and 100 gives 2 with s1 clear and 1 with it set.
        uint32_t prMin, t0, t1, previous;
        ZelBool s1;
        uint32_t level;
    } pixel[] = {{0, 100, 50, 3, 0, 0},  {49, 100, 50, 0, 1, 2}, {60, 100, 50, 3, 0, 2},
                 {60, 100, 50, 3, 1, 1}, {99, 100, 50, 2, 0, 1}, {100, 100, 50, 0, 1, 0}};
    for (const auto& c : pixel)
        EXPECT_EQ(c.level, ZelRezePixelRateLevel_(c.prMin, c.t0, c.t1, c.previous, c.s1)) << c.prMin << " " << c.previous;
    // A zero first argument gives level 0 whatever the states are. Otherwise a clear second
    // argument gives 2, a clear third gives 1, and both set give 0.
    EXPECT_EQ(0u, ZelRezeBandwidthLevel_(0, 0, 0));
    EXPECT_EQ(2u, ZelRezeBandwidthLevel_(1, 0, 1));
    EXPECT_EQ(1u, ZelRezeBandwidthLevel_(1, 1, 0));
    EXPECT_EQ(0u, ZelRezeBandwidthLevel_(1, 1, 1));
}

TEST(ZelRezeDecision, InitialStatesAllowTwoLayersAndS5RefusesUnlessLowBitrateModeTakesOver)
{
    const uint8_t initial[9] = {1, 0, 1, 1, 0, 1, 1, 1, 1};
    Decision_ d = Decide_(300000, 0, ZelRezeBandwidthLevel_(300000, initial[3], initial[2]), initial, ZEL_FALSE);
    EXPECT_TRUE(d.allowed);
    EXPECT_EQ(2u, d.layers);
    EXPECT_EQ(2u, d.target);
    EXPECT_EQ(0u, d.bandwidth);
    EXPECT_FALSE(d.low);

    // With s5 clear and the low mode not permitted, all nine pairs of pixel and bandwidth level
    // must be refused with zero layers.
    uint8_t noS5[9] = {1, 0, 1, 1, 0, 0, 1, 1, 1};
    for (uint32_t pr = 0; pr < 3; ++pr)
        for (uint32_t bw = 0; bw < 3; ++bw)
        {
            Decision_ r = Decide_(300000, pr, bw, noS5, ZEL_FALSE);
            EXPECT_FALSE(r.allowed) << pr << bw;
            EXPECT_EQ(0u, r.layers);
        }
    // Clearing s6 as well lets the permitted low mode accept the point despite s5. It then gives
    // two layers if bwMin is set or the pixel level is 1, and one layer when both are 0.
    noS5[6] = 0;
    Decision_ low = Decide_(300000, 0, 0, noS5, ZEL_TRUE);
    EXPECT_TRUE(low.allowed);
    EXPECT_TRUE(low.low);
    EXPECT_EQ(2u, low.layers) << "bwMin given and s4 clear";
    EXPECT_EQ(1u, Decide_(0, 0, 0, noS5, ZEL_TRUE).layers);
    EXPECT_EQ(2u, Decide_(0, 1, 0, noS5, ZEL_TRUE).layers);

    /* Without the mode: pixel level 0, no bwMin and s6 clear drop both levels to 0. */
    uint8_t lowTarget[9] = {1, 0, 1, 1, 0, 1, 0, 1, 1};
    Decision_ z = Decide_(0, 0, 2, lowTarget, ZEL_FALSE);
    EXPECT_TRUE(z.low);
    EXPECT_EQ(0u, z.target);
    EXPECT_EQ(0u, z.bandwidth);
    EXPECT_EQ(1u, z.layers);

    /* The table at target levels from s8 and s7. */
    uint8_t s[9] = {1, 0, 1, 1, 0, 1, 1, 0, 0};
    EXPECT_FALSE(Decide_(1, 1, 0, s, ZEL_FALSE).allowed) << "target 0, pixel level 1";
    // The array is changed in place, so the order of these cases matters. With s7 set, pixel level
    // 1 gets two layers but pixel level 2 is still refused. Setting s8 too allows pixel level 2,
    // and also bandwidth level 2, with three layers.
    s[7] = 1;
    EXPECT_EQ(2u, Decide_(1, 1, 1, s, ZEL_FALSE).layers);
    EXPECT_FALSE(Decide_(1, 2, 1, s, ZEL_FALSE).allowed);
    s[8] = 1;
    EXPECT_EQ(3u, Decide_(1, 2, 1, s, ZEL_FALSE).layers);
    EXPECT_EQ(3u, Decide_(1, 0, 2, s, ZEL_FALSE).layers);
}

TEST(ZelRezeDecision, MinimumBitrateByLevelAndFrameRate)
{
    struct
    {
        // Level 1 at 30 fps divides by 0.9: 90000 becomes 100000, while 40000 would give 44444 and
        // is raised to the floor of 50000. At 15 fps the same level leaves 90000 alone. Level 3 at
        // 30 fps divides by 0.8, as does level 0 with a frame rate of 0. Results round to the
        // nearest integer, so 80000 / 0.9 becomes 88889.
        uint32_t bwMin, level, frameRate, expected;
    } cases[] = {{40000, 1, 30, 50000},    {90000, 1, 30, 100000},      {90000, 1, 15, 90000},
                 {80000, 3, 30, 100000},   {80000, 0, 15, 88889},       {80000, 0, 0, 100000},
                 {90000, 2, 30, 90000},    {100000000, 2, 30, 100000000}, {100000000, 1, 30, 111111111}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ZelRezeMinBitrate_(c.bwMin, c.level, c.frameRate))
            << c.bwMin << " level " << c.level << " @" << c.frameRate;
}

TEST(ZelRezeDecision, DefaultOperatingModeByLayers)
{
    ZelSharedPtr current;
    // Complexity 1 and framerate 2 reappear as the first and last digit of each expected string,
    // which shows that those two come from the current mode. The layer count and the low flag
    // decide only the middle digits. Low sets the rate to 0 and gives two layers the same
    // scalability as three.
    ZelSharedPtr_ZelVideoOperatingModeConstruct(&current, 1, 0, 0, 2, ZelAllocatorGetDefault());
    struct
    {
        uint32_t layers;
        ZelBool low;
        const char* mode; /* complexity, rate, scalability, framerate */
    } cases[] = {{1, 0, "1102"}, {1, 1, "1002"}, {3, 0, "1222"}, {3, 1, "1022"}, {2, 0, "1212"}, {2, 1, "1022"}};
    for (const auto& c : cases)
    {
        ZelSharedPtr mode;
        ZelSharedPtr_ZelVideoOperatingModeConstructDefault(&mode, ZelAllocatorGetDefault());
        ZelRezeDefaultOperatingMode_(&mode, c.layers, c.low, &current);
        EXPECT_EQ(c.mode, Mode_(&mode)) << c.layers << " low " << c.low;
        ZelSharedPtr_ZelVideoOperatingModeDestruct(&mode);
    }
    ZelSharedPtr other;
    ZelSharedPtr_ZelVideoOperatingModeConstruct(&other, 2, 0, 0, 0, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelRezeOperatingModesEqual_(&current, &other)) << "complexity and framerate do not count";
    ZelVideoOperatingModeSetScalability(&other, 1);
    EXPECT_FALSE(ZelRezeOperatingModesEqual_(&current, &other));
    ZelSharedPtr_ZelVideoOperatingModeDestruct(&other);
    ZelSharedPtr_ZelVideoOperatingModeDestruct(&current);
}

/* A table of three resolutions at 30, 15, 5 and 1 fps with every state set so that a point is
   allowed exactly when the test clears nothing. */
struct Table_ : ZelRezeFixture
{
    Table_()
    {
        ZelRezeSetMaxNumberOfFrameRatePoints(pace, 4);
        for (uint32_t i = 0; i < 3; ++i)
        {
            // Halving per step gives 1280x720, 640x360 and 320x180, so index 0 is the largest
            // picture and a higher index means a smaller one.
            Op(i).width = 1280 >> i;
            Op(i).height = 720 >> i;
            const uint32_t rates[4] = {30, 15, 5, 1};
            for (uint32_t m = 0; m < 4; ++m)
                Op(i).frameRate[m] = rates[m];
            // The lock is held around each configure call and released before the states are
            // reset.
            ZelMutexHold locked(&pace->lock);
            ZelRezeConfigureOperatingPoints_(pace, &Op(i));
        }
        ZelRezeResetThresholdStates(pace);
        pace->bwMin = 300000;
    }
    // Clears s5 of one point, the state without which a point is refused at any level unless the
    // low mode takes over.
    void Refuse(uint32_t op, uint32_t m) { Op(op).state[m][5] = 0; }
    struct Result
    {
        ZelBool allowed;
        uint32_t op, fr;
        ZelBool changed, low;
    };
    // With prefer false the scan returns the first allowed point, going through the frame rates of
    // one resolution before the next resolution. With prefer true it compares the allowed points
    // by frame rate.
    Result Scan(ZelBool prefer)
    {
        Result r;
        r.allowed = ZelRezeFindAllowedSLsBasedOnEncoderParams_(pace, prefer, &r.changed, &r.op, &r.fr, &r.low);
        return r;
    }
};

TEST(ZelRezeDecision, ScanTakesTheFirstAllowedPointOrTheFastestAtLevelTwo)
{
    Table_ t;
    t.Refuse(0, 0);
    t.Refuse(0, 1);
    t.Refuse(0, 2);
    t.Refuse(0, 3);
    // What remains is 640x360 from 15 fps down and all of 320x180. The plain scan therefore stops
    // at 640x360@15, while the other one goes on to 320x180@30.
    t.Refuse(1, 0);
    Table_::Result first = t.Scan(ZEL_FALSE);
    EXPECT_TRUE(first.allowed);
    EXPECT_EQ(1u, first.op);
    EXPECT_EQ(1u, first.fr);
    EXPECT_TRUE(first.changed);
    Table_::Result fastest = t.Scan(ZEL_TRUE);
    EXPECT_EQ(2u, fastest.op) << "30 fps beats 15 fps";
    EXPECT_EQ(0u, fastest.fr);
    // The scan also stores its layer count per point: two for the allowed point, zero for the
    // refused one.
    EXPECT_EQ(2u, t.Op(2).spatialLayers[0]);
    EXPECT_EQ(0u, t.Op(1).spatialLayers[0]);

    /* Ties keep the earliest. */
    Table_ tie;
    for (uint32_t i = 0; i < 3; ++i)
        tie.Refuse(i, 0);
    Table_::Result r = tie.Scan(ZEL_TRUE);
    EXPECT_EQ(0u, r.op);
    EXPECT_EQ(1u, r.fr);
}

TEST(ZelRezeDecision, ScanSkipsWhatDegradationAndTheResourceManagerExclude)
{
    Table_ t;
    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    t.pace->minRmOpIdx = 1;
    t.pace->minOpIdx = 2;
    // A stale layer count on a point that will be skipped; the scan has to reset it even though it
    // never evaluates that point.
    t.Op(0).spatialLayers[0] = 3;
    Table_::Result r = t.Scan(ZEL_FALSE);
    EXPECT_EQ(2u, r.op);
    EXPECT_EQ(0u, t.Op(0).spatialLayers[0]) << "cleared";
    std::vector<std::string> lines = log.Messages();
    // One line per excluded resolution, naming its first frame rate, rather than one for each of
    // its four rates.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("not trying operating point[0] framerate [30] of resolution 1280 x 720 due to Resource Manager "
              "Operating Point",
              lines[0]);
    EXPECT_EQ("not trying operating point[1] framerate [30] of resolution 640 x 360 due to spatial GD", lines[1]);

    /* The resource manager's frame-rate floor, alone or as the only candidate. */
    Table_ fr;
    fr.pace->configuredFromInput = 1;
    // Floor 2 rules out 30 and 15 fps, and 5 fps at the first resolution is refused below, so the
    // scan ends at 1 fps there. With a single frame-rate point only index 2 is a candidate, which
    // moves the choice to the next resolution.
    fr.pace->minFrIdx = 2;
    fr.Refuse(0, 2);
    Table_::Result rest = fr.Scan(ZEL_FALSE);
    EXPECT_EQ(0u, rest.op);
    EXPECT_EQ(3u, rest.fr);
    fr.pace->singleFrameRatePoint = 1;
    rest = fr.Scan(ZEL_FALSE);
    EXPECT_EQ(1u, rest.op);
    EXPECT_EQ(2u, rest.fr);

    /* A single operating point ignores the manager. */
    Table_ single;
    single.pace->minRmOpIdx = 2;
    single.pace->singleOperatingPoint = 1;
    single.pace->numOperatingPoints = 1;
    EXPECT_EQ(0u, single.Scan(ZEL_FALSE).op);
    EXPECT_EQ(0u, single.pace->minRmOpIdx);
}

TEST(ZelRezeDecision, WithNothingAllowedTheLastOperatingPointIsTaken)
{
    Table_ t;
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t m = 0; m < 4; ++m)
            t.Refuse(i, m);
    Table_::Result r = t.Scan(ZEL_FALSE);
    EXPECT_FALSE(r.allowed);
    EXPECT_EQ(2u, r.op);
    EXPECT_EQ(3u, r.fr) << "its last examined point";

    /* The manager's point is "none": nothing examined, the last rated point of the last one. */
    t.pace->minRmOpIdx = 3;
    r = t.Scan(ZEL_FALSE);
    EXPECT_EQ(2u, r.op);
    EXPECT_EQ(3u, r.fr);

    /* The frame-rate floor is "none" (past the table): nothing read past it, the point before. */
    Table_ none;
    none.pace->configuredFromInput = 1;
    none.pace->numFrameRatePoints = 60;
    none.pace->minFrIdx = 60;
    r = none.Scan(ZEL_FALSE);
    EXPECT_FALSE(r.allowed);
    EXPECT_EQ(2u, r.op);
    EXPECT_EQ(59u, r.fr);

    /* The last operating point rates nothing at point 0: that point 0. */
    Table_ empty;
    for (uint32_t m = 0; m < 4; ++m)
    {
        // A frame rate of 0 marks a point as unrated. The other two resolutions are refused as
        // well, so the scan has nothing to accept and falls back to index 0 of the last one.
        empty.Op(2).frameRate[m] = 0;
        empty.Refuse(0, m);
        empty.Refuse(1, m);
    }
    r = empty.Scan(ZEL_FALSE);
    EXPECT_FALSE(r.allowed);
    EXPECT_EQ(2u, r.op);
    EXPECT_EQ(0u, r.fr);
}

/* Server response from a table whose first allowed point is chosen; fps differences of 4 and 5. */
TEST(ZelRezeDecision, AFrameRateChangeNeedsADifferenceAboveFour)
{
    // The allowed point is 1280x720@30. From 26 or 34 the difference is exactly 4 and raises no
    // flag; from 25 or 35 it is 5 and does.
    for (uint32_t current : {26u, 25u, 34u, 35u})
    {
        Table_ t;
        t.pace->serverParamsReceived = 1;
        t.pace->bwMinSet = 1;
        t.pace->encoderParamsSet = 1;
        t.pace->currentFrameRate = current;
        t.pace->currentNumSpatialLayers = 2;
        // The response runs with the object's lock held by the caller, as in the other tests that
        // call it directly.
        ZelMutexHold locked(&t.pace->lock);
        ZelRezeServerResponse(t.pace);
        // The subtraction is ordered by size because the operands are unsigned; 26 - 30 would wrap
        // to a huge value.
        uint32_t difference = current > 30 ? current - 30 : 30 - current;
        EXPECT_EQ(difference > 4, (bool)t.pace->recommendation.frameRateChange) << current;
        // The recommended rate is written even when the change flag stays clear.
        EXPECT_EQ(30u, t.pace->recommendation.frameRate);
    }
}

struct Flags_
{
    int calls = 0;
    bool bitrate = false;
    static void Callback(void* data, const ZelRezeRecommendation* rec)
    {
        Flags_* self = static_cast<Flags_*>(data);
        ++self->calls;
        // The flag is read during the call because it is cleared on the object once the callback
        // has taken it.
        self->bitrate = rec->bitrateRangeChange;
    }
};

TEST(ZelRezeDecision, UpdateKeepsItsFlagsUntilACallbackTakesThem)
{
    Table_ t;
    ZelReze* pace = t.pace;
    ZelRezeUpdate(pace, NULL, 0);
    EXPECT_EQ(0, pace->lastServerResponseTime) << "disabled: nothing runs";
    ZelRezeSetEnabled(pace, ZEL_TRUE);
    // The last two arguments are the minimum and maximum bandwidth, so bwMin is 300000 here.
    ZelRezeSetServerParams(pace, {0, 0}, {0, 0}, 0, 0, 0, 0, 300000, 0);
    ZelRezeSetEncoderParams(pace, 1280, 720, 30, 2, NULL, ZEL_FALSE);
    const uint32_t rates[6] = {1, 2, 3, 4, 5, 6};
    ZelRezeUpdate(pace, rates, 6);
    EXPECT_EQ(t.now.load(), pace->lastServerResponseTime);
    // Six layer bitrates are passed but only the first four are kept.
    EXPECT_EQ(4u, pace->numLayerBitrates);
    EXPECT_EQ(4u, pace->layerBitrates[3]);
    EXPECT_TRUE(pace->recommendation.bitrateRangeChange) << "no callback: kept";
    // Complexity 1 at 30 fps divides by 0.9, so 300000 gives 333333.
    EXPECT_EQ(ZelRezeMinBitrate_(300000, 1, 30), pace->recommendation.minBitrate);

    Flags_ flags;
    ZelRezeSetCallback(pace, Flags_::Callback);
    ZelRezeSetCallbackData(pace, &flags);
    t.Advance(kRezeSecond);
    ZelRezeUpdate(pace, rates, 1);
    EXPECT_EQ(1, flags.calls);
    EXPECT_TRUE(flags.bitrate);
    EXPECT_FALSE(pace->recommendation.bitrateRangeChange);
    t.Advance(kRezeSecond);
    ZelRezeUpdate(pace, rates, 1);
    EXPECT_EQ(1, flags.calls) << "nothing new before the next response";
}

TEST(ZelRezeDecision, NothingIsDecidedBeforeBothInputsArrived)
{
    Table_ t;
    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    {
        // The lock is needed for both calls and is dropped before the captured lines are read.
        // Together the calls log four lines and leave the response time at 0.
        ZelMutexHold locked(&t.pace->lock);
        ZelRezeServerResponse(t.pace);
        ZelRezeMinBwResponse(t.pace);
    }
    std::vector<std::string> lines = log.Messages();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("Not processing REZE; REZE info has not yet been received from the server", lines[0]);
    EXPECT_EQ("Not processing REZE; REZE input parameters have not yet been set from the application", lines[1]);
    EXPECT_EQ(0, t.pace->lastServerResponseTime);
}

TEST(ZelRezeDecision, TheRecommendedModeStartsAsADefaultMode)
{
    ZelSharedPtr fresh;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstructDefault(&fresh, ZelAllocatorGetDefault()));
    ZelRezeRecommendation rec;
    ASSERT_NE(nullptr, ZelRezeRecommendationConstruct(&rec, ZelAllocatorGetDefault()));
    EXPECT_EQ(Mode_(&fresh), Mode_(ZelRezeRecommendationGetOperatingMode(&rec)));
    ZelRezeRecommendationDestruct(&rec);

    /* Before any response the object hands out that same default. */
    ZelRezeFixture t;
    ZelSharedPtr mode;
    // The levels are all 2 so that overwritten digits stand out against the default. The getter
    // replaces complexity, bitrate and scalability but leaves framerate, so a default of "0000"
    // yields "0002".
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 2, ZelAllocatorGetDefault()));
    ZelRezeGetOperatingMode(t.pace, &mode);
    EXPECT_EQ(Mode_(&fresh).substr(0, 3) + "2", Mode_(&mode));
    ZelSharedPtr_ZelVideoOperatingModeDestruct(&mode);
    ZelSharedPtr_ZelVideoOperatingModeDestruct(&fresh);
}

/* What the encoder's callback saw. */
struct Seen_
{
    uint32_t at; /* ms of the session */
    bool resolution, frameRate, bitrate, mode;
    uint32_t width, height, fps, minBitrate;
    std::string operatingMode;
};

struct Session_ : ZelRezeFixture
{
    std::vector<Seen_> seen;
    // Initialised after the base fixture, so the clock already has its starting value. Session
    // times are measured from here.
    ZelTime start = now;
    static void Callback(void* data, const ZelRezeRecommendation* rec)
    {
        Session_* self = static_cast<Session_*>(data);
        self->seen.push_back({(uint32_t)((self->now - self->start) / 1000000), (bool)rec->resolutionChange,
                              (bool)rec->frameRateChange, (bool)rec->bitrateRangeChange,
                              (bool)rec->operatingModeChange, rec->width, rec->height, rec->frameRate,
                              rec->minBitrate, Mode_(&rec->operatingMode)});
    }
    /* Encodes frames every 100 ms up to `ms` into the session; the encoder follows each
       recommendation at once. */
    void RunTo(uint32_t ms)
    {
        const uint32_t layers[3] = {100000, 300000, 600000};
        // The cast comes before the multiplication because 60000 x 1000000 does not fit in 32
        // bits. The last frame is encoded one step before the limit: RunTo(10000) updates at 9900
        // and leaves the clock at 10000, where the next run begins.
        while (now - start < (ZelTime)ms * 1000000)
        {
            // The callback appends to seen inside the update, so the size taken beforehand marks
            // which entries are new. An entry with only a bitrate change needs no new encoder
            // parameters and is passed over.
            size_t before = seen.size();
            ZelRezeUpdate(pace, layers, 3);
            for (size_t i = before; i < seen.size(); ++i)
                if (seen[i].resolution || seen[i].frameRate || seen[i].mode)
                {
                    ZelSharedPtr mode;
                    // The getter leaves the framerate level alone, so the mode handed back to the
                    // encoder carries the default's level there.
                    ZelSharedPtr_ZelVideoOperatingModeConstructDefault(&mode, ZelAllocatorGetDefault());
                    ZelRezeGetOperatingMode(pace, &mode);
                    /* Scalability Low, Med, High runs 1, 2 or 3 layers. */
                    uint32_t layers = Level_(ZelVideoOperatingModeGetScalability(&mode)) + 1;
                    ZelRezeSetEncoderParams(pace, seen[i].width, seen[i].height, seen[i].fps, layers, &mode,
                                            ZEL_FALSE);
                    ZelSharedPtr_ZelVideoOperatingModeDestruct(&mode);
                }
            Advance(100 * 1000000);
        }
    }
};

TEST(ZelRezeSession, SixtySecondsOfLimitsBitratesAndResourceManagerInput)
{
    Session_ s;
    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelReze* pace = s.pace;
    ZelRezeSetCallback(pace, Session_::Callback);
    ZelRezeSetCallbackData(pace, &s);
    ZelRezeSetMaxNumberOfFrameRatePoints(pace, 4);
    ZelRezeSetMaxNumberOfOperatingPoints(pace, 4);
    ZelRezeSetEnabled(pace, ZEL_TRUE);
    ZelRezeSetMaxInputParams(pace, 1280, 720, 30);
    ZelSharedPtr mode;
    // Complexity 1 and framerate level 1 carry over into the first chosen mode, "1211". Once the
    // encoder has followed it with a mode built in RunTo, the framerate digit is 0 from then on.
    ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 1, 2, 2, 1, ZelAllocatorGetDefault());
    ZelRezeSetEncoderParams(pace, 1280, 720, 30, 3, &mode, ZEL_TRUE);
    ZelSharedPtr_ZelVideoOperatingModeDestruct(&mode);
    ZelRezeSetServerParams(pace, {160, 90}, {1280, 720}, 1, 30, 0, 0, 400000, 2000000);
    ZelRezeSetTargetBitrate(pace, 1500000);
    ZelRezeSetStarted(pace, ZEL_TRUE);

    s.RunTo(10000);
    /* The server halves the bandwidth: a minimum-bandwidth response at the next frame. */
    ZelRezeSetServerParams(pace, {160, 90}, {1280, 720}, 1, 30, 0, 0, 150000, 2000000);
    s.RunTo(25000);
    ZelRezeSetTargetBitrate(pace, 300000);
    s.RunTo(41000);
    /* The resource manager, on its own thread, caps the encoder at 960x540 while frames go on. */
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> calls{0};
    std::thread manager([&] {
        while (!stop)
        {
            ZelGpaceSetMinOpIdxFromRmInput(pace, 960, 540, 30);
            ZelRezeSetMaxNumberOfOperatingPoints(pace, 4);
            ++calls;
            std::this_thread::yield();
        }
    });
    // Waits, within a bound, until the manager thread has made at least one pass, so that the cap
    // is in place before frames continue.
    for (long spins = 0; calls == 0 && spins < 100000000; ++spins)
        std::this_thread::yield();
    ASSERT_NE(0u, calls.load());
    s.RunTo(45000);
    stop = true;
    // The join ends the concurrent part. The cap stays in force afterwards, and the move to
    // 960x540 is only delivered in the run that follows.
    manager.join();
    s.RunTo(60000);

    /* The table (1280x720, 960x540, 640x360, 480x270 at 30, 15, 5, 1) is recommended by the maximum
       input, with the default mode as no response has chosen one yet; the first response allows
       1280x720@30 with two layers. The lower bandwidth brings a new minimum bitrate at once and three
       layers once its window has passed; the lower target refuses 30 and 15 fps at 1280x720 after its
       window; the manager's cap moves to 960x540@15. */
    struct Expected
    {
        // The 10000 row comes from the new server parameters; the later ones fall on multiples of
        // 5100 ms. Changing the 100 ms step or the times given to RunTo can shift them. 400000 /
        // 0.9 gives 444444 and 150000 / 0.9 gives 166667, while the last row has 150000 undivided,
        // as level 1 has at 15 fps in the minimum bitrate test.
        uint32_t at;
        bool resolution, frameRate, bitrate, mode;
        uint32_t width, height, fps, minBitrate;
        const char* operatingMode;
    } expected[] = {
        {0, true, true, false, false, 1280, 720, 30, 0, "0000"},
        {0, false, false, true, true, 1280, 720, 30, 444444, "1211"},
        {10000, false, false, true, false, 1280, 720, 30, 166667, "1210"},
        {20400, false, false, false, true, 1280, 720, 30, 166667, "1220"},
        {40800, false, true, false, true, 1280, 720, 5, 166667, "1210"},
        {45900, true, true, true, false, 960, 540, 15, 150000, "1210"},
    };
    // Stops the test on a size mismatch, since the loop below indexes both sequences with one
    // counter.
    ASSERT_EQ(ZEL_ARRAY_SIZE(expected), s.seen.size());
    for (size_t i = 0; i < s.seen.size(); ++i)
    {
        const Expected& e = expected[i];
        const Seen_& r = s.seen[i];
        EXPECT_EQ(e.at, r.at) << i;
        EXPECT_EQ(e.resolution, r.resolution) << i;
        EXPECT_EQ(e.frameRate, r.frameRate) << i;
        EXPECT_EQ(e.bitrate, r.bitrate) << i;
        EXPECT_EQ(e.mode, r.mode) << i;
        EXPECT_EQ(e.width, r.width) << i;
        EXPECT_EQ(e.height, r.height) << i;
        EXPECT_EQ(e.fps, r.fps) << i;
        EXPECT_EQ(e.minBitrate, r.minBitrate) << i;
        EXPECT_EQ(e.operatingMode, r.operatingMode) << i;
    }
    EXPECT_EQ(1u, pace->currentOpIdx);
    EXPECT_EQ(1u, pace->minRmOpIdx);

    /* Each delivery is followed by its lines, in the order they are made. */
    std::vector<std::string> updates;
    // rfind with position 0 is a prefix test. Other captured lines are dropped, so only the
    // recommendation messages and their order are compared.
    for (const std::string& line : log.Messages())
        if (line.rfind("\nREZE UPDATE", 0) == 0 || line.rfind("Resolution change required", 0) == 0 ||
            line.rfind("Operating mode change", 0) == 0)
            updates.push_back(line);
    const char* lines[] = {
        "\nREZE UPDATE: Resolution change to 1280 x 720 recommended due to change in max input ().",
        "\nREZE UPDATE: Frame rate change to 30 recommended due to change in max input. ()",
        "Operating mode change recommended to 121 (sourceId )",
        "\nREZE UPDATE: operating mode change to 121 recommended.",
        "\nREZE UPDATE: bitrate range has changed to be between 444444 bps and 4294967295 bps.\nInput minBw = "
        "400000 bps, maxBw = 2000000",
        "\nREZE UPDATE: bitrate range has changed to be between 166667 bps and 4294967295 bps.\nInput minBw = "
        "150000 bps, maxBw = 2000000",
        "Operating mode change recommended to 122 (sourceId )",
        "\nREZE UPDATE: operating mode change to 122 recommended.",
        "Operating mode change recommended to 121 (sourceId )",
        "\nREZE UPDATE: Frame rate change to 5 recommended.",
        "\nREZE UPDATE: operating mode change to 121 recommended.",
        "Resolution change required from 1280x720 @5fps -> 960x540 @15fps (opIdx=1/1, minIdx=1/1) (sourceId )",
        "\nREZE UPDATE: Resolution change to 960 x 540 recommended.",
        "\nREZE UPDATE: Frame rate change to 15 recommended.",
        "\nREZE UPDATE: bitrate range has changed to be between 150000 bps and 4294967295 bps.\nInput minBw = "
        "150000 bps, maxBw = 2000000",
    };
    ASSERT_EQ(ZEL_ARRAY_SIZE(lines), updates.size());
    for (size_t i = 0; i < updates.size(); ++i)
        EXPECT_EQ(lines[i], updates[i]) << i;
}

} // namespace QUILO_UNITY_ID
} // namespace
