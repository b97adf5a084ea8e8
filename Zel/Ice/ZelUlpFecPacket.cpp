#include "Zel/Ice/ZelUlpFecPacket.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelUlpFecXorKernels.h"

#include <string.h>

#include <thread>

#define ZEL_ULPFEC_HEADER_SIZE_ 12u /* fixed fields and protection length, before the mask */

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Fec);
}

/* Through the kernel table's slot: the portable form until a start chooses. */
void ZelUlpFecXor(uint8_t* dst, const uint8_t* src, size_t n)
{
    ZelUlpFecXor_(dst, src, n);
}

ZelBool ZelUlpFecSelectXorKernel(void)
{
    ZelUlpFecXor_ = ZelVideoKernelSelect(&ZelUlpFecXor_Forms, ZelVideoKernelGetFeatures(ZelProcessorGetCurrent()));
    return ZEL_TRUE;
}

/* ---- the packet ---- */

namespace
{

/* Short: one packet's XOR at most. */
struct Hold_
{
    explicit Hold_(ZelUlpFecPacket* fec) : fec_(fec)
    {
        while (fec_->busy.exchange(1, std::memory_order_acquire) != 0)
            while (fec_->busy.load(std::memory_order_relaxed) != 0)
                std::this_thread::yield();
    }
    ~Hold_() { fec_->busy.store(0, std::memory_order_release); }
    ZelUlpFecPacket* fec_;
};

} // namespace

ZelUlpFecPacket* ZelUlpFecPacketConstruct(ZelUlpFecPacket* fec, ZelAllocator* allocator)
{
    fec->snBase = 0;
    fec->mask = 0;
    fec->pRecovery = fec->xRecovery = fec->ccRecovery = fec->mRecovery = fec->ptRecovery = 0;
    fec->tsRecovery = 0;
    fec->lengthRecovery = 0;
    memset(&fec->data, 0, sizeof fec->data);
    fec->allocator = allocator;
    fec->busy.store(0, std::memory_order_relaxed);
    return fec;
}

void ZelUlpFecPacketDestruct(ZelUlpFecPacket* fec)
{
    ZelDataBufferDestruct(&fec->data);
}

static void DeleteShared_(void* object, ZelAllocator* allocator)
{
    ZelUlpFecPacket* fec = static_cast<ZelUlpFecPacket*>(object);
    ZelUlpFecPacketDestruct(fec);
    allocator->deallocate(allocator, fec, sizeof *fec);
}

ZelSharedPtr* ZelUlpFecPacketShare(ZelSharedPtr* holder, ZelUlpFecPacket* fec, ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(holder, fec, DeleteShared_, allocator);
}

ZelUlpFecPacket* ZelUlpFecPacketConstructFromPayload(ZelUlpFecPacket* fec, const ZelDataBuffer* payload)
{
    /* The data starts as a view of the payload: what it later allocates comes from the same place. */
    ZelUlpFecPacketConstruct(fec,
                             payload->block != NULL ? payload->block->allocator : ZelAllocatorGetDefault());
    if (payload->size <= 13)
        return NULL;
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, payload);
    ZelDataBufferReadBits8(&reader, 1); /* E */
    const ZelBool longMask = ZelDataBufferReadBits8(&reader, 1);
    fec->pRecovery = ZelDataBufferReadBits8(&reader, 1);
    fec->xRecovery = ZelDataBufferReadBits8(&reader, 1);
    fec->ccRecovery = ZelDataBufferReadBits8(&reader, 4);
    fec->mRecovery = ZelDataBufferReadBits8(&reader, 1);
    fec->ptRecovery = ZelDataBufferReadBits8(&reader, 7);
    fec->snBase = ZelDataBufferReadBits16(&reader, 16);
    fec->tsRecovery = ZelDataBufferReadBits32(&reader, 32);
    fec->lengthRecovery = ZelDataBufferReadBits16(&reader, 16);
    const uint32_t protectionLength = ZelDataBufferReadBits16(&reader, 16);
    const uint32_t maskBits = longMask ? 48 : 16;
    ZelUlpFecPacket* result = NULL;
    if (ZelDataBufferGetRemainingReadableBitCount(&reader) >= maskBits + 8ull * protectionLength)
    {
        uint64_t mask = (uint64_t)ZelDataBufferReadBits16(&reader, 16) << 32;
        if (longMask)
            mask |= ZelDataBufferReadBits32(&reader, 32);
        fec->mask = mask;
        if (protectionLength == 0 || ZelDataBufferTakeBytes(&fec->data, &reader, protectionLength) != NULL)
            result = fec;
    }
    const uint64_t extra = result != NULL ? ZelDataBufferGetRemainingReadableBitCount(&reader) / 8 : 0;
    ZelDataBufferDestruct(&reader);
    if (extra > 0)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet",
                (size_t)extra);
    return result;
}

static ZelBool LongMask_(const ZelUlpFecPacket* fec)
{
    return (fec->mask & 0xFFFFFFFFull) != 0;
}

uint32_t ZelUlpFecPacketGetSize(const ZelUlpFecPacket* fec)
{
    return fec->data.size + (LongMask_(fec) ? 18 : 14);
}

ZelBool ZelUlpFecPacketWrite(const ZelUlpFecPacket* fec, ZelDataBuffer* buffer, ZelAllocator* allocator)
{
    if (fec->data.size > 0xFFFF)
        return ZEL_FALSE;
    ZelBool longMask = LongMask_(fec);
    uint32_t size = ZelUlpFecPacketGetSize(fec);
    if (!ZelDataBufferEnsureExclusiveCapacityDiscard(buffer, size, allocator))
        return ZEL_FALSE;
    uint8_t* p = buffer->data;
    p[0] = (uint8_t)((longMask ? 0x40 : 0) | (fec->pRecovery & 1) << 5 | (fec->xRecovery & 1) << 4 |
                     (fec->ccRecovery & 0x0F));
    p[1] = (uint8_t)((fec->mRecovery & 1) << 7 | (fec->ptRecovery & 0x7F));
    p[2] = (uint8_t)(fec->snBase >> 8);
    p[3] = (uint8_t)fec->snBase;
    p[4] = (uint8_t)(fec->tsRecovery >> 24);
    p[5] = (uint8_t)(fec->tsRecovery >> 16);
    p[6] = (uint8_t)(fec->tsRecovery >> 8);
    p[7] = (uint8_t)fec->tsRecovery;
    p[8] = (uint8_t)(fec->lengthRecovery >> 8);
    p[9] = (uint8_t)fec->lengthRecovery;
    p[10] = (uint8_t)(fec->data.size >> 8);
    p[11] = (uint8_t)fec->data.size;
    uint32_t maskBytes = longMask ? 6 : 2;
    for (uint32_t i = 0; i < maskBytes; ++i)
        p[ZEL_ULPFEC_HEADER_SIZE_ + i] = (uint8_t)(fec->mask >> (40 - 8 * i));
    if (fec->data.size > 0)
        memcpy(p + ZEL_ULPFEC_HEADER_SIZE_ + maskBytes, fec->data.data, fec->data.size);
    buffer->size = size;
    buffer->bitPos = 0;
    return ZEL_TRUE;
}

/* ---- sequence arithmetic over the mask ---- */

static uint64_t Bit_(uint16_t offset)
{
    return 1ull << (47 - offset);
}

static int HighestBit_(uint64_t mask)
{
    return 63 - __builtin_clzll(mask);
}

uint16_t ZelUlpFecPacketFirstSeq(const ZelUlpFecPacket* fec)
{
    if (fec->mask == 0)
        return fec->snBase;
    return (uint16_t)(fec->snBase + (47 - HighestBit_(fec->mask)));
}

uint16_t ZelUlpFecPacketLastSeq(const ZelUlpFecPacket* fec)
{
    if (fec->mask == 0)
        return fec->snBase;
    return (uint16_t)(fec->snBase + (47 - __builtin_ctzll(fec->mask)));
}

ZelBool ZelUlpFecPacketProtects(const ZelUlpFecPacket* fec, uint16_t seq)
{
    uint16_t offset = (uint16_t)(seq - fec->snBase);
    return offset < ZEL_ULPFEC_MAX_SPAN && (fec->mask & Bit_(offset)) != 0;
}

ZelBool ZelUlpFecPacketCanRecover(const ZelUlpFecPacket* fec)
{
    return __builtin_popcountll(fec->mask) == 1;
}

ZelBool ZelUlpFecPacketCanAdd(const ZelUlpFecPacket* fec, uint16_t seq)
{
    if (fec->mask == 0)
        return ZEL_TRUE;
    int16_t d = (int16_t)(uint16_t)(seq - fec->snBase);
    if (d >= 0 && d < ZEL_ULPFEC_MAX_SPAN)
        return (fec->mask & Bit_((uint16_t)d)) == 0;
    if (d < 0)
        return (uint16_t)(ZelUlpFecPacketLastSeq(fec) - seq) < ZEL_ULPFEC_MAX_SPAN;
    return (uint16_t)(seq - ZelUlpFecPacketFirstSeq(fec)) < ZEL_ULPFEC_MAX_SPAN;
}

/* ---- XOR of one packet ---- */

static uint32_t ProtectedLength_(const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    return ZelRtpHeaderGetSize(header) - ZEL_RTP_FIXED_HEADER_SIZE + (payload ? payload->size : 0);
}

/* XORs src into data at offset, clipped to the data; returns the offset after src. */
static uint32_t XorAt_(ZelDataBuffer* data, uint32_t offset, const uint8_t* src, uint32_t n)
{
    if (offset < data->size && n > 0)
    {
        uint32_t room = data->size - offset;
        ZelUlpFecXor(data->data + offset, src, n < room ? n : room);
    }
    return offset + n;
}

/* The recovery fields and the header's CSRC list and extension; returns the offset after them. */
static uint32_t XorHeader_(ZelUlpFecPacket* fec, const ZelRtpHeader* header)
{
    fec->pRecovery ^= header->padding & 1;
    fec->xRecovery ^= header->extension & 1;
    fec->ccRecovery ^= header->csrcCount & 0x0F;
    fec->mRecovery ^= header->marker & 1;
    fec->ptRecovery ^= header->payloadType & 0x7F;
    fec->tsRecovery ^= header->timestamp;
    uint8_t tail[4 * ZEL_RTP_MAX_CSRCS + 4];
    uint32_t n = 0;
    for (uint32_t i = 0; i < header->csrcCount && i < ZEL_RTP_MAX_CSRCS; ++i, n += 4)
    {
        uint32_t c = header->csrcs[i];
        tail[n] = (uint8_t)(c >> 24);
        tail[n + 1] = (uint8_t)(c >> 16);
        tail[n + 2] = (uint8_t)(c >> 8);
        tail[n + 3] = (uint8_t)c;
    }
    if (header->extension)
    {
        uint32_t words = header->extensionData.size / 4;
        tail[n] = (uint8_t)(header->extensionProfile >> 8);
        tail[n + 1] = (uint8_t)header->extensionProfile;
        tail[n + 2] = (uint8_t)(words >> 8);
        tail[n + 3] = (uint8_t)words;
        n += 4;
    }
    uint32_t offset = XorAt_(&fec->data, 0, tail, n);
    if (header->extension)
        offset = XorAt_(&fec->data, offset, header->extensionData.data, header->extensionData.size);
    return offset;
}

static ZelBool XorPacket_(ZelUlpFecPacket* fec, const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    if (fec->data.size > 0 && !ZelDataBufferMakeExclusive(&fec->data))
        return ZEL_FALSE;
    fec->lengthRecovery ^= (uint16_t)ProtectedLength_(header, payload);
    uint32_t offset = XorHeader_(fec, header);
    if (payload != NULL)
        XorAt_(&fec->data, offset, payload->data, payload->size);
    return ZEL_TRUE;
}

ZelBool ZelUlpFecPacketAddMedia(ZelUlpFecPacket* fec, const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    Hold_ hold(fec);
    uint16_t seq = header->sequenceNumber;
    if (!ZelUlpFecPacketCanAdd(fec, seq))
        return ZEL_FALSE;
    uint32_t length = ProtectedLength_(header, payload);
    /* The length recovery field has 16 bits: a longer packet could not be rebuilt. */
    if (length > 0xFFFF)
        return ZEL_FALSE;
    if (length > fec->data.size)
    {
        uint32_t old = fec->data.size;
        if (!ZelDataBufferEnsureExclusiveCapacity(&fec->data, length, fec->allocator))
            return ZEL_FALSE;
        memset(fec->data.data + old, 0, length - old);
        fec->data.size = length;
    }
    else if (fec->data.size > 0 && !ZelDataBufferMakeExclusive(&fec->data))
        return ZEL_FALSE;
    if (fec->mask == 0)
        fec->snBase = seq;
    else
    {
        int16_t d = (int16_t)(uint16_t)(seq - fec->snBase);
        if (d < 0)
        {
            fec->snBase = seq;
            fec->mask >>= -d;
        }
        else if (d >= ZEL_ULPFEC_MAX_SPAN)
        {
            /* Subtracting can leave the base below the first protected packet: move it up so the
               new packet's bit fits in the mask. */
            uint16_t first = ZelUlpFecPacketFirstSeq(fec);
            fec->mask <<= (uint16_t)(first - fec->snBase);
            fec->snBase = first;
        }
    }
    fec->mask |= Bit_((uint16_t)(seq - fec->snBase));
    return XorPacket_(fec, header, payload);
}

ZelBool ZelUlpFecPacketUpdateHeader(ZelUlpFecPacket* fec, const ZelRtpHeader* oldHeader,
                                    const ZelRtpHeader* newHeader)
{
    Hold_ hold(fec);
    if (!ZelUlpFecPacketProtects(fec, newHeader->sequenceNumber) ||
        oldHeader->sequenceNumber != newHeader->sequenceNumber ||
        ZelRtpHeaderGetSize(oldHeader) != ZelRtpHeaderGetSize(newHeader))
        return ZEL_FALSE;
    if (fec->data.size > 0 && !ZelDataBufferMakeExclusive(&fec->data))
        return ZEL_FALSE;
    XorHeader_(fec, oldHeader);
    XorHeader_(fec, newHeader);
    return ZEL_TRUE;
}

ZelBool ZelUlpFecPacketSubtractMedia(ZelUlpFecPacket* fec, const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    Hold_ hold(fec);
    uint16_t seq = header->sequenceNumber;
    if (!ZelUlpFecPacketProtects(fec, seq))
        return ZEL_FALSE;
    if (!XorPacket_(fec, header, payload))
        return ZEL_FALSE;
    fec->mask &= ~Bit_((uint16_t)(seq - fec->snBase));
    return ZEL_TRUE;
}

ZelBool ZelUlpFecPacketRecover(const ZelUlpFecPacket* fec, uint32_t ssrc, ZelRtpHeader* header,
                               ZelDataBuffer* payload)
{
    const uint32_t length = fec->lengthRecovery;
    if (!ZelUlpFecPacketCanRecover(fec) || fec->data.size < length)
        return ZEL_FALSE;
    /* Read only the recovered length: the announced CSRCs and extension must lie inside it. */
    ZelDataBuffer reader;
    if (ZelDataBufferConstructSubBuffer(&reader, &fec->data, 0, length) == NULL)
        return ZEL_FALSE;
    memset(payload, 0, sizeof *payload);
    ZelBool ok = ZelDataBufferGetRemainingReadableBitCount(&reader) >= 32ull * fec->ccRecovery &&
                 ZelRtpHeaderConstruct(header, fec->allocator) != NULL;
    if (!ok)
    {
        ZelDataBufferDestruct(&reader);
        return ZEL_FALSE;
    }
    header->padding = fec->pRecovery;
    header->marker = fec->mRecovery;
    header->payloadType = fec->ptRecovery;
    header->sequenceNumber = ZelUlpFecPacketFirstSeq(fec);
    header->timestamp = fec->tsRecovery;
    header->ssrc = ssrc;
    for (uint32_t i = 0; ok && i < fec->ccRecovery; ++i)
        ok = ZelRtpHeaderAppendCsrc(header, ZelDataBufferReadBits32(&reader, 32));
    if (ok && fec->xRecovery)
    {
        ok = ZelDataBufferGetRemainingReadableBitCount(&reader) >= 32;
        const uint16_t profile = ok ? ZelDataBufferReadBits16(&reader, 16) : 0;
        const uint32_t words = ok ? ZelDataBufferReadBits16(&reader, 16) : 0;
        ZelDataBuffer body;
        memset(&body, 0, sizeof body);
        if (ok && words > 0)
            ok = ZelDataBufferTakeBytes(&body, &reader, 4 * words) != NULL;
        ok = ok && ZelRtpHeaderSetExtension(header, profile, &body);
        ZelDataBufferDestruct(&body);
    }
    const uint32_t rest = (uint32_t)(ZelDataBufferGetRemainingReadableBitCount(&reader) / 8);
    if (ok && rest > 0)
        ok = ZelDataBufferTakeBytes(payload, &reader, rest) != NULL;
    ZelDataBufferDestruct(&reader);
    if (!ok)
    {
        ZelRtpHeaderDestruct(header);
        ZelDataBufferDestruct(payload);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- send-side accumulator ---- */

ZelUlpFecEncoder* ZelUlpFecEncoderConstruct(ZelUlpFecEncoder* encoder, ZelAllocator* allocator)
{
    ZelSharedPtrConstructDefault(&encoder->current);
    encoder->allocator = allocator;
    return encoder;
}

void ZelUlpFecEncoderDestruct(ZelUlpFecEncoder* encoder)
{
    ZelSharedPtrDestruct(&encoder->current);
}

static ZelBool Complete_(ZelUlpFecEncoder* encoder, ZelList<ZelSharedPtr>* completedList)
{
    ZelBool ok = ZelListPushBack(completedList, &encoder->current);
    ZelSharedPtrClear(&encoder->current);
    return ok;
}

ZelBool ZelUlpFecEncoderAddPacket(ZelUlpFecEncoder* encoder, const ZelRtpHeader* header,
                                  const ZelDataBuffer* payload, ZelBool flush,
                                  ZelList<ZelSharedPtr>* protectingList, ZelList<ZelSharedPtr>* completedList)
{
    if (encoder->current.object != NULL &&
        !ZelUlpFecPacketCanAdd(static_cast<ZelUlpFecPacket*>(encoder->current.object), header->sequenceNumber) &&
        !Complete_(encoder, completedList))
        return ZEL_FALSE;
    if (encoder->current.object == NULL)
    {
        ZelAllocator* a = encoder->allocator;
        ZelUlpFecPacket* fec =
            static_cast<ZelUlpFecPacket*>(ZelAllocatorAllocate(a, sizeof(ZelUlpFecPacket)));
        if (fec == NULL)
            return ZEL_FALSE;
        ZelUlpFecPacketConstruct(fec, a);
        if (ZelUlpFecPacketShare(&encoder->current, fec, a) == NULL)
        {
            a->deallocate(a, fec, sizeof *fec);
            ZelSharedPtrConstructDefault(&encoder->current);
            return ZEL_FALSE;
        }
    }
    if (!ZelUlpFecPacketAddMedia(static_cast<ZelUlpFecPacket*>(encoder->current.object), header, payload))
        return ZEL_FALSE;
    if (protectingList != NULL && !ZelListPushBack(protectingList, &encoder->current))
        return ZEL_FALSE;
    if (flush)
        return Complete_(encoder, completedList);
    return ZEL_TRUE;
}
