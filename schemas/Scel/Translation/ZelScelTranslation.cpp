/*
 * Translates session descriptions between handle-based SCEL elements and the generic records, in
 * both directions. Inbound, the walk goes from capabilities to connections, then to components
 * with their candidates and to receive media; a step builds a local record, appends it to its
 * parent's list and destroys the local. Outbound takes the same path with handles, built through
 * PushHandle_ and released by Handle_ and HandleVector_. List entries that cannot be translated
 * are mostly skipped, while a failure recorded in a local ok flag destroys the element being
 * built. The value tables and enumeration codes at the top serve both directions, so a change
 * there affects reading and writing alike.
 */
#include "schemas/Scel/Translation/ZelScelTranslation.h"

#include "Zel/Ice/ZelMediaAssociation.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/Scel/ZelSchemaScel.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTransportManager.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelScelGetLogCategory(), __VA_ARGS__)

/* Longest candidate text written, terminator included. */
#define ADDRESS_TEXT_SIZE_ 256u

/* ---- value tables ---- */

typedef struct ConnectionType_
{
    // Compared without regard to case.
    const char* text;
    uint32_t mediaType;
    // The type given to receive media that name none themselves.
    uint32_t receiveMediaType;
} ConnectionType_;

// Both audio texts lead to the same media type, so a connection read as "streaming audio" is
// written back as "audio". Untyped receive media of an application connection count as video.
static const ConnectionType_ kConnectionTypes_[] = {
    {"audio", ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Audio},
    {"streaming audio", ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Audio},
    {"video", ZEL_MEDIA_TYPE_Video, ZEL_MEDIA_TYPE_Video},
    {"application", ZEL_MEDIA_TYPE_Application, ZEL_MEDIA_TYPE_Video},
};

// The outbound side indexes this table with the component id, so the order must follow the RTP and
// RTCP id values.
static const char* const kComponentTypes_[] = {"RTP", "RTCP/AVPF"};

// An address type is the index here plus one: "host" is 1 and "relay" is 4. Reordering the entries
// would change the meaning of stored types.
static const char* const kCandidateTypes_[] = {"host", "srflx", "prflx", "relay"};

/* SCEL enumeration codes. */
enum
{
    // Any other profile code is read as AVP, and 0 is written for a profile that is not AVPF.
    SCEL_PROFILE_AVPF_ = 1
};
enum
{
    // The codes are consecutive because both directions convert them by adding or subtracting
    // ZEL_TRANSPORT_CONNECTION_MODE_ACT.
    SCEL_MODE_ACTIVE_ = 0,
    SCEL_MODE_PASSIVE_ = 1,
    SCEL_MODE_SIMULTANEOUS_OPEN_ = 2
};
enum
{
    SCEL_DIRECTION_SENDONLY_ = 0,
    SCEL_DIRECTION_RECVONLY_ = 1,
    SCEL_DIRECTION_SENDRECV_ = 2,
    SCEL_DIRECTION_INACTIVE_ = 3
};

/* Receive media types by the names of the media types. */
static const char* const kMediaTypes_[] = {"audio", "video", "application", "message", "text"};

// Turns an absent text into an empty one, so constructors get a string in either case and an
// absent name is treated like an empty one.
static const char* Text_(const ZelString* s)
{
    return s != NULL ? ZelStringCStr(s) : "";
}

// The media type is used as an index, so types 0 to 4 take their names from the table and larger
// ones fall back to the library's name.
static const char* MediaTypeName_(uint32_t type)
{
    return type < ZEL_ARRAY_SIZE(kMediaTypes_) ? kMediaTypes_[type] : ZelMediaTypeGetName(type);
}

// Overwrites key material before its buffer is released. The whole capacity is cleared, not just
// the current length, and the volatile pointer keeps the compiler from dropping writes to memory
// that is about to be freed.
static void Wipe_(ZelString* s)
{
    if (s->data != NULL && s->capacity > 0)
    {
        volatile char* p = s->data;
        for (uint32_t i = 0; i < s->capacity; ++i)
            p[i] = 0;
    }
}

/* Handles and handle vectors released at the end of a step. */
struct Handle_
{
    // Filled by whoever builds the element. While its object is NULL the destructor leaves it
    // alone, so an early exit before the build needs no special handling.
    ZelSharedPtr h;
    Handle_() { ZelSharedPtrConstructDefault(&h); }
    ~Handle_()
    {
        if (h.object != NULL)
            ZelSharedPtrDestruct(&h);
    }
    // A copied wrapper would release the same handle a second time.
    Handle_(const Handle_&) = delete;
    Handle_& operator=(const Handle_&) = delete;
};

// Gives a vector of handles the lifetime of its block, so a setter that fails after the vector was
// filled needs no cleanup code.
struct HandleVector_
{
    ZelVector<ZelSharedPtr> v;
    explicit HandleVector_(ZelAllocator* allocator) { ZelVectorConstructDefault(&v, allocator); }
    ~HandleVector_() { ZelVectorDestruct(&v); }
    HandleVector_(const HandleVector_&) = delete;
    HandleVector_& operator=(const HandleVector_&) = delete;
};

/* Appends a copy of a handle built aside and releases the one built; false when building failed. */
template <typename Build>
static bool PushHandle_(ZelVector<ZelSharedPtr>* list, Build build)
{
    Handle_ made;
    if (!build(&made.h))
        return false;
    // A failed append gives the same false as a failed build. Callers that ignore the result
    // therefore skip the entry in both cases.
    return ZelVectorPushBack(list, &made.h) != ZEL_FALSE;
}

/* ---- inbound: small records ---- */

static ZelBool ZelFeedbackMessageConstructFromScel(ZelFeedbackMessage* message, const ZelSharedPtr* scel, ZelAllocator* allocator)
{
    // A message without a name gets an empty type rather than being refused.
    if (ZelFeedbackMessageConstruct(message, Text_(ZelScelFeedbackMessageGetName(scel)), allocator) == NULL)
        return ZEL_FALSE;
    const ZelVector<ZelSharedPtr>* attributes = ZelScelFeedbackMessageGetAttributes(scel);
    // With no attribute list p starts as NULL and the test on attributes ends the loop before p is
    // used. The other loops over optional lists in the inbound half follow the same pattern.
    for (const ZelSharedPtr* p = attributes ? attributes->begin : NULL; attributes && p != attributes->end; ++p)
    {
        ZelStringPair pair;
        // An attribute that does not convert is skipped, whereas one that converts but cannot be
        // stored costs the whole message.
        if (ZelStringPairConstructFromProtocolProperty(&pair, p) == NULL)
            continue;
        bool ok = ZelVectorPushBack(&message->parameters, &pair);
        // Released before the result is looked at, so both outcomes free the pair.
        ZelStringPairDestruct(&pair);
        if (!ok)
        {
            ZelFeedbackMessageDestruct(message);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* Appends the translated messages; a message that fails is left out. */
static void AppendFeedback_(ZelVector<ZelFeedbackMessage>* list, const ZelVector<ZelSharedPtr>* scel,
                            ZelAllocator* allocator)
{
    for (const ZelSharedPtr* f = scel->begin; f != scel->end; ++f)
    {
        ZelFeedbackMessage message;
        if (!ZelFeedbackMessageConstructFromScel(&message, f, allocator))
            continue;
        // The result is ignored: when the append fails, just this message is lost, and the local
        // one is destroyed either way.
        ZelVectorPushBack(list, &message);
        ZelFeedbackMessageDestruct(&message);
    }
}

// An absent direction, the inactive code 3 and an unknown code such as 7 all become None.
static uint32_t DirectionFromScel_(const uint32_t* direction)
{
    if (direction == NULL)
        return ZEL_EXTENSION_DIRECTION_None;
    switch (*direction)
    {
    case SCEL_DIRECTION_SENDONLY_:
        return ZEL_EXTENSION_DIRECTION_SendOnly;
    case SCEL_DIRECTION_RECVONLY_:
        return ZEL_EXTENSION_DIRECTION_ReceiveOnly;
    case SCEL_DIRECTION_SENDRECV_:
        return ZEL_EXTENSION_DIRECTION_Both;
    default:
        return ZEL_EXTENSION_DIRECTION_None;
    }
}

// The reverse mapping. Both has no case of its own and takes the default, so it is written as 2;
// None is written as 3, which the reader turns back into None.
static uint32_t DirectionToScel_(uint32_t direction)
{
    switch (direction)
    {
    case ZEL_EXTENSION_DIRECTION_None:
        return SCEL_DIRECTION_INACTIVE_;
    case ZEL_EXTENSION_DIRECTION_SendOnly:
        return SCEL_DIRECTION_SENDONLY_;
    case ZEL_EXTENSION_DIRECTION_ReceiveOnly:
        return SCEL_DIRECTION_RECVONLY_;
    default:
        return SCEL_DIRECTION_SENDRECV_;
    }
}

// A missing URI becomes an empty text and a missing id becomes 0. The direction is set after
// construction and cannot make the entry fail.
static ZelBool ZelRtpExtensionHeaderConstructFromScel(ZelExtensionHeaderDescription* entry, const ZelSharedPtr* scel,
                                        ZelAllocator* allocator)
{
    const uint32_t* id = ZelScelRtpExtensionHeaderGetId(scel);
    if (ZelExtensionHeaderDescriptionConstruct(entry, Text_(ZelScelRtpExtensionHeaderGetUri(scel)),
                                               id != NULL ? (int32_t)*id : 0, allocator) == NULL)
        return ZEL_FALSE;
    ZelExtensionHeaderDescriptionSetDirection(entry, DirectionFromScel_(ZelScelRtpExtensionHeaderGetDirection(scel)));
    return ZEL_TRUE;
}

// Decodes the Base64 salt and key into temporary strings and builds the key from the raw bytes.
// Returns NULL, with nothing left constructed in key, when a text is missing, does not decode or
// cannot be stored.
static ZelMasterKey* ZelMasterKeyConstructFromScel(ZelMasterKey* key, const ZelSharedPtr* scel, ZelAllocator* allocator)
{
    const ZelString* saltText = ZelScelMasterKeyGetSalt(scel);
    const ZelString* keyText = ZelScelMasterKeyGetKey(scel);
    if (saltText == NULL || keyText == NULL)
        return NULL;
    ZelString salt, bytes;
    ZelStringConstructDefault(&salt, allocator);
    ZelStringConstructDefault(&bytes, allocator);
    ZelMasterKey* result = NULL;
    // The chain stops at the first failure, so the key is constructed only after both texts
    // decoded, and a non-NULL result means that there is a key to destruct.
    if (ZelBase64DecodeAppend(ZelStringCStr(saltText), ZelStringLength(saltText), &salt) &&
        ZelBase64DecodeAppend(ZelStringCStr(keyText), ZelStringLength(keyText), &bytes) &&
        ZelMasterKeyConstruct(key, (const uint8_t*)ZelStringCStr(&salt), ZelStringLength(&salt),
                              (const uint8_t*)ZelStringCStr(&bytes), ZelStringLength(&bytes), allocator) != NULL)
    {
        result = key;
        if (const ZelSharedPtr* mki = ZelScelMasterKeyGetMki(scel))
        {
            const uint32_t* length = ZelScelMasterKeyMkiGetLength(mki);
            // The key already exists at this point, so a failed MKI has to destruct it before NULL
            // is returned.
            if (!ZelMasterKeySetMki(key, Text_(ZelScelMasterKeyMkiGetMki(mki)), length ? *length : 0))
            {
                ZelMasterKeyDestruct(key);
                result = NULL;
            }
        }
        if (result != NULL)
        {
            // Receives the pointer from each getter inside the condition. An absent value is
            // stored as 0, which the outbound side takes as not set and leaves out.
            const uint32_t* v;
            key->keyDerivationRate = (v = ZelScelMasterKeyGetKeyDerivationRate(scel)) ? *v : 0;
            key->windowSizeHint = (v = ZelScelMasterKeyGetReplayWindowSize(scel)) ? *v : 0;
            key->lifetime = (v = ZelScelMasterKeyGetLifeTime(scel)) ? *v : 0;
            key->lifetimeDecimal = 1;
        }
    }
    // Runs on success and failure alike, and must come before the destructs because they give the
    // buffers back.
    Wipe_(&salt);
    Wipe_(&bytes);
    ZelStringDestruct(&salt);
    ZelStringDestruct(&bytes);
    return result;
}

/* Never fails: keys that do not translate are left out. */
static ZelMasterKeyList* ZelMasterKeyListConstructFromScel(ZelMasterKeyList* list, const ZelSharedPtr* srtp,
                                               ZelAllocator* allocator)
{
    // Constructed before the keys are looked up, so an element without keys yields an empty list
    // that the caller can still destruct.
    ZelMasterKeyListConstruct(list, allocator);
    const ZelVector<ZelSharedPtr>* keys = ZelScelSrtpGetKeys(srtp);
    for (const ZelSharedPtr* k = keys ? keys->begin : NULL; keys && k != keys->end; ++k)
    {
        ZelMasterKey key;
        if (ZelMasterKeyConstructFromScel(&key, k, allocator) == NULL)
            continue;
        ZelMasterKeyListPushBack(list, &key);
        ZelMasterKeyDestruct(&key);
    }
    return list;
}

/* ---- inbound: candidates and components ---- */

static ZelBool ZelTransportAddressConstructFromScel(ZelTransportAddress* address, const ZelSharedPtr* scel,
                                         ZelTransportManager* manager, ZelAllocator* allocator)
{
    // The transport name is looked up in the manager, and the address text can be parsed only with
    // the transport found there. Without a name or a manager the candidate is refused.
    const ZelString* transportName = ZelScelAddressGetTransport(scel);
    if (transportName == NULL || manager == NULL)
        return ZEL_FALSE;
    ZelTransport* transport = ZelTransportManagerGetTransport(manager, ZelStringCStr(transportName));
    const ZelString* value = ZelScelAddressGetValue(scel);
    // The address is not constructed when this test fails, so the return must not destruct it.
    if (transport == NULL ||
        ZelTransportAddressConstructFromString(address, transport, Text_(value),
                                               value != NULL ? ZelStringLength(value) : 0) == NULL)
        return ZEL_FALSE;
    // From here on the address is constructed. Later failures only clear ok, and the single test
    // at the end does the destruct.
    bool ok = true;
    if (const ZelString* foundation = ZelScelAddressGetFoundation(scel))
        ok = ZelTransportAddressSetFoundation(address, ZelStringCStr(foundation), allocator);
    // The flag records that a priority was given, so a priority of 0 can be told from an absent
    // one when the address is written.
    if (const uint32_t* priority = ZelScelAddressGetPriority(scel))
    {
        address->priority = *priority;
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    }
    if (const ZelString* type = ZelScelAddressGetType(scel); ok && type != NULL)
    {
        // Assumes failure until a table entry matches, so a type text outside the table refuses
        // the whole candidate. For example, "SRFLX" matches index 1 and is stored as 2.
        ok = false;
        for (size_t i = 0; i < ZEL_ARRAY_SIZE(kCandidateTypes_); ++i)
            if (ZelCStrCompareNoCase(ZelStringCStr(type), kCandidateTypes_[i]) == 0)
            {
                address->addressType = (int32_t)(i + 1);
                address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
                ok = true;
            }
    }
    // A related address that does not parse also refuses the candidate instead of being dropped
    // from it.
    if (const ZelString* related = ZelScelAddressGetRelated(scel); ok && related != NULL)
    {
        ZelSocketAddress socketAddress;
        ok = ZelSocketAddressConstructFromStringLen(&socketAddress, ZelStringCStr(related), ZelStringLength(related)) !=
                 NULL &&
             ZelTransportAddressSetRelatedAddress(address, &socketAddress);
    }
    if (const uint32_t* mode = ZelScelAddressGetConnectionMode(scel); ok && mode != NULL)
    {
        ok = *mode <= SCEL_MODE_SIMULTANEOUS_OPEN_;
        address->connectionMode = (int32_t)*mode + ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    // Three cases: absent keeps the flag as construction left it, 0 clears it, and any other value
    // sets it.
    if (const uint8_t* isDefault = ZelScelAddressGetDefaultAddr(scel))
    {
        if (*isDefault)
            address->flags |= ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
        else
            address->flags &= ~ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    }
    // Callers treat false as nothing constructed and skip their own destruct, so the address must
    // be released here.
    if (!ok)
        ZelTransportAddressDestruct(address);
    return ok;
}

/* A component's suites; NULL, with nothing left constructed, when a text cannot be stored. */
template <typename T>
static T* SetSuiteMode_(T* suite, const ZelString* mode, void (*destruct)(T*))
{
    // No mode is a success, and modePresent keeps its constructed value.
    if (mode == NULL)
        return suite;
    // The suite is already constructed, so a failed copy of the text has to undo it. The matching
    // destructor is passed in because the template serves both suite types.
    if (ZelStringAssignCStr(&suite->mode, ZelStringCStr(mode)) == NULL)
    {
        destruct(suite);
        return NULL;
    }
    suite->modePresent = 1;
    return suite;
}

// The mode is set only after construction succeeded, and SetSuiteMode_ destructs on failure, so
// NULL from either call leaves nothing to release. Absent lengths keep their constructed values.
static ZelComponentAuthentication*
ZelAuthenticationConstructFromScel(ZelComponentAuthentication* authentication, const ZelSharedPtr* scel,
                                   ZelAllocator* allocator)
{
    if (ZelComponentAuthenticationConstruct(authentication, Text_(ZelScelAuthenticationGetMethod(scel)),
                                            allocator) == NULL ||
        SetSuiteMode_(authentication, ZelScelAuthenticationGetMode(scel),
                      ZelComponentAuthenticationDestruct) == NULL)
        return NULL;
    if (const uint32_t* keyLength = ZelScelAuthenticationGetKeyLength(scel))
        authentication->keyLength = *keyLength;
    if (const uint32_t* tagLength = ZelScelAuthenticationGetTagLength(scel))
        authentication->tagLength = *tagLength;
    return authentication;
}

// Follows the same rules as the authentication suite, without a tag length.
static ZelComponentEncryption* ZelEncryptionConstructFromScel(ZelComponentEncryption* encryption,
                                                              const ZelSharedPtr* scel,
                                                              ZelAllocator* allocator)
{
    if (ZelComponentEncryptionConstruct(encryption, Text_(ZelScelEncryptionGetMethod(scel)), allocator) ==
            NULL ||
        SetSuiteMode_(encryption, ZelScelEncryptionGetMode(scel), ZelComponentEncryptionDestruct) == NULL)
        return NULL;
    if (const uint32_t* keyLength = ZelScelEncryptionGetKeyLength(scel))
        encryption->keyLength = *keyLength;
    return encryption;
}

/* Storage for a suite from the allocator, filled from its element; the component owns it once stored. */
template <typename T, T* (*Construct)(T*, const ZelSharedPtr*, ZelAllocator*)>
static ZelBool StoreSuite_(T** suite, const ZelSharedPtr* scel, ZelAllocator* allocator)
{
    // Raw storage for one T; the Construct template argument then fills it in.
    T* made = ZelAllocatorNew_<T>(allocator);
    if (made == NULL)
        return ZEL_FALSE;
    // Construct leaves nothing behind on failure, so just the memory is returned, with the size it
    // was requested with. The component's pointer is written only after success and never refers
    // to a half-built suite.
    if (Construct(made, scel, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, made, sizeof(T));
        return ZEL_FALSE;
    }
    *suite = made;
    return ZEL_TRUE;
}

static ZelConnectionComponent* ZelConnectionComponentConstructFromScel(ZelConnectionComponent* component, const ZelSharedPtr* scel,
                                                  ZelTransportManager* manager, ZelAllocator* allocator)
{
    // Unlike the connection and media types, the component type is compared with regard to case. A
    // missing type becomes an empty text, which matches neither name, so the component is refused.
    const char* type = Text_(ZelScelComponentGetType(scel));
    uint32_t id;
    if (strcmp(type, kComponentTypes_[0]) == 0)
        id = ZEL_CONNECTION_COMPONENT_RTP;
    else if (strcmp(type, kComponentTypes_[1]) == 0)
        id = ZEL_CONNECTION_COMPONENT_RTCP;
    else
        return NULL;
    if (ZelConnectionComponentConstruct(component, id, NULL, allocator) == NULL)
        return NULL;
    bool ok = true;
    if (const ZelSharedPtr* a = ZelScelComponentGetAuthentication(scel))
        ok = StoreSuite_<ZelComponentAuthentication, ZelAuthenticationConstructFromScel>(
            &component->authentication, a, allocator);
    // Skipped once the authentication suite has failed, as the component is going to be destructed
    // anyway.
    if (const ZelSharedPtr* e = ZelScelComponentGetEncryption(scel); ok && e != NULL)
        ok = StoreSuite_<ZelComponentEncryption, ZelEncryptionConstructFromScel>(&component->encryption, e,
                                                                                 allocator);
    const ZelVector<ZelSharedPtr>* addresses = ZelScelComponentGetAddress(scel);
    // An address list whose room cannot be reserved fails the component before any candidate is
    // read.
    if (ok && addresses != NULL && !ZelVectorReserve(&component->candidates, ZelVectorSize(addresses)))
        ok = false;
    for (const ZelSharedPtr* a = addresses ? addresses->begin : NULL; ok && addresses && a != addresses->end; ++a)
    {
        ZelTransportAddress address;
        // A candidate that cannot be translated is skipped, but one that cannot be stored ends the
        // loop and fails the component. Three addresses with an unknown type in the second give a
        // component with two candidates.
        if (!ZelTransportAddressConstructFromScel(&address, a, manager, allocator))
            continue;
        ok = ZelVectorPushBack(&component->candidates, &address);
        ZelTransportAddressDestruct(&address);
    }
    if (!ok)
    {
        // Also covers the suites stored above, because the component owns them by now.
        ZelConnectionComponentDestruct(component);
        return NULL;
    }
    return component;
}

/* ---- inbound: receive media ---- */

static ZelSharedPtr* ZelMediaConstructFromScel(ZelSharedPtr* format, uint32_t* payloadType,
                                               uint32_t defaultType, const ZelSharedPtr* scel,
                                               ZelAllocator* allocator)
{
    // Used when the element names no type. It comes from the connection's row in
    // kConnectionTypes_.
    uint32_t type = defaultType;
    if (const ZelString* text = ZelScelMediaGetType(scel))
    {
        size_t i = 0;
        // The index of the matching name is the media type itself, so "Video" stops at 1. Running
        // off the table means an unknown name, and the media is refused before anything has been
        // constructed.
        while (i < ZEL_ARRAY_SIZE(kMediaTypes_) && ZelCStrCompareNoCase(ZelStringCStr(text), kMediaTypes_[i]) != 0)
            ++i;
        if (i == ZEL_ARRAY_SIZE(kMediaTypes_))
            return NULL;
        type = (uint32_t)i;
    }
    // An absent id becomes payload type 0. The number is returned beside the format because the
    // payload pair stores it there and not in the media.
    const uint32_t* id = ZelScelMediaGetId(scel);
    *payloadType = id != NULL ? *id : 0;
    if (ZelSharedPtr_ZelMediaConstruct(format, type, Text_(ZelScelMediaGetName(scel)), allocator) == NULL)
        return NULL;
    ZelMedia* media = ZelSharedPtr_ZelMediaGet(format);
    // From here nothing fails the media: feedback messages or properties that do not convert or
    // cannot be stored are left out.
    if (const ZelVector<ZelSharedPtr>* feedback = ZelScelMediaGetFeedbackMessages(scel))
        AppendFeedback_(&media->feedbackMessages, feedback, allocator);
    const ZelVector<ZelSharedPtr>* properties = ZelScelMediaGetProperties(scel);
    for (const ZelSharedPtr* p = properties ? properties->begin : NULL; properties && p != properties->end; ++p)
    {
        ZelStringPair parameter;
        if (ZelStringPairConstructFromProtocolProperty(&parameter, p) == NULL)
            continue;
        ZelVectorPushBack(&media->parameters, &parameter);
        ZelStringPairDestruct(&parameter);
    }
    // Absent clock rate and channels keep the values from construction.
    if (const uint32_t* clockRate = ZelScelMediaGetClockRate(scel))
        media->clockRate = *clockRate;
    if (const uint32_t* channels = ZelScelMediaGetChannels(scel))
        media->channels = *channels;
    return format;
}

// Links media to the format that the map holds under the given payload number. With fromApt set,
// an unknown number is logged; a number from the bindings list is passed over silently.
static void AddAssociated_(ZelMedia* media, const ZelMap_ZelMedia* map, uint32_t number, bool fromApt)
{
    // The lookup takes a non-const map, hence the cast.
    const ZelSharedPtr* format = ZelMap_ZelMediaFind(const_cast<ZelMap_ZelMedia*>(map), number);
    if (format == NULL)
    {
        if (fromApt)
            LOG_(ZEL_LOGLEVEL_ERROR, "No media found for associated PT %d with media %s/%d", (int)number,
                 ZelStringCStr(&media->encodingName), (int)media->clockRate);
        return;
    }
    /* A media associated with itself, directly or round a loop, would never be freed. */
    if (ZelMediaAddAssociatedFormat(media, format) == ZEL_MEDIA_ASSOCIATION_LOOP)
        LOG_(ZEL_LOGLEVEL_ERROR, "No media found for associated PT %d with media %s/%d", (int)number,
             ZelStringCStr(&media->encodingName), (int)media->clockRate);
}

/* Associations are stored with the media's own allocator. */
static ZelSharedPtr* ExtractMediaProperties(ZelSharedPtr* format, const ZelMap_ZelMedia* map,
                                            const ZelSharedPtr* scel, ZelAllocator* allocator)
{
    (void)allocator;
    // The bindings are added before the apt, and the order matters later: when an "rtx" media is
    // written, its apt is taken from the first associated format.
    ZelMedia* media = ZelSharedPtr_ZelMediaGet(format);
    if (const ZelVector<uint32_t>* bindings = ZelScelMediaGetBindings(scel))
        for (const uint32_t* b = bindings->begin; b != bindings->end; ++b)
            AddAssociated_(media, map, *b, false);
    if (const uint32_t* apt = ZelScelMediaGetApt(scel))
        AddAssociated_(media, map, *apt, true);
    return format;
}

// Works in two passes because a media may refer to a payload number that comes later in the list.
// The first pass translates the media and enters them in a map by number, and the second resolves
// the associations against the full map. The pairs vector must be empty on entry, since its
// indexes are matched with those of sources.
static void ZelReceiveMediaConstructFromScel(ZelVector<ZelConnectionPayloadType>* pairs, uint32_t defaultType,
                                  const ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator)
{
    if (list == NULL)
        return;
    ZelMap_ZelMedia map;
    // Without the map no associations could be resolved, so the function returns with no pairs
    // added.
    if (ZelHashMapConstruct(&map, ZelHashMapHashUint, ZelVectorSize(list), allocator, allocator) == NULL)
        return;
    /* Which element each translated pair came from, for the associations read afterwards. */
    ZelVector<const ZelSharedPtr*> sources;
    ZelVectorConstructDefault(&sources, allocator);
    for (const ZelSharedPtr* m = list->begin; m != list->end; ++m)
    {
        ZelConnectionPayloadType pair;
        // A media that is refused gets no entry in the map, in sources or in pairs, so
        // associations to its number find nothing.
        if (ZelMediaConstructFromScel(&pair.format, &pair.number, defaultType, m, allocator) == NULL)
            continue;
        ZelKeyValue<uint32_t, ZelSharedPtr> entry = {pair.number, pair.format};
        // Keeps pairs and sources in step. The source is appended first and taken back if the pair
        // cannot be stored, so index i means the same media in both. If the second of three media
        // is refused, index 1 refers to the third element in both vectors.
        if (ZelHashMapInsert(&map, &entry).first != NULL && ZelVectorPushBack(&sources, &m) &&
            !ZelVectorPushBack(pairs, &pair))
            ZelVectorPopBack(&sources);
        ZelConnectionPayloadTypeDestruct(&pair);
    }
    // Must wait until the loop above is done; an "rtx" entry listed before the media it repeats
    // would otherwise find no match.
    for (size_t i = 0; i < ZelVectorSize(pairs) && i < ZelVectorSize(&sources); ++i)
        (void)ExtractMediaProperties(&pairs->begin[i].format, &map, sources.begin[i], allocator);
    ZelVectorDestruct(&sources);
    ZelHashMapDestruct(&map);
}

/* ---- inbound: connections ---- */

static ZelConnection* ZelConnectionConstructFromScel(ZelConnection* connection, const ZelSharedPtr* scel,
                                          ZelTransportManager* manager, ZelAllocator* allocator)
{
    const char* type = Text_(ZelScelConnectionGetType(scel));
    const ConnectionType_* kind = NULL;
    // The texts in the table are distinct, so at most one row matches although the loop does not
    // stop at it.
    for (const ConnectionType_& t : kConnectionTypes_)
        if (ZelCStrCompareNoCase(type, t.text) == 0)
            kind = &t;
    if (kind == NULL)
        return NULL;
    const uint32_t* id = ZelScelConnectionGetId(scel);
    const uint32_t* profile = ZelScelConnectionGetProfile(scel);
    // An absent id becomes 0, and an absent or unknown profile code becomes AVP.
    if (ZelConnectionConstruct(connection, id != NULL ? *id : 0, kind->mediaType,
                               profile != NULL && *profile == SCEL_PROFILE_AVPF_ ? ZEL_CONNECTION_PROFILE_AVPF
                                                                                 : ZEL_CONNECTION_PROFILE_AVP,
                               allocator) == NULL)
        return NULL;
    // The connection exists from here on. Steps that fail clear ok, the optional parts after them
    // are skipped, and the end of the function destructs the connection.
    bool ok = true;
    if (const ZelSharedPtr* srtp = ZelScelConnectionGetSrtp(scel))
    {
        ZelMasterKeyList keys;
        ZelMasterKeyListConstructFromScel(&keys, srtp, allocator);
        // The local list is destructed whether or not the connection accepted the keys.
        ok = ZelConnectionSetMasterKeys(connection, &keys);
        ZelMasterKeyListDestruct(&keys);
    }
    const ZelVector<ZelSharedPtr>* components = ZelScelConnectionGetComponent(scel);
    if (ok && components != NULL)
        ok = ZelVectorReserve(&connection->components, ZelVectorSize(components));
    for (const ZelSharedPtr* c = components ? components->begin : NULL; ok && components && c != components->end;
         ++c)
    {
        ZelConnectionComponent component;
        // A component that does not translate, such as one with an unknown type, is skipped. A
        // failed append is different: it ends the loop and drops the connection.
        if (ZelConnectionComponentConstructFromScel(&component, c, manager, allocator) == NULL)
            continue;
        ok = ZelVectorPushBack(&connection->components, &component);
        ZelConnectionComponentDestruct(&component);
    }
    if (const ZelVector<ZelSharedPtr>* receive = ZelScelConnectionGetReceiveMedia(scel); ok && receive != NULL)
    {
        ZelVector<ZelConnectionPayloadType> pairs;
        // Left empty, as the translation below requires.
        ZelVectorConstructDefault(&pairs, allocator);
        ZelReceiveMediaConstructFromScel(&pairs, kind->receiveMediaType, receive, allocator);
        ok = ZelConnectionSetPayloadTypes(connection, &pairs);
        ZelVectorDestruct(&pairs);
    }
    if (const ZelVector<ZelSharedPtr>* feedback = ZelScelConnectionGetFeedbackMessages(scel); ok && feedback != NULL)
    {
        // Marks that a list was given even if it is empty or none of its messages translate, so an
        // empty list can be told from an absent one when the connection is written.
        connection->feedbackPresent = 1;
        AppendFeedback_(&connection->feedbackMessages, feedback, allocator);
    }
    if (const ZelVector<ZelSharedPtr>* headers = ZelScelConnectionGetExtHeaders(scel); ok && headers != NULL)
    {
        ZelVector<ZelExtensionHeaderDescription> list;
        ZelVectorConstructDefault(&list, allocator);
        for (const ZelSharedPtr* h = headers->begin; h != headers->end; ++h)
        {
            ZelExtensionHeaderDescription entry;
            // A header that does not translate is left out without failing the connection; failing
            // to hand over the finished list does fail it.
            if (!ZelRtpExtensionHeaderConstructFromScel(&entry, h, allocator))
                continue;
            ZelVectorPushBack(&list, &entry);
            ZelExtensionHeaderDescriptionDestruct(&entry);
        }
        ok = ZelConnectionSetExtensionHeaders(connection, &list);
        connection->ownExtensionHeadersWanted = 1;
        ZelVectorDestruct(&list);
    }
    if (const ZelString* username = ZelScelConnectionGetUsername(scel); ok && username != NULL)
    {
        ok = ZelStringAssign(&connection->iceUfrag, username) != NULL;
        // Set even if the assignment failed, which does no harm because the connection is then
        // destructed. The password below works the same way.
        connection->ufragPresent = 1;
    }
    if (const ZelString* password = ZelScelConnectionGetPassword(scel); ok && password != NULL)
    {
        ok = ZelStringAssign(&connection->icePassword, password) != NULL;
        connection->passwordPresent = 1;
    }
    const uint8_t* mux = ZelScelConnectionGetRtcpMux(scel);
    // An absent value means no multiplexing.
    connection->rtcpMux = mux != NULL && *mux ? 1 : 0;
    // Here an absent value keeps what construction set.
    if (const uint8_t* optional = ZelScelConnectionGetOptional(scel))
        connection->optional = *optional ? 1 : 0;
    if (!ok)
    {
        ZelConnectionDestruct(connection);
        return NULL;
    }
    return connection;
}

// Fails only when the description itself cannot be constructed. Connections, sources or info texts
// that cannot be translated or stored are dropped, so a caller that gets a description back may
// hold fewer entries than the element had.
ZelSessionDescription* ZelSessionDescriptionConstructFromScel(ZelSessionDescription* description,
                                                              const ZelSharedPtr* capabilities,
                                                              ZelTransportManager* manager,
                                                              ZelAllocator* allocator)
{
    if (ZelSessionDescriptionConstruct(description, allocator) == NULL)
        return NULL;
    if (const ZelVector<ZelSharedPtr>* connections = ZelScelCapabilitiesGetConnections(capabilities))
    {
        // The result is not checked, because the reservation is just a head start for the appends
        // that follow.
        ZelVectorReserve(&description->connections, ZelVectorSize(connections));
        for (const ZelSharedPtr* c = connections->begin; c != connections->end; ++c)
        {
            ZelConnection connection;
            if (ZelConnectionConstructFromScel(&connection, c, manager, allocator) == NULL)
                continue;
            ZelVectorPushBack(&description->connections, &connection);
            ZelConnectionDestruct(&connection);
        }
        // Means that the element had a connection list, not that anything in it translated.
        description->hasConnections = 1;
    }
    if (const ZelVector<ZelSharedPtr>* sources = ZelScelCapabilitiesGetSources(capabilities))
    {
        ZelVectorReserve(&description->sources, ZelVectorSize(sources));
        for (const ZelSharedPtr* s = sources->begin; s != sources->end; ++s)
        {
            ZelSource source;
            if (ZelSourceConstructFromProtocol(&source, s, allocator) == NULL)
                continue;
            ZelVectorPushBack(&description->sources, &source);
            ZelSourceDestruct(&source);
        }
    }
    // Set outside the test, so a description read without a source list is written back with an
    // empty one.
    description->hasSources = 1;
    if (const ZelSharedPtr* extensions = ZelScelCapabilitiesGetExtensions(capabilities))
    {
        const ZelVector<ZelSharedPtr>* items = ZelScelExtensionGetContent(extensions);
        if (items != NULL)
            ZelVectorReserve(&description->info, ZelVectorSize(items));
        for (const ZelSharedPtr* i = items ? items->begin : NULL; items && i != items->end; ++i)
        {
            const ZelSharedPtr* body = ZelScelExtensionContentGetBody(i);
            // Content without a body has no id to keep and is skipped.
            if (body == NULL)
                continue;
            ZelString id;
            // Just the id of the body goes into the description; a missing id is stored as an
            // empty text.
            if (ZelStringConstructCStr(&id, Text_(ZelScelBodyGetId(body)), allocator) == NULL)
                continue;
            ZelVectorPushBack(&description->info, &id);
            ZelStringDestruct(&id);
        }
        // Set whenever the extension element exists, even if it has no content.
        description->hasInfo = 1;
    }
    // An absent bandwidth keeps the value from construction.
    if (const uint32_t* bandwidth = ZelScelCapabilitiesGetBandwidth(capabilities))
        description->bandwidth = (int32_t)*bandwidth;
    // Applies to all descriptions read here; no part of the element influences it.
    description->showOnRequest = 1;
    const uint8_t* iceRestart = ZelScelCapabilitiesGetIceRestartSupported(capabilities);
    description->iceRestartSupported = iceRestart != NULL && *iceRestart ? 1 : 0;
    return description;
}

/* ---- outbound ---- */

static ZelBool ZelScelFeedbackMessageConstructFromGeneric(ZelSharedPtr* scel, const ZelFeedbackMessage* message, ZelAllocator* allocator)
{
    // Until this succeeds there is no element, so the first return releases nothing. Failures
    // further down have to destruct it.
    if (ZelScelFeedbackMessageConstructCStr(scel, ZelStringCStr(&message->type), allocator) == NULL)
        return ZEL_FALSE;
    HandleVector_ attributes(allocator);
    bool ok = true;
    // Stricter than reading: a parameter that cannot be turned into a property fails the whole
    // message instead of being skipped.
    for (const ZelStringPair* p = message->parameters.begin; ok && p != message->parameters.end; ++p)
        ok = PushHandle_(&attributes.v, [&](ZelSharedPtr* property) {
            return ZelProtocolPropertyConstructCStr(property, ZelStringCStr(&p->first), ZelStringCStr(&p->second),
                                                    allocator) != NULL;
        });
    if (ok && ZelScelFeedbackMessageSetAttributes(scel, &attributes.v) != NULL)
        return ZEL_TRUE;
    ZelSharedPtrDestruct(scel);
    return ZEL_FALSE;
}

/* Every message that translates, in order. */
static void FeedbackListToScel_(ZelVector<ZelSharedPtr>* out, const ZelVector<ZelFeedbackMessage>* list,
                                ZelAllocator* allocator)
{
    // PushHandle_'s result is ignored on purpose here, which leaves a failed message out and goes
    // on with the next.
    for (const ZelFeedbackMessage* f = list->begin; f != list->end; ++f)
        PushHandle_(out, [&](ZelSharedPtr* scel) { return ZelScelFeedbackMessageConstructFromGeneric(scel, f, allocator); });
}

// Encodes the salt and key bytes as Base64 text, builds the element from them and then adds the
// optional values. Returns false with the element released when any step fails.
static ZelBool ZelScelMasterKeyConstructFromGeneric(ZelSharedPtr* scel, const ZelMasterKey* key, ZelAllocator* allocator)
{
    ZelString salt, bytes;
    ZelStringConstructDefault(&salt, allocator);
    ZelStringConstructDefault(&bytes, allocator);
    bool ok = ZelBase64EncodeAppend(key->salt.data, ZelStringLength(&key->salt), &salt, ZEL_FALSE) &&
              ZelBase64EncodeAppend(key->key.data, ZelStringLength(&key->key), &bytes, ZEL_FALSE) &&
              ZelScelMasterKeyConstruct(scel, &salt, &bytes, allocator) != NULL;
    // The encoded texts reveal the key as much as the raw bytes do, so they are cleared too,
    // before the result is examined.
    Wipe_(&salt);
    Wipe_(&bytes);
    ZelStringDestruct(&salt);
    ZelStringDestruct(&bytes);
    if (!ok)
        return ZEL_FALSE;
    if (key->mkiPresent)
    {
        // Holds the MKI element while it is handed to the key, and releases this handle at the end
        // of the block on both outcomes.
        Handle_ group;
        ok = ZelScelMasterKeyMkiConstruct(&group.h, &key->mki, key->mkiLength, allocator) != NULL &&
             ZelScelMasterKeySetMkiGroup(scel, &group.h) != NULL;
    }
    // Zero means not set and is left out. The reader turns an absent value into 0, so the round
    // trip agrees.
    if (ok && key->keyDerivationRate != 0)
        ok = ZelScelMasterKeySetKeyDerivationRate(scel, key->keyDerivationRate) != NULL;
    if (ok && key->windowSizeHint != 0)
        ok = ZelScelMasterKeySetReplayWindowSize(scel, key->windowSizeHint) != NULL;
    /* The element holds 32 bits: a longer lifetime is cut to the most it can say, so the key is
       changed earlier rather than later. */
    if (ok && key->lifetime != 0)
        ok = ZelScelMasterKeySetLifeTime(scel, key->lifetime > UINT32_MAX ? UINT32_MAX : (uint32_t)key->lifetime) !=
             NULL;
    if (!ok)
        ZelSharedPtrDestruct(scel);
    return ok;
}

static ZelBool ZelScelSrtpConstructFromGeneric(ZelSharedPtr* scel, const ZelMasterKeyList* keys, ZelAllocator* allocator)
{
    if (ZelScelSrtpConstruct(scel, allocator) == NULL)
        return ZEL_FALSE;
    // No key list still gives a valid element, just without keys.
    if (keys == NULL)
        return ZEL_TRUE;
    HandleVector_ list(allocator);
    // A key that fails to translate is left out; only failing to set the finished list fails the
    // element.
    for (const ZelMasterKey* k = keys->keys.begin; k != keys->keys.end; ++k)
        PushHandle_(&list.v, [&](ZelSharedPtr* key) { return ZelScelMasterKeyConstructFromGeneric(key, k, allocator); });
    if (ZelScelSrtpSetKeys(scel, &list.v) != NULL)
        return ZEL_TRUE;
    ZelSharedPtrDestruct(scel);
    return ZEL_FALSE;
}

static ZelBool ZelScelAddressConstructFromGeneric(ZelSharedPtr* scel, const ZelTransportAddress* address, ZelAllocator* allocator)
{
    char text[ADDRESS_TEXT_SIZE_];
    // The returned length leaves out the terminator, so a text of 255 characters fits and one of
    // 256 is refused. Nothing has been constructed yet.
    if (ZelTransportAddressGetAddressAsStr(address, text, sizeof text) >= sizeof text)
        return ZEL_FALSE;
    if (ZelScelAddressConstructCStr(scel, text, allocator) == NULL)
        return ZEL_FALSE;
    // An address without a transport is written without the name, though the inbound side refuses
    // such an address.
    bool ok = address->transport == NULL ||
              ZelScelAddressSetTransportCStr(scel, ZelTransportGetAddressType(address->transport)) != NULL;
    if (ok && (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION))
        ok = ZelScelAddressSetFoundation(scel, &address->foundation) != NULL;
    if (ok && (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY))
        ok = ZelScelAddressSetPriority(scel, address->priority) != NULL;
    if (ok && (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE))
    {
        // Types 1 to 4 map to table indexes 0 to 3, so 2 is written as "srflx". Any other value
        // sends a placeholder text, which the inbound side refuses because it is not in the table.
        int32_t t = address->addressType;
        ok = ZelScelAddressSetTypeCStr(scel, t >= 1 && t <= 4 ? kCandidateTypes_[t - 1]
                                                              : "xxx-invalid-transport-address-type") != NULL;
    }
    if (ok && (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS))
    {
        // The buffer can be reused because the address text was handed to the constructor above.
        // The size test is the same one.
        ok = ZelSocketAddressFormatCStr(&address->relatedAddress, text, sizeof text) < sizeof text &&
             ZelScelAddressSetRelatedCStr(scel, text) != NULL;
    }
    if (ok && (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE))
    {
        // Undoes the offset added when reading. A result outside 0 to 2 fails the address instead
        // of writing an unknown code.
        int32_t mode = address->connectionMode - ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        ok = mode >= SCEL_MODE_ACTIVE_ && mode <= SCEL_MODE_SIMULTANEOUS_OPEN_ &&
             ZelScelAddressSetConnectionMode(scel, (uint32_t)mode) != NULL;
    }
    // Only a set flag is written; a cleared one is expressed by leaving the value out.
    if (ok && (address->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG))
        ok = ZelScelAddressSetDefaultAddr(scel, 1) != NULL;
    if (!ok)
        ZelSharedPtrDestruct(scel);
    return ok;
}

static ZelBool ZelScelAuthenticationConstructFromGeneric(ZelSharedPtr* scel, const ZelComponentAuthentication* a,
                                                         ZelAllocator* allocator)
{
    if (ZelScelAuthenticationConstruct(scel, &a->algorithm, allocator) == NULL)
        return ZEL_FALSE;
    // Each optional value is either not set or must be stored. The first setter that fails ends
    // the chain, and the element is destructed below. A key or tag length of 0 counts as not set.
    if ((!a->modePresent || ZelScelAuthenticationSetMode(scel, &a->mode) != NULL) &&
        (a->keyLength == 0 || ZelScelAuthenticationSetKeyLength(scel, a->keyLength) != NULL) &&
        (a->tagLength == 0 || ZelScelAuthenticationSetTagLength(scel, a->tagLength) != NULL))
        return ZEL_TRUE;
    ZelSharedPtrDestruct(scel);
    return ZEL_FALSE;
}

static ZelBool ZelScelEncryptionConstructFromGeneric(ZelSharedPtr* scel, const ZelComponentEncryption* e,
                                                     ZelAllocator* allocator)
{
    if (ZelScelEncryptionConstruct(scel, &e->algorithm, allocator) == NULL)
        return ZEL_FALSE;
    // The same rule as for authentication: values that are not set are passed over, and a failed
    // setter falls through to the destruct.
    if ((!e->modePresent || ZelScelEncryptionSetMode(scel, &e->mode) != NULL) &&
        (e->keyLength == 0 || ZelScelEncryptionSetKeyLength(scel, e->keyLength) != NULL))
        return ZEL_TRUE;
    ZelSharedPtrDestruct(scel);
    return ZEL_FALSE;
}

static ZelBool ZelScelComponentConstructFromGeneric(ZelSharedPtr* scel, const ZelConnectionComponent* component, ZelAllocator* allocator)
{
    // The id is checked first because it indexes a table of two names.
    if (component->id > ZEL_CONNECTION_COMPONENT_RTCP ||
        ZelScelComponentConstructCStr(scel, kComponentTypes_[component->id], allocator) == NULL)
        return ZEL_FALSE;
    bool ok = true;
    if (component->authentication != NULL)
    {
        // The block ends before the next suite is built, so each suite has its own handle,
        // released whether or not the component took it.
        Handle_ h;
        ok = ZelScelAuthenticationConstructFromGeneric(&h.h, component->authentication, allocator) &&
             ZelScelComponentSetAuthentication(scel, &h.h) != NULL;
    }
    if (ok && component->encryption != NULL)
    {
        Handle_ h;
        ok = ZelScelEncryptionConstructFromGeneric(&h.h, component->encryption, allocator) &&
             ZelScelComponentSetEncryption(scel, &h.h) != NULL;
    }
    if (ok)
    {
        HandleVector_ addresses(allocator);
        // Candidates that cannot be written, for example because their text is too long, are
        // dropped from the list without failing the component.
        for (const ZelTransportAddress* a = component->candidates.begin; a != component->candidates.end; ++a)
            PushHandle_(&addresses.v, [&](ZelSharedPtr* address) { return ZelScelAddressConstructFromGeneric(address, a, allocator); });
        // Set even when the list is empty, so the component always carries an address list.
        ok = ZelScelComponentSetAddress(scel, &addresses.v) != NULL;
    }
    if (!ok)
        ZelSharedPtrDestruct(scel);
    return ok;
}

// Writes one payload type. The number comes from the payload pair, and the connection is needed
// for its index from format to number, which turns associated formats back into payload numbers.
static ZelBool ZelScelMediaConstructFromGeneric(ZelSharedPtr* scel, const ZelSharedPtr* format, const ZelConnection* connection,
                            uint32_t number, ZelAllocator* allocator)
{
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(format);
    if (ZelScelMediaConstruct(scel, number, &media->encodingName, allocator) == NULL)
        return ZEL_FALSE;
    // The lookup takes a non-const index, hence the cast.
    ZelHashMap_ZelMediaInt* index = const_cast<ZelHashMap_ZelMediaInt*>(&connection->formatToNumber);
    bool ok = ZelScelMediaSetTypeCStr(scel, MediaTypeName_(media->mediaType)) != NULL;
    const char* name = ZelStringCStr(&media->encodingName);
    // Associations are written for two names only: "red" lists them all as bindings and "rtx"
    // writes the first as its apt. Media with other names lose theirs here.
    if (ok && ZelCStrCompareNoCase(name, "red") == 0)
    {
        ZelVector<uint32_t> bindings;
        ZelVectorConstructDefault(&bindings, allocator);
        for (const ZelSharedPtr* a = media->associatedFormats.begin; ok && a != media->associatedFormats.end; ++a)
        {
            // An associated format that is not among the connection's numbers is logged and
            // skipped. Running out of storage, by contrast, fails the media.
            const uint32_t* pt = ZelHashMap_ZelMediaIntFind(index, a);
            if (pt == NULL)
                LOG_(ZEL_LOGLEVEL_ERROR, "Binding not found: %s",
                     ZelStringCStr(&ZelSharedPtr_ZelMediaGet(a)->encodingName));
            else
                ok = ZelVectorPushBack(&bindings, pt);
        }
        // With ok already false the setter is not called, but the vector is destructed in either
        // case.
        ok = ok && ZelScelMediaSetBindings(scel, &bindings) != NULL;
        ZelVectorDestruct(&bindings);
    }
    if (ok)
    {
        HandleVector_ feedback(allocator);
        FeedbackListToScel_(&feedback.v, &media->feedbackMessages, allocator);
        ok = ZelScelMediaSetFeedbackMessages(scel, &feedback.v) != NULL;
    }
    if (ok)
    {
        HandleVector_ properties(allocator);
        // As with feedback attributes, one parameter that cannot be converted fails the media.
        for (const ZelStringPair* p = media->parameters.begin; ok && p != media->parameters.end; ++p)
            ok = PushHandle_(&properties.v, [&](ZelSharedPtr* property) {
                return ZelProtocolPropertyConstructCStr(property, ZelStringCStr(&p->first),
                                                        ZelStringCStr(&p->second), allocator) != NULL;
            });
        ok = ok && ZelScelMediaSetProperties(scel, &properties.v) != NULL;
    }
    if (ok && media->clockRate != 0)
        ok = ZelScelMediaSetClockRate(scel, media->clockRate) != NULL;
    // 0 and 1 channels are not written, so a single channel is implied by the absence of the
    // value.
    if (ok && media->channels > 1)
        ok = ZelScelMediaSetChannels(scel, media->channels) != NULL;
    if (ok && ZelCStrCompareNoCase(name, "rtx") == 0 && ZelVectorSize(&media->associatedFormats) > 0)
    {
        // An associated format without a number leaves the apt out. Unlike the "red" case this is
        // not logged.
        if (const uint32_t* pt = ZelHashMap_ZelMediaIntFind(index, media->associatedFormats.begin))
            ok = ZelScelMediaSetApt(scel, *pt) != NULL;
    }
    if (!ok)
        ZelSharedPtrDestruct(scel);
    return ok;
}

static ZelBool ZelScelRtpExtensionHeaderConstructFromGeneric(ZelSharedPtr* scel,
                                                             const ZelExtensionHeaderDescription* e,
                                                             ZelAllocator* allocator)
{
    // The id is signed in the description and unsigned in the element; the inbound side makes the
    // opposite cast.
    if (ZelScelRtpExtensionHeaderConstruct(scel, &e->uri, (uint32_t)e->id, allocator) == NULL)
        return ZEL_FALSE;
    if (ZelScelRtpExtensionHeaderSetDirection(scel, DirectionToScel_(e->direction)) != NULL)
        return ZEL_TRUE;
    ZelSharedPtrDestruct(scel);
    return ZEL_FALSE;
}

/* Every pair that translates, in order. */
static void ZelScelReceiveMediaConstructFromGeneric(ZelVector<ZelSharedPtr>* out,
                                                    const ZelVector<ZelConnectionPayloadType>* list,
                                                    const ZelConnection* connection, ZelAllocator* allocator)
{
    // A pair that fails is skipped, and the order of the others is kept, so the payload types'
    // order survives translation.
    for (const ZelConnectionPayloadType* p = list->begin; p != list->end; ++p)
        PushHandle_(out, [&](ZelSharedPtr* m) {
            return ZelScelMediaConstructFromGeneric(m, &p->format, connection, p->number, allocator);
        });
}

static ZelBool ZelScelConnectionConstructFromGeneric(ZelSharedPtr* scel, const ZelConnection* connection, ZelAllocator* allocator)
{
    // The media type is written by name. Types without a name in kMediaTypes_ get the library's
    // name, which the inbound side may not find in its own table.
    if (ZelScelConnectionConstructCStr(scel, connection->id, MediaTypeName_(connection->mediaType),
                                       connection->profile == ZEL_CONNECTION_PROFILE_AVPF ? SCEL_PROFILE_AVPF_ : 0,
                                       allocator) == NULL)
        return ZEL_FALSE;
    bool ok = true;
    // Connections without a key list get no SRTP element at all, while an empty key list gives an
    // element without keys.
    if (connection->masterKeys != NULL)
    {
        Handle_ srtp;
        ok = ZelScelSrtpConstructFromGeneric(&srtp.h, connection->masterKeys, allocator) && ZelScelConnectionSetSrtp(scel, &srtp.h) != NULL;
    }
    if (ok)
    {
        // Components, and the receive media below, are set even when their lists are empty. The
        // optional lists after them are written only if their presence flag is set.
        HandleVector_ components(allocator);
        for (const ZelConnectionComponent* c = connection->components.begin; c != connection->components.end; ++c)
            PushHandle_(&components.v, [&](ZelSharedPtr* component) { return ZelScelComponentConstructFromGeneric(component, c, allocator); });
        ok = ZelScelConnectionSetComponent(scel, &components.v) != NULL;
    }
    if (ok)
    {
        HandleVector_ media(allocator);
        ZelScelReceiveMediaConstructFromGeneric(&media.v, &connection->payloadTypes, connection, allocator);
        ok = ZelScelConnectionSetReceiveMedia(scel, &media.v) != NULL;
    }
    // Pairs with the flag set on reading: a list that was given but empty is written as an empty
    // list and not left out.
    if (ok && connection->feedbackPresent)
    {
        HandleVector_ feedback(allocator);
        FeedbackListToScel_(&feedback.v, &connection->feedbackMessages, allocator);
        ok = ZelScelConnectionSetFeedbackMessages(scel, &feedback.v) != NULL;
    }
    if (ok && connection->extensionHeadersPresent)
    {
        HandleVector_ headers(allocator);
        for (const ZelExtensionHeaderDescription* e = connection->extensionHeaders.begin;
             e != connection->extensionHeaders.end; ++e)
            PushHandle_(&headers.v,
                        [&](ZelSharedPtr* h) { return ZelScelRtpExtensionHeaderConstructFromGeneric(h, e, allocator); });
        ok = ZelScelConnectionSetExtHeaders(scel, &headers.v) != NULL;
    }
    if (ok && connection->ufragPresent)
        ok = ZelScelConnectionSetUsername(scel, &connection->iceUfrag) != NULL;
    if (ok && connection->passwordPresent)
        ok = ZelScelConnectionSetPassword(scel, &connection->icePassword) != NULL;
    // Multiplexing and the optional mark are written only when set. The reader takes an absent
    // multiplexing value as 0.
    if (ok && connection->rtcpMux)
        ok = ZelScelConnectionSetRtcpMux(scel, 1) != NULL;
    if (ok && connection->optional)
        ok = ZelScelConnectionSetOptional(scel, 1) != NULL;
    // One failed setter is enough to lose the connection; the caller then leaves it out of the
    // capabilities and continues with the next.
    if (!ok)
        ZelSharedPtrDestruct(scel);
    return ok;
}

// Returns NULL only when the capabilities element cannot be constructed. Results of the setters
// are ignored, so a list that cannot be stored is missing from the element while the call still
// succeeds.
ZelSharedPtr* ZelScelCapabilitiesConstructFromGeneric(ZelSharedPtr* capabilities,
                                                      const ZelSessionDescription* description,
                                                      ZelAllocator* allocator)
{
    if (ZelScelCapabilitiesConstruct(capabilities, allocator) == NULL)
        return NULL;
    if (description->hasConnections)
    {
        HandleVector_ connections(allocator);
        // A connection that fails to translate is skipped here, so it does not stop the others.
        for (const ZelConnection* c = description->connections.begin; c != description->connections.end; ++c)
            PushHandle_(&connections.v, [&](ZelSharedPtr* h) { return ZelScelConnectionConstructFromGeneric(h, c, allocator); });
        ZelScelCapabilitiesSetConnections(capabilities, &connections.v);
    }
    if (description->hasSources)
    {
        HandleVector_ sources(allocator);
        for (const ZelSource* s = description->sources.begin; s != description->sources.end; ++s)
            PushHandle_(&sources.v,
                        [&](ZelSharedPtr* h) { return ZelProtocolSourceConstructFromSource(h, s, allocator) != NULL; });
        ZelScelCapabilitiesSetSources(capabilities, &sources.v);
    }
    if (description->hasInfo)
    {
        HandleVector_ items(allocator);
        for (const ZelString* s = description->info.begin; s != description->info.end; ++s)
            PushHandle_(&items.v, [&](ZelSharedPtr* item) {
                // The body lives in a handle of its own while it is wrapped in a content item. If
                // either construction fails, the text is skipped.
                Handle_ body;
                return ZelScelBodyConstructCStr(&body.h, "info", ZelStringCStr(s), allocator) != NULL &&
                       ZelScelExtensionContentConstructBody(item, &body.h, allocator) != NULL;
            });
        // Built from whatever items were collected, possibly none, so the info flag alone decides
        // whether an extension element is attempted.
        Handle_ extensions;
        if (ZelScelExtensionConstruct(&extensions.h, &items.v, allocator) != NULL)
            ZelScelCapabilitiesSetExtensions(capabilities, &extensions.h);
    }
    // Written even when it is 0, unlike the restart mark below, which is written only when set and
    // read as 0 when absent.
    ZelScelCapabilitiesSetBandwidth(capabilities, (uint32_t)description->bandwidth);
    if (description->iceRestartSupported)
        ZelScelCapabilitiesSetIceRestartSupported(capabilities, 1);
    return capabilities;
}
