/*
 * Carries audio frames from a producer to the mixer through a buffer, behind a reference-counted
 * handle whose state is guarded by one mutex. Starting builds the buffer, the frame factory, a
 * first frame and, if asked for, two debug files; stopping tears them down, and the stream can
 * then be started again. Inserted frames go into the buffer, and each pull takes a new frame from
 * the factory and has the buffer fill it. Once enough audio has gathered, an insert asks the mixer
 * to activate the stream, after giving up the stream's own lock.
 */
#include "audio/ZelAudioStream.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSharedHandle.h"
#include "audio/Platform/ZelAudioPlatformClock.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioMixer.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioStreamLogCategory, __VA_ARGS__)

typedef ZelSharedHandle<&gZelAudioStreamLogCategory> Handle_;

// Nanoseconds in a millisecond; a ZelTime of 20 ms is 20000000.
static const ZelTime kMs_ = 1000000;
static const uint32_t kRingMs_ = 2000;
static const uint32_t kOutputBufferBytes_ = 131072;

static inline ZelAudioStreamImpl* Impl_(const ZelAudioStream* stream)
{
    return static_cast<ZelAudioStreamImpl*>(stream->object);
}

/* Little-endian fields of the debug records. */
static uint8_t* Put_(uint8_t* at, uint64_t value, int bytes)
{
    // Lowest byte first: 258 in 4 bytes becomes 2, 1, 0, 0. Bytes that do not fit are dropped, so
    // a sign-extended negative number stored in 4 bytes keeps its 32-bit pattern. The returned
    // position lets calls be chained.
    for (int i = 0; i < bytes; ++i)
        *at++ = (uint8_t)(value >> (8 * i));
    return at;
}

/* The name may be a remote participant's: it only ever names a file in the working folder, and a
   leading "." becomes "_" too, so that it can neither climb out of the folder nor hide the file. */
static ZelBool AppendSafeName_(ZelString* path, const char* name)
{
    for (size_t i = 0; name[i] != '\0'; ++i)
    {
        char c = name[i];
        // Works byte by byte, so a character of several UTF-8 bytes becomes several underscores.
        // The name "../a b" turns into "_._a_b": the first dot and the slash are replaced, while
        // the second dot stays.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (c == '.' && i != 0);
        if (ZelStringAppendChar(path, keep ? c : '_') == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool OpenDebugFile_(ZelAudioStreamImpl* s, ZelFile* file, const char* suffix)
{
    ZelString path;
    ZelStringConstructDefault(&path, s->allocator);
    ZelBool ok =
        AppendSafeName_(&path, ZelStringCStr(&s->name)) && ZelStringAppendCStr(&path, suffix) != NULL;
    // Reserves the first four bytes for the record count, which is known only when CloseDebugFile_
    // runs.
    const uint8_t placeholder[4] = {0, 0, 0, 0};
    ok = ok && ZelFileOpen(file, ZelStringCStr(&path), ZEL_FILEMODE_WRITE | ZEL_FILEMODE_BINARY) &&
         ZelFileWrite(file, placeholder, 4) == 4;
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s unable to open debug file %s, running without it.",
             ZelStringCStr(&s->name), ZelStringCStr(&path));
        // Reached with an open handle when the file opened but the placeholder could not be
        // written.
        if (file->handle != NULL)
            ZelFileClose(file);
    }
    ZelStringDestruct(&path);
    return ok;
}

static void CloseDebugFile_(ZelAudioStreamImpl* s, ZelFile* file, uint32_t count)
{
    // A null handle marks a file that is not open, so the caller need not remember which of the
    // two files opened.
    if (file->handle == NULL)
        return;
    uint8_t bytes[4];
    Put_(bytes, count, 4);
    // Goes back to the start and replaces the placeholder; 300 records are stored as 44, 1, 0, 0.
    if (!ZelFileSetPosition(file, 0) || ZelFileWrite(file, bytes, 4) != 4)
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s unable to write the record count of %s.", ZelStringCStr(&s->name),
             ZelStringCStr(&file->path));
    ZelFileClose(file);
}

/* A file that does not open is skipped; the output writer that cannot be set up fails the start. */
static ZelBool OpenDebugFiles_(ZelAudioStreamImpl* s)
{
    // A stream can be started more than once, and each run writes files with their own counts.
    s->inputCount = 0;
    s->outputCount = 0;
    // The result can be ignored because inserting tests the file's handle before it writes a
    // record.
    OpenDebugFile_(s, &s->inputFile, "_input.zel");
    if (!OpenDebugFile_(s, &s->outputFile, "_output.zel"))
        return ZEL_TRUE;
    s->outputWriterRunning =
        ZelAudioGenericFileConstruct(&s->outputWriter, &s->outputFile, kOutputBufferBytes_, 1, s->allocator) != NULL;
    if (s->outputWriterRunning)
        return ZEL_TRUE;
    LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s unable to set debug files", ZelStringCStr(&s->name));
    // Both files must be closed here: the failed start leaves started false, so StopLocked_ would
    // return before reaching them.
    ZelFileClose(&s->outputFile);
    if (s->inputFile.handle != NULL)
        ZelFileClose(&s->inputFile);
    return ZEL_FALSE;
}

static void CloseDebugFiles_(ZelAudioStreamImpl* s)
{
    // The writer goes first because it writes through outputFile; the count may be put at the
    // front only when no more records can follow.
    if (s->outputWriterRunning)
        ZelAudioGenericFileDestruct(&s->outputWriter);
    s->outputWriterRunning = ZEL_FALSE;
    CloseDebugFile_(s, &s->outputFile, s->outputCount);
    CloseDebugFile_(s, &s->inputFile, s->inputCount);
}

// The caller holds the lock. Does nothing on a stopped stream, so an explicit stop followed by the
// last release tears down only once. Name, statistics and mixer link stay for a later start.
static void StopLocked_(ZelAudioStreamImpl* s)
{
    if (!s->started)
        return;
    CloseDebugFiles_(s);
    ZelAudioFrameDestruct(&s->current);
    ZelAudioFrameFactoryDestruct(&s->factory);
    ZelAudioBufferDestruct(&s->buffer);
    s->started = ZEL_FALSE;
}

// The deleter that runs on the last release, also called directly when construction fails. It
// stops the stream before destructing the members that outlive a run, and gives back the memory
// last because they all live inside it.
static void Delete_(void* object, ZelAllocator* allocator)
{
    ZelAudioStreamImpl* s = static_cast<ZelAudioStreamImpl*>(object);
    ZelMutexLock(&s->lock);
    StopLocked_(s);
    ZelMutexUnlock(&s->lock);
    ZelWeakPtrDestruct(&s->mixer);
    ZelFileDestruct(&s->outputFile);
    ZelFileDestruct(&s->inputFile);
    ZelAudioBufferStatisticsDestruct(&s->statistics);
    ZelStringDestruct(&s->name);
    ZelMutexDestruct(&s->lock);
    ZelAllocatorDeallocate(allocator, s, sizeof(*s));
}

ZelAudioStream* ZelAudioStreamConstruct(ZelAudioStream* stream, const ZelSharedPtr* mixer, ZelBool dejitter,
                                        const char* name, ZelAllocator* allocator)
{
    ZelAudioStreamImpl* s = ZelAllocatorNew_<ZelAudioStreamImpl>(allocator);
    if (s == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct impl %s", name);
        return NULL;
    }
    // Leaves started, active, debugFiles and outputWriterRunning false: a new stream is stopped,
    // inactive and writes no files.
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->allocator = allocator;
    s->dejitter = dejitter;
    bool ok = ZelStringConstructCStr(&s->name, name, allocator) != NULL;
    ok = ok && ZelMutexConstruct(&s->lock) != NULL;
    ok = ok && ZelAudioBufferStatisticsConstruct(&s->statistics, allocator) != NULL;
    ok = ok && ZelStringAssign(&s->statistics.name, &s->name) != NULL;
    // These members are set up even after an earlier step failed, because Delete_ destructs them
    // in either case.
    ZelFileConstructDefault(&s->inputFile, allocator);
    ZelFileConstructDefault(&s->outputFile, allocator);
    // A weak reference, so a stream does not keep its mixer alive.
    if (mixer != NULL && mixer->refCount != NULL)
        ZelWeakPtrConstructFromSharedPtr(&s->mixer, mixer);
    else
        ZelWeakPtrConstructDefault(&s->mixer);
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct impl %s", name);
        Delete_(s, allocator);
        return NULL;
    }
    return Handle_::Wrap(stream, s, Delete_, allocator, name);
}

ZelAudioStream* ZelAudioStreamConstructCopy(ZelAudioStream* stream, const ZelAudioStream* other)
{
    return Handle_::ConstructCopy(stream, other);
}

ZelAudioStream* ZelAudioStreamAssign(ZelAudioStream* stream, const ZelAudioStream* other)
{
    return Handle_::Assign(stream, other);
}

void ZelAudioStreamDestruct(ZelAudioStream* stream)
{
    Handle_::Destruct(stream);
}

ZelBool ZelAudioStreamEqual(const ZelAudioStream* a, const ZelAudioStream* b)
{
    return Handle_::Equal(a, b);
}

ZelBool ZelAudioStreamStart(ZelAudioStream* stream, uint32_t sampleRate, uint32_t numberOfChannels,
                            const ZelMediaFormat* format, ZelBool spatial, ZelTime duration)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    const char* name = ZelStringCStr(&s->name);
    ZelMutexLock(&s->lock);
    ZelBool ok = ZEL_FALSE;
    // The loop body runs once; each failure breaks out to the single unlock below, after undoing
    // the steps that had succeeded in reverse order.
    do
    {
        if (s->started)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Stream %s has is already started.", name);
            break;
        }
        // 20 ms passes and 25 ms does not; zero and negative durations are refused before the
        // remainder is looked at.
        if (duration <= 0 || duration % (10 * kMs_) != 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s: duration should be a multiple of 10ms", name);
            break;
        }
        const uint32_t ms = (uint32_t)(duration / kMs_);
        if (ZelAudioBufferConstruct(&s->buffer, sampleRate, numberOfChannels, format, ms, kRingMs_, spatial, name,
                                    s->allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s unable to construct audio buffer.", name);
            break;
        }
        ZelAudioBufferSetDejitter(&s->buffer, s->dejitter);
        // The frame size counts the samples of all channels: 48000 Hz, 20 ms and 2 channels give
        // 1920. The product is formed in 64 bits so that it can't wrap before the division.
        if (ZelAudioFrameFactoryConstruct(&s->factory, sampleRate, numberOfChannels, format,
                                          (uint32_t)((uint64_t)sampleRate * ms * numberOfChannels / 1000), name,
                                          s->allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s unable to construct audio frame factory.", name);
            ZelAudioBufferDestruct(&s->buffer);
            break;
        }
        // Pulling assigns to current, which needs an already constructed frame, so one is taken
        // from the factory for that purpose.
        ZelAudioFrame* first = ZelAudioFrameFactoryGetFrame(&s->factory);
        if (first == NULL || ZelAudioFrameConstructCopy(&s->current, first) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, first == NULL ? "Stream %s frame factory returned null pointer."
                                                   : "Stream %s unable to cc audio frame",
                 name);
            ZelAudioFrameFactoryDestruct(&s->factory);
            ZelAudioBufferDestruct(&s->buffer);
            break;
        }
        if (s->debugFiles && !OpenDebugFiles_(s))
        {
            ZelAudioFrameDestruct(&s->current);
            ZelAudioFrameFactoryDestruct(&s->factory);
            ZelAudioBufferDestruct(&s->buffer);
            break;
        }
        // Set last: StopLocked_ takes this flag as proof that buffer, factory and current all
        // exist.
        s->started = ZEL_TRUE;
        ok = ZEL_TRUE;
    } while (false);
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Destructs current, so a frame pointer obtained from an earlier pull must no longer be used.
void ZelAudioStreamStop(ZelAudioStream* stream)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    StopLocked_(s);
    ZelMutexUnlock(&s->lock);
}

ZelBool ZelAudioStreamInsertAudioFrame(ZelAudioStream* stream, const ZelAudioFrame* frame)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    if (!s->started)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    // One record has 22 bytes: counter 8, elapsed time 8, discontinuity 1, speech 1 and energy 4.
    if (s->inputFile.handle != NULL)
    {
        uint8_t record[22];
        uint8_t* at = Put_(record, (uint64_t)ZelAudioPlatformGetPerformanceCounter(), 8);
        at = Put_(at, (uint64_t)ZelMediaFrameGetElapsedTime(frame), 8);
        ZelBool discontinuous = ZEL_FALSE, speech = ZEL_FALSE;
        ZelAudioFrameGetDiscontinuityBit(frame, &discontinuous);
        ZelAudioFrameGetSpeechDetected(frame, &speech);
        at = Put_(at, discontinuous ? 1 : 0, 1);
        at = Put_(at, speech ? 1 : 0, 1);
        Put_(at, (uint64_t)(int64_t)ZelAudioFrameGetEnergy(frame), 4);
        // Only complete records are counted.
        if (ZelFileWrite(&s->inputFile, record, sizeof(record)) == sizeof(record))
            ++s->inputCount;
    }
    ZelBool inserted = ZelAudioBufferInsertAudioFrame(&s->buffer, frame);
    int32_t state = ZelAudioBufferGetState(&s->buffer);
    const bool charging = state == ZEL_AUDIO_BUFFER_STATE_CHARGING || state == ZEL_AUDIO_BUFFER_STATE_RECHARGING;
    // Asks only when the frame was accepted, the mixer has not activated the stream and the buffer
    // is past both charging states. The answer is worked out under the lock and acted on after it.
    // Nothing here sets active, so later accepted frames ask again until ZelAudioStreamSetActive
    // has been called.
    const bool wantsActivation = inserted && !s->active && !charging;
    ZelMutexUnlock(&s->lock);

    /* Outside the stream's lock: the mixer's lock comes first. */
    if (wantsActivation)
    {
        ZelAudioMixer mixer;
        // Yields nothing when there is no mixer or it is already gone; otherwise the strong
        // reference keeps it alive during the call.
        if (ZelSharedPtrConstructFromWeakPtr(&mixer, &s->mixer) != NULL)
        {
            ZelAudioMixerSetStreamActive(&mixer, stream, ZEL_TRUE);
            ZelAudioMixerDestruct(&mixer);
        }
    }
    return inserted;
}

ZelAudioFrame* ZelAudioStreamGetAudioFrame(ZelAudioStream* stream)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    const char* name = ZelStringCStr(&s->name);
    ZelMutexLock(&s->lock);
    if (!s->started)
    {
        ZelMutexUnlock(&s->lock);
        return NULL;
    }
    const bool debug = s->outputWriterRunning;
    if (debug)
    {
        // The first part of a record, 8 + 8 + 8 + 4 = 28 bytes, is written before the fill so that
        // it shows the buffer as the pull found it. Both durations are converted from ms to ns.
        uint8_t record[28];
        uint8_t* at = Put_(record, (uint64_t)ZelAudioPlatformGetPerformanceCounter(), 8);
        at = Put_(at, (uint64_t)(ZelAudioBufferGetBufferedMs(&s->buffer) * kMs_), 8);
        at = Put_(at, (uint64_t)(ZelAudioBufferGetTargetMs(&s->buffer) * kMs_), 8);
        Put_(at, (uint64_t)(int64_t)ZelAudioBufferGetState(&s->buffer), 4);
        ZelAudioGenericFileWriteToFile(&s->outputWriter, record, sizeof(record));
        ++s->outputCount;
    }
    ZelAudioFrame* result = NULL;
    ZelAudioFrame* made = ZelAudioFrameFactoryGetFrame(&s->factory);
    if (made == NULL || ZelAudioFrameAssign(&s->current, made) == NULL)
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s, unable to get frame from factory", name);
    else
    {
        // When the fill fails, current already holds the new factory frame, but the caller gets
        // NULL instead of it.
        ZelBool filled = ZelAudioBufferFillAudioFrame(&s->buffer, &s->current);
        result = filled ? &s->current : NULL;
        if (debug)
        {
            // Five closing bytes, the filled flag and the energy, bring the record to 33; the
            // energy is 0 when nothing was filled.
            uint8_t tail[5];
            Put_(Put_(tail, filled ? 1 : 0, 1), (uint64_t)(int64_t)(filled ? ZelAudioFrameGetEnergy(&s->current) : 0),
                 4);
            ZelAudioGenericFileWriteToFile(&s->outputWriter, tail, sizeof(tail));
        }
    }
    ZelMutexUnlock(&s->lock);
    return result;
}

ZelBool ZelAudioStreamIsActive(const ZelAudioStream* stream)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    ZelBool active = s->active;
    ZelMutexUnlock(&s->lock);
    return active;
}

// Only stores the flag; inserting reads it to decide whether to ask for activation.
void ZelAudioStreamSetActive(ZelAudioStream* stream, ZelBool active)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    s->active = active;
    ZelMutexUnlock(&s->lock);
}

ZelBool ZelAudioStreamSetDebugFiles(ZelAudioStream* stream, ZelBool on)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    // debugFiles is read only during a start, so a change in mid-run would have no effect on the
    // open files; it is refused and the old setting stays.
    ZelBool ok = !s->started;
    if (ok)
        s->debugFiles = on;
    ZelMutexUnlock(&s->lock);
    return ok;
}

const ZelAudioBufferStatistics* ZelAudioStreamGetStatistics(ZelAudioStream* stream)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    const ZelAudioBufferStatistics* result = NULL;
    // The copy lives in the stream and not in the buffer, so stopping, which destructs the buffer,
    // does not take it away. Each successful call overwrites it.
    if (s->started && ZelAudioBufferStatisticsAssign(&s->statistics, ZelAudioBufferGetStatistics(&s->buffer)) != NULL)
        result = &s->statistics;
    ZelMutexUnlock(&s->lock);
    return result;
}

ZelBool ZelAudioStreamAppendStatistics(ZelAudioStream* stream, ZelVector_ZelAudioBufferStatistics* statistics)
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    // Copies straight from the buffer into the caller's vector and leaves the shared s->statistics
    // untouched, so readers do not overwrite each other's result.
    ZelBool ok = s->started && ZelVectorPushBack(statistics, ZelAudioBufferGetStatistics(&s->buffer));
    ZelMutexUnlock(&s->lock);
    return ok;
}

/* A duration the buffer gives in whole ms, as ns; 0 when not started. */
static ZelTime BufferDuration_(ZelAudioStream* stream, int64_t (*getMs)(ZelAudioBuffer*))
{
    ZelAudioStreamImpl* s = Impl_(stream);
    ZelMutexLock(&s->lock);
    // The getter runs under the lock, so the buffer can't be destructed by a stop meanwhile; 40 ms
    // comes back as 40000000.
    ZelTime t = s->started ? getMs(&s->buffer) * kMs_ : 0;
    ZelMutexUnlock(&s->lock);
    return t;
}

ZelTime ZelAudioStreamGetBufferedDuration(ZelAudioStream* stream)
{
    return BufferDuration_(stream, ZelAudioBufferGetBufferedMs);
}

ZelTime ZelAudioStreamGetTargetDuration(ZelAudioStream* stream)
{
    return BufferDuration_(stream, ZelAudioBufferGetTargetMs);
}
