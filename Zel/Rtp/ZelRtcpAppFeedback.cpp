#include "Zel/Rtp/ZelRtcpAppFeedback.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Rtp/ZelRtcpKind_.h"
#include "Zel/Rtp/ZelRtp.h"

static const char kIdentifier_[2] = {'Q', 'z'};

/* ---- elements ---- */

ZelRtcpLirRequest* ZelRtcpLirRequestConstructCopy(ZelRtcpLirRequest* request, const ZelRtcpLirRequest* source)
{
    if (ZelStringConstructCopy(&request->description, &source->description) == NULL)
        return NULL;
    request->ssrc = source->ssrc;
    request->sequenceNumber = source->sequenceNumber;
    request->payloadType = source->payloadType;
    return request;
}

ZelRtcpLirRequest* ZelRtcpLirRequestAssign(ZelRtcpLirRequest* request, const ZelRtcpLirRequest* source)
{
    if (ZelStringAssign(&request->description, &source->description) == NULL)
        return NULL;
    request->ssrc = source->ssrc;
    request->sequenceNumber = source->sequenceNumber;
    request->payloadType = source->payloadType;
    return request;
}

void ZelRtcpLirRequestDestruct(ZelRtcpLirRequest* request)
{
    ZelStringDestruct(&request->description);
}

ZelRtcpShowParameter* ZelRtcpShowParameterConstructUnchecked(ZelRtcpShowParameter* parameter, uint32_t type,
                                                             uint64_t value)
{
    if (type >= 32)
        return NULL;
    parameter->type = type;
    parameter->value = value;
    return parameter;
}

static ZelBool ShowParameterAllowed_(uint32_t type, uint64_t value)
{
    switch (type)
    {
    case 1:
        return value <= 1;
    case 2:
        return value <= 15;
    case 3:
    case 4:
    case 5:
    case 6:
        return value != 0;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        return ZEL_TRUE;
    case 13:
        return value >= 12;
    default:
        return ZEL_FALSE;
    }
}

ZelRtcpShowParameter* ZelRtcpShowParameterConstruct(ZelRtcpShowParameter* parameter, uint32_t type, uint64_t value)
{
    if (!ShowParameterAllowed_(type, value))
        return NULL;
    return ZelRtcpShowParameterConstructUnchecked(parameter, type, value);
}

uint32_t ZelRtcpShowParameterValueSize(uint64_t value)
{
    uint32_t size = 1;
    while (size < 8 && (value >> (8 * size)) != 0)
        ++size;
    return size;
}

ZelBool ZelVector_ZelRtcpShowParameterPushBack(ZelVector<ZelRtcpShowParameter>* parameters,
                                               const ZelRtcpShowParameter* parameter)
{
    return ZelVectorPushBack(parameters, parameter);
}

/* ---- identifier ---- */

ZelBool ZelRtcpPsfbAfbReadIdentifier(const ZelString* buffer, uint32_t* position, uint32_t end, uint32_t* kind)
{
    uint32_t p = *position;
    uint16_t value;
    if ((uint64_t)p + 4 > end || (uint64_t)p + 4 > buffer->size || buffer->data[p] != kIdentifier_[0] ||
        buffer->data[p + 1] != kIdentifier_[1])
        return ZEL_FALSE;
    p += 2;
    if (!ZelRtcpReadUint16(buffer, &p, end, &value))
        return ZEL_FALSE;
    *kind = value;
    *position = p;
    return ZEL_TRUE;
}

ZelBool ZelRtcpPsfbAfbWriteIdentifier(ZelString* output, uint32_t kind)
{
    return ZelStringAppendCStrLen(output, kIdentifier_, 2) != NULL && ZelRtcpWriteUint16((uint16_t)kind, output);
}

uint32_t ZelRtcpPsfbAfbPeekKind(const ZelString* buffer, uint32_t start, uint32_t end)
{
    uint32_t position = start + 8, kind;
    if ((uint64_t)start + 8 > end || !ZelRtcpPsfbAfbReadIdentifier(buffer, &position, end, &kind))
        return 0;
    return kind;
}

/* ---- shared steps of the kinds ---- */

static void EmptyAfb_(ZelRtcpPsfb* r, uint32_t kind)
{
    r->packetType = ZEL_RTCP_PSFB;
    r->fmt = ZEL_RTCP_PSFB_AFB;
    r->senderSsrc = 0;
    r->mediaSsrc = 0;
    r->afb.kind = kind;
}

static void AssignCommon_(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
{
    r->packetType = s->packetType;
    r->fmt = s->fmt;
    r->senderSsrc = s->senderSsrc;
    r->mediaSsrc = s->mediaSsrc;
    r->afb.kind = s->afb.kind;
}

static ZelBool WriteAfbCommon_(const ZelRtcpPsfb* r, ZelString* o, ZelBool padding, uint32_t length)
{
    return ZelRtcpFeedbackWriteCommon_(o, padding, ZEL_RTCP_PSFB_AFB, ZEL_RTCP_PSFB, length, r->senderSsrc,
                                       r->mediaSsrc) &&
           ZelRtcpPsfbAfbWriteIdentifier(o, r->afb.kind);
}

/* SSRCs and identifier; *position ends at the kind's own fields. */
static ZelBool ReadAfbCommon_(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t* position)
{
    uint32_t kind;
    return ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, position) &&
           ZelRtcpPsfbAfbReadIdentifier(b, position, end, &kind);
}

static void SetAfbIdentity_(ZelRtcpPsfb* r, uint32_t kind)
{
    r->packetType = ZEL_RTCP_PSFB;
    r->fmt = ZEL_RTCP_PSFB_AFB;
    r->afb.kind = kind;
}

/* The delay, measured now when the record holds a reference time. */
static uint32_t DelayOf_(uint32_t delay, int64_t referenceTime, uint8_t isReferenceTime)
{
    if (!isReferenceTime)
        return delay;
    return (uint32_t)(int64_t)((ZelTimeGetCurrentMonotonicTime() - referenceTime) / 1000);
}

/* Kinds that own nothing. */
struct NoStorage_
{
    static void Destruct(ZelRtcpPsfb*) {}
    static ZelAllocator* GetAllocator(const ZelRtcpPsfb*) { return NULL; }
};

/* ---- kind 0: kept as bytes ---- */

struct AfbUnknown_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator* a)
    {
        EmptyAfb_(r, ZEL_RTCP_AFB_KIND_UNKNOWN);
        ZelStringConstructDefault(&r->afb.unknown.data, a);
    }
    static void Destruct(ZelRtcpPsfb* r) { ZelStringDestruct(&r->afb.unknown.data); }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        if (ZelStringAssign(&r->afb.unknown.data, &s->afb.unknown.data) == NULL)
            return NULL;
        AssignCommon_(r, s);
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpPsfb* r) { return r->afb.unknown.data.allocator; }
    static uint32_t Length(const ZelRtcpPsfb* r) { return 12 + r->afb.unknown.data.size; }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool p)
    {
        return ZelRtcpFeedbackWriteCommon_(o, p, ZEL_RTCP_PSFB_AFB, ZEL_RTCP_PSFB, Length(r), r->senderSsrc,
                                           r->mediaSsrc) &&
               ZelRtcpAppendBytes_(o, &r->afb.unknown.data);
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, &position) || end > b->size ||
            ZelStringAssignCStrLen(&r->afb.unknown.data, b->data + position, end - position) == NULL)
            return ZEL_FALSE;
        SetAfbIdentity_(r, ZEL_RTCP_AFB_KIND_UNKNOWN);
        return ZEL_TRUE;
    }
};

/* ---- kind 1: ABA feedback ---- */

struct AfbAbafb_ : NoStorage_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator*)
    {
        EmptyAfb_(r, ZEL_RTCP_AFB_KIND_ABAFB);
        r->afb.abafb = ZelRtcpPsfbAfbAbafb{};
    }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        AssignCommon_(r, s);
        r->afb.abafb = s->afb.abafb;
        return r;
    }
    static uint32_t Length(const ZelRtcpPsfb*) { return 44; }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool p)
    {
        const ZelRtcpPsfbAfbAbafb* a = &r->afb.abafb;
        if (a->averageArrivalDifference == 0)
            ZelLogPrintf(2, ZelRtcpFeedbackGetLogCategory(), __FILE__, __LINE__, __func__,
                         "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
        return WriteAfbCommon_(r, o, p, 44) && ZelRtcpWriteUint32(a->timestamp, o) &&
               ZelRtcpWriteUint32(ZelRtcpPsfbAfbAbafbGetDelay(r), o) && ZelRtcpWriteUint32(a->rate, o) &&
               ZelRtcpWriteUint32(a->loss, o) && ZelRtcpWriteUint32(a->abaRate, o) &&
               ZelRtcpWriteUint32((uint32_t)a->averageDelayDifference, o) &&
               ZelRtcpWriteUint32(a->averageArrivalDifference, o);
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        ZelRtcpPsfbAfbAbafb* a = &r->afb.abafb;
        uint32_t position, delay, difference;
        if (!ReadAfbCommon_(r, b, start, end, &position) || !ZelRtcpReadUint32(b, &position, end, &a->timestamp) ||
            !ZelRtcpReadUint32(b, &position, end, &delay) || !ZelRtcpReadUint32(b, &position, end, &a->rate) ||
            !ZelRtcpReadUint32(b, &position, end, &a->loss) || !ZelRtcpReadUint32(b, &position, end, &a->abaRate) ||
            !ZelRtcpReadUint32(b, &position, end, &difference) ||
            !ZelRtcpReadUint32(b, &position, end, &a->averageArrivalDifference))
            return ZEL_FALSE;
        a->referenceTime = 0;
        a->delay = delay;
        a->delayIsReferenceTime = 0;
        a->averageDelayDifference = (int32_t)difference;
        SetAfbIdentity_(r, ZEL_RTCP_AFB_KIND_ABAFB);
        return ZEL_TRUE;
    }
};

/* ---- kind 2: available link bit rate ---- */

struct AfbAlbr_ : NoStorage_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator*)
    {
        EmptyAfb_(r, ZEL_RTCP_AFB_KIND_ALBR);
        r->afb.albr.bitrate = 0;
    }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        AssignCommon_(r, s);
        r->afb.albr = s->afb.albr;
        return r;
    }
    static uint32_t Length(const ZelRtcpPsfb*) { return 20; }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool p)
    {
        return WriteAfbCommon_(r, o, p, 20) && ZelRtcpWriteUint32(r->afb.albr.bitrate, o);
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ReadAfbCommon_(r, b, start, end, &position) || !ZelRtcpReadUint32(b, &position, end, &r->afb.albr.bitrate))
            return ZEL_FALSE;
        SetAfbIdentity_(r, ZEL_RTCP_AFB_KIND_ALBR);
        return ZEL_TRUE;
    }
};

/* ---- kind 3: SHOW ---- */

struct AfbShow_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator* a)
    {
        EmptyAfb_(r, ZEL_RTCP_AFB_KIND_SHOW);
        r->afb.show.sequenceNumber = 0;
        ZelVectorConstructDefault(&r->afb.show.parameters, a);
    }
    static void Destruct(ZelRtcpPsfb* r) { ZelVectorDestruct(&r->afb.show.parameters); }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        if (ZelVectorAssign(&r->afb.show.parameters, &s->afb.show.parameters) == NULL)
            return NULL;
        AssignCommon_(r, s);
        r->afb.show.sequenceNumber = s->afb.show.sequenceNumber;
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpPsfb* r) { return r->afb.show.parameters.allocator; }
    static uint32_t Unpadded(const ZelRtcpPsfb* r)
    {
        uint32_t length = 17;
        const ZelVector<ZelRtcpShowParameter>* v = &r->afb.show.parameters;
        for (const ZelRtcpShowParameter* p = v->begin; p != v->end; ++p)
            length += 1 + ZelRtcpShowParameterValueSize(p->value);
        return length;
    }
    static uint32_t Length(const ZelRtcpPsfb* r)
    {
        uint32_t length = Unpadded(r);
        return length + ZelRtcpPaddingLength(length);
    }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool padding)
    {
        if (!WriteAfbCommon_(r, o, padding, Length(r)) ||
            ZelStringAppendChar(o, (char)r->afb.show.sequenceNumber) == NULL)
            return ZEL_FALSE;
        const ZelVector<ZelRtcpShowParameter>* v = &r->afb.show.parameters;
        for (const ZelRtcpShowParameter* p = v->begin; p != v->end; ++p)
        {
            uint32_t n = ZelRtcpShowParameterValueSize(p->value);
            if (ZelStringAppendChar(o, (char)((p->type & 0x1F) << 3 | (n - 1))) == NULL)
                return ZEL_FALSE;
            for (uint32_t i = n; i-- > 0;)
                if (ZelStringAppendChar(o, (char)(p->value >> (8 * i))) == NULL)
                    return ZEL_FALSE;
        }
        return ZelStringAppendChars(o, ZelRtcpPaddingLength(Unpadded(r)), 0) != NULL;
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ReadAfbCommon_(r, b, start, end, &position) || position >= end || end > b->size)
            return ZEL_FALSE;
        const uint8_t* data = (const uint8_t*)b->data;
        r->afb.show.sequenceNumber = data[position++];
        ZelVector<ZelRtcpShowParameter>* v = &r->afb.show.parameters;
        ZelVectorClear(v);
        while (position < end)
        {
            uint8_t tag = data[position++];
            if (tag == 0)
            {
                for (; position < end; ++position)
                    if (data[position] != 0)
                        return ZEL_FALSE;
                break;
            }
            uint32_t n = (tag & 7u) + 1;
            if (end - position < n)
                return ZEL_FALSE;
            ZelRtcpShowParameter parameter = {(uint32_t)tag >> 3, 0};
            for (uint32_t i = 0; i < n; ++i)
                parameter.value = parameter.value << 8 | data[position++];
            if (!ZelVector_ZelRtcpShowParameterPushBack(v, &parameter))
                return ZEL_FALSE;
        }
        SetAfbIdentity_(r, ZEL_RTCP_AFB_KIND_SHOW);
        return ZEL_TRUE;
    }
};

/* ---- kind 4: SHOW ACK ---- */

struct AfbShowAck_ : NoStorage_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator*)
    {
        EmptyAfb_(r, ZEL_RTCP_AFB_KIND_SHOW_ACK);
        r->afb.showAck.sequenceNumber = 0;
        r->afb.showAck.showSenderSsrc = 0;
    }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        AssignCommon_(r, s);
        r->afb.showAck = s->afb.showAck;
        return r;
    }
    static uint32_t Length(const ZelRtcpPsfb*) { return 24; }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool p)
    {
        return WriteAfbCommon_(r, o, p, 24) && ZelRtcpWriteUint32(r->afb.showAck.showSenderSsrc, o) &&
               ZelRtcpWriteUint32((uint32_t)r->afb.showAck.sequenceNumber << 24, o);
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ReadAfbCommon_(r, b, start, end, &position) ||
            !ZelRtcpReadUint32(b, &position, end, &r->afb.showAck.showSenderSsrc) || position >= end ||
            position >= b->size)
            return ZEL_FALSE;
        r->afb.showAck.sequenceNumber = (uint8_t)b->data[position];
        SetAfbIdentity_(r, ZEL_RTCP_AFB_KIND_SHOW_ACK);
        return ZEL_TRUE;
    }
};

/* ---- kind 5: layer intra requests ---- */

struct AfbLir_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator* a)
    {
        EmptyAfb_(r, ZEL_RTCP_AFB_KIND_LIR);
        ZelVectorConstructDefault(&r->afb.lir.requests, a);
    }
    static void Destruct(ZelRtcpPsfb* r) { ZelVectorDestruct(&r->afb.lir.requests); }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        if (ZelVectorAssign(&r->afb.lir.requests, &s->afb.lir.requests) == NULL)
            return NULL;
        AssignCommon_(r, s);
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpPsfb* r) { return r->afb.lir.requests.allocator; }
    static uint32_t Length(const ZelRtcpPsfb* r)
    {
        uint32_t length = 16;
        const ZelVector<ZelRtcpLirRequest>* v = &r->afb.lir.requests;
        for (const ZelRtcpLirRequest* q = v->begin; q != v->end; ++q)
            length += 8 + q->description.size + ZelRtcpPaddingLength(q->description.size);
        return length;
    }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool p)
    {
        const ZelVector<ZelRtcpLirRequest>* v = &r->afb.lir.requests;
        if (ZelVectorSize(v) == 0 || !WriteAfbCommon_(r, o, p, Length(r)))
            return ZEL_FALSE;
        for (const ZelRtcpLirRequest* q = v->begin; q != v->end; ++q)
        {
            uint32_t l = q->description.size;
            if (!ZelRtcpWriteUint32(q->ssrc, o) ||
                !ZelRtcpWriteUint32((uint32_t)q->sequenceNumber << 24 | (uint32_t)(q->payloadType & 0x7F) << 16 |
                                        (l & 0xFFFF),
                                    o) ||
                !ZelRtcpAppendBytes_(o, &q->description) ||
                ZelStringAppendChars(o, ZelRtcpPaddingLength(l), 0) == NULL)
                return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ReadAfbCommon_(r, b, start, end, &position) || position >= end || end > b->size)
            return ZEL_FALSE;
        ZelVector<ZelRtcpLirRequest>* v = &r->afb.lir.requests;
        size_t count = 0;
        while (position < end)
        {
            uint32_t ssrc, word;
            if (!ZelRtcpReadUint32(b, &position, end, &ssrc) || !ZelRtcpReadUint32(b, &position, end, &word))
                return ZEL_FALSE;
            uint32_t length = word & 0xFFFF, payloadType = (word >> 16) & 0xFF;
            if (payloadType & 0x80 || (uint64_t)position + length + ZelRtcpPaddingLength(length) > end)
                return ZEL_FALSE;
            ZelRtcpLirRequest* q;
            if (count < ZelVectorSize(v))
            {
                q = v->begin + count;
            }
            else
            {
                ZelRtcpLirRequest empty = {0, 0, 0, {b->allocator, NULL, 0, 0}};
                if (!ZelVectorPushBack(v, &empty))
                    return ZEL_FALSE;
                q = v->end - 1;
            }
            if (ZelStringAssignCStrLen(&q->description, b->data + position, length) == NULL)
                return ZEL_FALSE;
            q->ssrc = ssrc;
            q->sequenceNumber = (uint8_t)(word >> 24);
            q->payloadType = (uint8_t)payloadType;
            ++count;
            position += length + ZelRtcpPaddingLength(length);
        }
        ZelVectorResize(v, count, v->begin);
        SetAfbIdentity_(r, ZEL_RTCP_AFB_KIND_LIR);
        return ZEL_TRUE;
    }
};

/* ---- RTPFB FMT 30: the old ABA feedback ---- */

struct RtpfbOldAbafb_
{
    static void Empty(ZelRtcpRtpfb* r, ZelAllocator*)
    {
        r->packetType = ZEL_RTCP_RTPFB;
        r->fmt = ZEL_RTCP_RTPFB_OLD_ABAFB;
        r->senderSsrc = 0;
        r->mediaSsrc = 0;
        r->oldAbafb = ZelRtcpRtpfbOldAbafb{};
    }
    static void Destruct(ZelRtcpRtpfb*) {}
    static ZelRtcpRtpfb* Assign(ZelRtcpRtpfb* r, const ZelRtcpRtpfb* s)
    {
        r->packetType = s->packetType;
        r->fmt = s->fmt;
        r->senderSsrc = s->senderSsrc;
        r->mediaSsrc = s->mediaSsrc;
        r->oldAbafb = s->oldAbafb;
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpRtpfb*) { return NULL; }
    static uint32_t Length(const ZelRtcpRtpfb*) { return 32; }
    static ZelBool Write(const ZelRtcpRtpfb* r, ZelString* o, ZelBool p)
    {
        const ZelRtcpRtpfbOldAbafb* a = &r->oldAbafb;
        return ZelRtcpFeedbackWriteCommon_(o, p, ZEL_RTCP_RTPFB_OLD_ABAFB, ZEL_RTCP_RTPFB, 32, r->senderSsrc,
                                           r->mediaSsrc) &&
               ZelRtcpWriteUint32(a->timestamp, o) && ZelRtcpWriteUint32(ZelRtcpRtpfbOldAbafbGetDelay(r), o) &&
               ZelRtcpWriteUint32(a->rate, o) && ZelRtcpWriteUint32(a->loss, o) && ZelRtcpWriteUint32(a->abaRate, o);
    }
    static ZelBool Read(ZelRtcpRtpfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        ZelRtcpRtpfbOldAbafb* a = &r->oldAbafb;
        uint32_t position, delay;
        if (!ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, &position) ||
            !ZelRtcpReadUint32(b, &position, end, &a->timestamp) || !ZelRtcpReadUint32(b, &position, end, &delay) ||
            !ZelRtcpReadUint32(b, &position, end, &a->rate) || !ZelRtcpReadUint32(b, &position, end, &a->loss) ||
            !ZelRtcpReadUint32(b, &position, end, &a->abaRate) || position != end)
            return ZEL_FALSE;
        a->referenceTime = 0;
        a->delay = delay;
        a->delayIsReferenceTime = 0;
        r->packetType = ZEL_RTCP_RTPFB;
        r->fmt = ZEL_RTCP_RTPFB_OLD_ABAFB;
        return ZEL_TRUE;
    }
};

const ZelRtcpSubpacketOps kZelRtcpRtpfbOldAbafbOps =
    ZelRtcpLayoutRow_<ZelRtcpRtpfb, RtpfbOldAbafb_>::Ops(ZEL_RTCP_RTPFB_OLD_ABAFB);

/* ---- the kind table ---- */

static constexpr ZelRtcpSubpacketOps kAfbTable_[] = {
    ZelRtcpLayoutRow_<ZelRtcpPsfb, AfbUnknown_>::Ops(ZEL_RTCP_AFB_KIND_UNKNOWN),
    ZelRtcpLayoutRow_<ZelRtcpPsfb, AfbAbafb_>::Ops(ZEL_RTCP_AFB_KIND_ABAFB),
    ZelRtcpLayoutRow_<ZelRtcpPsfb, AfbAlbr_>::Ops(ZEL_RTCP_AFB_KIND_ALBR),
    ZelRtcpLayoutRow_<ZelRtcpPsfb, AfbShow_>::Ops(ZEL_RTCP_AFB_KIND_SHOW),
    ZelRtcpLayoutRow_<ZelRtcpPsfb, AfbShowAck_>::Ops(ZEL_RTCP_AFB_KIND_SHOW_ACK),
    ZelRtcpLayoutRow_<ZelRtcpPsfb, AfbLir_>::Ops(ZEL_RTCP_AFB_KIND_LIR),
};

static ZelBool IsKnownKind_(uint32_t kind)
{
    return kind >= ZEL_RTCP_AFB_KIND_ABAFB && kind <= ZEL_RTCP_AFB_KIND_LIR;
}

const ZelRtcpSubpacketOps* ZelRtcpPsfbAfbOpsForKind(uint32_t kind)
{
    return &kAfbTable_[IsKnownKind_(kind) ? kind : 0];
}

struct AfbLevel_
{
    static uint32_t Key(const ZelRtcpSubpacket* s) { return s->psfb.afb.kind; }
    static uint32_t KeyOfRead(const ZelString* b, uint32_t start, uint32_t end, uint32_t)
    {
        uint32_t kind = ZelRtcpPsfbAfbPeekKind(b, start, end);
        return IsKnownKind_(kind) ? kind : 0;
    }
    static const ZelRtcpSubpacketOps* OpsFor(uint32_t key) { return ZelRtcpPsfbAfbOpsForKind(key); }
    static ZelBool IsKnown(uint32_t key) { return IsKnownKind_(key); }
};

const ZelRtcpSubpacketOps kZelRtcpPsfbAfbForwardOps = ZelRtcpForward_<AfbLevel_>::Ops(ZEL_RTCP_PSFB_AFB);

/* ---- record-level operations ---- */

ZelRtcpPsfb* ZelRtcpPsfbAfbConstructCopy(ZelRtcpPsfb* record, const ZelRtcpPsfb* source)
{
    const ZelRtcpSubpacket* s = ZelRtcpSubpacketOf_(const_cast<ZelRtcpPsfb*>(source));
    return ZelRtcpForward_<AfbLevel_>::Copy(ZelRtcpSubpacketOf_(record), s, ZelRtcpForward_<AfbLevel_>::GetAllocator(s))
               ? record
               : NULL;
}

void ZelRtcpPsfbAfbDestruct(ZelRtcpPsfb* record)
{
    ZelRtcpForward_<AfbLevel_>::Destruct(ZelRtcpSubpacketOf_(record));
}

ZelRtcpPsfb* ZelRtcpPsfbAfbAssign(ZelRtcpPsfb* record, const ZelRtcpPsfb* source)
{
    if (record == source)
        return record;
    return ZelRtcpForward_<AfbLevel_>::Assign(ZelRtcpSubpacketOf_(record),
                                              ZelRtcpSubpacketOf_(const_cast<ZelRtcpPsfb*>(source)))
               ? record
               : NULL;
}

ZelAllocator* ZelRtcpPsfbAfbGetAllocator(const ZelRtcpPsfb* record)
{
    return ZelRtcpForward_<AfbLevel_>::GetAllocator(ZelRtcpSubpacketOf_(const_cast<ZelRtcpPsfb*>(record)));
}

/* ---- constructors and setters ---- */

ZelRtcpPsfb* ZelRtcpPsfbAfbUnknownConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                                const ZelString* data)
{
    if (data->size % 4 != 0)
        return NULL;
    AfbUnknown_::Empty(record, data->allocator);
    if (ZelStringAssign(&record->afb.unknown.data, data) == NULL)
    {
        AfbUnknown_::Destruct(record);
        return NULL;
    }
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    return record;
}

ZelBool ZelRtcpPsfbAfbUnknownSetData(ZelRtcpPsfb* record, const ZelString* data)
{
    return data->size % 4 == 0 && ZelStringAssign(&record->afb.unknown.data, data) != NULL;
}

static ZelRtcpPsfb* AbafbConstruct_(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t timestamp, uint32_t rate,
                                    uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference,
                                    uint32_t averageArrivalDifference)
{
    AfbAbafb_::Empty(record, NULL);
    ZelRtcpPsfbAfbAbafb* a = &record->afb.abafb;
    record->senderSsrc = senderSsrc;
    a->timestamp = timestamp;
    a->rate = rate;
    a->loss = loss;
    a->abaRate = abaRate;
    a->averageDelayDifference = averageDelayDifference;
    a->averageArrivalDifference = averageArrivalDifference;
    return record;
}

ZelRtcpPsfb* ZelRtcpPsfbAfbAbafbConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t timestamp,
                                              uint32_t delay, uint32_t rate, uint32_t loss, uint32_t abaRate,
                                              int32_t averageDelayDifference, uint32_t averageArrivalDifference,
                                              ZelAllocator*)
{
    AbafbConstruct_(record, senderSsrc, timestamp, rate, loss, abaRate, averageDelayDifference,
                    averageArrivalDifference);
    ZelRtcpPsfbAfbAbafbSetDelay(record, delay);
    return record;
}

ZelRtcpPsfb* ZelRtcpPsfbAfbAbafbConstructFullWithTime(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t timestamp,
                                                      ZelTime referenceTime, uint32_t rate, uint32_t loss,
                                                      uint32_t abaRate, int32_t averageDelayDifference,
                                                      uint32_t averageArrivalDifference, ZelAllocator*)
{
    AbafbConstruct_(record, senderSsrc, timestamp, rate, loss, abaRate, averageDelayDifference,
                    averageArrivalDifference);
    ZelRtcpPsfbAfbAbafbSetDelayReferenceTime(record, referenceTime);
    return record;
}

uint32_t ZelRtcpPsfbAfbAbafbGetDelay(const ZelRtcpPsfb* record)
{
    const ZelRtcpPsfbAfbAbafb* a = &record->afb.abafb;
    return DelayOf_(a->delay, a->referenceTime, a->delayIsReferenceTime);
}

ZelBool ZelRtcpPsfbAfbAbafbSetDelay(ZelRtcpPsfb* record, uint32_t delay)
{
    record->afb.abafb.referenceTime = 0;
    record->afb.abafb.delay = delay;
    record->afb.abafb.delayIsReferenceTime = 0;
    return ZEL_TRUE;
}

ZelBool ZelRtcpPsfbAfbAbafbSetDelayReferenceTime(ZelRtcpPsfb* record, ZelTime referenceTime)
{
    record->afb.abafb.referenceTime = referenceTime;
    record->afb.abafb.delayIsReferenceTime = 1;
    return ZEL_TRUE;
}

#define ZEL_RTCP_AFB_SETTER_(Name, member, Type)                        \
    ZelBool ZelRtcpPsfbAfbAbafbSet##Name(ZelRtcpPsfb* record, Type value) \
    {                                                                   \
        record->afb.abafb.member = value;                               \
        return ZEL_TRUE;                                                \
    }

ZEL_RTCP_AFB_SETTER_(Timestamp, timestamp, uint32_t)
ZEL_RTCP_AFB_SETTER_(Rate, rate, uint32_t)
ZEL_RTCP_AFB_SETTER_(Loss, loss, uint32_t)
ZEL_RTCP_AFB_SETTER_(AbaRate, abaRate, uint32_t)
ZEL_RTCP_AFB_SETTER_(AverageDelayDifference, averageDelayDifference, int32_t)
ZEL_RTCP_AFB_SETTER_(AverageArrivalDifference, averageArrivalDifference, uint32_t)

ZelBool ZelRtcpPsfbAfbAbafbWritePacket(const ZelRtcpPsfb* record, ZelString* output, ZelBool padding)
{
    return AfbAbafb_::Write(record, output, padding);
}

ZelRtcpPsfb* ZelRtcpPsfbAfbAlbrConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t bitrate,
                                             ZelAllocator*)
{
    AfbAlbr_::Empty(record, NULL);
    record->senderSsrc = senderSsrc;
    record->afb.albr.bitrate = bitrate;
    return record;
}

ZelBool ZelRtcpPsfbAfbAlbrSetBitrate(ZelRtcpPsfb* record, uint32_t bitrate)
{
    record->afb.albr.bitrate = bitrate;
    return ZEL_TRUE;
}

static ZelRtcpRtpfb* OldAbafbConstruct_(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t timestamp, uint32_t rate,
                                        uint32_t loss, uint32_t abaRate)
{
    RtpfbOldAbafb_::Empty(record, NULL);
    record->senderSsrc = senderSsrc;
    record->oldAbafb.timestamp = timestamp;
    record->oldAbafb.rate = rate;
    record->oldAbafb.loss = loss;
    record->oldAbafb.abaRate = abaRate;
    return record;
}

ZelRtcpRtpfb* ZelRtcpRtpfbOldAbafbConstructFull(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t timestamp,
                                                uint32_t delay, uint32_t rate, uint32_t loss, uint32_t abaRate,
                                                ZelAllocator*)
{
    OldAbafbConstruct_(record, senderSsrc, timestamp, rate, loss, abaRate);
    ZelRtcpRtpfbOldAbafbSetDelay(record, delay);
    return record;
}

ZelRtcpRtpfb* ZelRtcpRtpfbOldAbafbConstructFullWithTime(ZelRtcpRtpfb* record, uint32_t senderSsrc,
                                                        uint32_t timestamp, ZelTime referenceTime, uint32_t rate,
                                                        uint32_t loss, uint32_t abaRate, ZelAllocator*)
{
    OldAbafbConstruct_(record, senderSsrc, timestamp, rate, loss, abaRate);
    ZelRtcpRtpfbOldAbafbSetDelayReferenceTime(record, referenceTime);
    return record;
}

uint32_t ZelRtcpRtpfbOldAbafbGetDelay(const ZelRtcpRtpfb* record)
{
    const ZelRtcpRtpfbOldAbafb* a = &record->oldAbafb;
    return DelayOf_(a->delay, a->referenceTime, a->delayIsReferenceTime);
}

ZelBool ZelRtcpRtpfbOldAbafbSetDelay(ZelRtcpRtpfb* record, uint32_t delay)
{
    record->oldAbafb.referenceTime = 0;
    record->oldAbafb.delay = delay;
    record->oldAbafb.delayIsReferenceTime = 0;
    return ZEL_TRUE;
}

ZelBool ZelRtcpRtpfbOldAbafbSetDelayReferenceTime(ZelRtcpRtpfb* record, ZelTime referenceTime)
{
    record->oldAbafb.referenceTime = referenceTime;
    record->oldAbafb.delayIsReferenceTime = 1;
    return ZEL_TRUE;
}

#define ZEL_RTCP_OLD_ABAFB_SETTER_(Name, member)                               \
    ZelBool ZelRtcpRtpfbOldAbafbSet##Name(ZelRtcpRtpfb* record, uint32_t value) \
    {                                                                          \
        record->oldAbafb.member = value;                                       \
        return ZEL_TRUE;                                                       \
    }

ZEL_RTCP_OLD_ABAFB_SETTER_(Timestamp, timestamp)
ZEL_RTCP_OLD_ABAFB_SETTER_(Rate, rate)
ZEL_RTCP_OLD_ABAFB_SETTER_(Loss, loss)
ZEL_RTCP_OLD_ABAFB_SETTER_(AbaRate, abaRate)
