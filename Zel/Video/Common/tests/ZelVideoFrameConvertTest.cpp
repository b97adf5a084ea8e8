/*
 * Tests the conversion, scaling, rotation, mirroring and sharpening of video frames, and the
 * loading of JPEG data URIs and BMP files. Most picture tests build a pseudo-random source, run
 * the same step through libyuv, and compare the visible samples packed without pitch or margins,
 * so two frames may differ in layout and still match. Other tests check which requests are
 * refused, which results share the source's pixels, and how rotation, mirroring and pixel aspect
 * are recorded. I420Frame_ and PackedFrame_ destruct their own frames; a bare ZelVideoFrame is
 * destructed by the test once its construct call has succeeded, and left alone when the call
 * returned null.
 */
#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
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
namespace QUILO_UNITY_ID
{

// A file that cannot be opened gives an empty vector and no error, so a test that depends on the
// bytes has to check their size itself before it indexes into them.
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
        // mkstemp replaces the six X characters in this buffer with the name it picked, so it has
        // to be a writable array and not a pointer to a literal.
        char name[] = "/tmp/zel-bmp-XXXXXX";
        const int fd = mkstemp(name);
        // EXPECT is used here because the ASSERT macros return from the function, which a
        // constructor does not allow. A failure is recorded and the test runs on.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
        // The code under test opens the file by its path, so this descriptor is given up as soon
        // as the bytes are written.
        close(fd);
        path = name;
    }
    // The file goes when the record leaves its scope, so the record must outlive each call that
    // reads the path.
    ~TempFile_() { unlink(path.c_str()); }
};

/* An "I420" frame of packed planes, random or of one value, read back plane by plane. */
struct I420Frame_
{
    ZelVideoFrame frame;
    uint32_t width, height;
    // The default value of -1 asks for random samples; 0 to 255 fills all three planes with that
    // byte. Targets start at 0, so samples that were never written show up as a difference against
    // the reference.
    I420Frame_(uint32_t w, uint32_t h, int value = -1) : width(w), height(h)
    {
        // Chroma sizes round up here: 34 x 10 needs 340 + 2 * 17 * 5 = 510 bytes, and 15 x 8 needs
        // 120 + 2 * 8 * 4 = 184. The vector ends with the constructor, so samples are later read
        // through the frame alone.
        std::vector<uint8_t> pixels(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
        // The seed depends on the size only, so two random frames of one size hold the same
        // picture. The sharpening test relies on this for its in-place copy; a seed that varied
        // would break it.
        std::mt19937 rng(w * 31 + h);
        for (uint8_t& b : pixels)
            b = uint8_t(value >= 0 ? value : int(rng()));
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, pixels.data(), pixels.size(),
                                                  NULL, ZelAllocatorGetDefault()));
    }
    ~I420Frame_() { ZelVideoFrameDestruct(&frame); }
    /* The plane's first visible sample. */
    uint8_t* Plane(uint32_t i) const { return ZelVideoFrameGetPlaneData(&frame, i); }
    // The cast is for libyuv, which takes strides as signed int.
    int Pitch(uint32_t i) const { return int(ZelVideoFrameGetPlanePitch(&frame, i)); }
    /* The visible samples of every plane, packed. */
    std::vector<uint8_t> Packed() const
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < 3; ++i)
        {
            // Chroma is read as half the width and half the height, so a 34 x 10 frame packs to
            // 340 + 85 + 85 = 510 bytes. Each row is found through the pitch, which leaves padding
            // out of the comparison.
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
    // Angles halfway between two quarter turns go up: 135 gives 180 and 225 gives 270, while 44
    // falls to 0 and 224 to 180. The result wraps at a full turn, so 315 becomes 360 and thus 0,
    // and 450 becomes 90.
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
            // A quarter turn swaps width and height, so a 34 x 10 source needs a 10 x 34 target.
            // The decision uses the rounded mode and not the raw angle, which is why 225 and 450
            // get transposed targets too.
            const bool turned = angle.mode == libyuv::kRotate90 || angle.mode == libyuv::kRotate270;
            I420Frame_ dst(turned ? size.h : size.w, turned ? size.w : size.h, 0);
            // The reference is written into a frame of the same size as the target, so both pack
            // to the same number of bytes.
            I420Frame_ want(dst.width, dst.height, 0);
            ASSERT_TRUE(ZelVideoFrameRotate(&dst.frame, &src.frame, angle.degrees)) << angle.degrees;
            libyuv::I420Rotate(src.Plane(0), src.Pitch(0), src.Plane(1), src.Pitch(1), src.Plane(2), src.Pitch(2),
                               want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1), want.Plane(2),
                               want.Pitch(2), int(size.w), int(size.h), angle.mode);
            EXPECT_EQ(want.Packed(), dst.Packed()) << size.w << "x" << size.h << " by " << angle.degrees;
        }
        // Mirroring keeps the size, so these frames are not transposed. This want hides nothing
        // from the loop above, whose own reference ended with each angle.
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
    // The copy starts at 0 while the source is random, so equality can only come from the copy
    // having happened.
    I420Frame_ copy(64, 48, 0);
    ASSERT_TRUE(ZelVideoFrameScale(&copy.frame, &random.frame));
    EXPECT_EQ(random.Packed(), copy.Packed());

    // Weighted averages of equal samples give the same sample back, so the expected result is
    // known without fixing which filter is used. A read outside the picture or a row left
    // unwritten would bring in a value other than 77.
    I420Frame_ flat(64, 48, 77);
    // 32 x 24 is the exact 2:1 reduction and 48 x 36 is three quarters in both directions. 96 x 20
    // widens the picture while it lowers it, so the two axes have different ratios.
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
    // The caller gives the byte count because it depends on the format: width * 2 * height for
    // YUY2, width * height * 3 / 2 for NV12. The bytes stay in the record so that libyuv can be
    // run on the same input later.
    PackedFrame_(uint32_t format, uint32_t w, uint32_t h, size_t size) : bytes(size)
    {
        // Seeding with the format code makes a failing case repeat with the same bytes.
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
    // Half of 34 is 17 and half of 10 is 5, so the chroma planes have odd dimensions while the
    // picture itself stays even. The packed rows are 34 * 2 = 68 bytes long.
    const uint32_t w = 34, h = 10;
    PackedFrame_ yuy2(ZEL_MEDIAFORMAT_YUY2, w, h, size_t(w) * 2 * h);
    // Set on the source before the first conversion so that the checks below can follow the
    // property through both steps.
    ASSERT_TRUE(ZelVideoFrameSetRotation(&yuy2.frame, 90));
    ZelVideoFrame i420;
    ASSERT_NE(nullptr, ZelVideoFrameConstructI420(&i420, &yuy2.frame));
    EXPECT_EQ(ZEL_MEDIAFORMAT_I420, ZelVideoFrameGetFormat(&i420));
    EXPECT_EQ(90u, ZelVideoFrameGetRotation(&i420));
    I420Frame_ want(w, h, 0);
    libyuv::YUY2ToI420(yuy2.bytes.data(), int(w * 2), want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1),
                       want.Plane(2), want.Pitch(2), int(w), int(h));
    // Finds a row through the frame's own offset and pitch, since the converted frame chooses its
    // layout and may not be packed.
    auto plane = [&](uint32_t i, uint32_t row) {
        return ZelVideoFrameGetPlaneData(&i420, i) + ZelVideoFrameGetPlaneOffset(&i420, i) +
               size_t(row) * ZelVideoFrameGetPlanePitch(&i420, i);
    };
    // Rows are compared one at a time over their visible width, because the two frames may have
    // different pitches and the bytes between rows carry no meaning.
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
    // The reference starts from the planes of the converted frame, not from the original bytes, so
    // this step is judged apart from the first one.
    libyuv::I420ToUYVY(plane(0, 0), int(ZelVideoFrameGetPlanePitch(&i420, 0)), plane(1, 0),
                       int(ZelVideoFrameGetPlanePitch(&i420, 1)), plane(2, 0), int(ZelVideoFrameGetPlanePitch(&i420, 2)),
                       expected.data(), int(w * 2), int(w), int(h));
    const uint8_t* got = ZelVideoFrameGetPlaneData(&uyvy, 0) + ZelVideoFrameGetPlaneOffset(&uyvy, 0);
    for (uint32_t row = 0; row < h; ++row)
        ASSERT_EQ(0, memcmp(expected.data() + size_t(row) * w * 2, got + size_t(row) * ZelVideoFrameGetPlanePitch(&uyvy, 0),
                            w * 2))
            << "row " << row;
    // The angle set on the YUY2 frame has now passed through two conversions, the second into a
    // frame that was built without it.
    EXPECT_EQ(90u, ZelVideoFrameGetRotation(&uyvy));

    /* Refusals: a size that differs, a pair without "I420", a compressed target. */
    I420Frame_ other(16, 8, 0);
    EXPECT_FALSE(ZelVideoFrameConvert(&other.frame, &yuy2.frame));
    // Both frames are 34 x 10, so it is the pair of formats that is refused: neither side is I420,
    // and the conversion does not go through an intermediate frame by itself.
    EXPECT_FALSE(ZelVideoFrameConvert(&uyvy, &yuy2.frame));
    ZelVideoFrame refused;
    // The record for refused results is used twice and never destructed, since both calls are
    // expected to return null.
    EXPECT_EQ(nullptr, ZelVideoFrameConstructWithFormat(&refused, ZEL_MEDIAFORMAT_JPEG, &i420, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelVideoFrameConstructWithFormat(&refused, ZEL_MEDIAFORMAT_UYVY, &yuy2.frame,
                                                        ZelAllocatorGetDefault()));
    ZelVideoFrameDestruct(&uyvy);
    ZelVideoFrameDestruct(&i420);
}

// Declared ahead of its definition because the next test already compares decoded frames with it.
std::vector<uint8_t> PackedI420_(const ZelVideoFrame* frame);

/* A packed "I420" source is shared; the same format is shared; a JPEG decodes into whole blocks. */
TEST(ZelVideoFrameConvert, ConstructI420SharesOrDecodes)
{
    I420Frame_ src(16, 8);
    ZelVideoFrame same, shared;
    ASSERT_NE(nullptr, ZelVideoFrameConstructI420(&same, &src.frame));
    // Equal addresses show that the pixels are shared and not copied; comparing contents would not
    // tell the two apart.
    EXPECT_EQ(src.Plane(0), ZelVideoFrameGetPlaneData(&same, 0) + ZelVideoFrameGetPlaneOffset(&same, 0));
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithFormat(&shared, ZEL_MEDIAFORMAT_I420, &src.frame,
                                                        ZelAllocatorGetDefault()));
    EXPECT_EQ(src.Plane(0), ZelVideoFrameGetPlaneData(&shared, 0) + ZelVideoFrameGetPlaneOffset(&shared, 0));
    // The shared frames are destructed one by one like frames of their own, and the source is
    // destructed separately at the end of the scope.
    ZelVideoFrameDestruct(&shared);
    ZelVideoFrameDestruct(&same);

    for (const char* name : {"yuvj420p-24x24.jpg", "yuvj420p-16x16.jpg"})
    {
        std::vector<uint8_t> jpeg = ReadAll_(std::string(QUILO_TEST_DATA_DIR "/jpeg-corpus/") + name);
        ASSERT_FALSE(jpeg.empty());
        // Character 9 is the first digit after the dash, 2 for the 24 x 24 picture and 1 for the
        // 16 x 16 one. A file name with another prefix or size needs this line changed with it.
        const uint32_t w = name[9] == '2' ? 24 : 16, h = w;
        ZelVideoFrame compressed, decoded;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&compressed, ZEL_MEDIAFORMAT_MJPG, w, h, jpeg.data(), jpeg.size(),
                                                  NULL, ZelAllocatorGetDefault()))
            << name;
        // This branch releases the compressed frame and goes on to the next picture, where an
        // ASSERT would leave the test without destructing it.
        if (ZelVideoFrameConstructI420(&decoded, &compressed) == NULL)
        {
            ADD_FAILURE() << name;
            ZelVideoFrameDestruct(&compressed);
            continue;
        }
        EXPECT_EQ(w, ZelVideoFrameGetWidth(&decoded));
        // The numbers after the size are the left, right, top and bottom margins. With 4:2:0
        // sampling the decoder writes blocks of 16 x 16, so 24 needs 16 - 8 = 8 more columns and
        // rows. For 16 the inner term is 16, and the outer remainder turns it into 0.
        EXPECT_TRUE(ZelVideoFrameHasLayout(&decoded, w, h, 0, (16 - w % 16) % 16, 0, (16 - h % 16) % 16)) << name;
        /* The combined conversion decodes into the same blocks, beside the options' own margins. */
        ZelVideoFrameConvertOptions margins;
        ZelVideoFrameConvertOptionsConstructDefault(&margins);
        // The bottom margin asked for is larger than the block margin, and the larger one is
        // expected: for 24 x 24 that is 20, not 8 + 20 = 28. The right side, where nothing is
        // asked for, keeps the block margin of 8.
        margins.marginLeft = 2, margins.marginBottom = 20;
        ZelVideoFrame combined;
        ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&combined, ZEL_MEDIAFORMAT_I420, &margins,
                                                           &compressed, ZelAllocatorGetDefault()));
        EXPECT_TRUE(ZelVideoFrameHasLayout(&combined, w, h, 2, (16 - w % 16) % 16, 0, 20)) << name;
        // The two frames have different margins, so they are compared by visible samples and not
        // by plane bytes.
        EXPECT_EQ(PackedI420_(&decoded), PackedI420_(&combined)) << name;
        ZelVideoFrameDestruct(&combined);
        /* An existing target without the block margins is refused rather than overrun. */
        I420Frame_ tight(w - 1, h, 0);
        EXPECT_FALSE(ZelVideoFrameConvert(&tight.frame, &compressed));
        ZelVideoFrameDestruct(&decoded);
        ZelVideoFrameDestruct(&compressed);
    }
}

TEST(ZelVideoFrameConvert, PictureOperationRefusals)
{
    // Besides the matching 16 x 8 pair there is one frame with an odd width and one with the sides
    // swapped, so each refusal below has a single cause.
    I420Frame_ src(16, 8), same(16, 8), odd(15, 8), tall(8, 16);
    // An odd width is refused both as target and as source; 15 would not split into whole 2 x 2
    // chroma groups.
    EXPECT_FALSE(ZelVideoFrameScale(&odd.frame, &src.frame));
    EXPECT_FALSE(ZelVideoFrameScale(&src.frame, &odd.frame));
    EXPECT_FALSE(ZelVideoFrameRotate(&same.frame, &src.frame, 90)); /* not transposed */
    // The reverse of the line above: a half turn keeps 16 x 8, so the transposed 8 x 16 target is
    // the wrong one here.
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
    // Even a turn by 0 degrees, which moves no samples, is refused for a YUY2 source.
    EXPECT_FALSE(ZelVideoFrameRotate(&same.frame, &yuy2, 0));
    ZelVideoFrameDestruct(&yuy2);
}

TEST(ZelVideoFrameConvert, FormatRules)
{
    EXPECT_EQ(0, ZelMediaFormatGetConvertibleIndex(ZEL_MEDIAFORMAT_MJPG));
    EXPECT_EQ(3, ZelMediaFormatGetConvertibleIndex(ZEL_MEDIAFORMAT_I420));
    EXPECT_EQ(24, ZelMediaFormatGetConvertibleIndex(ZEL_MEDIAFORMAT_ARGB));
    // -1 marks a format outside the table, so the result has to be tested before it serves as an
    // index.
    EXPECT_EQ(-1, ZelMediaFormatGetConvertibleIndex(ZelVideoFormatCode("Y8  ")));
    // Each row reads as target, then source, in the order the function takes them. A pair of the
    // same code is not a conversion, so I420 from I420 is false, while YU12 from I420 is true
    // although both are planar 4:2:0.
    const struct
    {
        const char *target, *source;
        bool can;
    } cases[] = {{"JPEG", "I420", false}, {"I420", "JPEG", true}, {"BGRA", "YUY2", false},
                 {"I420", "I420", false}, {"YU12", "I420", true}, {"I420", "Y8  ", false}};
    ZelVector<ZelMediaFormat> formats;
    ZelVectorConstructDefault(&formats, ZelAllocatorGetDefault());
    // One entry is in the list beforehand, to show that the call adds to the vector and does not
    // replace it.
    const ZelMediaFormat kept = {ZelVideoFormatCode("Y8  ")};
    ASSERT_TRUE(ZelVectorInsertRange(&formats, formats.begin, &kept, &kept + 1));
    ASSERT_TRUE(ZelVideoFrameGetConvertibleFormats(&formats));
    // Indices 0 to 24 make 25 convertible formats, and the entry already present makes 26. The new
    // ones go in front of it in index order, which moves it from position 0 to 25.
    ASSERT_EQ(26u, ZelVectorSize(&formats));
    EXPECT_EQ(ZEL_MEDIAFORMAT_MJPG, formats.begin[0].code);
    EXPECT_EQ(ZEL_MEDIAFORMAT_ARGB, formats.begin[24].code);
    EXPECT_EQ(kept.code, formats.begin[25].code);
    ZelVectorDestruct(&formats);
    // The table holds plain pointers, so the cast restores the type of a five-character array,
    // four for the code and one for the terminator. Each string in the table must therefore have
    // exactly four characters, with Y8 padded by two spaces.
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
        // The correction undoes the recorded orientation. Without mirroring it is the rest of the
        // full turn: 90 gives 270 and 270 gives 90. With mirroring the flip reverses the direction
        // of the turn, so 90 stays 90 and the mirror option is set.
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
        // This call writes the rotation as well, so the row's angle is passed again; passing 0
        // would wipe out the one set just before.
        if (c.mirrored >= 0)
            ZelVideoFrameSetProperties(&frame, 1, 1, c.rotation >= 0 ? uint32_t(c.rotation) : 0, c.mirrored != 0, 4,
                                       ZEL_FALSE);
        ZelVideoFrameConvertOptions options;
        ZelVideoFrameConvertOptionsConstructDefault(&options);
        EXPECT_EQ(c.ok, bool(ZelVideoFrameConvertOptionsSetOrientationCorrection(&frame, &options)));
        // The zeros in the refused row for 45 degrees only fill the table. The options are
        // compared after a success alone.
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
    /* The log category exists while the module runs. */
    ASSERT_TRUE(ZelVideoCommonInitialize());
    const std::vector<uint8_t> jpeg = ReadAll_(QUILO_TEST_DATA_DIR "/jpeg-corpus/yuvj420p-16x16.jpg");
    ASSERT_FALSE(jpeg.empty());
    // Base64 turns 3 bytes into 4 characters and rounds up, so twice the size plus 4 is room
    // enough: 1 byte gives 4 characters against 6 reserved. The string is then cut to the length
    // the encoder returns.
    std::string base64(jpeg.size() * 2 + 4, '\0');
    base64.resize(ZelBase64Encode(jpeg.data(), jpeg.size(), &base64[0], ZEL_FALSE));
    /* A picture the decoder does not take (4:2:2 with chroma sampled 1x2) is refused. */
    const std::vector<uint8_t> tall = ReadAll_(QUILO_TEST_DATA_DIR "/jpeg-corpus/yuvj422p-33x9.jpg");
    std::string tallBase64(tall.size() * 2 + 4, '\0');
    tallBase64.resize(ZelBase64Encode(tall.data(), tall.size(), &tallBase64[0], ZEL_FALSE));
    // The prefix is matched without regard to case, and its media type decides: the image/png row
    // carries a valid JPEG and is still refused. Cutting the text to 40 characters leaves
    // well-formed Base64 of 40 / 4 * 3 = 30 bytes, so that row gets past the text decoding and
    // fails on the JPEG stream.
    const struct
    {
        std::string uri;
        // The loop tests only whether this is NULL. The wording serves the reader and is not
        // compared with anything.
        const char* error; /* NULL: accepted; else why it is refused */
    } cases[] = {{"data:image/jpeg;base64," + base64, NULL},
                 {"DATA:IMAGE/JPEG;BASE64," + base64, NULL},
                 {"data:image/png;base64," + base64, "not a Base64 JPEG data URI"},
                 {"data:image", "not a Base64 JPEG data URI"},
                 {"data:image/jpeg;base64,", "Unexpected end of stream"},
                 {"data:image/jpeg;base64,!!!!" + base64, "invalid Base64 text"},
                 {"data:image/jpeg;base64," + base64.substr(0, 40), "Unexpected end of stream"},
                 {"data:image/jpeg;base64," + tallBase64, "Unsupported chroma sampling factors"}};
    for (const auto& c : cases)
    {
        // The capture is created before the call and anew for each row, so messages cannot carry
        // over from one row to the next.
        ZelLogCapture log(ZelVideoCommonGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelString uri;
        ZelStringConstructCStr(&uri, c.uri.c_str(), ZelAllocatorGetDefault());
        ZelVideoFrame frame;
        const bool ok = ZelVideoFrameConstructFromJpegDataUri(&frame, &uri, ZelAllocatorGetDefault()) != NULL;
        EXPECT_EQ(c.error == NULL, ok) << c.uri.substr(0, 30);
        /* A refusal is told by the result alone. */
        EXPECT_EQ(std::vector<std::string>{}, log.Messages()) << c.uri.substr(0, 30);
        if (ok)
        {
            EXPECT_EQ(ZEL_MEDIAFORMAT_JPEG, ZelVideoFrameGetFormat(&frame));
            // The URI states no size, so 16 x 16 has to come from the JPEG data itself.
            EXPECT_EQ(16u, ZelVideoFrameGetWidth(&frame));
            EXPECT_EQ(16u, ZelVideoFrameGetHeight(&frame));
            EXPECT_EQ(jpeg.size(), ZelVideoFrameGetPlaneSize(&frame, 0));
            // The frame holds the compressed stream byte for byte; building it from a URI does not
            // decode the picture.
            EXPECT_EQ(0, memcmp(jpeg.data(), ZelVideoFrameGetPlaneData(&frame, 0), jpeg.size()));
            ZelVideoFrameDestruct(&frame);
        }
        ZelStringDestruct(&uri);
    }
    // Comes after the loop, when the last log capture that refers to the module's category is
    // gone.
    ZelVideoCommonUninitialize();
}

TEST(ZelVideoFrameConvert, BmpReadsBackAsTheReferenceDecode)
{
    // Widths 1 to 7 give rows of 3 to 21 bytes and so cover each amount of padding from 0 to 3:
    // width 4 has 12 bytes and needs none, width 3 has 9 and needs 3.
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
        // BMP rows are padded to a multiple of 4 bytes: for width 5, (15 + 3) / 4 * 4 = 16. The
        // frame is expected to keep this pitch.
        EXPECT_EQ(uint32_t((width * 3 + 3) / 4 * 4), pitch);
        // The expected file is packed at width * 3 bytes a row while the frame steps by its pitch,
        // so the two offsets drift apart from the second row on.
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
    // 14 bytes of file header, 40 of info header and 3 rows of 12 pixel bytes make 90. The patches
    // below use fixed offsets, so a different file must fail here first.
    ASSERT_EQ(90u, good.size());
    // Overwrites bytes in a fresh copy and keeps the length, so each patched row differs from the
    // good file in one header field.
    auto with = [&](size_t at, std::vector<uint8_t> bytes)
    {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(at));
        return b;
    };
    // The offsets are those of the BMP headers, with little-endian values: 10 pixel offset, 18
    // width, 22 height, 28 bits per pixel, 30 compression, 34 image size. FD FF FF FF is -3, a
    // height that means rows stored from the top. A width of 0x7FFFFFFF times 3 no longer fits in
    // 32 bits. The image size of 35 contradicts the 36 bytes that 3 x 3 needs, and offset 255 lies
    // beyond the 90-byte file.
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
        // Lives for one pass of the loop, so each case reads its own file, which is removed before
        // the next is made.
        TempFile_ file(c.bytes);
        ZelVideoFrame frame;
        EXPECT_EQ(nullptr, ZelVideoFrameConstructFromBmpFile(&frame, file.path.c_str(), ZelAllocatorGetDefault()))
            << c.name;
    }
    ZelVideoFrame frame;
    EXPECT_EQ(nullptr, ZelVideoFrameConstructFromBmpFile(&frame, "/nonexistent/x.bmp", ZelAllocatorGetDefault()));
}

/* libyuv's planes of a packed or semi-planar source, as our conversion to "I420" gives them. */
void ReferenceI420_(uint32_t format, const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h,
                    I420Frame_* out)
{
    uint8_t *y = out->Plane(0), *u = out->Plane(1), *v = out->Plane(2);
    const int py = out->Pitch(0), pu = out->Pitch(1), pv = out->Pitch(2);
    // The last branch takes NV21 without testing for it, so a format added to the callers needs a
    // branch of its own. In the semi-planar formats the interleaved chroma follows the luma: for
    // 36 x 20 it starts at byte 720 and has rows of 36 bytes as well.
    if (format == ZEL_MEDIAFORMAT_YUY2)
        libyuv::YUY2ToI420(bytes.data(), int(w * 2), y, py, u, pu, v, pv, int(w), int(h));
    else if (format == ZEL_MEDIAFORMAT_UYVY)
        libyuv::UYVYToI420(bytes.data(), int(w * 2), y, py, u, pu, v, pv, int(w), int(h));
    else if (format == ZEL_MEDIAFORMAT_NV12)
        libyuv::NV12ToI420(bytes.data(), int(w), bytes.data() + w * h, int(w), y, py, u, pu, v, pv, int(w),
                           int(h));
    else
        libyuv::NV21ToI420(bytes.data(), int(w), bytes.data() + w * h, int(w), y, py, u, pu, v, pv, int(w),
                           int(h));
}

/* The visible samples of a converted "I420" frame, packed as I420Frame_::Packed gives them. */
std::vector<uint8_t> PackedI420_(const ZelVideoFrame* frame)
{
    std::vector<uint8_t> out;
    const uint32_t w = ZelVideoFrameGetWidth(frame), h = ZelVideoFrameGetHeight(frame);
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* plane = ZelVideoFrameGetPlaneData(frame, i); /* its first visible sample */
        // Stepping by the frame's own pitch skips margins and padding, so frames with different
        // layouts pack to the same bytes when their pictures agree.
        const size_t pitch = ZelVideoFrameGetPlanePitch(frame, i);
        for (uint32_t r = 0; r < (i == 0 ? h : h / 2); ++r)
            out.insert(out.end(), plane + r * pitch, plane + r * pitch + (i == 0 ? w : w / 2));
    }
    return out;
}

ZelVideoFrameConvertOptions Options_(uint32_t rotation, uint32_t mirror = 0)
{
    ZelVideoFrameConvertOptions o;
    // The defaults come first, since assigning the two fields alone would leave the rest of the
    // record undefined. Callers then set crop, margins or sharpening on the copy they get.
    ZelVideoFrameConvertOptionsConstructDefault(&o);
    o.rotation = rotation, o.mirror = mirror;
    return o;
}

/* Packed and semi-planar sources turn while they convert; the crop is carried into the turned picture.
   Each result is libyuv's conversion, then the crop as a plane copy, then I420Rotate. */
TEST(ZelVideoFrameConvert, RotatingConversionsMatchConvertCropRotate)
{
    const uint32_t w = 36, h = 20;
    const struct
    {
        uint32_t degrees;
        libyuv::RotationMode mode;
    } angles[] = {{90, libyuv::kRotate90}, {180, libyuv::kRotate180}, {270, libyuv::kRotate270}};
    for (uint32_t format :
         {ZEL_MEDIAFORMAT_YUY2, ZEL_MEDIAFORMAT_UYVY, ZEL_MEDIAFORMAT_NV12, ZEL_MEDIAFORMAT_NV21})
    {
        const bool semiPlanar = format == ZEL_MEDIAFORMAT_NV12 || format == ZEL_MEDIAFORMAT_NV21;
        PackedFrame_ src(format, w, h, semiPlanar ? size_t(w) * h * 3 / 2 : size_t(w) * 2 * h);
        // The whole picture is converted once per format, and the crops and angles below all cut
        // from it.
        I420Frame_ whole(w, h, 0);
        ReferenceI420_(format, src.bytes, w, h, &whole);
        for (bool crop : {false, true})
            for (const auto& angle : angles)
            {
                // The four bytes of the format code are its characters in memory, which makes the
                // trace readable.
                SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&format), 4) + " by " +
                             std::to_string(angle.degrees) + (crop ? " cropped" : ""));
                ZelVideoFrameConvertOptions o = Options_(angle.degrees);
                // The crop is given in source coordinates, before the turn. Its origin is even, so
                // the chroma crop starts on a whole sample: (6, 4) in luma is (3, 2) in chroma,
                // and 20 x 10 becomes 10 x 5.
                const uint32_t cx = crop ? 6 : 0, cy = crop ? 4 : 0, cw = crop ? 20 : w, ch = crop ? 10 : h;
                if (crop)
                    o.cropX = cx, o.cropY = cy, o.cropWidth = cw, o.cropHeight = ch;
                // The table has no 0 degree entry, so whatever is not 180 is a quarter turn and
                // swaps the cropped sides: 20 x 10 becomes 10 x 20.
                const bool turned = angle.degrees != 180;
                I420Frame_ want(turned ? ch : cw, turned ? cw : ch, 0);
                // Moving the plane pointers to the crop's first sample while keeping the whole
                // picture's pitch gives libyuv the cropped view without an extra copy.
                libyuv::I420Rotate(whole.Plane(0) + cy * whole.Pitch(0) + cx, whole.Pitch(0),
                                   whole.Plane(1) + cy / 2 * whole.Pitch(1) + cx / 2, whole.Pitch(1),
                                   whole.Plane(2) + cy / 2 * whole.Pitch(2) + cx / 2, whole.Pitch(2),
                                   want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1), want.Plane(2),
                                   want.Pitch(2), int(cw), int(ch), angle.mode);
                ZelVideoFrame out;
                ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&out, ZEL_MEDIAFORMAT_I420, &o, &src.frame,
                                                                   ZelAllocatorGetDefault()));
                EXPECT_EQ(want.width, ZelVideoFrameGetWidth(&out));
                EXPECT_EQ(want.height, ZelVideoFrameGetHeight(&out));
                EXPECT_EQ(want.Packed(), PackedI420_(&out));
                ZelVideoFrameDestruct(&out);
            }
    }
}

/* An "I420" source through crop, rotation and mirror gives libyuv's planes, with the options' margins
   on every picture; odd source heights take the plain conversion before the turn. */
TEST(ZelVideoFrameConvert, CombinedStepsMatchTheReference)
{
    I420Frame_ src(40, 24);
    ZelVideoFrameConvertOptions o = Options_(270, 1);
    // The steps apply in the order crop, turn, mirror. The 24 x 16 crop turned by 270 degrees is
    // 16 x 24, and the mirror then works on that; mirroring before a quarter turn would give
    // another picture.
    o.cropX = 4, o.cropY = 2, o.cropWidth = 24, o.cropHeight = 16;
    o.marginLeft = 2, o.marginRight = 6, o.marginTop = 4, o.marginBottom = 2;
    I420Frame_ turned(16, 24, 0), want(16, 24, 0);
    // The crop origin (4, 2) is (2, 1) in chroma, hence one chroma pitch plus 2.
    libyuv::I420Rotate(src.Plane(0) + 2 * src.Pitch(0) + 4, src.Pitch(0), src.Plane(1) + src.Pitch(1) + 2,
                       src.Pitch(1), src.Plane(2) + src.Pitch(2) + 2, src.Pitch(2), turned.Plane(0),
                       turned.Pitch(0), turned.Plane(1), turned.Pitch(1), turned.Plane(2), turned.Pitch(2),
                       24, 16, libyuv::kRotate270);
    libyuv::I420Mirror(turned.Plane(0), turned.Pitch(0), turned.Plane(1), turned.Pitch(1), turned.Plane(2),
                       turned.Pitch(2), want.Plane(0), want.Pitch(0), want.Plane(1), want.Pitch(1),
                       want.Plane(2), want.Pitch(2), 16, 24);
    ZelVideoFrame out;
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&out, ZEL_MEDIAFORMAT_I420, &o, &src.frame,
                                                       ZelAllocatorGetDefault()));
    // Margins belong to the finished picture: the left margin of 2 is on the left after the turn
    // as well, and does not move around with the source's edges.
    EXPECT_TRUE(ZelVideoFrameHasLayout(&out, 16, 24, 2, 6, 4, 2));
    EXPECT_EQ(want.Packed(), PackedI420_(&out));
    ZelVideoFrameDestruct(&out);

    /* 34 x 9 YUY2 cannot turn while converting (the kernel pads odd heights): convert, then turn. */
    PackedFrame_ odd(ZEL_MEDIAFORMAT_YUY2, 34, 9, 34 * 2 * 9);
    ZelVideoFrame plain, turnedOdd, ref;
    // One set of options serves both calls below, so the two results can differ only through their
    // sources.
    const ZelVideoFrameConvertOptions quarter = Options_(90);
    ASSERT_NE(nullptr, ZelVideoFrameConstructI420(&plain, &odd.frame));
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&turnedOdd, ZEL_MEDIAFORMAT_I420, &quarter, &odd.frame,
                                                       ZelAllocatorGetDefault()));
    // The reference turns the frame that is already I420, so equality shows that the single call
    // gives what the two separate steps give.
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&ref, ZEL_MEDIAFORMAT_I420, &quarter, &plain,
                                                       ZelAllocatorGetDefault()));
    EXPECT_EQ(9u, ZelVideoFrameGetWidth(&turnedOdd));
    EXPECT_EQ(PackedI420_(&ref), PackedI420_(&turnedOdd));
    ZelVideoFrameDestruct(&ref);
    ZelVideoFrameDestruct(&turnedOdd);
    ZelVideoFrameDestruct(&plain);
}

/* Mirror plus a half turn of "I420" is one vertical flip, into "I420" and into a packed target; the
   properties record both. */
TEST(ZelVideoFrameConvert, FlipShortcut)
{
    I420Frame_ src(32, 16), flipped(32, 16, 0);
    // libyuv reads a negative height as an upside-down picture, so the copy comes out flipped.
    // Mirroring moves column x to w - 1 - x, and the half turn moves it back while it reverses the
    // rows, which leaves just this flip.
    libyuv::I420Copy(src.Plane(0), src.Pitch(0), src.Plane(1), src.Pitch(1), src.Plane(2), src.Pitch(2),
                     flipped.Plane(0), flipped.Pitch(0), flipped.Plane(1), flipped.Pitch(1), flipped.Plane(2),
                     flipped.Pitch(2), 32, -16);
    // Gives the source a quality of 4 and a neutral orientation, so the checks at the end can tell
    // carried properties from those the conversion adds.
    ASSERT_TRUE(ZelVideoFrameSetProperties(&src.frame, 1, 1, 0, ZEL_FALSE, 4, ZEL_FALSE));
    const ZelVideoFrameConvertOptions o = Options_(180, 1);
    ZelVideoFrame i420, bgra, want;
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&i420, ZEL_MEDIAFORMAT_I420, &o, &src.frame,
                                                       ZelAllocatorGetDefault()));
    EXPECT_EQ(flipped.Packed(), PackedI420_(&i420));
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&bgra, ZEL_MEDIAFORMAT_BGRA, &o, &src.frame,
                                                       ZelAllocatorGetDefault()));
    // The expected BGRA picture takes the long way: flip first, then a plain conversion without
    // options.
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithFormat(&want, ZEL_MEDIAFORMAT_BGRA, &flipped.frame,
                                                        ZelAllocatorGetDefault()));
    // Asserted before the comparison, because memcmp reads the same number of bytes from both
    // planes.
    ASSERT_EQ(ZelVideoFrameGetPlaneSize(&want, 0), ZelVideoFrameGetPlaneSize(&bgra, 0));
    EXPECT_EQ(0, memcmp(ZelVideoFrameGetPlaneData(&want, 0), ZelVideoFrameGetPlaneData(&bgra, 0),
                        ZelVideoFrameGetPlaneSize(&bgra, 0)));
    // The pixels were flipped in one step, yet the half turn and the mirror must each be recorded,
    // in both target formats.
    for (const ZelVideoFrame* f : {&i420, &bgra})
    {
        EXPECT_EQ(180u, ZelVideoFrameGetRotation(f));
        EXPECT_TRUE(ZelVideoFrameGetMirrored(f));
        EXPECT_EQ(4, ZelVideoFrameGetQuality(f));
    }
    ZelVideoFrameDestruct(&want);
    ZelVideoFrameDestruct(&bgra);
    ZelVideoFrameDestruct(&i420);
}

/* Mirror toggles "mirrored"; rotation adds up modulo 360 and a quarter turn swaps the pixel aspect. */
TEST(ZelVideoFrameConvert, ConversionAdjustsTheProperties)
{
    // Turning by 270 a picture already at 90 makes 360, which is recorded as no rotation at all. A
    // quarter turn swaps the 4:3 pixel aspect, so the width becomes 3; a half turn leaves 4. With
    // the pixel height absent there is nothing to swap in, and a quarter turn then drops the width
    // too.
    const struct
    {
        uint32_t rotation, mirror;
        int srcRotation; /* -1: absent */
        bool srcMirrored, bothAspects;
        int wantRotation; /* -1: absent */
        bool wantMirrored;
        int wantPixelWidth; /* -1: absent */
    } cases[] = {
        {90, 0, -1, false, true, 90, false, 3},   {270, 0, 90, false, true, -1, false, 3},
        {180, 0, 90, false, true, 270, false, 4}, {0, 1, -1, true, true, -1, false, 4},
        {0, 1, 90, false, true, 90, true, 4},     {90, 0, -1, false, false, 90, false, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rotation) + (c.mirror ? " mirrored" : "") + " from " +
                     std::to_string(c.srcRotation));
        I420Frame_ src(16, 8);
        // The properties are set directly and one by one, so that a row can leave some of them
        // absent, which is a state of its own here.
        ZelProperties* props = &ZelVideoFrameGetImpl(&src.frame)->media.properties;
        if (c.srcMirrored)
            ASSERT_TRUE(ZelPropertiesSetBoolCStr(props, "mirrored", ZEL_TRUE, ZEL_TRUE));
        if (c.srcRotation >= 0)
            ASSERT_TRUE(ZelVideoFrameSetRotation(&src.frame, uint32_t(c.srcRotation)));
        ASSERT_TRUE(ZelPropertiesSetSizeTCStr(props, "pixelWidth", 4, ZEL_TRUE));
        if (c.bothAspects)
            ASSERT_TRUE(ZelPropertiesSetSizeTCStr(props, "pixelHeight", 3, ZEL_TRUE));
        ASSERT_TRUE(ZelPropertiesSetIntCStr(props, "quality", 2, ZEL_TRUE));
        const ZelVideoFrameConvertOptions o = Options_(c.rotation, c.mirror);
        ZelVideoFrame out;
        ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&out, ZEL_MEDIAFORMAT_I420, &o, &src.frame,
                                                           ZelAllocatorGetDefault()));
        ZelProperties* got = &ZelVideoFrameGetImpl(&out)->media.properties;
        // Read from the properties and not through the frame's accessor, so that an absent
        // rotation can be told from a stored 0.
        const uint32_t* rotation = ZelPropertiesGetUintCStr(got, "rotation");
        EXPECT_EQ(c.wantRotation, rotation != NULL ? int(*rotation) : -1);
        // Only presence is tested: a second mirroring is expected to remove the entry, not to
        // store it as false.
        EXPECT_EQ(c.wantMirrored, ZelPropertiesGetValueConstCStr(got, "mirrored") != NULL);
        const size_t* pixelWidth = ZelPropertiesGetSizeTCStr(got, "pixelWidth");
        EXPECT_EQ(c.wantPixelWidth, pixelWidth != NULL ? int(*pixelWidth) : -1);
        // The two aspect values come out together or not at all; one without the other would
        // describe no ratio.
        EXPECT_EQ(c.wantPixelWidth < 0, ZelPropertiesGetValueConstCStr(got, "pixelHeight") == NULL);
        EXPECT_EQ(2, ZelVideoFrameGetQuality(&out));
        ZelVideoFrameDestruct(&out);
    }
}

TEST(ZelVideoFrameConvert, CombinedConversionSharesOrRefuses)
{
    I420Frame_ src(16, 8);
    ZelVideoFrame out;
    /* Nothing to do: the source's record, with NULL options too. */
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&out, ZEL_MEDIAFORMAT_I420, NULL, &src.frame,
                                                       ZelAllocatorGetDefault()));
    // The same address means the source's pixels were handed on and not copied.
    EXPECT_EQ(src.Plane(0), ZelVideoFrameGetPlaneData(&out, 0) + ZelVideoFrameGetPlaneOffset(&out, 0));
    ZelVideoFrameDestruct(&out);
    /* Margins the source lacks: a copy that has them. */
    ZelVideoFrameConvertOptions margins = Options_(0);
    // Sharing is no longer possible here, as the source was packed without margins and the layout
    // asked for has 4 on the left and at the top.
    margins.marginLeft = margins.marginTop = 4;
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&out, ZEL_MEDIAFORMAT_I420, &margins, &src.frame,
                                                       ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelVideoFrameHasLayout(&out, 16, 8, 4, 0, 4, 0));
    EXPECT_EQ(src.Packed(), PackedI420_(&out));
    ZelVideoFrameDestruct(&out);

    // Starts from neutral options and lets a row change just the fields it is about, which can
    // then be written in place in the table.
    auto with = [](auto edit)
    {
        ZelVideoFrameConvertOptions o = Options_(0);
        edit(o);
        return o;
    };
    // The crops overrun a 16 x 8 source: 2 + 16 = 18 columns and 6 + 4 = 10 rows. 45 degrees is
    // refused here, whereas ZelVideoFrameRotate rounds its angle to the nearest quarter turn.
    const struct
    {
        const char* name;
        uint32_t format;
        ZelVideoFrameConvertOptions options;
    } refused[] = {
        {"compressed target", ZEL_MEDIAFORMAT_MJPG, Options_(90)},
        {"dither into I420", ZEL_MEDIAFORMAT_I420, with([](auto& o) { o.dither = 1; })},
        {"dither into yuv2", ZEL_MEDIAFORMAT_YUV2, with([](auto& o) { o.dither = 1; })},
        {"crop past the right", ZEL_MEDIAFORMAT_I420,
         with([](auto& o) { o.cropX = 2, o.cropWidth = 16, o.cropHeight = 4; })},
        {"crop past the bottom", ZEL_MEDIAFORMAT_I420,
         with([](auto& o) { o.cropY = 6, o.cropWidth = 4, o.cropHeight = 4; })},
        {"rotation 45", ZEL_MEDIAFORMAT_I420, Options_(45)},
        {"sharpen 7", ZEL_MEDIAFORMAT_I420, with([](auto& o) { o.sharpen = 7; })},
        {"odd scale", ZEL_MEDIAFORMAT_I420, with([](auto& o) { o.scaleWidth = 7, o.scaleHeight = 4; })},
        {"no kernel into NV12", ZEL_MEDIAFORMAT_NV12, Options_(90)},
    };
    // The frame from the checks above has been destructed by now, so its record can be reused; the
    // refusals leave nothing to release.
    for (const auto& c : refused)
        EXPECT_EQ(nullptr, ZelVideoFrameConstructConverted(&out, c.format, &c.options, &src.frame,
                                                           ZelAllocatorGetDefault()))
            << c.name;
}

/* Into an existing frame: the same pixels as a new one; the frame must have the final size and
   margins and share nothing with the source; properties the conversion drops do not linger. */
TEST(ZelVideoFrameConvert, ConvertWithOptionsWritesIntoTheFrame)
{
    PackedFrame_ src(ZEL_MEDIAFORMAT_YUY2, 32, 16, 32 * 2 * 16);
    // 270 plus the 90 from the options is a full turn, so the result must carry no rotation.
    ASSERT_TRUE(ZelVideoFrameSetRotation(&src.frame, 270));
    ZelVideoFrameConvertOptions o = Options_(90);
    o.sharpen = 3;
    ZelVideoFrame made;
    ASSERT_NE(nullptr, ZelVideoFrameConstructConverted(&made, ZEL_MEDIAFORMAT_I420, &o, &src.frame,
                                                       ZelAllocatorGetDefault()));
    I420Frame_ into(16, 32, 0);
    // A stale angle is planted in the target. The conversion has no rotation to write, so the 0
    // read back below shows that the old entry was removed.
    ASSERT_TRUE(ZelVideoFrameSetRotation(&into.frame, 90));
    ASSERT_TRUE(ZelVideoFrameConvertWithOptions(&into.frame, &src.frame, &o));
    EXPECT_EQ(PackedI420_(&made), into.Packed());
    EXPECT_EQ(0u, ZelVideoFrameGetRotation(&into.frame));
    ZelVideoFrameDestruct(&made);

    // Has the source's size and not that of the turned picture, which is 16 x 32, so it cannot
    // take the result.
    I420Frame_ unturned(32, 16, 0);
    EXPECT_FALSE(ZelVideoFrameConvertWithOptions(&unturned.frame, &src.frame, &o));
    ZelVideoFrameConvertOptions margins = Options_(90);
    // The target has the right size this time but was built without a right margin, and the call
    // does not lay out an existing frame anew.
    margins.marginRight = 16;
    EXPECT_FALSE(ZelVideoFrameConvertWithOptions(&into.frame, &src.frame, &margins));

    /* Into a packed target, and the plain copy of a like format. */
    I420Frame_ i420(32, 16);
    // BGRA takes 4 bytes a pixel: 32 * 16 * 4 = 2048, packed without padding.
    std::vector<uint8_t> packed(32 * 16 * 4);
    ZelVideoFrame bgra, want;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&bgra, ZEL_MEDIAFORMAT_BGRA, 32, 16, packed.data(),
                                              packed.size(), NULL, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelVideoFrameConvertWithOptions(&bgra, &i420.frame, NULL));
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithFormat(&want, ZEL_MEDIAFORMAT_BGRA, &i420.frame,
                                                        ZelAllocatorGetDefault()));
    EXPECT_EQ(
        0, memcmp(ZelVideoFrameGetPlaneData(&want, 0), ZelVideoFrameGetPlaneData(&bgra, 0), packed.size()));
    PackedFrame_ yuy2(ZEL_MEDIAFORMAT_YUY2, 32, 16, 32 * 2 * 16);
    ASSERT_TRUE(ZelVideoFrameConvertWithOptions(&yuy2.frame, &src.frame, NULL));
    EXPECT_EQ(0, memcmp(src.bytes.data(), ZelVideoFrameGetPlaneData(&yuy2.frame, 0), src.bytes.size()));
    // The target was built without a rotation, so the angle can only have come from the source.
    // With NULL options it is passed on unchanged.
    EXPECT_EQ(270u, ZelVideoFrameGetRotation(&yuy2.frame));
    ZelVideoFrameDestruct(&want);
    ZelVideoFrameDestruct(&bgra);

    /* A frame is never converted onto itself. */
    EXPECT_FALSE(ZelVideoFrameConvertWithOptions(&i420.frame, &i420.frame, &o));
}

/* Luma through the filter at 6 - strength, chroma as it was; in place gives the same picture. */
TEST(ZelVideoFrameConvert, Sharpen)
{
    // The first and last frames are random with the same size and so hold the same picture; the
    // next line makes sure of it, as both are compared with a single reference later.
    I420Frame_ src(32, 16), dst(32, 16, 0), inPlace(32, 16);
    ASSERT_EQ(src.Packed(), inPlace.Packed());
    // Strengths on either side of the range are refused: 0, which would stand for no sharpening,
    // and 7, which would make the filter value 6 - 7 negative.
    for (uint32_t strength : {0u, 7u})
        EXPECT_FALSE(ZelVideoFrameSharpen(&dst.frame, &src.frame, NULL, strength)) << strength;
    I420Frame_ want(32, 16, 0);
    std::vector<uint8_t> tmp(32 * 16);
    // Strength 2 becomes a filter value of 4. Only the luma plane goes through the filter, with a
    // work buffer of one 32-byte row for each of the 16 lines.
    ZelSharpen_(src.Plane(0), src.Pitch(0), 32, 16, tmp.data(), 32, want.Plane(0), want.Pitch(0), 6 - 2);
    libyuv::CopyPlane(src.Plane(1), src.Pitch(1), want.Plane(1), want.Pitch(1), 16, 8);
    libyuv::CopyPlane(src.Plane(2), src.Pitch(2), want.Plane(2), want.Pitch(2), 16, 8);
    // If the filter left this picture as it was, the comparisons below would pass for a plain copy
    // as well.
    ASSERT_NE(src.Packed(), want.Packed());
    ASSERT_TRUE(ZelVideoFrameSharpen(&dst.frame, &src.frame, NULL, 2));
    EXPECT_EQ(want.Packed(), dst.Packed());
    // Source and target may be the same frame here, unlike for mirroring and turning.
    ASSERT_TRUE(ZelVideoFrameSharpen(&inPlace.frame, &inPlace.frame, NULL, 2));
    EXPECT_EQ(want.Packed(), inPlace.Packed());

    /* A caller's work frame must hold the picture and be apart from it. */
    ZelVideoPlane plane;
    // One row short of the 32 x 16 picture, 480 bytes in place of 512, so the work frame is
    // refused for its height alone.
    std::vector<uint8_t> small(32 * 15);
    ZelVideoPlaneConstruct(&plane, small.data(), small.size(), 32, 15, 32, 0);
    plane.pixelStride = 1;
    ZelVideoFrame work;
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithPlanes(&work, ZEL_MEDIAFORMAT_Y8, 32, 15, &plane, 1, NULL,
                                                        ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelVideoFrameSharpen(&dst.frame, &src.frame, &work, 2));
    // The target doubles as the work frame, so intermediate rows and results would be written to
    // the same memory.
    EXPECT_FALSE(ZelVideoFrameSharpen(&dst.frame, &src.frame, &dst.frame, 2));
    ZelVideoFrameDestruct(&work);
}

/* Mirror and quarter or half turns read what they would overwrite: a frame onto itself is refused. */
TEST(ZelVideoFrameConvert, MirrorAndRotateRefuseSharedPixels)
{
    // Square, so the size is right for quarter turns as well and only the shared pixels can be the
    // cause of a refusal.
    I420Frame_ square(16, 16);
    const std::vector<uint8_t> before = square.Packed();
    EXPECT_FALSE(ZelVideoFrameMirror(&square.frame, &square.frame));
    for (uint32_t degrees : {90u, 180u, 270u})
        EXPECT_FALSE(ZelVideoFrameRotate(&square.frame, &square.frame, degrees)) << degrees;
    // A turn by 0 leaves each sample where it is, so nothing is overwritten before it is read and
    // the same frame is accepted.
    EXPECT_TRUE(ZelVideoFrameRotate(&square.frame, &square.frame, 0));
    ZelVideoFrame shared;
    // The copy is a separate frame record over the same pixels, so the refusal below shows that
    // the check looks at the memory and not just at the frame's address.
    ASSERT_NE(nullptr, ZelVideoFrameConstructCopy(&shared, &square.frame));
    EXPECT_FALSE(ZelVideoFrameMirror(&shared, &square.frame));
    ZelVideoFrameDestruct(&shared);
    // Refusals have to come before the first write; the picture is still the one the test began
    // with.
    EXPECT_EQ(before, square.Packed());
}

} // namespace QUILO_UNITY_ID
} // namespace
