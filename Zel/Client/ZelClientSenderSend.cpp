/*
 * Takes one encoded payload at a time, gives it the next header of the primary stream and passes
 * it to ZelClientSenderSend, followed by the FEC packets it completed, which are numbered on the
 * secondary stream. ZelClientSenderSend shows the packet to the owner's filter, accounts the start
 * bit rate, hands the packet to the media session and then updates statistics and cache.
 * Retransmission uses two further entry points, one marking the cached packet and one making the
 * RTX header. The sender's lock is taken in short stretches and let go before the session sends.
 */
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

#include <stdio.h>

/* The RTP send path of a sender: headers of its two streams, the energy element, FEC and the
   packet cache. */

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Sender);
}

/* Copied under the lock: another thread may retire the encoder, and its name with it, as soon as the
   lock is let go. */
static const char* EncodingName_(ZelClientSender* sender, char* name, size_t size)
{
    {
        ZelMutexHold hold(&sender->lock);
        const ZelMedia* media =
            sender->encoder != NULL ? ZelSharedPtr_ZelMediaGet(&sender->encoder->media) : NULL;
        snprintf(name, size, "%s", media != NULL ? ZelStringCStr(&media->encodingName) : "unknown");
    }
    ZEL_TEST_HOOK("EncodingName_");
    return name;
}

static const char* Flag_(ZelBool value)
{
    return value ? "T" : "F";
}

static const char* TrueFalse_(ZelBool value)
{
    return value ? "true" : "false";
}

// Returns the bytes sent for the media packet and the FEC packets it completed, or 0 when the
// header copy or the extension buffer cannot be made. restart applies to the media packet, not to
// its FEC.
uint32_t ZelClientSenderSendEncodedFrame(ZelClientSender* sender, const ZelDataBuffer* payload,
                                         const ZelClientSenderFrameInfo* info, void*, ZelBool restart)
{
    /* An encoder that delivers is active: pausing and the bit-rate split count on it until the next
       enable or disable resets it. */
    sender->encoderActive = 1;
    ZelRtpHeader header;
    {
        // The stream is advanced and copied in one hold, so that two payloads cannot get the same
        // number. What follows works on the copy, which later payloads do not change.
        ZelMutexHold hold(&sender->lock);
        ZelRtpHeader* stream = &sender->primaryStream.header;
        stream->payloadType = sender->payloadType;
        // The cast makes the number wrap: after 65535 comes 0.
        stream->sequenceNumber = (uint16_t)(stream->sequenceNumber + 1);
        // The increment counts from the previous payload's timestamp and is added before the copy:
        // from 1000 with an increment of 960 this packet carries 1960. An increment of 0 keeps the
        // timestamp, as for several packets of one frame.
        stream->timestamp += info->timestampIncrement;
        stream->marker = info->marker;
        if (ZelRtpHeaderConstructCopy(&header, stream) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Unable to get next RTP header");
            return 0;
        }
    }
    ZelDataBuffer extension;
    if (ZelDataBufferConstruct(&extension, 32, sender->allocator) == NULL)
    {
        ZelRtpHeaderDestruct(&header);
        return 0;
    }
    ZelBool audio = sender->source.type == ZEL_SOURCETYPE_InteractiveAudio;
    if (audio && sender->connection.impl != NULL)
    {
        uint8_t id = ZelMediaConnectionGetExtensionId(&sender->connection, ZEL_MEDIACONNECTION_EXT_Energy);
        if (id < 15)
        {
            ZelMutexLock(&sender->lock);
            ZelBool voice = sender->speechDetected != 0;
            ZelMutexUnlock(&sender->lock);
            // The level goes out as a magnitude below zero: an energy of -30 is written as 30, and
            // a positive one, such as 5, as 0.
            int32_t energy = sender->energyCandidate.energy;
            ZelMediaConnectionAppendEnergyExtension((uint8_t)(energy > 0 ? 0 : -energy), voice, &extension, id);
        }
    }
    ZelMutexLock(&sender->lock);
    ZelBool fecOn = sender->fecOn != 0;
    ZelMutexUnlock(&sender->lock);
    uint32_t bytes = 0;
    // FEC needs the switch, a secondary SSRC to carry it and a payload that asks for protection.
    // Lacking one of them, the packet goes out alone through the else branch.
    if (fecOn && sender->source.ssrcs.begin->hasSecondarySsrc && info->fecProtect)
    {
        // Comes before the FEC encoder, which is thus given the header as this call leaves it.
        ZelMediaConnectionAddDummyExtensionHeaders(&sender->connection, &header, &extension);
        ZelList<ZelSharedPtr> protecting, completed;
        ZelListConstructDefault(&protecting, sender->allocator);
        ZelListConstructDefault(&completed, sender->allocator);
        {
            ZelMutexHold hold(&sender->lock);
            ZelUlpFecEncoderAddPacket(&sender->fecGenerator, &header, payload, info->fecGroupEnd, &protecting,
                                      &completed);
        }
        bytes = ZelClientSenderSend(sender, &header, &extension, payload, &protecting, info->captureTime, ZEL_FALSE,
                                    info->cachePacket, info->keyFrame, info->keyFrameStart, info->protectionClass,
                                    info->priority, header.sequenceNumber, restart);
        for (ZelListNode<ZelSharedPtr>* f = ZelListBegin(&completed); f != ZelListEnd(&completed);
             f = f->next)
        {
            ZelRtpHeader fecHeader;
            // Without a FEC medium or a payload type there is no header, and this FEC packet is
            // dropped; the media packet has gone out already.
            if (!ZelClientSenderNextSecondaryFecHeader(sender, &fecHeader))
                continue;
            const ZelUlpFecPacket* fec = static_cast<const ZelUlpFecPacket*>(f->element.object);
            ZelDataBuffer fecPayload;
            ZelBool built;
            // Audio FEC is written out here, into a buffer that starts empty. For other sources
            // the buffer just gets its final size, and the FEC packet itself goes along in a list.
            if (audio)
                built = ZelDataBufferConstruct(&fecPayload, 0, sender->allocator) != NULL &&
                        ZelUlpFecPacketWrite(fec, &fecPayload, sender->allocator);
            else
            {
                /* Written when it leaves: the media packets it protects get their last headers first. */
                uint32_t size = ZelUlpFecPacketGetSize(fec);
                built = ZelDataBufferConstruct(&fecPayload, size, sender->allocator) != NULL &&
                        ZelDataBufferSetSize(&fecPayload, size);
            }
            if (built)
            {
                ZelList<ZelSharedPtr> list;
                ZelListConstructDefault(&list, sender->allocator);
                ZelListPushBack(&list, &f->element);
                // FEC is neither a retransmission nor cacheable nor intra, and passing no restart
                // keeps the start bit rate from being accounted again. The cache sequence stays
                // that of the media packet, since the FEC header's number belongs to the secondary
                // stream.
                bytes += ZelClientSenderSend(sender, &fecHeader, &extension, &fecPayload, audio ? NULL : &list,
                                             info->captureTime, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, info->keyFrameStart,
                                             info->protectionClass, info->priority, header.sequenceNumber, ZEL_FALSE);
                ZelListClear(&list);
            }
            ZelDataBufferDestruct(&fecPayload);
            ZelRtpHeaderDestruct(&fecHeader);
        }
        ZelListClear(&completed);
        ZelListClear(&protecting);
    }
    else
        bytes = ZelClientSenderSend(sender, &header, &extension, payload, NULL, info->captureTime, ZEL_FALSE,
                                    info->cachePacket, info->keyFrame, info->keyFrameStart, info->protectionClass,
                                    info->priority, header.sequenceNumber, restart);
    char name[64];
    if (info->captureTime == ZEL_TIME_INFINITE)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "%s packet (ssrc=%lu, seq=%d, ts=%lu) has unknown wall-clock time; cannot associate "
                "timestamps for RTCP",
                EncodingName_(sender, name, sizeof name), (unsigned long)header.ssrc,
                (int)header.sequenceNumber, (unsigned long)header.timestamp);
    /* Every packet passes here: the name is copied under the sender's lock only for a line that goes out. */
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Sent %lu byte %s payload, ssrc=%lu, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, marker=%s",
                (unsigned long)payload->size, EncodingName_(sender, name, sizeof name),
                (unsigned long)header.ssrc, (int)header.sequenceNumber, (unsigned long)header.timestamp,
                Flag_(info->keyFrame), Flag_(info->keyFrameStart), Flag_(info->marker));
    ZelDataBufferDestruct(&extension);
    ZelRtpHeaderDestruct(&header);
    return bytes;
}

/* Under the sender's lock; the packet has been sent, so a failure here only loses its cache entry. */
static void CachePacket_(ZelClientSender* sender, const ZelRtpHeader* header, const ZelDataBuffer* extension,
                         const ZelDataBuffer* payload, ZelBool cacheable, ZelBool start)
{
    ZelRtpPacketCache* cache = &sender->packetCache;
    int seq = header->sequenceNumber;
    unsigned long ts = header->timestamp;
    unsigned ssrc = header->ssrc;
    // A packet that may not be cached still gets an entry, without payload, so that the cache
    // knows its number. No entry is made when the cache has no size or already holds that number.
    if (!cacheable)
    {
        if (ZelRtpPacketCacheGetSize(cache) == 0)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                    "Not tracking packet %d (ts %lu) in sender cache for ssrc %u: cache not enabled", seq, ts, ssrc);
        else if (ZelRtpPacketCacheGetEntry(cache, header->sequenceNumber) != NULL)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                    "Not tracking non-cached packet %d (ts %lu): already in in sender cache for ssrc %u", seq, ts, ssrc);
        else if (ZelRtpPacketCacheAddEntry(cache, header, NULL, ZEL_FALSE, start))
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                    "Tracked non-cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq, ts, ssrc,
                    TrueFalse_(start));
        else
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                    "Error tracking non-cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq, ts, ssrc,
                    TrueFalse_(start));
        return;
    }
    ++sender->stats.packetsCached;
    ZelMediaPayload items;
    if (ZelMediaPayloadConstruct(&items, sender->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Unable to construct media payload for caching packet %d (ts %lu) in sender cache for ssrc %u", seq, ts,
                ssrc);
        return;
    }
    // One item variable serves the payload and then the extension: it is destructed after each add
    // and before the result is looked at, so no path leaves it constructed.
    ZelMediaPayloadItem item;
    if (ZelMediaPayloadItemConstructFromBuffer(&item, ZEL_MEDIAPAYLOAD_PACKET, payload) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Unable to construct media description for packet payload for caching packet %d (ts %lu) in sender cache for ssrc %u",
                seq, ts, ssrc);
        ZelMediaPayloadDestruct(&items);
        return;
    }
    ZelBool added = ZelMediaPayloadAdd(&items, ZEL_MEDIAPAYLOAD_PACKET, &item);
    ZelMediaPayloadItemDestruct(&item);
    if (!added)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Unable to insert media description for packet payload for caching packet %d (ts %lu) in sender cache for ssrc %u",
                seq, ts, ssrc);
        ZelMediaPayloadDestruct(&items);
        return;
    }
    if (extension != NULL)
    {
        if (ZelMediaPayloadItemConstructFromBuffer(&item, ZEL_MEDIAPAYLOAD_EXTENSION_BLOCK, extension) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                    "Unable to construct media description for packet extension header for caching packet %d (ts %lu) in sender cache for ssrc %u",
                    seq, ts, ssrc);
            ZelMediaPayloadDestruct(&items);
            return;
        }
        added = ZelMediaPayloadAdd(&items, ZEL_MEDIAPAYLOAD_EXTENSION_BLOCK, &item);
        ZelMediaPayloadItemDestruct(&item);
        if (!added)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                    "Unable to insert media description for packet extension header for caching packet %d (ts %lu) in sender cache for ssrc %u",
                    seq, ts, ssrc);
            ZelMediaPayloadDestruct(&items);
            return;
        }
    }
    if (ZelRtpPacketCacheAddEntry(cache, header, &items, ZEL_TRUE, start))
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", seq,
                ts, ssrc, TrueFalse_(start));
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error caching packet %d (ts %lu) in sender cache for ssrc %u, start=%s",
                seq, ts, ssrc, TrueFalse_(start));
    ZelMediaPayloadDestruct(&items);
}

/* The nominal rates of the audio and interactive senders that have sent. */
static uint64_t SentNominalSum_(ZelClientMediaSession* s)
{
    // The collected senders are kept until they are given back together at the end, and each is
    // locked in turn. The caller must not hold the lock of one of them, or it would be locked
    // twice.
    ZelVector<ZelClientSender*> senders;
    ZelVectorConstructDefault(&senders, s->allocator);
    ZelClientMediaSessionCollectSenders_(s, &senders);
    uint64_t sum = 0;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
    {
        ZelClientSender* other = *p;
        ZelBool counted;
        {
            ZelMutexHold hold(&other->lock);
            // Types 0 to 2 count once they have sent. The lock covers just this test: the encoder
            // is then taken with a reference of its own, which keeps it for the rate query.
            counted = other->hasSent && other->source.type >= 0 && other->source.type <= 2;
        }
        ZelMediaEncoder* encoder = counted ? ZelClientSenderGetEncoder(other) : NULL;
        if (encoder != NULL)
        {
            sum += encoder->ops->GetNominalBitRate(encoder);
            ZelMediaEncoderRelease(encoder);
        }
    }
    ZelClientMediaSessionReleaseSenders_(s, &senders);
    ZelVectorDestruct(&senders);
    return sum;
}

/* Under the sender's lock, which it leaves for the session-wide sum: the estimator starts from what
   the senders that already sent need, plus this one. */
static void AccountStart_(ZelClientSender* sender)
{
    uint32_t nominal = sender->encoder != NULL ? sender->encoder->ops->GetNominalBitRate(sender->encoder) : 0;
    ZelMutexUnlock(&sender->lock);
    uint64_t sum = SentNominalSum_(sender->mediaSession);
    ZelMutexLock(&sender->lock);
    // The lock was open during the sum, so another packet of this sender may have done the
    // accounting meanwhile.
    if (sender->startAccounted)
        return;
    ZelAba* aba = &sender->mediaSession->aba;
    ZelMutexHold hold(&aba->lock);
    uint64_t base = aba->startBitRateValid ? aba->startBitRate : sum == 0 ? 0 : 0xFFFFFFFFu;
    // Added in 64 bits and cut to the 32-bit maximum when stored. With a valid start rate of
    // 300000, other senders needing 500000 and 64000 here, the new start rate is 564000; a valid
    // start rate of 1000000 would stay, as the larger one wins.
    uint64_t wanted = sum + nominal;
    uint64_t value = wanted > base ? wanted : base;
    aba->startBitRate = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)value;
    sender->startAccounted = 1;
}

// Sends one packet of either stream, be it media, FEC or a retransmission. Call it without the
// sender's lock, which it takes twice itself, before and after the session's send. Returns the
// bytes the session reports.
uint32_t ZelClientSenderSend(ZelClientSender* sender, const ZelRtpHeader* header,
                             const ZelDataBuffer* extension, const ZelDataBuffer* payload,
                             const ZelList<ZelSharedPtr>* packets, ZelTime wallTime, ZelBool retransmission,
                             ZelBool cacheable, ZelBool intra, ZelBool intraStart, uint32_t shapingValue,
                             uint8_t shapingFlag, uint16_t cacheSequence, ZelBool restart)
{
    ZelClientMediaSession* s = sender->mediaSession;
    // The SSRC decides: packets on the secondary one, such as FEC, count in neither the frame rate
    // nor the cache.
    ZelBool primary = !ZelClientSenderIsSecondarySsrc(sender, header->ssrc);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (primary)
        ZelFrameRateTrackerUpdateWithTime(&sender->sentFrames, header->timestamp, now);
    // The filter sees the packet but returns nothing, so the packet is sent either way. The stop
    // guard keeps the callback from running once it is stopped.
    if (s->ownerCallbacks.sendFilter != NULL && ZelStopGuardEnter(&s->stopGuard))
    {
        s->ownerCallbacks.sendFilter(s, sender->source.type, header, extension, payload, wallTime, cacheable, intra,
                                     intraStart, shapingFlag != 0);
        ZelStopGuardLeave(&s->stopGuard);
    }
    ZelMediaConnection connection;
    ZelBool shaped;
    {
        ZelMutexHold hold(&sender->lock);
        ZelMediaConnectionConstructCopy(&connection, &sender->connection);
        /* Audio goes straight out; the video classes go through their shapers. */
        shaped = sender->shaperClass == 1 || sender->shaperClass == 2;
        if (restart)
            sender->startAccounted = 0;
        if (!sender->startAccounted)
            AccountStart_(sender);
        // Set after the accounting: on its first packet a sender is not yet in the sum over those
        // that have sent, and its rate is added once, as its own.
        sender->hasSent = 1;
        sender->stats.payloadBytesSent += payload->size;
    }
    uint32_t bytes = ZelClientMediaSessionSendRtp(s, &connection, shaped, header, extension, payload, packets,
                                                  wallTime, shapingValue, retransmission, intra, shapingFlag,
                                                  cacheSequence);
    ZelMediaConnectionRelease(&connection);
    // Held again for the statistics and the cache. The rate tracker counts bits, so 1200 bytes
    // enter as 9600, at the time taken on entry.
    ZelMutexHold hold(&sender->lock);
    ZelRateTrackerUpdateWithTime(&sender->sentBits, bytes * 8, now);
    ++sender->stats.packetsSent;
    if (intraStart)
        ++sender->stats.intraStartsSent;
    if (primary)
        CachePacket_(sender, header, extension, payload, cacheable, intraStart);
    return bytes;
}

// Stamps a cached packet with the time it was sent again; false means that the cache has no entry
// of that number.
ZelBool ZelClientSenderMarkRetransmitted(ZelClientSender* sender, uint16_t cacheSequence, ZelTime time)
{
    ZelMutexHold hold(&sender->lock);
    ZelRtpPacketCacheEntry* entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, cacheSequence);
    if (entry == NULL)
        return ZEL_FALSE;
    // An infinite time marks an entry not yet retransmitted, so a packet sent again three times
    // counts once.
    if (entry->retransmitTime == ZEL_TIME_INFINITE)
        ++sender->stats.packetsRetransmitted;
    entry->retransmitTime = time;
    return ZEL_TRUE;
}

/* Under the sender's lock. FEC and RTX packets share the secondary stream, so both take their
   numbers here: a receiver sees one gap-free sequence on that SSRC. */
static ZelBool AdvanceSecondary_(ZelClientSender* sender, uint8_t payloadType, uint32_t step, uint8_t marker,
                                 ZelRtpHeader* out)
{
    // The caller settles the payload type first: from here on the number is used up, and giving up
    // afterwards would leave a gap.
    ZelRtpHeader* stream = &sender->secondaryStream.header;
    stream->payloadType = payloadType;
    stream->sequenceNumber = (uint16_t)(stream->sequenceNumber + 1);
    stream->timestamp += step;
    stream->marker = marker;
    return ZelRtpHeaderConstructCopy(out, stream) != NULL;
}

// Its timestamp follows the time passed since the previous FEC packet. Without a FEC medium or a
// payload type for it (255) it returns false before a number is used up.
ZelBool ZelClientSenderNextSecondaryFecHeader(ZelClientSender* sender, ZelRtpHeader* out)
{
    ZelMutexHold hold(&sender->lock);
    if (sender->fecMedia == NULL)
        return ZEL_FALSE;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint8_t payloadType = ZelClientSenderFindPayloadType(sender, sender->fecMedia);
    if (payloadType == 255)
        return ZEL_FALSE;
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(sender->fecMedia);
    uint64_t step = 0;
    // Nanoseconds become clock ticks: 20000000 ns at a clock rate of 90000 give 1800. The first
    // FEC packet has no earlier time and steps by 0.
    if (sender->lastFecPacketTime != 0 && media != NULL)
        step = (uint64_t)(now - sender->lastFecPacketTime) * media->clockRate / 1000000000u;
    sender->lastFecPacketTime = now;
    return AdvanceSecondary_(sender, payloadType, (uint32_t)step, 0, out);
}

ZelBool ZelClientSenderNextRtxHeader(ZelClientSender* sender, ZelRtpHeader* out, const ZelRtpHeader* original)
{
    ZelMutexHold hold(&sender->lock);
    /* Without a secondary SSRC there is no stream to carry RTX: the packet goes again as it was. */
    if (sender->rtxMedia == NULL || !sender->source.ssrcs.begin->hasSecondarySsrc)
        return ZEL_FALSE;
    uint8_t payloadType = ZelClientSenderFindPayloadType(sender, sender->rtxMedia);
    if (payloadType == 255 || !AdvanceSecondary_(sender, payloadType, 0, original->marker, out))
        return ZEL_FALSE;
    // The original's timestamp goes into the copy alone. Together with the step of 0 above, this
    // leaves the secondary stream's own timestamp, which FEC advances, undisturbed.
    out->timestamp = original->timestamp;
    return ZEL_TRUE;
}
