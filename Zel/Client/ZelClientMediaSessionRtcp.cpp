#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtcpPacket.h"

/* RTCP handling: reports to the receivers and senders, repair requests to the senders (the owner may
   take them first), the estimator's feedback in both directions, and SHOW requests. */

typedef void (*AvailableBandwidthListener_)(ZelClientMediaSession* session, uint32_t bandwidth, void* userData);

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

void ZelClientMediaSessionProcessReportBlocks_(ZelClientMediaSession* s, uint32_t reporter,
                                               const ZelVector<ZelRtcpReportBlock>* blocks)
{
    for (const ZelRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
    {
        ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, b->ssrc, NULL);
        if (sender == NULL)
            continue;
        ZelClientSenderProcessReceiverReport(sender, reporter, b);
        ZelClientSenderRelease(sender);
    }
}

void ZelClientMediaSessionNotifyAvailableBandwidth_(ZelClientMediaSession* s, uint32_t bandwidth)
{
    for (ZelClientMediaSessionListener* l = s->availableBandwidthListeners.begin;
         l != s->availableBandwidthListeners.end; ++l)
        if (l->callback != NULL)
            reinterpret_cast<AvailableBandwidthListener_>(l->callback)(s, bandwidth, l->userData);
    ZelResourceManagerAddSendBandwidthSample(&s->resourceManager, bandwidth, ZelClientMediaSessionGetTotalSendRate(s));
}

/* The connection keeps the estimator's round trip for its statistics. */
static void KeepRoundTrip_(ZelClientMediaSession* s, ZelMediaConnection* connection)
{
    connection->impl->roundTripTime = ZelAbaGetRoundTripTime(&s->aba);
}

static void ProcessNack_(ZelClientMediaSession* s, const ZelRtcpRtpfb* nack)
{
    ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, nack->mediaSsrc, NULL);
    if (sender == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Received RTP FB NACK for unknown source %lu",
                (unsigned long)nack->mediaSsrc);
        return;
    }
    for (uint32_t i = 0; i <= 16; ++i)
    {
        if (i > 0 && (nack->nack.blp & (1u << (i - 1))) == 0)
            continue;
        uint16_t seq = (uint16_t)(nack->nack.pid + i);
        if (!ZelStopGuardEnter(&s->stopGuard))
            break;
        ZelBool handled = ZEL_FALSE;
        if (s->ownerCallbacks.nackFilter != NULL)
            handled = s->ownerCallbacks.nackFilter(s, &sender->source, nack->mediaSsrc, seq, s->userData);
        ZelStopGuardLeave(&s->stopGuard);
        if (!handled)
            ZelClientSenderProcessNack(sender, seq);
    }
    ZelClientSenderRelease(sender);
}

static void ProcessFir_(ZelClientMediaSession* s, const ZelRtcpPsfb* fir)
{
    for (const ZelRtcpFirEntry* e = fir->fir.entries.begin; e != fir->fir.entries.end; ++e)
    {
        ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, e->ssrc, NULL);
        if (sender == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Received PSFB FIR for unknown ssrc %u", (unsigned)e->ssrc);
            continue;
        }
        if (!ZelStopGuardEnter(&s->stopGuard))
        {
            ZelClientSenderRelease(sender);
            return;
        }
        ZelBool handled = ZEL_FALSE;
        if (s->ownerCallbacks.firFilter != NULL)
            handled = s->ownerCallbacks.firFilter(s, &sender->source, e->ssrc, s->userData);
        ZelStopGuardLeave(&s->stopGuard);
        if (!handled)
            ZelClientSenderProcessFir(sender, e->sequenceNumber);
        ZelClientSenderRelease(sender);
    }
}

static void ProcessOwnFeedback_(ZelClientMediaSession* s, ZelMediaConnection* connection, const ZelRtcpPsfb* psfb)
{
    switch (psfb->afb.kind)
    {
    case ZEL_RTCP_AFB_KIND_ABAFB:
        ZelAbaFeedbackReceived(&s->aba, psfb);
        KeepRoundTrip_(s, connection);
        ZelClientMediaSessionReallocateBandwidth(s);
        ZelClientMediaSessionNotifyAvailableBandwidth_(s, ZelClientMediaSessionGetAvailableBandwidth(s));
        break;
    case ZEL_RTCP_AFB_KIND_ALBR:
    {
        {
            ZelMutexHold hold(&s->aba.lock);
            s->aba.sendRate = psfb->afb.albr.bitrate;
            s->aba.haveFeedback = 1;
        }
        ZelClientMediaSessionNotifyAvailableBandwidth_(s, ZelClientMediaSessionGetAvailableBandwidth(s));
        break;
    }
    case ZEL_RTCP_AFB_KIND_SHOW:
    {
        ZelClientSender* sender = ZelClientMediaSessionFindSenderBySsrc_(s, psfb->mediaSsrc, NULL);
        if (sender != NULL)
        {
            ZelClientMediaSessionProcessShowHideLocalSource(s, &sender->source, psfb->mediaSsrc,
                                                            &psfb->afb.show.parameters);
            ZelClientSenderRelease(sender);
        }
        break;
    }
    default:
        break;
    }
}

void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession* rtp, const ZelRtcpSubpacket* packet)
{
    ZelMediaConnection connection;
    ZelClientMediaSession* s = ZelClientMediaSessionFromRtpSession_(rtp, &connection);
    if (s == NULL)
        return;
    switch (packet->packetType)
    {
    case ZEL_RTCP_SR:
    {
        ZelBool secondary = ZEL_FALSE;
        ZelClientReceiver* receiver = ZelClientMediaSessionFindPrimaryReceiverBySsrc_(s, packet->sr.ssrc, &secondary);
        if (receiver != NULL)
        {
            ZelClientReceiverProcessSenderReport(receiver, &packet->sr);
            ZelClientReceiverRelease(receiver);
        }
        ZelClientMediaSessionProcessReportBlocks_(s, packet->sr.ssrc, &packet->sr.reportBlocks);
        break;
    }
    case ZEL_RTCP_RR:
        ZelClientMediaSessionProcessReportBlocks_(s, packet->rr.ssrc, &packet->rr.reportBlocks);
        break;
    case ZEL_RTCP_RTPFB:
        if (packet->rtpfb.fmt == ZEL_RTCP_RTPFB_NACK)
            ProcessNack_(s, &packet->rtpfb);
        else if (packet->rtpfb.fmt == ZEL_RTCP_RTPFB_OLD_ABAFB)
        {
            ZelAbaOldFeedbackReceived(&s->aba, &packet->rtpfb);
            KeepRoundTrip_(s, &connection);
            ZelClientMediaSessionReallocateBandwidth(s);
        }
        break;
    case ZEL_RTCP_PSFB:
        if (packet->psfb.fmt == ZEL_RTCP_PSFB_FIR)
            ProcessFir_(s, &packet->psfb);
        else if (packet->psfb.fmt == ZEL_RTCP_PSFB_AFB)
            ProcessOwnFeedback_(s, &connection, &packet->psfb);
        break;
    default:
        break;
    }
    ZelMediaConnectionRelease(&connection);
}

ZelBool ZelClientMediaSessionPickFeedbackConnection_(ZelClientMediaSession* s, ZelMediaConnection* out)
{
    ZelMutexHold hold(&s->lock);
    size_t count = ZelVectorSize(&s->connections);
    if (count == 0)
        return ZEL_FALSE;
    const ZelClientMediaConnectionEntry* chosen = count == 1 ? s->connections.begin : NULL;
    static const uint32_t kPreference[] = {ZEL_MEDIA_TYPE_Video, ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Application};
    for (uint32_t wanted : kPreference)
        for (const ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end && chosen == NULL;
             ++e)
        {
            ZelMediaConnectionImpl* impl = e->connection.impl;
            ZelMutexHold connectionHold(&impl->lock);
            if (impl->mediaType == wanted)
                chosen = e;
        }
    return chosen != NULL && ZelMediaConnectionConstructCopy(out, &chosen->connection) != NULL;
}

void ZelClientMediaSessionSendAbaFeedback_(void* session, uint32_t echoedSendTime, uint32_t zero,
                                           uint32_t measuredRate, uint32_t lossEventRate, uint32_t receiveRate,
                                           int32_t avgDelayDifference, int32_t avgArrivalDifference,
                                           uint32_t feedbackMode)
{
    ZelClientMediaSession* s = static_cast<ZelClientMediaSession*>(session);
    ZelMediaConnection connection;
    if (!ZelClientMediaSessionPickFeedbackConnection_(s, &connection))
        return;
    ZelRtcpSession* rtcp = &connection.impl->session.rtcp;
    if (feedbackMode == 0)
        ZelRtcpSessionSendOldAbaFeedback(rtcp, echoedSendTime, zero, measuredRate, lossEventRate, receiveRate);
    else if (feedbackMode == 1)
        ZelRtcpSessionSendAbaFeedback(rtcp, echoedSendTime, zero, measuredRate, lossEventRate, receiveRate,
                                      avgDelayDifference, (uint32_t)avgArrivalDifference);
    else if (feedbackMode == 2)
        ZelRtcpSessionSendAvailableLinkBitrate(rtcp, receiveRate);
    ZelMediaConnectionRelease(&connection);
}
