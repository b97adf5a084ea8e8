/* Streams that vpxenc and the libvpx encoder write with settings our own encoder never uses, made at
   test time: every picture our decoder shows must have the MD5 of vpxdec's, and a stream the decoder
   refuses by design is refused with its code, never decoded wrong. */

#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "codecs/VP9/tests/ZelVp9SvcStreamMaker.h"
#include "codecs/VP9/tests/ZelVp9TestDecoder.h"
#include "tests/conformance/ConformanceSupport.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

struct Decoder_ : vp9test::TestDecoder
{
    explicit Decoder_(uint32_t maxSLyrs) : TestDecoder(maxSLyrs) {}
    bool Shown() const { return decoder.header.showFrame || decoder.header.showExistingFrame; }
    std::string PictureMd5(uint32_t layer)
    {
        const ZelPaddedImage* p = ZelVp9DecoderGetCurrentPicture(&decoder, layer);
        if (p == NULL)
            return "no picture";
        return conformance::I420Md5(p->luma, p->lumaStride, p->u, p->v, p->chromaStride,
                                    ZelVp9DecoderGetSLyrWidth(&decoder, layer),
                                    ZelVp9DecoderGetSLyrHeight(&decoder, layer));
    }
};

/* How many pictures are exact, and which differ. */
std::string Mismatches_(const std::vector<std::string>& ours, const std::vector<std::string>& reference)
{
    std::string list;
    size_t exact = 0;
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
        if (ours[i] != reference[i])
            list += (list.empty() ? "" : ", ") + std::to_string(i);
        else
            ++exact;
    return std::to_string(exact) + " of " + std::to_string(reference.size()) + " exact (ours " +
           std::to_string(ours.size()) + "); differing: " + list;
}

struct VpxencCase_
{
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t frames;
    const char* options;
};

class Vp9Vpxenc : public testing::TestWithParam<VpxencCase_>
{
};

/* Every IVF frame (a superframe holds a hidden frame before the shown one) into layer 0. */
TEST_P(Vp9Vpxenc, EveryPictureMatchesVpxdec)
{
    const VpxencCase_& c = GetParam();
    conformance::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string clip = conformance::MakeClip(dir, c.width, c.height, c.frames);
    ASSERT_FALSE(clip.empty()) << "ffmpeg failed";
    const std::string ivf = dir / "stream.ivf";
    ASSERT_TRUE(conformance::Run(std::string("vpxenc --quiet --codec=vp9 --ivf --threads=1 ") + c.options +
                                 " -o " + ivf + " " + clip))
        << "vpxenc failed";
    int status = 0;
    const std::string raw = e2e::CommandOutput("vpxdec --i420 -o - " + ivf + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "vpxdec failed";
    const std::vector<std::string> reference = conformance::I420Md5s(raw, c.width, c.height);
    ASSERT_EQ(reference.size(), c.frames);

    const std::string file = e2e::ReadFile(ivf);
    const std::vector<std::vector<uint8_t>> frames =
        vp9test::IvfFrames(std::vector<uint8_t>(file.begin(), file.end()));
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    std::vector<std::string> ours;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(d.Decode(frames[i], uint32_t(i * 3000), 0), ZEL_VP9_RESULT_OK) << "frame " << i;
        if (d.Shown())
            ours.push_back(d.PictureMd5(0));
    }
    EXPECT_TRUE(ours == reference) << Mismatches_(ours, reference);
}

const VpxencCase_ kVpxencCases_[] = {
    /* Hidden alt-ref frames with sign bias 1: the frames after them predict from both directions. */
    {"TwoPassAltRef", 320, 180, 30,
     "--good --cpu-used=2 --passes=2 --auto-alt-ref=1 --lag-in-frames=16 --target-bitrate=300"},
    {"TwoPassAltRefErrorResilient", 320, 180, 30,
     "--good --cpu-used=2 --passes=2 --auto-alt-ref=1 --lag-in-frames=16 --target-bitrate=300 "
     "--error-resilient=1"},
    {"RealTimeCyclicRefresh", 320, 180, 20,
     "--rt --cpu-used=7 --passes=1 --lag-in-frames=0 --end-usage=cbr --target-bitrate=200 --aq-mode=3"},
};

INSTANTIATE_TEST_SUITE_P(Streams, Vp9Vpxenc, testing::ValuesIn(kVpxencCases_),
                         [](const testing::TestParamInfo<VpxencCase_>& info)
                         { return std::string(info.param.name); });

struct SvcCase_
{
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t frames;
    bool errorResilient;
    uint32_t aqMode;
};

class Vp9Svc : public testing::TestWithParam<SvcCase_>
{
};

/* Two spatial layers, half and whole size, from the libvpx encoder, fed one layer at a time: the upper
   layer's pictures are vpxdec's. Without error resilience a lower layer does not decode without the
   layers above it (vpxdec refuses to), so the upper layer's pictures are what is compared. */
TEST_P(Vp9Svc, UpperLayerMatchesVpxdec)
{
    const SvcCase_& c = GetParam();
    vp9test::SvcOptions o;
    o.width = c.width;
    o.height = c.height;
    o.frames = c.frames;
    o.spatialLayers = 2;
    o.scaleDen[0] = 2;
    o.scaleDen[1] = 1;
    o.bitrate = 800;
    o.errorResilient = c.errorResilient;
    o.aqMode = c.aqMode;
    conformance::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string ivf = dir / "svc.ivf";
    const std::vector<std::vector<uint8_t>> superframes = vp9test::MakeSvcStream(o, ivf);
    ASSERT_EQ(superframes.size(), c.frames) << "the encoder failed";
    int status = 0;
    const std::string raw = e2e::CommandOutput(
        "vpxdec --i420 --svc-decode-layer=1 -o - " + ivf + " 2>" + dir / "vpxdec.log", &status);
    ASSERT_EQ(status, 0) << "vpxdec failed: " << e2e::ReadFile(dir / "vpxdec.log");
    const std::vector<std::string> reference = conformance::I420Md5s(raw, c.width, c.height);
    ASSERT_EQ(reference.size(), c.frames);
    Decoder_ d(2);
    ASSERT_TRUE(d.constructed);
    std::vector<std::string> ours;
    for (size_t i = 0; i < superframes.size(); ++i)
    {
        const std::vector<std::vector<uint8_t>> layers = vp9test::SplitSuperframe(superframes[i]);
        ASSERT_EQ(layers.size(), 2u) << "picture " << i;
        for (uint32_t s = 0; s < 2; ++s)
            ASSERT_EQ(d.Decode(layers[s], uint32_t(i * 3000), s), ZEL_VP9_RESULT_OK)
                << "picture " << i << " layer " << s;
        ours.push_back(d.PictureMd5(1));
        ZelVp9DecoderFrameReset(&d.decoder);
    }
    EXPECT_TRUE(ours == reference) << Mismatches_(ours, reference);
}

const SvcCase_ kSvcCases_[] = {
    /* What real-time scalable senders use: the upper layer predicts its segment ids from a map that
       the lower layer's frames also write. */
    {"CyclicRefresh", 320, 180, 40, false, 3},
    {"CyclicRefreshErrorResilient", 320, 180, 20, true, 3},
    {"NoSegmentation", 320, 180, 20, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Streams, Vp9Svc, testing::ValuesIn(kSvcCases_),
                         [](const testing::TestParamInfo<SvcCase_>& info)
                         { return std::string(info.param.name); });

struct RefusedCase_
{
    const char* name;
    const char* pixelFormat;
    const char* options;
};

class Vp9Refused : public testing::TestWithParam<RefusedCase_>
{
};

/* Outside the decoder's scope: every frame is refused as unsupported, none decoded. */
TEST_P(Vp9Refused, EveryFrameIsUnsupported)
{
    const RefusedCase_& c = GetParam();
    conformance::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string clip = conformance::MakeClip(dir, 64, 48, 3, c.pixelFormat);
    ASSERT_FALSE(clip.empty()) << "ffmpeg failed";
    const std::string ivf = dir / "stream.ivf";
    ASSERT_TRUE(conformance::Run(std::string("vpxenc --quiet --codec=vp9 --ivf --passes=1 ") + c.options +
                                 " -o " + ivf + " " + clip))
        << "vpxenc failed";
    const std::string file = e2e::ReadFile(ivf);
    const std::vector<std::vector<uint8_t>> frames =
        vp9test::IvfFrames(std::vector<uint8_t>(file.begin(), file.end()));
    ASSERT_EQ(frames.size(), 3u);
    Decoder_ d(1);
    ASSERT_TRUE(d.constructed);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(d.Decode(frames[i], uint32_t(i * 3000), 0), ZEL_VP9_RESULT_UNSUPPORTED_HEADER)
            << "frame " << i;
    EXPECT_EQ(ZelVp9DecoderGetCurrentPicture(&d.decoder, 0), nullptr);
}

const RefusedCase_ kRefusedCases_[] = {
    {"Profile1FourFourFour", "yuv444p", "--profile=1"},
    {"Profile2TenBit", "yuv420p10le", "--profile=2 --bit-depth=10 --input-bit-depth=10"},
};

INSTANTIATE_TEST_SUITE_P(Streams, Vp9Refused, testing::ValuesIn(kRefusedCases_),
                         [](const testing::TestParamInfo<RefusedCase_>& info)
                         { return std::string(info.param.name); });

/* The display size of every frame as libvpx's decoder (vpxdec's) reports it. */
std::vector<std::pair<int, int>> LibvpxDisplaySizes_(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<std::pair<int, int>> sizes;
    vpx_codec_ctx_t codec;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp9_dx(), NULL, 0) != VPX_CODEC_OK)
        return sizes;
    for (const std::vector<uint8_t>& frame : frames)
    {
        int size[2] = {0, 0};
        if (vpx_codec_decode(&codec, frame.data(), unsigned(frame.size()), NULL, 0) != VPX_CODEC_OK ||
            vpx_codec_control(&codec, VP9D_GET_DISPLAY_SIZE, size) != VPX_CODEC_OK)
            break;
        sizes.emplace_back(size[0], size[1]);
    }
    vpx_codec_destroy(&codec);
    return sizes;
}

/* A display size that libvpx's encoder signals, and one that only the key frame signals: frame by frame the
   size the decoder reports for display is the one libvpx's decoder reports. */
TEST(Vp9RenderSize, FollowsLibvpxFrameByFrame)
{
    for (const bool keyFrameOnly : {false, true})
    {
        SCOPED_TRACE(keyFrameOnly ? "key frame only" : "every frame");
        vp9test::SvcOptions o;
        o.width = 160;
        o.height = 96;
        o.frames = 4;
        o.spatialLayers = 1;
        o.scaleDen[0] = 1;
        o.bitrate = 200;
        if (!keyFrameOnly)
        {
            o.renderWidth = 320;
            o.renderHeight = 96;
        }
        conformance::TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        std::vector<std::vector<uint8_t>> frames = vp9test::MakeSvcStream(o, dir / "stream.ivf");
        ASSERT_EQ(frames.size(), o.frames) << "the encoder failed";
        if (keyFrameOnly)
            frames[0] = vp9test::WithRenderSize(frames[0], 320, 96);
        const std::vector<std::pair<int, int>> reference = LibvpxDisplaySizes_(frames);
        ASSERT_EQ(reference.size(), frames.size()) << "libvpx failed";
        Decoder_ d(1);
        ASSERT_TRUE(d.constructed);
        std::vector<std::pair<int, int>> ours;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            ASSERT_EQ(d.Decode(frames[i], uint32_t(i * 3000), 0), ZEL_VP9_RESULT_OK) << "frame " << i;
            ours.emplace_back(int(ZelVp9DecoderGetSLyrDisplayWidth(&d.decoder, 0)),
                              int(ZelVp9DecoderGetSLyrDisplayHeight(&d.decoder, 0)));
        }
        EXPECT_EQ(ours, reference);
        /* libvpx's encoder signals its display size in every frame header; a frame that signals none
           is shown at its own size. */
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], i == 0 || !keyFrameOnly ? std::make_pair(320, 96) : std::make_pair(160, 96))
                << "frame " << i;
    }
}

} // namespace
