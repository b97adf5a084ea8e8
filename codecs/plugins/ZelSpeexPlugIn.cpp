/*
 * Adapts the Speex library to the media encoder and decoder plug-in interfaces, for mono 16-bit
 * audio at 8, 16 or 32 kHz. On the sending side, audio is gathered into packet-sized wire frames,
 * cut into codec frames and encoded into one bit store, which goes to the host as a packet once
 * Speex asks for transmission. On the receiving side, sequence numbers and timestamps tell late
 * packets, losses and silences apart; short losses are concealed before the packet that revealed
 * them is decoded. Each plug-in object carries its codec state from one frame to the next, so
 * frames and packets must go through it in order. The two ops getters hand out the function
 * tables, and module start and stop share one counter.
 */
#include "codecs/plugins/ZelSpeexPlugIn.h"

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/plugins/ZelAudioPlugIn.h"

#include <new>

// The order matters: the two log macros below pick their category by index, 1 for the encoder and
// 2 for the decoder.
static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelSpeexPlugIn", "Plug-in for Speex audio"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelSpeexEncoderPlugIn", "Plug-in for Speex audio encoder"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelSpeexDecoderPlugIn", "Plug-in for Speex audio decoder"),
};

#define ENC_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[1]), __VA_ARGS__)
#define DEC_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[2]), __VA_ARGS__)

// Size of the encoder's output block, and the limit against which held back silence frames are
// checked before each packet is encoded.
static const uint32_t kOutputBytes_ = 4000;
/* Above the largest codec frame of any mode and quality (ultra-wideband peaks near 111 bytes). */
static const uint32_t kMaxCodecFrameBytes_ = 128;

// Picks the Speex mode from the clock rate: narrowband, wideband or ultra-wideband. Any other
// rate, such as 48000, gives NULL, and both constructors then refuse the medium.
static const SpeexMode* Mode_(uint32_t rate)
{
    switch (rate)
    {
    case 8000:
        return speex_lib_get_mode(SPEEX_MODEID_NB);
    case 16000:
        return speex_lib_get_mode(SPEEX_MODEID_WB);
    case 32000:
        return speex_lib_get_mode(SPEEX_MODEID_UWB);
    default:
        return NULL;
    }
}

// The cast works only while head sits at offset zero of the plug-in, because the construct
// callback hands out &e->head and the other callbacks turn that pointer back into the whole
// object. The decoder's cast below rests on the same layout.
static ZelSpeexEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelSpeexEncoderPlugIn*>(e);
}

static ZelSpeexDecoderPlugIn* Decoder_(ZelMediaDecoder* d)
{
    return reinterpret_cast<ZelSpeexDecoderPlugIn*>(d);
}

// The sample format must stay 16-bit integer, since the frame buffers are cast to spx_int16_t for
// Speex.
static ZelMediaFormat In16_(void)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "in16");
    return format;
}

/* ---- encoder ---- */

ZelSpeexEncoderPlugIn* ZelSpeexEncoderPlugInConstruct(ZelSpeexEncoderPlugIn* e, const ZelSharedPtr* media,
                                                      void* sender, void* context, ZelAllocator* allocator)
{
    // Nothing else exists yet if this step fails, so it can return without any undo.
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    if (medium == NULL ||
        ZelMediaEncoderConstruct(&e->head, media, ZelSpeexEncoderPlugInGetOps(), sender) == NULL)
        return NULL;
    e->allocator = allocator;
    e->hostContext = context;
    e->currentBitRate = 0;
    e->targetBitRate = 0;
    e->sendPacket = ZEL_FALSE;
    e->lastPacketSamples = 0;
    e->pendingSamples = 0;
    e->invalid = ZEL_FALSE;
    // Must be NULL before the channel and rate checks: a refused medium skips speex_encoder_init,
    // and the test on this field further down is what stops the construction.
    e->encoder = NULL;
    if (ZelDataBufferConstruct(&e->output, kOutputBytes_, allocator) == NULL)
    {
        ZelMediaEncoderDestruct(&e->head);
        return NULL;
    }
    // Each stage value means that everything up to that step exists: 1 the bit store, 2 the Speex
    // encoder, 3 and 4 the two repacketizers, 5 the codec frame. The output buffer and the head
    // are outside the count because they exist on every path from here on.
    int stage = 0; /* what was built, for the undo below */
    ZelMediaFormat in16 = In16_();
    e->channels = medium->channels;
    e->sampleRate = medium->clockRate;
    e->mode = Mode_(e->sampleRate);
    if (e->channels != 1)
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Speex encoder can't work with %u channels.", e->channels);
    else if (e->mode == NULL)
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Speex encoder can't work with sample rate: %u.", e->sampleRate);
    else
    {
        e->quality = 8;
        e->packetInterval = 40;
        speex_bits_init(&e->bits);
        stage = 1;
        e->encoder = speex_encoder_init(e->mode);
    }
    if (e->encoder != NULL)
    {
        stage = 2;
        // The tuning value is the packet loss, in percent, that Speex should expect.
        spx_int32_t frameSize = 0, quality = e->quality, tuning = 20;
        speex_encoder_ctl(e->encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
        // All three modes come to 20 ms: 160 samples at 8000, 320 at 16000 and 640 at 32000. For
        // 16000 that is 320 * 1000 / 16000 = 20, and samplesPerFrame below turns it back into 320.
        e->codecFrameDuration = (uint32_t)frameSize * 1000 / e->sampleRate;
        speex_encoder_ctl(e->encoder, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(e->encoder, SPEEX_SET_PLC_TUNING, &tuning);
        e->samplesPerFrame = e->codecFrameDuration * e->sampleRate / 1000;
        // With the initial 40 ms interval at 16000 Hz this is 640 samples, which is two codec
        // frames per packet.
        e->samplesPerPacket = e->packetInterval * e->sampleRate / 1000;
        if (ZelAudioFrameRepacketizerConstruct(&e->frameRepacketizer, &in16, e->sampleRate, e->channels,
                                               e->codecFrameDuration, allocator) != NULL)
            stage = 3;
    }
    if (stage == 3 && ZelAudioFrameRepacketizerConstruct(&e->packetRepacketizer, &in16, e->sampleRate,
                                                         e->channels, e->packetInterval, allocator) != NULL)
        stage = 4;
    if (stage == 4 &&
        ZelAudioFrameConstruct(&e->codecFrame, &in16, NULL, e->samplesPerFrame * 4, e->samplesPerFrame,
                               e->sampleRate, e->channels, NULL, allocator) != NULL)
        stage = 5;
    if (stage == 5 &&
        ZelAudioFrameConstruct(&e->wireFrame, &in16, NULL, e->samplesPerPacket * 4, e->samplesPerPacket,
                               e->sampleRate, e->channels, NULL, allocator) != NULL)
    {
        // Stands in until the first input frame; SendFrame_ then replaces it with the current
        // time, which the idle test in GetBitRateRange_ reads.
        e->lastInputTime = INT64_MAX;
        return e;
    }
    // Undo in reverse order of construction. A stage of 5 here means that the wire frame was the
    // step that failed, so it is not destructed.
    if (stage >= 5)
        ZelAudioFrameDestruct(&e->codecFrame);
    if (stage >= 4)
        ZelAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
    if (stage >= 3)
        ZelAudioFrameRepacketizerDestruct(&e->frameRepacketizer);
    if (stage >= 2)
        speex_encoder_destroy(e->encoder);
    if (stage >= 1)
        speex_bits_destroy(&e->bits);
    ZelDataBufferDestruct(&e->output);
    ZelMediaEncoderDestruct(&e->head);
    return NULL;
}

// Allocates the plug-in and runs the constructor on it. The same allocator is kept in the object,
// because EncoderDestruct_ has to return the memory through it with the same size.
static ZelMediaEncoder* EncoderConstruct_(void*, const ZelSharedPtr* media, void* sender, void* context,
                                          ZelAllocator* allocator)
{
    ZelSpeexEncoderPlugIn* e = ZelAudioPlugInNew<ZelSpeexEncoderPlugIn>(
        allocator, [&](ZelSpeexEncoderPlugIn* r)
        { return ZelSpeexEncoderPlugInConstruct(r, media, sender, context, allocator); });
    return e != NULL ? &e->head : NULL;
}

// Expects a fully constructed encoder, as it releases every part without checking stages; a
// half-built one is undone inside the constructor instead.
static void EncoderDestruct_(ZelMediaEncoder* encoder)
{
    ZelSpeexEncoderPlugIn* e = Encoder_(encoder);
    ZelAudioFrameDestruct(&e->wireFrame);
    ZelAudioFrameDestruct(&e->codecFrame);
    ZelAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
    ZelAudioFrameRepacketizerDestruct(&e->frameRepacketizer);
    speex_encoder_destroy(e->encoder);
    speex_bits_destroy(&e->bits);
    ZelDataBufferDestruct(&e->output);
    ZelMediaEncoderDestruct(&e->head);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(ZelSpeexEncoderPlugIn));
}

// Encodes the current wire frame and appends the result to the bit store, then writes the whole
// store, older held back frames included, into the output buffer. It sets sendPacket but delivers
// nothing itself; the callers check the flag and call DeliverPacket_. NULL means failure, and the
// returned buffer still belongs to the plug-in.
static const ZelDataBuffer* ZelSpeexEncoderPlugInEncode_(ZelSpeexEncoderPlugIn* e)
{
    // Done for every packet because DeliverPacket_ has handed the previous contents of this buffer
    // to the host. Failing here leaves the repacketizer and the bit store untouched.
    if (!ZelDataBufferEnsureExclusiveCapacity(&e->output, kOutputBytes_, e->allocator))
        return NULL;
    ZelBool ready = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerInputAudioFrame(&e->frameRepacketizer, &e->wireFrame, &ready))
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to input frame to repacketizer.");
        return NULL;
    }
    /* Frames held back under DTX are written before this packet's; when they would no longer fit the
       block they are dropped whole, and their samples still count in the next timestamp advance. */
    uint32_t frames = e->samplesPerFrame != 0 ? e->samplesPerPacket / e->samplesPerFrame : 0;
    // The store is non-empty here only if an earlier packet was encoded but not delivered. At 40
    // ms there are 2 frames, so up to 256 bytes are reserved and anything held above 3744 bytes is
    // dropped; at 80 ms the limit is 3488.
    uint32_t held = (uint32_t)speex_bits_nbytes(&e->bits);
    if (held != 0 && held + frames * kMaxCodecFrameBytes_ > kOutputBytes_)
    {
        ENC_LOG_(ZEL_LOGLEVEL_INFO, "Dropping %u bytes of held back silence frames.", held);
        speex_bits_reset(&e->bits);
    }
    // Cleared once per packet and set by any codec frame in it, so a single frame worth sending
    // makes the whole packet go out.
    e->sendPacket = ZEL_FALSE;
    while (ready)
    {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->frameRepacketizer, &e->codecFrame, &ready))
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to output frame from the repacketizer.");
            return NULL;
        }
        uint32_t channels = ZelAudioFrameGetNumberOfChannels(&e->codecFrame);
        // Counts samples per channel, and counts silence frames too, so that the timestamps keep
        // pace with real time while nothing is sent.
        e->pendingSamples += ZelAudioFrameGetNumberOfSamples(&e->codecFrame) / (channels != 0 ? channels : 1);
        // Speex returns 0 when discontinuous transmission finds that the frame need not be sent.
        // Its bits are in the store all the same and leave with the next delivered packet.
        if (speex_encode_int(e->encoder, static_cast<spx_int16_t*>(ZelAudioFrameGetBuffer(&e->codecFrame)),
                             &e->bits) != 0)
            e->sendPacket = ZEL_TRUE;
    }
    // Writing does not empty the store. Only a delivery or the drop above resets it, which is how
    // undelivered frames carry over to the next packet.
    int n = speex_bits_write(&e->bits, reinterpret_cast<char*>(e->output.data), (int)kOutputBytes_);
    if (n >= 0 && (uint32_t)n <= ZelDataBufferGetCapacity(&e->output))
        ZelDataBufferSetSize(&e->output, (uint32_t)n);
    spx_int32_t rate = 0;
    speex_encoder_ctl(e->encoder, SPEEX_GET_BITRATE, &rate);
    // A rate that is not positive is ignored, so the last known one stays in use for the bit rate
    // reports.
    if (rate > 0)
        e->currentBitRate = rate;
    return &e->output;
}

// Hands the encoded bytes to the host and starts a new packet. The timestamp increment is the
// length of the packet before this one. At 16000 Hz and 40 ms, the first packet has increment 0;
// if the second interval is silent and held, the third leaves with both, 1280 samples, and
// increment 640; the packet after that gets 1280.
static void DeliverPacket_(ZelSpeexEncoderPlugIn* e)
{
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = e->lastPacketSamples;
    info.captureTime = ZelMediaFrameGetTimestamp(&e->wireFrame);
    info.protectionClass = 1;
    ZelMediaEncoderHostDeliverFrame(&e->head, &e->output, &info, e->hostContext, 0);
    // Has to follow the delivery and go together with the two counter updates: bits left in the
    // store would be sent twice, and a counter left alone would shift the timestamps that follow.
    speex_bits_reset(&e->bits);
    e->lastPacketSamples = e->pendingSamples;
    e->pendingSamples = 0;
}

// Applies a packet interval that was set earlier, by changing the repacketizer first and then the
// wire frame that it fills. If either change fails, the two may disagree on size, so the encoder
// is marked invalid and ProcessFrame refuses all later input. A failure while draining returns
// false without that mark.
ZelBool ZelSpeexEncoderPlugInProcessPacketIntervalChange(ZelSpeexEncoderPlugIn* e)
{
    ZelBool ready = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerSetFrameInterval(&e->packetRepacketizer, e->packetInterval, &ready))
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set repacketizer packet interval.\n");
        e->invalid = ZEL_TRUE;
        return ZEL_FALSE;
    }
    ZelMediaFormat in16 = In16_();
    if (ZelAudioFrameReconstruct(&e->wireFrame, &in16, e->samplesPerPacket, e->sampleRate, e->channels) ==
        ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR,
                 "unable to reconstruct wire frame mid call after change packetization rate call.");
        e->invalid = ZEL_TRUE;
        return ZEL_FALSE;
    }
    // Audio already buffered can be enough for packets of the new size. With 60 ms waiting and a
    // change from 80 to 20 ms, three packets are ready at once and must leave before new input is
    // added.
    while (ready)
    {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->packetRepacketizer, &e->wireFrame, &ready))
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR, "unable to fill frame repacketizer.");
            return ZEL_FALSE;
        }
        if (ZelSpeexEncoderPlugInEncode_(e) == NULL)
            return ZEL_FALSE;
        if (e->sendPacket)
            DeliverPacket_(e);
    }
    return ZEL_TRUE;
}

// Main encoding path: applies a pending interval change, adds the input to the packet
// repacketizer, then encodes each full wire frame and delivers it if wanted. Input shorter than a
// packet just stays buffered and returns true; longer input can yield several packets.
ZelBool ZelSpeexEncoderPlugInProcessFrame(ZelSpeexEncoderPlugIn* e, const ZelAudioFrame* frame)
{
    if (e->invalid)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR,
                 "invalid object flag is set on the SPEEX plugin, the plugin can't encode/process data.");
        return ZEL_FALSE;
    }
    // The wire frame keeps the size of the interval in use, while samplesPerPacket holds the
    // requested one, so a difference is the sign that SetPacketInterval was called since.
    if (ZelAudioFrameGetNumberOfSamples(&e->wireFrame) != e->samplesPerPacket)
    {
        if (!ZelSpeexEncoderPlugInProcessPacketIntervalChange(e))
        {
            ENC_LOG_(ZEL_LOGLEVEL_WARNING, "problem processing packet interval change.");
            // Only an invalid encoder stops here. After a lesser failure the sizes already match
            // again, so the new frame is still processed.
            if (e->invalid)
                return ZEL_FALSE;
        }
    }
    ZelBool ready = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerInputAudioFrame(&e->packetRepacketizer, frame, &ready))
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to input frame to repacketizer.");
        return ZEL_FALSE;
    }
    while (ready)
    {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->packetRepacketizer, &e->wireFrame, &ready))
        {
            ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to output frame from repacketizer.");
            return ZEL_FALSE;
        }
        if (ZelSpeexEncoderPlugInEncode_(e) == NULL)
            return ZEL_FALSE;
        if (e->sendPacket)
            DeliverPacket_(e);
    }
    return ZEL_TRUE;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    ZelSpeexEncoderPlugIn* e = Encoder_(encoder);
    // Recorded before encoding, so that input counts as activity even when discontinuous
    // transmission sends nothing or encoding fails.
    e->lastInputTime = ZelAudioPlugInNow();
    return ZelAudioPlugInProcessMediaFrame(frame, [e](const ZelAudioFrame* audio)
                                           { return ZelSpeexEncoderPlugInProcessFrame(e, audio); });
}

static void SetTargetBitRate_(ZelMediaEncoder* encoder, uint32_t bits)
{
    Encoder_(encoder)->targetBitRate = bits;
}

// Codec bit rate plus the packet header overhead for the current packet length. It is 0 when the
// last encoded packet was held back, and also before the first one.
static uint32_t Rate_(const ZelSpeexEncoderPlugIn* e)
{
    if (!e->sendPacket)
        return 0;
    return ZelAudioPlugInHeaderOverhead(e->sampleRate, e->lastPacketSamples) + (uint32_t)e->currentBitRate;
}

static uint32_t GetBitRate_(ZelMediaEncoder* encoder)
{
    return Rate_(Encoder_(encoder));
}

// Minimum and maximum are the same: the present rate, or 0 when no input has come for long enough
// to count as idle.
static void GetBitRateRange_(ZelMediaEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    ZelSpeexEncoderPlugIn* e = Encoder_(encoder);
    *minimum = *maximum = ZelAudioPlugInIsIdle(e->lastInputTime) ? 0 : Rate_(e);
}

// Accepts multiples of the 20 ms codec frame, so a packet always holds whole frames; a refused
// value leaves the old interval in force. Only the two fields change here, for example 960 samples
// for 60 ms at 16000 Hz. The buffers follow on the next input frame, between packets.
ZelBool ZelSpeexEncoderPlugInSetPacketInterval(ZelSpeexEncoderPlugIn* e, uint32_t ms)
{
    if (ms != 20 && ms != 40 && ms != 60 && ms != 80)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Accepted packetization rates are 20, 40, 60, 80ms.");
        return ZEL_FALSE;
    }
    e->packetInterval = ms;
    e->samplesPerPacket = e->channels * e->sampleRate * ms / 1000;
    return ZEL_TRUE;
}

static void SetPacketInterval_(ZelMediaEncoder* encoder, uint32_t ms)
{
    ZelSpeexEncoderPlugInSetPacketInterval(Encoder_(encoder), ms);
}

// With the flag on, speex_encode_int may report frames that need no sending, which is what starts
// the holding back in the encode step.
ZelBool ZelSpeexEncoderPlugInSetDiscontinuousTransmission(ZelSpeexEncoderPlugIn* e, ZelBool flag)
{
    spx_int32_t value = flag ? 1 : 0;
    return speex_encoder_ctl(e->encoder, SPEEX_SET_DTX, &value) == 0;
}

static void SetDiscontinuousTransmission_(ZelMediaEncoder* encoder, ZelBool flag)
{
    ZelSpeexEncoderPlugInSetDiscontinuousTransmission(Encoder_(encoder), flag);
}

// Tunes the encoder for the "audio-signalType" property, "voice" or "other". A missing property, a
// value that is not a string or an unknown word returns before any Speex setting is touched.
ZelBool ZelSpeexEncoderPlugInSetProperties(ZelSpeexEncoderPlugIn* e, const ZelProperties* properties)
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
    spx_int32_t tuning, bitRate;
    if (strcmp(text, "voice") == 0)
    {
        e->quality = 8;
        tuning = 20;
        bitRate = 29600;
    }
    else if (strcmp(text, "other") == 0)
    {
        e->quality = 10;
        tuning = 0;
        bitRate = 42200;
    }
    else
    {
        ENC_LOG_(ZEL_LOGLEVEL_WARNING, "unrecognized signalType property %s", text);
        return ZEL_FALSE;
    }
    spx_int32_t quality = e->quality;
    speex_encoder_ctl(e->encoder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(e->encoder, SPEEX_SET_PLC_TUNING, &tuning);
    // Speex meets a bit rate request by choosing the highest quality that stays within it, so this
    // call has to come last and has the final say over the quality set above.
    speex_encoder_ctl(e->encoder, SPEEX_SET_BITRATE, &bitRate);
    ENC_LOG_(ZEL_LOGLEVEL_INFO, "signalType property set to %s.", text);
    return ZEL_FALSE;
}

static void SetProperties_(ZelMediaEncoder* encoder, const ZelProperties* properties)
{
    ZelSpeexEncoderPlugInSetProperties(Encoder_(encoder), properties);
}

static const ZelMediaEncoderOps kEncoderOps_ = ZelAudioEncoderPlugInOps(
    EncoderConstruct_, EncoderDestruct_, SendFrame_, SetTargetBitRate_, GetBitRate_, GetBitRate_,
    GetBitRateRange_, SetPacketInterval_, SetDiscontinuousTransmission_, SetProperties_);

const ZelMediaEncoderOps* ZelSpeexEncoderPlugInGetOps(void)
{
    return &kEncoderOps_;
}

/* ---- decoder ---- */

static const char* Name_(const ZelSpeexDecoderPlugIn* d)
{
    return ZelStringCStr(&d->name);
}

ZelSpeexDecoderPlugIn* ZelSpeexDecoderPlugInConstruct(ZelSpeexDecoderPlugIn* d, const ZelSharedPtr* media,
                                                      void* receiver, void* context, ZelAllocator* allocator)
{
    // The name comes first because the log messages and the frame factory use it; on failure it is
    // therefore released last.
    if (ZelAudioDecoderPlugInNameConstruct(&d->name, receiver, "speex decoder plugin", allocator) == NULL)
        return NULL;
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    if (medium == NULL ||
        ZelMediaDecoderConstruct(&d->head, media, ZelSpeexDecoderPlugInGetOps(), receiver) == NULL)
    {
        ZelStringDestruct(&d->name);
        return NULL;
    }
    d->allocator = allocator;
    d->receiver = receiver;
    d->hostContext = context;
    d->nextSequence = 0;
    d->nextTimestamp = 0;
    d->started = ZEL_FALSE;
    // As in the encoder, NULL here lets a refused channel count or rate fall through to the undo
    // code.
    d->decoder = NULL;
    d->channels = medium->channels;
    d->sampleRate = medium->clockRate;
    d->mode = Mode_(d->sampleRate);
    int stage = 0;
    if (d->channels != 1)
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "speex decoder can't work with %u channels.", d->channels);
    else if (d->mode == NULL)
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Speex decoder can't work with sample rate: %u.", d->sampleRate);
    else
    {
        speex_bits_init(&d->bits);
        stage = 1;
        d->decoder = speex_decoder_init(d->mode);
    }
    if (d->decoder != NULL)
    {
        stage = 2;
        spx_int32_t frameSize = 0;
        // The frame size must be positive, since samplesPerFrame is later used as a divisor when
        // missing frames are counted.
        if (speex_decoder_ctl(d->decoder, SPEEX_GET_FRAME_SIZE, &frameSize) == 0 && frameSize > 0)
        {
            d->frameSize = frameSize;
            d->samplesPerFrame = (uint32_t)frameSize * d->channels;
            ZelMediaFormat in16 = In16_();
            if (ZelAudioFrameFactoryConstruct(&d->frameFactory, d->sampleRate, d->channels, &in16,
                                              d->samplesPerFrame, Name_(d), allocator) != NULL)
            {
                d->decodedTimestamp = 0;
                d->concealOffset = 0;
                return d;
            }
        }
    }
    if (stage >= 2)
        speex_decoder_destroy(d->decoder);
    if (stage >= 1)
        speex_bits_destroy(&d->bits);
    ZelMediaDecoderDestruct(&d->head);
    ZelStringDestruct(&d->name);
    return NULL;
}

static ZelMediaDecoder* DecoderConstruct_(void*, const ZelSharedPtr* media, void* receiver, void* context,
                                          ZelAllocator* allocator)
{
    ZelSpeexDecoderPlugIn* d = ZelAudioPlugInNew<ZelSpeexDecoderPlugIn>(
        allocator, [&](ZelSpeexDecoderPlugIn* r)
        { return ZelSpeexDecoderPlugInConstruct(r, media, receiver, context, allocator); });
    return d != NULL ? &d->head : NULL;
}

static void DecoderDestruct_(ZelMediaDecoder* decoder)
{
    ZelSpeexDecoderPlugIn* d = Decoder_(decoder);
    // The factory was given the text of the name, so it goes before the name does.
    ZelAudioFrameFactoryDestruct(&d->frameFactory);
    ZelStringDestruct(&d->name);
    speex_decoder_destroy(d->decoder);
    speex_bits_destroy(&d->bits);
    ZelMediaDecoderDestruct(&d->head);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(ZelSpeexDecoderPlugIn));
}

// Loss counts are reported only when there is an owning receiver and the host has no frame
// callback installed.
static ZelBool CountsForHost_(ZelSpeexDecoderPlugIn* d)
{
    return d->receiver != NULL && !ZelMediaDecoderHostHasFrameCallback(&d->head);
}

static void Deliver_(ZelSpeexDecoderPlugIn* d, ZelAudioFrame* frame, uint32_t timestamp)
{
    /* A frame concealed more than 80 ms before the packet that revealed the loss is not speech. */
    ZelBool speech = d->concealOffset <= d->sampleRate * 80 / 1000;
    ZelAudioDecoderPlugInDeliver(&d->head, static_cast<ZelClientReceiver*>(d->receiver), frame, timestamp,
                                 d->sampleRate, speech, d->hostContext);
}

// Builds a copy of a pooled frame in the caller's storage. After true the caller must destruct
// that frame on every path; after false there is nothing to destruct.
static ZelBool TakeFrame_(ZelSpeexDecoderPlugIn* d, ZelAudioFrame* frame)
{
    ZelAudioFrame* pooled = ZelAudioFrameFactoryGetFrame(&d->frameFactory);
    if (pooled == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "unable to get frame from factory");
        return ZEL_FALSE;
    }
    if (ZelAudioFrameConstructCopy(frame, pooled) == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "unable to construct copy audio frame");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Runs in two ways. With conceal set it produces exactly one frame and ignores payload and length;
// otherwise it decodes frames until the packet is used up. Timestamps advance by one codec frame
// each: a 40 ms packet at 16000 Hz with timestamp 3200 delivers frames at 3200 and 3520 and leaves
// decodedTimestamp at 3840.
static ZelBool ZelSpeexDecoderPlugInDecode_(ZelSpeexDecoderPlugIn* d, const uint8_t* payload, uint32_t length,
                                            uint32_t timestamp, ZelBool conceal, ZelBool discontinuity)
{
    ZelAudioFrame frame;
    if (conceal)
    {
        if (!TakeFrame_(d, &frame))
            return ZEL_FALSE;
        // Without a bit store Speex extrapolates from its own state, so this must run in playing
        // order, before the next real packet is decoded.
        speex_decode_int(d->decoder, NULL, static_cast<spx_int16_t*>(ZelAudioFrameGetBuffer(&frame)));
        Deliver_(d, &frame, timestamp);
        ZelAudioFrameDestruct(&frame);
        d->concealOffset -= d->samplesPerFrame;
        return ZEL_TRUE;
    }
    speex_bits_reset(&d->bits);
    speex_bits_read_from(&d->bits, reinterpret_cast<const char*>(payload), (int)length);
    for (;;)
    {
        // The frame is taken before it is known whether the packet holds another one, so the last
        // one taken is normally released unused.
        if (!TakeFrame_(d, &frame))
            return ZEL_FALSE;
        int before = speex_bits_remaining(&d->bits);
        int result =
            speex_decode_int(d->decoder, &d->bits, static_cast<spx_int16_t*>(ZelAudioFrameGetBuffer(&frame)));
        // Frames delivered before the corruption stay delivered, but decodedTimestamp is not
        // moved, so it still marks the end of the last packet that decoded fully.
        if (result == -2)
        {
            DEC_LOG_(ZEL_LOGLEVEL_WARNING, "%s Corrupt Stream", Name_(d));
            ZelAudioFrameDestruct(&frame);
            return ZEL_FALSE;
        }
        /* A frame that reads no bits would repeat for ever: the packet ends there too. */
        if (result == -1 || speex_bits_remaining(&d->bits) >= before)
        {
            ZelAudioFrameDestruct(&frame);
            // By now timestamp is the end of the last delivered frame, the point from which the
            // next loss is measured.
            d->decodedTimestamp = timestamp;
            return ZEL_TRUE;
        }
        ZelAudioFrameSetDiscontinuityBit(&frame, discontinuity);
        Deliver_(d, &frame, timestamp);
        ZelAudioFrameDestruct(&frame);
        timestamp += d->samplesPerFrame;
    }
}

// Fills the space between the end of the last decoded packet and the given timestamp, oldest frame
// first. At 16000 Hz with decodedTimestamp 3200 and timestamp 4160, n is 3 and offset 960, giving
// frames at 3200, 3520 and 3840. Returns how many were concealed.
uint32_t ZelSpeexDecoderPlugInRecoverMissingFrames(ZelSpeexDecoderPlugIn* d, uint32_t timestamp)
{
    // Unsigned arithmetic keeps this right across a timestamp wrap. A timestamp before
    // decodedTimestamp becomes a huge count, which the loop below turns away.
    uint32_t n = (timestamp - d->decodedTimestamp) / d->samplesPerFrame;
    uint32_t offset = n * d->samplesPerFrame;
    uint32_t recovered = 0;
    // A space of more than four frames is not concealed at all, not even in part: five missing
    // frames give no pass through the loop.
    while (n >= 1 && n <= 4)
    {
        // Set anew on each pass, because the decode step lowers it only when it succeeds.
        d->concealOffset = offset;
        DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Concealing %d samples with timestamp:%u", Name_(d),
                 (int)d->samplesPerFrame, timestamp - offset);
        if (ZelSpeexDecoderPlugInDecode_(d, NULL, 0, timestamp - offset, ZEL_TRUE, ZEL_FALSE))
        {
            ++recovered;
            if (CountsForHost_(d))
                ZelMediaDecoderHostCountConcealed(&d->head, 1);
        }
        else
            DEC_LOG_(ZEL_LOGLEVEL_INFO, "Unable to conceal packet for %s", Name_(d));
        offset -= d->samplesPerFrame;
        n -= 1;
    }
    // Real frames are delivered with offset 0, which marks them as speech.
    d->concealOffset = 0;
    return recovered;
}

// Takes one packet: sorts out its place in the sequence, conceals a short loss before it if there
// is one, then decodes it. A missing header, a late packet or an unreadable payload returns false.
ZelBool ZelSpeexDecoderPlugInReceiveFrame(ZelSpeexDecoderPlugIn* d, const ZelRtpHeader* header,
                                          const ZelSharedPtr* packet)
{
    if (header == NULL)
        return ZEL_FALSE;
    ZelBool marked = header->marker != 0;
    if (marked)
        DEC_LOG_(ZEL_LOGLEVEL_DEBUG, "%s marker bit set", Name_(d));
    uint32_t gap = 0;
    if (d->started)
    {
        // The 16-bit cast handles the sequence wrap: expecting 65535 and getting 1 gives a gap of
        // 2. Results from 0x8000 up mean that the packet lies behind; a repeat of the last packet
        // gives 65535 and is dropped with no state changed.
        gap = (uint16_t)(header->sequenceNumber - d->nextSequence);
        if (gap >= 0x8000)
        {
            DEC_LOG_(ZEL_LOGLEVEL_WARNING, "%s Dropping an out of order packet, current/last: %u/%u",
                     Name_(d), header->sequenceNumber, d->nextSequence);
            return ZEL_FALSE;
        }
    }
    else
    {
        // The first packet defines the starting point, so it shows no gap and nothing before it is
        // concealed.
        d->started = ZEL_TRUE;
        d->nextSequence = header->sequenceNumber;
        d->decodedTimestamp = header->timestamp;
        d->concealOffset = 0;
        d->nextTimestamp = header->timestamp;
    }
    // Moved on before the payload is read, so a packet with an unreadable payload still counts as
    // arrived and does not look lost to the next one.
    d->nextSequence = (uint16_t)(header->sequenceNumber + 1);
    const uint8_t* payload = NULL;
    uint32_t length = 0;
    if (!ZelAudioPlugInGetPacket(packet, &payload, &length))
        return ZEL_FALSE;
    // Where the timestamp would stand if the lost packets alone explained the jump: 3520 with a
    // gap of 2 at 16000 Hz gives 4160. The signed difference below keeps the comparison working
    // when timestamps wrap.
    uint32_t expected = d->nextTimestamp + gap * d->samplesPerFrame;
    if (!marked && (int32_t)(header->timestamp - expected) > 0)
    {
        DEC_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "%s: based on rtp timestamps is missing %u packets not reflected in the sequence numbers. "
                 "Setting "
                 "marker bit.",
                 Name_(d), (header->timestamp - expected) / d->samplesPerFrame);
        marked = ZEL_TRUE;
    }
    d->nextTimestamp = header->timestamp + d->samplesPerFrame;
    // A marked packet follows a break in the stream, so the space before it is left empty, even if
    // sequence numbers are missing.
    if (gap > 0 && !marked)
    {
        if (CountsForHost_(d))
            ZelMediaDecoderHostCountRecovered(&d->head, gap);
        // Must come before the decode below, which overwrites decodedTimestamp and moves the Speex
        // state past the lost frames.
        uint32_t recovered = ZelSpeexDecoderPlugInRecoverMissingFrames(d, header->timestamp);
        DEC_LOG_(ZEL_LOGLEVEL_WARNING,
                 "%s Missing %u packets, expected/received timestamp: %u/%u/%u, attempted to recover %u, "
                 "recovered %u",
                 Name_(d), gap, d->decodedTimestamp, header->timestamp,
                 header->timestamp - d->decodedTimestamp, gap < 4 ? gap : 4, recovered);
    }
    // The marked flag becomes the discontinuity bit on every frame delivered from this packet.
    return ZelSpeexDecoderPlugInDecode_(d, payload, length, header->timestamp, ZEL_FALSE, marked);
}

static ZelBool Decode_(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    return ZelSpeexDecoderPlugInReceiveFrame(Decoder_(decoder), header, packet);
}

static const ZelMediaDecoderOps kDecoderOps_ =
    ZelAudioDecoderPlugInOps(DecoderConstruct_, DecoderDestruct_, Decode_, NULL);

const ZelMediaDecoderOps* ZelSpeexDecoderPlugInGetOps(void)
{
    return &kDecoderOps_;
}

/* ---- module ---- */

static int32_t gModuleCount_ = 0;

// Passes the log categories and the shared module counter to the common start routine;
// ZelSpeexPlugInUninitialize works on the same counter, so the two calls belong in pairs.
ZelBool ZelSpeexPlugInInitialize(void)
{
    return ZelAudioPlugInModuleStart(gCategories_, sizeof(gCategories_) / sizeof(gCategories_[0]),
                                     &gModuleCount_);
}

void ZelSpeexPlugInUninitialize(void)
{
    ZelAudioPlugInModuleStop(&gModuleCount_);
}
