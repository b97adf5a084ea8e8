/* The synthetic camera's marks survive the real H.264 plug-ins at the bot's size and read back only
   from pictures drawn with them; the tone analysis finds a sine's frequency and level. */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"
#include "tests/support/SyntheticMedia.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

// The marks sit in rows an eighth of the height, cut into 32 blocks across. At this size a block
// is 10 columns wide and 22 or 23 rows tall.
constexpr uint32_t kWidth = 320, kHeight = 180;

bool Read_(const std::vector<uint8_t>& i420, uint32_t width, uint32_t height, uint32_t* number, uint32_t* clock)
{
    // Rows are packed without padding, so the width is passed twice, once as the row pitch.
    return synthetic::ReadPicture(i420.data(), width, width, height, number, clock);
}

TEST(SyntheticPicture, MarksSurviveTheH264PlugIns)
{
    ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
    Now() = 1000000000;
    ZelVideoPlugInSetClock(ScriptedNow);
    {
        // The inner block ends before the clock is reset and the plug-ins are uninitialized, so
        // these objects are gone by then.
        ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
        ZelTestAllocator allocator;
        ZelSharedPtr medium;
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "H264-SVC", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        /* Numbers and clocks that set high and low bits alike, the clock across its 24-bit wrap. */
        const uint32_t numbers[] = {0, 1, 2, 0x5A5A5A, 0xFFFFFE, 0xFFFFFF, 77, 78};
        std::vector<RtpPacket> packets;
        {
            // The encoder lives just for this block. Its packets are copied out before it is
            // destroyed, and decoding starts afterwards.
            Encoder e(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, e.object);
            /* A modest rate, as a room's first allocation gives. */
            e.ops->SetTargetBitRate(e.object, 250000);
            for (uint32_t k = 0; k < 8; ++k)
            {
                Now() += 66666666;
                // The clock steps by 5 from 0xFFFFF0: picture 3 carries 0xFFFFFF, and picture 4
                // would carry 0x1000004, which the mask turns into 4.
                const std::vector<uint8_t> picture =
                    synthetic::Picture(kWidth, kHeight, numbers[k], (0xFFFFF0 + k * 5) & synthetic::kMarkMask);
                ASSERT_TRUE(e.Send(std::string(picture.begin(), picture.end()), kWidth, kHeight,
                                   (ZelTime)k * 66666666, allocator.get()));
            }
            packets = e.packets;
        }
        const std::vector<Picture> decoded =
            DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ZelSharedPtrDestruct(&medium);
        // The count is asserted before the loop because the decoded size bounds the index into the
        // eight numbers.
        ASSERT_EQ(8u, decoded.size());
        for (uint32_t k = 0; k < decoded.size(); ++k)
        {
            SCOPED_TRACE(k);
            ASSERT_EQ(kWidth, decoded[k].width);
            uint32_t number = 0, clock = 0;
            const std::vector<uint8_t> bytes(decoded[k].bytes.begin(), decoded[k].bytes.end());
            ASSERT_TRUE(Read_(bytes, kWidth, kHeight, &number, &clock));
            EXPECT_EQ(numbers[k], number);
            EXPECT_EQ((0xFFFFF0 + k * 5) & synthetic::kMarkMask, clock);
        }
    }
    ZelVideoPlugInSetClock(nullptr);
    ZelH264SvcPlugInsUninitialize();
}

/* Pictures the camera did not draw, or whose marks were damaged, give no number; a picture at half
   the size (a lower layer) still reads. */
TEST(SyntheticPicture, ReadsOnlyWholeMarks)
{
    uint32_t number = 0, clock = 0;
    std::vector<uint8_t> drawn = synthetic::Picture(kWidth, kHeight, 123456, 654321);
    ASSERT_TRUE(Read_(drawn, kWidth, kHeight, &number, &clock));
    EXPECT_EQ(123456u, number);
    EXPECT_EQ(654321u, clock);

    // The layout is I420: 14400 luma bytes, then 7200 chroma bytes that stay zero here. Reading
    // must therefore work from luma alone.
    std::vector<uint8_t> half((size_t)kWidth / 2 * kHeight / 2 * 3 / 2);
    // Every second sample of every second row is taken without averaging, which leaves blocks 5
    // columns wide.
    for (uint32_t r = 0; r < kHeight / 2; ++r)
        for (uint32_t c = 0; c < kWidth / 2; ++c)
            half[(size_t)r * kWidth / 2 + c] = drawn[(size_t)r * 2 * kWidth + c * 2];
    ASSERT_TRUE(Read_(half, kWidth / 2, kHeight / 2, &number, &clock));
    EXPECT_EQ(123456u, number);

    const std::string gradient = TestPicture(kWidth, kHeight, 3);
    // The order matters: the paint calls below pick entries 4, 5 and 6 by index, so a new entry
    // belongs at the end.
    struct
    {
        const char* what;
        std::vector<uint8_t> picture;
    } unreadable[] = {
        {"a gradient", std::vector<uint8_t>(gradient.begin(), gradient.end())},
        {"uniform grey", std::vector<uint8_t>((size_t)kWidth * kHeight * 3 / 2, 128)},
        {"all black", std::vector<uint8_t>((size_t)kWidth * kHeight * 3 / 2, 16)},
        {"all white", std::vector<uint8_t>((size_t)kWidth * kHeight * 3 / 2, 235)},
        {"a number bit flipped", drawn},
        {"a clock bit flipped", drawn},
        {"a block half grey", drawn},
    };
    /* Flip whole blocks: the fifth of the number row, the last of the clock row. */
    const auto paint = [&](std::vector<uint8_t>& p, uint32_t row, uint32_t block, int value) {
        // Multiplying before dividing keeps the edges exact: block 4 covers columns 40 to 49. A
        // negative value inverts the luma, so 16 becomes 239; other values overwrite it.
        for (uint32_t r = row * kHeight / 8; r < (row + 1) * kHeight / 8; ++r)
            for (uint32_t c = block * kWidth / 32; c < (block + 1) * kWidth / 32; ++c)
                p[(size_t)r * kWidth + c] = value < 0 ? (uint8_t)(255 - p[(size_t)r * kWidth + c]) : (uint8_t)value;
    };
    // An inverted block keeps its contrast, so brightness alone cannot expose it. A mark has 24
    // bits and its row 32 blocks, which leaves room to detect the change.
    paint(unreadable[4].picture, 0, 4, -1);
    paint(unreadable[5].picture, 1, 31, -1);
    paint(unreadable[6].picture, 0, 10, 128);
    for (auto& u : unreadable)
        EXPECT_FALSE(Read_(u.picture, kWidth, kHeight, &number, &clock)) << u.what;
    // A width of 16 gives less than one column to each of 32 blocks.
    EXPECT_FALSE(synthetic::ReadPicture(drawn.data(), 16, 16, 4, &number, &clock)) << "too small to hold marks";
}

TEST(SyntheticTone, FrequencyAndLevelOfASecond)
{
    struct
    {
        // The amplitude is the sine's peak and the noise its standard deviation, both against a
        // full scale of 1.
        double hz, amplitude, noise;
    } cases[] = {
        {440, 0.25, 0},     {660, 0.25, 0},    {1000.5, 0.5, 0}, {97.3, 0.1, 0},
        {3150, 0.25, 0},    {440, 0.25, 0.05}, /* under noise well below the tone */
        {7999.7, 0.02, 0},  /* quiet and high */
    };
    // The fixed seed repeats the same noise on every run. Samples are drawn even for cases without
    // noise, so inserting a case changes the noise of those after it.
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hz);
        synthetic::Tone tone;
        tone.hz = c.hz;
        tone.amplitude = c.amplitude;
        // One second at 48 kHz is exactly 50 pieces of 960. A length that is not a multiple of 960
        // would make the last Fill overrun the buffer.
        std::vector<float> second(48000);
        /* In 20 ms pieces, as the microphone sends it: the phase carries over. */
        for (size_t at = 0; at < second.size(); at += 960)
            tone.Fill(second.data() + at, 960);
        for (float& s : second)
            s += (float)c.noise * gauss(random);
        const synthetic::ToneReading reading = synthetic::AnalyseTone(second.data(), second.size(), 48000);
        EXPECT_NEAR(c.hz, reading.hz, 1.0);
        // A sine's mean square is half its squared peak, and independent noise adds its variance.
        // For 0.25 with 0.05 that is 0.03125 + 0.0025, about -14.7 dB; without noise it is about
        // -15.1 dB.
        const double rms = sqrt(c.amplitude * c.amplitude / 2 + c.noise * c.noise);
        EXPECT_NEAR(20 * log10(rms), reading.dbfs, 0.2);
    }
    const std::vector<float> silence(48000, 0.0f);
    const synthetic::ToneReading quiet = synthetic::AnalyseTone(silence.data(), silence.size(), 48000);
    // The logarithm of zero has no finite value, so silence must report the fixed floor of -120.
    EXPECT_EQ(-120, quiet.dbfs);
    const synthetic::ToneReading short_ = synthetic::AnalyseTone(silence.data(), 1000, 48000);
    EXPECT_EQ(0, short_.hz) << "too short for the transform";
}

} // namespace QUILO_UNITY_ID
} // namespace
