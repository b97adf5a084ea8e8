/*
 * Carries several consecutive audio frames in each RTP packet, so that a receiver can fill in lost
 * packets from the ones that follow. The encoder cuts input into fixed-length frames, keeps as
 * many as it has inner encoders, and gathers their output through CollectBlock_ into one RED
 * payload. The decoder splits a payload into blocks, works out from the sequence gap which are
 * still needed, and passes each to the matching inner decoder under a rebuilt RTP header. Inner
 * codecs come from the owning sender or receiver, or else from the codec table in the plug-in
 * context.
 */
#include "codecs/plugins/ZelRedPlugIn.h"

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Ice/ZelConnection.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/plugins/ZelAudioPlugIn.h"

#include <new>
#include <strings.h>

// The order matters: ENC_LOG_ picks entry 1 and DEC_LOG_ entry 2 by index. The whole array is
// handed over when the module starts.
static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRedPlugIn", "Redundant (RED) plug-in"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRedEncoderPlugIn", "Redundant (RED) Encoder plug-in"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRedDecoderPlugIn", "Redundant (RED) Decoder plug-in"),
};

#define ENC_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[1]), __VA_ARGS__)
#define DEC_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[2]), __VA_ARGS__)

static ZelRedEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelRedEncoderPlugIn*>(e);
}

static ZelRedDecoderPlugIn* Decoder_(ZelMediaDecoder* d)
{
    return reinterpret_cast<ZelRedDecoderPlugIn*>(d);
}

// The comparison ignores case, so "RED" and "red" both match. A missing medium simply does not
// match, which lets the constructors pass in whatever the shared pointer holds.
static ZelBool IsRedMedium_(const ZelMedia* medium)
{
    return medium != NULL && strcasecmp(ZelStringCStr(&medium->encodingName), "red") == 0;
}

// Gives the log lines a valid string even when the binding holds no medium, since %s must not be
// given a null pointer.
static const char* MediumName_(const ZelSharedPtr* media)
{
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    return medium != NULL ? ZelStringCStr(&medium->encodingName) : "";
}

// The cast is unchecked, so it holds only for a plug-in that was given a ZelRedPlugInContext. The
// callers turn to it only when there is no owning sender or receiver.
static ZelRedPlugInContext* Context_(void* context)
{
    return static_cast<ZelRedPlugInContext*>(context);
}

/* ---- encoder ---- */

/* Where an inner encoder delivers instead of the sender: one block of the packet being built. */
static int32_t CollectBlock_(ZelMediaEncoder* inner, const ZelDataBuffer* packet,
                          const ZelEncodedFrameInfo* info, void* context)
{
    // This is the RED encoder itself: ZelRedEncoderAddEncoder passes it as the context when it
    // builds an inner encoder, and SendRedPacket_ passes it directly when it reuses a block.
    ZelRedEncoderPlugIn* e = static_cast<ZelRedEncoderPlugIn*>(context);
    uint8_t payloadType = 255;
    if (e->head.owner != NULL)
        payloadType = ZelMediaEncoderHostGetPayloadType(inner);
    else if (e->hostContext != NULL && e->collecting < ZEL_RED_MAX_BINDINGS)
        payloadType = Context_(e->hostContext)->payloadTypes[e->collecting];
    uint32_t already = (uint32_t)ZelVectorSize(&e->blocks.blocks);
    // Blocks arrive oldest first, so the number already collected tells how far this one lies
    // behind the newest. With depth 3 and an increment of 1920 the offsets are 3840, 1920 and 0.
    // The comparison keeps the unsigned subtraction from wrapping if more blocks than depth
    // arrive.
    uint32_t offset = already + 1 <= e->depth ? (e->depth - already - 1) * info->timestampIncrement : 0;
    const ZelBool added = ZelRedRtpAddBlock(&e->blocks, payloadType, (uint16_t)offset, packet);
    // Each block overwrites the marker, so the packet goes out with that of the last block
    // collected, which belongs to the newest frame.
    e->marker = info->marker;
    return added ? (int32_t)packet->size : 0;
}

// Asks the owning sender when there is one and otherwise looks the encoding name up in the
// context's codec table. The binding must hold a medium; ZelRedEncoderAddEncoder checks that
// before calling.
static const ZelMediaEncoderOps* FindEncoder_(ZelRedEncoderPlugIn* e, const ZelSharedPtr* binding,
                                              void** context)
{
    if (e->head.owner != NULL)
        return ZelClientSenderFindEncoder(static_cast<ZelClientSender*>(e->head.owner), binding, context);
    if (e->hostContext == NULL || Context_(e->hostContext)->codecTable == NULL)
        return NULL;
    return ZelCodecTableGetEncoder(Context_(e->hostContext)->codecTable,
                                   &ZelSharedPtr_ZelMediaGet(binding)->encodingName, context);
}

// Adds one level of redundancy: the new inner encoder takes the next position, and depth is both
// the number of inner encoders and the number of frames per packet. The allocator, owner, host
// context and sample rate must already be set, because the lookup and the construction read them.
ZelBool ZelRedEncoderAddEncoder(ZelRedEncoderPlugIn* e, void* host, const ZelSharedPtr* binding)
{
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(binding);
    void* context = NULL;
    const ZelMediaEncoderOps* ops = medium != NULL ? FindEncoder_(e, binding, &context) : NULL;
    if (ops == NULL)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "No encoder plug-in registered for binding %s", MediumName_(binding));
        return ZEL_FALSE;
    }
    // All inner encoders share one repacketizer and one timestamp scale, so a binding with another
    // clock rate could not be given correct frame lengths or block offsets.
    if (medium->clockRate != e->sampleRate)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "RED Sample Rate of %u does not match %u %s encoder", e->sampleRate,
                 medium->clockRate, MediumName_(binding));
        return ZEL_FALSE;
    }
    if (e->depth >= ZEL_RED_MAX_BINDINGS)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder construct failure for binding %s", MediumName_(binding));
        return ZEL_FALSE;
    }
    ZelMediaEncoder* inner = ops->Construct(host, binding, e->head.owner, e, e->allocator);
    if (inner == NULL)
    {
        ENC_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder construct failure for binding %s", MediumName_(binding));
        return ZEL_FALSE;
    }
    /* Built with this encoder as its codec context, the inner one delivers here with it. */
    inner->deliveryCallback = CollectBlock_;
    e->innerEncoders[e->depth++] = inner;
    return ZEL_TRUE;
}

// Drops the references taken at construction. Setting depth to 0 keeps a second call from
// releasing them again, and it also serves a constructor that stopped halfway through the
// bindings.
static void ReleaseInnerEncoders_(ZelRedEncoderPlugIn* e)
{
    for (uint32_t i = 0; i < e->depth; ++i)
        ZelMediaEncoderRelease(e->innerEncoders[i]);
    e->depth = 0;
}

static ZelMediaEncoder* EncoderConstruct_(void* host, const ZelSharedPtr* media, void* sender, void* context,
                                          ZelAllocator* allocator)
{
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    if (!IsRedMedium_(medium))
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRedEncoderPlugIn));
    if (memory == NULL)
        return NULL;
    ZelRedEncoderPlugIn* e = new (memory) ZelRedEncoderPlugIn;
    if (ZelMediaEncoderConstruct(&e->head, media, ZelRedEncoderPlugInGetOps(), sender) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRedEncoderPlugIn));
        return NULL;
    }
    // These fields come before the loop over the bindings, since ZelRedEncoderAddEncoder and
    // FindEncoder_ depend on them.
    e->allocator = allocator;
    e->hostContext = context;
    e->historyCount = 0;
    e->depth = 0;
    e->targetBitRate = 0;
    e->hasSpareFrame = ZEL_FALSE;
    e->marker = 0;
    e->collecting = 0;
    e->sampleRate = medium->clockRate;
    ZelRedRtpConstruct(&e->blocks, allocator);
    ZelRedRtpConstruct(&e->previousBlocks, allocator);
    ZelBool ok = ZEL_TRUE;
    for (uint32_t i = 0; ok && i < ZelVectorSize(&medium->associatedFormats); ++i)
        ok = ZelRedEncoderAddEncoder(e, host, &medium->associatedFormats.begin[i]);
    // An empty list of associated formats leaves ok true, so the depth is tested as well: without
    // an inner encoder there would be nothing to put in a packet.
    ok = ok && e->depth > 0;
    e->packetInterval = 40;
    // Samples in one 40 ms frame: 48000 Hz gives 1920, and 8000 Hz gives 320. The same number is
    // the timestamp step between neighbouring blocks.
    e->samplesPerPacket = e->sampleRate * 40 / 1000;
    /* "in16": the one format every inner encoder takes (PCMU refuses any other). */
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    // The repacketizer is built last and only if all else succeeded. That is why the cleanup below
    // does not destroy it: whenever this branch is taken, there is none.
    if (!ok || ZelAudioFrameRepacketizerConstruct(&e->repacketizer, &in16, e->sampleRate, 1,
                                                  e->packetInterval, allocator) == NULL)
    {
        ReleaseInnerEncoders_(e);
        ZelRedRtpDestruct(&e->previousBlocks);
        ZelRedRtpDestruct(&e->blocks);
        ZelMediaEncoderDestruct(&e->head);
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRedEncoderPlugIn));
        return NULL;
    }
    return &e->head;
}

static void EncoderDestruct_(ZelMediaEncoder* encoder)
{
    ZelRedEncoderPlugIn* e = Encoder_(encoder);
    if (e->hasSpareFrame)
        ZelAudioFrameDestruct(&e->spareFrame);
    ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
    for (uint32_t i = 0; i < e->historyCount; ++i)
        ZelAudioFrameDestruct(&e->history[i]);
    ReleaseInnerEncoders_(e);
    ZelRedRtpDestruct(&e->previousBlocks);
    ZelRedRtpDestruct(&e->blocks);
    ZelMediaEncoderDestruct(&e->head);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(ZelRedEncoderPlugIn));
}

/* The spare frame when no one else holds it, else a new one. */
static ZelBool TakeWireFrame_(ZelRedEncoderPlugIn* e, ZelAudioFrame* out)
{
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    if (e->hasSpareFrame)
    {
        // Cleared first, because the frame is about to change hands: it either moves to the caller
        // by plain struct copy or is destroyed. Leaving the flag set would have the same frame
        // destroyed twice.
        e->hasSpareFrame = ZEL_FALSE;
        if (ZelAudioFrameReconstruct(&e->spareFrame, &in16, e->samplesPerPacket, e->sampleRate, 1) !=
            ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
        {
            *out = e->spareFrame;
            return ZEL_TRUE;
        }
        ZelAudioFrameDestruct(&e->spareFrame);
    }
    // Mono 16-bit audio, so the buffer takes two bytes per sample: 1920 samples need 3840 bytes.
    return ZelAudioFrameConstruct(out, &in16, NULL, e->samplesPerPacket * 2, e->samplesPerPacket,
                                  e->sampleRate, 1, NULL, e->allocator) != NULL;
}

// Builds one packet from a full history, with inner encoder i responsible for history[i], the
// oldest frame first. Blocks that the previous packet already encoded are copied; the rest go
// through their inner encoder, whose output comes back through CollectBlock_ during the SendFrame
// call.
static ZelBool SendRedPacket_(ZelRedEncoderPlugIn* e, ZelTime captureTime)
{
    for (uint32_t i = 0; i < e->depth; ++i)
    {
        // CollectBlock_ reads this position to pick the payload type when there is no sender, so
        // it must be set before the inner encoder runs.
        e->collecting = i;
        ZelMediaEncoder* inner = e->innerEncoders[i];
        /* The frame at position i was at position i + 1 in the previous packet: its encoding is reused. */
        const ZelRedRtpBlock* previous =
            i + 1 < ZelVectorSize(&e->previousBlocks.blocks) ? &e->previousBlocks.blocks.begin[i + 1] : NULL;
        uint8_t payloadType = 255;
        if (e->head.owner != NULL)
            payloadType = ZelMediaEncoderHostGetPayloadType(inner);
        else if (e->hostContext != NULL)
            payloadType = Context_(e->hostContext)->payloadTypes[i];
        // Reuse is right only if this position would carry the same payload type. With two
        // bindings of one type, block 0 is a copy and just the newest frame is encoded; with two
        // different types, the older frame is encoded again by the encoder for its new position.
        if (previous != NULL && previous->payloadType == payloadType)
        {
            ZelEncodedFrameInfo info = {};
            info.timestampIncrement = e->samplesPerPacket;
            CollectBlock_(inner, &previous->data, &info, e);
            continue;
        }
        // The extra reference keeps the inner encoder alive until its call has returned.
        ZelMediaEncoderHold(inner);
        ZelBool sent = inner->ops->SendFrame(inner, &e->history[i]);
        ZelMediaEncoderRelease(inner);
        if (!sent)
        {
            // Both sets have to go. Leftover blocks would shift the offsets of the next packet,
            // and the old packet's blocks would no longer be exactly one position ahead of the
            // history. The next packet then encodes all its frames afresh.
            ZelRedRtpClearBlocks(&e->blocks);
            ZelRedRtpClearBlocks(&e->previousBlocks);
            return ZEL_FALSE;
        }
    }
    const ZelDataBuffer* payload = ZelRedRtpEncodeToBuf(&e->blocks, e->depth);
    if (payload == NULL)
        return ZEL_FALSE;
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = e->samplesPerPacket;
    info.marker = e->marker;
    info.captureTime = captureTime;
    info.protectionClass = 1;
    ZelMediaEncoderHostDeliverFrame(&e->head, payload, &info, e->hostContext, 0);
    // Saved after delivery as the source for the next packet's reuse. The working set is then
    // emptied, because CollectBlock_ derives offsets from the number of blocks in it.
    ZelRedRtpAssign(&e->previousBlocks, &e->blocks);
    ZelRedRtpClearBlocks(&e->blocks);
    return ZEL_TRUE;
}

// Feeds the input to the repacketizer and takes out wire frames while it has them ready. Input
// length and packet length are therefore independent: a short frame may send nothing, and a long
// one may send several packets, all with the same capture time.
static ZelBool ProcessFrame_(ZelRedEncoderPlugIn* e, const ZelAudioFrame* frame, ZelTime captureTime)
{
    ZelBool ready = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerInputAudioFrame(&e->repacketizer, frame, &ready))
        return ZEL_FALSE;
    while (ready)
    {
        ZelAudioFrame wire;
        if (!TakeWireFrame_(e, &wire))
            return ZEL_FALSE;
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->repacketizer, &wire, &ready))
        {
            ZelAudioFrameDestruct(&wire);
            return ZEL_FALSE;
        }
        // The history owns the frame from here on. For a moment it can hold depth + 1 frames, so
        // the array needs one slot more than the depth.
        e->history[e->historyCount++] = wire;
        if (e->historyCount < e->depth)
            return ZEL_TRUE; /* nothing goes out until the history is full */
        if (e->historyCount > e->depth)
        {
            if (e->hasSpareFrame)
                ZelAudioFrameDestruct(&e->spareFrame);
            // The oldest frame is not destroyed but set aside for TakeWireFrame_. With depth 2 and
            // frames A, B, C, the arrival of C makes A the spare, moves B and C down, and sends B
            // and C.
            e->spareFrame = e->history[0];
            e->hasSpareFrame = ZEL_TRUE;
            for (uint32_t i = 1; i < e->historyCount; ++i)
                e->history[i - 1] = e->history[i];
            --e->historyCount;
        }
        if (!SendRedPacket_(e, captureTime))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    return ZelAudioPlugInProcessMediaFrame(
        frame, [encoder](const ZelAudioFrame* audio)
        { return ProcessFrame_(Encoder_(encoder), audio, ZelMediaFrameGetTimestamp(audio)); });
}

static void SetTargetBitRate_(ZelMediaEncoder* encoder, uint32_t bits)
{
    Encoder_(encoder)->targetBitRate = bits;
}

// A sum, because each packet carries one block per inner encoder. Two PCMU encoders at 89600 each
// are reported as 179200.
static uint32_t GetNominalBitRate_(ZelMediaEncoder* encoder)
{
    ZelRedEncoderPlugIn* e = Encoder_(encoder);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < e->depth; ++i)
        sum += e->innerEncoders[i]->ops->GetNominalBitRate(e->innerEncoders[i]);
    return sum;
}

static uint32_t GetPreferredBitRate_(ZelMediaEncoder* encoder)
{
    ZelRedEncoderPlugIn* e = Encoder_(encoder);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < e->depth; ++i)
        sum += e->innerEncoders[i]->ops->GetPreferredBitRate(e->innerEncoders[i]);
    return sum;
}

static void GetBitRateRange_(ZelMediaEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    ZelRedEncoderPlugIn* e = Encoder_(encoder);
    *minimum = *maximum = 0;
    for (uint32_t i = 0; i < e->depth; ++i)
    {
        uint32_t low = 0, high = 0;
        e->innerEncoders[i]->ops->GetBitRateRange(e->innerEncoders[i], &low, &high);
        *minimum += low;
        *maximum += high;
    }
}

static const ZelMediaEncoderOps kEncoderOps_ =
    ZelAudioEncoderPlugInOps(EncoderConstruct_, EncoderDestruct_, SendFrame_, SetTargetBitRate_,
                             GetNominalBitRate_, GetPreferredBitRate_, GetBitRateRange_, NULL, NULL, NULL);

const ZelMediaEncoderOps* ZelRedEncoderPlugInGetOps(void)
{
    return &kEncoderOps_;
}

/* ---- decoder ---- */

static const char* Name_(const ZelRedDecoderPlugIn* d)
{
    return ZelStringCStr(&d->name);
}

static const ZelMediaDecoderOps* FindDecoder_(ZelRedDecoderPlugIn* d, const ZelSharedPtr* binding,
                                              void** context)
{
    if (d->receiver != NULL)
        return ZelClientReceiverFindDecoder(static_cast<ZelClientReceiver*>(d->receiver), binding, context);
    if (d->hostContext == NULL || Context_(d->hostContext)->codecTable == NULL)
        return NULL;
    return ZelCodecTableGetDecoder(Context_(d->hostContext)->codecTable,
                                   &ZelSharedPtr_ZelMediaGet(binding)->encodingName, context);
}

// The decoding counterpart of ZelRedEncoderAddEncoder, with the same lookup and clock rate rule.
// The position given here matters without a receiver, since InnerDecoder_ then matches it with the
// context's payloadTypes entry of the same index.
ZelBool ZelRedDecoderAddDecoder(ZelRedDecoderPlugIn* d, void* host, const ZelSharedPtr* binding)
{
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(binding);
    void* context = NULL;
    const ZelMediaDecoderOps* ops = medium != NULL ? FindDecoder_(d, binding, &context) : NULL;
    if (ops == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "No decoder plug-in registered for binding %s", MediumName_(binding));
        return ZEL_FALSE;
    }
    if (medium->clockRate != d->sampleRate)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "RED Sample Rate of %u does not match %u %s encoder", d->sampleRate,
                 medium->clockRate, MediumName_(binding));
        return ZEL_FALSE;
    }
    // A full table is treated as a failed construction, so both cases end in the same log line and
    // refusal.
    ZelMediaDecoder* inner = d->decoderCount < ZEL_RED_MAX_BINDINGS
                                 ? ops->Construct(host, binding, d->receiver, d, d->allocator)
                                 : NULL;
    if (inner == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "Decoder construct failure for binding %s", MediumName_(binding));
        return ZEL_FALSE;
    }
    d->innerDecoders[d->decoderCount++] = inner;
    return ZEL_TRUE;
}

static void ReleaseInnerDecoders_(ZelRedDecoderPlugIn* d)
{
    for (uint32_t i = 0; i < d->decoderCount; ++i)
        ZelMediaDecoderRelease(d->innerDecoders[i]);
    d->decoderCount = 0;
}

static ZelMediaDecoder* DecoderConstruct_(void* host, const ZelSharedPtr* media, void* receiver,
                                          void* context, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRedDecoderPlugIn));
    if (memory == NULL)
        return NULL;
    ZelRedDecoderPlugIn* d = new (memory) ZelRedDecoderPlugIn;
    // Built first because later failures in this constructor log the name. It is therefore
    // released last, just before the memory.
    if (ZelAudioDecoderPlugInNameConstruct(&d->name, receiver, "red decoder plugin", allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRedDecoderPlugIn));
        return NULL;
    }
    if (ZelMediaDecoderConstruct(&d->head, media, ZelRedDecoderPlugInGetOps(), receiver) == NULL)
    {
        ZelStringDestruct(&d->name);
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRedDecoderPlugIn));
        return NULL;
    }
    d->allocator = allocator;
    d->receiver = receiver;
    d->hostContext = context;
    d->started = ZEL_FALSE;
    d->lastSequence = 0;
    d->lastTimestamp = 0;
    d->decoderCount = 0;
    ZelRedRtpConstruct(&d->blocks, allocator);
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(media);
    d->sampleRate = medium != NULL ? medium->clockRate : 0;
    // False for a missing medium too, which keeps the loop below from reading associatedFormats
    // through a null pointer.
    ZelBool ok = IsRedMedium_(medium);
    if (!ok)
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "No bindings for %s", Name_(d));
    for (uint32_t i = 0; ok && i < ZelVectorSize(&medium->associatedFormats); ++i)
        ok = ZelRedDecoderAddDecoder(d, host, &medium->associatedFormats.begin[i]);
    if (!ok || d->decoderCount == 0)
    {
        ReleaseInnerDecoders_(d);
        ZelRedRtpDestruct(&d->blocks);
        ZelMediaDecoderDestruct(&d->head);
        ZelStringDestruct(&d->name);
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRedDecoderPlugIn));
        return NULL;
    }
    return &d->head;
}

static void DecoderDestruct_(ZelMediaDecoder* decoder)
{
    ZelRedDecoderPlugIn* d = Decoder_(decoder);
    ReleaseInnerDecoders_(d);
    ZelRedRtpDestruct(&d->blocks);
    ZelMediaDecoderDestruct(&d->head);
    ZelStringDestruct(&d->name);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(ZelRedDecoderPlugIn));
}

/* The inner decoder of a payload type: through the receiver's connection, or by binding position. */
static ZelMediaDecoder* InnerDecoder_(ZelRedDecoderPlugIn* d, uint8_t payloadType)
{
    if (d->receiver == NULL)
    {
        if (d->hostContext == NULL)
            return NULL;
        // The first match wins. If a payload type is bound twice, its blocks all go through one
        // decoder, which so keeps a continuous state and sequence.
        for (uint32_t i = 0; i < d->decoderCount; ++i)
            if (Context_(d->hostContext)->payloadTypes[i] == payloadType)
                return d->innerDecoders[i];
        return NULL;
    }
    ZelClientReceiver* r = static_cast<ZelClientReceiver*>(d->receiver);
    ZelMediaConnectionImpl* impl = r->mediaConnection != NULL ? r->mediaConnection->impl : NULL;
    ZelSharedPtr format;
    {
        if (impl == NULL)
        {
            DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Unable to find media", Name_(d));
            return NULL;
        }
        // The lock covers both the lookup and the copy. The copy holds its own reference, so the
        // format stays valid for the comparisons made after the lock is released, even if the map
        // changes.
        ZelMutexHold hold(&impl->lock);
        ZelSharedPtr* found = ZelMap_ZelMediaFind(&impl->local.numberToFormat, payloadType);
        if (found == NULL || found->object == NULL)
        {
            DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Unable to find media", Name_(d));
            return NULL;
        }
        ZelSharedPtrConstructCopy(&format, found);
    }
    ZelMediaDecoder* inner = NULL;
    for (uint32_t i = 0; inner == NULL && i < d->decoderCount; ++i)
        if (ZelSharedPtr_ZelMediaEqual(&d->innerDecoders[i]->media, &format))
            inner = d->innerDecoders[i];
    ZelSharedPtrDestruct(&format);
    return inner;
}

// Deleter for the shared packet built below. It is also called directly when the shared pointer
// cannot be created, as the record then has no other owner.
static void DeletePacket_(void* object, ZelAllocator* allocator)
{
    ZelMediaFrameImpl* impl = static_cast<ZelMediaFrameImpl*>(object);
    ZelMediaFrameImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaFrameImpl));
}

// Wraps one block as a "#PKT" media frame, the form in which decoders receive packets, and passes
// it to the inner decoder for the header's payload type. The delivery callback is copied on each
// call, so a change on the RED decoder takes effect with the next block. Success means the block
// was handed over; the inner decoder's own result is not passed on.
static ZelBool ZelRedDecoderPlugInDecode_(ZelRedDecoderPlugIn* d, const ZelRtpHeader* header,
                                          const ZelRedRtpBlock* block)
{
    void* memory = ZelAllocatorAllocate(d->allocator, sizeof(ZelMediaFrameImpl));
    if (memory == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Unable to construct media payload for received packet", Name_(d));
        return ZEL_FALSE;
    }
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "#PKT");
    ZelMediaFrameImpl* record = static_cast<ZelMediaFrameImpl*>(memory);
    // A block without data becomes a packet of size 0, whatever size its buffer states.
    const uint32_t size = block->data.data != NULL ? block->data.size : 0;
    if (ZelMediaFrameImplConstruct(record, block->data.data, size, &format, ZEL_MEDIATYPE_Audio, NULL,
                                   d->allocator) == NULL)
    {
        ZelAllocatorDeallocate(d->allocator, memory, sizeof(ZelMediaFrameImpl));
        DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Unable to construct media description for received packet", Name_(d));
        return ZEL_FALSE;
    }
    ZelSharedPtr packet;
    if (ZelSharedPtr_ZelMediaFrameImplConstruct(&packet, record, DeletePacket_, d->allocator) == NULL)
    {
        DeletePacket_(record, d->allocator);
        DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Unable to insert media description for received packet", Name_(d));
        return ZEL_FALSE;
    }
    ZelMediaDecoder* inner = InnerDecoder_(d, header->payloadType);
    if (inner == NULL)
    {
        DEC_LOG_(ZEL_LOGLEVEL_ERROR, "%s decoder for binding not found.", Name_(d));
        ZelSharedPtrDestruct(&packet);
        return ZEL_FALSE;
    }
    /* Frames go where RED's own would. */
    inner->deliveryCallback = d->head.deliveryCallback;
    ZelMediaDecoderHold(inner);
    inner->ops->Decode(inner, header, &packet);
    ZelMediaDecoderRelease(inner);
    ZelSharedPtrDestruct(&packet);
    return ZEL_TRUE;
}

void ZelRedDecoderPlugInProcessFrames(ZelRedDecoderPlugIn* d, const ZelRtpHeader* header)
{
    const uint32_t n = (uint32_t)ZelVectorSize(&d->blocks.blocks);
    // The gap tells how many of the newest blocks are still needed. With 3 blocks, last sequence
    // 10 and current 12, the gap is 2, so blocks 1 and 2 are decoded as packets 11 and 12. A gap
    // above the block count uses all blocks, and the older packets stay lost. The marker limits
    // decoding to the newest block.
    uint32_t gap = header->marker ? 1 : (uint16_t)(header->sequenceNumber - d->lastSequence);
    uint32_t used = gap < n ? gap : n;
    for (uint32_t j = n - used; j < n; ++j)
    {
        const ZelRedRtpBlock* block = &d->blocks.blocks.begin[j];
        ZelRtpHeader rebuilt;
        if (ZelRtpHeaderConstructCopy(&rebuilt, header) == NULL)
            return;
        // The inner decoder must see the packet that would have carried this block alone, hence
        // the block's own payload type, sequence number and timestamp in place of RED's.
        rebuilt.payloadType = block->payloadType;
        // The last block keeps the packet's number and each earlier one is one lower. The cast
        // wraps it: sequence 0 with 2 blocks numbers the first block 65535.
        rebuilt.sequenceNumber = (uint16_t)(header->sequenceNumber + j - n + 1);
        rebuilt.timestamp = header->timestamp - block->timestampOffset;
        // Only the newest block has offset 0, so any other offset means a frame from an earlier
        // packet, which is counted as recovered.
        if (block->timestampOffset != 0)
        {
            DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Redundant frame found with timestamp:%u", Name_(d),
                     rebuilt.timestamp);
            if (d->receiver != NULL)
                ZelMediaDecoderHostCountRecovered(&d->head, 1);
        }
        if (!ZelRedDecoderPlugInDecode_(d, &rebuilt, block))
            DEC_LOG_(ZEL_LOGLEVEL_INFO, "%s Failed to decode a frame with timestamp:%u sequence: %u",
                     Name_(d), rebuilt.timestamp, rebuilt.sequenceNumber);
        ZelRtpHeaderDestruct(&rebuilt);
    }
}

// Drops late packets, parses the payload into blocks and passes them on to be decoded. The result
// tells whether the payload could be parsed; a block that fails to decode later is only logged.
ZelBool ZelRedDecoderPlugInReceiveFrame(ZelRedDecoderPlugIn* d, const ZelRtpHeader* header,
                                        const ZelSharedPtr* packet)
{
    if (header == NULL)
        return ZEL_FALSE;
    if (header->marker)
        DEC_LOG_(ZEL_LOGLEVEL_DEBUG, "%s marker bit set", Name_(d));
    // The signed 16-bit difference copes with wrapping: 1 after 65535 gives 2 and passes, while 99
    // after 100 gives -1 and is dropped. A repeated number gives 0 and passes here, but without
    // the marker its gap of 0 selects no blocks.
    if (d->started && (int16_t)(header->sequenceNumber - d->lastSequence) < 0)
    {
        DEC_LOG_(ZEL_LOGLEVEL_WARNING, "%s Dropping an out of order packet current/last rtp sequence: %u/%u",
                 Name_(d), header->sequenceNumber, d->lastSequence);
        return ZEL_FALSE;
    }
    if (!d->started)
    {
        d->started = ZEL_TRUE;
        d->lastTimestamp = header->timestamp - 1;
        // Pretends that the preceding packet was received. The first packet then has a gap of 1
        // and yields just its newest frame, not redundant ones from before the start.
        d->lastSequence = (uint16_t)(header->sequenceNumber - 1);
    }
    const uint8_t* bytes = NULL;
    uint32_t length = 0;
    ZelBool ok = ZelAudioPlugInGetPacket(packet, &bytes, &length);
    // Emptied before parsing and even when there is no payload, so blocks from an earlier packet
    // are never decoded again.
    ZelRedRtpClearBlocks(&d->blocks);
    if (ok)
    {
        ZelDataBuffer payload;
        ok = ZelDataBufferConstruct(&payload, length, d->allocator) != NULL;
        if (ok)
        {
            // With a length of 0 the source pointer may be null, which memcpy does not permit even
            // for zero bytes.
            if (length != 0)
                memcpy(payload.data, bytes, length);
            ZelDataBufferSetSize(&payload, length);
            ok = ZelRedRtpDecodeFromBuf(&d->blocks, &payload);
            ZelDataBufferDestruct(&payload);
        }
    }
    if (ok)
        ZelRedDecoderPlugInProcessFrames(d, header);
    // Has to follow the processing, which measures the gap against the old value. Set earlier, it
    // would make the gap 0, and an unmarked packet would yield no audio.
    d->lastSequence = header->sequenceNumber;
    d->lastTimestamp = header->timestamp;
    return ok;
}

static ZelBool Decode_(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    return ZelRedDecoderPlugInReceiveFrame(Decoder_(decoder), header, packet);
}

static int32_t GetDecodeCapacity_(ZelMediaDecoder*)
{
    return 0;
}

static const ZelMediaDecoderOps kDecoderOps_ =
    ZelAudioDecoderPlugInOps(DecoderConstruct_, DecoderDestruct_, Decode_, GetDecodeCapacity_);

const ZelMediaDecoderOps* ZelRedDecoderPlugInGetOps(void)
{
    return &kDecoderOps_;
}

/* ---- module ---- */

static int32_t gModuleCount_ = 0;

ZelBool ZelRedPlugInInitialize(void)
{
    return ZelAudioPlugInModuleStart(gCategories_, sizeof(gCategories_) / sizeof(gCategories_[0]),
                                     &gModuleCount_);
}

void ZelRedPlugInUninitialize(void)
{
    ZelAudioPlugInModuleStop(&gModuleCount_);
}
