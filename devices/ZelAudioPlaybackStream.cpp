/*
 * Turns audio frames pushed by one thread into float samples pulled by another, with a jitter
 * buffer between them. ZelAudioPlaybackStreamPlayAudioFrame applies mute and volume, inserts the
 * frame and asks the device to activate the stream; ZelAudioPlaybackStreamGetSamples takes whole
 * frames out and cuts them to the requested size. The buffers are usable only while started is 1:
 * Start builds them and Stop frees them, both under the stream's lock. The other operations take
 * no lock and rely on stopping, busy and started, checked in that order. Volume, mute, pause and
 * dejitter settings outlive a stop and apply again after the next start.
 */
#include "devices/ZelAudioPlaybackStream.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelThread.h"
#include "audio/ZelAudioUtils.h"
#include "devices/ZelAudioPlaybackDevice.h"

#include <math.h>
#include <string.h>

// Stays at -1 until ZelAudioPlaybackStreamInitialize registers the category; a negative value
// after that means the registration failed.
std::atomic<int> gZelAudioPlaybackStreamLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioPlaybackStreamLogCategory, __VA_ARGS__)

static const uint32_t kJitterCapacityMs_ = 2000;

ZelBool ZelAudioPlaybackStreamInitialize(void)
{
    gZelAudioPlaybackStreamLogCategory =
        ZelLogRegisterCategory("ZelAudioPlaybackStream", "Audio Playback Stream logging");
    return gZelAudioPlaybackStreamLogCategory >= 0;
}

void ZelAudioPlaybackStreamUninitialize(void)
{
    gZelAudioPlaybackStreamLogCategory = -1;
}

static const char* Name_(const ZelAudioPlaybackStream* stream)
{
    return ZelStringCStr(&stream->name);
}

/* The lock-free operations count themselves in busy; Stop frees the buffers only at busy 0. */
class BusyHold_
{
public:
    // The raise has to come before the caller reads started. Stop does the reverse, clearing
    // started and then reading busy, so with these sequentially consistent atomics either the
    // caller sees started 0 and backs out, or Stop sees the hold and waits. Reading started first
    // would let Stop free the buffers in between.
    explicit BusyHold_(ZelAudioPlaybackStream* stream) : stream_(stream) { stream_->busy.fetch_add(1); }
    ~BusyHold_() { stream_->busy.fetch_sub(1); }
    // A copied hold would lower busy twice for a single raise, and Stop could then free buffers
    // still in use.
    BusyHold_(const BusyHold_&) = delete;
    BusyHold_& operator=(const BusyHold_&) = delete;

private:
    ZelAudioPlaybackStream* stream_;
};

// Builds only the name, lock and flags; the audio buffers have to wait for Start, when the
// device's format is read. A NULL device is accepted here, but Start then refuses to run. After a
// NULL result nothing is left to destruct.
ZelAudioPlaybackStream* ZelAudioPlaybackStreamConstruct(ZelAudioPlaybackStream* stream, uint32_t type,
                                                        ZelAudioPlaybackDevice* device, const char* name,
                                                        ZelAllocator* allocator)
{
    if (name == NULL)
        return NULL;
    stream->type = type;
    stream->device = device;
    stream->allocator = allocator;
    if (ZelStringConstructCStrLen(&stream->name, name, (uint32_t)strlen(name), allocator) == NULL)
        return NULL;
    if (ZelMutexConstruct(&stream->lock) == NULL)
    {
        ZelStringDestruct(&stream->name);
        return NULL;
    }
    stream->started.store(0);
    stream->busy.store(0);
    stream->stopping.store(0);
    stream->volume.store(100);
    stream->muted.store(0);
    stream->active.store(0);
    stream->dejitter.store(1);
    stream->paused = 0;
    stream->unplayedFrames.store(0);
    stream->speech = ZEL_FALSE;
    stream->samplesPerPacket = 0;
    stream->bytesPerSample = 0;
    stream->samplingRate = 0;
    stream->numberOfChannels = 0;
    // A placeholder until a successful start stores the device's real format.
    ZelMediaFormatConstructCStr(&stream->format, "NULL");
    LOG_(ZEL_LOGLEVEL_INFO, "Playback stream %s constructed for device %s.", name,
         device != NULL ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)) : "no pb device");
    return stream;
}

static void DestructBuffers_(ZelAudioPlaybackStream* stream)
{
    ZelAudioDataBufferDestruct(&stream->dataBuffer);
    ZelAudioFrameDestruct(&stream->outputFrame);
    ZelAudioBufferDestruct(&stream->jitterBuffer);
}

// Builds all three buffers or none: each failure destructs what was built before it, so the caller
// has nothing to undo when this returns false.
static ZelBool ZelAudioPlaybackStreamConstructBuffers_(ZelAudioPlaybackStream* stream, uint32_t rate,
                                                       uint32_t channels, const ZelMediaFormat* format,
                                                       uint32_t interval, ZelBool spatial)
{
    // Clears the verdict of an earlier run, so old speech is not reported for new samples.
    stream->speech = ZEL_FALSE;
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    stream->bytesPerSample = ZelMediaFormatEqual(format, &fl32) ? 4 : 2;
    if (ZelAudioBufferConstruct(&stream->jitterBuffer, rate, channels, format, interval, kJitterCapacityMs_,
                                spatial, Name_(stream), stream->allocator) == NULL)
        return ZEL_FALSE;
    // Counts the samples of all channels, and the division comes last to keep precision: 44100 Hz
    // stereo at 10 ms gives 44100 * 2 * 10 / 1000 = 882.
    stream->samplesPerPacket = rate * channels * interval / 1000;
    if (ZelAudioFrameConstruct(&stream->outputFrame, format, NULL, 4 * stream->samplesPerPacket,
                               stream->samplesPerPacket, rate, channels, NULL, stream->allocator) == NULL)
    {
        ZelAudioBufferDestruct(&stream->jitterBuffer);
        return ZEL_FALSE;
    }
    // Sixteen bytes per sample hold four packets of 4-byte samples: a packet of 960 samples gives
    // 15360 bytes. That leaves room for the rest of a frame when pulls and packets differ in size.
    if (ZelAudioDataBufferConstruct(&stream->dataBuffer, 16 * stream->samplesPerPacket, stream->allocator) == NULL)
    {
        ZelAudioFrameDestruct(&stream->outputFrame);
        ZelAudioBufferDestruct(&stream->jitterBuffer);
        return ZEL_FALSE;
    }
    // The setting may have been changed while no jitter buffer existed, so each new buffer has to
    // be given it.
    ZelAudioBufferSetDejitter(&stream->jitterBuffer, stream->dejitter.load() != 0);
    stream->samplingRate = rate;
    stream->numberOfChannels = channels;
    stream->format = *format;
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackStreamStart(ZelAudioPlaybackStream* stream)
{
    ZelMutexHold hold(&stream->lock);
    if (stream->started.load() != 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Stream %s already started.", Name_(stream));
        return ZEL_FALSE;
    }
    if (stream->device == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Stream %s has null playback device pointer, can't get stream parameters from null playback device",
             Name_(stream));
        return ZEL_FALSE;
    }
    const uint32_t rate = ZelAudioPlaybackDeviceGetSampleRate(stream->device);
    const uint32_t channels = ZelAudioPlaybackDeviceGetNumberOfChannels(stream->device);
    const ZelMediaFormat format = *ZelAudioPlaybackDeviceGetFormat(stream->device);
    const uint32_t interval = ZelAudioPlaybackDeviceGetPacketInterval(stream->device);
    const ZelBool spatial = ZelAudioPlaybackDeviceIsSpatialAudioEnabled(stream->device);
    if (!ZelAudioPlaybackStreamConstructBuffers_(stream, rate, channels, &format, interval, spatial))
        return ZEL_FALSE;
    // A pause requested before the start is only remembered in the flag, and this is where it
    // reaches the new jitter buffer.
    if (stream->paused && !ZelAudioBufferPause(&stream->jitterBuffer))
    {
        DestructBuffers_(stream);
        return ZEL_FALSE;
    }
    uint32_t expected = 0;
    // Setting started opens the buffers to the lock-free operations, so it has to come after
    // everything is built.
    if (!stream->started.compare_exchange_strong(expected, 1))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s started flag unkown value.", Name_(stream));
        DestructBuffers_(stream);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Playback stream %s started.", Name_(stream));
    return ZEL_TRUE;
}

// Shuts the stream down in a fixed order: stopping turns new callers away, started 0 catches those
// already past that check, and the wait lets the ones inside finish before the buffers go. It must
// not be called from code that runs inside a busy hold of the same stream, since it would wait for
// itself.
void ZelAudioPlaybackStreamStop(ZelAudioPlaybackStream* stream)
{
    ZelMutexHold hold(&stream->lock);
    uint32_t expected = 0;
    if (!stream->stopping.compare_exchange_strong(expected, 1))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s is already being stopped.", Name_(stream));
        return;
    }
    ZEL_TEST_HOOK("ZelAudioPlaybackStreamStop");
    expected = 1;
    if (stream->started.compare_exchange_strong(expected, 0))
    {
        while (stream->busy.load() != 0)
            ZelThreadSleep(1000000);
        // Only the buffer is resumed; the paused flag stays set, so the next start comes up paused
        // again.
        if (stream->paused)
            ZelAudioBufferResume(&stream->jitterBuffer);
        DestructBuffers_(stream);
        LOG_(ZEL_LOGLEVEL_INFO, "Playback stream %s stopped.", Name_(stream));
    }
    else
        LOG_(ZEL_LOGLEVEL_INFO, "Playback stream %s already stopped.", Name_(stream));
    expected = 1;
    if (!stream->stopping.compare_exchange_strong(expected, 0))
        LOG_(ZEL_LOGLEVEL_WARNING, "Stream %s already stopping flag in bad state.", Name_(stream));
}

// Stop needs both the lock and the name, which the log lines print, so these two are released
// last. No other thread may be using the stream by now.
void ZelAudioPlaybackStreamDestruct(ZelAudioPlaybackStream* stream)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "Destructing playback stream %s.", Name_(stream));
    if (stream->started.load() != 0)
        ZelAudioPlaybackStreamStop(stream);
    if (stream->unplayedFrames.load() != 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Playback stream %s, %lu unplayed frames because stream not started.",
             Name_(stream), (unsigned long)stream->unplayedFrames.load());
    ZelStringDestruct(&stream->name);
    ZelMutexDestruct(&stream->lock);
}

// Converts a volume in percent to whole decibels for the energy value of a frame; the samples
// themselves are scaled elsewhere. Volume 5 gives 20 * log10(0.05) = -26, while 45 is first
// rounded up to 50 and gives -6. Zero has no logarithm and gets -60.
int32_t ZelAudioPlaybackStreamGetVolumeGain_(uint32_t volume)
{
    if (volume == 0)
        return -60;
    /* Below 10 % every step is its own gain; above, the volume counts in steps of ten. */
    const uint32_t g = volume < 10 ? volume : (volume + 9) / 10 * 10;
    return (int32_t)lround(20.0 * log10((double)g / 100.0));
}

// Scales the samples inside the frame itself, so the caller's frame is changed and playing it
// again through a stream below full volume lowers it a second time.
static void ApplyVolume_(ZelAudioPlaybackStream* stream, ZelAudioFrame* frame, uint32_t volume)
{
    const ZelMediaFormat* format = ZelAudioFrameGetFormat(frame);
    const uint32_t n = ZelAudioFrameGetNumberOfSamples(frame);
    const uint32_t bytes = ZelAudioFormatGetBytesPerSample(format);
    if (bytes == 2)
        ZelAudioUtilsApplyGainInt16(static_cast<int16_t*>(ZelAudioFrameGetBuffer(frame)), (int32_t)volume, n);
    else if (bytes == 4)
        ZelAudioUtilsScaleFloat((float)volume / 100.0f, static_cast<float*>(ZelAudioFrameGetBuffer(frame)), n);
    else
    {
        char text[5];
        LOG_(ZEL_LOGLEVEL_WARNING, "stream %s, invalid audio format: %s", Name_(stream),
             ZelMediaFormatGetCStr(format, text));
    }
    // The energy travels with the frame and has to follow the scaling. An energy of -50 at volume
    // 5 becomes -76; -80 would become -106 and is held at -96.
    int32_t energy = ZelAudioFrameGetEnergy(frame) + ZelAudioPlaybackStreamGetVolumeGain_(volume);
    ZelAudioFrameSetEnergy(frame, energy < -96 ? -96 : energy);
}

ZelBool ZelAudioPlaybackStreamPlayAudioFrame(ZelAudioPlaybackStream* stream, ZelAudioFrame* frame)
{
    if (stream->stopping.load() != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s is being stopped, can't play audio frame.", Name_(stream));
        return ZEL_FALSE;
    }
    BusyHold_ busy(stream);
    if (stream->started.load() == 0)
    {
        // Refused frames are only counted; the total is logged once, by the next accepted frame or
        // by the destructor, instead of once per frame.
        stream->unplayedFrames.fetch_add(1);
        return ZEL_FALSE;
    }
    // Reads and clears the count in one step, so a refusal counted at the same moment by another
    // thread is neither lost nor reported twice.
    const uint32_t unplayed = stream->unplayedFrames.exchange(0);
    if (unplayed != 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Playback stream %s, %lu unplayed frames because stream was not started.",
             Name_(stream), (unsigned long)unplayed);
    // A muted frame counts as played but is dropped before the jitter buffer. Frames already
    // buffered still play, and unmuting continues with new frames, not with those missed.
    if (stream->muted.load() != 0)
        return ZEL_TRUE;
    // Loaded once, so the comparison and the scaling use the same value even if another thread
    // changes the volume.
    const uint32_t volume = stream->volume.load();
    if (volume != 100)
        ApplyVolume_(stream, frame, volume);
    if (!ZelAudioBufferInsertAudioFrame(&stream->jitterBuffer, frame))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Stream %s: Unable to insert audio frame into the jitter buffer", Name_(stream));
        return ZEL_FALSE;
    }
    // In states 1 and 3 the frame is kept but no activation is requested.
    const int32_t state = ZelAudioBufferGetState(&stream->jitterBuffer);
    if (state == 1 || state == 3)
        return ZEL_TRUE;
    // With a device, this request repeats for each frame that gets here, whether or not the stream
    // is already active, so the device has to tolerate repeats. It runs inside the busy hold and
    // so must not stop this stream.
    if (stream->device != NULL)
        ZelAudioPlaybackDeviceActivateStream_(stream->device, stream);
    else if (stream->active.load() == 0)
        ZelAudioPlaybackStreamSetActiveStatus(stream, ZEL_TRUE);
    return ZEL_TRUE;
}

// Fills out with n samples, counted over all channels, and keeps what is left of the last frame
// for the next call. With 960-sample frames, a first pull of 1024 takes two frames and leaves 896;
// the next one uses those and 128 of a third frame. The data buffer, output frame and speech flag
// have no lock, so only one thread at a time may pull.
ZelBool ZelAudioPlaybackStreamGetSamples(ZelAudioPlaybackStream* stream, float* out, uint32_t n, ZelBool* speech)
{
    *speech = ZEL_FALSE;
    // This return and the one for a stream that is not started leave out unwritten, while running
    // short of data below still fills it to the end.
    if (stream->stopping.load() != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Stream %s is being stopped, can't play audio frame.", Name_(stream));
        return ZEL_FALSE;
    }
    BusyHold_ busy(stream);
    if (stream->started.load() == 0)
        return ZEL_FALSE;
    uint32_t have = ZelAudioDataBufferRead(&stream->dataBuffer, out, 4 * n) / 4;
    // The leftover samples come from the last frame read, so they carry that frame's speech
    // verdict.
    if (have > 0)
        *speech = stream->speech;
    while (have < n)
    {
        if (!ZelAudioBufferFillAudioFrame(&stream->jitterBuffer, &stream->outputFrame))
            break;
        ZelBool frameSpeech = ZEL_FALSE;
        // A frame without a usable verdict counts as no speech.
        if (!ZelAudioFrameGetSpeechDetected(&stream->outputFrame, &frameSpeech))
            frameSpeech = ZEL_FALSE;
        stream->speech = frameSpeech;
        const uint32_t bytes = 4 * ZelAudioFrameGetNumberOfSamples(&stream->outputFrame);
        if (ZelAudioDataBufferWrite(&stream->dataBuffer, ZelAudioFrameGetBuffer(&stream->outputFrame), bytes) == 0)
            LOG_(ZEL_LOGLEVEL_WARNING, "stream %s unable to write data to data buffer.", Name_(stream));
        have += ZelAudioDataBufferRead(&stream->dataBuffer, out + have, 4 * (n - have)) / 4;
        *speech = *speech || stream->speech;
    }
    if (have == n)
        return ZEL_TRUE;
    LOG_(ZEL_LOGLEVEL_INFO, "stream %s not enough data to play inside the audio buffer.", Name_(stream));
    // Pads the missing part with silence, so the caller can mix the whole block even though the
    // result is false.
    memset(out + have, 0, sizeof(float) * (n - have));
    return ZEL_FALSE;
}

// The exchange only detects a flag that already had the wanted value, which is logged; the jitter
// buffer is told in either case. Without a start there is no buffer, and only the flag changes.
void ZelAudioPlaybackStreamSetActiveStatus(ZelAudioPlaybackStream* stream, ZelBool active)
{
    if (stream->stopping.load() != 0)
        return;
    BusyHold_ busy(stream);
    LOG_(ZEL_LOGLEVEL_INFO, "Setting stream %s to %s", Name_(stream), active ? "active" : "inactive");
    uint32_t expected = active ? 0 : 1;
    if (!stream->active.compare_exchange_strong(expected, active ? 1 : 0))
        LOG_(ZEL_LOGLEVEL_WARNING,
             active ? "Stream %s active flag in wasn't set to inactive not setting it to active."
                    : "Stream %s active flag in wasn't set to active not setting it to inactive.",
             Name_(stream));
    if (stream->started.load() != 0)
        ZelAudioBufferSetActiveStatus(&stream->jitterBuffer, active);
}

ZelBool ZelAudioPlaybackStreamIsActive(const ZelAudioPlaybackStream* stream)
{
    return stream->active.load() != 0;
}

ZelBool ZelAudioPlaybackStreamIsStarted(const ZelAudioPlaybackStream* stream)
{
    // Turns false as soon as a stop begins, before started itself is cleared.
    return stream->stopping.load() == 0 && stream->started.load() != 0;
}

// Works on a stopped stream too: the value is then only stored, and the next start hands it to the
// new jitter buffer. If another thread changes the flag after the first load, that thread's value
// stays.
void ZelAudioPlaybackStreamSetDejitter(ZelAudioPlaybackStream* stream, ZelBool on)
{
    uint32_t before = stream->dejitter.load();
    if (stream->stopping.load() == 0)
    {
        BusyHold_ busy(stream);
        if (stream->started.load() != 0)
            ZelAudioBufferSetDejitter(&stream->jitterBuffer, on);
    }
    if (!stream->dejitter.compare_exchange_strong(before, on ? 1 : 0))
        LOG_(ZEL_LOGLEVEL_WARNING, "Stream %s dejitter value changed from another thread.", Name_(stream));
}

void ZelAudioPlaybackStreamMute(ZelAudioPlaybackStream* stream)
{
    uint32_t expected = 0;
    if (!stream->muted.compare_exchange_strong(expected, 1))
        LOG_(ZEL_LOGLEVEL_INFO, "Stream %s already muted.", Name_(stream));
}

void ZelAudioPlaybackStreamUnmute(ZelAudioPlaybackStream* stream)
{
    uint32_t expected = 1;
    if (!stream->muted.compare_exchange_strong(expected, 0))
        LOG_(ZEL_LOGLEVEL_INFO, "Stream %s already unmuted.", Name_(stream));
}

ZelBool ZelAudioPlaybackStreamIsMuted(const ZelAudioPlaybackStream* stream)
{
    return stream->muted.load() != 0;
}

// The value is not capped: 150 scales float samples by 1.5. It affects frames played from now on,
// not those already in the jitter buffer. A change by another thread between load and exchange
// wins, and this one is dropped with a log line.
void ZelAudioPlaybackStreamSetVolume(ZelAudioPlaybackStream* stream, uint32_t percent)
{
    uint32_t before = stream->volume.load();
    if (!stream->volume.compare_exchange_strong(before, percent))
        LOG_(ZEL_LOGLEVEL_INFO, "Stream %s volume changed by another thread.", Name_(stream));
}

uint32_t ZelAudioPlaybackStreamGetVolume(const ZelAudioPlaybackStream* stream)
{
    return stream->volume.load();
}

// Converts the jitter buffer's target from milliseconds by a factor of 1000000, so a target of 40
// returns 40000000. A stream that is stopping or not started has no target to ask for and reports
// a fixed 65 ms.
ZelTime ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackStream* stream)
{
    const ZelTime idle = 65 * (ZelTime)1000000;
    if (stream->stopping.load() != 0)
        return idle;
    BusyHold_ busy(stream);
    if (stream->started.load() == 0)
        return idle;
    return ZelAudioBufferGetTargetMs(&stream->jitterBuffer) * (ZelTime)1000000;
}

// Returns NULL while the stream is stopping or not started, so callers have to check the result.
const ZelAudioBufferStatistics* ZelAudioPlaybackStreamGetDebugInfo(ZelAudioPlaybackStream* stream)
{
    if (stream->stopping.load() != 0)
        return NULL;
    BusyHold_ busy(stream);
    if (stream->started.load() == 0)
        return NULL;
    return ZelAudioBufferGetStatistics(&stream->jitterBuffer);
}

// Without a running jitter buffer the request is only remembered, for Start to apply, and counts
// as success. On a running stream the buffer can refuse, and the flag then stays 0.
ZelBool ZelAudioPlaybackStreamPause(ZelAudioPlaybackStream* stream)
{
    if (stream->stopping.load() != 0)
    {
        stream->paused = 1;
        return ZEL_TRUE;
    }
    BusyHold_ busy(stream);
    if (stream->paused || stream->started.load() == 0)
    {
        stream->paused = 1;
        return ZEL_TRUE;
    }
    stream->paused = ZelAudioBufferPause(&stream->jitterBuffer) ? 1 : 0;
    return stream->paused != 0;
}

void ZelAudioPlaybackStreamResume(ZelAudioPlaybackStream* stream)
{
    if (stream->stopping.load() == 0)
    {
        BusyHold_ busy(stream);
        if (stream->started.load() != 0 && stream->paused)
            ZelAudioBufferResume(&stream->jitterBuffer);
    }
    // Cleared last, because the check above still needs the old value, and also for a stopped
    // stream, so that its next start is not paused.
    stream->paused = 0;
}

// A running stream answers from its jitter buffer; otherwise the remembered flag says how the next
// start will come up.
ZelBool ZelAudioPlaybackStreamIsPaused(ZelAudioPlaybackStream* stream)
{
    if (stream->stopping.load() != 0)
        return stream->paused != 0;
    BusyHold_ busy(stream);
    if (stream->started.load() == 0)
        return stream->paused != 0;
    return ZelAudioBufferIsPaused(&stream->jitterBuffer);
}

// Points into the stream, so the string is valid only until the stream is destructed.
const ZelString* ZelAudioPlaybackStreamGetName(const ZelAudioPlaybackStream* stream)
{
    return &stream->name;
}

uint32_t ZelAudioPlaybackStreamGetType(const ZelAudioPlaybackStream* stream)
{
    return stream->type;
}

ZelAudioPlaybackDevice* ZelAudioPlaybackStreamGetPlaybackDevice(const ZelAudioPlaybackStream* stream)
{
    return stream->device;
}
