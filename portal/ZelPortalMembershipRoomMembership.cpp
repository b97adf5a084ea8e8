/*
 * Presents a portal room as a signaling membership: client calls arrive through an operation table
 * and become requests to the owner's portal session or calls on the conference member, while
 * answers and session events go back through the room's listener. Answers find their room in the
 * owner's map, where a newly created room is filed under its name until the portal's answer gives
 * it an id. State, listener, member and room entity are shared under r->lock, which is not held
 * during session, member or listener calls. The Stopped state turns several operations away, and
 * the stop guard ends the listener calls.
 */
#include "portal/ZelPortalMembershipRoomMembership.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "model/room/ZelRoomProperties.h"
#include "model/session/ZelParticipant.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalSessionEntry.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelSignaling.h"

#include <limits.h>

typedef ZelPortalMembershipRoomMembership Room_;

// The handle given to clients is the address of the room's self field, so reading owner through it
// yields the pointer that the constructor stored there. This works only while self lies where the
// handle type expects owner.
static Room_* Room_Of_(ZelSignalingMembership* handle)
{
    return static_cast<Room_*>(handle->owner);
}

// The session knows the room only by the address of its sessionEvents field. Subtracting that
// field's offset gives the start of the room, so the pointer must be one that was taken from a
// room's sessionEvents.
static Room_* FromEvents_(ZelSignalingSessionListener* events)
{
    return reinterpret_cast<Room_*>(reinterpret_cast<char*>(events) - offsetof(Room_, sessionEvents));
}

// The session belongs to the owner, not to the room: what one room posts or leaves here goes
// through the same session as the owner's other rooms.
static ZelPortalSession* Session_(Room_* r)
{
    return &r->owner->session;
}

// The result is a snapshot, since the state can change as soon as the lock is dropped. Code that
// must test and act in one step, such as Enter, takes the lock itself instead.
static int32_t State_(Room_* r)
{
    ZelMutexLock(&r->lock);
    int32_t state = r->state;
    ZelMutexUnlock(&r->lock);
    return state;
}

// Writes whatever state it is given without looking at the old one, so checking that a transition
// is allowed is up to the caller. The lock must not already be held by the caller.
static void SetState_(Room_* r, int32_t state)
{
    ZelMutexLock(&r->lock);
    r->state = state;
    ZelMutexUnlock(&r->lock);
}

/* A copy of the room entity, taken under the lock (a CreateRoom answer replaces it). */
static bool RoomEntity_(Room_* r, ZelPortalEntity* entity)
{
    ZelMutexLock(&r->lock);
    // On failure nothing was built in entity, so a caller destructs it only after a true result.
    bool copied = ZelPortalEntityConstructCopy(entity, &r->roomEntity) != NULL;
    ZelMutexUnlock(&r->lock);
    return copied;
}

/* Runs a listener call from an event inside the stop guard, when a listener is set. */
template <typename Call>
static void Tell_(Room_* r, Call call)
{
    // Once the guard is stopped the call is dropped silently, so callers must not count on call
    // having run.
    if (!ZelStopGuardEnter(&r->stopGuard))
        return;
    // The listener is only read under the lock and called after it is dropped, because a listener
    // may call room operations that take the same lock. The guard stays entered until the call has
    // returned.
    ZelMutexLock(&r->lock);
    ZelSignalingMembershipListener* listener = r->listener;
    ZelMutexUnlock(&r->lock);
    if (listener != NULL)
        call(listener, ZelPortalMembershipRoomMembershipGetInterface(r));
    ZelStopGuardLeave(&r->stopGuard);
}

/* ---- life ---- */

static void Release_(ZelRefCounted* record)
{
    // The reference count hands back its own address, and the cast makes a room of it, so refCount
    // has to stay the first field of the room.
    Room_* r = reinterpret_cast<Room_*>(record);
    // Kept in a local because the room's fields are gone by the time its memory is given back.
    ZelAllocator* allocator = r->allocator;
    // The room holds one reference to its conference member and gives it back here. The fields
    // after it are destructed in the reverse of their construction order, with the lock last.
    if (r->member != NULL)
        ZelRefCountedRelease(r->member->refCount);
    ZelCsConfDataDestruct(&r->confData);
    ZelStringDestruct(&r->conferenceId);
    ZelStringDestruct(&r->participantUri);
    ZelUriDestruct(&r->conferenceUri);
    ZelStringDestruct(&r->conferenceName);
    ZelSessionDescriptionDestruct(&r->localDescription);
    ZelRoomPropertiesDestruct(&r->roomProperties);
    ZelTimerDestruct(&r->joinTimer);
    ZelHashMapDestruct(&r->members);
    ZelPortalEntityDestruct(&r->roomEntity);
    ZelStringDestruct(&r->roomId);
    ZelStopGuardDestruct(&r->stopGuard);
    ZelMutexDestruct(&r->lock);
    ZelAllocatorDeallocate(allocator, r, sizeof(Room_));
}

// The handle is part of the room's own memory. No reference is taken here, so it is good only as
// long as someone holds a reference to the room.
ZelSignalingMembership* ZelPortalMembershipRoomMembershipGetInterface(Room_* r)
{
    return reinterpret_cast<ZelSignalingMembership*>(&r->self);
}

void ZelPortalMembershipRoomMembershipRelease(Room_* r)
{
    ZelRefCountedRelease(&r->refCount);
}

// Declared ahead because the constructor needs the address while the table itself, at the end,
// names functions defined in between. The extern also gives the constant external linkage, which a
// namespace-scope const would not have by itself.
extern const ZelSignalingMembershipInterface kZelPortalMembershipRoomOps_;

// Builds the room in memory the caller provides and returns NULL on failure, leaving that memory
// to the caller. A null roomId gives an empty id. On success the reference count starts with the
// creation reference.
Room_* ZelPortalMembershipRoomMembershipConstruct(Room_* r, const void*, const ZelString* roomId,
                                                  ZelPortalMembership* owner, ZelAllocator* allocator)
{
    ZelRefCountedConstruct(&r->refCount, Release_);
    r->self = r;
    r->ops = &kZelPortalMembershipRoomOps_;
    r->sessionEvents = &kZelPortalMembershipSessionEvents;
    r->memberEvents = &kZelPortalMembershipMemberEvents;
    r->allocator = allocator;
    // Each flag is true only if its own step and all steps before it succeeded, so the chain stops
    // constructing at the first failure and the flags record exactly how far it got.
    bool ok = ZelMutexConstruct(&r->lock) != NULL;
    bool id = ok && (roomId != NULL ? ZelStringConstructCopy(&r->roomId, roomId)
                                    : ZelStringConstructDefault(&r->roomId, allocator)) != NULL;
    bool guard = id && ZelStopGuardConstruct(&r->stopGuard, ZEL_TRUE, allocator) != NULL;
    bool entity = guard && ZelPortalEntityConstructDefault(&r->roomEntity, allocator) != NULL;
    bool members = entity && ZelHashMapConstruct(&r->members, ZelStringHash, 4, allocator, allocator) != NULL;
    bool properties = members && ZelRoomPropertiesConstruct(&r->roomProperties, allocator) != NULL;
    // The timer carries the bare room pointer and takes no reference here, so it must be
    // destructed before the room's memory goes, as Release_ does.
    bool timer = properties && ZelTimerConstruct(&r->joinTimer, joinRoomTimerExpired_, r, owner->timerManager) != NULL;
    bool description = timer && ZelSessionDescriptionConstruct(&r->localDescription, allocator) != NULL;
    bool name = description && ZelStringConstructDefault(&r->conferenceName, allocator) != NULL;
    bool uri = name && ZelUriConstructDefault(&r->conferenceUri, allocator) != NULL;
    bool participant = uri && ZelStringConstructDefault(&r->participantUri, allocator) != NULL;
    bool conference = participant && ZelStringConstructDefault(&r->conferenceId, allocator) != NULL;
    bool data = conference && ZelCsConfDataConstruct(&r->confData) != NULL;
    // Undoes just the steps that succeeded, newest first. If the timer fails, for example, timer
    // and all later flags are false, and properties, members, entity, guard, id and lock are
    // destructed in that order. Releasing the reference instead would run Release_ over fields
    // that were never built.
    if (!data)
    {
        if (conference)
            ZelStringDestruct(&r->conferenceId);
        if (participant)
            ZelStringDestruct(&r->participantUri);
        if (uri)
            ZelUriDestruct(&r->conferenceUri);
        if (name)
            ZelStringDestruct(&r->conferenceName);
        if (description)
            ZelSessionDescriptionDestruct(&r->localDescription);
        if (timer)
            ZelTimerDestruct(&r->joinTimer);
        if (properties)
            ZelRoomPropertiesDestruct(&r->roomProperties);
        if (members)
            ZelHashMapDestruct(&r->members);
        if (entity)
            ZelPortalEntityDestruct(&r->roomEntity);
        if (guard)
            ZelStopGuardDestruct(&r->stopGuard);
        if (id)
            ZelStringDestruct(&r->roomId);
        if (ok)
            ZelMutexDestruct(&r->lock);
        return NULL;
    }
    // A plain pointer: no reference is taken here and Release_ drops none, so the owner has to
    // outlive its rooms.
    r->owner = owner;
    // These two limits stand until the client sets others. SetMaxAudioSources and Show overwrite
    // them as long as the join has not completed.
    r->maxAudioSources = 3;
    r->maxShownSources = 96;
    r->state = ZEL_PORTALROOM_Idle;
    r->roomEntityValid = ZEL_FALSE;
    r->listener = NULL;
    r->session = NULL;
    r->member = NULL;
    r->messageSequence = 0;
    r->getPropertiesCallback = NULL;
    r->getPropertiesUserData = NULL;
    r->setPropertiesCallback = NULL;
    r->setPropertiesUserData = NULL;
    return r;
}

// Allocates and constructs in one step. The caller gets the only reference, and the same allocator
// frees the memory when the last reference is released.
Room_* ZelPortalMembershipRoomMembershipCreate(const void* unused, const ZelString* roomId,
                                               ZelPortalMembership* owner, ZelAllocator* allocator)
{
    Room_* r = static_cast<Room_*>(ZelAllocatorAllocate(allocator, sizeof(Room_)));
    if (r == NULL)
        return NULL;
    if (ZelPortalMembershipRoomMembershipConstruct(r, unused, roomId, owner, allocator) == NULL)
    {
        // A failed constructor has already undone its own steps, so only the raw memory is left to
        // free; a release would destruct the fields a second time.
        ZelAllocatorDeallocate(allocator, r, sizeof(Room_));
        return NULL;
    }
    return r;
}

// The state is set before the timer is stopped, so whoever reads it in between already finds
// Stopped. From then on Enter, Leave, Invite, SetSourceOn, SetMaxAudioSources, Show and
// SetFavorite answer false.
void ZelPortalMembershipRoomMembershipStop_(Room_* r)
{
    SetState_(r, ZEL_PORTALROOM_Stopped);
    ZelTimerStop(&r->joinTimer);
}

/* A new room of that id in the owner's map with its entity set; the creation reference is the caller's. */
static Room_* Build_(ZelPortalMembership* owner, const char* id, const char* extension, const char* name)
{
    // The key is needed only to construct the room, which keeps its own copy of the id, so it can
    // be destructed whether or not the creation worked.
    ZelString key;
    if (ZelStringConstructCStr(&key, id, owner->allocator) == NULL)
        return NULL;
    Room_* r = ZelPortalMembershipRoomMembershipCreate(NULL, &key, owner, owner->allocator);
    ZelStringDestruct(&key);
    if (r == NULL)
        return NULL;
    ZelPortalEntity entity;
    if (ZelPortalEntityConstruct(&entity, id, ZEL_PORTALENTITY_TYPE_Room, extension, name,
                                 owner->allocator) == NULL)
    {
        // The room is not in the map yet, so dropping the creation reference destroys it
        // completely.
        ZelPortalMembershipRoomMembershipRelease(r);
        return NULL;
    }
    // No lock is needed while the entity is set, as nobody else can reach the room before it is
    // added to the map. Adding it last keeps a half-filled room from being found.
    ZelPortalEntityAssign(&r->roomEntity, &entity);
    ZelPortalEntityDestruct(&entity);
    r->roomEntityValid = ZEL_TRUE;
    ZelPortalMembershipAddRoomMembership_(owner, r);
    return r;
}

// Looks for a room with this id first and builds one only if there is none. The caller ends up
// with one reference either way: the one taken by the lookup or the creation reference of the new
// room. NULL comes back for a null id or a failed allocation.
ZelSignalingMembership* ZelPortalMembershipGetRoomMembership(ZelSignalingUser* user, const char* roomId)
{
    ZelPortalMembership* owner = static_cast<ZelPortalMembership*>(user->owner);
    if (roomId == NULL)
        return NULL;
    ZelString key;
    if (ZelStringConstructCStr(&key, roomId, owner->allocator) == NULL)
        return NULL;
    Room_* found = ZelPortalMembershipFindRoomMembership_(owner, &key);
    ZelStringDestruct(&key);
    if (found != NULL)
        return ZelPortalMembershipRoomMembershipGetInterface(found);
    // Nothing but the id is known of such a room, so extension and display name stay empty.
    Room_* r = Build_(owner, roomId, "", "");
    return r != NULL ? ZelPortalMembershipRoomMembershipGetInterface(r) : NULL;
}

// Builds the room locally only; the request to the portal is posted by Attach. Without properties
// both id and name are empty strings.
ZelSignalingMembership* ZelPortalMembershipCreateRoomMembership(ZelSignalingUser* user, const char*,
                                                                const ZelRoomProperties* properties,
                                                                const char*)
{
    ZelPortalMembership* owner = static_cast<ZelPortalMembership*>(user->owner);
    const char* name = properties != NULL ? ZelStringCStr(&properties->name) : "";
    // The name serves as id and as display name, and both uses matter: Attach sends the display
    // name to the portal, and the answer, which repeats that name, finds the room under the id.
    Room_* r = Build_(owner, name, properties != NULL ? "0" : "", name);
    return r != NULL ? ZelPortalMembershipRoomMembershipGetInterface(r) : NULL;
}

/* ---- the room operations ---- */

static ZelBool ZelPortalMembershipRoomMembershipAttach(ZelSignalingMembership* handle,
                                                       ZelSignalingMembershipListener* listener)
{
    Room_* r = Room_Of_(handle);
    // The listener is stored before the request is posted, since the answer may come on another
    // thread before this function returns.
    ZelMutexLock(&r->lock);
    r->listener = listener;
    ZelMutexUnlock(&r->lock);
    ZelPortalEntity entity;
    if (!RoomEntity_(r, &entity))
        return ZEL_FALSE;
    // A true result means only that the request was posted. Whether the room was created is told
    // later through RoomCreated. The entity is a private copy, destructed right after the call.
    ZelBool posted = ZelPortalSessionCreateRoom(Session_(r), ZelStringCStr(&entity.displayName), "0", &entity,
                                                ZelPortalMembershipOnCreateRoomResult_);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

// Maps the portal's result to the code the listener gets: 200 becomes 0, 1006 becomes 2, 1008
// becomes 5, and anything else, for instance 500, becomes 4.
static int32_t CreateRoomCode_(int32_t result)
{
    switch (result)
    {
    case 200:
        return 0;
    case 1006:
        return 2;
    case 1008:
        return 5;
    default:
        return 4;
    }
}

void ZelPortalMembershipOnCreateRoomResult_(ZelPortalSession*, const char* name, const char*,
                                            const ZelPortalEntity* entity, int32_t result, void* userData)
{
    // userData is the membership and not the room, so the room has to be looked up by name. If the
    // membership can no longer be entered, the answer is dropped.
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return;
    ZelPortalMembership* owner = in.membership;
    ZelString key;
    if (ZelStringConstructCStr(&key, name != NULL ? name : "", owner->allocator) == NULL)
        return;
    Room_* r = ZelPortalMembershipFindRoomMembership_(owner, &key);
    ZelStringDestruct(&key);
    if (r == NULL)
        return;
    // Taken out while roomId still holds the name it was filed under. For a room "Standup"
    // answered with id "r42", the entry "Standup" goes, roomId becomes "r42", and the room is
    // added again under that. After a failed create it stays out of the map. The reference from
    // the lookup keeps the room alive meanwhile.
    ZelPortalMembershipRemoveRoomMembership_(owner, r);
    if (result == 200 && entity != NULL)
    {
        ZelMutexLock(&r->lock);
        // Entity and id change under one hold of the lock, so that a copy made by RoomEntity_ is
        // either wholly the old entity or wholly the new one.
        bool kept = ZelPortalEntityAssign(&r->roomEntity, entity) != NULL &&
                    ZelStringAssign(&r->roomId, &entity->entityID) != NULL;
        r->roomEntityValid = ZEL_TRUE;
        ZelMutexUnlock(&r->lock);
        /* Keyed from now on by the portal's room id. */
        if (kept)
            ZelPortalMembershipAddRoomMembership_(owner, r);
    }
    // Reported after the map is up to date, so a listener that looks the room up by its new id
    // from within RoomCreated can find it.
    const int32_t code = CreateRoomCode_(result);
    Tell_(r, [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->RoomCreated(l, m, code); });
    // Gives back the reference taken by the lookup. After a failed create the map no longer holds
    // the room, so this may be the last one.
    ZelPortalMembershipRoomMembershipRelease(r);
}

static ZelBool ZelPortalMembershipRoomMembershipEnter(ZelSignalingMembership* handle,
                                                      ZelSignalingMembershipListener* listener)
{
    Room_* r = Room_Of_(handle);
    // Test and change share one hold of the lock, so a room stopped at this moment is either
    // refused or was already Entering when the stop came.
    ZelMutexLock(&r->lock);
    if (r->state == ZEL_PORTALROOM_Stopped)
    {
        ZelMutexUnlock(&r->lock);
        return ZEL_FALSE;
    }
    r->state = ZEL_PORTALROOM_Entering;
    r->listener = listener;
    ZelMutexUnlock(&r->lock);
    // Called without the lock. The state passes from Entering to InRoom around this call, and
    // RoomEntered follows only after InRoom is set, so the listener already sees the room as
    // entered.
    ZelPortalSessionAcceptCall(Session_(r));
    SetState_(r, ZEL_PORTALROOM_InRoom);
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->RoomEntered(l, m, 0); });
    if (r->owner->session.session->mode == 0)
        ZelPortalMembershipRosterOnEnter_(r);
    return ZEL_TRUE;
}

// What is undone depends on the state. From InRoom only the portal session is left; from Joining
// or InConference the conference member has to leave too. From Idle, Entering or Leaving neither
// happens, yet the listener still gets RoomExited and the state becomes Idle. A Stopped room is
// refused without a call to the listener.
static ZelBool ZelPortalMembershipRoomMembershipLeave(ZelSignalingMembership* handle)
{
    Room_* r = Room_Of_(handle);
    int32_t state = State_(r);
    if (state == ZEL_PORTALROOM_Stopped)
        return ZEL_FALSE;
    bool left = true;
    if (state == ZEL_PORTALROOM_Joining || state == ZEL_PORTALROOM_InConference ||
        state == ZEL_PORTALROOM_InRoom)
    {
        ZelPortalSessionLeave(Session_(r));
        ZelMutexLock(&r->lock);
        // The member is taken with its own reference under the lock, so it stays valid during
        // leave even if the room drops or replaces its member meanwhile. In state InRoom no join
        // is under way, so there is no member to leave.
        ZelCmcpMember* member = state != ZEL_PORTALROOM_InRoom ? r->member : NULL;
        if (member != NULL)
            ZelRefCountedAcquire(member->refCount);
        r->state = ZEL_PORTALROOM_Leaving;
        ZelMutexUnlock(&r->lock);
        if (member != NULL)
        {
            left = member->ops->leave(member) != ZEL_FALSE;
            ZelRefCountedRelease(member->refCount);
        }
    }
    if (!left)
    {
        /* The conference would not let go: nothing more is done with this room. */
        SetState_(r, ZEL_PORTALROOM_Stopped);
        return ZEL_FALSE;
    }
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->RoomExited(l, m, 1); });
    SetState_(r, ZEL_PORTALROOM_Idle);
    /* The outcome reaches the client room through its listener. */
    return ZEL_FALSE;
}

// The guard is stopped first, so no new listener call starts through Tell_ once the room is on its
// way out of the map. The room may lose a reference with its map entry, which is why nothing
// touches it afterwards.
static ZelBool ZelPortalMembershipRoomMembershipTerminate(ZelSignalingMembership* handle)
{
    Room_* r = Room_Of_(handle);
    ZelStopGuardStop(&r->stopGuard);
    ZelPortalMembershipRemoveRoomMembership_(r->owner, r);
    return ZEL_TRUE;
}

// Returns a pointer into the room, not a copy. It ends with the room, and the string behind it
// changes when the answer to a create request replaces the entity.
static const ZelString* ZelPortalMembershipRoomMembershipGetRoomEntity(ZelSignalingMembership* handle)
{
    /* The entity's first member is its id. */
    return &Room_Of_(handle)->roomEntity.entityID;
}

// The text belongs to the room's roomId and follows the same rule: it is valid while the room
// lives and until a create answer assigns a new id.
static const char* ZelPortalMembershipRoomMembershipGetRoomId(ZelSignalingMembership* handle)
{
    return ZelStringCStr(&Room_Of_(handle)->roomId);
}

/* The portal's answer reaches the invitation it names, if that one still waits. It does not go
   through the stop guard: an answer that comes while the shutdown closes it decides its invitation
   before the shutdown fails those still waiting. */
void ZelPortalMembershipOnInviteResult_(ZelPortalSession*, int32_t value, int32_t result, void* userData)
{
    if (result != 200)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "Invite failed, result=%d", result);
    ZelPortalMembership* m = static_cast<ZelPortalMembership*>(userData);
    // The entries live on the stacks of the waiting callers, so the list and each entry in it may
    // be touched only while inviteLock is held.
    ZelMutexLock(&m->inviteLock);
    ZelPortalMembershipInvite_* i = m->invites;
    while (i != NULL && i->value != value)
        i = i->next;
    // Only the first answer counts: a second one for the same number finds the result no longer
    // pending and changes nothing. All waiters share one condition, hence the wake-up of all; each
    // then checks its own entry.
    if (i != NULL && i->result == ZEL_PORTALMEMBERSHIP_INVITE_Pending)
    {
        i->result = result;
        ZelConditionNotifyAll(&m->inviteAnswered);
    }
    ZelMutexUnlock(&m->inviteLock);
    // After the unlock the pointer may be compared with NULL but not followed, as the waiter can
    // have returned and taken its entry along. A missing entry is normal too for an invitation
    // posted without waiting.
    if (i == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelSignalingGetLogCategory(), "Invite answer %d came after its caller stopped waiting",
                value);
}

/* Posts the invitation and waits for the portal's answer to it; true only when the portal took it.
   On the session's own threads the answer could only come after the wait: the invitation is posted
   and counts as taken. */
static bool InviteAndWait_(Room_* r, const ZelPortalEntity* room, const ZelPortalEntity* invitee)
{
    ZelPortalMembership* m = r->owner;
    ZelPortalMembershipInvite_ mine = {0, ZEL_PORTALMEMBERSHIP_INVITE_Pending, NULL};
    const bool wait = !ZelPortalSessionOnWorkerThread_(Session_(r));
    ZelMutexLock(&m->inviteLock);
    // The number is what ties an answer to its invitation, so it is drawn under the lock that also
    // guards the list; two callers cannot draw the same one at once.
    mine.value = m->nextInvite++;
    if (m->nextInvite <= 0)
        m->nextInvite = 1;
    if (wait)
    {
        // Linked before the invitation is posted, so that even an answer that arrives before the
        // wait begins finds its entry. Without a wait the entry is never linked, and no pointer to
        // this stack frame gets out.
        mine.next = m->invites;
        m->invites = &mine;
    }
    ZelMutexUnlock(&m->inviteLock);
    // The post runs without inviteLock because the answer handler takes that lock.
    const bool posted = ZelPortalSessionInvite(Session_(r), ZelStringCStr(&room->entityID), invitee, mine.value,
                                               ZelPortalMembershipOnInviteResult_) == 200;
    if (!wait)
        return posted;
    ZelMutexLock(&m->inviteLock);
    // One fixed deadline for the whole loop: wake-ups meant for other invitations send the thread
    // back to waiting but do not prolong it. If posting failed, the loop is skipped and only the
    // unlinking remains.
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + m->inviteWait;
    while (posted && mine.result == ZEL_PORTALMEMBERSHIP_INVITE_Pending &&
           ZelConditionWaitUntil(&m->inviteAnswered, deadline))
    {
    }
    // The entry must leave the list on every path that linked it, since its memory ends with this
    // function. Walking the link pointers themselves removes the head and a later entry in the
    // same way.
    for (ZelPortalMembershipInvite_** i = &m->invites; *i != NULL; i = &(*i)->next)
        if (*i == &mine)
        {
            *i = mine.next;
            break;
        }
    // Read after the unlinking and still under the lock, so no late answer can change the result
    // between the log line and the return value.
    const int32_t result = mine.result;
    ZelMutexUnlock(&m->inviteLock);
    if (posted && result == ZEL_PORTALMEMBERSHIP_INVITE_Pending)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "Invite %d had no answer in time", mine.value);
    return posted && result == 200;
}

/* The user id is the member's or contact's ("User_" + entity id); a bare entity id is taken too. */
static ZelBool ZelPortalMembershipRoomMembershipInvite(ZelSignalingMembership* handle,
                                                       const ZelString* userId, const char*)
{
    Room_* r = Room_Of_(handle);
    if (State_(r) == ZEL_PORTALROOM_Stopped || userId == NULL)
        return ZEL_FALSE;
    ZelPortalEntity invitee, room;
    if (ZelPortalEntityConstructDefault(&invitee, r->allocator) == NULL)
        return ZEL_FALSE;
    bool invited = false;
    bool found = ZelPortalMembershipContactsFindMemberEntity_(&r->owner->contacts, ZelStringCStr(userId),
                                                              &invitee) != NULL;
    // Works on a copy of the room entity, so the wait for the answer, which can last as long as
    // the owner's inviteWait, does not hold the room's lock. The copy exists only if this
    // condition is true and is therefore destructed inside the block.
    if (found && RoomEntity_(r, &room))
    {
        invited = InviteAndWait_(r, &room, &invitee);
        ZelPortalEntityDestruct(&room);
    }
    ZelPortalEntityDestruct(&invitee);
    return invited ? ZEL_TRUE : ZEL_FALSE;
}

// A null or empty list answers true with nothing posted. Otherwise the result is that of the
// invitation for the first id.
static ZelBool ZelPortalMembershipRoomMembershipInviteN(ZelSignalingMembership* handle,
                                                        const ZelVector<ZelString>* userIds,
                                                        const char* message)
{
    if (userIds == NULL || ZelVectorSize(userIds) == 0)
        return ZEL_TRUE;
    return ZelPortalMembershipRoomMembershipInvite(handle, &userIds->begin[0], message);
}

/* The member of the current conference with a reference for the caller: only once the join
   completed (state 6), or, with anyState, whenever one is held. */
static ZelCmcpMember* ConferenceMember_(Room_* r, bool anyState = false)
{
    ZelMutexHold hold(&r->lock);
    ZelCmcpMember* member = r->member;
    if (member == NULL || (!anyState && r->state != ZEL_PORTALROOM_InConference))
        return NULL;
    // Taken before the lock is released; a reference taken later could come after the room gave up
    // the member's last one.
    ZelRefCountedAcquire(member->refCount);
    return member;
}

/* Runs call on the conference's member; otherwise when there is none. */
template <typename Call>
static ZelBool WithMember_(Room_* r, bool anyState, ZelBool otherwise, Call call)
{
    // The reference spans the call, and the lock is free during it, so a member that calls back
    // into the room does not meet a lock held by this thread.
    ZelCmcpMember* member = ConferenceMember_(r, anyState);
    if (member == NULL)
        return otherwise;
    ZelBool result = call(member);
    ZelRefCountedRelease(member->refCount);
    return result;
}

// Works on a member in whatever state the room is, except Stopped, so a source can be asked for
// while the join is still running. SetSourceOff and SetSourceAuto, by contrast, need a completed
// join and answer false before it.
static ZelBool ZelPortalMembershipRoomMembershipSetSourceOn_(ZelSignalingMembership* handle,
                                                             const ZelString* sourceId,
                                                             const ZelViewParameters* parameters)
{
    Room_* r = Room_Of_(handle);
    if (State_(r) == ZEL_PORTALROOM_Stopped)
        return ZEL_FALSE;
    ZelShowParameters show;
    // The converted parameters live on this stack frame. That is enough for the call itself, which
    // runs before the function returns.
    const ZelShowParameters* wanted = ZelShowParametersConstructFromViewParameters(&show, parameters);
    return WithMember_(r, true, ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->show(member, sourceId, wanted); });
}

static ZelBool ZelPortalMembershipRoomMembershipSetSourceOff_(ZelSignalingMembership* handle,
                                                              const ZelString* sourceId)
{
    return WithMember_(Room_Of_(handle), false, ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->showOff(member, sourceId); });
}

static ZelBool ZelPortalMembershipRoomMembershipSetSourceAuto_(ZelSignalingMembership* handle,
                                                               const ZelString* sourceId)
{
    return WithMember_(Room_Of_(handle), false, ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->showAuto(member, sourceId); });
}

// The count takes one of two ways. While the state is Joining, a count of 5 is stored in
// maxAudioSources and the answer is true; once InConference with a member, 5 goes straight to
// selectLoudest and the stored value stays as it was.
static ZelBool ZelPortalMembershipRoomMembershipSetMaxAudioSources(ZelSignalingMembership* handle,
                                                                   uint32_t count)
{
    Room_* r = Room_Of_(handle);
    {
        ZelMutexHold hold(&r->lock);
        if (r->state == ZEL_PORTALROOM_Stopped)
            return ZEL_FALSE;
        /* Before the join completes the count waits for it (the join completion sends it). */
        if (r->state != ZEL_PORTALROOM_InConference || r->member == NULL)
        {
            r->maxAudioSources = (int32_t)count;
            return ZEL_TRUE;
        }
    }
    // The lock was released in between, so the state is checked again inside. If the conference
    // ended in that gap, the answer is false and the count is not stored.
    return WithMember_(r, false, ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->selectLoudest(member, count); });
}

/* The order of the slots, their show parameters (one per slot when given), the flag that shows a
   slot without parameters of its own (first) and whether unused positions are sent too (second).
   Before the join completes only the number of positions is kept: the join shows that many. */
static ZelBool ZelPortalMembershipRoomMembershipShow(ZelSignalingMembership* handle, const void* slots,
                                                     uint32_t slotCount, const void* data, uint32_t dataSize,
                                                     uint32_t first, uint32_t second)
{
    Room_* r = Room_Of_(handle);
    {
        ZelMutexHold hold(&r->lock);
        if (r->state == ZEL_PORTALROOM_Stopped)
            return ZEL_FALSE;
        if (r->state != ZEL_PORTALROOM_InConference || r->member == NULL)
        {
            r->maxShownSources = (int32_t)slotCount;
            return ZEL_TRUE;
        }
    }
    // dataSize counts entries, not bytes, since it is compared with the number of slots. With 4
    // slots and 3 entries the parameters are ignored as a whole, because reading one per slot
    // would run past the end.
    const ZelShowParameters* parameters =
        data != NULL && dataSize >= slotCount ? static_cast<const ZelShowParameters*>(data) : NULL;
    return WithMember_(r, false, ZEL_FALSE,
                       [&](ZelCmcpMember* member)
                       {
                           // The fourth argument is 1 if parameters are used or first is set,
                           // otherwise 0. In the case of 4 slots with 3 entries, first alone
                           // decides it.
                           return member->ops->select(member, static_cast<const uint32_t*>(slots), NULL,
                                                      parameters != NULL || first != 0 ? 1 : 0, parameters,
                                                      slotCount, second != 0 ? ZEL_TRUE : ZEL_FALSE);
                       });
}

// The member's call gives no result that is used here: the comma expression answers true whenever
// a joined member was there to receive the policy, and false comes only from its absence.
static ZelBool ZelPortalMembershipRoomMembershipSetSelfViewPolicy_(ZelSignalingMembership* handle,
                                                                   int32_t policy)
{
    return WithMember_(Room_Of_(handle), false, ZEL_FALSE,
                       [&](ZelCmcpMember* member)
                       { return member->ops->setSelfView(member, policy), ZEL_TRUE; });
}

// Answers in the same way as the self view policy: true says that the flag reached a member, not
// what the member did with it.
static ZelBool ZelPortalMembershipRoomMembershipSetDynamicViewPolicy_(ZelSignalingMembership* handle,
                                                                      ZelBool flag)
{
    return WithMember_(Room_Of_(handle), false, ZEL_FALSE,
                       [&](ZelCmcpMember* member)
                       { return member->ops->setDynamicView(member, flag), ZEL_TRUE; });
}

// Needs a member but not a completed join, so the name can already be set while joining. The name
// is not kept in the room, so with no member the call answers false and has no effect.
static ZelBool ZelPortalMembershipRoomMembershipSetName(ZelSignalingMembership* handle, const char* name)
{
    return WithMember_(Room_Of_(handle), true, ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->setDisplayText(member, name); });
}

static ZelBool ZelPortalMembershipRoomMembershipSetFavorite(ZelSignalingMembership* handle, ZelBool flag)
{
    Room_* r = Room_Of_(handle);
    if (State_(r) == ZEL_PORTALROOM_Stopped)
        return ZEL_FALSE;
    ZelPortalEntity entity;
    if (!RoomEntity_(r, &entity))
        return ZEL_FALSE;
    // Each direction has its own completion function, because the answer names just the entity and
    // could not tell adding from removing. The true returned below means the request was handed to
    // the session; the outcome comes through FavoriteResult.
    if (flag)
        ZelPortalSessionAddToMyContacts(Session_(r), &entity, ZelPortalMembershipOnFavoriteResult_);
    else
        ZelPortalSessionRemoveFromMyContacts(Session_(r), &entity, ZelPortalMembershipOnUnfavoriteResult_);
    ZelPortalEntityDestruct(&entity);
    return ZEL_TRUE;
}

/* Finds the room of the entity's id with a reference for the caller. */
static Room_* Find_(ZelPortalMembership* owner, const ZelPortalEntity* entity)
{
    // An answer without an entity finds no room, which the callers treat like an unknown id.
    return entity != NULL ? ZelPortalMembershipFindRoomMembership_(owner, &entity->entityID) : NULL;
}

/* Both answers name the entity only: which request it answers is in the completion itself. */
static void FavoriteResult_(ZelPortalMembership* owner, const ZelPortalEntity* entity, ZelBool flag,
                            int32_t result)
{
    ZelPortalMembershipEntered_ in(owner);
    if (!in.entered)
        return;
    Room_* r = Find_(in.membership, entity);
    if (r == NULL)
        return;
    // Only 200 counts as success and becomes 0; every other result is reported as 5.
    const int32_t code = result == 200 ? 0 : 5;
    Tell_(r, [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->FavoriteResult(l, m, flag, code); });
    ZelPortalMembershipRoomMembershipRelease(r);
}

void ZelPortalMembershipOnFavoriteResult_(ZelPortalSession*, const ZelPortalEntity* entity, int32_t result,
                                          void* userData)
{
    FavoriteResult_(static_cast<ZelPortalMembership*>(userData), entity, ZEL_TRUE, result);
}

void ZelPortalMembershipOnUnfavoriteResult_(ZelPortalSession*, const ZelPortalEntity* entity, int32_t result,
                                            void* userData)
{
    FavoriteResult_(static_cast<ZelPortalMembership*>(userData), entity, ZEL_FALSE, result);
}

// Only posts the request. The room stays in the map and usable until the portal confirms the
// deletion, and no state is changed here.
static ZelBool ZelPortalMembershipRoomMembershipDelete(ZelSignalingMembership* handle)
{
    Room_* r = Room_Of_(handle);
    ZelPortalEntity entity;
    if (!RoomEntity_(r, &entity))
        return ZEL_FALSE;
    ZelBool posted = ZelPortalSessionDeleteRoom(Session_(r), &entity, ZelPortalMembershipOnDeleteRoomResult_);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

ZelBool ZelPortalMembershipOnDeleteRoomResult_(ZelPortalSession*, const ZelPortalEntity* entity,
                                               int32_t result, void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    // The room is dropped only on a confirmed deletion. With another result it stays in the map as
    // it was, and its listener gets no call from here.
    if (!in.entered || result != 200)
        return ZEL_TRUE;
    Room_* r = Find_(in.membership, entity);
    if (r == NULL)
        return ZEL_TRUE;
    // The map entry goes first, so a lookup made from within RoomDeleted no longer finds the room.
    // The reference from Find_ keeps it alive until the listener has returned.
    ZelPortalMembershipRemoveRoomMembership_(in.membership, r);
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->RoomDeleted(l, m, 0); });
    ZelPortalMembershipRoomMembershipRelease(r);
    return ZEL_TRUE;
}

/* ---- the operation table: what a portal room does not support answers false ---- */

static ZelBool False0_(ZelSignalingMembership*)
{
    return ZEL_FALSE;
}

// Entries are assigned by name, so their order here need not follow the interface, but an
// operation added to the interface needs its own line here as well.
static const ZelSignalingMembershipInterface MakeOps_()
{
    ZelSignalingMembershipInterface t;
    t.Attach = ZelPortalMembershipRoomMembershipAttach;
    t.Enter = ZelPortalMembershipRoomMembershipEnter;
    t.Leave = ZelPortalMembershipRoomMembershipLeave;
    t.Stop = ZelPortalMembershipRoomMembershipTerminate;
    // Id and name come from different fields: GetId gives the id in the room entity, GetName the
    // roomId under which the room is filed. Both start out as the same string in Build_.
    t.GetId = ZelPortalMembershipRoomMembershipGetRoomEntity;
    t.GetName = ZelPortalMembershipRoomMembershipGetRoomId;
    t.Invite = ZelPortalMembershipRoomMembershipInvite;
    t.InviteN = ZelPortalMembershipRoomMembershipInviteN;
    t.RejectInvitation = False0_;
    t.SetPresence = [](ZelSignalingMembership*, const ZelContactPresence*) -> ZelBool { return ZEL_FALSE; };
    t.SetSubject = [](ZelSignalingMembership*, const char*) -> ZelBool { return ZEL_FALSE; };
    t.SendMessage = ZelPortalMembershipRoomMembershipSendMessage;
    t.SendMessageAcknowledged = [](ZelSignalingMembership*, uint64_t) -> ZelBool { return ZEL_FALSE; };
    t.SendChatState = [](ZelSignalingMembership*, int32_t) -> ZelBool { return ZEL_FALSE; };
    t.AcquireMediaRoute = [](ZelSignalingMembership*, const ZelNetworkInterfaces*,
                             const ZelLocation*) -> ZelBool { return ZEL_FALSE; };
    t.EnableMedia = [](ZelSignalingMembership*, const ZelSessionDescription*, void*) -> ZelBool
    { return ZEL_FALSE; };
    t.DisableMedia = False0_;
    t.GetRemoteSessionProperties = [](ZelSignalingMembership*, ZelVector<ZelSessionProperty>*) -> ZelBool
    { return ZEL_FALSE; };
    t.UpdateLocalCapabilities = [](ZelSignalingMembership*, const ZelSessionDescription*) {};
    t.SetSourceOn = ZelPortalMembershipRoomMembershipSetSourceOn_;
    t.SetSourceOff = ZelPortalMembershipRoomMembershipSetSourceOff_;
    t.SetSourceAuto = ZelPortalMembershipRoomMembershipSetSourceAuto_;
    t.SetMaxAudioSources = ZelPortalMembershipRoomMembershipSetMaxAudioSources;
    t.SetViewSlots = ZelPortalMembershipRoomMembershipShow;
    t.SetSelfViewPolicy = ZelPortalMembershipRoomMembershipSetSelfViewPolicy_;
    t.SetDynamicViewPolicy = ZelPortalMembershipRoomMembershipSetDynamicViewPolicy_;
    t.SetMemberOption = [](ZelSignalingMembership*, int32_t) -> ZelBool { return ZEL_FALSE; };
    t.SetStaticSources = [](ZelSignalingMembership*, const ZelVector<ZelString>*,
                            const ZelVector<ZelString>*) -> ZelBool { return ZEL_FALSE; };
    t.ControlCamera = [](ZelSignalingMembership*, const ZelString*, const ZelString*,
                         const ZelSharedPtr*) -> ZelBool { return ZEL_FALSE; };
    t.SetDisplayName = ZelPortalMembershipRoomMembershipSetName;
    t.SetSessionProperties = [](ZelSignalingMembership*, const ZelVector<ZelSessionProperty>*) -> ZelBool
    { return ZEL_FALSE; };
    t.SetMediaState = [](ZelSignalingMembership*, const ZelMediaState*) -> ZelBool { return ZEL_FALSE; };
    t.SetRoomProperties = ZelPortalMembershipRoomMembershipSetProperties;
    t.GetRoomProperties = ZelPortalMembershipRoomMembershipGetProperties;
    t.SetClearances = [](ZelSignalingMembership*, const void*, ZelSignalingMembershipCallback,
                         void*) -> ZelBool { return ZEL_FALSE; };
    t.GetUsersByClearance = [](ZelSignalingMembership*, int32_t, ZelSignalingMembershipCallback,
                               void*) -> ZelBool { return ZEL_FALSE; };
    t.Kick = [](ZelSignalingMembership*, const char*, const char*) -> ZelBool { return ZEL_FALSE; };
    t.GetHistory = [](ZelSignalingMembership*, const void*, ZelSignalingMembershipCallback, void*) -> ZelBool
    { return ZEL_FALSE; };
    t.GetMessageCursor = [](ZelSignalingMembership*, const ZelString*, ZelSignalingMembershipCallback,
                            void*) -> ZelBool { return ZEL_FALSE; };
    t.IsHistorySupported = False0_;
    t.IsReceiptSupported = False0_;
    t.IsMessageCursorSupported = False0_;
    t.MarkFavourite = ZelPortalMembershipRoomMembershipSetFavorite;
    t.DeleteRoom = ZelPortalMembershipRoomMembershipDelete;
    return t;
}

// Filled by a function call during static initialization. Rooms store only its address, so they
// may be constructed with it, but operations can be called through it only after that
// initialization has run.
const ZelSignalingMembershipInterface kZelPortalMembershipRoomOps_ = MakeOps_();

/* ---- session events: forwarded to the client room ---- */

/* The conference's own events: in the conference's file. */
void ZelPortalMembershipSessionAccepted(ZelSignalingSessionListener* events, ZelSignalingSession* session);
void ZelPortalMembershipSessionTerminated(ZelSignalingSessionListener* events, ZelSignalingSession* session,
                                          int32_t reason);
void ZelPortalMembershipSessionTerminateCompleted(ZelSignalingSessionListener* events,
                                                  ZelSignalingSession* session);
void ZelPortalMembershipSessionUpdated_(ZelSignalingSessionListener* events, ZelSignalingSession* session,
                                        ZelBool offer);
void ZelPortalMembershipSessionDescriptionChanged_(ZelSignalingSessionListener* events,
                                                   ZelSignalingSession* session, ZelBool accepted);

// Capturing by reference is fine in these forwarders because Tell_ runs the call before it returns
// or not at all; nothing is queued.
static void ShowSource_(ZelSignalingSessionListener* events, ZelSignalingSession*, const ZelString* sourceId,
                        const ZelViewParameters* parameters)
{
    Tell_(FromEvents_(events), [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->ShowLocalSource(l, m, sourceId, parameters); });
}

static void HideSource_(ZelSignalingSessionListener* events, ZelSignalingSession*, const ZelString* sourceId)
{
    Tell_(FromEvents_(events), [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->HideLocalSource(l, m, sourceId); });
}

/* Passed on to the room, which answers nothing: no one here takes the message. */
static ZelBool Notify_(ZelSignalingSessionListener* events, ZelSignalingSession*, int32_t a, int32_t b,
                       const char* c, const char*)
{
    Tell_(FromEvents_(events), [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->SessionNotify(l, m, a, b, c); });
    return ZEL_FALSE;
}

// Both calls are made in one pass through Tell_, so they reach the same listener even if another
// one is set in between.
static void Alive_(ZelSignalingSessionListener* events, ZelSignalingSession*)
{
    Tell_(FromEvents_(events),
          [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          {
              l->table->SessionAlive(l, m);
              l->table->MembershipAlive(l, m);
          });
}

static int64_t Timeout_(ZelSignalingSessionListener* events, ZelSignalingSession*)
{
    // This value is returned if Tell_ makes no call, that is with no listener set or after the
    // guard was stopped, and so stands for no limit.
    int64_t timeout = INT64_MAX;
    Tell_(FromEvents_(events), [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { timeout = l->table->GetSessionTimeout(l, m); });
    return timeout;
}

// Filled by position, so the order must match the listener table's fields exactly. Two neighbours
// with the same signature, such as Accepted and TerminateCompleted, could be swapped without a
// compiler error.
const ZelSignalingSessionListenerTable kZelPortalMembershipSessionEvents = {
    ZelPortalMembershipSessionAccepted,
    ZelPortalMembershipSessionTerminated,
    ZelPortalMembershipSessionTerminateCompleted,
    ZelPortalMembershipSessionUpdated_,
    ZelPortalMembershipSessionDescriptionChanged_,
    ShowSource_,
    HideSource_,
    Notify_,
    Alive_,
    Timeout_};
