#ifndef DEVICES_ZELAUDIOFILECAPTURER_H
#define DEVICES_ZELAUDIOFILECAPTURER_H

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioFrameRepacketizer.h"
#include "audio/ZelAudioProcessing.h"
#include "audio/ZelAudioRingBuffer.h"
#include "audio/ZelAudioWaveFileReader.h"

#include <atomic>

typedef struct ZelAudioFileCapturer ZelAudioFileCapturer;
typedef void (*ZelAudioFileCapturerFrameCallback)(ZelAudioFileCapturer* capturer, ZelAudioFrame* frame, void* data);
typedef void (*ZelAudioFileCapturerEndCallback)(ZelAudioFileCapturer* capturer, void* data);

/* Plays a WAV file like a microphone: one packet per interval, in real time, from a thread of its own. */
struct ZelAudioFileCapturer
{
    ZelMutex lock;
    ZelThread thread;
    ZelAudioWaveFileReader reader;
    std::atomic<uint32_t> state; /* 3 idle, 0 starting, 1 running, 2 stopping */
    ZelAudioFileCapturerFrameCallback frameCallback;
    ZelAudioFileCapturerEndCallback endCallback;
    uint32_t packetInterval;
    ZelMediaFormat format;
    ZelAudioFrameFactory packetFactory;
    ZelAudioFrameFactory readFrameFactory;
    ZelAudioFrameRepacketizer repacketizer;
    ZelAudioRingBuffer ringBuffer;
    ZelAudioProcessing processing;
    uint8_t processingAvailable;
    uint8_t loop;
    uint32_t meanPause; /* s */
    void* callbackData;
    ZelAllocator* allocator;
    ZelString fileName;
    ZelBinarySemaphore wakeUp; /* cuts the wait between packets short at Stop */
};

extern std::atomic<int> gZelLogAudioFileCapturerLogCategory;

ZelBool ZelAudioFileCapturerInitialize(void);
void ZelAudioFileCapturerUninitialize(void);

ZelAudioFileCapturer* ZelAudioFileCapturerConstruct(ZelAudioFileCapturer* capturer, ZelAllocator* allocator);
void ZelAudioFileCapturerDestruct(ZelAudioFileCapturer* capturer);
ZelBool ZelAudioFileCapturerStart(ZelAudioFileCapturer* capturer, const char* fileName,
                                  ZelAudioFileCapturerFrameCallback frameCallback,
                                  ZelAudioFileCapturerEndCallback endCallback, uint32_t packetInterval,
                                  const ZelMediaFormat* format, ZelBool loop, uint32_t meanPause, void* callbackData);
void ZelAudioFileCapturerStop(ZelAudioFileCapturer* capturer);

#endif
