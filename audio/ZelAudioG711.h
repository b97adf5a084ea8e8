#ifndef AUDIO_ZELAUDIOG711_H
#define AUDIO_ZELAUDIOG711_H

#include "Zel/Os/ZelAllocator.h"

/* Expansion tables of the two companding laws, built once per decoder. */
typedef struct ZelAudioG711Tables
{
    ZelAllocator* allocator;
    int16_t muLaw[256];
    int16_t aLaw[256];
} ZelAudioG711Tables;

ZelAudioG711Tables* ZelAudioG711TablesConstruct(ZelAudioG711Tables* tables, ZelAllocator* allocator);
ZelAudioG711Tables* ZelAudioG711TablesConstructCopy(ZelAudioG711Tables* tables, const ZelAudioG711Tables* other);
void ZelAudioG711TablesDestruct(ZelAudioG711Tables* tables);

/* 2 * count bytes written, or 0 (nothing written) when outputBytes cannot hold them. */
uint32_t ZelAudioG711MuLawDecode(const ZelAudioG711Tables* tables, const uint8_t* codes, uint32_t count,
                                 int16_t* output, uint32_t outputBytes);
uint32_t ZelAudioG711ALawDecode(const ZelAudioG711Tables* tables, const uint8_t* codes, uint32_t count,
                                int16_t* output, uint32_t outputBytes);
/* Return count. */
uint32_t ZelAudioG711MuLawEncode(const int16_t* samples, uint32_t count, uint8_t* codes);
uint32_t ZelAudioG711ALawEncode(const int16_t* samples, uint32_t count, uint8_t* codes);
/* The codec plug-in's names for the mu-law pair. */
uint32_t ZelG711MuLawEncode(const int16_t* samples, uint32_t count, uint8_t* codes);
uint32_t ZelG711MuLawDecode(const ZelAudioG711Tables* tables, const uint8_t* codes, uint32_t count,
                            int16_t* output, uint32_t outputBytes);

#endif
