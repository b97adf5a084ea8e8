#ifndef DEVICES_ZELVIDEOFILECAPTURER_H
#define DEVICES_ZELVIDEOFILECAPTURER_H

#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <atomic>

typedef struct ZelVideoFileCapturer ZelVideoFileCapturer;
typedef void (*ZelVideoFileCapturerCallback)(ZelVideoFileCapturer* capturer, ZelVideoFrame* frame, void* data);

/* Plays a file of raw frame records like a camera, from the start again at its end. Each record
   is a header line of key=value items ("version", "format", "width", "height", "interval" or
   "rate", "size") and "size" bytes of frame data. */
struct ZelVideoFileCapturer
{
    ZelMutex lock;
    std::atomic<uint32_t> state; /* 3 stopped, 0 starting, 1 running, 2 stopping */
    ZelAllocator* allocator;
    ZelFile file;
    ZelThread thread;
    ZelVideoFileCapturerCallback callback;
    void* callbackData;
    ZelBinarySemaphore wakeUp; /* cuts the wait for the next frame short at Stop */
};

/* What a record header holds. */
typedef struct ZelVideoFileRecordHeader
{
    int64_t version;
    uint32_t format;
    int64_t width;
    int64_t height;
    int64_t interval; /* ns; -1 when neither interval nor rate gave one */
    int64_t size;
} ZelVideoFileRecordHeader;

extern std::atomic<int> gZelVideoFileCapturerLogCategory;

ZelBool ZelVideoFileCapturerInitialize(void);
void ZelVideoFileCapturerUninitialize(void);

ZelVideoFileCapturer* ZelVideoFileCapturerConstruct(ZelVideoFileCapturer* capturer, ZelAllocator* allocator);
void ZelVideoFileCapturerDestruct(ZelVideoFileCapturer* capturer);
/* The argument after the path has no meaning and is ignored. */
ZelBool ZelVideoFileCapturerStart(ZelVideoFileCapturer* capturer, const char* path, void* unused,
                                  ZelVideoFileCapturerCallback callback, void* data);
void ZelVideoFileCapturerStop(ZelVideoFileCapturer* capturer);

/* Parses one header line; false when the record it announces is not one to read. */
ZelBool ZelVideoFileRecordHeaderParse(ZelVideoFileRecordHeader* header, const char* line, size_t length);
/* Reads one record into frame; interval gets its frame interval (-1 first). */
ZelBool ReadFrameRecord_(ZelVideoFileCapturer* capturer, ZelVideoFrame* frame, ZelTime elapsed, int64_t* interval);
/* A record, from the start again at the end of the file. */
ZelBool ReadFrame(ZelVideoFileCapturer* capturer, ZelVideoFrame* frame, ZelTime elapsed, int64_t* interval);
uint32_t ZelVideoFileCapturerThread(ZelThread* thread, void* capturer);

#endif
