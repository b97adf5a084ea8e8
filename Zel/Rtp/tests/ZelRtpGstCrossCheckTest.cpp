/* The wire forms checked against GStreamer's RTP library in this process: what it builds parses here
   with the same fields, and what we write it validates and reads with the same fields. */
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// GStreamer needs gst_init before the buffer calls below, so a test that uses them belongs to this
// fixture. gtest runs SetUpTestSuite once before the suite's first test, not before every test.
class GstRtp : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { gst_init(NULL, NULL); }
};

// Copies the buffer's contents by length, so zero bytes inside the packet survive. The caller
// keeps its reference and must have unmapped any RTP or RTCP view it wrote through. The mapping
// ends before the return, as the string holds its own copy.
std::string BufferBytes(GstBuffer* buffer)
{
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    std::string bytes((const char*)map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

// The bytes are duplicated, so the string may go away before the buffer does. The caller owns the
// returned reference and must unref it.
GstBuffer* BufferOf(const std::string& bytes)
{
    return gst_buffer_new_memdup(bytes.data(), bytes.size());
}

/* ---- RTP ---- */

TEST_F(GstRtp, RtpPacketsTheyBuildParseHere)
{
    // The arguments are payload length, padding length and CSRC count. The packet starts as 12 + 2
    // * 4 + 10 + 3 = 33 bytes, and the three padding bytes are what sets the P bit checked below.
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(10, 3, 2);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp));
    // The SSRC and the timestamp have their top bit set and the sequence number is the largest
    // 16-bit value, so a sign extension or a narrowed field would show up in the comparisons.
    gst_rtp_buffer_set_ssrc(&rtp, 0xdeadbeef);
    gst_rtp_buffer_set_seq(&rtp, 65535);
    gst_rtp_buffer_set_timestamp(&rtp, 0x80000001);
    gst_rtp_buffer_set_payload_type(&rtp, 111);
    gst_rtp_buffer_set_marker(&rtp, TRUE);
    gst_rtp_buffer_set_csrc(&rtp, 0, 0x11111111);
    gst_rtp_buffer_set_csrc(&rtp, 1, 0x22222222);
    // A one-byte header element is one byte of ID and length followed by its data: 1 + 3 bytes
    // fill exactly one 32-bit word, so no fill bytes are needed.
    ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 1, "abc", 3));
    memcpy(gst_rtp_buffer_get_payload(&rtp), "0123456789", 10);
    gst_rtp_buffer_unmap(&rtp);
    std::string bytes = BufferBytes(buffer);
    gst_buffer_unref(buffer);

    ZelDataBuffer packet, payload;
    ZelDataBufferConstruct(&packet, (uint32_t)bytes.size(), ZelAllocatorGetDefault());
    memcpy(packet.data, bytes.data(), bytes.size());
    packet.size = (uint32_t)bytes.size();
    // The payload starts with no storage and no allocator; the parse is what gives it data and
    // size.
    ZelDataBufferConstruct(&payload, 0, NULL);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtpHeaderParse(&header, &packet, 0, &payload));
    EXPECT_EQ(header.ssrc, 0xdeadbeefu);
    EXPECT_EQ(header.sequenceNumber, 65535);
    EXPECT_EQ(header.timestamp, 0x80000001u);
    EXPECT_EQ(header.payloadType, 111);
    EXPECT_TRUE(header.marker);
    EXPECT_TRUE(header.padding);
    ASSERT_EQ(header.csrcCount, 2u);
    EXPECT_EQ(header.csrcs[1], 0x22222222u);
    EXPECT_TRUE(header.extension);
    EXPECT_EQ(header.extensionProfile, 0xBEDE);
    // This is the size of the extension body: the four bytes of profile and length before it are
    // not counted.
    EXPECT_EQ(header.extensionData.size, 4u);
    // The comparison is by length, so it also shows that the three padding bytes were cut from the
    // end of the payload.
    EXPECT_EQ(std::string((char*)payload.data, payload.size), "0123456789");
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&packet);
}

TEST_F(GstRtp, RtpHeadersWeWriteReadThere)
{
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.marker = 1;
    header.payloadType = 96;
    header.sequenceNumber = 4711;
    header.timestamp = 123456789;
    header.ssrc = 0xcafebabe;
    ZelRtpHeaderAppendCsrc(&header, 7);
    ZelDataBuffer body;
    ZelDataBufferConstruct(&body, 8, ZelAllocatorGetDefault());
    memcpy(body.data, "\x10xyz\0\0\0\0", 8);
    // Five bytes do not fill whole 32-bit words, while the extension's length field counts words.
    // The body must therefore go out padded to 8 bytes, which is the word length of 2 expected
    // below.
    body.size = 5;
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&header, 0x1000, &body));
    // The size depends on the CSRCs and the extension, so it is asked for after both are set: 12
    // fixed + 4 for one CSRC + 4 of extension header + 8 of padded body = 28 bytes. The write then
    // fills exactly this string.
    std::string bytes(ZelRtpHeaderGetSize(&header), '\0');
    ZelRtpHeaderWrite(&header, (uint8_t*)&bytes[0]);
    bytes += "payload";

    GstBuffer* buffer = BufferOf(bytes);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    // Mapping is itself a check: GStreamer parses the header here and refuses a buffer whose
    // version or lengths do not fit.
    ASSERT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp));
    EXPECT_EQ(gst_rtp_buffer_get_version(&rtp), 2);
    EXPECT_TRUE(gst_rtp_buffer_get_marker(&rtp));
    EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), 96);
    EXPECT_EQ(gst_rtp_buffer_get_seq(&rtp), 4711);
    EXPECT_EQ(gst_rtp_buffer_get_timestamp(&rtp), 123456789u);
    EXPECT_EQ(gst_rtp_buffer_get_ssrc(&rtp), 0xcafebabeu);
    ASSERT_EQ(gst_rtp_buffer_get_csrc_count(&rtp), 1);
    EXPECT_EQ(gst_rtp_buffer_get_csrc(&rtp, 0), 7u);
    guint16 bits = 0;
    gpointer data = NULL;
    guint wordlen = 0;
    ASSERT_TRUE(gst_rtp_buffer_get_extension_data(&rtp, &bits, &data, &wordlen));
    EXPECT_EQ(bits, 0x1000);
    EXPECT_EQ(wordlen, 2u);
    // The payload begins where GStreamer computes the header's end, so a wrong CSRC count or
    // extension length would shift or shorten this text.
    EXPECT_EQ(std::string((char*)gst_rtp_buffer_get_payload(&rtp), gst_rtp_buffer_get_payload_len(&rtp)), "payload");
    gst_rtp_buffer_unmap(&rtp);
    gst_buffer_unref(buffer);
    ZelDataBufferDestruct(&body);
    ZelRtpHeaderDestruct(&header);
}

/* ---- RTCP ---- */

/* Builds one compound through GStreamer. */
class GstCompound
{
  public:
    // The size passed is the upper limit of the compound. Members are initialised before the body
    // runs, so rtcp_ already holds its INIT value when it is mapped.
    GstCompound() : buffer_(gst_rtcp_buffer_new(1400)) { gst_rtcp_buffer_map(buffer_, GST_MAP_READWRITE, &rtcp_); }
    // Drops the reference and nothing else; the unmapping is left to Finish, which must have run
    // by then.
    ~GstCompound() { gst_buffer_unref(buffer_); }
    // Appends an empty packet of the type and returns a pointer to the one packet_ member. The
    // next Add or AddFeedback overwrites it, so a packet must be filled in completely before
    // another is added. A compound that is full fails the expectation.
    GstRTCPPacket* Add(GstRTCPType type)
    {
        EXPECT_TRUE(gst_rtcp_buffer_add_packet(&rtcp_, type, &packet_));
        return &packet_;
    }
    // The FMT is a plain number cast to the enum, so a caller can use one by its value, as the
    // TMMBR packet below does with 2. The FCI must be a multiple of 4 bytes long.
    GstRTCPPacket* AddFeedback(GstRTCPType type, guint fmt, guint32 sender, guint32 media, const std::string& fci)
    {
        Add(type);
        gst_rtcp_packet_fb_set_type(&packet_, (GstRTCPFBType)fmt);
        gst_rtcp_packet_fb_set_sender_ssrc(&packet_, sender);
        gst_rtcp_packet_fb_set_media_ssrc(&packet_, media);
        // The FCI length is counted in 32-bit words, so 8 bytes give 2. It has to be set before
        // the FCI pointer is fetched, since this call reserves the room that the copy fills.
        EXPECT_TRUE(gst_rtcp_packet_fb_set_fci_length(&packet_, (guint16)(fci.size() / 4)));
        if (!fci.empty())
            memcpy(gst_rtcp_packet_fb_get_fci(&packet_), fci.data(), fci.size());
        return &packet_;
    }
    // Call it once, after the last packet. Unmapping a buffer mapped for writing trims it to the
    // bytes used, so it must come before the copy; otherwise the result would not end with the
    // last packet.
    std::string Finish()
    {
        gst_rtcp_buffer_unmap(&rtcp_);
        return BufferBytes(buffer_);
    }

  private:
    GstBuffer* buffer_;
    GstRTCPBuffer rtcp_ = GST_RTCP_BUFFER_INIT;
    GstRTCPPacket packet_;
};

// The order of the packets added here fixes the indexes used in the checks: SR is 0, RR 1, the two
// SDES 2 and 3, APP 4, the eight feedback packets 5 to 12 and BYE 13.
TEST_F(GstRtp, CompoundsTheyBuildParseHere)
{
    GstCompound c;
    GstRTCPPacket* p = c.Add(GST_RTCP_TYPE_SR);
    gst_rtcp_packet_sr_set_sender_info(p, 0x11111111, 0xaabbccdd01020304ull, 100, 10, 1000);
    gst_rtcp_packet_add_rb(p, 0x22222222, 16, 5, 0x10010, 32, 0xaabb0000, 0x1000);
    // 255 is the largest fraction and 0x7fffff the largest positive value of the signed 24-bit
    // loss count. As the second block, it also shows that the parser steps correctly over the
    // first.
    gst_rtcp_packet_add_rb(p, 0x33333333, 255, 0x7fffff, 0x20020, 48, 0xccdd0000, 0x2000);
    p = c.Add(GST_RTCP_TYPE_RR);
    gst_rtcp_packet_rr_set_ssrc(p, 0x44444444);
    gst_rtcp_packet_add_rb(p, 0x55555555, 1, 2, 3, 4, 5, 6);
    p = c.Add(GST_RTCP_TYPE_SDES);
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_item(p, 0x11111111));
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_entry(p, GST_RTCP_SDES_CNAME, 11, (const guint8*)"user@host.x"));
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_entry(p, GST_RTCP_SDES_TOOL, 4, (const guint8*)"tool"));
    p = c.Add(GST_RTCP_TYPE_SDES);
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_item(p, 0x22222222));
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_entry(p, GST_RTCP_SDES_NAME, 1, (const guint8*)"n"));
    p = c.Add(GST_RTCP_TYPE_APP);
    gst_rtcp_packet_app_set_ssrc(p, 0x66666666);
    gst_rtcp_packet_app_set_name(p, "test");
    // The length is in 32-bit words, so 1 makes room for the four bytes of "data". It must be set
    // before the data pointer is used.
    ASSERT_TRUE(gst_rtcp_packet_app_set_data_length(p, 1));
    memcpy(gst_rtcp_packet_app_get_data(p), "data", 4);
    // 0x0064 is PID 100, and BLP 0x0003 has bits 0 and 1 set, which report 101 and 102 as lost
    // too.
    c.AddFeedback(GST_RTCP_TYPE_RTPFB, GST_RTCP_RTPFB_TYPE_NACK, 1, 2, Hex("00640003"));
    /* TMMBR under the FMT this engine gives it */
    c.AddFeedback(GST_RTCP_TYPE_RTPFB, 2, 1, 0, Hex("33333333 0c0de0ff"));
    c.AddFeedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_PLI, 1, 2, "");
    // The word splits into 13, 13 and 6 bits: 0x00080083 is first 1, number 2 and picture ID 3.
    c.AddFeedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_SLI, 1, 2, Hex("00080083"));
    // The first byte counts unused bits at the end: 0x0b is 11, which is one whole byte and 3
    // bits. Of the six bytes after the payload type 0x60, five therefore remain as the bit string
    // with 3 padding bits, as checked below. Writing must rebuild the 11 from these two values.
    c.AddFeedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_RPSI, 1, 2, Hex("0b60 0102030405 00"));
    // The media SSRC is 0 because the FCI entry itself names its target: an SSRC, then the
    // sequence number 7 in the next byte. The TSTR and TSTN entries below start the same way and
    // carry their index in the low bits of the last byte, 0x1f for 31 and 0x0a for 10.
    c.AddFeedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_FIR, 1, 0, Hex("33333333 07000000"));
    c.AddFeedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_TSTR, 1, 0, Hex("33333333 0900001f"));
    c.AddFeedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_TSTN, 1, 0, Hex("33333333 0900000a"));
    p = c.Add(GST_RTCP_TYPE_BYE);
    ASSERT_TRUE(gst_rtcp_packet_bye_add_ssrc(p, 0x11111111));
    ASSERT_TRUE(gst_rtcp_packet_bye_add_ssrc(p, 0x22222222));
    /* its reason setter refuses every reason here; our reasons are read there below */
    std::string bytes = c.Finish();

    Packet packet;
    ASSERT_TRUE(packet.Parse(bytes)) << ToHex(bytes);
    ASSERT_EQ(packet.size(), 14u);
    const ZelRtcpSr& sr = packet[0].sr;
    EXPECT_EQ(sr.ssrc, 0x11111111u);
    EXPECT_EQ(sr.ntpTimestamp, 0xaabbccdd01020304ull);
    EXPECT_EQ(sr.rtpTimestamp, 100u);
    EXPECT_EQ(sr.packetCount, 10u);
    EXPECT_EQ(sr.octetCount, 1000u);
    ASSERT_EQ(ZelVectorSize(&sr.reportBlocks), 2u);
    const ZelRtcpReportBlock& b = sr.reportBlocks.begin[1];
    EXPECT_EQ(b.ssrc, 0x33333333u);
    EXPECT_EQ(b.fractionLost, 255);
    EXPECT_EQ(b.cumulativeLost, 0x7fffff);
    EXPECT_EQ(b.highestSequence, 0x20020u);
    EXPECT_EQ(b.jitter, 48u);
    EXPECT_EQ(b.lastSr, 0xccdd0000u);
    EXPECT_EQ(b.delaySinceLastSr, 0x2000u);
    EXPECT_EQ(packet[1].rr.ssrc, 0x44444444u);
    EXPECT_EQ(packet[1].rr.reportBlocks.begin[0].delaySinceLastSr, 6u);
    const ZelRtcpSdes& sdes = packet[2].sdes;
    ASSERT_EQ(ZelVectorSize(&sdes.chunks), 1u);
    EXPECT_EQ(sdes.chunks.begin[0].ssrc, 0x11111111u);
    ASSERT_EQ(ZelVectorSize(&sdes.chunks.begin[0].items), 2u);
    EXPECT_EQ(sdes.chunks.begin[0].items.begin[0].type, 1u);
    EXPECT_TRUE(ZelStringEqualCStr(&sdes.chunks.begin[0].items.begin[0].value, "user@host.x"));
    EXPECT_EQ(sdes.chunks.begin[0].items.begin[1].type, 6u);
    EXPECT_TRUE(ZelStringEqualCStr(&packet[3].sdes.chunks.begin[0].items.begin[0].value, "n"));
    EXPECT_EQ(packet[3].sdes.chunks.begin[0].ssrc, 0x22222222u);
    EXPECT_EQ(packet[4].app.ssrc, 0x66666666u);
    EXPECT_TRUE(ZelStringEqualCStr(&packet[4].app.name, "test"));
    EXPECT_TRUE(ZelStringEqualCStr(&packet[4].app.data, "data"));
    EXPECT_EQ(packet[5].rtpfb.fmt, 1u);
    EXPECT_EQ(packet[5].rtpfb.nack.pid, 100);
    EXPECT_EQ(packet[5].rtpfb.nack.blp, 3);
    EXPECT_EQ(packet[5].rtpfb.mediaSsrc, 2u);
    ASSERT_EQ(ZelVectorSize(&packet[6].rtpfb.tmmbr.entries), 1u);
    // The request is compared as the whole 32-bit word, with its parts not separated.
    EXPECT_EQ(packet[6].rtpfb.tmmbr.entries.begin[0].request, 0x0c0de0ffu);
    // A PLI has no FCI, so its FMT is what there is to tell it by.
    EXPECT_EQ(packet[7].psfb.fmt, 1u);
    EXPECT_EQ(packet[8].psfb.sli.entries.begin[0].pictureId, 3);
    EXPECT_EQ(packet[9].psfb.rpsi.paddingBits, 3);
    EXPECT_EQ(packet[9].psfb.rpsi.bitString.size, 5u);
    EXPECT_EQ(packet[10].psfb.fir.entries.begin[0].sequenceNumber, 7);
    EXPECT_EQ(packet[11].psfb.tstr.entries.begin[0].index, 31);
    EXPECT_EQ(packet[12].psfb.tstn.entries.begin[0].index, 10);
    ASSERT_EQ(ZelVectorSize(&packet[13].bye.sources), 2u);
    /* and we write the same bytes back */
    EXPECT_EQ(ToHex(packet.Write()), ToHex(bytes));
}

/* The FCI of a generic NACK for these losses, packed as a sender packs them: a PID, then the 16
   sequence numbers after it in its BLP; a loss further on opens the next pair. */
std::string NackFci(const std::vector<uint16_t>& lost)
{
    std::string fci;
    // The loop has no step of its own: every pass takes at least the PID's entry from the list, so
    // it ends. An empty list gives an empty FCI.
    for (size_t i = 0; i < lost.size();)
    {
        uint16_t pid = lost[i++], blp = 0;
        // The distance is taken modulo 65536, so it works across the wrap: after PID 65530, loss 2
        // gives 7 and sets bit 7. After PID 100, loss 116 gives 15 and still fits, while 117 gives
        // 16 and opens a new pair. A repeated number gives 65535 and opens a new pair as well.
        for (; i < lost.size() && (uint16_t)(lost[i] - pid - 1) < 16; ++i)
            blp |= (uint16_t)(1u << (uint16_t)(lost[i] - pid - 1));
        // Both values go out high byte first. The braces build a string of exactly four
        // characters, even where some are zero.
        fci += std::string{(char)(pid >> 8), (char)pid, (char)(blp >> 8), (char)blp};
    }
    return fci;
}

TEST_F(GstRtp, TheirNackOfSeveralPairsReachesUsWhole)
{
    /* losses more than 16 apart, across the wrap of the sequence numbers */
    const std::vector<uint16_t> lost = {100, 101, 116, 117, 140, 1000, 1016, 65530, 65535, 2, 5};
    const std::string fci = NackFci(lost);
    // The pairs start at 100, 117, 140, 1000 and 65530. The one at 100 covers 101 and 116, the one
    // at 1000 covers 1016, and the last covers 65535, 2 and 5.
    ASSERT_EQ(fci.size(), 5u * 4u);

    /* the compound a receiver sends with its NACK: its report, its CNAME, then the feedback */
    GstCompound c;
    GstRTCPPacket* p = c.Add(GST_RTCP_TYPE_RR);
    gst_rtcp_packet_rr_set_ssrc(p, 0x44444444);
    ASSERT_TRUE(gst_rtcp_packet_add_rb(p, 0x22222222, 12, 11, 0x10005, 7, 0xaabb0000, 0x1000));
    p = c.Add(GST_RTCP_TYPE_SDES);
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_item(p, 0x44444444));
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_entry(p, GST_RTCP_SDES_CNAME, 11, (const guint8*)"user@host.x"));
    c.AddFeedback(GST_RTCP_TYPE_RTPFB, GST_RTCP_RTPFB_TYPE_NACK, 0x44444444, 0x22222222, fci);
    std::string bytes = c.Finish();
    // The full check requires a compound to open with a report, which is why the RR comes first. A
    // failure here would mean that the input is wrong, not our parser.
    ASSERT_TRUE(gst_rtcp_buffer_validate_data((guint8*)&bytes[0], (guint)bytes.size()));

    Packet packet;
    ASSERT_TRUE(packet.Parse(bytes)) << ToHex(bytes);
    // The parser makes one record of each PID and BLP pair, so the single NACK packet becomes five
    // records after the RR and the SDES.
    ASSERT_EQ(packet.size(), 2u + 5u);
    EXPECT_EQ(packet[0].rr.ssrc, 0x44444444u);
    ASSERT_EQ(ZelVectorSize(&packet[0].rr.reportBlocks), 1u);
    const ZelRtcpReportBlock& b = packet[0].rr.reportBlocks.begin[0];
    EXPECT_EQ(b.ssrc, 0x22222222u);
    EXPECT_EQ(b.fractionLost, 12);
    EXPECT_EQ(b.cumulativeLost, 11);
    EXPECT_EQ(b.highestSequence, 0x10005u);
    EXPECT_TRUE(ZelStringEqualCStr(&packet[1].sdes.chunks.begin[0].items.begin[0].value, "user@host.x"));
    std::vector<uint16_t> named;
    for (size_t i = 2; i < packet.size(); ++i)
    {
        const ZelRtcpRtpfb& nack = packet[i].rtpfb;
        ASSERT_EQ(packet[i].packetType, (uint32_t)ZEL_RTCP_RTPFB);
        ASSERT_EQ(nack.fmt, (uint32_t)ZEL_RTCP_RTPFB_NACK);
        EXPECT_EQ(nack.senderSsrc, 0x44444444u);
        EXPECT_EQ(nack.mediaSsrc, 0x22222222u);
        named.push_back(nack.nack.pid);
        // Reverses the packing: bit n stands for PID + n + 1. The cast wraps the sum, so PID 65530
        // with bit 7 gives 65538, which is 2.
        for (int bit = 0; bit < 16; ++bit)
            if (nack.nack.blp & (1u << bit))
                named.push_back((uint16_t)(nack.nack.pid + bit + 1));
    }
    // The order is compared too: bits are read from low to high, which is the order in which the
    // losses were packed.
    EXPECT_EQ(named, lost);
}

/* Checks every subpacket GStreamer reads from our bytes against our records. */
void ExpectSameThere(const std::string& bytes, ZelRtcpPacket* ours)
{
    // The ASSERT macros return from this function alone, which is why it returns void; the calling
    // test goes on after a failure here.
    GstBuffer* buffer = BufferOf(bytes);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp));
    GstRTCPPacket p;
    ASSERT_TRUE(gst_rtcp_buffer_get_first_packet(&rtcp, &p));
    // Our records and GStreamer's packets are walked in step: p moves on at the foot of the loop.
    // This relies on one record standing for one packet on the wire.
    for (ZelRtcpSubpacket* s = ours->begin; s != ours->end; ++s)
    {
        SCOPED_TRACE(s->packetType);
        EXPECT_EQ((uint32_t)gst_rtcp_packet_get_type(&p), s->packetType);
        switch (s->packetType)
        {
        case ZEL_RTCP_SR:
        {
            guint32 ssrc, rtptime, packets, octets;
            guint64 ntp;
            gst_rtcp_packet_sr_get_sender_info(&p, &ssrc, &ntp, &rtptime, &packets, &octets);
            EXPECT_EQ(ssrc, s->sr.ssrc);
            EXPECT_EQ(ntp, s->sr.ntpTimestamp);
            EXPECT_EQ(rtptime, s->sr.rtpTimestamp);
            EXPECT_EQ(packets, s->sr.packetCount);
            EXPECT_EQ(octets, s->sr.octetCount);
        }
            [[fallthrough]]; /* to the report blocks */
        case ZEL_RTCP_RR:
        {
            // SR and RR share this code but keep their blocks in different records, so the packet
            // type picks the list. The SR's own SSRC was compared before the fall through.
            const ZelVector<ZelRtcpReportBlock>& blocks =
                s->packetType == ZEL_RTCP_SR ? s->sr.reportBlocks : s->rr.reportBlocks;
            ASSERT_EQ(gst_rtcp_packet_get_rb_count(&p), ZelVectorSize(&blocks));
            if (s->packetType == ZEL_RTCP_RR)
            {
                EXPECT_EQ(gst_rtcp_packet_rr_get_ssrc(&p), s->rr.ssrc);
            }
            for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&p); ++i)
            {
                guint32 ssrc, ehs, jitter, lsr, dlsr;
                guint8 fraction;
                gint32 lost;
                gst_rtcp_packet_get_rb(&p, i, &ssrc, &fraction, &lost, &ehs, &jitter, &lsr, &dlsr);
                const ZelRtcpReportBlock& b = blocks.begin[i];
                EXPECT_EQ(ssrc, b.ssrc);
                EXPECT_EQ(fraction, b.fractionLost);
                // The loss count is a signed 24-bit field, and the mask leaves out how either side
                // extends its sign: -1 as 0xffffffff and as 0x00ffffff both become 0xffffff.
                EXPECT_EQ((uint32_t)lost & 0xFFFFFF, (uint32_t)b.cumulativeLost & 0xFFFFFF);
                EXPECT_EQ(ehs, b.highestSequence);
                EXPECT_EQ(jitter, b.jitter);
                EXPECT_EQ(lsr, b.lastSr);
                EXPECT_EQ(dlsr, b.delaySinceLastSr);
            }
            break;
        }
        case ZEL_RTCP_SDES:
        {
            ASSERT_EQ(gst_rtcp_packet_sdes_get_item_count(&p), ZelVectorSize(&s->sdes.chunks));
            // The position in the chunks and their items is kept inside p, so it has to be set to
            // the first chunk before anything is read.
            ASSERT_TRUE(gst_rtcp_packet_sdes_first_item(&p));
            for (const ZelRtcpSdesChunk* chunk = s->sdes.chunks.begin; chunk != s->sdes.chunks.end; ++chunk)
            {
                EXPECT_EQ(gst_rtcp_packet_sdes_get_ssrc(&p), chunk->ssrc);
                // This fails for a chunk without items, so compounds compared here need at least
                // one item in every SDES chunk.
                ASSERT_TRUE(gst_rtcp_packet_sdes_first_entry(&p));
                for (const ZelRtcpSdesItem* item = chunk->items.begin; item != chunk->items.end; ++item)
                {
                    GstRTCPSDESType type;
                    guint8 length;
                    guint8* data;
                    ASSERT_TRUE(gst_rtcp_packet_sdes_get_entry(&p, &type, &length, &data));
                    EXPECT_EQ((uint32_t)type, item->type);
                    // The data points into the mapped buffer and has no terminator, so both texts
                    // are built by length.
                    EXPECT_EQ(std::string((char*)data, length), std::string(item->value.data, item->value.size));
                    gst_rtcp_packet_sdes_next_entry(&p);
                }
                gst_rtcp_packet_sdes_next_item(&p);
            }
            break;
        }
        case ZEL_RTCP_BYE:
        {
            ASSERT_EQ(gst_rtcp_packet_bye_get_ssrc_count(&p), ZelVectorSize(&s->bye.sources));
            for (guint i = 0; i < gst_rtcp_packet_bye_get_ssrc_count(&p); ++i)
                EXPECT_EQ(gst_rtcp_packet_bye_get_nth_ssrc(&p, i), s->bye.sources.begin[i]);
            // GStreamer returns a newly allocated string, or NULL when the BYE has no reason. NULL
            // is compared as an empty text, and g_free accepts it.
            gchar* reason = gst_rtcp_packet_bye_get_reason(&p);
            EXPECT_EQ(std::string(reason ? reason : ""), std::string(s->bye.reason.data, s->bye.reason.size));
            g_free(reason);
            break;
        }
        case ZEL_RTCP_APP:
            EXPECT_EQ(gst_rtcp_packet_app_get_ssrc(&p), s->app.ssrc);
            // The name is four bytes in the packet with no terminator after them, so the length is
            // given on both sides.
            EXPECT_EQ(std::string(gst_rtcp_packet_app_get_name(&p), 4), std::string(s->app.name.data, 4));
            EXPECT_EQ(gst_rtcp_packet_app_get_data_length(&p) * 4u, s->app.data.size);
            break;
        case ZEL_RTCP_RTPFB:
        case ZEL_RTCP_PSFB:
        {
            /* the fields GStreamer knows; the FCI bytes are compared with our writing of them */
            uint32_t fmt = s->packetType == ZEL_RTCP_RTPFB ? s->rtpfb.fmt : s->psfb.fmt;
            EXPECT_EQ((uint32_t)gst_rtcp_packet_fb_get_type(&p), fmt);
            // The sender is read through rtpfb for PSFB as well, which needs both records to keep
            // senderSsrc in the same place.
            EXPECT_EQ(gst_rtcp_packet_fb_get_sender_ssrc(&p), s->rtpfb.senderSsrc);
            Bytes one;
            // Writing this record alone puts its fields at fixed offsets: 4 bytes of header, the
            // sender SSRC at 4, the media SSRC at 8 and the FCI from 12 on.
            ASSERT_TRUE(ZelRtcpSubpacketGetOps(s)->writePacket(s, &one.s, ZEL_FALSE));
            // The casts to uint8_t come before the shifts, since a char of 0x80 or more could
            // otherwise extend its sign over the other bytes.
            EXPECT_EQ(gst_rtcp_packet_fb_get_media_ssrc(&p), (uint32_t)((uint8_t)one.s.data[8] << 24 |
                                                                       (uint8_t)one.s.data[9] << 16 |
                                                                       (uint8_t)one.s.data[10] << 8 |
                                                                       (uint8_t)one.s.data[11]));
            std::string fci((char*)gst_rtcp_packet_fb_get_fci(&p), gst_rtcp_packet_fb_get_fci_length(&p) * 4u);
            EXPECT_EQ(ToHex(fci), ToHex(one.str().substr(12)));
            // The comparison above has our own writer on one side; a NACK is also checked straight
            // against the PID and BLP of its record.
            if (s->packetType == ZEL_RTCP_RTPFB && fmt == ZEL_RTCP_RTPFB_NACK)
            {
                EXPECT_EQ(ToHex(fci), ToHex(std::string{(char)(s->rtpfb.nack.pid >> 8), (char)s->rtpfb.nack.pid,
                                                        (char)(s->rtpfb.nack.blp >> 8), (char)s->rtpfb.nack.blp}));
            }
            break;
        }
        default:
            break;
        }
        // The move fails after the last packet, so this must agree with our list: a packet too
        // many or too few on either side is reported here.
        bool more = gst_rtcp_packet_move_to_next(&p);
        EXPECT_EQ(more, s + 1 != ours->end);
    }
    gst_rtcp_buffer_unmap(&rtcp);
    gst_buffer_unref(buffer);
}

TEST_F(GstRtp, EverythingWeWriteValidatesAndReadsTheSameThere)
{
    /* one full compound opened by the SR */
    std::string input;
    // The kinds are joined into one compound in table order, so the table must start with a report
    // for the full check below to pass.
    for (const char* hex : kWrittenKinds)
        input += Hex(hex);
    Packet packet;
    ASSERT_TRUE(packet.Parse(input));
    std::string written = packet.Write();
    EXPECT_TRUE(gst_rtcp_buffer_validate_data((guint8*)&written[0], (guint)written.size()));
    ExpectSameThere(written, &packet.p);

    /* feedback alone passes the reduced-size check */
    for (size_t i = 5; i < ZEL_ARRAY_SIZE(kWrittenKinds); ++i)
    {
        SCOPED_TRACE(kWrittenKinds[i]);
        Packet one;
        ASSERT_TRUE(one.Parse(Hex(kWrittenKinds[i])));
        std::string bytes = one.Write();
        // The reduced check accepts a packet that opens with feedback, where the full check above
        // insists on an SR or RR first.
        EXPECT_TRUE(gst_rtcp_buffer_validate_data_reduced((guint8*)&bytes[0], (guint)bytes.size()));
        ExpectSameThere(bytes, &one.p);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
