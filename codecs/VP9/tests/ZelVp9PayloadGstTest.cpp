/* The descriptor's buffer form against GStreamer's VP9 payloader and depayloader in this process: every
   payload rtpvp9pay makes of a vpxenc stream parses, and the frames rebuilt from the bytes after each
   descriptor are what rtpvp9depay rebuilds. */
#include "codecs/VP9/ZelVp9PayloadDescriptor.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "tests/support/GstAppPipeline.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

using gstapp::Bytes;
using gstapp::GstChunk;

// The skip sits in SetUp because gtest then never runs the test body, so no pipeline starts under
// the thread sanitizer. gst_init belongs to the suite: it has to come before any pipeline, and
// once is enough.
class Vp9PayloadGst : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void SetUp() override
    {
#ifdef ZEL_TEST_THREAD_SANITIZER
        GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    }
};

/* A buffer holding the bytes, its reference count and position readable afterwards. */
struct Held
{
    ZelDataBuffer buffer;
    // The position goes back to 0 after the write, so a parse starts at the first byte. The tests
    // also rely on that 0 when they check that parsing leaves the position alone.
    explicit Held(const Bytes& bytes)
    {
        ZelDataBufferConstruct(&buffer, (uint32_t)bytes.size(), ZelMallocAllocatorGetDefault());
        ZelDataBufferWriteBytes(&buffer, bytes.data(), (uint32_t)bytes.size());
        buffer.bitPos = 0;
    }
    ~Held() { ZelDataBufferDestruct(&buffer); }
};

// EXPECT is used because gtest's ASSERT macros return nothing and so cannot stand in a function
// with a result. A failed parse therefore marks the test failed, but the caller still goes on.
ZelVp9FrameHeaderInfo HeaderOf(const Bytes& frame)
{
    Held held(frame);
    ZelVp9FrameHeaderInfo info;
    EXPECT_NE(nullptr, ZelVp9FrameHeaderInfoParse(&info, &held.buffer));
    return info;
}

TEST_F(Vp9PayloadGst, PayloaderOutputParsesInEveryPictureIdModeAndRebuildsTheDepayloadersFrames)
{
    // No lag and no alternate reference frames give one coded frame for each source picture, which
    // the count of 12 below depends on.
    const std::vector<Bytes> stream = vp9test::MakeVpxencStream(
        320, 240, 12, "--rt --cpu-used=8 --lag-in-frames=0 --auto-alt-ref=0 --kf-max-dist=4");
    ASSERT_EQ(12u, stream.size()) << "vpxenc and ffmpeg make the test stream";
    std::vector<GstChunk> frames;
    // Frame type 0 is a VP9 key frame, so anything else is a delta. Times step by a thirtieth of a
    // second: frame 3 is at 100 ms.
    for (size_t n = 0; n < stream.size(); ++n)
        frames.push_back({stream[n], HeaderOf(stream[n]).frameType != 0, (GstClockTime)n * GST_SECOND / 30});
    // A second key frame matters because the scalability structure must be seen to come back in
    // mid-stream, not just on the first packet.
    ASSERT_FALSE(frames[4].delta) << "a key frame every four";

    struct Mode
    {
        const char* name;
        uint8_t i;
        // Serves both as the expected mask and as the wrap of the expected IDs: 127 is seven one
        // bits, 32767 fifteen.
        uint16_t maxPictureId;
    } modes[] = {{"none", 0, 0}, {"7-bit", 1, 127}, {"15-bit", 1, 32767}};
    for (const Mode& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        const std::vector<GstChunk> packets = gstapp::RunPipeline(
            std::string("appsrc name=src format=time caps=video/x-vp9,width=320,height=240,framerate=30/1 ! "
                        "rtpvp9pay pt=96 mtu=160 picture-id-mode=") +
                mode.name + " ! appsink name=sink sync=false",
            frames);
        // 12 frames must give more than 24 packets, so the run has packets that start a frame, end
        // one or do neither.
        ASSERT_GT(packets.size(), 2 * frames.size()) << "a small MTU splits every frame";

        std::vector<Bytes> rebuilt;
        Bytes assembled;
        int firstPictureId = -1;
        for (size_t k = 0; k < packets.size(); ++k)
        {
            SCOPED_TRACE(k);
            const gstapp::Rtp rtp = gstapp::ParseRtp(packets[k].bytes);
            Held payload(rtp.payload);
            // Read before the parse, as the parser must neither keep a reference to the block nor
            // move the buffer's position.
            const int32_t references = payload.buffer.block->refCount.load();
            ZelVp9PayloadDescriptor d;
            ASSERT_NE(nullptr, ZelVp9PayloadDescriptorParse(&d, &payload.buffer));
            EXPECT_EQ(references, payload.buffer.block->refCount.load());
            EXPECT_EQ(0u, payload.buffer.bitPos);
            EXPECT_EQ(d.descriptorLength, ZelVp9PayloadDescriptorGetLength(&d));
            // The number of frames finished so far is the index of the one being assembled. The
            // check stops an extra packet after the last frame from indexing past the input.
            ASSERT_LT(rebuilt.size(), frames.size());
            const GstChunk& frame = frames[rebuilt.size()];

            EXPECT_EQ(mode.i, d.I);
            if (d.I)
            {
                EXPECT_EQ(mode.maxPictureId, d.pictureIdMask);
                if (firstPictureId < 0)
                    firstPictureId = d.pictureId;
                // The payloader picks the first ID, so later ones are counted from it and wrapped.
                // In 7-bit mode a first ID of 120 makes frame 8 carry (120 + 8) & 127 = 0.
                EXPECT_EQ((firstPictureId + rebuilt.size()) & mode.maxPictureId, d.pictureId);
            }
            // Assembled bytes are cleared at each frame end, so empty means that this packet must
            // begin a frame.
            EXPECT_EQ(assembled.empty(), (bool)d.B);
            EXPECT_EQ(rtp.marker, (bool)d.E);
            EXPECT_EQ(!frame.delta && d.B, (bool)d.V)
                << "the structure comes with a key frame's first packet";
            if (d.V)
            {
                // Fatal, because the sizes below are only meaningful when the structure carries
                // them.
                ASSERT_EQ(1, d.Y);
                EXPECT_EQ(320, d.width[0]);
                EXPECT_EQ(240, d.height[0]);
            }
            if (d.B)
            {
                // The header parsed through the descriptor must match, byte for byte, the one
                // parsed straight from the encoder's frame.
                const ZelVp9FrameHeaderInfo expected = HeaderOf(frame.bytes);
                EXPECT_EQ(0, memcmp(&expected, &d.frameHeaderInfo, sizeof expected));
            }
            // Must hold before the insert, whose start iterator would otherwise lie beyond the
            // payload's end.
            ASSERT_LE(d.descriptorLength, rtp.payload.size());
            assembled.insert(assembled.end(), rtp.payload.begin() + d.descriptorLength, rtp.payload.end());
            if (d.E)
            {
                rebuilt.push_back(assembled);
                assembled.clear();
            }
        }
        // Leftover bytes would mean that the last packet did not end its frame.
        EXPECT_TRUE(assembled.empty());

        const std::vector<GstChunk> depayloaded =
            gstapp::RunPipeline("appsrc name=src format=time "
                                "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP9,"
                                "payload=96 ! rtpvp9depay ! appsink name=sink sync=false",
                                packets);
        // Fatal so that the loop can index both lists. The frames list is long enough too, since
        // rebuilt never outgrows it above.
        ASSERT_EQ(depayloaded.size(), rebuilt.size());
        for (size_t n = 0; n < rebuilt.size(); ++n)
        {
            EXPECT_EQ(depayloaded[n].bytes, rebuilt[n]) << "frame " << n;
            // Comparing with the encoder's own bytes as well catches a loss that both rebuilding
            // paths share.
            EXPECT_EQ(frames[n].bytes, rebuilt[n]) << "frame " << n;
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
