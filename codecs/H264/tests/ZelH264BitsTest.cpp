/*
 * Checks the H.264 bit reader, the bit writer and the NAL unit reader against hand-made byte
 * sequences, on exact values, lengths and stream positions. Small holder structs keep a byte
 * vector together with the bitstream that walks it, and the tests drive the free functions through
 * them. A stream position is held three times, as bitPos, bytePos and bitOffset, so a test that
 * moves it by hand sets all that change. Writer tests inspect the raw buffer, or read the code
 * back with the reader. The emulation prevention tests call the pass after each part, because the
 * bitstream itself carries the zero run and the pending byte from one call to the next.
 */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264NalUnit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

// The codes stand next to the gaps of the table: 34 has no text of its own while 35 has one, and
// 63 has one while 64 falls back. 1000 shows that a code far outside gets the fallback text as
// well.
TEST(H264ResultTexts, CodesAndSpsStatuses)
{
    const struct
    {
        uint32_t code;
        const char* text;
    } codes[] = {{0, "Ok"},
                 {1, "Unknown error"},
                 {21, "Incomplete NAL unit"},
                 {34, "Unknown error"},
                 {35, "Invalid bitstream"},
                 {63, "Unsupported input frame type. Must be I420."},
                 {64, "Unknown error"},
                 {1000, "Unknown error"}};
    for (const auto& c : codes)
        EXPECT_STREQ(c.text, ZelH264CodecErrorToString(c.code)) << c.code;
    EXPECT_STREQ("Ok", ZelH264SpsStatusToString(0));
    EXPECT_STREQ("Scaling matix not supported", ZelH264SpsStatusToString(6));
    EXPECT_STREQ("General error", ZelH264SpsStatusToString(12));
    EXPECT_STREQ("Unknown error", ZelH264SpsStatusToString(13));
}

/* A bitstream over bytes, for reading. */
struct Bytes_
{
    std::vector<uint8_t> data;
    ZelBitstream bs;
    // The bitstream points into data, so data must be declared, and therefore filled, before it is
    // constructed here. A copy of the struct would keep pointing at the buffer of its source.
    explicit Bytes_(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size()));
    }
};

/* A writer over a zeroed buffer with room for the five-byte store. */
struct Writer_
{
    // The 0xEE fill makes bytes that the writer has not stored to recognisable; FieldsAndZeroTail
    // looks for it just behind the store.
    std::vector<uint8_t> data = std::vector<uint8_t>(256, 0xEE);
    ZelBitstream bs;
    Writer_() { ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size())); }
    std::vector<uint8_t> Bytes() const
    {
        // A partly written last byte counts as a whole one: 20 bits give (20 + 7) / 8 = 3 bytes.
        return std::vector<uint8_t>(data.begin(), data.begin() + (bs.bitPos + 7) / 8);
    }
    std::string BitString() const
    {
        std::string s;
        // Bits run from the top of each byte, so bit 9 is data[1] >> 6. Stopping at bitPos keeps
        // the zero tail of the last byte out of the string.
        for (uint32_t i = 0; i < bs.bitPos; ++i)
            s += (data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
};

TEST(H264BitReader, ExpGolombCodesAndTruncation)
{
    // 1 | 010 | 011 | 00100 | 00101 : ue 0, 1, 2, 3, 4
    Bytes_ b({0b10100110, 0b01000010, 0b10000000});
    uint8_t u8;
    // The return value is the number of bits consumed, not the decoded value, which comes back
    // through the pointer.
    EXPECT_EQ(1u, ZelBitstreamReadUe8(&b.bs, &u8));
    EXPECT_EQ(0, u8);
    EXPECT_EQ(3u, ZelBitstreamReadUe8(&b.bs, &u8));
    EXPECT_EQ(1, u8);
    EXPECT_EQ(3u, ZelBitstreamReadUe8(&b.bs, &u8));
    EXPECT_EQ(2, u8);
    // Goes back to the first code. The three fields describe one position, bitPos = 8 * bytePos +
    // bitOffset, and have to agree before the next read.
    b.bs.bitPos = b.bs.bytePos = 0;
    b.bs.bitOffset = 0;
    // The same code numbers as se(v): 0, 1, -1, 2, -2.
    const int32_t expected[] = {0, 1, -1, 2, -2};
    for (int32_t e : expected)
    {
        int32_t v;
        ZelBitstreamReadSe32(&b.bs, &v);
        EXPECT_EQ(e, v);
    }

    // ue 300 (8 zeros, then 1 and 00101101) is 44 in 8 bits and 300 in 16.
    Bytes_ w({0x00, 0x80 | (45 >> 1), uint8_t((45 & 1) << 7)});
    // The full code of 2 * 8 + 1 = 17 bits is consumed although the value does not fit: 300 - 256
    // = 44. The narrow result must not disturb the position of what follows.
    EXPECT_EQ(17u, ZelBitstreamReadUe8(&w.bs, &u8));
    EXPECT_EQ(44, u8);
    Bytes_ w16({0x00, 0x80 | (45 >> 1), uint8_t((45 & 1) << 7)});
    uint16_t u16;
    ZelBitstreamReadUe16(&w16.bs, &u16);
    EXPECT_EQ(300, u16);
}

/* Codes of up to 15 leading zeros are read in one piece and longer ones bit by bit: both sides of that
   edge, from every offset in a byte and with the code's last byte at the end of the buffer or not. */
TEST(H264BitReader, ExpGolombCodesAroundFifteenZeros)
{
    for (uint32_t zeros : {0u, 1u, 14u, 15u, 16u, 21u})
        for (uint32_t offset = 0; offset < 8; ++offset)
            for (bool tail : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << zeros << " zeros at " << offset);
                // The bits behind the leading one, cut to as many as there are zeros. With one
                // zero this is 1, the code is 011 and the value 2.
                const uint32_t info = 0x5A5A5u & ((1u << zeros) - 1);
                // The bits before the code are ones, so a reader that starts too early meets a one
                // at once and returns a wrong length.
                std::vector<bool> bits(offset, true);
                bits.insert(bits.end(), zeros, false);
                bits.push_back(true);
                for (uint32_t k = zeros; k-- > 0;)
                    bits.push_back((info >> k) & 1);
                // Without the tail the code ends in the last byte of the buffer; the 64 ones put
                // eight more bytes behind it, enough for a wide load.
                if (tail)
                    bits.insert(bits.end(), 64, true);
                std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
                for (size_t i = 0; i < bits.size(); ++i)
                    bytes[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
                Bytes_ b(bytes);
                ZelBitstreamReadBits(&b.bs, offset);
                uint32_t v;
                EXPECT_EQ(2 * zeros + 1, ZelBitstreamReadUe32(&b.bs, &v));
                // With 14 zeros, info is 0x25A5 = 9637 and the value 16383 + 9637 = 26020.
                EXPECT_EQ((1u << zeros) - 1 + info, v);
                EXPECT_EQ(offset + 2 * zeros + 1, b.bs.bitPos);
                // Both read paths have to leave bytePos and bitOffset in step with bitPos, since
                // later reads start from them.
                EXPECT_EQ(b.bs.bitPos / 8, b.bs.bytePos);
                EXPECT_EQ(int32_t(b.bs.bitPos % 8), b.bs.bitOffset);
            }
}

TEST(H264BitReader, FixedLengthShowTeAndTrailingBits)
{
    Bytes_ b({0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34});
    EXPECT_EQ(0u, ZelBitstreamReadBits(&b.bs, 0));
    EXPECT_EQ(0xDu, ZelBitstreamShowBits(&b.bs, 4));
    EXPECT_EQ(0u, b.bs.bitPos);
    EXPECT_EQ(0xDEAu, ZelBitstreamReadBits(&b.bs, 12));
    // A 32-bit field that starts in the middle of a byte touches five bytes: the low half of 0xAD,
    // then BE EF 12, then the high half of 0x34's predecessor boundary at bit 44.
    EXPECT_EQ(0xDBEEF123u, ZelBitstreamReadBits(&b.bs, 32));
    EXPECT_EQ(44u, b.bs.bitPos);
    EXPECT_EQ(5u, b.bs.bytePos);
    EXPECT_EQ(4, b.bs.bitOffset);
    // Reads up to the byte boundary, 48 - 44 = 4 bits. The bits there are 0100 and not a stop bit
    // with zeros, so the count does not depend on their pattern.
    EXPECT_EQ(4u, ZelBitstreamReadTrailingBits(&b.bs));
    EXPECT_EQ(48u, b.bs.bitPos);

    Bytes_ te({0b00100000});
    uint8_t v;
    // With a range of 1 the code is a single bit; with a larger range it is a ue code, here the
    // 010 that follows, which gives 1 in 3 bits.
    EXPECT_EQ(1u, ZelBitstreamReadTe(&te.bs, 1, &v));
    EXPECT_EQ(1, v); // the inverse of the bit
    EXPECT_EQ(3u, ZelBitstreamReadTe(&te.bs, 2, &v));
    EXPECT_EQ(1, v);
}

TEST(H264BitReader, ReadsPastTheBufferSeePaddingAndEnd)
{
    // A run of zeros to the end of the buffer still ends: the bytes beyond read as 0x01.
    Bytes_ b({0x00, 0x00});
    uint32_t v;
    const uint32_t length = ZelBitstreamReadUe32(&b.bs, &v);
    // The 16 zeros of the buffer and the 7 at the top of the first padding byte make 23 before the
    // one is met. The value is not checked, as its bits come from padding.
    EXPECT_EQ(2u * 23 + 1, length);
    Bytes_ empty({});
    EXPECT_EQ(0x01010101u, ZelBitstreamReadBits(&empty.bs, 32));
}

TEST(H264BitReader, MoreRbspData)
{
    const struct
    {
        std::vector<uint8_t> bytes;
        uint32_t bitPos;
        bool more;
    } cases[] = {
        {{0x80}, 0, false},       // only the stop bit
        {{0x80, 0x00}, 0, true},  // trailing zero bytes count as data
        {{0xA0}, 0, true},        // data before the stop bit
        {{0xA0}, 2, false},       // at the stop bit
        {{0x12, 0x80}, 8, false},
        {{0x12}, 8, false},       // at the end
    };
    for (const auto& c : cases)
    {
        Bytes_ b(c.bytes);
        // The position is set by hand instead of by reading, so each case tests the query alone.
        b.bs.bitPos = c.bitPos;
        b.bs.bytePos = c.bitPos / 8;
        b.bs.bitOffset = int32_t(c.bitPos % 8);
        EXPECT_EQ(c.more, ZelBitstreamMoreRbspData(&b.bs) != 0) << c.bytes.size() << " " << c.bitPos;
    }
}

TEST(H264BitWriter, FieldsAndZeroTail)
{
    Writer_ w;
    // A field of zero bits is allowed and leaves the position where it was.
    EXPECT_EQ(0u, ZelBitWriterPutBits(&w.bs, 0, 0));
    EXPECT_EQ(0u, w.bs.bitPos);
    EXPECT_EQ(32u, ZelBitWriterPutBits(&w.bs, 0xCAFEBABE, 32));
    EXPECT_EQ((std::vector<uint8_t>{0xCA, 0xFE, 0xBA, 0xBE}), w.Bytes());

    Writer_ x;
    ZelBitWriterPutBits(&x.bs, 0x3F, 6);
    ZelBitWriterPutBits(&x.bs, 0b101, 3);
    // Six ones and then 101 give 11111110 1, which is 0xFE 0x80. The second field starts in byte
    // 0, and its store covers bytes 0 to 4: the bits behind the field become zero and byte 5 keeps
    // its fill. Nothing of value may therefore lie just behind the write position.
    EXPECT_EQ(0xFE, x.data[0]);
    EXPECT_EQ(0x80, x.data[1]);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(0, x.data[i]) << i;
    EXPECT_EQ(0xEE, x.data[5]);
    // A later field at the same position replaces the earlier one.
    x.bs.bitPos = 6;
    x.bs.bytePos = 0;
    x.bs.bitOffset = 6;
    // The six bits in front of the position survive the overwrite, so 0xFE becomes 0xFC, while the
    // old last bit in byte 1 is cleared.
    ZelBitWriterPutBits(&x.bs, 0, 3);
    EXPECT_EQ(0xFC, x.data[0]);
    EXPECT_EQ(0x00, x.data[1]);
    // The position is now bit 9, so the two ones land at bits 1 and 2 of byte 1, which is 0x60.
    // The field lies inside that one byte.
    ZelBitWriterPutBitsInByte(&x.bs, 0b11, 2);
    EXPECT_EQ(0x60, x.data[1]);
}

TEST(H264BitWriter, ExpGolombLengthsAndCodes)
{
    const struct
    {
        uint32_t v;
        // A value v takes 2n - 1 bits, where n is the bit length of v + 1. 254 gives 255 with n =
        // 8 and 15 bits, while 255 gives 256 with n = 9 and 17 bits. 255 and 65535 are the values
        // whose v + 1 no longer fits the argument type of the 8-bit and 16-bit writers.
        uint32_t bits;
    } ue[] = {{0, 1}, {1, 3}, {2, 3}, {254, 15}, {255, 17}, {256, 17}, {65535, 33}};
    for (const auto& c : ue)
    {
        Writer_ w16, w32;
        EXPECT_EQ(c.bits, ZelBitWriterPutUe16(&w16.bs, uint16_t(c.v))) << c.v;
        EXPECT_EQ(c.bits, ZelBitWriterPutUe32(&w32.bs, c.v)) << c.v;
        EXPECT_EQ(w16.BitString(), w32.BitString());
        if (c.v < 256)
        {
            Writer_ w8;
            EXPECT_EQ(c.bits, ZelBitWriterPutUe8(&w8.bs, uint8_t(c.v)));
            EXPECT_EQ(w16.BitString(), w8.BitString());
        }
        // What was written reads back.
        ZelBitstream r;
        // The reader gets the whole buffer rather than the written length, so it has to find the
        // end of the code from its leading zeros.
        ZelBitstreamConstruct(&r, w32.data.data(), uint32_t(w32.data.size()));
        uint32_t back;
        EXPECT_EQ(c.bits, ZelBitstreamReadUe32(&r, &back));
        EXPECT_EQ(c.v, back);
    }
    Writer_ big;
    // The largest value whose v + 1 still fits 32 bits: n = 32 gives 2 * 32 - 1 = 63 bits.
    EXPECT_EQ(63u, ZelBitWriterPutUe32(&big.bs, 0xFFFFFFFEu));
    const struct
    {
        int16_t v;
        const char* bits;
    } se[] = {{0, "1"}, {1, "010"}, {-1, "011"}, {2, "00100"}, {-2, "00101"}};
    for (const auto& c : se)
    {
        Writer_ w;
        ZelBitWriterPutSe16(&w.bs, c.v);
        EXPECT_EQ(c.bits, w.BitString()) << c.v;
    }
    Writer_ low;
    EXPECT_EQ(33u, ZelBitWriterPutSe16(&low.bs, -32768)); // ue 65536
}

TEST(H264BitWriter, TrailingBitsAndNalHeader)
{
    Writer_ w;
    // On a byte boundary the trailing bits are a full byte, the stop bit and seven zeros; with
    // seven bits already in the byte only the stop bit is added.
    EXPECT_EQ(8u, ZelBitWriterPutTrailingBits(&w.bs));
    EXPECT_EQ(0x80, w.data[0]);
    Writer_ x;
    ZelBitWriterPutBits(&x.bs, 0, 7);
    EXPECT_EQ(1u, ZelBitWriterPutTrailingBits(&x.bs));
    EXPECT_EQ(0x01, x.data[0]);
    Writer_ h;
    EXPECT_EQ(8u, ZelBitWriterPutNalHeader(&h.bs, 3, 15));
    // A zero bit, then 3 in two bits, then 15 in five: 0 11 01111.
    EXPECT_EQ(0x6F, h.data[0]);
}

// Writes the parts byte by byte and runs the pass after each of them. The parts share one writer,
// so a zero run that crosses a part boundary has to be remembered in the bitstream.
std::vector<uint8_t> Prevent_(const std::vector<std::vector<uint8_t>>& parts, int32_t* zeroRun)
{
    Writer_ w;
    for (const auto& part : parts)
    {
        for (uint8_t b : part)
            ZelBitWriterPutBits(&w.bs, b, 8);
        ZelBitWriterInsertEmulationPrevention(&w.bs);
    }
    *zeroRun = w.bs.zeroRun;
    return w.Bytes();
}

TEST(H264BitWriter, EmulationPreventionCarriesTheZeroRun)
{
    using V = std::vector<uint8_t>;
    const struct
    {
        std::vector<V> parts;
        V expected;
        // The run of zeros at the end of the output, counted from the last inserted 0x03. Four
        // zeros become 0 0 3 0 0 and leave 2, so a 1 in the next part gets a 0x03 in front of it.
        int32_t zeroRun;
    } cases[] = {
        {{{0, 0, 0}}, {0, 0, 3, 0}, 1},
        {{{0, 0, 3}}, {0, 0, 3, 3}, 0},
        {{{0, 0, 4}}, {0, 0, 4}, 0},
        {{{0, 0, 0, 0}}, {0, 0, 3, 0, 0}, 2},
        {{{0, 0, 0, 0}, {1}}, {0, 0, 3, 0, 0, 3, 1}, 0},
        {{{0x11, 0}, {0}, {2, 0x22}}, {0x11, 0, 0, 3, 2, 0x22}, 0},
        {{{0, 0, 0}, {}}, {0, 0, 3, 0}, 1}, // a call with nothing new changes nothing
    };
    for (const auto& c : cases)
    {
        int32_t zeroRun;
        EXPECT_EQ(c.expected, Prevent_(c.parts, &zeroRun));
        EXPECT_EQ(c.zeroRun, zeroRun);
    }
    // A partly written byte waits for the next call.
    Writer_ w;
    ZelBitWriterPutBits(&w.bs, 0, 16);
    ZelBitWriterPutBits(&w.bs, 0, 4);
    ZelBitWriterInsertEmulationPrevention(&w.bs);
    // The four bits could still grow into a byte above 3, so no 0x03 may be inserted yet. Once
    // they are completed to 0x01 the pass puts one before that byte.
    EXPECT_EQ(20u, w.bs.bitPos);
    ZelBitWriterPutBits(&w.bs, 1, 4);
    ZelBitWriterInsertEmulationPrevention(&w.bs);
    EXPECT_EQ((V{0, 0, 3, 1}), w.Bytes());
}

/* Runs of zeros and small values anywhere, handed over in parts of any length: the output is what
   the byte-by-byte rule gives over the whole. */
TEST(H264BitWriter, EmulationPreventionMatchesTheByteRuleOnRandomParts)
{
    // The fixed seed gives the same trials in each run, so the trial number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(7);
    const uint8_t kValues[] = {0, 0, 0, 0, 1, 2, 3, 4, 0x80, 0xFF};
    for (int trial = 0; trial < 300; ++trial)
    {
        std::vector<std::vector<uint8_t>> parts(1 + rng() % 6);
        std::vector<uint8_t> expected;
        int32_t run = 0;
        const uint32_t density = 1 + rng() % 40; // one byte in `density` from the small values
        for (auto& part : parts)
        {
            // Six parts of 27 bytes are 162 at most, and one 0x03 for every two of them adds no
            // more than 81, which makes 243.
            part.resize(rng() % 28); // with every 0x03 still inside the writer's 256 bytes
            for (uint8_t& b : part)
            {
                b = rng() % density == 0 ? kValues[rng() % 10] : uint8_t(1 + rng() % 255);
                // The reference rule. The run is not reset between parts, and it cannot exceed 2,
                // because a third zero first gets a 0x03 and then counts as 1.
                if (run == 2 && b <= 3)
                {
                    expected.push_back(3);
                    run = 0;
                }
                expected.push_back(b);
                run = b == 0 ? run + 1 : 0;
            }
        }
        int32_t zeroRun;
        ASSERT_EQ(expected, Prevent_(parts, &zeroRun)) << trial;
        EXPECT_EQ(run, zeroRun) << trial;
    }
}

/* A macroblock taken back after the emulation pass put a 0x03 over the byte it started in: the unit
   ends where the macroblock began, with the bits before it as they were. */
TEST(H264BitWriter, RewindPastAnInsertedByteRestoresThePartlyWrittenByte)
{
    using V = std::vector<uint8_t>;
    const struct
    {
        uint32_t bitsBefore, valueBefore; // after two zero bytes
        V expected;
    } cases[] = {
        {7, 0, {0, 0, 3, 0x01}}, // seven zero bits: the 0x03 would add a one
        {7, 1, {0, 0, 3, 0x03}}, // the byte is 0x03 anyway
        {6, 0, {0, 0, 3, 0x02}}, // fewer bits keep nothing of the 0x03
        {0, 0, {0, 0, 0x80}},
    };
    for (const auto& c : cases)
    {
        Writer_ w;
        ZelBitWriterPutBits(&w.bs, 0, 16);
        if (c.bitsBefore != 0)
            ZelBitWriterPutBits(&w.bs, c.valueBefore, c.bitsBefore);
        // Settles the two zero bytes before the mark is set, so the mark lies behind a zero run of
        // 2 that has to be in force again after the rewind.
        ZelBitWriterInsertEmulationPrevention(&w.bs);
        ZelBitWriterMark mark;
        ZelBitWriterMarkSet(&mark, &w.bs);
        // The taken-back block completes the byte at or below 3 and goes on.
        ZelBitWriterPutBits(&w.bs, 0, 8 - c.bitsBefore + 8);
        ZelBitWriterInsertEmulationPrevention(&w.bs);
        // With seven zero bits before the mark, the pass has put 0x03 where their byte was, whose
        // top seven bits are 0000001. The rewind has to bring back 0000000, so that the stop bit
        // makes 0x01 and not 0x03.
        ZelBitWriterRewind(&w.bs, &mark);
        ZelBitWriterPutTrailingBits(&w.bs);
        // The completed byte is at or below 3 in the first three cases and needs its 0x03 again;
        // 0x80 in the last case does not.
        ZelBitWriterInsertEmulationPrevention(&w.bs);
        EXPECT_EQ(c.expected, w.Bytes()) << c.bitsBefore << " bits of " << c.valueBefore;
    }
}

struct Nal_
{
    std::vector<uint8_t> in;
    std::vector<uint8_t> outData = std::vector<uint8_t>(512, 0xEE);
    ZelBitstream bs, out;
    // No header can give 0xFF, as the fields have two and five bits, so a value left at 0xFF shows
    // that the call did not set it.
    uint8_t refIdc = 0xFF, type = 0xFF;
    ZelBool more = ZEL_TRUE;
    explicit Nal_(std::vector<uint8_t> bytes) : in(std::move(bytes))
    {
        ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
        ZelBitstreamConstruct(&out, outData.data(), uint32_t(outData.size()));
    }
    uint32_t Read(bool startCode = true) { return ZelH264ReadNalUnit(&bs, &out, &refIdc, &type, &more, startCode); }
    // The payload length is taken from out.size, which the read has to set; before it, that is the
    // full 512.
    std::vector<uint8_t> Rbsp() const { return std::vector<uint8_t>(outData.begin(), outData.begin() + out.size); }
};

TEST(H264NalUnit, HeadersAndPayloads)
{
    using V = std::vector<uint8_t>;
    const struct
    {
        const char* name;
        V in;
        bool startCode;
        uint32_t result;
        // 0x67 is 0 11 00111, so refIdc is 3 and type 7. A unit that fails at its start code or
        // header leaves both at 0xFF, while one that fails in its payload has them set already.
        uint8_t refIdc, type;
        V rbsp;
    } cases[] = {
        {"four-byte start code", {0, 0, 0, 1, 0x67, 0x42}, true, 0, 3, 7, {0x42}},
        {"three-byte start code", {0, 0, 1, 0x67, 0x42}, true, 0, 3, 7, {0x42}},
        {"header only", {0, 0, 1, 0x65}, true, 0, 3, 5, {}},
        {"start code alone", {0, 0, 1}, true, 21, 0xFF, 0xFF, {}},
        {"empty", {}, true, 21, 0xFF, 0xFF, {}},
        {"one byte", {0}, true, 21, 0xFF, 0xFF, {}},
        {"two bytes", {0, 0}, true, 21, 0xFF, 0xFF, {}},
        {"no start code", {0, 1, 0x65, 0}, true, 22, 0xFF, 0xFF, {}},
        {"forbidden bit", {0, 0, 1, 0xE7, 0x42}, true, 22, 0xFF, 0xFF, {}},
        {"emulation prevention", {0, 0, 1, 0x06, 0x11, 0, 0, 3, 1, 0x22}, true, 0, 0, 6, {0x11, 0, 0, 1, 0x22}},
        {"00 00 02", {0, 0, 1, 0x06, 0x11, 0, 0, 2, 0x22}, true, 22, 0, 6, {0x11}},
        {"trailing zeros", {0, 0, 1, 0x01, 0x80, 0, 0, 0}, true, 0, 0, 1, {0x80}},
        {"only zeros", {0, 0, 1, 0x01, 0, 0, 0}, true, 21, 0, 1, {}},
        {"bare unit", {0x41, 0x9A, 0x02}, false, 0, 2, 1, {0x9A, 0x02}},
        {"bare header", {0x68}, false, 0, 3, 8, {}},
        {"bare empty", {}, false, 21, 0xFF, 0xFF, {}},
    };
    for (const auto& c : cases)
    {
        Nal_ n(c.in);
        EXPECT_EQ(c.result, n.Read(c.startCode)) << c.name;
        EXPECT_EQ(c.refIdc, n.refIdc) << c.name;
        EXPECT_EQ(c.type, n.type) << c.name;
        // A failed case with no expected payload is not compared, as out.size has no promised
        // value there. The 00 00 02 case is compared: the 0x11 before the bad sequence has been
        // delivered.
        if (c.result == 0 || !c.rbsp.empty())
            EXPECT_EQ(c.rbsp, n.Rbsp()) << c.name;
    }
    // The same bytes read successfully from bit 0; starting inside a byte is enough for 22.
    Nal_ misaligned({0, 0, 1, 0x65});
    misaligned.bs.bitPos = 1;
    misaligned.bs.bitOffset = 1;
    EXPECT_EQ(22u, misaligned.Read());
}

TEST(H264NalUnit, SuccessiveUnitsOfAStream)
{
    // The first unit stops at the second start code and says another follows when two bytes do.
    Nal_ n({0, 0, 0, 1, 0x67, 0x42, 0x00, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65});
    ASSERT_EQ(0u, n.Read());
    EXPECT_EQ(7, n.type);
    EXPECT_EQ((std::vector<uint8_t>{0x42}), n.Rbsp());
    EXPECT_TRUE(n.more);
    // Each read needs a start code where it begins, so the read before it must stop in front of
    // the next one and not behind it. The output starts afresh too, holding 0xCE alone.
    ASSERT_EQ(0u, n.Read());
    EXPECT_EQ(8, n.type);
    EXPECT_EQ((std::vector<uint8_t>{0xCE}), n.Rbsp());
    EXPECT_FALSE(n.more); // one byte follows the last start code
    ASSERT_EQ(0u, n.Read());
    EXPECT_EQ(5, n.type);
    // The end of the stream is told by this 21. The false value of more came one unit earlier,
    // when a unit with a header and no payload was still to be read.
    EXPECT_EQ(21u, n.Read());
}

TEST(H264NalUnit, SvcExtension)
{
    // idr 1, priority 5, no_inter_layer_pred 0, D 2, Q 1, T 3, use_ref_base 1, discardable 0, output 1.
    std::vector<uint8_t> bytes = {0x80 | 0x40 | 5, uint8_t((2 << 4) | 1), uint8_t((3 << 5) | (1 << 4) | (1 << 2) | 3)};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, bytes.data(), 3);
    ZelH264NalUnitHeader h = {};
    // Set beforehand to check that reading the extension leaves the type from the first header
    // byte alone.
    h.nal_unit_type = 20;
    ASSERT_EQ(0u, ZelH264ReadNalUnitHeaderSvcExtension(&bs, &h));
    EXPECT_EQ(20, h.nal_unit_type);
    EXPECT_EQ(1, h.idr_flag);
    EXPECT_EQ(5, h.priority_id);
    EXPECT_EQ(0, h.no_inter_layer_pred_flag);
    EXPECT_EQ(2, h.dependency_id);
    EXPECT_EQ(1, h.quality_id);
    EXPECT_EQ(3, h.temporal_id);
    EXPECT_EQ(1, h.use_ref_base_pic_flag);
    EXPECT_EQ(0, h.discardable_flag);
    EXPECT_EQ(1, h.output_flag);
    EXPECT_EQ(24u, bs.bitPos);
    ZelBitstreamConstruct(&bs, bytes.data(), 2);
    EXPECT_EQ(35u, ZelH264ReadNalUnitHeaderSvcExtension(&bs, &h));
    ZelBitstreamConstruct(&bs, bytes.data(), 3);
    // The buffer has three bytes, but from the second one just 16 of the 24 bits remain, so the
    // check has to count from the position and not from the start.
    bs.bytePos = 1;
    bs.bitPos = 8;
    EXPECT_EQ(35u, ZelH264ReadNalUnitHeaderSvcExtension(&bs, &h));
}

TEST(H264NalUnit, DataBufferFormAndClassifiers)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const std::vector<uint8_t> sei = {0, 0, 1, 0x06, 0x05, 0x00, 0x00, 0x03, 0x01, 0x80};
    ZelDataBuffer in, out;
    ZelDataBufferConstruct(&in, uint32_t(sei.size()), allocator);
    memcpy(in.data, sei.data(), sei.size());
    ZelDataBufferSetSize(&in, uint32_t(sei.size()));
    ZelDataBufferConstruct(&out, uint32_t(sei.size()), allocator);
    uint8_t refIdc, type;
    ZelBool more;
    ASSERT_EQ(0u, ZelH264ReadNalUnitFromBuffer(&in, &out, &refIdc, &type, &more, ZEL_TRUE));
    EXPECT_EQ(6, type);
    EXPECT_EQ(5u, out.size);
    EXPECT_EQ(8u, out.bitPos);
    // The length is given because the literal has zero bytes inside it. The 0x03 of the input is
    // gone and the header byte is not part of the output.
    EXPECT_EQ(0, memcmp(out.data, "\x05\x00\x00\x01\x80", 5));

    const struct
    {
        std::vector<uint8_t> unit;
        // In 0x65 0x88 the payload is 1 for first_mb 0 and then 0001000, ue 7, which is reported
        // as 2. Parameter sets report 64.
        uint32_t result, sliceType;
        bool idr, sps, subset, pps;
        // The parameter set id, read behind the three profile and level bytes of an SPS. In 0x04
        // 0x20 it is 00000 1 00001, which is 31 + 1 = 32, and the result is 28 although the id is
        // still handed out.
        uint32_t id;
    } cases[] = {
        {{0x65, 0x88}, 0, 2, true, false, false, false, 0},
        {{0x41, 0xB0}, 0, 2, false, false, false, false, 0}, // first_mb 0, slice_type 2
        {{0x67, 0x42, 0xC0, 0x1E, 0x20}, 0, 64, false, true, false, false, 3}, // id 3: 00100
        {{0x6F, 0x53, 0x00, 0x1E, 0x04, 0x00, 0x80}, 0, 64, false, false, true, false, 31},
        {{0x67, 0x42, 0xC0, 0x1E, 0x04, 0x20}, 28, 0, false, true, false, false, 32},
        {{0x68, 0x38}, 0, 64, false, false, false, true, 6},
        {{0x74, 0xC0, 0x00, 0x00}, 0, 2, true, false, false, false, 0}, // type 20 with idr_flag
    };
    for (const auto& c : cases)
    {
        ZelDataBuffer unit;
        ZelDataBufferConstruct(&unit, uint32_t(c.unit.size()), allocator);
        memcpy(unit.data, c.unit.data(), c.unit.size());
        ZelDataBufferSetSize(&unit, uint32_t(c.unit.size()));
        ZelBool idr = 0, sps = 0, subset = 0, pps = 0;
        // 99 is expected in no case, so each check also proves that the call wrote its output.
        uint32_t id = 99, sliceType = 99;
        EXPECT_EQ(c.result, ZelH264NalUnitClassify(&unit, ZEL_FALSE, &idr, &sps, &subset, &pps, &id, &sliceType))
            << int(c.unit[0]);
        EXPECT_EQ(c.id, id) << int(c.unit[0]);
        if (c.result == 0)
        {
            EXPECT_EQ(c.idr, idr != 0);
            EXPECT_EQ(c.sps, sps != 0);
            EXPECT_EQ(c.subset, subset != 0);
            EXPECT_EQ(c.pps, pps != 0);
            EXPECT_EQ(c.sliceType, sliceType);
            uint32_t only = 99;
            // Runs on the same unit after the classifier, so the classifier must leave it readable
            // from its start.
            EXPECT_EQ(0u, ZelH264NalUnitGetSliceType(&unit, ZEL_FALSE, &only));
            EXPECT_EQ(c.sliceType, only);
        }
        ZelDataBufferDestruct(&unit);
    }

    ZelDataBuffer large;
    ZelDataBufferConstruct(&large, 100001, allocator);
    // The bytes are not filled in: 36 has to follow from the size alone, in both functions.
    ZelDataBufferSetSize(&large, 100001);
    uint32_t sliceType;
    EXPECT_EQ(36u, ZelH264NalUnitGetSliceType(&large, ZEL_TRUE, &sliceType));
    EXPECT_EQ(36u, ZelH264ReadNalUnitFromBuffer(&large, &out, &refIdc, &type, &more, ZEL_TRUE));
    ZelDataBufferDestruct(&large);
    ZelDataBufferDestruct(&in);
    ZelDataBufferDestruct(&out);
}

} // namespace QUILO_UNITY_ID
} // namespace
