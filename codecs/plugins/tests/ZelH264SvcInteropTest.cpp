/* The H.264 plug-ins against real peers: GStreamer's depayloader and openh264 decode our RTP stream
   to our decoder's pictures, and our decoder reads ffmpeg's libx264 RTP output as ffmpeg decodes it. */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

constexpr uint32_t kWidth = 176, kHeight = 144;

std::string TempDir()
{
    char dir[] = "/tmp/quilo-h264-peer-XXXXXX";
    return mkdtemp(dir) != NULL ? std::string(dir) : std::string();
}

void RemoveDir(const std::string& dir)
{
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
        ADD_FAILURE() << "could not remove " << dir;
}

std::vector<std::string> ReadPictures(const std::string& file)
{
    std::vector<std::string> out;
    FILE* f = fopen(file.c_str(), "rb");
    std::string frame(kWidth * kHeight * 3 / 2, '\0');
    while (f != NULL && fread(&frame[0], 1, frame.size(), f) == frame.size())
        out.push_back(frame);
    if (f != NULL)
        fclose(f);
    return out;
}

void Put16(std::string* s, uint16_t v)
{
    s->push_back((char)(v >> 8));
    s->push_back((char)v);
}

void Put32(std::string* s, uint32_t v)
{
    Put16(s, (uint16_t)(v >> 16));
    Put16(s, (uint16_t)v);
}

void PutLe32(std::string* s, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s->push_back((char)(v >> (8 * k)));
}

/* The packets as a capture of UDP datagrams to port 5004, as GStreamer's pcap parser reads them. */
std::string Capture(const std::vector<RtpPacket>& packets)
{
    std::string pcap;
    PutLe32(&pcap, 0xa1b2c3d4);
    pcap += std::string("\x02\x00\x04\x00", 4);
    PutLe32(&pcap, 0);
    PutLe32(&pcap, 0);
    PutLe32(&pcap, 65535);
    PutLe32(&pcap, 1);
    uint32_t n = 0;
    for (const RtpPacket& p : packets)
    {
        std::string rtp;
        rtp.push_back((char)0x80);
        rtp.push_back((char)((p.marker ? 0x80 : 0) | 96));
        Put16(&rtp, p.sequence);
        Put32(&rtp, p.timestamp);
        Put32(&rtp, 0x1234);
        rtp += p.payload;
        std::string frame(12, '\0');
        Put16(&frame, 0x0800);
        const uint16_t ipLength = (uint16_t)(20 + 8 + rtp.size());
        frame.push_back((char)0x45);
        frame.push_back(0);
        Put16(&frame, ipLength);
        Put32(&frame, 0);
        frame.push_back(64);
        frame.push_back(17);
        Put16(&frame, 0);
        Put32(&frame, 0x7f000001);
        Put32(&frame, 0x7f000001);
        Put16(&frame, 5000);
        Put16(&frame, 5004);
        Put16(&frame, (uint16_t)(8 + rtp.size()));
        Put16(&frame, 0);
        frame += rtp;
        PutLe32(&pcap, 1 + n / 30);
        PutLe32(&pcap, (n % 30) * 33333);
        PutLe32(&pcap, (uint32_t)frame.size());
        PutLe32(&pcap, (uint32_t)frame.size());
        pcap += frame;
        ++n;
    }
    return pcap;
}

struct H264Peers : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium = {};
    std::optional<ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings>> replay;
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "H264", allocator.get());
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
        ZelH264SvcPlugInsUninitialize();
    }
    std::vector<std::string> Decode(const std::vector<RtpPacket>& packets)
    {
        std::vector<std::string> out;
        for (const Picture& p : DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets))
            out.push_back(p.bytes);
        return out;
    }
};

TEST_F(H264Peers, OurStreamDecodesInGstreamerAsInOurDecoder)
{
    for (int32_t mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        std::vector<RtpPacket> packets;
        {
            Encoder e(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, e.object);
            ZelH264SvcEncoderPlugInSetPacketizationMode(e.object, mode);
            e.ops->SetTargetBitRate(e.object, 400000);
            for (uint32_t n = 0; n < 12; ++n)
            {
                Now() += 33333333;
                ASSERT_TRUE(e.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 33333333,
                                   allocator.get()));
            }
            packets = e.packets;
        }
        const std::vector<std::string> ours = Decode(packets);
        ASSERT_EQ(12u, ours.size());
        const std::string dir = TempDir();
        ASSERT_FALSE(dir.empty());
        const std::string pcap = Capture(packets);
        FILE* f = fopen((dir + "/in.pcap").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(pcap.data(), 1, pcap.size(), f);
        fclose(f);
        const std::string command =
            "gst-launch-1.0 -q filesrc location='" + dir + "/in.pcap' ! pcapparse dst-port=5004 ! "
            "'application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96' ! rtph264depay ! "
            "h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location='" + dir + "/out.yuv' "
            ">/dev/null 2>&1";
        ASSERT_EQ(0, system(command.c_str()));
        const std::vector<std::string> theirs = ReadPictures(dir + "/out.yuv");
        RemoveDir(dir);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t k = 0; k < ours.size(); ++k)
            EXPECT_TRUE(ours[k] == theirs[k]) << "picture " << k;
    }
}

/* RTP packets from ffmpeg's RTP muxer, received on a loopback socket until ffmpeg exits. */
std::vector<RtpPacket> ReceiveFromFfmpeg(const std::string& arguments)
{
    std::vector<RtpPacket> packets;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return packets;
    int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || getsockname(fd, (sockaddr*)&address, &length) != 0)
    {
        close(fd);
        return packets;
    }
    const std::string command = "ffmpeg -nostdin -v error " + arguments + " -f rtp -payload_type 96 'rtp://127.0.0.1:" +
                                std::to_string(ntohs(address.sin_port)) + "?pkt_size=1200' >/dev/null 2>&1";
    std::atomic<bool> finished{false};
    std::thread peer(
        [&]
        {
            if (system(command.c_str()) != 0)
                ADD_FAILURE() << command;
            finished = true;
        });
    for (;;)
    {
        const bool last = finished.load();
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, last ? 0 : 50) > 0)
        {
            uint8_t datagram[2048];
            const ssize_t n = recv(fd, datagram, sizeof datagram, 0);
            if (n < 12)
                continue;
            const size_t header = 12 + 4 * (datagram[0] & 0x0F);
            RtpPacket r;
            r.marker = (datagram[1] & 0x80) != 0;
            r.sequence = (uint16_t)((datagram[2] << 8) | datagram[3]);
            r.timestamp = ((uint32_t)datagram[4] << 24) | ((uint32_t)datagram[5] << 16) |
                          ((uint32_t)datagram[6] << 8) | datagram[7];
            if ((size_t)n > header)
                r.payload.assign((const char*)datagram + header, (size_t)n - header);
            packets.push_back(r);
        }
        if (last)
            break;
    }
    peer.join();
    close(fd);
    return packets;
}

TEST_F(H264Peers, FfmpegLibx264RtpOutputDecodesAsFfmpegDecodesIt)
{
    const std::string source = "-f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                               ":rate=25 -frames:v 15 -pix_fmt yuv420p -c:v libx264 -bf 0 -threads 1 -g 30";
    const std::vector<RtpPacket> packets = ReceiveFromFfmpeg(source);
    ASSERT_FALSE(packets.empty());
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string command = "ffmpeg -nostdin -v error " + source + " -f h264 '" + dir +
                                "/x.h264' >/dev/null 2>&1 && ffmpeg -nostdin -v error -threads 1 -i '" + dir +
                                "/x.h264' -f rawvideo -pix_fmt yuv420p '" + dir + "/x.yuv' >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    const std::vector<std::string> theirs = ReadPictures(dir + "/x.yuv");
    RemoveDir(dir);
    const std::vector<std::string> ours = Decode(packets);
    ASSERT_EQ(15u, theirs.size());
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t k = 0; k < ours.size(); ++k)
        EXPECT_TRUE(ours[k] == theirs[k]) << "picture " << k;
}

} // namespace QUILO_UNITY_ID
} // namespace
