/* Our H.264 packets read by the dissector and the media player of other projects: tshark from a
   capture file, ffmpeg from an SDP over UDP on loopback. */
#include "codecs/payload/ZelH264Rtp.h"

#include "codecs/payload/tests/PayloadTestSupport.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; the spawned player gets the test's own environment
// through it.
extern char** environ;

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;
using namespace e2e;

// A fixed 12-byte RTP header in network byte order: version 2 without padding, extension or
// contributing sources. The marker is the top bit above payload type 96, the type that the tshark
// options and the SDP both map to H.264.
Bytes RtpPacket(uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload)
{
    Bytes p = {0x80, (uint8_t)(96 | (marker ? 0x80 : 0)), (uint8_t)(seq >> 8), (uint8_t)seq,
               (uint8_t)(timestamp >> 24), (uint8_t)(timestamp >> 16), (uint8_t)(timestamp >> 8), (uint8_t)timestamp,
               0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes Payload(const ZelDataBuffer* b)
{
    return BytesOf(b);
}

Bytes StapA(const std::vector<Bytes>& units)
{
    NalList l(units);
    PayloadBytes out({});
    EXPECT_TRUE(ZelH264RtpPacketBuildStapA(&l.nals, &out.buffer, ZelMallocAllocatorGetDefault()));
    return Payload(&out.buffer);
}

// The first range counts the unit's header byte, which FU-A moves into its own two bytes, so later
// ranges are one shorter: 1200 bytes with size 500 give 0-500, 500-999 and 999-1200. The size must
// be at least 2, because with 1 the start would stay at 1 for ever. An empty unit gives no
// packets.
std::vector<Bytes> FuA(const Bytes& unit, uint32_t size)
{
    std::vector<Bytes> out;
    PayloadBytes u(unit);
    for (uint32_t start = 0; start < unit.size(); start = start == 0 ? size : start + size - 1)
    {
        const uint32_t end = std::min<uint32_t>((uint32_t)unit.size(), start == 0 ? size : start + size - 1);
        PayloadBytes fu({});
        EXPECT_TRUE(ZelH264RtpPacketBuildFuA(&u.buffer, start, end, &fu.buffer, ZelMallocAllocatorGetDefault()));
        out.push_back(Payload(&fu.buffer));
    }
    return out;
}

/* Every payload as one RTP packet in UDP over IPv4, in a capture file of raw IP frames. */
std::string Capture(const std::vector<Bytes>& payloads, uint16_t port)
{
    std::string file;
    // The capture headers are written in the byte order of this machine; a reader learns that
    // order from the magic number at the start of the file. The IP, UDP and RTP headers are
    // big-endian and are therefore built byte by byte.
    auto put32 = [&](uint32_t v) { file.append((const char*)&v, 4); };
    auto put16 = [&](uint16_t v) { file.append((const char*)&v, 2); };
    // The file header of the pcap format: magic number, format version 2.4, two zero fields for
    // time zone and accuracy, the longest capture length, and link type 101 for frames that begin
    // at the IP header.
    put32(0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101);
    for (size_t k = 0; k < payloads.size(); ++k)
    {
        const Bytes rtp = RtpPacket((uint16_t)(1000 + k), 90000, true, payloads[k]);
        // Each length includes its own header. A payload of 5 bytes makes 17 bytes of RTP, a UDP
        // length of 25 and an IP total of 45. The total has to fit in 16 bits, so large units must
        // be fragmented first.
        const uint16_t udpLength = (uint16_t)(8 + rtp.size());
        const uint16_t total = (uint16_t)(20 + udpLength);
        Bytes ip = {0x45, 0, (uint8_t)(total >> 8), (uint8_t)total, 0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        // The IPv4 header checksum: the sum of the 16-bit words, taken while bytes 10 and 11 are
        // still zero, with the carries folded back in and the result inverted. For a total length
        // of 45 the sum 0x1C340 folds to 0xC341, and 0x3CBE is stored.
        uint32_t sum = 0;
        for (size_t i = 0; i < ip.size(); i += 2)
            sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8);
        ip[11] = (uint8_t)~sum;
        // The last two bytes are the UDP checksum; zero means that none was computed, which IPv4
        // permits.
        Bytes udp = {0x9C, 0x40, (uint8_t)(port >> 8), (uint8_t)port, (uint8_t)(udpLength >> 8), (uint8_t)udpLength, 0, 0};
        // The record header: seconds, microseconds, captured length and original length. The two
        // lengths are equal because nothing is cut off, and the seconds count up so that records
        // stay in time order.
        put32((uint32_t)k);
        put32(0);
        put32(total);
        put32(total);
        file.append(ip.begin(), ip.end());
        file.append(udp.begin(), udp.end());
        file.append(rtp.begin(), rtp.end());
    }
    return file;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class PayloadPeers : public ::testing::Test
{
  protected:
    static std::string dir_;
    // Filled once by SetUpTestSuite and only read by the tests, so pointers into it stay valid
    // while they run.
    static std::vector<std::vector<Bytes>> accessUnits_; /* each starts with its delimiter */

    static void SetUpTestSuite()
    {
        ZelH264PayloadModuleInitialize();
        dir_ = MakeTempDir("payload-peers-");
        ASSERT_FALSE(dir_.empty());
        // aud=1 makes the encoder begin every access unit with a delimiter, and the split below
        // depends on it. Without B-frames the coding order is also the display order, so a
        // timestamp that grows with each access unit is right.
        ASSERT_EQ(0, RunCommand("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 8 "
                                "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 4 -x264-params aud=1 -f h264 " +
                                dir_ + "/raw.h264"));
        const std::string raw = ReadFile(dir_ + "/raw.h264");
        for (const Bytes& u : SplitAnnexB(Bytes(raw.begin(), raw.end())))
        {
            // The second condition opens a first access unit even when the stream does not begin
            // with a delimiter; without it back() would be called on an empty vector.
            if ((u[0] & 0x1F) == 9 || accessUnits_.empty())
                accessUnits_.emplace_back();
            accessUnits_.back().push_back(u);
        }
    }
    static void TearDownTestSuite()
    {
        RemoveTempDir(dir_);
        ZelH264PayloadModuleUninitialize();
    }
    // Finds the first unit of a type in stream order, or returns null when there is none. The
    // pointer refers to the shared list, which keeps ownership.
    static const Bytes* UnitOfType(uint8_t type)
    {
        for (const auto& au : accessUnits_)
            for (const Bytes& u : au)
                if ((u[0] & 0x1F) == type)
                    return &u;
        return nullptr;
    }
};

std::string PayloadPeers::dir_;
std::vector<std::vector<Bytes>> PayloadPeers::accessUnits_;

TEST_F(PayloadPeers, TsharkDissectsOurPackets)
{
    ASSERT_EQ(8u, accessUnits_.size());
    const Bytes* sps = UnitOfType(7);
    const Bytes* pps = UnitOfType(8);
    const Bytes* idr = UnitOfType(5);
    ASSERT_TRUE(sps && pps && idr);

    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, ZelMallocAllocatorGetDefault());
    // The layer values differ from one another (5, 2, 1, 3), so two fields written in each other's
    // place would show up in the expected strings.
    pacsi.header.nal_ref_idc = 3;
    pacsi.header.idr_flag = 1;
    pacsi.header.priority_id = 5;
    pacsi.header.dependency_id = 2;
    pacsi.header.quality_id = 1;
    pacsi.header.temporal_id = 3;
    pacsi.header.output_flag = 1;
    pacsi.X = pacsi.Y = pacsi.S = 1;
    pacsi.TL0PICIDX = 77;
    pacsi.IDRPICID = 4242;
    PayloadBytes carried(*pps);
    ASSERT_TRUE(ZelH264PacsiInsertNal(&pacsi, &carried.buffer, 0x8000));
    PayloadBytes pacsiOut({});
    ASSERT_TRUE(ZelH264PacsiWrite(&pacsi, &pacsiOut.buffer, ZelMallocAllocatorGetDefault()));
    ZelH264PacsiDestruct(&pacsi);

    ZelH264SvcNalHeader prefix;
    ZelH264SvcNalHeaderConstructDefault(&prefix);
    prefix.nal_unit_type = 14;
    prefix.no_inter_layer_pred_flag = 1;
    prefix.temporal_id = 1;
    prefix.discardable_flag = 1;
    prefix.output_flag = 1;
    PayloadBytes prefixOut({});
    ASSERT_TRUE(ZelH264SvcNalHeaderWrite(&prefix, &prefixOut.buffer, ZelMallocAllocatorGetDefault()));

    std::vector<Bytes> payloads = {StapA({*sps, *pps})};
    for (const Bytes& f : FuA(*idr, 500))
        payloads.push_back(f);
    // tshark numbers frames from 1, so the number is the payload's index plus one, taken before
    // the payload is added. With four payloads already in the list the PACSI becomes frame 5,
    // found again in row 4.
    const size_t pacsiFrame = payloads.size() + 1;
    payloads.push_back(Payload(&pacsiOut.buffer));
    const size_t prefixFrame = payloads.size() + 1;
    payloads.push_back(Payload(&prefixOut.buffer));
    // Must remain the last payload, because its checks read the last row.
    payloads.push_back(StapA({Payload(&pacsiOut.buffer), Payload(&prefixOut.buffer)}));
    ASSERT_LT(3u, payloads.size());

    ASSERT_TRUE(WriteFile(dir_ + "/ours.pcap", Capture(payloads, 5004)));
    /* A STAP-A whose unit runs past the packet: the mark the check relies on. */
    ASSERT_TRUE(WriteFile(dir_ + "/broken.pcap", Capture({{0x78, 0x00, 0x09, 0x65, 0x88}}, 5004)));
    // The order here fixes the column numbers used below: 0 to 2 are frame, malformed mark and
    // unit types, 3 and 4 the FU-A marks, 5 to 10 the PACSI fields, 11 to 20 the extension header.
    // A field added or moved shifts those indices and the row size of 21.
    const std::string fields =
        "-e frame.number -e _ws.malformed -e h264.nal_unit_hdr -e h264.start.bit -e h264.end.bit -e h264.pacsi.x "
        "-e h264.pacsi.y -e h264.pacsi.s -e h264.pacsi.e -e h264.pacsi.tl0picidx -e h264.pacsi.idrpicid "
        "-e h264.nal_hdr_ext.i -e h264.nal_hdr_ext.prid -e h264.nal_hdr_ext.n -e h264.nal_hdr_ext.did "
        "-e h264.nal_hdr_ext.qid -e h264.nal_hdr_ext.tid -e h264.nal_hdr_ext.u -e h264.nal_hdr_ext.d "
        "-e h264.nal_hdr_ext.o -e h264.nal_hdr_ext.rr";
    auto dissect = [&](const std::string& file) {
        std::vector<std::vector<std::string>> rows;
        // The columns are separated by semicolons because tshark puts commas between several
        // values of one field.
        for (const std::string& line : Lines(e2e::CommandOutput("tshark -r " + dir_ + "/" + file +
                                                    " -d udp.port==5004,rtp -d rtp.pt==96,h264 -T fields "
                                                    "-E separator=';' " + fields + " 2>/dev/null")))
        {
            std::vector<std::string> f;
            std::istringstream in(line);
            for (std::string part; std::getline(in, part, ';');)
                f.push_back(part);
            // getline yields no part after a final separator, so a row whose last column is empty
            // comes out short. Padding to 21 keeps every fixed index valid.
            f.resize(21);
            rows.push_back(f);
        }
        return rows;
    };
    auto join = [](const std::vector<std::string>& f, size_t from, size_t to) {
        std::string s;
        for (size_t i = from; i < to; ++i)
            s += (i > from ? "/" : "") + f[i];
        return s;
    };
    // Checked first because the other checks take an empty mark as proof of a well-formed packet,
    // which means something only if tshark does set the mark on a bad one.
    const auto broken = dissect("broken.pcap");
    ASSERT_EQ(1u, broken.size());
    EXPECT_NE("", broken[0][1]) << "tshark marks a malformed STAP-A";

    const auto rows = dissect("ours.pcap");
    ASSERT_EQ(payloads.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const auto& f = rows[k];
        EXPECT_EQ(std::to_string(k + 1), f[0]);
        EXPECT_EQ("", f[1]) << "malformed: frame " << f[0];
        // In the second byte of an FU-A, bit 7 marks the start and bit 6 the end: 0x85 is expected
        // as 1/0 and 0x45 as 0/1.
        if ((payloads[k][0] & 0x1F) == 28)
            EXPECT_EQ(std::to_string(payloads[k][1] >> 7) + "/" + std::to_string((payloads[k][1] >> 6) & 1), join(f, 3, 5))
                << "FU-A marks of frame " << f[0];
    }
    // The types are listed from the outside in: the STAP-A, then the sequence and picture
    // parameter sets it holds.
    EXPECT_EQ("24,7,8", rows[0][2]);
    /* The PACSI and the extension header of its layer, then the prefix unit's header. */
    const auto& p = rows[pacsiFrame - 1];
    EXPECT_EQ("30,8", p[2]);
    // In column order: X, Y, S, E, TL0PICIDX and IDRPICID. E was never set and has to read 0.
    EXPECT_EQ("1/1/1/0/77/4242", join(p, 5, 11));
    EXPECT_EQ("1/5/0/2/1/3/0/0/1/0x03", join(p, 11, 21));
    const auto& x = rows[prefixFrame - 1];
    EXPECT_EQ("14", x[2]);
    // In column order: IDR flag 0, priority 0, no inter-layer prediction 1, dependency 0, quality
    // 0, temporal 1, then the U, D and O flags 0, 1 and 1, and the reserved bits 3.
    EXPECT_EQ("0/0/1/0/0/1/0/1/1/0x03", join(x, 11, 21));
    const auto& both = rows.back();
    EXPECT_EQ("24,30,8,14", both[2]);
    /* Two headers: tshark lists each field's occurrences. */
    std::vector<std::string> first, second;
    // Splits each column at its first comma, so "1,0" gives 1 to the PACSI and 0 to the prefix
    // unit. A column with a single value leaves the second part empty, which makes the comparison
    // fail.
    for (size_t i = 11; i < 21; ++i)
    {
        const size_t comma = both[i].find(',');
        first.push_back(both[i].substr(0, comma));
        second.push_back(comma == std::string::npos ? "" : both[i].substr(comma + 1));
    }
    EXPECT_EQ("1/5/0/2/1/3/0/0/1/0x03", join(first, 0, 10));
    EXPECT_EQ("0/0/1/0/0/1/0/1/1/0x03", join(second, 0, 10));
}

/* A loopback port whose next port is free too (RTCP), both released again. */
uint16_t FreeRtpPort()
{
    // Binding to port 0 lets the system pick a port, which is rounded down to an even one: 45679
    // becomes 45678, and then 45678 and 45679 are both tried. The first socket is closed
    // beforehand because it holds one of the pair. After 50 failed attempts the result is 0, which
    // the caller must check.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int a = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        bind(a, (sockaddr*)&sa, sizeof sa);
        getsockname(a, (sockaddr*)&sa, &length);
        const uint16_t port = (uint16_t)(ntohs(sa.sin_port) & ~1u);
        close(a);
        int even = socket(AF_INET, SOCK_DGRAM, 0), odd = socket(AF_INET, SOCK_DGRAM, 0);
        sa.sin_port = htons(port);
        bool ok = bind(even, (sockaddr*)&sa, sizeof sa) == 0;
        sa.sin_port = htons((uint16_t)(port + 1));
        ok = ok && bind(odd, (sockaddr*)&sa, sizeof sa) == 0;
        close(even);
        close(odd);
        if (ok && port > 1024)
            return port;
    }
    return 0;
}

// Keeps only the last comma-separated column, the checksum. The other columns hold timing that
// differs between a file and a live stream, and lines starting with # are headers.
std::vector<std::string> Md5Column(const std::string& framemd5)
{
    std::vector<std::string> sums;
    for (const std::string& line : Lines(framemd5))
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

TEST_F(PayloadPeers, FfmpegReceivesOurPacketsOverUdp)
{
    ASSERT_EQ(8u, accessUnits_.size());
    // The reference: the same stream decoded straight from the file, without RTP in between.
    ASSERT_EQ(0, RunCommand("ffmpeg -hide_banner -loglevel error -i " + dir_ + "/raw.h264 -f framemd5 " + dir_ +
                            "/raw.md5"));
    const std::vector<std::string> expected = Md5Column(ReadFile(dir_ + "/raw.md5"));
    ASSERT_EQ(8u, expected.size());

    const uint16_t port = FreeRtpPort();
    ASSERT_NE(0, port);
    // packetization-mode=1 announces that STAP-A and FU-A may occur. The description carries no
    // parameter sets, so the player can decode only if it gets them from our STAP-A packets.
    ASSERT_TRUE(WriteFile(dir_ + "/stream.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=payload\r\nc=IN IP4 127.0.0.1\r\n"
                                                "t=0 0\r\nm=video " + std::to_string(port) +
                                                " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                                "a=fmtp:96 packetization-mode=1\r\n"));
    const std::string sdp = dir_ + "/stream.sdp", out = dir_ + "/rtp.md5";
    // The array borrows the characters of sdp and out, so both strings must exist until the
    // process has been spawned. The limit of eight frames lets ffmpeg end by itself, and the
    // protocol list is needed because the SDP file leads it on to UDP and RTP.
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                          "-i", sdp.c_str(), "-frames:v", "8", "-f", "framemd5", out.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, (char* const*)argv, environ));
    // UDP drops what arrives before the receiver has bound its port, so sending waits for that.
    EXPECT_TRUE(PollUntil([&] { return PortListening(port, true); }));

    /* The access units as STAP-A, FU-A and single packets, paced like a live stream and repeated until
       the receiver has its frames: it knows a frame has ended when the next one begins, and stops probing
       the stream only while data flows. */
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t seq = 40000;
    int status = -1;
    bool ended = false;
    // The upper limit ends the test when the player never finishes: 3000 rounds of 20 ms are about
    // a minute. Sequence number and timestamp keep growing across repetitions, so a repeated
    // picture looks like a new one to the receiver.
    for (size_t n = 0; n < 3000 && !ended; ++n)
    {
        const std::vector<Bytes>& au = accessUnits_[n % accessUnits_.size()];
        std::vector<Bytes> payloads;
        std::vector<Bytes> parameterSets;
        for (const Bytes& u : au)
        {
            const uint8_t type = u[0] & 0x1F;
            if (type == 7 || type == 8)
                parameterSets.push_back(u);
            else if (u.size() > 1000)
                for (const Bytes& f : FuA(u, 1000))
                    payloads.push_back(f);
            else
                payloads.push_back(u);
            // A picture parameter set completes the group, so the STAP-A goes out ahead of the
            // slices. This relies on the sequence parameter set coming before it in the access
            // unit.
            if (type == 8)
            {
                payloads.push_back(StapA(parameterSets));
                parameterSets.clear();
            }
        }
        for (size_t k = 0; k < payloads.size(); ++k)
        {
            const Bytes packet = RtpPacket(seq++, (uint32_t)(3000 * n), k + 1 == payloads.size(), payloads[k]);
            ASSERT_EQ((ssize_t)packet.size(), sendto(sender, packet.data(), packet.size(), 0, (sockaddr*)&to, sizeof to));
        }
        // Without descriptors poll is just a 20 ms pause.
        poll(nullptr, 0, 20);
        // WNOHANG gives 0 while ffmpeg is running and its pid once it has exited; the same call
        // collects the exit status.
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(sender);
    // Runs before the assertion below, so a player that hangs is killed and collected even when
    // the test fails.
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "ffmpeg did not finish";
    EXPECT_EQ(0, status);
    EXPECT_EQ(expected, Md5Column(ReadFile(out)));
}

} // namespace QUILO_UNITY_ID
} // namespace
