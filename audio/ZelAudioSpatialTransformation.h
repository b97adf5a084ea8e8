#ifndef AUDIO_ZELAUDIOSPATIALTRANSFORMATION_H
#define AUDIO_ZELAUDIOSPATIALTRANSFORMATION_H

#include "audio/ZelAudioFilter.h"

/* Places a stereo stream at an azimuth and elevation by filtering each channel with a
   head-related impulse response. Positive azimuth is to the right. */
typedef struct ZelAudioSpatialTransformation
{
    ZelAllocator* allocator;
    float requestedAzimuth;
    float requestedElevation;
    uint32_t sampleRate;
    uint32_t rateIndex;
    ZelAudioFftFilter leftFilter;
    ZelAudioFftFilter rightFilter;
    float* leftSamples;
    float* rightSamples;
    uint32_t halfFrame;
    float azimuthInUse; /* FLT_MAX until a position is set */
    float elevationInUse;
} ZelAudioSpatialTransformation;

/* 32000, 44100 or 48000 Hz; frameSamples counts both channels. */
ZelAudioSpatialTransformation* ZelAudioSpatialTransformationConstruct(ZelAudioSpatialTransformation* transformation,
                                                                      uint32_t frameSamples, uint32_t sampleRate,
                                                                      ZelAllocator* allocator);
void ZelAudioSpatialTransformationDestruct(ZelAudioSpatialTransformation* transformation);
/* Degrees; false when either magnitude exceeds 90. */
ZelBool ZelAudioSpatialTransformationSetPosition(ZelAudioSpatialTransformation* transformation, float azimuth,
                                                 float elevation);
/* n interleaved stereo samples, in place; unchanged until a position is set. */
ZelBool ZelAudioSpatialTransformationProcess(ZelAudioSpatialTransformation* transformation, float* samples,
                                             uint32_t n);

#endif
