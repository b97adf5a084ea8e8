#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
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

/* An "I420" frame of packed planes, random or of one value, read back plane by plane. */
struct I420Frame_
{
    ZelVideoFrame frame;
    uint32_t width, height;
    I420Frame_(uint32_t w, uint32_t h, int value = -1) : width(w), height(h)
    {
        std::vector<uint8_t> pixels(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
        std::mt19937 rng(w * 31 + h);
        for (uint8_t& b : pixels)
            b = uint8_t(value >= 0 ? value : int(rng()));
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, pixels.data(), pixels.size(),
                                                  NULL, ZelAllocatorGetDefault()));
    }
    ~I420Frame_() { ZelVideoFrameDestruct(&frame); }
    uint8_t* Plane(uint32_t i) const
    {
        return ZelVideoFrameGetPlaneData(&frame, i) + ZelVideoFrameGetPlaneOffset(&frame, i);
    }
    int Pitch(uint32_t i) const { return int(ZelVideoFrameGetPlanePitch(&frame, i)); }
    /* The visible samples of every plane, packed. */
    std::vector<uint8_t> Packed() const
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < 3; ++i)
        {
            const uint32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
            for (uint32_t y = 0; y < h; ++y)
                out.insert(out.end(), Plane(i) + size_t(y) * Pitch(i), Plane(i) + size_t(y) * Pitch(i) + w);
        }
        return out;
    }
};

/* Rotation and mirror give libyuv's planes; the angle rounds to the nearest quarter turn. */
TEST(ZelVideoFrameConvert, RotateAndMirrorMatchTheReference)
{
    const struct
    {
        uint32_t w, h;
    } sizes[] = {{2, 2}, {16, 8}, {34, 10}};
    const struct
    {
        uint32_t degrees;
        libyuv::RotationMode mode;
    } angles[] = {{0, libyuv::kRotate0},     {90, libyuv::kRotate90},   {180, libyuv::kRotate180},
                  {270, libyuv::kRotate270}, {44, libyuv::kRotate0},    {135, libyuv::kRotate180},
                  {224, libyuv::kRotate180}, {225, libyuv::kRotate270}, {315, libyuv::kRotate0},
                  {450, libyuv::kRotate90}};
    for (const auto& size : sizes)
    {
        I420Frame_ src(size.w, size.h);
        for (const auto& angle : angles)
        {
            const bool turned = angle.mode == libyuv::kRotate90 || angle.mode == libyuv::kRotate270;
            I420Frame_ dst(turned ? size.h : size.w, turned ? size.w : size.h, 0);
            I420Frame_ want(dst.width, dst.height, 0);
            ASSERT_TRUE(ZelVideoFrameRotate(&dst.frame, &src.frame, angle.degrees)) << angle.degrees;
            libyuv::I420Rotate(src.Plane(0), src.Pitch(0), src.Plane(1), src.Pitch(1), src.Plane(2), src.Pitch(2),
                               want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1), want.Plane(2),
                               want.Pitch(2), int(size.w), int(size.h), angle.mode);
            EXPECT_EQ(want.Packed(), dst.Packed()) << size.w << "x" << size.h << " by " << angle.degrees;
        }
        I420Frame_ mirrored(size.w, size.h, 0), want(size.w, size.h, 0);
        ASSERT_TRUE(ZelVideoFrameMirror(&mirrored.frame, &src.frame));
        libyuv::I420Mirror(src.Plane(0), src.Pitch(0), src.Plane(1), src.Pitch(1), src.Plane(2), src.Pitch(2),
                           want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1), want.Plane(2), want.Pitch(2),
                           int(size.w), int(size.h));
        EXPECT_EQ(want.Packed(), mirrored.Packed()) << size.w << "x" << size.h;
    }
}

TEST(ZelVideoFrameConvert, ScaleCopiesHalvesAndResamples)
{
    /* Equal sizes copy; 2:1 and any other ratio keep a flat picture flat in every plane. */
    I420Frame_ random(64, 48);
    I420Frame_ copy(64, 48, 0);
    ASSERT_TRUE(ZelVideoFrameScale(&copy.frame, &random.frame));
    EXPECT_EQ(random.Packed(), copy.Packed());

    I420Frame_ flat(64, 48, 77);
    for (const auto& size : {std::pair<uint32_t, uint32_t>{32, 24}, {48, 36}, {96, 20}})
    {
        I420Frame_ dst(size.first, size.second, 0);
        ASSERT_TRUE(ZelVideoFrameScale(&dst.frame, &flat.frame)) << size.first << "x" << size.second;
        EXPECT_EQ(std::vector<uint8_t>(dst.Packed().size(), 77), dst.Packed()) << size.first << "x" << size.second;
    }
}

/* A packed source of random bytes in one plane of the format. */
struct PackedFrame_
{
    ZelVideoFrame frame;
    std::vector<uint8_t> bytes;
    PackedFrame_(uint32_t format, uint32_t w, uint32_t h, size_t size) : bytes(size)
    {
        std::mt19937 rng(format);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, format, w, h, bytes.data(), bytes.size(), NULL,
                                                  ZelAllocatorGetDefault()));
    }
    ~PackedFrame_() { ZelVideoFrameDestruct(&frame); }
};

/* Through "I420" and back out, each step gives libyuv's bytes and carries the properties. */
TEST(ZelVideoFrameConvert, ConvertsThroughI420LikeTheReference)
{
    const uint32_t w = 34, h = 10;
    PackedFrame_ yuy2(ZEL_MEDIAFORMAT_YUY2, w, h, size_t(w) * 2 * h);
    ASSERT_TRUE(ZelVideoFrameSetRotation(&yuy2.frame, 90));
    ZelVideoFrame i420;
    ASSERT_NE(nullptr, ZelVideoFrameConstructI420(&i420, &yuy2.frame));
    EXPECT_EQ(ZEL_MEDIAFORMAT_I420, ZelVideoFrameGetFormat(&i420));
    EXPECT_EQ(90u, ZelVideoFrameGetRotation(&i420));
    I420Frame_ want(w, h, 0);
    libyuv::YUY2ToI420(yuy2.bytes.data(), int(w * 2), want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1),
                       want.Plane(2), want.Pitch(2), int(w), int(h));
    auto plane = [&](uint32_t i, uint32_t row) {
        return ZelVideoFrameGetPlaneData(&i420, i) + ZelVideoFrameGetPlaneOffset(&i420, i) +
               size_t(row) * ZelVideoFrameGetPlanePitch(&i420, i);
    };
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t row = 0; row < (i == 0 ? h : h / 2); ++row)
            ASSERT_EQ(0, memcmp(want.Plane(i) + size_t(row) * want.Pitch(i), plane(i, row), i == 0 ? w : w / 2))
                << "plane " << i << " row " << row;

    /* Back out into an existing frame. */
    std::vector<uint8_t> out(size_t(w) * 2 * h, 0), expected(out.size());
    ZelVideoFrame uyvy;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&uyvy, ZEL_MEDIAFORMAT_UYVY, w, h, out.data(), out.size(), NULL,
                                              ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelVideoFrameConvert(&uyvy, &i420));
    libyuv::I420ToUYVY(plane(0, 0), int(ZelVideoFrameGetPlanePitch(&i420, 0)), plane(1, 0),
                       int(ZelVideoFrameGetPlanePitch(&i420, 1)), plane(2, 0), int(ZelVideoFrameGetPlanePitch(&i420, 2)),
                       expected.data(), int(w * 2), int(w), int(h));
    const uint8_t* got = ZelVideoFrameGetPlaneData(&uyvy, 0) + ZelVideoFrameGetPlaneOffset(&uyvy, 0);
    for (uint32_t row = 0; row < h; ++row)
        ASSERT_EQ(0, memcmp(expected.data() + size_t(row) * w * 2, got + size_t(row) * ZelVideoFrameGetPlanePitch(&uyvy, 0),
                            w * 2))
            << "row " << row;
    EXPECT_EQ(90u, ZelVideoFrameGetRotation(&uyvy));

    /* Refusals: a size that differs, a pair without "I420", a compressed target. */
    I420Frame_ other(16, 8, 0);
    EXPECT_FALSE(ZelVideoFrameConvert(&other.frame, &yuy2.frame));
    EXPECT_FALSE(ZelVideoFrameConvert(&uyvy, &yuy2.frame));
    ZelVideoFrame refused;
    EXPECT_EQ(nullptr, ZelVideoFrameConstructWithFormat(&refused, ZEL_MEDIAFORMAT_JPEG, &i420, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelVideoFrameConstructWithFormat(&refused, ZEL_MEDIAFORMAT_UYVY, &yuy2.frame,
                                                        ZelAllocatorGetDefault()));
    ZelVideoFrameDestruct(&uyvy);
    ZelVideoFrameDestruct(&i420);
}

/* A packed "I420" source is shared; the same format is shared; a JPEG decodes into whole blocks. */
TEST(ZelVideoFrameConvert, ConstructI420SharesOrDecodes)
{
    I420Frame_ src(16, 8);
    ZelVideoFrame same, shared;
    ASSERT_NE(nullptr, ZelVideoFrameConstructI420(&same, &src.frame));
    EXPECT_EQ(src.Plane(0), ZelVideoFrameGetPlaneData(&same, 0) + ZelVideoFrameGetPlaneOffset(&same, 0));
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithFormat(&shared, ZEL_MEDIAFORMAT_I420, &src.frame,
                                                        ZelAllocatorGetDefault()));
    EXPECT_EQ(src.Plane(0), ZelVideoFrameGetPlaneData(&shared, 0) + ZelVideoFrameGetPlaneOffset(&shared, 0));
    ZelVideoFrameDestruct(&shared);
    ZelVideoFrameDestruct(&same);

    for (const char* name : {"yuvj420p-24x24.jpg", "yuvj420p-16x16.jpg"})
    {
        std::vector<uint8_t> jpeg = ReadAll_(std::string(QUILO_TEST_DATA_DIR "/jpeg-corpus/") + name);
        ASSERT_FALSE(jpeg.empty());
        const uint32_t w = name[9] == '2' ? 24 : 16, h = w;
        ZelVideoFrame compressed, decoded;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&compressed, ZEL_MEDIAFORMAT_MJPG, w, h, jpeg.data(), jpeg.size(),
                                                  NULL, ZelAllocatorGetDefault()))
            << name;
        if (ZelVideoFrameConstructI420(&decoded, &compressed) == NULL)
        {
            ADD_FAILURE() << name;
            ZelVideoFrameDestruct(&compressed);
            continue;
        }
        EXPECT_EQ(w, ZelVideoFrameGetWidth(&decoded));
        EXPECT_TRUE(ZelVideoFrameHasLayout(&decoded, w, h, 0, (16 - w % 16) % 16, 0, (16 - h % 16) % 16)) << name;
        /* An existing target without the block margins is refused rather than overrun. */
        I420Frame_ tight(w - 1, h, 0);
        EXPECT_FALSE(ZelVideoFrameConvert(&tight.frame, &compressed));
        ZelVideoFrameDestruct(&decoded);
        ZelVideoFrameDestruct(&compressed);
    }
}

TEST(ZelVideoFrameConvert, PictureOperationRefusals)
{
    I420Frame_ src(16, 8), same(16, 8), odd(15, 8), tall(8, 16);
    EXPECT_FALSE(ZelVideoFrameScale(&odd.frame, &src.frame));
    EXPECT_FALSE(ZelVideoFrameScale(&src.frame, &odd.frame));
    EXPECT_FALSE(ZelVideoFrameRotate(&same.frame, &src.frame, 90)); /* not transposed */
    EXPECT_FALSE(ZelVideoFrameRotate(&tall.frame, &src.frame, 180));
    EXPECT_FALSE(ZelVideoFrameMirror(&tall.frame, &src.frame));

    /* Only "I420" takes part. */
    std::vector<uint8_t> packed(16 * 8 * 2, 0);
    ZelVideoFrame yuy2;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&yuy2, ZEL_MEDIAFORMAT_YUY2, 16, 8, packed.data(), packed.size(), NULL,
                                              ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelVideoFrameMirror(&yuy2, &src.frame));
    EXPECT_FALSE(ZelVideoFrameMirror(&same.frame, &yuy2));
    EXPECT_FALSE(ZelVideoFrameScale(&same.frame, &yuy2));
    EXPECT_FALSE(ZelVideoFrameRotate(&same.frame, &yuy2, 0));
    ZelVideoFrameDestruct(&yuy2);
}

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
