#include "codecs/VP9/ZelVp9PayloadDescriptor.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Payload_
{
    ZelDataBuffer buffer;
    explicit Payload_(const std::vector<uint8_t>& bytes)
    {
        ZelDataBufferConstruct(&buffer, static_cast<uint32_t>(bytes.size() + 1), ZelAllocatorGetDefault());
        if (!bytes.empty())
            memcpy(buffer.data, bytes.data(), bytes.size());
        ZelDataBufferSetSize(&buffer, static_cast<uint32_t>(bytes.size()));
    }
    ~Payload_() { ZelDataBufferDestruct(&buffer); }
};

bool Parse_(const std::vector<uint8_t>& bytes, ZelVp9PayloadDescriptor* desc)
{
    Payload_ p(bytes);
    return ZelVp9PayloadDescriptorParse(desc, &p.buffer) != NULL;
}

/* A scalability structure: two layers of 320x180 and 640x360, a group of two pictures. */
const std::vector<uint8_t> kStructure = {0x02, 0x38, 0x01, 0x40, 0x00, 0xB4, 0x02, 0x80,
                                         0x01, 0x68, 0x02, 0x04, 0x01, 0x38, 0x04, 0x02};

TEST(ZelVp9PayloadDescriptor, ParsesEachPart)
{
    ZelVp9PayloadDescriptor d;
    /* B with a shown key frame behind it: the frame's byte is not the descriptor's. */
    ASSERT_TRUE(Parse_({0x08, 0x82, 0x49}, &d));
    EXPECT_EQ(d.B, 1);
    EXPECT_EQ(d.descriptorLength, 1u);
    EXPECT_EQ(d.frameHeaderInfo.frameMarker, 2);
    EXPECT_EQ(d.frameHeaderInfo.frameType, 0);
    EXPECT_EQ(d.frameHeaderInfo.showFrame, 1);

    ASSERT_TRUE(Parse_({0x84, 0x45}, &d));
    EXPECT_EQ(d.pictureId, 0x45);
    EXPECT_EQ(d.pictureIdMask, 127);
    EXPECT_EQ(d.E, 1);
    EXPECT_EQ(d.frameHeaderInfo.frameMarker, 0);
    ASSERT_TRUE(Parse_({0x80, 0x81, 0x23}, &d));
    EXPECT_EQ(d.pictureId, 0x123);
    EXPECT_EQ(d.pictureIdMask, 32767);
    EXPECT_EQ(d.descriptorLength, 3u);

    ASSERT_TRUE(Parse_({0x20, 0x57, 0x09}, &d));
    EXPECT_EQ(d.TID, 2);
    EXPECT_EQ(d.U, 1);
    EXPECT_EQ(d.SID, 3);
    EXPECT_EQ(d.D, 1);
    EXPECT_EQ(d.TL0PICIDX, 9);
    EXPECT_EQ(d.descriptorLength, 3u);

    /* Flexible mode: no TL0 index, references 3, 1, 3 become 1, 3. */
    ASSERT_TRUE(Parse_({0xF0, 0x05, 0x20, 0x07, 0x03, 0x06}, &d));
    EXPECT_EQ(d.TID, 1);
    EXPECT_EQ(d.TL0PICIDX, 0);
    ASSERT_EQ(d.pDiffCount, 2);
    EXPECT_EQ(d.pDiff[0], 1);
    EXPECT_EQ(d.pDiff[1], 3);
    EXPECT_EQ(d.descriptorLength, 6u);

    ASSERT_TRUE(Parse_(kStructure, &d));
    EXPECT_EQ(d.N_S, 2);
    EXPECT_EQ(d.width[1], 640);
    EXPECT_EQ(d.height[0], 180);
    ASSERT_EQ(d.N_G, 2);
    EXPECT_EQ(d.pgR[0], 1);
    EXPECT_EQ(d.pgTid[1], 1);
    EXPECT_EQ(d.pgU[1], 1);
    ASSERT_EQ(d.pgR[1], 2);
    EXPECT_EQ(d.pgPDiff[1][0], 2);
    EXPECT_EQ(d.pgPDiff[1][1], 4);
    EXPECT_EQ(d.descriptorLength, kStructure.size());
}

TEST(ZelVp9PayloadDescriptor, Refusals)
{
    ZelVp9PayloadDescriptor d;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"F without I", {0x10}},
        {"15-bit picture id cut", {0x80, 0x81}},
        {"group of 129 pictures", {0x02, 0x08, 0x81}},
        {"B without a frame", {0x08}},
        {"B with frame marker 1", {0x08, 0x42}},
        {"profile 3 with its reserved bit set", {0x08, 0xB8, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Parse_(c.bytes, &d)) << c.name;
    for (size_t n = 0; n < kStructure.size(); ++n)
        EXPECT_FALSE(Parse_(
            std::vector<uint8_t>(kStructure.begin(), kStructure.begin() + static_cast<ptrdiff_t>(n)), &d))
            << n;

    /* A failed parse gives the payload's reference back. */
    Payload_ p({0x80, 0x81});
    int32_t before = p.buffer.block->refCount;
    EXPECT_EQ(ZelVp9PayloadDescriptorParse(&d, &p.buffer), nullptr);
    EXPECT_EQ(p.buffer.block->refCount, before);
}

TEST(ZelVp9FrameHeaderInfo, PeeksTheFirstFields)
{
    ZelVp9FrameHeaderInfo info;
    Payload_ interFrame({0x86});
    ASSERT_TRUE(ZelVp9FrameHeaderInfoParse(&info, &interFrame.buffer));
    EXPECT_EQ(info.profile, 0);
    EXPECT_EQ(info.frameType, 1);
    EXPECT_EQ(info.showFrame, 1);
    EXPECT_EQ(info.errorResilientMode, 0);
    Payload_ profile1({0xA1});
    ASSERT_TRUE(ZelVp9FrameHeaderInfoParse(&info, &profile1.buffer));
    EXPECT_EQ(info.profile, 1);
    EXPECT_EQ(info.errorResilientMode, 1);
    Payload_ profile3({0xB0, 0x80});
    ASSERT_TRUE(ZelVp9FrameHeaderInfoParse(&info, &profile3.buffer));
    EXPECT_EQ(info.profile, 3);
    EXPECT_EQ(info.errorResilientMode, 1);
    Payload_ showExisting({0x88});
    ASSERT_TRUE(ZelVp9FrameHeaderInfoParse(&info, &showExisting.buffer));
    EXPECT_EQ(info.showExistingFrame, 1);
}

TEST(ZelVp9PayloadDescriptor, AssignCopiesWhatTheFlagsMakeMeaningful)
{
    ZelVp9PayloadDescriptor src, dst;
    ZelVp9PayloadDescriptorConstructDefault(&src);
    ZelVp9PayloadDescriptorConstructDefault(&dst);
    src.P = 1;
    src.pDiffCount = 2;
    src.pDiff[0] = 4;
    src.pDiff[1] = 9;
    src.frameHeaderInfo.frameMarker = 2;
    src.descriptorLength = 7;
    dst.frameHeaderInfo.showFrame = 1;
    ZelVp9PayloadDescriptorAssign(&dst, &src);
    EXPECT_EQ(dst.pDiff[0], 0);
    EXPECT_EQ(dst.pDiffCount, 2);
    EXPECT_EQ(dst.frameHeaderInfo.frameMarker, 0);
    EXPECT_EQ(dst.frameHeaderInfo.showFrame, 1);
    EXPECT_EQ(ZelVp9PayloadDescriptorGetLength(&dst), 7u);
    src.F = 1;
    ZelVp9PayloadDescriptorAssign(&dst, &src);
    EXPECT_EQ(dst.pDiff[1], 9);

    ASSERT_TRUE(Parse_(kStructure, &src));
    ZelVp9PayloadDescriptorConstructDefault(&dst);
    ZelVp9PayloadDescriptorAssign(&dst, &src);
    EXPECT_EQ(memcmp(&dst, &src, sizeof(dst)), 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
