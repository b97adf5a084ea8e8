#ifndef AUDIO_ZELAUDIOFRAME_H
#define AUDIO_ZELAUDIOFRAME_H

#include "Zel/Ice/ZelMediaFrame.h"

/* An audio frame is a shared handle over a ZelAudioFrameImpl. Only a sole holder may re-shape it. */
typedef ZelSharedPtr ZelAudioFrame;

typedef struct ZelAudioFrameImpl
{
    ZelMediaFrameImpl base; /* first: the impl is a media frame impl */
    uint32_t numberOfSamples; /* all channels together */
    uint32_t sampleRate;
    uint32_t numberOfChannels;
} ZelAudioFrameImpl;

#define ZEL_AUDIO_FRAME_ENERGY_ABSENT (-96)

#define ZEL_AUDIO_FRAME_RECONSTRUCT_NEW 0
#define ZEL_AUDIO_FRAME_RECONSTRUCT_REUSED 1
#define ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED 2

ZelAudioFrame* ZelAudioFrameConstruct(ZelAudioFrame* frame, const ZelMediaFormat* format, const void* buffer,
                                      uint32_t size, uint32_t numberOfSamples, uint32_t sampleRate,
                                      uint32_t numberOfChannels, const ZelProperties* properties,
                                      ZelAllocator* allocator);
ZelAudioFrame* ZelAudioFrameConstructWithExternalBuffer(ZelAudioFrame* frame, const ZelMediaFormat* format,
                                                        void* buffer, uint32_t size, void* context,
                                                        ZelMediaFrameReleaseCallback releaseCallback,
                                                        uint32_t numberOfSamples, uint32_t sampleRate,
                                                        uint32_t numberOfChannels, const ZelProperties* properties,
                                                        ZelAllocator* allocator);
ZelAudioFrame* ZelAudioFrameConstructDefault(ZelAudioFrame* frame, ZelAllocator* allocator);
/* NULL for a media frame that is not audio. */
ZelAudioFrame* ZelAudioFrameConstructFromMediaFrame(ZelAudioFrame* frame, const ZelSharedPtr* mediaFrame);
/* True when the media frame handle holds an audio frame record of this module, not bare bytes typed audio. */
ZelBool ZelAudioFrameIsSamples(const ZelSharedPtr* frame);
ZelAudioFrame* ZelAudioFrameConstructCopy(ZelAudioFrame* frame, const ZelAudioFrame* other);
ZelAudioFrame* ZelAudioFrameAssign(ZelAudioFrame* frame, const ZelAudioFrame* other);
ZelBool ZelAudioFrameSwap(ZelAudioFrame* a, ZelAudioFrame* b);
void ZelAudioFrameDestruct(ZelAudioFrame* frame);

/* ZEL_AUDIO_FRAME_RECONSTRUCT_*: only FAILED is a failure. The buffer content is kept when reused. */
int ZelAudioFrameReconstruct(ZelAudioFrame* frame, const ZelMediaFormat* format, uint32_t numberOfSamples,
                             uint32_t sampleRate, uint32_t numberOfChannels);

ZelBool ZelAudioFrameSetEnergy(ZelAudioFrame* frame, int32_t energy);
int32_t ZelAudioFrameGetEnergy(const ZelAudioFrame* frame);
ZelBool ZelAudioFrameHasEnergy(const ZelAudioFrame* frame);
ZelBool ZelAudioFrameSetSpeechDetected(ZelAudioFrame* frame, ZelBool detected);
ZelBool ZelAudioFrameGetSpeechDetected(const ZelAudioFrame* frame, ZelBool* detected);
ZelBool ZelAudioFrameSetDiscontinuityBit(ZelAudioFrame* frame, ZelBool discontinuous);
/* Leaves out unchanged when the property is absent. */
ZelBool ZelAudioFrameGetDiscontinuityBit(const ZelAudioFrame* frame, ZelBool* discontinuous);

inline ZelAudioFrameImpl* ZelAudioFrameGetImpl(const ZelAudioFrame* frame)
{
    return static_cast<ZelAudioFrameImpl*>(frame->object);
}
uint32_t ZelAudioFrameGetNumberOfSamples(const ZelAudioFrame* frame);
uint32_t ZelAudioFrameGetSampleRate(const ZelAudioFrame* frame);
uint32_t ZelAudioFrameGetNumberOfChannels(const ZelAudioFrame* frame);
uint32_t ZelAudioFrameGetBitsPerSample(const ZelAudioFrame* frame);
const ZelMediaFormat* ZelAudioFrameGetFormat(const ZelAudioFrame* frame);
/* Capacity of the sample buffer in bytes. */
uint32_t ZelAudioFrameGetDataSize(const ZelAudioFrame* frame);
void* ZelAudioFrameGetBuffer(const ZelAudioFrame* frame);
ZelTime ZelAudioFrameGetDuration(const ZelAudioFrame* frame);
/* Refused when the format differs, count is below the frame's samples, or count samples do not
   fit the frame's buffer. */
ZelBool ZelAudioFrameCopyData(ZelAudioFrame* frame, const void* source, uint32_t count, const ZelMediaFormat* format);

/* Bytes per sample of "in16" (2) and "fl32" (4); 0 for any other format. */
uint32_t ZelAudioFormatGetBytesPerSample(const ZelMediaFormat* format);

#endif
