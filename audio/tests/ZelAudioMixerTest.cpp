#include "audio/ZelAudioMixer.h"

#include "audio/tests/ZelAudioPlaybackTestSupport.h"

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;

class ZelAudioMixerTest : public ZelAudioTest
{
protected:
    ZelAudioSteppedClock clock;
    ZelAudioMixer mixer;
    bool built = false;

    void Build(ZelBool produceSilence)
    {
        ASSERT_NE(ZelAudioMixerConstruct(&mixer, "mix", produceSilence, ZelAllocatorGetDefault()), nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            ZelAudioMixerDestruct(&mixer);
        ZelAudioTest::TearDown();
    }
    ZelAudioMixerImpl* Impl() { return static_cast<ZelAudioMixerImpl*>(mixer.object); }
    void Insert(ZelAudioStream* stream, const char* format, int64_t elapsedMs, double value, int speech = -1)
    {
        ZelAudioTestFrame frame;
        ZelAudioTestMakeFrame(&frame, format, 16000, 1, 20, elapsedMs, value);
        if (speech >= 0)
            ZelAudioFrameSetSpeechDetected(&frame, speech);
        ASSERT_TRUE(ZelAudioStreamInsertAudioFrame(stream, &frame));
    }
};

TEST_F(ZelAudioMixerTest, DurationsAndSilentFrames)
{
    Build(ZEL_TRUE);
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    EXPECT_EQ(ZelAudioMixerGetFrame(&mixer), nullptr);
    EXPECT_FALSE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 25 * kMs));
    ASSERT_TRUE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    EXPECT_FALSE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    EXPECT_FALSE(ZelAudioMixerSetDebugFiles(&mixer, ZEL_TRUE));
    for (int i = 0; i < 3; ++i)
    {
        clock.Step(20 * kMs);
        ZelAudioFrame* frame = ZelAudioMixerGetFrame(&mixer);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(frame), 320u);
        EXPECT_EQ(ZelMediaFrameGetElapsedTime(frame), i * 20 * kMs);
        EXPECT_EQ(ZelMediaFrameGetTimestamp(frame), clock.Read());
        const int16_t* samples = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame));
        EXPECT_TRUE(std::all_of(samples, samples + 320, [](int16_t s) { return s == 0; }));
    }
    ZelAudioMixerStop(&mixer);
    EXPECT_EQ(ZelAudioMixerGetFrame(&mixer), nullptr);
}

TEST_F(ZelAudioMixerTest, SumsFloatUnclippedAndSixteenBitSaturatedAndMarksSpeech)
{
    const struct
    {
        const char* format;
        double value;
        double mixed;
    } cases[] = {{"fl32", 0.7, 1.4}, {"in16", 30000, 32767}, {"in16", -30000, -32768}};
    for (const auto& c : cases)
    {
        Build(ZEL_FALSE);
        ZelMediaFormat format = ZelAudioTestFormat(c.format);
        ASSERT_TRUE(ZelAudioMixerStart(&mixer, 16000, 1, &format, ZEL_FALSE, 20 * kMs));
        /* Nothing charged yet. */
        EXPECT_EQ(ZelAudioMixerGetFrame(&mixer), nullptr);
        ZelAudioStream a, b;
        ASSERT_NE(ZelAudioMixerAddStream(&mixer, &a, ZEL_FALSE, "a"), nullptr);
        ASSERT_NE(ZelAudioMixerAddStream(&mixer, &b, ZEL_FALSE, "b"), nullptr);
        Insert(&a, c.format, 20, c.value, 0);
        Insert(&b, c.format, 20, c.value, 1);
        ZelAudioFrame* frame = ZelAudioMixerGetFrame(&mixer);
        ASSERT_NE(frame, nullptr);
        if (c.format[0] == 'f')
            EXPECT_FLOAT_EQ(static_cast<const float*>(ZelAudioFrameGetBuffer(frame))[7], (float)c.mixed);
        else
            EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame))[7], (int16_t)c.mixed);
        ZelBool speech = ZEL_FALSE;
        EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(frame, &speech) && speech);
        ZelAudioStreamDestruct(&a);
        ZelAudioStreamDestruct(&b);
        ZelAudioMixerDestruct(&mixer);
        built = false;
    }
}

TEST_F(ZelAudioMixerTest, UnderrunningStreamLeavesAndReturnsAfterRecharging)
{
    Build(ZEL_FALSE);
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ASSERT_TRUE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    ZelAudioStream steady, fading;
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &steady, ZEL_FALSE, "steady"), nullptr);
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &fading, ZEL_TRUE, "fading"), nullptr);
    int64_t elapsed = 20;
    auto feed = [&](bool both) {
        clock.Step(20 * kMs);
        Insert(&steady, "in16", elapsed, 10);
        if (both)
            Insert(&fading, "in16", elapsed, 1000);
        elapsed += 20;
    };
    for (int i = 0; i < 3; ++i)
        feed(true);
    ASSERT_EQ(ZelVectorSize(&Impl()->active), 2u);
    /* The fading stream holds 60 ms; it plays three frames and underruns on the fourth pull. */
    const int16_t expected[] = {1010, 1010, 1010, 10, 10, 10, 10};
    const size_t activeAfter[] = {2, 2, 2, 1, 1, 1, 1};
    for (int i = 0; i < 7; ++i)
    {
        feed(false);
        ZelAudioFrame* frame = ZelAudioMixerGetFrame(&mixer);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame))[0], expected[i]) << i;
        EXPECT_EQ(ZelVectorSize(&Impl()->active), activeAfter[i]) << i;
    }
    EXPECT_FALSE(ZelAudioMixerIsStreamActive(&mixer, &fading));
    /* Recharged past T1 (two frames are not enough, three are), it is mixed again. */
    feed(true);
    feed(true);
    EXPECT_FALSE(ZelAudioMixerIsStreamActive(&mixer, &fading));
    feed(true);
    EXPECT_TRUE(ZelAudioMixerIsStreamActive(&mixer, &fading));
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(ZelAudioMixerGetFrame(&mixer)))[0], 1010);

    ZelVector_ZelAudioBufferStatistics statistics;
    ZelVectorConstructDefault(&statistics, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelAudioMixerGetStatistics(&mixer, &statistics));
    ASSERT_EQ(ZelVectorSize(&statistics), 2u);
    EXPECT_STREQ(ZelStringCStr(&statistics.begin[1].name), "fading");
    EXPECT_EQ(statistics.begin[1].played, 4 * 20 * kMs);
    ZelVectorDestruct(&statistics);

    ZelAudioMixerRemoveStream(&mixer, &fading);
    EXPECT_EQ(ZelVectorSize(&Impl()->streams), 1u);
    EXPECT_EQ(ZelVectorSize(&Impl()->active), 1u);
    ZelAudioStreamDestruct(&steady);
    ZelAudioStreamDestruct(&fading);
}

TEST_F(ZelAudioMixerTest, KernelsLimitTheirSums)
{
    const float a[] = {0.7f, -0.7f, 0.2f}, b[] = {0.7f, -0.7f, 0.3f};
    const float* floats[] = {a, b};
    float mixedFloat[3];
    ZelAudioMixFloatBuffers(floats, mixedFloat, 3, 2);
    EXPECT_FLOAT_EQ(mixedFloat[0], 0.999999f);
    EXPECT_FLOAT_EQ(mixedFloat[1], -0.999999f);
    EXPECT_FLOAT_EQ(mixedFloat[2], 0.5f);
    ZelAudioMixFloatBuffers(floats, mixedFloat, 3, 0);
    EXPECT_EQ(mixedFloat[0], 0.0f);
    const int16_t c[] = {30000, -30000, 5}, d[] = {30000, -30000, -7};
    const int16_t* shorts[] = {c, d};
    int16_t mixedShort[3];
    ZelAudioMixInt16Buffers(shorts, mixedShort, 3, 2);
    EXPECT_EQ(mixedShort[0], 32767);
    EXPECT_EQ(mixedShort[1], -32767);
    EXPECT_EQ(mixedShort[2], -2);
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put((char)(v >> (8 * i)));
    };
    const uint32_t data = (uint32_t)samples.size() * 2;
    out.write("RIFF", 4);
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(16000, 4);
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
}

std::vector<int16_t> ReadWavData(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("data");
    std::vector<int16_t> samples;
    if (at == std::string::npos)
        return samples;
    samples.resize((bytes.size() - at - 8) / 2);
    memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
    return samples;
}

TEST_F(ZelAudioMixerTest, SixteenBitMixEqualsSoxOnRandomFullScaleInput)
{
    Build(ZEL_FALSE);
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ASSERT_TRUE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    ZelAudioStream a, b;
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &a, ZEL_FALSE, "a"), nullptr);
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &b, ZEL_FALSE, "b"), nullptr);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> full(-32768, 32767);
    const int frames = 50;
    std::vector<int16_t> left(frames * 320), right(frames * 320), mixed;
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (int16_t)full(random);
        right[i] = (int16_t)full(random);
    }
    ZelMediaFormat f = in16;
    for (int n = 0; n < frames; ++n)
    {
        clock.Step(20 * kMs);
        for (auto [stream, source] : {std::pair{&a, &left}, std::pair{&b, &right}})
        {
            ZelAudioTestFrame frame;
            ZelAudioFrameDestruct(&frame);
            ASSERT_NE(ZelAudioFrameConstruct(&frame, &f, source->data() + n * 320, 640, 320, 16000, 1, nullptr,
                                             ZelAllocatorGetDefault()),
                      nullptr);
            ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (20 + 20 * n) * kMs, 0);
            ASSERT_TRUE(ZelAudioStreamInsertAudioFrame(stream, &frame));
        }
        ZelAudioFrame* out = ZelAudioMixerGetFrame(&mixer);
        ASSERT_NE(out, nullptr);
        const int16_t* samples = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(out));
        mixed.insert(mixed.end(), samples, samples + 320);
    }
    ZelAudioTempDir dir;
    WriteWav(dir.File("a.wav"), left);
    WriteWav(dir.File("b.wav"), right);
    int status = -1;
    ZelAudioRun("sox -D -m -v 1 '" + dir.File("a.wav") + "' -v 1 '" + dir.File("b.wav") + "' '" +
                    dir.File("out.wav") + "' 2>/dev/null",
                &status);
    ASSERT_EQ(status, 0);
    std::vector<int16_t> reference = ReadWavData(dir.File("out.wav"));
    ASSERT_EQ(reference.size(), mixed.size());
    size_t clipped = 0;
    for (size_t i = 0; i < mixed.size(); ++i)
    {
        ASSERT_EQ(mixed[i], reference[i]) << i;
        clipped += mixed[i] == 32767 || mixed[i] == -32768;
    }
    EXPECT_GT(clipped, mixed.size() / 10);
    ZelAudioStreamDestruct(&a);
    ZelAudioStreamDestruct(&b);
}

TEST_F(ZelAudioMixerTest, ProducersConsumerAndControlOnTheirOwnThreads)
{
    Build(ZEL_TRUE);
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ASSERT_TRUE(ZelAudioMixerSetDebugFiles(&mixer, ZEL_FALSE));
    ASSERT_TRUE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    ZelAudioStream streams[2];
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &streams[0], ZEL_FALSE, "p0"), nullptr);
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &streams[1], ZEL_TRUE, "p1"), nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> mixes{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < 300; ++i)
            {
                ZelAudioTestFrame frame;
                ZelAudioTestMakeFrame(&frame, "in16", 16000, 1, 20, 20 + 20 * i, 100);
                ZelAudioStreamInsertAudioFrame(&streams[p], &frame);
                ZelAudioStreamGetStatistics(&streams[p]);
            }
        });
    threads.emplace_back([&] {
        /* Silence is produced while started, and the mixer ends started: one mix at least. */
        while (!done.load() || mixes.load() == 0)
            if (ZelAudioMixerGetFrame(&mixer) != nullptr)
                mixes.fetch_add(1);
    });
    std::thread control([&] {
        for (int i = 0; i < 30; ++i)
        {
            ZelAudioStream extra;
            if (ZelAudioMixerAddStream(&mixer, &extra, ZEL_FALSE, "extra") != nullptr)
            {
                ZelAudioTestFrame frame;
                ZelAudioTestMakeFrame(&frame, "in16", 16000, 1, 20, 20, 5);
                ZelAudioStreamInsertAudioFrame(&extra, &frame);
                ZelVector_ZelAudioBufferStatistics statistics;
                ZelVectorConstructDefault(&statistics, ZelAllocatorGetDefault());
                ZelAudioMixerGetStatistics(&mixer, &statistics);
                ZelVectorDestruct(&statistics);
                ZelAudioMixerRemoveStream(&mixer, &extra);
                ZelAudioStreamDestruct(&extra);
            }
            if (i % 10 == 9)
            {
                ZelAudioMixerStop(&mixer);
                ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs);
            }
        }
    });
    threads[0].join();
    threads[1].join();
    control.join();
    done.store(true);
    threads[2].join();
    EXPECT_GT(mixes.load(), 0);
    EXPECT_EQ(ZelVectorSize(&Impl()->streams), 2u);
    ZelAudioStreamDestruct(&streams[0]);
    ZelAudioStreamDestruct(&streams[1]);
}

} // namespace QUILO_UNITY_ID
} // namespace
