/*
 * Plays recorded frames from a file on a thread of its own, paced by the interval in each record
 * header. Start opens the file and starts the thread, which reads a record, waits until it is due
 * and hands the frame to the callback; Stop wakes the thread, joins it and closes the file. The
 * state, changed from Stopped or Running only under the lock, decides whether Start or Stop may go
 * ahead. Once the thread runs, the file is read by it alone. A header is checked in full before
 * memory for its payload is allocated.
 */
#include "devices/ZelVideoFileCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <stdlib.h>
#include <string.h>

std::atomic<int> gZelVideoFileCapturerLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelVideoFileCapturerLogCategory, __VA_ARGS__)

/* Limits on what a file may ask for, checked before anything is allocated. */
static const int64_t kMaxSide_ = 16384;
// This is 268435456 bytes, which fits uint32_t, so ReadFrameRecord_ can narrow a checked size
// without losing bits.
static const int64_t kMaxPayload_ = 256LL * 1024 * 1024;
static const size_t kMaxHeaderLine_ = 255;

// A run goes from Stopped through Starting, Running and Stopping back to Stopped; a Start that
// fails goes straight back to Stopped.
enum
{
    kStarting_ = 0,
    kRunning_ = 1,
    kStopping_ = 2,
    kStopped_ = 3
};

ZelBool ZelVideoFileCapturerInitialize(void)
{
    gZelVideoFileCapturerLogCategory =
        ZelLogRegisterCategory("ZelVideoFileCapturer", "Reads video frames from a file.");
    return gZelVideoFileCapturerLogCategory >= 0;
}

void ZelVideoFileCapturerUninitialize(void)
{
    gZelVideoFileCapturerLogCategory = -1;
}

ZelVideoFileCapturer* ZelVideoFileCapturerConstruct(ZelVideoFileCapturer* capturer, ZelAllocator* allocator)
{
    capturer->allocator = allocator;
    capturer->state.store(kStopped_);
    capturer->callback = NULL;
    capturer->callbackData = NULL;
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        return NULL;
    if (ZelBinarySemaphoreConstruct(&capturer->wakeUp) == NULL)
    {
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    ZelFileConstructDefault(&capturer->file, allocator);
    return capturer;
}

void ZelVideoFileCapturerDestruct(ZelVideoFileCapturer* capturer)
{
    // Stop comes first because the thread uses the file, the semaphore and the lock. The thread
    // object needs no step here: Start constructs it and Stop destructs it.
    ZelVideoFileCapturerStop(capturer);
    ZelFileDestruct(&capturer->file);
    ZelBinarySemaphoreDestruct(&capturer->wakeUp);
    ZelMutexDestruct(&capturer->lock);
}

ZelBool ZelVideoFileCapturerStart(ZelVideoFileCapturer* capturer, const char* path, void*,
                                  ZelVideoFileCapturerCallback callback, void* data)
{
    {
        // Test and change happen under one hold, so of two simultaneous Starts only one gets past
        // Stopped.
        ZelMutexHold hold(&capturer->lock);
        if (capturer->state.load() != kStopped_)
            return ZEL_FALSE;
        capturer->state.store(kStarting_);
    }
    /* A stop posted after the last run must not cut this run's first wait short. */
    while (ZelBinarySemaphoreWait(&capturer->wakeUp, 0))
    {
    }
    // Written without the lock, which is enough because the thread that reads them has not been
    // started yet.
    capturer->callback = callback;
    capturer->callbackData = data;
    if (path == NULL || !ZelFileOpen(&capturer->file, path, ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY))
    {
        capturer->state.store(kStopped_);
        return ZEL_FALSE;
    }
    if (ZelThreadConstruct(&capturer->thread, "Video File Capturer", ZelThreadGetNormalPriority(), 0,
                           ZelVideoFileCapturerThread, capturer) == NULL)
    {
        ZelFileClose(&capturer->file);
        capturer->state.store(kStopped_);
        return ZEL_FALSE;
    }
    // Running is stored before the thread starts because Stop ignores every other state: stored
    // afterwards, a Stop made in between would return and leave the thread playing.
    ZelMutexLock(&capturer->lock);
    capturer->state.store(kRunning_);
    ZelMutexUnlock(&capturer->lock);
    if (!ZelThreadStart(&capturer->thread))
    {
        ZelThreadDestruct(&capturer->thread);
        ZelFileClose(&capturer->file);
        capturer->state.store(kStopped_);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Does nothing unless the state is Running. A thread that ended by itself, after a read error for
// instance, leaves the state at Running, so Stop is still needed before the next Start. It must
// not be called from the frame callback, where it would join the thread it runs on.
void ZelVideoFileCapturerStop(ZelVideoFileCapturer* capturer)
{
    {
        ZelMutexHold hold(&capturer->lock);
        if (capturer->state.load() != kRunning_)
            return;
        capturer->state.store(kStopping_);
    }
    // The semaphore keeps the post if the thread is not waiting yet, so the next wait ends at
    // once.
    ZelBinarySemaphorePost(&capturer->wakeUp);
    ZelThreadJoin(&capturer->thread);
    ZelThreadDestruct(&capturer->thread);
    ZelFileClose(&capturer->file);
    capturer->state.store(kStopped_);
}

/* A decimal value; false for anything else (a value past int64 included), so that a key without a number
   invalidates its field. */
static bool ParseNumber_(const char* text, size_t length, int64_t* value)
{
    // Nineteen digits is the length of the largest int64, yet such a number can still overflow:
    // 9223372036854775807 passes, while 9223372036854775808 fails in the last addition. Signs and
    // blanks are refused as well.
    if (length == 0 || length > 19)
        return false;
    int64_t v = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text[i] - '0', &v))
            return false;
    }
    *value = v;
    return true;
}

static void Assign_(ZelVideoFileRecordHeader* header, const char* key, size_t keyLength, const char* value,
                    size_t valueLength)
{
    int64_t number = -1;
    const bool isNumber = ParseNumber_(value, valueLength, &number);
    // Lengths are compared first because key and value are not terminated. Interval and rate set
    // the same field, so the later item wins. A rate is rounded to the nearest nanosecond: 60
    // gives (1000000000 + 30) / 60 = 16666667. Rates above 2000000000 come out as 0, which the
    // header check refuses. Unknown keys are ignored.
    if (keyLength == 7 && memcmp(key, "version", 7) == 0)
        header->version = isNumber ? number : -1;
    else if (keyLength == 5 && memcmp(key, "width", 5) == 0)
        header->width = isNumber ? number : -1;
    else if (keyLength == 6 && memcmp(key, "height", 6) == 0)
        header->height = isNumber ? number : -1;
    else if (keyLength == 4 && memcmp(key, "size", 4) == 0)
        header->size = isNumber ? number : -1;
    else if (keyLength == 8 && memcmp(key, "interval", 8) == 0)
        header->interval = isNumber ? number : -1;
    /* A rate of 0 has no interval: the record is refused rather than divided by. */
    else if (keyLength == 4 && memcmp(key, "rate", 4) == 0)
        header->interval = isNumber && number > 0 ? (1000000000 + number / 2) / number : -1;
    else if (keyLength == 6 && memcmp(key, "format", 6) == 0)
    {
        // The zero fill terminates a value shorter than four characters; a longer one is cut to
        // its first four.
        char text[5] = {0};
        memcpy(text, value, valueLength < 4 ? valueLength : 4);
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, text);
        header->format = format.code;
    }
}

ZelBool ZelVideoFileRecordHeaderParse(ZelVideoFileRecordHeader* header, const char* line, size_t length)
{
    // Zero and -1 are values the check below refuses, so a line that leaves out version, width,
    // height, size or interval is rejected.
    header->version = 0;
    header->format = 0;
    header->width = 0;
    header->height = 0;
    header->interval = -1;
    header->size = 0;
    const char* end = line + length;
    for (const char* item = line; item < end;)
    {
        const char* itemEnd = static_cast<const char*>(memchr(item, ',', (size_t)(end - item)));
        if (itemEnd == NULL)
            itemEnd = end;
        const char* equals = static_cast<const char*>(memchr(item, '=', (size_t)(itemEnd - item)));
        if (equals != NULL)
        {
            const char* value = equals;
            // A run of equals signs counts as one, and a later one ends the value: "width==640=x"
            // gives the key "width" and the value "640". Nothing is trimmed, so a blank after a
            // comma becomes part of the key and the item is ignored.
            while (value < itemEnd && *value == '=')
                ++value;
            const char* valueEnd = static_cast<const char*>(memchr(value, '=', (size_t)(itemEnd - value)));
            if (valueEnd == NULL)
                valueEnd = itemEnd;
            Assign_(header, item, (size_t)(equals - item), value, (size_t)(valueEnd - value));
        }
        item = itemEnd + 1;
    }
    if (header->version != 1 || header->width <= 0 || header->height <= 0 || header->size <= 0 ||
        header->interval <= 0 || header->width > kMaxSide_ || header->height > kMaxSide_ ||
        header->size > kMaxPayload_)
        return ZEL_FALSE;
    ZelVideoPlane planes[ZEL_VIDEO_MAX_PLANES];
    // No buffer is passed: only the plane sizes that this format, width and height need are wanted
    // here.
    const uint32_t count = ZelVideoPlaneConstructArrayFromFormat(planes, ZEL_VIDEO_MAX_PLANES, header->format, NULL, 0,
                                                                 (uint32_t)header->width, (uint32_t)header->height,
                                                                 ZEL_FALSE);
    if (count == 0)
        return ZEL_FALSE;
    int64_t layout = 0;
    for (uint32_t i = 0; i < count; ++i)
        layout += (int64_t)planes[i].size;
    // A payload may be larger than its planes but not smaller, or the frame would reach past the
    // end of its buffer.
    return header->size >= layout;
}

/* The line without its "\n", cut to the first 255 bytes; false at the end of the file. */
static bool ReadLine_(ZelFile* file, char* line, size_t* length)
{
    *length = 0;
    // Reading byte by byte leaves the file position right behind the newline, where the payload
    // begins.
    char c;
    while (ZelFileRead(file, &c, 1) == 1)
    {
        if (c == '\n')
            return true;
        if (*length < kMaxHeaderLine_)
            line[(*length)++] = c;
    }
    // A last line without a newline ends here too, so its header is not parsed.
    return false;
}

static void FreePayload_(void* data, uint32_t size, void* allocator)
{
    ZelAllocatorDeallocate(static_cast<ZelAllocator*>(allocator), data, size);
}

ZelBool ReadFrameRecord_(ZelVideoFileCapturer* capturer, ZelVideoFrame* frame, ZelTime elapsed, int64_t* interval)
{
    *interval = -1;
    char line[kMaxHeaderLine_ + 1];
    size_t length;
    if (!ReadLine_(&capturer->file, line, &length))
        return ZEL_FALSE;
    ZelVideoFileRecordHeader header;
    if (!ZelVideoFileRecordHeaderParse(&header, line, length))
        return ZEL_FALSE;
    const uint32_t size = (uint32_t)header.size;
    /* A payload the file cannot hold is not allocated: its bytes are read off to the end, as a
       short read would, so that the end of the file is seen. */
    const int64_t position = ZelFileGetPosition(&capturer->file);
    if (position >= 0 && (int64_t)ZelFileGetSize(&capturer->file) - position < (int64_t)size)
    {
        char scratch[4096];
        // The first short read means the end was reached. ReadFrame then takes a truncated last
        // record for the end of the file and starts over.
        while (ZelFileRead(&capturer->file, scratch, sizeof(scratch)) == sizeof(scratch))
        {
        }
        return ZEL_FALSE;
    }
    // Until a frame has been built around it, the buffer belongs to this function and each failure
    // frees it by hand. From then on the frame releases it through FreePayload_, with the
    // allocator as context.
    uint8_t* buffer = static_cast<uint8_t*>(ZelAllocatorAllocate(capturer->allocator, size));
    if (buffer == NULL)
        return ZEL_FALSE;
    if (ZelFileRead(&capturer->file, buffer, size) != size)
    {
        ZelAllocatorDeallocate(capturer->allocator, buffer, size);
        return ZEL_FALSE;
    }
    ZelVideoFrame built;
    if (ZelVideoFrameConstructWithExternalBuffer(&built, header.format, buffer, size, capturer->allocator,
                                                 FreePayload_, (uint32_t)header.width, (uint32_t)header.height, buffer,
                                                 size, NULL, capturer->allocator) == NULL)
    {
        ZelAllocatorDeallocate(capturer->allocator, buffer, size);
        return ZEL_FALSE;
    }
    const ZelBool ok = ZelMediaFrameSetElapsedTimeAndTimestamp(&built, elapsed, ZelTimeGetCurrentWallTime()) &&
                       ZelVideoFrameAssign(frame, &built) != NULL;
    ZelVideoFrameDestruct(&built);
    if (ok)
        *interval = header.interval;
    return ok;
}

ZelBool ReadFrame(ZelVideoFileCapturer* capturer, ZelVideoFrame* frame, ZelTime elapsed, int64_t* interval)
{
    if (ReadFrameRecord_(capturer, frame, elapsed, interval))
        return ZEL_TRUE;
    // Only a failure at the end of the file leads to a rewind; a bad record before it is an error.
    // The second attempt is the last, so a file without one readable record returns false instead
    // of looping forever.
    if (!ZelFileAtEnd(&capturer->file))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error reading file");
        return ZEL_FALSE;
    }
    return ZelFileSetPosition(&capturer->file, 0) && ReadFrameRecord_(capturer, frame, elapsed, interval);
}

static bool Stopping_(ZelVideoFileCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->state.load() == kStopping_;
}

// Frames carry their scheduled time, not the time of delivery: the first has an elapsed time of 0
// and the second that of the first record's interval, unless periods were skipped. Any failed read
// ends the loop and the thread.
uint32_t ZelVideoFileCapturerThread(ZelThread*, void* data)
{
    ZelVideoFileCapturer* capturer = static_cast<ZelVideoFileCapturer*>(data);
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelTime next = start;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructDefault(&frame, capturer->allocator) == NULL)
        return 1;
    while (!Stopping_(capturer))
    {
        int64_t interval;
        // Reading comes before the wait, so the time it takes is absorbed by the interval instead
        // of delaying the frame.
        if (!ReadFrame(capturer, &frame, next - start, &interval))
            break;
        /* The wait ends early only for a Stop. */
        if (ZelBinarySemaphoreWaitUntil(&capturer->wakeUp, next))
            break;
        if (capturer->callback != NULL)
            capturer->callback(capturer, &frame, capturer->callbackData);
        next = next > INT64_MAX - interval ? INT64_MAX : next + interval;
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        // When playback is late by an interval or more, whole periods are skipped so that the
        // schedule keeps its grid. With an interval of 40, next at 40 and now at 130, the lateness
        // of 90 adds 80 and next becomes 120. Only due times are skipped; the following record is
        // still read and delivered, here at once.
        if (now - next >= interval)
            next += (now - next) / interval * interval;
    }
    ZelVideoFrameDestruct(&frame);
    return 0;
}
