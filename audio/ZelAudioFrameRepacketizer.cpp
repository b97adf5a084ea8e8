/*
 * Gathers samples from frames of varying length into a staging frame that spans one interval in
 * the input's own shape, and converts each full one to the target shape on the way out. An input
 * call holds the frame, and a shared copy step moves samples until the staging frame is full or
 * the input is used up. A fill call converts and stamps the full frame, then runs the same copy
 * step on the rest of the held input. While a frame is ready, input and interval changes are
 * refused, so fills must drain it first.
 */
#include "audio/ZelAudioFrameRepacketizer.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"

#include <string.h>
#include <vector>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioFrameLogCategory, __VA_ARGS__)

// The first character lands in the lowest byte, so 'i', 'n', '1', '6' gives 0x36316E69.
#define FOURCC_(a, b, c, d) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
static const uint32_t kIn16_ = FOURCC_('i', 'n', '1', '6');

static void ZelAudioFrameRepacketizerReset_(ZelAudioFrameRepacketizer* r);

// Builds the members in a fixed order and, when one fails, destructs those already built, so a
// NULL result leaves nothing for the caller to destruct. The given format, rate and channel count
// describe the output only; the input shape is learned from the first frame.
ZelAudioFrameRepacketizer* ZelAudioFrameRepacketizerConstruct(ZelAudioFrameRepacketizer* repacketizer,
                                                              const ZelMediaFormat* format, uint32_t sampleRate,
                                                              uint32_t numberOfChannels, uint32_t frameInterval,
                                                              ZelAllocator* allocator)
{
    ZelAudioFrameRepacketizer* r = repacketizer;
    if (frameInterval % 10 != 0)
        return NULL;
    // Zeroing also sets holdsInput, outputReady, outputFill and inputPosition, which the private
    // reset below does not touch.
    memset(static_cast<void*>(r), 0, sizeof(*r));
    r->allocator = allocator;
    r->frameInterval = frameInterval;
    ZelMediaFormatConstructCStr(&r->format, "NULL");
    if (ZelAudioFrameConstructDefault(&r->outputFrame, allocator) == NULL)
        return NULL;
    if (ZelAudioFrameConverterConstruct(&r->converter, format, sampleRate, numberOfChannels, allocator) == NULL)
    {
        ZelAudioFrameDestruct(&r->outputFrame);
        return NULL;
    }
    if (ZelStringConstructDefault(&r->name, allocator) == NULL)
    {
        ZelAudioFrameConverterDestruct(&r->converter);
        ZelAudioFrameDestruct(&r->outputFrame);
        return NULL;
    }
    ZelAudioFrameRepacketizerReset_(r);
    return r;
}

// The flag tells whether inputFrame is a constructed handle, so repeated calls are harmless and a
// handle is never destructed twice.
static void ReleaseInput_(ZelAudioFrameRepacketizer* r)
{
    if (r->holdsInput)
        ZelAudioFrameDestruct(&r->inputFrame);
    r->holdsInput = ZEL_FALSE;
}

void ZelAudioFrameRepacketizerDestruct(ZelAudioFrameRepacketizer* repacketizer)
{
    ReleaseInput_(repacketizer);
    ZelStringDestruct(&repacketizer->name);
    ZelAudioFrameConverterDestruct(&repacketizer->converter);
    ZelAudioFrameDestruct(&repacketizer->outputFrame);
}

// Resets only the timing, marks and priming flag, the part that construction and the public reset
// have in common. INT64_MAX stands for an absent time, which Shift_ passes through unchanged.
static void ZelAudioFrameRepacketizerReset_(ZelAudioFrameRepacketizer* r)
{
    r->inputElapsedTime = INT64_MAX;
    r->inputTimestamp = INT64_MAX;
    r->timeOffset = 0;
    r->speechPresent = r->speech = ZEL_FALSE;
    r->discontinuityPresent = r->discontinuity = ZEL_FALSE;
    r->needsPriming = ZEL_TRUE;
}

// Also discards a frame that is ready but not yet filled out. The staging frame keeps its old
// samples and marks until the next input primes and re-shapes it.
ZelBool ZelAudioFrameRepacketizerReset(ZelAudioFrameRepacketizer* repacketizer)
{
    ZelAudioFrameRepacketizer* r = repacketizer;
    ReleaseInput_(r);
    r->outputReady = ZEL_FALSE;
    r->outputFill = 0;
    r->inputPosition = 0;
    ZelAudioFrameRepacketizerReset_(r);
    return ZEL_TRUE;
}

// The converter is renamed only if the repacketizer's own name could be assigned.
ZelBool ZelAudioFrameRepacketizerSetName(ZelAudioFrameRepacketizer* repacketizer, const char* name)
{
    return ZelStringAssignCStr(&repacketizer->name, name) != NULL &&
           ZelAudioFrameConverterSetName(&repacketizer->converter, name);
}

// Shapes the staging frame from the stored input shape, so format, samplesPerFrame, rate and
// channel count must be set before the call.
static ZelBool ReshapeOutput_(ZelAudioFrameRepacketizer* r)
{
    return ZelAudioFrameReconstruct(&r->outputFrame, &r->format, r->samplesPerFrame, r->inputSampleRate,
                                    r->inputNumberOfChannels) != ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED;
}

// Moves as many samples as both sides allow, merges the input's marks into the staging frame and
// works out the time offset. Both the input and the fill call end in it, so it alone decides
// during streaming whether a frame is ready and when the held input is let go.
static void ZelAudioFrameRepacketizerCopyFromInputToOutput(ZelAudioFrameRepacketizer* r)
{
    if (!r->holdsInput)
        return;
    const char* name = ZelStringCStr(&r->name);
    // Counts cover all channels together. With 960 samples per frame, 480 already gathered and an
    // input of 1440, left is 1440 and missing is 480, so 480 are copied and 960 stay in the input
    // for later fills.
    const uint32_t left = ZelAudioFrameGetNumberOfSamples(&r->inputFrame) - r->inputPosition;
    const uint32_t missing = r->samplesPerFrame - r->outputFill;
    const uint32_t n = left < missing ? left : missing;
    memcpy(static_cast<uint8_t*>(ZelAudioFrameGetBuffer(&r->outputFrame)) + (size_t)r->outputFill * r->bytesPerSample,
           static_cast<const uint8_t*>(ZelAudioFrameGetBuffer(&r->inputFrame)) +
               (size_t)r->inputPosition * r->bytesPerSample,
           (size_t)n * r->bytesPerSample);
    ZelBool current = ZEL_FALSE;
    if (r->speechPresent)
    {
        // An output frame counts as speech if one of the inputs merged into it did. A staging
        // frame without the property takes the input's value as it is.
        ZelBool had = ZelAudioFrameGetSpeechDetected(&r->outputFrame, &current);
        if (!ZelAudioFrameSetSpeechDetected(&r->outputFrame, had ? (current || r->speech) : r->speech))
            LOG_(ZEL_LOGLEVEL_WARNING, "Frame repacketizer %s problem setting speech detected.", name);
    }
    if (r->discontinuityPresent)
    {
        current = ZEL_FALSE;
        ZelBool had = ZelAudioFrameGetDiscontinuityBit(&r->outputFrame, &current);
        if (!ZelAudioFrameSetDiscontinuityBit(&r->outputFrame, had ? (current || r->discontinuity) : r->discontinuity))
            LOG_(ZEL_LOGLEVEL_WARNING, "Frame repacketizer %s problem setting marker bit.", name);
        // Only the first output frame that receives samples from this input carries its mark. The
        // speech flag, in contrast, stays set for every frame cut from the input.
        r->discontinuity = ZEL_FALSE;
    }
    /* Measured from where this copy starts in the input: a frame cut from further into a long input
       begins that much after the input's own time. */
    r->timeOffset = ((int64_t)r->inputPosition - (int64_t)r->outputFill) * 1000000000 /
                    ((int64_t)r->inputNumberOfChannels * r->inputSampleRate);
    // Both counters advance only after the offset is taken, since it needs their values from
    // before the copy. At 48000 Hz mono, an input starting at position 0 with 480 samples already
    // gathered gives -480 * 1000000000 / 48000, or -10 ms: the output began 10 ms before this
    // input.
    r->inputPosition += n;
    r->outputFill += n;
    // The copied count is capped by what was missing, so outputFill cannot pass samplesPerFrame
    // and equality is enough.
    r->outputReady = r->outputFill == r->samplesPerFrame;
    // Not being full means the input ran out, so it can go. When the frame is full the input stays
    // held, even with nothing left in it, until a later fill or a reset releases it.
    if (!r->outputReady)
        ReleaseInput_(r);
}

// Success with ready false means the samples were taken but the interval is not yet complete. A
// refusal for an unusable shape or a waiting frame changes no stored state.
ZelBool ZelAudioFrameRepacketizerInputAudioFrame(ZelAudioFrameRepacketizer* repacketizer, const ZelAudioFrame* frame,
                                                 ZelBool* ready)
{
    ZelAudioFrameRepacketizer* r = repacketizer;
    const char* name = ZelStringCStr(&r->name);
    const ZelMediaFormat* format = ZelAudioFrameGetFormat(frame);
    const uint32_t rate = ZelAudioFrameGetSampleRate(frame);
    const uint32_t channels = ZelAudioFrameGetNumberOfChannels(frame);
    *ready = ZEL_FALSE;
    if (rate == 0 || channels == 0 || ZelAudioFormatGetBytesPerSample(format) == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame repacketizer %s, input frame has no usable shape.", name);
        return ZEL_FALSE;
    }
    /* Before the shape checks: re-priming would drop the ready frame that a refused input must leave. */
    if (r->outputReady)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Frame repacketizer %s, data available for output use fill audio frame function before inputting new "
             "data.",
             name);
        return ZEL_FALSE;
    }
    // Each property is compared on its own so that every change gets its own log line before the
    // single re-prime.
    if (!r->needsPriming)
    {
        if (format->code != r->format.code)
        {
            char from[5], to[5];
            LOG_(ZEL_LOGLEVEL_INFO, "Frame repacketizer %s, input format changed from %s to %s.", name,
                 ZelMediaFormatGetCStr(&r->format, from), ZelMediaFormatGetCStr(format, to));
            r->needsPriming = ZEL_TRUE;
        }
        if (rate != r->inputSampleRate)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Frame repacketizer %s, input sampling rate changed from %u to %u", name,
                 r->inputSampleRate, rate);
            r->needsPriming = ZEL_TRUE;
        }
        if (channels != r->inputNumberOfChannels)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Frame repacketizer %s, input sampling rate changed from %u to %u", name,
                 r->inputNumberOfChannels, channels);
            r->needsPriming = ZEL_TRUE;
        }
        if (r->needsPriming)
            LOG_(ZEL_LOGLEVEL_INFO, "Frame repacketizer %s, re-priming the internal objects mid use.", name);
    }
    // Adopts the frame's shape and starts an empty staging frame. Samples gathered in the previous
    // shape are dropped here, because one staging frame cannot mix two shapes.
    if (r->needsPriming)
    {
        r->needsPriming = ZEL_FALSE;
        r->format = *format;
        r->inputSampleRate = rate;
        r->inputNumberOfChannels = channels;
        // The product is formed in 64 bits and counts samples of all channels: 20 ms of stereo at
        // 48000 Hz is 20 * 2 * 48000 / 1000 = 1920.
        r->samplesPerFrame = (uint32_t)((uint64_t)r->frameInterval * channels * rate / 1000);
        r->bytesPerSample = format->code == kIn16_ ? 2 : 4;
        r->inputPosition = 0;
        r->outputFill = 0;
        if (!ReshapeOutput_(r))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Frame repacketizer %s, error reconstruction repacketized input frame.", name);
            // Puts the flag back so that the next input tries to prime again instead of using a
            // staging frame that was not shaped.
            r->needsPriming = ZEL_TRUE;
            return ZEL_FALSE;
        }
    }
    // Constructs into inputFrame without destructing it first, which relies on it being empty: the
    // copy step releases the input whenever it leaves no frame ready, and a ready frame was
    // refused above.
    if (ZelAudioFrameConstructCopy(&r->inputFrame, frame) == NULL)
        return ZEL_FALSE;
    r->holdsInput = ZEL_TRUE;
    r->inputPosition = 0;
    r->inputElapsedTime = ZelMediaFrameGetElapsedTime(frame);
    r->inputTimestamp = ZelMediaFrameGetTimestamp(frame);
    // Gives both marks a defined value before the getters, whose results say whether the property
    // is present at all.
    r->speech = r->discontinuity = ZEL_FALSE;
    r->speechPresent = ZelAudioFrameGetSpeechDetected(frame, &r->speech);
    r->discontinuityPresent = ZelAudioFrameGetDiscontinuityBit(frame, &r->discontinuity);
    ZelAudioFrameRepacketizerCopyFromInputToOutput(r);
    *ready = r->outputReady;
    return ZEL_TRUE;
}

/* An absent time stays absent rather than becoming a value near the limit. */
static ZelTime Shift_(ZelTime time, ZelTime offset)
{
    return time == INT64_MAX ? INT64_MAX : time + offset;
}

// The output's shape is the conversion target, while the staging frame is still in the input's
// shape. When more is set, the held input was long enough to complete another frame and the caller
// should fill again before giving new input.
ZelBool ZelAudioFrameRepacketizerFillAudioFrame(ZelAudioFrameRepacketizer* repacketizer, ZelAudioFrame* output,
                                                ZelBool* more)
{
    ZelAudioFrameRepacketizer* r = repacketizer;
    const char* name = ZelStringCStr(&r->name);
    *more = ZEL_FALSE;
    if (!r->outputReady)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame repacketizer %s, audio not enough input in the repacketizer to ouput data.",
             name);
        return ZEL_FALSE;
    }
    // A failed conversion returns before any state changes, so the ready frame stays available for
    // another attempt.
    if (!ZelAudioFrameConverterConvertFrame(&r->converter, output, &r->outputFrame))
        return ZEL_FALSE;
    // The base is the time of the last input copied in, moved by the offset to the output's first
    // sample. An input at 10 ms with an offset of -10 ms stamps the output 0.
    ZelMediaFrameSetElapsedTimeAndTimestamp(output, Shift_(r->inputElapsedTime, r->timeOffset),
                                            Shift_(r->inputTimestamp, r->timeOffset));
    const uint32_t n = ZelAudioFrameGetNumberOfSamples(output);
    const uint32_t channels = ZelAudioFrameGetNumberOfChannels(output);
    const void* samples = ZelAudioFrameGetBuffer(output);
    // Energy is measured on the converted samples, so the output's format picks the routine. Any
    // format other than in16 is read as float.
    ZelAudioFrameSetEnergy(output, ZelAudioFrameGetFormat(output)->code == kIn16_
                                       ? ZelAudioUtilsGetEnergyInt16(static_cast<const int16_t*>(samples), n,
                                                                     channels, ZEL_TRUE)
                                       : ZelAudioUtilsGetEnergyFloat(static_cast<const float*>(samples), n, channels,
                                                                     ZEL_TRUE));
    /* Re-shaping clears the gathered frame's properties for the next interval. */
    if (!ReshapeOutput_(r))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Frame repacketizer %s, problem reconstructing output frame.", name);
        return ZEL_FALSE;
    }
    // The fill count must return to zero before the copy step, which writes at that position and
    // derives the time offset from it.
    r->outputFill = 0;
    r->outputReady = ZEL_FALSE;
    ZelAudioFrameRepacketizerCopyFromInputToOutput(r);
    *more = r->outputReady;
    return ZEL_TRUE;
}

// Changes the frame length while keeping samples already gathered. Shrinking can make the gathered
// part a complete frame, which is why this call reports readiness too.
ZelBool ZelAudioFrameRepacketizerSetFrameInterval(ZelAudioFrameRepacketizer* repacketizer, uint32_t frameInterval,
                                                  ZelBool* ready)
{
    ZelAudioFrameRepacketizer* r = repacketizer;
    const char* name = ZelStringCStr(&r->name);
    *ready = ZEL_FALSE;
    if (r->outputReady)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Frame repacketizer %s, has output frames available, get them out first before setting new frame "
             "interval.",
             name);
        return ZEL_FALSE;
    }
    if (frameInterval == r->frameInterval)
        return ZEL_TRUE;
    // At 48000 Hz mono, going from 20 to 10 ms gives 480 samples: 480 gathered samples then fill
    // the frame exactly, while 600 are refused. Before the first priming the rate and fill are
    // both zero, so only the multiple of 10 matters.
    const uint64_t samples = (uint64_t)r->inputSampleRate * r->inputNumberOfChannels * frameInterval / 1000;
    if (frameInterval % 10 != 0 || samples < r->outputFill || samples > UINT32_MAX)
    {
        /* A frame smaller than what is gathered would have no room for it. */
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame repacketizer %s, frame interval %u can't hold the gathered samples.", name,
             frameInterval);
        return ZEL_FALSE;
    }
    r->frameInterval = frameInterval;
    // Without a known input shape there is nothing to re-shape; priming will compute the frame
    // size from the new interval.
    if (r->needsPriming)
        return ZEL_TRUE;
    r->samplesPerFrame = (uint32_t)samples;
    /* Re-shaping may move the buffer and clears the marks: carry the gathered samples over. */
    std::vector<uint8_t> gathered(static_cast<const uint8_t*>(ZelAudioFrameGetBuffer(&r->outputFrame)),
                                  static_cast<const uint8_t*>(ZelAudioFrameGetBuffer(&r->outputFrame)) +
                                      (size_t)r->outputFill * r->bytesPerSample);
    ZelBool speech = ZEL_FALSE, discontinuous = ZEL_FALSE;
    const ZelBool hasSpeech = ZelAudioFrameGetSpeechDetected(&r->outputFrame, &speech);
    const ZelBool hasDiscontinuity = ZelAudioFrameGetDiscontinuityBit(&r->outputFrame, &discontinuous);
    const ZelBool reshaped = ReshapeOutput_(r);
    if (reshaped)
    {
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!gathered.empty())
            memcpy(ZelAudioFrameGetBuffer(&r->outputFrame), gathered.data(), gathered.size());
        if (hasSpeech)
            ZelAudioFrameSetSpeechDetected(&r->outputFrame, speech);
        if (hasDiscontinuity)
            ZelAudioFrameSetDiscontinuityBit(&r->outputFrame, discontinuous);
    }
    if (!reshaped)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame repacketizer %s, error reconstruction repacketized input frame.", name);
        return ZEL_FALSE;
    }
    // A frame completed here has no held input behind it. Its times still come from the last copy,
    // because the first gathered sample has not changed.
    r->outputReady = r->outputFill == r->samplesPerFrame;
    *ready = r->outputReady;
    return ZEL_TRUE;
}
