#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;

class ZelRtpExtensionHeader : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
        gst_init(nullptr, nullptr);
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override
    {
        ZelRtpExtensionHeaderParserConstruct(&parser_);
        ZelRtpExtensionHeaderParserAddOwnHandlers(&parser_);
        ASSERT_NE(ZelMediaPayloadConstruct(&payload_, allocator_.get()), nullptr);
    }
    void TearDown() override { ZelMediaPayloadDestruct(&payload_); }

    ZelBool Parse(const Bytes& data)
    {
        ZelDataBuffer buffer;
        ZelDataBufferConstruct(&buffer, (uint32_t)data.size(), allocator_.get());
        if (!data.empty())
            memcpy(buffer.data, data.data(), data.size());
        buffer.size = (uint32_t)data.size();
        ZelBool result = ZelRtpExtensionHeaderParserParseExtension(&parser_, &buffer, &payload_);
        ZelDataBufferDestruct(&buffer);
        return result;
    }

    /* Item bytes by code, in insertion order. */
    std::map<std::string, Bytes> Items()
    {
        std::map<std::string, Bytes> out;
        for (auto* n = ZelHashMapBegin(&payload_.items); n != ZelHashMapEnd(&payload_.items); n = n->next)
        {
            const ZelDataBuffer* b = &n->element.value.buffer;
            out[std::string((const char*)&n->element.key, 4)] = Bytes(b->data, b->data + b->size);
        }
        return out;
    }

    template <typename T>
    T Item(uint32_t code)
    {
        T value;
        memset(&value, 0xEE, sizeof(value));
        ZelMediaPayloadItem* item = ZelMediaPayloadFind(&payload_, code);
        EXPECT_NE(item, nullptr);
        if (item != nullptr && item->buffer.size == sizeof(T))
            memcpy(&value, item->buffer.data, sizeof(T));
        return value;
    }

    /* What the five items of one parsed block hold. */
    struct Expected
    {
        uint8_t level, voiceActivity;
        uint32_t rtt, sendTime, sequence;
        std::string identifier;
        Bytes generation;
    };

    void ExpectOwnItems(const Expected& e)
    {
        ZelRtpExtensionEnergy energy = Item<ZelRtpExtensionEnergy>(ZEL_MEDIAPAYLOAD_ENERGY);
        EXPECT_EQ(energy.level, e.level);
        EXPECT_EQ(energy.voiceActivity, e.voiceActivity);
        ZelRtpExtensionTfrc tfrc = Item<ZelRtpExtensionTfrc>(ZEL_MEDIAPAYLOAD_TFRC);
        EXPECT_EQ(tfrc.rtt, e.rtt);
        EXPECT_EQ(tfrc.sendTime, e.sendTime);
        EXPECT_EQ(Item<ZelRtpExtensionSessionSeq>(ZEL_MEDIAPAYLOAD_SESSION_SEQ).value, e.sequence);
        ZelRtpExtensionSelSourceIdentifier identifier =
            Item<ZelRtpExtensionSelSourceIdentifier>(ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER);
        EXPECT_EQ(identifier.length, e.identifier.size());
        EXPECT_EQ(std::string((const char*)identifier.identifier, e.identifier.size()), e.identifier);
        EXPECT_EQ(Items()["#SSG"], e.generation);
        EXPECT_EQ(Items().size(), 5u);
    }

    ZelTestAllocator allocator_;
    ZelRtpExtensionHeaderParser parser_;
    ZelMediaPayload payload_;
};

Bytes BufferBytes(const ZelDataBuffer* b)
{
    return Bytes(b->data, b->data + b->size);
}

TEST_F(ZelRtpExtensionHeader, ElementBytesBecomeTheirItems)
{
    /* energy 0x85, TFRC 00 01 02 | 00 00 01 00, session sequence 0A0B0C, identifier "ab", generation 1 2 3 */
    Bytes block = {0x80, 0x85, 0x66, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x72, 0x0A, 0x0B, 0x0C,
                   0x91, 'a',  'b',  0xA2, 1,    2,    3,    0x00, 0x00, 0x00};
    ASSERT_TRUE(Parse(block));
    ExpectOwnItems({5, 1, 0x000102, 256, 0x0A0B0C, "ab", {1, 2, 3}});

    ZelMediaPayloadClear(&payload_);
    ASSERT_TRUE(Parse({0x80, 0x05, 0, 0}));
    EXPECT_EQ(Items()["#ENG"], (Bytes{5, 0}));
}

TEST_F(ZelRtpExtensionHeader, MalformedElementsStopTheWalkWithTheirMessage)
{
    int category = ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaPayload);
    ASSERT_GE(category, 0);
    struct Case
    {
        const char* what;
        Bytes data;
        bool result;
        std::vector<std::string> items;
        const char* message;
    } cases[] = {
        {"padding only", {0, 0, 0, 0}, false, {}, nullptr},
        {"empty", {}, false, {}, nullptr},
        {"id 15 first", {0xF0, 0x80, 0x05, 0, 0, 0}, false, {}, "Extension ID 15 encountered; terminating parse"},
        {"id 15 after energy", {0x80, 0x05, 0xF0, 0x70, 1, 2, 3}, true, {"#ENG"}, "Extension ID 15 encountered; terminating parse"},
        {"id 0 with length", {0x05, 0x80, 0x05, 0}, false, {}, "Non-padding extension header byte 5 has ID field 0"},
        {"runs past the end", {0x80, 0x85, 0x63, 1, 2}, true, {"#ENG"},
         "Extension header length is wrong: field length is 3, only 2 bytes remain in compound header"},
        {"unknown id", {0x30, 0xAA, 0x80, 0x05}, true, {"#ENG"}, "Extension header had unknown ID 3"},
        {"energy of 2 bytes beside TFRC", {0x81, 1, 2, 0x66, 0, 1, 2, 0, 0, 1, 0}, true, {"#TFR"}, nullptr},
        {"second energy element", {0x80, 0x05, 0x80, 0x86, 0, 0}, true, {"#ENG"}, nullptr},
        {"identifier of 16 bytes", {0x9F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true, {"#SSI"}, nullptr},
        {"generation of 2 bytes", {0xA1, 1, 2, 0}, false, {}, nullptr},
    };
    for (const Case& c : cases)
    {
        ZelMediaPayloadClear(&payload_);
        ZelLogCapture capture(category, {ZEL_LOGLEVEL_DEBUG});
        EXPECT_EQ(Parse(c.data), c.result) << c.what;
        std::vector<std::string> codes;
        for (auto& item : Items())
            codes.push_back(item.first);
        EXPECT_EQ(codes, c.items) << c.what;
        std::vector<std::string> messages = capture.Messages();
        if (c.message == nullptr)
            EXPECT_TRUE(messages.empty()) << c.what << ": " << (messages.empty() ? "" : messages[0]);
        else
            EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.what;
    }
}

TEST_F(ZelRtpExtensionHeader, HandlersAreAcceptedForIdsOneToFourteenOnly)
{
    ZelRtpExtensionHeaderParser parser;
    ZelRtpExtensionHeaderParserConstruct(&parser);
    EXPECT_FALSE(ZelMediaConnectionAddHandler_(&parser, 0, ZelRtpExtensionEnergyParse, 1));
    EXPECT_FALSE(ZelMediaConnectionAddHandler_(&parser, 15, ZelRtpExtensionEnergyParse, 1));
    EXPECT_TRUE(ZelMediaConnectionAddHandler_(&parser, 14, ZelRtpExtensionEnergyParse, 7));
    EXPECT_EQ(parser.handlers[13].userData, 7u);
    EXPECT_TRUE(ZelMediaConnectionAddHandler_(&parser, 1, nullptr, 7));
    EXPECT_EQ(parser.handlers[0].userData, 0u);
}

TEST_F(ZelRtpExtensionHeader, WriterRefusesBadElementsAndPadsToWords)
{
    ZelDataBuffer buffer;
    ZelDataBufferConstruct(&buffer, 0, allocator_.get());
    const uint8_t data[17] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(ZelRtpExtensionHeaderAddElement(&buffer, 0, data, 1));
    EXPECT_FALSE(ZelRtpExtensionHeaderAddElement(&buffer, 15, data, 1));
    EXPECT_FALSE(ZelRtpExtensionHeaderAddElement(&buffer, 1, data, 17));
    EXPECT_FALSE(ZelRtpExtensionHeaderAddElement(&buffer, 1, data, 0));
    EXPECT_EQ(buffer.block, nullptr);
    ASSERT_TRUE(ZelRtpExtensionHeaderAddElement(&buffer, 6, data, 7));
    EXPECT_EQ(ZelDataBufferGetCapacity(&buffer), 8u);
    EXPECT_EQ(BufferBytes(&buffer), (Bytes{0x66, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(ZelRtpExtensionHeaderPad(&buffer), &buffer);
    EXPECT_EQ(buffer.size, 8u);
    ZelDataBufferDestruct(&buffer);

    ZelDataBufferConstruct(&buffer, 32, allocator_.get());
    ZelRtpExtensionEnergy energy = {9, 1};
    ASSERT_TRUE(ZelRtpExtensionEnergyAdd(&energy, &buffer, 8));
    Bytes before = BufferBytes(&buffer);
    EXPECT_FALSE(ZelRtpExtensionHeaderAddElement(&buffer, 1, data, 17));
    EXPECT_EQ(BufferBytes(&buffer), before);
    ZelRtpExtensionHeaderPad(&buffer);
    EXPECT_EQ(BufferBytes(&buffer), (Bytes{0x80, 0x89, 0, 0}));

    /* A block shared with someone else is copied before the writer touches it. */
    ZelDataBuffer other;
    ZelDataBufferConstructCopy(&other, &buffer);
    ZelRtpExtensionSessionSeq seq = {0x123456};
    ASSERT_TRUE(ZelRtpExtensionSessionSeqAdd(&seq, &buffer, 7));
    EXPECT_EQ(BufferBytes(&other), (Bytes{0x80, 0x89, 0, 0}));
    EXPECT_EQ(BufferBytes(&buffer), (Bytes{0x80, 0x89, 0, 0, 0x72, 0x12, 0x34, 0x56}));
    ZelDataBufferDestruct(&other);
    ZelDataBufferDestruct(&buffer);

    /* A block that ends inside a word must grow to be padded; without memory the padding is refused
       and the bytes stay as they were, where writing the zeros would run past the block. */
    ZelDataBufferConstruct(&buffer, 5, allocator_.get());
    ZelDataBufferWriteBytes(&buffer, data, 5);
    allocator_.FailNow();
    EXPECT_EQ(ZelRtpExtensionHeaderPad(&buffer), nullptr);
    allocator_.Heal();
    EXPECT_EQ(BufferBytes(&buffer), (Bytes{1, 2, 3, 4, 5}));
    ASSERT_EQ(ZelRtpExtensionHeaderPad(&buffer), &buffer);
    EXPECT_EQ(BufferBytes(&buffer), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    ZelDataBufferDestruct(&buffer);
}

TEST_F(ZelRtpExtensionHeader, UrisShareOneBaseAndDifferInPath)
{
    std::vector<std::string> uris = {ZelRtpExtensionEnergyGetUri(), ZelRtpExtensionTfrcGetUri(),
                                     ZelRtpExtensionSessionSeqGetUri(), ZelRtpExtensionSelSourceIdentifierGetUri(),
                                     ZelRtpExtensionSelSourceGenerationGetUri()};
    const char* tails[] = {"/022009/extheaders.htm#energy", "/022009/extheaders.htm#tfrc",
                           "/022009/extheaders.htm#session-seq", "/052012/extheaders.htm#sel-source-identifier",
                           "/052012/extheaders.htm#sel-source-generation"};
    std::string base = uris[0].substr(0, uris[0].size() - strlen(tails[0]));
    EXPECT_FALSE(base.empty());
    for (size_t i = 0; i < uris.size(); ++i)
        EXPECT_EQ(uris[i], base + tails[i]);
}

/* An RTP packet whose extension is the given one-byte-header block. */
GstBuffer* PacketWithBlock(const Bytes& block)
{
    GstBuffer* packet = gst_rtp_buffer_new_allocate(4, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    EXPECT_TRUE(gst_rtp_buffer_map(packet, GST_MAP_READWRITE, &rtp));
    EXPECT_TRUE(gst_rtp_buffer_set_extension_data(&rtp, 0xBEDE, (guint16)(block.size() / 4)));
    guint16 bits = 0;
    gpointer data = nullptr;
    guint words = 0;
    EXPECT_TRUE(gst_rtp_buffer_get_extension_data(&rtp, &bits, &data, &words));
    memcpy(data, block.data(), block.size());
    gst_rtp_buffer_unmap(&rtp);
    return packet;
}

struct Element
{
    int id;
    Bytes data;
};

TEST_F(ZelRtpExtensionHeader, GStreamerReadsWhatOurWriterWrote)
{
    std::vector<std::vector<Element>> blocks = {
        {{8, {0x85}}, {6, {0, 1, 2, 0, 0, 1, 0}}, {7, {0x0A, 0x0B, 0x0C}}},
        {{9, Bytes(16, 'x')}, {10, {1, 2, 3}}},
        {{1, {0xFF}}, {2, {1, 2}}, {3, {1, 2, 3}}, {4, {1, 2, 3, 4}}, {14, Bytes(13, 0x5A)}},
        {{5, Bytes(16, 0)}},
    };
    for (const auto& elements : blocks)
    {
        ZelDataBuffer buffer;
        ZelDataBufferConstruct(&buffer, 32, allocator_.get());
        for (const Element& e : elements)
            ASSERT_TRUE(ZelRtpExtensionHeaderAddElement(&buffer, e.id, e.data.data(), (uint32_t)e.data.size()));
        ASSERT_NE(ZelRtpExtensionHeaderPad(&buffer), nullptr);
        ASSERT_EQ(buffer.size % 4, 0u);
        GstBuffer* packet = PacketWithBlock(BufferBytes(&buffer));
        ZelDataBufferDestruct(&buffer);

        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        ASSERT_TRUE(gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp));
        for (const Element& e : elements)
        {
            gpointer data = nullptr;
            guint size = 0;
            ASSERT_TRUE(gst_rtp_buffer_get_extension_onebyte_header(&rtp, (guint8)e.id, 0, &data, &size)) << e.id;
            EXPECT_EQ(Bytes((uint8_t*)data, (uint8_t*)data + size), e.data) << e.id;
        }
        gst_rtp_buffer_unmap(&rtp);
        gst_buffer_unref(packet);
    }
}

TEST_F(ZelRtpExtensionHeader, BlocksFromGStreamerParseIntoTheRightItems)
{
    GstBuffer* packet = gst_rtp_buffer_new_allocate(4, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtp_buffer_map(packet, GST_MAP_READWRITE, &rtp));
    const Element elements[] = {{ZEL_RTP_EXTENSION_ID_Energy, {0x7F}},
                                {ZEL_RTP_EXTENSION_ID_Tfrc, {0xFF, 0xFF, 0xFF, 0x80, 0, 0, 1}},
                                {ZEL_RTP_EXTENSION_ID_SessionSeq, {0xFF, 0, 1}},
                                {ZEL_RTP_EXTENSION_ID_SelSourceIdentifier, {'c', 'a', 'm', '1'}},
                                {ZEL_RTP_EXTENSION_ID_SelSourceGeneration, {7, 8, 9}},
                                {12, {1, 2, 3, 4, 5}}};
    for (const Element& e : elements)
        ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, (guint8)e.id, e.data.data(), (guint)e.data.size()));
    guint16 bits = 0;
    gpointer data = nullptr;
    guint words = 0;
    ASSERT_TRUE(gst_rtp_buffer_get_extension_data(&rtp, &bits, &data, &words));
    EXPECT_EQ(bits, ZEL_RTP_EXTENSION_PROFILE_ONE_BYTE);
    Bytes block((uint8_t*)data, (uint8_t*)data + 4 * words);
    gst_rtp_buffer_unmap(&rtp);
    gst_buffer_unref(packet);

    ASSERT_TRUE(Parse(block));
    ExpectOwnItems({0x7F, 0, 0xFFFFFF, 0x80000001, 0xFF0001, "cam1", {7, 8, 9}});
}

TEST_F(ZelRtpExtensionHeader, OwnWritersRoundTripThroughTheParser)
{
    ZelDataBuffer buffer;
    ZelDataBufferConstruct(&buffer, 32, allocator_.get());
    ZelRtpExtensionEnergy energy = {127, 1};
    ZelRtpExtensionTfrc tfrc = {0x1ABCDEF, 0xDEADBEEF}; /* only 24 bits of rtt travel */
    ZelRtpExtensionSessionSeq seq = {0xFFFFFF};
    ZelRtpExtensionSelSourceIdentifier identifier = {{'v', 'i', 'd', 'e', 'o'}, 5};
    ZelRtpExtensionSelSourceGeneration generation = {{0, 255, 1}};
    ASSERT_TRUE(ZelRtpExtensionEnergyAdd(&energy, &buffer, ZEL_RTP_EXTENSION_ID_Energy));
    ASSERT_TRUE(ZelRtpExtensionTfrcAdd(&tfrc, &buffer, ZEL_RTP_EXTENSION_ID_Tfrc));
    ASSERT_TRUE(ZelRtpExtensionSessionSeqAdd(&seq, &buffer, ZEL_RTP_EXTENSION_ID_SessionSeq));
    ASSERT_TRUE(ZelRtpExtensionSelSourceIdentifierAdd(&identifier, &buffer, ZEL_RTP_EXTENSION_ID_SelSourceIdentifier));
    ASSERT_TRUE(ZelRtpExtensionSelSourceGenerationAdd(&generation, &buffer, ZEL_RTP_EXTENSION_ID_SelSourceGeneration));
    ASSERT_NE(ZelRtpExtensionHeaderPad(&buffer), nullptr);
    ASSERT_TRUE(ZelRtpExtensionHeaderParserParseExtension(&parser_, &buffer, &payload_));
    ZelDataBufferDestruct(&buffer);
    ExpectOwnItems({127, 1, 0xABCDEF, 0xDEADBEEF, 0xFFFFFF, "video", {0, 255, 1}});
}

} // namespace QUILO_UNITY_ID
} // namespace
