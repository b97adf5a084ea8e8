#ifndef AUDIO_ZELAUDIORECORDING_H
#define AUDIO_ZELAUDIORECORDING_H

#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"
#include "audio/ZelAudioDataBuffer.h"
#include "audio/ZelAudioFrame.h"

#include <atomic>

/* Writes through a byte buffer that a thread of its own drains into the file, so that audio
   threads never wait for the disk; or straight to the file in direct mode. One writer at a time. */
typedef struct ZelAudioGenericFile
{
    ZelFile* ownerFile;
    ZelAudioDataBuffer buffer;
    ZelAllocator* allocator;
    ZelThread thread;
    ZelBinarySemaphore wakeUp;
    std::atomic<bool> stop; /* set by the destructor, cleared by the thread once the buffer is drained */
    ZelBool direct;
    std::atomic<bool> busy;
    uint32_t blockAlign;            /* only whole sample frames go into the buffer */
    std::atomic<uint64_t> bytesOnFile; /* what reached the file */
} ZelAudioGenericFile;

ZelAudioGenericFile* ZelAudioGenericFileConstruct(ZelAudioGenericFile* generic, ZelFile* ownerFile,
                                                  uint32_t bufferSize, uint32_t blockAlign, ZelAllocator* allocator);
ZelAudioGenericFile* ZelAudioGenericFileConstructDirect(ZelAudioGenericFile* generic, ZelFile* ownerFile,
                                                        ZelAllocator* allocator);
/* Writes out what the buffer still holds, then ends the thread. */
void ZelAudioGenericFileDestruct(ZelAudioGenericFile* generic);
/* Bytes beyond the buffer's room are dropped (whole sample frames) with a warning. */
void ZelAudioGenericFileWriteToFile(ZelAudioGenericFile* generic, const void* data, uint32_t bytes);

typedef struct ZelAudioRecording
{
    ZelFile file;
    ZelAudioGenericFile genericFile;
    ZelAllocator* allocator;
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    uint32_t samplesWritten; /* handed in, all channels */
    ZelMediaFormat format;
    uint32_t samplesPerSecond;
    ZelString name;
    ZelString fileName;
} ZelAudioRecording;

/* Once per process, from the audio module's start. */
ZelBool ZelAudioRecordingInitialize(void);
void ZelAudioRecordingUninitialize(void);

/* The calling thread's identifier, part of the names of the recordings it makes. */
ZelBool ZelAudioRecordingSetUniqueID(void);
ZelBool ZelAudioRecordingSetUniqueIDCStr(const char* text);
ZelBool ZelAudioRecordingGetUniqueID(ZelString* out);
/* Valid until the calling thread's identifier is replaced. */
const char* ZelAudioRecordingGetUniqueIDCStr(void);

/* The file is prefix_identifier_suffix.wav in the working directory; each part keeps only letters,
   digits, "-", "_" and "." (others become "_") and never starts with ".". */
ZelAudioRecording* ZelAudioRecordingConstruct(ZelAudioRecording* recording, const char* prefix, const char* suffix,
                                              uint32_t sampleRate, uint32_t numberOfChannels,
                                              const ZelMediaFormat* format, ZelAllocator* allocator);
ZelAudioRecording* ZelAudioRecordingConstructSingleThreaded(ZelAudioRecording* recording, const char* prefix,
                                                            const char* suffix, uint32_t sampleRate,
                                                            uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                            ZelAllocator* allocator);
ZelAudioRecording* ZelAudioRecordingConstructFromAudioFrame(ZelAudioRecording* recording, const char* prefix,
                                                            const char* suffix, const ZelAudioFrame* frame,
                                                            ZelAllocator* allocator);
/* Writes out every buffered sample, then the final header. */
void ZelAudioRecordingDestruct(ZelAudioRecording* recording);
ZelBool ZelAudioRecordingInsertAudioFrame(ZelAudioRecording* recording, const ZelAudioFrame* frame);
ZelBool ZelAudioRecordingInsertData(ZelAudioRecording* recording, const void* samples, uint32_t count);
/* At most size - 1 characters; truncated tells whether the name was cut. */
char* ZelAudioRecordingGetName(const ZelAudioRecording* recording, char* buffer, size_t size, ZelBool* truncated);
const char* ZelAudioRecordingGetNameCStr(const ZelAudioRecording* recording);

#endif
