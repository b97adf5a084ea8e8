#include "codecs/VP9/ZelVp9Decoder.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "codecs/VP9/ZelVp9DecSLyrData.h"
#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9DecoderModule.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "codecs/VP9/tests/ZelVp9SvcStreamMaker.h"
#include "codecs/VP9/tests/ZelVp9TestDecoder.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A stream from vpxenc and the frames vpxdec makes of it, through a temporary IVF file. */
struct Reference_
{
    std::vector<std::vector<uint8_t>> frames;   /* coded, one per IVF frame */
    std::vector<std::vector<uint8_t>> pictures; /* vpxdec's I420 output, one per shown frame */
    std::vector<uint8_t> ffmpeg;                /* libavcodec's, all pictures in a row, when asked for */
};

Reference_ MakeReference_(uint32_t width, uint32_t height, uint32_t count, const std::string& options,
                          const std::string& source = "testsrc", bool withFfmpeg = false)
{
    Reference_ ref;
    char path[] = "/tmp/vp9dec_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return ref;
    close(fd);
    const std::string encode =
        "ffmpeg -nostdin -loglevel error -f lavfi -i " + source + "=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=30 -frames:v " + std::to_string(count) +
        " -pix_fmt yuv420p -f yuv4mpegpipe - | vpxenc --quiet --codec=vp9 --ivf --passes=1 " + options +
        " -o " + path + " - 2>/dev/null";
    if (system(encode.c_str()) == 0)
    {
        if (withFfmpeg)
        {
            /* The same pictures from libavcodec, one thread, for a second opinion. */
            std::vector<uint8_t> raw;
            vp9test::ReadCommand(std::string("ffmpeg -nostdin -loglevel error -threads 1 -i ") + path +
                                     " -f rawvideo -pix_fmt yuv420p -",
                                 &raw);
            ref.ffmpeg = raw;
        }
        std::vector<uint8_t> raw;
        const std::string file = e2e::ReadFile(path);
        ref.frames = vp9test::IvfFrames(std::vector<uint8_t>(file.begin(), file.end()));
        if (vp9test::ReadCommand(std::string("vpxdec --i420 -o - ") + path + " 2>/dev/null", &raw))
        {
            const size_t frameBytes =
                size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
            for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
                ref.pictures.emplace_back(raw.begin() + ptrdiff_t(at),
                                          raw.begin() + ptrdiff_t(at + frameBytes));
        }
    }
    unlink(path);
    return ref;
}

/* The picture's visible planes in vpxdec's layout. */
std::vector<uint8_t> I420_(const ZelPaddedImage* p, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < height; ++r)
        out.insert(out.end(), p->luma + ptrdiff_t(r) * p->lumaStride,
                   p->luma + ptrdiff_t(r) * p->lumaStride + width);
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (const uint8_t* plane : {p->u, p->v})
        for (uint32_t r = 0; r < ch; ++r)
            out.insert(out.end(), plane + ptrdiff_t(r) * p->chromaStride,
                       plane + ptrdiff_t(r) * p->chromaStride + cw);
    return out;
}

/* Where two pictures first differ, for the failure message. */
std::string FirstDifference_(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                             uint32_t height)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
        {
            const size_t luma = size_t(width) * height;
            const uint32_t cw = (width + 1) / 2;
            if (i < luma)
                return "luma (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
            const size_t c = (i - luma) % (size_t(cw) * ((height + 1) / 2));
            return std::string(i - luma < size_t(cw) * ((height + 1) / 2) ? "u" : "v") + " (" +
                   std::to_string(c % cw) + ", " + std::to_string(c / cw) + ")";
        }
    return a.size() == b.size() ? "none" : "size";
}

using Decoder_ = vp9test::TestDecoder;

struct Stream_
{
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t frames;
    const char* options;
};

class ZelVp9DecoderConformance : public testing::TestWithParam<Stream_>
{
};

/* Decodes a stream's frames into spatial layer 0 and compares every shown picture with vpxdec's. */
void ExpectVpxdecPictures_(Decoder_& d, const Reference_& ref, uint32_t firstTimestamp)
{
    ASSERT_FALSE(ref.frames.empty()) << "vpxenc failed";
    ASSERT_FALSE(ref.pictures.empty()) << "vpxdec failed";
    size_t shown = 0;
    for (size_t i = 0; i < ref.frames.size(); ++i)
    {
        ASSERT_EQ(d.Decode(ref.frames[i], firstTimestamp + uint32_t(i * 3000)), 0u) << "frame " << i;
        const ZelVp9FrameHeader& h = d.decoder.header;
        if (!h.showFrame && !h.showExistingFrame)
            continue;
        ASSERT_LT(shown, ref.pictures.size());
        const ZelPaddedImage* picture = ZelVp9DecoderGetCurrentPicture(&d.decoder, 0);
        ASSERT_NE(picture, nullptr);
        const uint32_t w = ZelVp9DecoderGetSLyrWidth(&d.decoder, 0),
                       hgt = ZelVp9DecoderGetSLyrHeight(&d.decoder, 0);
        const std::vector<uint8_t> ours = I420_(picture, w, hgt);
        ASSERT_TRUE(ours == ref.pictures[shown])
            << "shown frame " << shown << " (coded " << i << ") differs first at "
            << FirstDifference_(ours, ref.pictures[shown], w, hgt);
        ++shown;
    }
    EXPECT_EQ(shown, ref.pictures.size());
}

TEST_P(ZelVp9DecoderConformance, MatchesVpxdec)
{
    const Stream_& s = GetParam();
    Decoder_ d;
    ASSERT_TRUE(d.constructed);
    ExpectVpxdecPictures_(d, MakeReference_(s.width, s.height, s.frames, s.options), 0);
}

/* A second stream of another size starts with a key frame: the layer is rebuilt, the pictures that
   references still hold survive until the key frame replaces them. */
TEST(ZelVp9Decoder, SizeChangeAtKeyFrame)
{
    Decoder_ d;
    ASSERT_TRUE(d.constructed);
    const char* options = "--rt --cpu-used=8 --target-bitrate=300";
    ExpectVpxdecPictures_(d, MakeReference_(200, 120, 4, options), 0);
    ExpectVpxdecPictures_(d, MakeReference_(320, 180, 4, options), 30000);
    ExpectVpxdecPictures_(d, MakeReference_(200, 120, 3, options), 60000);
}

bool Contains_(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(ZelVp9Decoder, ConstructionAndControls)
{
    ZelLogInitialize();
    const int category = ZelVp9DecoderGetLogCategory();
    struct Refused
    {
        bool decoder;
        uint32_t threads;
        uint32_t layers;
        const char* message;
    };
    for (const Refused& r : {Refused{true, 0, 8, "Decoder construct: invalid number of threads (0)"},
                             Refused{true, 17, 8, "Decoder construct: invalid number of threads (17)"},
                             Refused{true, 1, 0, "Decoder construct: invalid number of DQ layers (0)"},
                             Refused{true, 1, 9, "Decoder construct: invalid number of DQ layers (9)"},
                             Refused{false, 1, 8, "Decoder construct: invalid decoder pointer"}})
    {
        SCOPED_TRACE(r.message);
        ZelLogCapture log(category, {ZEL_LOGLEVEL_DEBUG});
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        cfg.maxThreads = r.threads;
        cfg.maxSLyrs = r.layers;
        ZelVp9Decoder decoder;
        EXPECT_EQ(ZelVp9DecoderConstruct(r.decoder ? &decoder : NULL, &cfg, NULL, ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{r.message});
    }
    {
        ZelLogCapture log(category, {ZEL_LOGLEVEL_DEBUG});
        ZelVp9DecoderDestruct(NULL);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Decoder destruct: invalid decoder pointer"});
    }
    Decoder_ d(3);
    ASSERT_TRUE(d.constructed);
    ZelVp9DecSLyrData* const* layers = d.decoder.layers;
    EXPECT_EQ(d.decoder.interpolator, nullptr);
    EXPECT_EQ(layers[3], nullptr);
    {
        ZelLogCapture log(category, {ZEL_LOGLEVEL_DEBUG});
        EXPECT_EQ(ZelVp9DecoderSetNumSLyrsToDecode(&d.decoder, 0), ZEL_VP9_RESULT_INVALID_LAYER);
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Decoder set number of spatial layers to decode, 0",
                                                            "Invalid dependency/quality layer (0)"}));
    }
    EXPECT_EQ(d.decoder.numSLyrsToDecode, 3u);
    EXPECT_EQ(ZelVp9DecoderSetNumSLyrsToDecode(&d.decoder, 4), ZEL_VP9_RESULT_INVALID_LAYER);
    /* The layers to decode form a chain that ends at the top one. */
    struct Chain
    {
        uint32_t count;
        ZelVp9DecSLyrData* upperOf1;
    };
    for (const Chain& c : {Chain{2, nullptr}, Chain{3, layers[2]}})
    {
        EXPECT_EQ(ZelVp9DecoderSetNumSLyrsToDecode(&d.decoder, c.count), ZEL_VP9_RESULT_OK);
        EXPECT_EQ(d.decoder.numSLyrsToDecode, c.count);
        EXPECT_EQ(layers[0]->lower, nullptr);
        EXPECT_EQ(layers[0]->upper, layers[1]);
        EXPECT_EQ(layers[1]->lower, layers[0]);
        EXPECT_EQ(layers[1]->upper, c.upperOf1) << c.count;
    }
    EXPECT_EQ(layers[2]->lower, layers[1]);
    EXPECT_EQ(layers[2]->upper, nullptr);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, i), 0u);
        EXPECT_EQ(ZelVp9DecoderGetSLyrHeight(&d.decoder, i), 0u);
    }
    {
        ZelLogCapture log(category, {ZEL_LOGLEVEL_DEBUG});
        EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 3), 0u);
        EXPECT_TRUE(
            Contains_(log.Messages(), "DQ layer (3) is greater than that is supported by the decoder (2)"));
    }
    EXPECT_EQ(ZelVp9DecoderGetMaxSLyrs(&d.decoder), 3u);
    EXPECT_EQ(ZelVp9DecoderGetMaxSLyrs(NULL), 0u);
    EXPECT_EQ(ZelVp9DecoderGetInterpolationType(&d.decoder), 0u);
    EXPECT_EQ(ZelVp9DecoderSetInterpolationType(&d.decoder, 2), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(ZelVp9DecoderGetInterpolationType(&d.decoder), 2u);
    EXPECT_EQ(ZelVp9DecoderSetInterpolationType(&d.decoder, 0), ZEL_VP9_RESULT_OK);
    ZelMovementAlertConfig alert = {}, back = {};
    alert.enable = 1;
    alert.regionX1 = 640;
    alert.windowMs = 2500;
    ZelVp9DecoderSetMovementAlertConfig(&d.decoder, &alert);
    ZelVp9DecoderGetMovementAlertConfig(&d.decoder, &back);
    EXPECT_EQ(back.enable, 1u);
    EXPECT_EQ(back.regionX1, 640);
    EXPECT_EQ(back.windowMs, 2500);
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    uint8_t more = 1;
    {
        ZelLogCapture log(category, {ZEL_LOGLEVEL_DEBUG});
        EXPECT_EQ(ZelVp9DecoderFrameReset(&d.decoder), ZEL_VP9_RESULT_OK);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Decoder frame reset"});
    }
    EXPECT_EQ(ZelVp9DecoderGetVideoFrame(&d.decoder, 0, &frame, &info, &more),
              ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT);
    EXPECT_EQ(more, 0u);
    ZelDecodedImageInfoDestruct(&info);
    ZelVideoFrameDestruct(&frame);
    ZelLogUninitialize();
}

/* Interpolation asked for in the configuration has its interpolator from the start. */
TEST(ZelVp9Decoder, InterpolatorBuiltWithTheDecoder)
{
    ZelLogInitialize();
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    ZelVp9DecCfgSetInterpolationType(&cfg, 1);
    ZelVp9Decoder decoder;
    ASSERT_NE(ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()), nullptr);
    EXPECT_NE(decoder.interpolator, nullptr);
    ZelVp9DecoderDestruct(&decoder);
    ZelLogUninitialize();
}

/* The render size the header gives is what the display getters report; layers past those being decoded
   report nothing, even when they hold an earlier size. */
TEST(ZelVp9Decoder, LayerSizeGetters)
{
    const Reference_ ref = MakeReference_(64, 48, 1, "--rt --cpu-used=8 --target-bitrate=100");
    ASSERT_EQ(ref.frames.size(), 1u);
    ASSERT_EQ(ref.frames[0][0] & 0xF0, 0x80) << "not a profile-0 key frame";
    Decoder_ d(2);
    ASSERT_TRUE(d.constructed);
    ASSERT_EQ(d.Decode(ref.frames[0], 0), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(ZelVp9DecoderGetSLyrDisplayWidth(&d.decoder, 0), 64u);
    EXPECT_EQ(ZelVp9DecoderGetSLyrDisplayHeight(&d.decoder, 0), 48u);
    ASSERT_EQ(d.Decode(vp9test::WithRenderSize(ref.frames[0], 85, 48), 3000), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 0), 64u);
    EXPECT_EQ(ZelVp9DecoderGetSLyrHeight(&d.decoder, 0), 48u);
    EXPECT_EQ(ZelVp9DecoderGetSLyrDisplayWidth(&d.decoder, 0), 85u);
    EXPECT_EQ(ZelVp9DecoderGetSLyrDisplayHeight(&d.decoder, 0), 48u);
    /* the same frame as layer 1 gives that layer a size, which it keeps while not decoded */
    ASSERT_EQ(d.Decode(ref.frames[0], 6000, 1), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 1), 64u);
    ASSERT_EQ(ZelVp9DecoderSetNumSLyrsToDecode(&d.decoder, 1), ZEL_VP9_RESULT_OK);
    {
        ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 1), 0u);
        EXPECT_EQ(ZelVp9DecoderGetSLyrDisplayHeight(&d.decoder, 1), 0u);
        EXPECT_TRUE(
            Contains_(log.Messages(), "DQ layer (1) is greater than that is supported by the decoder (0)"));
    }
    EXPECT_EQ(ZelVp9DecoderGetSLyrDisplayWidth(&d.decoder, 0), 85u);
}

/* A three-layer stream whose relay dropped layers, in the fuzz target's records (control byte: spatial id in
   bits 0-2, temporal id in bits 3-4, fetch the top layer with bit 5, fetch and reset with bit 7; 16-bit
   length; data). In it a frame of another size refreshes the slot of the last picture of the old size,
   which the frame's own references named: the top layer's concealment that follows must not read it. */
TEST(ZelVp9Decoder, ConcealmentAfterTheLastOldSizePictureDies)
{
    const std::string file =
        e2e::ReadFile(QUILO_TEST_DATA_DIR "/decoder-corpus/dropped-layer-dying-reference");
    ASSERT_FALSE(file.empty());
    Decoder_ d(3);
    ASSERT_TRUE(d.constructed);
    size_t fetched = 0;
    for (size_t at = 0; at + 3 <= file.size();)
    {
        const uint8_t control = uint8_t(file[at]);
        const size_t length = std::min(size_t(uint8_t(file[at + 1])) | size_t(uint8_t(file[at + 2])) << 8,
                                       file.size() - at - 3);
        const std::vector<uint8_t> frame(file.begin() + ptrdiff_t(at + 3),
                                         file.begin() + ptrdiff_t(at + 3 + length));
        at += 3 + length;
        if (frame.empty())
            break;
        d.decoder.speedMode = (control >> 6) & 1;
        d.Decode(frame, 3000, control & 7, (control >> 3) & 3);
        if ((control & 0x80) == 0)
            continue;
        ZelVideoFrame picture;
        ZelVideoFrameConstructDefault(&picture, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        ZelVp9DecoderGetVideoFrame(&d.decoder, (control & 0x20) ? 2 : control & 7, &picture, &info, &more);
        ZelDecodedImageInfoDestruct(&info);
        ZelVideoFrameDestruct(&picture);
        ZelVp9DecoderFrameReset(&d.decoder);
        ++fetched;
    }
    EXPECT_GT(fetched, 0u);
}

/* A key frame and an inter frame of this codec's encoder (160x88, in the fuzz target's records): the
   inter frame's references have their margins extended by the time it is predicted from them, and its
   vectors reach into those margins. */
TEST(ZelVp9Decoder, ReferencesServeWithExtendedMargins)
{
    const std::string file = e2e::ReadFile(QUILO_TEST_DATA_DIR "/decoder-corpus/key-then-inter-160x88");
    ASSERT_FALSE(file.empty());
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    uint32_t decoded = 0;
    for (size_t at = 0; at + 3 <= file.size(); ++decoded)
    {
        const uint8_t control = uint8_t(file[at]);
        const size_t length = size_t(uint8_t(file[at + 1])) | size_t(uint8_t(file[at + 2])) << 8;
        ASSERT_LE(at + 3 + length, file.size());
        const std::vector<uint8_t> frame(file.begin() + ptrdiff_t(at + 3),
                                         file.begin() + ptrdiff_t(at + 3 + length));
        at += 3 + length;
        ASSERT_EQ(d.Decode(frame, 3000 * decoded, control & 7, (control >> 3) & 3), ZEL_VP9_RESULT_OK);
    }
    ASSERT_EQ(decoded, 2u);
    const ZelPaddedImage* reference = d.decoder.activeRefs[0];
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->lumaPadded, 1);
    for (uint32_t r = 0; r < reference->height; r += 7)
    {
        const uint8_t* line = reference->luma + ptrdiff_t(r) * reference->lumaStride;
        EXPECT_EQ(line[-reference->lumaPadding], line[0]) << "row " << r;
        EXPECT_EQ(line[reference->width + reference->lumaPadding - 1], line[reference->width - 1])
            << "row " << r;
    }
    const uint8_t* top = reference->u - ptrdiff_t(reference->chromaPadding) * reference->chromaStride;
    EXPECT_EQ(0, memcmp(top, reference->u, (reference->width + 1) / 2)) << "chroma margin above";
}

/* The layer id is checked before anything is read, the superframe index before any frame is. */
TEST(ZelVp9Decoder, RefusedData)
{
    const Reference_ ref = MakeReference_(64, 48, 2, "--rt --cpu-used=8 --target-bitrate=100");
    ASSERT_GE(ref.frames.size(), 2u);
    const std::vector<uint8_t>& key = ref.frames[0];
    Decoder_ d(3);
    ASSERT_TRUE(d.constructed);
    EXPECT_EQ(d.Decode(key, 0, 8), ZEL_VP9_RESULT_INVALID_LAYER);
    EXPECT_EQ(d.Decode(key, 0, 3), ZEL_VP9_RESULT_INVALID_LAYER);
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 0), 0u);
    EXPECT_EQ(d.decoder.decodedLayers, 0u);

    /* An inter frame first: its size comes from a slot that holds nothing. */
    EXPECT_EQ(d.Decode(ref.frames[1], 0), ZEL_VP9_RESULT_INVALID_HEADER);

    /* Two frames by the index: the first running past the data fails before any header is read; the
       second running past it fails after the first was decoded. */
    const uint32_t size = static_cast<uint32_t>(key.size());
    const uint8_t marker = 0xC0 | (3 << 3) | 1; /* four bytes per size, two frames */
    auto superframe = [&](uint32_t first, uint32_t second)
    {
        std::vector<uint8_t> super = key;
        super.push_back(marker);
        for (uint32_t frameSize : {first, second})
            for (uint32_t b = 0; b < 4; ++b)
                super.push_back(uint8_t(frameSize >> (8 * b)));
        super.push_back(marker);
        return super;
    };
    const uint32_t indexBytes = 10;
    EXPECT_EQ(d.Decode(superframe(size + indexBytes + 1, 1), 0), ZEL_VP9_RESULT_INVALID_BITSTREAM);
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 0), 0u);
    EXPECT_EQ(d.Decode(superframe(size, indexBytes + 1), 0), ZEL_VP9_RESULT_INVALID_BITSTREAM);
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 0), 64u);
    EXPECT_EQ(d.decoder.decodedLayers, 0u);
    std::vector<uint8_t> super = superframe(size, 1);

    /* Only the data's end bounds a frame: one that takes the index bytes as its trailing bytes decodes. */
    {
        Decoder_ fresh(1);
        ASSERT_TRUE(fresh.constructed);
        const uint8_t oneFrame = 0xC0 | (3 << 3);
        std::vector<uint8_t> covering = key;
        covering.push_back(oneFrame);
        for (uint32_t b = 0; b < 4; ++b)
            covering.push_back(uint8_t((size + 6) >> (8 * b)));
        covering.push_back(oneFrame);
        EXPECT_EQ(fresh.Decode(covering, 0), ZEL_VP9_RESULT_OK);
    }

    /* Index bytes whose first byte differs from the marker: the whole data is one frame. */
    super[size] = 0;
    EXPECT_EQ(d.Decode(super, 0), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(ZelVp9DecoderGetSLyrWidth(&d.decoder, 0), 64u);

    /* A valid index of one frame followed by the key frame again. */
    std::vector<uint8_t> two = key;
    two.insert(two.end(), key.begin(), key.end());
    two.push_back(marker);
    for (uint32_t b = 0; b < 8; ++b)
        two.push_back(uint8_t(size >> (8 * (b & 3))));
    two.push_back(marker);
    EXPECT_EQ(d.Decode(two, 3000), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(d.Decode(ref.frames[1], 6000), ZEL_VP9_RESULT_OK);
}

/* Where a two-column key frame's tile data starts, after its two headers. */
static void TileDataOfTwoColumns_(const std::vector<uint8_t>& key, size_t* tiles)
{
    ZelVp9FrameHeader header = {};
    ZelVp9DecSLyrData layer = {};
    ZelBitstream bits;
    ZelBitstreamConstruct(&bits, const_cast<uint8_t*>(key.data()), static_cast<uint32_t>(key.size()));
    ASSERT_EQ(ZelVp9HdrReadUncompressedHdr_(&header, &layer, &bits, NULL), ZEL_VP9_RESULT_OK);
    ASSERT_EQ(layer.tileColsLog2, 1);
    *tiles = bits.bitPos / 8 + header.headerSizeInBytes;
}

/* The tile data is split by its own sizes: a frame that ends where its tiles should start, and a tile
   size that leaves no byte for the last tile, are refused with the tile's position. */
TEST(ZelVp9Decoder, TileSizesAreChecked)
{
    const Reference_ ref =
        MakeReference_(512, 64, 1, "--rt --cpu-used=8 --tile-columns=1 --target-bitrate=200");
    ASSERT_EQ(ref.frames.size(), 1u);
    const std::vector<uint8_t>& key = ref.frames[0];
    size_t tiles = 0;
    ASSERT_NO_FATAL_FAILURE(TileDataOfTwoColumns_(key, &tiles));
    ASSERT_LT(tiles + 4, key.size());

    struct Case
    {
        const char* name;
        std::vector<uint8_t> frame;
        const char* message;
    };
    std::vector<uint8_t> firstTakesAll = key;
    const uint32_t all = static_cast<uint32_t>(key.size() - tiles - 4);
    for (uint32_t b = 0; b < 4; ++b)
        firstTakesAll[tiles + b] = uint8_t(all >> (8 * (3 - b)));
    const Case cases[] = {
        {"ends after its headers", std::vector<uint8_t>(key.begin(), key.begin() + ptrdiff_t(tiles)),
         "Error in tile parsing: bitstream is too small"},
        {"ends inside the first tile size", std::vector<uint8_t>(key.begin(), key.begin() + ptrdiff_t(tiles + 3)),
         "Error in tile parsing: invalid tile_size in tile (r:0, c:0)"},
        {"first tile takes every byte", firstTakesAll, "Error in tile parsing: invalid tile_size in tile (r:0, c:0)"},
    };
    for (const Case& c : cases)
    {
        Decoder_ d(1);
        ASSERT_TRUE(d.constructed);
        ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(d.Decode(c.frame, 0), ZEL_VP9_RESULT_INVALID_BITSTREAM) << c.name;
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message}) << c.name;
    }
    Decoder_ d(1);
    EXPECT_EQ(d.Decode(key, 0), ZEL_VP9_RESULT_OK);
}

/* Tiles are decoded one after another: a tile column whose data is refused fails only after the tile
   before it in its tile row is reconstructed whole, and the message names it. */
TEST(ZelVp9Decoder, TilesDecodeInTurn)
{
    const Reference_ ref =
        MakeReference_(512, 128, 1, "--rt --cpu-used=8 --tile-columns=1 --target-bitrate=200");
    ASSERT_EQ(ref.frames.size(), 1u);
    const std::vector<uint8_t>& key = ref.frames[0];
    size_t tiles = 0;
    ASSERT_NO_FATAL_FAILURE(TileDataOfTwoColumns_(key, &tiles));
    const size_t firstSize = size_t(key[tiles]) << 24 | size_t(key[tiles + 1]) << 16 |
                             size_t(key[tiles + 2]) << 8 | key[tiles + 3];
    const size_t second = tiles + 4 + firstSize;
    ASSERT_LT(second, key.size());

    Decoder_ whole(1);
    ASSERT_TRUE(whole.constructed);
    ASSERT_EQ(whole.Decode(key, 0), ZEL_VP9_RESULT_OK);

    /* a set marker bit: the second tile's boolean decoder does not start */
    std::vector<uint8_t> broken = key;
    broken[second] = 0xFF;
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    {
        ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(d.Decode(broken, 0), ZEL_VP9_RESULT_INVALID_BITSTREAM);
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{"Error in tile parsing: invalid bitstream in tile (r:0, c:1)"});
    }
    const ZelVp9DecSLyrData* expected = whole.decoder.layers[0];
    const ZelVp9DecSLyrData* got = d.decoder.layers[0];
    ASSERT_NE(got, nullptr);
    for (uint32_t row = 0; row < expected->miRows; ++row)
        for (uint32_t column = 0; column < 32; ++column)
        {
            const size_t at = size_t(row) * uint32_t(expected->miStride) + column;
            EXPECT_EQ(memcmp(&got->modeInfo[at], &expected->modeInfo[at], sizeof(ZelVp9ModeInfo)), 0)
                << "row " << row << " column " << column;
        }
}

/* A layer's arrays and pictures come whole or not at all: every failed allocation on the way is
   reported once and leaves nothing behind, and a rebuild for a new size frees the old arrays. */
TEST(ZelVp9DecSLyrData, AllOrNothing)
{
    ASSERT_TRUE(ZelVp9DecoderModuleInitialize());
    {
        ZelTestAllocator base;
        ZelAlignedAllocator aligned;
        ASSERT_NE(ZelAlignedAllocatorConstruct(&aligned, 32, base.get()), nullptr);
        ZelVp9DecSLyrData layer = {};
        layer.frameWidth = 200;
        layer.frameHeight = 120;
        int failures = 0;
        for (int after = 0;; ++after)
        {
            ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
            base.FailAfter(after);
            const size_t before = base.LiveCount();
            if (ZelVp9DecSLyrDataConstruct(&layer, &aligned) != NULL)
                break;
            ++failures;
            EXPECT_EQ(base.LiveCount(), before) << "after " << after;
            EXPECT_EQ(log.Messages(), std::vector<std::string>{"Decoder error in ZelVp9DecSLyrDataConstruct: error "
                                                              "in allocating or contructing decoder related objects"})
                << "after " << after;
            ASSERT_LT(after, 100);
        }
        base.Heal();
        EXPECT_GT(failures, 8);
        EXPECT_EQ(layer.allocatedWidth, 200u);
        const size_t built = base.LiveBytes();
        layer.frameWidth = 100;
        layer.frameHeight = 60;
        ASSERT_EQ(ZelVp9DecSLyrDataConstruct(&layer, &aligned), &layer);
        EXPECT_LT(base.LiveBytes(), built);
        ZelVp9DecSLyrDataDestruct(&layer);
        EXPECT_EQ(base.LiveCount(), 0u);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    ZelVp9DecoderModuleUninitialize();
}

/* An upper layer's first frame is an inter frame giving its own size (its reference, the lower layer,
   has another): first in a stream it is refused as not independent. */
TEST(ZelVp9Decoder, FirstInterFrameWithItsOwnSizeIsNotIndependent)
{
    vp9test::SvcOptions o;
    o.frames = 1;
    o.spatialLayers = 2;
    o.scaleDen[0] = 2;
    o.errorResilient = false;
    char path[] = "/tmp/vp9svc_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::vector<uint8_t>> superframes = vp9test::MakeSvcStream(o, path);
    unlink(path);
    ASSERT_EQ(superframes.size(), 1u);
    const std::vector<std::vector<uint8_t>> layers = vp9test::SplitSuperframe(superframes[0]);
    ASSERT_EQ(layers.size(), 2u);
    Decoder_ d(2);
    ASSERT_TRUE(d.constructed);
    {
        ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(d.Decode(layers[1], 0, 1), ZEL_VP9_RESULT_INVALID_BITSTREAM);
        const std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(": First frame received is not independent"), std::string::npos) << lines[0];
    }
    /* The refusal comes after the layer was rebuilt for the frame's size, which it keeps. */
    EXPECT_NE(d.decoder.layers[1]->allocatedWidth, 0u);
    EXPECT_EQ(d.Decode(layers[0], 0, 0), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(d.Decode(layers[1], 0, 1), ZEL_VP9_RESULT_OK);
}

/* A top temporal layer frame refreshes no slot: decoded and shown, the slots stay as they were. A
   superframe that starts by showing an existing slot ends there: what follows it is not decoded. */
TEST(ZelVp9Decoder, NonReferenceFramesAndShowExistingFirst)
{
    vp9test::SvcOptions o;
    o.frames = 2;
    o.spatialLayers = 1;
    o.temporalLayers = 3;
    o.scaleDen[0] = 1;
    char path[] = "/tmp/vp9svc_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::vector<uint8_t>> frames = vp9test::MakeSvcStream(o, path);
    unlink(path);
    ASSERT_EQ(frames.size(), 2u);
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    ASSERT_EQ(d.Decode(frames[0], 0), ZEL_VP9_RESULT_OK);
    ZelPaddedImage* slots[ZEL_VP9_REF_SLOTS];
    memcpy(slots, d.decoder.refSlots, sizeof slots);
    ZelPaddedImage* key = d.decoder.layers[0]->currentPicture;
    ASSERT_EQ(d.Decode(frames[1], 3000, 0, 2), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(d.decoder.header.refreshFrameFlags, 0);
    EXPECT_EQ(0, memcmp(slots, d.decoder.refSlots, sizeof slots));
    ZelPaddedImage* top = d.decoder.layers[0]->currentPicture;
    EXPECT_NE(top, key);
    for (ZelPaddedImage* slot : slots)
        EXPECT_NE(slot, top);

    /* A one-byte show_existing_frame of slot 0 (which holds the key frame), then the top layer frame
       again, in one superframe with two-byte sizes. */
    std::vector<uint8_t> super = {0x88};
    super.insert(super.end(), frames[1].begin(), frames[1].end());
    const uint8_t marker = 0xC0 | (1 << 3) | 1;
    super.push_back(marker);
    for (size_t size : {size_t(1), frames[1].size()})
    {
        super.push_back(uint8_t(size));
        super.push_back(uint8_t(size >> 8));
    }
    super.push_back(marker);
    ASSERT_EQ(d.Decode(super, 6000, 0, 2), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(d.decoder.layers[0]->currentPicture, d.decoder.refSlots[0]);
    EXPECT_EQ(d.decoder.refSlots[0], key);
}

/* A stream that starts by showing slot 0 names a picture nobody decoded: refused, never "shown". */
TEST(ZelVp9Decoder, ShowingAnEmptySlotIsAMissingReference)
{
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_EQ(d.Decode({0x88}, 0), ZEL_VP9_RESULT_MISSING_REF);
    const std::vector<std::string> lines = log.Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": The frame to show is missing"), std::string::npos) << lines[0];
    EXPECT_EQ(d.decoder.layers[0]->currentPicture, nullptr);
}

/* Layer 1 shows a slot that holds layer 0's key frame; layer 0 then changes size and a new key frame
   refreshes every slot, which destroys the old one. Layer 1 must not keep it as its picture. */
TEST(ZelVp9Decoder, ShownPictureOfAnotherLayerOutlivedByNoLayer)
{
    const char* options = "--rt --cpu-used=8 --target-bitrate=300";
    const Reference_ small = MakeReference_(200, 120, 1, options);
    const Reference_ large = MakeReference_(320, 180, 1, options);
    ASSERT_FALSE(small.frames.empty() || large.frames.empty()) << "vpxenc failed";
    Decoder_ d(2);
    ASSERT_TRUE(d.constructed);
    ASSERT_EQ(d.Decode(small.frames[0], 0, 0), ZEL_VP9_RESULT_OK);
    ASSERT_EQ(d.Decode({0x88}, 0, 1), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(d.decoder.layers[1]->currentPicture, d.decoder.layers[0]->currentPicture);
    ZelVp9DecoderFrameReset(&d.decoder);
    ASSERT_EQ(d.Decode(large.frames[0], 3000, 0), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(d.decoder.layers[1]->currentPicture, nullptr);
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    uint8_t more = 0;
    ZelVp9DecoderGetVideoFrame(&d.decoder, 1, &frame, &info, &more);
    ZelDecodedImageInfoDestruct(&info);
    ZelVideoFrameDestruct(&frame);
}

/* A picture asked of the decoder, with its report. */
struct Fetched_
{
    ZelVideoFrame frame;
    ZelDecodedImageInfo info;
    uint8_t more = 1;
    Fetched_()
    {
        ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
        ZelDecodedImageInfoConstructDefault(&info);
    }
    ~Fetched_()
    {
        ZelDecodedImageInfoDestruct(&info);
        ZelVideoFrameDestruct(&frame);
    }
    ZelVp9CodecResult Get(ZelVp9Decoder* decoder, uint32_t layer)
    {
        return ZelVp9DecoderGetVideoFrame(decoder, layer, &frame, &info, &more);
    }
};

/* Layer 1 holds a 640x360 picture of an earlier instant; layer 0 then decodes an intra frame of the
   given size alone, and layer 1 is asked for. */
struct ConcealFixture_ : Fetched_
{
    Decoder_ d{2};
    ConcealFixture_(uint32_t lowerWidth, uint32_t lowerHeight)
    {
        const char* options = "--rt --cpu-used=8 --target-bitrate=500";
        const Reference_ upper = MakeReference_(640, 360, 1, options);
        const Reference_ lower = MakeReference_(lowerWidth, lowerHeight, 1, options);
        if (upper.frames.empty() || lower.frames.empty())
            return;
        EXPECT_EQ(d.Decode(upper.frames[0], 0, 1), 0u);
        ZelVp9DecoderFrameReset(&d.decoder);
        EXPECT_EQ(d.Decode(lower.frames[0], 3000, 0), 0u);
    }
    ZelVp9CodecResult Get(uint32_t layer) { return Fetched_::Get(&d.decoder, layer); }
};

TEST(ZelVp9Conceal, NeedsAHalfSizeLowerLayer)
{
    ConcealFixture_ f(400, 225);
    EXPECT_EQ(f.Get(1), ZEL_VP9_RESULT_CANNOT_CONCEAL);
    EXPECT_EQ(f.Get(0), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(f.info.concealed, 0u);
}

/* An intra lower picture is enlarged 2:1 through the scaled prediction from GOLDEN, every block
   skipped; the picture carries the lower layer's instant and is reported concealed. */
TEST(ZelVp9Conceal, IntraLowerLayerIsEnlarged)
{
    ConcealFixture_ f(320, 180);
    ASSERT_EQ(f.Get(1), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(f.info.concealed, 1u);
    EXPECT_EQ(f.more, 0u);
    const ZelPaddedImage* upper = ZelVp9DecoderGetCurrentPicture(&f.d.decoder, 1);
    const ZelPaddedImage* lower = ZelVp9DecoderGetCurrentPicture(&f.d.decoder, 0);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(upper->codecField, 3000u);
    EXPECT_EQ(upper->refMark, 0u) << "a concealed picture is never a reference";
    const ZelVp9DecSLyrData* layer = f.d.decoder.layers[1];
    for (uint32_t r = 0; r < layer->miRows; ++r)
        for (uint32_t c = 0; c < layer->miCols; ++c)
        {
            const ptrdiff_t at = ptrdiff_t(r) * layer->miStride + c;
            ASSERT_EQ(layer->modeInfo[at].skip, 1u) << c << " " << r;
            ASSERT_EQ(layer->mvInfo[at].refFrame[0], 2) << c << " " << r;
        }
    uint64_t difference = 0;
    for (uint32_t y = 0; y < 360; ++y)
        for (uint32_t x = 0; x < 640; ++x)
        {
            const int a = upper->luma[ptrdiff_t(y) * upper->lumaStride + x];
            const int b = lower->luma[ptrdiff_t(y / 2) * lower->lumaStride + x / 2];
            difference += uint64_t(std::abs(a - b));
        }
    EXPECT_LT(difference / (640 * 360), 4u) << "close to the lower picture doubled";
    /* Asking again conceals the same instant in place. */
    ASSERT_EQ(f.Get(1), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(ZelVp9DecoderGetCurrentPicture(&f.d.decoder, 1), upper);
}

/* A reset gives back the concealed picture, which no slot holds, and keeps the lower layer's reference. */
TEST(ZelVp9Conceal, FrameResetGivesBackPicturesNoSlotHolds)
{
    ConcealFixture_ f(320, 180);
    ASSERT_EQ(f.Get(1), ZEL_VP9_RESULT_OK);
    ZelPaddedImage* upper = ZelVp9DecoderGetCurrentPicture(&f.d.decoder, 1);
    ZelPaddedImage* lower = ZelVp9DecoderGetCurrentPicture(&f.d.decoder, 0);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    ASSERT_EQ(upper->inUse, 1u);
    ASSERT_EQ(lower->refMark, 1u);
    EXPECT_EQ(ZelVp9DecoderFrameReset(&f.d.decoder), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(upper->inUse, 0u) << "the concealed picture went back to its pool";
    EXPECT_EQ(lower->inUse, 1u);
    EXPECT_EQ(lower->refMark, 1u);
    EXPECT_EQ(f.d.decoder.decodedLayers, 0u);
}

/* Layer 1 holds a 64x64 picture when a frame of it naming 640x360 breaks off after its size: the layer
   keeps its arrays of the old size, and a half-size lower layer cannot be enlarged into them. */
TEST(ZelVp9Conceal, NotIntoArraysOfAnotherSize)
{
    const char* options = "--rt --cpu-used=8 --target-bitrate=500";
    const Reference_ small = MakeReference_(64, 64, 1, options);
    const Reference_ large = MakeReference_(640, 360, 1, options);
    const Reference_ lower = MakeReference_(320, 180, 1, options);
    ASSERT_FALSE(small.frames.empty() || large.frames.empty() || lower.frames.empty());
    Decoder_ d(2);
    ASSERT_TRUE(d.constructed);
    ASSERT_EQ(d.Decode(small.frames[0], 0, 1), 0u);
    ZelVp9DecoderFrameReset(&d.decoder);
    const std::vector<uint8_t> cut(large.frames[0].begin(), large.frames[0].begin() + 12);
    EXPECT_NE(d.Decode(cut, 3000, 1), 0u);
    ASSERT_EQ(d.decoder.layers[1]->frameWidth, 640u) << "the size is read before the frame breaks off";
    ZelVp9DecoderFrameReset(&d.decoder);
    ASSERT_EQ(d.Decode(lower.frames[0], 6000, 0), 0u);
    Fetched_ fetched;
    EXPECT_EQ(fetched.Get(&d.decoder, 1), ZEL_VP9_RESULT_CANNOT_CONCEAL);
    EXPECT_EQ(fetched.Get(&d.decoder, 0), ZEL_VP9_RESULT_OK);
    /* The next whole frame of the new size is decoded into new arrays. */
    EXPECT_EQ(d.Decode(large.frames[0], 9000, 1), 0u);
}

struct SvcCase_
{
    const char* name;
    uint32_t temporalLayers;
    uint32_t num[3];
    uint32_t den[3];
};

class ZelVp9DecoderSvc : public testing::TestWithParam<SvcCase_>
{
};

/* Fed one spatial layer at a time, every layer's picture equals what vpxdec decodes up to that layer. */
TEST_P(ZelVp9DecoderSvc, LayersMatchVpxdec)
{
    const SvcCase_& c = GetParam();
    vp9test::SvcOptions o;
    o.temporalLayers = c.temporalLayers;
    for (uint32_t k = 0; k < 3; ++k)
    {
        o.scaleNum[k] = c.num[k];
        o.scaleDen[k] = c.den[k];
    }
    char path[] = "/tmp/vp9svc_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::vector<uint8_t>> superframes = vp9test::MakeSvcStream(o, path);
    std::vector<uint8_t> layerOutput[3];
    for (uint32_t s = 0; s < 3; ++s)
    {
        const std::string decode =
            "vpxdec --i420 --svc-decode-layer=" + std::to_string(s) + " -o - " + path + " 2>/dev/null";
        vp9test::ReadCommand(decode, &layerOutput[s]);
    }
    unlink(path);
    ASSERT_EQ(superframes.size(), o.frames);
    /* Speed mode 1 filters the pictures above temporal layer 0 with the reduced filter; those of
       layer 0 stay exact. */
    for (uint32_t speedMode : {0u, 1u})
    {
        SCOPED_TRACE(speedMode);
        Decoder_ d(3, speedMode);
        ASSERT_TRUE(d.constructed);
        uint32_t reducedDiffers = 0;
        for (size_t i = 0; i < superframes.size(); ++i)
        {
            const std::vector<std::vector<uint8_t>> layers = vp9test::SplitSuperframe(superframes[i]);
            ASSERT_EQ(layers.size(), 3u) << "picture " << i;
            static constexpr uint32_t kPattern[4] = {0, 2, 1, 2};
            const uint32_t temporalId = c.temporalLayers == 3 ? kPattern[i % 4] : 0;
            for (uint32_t s = 0; s < 3; ++s)
            {
                ASSERT_EQ(d.Decode(layers[s], uint32_t(i * 3000), s, temporalId), 0u)
                    << "picture " << i << " layer " << s;
                const uint32_t w = ZelVp9DecoderGetSLyrWidth(&d.decoder, s);
                const uint32_t h = ZelVp9DecoderGetSLyrHeight(&d.decoder, s);
                const size_t bytes = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
                ASSERT_GE(layerOutput[s].size(), (i + 1) * bytes) << "vpxdec gave too little for layer " << s;
                const std::vector<uint8_t> expected(layerOutput[s].begin() + ptrdiff_t(i * bytes),
                                                    layerOutput[s].begin() + ptrdiff_t((i + 1) * bytes));
                const std::vector<uint8_t> ours = I420_(ZelVp9DecoderGetCurrentPicture(&d.decoder, s), w, h);
                if (speedMode != 0 && temporalId != 0)
                {
                    reducedDiffers += ours != expected;
                    continue;
                }
                ASSERT_TRUE(ours == expected)
                    << "picture " << i << " layer " << s << " (" << w << "x" << h << ") differs first at "
                    << FirstDifference_(ours, expected, w, h);
            }
            ZelVp9DecoderFrameReset(&d.decoder);
        }
        if (speedMode != 0 && c.temporalLayers == 3)
            EXPECT_GT(reducedDiffers, 0u)
                << "the reduced filter leaves some upper temporal picture unlike the standard's";
    }
}

const SvcCase_ kSvcCases_[] = {
    {"Quarter", 1, {1, 1, 1}, {4, 2, 1}},
    {"QuarterThreeTemporal", 3, {1, 1, 1}, {4, 2, 1}},
    {"TwoThirds", 1, {4, 2, 1}, {9, 3, 1}},
};

INSTANTIATE_TEST_SUITE_P(Streams, ZelVp9DecoderSvc, testing::ValuesIn(kSvcCases_),
                         [](const testing::TestParamInfo<SvcCase_>& info)
                         { return std::string(info.param.name); });

/* Intra-only base frames, as a scalable sender codes a join point: in the whole stream, and as the
   first frame a receiver of the base layer sees, its reference slots empty (the frame reads no
   reference indices, so it builds no reference list). Every shown picture equals vpxdec's. */
TEST(ZelVp9Decoder, IntraOnlyFramesMatchVpxdec)
{
    vp9test::SvcOptions o;
    o.spatialLayers = 2;
    o.scaleDen[0] = 2;
    o.scaleDen[1] = 1;
    o.frames = 10;
    o.errorResilient = false;
    o.intraOnlyAt = 5;
    char path[] = "/tmp/vp9intra_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::vector<uint8_t>> superframes = vp9test::MakeSvcStream(o, path);
    ASSERT_EQ(superframes.size(), o.frames);
    /* The join point holds the intra-only base frame (not shown, reset_frame_context 2), the base
       layer's frame predicted from it, and the top layer's. */
    const std::vector<uint8_t>& join = superframes[5];
    ASSERT_EQ(vp9test::SplitSuperframe(join).size(), 3u);
    ASSERT_EQ(join[0], 0x84) << "an inter-type frame, not shown, without error resilience";
    ASSERT_EQ(join[1] & 0xE0, 0xC0) << "intra_only 1, reset_frame_context 2";
    /* The join point's base frames, one an IVF frame; the base frames after it refer to the top
       layer's slot as well, so a base-only receiver cannot go on. */
    const std::vector<std::vector<uint8_t>> frames = vp9test::SplitSuperframe(join);
    const std::vector<std::vector<uint8_t>> base(frames.begin(), frames.end() - 1);
    const struct
    {
        const char* name;
        const std::vector<std::vector<uint8_t>>* units;
        uint32_t layer; /* the layer shown: 1 with both layers in each unit, 0 with base frames only */
    } kCases[] = {{"whole stream", &superframes, 1},
                  {"base layer joining at the intra-only frame", &base, 0}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t width = o.width >> (1 - c.layer), height = o.height >> (1 - c.layer);
        ASSERT_TRUE(vp9test::WriteIvf(path, *c.units, width, height));
        std::vector<uint8_t> expected;
        vp9test::ReadCommand(std::string("vpxdec --i420 -o - ") + path + " 2>/dev/null", &expected);
        const size_t bytes = size_t(width) * height * 3 / 2;
        Decoder_ d(2);
        ASSERT_TRUE(d.constructed);
        size_t shown = 0;
        for (size_t i = 0; i < c.units->size(); ++i)
        {
            /* The last frame of a superframe is the top layer's; the ones before it the base layer's. */
            const std::vector<std::vector<uint8_t>> unit = vp9test::SplitSuperframe((*c.units)[i]);
            for (size_t k = 0; k < unit.size(); ++k)
            {
                const uint32_t layer = c.layer == 1 && k + 1 == unit.size() ? 1 : 0;
                ASSERT_EQ(d.Decode(unit[k], uint32_t(i * 3000), layer), 0u) << "unit " << i << " frame " << k;
            }
            if (!d.decoder.header.showFrame && !d.decoder.header.showExistingFrame)
                continue;
            ASSERT_GE(expected.size(), (shown + 1) * bytes) << "vpxdec gave too little";
            const std::vector<uint8_t> ours =
                I420_(ZelVp9DecoderGetCurrentPicture(&d.decoder, c.layer), width, height);
            const std::vector<uint8_t> want(expected.begin() + ptrdiff_t(shown * bytes),
                                            expected.begin() + ptrdiff_t((shown + 1) * bytes));
            ASSERT_TRUE(ours == want)
                << "unit " << i << " differs first at " << FirstDifference_(ours, want, width, height);
            ++shown;
            ZelVp9DecoderFrameReset(&d.decoder);
        }
        EXPECT_EQ(shown * bytes, expected.size());
    }
    unlink(path);
}

/* The upper layers of the last picture are lost: layers 1 and 2 are concealed bottom-up. Blocks whose
   lower block predicted from an earlier instant take the layer's own picture of that instant with the
   vector doubled. */
TEST(ZelVp9Conceal, LostUpperLayersOfAScalableStream)
{
    vp9test::SvcOptions o;
    o.frames = 6;
    char path[] = "/tmp/vp9svc_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::vector<uint8_t>> superframes = vp9test::MakeSvcStream(o, path);
    unlink(path);
    ASSERT_EQ(superframes.size(), o.frames);
    Decoder_ d(3);
    ASSERT_TRUE(d.constructed);
    const size_t last = superframes.size() - 1;
    for (size_t i = 0; i < last; ++i)
    {
        const std::vector<std::vector<uint8_t>> layers = vp9test::SplitSuperframe(superframes[i]);
        ASSERT_EQ(layers.size(), 3u);
        for (uint32_t s = 0; s < 3; ++s)
            ASSERT_EQ(d.Decode(layers[s], uint32_t(i * 3000), s), 0u);
        ZelVp9DecoderFrameReset(&d.decoder);
    }
    const std::vector<std::vector<uint8_t>> layers = vp9test::SplitSuperframe(superframes[last]);
    ASSERT_EQ(d.Decode(layers[0], uint32_t(last * 3000), 0), 0u);
    Fetched_ fetched;
    ASSERT_EQ(fetched.Get(&d.decoder, 2), ZEL_VP9_RESULT_OK);
    EXPECT_EQ(fetched.more, 0u);
    EXPECT_EQ(fetched.info.concealed, 1u);
    for (uint32_t s = 1; s < 3; ++s)
    {
        const ZelPaddedImage* picture = ZelVp9DecoderGetCurrentPicture(&d.decoder, s);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->codecField, uint32_t(last * 3000)) << s;
    }
    /* Layer 1's blocks against layer 0's. */
    const ZelVp9DecSLyrData* lower = d.decoder.layers[0];
    const ZelVp9DecSLyrData* layer = d.decoder.layers[1];
    uint32_t fromEarlier = 0;
    for (uint32_t r = 0; r < layer->miRows; r += 2)
        for (uint32_t c = 0; c < layer->miCols; c += 2)
        {
            const uint32_t lc = std::min<uint32_t>(c / 2, lower->miCols - 1u);
            const uint32_t lr = std::min<uint32_t>(r / 2, lower->miRows - 1u);
            const ZelVp9MvInfo& low = lower->mvInfo[ptrdiff_t(lr) * lower->miStride + lc];
            const ZelVp9ModeInfo& lowMi = lower->modeInfo[ptrdiff_t(lr) * lower->miStride + lc];
            const ZelVp9MvInfo& mine = layer->mvInfo[ptrdiff_t(r) * layer->miStride + c];
            if (lowMi.subModes[3] < 10)
            {
                EXPECT_EQ(mine.refFrame[0], 2) << c << " " << r;
                continue;
            }
            /* Layer 0 predicts only from its own earlier pictures. */
            EXPECT_EQ(mine.refFrame[0], 1) << c << " " << r;
            ++fromEarlier;
            EXPECT_EQ(mine.mv[0][0].x, 2 * low.mv[0][0].x) << c << " " << r;
            EXPECT_EQ(mine.mv[0][0].y, 2 * low.mv[0][0].y) << c << " " << r;
        }
    EXPECT_GT(fromEarlier, 0u) << "the lower layer predicts from its previous picture";
    /* Nothing newer than the reset: nothing to hand out. */
    ZelVp9DecoderFrameReset(&d.decoder);
    EXPECT_EQ(fetched.Get(&d.decoder, 2), ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT);
}

/* Pictures 33 ms apart with interpolation on: after the first, each request yields the picture halfway
   (more = 1), then the decoded one (more = 0); switched off, only decoded pictures come. */
TEST(ZelVp9Decoder, InterpolatedPicturesComeFirst)
{
    const Reference_ ref = MakeReference_(64, 48, 4, "--rt --cpu-used=8 --target-bitrate=100");
    ASSERT_EQ(ref.frames.size(), 4u);
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    ZelVp9DecoderSetInterpolationType(&d.decoder, 1);
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    uint8_t more = 0;
    const uint32_t step = 2970;
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        if (i == 3)
            ZelVp9DecoderSetInterpolationType(&d.decoder, 0);
        ASSERT_EQ(d.Decode(ref.frames[i], i * step), 0u);
        ASSERT_EQ(ZelVp9DecoderGetVideoFrame(&d.decoder, 0, &frame, &info, &more), 0u);
        if (i == 1 || i == 2)
        {
            EXPECT_EQ(more, 1u);
            EXPECT_EQ(info.interpolated, 1u);
            EXPECT_EQ(info.timestamp, (i - 1) * step + (step + 1) / 2);
            ASSERT_EQ(ZelVp9DecoderGetVideoFrame(&d.decoder, 0, &frame, &info, &more), 0u);
        }
        EXPECT_EQ(more, 0u);
        EXPECT_EQ(info.interpolated, 0u);
        EXPECT_EQ(info.timestamp, i * step);
        EXPECT_EQ(info.display, 1u);
        ZelVp9DecoderFrameReset(&d.decoder);
    }
    ZelDecodedImageInfoDestruct(&info);
    ZelVideoFrameDestruct(&frame);
}

/* A still picture counts its region's blocks as still; a panning one as moving. */
TEST(ZelVp9Decoder, MovementStatistics)
{
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    ZelMovementAlertConfig config;
    ZelMovementAlertConfigConstructDefault(&config);
    const ZelRectangle region = {0, 0, 160, 96};
    ASSERT_TRUE(ZelMovementAlertConfigSetRegion(&config, &region, 160, 96));
    ZelMovementAlertConfigSet(&config, ZEL_TRUE, 1, 10, 10, 1000);
    ZelVp9DecoderSetMovementAlertConfig(&d.decoder, &config);
    const Reference_ moving =
        MakeReference_(160, 96, 3, "--rt --cpu-used=8 --target-bitrate=200", "testsrc2");
    ASSERT_EQ(moving.frames.size(), 3u);
    ZelDataBuffer data = {};
    uint32_t layers = 0;
    const ZelMovementAlertData& stats = d.decoder.imageInfo.movementAlertData;
    uint32_t movingPercent = 0;
    for (uint32_t i = 0; i < 3; ++i)
    {
        data.data = const_cast<uint8_t*>(moving.frames[i].data());
        data.size = uint32_t(moving.frames[i].size());
        ASSERT_EQ(ZelVp9DecoderDecode(&d.decoder, &data, i * 3000, 0, 0, 1, &layers), 0u);
        /* The counts arrive as percentages of the region's blocks. */
        if (i == 0)
            EXPECT_EQ(stats.count0, 100u) << "an intra picture is all still";
        else
            movingPercent = std::max(movingPercent, stats.count1);
    }
    EXPECT_GT(movingPercent, 0u);
    EXPECT_EQ(stats.lastTimestamp, 6000u);
    ZelMovementAlertConfigDestruct(&config);
}

/* Pictures more than two seconds apart: the speed threshold over that time has no bound, so moving
   blocks count as moving but never as too fast (the threshold's divisor rounds to 0 there). */
TEST(ZelVp9Decoder, MovementStatisticsAfterALongGap)
{
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    ZelMovementAlertConfig config;
    ZelMovementAlertConfigConstructDefault(&config);
    const ZelRectangle region = {0, 0, 160, 96};
    ASSERT_TRUE(ZelMovementAlertConfigSetRegion(&config, &region, 160, 96));
    ZelMovementAlertConfigSet(&config, ZEL_TRUE, 1, 10, 10, 1000);
    ZelVp9DecoderSetMovementAlertConfig(&d.decoder, &config);
    const Reference_ moving =
        MakeReference_(160, 96, 3, "--rt --cpu-used=8 --target-bitrate=200", "testsrc2");
    ASSERT_EQ(moving.frames.size(), 3u);
    ZelDataBuffer data = {};
    uint32_t layers = 0;
    const ZelMovementAlertData& stats = d.decoder.imageInfo.movementAlertData;
    uint32_t movingPercent = 0;
    for (uint32_t i = 0; i < 3; ++i)
    {
        data.data = const_cast<uint8_t*>(moving.frames[i].data());
        data.size = uint32_t(moving.frames[i].size());
        ASSERT_EQ(ZelVp9DecoderDecode(&d.decoder, &data, i * 200000, 0, 0, 1, &layers), 0u);
        if (i > 0)
        {
            movingPercent = std::max(movingPercent, stats.count1);
            EXPECT_EQ(stats.count2, 0u) << i;
        }
    }
    EXPECT_GT(movingPercent, 0u);
    ZelMovementAlertConfigDestruct(&config);
}

/* libavcodec's decode of an alt-ref stream with hidden frames agrees with vpxdec's, and so with ours. */
TEST(ZelVp9Decoder, FfmpegAgrees)
{
    const Reference_ ref = MakeReference_(
        200, 120, 12, "--good --cpu-used=4 --auto-alt-ref=1 --lag-in-frames=8 --target-bitrate=300",
        "testsrc", true);
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& picture : ref.pictures)
        all.insert(all.end(), picture.begin(), picture.end());
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all == ref.ffmpeg);
    Decoder_ d;
    ASSERT_TRUE(d.constructed);
    ExpectVpxdecPictures_(d, ref, 0);
}

const Stream_ kStreams_[] = {
    {"IntraOnly", 64, 64, 2, "--kf-max-dist=0 --end-usage=q --cq-level=30 --cpu-used=4"},
    {"Intra200x120", 200, 120, 3, "--kf-max-dist=0 --end-usage=q --cq-level=20 --cpu-used=4"},
    {"RtSpeed8", 200, 120, 10, "--rt --cpu-used=8 --target-bitrate=300 --lag-in-frames=0"},
    {"GoodAltRefLag", 200, 120, 20,
     "--good --cpu-used=4 --auto-alt-ref=1 --lag-in-frames=10 --target-bitrate=400"},
    {"Lossless", 96, 64, 4, "--lossless=1 --cpu-used=4"},
    {"Tiles", 640, 360, 4, "--rt --cpu-used=8 --tile-columns=2 --tile-rows=1 --target-bitrate=800"},
    {"TilesGood", 576, 144, 10,
     "--good --cpu-used=2 --tile-columns=2 --tile-rows=2 --auto-alt-ref=1 --lag-in-frames=5 "
     "--target-bitrate=300"},
    {"ErrorResilient", 200, 120, 8, "--rt --cpu-used=8 --error-resilient=1 --target-bitrate=300"},
    {"FrameParallel", 200, 120, 8, "--good --cpu-used=4 --frame-parallel=1 --target-bitrate=300"},
    {"AqMode1", 200, 120, 8, "--rt --cpu-used=6 --aq-mode=1 --target-bitrate=200"},
    {"AqMode3", 200, 120, 8, "--rt --cpu-used=6 --aq-mode=3 --target-bitrate=200"},
    {"Sharpness5", 200, 120, 6, "--rt --cpu-used=8 --sharpness=5 --target-bitrate=300"},
    {"Odd641x359", 641, 359, 4, "--rt --cpu-used=8 --target-bitrate=600"},
};

INSTANTIATE_TEST_SUITE_P(Streams, ZelVp9DecoderConformance, testing::ValuesIn(kStreams_),
                         [](const testing::TestParamInfo<Stream_>& info)
                         { return std::string(info.param.name); });

} // namespace QUILO_UNITY_ID
} // namespace
