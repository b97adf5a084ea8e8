/*
 * Checks that an RTX payload splits into a two-byte big-endian sequence number and the media bytes
 * after it, and that writing the parsed form gives the same bytes back. Input too short to hold
 * the number must be refused.
 */
#include "Zel/Ice/ZelRtxPayload.h"
#include "Zel/Ice/tests/FecTestSupport.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(RtxPayload, ParsesAndWritesTheOriginalSequenceNumber)
{
    ZelTestAllocator allocator;
    // The second wire is a sequence number with nothing behind it: 0xFF, 0xFE reads as 0xFFFE and
    // the payload comes out empty.
    for (const Bytes& wire : {Bytes{0x12, 0x34, 'a', 'b', 'c'}, Bytes{0xFF, 0xFE}})
    {
        ZelDataBuffer in = BufferOf(wire, allocator.get());
        ZelRtxPayload rtx;
        ASSERT_NE(ZelRtxPayloadParse(&rtx, &in), nullptr);
        EXPECT_EQ(rtx.originalSeq, (uint16_t)(wire[0] << 8 | wire[1]));
        EXPECT_EQ(BytesOf(&rtx.payload), Bytes(wire.begin() + 2, wire.end()));
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, NULL);
        ASSERT_TRUE(ZelRtxPayloadWrite(&rtx, &out, allocator.get()));
        EXPECT_EQ(BytesOf(&out), wire);
        ZelDataBufferDestruct(&out);
        ZelRtxPayloadDestruct(&rtx);
        ZelDataBufferDestruct(&in);
    }
    for (const Bytes& shortWire : {Bytes{}, Bytes{0x12}})
    {
        ZelDataBuffer in = BufferOf(shortWire, allocator.get());
        ZelRtxPayload rtx;
        EXPECT_EQ(ZelRtxPayloadParse(&rtx, &in), nullptr);
        ZelDataBufferDestruct(&in);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
