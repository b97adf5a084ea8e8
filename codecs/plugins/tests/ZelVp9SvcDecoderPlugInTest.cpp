/* The VP9 decoder plug-in on libvpx streams in the VP9 payload format (non-flexible mode with a
   scalability structure): pictures equal libvpx's own decoding, frames wait for their references,
   picture ids wrap, and the queue of scalability structures has a limit. */
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

constexpr uint32_t kWidth = 160, kHeight = 96;

/* libvpx frames of the moving test picture, key frames where asked; and libvpx's decoding of them. */
struct Vp9Stream
{
    std::vector<std::string> frames;
    std::vector<bool> keys;
    std::vector<std::string> pictures;

    Vp9Stream(uint32_t count, std::set<uint32_t> keyAt = {})
    {
        vpx_codec_enc_cfg_t cfg;
        if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
            return;
        cfg.g_w = kWidth;
        cfg.g_h = kHeight;
        cfg.g_timebase = {1, 90000};
        cfg.g_lag_in_frames = 0;
        cfg.g_threads = 1;
        cfg.g_error_resilient = 1;
        cfg.kf_mode = VPX_KF_DISABLED;
        cfg.rc_end_usage = VPX_CBR;
        cfg.rc_target_bitrate = 300;
        vpx_codec_ctx_t enc, dec;
        if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
            return;
        vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
        vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), NULL, 0);
        vpx_image_t image;
        std::string raw;
        for (uint32_t n = 0; n < count; ++n)
        {
            raw = TestPicture(kWidth, kHeight, n);
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 1, (unsigned char*)&raw[0]);
            const vpx_enc_frame_flags_t flags = n == 0 || keyAt.count(n) ? VPX_EFLAG_FORCE_KF : 0;
            vpx_codec_encode(&enc, &image, n * 3000, 3000, flags, VPX_DL_REALTIME);
            vpx_codec_iter_t it = NULL;
            const vpx_codec_cx_pkt_t* pkt;
            while ((pkt = vpx_codec_get_cx_data(&enc, &it)) != NULL)
            {
                if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
                    continue;
                frames.emplace_back((const char*)pkt->data.frame.buf, pkt->data.frame.sz);
                keys.push_back((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
                vpx_codec_decode(&dec, (const uint8_t*)frames.back().data(), (unsigned)frames.back().size(), NULL, 0);
                vpx_codec_iter_t dit = NULL;
                while (vpx_image_t* img = vpx_codec_get_frame(&dec, &dit))
                {
                    std::string tight;
                    for (int p = 0; p < 3; ++p)
                    {
                        const uint32_t w = p == 0 ? img->d_w : (img->d_w + 1) / 2;
                        const uint32_t h = p == 0 ? img->d_h : (img->d_h + 1) / 2;
                        for (uint32_t r = 0; r < h; ++r)
                            tight.append((const char*)img->planes[p] + (size_t)r * img->stride[p], w);
                    }
                    pictures.push_back(tight);
                }
            }
        }
        vpx_codec_destroy(&enc);
        vpx_codec_destroy(&dec);
    }
};

/* A payload descriptor written by hand: non-flexible, layer indices, the 7- or 15-bit picture id,
   and on a key frame the structure of one spatial layer with a one-picture group (P_DIFF 1). */
std::string Descriptor(bool predicted, bool begin, bool end, uint16_t pid, bool longPid, uint8_t tl0, bool ss,
                       uint16_t ssWidth = kWidth)
{
    std::string d;
    d += (char)(0x80 | (predicted ? 0x40 : 0) | 0x20 | (begin ? 0x08 : 0) | (end ? 0x04 : 0) | (ss ? 0x02 : 0));
    if (longPid)
    {
        d += (char)(0x80 | (pid >> 8));
        d += (char)(pid & 0xFF);
    }
    else
        d += (char)(pid & 0x7F);
    d += (char)0x00; /* TID 0, U 0, SID 0, D 0 */
    d += (char)tl0;
    if (ss)
    {
        d += (char)(0x00 | 0x10 | 0x08); /* one layer, Y, G */
        d += (char)(ssWidth >> 8);
        d += (char)(ssWidth & 0xFF);
        d += (char)(kHeight >> 8);
        d += (char)(kHeight & 0xFF);
        d += (char)1;    /* one picture in the group */
        d += (char)0x04; /* TID 0, U 0, R 1 */
        d += (char)1;    /* P_DIFF 1 */
    }
    return d;
}

/* The frames as RTP packets of at most 1000 frame bytes. */
std::vector<RtpPacket> Packetize(const Vp9Stream& s, uint16_t firstPid, bool longPid, uint16_t firstSeq = 200,
                                 uint16_t ssWidth = kWidth)
{
    std::vector<RtpPacket> out;
    uint16_t seq = firstSeq;
    const uint16_t modulus = longPid ? 32768 : 128;
    for (size_t f = 0; f < s.frames.size(); ++f)
    {
        const std::string& frame = s.frames[f];
        const uint16_t pid = (uint16_t)((firstPid + f) % modulus);
        for (size_t at = 0; at < frame.size(); at += 1000)
        {
            const bool begin = at == 0, end = at + 1000 >= frame.size();
            RtpPacket p;
            p.sequence = seq++;
            p.timestamp = (uint32_t)(9000 + 3000 * f);
            p.marker = end;
            p.payload =
                Descriptor(!s.keys[f], begin, end, pid, longPid, (uint8_t)f, begin && s.keys[f], ssWidth) +
                frame.substr(at, 1000);
            out.push_back(p);
        }
    }
    return out;
}

struct Vp9Decoder : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium = {};
    std::optional<ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings>> replay;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
        replay.emplace();
    }
    void TearDown() override
    {
        replay.reset();
        ZelVideoPlugInSetClock(nullptr);
        ZelSharedPtrDestruct(&medium);
        ZelVp9SvcPlugInsUninitialize();
    }
    std::vector<Picture> Decode(const std::vector<RtpPacket>& packets, Sink* repairs = nullptr)
    {
        return DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets, repairs);
    }
};

/* A decoded picture the display decision holds back still reaches the receiver's decoded-frame count. */
TEST_F(Vp9Decoder, APictureNotShownIsCountedByTheReceiver)
{
    const Vp9Stream stream(4);
    ExpectEveryPictureShownOrCounted<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings>(
        Packetize(stream, 1, false), stream.pictures.size(),
        [&](const std::vector<RtpPacket>& p, Sink* sink) { return Decode(p, sink); });
}

/* Picture ids of both lengths, the short ones wrapping from 127 to 0 (P_DIFF 1 then names 127). */
TEST_F(Vp9Decoder, PicturesEqualLibvpxAcrossPictureIdWraps)
{
    const Vp9Stream stream(12);
    ASSERT_EQ(12u, stream.frames.size());
    struct Case
    {
        uint16_t firstPid;
        bool longPid;
    };
    for (const Case& c : {Case{120, false}, Case{32760, true}})
    {
        SCOPED_TRACE(c.firstPid);
        const std::vector<Picture> pictures = Decode(Packetize(stream, c.firstPid, c.longPid));
        ASSERT_EQ(stream.pictures.size(), pictures.size());
        for (size_t k = 0; k < pictures.size(); ++k)
        {
            EXPECT_EQ(kWidth, pictures[k].width);
            EXPECT_TRUE(pictures[k].bytes == stream.pictures[k]) << k;
        }
    }
}

/* Each received packet is logged once, in the VP9 form of the reception line; every packet of a key
   frame, not only its first, is an intra packet. */
TEST_F(Vp9Decoder, EachPacketHasOneReceptionLine)
{
    const Vp9Stream stream(3);
    const std::vector<RtpPacket> packets = Packetize(stream, 10, true);
    size_t keyPackets = 0;
    for (const RtpPacket& p : packets)
        keyPackets += stream.keys[(p.timestamp - 9000) / 3000] ? 1 : 0;
    ASSERT_GT(keyPackets, 1u);
    ZelLogCapture own(ZelVp9SvcDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    ZelLogCapture common(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    EXPECT_EQ(stream.pictures.size(), Decode(packets).size());
    size_t lines = 0, intraLines = 0;
    for (ZelLogCapture* log : {&own, &common})
        for (const std::string& m : log->Messages())
            if (m.find("Received ") == 0 && m.find(" RTP packet seq=") != std::string::npos)
            {
                ++lines;
                intraLines += m[10] == 'I' ? 1 : 0;
                EXPECT_NE(std::string::npos, m.find("tl0=")) << m;
                EXPECT_EQ(std::string::npos, m.find("idr=")) << m;
            }
    EXPECT_EQ(packets.size(), lines);
    EXPECT_EQ(keyPackets, intraLines);
}

/* A lost base-layer frame: the frames after it reference it and wait until the key frame that
   follows; the lost packets are asked for again. */
TEST_F(Vp9Decoder, AFrameMissingItsReferenceIsHeld)
{
    const Vp9Stream stream(10, {7});
    ASSERT_EQ(10u, stream.frames.size());
    ASSERT_TRUE(stream.keys[7]);
    std::vector<RtpPacket> packets = Packetize(stream, 10, true);
    const uint32_t lost = (uint32_t)(9000 + 3000 * 4);
    std::set<uint16_t> lostNumbers;
    for (const RtpPacket& p : packets)
        if (p.timestamp == lost)
            lostNumbers.insert(p.sequence);
    packets.erase(std::remove_if(packets.begin(), packets.end(),
                                 [&](const RtpPacket& p) { return p.timestamp == lost; }),
                  packets.end());
    Sink repairs;
    const std::vector<Picture> pictures = Decode(packets, &repairs);
    std::vector<uint32_t> shown;
    for (const Picture& p : pictures)
        shown.push_back(p.timestamp);
    const std::vector<uint32_t> expected = {9000, 12000, 15000, 18000, 30000, 33000, 36000};
    EXPECT_EQ(expected, shown);
    EXPECT_EQ(lostNumbers, repairs.EverNacked());
    for (size_t k = 4; k < pictures.size(); ++k)
        EXPECT_TRUE(pictures[k].bytes == stream.pictures[k + 3]) << k;
}

/* A shown picture carries the stream's pixel aspect ratio (its render size against its frame size), a quality
   of 1 to 4 from its q index, and its layer's decoded size and q index; a layer size that the scalability
   structure gives otherwise is warned about. */
TEST_F(Vp9Decoder, PicturePropertiesFromTheStream)
{
    Vp9Stream stream(4);
    ASSERT_EQ(4u, stream.frames.size());
    const std::string& key = stream.frames[0];
    const std::vector<uint8_t> wide =
        vp9test::WithRenderSize(std::vector<uint8_t>(key.begin(), key.end()), 320, 96);
    stream.frames[0].assign(wide.begin(), wide.end());
    for (const uint16_t ssWidth : {uint16_t(kWidth), uint16_t(kWidth + 16)})
    {
        SCOPED_TRACE(ssWidth);
        ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        const std::vector<Picture> pictures = Decode(Packetize(stream, 10, true, 200, ssWidth));
        ASSERT_EQ(4u, pictures.size());
        size_t quantised = 0;
        for (size_t k = 0; k < pictures.size(); ++k)
        {
            const Picture& p = pictures[k];
            /* every frame header gives its render size: libvpx's predicted frames give their frame size */
            EXPECT_EQ(k == 0 ? 2u : 1u, p.pixelWidth) << k;
            EXPECT_EQ(1u, p.pixelHeight) << k;
            EXPECT_EQ(kWidth, p.layerWidth);
            EXPECT_EQ(kHeight, p.layerHeight);
            EXPECT_TRUE(p.layerPrecise);
            quantised += p.layerQp > 0;
            EXPECT_EQ(int32_t(ZelVideoCodecQpToQuality(int32_t((p.layerQp + 3) * 3276 >> 14))), p.quality);
            EXPECT_GE(p.quality, 1);
            EXPECT_LE(p.quality, 4);
        }
        EXPECT_GT(quantised, 0u);
        size_t warned = 0;
        const std::string text = "layer 0 has resolution 160 x 96, but SS info reports resolution 176 x 96";
        for (const std::string& m : log.Messages())
            warned += m.find(text) != std::string::npos;
        EXPECT_EQ(ssWidth == kWidth ? 0u : 4u, warned);
    }
}

/* Frames that never complete keep their scalability structures queued: the 65th is refused. */
TEST_F(Vp9Decoder, TheSixtyFifthQueuedStructureIsRefused)
{
    ZelLogCapture log(ZelVp9SvcDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    std::vector<RtpPacket> packets;
    for (uint16_t k = 0; k < 65; ++k)
    {
        RtpPacket p;
        p.sequence = (uint16_t)(500 + 2 * k);
        p.timestamp = 9000 + 3000u * k;
        p.payload = Descriptor(false, true, false, k, true, (uint8_t)k, true) + std::string("\x82\x49\x83\x42", 4);
        packets.push_back(p);
    }
    EXPECT_TRUE(Decode(packets).empty());
    size_t refused = 0;
    for (const std::string& m : log.Messages())
    {
        const std::string tail = ": more than 64 SS data in the queue";
        refused +=
            m.rfind("Too many outstanding SS data! RTP packet seq=628 ts=201000 from source ", 0) == 0 &&
            m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    }
    EXPECT_EQ(1u, refused);
}

/* A key frame's packet on temporal level 1 is refused, in the lines' own letter case, and asks for an intra frame. */
TEST_F(Vp9Decoder, AnIntraPacketAboveTheBaseLevelIsRefused)
{
    ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    RtpPacket p =
        MarkedPacket(700, 9000, Descriptor(false, true, true, 5, false, 0, false) + std::string("\x82\x49\x83\x42", 4));
    p.payload[2] = (char)(1 << 5); /* TID 1 */
    Sink repairs;
    EXPECT_TRUE(Decode({p}, &repairs).empty());
    EXPECT_LE(1u, repairs.Firs());
    for (const char* line : {": intra packet temporal level 1 != 0", "due to validation failure: requesting intra."})
        EXPECT_TRUE(AnyLineHas(log.Messages(), line)) << line;
}

/* A key frame's upper spatial layer starts unpredicted too; the intra frame still starts at its base layer.
 */
TEST_F(Vp9Decoder, TheIntraFrameStartsAtTheBaseLayersStartPacket)
{
    Decoder d(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get());
    ASSERT_NE(nullptr, d.object);
    const std::string frame("\x82\x49\x83\x42", 4);
    RtpPacket base = MarkedPacket(100, 9000, Descriptor(false, true, false, 5, false, 0, false) + frame);
    base.marker = false;
    RtpPacket upper = MarkedPacket(102, 9000, Descriptor(false, true, false, 5, false, 0, false) + frame);
    upper.marker = false;
    upper.payload[2] = (char)(1 << 1); /* SID 1 */
    d.Decode(base);
    d.Decode(upper);
    ASSERT_TRUE(d.Idle());
    ZelMutexLock(&d.Base()->lock);
    const bool set = d.Base()->intraStartSet;
    const uint16_t start = d.Base()->intraStart;
    ZelMutexUnlock(&d.Base()->lock);
    EXPECT_TRUE(set);
    EXPECT_EQ(100, start);
}

TEST_F(Vp9Decoder, SlotsAndBadDescriptors)
{
    const ZelMediaDecoderOps* ops = ZelVp9SvcDecoderPlugInGetOps();
    Decoder d(ops, &medium, allocator.get());
    ASSERT_NE(nullptr, d.object);
    EXPECT_EQ(0, ops->ReservedA(d.object));
    EXPECT_EQ(8910, ops->GetDecodeCapacity(d.object));
    EXPECT_EQ(1024u, ops->GetNackWindowSize(d.object));
    RtpPacket bad;
    bad.sequence = 1;
    bad.payload = std::string("\x90", 1); /* F without I */
    EXPECT_FALSE(d.Decode(bad));
}

} // namespace QUILO_UNITY_ID
} // namespace
