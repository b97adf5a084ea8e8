#ifndef TRANSPORT_ZELSTUNMESSAGE_H
#define TRANSPORT_ZELSTUNMESSAGE_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"
#include "transport/ZelSocketAddress.h"

#define ZEL_STUN_MAGIC_COOKIE 0x2112A442u
#define ZEL_STUN_HEADER_SIZE 20
/* The magic cookie and the 12-byte transaction ID, kept together as the peer sent them. */
#define ZEL_STUN_TRANSACTION_ID_SIZE 16
#define ZEL_STUN_MESSAGE_INTEGRITY_SIZE 20

#define ZEL_STUN_CLASS_MASK 0x0110
#define ZEL_STUN_CLASS_REQUEST 0x0000
#define ZEL_STUN_CLASS_INDICATION 0x0010
#define ZEL_STUN_CLASS_SUCCESS_RESPONSE 0x0100
#define ZEL_STUN_CLASS_ERROR_RESPONSE 0x0110
#define ZEL_STUN_METHOD_MASK 0x3EEF

enum
{
    ZEL_STUN_METHOD_BINDING = 1,
    ZEL_STUN_METHOD_ALLOCATE = 3,
    ZEL_STUN_METHOD_REFRESH = 4,
    ZEL_STUN_METHOD_SEND = 6,
    ZEL_STUN_METHOD_DATA = 7,
    ZEL_STUN_METHOD_CREATE_PERMISSION = 8,
    ZEL_STUN_METHOD_CHANNEL_BIND = 9,
    ZEL_STUN_METHOD_CONNECT = 10,
    ZEL_STUN_METHOD_CONNECTION_BIND = 11,
    ZEL_STUN_METHOD_CONNECTION_ATTEMPT = 12
};

enum
{
    ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS = 0x0001,
    ZEL_STUN_ATTRIBUTE_USERNAME = 0x0006,
    ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY = 0x0008,
    ZEL_STUN_ATTRIBUTE_ERROR_CODE = 0x0009,
    ZEL_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES = 0x000A,
    ZEL_STUN_ATTRIBUTE_CHANNEL_NUMBER = 0x000C,
    ZEL_STUN_ATTRIBUTE_LIFETIME = 0x000D,
    ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS = 0x0012,
    ZEL_STUN_ATTRIBUTE_DATA = 0x0013,
    ZEL_STUN_ATTRIBUTE_REALM = 0x0014,
    ZEL_STUN_ATTRIBUTE_NONCE = 0x0015,
    ZEL_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS = 0x0016,
    ZEL_STUN_ATTRIBUTE_REQUESTED_ADDRESS_FAMILY = 0x0017,
    ZEL_STUN_ATTRIBUTE_EVEN_PORT = 0x0018,
    ZEL_STUN_ATTRIBUTE_REQUESTED_TRANSPORT = 0x0019,
    ZEL_STUN_ATTRIBUTE_DONT_FRAGMENT = 0x001A,
    ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS = 0x0020,
    ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN = 0x0022,
    ZEL_STUN_ATTRIBUTE_PRIORITY = 0x0024,
    ZEL_STUN_ATTRIBUTE_USE_CANDIDATE = 0x0025,
    ZEL_STUN_ATTRIBUTE_CONNECTION_ID = 0x002A,
    ZEL_STUN_ATTRIBUTE_SOFTWARE = 0x8022,
    ZEL_STUN_ATTRIBUTE_ALTERNATE_SERVER = 0x8023,
    ZEL_STUN_ATTRIBUTE_FINGERPRINT = 0x8028,
    ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED = 0x8029,
    ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING = 0x802A
};

typedef struct ZelStunErrorCode
{
    uint16_t code;
    ZelDataBuffer reason; /* shares the attribute value's block */
} ZelStunErrorCode;

/* value holds the bytes as on the wire without padding; decoded is set by the type's kind (an
   address, an error, a type list, a bool or an unsigned number) and unused for raw types. */
typedef struct ZelStunAttribute
{
    uint16_t type;
    ZelDataBuffer value;
    union
    {
        ZelSocketAddress address;
        ZelStunErrorCode error;
        ZelVector<uint16_t> unknownAttributes;
        ZelBool boolean;
        uint8_t uint8;
        uint16_t uint16;
        uint32_t uint32;
        uint64_t uint64;
    } decoded;
} ZelStunAttribute;

ZelStunAttribute* ZelStunAttributeConstruct(ZelStunAttribute* attribute, uint16_t type, const void* bytes,
                                            uint32_t length, ZelAllocator* allocator);
/* Address types only: MAPPED-ADDRESS and ALTERNATE-SERVER plain, the XOR- types XORed with the
   transaction-id buffer. The decoded value keeps the plain address. */
ZelStunAttribute* ZelStunAttributeConstructAddress(ZelStunAttribute* attribute, uint16_t type,
                                                   const ZelSocketAddress* address, ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructXorAddress(ZelStunAttribute* attribute, uint16_t type,
                                                      const ZelSocketAddress* address,
                                                      const ZelDataBuffer* transactionId, ZelAllocator* allocator);
/* Code 300 to 699; reason NULL for the table's text, reasonLength all ones for a NUL-terminated one. */
ZelStunAttribute* ZelStunAttributeConstructErrorCode(ZelStunAttribute* attribute, uint16_t code, const char* reason,
                                                     uint32_t reasonLength, ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructUnknownAttributes(ZelStunAttribute* attribute,
                                                             const ZelVector<uint16_t>* types,
                                                             ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructChannelNumber(ZelStunAttribute* attribute, uint16_t channel,
                                                         ZelAllocator* allocator);
/* A duration in nanoseconds, written as whole seconds rounded up; 2^32 s or more is refused. */
ZelStunAttribute* ZelStunAttributeConstructLifetime(ZelStunAttribute* attribute, ZelTime duration,
                                                    ZelAllocator* allocator);
/* Shares the caller's bytes. */
ZelStunAttribute* ZelStunAttributeConstructData(ZelStunAttribute* attribute, const ZelDataBuffer* data,
                                                ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructRequestedAddressFamily(ZelStunAttribute* attribute, uint8_t family,
                                                                  ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructEvenPort(ZelStunAttribute* attribute, ZelBool reserveNext,
                                                    ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructRequestedTransport(ZelStunAttribute* attribute, uint8_t protocol,
                                                              ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructReservationToken(ZelStunAttribute* attribute, uint64_t token,
                                                            ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructPriority(ZelStunAttribute* attribute, uint32_t priority,
                                                    ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructConnectionId(ZelStunAttribute* attribute, uint32_t id,
                                                        ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructIceControlled(ZelStunAttribute* attribute, uint64_t tieBreaker,
                                                         ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructIceControlling(ZelStunAttribute* attribute, uint64_t tieBreaker,
                                                          ZelAllocator* allocator);
ZelStunAttribute* ZelStunAttributeConstructCopy(ZelStunAttribute* attribute, const ZelStunAttribute* other);
ZelStunAttribute* ZelStunAttributeAssign(ZelStunAttribute* attribute, const ZelStunAttribute* other);
void ZelStunAttributeDestruct(ZelStunAttribute* attribute);

/* NULL when the attribute's type is not one of the getter's. */
const ZelSocketAddress* ZelStunAttributeGetAddress(const ZelStunAttribute* attribute);
const ZelStunErrorCode* ZelStunAttributeGetErrorCode(const ZelStunAttribute* attribute);
const ZelVector<uint16_t>* ZelStunAttributeGetUnknownAttributes(const ZelStunAttribute* attribute);
const ZelBool* ZelStunAttributeGetBool(const ZelStunAttribute* attribute);
const uint8_t* ZelStunAttributeGetUint8(const ZelStunAttribute* attribute);
const uint16_t* ZelStunAttributeGetUint16(const ZelStunAttribute* attribute);
const uint32_t* ZelStunAttributeGetUint32(const ZelStunAttribute* attribute);
const uint64_t* ZelStunAttributeGetUint64(const ZelStunAttribute* attribute);

const char* ZelStunErrorCodeGetReason(uint16_t code);

template <>
struct ZelElementTraits<ZelStunAttribute>
    : ZelRecordElementTraits<ZelStunAttribute, ZelStunAttributeConstructCopy, ZelStunAttributeAssign,
                             ZelStunAttributeDestruct>
{
};

/* type is the 14-bit wire type (method and class bits interleaved); a response shares the request's
   transaction-id buffer. */
typedef struct ZelStunMessage
{
    uint16_t type;
    ZelDataBuffer transactionId;
    ZelVector<ZelStunAttribute> attributes;
} ZelStunMessage;

ZelStunMessage* ZelStunMessageConstruct(ZelStunMessage* message, uint16_t method, uint16_t messageClass,
                                        ZelAllocator* allocator);
ZelStunMessage* ZelStunMessageConstructResponse(ZelStunMessage* message, uint16_t messageClass,
                                                const ZelStunMessage* request, ZelAllocator* allocator);
/* A message, or NULL. A faulty request comes back turned into the error response to send, with
   *sendErrorResponse set; a faulty message of any other class gives NULL. */
ZelStunMessage* ZelStunMessageConstructFromBuffer(ZelStunMessage* message, const ZelDataBuffer* packet,
                                                  ZelBool requireMagicCookie, ZelBool* sendErrorResponse,
                                                  ZelAllocator* allocator);
void ZelStunMessageDestruct(ZelStunMessage* message);

inline uint16_t ZelStunMessageGetClass(const ZelStunMessage* message)
{
    return message->type & ZEL_STUN_CLASS_MASK;
}

inline uint16_t ZelStunMessageGetMethod(const ZelStunMessage* message)
{
    return message->type & ZEL_STUN_METHOD_MASK;
}

/* Appends a copy. */
inline ZelBool ZelVector_ZelStunAttributePushBack(ZelVector<ZelStunAttribute>* attributes,
                                                  const ZelStunAttribute* attribute)
{
    return ZelVectorPushBack(attributes, attribute);
}

ZelBool ZelStunMessageSerialize(const ZelStunMessage* message, ZelDataBuffer* out, ZelAllocator* allocator);

/* The key: the password for short-term credentials, MD5(username ":" realm ":" password) for
   long-term ones. The message is unchanged on failure. */
ZelBool ZelStunMessageAddMessageIntegrity(ZelStunMessage* message, const void* key, uint32_t keyLength,
                                          ZelAllocator* allocator);
/* Verifies the last MESSAGE-INTEGRITY against the packet as received. Without one, only an error
   response passes, and only when acceptErrorResponseWithout is set. */
ZelBool ZelStunMessageCheckMessageIntegrity(const ZelStunMessage* message, const ZelDataBuffer* packet,
                                            const void* key, uint32_t keyLength, ZelBool acceptErrorResponseWithout);
/* Drops the last MESSAGE-INTEGRITY and every attribute after it except FINGERPRINT: nothing after the
   integrity check is authenticated. */
void ZelStunMessageRemoveAttributesAfterIntegrity(ZelStunMessage* message);
ZelBool ZelStunMessageHasMagicCookie(const ZelStunMessage* message);

/* Four "%08lx" words joined by "-"; returns the length of the whole text. */
uint32_t ZelStunTransactionIdFormat(const ZelDataBuffer* transactionId, char* buffer, uint32_t size);

/* The name of a message class (ZEL_STUN_CLASS_...), for log lines. */
const char* ZelStunMessageClassName(uint16_t messageClass);

#endif
