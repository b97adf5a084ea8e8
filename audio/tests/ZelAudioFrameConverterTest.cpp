/*
 * Converts single audio frames between sample formats, rates and channel counts, and checks the
 * samples, the copied properties and the refused outputs. A test builds the fixture's converter
 * for a target shape, then makes an input frame and an output frame that already has the expected
 * shape, since the converter fills an output but does not reshape it. The fixture owns the
 * converter and the frames and destructs them after each test.
 */
#include "audio/ZelAudioFrameConverter.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioFrameConverterTest : public ZelAudioTest
{
protected:
    ZelAudioFrameConverter converter;
    std::vector<ZelAudioFrame> frames;
    bool built = false;
    // A rate of 0 or the format "NULL" takes that property from the input frame. built is set only
    // once construction succeeded, so TearDown skips a converter that was never made.
    void Build(const char* format, uint32_t rate, uint32_t channels)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        ASSERT_NE(ZelAudioFrameConverterConstruct(&converter, &f, rate, channels, ZelAllocatorGetDefault()), nullptr);
        ZelAudioFrameConverterSetName(&converter, "test");
        built = true;
    }
    // samples counts all channels together: 4 stereo pairs are 8. Null data gives a zeroed frame.
    // A failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    ZelAudioFrame* Frame(const char* format, const void* data, uint32_t samples, uint32_t rate, uint32_t channels)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        frames.emplace_back();
        ZelAudioFrame* frame = &frames.back();
        uint32_t size = samples * ZelAudioFormatGetBytesPerSample(&f);
        std::vector<uint8_t> zero(size);
        EXPECT_NE(ZelAudioFrameConstruct(frame, &f, data ? data : zero.data(), size, samples, rate, channels, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        return frame;
    }
    void SetUp() override
    {
        ZelAudioTest::SetUp();
        // Frame() hands out pointers into this vector, so it must not reallocate. A test that
        // makes more than 16 frames needs a larger reserve.
        frames.reserve(16);
    }
    void TearDown() override
    {
        for (ZelAudioFrame& f : frames)
            ZelAudioFrameDestruct(&f);
        if (built)
            ZelAudioFrameConverterDestruct(&converter);
        ZelAudioTest::TearDown();
    }
};

TEST_F(ZelAudioFrameConverterTest, ConvertsFormatAndRateAndKeepsProperties)
{
    Build("fl32", 16000, 1);
    // 8192 / 32768 = 0.25 is the expected float, and 480 samples at 48000 Hz become 160 at 16000
    // Hz. The same input is converted five times so the resampler settles before a sample is read.
    std::vector<int16_t> in(480, 8192);
    ZelAudioFrame* input = Frame("in16", in.data(), 480, 48000, 1);
    ZelMediaFrameSetElapsedTimeAndTimestamp(input, 10, 20);
    ZelAudioFrameSetDiscontinuityBit(input, ZEL_TRUE);
    ZelAudioFrame* output = Frame("fl32", nullptr, 160, 16000, 1);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&converter, output, input));
    const float* out = static_cast<const float*>(ZelAudioFrameGetBuffer(output));
    EXPECT_NEAR(out[100], 0.25f, 1e-3f); /* a settled constant passes at unit gain */
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(output), 10);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 20);
    EXPECT_EQ(ZelAudioFrameGetEnergy(output), -96);
    ZelBool speech = ZEL_FALSE, discontinuous = ZEL_FALSE;
    // Speech was never set on the input, so the getter on the output must report that there is no
    // value.
    EXPECT_FALSE(ZelAudioFrameGetSpeechDetected(output, &speech));
    EXPECT_TRUE(ZelAudioFrameGetDiscontinuityBit(output, &discontinuous));
    EXPECT_TRUE(discontinuous);
}

TEST_F(ZelAudioFrameConverterTest, RefusesOutputsOfTheWrongShape)
{
    Build("fl32", 16000, 1);
    ZelAudioFrame* input = Frame("in16", nullptr, 480, 48000, 1);
    struct Case
    {
        const char* format;
        uint32_t samples, rate, channels;
    };
    // Each case breaks one property of the right output, fl32 with 160 samples at 16000 Hz mono.
    // The stereo case has 320 samples, so its length per channel is still right.
    const Case cases[] = {{"fl32", 161, 16000, 1}, {"fl32", 160, 8000, 1}, {"fl32", 320, 16000, 2}, {"in16", 160, 16000, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.samples << " " << c.rate << " " << c.channels);
        EXPECT_FALSE(ZelAudioFrameConverterConvertFrame(&converter, Frame(c.format, nullptr, c.samples, c.rate, c.channels),
                                                        input));
    }
    ZelAudioFrame same;
    ASSERT_NE(ZelAudioFrameConstructCopy(&same, input), nullptr);
    ZelAudioFrameConverter keep;
    ZelMediaFormat null = ZelAudioTestFormat("NULL");
    // This converter is told to change nothing. It returns false even for an exact copy of the
    // input, so the caller has to handle the case without conversion itself.
    ASSERT_NE(ZelAudioFrameConverterConstruct(&keep, &null, 0, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelAudioFrameConverterConvertFrame(&keep, &same, input));
    ZelAudioFrameConverterDestruct(&keep);
    ZelAudioFrameDestruct(&same);
}

TEST_F(ZelAudioFrameConverterTest, ClipsFloatsAndKeepsTheLeftChannel)
{
    Build("in16", 0, 1);
    // Left samples are 1.5, 0.5, -1.5 and -0.5. The right ones must leave no trace: averaging 0.5
    // with 0.25 would give 12288 instead of 0.5 * 32768 = 16384.
    const float in[] = {1.5f, 9.0f, 0.5f, 0.25f, -1.5f, 0.0f, -0.5f, 1.0f};
    ZelAudioFrame* input = Frame("fl32", in, 8, 8000, 2);
    ZelAudioFrame* output = Frame("in16", nullptr, 4, 8000, 1);
    ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&converter, output, input));
    const int16_t* out = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output));
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 16384);
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[3], -16384);
}

TEST_F(ZelAudioFrameConverterTest, RepeatsChannelsWhenWidening)
{
    Build("NULL", 0, 3);
    const int16_t in[] = {1, 2, 3, 4};
    ZelAudioFrame* input = Frame("in16", in, 4, 8000, 2);
    ZelAudioFrame* output = Frame("in16", nullptr, 6, 8000, 3);
    ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&converter, output, input));
    const int16_t* out = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output));
    // Output channel 2 starts again at input channel 0, so the pair (1, 2) becomes (1, 2, 1).
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{1, 2, 1, 3, 4, 3}));
}

} // namespace QUILO_UNITY_ID
} // namespace
