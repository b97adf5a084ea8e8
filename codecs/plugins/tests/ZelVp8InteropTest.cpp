/* Our VP8 stream in GStreamer's and ffmpeg's decoders, and their streams in ours: every decoded picture
   must be the same bytes on both sides. */
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/RtpStreamFiles.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using videotest::Decoder;
using videotest::Encoder;
using videotest::Picture;

using plugintest::ReadFrames;

double Psnr(const std::string& a, const std::string& b)
{
    /* Through plain pointers: unoptimised test code pays a call for every string index. */
    const uint8_t* x = (const uint8_t*)a.data();
    const uint8_t* y = (const uint8_t*)b.data();
    const size_t n = std::min(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = (double)x[i] - (double)y[i];
        sum += d * d;
    }
    const double mse = sum / (double)std::max<size_t>(1, a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<plugintest::RtpPacket> ToFile(const std::vector<videotest::RtpPacket>& packets)
{
    std::vector<plugintest::RtpPacket> out;
    for (const auto& p : packets)
        out.push_back({p.sequence, p.timestamp, p.marker, 96, p.payload});
    return out;
}

std::vector<videotest::RtpPacket> FromFile(const std::vector<plugintest::RtpPacket>& packets)
{
    std::vector<videotest::RtpPacket> out;
    for (const auto& p : packets)
    {
        videotest::RtpPacket q;
        q.sequence = p.sequence;
        q.timestamp = p.timestamp;
        q.marker = p.marker;
        q.payload = p.payload;
        out.push_back(q);
    }
    return out;
}

/* IVF: the frames as a file ffmpeg reads without RTP. */
std::string Ivf(const std::vector<std::string>& frames, uint32_t w, uint32_t h)
{
    auto le16 = [](std::string& s, uint32_t v) { s += (char)(v & 0xFF), s += (char)(v >> 8 & 0xFF); };
    auto le32 = [&](std::string& s, uint32_t v) { le16(s, v & 0xFFFF), le16(s, v >> 16); };
    std::string out = "DKIF";
    le16(out, 0), le16(out, 32);
    out += "VP80";
    le16(out, w), le16(out, h), le32(out, 30), le32(out, 1), le32(out, (uint32_t)frames.size()), le32(out, 0);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        le32(out, (uint32_t)frames[i].size());
        le32(out, (uint32_t)i), le32(out, 0);
        out += frames[i];
    }
    return out;
}

struct Vp8Interop : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium;
    plugintest::Workspace work;
    std::optional<videotest::ReplaySettings> replay;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp8PlugInsInitialize());
        medium = videotest::VideoMedium(allocator.get());
        replay.emplace();
    }
    void TearDown() override
    {
        replay.reset();
        ZelSharedPtrDestruct(&medium);
        ZelVp8PlugInsUninitialize();
    }
    std::vector<std::string> OurDecode(const std::vector<videotest::RtpPacket>& packets)
    {
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        /* At most a frame ahead of the decoder, as a live stream is: the cache holds 1024 packets. */
        for (const auto& p : packets)
            if (d.Decode(p) && p.marker)
                EXPECT_TRUE(d.Idle());
        EXPECT_TRUE(d.Idle());
        std::vector<std::string> out;
        for (Picture& p : d.sink.pictures)
            out.push_back(std::move(p.bytes));
        return out;
    }
    bool Run(const std::string& command)
    {
        return std::system((command + " >>" + work.Path("tools.log") + " 2>&1").c_str()) == 0;
    }
};

TEST_F(Vp8Interop, OurStreamDecodesInGStreamerAndFfmpeg)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "minutes of encoding on one thread; the threaded paths have tests of their own";
#endif
    const uint32_t w = 640, h = 360, count = 300;
    const size_t frameSize = w * h * 3 / 2;
    ASSERT_TRUE(Run("ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 300 -pix_fmt yuv420p -f "
                    "rawvideo " +
                    work.Path("in.yuv")))
        << e2e::ReadFile(work.Path("tools.log"));
    const std::vector<std::string> input = ReadFrames(work.Path("in.yuv"), frameSize);
    ASSERT_EQ(count, input.size());

    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    e.ops->SetTargetBitRate(e.object, 1500000);
    e.Base()->skipAgedFrames = ZEL_FALSE;
    std::vector<std::pair<size_t, size_t>> frames;
    for (uint32_t n = 0; n < count; ++n)
    {
        const size_t first = e.packets.size();
        ASSERT_TRUE(e.Send(input[n], w, h, (ZelTime)n * 1000000000 / 30, allocator.get()));
        frames.push_back({first, e.packets.size()});
    }
    const std::vector<videotest::RtpPacket> packets = e.packets;

    const std::vector<std::string> ours = OurDecode(packets);
    ASSERT_EQ(count, ours.size());
    double psnr = 0;
    for (uint32_t n = 0; n < count; ++n)
        psnr += Psnr(input[n], ours[n]);
    printf("VP8 at 1500 kbit/s, 640x360, %u frames: mean PSNR %.2f dB against the input\n", count, psnr / count);
    EXPECT_GT(psnr / count, 28.0);

    plugintest::WriteRtps(work.Path("ours.rtps"), ToFile(packets));
    ASSERT_TRUE(work.Gst("filesrc location=" + work.Path("ours.rtps") +
                         " ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=VP8,payload=96"
                         " ! rtpstreamdepay ! rtpvp8depay ! vp8dec ! video/x-raw,format=I420 ! filesink location=" +
                         work.Path("gst.yuv")))
        << work.Log();
    plugintest::FrameReader gst(work.Path("gst.yuv"), frameSize);
    ASSERT_EQ(count, gst.count);
    for (uint32_t n = 0; n < count; ++n)
    {
        const std::string* picture = gst.Next();
        ASSERT_TRUE(picture != nullptr && *picture == ours[n]) << "frame " << n;
    }

    /* ffmpeg reads the frames the packets carry. */
    std::vector<std::string> coded;
    for (const auto& f : frames)
    {
        std::string frame;
        for (size_t i = f.first; i < f.second; ++i)
            frame += videotest::FrameData(packets[i]);
        coded.push_back(frame);
    }
    std::ofstream(work.Path("ours.ivf"), std::ios::binary) << Ivf(coded, w, h);
    ASSERT_TRUE(Run("ffmpeg -v error -i " + work.Path("ours.ivf") + " -f rawvideo -pix_fmt yuv420p " +
                    work.Path("ffmpeg.yuv")))
        << e2e::ReadFile(work.Path("tools.log"));
    plugintest::FrameReader ffmpeg(work.Path("ffmpeg.yuv"), frameSize);
    ASSERT_EQ(count, ffmpeg.count);
    for (uint32_t n = 0; n < count; ++n)
    {
        const std::string* picture = ffmpeg.Next();
        ASSERT_TRUE(picture != nullptr && *picture == ours[n]) << "frame " << n;
    }

    /* Without layers 1 and 2 the base layer decodes to the same pictures. */
    std::vector<videotest::RtpPacket> base;
    std::vector<uint32_t> baseFrames;
    for (uint32_t n = 0; n < count; ++n)
    {
        ZelVp8PayloadDescriptor d;
        const auto& first = packets[frames[n].first];
        ASSERT_TRUE(ZelVp8PayloadDescriptorReadBytes(&d, (const uint8_t*)first.payload.data(), first.payload.size()));
        if (d.tid != 0)
            continue;
        baseFrames.push_back(n);
        base.insert(base.end(), packets.begin() + (long)frames[n].first, packets.begin() + (long)frames[n].second);
    }
    plugintest::WriteRtps(work.Path("base.rtps"), ToFile(base));
    ASSERT_TRUE(work.Gst("filesrc location=" + work.Path("base.rtps") +
                         " ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=VP8,payload=96"
                         " ! rtpstreamdepay ! rtpvp8depay ! vp8dec ! video/x-raw,format=I420 ! filesink location=" +
                         work.Path("base.yuv")))
        << work.Log();
    plugintest::FrameReader gstBase(work.Path("base.yuv"), frameSize);
    const std::vector<std::string> ourBase = OurDecode(base);
    ASSERT_EQ(baseFrames.size(), gstBase.count);
    ASSERT_EQ(baseFrames.size(), ourBase.size());
    for (size_t i = 0; i < baseFrames.size(); ++i)
    {
        const std::string* picture = gstBase.Next();
        ASSERT_TRUE(picture != nullptr && *picture == ours[baseFrames[i]]) << "base frame " << baseFrames[i];
        ASSERT_TRUE(ourBase[i] == ours[baseFrames[i]]) << "base frame " << baseFrames[i];
    }
}

TEST_F(Vp8Interop, GStreamerStreamsDecodeHere)
{
    for (const char* mode : {"none", "15-bit"})
    {
        ASSERT_TRUE(work.Gst("videotestsrc num-buffers=90 pattern=ball ! video/x-raw,width=320,height=240,"
                             "framerate=30/1 ! vp8enc deadline=1 keyframe-max-dist=40 target-bitrate=400000 ! tee "
                             "name=t t. ! queue ! rtpvp8pay mtu=500 picture-id-mode=" +
                             std::string(mode) + " ! rtpstreampay ! filesink location=" + work.Path("gst.rtps") +
                             " t. ! queue ! vp8dec ! video/x-raw,format=I420 ! filesink location=" +
                             work.Path("ref.yuv")))
            << work.Log();
        const std::vector<std::string> reference = ReadFrames(work.Path("ref.yuv"), 320 * 240 * 3 / 2);
        const auto packets = FromFile(plugintest::ReadRtps(work.Path("gst.rtps")));
        ASSERT_GT(packets.size(), 90u) << mode;
        const std::vector<std::string> ours = OurDecode(packets);
        ASSERT_EQ(reference.size(), ours.size()) << mode;
        for (size_t n = 0; n < ours.size(); ++n)
            ASSERT_TRUE(reference[n] == ours[n]) << mode << " frame " << n;
    }
}

TEST_F(Vp8Interop, FfmpegRtpOutputDecodesHere)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    int size = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s, (sockaddr*)&address, sizeof address));
    socklen_t length = sizeof address;
    getsockname(s, (sockaddr*)&address, &length);
    const int port = ntohs(address.sin_port);

    std::vector<videotest::RtpPacket> packets;
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            char buffer[65536];
            while (true)
            {
                pollfd p = {s, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0)
                {
                    if (done)
                        break;
                    continue;
                }
                const ssize_t n = recv(s, buffer, sizeof buffer, 0);
                if (n < 12)
                    continue;
                const uint8_t* b = (const uint8_t*)buffer;
                videotest::RtpPacket q;
                q.marker = b[1] & 0x80;
                q.sequence = (uint16_t)(b[2] << 8 | b[3]);
                q.timestamp = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
                const size_t header = 12 + 4 * (b[0] & 0x0F);
                q.payload.assign(buffer + header, (size_t)n - header);
                packets.push_back(q);
            }
        });
    const bool ran = Run("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 60 -c:v libvpx "
                         "-deadline realtime -b:v 500k -g 30 -f tee -map 0:v \"[f=rtp]rtp://127.0.0.1:" +
                         std::to_string(port) + "?pkt_size=600|[f=ivf]" + work.Path("ff.ivf") + "\"");
    done = true;
    reader.join();
    close(s);
    ASSERT_TRUE(ran) << e2e::ReadFile(work.Path("tools.log"));
    ASSERT_TRUE(work.Gst("filesrc location=" + work.Path("ff.ivf") +
                         " ! ivfparse ! vp8dec ! video/x-raw,format=I420 ! filesink location=" + work.Path("ff.yuv")))
        << work.Log();
    const std::vector<std::string> reference = ReadFrames(work.Path("ff.yuv"), 320 * 240 * 3 / 2);
    ASSERT_EQ(60u, reference.size());
    const std::vector<std::string> ours = OurDecode(packets);
    ASSERT_EQ(reference.size(), ours.size());
    for (size_t n = 0; n < ours.size(); ++n)
        ASSERT_TRUE(reference[n] == ours[n]) << "frame " << n;
}

} // namespace QUILO_UNITY_ID
} // namespace
