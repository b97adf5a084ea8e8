/*
 * Converts between RTP header extension elements and media payload items. On receipt, the parser
 * walks the elements, looks up a handler by id and passes it a view of the bytes; the handler
 * checks the length, decodes a record and adds it to the payload. On sending, each Add function
 * encodes its record into wire bytes and appends them through ZelRtpExtensionHeaderAddElement.
 * ZelRtpExtensionHeaderPad comes after the last element, because it completes the 32-bit word that
 * the elements leave open.
 */
#include "Zel/Ice/ZelRtpExtensionHeader.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

// The records are stored in payload items as raw bytes with sizeof as their length, so compiler
// padding would change the items. These are memory sizes, not wire sizes: the tfrc record takes 8
// bytes here but 7 in the packet, where rtt has 24 bits.
static_assert(sizeof(ZelRtpExtensionEnergy) == 2, "#ENG item is 2 bytes");
static_assert(sizeof(ZelRtpExtensionTfrc) == 8, "#TFR item is 8 bytes");
static_assert(sizeof(ZelRtpExtensionSessionSeq) == 4, "#SSQ item is 4 bytes");
static_assert(sizeof(ZelRtpExtensionSelSourceIdentifier) == 20, "#SSI item is 20 bytes");
static_assert(sizeof(ZelRtpExtensionSelSourceGeneration) == 3, "#SSG item is 3 bytes");

/* Every peer of the system uses this base; only the paths and fragments differ. */
#define URI_BASE_ "http://rtp-extensions.quilo.invalid"

// The URI is joined from adjacent literals at compile time and has static storage, so callers must
// not free it.
const char* ZelRtpExtensionEnergyGetUri(void)
{
    return URI_BASE_ "/022009/extheaders.htm#energy";
}

const char* ZelRtpExtensionTfrcGetUri(void)
{
    return URI_BASE_ "/022009/extheaders.htm#tfrc";
}

const char* ZelRtpExtensionSessionSeqGetUri(void)
{
    return URI_BASE_ "/022009/extheaders.htm#session-seq";
}

// This URI and the next one use a different path from the three above, so only the base can be
// shared.
const char* ZelRtpExtensionSelSourceIdentifierGetUri(void)
{
    return URI_BASE_ "/052012/extheaders.htm#sel-source-identifier";
}

const char* ZelRtpExtensionSelSourceGenerationGetUri(void)
{
    return URI_BASE_ "/052012/extheaders.htm#sel-source-generation";
}

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaPayload);
}

ZelRtpExtensionHeaderParser* ZelRtpExtensionHeaderParserConstruct(ZelRtpExtensionHeaderParser* parser)
{
    // All-zero slots have a NULL callback, which the parser takes as an id without a handler.
    memset(parser, 0, sizeof(*parser));
    return parser;
}

ZelBool ZelMediaConnectionAddHandler_(ZelRtpExtensionHeaderParser* parser, int32_t id,
                                              ZelRtpExtensionHeaderCallback callback, uintptr_t userData)
{
    if (id < 1 || id > ZEL_RTP_EXTENSION_MAX_ID)
        return ZEL_FALSE;
    // Id 0 is padding and has no slot, so id 1 goes to index 0 and id 14 to index 13. A second
    // registration replaces the first, and a NULL callback empties the slot.
    ZelRtpExtensionHeaderHandler* slot = &parser->handlers[id - 1];
    slot->callback = callback;
    slot->userData = callback != NULL ? userData : 0;
    return ZEL_TRUE;
}

void ZelRtpExtensionHeaderParserAddOwnHandlers(ZelRtpExtensionHeaderParser* parser)
{
    // The results can be ignored: these ids run from 6 to 10, and registration fails only outside
    // 1 to 14.
    ZelMediaConnectionAddHandler_(parser, ZEL_RTP_EXTENSION_ID_Tfrc, ZelRtpExtensionTfrcParse, 0);
    ZelMediaConnectionAddHandler_(parser, ZEL_RTP_EXTENSION_ID_SessionSeq, ZelRtpExtensionSessionSeqParse, 0);
    ZelMediaConnectionAddHandler_(parser, ZEL_RTP_EXTENSION_ID_Energy, ZelRtpExtensionEnergyParse, 0);
    ZelMediaConnectionAddHandler_(parser, ZEL_RTP_EXTENSION_ID_SelSourceIdentifier,
                                          ZelRtpExtensionSelSourceIdentifierParse, 0);
    ZelMediaConnectionAddHandler_(parser, ZEL_RTP_EXTENSION_ID_SelSourceGeneration,
                                          ZelRtpExtensionSelSourceGenerationParse, 0);
}

ZelBool ZelRtpExtensionHeaderParserParseExtension(ZelRtpExtensionHeaderParser* parser,
                                                  const ZelDataBuffer* extensionData, ZelMediaPayload* payload)
{
    ZelBool result = ZEL_FALSE;
    /* Our own reference keeps the bytes while handlers run. */
    ZelDataBuffer data;
    ZelDataBufferConstructCopy(&data, extensionData);
    // A buffer without data counts as empty, whatever its size says, so the loop never reads
    // through NULL.
    uint32_t n = data.data != NULL ? data.size : 0;
    uint32_t p = 0; /* bytes: every element starts on a byte boundary */
    while (p < n)
    {
        uint8_t header = data.data[p];
        // The high four bits are the id and the low four the length minus one: 0x66 is id 6 with 7
        // data bytes, so the next element starts 8 bytes further on.
        uint32_t id = header >> 4;
        uint32_t l = header & 0x0F;
        if (id == 0)
        {
            // A zero byte is padding and is skipped alone; it may stand between elements as well
            // as at the end.
            if (l == 0)
            {
                ++p;
                continue;
            }
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Non-padding extension header byte %x has ID field 0", l);
            break;
        }
        // The one-byte form reserves id 15 as a stop mark. The check also protects the lookup
        // below, since the table has only 14 slots.
        if (id == 15)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Extension ID 15 encountered; terminating parse");
            break;
        }
        // Cannot underflow, because p < n here. The element needs l + 1 bytes after its header
        // byte: with 3 bytes remaining, l may be at most 2.
        uint32_t remaining = n - p - 1;
        if (remaining < l + 1)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                    "Extension header length is wrong: field length is %lu, only %lu bytes remain in compound header",
                    (unsigned long)l, (unsigned long)remaining);
            break;
        }
        // The data offset is saved before p moves to the next element. Moving p now lets the
        // continue for an unknown id skip the whole element.
        uint32_t offset = p + 1;
        p += l + 2;
        const ZelRtpExtensionHeaderHandler* slot = &parser->handlers[id - 1];
        if (slot->callback == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Extension header had unknown ID %u", id);
            continue;
        }
        ZelDataBuffer element;
        if (ZelDataBufferConstructSubBuffer(&element, &data, offset, l + 1) == NULL)
            break;
        // A handler that returns false does not stop the walk, and one success is enough for a
        // true result.
        if (slot->callback(parser, &element, payload, slot->userData))
            result = ZEL_TRUE;
        ZelDataBufferDestruct(&element);
    }
    ZelDataBufferDestruct(&data);
    return result;
}

// Growth uses the allocator that the buffer's block came from; a buffer that has no block yet gets
// the default one.
static ZelAllocator* BlockAllocator_(const ZelDataBuffer* buffer)
{
    return buffer->block != NULL ? buffer->block->allocator : ZelAllocatorGetDefault();
}

// Gives 8 for 5 and leaves 8 as it is. The sum is 64 bits wide so that adding 3 cannot wrap;
// callers keep the result within 32 bits.
static uint32_t RoundUp4_(uint64_t n)
{
    return (uint32_t)((n + 3) & ~(uint64_t)3);
}

ZelBool ZelRtpExtensionHeaderAddElement(ZelDataBuffer* buffer, int32_t id, const void* data, uint32_t length)
{
    if (id < 1 || id > ZEL_RTP_EXTENSION_MAX_ID || length == 0 || length > ZEL_RTP_EXTENSION_MAX_LENGTH)
        return ZEL_FALSE;
    // Calculated in 64 bits, so a large size cannot wrap past the check. The limit also leaves
    // room for rounding up to a multiple of 4 in 32 bits.
    if ((uint64_t)buffer->size + 1 + length > 0xFFFFFFF0u)
        return ZEL_FALSE;
    // Reserved before anything is written, so a failure leaves the contents unchanged. The
    // capacity is rounded up to whole words, which is also what the padding after this element
    // will ask for.
    if (!ZelDataBufferEnsureExclusiveCapacity(buffer, RoundUp4_((uint64_t)buffer->size + 1 + length),
                                              BlockAllocator_(buffer)))
        return ZEL_FALSE;
    // Writing starts at the end of the data, wherever the bit position was before.
    buffer->bitPos = 8 * buffer->size;
    ZelDataBufferWriteBits8(buffer, (uint8_t)id, 4);
    // The length is stored minus one so that 1 to 16 fits in four bits: 16 bytes are written as
    // 15. This is why an empty element cannot be expressed and is refused above.
    ZelDataBufferWriteBits8(buffer, (uint8_t)(length - 1), 4);
    ZelDataBufferWriteBytes(buffer, data, length);
    return ZEL_TRUE;
}

// Works from bitPos, which must be at the end of the written data. After 5 bytes bitPos is 40, so
// 8 bits of the last word are used, 24 zero bits follow and the end is byte 8.
ZelDataBuffer* ZelRtpExtensionHeaderPad(ZelDataBuffer* buffer)
{
    uint32_t bits = buffer->bitPos % 32;
    if (bits == 0)
        return buffer;
    uint32_t end = RoundUp4_((buffer->bitPos + 7) / 8);
    /* The zeros would be written past a block that could not grow: NULL, rather than a buffer that
       claims to be padded. */
    if (!ZelDataBufferEnsureExclusiveCapacity(buffer, end, BlockAllocator_(buffer)))
        return NULL;
    uint32_t zeros = 32 - bits;
    ZelDataBufferWriteBits32(buffer, 0, zeros);
    return buffer;
}

// Big-endian, as RTP fields are: the bytes 01 02 03 give 0x010203.
uint32_t ZelRtpExtensionGetUint24(const uint8_t* bytes)
{
    return ((uint32_t)bytes[0] << 16) | ((uint32_t)bytes[1] << 8) | bytes[2];
}

// Bits above the low 24 are dropped: 0x01020304 is written as 02 03 04.
void ZelRtpExtensionPutUint24(uint32_t value, uint8_t* bytes)
{
    bytes[0] = (uint8_t)(value >> 16);
    bytes[1] = (uint8_t)(value >> 8);
    bytes[2] = (uint8_t)value;
}

static uint32_t GetUint32_(const uint8_t* bytes)
{
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
}

static void PutUint32_(uint32_t value, uint8_t* bytes)
{
    bytes[0] = (uint8_t)(value >> 24);
    bytes[1] = (uint8_t)(value >> 16);
    bytes[2] = (uint8_t)(value >> 8);
    bytes[3] = (uint8_t)value;
}

ZelBool ZelRtpExtensionEnergyAdd(const ZelRtpExtensionEnergy* value, ZelDataBuffer* buffer, int32_t id)
{
    // The voice flag is the top bit and the level the other seven: level 30 with voice gives 0x9E.
    // A voiceActivity other than 1 is sent as 0, and a level above 127 loses its high bit.
    uint8_t byte = (uint8_t)((value->level & 0x7F) | (value->voiceActivity == 1 ? 0x80 : 0));
    return ZelRtpExtensionHeaderAddElement(buffer, id, &byte, 1);
}

ZelBool ZelRtpExtensionTfrcAdd(const ZelRtpExtensionTfrc* value, ZelDataBuffer* buffer, int32_t id)
{
    // Three bytes of rtt, then four of sendTime, with no gap; ZelRtpExtensionTfrcParse reads the
    // same layout.
    uint8_t bytes[7];
    ZelRtpExtensionPutUint24(value->rtt, bytes);
    PutUint32_(value->sendTime, bytes + 3);
    return ZelRtpExtensionHeaderAddElement(buffer, id, bytes, sizeof(bytes));
}

ZelBool ZelRtpExtensionSessionSeqAdd(const ZelRtpExtensionSessionSeq* value, ZelDataBuffer* buffer, int32_t id)
{
    uint8_t bytes[3];
    ZelRtpExtensionPutUint24(value->value, bytes);
    return ZelRtpExtensionHeaderAddElement(buffer, id, bytes, sizeof(bytes));
}

ZelBool ZelRtpExtensionSelSourceIdentifierAdd(const ZelRtpExtensionSelSourceIdentifier* value,
                                              ZelDataBuffer* buffer, int32_t id)
{
    // The length needs no check here, because ZelRtpExtensionHeaderAddElement refuses 0 and more
    // than 16 before it copies anything.
    return ZelRtpExtensionHeaderAddElement(buffer, id, value->identifier, value->length);
}

ZelBool ZelRtpExtensionSelSourceGenerationAdd(const ZelRtpExtensionSelSourceGeneration* value,
                                              ZelDataBuffer* buffer, int32_t id)
{
    return ZelRtpExtensionHeaderAddElement(buffer, id, value->bytes, sizeof(value->bytes));
}

/* Builds the item from its record and adds it; the payload keeps the first item of a code. */
static ZelBool AddItem_(ZelMediaPayload* payload, uint32_t code, const void* record, uint32_t size)
{
    ZelMediaPayloadItem item;
    if (ZelMediaPayloadItemConstructFromBytes(&item, code, record, size, ZelMediaPayloadGetAllocator(payload)) ==
        NULL)
        return ZEL_FALSE;
    ZelBool added = ZelMediaPayloadAdd(payload, code, &item);
    // The local item is released whether or not the payload accepted it.
    ZelMediaPayloadItemDestruct(&item);
    return added;
}

ZelBool ZelRtpExtensionEnergyParse(ZelRtpExtensionHeaderParser*, ZelDataBuffer* element, ZelMediaPayload* payload,
                                   uintptr_t)
{
    // The exact length is checked before the data is read, as the element may have any length from
    // 1 to 16. The other fixed-size handlers do the same.
    if (element->size != 1)
        return ZEL_FALSE;
    ZelRtpExtensionEnergy energy = {(uint8_t)(element->data[0] & 0x7F), (uint8_t)(element->data[0] >> 7)};
    return AddItem_(payload, ZEL_MEDIAPAYLOAD_ENERGY, &energy, sizeof(energy));
}

ZelBool ZelRtpExtensionTfrcParse(ZelRtpExtensionHeaderParser*, ZelDataBuffer* element, ZelMediaPayload* payload,
                                 uintptr_t)
{
    if (element->size != 7)
        return ZEL_FALSE;
    ZelRtpExtensionTfrc tfrc = {ZelRtpExtensionGetUint24(element->data), GetUint32_(element->data + 3)};
    return AddItem_(payload, ZEL_MEDIAPAYLOAD_TFRC, &tfrc, sizeof(tfrc));
}

ZelBool ZelRtpExtensionSessionSeqParse(ZelRtpExtensionHeaderParser*, ZelDataBuffer* element,
                                       ZelMediaPayload* payload, uintptr_t)
{
    if (element->size != 3)
        return ZEL_FALSE;
    ZelRtpExtensionSessionSeq seq = {ZelRtpExtensionGetUint24(element->data)};
    return AddItem_(payload, ZEL_MEDIAPAYLOAD_SESSION_SEQ, &seq, sizeof(seq));
}

ZelBool ZelRtpExtensionSelSourceIdentifierParse(ZelRtpExtensionHeaderParser*, ZelDataBuffer* element,
                                                ZelMediaPayload* payload, uintptr_t)
{
    if (element->size < 1 || element->size > ZEL_RTP_EXTENSION_MAX_LENGTH)
        return ZEL_FALSE;
    ZelRtpExtensionSelSourceIdentifier identifier;
    // The whole record becomes the item, so the bytes after a short identifier must be zero rather
    // than leftover stack contents.
    memset(&identifier, 0, sizeof(identifier));
    memcpy(identifier.identifier, element->data, element->size);
    identifier.length = element->size;
    return AddItem_(payload, ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER, &identifier, sizeof(identifier));
}

ZelBool ZelRtpExtensionSelSourceGenerationParse(ZelRtpExtensionHeaderParser*, ZelDataBuffer* element,
                                                ZelMediaPayload* payload, uintptr_t)
{
    if (element->size != 3)
        return ZEL_FALSE;
    ZelRtpExtensionSelSourceGeneration generation;
    memcpy(generation.bytes, element->data, 3);
    return AddItem_(payload, ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION, &generation, sizeof(generation));
}
