/* Every kind we write, dissected by tshark from a capture this test writes: no malformed or
   expert-error mark, and the fields it reads equal ours. */
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Neither protocol can be told from these port numbers, so Dissect passes both to tshark with the
// decoder to use.
const uint16_t kRtpPort = 40000;
const uint16_t kRtcpPort = 40001;

/* A classic capture of raw IPv4 datagrams, each one UDP datagram from loopback to loopback. */
class Capture
{
  public:
    // Writes the 24-byte file header: magic, version 2.4, zone and accuracy, longest packet, link
    // type. The fields are in host byte order, and a reader learns that order from the magic.
    Capture()
    {
        Put32(0xa1b2c3d4);
        Put16(2);
        Put16(4);
        Put32(0);
        Put32(0);
        Put32(65535);
        Put32(101); /* raw IP */
    }
    // Appends one record: capture header, IPv4 header, UDP header, payload. The payload may be
    // 65507 bytes at most, since the IP length has 16 bits and includes 28 bytes of headers.
    void Add(uint16_t port, const std::string& payload)
    {
        // Counted before use, so the first frame is 1 as in tshark's frame.number. The same number
        // serves as the capture time in seconds, which keeps the times rising.
        ++frames_;
        uint32_t ipLength = 20 + 8 + (uint32_t)payload.size();
        Put32(frames_);
        Put32(0);
        // The captured and the original length are equal, which marks the packet as not cut short.
        Put32(ipLength);
        Put32(ipLength);
        std::string ip = Hex("45000000 00004000 4011 0000 7f000001 7f000001");
        ip[2] = (char)(ipLength >> 8);
        ip[3] = (char)ipLength;
        // The IPv4 checksum adds the header as big-endian 16-bit words while its own field is
        // still zero, so the length must be in place first. For an 8-byte payload the length is
        // 0x0024 and the sum 0x1c337; folding the carry gives 0xc338, and the complement 0x3cc7
        // goes into bytes 10 and 11.
        uint32_t sum = 0;
        for (size_t i = 0; i < ip.size(); i += 2)
            sum += (uint8_t)ip[i] << 8 | (uint8_t)ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (char)(~sum >> 8);
        ip[11] = (char)~sum;
        bytes_ += ip;
        // This length includes the 8-byte UDP header. The port serves as both source and
        // destination, and the zero checksum at the end means "not computed" in UDP over IPv4.
        uint16_t udpLength = (uint16_t)(8 + payload.size());
        bytes_ += std::string{(char)(port >> 8), (char)port, (char)(port >> 8), (char)port, (char)(udpLength >> 8),
                              (char)udpLength, 0, 0};
        bytes_ += payload;
    }
    uint32_t Frames() const { return frames_; }
    bool Save(const std::string& path) const
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return false;
        bool ok = fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
        // fclose comes first in the condition, so the file is closed after a short write as well,
        // and an error while flushing counts as failure.
        return fclose(f) == 0 && ok;
    }

  private:
    void Put32(uint32_t v) { bytes_.append((const char*)&v, 4); }
    void Put16(uint16_t v) { bytes_.append((const char*)&v, 2); }
    std::string bytes_;
    uint32_t frames_ = 0;
};

// Returns what the command prints on standard output. A pipe that cannot open gives an empty
// string and the exit status is dropped, so callers notice a failure only by the text they get.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

/* Values as tshark prints them (decimal or 0x hex), one per occurrence. */
std::vector<long long> Numbers(const std::string& field)
{
    std::vector<long long> out;
    std::stringstream in(field);
    std::string item;
    // Base 0 lets strtoll accept both forms: "200,0x10" gives 200 and 16. An empty field gives an
    // empty list, not a zero.
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(strtoll(item.c_str(), NULL, 0));
    return out;
}

/* The application-layer messages: the dissector reads their kind as one of its own and, inside a
   compound, loses its place after them (a warning), so they travel in datagrams of their own. */
bool IsOwn(const ZelRtcpSubpacket& s)
{
    return s.packetType == ZEL_RTCP_PSFB && s.psfb.fmt == ZEL_RTCP_PSFB_AFB;
}

// The order matters: the test passes these names as the output columns and later assigns the
// tab-separated cells to them by position.
const char* const kFields[] = {
    "frame.number",        "rtcp.pt",           "rtcp.rtpfb.fmt",       "rtcp.psfb.fmt",      "rtcp.length",
    "rtcp.senderssrc",     "rtcp.mediassrc",    "rtcp.ssrc.identifier", "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr",
    "rtcp.ssrc.ext_high",  "rtcp.ssrc.jitter",  "rtcp.ssrc.lsr",        "rtcp.ssrc.dlsr",     "rtcp.rtpfb.nack_pid",
    "rtcp.rtpfb.nack_blp", "rtcp.psfb.fir.fci.csn", "rtp.ssrc",         "rtp.seq",            "rtp.timestamp",
    "rtp.p_type",
};

class Tshark : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (system("command -v tshark > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zelrtp-tshark-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed mkdtemp; dir_ is then still empty and there
        // is nothing to remove. The file goes first, since rmdir takes only an empty directory.
        if (!dir_.empty())
        {
            unlink((dir_ + "/capture.pcap").c_str());
            rmdir(dir_.c_str());
        }
    }
    // Each call saves the capture again under the same name and runs tshark on it. Error output is
    // thrown away because callers compare the returned text exactly.
    std::string Dissect(const Capture& capture, const std::string& options)
    {
        std::string path = dir_ + "/capture.pcap";
        EXPECT_TRUE(capture.Save(path));
        std::string command = "tshark -n -r " + path + " -d udp.port==" + std::to_string(kRtcpPort) +
                              ",rtcp -d udp.port==" + std::to_string(kRtpPort) + ",rtp " + options + " 2>/dev/null";
        return RunCommand(command);
    }
    std::string dir_;
};

// Puts each sample message in a frame of its own, then adds a compound of the standard ones and
// one RTP packet. With N samples, frame i + 1 holds sample i, frame N + 1 the compound, and the
// last frame the RTP packet; the checks below find their rows by that order.
TEST_F(Tshark, EveryKindWeWriteDissectsCleanlyWithOurFields)
{
    Capture capture;
    std::vector<Packet*> packets;
    std::string compound;
    // A frame number counted from 1. It is taken after the push_back, when packets.size() equals
    // the number that Add is about to assign.
    uint32_t valueFrame = 0;
    for (const char* hex : kWrittenKinds)
    {
        Packet* p = new Packet;
        packets.push_back(p);
        EXPECT_TRUE(p->Parse(Hex(hex))) << hex;
        std::string bytes = p->Write();
        /* RFC 5104 numbers TMMBR 3 where this engine carries a 4-byte value: dissectors read that
           message as a short TMMBR, so it stays out of the compound and its frame is not checked. */
        if ((*p)[0].packetType == ZEL_RTCP_RTPFB && (*p)[0].rtpfb.fmt == ZEL_RTCP_RTPFB_VALUE)
            valueFrame = (uint32_t)packets.size();
        else if (!IsOwn((*p)[0]))
            compound += bytes;
        capture.Add(kRtcpPort, bytes);
    }
    capture.Add(kRtcpPort, compound);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.payloadType = 96;
    header.marker = 1;
    header.sequenceNumber = 65000;
    // Above the signed 32-bit range, as the sequence number 65000 is above the signed 16-bit one,
    // so a signed reading of either would show.
    header.timestamp = 3000000000u;
    header.ssrc = 0x12345678;
    ZelRtpHeaderAppendCsrc(&header, 0x0badcafe);
    std::string rtp(ZelRtpHeaderGetSize(&header), '\0');
    ZelRtpHeaderWrite(&header, (uint8_t*)&rtp[0]);
    capture.Add(kRtpPort, rtp + "payload!");
    ZelRtpHeaderDestruct(&header);

    /* no frame carries a malformed or error mark */
    std::string marked = Dissect(capture, "-Y \"_ws.malformed || _ws.expert.severity >= 8388608\" -T fields -e frame.number");
    // The list must hold exactly the frame of the 4-byte value: a mark on another frame fails, and
    // so does its absence on this one.
    EXPECT_EQ(marked, std::to_string(valueFrame) + "\n");

    // Prints all occurrences of a field joined by commas, the form Numbers splits, with tabs
    // between fields.
    std::string options = "-T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const char* f : kFields)
        options += std::string(" -e ") + f;
    std::string table = Dissect(capture, options);
    std::stringstream lines(table);
    std::string line;
    std::vector<std::map<std::string, std::string>> frames;
    while (std::getline(lines, line))
    {
        std::map<std::string, std::string> row;
        std::stringstream cells(line);
        std::string cell;
        for (const char* f : kFields)
        {
            std::getline(cells, cell, '\t');
            row[f] = cell;
        }
        frames.push_back(row);
    }
    // One row per frame is required before going on, because rows are indexed by frame below.
    ASSERT_EQ(frames.size(), capture.Frames());

    for (size_t i = 0; i < packets.size(); ++i)
    {
        if (i + 1 == valueFrame)
            continue;
        SCOPED_TRACE(kWrittenKinds[i]);
        std::map<std::string, std::string>& row = frames[i];
        ZelRtcpSubpacket& s = (*packets[i])[0];
        EXPECT_EQ(Numbers(row["rtcp.pt"]), std::vector<long long>{s.packetType});
        // RTCP gives its length in 32-bit words minus one: a receiver report without blocks takes
        // 8 bytes and reads 1.
        EXPECT_EQ(Numbers(row["rtcp.length"]), std::vector<long long>{ZelRtcpSubpacketGetPacketLength(&s) / 4 - 1});
        if (s.packetType == ZEL_RTCP_SR || s.packetType == ZEL_RTCP_RR)
        {
            const ZelVector<ZelRtcpReportBlock>& blocks = s.packetType == ZEL_RTCP_SR ? s.sr.reportBlocks : s.rr.reportBlocks;
            // Read through sr for both kinds, so the check relies on sr.ssrc holding the sender of
            // a receiver report too. The feedback check below does the same with rtpfb.senderSsrc.
            EXPECT_EQ(Numbers(row["rtcp.senderssrc"]), std::vector<long long>{s.sr.ssrc});
            std::vector<long long> ssrc, fraction, lost, high, jitter, lsr, dlsr;
            for (const ZelRtcpReportBlock* b = blocks.begin; b != blocks.end; ++b)
            {
                ssrc.push_back(b->ssrc);
                fraction.push_back(b->fractionLost);
                // The lost count is a signed 24-bit number on the wire. Both sides are cut to 24
                // bits, so -1 and 16777215 compare equal however tshark prints the sign.
                lost.push_back(b->cumulativeLost & 0xFFFFFF);
                high.push_back(b->highestSequence);
                jitter.push_back(b->jitter);
                lsr.push_back(b->lastSr);
                dlsr.push_back(b->delaySinceLastSr);
            }
            std::vector<long long> theirLost = Numbers(row["rtcp.ssrc.cum_nr"]);
            for (long long& v : theirLost)
                v &= 0xFFFFFF;
            EXPECT_EQ(Numbers(row["rtcp.ssrc.identifier"]), ssrc);
            EXPECT_EQ(Numbers(row["rtcp.ssrc.fraction"]), fraction);
            EXPECT_EQ(theirLost, lost);
            EXPECT_EQ(Numbers(row["rtcp.ssrc.ext_high"]), high);
            EXPECT_EQ(Numbers(row["rtcp.ssrc.jitter"]), jitter);
            EXPECT_EQ(Numbers(row["rtcp.ssrc.lsr"]), lsr);
            EXPECT_EQ(Numbers(row["rtcp.ssrc.dlsr"]), dlsr);
        }
        if (s.packetType == ZEL_RTCP_RTPFB || s.packetType == ZEL_RTCP_PSFB)
        {
            bool rtpfb = s.packetType == ZEL_RTCP_RTPFB;
            EXPECT_EQ(Numbers(row[rtpfb ? "rtcp.rtpfb.fmt" : "rtcp.psfb.fmt"]),
                      std::vector<long long>{rtpfb ? s.rtpfb.fmt : s.psfb.fmt});
            EXPECT_EQ(Numbers(row["rtcp.senderssrc"]), std::vector<long long>{s.rtpfb.senderSsrc});
            // The media SSRC is taken from bytes 8 to 11 of the written message, after the 4-byte
            // header and the sender, which works for each feedback kind without choosing its
            // struct.
            std::string written = packets[i]->Write();
            long long media = (uint8_t)written[8] << 24 | (uint8_t)written[9] << 16 | (uint8_t)written[10] << 8 |
                              (uint8_t)written[11];
            EXPECT_EQ(Numbers(row["rtcp.mediassrc"]), std::vector<long long>{media});
            if (rtpfb && s.rtpfb.fmt == ZEL_RTCP_RTPFB_NACK)
            {
                /* it lists the lost packets the mask names after the PID itself */
                EXPECT_EQ(Numbers(row["rtcp.rtpfb.nack_pid"]).at(0), s.rtpfb.nack.pid);
                EXPECT_EQ(Numbers(row["rtcp.rtpfb.nack_blp"]), std::vector<long long>{s.rtpfb.nack.blp});
            }
            if (!rtpfb && s.psfb.fmt == ZEL_RTCP_PSFB_FIR)
            {
                // Compares the whole list with the first entry, so a FIR sample must carry a
                // single entry.
                EXPECT_EQ(Numbers(row["rtcp.psfb.fir.fci.csn"]),
                          std::vector<long long>{s.psfb.fir.entries.begin[0].sequenceNumber});
            }
        }
    }
    /* the compound carries every standard packet type in order */
    std::vector<long long> types;
    // This condition must select the same messages as the loop that built the compound, in the
    // same order.
    for (size_t i = 0; i < packets.size(); ++i)
        if (i + 1 != valueFrame && !IsOwn((*packets[i])[0]))
            types.push_back((*packets[i])[0].packetType);
    EXPECT_EQ(Numbers(frames[packets.size()]["rtcp.pt"]), types);

    std::map<std::string, std::string>& rtpRow = frames.back();
    EXPECT_EQ(Numbers(rtpRow["rtp.ssrc"]), std::vector<long long>{0x12345678});
    EXPECT_EQ(Numbers(rtpRow["rtp.seq"]), std::vector<long long>{65000});
    EXPECT_EQ(Numbers(rtpRow["rtp.timestamp"]), std::vector<long long>{3000000000LL});
    EXPECT_EQ(Numbers(rtpRow["rtp.p_type"]), std::vector<long long>{96});

    for (Packet* p : packets)
        delete p;
}

} // namespace QUILO_UNITY_ID
} // namespace
