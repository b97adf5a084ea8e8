/*
 * Reduces echo and noise in captured voice frames, in place. A frame is pre-emphasised and cut
 * into 8 ms windows every 4 ms; with processing on, a window with sound passes through echo
 * reduction, residual suppression and overlap-add, and gain control follows. Playback frames are
 * only queued when they arrive; the next capture call drains them into the playback ring, where
 * the delay detector and echo filters find their reference. Both sides share the transform, the
 * lengths and the allocator of one record, so construction fixes these first. Playback is
 * optional, and its flag is set after its objects exist and cleared before they go.
 */
#include "audio/ZelAudioVoiceProcessing.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioVoiceProcessingLogCategory, __VA_ARGS__)

// One segment step in nanoseconds, 4 ms. It must match the advance of samplingRate / 1000 * 4
// samples, or the time stamps drift away from the audio.
static const int64_t kSegmentNs_ = 4000000;
static const int64_t kResyncNs_ = 1000000000;
// In milliseconds. It also sizes the jump windows as 360 / inputDuration entries, so the limit on
// inputDuration keeps that quotient at 1 or more.
static const uint32_t kMaxInputDuration_ = 360;
static const uint32_t kVadHistory_ = 15;
static const uint32_t kDelayHistory_ = 2500;
// Also bounds the delay in the echo filter lookup, which is clamped to 0..124 segments, up to 496
// ms.
static const uint32_t kDelayCandidates_ = 125;
static const uint32_t kPlaybackJumpSteps_ = 10;
static const float kClipLevel_ = 0.98f;
static const uint32_t kClipRun_ = 4;
// Used on two scales: as an amplitude gain in the echo stage it is -80 dB, as a power ratio in the
// residual suppression it is -40 dB.
static const float kMinimumGain_ = 0.0001f;
// This floor and the next are power ratios, about -16 dB and -26 dB; as amplitude gains they are
// the square roots, about 0.158 and 0.05.
static const float kVoicedFloor_ = 0.025f;
static const float kUnvoicedFloor_ = 0.0025f;

/* ---- memory ---- */

/* Buffers of the record with their lengths, so that one loop allocates and one frees them. */
struct VpBuffer_
{
    float** pointer;
    uint32_t length;
};

enum
{
    // Must equal the number of entries in Buffers_. A smaller value does not compile; a larger one
    // leaves entries with a null pointer, through which the allocation loop would write.
    kVpBuffers_ = 11
};

// Reads the lengths from the record at the time of the call. They must be set before the first use
// and stay unchanged until the buffers are freed, since the free passes the same lengths.
static void Buffers_(ZelAudioVoiceProcessing* vp, VpBuffer_ (&out)[kVpBuffers_])
{
    VpBuffer_ all[kVpBuffers_] = {{&vp->capture.workBuffer, vp->fftLength},
                                  {&vp->overlapBuffer, vp->windowLength},
                                  {&vp->echoGain, vp->spectrumLength},
                                  {&vp->noiseDetectorOverlap, vp->windowLength},
                                  {&vp->capturePowerBins, vp->echoBins},
                                  {&vp->captureNoiseBins, vp->echoBins},
                                  {&vp->playbackPowerBins, vp->echoBins},
                                  {&vp->playbackNoiseBins, vp->echoBins},
                                  {&vp->overSubtraction, vp->spectrumLength},
                                  {&vp->noiseFactor, vp->spectrumLength},
                                  {&vp->targetPower, vp->spectrumLength}};
    memcpy(out, all, sizeof(all));
}

static void FreeMemory_(ZelAudioVoiceProcessing* vp)
{
    VpBuffer_ buffers[kVpBuffers_];
    Buffers_(vp, buffers);
    for (VpBuffer_& b : buffers)
        ZelAudioUtilsFreeFloats(vp->allocator, b.pointer, b.length);
}

static ZelBool ZelAudioVoiceProcessingAllocateMemory(ZelAudioVoiceProcessing* vp)
{
    VpBuffer_ buffers[kVpBuffers_];
    Buffers_(vp, buffers);
    for (VpBuffer_& b : buffers)
    {
        *b.pointer = ZelAudioUtilsAllocateFloats(vp->allocator, b.length);
        if (*b.pointer == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem allocating memory.\n");
            // Runs over the whole table, including entries not reached yet; their pointers are
            // still null because the record was zeroed at construction.
            FreeMemory_(vp);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Takes the number of constructed segments apart from ringLength, because a ring that failed
// halfway has fewer segments than slots. The array itself is returned with its full size.
static void DestroyRing_(ZelAudioVoiceProcessing* vp, ZelAudioVoiceProcessingSide* side, uint32_t built)
{
    for (uint32_t i = built; i > 0; --i)
        ZelAudioSegmentDestruct(&side->ring[i - 1]);
    if (side->ring != NULL)
        ZelAllocatorDeallocate(vp->allocator, side->ring, side->ringLength * sizeof(ZelAudioSegment));
    side->ring = NULL;
}

static ZelBool BuildRing_(ZelAudioVoiceProcessing* vp, ZelAudioVoiceProcessingSide* side, uint32_t length)
{
    // Stored before anything can fail, because DestroyRing_ uses it to size the deallocation.
    side->ringLength = length;
    side->ring = static_cast<ZelAudioSegment*>(ZelAllocatorAllocate(vp->allocator, length * sizeof(ZelAudioSegment)));
    if (side->ring == NULL)
        return ZEL_FALSE;
    for (uint32_t i = 0; i < length; ++i)
        if (ZelAudioSegmentConstruct(&side->ring[i], vp->windowLength, vp->fftLength, vp->echoBins,
                                     vp->echoBinLength, ZEL_FALSE, vp->allocator) == NULL)
        {
            // Segment i itself failed, so only the i segments before it are destroyed, along with
            // the array.
            DestroyRing_(vp, side, i);
            return ZEL_FALSE;
        }
    side->readIndex = side->writeIndex = 0;
    return ZEL_TRUE;
}

/* ---- construction ---- */

enum ObjectStage_
{
    // Stages are built in this order and destroyed in reverse. A new stage needs a case in both
    // BuildStage_ and DestroyObjects_; without a build case construction fails.
    kCaptureTracker_,
    kFft_,
    kCaptureDivider_,
    kCaptureWindow_,
    kCaptureVad_,
    kCaptureRing_,
    kDelayDetector_,
    kAccumulator_,
    kEchoFilters_,
    kUnvoicedWindow_,
    kAgc_,
    kCaptureJumpWindow_,
    kWideBandVad_,
    kNoiseDetector_,
    kPreEmphasis_,
    kAllObjects_
};

/* Destroys the first `built` stages, last first. */
static void DestroyObjects_(ZelAudioVoiceProcessing* vp, uint32_t built, uint32_t filtersBuilt)
{
    // The index runs one above the stage, so the unsigned count ends at 0 without wrapping: built
    // 3 destroys stages 2, 1 and 0.
    for (uint32_t stage = built; stage > 0; --stage)
    {
        switch (stage - 1)
        {
        case kCaptureTracker_: ZelAudioBackgroundNoiseTrackerDestruct(&vp->capture.noiseTracker); break;
        case kFft_: ZelAudioRFFTDestruct(&vp->rfft); break;
        case kCaptureDivider_: ZelAudioSignalDividerDestruct(&vp->capture.divider); break;
        case kCaptureWindow_: ZelAudioProcessingWindowDestruct(&vp->capture.window); break;
        case kCaptureVad_: ZelAudioVadInternalDestruct(&vp->capture.vad); break;
        case kCaptureRing_: DestroyRing_(vp, &vp->capture, vp->capture.ringLength); break;
        case kDelayDetector_: ZelAudioEchoDelayDetectorDestruct(&vp->echoDelayDetector); break;
        case kAccumulator_: ZelAudioPowerAccumulatorDestruct(&vp->powerAccumulator); break;
        case kEchoFilters_:
            for (uint32_t j = filtersBuilt; j > 0; --j)
                ZelAudioFDAFDestruct(&vp->echoFilters[j - 1]);
            break;
        case kUnvoicedWindow_: ZelAudioMovingWindowDestruct(&vp->unvoicedEnergy); break;
        case kAgc_: ZelAudioAgcDestruct(&vp->agc); break;
        case kCaptureJumpWindow_: ZelAudioMovingWindowDestruct(&vp->captureClock.jumpWindow); break;
        case kWideBandVad_: ZelAudioVadInternalDestruct(&vp->wideBandVad); break;
        case kNoiseDetector_: ZelAudioNonStationaryNoiseDetectorDestruct(&vp->noiseDetector); break;
        case kPreEmphasis_: ZelAudioPreEmphasisDestruct(&vp->preEmphasis); break;
        }
    }
}

// Returns true when the stage stands. The number of finished echo filters goes back through
// filtersBuilt, since that stage alone can leave finished parts for the caller to destroy.
static ZelBool BuildStage_(ZelAudioVoiceProcessing* vp, uint32_t stage, uint32_t* filtersBuilt)
{
    ZelAllocator* a = vp->allocator;
    switch (stage)
    {
    case kCaptureTracker_:
        return ZelAudioBackgroundNoiseTrackerConstruct(&vp->capture.noiseTracker, vp->samplingRate, 3, 4,
                                                       vp->spectrumLength, a) != NULL;
    case kFft_: return ZelAudioRFFTConstruct(&vp->rfft, vp->fftLength, a) != NULL;
    case kCaptureDivider_:
        return ZelAudioSignalDividerConstruct(&vp->capture.divider, vp->windowLength, vp->advance, a) != NULL;
    case kCaptureWindow_:
        return ZelAudioProcessingWindowConstruct(&vp->capture.window, ZEL_AUDIO_WINDOW_SINE, vp->windowLength, a) !=
               NULL;
    case kCaptureVad_:
        return ZelAudioVadInternalConstruct(&vp->capture.vad, vp->samplingRate, vp->fftLength, kVadHistory_, a) !=
               NULL;
    case kCaptureRing_:
        if (!BuildRing_(vp, &vp->capture, ZEL_AUDIO_VP_CAPTURE_SEGMENTS))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem constructing audio segment.\n");
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    case kDelayDetector_:
        return ZelAudioEchoDelayDetectorConstruct(&vp->echoDelayDetector, kDelayHistory_, kDelayCandidates_,
                                                  vp->echoBins, a) != NULL;
    case kAccumulator_:
        return ZelAudioPowerAccumulatorConstruct(&vp->powerAccumulator, 1, vp->echoBins, vp->echoBinLength, a) != NULL;
    case kEchoFilters_:
        for (*filtersBuilt = 0; *filtersBuilt < ZEL_AUDIO_VP_ECHO_FILTERS; ++*filtersBuilt)
            if (ZelAudioFDAFConstruct(&vp->echoFilters[*filtersBuilt], vp->fftLength,
                                      (float)vp->samplingRate / (float)vp->advance, 1.0f, a) == NULL)
                return ZEL_FALSE;
        return ZEL_TRUE;
    case kUnvoicedWindow_:
        // Ten seconds of segments: at 16 kHz, 16000 * 10 / 64 gives 2500 entries.
        return ZelAudioMovingWindowConstruct(&vp->unvoicedEnergy, vp->samplingRate * 10 / vp->advance, a) != NULL;
    case kAgc_: return ZelAudioAgcConstruct(&vp->agc, vp->samplingRate, 4, a) != NULL;
    case kCaptureJumpWindow_:
        // With 20 ms frames this is 18 entries; one is added per 4 ms segment, so they cover 72
        // ms.
        return ZelAudioMovingWindowConstruct(&vp->captureClock.jumpWindow, kMaxInputDuration_ / vp->inputDuration, a) !=
               NULL;
    case kWideBandVad_:
        if (ZelAudioVadInternalConstruct(&vp->wideBandVad, vp->samplingRate, vp->fftLength, kVadHistory_, a) == NULL)
            return ZEL_FALSE;
        if (!ZelAudioVadInternalSetBandInfo(&vp->wideBandVad, kZelAudioVadWideBand, 1))
        {
            // The caller counts a failed stage as not built, so the detector that was just
            // constructed has to be destroyed here.
            ZelAudioVadInternalDestruct(&vp->wideBandVad);
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    case kNoiseDetector_:
        return ZelAudioNonStationaryNoiseDetectorConstruct(&vp->noiseDetector, 10000, vp->samplingRate, 8, 4, 500,
                                                           8000, a) != NULL;
    case kPreEmphasis_: return ZelAudioPreEmphasisConstruct(&vp->preEmphasis, 0.5f) != NULL;
    }
    return ZEL_FALSE;
}

static ZelBool ZelAudioVoiceProcessingConstructObjects(ZelAudioVoiceProcessing* vp)
{
    uint32_t filtersBuilt = 0;
    for (uint32_t stage = 0; stage < kAllObjects_; ++stage)
        if (!BuildStage_(vp, stage, &filtersBuilt))
        {
            /* A half-built stage cleaned up after itself; only the echo filters are counted one by one. */
            if (stage == kEchoFilters_)
                DestroyObjects_(vp, stage + 1, filtersBuilt);
            else
                DestroyObjects_(vp, stage, filtersBuilt);
            LOG_(ZEL_LOGLEVEL_ERROR, "problem constructing objects.\n");
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

// Fixes the lengths, allocates the buffers, builds the objects and resets last, because each step
// reads what the earlier ones set up. A failure undoes the finished steps, so the caller only has
// to zero the record.
static ZelBool ZelAudioVoiceProcessingConstructCommon(ZelAudioVoiceProcessing* vp)
{
    vp->fftLength = 1;
    // Finds the smallest power of two that holds a window: 128 samples at 16 kHz stay 128, 192 at
    // 24 kHz become 256.
    while (vp->fftLength < vp->windowLength)
        vp->fftLength <<= 1;
    // A real transform of length N has N / 2 + 1 distinct coefficients, 65 for 128.
    vp->spectrumLength = vp->fftLength / 2 + 1;
    if (!ZelAudioVoiceProcessingAllocateMemory(vp))
        return ZEL_FALSE;
    if (!ZelAudioVoiceProcessingConstructObjects(vp))
    {
        FreeMemory_(vp);
        return ZEL_FALSE;
    }
    if (!ZelAudioVadInternalSetBandInfo(&vp->capture.vad, kZelAudioVadSpeechBands, 12))
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't set band info in vad internal.\n");
    else if (!ZelAudioVoiceProcessingReset(vp))
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't reset ZelAudioVoiceProcessing.\n");
    else
        return ZEL_TRUE;
    DestroyObjects_(vp, kAllObjects_, ZEL_AUDIO_VP_ECHO_FILTERS);
    FreeMemory_(vp);
    return ZEL_FALSE;
}

// Returns vp, or NULL with the record zeroed. The record must not own constructed objects on
// entry, because the first step wipes it and would lose their pointers.
ZelAudioVoiceProcessing* ZelAudioVoiceProcessingConstruct(ZelAudioVoiceProcessing* vp, uint32_t inputDuration,
                                                          uint32_t samplingRate, ZelAllocator* allocator)
{
    memset(static_cast<void*>(vp), 0, sizeof(*vp));
    // A frame must be a whole number of 4 ms segments, or the output blocks would not fill it
    // exactly.
    if (inputDuration == 0 || inputDuration % 4 != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input_length = n*framelength+advance should hold true, n=integer.\n");
        return NULL;
    }
    if (inputDuration > kMaxInputDuration_)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input length of %u ms is above %u ms.\n", inputDuration, kMaxInputDuration_);
        return NULL;
    }
    if (samplingRate == 0 || samplingRate % 8000 != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "sampling rate should be a multiple of 8kHz.\n");
        return NULL;
    }
    vp->allocator = allocator;
    vp->samplingRate = samplingRate;
    vp->inputDuration = inputDuration;
    // At 16 kHz with 20 ms frames this gives 320 samples per frame, an advance of 64 and a window
    // of 128. The rate is a multiple of 8000, so dividing by 1000 is exact, and a window is always
    // twice the advance.
    vp->samplesPerInput = samplingRate / 1000 * inputDuration;
    vp->advance = samplingRate / 1000 * 4;
    vp->windowLength = samplingRate / 1000 * 8;
    vp->echoBinLength = samplingRate == 16000 ? 7 : 4;
    vp->echoBins = samplingRate == 8000 ? 7 : samplingRate == 16000 ? 8 : 16;
    if (!ZelAudioVoiceProcessingConstructCommon(vp))
    {
        memset(static_cast<void*>(vp), 0, sizeof(*vp));
        return NULL;
    }
    return vp;
}

void ZelAudioVoiceProcessingDestruct(ZelAudioVoiceProcessing* vp)
{
    // Playback goes first, while the allocator and the lengths it is freed with are still in the
    // record.
    if (vp->playbackOn.load())
        ZelAudioVoiceProcessingRemovePlayback(vp);
    DestroyObjects_(vp, kAllObjects_, ZEL_AUDIO_VP_ECHO_FILTERS);
    FreeMemory_(vp);
    memset(static_cast<void*>(vp), 0, sizeof(*vp));
}

/* ---- switches ---- */

static const char* OnOff_(ZelBool on)
{
    return on ? "on" : "off";
}

// Only changes the flag; filters and estimators keep their state. Capture reads it once per frame,
// so a change takes effect between frames and not inside one.
ZelBool ZelAudioVoiceProcessingSetVP(ZelAudioVoiceProcessing* vp, ZelBool on)
{
    uint8_t value = on ? 1 : 0;
    if (vp->voiceProcessingOn.load() == value)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Voice processing already set to %s.\n", OnOff_(on));
        return ZEL_TRUE;
    }
    vp->voiceProcessingOn.store(value);
    LOG_(ZEL_LOGLEVEL_INFO, "Voice processing set to %s.\n", OnOff_(on));
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingGetVP(const ZelAudioVoiceProcessing* vp, ZelBool* out)
{
    *out = vp->voiceProcessingOn.load() ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingSetAgc(ZelAudioVoiceProcessing* vp, ZelBool on)
{
    ZelAudioAgcSetEnabled(&vp->agc, on);
    ZelBool state = ZEL_FALSE;
    if (!ZelAudioVoiceProcessingGetAgc(vp, &state))
        return ZEL_FALSE;
    // The outcome is checked by reading the state back. Both sides are reduced to 0 or 1 first, so
    // any nonzero ZelBool counts as on.
    if ((state ? 1 : 0) != (on ? 1 : 0))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set agc %s.", OnOff_(on));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingGetAgc(const ZelAudioVoiceProcessing* vp, ZelBool* out)
{
    ZelAudioAgcGetEnabled(&vp->agc, out);
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingSetSpecialVP(ZelAudioVoiceProcessing* vp, ZelBool on)
{
    ZelBool enabled = ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector);
    // The reset happens only on the change from off to on: the detector then starts without old
    // history, and switching on twice does not discard what it has gathered.
    if (on && !enabled)
    {
        ZelAudioNonStationaryNoiseDetectorReset(&vp->noiseDetector);
        ZelAudioNonStationaryNoiseDetectorEnable(&vp->noiseDetector);
    }
    else if (!on && enabled)
        ZelAudioNonStationaryNoiseDetectorDisable(&vp->noiseDetector);
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingGetSpecialVP(const ZelAudioVoiceProcessing* vp, ZelBool* out)
{
    *out = ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector);
    return ZEL_TRUE;
}

// Keeps the pointers without taking ownership: nothing here destroys them, so they must stay valid
// until they are replaced or cleared. NULL turns that output off.
void ZelAudioVoiceProcessingSetRecordings(ZelAudioVoiceProcessing* vp, ZelAudioRecording* suppressed,
                                          ZelAudioRecording* gainControlled, ZelAudioGenericFile* debugFile)
{
    vp->suppressedRecording = suppressed;
    vp->gainControlledRecording = gainControlled;
    vp->debugFile = debugFile;
}

void ZelAudioVoiceProcessingClearRecordings(ZelAudioVoiceProcessing* vp)
{
    ZelAudioVoiceProcessingSetRecordings(vp, NULL, NULL, NULL);
}

/* ---- playback side ---- */

enum PlaybackStage_
{
    kPlaybackDivider_,
    kPlaybackWindow_,
    kPlaybackRing_,
    kPlaybackVad_,
    kPlaybackTracker_,
    kPlaybackFrames_,
    kEchoCancelledVad_,
    kPlaybackJumpWindow_,
    kAllPlayback_
};

static void DestroyPlayback_(ZelAudioVoiceProcessing* vp, uint32_t built)
{
    ZelAudioVoiceProcessingSide* side = &vp->playback;
    for (uint32_t stage = built; stage > 0; --stage)
    {
        switch (stage - 1)
        {
        case kPlaybackDivider_: ZelAudioSignalDividerDestruct(&side->divider); break;
        case kPlaybackWindow_: ZelAudioProcessingWindowDestruct(&side->window); break;
        case kPlaybackRing_: DestroyRing_(vp, side, side->ringLength); break;
        case kPlaybackVad_: ZelAudioVadInternalDestruct(&side->vad); break;
        case kPlaybackTracker_: ZelAudioBackgroundNoiseTrackerDestruct(&side->noiseTracker); break;
        case kPlaybackFrames_: ZelAudioFrameRingDestruct(&vp->playbackFrames); break;
        case kEchoCancelledVad_: ZelAudioVadInternalDestruct(&vp->echoCancelledVad); break;
        case kPlaybackJumpWindow_: ZelAudioMovingWindowDestruct(&vp->playbackClock.jumpWindow); break;
        }
    }
    // Allocated before stage 0, so it is freed whatever the count, even for 0.
    ZelAudioUtilsFreeFloats(vp->allocator, &side->workBuffer, vp->fftLength);
}

// Leaves nothing behind on failure: when the bands are refused the detector is destroyed here,
// because DestroyPlayback_ is not told about the failed stage.
static ZelBool BuildVad_(ZelAudioVoiceProcessing* vp, ZelAudioVadInternal* vad, const char* constructError,
                         const char* bandError)
{
    if (ZelAudioVadInternalConstruct(vad, vp->samplingRate, vp->fftLength, kVadHistory_, vp->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", constructError);
        return ZEL_FALSE;
    }
    if (!ZelAudioVadInternalSetBandInfo(vad, kZelAudioVadSpeechBands, 12))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", bandError);
        ZelAudioVadInternalDestruct(vad);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool BuildPlaybackStage_(ZelAudioVoiceProcessing* vp, uint32_t stage)
{
    ZelAudioVoiceProcessingSide* side = &vp->playback;
    ZelAllocator* a = vp->allocator;
    const char* error = NULL;
    switch (stage)
    {
    case kPlaybackDivider_:
        if (ZelAudioSignalDividerConstruct(&side->divider, vp->windowLength, vp->advance, a) == NULL)
            error = "can't construct playback signal divider.\n";
        break;
    case kPlaybackWindow_:
        if (ZelAudioProcessingWindowConstruct(&side->window, ZEL_AUDIO_WINDOW_SINE, vp->windowLength, a) == NULL)
            error = "can't construct playback audio processing window.\n";
        break;
    case kPlaybackRing_:
        if (!BuildRing_(vp, side, ZEL_AUDIO_VP_PLAYBACK_SEGMENTS))
            error = "can't construct playback audio segment array.\n";
        break;
    case kPlaybackVad_:
        return BuildVad_(vp, &side->vad, "can't construct playback vad.\n", "can't construct vad internal.\n");
    case kPlaybackTracker_:
        if (ZelAudioBackgroundNoiseTrackerConstruct(&side->noiseTracker, vp->samplingRate, 3, 4, vp->spectrumLength,
                                                    a) == NULL)
            error = "can't construct playback background noise tracker.\n";
        break;
    case kPlaybackFrames_:
        // Room for 15 seconds of frames plus one, which is 751 frames at 20 ms.
        if (ZelAudioFrameRingConstruct(&vp->playbackFrames, 15000 / vp->inputDuration + 1, "voice processing", a) ==
            NULL)
            error = "Can't construct playback frame buffer.";
        break;
    case kEchoCancelledVad_:
        return BuildVad_(vp, &vp->echoCancelledVad, "can't construct vad after aec.\n",
                         "can't construct vad after aec.\n");
    case kPlaybackJumpWindow_:
        return ZelAudioMovingWindowConstruct(&vp->playbackClock.jumpWindow, kMaxInputDuration_ / vp->inputDuration,
                                             a) != NULL;
    }
    if (error != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", error);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingAddPlayback(ZelAudioVoiceProcessing* vp)
{
    if (vp->playbackOn.load())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "There's already a playback component or it's currently being added or removed, "
                                 "can't do it now.\n");
        return ZEL_FALSE;
    }
    // Clears the indices, the running frame time and old pointers of an earlier playback side.
    // With playbackOn at 0 the side owns nothing that the wipe could lose.
    memset(static_cast<void*>(&vp->playback), 0, sizeof(vp->playback));
    vp->playback.workBuffer = ZelAudioUtilsAllocateFloats(vp->allocator, vp->fftLength);
    if (vp->playback.workBuffer == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with allocating memory.\n");
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with playback memory allocation.\n");
        return ZEL_FALSE;
    }
    for (uint32_t stage = 0; stage < kAllPlayback_; ++stage)
        if (!BuildPlaybackStage_(vp, stage))
        {
            if (stage != kPlaybackJumpWindow_)
                LOG_(ZEL_LOGLEVEL_ERROR, "problem with constructing playback objects.\n");
            // The failed stage released its own parts, so only the stages before it are destroyed.
            DestroyPlayback_(vp, stage);
            return ZEL_FALSE;
        }
    // playbackOn is stored last, after the objects and the other flags are ready, because the
    // playback and capture calls test it before they touch this side.
    vp->playbackReceived.store(0);
    vp->playbackTimeUnset = 1;
    vp->playbackOn.store(1);
    return ZEL_TRUE;
}

ZelBool ZelAudioVoiceProcessingRemovePlayback(ZelAudioVoiceProcessing* vp)
{
    if (!vp->playbackOn.load())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "playback side is not on.");
        return ZEL_FALSE;
    }
    // Cleared before the objects go, so a call that starts from here on finds the side off.
    vp->playbackOn.store(0);
    vp->playbackReceived.store(0);
    DestroyPlayback_(vp, kAllPlayback_);
    return ZEL_TRUE;
}

// Only queues the frame; cutting, transforming and echo work happen in the next capture call.
// While voice processing is off the frame is dropped and the call still succeeds.
ZelBool ZelAudioVoiceProcessingProcessPlaybackData(ZelAudioVoiceProcessing* vp, const ZelAudioFrame* frame)
{
    if (!vp->playbackOn.load())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "playback processing not on.\n");
        return ZEL_FALSE;
    }
    if (!vp->voiceProcessingOn.load())
        return ZEL_TRUE;
    ZelBool full = ZEL_FALSE;
    if (!ZelAudioFrameRingPush(&vp->playbackFrames, frame, &full))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't add playback frame to buffer for aec.");
        return ZEL_FALSE;
    }
    if (full)
        LOG_(ZEL_LOGLEVEL_ERROR, "playback frame buffer is full, aec problems are probable.");
    // Capture treats playback as present only once a frame has been queued; until then it takes
    // the path without echo stages.
    vp->playbackReceived.store(1);
    return ZEL_TRUE;
}

/* ---- reset ---- */

static void ResetSuppression_(ZelAudioVoiceProcessing* vp)
{
    // At 16 kHz with a transform of 128 the spacing is 125 Hz and upper is 6000 Hz: coefficients 0
    // to 8 get factor 1, 9 to 48 get 2.5 and 49 to 64 get 1.5.
    const float spacing = (float)vp->samplingRate / (float)vp->fftLength;
    const float upper = (float)vp->samplingRate / 2.0f - 2000.0f;
    for (uint32_t k = 0; k < vp->spectrumLength; ++k)
    {
        float f = (float)k * spacing;
        vp->overSubtraction[k] = f <= 1000.0f ? 1.0f : f <= upper ? 2.5f : 1.5f;
        vp->noiseFactor[k] = 1.0f;
    }
    ZelAudioMovingWindowReset(&vp->unvoicedEnergy);
    vp->floorGain = kMinimumGain_;
    vp->voicedFloor = kVoicedFloor_;
    vp->voiceSeen = 0;
}

static void ResetEchoFilters_(ZelAudioVoiceProcessing* vp)
{
    for (ZelAudioFDAF& filter : vp->echoFilters)
        ZelAudioFDAFReset(&filter);
}

// Takes the signal state back to the start and keeps objects, buffers and switches. It is also the
// last step of construction, where playbackOn is still 0 and the playback part is skipped.
ZelBool ZelAudioVoiceProcessingReset(ZelAudioVoiceProcessing* vp)
{
    ZelAudioBackgroundNoiseTrackerInitialize(&vp->capture.noiseTracker);
    ZelAudioSignalDividerReset(&vp->capture.divider);
    ZelAudioVadInternalReset(&vp->capture.vad);
    ResetEchoFilters_(vp);
    ZelAudioAgcReset(&vp->agc);
    vp->capture.readIndex = vp->capture.writeIndex = 0;
    if (vp->playbackOn.load())
    {
        ZelAudioSignalDividerReset(&vp->playback.divider);
        ZelAudioVadInternalReset(&vp->playback.vad);
        ZelAudioBackgroundNoiseTrackerInitialize(&vp->playback.noiseTracker);
        ZelAudioEchoDelayDetectorReset(&vp->echoDelayDetector);
        vp->playback.readIndex = vp->playback.writeIndex = 0;
        vp->playbackReceived.store(0);
    }
    memset(vp->capture.workBuffer, 0, vp->fftLength * sizeof(float));
    memset(vp->overlapBuffer, 0, vp->windowLength * sizeof(float));
    memset(vp->noiseDetectorOverlap, 0, vp->windowLength * sizeof(float));
    ResetSuppression_(vp);
    vp->silenceSeen = 0;
    // Makes the next capture call anchor its clock anew and drop playback segments that are too
    // old.
    vp->firstCapture = 1;
    return ZEL_TRUE;
}

// Succeeds without doing anything when playback is off. The echo filters are reset too, because
// they adapted to the earlier playback; noise, gain and suppression state of the capture side
// stay.
ZelBool ZelAudioVoiceProcessingResetPlayback(ZelAudioVoiceProcessing* vp)
{
    if (!vp->playbackOn.load())
        return ZEL_TRUE;
    vp->playbackReceived.store(0);
    ZelAudioEchoDelayDetectorReset(&vp->echoDelayDetector);
    ZelAudioSignalDividerReset(&vp->playback.divider);
    ZelAudioVadInternalReset(&vp->playback.vad);
    ZelAudioBackgroundNoiseTrackerInitialize(&vp->playback.noiseTracker);
    ResetEchoFilters_(vp);
    return ZEL_TRUE;
}

/* ---- segments ---- */

static ZelBool Clipped_(const float* x, uint32_t n)
{
    // Looks for 4 or more neighbouring samples of one sign at full level. The samples 0.99, 0.99,
    // 0.99, 0.99, 0.5 count as clipped when 0.5 closes the run; two at 0.99 followed by two at
    // -0.99 are two runs of 2 and do not.
    int sign = 0;
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        if ((sign > 0 && x[i] >= kClipLevel_) || (sign < 0 && x[i] <= -kClipLevel_))
        {
            ++run;
            continue;
        }
        if (run >= kClipRun_)
            return ZEL_TRUE;
        sign = x[i] >= kClipLevel_ ? 1 : x[i] < -kClipLevel_ ? -1 : 0;
        run = sign != 0 ? 1 : 0;
    }
    return ZEL_FALSE; /* a run still open at the end does not count */
}

static ZelBool ZelAudioVoiceProcessingSetUpAudioSegment(ZelAudioVoiceProcessing* vp, ZelAudioVoiceProcessingSide* side,
                             ZelAudioSegment* segment, const float* window, ZelBool captureSide, int64_t timeStamp)
{
    const uint32_t n = vp->windowLength;
    // Clears the whole buffer, so that the samples beyond the window are zero when fftLength is
    // larger, as at 24 kHz with 192 of 256.
    memset(side->workBuffer, 0, vp->fftLength * sizeof(float));
    memcpy(side->workBuffer, window, n * sizeof(float));
    float peak = 0.0f;
    double squares = 0.0;
    for (uint32_t i = 0; i < n; ++i)
    {
        float m = fabsf(side->workBuffer[i]);
        peak = m > peak ? m : peak;
        squares += (double)side->workBuffer[i] * side->workBuffer[i];
    }
    segment->silent = peak == 0.0f;
    segment->clipped = Clipped_(side->workBuffer, n);
    // Mean square in dB: a constant 0.1 has a mean square of 0.01, so -20 dB. Silent segments are
    // excluded because log10(0) is minus infinity; they and playback segments get 0.
    segment->energy = captureSide && !segment->silent ? (float)(10.0 * log10(squares / n)) : 0.0f;
    segment->timeStamp = timeStamp;
    const char* error = NULL;
    // The order is fixed: the transform needs the windowed samples, the power needs the spectrum,
    // and noise power and voice decision follow the power. The first failure ends the chain and
    // leaves its text in error.
    if (!ZelAudioSegmentSetTimeDomainData(segment, side->workBuffer, n))
        error = "problem setting data in time domain.\n";
    else if (!ZelAudioSegmentApplyWindow(segment, &side->window))
        error = "problem applying window to time domain.\n";
    else if (!ZelAudioSegmentForwardTransform(segment, &vp->rfft))
        error = "problem with fft forward transform.\n";
    else if (!ZelAudioSegmentCalculatePower(segment))
        error = "problem with calculating power.\n";
    else if (!ZelAudioSegmentCalculateNoisePower(segment, &side->noiseTracker))
        error = "problem with calculating noise power.\n";
    else if (!ZelAudioSegmentCalculateVad(segment, &side->vad))
        error = "problem calculating vad.\n";
    if (error != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", error);
        return ZEL_FALSE;
    }
    /* Until a later stage decides again, the decision after echo cancellation is the plain one. */
    segment->voiceAfterEchoCancellation = segment->voice;
    return ZEL_TRUE;
}

/* Float mono frames of the record's rate; the frame's time stamp, or the running one when it has none. */
static ZelBool CheckFrame_(ZelAudioVoiceProcessing* vp, const ZelAudioFrame* frame)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelBool isFloat = ZelMediaFormatEqual(ZelAudioFrameGetFormat(frame), &fl32);
    ZelMediaFormatDestruct(&fl32);
    // The sample count must match exactly, because the later steps process samplesPerInput floats
    // without asking the frame again.
    if (ZelAudioFrameGetNumberOfChannels(frame) != 1)
        LOG_(ZEL_LOGLEVEL_ERROR, "VP object supports only a single channel input.\n");
    else if (ZelAudioFrameGetSampleRate(frame) != vp->samplingRate)
        LOG_(ZEL_LOGLEVEL_ERROR, "VP object input sampling rate is wrong.\n");
    else if (ZelAudioFrameGetNumberOfSamples(frame) != vp->samplesPerInput)
        LOG_(ZEL_LOGLEVEL_ERROR, "wrong input length.\n");
    else if (!isFloat)
        LOG_(ZEL_LOGLEVEL_ERROR, "VP object takes float samples only.\n");
    else
        return ZEL_TRUE;
    return ZEL_FALSE;
}

static int64_t FrameTime_(ZelAudioVoiceProcessing* vp, ZelAudioVoiceProcessingSide* side, const ZelAudioFrame* frame)
{
    int64_t t = ZelMediaFrameGetTimestamp(frame);
    // INT64_MAX marks a frame without a time stamp. It is replaced before the addition below,
    // which would overflow otherwise. After a stamped 20 ms frame at 100 ms, an unstamped one gets
    // 120 ms; with no earlier frame it gets 0.
    if (t == INT64_MAX)
        t = side->nextFrameTime;
    side->nextFrameTime = t + (int64_t)vp->inputDuration * 1000000;
    return t;
}

/* Cuts a frame into windows every advance samples, set up into the side's ring. */
static ZelBool SetUpFrame_(ZelAudioVoiceProcessing* vp, ZelAudioVoiceProcessingSide* side, const float* samples,
                           ZelBool captureSide, int64_t frameTime)
{
    const float* window;
    // The first window is stamped one advance before the frame, and each further one 4 ms later: a
    // frame at 100 ms gives 96, 100, 104 and so on.
    int64_t t = frameTime - kSegmentNs_;
    while ((window = ZelAudioSignalDividerNext(&side->divider, samples, vp->samplesPerInput)) != NULL)
    {
        if (!ZelAudioVoiceProcessingSetUpAudioSegment(vp, side, &side->ring[side->writeIndex], window, captureSide, t))
            return ZEL_FALSE;
        // Moves on only after the segment is complete, so a failed one never counts as unread.
        // Equal indices mean an empty ring, so at most ringLength - 1 segments can wait.
        side->writeIndex = (side->writeIndex + 1) % side->ringLength;
        /* A full ring loses its oldest unread segment rather than every one of them. */
        if (side->writeIndex == side->readIndex)
            side->readIndex = (side->readIndex + 1) % side->ringLength;
        t += kSegmentNs_;
    }
    return ZEL_TRUE;
}

static ZelBool ZelAudioVoiceProcessingProcessPlaybackData_(ZelAudioVoiceProcessing* vp)
{
    // Drains the whole queue, so that capture sees all playback that has arrived. A NULL frame
    // ends the loop either way: as success when empty is set, otherwise as an error.
    for (;;)
    {
        ZelBool empty = ZEL_FALSE;
        ZelAudioFrame* frame = ZelAudioFrameRingPop(&vp->playbackFrames, &empty);
        if (frame == NULL)
        {
            if (empty)
                return ZEL_TRUE;
            LOG_(ZEL_LOGLEVEL_ERROR, "problem pulling frame from playback frame buffer.");
            return ZEL_FALSE;
        }
        // Checked before FrameTime_, so a rejected playback frame does not move the running time.
        if (!CheckFrame_(vp, frame))
            return ZEL_FALSE;
        int64_t t = FrameTime_(vp, &vp->playback, frame);
        if (!SetUpFrame_(vp, &vp->playback, static_cast<const float*>(ZelAudioFrameGetBuffer(frame)), ZEL_FALSE, t))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "can't setup playback audio segment.\n");
            return ZEL_FALSE;
        }
    }
}

/* ---- time jumps ---- */

/* Raises the compensation in 4 ms steps while the smallest recent deviation exceeds it; the step count. */
static uint32_t Compensate_(ZelAudioVoiceProcessingClock* clock, int64_t deviation)
{
    float leaving;
    ZelAudioMovingWindowInsert(&clock->jumpWindow, (float)deviation, &leaving);
    // Taking the minimum means that one late segment is no jump: a smaller deviation still in the
    // window holds the compensation back.
    int64_t minimum = (int64_t)ZelAudioMovingWindowGetMinimum(&clock->jumpWindow);
    uint32_t steps = 0;
    // With compensation 0 and a minimum of 9 ms, 9 > 4 and 9 > 8 raise it to 8 ms in 2 steps, and
    // 9 > 12 stops. The comparison is strict, so a steady deviation of exactly 4 ms is tolerated.
    while (minimum > clock->compensation + kSegmentNs_)
    {
        clock->compensation += kSegmentNs_;
        ++steps;
    }
    // The expectation moves on by one segment per call; a lasting shift stays in compensation
    // instead.
    clock->expectedTime += kSegmentNs_;
    return steps;
}

static void ZelAudioVoiceProcessingCaptureTimeJumpDetectAndProcess(ZelAudioVoiceProcessing* vp, const ZelAudioSegment* segment)
{
    ZelAudioVoiceProcessingClock* clock = &vp->captureClock;
    int64_t d = segment->timeStamp - clock->expectedTime;
    // More than 1 s beyond what is already compensated is treated as a new start: the clock takes
    // over this time stamp and forgets its history. Smaller jumps are compensated in steps, and a
    // backward jump gives a negative deviation, which raises nothing.
    if (d > clock->compensation + kResyncNs_)
    {
        ZelAudioMovingWindowReset(&clock->jumpWindow);
        clock->compensation = 0;
        clock->expectedTime = segment->timeStamp;
        return;
    }
    uint32_t steps = Compensate_(clock, d);
    if (steps > 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Capture time jump of at least %ums detected, compensated.", steps * 4);
}

/* ---- echo stages ---- */

static ZelBool FoldBins_(ZelAudioVoiceProcessing* vp, const ZelAudioSegment* segment, float* power, float* noise)
{
    const float* bins = ZelAudioPowerAccumulatorCalculateBins(&vp->powerAccumulator, segment->power,
                                                              segment->spectrumLength);
    if (bins == NULL)
        return ZEL_FALSE;
    // Copied out before the accumulator is asked again, so the power bins do not depend on what
    // the second call does to its result.
    memcpy(power, bins, vp->echoBins * sizeof(float));
    bins = ZelAudioPowerAccumulatorCalculateBins(&vp->powerAccumulator, segment->noiseFloor, segment->spectrumLength);
    if (bins == NULL)
        return ZEL_FALSE;
    memcpy(noise, bins, vp->echoBins * sizeof(float));
    return ZEL_TRUE;
}

static ZelBool ZelAudioVoiceProcessingUpdateEchoDelayDetector(ZelAudioVoiceProcessing* vp, const ZelAudioSegment* segment)
{
    if (!FoldBins_(vp, segment, vp->capturePowerBins, vp->captureNoiseBins))
        return ZEL_FALSE;
    ZelAudioVoiceProcessingSide* side = &vp->playback;
    // With no playback segment waiting, the capture bins are still inserted, with NULL for the
    // other side, so the detector also hears of capture segments that have no partner.
    if (side->readIndex == side->writeIndex)
        return ZelAudioEchoDelayDetectorInsertBins(&vp->echoDelayDetector, vp->capturePowerBins, vp->captureNoiseBins,
                                                   NULL, NULL, vp->echoBins);
    const ZelAudioSegment* played = &side->ring[side->readIndex];
    ZelAudioVoiceProcessingClock* clock = &vp->playbackClock;
    // The first playback segment defines the clock, so its own deviation is 0.
    if (vp->playbackTimeUnset)
    {
        clock->expectedTime = played->timeStamp;
        clock->compensation = 0;
        vp->playbackTimeUnset = 0;
    }
    uint32_t steps = Compensate_(clock, played->timeStamp - clock->expectedTime);
    if (steps > kPlaybackJumpSteps_)
        LOG_(ZEL_LOGLEVEL_WARNING, "Playback time jump of %u 4 ms audio segments detected.", steps);
    if (!FoldBins_(vp, played, vp->playbackPowerBins, vp->playbackNoiseBins))
        return ZEL_FALSE;
    ZelBool ok = ZelAudioEchoDelayDetectorInsertBins(&vp->echoDelayDetector, vp->capturePowerBins,
                                                     vp->captureNoiseBins, vp->playbackPowerBins,
                                                     vp->playbackNoiseBins, vp->echoBins);
    // Consumes the playback segment even when the insert failed. The echo stage relies on this
    // step: it takes readIndex - 1 as the segment with delay 0.
    side->readIndex = (side->readIndex + 1) % side->ringLength;
    return ok;
}

static float AttenuationDb_(const float* power, const float* gain, uint32_t n)
{
    // Gains act on amplitude, so power scales with their square: powers 1 and 1 with gains 1 and 0
    // give 1 / 2, about -3 dB. Without input power the result is 0 dB, without output power minus
    // infinity, which passes any "less than" threshold.
    double in = 0.0, out = 0.0;
    for (uint32_t k = 0; k < n; ++k)
    {
        in += power[k];
        out += (double)power[k] * gain[k] * gain[k];
    }
    if (!(in > 0.0))
        return 0.0f;
    if (!(out > 0.0))
        return -INFINITY;
    return (float)(10.0 * (log10(out) - log10(in)));
}

/* A voice decision on the segment's current power against its noise floor. */
static ZelBool SegmentVad_(ZelAudioVoiceProcessing* vp, ZelAudioVadInternal* vad, const ZelAudioSegment* segment,
                           uint8_t* voice, float* level)
{
    // The decision goes to the byte the caller names, so one helper can fill either voice field;
    // on failure that byte keeps its old value.
    ZelBool decision = ZEL_FALSE;
    if (!ZelAudioVadInternalComputeVad(vad, segment->power, segment->noiseFloor, vp->fftLength, &decision, level))
        return ZEL_FALSE;
    *voice = decision ? 1 : 0;
    return ZEL_TRUE;
}

// Must run after the delay detector has taken this segment, since that moves the playback read
// index used here. It combines the gains of filters at neighbouring delays, limits them, applies
// them to the spectrum and then decides about voice again on the reduced power.
ZelBool ZelAudioVoiceProcessingDoLinearAec(ZelAudioVoiceProcessing* vp, ZelAudioSegment* segment)
{
    const uint32_t n = vp->spectrumLength;
    memcpy(segment->savedPower, segment->power, n * sizeof(float));
    const uint32_t d = ZelAudioEchoDelayDetectorGetDelay(&vp->echoDelayDetector);
    const uint32_t ring = vp->playback.ringLength;
    for (uint32_t j = 0; j < ZEL_AUDIO_VP_ECHO_FILTERS; ++j)
    {
        // The filters cover consecutive delays, starting two segments before the detected one: a
        // delay of 10 starts at 8, then 9. A delay of 0 would start at -2, which is clamped to 0.
        int64_t delay = (int64_t)d - 2 + j;
        delay = delay < 0 ? 0 : delay > (int64_t)kDelayCandidates_ - 1 ? kDelayCandidates_ - 1 : delay;
        // Counts back from the segment consumed last and wraps. Two ring lengths are added because
        // % keeps the sign of a negative dividend: in a ring of 200, for example, read index 3 and
        // delay 5 give 397 % 200 = 197.
        uint32_t index = (uint32_t)(((int64_t)vp->playback.readIndex - 1 - delay + 2 * (int64_t)ring) % ring);
        if (!ZelAudioFDAFInsertSegment(&vp->echoFilters[j], segment, &vp->playback.ring[index], vp->fftLength))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem processing segment through ZelAudioFDAF.");
            return ZEL_FALSE;
        }
    }
    float* g = vp->echoGain;
    for (uint32_t k = 0; k < n; ++k)
    {
        // Starting at 1 keeps the filters from amplifying, and the strongest reduction among them
        // wins.
        float m = 1.0f;
        for (const ZelAudioFDAF& filter : vp->echoFilters)
            m = filter.gain[k] < m ? filter.gain[k] : m;
        g[k] = m > kMinimumGain_ ? m : kMinimumGain_;
    }
    const float* p = segment->power;
    // Measured before the adjustments below, so both thresholds refer to what the filters asked
    // for.
    const float attenuation = AttenuationDb_(p, g, n);
    // A clipped segment with more than 12 dB of reduction is pushed to the minimum gain in every
    // coefficient; the noise floor step may lift it again.
    if (segment->clipped && attenuation < -12.0f)
        for (uint32_t k = 0; k < n; ++k)
            g[k] = kMinimumGain_;
    /* Never below the noise floor, so that the background survives. */
    for (uint32_t k = 0; k < n; ++k)
        if (p[k] > 0.0f)
        {
            // The gain at which the remaining power equals the noise floor: a floor of 0.01 under
            // power 1 gives 0.1. Zero power is skipped because it cannot be a divisor.
            float floor = sqrtf(segment->noiseFloor[k] / p[k]);
            g[k] = floor > g[k] ? floor : g[k];
        }
    // With 3 dB of reduction or less the spectrum stays untouched, though power and voice decision
    // are still recomputed.
    if (attenuation < -3.0f)
    {
        float* x = segment->spectrum;
        // Coefficient k has its two parts at 2k - 1 and 2k, and the last one is a single value at
        // fftLength - 1. For 128, coefficient 63 uses 125 and 126, and coefficient 64 uses 127.
        for (uint32_t k = 1; k + 1 < n; ++k)
        {
            x[2 * k - 1] *= g[k];
            x[2 * k] *= g[k];
        }
        x[vp->fftLength - 1] *= g[n - 1];
    }
    // The residual suppression reads the power, so it must match the reduced spectrum. The new
    // decision replaces the one made at set-up.
    if (!ZelAudioSegmentCalculatePower(segment) ||
        !SegmentVad_(vp, &vp->echoCancelledVad, segment, &segment->voice, &segment->voiceLevel))
        return ZEL_FALSE;
    segment->voiceAfterEchoCancellation = segment->voice;
    return ZEL_TRUE;
}

/* ---- residual suppression ---- */

static float ZelAudioVoiceProcessingUpdateNoiseLevel_(ZelAudioVoiceProcessing* vp, const ZelAudioSegment* segment)
{
    // Only segments without voice enter, so the mean is a background level in dB. The decision
    // used is the one from set-up, because this runs before the echo and noise stages can change
    // it.
    if (!segment->voice)
    {
        float leaving;
        ZelAudioMovingWindowInsert(&vp->unvoicedEnergy, segment->energy, &leaving);
    }
    return ZelAudioMovingWindowGetMean(&vp->unvoicedEnergy);
}

static float NoiseFactor_(float n1, float n2)
{
    // Between the limits the factor falls on a straight line that meets both: 6.6 + 1.4 = 8 at -5
    // dB and 6.6 - 5.6 = 1 at 20 dB; equal inputs give 6.6. The caller makes sure that n2 is above
    // zero.
    float r = 10.0f * log10f(n1 / n2);
    if (r < -5.0f)
        return 8.0f;
    if (r > 20.0f)
        return 1.0f;
    return 6.6f - 0.28f * r;
}

// Computes a target power per coefficient from the noise estimates and scales the spectrum down to
// it. Only the spectrum changes; segment->power keeps its value from before the suppression.
ZelBool ZelAudioVoiceProcessingSuppressResidual_(ZelAudioVoiceProcessing* vp, ZelAudioSegment* segment, float noiseLevel,
                                 ZelBool nonStationary)
{
    const uint32_t n = vp->spectrumLength;
    // A power ratio that rises as the background gets quieter: a noise level of -40 dB gives
    // 0.0001, -60 dB gives 0.01.
    float floorGain = powf(10.0f, -noiseLevel / 10.0f - 8.0f);
    floorGain = floorGain > kMinimumGain_ ? floorGain : kMinimumGain_;
    // Voice gets the higher floor, so it is cut less deeply. The unvoiced floor applies only once
    // voice has been seen since the last reset; before that, kMinimumGain_ is the only lower
    // bound.
    if (segment->voice)
    {
        vp->voicedFloor = kVoicedFloor_;
        vp->voiceSeen = 1;
        floorGain = floorGain > kVoicedFloor_ ? floorGain : kVoicedFloor_;
    }
    else if (vp->voiceSeen)
    {
        vp->voicedFloor = kUnvoicedFloor_;
        floorGain = floorGain > kUnvoicedFloor_ ? floorGain : kUnvoicedFloor_;
    }
    vp->floorGain = floorGain;
    const float* p = segment->power;
    const float* n1 = segment->noisePower;
    const float* n2 = segment->noiseFloor;
    if (vp->debugFile != NULL)
        ZelAudioGenericFileWriteToFile(vp->debugFile, n2, n * sizeof(float));
    for (uint32_t k = 0; k < n; ++k)
    {
        if (nonStationary)
        {
            // For non-stationary noise the target depends on the noise floor and not on the
            // current power, so a burst cannot raise its own target. noiseFactor keeps its earlier
            // values.
            vp->targetPower[k] = floorGain * n2[k];
            continue;
        }
        /* Without a noise floor there is nothing to subtract. */
        vp->noiseFactor[k] = n2[k] > 0.0f ? NoiseFactor_(n1[k], n2[k]) : 1.0f;
        // With power 10, factors 2.5 and 1 and a noise floor of 1, the target is 7.5. With power 2
        // the difference is -0.5, so a floorGain of 0.025 takes over and the target is 0.05.
        float subtracted = p[k] - vp->overSubtraction[k] * vp->noiseFactor[k] * n2[k];
        float floor = floorGain * p[k];
        vp->targetPower[k] = subtracted > floor ? subtracted : floor;
    }
    float* x = segment->spectrum;
    for (uint32_t k = 0; k < n; ++k)
    {
        // Avoids a division by zero and lets the gain only lower a coefficient. The negated test
        // also skips values that are not numbers.
        if (p[k] == 0.0f || !(p[k] > vp->targetPower[k]))
            continue;
        // The square root turns the power ratio into an amplitude gain: 0.05 / 2 gives about
        // 0.158.
        float g = sqrtf(vp->targetPower[k] / p[k]);
        if (k == 0)
            x[0] *= g;
        else if (k == n - 1)
            x[vp->fftLength - 1] *= g;
        else
        {
            x[2 * k - 1] *= g;
            x[2 * k] *= g;
        }
    }
    return ZEL_TRUE;
}

/* ---- capture ---- */

static ZelBool ZelAudioVoiceProcessingComputeOutput(ZelAudioVoiceProcessing* vp, float* output, uint32_t offset, ZelAudioSegment* segment)
{
    if (!ZelAudioSegmentInverseTransform(segment, &vp->rfft))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with inverse tranform.\n");
        return ZEL_FALSE;
    }
    const uint32_t n = vp->windowLength, h = vp->advance;
    // The window used before the forward transform is applied a second time. Sine windows half a
    // length apart have squares that add up to 1, so overlap-add does not modulate the level.
    ZelAudioProcessingWindowApplyWindowInPlace(&vp->capture.window, segment->timeData, n);
    for (uint32_t i = 0; i < n; ++i)
        vp->overlapBuffer[i] += segment->timeData[i];
    // The first advance samples have received both of their windows and are final. The rest moves
    // to the front to wait for the next segment, and the tail must be zero because the next call
    // adds to it.
    memcpy(output + offset, vp->overlapBuffer, h * sizeof(float));
    memmove(vp->overlapBuffer, vp->overlapBuffer + h, (n - h) * sizeof(float));
    memset(vp->overlapBuffer + (n - h), 0, h * sizeof(float));
    return ZEL_TRUE;
}

// Runs on the first segment with sound after silence, so that levels, delays and gains learned
// before the gap do not carry over.
static void ResetAfterSilence_(ZelAudioVoiceProcessing* vp)
{
    ZelAudioMovingWindowReset(&vp->unvoicedEnergy);
    ZelAudioBackgroundNoiseTrackerInitialize(&vp->capture.noiseTracker);
    ZelAudioVadInternalReset(&vp->capture.vad);
    // This detector exists only while playback is on.
    if (vp->playbackOn.load())
        ZelAudioVadInternalReset(&vp->echoCancelledVad);
    ZelAudioEchoDelayDetectorReset(&vp->echoDelayDetector);
    ResetEchoFilters_(vp);
    ZelAudioAgcReset(&vp->agc);
    vp->silenceSeen = 0;
}

/* The noise detector looks at the resynthesised time signal of the segment. */
static ZelBool NoiseDetectorOutput_(ZelAudioVoiceProcessing* vp, ZelAudioSegment* segment)
{
    const uint32_t n = vp->windowLength, h = vp->advance;
    if (!ZelAudioSegmentInverseTransform(segment, &vp->rfft))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with inverse tranform.\n");
        return ZEL_FALSE;
    }
    ZelAudioProcessingWindowApplyWindowInPlace(&vp->capture.window, segment->timeData, n);
    // Shifts before adding, unlike the output stage, so that all windowLength samples remain to be
    // copied; the second half holds only this segment's share so far. The separate overlap buffer
    // keeps the real output undisturbed.
    memmove(vp->noiseDetectorOverlap, vp->noiseDetectorOverlap + h, (n - h) * sizeof(float));
    memset(vp->noiseDetectorOverlap + (n - h), 0, h * sizeof(float));
    for (uint32_t i = 0; i < n; ++i)
        vp->noiseDetectorOverlap[i] += segment->timeData[i];
    memcpy(segment->outputData, vp->noiseDetectorOverlap, n * sizeof(float));
    return ZEL_TRUE;
}

static ZelBool ProcessSegment_(ZelAudioVoiceProcessing* vp, ZelAudioSegment* segment, float* output, uint32_t offset,
                               ZelBool withPlayback, ZelBool voiceProcessingOn)
{
    ZelAudioVoiceProcessingCaptureTimeJumpDetectAndProcess(vp, segment);
    // A silent segment skips detection and suppression but still goes through overlap-add, which
    // lets out the tail of the segment before it.
    if (segment->silent)
    {
        vp->silenceSeen = 1;
        if (!ZelAudioVoiceProcessingComputeOutput(vp, output, offset, segment))
            return ZEL_FALSE;
        // One playback segment is dropped along with the silent capture segment, so the two rings
        // stay in step.
        if (withPlayback && vp->playback.readIndex != vp->playback.writeIndex)
            vp->playback.readIndex = (vp->playback.readIndex + 1) % vp->playback.ringLength;
        return ZEL_TRUE;
    }
    if (vp->silenceSeen)
        ResetAfterSilence_(vp);
    // The block stays in the frame as it is; the caller still runs gain control and the recordings
    // on it.
    if (!voiceProcessingOn)
        return ZEL_TRUE;
    const ZelBool special = ZelAudioNonStationaryNoiseDetectorIsEnabled(&vp->noiseDetector);
    ZelBool noise = ZEL_FALSE;
    float noiseLevel = ZelAudioVoiceProcessingUpdateNoiseLevel_(vp, segment);
    if (withPlayback)
    {
        if (!ZelAudioVoiceProcessingUpdateEchoDelayDetector(vp, segment))
            return ZEL_FALSE;
        if (!ZelAudioVoiceProcessingDoLinearAec(vp, segment))
            return ZEL_FALSE;
        if (special && !NoiseDetectorOutput_(vp, segment))
            return ZEL_FALSE;
    }
    else
    {
        // Fills the fields that the echo path would have filled. The time data can be copied
        // directly because no echo gain has changed the spectrum.
        memcpy(segment->savedPower, segment->power, vp->spectrumLength * sizeof(float));
        if (special)
            memcpy(segment->outputData, segment->timeData, vp->windowLength * sizeof(float));
    }
    if (special)
    {
        float level;
        // The wide-band decision is stored before the detector receives the segment, and
        // segment->voice keeps its own value.
        if (!SegmentVad_(vp, &vp->wideBandVad, segment, &segment->voiceAfterEchoCancellation, &level))
            return ZEL_FALSE;
        ZelBool nonStationary = ZEL_FALSE;
        if (!ZelAudioNonStationaryNoiseDetectorInsertSegment(&vp->noiseDetector, segment, &nonStationary))
            return ZEL_FALSE;
        if (nonStationary)
        {
            // Overrides the voice decision, so the suppression does not use the voiced floor, and
            // gain control and the frame's speech flag see no voice in this segment.
            segment->voice = 0;
            noise = ZEL_TRUE;
        }
    }
    if (!ZelAudioVoiceProcessingSuppressResidual_(vp, segment, noiseLevel, noise))
        return ZEL_FALSE;
    if (!withPlayback && vp->debugFile != NULL)
    {
        uint8_t record[2] = {segment->voice, segment->voiceAfterEchoCancellation};
        ZelAudioGenericFileWriteToFile(vp->debugFile, record, sizeof(record));
    }
    return ZelAudioVoiceProcessingComputeOutput(vp, output, offset, segment);
}

static ZelBool ZelAudioVoiceProcessingProcessCaptureDataVoiceProcessing(ZelAudioVoiceProcessing* vp, ZelAudioFrame* frame,
                                                  ZelBool withPlayback, ZelBool voiceProcessingOn, int64_t frameTime)
{
    if (!CheckFrame_(vp, frame))
        return ZEL_FALSE;
    float* samples = static_cast<float*>(ZelAudioFrameGetBuffer(frame));
    // Works in place on the caller's frame, so the input is changed even if a later step fails.
    ZelAudioPreEmphasisProcess(&vp->preEmphasis, samples, vp->samplesPerInput);
    ZelAudioVoiceProcessingSide* side = &vp->capture;
    /* Segments a failed call left behind belong to no output any more. */
    side->readIndex = side->writeIndex;
    // All windows are cut before the first output block is written, because the output goes into
    // the same sample buffer.
    if (!SetUpFrame_(vp, side, samples, ZEL_TRUE, frameTime))
        return ZEL_FALSE;
    uint32_t offset = 0;
    ZelBool speech = ZEL_FALSE;
    // Each segment yields one block of advance samples: a 20 ms frame at 16 kHz takes 5 blocks of
    // 64. The offset test keeps the writes inside the frame.
    while (side->readIndex != side->writeIndex && offset + vp->advance <= vp->samplesPerInput)
    {
        ZelAudioSegment* segment = &side->ring[side->readIndex];
        if (!ProcessSegment_(vp, segment, samples, offset, withPlayback, voiceProcessingOn))
            return ZEL_FALSE;
        float* block = samples + offset;
        // Taken before gain control, while the second recording is taken after it. A failed
        // recording is only logged and does not stop the processing.
        if (vp->suppressedRecording != NULL && !ZelAudioRecordingInsertData(vp->suppressedRecording, block, vp->advance))
            LOG_(ZEL_LOGLEVEL_WARNING, "problem inputting data into aes recording.");
        if (!segment->silent)
            ZelAudioAgcAdjustVolume(&vp->agc, block, vp->advance, segment->voice, segment->voiceLevel);
        if (vp->gainControlledRecording != NULL &&
            !ZelAudioRecordingInsertData(vp->gainControlledRecording, block, vp->advance))
            LOG_(ZEL_LOGLEVEL_WARNING, "problem inputting data into agc recording.");
        // One voiced segment is enough to mark the whole frame as speech.
        speech = speech || segment->voice;
        offset += vp->advance;
        side->readIndex = (side->readIndex + 1) % side->ringLength;
    }
    ZelAudioFrameSetSpeechDetected(frame, speech);
    return ZEL_TRUE;
}

// The frame is overwritten with the result; after a false return it may hold a mixture of input
// and output.
ZelBool ZelAudioVoiceProcessingProcessCaptureData(ZelAudioVoiceProcessing* vp, ZelAudioFrame* frame)
{
    const int64_t t = FrameTime_(vp, &vp->capture, frame);
    // Read once, so the whole frame takes one path even if the first playback frame arrives
    // meanwhile.
    const ZelBool withPlayback = vp->playbackOn.load() && vp->playbackReceived.load();
    if (withPlayback)
    {
        if (!ZelAudioVoiceProcessingProcessPlaybackData_(vp))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem processing playback data.\n");
            return ZEL_FALSE;
        }
        ZelAudioVoiceProcessingSide* side = &vp->playback;
        // On the first capture frame after a reset, older playback has no counterpart: for a frame
        // at 100 ms, segments stamped 96 ms or earlier are dropped.
        if (vp->firstCapture)
            while (side->readIndex != side->writeIndex && side->ring[side->readIndex].timeStamp <= t - kSegmentNs_)
                side->readIndex = (side->readIndex + 1) % side->ringLength;
    }
    if (vp->firstCapture)
    {
        // The first segment is stamped t - 4 ms, so its deviation is 4 ms, just what the strict
        // comparison in Compensate_ tolerates.
        vp->captureClock.expectedTime = t - 2 * kSegmentNs_;
        vp->captureClock.compensation = 0;
        vp->firstCapture = 0;
    }
    if (!ZelAudioVoiceProcessingProcessCaptureDataVoiceProcessing(vp, frame, withPlayback, vp->voiceProcessingOn.load() != 0, t))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Problem doing actual voice processing.\n");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
