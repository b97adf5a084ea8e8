/*
 * Builds a reference-counted participant record and keeps its list of sources, its recording,
 * hidden and selectable flags and its two token slots. The handle is a shared pointer to the
 * record, and dropping the last reference runs the deleter, which tears the record down in reverse
 * order of construction. One mutex in the record guards the source list and the flags, and is also
 * passed to the slot functions that work on the tokens. Sources are built against the
 * participant's own handle, so the handle must exist before the first source does. Bulk removals
 * collect sources under the mutex and unregister them after it is released.
 */
#include "Zel/Client/ZelRemoteParticipant.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Os/ZelLog.h"

#include <new>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

// The const of the handle does not reach the record, which is why getters taking a const
// participant can still lock its mutex. The handle must hold a participant, since callers use the
// result unchecked.
static ZelRemoteParticipantImpl* Impl_(const ZelRemoteParticipant* participant)
{
    return static_cast<ZelRemoteParticipantImpl*>(participant->object);
}

/* ---- construction ---- */

enum
{
    // Stages of construction in the order they are reached. Each value means that its stage and
    // the earlier ones are complete, so Undo_ can compare with >=. A new stage must keep this
    // order.
    BUILT_LOCK_ = 1,
    BUILT_STRINGS_,
    BUILT_CONTACT_,
    BUILT_ALL_,
};

// Tears down from the last completed stage backwards. With built at BUILT_STRINGS_, for example,
// the first two blocks are skipped, then the strings and the lock are destroyed; with 0 nothing
// is. It leaves the record's memory to the caller.
static void Undo_(ZelRemoteParticipantImpl* p, int built)
{
    if (built >= BUILT_ALL_)
    {
        ZelSharedPtrDestruct(&p->ownerLink);
        ZelRemoteTokenSlotDestruct_(&p->mediaToken);
        ZelRemoteTokenSlotDestruct_(&p->participantToken);
        ZelVectorDestruct(&p->sources);
    }
    // Reaching the contact stage does not mean a contact was given, so hasContact decides whether
    // there is one to destroy.
    if (built >= BUILT_CONTACT_ && p->hasContact)
        ZelContactDestruct(&p->contact);
    if (built >= BUILT_STRINGS_)
    {
        ZelStringDestruct(&p->userId);
        ZelStringDestruct(&p->name);
        ZelStringDestruct(&p->id);
    }
    if (built >= BUILT_LOCK_)
        ZelMutexDestruct(&p->lock);
}

// Deleter of the shared pointer, called for a fully built record. The log line reads the name, so
// it has to come before Undo_ destroys the strings.
static void DeleteParticipant_(void* object, ZelAllocator* allocator)
{
    ZelRemoteParticipantImpl* p = static_cast<ZelRemoteParticipantImpl*>(object);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Destroying remote participant %s", ZelStringCStr(&p->name));
    Undo_(p, BUILT_ALL_);
    p->~ZelRemoteParticipantImpl();
    ZelAllocatorDeallocate(allocator, p, sizeof(ZelRemoteParticipantImpl));
}

// Builds all three strings or none. On failure it destroys what it made itself, because the
// caller's stage is then still BUILT_LOCK_ and Undo_ will not touch the strings.
static ZelBool ConstructStrings_(ZelRemoteParticipantImpl* p, const ZelString* id, const ZelString* name,
                                 const ZelString* userId, const ZelContact* contact, ZelAllocator* allocator)
{
    if (ZelStringConstructCopy(&p->id, id) == NULL)
        return ZEL_FALSE;
    // The name falls back from the given name to the contact's display name and then to the id.
    // With an empty name, no contact and id "7", the name becomes "7". The caller has already
    // refused an empty id, so there is always some text to show.
    const ZelString* shown = name;
    if (shown == NULL || ZelStringLength(shown) == 0)
        shown = contact != NULL ? ZelContactGetDisplayName(contact) : NULL;
    if (shown == NULL || ZelStringLength(shown) == 0)
        shown = id;
    if (ZelStringConstructCopy(&p->name, shown) == NULL)
    {
        ZelStringDestruct(&p->id);
        return ZEL_FALSE;
    }
    // An absent user id is kept as an empty string, so the member can always be destroyed;
    // ZelRemoteParticipantGetUserId turns it back into NULL.
    ZelString* made = userId != NULL ? ZelStringConstructCopy(&p->userId, userId)
                                     : ZelStringConstructDefault(&p->userId, allocator);
    if (made == NULL)
    {
        ZelStringDestruct(&p->name);
        ZelStringDestruct(&p->id);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Returns the handle once the record and all the given sources are in place, or NULL with nothing
// left for the caller to destroy. A missing or empty id is refused before anything is allocated.
// The contact and sources may be NULL.
ZelRemoteParticipant* ZelRemoteParticipantConstruct(ZelRemoteParticipant* handle, const ZelString* id,
                                                    const ZelString* name, const ZelString* userId,
                                                    const ZelContact* contact, ZelBool isLocal,
                                                    const ZelVector<ZelSource>* sources,
                                                    const ZelSharedPtr* ownerLink, ZelAllocator* allocator)
{
    if (id == NULL || ZelStringLength(id) == 0)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRemoteParticipantImpl));
    if (memory == NULL)
        return NULL;
    ZelRemoteParticipantImpl* p = new (memory) ZelRemoteParticipantImpl;
    // Advanced only after a stage has succeeded, so a jump to fail undoes exactly what exists.
    int built = 0;
    p->hasContact = 0;
    if (ZelMutexConstruct(&p->lock) == NULL)
        goto fail;
    built = BUILT_LOCK_;
    if (!ConstructStrings_(p, id, name, userId, contact, allocator))
        goto fail;
    built = BUILT_STRINGS_;
    if (contact != NULL)
    {
        // If this copy fails, built is still BUILT_STRINGS_, so Undo_ never looks at the half-made
        // contact.
        if (ZelContactConstructCopy(&p->contact, contact) == NULL)
            goto fail;
        p->hasContact = 1;
    }
    built = BUILT_CONTACT_;
    // The calls from here to BUILT_ALL_ are treated as unable to fail, so a single stage covers
    // them.
    ZelVectorConstructDefault(&p->sources, allocator);
    ZelRemoteTokenSlotConstruct_(&p->participantToken);
    ZelRemoteTokenSlotConstruct_(&p->mediaToken);
    ZelSharedPtrConstructCopy(&p->ownerLink, ownerLink);
    built = BUILT_ALL_;
    p->selectedGeneration = ZEL_REMOTE_PARTICIPANT_NOT_SELECTED;
    p->isLocal = isLocal ? 1 : 0;
    p->recording = 0;
    p->hidden = 0;
    p->selectable = 1;
    p->userData = NULL;
    p->allocator = allocator;
    // From here on the handle owns the record. Later failures must drop the handle rather than
    // jump to fail, or the record would be destroyed twice.
    if (ZelSharedPtrConstruct(handle, p, DeleteParticipant_, allocator) == NULL)
        goto fail;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Created remote participant: %s", ZelStringCStr(&p->name));
    if (sources != NULL)
        for (const ZelSource* d = sources->begin; d != sources->end; ++d)
        {
            ZelRemoteSource source;
            // Takes the handle as the source's participant, so this loop cannot run before the
            // shared pointer is built.
            if (ZelRemoteSourceConstruct(&source, d, handle, allocator) == NULL)
            {
                ZelVector_ZelRemoteSource made;
                ZelVectorConstructDefault(&made, allocator);
                // Sources added by earlier rounds have to be unregistered before the handle is
                // dropped; destroying the source list alone would not make that call.
                ZelRemoteParticipantRemoveAllSources(handle, &made);
                ZelVectorDestruct(&made);
                ZelSharedPtrDestruct(handle);
                return NULL;
            }
            ZelBool added = ZelRemoteParticipantAddSource(handle, &source);
            // The list holds its own reference by now, so the local one is dropped whether or not
            // the add succeeded.
            ZelSharedPtrDestruct(&source);
            if (!added)
            {
                ZelVector_ZelRemoteSource made;
                ZelVectorConstructDefault(&made, allocator);
                ZelRemoteParticipantRemoveAllSources(handle, &made);
                ZelVectorDestruct(&made);
                ZelSharedPtrDestruct(handle);
                return NULL;
            }
        }
    return handle;
fail:
    Undo_(p, built);
    p->~ZelRemoteParticipantImpl();
    ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRemoteParticipantImpl));
    return NULL;
}

/* ---- accessors ---- */

const ZelString* ZelRemoteParticipantGetId(const ZelRemoteParticipant* participant)
{
    // Points into the record, so it is valid only while a reference to the participant is held.
    // The same goes for the other getters that return pointers to strings or the contact.
    return &Impl_(participant)->id;
}

const char* ZelRemoteParticipantGetIdCStr(const ZelRemoteParticipant* participant)
{
    const char* text = ZelStringCStr(&Impl_(participant)->id);
    return text != NULL ? text : "";
}

const char* ZelRemoteParticipantGetNameCStr(const ZelRemoteParticipant* participant)
{
    const char* text = ZelStringCStr(&Impl_(participant)->name);
    return text != NULL ? text : "";
}

const ZelString* ZelRemoteParticipantGetUserId(const ZelRemoteParticipant* participant)
{
    const ZelString* userId = &Impl_(participant)->userId;
    // An empty user id counts as none, so callers need to test only for NULL.
    return ZelStringLength(userId) != 0 ? userId : NULL;
}

const ZelContact* ZelRemoteParticipantGetContact(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    return p->hasContact ? &p->contact : NULL;
}

ZelBool ZelRemoteParticipantIsLocal(const ZelRemoteParticipant* participant)
{
    // Read atomically, without the lock. After construction the flag is only ever raised here, by
    // ZelRemoteParticipantSetLocal_, and never cleared.
    return Impl_(participant)->isLocal.load();
}

void ZelRemoteParticipantSetLocal_(ZelRemoteParticipant* participant)
{
    Impl_(participant)->isLocal.store(1);
}

int32_t ZelRemoteParticipantGetSelectedGeneration(const ZelRemoteParticipant* participant)
{
    // Reads ZEL_REMOTE_PARTICIPANT_NOT_SELECTED until a generation has been set.
    return Impl_(participant)->selectedGeneration;
}

void ZelRemoteParticipantSetSelectedGeneration(ZelRemoteParticipant* participant, int32_t generation)
{
    Impl_(participant)->selectedGeneration = generation;
}

void ZelRemoteParticipantSetUserData(ZelRemoteParticipant* participant, void* userData)
{
    Impl_(participant)->userData = userData;
}

void* ZelRemoteParticipantGetUserData(const ZelRemoteParticipant* participant)
{
    return Impl_(participant)->userData;
}

ZelBool ZelRemoteParticipantIsRecording(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    return p->recording;
}

ZelBool ZelRemoteParticipantIsHidden(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    return p->hidden;
}

ZelBool ZelRemoteParticipantIsSelectable(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    return p->selectable;
}

/* Under the lock. */
static ZelBool SetFlags_(ZelRemoteParticipantImpl* p, ZelBool recording, ZelBool hidden, ZelBool selectable)
{
    // Brings the values to 0 or 1 before comparing, so a nonzero argument such as 2 against a
    // stored 1 does not count as a change.
    uint8_t r = recording ? 1 : 0, h = hidden ? 1 : 0, s = selectable ? 1 : 0;
    // Has to be worked out before the stores below overwrite the old values.
    ZelBool changed = p->recording != r || p->hidden != h || p->selectable != s;
    p->recording = r;
    p->hidden = h;
    p->selectable = s;
    return changed;
}

// Sets the three flags as one step under the lock and returns true only if at least one of them
// differs from before.
ZelBool ZelRemoteParticipantSetFlags(ZelRemoteParticipant* participant, ZelBool recording, ZelBool hidden,
                                     ZelBool selectable)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    return SetFlags_(p, recording, hidden, selectable);
}

/* ---- sources ---- */

ZelBool ZelRemoteParticipantAddSource(ZelRemoteParticipant* participant, const ZelRemoteSource* source)
{
    // Appends without looking for a source of the same id; ZelRemoteParticipantAddSourceIfNew is
    // the one that checks.
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    return ZelVectorPushBack(&p->sources, source);
}

// Appends to whatever out already holds, so the caller can walk the sources without the lock. On
// failure the entries copied so far stay in out, and the caller still has to destroy it.
ZelBool ZelRemoteParticipantGetSources(const ZelRemoteParticipant* participant, ZelVector_ZelRemoteSource* out)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    for (ZelRemoteSource* s = p->sources.begin; s != p->sources.end; ++s)
        if (!ZelVectorPushBack(out, s))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* Under the lock. */
static ZelRemoteSource* FindSource_(ZelRemoteParticipantImpl* p, const ZelString* id)
{
    for (ZelRemoteSource* s = p->sources.begin; s != p->sources.end; ++s)
        if (ZelStringEqual(ZelRemoteSourceGetId(s), id))
            return s;
    return NULL;
}

// Returns out holding a reference the caller must drop, or NULL when the id is already present or
// something failed. After NULL, out holds nothing and must not be destroyed.
ZelRemoteSource* ZelRemoteParticipantAddSourceIfNew(ZelRemoteParticipant* participant, const ZelSource* description,
                                                    ZelRemoteSource* out)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    // Held across the search, the construction and the push, so two threads adding the same id
    // cannot both find it absent.
    ZelMutexHold hold(&p->lock);
    if (FindSource_(p, &description->id) != NULL)
        return NULL;
    if (ZelRemoteSourceConstruct(out, description, participant, p->allocator) == NULL)
        return NULL;
    if (!ZelVectorPushBack(&p->sources, out))
    {
        // Unregistering needs the source alive, so it comes before its reference is dropped.
        ZelRemoteSourceUnregister_(out);
        ZelSharedPtrDestruct(out);
        return NULL;
    }
    return out;
}

// Moves one source from the list to out and returns NULL, with out untouched, if the id is not
// found. The source is not unregistered here, unlike in ZelRemoteParticipantRemoveAllSources.
ZelRemoteSource* ZelRemoteParticipantRemoveSourceById(ZelRemoteParticipant* participant, const ZelString* id,
                                                      ZelRemoteSource* out)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    ZelRemoteSource* found = FindSource_(p, id);
    if (found == NULL)
        return NULL;
    // The copy has to precede the erase, since found points into the list and the erase drops the
    // list's own reference.
    ZelSharedPtrConstructCopy(out, found);
    ZelVectorErase(&p->sources, found);
    return out;
}

void ZelRemoteSourcesUnregister(const ZelVector_ZelRemoteSource* sources)
{
    for (const ZelRemoteSource* s = sources->begin; s != sources->end; ++s)
        ZelRemoteSourceUnregister_(s);
}

// Empties the list into out, after any entries already there, and unregisters only the sources
// moved by this call.
void ZelRemoteParticipantRemoveAllSources(ZelRemoteParticipant* participant, ZelVector_ZelRemoteSource* out)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    // Kept as an index because the pushes may reallocate out. If out arrives with 2 entries and
    // the list has 3, the entries at 2, 3 and 4 are the ones unregistered below.
    size_t first = ZelVectorSize(out);
    {
        ZelMutexHold hold(&p->lock);
        for (ZelRemoteSource* s = p->sources.begin; s != p->sources.end; ++s)
            ZelVectorPushBack(out, s);
        ZelVectorClear(&p->sources);
    }
    ZelVector_ZelRemoteSource moved;
    ZelVectorConstructDefault(&moved, p->allocator);
    for (ZelRemoteSource* s = out->begin + first; s != out->end; ++s)
        ZelVectorPushBack(&moved, s);
    ZelRemoteSourcesUnregister(&moved);
    ZelVectorDestruct(&moved);
}

// Makes the source list match the descriptions and reports the differences. With A and B held and
// B and C described, A ends in removed, B in updated and C in added, and the list becomes B, C.
// Kept sources remain the same objects, with a new description. Each output vector is appended to.
void ZelRemoteParticipantUpdateSources(ZelRemoteParticipant* participant, const ZelVector<ZelSource>* descriptions,
                                       ZelVector_ZelRemoteSource* added, ZelVector_ZelRemoteSource* removed,
                                       ZelVector_ZelRemoteSource* updated)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    // Entries the caller already had in removed lie below this index, so they are neither matched
    // nor unregistered.
    size_t n = ZelVectorSize(removed);
    {
        ZelMutexHold hold(&p->lock);
        // Each current source starts out as removed, and a description with its id takes it back
        // out. What is left at the end was not described.
        for (ZelRemoteSource* s = p->sources.begin; s != p->sources.end; ++s)
            ZelVectorPushBack(removed, s);
        ZelVectorClear(&p->sources);
        for (const ZelSource* d = descriptions->begin; d != descriptions->end; ++d)
        {
            ZelRemoteSource* kept = NULL;
            for (ZelRemoteSource* s = removed->begin + n; s != removed->end; ++s)
                if (ZelStringEqual(ZelRemoteSourceGetId(s), &d->id))
                {
                    kept = s;
                    break;
                }
            if (kept != NULL)
            {
                ZelRemoteSourceSetDescription(kept, d);
                ZelVectorPushBack(updated, kept);
                ZelVectorPushBack(&p->sources, kept);
                // Must come last, because kept points into removed and no longer refers to this
                // source after the erase.
                ZelVectorErase(removed, kept);
                continue;
            }
            ZelRemoteSource source;
            if (ZelRemoteSourceConstruct(&source, d, participant, p->allocator) == NULL)
                continue; /* logged where it failed; the others still count */
            ZelVectorPushBack(added, &source);
            ZelVectorPushBack(&p->sources, &source);
            ZelSharedPtrDestruct(&source);
        }
    }
    // Only the entries this call left in removed are collected, and they are unregistered once the
    // lock is released.
    ZelVector_ZelRemoteSource gone;
    ZelVectorConstructDefault(&gone, p->allocator);
    for (ZelRemoteSource* s = removed->begin + n; s != removed->end; ++s)
        ZelVectorPushBack(&gone, s);
    ZelRemoteSourcesUnregister(&gone);
    ZelVectorDestruct(&gone);
}

/* ---- tokens ---- */

void ZelRemoteParticipantCreateToken(const ZelRemoteParticipant* participant, const ZelSharedPtr* holder,
                                     ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelAllocator* allocator)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    // The slot functions receive the lock as an argument, so these wrappers do not hold it when
    // calling them.
    ZelRemoteTokenSlotCreate_(&p->lock, &p->participantToken, participant, holder, NULL, NULL, enter, leave,
                              allocator);
}

ZelSharedPtr* ZelRemoteParticipantGetToken(const ZelRemoteParticipant* participant, ZelSharedPtr* out)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    return ZelRemoteTokenSlotGet_(&p->lock, &p->participantToken, out);
}

void ZelRemoteParticipantReleaseToken(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelRemoteTokenSlotRelease_(&p->lock, &p->participantToken);
}

void ZelRemoteParticipantCreateMediaToken(const ZelRemoteParticipant* participant,
                                          const ZelSharedPtr* participantToken, const ZelSharedPtr* mediaInterval,
                                          ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelBool recording,
                                          ZelBool hidden, ZelBool selectable, ZelAllocator* allocator)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    {
        ZelMutexHold hold(&p->lock);
        // The flags are taken only while no media token has been created since the start or the
        // last reset. A repeated call therefore cannot overwrite newer values from
        // ZelRemoteParticipantSetFlags.
        if (p->mediaToken.state == ZEL_REMOTE_TOKEN_None)
            SetFlags_(p, recording, hidden, selectable);
    }
    ZelRemoteTokenSlotCreate_(&p->lock, &p->mediaToken, participant, NULL, participantToken, mediaInterval, enter,
                              leave, allocator);
}

ZelSharedPtr* ZelRemoteParticipantGetMediaToken(const ZelRemoteParticipant* participant, ZelSharedPtr* out)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    return ZelRemoteTokenSlotGet_(&p->lock, &p->mediaToken, out);
}

void ZelRemoteParticipantReleaseMediaToken(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelRemoteTokenSlotRelease_(&p->lock, &p->mediaToken);
}

// Returns a released media slot to its initial state, so that the next
// ZelRemoteParticipantCreateMediaToken applies its flags again. In any other state it does
// nothing, which leaves a token still in use alone.
void ZelRemoteParticipantResetMediaToken(const ZelRemoteParticipant* participant)
{
    ZelRemoteParticipantImpl* p = Impl_(participant);
    ZelMutexHold hold(&p->lock);
    if (p->mediaToken.state == ZEL_REMOTE_TOKEN_Released)
        p->mediaToken.state = ZEL_REMOTE_TOKEN_None;
}
