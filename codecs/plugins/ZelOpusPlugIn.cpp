/*
 * Turns audio frames into Opus packets, and Opus packets back into float frames, for the media
 * host. On the sending side a repacketizer cuts the audio to the packet interval, the codec
 * encodes it, and the packet is delivered unless the codec reports silence. On the receiving side
 * sequence number and timestamp are checked first, lost packets are rebuilt, and then the received
 * one is decoded. A new packet interval or channel count takes effect while the next frame is
 * processed. Both codecs keep state from packet to packet, so their input must come in stream
 * order.
 */
#include "codecs/plugins/ZelOpusPlugIn.h"

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/plugins/ZelAudioPlugIn.h"

#include <opus/opus.h>

#include <new>

// The log macros below pick entries by position, 1 for the encoder and 2 for the decoder, so the
// order of this table must stay.
static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelOpusPlugIn", "Plug-in for Opus audio"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelOpusEncoderPlugIn", "Plug-in for Opus audio encoder"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelOpusDecoderPlugIn", "Plug-in for Opus audio decoder"),
};

#define ENC_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[1]), __VA_ARGS__)
#define DEC_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[2]), __VA_ARGS__)

// Both the capacity of the output buffer and the limit given to the codec, which writes straight
// into that buffer; the two must not drift apart.
static const uint32_t kOutputBytes_ = 4000;
// Opus timestamps in RTP count at 48 kHz whatever rate the audio is coded at, so 20 ms is 960
// ticks even for 16000 Hz audio with its 320 samples.
static const uint32_t kRtpClock_ = 48000;

// How one output frame is made: from the packet itself, from the decoder's state alone, or from
// the redundant copy of the previous frame that a packet may carry.
enum DecodeMethod_
{
    kDecodeNormal_ = 0,
    kDecodeConceal_ = 1,
    kDecodeFec_ = 2,
};

// Checked before a codec is created so that the log can name the unsupported rate; 44100, for
// example, is refused here.
static ZelBool IsOpusRate_(uint32_t rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// EncoderConstruct_ hands out the address of head, so this cast holds only while head is the first
// member of the plug-in.
static ZelOpusEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelOpusEncoderPlugIn*>(e);
}

// DecoderConstruct_ likewise returns the address of head, which therefore has to stay at offset
// zero.
static ZelOpusDecoderPlugIn* Decoder_(ZelMediaDecoder* d)
{
    return reinterpret_cast<ZelOpusDecoderPlugIn*>(d);
}

static ZelMediaFormat Format_(const char* code)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, code);
    return format;
}

/* ---- encoder ---- */

ZelBool ZelOpusEncoderPluginConstructOpus(ZelOpusEncoderPlugIn* e)
{
    // Runs at construction and again after a channel change, so it takes rate, channel count, bit
    // rate and complexity from the fields. Only a failed create is fatal; a refused setting is
    // logged and the codec goes on with its own value for it.
    int error = 0;
    e->encoder =
        opus_encoder_create((opus_int32)e->sampleRate, (int)e->channels, OPUS_APPLICATION_VOIP, &error);
    if (e->encoder == NULL)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to create Opus encoder with error %d", error);
        return ZEL_FALSE;
    }
    if (opus_encoder_ctl(e->encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_SIGNAL request failed");
    // currentBitRate is 24000 at first and later the rate read back after encoding, so a rebuilt
    // codec starts where the former one stopped.
    if (opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->currentBitRate)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_BITRATE request failed");
    if (opus_encoder_ctl(e->encoder, OPUS_SET_VBR(1)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_VBR request failed");
    if (opus_encoder_ctl(e->encoder, OPUS_SET_INBAND_FEC(1)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_INBAND_FEC request failed");
    if (opus_encoder_ctl(e->encoder, OPUS_SET_COMPLEXITY((opus_int32)e->complexity)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_COMPLEXITY request failed");
    if (opus_encoder_ctl(e->encoder, OPUS_SET_PACKET_LOSS_PERC(0)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_PACKET_LOSS_PERC request failed");
    if (opus_encoder_ctl(e->encoder, OPUS_SET_VBR_CONSTRAINT(1)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_VBR_CONSTRAINT request failed");
    // With DTX on, the codec marks silence by results of at most two bytes, which the encode step
    // keeps off the wire.
    if (opus_encoder_ctl(e->encoder, OPUS_SET_DTX(1)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_DTX request failed");
    return ZEL_TRUE;
}

// Builds output buffer, codec, repacketizer and wire frame in this order, the last three each only
// if the steps before succeeded. On failure the parts that exist are released and NULL is
// returned, leaving the memory of e to the caller.
ZelOpusEncoderPlugIn* ZelOpusEncoderPlugInConstruct(ZelOpusEncoderPlugIn* e, const ZelSharedPtr* media,
                                                    void* sender, void* context, ZelAllocator* allocator)
{
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    if (medium == NULL ||
        ZelMediaEncoderConstruct(&e->head, media, ZelOpusEncoderPlugInGetOps(), sender) == NULL)
        return NULL;
    e->allocator = allocator;
    e->encoder = NULL;
    e->currentBitRate = 24000;
    e->complexity = 5;
    e->targetBitRate = 0;
    e->lastPacketSamples = 0;
    e->silentSamples = 0;
    e->sendPacket = ZEL_TRUE;
    // The first packet sent starts a talk spurt and so carries the marker.
    e->markerPending = ZEL_TRUE;
    e->hostContext = context;
    if (ZelDataBufferConstruct(&e->output, kOutputBytes_, allocator) == NULL)
    {
        ZelMediaEncoderDestruct(&e->head);
        return NULL;
    }
    ZelBool ok = ZEL_TRUE;
    if (medium->channels != 1 && medium->channels != 2)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Opus encoder can't work with %u channels.", medium->channels);
        ok = ZEL_FALSE;
    }
    else if (!IsOpusRate_(medium->clockRate))
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Opus encoder can't work with sample rate: %u.", medium->clockRate);
        ok = ZEL_FALSE;
    }
    /* Always mono at first: the encoder follows the channel count of the frames it gets. */
    e->channels = 1;
    e->sampleRate = medium->clockRate;
    e->packetInterval = 40;
    // Samples of the whole packet over all channels; with one channel at 16000 Hz this is 640, and
    // the float wire frame below needs 640 * 4 = 2560 bytes.
    e->samplesPerPacket = e->sampleRate * 40 / 1000;
    ZelMediaFormat fl32 = Format_("fl32");
    ok = ok && ZelOpusEncoderPluginConstructOpus(e);
    ZelBool repacketizer =
        ok && ZelAudioFrameRepacketizerConstruct(&e->repacketizer, &fl32, e->sampleRate, e->channels,
                                                 e->packetInterval, allocator) != NULL;
    ZelBool wire = repacketizer && ZelAudioFrameConstruct(&e->wireFrame, &fl32, NULL, e->samplesPerPacket * 4,
                                                          e->samplesPerPacket, e->sampleRate, e->channels,
                                                          NULL, allocator) != NULL;
    // wire can only be true when every step before it succeeded, so this single test covers them
    // all; the other flags tell which parts there are to undo.
    if (!wire)
    {
        if (repacketizer)
            ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
        if (e->encoder != NULL)
            opus_encoder_destroy(e->encoder);
        ZelDataBufferDestruct(&e->output);
        ZelMediaEncoderDestruct(&e->head);
        return NULL;
    }
    // Stands until the first frame arrives; SendFrame_ then stores the real time for the idle test
    // in GetBitRateRange_.
    e->lastInputTime = INT64_MAX;
    // Nothing below clears these two flags once they are set, so a plug-in that runs into such a
    // failure refuses all later frames.
    e->invalid = ZEL_FALSE;
    e->repacketizerInvalid = ZEL_FALSE;
    return e;
}

static ZelMediaEncoder* EncoderConstruct_(void*, const ZelSharedPtr* media, void* sender, void* context,
                                          ZelAllocator* allocator)
{
    ZelOpusEncoderPlugIn* e = ZelAudioPlugInNew<ZelOpusEncoderPlugIn>(
        allocator, [&](ZelOpusEncoderPlugIn* r)
        { return ZelOpusEncoderPlugInConstruct(r, media, sender, context, allocator); });
    return e != NULL ? &e->head : NULL;
}

// The repacketizer is skipped when a failed rebuild has already torn it down, and the codec when
// its own rebuild failed. The object's memory goes last, since the allocator is read from it.
static void EncoderDestruct_(ZelMediaEncoder* encoder)
{
    ZelOpusEncoderPlugIn* e = Encoder_(encoder);
    ZelAudioFrameDestruct(&e->wireFrame);
    if (!e->repacketizerInvalid)
        ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
    if (e->encoder != NULL)
        opus_encoder_destroy(e->encoder);
    ZelDataBufferDestruct(&e->output);
    ZelMediaEncoderDestruct(&e->head);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(ZelOpusEncoderPlugIn));
}

// Encodes one frame into the plug-in's output buffer and reports through sendPacket whether the
// result is worth sending. The next call writes into the same buffer. NULL means that the buffer
// could not be had or the sample format is unknown.
static const ZelDataBuffer* ZelOpusEncoderPlugInEncode_(ZelOpusEncoderPlugIn* e, const ZelAudioFrame* frame)
{
    uint32_t channels = ZelAudioFrameGetNumberOfChannels(frame);
    // Opus counts samples per channel: 1280 interleaved stereo samples make a frame size of 640.
    // The fallback to 1 avoids a division by zero.
    int frameSize = (int)(ZelAudioFrameGetNumberOfSamples(frame) / (channels != 0 ? channels : 1));
    if (!ZelDataBufferEnsureExclusiveCapacity(&e->output, kOutputBytes_, e->allocator))
        return NULL;
    e->sendPacket = ZEL_FALSE;
    const ZelMediaFormat* format = ZelAudioFrameGetFormat(frame);
    opus_int32 result;
    if (format->code == Format_("fl32").code)
        result = opus_encode_float(e->encoder, static_cast<const float*>(ZelAudioFrameGetBuffer(frame)),
                                   frameSize, e->output.data, (opus_int32)kOutputBytes_);
    else if (format->code == Format_("in16").code)
        result = opus_encode(e->encoder, static_cast<const opus_int16*>(ZelAudioFrameGetBuffer(frame)),
                             frameSize, e->output.data, (opus_int32)kOutputBytes_);
    else
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "bad input format for encoding.");
        return NULL;
    }
    // A result of at most two bytes is the codec's sign that the packet need not be sent; from
    // three bytes on it holds audio.
    if (result < 0)
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Error %d while encoding.", (int)result);
    else if (result > 2)
        e->sendPacket = ZEL_TRUE;
    else
        e->markerPending = ZEL_TRUE; /* a DTX packet: the next one sent starts a talk spurt */
    if (result >= 0 && (uint32_t)result <= ZelDataBufferGetCapacity(&e->output))
        ZelDataBufferSetSize(&e->output, (uint32_t)result);
    // Read back because the codec may settle on a rate other than the one asked for;
    // GetNominalBitRate_ reports this value.
    opus_int32 rate = 0;
    if (opus_encoder_ctl(e->encoder, OPUS_GET_BITRATE(&rate)) == OPUS_OK && rate > 0)
        e->currentBitRate = (uint32_t)rate;
    return &e->output;
}

/* Encodes the wire frame and hands the packet on; false only when the codec failed. */
static ZelBool EncodeAndDeliver_(ZelOpusEncoderPlugIn* e)
{
    uint32_t wireRate = ZelAudioFrameGetSampleRate(&e->wireFrame);
    uint32_t channels = ZelAudioFrameGetNumberOfChannels(&e->wireFrame);
    uint32_t samples = ZelAudioFrameGetNumberOfSamples(&e->wireFrame) / (channels != 0 ? channels : 1);
    /* The RTP clock runs on through the packets that DTX leaves out. */
    uint32_t elapsed = e->lastPacketSamples + e->silentSamples;
    // Ticks from the start of the last sent packet to this one. At 16000 Hz, with 640 samples sent
    // and then three silent packets, elapsed is 640 + 1920 = 2560 and the increment 2560 * 48000 /
    // 16000 = 7680. The product is taken in 64 bits because it would overflow 32 bits from 89479
    // samples on, about two seconds at 48000 Hz.
    uint32_t increment = wireRate != 0 ? (uint32_t)((uint64_t)elapsed * kRtpClock_ / wireRate) : 0;
    const ZelDataBuffer* packet = ZelOpusEncoderPlugInEncode_(e, &e->wireFrame);
    if (packet == NULL)
    {
        ENC_LOG_(ZEL_LOGLEVEL_DEBUG, "Opus codec return an error, not sending frame.");
        return ZEL_FALSE;
    }
    if (!e->sendPacket)
    {
        ENC_LOG_(ZEL_LOGLEVEL_DEBUG, "DTX frame not sending.");
        // Silence before the first sent packet is not counted, so that packet has an increment of
        // 0.
        if (e->lastPacketSamples != 0)
            e->silentSamples += samples;
        return ZEL_TRUE;
    }
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = increment;
    info.marker = e->markerPending;
    info.captureTime = ZelMediaFrameGetTimestamp(&e->wireFrame);
    info.protectionClass = 1;
    ZelMediaEncoderHostDeliverFrame(&e->head, packet, &info, e->hostContext, 0);
    // The state moves on only once a packet was handed over, because the next increment is
    // measured from this one.
    e->markerPending = ZEL_FALSE;
    e->lastPacketSamples = samples;
    e->silentSamples = 0;
    return ZEL_TRUE;
}

// Brings the repacketizer and the wire frame to the current interval, sample count and channels.
// If either can't be resized, invalid is set and the plug-in is finished. A failure while draining
// leaves invalid alone, and the caller then goes on with the new frame.
ZelBool ZelOpusEncoderPlugInProcessPacketIntervalChange(ZelOpusEncoderPlugIn* e)
{
    ZelBool ready = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerSetFrameInterval(&e->repacketizer, e->packetInterval, &ready))
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set repacketizer packet interval.\n");
        e->invalid = ZEL_TRUE;
        return ZEL_FALSE;
    }
    ZelMediaFormat fl32 = Format_("fl32");
    if (ZelAudioFrameReconstruct(&e->wireFrame, &fl32, e->samplesPerPacket, e->sampleRate, e->channels) ==
        ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR,
                 "unable to reconstruct wire frame mid call after change packetization rate call.");
        e->invalid = ZEL_TRUE;
        return ZEL_FALSE;
    }
    // Audio held for a longer interval may already fill shorter packets, and these have to go out
    // before new input: 30 ms held back at an interval of 40 ms can make three packets of 10 ms.
    while (ready)
    {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->repacketizer, &e->wireFrame, &ready))
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR, "unable to fill frame repacketizer.");
            return ZEL_FALSE;
        }
        if (!EncodeAndDeliver_(e))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Feeds the frame to the repacketizer and sends each packet it completes, which may be none; the
// rest waits for the next call. A change of channel count is handled first and a change of packet
// size second, because codec, repacketizer and wire frame must agree before new audio goes in.
ZelBool ZelOpusEncoderPlugInProcessFrame(ZelOpusEncoderPlugIn* e, const ZelAudioFrame* frame)
{
    // The codec is NULL here after a failed rebuild, which is not tried again.
    if (e->invalid || e->repacketizerInvalid || e->encoder == NULL)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR,
                 "invalid object flag is set on the OPUS plugin, the plugin can't encode/process data.");
        return ZEL_FALSE;
    }
    uint32_t channels = ZelAudioFrameGetNumberOfChannels(frame);
    if (channels != e->channels)
    {
        e->channels = channels;
        if (channels != 1 && channels != 2)
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR, "opus can only encode 1 or 2 channel data.");
            e->invalid = ZEL_TRUE;
            return ZEL_FALSE;
        }
        // Again the total over all channels: 40 ms at 16000 Hz goes from 640 to 1280 samples when
        // the input turns stereo.
        e->samplesPerPacket = e->packetInterval * e->sampleRate * e->channels / 1000;
        // An Opus encoder has its channel count fixed at creation, so it is replaced and not
        // adjusted.
        opus_encoder_destroy(e->encoder);
        e->encoder = NULL;
        if (!ZelOpusEncoderPluginConstructOpus(e))
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR,
                     "unable to construct opus encoder mid call after number of channels change.");
            return ZEL_FALSE;
        }
        // A rate asked for by the host takes precedence over the one read back from the former
        // codec.
        if (e->targetBitRate != 0)
            opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->targetBitRate));
        // Audio still held for the old channel count is dropped with the old repacketizer.
        ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
        ZelMediaFormat fl32 = Format_("fl32");
        if (ZelAudioFrameRepacketizerConstruct(&e->repacketizer, &fl32, e->sampleRate, e->channels,
                                               e->packetInterval, e->allocator) == NULL)
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR,
                     "unable to construct frame repacketizer mid call after number of channels change.");
            // The old one is gone and no new one exists; the flag keeps the destructor from
            // destroying it a second time.
            e->repacketizerInvalid = ZEL_TRUE;
            return ZEL_FALSE;
        }
    }
    // This is where a packet interval set earlier takes effect. The sample count alone is not
    // enough to notice a change: at 16000 Hz, 40 ms of mono and 20 ms of stereo are both 640
    // samples.
    if (ZelAudioFrameGetNumberOfSamples(&e->wireFrame) != e->samplesPerPacket ||
        ZelAudioFrameGetNumberOfChannels(&e->wireFrame) != e->channels)
    {
        if (!ZelOpusEncoderPlugInProcessPacketIntervalChange(e))
        {
            ENC_LOG_(ZEL_LOGLEVEL_WARNING, "problem processing packet interval change.");
            if (e->invalid)
                return ZEL_FALSE;
        }
    }
    ZelBool more = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerInputAudioFrame(&e->repacketizer, frame, &more))
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "problem inserting data into repacketizer.");
        return ZEL_FALSE;
    }
    // A long frame can complete several packets: 100 ms of input on an empty repacketizer at an
    // interval of 40 ms gives two and leaves 20 ms for the next call.
    while (more)
    {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->repacketizer, &e->wireFrame, &more))
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR, "problem outputting data from the repacketizer.");
            return ZEL_FALSE;
        }
        if (!EncodeAndDeliver_(e))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    ZelOpusEncoderPlugIn* e = Encoder_(encoder);
    // Stamped before the frame is processed, so input that fails to encode still counts as
    // activity.
    e->lastInputTime = ZelAudioPlugInNow();
    return ZelAudioPlugInProcessMediaFrame(frame, [e](const ZelAudioFrame* audio)
                                           { return ZelOpusEncoderPlugInProcessFrame(e, audio); });
}

// The host's rates include packet headers and the codec's do not; this is the difference between
// them. It is estimated from the length of the last packet sent, so it moves with the packet
// interval.
static uint32_t Overhead_(const ZelOpusEncoderPlugIn* e)
{
    return ZelAudioPlugInHeaderOverhead(e->sampleRate, e->lastPacketSamples);
}

// Takes a rate with headers and gives the codec what is left: with an overhead of 8000, a request
// for 32000 becomes 24000. A zero or out-of-range request leaves the present rate as it is.
void ZelOpusEncoderPlugInSetTargetBitRate(ZelOpusEncoderPlugIn* e, uint32_t bits)
{
    if (bits == 0)
        return;
    uint32_t overhead = Overhead_(e);
    // Tested before the subtraction, which is unsigned and would wrap for a smaller request.
    if (bits < overhead)
    {
        ENC_LOG_(ZEL_LOGLEVEL_WARNING,
                 "Invalid target Opus bitrate: %u, less than header overhead estimated at %u bps", bits,
                 overhead);
        return;
    }
    uint32_t net = bits - overhead;
    if (net < 500 || net > 512000)
    {
        ENC_LOG_(ZEL_LOGLEVEL_WARNING,
                 "Invalid target Opus bitrate: %u (%u including %u header overhead), accepted values are "
                 "between %u "
                 "and %u bits per second.",
                 net, bits, overhead, 500u, 512000u);
        return;
    }
    ENC_LOG_(ZEL_LOGLEVEL_INFO,
             "Opus plug-in target bit rate set to %u (%u including %u header overhead) (bps)", net, bits,
             overhead);
    // Kept so that a codec rebuilt for another channel count gets it again.
    e->targetBitRate = net;
    if (e->encoder != NULL)
        opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)net));
}

static void SetTargetBitRate_(ZelMediaEncoder* encoder, uint32_t bits)
{
    ZelOpusEncoderPlugInSetTargetBitRate(Encoder_(encoder), bits);
}

static uint32_t GetNominalBitRate_(ZelMediaEncoder* encoder)
{
    ZelOpusEncoderPlugIn* e = Encoder_(encoder);
    uint32_t rate = Overhead_(e) + e->currentBitRate;
    ENC_LOG_(ZEL_LOGLEVEL_INFO, "Opus encoder plug-in reporting nominal bit rate of %d bps", (int)rate);
    return rate;
}

// Depends on the channel count and not on the target that was set: 24000 for mono or 48000 for
// stereo, plus headers.
static uint32_t GetPreferredBitRate_(ZelMediaEncoder* encoder)
{
    ZelOpusEncoderPlugIn* e = Encoder_(encoder);
    uint32_t rate = Overhead_(e) + e->channels * 24000;
    ENC_LOG_(ZEL_LOGLEVEL_INFO, "Opus encoder plug-in reporting preferred bit rate of %d bps", (int)rate);
    return rate;
}

// An idle encoder reports a range of 0 to 0 and so claims no bandwidth; otherwise both limits
// include the headers.
static void GetBitRateRange_(ZelMediaEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    ZelOpusEncoderPlugIn* e = Encoder_(encoder);
    if (ZelAudioPlugInIsIdle(e->lastInputTime))
        *minimum = *maximum = 0;
    else
    {
        *minimum = Overhead_(e) + 6000;
        *maximum = Overhead_(e) + 512000;
    }
    ENC_LOG_(ZEL_LOGLEVEL_INFO, "Opus encoder plug-in reporting bit rate range of %d - %d bps", (int)*minimum,
             (int)*maximum);
}

// Only records the new size; repacketizer and wire frame follow in the next
// ZelOpusEncoderPlugInProcessFrame, which notices the mismatch. A refused value leaves the old
// interval in force. 60 ms of stereo at 48000 Hz gives 5760 samples.
ZelBool ZelOpusEncoderPlugInSetPacketInterval(ZelOpusEncoderPlugIn* e, uint32_t ms)
{
    if (ms != 10 && ms != 20 && ms != 40 && ms != 60)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Accepted packetization rates are 10, 20, 40, 60ms.");
        return ZEL_FALSE;
    }
    e->packetInterval = ms;
    e->samplesPerPacket = e->channels * e->sampleRate * ms / 1000;
    return ZEL_TRUE;
}

static void SetPacketInterval_(ZelMediaEncoder* encoder, uint32_t ms)
{
    ZelOpusEncoderPlugInSetPacketInterval(Encoder_(encoder), ms);
}

// Acts on the live codec at once, while a packet interval waits for the next frame.
ZelBool ZelOpusEncoderPlugInSetDiscontinuousTransmission(ZelOpusEncoderPlugIn* e, ZelBool flag)
{
    if (e->encoder == NULL || opus_encoder_ctl(e->encoder, OPUS_SET_DTX(flag ? 1 : 0)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_DTX request failed");
    return ZEL_TRUE;
}

static void SetDiscontinuousTransmission_(ZelMediaEncoder* encoder, ZelBool flag)
{
    ZelOpusEncoderPlugInSetDiscontinuousTransmission(Encoder_(encoder), flag);
}

// Looks at the single property audio-signalType. The value voice selects the speech signal type
// with DTX, and other the music type without it, so that quiet passages are sent too. A missing,
// non-string or unknown value leaves the codec untouched.
ZelBool ZelOpusEncoderPlugInSetProperties(ZelOpusEncoderPlugIn* e, const ZelProperties* properties)
{
    const ZelPropertyValue* value =
        ZelPropertiesGetValueConstCStr(const_cast<ZelProperties*>(properties), "audio-signalType");
    if (value == NULL)
        return ZEL_FALSE;
    if (value->type != ZEL_PROPERTYVALUETYPE_String)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "signalType property has to be a string.");
        return ZEL_FALSE;
    }
    const char* text = ZelStringCStr(&value->payload.stringValue);
    opus_int32 signal, dtx;
    if (strcmp(text, "voice") == 0)
    {
        signal = OPUS_SIGNAL_VOICE;
        dtx = 1;
    }
    else if (strcmp(text, "other") == 0)
    {
        signal = OPUS_SIGNAL_MUSIC;
        dtx = 0;
    }
    else
    {
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "unrecognized signalType property %s", text);
        return ZEL_FALSE;
    }
    if (e->encoder == NULL || opus_encoder_ctl(e->encoder, OPUS_SET_SIGNAL(signal)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_SIGNAL request failed");
    if (e->encoder == NULL || opus_encoder_ctl(e->encoder, OPUS_SET_DTX(dtx)) != OPUS_OK)
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "OPUS_SET_DTX request failed");
    ENC_LOG_(ZEL_LOGLEVEL_INFO, "signalType property set to %s.", text);
    return ZEL_FALSE;
}

static void SetProperties_(ZelMediaEncoder* encoder, const ZelProperties* properties)
{
    ZelOpusEncoderPlugInSetProperties(Encoder_(encoder), properties);
}

// The functions are matched by position. Some share a signature, such as SetTargetBitRate_ and
// SetPacketInterval_ or the nominal and preferred rate getters, so swapping them would still
// compile.
static const ZelMediaEncoderOps kEncoderOps_ =
    ZelAudioEncoderPlugInOps(EncoderConstruct_, EncoderDestruct_, SendFrame_, SetTargetBitRate_,
                             GetNominalBitRate_, GetPreferredBitRate_, GetBitRateRange_, SetPacketInterval_,
                             SetDiscontinuousTransmission_, SetProperties_);

const ZelMediaEncoderOps* ZelOpusEncoderPlugInGetOps(void)
{
    return &kEncoderOps_;
}

/* ---- decoder ---- */

static const char* Name_(const ZelOpusDecoderPlugIn* d)
{
    return ZelStringCStr(&d->name);
}

// The name is built first because the frame factory and later log lines use it. Any failure
// releases what was built so far and returns NULL, leaving the memory of d to the caller.
ZelOpusDecoderPlugIn* ZelOpusDecoderPlugInConstruct(ZelOpusDecoderPlugIn* d, const ZelSharedPtr* media,
                                                    void* receiver, void* context, ZelAllocator* allocator)
{
    if (ZelAudioDecoderPlugInNameConstruct(&d->name, receiver, "opus decoder plugin", allocator) == NULL)
        return NULL;
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    if (medium == NULL ||
        ZelMediaDecoderConstruct(&d->head, media, ZelOpusDecoderPlugInGetOps(), receiver) == NULL)
    {
        ZelStringDestruct(&d->name);
        return NULL;
    }
    d->allocator = allocator;
    d->receiver = receiver;
    d->hostContext = context;
    d->started = ZEL_FALSE;
    d->nextSequence = 0;
    d->nextTimestamp = 0;
    d->decoder = NULL;
    d->factoryValid = ZEL_FALSE;
    d->channels = medium->channels;
    d->sampleRate = medium->clockRate;
    ZelBool ok = ZEL_TRUE;
    if (d->channels != 1 && d->channels != 2)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Opus decoder can't work with %u channels.", d->channels);
        ok = ZEL_FALSE;
    }
    else if (!IsOpusRate_(d->sampleRate))
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Opus decoder can't work with sample rate: %u.", d->sampleRate);
        ok = ZEL_FALSE;
    }
    if (ok)
    {
        int error = 0;
        d->decoder = opus_decoder_create((opus_int32)d->sampleRate, (int)d->channels, &error);
        if (d->decoder == NULL)
        {
            DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to create Opus with error %d", error);
            ok = ZEL_FALSE;
        }
    }
    if (ok)
    {
        // A first guess of 10 ms, 960 samples for stereo at 48000 Hz; the decode step replaces the
        // factory when a packet turns out to have another length.
        d->factorySamples = d->channels * d->sampleRate * 10 / 1000;
        ZelMediaFormat fl32 = Format_("fl32");
        ok = ZelAudioFrameFactoryConstruct(&d->frameFactory, d->sampleRate, d->channels, &fl32,
                                           d->factorySamples, Name_(d), allocator) != NULL;
        d->factoryValid = ok;
    }
    if (!ok)
    {
        if (d->decoder != NULL)
            opus_decoder_destroy(d->decoder);
        ZelMediaDecoderDestruct(&d->head);
        ZelStringDestruct(&d->name);
        return NULL;
    }
    return d;
}

static ZelMediaDecoder* DecoderConstruct_(void*, const ZelSharedPtr* media, void* receiver, void* context,
                                          ZelAllocator* allocator)
{
    ZelOpusDecoderPlugIn* d = ZelAudioPlugInNew<ZelOpusDecoderPlugIn>(
        allocator, [&](ZelOpusDecoderPlugIn* r)
        { return ZelOpusDecoderPlugInConstruct(r, media, receiver, context, allocator); });
    return d != NULL ? &d->head : NULL;
}

static void DecoderDestruct_(ZelMediaDecoder* decoder)
{
    ZelOpusDecoderPlugIn* d = Decoder_(decoder);
    if (d->factoryValid)
        ZelAudioFrameFactoryDestruct(&d->frameFactory);
    ZelStringDestruct(&d->name);
    // Needs no test for NULL: construction fails without a decoder, and nothing replaces it later.
    opus_decoder_destroy(d->decoder);
    ZelMediaDecoderDestruct(&d->head);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(ZelOpusDecoderPlugIn));
}

// Losses are left uncounted when there is no receiver or when a frame callback is installed.
static ZelBool CountsForHost_(ZelOpusDecoderPlugIn* d)
{
    return d->receiver != NULL && !ZelMediaDecoderHostHasFrameCallback(&d->head);
}

// The timestamp is handed on with the 48 kHz clock it counts in, not with the decoder's sample
// rate.
static ZelBool ZelOpusDecoderPlugInDeliver_(ZelOpusDecoderPlugIn* d, ZelSharedPtr* frame, uint32_t timestamp)
{
    return ZelAudioDecoderPlugInDeliver(&d->head, static_cast<ZelClientReceiver*>(d->receiver), frame, timestamp,
                                        kRtpClock_, ZEL_TRUE, d->hostContext);
}

// Makes one frame by the given method and delivers it; false means that nothing was delivered. For
// concealment the payload only tells the duration, on the assumption that a lost packet was as
// long as the one received after it.
static ZelBool ZelOpusDecoderPlugInDecode_(ZelOpusDecoderPlugIn* d, const uint8_t* payload, uint32_t length,
                                           uint32_t timestamp, int method, ZelBool discontinuity)
{
    // Counted per channel at the decoder's rate: a 20 ms packet is 320 at 16000 Hz, and 640 floats
    // for stereo. An error code is negative and must not get through to be used as a size.
    int frameSize = opus_packet_get_nb_samples(payload, (opus_int32)length, (opus_int32)d->sampleRate);
    if (frameSize <= 0)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to decode stream for %s with error %d", Name_(d), frameSize);
        return ZEL_FALSE;
    }
    uint32_t samples = (uint32_t)frameSize * d->channels;
    // The factory is built for one frame size, so another packet length replaces it. factoryValid
    // is tested too because a failed replacement leaves factorySamples at its old value.
    if (samples != d->factorySamples || !d->factoryValid)
    {
        if (d->factoryValid)
            ZelAudioFrameFactoryDestruct(&d->frameFactory);
        ZelMediaFormat fl32 = Format_("fl32");
        if (ZelAudioFrameFactoryConstruct(&d->frameFactory, d->sampleRate, d->channels, &fl32, samples,
                                          Name_(d), d->allocator) == NULL)
        {
            d->factoryValid = ZEL_FALSE;
            DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Decoder: %s, unable to construct frame factory.", Name_(d));
            return ZEL_FALSE;
        }
        d->factorySamples = samples;
        d->factoryValid = ZEL_TRUE;
    }
    ZelAudioFrame* pooled = ZelAudioFrameFactoryGetFrame(&d->frameFactory);
    if (pooled == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Decoder: %s, unable to get frame from frame factory.", Name_(d));
        return ZEL_FALSE;
    }
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructCopy(&frame, pooled) == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Decoder: %s, unable to construct copy frame.", Name_(d));
        return ZEL_FALSE;
    }
    // From here on, each way out has to destruct the frame.
    float* pcm = static_cast<float*>(ZelAudioFrameGetBuffer(&frame));
    int result;
    switch (method)
    {
    case kDecodeNormal_:
        result = opus_decode_float(d->decoder, payload, (opus_int32)length, pcm, frameSize, 0);
        break;
    case kDecodeConceal_:
        // A NULL payload makes Opus extrapolate the frame from its own state.
        result = opus_decode_float(d->decoder, NULL, (opus_int32)length, pcm, frameSize, 0);
        break;
    case kDecodeFec_:
        // The last argument asks for the redundant copy of the frame before this packet and not
        // for the packet's own audio; Opus conceals instead if there is no such copy.
        result = opus_decode_float(d->decoder, payload, (opus_int32)length, pcm, frameSize, 1);
        break;
    default:
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Unknown decode method for %s.", Name_(d));
        ZelAudioFrameDestruct(&frame);
        return ZEL_FALSE;
    }
    if (result < 0)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to decode stream for %s with error %d", Name_(d), result);
        ZelAudioFrameDestruct(&frame);
        return ZEL_FALSE;
    }
    ZelAudioFrameSetDiscontinuityBit(&frame, discontinuity);
    ZelOpusDecoderPlugInDeliver_(d, &frame, timestamp);
    ZelAudioFrameDestruct(&frame);
    return ZEL_TRUE;
}

// Rebuilt frames go out without the discontinuity bit, since they are there to close the gap.
static ZelBool ZelOpusDecoderPlugInConceal_(ZelOpusDecoderPlugIn* d, const uint8_t* payload, uint32_t length,
                                            uint32_t timestamp, int method)
{
    if (ZelOpusDecoderPlugInDecode_(d, payload, length, timestamp, method, ZEL_FALSE))
        return ZEL_TRUE;
    DEC_LOG_(ZEL_LOGLEVEL_INFO, "Unable to conceal packet for %s", Name_(d));
    return ZEL_FALSE;
}

// Fills the gap before a received packet, oldest frame first, because the decoder's state has to
// move forward in stream order; the caller decodes the packet itself afterwards. One failure does
// not stop the rest, and the number of frames rebuilt is returned.
uint32_t ZelOpusDecoderPlugInRecoverMissingFrames(ZelOpusDecoderPlugIn* d, const uint8_t* payload,
                                                  uint32_t length, uint32_t timestamp, uint32_t gap)
{
    // The same duration in two units: n at the decoder's rate for the log, perPacket in RTP ticks
    // for the timestamps.
    int n = opus_packet_get_nb_samples(payload, (opus_int32)length, (opus_int32)d->sampleRate);
    int perPacket = opus_packet_get_nb_samples(payload, (opus_int32)length, (opus_int32)kRtpClock_);
    if (perPacket <= 0)
        return 0;
    uint32_t L = (uint32_t)perPacket;
    /* At most half a second of audio is recreated. */
    uint32_t count = gap < 24000 / L ? gap : 24000 / L;
    // With 20 ms packets L is 960 and the limit 24000 / 960 = 25, so of a gap of 40 only the 25
    // packets nearest to the received one are rebuilt.
    uint32_t recovered = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // With timestamp 9600, L 960 and count 3 this gives 6720, 7680 and 8640; the first two are
        // concealed and the third uses the redundancy. A gap of one goes straight to the
        // redundancy.
        uint32_t at = timestamp - (count - i) * L;
        DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Concealing %d samples with timestamp:%u", Name_(d), n, at);
        /* The packet just before the received one is rebuilt from the redundancy it carries. */
        int method = i + 1 < count ? kDecodeConceal_ : kDecodeFec_;
        if (ZelOpusDecoderPlugInConceal_(d, payload, length, at, method))
        {
            ++recovered;
            if (CountsForHost_(d))
                ZelMediaDecoderHostCountConcealed(&d->head, 1);
        }
    }
    DEC_LOG_(ZEL_LOGLEVEL_WARNING,
             "%s %u packets missing, attempted to conceal %u, successfully concealed %u.", Name_(d), gap,
             count, recovered);
    return recovered;
}

// Decides by sequence number and timestamp whether a packet is late, follows a loss or starts
// afresh, and then decodes it. A marker restarts the tracking and skips both the late check and
// the rebuilding. Returns false for a dropped packet or a failed decode.
ZelBool ZelOpusDecoderPlugInReceiveFrame(ZelOpusDecoderPlugIn* d, const ZelRtpHeader* header,
                                         const ZelSharedPtr* packet)
{
    if (header == NULL)
        return ZEL_FALSE;
    ZelBool marked = header->marker != 0;
    if (marked)
        DEC_LOG_(ZEL_LOGLEVEL_DEBUG, "%s discontinuity bit set", Name_(d));
    uint32_t gap = 0;
    if (d->started && !marked)
    {
        // The cast keeps the distance right across the 16-bit wrap: expecting 65535 and receiving
        // 1 gives 2. A packet from the past comes out large, so expecting 10 and receiving 9 gives
        // 65535 and is dropped, as is a repeat of the last packet.
        gap = (uint16_t)(header->sequenceNumber - d->nextSequence);
        if (gap >= 0x8000)
        {
            DEC_LOG_(ZEL_LOGLEVEL_WARNING,
                     "%s Dropping an out of order packet: expected next RTP sequence number %u, received %u",
                     Name_(d), d->nextSequence, header->sequenceNumber);
            return ZEL_FALSE;
        }
    }
    // Saved because the tracking state moves on before the packet's duration is known.
    const ZelBool wasStarted = d->started;
    const uint16_t wasSequence = d->nextSequence;
    const uint32_t wasTimestamp = d->nextTimestamp;
    if (!d->started || marked)
    {
        d->started = ZEL_TRUE;
        d->nextSequence = header->sequenceNumber;
        // Makes the expected timestamp below equal to the packet's own, so a first packet can't be
        // taken for a jump in time.
        d->nextTimestamp = header->timestamp;
        gap = 0;
    }
    d->nextSequence = (uint16_t)(header->sequenceNumber + 1);
    const uint8_t* payload = NULL;
    uint32_t length = 0;
    if (!ZelAudioPlugInGetPacket(packet, &payload, &length))
        return ZEL_FALSE;
    /* The timing below divides by the packet's duration: a packet without one changes nothing. */
    int samples = length != 0
                      ? opus_packet_get_nb_samples(payload, (opus_int32)length, (opus_int32)kRtpClock_)
                      : OPUS_INVALID_PACKET;
    if (samples <= 0)
    {
        DEC_LOG_(ZEL_LOGLEVEL_WARNING, "%s Dropping a packet of %u bytes without a readable duration (%d)",
                 Name_(d), length, samples);
        // With the state put back, the packet counts as lost: if 100 is unreadable and 101
        // follows, the gap is 1 and 100 is rebuilt from 101.
        d->started = wasStarted;
        d->nextSequence = wasSequence;
        d->nextTimestamp = wasTimestamp;
        return ZEL_FALSE;
    }
    uint32_t L = (uint32_t)samples;
    // Where this packet should lie if the missing ones were as long as it is: a next timestamp of
    // 9600, a gap of 2 and L 960 give 11520. A later timestamp means that time has passed which
    // the sequence numbers do not account for, as after a pause in sending.
    uint32_t expected = d->nextTimestamp + gap * L;
    /* Compared as a signed distance: an unsigned comparison misses a gap that spans the 32-bit timestamp
       wrap, and takes a packet from just before the wrap for a huge gap. */
    if (!marked && (int32_t)(header->timestamp - expected) > 0)
    {
        DEC_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "%s: based on rtp timestamps is missing %u packets not reflected in the sequence numbers. "
                 "Setting "
                 "marker bit.",
                 Name_(d), (header->timestamp - expected) / L);
        // From here on the packet is treated as a new start: the gap is not filled and the decoded
        // frame gets the discontinuity bit.
        marked = ZEL_TRUE;
    }
    d->nextTimestamp = header->timestamp + L;
    // The host is told the whole gap, even the part beyond the half-second limit, while concealed
    // packets are counted one by one as they succeed.
    if (gap > 0 && !marked)
    {
        if (CountsForHost_(d))
            ZelMediaDecoderHostCountRecovered(&d->head, gap);
        ZelOpusDecoderPlugInRecoverMissingFrames(d, payload, length, header->timestamp, gap);
    }
    return ZelOpusDecoderPlugInDecode_(d, payload, length, header->timestamp, kDecodeNormal_, marked);
}

static ZelBool Decode_(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    return ZelOpusDecoderPlugInReceiveFrame(Decoder_(decoder), header, packet);
}

static const ZelMediaDecoderOps kDecoderOps_ =
    ZelAudioDecoderPlugInOps(DecoderConstruct_, DecoderDestruct_, Decode_, NULL);

const ZelMediaDecoderOps* ZelOpusDecoderPlugInGetOps(void)
{
    return &kDecoderOps_;
}

/* ---- module ---- */

static int32_t gModuleCount_ = 0;

// Start and stop work on the same counter, and the start also passes the category table that the
// log macros index.
ZelBool ZelOpusPlugInInitialize(void)
{
    return ZelAudioPlugInModuleStart(gCategories_, sizeof(gCategories_) / sizeof(gCategories_[0]),
                                     &gModuleCount_);
}

void ZelOpusPlugInUninitialize(void)
{
    ZelAudioPlugInModuleStop(&gModuleCount_);
}
