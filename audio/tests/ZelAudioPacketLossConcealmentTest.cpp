/*
 * Checks that a lost frame is filled from the last good one and that the next good frame is
 * blended in. RunSequence pushes a string of good and lost frames through one instance, so a
 * result depends on the history left by the frames before it. The tests compare the outputs with
 * the input frames and with the instance's own fade table, and reset the instance where a sequence
 * must start without history.
 */
#include "audio/ZelAudioPacketLossConcealment.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <algorithm>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelAudioTest ZelAudioPacketLossConcealmentTest;

// 16000 Hz times 10 ms gives 160 samples per frame, and the fade table rises from 0 to about 1
// across them. The refused two-channel construction is not followed by a destruct.
TEST_F(ZelAudioPacketLossConcealmentTest, FrameLengthAndMonoOnly)
{
    ZelAudioPacketLossConcealment plc;
    ASSERT_NE(ZelAudioPacketLossConcealmentConstruct(&plc, 16000, 10, 1, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(plc.frameLength, 160u);
    EXPECT_FLOAT_EQ(plc.fade[0], 0.0f);
    EXPECT_NEAR(plc.fade[159], 1.0f, 1e-3);
    ZelAudioPacketLossConcealmentDestruct(&plc);
    EXPECT_EQ(ZelAudioPacketLossConcealmentConstruct(&plc, 16000, 10, 2, ZelAllocatorGetDefault()), nullptr);
}

/* Runs a sequence of good ('A', 'B') and lost ('-') frames and returns the outputs. */
std::vector<std::vector<int16_t>> RunSequence(ZelAudioPacketLossConcealment* plc, const char* sequence,
                                      const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    std::vector<std::vector<int16_t>> out;
    for (const char* c = sequence; *c != 0; ++c)
    {
        // Lost frames are pre-filled with 1234, so a call that left the buffer untouched could not
        // pass for concealment.
        std::vector<int16_t> frame = *c == 'A' ? a : *c == 'B' ? b : std::vector<int16_t>(a.size(), 1234);
        EXPECT_TRUE(ZelAudioPacketLossConcealmentProcessAudio(plc, frame.data(), *c == '-'));
        out.push_back(frame);
    }
    return out;
}

TEST_F(ZelAudioPacketLossConcealmentTest, ConcealmentSequences)
{
    ZelAudioPacketLossConcealment plc;
    ASSERT_NE(ZelAudioPacketLossConcealmentConstruct(&plc, 8000, 10, 1, ZelAllocatorGetDefault()), nullptr);
    const uint32_t n = plc.frameLength;
    std::vector<int16_t> a(n), b(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        a[i] = (int16_t)(i * 100);
        b[i] = (int16_t)(-1000 - (int32_t)i);
    }
    std::vector<int16_t> reversedA(a.rbegin(), a.rend());

    auto out = RunSequence(&plc, "A-B", a, b);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], reversedA);
    for (uint32_t i = 0; i < n; ++i)
    {
        /* A fades out in its original order, B fades in. */
        int32_t expected = (int16_t)(a[i] * plc.fade[n - 1 - i]) + (int16_t)(b[i] * plc.fade[i]);
        ASSERT_EQ(out[2][i], expected) << i;
    }
    /* The history holds B: a loss now plays B backwards. */
    out = RunSequence(&plc, "-", a, b);
    EXPECT_EQ(out[0], std::vector<int16_t>(b.rbegin(), b.rend()));

    ZelAudioPacketLossConcealmentReset(&plc);
    out = RunSequence(&plc, "A--", a, b);
    EXPECT_EQ(out[1], reversedA);
    EXPECT_EQ(out[2], a);
    ZelAudioPacketLossConcealmentDestruct(&plc);
}

TEST_F(ZelAudioPacketLossConcealmentTest, CrossFadeSaturatesInsteadOfWrapping)
{
    ZelAudioPacketLossConcealment plc;
    ASSERT_NE(ZelAudioPacketLossConcealmentConstruct(&plc, 8000, 10, 1, ZelAllocatorGetDefault()), nullptr);
    const uint32_t n = plc.frameLength;
    std::vector<int16_t> high(n, 32767), low(n, -32768);
    // A sum of about 0.7 x 32767 x 2 = 45900 would wrap to a negative 16-bit value, which the sign
    // check over the whole frame would catch.
    auto out = RunSequence(&plc, "A-B", high, high);
    /* Mid-frame both fades are near 0.7: the sum is far above full scale. */
    EXPECT_EQ(out[2][n / 2], 32767);
    for (int16_t s : out[2])
        ASSERT_GE(s, 0);
    ZelAudioPacketLossConcealmentReset(&plc);
    out = RunSequence(&plc, "A-B", low, low);
    EXPECT_EQ(out[2][n / 2], -32768);
    for (int16_t s : out[2])
        ASSERT_LE(s, 0);
    ZelAudioPacketLossConcealmentDestruct(&plc);
}

} // namespace QUILO_UNITY_ID
} // namespace
