/*
 * Tests redundant audio: the RED encoder packs the current block of an inner codec with earlier
 * ones, and the RED decoder uses those earlier blocks to fill gaps. Encoder tests send voice and
 * parse the resulting packets back into blocks, while receive tests build payloads by hand and
 * count the decoded frames. A last test joins both directions with OPUS inside. Inner codecs are
 * found through the fixture's codec table, so they must be registered there before a RED object is
 * constructed.
 */
#include "codecs/plugins/ZelRedPlugIn.h"
#include "Zel/Client/ZelCodecTable.h"
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelPcmuPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace plugintest;

struct Block
{
    uint8_t payloadType;
    // How far the block's timestamp lies before the packet's own; 0 marks the primary block.
    uint16_t offset;
    std::string bytes;
};

// Parses a RED payload into blocks in wire order, oldest first and the primary last. A payload
// that does not parse gives an empty vector, which the callers' size checks then catch.
std::vector<Block> Blocks(const std::string& payload, ZelAllocator* allocator)
{
    ZelDataBuffer buffer;
    ZelDataBufferConstruct(&buffer, (uint32_t)payload.size(), allocator);
    memcpy(buffer.data, payload.data(), payload.size());
    ZelDataBufferSetSize(&buffer, (uint32_t)payload.size());
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, allocator);
    std::vector<Block> out;
    if (ZelRedRtpDecodeFromBuf(&red, &buffer))
        for (size_t i = 0; i < ZelVectorSize(&red.blocks); ++i)
        {
            const ZelRedRtpBlock& b = red.blocks.begin[i];
            // The bytes are copied into a string, because the parsed blocks and the buffer are
            // destructed before the function returns.
            out.push_back(
                {b.payloadType, b.timestampOffset, std::string((const char*)b.data.data, b.data.size)});
        }
    ZelRedRtpDestruct(&red);
    ZelDataBufferDestruct(&buffer);
    return out;
}

// The reverse of Blocks: encodes the blocks in the order given, so the caller has to put the
// primary last with offset 0.
std::string RedPayload(const std::vector<Block>& blocks, ZelAllocator* allocator)
{
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, allocator);
    for (const Block& b : blocks)
    {
        ZelDataBuffer data;
        ZelDataBufferConstruct(&data, (uint32_t)b.bytes.size(), allocator);
        memcpy(data.data, b.bytes.data(), b.bytes.size());
        ZelDataBufferSetSize(&data, (uint32_t)b.bytes.size());
        ZelRedRtpAddBlock(&red, b.payloadType, b.offset, &data);
        ZelDataBufferDestruct(&data);
    }
    const ZelDataBuffer* out = ZelRedRtpEncodeToBuf(&red, (uint32_t)blocks.size());
    // Copied out before red is destructed, since the encoded buffer is reached through it and is
    // not released separately.
    std::string bytes((const char*)out->data, out->size);
    ZelRedRtpDestruct(&red);
    return bytes;
}

struct RedPlugIn : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelCodecTable table;
    ZelRedPlugInContext context = {};
    int encoderCategory = -1;
    void SetUp() override
    {
        ASSERT_TRUE(ZelRedPlugInInitialize());
        // Looked up after the initialize call, which is what registers the category.
        encoderCategory = ZelLogFindCategory("ZelRedEncoderPlugIn");
        ZelCodecTableConstruct(&table, allocator.get());
        ZelCodecTableSetEncoder(&table, "PCMU", ZelPcmuEncoderPlugInGetOps(), nullptr);
        ZelCodecTableSetDecoder(&table, "PCMU", ZelPcmuDecoderPlugInGetOps(), nullptr);
        context.codecTable = &table;
        // One entry per binding. Both are 0 because the depth-two test binds PCMU twice.
        context.payloadTypes[0] = 0;
        context.payloadTypes[1] = 0;
    }
    void TearDown() override
    {
        ZelCodecTableDestruct(&table);
        ZelRedPlugInUninitialize();
    }
    // Builds a "red" medium whose number of bindings sets how many blocks the encoder puts in a
    // packet. The caller must destruct the result.
    ZelSharedPtr RedMedium(uint32_t rate, std::initializer_list<std::pair<const char*, uint32_t>> bindings)
    {
        ZelSharedPtr red = Medium("red", rate, 1, allocator.get());
        for (const auto& b : bindings)
        {
            ZelSharedPtr binding = Medium(b.first, b.second, 1, allocator.get());
            ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&red)->associatedFormats, &binding);
            ZelSharedPtrDestruct(&binding);
        }
        return red;
    }
};

// The 120 ms of voice go in as six 20 ms frames and come out as three packets of 320 samples, or
// 40 ms. RED thus gathers two input frames per block, where plain PCMU sends one packet per frame.
TEST_F(RedPlugIn, OneBindingSendsEachFrameAloneWithoutRedundancy)
{
    ZelSharedPtr red = RedMedium(8000, {{"PCMU", 8000}});
    Encoder encoder(ZelRedEncoderPlugInGetOps(), &red, &context, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    ASSERT_TRUE(encoder.Send(Voice(8000, 120), 8000, 1, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 3u);
    for (const Packet& p : encoder.sink.packets)
    {
        std::vector<Block> blocks = Blocks(p.bytes, allocator.get());
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].offset, 0u);
        EXPECT_EQ(blocks[0].payloadType, 0u);
        EXPECT_EQ(blocks[0].bytes.size(), 320u);
        EXPECT_EQ(p.info.timestampIncrement, 320u);
    }
    /* The rates are the inner encoders' sums. */
    EXPECT_EQ(encoder.ops->GetNominalBitRate(encoder.object), 89600u);
    ZelSharedPtrDestruct(&red);
}

// The 160 ms of voice make four 40 ms blocks. The first only fills the history, so the remaining
// three give three packets. The preferred rate counts both inner encoders, 2 * 89600 = 179200.
TEST_F(RedPlugIn, DepthTwoReusesThePreviousPrimaryAsTheRedundantBlock)
{
    ZelSharedPtr red = RedMedium(8000, {{"PCMU", 8000}, {"PCMU", 8000}});
    Encoder encoder(ZelRedEncoderPlugInGetOps(), &red, &context, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    EXPECT_EQ(encoder.ops->GetPreferredBitRate(encoder.object), 2u * 89600u);
    std::vector<int16_t> voice = Voice(8000, 160);
    ASSERT_TRUE(
        encoder.Send(std::vector<int16_t>(voice.begin(), voice.begin() + 320), 8000, 1, 40, allocator.get()));
    EXPECT_TRUE(encoder.sink.packets.empty()); /* the history is not full yet */
    ASSERT_TRUE(
        encoder.Send(std::vector<int16_t>(voice.begin() + 320, voice.end()), 8000, 1, 40, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 3u);
    std::vector<std::vector<Block>> packets;
    for (const Packet& p : encoder.sink.packets)
    {
        packets.push_back(Blocks(p.bytes, allocator.get()));
        ASSERT_EQ(packets.back().size(), 2u);
    }
    // Starts at 1 because the first packet has no earlier packet to compare with. Block 0 is the
    // redundant one and must equal the previous primary, 320 samples back.
    for (size_t i = 1; i < packets.size(); ++i)
    {
        EXPECT_EQ(packets[i][0].bytes, packets[i - 1][1].bytes) << i;
        EXPECT_EQ(packets[i][0].offset, 320u) << i;
        EXPECT_EQ(packets[i][1].offset, 0u) << i;
        // Guards the equality above: if the voice repeated itself from block to block, a wrongly
        // chosen block would match as well.
        EXPECT_NE(packets[i][1].bytes, packets[i][0].bytes) << i;
    }
    ZelSharedPtrDestruct(&red);
}

TEST_F(RedPlugIn, BindingsMustRunAtTheRedRateAndBeRegistered)
{
    struct Case
    {
        const char* binding;
        uint32_t rate;
        const char* message;
    } cases[] = {
        {"PCMU", 16000, "RED Sample Rate of 8000 does not match 16000 PCMU encoder"},
        {"G722", 8000, "No encoder plug-in registered for binding G722"},
    };
    for (const Case& c : cases)
    {
        // Must exist before the encoder is constructed in order to catch its message. It listens
        // only to the encoder's category at error level.
        ZelLogCapture errors(encoderCategory, {ZEL_LOGLEVEL_ERROR});
        // The first binding is valid, so it is the second that makes the whole construction fail.
        ZelSharedPtr red = RedMedium(8000, {{"PCMU", 8000}, {c.binding, c.rate}});
        Encoder encoder(ZelRedEncoderPlugInGetOps(), &red, &context, allocator.get());
        EXPECT_EQ(encoder.object, nullptr);
        ASSERT_EQ(errors.Messages().size(), 1u);
        EXPECT_EQ(errors.Messages()[0], c.message);
        Decoder decoder(ZelRedDecoderPlugInGetOps(), &red, &context, allocator.get());
        EXPECT_EQ(decoder.object, nullptr);
        ZelSharedPtrDestruct(&red);
    }
}

// Keeps one decoder alive through each test. It has a single binding but is fed three-block
// packets, so the number of redundant blocks it handles comes from the payload, not from the
// bindings.
struct RedReceive : RedPlugIn
{
    ZelSharedPtr red;
    std::unique_ptr<Decoder> decoder;
    void SetUp() override
    {
        RedPlugIn::SetUp();
        red = RedMedium(8000, {{"PCMU", 8000}});
        decoder.reset(new Decoder(ZelRedDecoderPlugInGetOps(), &red, &context, allocator.get()));
        ASSERT_NE(decoder->object, nullptr);
    }
    void TearDown() override
    {
        // The decoder goes first, since it was built from the medium and from a context pointing
        // at the codec table, which the base TearDown destructs.
        decoder.reset();
        ZelSharedPtrDestruct(&red);
        RedPlugIn::TearDown();
    }
    /* Three 320-sample PCMU blocks whose bytes name the packet they were first sent in. */
    std::string Packet3(uint16_t sequence)
    {
        // Packet 0x13, for example, holds bytes of 0x11 at offset 640, 0x12 at offset 320 and 0x13
        // as the primary.
        return RedPayload({{0, 640, std::string(320, (char)(sequence - 2))},
                           {0, 320, std::string(320, (char)(sequence - 1))},
                           {0, 0, std::string(320, (char)sequence)}},
                          allocator.get());
    }
    // A block repeats a single byte, so the first sample of a frame is enough to tell which packet
    // its audio was first sent in.
    std::vector<int16_t> FirstSamples()
    {
        std::vector<int16_t> out;
        for (const Frame& f : decoder->sink.frames)
            out.push_back(f.in16[0]);
        return out;
    }
    // Turns a mu-law code into its linear sample, so that expected values can be written as packet
    // numbers. The tables are built and released on every call.
    static int16_t Sample(uint8_t code)
    {
        ZelAudioG711Tables tables;
        ZelAudioG711TablesConstruct(&tables, ZelAllocatorGetDefault());
        int16_t value = tables.muLaw[code];
        ZelAudioG711TablesDestruct(&tables);
        return value;
    }
};

TEST_F(RedReceive, RedundantBlocksFillOnlyTheGapsTheSequenceShows)
{
    ASSERT_TRUE(decoder->Decode(Packet3(0x10), 0x10, 32000));
    EXPECT_EQ(decoder->sink.frames.size(), 1u); /* the first packet gives its primary only */
    ASSERT_TRUE(decoder->Decode(Packet3(0x11), 0x11, 32320));
    EXPECT_EQ(decoder->sink.frames.size(), 2u);
    ASSERT_TRUE(decoder->Decode(Packet3(0x13), 0x13, 32960)); /* 0x12 lost */
    // One packet is missing, so only the block at offset 320 is used; the one at 640 repeats 0x11,
    // which was already delivered. The recovered frame comes before the primary, raising the count
    // from 2 to 4.
    ASSERT_EQ(decoder->sink.frames.size(), 4u);
    std::vector<int16_t> expected = {Sample(0x10), Sample(0x11), Sample(0x12), Sample(0x13)};
    EXPECT_EQ(FirstSamples(), expected);
    /* A marked packet gives its primary only, whatever was lost. */
    ASSERT_TRUE(decoder->Decode(Packet3(0x20), 0x20, 40000, true));
    // Twelve packets, 0x14 to 0x1f, are missing before this one, yet the mark keeps its redundant
    // blocks from being used.
    EXPECT_EQ(decoder->sink.frames.size(), 5u);
    /* Late packets are dropped; a payload that is no RED payload is refused. */
    EXPECT_FALSE(decoder->Decode(Packet3(0x1f), 0x1f, 39680));
    // Sequence 0x21 is next in order, so lateness plays no part here. The single byte announces a
    // further block header that never follows.
    EXPECT_FALSE(decoder->Decode(std::string("\x80", 1), 0x21, 40320));
    EXPECT_EQ(decoder->sink.frames.size(), 5u);
}

// Type 9 has no binding. The loss of packet 2 would call for the redundant block of packet 3, but
// that block is skipped without failing the packet, so only the two primaries arrive.
TEST_F(RedReceive, BlocksOfAnUnknownPayloadTypeAreSkipped)
{
    std::string payload =
        RedPayload({{9, 320, std::string(320, 1)}, {0, 0, std::string(320, 2)}}, allocator.get());
    ASSERT_TRUE(decoder->Decode(payload, 1, 0));
    ASSERT_TRUE(decoder->Decode(payload, 3, 640));
    EXPECT_EQ(decoder->sink.frames.size(), 2u);
}

TEST_F(RedPlugIn, AnOpusInnerCodecRunsAtFortyEightKilohertz)
{
    ZelCodecTableSetEncoder(&table, "OPUS", ZelOpusEncoderPlugInGetOps(), nullptr);
    ZelCodecTableSetDecoder(&table, "OPUS", ZelOpusDecoderPlugInGetOps(), nullptr);
    // Both bindings are OPUS, so both entries take the same payload type. It is set before
    // construction, like the table entries above.
    context.payloadTypes[0] = context.payloadTypes[1] = 111;
    ZelSharedPtr red = RedMedium(48000, {{"OPUS", 48000}, {"OPUS", 48000}});
    Encoder encoder(ZelRedEncoderPlugInGetOps(), &red, &context, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    ASSERT_TRUE(encoder.Send(Voice(48000, 200), 48000, 1, 20, allocator.get()));
    // The 200 ms make five 40 ms blocks, and the first only fills the history, leaving four
    // packets.
    ASSERT_EQ(encoder.sink.packets.size(), 4u);
    Decoder decoder(ZelRedDecoderPlugInGetOps(), &red, &context, allocator.get());
    ASSERT_NE(decoder.object, nullptr);
    uint32_t timestamp = 0;
    for (size_t i = 0; i < encoder.sink.packets.size(); ++i)
    {
        // Advanced for the dropped packet as well, so that packet 3 keeps its true timestamp and
        // shows a real gap.
        timestamp += encoder.sink.packets[i].info.timestampIncrement;
        if (i != 2)
            ASSERT_TRUE(decoder.Decode(encoder.sink.packets[i].bytes, (uint16_t)i, timestamp));
    }
    /* Packet 2 comes back from packet 3's redundant block. */
    ASSERT_EQ(decoder.sink.frames.size(), 4u);
    // 1920 samples are 40 ms at 48000 Hz, and the recovered frame must be as long as the others.
    for (const Frame& f : decoder.sink.frames)
        EXPECT_EQ(f.samples.size(), 1920u);
    ZelSharedPtrDestruct(&red);
}

} // namespace QUILO_UNITY_ID
} // namespace
