#ifndef AUDIO_ZELAUDIOMIXER_H
#define AUDIO_ZELAUDIOMIXER_H

#include "audio/ZelAudioStream.h"

/* Mixes the streams that have audio ready into one frame per interval. A shared handle over a
   ZelAudioMixerImpl. Lock order: the mixer's, then a stream's. */
typedef ZelSharedPtr ZelAudioMixer;

typedef struct ZelAudioMixerImpl
{
    ZelString name;
    ZelAllocator* allocator;
    ZelBool produceSilence;
    ZelTime elapsed; /* of the next mixed frame */
    ZelMutex lock;
    ZelVector_ZelAudioStream streams; /* in the order added */
    ZelVector_ZelAudioStream active;  /* in the order they became active */
    ZelAudioFrameFactory factory;
    ZelAudioFrame mixed;
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    ZelTime duration;
    ZelMediaFormat format;
    ZelBool spatial;
    ZelBool started;
    ZelBool debugFiles;
} ZelAudioMixerImpl;

ZelAudioMixer* ZelAudioMixerConstruct(ZelAudioMixer* mixer, const char* name, ZelBool produceSilence,
                                      ZelAllocator* allocator);
ZelAudioMixer* ZelAudioMixerConstructCopy(ZelAudioMixer* mixer, const ZelAudioMixer* other);
ZelAudioMixer* ZelAudioMixerAssign(ZelAudioMixer* mixer, const ZelAudioMixer* other);
void ZelAudioMixerDestruct(ZelAudioMixer* mixer);
ZelBool ZelAudioMixerEqual(const ZelAudioMixer* a, const ZelAudioMixer* b);

/* duration in ns, a multiple of 10 ms. */
ZelBool ZelAudioMixerStart(ZelAudioMixer* mixer, uint32_t sampleRate, uint32_t numberOfChannels,
                           const ZelMediaFormat* format, ZelBool spatial, ZelTime duration);
void ZelAudioMixerStop(ZelAudioMixer* mixer);
/* The new stream's handle (the caller's to release) or NULL. */
ZelAudioStream* ZelAudioMixerAddStream(ZelAudioMixer* mixer, ZelAudioStream* stream, ZelBool dejitter,
                                       const char* name);
void ZelAudioMixerRemoveStream(ZelAudioMixer* mixer, const ZelAudioStream* stream);
ZelBool ZelAudioMixerSetStreamActive(ZelAudioMixer* mixer, const ZelAudioStream* stream, ZelBool active);
ZelBool ZelAudioMixerIsStreamActive(ZelAudioMixer* mixer, const ZelAudioStream* stream);
ZelBool ZelAudioMixerSetDebugFiles(ZelAudioMixer* mixer, ZelBool on);
ZelBool ZelAudioMixerGetStatistics(ZelAudioMixer* mixer, ZelVector_ZelAudioBufferStatistics* statistics);
/* The mixed frame, valid until the next call; NULL when nothing is to be played. */
ZelAudioFrame* ZelAudioMixerGetFrame(ZelAudioMixer* mixer);

/* The mixing kernels of playback: sums of n buffers of count samples, limited to ±0.999999 and
   saturated to ±32767. */
void ZelAudioMixFloatBuffers(const float* const* buffers, float* output, uint32_t count, uint32_t n);
void ZelAudioMixInt16Buffers(const int16_t* const* buffers, int16_t* output, uint32_t count, uint32_t n);

#endif
