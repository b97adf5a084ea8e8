#ifndef CODECS_H264_ZELH264BITWRITER_H
#define CODECS_H264_ZELH264BITWRITER_H

#include "Zel/Os/ZelBitstream.h"

/* Eight masks (1 << k) - 1 for the bits carried into a fifth byte, then (1 << n) - 1 for n = 0..32;
   the bit readers use the second run. */
extern const uint32_t ZelBitWriterMasks[41];

/* Writers store most significant bit first and return the bits written. None checks the capacity:
   the caller keeps room for its bits plus five bytes after the current byte, and one byte for each
   emulation-prevention byte that may be inserted. Every bit after a field, up to the end of the fifth
   byte from its first byte, is left 0. */
uint32_t ZelBitWriterPutBits(ZelBitstream* bs, uint32_t value, uint32_t n);
/* For a field that ends inside the current byte. */
uint32_t ZelBitWriterPutBitsInByte(ZelBitstream* bs, uint32_t value, uint32_t n);
uint32_t ZelBitWriterPutUe8(ZelBitstream* bs, uint8_t v);
uint32_t ZelBitWriterPutUe16(ZelBitstream* bs, uint16_t v);
/* v at most 2^32 - 2. */
uint32_t ZelBitWriterPutUe32(ZelBitstream* bs, uint32_t v);
uint32_t ZelBitWriterPutSe16(ZelBitstream* bs, int16_t v);
/* The encoder's names for the 16-bit Exp-Golomb writers. */
uint32_t ZelBitWriterPutUe(ZelBitstream* bs, uint16_t v);
uint32_t ZelBitWriterPutSe(ZelBitstream* bs, int16_t v);
uint32_t ZelBitWriterPutTrailingBits(ZelBitstream* bs);
uint32_t ZelBitWriterPutNalHeader(ZelBitstream* bs, uint32_t nalRefIdc, uint32_t nalUnitType);
/* Inserts 0x03 bytes into the complete bytes written since the last call; the zero run carries over,
   so a unit may be passed through in parts. Returns 0. */
uint32_t ZelBitWriterInsertEmulationPrevention(ZelBitstream* bs);
/* The encoder's name for the same pass. */
uint32_t ZelBitstreamInsertEmulationPrevention(ZelBitstream* bs);

/* A place to go back to. The emulation pass may put a 0x03 where the partly written byte stood, and
   a later write keeps that byte's written bits, so the byte goes back with the positions. */
typedef struct ZelBitWriterMark
{
    ZelBitstream state;
    uint8_t partial;
} ZelBitWriterMark;
void ZelBitWriterMarkSet(ZelBitWriterMark* mark, const ZelBitstream* bs);
void ZelBitWriterRewind(ZelBitstream* bs, const ZelBitWriterMark* mark);

#endif
