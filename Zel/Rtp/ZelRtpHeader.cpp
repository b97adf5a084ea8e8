/*
 * Converts RTP headers between their wire form and a struct, and manages the memory that struct
 * holds. The CSRC array belongs to one header and is allocated on first need, while the extension
 * body is a buffer that may share its block with a packet or another header. Writing relies on the
 * caller having sized the area first, and parsing hands out the extension and the payload as
 * ranges of the packet. A stream header wraps one such header and seeds its sequence number,
 * timestamp and SSRC from random bytes.
 */
#include "Zel/Rtp/ZelRtpHeader.h"

#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTime.h"

#include <string.h>

// The array has its full size from the start, so appending and parsing never grow it, and the free
// can pass the same byte count as the allocation.
static const size_t kCsrcArrayBytes_ = ZEL_RTP_MAX_CSRCS * sizeof(uint32_t);

static uint32_t ReadUint32_(const uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to a signed int, and a first byte
    // of 0x80 or more shifted by 24 would reach the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint8_t* WriteUint32_(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    return p + 4;
}

static ZelBool EnsureCsrcs_(ZelRtpHeader* header)
{
    if (header->csrcs == NULL)
        header->csrcs = static_cast<uint32_t*>(ZelAllocatorAllocate(header->allocator, kCsrcArrayBytes_));
    return header->csrcs != NULL;
}

static void FreeCsrcs_(ZelRtpHeader* header)
{
    if (header->csrcs != NULL)
        ZelAllocatorDeallocate(header->allocator, header->csrcs, kCsrcArrayBytes_);
    header->csrcs = NULL;
}

ZelRtpHeader* ZelRtpHeaderConstruct(ZelRtpHeader* header, ZelAllocator* allocator)
{
    header->padding = 0;
    header->extension = 0;
    header->marker = 0;
    header->payloadType = 0;
    header->csrcCount = 0;
    header->csrcs = NULL;
    ZelDataBufferConstruct(&header->extensionData, 0, NULL);
    header->allocator = allocator;
    header->time = ZelTimeGetCurrentMonotonicTime();
    return header;
}

ZelRtpHeader* ZelRtpHeaderConstructCopy(ZelRtpHeader* header, const ZelRtpHeader* source)
{
    *header = *source;
    // The struct copy above also copied the source's array pointer. It has to be cleared before
    // EnsureCsrcs_, which would otherwise keep it and leave two headers freeing one array.
    header->csrcs = NULL;
    ZelDataBufferConstructCopy(&header->extensionData, &source->extensionData);
    header->extensionData.bitPos = 0;
    if (source->csrcs != NULL)
    {
        if (!EnsureCsrcs_(header))
        {
            ZelDataBufferDestruct(&header->extensionData);
            return NULL;
        }
        memcpy(header->csrcs, source->csrcs, source->csrcCount * sizeof(uint32_t));
    }
    return header;
}

ZelRtpHeader* ZelRtpHeaderAssign(ZelRtpHeader* header, const ZelRtpHeader* source)
{
    if (header == source)
        return header;
    // The one allocation that makes this call return NULL comes before any field changes, so on
    // that failure the target still holds its former header.
    if (source->csrcs != NULL && !EnsureCsrcs_(header))
        return NULL;
    if (source->csrcs == NULL)
        FreeCsrcs_(header);
    else
        memcpy(header->csrcs, source->csrcs, source->csrcCount * sizeof(uint32_t));
    ZelDataBufferAssign(&header->extensionData, &source->extensionData);
    header->padding = source->padding;
    header->extension = source->extension;
    header->marker = source->marker;
    header->payloadType = source->payloadType;
    header->sequenceNumber = source->sequenceNumber;
    header->extensionProfile = source->extensionProfile;
    header->timestamp = source->timestamp;
    header->ssrc = source->ssrc;
    header->csrcCount = source->csrcCount;
    header->time = source->time;
    return header;
}

void ZelRtpHeaderDestruct(ZelRtpHeader* header)
{
    ZelDataBufferDestruct(&header->extensionData);
    FreeCsrcs_(header);
}

ZelBool ZelRtpHeaderAppendCsrc(ZelRtpHeader* header, uint32_t csrc)
{
    if (header->csrcCount >= ZEL_RTP_MAX_CSRCS || !EnsureCsrcs_(header))
        return ZEL_FALSE;
    header->csrcs[header->csrcCount++] = csrc;
    return ZEL_TRUE;
}

ZelBool ZelRtpHeaderSetExtension(ZelRtpHeader* header, uint16_t profile, const ZelDataBuffer* body)
{
    uint32_t length = body->size;
    if (length % 4 == 0)
    {
        ZelDataBufferAssign(&header->extensionData, body);
    }
    else
    {
        // Rounds up to the next multiple of 4, since the wire format counts the extension in
        // 32-bit words: a length of 5 gives 4 + 4 = 8, with three zero bytes added. Exact
        // multiples took the branch above and would gain a needless word here.
        uint32_t rounded = (length & ~3u) + 4;
        ZelDataBuffer copy;
        if (ZelDataBufferGetCapacity(body) >= rounded)
        {
            ZelDataBufferConstructCopy(&copy, body);
            // The block has room for the padding but may be shared with the caller's buffer, so
            // the copy is made exclusive before zeros are written behind the body.
            if (!ZelDataBufferMakeExclusive(&copy))
            {
                ZelDataBufferDestruct(&copy);
                return ZEL_FALSE;
            }
        }
        else
        {
            if (!ZelDataBufferConstruct(&copy, rounded, header->allocator))
                return ZEL_FALSE;
            memcpy(copy.data, body->data, length);
        }
        memset(copy.data + length, 0, rounded - length);
        copy.size = rounded;
        copy.bitPos = 0;
        ZelDataBufferAssign(&header->extensionData, &copy);
        ZelDataBufferDestruct(&copy);
    }
    // The flag and profile change last; each failing path above returns with the header's previous
    // extension intact.
    header->extension = 1;
    header->extensionProfile = profile;
    return ZEL_TRUE;
}

uint32_t ZelRtpHeaderGetSize(const ZelRtpHeader* header)
{
    // Two CSRCs and an 8-byte extension body give 12 + 8 + 4 + 8 = 32 bytes. This sum has to match
    // what ZelRtpHeaderWrite puts out, because the writer does no bounds check of its own.
    uint32_t size = ZEL_RTP_FIXED_HEADER_SIZE + 4 * header->csrcCount;
    if (header->extension)
        size += 4 + header->extensionData.size;
    return size;
}

uint8_t* ZelRtpHeaderWrite(const ZelRtpHeader* header, uint8_t* area)
{
    // The first byte packs version 2, the padding and extension flags and the CSRC count: an
    // extension, no padding and two CSRCs give 0x80 | 0x10 | 2 = 0x92. The padding bytes
    // themselves are not written here.
    uint8_t* p = area;
    *p++ = (uint8_t)(0x80 | (header->padding ? 0x20 : 0) | (header->extension ? 0x10 : 0) |
                     (header->csrcCount & 0x0F));
    *p++ = (uint8_t)((header->marker ? 0x80 : 0) | (header->payloadType & 0x7F));
    *p++ = (uint8_t)(header->sequenceNumber >> 8);
    *p++ = (uint8_t)header->sequenceNumber;
    p = WriteUint32_(p, header->timestamp);
    p = WriteUint32_(p, header->ssrc);
    for (uint32_t i = 0; i < header->csrcCount; ++i)
        p = WriteUint32_(p, header->csrcs[i]);
    if (header->extension)
    {
        uint32_t words = header->extensionData.size / 4;
        *p++ = (uint8_t)(header->extensionProfile >> 8);
        *p++ = (uint8_t)header->extensionProfile;
        *p++ = (uint8_t)(words >> 8);
        *p++ = (uint8_t)words;
        // An empty body may have no data pointer, and memcpy must not be given NULL even for zero
        // bytes.
        if (header->extensionData.size)
            memcpy(p, header->extensionData.data, header->extensionData.size);
        p += header->extensionData.size;
    }
    return p;
}

ZelBool ZelRtpHeaderParse(ZelRtpHeader* header, const ZelDataBuffer* packet, ZelTime arrival,
                          ZelDataBuffer* payload)
{
    header->time = arrival;
    uint32_t size = packet->size;
    const uint8_t* data = packet->data;
    if (size < ZEL_RTP_FIXED_HEADER_SIZE || (data[0] & 0xC0) != 0x80)
        return ZEL_FALSE;
    header->padding = (data[0] >> 5) & 1;
    header->extension = (data[0] >> 4) & 1;
    uint32_t csrcCount = data[0] & 0x0F;
    header->marker = data[1] >> 7;
    header->payloadType = data[1] & 0x7F;
    header->sequenceNumber = (uint16_t)(data[2] << 8 | data[3]);
    header->timestamp = ReadUint32_(data + 4);
    header->ssrc = ReadUint32_(data + 8);
    uint32_t position = ZEL_RTP_FIXED_HEADER_SIZE;
    if (csrcCount > 0)
    {
        // `position` is at most `size` at each of these checks, so the unsigned difference cannot
        // wrap; it is compared with the length still needed before anything is read.
        if (size - position < 4 * csrcCount || !EnsureCsrcs_(header))
            return ZEL_FALSE;
        for (uint32_t i = 0; i < csrcCount; ++i, position += 4)
            header->csrcs[i] = ReadUint32_(data + position);
    }
    // Stored only once the entries are in place, so a packet cut short within its CSRC list cannot
    // leave a count that the array does not back.
    header->csrcCount = csrcCount;
    if (header->extension)
    {
        if (size - position < 4)
            return ZEL_FALSE;
        header->extensionProfile = (uint16_t)(data[position] << 8 | data[position + 1]);
        // The length field counts words without the 4-byte extension header; its largest value,
        // 65535, gives 262140 bytes and fits easily.
        uint32_t length = 4 * (uint32_t)(data[position + 2] << 8 | data[position + 3]);
        position += 4;
        if (size - position < length ||
            !ZelDataBufferAssignRange(&header->extensionData, packet, position, length))
            return ZEL_FALSE;
        position += length;
    }
    uint32_t payloadLength = size - position;
    // The last byte of a padded packet counts the padding including itself: 20 remaining bytes
    // that end in 4 leave a payload of 16.
    if (header->padding && payloadLength > 0 && data[size - 1] < payloadLength)
        payloadLength -= data[size - 1];
    return ZelDataBufferAssignRange(payload, packet, position, payloadLength) != NULL;
}

ZelRtpStreamHeader* ZelRtpStreamHeaderConstruct(ZelRtpStreamHeader* stream, ZelAllocator* allocator)
{
    uint32_t timestamp, ssrc;
    uint16_t sequence;
    // All random draws come before the header is constructed, so a failure returns with nothing to
    // release.
    if (!ZelRandomGetBytes(&timestamp, sizeof(timestamp)) || !ZelRandomGetBytes(&sequence, sizeof(sequence)) ||
        !ZelRandomGetBytes(&ssrc, sizeof(ssrc)))
        return NULL;
    stream->initialTimestamp = timestamp;
    stream->initialSequenceNumber = sequence & 0x7FFF;
    ZelRtpHeaderConstruct(&stream->header, allocator);
    stream->header.timestamp = timestamp;
    stream->header.sequenceNumber = stream->initialSequenceNumber;
    stream->header.ssrc = ssrc;
    return stream;
}

void ZelRtpStreamHeaderDestruct(ZelRtpStreamHeader* stream)
{
    ZelRtpHeaderDestruct(&stream->header);
}

ZelBool ZelRtpStreamHeaderSetSsrc(ZelRtpStreamHeader* stream, uint32_t value, uint32_t mask)
{
    if (mask == 0xFFFFFFFFu)
    {
        stream->header.ssrc = value;
        return ZEL_TRUE;
    }
    uint32_t r;
    if (!ZelRandomGetBytes(&r, sizeof(r)))
        return ZEL_FALSE;
    // With the mask 0xFFFF0000 and the value 0x12345678, the upper half is 0x1234 and the lower 16
    // bits are random. A full mask returned earlier, so it needs no random bytes and cannot fail.
    stream->header.ssrc = (value & mask) | (r & ~mask);
    return ZEL_TRUE;
}
