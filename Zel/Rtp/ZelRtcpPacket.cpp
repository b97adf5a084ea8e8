/*
 * Turns RTCP records into network bytes and back, as single subpackets or as a compound packet.
 * Reading decodes the 4-byte header, picks a row of operations by packet type and hands that row
 * the body range. Writing asks the record for its length first, because the header goes out before
 * the fields, then appends the fields in wire order. Types outside the known range keep their body
 * as raw bytes. A packet length of 0 means the record cannot be written, and a read that fails
 * midway may leave its target partly changed. Reading into existing records reuses their storage,
 * so such targets must already be constructed.
 */
#include "Zel/Rtp/ZelRtcpPacket.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtcpKind_.h"
#include "Zel/Rtp/ZelRtp.h"

#include <string.h>

/* Under the name of the operation a line belongs to; checks shared by several name it themselves. */
#define ZEL_RTCP_LOG_IN_(level, operation, ...)                                                              \
    ZelLogPrintf((level), ZelRtcpGetLogCategory(), "ZelRtcpPacket", __LINE__, (operation), __VA_ARGS__)
#define ZEL_RTCP_LOG_(level, ...) ZEL_RTCP_LOG_IN_(level, __func__, __VA_ARGS__)

// Largest value the 5-bit count field of the header can hold; it bounds report blocks, SDES chunks
// and BYE sources alike.
static const uint32_t kMaxCount_ = 31;

/* ---- bytes ---- */

ZelBool ZelRtcpReadUint32(const ZelString* buffer, uint32_t* offset, uint32_t limit, uint32_t* value)
{
    // The end is computed in 64 bits so that an offset close to UINT32_MAX cannot wrap round and
    // pass the checks. Both bounds matter: limit is the end of the current body, while the buffer
    // may be shorter or may hold further subpackets.
    uint64_t next = (uint64_t)*offset + 4;
    if (next > limit || next > buffer->size)
        return ZEL_FALSE;
    // Network order, built from unsigned bytes so that values from 0x80 up do not sign-extend: 00
    // 00 01 02 gives 258. The offset moves on success alone, so a failed read leaves the cursor in
    // place.
    const uint8_t* p = (const uint8_t*)buffer->data + *offset;
    *value = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    *offset = (uint32_t)next;
    return ZEL_TRUE;
}

ZelBool ZelRtcpReadUint16(const ZelString* buffer, uint32_t* offset, uint32_t limit, uint16_t* value)
{
    // Same bounds as the 32-bit read: the two bytes must end by limit and inside the buffer.
    uint64_t next = (uint64_t)*offset + 2;
    if (next > limit || next > buffer->size)
        return ZEL_FALSE;
    const uint8_t* p = (const uint8_t*)buffer->data + *offset;
    *value = (uint16_t)(p[0] << 8 | p[1]);
    *offset = (uint32_t)next;
    return ZEL_TRUE;
}

/* One byte at *offset, below limit and the buffer's end. */
static ZelBool ReadUint8_(const ZelString* buffer, uint32_t* offset, uint32_t limit, uint8_t* value)
{
    // Comparing the offset itself needs no sum, so nothing can overflow here.
    if (*offset >= limit || *offset >= buffer->size)
        return ZEL_FALSE;
    *value = (uint8_t)buffer->data[(*offset)++];
    return ZEL_TRUE;
}

/* The bytes [start, end) of the buffer, or NULL when they are not all inside it. */
static const char* Bytes_(const ZelString* buffer, uint32_t start, uint32_t end)
{
    if (start > end || end > buffer->size)
        return NULL;
    // NULL is the out-of-range answer, so an empty range of a string without storage must give a
    // non-null pointer; the empty literal stands in for it.
    return buffer->data ? buffer->data + start : "";
}

// Replaces target with the bytes [start, end). An empty range is a success and empties target,
// which is how a report without an extension reads.
static ZelBool AssignBytes_(ZelString* target, const ZelString* buffer, uint32_t start, uint32_t end)
{
    const char* bytes = Bytes_(buffer, start, end);
    return bytes != NULL && ZelStringAssignCStrLen(target, bytes, end - start) != NULL;
}

ZelBool ZelRtcpWriteUint32(uint32_t value, ZelString* output)
{
    // Shifting puts the high byte first whatever the byte order of the machine.
    char bytes[4] = {(char)(value >> 24), (char)(value >> 16), (char)(value >> 8), (char)value};
    return ZelStringAppendCStrLen(output, bytes, 4) != NULL;
}

ZelBool ZelRtcpWriteUint16(uint16_t value, ZelString* output)
{
    char bytes[2] = {(char)(value >> 8), (char)value};
    return ZelStringAppendCStrLen(output, bytes, 2) != NULL;
}

ZelBool ZelRtcpAppendBytes_(ZelString* output, const ZelString* bytes)
{
    // An empty string may hold no storage, so its data pointer is not handed to the append.
    return bytes->size == 0 || ZelStringAppendCStrLen(output, bytes->data, bytes->size) != NULL;
}

// totalLength counts the whole subpacket with these 4 bytes and must be a multiple of 4, at least
// 4. The count must stay below 32, since it is merged into the first byte unmasked.
ZelBool ZelRtcpHeaderWrite(ZelString* output, ZelBool padding, uint32_t count, uint32_t packetType,
                           uint32_t totalLength)
{
    // The length field holds 32-bit words minus one. An SR with one report block has 28 + 24 = 52
    // bytes, so 12 is written.
    uint32_t words = totalLength / 4 - 1;
    char bytes[4] = {(char)(0x80 | (padding ? 0x20 : 0) | count), (char)packetType, (char)(words >> 8), (char)words};
    return ZelStringAppendCStrLen(output, bytes, 4) != NULL;
}

// Checks that the header itself is inside the buffer, but not the body it announces;
// ZelRtcpSubpacketParse does that. Nothing is stored and the offset stays put on failure.
ZelBool ZelRtcpHeaderRead(const ZelString* buffer, uint32_t* offset, ZelBool* padding, uint32_t* count,
                          uint32_t* packetType, uint32_t* bodyLength)
{
    if ((uint64_t)*offset + 4 > buffer->size)
        return ZEL_FALSE;
    const uint8_t* p = (const uint8_t*)buffer->data + *offset;
    // The top two bits are the protocol version and must read 2. A first byte of 0xA1 then gives
    // the padding flag set and a count of 1, and a length field of 12 gives a body of 48 bytes.
    if ((p[0] & 0xC0) != 0x80)
        return ZEL_FALSE;
    *padding = (p[0] >> 5) & 1;
    *count = p[0] & 0x1F;
    *packetType = p[1];
    *bodyLength = 4 * (uint32_t)(p[2] << 8 | p[3]);
    *offset += 4;
    return ZEL_TRUE;
}

/* Room for n more bytes; a reserve always moves the text, so only when it is short of room. */
static ZelBool EnsureRoom_(ZelString* output, uint32_t n)
{
    // Summed in 64 bits: a total above UINT32_MAX fails here and does not wrap into a small
    // reserve.
    uint64_t needed = (uint64_t)output->size + n;
    return needed <= output->capacity || (needed <= UINT32_MAX && ZelStringReserve(output, (uint32_t)needed));
}

// Starts a feedback subpacket: header, then the two SSRCs. The format number travels in the
// header's count field. Room is made for totalLength at once, so the caller's later appends within
// that length need no further reserve.
ZelBool ZelRtcpFeedbackWriteCommon_(ZelString* output, ZelBool padding, uint32_t fmt, uint32_t packetType,
                                    uint32_t totalLength, uint32_t senderSsrc, uint32_t mediaSsrc)
{
    return EnsureRoom_(output, totalLength) && ZelRtcpHeaderWrite(output, padding, fmt, packetType, totalLength) &&
           ZelRtcpWriteUint32(senderSsrc, output) && ZelRtcpWriteUint32(mediaSsrc, output);
}

// Reads the two SSRCs at the start of a feedback body. On success *position is start + 8, where
// the format's own data begins; a body shorter than 8 bytes fails.
ZelBool ZelRtcpFeedbackReadCommon_(const ZelString* buffer, uint32_t start, uint32_t end, uint32_t* senderSsrc,
                                   uint32_t* mediaSsrc, uint32_t* position)
{
    *position = start;
    return ZelRtcpReadUint32(buffer, position, end, senderSsrc) &&
           ZelRtcpReadUint32(buffer, position, end, mediaSsrc);
}

/* Element i of a list being read, appended as a copy of the empty element when the list is
   shorter: records read again keep their storage. */
template <typename T>
static T* Slot_(ZelVector<T>* v, size_t i, const T* empty)
{
    // An existing element comes back with its old content, so the caller must overwrite each
    // field. Indexes are expected to rise one at a time from 0, which makes the pushed element
    // land at i.
    if (i < ZelVectorSize(v))
        return v->begin + i;
    if (!ZelVectorPushBack(v, empty))
        return NULL;
    // Taken from the vector after the push, because growing may move the elements. For the same
    // reason a pointer from an earlier call must not be kept across this one.
    return v->end - 1;
}

/* Opens a subpacket: room for the whole of it, then its header. */
static ZelBool WriteHeader_(ZelString* output, ZelBool padding, uint32_t count, uint32_t packetType,
                            uint32_t totalLength)
{
    return EnsureRoom_(output, totalLength) && ZelRtcpHeaderWrite(output, padding, count, packetType, totalLength);
}

/* ---- unknown packet types ---- */

static ZelBool IsKnownType_(uint32_t packetType)
{
    // The range check relies on the known types being consecutive, SR first and PSFB last;
    // kMainTable_ is indexed on the same assumption.
    return packetType >= ZEL_RTCP_SR && packetType <= ZEL_RTCP_PSFB;
}

// Gives a record that owns no bytes, with type 0, which is outside the known range and so selects
// the unknown row.
static void ZelRtcpUnknownEmpty_(ZelRtcpUnknown* record, ZelAllocator* allocator)
{
    record->packetType = 0;
    record->subtype = 0;
    ZelStringConstructDefault(&record->data, allocator);
}

void ZelRtcpUnknownDestruct(ZelRtcpUnknown* record)
{
    ZelStringDestruct(&record->data);
}

ZelRtcpUnknown* ZelRtcpUnknownAssign(ZelRtcpUnknown* record, const ZelRtcpUnknown* source)
{
    // The copy that can fail comes first, so on failure the type and subtype still match the old
    // data.
    if (ZelStringAssign(&record->data, &source->data) == NULL)
        return NULL;
    record->packetType = source->packetType;
    record->subtype = source->subtype;
    return record;
}

ZelAllocator* ZelRtcpUnknownGetAllocator(const ZelRtcpUnknown* record)
{
    return record->data.allocator;
}

// Header plus raw data. The data is kept in whole words by ZelRtcpUnknownConstructFull and
// ZelRtcpUnknownSetData, so no padding is added.
uint32_t ZelRtcpUnknownGetPacketLength(const ZelRtcpUnknown* record)
{
    return 4 + record->data.size;
}

// The subtype goes back into the count field it was read from, so an unknown subpacket is passed
// on with its type, subtype and body unchanged.
ZelBool ZelRtcpUnknownWritePacket(const ZelRtcpUnknown* record, ZelString* output, ZelBool padding)
{
    return WriteHeader_(output, padding, record->subtype, record->packetType, ZelRtcpUnknownGetPacketLength(record)) &&
           ZelRtcpAppendBytes_(output, &record->data);
}

// Stores the packet type as well as the body. That lets a record of one unknown type be reused for
// another, as ZelRtcpPacketTypesMatch permits.
ZelBool ZelRtcpUnknownAssignFromBuffer(ZelRtcpUnknown* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                       uint32_t packetType, uint32_t count)
{
    if (!AssignBytes_(&record->data, buffer, start, end))
        return ZEL_FALSE;
    record->packetType = packetType;
    record->subtype = (uint8_t)count;
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_DERIVED_(ZelRtcpUnknown, ZelRtcpUnknown, , )

ZelRtcpUnknown* ZelRtcpUnknownConstructFull(ZelRtcpUnknown* record, uint32_t packetType, uint8_t subtype,
                                            const ZelString* data, ZelAllocator* allocator)
{
    // The arguments are checked before anything is constructed, so a NULL from these checks leaves
    // the record raw, with nothing to destruct. A known type is refused because dispatch by
    // packetType would treat the record as that type's struct.
    if (IsKnownType_(packetType))
    {
        ZEL_RTCP_LOG_(1, "Type field for unknown subpacket is actually a known type");
        return NULL;
    }
    if (data->size % 4 != 0)
    {
        ZEL_RTCP_LOG_(1, "Length of unknown subpacket data is not a multiple of 4");
        return NULL;
    }
    // The subtype shares its byte with the padding flag: 32 is 0x20, the very bit of that flag.
    if (subtype >= 32)
    {
        ZEL_RTCP_LOG_(1, "Unknown subpacket subtype is not in the range 0 - 31");
        return NULL;
    }
    ZelRtcpUnknownEmpty_(record, allocator);
    // The record is already constructed here, so a failed copy must destroy the string again
    // before NULL is returned.
    if (ZelStringAssign(&record->data, data) == NULL)
    {
        ZelStringDestruct(&record->data);
        return NULL;
    }
    record->packetType = packetType;
    record->subtype = subtype;
    return record;
}

ZelBool ZelRtcpUnknownSetSubtype(ZelRtcpUnknown* record, uint8_t subtype)
{
    if (subtype >= 32)
    {
        ZEL_RTCP_LOG_(1, "Unknown subpacket subtype is not in the range 0 - 31");
        return ZEL_FALSE;
    }
    record->subtype = subtype;
    return ZEL_TRUE;
}

ZelBool ZelRtcpUnknownSetData(ZelRtcpUnknown* record, const ZelString* data)
{
    // The header counts whole words, so other sizes could not be expressed. On refusal the old
    // data stays.
    if (data->size % 4 != 0)
    {
        ZEL_RTCP_LOG_(1, "Length of unknown subpacket data is not a multiple of 4");
        return ZEL_FALSE;
    }
    return ZelStringAssign(&record->data, data) != NULL;
}

/* ---- report blocks ---- */

static const uint32_t kReportBlockSize_ = 24;

static ZelBool ReportBlocksWrite_(const ZelVector<ZelRtcpReportBlock>* blocks, ZelString* output)
{
    for (const ZelRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
    {
        // The loss count is a signed 24-bit field. The mask keeps a negative value's upper bits
        // out of the fraction byte: -1 becomes 0xFFFFFF. A fraction of 64 with 10 lost packs as
        // 0x4000000A.
        uint32_t lost = (uint32_t)b->cumulativeLost & 0xFFFFFF;
        if (!ZelRtcpWriteUint32(b->ssrc, output) || !ZelRtcpWriteUint32((uint32_t)b->fractionLost << 24 | lost, output) ||
            !ZelRtcpWriteUint32(b->highestSequence, output) || !ZelRtcpWriteUint32(b->jitter, output) ||
            !ZelRtcpWriteUint32(b->lastSr, output) || !ZelRtcpWriteUint32(b->delaySinceLastSr, output))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Replaces the list with count blocks of 24 bytes and leaves *offset after the last one, where an
// extension may begin. When the body ends early the call fails and the blocks read so far remain
// in the list.
ZelBool ZelRtcpReportBlocksRead(const ZelString* buffer, uint32_t* offset, uint32_t end, uint32_t count,
                                ZelVector<ZelRtcpReportBlock>* blocks)
{
    ZelVectorClear(blocks);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Left uninitialised on purpose of the reads below: the block is pushed once its fields
        // have all been filled.
        ZelRtcpReportBlock b;
        uint32_t word;
        if (!ZelRtcpReadUint32(buffer, offset, end, &b.ssrc) || !ZelRtcpReadUint32(buffer, offset, end, &word) ||
            !ZelRtcpReadUint32(buffer, offset, end, &b.highestSequence) ||
            !ZelRtcpReadUint32(buffer, offset, end, &b.jitter) || !ZelRtcpReadUint32(buffer, offset, end, &b.lastSr) ||
            !ZelRtcpReadUint32(buffer, offset, end, &b.delaySinceLastSr))
            return ZEL_FALSE;
        b.fractionLost = (uint8_t)(word >> 24);
        b.cumulativeLost = (int32_t)(word & 0xFFFFFF);
        if (!ZelVectorPushBack(blocks, &b))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* The count field has 5 bits: a 32nd block or chunk would spill into the padding flag and the peer
   would read a corrupt packet. */
static ZelBool CountFits_(size_t count, const char* what)
{
    // Callers turn a refusal into a packet length of 0, which makes writing stop before the header
    // is appended.
    if (count <= kMaxCount_)
        return ZEL_TRUE;
    ZEL_RTCP_LOG_(1, "Too many %s for one subpacket: %zu", what, count);
    return ZEL_FALSE;
}

/* ---- SR ---- */

static void ZelRtcpSrEmpty_(ZelRtcpSr* record, ZelAllocator* allocator)
{
    record->packetType = ZEL_RTCP_SR;
    record->ssrc = 0;
    record->ntpTimestamp = 0;
    record->rtpTimestamp = 0;
    record->packetCount = 0;
    record->octetCount = 0;
    ZelVectorConstructDefault(&record->reportBlocks, allocator);
    ZelStringConstructDefault(&record->extension, allocator);
}

ZelRtcpSr* ZelRtcpSrConstructDefault(ZelRtcpSr* record, ZelAllocator* allocator)
{
    ZelRtcpSrEmpty_(record, allocator);
    return record;
}

void ZelRtcpSrDestruct(ZelRtcpSr* record)
{
    ZelVectorDestruct(&record->reportBlocks);
    ZelStringDestruct(&record->extension);
}

ZelRtcpSr* ZelRtcpSrAssign(ZelRtcpSr* record, const ZelRtcpSr* source)
{
    // The two copies that can fail run before the plain fields are touched. If the second one
    // fails, the new report blocks are already in place beside the old extension and counters.
    if (ZelVectorAssign(&record->reportBlocks, &source->reportBlocks) == NULL ||
        ZelStringAssign(&record->extension, &source->extension) == NULL)
        return NULL;
    record->packetType = ZEL_RTCP_SR;
    record->ssrc = source->ssrc;
    record->ntpTimestamp = source->ntpTimestamp;
    record->rtpTimestamp = source->rtpTimestamp;
    record->packetCount = source->packetCount;
    record->octetCount = source->octetCount;
    return record;
}

ZelAllocator* ZelRtcpSrGetAllocator(const ZelRtcpSr* record)
{
    return record->reportBlocks.allocator;
}

// 28 is the 4-byte header, the SSRC, the 8-byte NTP time and three 32-bit fields. With two blocks
// and no extension the result is 28 + 48 = 76. The value 0 reports too many blocks.
uint32_t ZelRtcpSrGetPacketLength(const ZelRtcpSr* record)
{
    size_t n = ZelVectorSize(&record->reportBlocks);
    if (!CountFits_(n, "report blocks"))
        return 0;
    return 28 + kReportBlockSize_ * (uint32_t)n + record->extension.size;
}

ZelBool ZelRtcpSrWritePacket(const ZelRtcpSr* record, ZelString* output, ZelBool padding)
{
    // The length also serves as the check on the block count, so the count passed to the header is
    // known to fit in 5 bits.
    uint32_t length = ZelRtcpSrGetPacketLength(record);
    return length != 0 &&
           WriteHeader_(output, padding, (uint32_t)ZelVectorSize(&record->reportBlocks), ZEL_RTCP_SR, length) &&
           ZelRtcpWriteUint32(record->ssrc, output) && ZelRtcpWriteUint32((uint32_t)(record->ntpTimestamp >> 32), output) &&
           ZelRtcpWriteUint32((uint32_t)record->ntpTimestamp, output) &&
           ZelRtcpWriteUint32(record->rtpTimestamp, output) && ZelRtcpWriteUint32(record->packetCount, output) &&
           ZelRtcpWriteUint32(record->octetCount, output) && ReportBlocksWrite_(&record->reportBlocks, output) &&
           ZelRtcpAppendBytes_(output, &record->extension);
}

// The packet type argument is ignored, since the caller has already chosen this reader by it.
// Plain fields are written straight into the record, so a short body leaves it with a mix of new
// and old values.
ZelBool ZelRtcpSrAssignFromBuffer(ZelRtcpSr* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                  uint32_t, uint32_t count)
{
    uint32_t offset = start, high, low;
    if (!ZelRtcpReadUint32(buffer, &offset, end, &record->ssrc) || !ZelRtcpReadUint32(buffer, &offset, end, &high) ||
        !ZelRtcpReadUint32(buffer, &offset, end, &low) ||
        !ZelRtcpReadUint32(buffer, &offset, end, &record->rtpTimestamp) ||
        !ZelRtcpReadUint32(buffer, &offset, end, &record->packetCount) ||
        !ZelRtcpReadUint32(buffer, &offset, end, &record->octetCount))
        return ZEL_FALSE;
    record->ntpTimestamp = (uint64_t)high << 32 | low;
    // Whatever follows the announced blocks becomes the extension. A body of 56 bytes with a count
    // of 1 has 24 + 24 bytes of known content and thus an extension of 8.
    return ZelRtcpReportBlocksRead(buffer, &offset, end, count, &record->reportBlocks) &&
           AssignBytes_(&record->extension, buffer, offset, end);
}

ZEL_RTCP_DEFINE_DERIVED_(ZelRtcpSr, ZelRtcpSr, , )

/* ---- RR ---- */

static void ZelRtcpRrEmpty_(ZelRtcpRr* record, ZelAllocator* allocator)
{
    record->packetType = ZEL_RTCP_RR;
    record->ssrc = 0;
    ZelVectorConstructDefault(&record->reportBlocks, allocator);
    ZelStringConstructDefault(&record->extension, allocator);
}

ZelRtcpRr* ZelRtcpRrConstructDefault(ZelRtcpRr* record, ZelAllocator* allocator)
{
    ZelRtcpRrEmpty_(record, allocator);
    return record;
}

void ZelRtcpRrDestruct(ZelRtcpRr* record)
{
    ZelVectorDestruct(&record->reportBlocks);
    ZelStringDestruct(&record->extension);
}

ZelRtcpRr* ZelRtcpRrAssign(ZelRtcpRr* record, const ZelRtcpRr* source)
{
    // As for the SR, the copies that can fail go before the SSRC.
    if (ZelVectorAssign(&record->reportBlocks, &source->reportBlocks) == NULL ||
        ZelStringAssign(&record->extension, &source->extension) == NULL)
        return NULL;
    record->packetType = ZEL_RTCP_RR;
    record->ssrc = source->ssrc;
    return record;
}

ZelAllocator* ZelRtcpRrGetAllocator(const ZelRtcpRr* record)
{
    return record->reportBlocks.allocator;
}

// 8 is the header and the SSRC. A report without blocks is valid and has just these 8 bytes, plus
// any extension; 0 means too many blocks.
uint32_t ZelRtcpRrGetPacketLength(const ZelRtcpRr* record)
{
    size_t n = ZelVectorSize(&record->reportBlocks);
    if (!CountFits_(n, "report blocks"))
        return 0;
    return 8 + kReportBlockSize_ * (uint32_t)n + record->extension.size;
}

ZelBool ZelRtcpRrWritePacket(const ZelRtcpRr* record, ZelString* output, ZelBool padding)
{
    uint32_t length = ZelRtcpRrGetPacketLength(record);
    return length != 0 &&
           WriteHeader_(output, padding, (uint32_t)ZelVectorSize(&record->reportBlocks), ZEL_RTCP_RR, length) &&
           ZelRtcpWriteUint32(record->ssrc, output) && ReportBlocksWrite_(&record->reportBlocks, output) &&
           ZelRtcpAppendBytes_(output, &record->extension);
}

// The blocks start right after the SSRC, and the bytes after the last of them become the
// extension, possibly an empty one.
ZelBool ZelRtcpRrAssignFromBuffer(ZelRtcpRr* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                  uint32_t, uint32_t count)
{
    uint32_t offset = start;
    return ZelRtcpReadUint32(buffer, &offset, end, &record->ssrc) &&
           ZelRtcpReportBlocksRead(buffer, &offset, end, count, &record->reportBlocks) &&
           AssignBytes_(&record->extension, buffer, offset, end);
}

ZEL_RTCP_DEFINE_DERIVED_(ZelRtcpRr, ZelRtcpRr, , )

/* ---- SDES ---- */

ZelRtcpSdesItem* ZelRtcpSdesItemConstructCopy(ZelRtcpSdesItem* item, const ZelRtcpSdesItem* source)
{
    // The string is constructed first, so a failure leaves nothing behind that would need
    // destruction.
    if (ZelStringConstructCopy(&item->value, &source->value) == NULL)
        return NULL;
    item->type = source->type;
    return item;
}

ZelRtcpSdesItem* ZelRtcpSdesItemAssign(ZelRtcpSdesItem* item, const ZelRtcpSdesItem* source)
{
    if (ZelStringAssign(&item->value, &source->value) == NULL)
        return NULL;
    item->type = source->type;
    return item;
}

void ZelRtcpSdesItemDestruct(ZelRtcpSdesItem* item)
{
    ZelStringDestruct(&item->value);
}

ZelRtcpSdesChunk* ZelRtcpSdesChunkConstructCopy(ZelRtcpSdesChunk* chunk, const ZelRtcpSdesChunk* source)
{
    // Copies the item list before the SSRC; when the copy fails the chunk counts as not
    // constructed.
    if (ZelVectorConstructCopy(&chunk->items, &source->items) == NULL)
        return NULL;
    chunk->ssrc = source->ssrc;
    return chunk;
}

ZelRtcpSdesChunk* ZelRtcpSdesChunkAssign(ZelRtcpSdesChunk* chunk, const ZelRtcpSdesChunk* source)
{
    if (ZelVectorAssign(&chunk->items, &source->items) == NULL)
        return NULL;
    chunk->ssrc = source->ssrc;
    return chunk;
}

void ZelRtcpSdesChunkDestruct(ZelRtcpSdesChunk* chunk)
{
    ZelVectorDestruct(&chunk->items);
}

static void ZelRtcpSdesEmpty_(ZelRtcpSdes* record, ZelAllocator* allocator)
{
    record->packetType = ZEL_RTCP_SDES;
    ZelVectorConstructDefault(&record->chunks, allocator);
}

ZelRtcpSdes* ZelRtcpSdesConstructDefault(ZelRtcpSdes* record, ZelAllocator* allocator)
{
    ZelRtcpSdesEmpty_(record, allocator);
    return record;
}

void ZelRtcpSdesDestruct(ZelRtcpSdes* record)
{
    ZelVectorDestruct(&record->chunks);
}

ZelRtcpSdes* ZelRtcpSdesAssign(ZelRtcpSdes* record, const ZelRtcpSdes* source)
{
    if (ZelVectorAssign(&record->chunks, &source->chunks) == NULL)
        return NULL;
    record->packetType = ZEL_RTCP_SDES;
    return record;
}

ZelAllocator* ZelRtcpSdesGetAllocator(const ZelRtcpSdes* record)
{
    return record->chunks.allocator;
}

// Bytes of one chunk: the SSRC, two octets plus text per item, then a null octet and padding to a
// whole word. One item with 5 characters gives 4 + 7 + 1 = 12 and no padding; 6 characters give
// 13, padded to 16.
static uint32_t ChunkSize_(const ZelRtcpSdesChunk* chunk)
{
    uint32_t size = 4;
    for (const ZelRtcpSdesItem* item = chunk->items.begin; item != chunk->items.end; ++item)
        size += 2 + item->value.size;
    return size + 1 + ZelRtcpPaddingLength(size + 1);
}

// Must agree byte for byte with ZelRtcpSdesWritePacket, since the result goes into the header
// before the chunks are written.
uint32_t ZelRtcpSdesGetPacketLength(const ZelRtcpSdes* record)
{
    if (!CountFits_(ZelVectorSize(&record->chunks), "source description chunks"))
        return 0;
    uint32_t length = 4;
    for (const ZelRtcpSdesChunk* chunk = record->chunks.begin; chunk != record->chunks.end; ++chunk)
        length += ChunkSize_(chunk);
    return length;
}

ZelBool ZelRtcpSdesWritePacket(const ZelRtcpSdes* record, ZelString* output, ZelBool padding)
{
    uint32_t length = ZelRtcpSdesGetPacketLength(record);
    if (length == 0 ||
        !WriteHeader_(output, padding, (uint32_t)ZelVectorSize(&record->chunks), ZEL_RTCP_SDES, length))
        return ZEL_FALSE;
    for (const ZelRtcpSdesChunk* chunk = record->chunks.begin; chunk != record->chunks.end; ++chunk)
    {
        if (!ZelRtcpWriteUint32(chunk->ssrc, output))
            return ZEL_FALSE;
        // Recounts the chunk as ChunkSize_ does, because the padding depends on the chunk's own
        // size and not on the output's.
        uint32_t size = 4;
        for (const ZelRtcpSdesItem* item = chunk->items.begin; item != chunk->items.end; ++item)
        {
            if (ZelStringAppendChar(output, (char)item->type) == NULL ||
                ZelStringAppendChar(output, (char)item->value.size) == NULL || !ZelRtcpAppendBytes_(output, &item->value))
                return ZEL_FALSE;
            size += 2 + item->value.size;
        }
        // The first zero ends the item list and is needed even when the items already end on a
        // word boundary; the rest is padding. A size of 11 gets one zero, a size of 12 gets four.
        if (ZelStringAppendChars(output, 1 + ZelRtcpPaddingLength(size + 1), 0) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* The items of one chunk up to its null octet and the padding after it. */
ZelBool ZelRtcpSdesItemsRead(const ZelString* buffer, uint32_t* offset, uint32_t end, ZelRtcpSdesChunk* chunk)
{
    const uint8_t* data = (const uint8_t*)buffer->data;
    uint32_t first = *offset, position = *offset;
    size_t count = 0;
    // The loop indexes data directly with end as its bound, so end has to be inside the buffer
    // before the first access.
    if (end > buffer->size)
        return ZEL_FALSE;
    for (;;)
    {
        if ((uint64_t)position + 2 > end)
            return ZEL_FALSE;
        uint32_t type = data[position], length = data[position + 1];
        // The known item types are 1 to 8. The null octet also fails here, so a chunk needs at
        // least one item before its terminator.
        if (type < 1 || type > 8)
            return ZEL_FALSE;
        position += 2;
        // Equality is refused too: one octet must remain after the text, since data[position] is
        // read below to see whether the list ends.
        if ((uint64_t)position + length >= end)
            return ZEL_FALSE;
        // A template without storage that carries the chunk's allocator for an element Slot_ may
        // append. It owns nothing, so it needs no destruction.
        ZelRtcpSdesItem empty = {0, {chunk->items.allocator, NULL, 0, 0}};
        ZelRtcpSdesItem* item = Slot_(&chunk->items, count, &empty);
        if (item == NULL || ZelStringAssignCStrLen(&item->value, (const char*)data + position, length) == NULL)
            return ZEL_FALSE;
        item->type = type;
        ++count;
        position += length;
        // A null octet ends the list; anything else is the type of the next item and is read again
        // at the top of the loop.
        if (data[position] == 0)
            break;
    }
    // Drops items left over from an earlier, longer read. Here count is at least 1 and not above
    // the size, so this can only shrink the list and begin points at a real element.
    ZelVectorResize(&chunk->items, count, chunk->items.begin);
    // Steps over the null octet before rounding up. Items starting at 8 with a single 6-character
    // text have their null at 16, so position is 17, 9 bytes were used, and 3 of padding lead to
    // offset 20. The SSRC before the items is a whole word and does not alter the rounding.
    position += 1;
    *offset = first + (position - first) + ZelRtcpPaddingLength(position - first);
    return ZEL_TRUE;
}

ZelBool ZelRtcpSdesAssignFromBuffer(ZelRtcpSdes* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                    uint32_t, uint32_t count)
{
    // Without chunks the body has to be empty. This case is split off because the final resize
    // needs an existing first element.
    if (count == 0)
    {
        ZelVectorClear(&record->chunks);
        return start == end;
    }
    uint32_t offset = start;
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelRtcpSdesChunk empty = {0, {record->chunks.allocator, NULL, NULL, NULL}};
        ZelRtcpSdesChunk* chunk = Slot_(&record->chunks, i, &empty);
        if (chunk == NULL || !ZelRtcpReadUint32(buffer, &offset, end, &chunk->ssrc) ||
            !ZelRtcpSdesItemsRead(buffer, &offset, end, chunk))
            return ZEL_FALSE;
    }
    ZelVectorResize(&record->chunks, count, record->chunks.begin);
    // The chunks must fill the body exactly. This also catches a last chunk whose padding would
    // run past the end, as ZelRtcpSdesItemsRead does not check the offset after rounding up.
    return offset == end;
}

ZEL_RTCP_DEFINE_DERIVED_(ZelRtcpSdes, ZelRtcpSdes, , )

ZelRtcpSdesPrivItem* ZelRtcpSdesPrivItemConstructFromItem(ZelRtcpSdesPrivItem* priv, const ZelRtcpSdesItem* item)
{
    const ZelString* value = &item->value;
    // A PRIV value is one octet of prefix length, the prefix, then the text. Bytes 3, a, b, c, x,
    // y split into prefix abc and value xy.
    if (value->size < 2)
        return NULL;
    uint32_t prefixLength = (uint8_t)value->data[0];
    // The length octet plus the prefix must fit in the value. An exact fit is accepted and gives
    // an empty text.
    if (prefixLength + 1 > value->size)
        return NULL;
    if (ZelStringConstructCStrLen(&priv->prefix, value->data + 1, prefixLength, value->allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(&priv->value, value->data + 1 + prefixLength, value->size - 1 - prefixLength,
                                  value->allocator) == NULL)
    {
        // The prefix is already constructed, so it must be released by hand; the caller gets NULL
        // and will not destruct the item.
        ZelStringDestruct(&priv->prefix);
        return NULL;
    }
    priv->prefixLength = (uint8_t)prefixLength;
    return priv;
}

// Rebuilds the layout that ZelRtcpSdesPrivItemConstructFromItem takes apart. Only the item's value
// changes; its type is for the caller to set. A failure can leave the value cleared or half built.
ZelBool ZelRtcpSdesPrivItemToItem(const ZelRtcpSdesPrivItem* priv, ZelRtcpSdesItem* item)
{
    ZelStringClear(&item->value);
    return ZelStringAppendChar(&item->value, (char)priv->prefixLength) != NULL &&
           ZelStringAppendSubstring(&item->value, &priv->prefix, 0, priv->prefixLength) != NULL &&
           ZelRtcpAppendBytes_(&item->value, &priv->value);
}

void ZelRtcpSdesPrivItemDestruct(ZelRtcpSdesPrivItem* priv)
{
    ZelStringDestruct(&priv->prefix);
    ZelStringDestruct(&priv->value);
}

/* ---- BYE ---- */

static ZelBool ByeSourcesFit_(size_t count, const char* operation)
{
    // Unlike the other lists, this one may not be empty. The operation name is passed in so that
    // the log shows which call was refused.
    if (count >= 1 && count <= kMaxCount_)
        return ZEL_TRUE;
    ZEL_RTCP_LOG_IN_(1, operation, "Number of sources for bye subpacket is not in the range 1 -- 31.");
    return ZEL_FALSE;
}

static ZelBool ByeReasonFits_(const ZelString* reason, const char* operation)
{
    // The reason is preceded by a single length octet, which cannot express more than 255.
    if (reason->size <= 255)
        return ZEL_TRUE;
    ZEL_RTCP_LOG_IN_(1, operation, "Length of bye subpacket reason is greater than 255");
    return ZEL_FALSE;
}

static void ZelRtcpByeEmpty_(ZelRtcpBye* record, ZelAllocator* allocator)
{
    record->packetType = ZEL_RTCP_BYE;
    ZelVectorConstructDefault(&record->sources, allocator);
    ZelStringConstructDefault(&record->reason, allocator);
}

void ZelRtcpByeDestruct(ZelRtcpBye* record)
{
    ZelVectorDestruct(&record->sources);
    ZelStringDestruct(&record->reason);
}

ZelRtcpBye* ZelRtcpByeAssign(ZelRtcpBye* record, const ZelRtcpBye* source)
{
    if (ZelVectorAssign(&record->sources, &source->sources) == NULL ||
        ZelStringAssign(&record->reason, &source->reason) == NULL)
        return NULL;
    record->packetType = ZEL_RTCP_BYE;
    return record;
}

ZelAllocator* ZelRtcpByeGetAllocator(const ZelRtcpBye* record)
{
    return record->reason.allocator;
}

uint32_t ZelRtcpByeGetPacketLength(const ZelRtcpBye* record)
{
    size_t count = ZelVectorSize(&record->sources);
    if (!ByeSourcesFit_(count, __func__))
        return 0;
    // An empty reason takes no bytes, not even a length octet. One source with a 5-character
    // reason has 4 + 4 bytes, then 1 + 5 rounded up to 8, so 16 in all.
    uint32_t length = 4 + 4 * (uint32_t)count;
    if (record->reason.size > 0)
        length += 1 + record->reason.size + ZelRtcpPaddingLength(1 + record->reason.size);
    return length;
}

ZelBool ZelRtcpByeWritePacket(const ZelRtcpBye* record, ZelString* output, ZelBool padding)
{
    // ZelRtcpByeGetPacketLength makes the same check, but would log it under its own name; testing
    // here first puts the write operation in the log.
    if (!ByeSourcesFit_(ZelVectorSize(&record->sources), __func__))
        return ZEL_FALSE;
    uint32_t length = ZelRtcpByeGetPacketLength(record);
    if (length == 0 || !WriteHeader_(output, padding, (uint32_t)ZelVectorSize(&record->sources), ZEL_RTCP_BYE, length))
        return ZEL_FALSE;
    for (const uint32_t* s = record->sources.begin; s != record->sources.end; ++s)
        if (!ZelRtcpWriteUint32(*s, output))
            return ZEL_FALSE;
    // Length octet, text, then zeros up to a word boundary, matching what was counted for the
    // header.
    uint32_t r = record->reason.size;
    return r == 0 || (ZelStringAppendChar(output, (char)r) != NULL && ZelRtcpAppendBytes_(output, &record->reason) &&
                      ZelStringAppendChars(output, ZelRtcpPaddingLength(1 + r), 0) != NULL);
}

ZelBool ZelRtcpByeAssignFromBuffer(ZelRtcpBye* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                   uint32_t, uint32_t count)
{
    // Refused before the old sources are cleared, so the record is left unchanged in this case.
    if (count == 0)
        return ZEL_FALSE;
    ZelVectorClear(&record->sources);
    uint32_t offset = start;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t ssrc;
        if (!ZelRtcpReadUint32(buffer, &offset, end, &ssrc) || !ZelVectorPushBack(&record->sources, &ssrc))
            return ZEL_FALSE;
    }
    // A body that ends with the sources has no reason. The string must be cleared, since a reused
    // record may still hold an earlier one.
    if (offset == end)
    {
        ZelStringClear(&record->reason);
        return ZEL_TRUE;
    }
    uint8_t r;
    // The rest of the body must be exactly the text and its padding. For r = 5 the octet and text
    // make 6 bytes and 2 pad them, so 7 must follow the octet; trailing data or missing padding
    // fails.
    if (!ReadUint8_(buffer, &offset, end, &r) || end - offset != r + ZelRtcpPaddingLength(1 + r))
        return ZEL_FALSE;
    return AssignBytes_(&record->reason, buffer, offset, offset + r);
}

ZEL_RTCP_DEFINE_DERIVED_(ZelRtcpBye, ZelRtcpBye, , )

ZelRtcpBye* ZelRtcpByeConstructFull(ZelRtcpBye* record, const ZelVector<uint32_t>* sources, const ZelString* reason,
                                    ZelAllocator* allocator)
{
    // Both checks run before construction, so a refusal leaves nothing to clean up; a later
    // allocation failure destroys the record below.
    if (!ByeSourcesFit_(ZelVectorSize(sources), __func__) || !ByeReasonFits_(reason, __func__))
        return NULL;
    ZelRtcpByeEmpty_(record, allocator);
    if (ZelVectorAssign(&record->sources, sources) == NULL || ZelStringAssign(&record->reason, reason) == NULL)
    {
        ZelRtcpByeDestruct(record);
        return NULL;
    }
    return record;
}

ZelBool ZelRtcpByeSetSources(ZelRtcpBye* record, const ZelVector<uint32_t>* sources)
{
    // The list is checked before the copy, so a refused list leaves the old sources in place.
    return ByeSourcesFit_(ZelVectorSize(sources), __func__) &&
           ZelVectorAssign(&record->sources, sources) != NULL;
}

ZelBool ZelRtcpByeSetReason(ZelRtcpBye* record, const ZelString* reason)
{
    return ByeReasonFits_(reason, __func__) && ZelStringAssign(&record->reason, reason) != NULL;
}

/* ---- APP ---- */

static void ZelRtcpAppEmpty_(ZelRtcpApp* record, ZelAllocator* allocator)
{
    record->packetType = ZEL_RTCP_APP;
    record->ssrc = 0;
    ZelStringConstructDefault(&record->name, allocator);
    ZelStringConstructDefault(&record->data, allocator);
}

void ZelRtcpAppDestruct(ZelRtcpApp* record)
{
    ZelStringDestruct(&record->name);
    ZelStringDestruct(&record->data);
}

ZelRtcpApp* ZelRtcpAppAssign(ZelRtcpApp* record, const ZelRtcpApp* source)
{
    // Strings before the plain SSRC: a failed copy leaves the SSRC as it was.
    if (ZelStringAssign(&record->name, &source->name) == NULL || ZelStringAssign(&record->data, &source->data) == NULL)
        return NULL;
    record->packetType = ZEL_RTCP_APP;
    record->ssrc = source->ssrc;
    return record;
}

ZelAllocator* ZelRtcpAppGetAllocator(const ZelRtcpApp* record)
{
    return record->data.allocator;
}

// 8 is the header and the SSRC, and the name adds its 4 characters. With 5 bytes of data the sum
// is 17, rounded up to 20.
uint32_t ZelRtcpAppGetPacketLength(const ZelRtcpApp* record)
{
    uint32_t length = 8 + record->name.size + record->data.size;
    return length + ZelRtcpPaddingLength(length);
}

ZelBool ZelRtcpAppWritePacket(const ZelRtcpApp* record, ZelString* output, ZelBool padding)
{
    uint32_t length = ZelRtcpAppGetPacketLength(record);
    // The count field, which carries a subtype in APP packets, is written as 0. The zeros at the
    // end are not recorded anywhere on the wire, so 5 bytes of data read back as 8.
    return WriteHeader_(output, padding, 0, ZEL_RTCP_APP, length) && ZelRtcpWriteUint32(record->ssrc, output) &&
           ZelRtcpAppendBytes_(output, &record->name) && ZelRtcpAppendBytes_(output, &record->data) &&
           ZelStringAppendChars(output, ZelRtcpPaddingLength(8 + record->name.size + record->data.size), 0) != NULL;
}

ZelBool ZelRtcpAppAssignFromBuffer(ZelRtcpApp* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                   uint32_t, uint32_t)
{
    uint32_t offset = start;
    // SSRC and name fill the first 8 bytes of the body. This check also keeps end - start - 8
    // below from wrapping round as an unsigned value.
    if (!ZelRtcpReadUint32(buffer, &offset, end, &record->ssrc) || (uint64_t)start + 8 > end ||
        !AssignBytes_(&record->name, buffer, start + 4, start + 8))
        return ZEL_FALSE;
    // Bodies from ZelRtcpSubpacketParse are whole words and pass; the test matters to a caller
    // that supplies its own range.
    if ((end - start - 8) % 4 != 0)
    {
        ZEL_RTCP_LOG_(1, "Length of application data is not a multiple of 4 octets");
        return ZEL_FALSE;
    }
    return AssignBytes_(&record->data, buffer, start + 8, end);
}

ZEL_RTCP_DEFINE_DERIVED_(ZelRtcpApp, ZelRtcpApp, , )

ZelRtcpApp* ZelRtcpAppConstructFull(ZelRtcpApp* record, uint32_t ssrc, const ZelString* name, const ZelString* data,
                                    ZelAllocator* allocator)
{
    // The name has a fixed 4-byte slot without a length, and the reader splits name and data at
    // that width.
    if (name->size != 4)
    {
        ZEL_RTCP_LOG_(1, "Length of application name is not equal to 4");
        return NULL;
    }
    ZelRtcpAppEmpty_(record, allocator);
    if (ZelStringAssign(&record->name, name) == NULL || ZelStringAssign(&record->data, data) == NULL)
    {
        ZelRtcpAppDestruct(record);
        return NULL;
    }
    record->ssrc = ssrc;
    return record;
}

/* ---- the main table ---- */

static constexpr ZelRtcpSubpacketOps kUnknownOps_ = ZEL_RTCP_ROW_(0, ZelRtcpUnknown, ZelRtcpUnknown, );
static constexpr ZelRtcpSubpacketOps kSrOps_ = ZEL_RTCP_ROW_(ZEL_RTCP_SR, ZelRtcpSr, ZelRtcpSr, );
static constexpr ZelRtcpSubpacketOps kRrOps_ = ZEL_RTCP_ROW_(ZEL_RTCP_RR, ZelRtcpRr, ZelRtcpRr, );
static constexpr ZelRtcpSubpacketOps kSdesOps_ = ZEL_RTCP_ROW_(ZEL_RTCP_SDES, ZelRtcpSdes, ZelRtcpSdes, );
static constexpr ZelRtcpSubpacketOps kByeOps_ = ZEL_RTCP_ROW_(ZEL_RTCP_BYE, ZelRtcpBye, ZelRtcpBye, );
static constexpr ZelRtcpSubpacketOps kAppOps_ = ZEL_RTCP_ROW_(ZEL_RTCP_APP, ZelRtcpApp, ZelRtcpApp, );

/* Index 0 is the unknown row, then packet types 200 to 206. */
static constexpr const ZelRtcpSubpacketOps* kMainTable_[] = {
    &kUnknownOps_, &kSrOps_, &kRrOps_, &kSdesOps_, &kByeOps_, &kAppOps_, &kZelRtcpRtpfbForwardOps,
    &kZelRtcpPsfbForwardOps,
};
// For types 200 to 206 this is 2 + 6 = 8: seven known types and the unknown row.
static_assert(ZEL_ARRAY_SIZE(kMainTable_) == 2 + ZEL_RTCP_PSFB - ZEL_RTCP_SR, "a row per known packet type");

const ZelRtcpSubpacketOps* ZelRtcpSubpacketOpsForType(uint32_t packetType)
{
    if (!IsKnownType_(packetType))
        return kMainTable_[0];
    // SR maps to index 1 and PSFB to 7. The subtraction is sound because IsKnownType_ has already
    // bounded the type.
    const ZelRtcpSubpacketOps* ops = kMainTable_[1 + packetType - ZEL_RTCP_SR];
    // A row with key 0 is treated as having no handler, and its type then goes through the unknown
    // row.
    return ops->key != 0 ? ops : kMainTable_[0];
}

const ZelRtcpSubpacketOps* ZelRtcpSubpacketGetOps(const ZelRtcpSubpacket* record)
{
    // packetType is the only thing that tells which struct a record holds, so it must be valid
    // before any generic call, including destruction.
    return ZelRtcpSubpacketOpsForType(record->packetType);
}

ZelBool ZelRtcpPacketTypesMatch(uint32_t a, uint32_t b)
{
    // Two different unknown types match because they share one struct; 192 and 210 match, while
    // 200 and 201 do not.
    return a == b || (!IsKnownType_(a) && !IsKnownType_(b));
}

/* The packet type is the key of the top level. */
struct ZelRtcpTypeLevel_
{
    static uint32_t Key(const ZelRtcpSubpacket* s) { return s->packetType; }
    // Takes no key from the body; 0 is outside the known range and leads to the unknown row.
    static uint32_t KeyOfRead(const ZelString*, uint32_t, uint32_t, uint32_t) { return 0; }
    static const ZelRtcpSubpacketOps* OpsFor(uint32_t key) { return ZelRtcpSubpacketOpsForType(key); }
    static ZelBool IsKnown(uint32_t key) { return IsKnownType_(key); }
};

// The copy uses the allocator of the source, fetched through the same row that does the copying.
ZelRtcpSubpacket* ZelRtcpSubpacketConstructCopy(ZelRtcpSubpacket* record, const ZelRtcpSubpacket* source)
{
    const ZelRtcpSubpacketOps* ops = ZelRtcpSubpacketGetOps(source);
    return ops->constructCopy(record, source, ops->getAllocator(source));
}

void ZelRtcpSubpacketDestruct(ZelRtcpSubpacket* record)
{
    ZelRtcpSubpacketGetOps(record)->destruct(record);
}

ZelRtcpSubpacket* ZelRtcpSubpacketAssign(ZelRtcpSubpacket* record, const ZelRtcpSubpacket* source)
{
    // Assigning a record to itself is settled here, so the per-type code is not entered with both
    // sides equal.
    if (record == source)
        return record;
    return ZelRtcpForward_<ZelRtcpTypeLevel_>::Assign(record, source);
}

uint32_t ZelRtcpSubpacketGetPacketLength(const ZelRtcpSubpacket* record)
{
    return ZelRtcpSubpacketGetOps(record)->getPacketLength(record);
}

// Reads one subpacket at *offset and moves the offset past it on success only. With reuse set,
// record must be constructed; without it, record is taken as raw memory and allocator is used.
ZelBool ZelRtcpSubpacketParse(ZelRtcpSubpacket* record, const ZelString* buffer, uint32_t* offset, ZelBool* padding,
                              ZelBool reuse, ZelAllocator* allocator)
{
    uint32_t position = *offset, count, packetType, bodyLength;
    if (!ZelRtcpHeaderRead(buffer, &position, padding, &count, &packetType, &bodyLength))
        return ZEL_FALSE;
    // Added in 64 bits so that an announced body cannot wrap past the size check; after it, the
    // casts to 32 bits lose nothing.
    uint64_t end = (uint64_t)position + bodyLength;
    if (end > buffer->size)
        return ZEL_FALSE;
    const ZelRtcpSubpacketOps* ops = ZelRtcpSubpacketOpsForType(packetType);
    ZelBool ok;
    // The same kind of struct can be refilled in place and keep its storage. For another kind the
    // old content must be destroyed under its old type before the memory is constructed anew.
    if (reuse && ZelRtcpPacketTypesMatch(record->packetType, packetType))
    {
        ok = ops->assignFromBuffer(record, buffer, position, (uint32_t)end, packetType, count);
    }
    else
    {
        if (reuse)
            ZelRtcpSubpacketDestruct(record);
        ok = ops->constructFromBuffer(record, buffer, position, (uint32_t)end, packetType, count, allocator);
    }
    if (ok)
        *offset = (uint32_t)end;
    return ok;
}

/* ---- compound packets ---- */

ZelRtcpPacket* ZelRtcpPacketConstruct(ZelRtcpPacket* packet, ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(packet, allocator);
}

ZelRtcpPacket* ZelRtcpPacketConstructCopy(ZelRtcpPacket* packet, const ZelRtcpPacket* source)
{
    return ZelVectorConstructCopy(packet, source);
}

ZelRtcpPacket* ZelRtcpPacketConstructCopyWithAllocator(ZelRtcpPacket* packet, const ZelRtcpPacket* source,
                                                       ZelAllocator* allocator)
{
    // With equal allocators a plain copy does. Otherwise the packet is first constructed on the
    // requested allocator and then assigned, since the source's own would not serve.
    if (allocator == source->allocator)
        return ZelRtcpPacketConstructCopy(packet, source);
    ZelRtcpPacketConstruct(packet, allocator);
    if (!ZelRtcpPacketAssignNonEmpty(packet, source))
    {
        ZelRtcpPacketDestruct(packet);
        return NULL;
    }
    return packet;
}

void ZelRtcpPacketDestruct(ZelRtcpPacket* packet)
{
    ZelVectorDestruct(packet);
}

ZelRtcpPacket* ZelRtcpPacketAssign(ZelRtcpPacket* packet, const ZelRtcpPacket* source)
{
    return ZelVectorAssign(packet, source);
}

ZelBool ZelRtcpPacketAssignNonEmpty(ZelRtcpPacket* packet, const ZelRtcpPacket* source)
{
    // An empty source counts as a failure and leaves the packet untouched.
    return ZelVectorSize(source) != 0 && ZelRtcpPacketAssign(packet, source) != NULL;
}

// Constructs an empty packet and parses into it; on failure the subpackets read so far are
// destroyed, so NULL leaves nothing to release.
ZelRtcpPacket* ZelRtcpPacketConstructFromBuffer(ZelRtcpPacket* packet, const ZelString* buffer,
                                                ZelAllocator* allocator)
{
    ZelRtcpPacketConstruct(packet, allocator);
    if (!ZelRtcpPacketAssignFromBuffer(packet, buffer))
    {
        ZelRtcpPacketDestruct(packet);
        return NULL;
    }
    return packet;
}

/* 4096 pairs of 16 numbers and more name every sequence number: a longer NACK can only repeat itself. */
static const uint32_t kMaxNackPairs_ = 4096;

/* A generic NACK of several pairs reads as one NACK record per pair. Its first pair is the record
   before index *i, read from the body [start, end); the others follow it and *i ends after them.
   Peers do send such NACKs, as RFC 4585 allows; refusing them failed the whole compound, so its
   reports were dropped along with every retransmission it asked for. */
static ZelBool SplitNackPairs_(ZelRtcpPacket* packet, size_t* i, const ZelString* buffer, uint32_t start,
                               uint32_t end)
{
    const ZelRtcpSubpacket* first = packet->begin + *i - 1;
    // The type is tested first, because rtpfb holds meaningful fields only in a transport feedback
    // record. Other subpackets pass through unchanged.
    if (first->packetType != ZEL_RTCP_RTPFB || first->rtpfb.fmt != ZEL_RTCP_RTPFB_NACK)
        return ZEL_TRUE;
    uint32_t pairs = ZelRtcpRtpfbNackGetPairCount(start, end);
    if (pairs > kMaxNackPairs_)
    {
        ZEL_RTCP_LOG_(2, "Generic NACK of %u pairs: only the first %u are read", pairs, kMaxNackPairs_);
        pairs = kMaxNackPairs_;
    }
    ZelRtcpSubpacket nack;
    // One record is refilled for each pair and copied into the packet; the zeros are replaced
    // before its first copy.
    ZelRtcpRtpfbNackConstructFull(&nack.rtpfb, 0, 0, 0, 0);
    ZelBool ok = ZEL_TRUE;
    // Starts at 1, as pair 0 was read with the subpacket itself. With *i = 2 and three pairs,
    // pairs 1 and 2 go to indexes 2 and 3 and *i ends at 4. Since *i never exceeds the packet's
    // count, setting either overwrites an old record or appends.
    for (uint32_t k = 1; ok && k < pairs; ++k, ++*i)
        ok = ZelRtcpRtpfbNackAssignPairFromBuffer(&nack.rtpfb, buffer, start, end, k) &&
             ZelRtcpPacketSetSubpacket(packet, (uint32_t)*i, &nack);
    ZelRtcpSubpacketDestruct(&nack);
    return ok;
}

ZelBool ZelRtcpPacketAssignFromBuffer(ZelRtcpPacket* packet, const ZelString* buffer)
{
    if (buffer->size == 0)
        return ZEL_FALSE;
    /* Serves every subpacket beyond the packet's count; an empty unknown record owns nothing. */
    ZelRtcpSubpacket scratch;
    ZelRtcpUnknownEmpty_(&scratch.unknown, packet->allocator);
    ZelBool ok = ZEL_TRUE;
    uint32_t offset = 0;
    size_t i = 0;
    for (;;)
    {
        ZelBool inPacket = i < ZelVectorSize(packet);
        // Existing records are refilled in order so that parsing into the same packet again saves
        // allocations. Beyond them the scratch record is parsed and a copy appended.
        ZelRtcpSubpacket* target = inPacket ? packet->begin + i : &scratch;
        ZelBool padding = ZEL_FALSE;
        uint32_t start = offset;
        ZelBool parsed = ZelRtcpSubpacketParse(target, buffer, &offset, &padding, ZEL_TRUE, packet->allocator);
        if (!parsed || (!inPacket && !ZelVectorPushBack(packet, &scratch)))
        {
            ok = ZEL_FALSE;
            break;
        }
        ++i;
        /* the body follows the 4-byte header */
        if (!SplitNackPairs_(packet, &i, buffer, start + 4, offset))
        {
            ok = ZEL_FALSE;
            break;
        }
        if (padding)
        {
            /* The last subpacket; the padding's last byte counts the bytes after it. */
            int8_t last = (int8_t)buffer->data[buffer->size - 1];
            ok = offset != buffer->size && last == (int64_t)buffer->size - offset;
            break;
        }
        if (offset >= buffer->size)
            break;
    }
    // Reached from each break of the loop, so the scratch record is released on failure too.
    ZelRtcpSubpacketDestruct(&scratch);
    // Removes old subpackets beyond those just read. At least one was read, so begin is valid.
    // After a failure the packet keeps its size and may mix new and old records.
    if (ok)
        ZelVectorResize(packet, i, packet->begin);
    return ok;
}

ZelBool ZelRtcpPacketWrite(const ZelRtcpPacket* packet, ZelString* output)
{
    if (ZelVectorSize(packet) == 0)
        return ZEL_FALSE;
    ZelStringClear(output);
    // Reserves for the whole compound once, so the per-subpacket room checks need not grow the
    // string again and again.
    if (!EnsureRoom_(output, ZelRtcpPacketGetLength(packet)))
        return ZEL_FALSE;
    // No padding flag is set. A subpacket that cannot be written ends the call with part of the
    // compound in output.
    for (const ZelRtcpSubpacket* s = packet->begin; s != packet->end; ++s)
        if (!ZelRtcpSubpacketGetOps(s)->writePacket(s, output, ZEL_FALSE))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

uint32_t ZelRtcpPacketGetLength(const ZelRtcpPacket* packet)
{
    uint32_t length = 0;
    for (const ZelRtcpSubpacket* s = packet->begin; s != packet->end; ++s)
    {
        uint32_t one = ZelRtcpSubpacketGetPacketLength(s);
        // One record without a valid length makes the whole sum 0, so a caller cannot mistake a
        // partial sum for the packet's length.
        if (one == 0)
            return 0;
        length += one;
    }
    return length;
}

// Fills output with the prefix and then as many whole subpackets from start as maxSize allows;
// *next is the index to resume from. Call it until *next reaches the subpacket count, since a
// start at or beyond the count returns false.
ZelBool ZelRtcpPacketGetPartialNetworkPacket(const ZelRtcpPacket* packet, ZelString* output, uint32_t start,
                                             uint32_t maxSize, const ZelRtcpPacket* prefix, uint32_t* next)
{
    uint32_t count = (uint32_t)ZelVectorSize(packet);
    if (start >= count)
        return ZEL_FALSE;
    ZelStringClear(output);
    if (prefix != NULL)
        for (const ZelRtcpSubpacket* s = prefix->begin; s != prefix->end; ++s)
            if (!ZelRtcpSubpacketGetOps(s)->writePacket(s, output, ZEL_FALSE))
                return ZEL_FALSE;
    uint32_t i = start;
    for (; i < count; ++i)
    {
        const ZelRtcpSubpacket* s = packet->begin + i;
        uint32_t length = ZelRtcpSubpacketGetPacketLength(s);
        if (length == 0)
            return ZEL_FALSE;
        // The prefix counts towards maxSize. With a limit of 100, a prefix of 8 and subpackets of
        // 52, 32 and 20 bytes, the size grows to 60 and 92; 112 would be too much, so *next
        // becomes start + 2.
        if ((uint64_t)output->size + length > maxSize)
            break;
        if (!ZelRtcpSubpacketGetOps(s)->writePacket(s, output, ZEL_FALSE))
            return ZEL_FALSE;
    }
    // At least one subpacket fitted. Otherwise the first one is sent alone below despite the
    // limit, because a caller looping on *next would never get past it.
    if (i > start)
    {
        *next = i;
        return ZEL_TRUE;
    }
    const ZelRtcpSubpacket* first = packet->begin + start;
    ZEL_RTCP_LOG_(2,
                  "Partial network packet must violate maxSize %lu: first subpacket %lu (type %u) is %lu bytes (after "
                  "%lu byte prefix)",
                  (unsigned long)maxSize, (unsigned long)start, first->packetType,
                  (unsigned long)ZelRtcpSubpacketGetPacketLength(first), (unsigned long)output->size);
    if (!ZelRtcpSubpacketGetOps(first)->writePacket(first, output, ZEL_FALSE))
        return ZEL_FALSE;
    *next = start + 1;
    return ZEL_TRUE;
}

// Replaces the subpacket at index, or appends when index equals the count. A larger index fails,
// as it would leave a gap.
ZelBool ZelRtcpPacketSetSubpacket(ZelRtcpPacket* packet, uint32_t index, const ZelRtcpSubpacket* subpacket)
{
    size_t count = ZelVectorSize(packet);
    if (index < count)
        return ZelRtcpSubpacketAssign(packet->begin + index, subpacket) != NULL;
    if (index == count)
        return ZelVectorPushBack(packet, subpacket);
    return ZEL_FALSE;
}

ZelBool ZelRtcpPacketAppendSubpacket(ZelRtcpPacket* packet, const ZelRtcpSubpacket* subpacket)
{
    return ZelVectorPushBack(packet, subpacket);
}

ZelBool ZelRtcpPacketAppendPacket(ZelRtcpPacket* packet, const ZelRtcpPacket* source)
{
    if (packet != source)
        return ZelVectorInsertRange(packet, packet->end, source->begin, source->end);
    /* Its own elements would move while they are copied: copy them aside first. */
    ZelRtcpPacket copy;
    if (ZelRtcpPacketConstructCopy(&copy, source) == NULL)
        return ZEL_FALSE;
    ZelBool appended = ZelVectorInsertRange(packet, packet->end, copy.begin, copy.end);
    ZelRtcpPacketDestruct(&copy);
    return appended;
}

ZelBool ZelRtcpPacketTruncate(ZelRtcpPacket* packet, uint32_t n)
{
    // Shrinks when n is below the count. Otherwise no subpacket is removed or added and the call
    // makes room for n.
    if (n < ZelVectorSize(packet))
        return ZelVectorResize(packet, n, packet->begin);
    return ZelVectorReserve(packet, n);
}

// Converts NTP time, counted from 1900, to nanoseconds since 1970. Times before 1970 come out
// negative.
int64_t ZelNtpToWallTime(ZelNtpTimestamp ntp)
{
    static const int64_t kNtpTo1970Seconds = 2208988800LL;
    // The fraction is in units of 1/2^32 second. Its product with 10^9 stays below 2^62 and fits
    // in 64 bits, and the shift rounds down: 0x80000000 gives 500000000. With 2208988801 seconds
    // the result is 1500000000.
    int64_t fraction = (int64_t)(((uint64_t)ntp.fraction * 1000000000ull) >> 32);
    return fraction + ((int64_t)ntp.seconds - kNtpTo1970Seconds) * 1000000000LL;
}
