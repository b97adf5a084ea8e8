/*
 * Holds the description of one media connection: its components with their optional encryption and
 * authentication suites, payload types, extension headers, feedback messages and master keys.
 * Types follow one pattern of construct, copy, assign and destruct, where a NULL or false result
 * reports failure and a failed construction releases what it had built. Payload types live in
 * three places, an ordered list and two hash maps for lookup by number and by format, and the
 * setters here fill them together. Optional parts are marked either by a NULL pointer or by a
 * separate presence flag, so an empty list can differ from no list.
 */
#include "Zel/Ice/ZelConnection.h"

#include "Zel/Os/ZelCStr.h"

#include <string.h>

/* Extension header descriptions. */

ZelExtensionHeaderDescription* ZelExtensionHeaderDescriptionConstruct(ZelExtensionHeaderDescription* description,
                                                                      const char* uri, int32_t id,
                                                                      ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&description->uri, uri, allocator) == NULL)
        return NULL;
    description->id = id;
    description->direction = ZEL_EXTENSION_DIRECTION_None;
    return description;
}

ZelExtensionHeaderDescription* ZelExtensionHeaderDescriptionConstructCopy(
    ZelExtensionHeaderDescription* description, const ZelExtensionHeaderDescription* source)
{
    if (ZelStringConstructCopy(&description->uri, &source->uri) == NULL)
        return NULL;
    description->id = source->id;
    description->direction = source->direction;
    return description;
}

// The string goes first because it is the step that can fail; if it does, the old id and direction
// are still in place.
ZelExtensionHeaderDescription* ZelExtensionHeaderDescriptionAssign(ZelExtensionHeaderDescription* description,
                                                                   const ZelExtensionHeaderDescription* source)
{
    if (ZelStringAssign(&description->uri, &source->uri) == NULL)
        return NULL;
    description->id = source->id;
    description->direction = source->direction;
    return description;
}

void ZelExtensionHeaderDescriptionDestruct(ZelExtensionHeaderDescription* description)
{
    ZelStringDestruct(&description->uri);
}

uint32_t ZelExtensionHeaderDescriptionGetDirection(const ZelExtensionHeaderDescription* description)
{
    return description->direction;
}

ZelBool ZelExtensionHeaderDescriptionSetDirection(ZelExtensionHeaderDescription* description, uint32_t direction)
{
    description->direction = direction;
    return ZEL_TRUE;
}

// Matches by URI alone and ignores case, so two entries with different ids or directions still
// count as the same extension.
ZelBool ZelVector_ZelExtensionHeaderDescriptionContainsUri(const ZelVector<ZelExtensionHeaderDescription>* list,
                                                           const ZelExtensionHeaderDescription* description)
{
    for (const ZelExtensionHeaderDescription* p = list->begin; p != list->end; ++p)
        if (ZelCStrCompareNoCase(ZelStringCStr(&p->uri), ZelStringCStr(&description->uri)) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Edits the list in place into an answer: entries whose URI is not supported are dropped, and
// one-way directions are mirrored because what one side sends the other receives. Ids stay as they
// were, and so does any direction other than the two one-way values. A failed erase stops midway,
// with earlier entries already mirrored.
ZelBool ZelVector_ZelExtensionHeaderDescriptionAnswer(ZelVector<ZelExtensionHeaderDescription>* list,
                                                      const ZelVector<ZelExtensionHeaderDescription>* supported)
{
    for (ZelExtensionHeaderDescription* p = list->begin; p != list->end;)
    {
        if (!ZelVector_ZelExtensionHeaderDescriptionContainsUri(supported, p))
        {
            if (ZelVectorErase(list, p) == NULL)
                return ZEL_FALSE;
            // The erase moves the following element into this position, so advancing here would
            // skip it. The end is read again on each pass because the list has shrunk.
            continue;
        }
        if (p->direction == ZEL_EXTENSION_DIRECTION_SendOnly)
            p->direction = ZEL_EXTENSION_DIRECTION_ReceiveOnly;
        else if (p->direction == ZEL_EXTENSION_DIRECTION_ReceiveOnly)
            p->direction = ZEL_EXTENSION_DIRECTION_SendOnly;
        ++p;
    }
    return ZEL_TRUE;
}

/* SRTP suites. */

ZelComponentAuthentication* ZelComponentAuthenticationConstruct(ZelComponentAuthentication* suite,
                                                                const char* algorithm, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&suite->algorithm, algorithm, allocator) == NULL)
        return NULL;
    // The mode starts empty with its presence flag at 0; a caller that names a mode later sets
    // both.
    ZelStringConstructDefault(&suite->mode, allocator);
    suite->keyLength = 0;
    suite->tagLength = 0;
    suite->modePresent = 0;
    suite->allocator = allocator;
    return suite;
}

ZelComponentAuthentication* ZelComponentAuthenticationConstructCopy(ZelComponentAuthentication* suite,
                                                                    const ZelComponentAuthentication* source)
{
    if (ZelStringConstructCopy(&suite->algorithm, &source->algorithm) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&suite->mode, &source->mode) == NULL)
    {
        // The caller gets NULL and will not destruct this object, so the string already copied has
        // to be released here.
        ZelStringDestruct(&suite->algorithm);
        return NULL;
    }
    suite->keyLength = source->keyLength;
    suite->tagLength = source->tagLength;
    suite->modePresent = source->modePresent;
    suite->allocator = source->allocator;
    return suite;
}

// Replaces the contents but keeps the suite's own allocator. The lengths and the presence flag are
// written after both strings have been assigned.
ZelComponentAuthentication* ZelComponentAuthenticationAssign(ZelComponentAuthentication* suite,
                                                             const ZelComponentAuthentication* source)
{
    if (ZelStringAssign(&suite->algorithm, &source->algorithm) == NULL ||
        ZelStringAssign(&suite->mode, &source->mode) == NULL)
        return NULL;
    suite->keyLength = source->keyLength;
    suite->tagLength = source->tagLength;
    suite->modePresent = source->modePresent;
    return suite;
}

void ZelComponentAuthenticationDestruct(ZelComponentAuthentication* suite)
{
    ZelStringDestruct(&suite->mode);
    ZelStringDestruct(&suite->algorithm);
}

ZelComponentEncryption* ZelComponentEncryptionConstruct(ZelComponentEncryption* suite, const char* algorithm,
                                                        ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&suite->algorithm, algorithm, allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&suite->mode, allocator);
    suite->modePresent = 0;
    suite->keyLength = 0;
    suite->allocator = allocator;
    return suite;
}

// Like the authentication copy, this either builds both strings or leaves nothing to release. The
// copy takes over the source's allocator.
ZelComponentEncryption* ZelComponentEncryptionConstructCopy(ZelComponentEncryption* suite,
                                                            const ZelComponentEncryption* source)
{
    if (ZelStringConstructCopy(&suite->algorithm, &source->algorithm) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&suite->mode, &source->mode) == NULL)
    {
        ZelStringDestruct(&suite->algorithm);
        return NULL;
    }
    suite->modePresent = source->modePresent;
    suite->keyLength = source->keyLength;
    suite->allocator = source->allocator;
    return suite;
}

// The allocator is not copied, so the suite keeps the one it was constructed with.
ZelComponentEncryption* ZelComponentEncryptionAssign(ZelComponentEncryption* suite,
                                                     const ZelComponentEncryption* source)
{
    if (ZelStringAssign(&suite->algorithm, &source->algorithm) == NULL ||
        ZelStringAssign(&suite->mode, &source->mode) == NULL)
        return NULL;
    suite->modePresent = source->modePresent;
    suite->keyLength = source->keyLength;
    return suite;
}

void ZelComponentEncryptionDestruct(ZelComponentEncryption* suite)
{
    ZelStringDestruct(&suite->mode);
    ZelStringDestruct(&suite->algorithm);
}

/* An owned optional suite: copy it from the allocator, or NULL for none. */
template <typename T, T* (*Copy)(T*, const T*)>
static ZelBool CopySuite_(T** target, const T* source, ZelAllocator* allocator)
{
    *target = NULL;
    // No source is a valid state and counts as success, so a false result from here means that
    // memory or a copy failed. The target was set to NULL first, which holds on every failing path
    // too.
    if (source == NULL)
        return ZEL_TRUE;
    T* suite = ZelAllocatorNew_<T>(allocator);
    if (suite == NULL)
        return ZEL_FALSE;
    if (Copy(suite, source) == NULL)
    {
        // The copy functions undo their own partial work, so just the raw block is returned here;
        // destructing the suite as well would release its strings twice.
        ZelAllocatorDeallocate(allocator, suite, sizeof(T));
        return ZEL_FALSE;
    }
    *target = suite;
    return ZEL_TRUE;
}

// Does nothing for an absent suite and leaves the pointer NULL, so error paths and destructors can
// call it without testing first. The allocator must be the one the suite's block came from.
template <typename T, void (*Destruct)(T*)>
static void FreeSuite_(T** suite, ZelAllocator* allocator)
{
    if (*suite == NULL)
        return;
    Destruct(*suite);
    ZelAllocatorDeallocate(allocator, *suite, sizeof(T));
    *suite = NULL;
}

/* Makes an owned optional suite match the source: assigned, created or freed. */
template <typename T, T* (*Copy)(T*, const T*), T* (*Assign)(T*, const T*), void (*Destruct)(T*)>
static ZelBool MatchSuite_(T** target, const T* source, ZelAllocator* allocator)
{
    // Four cases meet here: no source frees whatever the target had, two suites are assigned in
    // place, a source alone is copied into a new block, and two NULLs change nothing.
    if (source == NULL)
    {
        FreeSuite_<T, Destruct>(target, allocator);
        return ZEL_TRUE;
    }
    if (*target != NULL)
        return Assign(*target, source) != NULL;
    return CopySuite_<T, Copy>(target, source, allocator);
}

// Each macro expands to two template arguments, the suite type and its copy function. They fill
// the whole list of CopySuite_ and the first two of the four that MatchSuite_ takes.
#define AUTH_ ZelComponentAuthentication, ZelComponentAuthenticationConstructCopy
#define ENC_ ZelComponentEncryption, ZelComponentEncryptionConstructCopy

// The candidate list may be NULL, which gives a component with no candidates. Both suites start
// absent and are created later by the two setters.
ZelConnectionComponent* ZelConnectionComponentConstruct(ZelConnectionComponent* component, uint32_t id,
                                                        const ZelVector<ZelTransportAddress>* candidates,
                                                        ZelAllocator* allocator)
{
    ZelVectorConstructEmpty(&component->candidates, allocator);
    if (candidates != NULL &&
        !ZelVectorInsertRange(&component->candidates, component->candidates.end, candidates->begin, candidates->end))
    {
        ZelVectorDestruct(&component->candidates);
        return NULL;
    }
    component->id = id;
    component->authentication = NULL;
    component->encryption = NULL;
    component->allocator = allocator;
    return component;
}

// Expects raw memory: CopySuite_ writes each suite pointer before anything reads it. Everything is
// taken from the source's allocator, and a failing step releases the earlier ones in reverse
// order.
ZelConnectionComponent* ZelConnectionComponentConstructCopy(ZelConnectionComponent* component,
                                                            const ZelConnectionComponent* source)
{
    ZelAllocator* allocator = source->allocator;
    if (!CopySuite_<AUTH_>(&component->authentication, source->authentication, allocator))
        return NULL;
    if (!CopySuite_<ENC_>(&component->encryption, source->encryption, allocator))
    {
        FreeSuite_<ZelComponentAuthentication, ZelComponentAuthenticationDestruct>(&component->authentication,
                                                                                   allocator);
        return NULL;
    }
    if (ZelVectorConstructCopy(&component->candidates, &source->candidates) == NULL)
    {
        FreeSuite_<ZelComponentEncryption, ZelComponentEncryptionDestruct>(&component->encryption, allocator);
        FreeSuite_<ZelComponentAuthentication, ZelComponentAuthenticationDestruct>(&component->authentication,
                                                                                   allocator);
        return NULL;
    }
    component->id = source->id;
    component->allocator = allocator;
    return component;
}

ZelConnectionComponent* ZelConnectionComponentAssign(ZelConnectionComponent* component,
                                                     const ZelConnectionComponent* source)
{
    // Without this test, the suites and candidates would be assigned from themselves.
    if (component == source)
        return component;
    component->id = source->id;
    // New suites come from this component's allocator, not the source's, because its destructor
    // hands them back there. After a failure the component may hold a mix of old and new parts,
    // but every pointer is still owned and can be destructed.
    if (!MatchSuite_<AUTH_, ZelComponentAuthenticationAssign, ZelComponentAuthenticationDestruct>(
            &component->authentication, source->authentication, component->allocator) ||
        !MatchSuite_<ENC_, ZelComponentEncryptionAssign, ZelComponentEncryptionDestruct>(
            &component->encryption, source->encryption, component->allocator) ||
        ZelVectorAssign(&component->candidates, &source->candidates) == NULL)
        return NULL;
    return component;
}

void ZelConnectionComponentDestruct(ZelConnectionComponent* component)
{
    ZelVectorDestruct(&component->candidates);
    FreeSuite_<ZelComponentEncryption, ZelComponentEncryptionDestruct>(&component->encryption, component->allocator);
    FreeSuite_<ZelComponentAuthentication, ZelComponentAuthenticationDestruct>(&component->authentication,
                                                                               component->allocator);
}

/* Creates the suite when absent, else renames it; then stores the mode when one is given. */
template <typename T, T* (*Construct)(T*, const char*, ZelAllocator*)>
static T* NameSuite_(T** suite, const char* algorithm, const char* mode, ZelAllocator* allocator)
{
    if (*suite == NULL)
    {
        T* made = ZelAllocatorNew_<T>(allocator);
        if (made == NULL)
            return NULL;
        // The caller's pointer is set only once construction has worked, so a failure leaves the
        // component with no suite instead of an unusable one.
        if (Construct(made, algorithm, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, made, sizeof(T));
            return NULL;
        }
        *suite = made;
    }
    else if (ZelStringAssignCStr(&(*suite)->algorithm, algorithm) == NULL)
        return NULL;
    // A NULL mode means no change: a suite that already has a mode keeps it along with its flag.
    // If storing the mode fails, the suite stays attached to the component and is freed with it.
    if (mode != NULL)
    {
        if (ZelStringAssignCStr(&(*suite)->mode, mode) == NULL)
            return NULL;
        (*suite)->modePresent = 1;
    }
    return *suite;
}

// Calling this again renames the existing suite and overwrites both lengths. The lengths are
// stored after the naming step, so a failure there leaves earlier lengths untouched.
ZelBool ZelConnectionComponentSetAuthentication(ZelConnectionComponent* component, const char* algorithm,
                                                const char* mode, uint32_t keyLength, uint32_t tagLength)
{
    ZelComponentAuthentication* suite =
        NameSuite_<ZelComponentAuthentication, ZelComponentAuthenticationConstruct>(
            &component->authentication, algorithm, mode, component->allocator);
    if (suite == NULL)
        return ZEL_FALSE;
    suite->keyLength = keyLength;
    suite->tagLength = tagLength;
    return ZEL_TRUE;
}

ZelBool ZelConnectionComponentSetEncryption(ZelConnectionComponent* component, const char* algorithm,
                                            const char* mode, uint32_t keyLength)
{
    ZelComponentEncryption* suite = NameSuite_<ZelComponentEncryption, ZelComponentEncryptionConstruct>(
        &component->encryption, algorithm, mode, component->allocator);
    if (suite == NULL)
        return ZEL_FALSE;
    suite->keyLength = keyLength;
    return ZEL_TRUE;
}

// Returns 0 when there is no encryption suite, which a caller cannot tell apart from a suite whose
// key length is 0.
uint32_t ZelConnectionComponentGetEncryptionKeyLength(const ZelConnectionComponent* component)
{
    return component->encryption != NULL ? component->encryption->keyLength : 0;
}

/* Master keys. */

static void WipeString_(ZelString* s)
{
    // Overwrites the characters before the string's memory is given back, so key material does not
    // linger in freed memory. The volatile pointer keeps the compiler from dropping writes that
    // nothing reads afterwards. A string with no data or zero capacity is not written to, only
    // destructed.
    if (s->data != NULL && s->capacity > 0)
    {
        volatile char* p = s->data;
        for (uint32_t i = 0; i < s->size; ++i)
            p[i] = 0;
    }
    ZelStringDestruct(s);
}

// Salt and key are held as strings but are binary, so their lengths are passed explicitly and also
// stored beside them. The MKI starts empty with its flag at 0, and the derivation rate, window
// hint and lifetime start at 0.
ZelMasterKey* ZelMasterKeyConstruct(ZelMasterKey* key, const uint8_t* salt, uint32_t saltLength,
                                    const uint8_t* keyBytes, uint32_t keyLength, ZelAllocator* allocator)
{
    if (ZelStringConstructCStrLen(&key->salt, (const char*)salt, saltLength, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(&key->key, (const char*)keyBytes, keyLength, allocator) == NULL)
    {
        // The salt is secret material as well, so the error path wipes it instead of just
        // destructing it.
        WipeString_(&key->salt);
        return NULL;
    }
    ZelStringConstructDefault(&key->mki, allocator);
    key->saltLength = saltLength;
    key->keyLength = keyLength;
    key->keyDerivationRate = 0;
    key->mkiPresent = 0;
    key->mkiLength = 0;
    key->windowSizeHint = 0;
    key->lifetime = 0;
    key->lifetimeDecimal = 0;
    key->allocator = allocator;
    return key;
}

// The length is stored as given and is not derived from the text. Flag and length change after the
// text has been stored, so a failure does not mark an MKI as present.
ZelBool ZelMasterKeySetMki(ZelMasterKey* key, const char* mki, uint32_t length)
{
    if (ZelStringAssignCStr(&key->mki, mki) == NULL)
        return ZEL_FALSE;
    key->mkiLength = length;
    key->mkiPresent = 1;
    return ZEL_TRUE;
}

// Shared by copy construction and assignment, so both carry the same set of numbers. A new plain
// field belongs here; the strings and the allocator are left to the callers.
static void CopyKeyNumbers_(ZelMasterKey* key, const ZelMasterKey* source)
{
    key->saltLength = source->saltLength;
    key->keyLength = source->keyLength;
    key->keyDerivationRate = source->keyDerivationRate;
    key->mkiPresent = source->mkiPresent;
    key->mkiLength = source->mkiLength;
    key->windowSizeHint = source->windowSizeHint;
    key->lifetime = source->lifetime;
    key->lifetimeDecimal = source->lifetimeDecimal;
}

ZelMasterKey* ZelMasterKeyConstructCopy(ZelMasterKey* key, const ZelMasterKey* source)
{
    if (ZelStringConstructCopy(&key->salt, &source->salt) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&key->key, &source->key) == NULL)
    {
        WipeString_(&key->salt);
        return NULL;
    }
    // From here on a failure has two secrets to clear, and both are wiped before returning.
    if (ZelStringConstructCopy(&key->mki, &source->mki) == NULL)
    {
        WipeString_(&key->key);
        WipeString_(&key->salt);
        return NULL;
    }
    CopyKeyNumbers_(key, source);
    key->allocator = source->allocator;
    return key;
}

// Numbers are copied after all three strings, so a failed assignment does not pair new lengths
// with a key that was not fully replaced.
ZelMasterKey* ZelMasterKeyAssign(ZelMasterKey* key, const ZelMasterKey* source)
{
    if (key == source)
        return key;
    if (ZelStringAssign(&key->salt, &source->salt) == NULL || ZelStringAssign(&key->key, &source->key) == NULL ||
        ZelStringAssign(&key->mki, &source->mki) == NULL)
        return NULL;
    CopyKeyNumbers_(key, source);
    return key;
}

void ZelMasterKeyDestruct(ZelMasterKey* key)
{
    WipeString_(&key->mki);
    WipeString_(&key->key);
    WipeString_(&key->salt);
}

ZelMasterKeyList* ZelMasterKeyListConstruct(ZelMasterKeyList* list, ZelAllocator* allocator)
{
    ZelVectorConstructEmpty(&list->keys, allocator);
    list->allocator = allocator;
    return list;
}

// The list object records the source's allocator, while the keys are copied by the vector.
ZelMasterKeyList* ZelMasterKeyListConstructCopy(ZelMasterKeyList* list, const ZelMasterKeyList* source)
{
    if (ZelVectorConstructCopy(&list->keys, &source->keys) == NULL)
        return NULL;
    list->allocator = source->allocator;
    return list;
}

ZelMasterKeyList* ZelMasterKeyListAssign(ZelMasterKeyList* list, const ZelMasterKeyList* source)
{
    return ZelVectorAssign(&list->keys, &source->keys) != NULL ? list : NULL;
}

void ZelMasterKeyListDestruct(ZelMasterKeyList* list)
{
    ZelVectorDestruct(&list->keys);
}

void ZelMasterKeyListClear(ZelMasterKeyList* list)
{
    ZelVectorClear(&list->keys);
}

ZelBool ZelMasterKeyListReserve(ZelMasterKeyList* list, size_t n)
{
    return ZelVectorReserve(&list->keys, n);
}

ZelBool ZelMasterKeyListPushBack(ZelMasterKeyList* list, const ZelMasterKey* key)
{
    return ZelVectorPushBack(&list->keys, key);
}

/* Payload-type entries. */

ZelConnectionPayloadType* ZelConnectionPayloadTypeConstructCopy(ZelConnectionPayloadType* entry,
                                                                const ZelConnectionPayloadType* source)
{
    entry->number = source->number;
    ZelSharedPtrConstructCopy(&entry->format, &source->format);
    return entry;
}

ZelConnectionPayloadType* ZelConnectionPayloadTypeAssign(ZelConnectionPayloadType* entry,
                                                         const ZelConnectionPayloadType* source)
{
    // The number is already replaced when the format assignment fails, so a NULL result can leave
    // the new number next to the old format.
    entry->number = source->number;
    return ZelSharedPtrAssign(&entry->format, &source->format) != NULL ? entry : NULL;
}

void ZelConnectionPayloadTypeDestruct(ZelConnectionPayloadType* entry)
{
    ZelSharedPtrDestruct(&entry->format);
}

/* Connections. */

static ZelBool ConstructMaps_(ZelConnection* connection, ZelAllocator* allocator)
{
    if (ZelHashMapConstruct(&connection->numberToFormat, ZelHashMapHashUint, 0, allocator, allocator) == NULL)
        return ZEL_FALSE;
    if (ZelHashMapConstruct(&connection->formatToNumber, ZelSharedPtr_ZelMediaHash, 0, allocator, allocator) == NULL)
    {
        ZelHashMapDestruct(&connection->numberToFormat);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelConnection* ZelConnectionConstruct(ZelConnection* connection, uint32_t id, uint32_t mediaType, int32_t profile,
                                      ZelAllocator* allocator)
{
    // The maps come first because they are the one step here that reports failure. Everything
    // after them starts empty or takes a plain value, so no later unwinding is needed.
    if (!ConstructMaps_(connection, allocator))
        return NULL;
    connection->id = id;
    connection->mediaType = mediaType;
    ZelStringConstructDefault(&connection->iceUfrag, allocator);
    ZelStringConstructDefault(&connection->icePassword, allocator);
    connection->profile = profile;
    ZelVectorConstructEmpty(&connection->components, allocator);
    ZelVectorConstructEmpty(&connection->payloadTypes, allocator);
    ZelVectorConstructEmpty(&connection->feedbackMessages, allocator);
    ZelVectorConstructEmpty(&connection->extensionHeaders, allocator);
    connection->masterKeys = NULL;
    connection->optional = 0;
    // Most flags start at 0; this one and RTCP multiplexing start switched on.
    connection->ownExtensionHeadersWanted = 1;
    connection->rtcpMux = 1;
    connection->extensionHeadersPresent = 0;
    connection->feedbackPresent = 0;
    connection->payloadTypesSet = 0;
    connection->ufragPresent = 0;
    connection->passwordPresent = 0;
    connection->rtcpMuxRequired = 0;
    connection->iceFlags = 0;
    connection->oldFeedback = 0;
    connection->transportKind = 0;
    connection->mode = 0;
    connection->allocator = allocator;
    return connection;
}

// Every plain member except the allocator, which must keep matching the memory this connection
// already owns. A field added to the connection and missed here would be lost in both copy and
// assignment.
static void CopyPlainFields_(ZelConnection* connection, const ZelConnection* source)
{
    connection->id = source->id;
    connection->mediaType = source->mediaType;
    connection->profile = source->profile;
    connection->optional = source->optional;
    connection->ownExtensionHeadersWanted = source->ownExtensionHeadersWanted;
    connection->rtcpMux = source->rtcpMux;
    connection->extensionHeadersPresent = source->extensionHeadersPresent;
    connection->feedbackPresent = source->feedbackPresent;
    connection->payloadTypesSet = source->payloadTypesSet;
    connection->ufragPresent = source->ufragPresent;
    connection->passwordPresent = source->passwordPresent;
    connection->rtcpMuxRequired = source->rtcpMuxRequired;
    connection->iceFlags = source->iceFlags;
    connection->oldFeedback = source->oldFeedback;
    connection->transportKind = source->transportKind;
    connection->mode = source->mode;
}

// The list is destructed before its block is returned, and the pointer is cleared so that a later
// call or the destructor finds nothing to free.
static void FreeMasterKeys_(ZelConnection* connection)
{
    if (connection->masterKeys == NULL)
        return;
    ZelMasterKeyListDestruct(connection->masterKeys);
    ZelAllocatorDeallocate(connection->allocator, connection->masterKeys, sizeof(ZelMasterKeyList));
    connection->masterKeys = NULL;
}

ZelConnection* ZelConnectionConstructCopy(ZelConnection* connection, const ZelConnection* source)
{
    /* Every member starts empty so that one destruct undoes a partial copy. */
    ZelAllocator* allocator = source->allocator;
    // Builds an empty but complete connection and then reuses assignment, so the rules for copying
    // members exist once.
    if (ZelConnectionConstruct(connection, source->id, source->mediaType, source->profile, allocator) == NULL)
        return NULL;
    if (ZelConnectionAssign(connection, source) == NULL)
    {
        ZelConnectionDestruct(connection);
        return NULL;
    }
    return connection;
}

ZelConnection* ZelConnectionAssign(ZelConnection* connection, const ZelConnection* source)
{
    if (connection == source)
        return connection;
    // Members that can fail are assigned first and the plain fields last. A failure in the middle
    // can therefore leave new contents under the old flags, and the connection should then be
    // assigned again or destructed.
    if (ZelStringAssign(&connection->iceUfrag, &source->iceUfrag) == NULL ||
        ZelStringAssign(&connection->icePassword, &source->icePassword) == NULL ||
        ZelVectorAssign(&connection->components, &source->components) == NULL ||
        ZelVectorAssign(&connection->payloadTypes, &source->payloadTypes) == NULL ||
        ZelHashMapAssign(&connection->numberToFormat, &source->numberToFormat) == NULL ||
        ZelHashMapAssign(&connection->formatToNumber, &source->formatToNumber) == NULL ||
        ZelVectorAssign(&connection->feedbackMessages, &source->feedbackMessages) == NULL ||
        ZelVectorAssign(&connection->extensionHeaders, &source->extensionHeaders) == NULL)
        return NULL;
    // No keys in the source must remove the ones held here; otherwise old keys would survive the
    // assignment.
    if (source->masterKeys == NULL)
        FreeMasterKeys_(connection);
    else if (!ZelConnectionSetMasterKeys(connection, source->masterKeys))
        return NULL;
    CopyPlainFields_(connection, source);
    return connection;
}

void ZelConnectionDestruct(ZelConnection* connection)
{
    FreeMasterKeys_(connection);
    ZelVectorDestruct(&connection->extensionHeaders);
    ZelVectorDestruct(&connection->feedbackMessages);
    ZelHashMapDestruct(&connection->formatToNumber);
    ZelHashMapDestruct(&connection->numberToFormat);
    ZelVectorDestruct(&connection->payloadTypes);
    ZelVectorDestruct(&connection->components);
    ZelStringDestruct(&connection->icePassword);
    ZelStringDestruct(&connection->iceUfrag);
}

// Gives the first component with this id, or NULL. The pointer leads into the vector's storage, so
// it must not be kept across changes to the component list.
ZelConnectionComponent* ZelConnectionGetComponent(ZelConnection* connection, uint32_t id)
{
    for (ZelConnectionComponent* c = connection->components.begin; c != connection->components.end; ++c)
        if (c->id == id)
            return c;
    return NULL;
}

// List and maps describe the same data and are emptied together, and the flag is reset with them.
// The setters use this both to start afresh and to roll back.
void ZelConnectionClearPayloadTypes(ZelConnection* connection)
{
    ZelVectorClear(&connection->payloadTypes);
    ZelHashMapClear(&connection->numberToFormat);
    ZelHashMapClear(&connection->formatToNumber);
    connection->payloadTypesSet = 0;
}

/* Both maps; the number map's result decides whether the format map is tried. */
static ZelBool InsertIntoMaps_(ZelConnection* connection, uint32_t number, const ZelSharedPtr* format,
                               ZelBool* numberTook, ZelBool* formatTook)
{
    ZelKeyValue<uint32_t, ZelSharedPtr> byNumber = {number, *format};
    auto first = ZelHashMapInsert(&connection->numberToFormat, &byNumber);
    // A NULL node means the insertion itself failed. A duplicate key is a different outcome: the
    // call succeeds and the second member says that nothing was added.
    if (first.first == NULL)
        return ZEL_FALSE;
    *numberTook = first.second;
    *formatTook = ZEL_FALSE;
    // When the number is taken, the format is left out of the reverse map. With 96 for A and then
    // 96 for B, B gets no entry, so a lookup of B cannot lead to a number that means A.
    if (!first.second)
        return ZEL_TRUE;
    ZelKeyValue<ZelSharedPtr, uint32_t> byFormat = {*format, number};
    auto second = ZelHashMapInsert(&connection->formatToNumber, &byFormat);
    if (second.first == NULL)
        return ZEL_FALSE;
    *formatTook = second.second;
    return ZEL_TRUE;
}

// Numbers the formats 1, 2, 3 and so on in list order, replacing whatever was set before. Formats
// must be distinct: for A, B, A the third entry gets number 3 but A already maps to 1, so
// everything is cleared and the call fails.
ZelBool ZelConnectionSetPayloadFormats(ZelConnection* connection, const ZelVector<ZelSharedPtr>* formats)
{
    ZelConnectionClearPayloadTypes(connection);
    uint32_t number = 1;
    for (const ZelSharedPtr* f = formats->begin; f != formats->end; ++f, ++number)
    {
        ZelConnectionPayloadType entry = {number, *f};
        ZelBool numberTook, formatTook;
        if (!ZelVectorPushBack(&connection->payloadTypes, &entry) ||
            !InsertIntoMaps_(connection, number, f, &numberTook, &formatTook) || !numberTook || !formatTook)
        {
            ZelConnectionClearPayloadTypes(connection);
            return ZEL_FALSE;
        }
    }
    // Set after the last entry, so an empty list also counts as set, while a rolled-back one does
    // not.
    connection->payloadTypesSet = 1;
    return ZEL_TRUE;
}

// Takes the numbers as given and, unlike the setter for plain formats, accepts duplicates: the
// list keeps every pair and in the maps the first one wins. With 96 for A and 97 for A, both
// numbers lead to A, but A leads to 96. The pairs must not be this connection's own list, since
// that is cleared first.
ZelBool ZelConnectionSetPayloadTypes(ZelConnection* connection, const ZelVector<ZelConnectionPayloadType>* pairs)
{
    ZelConnectionClearPayloadTypes(connection);
    if (ZelVectorAssign(&connection->payloadTypes, pairs) == NULL)
    {
        ZelConnectionClearPayloadTypes(connection);
        return ZEL_FALSE;
    }
    for (const ZelConnectionPayloadType* p = pairs->begin; p != pairs->end; ++p)
    {
        ZelBool numberTook, formatTook;
        if (!InsertIntoMaps_(connection, p->number, &p->format, &numberTook, &formatTook))
        {
            ZelConnectionClearPayloadTypes(connection);
            return ZEL_FALSE;
        }
    }
    connection->payloadTypesSet = 1;
    return ZEL_TRUE;
}

// Renumbers the existing list from a map of number to format, keeping the list's order. If the
// list holds A as 1 and B as 2, a map with 96 for A and 97 for B turns them into 96 and 97. Each
// listed format must be in the map, though the map may hold more. Failures do not roll back, so
// the maps and part of the list may already have changed.
ZelBool ZelConnectionSetPayloadTypeMap(ZelConnection* connection, const ZelMap_ZelMedia* map)
{
    if (ZelHashMapAssign(&connection->numberToFormat, map) == NULL)
        return ZEL_FALSE;
    ZelHashMapClear(&connection->formatToNumber);
    for (const ZelHashMapNode<uint32_t, ZelSharedPtr>* n = ZelHashMapBegin(map); n != ZelHashMapEnd(map); n = n->next)
    {
        ZelKeyValue<ZelSharedPtr, uint32_t> byFormat = {n->element.value, n->element.key};
        auto inserted = ZelHashMapInsert(&connection->formatToNumber, &byFormat);
        // A format under two numbers would make the reverse lookup ambiguous, so it is refused.
        if (inserted.first == NULL || !inserted.second)
            return ZEL_FALSE;
    }
    for (ZelConnectionPayloadType* p = connection->payloadTypes.begin; p != connection->payloadTypes.end; ++p)
    {
        const uint32_t* number = ZelHashMap_ZelMediaIntFind(&connection->formatToNumber, &p->format);
        if (number == NULL)
            return ZEL_FALSE;
        p->number = *number;
    }
    return ZEL_TRUE;
}

ZelBool ZelConnectionGetPayloadTypes(const ZelConnection* connection, ZelVector<ZelConnectionPayloadType>* out)
{
    return ZelVectorAssign(out, &connection->payloadTypes) != NULL;
}

ZelBool ZelConnectionGetPayloadFormats(const ZelConnection* connection, ZelVector<ZelSharedPtr>* out)
{
    // Old contents of the output are dropped first; if an append fails, the output holds the
    // formats copied so far.
    ZelVectorClear(out);
    for (const ZelConnectionPayloadType* p = connection->payloadTypes.begin; p != connection->payloadTypes.end; ++p)
        if (!ZelVectorPushBack(out, &p->format))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Order matters and numbers do not: A, B differs from B, A, while the same formats under other
// numbers are equal. The size test comes first because the loop checks just one of the two ends
// while stepping through both.
ZelBool ZelConnectionPayloadFormatsEqual(const ZelConnection* connection, const ZelVector<ZelSharedPtr>* formats)
{
    if (ZelVectorSize(&connection->payloadTypes) != ZelVectorSize(formats))
        return ZEL_FALSE;
    const ZelSharedPtr* f = formats->begin;
    for (const ZelConnectionPayloadType* p = connection->payloadTypes.begin; p != connection->payloadTypes.end;
         ++p, ++f)
        if (!ZelSharedPtr_ZelMediaEqual(&p->format, f))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Returns a pointer to the value inside the map's node, or NULL when the number is unknown, so
// writing through it changes the map.
ZelSharedPtr* ZelMap_ZelMediaFind(ZelMap_ZelMedia* map, uint32_t number)
{
    ZelHashMapNode<uint32_t, ZelSharedPtr>* n = ZelHashMapFind(map, &number);
    return n != ZelHashMapEnd(map) ? &n->element.value : NULL;
}

// The map is keyed by number, so finding a format means walking all nodes. If several numbers
// carry an equal format, the first in the map's order is returned; the constant stands for no
// match.
uint32_t ZelMap_ZelMediaFindPayloadType(const ZelMap_ZelMedia* map, const ZelSharedPtr* format)
{
    for (const ZelHashMapNode<uint32_t, ZelSharedPtr>* n = ZelHashMapBegin(map); n != ZelHashMapEnd(map); n = n->next)
        if (ZelSharedPtr_ZelMediaEqual(&n->element.value, format))
            return n->element.key;
    return ZEL_CONNECTION_NO_PAYLOAD_TYPE;
}

// The direct counterpart of the walk above, for callers that have the reverse map: one hash lookup
// by format.
uint32_t* ZelHashMap_ZelMediaIntFind(ZelHashMap_ZelMediaInt* map, const ZelSharedPtr* format)
{
    ZelHashMapNode<ZelSharedPtr, uint32_t>* n = ZelHashMapFind(map, format);
    return n != ZelHashMapEnd(map) ? &n->element.value : NULL;
}

// NULL means that no list was ever set, while a pointer to an empty list means that one was set
// without entries.
ZelVector<ZelExtensionHeaderDescription>* ZelConnectionGetExtensionHeaders(ZelConnection* connection)
{
    return connection->extensionHeadersPresent ? &connection->extensionHeaders : NULL;
}

ZelBool ZelConnectionSetExtensionHeaders(ZelConnection* connection,
                                         const ZelVector<ZelExtensionHeaderDescription>* list)
{
    if (ZelVectorAssign(&connection->extensionHeaders, list) == NULL)
        return ZEL_FALSE;
    connection->extensionHeadersPresent = 1;
    return ZEL_TRUE;
}

ZelFeedbackMessage* ZelConnectionFindFeedbackMessage(ZelConnection* connection, const char* type)
{
    // The flag decides before the list does: messages stored while it is 0 are not found.
    if (!connection->feedbackPresent)
        return NULL;
    for (ZelFeedbackMessage* m = connection->feedbackMessages.begin; m != connection->feedbackMessages.end; ++m)
        if (ZelStringEqualCStr(&m->type, type))
            return m;
    return NULL;
}

// The first of the two known names in list order decides, and other types are passed over. A list
// of "nack", "albr", "abafb" gives ALBR. Without feedback, or with neither name in the list, the
// answer is ABAFB.
uint32_t ZelConnectionGetBandwidthFeedbackKind(const ZelConnection* connection)
{
    if (!connection->feedbackPresent)
        return ZEL_CONNECTION_FEEDBACK_ABAFB;
    for (const ZelFeedbackMessage* m = connection->feedbackMessages.begin; m != connection->feedbackMessages.end; ++m)
    {
        if (ZelStringEqualCStr(&m->type, "abafb"))
            return ZEL_CONNECTION_FEEDBACK_ABAFB;
        if (ZelStringEqualCStr(&m->type, "albr"))
            return ZEL_CONNECTION_FEEDBACK_ALBR;
    }
    return ZEL_CONNECTION_FEEDBACK_ABAFB;
}

// Copies the list, so the caller keeps its own. An existing list is overwritten in place;
// otherwise a new one is filled completely before the connection points to it, so a failure leaves
// the connection without keys.
ZelBool ZelConnectionSetMasterKeys(ZelConnection* connection, const ZelMasterKeyList* list)
{
    if (connection->masterKeys != NULL)
        return ZelMasterKeyListAssign(connection->masterKeys, list) != NULL;
    ZelMasterKeyList* made = ZelAllocatorNew_<ZelMasterKeyList>(connection->allocator);
    if (made == NULL)
        return ZEL_FALSE;
    ZelMasterKeyListConstruct(made, connection->allocator);
    if (ZelMasterKeyListAssign(made, list) == NULL)
    {
        ZelMasterKeyListDestruct(made);
        ZelAllocatorDeallocate(connection->allocator, made, sizeof(ZelMasterKeyList));
        return ZEL_FALSE;
    }
    connection->masterKeys = made;
    return ZEL_TRUE;
}

// Reduces any profile value to one of two: AVPF stays, and everything else, unknown values
// included, becomes AVP.
int32_t ZelConnectionProfileNormalize(int32_t profile)
{
    return profile == ZEL_CONNECTION_PROFILE_AVPF ? ZEL_CONNECTION_PROFILE_AVPF : ZEL_CONNECTION_PROFILE_AVP;
}
