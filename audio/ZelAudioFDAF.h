#ifndef AUDIO_ZELAUDIOFDAF_H
#define AUDIO_ZELAUDIOFDAF_H

#include "audio/ZelAudioSegment.h"

/* Per-bin magnitude of the echo path from smoothed cross and reference power, turned into a
   suppression gain; the phase is never touched. */
typedef struct ZelAudioFDAF
{
    uint32_t fftLength;
    uint32_t spectrumLength;
    float smoothing; /* lambda */
    float* crossPower;
    float* instantCrossPower;
    float* referencePower;
    float* instantReferencePower;
    float* echoPath;
    float* captureMagnitude;
    float* echoMagnitude;
    float* gain;
    uint8_t* mask;
    uint8_t referenceSilent;
    ZelAllocator* allocator;
} ZelAudioFDAF;

/* The smoothing factor is 1 / (b c). */
ZelAudioFDAF* ZelAudioFDAFConstruct(ZelAudioFDAF* fdaf, uint32_t fftLength, float b, float c, ZelAllocator* allocator);
void ZelAudioFDAFDestruct(ZelAudioFDAF* fdaf);
/* Forgets the echo path; the last gain stays. */
void ZelAudioFDAFReset(ZelAudioFDAF* fdaf);
ZelBool ZelAudioFDAFInsertSegment(ZelAudioFDAF* fdaf, const ZelAudioSegment* capture, const ZelAudioSegment* playback,
                                  uint32_t fftLength);
const float* ZelAudioFDAFGetGain(const ZelAudioFDAF* fdaf);

#endif
