/* The VP9 plug-ins against real peers: our stream in GStreamer's depayloader and decoder, against what our
   VP9 decoder plug-in shows for the same packets; and ffmpeg's libvpx-vp9 RTP output in our decoder
   plug-in, against ffmpeg's own decoding. */
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"
#include "codecs/plugins/tests/FfmpegRtpPeer.h"
#include "codecs/plugins/tests/RtpStreamFiles.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* TL0 pictures, predicted only from TL0 pictures, are the same bytes. Our decoder's speed mode deblocks
   the upper temporal layers' pictures with its reduced filter, so those come out a few levels away from
   libvpx's: they must stay close. */
void ExpectTheirPictures_(const std::string& theirs, size_t frameSize, uint32_t frames, const std::vector<bool>& tl0,
                          const std::vector<videotest::Picture>& ours)
{
    for (uint32_t n = 0; n < frames; ++n)
    {
        SCOPED_TRACE(n);
        const std::string picture = theirs.substr(n * frameSize, frameSize);
        if (tl0[n])
            EXPECT_TRUE(picture == ours[n].bytes);
        EXPECT_GT(videotest::Psnr(picture, ours[n].bytes), 32.0);
    }
}

/* The stream as a forwarder that drops the upper spatial layer sends it: base-layer packets only, numbered
   afresh, with the marker on each picture's last packet. */
TEST(Vp9Interop, OurBaseLayerDecodesInGStreamerAsInOurDecoder)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        plugintest::Workspace work;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        videotest::ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        const uint32_t w = 640, h = 352, frames = 30;
        std::vector<videotest::RtpPacket> base;
        std::vector<bool> tl0;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 1500000);
            encoder.Base()->skipAgedFrames = ZEL_FALSE;
            for (uint32_t n = 0; n < frames; ++n)
                ASSERT_TRUE(encoder.Send(videotest::TestPicture(w, h, n), w, h, (ZelTime)n * 33333333, allocator.get()));
            uint16_t sequence = 7000;
            for (videotest::RtpPacket p : encoder.packets)
            {
                const ZelVp9PayloadDescriptor d = videotest::Vp9DescriptorOf(p.payload);
                if (d.SID != 0)
                    continue;
                p.sequence = sequence++;
                p.marker = d.E;
                if (d.B)
                    tl0.push_back(d.TID == 0);
                base.push_back(p);
            }
        }
        const std::vector<videotest::Picture> ours =
            videotest::DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), base);
        ASSERT_EQ(frames, ours.size());

        std::vector<plugintest::RtpPacket> file;
        for (const auto& p : base)
            file.push_back({p.sequence, p.timestamp, p.marker, 96, p.payload});
        plugintest::WriteRtps(work.Path("base.rtps"), file);
        ASSERT_TRUE(work.Gst("filesrc location=" + work.Path("base.rtps") +
                             " ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=VP9,payload=96"
                             " ! rtpstreamdepay ! rtpvp9depay ! vp9dec ! video/x-raw,format=I420 ! filesink location=" +
                             work.Path("gst.yuv")))
            << work.Log();
        const std::string gst = e2e::ReadFile(work.Path("gst.yuv"));
        const size_t frameSize = size_t(ours[0].width) * ours[0].height * 3 / 2;
        EXPECT_EQ(w / 2, ours[0].width);
        EXPECT_EQ(h / 2, ours[0].height);
        ASSERT_EQ(frames * frameSize, gst.size());
        ExpectTheirPictures_(gst, frameSize, frames, tl0, ours);
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* Our one-layer stream (the operating mode's lowest scalability) in GStreamer: every picture, TL0 pictures as
   our decoder's bytes, the others close (our decoder's speed mode deblocks them with its reduced filter).
   ffmpeg cannot be the receiver here: its VP9 RTP reader knows only draft 0 of the payload format (another
   first byte, no scalability structure). */
TEST(Vp9Interop, OurOneLayerStreamDecodesInGStreamerAsInOurDecoder)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        videotest::ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        const uint32_t w = 320, h = 176, frames = 20;
        plugintest::Workspace work;
        std::vector<videotest::RtpPacket> packets;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 800000);
            encoder.Base()->skipAgedFrames = ZEL_FALSE;
            ZelSharedPtr mode = {};
            ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                           ZEL_OPMODE_LOW, ZEL_OPMODE_MED,
                                                                           allocator.get()));
            ASSERT_TRUE(ZelVp9SvcEncoderPlugInSetOperatingMode(encoder.object, &mode));
            ZelSharedPtrDestruct(&mode);
            for (uint32_t n = 0; n < frames; ++n)
                ASSERT_TRUE(encoder.Send(videotest::TestPicture(w, h, n), w, h, (ZelTime)n * 33333333, allocator.get()));
            packets = encoder.packets;
        }
        std::vector<bool> tl0;
        for (const videotest::RtpPacket& p : packets)
        {
            const ZelVp9PayloadDescriptor d = videotest::Vp9DescriptorOf(p.payload);
            ASSERT_EQ(0, d.SID) << "one spatial layer";
            if (d.B)
                tl0.push_back(d.TID == 0);
        }
        ASSERT_EQ(frames, tl0.size());
        const std::vector<videotest::Picture> ours =
            videotest::DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_EQ(frames, ours.size());
        EXPECT_EQ(w, ours[0].width);
        std::vector<plugintest::RtpPacket> file;
        for (const auto& p : packets)
            file.push_back({p.sequence, p.timestamp, p.marker, 96, p.payload});
        plugintest::WriteRtps(work.Path("one.rtps"), file);
        ASSERT_TRUE(work.Gst("filesrc location=" + work.Path("one.rtps") +
                             " ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=VP9,payload=96"
                             " ! rtpstreamdepay ! rtpvp9depay ! vp9dec ! video/x-raw,format=I420 ! filesink location=" +
                             work.Path("gst.yuv")))
            << work.Log();
        const std::string gst = e2e::ReadFile(work.Path("gst.yuv"));
        const size_t frameSize = size_t(w) * h * 3 / 2;
        ASSERT_EQ(frames * frameSize, gst.size());
        ExpectTheirPictures_(gst, frameSize, frames, tl0, ours);
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* ffmpeg's libvpx-vp9 RTP output, received on loopback, decodes here to the pictures ffmpeg decodes from the
   same encoding (written beside it to a file). ffmpeg sends VP9 over RTP only with -strict experimental. */
TEST(Vp9Interop, FfmpegLibvpxRtpOutputDecodesAsFfmpegDecodesIt)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        plugintest::Workspace work;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        videotest::ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        const uint32_t w = 352, h = 288, frames = 15;
        const std::string encoding = "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 15 -pix_fmt yuv420p "
                                     "-c:v libvpx-vp9 -threads 1 -g 30 -deadline realtime -b:v 1M";
        bool ok = true;
        EXPECT_TRUE(ffmpegpeer::ReceiveFromFfmpeg(encoding, &ok).empty());
        EXPECT_FALSE(ok) << "ffmpeg packetized VP9 without -strict experimental";

        const std::vector<videotest::RtpPacket> packets =
            ffmpegpeer::ReceiveFromFfmpeg(encoding + " -strict experimental -map 0:v -f tee '[f=ivf]" +
                                          work.Path("x.ivf") + "|[f=rtp:payload_type=96]rtp://127.0.0.1:%PORT%'", &ok);
        ASSERT_TRUE(ok);
        ASSERT_GT(packets.size(), frames) << "frames that span packets";
        const std::string decode = "ffmpeg -nostdin -v error -threads 1 -i '" + work.Path("x.ivf") +
                                   "' -f rawvideo -pix_fmt yuv420p '" + work.Path("x.yuv") + "' >/dev/null 2>&1";
        ASSERT_EQ(0, system(decode.c_str()));
        const std::string theirs = e2e::ReadFile(work.Path("x.yuv"));
        const size_t frameSize = size_t(w) * h * 3 / 2;
        ASSERT_EQ(frames * frameSize, theirs.size());
        const std::vector<videotest::Picture> ours =
            videotest::DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_EQ(frames, ours.size());
        for (uint32_t n = 0; n < frames; ++n)
            EXPECT_TRUE(theirs.substr(n * frameSize, frameSize) == ours[n].bytes) << "picture " << n;
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
