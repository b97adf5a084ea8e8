/*
 * Builds, parses, serializes and authenticates STUN messages. A message is a 16-bit type, a
 * 16-byte transaction id and an ordered list of attributes, each holding its wire bytes and, for
 * known types, a decoded value beside them. Outgoing messages are constructed, given attributes,
 * optionally given an integrity attribute and then serialized; attributes appended after that step
 * are not covered by its MAC. Incoming packets become a message, or a ready error response if a
 * request is malformed. The integrity check needs both the parsed message and the packet it came
 * from, since it hashes the received bytes.
 */
#include "transport/ZelStunMessage.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "transport/ZelHmacSha1.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <stdio.h>
#include <string.h>

static ZelLogCategoryCache gStunCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelStun", "Session Traversal Utilities for NAT (STUN)");

// A macro and not a function, so that the file, line and function recorded are those of the
// logging call.
#define ZEL_STUN_LOG_(level, ...) \
    ZelLogPrintf((level), ZelLogCategoryCacheGet(&gStunCategory_), __FILE__, __LINE__, __func__, __VA_ARGS__)

// The largest number a 16-bit length field can hold. Constructors with variable-sized values test
// one value against it; serialization tests the sum of all attributes, headers and padding
// included, so an attribute that can be built may still be too large to send.
#define ZEL_STUN_MAX_LENGTH_ 65535u

namespace {

/* How an attribute type's value is decoded; it also says which member of the decoded union is live. */
enum Kind_
{
    // The fallback for types without a decoder: the bytes are kept as they came and no decoded
    // member is live.
    kRaw_,
    kAddress_,
    kXorAddress_,
    kErrorCode_,
    kTypeList_,
    kBool_,
    // The 8-, 16- and 32-bit kinds all take four bytes on the wire, with the number in the leading
    // bytes; only the 64-bit kind takes eight.
    kUint8_,
    kUint16_,
    kUint32_,
    kUint64_,
    kEmpty_
};

// Kept as bytes in wire order, so it can be copied and compared without regard to the host's byte
// order.
const uint8_t kMagicCookie_[4] = {0x21, 0x12, 0xA4, 0x42};

/* A parse failure: the code of the error response, and its reason (NULL for none). */
struct ParseError_
{
    // Parsing sets 400 for malformed input and 500 when storage for the result could not be
    // obtained.
    uint16_t code;
    const char* reason;
};

} // namespace

// Construction, decoding, copying, destruction and the getters all consult this mapping to learn
// which decoded member is live. Moving a type to another kind therefore changes its wire format
// and its cleanup together, and the constructor for that type must fill the matching member.
static Kind_ ZelStunAttributeKind_(uint16_t type)
{
    switch (type)
    {
    case ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS:
    case ZEL_STUN_ATTRIBUTE_ALTERNATE_SERVER:
        return kAddress_;
    case ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS:
    case ZEL_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS:
    case ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS:
        return kXorAddress_;
    case ZEL_STUN_ATTRIBUTE_ERROR_CODE:
        return kErrorCode_;
    case ZEL_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES:
        return kTypeList_;
    case ZEL_STUN_ATTRIBUTE_EVEN_PORT:
        return kBool_;
    case ZEL_STUN_ATTRIBUTE_REQUESTED_ADDRESS_FAMILY:
    case ZEL_STUN_ATTRIBUTE_REQUESTED_TRANSPORT:
        return kUint8_;
    case ZEL_STUN_ATTRIBUTE_CHANNEL_NUMBER:
        return kUint16_;
    case ZEL_STUN_ATTRIBUTE_LIFETIME:
    case ZEL_STUN_ATTRIBUTE_PRIORITY:
    case ZEL_STUN_ATTRIBUTE_CONNECTION_ID:
        return kUint32_;
    case ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN:
    case ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED:
    case ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING:
        return kUint64_;
    case ZEL_STUN_ATTRIBUTE_DONT_FRAGMENT:
    case ZEL_STUN_ATTRIBUTE_USE_CANDIDATE:
        return kEmpty_;
    default:
        return kRaw_;
    }
}

// Reads big-endian byte by byte, so the pointer needs no alignment; attribute values can start at
// any address within a received packet. The caller must already have checked that the bytes are
// there.
static uint16_t ZelStunGet16_(const uint8_t* p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

static uint32_t ZelStunGet32_(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint64_t ZelStunGet64_(const uint8_t* p)
{
    return ((uint64_t)ZelStunGet32_(p) << 32) | ZelStunGet32_(p + 4);
}

static void ZelStunPut16_(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static void ZelStunPut32_(uint8_t* p, uint32_t v)
{
    ZelStunPut16_(p, (uint16_t)(v >> 16));
    ZelStunPut16_(p + 2, (uint16_t)v);
}

static void ZelStunPut64_(uint8_t* p, uint64_t v)
{
    ZelStunPut32_(p, (uint32_t)(v >> 32));
    ZelStunPut32_(p + 4, (uint32_t)v);
}

// Bytes needed to reach the next multiple of four. A length of 5 gives (4 - 1) & 3 = 3; a length
// of 8 gives (4 - 0) & 3 = 0, where the outer mask turns a full 4 into none.
static uint32_t ZelStunPadding_(uint32_t length)
{
    return (4 - (length & 3)) & 3;
}

/* ---- attributes ---- */

/* The attribute with an exclusive value block of exactly length bytes (none for 0), undecoded. */
static uint8_t* ZelStunAttributeConstructValue_(ZelStunAttribute* attribute, uint16_t type, uint32_t length,
                                                ZelAllocator* allocator)
{
    // Stands in for the block of an empty value, so that NULL from this function means only
    // failure. It is shared by all callers, and nothing may be written through it.
    static uint8_t none_;
    // Zeroing comes first, so the members that a typed constructor does not set start from zero
    // instead of stack contents.
    memset(&attribute->decoded, 0, sizeof(attribute->decoded));
    attribute->type = type;
    if (!ZelDataBufferConstruct(&attribute->value, length, allocator))
        return NULL;
    // The size is set before the bytes are written; each caller must fill the whole block before
    // the attribute is used.
    attribute->value.size = length;
    return length ? attribute->value.data : &none_;
}

// Takes the value as raw bytes and runs no decoder. For a type that has a decoded form, the
// getters would then return the zeroed member and not the number in the bytes. With a length of 0,
// bytes is not read and may be NULL.
ZelStunAttribute* ZelStunAttributeConstruct(ZelStunAttribute* attribute, uint16_t type, const void* bytes,
                                            uint32_t length, ZelAllocator* allocator)
{
    uint8_t* out = ZelStunAttributeConstructValue_(attribute, type, length, allocator);
    if (!out)
        return NULL;
    if (length)
        memcpy(out, bytes, length);
    return attribute;
}

// Maps the platform's address family to the wire's own numbering, 1 for IPv4 and 2 for IPv6. 0
// marks a family that cannot be encoded.
static uint8_t ZelStunWireFamily_(int32_t family)
{
    return family == ZEL_AF_INET ? 1 : family == ZEL_AF_INET6 ? 2 : 0;
}

/* xorKey: the 16-byte transaction-id buffer, or NULL for a plain address. */
static ZelStunAttribute* ZelStunAttributeConstructAnyAddress_(ZelStunAttribute* attribute, uint16_t type,
                                                             const ZelSocketAddress* address,
                                                             const uint8_t* xorKey, ZelAllocator* allocator)
{
    uint8_t family = ZelStunWireFamily_(address->family);
    // Refused before anything is allocated, so the caller has nothing to release.
    if (family == 0)
        return NULL;
    // The value is a four-byte prefix (zero, family, port) plus the address: 8 bytes for IPv4 and
    // 20 for IPv6, the same lengths the decoder insists on.
    uint32_t addressLength = family == 1 ? 4 : 16;
    uint8_t* out = ZelStunAttributeConstructValue_(attribute, type, 4 + addressLength, allocator);
    if (!out)
        return NULL;
    out[0] = 0;
    out[1] = family;
    // The port is mixed with the top half of the magic cookie, 0x2112. Port 80 (0x0050) goes out
    // as 0x2142; without a key the XOR is with 0 and changes nothing.
    ZelStunPut16_(out + 2, (uint16_t)(address->port ^ (xorKey ? ZEL_STUN_MAGIC_COOKIE >> 16 : 0)));
    for (uint32_t i = 0; i < addressLength; ++i)
        out[4 + i] = (uint8_t)(address->address[i] ^ (xorKey ? xorKey[i] : 0));
    // The decoded side keeps the plain address, so a getter returns the same thing for a built
    // attribute as for a parsed one. The scope id has no place on the wire and is cleared to
    // match.
    ZelSocketAddress* decoded = &attribute->decoded.address;
    decoded->family = address->family;
    memcpy(decoded->address, address->address, addressLength);
    decoded->port = address->port;
    decoded->scopeId = 0;
    return attribute;
}

ZelStunAttribute* ZelStunAttributeConstructAddress(ZelStunAttribute* attribute, uint16_t type,
                                                   const ZelSocketAddress* address, ZelAllocator* allocator)
{
    // A type whose addresses are XORed, or that is no address at all, is refused: the receiver
    // picks its decoder from the type and would misread the value.
    if (ZelStunAttributeKind_(type) != kAddress_)
        return NULL;
    return ZelStunAttributeConstructAnyAddress_(attribute, type, address, NULL, allocator);
}

// The transaction id must be that of the message the attribute will be added to. The receiver
// undoes the XOR with the id in the packet header, so an IPv6 address encoded under another id
// decodes to a different address.
ZelStunAttribute* ZelStunAttributeConstructXorAddress(ZelStunAttribute* attribute, uint16_t type,
                                                      const ZelSocketAddress* address,
                                                      const ZelDataBuffer* transactionId, ZelAllocator* allocator)
{
    // The size is checked because encoding an IPv6 address reads sixteen key bytes.
    if (ZelStunAttributeKind_(type) != kXorAddress_ || transactionId->size < ZEL_STUN_TRANSACTION_ID_SIZE)
        return NULL;
    return ZelStunAttributeConstructAnyAddress_(attribute, type, address, transactionId->data, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructErrorCode(ZelStunAttribute* attribute, uint16_t code, const char* reason,
                                                     uint32_t reasonLength, ZelAllocator* allocator)
{
    // The hundreds digit must be 3 to 6, the range the decoder accepts.
    if (code < 300 || code > 699)
        return NULL;
    // Without a reason the standard text for the code is used and the passed length is ignored.
    // With one, a length of UINT32_MAX means that the text ends in a zero byte and is to be
    // measured.
    if (!reason)
    {
        reason = ZelStunErrorCodeGetReason(code);
        reasonLength = (uint32_t)strlen(reason);
    }
    else if (reasonLength == UINT32_MAX)
    {
        reasonLength = (uint32_t)strlen(reason);
    }
    // Tested before the addition below, so 4 + reasonLength cannot wrap round and ask for too
    // small a block.
    if (reasonLength > ZEL_STUN_MAX_LENGTH_ - 4)
        return NULL;
    uint8_t* out = ZelStunAttributeConstructValue_(attribute, ZEL_STUN_ATTRIBUTE_ERROR_CODE, 4 + reasonLength,
                                                   allocator);
    if (!out)
        return NULL;
    ZelStunPut16_(out, 0);
    // The code is split into hundreds and remainder: 438 is stored as 4 and 38.
    out[2] = (uint8_t)(code / 100);
    out[3] = (uint8_t)(code % 100);
    memcpy(out + 4, reason, reasonLength);
    attribute->decoded.error.code = code;
    // The decoded reason is a sub-buffer of the value, starting behind the four code bytes. It
    // carries its own length and is not zero-terminated, and it is destructed separately from the
    // value.
    ZelDataBufferConstructSubBuffer(&attribute->decoded.error.reason, &attribute->value, 4, reasonLength);
    return attribute;
}

ZelStunAttribute* ZelStunAttributeConstructUnknownAttributes(ZelStunAttribute* attribute,
                                                             const ZelVector<uint16_t>* types,
                                                             ZelAllocator* allocator)
{
    size_t count = ZelVectorSize(types);
    // Two bytes per type, so at most 32767 entries, or 65534 bytes. The bound also keeps the
    // narrowing of 2 * count to 32 bits exact.
    if (count > ZEL_STUN_MAX_LENGTH_ / 2)
        return NULL;
    uint8_t* out = ZelStunAttributeConstructValue_(attribute, ZEL_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES,
                                                   (uint32_t)(2 * count), allocator);
    if (!out)
        return NULL;
    for (size_t i = 0; i < count; ++i)
        ZelStunPut16_(out + 2 * i, types->begin[i]);
    // The decoded list owns its own storage. If that cannot be made, the value built above has to
    // be released here, because the caller must not destruct a failed attribute.
    if (!ZelVectorConstructRange(&attribute->decoded.unknownAttributes, types->begin, types->end, allocator))
    {
        ZelDataBufferDestruct(&attribute->value);
        return NULL;
    }
    return attribute;
}

// Writes any of the integer kinds, choosing the layout from the type. Only types that map to one
// of the four integer kinds may be passed: the default branch writes eight bytes, and just the
// 64-bit kind gets a block that large.
static ZelStunAttribute* ZelStunAttributeConstructNumber_(ZelStunAttribute* attribute, uint16_t type,
                                                         uint64_t value, ZelAllocator* allocator)
{
    Kind_ kind = ZelStunAttributeKind_(type);
    uint8_t* out = ZelStunAttributeConstructValue_(attribute, type, kind == kUint64_ ? 8 : 4, allocator);
    if (!out)
        return NULL;
    switch (kind)
    {
    case kUint8_:
        // The shift puts the number in the first byte and zeros in the other three. Transport
        // protocol 17 becomes 11 00 00 00.
        ZelStunPut32_(out, (uint32_t)value << 24);
        attribute->decoded.uint8 = (uint8_t)value;
        break;
    case kUint16_:
        // The number fills the first two bytes. Channel 0x4000 becomes 40 00 00 00.
        ZelStunPut32_(out, (uint32_t)value << 16);
        attribute->decoded.uint16 = (uint16_t)value;
        break;
    case kUint32_:
        ZelStunPut32_(out, (uint32_t)value);
        attribute->decoded.uint32 = (uint32_t)value;
        break;
    default:
        ZelStunPut64_(out, value);
        attribute->decoded.uint64 = value;
        break;
    }
    return attribute;
}

ZelStunAttribute* ZelStunAttributeConstructChannelNumber(ZelStunAttribute* attribute, uint16_t channel,
                                                         ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_CHANNEL_NUMBER, channel, allocator);
}

// Converts nanoseconds to the whole seconds of the wire format.
ZelStunAttribute* ZelStunAttributeConstructLifetime(ZelStunAttribute* attribute, ZelTime duration,
                                                    ZelAllocator* allocator)
{
    /* Negative durations and those whose rounding would overflow are refused with the too-long ones. */
    if (duration < 0 || duration > (((ZelTime)1 << 32) - 1) * 1000000000)
        return NULL;
    // Rounds up, so a short but non-zero duration never turns into 0 seconds: 1 ns gives 1, 1.5 s
    // gives 2 and exactly 2 s stays 2.
    uint64_t seconds = ((uint64_t)duration + 999999999) / 1000000000;
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_LIFETIME, seconds, allocator);
}

// Copy-constructs the value from the caller's buffer instead of filling a block from the
// allocator. The data kind is raw, so no decoded member needs setting.
ZelStunAttribute* ZelStunAttributeConstructData(ZelStunAttribute* attribute, const ZelDataBuffer* data,
                                                ZelAllocator* allocator)
{
    (void)allocator;
    memset(&attribute->decoded, 0, sizeof(attribute->decoded));
    attribute->type = ZEL_STUN_ATTRIBUTE_DATA;
    ZelDataBufferConstructCopy(&attribute->value, data);
    // The copy starts at its first bit, whatever read position the source buffer had reached.
    attribute->value.bitPos = 0;
    return attribute;
}

ZelStunAttribute* ZelStunAttributeConstructRequestedAddressFamily(ZelStunAttribute* attribute, uint8_t family,
                                                                  ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_REQUESTED_ADDRESS_FAMILY, family,
                                            allocator);
}

ZelStunAttribute* ZelStunAttributeConstructEvenPort(ZelStunAttribute* attribute, ZelBool reserveNext,
                                                    ZelAllocator* allocator)
{
    // The one fixed-size value here that is a single byte; serialization adds the three padding
    // bytes. Only the top bit carries the flag, and the decoder ignores the other seven.
    uint8_t* out = ZelStunAttributeConstructValue_(attribute, ZEL_STUN_ATTRIBUTE_EVEN_PORT, 1, allocator);
    if (!out)
        return NULL;
    out[0] = reserveNext ? 0x80 : 0x00;
    attribute->decoded.boolean = reserveNext ? ZEL_TRUE : ZEL_FALSE;
    return attribute;
}

ZelStunAttribute* ZelStunAttributeConstructRequestedTransport(ZelStunAttribute* attribute, uint8_t protocol,
                                                              ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_REQUESTED_TRANSPORT, protocol, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructReservationToken(ZelStunAttribute* attribute, uint64_t token,
                                                            ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN, token, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructPriority(ZelStunAttribute* attribute, uint32_t priority,
                                                    ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_PRIORITY, priority, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructConnectionId(ZelStunAttribute* attribute, uint32_t id,
                                                        ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_CONNECTION_ID, id, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructIceControlled(ZelStunAttribute* attribute, uint64_t tieBreaker,
                                                         ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED, tieBreaker, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructIceControlling(ZelStunAttribute* attribute, uint64_t tieBreaker,
                                                          ZelAllocator* allocator)
{
    return ZelStunAttributeConstructNumber_(attribute, ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING, tieBreaker, allocator);
}

ZelStunAttribute* ZelStunAttributeConstructCopy(ZelStunAttribute* attribute, const ZelStunAttribute* other)
{
    attribute->type = other->type;
    // Copies the plain members bit by bit. For the two kinds that own resources this leaves
    // aliases of the other attribute's storage, which the switch below must overwrite with proper
    // copies, or both would release the same storage.
    attribute->decoded = other->decoded;
    switch (ZelStunAttributeKind_(other->type))
    {
    case kTypeList_:
        // Done before the value is constructed, so a failure returns with nothing to release.
        if (!ZelVectorConstructCopy(&attribute->decoded.unknownAttributes, &other->decoded.unknownAttributes))
            return NULL;
        break;
    case kErrorCode_:
        ZelDataBufferConstructCopy(&attribute->decoded.error.reason, &other->decoded.error.reason);
        break;
    default:
        break;
    }
    ZelDataBufferConstructCopy(&attribute->value, &other->value);
    return attribute;
}

ZelStunAttribute* ZelStunAttributeAssign(ZelStunAttribute* attribute, const ZelStunAttribute* other)
{
    if (attribute == other)
        return attribute;
    // The copy is finished before the old contents are destroyed, so a failure leaves the target
    // as it was. The struct assignment then hands the copy's resources over, which is why the
    // local is not destructed.
    ZelStunAttribute copy;
    if (!ZelStunAttributeConstructCopy(&copy, other))
        return NULL;
    ZelStunAttributeDestruct(attribute);
    *attribute = copy;
    return attribute;
}

void ZelStunAttributeDestruct(ZelStunAttribute* attribute)
{
    // Only type lists and error reasons own something beyond the value. The type must not be
    // changed after construction, since it decides here what is released.
    switch (ZelStunAttributeKind_(attribute->type))
    {
    case kTypeList_:
        ZelVectorDestruct(&attribute->decoded.unknownAttributes);
        break;
    case kErrorCode_:
        ZelDataBufferDestruct(&attribute->decoded.error.reason);
        break;
    default:
        break;
    }
    ZelDataBufferDestruct(&attribute->value);
}

// Returns NULL when the type is of another kind, as the other getters do. The pointer leads into
// the attribute itself, so it is valid only while that attribute lives and stays in place. XORed
// addresses are already in plain form.
const ZelSocketAddress* ZelStunAttributeGetAddress(const ZelStunAttribute* attribute)
{
    Kind_ kind = ZelStunAttributeKind_(attribute->type);
    return kind == kAddress_ || kind == kXorAddress_ ? &attribute->decoded.address : NULL;
}

const ZelStunErrorCode* ZelStunAttributeGetErrorCode(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kErrorCode_ ? &attribute->decoded.error : NULL;
}

const ZelVector<uint16_t>* ZelStunAttributeGetUnknownAttributes(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kTypeList_ ? &attribute->decoded.unknownAttributes : NULL;
}

const ZelBool* ZelStunAttributeGetBool(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kBool_ ? &attribute->decoded.boolean : NULL;
}

const uint8_t* ZelStunAttributeGetUint8(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kUint8_ ? &attribute->decoded.uint8 : NULL;
}

const uint16_t* ZelStunAttributeGetUint16(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kUint16_ ? &attribute->decoded.uint16 : NULL;
}

const uint32_t* ZelStunAttributeGetUint32(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kUint32_ ? &attribute->decoded.uint32 : NULL;
}

const uint64_t* ZelStunAttributeGetUint64(const ZelStunAttribute* attribute)
{
    return ZelStunAttributeKind_(attribute->type) == kUint64_ ? &attribute->decoded.uint64 : NULL;
}

// Never returns NULL, and the text is a constant that needs no release. Listed codes get their own
// text and others that of their hundreds: 499 gives "Bad Request". Codes in the 500s, and those
// outside 300 to 699, end at "Server Error".
const char* ZelStunErrorCodeGetReason(uint16_t code)
{
    static const struct
    {
        uint16_t code;
        const char* text;
    } kReasons[] = {
        {300, "Try Alternate"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {420, "Unknown Attribute"},
        {430, "Stale Credentials"},
        {431, "Integrity Check Failure"},
        {432, "Missing Username"},
        {433, "Use TLS"},
        {434, "Missing Realm"},
        {435, "Missing Nonce"},
        {436, "Unknown Username"},
        {437, "Allocation Mismatch"},
        {438, "Stale Nonce"},
        {440, "Address Family not Supported"},
        {441, "Wrong Credentials"},
        {442, "Unsupported Transport Protocol"},
        {443, "Peer Address Family Mismatch"},
        {446, "Connection Already Exists"},
        {447, "Connection Timeout or Failure"},
        {486, "Allocation Quota Reached"},
        {487, "Role Conflict"},
        {500, "Server Error"},
        {508, "Insufficient Capacity"},
        {600, "Global Failure"},
    };
    for (const auto& r : kReasons)
        if (r.code == code)
            return r.text;
    switch (code / 100)
    {
    case 3:
        return "Try Alternate";
    case 4:
        return "Bad Request";
    case 6:
        return "Global Failure";
    default:
        return "Server Error";
    }
}

/* ---- messages ---- */

static ZelStunMessage* ZelStunMessageConstructEmpty_(ZelStunMessage* message, uint16_t type,
                                                     ZelAllocator* allocator)
{
    message->type = type;
    // An empty id buffer makes the message destructible at once, before the real id has been
    // allocated or attached.
    ZelDataBufferConstruct(&message->transactionId, 0, NULL);
    ZelVectorConstructEmpty(&message->attributes, allocator);
    return message;
}

ZelStunMessage* ZelStunMessageConstruct(ZelStunMessage* message, uint16_t method, uint16_t messageClass,
                                        ZelAllocator* allocator)
{
    // The class occupies bits 0x0110 in the middle of the type, and the top two bits of a STUN
    // packet are zero. A method with any of those bits set would alter the class or make the
    // packet unrecognizable.
    if ((method & 0xC110) != 0 || (messageClass & ~ZEL_STUN_CLASS_MASK) != 0)
        return NULL;
    // Method and class share no bits, so OR joins them: method 0x0001 with the success class
    // 0x0100 gives 0x0101.
    ZelStunMessageConstructEmpty_(message, (uint16_t)(method | messageClass), allocator);
    ZelDataBuffer* id = &message->transactionId;
    if (!ZelDataBufferConstruct(id, ZEL_STUN_TRANSACTION_ID_SIZE, allocator))
        return NULL;
    memcpy(id->data, kMagicCookie_, 4);
    // The twelve bytes after the cookie are random, which lets a response be matched to its
    // request. If no random bytes can be had the construction fails; a predictable id is not used
    // instead.
    if (!ZelRandomGetBytes(id->data + 4, ZEL_STUN_TRANSACTION_ID_SIZE - 4))
    {
        ZelStunMessageDestruct(message);
        return NULL;
    }
    id->size = ZEL_STUN_TRANSACTION_ID_SIZE;
    return message;
}

ZelStunMessage* ZelStunMessageConstructResponse(ZelStunMessage* message, uint16_t messageClass,
                                                const ZelStunMessage* request, ZelAllocator* allocator)
{
    // Only a request can be answered, and only with one of the two response classes.
    if ((messageClass != ZEL_STUN_CLASS_SUCCESS_RESPONSE && messageClass != ZEL_STUN_CLASS_ERROR_RESPONSE) ||
        ZelStunMessageGetClass(request) != ZEL_STUN_CLASS_REQUEST)
        return NULL;
    ZelStunMessageConstructEmpty_(message, (uint16_t)(ZelStunMessageGetMethod(request) | messageClass), allocator);
    // The response carries the request's id unchanged, cookie or not, since the requester matches
    // on it.
    ZelDataBufferConstructCopy(&message->transactionId, &request->transactionId);
    return message;
}

void ZelStunMessageDestruct(ZelStunMessage* message)
{
    ZelVectorDestruct(&message->attributes);
    // The list is set up again as empty with its former allocator, so the message keeps no
    // pointers to the destroyed attributes.
    ZelVectorConstructEmpty(&message->attributes, message->attributes.allocator);
    ZelDataBufferDestruct(&message->transactionId);
}

ZelBool ZelStunMessageHasMagicCookie(const ZelStunMessage* message)
{
    // The size test comes first, so an id that is not yet filled in counts as having no cookie.
    return message->transactionId.size >= 4 && memcmp(message->transactionId.data, kMagicCookie_, 4) == 0;
}

/* ---- parsing ---- */

/* Sets the decoded value from the checked length; returns a reason on a bad value. */
static const char* ZelStunAddressDecode_(ZelStunAttribute* attribute, const uint8_t* xorKey)
{
    const ZelDataBuffer* v = &attribute->value;
    // The prefix must be present before the family byte at offset 1 is read. The byte at offset 0
    // is ignored.
    if (v->size < 4)
        return "Address attribute too short";
    ZelSocketAddress* a = &attribute->decoded.address;
    switch (v->data[1])
    {
    case 1:
        // An exact match is required, so the address loop below can rely on the length: 4 + 4
        // bytes here, 4 + 16 for IPv6.
        if (v->size != 8)
            return "Wrong length for IPv4 address";
        a->family = ZEL_AF_INET;
        break;
    case 2:
        if (v->size != 20)
            return "Wrong length for IPv6 address";
        a->family = ZEL_AF_INET6;
        break;
    default:
        return "Unknown address family";
    }
    a->port = (uint16_t)(ZelStunGet16_(v->data + 2) ^ (xorKey ? ZEL_STUN_MAGIC_COOKIE >> 16 : 0));
    /* The length follows from the family alone, so the compiler sees that it fits the address. */
    const uint32_t addressLength = a->family == ZEL_AF_INET6 ? 16 : 4;
    for (uint32_t i = 0; i < addressLength; ++i)
        a->address[i] = (uint8_t)(v->data[4 + i] ^ (xorKey ? xorKey[i] : 0));
    a->scopeId = 0;
    return NULL;
}

static ZelBool ZelStunAttributeDecode_(ZelStunAttribute* attribute, const ZelStunMessage* message,
                                       ZelAllocator* allocator, ParseError_* error)
{
    const ZelDataBuffer* v = &attribute->value;
    const char* reason = NULL;
    // Bad content is the usual failure, so its code is set in advance; only a failed reservation
    // changes it. On success the code means nothing and the return value decides.
    error->code = 400;
    switch (ZelStunAttributeKind_(attribute->type))
    {
    // Unknown types are accepted, so it is for the caller to decide whether such an attribute
    // should be rejected.
    case kRaw_:
        break;
    case kAddress_:
        reason = ZelStunAddressDecode_(attribute, NULL);
        break;
    case kXorAddress_:
        /* Decoding a parsed message: its id buffer was read as 16 bytes. */
        reason = ZelStunAddressDecode_(attribute, message->transactionId.data);
        break;
    case kErrorCode_:
        // The class sits in the low three bits of the third byte and the remainder in the fourth:
        // 4 and 20 give 420. Each test relies on the one before it, and the reason may be empty.
        if (v->size < 4)
            reason = "Error-code attribute too short";
        else if ((v->data[2] & 7) < 3 || (v->data[2] & 7) > 6)
            reason = "Error code class out of range";
        else if (v->data[3] > 99)
            reason = "Error code number out of range";
        else
        {
            attribute->decoded.error.code = (uint16_t)((v->data[2] & 7) * 100 + v->data[3]);
            ZelDataBufferConstructSubBuffer(&attribute->decoded.error.reason, v, 4, v->size - 4);
        }
        break;
    case kTypeList_:
        if (v->size & 1)
            reason = "Bad attribute type list";
        else
        {
            ZelVector<uint16_t>* list = &attribute->decoded.unknownAttributes;
            ZelVectorConstructEmpty(list, allocator);
            // Space for all entries is reserved first, which is what allows the loop below to
            // write through the end pointer without growing the list.
            if (!ZelVectorReserve(list, v->size / 2))
            {
                error->code = 500;
                error->reason = NULL;
                return ZEL_FALSE;
            }
            for (uint32_t i = 0; i < v->size; i += 2)
                *list->end++ = ZelStunGet16_(v->data + i);
        }
        break;
    case kBool_:
        if (v->size != 1)
            reason = "Boolean attribute has wrong length";
        else
            attribute->decoded.boolean = (v->data[0] & 0x80) ? ZEL_TRUE : ZEL_FALSE;
        break;
    case kUint8_:
        if (v->size != 4)
            reason = "Unsigned 8-bit integer attribute has wrong length";
        else
            attribute->decoded.uint8 = v->data[0];
        break;
    case kUint16_:
        if (v->size != 4)
            reason = "Unsigned 16-bit integer attribute has wrong length";
        else
            attribute->decoded.uint16 = ZelStunGet16_(v->data);
        break;
    case kUint32_:
        if (v->size != 4)
            reason = "Unsigned 32-bit integer attribute has wrong length";
        else
            attribute->decoded.uint32 = ZelStunGet32_(v->data);
        break;
    case kUint64_:
        if (v->size != 8)
            reason = "Unsigned 64-bit integer attribute has wrong length";
        else
            attribute->decoded.uint64 = ZelStunGet64_(v->data);
        break;
    case kEmpty_:
        if (v->size != 0)
            reason = "Contentless attribute has content";
        break;
    }
    error->reason = reason;
    return reason == NULL;
}

/* Walks the attributes of [position, end) of the packet; every length is checked against what is left
   before it is used. */
static ZelBool ZelStunMessageParseAttributes_(ZelStunMessage* message, const ZelDataBuffer* packet,
                                              uint32_t position, uint32_t end, ZelAllocator* allocator,
                                              ParseError_* error)
{
    while (position < end)
    {
        // Position never passes end, so this subtraction cannot wrap. It stays true because both
        // the header and the value are checked before position moves on.
        uint32_t left = end - position;
        if (left < 4)
        {
            *error = {400, "Packet too short"};
            return ZEL_FALSE;
        }
        uint16_t type = ZelStunGet16_(packet->data + position);
        uint32_t length = ZelStunGet16_(packet->data + position + 2);
        position += 4;
        if (length > end - position)
        {
            *error = {400, "Packet too short for message length"};
            return ZEL_FALSE;
        }
        ZelStunAttribute attribute;
        memset(&attribute.decoded, 0, sizeof(attribute.decoded));
        attribute.type = type;
        if (!ZelDataBufferConstructSubBuffer(&attribute.value, packet, position, length))
        {
            *error = {500, NULL};
            return ZEL_FALSE;
        }
        /* A last attribute may come without its padding. */
        uint32_t padding = ZelStunPadding_(length);
        // The last attribute can take position to end at most. A 5-byte value normally advances 8,
        // but with only 1 byte left after it the position becomes end and the loop stops.
        position = padding > end - position - length ? end : position + length + padding;
        /* A value that fails its decoder holds no decoded resources. */
        if (!ZelStunAttributeDecode_(&attribute, message, allocator, error))
        {
            ZelDataBufferDestruct(&attribute.value);
            return ZEL_FALSE;
        }
        // The list takes its own copy, so the local attribute is destructed whether or not the
        // push succeeded.
        ZelBool added = ZelVectorPushBack(&message->attributes, &attribute);
        ZelStunAttributeDestruct(&attribute);
        if (!added)
        {
            *error = {500, NULL};
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* Turns a faulty request into its error response; false when that cannot be built. */
static ZelBool ZelStunMessageMakeErrorResponse_(ZelStunMessage* message, const ParseError_* error,
                                                ZelAllocator* allocator)
{
    // The attributes read before the fault belong to the request and must not be sent back. The
    // transaction id stays, as the response needs it.
    ZelVectorClear(&message->attributes);
    ZelStunAttribute attribute;
    // UINT32_MAX has the reason measured; a NULL reason, as with code 500, picks the standard
    // text.
    if (!ZelStunAttributeConstructErrorCode(&attribute, error->code, error->reason, UINT32_MAX, allocator))
        return ZEL_FALSE;
    ZelBool added = ZelVectorPushBack(&message->attributes, &attribute);
    ZelStunAttributeDestruct(&attribute);
    // The method is read from the old type before this assignment replaces the class.
    message->type = (uint16_t)(ZelStunMessageGetMethod(message) | ZEL_STUN_CLASS_ERROR_RESPONSE);
    return added;
}

// Has three outcomes: the parsed message, NULL, or an error response in place of a faulty request.
// In the last case sendErrorResponse is set to true and the result is to be sent, not handled as
// input. A caller that passes NULL for the flag has to tell the two apart by the message's class.
ZelStunMessage* ZelStunMessageConstructFromBuffer(ZelStunMessage* message, const ZelDataBuffer* packet,
                                                  ZelBool requireMagicCookie, ZelBool* sendErrorResponse,
                                                  ZelAllocator* allocator)
{
    if (sendErrorResponse)
        *sendErrorResponse = ZEL_FALSE;
    // Packets whose top two bits are not both zero are not STUN. They get no error response, as
    // there is no usable header to answer.
    if (packet->size < ZEL_STUN_HEADER_SIZE || (packet->data[0] & 0xC0) != 0)
        return NULL;
    uint16_t type = ZelStunGet16_(packet->data) & 0x3FFF;
    uint32_t length = ZelStunGet16_(packet->data + 2);
    // At most 20 + 65535, so the sum cannot overflow. The length field excludes the header.
    uint32_t end = ZEL_STUN_HEADER_SIZE + length;
    if (packet->size < end)
        return NULL;
    if (packet->size > end)
        ZEL_STUN_LOG_(ZEL_LOGLEVEL_WARNING, "Ignoring %lu bytes of trailing junk at end of STUN message.",
                      (unsigned long)(packet->size - end));
    ZelStunMessageConstructEmpty_(message, type, allocator);
    if (!ZelDataBufferConstructSubBuffer(&message->transactionId, packet, 4, ZEL_STUN_TRANSACTION_ID_SIZE))
        return NULL;
    // Checked before the attributes, so a packet without the required cookie is dropped silently
    // even if it is a faulty request.
    if (requireMagicCookie && !ZelStunMessageHasMagicCookie(message))
    {
        ZelStunMessageDestruct(message);
        return NULL;
    }
    ParseError_ error = {0, NULL};
    if (ZelStunMessageParseAttributes_(message, packet, ZEL_STUN_HEADER_SIZE, end, allocator, &error))
        return message;

    // Indications and responses are never answered with an error, which also keeps two peers from
    // replying to each other's faulty responses.
    ZelBool isRequest = ZelStunMessageGetClass(message) == ZEL_STUN_CLASS_REQUEST;
    ZEL_STUN_LOG_(ZEL_LOGLEVEL_DEBUG, "Error parsing STUN message: %d%s%s.  %s error response.", error.code,
                  error.reason ? " " : "", error.reason ? error.reason : "",
                  isRequest ? "Constructing" : "Not constructing");
    if (!isRequest || !ZelStunMessageMakeErrorResponse_(message, &error, allocator))
    {
        ZelStunMessageDestruct(message);
        return NULL;
    }
    if (sendErrorResponse)
        *sendErrorResponse = ZEL_TRUE;
    return message;
}

/* ---- serialization and authentication ---- */

static uint64_t ZelStunEncodedSize_(const ZelStunAttribute* first, const ZelStunAttribute* last)
{
    uint64_t sum = 0;
    // Each attribute counts its four-byte header, value and padding: a 5-byte value takes 4 + 5 +
    // 3 = 12. Summing in 64 bits keeps large values from wrapping past the size limit. The last
    // pointer is exclusive, so the integrity check can measure just the part before its attribute.
    for (const ZelStunAttribute* a = first; a != last; ++a)
        sum += 4 + (uint64_t)a->value.size + ZelStunPadding_(a->value.size);
    return sum;
}

/* extra: bytes of an attribute about to follow, counted in the length field but not written. */
static ZelBool ZelStunMessageSerialize_(const ZelStunMessage* message, ZelDataBuffer* out, uint32_t extra,
                                        ZelAllocator* allocator)
{
    uint64_t sum = ZelStunEncodedSize_(message->attributes.begin, message->attributes.end);
    // Checked before the output is touched, so a refused message leaves it as it was. The bound on
    // the sum also guarantees that each single length fits its 16-bit field below.
    if (sum + extra > ZEL_STUN_MAX_LENGTH_ || message->transactionId.size != ZEL_STUN_TRANSACTION_ID_SIZE)
        return ZEL_FALSE;
    uint32_t total = ZEL_STUN_HEADER_SIZE + (uint32_t)sum;
    // The old contents are dropped, and the block must be exclusive because it is about to be
    // overwritten.
    if (!ZelDataBufferEnsureExclusiveCapacityDiscard(out, total, allocator))
        return ZEL_FALSE;
    uint8_t* p = out->data;
    ZelStunPut16_(p, message->type & 0x3FFF);
    // With extra set, the field promises more than is written. The integrity MAC is computed over
    // such a header, as though its own attribute were already in place.
    ZelStunPut16_(p + 2, (uint16_t)(sum + extra));
    memcpy(p + 4, message->transactionId.data, ZEL_STUN_TRANSACTION_ID_SIZE);
    p += ZEL_STUN_HEADER_SIZE;
    for (const ZelStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
    {
        uint32_t length = a->value.size;
        ZelStunPut16_(p, a->type);
        ZelStunPut16_(p + 2, (uint16_t)length);
        if (length)
            memcpy(p + 4, a->value.data, length);
        uint32_t padding = ZelStunPadding_(length);
        // Padding is cleared so that no stale memory is sent. The length field above still gives
        // the unpadded size.
        memset(p + 4 + length, 0, padding);
        p += 4 + length + padding;
    }
    out->size = total;
    out->bitPos = 0;
    return ZEL_TRUE;
}

ZelBool ZelStunMessageSerialize(const ZelStunMessage* message, ZelDataBuffer* out, ZelAllocator* allocator)
{
    return ZelStunMessageSerialize_(message, out, 0, allocator);
}

static ZelBool ZelStunMessageAppend_(ZelStunMessage* message, uint16_t type, const uint8_t* value, uint32_t length,
                                     ZelAllocator* allocator)
{
    ZelStunAttribute attribute;
    if (!ZelStunAttributeConstruct(&attribute, type, value, length, allocator))
        return ZEL_FALSE;
    ZelBool added = ZelVectorPushBack(&message->attributes, &attribute);
    ZelStunAttributeDestruct(&attribute);
    return added;
}

// Hashes up to three pieces as one stream, which lets the checker replace the length field without
// copying the packet. The first piece is required; the others are skipped when empty and may then
// be NULL.
static ZelBool ZelStunHmac_(const void* key, uint32_t keyLength, const uint8_t* a, uint32_t aLength,
                            const uint8_t* b, uint32_t bLength, const uint8_t* c, uint32_t cLength,
                            uint8_t mac[ZEL_STUN_MESSAGE_INTEGRITY_SIZE])
{
    ZelHmacSha1 context;
    if (!ZelHmacSha1Construct(&context, key, keyLength))
        return ZEL_FALSE;
    ZelBool ok = ZelHmacSha1Update(&context, a, aLength) && (bLength == 0 || ZelHmacSha1Update(&context, b, bLength)) &&
                 (cLength == 0 || ZelHmacSha1Update(&context, c, cLength)) &&
                 ZelHmacSha1Final(&context, mac, ZEL_STUN_MESSAGE_INTEGRITY_SIZE);
    // Reached on success and failure alike once the context has been constructed.
    ZelHmacSha1Destruct(&context);
    return ok;
}

// Serializes the message as it stands, hashes that and appends the MAC as a new attribute. Every
// attribute to be protected must be added before this call. On failure no attribute is appended.
ZelBool ZelStunMessageAddMessageIntegrity(ZelStunMessage* message, const void* key, uint32_t keyLength,
                                          ZelAllocator* allocator)
{
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, NULL);
    uint8_t mac[ZEL_STUN_MESSAGE_INTEGRITY_SIZE];
    // Extra is 4 + 20 = 24, the size of the attribute to come. For a message without attributes
    // the hashed header says 24 although only its 20 bytes are hashed.
    ZelBool ok = ZelStunMessageSerialize_(message, &wire, 4 + ZEL_STUN_MESSAGE_INTEGRITY_SIZE, allocator) &&
                 ZelStunHmac_(key, keyLength, wire.data, wire.size, NULL, 0, NULL, 0, mac) &&
                 ZelStunMessageAppend_(message, ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY, mac, sizeof(mac), allocator);
    ZelDataBufferDestruct(&wire);
    return ok;
}

static const ZelStunAttribute* ZelStunMessageFindLast_(const ZelStunMessage* message, uint16_t type)
{
    // Stepping back before the test lets the walk start at end and stop cleanly on an empty list.
    for (const ZelStunAttribute* a = message->attributes.end; a != message->attributes.begin;)
        if ((--a)->type == type)
            return a;
    return NULL;
}

ZelBool ZelStunMessageCheckMessageIntegrity(const ZelStunMessage* message, const ZelDataBuffer* packet,
                                            const void* key, uint32_t keyLength, ZelBool acceptErrorResponseWithout)
{
    const ZelStunAttribute* integrity = ZelStunMessageFindLast_(message, ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY);
    // Without the attribute the check fails, unless the caller accepts bare error responses: a
    // server may have to reject a request before it shares a key with the client.
    if (!integrity)
        return acceptErrorResponseWithout && ZelStunMessageGetClass(message) == ZEL_STUN_CLASS_ERROR_RESPONSE;
    // Covers what comes before the integrity attribute. Later attributes, such as a fingerprint,
    // are left out of both the hash and the length.
    uint64_t sum = ZelStunEncodedSize_(message->attributes.begin, integrity);
    // The value must have the MAC's exact size before it is compared byte by byte, and the packet
    // must reach as far as the bytes to be hashed.
    if (sum + 4 + ZEL_STUN_MESSAGE_INTEGRITY_SIZE > ZEL_STUN_MAX_LENGTH_ ||
        integrity->value.size != ZEL_STUN_MESSAGE_INTEGRITY_SIZE || packet->size < ZEL_STUN_HEADER_SIZE + sum ||
        packet->size < ZEL_STUN_HEADER_SIZE + 8)
        return ZEL_FALSE;
    uint8_t length[2];
    // The sender computed its MAC with a length ending at the integrity attribute. If an 8-byte
    // fingerprint follows, the packet's own field is 8 higher, so the value is worked out afresh.
    ZelStunPut16_(length, (uint16_t)(sum + 4 + ZEL_STUN_MESSAGE_INTEGRITY_SIZE));
    uint8_t mac[ZEL_STUN_MESSAGE_INTEGRITY_SIZE];
    // Hashes the type, the substituted length, then the id and attributes from offset 4 on. These
    // are the received bytes, not a new serialization, so padding that the sender filled with
    // something other than zeros still verifies.
    if (!ZelStunHmac_(key, keyLength, packet->data, 2, length, 2, packet->data + 4,
                      ZEL_STUN_HEADER_SIZE - 4 + (uint32_t)sum, mac))
        return ZEL_FALSE;
    /* Every byte is compared, so the time taken tells nothing of where a forged value first differs. */
    uint8_t difference = 0;
    for (uint32_t i = 0; i < sizeof(mac); ++i)
        difference |= (uint8_t)(mac[i] ^ integrity->value.data[i]);
    return difference == 0;
}

// Removes the last integrity attribute and what follows it, apart from fingerprints. A list of
// username, integrity, software and fingerprint is left with username and fingerprint. The
// integrity check must run before this, as it needs the attribute. Without one the list stays
// unchanged.
void ZelStunMessageRemoveAttributesAfterIntegrity(ZelStunMessage* message)
{
    const ZelStunAttribute* integrity = ZelStunMessageFindLast_(message, ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY);
    if (!integrity)
        return;
    // Rebuilds the found position from the list's own start, which gives a writable pointer
    // without a cast.
    ZelStunAttribute* first = message->attributes.begin + (integrity - message->attributes.begin);
    // Walks backwards, because erasing moves only later elements, and those have already been
    // visited.
    for (ZelStunAttribute* a = message->attributes.end; a != first;)
    {
        --a;
        if (a == first || a->type != ZEL_STUN_ATTRIBUTE_FINGERPRINT)
            ZelVectorErase(&message->attributes, a);
    }
}

uint32_t ZelStunTransactionIdFormat(const ZelDataBuffer* transactionId, char* buffer, uint32_t size)
{
    // Room for four groups of eight hex digits, each with a possible dash, and the final zero. A
    // 16-byte id uses 8 + 3 * 9 = 35 characters.
    char text[4 * 9 + 1] = "";
    int length = 0;
    // Only whole 32-bit words are printed: a 10-byte id gives two groups and its last two bytes
    // are left out, and an empty id gives an empty text.
    for (uint32_t i = 0; i < 4 && 4 * i + 4 <= transactionId->size; ++i)
        length += snprintf(text + length, sizeof(text) - (size_t)length, i ? "-%08lx" : "%08lx",
                           (unsigned long)ZelStunGet32_(transactionId->data + 4 * i));
    return (uint32_t)ZelCStrPrintf(buffer, size, "%s", text);
}

// Expects the class bits alone, as ZelStunMessageGetClass yields them; a full message type with
// method bits set falls to the default. The names are constants and need no release.
const char* ZelStunMessageClassName(uint16_t messageClass)
{
    switch (messageClass)
    {
    case ZEL_STUN_CLASS_REQUEST:
        return "request";
    case ZEL_STUN_CLASS_INDICATION:
        return "indication";
    case ZEL_STUN_CLASS_SUCCESS_RESPONSE:
        return "success response";
    case ZEL_STUN_CLASS_ERROR_RESPONSE:
        return "error response";
    default:
        return "unknown class";
    }
}
