#ifndef CODECS_H264_ZELH264SLICEPREPARATION_H
#define CODECS_H264_ZELH264SLICEPREPARATION_H

#include "codecs/H264/ZelH264MbData.h"

#include <stddef.h>
#include <string.h>

struct ZelH264Decoder;
struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;

/* Under the decoder mutex, before a slice's data: the header, a new sequence, the frame list, the
   spatial relation to the reference layer, a new picture when the slice opens one, and the reference
   lists handed to the slice context. otherSet: the slice belongs to the kept TL0 access unit. */
uint32_t ZelGetReadyToDecodeSlice(struct ZelH264Decoder* decoder, struct ZelH264SLyrData* layer,
                                  struct ZelH264DecSliceCtx* ctx, uint8_t tl0, ZelBool otherSet);
/* The factors of the SPS (fromSps) or PPS, with fall-back rule A; copied into the sibling. */
void ZelSetScalingMatrices_(struct ZelH264SLyrData* layer, ZelBool fromSps);
/* Picture order count of a new picture (types 0, 1 and 2); sets the layer's and, at an IDR picture,
   the sibling's counters. */
void ZelH264ComputePoc_(struct ZelH264SLyrData* layer, ZelBool idr);
/* Records back to the not-yet-decoded state; sample offsets and the reserved words stay. */
void ZelResetMbRecords_(ZelH264MbData* mbs, uint32_t count);
/* All the layer's records reset now, for a picture whose records are filled before its slices'. */
void ZelResetLayerMbRecords_(struct ZelH264SLyrData* layer);
/* All the layer's records reset as they are reached: at a picture's start a whole reset would write
   the records (about a megabyte at 720p) cold, just before decoding writes them again. Each is reset
   as its macroblock's decoding starts (ZelFreshenMbRecord_), and those no slice reached when the
   records are next read whole (ZelSettleMbRecords_). */
void ZelResetLayerMbRecordsLazily_(struct ZelH264SLyrData* layer);
/* The reset of the records no slice reached, written; before anything reads the records whole. */
void ZelSettleMbRecords_(struct ZelH264SLyrData* layer);
/* The records of the layer and of every layer below it, settled: a layer reads those below it. */
void ZelSettleMbRecordsDown_(struct ZelH264SLyrData* layer);
/* Copies only the bytes that differ: slices of one picture rewrite the layer's shared syntax with
   the values it already holds while other slices of the picture are being decoded. */
void ZelH264StoreChanged_(void* dst, const void* src, size_t bytes);
/* The reference layer's picture made ready for inter-layer prediction. */
void ZelPrepareBaseLayerPicture_(struct ZelH264Decoder* decoder, struct ZelH264SLyrData* base,
                                 struct ZelH264SLyrData* layer, uint8_t tl0, uint32_t loopMode);

/* One record back to the not-yet-decoded state: everything but the sample offsets and the reserved
   words, in fixed-size runs of stores that the compiler writes inline instead of calling memset for
   every macroblock. */
inline void ZelResetMbRecord_(ZelH264MbData* mb)
{
    constexpr size_t kFirst = offsetof(ZelH264MbData, refPicId);
    memset(reinterpret_cast<uint8_t*>(mb) + kFirst, 0, offsetof(ZelH264MbData, sourceOffset) - kFirst);
    memset(mb->intraQuadrant, 0, sizeof(mb->intraQuadrant));
    mb->typeCode = ZEL_H264_MB_I_16X16;
    mb->mb_type = 1;
}

/* The reset of a picture without inter-layer prediction, as its macroblock's decoding starts: the
   first two lines only. A coded macroblock clears the coefficient counts, coded-block flags and intra
   modes as its syntax is read (ZelClearMbCoefficientRecord_); no reader takes a skipped neighbour's.
   Every coded inter macroblock of CABAC writes all its differences, CAVLC reads none, and no other
   reader looks at them or at the last line. Writing those lines for every macroblock would only fetch
   them cold. */
inline void ZelResetMbRecordForDecoding_(ZelH264MbData* mb)
{
    constexpr size_t kFirst = offsetof(ZelH264MbData, refPicId);
    memset(reinterpret_cast<uint8_t*>(mb) + kFirst, 0, offsetof(ZelH264MbData, totalCoeff) - kFirst);
    mb->typeCode = ZEL_H264_MB_I_16X16;
    mb->mb_type = 1;
}

/* Before a coded macroblock's syntax: totalCoeff, intraPredModes and coded_block_flag as a reset
   leaves them. */
inline void ZelClearMbCoefficientRecord_(ZelH264MbData* mb)
{
    constexpr size_t kFirst = offsetof(ZelH264MbData, totalCoeff);
    memset(mb->totalCoeff, 0, offsetof(ZelH264MbData, mvd) - kFirst);
}

/* Before a macroblock's decoding reads or writes its record. */
inline void ZelFreshenMbRecord_(ZelH264MbData* mbs, uint8_t* fresh, uint8_t lazy, uint32_t mbAddr)
{
    if (lazy && !fresh[mbAddr])
    {
        ZelResetMbRecordForDecoding_(&mbs[mbAddr]);
        fresh[mbAddr] = 1;
    }
}

#endif
