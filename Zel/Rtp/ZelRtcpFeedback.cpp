#include "Zel/Rtp/ZelRtcpFeedback.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtcpKind_.h"
#include "Zel/Rtp/ZelRtp.h"

#define ZEL_RTCP_FB_LOG_(level, category, ...) \
    ZelLogPrintf((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)

static const uint32_t kCommonSize_ = 12;

ZelBool ZelRtcpRtpfbIsKnownFmt(uint32_t fmt)
{
    return fmt == ZEL_RTCP_RTPFB_NACK || fmt == ZEL_RTCP_RTPFB_TMMBR || fmt == ZEL_RTCP_RTPFB_VALUE ||
           fmt == ZEL_RTCP_RTPFB_OLD_ABAFB;
}

ZelBool ZelRtcpPsfbIsKnownFmt(uint32_t fmt)
{
    return (fmt >= ZEL_RTCP_PSFB_PLI && fmt <= ZEL_RTCP_PSFB_TSTN) || fmt == ZEL_RTCP_PSFB_AFB;
}

/* The fields every layout shares. */
template <typename R>
static void EmptyCommon_(R* record, uint32_t packetType, uint32_t fmt)
{
    record->packetType = packetType;
    record->fmt = fmt;
    record->senderSsrc = 0;
    record->mediaSsrc = 0;
}

template <typename R>
static void AssignCommon_(R* record, const R* source)
{
    record->packetType = source->packetType;
    record->fmt = source->fmt;
    record->senderSsrc = source->senderSsrc;
    record->mediaSsrc = source->mediaSsrc;
}

/* ---- FCI kept as bytes: the unknown FMTs of both types, and PLI ---- */

template <typename R, uint32_t Type, uint32_t Fmt>
struct DataLayout_
{
    static void Empty(R* r, ZelAllocator* a)
    {
        EmptyCommon_(r, Type, Fmt);
        ZelStringConstructDefault(&r->unknown.data, a);
    }
    static void Destruct(R* r) { ZelStringDestruct(&r->unknown.data); }
    static R* Assign(R* r, const R* s)
    {
        if (ZelStringAssign(&r->unknown.data, &s->unknown.data) == NULL)
            return NULL;
        AssignCommon_(r, s);
        return r;
    }
    static ZelAllocator* GetAllocator(const R* r) { return r->unknown.data.allocator; }
    static uint32_t Length(const R* r) { return kCommonSize_ + r->unknown.data.size; }
    static ZelBool Write(const R* r, ZelString* o, ZelBool p)
    {
        return ZelRtcpFeedbackWriteCommon_(o, p, r->fmt, Type, Length(r), r->senderSsrc, r->mediaSsrc) &&
               ZelRtcpAppendBytes_(o, &r->unknown.data);
    }
    static ZelBool Read(R* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t count)
    {
        uint32_t position;
        if (!ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, &position) || end > b->size ||
            ZelStringAssignCStrLen(&r->unknown.data, b->data + position, end - position) == NULL)
            return ZEL_FALSE;
        r->packetType = Type;
        r->fmt = count & 0xFF;
        return ZEL_TRUE;
    }
};

typedef DataLayout_<ZelRtcpRtpfb, ZEL_RTCP_RTPFB, 0> RtpfbUnknown_;
typedef DataLayout_<ZelRtcpPsfb, ZEL_RTCP_PSFB, 0> PsfbUnknown_;
typedef DataLayout_<ZelRtcpPsfb, ZEL_RTCP_PSFB, ZEL_RTCP_PSFB_PLI> PsfbPli_;

/* ---- one fixed FCI: NACK and the FMT 3 value ---- */

struct RtpfbNack_
{
    static void Empty(ZelRtcpRtpfb* r, ZelAllocator*)
    {
        EmptyCommon_(r, ZEL_RTCP_RTPFB, ZEL_RTCP_RTPFB_NACK);
        r->nack.pid = 0;
        r->nack.blp = 0;
    }
    static void Destruct(ZelRtcpRtpfb*) {}
    static ZelRtcpRtpfb* Assign(ZelRtcpRtpfb* r, const ZelRtcpRtpfb* s)
    {
        AssignCommon_(r, s);
        r->nack = s->nack;
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpRtpfb*) { return NULL; }
    static uint32_t Length(const ZelRtcpRtpfb*) { return 16; }
    static ZelBool Write(const ZelRtcpRtpfb* r, ZelString* o, ZelBool p)
    {
        return ZelRtcpFeedbackWriteCommon_(o, p, ZEL_RTCP_RTPFB_NACK, ZEL_RTCP_RTPFB, 16, r->senderSsrc,
                                           r->mediaSsrc) &&
               ZelRtcpWriteUint16(r->nack.pid, o) && ZelRtcpWriteUint16(r->nack.blp, o);
    }
    /* The first pair; the compound parse reads the others as records of their own. */
    static ZelBool Read(ZelRtcpRtpfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        return ZelRtcpRtpfbNackAssignPairFromBuffer(r, b, start, end, 0);
    }
};

static const uint32_t kNackPairSize_ = 4;

uint32_t ZelRtcpRtpfbNackGetPairCount(uint32_t start, uint32_t end)
{
    uint64_t pairsStart = (uint64_t)start + 8; /* after the two SSRCs */
    if (pairsStart > end || (end - pairsStart) % kNackPairSize_ != 0)
        return 0;
    return (uint32_t)((end - pairsStart) / kNackPairSize_);
}

ZelBool ZelRtcpRtpfbNackAssignPairFromBuffer(ZelRtcpRtpfb* record, const ZelString* buffer, uint32_t start,
                                             uint32_t end, uint32_t index)
{
    uint32_t position;
    if (index >= ZelRtcpRtpfbNackGetPairCount(start, end) ||
        !ZelRtcpFeedbackReadCommon_(buffer, start, end, &record->senderSsrc, &record->mediaSsrc, &position))
        return ZEL_FALSE;
    position += index * kNackPairSize_;
    if (!ZelRtcpReadUint16(buffer, &position, end, &record->nack.pid) ||
        !ZelRtcpReadUint16(buffer, &position, end, &record->nack.blp))
        return ZEL_FALSE;
    record->packetType = ZEL_RTCP_RTPFB;
    record->fmt = ZEL_RTCP_RTPFB_NACK;
    return ZEL_TRUE;
}

struct RtpfbValue_
{
    static void Empty(ZelRtcpRtpfb* r, ZelAllocator*)
    {
        EmptyCommon_(r, ZEL_RTCP_RTPFB, ZEL_RTCP_RTPFB_VALUE);
        r->value.value = 0;
    }
    static void Destruct(ZelRtcpRtpfb*) {}
    static ZelRtcpRtpfb* Assign(ZelRtcpRtpfb* r, const ZelRtcpRtpfb* s)
    {
        AssignCommon_(r, s);
        r->value = s->value;
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpRtpfb*) { return NULL; }
    static uint32_t Length(const ZelRtcpRtpfb*) { return 16; }
    static ZelBool Write(const ZelRtcpRtpfb* r, ZelString* o, ZelBool p)
    {
        return ZelRtcpFeedbackWriteCommon_(o, p, ZEL_RTCP_RTPFB_VALUE, ZEL_RTCP_RTPFB, 16, r->senderSsrc,
                                           r->mediaSsrc) &&
               ZelRtcpWriteUint32(r->value.value, o);
    }
    static ZelBool Read(ZelRtcpRtpfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, &position) ||
            !ZelRtcpReadUint32(b, &position, end, &r->value.value))
            return ZEL_FALSE;
        r->packetType = ZEL_RTCP_RTPFB;
        r->fmt = ZEL_RTCP_RTPFB_VALUE;
        return position == end;
    }
};

/* ---- lists of fixed-size entries: TMMBR, SLI, FIR, TSTR, TSTN ---- */

/* T gives R, E, Type, Fmt, EntrySize, List(R*), WriteEntry, ReadEntry, and the policies:
   MediaZero (the media SSRC is written as 0), NeedOne (an empty list does not parse),
   EmptyWrites (an empty list may be written), WarnMedia (the warning for a non-zero media SSRC, or NULL). */
template <typename T>
struct ListLayout_
{
    typedef typename T::R R;
    static void Empty(R* r, ZelAllocator* a)
    {
        EmptyCommon_(r, T::Type, T::Fmt);
        ZelVectorConstructDefault(T::List(r), a);
    }
    static void Destruct(R* r) { ZelVectorDestruct(T::List(r)); }
    static R* Assign(R* r, const R* s)
    {
        if (ZelVectorAssign(T::List(r), T::List(const_cast<R*>(s))) == NULL)
            return NULL;
        AssignCommon_(r, s);
        return r;
    }
    static ZelAllocator* GetAllocator(const R* r) { return T::List(const_cast<R*>(r))->allocator; }
    static uint32_t Length(const R* r)
    {
        return kCommonSize_ + T::EntrySize * (uint32_t)ZelVectorSize(T::List(const_cast<R*>(r)));
    }
    static ZelBool Write(const R* r, ZelString* o, ZelBool p)
    {
        const ZelVector<typename T::E>* list = T::List(const_cast<R*>(r));
        if (!ZelRtcpFeedbackWriteCommon_(o, p, T::Fmt, T::Type, Length(r), r->senderSsrc,
                                         T::MediaZero ? 0 : r->mediaSsrc))
            return ZEL_FALSE;
        if (!T::EmptyWrites && ZelVectorSize(list) == 0)
            return ZEL_FALSE;
        for (const typename T::E* e = list->begin; e != list->end; ++e)
            if (!T::WriteEntry(e, o))
                return ZEL_FALSE;
        return ZEL_TRUE;
    }
    static ZelBool Read(R* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        if (!ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, &position))
            return ZEL_FALSE;
        if (T::WarnMedia() != NULL && r->mediaSsrc != 0)
            ZEL_RTCP_FB_LOG_(2, T::WarnCategory(), "%s", T::WarnMedia());
        ZelVector<typename T::E>* list = T::List(r);
        ZelVectorClear(list);
        while (position < end)
        {
            typename T::E e;
            if (!T::ReadEntry(b, &position, end, &e) || !ZelVectorPushBack(list, &e))
                return ZEL_FALSE;
        }
        if (T::NeedOne && ZelVectorSize(list) == 0)
            return ZEL_FALSE;
        r->packetType = T::Type;
        r->fmt = T::Fmt;
        return ZEL_TRUE;
    }
};

struct TmmbrList_
{
    typedef ZelRtcpRtpfb R;
    typedef ZelRtcpTmmbrEntry E;
    static const uint32_t Type = ZEL_RTCP_RTPFB, Fmt = ZEL_RTCP_RTPFB_TMMBR, EntrySize = 8;
    static const bool MediaZero = true, NeedOne = false, EmptyWrites = false;
    static ZelVector<E>* List(R* r) { return &r->tmmbr.entries; }
    static const char* WarnMedia() { return "Non-zero SSRC of media source in RTCP TMMBR message"; }
    static int WarnCategory() { return ZelRtcpGetLogCategory(); }
    static ZelBool WriteEntry(const E* e, ZelString* o) { return ZelRtcpWriteUint32(e->ssrc, o) && ZelRtcpWriteUint32(e->request, o); }
    static ZelBool ReadEntry(const ZelString* b, uint32_t* p, uint32_t end, E* e)
    {
        return ZelRtcpReadUint32(b, p, end, &e->ssrc) && ZelRtcpReadUint32(b, p, end, &e->request);
    }
};

struct SliList_
{
    typedef ZelRtcpPsfb R;
    typedef ZelRtcpSliEntry E;
    static const uint32_t Type = ZEL_RTCP_PSFB, Fmt = ZEL_RTCP_PSFB_SLI, EntrySize = 4;
    static const bool MediaZero = false, NeedOne = false, EmptyWrites = true;
    static ZelVector<E>* List(R* r) { return &r->sli.entries; }
    static const char* WarnMedia() { return NULL; }
    static int WarnCategory() { return -1; }
    static ZelBool WriteEntry(const E* e, ZelString* o)
    {
        uint32_t first = e->first & 0x1FFF, number = e->number & 0x1FFF;
        return ZelRtcpWriteUint32(first << 19 | number << 6 | (e->pictureId & 0x3Fu), o);
    }
    static ZelBool ReadEntry(const ZelString* b, uint32_t* p, uint32_t end, E* e)
    {
        uint32_t word;
        if (!ZelRtcpReadUint32(b, p, end, &word))
            return ZEL_FALSE;
        e->first = (uint16_t)(word >> 19);
        e->number = (uint16_t)((word >> 6) & 0x1FFF);
        e->pictureId = (uint8_t)(word & 0x3F);
        return ZEL_TRUE;
    }
};

struct FirList_
{
    typedef ZelRtcpPsfb R;
    typedef ZelRtcpFirEntry E;
    static const uint32_t Type = ZEL_RTCP_PSFB, Fmt = ZEL_RTCP_PSFB_FIR, EntrySize = 8;
    static const bool MediaZero = false, NeedOne = true, EmptyWrites = false;
    static ZelVector<E>* List(R* r) { return &r->fir.entries; }
    static const char* WarnMedia() { return NULL; }
    static int WarnCategory() { return -1; }
    static ZelBool WriteEntry(const E* e, ZelString* o)
    {
        return ZelRtcpWriteUint32(e->ssrc, o) && ZelRtcpWriteUint32((uint32_t)e->sequenceNumber << 24, o);
    }
    static ZelBool ReadEntry(const ZelString* b, uint32_t* p, uint32_t end, E* e)
    {
        uint32_t word;
        if (!ZelRtcpReadUint32(b, p, end, &e->ssrc) || !ZelRtcpReadUint32(b, p, end, &word))
            return ZEL_FALSE;
        e->sequenceNumber = (uint8_t)(word >> 24);
        return ZEL_TRUE;
    }
};

template <uint32_t F>
struct TstList_
{
    typedef ZelRtcpPsfb R;
    typedef ZelRtcpTstEntry E;
    static const uint32_t Type = ZEL_RTCP_PSFB, Fmt = F, EntrySize = 8;
    static const bool MediaZero = F == ZEL_RTCP_PSFB_TSTR, NeedOne = true, EmptyWrites = false;
    static ZelVector<E>* List(R* r) { return &r->tstr.entries; }
    static const char* WarnMedia()
    {
        return F == ZEL_RTCP_PSFB_TSTR ? "Non-zero SSRC of media source in RTCP TSTR message" : NULL;
    }
    static int WarnCategory() { return ZelRtcpFeedbackGetLogCategory(); }
    static ZelBool WriteEntry(const E* e, ZelString* o)
    {
        return ZelRtcpWriteUint32(e->ssrc, o) && ZelRtcpWriteUint32((uint32_t)e->sequenceNumber << 24 | e->index, o);
    }
    static ZelBool ReadEntry(const ZelString* b, uint32_t* p, uint32_t end, E* e)
    {
        uint32_t word;
        if (!ZelRtcpReadUint32(b, p, end, &e->ssrc) || !ZelRtcpReadUint32(b, p, end, &word))
            return ZEL_FALSE;
        e->sequenceNumber = (uint8_t)(word >> 24);
        e->index = (uint8_t)(word & 0x1F);
        return ZEL_TRUE;
    }
};

typedef ListLayout_<TmmbrList_> RtpfbTmmbr_;
typedef ListLayout_<SliList_> PsfbSli_;
typedef ListLayout_<FirList_> PsfbFir_;
typedef ListLayout_<TstList_<ZEL_RTCP_PSFB_TSTR>> PsfbTstr_;
typedef ListLayout_<TstList_<ZEL_RTCP_PSFB_TSTN>> PsfbTstn_;

ZelBool ZelRtcpRtpfbTmmbrAssignFromBuffer(ZelRtcpRtpfb* record, const ZelString* buffer, uint32_t start,
                                          uint32_t end, uint32_t packetType, uint32_t count)
{
    return RtpfbTmmbr_::Read(record, buffer, start, end, packetType, count);
}

ZelBool ZelRtcpPsfbTstrAssignFromBuffer(ZelRtcpPsfb* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                        uint32_t packetType, uint32_t count)
{
    return PsfbTstr_::Read(record, buffer, start, end, packetType, count);
}

/* ---- RPSI ---- */

/* Zero bytes after the bit string. An empty string keeps the PB byte whole, and with it the count of
   padding bytes it announces when that makes whole words, so that a message read writes back the same. */
static uint32_t RpsiPaddingBytes_(const ZelRtcpPsfbRpsi* rpsi)
{
    uint32_t standard = ZelRtcpPaddingLength(14 + rpsi->bitString.size);
    if (rpsi->bitString.size == 0 && ZelRtcpPaddingLength(14 + (rpsi->paddingBits >> 3)) == 0)
        return rpsi->paddingBits >> 3;
    return standard;
}

struct PsfbRpsi_
{
    static void Empty(ZelRtcpPsfb* r, ZelAllocator* a)
    {
        EmptyCommon_(r, ZEL_RTCP_PSFB, ZEL_RTCP_PSFB_RPSI);
        r->rpsi.paddingBits = 0;
        r->rpsi.payloadType = 0;
        ZelStringConstructDefault(&r->rpsi.bitString, a);
    }
    static void Destruct(ZelRtcpPsfb* r) { ZelStringDestruct(&r->rpsi.bitString); }
    static ZelRtcpPsfb* Assign(ZelRtcpPsfb* r, const ZelRtcpPsfb* s)
    {
        if (ZelStringAssign(&r->rpsi.bitString, &s->rpsi.bitString) == NULL)
            return NULL;
        AssignCommon_(r, s);
        r->rpsi.paddingBits = s->rpsi.paddingBits;
        r->rpsi.payloadType = s->rpsi.payloadType;
        return r;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpPsfb* r) { return r->rpsi.bitString.allocator; }
    static uint32_t Length(const ZelRtcpPsfb* r) { return 14 + r->rpsi.bitString.size + RpsiPaddingBytes_(&r->rpsi); }
    static ZelBool Write(const ZelRtcpPsfb* r, ZelString* o, ZelBool p)
    {
        uint32_t padding = RpsiPaddingBytes_(&r->rpsi);
        uint8_t pb = r->rpsi.bitString.size == 0 ? r->rpsi.paddingBits : (uint8_t)(8 * padding + r->rpsi.paddingBits);
        return ZelRtcpFeedbackWriteCommon_(o, p, ZEL_RTCP_PSFB_RPSI, ZEL_RTCP_PSFB, Length(r), r->senderSsrc,
                                           r->mediaSsrc) &&
               ZelStringAppendChar(o, (char)pb) != NULL &&
               ZelStringAppendChar(o, (char)(r->rpsi.payloadType & 0x7F)) != NULL &&
               ZelRtcpAppendBytes_(o, &r->rpsi.bitString) && ZelStringAppendChars(o, padding, 0) != NULL;
    }
    static ZelBool Read(ZelRtcpPsfb* r, const ZelString* b, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        uint32_t position;
        uint16_t word;
        if (!ZelRtcpFeedbackReadCommon_(b, start, end, &r->senderSsrc, &r->mediaSsrc, &position) ||
            !ZelRtcpReadUint16(b, &position, end, &word))
            return ZEL_FALSE;
        uint8_t pb = (uint8_t)(word >> 8);
        uint32_t paddingBytes = pb >> 3;
        if ((uint64_t)position + paddingBytes > end || end > b->size)
            return ZEL_FALSE;
        uint32_t remaining = end - paddingBytes - position;
        r->rpsi.payloadType = word & 0x7F;
        if (remaining == 0)
        {
            r->rpsi.paddingBits = pb;
            ZelStringClear(&r->rpsi.bitString);
        }
        else
        {
            r->rpsi.paddingBits = pb & 7;
            if (ZelStringAssignCStrLen(&r->rpsi.bitString, b->data + position, remaining) == NULL)
                return ZEL_FALSE;
        }
        r->packetType = ZEL_RTCP_PSFB;
        r->fmt = ZEL_RTCP_PSFB_RPSI;
        return ZEL_TRUE;
    }
};

/* ---- tables ---- */

static constexpr ZelRtcpSubpacketOps kRtpfbUnknownOps_ = ZelRtcpLayoutRow_<ZelRtcpRtpfb, RtpfbUnknown_>::Ops(0);
static constexpr ZelRtcpSubpacketOps kRtpfbNackOps_ =
    ZelRtcpLayoutRow_<ZelRtcpRtpfb, RtpfbNack_>::Ops(ZEL_RTCP_RTPFB_NACK);
static constexpr ZelRtcpSubpacketOps kRtpfbTmmbrOps_ =
    ZelRtcpLayoutRow_<ZelRtcpRtpfb, RtpfbTmmbr_>::Ops(ZEL_RTCP_RTPFB_TMMBR);
static constexpr ZelRtcpSubpacketOps kRtpfbValueOps_ =
    ZelRtcpLayoutRow_<ZelRtcpRtpfb, RtpfbValue_>::Ops(ZEL_RTCP_RTPFB_VALUE);
static constexpr ZelRtcpSubpacketOps kAbsentOps_ = {};

static constexpr ZelRtcpSubpacketOps kPsfbUnknownOps_ = ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbUnknown_>::Ops(0);
static constexpr ZelRtcpSubpacketOps kPsfbPliOps_ = ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbPli_>::Ops(ZEL_RTCP_PSFB_PLI);
static constexpr ZelRtcpSubpacketOps kPsfbSliOps_ = ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbSli_>::Ops(ZEL_RTCP_PSFB_SLI);
static constexpr ZelRtcpSubpacketOps kPsfbRpsiOps_ =
    ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbRpsi_>::Ops(ZEL_RTCP_PSFB_RPSI);
static constexpr ZelRtcpSubpacketOps kPsfbFirOps_ = ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbFir_>::Ops(ZEL_RTCP_PSFB_FIR);
static constexpr ZelRtcpSubpacketOps kPsfbTstrOps_ =
    ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbTstr_>::Ops(ZEL_RTCP_PSFB_TSTR);
static constexpr ZelRtcpSubpacketOps kPsfbTstnOps_ =
    ZelRtcpLayoutRow_<ZelRtcpPsfb, PsfbTstn_>::Ops(ZEL_RTCP_PSFB_TSTN);

/* Indexed by FMT 0 to 30; row 0 is the unknown layout. */
static constexpr const ZelRtcpSubpacketOps* kRtpfbTable_[31] = {
    &kRtpfbUnknownOps_, &kRtpfbNackOps_, &kRtpfbTmmbrOps_, &kRtpfbValueOps_, &kAbsentOps_, &kAbsentOps_,
    &kAbsentOps_,       &kAbsentOps_,    &kAbsentOps_,     &kAbsentOps_,     &kAbsentOps_, &kAbsentOps_,
    &kAbsentOps_,       &kAbsentOps_,    &kAbsentOps_,     &kAbsentOps_,     &kAbsentOps_, &kAbsentOps_,
    &kAbsentOps_,       &kAbsentOps_,    &kAbsentOps_,     &kAbsentOps_,     &kAbsentOps_, &kAbsentOps_,
    &kAbsentOps_,       &kAbsentOps_,    &kAbsentOps_,     &kAbsentOps_,     &kAbsentOps_, &kAbsentOps_,
    &kZelRtcpRtpfbOldAbafbOps,
};

/* Indexed by FMT 0 to 15; row 0 is the unknown layout. */
static constexpr const ZelRtcpSubpacketOps* kPsfbTable_[16] = {
    &kPsfbUnknownOps_, &kPsfbPliOps_, &kPsfbSliOps_, &kPsfbRpsiOps_, &kPsfbFirOps_, &kPsfbTstrOps_,
    &kPsfbTstnOps_,    &kAbsentOps_,  &kAbsentOps_,  &kAbsentOps_,   &kAbsentOps_,  &kAbsentOps_,
    &kAbsentOps_,      &kAbsentOps_,  &kAbsentOps_,  &kZelRtcpPsfbAfbForwardOps,
};

const ZelRtcpSubpacketOps* ZelRtcpRtpfbOpsForFmt(uint32_t fmt)
{
    if (fmt >= 1 && fmt < ZEL_ARRAY_SIZE(kRtpfbTable_) && kRtpfbTable_[fmt]->key != 0)
        return kRtpfbTable_[fmt];
    return kRtpfbTable_[0];
}

const ZelRtcpSubpacketOps* ZelRtcpPsfbOpsForFmt(uint32_t fmt)
{
    if (fmt >= 1 && fmt < ZEL_ARRAY_SIZE(kPsfbTable_) && kPsfbTable_[fmt]->key != 0)
        return kPsfbTable_[fmt];
    return kPsfbTable_[0];
}

struct RtpfbLevel_
{
    static uint32_t Key(const ZelRtcpSubpacket* s) { return s->rtpfb.fmt; }
    static uint32_t KeyOfRead(const ZelString*, uint32_t, uint32_t, uint32_t count) { return count & 0xFF; }
    static const ZelRtcpSubpacketOps* OpsFor(uint32_t key) { return ZelRtcpRtpfbOpsForFmt(key); }
    static ZelBool IsKnown(uint32_t key) { return ZelRtcpRtpfbIsKnownFmt(key); }
};

struct PsfbLevel_
{
    static uint32_t Key(const ZelRtcpSubpacket* s) { return s->psfb.fmt; }
    static uint32_t KeyOfRead(const ZelString*, uint32_t, uint32_t, uint32_t count) { return count & 0xFF; }
    static const ZelRtcpSubpacketOps* OpsFor(uint32_t key) { return ZelRtcpPsfbOpsForFmt(key); }
    static ZelBool IsKnown(uint32_t key) { return ZelRtcpPsfbIsKnownFmt(key); }
};

const ZelRtcpSubpacketOps kZelRtcpRtpfbForwardOps = ZelRtcpForward_<RtpfbLevel_>::Ops(ZEL_RTCP_RTPFB);
const ZelRtcpSubpacketOps kZelRtcpPsfbForwardOps = ZelRtcpForward_<PsfbLevel_>::Ops(ZEL_RTCP_PSFB);

/* ---- record-level operations ---- */

template <typename Level, typename R>
static R* RecordCopy_(R* record, const R* source)
{
    const ZelRtcpSubpacket* s = ZelRtcpSubpacketOf_(const_cast<R*>(source));
    ZelRtcpSubpacket* d = ZelRtcpSubpacketOf_(record);
    return ZelRtcpForward_<Level>::Copy(d, s, ZelRtcpForward_<Level>::GetAllocator(s)) ? record : NULL;
}

template <typename Level, typename R>
static R* RecordAssign_(R* record, const R* source)
{
    if (record == source)
        return record;
    return ZelRtcpForward_<Level>::Assign(ZelRtcpSubpacketOf_(record), ZelRtcpSubpacketOf_(const_cast<R*>(source)))
               ? record
               : NULL;
}

ZelRtcpRtpfb* ZelRtcpRtpfbConstructCopy(ZelRtcpRtpfb* record, const ZelRtcpRtpfb* source)
{
    return RecordCopy_<RtpfbLevel_>(record, source);
}

void ZelRtcpRtpfbDestruct(ZelRtcpRtpfb* record)
{
    ZelRtcpForward_<RtpfbLevel_>::Destruct(ZelRtcpSubpacketOf_(record));
}

ZelRtcpRtpfb* ZelRtcpRtpfbAssign(ZelRtcpRtpfb* record, const ZelRtcpRtpfb* source)
{
    return RecordAssign_<RtpfbLevel_>(record, source);
}

ZelAllocator* ZelRtcpRtpfbGetAllocator(const ZelRtcpRtpfb* record)
{
    return ZelRtcpForward_<RtpfbLevel_>::GetAllocator(ZelRtcpSubpacketOf_(const_cast<ZelRtcpRtpfb*>(record)));
}

ZelRtcpPsfb* ZelRtcpPsfbConstructCopy(ZelRtcpPsfb* record, const ZelRtcpPsfb* source)
{
    return RecordCopy_<PsfbLevel_>(record, source);
}

void ZelRtcpPsfbDestruct(ZelRtcpPsfb* record)
{
    ZelRtcpForward_<PsfbLevel_>::Destruct(ZelRtcpSubpacketOf_(record));
}

ZelRtcpPsfb* ZelRtcpPsfbAssign(ZelRtcpPsfb* record, const ZelRtcpPsfb* source)
{
    return RecordAssign_<PsfbLevel_>(record, source);
}

ZelAllocator* ZelRtcpPsfbGetAllocator(const ZelRtcpPsfb* record)
{
    return ZelRtcpForward_<PsfbLevel_>::GetAllocator(ZelRtcpSubpacketOf_(const_cast<ZelRtcpPsfb*>(record)));
}

/* ---- constructors and setters ---- */

/* The checks of the unknown layouts, in their order; messages differ between the two types. */
struct UnknownMessages_
{
    int knownCategory;
    int category;
    const char* range;
    const char* constructLength;
    const char* setLength;
};

static ZelBool UnknownFmtAllowed_(uint32_t fmt, ZelBool (*isKnown)(uint32_t), const UnknownMessages_& m)
{
    if (isKnown(fmt))
    {
        ZEL_RTCP_FB_LOG_(1, m.knownCategory, "Type field for unknown feedback is actually a known type");
        return ZEL_FALSE;
    }
    if (fmt >= 32)
    {
        ZEL_RTCP_FB_LOG_(1, m.category, "%s", m.range);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

template <typename R, typename Layout>
static R* UnknownConstructFull_(R* record, uint32_t fmt, uint32_t senderSsrc, uint32_t mediaSsrc,
                                const ZelString* data, ZelAllocator* allocator, ZelBool (*isKnown)(uint32_t),
                                const UnknownMessages_& m)
{
    if (isKnown(fmt))
    {
        ZEL_RTCP_FB_LOG_(1, m.knownCategory, "Type field for unknown feedback is actually a known type");
        return NULL;
    }
    if (data->size % 4 != 0)
    {
        ZEL_RTCP_FB_LOG_(1, m.category, "%s", m.constructLength);
        return NULL;
    }
    if (!UnknownFmtAllowed_(fmt, isKnown, m))
        return NULL;
    Layout::Empty(record, allocator);
    if (ZelStringAssign(&record->unknown.data, data) == NULL)
    {
        Layout::Destruct(record);
        return NULL;
    }
    record->fmt = fmt;
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    return record;
}

static UnknownMessages_ RtpfbMessages_()
{
    int c = ZelRtcpGetLogCategory();
    return {c, c, "Unknown Transport Layer Feedback type is not in the range 0 - 31",
            "Length of unknown subpacket data is not a multiple of 4",
            "Length of unknown Transport Layer Feedback data is not a multiple of 4"};
}

static UnknownMessages_ PsfbMessages_()
{
    return {ZelRtcpGetLogCategory(), ZelRtcpFeedbackGetLogCategory(),
            "Unknown Payload Specific Feedback type is not in the range 0 - 31",
            "Length of Payload Specific Feedback data is not a multiple of 4",
            "Length of unknown Payload Specific Feedback data is not a multiple of 4"};
}

ZelRtcpRtpfb* ZelRtcpRtpfbUnknownConstructFull(ZelRtcpRtpfb* record, uint32_t fmt, uint32_t senderSsrc,
                                               uint32_t mediaSsrc, const ZelString* data, ZelAllocator* allocator)
{
    return UnknownConstructFull_<ZelRtcpRtpfb, RtpfbUnknown_>(record, fmt, senderSsrc, mediaSsrc, data, allocator,
                                                              ZelRtcpRtpfbIsKnownFmt, RtpfbMessages_());
}

ZelRtcpPsfb* ZelRtcpPsfbUnknownConstructFull(ZelRtcpPsfb* record, uint32_t fmt, uint32_t senderSsrc,
                                             uint32_t mediaSsrc, const ZelString* data, ZelAllocator* allocator)
{
    return UnknownConstructFull_<ZelRtcpPsfb, PsfbUnknown_>(record, fmt, senderSsrc, mediaSsrc, data, allocator,
                                                            ZelRtcpPsfbIsKnownFmt, PsfbMessages_());
}

/* A known FMT is refused too: the record would then claim a layout it does not have. */
ZelBool ZelRtcpRtpfbUnknownSetFeedbackMessageType(ZelRtcpRtpfb* record, uint32_t fmt)
{
    if (!UnknownFmtAllowed_(fmt, ZelRtcpRtpfbIsKnownFmt, RtpfbMessages_()))
        return ZEL_FALSE;
    record->fmt = fmt;
    return ZEL_TRUE;
}

ZelBool ZelRtcpPsfbUnknownSetFeedbackMessageType(ZelRtcpPsfb* record, uint32_t fmt)
{
    if (!UnknownFmtAllowed_(fmt, ZelRtcpPsfbIsKnownFmt, PsfbMessages_()))
        return ZEL_FALSE;
    record->fmt = fmt;
    return ZEL_TRUE;
}

template <typename R>
static ZelBool UnknownSetData_(R* record, const ZelString* data, int category, const char* message)
{
    if (data->size % 4 != 0)
    {
        ZEL_RTCP_FB_LOG_(1, category, "%s", message);
        return ZEL_FALSE;
    }
    return ZelStringAssign(&record->unknown.data, data) != NULL;
}

ZelBool ZelRtcpRtpfbUnknownSetData(ZelRtcpRtpfb* record, const ZelString* data)
{
    return UnknownSetData_(record, data, ZelRtcpGetLogCategory(),
                           "Length of unknown Transport Layer Feedback data is not a multiple of 4");
}

ZelBool ZelRtcpPsfbUnknownSetData(ZelRtcpPsfb* record, const ZelString* data)
{
    return UnknownSetData_(record, data, ZelRtcpFeedbackGetLogCategory(),
                           "Length of unknown Payload Specific Feedback data is not a multiple of 4");
}

ZelRtcpRtpfb* ZelRtcpRtpfbNackConstructFull(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                            uint16_t pid, uint16_t blp)
{
    RtpfbNack_::Empty(record, NULL);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->nack.pid = pid;
    record->nack.blp = blp;
    return record;
}

ZelBool ZelRtcpRtpfbNackSetPid(ZelRtcpRtpfb* record, uint16_t pid)
{
    record->nack.pid = pid;
    return ZEL_TRUE;
}

ZelBool ZelRtcpRtpfbNackSetBlp(ZelRtcpRtpfb* record, uint16_t blp)
{
    record->nack.blp = blp;
    return ZEL_TRUE;
}

ZelRtcpRtpfb* ZelRtcpRtpfbValueConstructFull(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                             uint32_t value)
{
    RtpfbValue_::Empty(record, NULL);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->value.value = value;
    return record;
}

ZelRtcpPsfb* ZelRtcpPsfbPliConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                         ZelAllocator* allocator)
{
    PsfbPli_::Empty(record, allocator);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    return record;
}

ZelRtcpRtpfb* ZelRtcpRtpfbTmmbrConstructDefault(ZelRtcpRtpfb* record, uint32_t senderSsrc, ZelAllocator* allocator)
{
    RtpfbTmmbr_::Empty(record, allocator);
    record->senderSsrc = senderSsrc;
    return record;
}

ZelRtcpPsfb* ZelRtcpPsfbListConstructDefault(ZelRtcpPsfb* record, uint32_t fmt, uint32_t senderSsrc,
                                             uint32_t mediaSsrc, ZelAllocator* allocator)
{
    switch (fmt)
    {
    case ZEL_RTCP_PSFB_SLI:
        PsfbSli_::Empty(record, allocator);
        break;
    case ZEL_RTCP_PSFB_FIR:
        PsfbFir_::Empty(record, allocator);
        break;
    case ZEL_RTCP_PSFB_TSTR:
        PsfbTstr_::Empty(record, allocator);
        break;
    case ZEL_RTCP_PSFB_TSTN:
        PsfbTstn_::Empty(record, allocator);
        break;
    default:
        return NULL;
    }
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    return record;
}

ZelRtcpPsfb* ZelRtcpPsfbRpsiConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                          uint8_t payloadType, uint8_t paddingBits, const ZelString* bitString)
{
    PsfbRpsi_::Empty(record, bitString->allocator);
    if (ZelStringAssign(&record->rpsi.bitString, bitString) == NULL)
    {
        PsfbRpsi_::Destruct(record);
        return NULL;
    }
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->rpsi.payloadType = payloadType & 0x7F;
    record->rpsi.paddingBits = paddingBits;
    return record;
}
