#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Os/ZelLog.h"

/* Answers to the far receiver's repair requests: retransmissions out of the packet cache and intra
   frames. Both are guarded by the round trip, so that a request repeated while the answer is still
   on its way is not answered twice. */

static const ZelTime kMinRoundTrip_ = 50000000;
static const ZelTime kMaxRoundTrip_ = 1000000000;
static const ZelTime kMaxPacketCacheTime_ = 5000000000;

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Sender);
}

/* The estimator's round trip in ns, clamped: a very short one would let duplicates through, a very
   long one would starve real repeats. */
static ZelTime RoundTrip_(ZelClientSender* sender)
{
    ZelTime rtt = (ZelTime)ZelAbaGetRoundTripTime(&sender->mediaSession->aba) * 1000;
    return rtt < kMinRoundTrip_ ? kMinRoundTrip_ : rtt > kMaxRoundTrip_ ? kMaxRoundTrip_ : rtt;
}

void ZelClientSenderProcessNack(ZelClientSender* sender, uint16_t sequenceNumber)
{
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Received NACK prior to encoder selection");
        return;
    }
    ZelClientSenderProcessNack_(sender, encoder, sequenceNumber);
    ZelMediaEncoderRelease(encoder);
}

/* Under the sender's lock: true when the NACK is for a packet of an earlier stream that the cache
   dropped on purpose, which an intra frame would not help. */
static ZelBool BeforeStreamStart_(ZelRtpPacketCache* cache, uint16_t seq, uint16_t* start)
{
    *start = ZelRtpPacketCacheGetStreamStartSeq(cache);
    if ((int16_t)(uint16_t)(seq - *start) >= 0)
        return ZEL_FALSE;
    uint16_t newest = ZelRtpPacketCacheGetLastSeq(cache);
    if ((uint16_t)(newest - seq) < ZelRtpPacketCacheGetSize(cache))
        return ZEL_TRUE;
    const ZelRtpPacketCacheEntry* startEntry = ZelRtpPacketCacheGetEntry(cache, *start);
    return startEntry != NULL && startEntry->start;
}

void ZelClientSenderProcessNack_(ZelClientSender* sender, ZelMediaEncoder* encoder, uint16_t sequenceNumber)
{
    ZelBool needed = encoder->ops->AcceptsRetransmission(encoder, sequenceNumber);
    int seq = sequenceNumber;
    const char* id = ZelStringCStr(&sender->source.id);
    unsigned ssrc = ZelClientSenderGetPrimarySsrc(sender);
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelDataBuffer extension;
    ZelBool haveExtension = ZEL_FALSE;
    ZelBool intra;
    {
        ZelMutexHold hold(&sender->lock);
        ++sender->stats.nacksReceived;
        ZelRtpPacketCacheEntry* entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, sequenceNumber);
        if (entry == NULL)
        {
            uint16_t start = 0;
            if (BeforeStreamStart_(&sender->packetCache, sequenceNumber, &start))
            {
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                        "Received NACK for packet %i for source %s (ssrc %u): before most recent stream start packet %i.  Ignoring.",
                        seq, id, ssrc, (int)start);
                return;
            }
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    "Received NACK for packet %i for source %s (ssrc %u): not tracked in sender cache.  Telling encoder to send Intra.",
                    seq, id, ssrc);
            entry = NULL;
        }
        else
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Received NACK for packet %i for source %s (ssrc %u)", seq, id, ssrc);
            if (entry->queued)
            {
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                        "Ignoring NACK for packet %i for source %s (ssrc %u): packet is currently in leaky bucket queue.",
                        seq, id, ssrc);
                return;
            }
            if (!entry->nacked)
            {
                ++sender->stats.packetsNacked;
                entry->nacked = 1;
            }
            ZelMediaPayloadItem* cached = entry->state == ZEL_RTPPACKETCACHE_STATE_CACHED
                                              ? ZelMediaPayloadFind(&entry->payload, ZEL_MEDIAPAYLOAD_PACKET)
                                              : NULL;
            if (cached == NULL)
            {
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                        "Ignoring NACK for packet %i for source %s (ssrc %u): packet was not cached when transmitted.",
                        seq, id, ssrc);
                return;
            }
            if (!needed)
            {
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                        "Ignoring NACK for packet %i for source %s (ssrc %u): encoder plug-in indicated NACK not necessary.",
                        seq, id, ssrc);
                return;
            }
            ZelTime rtt = RoundTrip_(sender);
            ZelTime now = ZelTimeGetCurrentMonotonicTime();
            ZelTime age = entry->addedTime != ZEL_TIME_INFINITE ? now - entry->addedTime : 0;
            if (age > kMaxPacketCacheTime_)
            {
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                        "NACK-ed packet %i (source %s (ssrc %u))was initially sent %lld.%06ld ms ago (MaxPacketCacheTime=%lld.%06ld ms). Telling encoder to send Intra.",
                        seq, id, ssrc, (long long)(age / 1000000), (long)(age % 1000000),
                        (long long)(kMaxPacketCacheTime_ / 1000000), (long)(kMaxPacketCacheTime_ % 1000000));
                entry = NULL;
            }
            else
            {
                ZelBool resent = entry->retransmitTime != ZEL_TIME_INFINITE;
                ZelTime since = resent ? now - entry->retransmitTime : 0;
                if (resent && since < rtt)
                {
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                            "Ignoring NACK for packet %i (source %s (ssrc %u)): Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms",
                            seq, id, ssrc, (long long)(since / 1000000), (long)(since % 1000000),
                            (long long)(rtt / 1000000), (long)(rtt % 1000000));
                    return;
                }
                if (!ZelClientSenderNextRtxHeader(sender, &header, &entry->header))
                {
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Not using RTX for sending retx packets");
                    if (ZelRtpHeaderConstructCopy(&header, &entry->header) == NULL)
                        return;
                }
                /* A reference to the cached block: the entry may be replaced once the lock is left. */
                if (ZelDataBufferConstructCopy(&payload, &cached->buffer) == NULL)
                {
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                            "Ignoring NACK for packet %i (source %s (ssrc %u)): Unable to construct a RTX packet", seq,
                            id, ssrc);
                    ZelRtpHeaderDestruct(&header);
                    return;
                }
                ZelMediaPayloadItem* block = ZelMediaPayloadFind(&entry->payload, ZEL_MEDIAPAYLOAD_EXTENSION_BLOCK);
                if (block != NULL)
                {
                    haveExtension =
                        block->buffer.block != NULL && ZelDataBufferConstructCopy(&extension, &block->buffer) != NULL;
                    if (!haveExtension)
                        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error constructing extension header for cached packet");
                }
                if (!resent)
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                            "Received NACK for packet %i, source %s (ssrc %u): not previously retransmitted.  Retransmitting.",
                            seq, id, ssrc);
                else
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                            "Received NACK for packet %i, source %s (ssrc %u): Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms.  Retransmitting again.",
                            seq, id, ssrc, (long long)(since / 1000000), (long)(since % 1000000),
                            (long long)(rtt / 1000000), (long)(rtt % 1000000));
            }
        }
        intra = entry == NULL;
    }
    if (intra)
    {
        /* Too old or never tracked: only a fresh intra frame repairs the picture. */
        encoder->ops->ProcessFir(encoder);
        return;
    }
    /* The send path wraps the payload in its RTX form when the header is on the secondary stream, and
       records the retransmission time once it has left the shaper. */
    ZelClientSenderSend(sender, &header, haveExtension ? &extension : NULL, &payload, NULL, ZEL_TIME_INFINITE, ZEL_TRUE,
                        ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, 2, 0, sequenceNumber, ZEL_FALSE);
    if (haveExtension)
        ZelDataBufferDestruct(&extension);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
}

void ZelClientSenderProcessFir(ZelClientSender* sender, uint8_t sequenceNumber)
{
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Received FIR Request prior to encoder selection");
        return;
    }
    ZelClientMediaSession* s = sender->mediaSession;
    unsigned ssrc = ZelClientSenderGetPrimarySsrc(sender);
    unsigned seq = sequenceNumber;
    ZelBool serve = ZEL_FALSE;
    ZelTime now = 0, rtt = 0;
    {
        /* The queued intra count is the send path's, kept under localSourcesLock. */
        ZelMutexHold sourcesHold(&s->localSourcesLock);
        ZelMutexHold hold(&sender->lock);
        if (!sender->enabled)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", ssrc,
                    seq);
        else if (sender->queuedIntraSlices > 0)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for source", ssrc, seq,
                    (unsigned long)sender->queuedIntraSlices);
        else
        {
            now = ZelTimeGetCurrentMonotonicTime();
            rtt = RoundTrip_(sender);
            if (sender->firSeen && sender->lastFirSequence == sequenceNumber && now - sender->lastFirTime <= 2 * rtt)
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                        "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u lastFirTime=%u.%09u rtt:%u.%09u",
                        ssrc, seq, (unsigned)(now / 1000000000), (unsigned)(now % 1000000000),
                        (unsigned)(sender->lastFirTime / 1000000000), (unsigned)(sender->lastFirTime % 1000000000),
                        (unsigned)(rtt / 1000000000), (unsigned)(rtt % 1000000000));
            else
            {
                sender->lastFirSequence = sequenceNumber;
                sender->lastFirTime = now;
                sender->firSeen = 1;
                ++sender->stats.firsAccepted;
                serve = ZEL_TRUE;
            }
        }
    }
    if (serve)
    {
        encoder->ops->ProcessFir(encoder);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc, seq,
                (unsigned)(now / 1000000000), (unsigned)(now % 1000000000), (unsigned)(rtt / 1000000000),
                (unsigned)(rtt % 1000000000));
    }
    ZelMediaEncoderRelease(encoder);
}
