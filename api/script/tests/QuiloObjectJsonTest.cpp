/*
 * Builds engine audio and video frames, wraps each in its Quilo frame, writes that frame as a JSON
 * object and checks the text. Form_ makes the text, and Member_ parses it again to take out a
 * single number. The "data" member is an address in this process, so the tests cast it back to a
 * pointer and read the samples and pixels through it. That works only while the frames live, so
 * both tests destruct them last.
 */
#include "api/script/tests/ScriptHost.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloFrames.h"
#include "api/script/QuiloObjectJson.h"
#include "audio/ZelAudioFrame.h"

#include <stdlib.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The form's text, members in the JSON object's own order. */
template <typename H>
std::string Form_(ZelJson* (*writer)(const H*, ZelJson*), const H* handle)
{
    ZelJson json;
    ZelJsonConstructObject(&json, ZelAllocatorGetDefault());
    writer(handle, &json);
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelJsonSerialize(&json, &text);
    // The characters are copied out before the ZelString that holds them is destructed.
    std::string out = ZelStringCStr(&text);
    ZelStringDestruct(&text);
    ZelJsonDestruct(&json);
    return out;
}

// Parses the whole form anew on each call and returns the named member as an unsigned 64-bit
// number. A missing member fails the expectation and yields 0, so the caller carries on with its
// other checks.
uint64_t Member_(const std::string& form, const char* name)
{
    ZelJson json;
    EXPECT_NE(ZelJsonConstruct(&json, form.c_str(), ZelAllocatorGetDefault()), nullptr);
    ZelJson* member = ZelJsonObjectGet(&json, name);
    EXPECT_NE(member, nullptr) << name;
    uint64_t value = member != nullptr ? ZelJsonGetUint64(member) : 0;
    ZelJsonDestruct(&json);
    return value;
}

TEST(QuiloObjectJsonTest, AudioFrameSizeEnergyAndTimes)
{
    struct Case
    {
        uint32_t samples;
        // When false, no energy is set on the engine frame, and the form must then show
        // "energy":-96 with "energyBitPresent":false.
        bool energy;
        int32_t value;
        bool times; /* else the frame has neither property */
        int64_t elapsed;
        int64_t timestamp;
        std::vector<std::string> members;
    } cases[] = {
        {480, true, -5, true, 7, 5000000000LL, {"\"size\":960", "\"energy\":-5", "\"energyBitPresent\":true", "\"timestamp\":5000000000"}},
        {480, false, 0, false, 0, 0, {"\"energy\":-96", "\"energyBitPresent\":false", "\"speech\":false", "\"speechBitPresent\":false"}},
        {160, true, 0, true, 7, 0, {"\"size\":320", "\"numberOfSamples\":160", "\"bitsPerSample\":16", "\"format\":\"in16\""}},
        /* Only "energy" is signed: the times are unsigned numbers to the script. */
        {160, true, 0, true, -1, -2, {"\"elapsedTime\":18446744073709551615", "\"timestamp\":18446744073709551614"}},
    };
    for (const Case& c : cases)
    {
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, "in16");
        // An in16 mono sample takes two bytes, so 480 samples give the "size" of 960 and 160
        // samples give 320. The filler 7 is what data[0] must show later.
        std::vector<uint8_t> samples(c.samples * 2, 7);
        ZelAudioFrame engine;
        ASSERT_NE(ZelAudioFrameConstruct(&engine, &format, samples.data(), (uint32_t)samples.size(), c.samples, 16000, 1,
                                         NULL, ZelAllocatorGetDefault()),
                  nullptr);
        if (c.energy)
            ZelAudioFrameSetEnergy(&engine, c.value);
        if (c.times)
            ZelMediaFrameSetElapsedTimeAndTimestamp(&engine, c.elapsed, c.timestamp);
        QuiloAudioFrame frame;
        ASSERT_NE(QuiloAudioFrameConstructFromZelAudioFrame(&frame, &engine, ZelAllocatorGetDefault()), nullptr);
        std::string form = Form_(QuiloAudioFrameToJson, &frame);
        for (const std::string& member : c.members)
            EXPECT_NE(form.find(member), std::string::npos) << member << " in " << form;
        // A frame without the time properties reports the largest int64_t, 2^63 - 1, rather than
        // 0.
        if (!c.times)
            EXPECT_NE(form.find("\"elapsedTime\":9223372036854775807"), std::string::npos) << form;
        // The form must carry the address of the frame's own buffer, not that of a copy made for
        // the JSON.
        const uint8_t* data = reinterpret_cast<const uint8_t*>((uintptr_t)Member_(form, "data"));
        EXPECT_EQ(data, QuiloAudioFrameGetData(&frame));
        EXPECT_EQ(data[0], 7);
        ZelSharedPtrDestruct(&frame);
        ZelSharedPtrDestruct(&engine);
    }
}

/* A script in the process reads an I420 picture that ffmpeg drew through "data", offsets and pitches
   alone: the clip's bytes. */
TEST(QuiloObjectJsonTest, VideoFramePlanesReadThroughTheFormAreTheClipsBytes)
{
    const uint32_t width = 64, height = 48;
    std::string clip = std::string(::testing::TempDir()) + "/clip.yuv";
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt yuv420p -f rawvideo " + clip;
    ASSERT_EQ(system(command.c_str()), 0);
    std::string bytes = scripthost::ReadFile(clip);
    // I420 holds a full Y plane and two chroma planes halved both ways: 64 * 48 = 3072 bytes, plus
    // 2 * (32 * 24) = 1536, makes 4608.
    ASSERT_EQ(bytes.size(), width * height * 3 / 2);
    ZelMediaFormat i420;
    ZelMediaFormatConstructCStr(&i420, "I420");
    ZelVideoFrame engine;
    ASSERT_NE(ZelVideoFrameConstruct(&engine, i420.code, width, height, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size(), NULL, ZelAllocatorGetDefault()),
              nullptr);
    // As unsigned 64-bit numbers, -1 and -2 become 2^64 - 1 and 2^64 - 2, the values looked for
    // below.
    ZelMediaFrameSetElapsedTimeAndTimestamp(&engine, -1, -2);
    QuiloVideoFrame frame;
    ASSERT_NE(QuiloVideoFrameConstructFromZelVideoFrame(&frame, &engine, ZelAllocatorGetDefault()), nullptr);
    std::string form = Form_(QuiloVideoFrameToJson, &frame);
    EXPECT_NE(form.find("\"format\":\"I420\""), std::string::npos) << form;
    /* The times are unsigned numbers to the script, as every frame number but an audio energy. */
    EXPECT_NE(form.find("\"elapsedTime\":18446744073709551615"), std::string::npos) << form;
    EXPECT_NE(form.find("\"timestamp\":18446744073709551614"), std::string::npos) << form;
    EXPECT_EQ(Member_(form, "width"), width);
    EXPECT_EQ(Member_(form, "widthCb"), width / 2);
    EXPECT_EQ(Member_(form, "heightCr"), height / 2);
    const uint8_t* data = reinterpret_cast<const uint8_t*>((uintptr_t)Member_(form, "data"));
    /* Each plane starts at its offset from "data", its rows a pitch apart. */
    const char* planes[3] = {"Y", "Cb", "Cr"};
    // Position in the clip, whose rows are packed without padding. It therefore moves on by the
    // row's width, while the frame's rows are found by pitch.
    size_t clipAt = 0;
    for (const char* p : planes)
    {
        uint64_t offset = Member_(form, (std::string("offset") + p).c_str());
        uint64_t pitch = Member_(form, (std::string("pitch") + p).c_str());
        uint64_t w = Member_(form, (std::string("width") + p).c_str());
        uint64_t h = Member_(form, (std::string("height") + p).c_str());
        // The last row needs only its width, not a whole pitch. A packed Cb plane at offset 3072
        // with pitch 32 would end at 3072 + 23 * 32 + 32 = 3840.
        EXPECT_LE(offset + (h - 1) * pitch + w, Member_(form, "size")) << p;
        for (uint64_t row = 0; row < h; ++row, clipAt += w)
            EXPECT_EQ(memcmp(data + offset + row * pitch, bytes.data() + clipAt, w), 0) << p << " row " << row;
    }
    // Shows that the three planes together cover the clip: widths or heights that are too small
    // would pass the row checks but stop short of 4608.
    EXPECT_EQ(clipAt, bytes.size());
    ZelSharedPtrDestruct(&frame);
    ZelSharedPtrDestruct(&engine);
}

} // namespace QUILO_UNITY_ID
} // namespace
