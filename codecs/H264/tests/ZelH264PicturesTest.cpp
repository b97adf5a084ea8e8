/* Decoder configuration, padded pictures, block fills and neighbour availability maps. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

/* The category is registered with a running log, which a capture alone would start too late. */
struct LogRunning_
{
    LogRunning_() { ZelLogInitialize(); }
    ~LogRunning_() { ZelLogUninitialize(); }
};

TEST(ZelH264DecCfg, DefaultsCopiesAndRefusedCounts)
{
    LogRunning_ running;
    ZelLogCapture log(ZelH264DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    ZelH264DecCfg cfg;
    ASSERT_EQ(&cfg, ZelH264DecCfgConstruct(&cfg));
    EXPECT_EQ(1u, ZelH264DecCfgGetMaxThreads(&cfg));
    EXPECT_EQ(6u, ZelH264DecCfgGetMaxSLyrs(&cfg));
    EXPECT_EQ(1u, ZelH264DecCfgGetDecLoopMode(&cfg));
    EXPECT_EQ(0, ZelH264DecCfgGetAnnexB(&cfg));
    EXPECT_EQ(0u, ZelH264DecCfgGetInterpolationType(&cfg));

    ZelH264DecCfgSetMaxThreads(&cfg, 17);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 7);
    EXPECT_EQ(1u, ZelH264DecCfgGetMaxThreads(&cfg));
    EXPECT_EQ(6u, ZelH264DecCfgGetMaxSLyrs(&cfg));
    EXPECT_EQ(
        (std::vector<std::string>{"Unsupported number of threads 17", "Unsupported number of DQ layers 7"}),
        log.Messages());

    /* The limits themselves and 0 are accepted; the decoder judges 0. */
    ZelH264DecCfgSetMaxThreads(&cfg, 16);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 0);
    ZelH264DecCfgSetDecLoopMode(&cfg, 7);
    ZelH264DecCfgSetAnnexB(&cfg, 0x101);
    ZelH264DecCfgSetInterpolationType(&cfg, 3);
    ZelH264DecCfg copy;
    ASSERT_EQ(&copy, ZelH264DecCfgConstructCopy(&copy, &cfg));
    EXPECT_EQ(16u, ZelH264DecCfgGetMaxThreads(&copy));
    EXPECT_EQ(0u, ZelH264DecCfgGetMaxSLyrs(&copy));
    EXPECT_EQ(7u, ZelH264DecCfgGetDecLoopMode(&copy));
    EXPECT_EQ(1, ZelH264DecCfgGetAnnexB(&copy));
    EXPECT_EQ(3u, ZelH264DecCfgGetInterpolationType(&copy));
    ZelH264DecCfgConstruct(&copy);
    EXPECT_EQ(&copy, ZelH264DecCfgAssign(&copy, &cfg));
    EXPECT_EQ(16u, copy.maxThreads);
    ZelH264DecCfgDestruct(&copy);
}

TEST(ZelH264DecCfg, NullRecordsAreLoggedWithTheFunction)
{
    LogRunning_ running;
    ZelLogCapture log(ZelH264DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    EXPECT_EQ(NULL, ZelH264DecCfgConstructCopy(&cfg, NULL));
    EXPECT_EQ(0u, ZelH264DecCfgGetMaxThreads(NULL));
    ZelH264DecCfgSetAnnexB(NULL, 1);
    EXPECT_EQ((std::vector<std::string>(3, "Invalid decoder")), log.Messages());
    EXPECT_EQ((std::vector<std::string>{"ZelH264DecCfgConstructCopy", "ZelH264DecCfgGetMaxThreads",
                                        "ZelH264DecCfgSetAnnexB"}),
              log.Functions());
}

struct Aligned_
{
    ZelAlignedAllocator allocator;
    Aligned_() { ZelAlignedAllocatorConstruct(&allocator, 16, ZelAllocatorGetDefault()); }
    ~Aligned_() { ZelAlignedAllocatorDestruct(&allocator); }
};

uint32_t LumaPaddingProperty_(const ZelPaddedImage* image)
{
    const uint32_t* value =
        ZelPropertiesGetUintCStr(&ZelVideoFrameGetImpl(image->frame)->media.properties, "lumaPadding");
    return value != NULL ? *value : 0xFFFFFFFFu;
}

/* Each sample of a padded plane equals the picture sample nearest to it. */
void ExpectPadded_(const uint8_t* origin, int32_t stride, int32_t width, int32_t height, int32_t padding)
{
    for (int32_t y = -padding; y < height + padding; ++y)
        for (int32_t x = -padding; x < width + padding; ++x)
        {
            const int32_t cx = x < 0 ? 0 : x >= width ? width - 1 : x;
            const int32_t cy = y < 0 ? 0 : y >= height ? height - 1 : y;
            ASSERT_EQ(origin[cy * stride + cx], origin[y * stride + x]) << x << "," << y;
        }
}

void FillPicture_(uint8_t* origin, int32_t stride, uint32_t width, uint32_t height, uint32_t seed)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            origin[y * stride + x] = uint8_t(x * 7 + y * 13 + seed);
}

TEST(ZelPaddedImage, GeometryPaddingAndReset)
{
    Aligned_ a;
    ZelPaddedImage image;
    ASSERT_EQ(&image, ZelPaddedImageConstruct(&image, 176, 144, 32, 16, 99, ZEL_TRUE, 1, &a.allocator));
    EXPECT_GE(image.lumaStride, 240);
    EXPECT_GE(image.chromaStride, 120);
    EXPECT_GE(ZelVideoFrameGetPlaneSize(image.frame, 0), size_t(image.lumaStride) * 208);
    EXPECT_GE(ZelVideoFrameGetPlaneSize(image.frame, 1), size_t(image.chromaStride) * 104);
    EXPECT_EQ(image.lumaBuffer + 32 * image.lumaStride + 32, image.luma);
    EXPECT_EQ(image.uBuffer + 16 * image.chromaStride + 16, image.u);
    EXPECT_EQ(ZelVideoFrameGetPlaneData(image.frame, 0), image.luma);
    EXPECT_EQ(ZelVideoFrameGetPlaneData(image.frame, 2), image.v);
    EXPECT_EQ(1, image.isReference);
    EXPECT_EQ(1, image.output);
    EXPECT_NE(nullptr, image.sideData);

    FillPicture_(image.luma, image.lumaStride, 176, 144, 1);
    FillPicture_(image.u, image.chromaStride, 88, 72, 2);
    FillPicture_(image.v, image.chromaStride, 88, 72, 3);
    /* Guard bytes beside the margins of every plane: padding writes inside its plane only. */
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t p = 0; p < 3; ++p)
        before.emplace_back(ZelVideoFrameGetImpl(image.frame)->planes[p].data,
                            ZelVideoFrameGetImpl(image.frame)->planes[p].data +
                                ZelVideoFrameGetImpl(image.frame)->planes[p].size);
    EXPECT_FALSE(ZelPaddedImageGetLumaPadding(&image) && image.lumaPadded);
    ASSERT_TRUE(ZelPaddedImagePadBorders(&image));
    ExpectPadded_(image.luma, image.lumaStride, 176, 144, 32);
    ExpectPadded_(image.u, image.chromaStride, 88, 72, 16);
    ExpectPadded_(image.v, image.chromaStride, 88, 72, 16);
    EXPECT_EQ(32u, LumaPaddingProperty_(&image));
    EXPECT_TRUE(image.lumaPadded);
    /* Only margin samples changed. */
    for (uint32_t p = 0; p < 3; ++p)
    {
        const int32_t pad = p == 0 ? 32 : 16;
        const int32_t stride = p == 0 ? image.lumaStride : image.chromaStride;
        const uint8_t* data = ZelVideoFrameGetImpl(image.frame)->planes[p].data;
        const uint8_t* origin = p == 0 ? image.luma : p == 1 ? image.u : image.v;
        const int32_t w = p == 0 ? 176 : 88;
        const int32_t h = p == 0 ? 144 : 72;
        const size_t first = size_t(origin - data) - size_t(pad) * stride - pad;
        for (size_t i = 0; i < before[p].size(); ++i)
        {
            const ptrdiff_t off = ptrdiff_t(i) - ptrdiff_t(first);
            const bool inMargins = off >= 0 && off / stride < h + 2 * pad && off % stride < w + 2 * pad;
            if (!inMargins)
                ASSERT_EQ(before[p][i], data[i]) << "plane " << p << " byte " << i;
        }
    }

    image.inUse = image.longTerm = image.refMark = image.baseRefMark = image.nonExisting = image.lostReference = 1;
    image.ownBase = &image;
    image.output = 0;
    ZelPaddedImageResetPadding(&image);
    EXPECT_EQ(0u, LumaPaddingProperty_(&image));
    EXPECT_FALSE(image.lumaPadded);
    EXPECT_EQ(0, image.inUse | image.longTerm | image.refMark | image.baseRefMark | image.nonExisting |
                     image.lostReference);
    EXPECT_EQ(nullptr, image.ownBase);
    EXPECT_EQ(1, image.output);
    ASSERT_TRUE(ZelPaddedImageGetLumaPadding(&image));
    EXPECT_FALSE(image.lumaPadded);

    ZelPaddedImageSetRotation(&image, 270);
    EXPECT_EQ(270u, ZelVideoFrameGetRotation(image.frame));
    ZelPaddedImageDestruct(&image);
}

/* Padding band by band as the rows are settled, then the rest, writes what one pass over the whole
   picture writes; with a last row of macroblocks cut short too. */
TEST(ZelPaddedImage, RowsPaddedBandByBandThenTheRestEqualOnePass)
{
    struct Case
    {
        uint32_t width, height, paddedRows;
    };
    const Case cases[] = {{176, 144, 0}, {176, 144, 1}, {176, 144, 4},
                          {176, 144, 8}, {200, 120, 6}, {200, 120, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " rows " << c.paddedRows);
        Aligned_ a;
        ZelPaddedImage images[2];
        for (ZelPaddedImage& image : images)
        {
            ASSERT_NE(nullptr, ZelPaddedImageConstruct(&image, c.width, c.height, 32, 16, 0, ZEL_FALSE, 1,
                                                       &a.allocator));
            for (uint32_t p = 0; p < 3; ++p)
                memset(ZelVideoFrameGetImpl(image.frame)->planes[p].data, 0xEE,
                       ZelVideoFrameGetImpl(image.frame)->planes[p].size);
            FillPicture_(image.luma, image.lumaStride, c.width, c.height, 1);
            FillPicture_(image.u, image.chromaStride, (c.width + 1) / 2, (c.height + 1) / 2, 2);
            FillPicture_(image.v, image.chromaStride, (c.width + 1) / 2, (c.height + 1) / 2, 3);
        }
        ASSERT_TRUE(ZelPaddedImagePadBorders(&images[0]));
        for (uint32_t r = 0; r < c.paddedRows; ++r)
            ZelPaddedImagePadMbRows(&images[1], r, 1);
        ASSERT_TRUE(ZelPaddedImagePadBordersBelow(&images[1], c.paddedRows));
        EXPECT_TRUE(images[1].lumaPadded);
        EXPECT_EQ(32u, LumaPaddingProperty_(&images[1]));
        for (uint32_t p = 0; p < 3; ++p)
        {
            const ZelVideoFrameImpl* whole = ZelVideoFrameGetImpl(images[0].frame);
            const ZelVideoFrameImpl* bands = ZelVideoFrameGetImpl(images[1].frame);
            ASSERT_EQ(whole->planes[p].size, bands->planes[p].size);
            EXPECT_EQ(0, memcmp(whole->planes[p].data, bands->planes[p].data, whole->planes[p].size))
                << "plane " << p;
        }
        for (ZelPaddedImage& image : images)
            ZelPaddedImageDestruct(&image);
    }
}

TEST(ZelPaddedImage, NoPaddingOddSizesAndQuarterChains)
{
    Aligned_ a;
    ZelPaddedImage odd;
    ASSERT_NE(nullptr, ZelPaddedImageConstruct(&odd, 175, 143, 0, 0, 0, ZEL_FALSE, 0, &a.allocator));
    EXPECT_EQ(88u, ZelVideoFrameGetPlaneWidth(odd.frame, 1));
    EXPECT_EQ(72u, ZelVideoFrameGetPlaneHeight(odd.frame, 2));
    EXPECT_EQ(odd.lumaBuffer, odd.luma);
    FillPicture_(odd.luma, odd.lumaStride, 175, 143, 5);
    std::vector<uint8_t> before(odd.lumaBuffer, odd.lumaBuffer + ZelVideoFrameGetPlaneSize(odd.frame, 0));
    odd.lumaPadded = 1;
    EXPECT_TRUE(ZelPaddedImagePadBorders(&odd));
    EXPECT_FALSE(odd.lumaPadded);
    EXPECT_EQ(before, std::vector<uint8_t>(odd.lumaBuffer, odd.lumaBuffer + before.size()));
    ZelPaddedImageDestruct(&odd);

    /* A picture and two smaller copies share the chain byte. */
    ZelPaddedImage* full = ZelPaddedImageCreateQuarterSize(4 * 64, 4 * 48, 32, 16, &a.allocator);
    ASSERT_NE(nullptr, full);
    EXPECT_EQ(64u, full->width);
    full->next = ZelPaddedImageCreateQuarterSize(64, 48, 32, 16, &a.allocator);
    ASSERT_NE(nullptr, full->next);
    full->next->next = ZelPaddedImageCreateQuarterSize(64 / 4 * 4, 12 * 4 / 4, 16, 8, &a.allocator);
    ASSERT_NE(nullptr, full->next->next);
    EXPECT_EQ(16u, full->next->width);
    EXPECT_EQ(12u, full->next->height);
    ZelPaddedImageSetChainByte(full, 7);
    EXPECT_EQ(7, full->chainByte);
    EXPECT_EQ(7, full->next->chainByte);
    EXPECT_EQ(7, full->next->next->chainByte);
    ZelPaddedImageDelete(full->next->next);
    ZelPaddedImageDelete(full->next);
    ZelPaddedImageDelete(full);
}

/* A picture reused under a new sequence parameter set takes the new window wherever it lies, also
   left of or above the window it had. */
TEST(ZelPaddedImage, CropWindowMovesBackAsWellAsForwards)
{
    Aligned_ a;
    ZelPaddedImage image;
    ASSERT_NE(nullptr, ZelPaddedImageConstruct(&image, 176, 144, 32, 16, 0, ZEL_FALSE, 0, &a.allocator));
    const uint8_t* const origin = image.luma;
    const uint8_t* const originU = image.u;
    struct Step_
    {
        uint32_t top, bottom, left, right;
    };
    for (const Step_& m : {Step_{2, 0, 4, 0}, Step_{0, 2, 0, 4}, Step_{1, 1, 1, 1}, Step_{0, 0, 0, 0}})
    {
        SCOPED_TRACE(testing::Message() << m.top << " " << m.bottom << " " << m.left << " " << m.right);
        ZelPaddedImageSetCropMargins(&image, m.top, m.bottom, m.left, m.right);
        const uint32_t w = 176 - 2 * (m.left + m.right), h = 144 - 2 * (m.top + m.bottom);
        EXPECT_EQ(w, image.cropWidth);
        EXPECT_EQ(h, image.cropHeight);
        EXPECT_EQ(int32_t(2 * m.left), image.cropX);
        EXPECT_EQ(int32_t(2 * m.top), image.cropY);
        EXPECT_EQ(w, ZelVideoFrameGetWidth(image.frame));
        EXPECT_EQ(h, ZelVideoFrameGetHeight(image.frame));
        EXPECT_EQ(origin + ptrdiff_t(2 * m.top) * image.lumaStride + 2 * m.left,
                  ZelVideoFrameGetPlaneData(image.frame, 0));
        EXPECT_EQ(originU + ptrdiff_t(m.top) * image.chromaStride + m.left, ZelVideoFrameGetPlaneData(image.frame, 1));
    }
    ZelPaddedImageDestruct(&image);
}

TEST(ZelPaddedImage, CropMarginsApplyOnceAndOnSharedFrames)
{
    Aligned_ a;
    ZelPaddedImage image;
    ASSERT_NE(nullptr, ZelPaddedImageConstruct(&image, 1920, 1088, 32, 16, 0, ZEL_FALSE, 0, &a.allocator));
    /* Another handle holds the frame: the window still changes, for every handle. */
    ZelVideoFrame other;
    ASSERT_NE(nullptr, ZelVideoFrameConstructCopy(&other, image.frame));
    EXPECT_FALSE(ZelPaddedImageIsExclusive(&image));
    uint8_t* const lumaBefore = image.luma;
    ZelPaddedImageSetCropMargins(&image, 0, 4, 0, 0);
    EXPECT_EQ(1920u, image.cropWidth);
    EXPECT_EQ(1080u, image.cropHeight);
    EXPECT_EQ(0, image.cropX);
    EXPECT_EQ(0, image.cropY);
    EXPECT_EQ(1080u, ZelVideoFrameGetHeight(&other));
    EXPECT_EQ(lumaBefore, ZelVideoFrameGetPlaneData(&other, 0));
    /* The same margins again: the frame is not asked to move. */
    ZelPaddedImageSetCropMargins(&image, 0, 4, 0, 0);
    EXPECT_EQ(1080u, ZelVideoFrameGetHeight(image.frame));
    EXPECT_EQ(lumaBefore, ZelVideoFrameGetPlaneData(image.frame, 0));
    /* A window the frame refuses leaves the stored one. */
    ZelPaddedImageSetCrop(&image, 4000, 16, 0, 0);
    EXPECT_EQ(1920u, image.cropWidth);

    /* Exclusivity: the picture gets a record of its own, and its origins follow the new pixels. */
    image.luma[0] = 77;
    ASSERT_TRUE(ZelPaddedImageMakeExclusive(&image));
    EXPECT_TRUE(ZelPaddedImageIsExclusive(&image));
    EXPECT_NE(lumaBefore, image.luma);
    EXPECT_EQ(77, image.luma[0]);
    EXPECT_EQ(image.lumaBuffer + 32 * image.lumaStride + 32, image.luma);
    EXPECT_EQ(77, ZelVideoFrameGetPlaneData(&other, 0)[0]);
    ZelVideoFrameDestruct(&other);
    ZelPaddedImageDestruct(&image);
}

TEST(ZelPaddedImage, SixteenBitFormViewsCopiesAndDifferences)
{
    Aligned_ a;
    ZelPaddedImage residual;
    ASSERT_NE(nullptr, ZelPaddedImageConstructInt16(&residual, 16, 8, 2, 1, &a.allocator));
    EXPECT_EQ(nullptr, residual.frame);
    EXPECT_EQ(20, residual.lumaStride);
    EXPECT_EQ(10, residual.chromaStride);
    EXPECT_EQ(residual.uBuffer16 + 10 + 1, residual.u16);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            residual.u16[y * 10 + x] = int16_t(-100 * y - x);
            residual.v16[y * 10 + x] = int16_t(100 * y + x);
        }
    ZelPaddedImagePadChromaInt16(&residual);
    for (int16_t* plane : {residual.u16, residual.v16})
        for (int32_t y = -1; y <= 4; ++y)
            for (int32_t x = -1; x <= 8; ++x)
                EXPECT_EQ(plane[std::min(std::max(y, 0), 3) * 10 + std::min(std::max(x, 0), 7)],
                          plane[y * 10 + x])
                    << x << "," << y;
    ZelPaddedImageDestruct(&residual);

    /* Views over a contiguous buffer and over a frame. */
    std::vector<uint8_t> buffer(8 * 4 * 3 / 2);
    ZelPaddedImage view;
    ZelPaddedImageInitView(&view, 8, 4);
    ZelPaddedImageSetPlanesFromBuffer(&view, buffer.data());
    EXPECT_EQ(buffer.data() + 32, view.u);
    EXPECT_EQ(buffer.data() + 40, view.v);

    ZelPaddedImage frameView, picture, diff;
    ASSERT_NE(nullptr, ZelPaddedImageConstruct(&picture, 8, 4, 16, 8, 0, ZEL_FALSE, 0, &a.allocator));
    ZelVideoFrame source;
    std::vector<uint8_t> pixels(buffer.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 3);
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&source, ZEL_MEDIAFORMAT_I420, 8, 4, pixels.data(),
                                              pixels.size(), NULL, ZelAllocatorGetDefault()));
    ZelPaddedImageCopyFromFrame(&picture, &source);
    ZelPaddedImageInitView(&frameView, 0, 0);
    ZelPaddedImageSetPlanesFromFrame(&frameView, &source);
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(
            0, memcmp(frameView.luma + y * frameView.lumaStride, picture.luma + y * picture.lumaStride, 8));
    for (uint32_t y = 0; y < 2; ++y)
    {
        EXPECT_EQ(0,
                  memcmp(frameView.u + y * frameView.chromaStride, picture.u + y * picture.chromaStride, 4));
        EXPECT_EQ(0,
                  memcmp(frameView.v + y * frameView.chromaStride, picture.v + y * picture.chromaStride, 4));
    }
    ZelPaddedImageCopyPlanes(&view, &picture);
    EXPECT_EQ(picture.luma, view.luma);
    EXPECT_EQ(picture.chromaStride, view.chromaStride);

    ASSERT_NE(nullptr, ZelPaddedImageConstruct(&diff, 8, 4, 0, 0, 0, ZEL_FALSE, 0, &a.allocator));
    picture.luma[5] = 250;
    ZelPaddedImageAbsDiff(&frameView, &picture, &diff);
    EXPECT_EQ(250 - frameView.luma[5], diff.luma[5]);
    EXPECT_EQ(0, diff.luma[4]);
    EXPECT_EQ(0, diff.luma[3 * diff.lumaStride + 7]);
    ZelPaddedImageDestruct(&diff);
    ZelVideoFrameDestruct(&source);
    ZelPaddedImageDestruct(&picture);

    /* A 16-bit picture whose planes cannot all be allocated leaves nothing behind. */
    ZelPaddedImage huge;
    EXPECT_EQ(nullptr, ZelPaddedImageConstructInt16(&huge, 1u << 30, 1u << 20, 0, 0, &a.allocator));
}

TEST(ZelH264BlockFill, DispatchChoices)
{
    /* (width, height, kernel or NULL for the general one), per family. */
    struct Case
    {
        uint32_t w, h;
        ZelMemSetBlockKernel* set;
        ZelMemSetBlockInt16Kernel* setInt16;
        ZelMemZeroBlockKernel* zero;
        ZelMemZeroBlockInt16Kernel* zeroInt16;
    };
    const Case cases[] = {
        {2, 2, ZelMemSet2x2_, ZelMemSet2x2Int16_, ZelMemZero2x2_, NULL},
        {4, 4, ZelMemSet4x4_, ZelMemSet4x4Int16_, ZelMemZero4x4_, ZelMemZero4x4Int16_},
        {16, 16, ZelMemSet16x16_, ZelMemSet16x16Int16_, ZelMemZero16x16_, ZelMemZero16x16Int16_},
        {64, 64, ZelMemSet64x64_, ZelMemSet64x64Int16_, ZelMemZero64x64_, ZelMemZero64x64Int16_},
        {16, 8, ZelMemSet16x8_, ZelMemSet16x8Int16_, ZelMemZero16x8_, ZelMemZero16x8Int16_},
        {32, 64, ZelMemSet32x64_, ZelMemSet32x64Int16_, ZelMemZero32x64_, ZelMemZero32x64Int16_},
        {4, 2, ZelMemSet4x2_, NULL, NULL, NULL},
        {3, 5, NULL, NULL, NULL, NULL},
        {2, 4, NULL, NULL, NULL, NULL},
        {1, 1, NULL, NULL, NULL, NULL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(c.set, ZelMemSetBySizeGetKernel(c.w, c.h));
        EXPECT_EQ(c.setInt16, ZelMemSetInt16BySizeGetKernel(c.w, c.h));
        EXPECT_EQ(c.zero, ZelMemZeroBySizeGetKernel(c.w, c.h));
        EXPECT_EQ(c.zeroInt16, ZelMemZeroInt16BySizeGetKernel(c.w, c.h));
    }
}

TEST(ZelH264BlockFill, FillsStayInsideTheirBlock)
{
    const uint32_t sizes[][2] = {{1, 1},  {2, 2},   {4, 2},   {3, 5}, {8, 8},
                                 {16, 8}, {64, 64}, {64, 32}, {5, 64}};
    for (const auto& s : sizes)
    {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        const int32_t stride = 70;
        std::vector<uint8_t> bytes(stride * 66, 0xEE);
        std::vector<int16_t> samples(stride * 66, -2);
        ZelMemSetBySize(&bytes[stride + 1], stride, s[0], s[1], 9);
        ZelMemSetInt16BySize(&samples[stride + 1], stride, s[0], s[1], -300);
        for (int32_t y = 0; y < 66; ++y)
            for (int32_t x = 0; x < stride; ++x)
            {
                const bool inside = y >= 1 && y <= int32_t(s[1]) && x >= 1 && x <= int32_t(s[0]);
                ASSERT_EQ(inside ? 9 : 0xEE, bytes[y * stride + x]) << x << "," << y;
                ASSERT_EQ(inside ? -300 : -2, samples[y * stride + x]) << x << "," << y;
            }
        ZelMemZeroBySize(&bytes[stride + 1], stride, s[0], s[1]);
        ZelMemZeroInt16BySize(&samples[stride + 1], stride, s[0], s[1]);
        for (int32_t y = 0; y < 66; ++y)
            for (int32_t x = 0; x < stride; ++x)
            {
                const bool inside = y >= 1 && y <= int32_t(s[1]) && x >= 1 && x <= int32_t(s[0]);
                ASSERT_EQ(inside ? 0 : 0xEE, bytes[y * stride + x]);
                ASSERT_EQ(inside ? 0 : -2, samples[y * stride + x]);
            }
    }
    std::vector<int16_t> a(4 * 8, 5), b(4 * 8, 6);
    ZelMemZeroWxHInt16Dual(a.data(), b.data(), 8, 3, 2);
    EXPECT_EQ(0, a[2]);
    EXPECT_EQ(5, a[3]);
    EXPECT_EQ(0, b[8 + 2]);
    EXPECT_EQ(6, b[16]);
}

TEST(ZelH264BlockAvailability, Maps)
{
    uint8_t luma[16];
    uint8_t chroma[4];
    ZelBlockAvailabilityMapsInit(luma, 4, chroma, 2, 15);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(i == 3 || i == 7 || i == 11 || i == 13 || i == 15 ? 13 : 15, luma[i]) << i;
    EXPECT_EQ((std::vector<uint8_t>{15, 15, 15, 13}), std::vector<uint8_t>(chroma, chroma + 4));

    ZelBlockAvailabilityMapInit(luma, 4, 0);
    EXPECT_EQ(0, luma[0]);
    EXPECT_EQ(8, luma[5]);  /* (3,0): only its left neighbour */
    EXPECT_EQ(6, luma[10]); /* (0,3): top and top-right inside the macroblock */
    EXPECT_EQ(8, luma[1]);  /* (1,0) */
    EXPECT_EQ(8 | 4 | 1, luma[15]);

    /* Only the top-right macroblock missing: just the last block of the first row loses it. */
    ZelBlockAvailabilityMapInit(luma, 4, 15 & ~ZEL_H264_AVAIL_TOP_RIGHT);
    EXPECT_EQ(13, luma[5]);
    EXPECT_EQ(15, luma[4]);
    ZelBlockAvailabilityMapInit(chroma, 2, ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP);
    EXPECT_EQ((std::vector<uint8_t>{14, 13, 15, 13}), std::vector<uint8_t>(chroma, chroma + 4));

    /* The pair a macroblock sets up comes from tables built once: the same maps for every flag set. */
    for (uint8_t flags = 0; flags < 16; ++flags)
    {
        uint8_t lumaOne[16], chromaOne[4];
        ZelBlockAvailabilityMapInit(lumaOne, 4, flags);
        ZelBlockAvailabilityMapInit(chromaOne, 2, flags);
        ZelBlockAvailabilityMapsInit(luma, 4, chroma, 2, flags);
        EXPECT_EQ(0, memcmp(lumaOne, luma, 16)) << int(flags);
        EXPECT_EQ(0, memcmp(chromaOne, chroma, 4)) << int(flags);
    }
}

/* A macroblock starts from its flags' maps with no coded block pattern, whatever the one before left. */
TEST(ZelH264BlockAvailability, CurrentMbStartsFromItsFlags)
{
    auto ctx = std::make_unique<ZelH264DecSliceCtx>();
    memset(ctx.get(), 0xA5, sizeof(*ctx));
    for (uint8_t flags = 0; flags < 16; ++flags)
    {
        uint8_t luma[16], chroma[4];
        ZelBlockAvailabilityMapsInit(luma, 4, chroma, 2, flags);
        ctx->cbpLuma = 15;
        ctx->cbpChroma = 2;
        ctx->newMb = 0;
        ZelH264DecSliceCtxSetCurrentMb(ctx.get(), 45u + flags, flags, 40);
        EXPECT_EQ(0, memcmp(luma, ctx->lumaAvail, 16)) << int(flags);
        EXPECT_EQ(0, memcmp(chroma, ctx->chromaAvail, 4)) << int(flags);
        EXPECT_EQ(0, ctx->cbpLuma);
        EXPECT_EQ(0, ctx->cbpChroma);
        EXPECT_EQ(0, ctx->spare[0]);
        EXPECT_EQ(0xA5, ctx->free) << "the bytes after the record stay";
        EXPECT_EQ(1, ctx->newMb);
        EXPECT_EQ(45u + flags, ctx->mbAddr);
        EXPECT_EQ((45u + flags) % 40, ctx->mbX);
        EXPECT_EQ(1u, ctx->mbY);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
