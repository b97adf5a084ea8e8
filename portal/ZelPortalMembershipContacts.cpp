/*
 * Presents the portal's contact list as signaling contacts and keeps it current by polling. A
 * timer posts a search, and each entity in the answer is compared with a cached copy; changed ones
 * are converted to contacts, merged into the contact table and reported to the listener. Add and
 * remove only post requests, and the table changes when their results arrive. The main lock guards
 * the table, the cache and the refresh settings, and is released before the listener is called.
 * Contact ids carry a prefix that the portal's entity ids lack, so ids are converted at each
 * crossing.
 */
#include "portal/ZelPortalMembershipContacts.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalSession.h"
#include "portal/ZelPortalSessionEntry.h"
#include "signaling/ZelSignaling.h"

#include <string.h>

// Contact ids are this prefix plus the entity id: entity "42" is contact "User_42". The contact
// table is keyed by the long form, the entity cache by the short one.
static const char kUserPrefix_[] = "User_";
// sizeof counts the closing zero byte, so 6 - 1 gives 5, the number of characters to compare and
// skip.
static const size_t kUserPrefixLength_ = sizeof kUserPrefix_ - 1;

static ZelPortalMembershipContacts* Contacts_(ZelSignalingContacts* handle)
{
    // The cast adjusts nothing, so a handle must be the address of the contacts object itself, as
    // Report_ passes it to the listener.
    return reinterpret_cast<ZelPortalMembershipContacts*>(handle);
}

static ZelPortalSession* Session_(ZelPortalMembershipContacts* c)
{
    return &c->connection->session;
}

/* ---- entities as contacts ---- */

int32_t ZelPortalMembershipPresenceFromEntity_(const ZelPortalEntity* entity)
{
    // The member status counts only for entities of type Member; others act as if it were 1 and
    // are judged by mode alone.
    int32_t selector = entity->type == ZEL_PORTALENTITY_TYPE_Member ? entity->memberStatus : 1;
    if (selector == 0)
        return ZelContactPresenceState_Unavailable;
    // Status is tested before mode and wins over it. Status 2 with mode 1 gives DoNotDisturb,
    // status 1 with mode 1 gives Away, and status 1 with mode 0 gives Available.
    if (selector == 2 || selector == 3)
        return ZelContactPresenceState_DoNotDisturb;
    if (entity->memberMode == 1)
        return ZelContactPresenceState_Away;
    if (entity->memberMode == 2)
        return ZelContactPresenceState_DoNotDisturb;
    return ZelContactPresenceState_Available;
}

// Builds a contact in the caller's storage. On success the caller must destruct it; on NULL
// nothing is left to clean up, whichever step failed.
ZelContact* ZelPortalMembershipContactFromEntity_(ZelContact* contact, const ZelPortalEntity* entity,
                                                  ZelAllocator* allocator)
{
    ZelString id;
    if (ZelStringConstructFormatted(&id, allocator, "%s%s", kUserPrefix_, ZelStringCStr(&entity->entityID)) == NULL)
        return NULL;
    ZelContact* built = ZelContactConstruct(contact, &id, allocator);
    ZelStringDestruct(&id);
    if (built == NULL)
        return NULL;
    // The display name serves as name, handle and nickname alike. The chain stops at the first
    // failed assignment, and an empty e-mail address is skipped rather than counted as a failure.
    bool ok = ZelStringAssign(&contact->name, &entity->displayName) != NULL &&
              ZelStringAssign(&contact->handle, &entity->displayName) != NULL &&
              ZelStringAssign(&contact->nickname, &entity->displayName) != NULL &&
              (ZelStringLength(&entity->emailAddress) == 0 ||
               ZelContactAddEmailAddress(contact, ZelStringCStr(&entity->emailAddress), NULL));
    if (!ok)
    {
        ZelContactDestruct(contact);
        return NULL;
    }
    return contact;
}

// Sets both directions of the subscription to the same state and marks both as set. The removal
// path uses it too, with NotSubscribed.
static void Subscribed_(ZelContact* contact, ZelContactSubscriptionState state)
{
    contact->publicationState = state;
    contact->subscriptionState = state;
    contact->publicationStateSet = ZEL_TRUE;
    contact->subscriptionStateSet = ZEL_TRUE;
    contact->publicationStateTentative = ZEL_FALSE;
}

/* Merges the contact into the table and tells the listener. */
static void Report_(ZelPortalMembershipContacts* c, ZelContact* contact)
{
    ZelMutexLock(&c->lock);
    ZelMap_ZelContactMerge(&c->contactTable, contact);
    ZelMutexUnlock(&c->lock);
    // The lock is released before the call, so the listener can ask for the cached contact, which
    // takes the same lock. The table is already merged by then.
    ZelCallbackGuardCallListener(&c->listenerGuard, &c->listenerLock, &c->listener,
                                 [&](ZelSignalingContactsListener* l)
                                 { l->table->ContactUpdated(l, reinterpret_cast<ZelSignalingContacts*>(c), contact); });
}

/* A changed entity (first seen, or presence or mode moved) replaces its cached copy. */
static ZelBool ZelPortalMembershipContactsEntityChanged_(ZelPortalMembershipContacts* c, const ZelPortalEntity* entity)
{
    // One locked step covers the comparison and the replacement, so two results handled at once
    // cannot both find the same change new.
    ZelMutexLock(&c->lock);
    ZelHashMapNode<ZelString, ZelPortalEntity>* node = ZelHashMapFind(&c->entityCache, &entity->entityID);
    if (node != ZelHashMapEnd(&c->entityCache))
    {
        const ZelPortalEntity* cached = &node->element.value;
        // Mode is compared besides presence because different modes can give the same presence:
        // with status 2, a move from mode 0 to mode 1 stays DoNotDisturb but still counts as a
        // change. A new display name alone does not.
        if (ZelPortalMembershipPresenceFromEntity_(cached) == ZelPortalMembershipPresenceFromEntity_(entity) &&
            cached->memberMode == entity->memberMode)
        {
            ZelMutexUnlock(&c->lock);
            return ZEL_FALSE;
        }
        // The old entry goes before the new one is inserted, so the cache holds one entry per
        // entity id.
        ZelHashMapErase(&c->entityCache, node);
    }
    ZelHashMapEntry<ZelString, ZelPortalEntity> entry;
    bool built = ZelStringConstructCopy(&entry.key, &entity->entityID) != NULL;
    // If the value cannot be copied, the finished key must be destroyed here, since the cleanup
    // further down runs only for a complete pair.
    if (built && ZelPortalEntityConstructCopy(&entry.value, entity) == NULL)
    {
        ZelStringDestruct(&entry.key);
        built = false;
    }
    if (built)
    {
        ZelHashMapInsert(&c->entityCache, &entry);
        ZelPortalEntityDestruct(&entry.value);
        ZelStringDestruct(&entry.key);
    }
    ZelMutexUnlock(&c->lock);
    // Also reached when the copy failed. The entity is then reported but not cached, so the next
    // poll takes it for a first sighting and reports it again.
    return ZEL_TRUE;
}

/* Reported as a subscribed contact with the entity's presence as of now. */
static void ReportEntity_(ZelPortalMembershipContacts* c, const ZelPortalEntity* entity)
{
    ZelContact contact;
    if (ZelPortalMembershipContactFromEntity_(&contact, entity, c->allocator) == NULL)
        return;
    Subscribed_(&contact, ZelContactSubscriptionState_Subscribed);
    // The presence is attached as a resource named by the contact's own id and stamped with the
    // current wall time. The status text stays empty, as the entity supplies only a state.
    ZelContactPresence presence;
    presence.state = static_cast<ZelContactPresenceState>(ZelPortalMembershipPresenceFromEntity_(entity));
    ZelStringConstructDefault(&presence.status, c->allocator);
    int64_t now = (int64_t)ZelTimeGetCurrentWallTime();
    ZelContactUpdateResource(&contact, &contact.id, &presence, &now);
    ZelStringDestruct(&presence.status);
    Report_(c, &contact);
    ZelContactDestruct(&contact);
}

/* ---- polling ---- */

static ZelBool PostRefresh_(ZelPortalMembershipContacts* c)
{
    return ZelPortalSessionSearchMyContacts(Session_(c), "", ZEL_PORTALENTITY_TYPE_Member, 0,
                                            ZEL_PORTALMEMBERSHIP_CONTACTS_LIMIT, NULL, NULL,
                                            ZelPortalMembershipContactsOnRefreshResult_) != 0;
}

static void RefreshTimerExpired_(ZelTimer*, void* data)
{
    ZelPortalMembershipContacts* c = static_cast<ZelPortalMembershipContacts*>(data);
    ZelMutexLock(&c->lock);
    // The flag is checked on expiry as well, so an expiry that comes after a stop neither polls
    // nor starts the timer again.
    bool active = c->refreshActive;
    ZelTime period = c->refreshPeriod;
    ZelMutexUnlock(&c->lock);
    if (!active)
        return;
    PostRefresh_(c);
    // Each expiry starts the next one with the full period. This also restores the normal rhythm
    // after an accepted add has shortened the wait to 1.
    ZelTimerStart(&c->refreshTimer, period);
}

void ZelPortalMembershipContactsStartRefresh_(ZelPortalMembershipContacts* c)
{
    ZelMutexLock(&c->lock);
    // Set before the timer starts and the first search goes out; otherwise an early expiry or
    // answer would find polling inactive and be ignored.
    c->refreshActive = ZEL_TRUE;
    ZelTime period = c->refreshPeriod;
    ZelMutexUnlock(&c->lock);
    ZelTimerStart(&c->refreshTimer, period);
    // The first search is posted at once, so the contacts need not wait a whole period to appear.
    PostRefresh_(c);
}

void ZelPortalMembershipContactsStopRefresh_(ZelPortalMembershipContacts* c)
{
    ZelMutexLock(&c->lock);
    // Clearing the flag also silences a search already under way: its answer is discarded by the
    // result handler.
    c->refreshActive = ZEL_FALSE;
    ZelMutexUnlock(&c->lock);
    ZelTimerStop(&c->refreshTimer);
}

void ZelPortalMembershipContactsOnRefreshResult_(ZelPortalSession*, const char*, int32_t, int32_t, int32_t,
                                                 const ZelVector_ZelPortalEntity* entities, uint32_t, int32_t result,
                                                 void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return;
    ZelPortalMembership* m = in.membership;
    ZelPortalMembershipContacts* c = &m->contacts;
    ZelMutexLock(&c->lock);
    bool active = c->refreshActive;
    ZelMutexUnlock(&c->lock);
    if (!active)
        return;
    // The user's own entity is checked on each answer, before the result code is looked at, so a
    // change of own presence is reported even when the search failed.
    ZelPortalEntity own;
    if (ZelPortalEntityConstructDefault(&own, c->allocator) != NULL)
    {
        if (ZelPortalMembershipSessionOwnEntity_(m, &own) != NULL &&
            ZelPortalMembershipContactsEntityChanged_(c, &own))
            ReportEntity_(c, &own);
        ZelPortalEntityDestruct(&own);
    }
    // Only result 200 with a list is used. Contacts absent from the list are not removed; they
    // leave the table through the remove result.
    if (result != 200 || entities == NULL)
        return;
    // The end pointer is one past the last entity, so an empty list reports nothing.
    for (const ZelPortalEntity* e = entities->begin; e != entities->end; ++e)
        if (ZelPortalMembershipContactsEntityChanged_(c, e))
            ReportEntity_(c, e);
}

/* ---- the contacts table ---- */

static void ZelPortalMembershipContactsSetListener(ZelSignalingContacts* handle, ZelSignalingContactsListener* listener)
{
    ZelPortalMembershipContacts* c = Contacts_(handle);
    ZelCallbackGuardSetListener(&c->listenerGuard, &c->listenerLock, &c->listener, listener);
}

// The answer is true only for the moment the lock is held. The add result therefore asks again
// instead of relying on the check made when the request was posted.
static ZelBool Known_(ZelPortalMembershipContacts* c, const ZelString* id)
{
    ZelMutexLock(&c->lock);
    bool known = ZelTreeFind(&c->contactTable, id) != ZelTreeEnd(&c->contactTable);
    ZelMutexUnlock(&c->lock);
    return known;
}

/* The portal's entity id of a contact id: without a leading "User_". */
static const char* EntityIdOf_(const ZelString* id)
{
    const char* text = ZelStringCStr(id);
    // "User_42" gives "42" and "42" stays as it is. The result points into the given string, so it
    // is valid only while that string lives unchanged.
    return strncmp(text, kUserPrefix_, kUserPrefixLength_) == 0 ? text + kUserPrefixLength_ : text;
}

static ZelBool ZelPortalMembershipContactsAdd(ZelSignalingContacts* handle, const ZelContact* contact)
{
    ZelPortalMembershipContacts* c = Contacts_(handle);
    // A contact already in the table is refused with FALSE. TRUE means only that the request was
    // posted; the contact enters the table when the result arrives.
    if (contact == NULL || Known_(c, &contact->id))
        return ZEL_FALSE;
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructFromTypeName(&entity, EntityIdOf_(&contact->id), "user", "",
                                             ZelStringCStr(&contact->name), c->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool posted = ZelPortalSessionAddToMyContacts(Session_(c), &entity, ZelPortalMembershipContactsOnAddResult_);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

void ZelPortalMembershipContactsOnAddResult_(ZelPortalSession*, const ZelPortalEntity* entity, int32_t result,
                                             void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    // A refused or failed add ends here without a word to the listener, and the table stays as it
    // was.
    if (!in.entered || result != 200 || entity == NULL)
        return;
    ZelPortalMembershipContacts* c = &in.membership->contacts;
    ZelContact contact;
    if (ZelPortalMembershipContactFromEntity_(&contact, entity, c->allocator) == NULL)
        return;
    // A poll may have reported the contact, with its presence, since the request was posted.
    // Reporting it again from here would add nothing but a contact without presence.
    if (!Known_(c, &contact.id))
    {
        Subscribed_(&contact, ZelContactSubscriptionState_Subscribed);
        Report_(c, &contact);
    }
    ZelContactDestruct(&contact);
    /* The next poll brings the new contact's presence. */
    ZelTimerStart(&c->refreshTimer, 1);
}

static ZelBool ZelPortalMembershipContactsRemove(ZelSignalingContacts* handle, const ZelString* id)
{
    ZelPortalMembershipContacts* c = Contacts_(handle);
    // The answer is TRUE on every path, including an unknown id, where there is nothing to remove.
    // The contact stays in the table until the portal confirms.
    if (id == NULL || !Known_(c, id))
        return ZEL_TRUE;
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructFromTypeName(&entity, EntityIdOf_(id), "user", "", "", c->allocator) == NULL)
        return ZEL_TRUE;
    ZelPortalSessionRemoveFromMyContacts(Session_(c), &entity, ZelPortalMembershipContactsOnRemoveResult_);
    ZelPortalEntityDestruct(&entity);
    return ZEL_TRUE;
}

void ZelPortalMembershipContactsOnRemoveResult_(ZelPortalSession*, const ZelPortalEntity* entity, int32_t result,
                                                void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered || result != 200 || entity == NULL)
        return;
    ZelPortalMembershipContacts* c = &in.membership->contacts;
    ZelString id;
    // The portal answers with its own entity id, so the prefix is put back to form the key of the
    // contact table.
    if (ZelStringConstructFormatted(&id, c->allocator, "%s%s", kUserPrefix_, ZelStringCStr(&entity->entityID)) == NULL)
        return;
    ZelContact copy;
    bool found = false;
    ZelMutexLock(&c->lock);
    ZelTreeNodeOf<ZelContactKind>* node = ZelTreeFind(&c->contactTable, &id);
    // A copy is made under the lock because the node may be erased once the lock is released, and
    // the report below happens without it.
    if (node != ZelTreeEnd(&c->contactTable))
        found = ZelContactConstructCopy(&copy, &node->element) != NULL;
    ZelMutexUnlock(&c->lock);
    if (found)
    {
        // The listener first sees the contact turn NotSubscribed and then hears that it was
        // removed.
        Subscribed_(&copy, ZelContactSubscriptionState_NotSubscribed);
        Report_(c, &copy);
        ZelContactDestruct(&copy);
        ZelMutexLock(&c->lock);
        // The erase must come after Report_, which merges the contact into the table and would
        // bring it back if the order were reversed.
        ZelTreeEraseKey(&c->contactTable, &id);
        ZelMutexUnlock(&c->lock);
        ZelCallbackGuardCallListener(&c->listenerGuard, &c->listenerLock, &c->listener,
                                     [&](ZelSignalingContactsListener* l)
                                     { l->table->ContactRemoved(l, reinterpret_cast<ZelSignalingContacts*>(c), &id); });
        ZelMutexLock(&c->lock);
        // Without this a contact added again with unchanged presence and mode would match its old
        // cached copy, and the poll would not report it.
        ZelHashMapEraseKey(&c->entityCache, &entity->entityID);
        ZelMutexUnlock(&c->lock);
    }
    ZelStringDestruct(&id);
}

static ZelContact* ZelPortalMembershipContactsGetCached(ZelSignalingContacts* handle, const ZelString* id,
                                                        ZelContact* contact)
{
    ZelPortalMembershipContacts* c = Contacts_(handle);
    // The contact must already be constructed, since it is assigned to rather than built. If the
    // id is not in the table the result is NULL and the caller's contact stays untouched.
    if (id == NULL || contact == NULL)
        return NULL;
    ZelContact* result = NULL;
    ZelMutexLock(&c->lock);
    ZelTreeNodeOf<ZelContactKind>* node = ZelTreeFind(&c->contactTable, id);
    if (node != ZelTreeEnd(&c->contactTable))
        result = ZelContactAssign(contact, &node->element);
    ZelMutexUnlock(&c->lock);
    return result;
}

static ZelBool GetFromServer_(ZelSignalingContacts*, const ZelString*, ZelSignalingContactCallback, void*)
{
    return ZEL_TRUE;
}

static ZelBool UpdatePresence_(ZelSignalingContacts*, const ZelContactPresence*)
{
    return ZEL_TRUE;
}

static void Subscriber_(ZelSignalingContacts*, const ZelString*) {}

// The slots are filled by position, so the order must follow the interface's declaration. The last
// two share one handler that does nothing.
static const ZelSignalingContactsInterface kContactsOps_ = {
    ZelPortalMembershipContactsSetListener, ZelPortalMembershipContactsAdd,    ZelPortalMembershipContactsRemove,
    ZelPortalMembershipContactsGetCached,   GetFromServer_,                    UpdatePresence_,
    Subscriber_,                            Subscriber_};

// Looks up by the bare entity id, without the prefix. The entity must be constructed beforehand
// and is filled under the lock, so the caller never holds a pointer into the cache.
ZelPortalEntity* ZelPortalMembershipContactsFindEntity_(ZelPortalMembershipContacts* c, const ZelString* entityID,
                                                        ZelPortalEntity* entity)
{
    ZelPortalEntity* result = NULL;
    ZelMutexLock(&c->lock);
    ZelHashMapNode<ZelString, ZelPortalEntity>* node = ZelHashMapFind(&c->entityCache, entityID);
    if (node != ZelHashMapEnd(&c->entityCache))
        result = ZelPortalEntityAssign(entity, &node->element.value);
    ZelMutexUnlock(&c->lock);
    return result;
}

// Accepts either form of id: "User_42" and "42" both look up "42". A NULL id, a failed string or
// an id not in the cache all give NULL.
ZelPortalEntity* ZelPortalMembershipContactsFindMemberEntity_(ZelPortalMembershipContacts* c,
                                                              const char* memberId, ZelPortalEntity* entity)
{
    if (memberId == NULL)
        return NULL;
    ZelString id;
    if (ZelStringConstructCStr(&id, memberId, c->allocator) == NULL)
        return NULL;
    ZelString key;
    ZelPortalEntity* result = NULL;
    // The text passed in points into id, so id has to live until the key has been built from it.
    if (ZelStringConstructCStr(&key, EntityIdOf_(&id), c->allocator) != NULL)
    {
        result = ZelPortalMembershipContactsFindEntity_(c, &key, entity);
        ZelStringDestruct(&key);
    }
    ZelStringDestruct(&id);
    return result;
}

/* The session's account fetches replace its entity and a sign-out drops it; the membership's copy
   from the sign-in follows neither. */
ZelPortalEntity* ZelPortalMembershipSessionOwnEntity_(ZelPortalMembership* m, ZelPortalEntity* entity)
{
    ZelPortalSessionRecord* s = m->session.session;
    if (s == NULL)
        return NULL;
    // The session's lock, not the contacts' lock, guards this entity. It is assigned to the
    // caller's while locked because the session can replace or drop its own at any time.
    ZelMutexLock(&s->lock);
    ZelPortalEntity* result = s->ownEntity != NULL ? ZelPortalEntityAssign(entity, s->ownEntity) : NULL;
    ZelMutexUnlock(&s->lock);
    return result;
}

/* ---- life ---- */

ZelPortalMembershipContacts* ZelPortalMembershipContactsConstruct(ZelPortalMembershipContacts* c,
                                                                  ZelPortalMembership* owner,
                                                                  ZelPortalMembershipConnection* connection,
                                                                  ZelTimerManager* timerManager,
                                                                  ZelAllocator* allocator)
{
    c->ops = &kContactsOps_;
    c->owner = owner;
    c->allocator = allocator;
    c->connection = connection;
    c->listener = NULL;
    // Polling stays off until StartRefresh_ sets the flag.
    c->refreshActive = ZEL_FALSE;
    c->refreshPeriod = ZEL_PORTALMEMBERSHIP_REFRESH_PERIOD;
    ZelTreeConstruct(&c->contactTable, allocator);
    // Each step that can fail undoes the ones before it in reverse order, so after NULL the caller
    // must not call the destructor. A new step needs its undo in all later failure branches.
    if (ZelHashMapConstruct(&c->entityCache, ZelStringHash, 1, allocator, allocator) == NULL)
    {
        ZelTreeDestruct(&c->contactTable);
        return NULL;
    }
    if (ZelTimerConstruct(&c->refreshTimer, RefreshTimerExpired_, c, timerManager) == NULL)
    {
        ZelHashMapDestruct(&c->entityCache);
        ZelTreeDestruct(&c->contactTable);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&c->listenerGuard, allocator) == NULL)
    {
        ZelTimerDestruct(&c->refreshTimer);
        ZelHashMapDestruct(&c->entityCache);
        ZelTreeDestruct(&c->contactTable);
        return NULL;
    }
    // The mutexes come after the last step that can fail, so no failure branch has to destroy
    // them.
    ZelMutexConstruct(&c->lock);
    ZelMutexConstruct(&c->listenerLock);
    return c;
}

void ZelPortalMembershipContactsDestruct(ZelPortalMembershipContacts* c)
{
    // The timer goes first because its expiry handler works on this object and takes its lock; the
    // lock itself goes last.
    ZelTimerDestruct(&c->refreshTimer);
    ZelHashMapDestruct(&c->entityCache);
    ZelTreeDestruct(&c->contactTable);
    ZelCallbackGuardDestruct(&c->listenerGuard);
    ZelMutexDestruct(&c->listenerLock);
    ZelMutexDestruct(&c->lock);
}
