#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> ReadAll_(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A file of the given bytes for the life of the record. */
struct TempFile_
{
    std::string path;
    explicit TempFile_(const std::vector<uint8_t>& bytes)
    {
        char name[] = "/tmp/zel-bmp-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
        path = name;
    }
    ~TempFile_() { unlink(path.c_str()); }
};

TEST(ZelVideoFrameConvert, FormatRules)
{
    EXPECT_EQ(0, ZelMediaFormatGetConvertibleIndex(ZEL_MEDIAFORMAT_MJPG));
    EXPECT_EQ(3, ZelMediaFormatGetConvertibleIndex(ZEL_MEDIAFORMAT_I420));
    EXPECT_EQ(24, ZelMediaFormatGetConvertibleIndex(ZEL_MEDIAFORMAT_ARGB));
    EXPECT_EQ(-1, ZelMediaFormatGetConvertibleIndex(ZelVideoFormatCode("Y8  ")));
    const struct
    {
        const char *target, *source;
        bool can;
    } cases[] = {{"JPEG", "I420", false}, {"I420", "JPEG", true}, {"BGRA", "YUY2", false},
                 {"I420", "I420", false}, {"YU12", "I420", true}, {"I420", "Y8  ", false}};
    ZelVector<ZelMediaFormat> formats;
    ZelVectorConstructDefault(&formats, ZelAllocatorGetDefault());
    const ZelMediaFormat kept = {ZelVideoFormatCode("Y8  ")};
    ASSERT_TRUE(ZelVectorInsertRange(&formats, formats.begin, &kept, &kept + 1));
    ASSERT_TRUE(ZelVideoFrameGetConvertibleFormats(&formats));
    ASSERT_EQ(26u, ZelVectorSize(&formats));
    EXPECT_EQ(ZEL_MEDIAFORMAT_MJPG, formats.begin[0].code);
    EXPECT_EQ(ZEL_MEDIAFORMAT_ARGB, formats.begin[24].code);
    EXPECT_EQ(kept.code, formats.begin[25].code);
    ZelVectorDestruct(&formats);
    for (const auto& c : cases)
        EXPECT_EQ(c.can, bool(ZelVideoFrameCanConvert(ZelVideoFormatCode(*reinterpret_cast<const char(*)[5]>(c.target)),
                                                      ZelVideoFormatCode(*reinterpret_cast<const char(*)[5]>(c.source)))))
            << c.target << " from " << c.source;
}

TEST(ZelVideoFrameConvert, OrientationCorrection)
{
    const struct
    {
        int rotation; /* -1: absent */
        int mirrored; /* -1: absent */
        bool ok;
        uint32_t optionRotation, optionMirror;
    } cases[] = {{-1, -1, true, 0, 0},  {90, -1, true, 270, 0}, {90, 1, true, 90, 1},   {270, 0, true, 90, 0},
                 {180, 1, true, 180, 1}, {0, 1, true, 0, 1},     {45, -1, false, 0, 0}, {360, -1, true, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rotation) + "/" + std::to_string(c.mirrored));
        std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 0);
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 16, 8, pixels.data(), pixels.size(),
                                                  NULL, ZelAllocatorGetDefault()));
        if (c.rotation >= 0)
            ZelVideoFrameSetRotation(&frame, uint32_t(c.rotation));
        if (c.mirrored >= 0)
            ZelVideoFrameSetProperties(&frame, 1, 1, c.rotation >= 0 ? uint32_t(c.rotation) : 0, c.mirrored != 0, 4,
                                       ZEL_FALSE);
        ZelVideoFrameConvertOptions options;
        ZelVideoFrameConvertOptionsConstructDefault(&options);
        EXPECT_EQ(c.ok, bool(ZelVideoFrameConvertOptionsSetOrientationCorrection(&frame, &options)));
        if (c.ok)
        {
            EXPECT_EQ(c.optionRotation, options.rotation);
            EXPECT_EQ(c.optionMirror, options.mirror);
        }
        ZelVideoFrameConvertOptionsDestruct(&options);
        ZelVideoFrameDestruct(&frame);
    }
}

TEST(ZelVideoFrameConvert, JpegDataUri)
{
    const std::vector<uint8_t> jpeg = ReadAll_(QUILO_TEST_DATA_DIR "/jpeg-corpus/yuvj420p-16x16.jpg");
    ASSERT_FALSE(jpeg.empty());
    std::string base64(jpeg.size() * 2 + 4, '\0');
    base64.resize(ZelBase64Encode(jpeg.data(), jpeg.size(), &base64[0], ZEL_FALSE));
    const struct
    {
        std::string uri;
        bool ok;
    } cases[] = {{"data:image/jpeg;base64," + base64, true},
                 {"DATA:IMAGE/JPEG;BASE64," + base64, true},
                 {"data:image/png;base64," + base64, false},
                 {"data:image/jpeg;base64,", false},
                 {"data:image/jpeg;base64,!!!!" + base64, false},
                 {"data:image/jpeg;base64," + base64.substr(0, 40), false}};
    for (const auto& c : cases)
    {
        ZelString uri;
        ZelStringConstructCStr(&uri, c.uri.c_str(), ZelAllocatorGetDefault());
        ZelVideoFrame frame;
        const bool ok = ZelVideoFrameConstructFromJpegDataUri(&frame, &uri, ZelAllocatorGetDefault()) != NULL;
        EXPECT_EQ(c.ok, ok) << c.uri.substr(0, 30);
        if (ok)
        {
            EXPECT_EQ(ZEL_MEDIAFORMAT_JPEG, ZelVideoFrameGetFormat(&frame));
            EXPECT_EQ(16u, ZelVideoFrameGetWidth(&frame));
            EXPECT_EQ(16u, ZelVideoFrameGetHeight(&frame));
            EXPECT_EQ(jpeg.size(), ZelVideoFrameGetPlaneSize(&frame, 0));
            EXPECT_EQ(0, memcmp(jpeg.data(), ZelVideoFrameGetPlaneData(&frame, 0), jpeg.size()));
            ZelVideoFrameDestruct(&frame);
        }
        ZelStringDestruct(&uri);
    }
}

TEST(ZelVideoFrameConvert, BmpReadsBackAsTheReferenceDecode)
{
    for (int width = 1; width <= 7; ++width)
    {
        SCOPED_TRACE(width);
        const std::string base = QUILO_TEST_DATA_DIR "/bmp/w" + std::to_string(width);
        const std::vector<uint8_t> expected = ReadAll_(base + ".bgr");
        ZelVideoFrame frame;
        ASSERT_NE(nullptr,
                  ZelVideoFrameConstructFromBmpFile(&frame, (base + ".bmp").c_str(), ZelAllocatorGetDefault()));
        EXPECT_EQ(ZEL_MEDIAFORMAT_24BG, ZelVideoFrameGetFormat(&frame));
        ASSERT_EQ(3u, ZelVideoFrameGetHeight(&frame));
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, 0);
        EXPECT_EQ(uint32_t((width * 3 + 3) / 4 * 4), pitch);
        for (uint32_t row = 0; row < 3; ++row)
            EXPECT_EQ(0, memcmp(&expected[row * width * 3], ZelVideoFrameGetPlaneData(&frame, 0) + row * pitch,
                                size_t(width) * 3))
                << "row " << row;
        ZelVideoFrameDestruct(&frame);
    }
}

TEST(ZelVideoFrameConvert, BmpRefusals)
{
    const std::vector<uint8_t> good = ReadAll_(QUILO_TEST_DATA_DIR "/bmp/w3.bmp"); /* 3 x 3, 36 bytes of pixels */
    ASSERT_EQ(90u, good.size());
    auto with = [&](size_t at, std::vector<uint8_t> bytes)
    {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(at));
        return b;
    };
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not BM", with(0, {'B', 'A'})},
        {"32 bits", with(28, {32, 0})},
        {"compressed", with(30, {1, 0, 0, 0})},
        {"zero height", with(22, {0, 0, 0, 0})},
        {"top-down", with(22, {0xFD, 0xFF, 0xFF, 0xFF})},
        {"zero width", with(18, {0, 0, 0, 0})},
        {"huge", with(18, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"size mismatch", with(34, {35, 0, 0, 0})},
        {"offset past the end", with(10, {0xFF, 0, 0, 0})},
        {"short pixel data", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
    };
    for (const auto& c : cases)
    {
        TempFile_ file(c.bytes);
        ZelVideoFrame frame;
        EXPECT_EQ(nullptr, ZelVideoFrameConstructFromBmpFile(&frame, file.path.c_str(), ZelAllocatorGetDefault()))
            << c.name;
    }
    ZelVideoFrame frame;
    EXPECT_EQ(nullptr, ZelVideoFrameConstructFromBmpFile(&frame, "/nonexistent/x.bmp", ZelAllocatorGetDefault()));
}

} // namespace
