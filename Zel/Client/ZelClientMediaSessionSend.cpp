#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Ice/ZelRtxPayload.h"
#include "Zel/Os/ZelLog.h"

/* The send path: straight to the media connection, or through the shaper of the sender's delay
   class, which sends or drops later on its own thread. */

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

static const char* TrueFalse_(ZelBool value)
{
    return value ? "TRUE" : "FALSE";
}

static uint32_t WireSize_(const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    return payload->size + ZelRtpHeaderGetSize(header) + ZEL_MEDIACONNECTION_IP_UDP_OVERHEAD;
}

/* What a shaped packet will put on the wire: the header elements the connection adds as it leaves
   and the original number a retransmission on the secondary stream carries. The shaper paces by it,
   so it must not be charged less than that. */
static uint32_t ShapedSize_(ZelMediaConnection* connection, const ZelRtpHeader* header,
                            const ZelDataBuffer* firstPart, const ZelDataBuffer* payload, ZelBool rtx)
{
    uint32_t size = WireSize_(header, payload) + (rtx ? 2 : 0);
    ZelRtpHeader copy;
    if (ZelRtpHeaderConstructCopy(&copy, header) == NULL)
        return size;
    if (ZelMediaConnectionAddDummyExtensionHeaders(connection, &copy, firstPart))
        size += ZelRtpHeaderGetSize(&copy) - ZelRtpHeaderGetSize(header);
    ZelRtpHeaderDestruct(&copy);
    return size;
}

static void CountBytes_(ZelClientSender* sender, uint32_t wireSize)
{
    ZelMutexHold hold(&sender->lock);
    if (wireSize > ZEL_MEDIACONNECTION_IP_UDP_OVERHEAD)
        sender->bytesSent += wireSize - ZEL_MEDIACONNECTION_IP_UDP_OVERHEAD;
}

static uint32_t ClassOf_(ZelClientSender* sender)
{
    ZelMutexHold hold(&sender->lock);
    return sender->shaperClass;
}

void ZelClientMediaSessionRecordSent_(ZelClientMediaSession* s, uint32_t bits, const ZelRtpHeader*,
                                      uint32_t delayClass, uint32_t kind, ZelTime now)
{
    if (kind == 2)
        ZelBandwidthManagerUpdateRate(&s->bandwidthManager, delayClass, 2, bits, now);
    ZelBandwidthManagerUpdateRate(&s->bandwidthManager, delayClass, 1, bits, now);
    ZelBandwidthManagerUpdateRate(&s->bandwidthManager, ZEL_BANDWIDTH_KIND_COUNT, 6, bits, now);
}

/* A video FEC packet carries its parity in the list until it leaves: written now, after the
   media packets it protects took their final headers. */
static ZelBool WriteFecPayload_(const ZelList<ZelSharedPtr>* list, ZelDataBuffer* out,
                                ZelAllocator* allocator)
{
    const ZelUlpFecPacket* fec = static_cast<const ZelUlpFecPacket*>(ZelListBegin(list)->element.object);
    return ZelUlpFecPacketWrite(fec, out, allocator);
}

/* A retransmission on the secondary stream: the original number, then the original payload. */
static ZelBool WriteRtxPayload_(ZelClientSender* sender, const ZelDataBuffer* payload, uint16_t originalSeq,
                                ZelDataBuffer* out, ZelAllocator* allocator)
{
    ZelRtxPayload rtx;
    ZelRtxPayloadConstruct(&rtx, originalSeq, payload);
    ZelBool ok = ZelRtxPayloadWrite(&rtx, out, allocator);
    ZelRtxPayloadDestruct(&rtx);
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "Ignoring NACK for packet %i (source %s (ssrc %u)): Unable to encode RTX payload", (int)originalSeq,
                ZelStringCStr(&sender->source.id), (unsigned)ZelClientSenderGetPrimarySsrc(sender));
    return ok;
}

uint32_t ZelClientMediaSessionSendRtp(ZelClientMediaSession* s, ZelMediaConnection* connection,
                                      ZelBool shaperUse, const ZelRtpHeader* header,
                                      const ZelDataBuffer* firstPart, const ZelDataBuffer* payload,
                                      const ZelList<ZelSharedPtr>* protection, ZelTime wallTime,
                                      uint32_t sendType, ZelBool retransmission, ZelBool intra,
                                      uint32_t shaperOption, uint16_t realSequence)
{
    uint32_t kind = retransmission ? 2 : 1;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint32_t size = WireSize_(header, payload);
    ZelBool secondary = ZEL_FALSE;
    ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, header->ssrc, &secondary);
    if (sender == NULL)
        return 0;
    uint32_t delayClass = ClassOf_(sender);
    if (!retransmission)
        ZelBandwidthManagerUpdateRate(&s->bandwidthManager, delayClass, 5, size * 8, now);
    uint32_t result = 0;
    if (!shaperUse)
    {
        CountBytes_(sender, size);
        ZelDataBuffer built;
        ZelBool fecPacket = secondary && !retransmission && protection != NULL && !ZelListEmpty(protection);
        ZelBool rtxPacket = secondary && retransmission;
        const ZelDataBuffer* body = payload;
        if (fecPacket || rtxPacket)
        {
            if (ZelDataBufferConstruct(&built, 0, s->allocator) == NULL)
            {
                ZelClientSenderRelease(sender);
                return 0;
            }
            if (fecPacket ? !WriteFecPayload_(protection, &built, s->allocator)
                          : !WriteRtxPayload_(sender, payload, realSequence, &built, s->allocator))
            {
                ZelDataBufferDestruct(&built);
                ZelClientSenderRelease(sender);
                return 0;
            }
            body = &built;
        }
        uint32_t n = ZelMediaConnectionSendRtp(connection, header, firstPart, body, wallTime, sendType, &s->aba,
                                               fecPacket || rtxPacket ? NULL : protection);
        if (fecPacket || rtxPacket)
            ZelDataBufferDestruct(&built);
        if (n != 0)
        {
            ZelTime sent = ZelTimeGetCurrentMonotonicTime();
            ZelClientMediaSessionRecordSent_(s, n * 8, header, delayClass, kind, sent);
            if (retransmission)
                ZelClientSenderMarkRetransmitted(sender, realSequence, sent);
        }
        ZelClientSenderRelease(sender);
        return n;
    }
    size = ShapedSize_(connection, header, firstPart, payload, secondary && retransmission);
    ZelShapedRtpPacket* packet = ZelMediaConnectionQueuedPacketConstruct(
        NULL, header, firstPart, payload, NULL, NULL, header->ssrc, wallTime, sendType, intra, retransmission,
        protection, realSequence, s->allocator);
    if (packet == NULL)
    {
        ZelClientSenderRelease(sender);
        return 0;
    }
    {
        ZelMutexHold hold(&s->localSourcesLock);
        ZelBool onSecondary = protection != NULL && secondary;
        if (ZelBandwidthManagerFeed(&s->bandwidthManager, delayClass, packet, size, header->timestamp, realSequence,
                                    kind, shaperOption, header->ssrc))
        {
            if (intra)
                ++sender->queuedIntraSlices;
            if (!onSecondary)
            {
                ZelMutexHold senderHold(&sender->lock);
                ZelRtpPacketCacheSetQueued(&sender->packetCache, realSequence, 1);
            }
            result = size;
        }
        else /* refused, so nothing was handed over: 0, not the size */
            ZelMediaConnectionQueuedPacketDestruct(packet);
    }
    ZelClientSenderRelease(sender);
    return result;
}

/* Under localSourcesLock: the queued marks of a packet that left the shaper either way. A
   retransmission marked its original while it waited, as a primary packet did; a FEC packet marked
   nothing, and the number it carries is that of a media packet that may still wait. */
static void ClearQueued_(ZelClientSender* sender, const ZelShapedRtpPacket* packet, ZelBool buildRtx)
{
    if (packet->flag1 && sender->queuedIntraSlices > 0)
        --sender->queuedIntraSlices;
    if (buildRtx || !ZelClientSenderIsSecondarySsrc(sender, packet->header.ssrc))
    {
        ZelMutexHold hold(&sender->lock);
        ZelRtpPacketCacheSetQueued(&sender->packetCache, (uint16_t)packet->word, 0);
    }
}

static ZelBool SendRtpPacket_(ZelClientMediaSession* s, ZelClientSender* sender, ZelMediaConnection* connection,
                              ZelShapedRtpPacket* packet, uint32_t kind, ZelTime now, uint16_t realSequence,
                              ZelBool buildRtx)
{
    if (packet->flag1)
    {
        ZelMutexHold hold(&sender->lock);
        sender->lastIntraSendTime = now;
    }
    /* A retransmission carries no earlier send time either, but its entry's first send time is the
       original's: moving it would keep a packet NACKed again and again young for ever. */
    if (packet->wallTime == ZEL_TIME_INFINITE && !packet->flag2)
    {
        ZelMutexHold hold(&sender->lock);
        ZelRtpPacketCacheEntry* entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, realSequence);
        if (entry != NULL)
            entry->addedTime = now;
    }
    ZelDataBuffer built;
    ZelBool haveBuilt = ZEL_FALSE;
    ZelBool buildFailed = ZEL_FALSE;
    const ZelList<ZelSharedPtr>* protection = packet->fecPresent ? &packet->fecPackets : NULL;
    if (buildRtx)
    {
        haveBuilt = ZelDataBufferConstruct(&built, 0, sender->allocator) != NULL;
        buildFailed = !haveBuilt || !WriteRtxPayload_(sender, &packet->payload, realSequence, &built, sender->allocator);
        packet->flag2 = 0;
        protection = NULL;
    }
    else if (protection != NULL && !ZelListEmpty(protection) &&
             ZelClientSenderIsSecondarySsrc(sender, packet->header.ssrc))
    {
        haveBuilt = ZelDataBufferConstruct(&built, 0, sender->allocator) != NULL;
        buildFailed = !haveBuilt || !WriteFecPayload_(protection, &built, sender->allocator);
        protection = NULL;
    }
    uint32_t n = 0;
    if (!buildFailed)
        n = ZelMediaConnectionSendRtp(connection, &packet->header, packet->extensionPresent ? &packet->extension : NULL,
                                      haveBuilt ? &built : &packet->payload, packet->wallTime, packet->sendType,
                                      &s->aba, protection);
    if (haveBuilt)
        ZelDataBufferDestruct(&built);
    if (n == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed to send shaped RTP packet");
        return ZEL_FALSE;
    }
    ZelClientMediaSessionRecordSent_(s, n * 8, &packet->header, ClassOf_(sender), kind, now);
    CountBytes_(sender, n);
    return ZEL_TRUE;
}

ZelBool ZelClientMediaSessionSendShaped(void* session, void* shaped, uint32_t queue, uint32_t)
{
    ZelClientMediaSession* s = static_cast<ZelClientMediaSession*>(session);
    ZelShapedRtpPacket* packet = static_cast<ZelShapedRtpPacket*>(shaped);
    ZelBool secondary = ZEL_FALSE;
    ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, packet->ssrc, &secondary);
    if (sender == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Failed to find client sender when sending queued RTP packet (ssrc: %d)",
                (int)packet->ssrc);
        ZelMediaConnectionQueuedPacketDestruct(packet);
        return ZEL_FALSE;
    }
    ZelMediaConnection connection;
    {
        ZelMutexHold hold(&sender->lock);
        ZelMediaConnectionConstructCopy(&connection, &sender->connection);
    }
    ZelBool enabled = connection.impl != NULL && connection.impl->enabled.load();
    ZelBool buildRtx = packet->flag2 && ZelClientSenderIsSecondarySsrc(sender, packet->header.ssrc);
    ZelBool result = ZEL_FALSE;
    if (enabled)
        ZEL_LOG(ZEL_LOGLEVEL_SENT, Category_(),
                "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                (unsigned)packet->header.sequenceNumber, (unsigned)packet->word, (unsigned)packet->ssrc,
                TrueFalse_(packet->flag1), TrueFalse_(buildRtx));
    else
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                (unsigned)packet->header.sequenceNumber, (unsigned)packet->word, (unsigned)packet->ssrc,
                TrueFalse_(packet->flag1), TrueFalse_(buildRtx));
    {
        ZelMutexHold hold(&s->localSourcesLock);
        ClearQueued_(sender, packet, buildRtx);
    }
    ZelBool retransmission = packet->flag2;
    if (enabled)
        result = SendRtpPacket_(s, sender, &connection, packet, queue, ZelTimeGetCurrentMonotonicTime(),
                                (uint16_t)packet->word, buildRtx);
    /* The guard against repeated NACKs counts from when the answer really left. */
    if (result && retransmission)
        ZelClientSenderMarkRetransmitted(sender, (uint16_t)packet->word, ZelTimeGetCurrentMonotonicTime());
    ZelMediaConnectionRelease(&connection);
    ZelClientSenderRelease(sender);
    ZelMediaConnectionQueuedPacketDestruct(packet);
    return result;
}

void ZelClientMediaSessionDropShaped(void* session, void* shaped)
{
    ZelClientMediaSession* s = static_cast<ZelClientMediaSession*>(session);
    ZelShapedRtpPacket* packet = static_cast<ZelShapedRtpPacket*>(shaped);
    if (s->destroying.load())
    {
        ZelMediaConnectionQueuedPacketDestruct(packet);
        return;
    }
    ZelBool secondary = ZEL_FALSE;
    ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, packet->ssrc, &secondary);
    if (sender != NULL)
    {
        ZelBool buildRtx = packet->flag2 && ZelClientSenderIsSecondarySsrc(sender, packet->header.ssrc);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                (unsigned)packet->header.sequenceNumber, (unsigned)packet->word, (unsigned)packet->ssrc,
                TrueFalse_(packet->flag1), TrueFalse_(buildRtx));
        {
            ZelMutexHold hold(&s->localSourcesLock);
            ClearQueued_(sender, packet, buildRtx);
        }
        ZelClientSenderRelease(sender);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                (unsigned)packet->header.sequenceNumber, (unsigned)packet->word, (unsigned)packet->ssrc);
    ZelMediaConnectionQueuedPacketDestruct(packet);
}

void ZelClientMediaSessionOnShaperThreshold_(void* session, uint32_t, uint32_t shaperType, ZelBool crossed)
{
    ZelClientMediaSession* s = static_cast<ZelClientMediaSession*>(session);
    int32_t sourceType = shaperType == 0 ? 0 : shaperType == 1 ? 2 : shaperType == 2 ? 3 : 6;
    ZelVector<ZelMediaEncoder*> encoders;
    ZelVectorConstructDefault(&encoders, s->allocator);
    {
        ZelMutexHold hold(&s->localSourcesLock);
        for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
        {
            ZelClientSender* sender = n->element.value;
            if (sender->source.type != sourceType || !sender->encoderActive)
                continue;
            ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
            if (encoder != NULL && !ZelVectorPushBack(&encoders, &encoder))
                ZelMediaEncoderRelease(encoder);
        }
    }
    /* Encoders hear of it outside the lock: a video encoder reports its REZE recommendation under its own
       lock, and the report reaches the resource manager, which finds senders under localSourcesLock; told
       under that lock, the encoder's lock would be taken in the other order and the two threads deadlock. */
    for (ZelMediaEncoder** e = encoders.begin; e != encoders.end; ++e)
    {
        (*e)->ops->SetThresholdCrossed(*e, crossed);
        ZelMediaEncoderRelease(*e);
    }
    ZelVectorDestruct(&encoders);
}

void ZelClientMediaSessionResetClassThresholds_(ZelClientMediaSession* s, ZelClientSender* sender)
{
    uint32_t delayClass = ClassOf_(sender);
    for (uint32_t type = 0; type < 3; ++type)
        ZelBandwidthManagerResetThreshold(&s->bandwidthManager, delayClass, type);
}

uint32_t ZelClientMediaSessionGetSendRate(ZelClientMediaSession* s, uint32_t sourceType)
{
    return ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, ZelBandwidthManagerKindFromSourceType(sourceType),
                                              1, ZelTimeGetCurrentMonotonicTime());
}

uint32_t ZelClientMediaSessionGetTotalSendRate(ZelClientMediaSession* s)
{
    return ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, ZEL_BANDWIDTH_KIND_COUNT, 6,
                                              ZelTimeGetCurrentMonotonicTime());
}

uint32_t ZelClientMediaSessionGetReceiveRate(ZelClientMediaSession* s, uint32_t sourceType)
{
    if (sourceType > 5)
        return 0;
    return ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, ZelBandwidthManagerKindFromSourceType(sourceType),
                                              0, ZelTimeGetCurrentMonotonicTime());
}

uint32_t ZelClientMediaSessionGetTotalReceiveRate(ZelClientMediaSession* s)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint32_t sum = 0;
    for (uint32_t k = 0; k < ZEL_BANDWIDTH_KIND_COUNT; ++k)
        sum += ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, k, 0, now);
    return sum;
}

void ZelClientMediaSessionGetShaperStats(ZelClientMediaSession* s, uint32_t sourceType, uint32_t queue,
                                         uint32_t delayKind, uint32_t* sent, uint32_t* available, uint32_t* target,
                                         uint32_t* offered, uint32_t* retransmitted, uint32_t* delay)
{
    uint32_t delayClass = ZelBandwidthManagerKindFromSourceType(sourceType);
    if (delayClass >= ZEL_BANDWIDTH_KIND_COUNT)
        return;
    ZelBandwidthManager* manager = &s->bandwidthManager;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    *sent = ZelBandwidthManagerGetRateWithTime(manager, delayClass, 1, now);
    *available = ZelBandwidthManagerGetAvailableBandwidth(manager, delayClass);
    {
        ZelMutexHold hold(&s->localSourcesLock);
        *target = s->targetBitRates[delayClass];
    }
    *offered = ZelBandwidthManagerGetRateWithTime(manager, delayClass, 5, now);
    *retransmitted = ZelBandwidthManagerGetRateWithTime(manager, delayClass, 2, now);
    *delay = ZelBandwidthManagerGetQueueDelay(manager, delayClass, queue, delayKind, 0, now);
}

void ZelClientMediaSessionGetShaperPacketStats(ZelClientMediaSession* s, uint32_t streamKind, uint32_t* intDelay,
                                               uint32_t* intPackets, uint32_t* intDropped, uint32_t* nonIntDelay,
                                               uint32_t* nonIntPackets)
{
    *intDelay = *intPackets = *intDropped = *nonIntDelay = *nonIntPackets = 0;
    uint32_t unused = 0;
    ZelBandwidthManagerGetQueueStats(&s->bandwidthManager, 1, streamKind, 0, 0, intDelay, intPackets, intDropped,
                                     &unused);
    ZelBandwidthManagerGetQueueStats(&s->bandwidthManager, 2, streamKind, 0, 0, nonIntDelay, nonIntPackets, &unused,
                                     &unused);
}

uint32_t ZelClientMediaSessionGetClassFrameRate(ZelClientMediaSession* s, uint32_t delayClass)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexHold hold(&s->localSourcesLock);
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
    {
        ZelClientSender* sender = n->element.value;
        if (sender->enabled && ClassOf_(sender) == delayClass)
            return ZelFrameRateTrackerGetRateWithTime(&sender->sentFrames, now);
    }
    return 0;
}

uint32_t ZelClientMediaSessionGetSourceTypeFrameRate(ZelClientMediaSession* s, uint32_t sourceType)
{
    return ZelClientMediaSessionGetClassFrameRate(s, ZelBandwidthManagerKindFromSourceType(sourceType));
}
