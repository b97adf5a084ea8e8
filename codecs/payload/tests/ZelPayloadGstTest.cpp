/* The payload helpers against GStreamer's H.264 and VP9 payloaders and depayloaders in this process:
   what they send parses here into what they were given, and what we send they take back unchanged. */
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelVp9Payload.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "codecs/payload/tests/PayloadTestSupport.h"
#include "tests/support/GstAppPipeline.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;
using gstapp::GstChunk;
using gstapp::ParseRtp;
using gstapp::Rtp;
using gstapp::RtpPacket;
using gstapp::RunPipeline;

// The low five bits of the first byte are the H.264 unit type, and 9 is the access unit delimiter.
// A payloader or depayloader may add or drop delimiters without changing the picture, so both
// sides of a comparison go through this filter. Empty units are dropped as well, so callers can
// read the first byte of whatever is left.
std::vector<Bytes> WithoutDelimiters(const std::vector<Bytes>& units)
{
    std::vector<Bytes> out;
    for (const Bytes& u : units)
        if (!u.empty() && (u[0] & 0x1F) != 9)
            out.push_back(u);
    return out;
}

class PayloadGst : public ::testing::Test
{
  protected:
    // Runs once for the whole suite: GStreamer has to be initialised before the first pipeline is
    // built, and the payload module is paired with its uninitialisation in TearDownTestSuite.
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        ZelH264PayloadModuleInitialize();
    }
    static void TearDownTestSuite() { ZelH264PayloadModuleUninitialize(); }
    // A skip raised here keeps the test body from running, so under the thread sanitizer no
    // pipeline is started by the tests.
    void SetUp() override
    {
#ifdef ZEL_TEST_THREAD_SANITIZER
        GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    }

    /* Eight access units of a 320x240 picture from the H.264 encoder. */
    static std::vector<GstChunk> H264AccessUnits()
    {
        // With alignment=au each buffer that reaches the sink is one whole access unit, so eight
        // input pictures give the eight chunks the tests assert before they use them as frames.
        return RunPipeline(
            "videotestsrc num-buffers=8 pattern=ball ! "
            "video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! openh264enc ! "
            "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=sink sync=false");
    }
};

TEST_F(PayloadGst, H264PayloaderPacketsParseIntoTheUnits)
{
    const std::vector<GstChunk> aus = H264AccessUnits();
    ASSERT_EQ(8u, aus.size());
    // The units of all access units in one flat list: the comparison at the end checks content and
    // order, not which access unit a unit came from.
    std::vector<Bytes> original;
    for (const GstChunk& au : aus)
        for (const Bytes& u : WithoutDelimiters(SplitAnnexB(au.bytes)))
            original.push_back(u);
    struct Case
    {
        const char* name;
        const char* properties;
        uint32_t packetType; /* must be seen */
    } cases[] = {
        {"aggregated", "aggregate-mode=zero-latency mtu=1400", ZEL_H264_PACKET_STAP_A},
        {"fragmented", "mtu=100", ZEL_H264_PACKET_FU_A},
    };
    for (const Case& c : cases)
    {
        // config-interval=0 keeps the payloader from inserting parameter sets of its own, which
        // would show up as units absent from the original list. The small MTU of the second case
        // forces slices to be split.
        const std::vector<GstChunk> packets = RunPipeline(
            std::string(
                "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,"
                "alignment=au,width=320,height=240,framerate=30/1 ! rtph264pay pt=96 config-interval=0 ") +
                c.properties + " ! appsink name=sink sync=false",
            aus);
        std::vector<Bytes> units;
        // Collects one fragmented unit across packets, so it has to live outside the packet loop.
        Bytes pending;
        uint32_t seen = 0;
        for (const GstChunk& packet : packets)
        {
            PayloadBytes payload(ParseRtp(packet.bytes).payload);
            const uint32_t type = ZelH264RtpPacketGetType(&payload.buffer);
            seen += type == c.packetType;
            // A single unit packet has no payload header of its own: the payload is the unit,
            // first byte included.
            if (type == ZEL_H264_PACKET_SINGLE_VCL || type == ZEL_H264_PACKET_SINGLE_NON_VCL)
                units.push_back(BytesOf(&payload.buffer));
            else if (type == ZEL_H264_PACKET_STAP_A)
            {
                NalList l;
                ASSERT_TRUE(ZelH264RtpPacketParseStapA(&payload.buffer, &l.nals)) << c.name;
                for (const Bytes& u : l.Units())
                    units.push_back(u);
            }
            else
            {
                // Only the four types handled here are accepted; another type stops the test
                // instead of being passed over.
                ASSERT_EQ(ZEL_H264_PACKET_FU_A, type) << c.name;
                PayloadBytes fragment({});
                uint8_t s = 0, e = 0, header = 0;
                ASSERT_TRUE(ZelH264RtpPacketParseFuA(&payload.buffer, &fragment.buffer, &s, &e, &header));
                // The unit's header byte does not travel in the fragment data but is rebuilt by
                // the parser, so the start fragment puts it in front. This assignment also
                // discards the previous unit, which is why nothing is cleared after an end
                // fragment.
                if (s)
                    pending = Bytes{header};
                pending.insert(pending.end(), fragment.buffer.data,
                               fragment.buffer.data + fragment.buffer.size);
                if (e)
                    units.push_back(pending);
            }
        }
        // Guards against an empty success: a payloader that never chose the packet type of this
        // case would leave its parser untested while the units still matched.
        EXPECT_LT(0u, seen) << c.name;
        EXPECT_EQ(original, WithoutDelimiters(units)) << c.name;
    }
}

/* Parameter sets in a STAP-A, large units in FU-A fragments of 200 bytes, the rest alone. */
std::vector<Bytes> OurH264Payloads(const std::vector<Bytes>& units)
{
    std::vector<Bytes> payloads;
    NalList parameterSets;
    for (const Bytes& u : units)
    {
        // Reads the first byte unchecked, so the units must not be empty; WithoutDelimiters sees
        // to that for the caller here.
        const uint8_t type = u[0] & 0x1F;
        PayloadBytes unit(u);
        if (type == 7 || type == 8)
        {
            ZelVectorPushBack(&parameterSets.nals, &unit.buffer);
            continue;
        }
        // Held parameter sets go out just before the next unit of another kind, which keeps them
        // ahead of the slices that refer to them. A list must therefore not end with a parameter
        // set, as only a following unit triggers the packet.
        if (ZelVectorSize(&parameterSets.nals) != 0)
        {
            PayloadBytes stap({});
            EXPECT_TRUE(ZelH264RtpPacketBuildStapA(&parameterSets.nals, &stap.buffer,
                                                   ZelMallocAllocatorGetDefault()));
            payloads.push_back(BytesOf(&stap.buffer));
            ZelVectorClear(&parameterSets.nals);
        }
        if (u.size() <= 200)
        {
            payloads.push_back(u);
            continue;
        }
        // Ranges are offsets into the unit with its header byte counted. FU-A carries that byte in
        // its own two header bytes, so the first range of 200 and the later ones of 199 each hold
        // 199 bytes of body. A unit of 500 bytes is cut into 0-200, 200-399 and 399-500.
        for (uint32_t start = 0; start < u.size(); start = start == 0 ? 200 : start + 199)
        {
            const uint32_t end = std::min<uint32_t>((uint32_t)u.size(), start == 0 ? 200 : start + 199);
            PayloadBytes fu({});
            EXPECT_TRUE(ZelH264RtpPacketBuildFuA(&unit.buffer, start, end, &fu.buffer,
                                                 ZelMallocAllocatorGetDefault()));
            payloads.push_back(BytesOf(&fu.buffer));
        }
    }
    return payloads;
}

TEST_F(PayloadGst, OurH264PacketsComeBackFromTheDepayloader)
{
    const std::vector<GstChunk> aus = H264AccessUnits();
    ASSERT_EQ(8u, aus.size());
    std::vector<GstChunk> packets;
    std::vector<Bytes> original;
    // Starts close to the top so that the 16-bit number wraps early: the seventh packet gets 0,
    // and the depayloader must not take that for a loss.
    uint16_t seq = 65530;
    int stapA = 0, fuA = 0;
    for (size_t n = 0; n < aus.size(); ++n)
    {
        const std::vector<Bytes> units = WithoutDelimiters(SplitAnnexB(aus[n].bytes));
        original.insert(original.end(), units.begin(), units.end());
        const std::vector<Bytes> payloads = OurH264Payloads(units);
        for (size_t k = 0; k < payloads.size(); ++k)
        {
            stapA += (payloads[k][0] & 0x1F) == 24;
            fuA += (payloads[k][0] & 0x1F) == 28;
            // The clock runs at 90000 Hz, so a picture at 30 per second lasts 3000 ticks. All
            // packets of an access unit share the timestamp and only the last has the marker,
            // which is how the receiver finds the unit's end.
            packets.push_back(RtpPacket(seq++, (uint32_t)(3000 * n), k + 1 == payloads.size(), payloads[k]));
        }
    }
    // Both packet forms must have been produced, or the comparison below would say nothing about
    // them.
    EXPECT_LT(0, stapA);
    EXPECT_LT(0, fuA);
    const std::vector<GstChunk> out =
        RunPipeline("appsrc name=src format=time caps=application/x-rtp,media=video,clock-rate=90000,"
                    "encoding-name=H264,payload=96 ! rtph264depay ! "
                    "video/x-h264,stream-format=byte-stream,alignment=au ! "
                    "appsink name=sink sync=false",
                    packets);
    std::vector<Bytes> units;
    for (const GstChunk& c : out)
        for (const Bytes& u : SplitAnnexB(c.bytes))
            units.push_back(u);
    EXPECT_EQ(original, WithoutDelimiters(units));
}

/* VP9 frames of a 320x240 picture, a key frame every 4. */
std::vector<GstChunk> Vp9Frames()
{
    return RunPipeline(
        "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,format=I420,width=320,height=240,"
        "framerate=30/1 ! vp9enc deadline=1 keyframe-max-dist=4 ! appsink name=sink sync=false");
}

TEST_F(PayloadGst, Vp9PayloaderDescriptorsParse)
{
    const std::vector<GstChunk> frames = Vp9Frames();
    ASSERT_EQ(10u, frames.size());
    const std::vector<GstChunk> packets =
        RunPipeline("appsrc name=src format=time caps=video/x-vp9,width=320,height=240,framerate=30/1 ! "
                    "rtpvp9pay pt=96 mtu=400 picture-id-mode=15-bit ! appsink name=sink sync=false",
                    frames);
    // More packets than frames means that at least one frame was split, so continuation packets
    // are parsed too.
    ASSERT_LT(frames.size(), packets.size());
    // Index of the frame being put together; it moves on only at a packet with E set, so a missing
    // end mark upsets the checks of the packets that follow.
    size_t frame = 0;
    Bytes assembled;
    // The payloader chooses the first picture ID, so it is learnt from the first packet; -1 means
    // not yet known.
    int firstPictureId = -1;
    for (size_t k = 0; k < packets.size(); ++k)
    {
        const Rtp rtp = ParseRtp(packets[k].bytes);
        PayloadBytes payload(rtp.payload);
        ZelVp9PayloadDescriptor d;
        ASSERT_NE(nullptr, ZelVp9PayloadDescriptorParseBits(&d, &payload.buffer)) << k;
        ASSERT_LT(frame, frames.size());
        EXPECT_EQ(32767, d.pictureIdMask);
        if (firstPictureId < 0)
            firstPictureId = d.pictureId;
        // Picture IDs count frames modulo 32768: with a first ID of 32765, frame 5 has 32770 &
        // 0x7FFF = 2.
        EXPECT_EQ((firstPictureId + frame) & 0x7FFF, d.pictureId) << k;
        // B has to be set exactly when nothing of the current frame has been collected yet.
        EXPECT_EQ(assembled.empty(), (bool)d.B) << k;
        EXPECT_EQ(rtp.marker, (bool)d.E) << k;
        EXPECT_EQ(!frames[frame].delta && d.B, (bool)d.V)
            << "the structure comes with a key frame's first packet";
        if (d.V)
        {
            EXPECT_EQ(1, d.N_S);
            // Stops here without Y, since the sizes read next are present in the structure only
            // when Y is set.
            ASSERT_EQ(1, d.Y);
            EXPECT_EQ(320, d.width[0]);
            EXPECT_EQ(240, d.height[0]);
        }
        if (d.B)
        {
            // The header fields read from the first packet must equal those read from the complete
            // frame, so the cut at the MTU makes no difference to them.
            ZelVp9FrameHeaderInfo info;
            PayloadBytes whole(frames[frame].bytes);
            ASSERT_NE(nullptr, ZelVp9FrameHeaderInfoParseBits(&info, &whole.buffer));
            EXPECT_EQ(0, memcmp(&info, &d.frameHeaderInfo, sizeof info)) << k;
            EXPECT_EQ(frames[frame].delta ? 1 : 0, d.frameHeaderInfo.frameType) << k;
        }
        // The frame data begins right after the descriptor, whose length varies with its optional
        // fields; a wrong length shows as a mismatch when the frame is complete.
        assembled.insert(assembled.end(), rtp.payload.begin() + d.descriptorLength, rtp.payload.end());
        if (d.E)
        {
            EXPECT_EQ(frames[frame].bytes, assembled) << "frame " << frame;
            assembled.clear();
            ++frame;
        }
    }
    // Also proves that the last frame was closed by its end mark.
    EXPECT_EQ(frames.size(), frame);
}

TEST_F(PayloadGst, OurVp9DescriptorsPassTheDepayloaderAndEveryFrameDecodes)
{
    const std::vector<GstChunk> frames = Vp9Frames();
    ASSERT_EQ(10u, frames.size());
    struct Case
    {
        const char* name;
        bool layerIndices, flexible, structure;
    } cases[] = {
        {"picture ID only", false, false, false},
        {"non-flexible layer indices", true, false, false},
        {"flexible with references", true, true, false},
        {"scalability structure on key frames", true, false, true},
    };
    for (const Case& c : cases)
    {
        std::vector<GstChunk> packets;
        uint16_t seq = 100;
        for (size_t n = 0; n < frames.size(); ++n)
        {
            const Bytes& f = frames[n].bytes;
            // Cuts the frame into pieces of 300 bytes. A frame of 700 bytes gives pieces at 0, 300
            // and 600: B is set on the first, E on the third because 600 + 300 >= 700, and the
            // third takes 100 bytes.
            for (size_t at = 0; at < f.size(); at += 300)
            {
                ZelVp9PayloadDescriptor d;
                memset(&d, 0, sizeof d);
                d.I = 1;
                // Frame 7 has ID 32767 and frame 8 has 0, so the 15-bit wrap falls inside the ten
                // frames.
                d.pictureId = (uint16_t)(32760 + n) & 0x7FFF;
                d.P = frames[n].delta;
                d.B = at == 0;
                d.E = at + 300 >= f.size();
                d.L = c.layerIndices;
                d.F = c.flexible;
                // These values are filled in for every case, but in the VP9 payload format
                // TL0PICIDX goes with layer indices in non-flexible mode, and the reference
                // differences with flexible mode on a predicted frame.
                d.TL0PICIDX = (uint8_t)n;
                d.pDiffCount = 1;
                d.pDiff[0] = 1;
                d.V = c.structure && !frames[n].delta && d.B;
                d.N_S = 1;
                d.Y = 1;
                d.width[0] = 320;
                d.height[0] = 240;
                PayloadBytes payload({});
                // Room for 300 bytes of frame data and 100 for the descriptor, reserved before
                // either is written.
                ZelDataBufferEnsureExclusiveCapacityDiscard(&payload.buffer, 400,
                                                            ZelMallocAllocatorGetDefault());
                // Size and bit position start at zero so that the descriptor opens the payload and
                // the frame bytes follow it directly.
                payload.buffer.size = payload.buffer.bitPos = 0;
                ASSERT_TRUE(ZelVp9PayloadDescriptorWrite(&d, &payload.buffer));
                const size_t take = std::min<size_t>(300, f.size() - at);
                ZelDataBufferWriteBytes(&payload.buffer, f.data() + at, (uint32_t)take);
                packets.push_back(RtpPacket(seq++, (uint32_t)(3000 * n), d.E, BytesOf(&payload.buffer)));
            }
        }
        const std::vector<GstChunk> decoded = RunPipeline(
            "appsrc name=src format=time "
            "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP9,"
            "payload=96 ! rtpvp9depay ! vp9dec ! video/x-raw,format=I420 ! appsink name=sink sync=false",
            packets);
        ASSERT_EQ(frames.size(), decoded.size()) << c.name;
        // I420 holds a full luma plane and two quarter-size chroma planes: 76800 * 3 / 2 = 115200
        // bytes. Only the number and size of the pictures are checked, not their pixels.
        for (const GstChunk& picture : decoded)
            EXPECT_EQ(320u * 240u * 3 / 2, picture.bytes.size()) << c.name;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
