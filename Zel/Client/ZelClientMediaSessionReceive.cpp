/*
 * Carries a received RTP packet from the RTP callback to its receiver and keeps track of which
 * receivers still need a decoder. ZelClientMediaSessionOnRtpReceived holds a counted connection
 * and one payload for the whole run, and lends them to the estimator step and then to the
 * receiver. Owner callbacks run inside the stop guard; once it refuses entry, the packet is still
 * measured but no longer delivered. The decoder list, its count and the receivers' list fields
 * change under remoteSourcesLock, while decoders are cleared after it is released.
 */
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

/* The receive path: each RTP packet becomes a media payload with its header extensions, feeds the
   bandwidth estimator, passes the owner's filter and goes to the receiver of its SSRC. The decoder
   LRU list frees the decoders of video sources that have gone silent. */

static const uint32_t kIpUdpOverhead_ = 28;

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

// Listeners are stored with a generic callback type and cast back to this one, so a callback must
// have been registered with exactly this signature.
typedef void (*ReceiveBandwidthListener_)(ZelClientMediaSession* session, uint32_t estimate, void* userData);

void ZelClientMediaSessionNotifyReceiveBandwidth_(ZelClientMediaSession* s, uint32_t estimate)
{
    for (ZelClientMediaSessionListener* l = s->receiveBandwidthListeners.begin; l != s->receiveBandwidthListeners.end;
         ++l)
        if (l->callback != NULL)
            reinterpret_cast<ReceiveBandwidthListener_>(l->callback)(s, estimate, l->userData);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // Sums the received rates of the kinds in 64 bits and saturates below. The packet being
    // handled is not in it yet: its size is booked after the estimator step.
    uint64_t total = 0;
    for (uint32_t kind = 0; kind < ZEL_BANDWIDTH_KIND_COUNT; ++kind)
        total += ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, kind, 0, now);
    ZelResourceManagerAddReceiveBandwidthSample(&s->resourceManager, estimate,
                                                total > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)total);
}

// False means that extension data was present but could not be parsed. A missing header or an
// unknown profile returns true, as the packet is usable without extensions.
ZelBool ParseExtensionHeader(const ZelMediaConnection* connection, const ZelRtpHeader* header, ZelMediaPayload* payload)
{
    if (!header->extension)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "RTP packet seq=%d ts=%lu from source %lu: no extension header.",
                (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc);
        return ZEL_TRUE;
    }
    if (header->extensionProfile != ZEL_RTP_EXTENSION_PROFILE_ONE_BYTE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.",
                (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc,
                (unsigned)header->extensionProfile);
        return ZEL_TRUE;
    }
    if (connection == NULL || connection->impl == NULL ||
        !ZelRtpExtensionHeaderParserParseExtension(&connection->impl->extensionHandlers, &header->extensionData,
                                                   payload))
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.",
                (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// On false the payload is already destructed or was not constructed, so the caller must not
// destruct it. On true the caller owns it.
ZelBool ZelMediaPayloadConstructFromPayload(ZelMediaPayload* payload, const ZelRtpHeader* header,
                                            const ZelDataBuffer* packet, const ZelMediaConnection* connection,
                                            ZelAllocator* allocator)
{
    if (ZelMediaPayloadConstruct(payload, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Unable to construct media payload for received packet");
        return ZEL_FALSE;
    }
    ZelMediaPayloadItem item;
    if (ZelMediaPayloadItemConstructFromBuffer(&item, ZEL_MEDIAPAYLOAD_PACKET, packet) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Unable to construct media description for received packet");
        ZelMediaPayloadDestruct(payload);
        return ZEL_FALSE;
    }
    ZelBool added = ZelMediaPayloadAdd(payload, ZEL_MEDIAPAYLOAD_PACKET, &item);
    // Destructed whether or not the add worked, which leaves only the payload to undo on failure.
    ZelMediaPayloadItemDestruct(&item);
    if (!added)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Unable to insert media description for received packet");
        ZelMediaPayloadDestruct(payload);
        return ZEL_FALSE;
    }
    // The result is not used: extensions are optional, and a packet whose header cannot be parsed
    // is still delivered.
    ParseExtensionHeader(connection, header, payload);
    return ZEL_TRUE;
}

static void FeedEstimator_(ZelClientMediaSession* s, const ZelMediaConnection* connection, const ZelRtpHeader* header,
                           ZelMediaPayload* payload, ZelTime arrival)
{
    ZelMediaPayloadItem* tfrcItem = ZelMediaPayloadFind(payload, ZEL_MEDIAPAYLOAD_TFRC);
    // Without a complete TFRC item there is no new estimate, and listeners are not called for this
    // packet. The size is checked first, because the copy below reads the full struct.
    if (tfrcItem == NULL || tfrcItem->buffer.data == NULL || tfrcItem->buffer.size < sizeof(ZelRtpExtensionTfrc))
        return;
    ZelRtpExtensionTfrc tfrc;
    memcpy(&tfrc, tfrcItem->buffer.data, sizeof tfrc);
    // Stays all zero when the packet carries no session sequence; unlike the TFRC item it is not
    // required.
    ZelRtpExtensionSessionSeq ssq = {0};
    ZelMediaPayloadItem* ssqItem = ZelMediaPayloadFind(payload, ZEL_MEDIAPAYLOAD_SESSION_SEQ);
    if (ssqItem != NULL && ssqItem->buffer.data != NULL && ssqItem->buffer.size >= sizeof ssq)
        memcpy(&ssq, ssqItem->buffer.data, sizeof ssq);
    uint32_t connectionId, mediaType;
    {
        // Both fields are read under one hold, so they belong together; the lock is released
        // before the estimator runs.
        ZelMutexHold hold(&connection->impl->lock);
        connectionId = connection->impl->connectionId;
        mediaType = connection->impl->mediaType;
    }
    ZelAbaRtpPacketReceived(&s->aba, &tfrc, &ssq, arrival, ZelRateTrackerGetRateWithTime(&s->receiveRate, arrival),
                            header, connectionId, mediaType);
    // Asked for after the packet was fed in, so listeners see an estimate that can reflect it.
    uint32_t estimate = ZelClientMediaSessionGetReceiveBandwidthEstimate(s);
    ZelClientMediaSessionNotifyReceiveBandwidth_(s, estimate);
}

/* The receiver of the SSRC; the owner may register one for an unknown SSRC. */
static ZelClientReceiver* FindOrAskOwner_(ZelClientMediaSession* s, ZelMediaConnection* connection,
                                          const ZelRtpHeader* header)
{
    // The receiver comes with a counted reference, which the caller must release.
    ZelClientReceiver* receiver = ZelClientMediaSessionFindReceiverBySsrc_(s, header->ssrc);
    if (receiver != NULL)
        return receiver;
    // Once the session is stopping the guard refuses entry, and the owner is not asked.
    if (ZelStopGuardEnter(&s->stopGuard))
    {
        // The callback reports only success, so the receiver is looked up a second time; it may
        // still be missing.
        if (s->ownerCallbacks.unknownSsrc != NULL &&
            s->ownerCallbacks.unknownSsrc(s, header->ssrc, connection, header->payloadType, s->userData))
            receiver = ZelClientMediaSessionFindReceiverBySsrc_(s, header->ssrc);
        ZelStopGuardLeave(&s->stopGuard);
    }
    if (receiver == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Packet received for unknown source ID %u", header->ssrc);
    return receiver;
}

void ZelClientMediaSessionOnRtpReceived(ZelRtpSession* rtp, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                                        ZelBool accounted, const ZelTransportAddress*, const ZelSocketPacketInfo*)
{
    uint32_t payloadSize = payload != NULL && payload->data != NULL ? payload->size : 0;
    // Counts the packet as it crossed the network: 20 bytes of IPv4 and 8 of UDP are added. A
    // payload of 1000 bytes with a 12-byte RTP header counts as 1040 bytes, or 8320 bits.
    uint32_t size = payloadSize + ZelRtpHeaderGetSize(header) + kIpUdpOverhead_;
    ZelMediaConnection connection;
    ZelClientMediaSession* s = ZelClientMediaSessionFromRtpSession_(rtp, &connection);
    if (s == NULL)
        return;
    // A packet without a time stamp of its own is timed here. The same value then serves the
    // rates, the estimator and the decoder list, so they agree.
    ZelTime arrival = header->time != ZEL_TIME_INFINITE ? header->time : ZelTimeGetCurrentMonotonicTime();
    ZelMediaConnectionCountPacketReceived(&connection);
    ZelMediaPayload media;
    if (!ZelMediaPayloadConstructFromPayload(&media, header, payload, &connection, s->allocator))
    {
        ZelMediaConnectionRelease(&connection);
        return;
    }
    ZelRateTrackerUpdateWithTime(&connection.impl->receiveRate, size * 8, arrival);
    // Runs before the filter, so packets the owner consumes still count for the estimate.
    FeedEstimator_(s, &connection, header, &media, arrival);
    // Stays 0 for a packet that was consumed or has no receiver; its bits are then booked under
    // the kind of source type 0.
    int32_t sourceType = 0;
    ZelBool guarded = ZelStopGuardEnter(&s->stopGuard);
    if (guarded)
    {
        /* The owner may install a filter while media flows. */
        auto filter = __atomic_load_n(&s->ownerCallbacks.rtpFilter, __ATOMIC_ACQUIRE);
        // The pointer is loaded once and called from the local copy, so a change by the owner
        // cannot fall between the test and the call.
        ZelBool consumed = filter != NULL && filter(s, header, payload, (uint32_t)accounted, s->userData);
        ZelStopGuardLeave(&s->stopGuard);
        if (!consumed)
        {
            ZelClientReceiver* receiver = FindOrAskOwner_(s, &connection, header);
            if (receiver != NULL)
            {
                sourceType = ZelClientReceiverGetSourceType(receiver);
                // Done before delivery, which puts the receiver at the recent end of the list
                // before its packet is processed.
                ZelClientMediaSessionUpdateDecoderLruCache(s, receiver, arrival);
                ZelClientReceiverReceivePacket(receiver, &connection, header, &media);
                ZelClientReceiverRelease(receiver);
            }
        }
        ZelBandwidthManagerUpdateRate(&s->bandwidthManager, ZelBandwidthManagerKindFromSourceType((uint32_t)sourceType),
                                      0, size * 8, arrival);
    }
    // The payload lives on this stack frame, so a receiver must not keep a pointer to it after the
    // call.
    ZelMediaPayloadDestruct(&media);
    ZelMediaConnectionRelease(&connection);
}

/* ---- decoder LRU ---- */

void ZelClientMediaSessionUpdateDecoderLruCache(ZelClientMediaSession* s, ZelClientReceiver* receiver, ZelTime arrival)
{
    // An infinite expiry switches the list off.
    if (s->decoderExpiry == ZEL_TIME_INFINITE)
        return;
    int32_t type = ZelClientReceiverGetSourceType(receiver);
    if (type != 2 && type != 3)
        return;
    ZelVector<ZelClientReceiver*> evicted;
    ZelVectorConstructDefault(&evicted, s->allocator);
    {
        ZelMutexHold hold(&s->remoteSourcesLock);
        receiver->lastPacketTime = arrival;
        if (receiver->inDecoderLru)
        {
            /* Most recently used goes to the back. */
            ZelListMoveToBack(&s->decoderLru, receiver->decoderLruNode);
        }
        else if (ZelListPushBack(&s->decoderLru, &receiver))
        {
            // The new entry is the last node; the receiver remembers it so that later packets can
            // move it without a search. The list takes no reference. If the push fails, the next
            // packet tries again.
            receiver->decoderLruNode = s->decoderLru.last;
            receiver->inDecoderLru = 1;
            ++s->decoderLruCount;
        }
        while (!ZelListEmpty(&s->decoderLru))
        {
            // The least recently used receiver is in front, so the search ends at the first one
            // young enough. With an expiry of 10 s and arrival at 100 s, a receiver last heard at
            // 85 s is evicted, and one at 95 s ends the loop.
            ZelClientReceiver* oldest = s->decoderLru.first->element;
            ZelTime age = arrival - oldest->lastPacketTime;
            if (age <= s->decoderExpiry)
                break;
            // Stored before it leaves the list: if memory runs out, the entry stays and a later
            // packet can evict it.
            if (!ZelVectorPushBack(&evicted, &oldest))
                break;
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    "Destroying decoder for source %s (%s): last packet was %lld.%09ld s ago, older than decoder expiry time %lld.%09ld s.",
                    ZelStringCStr(&oldest->source.id), ZelStringCStr(&oldest->source.name),
                    (long long)(age / 1000000000), (long)(age % 1000000000),
                    (long long)(s->decoderExpiry / 1000000000), (long)(s->decoderExpiry % 1000000000));
            ZelListErase(&s->decoderLru, s->decoderLru.first);
            // The node is gone after the erase, so the pointer must not remain. The receiver
            // itself stays usable, and its next packet adds it again.
            oldest->decoderLruNode = NULL;
            oldest->inDecoderLru = 0;
            // Taken under the lock, so the receiver survives until its decoder is cleared below.
            ZelClientReceiverRetain(oldest);
            --s->decoderLruCount;
        }
    }
    for (ZelClientReceiver** r = evicted.begin; r != evicted.end; ++r)
    {
        // Clearing happens outside remoteSourcesLock, so other users of the receiver table do not
        // wait for it.
        ZelClientReceiverClearDecoder(*r);
        ZelClientReceiverRelease(*r);
    }
    ZelVectorDestruct(&evicted);
}
