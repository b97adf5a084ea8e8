#include "codecs/payload/ZelVp8Payload.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Case
{
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t length;
    uint16_t pictureId;
};

/* The unit brings up the core it logs through, counted: the log runs from the first start to the
   last stop, and holds the unit's category meanwhile. */
TEST(Vp8PayloadUnit, StartsTheCoreFirstAndStopsItWithTheLastStop)
{
    ASSERT_EQ(-1, ZelLogFindCategory("ZelUnknown")) << "the log must not be running before the start";
    ASSERT_TRUE(ZelVp8PayloadInitialize());
    EXPECT_GE(ZelLogFindCategory("ZelUnknown"), 0) << "the log is started with the core";
    const int found = ZelLogFindCategory("ZelVp8Payload");
    ASSERT_GE(found, 0);
    EXPECT_EQ(found, ZelVp8PayloadGetLogCategory());
    EXPECT_STREQ("VP8 Payload Formatting", ZelLogGetCategoryDescription(found));
    ASSERT_TRUE(ZelVp8PayloadInitialize());
    ZelVp8PayloadUninitialize();
    EXPECT_GE(ZelLogFindCategory("ZelVp8Payload"), 0) << "one stop of two leaves the core running";
    ZelVp8PayloadUninitialize();
    EXPECT_EQ(-1, ZelLogFindCategory("ZelUnknown")) << "the last stop stops the core";
}

TEST(Vp8Payload, DescriptorLengthsAndRefusals)
{
    const std::vector<Case> cases = {
        {"X alone", {0x80, 0x00, 0xAA}, true, 2, 0},
        {"7-bit PictureID", {0x80, 0x80, 0x45, 0xAA}, true, 3, 0x45},
        {"15-bit PictureID", {0x80, 0x80, 0x81, 0x23, 0xAA}, true, 4, 0x123},
        {"no extension", {0x00, 0xAA}, true, 1, 0},
        {"ends inside the extension byte", {0x80}, false, 0, 0},
        {"15-bit PictureID cut short", {0x80, 0x80, 0x81}, false, 0, 0},
        {"L without T", {0x80, 0x40, 0x05, 0x00}, false, 0, 0},
        {"TL0PICIDX missing", {0x80, 0x60}, false, 0, 0},
        {"empty", {}, false, 0, 0},
        {"start without its frame tag", {0x90, 0x00, 0x01}, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        ZelVp8PayloadDescriptor d;
        EXPECT_EQ(c.ok, (bool)ZelVp8PayloadDescriptorReadBytes(&d, c.bytes.data(), c.bytes.size())) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.length, ZelVp8PayloadDescriptorGetLength(&d)) << c.name;
        EXPECT_EQ(c.pictureId, d.pictureId) << c.name;
    }
}

TEST(Vp8Payload, FieldsAndTheFrameTagOfAStartPacket)
{
    /* The encoder's first packet of a key frame: S, L T K, TL0PICIDX 7, TID 0, KEYIDX 31; then the
       frame tag of a shown key frame whose first partition is 1234 bytes. */
    const uint32_t size = 1234;
    const uint8_t tag0 = (uint8_t)(((size & 7) << 5) | 0x10);
    const std::vector<uint8_t> bytes = {0x90, 0x70, 0x07, 0x1F, tag0, (uint8_t)(size >> 3), (uint8_t)(size >> 11)};
    ZelVp8PayloadDescriptor d;
    ASSERT_TRUE(ZelVp8PayloadDescriptorReadBytes(&d, bytes.data(), bytes.size()));
    EXPECT_EQ(4u, d.length);
    EXPECT_EQ(1, d.startOfPartition);
    EXPECT_EQ(0, d.hasPictureId);
    EXPECT_EQ(7, d.tl0PicIdx);
    EXPECT_EQ(31, d.keyIdx);
    EXPECT_EQ(0, d.tid);
    EXPECT_EQ(0, d.inverseKeyFrame);
    EXPECT_EQ(1, d.showFrame);
    EXPECT_EQ(size, d.firstPartitionSize);

    /* A later packet of an inter frame: TID 2 with Y; no frame tag is read. */
    const std::vector<uint8_t> later = {0x80, 0x70, 0x08, 0xA5, 0x01};
    ASSERT_TRUE(ZelVp8PayloadDescriptorReadBytes(&d, later.data(), later.size()));
    EXPECT_EQ(2, d.tid);
    EXPECT_EQ(1, d.layerSync);
    EXPECT_EQ(5, d.keyIdx);
    EXPECT_EQ(0u, d.firstPartitionSize);
    EXPECT_EQ(0, d.inverseKeyFrame);
}

TEST(Vp8Payload, WriteThenReadGivesTheSameFields)
{
    ZelTestAllocator allocator;
    for (int variant = 0; variant < 4; ++variant)
    {
        ZelVp8PayloadDescriptor in;
        ZelVp8PayloadDescriptorConstructDefault(&in);
        in.startOfPartition = variant & 1;
        in.hasTl0PicIdx = in.hasTid = in.hasKeyIdx = 1;
        in.hasPictureId = variant >= 2;
        in.pictureId = 0x1234;
        in.tl0PicIdx = 200;
        in.tid = 2;
        in.layerSync = 1;
        in.keyIdx = 17;
        in.partitionIndex = variant == 3 ? 2 : 0;
        ZelDataBuffer buffer;
        ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, 16, allocator.get()));
        ASSERT_TRUE(ZelVp8PayloadDescriptorWrite(&in, &buffer));
        EXPECT_EQ(ZelVp8PayloadDescriptorGetWrittenLength(&in), buffer.size);
        if (variant == 1)
            EXPECT_EQ(std::string("\x90\x70\xC8\xB1", 4), std::string((const char*)buffer.data, buffer.size));
        const uint8_t tag[3] = {0x01, 0, 0};
        ZelDataBufferWriteBytes(&buffer, tag, 3);
        buffer.bitPos = 0;
        ZelVp8PayloadDescriptor out;
        ASSERT_TRUE(ZelVp8PayloadDescriptorRead(&out, &buffer)) << variant;
        EXPECT_EQ(ZelVp8PayloadDescriptorGetWrittenLength(&in), out.length);
        EXPECT_EQ(in.startOfPartition, out.startOfPartition);
        EXPECT_EQ(in.partitionIndex, out.partitionIndex);
        EXPECT_EQ(in.hasPictureId ? 0x1234 : 0, out.pictureId);
        EXPECT_EQ(200, out.tl0PicIdx);
        EXPECT_EQ(2, out.tid);
        EXPECT_EQ(1, out.layerSync);
        EXPECT_EQ(17, out.keyIdx);
        ZelDataBufferDestruct(&buffer);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
