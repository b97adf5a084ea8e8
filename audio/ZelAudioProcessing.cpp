/*
 * Runs microphone frames through echo cancellation, noise reduction and gain control, with played
 * audio as the reference. The mode is fixed at construction: the old pipeline is carried out here
 * on 8 ms segments with a 4 ms hop, the other hands whole frames to ZelAudioVoiceProcessing.
 * Played frames are repacketized and then stored as analysed segments or as frames; captured
 * frames wait in their own ring until the reference is far enough ahead. Two queues of size 1 act
 * as locks: capture work holds captureQueue, playback work holds playbackQueue, and control
 * operations take both, capture first.
 */
#include "audio/ZelAudioProcessing.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"
#include "audio/ZelAudioVector.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioProcessingLogCategory, __VA_ARGS__)
#define NAME_(p) ZelStringCStr(&(p)->name)

// One hop, 4 ms in nanoseconds; it must agree with p->hop, because segment times advance by it
// while samples advance by the hop.
static const int64_t kStepNs_ = 4000000;
// One second: a capture time this far past the skew already compensated is handled by a reset
// instead of step by step.
static const int64_t kHugeJumpNs_ = 1000000000;
// One slot stays unused, since equal indices mean an empty ring; at most kRing_ - 1 segments can
// wait.
static const int32_t kRing_ = ZEL_AUDIO_PROCESSING_RING_SEGMENTS;
static const uint32_t kLogLimit_ = 1000000;

static const char* OnOff_(ZelBool on)
{
    return on ? "on" : "off";
}

/* Routine progress is logged at 1, 10, 100, ... calls only. */
static ZelBool CountDecade_(uint32_t* count, uint32_t* threshold)
{
    ++*count;
    if (*count != *threshold)
        return ZEL_FALSE;
    // The threshold stops growing at 1000000, so that call is the last one reported while the
    // count runs on past it.
    if (*threshold < kLogLimit_)
        *threshold *= 10;
    return ZEL_TRUE;
}

// Leaves either a complete detector or none: when the bands are refused the detector is destructed
// here, so the stage builders never have to undo half a stage.
static ZelBool BuildVad_(ZelAudioProcessing* p, ZelAudioVadInternal* vad, const uint32_t (*bands)[2], uint32_t count)
{
    if (ZelAudioVadInternalConstruct(vad, p->samplingRate, p->fftLength, 15, p->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelAudioVadInternalSetBandInfo(vad, bands, count))
        return ZEL_TRUE;
    ZelAudioVadInternalDestruct(vad);
    return ZEL_FALSE;
}

/* Analysis of a segment with sound in it, the same for both sides. */
static ZelBool AnalyseSegment_(ZelAudioSegment* segment, const float* samples, const ZelAudioProcessingWindow* window,
                               ZelAudioRFFT* fft, ZelAudioBackgroundNoiseTracker* tracker, ZelAudioVadInternal* vad)
{
    // The segment objects are reused, so a flag left by an earlier SilenceSegment_ has to be
    // cleared.
    segment->silent = 0;
    // The order is fixed, as each step works on what the ones before it left in the segment; the
    // first failure skips the rest.
    return ZelAudioSegmentSetTimeDomainData(segment, samples, segment->frameLength) &&
           ZelAudioSegmentApplyWindow(segment, window) && ZelAudioSegmentForwardTransform(segment, fft) &&
           ZelAudioSegmentCalculatePower(segment) && ZelAudioSegmentCalculateNoisePower(segment, tracker) &&
           ZelAudioSegmentCalculateVad(segment, vad);
}

// Puts a segment into the state of all-zero input without running the analysis, so the noise
// tracker and detector are not fed with digital silence. The silent flag makes CaptureSegment_
// skip the canceller and the filters. timeStamp is not touched; the caller sets it.
static void SilenceSegment_(ZelAudioSegment* segment)
{
    size_t full = (size_t)segment->fftLength * sizeof(float);
    size_t bins = (size_t)segment->spectrumLength * sizeof(float);
    memset(segment->rawTimeData, 0, full);
    memset(segment->timeData, 0, full);
    memset(segment->outputData, 0, (size_t)segment->frameLength * sizeof(float));
    memset(segment->rawSpectrum, 0, full);
    memset(segment->spectrum, 0, full);
    memset(segment->power, 0, bins);
    memset(segment->noiseFloor, 0, bins);
    segment->voice = 0;
    segment->voiceAfterEchoCancellation = 0;
    segment->voiceLevel = 0.0f;
    segment->silent = 1;
}

// A record is 16 bytes, kind then time, both little-endian on every platform because they are
// split by shifts. Kind 1 marks a playback segment given to the canceller and kind 0 a capture
// segment.
static void WriteTimingRecord_(ZelAudioGenericFile* file, uint64_t kind, int64_t time)
{
    uint8_t record[16];
    uint64_t t = (uint64_t)time;
    for (int i = 0; i < 8; ++i)
    {
        record[i] = (uint8_t)(kind >> (8 * i));
        record[8 + i] = (uint8_t)(t >> (8 * i));
    }
    ZelAudioGenericFileWriteToFile(file, record, sizeof(record));
}

/* ---- objects of the old voice processing ---- */

enum CaptureStage_
{
    // Stages are built from the top down and freed in reverse. A new stage needs a case in
    // BuildCaptureStage_, without which construction fails, and one in FreeCaptureStage_, without
    // which it is silently not released.
    kNs_,
    kAgc_,
    kCaptureDivider_,
    kMainVad_,
    kPostEchoVad_,
    kSingleBandVad_,
    kCaptureTracker_,
    kCaptureSegment_,
    kCaptureFft_,
    kAnalysisWindow_,
    kSynthesisWindow_,
    kNoiseDetector_,
    kLevelWindow_,
    kOutputFilter_,
    kBuffers_,
    kSkewWindow_,
    // Must stay last: its value is the number of stages and bounds both loops.
    kCaptureStages_
};

// Tries every allocation before checking, so a failure can leave some pointers set; the kBuffers_
// case then calls FreeBuffers_ to drop them.
static ZelBool BuildBuffers_(ZelAudioProcessing* p)
{
    p->outputBuffer = ZelAudioUtilsAllocateFloats(p->allocator, p->outputLength);
    p->snrDb = ZelAudioUtilsAllocateFloats(p->allocator, p->bins);
    p->overSubtraction = ZelAudioUtilsAllocateFloats(p->allocator, p->bins);
    p->bandWeight = ZelAudioUtilsAllocateFloats(p->allocator, p->bins);
    p->targetPower = ZelAudioUtilsAllocateFloats(p->allocator, p->bins);
    return p->outputBuffer != NULL && p->snrDb != NULL && p->overSubtraction != NULL && p->bandWeight != NULL &&
           p->targetPower != NULL;
}

static void FreeBuffers_(ZelAudioProcessing* p)
{
    ZelAudioUtilsFreeFloats(p->allocator, &p->outputBuffer, p->outputLength);
    ZelAudioUtilsFreeFloats(p->allocator, &p->snrDb, p->bins);
    ZelAudioUtilsFreeFloats(p->allocator, &p->overSubtraction, p->bins);
    ZelAudioUtilsFreeFloats(p->allocator, &p->bandWeight, p->bins);
    ZelAudioUtilsFreeFloats(p->allocator, &p->targetPower, p->bins);
}

// Returns true only for a stage that is complete. A failing stage must clean up after itself,
// because the caller frees just the stages before it.
static ZelBool BuildCaptureStage_(ZelAudioProcessing* p, int stage)
{
    ZelAllocator* a = p->allocator;
    switch (stage)
    {
    case kNs_: return ZelAudioNSConstruct(&p->ns, p->samplesPerPacket, p->samplingRate, a) != NULL;
    case kAgc_: return ZelAudioAgcConstruct(&p->agc, p->samplingRate, 4, a) != NULL;
    case kCaptureDivider_: return ZelAudioSignalDividerConstruct(&p->captureDivider, p->segmentLength, p->hop, a) != NULL;
    case kMainVad_: return BuildVad_(p, &p->mainVad, kZelAudioVadSpeechBands, 12);
    case kPostEchoVad_: return BuildVad_(p, &p->postEchoVad, kZelAudioVadSpeechBands, 12);
    case kSingleBandVad_: return BuildVad_(p, &p->singleBandVad, kZelAudioVadWideBand, 1);
    case kCaptureTracker_:
        return ZelAudioBackgroundNoiseTrackerConstruct(&p->captureNoiseTracker, p->samplingRate, 3, 4, p->bins, a) !=
               NULL;
    case kCaptureSegment_:
        return ZelAudioSegmentConstruct(&p->captureSegment, p->segmentLength, p->fftLength, 1, 1, ZEL_TRUE, a) != NULL;
    case kCaptureFft_: return ZelAudioRFFTConstruct(&p->captureFft, p->fftLength, a) != NULL;
    case kAnalysisWindow_:
        return ZelAudioProcessingWindowConstruct(&p->analysisWindow, ZEL_AUDIO_WINDOW_SINE, p->segmentLength, a) != NULL;
    case kSynthesisWindow_:
        return ZelAudioProcessingWindowConstruct(&p->synthesisWindow, ZEL_AUDIO_WINDOW_SINE, p->segmentLength, a) !=
               NULL;
    case kNoiseDetector_:
        // Frame 8 ms and advance 4 ms repeat segmentLength and hop; the detector is fed one
        // segment per hop, so these have to change together.
        return ZelAudioNonStationaryNoiseDetectorConstruct(&p->noiseDetector, 10000, p->samplingRate, 8, 4, 500, 8000,
                                                           a) != NULL;
    // Ten seconds of hops: at 16000 Hz the hop is 64 samples, which gives 160000 / 64 = 2500
    // entries.
    case kLevelWindow_: return ZelAudioMovingWindowConstruct(&p->levelWindow, p->samplingRate * 10 / p->hop, a) != NULL;
    case kOutputFilter_: return ZelAudioPreEmphasisConstruct(&p->outputFilter, 0.5f) != NULL;
    case kBuffers_:
        if (BuildBuffers_(p))
            return ZEL_TRUE;
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: fail allocating output data.", NAME_(p));
        FreeBuffers_(p);
        return ZEL_FALSE;
    // Covers 360 ms of capture frames, 18 entries at an interval of 20 ms. AlignTime_ takes the
    // minimum over it, so a longer window reacts later to a real skew.
    case kSkewWindow_: return ZelAudioMovingWindowConstruct(&p->skewWindow, 360 / p->interval, a) != NULL;
    }
    return ZEL_FALSE;
}

static void FreeCaptureStage_(ZelAudioProcessing* p, int stage)
{
    switch (stage)
    {
    case kNs_: ZelAudioNSDestruct(&p->ns); break;
    case kAgc_: ZelAudioAgcDestruct(&p->agc); break;
    case kCaptureDivider_: ZelAudioSignalDividerDestruct(&p->captureDivider); break;
    case kMainVad_: ZelAudioVadInternalDestruct(&p->mainVad); break;
    case kPostEchoVad_: ZelAudioVadInternalDestruct(&p->postEchoVad); break;
    case kSingleBandVad_: ZelAudioVadInternalDestruct(&p->singleBandVad); break;
    case kCaptureTracker_: ZelAudioBackgroundNoiseTrackerDestruct(&p->captureNoiseTracker); break;
    case kCaptureSegment_: ZelAudioSegmentDestruct(&p->captureSegment); break;
    case kCaptureFft_: ZelAudioRFFTDestruct(&p->captureFft); break;
    case kAnalysisWindow_: ZelAudioProcessingWindowDestruct(&p->analysisWindow); break;
    case kSynthesisWindow_: ZelAudioProcessingWindowDestruct(&p->synthesisWindow); break;
    case kNoiseDetector_: ZelAudioNonStationaryNoiseDetectorDestruct(&p->noiseDetector); break;
    case kLevelWindow_: ZelAudioMovingWindowDestruct(&p->levelWindow); break;
    case kOutputFilter_: ZelAudioPreEmphasisDestruct(&p->outputFilter); break;
    case kBuffers_: FreeBuffers_(p); break;
    case kSkewWindow_: ZelAudioMovingWindowDestruct(&p->skewWindow); break;
    }
}

static ZelBool ZelAudioProcessingConstructCaptureObjects(ZelAudioProcessing* p)
{
    for (int stage = 0; stage < kCaptureStages_; ++stage)
        if (!BuildCaptureStage_(p, stage))
        {
            // The failed stage is skipped by the decrement in the condition: a failure at stage 3
            // frees 2, 1 and 0.
            while (stage-- > 0)
                FreeCaptureStage_(p, stage);
            LOG_(ZEL_LOGLEVEL_ERROR, "Audio Processing %s: unable to construct capture objects.", NAME_(p));
            return ZEL_FALSE;
        }
    for (uint32_t k = 0; k < p->bins; ++k)
    {
        // Centre frequency of the bin. At 16000 Hz with 128 points bins are 125 Hz apart: bins 0
        // to 8 get weight 1, bins 9 to 48 (up to 6000 Hz) get 2.5 and the rest 1.5. PostFilter_
        // multiplies the subtracted noise by it.
        float hz = (float)k * (float)p->samplingRate / (float)p->fftLength;
        p->bandWeight[k] = hz <= 1000.0f ? 1.0f : hz <= (float)p->samplingRate / 2.0f - 2000.0f ? 2.5f : 1.5f;
    }
    return ZEL_TRUE;
}

static void DestructCaptureObjects_(ZelAudioProcessing* p)
{
    for (int stage = kCaptureStages_; stage-- > 0;)
        FreeCaptureStage_(p, stage);
}

// The order matters beyond construction: the half-open range from kRepacketizer_ to kSegmentRing_
// is what the newer mode builds and frees. A stage placed between them joins both modes, one
// placed elsewhere belongs to the old pipeline only.
enum PlaybackStage_
{
    kAec_,
    kPlaybackDivider_,
    kPlaybackVad_,
    kPlaybackTracker_,
    kPlaybackSegment_,
    kPlaybackFft_,
    kRepacketizer_,
    kFactory_,
    kSegmentRing_,
    kPlaybackStages_
};

// built is the number of segments constructed so far, so the same code undoes a partial BuildRing_
// and frees a full ring. Clearing the pointer keeps a later call from freeing the memory again.
static void DestroyRing_(ZelAudioProcessing* p, int32_t built)
{
    while (built-- > 0)
        ZelAudioSegmentDestruct(&p->ring[built]);
    if (p->ring != NULL)
        ZelAllocatorDeallocate(p->allocator, p->ring, (size_t)kRing_ * sizeof(ZelAudioSegment));
    p->ring = NULL;
}

static ZelBool BuildRing_(ZelAudioProcessing* p)
{
    p->ring = static_cast<ZelAudioSegment*>(ZelAllocatorAllocate(p->allocator, (size_t)kRing_ * sizeof(ZelAudioSegment)));
    if (p->ring == NULL)
        return ZEL_FALSE;
    for (int32_t i = 0; i < kRing_; ++i)
        if (ZelAudioSegmentConstruct(&p->ring[i], p->segmentLength, p->fftLength, 1, 1, ZEL_TRUE, p->allocator) ==
            NULL)
        {
            DestroyRing_(p, i);
            return ZEL_FALSE;
        }
    // Equal indices make the ring empty, and a zero segmentsWritten tells Gate_ and the two ring
    // readers that no reference exists yet. The values must be reset here because the ring is
    // rebuilt each time playback is added.
    p->writeIndex.store(0);
    p->readIndex.store(0);
    p->segmentsWritten.store(0);
    p->newestSegmentTime.store(0);
    return ZEL_TRUE;
}

static ZelBool BuildPlaybackStage_(ZelAudioProcessing* p, int stage)
{
    ZelAllocator* a = p->allocator;
    switch (stage)
    {
    case kAec_:
        return ZelAudioAecConstruct(&p->aec, p->samplingRate, p->numberOfChannels, p->samplingRate,
                                    p->numberOfChannels, a) != NULL;
    case kPlaybackDivider_:
        return ZelAudioSignalDividerConstruct(&p->playbackDivider, p->segmentLength, p->hop, a) != NULL;
    case kPlaybackVad_: return BuildVad_(p, &p->playbackVad, kZelAudioVadSpeechBands, 12);
    case kPlaybackTracker_:
        return ZelAudioBackgroundNoiseTrackerConstruct(&p->playbackNoiseTracker, p->samplingRate, 3, 4, p->bins, a) !=
               NULL;
    case kPlaybackSegment_:
        return ZelAudioSegmentConstruct(&p->playbackSegment, p->segmentLength, p->fftLength, 1, 1, ZEL_TRUE, a) !=
               NULL;
    case kPlaybackFft_: return ZelAudioRFFTConstruct(&p->playbackFft, p->fftLength, a) != NULL;
    case kRepacketizer_:
        return ZelAudioFrameRepacketizerConstruct(&p->repacketizer, &p->format, p->samplingRate, p->numberOfChannels,
                                                  p->interval, a) != NULL;
    case kFactory_:
        return ZelAudioFrameFactoryConstruct(&p->factory, p->samplingRate, p->numberOfChannels, &p->format,
                                             p->samplesPerPacket, NAME_(p), a) != NULL;
    case kSegmentRing_: return BuildRing_(p);
    }
    return ZEL_FALSE;
}

static void FreePlaybackStage_(ZelAudioProcessing* p, int stage)
{
    switch (stage)
    {
    case kAec_: ZelAudioAecDestruct(&p->aec); break;
    case kPlaybackDivider_: ZelAudioSignalDividerDestruct(&p->playbackDivider); break;
    case kPlaybackVad_: ZelAudioVadInternalDestruct(&p->playbackVad); break;
    case kPlaybackTracker_: ZelAudioBackgroundNoiseTrackerDestruct(&p->playbackNoiseTracker); break;
    case kPlaybackSegment_: ZelAudioSegmentDestruct(&p->playbackSegment); break;
    case kPlaybackFft_: ZelAudioRFFTDestruct(&p->playbackFft); break;
    case kRepacketizer_: ZelAudioFrameRepacketizerDestruct(&p->repacketizer); break;
    case kFactory_: ZelAudioFrameFactoryDestruct(&p->factory); break;
    case kSegmentRing_: DestroyRing_(p, kRing_); break;
    }
}

/* Voice processing mode needs only the frame stages of the playback side. */
static ZelBool BuildPlaybackStages_(ZelAudioProcessing* p, int first, int end)
{
    for (int stage = first; stage < end; ++stage)
        if (!BuildPlaybackStage_(p, stage))
        {
            // Only stages of the requested range are undone: with first at 6 and a failure at 7,
            // just stage 6 is freed.
            while (stage-- > first)
                FreePlaybackStage_(p, stage);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

static void FreePlaybackStages_(ZelAudioProcessing* p, int first, int end)
{
    for (int stage = end; stage-- > first;)
        FreePlaybackStage_(p, stage);
}

static ZelBool ZelAudioProcessingConstructPlaybackObjects(ZelAudioProcessing* p)
{
    // On failure the stages already built have been released, so the caller has nothing to undo.
    if (!BuildPlaybackStages_(p, 0, kPlaybackStages_))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio processing %s: failed to create playback objects.", NAME_(p));
        return ZEL_FALSE;
    }
    // Zero stands for silence before, so the first segment with sound restarts the playback noise
    // tracker and detector.
    p->previousPlaybackPeak = 0.0f;
    return ZEL_TRUE;
}

/* ---- construction ---- */

ZelAudioProcessing* ZelAudioProcessingConstruct(ZelAudioProcessing* p, uint32_t samplingRate,
                                                uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                uint32_t interval, ZelBool oldVoiceProcessing, const char* name,
                                                ZelAllocator* allocator)
{
    // Everything starts at zero, including the atomic flags and voiceProcessing; the undo code
    // below relies on that pointer being NULL in the old mode.
    memset(static_cast<void*>(p), 0, sizeof(*p));
    const char* shown = name != NULL ? name : "";
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    if (numberOfChannels != 1 || format == NULL || !ZelMediaFormatEqual(format, &fl32) || samplingRate < 16000)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "audio processing %s: can only run on floating point single channel data with at least 16000 sampling "
             "rate.",
             shown);
        return NULL;
    }
    // Multiples of 8 kHz make 4 ms and 8 ms a whole number of samples; 44100 is refused, 48000
    // gives 192 and 384.
    if (samplingRate % 8000 != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "audio processing %s: sampling rate has to be a multiple of 8kHz", shown);
        return NULL;
    }
    // Both conditions together leave multiples of 20 ms: 20, 40 and 60 pass, 10 and 30 do not. A
    // packet is therefore a whole number of hops.
    if (interval == 0 || interval % 4 != 0 || interval % 10 != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "audio processing %s: packet interval should be a multiple of 4 and 10.", shown);
        return NULL;
    }
    p->allocator = allocator;
    p->oldVoiceProcessing = oldVoiceProcessing ? 1 : 0;
    p->samplingRate = samplingRate;
    p->numberOfChannels = numberOfChannels;
    p->format = *format;
    p->interval = interval;
    // With one channel, 16000 Hz and 20 ms give 320 samples per packet, segments of 128, a hop of
    // 64, 128 FFT points, 65 bins and an output buffer of 384. At 48000 Hz the 384-sample segment
    // is padded to 512 points.
    p->samplesPerPacket = samplingRate * numberOfChannels * interval / 1000;
    p->segmentLength = samplingRate * numberOfChannels * 8 / 1000;
    p->hop = samplingRate * numberOfChannels * 4 / 1000;
    p->fftLength = 1;
    while (p->fftLength < p->segmentLength)
        p->fftLength *= 2;
    p->bins = p->fftLength / 2 + 1;
    // One packet of finished samples plus the part of the newest segment that still waits for its
    // overlap: 320 + 64 at 16000 Hz.
    p->outputLength = p->segmentLength + p->samplesPerPacket - p->hop;
    if (ZelStringConstructCStr(&p->name, shown, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "unable to construct string from cstring: %s", shown);
        memset(static_cast<void*>(p), 0, sizeof(*p));
        return NULL;
    }
    // The value 4 adds the capture frame ring and means complete. Each step runs only if the one
    // before it succeeded, so the undo block can test the number alone.
    int built = 0; /* 1 mode objects, 2 capture queue, 3 playback queue */
    if (oldVoiceProcessing ? ZelAudioProcessingConstructCaptureObjects(p)
                           : (p->voiceProcessing = static_cast<ZelAudioVoiceProcessing*>(
                                  ZelAllocatorAllocate(allocator, sizeof(ZelAudioVoiceProcessing)))) != NULL &&
                                 ZelAudioVoiceProcessingConstruct(p->voiceProcessing, interval, samplingRate,
                                                                  allocator) != NULL)
        built = 1;
    else if (p->voiceProcessing != NULL)
    {
        // Reached when the memory was allocated but the object could not be constructed, so the
        // memory is returned without a destruct call.
        ZelAllocatorDeallocate(allocator, p->voiceProcessing, sizeof(ZelAudioVoiceProcessing));
        p->voiceProcessing = NULL;
    }
    if (built == 1)
    {
        if (ZelQueueConstruct(&p->captureQueue, 1, allocator) != NULL)
            built = 2;
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing unable to construct queue.", shown);
    }
    if (built == 2)
    {
        if (ZelQueueConstruct(&p->playbackQueue, 1, allocator) != NULL)
            built = 3;
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing unable to construct playback queue.", shown);
    }
    if (built == 3)
    {
        // Room for ten seconds of frames, 500 at an interval of 20 ms.
        if (ZelAudioFrameRingConstruct(&p->captureFrames, 10000 / interval, shown, allocator) != NULL)
            built = 4;
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "%s unable to construct capture audio frame buffer.", shown);
    }
    // Releases in the reverse order of building what the number says exists, then zeroes the
    // object so that no stale pointer remains in it.
    if (built != 4)
    {
        if (built >= 3)
            ZelQueueDestruct(&p->playbackQueue);
        if (built >= 2)
            ZelQueueDestruct(&p->captureQueue);
        if (built >= 1 && oldVoiceProcessing)
            DestructCaptureObjects_(p);
        else if (built >= 1)
        {
            ZelAudioVoiceProcessingDestruct(p->voiceProcessing);
            ZelAllocatorDeallocate(allocator, p->voiceProcessing, sizeof(ZelAudioVoiceProcessing));
        }
        ZelStringDestruct(&p->name);
        memset(static_cast<void*>(p), 0, sizeof(*p));
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing constructed.", shown);
    // -1 means that no level was ever set; adding or removing playback then leaves the object's
    // own level alone.
    p->storedAecLevel = -1.0f;
    p->storedNsLevel = -1.0f;
    // The thresholds must start at 1: the count is raised before the comparison, and a threshold
    // of 0 would stay 0 when multiplied.
    p->captureCallThreshold = 1;
    p->playbackFrameThreshold = 1;
    return p;
}

void ZelAudioProcessingDestruct(ZelAudioProcessing* p)
{
    // Playback goes first, because removing it locks both queues and may call the voice processing
    // object, and all of these are destructed below.
    if (p->playbackAdded.load())
        ZelAudioProcessingRemovePlayback(p);
    LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing is being destroyed.", NAME_(p));
    ZelAudioFrameRingDestruct(&p->captureFrames);
    ZelQueueDestruct(&p->playbackQueue);
    ZelQueueDestruct(&p->captureQueue);
    if (p->oldVoiceProcessing)
        DestructCaptureObjects_(p);
    else
    {
        ZelAudioVoiceProcessingDestruct(p->voiceProcessing);
        ZelAllocatorDeallocate(p->allocator, p->voiceProcessing, sizeof(ZelAudioVoiceProcessing));
    }
    ZelStringDestruct(&p->name);
    memset(static_cast<void*>(p), 0, sizeof(*p));
}

/* ---- lock ---- */

static void PopLogged_(ZelAudioProcessing* p, ZelQueue* queue, int level, const char* format)
{
    // The queued item is always NULL; only the free place matters. The pop is a try, so releasing
    // a lock that is not held gives a log line instead of a wait.
    void* item = NULL;
    ZelQueueStatus status = ZelQueueTryPop(queue, &item);
    if (status != ZEL_QUEUE_STATUS_OK)
        LOG_(level, format, NAME_(p), ZelQueueStatusToString(status));
}

// Takes captureQueue and then playbackQueue, and gives the first back if the second fails, so
// false means nothing is held. The lock is not recursive: the queue has one place, so code that
// holds it must use the helpers with a trailing underscore and not the public operations, which
// lock again.
ZelBool ZelAudioProcessingLock(ZelAudioProcessing* p)
{
    if (!ZelQueuePush(&p->captureQueue, NULL))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to push into sync queue.", NAME_(p));
        return ZEL_FALSE;
    }
    if (!ZelQueuePush(&p->playbackQueue, NULL))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to push into playback sync queue.", NAME_(p));
        PopLogged_(p, &p->captureQueue, ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to pop sync queue reason: %s.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Releases in the reverse order, so captureQueue is held until playback is free again.
void ZelAudioProcessingUnlock(ZelAudioProcessing* p)
{
    PopLogged_(p, &p->playbackQueue, ZEL_LOGLEVEL_ERROR,
               "%s audio processing: unable to pop playback sync queue reason: %s.");
    PopLogged_(p, &p->captureQueue, ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to pop sync queue reason: %s.");
}

static void ReleaseCapture_(ZelAudioProcessing* p)
{
    PopLogged_(p, &p->captureQueue, ZEL_LOGLEVEL_WARNING, "%s audio processing: queue pop status: %s, potential problem.");
}

/* ---- switches, all under the lock ---- */

static ZelBool GetVoiceProcessing_(ZelAudioProcessing* p, ZelBool* on)
{
    *on = ZEL_FALSE;
    if (!p->oldVoiceProcessing)
        return ZelAudioVoiceProcessingGetVP(p->voiceProcessing, on);
    // With playback the switch lives in the canceller and counts as on only if cancellation and
    // its noise suppression are both on. Without playback it lives in p->ns, whose state decides
    // whether PostFilter_ runs.
    if (p->playbackAdded.load())
        *on = ZelAudioAecIsEnabled(&p->aec) && ZelAudioAecIsNsEnabled(&p->aec);
    else
        *on = ZelAudioNSIsEnabled(&p->ns);
    return ZEL_TRUE;
}

/* A switch that cannot be read counts as off. */
static ZelBool VoiceProcessingOn_(ZelAudioProcessing* p)
{
    ZelBool on = ZEL_FALSE;
    GetVoiceProcessing_(p, &on);
    return on;
}

// Writes to the same object that GetVoiceProcessing_ reads, so playbackAdded must already have its
// new value when the switch is carried over.
static ZelBool SetVoiceProcessing_(ZelAudioProcessing* p, ZelBool on)
{
    if (!p->oldVoiceProcessing)
        return ZelAudioVoiceProcessingSetVP(p->voiceProcessing, on);
    if (p->playbackAdded.load())
    {
        if (on)
        {
            ZelAudioAecEnable(&p->aec);
            ZelAudioAecEnableNs(&p->aec);
        }
        else
        {
            ZelAudioAecDisable(&p->aec);
            ZelAudioAecDisableNs(&p->aec);
        }
    }
    else if (on)
        ZelAudioNSEnable(&p->ns);
    else
        ZelAudioNSDisable(&p->ns);
    // Reads the switch back to confirm it; the negations compare truth values, so any non-zero
    // value equals any other.
    return !VoiceProcessingOn_(p) == !on;
}

static ZelBool GetSpecial_(ZelAudioProcessing* p)
{
    if (p->oldVoiceProcessing)
        return ZelAudioNonStationaryNoiseDetectorIsEnabled(&p->noiseDetector);
    ZelBool on = ZEL_FALSE;
    ZelAudioVoiceProcessingGetSpecialVP(p->voiceProcessing, &on);
    return on;
}

/* Carries the switch, read before the configuration changed (playback added or removed), over to
   the new one; a switch that could not be read is left as the new configuration has it. */
static void ReapplyVoiceProcessing_(ZelAudioProcessing* p, ZelBool known, ZelBool on)
{
    if (!known)
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to get voice processing.", NAME_(p));
    else if (!SetVoiceProcessing_(p, on))
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to set voice processing.", NAME_(p));
}

// Builds the playback side under both queues, so no frame is processed meanwhile. Returns false
// and changes nothing if playback was added before; after a failed build, what was built is
// released and the flag stays clear.
ZelBool ZelAudioProcessingAddPlayback(ZelAudioProcessing* p)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    if (p->playbackAdded.load())
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: playback already added, can't add it again.", NAME_(p));
    else
    {
        ZelBool vp = ZEL_FALSE;
        // Read before anything changes, since playbackAdded selects the object that holds the
        // switch.
        ZelBool vpKnown = GetVoiceProcessing_(p, &vp);
        if (p->oldVoiceProcessing)
        {
            ok = ZelAudioProcessingConstructPlaybackObjects(p);
            // The canceller is new each time, so levels set while there was none, or on an earlier
            // one, are applied again.
            if (ok && p->storedAecLevel != -1.0f)
                ZelAudioAecSetLevel(&p->aec, p->storedAecLevel);
            if (ok && p->storedNsLevel != -1.0f)
                ZelAudioAecSetNsLevel(&p->aec, p->storedNsLevel);
            p->playbackFrameCount = 0;
            p->playbackFrameThreshold = 1;
            p->captureCalls = 0;
            p->captureCallThreshold = 1;
        }
        else
        {
            // The ring stage is left out here; this mode keeps whole frames in playbackFrames
            // instead.
            ok = BuildPlaybackStages_(p, kRepacketizer_, kSegmentRing_);
            if (ok && ZelAudioFrameRingConstruct(&p->playbackFrames, 10000 / p->interval, NAME_(p), p->allocator) ==
                          NULL)
            {
                FreePlaybackStages_(p, kRepacketizer_, kSegmentRing_);
                ok = ZEL_FALSE;
            }
            // Undo runs backwards: the frame ring was built last and goes first.
            if (ok && !ZelAudioVoiceProcessingAddPlayback(p->voiceProcessing))
            {
                ZelAudioFrameRingDestruct(&p->playbackFrames);
                FreePlaybackStages_(p, kRepacketizer_, kSegmentRing_);
                ok = ZEL_FALSE;
            }
            // Until the first played frame arrives Gate_ lets capture through without waiting for
            // a reference.
            p->playbackDataReceived.store(0);
        }
        if (ok)
        {
            // Set only after all objects exist, and before the switch is carried over, so that the
            // switch reaches the new playback configuration.
            p->playbackAdded.store(1);
            ReapplyVoiceProcessing_(p, vpKnown, vp);
            LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing: added playback.", NAME_(p));
        }
    }
    ZelAudioProcessingUnlock(p);
    return ok;
}

// Counterpart of adding playback; the queues keep the capture side out of the canceller while it
// is destructed. Without playback it only logs a warning.
void ZelAudioProcessingRemovePlayback(ZelAudioProcessing* p)
{
    if (!ZelAudioProcessingLock(p))
        return;
    ZelBool vp = ZEL_FALSE;
    ZelBool vpKnown = GetVoiceProcessing_(p, &vp);
    if (!p->playbackAdded.load())
        LOG_(ZEL_LOGLEVEL_WARNING,
             "%s audio processing can't remove playback because none was added in the first place.", NAME_(p));
    else
    {
        // Cleared before the switch is carried over, which then goes to p->ns in the old mode
        // instead of a destructed canceller.
        p->playbackAdded.store(0);
        if (p->oldVoiceProcessing)
        {
            // Hands the noise level on to the object that takes over. The echo level has no such
            // object and waits in storedAecLevel for the next canceller.
            if (p->storedNsLevel != -1.0f)
                ZelAudioNSSetNsLevel(&p->ns, p->storedNsLevel);
            FreePlaybackStages_(p, 0, kPlaybackStages_);
        }
        else
        {
            FreePlaybackStages_(p, kRepacketizer_, kSegmentRing_);
            ZelAudioFrameRingDestruct(&p->playbackFrames);
            ZelAudioVoiceProcessingRemovePlayback(p->voiceProcessing);
        }
        LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing, removed playback.", NAME_(p));
        ReapplyVoiceProcessing_(p, vpKnown, vp);
    }
    ZelAudioProcessingUnlock(p);
}

// In the old mode the canceller exists only between start and stop, so it is built here. In the
// other mode playback is added separately and only the received flag is cleared.
void ZelAudioProcessingNotifyPlaybackStart(ZelAudioProcessing* p)
{
    p->playbackDataReceived.store(0);
    if (p->oldVoiceProcessing)
        ZelAudioProcessingAddPlayback(p);
}

void ZelAudioProcessingNotifyPlaybackStop(ZelAudioProcessing* p)
{
    if (p->oldVoiceProcessing)
    {
        ZelAudioProcessingRemovePlayback(p);
        return;
    }
    // Resetting touches only the playback side, so playbackQueue alone is taken and capture can go
    // on.
    if (!ZelQueuePush(&p->playbackQueue, NULL))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to push into playback sync queue.", NAME_(p));
        return;
    }
    ZelAudioVoiceProcessingResetPlayback(p->voiceProcessing);
    // Without this Gate_ would go on holding capture frames back for played frames that no longer
    // come.
    p->playbackDataReceived.store(0);
    PopLogged_(p, &p->playbackQueue, ZEL_LOGLEVEL_WARNING,
               "%s audio processing: playback queue pop status: %s, potential problem.");
}

ZelBool ZelAudioProcessingSetBypass(ZelAudioProcessing* p, ZelBool on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    // Changed under both queues, so no frame is inside the pipeline at the moment of the switch.
    p->bypass.store(on ? 1 : 0);
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingGetBypass(ZelAudioProcessing* p, ZelBool* on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    *on = p->bypass.load() ? ZEL_TRUE : ZEL_FALSE;
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingSetVoiceProcessing(ZelAudioProcessing* p, ZelBool on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    ZelBool ok;
    // Special processing depends on voice processing, so it has to be switched off first; the
    // matching check in ZelAudioProcessingSetSpecialVoiceProcessing guards the other direction.
    if (!on && GetSpecial_(p))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "%s audio processing: special voice processing should be set to off prior to setting voice processing "
             "off.",
             NAME_(p));
        ok = ZEL_FALSE;
    }
    else
        ok = SetVoiceProcessing_(p, on);
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing: voice processing set to %s.", NAME_(p), OnOff_(on));
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to set voice processing %s.", NAME_(p), OnOff_(on));
    ZelAudioProcessingUnlock(p);
    return ok;
}

ZelBool ZelAudioProcessingGetVoiceProcessing(ZelAudioProcessing* p, ZelBool* on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    ZelBool ok = GetVoiceProcessing_(p, on);
    ZelAudioProcessingUnlock(p);
    return ok;
}

ZelBool ZelAudioProcessingSetSpecialVoiceProcessing(ZelAudioProcessing* p, ZelBool on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    // Checked only when switching on; switching off is allowed in any state, which gives callers a
    // way to reach voice processing off.
    if (on && !VoiceProcessingOn_(p))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "%s audio processing: voice processing should be enabled prior to enabling special voice processing.",
             NAME_(p));
        ok = ZEL_FALSE;
    }
    else if (p->oldVoiceProcessing)
    {
        if (on)
            ZelAudioNonStationaryNoiseDetectorEnable(&p->noiseDetector);
        else
            ZelAudioNonStationaryNoiseDetectorDisable(&p->noiseDetector);
        // Reads the detector back and compares truth values, as SetVoiceProcessing_ does.
        ok = !GetSpecial_(p) == !on;
    }
    else
        ok = ZelAudioVoiceProcessingSetSpecialVP(p->voiceProcessing, on);
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing: special voice processing set to %s.", NAME_(p), OnOff_(on));
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to set special voice processing %s.", NAME_(p),
             OnOff_(on));
    ZelAudioProcessingUnlock(p);
    return ok;
}

ZelBool ZelAudioProcessingGetSpecialVoiceProcessing(ZelAudioProcessing* p, ZelBool* on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    *on = GetSpecial_(p);
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingSetAutoGain(ZelAudioProcessing* p, ZelBool on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    if (p->oldVoiceProcessing)
        ZelAudioAgcSetEnabled(&p->agc, on);
    else
        ok = ZelAudioVoiceProcessingSetAgc(p->voiceProcessing, on);
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO, "%s audio processing: auto gain control set to %s.", NAME_(p), OnOff_(on));
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: unable to set auto gain control %s.", NAME_(p), OnOff_(on));
    ZelAudioProcessingUnlock(p);
    return ok;
}

ZelBool ZelAudioProcessingGetAutoGain(ZelAudioProcessing* p, ZelBool* on)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    *on = ZEL_FALSE;
    if (p->oldVoiceProcessing)
        ZelAudioAgcGetEnabled(&p->agc, on);
    else
        ZelAudioVoiceProcessingGetAgc(p->voiceProcessing, on);
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingSetDebugRecordings(ZelAudioProcessing* p, ZelAudioRecording* beforeAgc,
                                             ZelAudioRecording* afterAgc, ZelAudioGenericFile* aecTiming)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    if (p->oldVoiceProcessing)
    {
        // Only the pointers are kept and nothing here frees them, so the caller must keep the
        // objects alive until they are cleared. Since the lock is held, no capture frame still
        // uses the old ones once the call returns.
        p->beforeAgcRecording = beforeAgc;
        p->afterAgcRecording = afterAgc;
        p->aecTimingFile = aecTiming;
    }
    else
        ZelAudioVoiceProcessingSetRecordings(p->voiceProcessing, beforeAgc, afterAgc, aecTiming);
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingClearDebugRecordings(ZelAudioProcessing* p)
{
    // The mode never changes after construction, so it can be read without the lock. The old mode
    // must not lock here, as the setter called below takes the lock itself.
    if (!p->oldVoiceProcessing)
    {
        if (!ZelAudioProcessingLock(p))
            return ZEL_FALSE;
        ZelAudioVoiceProcessingClearRecordings(p->voiceProcessing);
        ZelAudioProcessingUnlock(p);
        return ZEL_TRUE;
    }
    return ZelAudioProcessingSetDebugRecordings(p, NULL, NULL, NULL);
}

// While playback is added the levels are read back, so the stored values are those the canceller
// reports. Without it the echo level is kept unchanged for the next canceller and the noise level
// goes to p->ns. The other mode leaves both alone.
ZelBool ZelAudioProcessingSetAecLevels(ZelAudioProcessing* p, float aecLevel, float nsLevel)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    if (p->oldVoiceProcessing && p->playbackAdded.load())
    {
        ZelAudioAecSetLevel(&p->aec, aecLevel);
        ZelAudioAecSetNsLevel(&p->aec, nsLevel);
        p->storedAecLevel = ZelAudioAecGetLevel(&p->aec);
        p->storedNsLevel = ZelAudioAecGetNsLevel(&p->aec);
    }
    else if (p->oldVoiceProcessing)
    {
        p->storedAecLevel = aecLevel;
        ZelAudioNSSetNsLevel(&p->ns, nsLevel);
        p->storedNsLevel = ZelAudioNSGetNsLevel(&p->ns);
    }
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingGetAecLevels(ZelAudioProcessing* p, float levels[2])
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    // -1 reports a level that has no object behind it: the echo level without playback, and both
    // in the newer mode.
    levels[0] = levels[1] = -1.0f;
    if (p->oldVoiceProcessing && p->playbackAdded.load())
    {
        levels[0] = ZelAudioAecGetLevel(&p->aec);
        levels[1] = ZelAudioAecGetNsLevel(&p->aec);
    }
    else if (p->oldVoiceProcessing)
        levels[1] = ZelAudioNSGetNsLevel(&p->ns);
    ZelAudioProcessingUnlock(p);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingGetOldVoiceProcessing(const ZelAudioProcessing* p)
{
    return p->oldVoiceProcessing ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAudioProcessingReset(ZelAudioProcessing* p)
{
    if (!ZelAudioProcessingLock(p))
        return ZEL_FALSE;
    // Collects the results without stopping early: the voice processing reset stands first in its
    // &&, so it runs even when the repacketizer failed.
    ZelBool ok = ZEL_TRUE;
    ZelBool playback = p->playbackAdded.load() != 0;
    // The repacketizer exists only while playback is added, so it must not be touched otherwise.
    if (playback)
        ok = ZelAudioFrameRepacketizerReset(&p->repacketizer);
    if (p->oldVoiceProcessing)
    {
        if (playback)
        {
            p->previousPlaybackPeak = 0.0f;
            ZelAudioAecReset(&p->aec);
            ZelAudioSignalDividerReset(&p->playbackDivider);
            ZelAudioVadInternalReset(&p->playbackVad);
            ZelAudioBackgroundNoiseTrackerInitialize(&p->playbackNoiseTracker);
        }
        ZelAudioNSReset(&p->ns);
        ZelAudioAgcReset(&p->agc);
        ZelAudioSignalDividerReset(&p->captureDivider);
        ZelAudioVadInternalReset(&p->mainVad);
        ZelAudioVadInternalReset(&p->postEchoVad);
        ZelAudioBackgroundNoiseTrackerInitialize(&p->captureNoiseTracker);
        p->previousSpeech = 0;
        p->speechSeenSinceReset = 0;
        ZelAudioMovingWindowReset(&p->skewWindow);
        // Zero makes AlignTime_ take the next frame's time as its new starting point; the skew
        // window and the compensated skew belong to the old time line and are cleared with it.
        p->expectedTimestamp = 0;
        p->compensatedSkew = 0;
    }
    else
        ok = ZelAudioVoiceProcessingReset(p->voiceProcessing) && ok;
    if (!ok)
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing one or more objects weren't reset properly.", NAME_(p));
    ZelAudioProcessingUnlock(p);
    return ok;
}

/* ---- capture frames in and out ---- */

ZelBool ZelAudioProcessingInputCaptureData(ZelAudioProcessing* p, const ZelAudioFrame* frame)
{
    ZelBool full = ZEL_FALSE;
    if (!ZelAudioFrameRingPush(&p->captureFrames, frame, &full))
        return ZEL_FALSE;
    // A full ring is a warning only; the push itself succeeded and the caller is told so.
    if (full)
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: no more space in the capture frame buffer.", NAME_(p));
    return ZEL_TRUE;
}

// Capture is released once the reference is newer by one packet and one hop, 24 ms at an interval
// of 20 ms, so the reference covers the whole packet. A difference of exactly 24 ms is enough.
static ZelBool Ahead_(ZelAudioProcessing* p, int64_t reference, int64_t capture)
{
    return reference - capture >= (int64_t)(p->interval + 4) * 1000000;
}

/* Hands the voice processing every played frame before the newest once the reference is ahead. */
static ZelBool GateVoiceProcessing_(ZelAudioProcessing* p, int64_t captureTime, ZelBool* ready)
{
    // ready is written only on success, so the early returns rely on Gate_ having set it to false;
    // an empty playback ring keeps the capture frame waiting and is not an error.
    ZelBool empty = ZEL_FALSE;
    ZelAudioFrame* newest = ZelAudioFrameRingBack(&p->playbackFrames, &empty);
    if (empty)
        return ZEL_TRUE;
    if (newest == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: problem peeking last frame in the playback buffer.", NAME_(p));
        return ZEL_FALSE;
    }
    int64_t newestTime = ZelMediaFrameGetTimestamp(newest);
    if (!Ahead_(p, newestTime, captureTime))
        return ZEL_TRUE;
    // Feeds the reference oldest first. With played frames at 0, 20 and 40 ms and a capture frame
    // at 10 ms, 40 - 10 reaches 24, so 0 and 20 are handed over and 40 stays.
    for (;;)
    {
        ZelAudioFrame* oldest = ZelAudioFrameRingFront(&p->playbackFrames, &empty);
        if (oldest == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "%s audio processing: no playback frame left in the buffer, that means something went wrong.",
                 NAME_(p));
            return ZEL_FALSE;
        }
        // The newest frame stays in the ring, so the next call still has a time to compare with.
        if (ZelMediaFrameGetTimestamp(oldest) == newestTime)
            break;
        ZelAudioFrame* played = ZelAudioFrameRingPop(&p->playbackFrames, &empty);
        // A frame that cannot be processed is lost from the reference, but the capture frame is
        // still released.
        if (played == NULL || !ZelAudioVoiceProcessingProcessPlaybackData(p->voiceProcessing, played))
            LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to process playback audio frame.", NAME_(p));
    }
    *ready = ZEL_TRUE;
    return ZEL_TRUE;
}

/* Under the capture queue, so that a control operation cannot change playback while it is read. */
static ZelBool Gate_(ZelAudioProcessing* p, ZelBool* ready)
{
    // Peeks at the oldest capture frame and decides whether it may leave; the frame itself stays
    // in the ring. An empty ring is success without a frame, a failed peek is an error.
    ZelBool empty = ZEL_FALSE;
    ZelAudioFrame* oldest = ZelAudioFrameRingFront(&p->captureFrames, &empty);
    *ready = ZEL_FALSE;
    if (empty)
        return ZEL_TRUE;
    if (oldest == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: problem pulling data from capture frame buffer.", NAME_(p));
        return ZEL_FALSE;
    }
    int64_t captureTime = ZelMediaFrameGetTimestamp(oldest);
    // The count is tested before the time is read: WriteRing_ stores the time first and then
    // raises the count with release order, so a non-zero count seen here comes with a valid time.
    // Before the first segment capture is not held back.
    if (p->playbackAdded.load() && p->oldVoiceProcessing && p->segmentsWritten.load(std::memory_order_acquire) > 0)
    {
        *ready = Ahead_(p, p->newestSegmentTime.load(std::memory_order_acquire), captureTime);
        return ZEL_TRUE;
    }
    // Both switches are needed: playback can be added while nothing has been played yet, and
    // waiting then would stall capture.
    if (p->playbackAdded.load() && !p->oldVoiceProcessing && p->playbackDataReceived.load())
        return GateVoiceProcessing_(p, captureTime, ready);
    *ready = ZEL_TRUE;
    return ZEL_TRUE;
}

// False means an error. True with produced unset means that there was nothing to give yet; the
// frame is still queued and the call can be repeated. Only true with produced set leaves processed
// audio in frame.
ZelBool ZelAudioProcessingOutputCaptureData(ZelAudioProcessing* p, ZelAudioFrame* frame, ZelBool* produced)
{
    *produced = ZEL_FALSE;
    if (!ZelQueuePush(&p->captureQueue, NULL))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to process capture data, sync queue is full.",
             NAME_(p));
        return ZEL_TRUE;
    }
    ZelBool ready = ZEL_FALSE;
    ZelBool ok = Gate_(p, &ready);
    // Must come before the processing below, which pushes into the same queue again.
    ReleaseCapture_(p);
    if (!ok || !ready)
        return ok;
    ZelBool empty = ZEL_FALSE;
    // The queue is free between the peek in Gate_ and this pop, so only one thread at a time may
    // take frames out.
    ZelAudioFrame* popped = ZelAudioFrameRingPop(&p->captureFrames, &empty);
    if (popped == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "%s audio processing: something went wrong with pulling the frame after peek said there was a frame.",
             NAME_(p));
        return ZEL_FALSE;
    }
    if (ZelAudioFrameAssign(frame, popped) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing, unable to read frame from the buffer.", NAME_(p));
        return ZEL_FALSE;
    }
    if (!ZelAudioProcessingProcessCaptureData(p, frame))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing, unable to process capture data.", NAME_(p));
        return ZEL_FALSE;
    }
    *produced = ZEL_TRUE;
    return ZEL_TRUE;
}

/* ---- playback ---- */

static void WriteRing_(ZelAudioProcessing* p)
{
    // Only the playback side moves writeIndex, so a relaxed load is enough for its own index. The
    // acquire load of readIndex makes sure that the reader has finished with a slot before it is
    // filled again.
    int32_t write = p->writeIndex.load(std::memory_order_relaxed);
    // Wraps without a modulo. With 4 slots, write at 3 and read at 0, next is 0 and the ring
    // counts as full with three unread segments.
    int32_t next = write == kRing_ - 1 ? 0 : write + 1;
    if (next == p->readIndex.load(std::memory_order_acquire))
    {
        /* Overwriting would hand the reader a half-written segment and empty the ring: drop the new one. */
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: dangerously close to writing over unread playback audio segment.",
             NAME_(p));
        return;
    }
    // The slot is filled before writeIndex moves past it; in the other order the capture side
    // could read an unfinished segment.
    if (ZelAudioSegmentAssign(&p->ring[write], &p->playbackSegment) == NULL)
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: problem assigning playback segment.", NAME_(p));
    p->newestSegmentTime.store(p->playbackSegment.timeStamp, std::memory_order_release);
    if (!p->writeIndex.compare_exchange_strong(write, next, std::memory_order_acq_rel))
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: problem updating write pointer.", NAME_(p));
    // Last of all, because Gate_ takes a non-zero count as the sign that newestSegmentTime has
    // been set.
    p->segmentsWritten.fetch_add(1, std::memory_order_release);
}

// Cuts a played frame into overlapping segments, analyses each one as the capture side does and
// puts it into the ring with its own time. An analysis failure is reported at the end, but the
// segment is still stored and the rest of the frame processed.
static ZelBool SegmentPlayback_(ZelAudioProcessing* p, const ZelAudioFrame* frame)
{
    if (CountDecade_(&p->playbackFrameCount, &p->playbackFrameThreshold))
        LOG_(ZEL_LOGLEVEL_INFO, "%s audio procesing: processed %u playback frames.", NAME_(p), p->playbackFrameCount);
    const float* samples = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
    uint32_t n = ZelAudioFrameGetNumberOfSamples(frame);
    ZelAudioSignalDivider* divider = &p->playbackDivider;
    // Samples left from earlier frames that begin the next segment. A full divider still has to
    // drop one hop, so just the overlap counts; one that is still filling keeps all it has.
    uint32_t held = divider->fill == divider->frameLength ? divider->frameLength - divider->hop : divider->fill;
    /* A frame without a time gives its segments none either (INT64_MAX), rather than overflowing. */
    int64_t stamp = ZelMediaFrameGetTimestamp(frame);
    bool timed = stamp != INT64_MAX;
    // The first segment starts before the frame by the samples held: segmentLength samples last
    // 8000000 ns, so 64 held samples of 128 move it back by 4 ms.
    int64_t time = timed ? stamp - (int64_t)held * 8000000 / p->segmentLength : INT64_MAX;
    ZelAudioSegment* segment = &p->playbackSegment;
    ZelBool ok = ZEL_TRUE;
    for (const float* s; (s = ZelAudioSignalDividerNext(divider, samples, n)) != NULL;)
    {
        float peak = 0.0f;
        ZelAudioProcessingMaxAbs_(s, &peak, p->segmentLength);
        // Sound after digital silence: noise and speech estimates start afresh instead of
        // continuing from before the gap.
        if (p->previousPlaybackPeak == 0.0f && peak != 0.0f)
        {
            ZelAudioBackgroundNoiseTrackerInitialize(&p->playbackNoiseTracker);
            ZelAudioVadInternalReset(&p->playbackVad);
        }
        p->previousPlaybackPeak = peak;
        // The analysis stands before ok in the &&, so it runs even after an earlier segment has
        // failed.
        if (peak != 0.0f)
            ok = AnalyseSegment_(segment, s, &p->analysisWindow, &p->playbackFft, &p->playbackNoiseTracker,
                                 &p->playbackVad) &&
                 ok;
        else
            SilenceSegment_(segment);
        segment->timeStamp = time;
        // Adding a step to INT64_MAX would overflow, so segments without a time all keep that
        // value.
        if (timed)
            time += kStepNs_;
        WriteRing_(p);
    }
    return ok;
}

static ZelBool PlaybackFrame_(ZelAudioProcessing* p, const ZelAudioFrame* frame)
{
    if (p->oldVoiceProcessing)
        return SegmentPlayback_(p, frame);
    ZelBool full = ZEL_FALSE;
    if (!ZelAudioFrameRingPush(&p->playbackFrames, frame, &full))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: playback frame buffer error.", NAME_(p));
        return ZEL_FALSE;
    }
    if (full)
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: playback frame buffer full.", NAME_(p));
    // Set after the push, so that when Gate_ sees the flag for the first time there is a frame to
    // compare with.
    p->playbackDataReceived.store(1);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingProcessPlaybackData(ZelAudioProcessing* p, const ZelAudioFrame* frame)
{
    // A try, so the playing thread does not wait for a control operation; the frame is then
    // dropped and the call still returns true.
    if (!ZelQueueTryPush(&p->playbackQueue, NULL))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to process playback data, sync queue is full.",
             NAME_(p));
        return ZEL_TRUE;
    }
    ZelBool ok = ZEL_TRUE;
    if (!p->playbackAdded.load())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: playback processing not added, can't process playback data.",
             NAME_(p));
        ok = ZEL_FALSE;
    }
    ZelBool ready = ZEL_FALSE;
    if (ok)
        ok = ZelAudioFrameRepacketizerInputAudioFrame(&p->repacketizer, frame, &ready);
    // One input can complete several packets or none; ready is renewed by each fill and ends the
    // loop when no full packet is left.
    while (ok && ready)
    {
        ZelAudioFrame* fresh = ZelAudioFrameFactoryGetFrame(&p->factory);
        // On failure here nothing was constructed, which is why the loop is left before the
        // destruct call below.
        ok = fresh != NULL && ZelAudioFrameConstructCopy(&p->playbackFrame, fresh) != NULL;
        if (!ok)
            break;
        ok = ZelAudioFrameRepacketizerFillAudioFrame(&p->repacketizer, &p->playbackFrame, &ready) &&
             PlaybackFrame_(p, &p->playbackFrame);
        // Runs whether or not the frame could be processed, so each successful construction is
        // paired with one destruction.
        ZelAudioFrameDestruct(&p->playbackFrame);
    }
    PopLogged_(p, &p->playbackQueue, ZEL_LOGLEVEL_WARNING,
               "%s audio processing: playback queue pop status: %s, potential problem.");
    return ok;
}

// Drops reference segments older than the given time, working on the capture side as the ring's
// only reader. With segments at 0, 4, 8 and 12 ms and a time of 8 ms, 0 and 4 go and 8 is read
// next.
void ZelAudioProcessingAlignPlaybackSegmentsToTime(ZelAudioProcessing* p, int64_t time)
{
    if (p->segmentsWritten.load(std::memory_order_acquire) == 0)
        return;
    int32_t read = p->readIndex.load(std::memory_order_relaxed);
    while (read != p->writeIndex.load(std::memory_order_acquire) && p->ring[read].timeStamp < time)
    {
        int32_t next = read == kRing_ - 1 ? 0 : read + 1;
        // A failed exchange loads the actual index into read, so the loop goes on from the right
        // place without further work.
        if (!p->readIndex.compare_exchange_strong(read, next, std::memory_order_acq_rel))
            LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: problem updateing pb asa read ptr.", NAME_(p));
        else
            read = next;
    }
}

// Gives the canceller all waiting segments up to one hop past the capture segment. With the
// capture segment at 20 ms the limit is 24: segments at 16, 20 and 24 go in and 28 stays for a
// later call. The capture segment's time must be set before.
void ZelAudioProcessingGetPlaybackSegmentsIntoAec(ZelAudioProcessing* p)
{
    if (p->segmentsWritten.load(std::memory_order_acquire) == 0)
        return;
    int64_t limit = p->captureSegment.timeStamp + kStepNs_;
    int32_t read = p->readIndex.load(std::memory_order_relaxed);
    while (read != p->writeIndex.load(std::memory_order_acquire))
    {
        const ZelAudioSegment* segment = &p->ring[read];
        // The normal way out: a segment past the limit shows that the reference was complete for
        // this capture segment.
        if (segment->timeStamp > limit)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s audio processing: playback segment too far ahead then the capture segment.",
                 NAME_(p));
            return;
        }
        if (p->aecTimingFile != NULL)
            WriteTimingRecord_(p->aecTimingFile, 1, segment->timeStamp);
        if (!ZelAudioAecInsertFarEnd(&p->aec, segment))
            LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing, problem doing playback aec", NAME_(p));
        int32_t next = read == kRing_ - 1 ? 0 : read + 1;
        // Moving the index hands the slot back to the writer, so it has to follow the insertion,
        // which reads the segment in place.
        if (!p->readIndex.compare_exchange_strong(read, next, std::memory_order_acq_rel))
            LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: problem updateing pb asa read ptr.", NAME_(p));
        else
            read = next;
    }
    // Reached only when the ring ran empty before a segment past the limit turned up, so the
    // reference may end too early for this capture segment.
    LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: no playback segment in buffer.", NAME_(p));
}

/* ---- capture pipeline of the old voice processing ---- */

static void ProcessNearEnd_(ZelAudioProcessing* p)
{
    if (!ZelAudioAecProcessNearEnd(&p->aec, &p->captureSegment))
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: error on aec processing.", NAME_(p));
}

// Compares each frame's time with the one predicted from the frame count, to find capture audio
// that went missing. Large gaps reset the canceller; small lasting ones are made up in hops, so
// that microphone and reference stay aligned. It must run before the frame is segmented, as it
// reuses the last capture segment of the previous frame.
static void AlignTime_(ZelAudioProcessing* p, int64_t ts)
{
    if (p->expectedTimestamp == 0)
        p->expectedTimestamp = ts;
    else
    {
        int64_t diff = ts - p->expectedTimestamp;
        if (diff > p->compensatedSkew + kHugeJumpNs_)
        {
            ZelAudioMovingWindowReset(&p->skewWindow);
            p->compensatedSkew = 0;
            if (p->playbackAdded.load())
            {
                LOG_(ZEL_LOGLEVEL_WARNING,
                     "Audio processing %s: huge time jump/skew of more than %u ms detected, resetting the echo "
                     "canceller.",
                     NAME_(p), (unsigned)(diff / 1000000));
                ZelAudioAecReset(&p->aec);
                // ts minus one hop is the time RunCapturePipeline_ gives the first segment of this
                // frame, so older reference is of no more use.
                ZelAudioProcessingAlignPlaybackSegmentsToTime(p, ts - kStepNs_);
            }
            p->expectedTimestamp = ts;
        }
        else
        {
            float leaving = 0.0f;
            ZelAudioMovingWindowInsert(&p->skewWindow, (float)diff, &leaving);
            // A late frame raises a single difference; the minimum rises only when all frames in
            // the window are late, which separates jitter from lost audio.
            int64_t m = (int64_t)ZelAudioMovingWindowGetMinimum(&p->skewWindow);
            if (m > p->compensatedSkew + kStepNs_)
                LOG_(ZEL_LOGLEVEL_WARNING,
                     "Audio processing %s: capture time jump/skew of at least %u ms detected, attempting to "
                     "compansate for the aec.",
                     NAME_(p), (unsigned)((m - p->compensatedSkew) / 1000000));
            // The expected time is not corrected, so the difference includes what was made up
            // before and is compared with compensatedSkew. A minimum of 9 ms from zero runs the
            // loop for 0 and 4 ms and stops at 8; up to one hop stays uncorrected.
            while (m > p->compensatedSkew + kStepNs_)
            {
                if (p->playbackAdded.load())
                {
                    // The previous segment stands in for a missing hop: its time moves on, the
                    // matching reference goes in, and the canceller takes one step on both sides.
                    p->captureSegment.timeStamp += kStepNs_;
                    ZelAudioProcessingGetPlaybackSegmentsIntoAec(p);
                    ProcessNearEnd_(p);
                }
                p->compensatedSkew += kStepNs_;
            }
        }
    }
    // Advances by exactly one packet whatever the frame's own time was, so the error of one frame
    // does not shift the prediction for the next.
    p->expectedTimestamp += (int64_t)p->interval * 1000000;
}

// Spectral subtraction: works out a target power for each bin from the power before echo
// cancellation and scales the spectrum down to it. It reads savedPower, power, noiseFloor and
// voice, so these must be up to date, and it changes only the spectrum; power is stale afterwards.
static void PostFilter_(ZelAudioProcessing* p, float noiseLevel)
{
    ZelAudioSegment* s = &p->captureSegment;
    // The floor is the share of power that must remain. A noise level of -60 dB gives 10^-2 and
    // -40 dB gives the minimum of 10^-4, so louder background noise may be reduced further.
    float floor = fmaxf(1e-4f, powf(10.0f, -(noiseLevel + 80.0f) / 10.0f));
    if (s->voice)
    {
        p->speechSeenSinceReset = 1;
        // Speech keeps at least 2.5 % of its power; once speech has been heard, pauses keep at
        // least 0.25 %, which limits the step between the two.
        floor = 0.025f;
    }
    else if (p->speechSeenSinceReset)
        floor = fmaxf(floor, 0.0025f);
    p->suppressionFloor = floor;
    for (uint32_t k = 0; k < p->bins; ++k)
    {
        float snr = 10.0f * (log10f(s->noisePower[k]) - log10f(s->noiseFloor[k]));
        // The poorer the ratio, the more noise is subtracted: 8 below -5 dB, 6.6 at 0 dB, 3.8 at
        // 10 dB and 1 from 20 dB. The line meets both constants, so the factor does not jump.
        float alpha = snr < -5.0f ? 8.0f : snr <= 20.0f ? 6.6f - 0.28f * snr : 1.0f;
        p->snrDb[k] = snr;
        p->overSubtraction[k] = alpha;
        // With saved power 100, noise 5, weight 2.5 and factor 3.8 the target is 100 - 47.5 =
        // 52.5; the floor takes over when the subtraction goes lower or below zero.
        p->targetPower[k] =
            fmaxf(s->savedPower[k] - p->bandWeight[k] * alpha * s->noiseFloor[k], floor * s->savedPower[k]);
    }
    for (uint32_t k = 0; k < p->bins; ++k)
    {
        float power = s->power[k];
        // An empty bin has nothing to scale, and dividing by its power would give no number.
        if (power == 0.0f)
            continue;
        // The smaller of target and present power keeps the gain at 1 or less, so a bin the
        // canceller already lowered is not raised again. The root turns a power ratio into an
        // amplitude factor: 52.5 of 100 gives about 0.72.
        float gain = sqrtf(fminf(p->targetPower[k], power) / power);
        // Packed real spectrum: index 0 is the first bin, the last index the highest bin, and the
        // bins between take a pair each. With 128 points bin 1 is at 1 and 2, bin 63 at 125 and
        // 126, bin 64 at 127.
        if (k == 0)
            s->spectrum[0] *= gain;
        else if (k == p->bins - 1)
            s->spectrum[p->fftLength - 1] *= gain;
        else
        {
            s->spectrum[2 * k - 1] *= gain;
            s->spectrum[2 * k] *= gain;
        }
    }
}

/* Echo cancellation, detection and post-filter of a segment with sound; true when it asks for muting. */
static ZelBool ProcessSoundSegment_(ZelAudioProcessing* p, float noiseLevel)
{
    ZelAudioSegment* s = &p->captureSegment;
    // Taken before the canceller changes the spectrum; PostFilter_ derives its targets from this
    // copy.
    memcpy(s->savedPower, s->power, (size_t)p->bins * sizeof(float));
    ZelBool enabled;
    if (p->playbackAdded.load())
    {
        enabled = ZelAudioAecIsEnabled(&p->aec);
        // The reference has to be in the canceller before the near-end segment that contains its
        // echo.
        ZelAudioProcessingGetPlaybackSegmentsIntoAec(p);
        if (p->aecTimingFile != NULL)
            WriteTimingRecord_(p->aecTimingFile, 0, s->timeStamp);
        ProcessNearEnd_(p);
    }
    else
        enabled = ZelAudioNSIsEnabled(&p->ns);
    // The canceller may have changed the spectrum, so the power used from here on is calculated
    // again.
    ZelAudioSegmentCalculatePower(s);
    ZelBool special = ZelAudioNonStationaryNoiseDetectorIsEnabled(&p->noiseDetector);
    if (special)
    {
        // Rebuilds the signal after echo cancellation, but before the post-filter, by overlap-add
        // in outputData for the detector. This uses timeData only as scratch space; the inverse
        // transform at the end fills it again.
        ZelAudioSegmentInverseTransform(s, &p->captureFft);
        ZelAudioProcessingWindowApplyWindowInPlace(&p->synthesisWindow, s->timeData, p->segmentLength);
        memmove(s->outputData, s->outputData + p->hop, (size_t)(p->segmentLength - p->hop) * sizeof(float));
        memset(s->outputData + p->segmentLength - p->hop, 0, (size_t)p->hop * sizeof(float));
        for (uint32_t i = 0; i < p->segmentLength; ++i)
            s->outputData[i] += s->timeData[i];
        ZelBool voice = ZEL_FALSE;
        float level = 0.0f;
        ZelAudioVadInternalComputeVad(&p->singleBandVad, s->power, s->noiseFloor, p->fftLength, &voice, &level);
        s->voiceAfterEchoCancellation = voice ? 1 : 0;
    }
    // Repeats the speech detection on the cancelled signal with a detector of its own, since the
    // first one also saw the echo. It has to precede PostFilter_, which picks its floor by the
    // voice flag.
    if (p->playbackAdded.load() && enabled)
        ZelAudioSegmentCalculateVad(s, &p->postEchoVad);
    if (enabled)
        PostFilter_(p, noiseLevel);
    ZelBool mute = ZEL_FALSE;
    if (special)
    {
        // The filter left the power stale, and the detector is given the segment as it will be
        // heard.
        ZelAudioSegmentCalculatePower(s);
        ZelAudioNonStationaryNoiseDetectorInsertSegment(&p->noiseDetector, s, &mute);
    }
    ZelAudioSegmentInverseTransform(s, &p->captureFft);
    return mute;
}

// Processes one 8 ms segment and finishes one hop of output: analysis, cancellation and filtering,
// overlap-add, output filter and gain control. speech is raised by one if the segment counts as
// voiced at the end.
static void CaptureSegment_(ZelAudioProcessing* p, const float* samples, int64_t time, uint32_t* speech)
{
    ZelAudioSegment* s = &p->captureSegment;
    float peak = 0.0f;
    ZelAudioProcessingMaxAbs_(samples, &peak, p->segmentLength);
    // First sound after digital silence: the noise estimate, both detectors and the level window
    // start afresh, as their old values describe another stretch of signal.
    if (p->previousCapturePeak == 0.0f && peak != 0.0f)
    {
        ZelAudioBackgroundNoiseTrackerInitialize(&p->captureNoiseTracker);
        ZelAudioVadInternalReset(&p->mainVad);
        ZelAudioVadInternalReset(&p->postEchoVad);
        ZelAudioMovingWindowReset(&p->levelWindow);
    }
    p->previousCapturePeak = peak;
    float noiseLevel = 0.0f;
    if (peak != 0.0f)
    {
        AnalyseSegment_(s, samples, p->playbackAdded.load() ? &p->analysisWindow : &p->synthesisWindow,
                        &p->captureFft, &p->captureNoiseTracker, &p->mainVad);
        float sum = 0.0f;
        ZelAudioProcessingSumOfSquares_(s->rawTimeData, &sum, p->segmentLength);
        float mean = sum / (float)p->segmentLength;
        // Only segments without speech enter the window, so its mean is the level of the
        // background in dB; a mean square of 10^-6 counts as -60 dB.
        if (!s->voice)
        {
            float leaving = 0.0f;
            ZelAudioMovingWindowInsert(&p->levelWindow, 10.0f * log10f(mean), &leaving);
        }
        noiseLevel = ZelAudioMovingWindowGetMean(&p->levelWindow);
    }
    else
        SilenceSegment_(s);
    // Set after the analysis and before the processing, which limits the reference it takes by
    // this time.
    s->timeStamp = time;
    /* The canceller skips digital silence, so its reference must skip the same stretch of time:
       left in the ring, it would all go in when sound resumes and the canceller's far-end buffer
       would lag the microphone by the length of the silence from then on. */
    if (s->silent && p->playbackAdded.load())
        ZelAudioProcessingAlignPlaybackSegmentsToTime(p, time + kStepNs_ + 1);
    // A silent segment skips processing but still passes through the overlap-add with zeros, so
    // the tail of the sound before it is played out.
    ZelBool mute = !s->silent && ProcessSoundSegment_(p, noiseLevel);
    // Second sine window after the one in the analysis: the two multiply to a squared sine, and
    // squared sines half a segment apart add up to one.
    ZelAudioProcessingWindowApplyWindowInPlace(&p->synthesisWindow, s->timeData, p->segmentLength);
    // Muting lowers the segment by 80 dB instead of dropping it, and the windowed overlap turns
    // the change into a fade.
    if (mute)
        for (uint32_t i = 0; i < p->segmentLength; ++i)
            s->timeData[i] *= 1e-4f;
    float* out = p->outputBuffer;
    // Makes room for one hop at the end; the zeros matter because the new segment is added and not
    // copied.
    memmove(out, out + p->hop, (size_t)(p->outputLength - p->hop) * sizeof(float));
    memset(out + p->outputLength - p->hop, 0, (size_t)p->hop * sizeof(float));
    float* tail = out + p->outputLength - p->segmentLength;
    for (uint32_t i = 0; i < p->segmentLength; ++i)
        tail[i] += s->timeData[i];
    // Only the first hop of the tail is final, since the next segment still adds to the rest.
    // Filter, recordings and gain control take just these samples, so each sample passes through
    // them once and in order.
    ZelAudioPreEmphasisProcess(&p->outputFilter, tail, p->hop);
    if (p->beforeAgcRecording != NULL)
        ZelAudioRecordingInsertData(p->beforeAgcRecording, tail, p->hop);
    if (!ZelAudioAgcAdjustVolume(&p->agc, tail, p->hop, s->voice, s->voiceLevel))
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: error on agc processing.", NAME_(p));
    if (p->afterAgcRecording != NULL)
        ZelAudioRecordingInsertData(p->afterAgcRecording, tail, p->hop);
    if (s->voice)
        ++*speech;
}

static void RunCapturePipeline_(ZelAudioProcessing* p, ZelAudioFrame* frame)
{
    int64_t ts = ZelMediaFrameGetTimestamp(frame);
    AlignTime_(p, ts);
    float* samples = static_cast<float*>(ZelAudioFrameGetBuffer(frame));
    // The divider starts its first segment with the last hop of the previous frame, 4 ms before
    // this frame's time.
    int64_t time = ts - kStepNs_;
    uint32_t segments = 0;
    uint32_t speech = 0;
    for (const float* s; (s = ZelAudioSignalDividerNext(&p->captureDivider, samples, p->samplesPerPacket)) != NULL;)
    {
        CaptureSegment_(p, s, time, &speech);
        time += kStepNs_;
        ++segments;
    }
    // Comes after the loop, because the divider still reads the frame's buffer there. At 16000 Hz
    // each new hop is finished at 256 to 319 and moves down by 64 per segment, so the first 320
    // samples are complete.
    memcpy(samples, p->outputBuffer, (size_t)p->samplesPerPacket * sizeof(float));
    // Only a unanimous frame changes the flag: with 5 segments, 0 clears it, 5 sets it and 1 to 4
    // keep the previous answer, so it does not flicker at word edges.
    if (speech == 0)
        p->previousSpeech = 0;
    else if (speech == segments)
        p->previousSpeech = 1;
    ZelAudioFrameSetSpeechDetected(frame, p->previousSpeech ? ZEL_TRUE : ZEL_FALSE);
}

// Guards the pipeline, which reads and writes samplesPerPacket floats in the frame's own buffer
// without further checks.
static ZelBool Matches_(const ZelAudioProcessing* p, const ZelAudioFrame* frame)
{
    return ZelAudioFrameGetSampleRate(frame) == p->samplingRate &&
           ZelAudioFrameGetNumberOfChannels(frame) == p->numberOfChannels &&
           ZelAudioFrameGetNumberOfSamples(frame) == p->samplesPerPacket &&
           ZelMediaFormatEqual(ZelAudioFrameGetFormat(frame), &p->format);
}

// Processes the frame in place under captureQueue. If the queue cannot be taken the frame is left
// as it is and the result is still true; false means a frame of the wrong shape or a failure in
// the voice processing.
ZelBool ZelAudioProcessingProcessCaptureData(ZelAudioProcessing* p, ZelAudioFrame* frame)
{
    if (p->bypass.load())
    {
        if (!ZelQueuePush(&p->captureQueue, NULL))
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to process capture data, sync queue is full.",
                 NAME_(p));
            return ZEL_TRUE;
        }
        // With bypass on the samples stay untouched and no detector runs, so every frame is
        // reported as speech.
        ZelAudioFrameSetSpeechDetected(frame, ZEL_TRUE);
        ReleaseCapture_(p);
        return ZEL_TRUE;
    }
    if (!ZelQueuePush(&p->captureQueue, NULL))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to process capture data, sync queue is full.",
             NAME_(p));
        return ZEL_TRUE;
    }
    /* Counted under the queue: adding playback restarts the count. */
    if (p->oldVoiceProcessing && CountDecade_(&p->captureCalls, &p->captureCallThreshold))
        LOG_(ZEL_LOGLEVEL_INFO, "%s processing, capture function called %u times.", NAME_(p), p->captureCalls);
    ZelBool ok = ZEL_TRUE;
    if (!Matches_(p, frame))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s audio processing: capture input parameters do not match.", NAME_(p));
        ok = ZEL_FALSE;
    }
    else if (!p->oldVoiceProcessing)
    {
        ok = ZelAudioVoiceProcessingProcessCaptureData(p->voiceProcessing, frame);
        if (!ok)
            LOG_(ZEL_LOGLEVEL_WARNING, "%s audio processing: unable to process audio frame.\n", NAME_(p));
    }
    else
        RunCapturePipeline_(p, frame);
    // Common exit for success and failure; a return before it would leave the queue taken and
    // block capture and all control operations.
    ReleaseCapture_(p);
    return ok;
}
