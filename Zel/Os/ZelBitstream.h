#ifndef ZEL_OS_ZELBITSTREAM_H
#define ZEL_OS_ZELBITSTREAM_H

#include "Zel/Os/ZelAllocator.h"

/* The codecs' cursor over a byte buffer, most significant bit first. Readers and writers keep bytePos ==
   bitPos / 8 and bitOffset == bitPos % 8, and check their own bounds against size or capacity. The
   record frees nothing itself: whoever set it up gives the last buffer back. */
typedef struct ZelBitstream
{
    uint8_t* data;
    uint32_t capacity;
    uint32_t size;
    uint32_t bitPos;
    uint32_t bytePos;
    int32_t bitOffset;
    int32_t zeroRun;         /* zero bytes seen by the emulation-prevention pass */
    uint32_t preventionMark; /* byte position that pass has reached */
} ZelBitstream;

ZelBitstream* ZelBitstreamConstruct(ZelBitstream* bs, uint8_t* data, uint32_t size);
/* Starts writing again into the same buffer. */
ZelBitstream* ZelBitstreamReset(ZelBitstream* bs);
/* Replaces (never grows) a buffer smaller than needed with one of (needed + 1000) rounded down to 16
   bytes; the old contents and positions are dropped. On allocation failure the record holds no buffer. */
ZelBool ZelBitstreamReserve(ZelBitstream* bs, uint32_t needed, ZelAllocator* allocator);
/* A copy field by field: the writers have just stored the positions one at a time, and a wider load over
   them would wait until every pending store has drained. */
inline void ZelBitstreamCopy(ZelBitstream* to, const ZelBitstream* from)
{
    const volatile ZelBitstream* v = from;
    to->data = v->data;
    to->capacity = v->capacity;
    to->size = v->size;
    to->bitPos = v->bitPos;
    to->bytePos = v->bytePos;
    to->bitOffset = v->bitOffset;
    to->zeroRun = v->zeroRun;
    to->preventionMark = v->preventionMark;
}

#endif
