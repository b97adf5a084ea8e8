/*
 * Passes RTP packets between the Zel FEC and RED code and the GStreamer elements that encode and
 * decode the same formats, and compares what comes out with what went in. GstChain wraps a
 * GStreamer pipeline so that a test pushes wire bytes at one end and reads the collected bytes
 * from Finish at the other; Start has to run before the first push. The fixture turns test packets
 * into wire bytes and back. For each direction one packet is withheld or read back from its
 * protection, so that a match proves both sides agree on the format.
 */
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRedRtp.h"
#include "Zel/Ice/ZelUlpFecReceiver.h"
#include "Zel/Ice/tests/FecTestSupport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

/* Packets we protect recover in GStreamer's FEC and RED elements, and theirs in ours. */

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kSsrc = 0x5EED0042;
// The three payload types differ because the tests tell media, FEC and RED packets apart by this
// number alone.
const uint8_t kMediaPt = 96;
const uint8_t kFecPt = 100;
const uint8_t kRedPt = 103;

/* The elements between a source pad and a sink pad of the test's own. Buffers and events go in
   from the test's thread and come out in the same call, so the order of packets and of the loss
   announcements is exact, no thread of GStreamer's runs beside the test, and nothing waits on time. */
class GstChain
{
public:
    // Takes a gst-launch style description. Failures are recorded with EXPECT, since the ASSERT
    // macros return from the function and cannot be used in a constructor.
    explicit GstChain(const std::string& elements)
    {
        GError* error = NULL;
        // TRUE asks for ghost pads: the unlinked ends of the described elements become the bin's
        // own pads, named sink and src, which are looked up below.
        bin_ = gst_parse_bin_from_description(elements.c_str(), TRUE, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        // The parsed bin comes with a floating reference. Sinking it makes this object an owner,
        // which the unref in the destructor balances.
        gst_object_ref_sink(bin_);
        src_ = gst_pad_new("src", GST_PAD_SRC);
        sink_ = gst_pad_new("sink", GST_PAD_SINK);
        gst_pad_set_chain_function(sink_, Collect_);
        gst_pad_set_event_function(sink_, Event_);
        // The pad callbacks are static and find their chain through this pointer, so a GstChain
        // must stay at one address for as long as its pads are in use.
        g_object_set_data(G_OBJECT(sink_), "chain", this);
        GstPad* binSink = gst_element_get_static_pad(bin_, "sink");
        GstPad* binSrc = gst_element_get_static_pad(bin_, "src");
        EXPECT_EQ(gst_pad_link(src_, binSink), GST_PAD_LINK_OK);
        EXPECT_EQ(gst_pad_link(binSrc, sink_), GST_PAD_LINK_OK);
        gst_object_unref(binSink);
        gst_object_unref(binSrc);
    }
    // The bin has to be back in the NULL state before its last reference goes, as GStreamer does
    // not allow a running element to be disposed of.
    ~GstChain()
    {
        gst_element_set_state(bin_, GST_STATE_NULL);
        gst_pad_set_active(src_, FALSE);
        gst_pad_set_active(sink_, FALSE);
        gst_object_unref(src_);
        gst_object_unref(sink_);
        gst_object_unref(bin_);
    }
    // The lookup returns a new reference, which the caller must release with gst_object_unref.
    GstElement* Element(const char* name) { return gst_bin_get_by_name(GST_BIN(bin_), name); }
    // Brings the chain to the point where it takes buffers. GStreamer wants stream-start, caps and
    // segment in this order before the first buffer, and a pad refuses data until it is active.
    // The two test pads belong to no element, so the bin's state change does not activate them.
    void Start()
    {
        gst_pad_set_active(src_, TRUE);
        gst_pad_set_active(sink_, TRUE);
        ASSERT_NE(gst_element_set_state(bin_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_TRUE(gst_pad_push_event(src_, gst_event_new_stream_start("fec-cross-check")));
        // The (uint) is needed for the SSRC: caps fields are typed, and a bare number would be
        // read as a signed int, which an element asking for an unsigned field does not find.
        std::string caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=" +
                           std::to_string(kMediaPt) + ",ssrc=(uint)" + std::to_string(kSsrc);
        ASSERT_TRUE(gst_pad_push_event(src_, gst_event_new_caps(gst_caps_from_string(caps.c_str()))));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        ASSERT_TRUE(gst_pad_push_event(src_, gst_event_new_segment(&segment)));
    }
    void Push(const Bytes& packet)
    {
        GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
        // One packet every 20 ms, so the fourth one pushed gets 3 * 20 = 60 ms. This matches the
        // 960 ticks at 48 kHz by which the tests advance the RTP timestamp.
        GST_BUFFER_PTS(buffer) = pushed_++ * 20 * GST_MSECOND;
        // The push takes over the buffer even when it fails, so nothing is released here. By the
        // time it returns, Collect_ has run for whatever the elements forwarded.
        ASSERT_EQ(gst_pad_push(src_, buffer), GST_FLOW_OK);
    }
    // Takes ownership of the event, like the push of a buffer.
    void Send(GstEvent* event) { ASSERT_TRUE(gst_pad_push_event(src_, event)); }
    // Sends end-of-stream and returns a copy of all that was collected, so the result outlives the
    // chain. Seeing eos_ set proves that the event passed through each element to the far pad. The
    // elements stay alive, and their properties can still be read afterwards.
    std::vector<Bytes> Finish()
    {
        gst_pad_push_event(src_, gst_event_new_eos());
        EXPECT_TRUE(eos_);
        return out_;
    }

private:
    // The pad hands over the buffer, so the bytes are copied out before it is unmapped and
    // released. The OK result travels back up the chain and becomes what Push checks.
    static GstFlowReturn Collect_(GstPad* pad, GstObject*, GstBuffer* buffer)
    {
        GstChain* self = static_cast<GstChain*>(g_object_get_data(G_OBJECT(pad), "chain"));
        GstMapInfo map;
        EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        self->out_.emplace_back(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }
    // Owns the event and must release it. It returns TRUE for events it has no interest in too,
    // because Start and Send assert that their events were accepted.
    static gboolean Event_(GstPad* pad, GstObject*, GstEvent* event)
    {
        GstChain* self = static_cast<GstChain*>(g_object_get_data(G_OBJECT(pad), "chain"));
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS)
            self->eos_ = true;
        gst_event_unref(event);
        return TRUE;
    }

    GstElement* bin_;
    GstPad* src_;
    GstPad* sink_;
    std::vector<Bytes> out_;
    uint64_t pushed_ = 0;
    bool eos_ = false;
};

/* A parsed RTP packet of the tests. */
struct Parsed
{
    uint16_t seq;
    uint8_t pt;
    uint32_t timestamp;
    Bytes payload;
};

// gtest builds a new fixture object for each test, while the GStreamer and log setup is done once
// for the suite.
class FecGstCrossCheck : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gst_init(NULL, NULL);
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    /* Media packets of varied shape: lengths, markers, CSRCs and header extensions differ. */
    static MediaPacket Media(uint16_t seq, uint32_t timestamp)
    {
        // The operators * and % group from the left, so this is 30 + (seq * 17 % 90), a value from
        // 30 to 119: 500 gives 70 and 501 gives 87.
        MediaPacket m = SimplePacket(seq, 30 + seq * 17 % 90);
        m.timestamp = timestamp;
        m.payloadType = kMediaPt;
        // The two conditions repeat with periods 4 and 3, so every mix occurs within twelve
        // packets. In 500 to 515, packet 501 has a CSRC only, 500 an extension only and 509 both.
        if (seq % 4 == 1)
            m.csrcs = {0x01020304u + seq};
        if (seq % 3 == 2)
        {
            m.extension = true;
            // Four bytes, since RTP counts the length of a header extension in 32-bit words.
            m.extensionBody = {0x10, (uint8_t)seq, 0, 0};
        }
        return m;
    }
    Bytes Wire(const MediaPacket& m)
    {
        BuiltPacket p(m, kSsrc, allocator_.get());
        return WireOf(&p.header, &p.payload);
    }
    // Copies the fields out, so the result does not depend on the header and buffers that are
    // destructed here.
    Parsed Parse(const Bytes& wire)
    {
        ZelDataBuffer in = BufferOf(wire, allocator_.get());
        ZelRtpHeader header;
        ZelDataBuffer payload;
        ZelRtpHeaderConstruct(&header, allocator_.get());
        ZelDataBufferConstruct(&payload, 0, NULL);
        EXPECT_TRUE(ZelRtpHeaderParse(&header, &in, 0, &payload));
        Parsed p{header.sequenceNumber, header.payloadType, header.timestamp, BytesOf(&payload)};
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
        ZelDataBufferDestruct(&in);
        return p;
    }
    // Receiver callback; userData is the vector given at construction. Header and payload are
    // joined into wire form again, so the comparison also covers the marker, CSRCs and extension.
    static void Recovered(ZelUlpFecReceiver*, void* userData, const ZelRtpHeader* header, const ZelDataBuffer* payload)
    {
        static_cast<std::vector<Bytes>*>(userData)->push_back(WireOf(header, payload));
    }

    ZelTestAllocator allocator_;
};

TEST_F(FecGstCrossCheck, TheirFecPacketsRecoverHere)
{
    std::vector<Bytes> sent;
    {
        // The chain lives in its own scope because only the packets it produced are needed
        // afterwards.
        GstChain chain("rtpulpfecenc pt=" + std::to_string(kFecPt) + " percentage=25 multipacket=true");
        chain.Start();
        for (uint16_t i = 0; i < 16; ++i)
            chain.Push(Wire(Media((uint16_t)(500 + i), 960u * i)));
        sent = chain.Finish();
    }
    // Drop, in turn, each media packet that a FEC packet protects together with others.
    std::map<uint16_t, Bytes> media;
    std::vector<Bytes> fecPayloads;
    // Media is kept as it left the encoder, not as it was pushed, so the comparison still holds if
    // the encoder renumbers packets to make room for its FEC packets.
    for (const Bytes& wire : sent)
    {
        Parsed p = Parse(wire);
        if (p.pt == kFecPt)
            fecPayloads.push_back(p.payload);
        else
            media[p.seq] = wire;
    }
    // Without a minimum, an encoder that produced no FEC at all would let the loop below pass
    // without checking anything.
    ASSERT_GE(fecPayloads.size(), 3u);
    size_t checked = 0;
    for (const Bytes& fecWire : fecPayloads)
    {
        ZelDataBuffer in = BufferOf(fecWire, allocator_.get());
        ZelUlpFecPacket fec;
        ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&fec, &in), nullptr);
        // One loss per FEC packet: the last packet it covers. The lookup in media proves that the
        // mask read from the foreign header points at a packet that was really sent.
        uint16_t dropped = ZelUlpFecPacketLastSeq(&fec);
        ASSERT_TRUE(media.count(dropped));
        ZelUlpFecPacketDestruct(&fec);
        ZelDataBufferDestruct(&in);

        std::vector<Bytes> recovered;
        ZelUlpFecReceiver receiver;
        // A new receiver for each loss, so nothing received in an earlier round can help with the
        // recovery.
        ASSERT_NE(ZelUlpFecReceiverConstruct(&receiver, kSsrc, 48, Recovered, &recovered, allocator_.get()), nullptr);
        for (const Bytes& wire : sent)
        {
            ZelDataBuffer packet = BufferOf(wire, allocator_.get());
            ZelRtpHeader header;
            ZelDataBuffer payload;
            ZelRtpHeaderConstruct(&header, allocator_.get());
            ZelDataBufferConstruct(&payload, 0, NULL);
            ASSERT_TRUE(ZelRtpHeaderParse(&header, &packet, 0, &payload));
            // The receiver gets FEC packets as bare payload and media with the header, which it
            // needs for recovery. The dropped packet goes to neither call.
            if (header.payloadType == kFecPt)
            {
                EXPECT_TRUE(ZelUlpFecReceiverFecPacketReceived(&receiver, &payload));
            }
            else if (header.sequenceNumber != dropped)
            {
                EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver, &header, &payload));
            }
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
            ZelDataBufferDestruct(&packet);
        }
        // Exactly one: the other FEC packets cover nothing that is missing and must not produce a
        // packet, and the lost one must not be reported twice.
        ASSERT_EQ(recovered.size(), 1u) << dropped;
        EXPECT_EQ(recovered[0], media[dropped]) << dropped;
        ZelUlpFecReceiverDestruct(&receiver);
        ++checked;
    }
    EXPECT_EQ(checked, fecPayloads.size());
}

TEST_F(FecGstCrossCheck, OurFecPacketsRecoverThere)
{
    // Media and FEC share one sequence space: four media packets, then the FEC packet over them.
    std::vector<Bytes> stream;
    // Each group takes five numbers: media 2000 to 2003 and FEC 2004, then 2005 to 2008 and 2009,
    // then 2010 to 2013 and 2014. A packet's index in stream is therefore its number minus 2000.
    uint16_t seq = 2000;
    for (int group = 0; group < 3; ++group)
    {
        std::vector<MediaPacket> protectedPackets;
        for (int i = 0; i < 4; ++i, ++seq)
        {
            MediaPacket m = Media(seq, 960u * seq);
            protectedPackets.push_back(m);
            stream.push_back(Wire(m));
        }
        MediaPacket fec;
        fec.seq = seq++;
        fec.timestamp = protectedPackets.back().timestamp;
        fec.payloadType = kFecPt;
        fec.payload = FecPayloadOf(protectedPackets, kSsrc, allocator_.get());
        stream.push_back(Wire(fec));
    }
    // One loss in each group, at a different place: second, third and last of its four media
    // packets.
    for (uint16_t dropped : {2001, 2007, 2013})
    {
        // The storage keeps recent packets for the decoder to rebuild from. Its size is in
        // nanoseconds, here ten seconds, while the 14 packets pushed span less than 300 ms, so
        // none of them ages out.
        GstChain chain("rtpstorage name=storage size-time=10000000000 ! rtpulpfecdec name=dec pt=" +
                       std::to_string(kFecPt));
        GstElement* storage = chain.Element("storage");
        GstElement* dec = chain.Element("dec");
        GObject* internal = NULL;
        // The decoder has no link of its own to the storage. It is given the storage's internal
        // object, before any packet flows; the get returns a reference that is released at the end
        // of the round.
        g_object_get(storage, "internal-storage", &internal, NULL);
        ASSERT_NE(internal, nullptr);
        g_object_set(dec, "storage", internal, NULL);
        chain.Start();
        // The loss is announced once the FEC packet over it has arrived, as a jitter buffer would,
        // but by the test rather than by a timer.
        uint16_t fecSeq = (uint16_t)(dropped - (dropped - 2000) % 5 + 4);
        std::vector<Bytes> expected; // in the order the decoder forwards them
        for (const Bytes& wire : stream)
        {
            uint16_t s = Parse(wire).seq;
            if (s != dropped)
            {
                // FEC packets are expected at the output too, so 14 packets pushed and one rebuilt
                // make 15.
                chain.Push(wire);
                expected.push_back(wire);
            }
            // For 2007 the FEC packet is 2007 - 7 % 5 + 4 = 2009. Announcing the loss before it
            // has arrived would leave the decoder nothing to recover from.
            if (s == fecSeq)
            {
                expected.push_back(stream[dropped - 2000]);
                chain.Send(gst_event_new_custom(
                    GST_EVENT_CUSTOM_DOWNSTREAM,
                    gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT, (guint)dropped, "timestamp",
                                      G_TYPE_UINT64, (guint64)0, "duration", G_TYPE_UINT64, (guint64)(20 * GST_MSECOND),
                                      "might-have-been-fec", G_TYPE_BOOLEAN, FALSE, NULL)));
            }
        }
        std::vector<Bytes> out = chain.Finish();
        guint recoveredCount = 0;
        g_object_get(dec, "recovered", &recoveredCount, NULL);
        EXPECT_EQ(recoveredCount, 1u) << dropped;
        // The decoder numbers what it forwards afresh, consecutively; in every other byte the rebuilt
        // packet must be the one we dropped, in the place the loss was announced.
        ASSERT_EQ(out.size(), expected.size()) << dropped;
        // Packet 2000 is not among those dropped, so the first output is the first packet pushed.
        uint16_t base = Parse(out[0]).seq;
        for (size_t i = 0; i < out.size(); ++i)
        {
            uint16_t renumbered = (uint16_t)(base + i);
            // Bytes 2 and 3 of an RTP header hold the sequence number, high byte first.
            expected[i][2] = (uint8_t)(renumbered >> 8);
            expected[i][3] = (uint8_t)renumbered;
            EXPECT_EQ(out[i], expected[i]) << "dropped " << dropped << ", output " << i;
        }
        g_object_unref(internal);
        gst_object_unref(dec);
        gst_object_unref(storage);
    }
}

TEST_F(FecGstCrossCheck, TheirRedDecodesHere)
{
    std::vector<MediaPacket> packets;
    std::vector<Bytes> out;
    {
        // With distance=1 each packet repeats the one before it. The first has none to repeat, and
        // allow-no-red-blocks lets it go out as RED with its own block alone.
        GstChain chain("rtpredenc pt=" + std::to_string(kRedPt) + " distance=1 allow-no-red-blocks=true");
        chain.Start();
        for (uint16_t i = 0; i < 6; ++i)
        {
            MediaPacket m = SimplePacket((uint16_t)(300 + i), 20 + 11 * i);
            m.payloadType = kMediaPt;
            m.timestamp = 48000u + 960u * i;
            packets.push_back(m);
            chain.Push(Wire(m));
        }
        out = chain.Finish();
    }
    ASSERT_EQ(out.size(), packets.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        Parsed p = Parse(out[i]);
        EXPECT_EQ(p.pt, kRedPt);
        ZelRedRtp red;
        ZelRedRtpConstruct(&red, allocator_.get());
        ZelDataBuffer in = BufferOf(p.payload, allocator_.get());
        ASSERT_TRUE(ZelRedRtpDecodeFromBuf(&red, &in)) << i;
        size_t blocks = ZelVectorSize(&red.blocks);
        ASSERT_EQ(blocks, i == 0 ? 1u : 2u) << i;
        // RED puts redundant blocks first and the packet's own data last, so the primary is the
        // last block whether there are one or two.
        const ZelRedRtpBlock* primary = red.blocks.begin + blocks - 1;
        EXPECT_EQ(primary->payloadType, kMediaPt);
        EXPECT_EQ(BytesOf(&primary->data), packets[i].payload);
        if (blocks == 2)
        {
            EXPECT_EQ(red.blocks.begin[0].payloadType, kMediaPt);
            // The offset is how far the repeated frame lies back in time, which is the step
            // between neighbouring timestamps.
            EXPECT_EQ(red.blocks.begin[0].timestampOffset, 960);
            EXPECT_EQ(BytesOf(&red.blocks.begin[0].data), packets[i - 1].payload);
        }
        ZelDataBufferDestruct(&in);
        ZelRedRtpDestruct(&red);
    }
}

TEST_F(FecGstCrossCheck, OurRedundantCopyComesOutThere)
{
    GstChain chain("rtpreddec pt=" + std::to_string(kRedPt));
    chain.Start();
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, allocator_.get());
    std::vector<MediaPacket> packets;
    const uint16_t dropped = 702;
    for (uint16_t i = 0; i < 5; ++i)
    {
        MediaPacket m = SimplePacket((uint16_t)(700 + i), 25 + 13 * i);
        m.payloadType = kMediaPt;
        m.timestamp = 96000u + 960u * i;
        packets.push_back(m);
        // Each RED packet carries the previous frame again, 960 ticks back.
        ZelRedRtpClearBlocks(&red);
        if (i > 0)
        {
            ZelDataBuffer previous = BufferOf(packets[i - 1].payload, allocator_.get());
            // The older frame has to be added before the current one, because the last block is
            // taken as the primary.
            ASSERT_TRUE(ZelRedRtpAddBlock(&red, kMediaPt, 960, &previous));
            ZelDataBufferDestruct(&previous);
        }
        ZelDataBuffer current = BufferOf(m.payload, allocator_.get());
        ASSERT_TRUE(ZelRedRtpAddBlock(&red, kMediaPt, 0, &current));
        ZelDataBufferDestruct(&current);
        const ZelDataBuffer* payload = ZelRedRtpEncodeToBuf(&red, 2);
        ASSERT_NE(payload, nullptr);
        // The carrier keeps the sequence number and timestamp of the frame. Its payload is a copy,
        // so reusing red for the next packet does not change it.
        MediaPacket carrier = m;
        carrier.payloadType = kRedPt;
        carrier.payload = BytesOf(payload);
        // 702 is built but not sent, and its frame survives only as the redundant block of 703.
        // That packet's timestamp of 98880 less 960 gives the expected 97920.
        if (m.seq != dropped)
            chain.Push(Wire(carrier));
    }
    ZelRedRtpDestruct(&red);
    std::vector<Bytes> out = chain.Finish();
    bool found = false;
    // Whatever comes out must match its original, looked up by sequence number, but only the
    // dropped packet is required to appear.
    for (const Bytes& wire : out)
    {
        Parsed p = Parse(wire);
        EXPECT_EQ(p.pt, kMediaPt);
        const MediaPacket& original = packets[(uint16_t)(p.seq - 700)];
        EXPECT_EQ(p.payload, original.payload) << p.seq;
        EXPECT_EQ(p.timestamp, original.timestamp) << p.seq; // the carrier's timestamp minus the offset
        found = found || p.seq == dropped;
    }
    EXPECT_TRUE(found);
}

} // namespace QUILO_UNITY_ID
} // namespace
