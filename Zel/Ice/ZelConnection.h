#ifndef ZEL_ICE_ZELCONNECTION_H
#define ZEL_ICE_ZELCONNECTION_H

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelHashMap.h"
#include "transport/ZelTransportAddress.h"

/* The signaling-neutral description of one media connection (one RTP stream with its RTCP): what
   one side offers or has accepted. Every construct fills the caller's storage, takes the allocator
   of all its members and returns the record, or NULL with nothing left allocated. A record holds
   hash maps and must not move in memory once built. */

/* Formats are keys by format equality, not by handle identity. */
template <>
inline ZelBool ZelHashMapKeyEqual_<ZelSharedPtr, uint32_t>(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    return ZelSharedPtr_ZelMediaEqual(a, b);
}

/* The number written in a connection's number map for "no payload type". */
#define ZEL_CONNECTION_NO_PAYLOAD_TYPE 255u

enum
{
    ZEL_CONNECTION_PROFILE_AVP = 1,
    ZEL_CONNECTION_PROFILE_AVPF = 2
};

enum
{
    ZEL_CONNECTION_COMPONENT_RTP = 0,
    ZEL_CONNECTION_COMPONENT_RTCP = 1
};

/* Bandwidth feedback forms. */
enum
{
    ZEL_CONNECTION_FEEDBACK_ABAFB = 1,
    ZEL_CONNECTION_FEEDBACK_ALBR = 2
};

/* One RTP header extension as negotiated. Its direction codes are the ones both signalling
   translations exchange; an extension offered without a direction (as our own offer is) goes
   both ways, as the protocols default. */
enum
{
    ZEL_EXTENSION_DIRECTION_Both = 0,
    ZEL_EXTENSION_DIRECTION_None = 1,
    ZEL_EXTENSION_DIRECTION_ReceiveOnly = 2,
    ZEL_EXTENSION_DIRECTION_SendOnly = 3
};

typedef struct ZelExtensionHeaderDescription
{
    ZelString uri;
    int32_t id; /* one-byte header id, meaningful from 1 to 14 */
    uint32_t direction;
} ZelExtensionHeaderDescription;

/* Direction 1; a translation sets the one it read. */
ZelExtensionHeaderDescription* ZelExtensionHeaderDescriptionConstruct(ZelExtensionHeaderDescription* description,
                                                                      const char* uri, int32_t id,
                                                                      ZelAllocator* allocator);
ZelExtensionHeaderDescription* ZelExtensionHeaderDescriptionConstructCopy(
    ZelExtensionHeaderDescription* description, const ZelExtensionHeaderDescription* source);
ZelExtensionHeaderDescription* ZelExtensionHeaderDescriptionAssign(ZelExtensionHeaderDescription* description,
                                                                   const ZelExtensionHeaderDescription* source);
void ZelExtensionHeaderDescriptionDestruct(ZelExtensionHeaderDescription* description);
uint32_t ZelExtensionHeaderDescriptionGetDirection(const ZelExtensionHeaderDescription* description);
ZelBool ZelExtensionHeaderDescriptionSetDirection(ZelExtensionHeaderDescription* description, uint32_t direction);

template <>
struct ZelElementTraits<ZelExtensionHeaderDescription>
    : ZelRecordElementTraits<ZelExtensionHeaderDescription, ZelExtensionHeaderDescriptionConstructCopy,
                             ZelExtensionHeaderDescriptionAssign, ZelExtensionHeaderDescriptionDestruct>
{
};

/* URIs compare without regard to case. */
ZelBool ZelVector_ZelExtensionHeaderDescriptionContainsUri(const ZelVector<ZelExtensionHeaderDescription>* list,
                                                           const ZelExtensionHeaderDescription* description);
/* Keeps, in order, the entries whose URI the supported list has, with the one-way directions
   swapped (what we send is what the offerer receives); erases the others. */
ZelBool ZelVector_ZelExtensionHeaderDescriptionAnswer(ZelVector<ZelExtensionHeaderDescription>* list,
                                                      const ZelVector<ZelExtensionHeaderDescription>* supported);

/* SRTP suites of a component. Constructed from an algorithm alone: empty mode, lengths 0. */
typedef struct ZelComponentAuthentication
{
    ZelString algorithm; /* "SHA-1" */
    ZelString mode;      /* "HMAC" */
    uint32_t keyLength;  /* bits */
    uint32_t tagLength;  /* bits: 80 or 32 */
    uint8_t modePresent;
    ZelAllocator* allocator;
} ZelComponentAuthentication;

typedef struct ZelComponentEncryption
{
    ZelString algorithm; /* "AES" */
    ZelString mode;      /* "CM" */
    uint8_t modePresent;
    uint32_t keyLength; /* bits */
    ZelAllocator* allocator;
} ZelComponentEncryption;

ZelComponentAuthentication* ZelComponentAuthenticationConstruct(ZelComponentAuthentication* suite,
                                                                const char* algorithm, ZelAllocator* allocator);
ZelComponentAuthentication* ZelComponentAuthenticationConstructCopy(ZelComponentAuthentication* suite,
                                                                    const ZelComponentAuthentication* source);
ZelComponentAuthentication* ZelComponentAuthenticationAssign(ZelComponentAuthentication* suite,
                                                             const ZelComponentAuthentication* source);
void ZelComponentAuthenticationDestruct(ZelComponentAuthentication* suite);

ZelComponentEncryption* ZelComponentEncryptionConstruct(ZelComponentEncryption* suite, const char* algorithm,
                                                        ZelAllocator* allocator);
ZelComponentEncryption* ZelComponentEncryptionConstructCopy(ZelComponentEncryption* suite,
                                                            const ZelComponentEncryption* source);
ZelComponentEncryption* ZelComponentEncryptionAssign(ZelComponentEncryption* suite,
                                                     const ZelComponentEncryption* source);
void ZelComponentEncryptionDestruct(ZelComponentEncryption* suite);

typedef struct ZelConnectionComponent
{
    uint32_t id;                                /* 0 RTP, 1 RTCP */
    ZelComponentAuthentication* authentication; /* owned, may be NULL */
    ZelComponentEncryption* encryption;         /* owned, may be NULL */
    ZelVector<ZelTransportAddress> candidates;
    ZelAllocator* allocator;
} ZelConnectionComponent;

ZelConnectionComponent* ZelConnectionComponentConstruct(ZelConnectionComponent* component, uint32_t id,
                                                        const ZelVector<ZelTransportAddress>* candidates,
                                                        ZelAllocator* allocator);
ZelConnectionComponent* ZelConnectionComponentConstructCopy(ZelConnectionComponent* component,
                                                            const ZelConnectionComponent* source);
ZelConnectionComponent* ZelConnectionComponentAssign(ZelConnectionComponent* component,
                                                     const ZelConnectionComponent* source);
void ZelConnectionComponentDestruct(ZelConnectionComponent* component);
/* Creates the suite when absent, else renames it; a NULL mode keeps the mode as it is. */
ZelBool ZelConnectionComponentSetAuthentication(ZelConnectionComponent* component, const char* algorithm,
                                                const char* mode, uint32_t keyLength, uint32_t tagLength);
ZelBool ZelConnectionComponentSetEncryption(ZelConnectionComponent* component, const char* algorithm,
                                            const char* mode, uint32_t keyLength);
/* Bits; 0 without an encryption suite. */
uint32_t ZelConnectionComponentGetEncryptionKeyLength(const ZelConnectionComponent* component);

template <>
struct ZelElementTraits<ZelConnectionComponent>
    : ZelRecordElementTraits<ZelConnectionComponent, ZelConnectionComponentConstructCopy,
                             ZelConnectionComponentAssign, ZelConnectionComponentDestruct>
{
};

/* One SRTP master key. Salt, key and MKI hold raw bytes; they are secrets and are wiped when the
   record goes. */
typedef struct ZelMasterKey
{
    ZelString salt;
    uint32_t saltLength;
    ZelString key;
    uint32_t keyLength;
    uint32_t keyDerivationRate; /* 0 when not given */
    uint8_t mkiPresent;
    ZelString mki;
    uint32_t mkiLength;
    uint32_t windowSizeHint; /* 0 when not given */
    /* Packets; 0 when not given; 2^64 is held as UINT64_MAX. 64 bits because peers offer lifetimes
       past 2^31: held in 32 bits, "2^48" read as 1 << (48 modulo 32) became 2^16, which was then
       written back to the peer. */
    uint64_t lifetime;
    uint8_t lifetimeDecimal; /* given as a count, not as "2^n": written back the same way */
    ZelAllocator* allocator;
} ZelMasterKey;

ZelMasterKey* ZelMasterKeyConstruct(ZelMasterKey* key, const uint8_t* salt, uint32_t saltLength,
                                    const uint8_t* keyBytes, uint32_t keyLength, ZelAllocator* allocator);
ZelMasterKey* ZelMasterKeyConstructCopy(ZelMasterKey* key, const ZelMasterKey* source);
ZelMasterKey* ZelMasterKeyAssign(ZelMasterKey* key, const ZelMasterKey* source);
void ZelMasterKeyDestruct(ZelMasterKey* key);
/* Stores the MKI text and its length in bytes and marks it present; false, the key unchanged, when
   the text cannot be copied. */
ZelBool ZelMasterKeySetMki(ZelMasterKey* key, const char* mki, uint32_t length);

template <>
struct ZelElementTraits<ZelMasterKey>
    : ZelRecordElementTraits<ZelMasterKey, ZelMasterKeyConstructCopy, ZelMasterKeyAssign, ZelMasterKeyDestruct>
{
};

typedef struct ZelMasterKeyList
{
    ZelVector<ZelMasterKey> keys;
    ZelAllocator* allocator;
} ZelMasterKeyList;

ZelMasterKeyList* ZelMasterKeyListConstruct(ZelMasterKeyList* list, ZelAllocator* allocator);
ZelMasterKeyList* ZelMasterKeyListConstructCopy(ZelMasterKeyList* list, const ZelMasterKeyList* source);
ZelMasterKeyList* ZelMasterKeyListAssign(ZelMasterKeyList* list, const ZelMasterKeyList* source);
void ZelMasterKeyListDestruct(ZelMasterKeyList* list);
void ZelMasterKeyListClear(ZelMasterKeyList* list);
ZelBool ZelMasterKeyListReserve(ZelMasterKeyList* list, size_t n);
ZelBool ZelMasterKeyListPushBack(ZelMasterKeyList* list, const ZelMasterKey* key);

/* One entry of the payload-type list: an RTP payload-type number and its format. */
typedef struct ZelConnectionPayloadType
{
    uint32_t number;
    ZelSharedPtr format;
} ZelConnectionPayloadType;

ZelConnectionPayloadType* ZelConnectionPayloadTypeConstructCopy(ZelConnectionPayloadType* entry,
                                                                const ZelConnectionPayloadType* source);
ZelConnectionPayloadType* ZelConnectionPayloadTypeAssign(ZelConnectionPayloadType* entry,
                                                         const ZelConnectionPayloadType* source);
void ZelConnectionPayloadTypeDestruct(ZelConnectionPayloadType* entry);

template <>
struct ZelElementTraits<ZelConnectionPayloadType>
    : ZelRecordElementTraits<ZelConnectionPayloadType, ZelConnectionPayloadTypeConstructCopy,
                             ZelConnectionPayloadTypeAssign, ZelConnectionPayloadTypeDestruct>
{
};

/* Number to format, and format to number (by format equality). */
typedef ZelHashMap<uint32_t, ZelSharedPtr> ZelMap_ZelMedia;
typedef ZelHashMap<ZelSharedPtr, uint32_t> ZelHashMap_ZelMediaInt;

typedef struct ZelConnection
{
    uint32_t id;
    uint32_t mediaType;
    ZelString iceUfrag;
    ZelString icePassword;
    int32_t profile; /* 2 AVPF, anything else AVP */
    ZelVector<ZelConnectionComponent> components;
    ZelVector<ZelConnectionPayloadType> payloadTypes; /* preference order */
    ZelMap_ZelMedia numberToFormat;
    ZelHashMap_ZelMediaInt formatToNumber;
    ZelVector<ZelFeedbackMessage> feedbackMessages; /* for every format of the connection */
    ZelVector<ZelExtensionHeaderDescription> extensionHeaders;
    ZelMasterKeyList* masterKeys; /* owned, may be NULL */
    uint8_t optional;
    uint8_t ownExtensionHeadersWanted;
    uint8_t rtcpMux;
    uint8_t extensionHeadersPresent;
    uint8_t feedbackPresent;
    uint8_t payloadTypesSet;
    uint8_t ufragPresent;
    uint8_t passwordPresent;
    /* Read by the RTP session, the ICE stream and the client core; 0 at construction. */
    uint8_t rtcpMuxRequired;
    uint8_t iceFlags;
    uint8_t oldFeedback;
    uint32_t transportKind;
    uint32_t mode;
    ZelAllocator* allocator;
} ZelConnection;

ZelConnection* ZelConnectionConstruct(ZelConnection* connection, uint32_t id, uint32_t mediaType, int32_t profile,
                                      ZelAllocator* allocator);
/* Format objects are shared with the source, not copied. */
ZelConnection* ZelConnectionConstructCopy(ZelConnection* connection, const ZelConnection* source);
ZelConnection* ZelConnectionAssign(ZelConnection* connection, const ZelConnection* source);
void ZelConnectionDestruct(ZelConnection* connection);

ZelConnectionComponent* ZelConnectionGetComponent(ZelConnection* connection, uint32_t id);

/* Numbers the formats 1, 2, 3 ... in order. A format equal to an earlier one (or a failed
   insertion) leaves no payload types at all. */
ZelBool ZelConnectionSetPayloadFormats(ZelConnection* connection, const ZelVector<ZelSharedPtr>* formats);
/* Copies the pairs as they are; in each map the first pair of a number or format wins. */
ZelBool ZelConnectionSetPayloadTypes(ZelConnection* connection, const ZelVector<ZelConnectionPayloadType>* pairs);
/* Takes the map as the numbering and renumbers the list from it. */
ZelBool ZelConnectionSetPayloadTypeMap(ZelConnection* connection, const ZelMap_ZelMedia* map);
void ZelConnectionClearPayloadTypes(ZelConnection* connection);
ZelBool ZelConnectionGetPayloadTypes(const ZelConnection* connection, ZelVector<ZelConnectionPayloadType>* out);
ZelBool ZelConnectionGetPayloadFormats(const ZelConnection* connection, ZelVector<ZelSharedPtr>* out);
ZelBool ZelConnectionPayloadFormatsEqual(const ZelConnection* connection, const ZelVector<ZelSharedPtr>* formats);

/* The handle stored under a number, or NULL. */
ZelSharedPtr* ZelMap_ZelMediaFind(ZelMap_ZelMedia* map, uint32_t number);
/* The number of the first node holding an equal format, or 255. */
uint32_t ZelMap_ZelMediaFindPayloadType(const ZelMap_ZelMedia* map, const ZelSharedPtr* format);
uint32_t* ZelHashMap_ZelMediaIntFind(ZelHashMap_ZelMediaInt* map, const ZelSharedPtr* format);

/* NULL unless the list was set. */
ZelVector<ZelExtensionHeaderDescription>* ZelConnectionGetExtensionHeaders(ZelConnection* connection);
ZelBool ZelConnectionSetExtensionHeaders(ZelConnection* connection,
                                         const ZelVector<ZelExtensionHeaderDescription>* list);
/* Exact type match among the connection-level messages; NULL unless the list was set. */
ZelFeedbackMessage* ZelConnectionFindFeedbackMessage(ZelConnection* connection, const char* type);
/* 1 ("abafb") or 2 ("albr"), whichever the feedback list names first; 1 when neither or no list. */
uint32_t ZelConnectionGetBandwidthFeedbackKind(const ZelConnection* connection);
ZelBool ZelConnectionSetMasterKeys(ZelConnection* connection, const ZelMasterKeyList* list);
int32_t ZelConnectionProfileNormalize(int32_t profile);

template <>
struct ZelElementTraits<ZelConnection>
    : ZelRecordElementTraits<ZelConnection, ZelConnectionConstructCopy, ZelConnectionAssign, ZelConnectionDestruct>
{
};

#endif
