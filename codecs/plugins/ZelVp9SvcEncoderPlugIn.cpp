/*
 * Turns raw video frames into VP9 payload packets and hands them to the media host. Frames reach
 * EncodeSample from the worker thread that empties the queue or, in synchronous mode, straight
 * from SendFrame_; it settles size, rate and frame type under the plug-in's lock, lets go of it
 * while the core encodes, and takes it again to finish the frame. Each coded layer picture comes
 * back through ProcessEncodedBuffer, which fills the payload descriptor and has the picture cut
 * into packets. The plug-in drives the core through a table of function pointers, and the second
 * half implements that table over the VP9 encoder. Where both locks are needed, the plug-in's is
 * taken first and the encoder's inside it.
 */
#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"
#include "Zel/Video/Common/ZelVideoEncoderSettings.h"

#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelRezeDecision.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "codecs/VP9/ZelVp9CodecResult.h"
#include "codecs/VP9/ZelVp9EncLayerFrame.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/VP9/ZelVp9PayloadDescriptor.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"

#include <atomic>
#include <new>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelVp9SvcEncoderPlugInGetLogCategory(), __VA_ARGS__)

// The number of width and height slots filled in the descriptor, not of layers coded: at most
// three layers get a real size and the other slots are written as zero.
#define MAX_LAYERS_ 8

// The pointer handed out is &base.head and Encoder_ casts it straight back, so base has to stay
// the first member.
typedef struct ZelVp9SvcEncoderPlugIn
{
    ZelVideoEncoderPlugIn base;
    // Some entries of the table may be NULL and are tested before use, such as GetFrameRate,
    // SetPacketOverhead and SetGdCallback. Encode, SetResolution, SetBitrate, SetFrameRate,
    // GetLayerCount and GetLayerSize are called without a test, so a core must supply them.
    const ZelVp9SvcEncoderCoreOps* coreOps;
    void* core;
    // The size the core last accepted. EncodeSample compares every frame with it to notice a
    // change of resolution.
    uint32_t configWidth, configHeight;
    // Bytes in each of the core's output buffers; chosen by source type before the core is built.
    uint32_t outputCapacity;
    // Reused from packet to packet: ProcessEncodedBuffer sets the fields of a layer picture,
    // MaybeSendOrCacheNals those that differ between its packets.
    ZelVp9PayloadDescriptor descriptor;
    ZelVp9PayloadDescriptor structure; /* the preset scalability structure */
    // One flag per spatial layer: whether its packets of temporal id 0 are marked for FEC.
    // Construction sets only the entry of layer 0.
    uint8_t protectLayer[3];
    /* frame state */
    int32_t frameType;
    uint32_t layerCount;
    // Set only when Construct_ built the core; a core passed in from outside is left to its owner
    // by Destruct_.
    ZelBool ownsCore;
    uint64_t layerBytes[ZEL_VIDEO_ENCODER_MAX_LAYERS]; /* of the frame being coded */
    /* The last packet of the last layer picture handed over: only the end of the frame tells whether it
       ends the picture (the top layer may be skipped), which its marker says. */
    ZelDataBuffer heldPacket;
    // What MaybeSendOrCachePacket needs to know about the held packet, copied because the layer
    // picture is no longer at hand when the packet is sent.
    uint32_t heldLayer, heldTemporalId;
    bool held, heldIntra, heldFirst;
    /* Set by the core's degradation callback while it encodes; passed on once the frame is done, under
       the plug-in's lock, which the core's lock may not wait for. */
    std::atomic<int32_t> gdSignal;
    /* Bytes the sender reported less the coded bytes, per spatial layer, since the core last asked. The core
       hands a frame's layer pictures over once the whole frame is coded, so it asks, while it codes a layer,
       for what that layer's last picture cost. */
    std::atomic<int64_t> layerOverheadBytes[ZEL_VIDEO_ENCODER_MAX_LAYERS];
} ZelVp9SvcEncoderPlugIn;

static ZelVp9SvcEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelVp9SvcEncoderPlugIn*>(e);
}

/* A picture group of 4 with temporal ids 0, 2, 1, 2, each picture referencing one P_DIFF back. */
static void PresetStructure_(ZelVp9PayloadDescriptor* s)
{
    memset(s, 0, sizeof *s);
    // Picture 1 refers one back to picture 0, picture 2 two back to picture 0, picture 3 one back
    // to picture 2, and picture 0 four back to picture 0 of the group before. No picture refers to
    // one of temporal id 2, so those can be dropped without harm to the rest.
    static const uint8_t kTid[4] = {0, 2, 1, 2}, kU[4] = {1, 0, 1, 0}, kDiff[4] = {4, 1, 2, 1};
    s->N_G = 4;
    for (uint32_t k = 0; k < 4; ++k)
    {
        s->pgTid[k] = kTid[k];
        s->pgU[k] = kU[k];
        s->pgR[k] = 1;
        s->pgPDiff[k][0] = kDiff[k];
    }
}

/* ---- packets ---- */

static void MaybeSendOrCachePacket(ZelVp9SvcEncoderPlugIn* e, const ZelDataBuffer* packet,
                                   const ZelVp9SvcLayerPicture* p, bool intra, bool first, bool marker)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = b->timestampIncrement;
    info.marker = marker;
    // The index test comes first because protectLayer has three entries. A protection group closes
    // with the packet that carries the marker, if that packet is itself protected.
    info.fecProtect = p->spatialLayer < 3 && p->temporalId == 0 && e->protectLayer[p->spatialLayer];
    info.fecGroupEnd = info.fecProtect && info.marker;
    info.captureTime = b->lastTimestamp;
    // frameType is 3 in a key frame, 1 once a picture of temporal id 0 has been seen and 0
    // otherwise, so packets of frames that hold only higher temporal ids are not cached.
    info.cachePacket = e->frameType != 0;
    info.keyFrame = intra;
    // True for one packet of a key frame, the first of its base layer; that packet gets priority 0
    // instead of the priority of its layer.
    info.keyFrameStart = intra && first && p->spatialLayer == 0;
    info.protectionClass = ZelVideoEncoderPlugInGetProtectionClass(p->spatialLayer, p->temporalId);
    info.priority =
        info.keyFrameStart ? 0 : ZelVideoEncoderPlugInGetPriority(b->sourceType, p->spatialLayer, p->temporalId);
    const int32_t sent = ZelMediaEncoderHostDeliverFrame(&b->head, packet, &info, b->context, b->resolutionChanged);
    // Both values are spent on this packet: the ones that follow in the same frame carry no
    // timestamp step and do not announce the new resolution again.
    b->resolutionChanged = ZEL_FALSE;
    b->timestampIncrement = 0;
    // A result of zero or less gives no length to count, so the packet's own size stands in for
    // it.
    const uint32_t delivered = (uint32_t)(sent > 0 ? sent : (int32_t)packet->size);
    b->deliveredBytes += delivered;
    // The other half of the sum is in ProcessEncodedBuffer, which subtracts the coded bytes; what
    // is left is the cost of headers and other additions.
    if (p->spatialLayer < ZEL_VIDEO_ENCODER_MAX_LAYERS)
        e->layerOverheadBytes[p->spatialLayer] += delivered;
    LOG_(ZEL_LOGLEVEL_INFO, "Send VP9 -- Layer:%i t:%i tl0: %i pid:%i Len:%li (%li) cache:%s clear:%s fec:%s",
         (int)p->spatialLayer, (int)p->temporalId, (int)e->descriptor.TL0PICIDX, (int)e->descriptor.pictureId,
         (long)sent, (long)packet->size, info.cachePacket ? "true" : "false", info.keyFrameStart ? "true" : "false",
         info.fecProtect ? "true" : "false");
    if (intra)
        LOG_(ZEL_LOGLEVEL_INFO, "I-packet sent.");
}

/* Sends the held packet, with the marker when the picture ends with it. */
static void SendHeldPacket_(ZelVp9SvcEncoderPlugIn* e, bool endsPicture)
{
    if (!e->held)
        return;
    e->held = false;
    // Only the layer and the temporal id are filled in, as MaybeSendOrCachePacket reads nothing
    // else of the picture.
    ZelVp9SvcLayerPicture p = {};
    p.spatialLayer = e->heldLayer;
    p.temporalId = e->heldTemporalId;
    MaybeSendOrCachePacket(e, &e->heldPacket, &p, e->heldIntra, e->heldFirst, endsPicture);
    ZelDataBufferDestruct(&e->heldPacket);
}

// Cuts one layer picture into packets of at most maxPacketSize bytes where the header leaves room.
// With 2500 bytes, a limit of 1200 and a header of 10, the payloads are 1190, 1190 and 120 bytes;
// B is set on the first packet, E on the last. The last one is not sent here but held, and goes
// out when the next layer picture or the end of the frame arrives.
static void MaybeSendOrCacheNals(ZelVp9SvcEncoderPlugIn* e, const ZelVp9SvcLayerPicture* p, bool intra)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    /* another layer picture follows the held packet: it does not end the picture */
    SendHeldPacket_(e, false);
    ZelVp9PayloadDescriptor* d = &e->descriptor;
    const bool withStructure = intra && p->spatialLayer == 0;
    for (uint32_t at = 0; at < p->size || at == 0;)
    {
        d->B = at == 0;
        // The scalability structure travels once per key frame, in the first packet of the base
        // layer, so a receiver has it before any other packet of that frame.
        d->V = withStructure && at == 0;
        if (d->V)
        {
            d->N_S = (uint8_t)e->layerCount;
            d->Y = 1;
            for (uint32_t l = 0; l < MAX_LAYERS_; ++l)
            {
                uint32_t w = 0, h = 0;
                // Layers past the coded ones keep width and height 0, which also clears sizes left
                // over from an earlier key frame with more layers.
                if (l < e->layerCount && l < 3)
                    e->coreOps->GetLayerSize(e->core, l, &w, &h);
                d->width[l] = (uint16_t)w;
                d->height[l] = (uint16_t)h;
            }
        }
        // Measured after V and the layer sizes are set, since they lengthen the header. E can wait
        // until the payload length is known, because it is a single bit that is present either
        // way.
        const uint32_t header = ZelVp9PayloadDescriptorGetWrittenLength(d);
        // At least one payload byte goes into each packet, so the loop moves on even if the header
        // alone fills the limit.
        const uint32_t room = b->maxPacketSize > header ? b->maxPacketSize - header : 1;
        const uint32_t n = p->size - at < room ? p->size - at : room;
        d->E = at + n >= p->size;
        ZelDataBuffer packet = {};
        if (ZelDataBufferConstruct(&packet, header + n, b->allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot allocate output packet buffer");
            return;
        }
        // The descriptor is written from offset 0 and the payload copied behind it. The copy goes
        // past the current size but stays within the header + n bytes allocated, and the size is
        // raised afterwards.
        ZelDataBufferSetSize(&packet, 0);
        ZelVp9PayloadDescriptorWrite(d, &packet);
        memcpy(packet.data + packet.size, p->data + at, n);
        ZelDataBufferSetSize(&packet, packet.size + n);
        if (d->E)
        {
            // The packet's memory passes to heldPacket with this plain copy, so it is not
            // destructed here; SendHeldPacket_ does that. The slot is free because the packet held
            // before was sent on entry.
            e->heldPacket = packet;
            e->heldLayer = p->spatialLayer;
            e->heldTemporalId = p->temporalId;
            e->heldIntra = intra;
            e->heldFirst = at == 0;
            e->held = true;
        }
        else
        {
            MaybeSendOrCachePacket(e, &packet, p, intra, at == 0, false);
            ZelDataBufferDestruct(&packet);
        }
        at += n;
        // An empty picture would leave at on 0 and the loop would not end.
        if (n == 0)
            break;
    }
}

// Called by the core from within Encode, on the thread that runs EncodeSample. It takes the
// plug-in's lock itself, so Encode must not be called with that lock held.
static void ProcessEncodedBuffer(const ZelVp9SvcLayerPicture* p, void* userData)
{
    ZelVp9SvcEncoderPlugIn* e = static_cast<ZelVp9SvcEncoderPlugIn*>(userData);
    ZelVideoEncoderPlugIn* b = &e->base;
    const ZelTime start = ZelVideoPlugInNow();
    ZelMutexLock(&b->lock);
    /* a setting taken between the frame's start and its coding may have changed the count */
    if (p->layerCount != 0)
        e->layerCount = p->layerCount;
    b->nalBytes += p->size;
    if (p->spatialLayer < ZEL_VIDEO_ENCODER_MAX_LAYERS)
    {
        e->layerBytes[p->spatialLayer] += p->size;
        // The sum drops below zero here and climbs back as the packets are delivered.
        e->layerOverheadBytes[p->spatialLayer] -= p->size;
        if (p->temporalId == 0)
            b->layerQp[p->spatialLayer] = (int32_t)p->qp;
    }
    // Counted up before it goes into the descriptor, so all layer pictures of one frame carry the
    // same index. It wraps from 255 to 0.
    if (p->spatialLayer == 0 && p->temporalId == 0)
        b->tl0PicIdx = (uint8_t)(b->tl0PicIdx + 1);
    ZelVp9PayloadDescriptor* d = &e->descriptor;
    d->I = 1;
    d->L = 1;
    // Non-flexible mode: the receiver takes the references from the picture group in the
    // structure, not from each packet. That is why the temporal ids the core codes have to follow
    // the preset group.
    d->F = 0;
    // Keeps the id within 15 bits. With startPictureId 32760, picture number 10 becomes 32770 %
    // 32768 = 2. The spatial layers of a frame share the number and so the id.
    d->pictureId = (uint16_t)((p->pictureNumber + b->startPictureId) % 32768);
    d->pictureIdMask = 32767;
    d->TID = (uint8_t)p->temporalId;
    // Agrees with pgU of the preset structure: 1 for temporal ids 0 and 1, 0 for 2.
    d->U = p->temporalId != 2;
    d->SID = (uint8_t)p->spatialLayer;
    d->D = p->spatialLayer != 0;
    d->TL0PICIDX = b->tl0PicIdx;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Will be processing pic with PID = %d for tID = %d", (int)d->pictureId,
         (int)p->temporalId);
    ZelDataBuffer reader = {};
    bool headerRead = false;
    ZelVp9FrameHeaderInfo header = {};
    // The parser reads from a ZelDataBuffer, so the picture is copied into one. An empty picture
    // or a failed allocation leaves headerRead false and is handled like an unreadable header.
    if (p->size != 0 && ZelDataBufferConstruct(&reader, p->size, b->allocator) != NULL)
    {
        ZelDataBufferSetSize(&reader, 0);
        ZelDataBufferWriteBytes(&reader, p->data, p->size);
        headerRead = ZelVp9FrameHeaderInfoParse(&header, &reader) != NULL;
    }
    ZelDataBufferDestruct(&reader);
    // The picture is dropped without touching the held packet. If no further layer follows, the
    // packet held from the layer below is the one that gets the marker.
    if (!headerRead)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Cannot read VP9 header from the coded bitstream");
        ZelMutexUnlock(&b->lock);
        return;
    }
    /* a frame that shows a kept picture has no frame type */
    const bool intra = e->frameType == 3 || (!header.showExistingFrame && header.frameType == 0);
    // Raising frameType to 3 makes the following layers of this frame count as intra too, whatever
    // their own headers say, and tells EncodeSample afterwards that a key frame was coded. This
    // also covers a key frame the core chose without being asked.
    if (intra)
        e->frameType = 3;
    else if (p->temporalId == 0)
        e->frameType = 1;
    d->P = !intra;
    /* The structure's group follows the key picture; non-key pictures carry none. */
    d->N_G = intra && p->spatialLayer == 0 ? e->structure.N_G : 0;
    memcpy(d->pgTid, e->structure.pgTid, sizeof d->pgTid);
    memcpy(d->pgU, e->structure.pgU, sizeof d->pgU);
    memcpy(d->pgR, e->structure.pgR, sizeof d->pgR);
    memcpy(d->pgPDiff, e->structure.pgPDiff, sizeof d->pgPDiff);
    MaybeSendOrCacheNals(e, p, intra);
    LOG_(ZEL_LOGLEVEL_INFO, "Processed encoded buffer in %lld", (long long)((ZelVideoPlugInNow() - start) / 1000));
    ZelMutexUnlock(&b->lock);
}

/* ---- encoding ---- */

/* The codec's text for a result, logged beside its number. */
static const char* ResultText_(int32_t r)
{
    return ZelVp9CodecErrorToString((ZelVp9CodecResult)r);
}

static void ZelVp9SvcEncoderPlugInUpdatePacketOverhead(ZelVp9SvcEncoderPlugIn* e);

// Called with the plug-in's lock held.
static ZelBool ZelVp9SvcEncoderPlugInSetFrameDimensions(ZelVp9SvcEncoderPlugIn* e, uint32_t width, uint32_t height)
{
    ZelVideoEncoderPlugInDrainQueue(&e->base);
    const int32_t r = e->coreOps->SetResolution(e->core, width, height);
    if (r != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)", ResultText_(r), (int)r);
        return ZEL_FALSE;
    }
    // Recorded only once the core has taken the size, so after a failure the next frame differs
    // again and the change is tried anew.
    e->configWidth = width;
    e->configHeight = height;
    // The overhead is set per layer, so it is set again for the layers the core has at the new
    // size.
    ZelVp9SvcEncoderPlugInUpdatePacketOverhead(e);
    /* The new size starts with a key frame. */
    e->base.pendingFrameType = 3;
    return ZEL_TRUE;
}

static void EncodeSample(ZelVp9SvcEncoderPlugIn* e, const ZelVideoFrame* frame, ZelTime timestamp,
                         ZelTime elapsedTime, ZelTime now)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelMutexLock(&b->lock);
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    // The core starts at 32 x 32, so the first frame of any other size passes through here too. If
    // the core refuses the size, the frame is dropped.
    if (width != e->configWidth || height != e->configHeight)
    {
        const uint32_t oldWidth = e->configWidth, oldHeight = e->configHeight;
        if (!ZelVp9SvcEncoderPlugInSetFrameDimensions(e, width, height))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", width, height);
            ZelMutexUnlock(&b->lock);
            return;
        }
        b->resolutionChanged = ZEL_TRUE;
        // Frames counted at the old size no longer tell the rate; the zero time sends the code
        // below into the branch that starts a fresh measurement.
        ZelRateTrackerReset(&b->inputFrameRate);
        b->lastRateMeasureTime = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", oldWidth, oldHeight,
             width, height);
    }
    ZelVideoEncoderPlugInAdvanceTimestamp_(b, timestamp, elapsedTime, ZelVp9SvcEncoderPlugInGetLogCategory());
    ZelRateTrackerUpdateWithTime(&b->inputFrameRate, 1, now);
    // Stays 0, which leaves the rate of the core and of the Reze logic alone, until a whole
    // tracker window has passed since the last measurement.
    uint32_t rate = 0;
    if (b->lastRateMeasureTime == 0)
    {
        /* a measurement starting afresh (after a reset or a pause) goes on from the rate the codec has */
        rate = e->coreOps->GetFrameRate != NULL ? e->coreOps->GetFrameRate(e->core) : 0;
        // 30 is used when the core cannot tell its rate or reports 0.
        rate = rate != 0 ? rate : 30;
        if (b->rezeConstructed)
            ZelRezeEncodeParamsResetHisteresis(&b->reze);
    }
    else if (now - b->lastRateMeasureTime >= ZelRateTrackerGetWindow(&b->inputFrameRate))
        rate = ZelRateTrackerGetRateWithTime(&b->inputFrameRate, now);
    b->width = width;
    b->height = height;
    b->temporalLayers = 3;
    if (rate != 0)
    {
        // Nanoseconds per frame: a rate of 30 gives 33333333.
        b->frameInterval = 1000000000 / rate;
        e->coreOps->SetFrameRate(e->core, rate);
        if (b->rezeConstructed)
            ZelRezeSetFrameRate(&b->reze, rate);
        b->lastRateMeasureTime = now;
        LOG_(ZEL_LOGLEVEL_DEBUG, "Frame rate: %u fps", rate);
    }
    // Has to run before pendingFrameType is read, so that a frame type it sets still counts for
    // this frame.
    ZelVideoEncoderPlugInServeHeldIntraRequest_(b, now);
    const int32_t frameType = b->pendingFrameType;
    // Read and cleared under the lock, so a key frame asked for while this one is being coded
    // stays pending for the next.
    b->pendingFrameType = 0;
    e->frameType = frameType == 3 ? 3 : 0;
    e->layerCount = e->coreOps->GetLayerCount(e->core);
    b->deliveredBytes = 0;
    b->nalBytes = 0;
    memset(e->layerBytes, 0, sizeof e->layerBytes);
    // Drops a signal raised outside an encode; only those of this frame are passed on with its
    // layer bytes.
    e->gdSignal.store(0);
    // The lock must be free during Encode: ProcessEncodedBuffer locks it again on this same
    // thread.
    ZelMutexUnlock(&b->lock);

    const int32_t r = e->coreOps->Encode(e->core, frameType, frame, ProcessEncodedBuffer, e);

    ZelMutexLock(&b->lock);
    // Encode has returned, so no layer can follow and the held packet does end the picture. This
    // is done before the result is looked at, so a packet held by an encode that then failed still
    // goes out.
    SendHeldPacket_(e, true);
    const int32_t signal = e->gdSignal.exchange(0);
    if (signal != 0)
        ZelVideoEncoderPlugInPassGdEvent_(b, signal, e->layerBytes);
    if (r != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", ResultText_(r), (int)r);
        // The next frame is asked to be a key frame, so that it does not build on the one that
        // failed.
        b->pendingFrameType = 3;
    }
    else
    {
        if (e->frameType == 3)
            ZelVideoEncoderPlugInIntraFrameCoded_(b, now);
        ZelVideoEncoderFrameStats stats;
        ZelVideoEncoderPlugInSetStats_(b, &stats, e->layerCount, 0, ZEL_FALSE, 0, now);
        if (b->rezeConstructed && e->coreOps->GetLayerTargetRates != NULL)
        {
            uint32_t rates[ZEL_VIDEO_ENCODER_MAX_LAYERS] = {};
            const uint32_t n = e->coreOps->GetLayerTargetRates(e->core, rates, ZEL_VIDEO_ENCODER_MAX_LAYERS);
            for (uint32_t l = 0; l < n; ++l)
                rates[l] *= 1000;
            ZelRezeUpdate(&b->reze, rates, n);
        }
    }
    ZelMutexUnlock(&b->lock);
}

// The worker thread. It leaves only when the queue is stopped and emptied, so items still waiting
// at that point are popped and freed first.
static uint32_t RunEncoder(ZelThread*, void* data)
{
    ZelVp9SvcEncoderPlugIn* e = static_cast<ZelVp9SvcEncoderPlugIn*>(data);
    ZelVideoEncoderPlugIn* b = &e->base;
    for (;;)
    {
        void* popped = NULL;
        const ZelQueueStatus status = ZelQueuePop_(&b->frameQueue, &popped);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        if (popped == NULL)
            continue;
        ZelVideoEncoderQueueItem* item = static_cast<ZelVideoEncoderQueueItem*>(popped);
        // An item popped with any other status is freed without being coded.
        if (status == ZEL_QUEUE_STATUS_OK)
        {
            const ZelTime start = ZelVideoPlugInNow();
            // A frame is judged by how long it waited in the queue, start - pushTime; one that
            // aged too much is skipped.
            if (!ZelVideoEncoderPlugHasFrameAged_(b, item, start, start - item->pushTime))
                EncodeSample(e, &item->frame, item->timestamp, item->elapsedTime, start);
            LOG_(ZEL_LOGLEVEL_DEBUG, "Encoded in %lld", (long long)((ZelVideoPlugInNow() - start) / 1000));
        }
        ZelVideoEncoderPlugInFreeQueueItem(b, item);
    }
    return 0;
}

/* ---- configuration ---- */

#define PACKET_OVERHEAD_BITS_ 440

/* Called under the plug-in's lock. */
static void ZelVp9SvcEncoderPlugInUpdatePacketOverhead(ZelVp9SvcEncoderPlugIn* e)
{
    if (e->coreOps->SetPacketOverhead == NULL || e->core == NULL)
        return;
    const uint32_t layers = e->coreOps->GetLayerCount(e->core);
    // A failure for one pair of layers is logged and the others are still set.
    for (uint32_t l = 0; l < layers && l < 3; ++l)
        for (uint32_t t = 0; t < 3; ++t)
        {
            const int32_t r = e->coreOps->SetPacketOverhead(e->core, l, t, PACKET_OVERHEAD_BITS_);
            if (r != 0)
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "Error setting nominal packet overhead for slyr %u, tlyr %u to %u: %s (Err #%d)", l, t,
                     PACKET_OVERHEAD_BITS_, ResultText_(r), (int)r);
        }
}

// Tells the Reze logic what the core really runs with by reading the configuration back, since the
// core may have altered what it was given. GetConfig is not tested here: callers have been through
// HasConfigCalls_ first.
static void TellReze_(ZelVp9SvcEncoderPlugIn* e)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelSharedPtr applied = {};
    if (!b->rezeConstructed || e->coreOps->GetConfig(e->core, &applied) != 0)
        return;
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(&applied);
    if (c != NULL)
    {
        // Turns the interval back into a rate: 33333333 gives 30 again. Before the first
        // measurement the interval is 0 and 30 is assumed.
        const uint32_t rate = b->frameInterval > 0 ? (uint32_t)(1000000000 / b->frameInterval) : 30;
        ZelRezeSetEncoderParams(&b->reze, (uint32_t)c->width, (uint32_t)c->height, rate, c->numDependencyLayers,
                                &c->currentOperatingMode, ZEL_FALSE);
    }
    ZelSharedPtrDestruct(&applied);
}

// Runs inside the encode, so it only stores the value; if several signals come in one frame, the
// last one stands.
static void GdCallback_(int32_t* signal, void* userData)
{
    if (signal != NULL)
        static_cast<ZelVp9SvcEncoderPlugIn*>(userData)->gdSignal.store(*signal);
}

/* (delivered bytes - coded bytes) x 8 of the layer, cleared on each read. */
static uint32_t PacketOverheadCallback_(uint32_t spatialLayer, void* userData)
{
    ZelVp9SvcEncoderPlugIn* e = static_cast<ZelVp9SvcEncoderPlugIn*>(userData);
    if (spatialLayer >= ZEL_VIDEO_ENCODER_MAX_LAYERS)
        return 0;
    // A layer coded in 3000 bytes and delivered as packets of 1200, 1200 and 720 leaves 120,
    // reported as 960 bits. Reading and clearing in one atomic step loses nothing that is added at
    // the same moment, and needs no lock.
    const int64_t bytes = e->layerOverheadBytes[spatialLayer].exchange(0);
    // The sum is negative when a picture's coded bytes were counted but its packets were not
    // delivered in full; the core is then told 0.
    return bytes > 0 ? (uint32_t)(bytes * 8) : 0;
}

static ZelBool RegisterOverheadCallback_(ZelVp9SvcEncoderPlugIn* e)
{
    // Having nothing to register counts as success, because Construct_ first builds the plug-in
    // with a NULL core and registers again once the core is attached.
    if (e->core == NULL || e->coreOps->SetOverheadCallback == NULL)
        return ZEL_TRUE;
    return e->coreOps->SetOverheadCallback(e->core, PacketOverheadCallback_, e) == 0;
}

/* A new configuration may give the core a new degradation state, so each one registers again. */
static ZelBool RegisterGdCallback_(ZelVp9SvcEncoderPlugIn* e)
{
    if (e->core == NULL || e->coreOps->SetGdCallback == NULL)
        return ZEL_TRUE;
    const int32_t r = e->coreOps->SetGdCallback(e->core, GdCallback_, e);
    if (r == 0)
        return ZEL_TRUE;
    LOG_(ZEL_LOGLEVEL_ERROR, "Error Registering GD callback function: %s (Err #%d)", ResultText_(r), (int)r);
    return ZEL_FALSE;
}

// Changing a setting needs all three calls, as each change is read back after it is applied. It
// also fails while no core is attached.
static bool HasConfigCalls_(const ZelVp9SvcEncoderPlugIn* e)
{
    return e->core != NULL && e->coreOps->GetConfig != NULL && e->coreOps->SetConfig != NULL &&
           e->coreOps->SetOperatingMode != NULL;
}

/* Applies the configuration with the plug-in's lock held by the caller, and releases it. */
static ZelBool ZelVp9SvcEncoderPlugInSetParamsAndUnlock(ZelVp9SvcEncoderPlugIn* e, const ZelSharedPtr* config)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    if (!HasConfigCalls_(e))
    {
        ZelMutexUnlock(&b->lock);
        return ZEL_FALSE;
    }
    const int32_t r = e->coreOps->SetConfig(e->core, config);
    if (r != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ResultText_(r), (int)r);
        ZelMutexUnlock(&b->lock);
        return ZEL_FALSE;
    }
    // The new configuration may have other layers, so the overhead is set again, and the Reze
    // logic hears of the change, all before the lock is released and a frame can start. A failed
    // callback registration is only logged; the settings still count as applied.
    ZelVp9SvcEncoderPlugInUpdatePacketOverhead(e);
    RegisterGdCallback_(e);
    TellReze_(e);
    ZelMutexUnlock(&b->lock);
    return ZEL_TRUE;
}

ZelBool ZelVp9SvcEncoderPlugInSetParams(ZelMediaEncoder* encoder, const ZelSharedPtr* config)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelMutexLock(&e->base.lock);
    return ZelVp9SvcEncoderPlugInSetParamsAndUnlock(e, config);
}

/* The plug-in's lock keeps every other setting out between taking the copy and applying it. */
static ZelBool LockAndGetConfig_(ZelVp9SvcEncoderPlugIn* e, ZelSharedPtr* config)
{
    *config = ZelSharedPtr{};
    // On true the lock stays held, and the caller must end either in
    // ZelVp9SvcEncoderPlugInSetParamsAndUnlock or in an unlock of its own. On false it is already
    // released.
    ZelMutexLock(&e->base.lock);
    if (HasConfigCalls_(e) && e->coreOps->GetConfig(e->core, config) == 0)
        return ZEL_TRUE;
    ZelMutexUnlock(&e->base.lock);
    return ZEL_FALSE;
}

ZelBool ZelVp9SvcEncoderPlugInSetMaxThreads(ZelMediaEncoder* encoder, uint32_t count)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelSharedPtr config;
    // The result is true on every path, so a caller cannot tell from it whether the count was
    // taken.
    if (!LockAndGetConfig_(e, &config))
        return ZEL_TRUE;
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(&config);
    if (c != NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Set max threads to %u (from %u)", count, (unsigned)c->maxThreads);
        c->maxThreads = (int32_t)count;
        // Releases the lock whether or not the core accepts the configuration; the branch below
        // has to do it by hand.
        ZelVp9SvcEncoderPlugInSetParamsAndUnlock(e, &config);
    }
    else
        ZelMutexUnlock(&e->base.lock);
    ZelSharedPtrDestruct(&config);
    return ZEL_TRUE;
}

ZelBool ZelVp9SvcEncoderPlugInSetOperatingMode(ZelMediaEncoder* encoder, const ZelSharedPtr* operatingMode)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    const ZelVideoOperatingModeContentBody* m = ZelVideoOperatingModeView(operatingMode);
    if (m == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&b->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Set operating mode from %u layer(s) to (%u, %u, %u)",
         e->core != NULL ? e->coreOps->GetLayerCount(e->core) : 0u, (unsigned)m->scalability,
         (unsigned)m->complexity, (unsigned)m->bitrate);
    // This call returns true on success, unlike the table's int32_t calls, where 0 is success.
    bool ok = HasConfigCalls_(e) && e->coreOps->SetOperatingMode(e->core, operatingMode);
    if (ok)
    {
        ZelVp9SvcEncoderPlugInUpdatePacketOverhead(e);
        // A failed registration makes the result false even though the core already has the new
        // mode, and the Reze logic is told of that mode all the same.
        ok = RegisterGdCallback_(e);
        TellReze_(e);
    }
    ZelMutexUnlock(&b->lock);
    return ok;
}

ZelBool ZelVp9SvcEncoderPlugInSetMinBitrate(ZelMediaEncoder* encoder, uint32_t bitsPerSecond)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelSharedPtr config;
    if (!LockAndGetConfig_(e, &config))
        return ZEL_TRUE;
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(&config);
    // The limit sits two levels down, in the basic settings of the first dependency layer. Each
    // step gives NULL if the one before did, so a single test of base covers the whole chain.
    ZelVp9EncoderDependencyLayerConfigContentBody* layer =
        c != NULL && ZelVectorSize(&c->dependencyLayerConfigs) > 0
            ? ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0])
            : NULL;
    ZelVideoEncoderDependencyLayerConfigContentBody* base =
        layer != NULL ? ZelVideoEncoderDependencyLayerConfigEdit(&layer->basicDLyrCfg) : NULL;
    bool applied = false;
    if (base != NULL)
    {
        // Rounded to the nearest kilobit: 64499 becomes 64 and 64500 becomes 65. A limit of 0
        // switches the minimum off.
        base->minBitrate = (bitsPerSecond + 500) / 1000;
        base->minBitrateEnable = bitsPerSecond != 0;
        applied = ZelVp9SvcEncoderPlugInSetParamsAndUnlock(e, &config);
    }
    else
        ZelMutexUnlock(&e->base.lock);
    if (!applied)
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer", (int)bitsPerSecond);
    ZelSharedPtrDestruct(&config);
    return ZEL_TRUE;
}

/* ---- slots ---- */

static uint32_t RezeEstimate_(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t layers)
{
    // The estimate takes the time per frame in nanoseconds; a rate of 0 is passed on as 0 to avoid
    // the division.
    return ZelVideoCodecCommonEstimateBitrate(3, 1, width, height, frameRate != 0 ? 1000000000 / frameRate : 0,
                                              layers, 0);
}

static void Destruct_(ZelMediaEncoder* encoder);

// Builds the plug-in around a core the caller supplies and keeps. A NULL core is allowed if one is
// attached before the first frame, as Construct_ does. NULL is returned on failure, with
// everything built so far released.
ZelMediaEncoder* ZelVp9SvcEncoderPlugInConstructWithCore(void* host, const ZelSharedPtr* media, void* owner,
                                                         void* context, ZelAllocator* allocator,
                                                         const ZelVp9SvcEncoderCoreOps* ops, void* core)
{
    if (ops == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelVp9SvcEncoderPlugIn));
    if (memory == NULL)
        return NULL;
    // Flags such as held, ownsCore and threadConstructed must start out as zero, since Destruct_
    // and the packet code act on them.
    memset(memory, 0, sizeof(ZelVp9SvcEncoderPlugIn));
    ZelVp9SvcEncoderPlugIn* e = new (memory) ZelVp9SvcEncoderPlugIn;
    ZelVideoEncoderPlugIn* b = &e->base;
    if (ZelVideoEncoderPlugInConstruct(b, host, media, owner, ZelVp9SvcEncoderPlugInGetOps(), context, 1, allocator) ==
        NULL)
    {
        // Only the memory is given back here; Destruct_ counts on a constructed base.
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelVp9SvcEncoderPlugIn));
        return NULL;
    }
    e->coreOps = ops;
    e->core = core;
    // Has to agree with the size set in ConstructCoreConfig_. If the two differed, a frame of the
    // size recorded here would skip the change of resolution the core needs.
    e->configWidth = e->configHeight = 32;
    e->outputCapacity = b->sourceType == 3 ? 256000 : 128000;
    e->protectLayer[0] = 1;
    PresetStructure_(&e->structure);
    b->temporalLayers = 3;
    bool ok =
        ZelThreadConstruct(&b->thread, "VP9 encoder", ZelThreadGetNormalPriority(), 0, RunEncoder, e) != NULL;
    b->threadConstructed = ok;
    if (ok)
    {
        ok = ZelRezeConstruct(&b->reze, RezeEstimate_, ZelRezeDefaultThreshShift_, NULL, allocator) != NULL;
        b->rezeConstructed = ok;
    }
    if (ok && core != NULL)
        ok = RegisterGdCallback_(e) && RegisterOverheadCallback_(e);
    // The thread starts last, so it cannot meet a plug-in whose Reze logic or callbacks are still
    // being set up.
    ok = ok && ZelThreadStart(&b->thread);
    if (!ok)
    {
        ZelQueueStop(&b->frameQueue);
        if (b->threadConstructed)
        {
            ZelThreadDestruct(&b->thread);
            // Cleared so that Destruct_ does not stop and destruct the thread a second time.
            b->threadConstructed = ZEL_FALSE;
        }
        Destruct_(&b->head);
        return NULL;
    }
    return &b->head;
}

/* ---- the VP9 encoder core behind the codec table ---- */

#define CORE_THREADS_ 4

/* A coded layer picture the core handed back; delivered once the core has released its lock, so that
   packetizing (under the plug-in's lock) never waits on the core while a setter holds the plug-in's lock
   and waits on the core. */
typedef struct ZelVp9SvcCodedLayer_
{
    uint32_t spatialLayer;
    uint32_t temporalId;
    uint32_t qp;
    uint32_t layerCount;
} ZelVp9SvcCodedLayer_;

// The core behind kCoreOps_: the VP9 encoder together with what has to outlive a frame or a
// reconfiguration, namely the output buffers, the kept configuration and the registered callbacks.
typedef struct ZelVp9SvcCore_
{
    ZelVp9Encoder encoder;
    ZelAllocator* allocator;
    ZelDataBuffer outputs[3]; /* one per spatial layer of the frame */
    ZelVp9SvcCodedLayer_ coded[3];
    // Both restart with each frame: gets counts the buffers handed out, puts the filled ones
    // returned. coded[k] and outputs[k] belong together for every k below puts.
    uint32_t gets, puts;
    // Moves on only after a frame that gave at least one picture.
    uint32_t pictureNumber;
    ZelSharedPtr config; /* what a new size reconfigures the encoder from */
    ZelBool built;
    uint32_t kbps, fps; /* given before the first build */
    ZelGdResolutionCallback gdCallback;
    void* gdUserData;
    uint32_t (*overheadCallback)(uint32_t spatialLayer, void* userData);
    void* overheadUserData;
    uint32_t lastLayer; /* of the picture the core put last */
} ZelVp9SvcCore_;

static ZelVp9SvcCore_* Core_(void* core)
{
    return static_cast<ZelVp9SvcCore_*>(core);
}

static ZelDataBuffer* CoreGetBuffer_(uint32_t, uint32_t*, void* userData)
{
    ZelVp9SvcCore_* c = Core_(userData);
    // A fourth request in one frame gets no buffer.
    if (c->gets >= 3)
        return NULL;
    ZelDataBuffer* b = &c->outputs[c->gets++];
    // The buffers are reused for every frame, so both the size and the bit position are wound
    // back.
    ZelDataBufferSetSize(b, 0);
    b->bitPos = 0;
    return b;
}

static void CorePutBuffer_(uint32_t, ZelDataBuffer* buffer, void* userData)
{
    ZelVp9SvcCore_* c = Core_(userData);
    /* The layer just coded is the one whose motion the core keeps as the previous frame's. */
    ZelVp9Encoder* e = &c->encoder;
    // Used when no layer matches below: pictures are then taken to arrive in layer order, with 2
    // as the highest.
    uint32_t layer = c->puts < 3 ? c->puts : 2;
    for (uint32_t l = 0; l < e->numSLyrs && l < 3; ++l)
        if (e->sLyrs[l] != NULL && e->previousMvs == e->sLyrs[l]->mvs[0])
            layer = l;
    // Set before the early return, because the encoder's next question about overhead refers to
    // this layer even if its buffer came back empty.
    c->lastLayer = layer;
    if (buffer->size == 0 || c->puts >= 3)
        return;
    c->coded[c->puts].spatialLayer = layer;
    c->coded[c->puts].temporalId = e->sLyrs[layer]->temporalLayer;
    c->coded[c->puts].qp = e->sLyrs[layer]->header.baseQIndex;
    c->coded[c->puts].layerCount = e->numSLyrs;
    /* the buffer is read back after the frame; puts indexes the buffer the core filled */
    if (&c->outputs[c->puts] != buffer)
        for (uint32_t k = 0; k < 3; ++k)
            if (&c->outputs[k] == buffer)
            {
                // If layer 0 came back empty in outputs[0], layer 1 arrives in outputs[1] while
                // puts is still 0. The swap moves its data to outputs[0], beside coded[0].
                ZelDataBuffer swap = c->outputs[k];
                c->outputs[k] = c->outputs[c->puts];
                c->outputs[c->puts] = swap;
            }
    ++c->puts;
}

static int32_t CoreEncode_(void* core, int32_t frameType, const ZelVideoFrame* frame, ZelVp9SvcCoreDeliver deliver,
                           void* userData)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return (int32_t)ZEL_VP9_RESULT_INVALID_CODEC;
    // All three layers get the same request, and anything other than a key frame is passed as 0.
    const uint32_t request = frameType == 3 ? 3 : 0;
    const uint32_t requests[3] = {request, request, request};
    c->gets = c->puts = 0;
    const int32_t r = (int32_t)ZelVp9EncoderEncodeFromVideoFrame(&c->encoder, requests, frame, CoreGetBuffer_,
                                                                 CorePutBuffer_, c, NULL);
    // A failed encode delivers no picture at all, including layers that were already put, and
    // leaves the picture number where it was.
    if (r != 0)
        return r;
    for (uint32_t k = 0; k < c->puts; ++k)
    {
        // The data pointer leads into this core's own output buffer, which the next encode
        // overwrites, so the receiver must copy what it wants to keep.
        ZelVp9SvcLayerPicture p = {c->coded[k].spatialLayer, c->coded[k].temporalId, c->pictureNumber,
                                   c->outputs[k].data, c->outputs[k].size, c->coded[k].qp, c->coded[k].layerCount};
        deliver(&p, userData);
    }
    // A frame with no output uses up no number, so the picture ids sent have no gap there.
    if (c->puts != 0)
        ++c->pictureNumber;
    return 0;
}

/* The encoder asks with the encode's user data, which is this core. */
static uint32_t CoreOverhead_(void* userData)
{
    ZelVp9SvcCore_* c = Core_(userData);
    // The callback needs no NULL test: CoreOverhead_ is handed to the encoder only while
    // overheadCallback is set.
    return c->overheadCallback(c->lastLayer, c->overheadUserData);
}

/* A rebuilt encoder, or a reconfigured one, may hold a new degradation state. */
static void CoreRegisterGd_(ZelVp9SvcCore_* c)
{
    if (!c->built)
        return;
    if (c->overheadCallback != NULL)
        ZelVp9EncoderSetOverheadCallback(&c->encoder, CoreOverhead_);
    if (c->gdCallback == NULL)
        return;
    ZelVp9EncoderLock(&c->encoder);
    (void)ZelVp9EncoderSetGdCallback(&c->encoder, c->gdCallback, c->gdUserData);
    ZelVp9EncoderUnlock(&c->encoder);
}

static void CoreKeepConfig_(ZelVp9SvcCore_* c);

/* A new size reconfigures the encoder in place from the kept configuration, so that its degradation state and
   rates carry over; the plug-in's lock keeps every other call out meanwhile. */
static int32_t CoreSetResolution_(void* core, uint32_t width, uint32_t height)
{
    ZelVp9SvcCore_* c = Core_(core);
    const int32_t r = ZelVp9EncoderConfigSetFrameDimensions(&c->config, (int32_t)width, (int32_t)height);
    if (r != 0)
        return r;
    if (c->built)
    {
        const int32_t applied = (int32_t)ZelVp9EncoderSetEncoderConfig(&c->encoder, &c->config);
        // Read back even if applying failed: the kept configuration already has the new size, and
        // this returns it to what the encoder really runs with.
        CoreKeepConfig_(c);
        CoreRegisterGd_(c);
        return applied;
    }
    c->built = ZelVp9EncoderConstruct(&c->encoder, &c->config, c->allocator) != NULL;
    if (!c->built)
        return (int32_t)(c->encoder.lastResult != 0 ? c->encoder.lastResult : ZEL_VP9_RESULT_NO_MEMORY);
    // Rates given before the encoder existed were only stored, so they are applied now.
    if (c->kbps != 0)
        (void)ZelVp9EncoderSetBitrate(&c->encoder, c->kbps);
    if (c->fps != 0)
        (void)ZelVp9EncoderSetFrameRate(&c->encoder, c->fps);
    CoreRegisterGd_(c);
    return 0;
}

static void CoreSetBitrate_(void* core, uint32_t kbps)
{
    ZelVp9SvcCore_* c = Core_(core);
    c->kbps = kbps;
    if (!c->built)
        return;
    // The plug-in's lock is free while a frame is coded, so a new bitrate can arrive in the middle
    // of an encode; the encoder's own lock keeps the two apart.
    ZelVp9EncoderLock(&c->encoder);
    (void)ZelVp9EncoderSetBitrate(&c->encoder, kbps);
    ZelVp9EncoderUnlock(&c->encoder);
}

static void CoreSetFrameRate_(void* core, uint32_t fps)
{
    ZelVp9SvcCore_* c = Core_(core);
    c->fps = fps;
    if (!c->built)
        return;
    ZelVp9EncoderLock(&c->encoder);
    (void)ZelVp9EncoderSetFrameRate(&c->encoder, fps);
    ZelVp9EncoderUnlock(&c->encoder);
}

static uint32_t CoreGetLayerCount_(void* core)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return 0;
    ZelVp9EncoderLock(&c->encoder);
    const uint32_t n = c->encoder.numSLyrs;
    ZelVp9EncoderUnlock(&c->encoder);
    return n;
}

static void CoreGetLayerSize_(void* core, uint32_t layer, uint32_t* width, uint32_t* height)
{
    ZelVp9SvcCore_* c = Core_(core);
    *width = *height = 0;
    if (!c->built)
        return;
    ZelVp9EncoderLock(&c->encoder);
    // A layer the encoder does not have is reported as 0 x 0.
    const ZelVp9EncoderSLyr* s = layer < c->encoder.numSLyrs && layer < 3 ? c->encoder.sLyrs[layer] : NULL;
    *width = s != NULL ? s->width : 0;
    *height = s != NULL ? s->height : 0;
    ZelVp9EncoderUnlock(&c->encoder);
}

static int32_t CoreGetConfig_(void* core, ZelSharedPtr* out)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return (int32_t)ZEL_VP9_RESULT_INVALID_CODEC;
    return (int32_t)ZelVp9EncoderGetEncoderConfig(&c->encoder, out);
}

/* What the core took is kept, so that a later new size keeps it. */
static void CoreKeepConfig_(ZelVp9SvcCore_* c)
{
    ZelSharedPtr applied = {};
    // If reading back fails, the configuration kept before stays in place.
    if (ZelVp9EncoderGetEncoderConfig(&c->encoder, &applied) != ZEL_VP9_RESULT_OK)
        return;
    ZelSharedPtrAssign(&c->config, &applied);
    ZelSharedPtrDestruct(&applied);
}

static int32_t CoreSetConfig_(void* core, const ZelSharedPtr* config)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return (int32_t)ZEL_VP9_RESULT_INVALID_CODEC;
    const int32_t r = (int32_t)ZelVp9EncoderSetEncoderConfig(&c->encoder, config);
    // A refused configuration is not kept, so a later new size cannot bring it in.
    if (r == 0)
    {
        CoreKeepConfig_(c);
        CoreRegisterGd_(c);
    }
    return r;
}

static ZelBool CoreSetOperatingMode_(void* core, const ZelSharedPtr* operatingMode)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built || !ZelVp9EncoderSetOperatingMode(&c->encoder, operatingMode))
        return ZEL_FALSE;
    // The mode alters the configuration inside the encoder, so it is read back rather than worked
    // out here.
    CoreKeepConfig_(c);
    CoreRegisterGd_(c);
    return ZEL_TRUE;
}

static int32_t CoreSetPacketOverhead_(void* core, uint32_t spatialLayer, uint32_t temporalLayer, uint32_t bits)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return (int32_t)ZEL_VP9_RESULT_INVALID_CODEC;
    return (int32_t)ZelVp9EncoderSetPacketOverhead(&c->encoder, spatialLayer, temporalLayer, bits);
}

static int32_t CoreSetGdCallback_(void* core, ZelGdResolutionCallback callback, void* userData)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return (int32_t)ZEL_VP9_RESULT_INVALID_CODEC;
    // Kept as well as registered, because CoreRegisterGd_ has to register them again after each
    // reconfiguration.
    c->gdCallback = callback;
    c->gdUserData = userData;
    CoreRegisterGd_(c);
    return 0;
}

static int32_t CoreSetOverheadCallback_(void* core, uint32_t (*callback)(uint32_t, void*), void* userData)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return (int32_t)ZEL_VP9_RESULT_INVALID_CODEC;
    c->overheadCallback = callback;
    c->overheadUserData = userData;
    ZelVp9EncoderSetOverheadCallback(&c->encoder, callback != NULL ? CoreOverhead_ : NULL);
    return 0;
}

static uint32_t CoreGetLayerTargetRates_(void* core, uint32_t* kbps, uint32_t max)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return 0;
    ZelVp9EncoderLock(&c->encoder);
    // Writes no more than the encoder's layers, three, or the caller's array: with 2 layers and
    // room for 4, two rates are written and 2 is returned.
    uint32_t n = c->encoder.numSLyrs < 3 ? c->encoder.numSLyrs : 3;
    n = n < max ? n : max;
    for (uint32_t l = 0; l < n; ++l)
        kbps[l] = c->encoder.layerKbps[l][0];
    ZelVp9EncoderUnlock(&c->encoder);
    return n;
}

static uint32_t CoreGetFrameRate_(void* core)
{
    ZelVp9SvcCore_* c = Core_(core);
    if (!c->built)
        return c->fps;
    ZelVp9EncoderLock(&c->encoder);
    const uint32_t fps = c->encoder.frameRate;
    ZelVp9EncoderUnlock(&c->encoder);
    return fps;
}

// The entries are positional and must follow the order of ZelVp9SvcEncoderCoreOps. CoreSetBitrate_
// and CoreSetFrameRate_ have the same type, so the compiler would not notice if they changed
// places.
static const ZelVp9SvcEncoderCoreOps kCoreOps_ = {
    CoreEncode_,           CoreSetResolution_,      CoreSetBitrate_,    CoreSetFrameRate_,
    CoreGetLayerCount_,    CoreGetLayerSize_,       CoreGetConfig_,     CoreSetConfig_,
    CoreSetOperatingMode_, CoreSetPacketOverhead_,  CoreSetGdCallback_, CoreGetLayerTargetRates_,
    CoreGetFrameRate_,     CoreSetOverheadCallback_};

/* The configuration of the medium operating mode at 32 x 32, as the H.264 plug-in starts; shared content
   codes as synthetic, in two temporal layers, without the temporal noise filter. */
static ZelBool ConstructCoreConfig_(ZelSharedPtr* config, ZelBool content, ZelAllocator* allocator)
{
    if (ZelVp9EncoderConfigConstructWithDefaults(config, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVp9EncoderConfigSetMaxThreads(config, CORE_THREADS_) != NULL &&
                 ZelVp9EncoderConfigSetSynthetic(config, content ? 1 : 0) != NULL;
    if (ok && content)
    {
        ok = ZelVp9EncoderConfigSetTemporalMode(config, ZEL_TEMPORAL_MODE_2) != NULL;
        ZelVp9EncoderConfigContentBody* c = ok ? ZelVp9EncoderConfigEdit(config) : NULL;
        ok = c != NULL && ZelTemporalFilterSetOn(&c->temporalFilter, 0) != NULL;
    }
    /* no zero dimension to report */
    if (ok)
        (void)ZelVp9EncoderConfigSetFrameDimensions(config, 32, 32);
    else
    {
        // Left empty after a failure, so that DestructCore_, which looks at config.object, does
        // not release it again.
        ZelSharedPtrDestruct(config);
        *config = ZelSharedPtr{};
    }
    return ok;
}

// Also clears up after a half-finished ConstructCore_: each part is released only if it was built,
// which relies on the memory having been zeroed.
static void DestructCore_(ZelVp9SvcCore_* c)
{
    if (c->built)
        ZelVp9EncoderDestruct(&c->encoder);
    if (c->config.object != NULL)
        ZelSharedPtrDestruct(&c->config);
    for (ZelDataBuffer& b : c->outputs)
        if (b.block != NULL)
            ZelDataBufferDestruct(&b);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(ZelVp9SvcCore_));
}

static ZelVp9SvcCore_* ConstructCore_(uint32_t outputCapacity, ZelBool content, ZelAllocator* allocator)
{
    ZelVp9SvcCore_* c = static_cast<ZelVp9SvcCore_*>(ZelAllocatorAllocate(allocator, sizeof(ZelVp9SvcCore_)));
    if (c == NULL)
        return NULL;
    memset(static_cast<void*>(c), 0, sizeof *c);
    c->allocator = allocator;
    bool ok = true;
    // After the first failure the remaining buffers are not constructed; they stay zero and
    // DestructCore_ passes over them.
    for (ZelDataBuffer& b : c->outputs)
        ok = ok && ZelDataBufferConstruct(&b, outputCapacity, allocator) != NULL;
    ok = ok && ConstructCoreConfig_(&c->config, content, allocator);
    c->built = ok && ZelVp9EncoderConstruct(&c->encoder, &c->config, allocator) != NULL;
    if (!c->built)
    {
        DestructCore_(c);
        return NULL;
    }
    return c;
}

static ZelMediaEncoder* Construct_(void* host, const ZelSharedPtr* media, void* owner, void* context,
                                   ZelAllocator* allocator)
{
    ZelMediaEncoder* encoder =
        ZelVp9SvcEncoderPlugInConstructWithCore(host, media, owner, context, allocator, &kCoreOps_, NULL);
    if (encoder == NULL)
        return NULL;
    /* no frame reaches the core before the first SendFrame, so it can follow the plug-in */
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    // The core comes second because its buffer size and content type are taken from the finished
    // plug-in.
    ZelVp9SvcCore_* core = ConstructCore_(e->outputCapacity, e->base.sourceType == 3, allocator);
    if (core == NULL)
    {
        Destruct_(encoder);
        return NULL;
    }
    // The worker thread is already running, so the core is attached under the lock.
    ZelMutexLock(&e->base.lock);
    e->core = core;
    // Set before anything can fail, so that Destruct_ below also frees the core.
    e->ownsCore = ZEL_TRUE;
    ZelVp9SvcEncoderPlugInUpdatePacketOverhead(e);
    const ZelBool registered = RegisterGdCallback_(e) && RegisterOverheadCallback_(e);
    ZelMutexUnlock(&e->base.lock);
    if (!registered)
    {
        Destruct_(encoder);
        return NULL;
    }
    return encoder;
}

static void Destruct_(ZelMediaEncoder* encoder)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    // Fetched now, because it is still needed after the base that holds it has been destructed.
    ZelAllocator* allocator = b->allocator;
    if (b->threadConstructed)
    {
        // The worker uses the core, the Reze logic and the queue, so it has to be gone before any
        // of them is released.
        ZelVideoEncoderPlugInStop(&b->head);
        ZelThreadDestruct(&b->thread);
    }
    ZelQueueStop(&b->frameQueue);
    if (b->rezeConstructed)
        ZelRezeDestruct(&b->reze);
    if (e->ownsCore)
        DestructCore_(Core_(e->core));
    ZelVideoEncoderPlugInDestruct(b);
    e->~ZelVp9SvcEncoderPlugIn();
    ZelAllocatorDeallocate(allocator, e, sizeof(ZelVp9SvcEncoderPlugIn));
}

void ZelVp9SvcEncoderPlugInSetSynchronous(ZelMediaEncoder* encoder, ZelBool on)
{
    // While this is on, SendFrame_ codes on the caller's thread and does not use the queue.
    Encoder_(encoder)->base.encodeSynchronously = on;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* mediaFrame)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    if (!b->encodeSynchronously)
        ok = ZelVideoEncoderPlugInSendFrameWithQueue_(b, &frame, ZEL_TRUE);
    else
    {
        ZelVideoFrame i420;
        // This path bypasses the queue, so it converts the frame to I420 itself.
        ok = ZelVideoFrameConstructI420(&i420, &frame) != NULL;
        if (ok)
        {
            EncodeSample(e, &i420, ZelMediaFrameGetTimestamp(&frame), ZelMediaFrameGetElapsedTime(&frame),
                         ZelVideoPlugInNow());
            ZelVideoFrameDestruct(&i420);
        }
    }
    ZelVideoFrameDestruct(&frame);
    // In synchronous mode true means that the frame was converted; EncodeSample reports its
    // failures only in the log.
    return ok;
}

static void SetEncoderBitRate(ZelMediaEncoder* encoder, uint32_t bitsPerSecond)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    // Rounded down to whole kilobits, and the Reze logic is given the same rounded figure as the
    // core: 1234567 leads to 1234 and 1234000.
    const uint32_t k = bitsPerSecond / 1000;
    ZelMutexLock(&e->base.lock);
    e->coreOps->SetBitrate(e->core, k);
    if (e->base.rezeConstructed)
        ZelRezeSetTargetBitrate(&e->base.reze, k * 1000);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Set rate at  %d", (int)k);
    ZelMutexUnlock(&e->base.lock);
}

static void SetGracefulDegradationLevel_(ZelMediaEncoder* encoder, uint32_t kind, uint32_t enable)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    // Only switching off is carried out. Kind 0 turns it off in the Reze logic, kind 1 in the
    // encoder's own configuration, and other kinds are ignored.
    if (enable != 0)
        return;
    if (kind == 0)
    {
        if (!e->base.rezeConstructed)
            return;
        ZelMutexLock(&e->base.lock);
        ZelRezeSetGdDisabled(&e->base.reze, ZEL_TRUE);
        ZelMutexUnlock(&e->base.lock);
        return;
    }
    if (kind != 1)
        return;
    ZelSharedPtr config;
    bool ok = LockAndGetConfig_(e, &config);
    if (ok)
    {
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(&config);
        ZelVideoGracefulDegradationConfigContentBody* gd =
            c != NULL ? ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation) : NULL;
        if (gd != NULL)
        {
            gd->enable = 0;
            ok = ZelVp9SvcEncoderPlugInSetParamsAndUnlock(e, &config);
        }
        else
        {
            ok = false;
            // ZelVp9SvcEncoderPlugInSetParamsAndUnlock was not reached on this branch, so the lock
            // taken with the configuration is released here.
            ZelMutexUnlock(&e->base.lock);
        }
        ZelSharedPtrDestruct(&config);
    }
    if (!ok)
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed disabling of tGD on VP9");
}

static uint32_t GetNominalBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetNominalBitRateOfRow(&Encoder_(encoder)->base, 3);
}

static uint32_t GetPreferredBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetPreferredBitRateOfRow(&Encoder_(encoder)->base, 3);
}

static void GetBitRateRange_(ZelMediaEncoder*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

static void GetBitRateRangeForFormat_(ZelMediaEncoder*, const ZelMediaEncoderVideoFormat* format,
                                      uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out)
{
    ZelVideoEncoderPlugInGetBitRateRangeForFormatOfRow(3, format, temporalLayers, 100, out);
}

static int32_t GetEncodeCapacity_(ZelMediaEncoder*)
{
    return 2970;
}

static uint32_t GetPacketCacheSize_(ZelMediaEncoder*)
{
    return 1024;
}

static int32_t ReservedA_(ZelMediaEncoder*)
{
    return 0;
}

static void NoOp_(ZelMediaEncoder*) {}

static void ProcessReceiverReport_(ZelMediaEncoder*, uint32_t, const ZelRtcpReportBlock*) {}

static ZelBool UsesRtx_(const ZelSharedPtr*)
{
    return ZEL_TRUE;
}

static uint32_t GetCurrentQuality_(ZelMediaEncoder*)
{
    return 0;
}

// The entries are positional, so a change to the members of ZelMediaEncoderOps has to be matched
// here. Those named ZelVideoEncoderPlugIn come from the shared video base; the static ones are
// this plug-in's own.
static const ZelMediaEncoderOps kOps_ = {Construct_,
                                         Destruct_,
                                         SendFrame_,
                                         ZelVideoEncoderPlugInGetPreferredInputFormats,
                                         ZelVideoEncoderPlugInGetInputFormats,
                                         ZelVideoEncoderPlugInSetServerParams,
                                         ZelVideoEncoderPlugInSetRezeInput,
                                         SetGracefulDegradationLevel_,
                                         SetEncoderBitRate,
                                         ZelVideoEncoderPlugInGetFrameRate,
                                         GetNominalBitRate_,
                                         GetPreferredBitRate_,
                                         GetBitRateRange_,
                                         GetBitRateRangeForFormat_,
                                         GetEncodeCapacity_,
                                         GetPacketCacheSize_,
                                         ZelVideoEncoderPlugInAcceptsRetransmission,
                                         ZelVideoEncoderPlugInProcessFir,
                                         ProcessReceiverReport_,
                                         ZelVideoEncoderPlugInReset,
                                         ZelVideoEncoderPlugInStop,
                                         ZelVideoEncoderPlugInSetThresholdCrossed,
                                         ReservedA_,
                                         NoOp_,
                                         ZelVideoEncoderPlugInPause,
                                         ZelVideoEncoderPlugInResume,
                                         UsesRtx_,
                                         GetCurrentQuality_,
                                         NULL,
                                         NULL,
                                         NULL};

const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void)
{
    return &kOps_;
}

/* The stream settings, for configurers that do not link this plug-in. */
static const ZelVideoEncoderSettings kSettings_ = {"preVP9", ZelVp9SvcEncoderPlugInSetOperatingMode,
                                                   ZelVp9SvcEncoderPlugInSetMaxThreads,
                                                   ZelVp9SvcEncoderPlugInSetMinBitrate};
// The variable exists only so that the registration runs during static initialization, before
// main. The settings are passed by address, hence their static storage.
[[maybe_unused]] static const bool kSettingsRegistered_ = ZelVideoEncoderSettingsRegister(&kSettings_);
