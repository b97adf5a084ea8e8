/*
 * Brings audio frames to a target format, channel count and rate, then copies samples and metadata
 * into an output the caller has shaped beforehand. A conversion checks the output's shape, then
 * runs the format, channel and rate stages in that order. The stages pass data along through
 * currentFrame: it starts at the input, and a stage with work to do fills its own scratch frame
 * and points currentFrame there. Scratch frames, interpolators and currentFrame sit in the
 * converter without a lock, so calls on one converter must not overlap.
 */
#include "audio/ZelAudioFrameConverter.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioFrameLogCategory, __VA_ARGS__)

// The first character goes into the lowest byte, so 'in16' packs to 0x36316E69.
#define FOURCC_(a, b, c, d) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
static const uint32_t kIn16_ = FOURCC_('i', 'n', '1', '6');
static const uint32_t kFl32_ = FOURCC_('f', 'l', '3', '2');
static const uint32_t kNull_ = FOURCC_('N', 'U', 'L', 'L');

// On failure the members already built are destroyed again, so ZelAudioFrameConverterDestruct must
// not follow a NULL result. The scratch frames get their shape later, from the stages.
ZelAudioFrameConverter* ZelAudioFrameConverterConstruct(ZelAudioFrameConverter* converter,
                                                        const ZelMediaFormat* format, uint32_t sampleRate,
                                                        uint32_t numberOfChannels, ZelAllocator* allocator)
{
    ZelMediaFormat fl32, in16;
    ZelMediaFormatConstruct(&fl32, kFl32_);
    ZelMediaFormatConstruct(&in16, kIn16_);
    converter->numberOfChannels = numberOfChannels;
    converter->sampleRate = sampleRate;
    converter->format = *format;
    converter->allocator = allocator;
    converter->currentFrame = NULL;
    // Consulted when the format is "NULL" and the input format may change between frames. Starting
    // at in16 makes a first fl32 frame that needs resampling count as a change.
    ZelMediaFormatConstruct(&converter->lastInputFormat, format->code == kNull_ ? kIn16_ : format->code);
    if (ZelAudioInterpolatorConstruct(&converter->floatInterpolator, numberOfChannels, &fl32, allocator) == NULL)
        return NULL;
    if (ZelAudioFrameConstructDefault(&converter->channelFrame, allocator) == NULL)
        goto channelFailed;
    if (ZelAudioFrameConstructDefault(&converter->formatFrame, allocator) == NULL)
        goto formatFailed;
    if (ZelAudioFrameConstructDefault(&converter->rateFrame, allocator) == NULL)
        goto rateFailed;
    if (ZelAudioInterpolatorConstruct(&converter->integerInterpolator, numberOfChannels, &in16, allocator) == NULL)
        goto integerFailed;
    if (ZelStringConstructDefault(&converter->name, allocator) == NULL)
        goto nameFailed;
    return converter;
// The labels undo construction in reverse and fall through: if formatFrame fails, channelFrame and
// then floatInterpolator are destroyed. A new member needs its label at the matching place, or a
// later failure would leak it.
nameFailed:
    ZelAudioInterpolatorDestruct(&converter->integerInterpolator);
integerFailed:
    ZelAudioFrameDestruct(&converter->rateFrame);
rateFailed:
    ZelAudioFrameDestruct(&converter->formatFrame);
formatFailed:
    ZelAudioFrameDestruct(&converter->channelFrame);
channelFailed:
    ZelAudioInterpolatorDestruct(&converter->floatInterpolator);
    return NULL;
}

void ZelAudioFrameConverterDestruct(ZelAudioFrameConverter* converter)
{
    ZelStringDestruct(&converter->name);
    ZelAudioInterpolatorDestruct(&converter->integerInterpolator);
    ZelAudioFrameDestruct(&converter->rateFrame);
    ZelAudioFrameDestruct(&converter->formatFrame);
    ZelAudioFrameDestruct(&converter->channelFrame);
    ZelAudioInterpolatorDestruct(&converter->floatInterpolator);
}

ZelBool ZelAudioFrameConverterSetName(ZelAudioFrameConverter* converter, const char* name)
{
    return ZelStringAssignCStr(&converter->name, name) != NULL;
}

// The scratch frames need no reset, since a stage reshapes and refills its frame before anything
// reads it.
ZelBool ZelAudioFrameConverterReset(ZelAudioFrameConverter* converter)
{
    return ZelAudioInterpolatorReset(&converter->floatInterpolator) &&
           ZelAudioInterpolatorReset(&converter->integerInterpolator);
}

// Handles in16 to fl32 and back; any other pair of differing formats fails the conversion.
static ZelBool FormatStage_(ZelAudioFrameConverter* c)
{
    const ZelAudioFrame* in = c->currentFrame;
    if (c->format.code == kNull_ || ZelAudioFrameGetFormat(in)->code == c->format.code)
        return ZEL_TRUE;
    const uint32_t n = ZelAudioFrameGetNumberOfSamples(in);
    if (ZelAudioFrameReconstruct(&c->formatFrame, &c->format, n, ZelAudioFrameGetSampleRate(in),
                                 ZelAudioFrameGetNumberOfChannels(in)) == ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
        return ZEL_FALSE;
    const void* source = ZelAudioFrameGetBuffer(in);
    void* target = ZelAudioFrameGetBuffer(&c->formatFrame);
    const uint32_t from = ZelAudioFrameGetFormat(in)->code;
    if (from == kIn16_ && c->format.code == kFl32_)
    {
        const int16_t* s = static_cast<const int16_t*>(source);
        float* t = static_cast<float*>(target);
        // The factor is 1/32768: 16384 becomes 0.5, -32768 becomes -1.0, and 32767 stays just
        // below 1.0.
        for (uint32_t i = 0; i < n; ++i)
            t[i] = (float)s[i] * 0.000030517578f;
    }
    else if (from == kFl32_ && c->format.code == kIn16_)
    {
        /* Saturated at both ends: an out-of-range float has no 16-bit value. */
        const float* s = static_cast<const float*>(source);
        int16_t* t = static_cast<int16_t*>(target);
        for (uint32_t i = 0; i < n; ++i)
        {
            float v = s[i] * 32768.0f;
            // An input of 1.0 scales to 32768 and is held at 32767, while 0.5 gives 16384. NaN
            // fails both range comparisons, so v != v catches it and yields 0 before the cast.
            t[i] = (int16_t)(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v != v ? 0.0f : v);
        }
    }
    else
        return ZEL_FALSE;
    c->currentFrame = &c->formatFrame;
    return ZEL_TRUE;
}

// Copies interleaved samples and mixes nothing. Output channel ch takes input channel ch % from:
// mono to stereo repeats channel 0, stereo to mono drops channel 1, and two to four gives 0, 1, 0,
// 1.
static ZelBool ChannelStage_(ZelAudioFrameConverter* c)
{
    const ZelAudioFrame* in = c->currentFrame;
    const uint32_t from = ZelAudioFrameGetNumberOfChannels(in);
    const uint32_t to = c->numberOfChannels;
    if (to == 0 || to == from)
        return ZEL_TRUE;
    if (from == 0)
        return ZEL_FALSE;
    // A frame here is one sample for each channel: 960 stereo samples make 480.
    const uint32_t frames = ZelAudioFrameGetNumberOfSamples(in) / from;
    if (ZelAudioFrameReconstruct(&c->channelFrame, ZelAudioFrameGetFormat(in), to * frames,
                                 ZelAudioFrameGetSampleRate(in), to) == ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
        return ZEL_FALSE;
    const uint32_t bytes = ZelAudioFormatGetBytesPerSample(ZelAudioFrameGetFormat(in));
    const uint8_t* s = static_cast<const uint8_t*>(ZelAudioFrameGetBuffer(in));
    uint8_t* t = static_cast<uint8_t*>(ZelAudioFrameGetBuffer(&c->channelFrame));
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t ch = 0; ch < to; ++ch)
            memcpy(t + ((size_t)f * to + ch) * bytes, s + ((size_t)f * from + ch % from) * bytes, bytes);
    c->currentFrame = &c->channelFrame;
    return ZEL_TRUE;
}

// Runs after the other two stages because it resamples with the converter's channel count and
// refuses samples that are not in the fixed target format.
static ZelBool RateStage_(ZelAudioFrameConverter* c)
{
    const ZelAudioFrame* in = c->currentFrame;
    const uint32_t rate = ZelAudioFrameGetSampleRate(in);
    // No target rate or an equal rate succeeds without work. An input rate of 0 with a nonzero
    // target fails here, ahead of the division by rate.
    if (c->sampleRate == 0 || c->sampleRate == rate || rate == 0)
        return c->sampleRate == 0 || c->sampleRate == rate;
    const ZelMediaFormat* format = ZelAudioFrameGetFormat(in);
    const uint32_t samples = ZelAudioFrameGetNumberOfSamples(in);
    // Widened to 64 bits so the product cannot wrap before the limit is checked. 441 samples at
    // 44100 become 48000 * 441 / 44100 = 480. Both counts cover all channels and may reach at most
    // 65535.
    const uint64_t outSamples = (uint64_t)c->sampleRate * samples / rate;
    if (samples >= 65536 || outSamples >= 65536)
        return ZEL_FALSE;
    if (ZelAudioFrameReconstruct(&c->rateFrame, format, (uint32_t)outSamples, c->sampleRate,
                                 ZelAudioFrameGetNumberOfChannels(in)) == ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
        return ZEL_FALSE;
    ZelAudioInterpolator* interpolator =
        format->code == kIn16_ ? &c->integerInterpolator : &c->floatInterpolator;
    // With no fixed format, successive frames may switch between the two interpolators. The one
    // switched to is reset so that it does not carry on from an older part of the stream.
    if (c->format.code == kNull_)
    {
        if (format->code != c->lastInputFormat.code)
        {
            c->lastInputFormat = *format;
            ZelAudioInterpolatorReset(interpolator);
        }
    }
    else if (c->format.code != format->code)
        return ZEL_FALSE;
    if (!ZelAudioInterpolatorResample(interpolator, ZelAudioFrameGetBuffer(in), samples,
                                      ZelAudioFrameGetBuffer(&c->rateFrame), (uint32_t)outSamples,
                                      c->numberOfChannels, format))
        return ZEL_FALSE;
    c->currentFrame = &c->rateFrame;
    return ZEL_TRUE;
}

// The output is written once all stages have succeeded, so a refusal or failed stage leaves it as
// it was. Samples are copied out instead of sharing a scratch frame, which keeps the converter the
// sole holder that re-shaping requires.
ZelBool ZelAudioFrameConverterConvertFrame(ZelAudioFrameConverter* converter, ZelAudioFrame* output,
                                           const ZelAudioFrame* input)
{
    ZelAudioFrameConverter* c = converter;
    const char* name = ZelStringCStr(&c->name);
    const uint32_t inRate = ZelAudioFrameGetSampleRate(input);
    const uint32_t inChannels = ZelAudioFrameGetNumberOfChannels(input);
    const uint32_t rate = c->sampleRate != 0 ? c->sampleRate : inRate;
    const uint32_t channels = c->numberOfChannels != 0 ? c->numberOfChannels : inChannels;
    const ZelMediaFormat* format = c->format.code != kNull_ ? &c->format : ZelAudioFrameGetFormat(input);
    // Whole input frames are counted first, then scaled: 882 stereo samples at 44100 going to mono
    // at 48000 give 1 * 441 * 48000 / 44100 = 480. A zero input rate or channel count expects 0
    // samples.
    const uint64_t expected = inChannels == 0 || inRate == 0
                                  ? 0
                                  : (uint64_t)channels * (ZelAudioFrameGetNumberOfSamples(input) / inChannels) *
                                        rate / inRate;
    // Compares the shared impl, not the handles, since two handles can refer to the same buffer.
    if (output->object == input->object)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio frame converter %s can't convert frames that have the same impl.", name);
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetSampleRate(output) != rate)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio frame converter %s output sampling rate and frame sampling rate mismatch.",
             name);
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetNumberOfChannels(output) != channels)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Audio frame converter %s output number of channels and frame number of channels mismatch.", name);
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetFormat(output)->code != format->code)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio frame converter %s output format and frame format mismatch.", name);
        return ZEL_FALSE;
    }
    const uint32_t outSamples = ZelAudioFrameGetNumberOfSamples(output);
    if (outSamples != expected)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Audio frame converter %s output number of samples and frame number of samples mismatch.", name);
        return ZEL_FALSE;
    }
    const ZelTime elapsed = ZelMediaFrameGetElapsedTime(input);
    const ZelTime timestamp = ZelMediaFrameGetTimestamp(input);
    const int32_t energy = ZelAudioFrameGetEnergy(input);
    ZelBool speech = ZEL_FALSE, discontinuous = ZEL_FALSE;
    // The return value tells whether the property exists, so an input without it does not add a
    // false value to the output.
    const ZelBool hasSpeech = ZelAudioFrameGetSpeechDetected(input, &speech);
    const ZelBool hasDiscontinuity = ZelAudioFrameGetDiscontinuityBit(input, &discontinuous);

    c->currentFrame = input;
    const uint32_t bytes = outSamples * (ZelAudioFrameGetBitsPerSample(output) / 8);
    // The chain stops at the first failing stage. The size test keeps the copy from reading past
    // the source buffer: 480 in16 samples need 960 bytes. If no stage had work, currentFrame is
    // still the input.
    ZelBool ok = FormatStage_(c) && ChannelStage_(c) && RateStage_(c) &&
                 ZelAudioFrameGetDataSize(c->currentFrame) >= bytes;
    if (ok)
    {
        memcpy(ZelAudioFrameGetBuffer(output), ZelAudioFrameGetBuffer(c->currentFrame), bytes);
        /* Read in place: a playback pull converts every frame and must not allocate. */
        ZelString none;
        ZelStringConstructDefault(&none, c->allocator);
        const ZelString* mime = ZelMediaFrameFindCodecMimeType(input);
        ZelMediaFrameSetCodecMimeType(output, mime != NULL ? mime : &none);
        ZelStringDestruct(&none);
        ZelMediaFrameSetElapsedTimeAndTimestamp(output, elapsed, timestamp);
        ZelAudioFrameSetEnergy(output, energy);
        if (hasSpeech)
            ZelAudioFrameSetSpeechDetected(output, speech);
        if (hasDiscontinuity)
            ZelAudioFrameSetDiscontinuityBit(output, discontinuous);
    }
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "unable to convert frame.");
    // It may point at the caller's input, which need not outlive this call.
    c->currentFrame = NULL;
    return ok;
}
