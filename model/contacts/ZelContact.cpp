/*
 * Constructs, copies, assigns and destructs contacts and their parts, and keeps each contact's
 * resources ranked. Constructors that fail release what they had built and return null, so a null
 * result needs no destruct. Resources enter the list through ZelContactInsertResource, which
 * replaces an entry with the same address, places the new one by rank and caps the length. The
 * presence getters look only at the head of that list, so they depend on this order, and use a
 * fallback when the list is empty.
 */
#include "model/contacts/ZelContact.h"

#include "Zel/Os/ZelTime.h"
#include "model/ZelRecordMembers.h"

// Builds the text, then copies the types; if the second step fails the first is undone, so a null
// result leaves nothing to release.
ZelContactTypedValue* ZelContactTypedValueConstruct(ZelContactTypedValue* typedValue, const char* text,
                                                    const ZelVector<ZelString>* types,
                                                    ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&typedValue->value, text, allocator) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&typedValue->types, types) == NULL)
    {
        ZelStringDestruct(&typedValue->value);
        return NULL;
    }
    return typedValue;
}

// Names the two owning members once, so that copy, assign and destruct below all work from the
// same list. An owning member added to the struct has to be added here too.
typedef ZelRecordMembers<ZelContactTypedValue, &ZelContactTypedValue::value, &ZelContactTypedValue::types>
    TypedValueMembers_;

ZelContactTypedValue* ZelContactTypedValueConstructCopy(ZelContactTypedValue* typedValue,
                                                        const ZelContactTypedValue* source)
{
    return TypedValueMembers_::ConstructCopy(typedValue, source);
}

ZelContactTypedValue* ZelContactTypedValueAssign(ZelContactTypedValue* typedValue,
                                                 const ZelContactTypedValue* source)
{
    return TypedValueMembers_::Assign(typedValue, source);
}

void ZelContactTypedValueDestruct(ZelContactTypedValue* typedValue)
{
    TypedValueMembers_::Destruct(typedValue);
}

// The status string is the only part that can fail, so the state is set after it and no undo is
// needed.
ZelContactPresence* ZelContactPresenceConstructCopy(ZelContactPresence* presence,
                                                    const ZelContactPresence* source)
{
    if (ZelStringConstructCopy(&presence->status, &source->status) == NULL)
        return NULL;
    presence->state = source->state;
    return presence;
}

// Copies the address and presence, so the resource does not depend on the caller's objects
// afterwards.
ZelContactResource* ZelContactResourceConstruct(ZelContactResource* resource, const ZelString* address,
                                                const ZelContactPresence* presence, int64_t timestamp)
{
    if (ZelStringConstructCopy(&resource->address, address) == NULL)
        return NULL;
    if (ZelContactPresenceConstructCopy(&resource->presence, presence) == NULL)
    {
        ZelStringDestruct(&resource->address);
        return NULL;
    }
    resource->timestamp = timestamp;
    return resource;
}

ZelContactResource* ZelContactResourceConstructCopy(ZelContactResource* resource,
                                                    const ZelContactResource* source)
{
    return ZelContactResourceConstruct(resource, &source->address, &source->presence, source->timestamp);
}

// The state and timestamp change only after both strings have been assigned. If the second string
// fails, the address already has its new value.
ZelContactResource* ZelContactResourceAssign(ZelContactResource* resource, const ZelContactResource* source)
{
    if (ZelStringAssign(&resource->address, &source->address) == NULL ||
        ZelStringAssign(&resource->presence.status, &source->presence.status) == NULL)
        return NULL;
    resource->presence.state = source->presence.state;
    resource->timestamp = source->timestamp;
    return resource;
}

void ZelContactResourceDestruct(ZelContactResource* resource)
{
    // The status is the only thing a presence owns, so it is released directly here.
    ZelStringDestruct(&resource->presence.status);
    ZelStringDestruct(&resource->address);
}

// The plain members that copying and assigning share. They cannot fail, so both callers set them
// after steps that can.
static void ZelContactSetScalars_(ZelContact* contact, const ZelContact* source)
{
    contact->publicationState = source->publicationState;
    contact->subscriptionState = source->subscriptionState;
    contact->publicationStateSet = source->publicationStateSet;
    contact->subscriptionStateSet = source->subscriptionStateSet;
    contact->publicationStateTentative = source->publicationStateTentative;
}

ZelContact* ZelContactConstruct(ZelContact* contact, const ZelString* id, ZelAllocator* allocator)
{
    // A contact must have an id: it is the last fallback for the display name. The check comes
    // before anything is built.
    if (id->size == 0)
        return NULL;
    // The only step here that returns a failure, so it goes first and the defaults after it need
    // no undo path.
    if (ZelStringConstructCopy(&contact->id, id) == NULL)
        return NULL;
    ZelStringConstructDefault(&contact->name, allocator);
    ZelStringConstructDefault(&contact->handle, allocator);
    ZelStringConstructDefault(&contact->nickname, allocator);
    ZelVectorConstructEmpty(&contact->emails, allocator);
    ZelVectorConstructEmpty(&contact->telephones, allocator);
    ZelVectorConstructEmpty(&contact->groups, allocator);
    ZelListConstructDefault(&contact->resources, allocator);
    // This presence is what ZelContactGetPresence reports until a resource is added.
    contact->presence.state = ZelContactPresenceState_Unavailable;
    ZelStringConstructDefault(&contact->presence.status, allocator);
    contact->publicationState = ZelContactSubscriptionState_NotSubscribed;
    contact->subscriptionState = ZelContactSubscriptionState_NotSubscribed;
    contact->publicationStateSet = ZEL_FALSE;
    contact->subscriptionStateSet = ZEL_FALSE;
    contact->publicationStateTentative = ZEL_FALSE;
    ZelStringConstructDefault(&contact->photo, allocator);
    contact->allocator = allocator;
    return contact;
}

ZelBool ZelContactAddEmailAddress(ZelContact* contact, const char* address, const ZelVector<ZelString>* types)
{
    // Stands in for null types, so the entry is built the same way in both cases.
    ZelVector<ZelString> none;
    ZelVectorConstructEmpty(&none, contact->allocator);
    ZelContactTypedValue entry;
    ZelBool built = ZelContactTypedValueConstruct(&entry, address, types != NULL ? types : &none,
                                                  contact->allocator) != NULL;
    // Released before the result is tested, so that both the failure return and the normal path
    // free it.
    ZelVectorDestruct(&none);
    if (!built)
        return ZEL_FALSE;
    ZelBool added = ZelVectorPushBack(&contact->emails, &entry);
    // The vector keeps its own element, so the local entry is released whether or not the push
    // succeeded.
    ZelContactTypedValueDestruct(&entry);
    return added;
}

ZelContact* ZelContactConstructCopy(ZelContact* contact, const ZelContact* source)
{
    /* Each step that succeeded is undone in reverse when a later one fails. */
    int built = 0;
    bool ok = ZelStringConstructCopy(&contact->id, &source->id) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&contact->name, &source->name) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&contact->handle, &source->handle) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&contact->nickname, &source->nickname) != NULL;
    built += ok;
    ok = ok && ZelVectorConstructCopy(&contact->emails, &source->emails) != NULL;
    built += ok;
    ok = ok && ZelVectorConstructCopy(&contact->telephones, &source->telephones) != NULL;
    built += ok;
    ok = ok && ZelVectorConstructCopy(&contact->groups, &source->groups) != NULL;
    built += ok;
    ok = ok && ZelListConstructCopy(&contact->resources, &source->resources) != NULL;
    built += ok;
    ok = ok && ZelContactPresenceConstructCopy(&contact->presence, &source->presence) != NULL;
    built += ok;
    // Not counted, because when this last step fails there is no photo to release and the nine
    // earlier members are undone from case 9.
    ok = ok && ZelStringConstructCopy(&contact->photo, &source->photo) != NULL;
    if (ok)
    {
        ZelContactSetScalars_(contact, source);
        contact->allocator = source->allocator;
        return contact;
    }
    // Enters at the last member built and falls through to the first. With built at 4 it releases
    // nickname, handle, name and id; with 0 it releases nothing.
    switch (built)
    {
    case 9:
        ZelStringDestruct(&contact->presence.status);
        [[fallthrough]];
    case 8:
        ZelListClear(&contact->resources);
        [[fallthrough]];
    case 7:
        ZelVectorDestruct(&contact->groups);
        [[fallthrough]];
    case 6:
        ZelVectorDestruct(&contact->telephones);
        [[fallthrough]];
    case 5:
        ZelVectorDestruct(&contact->emails);
        [[fallthrough]];
    case 4:
        ZelStringDestruct(&contact->nickname);
        [[fallthrough]];
    case 3:
        ZelStringDestruct(&contact->handle);
        [[fallthrough]];
    case 2:
        ZelStringDestruct(&contact->name);
        [[fallthrough]];
    case 1:
        ZelStringDestruct(&contact->id);
        [[fallthrough]];
    default:
        break;
    }
    return NULL;
}

ZelContact* ZelContactAssign(ZelContact* contact, const ZelContact* source)
{
    // Assigning a contact to itself returns early, before any member is written from itself.
    if (contact == source)
        return contact;
    // Stops at the first failure, leaving the members before it with their new values. The contact
    // stays built and must still be destructed.
    if (ZelStringAssign(&contact->id, &source->id) == NULL ||
        ZelStringAssign(&contact->name, &source->name) == NULL ||
        ZelStringAssign(&contact->handle, &source->handle) == NULL ||
        ZelStringAssign(&contact->nickname, &source->nickname) == NULL ||
        ZelVectorAssign(&contact->emails, &source->emails) == NULL ||
        ZelVectorAssign(&contact->telephones, &source->telephones) == NULL ||
        ZelVectorAssign(&contact->groups, &source->groups) == NULL ||
        ZelListAssign(&contact->resources, &source->resources) == NULL)
        return NULL;
    ZelContactSetScalars_(contact, source);
    if (ZelStringAssign(&contact->photo, &source->photo) == NULL)
        return NULL;
    return contact;
}

// Releases the owning members in reverse order of construction; the contact's own memory stays
// with whoever holds it.
void ZelContactDestruct(ZelContact* contact)
{
    ZelStringDestruct(&contact->photo);
    ZelStringDestruct(&contact->presence.status);
    ZelListClear(&contact->resources);
    ZelVectorDestruct(&contact->groups);
    ZelVectorDestruct(&contact->telephones);
    ZelVectorDestruct(&contact->emails);
    ZelStringDestruct(&contact->nickname);
    ZelStringDestruct(&contact->handle);
    ZelStringDestruct(&contact->name);
    ZelStringDestruct(&contact->id);
}

// Takes the first non-empty of handle, nickname, name and id. With an empty handle, nickname
// "Desk" and name "Front desk", the result is "Desk". The pointer is into the contact, so it is
// good only while that member is unchanged.
const ZelString* ZelContactGetDisplayName(const ZelContact* contact)
{
    if (contact->handle.size != 0)
        return &contact->handle;
    if (contact->nickname.size != 0)
        return &contact->nickname;
    if (contact->name.size != 0)
        return &contact->name;
    return &contact->id;
}

const char* ZelContactGetDisplayNameCStr(const ZelContact* contact)
{
    const ZelString* name = ZelContactGetDisplayName(contact);
    // A string may have null data, so callers get "" and can use the result as a C string without
    // a check.
    return name->data != NULL ? name->data : "";
}

void ZelContactRemoveGroup(ZelContact* contact, const ZelString* group)
{
    ZelVectorRemove(&contact->groups, group);
}

// Adds or replaces the resource for an address, using the current time when no timestamp is given.
// If the temporary cannot be built, the list stays as it was.
void ZelContactUpdateResource(ZelContact* contact, const ZelString* address,
                              const ZelContactPresence* presence, const int64_t* timestamp)
{
    ZelContactResource resource;
    int64_t when = timestamp != NULL ? *timestamp : ZelTimeGetCurrentWallTime();
    if (ZelContactResourceConstruct(&resource, address, presence, when) == NULL)
        return;
    ZelContactInsertResource(contact, &resource);
    // The list holds its own copy, so the temporary is released here.
    ZelContactResourceDestruct(&resource);
}

// A higher state value ranks first, and within one state the newer timestamp does. State 3 at time
// 10 ranks before state 2 at time 50. Two equal resources rank before neither, which keeps the
// order strict.
ZelBool ZelContactResourceRanksBefore(const ZelContactResource* first, const ZelContactResource* second)
{
    if (first->presence.state != second->presence.state)
        return first->presence.state > second->presence.state;
    return first->timestamp > second->timestamp;
}

// Removes the old entry, finds the new position, inserts and then trims. The resource must not be
// an element of this same list, because an entry with its address is erased before the resource is
// copied in.
void ZelContactInsertResource(ZelContact* contact, const ZelContactResource* resource)
{
    ZelList_ZelContactResource* list = &contact->resources;
    // The end node is the list's sentinel and not an element, so it stays valid through the erase
    // and insert below.
    ZelListNode<ZelContactResource>* end = ZelListEnd(list);
    for (ZelListNode<ZelContactResource>* n = ZelListBegin(list); n != end; n = n->next)
        if (ZelStringEqual(&n->element.address, &resource->address))
        {
            // The search stops at once, because n is gone after the erase and its next link must
            // not be read. One match is enough, since each insert removes the earlier entry for
            // its address.
            ZelListErase(list, n);
            break;
        }
    ZelListNode<ZelContactResource>* position = ZelListBegin(list);
    // Passes entries that rank higher or equal, so a tie goes after those already there. For
    // (state 2, time 50) in a list of (3, 10), (2, 50), (2, 40), the new entry lands just before
    // (2, 40).
    while (position != end && !ZelContactResourceRanksBefore(resource, &position->element))
        position = position->next;
    ZelListInsert(list, position, resource);
    size_t count = 0;
    for (ZelListNode<ZelContactResource>* n = ZelListBegin(list); n != end; n = n->next)
        if (++count > ZEL_CONTACT_MAX_RESOURCES)
        {
            // Cuts from the first node past the cap to the end. With a cap of 3 and four nodes,
            // the fourth makes count 4 and is erased. As the list is ranked, the lowest entries
            // go, which can include the one just inserted.
            ZelListEraseRange(list, n, end);
            break;
        }
}

// Inserts each incoming resource into stored, then gives incoming the merged list. An incoming
// entry replaces the stored one for its address even if its timestamp is older. The two contacts
// must be distinct, since the loop walks one list while changing the other.
void ZelContactMergeResources(ZelContact* stored, ZelContact* incoming)
{
    ZelListNode<ZelContactResource>* end = ZelListEnd(&incoming->resources);
    for (ZelListNode<ZelContactResource>* n = ZelListBegin(&incoming->resources); n != end; n = n->next)
        ZelContactInsertResource(stored, &n->element);
    ZelListAssign(&incoming->resources, &stored->resources);
}

// Returns the highest-ranked resource, borrowed from the list; a later insert may erase it, so the
// pointer should not be kept across one.
const ZelContactResource* ZelContactGetTopResource(const ZelContact* contact)
{
    return ZelListEmpty(&contact->resources) ? NULL : &contact->resources.first->element;
}

// Gives the address of the top-ranked resource, not of the oldest one, or null without resources.
const ZelString* ZelContactGetFirstResource(const ZelContact* contact)
{
    const ZelContactResource* top = ZelContactGetTopResource(contact);
    return top != NULL ? &top->address : NULL;
}

// With resources present the contact's own presence is ignored, even when the top resource has a
// lower state.
const ZelContactPresence* ZelContactGetPresence(const ZelContact* contact)
{
    const ZelContactResource* top = ZelContactGetTopResource(contact);
    return top != NULL ? &top->presence : &contact->presence;
}

int64_t ZelContactGetPresenceTimestamp(const ZelContact* contact)
{
    const ZelContactResource* top = ZelContactGetTopResource(contact);
    // Without resources there is no time to report, and INT64_MAX compares as later than or equal
    // to every timestamp.
    return top != NULL ? top->timestamp : INT64_MAX;
}

int64_t ZelContactGetTimestamp(const ZelContact* contact)
{
    return ZelContactGetPresenceTimestamp(contact);
}
