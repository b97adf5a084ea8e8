#ifndef ZEL_RTP_ZELRTCPKIND__H
#define ZEL_RTP_ZELRTCPKIND__H

/* Shared by the RTCP sources only: how a kind's typed functions become a table row, and the
   dispatch one level down (FMT, own kind) that the rows of 205, 206 and FMT 15 do. */

#include "Zel/Rtp/ZelRtcpPacket.h"

/* A kind record sits at the start of the subpacket union, so the two addresses convert. */
template <typename R>
inline R* ZelRtcpAs_(ZelRtcpSubpacket* s)
{
    return reinterpret_cast<R*>(s);
}

template <typename R>
inline const R* ZelRtcpAs_(const ZelRtcpSubpacket* s)
{
    return reinterpret_cast<const R*>(s);
}

template <typename R>
inline ZelRtcpSubpacket* ZelRtcpSubpacketOf_(R* r)
{
    return reinterpret_cast<ZelRtcpSubpacket*>(r);
}

/* ConstructCopy and ConstructFromBuffer from a kind's empty construction (which never fails),
   its Assign, Destruct and AssignFromBuffer. Sfx is empty for named kinds, _ for file-local ones. */
#define ZEL_RTCP_DEFINE_DERIVED_(Name, R, Sfx, linkage)                                                        \
    linkage R* Name##ConstructCopy##Sfx(R* record, const R* source, ZelAllocator* allocator)                 \
    {                                                                                                         \
        Name##Empty_(record, allocator);                                                                      \
        if (Name##Assign##Sfx(record, source) == NULL)                                                        \
        {                                                                                                     \
            Name##Destruct##Sfx(record);                                                                      \
            return NULL;                                                                                      \
        }                                                                                                     \
        return record;                                                                                        \
    }                                                                                                         \
    linkage ZelBool Name##ConstructFromBuffer##Sfx(R* record, const ZelString* buffer, uint32_t start,       \
                                                   uint32_t end, uint32_t packetType, uint32_t count,        \
                                                   ZelAllocator* allocator)                                  \
    {                                                                                                         \
        Name##Empty_(record, allocator);                                                                      \
        return Name##AssignFromBuffer##Sfx(record, buffer, start, end, packetType, count);                   \
    }

template <typename R, R* (*Copy)(R*, const R*, ZelAllocator*), void (*Destruct)(R*), R* (*Assign)(R*, const R*),
          ZelAllocator* (*GetAllocator)(const R*), ZelBool (*Write)(const R*, ZelString*, ZelBool),
          uint32_t (*Length)(const R*),
          ZelBool (*Construct)(R*, const ZelString*, uint32_t, uint32_t, uint32_t, uint32_t, ZelAllocator*),
          ZelBool (*Read)(R*, const ZelString*, uint32_t, uint32_t, uint32_t, uint32_t)>
struct ZelRtcpRow_
{
    static ZelRtcpSubpacket* CopyRow(ZelRtcpSubpacket* d, const ZelRtcpSubpacket* s, ZelAllocator* a)
    {
        return Copy(ZelRtcpAs_<R>(d), ZelRtcpAs_<R>(s), a) ? d : NULL;
    }
    static void DestructRow(ZelRtcpSubpacket* s) { Destruct(ZelRtcpAs_<R>(s)); }
    static ZelRtcpSubpacket* AssignRow(ZelRtcpSubpacket* d, const ZelRtcpSubpacket* s)
    {
        return Assign(ZelRtcpAs_<R>(d), ZelRtcpAs_<R>(s)) ? d : NULL;
    }
    static ZelAllocator* AllocatorRow(const ZelRtcpSubpacket* s) { return GetAllocator(ZelRtcpAs_<R>(s)); }
    static ZelBool WriteRow(const ZelRtcpSubpacket* s, ZelString* o, ZelBool p) { return Write(ZelRtcpAs_<R>(s), o, p); }
    static uint32_t LengthRow(const ZelRtcpSubpacket* s) { return Length(ZelRtcpAs_<R>(s)); }
    static ZelBool ConstructRow(ZelRtcpSubpacket* s, const ZelString* b, uint32_t start, uint32_t end, uint32_t t,
                                uint32_t c, ZelAllocator* a)
    {
        return Construct(ZelRtcpAs_<R>(s), b, start, end, t, c, a);
    }
    static ZelBool ReadRow(ZelRtcpSubpacket* s, const ZelString* b, uint32_t start, uint32_t end, uint32_t t,
                           uint32_t c)
    {
        return Read(ZelRtcpAs_<R>(s), b, start, end, t, c);
    }
    static constexpr ZelRtcpSubpacketOps Ops(uint32_t key)
    {
        return {key, CopyRow, DestructRow, AssignRow, AllocatorRow, WriteRow, LengthRow, ConstructRow, ReadRow};
    }
};

#define ZEL_RTCP_ROW_(key, Name, R, Sfx)                                                                       \
    ZelRtcpRow_<R, Name##ConstructCopy##Sfx, Name##Destruct##Sfx, Name##Assign##Sfx, Name##GetAllocator##Sfx, \
                Name##WritePacket##Sfx, Name##GetPacketLength##Sfx, Name##ConstructFromBuffer##Sfx,          \
                Name##AssignFromBuffer##Sfx>::Ops(key)

/* A row from a layout L of record R: static Empty (constructs the owned members empty and sets the
   layout's own packet type and key; never fails), Destruct, Assign, GetAllocator, Write, Length and
   Read, in the shapes of the row operations. */
template <typename R, typename L>
struct ZelRtcpLayoutRow_
{
    static R* Copy(R* record, const R* source, ZelAllocator* allocator)
    {
        L::Empty(record, allocator);
        if (L::Assign(record, source) == NULL)
        {
            L::Destruct(record);
            return NULL;
        }
        return record;
    }
    static ZelBool Construct(R* record, const ZelString* buffer, uint32_t start, uint32_t end, uint32_t packetType,
                             uint32_t count, ZelAllocator* allocator)
    {
        L::Empty(record, allocator);
        return L::Read(record, buffer, start, end, packetType, count);
    }
    static constexpr ZelRtcpSubpacketOps Ops(uint32_t key)
    {
        return ZelRtcpRow_<R, Copy, L::Destruct, L::Assign, L::GetAllocator, L::Write, L::Length, Construct,
                           L::Read>::Ops(key);
    }
};

/* One level of dispatch below the packet type. Level gives: Key(record), KeyOfRead(buffer, start,
   end, count), OpsFor(key) and IsKnown(key). */
template <typename Level>
struct ZelRtcpForward_
{
    static ZelRtcpSubpacket* Copy(ZelRtcpSubpacket* d, const ZelRtcpSubpacket* s, ZelAllocator* a)
    {
        return Level::OpsFor(Level::Key(s))->constructCopy(d, s, a);
    }
    static void Destruct(ZelRtcpSubpacket* s) { Level::OpsFor(Level::Key(s))->destruct(s); }
    /* Same layout: assign in place. Otherwise the copy is built aside first, so that a failure
       leaves the record as it was. */
    static ZelRtcpSubpacket* Assign(ZelRtcpSubpacket* d, const ZelRtcpSubpacket* s)
    {
        uint32_t dk = Level::Key(d), sk = Level::Key(s);
        if (dk == sk || (!Level::IsKnown(dk) && !Level::IsKnown(sk)))
            return Level::OpsFor(dk)->assign(d, s);
        ZelAllocator* allocator = Level::OpsFor(dk)->getAllocator(d);
        if (allocator == NULL)
            allocator = Level::OpsFor(sk)->getAllocator(s);
        ZelRtcpSubpacket copy;
        if (Level::OpsFor(sk)->constructCopy(&copy, s, allocator) == NULL)
            return NULL;
        Level::OpsFor(dk)->destruct(d);
        *d = copy;
        return d;
    }
    static ZelAllocator* GetAllocator(const ZelRtcpSubpacket* s) { return Level::OpsFor(Level::Key(s))->getAllocator(s); }
    static ZelBool Write(const ZelRtcpSubpacket* s, ZelString* o, ZelBool p)
    {
        return Level::OpsFor(Level::Key(s))->writePacket(s, o, p);
    }
    static uint32_t Length(const ZelRtcpSubpacket* s) { return Level::OpsFor(Level::Key(s))->getPacketLength(s); }
    static ZelBool Construct(ZelRtcpSubpacket* s, const ZelString* b, uint32_t start, uint32_t end, uint32_t t,
                             uint32_t c, ZelAllocator* a)
    {
        return Level::OpsFor(Level::KeyOfRead(b, start, end, c))->constructFromBuffer(s, b, start, end, t, c, a);
    }
    static ZelBool Read(ZelRtcpSubpacket* s, const ZelString* b, uint32_t start, uint32_t end, uint32_t t,
                        uint32_t c)
    {
        uint32_t current = Level::Key(s), next = Level::KeyOfRead(b, start, end, c);
        if (current == next || (!Level::IsKnown(current) && !Level::IsKnown(next)))
            return Level::OpsFor(next)->assignFromBuffer(s, b, start, end, t, c);
        ZelRtcpSubpacketDestruct(s);
        return Level::OpsFor(next)->constructFromBuffer(s, b, start, end, t, c, b->allocator);
    }
    static constexpr ZelRtcpSubpacketOps Ops(uint32_t key)
    {
        return {key, Copy, Destruct, Assign, GetAllocator, Write, Length, Construct, Read};
    }
};

/* The rows one source defines and another's table holds: 205 and 206 in the main table, FMT 30 and
   the FMT 15 row that forwards to the own kinds in the feedback tables. */
extern const ZelRtcpSubpacketOps kZelRtcpRtpfbForwardOps;
extern const ZelRtcpSubpacketOps kZelRtcpPsfbForwardOps;
extern const ZelRtcpSubpacketOps kZelRtcpRtpfbOldAbafbOps;
extern const ZelRtcpSubpacketOps kZelRtcpPsfbAfbForwardOps;

/* Appends the 12 bytes every feedback message opens with. */
ZelBool ZelRtcpFeedbackWriteCommon_(ZelString* output, ZelBool padding, uint32_t fmt, uint32_t packetType,
                                    uint32_t totalLength, uint32_t senderSsrc, uint32_t mediaSsrc);
/* Reads sender and media SSRC from start; *position ends after them. */
ZelBool ZelRtcpFeedbackReadCommon_(const ZelString* buffer, uint32_t start, uint32_t end, uint32_t* senderSsrc,
                                   uint32_t* mediaSsrc, uint32_t* position);
/* A string member constructed empty with the allocator and given the source's bytes. */
ZelBool ZelRtcpAppendBytes_(ZelString* output, const ZelString* bytes);

#endif
