/*
 * Runs one audio output: each pull mixes the active streams and a tone into a block of floats,
 * mutes or scales it, and shows it to the sample callbacks. One reentrant lock guards the stream
 * lists, callbacks and settings, while busy, muted and soundLooping are atomics that can be read
 * without it. Start moves the state from 2 (stopped) to 0 (running), and Stop goes through 1
 * (stopping) back to 2. Streams join the mix by activation and drop out when they deliver nothing.
 * Stop lets go of the lock before it waits for streams or for the sound thread.
 */
#include "devices/ZelAudioPlaybackDevice.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudioMixer.h"
#include "audio/ZelAudioUtils.h"

#include <string.h>

// Holds -1 until Initialize registers the category, and goes back to -1 in Uninitialize.
// Initialize takes a negative value as a failed registration.
std::atomic<int> gZelAudioPlaybackDeviceLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioPlaybackDeviceLogCategory, __VA_ARGS__)

// Starting size of the frames made for the sample callbacks, not a limit: CallSampleCallbacks_
// sets the factory to the size of the pull before it takes a new frame.
static const uint32_t kCallbackFrameSamples_ = 1024;
// One second in nanoseconds, the unit used here for ZelTime. The 500 * 1000000 in Start is
// therefore half a second.
static const ZelTime kSecond_ = 1000000000;

static const char* Name_(const ZelAudioPlaybackDevice* device)
{
    return ZelStringCStr(&device->name);
}

static const char* Id_(const ZelAudioPlaybackDevice* device)
{
    return ZelStringCStr(&device->id);
}

// Runs three steps in order and stops at the first that fails: log category, stream layer,
// platform layer.
ZelBool ZelAudioPlaybackDeviceInitialize(void)
{
    gZelAudioPlaybackDeviceLogCategory =
        ZelLogRegisterCategory("ZelAudioPlaybackDevice", "Audio Playback Device logging");
    if (gZelAudioPlaybackDeviceLogCategory < 0 || !ZelAudioPlaybackStreamInitialize())
        return ZEL_FALSE;
    return ZelAudioPlaybackDevicePlatformInitialize_();
}

void ZelAudioPlaybackDeviceUninitialize(void)
{
    gZelAudioPlaybackDeviceLogCategory = -1;
    ZelAudioPlaybackStreamUninitialize();
}

// Frees the buffers with the same size they were allocated with, then the pointer table. Clearing
// the field makes a second call return at the null check.
static void FreeMixingBuffers_(ZelAudioPlaybackDevice* device)
{
    if (device->mixingBuffers == NULL)
        return;
    for (uint32_t i = 0; i < ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS; ++i)
        ZelAudioUtilsFreeFloats(device->allocator, &device->mixingBuffers[i], ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES);
    ZelAllocatorDeallocate(device->allocator, device->mixingBuffers,
                           sizeof(float*) * ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS);
    device->mixingBuffers = NULL;
}

// Allocates the buffers up front so that a pull can mix without allocating. Afterwards either the
// whole table exists or mixingBuffers is null again.
static ZelBool AllocateMixingBuffers_(ZelAudioPlaybackDevice* device)
{
    const size_t bytes = sizeof(float*) * ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS;
    device->mixingBuffers = static_cast<float**>(ZelAllocatorAllocate(device->allocator, bytes));
    if (device->mixingBuffers == NULL)
        return ZEL_FALSE;
    // Zeroed before the loop because FreeMixingBuffers_ walks the whole table. If the third
    // allocation fails, the slots from index 2 on must read as null and not as leftover memory.
    memset(device->mixingBuffers, 0, bytes);
    for (uint32_t i = 0; i < ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS; ++i)
    {
        device->mixingBuffers[i] = ZelAudioUtilsAllocateFloats(device->allocator, ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES);
        if (device->mixingBuffers[i] == NULL)
        {
            FreeMixingBuffers_(device);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

static ZelString* CopyString_(ZelString* s, const ZelString* from, ZelAllocator* allocator)
{
    return ZelStringConstructCStrLen(s, ZelStringCStr(from), ZelStringLength(from), allocator);
}

// Sets the plain fields first, then builds the parts that can fail, one after another. A failed
// step takes apart the strings, lock and vectors built before it and returns null, so Destruct
// must not be called on a device whose construction failed.
ZelAudioPlaybackDevice* ZelAudioPlaybackDeviceConstruct(ZelAudioPlaybackDevice* device,
                                                        const ZelAudioDeviceDescription* description,
                                                        ZelAllocator* allocator)
{
    // Taken from the description and not through Name_ and Id_, because the error messages below
    // are needed before the device's own strings exist.
    const char* name = ZelStringCStr(&description->name);
    const char* id = ZelStringCStr(&description->identifier);
    device->allocator = allocator;
    device->deviceType = description->deviceType;
    device->started.store(0);
    device->busy.store(0);
    device->volume = 100;
    device->muted.store(0);
    device->samplingRate = 0;
    device->numberOfChannels = 0;
    // State 2 means stopped, so Stop on a fresh device returns at once and Start goes ahead
    // without waiting.
    device->state = 2;
    ZelMediaFormatConstructCStr(&device->format, "fl32");
    device->lastPullTime = 0;
    device->rateMeasurementStart = 0;
    device->samplesSinceMeasurementStart = 0;
    device->measuredRate.store(0);
    device->lastPullSize = 0;
    device->packetInterval = 20;
    device->paused = 0;
    device->spatialAudio = 1;
    device->platform = NULL;
    device->mixingBuffers = NULL;
    device->soundStream = NULL;
    device->soundLooping.store(0);
    device->soundThreadExists = 0;
    device->stoppingStreams = 0;
    device->hasCallbackFrameFactory = 0;
    ZelSharedPtrConstructDefault(&device->callbackFrame);
    ZelAudioFrameConstructDefault(&device->soundFrame, allocator);
    if (CopyString_(&device->id, &description->identifier, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct audio playback device %s (%s): ID construction failed.", name, id);
        ZelAudioFrameDestruct(&device->soundFrame);
        return NULL;
    }
    if (CopyString_(&device->name, &description->name, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct audio playback device %s (%s): Name construction failed.", name,
             id);
        ZelStringDestruct(&device->id);
        ZelAudioFrameDestruct(&device->soundFrame);
        return NULL;
    }
    if (CopyString_(&device->manufacturer, &description->manufacturer, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Failed to construct audio playback device %s (%s): Manufacturer construction failed.", name, id);
        ZelStringDestruct(&device->name);
        ZelStringDestruct(&device->id);
        ZelAudioFrameDestruct(&device->soundFrame);
        return NULL;
    }
    // The failure branch below serves two cases, and this flag tells them apart: without a mutex
    // there is none to destruct, with one it was the condition that failed. The condition is tied
    // to the lock, so the mutex has to come first.
    const ZelBool locked = ZelMutexConstruct(&device->lock) != NULL;
    if (!locked || ZelConditionConstruct(&device->streamsStopped, &device->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct audio playback device %s (%s): %s construction failed.", name,
             id, locked ? "Condition" : "Mutex");
        if (locked)
            ZelMutexDestruct(&device->lock);
        ZelStringDestruct(&device->manufacturer);
        ZelStringDestruct(&device->name);
        ZelStringDestruct(&device->id);
        ZelAudioFrameDestruct(&device->soundFrame);
        return NULL;
    }
    ZelVectorConstructDefault(&device->streams, allocator);
    ZelVectorConstructDefault(&device->activeList, allocator);
    ZelVectorConstructDefault(&device->sampleCallbacks, allocator);
    ZelVectorConstructDefault(&device->callbackData, allocator);
    ZelVectorConstructDefault(&device->eventCallbacks, allocator);
    ZelBool ok = ZelAudioToneGeneratorConstruct(&device->toneGenerator, allocator) != NULL;
    // From here on a failing step undoes the tone generator and platform part itself, then clears
    // ok so that the block below does the common teardown in one place.
    if (ok && ZelAudioPlaybackDeviceConstruct_(device) == NULL)
    {
        ZelAudioToneGeneratorDestruct(&device->toneGenerator);
        ok = ZEL_FALSE;
    }
    if (ok && !AllocateMixingBuffers_(device))
    {
        ZelAudioPlaybackDeviceDestruct_(device);
        ZelAudioToneGeneratorDestruct(&device->toneGenerator);
        ok = ZEL_FALSE;
    }
    if (!ok)
    {
        ZelVectorDestruct(&device->eventCallbacks);
        ZelVectorDestruct(&device->callbackData);
        ZelVectorDestruct(&device->sampleCallbacks);
        ZelVectorDestruct(&device->activeList);
        ZelVectorDestruct(&device->streams);
        ZelConditionDestruct(&device->streamsStopped);
        ZelMutexDestruct(&device->lock);
        ZelStringDestruct(&device->manufacturer);
        ZelStringDestruct(&device->name);
        ZelStringDestruct(&device->id);
        ZelAudioFrameDestruct(&device->soundFrame);
        return NULL;
    }
    return device;
}

// Stops the device first, so that no sound thread or running stream is left, then removes the
// streams. The lock is destructed late because Stop and RemoveStream both take it. No other thread
// may use the device any more when this is called.
void ZelAudioPlaybackDeviceDestruct(ZelAudioPlaybackDevice* device)
{
    ZelAudioPlaybackDeviceStop(device);
    // Removes from the back, so no entries have to shift: with three streams the removals hit
    // index 2, 1 and 0.
    while (ZelVectorSize(&device->streams) != 0)
        ZelAudioPlaybackDeviceRemoveStream(device, device->streams.begin[ZelVectorSize(&device->streams) - 1]);
    ZelVectorDestruct(&device->eventCallbacks);
    ZelVectorDestruct(&device->callbackData);
    ZelVectorDestruct(&device->sampleCallbacks);
    ZelAudioToneGeneratorDestruct(&device->toneGenerator);
    ZelVectorDestruct(&device->streams);
    ZelVectorDestruct(&device->activeList);
    ZelStringDestruct(&device->name);
    ZelStringDestruct(&device->id);
    ZelStringDestruct(&device->manufacturer);
    device->deviceType = 0;
    if (device->platform != NULL)
        ZelAudioPlaybackDeviceDestruct_(device);
    ZelConditionDestruct(&device->streamsStopped);
    ZelMutexDestruct(&device->lock);
    FreeMixingBuffers_(device);
    ZelSharedPtrDestruct(&device->callbackFrame);
    ZelAudioFrameDestruct(&device->soundFrame);
}

// The callback vectors are parallel: the callback at index i gets the data at index i. Start sends
// event 0 and Stop sends event 1, both with the lock held, so a callback must not call anything
// that reaches JoinSoundThread_, which asserts that the lock is free. Null entries are skipped,
// since a client may register a sample callback alone.
static void CallEventCallbacks_(ZelAudioPlaybackDevice* device, uint32_t event)
{
    for (size_t i = 0; i < ZelVectorSize(&device->eventCallbacks); ++i)
        if (device->eventCallbacks.begin[i] != NULL)
            device->eventCallbacks.begin[i](device, event, device->callbackData.begin[i]);
}

// Returns true at once if the device already runs. busy stays raised until the end, and meanwhile
// GetSamples gives silence and IsStarted waits, so neither acts on a half started device. Each
// return after the fetch_add must lower busy again, or the output would stay silent for good.
ZelBool ZelAudioPlaybackDeviceStart(ZelAudioPlaybackDevice* device)
{
    // Waits out a Stop on another thread, looking every half second. The lock is released before
    // the sleep because Stop needs it to move the state from 1 to 2.
    for (;;)
    {
        ZelMutexLock(&device->lock);
        const uint32_t state = device->state;
        ZelMutexUnlock(&device->lock);
        if (state != 1)
            break;
        ZelThreadSleep(500 * 1000000);
    }
    device->busy.fetch_add(1);
    ZelMutexLock(&device->lock);
    if (device->state == 0)
    {
        ZelMutexUnlock(&device->lock);
        device->busy.fetch_sub(1);
        return ZEL_TRUE;
    }
    // Switches off the gap check for the first pull after a start; otherwise the time spent
    // stopped would be logged as a gap in playback.
    device->lastPullSize = 0;
    if (!ZelAudioPlaybackDeviceStart_(device))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start audio playback device %s (%s): OS specific failure.", Name_(device),
             Id_(device));
        device->state = 2;
        ZelMutexUnlock(&device->lock);
        device->busy.fetch_sub(1);
        return ZEL_FALSE;
    }
    device->state = 0;
    // The platform start is expected to fill in the rate and the number of channels. While either
    // is 0, GetSamples delivers only silence.
    if (device->samplingRate == 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Playback device didn't update the sampling rate.");
    if (ZelAudioFrameFactoryConstruct(&device->callbackFrameFactory, device->samplingRate, device->numberOfChannels,
                                      &device->format, kCallbackFrameSamples_, Name_(device),
                                      device->allocator) == NULL)
    {
        device->state = 2;
        ZelMutexUnlock(&device->lock);
        /* The output already runs: stop it, or it would pull from a stopped device forever. */
        ZelAudioPlaybackDeviceStop_(device);
        device->busy.fetch_sub(1);
        return ZEL_FALSE;
    }
    device->hasCallbackFrameFactory = 1;
    // AddStream takes the lock that is already held here, so the mutex must be reentrant. started
    // is still 0, so AddStream leaves the sound stream unstarted, and the loop below starts it
    // together with the streams added before Start.
    device->soundStream = ZelAudioPlaybackDeviceAddStream(device, "SOUND", 0);
    if (device->soundStream != NULL)
        ZelAudioPlaybackStreamSetDejitter(device->soundStream, ZEL_FALSE);
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s): unable to create the sound stream, sounds stay silent.",
             Name_(device), Id_(device));
    device->started = 1;
    CallEventCallbacks_(device, 0);
    ZelMutexUnlock(&device->lock);
    for (size_t i = 0; i < ZelVectorSize(&device->streams); ++i)
    {
        ZelAudioPlaybackStream* stream = device->streams.begin[i];
        if (!ZelAudioPlaybackStreamStart(stream))
            LOG_(ZEL_LOGLEVEL_ERROR, "pb device: %s unable to start stream: %s", Name_(device),
                 ZelStringCStr(ZelAudioPlaybackStreamGetName(stream)));
    }
    device->busy.fetch_sub(1);
    LOG_(ZEL_LOGLEVEL_INFO,
         "Audio playback device %s (%s) started with sample rate:  %u, number of channels: %u.", Name_(device),
         Id_(device), device->samplingRate, device->numberOfChannels);
    return ZEL_TRUE;
}

// Reads and clears soundThreadExists in one locked step, so of two concurrent callers only one
// joins and destructs the thread. The join itself runs unlocked, because the sound thread takes
// the lock in its loop and once more at its end and could not finish otherwise.
static void JoinSoundThread_(ZelAudioPlaybackDevice* device)
{
    ZelMutexAssertNotHeld(&device->lock);
    ZelMutexLock(&device->lock);
    const uint8_t exists = device->soundThreadExists;
    device->soundThreadExists = 0;
    ZelMutexUnlock(&device->lock);
    if (exists)
    {
        ZelThreadJoin(&device->soundThread);
        ZelThreadDestruct(&device->soundThread);
    }
}

// Does its work only from state 0. A second call during a stop sees state 1 and returns at once,
// so its return does not mean that the device has finished stopping.
void ZelAudioPlaybackDeviceStop(ZelAudioPlaybackDevice* device)
{
    ZelMutexLock(&device->lock);
    if (device->state == 1 || device->state == 2)
    {
        ZelMutexUnlock(&device->lock);
        return;
    }
    device->state = 1;
    const uint8_t wasStarted = device->started;
    ZelMutexUnlock(&device->lock);
    // Called unlocked because a pull needs the lock: if the platform waits here for its last pull
    // to end, holding the lock would block both sides. The state is already 1, so another Stop
    // turns back and a Start waits.
    if (wasStarted)
        ZelAudioPlaybackDeviceStop_(device);
    ZelMutexLock(&device->lock);
    device->started = 0;
    device->soundLooping.store(0);
    ZelMutexUnlock(&device->lock);
    /* The sound thread takes the lock every turn: it must end before the sound stream goes. */
    JoinSoundThread_(device);
    ZelMutexLock(&device->lock);
    // The device gives up its reference to the last callback frame before the factory that made it
    // goes. The next Start builds a new factory for the rate and channels it finds then.
    if (device->hasCallbackFrameFactory)
    {
        ZelSharedPtrClear(&device->callbackFrame);
        ZelAudioFrameFactoryDestruct(&device->callbackFrameFactory);
        device->hasCallbackFrameFactory = 0;
    }
    ZelAudioPlaybackStream* sound = device->soundStream;
    // Cleared under the lock before the stream is stopped, so that PlaySound finds no stream to
    // push into. The local pointer is kept for the removal further down.
    device->soundStream = NULL;
    /* A stream's stop waits for its pushers, and a pusher may be waiting for this lock to
       activate the stream: stop them unlocked. */
    ZelVector<ZelAudioPlaybackStream*> streams;
    ZelVectorConstructCopy(&streams, &device->streams);
    // Keeps RemoveStream on other threads from freeing a stream while the loop below still works
    // on the copied pointers.
    device->stoppingStreams = 1;
    ZelMutexUnlock(&device->lock);
    ZEL_TEST_HOOK("ZelAudioPlaybackDeviceStop");
    for (size_t i = 0; i < ZelVectorSize(&streams); ++i)
        ZelAudioPlaybackStreamStop(streams.begin[i]);
    ZelVectorDestruct(&streams);
    ZelMutexLock(&device->lock);
    // Must be down before RemoveStream is called for the sound stream, or that call would wait on
    // this very thread for a flag nobody else clears.
    device->stoppingStreams = 0;
    ZelConditionNotifyAll(&device->streamsStopped);
    ZelMutexUnlock(&device->lock);
    if (sound != NULL)
        ZelAudioPlaybackDeviceRemoveStream(device, sound);
    ZelMutexLock(&device->lock);
    CallEventCallbacks_(device, 1);
    LOG_(ZEL_LOGLEVEL_INFO, "Audio Playback device stopped: %s (%s)", Name_(device), Id_(device));
    // Set last, after the callbacks, so that a Start polling for the end of state 1 cannot begin
    // before the teardown is over.
    device->state = 2;
    ZelMutexUnlock(&device->lock);
}

// Waits until no Start is under way, looking every millisecond, so that the answer is settled. It
// must not be called from the event 0 callback: Start keeps busy raised during that call, and the
// wait would never end.
ZelBool ZelAudioPlaybackDeviceIsStarted(ZelAudioPlaybackDevice* device)
{
    while (device->busy.load() != 0)
        ZelThreadSleep(1000000);
    ZelMutexHold hold(&device->lock);
    return device->started != 0;
}

ZelBool ZelAudioPlaybackDeviceIsBusy(const ZelAudioPlaybackDevice* device)
{
    return device->busy.load() > 0;
}

// The device owns the new stream, and RemoveStream or Destruct frees it. On a started device the
// stream is started here, and if that fails it is taken out again and null is returned. Before
// Start it just waits in the list.
ZelAudioPlaybackStream* ZelAudioPlaybackDeviceAddStream(ZelAudioPlaybackDevice* device, const char* name,
                                                        uint32_t type)
{
    ZelMutexHold hold(&device->lock);
    ZelAudioPlaybackStream* stream = ZelAllocatorNew_<ZelAudioPlaybackStream>(device->allocator);
    if (stream == NULL)
        return NULL;
    // Runs the C++ constructor in the raw memory before the Zel style construct. The teardown
    // paths mirror this: destruct, explicit destructor call, deallocate.
    new (stream) ZelAudioPlaybackStream;
    if (ZelAudioPlaybackStreamConstruct(stream, type, device, name, device->allocator) == NULL)
    {
        stream->~ZelAudioPlaybackStream();
        ZelAllocatorDeallocate(device->allocator, stream, sizeof(*stream));
        return NULL;
    }
    /* Room in the active list for every stream, so that activation never allocates in a pull. */
    if (!ZelVectorPushBack(&device->streams, &stream) ||
        !ZelVectorReserve(&device->activeList, ZelVectorSize(&device->streams)))
    {
        // Tells the two failures apart. If the push failed, the last entry is another stream and
        // must stay; if only the reserve failed, the last entry is this stream and must go.
        if (ZelVectorSize(&device->streams) != 0 && *ZelVectorBack(&device->streams) == stream)
            ZelVectorPopBack(&device->streams);
        ZelAudioPlaybackStreamDestruct(stream);
        stream->~ZelAudioPlaybackStream();
        ZelAllocatorDeallocate(device->allocator, stream, sizeof(*stream));
        return NULL;
    }
    // Pause reaches only the streams present at the time, so one that arrives later has to be
    // paused here.
    if (device->paused)
        ZelAudioPlaybackStreamPause(stream);
    if (device->started && !ZelAudioPlaybackStreamStart(stream))
    {
        // The new stream is still the last entry, because the lock has been held since the push.
        ZelVectorPopBack(&device->streams);
        ZelAudioPlaybackStreamDestruct(stream);
        stream->~ZelAudioPlaybackStream();
        ZelAllocatorDeallocate(device->allocator, stream, sizeof(*stream));
        return NULL;
    }
    return stream;
}

static ZelBool Unlink_(ZelVector<ZelAudioPlaybackStream*>* list, ZelAudioPlaybackStream* stream)
{
    for (size_t i = 0; i < ZelVectorSize(list); ++i)
        if (list->begin[i] == stream)
        {
            ZelVectorErase(list, &list->begin[i]);
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

// Compares pointers without looking into the stream, so RemoveStream turns away a pointer that is
// no longer in the list before anything dereferences it.
static ZelBool Contains_(ZelAudioPlaybackDevice* device, const ZelAudioPlaybackStream* stream)
{
    ZelMutexHold hold(&device->lock);
    for (size_t i = 0; i < ZelVectorSize(&device->streams); ++i)
        if (device->streams.begin[i] == stream)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Returns false for null and for a stream that is not in this device's list. The stream is stopped
// without the lock, and everything after that runs with it. After a true result the pointer is
// dead.
ZelBool ZelAudioPlaybackDeviceRemoveStream(ZelAudioPlaybackDevice* device, ZelAudioPlaybackStream* stream)
{
    if (stream == NULL)
        return ZEL_FALSE;
    if (!Contains_(device, stream))
        return ZEL_FALSE;
    /* Unlocked, for the same reason as in Stop. */
    if (ZelAudioPlaybackStreamIsStarted(stream))
        ZelAudioPlaybackStreamStop(stream);
    ZelMutexHold hold(&device->lock);
    if (device->stoppingStreams)
    {
        ZEL_TEST_HOOK("ZelAudioPlaybackDeviceRemoveStreamWaits");
        // The wait gives up the lock until Stop signals that its loop is done. The flag is tested
        // again after each wakeup, as a wakeup alone does not prove that it is down.
        while (device->stoppingStreams)
            ZelConditionWait(&device->streamsStopped);
    }
    // Looked up afresh, because another thread may have removed the stream since Contains_ let go
    // of the lock. The list size, one past the last index, stands for not found.
    size_t position = ZelVectorSize(&device->streams);
    for (size_t i = 0; i < ZelVectorSize(&device->streams); ++i)
        if (device->streams.begin[i] == stream)
            position = i;
    if (position == ZelVectorSize(&device->streams))
        return ZEL_FALSE;
    if (device->paused)
        ZelAudioPlaybackStreamResume(stream);
    // Pulls walk activeList and would use the freed stream if its entry stayed there.
    if (ZelAudioPlaybackStreamIsActive(stream))
        Unlink_(&device->activeList, stream);
    ZelAudioPlaybackStreamDestruct(stream);
    stream->~ZelAudioPlaybackStream();
    ZelAllocatorDeallocate(device->allocator, stream, sizeof(*stream));
    ZelVectorErase(&device->streams, &device->streams.begin[position]);
    if (device->soundStream == stream)
        device->soundStream = NULL;
    return ZEL_TRUE;
}

uint32_t ZelAudioPlaybackDeviceGetNumberOfStreams(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return (uint32_t)ZelVectorSize(&device->streams);
}

// A position is good only for the present list: with streams at 0, 1 and 2, removing the one at 1
// moves the last from 2 to 1. A position past the end is logged and gives null.
ZelAudioPlaybackStream* ZelAudioPlaybackDeviceGetStreamAt(ZelAudioPlaybackDevice* device, uint32_t position)
{
    ZelMutexHold hold(&device->lock);
    if (position >= ZelVectorSize(&device->streams))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Position %u exceeds the number of present audio playback devices", position);
        return NULL;
    }
    return device->streams.begin[position];
}

// Puts the stream into the mix for the coming pulls. The active status and the entry in activeList
// change together under the lock, here and in the mixer, which keeps a stream from being listed,
// and so mixed, twice.
void ZelAudioPlaybackDeviceActivateStream_(ZelAudioPlaybackDevice* device, ZelAudioPlaybackStream* stream)
{
    ZelMutexHold hold(&device->lock);
    if (ZelAudioPlaybackStreamIsActive(stream))
        return;
    if (!ZelVectorPushBack(&device->activeList, &stream))
        return;
    ZelAudioPlaybackStreamSetActiveStatus(stream, ZEL_TRUE);
}

// The caller must hold the lock, as GetSamples does, because the active list is edited on the way.
// Each stream that delivers fills one mixing buffer, b counts the filled ones, and the tone takes
// the next. With two streams and a tone, b ends at 3 and buffers 0 to 2 are mixed into out. speech
// turns true as soon as one stream reports it.
ZelBool ZelAudioPlaybackDeviceMixSamplesFromStreams(ZelAudioPlaybackDevice* device, float* out, uint32_t n,
                                                    ZelBool* speech)
{
    uint32_t b = 0;
    *speech = ZEL_FALSE;
    size_t i = 0;
    /* Streams beyond the mixing buffers wait for the next pull. */
    while (i < ZelVectorSize(&device->activeList) && b < ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS)
    {
        ZelAudioPlaybackStream* stream = device->activeList.begin[i];
        if (!ZelAudioPlaybackDeviceEqual(ZelAudioPlaybackStreamGetPlaybackDevice(stream), device))
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Playback device %s is not the playback device associated with stream %s",
                 Name_(device), ZelStringCStr(ZelAudioPlaybackStreamGetName(stream)));
            // A stream of another device keeps its place and uses up no buffer, so i moves on and
            // b does not.
            ++i;
            continue;
        }
        ZelBool streamSpeech = ZEL_FALSE;
        /* A stream being stopped (its participant leaving) has nothing more to give: it leaves the mix
           without being asked, which would log its refusal as an error at every ordinary leave. */
        if (ZelAudioPlaybackStreamIsStarted(stream) &&
            ZelAudioPlaybackStreamGetSamples(stream, device->mixingBuffers[b], n, &streamSpeech))
        {
            ++b;
            *speech = *speech || streamSpeech;
            ++i;
        }
        else
        {
            // The status must be cleared along with the entry, or ActivateStream_ would take the
            // stream for active and never list it again. i stays put, since the erase moves the
            // next stream into this slot.
            ZelAudioPlaybackStreamSetActiveStatus(stream, ZEL_FALSE);
            ZelVectorErase(&device->activeList, &device->activeList.begin[i]);
        }
    }
    if (ZelAudioToneGeneratorIsActive(&device->toneGenerator))
    {
        // The tone needs a buffer of its own, so it is left out of this pull when streams have
        // filled them all. The generator is given the count per channel: 960 samples in stereo are
        // 480.
        if (b >= ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS)
            LOG_(ZEL_LOGLEVEL_WARNING, "Audio playback device %s (%s): Unable to play tone, max number of buffers reached.",
                 Name_(device), Id_(device));
        else if (device->numberOfChannels != 0 &&
                 ZelAudioToneGeneratorGetSamples(&device->toneGenerator, device->mixingBuffers[b],
                                                 n / device->numberOfChannels, device->samplingRate,
                                                 device->numberOfChannels))
            ++b;
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s): Unable to get tone from the generator.",
                 Name_(device), Id_(device));
    }
    // Even with nothing to mix, out has to be written, or the output would play whatever the
    // buffer held before.
    if (b == 0)
        memset(out, 0, sizeof(float) * n);
    else
        ZelAudioMixFloatBuffers(device->mixingBuffers, out, n, b);
    return ZEL_TRUE;
}

// Runs under the device lock and hands the same frame to the callbacks one after another, so a
// slow callback delays the pull. Having no callbacks is not a failure; failed is set only when no
// frame could be prepared.
static void CallSampleCallbacks_(ZelAudioPlaybackDevice* device, const float* out, uint32_t n, ZelBool speech,
                                 ZelTime t0, ZelBool* failed)
{
    *failed = ZEL_FALSE;
    if (ZelVectorSize(&device->sampleCallbacks) == 0 ||
        ZelVectorSize(&device->sampleCallbacks) != ZelVectorSize(&device->callbackData) ||
        !device->hasCallbackFrameFactory)
        return;
    /* The last pull's frame again while no callback kept it (the factory and the device hold one
       reference each): the factory's recycling resets its properties, which allocates on every pull,
       where setting them again in place does not. */
    ZelAudioFrame* kept = &device->callbackFrame;
    // After a pull of 960 samples whose frame nobody kept, the next pull of 960 uses that frame
    // again. A pull of 480 does not, because the size differs.
    const bool reuse = kept->object != NULL && kept->refCount->useCount.load() == 2 &&
                       ZelAudioFrameGetNumberOfSamples(kept) == n;
    if (!reuse && !ZelAudioFrameFactorySetNumberOfSamples(&device->callbackFrameFactory, n))
    {
        *failed = ZEL_TRUE;
        return;
    }
    ZelAudioFrame* factoryFrame = reuse ? kept : ZelAudioFrameFactoryGetFrame(&device->callbackFrameFactory);
    if (!reuse && factoryFrame != NULL)
        ZelAudioFrameAssign(kept, factoryFrame);
    ZelAudioFrame frame;
    if (factoryFrame == NULL || ZelAudioFrameConstructCopy(&frame, factoryFrame) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Audio playback device %s: problem construct copy audio frame.", Name_(device));
        *failed = ZEL_TRUE;
        return;
    }
    // Written anew on each pull, since a reused frame still carries the samples, speech flag and
    // timestamp of the last one.
    ZelAudioFrameCopyData(&frame, out, n, &device->format);
    ZelAudioFrameSetSpeechDetected(&frame, speech);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 0, t0);
    for (size_t i = 0; i < ZelVectorSize(&device->sampleCallbacks); ++i)
        if (device->sampleCallbacks.begin[i] != NULL)
            device->sampleCallbacks.begin[i](device, &frame, device->callbackData.begin[i]);
    ZelAudioFrameDestruct(&frame);
}

// Serves one pull; n counts the samples of all channels together. The first checks and the timing
// figures run without the lock, the mix, volume and callbacks with it. The check for zero channels
// or rate also protects the divisions below.
ZelBool ZelAudioPlaybackDeviceGetSamples(ZelAudioPlaybackDevice* device, float* out, uint32_t n)
{
    const ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    if (device->started == 0 || device->busy.load() != 0 || device->numberOfChannels == 0 ||
        device->samplingRate == 0)
    {
        memset(out, 0, sizeof(float) * n);
        return ZEL_FALSE;
    }
    const uint64_t perSecond = (uint64_t)device->numberOfChannels * device->samplingRate;
    // Playing time of the block: 960 samples in stereo at 48000 Hz are 960 * 1000000000 / 96000 =
    // 10000000 ns, or 10 ms. The product is formed in 64 bits because it would not fit in 32.
    const ZelTime duration = (ZelTime)((uint64_t)n * kSecond_ / perSecond);
    if (device->lastPullTime != 0 && device->lastPullSize != 0)
    {
        const ZelTime elapsed = t0 > device->lastPullTime ? t0 - device->lastPullTime : 0;
        const uint64_t elapsedSamples = (uint64_t)elapsed * perSecond / kSecond_;
        // Allows a fifth more than the last pull before reporting. After 960 samples the limit is
        // 1152, which is 12 ms at 96000 samples per second; a pull that comes after 13 ms stands
        // for 1248 samples and is logged.
        if (elapsedSamples > (uint64_t)device->lastPullSize * 6 / 5)
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Audio playback device %s (%s) last time had asked for %u samples but %u samples worth of time has "
                 "passed, a gap in playback is possible.",
                 Name_(device), Id_(device), device->lastPullSize, (uint32_t)elapsedSamples);
    }
    if (device->rateMeasurementStart == 0)
    {
        device->rateMeasurementStart = t0;
        device->samplesSinceMeasurementStart = 0;
    }
    else if (t0 - device->rateMeasurementStart > 10 * kSecond_)
    {
        // Samples per channel and second, as really pulled. 1056000 stereo samples in 11 s give
        // 1056000 / (11 * 2) = 48000; a device clock that runs fast or slow shows as a value off
        // its nominal rate.
        const uint64_t rate = (uint64_t)device->samplesSinceMeasurementStart * kSecond_ /
                              ((uint64_t)(t0 - device->rateMeasurementStart) * device->numberOfChannels);
        device->measuredRate.store((uint32_t)rate);
        LOG_(ZEL_LOGLEVEL_INFO, "Audio playback device %s (%s) clock skew %u samples/sec", Name_(device), Id_(device),
             (uint32_t)rate);
        device->rateMeasurementStart = t0;
        device->samplesSinceMeasurementStart = 0;
    }
    // Added after the window check, so the samples of this pull count toward the window it opens
    // or continues and not the one just closed.
    device->samplesSinceMeasurementStart += n;
    device->lastPullTime = t0;
    // A mixing buffer holds just this many floats, so a larger pull would write past its end.
    if (n > ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES)
        return ZEL_FALSE;
    ZelMutexLock(&device->lock);
    ZelBool speech = ZEL_FALSE;
    if (!ZelAudioPlaybackDeviceMixSamplesFromStreams(device, out, n, &speech))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Audio playback device %s: problem mixing samples from streams", Name_(device));
        memset(out, 0, sizeof(float) * n);
    }
    // Mute and volume act after the mix, so a muted device still draws samples from its streams
    // and they do not pile up. The callbacks get the same silence or scaled samples that are
    // played. Volume 50 scales by 0.5, and 100 skips the work.
    if (device->muted.load() != 0)
    {
        memset(out, 0, sizeof(float) * n);
        speech = ZEL_FALSE;
    }
    else if (device->volume != 100)
        ZelAudioUtilsScaleFloat((float)device->volume / 100.0f, out, n);
    ZelBool failed = ZEL_FALSE;
    CallSampleCallbacks_(device, out, n, speech, t0, &failed);
    ZelMutexUnlock(&device->lock);
    if (failed)
        return ZEL_FALSE;
    // Compares the time spent on the block with the time it takes to play. If making it takes
    // longer, the output may run dry.
    const ZelTime spent = ZelTimeSubtractClamped(ZelTimeGetCurrentMonotonicTime(), t0);
    if (spent > duration)
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Audio playback device %s (%s): Playback get samples function took longer than the time reflected by the "
             "number of samples requested by %i microseconds.",
             Name_(device), Id_(device), (int)((spent - duration) / 1000));
    device->lastPullSize = n;
    return ZEL_TRUE;
}

// Adds one entry to each of the three parallel vectors. data must not be null, but either callback
// may be, and that kind is then skipped. Registering the same set twice adds two entries, and both
// are called.
ZelBool ZelAudioPlaybackDeviceRegisterCallbacks(ZelAudioPlaybackDevice* device,
                                                ZelAudioPlaybackDeviceSampleCallback sampleCallback,
                                                ZelAudioPlaybackDeviceEventCallback eventCallback, void* data)
{
    if (data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Playback Device %s: unable to register callback to playback device.", Name_(device));
        return ZEL_FALSE;
    }
    ZelMutexHold hold(&device->lock);
    const size_t before = ZelVectorSize(&device->sampleCallbacks);
    ZelBool a = ZelVectorPushBack(&device->sampleCallbacks, &sampleCallback);
    ZelBool b = ZelVectorPushBack(&device->callbackData, &data);
    ZelBool c = ZelVectorPushBack(&device->eventCallbacks, &eventCallback);
    if (a && b && c)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Playback Device %s: callback registration successfull.", Name_(device));
        return ZEL_TRUE;
    }
    // The pushes can fail one by one, so all three vectors are cut back to their old common
    // length. Otherwise a callback could end up paired with the data of another client.
    ZelVectorResize(&device->sampleCallbacks, before, (const ZelAudioPlaybackDeviceSampleCallback*)NULL);
    ZelVectorResize(&device->callbackData, before, (void* const*)NULL);
    ZelVectorResize(&device->eventCallbacks, before, (const ZelAudioPlaybackDeviceEventCallback*)NULL);
    LOG_(ZEL_LOGLEVEL_ERROR, "Playback Device %s: unable to register callback to playback device.", Name_(device));
    return ZEL_FALSE;
}

// Removes the first entry in which both callbacks and data match, so a set registered twice needs
// two calls.
void ZelAudioPlaybackDeviceUnregisterCallbacks(ZelAudioPlaybackDevice* device,
                                               ZelAudioPlaybackDeviceSampleCallback sampleCallback,
                                               ZelAudioPlaybackDeviceEventCallback eventCallback, void* data)
{
    ZelMutexHold hold(&device->lock);
    for (size_t i = 0; i < ZelVectorSize(&device->sampleCallbacks); ++i)
        if (device->sampleCallbacks.begin[i] == sampleCallback && device->eventCallbacks.begin[i] == eventCallback &&
            device->callbackData.begin[i] == data)
        {
            // The same index goes from all three vectors to keep them aligned. The return must
            // follow, because i now names a different entry.
            ZelVectorErase(&device->sampleCallbacks, &device->sampleCallbacks.begin[i]);
            ZelVectorErase(&device->callbackData, &device->callbackData.begin[i]);
            ZelVectorErase(&device->eventCallbacks, &device->eventCallbacks.begin[i]);
            return;
        }
    LOG_(ZEL_LOGLEVEL_ERROR, "Playback Device %s: did not find the callback/data in the callback vector.",
         Name_(device));
}

// The compare and exchange lets only the caller that really changes the flag log the change. As
// the flag is atomic and the lock is not taken, muting does not wait for a running pull.
void ZelAudioPlaybackDeviceMute(ZelAudioPlaybackDevice* device)
{
    uint32_t expected = 0;
    if (device->muted.compare_exchange_strong(expected, 1))
        LOG_(ZEL_LOGLEVEL_INFO, "Playback device %s is muted.", Name_(device));
    else
        LOG_(ZEL_LOGLEVEL_INFO, "Playback device %s was already muted.", Name_(device));
}

void ZelAudioPlaybackDeviceUnmute(ZelAudioPlaybackDevice* device)
{
    uint32_t expected = 1;
    if (device->muted.compare_exchange_strong(expected, 0))
        LOG_(ZEL_LOGLEVEL_INFO, "Playback device %s is unmuted.", Name_(device));
    else
        LOG_(ZEL_LOGLEVEL_INFO, "Playback device %s was already unmuted.", Name_(device));
}

ZelBool ZelAudioPlaybackDeviceIsMuted(const ZelAudioPlaybackDevice* device)
{
    return device->muted.load() != 0;
}

void ZelAudioPlaybackDeviceSetVolume(ZelAudioPlaybackDevice* device, uint32_t percent)
{
    ZelMutexHold hold(&device->lock);
    // Values above 100 are stored as 100, so the scaling in GetSamples can lower the level but not
    // raise it.
    device->volume = percent > 100 ? 100 : percent;
}

uint32_t ZelAudioPlaybackDeviceGetVolume(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return device->volume;
}

// Handled by the platform layer, unlike SetVolume, which scales only this device's own mix.
ZelBool ZelAudioPlaybackDeviceSetMasterVolume(ZelAudioPlaybackDevice* device, uint32_t percent)
{
    return ZelAudioPlaybackDeviceSetMasterVolume_(device, percent);
}

ZelBool ZelAudioPlaybackDeviceGetMasterVolume(ZelAudioPlaybackDevice* device, uint32_t* percent)
{
    return ZelAudioPlaybackDeviceGetMasterVolume_(device, percent);
}

ZelBool ZelAudioPlaybackDeviceSetMode(ZelAudioPlaybackDevice* device, uint32_t mode)
{
    // Indexed by mode: 0 is exclusive, 1 mixed, 2 ducked. The range check must come before the
    // lookup and has to grow with this table.
    static const char* const kModes[] = {"exclusive", "mixed", "ducked"};
    if (mode > 2)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to set audio playback mode to %u.",
             Name_(device), Id_(device), mode);
        return ZEL_FALSE;
    }
    if (!ZelAudioPlaybackDeviceSetMode_(device, mode))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to set audio playback mode to %s.",
             Name_(device), Id_(device), kModes[mode]);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Audio playback mode set to %s", kModes[mode]);
    return ZEL_TRUE;
}

// Passes on the current sample rate, which is 0 until a platform start has set it. The mixer
// fetches the tone's samples later, during the pulls.
ZelBool ZelAudioPlaybackDevicePlayTone(ZelAudioPlaybackDevice* device, char tone, uint32_t duration)
{
    return ZelAudioToneGeneratorPlayTone(&device->toneGenerator, tone, duration,
                                         ZelAudioPlaybackDeviceGetSampleRate(device));
}

ZelBool ZelAudioPlaybackDevicePlayToneContinuously(ZelAudioPlaybackDevice* device, char tone)
{
    return ZelAudioToneGeneratorStartTone(&device->toneGenerator, tone);
}

ZelBool ZelAudioPlaybackDeviceStopTones(ZelAudioPlaybackDevice* device)
{
    ZelAudioToneGeneratorStop(&device->toneGenerator);
    return ZEL_TRUE;
}

// Pushes soundFrame into the sound stream once per playing time of the frame until soundLooping
// drops. On its way out it empties soundFrame for the next PlaySound. The thread is joined by
// StopSound or Stop.
static uint32_t ZelAudioPlaybackDeviceSoundThread_(ZelThread* thread, void* data)
{
    (void)thread;
    ZelAudioPlaybackDevice* device = static_cast<ZelAudioPlaybackDevice*>(data);
    // PlaySound holds the lock while it starts this thread, so this line waits until
    // soundThreadExists has been set.
    ZelMutexLock(&device->lock);
    const uint32_t channels = ZelAudioFrameGetNumberOfChannels(&device->soundFrame);
    const uint32_t rate = ZelAudioFrameGetSampleRate(&device->soundFrame);
    ZelMutexUnlock(&device->lock);
    // Playing time in whole milliseconds, kept in nanoseconds: 960 samples in stereo at 48000 Hz
    // are 480 * 1000 / 48000 = 10 ms, stored as 10000000. An empty format gives 0 instead of a
    // division by zero.
    const ZelTime period = channels == 0 || rate == 0
                               ? 0
                               : (ZelTime)(ZelAudioFrameGetNumberOfSamples(&device->soundFrame) / channels * 1000 /
                                           rate) * 1000000;
    ZelTime next = ZelTimeGetCurrentMonotonicTime();
    ZelTime elapsed = 0;
    while (device->soundLooping.load() != 0)
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelMutexLock(&device->lock);
        // The flag is read again under the lock because StopSound and Stop clear it there. Once
        // they have released the lock, no further frame is pushed.
        if (device->soundLooping.load() != 0 && now >= next && device->soundStream != NULL)
        {
            ZelMediaFrameSetElapsedTimeAndTimestamp(&device->soundFrame, elapsed, 0);
            ZelAudioPlaybackStreamPlayAudioFrame(device->soundStream, &device->soundFrame);
            /* A frame shorter than a millisecond still advances, or the loop would flood the stream. */
            next += period > 0 ? period : 1000000;
            // Gives each repeat a later time, 0, 10, 20 ms and so on for a 10 ms frame, so that
            // the repeats form one continuing sequence.
            elapsed += period;
        }
        ZelMutexUnlock(&device->lock);
        // Sleeps unlocked so that pulls and Stop can get in. A due frame may be noticed some 5 ms
        // late, but next moves on from the planned time and not from now, so the delays do not add
        // up.
        ZelThreadSleep(5 * 1000000);
    }
    ZelMutexLock(&device->lock);
    device->soundLooping.store(0);
    ZelAudioFrameDestruct(&device->soundFrame);
    ZelAudioFrameConstructDefault(&device->soundFrame, device->allocator);
    ZelMutexUnlock(&device->lock);
    return 0;
}

// Pushes the frame once, or starts a thread that repeats it. The call is refused while the device
// is not started or another loop is playing, which has to be ended with StopSound first.
ZelBool ZelAudioPlaybackDevicePlaySound(ZelAudioPlaybackDevice* device, const ZelAudioFrame* frame, ZelBool loop)
{
    {
        ZelMutexHold hold(&device->lock);
        if (!device->started)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Audio playback device %s (%s) could not play the sound since it has not been started.",
                 Name_(device), Id_(device));
            return ZEL_FALSE;
        }
        if (device->soundLooping.load() != 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) is currently already playing a sound in loop mode.",
                 Name_(device), Id_(device));
            return ZEL_FALSE;
        }
    }
    // Stands outside the block above because it may join a thread and must not hold the lock.
    // soundThread is a single slot, so an earlier thread has to be gone before a new one is
    // constructed in it.
    ZelAudioPlaybackDeviceStopSound(device);
    ZelAudioFrame copy;
    if (ZelAudioFrameConstructCopy(&copy, frame) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to construct the sound's audio frame.",
             Name_(device), Id_(device));
        return ZEL_FALSE;
    }
    ZelMediaFrameSetElapsedTimeAndTimestamp(&copy, 0, 0);
    ZelMutexHold hold(&device->lock);
    if (!loop)
    {
        // Tested because Stop may have run while the lock was free. The stream is also null when
        // Start could not create it.
        const ZelBool ok = device->soundStream != NULL &&
                           ZelAudioPlaybackStreamPlayAudioFrame(device->soundStream, &copy);
        ZelAudioFrameDestruct(&copy);
        if (!ok)
            LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to play the sound audio frame.", Name_(device),
                 Id_(device));
        return ok;
    }
    ZelAudioFrameAssign(&device->soundFrame, &copy);
    ZelAudioFrameDestruct(&copy);
    // The thread's loop runs only while this is 1, so it is set before the start. Both failure
    // paths below reset it, or later calls would be refused as already playing.
    device->soundLooping.store(1);
    if (ZelThreadConstruct(&device->soundThread, "ZelAudioPlaybackDeviceSound", ZelThreadGetNormalPriority(), 0,
                           ZelAudioPlaybackDeviceSoundThread_, device) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to construct thread for playing the sound.",
             Name_(device), Id_(device));
        device->soundLooping.store(0);
        ZelAudioFrameDestruct(&device->soundFrame);
        ZelAudioFrameConstructDefault(&device->soundFrame, device->allocator);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&device->soundThread))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to start the thread to play the sound.",
             Name_(device), Id_(device));
        device->soundLooping.store(0);
        ZelThreadDestruct(&device->soundThread);
        ZelAudioFrameDestruct(&device->soundFrame);
        ZelAudioFrameConstructDefault(&device->soundFrame, device->allocator);
        return ZEL_FALSE;
    }
    device->soundThreadExists = 1;
    return ZEL_TRUE;
}

// Clears the flag and then waits for the thread to notice, which can take one of its 5 ms sleeps.
// It also works when no sound is looping, but must not be called with the lock held.
ZelBool ZelAudioPlaybackDeviceStopSound(ZelAudioPlaybackDevice* device)
{
    ZelMutexLock(&device->lock);
    device->soundLooping.store(0);
    ZelMutexUnlock(&device->lock);
    JoinSoundThread_(device);
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDevicePause(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    if (!device->paused)
    {
        for (size_t i = 0; i < ZelVectorSize(&device->streams); ++i)
            if (!ZelAudioPlaybackStreamPause(device->streams.begin[i]))
                return ZEL_FALSE;
        // Reached only when all streams accepted the pause. AddStream reads this flag for streams
        // that come later.
        device->paused = 1;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceResume(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    if (device->paused)
    {
        if (device->started)
            for (size_t i = 0; i < ZelVectorSize(&device->streams); ++i)
                ZelAudioPlaybackStreamResume(device->streams.begin[i]);
        device->paused = 0;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceIsPaused(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return device->paused != 0;
}

// Refused once the device is started, so the setting can only change between runs.
ZelBool ZelAudioPlaybackDeviceEnableSpatialAudio(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    if (device->started)
        return ZEL_FALSE;
    device->spatialAudio = 1;
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceDisableSpatialAudio(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    if (device->started)
        return ZEL_FALSE;
    device->spatialAudio = 0;
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceIsSpatialAudioEnabled(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return device->spatialAudio != 0;
}

// Appends to whatever statistics already holds. A stream without debug info is logged and left
// out, so there may be fewer records than active streams. False means that the vector could not
// grow; the records added before that stay in it.
ZelBool ZelAudioPlaybackDeviceGetActiveStreamDebug(ZelAudioPlaybackDevice* device,
                                                   ZelVector_ZelAudioBufferStatistics* statistics)
{
    ZelMutexHold hold(&device->lock);
    for (size_t i = 0; i < ZelVectorSize(&device->activeList); ++i)
    {
        ZelAudioPlaybackStream* stream = device->activeList.begin[i];
        const ZelAudioBufferStatistics* info = ZelAudioPlaybackStreamGetDebugInfo(stream);
        if (info == NULL)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Playback device %s (%s): unable to get debug info for stream %s.", Name_(device),
                 Id_(device), ZelStringCStr(ZelAudioPlaybackStreamGetName(stream)));
            continue;
        }
        if (!ZelVectorPushBack(statistics, info))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Gives 0 until the first measuring window of more than ten seconds has closed, then the result of
// the latest closed one.
uint32_t ZelAudioPlaybackDeviceGetMeasuredSampleRate(const ZelAudioPlaybackDevice* device)
{
    return device->measuredRate.load();
}

// Returns the measured samples per second as a signed number, not a time.
int32_t ZelAudioPlaybackDeviceGetClock(const ZelAudioPlaybackDevice* device)
{
    return (int32_t)ZelAudioPlaybackDeviceGetMeasuredSampleRate(device);
}

uint32_t ZelAudioPlaybackDeviceGetSampleRate(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return device->samplingRate;
}

uint32_t ZelAudioPlaybackDeviceGetNumberOfChannels(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return device->numberOfChannels;
}

// The pointer leads into the device itself, so it is good only as long as the device exists.
const ZelMediaFormat* ZelAudioPlaybackDeviceGetFormat(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return &device->format;
}

uint32_t ZelAudioPlaybackDeviceGetPacketInterval(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return device->packetInterval;
}

const ZelString* ZelAudioPlaybackDeviceGetName(const ZelAudioPlaybackDevice* device)
{
    return &device->name;
}

const ZelString* ZelAudioPlaybackDeviceGetId(const ZelAudioPlaybackDevice* device)
{
    return &device->id;
}

const ZelString* ZelAudioPlaybackDeviceGetManufacturer(const ZelAudioPlaybackDevice* device)
{
    return &device->manufacturer;
}

// Compares id and name, not addresses, so two objects with the same id and name count as equal.
// The mixer uses this to check whom a stream belongs to. Two nulls are equal, while null and a
// device are not.
ZelBool ZelAudioPlaybackDeviceEqual(const ZelAudioPlaybackDevice* a, const ZelAudioPlaybackDevice* b)
{
    if (a == NULL || b == NULL)
        return a == b;
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name);
}

// The platform check runs with the lock held, so it must not wait for a thread that needs the
// lock.
ZelBool ZelAudioPlaybackDeviceIsValid(ZelAudioPlaybackDevice* device)
{
    ZelMutexHold hold(&device->lock);
    return ZelAudioPlaybackDeviceIsValid_(device);
}

ZelBool ZelAudioPlaybackDeviceShowControlPanel(ZelAudioPlaybackDevice* device)
{
    return ZelAudioPlaybackDeviceShowControlPanel_(device);
}
