#include "codecs/payload/ZelVp9Payload.h"

#include "codecs/payload/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;

/* Parses from bit 0 and reports where the reader stopped. */
bool ParseAt(const Bytes& bytes, ZelVp9PayloadDescriptor* d, uint32_t* endBit = nullptr)
{
    PayloadBytes p(bytes);
    const bool ok = ZelVp9PayloadDescriptorParseBits(d, &p.buffer) != nullptr;
    if (endBit != nullptr)
        *endBit = p.buffer.bitPos;
    return ok;
}

TEST(Vp9Payload, DescriptorEdgeCases)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool ok;
        uint32_t length;
        uint32_t endBit;
    } cases[] = {
        {"first byte alone", {0x04}, true, 1, 8},
        {"empty", {}, false, 0, 0},
        {"F without I", {0x10, 0x00}, false, 0, 0},
        {"7-bit picture ID", {0x84, 0x45}, true, 2, 16},
        {"15-bit picture ID", {0x80, 0x81, 0x23}, true, 3, 24},
        {"15-bit picture ID cut short", {0x80, 0x81}, false, 0, 0},
        {"layer indices with TL0PICIDX", {0x20, 0x57, 0x09}, true, 3, 24},
        {"layer indices without TL0PICIDX", {0x20, 0x57}, false, 0, 0},
        {"flexible layer indices", {0xB0, 0x05, 0x22}, true, 3, 24},
        {"P_DIFFs 5, 1, 5", {0xD0, 0x01, 0x0B, 0x03, 0x0A}, true, 5, 40},
        {"P_DIFF chain cut short", {0xD0, 0x01, 0x0B}, false, 0, 0},
        {"N_G of 129", {0x02, 0x08, 0x81}, false, 0, 0},
        {"N_G of 128 without its pictures", {0x02, 0x08, 0x80, 0x00}, false, 0, 0},
        {"resolutions cut short", {0x02, 0x30, 0x01, 0x40, 0x00, 0xB4}, false, 0, 0},
        {"B with a shown key frame", {0x08, 0x82, 0x49}, true, 1, 16},
        {"B without frame marker 2", {0x08, 0x42}, false, 0, 0},
        {"B without the frame byte", {0x08}, false, 0, 0},
        {"B with profile 3", {0x08, 0xB3, 0x80}, true, 1, 17},
        {"B with profile 3 cut short", {0x08, 0xB3}, false, 0, 0},
        {"B with profile 3 reserved bit", {0x08, 0xB8, 0x00}, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        ZelVp9PayloadDescriptor d;
        uint32_t endBit = 0;
        EXPECT_EQ(c.ok, ParseAt(c.bytes, &d, &endBit)) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.length, d.descriptorLength) << c.name;
        EXPECT_EQ(c.endBit, endBit) << c.name << ": the frame header byte is consumed";
    }

    ZelVp9PayloadDescriptor d;
    ASSERT_TRUE(ParseAt({0x84, 0x45}, &d));
    EXPECT_EQ(0x45, d.pictureId);
    EXPECT_EQ(127, d.pictureIdMask);
    ASSERT_TRUE(ParseAt({0x80, 0x81, 0x23}, &d));
    EXPECT_EQ(0x123, d.pictureId);
    EXPECT_EQ(32767, d.pictureIdMask);
    ASSERT_TRUE(ParseAt({0x20, 0x57, 0x09}, &d));
    EXPECT_EQ(2, d.TID);
    EXPECT_EQ(1, d.U);
    EXPECT_EQ(3, d.SID);
    EXPECT_EQ(1, d.D);
    EXPECT_EQ(9, d.TL0PICIDX);
    ASSERT_TRUE(ParseAt({0xB0, 0x05, 0x22}, &d));
    EXPECT_EQ(0, d.TL0PICIDX);
    EXPECT_EQ(1, d.SID);
    ASSERT_TRUE(ParseAt({0xD0, 0x01, 0x0B, 0x03, 0x0A}, &d));
    ASSERT_EQ(2, d.pDiffCount);
    EXPECT_EQ(1, d.pDiff[0]);
    EXPECT_EQ(5, d.pDiff[1]);
    ASSERT_TRUE(ParseAt({0x08, 0xB3, 0x80}, &d));
    EXPECT_EQ(3, d.frameHeaderInfo.profile);
    EXPECT_EQ(0, d.frameHeaderInfo.showExistingFrame);
    EXPECT_EQ(1, d.frameHeaderInfo.frameType);
    EXPECT_EQ(1, d.frameHeaderInfo.showFrame);
    EXPECT_EQ(1, d.frameHeaderInfo.errorResilientMode);
    ASSERT_TRUE(ParseAt({0x08, 0xA2}, &d));
    EXPECT_EQ(1, d.frameHeaderInfo.profile);
    EXPECT_EQ(1, d.frameHeaderInfo.showFrame);

    /* Two layers of 320x180 and 640x360, a group of two pictures, the second with references 1 and 2. */
    const Bytes structure = {0x02, 0x38, 0x01, 0x40, 0x00, 0xB4, 0x02, 0x80, 0x01, 0x68,
                             0x02, 0x04, 0x01, 0x28, 0x02, 0x01};
    ASSERT_TRUE(ParseAt(structure, &d));
    EXPECT_EQ(2, d.N_S);
    EXPECT_EQ(640, d.width[1]);
    EXPECT_EQ(360, d.height[1]);
    ASSERT_EQ(2, d.N_G);
    EXPECT_EQ(1, d.pgR[0]);
    EXPECT_EQ(1, d.pgTid[1]);
    ASSERT_EQ(2, d.pgR[1]);
    EXPECT_EQ(1, d.pgPDiff[1][0]);
    EXPECT_EQ(2, d.pgPDiff[1][1]);
    EXPECT_EQ(structure.size(), d.descriptorLength);
}

TEST(Vp9Payload, WrittenDescriptorsParseBack)
{
    ZelVp9PayloadDescriptor base;
    memset(&base, 0, sizeof base);
    struct Case
    {
        const char* name;
        void (*fill)(ZelVp9PayloadDescriptor*);
        Bytes expected; /* empty: not checked */
    } cases[] = {
        {"no layer indices", [](ZelVp9PayloadDescriptor* d) { d->E = 1; }, {0x04}},
        {"picture ID in its 15-bit form", [](ZelVp9PayloadDescriptor* d) { d->I = 1, d->pictureId = 0x45; }, {0x80, 0x80, 0x45}},
        {"non-flexible layers",
         [](ZelVp9PayloadDescriptor* d) { d->I = d->L = d->P = 1, d->pictureId = 300, d->TID = 2, d->SID = 1, d->D = 1, d->TL0PICIDX = 77; },
         {0xE0, 0x81, 0x2C, 0x43, 0x4D}},
        {"flexible references",
         [](ZelVp9PayloadDescriptor* d) { d->I = d->L = d->P = d->F = 1, d->pDiffCount = 2, d->pDiff[0] = 1, d->pDiff[1] = 4; },
         {0xF0, 0x80, 0x00, 0x00, 0x03, 0x08}},
        {"structure without group",
         [](ZelVp9PayloadDescriptor* d) { d->V = d->Y = 1, d->N_S = 1, d->width[0] = 1280, d->height[0] = 720; },
         {0x02, 0x10, 0x05, 0x00, 0x02, 0xD0}},
        {"structure with group",
         [](ZelVp9PayloadDescriptor* d) {
             d->V = 1, d->N_S = 3, d->N_G = 2;
             d->pgTid[0] = 0, d->pgR[0] = 1, d->pgPDiff[0][0] = 2;
             d->pgTid[1] = 1, d->pgU[1] = 1, d->pgR[1] = 0;
         },
         {0x02, 0x48, 0x02, 0x04, 0x02, 0x30}},
    };
    for (const Case& c : cases)
    {
        ZelVp9PayloadDescriptor in = base;
        c.fill(&in);
        PayloadBytes out({});
        ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacityDiscard(&out.buffer, 64, ZelMallocAllocatorGetDefault()));
        out.buffer.size = 0;
        out.buffer.bitPos = 0;
        ASSERT_TRUE(ZelVp9PayloadDescriptorWrite(&in, &out.buffer)) << c.name;
        EXPECT_EQ(ZelVp9PayloadDescriptorGetWrittenLength(&in), out.buffer.size) << c.name;
        if (!c.expected.empty())
            EXPECT_EQ(c.expected, BytesOf(&out.buffer)) << c.name;
        ZelVp9PayloadDescriptor back;
        ASSERT_TRUE(ParseAt(BytesOf(&out.buffer), &back)) << c.name;
        in.descriptorLength = out.buffer.size;
        if (in.I)
            in.pictureIdMask = 32767;
        EXPECT_EQ(0, memcmp(&in, &back, sizeof in)) << c.name;
    }

    /* Without room nothing is written. */
    ZelVp9PayloadDescriptor big = base;
    big.V = big.Y = 1;
    big.N_S = 8;
    PayloadBytes small({});
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacityDiscard(&small.buffer, 8, ZelMallocAllocatorGetDefault()));
    small.buffer.size = 0;
    small.buffer.bitPos = 0;
    EXPECT_FALSE(ZelVp9PayloadDescriptorWrite(&big, &small.buffer));
    EXPECT_EQ(0u, small.buffer.bitPos);
}

} // namespace QUILO_UNITY_ID
} // namespace
