/*
 * Converts between 16-bit samples and 8-bit G.711 codes in both mu-law and A-law. Decoding looks
 * each code up in a 256-entry table, so the tables must be constructed first; encoding computes
 * each code directly and needs no tables. Decoders return bytes written, encoders the number of
 * codes.
 */
#include "audio/ZelAudioG711.h"

#include <string.h>

ZelAudioG711Tables* ZelAudioG711TablesConstruct(ZelAudioG711Tables* tables, ZelAllocator* allocator)
{
    tables->allocator = allocator;
    for (int i = 0; i < 256; ++i)
    {
        // Mu-law codes are stored inverted. Code 0x80 becomes 0x7F, so m = 15, e = 7 and the value
        // is (63 << 9) - 132 = 32124.
        int u = ~i & 0xFF;
        int m = u & 0x0F, e = (u >> 4) & 7;
        int value = ((2 * m + 33) << (e + 2)) - 132;
        tables->muLaw[i] = (int16_t)((u & 0x80) ? -value : value);

        // A-law codes have alternate bits flipped, and a set sign bit means positive. Code 0xD5
        // becomes 0x80 and decodes to 8; 0x55 becomes 0 and decodes to -8.
        int a = i ^ 0x55;
        m = a & 0x0F;
        e = (a >> 4) & 7;
        int t = e == 0 ? 16 * m + 8 : e == 1 ? 16 * m + 264 : (16 * m + 264) << (e - 1);
        tables->aLaw[i] = (int16_t)((a & 0x80) ? t : -t);
    }
    return tables;
}

ZelAudioG711Tables* ZelAudioG711TablesConstructCopy(ZelAudioG711Tables* tables, const ZelAudioG711Tables* other)
{
    tables->allocator = other->allocator;
    /* Both tables: a copy holding the mu-law one only would decode A-law from uninitialised memory. */
    memcpy(tables->muLaw, other->muLaw, sizeof(tables->muLaw));
    memcpy(tables->aLaw, other->aLaw, sizeof(tables->aLaw));
    return tables;
}

void ZelAudioG711TablesDestruct(ZelAudioG711Tables*) {}

static uint32_t Decode_(const int16_t* table, const uint8_t* codes, uint32_t count, int16_t* output,
                        uint32_t outputBytes)
{
    // A short buffer yields 0 with nothing written. Passing this check also means 2 * count fits
    // the 32-bit return value.
    if ((uint64_t)outputBytes < 2ull * count)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        output[i] = table[codes[i]];
    return 2 * count;
}

uint32_t ZelAudioG711MuLawDecode(const ZelAudioG711Tables* tables, const uint8_t* codes, uint32_t count,
                                 int16_t* output, uint32_t outputBytes)
{
    return Decode_(tables->muLaw, codes, count, output, outputBytes);
}

uint32_t ZelAudioG711ALawDecode(const ZelAudioG711Tables* tables, const uint8_t* codes, uint32_t count,
                                int16_t* output, uint32_t outputBytes)
{
    return Decode_(tables->aLaw, codes, count, output, outputBytes);
}

uint32_t ZelAudioG711MuLawEncode(const int16_t* samples, uint32_t count, uint8_t* codes)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Widened to 32 bits so that negating -32768 does not overflow.
        int32_t x = samples[i];
        int sign = 0;
        if (x < 0)
        {
            sign = 0x80;
            x = -x;
        }
        // Clipping at 32635 keeps the biased value within 32767. The bias of at least 132
        // guarantees that bit 7 or a higher one is set, so the search below finds a segment.
        // Sample 1000 becomes 1132, giving e = 3, mantissa 1 and code 0xCE, which decodes to 988.
        x = (x < 32635 ? x : 32635) + 132;
        int e = 7;
        while (e > 0 && !(x & (1 << (e + 7))))
            --e;
        int mantissa = (x >> (e + 3)) & 0x0F;
        codes[i] = (uint8_t)~(sign | e << 4 | mantissa);
    }
    return count;
}

uint32_t ZelAudioG711ALawEncode(const int16_t* samples, uint32_t count, uint8_t* codes)
{
    static const int32_t kSegmentEnds[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    for (uint32_t i = 0; i < count; ++i)
    {
        int32_t x = samples[i];
        // For a negative sample the second shift is all ones, so the XOR complements the value and
        // b stays within 0 to 4095. Sample 1000 gives b = 125, segment 2, mantissa 15 and code
        // 0xFA, which decodes to 1008.
        int32_t b = (x >> 3) ^ (x >> 15);
        int j = 0;
        while (j < 8 && b > kSegmentEnds[j])
            ++j;
        int value = j == 8 ? 0x7F : (j << 4 | ((b >> (j > 1 ? j : 1)) & 0x0F));
        codes[i] = (uint8_t)(value ^ (x < 0 ? 0x55 : 0xD5));
    }
    return count;
}

uint32_t ZelG711MuLawEncode(const int16_t* samples, uint32_t count, uint8_t* codes)
{
    return ZelAudioG711MuLawEncode(samples, count, codes);
}

uint32_t ZelG711MuLawDecode(const ZelAudioG711Tables* tables, const uint8_t* codes, uint32_t count,
                            int16_t* output, uint32_t outputBytes)
{
    return ZelAudioG711MuLawDecode(tables, codes, count, output, outputBytes);
}
