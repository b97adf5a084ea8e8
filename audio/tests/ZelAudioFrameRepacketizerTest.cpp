/*
 * Regroups audio frames of arbitrary length into frames of a fixed interval and checks samples,
 * timestamps, discontinuity marks and fill levels. A test inputs a frame, looks at ready, and then
 * fills an output frame for as long as more is set. A ready frame has to be taken out before the
 * next input is accepted, and what does not fill a frame stays gathered for later inputs. Sample
 * values count upwards, so a lost, repeated or misplaced sample shows at once.
 */
#include "audio/ZelAudioFrameRepacketizer.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioFrameRepacketizerTest : public ZelAudioTest
{
protected:
    ZelAudioFrameRepacketizer repacketizer;
    bool built = false;
    // Holds pointers to heap frames, so a frame returned to a test stays in place however many are
    // added. TearDown destructs and deletes them.
    std::vector<ZelAudioFrame*> frames;
    // interval is in milliseconds.
    void Build(const char* format, uint32_t rate, uint32_t channels, uint32_t interval)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        ASSERT_NE(ZelAudioFrameRepacketizerConstruct(&repacketizer, &f, rate, channels, interval,
                                                     ZelAllocatorGetDefault()),
                  nullptr);
        built = true;
    }
    /* An in16 frame whose samples count up from first. */
    ZelAudioFrame* Input(uint32_t samples, uint32_t rate, uint32_t channels, int16_t first, ZelTime timestamp)
    {
        std::vector<int16_t> data(samples);
        for (uint32_t i = 0; i < samples; ++i)
            data[i] = (int16_t)(first + i);
        return Make("in16", data.data(), samples, rate, channels, timestamp);
    }
    // The default timestamp INT64_MAX means that no times are set. Otherwise elapsed time and
    // timestamp get the same value, in nanoseconds.
    ZelAudioFrame* Make(const char* format, const void* data, uint32_t samples, uint32_t rate, uint32_t channels,
                        ZelTime timestamp = INT64_MAX)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        uint32_t size = samples * ZelAudioFormatGetBytesPerSample(&f);
        std::vector<uint8_t> zero(size);
        ZelAudioFrame* frame = new ZelAudioFrame;
        EXPECT_NE(ZelAudioFrameConstruct(frame, &f, data ? data : zero.data(), size, samples, rate, channels, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        if (timestamp != INT64_MAX)
            ZelMediaFrameSetElapsedTimeAndTimestamp(frame, timestamp, timestamp);
        frames.push_back(frame);
        return frame;
    }
    void TearDown() override
    {
        if (built)
            ZelAudioFrameRepacketizerDestruct(&repacketizer);
        for (ZelAudioFrame* f : frames)
        {
            ZelAudioFrameDestruct(f);
            delete f;
        }
        ZelAudioTest::TearDown();
    }
};

TEST_F(ZelAudioFrameRepacketizerTest, GathersTwoTenMillisecondFramesIntoOne)
{
    Build("in16", 48000, 2, 20);
    EXPECT_EQ(repacketizer.frameInterval, 20u);
    // 48000 Hz * 20 ms * 2 channels = 1920 samples, so each 960-sample input is half a frame.
    ZelAudioFrame* output = Make("in16", nullptr, 1920, 48000, 2);
    // Both start true, so a call that forgets to write its result shows up as a failure.
    ZelBool ready = ZEL_TRUE, more = ZEL_TRUE;
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(960, 48000, 2, (int16_t)(i * 960), 0),
                                                             &ready));
        EXPECT_EQ(repacketizer.samplesPerFrame, 1920u);
        // ready comes with every second input: i = 0 gathers 960 samples, i = 1 completes 1920.
        EXPECT_EQ(ready, i % 2 == 1);
        if (ready)
        {
            ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
            EXPECT_FALSE(more);
            const int16_t* out = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output));
            // The frame begins with the earlier of its two inputs. For i = 3 it runs from 1920 to
            // 3839.
            EXPECT_EQ(out[0], (int16_t)((i - 1) * 960));
            EXPECT_EQ(out[1919], (int16_t)((i - 1) * 960 + 1919));
            EXPECT_TRUE(ZelAudioFrameHasEnergy(output));
        }
    }
    ZelAudioFrameRepacketizer bad;
    ZelMediaFormat f = ZelAudioTestFormat("in16");
    // An interval of 15 ms is refused at construction.
    EXPECT_EQ(ZelAudioFrameRepacketizerConstruct(&bad, &f, 48000, 1, 15, ZelAllocatorGetDefault()), nullptr);
}

TEST_F(ZelAudioFrameRepacketizerTest, SplitsLongInputAndShiftsTimestamps)
{
    Build("in16", 16000, 1, 20);
    ZelAudioFrame* output = Make("in16", nullptr, 320, 16000, 1);
    ZelBool ready = ZEL_FALSE, more = ZEL_TRUE;
    /* 30 ms: one frame out, 10 ms stay gathered. */
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(480, 16000, 1, 0, 1000000000), &ready));
    EXPECT_TRUE(ready);
    ZelBool refused = ZEL_FALSE;
    // A frame is still waiting, so more input is refused. The checks after it show that the
    // refused samples were not added to the gathered ones.
    EXPECT_FALSE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(80, 16000, 1, 0, 0), &refused));
    /* An input of another shape is refused alike, without re-priming away the ready frame. */
    EXPECT_FALSE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(80, 48000, 1, 7, 0), &refused));
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    EXPECT_FALSE(more);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 1000000000);
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output))[319], 319);
    // 480 samples in, 320 taken out, 160 left.
    EXPECT_EQ(repacketizer.outputFill, 160u);
    // 160 samples are not a whole frame, so there is nothing to fill from.
    EXPECT_FALSE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    /* The next 15 ms input completes a frame that began 10 ms before it, then gathers 5 ms. */
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(240, 16000, 1, 480, 1030000000), &ready));
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    // The 160 gathered samples are 10 ms, so the frame starts at 1.030 s - 0.010 s = 1.020 s. It
    // takes 160 of the new 240 samples and leaves 80.
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 1020000000);
    // The first 320 samples went out in the previous frame, so this one resumes at 320.
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output))[0], 320);
    /* 15 ms more: the frame began 5 ms before this input. */
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(240, 16000, 1, 720, 1045000000), &ready));
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    // 80 gathered samples are 5 ms: 1.045 s - 0.005 s = 1.040 s.
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 1040000000);
}

TEST_F(ZelAudioFrameRepacketizerTest, FramesCutFromOneLongInputFollowEachOtherInTime)
{
    Build("in16", 16000, 1, 20);
    ZelAudioFrame* output = Make("in16", nullptr, 320, 16000, 1);
    ZelBool ready = ZEL_FALSE, more = ZEL_FALSE;
    /* 50 ms at 2 s: frames at 2.000 and 2.020, then 10 ms that the next input completes. */
    ASSERT_TRUE(
        ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(800, 16000, 1, 0, 2000000000), &ready));
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 2000000000);
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(output), 2000000000);
    // 800 - 320 = 480 samples are left, enough for another frame without further input.
    ASSERT_TRUE(more);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output))[0], 320);
    // The second frame comes from the same input, so its time is the input's 2.000 s moved on by
    // one interval of 20 ms.
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 2020000000);
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(output), 2020000000);
    EXPECT_FALSE(more);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(320, 16000, 1, 800, 2050000000),
                                                         &ready));
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    // 800 - 2 * 320 = 160 samples, or 10 ms, came before this input: 2.050 s - 0.010 s = 2.040 s.
    EXPECT_EQ(ZelMediaFrameGetTimestamp(output), 2040000000);
}

TEST_F(ZelAudioFrameRepacketizerTest, MarksOnlyTheFirstFrameOfADiscontinuity)
{
    Build("in16", 16000, 1, 10);
    ZelAudioFrame* output = Make("in16", nullptr, 160, 16000, 1);
    // 480 samples at 16000 Hz are 30 ms, which gives three frames of 10 ms.
    ZelAudioFrame* input = Input(480, 16000, 1, 0, 0);
    ZelAudioFrameSetDiscontinuityBit(input, ZEL_TRUE);
    ZelBool ready = ZEL_FALSE, more = ZEL_TRUE;
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, input, &ready));
    std::vector<bool> marks;
    do
    {
        // The same output frame is refilled each time, so a fill must also remove the mark that
        // the previous one left on it.
        ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
        // Starts false, so a frame for which the getter finds no bit counts as unmarked.
        ZelBool mark = ZEL_FALSE;
        ZelAudioFrameGetDiscontinuityBit(output, &mark);
        marks.push_back(mark);
    } while (more);
    EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
}

TEST_F(ZelAudioFrameRepacketizerTest, ShapeChangeReprimesAndDropsTheGathered)
{
    Build("fl32", 16000, 1, 20);
    ZelAudioFrame* output = Make("fl32", nullptr, 320, 16000, 1);
    ZelBool ready = ZEL_FALSE, more = ZEL_FALSE;
    // Half of a 20 ms frame at 16000 Hz. The next input has another rate, and these 160 samples
    // are dropped.
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(160, 16000, 1, 0, 0), &ready));
    EXPECT_FALSE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(480, 48000, 1, 0, 0), &ready));
    EXPECT_FALSE(ready);
    // Only the 480 new samples are counted. Both figures are in the input's rate, 48000 Hz * 20 ms
    // = 960, although the output holds 320 samples at 16000 Hz: conversion comes after gathering.
    EXPECT_EQ(repacketizer.outputFill, 480u);
    EXPECT_EQ(repacketizer.samplesPerFrame, 960u);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(480, 48000, 1, 0, 0), &ready));
    EXPECT_TRUE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
}

TEST_F(ZelAudioFrameRepacketizerTest, ResetDropsTheGatheredInputAndItsMarks)
{
    Build("in16", 16000, 1, 20);
    ZelAudioFrame* output = Make("in16", nullptr, 320, 16000, 1);
    ZelBool ready = ZEL_TRUE, more = ZEL_TRUE;
    // Differs from the later inputs in values, timestamp and mark, so anything that outlives the
    // reset can be recognised in the output.
    ZelAudioFrame* marked = Input(160, 16000, 1, 100, 1000000000);
    ZelAudioFrameSetDiscontinuityBit(marked, ZEL_TRUE);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, marked, &ready));
    EXPECT_FALSE(ready);
    EXPECT_TRUE(ZelAudioFrameRepacketizerReset(&repacketizer));
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(160, 16000, 1, 1000, 5000000000), &ready));
    EXPECT_FALSE(ready);
    // This input continues the values at 1000 + 160 and the time at 5.000 s + 10 ms, and completes
    // the first frame since the reset.
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(160, 16000, 1, 1160, 5010000000), &ready));
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    EXPECT_FALSE(more);
    const int16_t* samples = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output));
    std::vector<int16_t> expected(320);
    for (uint32_t i = 0; i < 320; ++i)
        expected[i] = (int16_t)(1000 + i);
    EXPECT_EQ(expected, std::vector<int16_t>(samples, samples + 320));
    // The frame's time comes from the first input after the reset, with no offset for the 10 ms
    // that were dropped.
    EXPECT_EQ(5000000000, ZelMediaFrameGetTimestamp(output));
    ZelBool discontinuous = ZEL_FALSE;
    EXPECT_FALSE(ZelAudioFrameGetDiscontinuityBit(output, &discontinuous));
}

TEST_F(ZelAudioFrameRepacketizerTest, IntervalChangeKeepsTheGathered)
{
    Build("in16", 8000, 1, 10);
    ZelBool ready = ZEL_FALSE;
    // The interval may change before any input has arrived. At 8000 Hz, 20 ms are 160 samples, so
    // the 80 that follow are not enough.
    ASSERT_TRUE(ZelAudioFrameRepacketizerSetFrameInterval(&repacketizer, 20, &ready));
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&repacketizer, Input(80, 8000, 1, 7, 0), &ready));
    EXPECT_FALSE(ready);
    ASSERT_TRUE(ZelAudioFrameRepacketizerSetFrameInterval(&repacketizer, 40, &ready));
    // An interval of 0 is refused, and the gathered samples stay.
    EXPECT_FALSE(ZelAudioFrameRepacketizerSetFrameInterval(&repacketizer, 0, &ready));
    // Shortening the interval can complete a frame without new input: 80 gathered samples are
    // exactly 10 ms, so this call itself reports ready.
    ASSERT_TRUE(ZelAudioFrameRepacketizerSetFrameInterval(&repacketizer, 10, &ready));
    EXPECT_TRUE(ready);
    ZelAudioFrame* output = Make("in16", nullptr, 80, 8000, 1);
    ZelBool more = ZEL_TRUE;
    ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&repacketizer, output, &more));
    // The values start at 7, so the last of 80 is 7 + 79 = 86, which shows that the gathered
    // samples outlived all the interval changes.
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(output))[79], 86);
}

} // namespace QUILO_UNITY_ID
} // namespace
