/* The H.264 plug-ins against real peers: GStreamer's depayloader and openh264, and ffmpeg receiving over
   RTP, decode our RTP stream to our decoder's pictures, and our decoder reads ffmpeg's libx264 RTP output
   as ffmpeg decodes it. */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/tests/FfmpegRtpPeer.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

// Both sides are even, so a 4:2:0 picture is exactly 176 * 144 * 3 / 2 = 38016 bytes, the block
// size by which ReadPictures cuts a file.
constexpr uint32_t kWidth = 176, kHeight = 144;

std::string TempDir()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. On failure the result is an empty string, which callers must
    // check before they build paths from it.
    char dir[] = "/tmp/quilo-h264-peer-XXXXXX";
    return mkdtemp(dir) != NULL ? std::string(dir) : std::string();
}

// A failed removal is reported without ending the test. The callers load the pictures into memory
// first, since nothing in the directory can be read afterwards.
void RemoveDir(const std::string& dir)
{
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
        ADD_FAILURE() << "could not remove " << dir;
}

// The file is raw planar video with no headers, so pictures are found by size alone. A trailing
// partial picture is dropped and a file that can't be opened gives an empty list; the callers'
// count checks turn both into failures.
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

// Network byte order, high byte first: 5004 is 0x138c and goes out as 13 8c.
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

// Low byte first, for the pcap headers only; the packet headers inside the records use Put16 and
// Put32. The order must be the same for all pcap fields, because a reader infers it from the
// leading magic number, written here as d4 c3 b2 a1.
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
    // The length is given explicitly because the literal holds zero bytes; without it the string
    // would end after the first byte.
    pcap += std::string("\x02\x00\x04\x00", 4);
    PutLe32(&pcap, 0);
    PutLe32(&pcap, 0);
    PutLe32(&pcap, 65535);
    // Link type 1 is Ethernet, so each record has to begin with a 14-byte Ethernet header.
    PutLe32(&pcap, 1);
    uint32_t n = 0;
    for (const RtpPacket& p : packets)
    {
        std::string rtp;
        rtp.push_back((char)0x80);
        // The marker is the top bit and the payload type the lower seven. The 96 must agree with
        // payload=96 in the GStreamer caps.
        rtp.push_back((char)((p.marker ? 0x80 : 0) | 96));
        Put16(&rtp, p.sequence);
        Put32(&rtp, p.timestamp);
        Put32(&rtp, 0x1234);
        rtp += p.payload;
        // Twelve zero bytes stand for the two Ethernet addresses; the type that follows, 0x0800,
        // says IPv4.
        std::string frame(12, '\0');
        Put16(&frame, 0x0800);
        // The IP length counts its own 20-byte header, the 8-byte UDP header and the RTP packet:
        // 1012 bytes of RTP give 1040 here and 1020 in the UDP length below.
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
        // In UDP over IPv4 a zero checksum means that none was computed.
        Put16(&frame, 0);
        frame += rtp;
        // Capture times advance per packet, 30 to the second, and not per picture: packet 31 is
        // stamped 2 s and 33333 us. The microseconds stay below one million, at most 29 * 33333 =
        // 966657. Picture timing is carried by the RTP timestamps.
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
    // Optional so that its lifetime can be set by hand: it is made at the end of SetUp and
    // destroyed first in TearDown, while the plug-ins are still initialized.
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
    // Keeps only the bytes of each picture, so the result compares directly with what ReadPictures
    // returns.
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
            // The encoder lives only in this block; its packets are copied out before it is
            // destroyed.
            Encoder e(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, e.object);
            ZelH264SvcEncoderPlugInSetPacketizationMode(e.object, mode);
            e.ops->SetTargetBitRate(e.object, 400000);
            for (uint32_t n = 0; n < 12; ++n)
            {
                // The scripted clock moves by the same 33333333 per picture as the time passed to
                // Send, so both run at about 30 pictures a second.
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
        // A capture doesn't say what its UDP payload is, so the caps after pcapparse have to name
        // it. The port and payload type repeat those written by Capture, and I420 fixes the plane
        // layout that ReadPictures expects.
        const std::string command =
            "gst-launch-1.0 -q filesrc location='" + dir + "/in.pcap' ! pcapparse dst-port=5004 ! "
            "'application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96' ! rtph264depay ! "
            "h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location='" + dir + "/out.yuv' "
            ">/dev/null 2>&1";
        ASSERT_EQ(0, system(command.c_str()));
        const std::vector<std::string> theirs = ReadPictures(dir + "/out.yuv");
        RemoveDir(dir);
        ASSERT_EQ(ours.size(), theirs.size());
        // H.264 decoding is exactly specified, so the pictures must match byte for byte. Comparing
        // inside EXPECT_TRUE makes a failure print the index and not 38016 bytes of picture.
        for (size_t k = 0; k < ours.size(); ++k)
            EXPECT_TRUE(ours[k] == theirs[k]) << "picture " << k;
    }
}

/* Our "H264" stream in both packetization modes, sent over loopback RTP to ffmpeg reading an SDP description
   of it: ffmpeg shows our decoder's pictures. */
TEST_F(H264Peers, OurStreamDecodesInFfmpegOverSdp)
{
    // Indexed by packetization mode, like streams, so entry 0 must describe mode 0 and entry 1
    // mode 1.
    ffmpegpeer::SdpReceiver receivers[2] = {{"H264/90000", "packetization-mode=0"},
                                            {"H264/90000", "packetization-mode=1"}};
    std::vector<RtpPacket> streams[2];
    for (int32_t mode : {0, 1})
    {
        Encoder e(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, e.object);
        ZelH264SvcEncoderPlugInSetPacketizationMode(e.object, mode);
        e.ops->SetTargetBitRate(e.object, 400000);
        for (uint32_t n = 0; n < 12; ++n)
        {
            Now() += 33333333;
            ASSERT_TRUE(e.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 33333333, allocator.get()));
        }
        streams[mode] = e.packets;
        ASSERT_TRUE(receivers[mode].Send(streams[mode])) << "ffmpeg never listened";
    }
    for (int32_t mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        const std::vector<std::string> ours = Decode(streams[mode]);
        ASSERT_EQ(12u, ours.size());
        const std::vector<std::string> theirs = receivers[mode].Pictures(kWidth, kHeight);
        ASSERT_EQ(ours.size(), theirs.size()) << receivers[mode].Log();
        for (size_t k = 0; k < ours.size(); ++k)
            EXPECT_TRUE(ours[k] == theirs[k]) << "picture " << k;
    }
}

TEST_F(H264Peers, FfmpegLibx264RtpOutputDecodesAsFfmpegDecodesIt)
{
    // The source is encoded twice, once to RTP and once to a file, so the comparison relies on
    // libx264 giving the same pictures both times; one thread helps keep it repeatable. There are
    // no B pictures, and the intra interval of 30 is longer than the 15 frames.
    const std::string source = "-f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                               ":rate=25 -frames:v 15 -pix_fmt yuv420p -c:v libx264 -bf 0 -threads 1 -g 30";
    const std::vector<RtpPacket> packets = ffmpegpeer::ReceiveFromFfmpeg(source);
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

/* libx264 RTP output with B pictures, which our decoder refuses; they come with older timestamps than the
   picture before them and are passed over. When they are no references every other picture is shown as
   ffmpeg shows it and nothing is asked for. When they are references (a pyramid), the pictures predicted
   from them lose a reference: the receiver asks for an intra frame within the group of pictures where it
   happens, and the pictures it shows, up to the next IDR picture and after it, are ffmpeg's. */
TEST_F(H264Peers, ARefusedReferencePictureMakesTheReceiverAskForAnIntraFrame)
{
    for (const bool references : {false, true})
    {
        SCOPED_TRACE(references ? "B pictures are references" : "B pictures are no references");
        const std::string source =
            "-f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
            ":rate=25 -frames:v 30 -pix_fmt yuv420p -c:v libx264 -threads 1 -x264-params " +
            (references ? "bframes=2:b-pyramid=normal" : "bframes=1:b-pyramid=none") + ":b-adapt=0:keyint=10";
        const std::vector<RtpPacket> packets = ffmpegpeer::ReceiveFromFfmpeg(source);
        ASSERT_FALSE(packets.empty());
        const std::string dir = TempDir();
        ASSERT_FALSE(dir.empty());
        // The select filter drops the B pictures, leaving those our decoder can show. Passthrough
        // keeps ffmpeg from filling the gaps with repeated frames. The backslash stops the comma
        // from ending the filter.
        const std::string command = "ffmpeg -nostdin -v error " + source + " -f h264 '" + dir +
                                    "/x.h264' >/dev/null 2>&1 && ffmpeg -nostdin -v error -threads 1 -i '" + dir +
                                    "/x.h264' -vf \"select='not(eq(pict_type\\,B))'\" -fps_mode passthrough "
                                    "-f rawvideo -pix_fmt yuv420p '" + dir + "/x.yuv' >/dev/null 2>&1";
        ASSERT_EQ(0, system(command.c_str()));
        const std::vector<std::string> theirs = ReadPictures(dir + "/x.yuv");
        RemoveDir(dir);
        ASSERT_GT(theirs.size(), 10u);
        ASSERT_LT(theirs.size(), 30u) << "the stream has B pictures";

        /* The first group of pictures: the packets before the second IDR picture's (frame 10). */
        size_t firstGroup = 0;
        // At 25 frames a second a frame lasts 90000 / 25 = 3600 ticks, so frame 10 is 36000 ticks
        // after the first. The signed difference stays right when the 32-bit timestamp wraps: from
        // 4294960000, frame 3 is stamped 3504 and the difference is still 10800.
        while (firstGroup < packets.size() && int32_t(packets[firstGroup].timestamp - packets[0].timestamp) < 36000)
            ++firstGroup;
        Sink repairs;
        // Only the first group is decoded here, so a request counted by the sink can't come from a
        // later group.
        DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(),
                  std::vector<RtpPacket>(packets.begin(), packets.begin() + (long)firstGroup), &repairs);
        EXPECT_EQ(references, repairs.Firs() > 0);

        const std::vector<std::string> ours = Decode(packets);
        if (!references)
        {
            ASSERT_EQ(theirs.size(), ours.size());
            for (size_t k = 0; k < ours.size(); ++k)
                EXPECT_TRUE(ours[k] == theirs[k]) << "picture " << k;
            continue;
        }
        EXPECT_LT(ours.size(), theirs.size());
        // Checks that our pictures are an ordered subset of ffmpeg's. The index only moves
        // forward: if ffmpeg has A B C D E and we show A B E, it skips C and D and ends at 5, one
        // past the last match. A picture not found leaves it at the end, so those after it fail
        // too.
        size_t at = 0;
        for (size_t k = 0; k < ours.size(); ++k, ++at)
        {
            while (at < theirs.size() && !(theirs[at] == ours[k]))
                ++at;
            EXPECT_LT(at, theirs.size()) << "picture " << k << " is none of ffmpeg's";
        }
        /* Shown again from the next IDR picture on. */
        EXPECT_GT(at, theirs.size() / 2);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
