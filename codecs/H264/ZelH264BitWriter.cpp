/*
 * Writes H.264 bit fields, Exp-Golomb codes and NAL headers into a ZelBitstream buffer and inserts
 * emulation-prevention bytes in place. The code writers work out a code word and its length and
 * leave the storing to ZelBitWriterPutBits. The emulation pass keeps its progress in the stream's
 * preventionMark and zeroRun, so it can alternate with writing. A mark saves the whole stream
 * record, that progress included, for a later rewind.
 */
#include "codecs/H264/ZelH264BitWriter.h"

#include <string.h>

namespace
{
constexpr uint32_t BitLength_(uint32_t v)
{
    uint32_t n = 0;
    for (; v != 0; v >>= 1)
        ++n;
    return n;
}

// Filled at compile time: entry 0 is 0 and entry 5 is 3.
struct BitLengthTable_
{
    uint8_t length[256];
    constexpr BitLengthTable_() : length()
    {
        for (uint32_t i = 0; i < 256; ++i)
            length[i] = uint8_t(BitLength_(i));
    }
};
constexpr BitLengthTable_ kBitLength_;


// bitPos is the master and the other two follow from it: bit 13 is byte 1, offset 5.
inline void Advance_(ZelBitstream* bs, uint32_t n)
{
    bs->bitPos += n;
    bs->bytePos = bs->bitPos >> 3;
    bs->bitOffset = int32_t(bs->bitPos & 7);
}
} // namespace

const uint32_t ZelBitWriterMasks[41] = {
    0, 1, 3, 7, 0xF, 0x1F, 0x3F, 0x7F,
    0, 1, 3, 7, 0xF, 0x1F, 0x3F, 0x7F,
    0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF,
    0xFFFF, 0x1FFFF, 0x3FFFF, 0x7FFFF, 0xFFFFF, 0x1FFFFF, 0x3FFFFF, 0x7FFFFF,
    0xFFFFFF, 0x1FFFFFF, 0x3FFFFFF, 0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF,
    0xFFFFFFFF,
};

uint32_t ZelBitWriterPutBits(ZelBitstream* bs, uint32_t value, uint32_t n)
{
    const uint32_t k = uint32_t(bs->bitOffset);
    uint8_t* p = bs->data + bs->bytePos;
    // Left-aligns the field, dropping bits above n. A shift by 32 is undefined, so n = 0 skips it,
    // and value must then be 0.
    const uint32_t w = (n == 0 || n == 32) ? value : value << (32 - n);
    const uint32_t shifted = w >> k;
    // Keeps the k bits already written and clears the rest. With k = 3, n = 5 and value 22, the
    // mask is 0xE0 and 0x16 is merged in.
    p[0] = uint8_t((p[0] & (0xFF00u >> k)) | (shifted >> 24));
    p[1] = uint8_t(shifted >> 16);
    p[2] = uint8_t(shifted >> 8);
    p[3] = uint8_t(shifted);
    // The k low bits that the shift by k pushed out become the top of the fifth byte; with k = 0
    // this stores 0.
    p[4] = uint8_t((w & ZelBitWriterMasks[k]) << (8 - k));
    Advance_(bs, n);
    return n;
}

// Needs bitOffset + n <= 8. Only the current byte is touched, and its bits after the field become
// 0.
uint32_t ZelBitWriterPutBitsInByte(ZelBitstream* bs, uint32_t value, uint32_t n)
{
    const uint32_t k = uint32_t(bs->bitOffset);
    uint8_t* p = bs->data + bs->bytePos;
    p[0] = uint8_t((p[0] & (0xFF00u >> k)) | (((value << (8 - n)) & 0xFF) >> k));
    Advance_(bs, n);
    return n;
}

/* The L zero bits and the L + 1 bits of v + 1 go out as one field whenever it fits in 32 bits. */
uint32_t ZelBitWriterPutUe8(ZelBitstream* bs, uint8_t v)
{
    const uint32_t code = uint32_t(v) + 1;
    // The bit length of code >> 1 is the number of leading zeros. For v = 4 the code is 5, the
    // length of 2 is 2, and 00101 goes out.
    const uint32_t leading = kBitLength_.length[code >> 1];
    return ZelBitWriterPutBits(bs, code, 2 * leading + 1);
}

uint32_t ZelBitWriterPutUe16(ZelBitstream* bs, uint16_t v)
{
    const uint32_t code = uint32_t(v) + 1;
    const uint32_t half = code >> 1;
    const uint32_t leading = half >= 256 ? 8 + kBitLength_.length[half >> 8] : kBitLength_.length[half];
    // Only v = 65535 gets here: its code takes 33 bits, one more than a single PutBits call can
    // hold.
    if (leading == 16)
        ZelBitWriterPutBits(bs, 0, leading), ZelBitWriterPutBits(bs, code, leading + 1);
    else
        ZelBitWriterPutBits(bs, code, 2 * leading + 1);
    return 2 * leading + 1;
}

uint32_t ZelBitWriterPutUe32(ZelBitstream* bs, uint32_t v)
{
    const uint32_t code = v + 1;
    // __builtin_clz is undefined for 0, which code >> 1 is when v = 0.
    const uint32_t leading = code >> 1 != 0 ? 32u - uint32_t(__builtin_clz(code >> 1)) : 0u;
    if (leading > 15)
        ZelBitWriterPutBits(bs, 0, leading), ZelBitWriterPutBits(bs, code, leading + 1);
    else
        ZelBitWriterPutBits(bs, code, 2 * leading + 1);
    return 2 * leading + 1;
}

uint32_t ZelBitWriterPutSe16(ZelBitstream* bs, int16_t v)
{
    if (v == 0)
        return ZelBitWriterPutBits(bs, 1, 1);
    if (v > 0)
        return ZelBitWriterPutUe16(bs, uint16_t(2 * int32_t(v) - 1));
    // Positive v maps to 2v - 1 and negative v to -2v, so 1 gives 1 and -1 gives 2. -32768 gives
    // 65536, which needs the 32-bit writer.
    return ZelBitWriterPutUe32(bs, uint32_t(-2 * int32_t(v)));
}

uint32_t ZelBitWriterPutUe(ZelBitstream* bs, uint16_t v)
{
    return ZelBitWriterPutUe16(bs, v);
}

uint32_t ZelBitWriterPutSe(ZelBitstream* bs, int16_t v)
{
    return ZelBitWriterPutSe16(bs, v);
}

// A 1 bit, then zeros up to the byte boundary; a stream already on a boundary gets a full byte,
// 0x80.
uint32_t ZelBitWriterPutTrailingBits(ZelBitstream* bs)
{
    uint32_t bits = ZelBitWriterPutBits(bs, 1, 1);
    if (bs->bitOffset != 0)
        bits += ZelBitWriterPutBits(bs, 0, 8 - uint32_t(bs->bitOffset));
    return bits;
}

uint32_t ZelBitWriterPutNalHeader(ZelBitstream* bs, uint32_t nalRefIdc, uint32_t nalUnitType)
{
    // The top bit stays 0; nalRefIdc 3 with nalUnitType 7 gives 0x67.
    return ZelBitWriterPutBits(bs, ((nalRefIdc & 3) << 5) | (nalUnitType & 31), 8);
}

namespace
{
/* From byte `at`, which follows two zero bytes and needs a 0x03 before it. Rare, so out of line
   and reached by a tail call: the common scan then saves no registers. */
__attribute__((noinline)) uint32_t PreventFrom_(ZelBitstream* bs, uint32_t at)
{
    int32_t run = 2;
    // bytePos grows with each insertion, so the bound must be read afresh for the moved tail to be
    // scanned to its end.
    for (uint32_t i = at; i < bs->bytePos; ++i)
    {
        const uint8_t b = bs->data[i];
        if (run == 2 && b <= 3)
        {
            // The partly written byte at the position moves too.
            memmove(bs->data + i + 1, bs->data + i, bs->bytePos - i + 1);
            bs->data[i] = 3;
            Advance_(bs, 8);
            // The count restarts after the 0x03: 00 00 00 01 becomes 00 00 03 00 01.
            run = 0;
            continue; // on to the byte that moved
        }
        run = run == 2 || b != 0 ? 0 : run + 1;
    }
    bs->zeroRun = run;
    bs->preventionMark = bs->bytePos;
    return 0;
}
} // namespace

uint32_t ZelBitWriterInsertEmulationPrevention(ZelBitstream* bs)
{
    const uint8_t* data = bs->data;
    const uint32_t end = bs->bytePos;
    uint32_t i = bs->preventionMark;
    int32_t run = bs->zeroRun;
    while (i < end)
    {
        /* A 0x03 goes in only after two zero bytes, so eight bytes without a zero among them pass at
           once unless two zeros came right before them. */
        if (run < 2)
        {
            for (; i + 8 <= end; i += 8)
            {
                uint64_t w;
                memcpy(&w, data + i, 8);
                // Nonzero exactly when one of the eight bytes is zero, whatever the byte order.
                if (((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) != 0)
                    break;
                run = 0;
            }
            // The eight-byte steps may have reached the end, and the byte there is not complete
            // yet.
            if (i >= end)
                break;
        }
        const uint8_t b = data[i];
        if (run == 2 && b <= 3)
            return PreventFrom_(bs, i);
        // run never passes 2: the next byte either brings an insertion or resets it.
        run = run == 2 || b != 0 ? 0 : run + 1;
        ++i;
    }
    bs->zeroRun = run;
    bs->preventionMark = end;
    return 0;
}

void ZelBitWriterMarkSet(ZelBitWriterMark* mark, const ZelBitstream* bs)
{
    ZelBitstreamCopy(&mark->state, bs);
    mark->partial = bs->data[bs->bytePos];
}

uint32_t ZelBitstreamInsertEmulationPrevention(ZelBitstream* bs)
{
    return ZelBitWriterInsertEmulationPrevention(bs);
}

// Restores one byte of data only, so the emulation pass must have covered the bytes before the
// mark when it was set; a 0x03 inserted among them later would not be undone.
void ZelBitWriterRewind(ZelBitstream* bs, const ZelBitWriterMark* mark)
{
    *bs = mark->state;
    bs->data[bs->bytePos] = mark->partial;
}
