#ifndef DEVICES_ZELAUDIOPLAYBACKSTREAM_H
#define DEVICES_ZELAUDIOPLAYBACKSTREAM_H

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "audio/ZelAudioBuffer.h"
#include "audio/ZelAudioDataBuffer.h"
#include "audio/ZelAudioFrame.h"

#include <atomic>

typedef struct ZelAudioPlaybackDevice ZelAudioPlaybackDevice;

/* One source of sound on a playback device: frames pushed from any thread wait in a jitter buffer
   until the device's mixer pulls them as float samples. Only Start and Stop take the lock; the
   rest counts itself in busy so that Stop can wait before the buffers go. */
typedef struct ZelAudioPlaybackStream
{
    std::atomic<uint32_t> started;
    std::atomic<int32_t> busy;
    std::atomic<uint32_t> stopping;
    ZelMutex lock;
    ZelAudioPlaybackDevice* device;
    uint32_t type;
    ZelAllocator* allocator;
    ZelAudioBuffer jitterBuffer;
    ZelAudioFrame outputFrame;
    uint32_t samplesPerPacket; /* all channels */
    ZelAudioDataBuffer dataBuffer;
    uint32_t bytesPerSample;
    ZelBool speech;
    uint32_t samplingRate;
    uint32_t numberOfChannels;
    ZelMediaFormat format;
    std::atomic<uint32_t> volume;
    std::atomic<uint32_t> muted;
    std::atomic<uint32_t> active;
    std::atomic<uint32_t> dejitter;
    ZelString name;
    uint8_t paused;
    std::atomic<uint32_t> unplayedFrames;
} ZelAudioPlaybackStream;

extern std::atomic<int> gZelAudioPlaybackStreamLogCategory;

ZelBool ZelAudioPlaybackStreamInitialize(void);
void ZelAudioPlaybackStreamUninitialize(void);

ZelAudioPlaybackStream* ZelAudioPlaybackStreamConstruct(ZelAudioPlaybackStream* stream, uint32_t type,
                                                        ZelAudioPlaybackDevice* device, const char* name,
                                                        ZelAllocator* allocator);
void ZelAudioPlaybackStreamDestruct(ZelAudioPlaybackStream* stream);
ZelBool ZelAudioPlaybackStreamStart(ZelAudioPlaybackStream* stream);
void ZelAudioPlaybackStreamStop(ZelAudioPlaybackStream* stream);
ZelBool ZelAudioPlaybackStreamPlayAudioFrame(ZelAudioPlaybackStream* stream, ZelAudioFrame* frame);
/* n counts the samples of all channels; a short answer is completed with silence and is false. */
ZelBool ZelAudioPlaybackStreamGetSamples(ZelAudioPlaybackStream* stream, float* out, uint32_t n, ZelBool* speech);
void ZelAudioPlaybackStreamSetActiveStatus(ZelAudioPlaybackStream* stream, ZelBool active);
ZelBool ZelAudioPlaybackStreamIsActive(const ZelAudioPlaybackStream* stream);
ZelBool ZelAudioPlaybackStreamIsStarted(const ZelAudioPlaybackStream* stream);
void ZelAudioPlaybackStreamSetDejitter(ZelAudioPlaybackStream* stream, ZelBool on);
void ZelAudioPlaybackStreamMute(ZelAudioPlaybackStream* stream);
void ZelAudioPlaybackStreamUnmute(ZelAudioPlaybackStream* stream);
ZelBool ZelAudioPlaybackStreamIsMuted(const ZelAudioPlaybackStream* stream);
void ZelAudioPlaybackStreamSetVolume(ZelAudioPlaybackStream* stream, uint32_t percent);
uint32_t ZelAudioPlaybackStreamGetVolume(const ZelAudioPlaybackStream* stream);
ZelTime ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackStream* stream);
const ZelAudioBufferStatistics* ZelAudioPlaybackStreamGetDebugInfo(ZelAudioPlaybackStream* stream);
ZelBool ZelAudioPlaybackStreamPause(ZelAudioPlaybackStream* stream);
void ZelAudioPlaybackStreamResume(ZelAudioPlaybackStream* stream);
ZelBool ZelAudioPlaybackStreamIsPaused(ZelAudioPlaybackStream* stream);
const ZelString* ZelAudioPlaybackStreamGetName(const ZelAudioPlaybackStream* stream);
uint32_t ZelAudioPlaybackStreamGetType(const ZelAudioPlaybackStream* stream);
ZelAudioPlaybackDevice* ZelAudioPlaybackStreamGetPlaybackDevice(const ZelAudioPlaybackStream* stream);

/* The energy correction in dB of a volume in percent. */
int32_t ZelAudioPlaybackStreamGetVolumeGain_(uint32_t volume);

#endif
