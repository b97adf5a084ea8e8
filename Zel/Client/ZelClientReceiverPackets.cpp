#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Ice/ZelRtxPayload.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"

#include <new>

/* The packet path of a receiver, and the NACK and FIR requests its decoder makes. */

static const uint32_t kIpUdpOverhead_ = 28;

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Receiver);
}

/* ---- decoding ---- */

typedef struct PacketFrame_
{
    ZelMediaFrameImpl impl;
    ZelDataBuffer bytes; /* keeps the received block while a decoder holds the frame */
} PacketFrame_;

static void DeletePacketFrame_(void* object, ZelAllocator* allocator)
{
    PacketFrame_* frame = static_cast<PacketFrame_*>(object);
    ZelMediaFrameImplDestruct(&frame->impl);
    ZelDataBufferDestruct(&frame->bytes);
    frame->~PacketFrame_();
    ZelAllocatorDeallocate(allocator, frame, sizeof(PacketFrame_));
}

/* A decoder takes the packet's bytes as a frame that shares them. */
static void Decode_(ZelClientReceiver* r, ZelMediaDecoder* decoder, const ZelRtpHeader* header,
                    const ZelDataBuffer* bytes)
{
    void* memory = ZelAllocatorAllocate(r->allocator, sizeof(PacketFrame_));
    if (memory == NULL)
        return;
    PacketFrame_* record = new (memory) PacketFrame_;
    ZelDataBufferConstructCopy(&record->bytes, bytes);
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, 0);
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&decoder->media);
    ZelMediaType type = media != NULL ? (ZelMediaType)media->mediaType : ZEL_MEDIATYPE_Audio;
    uint32_t size = record->bytes.data != NULL ? record->bytes.size : 0;
    if (ZelMediaFrameImplConstructWithExternalBuffer(&record->impl, record->bytes.data, size, NULL, NULL, &format,
                                                     type, NULL, r->allocator) == NULL)
    {
        ZelDataBufferDestruct(&record->bytes);
        record->~PacketFrame_();
        ZelAllocatorDeallocate(r->allocator, memory, sizeof(PacketFrame_));
        return;
    }
    ZelSharedPtr frame;
    if (ZelSharedPtrConstruct(&frame, record, DeletePacketFrame_, r->allocator) == NULL)
    {
        DeletePacketFrame_(record, r->allocator);
        return;
    }
    decoder->ops->Decode(decoder, header, &frame);
    ZelSharedPtrDestruct(&frame);
}

/* ---- reception ---- */

static void ReadSelection_(ZelClientReceiver* r, ZelMediaPayload* payload)
{
    ZelMediaPayloadItem* ssi = ZelMediaPayloadFind(payload, ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER);
    ZelMediaPayloadItem* ssg = ZelMediaPayloadFind(payload, ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION);
    if (ssi == NULL && ssg == NULL)
        return;
    ZelMutexHold hold(&r->lock);
    if (ssi != NULL && ssi->buffer.data != NULL)
    {
        /* The parsed item carries its own length; anything else is taken as the text it holds. */
        const char* text = reinterpret_cast<const char*>(ssi->buffer.data);
        uint32_t length = ssi->buffer.size;
        if (length == sizeof(ZelRtpExtensionSelSourceIdentifier))
        {
            ZelRtpExtensionSelSourceIdentifier identifier;
            memcpy(&identifier, ssi->buffer.data, sizeof identifier);
            length = identifier.length < ZEL_RTP_EXTENSION_MAX_LENGTH ? identifier.length
                                                                      : ZEL_RTP_EXTENSION_MAX_LENGTH;
        }
        ZelStringAssignCStrLen(&r->selectedSourceId, text, length);
    }
    if (ssg != NULL && ssg->buffer.data != NULL && ssg->buffer.size >= 3)
    {
        r->generationRank = ssg->buffer.data[0];
        r->generationSize = ssg->buffer.data[1];
        r->generationRound = ssg->buffer.data[2];
    }
}

static ZelBool KeepConnection_(ZelClientReceiver* r, const ZelMediaConnection* connection)
{
    if (connection == NULL)
        return ZEL_TRUE;
    ZelMutexHold hold(&r->lock);
    if (r->mediaConnection == NULL)
    {
        void* memory = ZelAllocatorAllocate(r->allocator, sizeof(ZelMediaConnection));
        if (memory == NULL)
            return ZEL_FALSE;
        r->mediaConnection = static_cast<ZelMediaConnection*>(memory);
        ZelMediaConnectionConstructCopy(r->mediaConnection, connection);
    }
    else if (!ZelMediaConnectionEqual(r->mediaConnection, connection))
        ZelMediaConnectionAssign(r->mediaConnection, connection);
    return ZEL_TRUE;
}

/* The decoder's NACK window on the RTCP session, then the decode. */
static void DecodePacket_(ZelClientReceiver* r, ZelMediaDecoder* decoder, const ZelRtpHeader* header,
                          const ZelDataBuffer* bytes)
{
    uint32_t window = decoder->ops->GetNackWindowSize != NULL ? decoder->ops->GetNackWindowSize(decoder) : 0;
    if (!ZelClientReceiverSetNackWindow(r, window))
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Failed to set NACK window count to %lu for ssrc %u",
                (unsigned long)window, ZelClientReceiverGetPrimarySsrc(r));
    Decode_(r, decoder, header, bytes);
}

void ZelClientReceiverReceivePacket(ZelClientReceiver* r, const ZelMediaConnection* connection,
                                    const ZelRtpHeader* header, ZelMediaPayload* payload)
{
    ZelMediaPayloadItem* packet = ZelMediaPayloadFind(payload, ZEL_MEDIAPAYLOAD_PACKET);
    {
        ZelMutexHold hold(&r->lock);
        ++r->statistics.packetsReceived;
    }
    ReadSelection_(r, payload);
    if (!KeepConnection_(r, connection))
        return;
    if (packet == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No packet payload entry in media payload.");
        return;
    }
    const ZelSourceSsrcMap* ssrcs = &r->source.ssrcs.begin[0];
    uint32_t primary = ssrcs->ssrc;
    uint32_t payloadType = header->payloadType;
    uint32_t sequence = header->sequenceNumber;
    uint32_t timestamp = header->timestamp;
    uint32_t length = packet->buffer.data != NULL ? packet->buffer.size : 0;
    uint32_t headerSize = ZelRtpHeaderGetSize(header);
    uint32_t wireSize = length + kIpUdpOverhead_ + headerSize;
    ZelBool secondary = ssrcs->hasSecondarySsrc && header->ssrc != primary && header->ssrc == ssrcs->secondarySsrc;

    ZelMediaDecoder* decoder = ZelClientReceiverGetDecoder(r, payloadType, secondary);
    uint32_t role = ZelClientReceiverGetPayloadTypeRole(r, payloadType);
    if (!secondary)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Received RTP packet seq %d ts %lu length %lu pt %u from ssrc %u.",
                (int)sequence, (unsigned long)timestamp, (unsigned long)length, payloadType, primary);
    else
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Received RTP packet seq %d ts %lu length %lu pt %u from ssrc %u (secondary for ssrc %u).",
                (int)sequence, (unsigned long)timestamp, (unsigned long)length, payloadType, header->ssrc, primary);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelBool fecOn;
    uint32_t decoderPayloadType;
    {
        ZelMutexHold hold(&r->lock);
        if (!secondary)
            ZelFrameRateTrackerUpdateWithTime(&r->inputFrameRate, timestamp, now);
        ZelRateTrackerUpdateWithTime(&r->packets, 1, now);
        ZelRateTrackerUpdateWithTime(&r->bits, wireSize * 8, now);
        r->statistics.bytesReceived += length + headerSize;
        r->statistics.payloadBytesReceived += length;
        fecOn = r->fecPayloadType != ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
        decoderPayloadType = r->decoderPayloadType;
    }

    const ZelRtpHeader* deliver = header;
    const ZelDataBuffer* bytes = &packet->buffer;
    ZelRtpHeader recovered;
    ZelRtxPayload rtx;
    ZelBool haveRecovered = ZEL_FALSE;
    if (secondary)
    {
        if (role == ZEL_CLIENT_RECEIVER_ROLE_Fec)
        {
            ZelUlpFecReceiverFecPacketReceived(&r->fecReceiver, &packet->buffer);
            if (decoder != NULL)
                ZelMediaDecoderRelease(decoder);
            return;
        }
        if (role != ZEL_CLIENT_RECEIVER_ROLE_Rtx)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                    "Packet seq %d ts %lu length %lu has unsupported payload type %d for secondary ssrc %u (primary ssrc %u)",
                    (int)sequence, (unsigned long)timestamp, (unsigned long)length, (int)payloadType, header->ssrc,
                    primary);
            if (decoder != NULL)
                ZelMediaDecoderRelease(decoder);
            return;
        }
        if (ZelRtxPayloadParse(&rtx, &packet->buffer) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from ssrc %u.",
                    (int)sequence, (unsigned long)timestamp, (unsigned long)length, payloadType, primary);
            if (decoder != NULL)
                ZelMediaDecoderRelease(decoder);
            return;
        }
        if (ZelRtpHeaderConstructCopy(&recovered, header) == NULL)
        {
            ZelRtxPayloadDestruct(&rtx);
            if (decoder != NULL)
                ZelMediaDecoderRelease(decoder);
            return;
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for ssrc %u pt %u (on secondary source %u)",
                (int)rtx.originalSeq, (unsigned long)timestamp,
                (unsigned long)(rtx.payload.data != NULL ? rtx.payload.size : 0), payloadType, (int)sequence, primary,
                decoderPayloadType, header->ssrc);
        recovered.sequenceNumber = rtx.originalSeq;
        recovered.payloadType = (uint8_t)decoderPayloadType;
        recovered.ssrc = primary;
        haveRecovered = ZEL_TRUE;
        deliver = &recovered;
        bytes = &rtx.payload;
        ZelClientReceiverClearNack(r, rtx.originalSeq);
    }
    if (fecOn)
        ZelUlpFecReceiverMediaPacketReceived(&r->fecReceiver, deliver, bytes);
    if (decoder != NULL)
    {
        DecodePacket_(r, decoder, deliver, bytes);
        ZelMediaDecoderRelease(decoder);
    }
    if (haveRecovered)
    {
        ZelRtpHeaderDestruct(&recovered);
        ZelRtxPayloadDestruct(&rtx);
    }
}

void ZelClientReceiverOnFecRecovered(ZelUlpFecReceiver*, void* receiver, const ZelRtpHeader* header,
                                     const ZelDataBuffer* payload)
{
    ZelClientReceiver* r = static_cast<ZelClientReceiver*>(receiver);
    r->packetsRecovered.fetch_add(1);
    ZelClientReceiverClearNack(r, header->sequenceNumber);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMediaConnection connection;
    {
        /* The statistics read the tracker from other threads under this lock. */
        ZelMutexHold hold(&r->lock);
        ZEL_TEST_HOOK("ZelClientReceiverOnFecRecovered");
        ZelFrameRateTrackerUpdateWithTime(&r->inputFrameRate, header->timestamp, now);
        ZelMediaConnectionConstructCopy(&connection, r->mediaConnection);
    }
    ZelMediaPayload rebuilt;
    ZelBool built = ZelMediaPayloadConstructFromPayload(&rebuilt, header, payload, &connection, r->allocator);
    ZelMediaConnectionRelease(&connection);
    if (!built)
        return;
    ZelMediaDecoder* decoder = ZelClientReceiverGetDecoder(r, header->payloadType, ZEL_FALSE);
    if (decoder != NULL)
    {
        ZelMediaPayloadItem* packet = ZelMediaPayloadFind(&rebuilt, ZEL_MEDIAPAYLOAD_PACKET);
        if (packet != NULL)
            Decode_(r, decoder, header, &packet->buffer);
        ZelMediaDecoderRelease(decoder);
    }
    ZelMediaPayloadDestruct(&rebuilt);
}

/* ---- FIR ---- */

/* The counted connection handle, or false without one. Under the receiver's lock. */
static ZelBool Connection_(ZelClientReceiver* r, ZelMediaConnection** out)
{
    *out = r->mediaConnection;
    return r->mediaConnection != NULL && r->mediaConnection->impl != NULL;
}

void ZelClientReceiverSendFir(ZelClientReceiver* r)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    ZelClientMediaSession* s = r->mediaSession;
    ZelBool viaOwner = ZEL_FALSE;
    {
        ZelMutexHold hold(&r->lock);
        ZelMediaConnection* c;
        ZelBool haveConnection = Connection_(r, &c);
        if (haveConnection && ZelMediaConnectionIsFirPending(c, ssrc))
            return;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Sending Intra request for ssrc %u", ssrc);
        if (haveConnection && ZelMediaConnectionGetMode(c) == 2 && s->ownerCallbacks.firSend == NULL)
            ZelMediaConnectionSendFir(c, ssrc);
        else
            viaOwner = ZEL_TRUE;
        ++r->statistics.firsSent;
    }
    if (viaOwner && ZelStopGuardEnter(&s->stopGuard))
    {
        if (s->ownerCallbacks.firSend != NULL)
            s->ownerCallbacks.firSend(s, &r->source, ssrc);
        ZelStopGuardLeave(&s->stopGuard);
    }
}

void ZelClientReceiverClearFir(ZelClientReceiver* r)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    ZelMutexHold hold(&r->lock);
    ZelMediaConnection* c;
    if (!Connection_(r, &c) || !ZelMediaConnectionIsFirPending(c, ssrc))
        return;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Clearing Intra request for source %u", ssrc);
    ZelMediaConnectionClearFir(c, ssrc);
}

/* ---- NACK ---- */

ZelBool ZelClientReceiverSendNack(ZelClientReceiver* r, uint32_t sequenceNumber)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    uint16_t seq = (uint16_t)sequenceNumber;
    ZelMutexHold hold(&r->lock);
    ZelMediaConnection* c;
    if (!Connection_(r, &c))
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Failure sending NACK request for packet %u of source %u",
                (unsigned)seq, ssrc);
        return ZEL_FALSE;
    }
    ZelBool pending = ZelMediaConnectionIsNackPending(c, ssrc, seq);
    ZelBool result = ZelMediaConnectionSendNack(c, ssrc, seq);
    if (result && !pending)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Requested new NACK request for packet %u of source %u",
                (unsigned)seq, ssrc);
        ++r->statistics.nacksSent;
        ++r->statistics.newNacks;
    }
    else if (result)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Sending repeated NACK request for packet %u of source %u",
                (unsigned)seq, ssrc);
        ++r->statistics.nacksSent;
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Failure sending NACK request for packet %u of source %u",
                (unsigned)seq, ssrc);
    return result;
}

ZelBool ZelClientReceiverClearNack(ZelClientReceiver* r, uint32_t sequenceNumber)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    uint16_t seq = (uint16_t)sequenceNumber;
    ZelMutexHold hold(&r->lock);
    ZelMediaConnection* c;
    ZelBool haveConnection = Connection_(r, &c);
    ZelBool pending = haveConnection && ZelMediaConnectionIsNackPending(c, ssrc, seq);
    ZelBool result = haveConnection && ZelMediaConnectionClearNack(c, ssrc, seq);
    if (result && pending)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Cleared NACK request for packet %u of source %u", (unsigned)seq,
                ssrc);
    else if (result)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "No request pending when clearing NACK request for packet %u of source %u (already received?)",
                (unsigned)seq, ssrc);
    else
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Failure clearing NACK request for packet %u of source %u",
                (unsigned)seq, ssrc);
    return result;
}

ZelBool ZelClientReceiverClearNacks(ZelClientReceiver* r, uint32_t first, uint32_t last)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    ZelMutexHold hold(&r->lock);
    ZelMediaConnection* c;
    ZelBool result =
        Connection_(r, &c) && ZelMediaConnectionClearNacks(c, ssrc, (uint16_t)first, (uint16_t)last);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            result ? "Cleared NACK requests for packets %u - %u of source %u"
                   : "Failure clearing NACK requests for packets %u - %u of source %u",
            (unsigned)(uint16_t)first, (unsigned)(uint16_t)last, ssrc);
    return result;
}

ZelBool ZelClientReceiverClearNacksBefore(ZelClientReceiver* r, uint32_t sequenceNumber)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    ZelMutexHold hold(&r->lock);
    ZelMediaConnection* c;
    ZelBool result = Connection_(r, &c) && ZelMediaConnectionClearNacksBefore(c, ssrc, (uint16_t)sequenceNumber);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            result ? "Cleared NACK requests for packets before %u of source %u"
                   : "Failure clearing NACK requests for packets before %u of source %u",
            (unsigned)(uint16_t)sequenceNumber, ssrc);
    return result;
}

ZelBool ZelClientReceiverIsNackPending(ZelClientReceiver* r, uint32_t sequenceNumber)
{
    ZelMediaConnection connection;
    {
        ZelMutexHold hold(&r->lock);
        ZelMediaConnectionConstructCopy(&connection, r->mediaConnection);
    }
    ZelBool pending = connection.impl != NULL &&
                      ZelMediaConnectionIsNackPending(&connection, ZelClientReceiverGetPrimarySsrc(r),
                                                      (uint16_t)sequenceNumber);
    ZelMediaConnectionRelease(&connection);
    return pending;
}

ZelBool ZelClientReceiverSetNackWindowUnlocked_(ZelClientReceiver* r, uint32_t count)
{
    ZelMediaConnection* c = r->mediaConnection;
    return c != NULL && c->impl != NULL && ZelMediaConnectionSetNackWindow(c, ZelClientReceiverGetPrimarySsrc(r), count);
}

ZelBool ZelClientReceiverSetNackWindow(ZelClientReceiver* r, uint32_t count)
{
    ZelMutexHold hold(&r->lock);
    return ZelClientReceiverSetNackWindowUnlocked_(r, count);
}
