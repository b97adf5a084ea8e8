#ifndef CODECS_H264ENC_TESTS_H264ENCODERFIXTURE_H
#define CODECS_H264ENC_TESTS_H264ENCODERFIXTURE_H

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"
#include "tests/support/E2eSupport.h"

extern "C"
{
#include <libavutil/md5.h>
}

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/* True when one of the captured messages is exactly text. */
inline bool H264TestContains(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& m : messages)
        if (m == text)
            return true;
    return false;
}

/* The size and digest of each frame line of a framemd5 listing, in order. */
inline std::vector<std::string> H264TestFrameDigests(const std::string& listing)
{
    std::vector<std::string> frames;
    size_t at = 0;
    while (at < listing.size())
    {
        const size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        frames.push_back(line.substr(line.rfind(',', line.rfind(',') - 1) + 1));
    }
    return frames;
}

/* The digests of packed I420 pictures of that size, as H264TestFrameDigests reads them from ffmpeg's framemd5
   listing of the same bytes: made here, where ffmpeg would only have hashed a file written for it. */
inline std::vector<std::string> H264TestRawFrameDigests(const std::vector<uint8_t>& raw, uint32_t width,
                                                        uint32_t height)
{
    std::vector<std::string> frames;
    const size_t size = size_t(width) * height * 3 / 2;
    for (size_t at = 0; size != 0 && at + size <= raw.size(); at += size)
    {
        uint8_t digest[16];
        av_md5_sum(digest, raw.data() + at, size);
        char line[64];
        int n = snprintf(line, sizeof(line), " %8zu, ", size);
        for (int i = 0; i < 16; ++i)
            n += snprintf(line + n, sizeof(line) - size_t(n), "%02x", digest[i]);
        frames.push_back(line);
    }
    return frames;
}

/* Whether ffmpeg runs here: asked once a program rather than once a case. */
inline bool H264TestHaveFfmpeg()
{
    static const bool have = system("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

/* An encoder of one thread starts none: under ThreadSanitizer such a run checks nothing that the
   sanitizer build's run of it does not, so the thread-checking build runs only the threaded ones. */
inline bool H264TestSkipsOneThreadRun(int32_t threads)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    return threads <= 1;
#else
    (void)threads;
    return false;
#endif
}

/* Runs a shell command, collecting its standard output; returns its status as pclose gives it. */
inline int H264TestRun(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == NULL)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output->append(buffer, n);
    return pclose(pipe);
}

/* Raw I420 frames from an ffmpeg lavfi graph, one at a time into an encoder input frame. Many cases code
   the same clip: each is made by one ffmpeg run a program and kept. */
struct H264TestSource
{
    const std::string* clip = NULL; /* null when ffmpeg gave nothing */
    uint32_t width = 0, height = 0;
    size_t next = 0;

    H264TestSource(const std::string& graph, uint32_t w, uint32_t h, uint32_t frames) : width(w), height(h)
    {
        const std::string& made =
            e2e::CommandOutputOnce("ffmpeg -nostdin -v error -filter_complex \"" + graph + "\" -frames:v " +
                                   std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo - 2>/dev/null");
        clip = made.empty() ? NULL : &made;
    }
    /* ffmpeg's moving test pattern at 30 frames a second. */
    H264TestSource(uint32_t w, uint32_t h, uint32_t frames)
        : H264TestSource("testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30", w, h,
                         frames)
    {
    }
    H264TestSource(const H264TestSource&) = delete;
    H264TestSource& operator=(const H264TestSource&) = delete;

    bool Next(ZelVideoFrame* frame)
    {
        const size_t size = size_t(width) * height * 3 / 2;
        if (clip == NULL || next + size > clip->size())
            return false;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(clip->data()) + next;
        next += size;
        for (uint32_t i = 0; i < 3; ++i)
        {
            const uint32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
            uint8_t* dst = ZelVideoFrameGetPlaneData(frame, i);
            const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, i);
            for (uint32_t r = 0; r < h; ++r)
                memcpy(dst + size_t(r) * pitch, src + size_t(r) * w, w);
            src += size_t(w) * h;
        }
        return true;
    }
    /* The picture the last Next gave. */
    const uint8_t* Current() const
    {
        return reinterpret_cast<const uint8_t*>(clip->data()) + next - size_t(width) * height * 3 / 2;
    }
};

/* Configurations built from the default one (two dependency layers, 352x288) and changed in place. */
struct H264EncoderTestConfig
{
    ZelSharedPtr handle = {};

    explicit H264EncoderTestConfig(
        const std::function<void(ZelH264EncoderConfigContentBody*)>& change = nullptr,
        uint32_t layerStructure = 5)
    {
        EXPECT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&handle, ZelAllocatorGetDefault()));
        EXPECT_EQ(0, ZelH264EncoderConfigSetLayerStructure(&handle, layerStructure));
        if (change)
            change(ZelH264EncoderConfigEdit(&handle));
    }
    H264EncoderTestConfig(const H264EncoderTestConfig&) = delete;
    H264EncoderTestConfig& operator=(const H264EncoderTestConfig&) = delete;
    ~H264EncoderTestConfig() { ZelSharedPtrDestruct(&handle); }

    /* A copy sharing nothing, changed in place. */
    void CopyTo(ZelSharedPtr* out, const std::function<void(ZelH264EncoderConfigContentBody*)>& change) const
    {
        ASSERT_NE(nullptr, ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(out, &handle));
        if (change)
            change(ZelH264EncoderConfigEdit(out));
    }
};

inline ZelVideoEncoderQualityLayerConfigContentBody* TestQualityLayer(ZelH264EncoderConfigContentBody* c,
                                                                      uint32_t d, uint32_t q = 0)
{
    auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
    return ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[q]);
}

/* An encoder on the heap (its parameter-set tables make it large), destructed with its owner. */
struct H264TestEncoder
{
    std::unique_ptr<ZelH264Encoder> encoder{new ZelH264Encoder};
    bool built = false;

    bool Construct(const ZelSharedPtr* config, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        built = ZelH264EncoderConstruct(encoder.get(), config, allocator) == encoder.get();
        return built;
    }
    ZelH264Encoder* operator->() { return encoder.get(); }
    ZelH264Encoder* get() { return encoder.get(); }
    ~H264TestEncoder()
    {
        if (built)
            ZelH264EncoderDestruct(encoder.get());
    }
};

class H264EncoderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        /* The kernels the encoder's module selects for this machine, as in a call: without it the
           portable forms, or whatever forms a kernel test of the same program left selected. */
        ZelH264EncoderOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    }
    void TearDown() override
    {
        ZelLogUninitialize();
        ZelOsUninitialize();
    }
};

#endif
