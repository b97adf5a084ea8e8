/*
 * Records audio into WAV files and keeps, for each thread, the identifier that goes into the names
 * of the recordings it makes. Construction builds the name, opens the file, writes a zeroed header
 * as a placeholder and then sets up a generic file that either writes directly or buffers for a
 * thread of its own. Inserted samples pass through that generic file, which counts the bytes that
 * reached the disk. Destruction first ends the generic file, so that the count is final, and then
 * writes the real header over the placeholder. The identifiers live in one process-wide map behind
 * a mutex, set up at start or on first use.
 */
#include "audio/ZelAudioRecording.h"

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioRecordingLogCategory, __VA_ARGS__)

// 12 bytes of RIFF preamble, 24 of format chunk and 8 of data chunk heading, which is the layout
// ZelAudioRecordingCloseFile fills in.
#define WAV_HEADER_SIZE_ 44
#define DRAIN_CHUNK_ 1024
// Writers do not post the semaphore, so this timeout is what makes the thread look at the buffer
// during normal recording.
#define WAKE_UP_PERIOD_NS_ 100000000

/* ---- Per-thread identifiers ---- */

typedef ZelHashMap<uint32_t, ZelString> UniqueIdMap_;

static std::atomic<bool> gUniqueIdInitialized_{false};
// Guards the set-up and tear-down of the mutex itself, which therefore can't be protected by that
// mutex.
static std::atomic<bool> gUniqueIdBusy_{false}; /* an initialization or uninitialization runs */
static ZelMutex gUniqueIdLock_;
static UniqueIdMap_ gUniqueIdMap_;
static ZelAllocator* gUniqueIdAllocator_ = NULL;
static std::atomic<bool> gRecordingInitialized_{false};

// Takes the busy flag by polling. Whoever gets through must store false into gUniqueIdBusy_ on the
// way out, or each later caller waits forever.
static void EnterSetup_(void)
{
    bool expected = false;
    while (!gUniqueIdBusy_.compare_exchange_weak(expected, true))
    {
        // A failed exchange overwrites expected with the value it found. Without this reset the
        // next try would compare against true and succeed while another thread holds the flag.
        expected = false;
        ZelThreadSleep(1000000);
    }
}

// Does nothing but return true when the map already exists, so it may be called again from any of
// the lazy paths below. A failure leaves the initialized flag false, and the next call tries again
// from the beginning.
static ZelBool initializeUniqueID(void)
{
    EnterSetup_();
    ZelBool ok = ZEL_TRUE;
    if (!gUniqueIdInitialized_.load())
    {
        gUniqueIdAllocator_ = ZelAllocatorGetDefault();
        if (ZelMutexConstruct(&gUniqueIdLock_) == NULL)
            ok = ZEL_FALSE;
        else
        {
            ZelMutexLock(&gUniqueIdLock_);
            ok = ZelHashMapConstruct(&gUniqueIdMap_, ZelHashMapHashUint, 8, gUniqueIdAllocator_, gUniqueIdAllocator_) !=
                 NULL;
            ZelMutexUnlock(&gUniqueIdLock_);
            if (!ok)
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Can't construct thread to unique id map.");
                // The mutex was constructed before the map, so a failed map must take it down
                // again; otherwise a retry would construct it a second time.
                ZelMutexDestruct(&gUniqueIdLock_);
            }
        }
        if (ok)
        {
            // Published last, because other threads use the mutex, map and allocator as soon as
            // they read true here.
            gUniqueIdInitialized_.store(true);
            LOG_(ZEL_LOGLEVEL_INFO, "ZelAudioRecording UniqueID architecture initialized.");
        }
    }
    gUniqueIdBusy_.store(false);
    return ok;
}

// Drops the identifiers of all threads. A later set or get builds a new, empty map through the
// lazy initialization.
static void unInitializeUniqueID(void)
{
    EnterSetup_();
    if (gUniqueIdInitialized_.load())
    {
        ZelMutexLock(&gUniqueIdLock_);
        // Cleared before the map goes, so that a thread reading the flag from now on does not take
        // the map for usable.
        gUniqueIdInitialized_.store(false);
        ZelHashMapDestruct(&gUniqueIdMap_);
        ZelMutexUnlock(&gUniqueIdLock_);
        // Destructed only after the unlock, since a mutex must not be destroyed while it is held.
        ZelMutexDestruct(&gUniqueIdLock_);
        LOG_(ZEL_LOGLEVEL_INFO, "UniqueID architecture uninitialized.");
    }
    gUniqueIdBusy_.store(false);
}

// Stores text under the calling thread's id. A thread that already has an entry gets its string
// replaced, so there is at most one identifier per thread, and recordings named earlier keep their
// old name.
static ZelBool updateUniqueID(const char* text)
{
    if (!gUniqueIdInitialized_.load() && !initializeUniqueID())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't initialize unique id.");
        return ZEL_FALSE;
    }
    const char* threadName = ZelThreadGetName(ZelThreadGetCurrent());
    ZelKeyValue<uint32_t, ZelString> entry;
    entry.key = ZelThreadGetCurrentId();
    // Built before the lock is taken, so that only the lookup and the change of the map happen
    // while other threads wait.
    if (ZelStringConstructCStr(&entry.value, text, gUniqueIdAllocator_) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't construct unique string from cstr %s.", text);
        return ZEL_FALSE;
    }
    ZelBool ok;
    ZelMutexLock(&gUniqueIdLock_);
    ZelHashMapNode<uint32_t, ZelString>* node = ZelHashMapFind(&gUniqueIdMap_, &entry.key);
    if (node != ZelHashMapEnd(&gUniqueIdMap_))
    {
        ok = ZelStringAssign(&node->element.value, &entry.value) != NULL;
        if (ok)
            LOG_(ZEL_LOGLEVEL_INFO, "Update string in uid map for thread %s.", threadName);
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "Can't update string in uid map for thread %s.", threadName);
    }
    else
    {
        ok = ZelHashMapInsert(&gUniqueIdMap_, &entry).second;
        if (ok)
            LOG_(ZEL_LOGLEVEL_INFO, "Inserted pair with thread %s and string %s to uid map.", threadName, text);
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "Can't insert pair with thread %s and string %s to uid map.", threadName, text);
    }
    ZelMutexUnlock(&gUniqueIdLock_);
    // The local string is released on the update path and the insert path alike, whether or not
    // they succeeded.
    ZelStringDestruct(&entry.value);
    return ok;
}

/* Copies the calling thread's identifier (empty when it has none). */
static ZelBool getUniqueID(ZelString* out)
{
    // Out has to be a constructed string, because each path assigns to it. If the map can't be set
    // up it is emptied and false is returned, whereas a thread without an identifier gets an empty
    // string and true.
    if (!gUniqueIdInitialized_.load() && !initializeUniqueID())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Problem with initializing unique id, returning empty string.");
        ZelStringAssignCStr(out, "");
        return ZEL_FALSE;
    }
    uint32_t key = ZelThreadGetCurrentId();
    ZelMutexLock(&gUniqueIdLock_);
    ZelHashMapNode<uint32_t, ZelString>* node = ZelHashMapFind(&gUniqueIdMap_, &key);
    ZelBool ok = node != ZelHashMapEnd(&gUniqueIdMap_) ? ZelStringAssign(out, &node->element.value) != NULL
                                                       : ZelStringAssignCStr(out, "") != NULL;
    ZelMutexUnlock(&gUniqueIdLock_);
    LOG_(ZEL_LOGLEVEL_INFO, "Using unique id %s.", ZelStringCStr(out));
    return ok;
}

// Uses the text of a fresh audio time stamp as the identifier. An empty time stamp counts as a
// failure and leaves a previous identifier in place.
ZelBool ZelAudioRecordingSetUniqueID(void)
{
    ZelAudioTimeStamp stamp;
    if (ZelAudioTimeStampConstruct(&stamp, ZelAllocatorGetDefault()) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't get audio time stamp.");
        return ZEL_FALSE;
    }
    // The text belongs to the stamp, so the stamp is destructed only after updateUniqueID has
    // finished with it.
    const ZelString* text = ZelAudioTimeStampGetTimeStamp(&stamp);
    ZelBool ok = ZelStringLength(text) != 0 && updateUniqueID(ZelStringCStr(text));
    if (!ok)
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't update unique id with time stamp.");
    ZelAudioTimeStampDestruct(&stamp);
    return ok;
}

ZelBool ZelAudioRecordingSetUniqueIDCStr(const char* text)
{
    if (text == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input is null.");
        return ZEL_FALSE;
    }
    if (!updateUniqueID(text))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't update unique id with given cstr.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioRecordingGetUniqueID(ZelString* out)
{
    return getUniqueID(out);
}

// Returns a pointer into the map's own string instead of a copy, so ZelAudioRecordingUninitialize
// ends its validity too. The result is an empty string, not NULL, when the thread has no
// identifier or the map can't be set up.
const char* ZelAudioRecordingGetUniqueIDCStr(void)
{
    if (!gUniqueIdInitialized_.load() && !initializeUniqueID())
        return "";
    uint32_t key = ZelThreadGetCurrentId();
    const char* text = "";
    ZelMutexLock(&gUniqueIdLock_);
    ZelHashMapNode<uint32_t, ZelString>* node = ZelHashMapFind(&gUniqueIdMap_, &key);
    if (node != ZelHashMapEnd(&gUniqueIdMap_))
        text = ZelStringCStr(&node->element.value);
    ZelMutexUnlock(&gUniqueIdLock_);
    return text;
}

/* ---- WAV header constants ---- */

typedef struct WaveHeaderStuff_
{
    // Size of the format chunk's body: the fields from offset 20 up to offset 36 of the header.
    uint32_t formatChunkSize;
    // The format tag for integer PCM; floatTag below is the one for IEEE float samples.
    uint16_t pcmTag;
    uint16_t floatTag;
    char riff[4];
    char wave[4];
    char fmt[4];
    char data[4];
} WaveHeaderStuff_;

/* Filled at start-up too, so that a recording made before it still gets a valid header. */
static WaveHeaderStuff_ gWaveHeader_ = {16, 1, 3, {'R', 'I', 'F', 'F'}, {'W', 'A', 'V', 'E'}, {'f', 'm', 't', ' '},
                                        {'d', 'a', 't', 'a'}};

static ZelBool ZelAudioRecordingConstructWaveHeaderStuff(void)
{
    gWaveHeader_.formatChunkSize = 16;
    gWaveHeader_.pcmTag = 1;
    gWaveHeader_.floatTag = 3;
    memcpy(gWaveHeader_.riff, "RIFF", 4);
    memcpy(gWaveHeader_.wave, "WAVE", 4);
    memcpy(gWaveHeader_.fmt, "fmt ", 4);
    memcpy(gWaveHeader_.data, "data", 4);
    return ZEL_TRUE;
}

// A second call returns at once. The identifier map comes first and is taken down again if the
// header step fails, so a false result leaves nothing set up.
ZelBool ZelAudioRecordingInitialize(void)
{
    if (gRecordingInitialized_.load())
        return ZEL_TRUE;
    if (!initializeUniqueID())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't initialize unique ID.");
        return ZEL_FALSE;
    }
    if (!ZelAudioRecordingConstructWaveHeaderStuff())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct structures for wav headers.");
        unInitializeUniqueID();
        return ZEL_FALSE;
    }
    gRecordingInitialized_.store(true);
    return ZEL_TRUE;
}

void ZelAudioRecordingUninitialize(void)
{
    gRecordingInitialized_.store(false);
    unInitializeUniqueID();
}

/* ---- Generic file ---- */

static void WriteOut_(ZelAudioGenericFile* generic, const void* data, uint32_t bytes, const char* shortWrite)
{
    size_t written = ZelFileWrite(generic->ownerFile, data, bytes);
    // Counts what the file accepted, not what was asked for, because the sizes in the final header
    // are derived from this number.
    generic->bytesOnFile.fetch_add(written);
    if (written != bytes)
        LOG_(ZEL_LOGLEVEL_WARNING, "%s", shortWrite);
}

// Empties the buffer in pieces of DRAIN_CHUNK_ bytes until a read returns nothing. It runs on the
// drain thread only, which makes that thread the buffer's single reader.
static void Drain_(ZelAudioGenericFile* generic)
{
    uint8_t chunk[DRAIN_CHUNK_];
    uint32_t n;
    while ((n = ZelAudioDataBufferRead(&generic->buffer, chunk, sizeof(chunk))) != 0)
        WriteOut_(generic, chunk, n, "problem writing everything into file.");
}

// Wakes up on a timeout or on the destructor's post, drains the buffer, and ends after the first
// drain that began with the stop request already seen.
static uint32_t ZelAudioGenericFileThreadFunction(ZelThread*, void* data)
{
    ZelAudioGenericFile* generic = static_cast<ZelAudioGenericFile*>(data);
    for (;;)
    {
        ZelBinarySemaphoreWait(&generic->wakeUp, WAKE_UP_PERIOD_NS_);
        // Has to be read before the drain. If it were read afterwards, bytes stored between the
        // end of the drain and the stop request would stay in the buffer when the thread ends.
        bool stopping = generic->stop.load();
        /* After the stop request nothing more is written into the buffer: this drain is the last. */
        Drain_(generic);
        if (stopping)
        {
            generic->stop.store(false);
            return 0;
        }
    }
}

static void ConstructFields_(ZelAudioGenericFile* generic, ZelFile* ownerFile, uint32_t blockAlign,
                             ZelAllocator* allocator, ZelBool direct)
{
    generic->ownerFile = ownerFile;
    generic->allocator = allocator;
    generic->direct = direct;
    // Zero becomes 1, since ZelAudioGenericFileWriteToFile takes a remainder by this value.
    generic->blockAlign = blockAlign ? blockAlign : 1;
    generic->stop.store(false);
    generic->busy.store(false);
    generic->bytesOnFile.store(0);
    // Gives the buffer a defined empty state; in direct mode no buffer is constructed afterwards
    // and these values remain.
    generic->buffer.data = NULL;
    generic->buffer.length = 0;
    generic->buffer.allocator = NULL;
    generic->buffer.writePosition.store(0);
    generic->buffer.readPosition.store(0);
}

ZelAudioGenericFile* ZelAudioGenericFileConstructDirect(ZelAudioGenericFile* generic, ZelFile* ownerFile,
                                                        ZelAllocator* allocator)
{
    // Thread, semaphore and buffer stay unconstructed in this mode, so the direct flag must be
    // checked before any of them is touched.
    ConstructFields_(generic, ownerFile, 1, allocator, ZEL_TRUE);
    return generic;
}

// Acquires semaphore, thread and buffer in turn, and each failure releases what was acquired
// before it. On NULL nothing is left to destruct, and the owner's file is still the caller's to
// close.
ZelAudioGenericFile* ZelAudioGenericFileConstruct(ZelAudioGenericFile* generic, ZelFile* ownerFile,
                                                  uint32_t bufferSize, uint32_t blockAlign, ZelAllocator* allocator)
{
    ConstructFields_(generic, ownerFile, blockAlign, allocator, ZEL_FALSE);
    if (ZelBinarySemaphoreConstruct(&generic->wakeUp) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct interruptable sleeper.\n");
        return NULL;
    }
    if (ZelThreadConstruct(&generic->thread, "", ZelThreadGetNormalPriority(), 0, ZelAudioGenericFileThreadFunction,
                           generic) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct thread.\n");
        ZelBinarySemaphoreDestruct(&generic->wakeUp);
        return NULL;
    }
    if (ZelAudioDataBufferConstruct(&generic->buffer, bufferSize, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct audio data buffer.\n");
        ZelThreadDestruct(&generic->thread);
        ZelBinarySemaphoreDestruct(&generic->wakeUp);
        return NULL;
    }
    // Started last, because the thread function uses the semaphore and the buffer straight away.
    if (!ZelThreadStart(&generic->thread))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't start thread.\n");
        ZelThreadDestruct(&generic->thread);
        ZelAudioDataBufferDestruct(&generic->buffer);
        ZelBinarySemaphoreDestruct(&generic->wakeUp);
        return NULL;
    }
    return generic;
}

// Leaves ownerFile open, so that the owner can still write to it. No writer may be active any
// more, as bytes stored after the last drain would be lost.
void ZelAudioGenericFileDestruct(ZelAudioGenericFile* generic)
{
    if (generic->direct)
        return;
    // Set before the post, so that the thread finds the request when the post wakes it.
    generic->stop.store(true);
    ZelBinarySemaphorePost(&generic->wakeUp);
    ZelThreadDestruct(&generic->thread); /* joins after the last drain */
    ZelAudioDataBufferDestruct(&generic->buffer);
    ZelBinarySemaphoreDestruct(&generic->wakeUp);
}

// Takes the busy flag for the whole write, so two callers can't interleave their bytes. In
// buffered mode it never waits for room: what does not fit is dropped.
void ZelAudioGenericFileWriteToFile(ZelAudioGenericFile* generic, const void* data, uint32_t bytes)
{
    bool expected = false;
    while (!generic->busy.compare_exchange_weak(expected, true))
    {
        expected = false;
        ZelThreadSleep(10);
    }
    if (generic->direct)
        WriteOut_(generic, data, bytes, "problem writing data into file.");
    else
    {
        /* Only whole sample frames, so that a drop never shifts the samples that follow. */
        uint32_t room = generic->buffer.length - 1 - ZelAudioDataBufferGetFillLevel(&generic->buffer);
        // With a length of 16, a fill level of 5 and a block alignment of 4, room is 10. A write
        // of 12 bytes is cut to 10 and then to 8, which is two whole frames, and the warning
        // follows because 8 is less than 12.
        uint32_t take = bytes < room ? bytes : room;
        take -= take % generic->blockAlign;
        uint32_t stored = ZelAudioDataBufferWrite(&generic->buffer, data, take);
        if (stored < bytes)
            LOG_(ZEL_LOGLEVEL_WARNING, "problem writing data into audio data buffer.");
    }
    generic->busy.store(false);
}

/* ---- Recording ---- */

/* The prefix may carry the folder the recordings go to, so a part is taken as it is. */
static ZelBool appendNamePart(ZelString* name, const char* part)
{
    // A missing part adds no separator either: the prefix "mic", an empty identifier and the
    // suffix "left" give "mic_left".
    if (part == NULL || part[0] == '\0')
        return ZEL_TRUE;
    if (ZelStringLength(name) != 0 && ZelStringAppendChar(name, '_') == NULL)
        return ZEL_FALSE;
    return ZelStringAppendCStr(name, part) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

// Joins prefix, the calling thread's identifier and suffix, so the name depends on which thread
// constructs the recording. An empty identifier is accepted, but failing to get one is an error.
// Equal parts give equal names, as nothing here makes a name unique.
static ZelBool ZelAudioRecordingSetName(ZelAudioRecording* recording, const char* prefix, const char* suffix)
{
    ZelString id;
    ZelStringConstructDefault(&id, recording->allocator);
    ZelBool ok = getUniqueID(&id) && appendNamePart(&recording->name, prefix) &&
                 appendNamePart(&recording->name, ZelStringCStr(&id)) &&
                 appendNamePart(&recording->name, suffix);
    ZelStringDestruct(&id);
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem making name.\n");
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Name %s built.", ZelStringCStr(&recording->name));
    return ZEL_TRUE;
}

static ZelBool ZelAudioRecordingOpenFile(ZelAudioRecording* recording)
{
    // The name stays without extension for ZelAudioRecordingGetName, while fileName is kept for
    // the deletion in UndoCommon_ and for the log.
    if (ZelStringAssign(&recording->fileName, &recording->name) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't append object name to string.");
        return ZEL_FALSE;
    }
    if (ZelStringAppendCStr(&recording->fileName, ".wav") == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "cant append .wav to filename string.");
        return ZEL_FALSE;
    }
    if (ZelFileConstruct(&recording->file, ZelStringCStr(&recording->fileName),
                         ZEL_FILEMODE_WRITE | ZEL_FILEMODE_BINARY, recording->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "failed to open wav file for %s.", ZelStringCStr(&recording->name));
        return ZEL_FALSE;
    }
    // Reserves the header's place, so that audio starts at offset 44. The sizes are known only at
    // the end, when ZelAudioRecordingCloseFile overwrites these bytes. They bypass the generic
    // file and are therefore not part of bytesOnFile.
    uint8_t zeros[WAV_HEADER_SIZE_] = {0};
    if (ZelFileWrite(&recording->file, zeros, sizeof(zeros)) != sizeof(zeros))
        LOG_(ZEL_LOGLEVEL_WARNING, "dummy wave header not correctly written for file %s.",
             ZelStringCStr(&recording->name));
    LOG_(ZEL_LOGLEVEL_INFO, "files for %s succesfully created.", ZelStringCStr(&recording->name));
    return ZEL_TRUE;
}

static uint32_t BytesPerSample_(const ZelAudioRecording* recording)
{
    return ZelAudioFormatGetBytesPerSample(&recording->format);
}

// Does the part shared by both modes, up to the open file with its placeholder. The generic file
// is left to the caller, which needs to set it up before the recording is used or destructed.
static ZelAudioRecording* ConstructCommon_(ZelAudioRecording* recording, const char* prefix, const char* suffix,
                                           uint32_t sampleRate, uint32_t numberOfChannels,
                                           const ZelMediaFormat* format, ZelAllocator* allocator)
{
    // Checked before anything is acquired, so this return needs no cleanup.
    // ZelAudioRecordingDestruct relies on it as well, because it divides by the bytes per sample.
    if (ZelAudioFormatGetBytesPerSample(format) == 0)
    {
        char text[5];
        LOG_(ZEL_LOGLEVEL_ERROR, "invalid media format %s.", ZelMediaFormatGetCStr(format, text));
        return NULL;
    }
    recording->allocator = allocator;
    recording->sampleRate = sampleRate;
    recording->numberOfChannels = numberOfChannels;
    recording->samplesPerSecond = sampleRate * numberOfChannels;
    recording->format = *format;
    recording->samplesWritten = 0;
    ZelStringConstructDefault(&recording->name, allocator);
    if (ZelStringConstructDefault(&recording->fileName, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't construct filename string");
        ZelStringDestruct(&recording->name);
        return NULL;
    }
    if (!ZelAudioRecordingSetName(recording, prefix, suffix))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't build name.");
    }
    else if (ZelAudioRecordingOpenFile(recording))
        return recording;
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't open audio recording for %s", ZelStringCStr(&recording->name));
    // Reached when the name or the file failed; both strings exist by then, but the file does not.
    ZelStringDestruct(&recording->fileName);
    ZelStringDestruct(&recording->name);
    return NULL;
}

// Reverses a successful ConstructCommon_ and removes the file, so that a failed construction
// leaves no header-only recording behind. The file is closed before it is deleted, and fileName is
// released only after it has served for the deletion.
static void UndoCommon_(ZelAudioRecording* recording)
{
    ZelFileDestruct(&recording->file);
    ZelFileDelete(ZelStringCStr(&recording->fileName));
    ZelStringDestruct(&recording->fileName);
    ZelStringDestruct(&recording->name);
}

ZelAudioRecording* ZelAudioRecordingConstruct(ZelAudioRecording* recording, const char* prefix, const char* suffix,
                                              uint32_t sampleRate, uint32_t numberOfChannels,
                                              const ZelMediaFormat* format, ZelAllocator* allocator)
{
    if (ConstructCommon_(recording, prefix, suffix, sampleRate, numberOfChannels, format, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't run construct common for audio recording.");
        return NULL;
    }
    /* Four seconds of audio. */
    uint64_t blockAlign = (uint64_t)numberOfChannels * BytesPerSample_(recording);
    // At 48000 Hz, two channels and 2 bytes per sample the block alignment is 4 and the buffer
    // gets 48000 * 4 * 4 = 768000 bytes.
    uint64_t bufferSize = (uint64_t)sampleRate * blockAlign * 4;
    // Zero means a sample rate or channel count of zero, and the upper limit keeps the cast to 32
    // bits from cutting the size. Both are tested first, so the generic file is not constructed
    // with such a size.
    if (bufferSize == 0 || bufferSize >= UINT32_MAX ||
        ZelAudioGenericFileConstruct(&recording->genericFile, &recording->file, (uint32_t)bufferSize,
                                     (uint32_t)blockAlign, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct audio generic file.");
        UndoCommon_(recording);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Recording object %s constructed with sampling rate %u.", ZelStringCStr(&recording->name),
         sampleRate);
    return recording;
}

// Each insert writes to the file on the calling thread, so inserts may wait for the disk but
// nothing is dropped for lack of buffer room.
ZelAudioRecording* ZelAudioRecordingConstructSingleThreaded(ZelAudioRecording* recording, const char* prefix,
                                                            const char* suffix, uint32_t sampleRate,
                                                            uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                            ZelAllocator* allocator)
{
    if (ConstructCommon_(recording, prefix, suffix, sampleRate, numberOfChannels, format, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't run construct common for audio recording.");
        return NULL;
    }
    ZelAudioGenericFileConstructDirect(&recording->genericFile, &recording->file, allocator);
    return recording;
}

ZelAudioRecording* ZelAudioRecordingConstructFromAudioFrame(ZelAudioRecording* recording, const char* prefix,
                                                            const char* suffix, const ZelAudioFrame* frame,
                                                            ZelAllocator* allocator)
{
    return ZelAudioRecordingConstruct(recording, prefix, suffix, ZelAudioFrameGetSampleRate(frame),
                                      ZelAudioFrameGetNumberOfChannels(frame), ZelAudioFrameGetFormat(frame),
                                      allocator);
}

// Stores the lowest byte first whatever the machine's byte order, as WAV requires: 0x1234 in two
// bytes becomes 34 12. Bits above the given number of bytes are cut off.
static void PutLe_(uint8_t* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}

// Builds the complete header, writes it over the placeholder and closes the file. It may run only
// once the generic file has ended, because it moves the position of the file that the drain thread
// writes to.
static void ZelAudioRecordingCloseFile(ZelAudioRecording* recording, uint32_t dataBytes)
{
    uint32_t b = BytesPerSample_(recording);
    uint8_t header[WAV_HEADER_SIZE_];
    memcpy(header, gWaveHeader_.riff, 4);
    // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 is added to the audio: 1000
    // data bytes give 1036.
    PutLe_(header + 4, dataBytes + 36, 4);
    memcpy(header + 8, gWaveHeader_.wave, 4);
    memcpy(header + 12, gWaveHeader_.fmt, 4);
    PutLe_(header + 16, gWaveHeader_.formatChunkSize, 4);
    // The tag is chosen by sample size alone: 2 bytes mean integer PCM, and every other size is
    // labelled as float.
    PutLe_(header + 20, b == 2 ? gWaveHeader_.pcmTag : gWaveHeader_.floatTag, 2);
    PutLe_(header + 22, recording->numberOfChannels, 2);
    PutLe_(header + 24, recording->sampleRate, 4);
    // Bytes per second; two channels of 2-byte samples at 48000 Hz give 192000.
    PutLe_(header + 28, recording->sampleRate * recording->numberOfChannels * b, 4);
    PutLe_(header + 32, recording->numberOfChannels * b, 2);
    PutLe_(header + 34, 8 * b, 2);
    memcpy(header + 36, gWaveHeader_.data, 4);
    PutLe_(header + 40, dataBytes, 4);
    if (!ZelFileSetPosition(&recording->file, 0))
        LOG_(ZEL_LOGLEVEL_WARNING, "can't set file position to 0");
    else if (ZelFileWrite(&recording->file, header, sizeof(header)) != sizeof(header))
        LOG_(ZEL_LOGLEVEL_ERROR, "size error on writing wav header to file");
    if (!ZelFileClose(&recording->file))
        LOG_(ZEL_LOGLEVEL_ERROR, "file %s not closed.", ZelStringCStr(&recording->fileName));
    LOG_(ZEL_LOGLEVEL_INFO, "Recording object %s closed file.", ZelStringCStr(&recording->name));
}

void ZelAudioRecordingDestruct(ZelAudioRecording* recording)
{
    // Must come first: it waits for the last drain, after which bytesOnFile no longer changes and
    // nothing else uses the file.
    ZelAudioGenericFileDestruct(&recording->genericFile);
    /* The header promises only what reached the file, in whole sample frames. */
    uint32_t blockAlign = recording->numberOfChannels * BytesPerSample_(recording);
    uint64_t onFile = recording->genericFile.bytesOnFile.load();
    // The single-threaded constructor accepts a channel count of zero, for which the remainder
    // would be undefined. Otherwise an incomplete frame at the end is left out: 1003 bytes at an
    // alignment of 4 count as 1000.
    if (blockAlign != 0)
        onFile -= onFile % blockAlign;
    // The header's size fields have 32 bits and one of them holds the data size plus 36. The limit
    // is rounded down to whole frames, so an alignment of 4 gives 4294967256 bytes; audio beyond
    // that stays in the file but is not announced.
    if (onFile > UINT32_MAX - 36)
        onFile = (UINT32_MAX - 36) - (UINT32_MAX - 36) % (blockAlign ? blockAlign : 1);
    ZelAudioRecordingCloseFile(recording, (uint32_t)onFile);
    // The number comes from the bytes announced in the header, not from samplesWritten, which also
    // includes samples that were dropped.
    LOG_(ZEL_LOGLEVEL_INFO, "destroy file %s with %u samples written.\n", ZelStringCStr(&recording->fileName),
         (uint32_t)(onFile / BytesPerSample_(recording)));
    ZelFileDestruct(&recording->file);
    ZelStringDestruct(&recording->fileName);
    ZelStringDestruct(&recording->name);
}

// Format, rate and channel count must all match, because the file has a single header and nothing
// is converted here. A mismatch returns false before anything is written.
ZelBool ZelAudioRecordingInsertAudioFrame(ZelAudioRecording* recording, const ZelAudioFrame* frame)
{
    if (!ZelMediaFormatEqual(ZelAudioFrameGetFormat(frame), &recording->format))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "audio formats do not match with recording's.\n");
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetSampleRate(frame) != recording->sampleRate)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "audio frame sampling rate doesn't match with recording's.\n");
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetNumberOfChannels(frame) != recording->numberOfChannels)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "audio frame number of channels doesn't match with recording's.\n");
        return ZEL_FALSE;
    }
    return ZelAudioRecordingInsertData(recording, ZelAudioFrameGetBuffer(frame),
                                       ZelAudioFrameGetNumberOfSamples(frame));
}

// Count is in single samples, not frames, so stereo audio passes twice its frame count. True means
// the samples were handed over; a full buffer or a short write shows up only as a warning in the
// log.
ZelBool ZelAudioRecordingInsertData(ZelAudioRecording* recording, const void* samples, uint32_t count)
{
    // Multiplied in 64 bits so that the limit check sees the real size: 2147483648 samples of 2
    // bytes are 4294967296 bytes and are refused, where 32 bits would have wrapped to 0.
    uint64_t bytes = (uint64_t)count * BytesPerSample_(recording);
    if (bytes > UINT32_MAX)
        return ZEL_FALSE;
    ZelAudioGenericFileWriteToFile(&recording->genericFile, samples, (uint32_t)bytes);
    recording->samplesWritten += count;
    return ZEL_TRUE;
}

char* ZelAudioRecordingGetName(const ZelAudioRecording* recording, char* buffer, size_t size, ZelBool* truncated)
{
    // There is no room even for the terminator, so the buffer is left untouched. It also keeps
    // size - 1 below from wrapping around.
    if (size == 0)
    {
        *truncated = ZelStringLength(&recording->name) != 0;
        return buffer;
    }
    size_t length = ZelStringLength(&recording->name);
    // One byte is kept for the terminator. A size of 8 takes a name of 7 characters whole, while
    // one of 10 is cut to 7 and reported as truncated.
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(buffer, ZelStringCStr(&recording->name), n);
    buffer[n] = '\0';
    *truncated = n < length ? ZEL_TRUE : ZEL_FALSE;
    return buffer;
}

// Points into the recording's own string, so it must not be used after ZelAudioRecordingDestruct.
const char* ZelAudioRecordingGetNameCStr(const ZelAudioRecording* recording)
{
    return ZelStringCStr(&recording->name);
}
