/*
 * Runs one XMPP endpoint, either a client or a server component, on top of a signaling stack and a
 * connection that it owns. Incoming presence, messages and IQ requests arrive through a handler
 * table and are routed to the contacts, the room memberships, the hosted rooms, the Jingle
 * sessions or the listeners. The client layer drives it through a second table of functions.
 * Memberships and sessions sit in registries that hold a counted reference to each entry, and
 * separate locks guard the memberships, sessions, listeners and discovery results. A service is
 * constructed, started, stopped to empty the registries, and destroyed with its last reference.
 */
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppMembership.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "schemas/Jingle/ZelSchemaJingle.h"
#include "schemas/JingleError/ZelSchemaJingleError.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppComponentMessage/ZelSchemaXmppComponentMessage.h"
#include "schemas/XmppConference/ZelSchemaXmppConference.h"
#include "schemas/XmppReceipts/ZelSchemaXmppReceipts.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppServiceMessages.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* Stanza error conditions and types, as the stack's reply takes them. */
enum
{
    // These numbers go to ZelXmppSignalingStackReplyError as they are, so a change here changes
    // the condition that the other side is sent.
    kBadRequest_ = 1,
    kFeatureNotImplemented_ = 3,
    kItemNotFound_ = 7,
    kResourceConstraint_ = 19,
    kServiceUnavailable_ = 20
};
enum
{
    // The type tells the sender how to go on: a cancelled request is not worth repeating, a modify
    // may be repeated once corrected, and a wait may be repeated later. That is why a full session
    // registry answers with wait and a missing address in a room query with modify.
    kAuth_ = 0,
    kCancel_ = 1,
    kModify_ = 3,
    kWait_ = 4
};

/* Codes of the stanza attributes. */
#define IQ_ERROR_ 0u
// Each attribute has a numbering of its own. The value 1 is get on an IQ but error on a message,
// so a code may only be compared with the attribute it was defined for.
#define IQ_GET_ 1u
#define MESSAGE_ERROR_ 1u
#define MESSAGE_GROUPCHAT_ 2u
#define MESSAGE_CHAT_ 0u
#define SUBTYPE_MEDIASTART_ 0u
#define SUBTYPE_MEDIASTOP_ 1u
#define JINGLE_SESSION_INITIATE_ 9u

// Steps back from the embedded handlers member to the service around it. This holds only for the
// handlers field of a ZelXmppService; a table holder that stands alone would give a wild pointer.
static ZelXmppService* FromHandlers_(ZelXmppConnectionHandlers* handlers)
{
    return reinterpret_cast<ZelXmppService*>(reinterpret_cast<char*>(handlers) - offsetof(ZelXmppService, handlers));
}

// Unlike FromHandlers_, this follows the owner pointer that ZelXmppServiceConstruct stores in
// userInterface, so it needs no fixed place of the field within the service.
static ZelXmppService* FromUser_(ZelSignalingUser* user)
{
    return static_cast<ZelXmppService*>(user->owner);
}

// Filled by position: connected, presence, message, IQ. The order has to follow the field order of
// ZelXmppConnectionHandlersTable.
static const ZelXmppConnectionHandlersTable kHandlers_ = {ZelXmppServiceOnConnected_, ZelXmppServiceProcessPresence_,
                                                          ZelXmppServiceProcessMessage_, ZelXmppServiceProcessIq_};

/* ---- Life ---- */

static void ZelXmppServiceRelease_(ZelRefCounted* refs)
{
    // Registered with the reference count as its release function. The refs field is embedded in
    // the service, so the service is found by subtracting the field's offset.
    ZelXmppService* service =
        reinterpret_cast<ZelXmppService*>(reinterpret_cast<char*>(refs) - offsetof(ZelXmppService, refs));
    // Read before the destruct, because the service's own fields may not be used after it, and the
    // allocator is still needed to give the memory back.
    ZelAllocator* allocator = service->allocator;
    ZelXmppServiceDestruct(service);
    ZelAllocatorDeallocate(allocator, service, sizeof(ZelXmppService));
}

// Allocates and constructs a service, or returns NULL with nothing left behind. A service made
// here is freed by ZelXmppServiceRelease_, which hands back the same size to the same allocator.
ZelXmppService* ZelXmppServiceCreate(const ZelUri* serviceUri, const ZelTransportAddress* serverAddress,
                                     const ZelLoginCredentials* credentials,
                                     const ZelVector<ZelTransportAddress>* listening, const char* identityName,
                                     int32_t role, ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    ZelXmppService* service = static_cast<ZelXmppService*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppService)));
    if (service == NULL)
        return NULL;
    if (ZelXmppServiceConstruct(service, serviceUri, serverAddress, credentials, listening, identityName, role,
                                timerManager, allocator) == NULL)
    {
        // A failed construct has already undone its parts, so only the raw memory goes back.
        // Releasing the reference instead would run the destruct over parts that do not exist.
        ZelAllocatorDeallocate(allocator, service, sizeof(ZelXmppService));
        return NULL;
    }
    return service;
}

/* The override heads the services; a failure leaves the service without it. */
static void AddMucOverride_(ZelXmppService* s)
{
    // An unset and an empty variable both mean that there is no override.
    const char* muc = getenv("ZEL_XMPP_MUCSERVICE");
    if (muc == NULL || muc[0] == 0)
        return;
    ZelString address;
    if (ZelStringConstructCStr(&address, muc, s->allocator) == NULL)
        return;
    ZelXmppDiscoveredService entry;
    if (ZelXmppDiscoveredServiceConstruct(&entry, &address, s->allocator) != NULL)
    {
        // The flag is set only once the entry is really in the list, so mucOverride does not claim
        // an entry that ran out of memory. The local entry is destroyed either way.
        if (ZelVectorPushBack(&s->services, &entry))
            s->mucOverride = 1;
        ZelXmppDiscoveredServiceDestruct(&entry);
    }
    ZelStringDestruct(&address);
}

// Builds the service in place and returns it, or returns NULL after undoing whatever was built.
// The memory itself stays the caller's. The stack comes first, then the connection that runs on
// it, then the modules that get a pointer to the connection.
ZelXmppService* ZelXmppServiceConstruct(ZelXmppService* s, const ZelUri* serviceUri,
                                        const ZelTransportAddress* serverAddress,
                                        const ZelLoginCredentials* credentials,
                                        const ZelVector<ZelTransportAddress>* listening, const char* identityName,
                                        int32_t role, ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    ZelRefCountedConstruct(&s->refs, ZelXmppServiceRelease_);
    s->userInterface.owner = s;
    s->userInterface.table = ZelXmppServiceGetUserInterfaceTable();
    s->handlers.table = &kHandlers_;
    s->allocator = allocator;
    s->timerManager = timerManager;
    if (ZelXmppSignalingStackConstruct(&s->stack, timerManager, allocator) == NULL)
        return NULL;
    // A NULL list means no listeners. At this point only the stack exists, so a listener that
    // cannot be added needs nothing but the stack's destruct.
    for (size_t i = 0; listening != NULL && i < ZelVectorSize(listening); ++i)
        if (!ZelXmppSignalingStackAddListener(&s->stack, "xmpp:dummy", &listening->begin[i]))
        {
            ZelXmppSignalingStackDestruct(&s->stack);
            return NULL;
        }
    if (ZelXmppSignalingConnectionConstruct(&s->connection, &s->handlers, &s->refs, &s->stack, serviceUri,
                                            serverAddress, credentials, timerManager, allocator) == NULL)
    {
        ZelXmppSignalingStackDestruct(&s->stack);
        return NULL;
    }
    /* The service's own parts in turn; a failure undoes those built before it, in reverse order. */
    int built = 0;
    // From here on, built counts the parts finished before the one being tried, since each step
    // raises it before its own construct call. If the search management fails, built is 1 and only
    // the contact management is undone. If the identity name fails, built is 3 and the room
    // service, search and contacts go. A new step needs its own increment and a matching threshold
    // in the undo block below.
    ZelBool ok =
        ZelXmppContactManagementConstruct(&s->contactManagement, s, &s->connection, allocator) != NULL;
    ok = ok && (++built, ZelXmppSearchManagementConstruct(&s->searchManagement, s, s, &s->connection,
                                                          allocator) != NULL);
    if (ok)
    {
        // The room service's construct reports no failure, so it is counted without a test; the
        // increment stands for the search management that was just finished.
        ++built;
        ZelXmppRoomServiceConstruct(&s->roomService, &s->connection, allocator);
    }
    ok = ok && (++built, ZelStringConstructCStr(&s->identityName, identityName != NULL ? identityName : "",
                                                allocator) != NULL);
    s->role = role;
    ok = ok && (++built, ZelComponentPropertiesConstruct(&s->componentProperties, allocator) != NULL);
    ok = ok && (++built, ZelMutexConstruct(&s->discoveryLock) != NULL);
    ok = ok && (++built, ZelMutexConstruct(&s->listenerLock) != NULL);
    if (ok)
    {
        // These vectors have no count of their own. They are built right after the listener lock
        // succeeds and are undone together with it, under built > 6. The block has to stay between
        // the listener lock and the membership lock, or a failure would destroy vectors that were
        // not constructed.
        ZelVectorConstructDefault(&s->services, allocator);
        for (ZelVector<ZelSearchService>& v : s->searchServices)
            ZelVectorConstructDefault(&v, allocator);
        ZelVectorConstructDefault(&s->servicesListeners, allocator);
        s->mucOverride = 0;
        s->pendingDiscovery = 0;
        s->walkRequests = 0;
        s->walkBounded = 0;
    }
    ok = ok && (++built, ZelMutexConstruct(&s->membershipLock) != NULL);
    ok = ok &&
         (++built, ZelHashMapConstruct(&s->memberships, ZelStringHash, 16, allocator, allocator) != NULL);
    ok = ok && (++built, ZelMutexConstruct(&s->sessionLock) != NULL);
    ok = ok && (++built, ZelHashMapConstruct(&s->sessions, ZelStringHash, 16, allocator, allocator) != NULL);
    if (ok)
    {
        // The increment here counts the sessions map as finished. The timer is then covered by the
        // next increment, which is why its undo asks for built > 11.
        ++built;
        ZelTimerConstruct(&s->discoveryTimer, ZelXmppServiceOnDiscoveryTimeout_, s, timerManager);
    }
    ok = ok && (++built, ZelXmppComponentManagement2Construct(&s->componentManagement, s, &s->connection,
                                                              allocator) != NULL);
    if (!ok)
    {
        // The thresholds run downwards so that the parts go in reverse order. With built at 9, for
        // example, the session lock failed: the memberships map, its lock and all parts before
        // them are undone, while the timer, the sessions map and the session lock are left alone.
        if (built > 11)
            ZelTimerDestruct(&s->discoveryTimer);
        if (built > 10)
            ZelHashMapDestruct(&s->sessions);
        if (built > 9)
            ZelMutexDestruct(&s->sessionLock);
        if (built > 8)
            ZelHashMapDestruct(&s->memberships);
        if (built > 7)
            ZelMutexDestruct(&s->membershipLock);
        if (built > 6)
        {
            ZelVectorDestruct(&s->servicesListeners);
            for (ZelVector<ZelSearchService>& v : s->searchServices)
                ZelVectorDestruct(&v);
            ZelVectorDestruct(&s->services);
            ZelMutexDestruct(&s->listenerLock);
        }
        if (built > 5)
            ZelMutexDestruct(&s->discoveryLock);
        if (built > 4)
            ZelSharedPtrDestruct(&s->componentProperties);
        if (built > 3)
            ZelStringDestruct(&s->identityName);
        if (built > 2)
            ZelXmppRoomServiceDestruct(&s->roomService);
        if (built > 1)
            ZelXmppSearchManagementDestruct(&s->searchManagement);
        if (built > 0)
            ZelXmppContactManagementDestruct(&s->contactManagement);
        // The connection and the stack were built before the count started, so they are undone on
        // each path through this block, the stack after the connection that uses it.
        ZelXmppSignalingConnectionDestruct(&s->connection);
        ZelXmppSignalingStackDestruct(&s->stack);
        return NULL;
    }
    // The remaining fields need no undoing and are set once nothing can fail any more. Listeners
    // start as NULL, which the delivery code takes as nobody listening.
    s->discoveryPeriod = ZEL_XMPP_DISCOVERY_PERIOD;
    s->messageListener = NULL;
    s->feccListener = NULL;
    s->sessionListener = NULL;
    s->invitationListener = NULL;
    s->helloListener = NULL;
    s->discoveryDone = 0;
    s->discoveryReported = 0;
    // Runs last because it needs the constructed services vector, and while that vector is still
    // empty, which puts the override at its head.
    AddMucOverride_(s);
    return s;
}

// Takes the parts down in the order of who may still call whom, which is not the plain reverse of
// the construction. It gives back no memory; ZelXmppServiceRelease_ does that afterwards.
void ZelXmppServiceDestruct(ZelXmppService* s)
{
    /* The stack's stop ends the requests in flight; then no timer of ours may use the connection. */
    ZelXmppSignalingStackStop(&s->stack);
    ZelTimerDestruct(&s->discoveryTimer);
    ZelXmppComponentManagementStopMonitors(&s->componentManagement);
    /* The stream's calls into the service end before anything they reach goes. */
    ZelXmppSignalingConnectionDestruct(&s->connection);
    // The modules may go now that the connection is gone and can no longer route a stanza into
    // them. The maps and vectors follow, and each map goes before the lock that guards it.
    ZelXmppRoomServiceDestruct(&s->roomService);
    ZelXmppSearchManagementDestruct(&s->searchManagement);
    ZelXmppContactManagementDestruct(&s->contactManagement);
    ZelXmppComponentManagement2Destruct(&s->componentManagement);
    ZelVectorDestruct(&s->servicesListeners);
    for (ZelVector<ZelSearchService>& v : s->searchServices)
        ZelVectorDestruct(&v);
    ZelVectorDestruct(&s->services);
    ZelHashMapDestruct(&s->memberships);
    ZelMutexDestruct(&s->membershipLock);
    ZelHashMapDestruct(&s->sessions);
    ZelMutexDestruct(&s->sessionLock);
    ZelMutexDestruct(&s->listenerLock);
    ZelMutexDestruct(&s->discoveryLock);
    ZelSharedPtrDestruct(&s->componentProperties);
    ZelStringDestruct(&s->identityName);
    // The stack was built first and goes last, because the connection and the modules were set up
    // on it.
    ZelXmppSignalingStackDestruct(&s->stack);
}

ZelBool ZelXmppServiceStart(ZelXmppService* s)
{
    return ZelXmppSignalingStackStart(&s->stack);
}

/* Takes one entry out of a registry under its lock. Taking needs no memory, so a stop never leaves an
   entry holding the service when memory runs out. */
template <typename V>
static bool TakeOne_(ZelMutex* lock, ZelHashMap<ZelString, V>* registry, V* taken)
{
    // Copies the value out and erases the entry without releasing the value, so the reference the
    // registry held passes to the caller, who has to release it. Returns false once the registry
    // is empty, and taken is then left unset.
    ZelMutexLock(lock);
    auto* n = ZelHashMapBegin(registry);
    bool found = n != ZelHashMapEnd(registry);
    if (found)
    {
        *taken = n->element.value;
        ZelHashMapErase(registry, n);
    }
    ZelMutexUnlock(lock);
    return found;
}

// Stops the timers and the stack, then empties both registries. This has to happen before the last
// outside reference can end the service: a registered session holds the service and the service's
// registry holds the session, and only emptying the registry breaks that circle.
void ZelXmppServiceStop(ZelXmppService* s)
{
    ZelXmppSignalingConnectionStopTimers(&s->connection);
    ZelXmppSignalingStackStop(&s->stack);
    /* Released out of the lock: the last release of a membership or a session comes back to its
       registry. The sessions hold the service: their registry references go, the client's stay theirs. */
    ZelXmppMembership* m;
    // One entry is taken per round with the lock free in between. A walk over the map would not
    // survive, since a release may itself come back and change the registry.
    while (TakeOne_(&s->membershipLock, &s->memberships, &m))
        ZelXmppMembershipRelease(m);
    ZelJingleSession* session;
    while (TakeOne_(&s->sessionLock, &s->sessions, &session))
        ZelJingleSessionRelease(session);
}

/* ---- Room memberships ---- */

ZelBool ZelXmppServiceAddMembership(ZelXmppService* s, ZelXmppMembership* m, const ZelString* address)
{
    // Registers a membership under its room address, which has to be in the normalized bare form
    // that ZelXmppServiceFindMembership looks up. Adding the same membership twice succeeds
    // without a second reference. It fails when memory runs out or when another membership already
    // holds the address.
    ZelHashMapEntry<ZelString, ZelXmppMembership*> e;
    if (ZelStringConstructCopy(&e.key, address) == NULL)
        return ZEL_FALSE;
    e.value = m;
    ZelMutexLock(&s->membershipLock);
    auto r = ZelHashMapInsert(&s->memberships, &e);
    // The insert hands back the entry that is in the map, new or old. Comparing its value with m
    // tells a repeated add, which is fine, from an address taken by somebody else.
    const ZelBool ok = r.first != ZelHashMapEnd(&s->memberships) && r.first->element.value == m;
    // Only a fresh entry takes a reference. Counting a repeated add as well would leave one
    // reference that no removal gives back.
    if (r.second)
        ZelXmppMembershipAddRef(m);
    ZelMutexUnlock(&s->membershipLock);
    // The local key is destroyed whether or not the insert succeeded; the map works with its own.
    ZelStringDestruct(&e.key);
    return ok;
}

// Finds the membership of a room from the room's address or any occupant's, and returns it with a
// reference that the caller has to release, or NULL. The address "room@service/nick" is normalized
// and cut to "room@service" before the lookup.
ZelXmppMembership* ZelXmppServiceFindMembership(ZelXmppService* s, const ZelString* address)
{
    ZelString bare;
    if (ZelXmppJidConstructNormalized(&bare, address) == NULL)
        return NULL;
    ZelXmppJidToBare(&bare);
    ZelMutexLock(&s->membershipLock);
    auto* n = ZelHashMapFind(&s->memberships, &bare);
    ZelXmppMembership* m = n != ZelHashMapEnd(&s->memberships) ? n->element.value : NULL;
    // Taken while the lock is still held. After the unlock another thread could remove the entry
    // and drop the last reference before this one was counted.
    if (m != NULL)
        ZelXmppMembershipAddRef(m);
    ZelMutexUnlock(&s->membershipLock);
    ZelStringDestruct(&bare);
    return m;
}

// Finds the room's membership or makes one for a stanza that came in unasked. The caller gets a
// reference to release. NULL means that the bound on unclaimed rooms was reached or that the
// making failed, and the caller then drops the stanza.
ZelXmppMembership* ZelXmppServiceGetMembership(ZelXmppService* s, const ZelString* address)
{
    // Held from the lookup to the creation, so two stanzas of the same new room cannot each make a
    // membership. ZelXmppServiceFindMembership takes the same lock again on this thread, so
    // membershipLock has to be one that its holder may take repeatedly.
    ZelMutexLock(&s->membershipLock);
    ZelXmppMembership* m = ZelXmppServiceFindMembership(s, address);
    if (m == NULL)
    {
        /* rooms that only write to us may not pile up memberships nobody asked for */
        uint32_t unclaimed = 0;
        for (auto* n = ZelHashMapBegin(&s->memberships); n != ZelHashMapEnd(&s->memberships); n = n->next)
            unclaimed += ZelXmppMembershipIsUnclaimed(n->element.value) ? 1 : 0;
        // Counted afresh for each unknown room rather than kept in a counter, so a membership
        // stops weighing on the bound as soon as it is claimed or removed. A count equal to the
        // bound already refuses the next room; rooms already registered are found above and are
        // not affected.
        if (unclaimed >= ZEL_XMPP_MAX_UNCLAIMED_MEMBERSHIPS)
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Dropping a stanza of room %s: %u rooms wait for the user already",
                     ZelStringCStr(address), unclaimed);
        else
        {
            ZelSignalingMembership* made = ZelXmppMembershipCreateFromJid(address, s, &s->connection, s->allocator);
            m = ZelXmppMembershipFromInterface(made);
            if (m != NULL)
                __atomic_store_n(&m->fromStanza, 1, __ATOMIC_RELEASE);
        }
    }
    ZelMutexUnlock(&s->membershipLock);
    return m;
}

// Takes m out of the registry, but only when the entry under this address is m itself. Another
// membership registered for the same room stays in place. The address is looked up as given, so it
// has to be the same form it was added under.
void ZelXmppServiceRemoveMembership(ZelXmppService* s, ZelXmppMembership* m, const ZelString* address)
{
    ZelMutexLock(&s->membershipLock);
    auto* n = ZelHashMapFind(&s->memberships, address);
    const ZelBool mine = n != ZelHashMapEnd(&s->memberships) && n->element.value == m;
    if (mine)
        ZelHashMapErase(&s->memberships, n);
    // The lock is given up before the registry's reference is released, as in ZelXmppServiceStop.
    ZelMutexUnlock(&s->membershipLock);
    /* the caller still holds its own reference, so this never destroys m */
    if (mine)
        ZelXmppMembershipRelease(m);
}

void ZelXmppServiceNotifyInvitation(ZelXmppService* s, ZelSignalingMembership* membership,
                                    const ZelRoomProperties* room, const ZelContact* inviter, const char* text)
{
    // The listener is called with the lock held, so it cannot be replaced in the middle of the
    // call. Without a listener the invitation is passed on to nobody.
    ZelMutexLock(&s->listenerLock);
    if (s->invitationListener != NULL)
        s->invitationListener->table->Invited(s->invitationListener, membership, room, inviter, text);
    ZelMutexUnlock(&s->listenerLock);
}

ZelBool ZelXmppServiceSetResource(ZelXmppService* s, const char* resource)
{
    return ZelXmppSignalingConnectionSetResource(&s->connection, resource);
}

ZelSignalingUser* ZelXmppServiceGetUserInterface(ZelXmppService* s)
{
    return &s->userInterface;
}

// Sends an IQ whose answer comes back to callback with the service as its argument. The reference
// taken here keeps the service alive while the request waits.
ZelBool ZelXmppServiceSendRequest_(ZelXmppService* s, ZelSharedPtr* iq, ZelXmppRequestCallback callback)
{
    ZelRefCountedAcquire(&s->refs);
    if (ZelXmppSignalingConnectionSendRequest(&s->connection, iq, callback, s) != NULL)
        return ZEL_TRUE;
    // The request did not go out, so the reference is given back at once. On success it stays
    // taken, and the answering side has to release it.
    ZelRefCountedRelease(&s->refs);
    return ZEL_FALSE;
}

/* ---- Addresses ---- */

/* The bare and full forms of "from", both NULL without a local part. */
typedef struct Sender_
{
    // The two strings are filled for the caller's use only when user is set, so readers test user
    // first and otherwise pass NULL on.
    ZelString full;
    ZelString bare;
    ZelBool user;
    ZelContact contact;
    const ZelContact* known; /* &contact when the bare address is a contact's, else NULL */
} Sender_;

// Splits the sender's address and looks the bare form up among the contacts. "ann@host/desk" gives
// a user with the bare form "ann@host", while "host" alone has no local part and so gives no user
// and no contact.
static void SenderConstruct_(ZelXmppService* s, Sender_* sender, const ZelString* from)
{
    ZelStringConstructDefault(&sender->full, s->allocator);
    ZelStringConstructDefault(&sender->bare, s->allocator);
    ZelString node;
    ZelStringConstructDefault(&node, s->allocator);
    sender->user = ZelXmppJidSplit(from, &sender->bare, &node, NULL, NULL) && node.size > 0 &&
                   ZelStringAssign(&sender->full, from) != NULL;
    ZelStringDestruct(&node);
    // The lookup writes a copy into sender->contact, and known then points into the same
    // structure. A Sender_ must therefore not be moved or copied after this, and SenderDestruct_
    // destroys the contact only when known is set.
    sender->known = sender->user ? ZelXmppServiceGetContact(s, &sender->contact, &sender->bare) : NULL;
}

static void SenderDestruct_(Sender_* sender)
{
    if (sender->known != NULL)
        ZelContactDestruct(&sender->contact);
    ZelStringDestruct(&sender->bare);
    ZelStringDestruct(&sender->full);
}

// Copies the contact with this address into the caller's structure and returns that, or NULL. The
// caller destroys the copy when the result is not NULL.
ZelContact* ZelXmppServiceGetContact(ZelXmppService* service, ZelContact* contact, const ZelString* address)
{
    return ZelXmppContactManagementGetContactCopy(&service->contactManagement, contact, address);
}

/* ---- Presence ---- */

void ZelXmppServiceProcessPresence_(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* presence)
{
    // Presence without a sender cannot be assigned to a room or a contact, so it is dropped before
    // any routing.
    ZelXmppService* s = FromHandlers_(handlers);
    if (ZelXmppPresenceGetFrom(presence) == NULL)
        return;
    /* Room traffic of a component goes to the room service, a client's to its memberships, then to
       its contacts. */
    if (s->connection.component)
    {
        if (ZelXmppPresenceGetTo(presence) != NULL)
            ZelXmppRoomServiceProcessPresence(&s->roomService, presence);
        return;
    }
    // This only looks up and does not create: presence from a room that has no membership falls
    // through to the contacts, whereas a room message goes through ZelXmppServiceGetMembership and
    // may create one.
    ZelXmppMembership* m = ZelXmppServiceFindMembership(s, ZelXmppPresenceGetFrom(presence));
    if (m == NULL)
    {
        ZelXmppContactManagementProcessPresence(&s->contactManagement, presence);
        return;
    }
    ZelXmppMembershipProcessPresence(m, presence);
    ZelXmppMembershipRelease(m);
}

/* ---- Messages ---- */

/* The room a message belongs to, or false. */
static ZelBool RoomOf_(const ZelSharedPtr* message, ZelString* room)
{
    const uint32_t* type = ZelXmppMessageGetType(message);
    const uint32_t* subtype = ZelXmppMessageGetSubtype(message);
    // A groupchat type or any subtype settles it without looking at the extensions, and the sender
    // is then the room or one of its occupants.
    if ((type != NULL && *type == MESSAGE_GROUPCHAT_) || subtype != NULL)
        return ZelStringAssign(room, ZelXmppMessageGetFrom(message)) != NULL;
    const ZelVector<ZelSharedPtr>* extensions = ZelXmppMessageGetExtensions(message);
    // The first extension that speaks of a room decides. A conference invitation may be sent by
    // another user, so the room is taken from the jid it carries and not from the sender; an
    // invitation without a jid names no room.
    for (size_t i = 0; extensions != NULL && i < ZelVectorSize(extensions); ++i)
    {
        const ZelSharedPtr* invitation = ZelXmppMessageExtensionGetConference(&extensions->begin[i]);
        if (invitation != NULL)
        {
            const ZelString* jid = ZelXmppConferenceElementGetJid(invitation);
            return jid != NULL && ZelStringAssign(room, jid) != NULL;
        }
        if (ZelXmppMessageExtensionGetMucUser(&extensions->begin[i]) != NULL)
            return ZelStringAssign(room, ZelXmppMessageGetFrom(message)) != NULL;
    }
    return ZEL_FALSE;
}

// Tells the sender of a message that it has arrived, by an otherwise empty message that carries
// the received id. It is a best effort: when memory runs out at any step the receipt is left out
// and the caller is not told.
static void SendReceipt_(ZelXmppService* s, const ZelString* to, const ZelString* id)
{
    ZelSharedPtr message, received, payload;
    if (ZelXmppMessageConstruct(&message, s->allocator) == NULL)
        return;
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, s->allocator);
    if (ZelXmppMessageReceiptsReceivedConstruct(&received, 0, s->allocator) != NULL)
    {
        if (ZelXmppMessageReceiptsReceivedSetId(&received, id) != NULL &&
            ZelXmppMessagePayloadConstructReceived(&payload, &received, s->allocator) != NULL)
        {
            // The payload vector is attached to the message only after it is filled, and the
            // message is sent only when the payload and the recipient are both in place.
            if (ZelVectorPushBack(&payloads, &payload) && ZelXmppMessageSetPayloads(&message, &payloads) != NULL &&
                ZelXmppMessageSetTo(&message, to) != NULL)
                ZelXmppSignalingConnectionSendMessage(&s->connection, &message);
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&received);
    }
    ZelVectorDestruct(&payloads);
    ZelSharedPtrDestruct(&message);
}

/* A signed decimal 64-bit id, as SendChatMessage writes it: an id at or above 2^63 comes back as
 * "-...", and its bits are the id. False for anything but a whole number in range. */
static ZelBool ParseId_(const ZelString* text, uint64_t* id)
{
    if (text == NULL || text->size == 0)
        return ZEL_FALSE;
    const char* c = ZelStringCStr(text);
    const ZelBool negative = c[0] == '-';
    const uint32_t first = negative ? 1 : 0;
    // A lone minus sign has no digits and is refused, as the empty text is above.
    if (first == text->size)
        return ZEL_FALSE;
    // The negative range reaches one further than the positive one: "-9223372036854775808" is
    // accepted, while "9223372036854775808" is not.
    const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
    uint64_t magnitude = 0;
    for (uint32_t i = first; i < text->size; ++i)
    {
        if (c[i] < '0' || c[i] > '9')
            return ZEL_FALSE;
        const uint64_t digit = (uint64_t)(c[i] - '0');
        // Tests before multiplying, so that the magnitude cannot overflow. For a positive number
        // with 922337203685477580 read so far, the digit 7 gives a bound of 922337203685477580 and
        // passes, while the digit 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return ZEL_FALSE;
        magnitude = magnitude * 10 + digit;
    }
    *id = negative ? (uint64_t)0 - magnitude : magnitude;
    // The subtraction above wraps on purpose: "-1" has the magnitude 1 and yields
    // 18446744073709551615, the unsigned id that was printed as "-1".
    return ZEL_TRUE;
}

// Hands a one-to-one message to the message listener, either as a chat text or as the receipt for
// an earlier one. The caller holds listenerLock and has checked that messageListener is set. A
// body takes precedence, so a receipt in the same message is not reported.
static void DeliverChat_(ZelXmppService* s, const ZelSharedPtr* message, const Sender_* sender,
                         const ZelSharedPtr* body, const uint32_t* receiptRequest, const ZelSharedPtr* received)
{
    const ZelString* from = ZelXmppMessageGetFrom(message);
    if (body != NULL)
    {
        const uint32_t* subtype = ZelXmppMessageGetSubtype(message);
        const int32_t media = subtype == NULL ? 0 : *subtype == SUBTYPE_MEDIASTART_ ? 1 : *subtype == SUBTYPE_MEDIASTOP_ ? 2 : 0;
        const ZelString* text = ZelXmppBodyGetText(body);
        ZelSharedPtr chat;
        if (ZelXmppServiceChatMessageConstruct_(&chat, sender->user ? ZelStringCStr(&sender->full) : NULL,
                                                sender->user ? ZelStringCStr(&sender->bare) : NULL,
                                                sender->known, text != NULL ? ZelStringCStr(text) : "", media,
                                                s->allocator) == NULL)
            return;
        // The listener may clear this to hold the receipt back; left alone, it lets the receipt go
        // out.
        ZelBool sendReceipt = ZEL_TRUE;
        /* The table names the model's chat-message handle by an opaque record. */
        s->messageListener->table->ChatMessageReceived(s->messageListener,
                                                       reinterpret_cast<const ZelChatMessage*>(&chat), &sendReceipt);
        ZelSharedPtrDestruct(&chat);
        const ZelString* id = ZelXmppMessageGetId(message);
        // A receipt needs a request for it, the listener's consent and a message id to refer to.
        // It goes to the full address the message came from, not to the bare one.
        if (receiptRequest != NULL && sendReceipt && id != NULL)
            SendReceipt_(s, from, id);
    }
    else if (received != NULL)
    {
        uint64_t id;
        // The id is one that SendChatMessage_ wrote. Anything that does not parse as such a number
        // cannot belong to our messages and is ignored.
        if (ParseId_(ZelXmppMessageReceiptsReceivedGetId(received), &id))
            s->messageListener->table->MessageDelivered(s->messageListener, from, id);
    }
}

// The caller holds listenerLock and has checked both the listener and the payload. The handle made
// here belongs to this function and is destroyed right after the call, so a listener that wants
// the content later has to take its own share.
static void DeliverFecc_(ZelXmppService* s, const Sender_* sender, const ZelSharedPtr* fecc)
{
    ZelSharedPtr handle;
    if (ZelXmppServiceFeccMessageConstruct_(&handle, sender->user ? ZelStringCStr(&sender->full) : NULL,
                                            sender->user ? ZelStringCStr(&sender->bare) : NULL, sender->known,
                                            fecc, s->allocator) == NULL)
        return;
    s->feccListener->table->FeccReceived(s->feccListener, &handle);
    ZelSharedPtrDestruct(&handle);
}

void ZelXmppServiceProcessMessage_(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* message)
{
    // Sorts a message to the hosted rooms, to a membership or to the listeners. Errors and
    // messages without a sender are dropped first, so an error sent back for one of our own
    // messages does not show up as a chat text.
    ZelXmppService* s = FromHandlers_(handlers);
    const ZelString* from = ZelXmppMessageGetFrom(message);
    const uint32_t* type = ZelXmppMessageGetType(message);
    if (from == NULL || (type != NULL && *type == MESSAGE_ERROR_))
        return;
    /* A component's messages belong to the rooms it hosts. */
    if (s->connection.component)
    {
        if (ZelXmppMessageGetTo(message) != NULL)
            ZelXmppRoomServiceProcessMessage(&s->roomService, message);
        return;
    }
    ZelString room;
    ZelStringConstructDefault(&room, s->allocator);
    // Rooms are tried first because a message with room traits has to reach the membership and not
    // the chat listener. If no membership can be had for it, it is dropped and not delivered as a
    // private chat.
    const ZelBool roomMessage = RoomOf_(message, &room);
    if (roomMessage)
    {
        ZelXmppMembership* m = ZelXmppServiceGetMembership(s, &room);
        if (m != NULL)
        {
            ZelXmppMembershipProcessMessage(m, message);
            ZelXmppMembershipRelease(m);
        }
        ZelStringDestruct(&room);
        return;
    }
    ZelStringDestruct(&room);

    const ZelSharedPtr *body = NULL, *received = NULL, *fecc = NULL;
    const uint32_t* receiptRequest = NULL;
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppMessageGetPayloads(message);
    // The payloads may come in any order, so they are collected before anything is delivered. The
    // first one of each kind counts and later ones are ignored. The pointers refer into the
    // message and are valid only as long as it is.
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* p = &payloads->begin[i];
        if (body == NULL)
            body = ZelXmppMessagePayloadGetBody(p);
        if (receiptRequest == NULL)
            receiptRequest = ZelXmppMessagePayloadGetReceiptRequest(p);
        if (received == NULL)
            received = ZelXmppMessagePayloadGetReceived(p);
        if (fecc == NULL)
            fecc = ZelXmppMessagePayloadGetFecc(p);
    }
    Sender_ sender;
    // Resolved before listenerLock is taken, so the contact lookup does not run under that lock.
    SenderConstruct_(s, &sender, from);
    // One hold of the lock covers both deliveries, so a message that carries text and FECC data
    // reaches both listeners before either of them can be replaced.
    ZelMutexLock(&s->listenerLock);
    if (s->messageListener != NULL)
        DeliverChat_(s, message, &sender, body, receiptRequest, received);
    if (s->feccListener != NULL && fecc != NULL)
        DeliverFecc_(s, &sender, fecc);
    ZelMutexUnlock(&s->listenerLock);
    SenderDestruct_(&sender);
}

/* ---- Requests ---- */

void ZelXmppServiceProcessComponentMessageNotify(ZelXmppService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    // Passes a one-way component message on. When it is accepted the response stays as it was
    // handed in; when it is refused the response becomes a bad-request error. Without a sender
    // neither happens.
    const ZelString* from = ZelXmppIqGetFrom(request);
    const ZelSharedPtr* notify = ZelXmppIqPayloadGetNotify(ZelXmppIqGetPayload(request));
    if (from == NULL)
        return;
    const ZelString* topic = ZelXmppComponentMessageGetTopic(notify);
    const ZelString* text = ZelXmppComponentMessageGetMessage(notify);
    ZelString empty;
    // A missing topic or text is passed on as an empty string, so the receiving side gets valid
    // strings in both cases.
    ZelStringConstructDefault(&empty, s->allocator);
    ZelMutexLock(&s->listenerLock);
    const ZelBool accepted = ZelXmppComponentManagement2ReceiveNotify(
        &s->componentManagement, from, topic != NULL ? topic : &empty, text != NULL ? text : &empty);
    ZelMutexUnlock(&s->listenerLock);
    ZelStringDestruct(&empty);
    if (accepted)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Failed to receive a notify message from component %s.", ZelStringCStr(from));
    ZelXmppSignalingStackReplyError(response, kBadRequest_, kModify_, s->allocator);
}

// Passes a component request on and puts the reply text into the response, under the same topic as
// the request. The error reply covers both a receiver that refused and a reply that could not be
// built.
void ZelXmppServiceProcessComponentMessageRequest(ZelXmppService* s, const ZelSharedPtr* request,
                                                  ZelSharedPtr* response)
{
    const ZelString* from = ZelXmppIqGetFrom(request);
    const ZelSharedPtr* element = ZelXmppIqPayloadGetRequest(ZelXmppIqGetPayload(request));
    if (from == NULL)
        return;
    const ZelString* topic = ZelXmppComponentMessageGetTopic(element);
    ZelString empty, reply;
    ZelStringConstructDefault(&empty, s->allocator);
    ZelStringConstructDefault(&reply, s->allocator);
    ZelMutexLock(&s->listenerLock);
    ZelBool accepted =
        ZelXmppComponentManagement2ReceiveRequest(&s->componentManagement, from, element, &reply);
    ZelMutexUnlock(&s->listenerLock);
    if (accepted)
    {
        ZelSharedPtr answer, payload;
        // From here on, accepted also tracks the building of the reply. Each handle is destroyed
        // in the block that constructed it, and a failure on the way leaves accepted false, so
        // that the error is sent instead of a half-built answer.
        accepted = ZelXmppComponentMessageConstruct(&answer, topic != NULL ? topic : &empty, &reply, s->allocator) != NULL;
        if (accepted)
        {
            accepted = ZelXmppIqPayloadConstructReply(&payload, &answer, s->allocator) != NULL;
            if (accepted)
            {
                accepted = ZelXmppIqSetPayload(response, &payload) != NULL;
                ZelSharedPtrDestruct(&payload);
            }
            ZelSharedPtrDestruct(&answer);
        }
    }
    ZelStringDestruct(&reply);
    ZelStringDestruct(&empty);
    if (accepted)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Failed to receive a request message from component %s.", ZelStringCStr(from));
    ZelXmppSignalingStackReplyError(response, kBadRequest_, kCancel_, s->allocator);
}

static void ReplyError_(ZelXmppService* s, ZelSharedPtr* response, int32_t condition, uint32_t type)
{
    ZelXmppSignalingStackReplyError(response, condition, type, s->allocator);
}

/* ---- Jingle sessions ---- */

static ZelBool RegisterSession_(ZelXmppService* s, ZelJingleSession* session)
{
    // Enters a session under its id, with a reference of the registry's own. An id already in use
    // fails and leaves the older session where it is.
    ZelHashMapEntry<ZelString, ZelJingleSession*> e;
    if (ZelStringConstructCopy(&e.key, &session->sessionId) == NULL)
        return ZEL_FALSE;
    e.value = session;
    ZelMutexLock(&s->sessionLock);
    auto r = ZelHashMapInsert(&s->sessions, &e);
    if (r.second)
        ZelJingleSessionAddRef(session);
    ZelMutexUnlock(&s->sessionLock);
    ZelStringDestruct(&e.key);
    return r.second;
}

// Makes a session and registers it, so that it is never handed out without being reachable for
// incoming Jingle requests. The caller gets one reference and the registry holds another; if the
// registering fails, the only one is released here.
static ZelJingleSession* NewSession_(ZelXmppService* s, const ZelString* sessionId, const ZelContact* contact,
                                     const ZelString* peer)
{
    ZelJingleSession* session = ZelJingleSessionCreate(sessionId, contact, peer, &s->connection, s, s->allocator);
    if (session == NULL)
        return NULL;
    if (!RegisterSession_(s, session))
    {
        ZelJingleSessionRelease(session);
        return NULL;
    }
    return session;
}

// Opens a session towards an address given as text. Returns a reference for the caller to release,
// or NULL when the address is missing, no random id can be had, or memory runs out.
ZelJingleSession* ZelXmppServiceCreateSession(ZelXmppService* s, const char* peer)
{
    ZelString address, bare;
    if (peer == NULL || ZelStringConstructCStr(&address, peer, s->allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&bare, s->allocator);
    ZelContact contact;
    ZelContact* known = NULL;
    // The contact is looked up by the bare form of the address, and the copy has to be destroyed
    // on each path where known stays set.
    if (ZelXmppJidSplit(&address, &bare, NULL, NULL, NULL) &&
        (known = ZelXmppContactManagementGetContactCopy(&s->contactManagement, &contact, &bare)) != NULL)
    {
        /* a contact online goes to the resource it is present with, and comes with the session */
        const ZelString* first = ZelContactGetFirstResource(known);
        if (first != NULL)
            ZelStringAssign(&address, first);
        else
        {
            // A contact without any resource is not used for the session: the address stays as the
            // caller gave it, and the session is made without a contact.
            ZelContactDestruct(known);
            known = NULL;
        }
    }
    uint8_t bytes[12];
    char id[17];
    ZelString sessionId;
    ZelJingleSession* session = NULL;
    // The id is the registry key and is what later requests are matched by, so no session is made
    // without random bytes for it. Twelve bytes encode to 12 / 3 * 4 = 16 Base64 characters with
    // no padding, and the 17th byte of id takes the terminator.
    if (ZelRandomGetBytes(bytes, sizeof bytes))
    {
        ZelBase64Encode(bytes, sizeof bytes, id, ZEL_FALSE);
        if (ZelStringConstructCStr(&sessionId, id, s->allocator) != NULL)
        {
            session = NewSession_(s, &sessionId, known, &address);
            ZelStringDestruct(&sessionId);
        }
    }
    // Destroyed after the session was made, because NewSession_ is given a pointer to this copy.
    if (known != NULL)
        ZelContactDestruct(known);
    ZelStringDestruct(&bare);
    ZelStringDestruct(&address);
    return session;
}

// As for an outgoing session, but with the id the peer chose. An id that is already registered
// gives NULL.
ZelJingleSession* ZelXmppServiceCreateIncomingSession(ZelXmppService* s, const ZelString* sessionId,
                                                      const ZelContact* contact, const ZelString* peer)
{
    return NewSession_(s, sessionId, contact, peer);
}

// Takes the session out of the registry and drops the registry's reference. An unknown id does
// nothing, so removing twice, or after a stop has emptied the registry, does no harm.
void ZelXmppServiceRemoveSession(ZelXmppService* s, const ZelString* sessionId)
{
    ZelJingleSession* session = NULL;
    ZelMutexLock(&s->sessionLock);
    auto* n = ZelHashMapFind(&s->sessions, sessionId);
    if (n != ZelHashMapEnd(&s->sessions))
    {
        session = n->element.value;
        ZelHashMapErase(&s->sessions, n);
    }
    ZelMutexUnlock(&s->sessionLock);
    if (session != NULL)
        ZelJingleSessionRelease(session);
}

// Offers an incoming session to the listener and returns the listener's code, or 6 when none is
// set. The call runs under listenerLock, like the other listener calls.
int32_t OfferSession(ZelXmppService* s, ZelSignalingSession* session, ZelBool focus)
{
    ZelMutexLock(&s->listenerLock);
    const int32_t code = s->sessionListener != NULL
                             ? s->sessionListener->table->SessionOffered(s->sessionListener, session, focus)
                             : 6;
    ZelMutexUnlock(&s->listenerLock);
    return code;
}

/* Whether a request's sender is the session's peer: the same full JID, or the same bare JID when the
   peer was addressed without a resource. */
static ZelBool ZelXmppServiceIsSessionPeer_(ZelXmppService*, const ZelString* peer, const ZelString* from)
{
    ZelString a, b;
    if (ZelXmppJidConstructNormalized(&a, peer) == NULL)
        return ZEL_FALSE;
    ZelBool same = ZEL_FALSE;
    if (ZelXmppJidConstructNormalized(&b, from) != NULL)
    {
        // The session's own address decides how strictly to compare. With the peer "bob@host", a
        // request from "bob@host/phone" matches; with the peer "bob@host/phone", one from
        // "bob@host/desk" does not. An address that cannot be normalized matches nobody.
        if (memchr(ZelStringCStr(&a), '/', a.size) == NULL)
            ZelXmppJidToBare(&b);
        same = ZelStringEqual(&a, &b);
        ZelStringDestruct(&b);
    }
    ZelStringDestruct(&a);
    return same;
}

/* An unknown session: item-not-found with the Jingle condition. */
static void ReplyUnknownSession_(ZelXmppService* s, ZelSharedPtr* response)
{
    // Without the error body in the response there is nothing to attach the Jingle condition to.
    // If only the condition cannot be built, the plain item-not-found stands as the answer.
    if (!ZelXmppSignalingStackReplyError(response, kItemNotFound_, kCancel_, s->allocator))
        return;
    const uint32_t empty = 0;
    ZelSharedPtr condition;
    if (ZelJingleErrorConditionConstructUnknownSession(&condition, &empty, s->allocator) == NULL)
        return;
    /* The response holds the error's body; the handle we read shares it. */
    ZelSharedPtr* error = const_cast<ZelSharedPtr*>(ZelXmppIqGetError(response));
    if (error != NULL)
        ZelXmppStanzaErrorSetApplicationCondition(error, &condition);
    ZelSharedPtrDestruct(&condition);
}

// Brings a Jingle request to its session by the session id. A session-initiate with an unknown id
// makes a new session first; any other unknown id, and a request without an id, is answered as an
// unknown session.
static void RouteJingle_(ZelXmppService* s, const ZelSharedPtr* request, const ZelSharedPtr* jingle,
                         ZelSharedPtr* response)
{
    const uint32_t* action = ZelJingleGetAction(jingle);
    const ZelString* sid = ZelJingleGetSid(jingle);
    const ZelString* from = ZelXmppIqGetFrom(request);
    ZelJingleSession* session = NULL;
    if (sid != NULL)
    {
        ZelMutexLock(&s->sessionLock);
        auto* n = ZelHashMapFind(&s->sessions, sid);
        session = n != ZelHashMapEnd(&s->sessions) ? n->element.value : NULL;
        // The reference keeps the session alive after the unlock, while it handles the request. It
        // is released on the peer mismatch above or after the processing at the end.
        if (session != NULL)
            ZelJingleSessionAddRef(session);
        ZelMutexUnlock(&s->sessionLock);
        /* a known id from anyone but its peer is treated as unknown, and the session is left alone */
        if (session != NULL && (from == NULL || !ZelXmppServiceIsSessionPeer_(s, &session->peerAddress, from)))
        {
            ZelJingleSessionRelease(session);
            ReplyUnknownSession_(s, response);
            return;
        }
        if (session == NULL && action != NULL && *action == JINGLE_SESSION_INITIATE_ && from != NULL)
        {
            ZelMutexLock(&s->sessionLock);
            // The registry holds the sessions we opened as well as those offered to us, so both
            // count towards this bound. Requests for sessions already registered do not come
            // through here.
            const ZelBool full = ZelHashMapSize(&s->sessions) >= ZEL_XMPP_MAX_SESSIONS;
            ZelMutexUnlock(&s->sessionLock);
            if (full)
            {
                SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %s offered by %s refused: %u sessions are open",
                         ZelStringCStr(sid), ZelStringCStr(from), (unsigned)ZEL_XMPP_MAX_SESSIONS);
                ReplyError_(s, response, kResourceConstraint_, kWait_);
                return;
            }
            ZelString bare;
            ZelContact contact;
            ZelContact* known = NULL;
            // The contact is a help to the session and not a condition for it: a sender who is not
            // a contact, or whose address does not normalize, still gets a session with a NULL
            // contact.
            if (ZelXmppJidConstructNormalized(&bare, from) != NULL)
            {
                ZelXmppJidToBare(&bare);
                known = ZelXmppContactManagementGetContactCopy(&s->contactManagement, &contact, &bare);
                ZelStringDestruct(&bare);
            }
            // A creation that fails leaves session NULL, and the sender is then told that the
            // session is unknown.
            session = ZelXmppServiceCreateIncomingSession(s, sid, known, from);
            if (known != NULL)
                ZelContactDestruct(known);
        }
    }
    if (session == NULL)
    {
        ReplyUnknownSession_(s, response);
        return;
    }
    ZelJingleSessionProcessIq(session, request, response);
    ZelJingleSessionRelease(session);
}

// Answers the administration, owner and unique-name queries of hosted rooms. A client hosts no
// rooms and refuses them all. ZelXmppServiceProcessIq_ sends only these three kinds here, so the
// last branch needs no test of its own.
static void RouteRoomQuery_(ZelXmppService* s, const ZelSharedPtr* request, const ZelSharedPtr* p,
                            ZelSharedPtr* response)
{
    if (!s->connection.component)
        ReplyError_(s, response, kBadRequest_, kCancel_);
    else if (ZelXmppIqGetFrom(request) == NULL || ZelXmppIqGetTo(request) == NULL)
        ReplyError_(s, response, kBadRequest_, kModify_);
    else if (ZelXmppIqPayloadGetMucAdmin(p) != NULL)
        ZelXmppRoomServiceProcessAdminQuery(&s->roomService, request, response);
    else if (ZelXmppIqPayloadGetMucOwner(p) != NULL)
        ZelXmppRoomServiceProcessOwnerQuery(&s->roomService, request, response);
    else
        ZelXmppRoomServiceProcessUniqueQuery(&s->roomService, request, response);
}

/* A room's conference or media state goes to the membership of that room, and only when it comes from
   the room itself or from our own occupant address (a hosting room sends from there): another
   occupant must not steer our media route, and no membership is made for a room we are not in. */
static void RouteMediaConference_(ZelXmppService* s, const ZelSharedPtr* request, const ZelSharedPtr* p,
                                  ZelSharedPtr* response)
{
    const ZelString* from = ZelXmppIqGetFrom(request);
    if (s->role != ZEL_XMPP_ROLE_CLIENT)
    {
        ReplyError_(s, response, kFeatureNotImplemented_, kCancel_);
        return;
    }
    if (from == NULL)
    {
        ReplyError_(s, response, kBadRequest_, kCancel_);
        return;
    }
    // The lookup cuts the sender to the bare room address, so the room and all its occupants find
    // the same membership. The test that follows looks at the full address to tell them apart.
    ZelXmppMembership* m = ZelXmppServiceFindMembership(s, from);
    if (m == NULL || !ZelXmppMembershipIsRoomSender(m, from))
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Room media from %s refused: not a room we are in", ZelStringCStr(from));
        ReplyError_(s, response, kItemNotFound_, kCancel_);
    }
    else if (const ZelSharedPtr* conference = ZelXmppIqPayloadGetMediaConference(p))
        ZelXmppMembershipProcessConference(m, conference);
    else
        ZelXmppMembershipProcessMediaState(m, ZelXmppIqPayloadGetMediaState(p));
    // Reached from the refusal as well: a membership may have been found although the sender was
    // not accepted, and its reference has to be released then too.
    if (m != NULL)
        ZelXmppMembershipRelease(m);
}

// Routes an IQ request by the first kind of payload that matches. Handlers that answer write into
// response; a branch that leaves it alone sets no error. A payload no branch takes ends in
// feature-not-implemented.
void ZelXmppServiceProcessIq_(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* request,
                              ZelSharedPtr* response)
{
    ZelXmppService* s = FromHandlers_(handlers);
    const ZelSharedPtr* p = ZelXmppIqGetPayload(request);
    if (p == NULL)
        return;
    const ZelSharedPtr* element;
    if (ZelXmppIqPayloadGetRequest(p) != NULL)
        ZelXmppServiceProcessComponentMessageRequest(s, request, response);
    else if (ZelXmppIqPayloadGetNotify(p) != NULL)
        ZelXmppServiceProcessComponentMessageNotify(s, request, response);
    else if (ZelXmppIqPayloadGetDiscoInfo(p) != NULL)
        ZelXmppServiceAnswerDiscoInfo_(s, request, response);
    else if (ZelXmppIqPayloadGetDiscoItems(p) != NULL)
        ZelXmppServiceAnswerDiscoItems_(s, request, response);
    else if ((element = ZelXmppIqPayloadGetHello(p)) != NULL)
    {
        const ZelString* from = ZelXmppIqGetFrom(request);
        ZelMutexLock(&s->listenerLock);
        // Hello is only passed on and is not answered from here. Without a listener or a sender it
        // is ignored.
        if (s->helloListener != NULL && from != NULL)
            s->helloListener->table->HelloReceived(s->helloListener, from, element);
        ZelMutexUnlock(&s->listenerLock);
    }
    else if (ZelXmppIqPayloadGetIdentify(p) != NULL)
    {
        const ZelString* from = ZelXmppIqGetFrom(request);
        // Only the SVCS role introduces itself when asked to identify; the other roles let the
        // request pass without an error.
        if (from != NULL && s->role == ZEL_XMPP_ROLE_SVCS)
            ZelXmppServiceSendHello_(s, from);
    }
    else if ((element = ZelXmppIqPayloadGetJingle(p)) != NULL)
        RouteJingle_(s, request, element, response);
    else if (ZelXmppIqPayloadGetMucAdmin(p) != NULL || ZelXmppIqPayloadGetMucOwner(p) != NULL ||
             ZelXmppIqPayloadGetUnique(p) != NULL)
        RouteRoomQuery_(s, request, p, response);
    else if (ZelXmppIqPayloadGetMessageCursor(p) != NULL)
        ZelXmppRoomServiceProcessCursorQuery(&s->roomService, request, response);
    else if (ZelXmppIqPayloadGetMucHistory(p) != NULL)
        ZelXmppRoomServiceProcessHistoryQuery(&s->roomService, request, response);
    else if (ZelXmppIqPayloadGetMediaStart(p) != NULL)
        ZelXmppRoomServiceProcessMediaStart(&s->roomService, request, response);
    else if (ZelXmppIqPayloadGetSearch(p) != NULL)
    {
        const uint32_t* type = ZelXmppIqGetType(request);
        // A get asks which fields can be searched, and any other type, or none, is taken as the
        // search itself. The advanced dialect below is split the same way.
        if (type != NULL && *type == IQ_GET_)
            ZelXmppServiceAnswerRoomSearchForm_(s, request, response);
        else
            ZelXmppServiceAnswerRoomSearch_(s, request, response);
    }
    else if (ZelXmppIqPayloadGetAdvancedSearch(p) != NULL)
    {
        const uint32_t* type = ZelXmppIqGetType(request);
        if (type != NULL && *type == IQ_GET_)
            ZelXmppServiceAnswerAdvancedSearchFields_(s, request, response);
        else
            ZelXmppServiceAnswerAdvancedSearch_(s, request, response);
    }
    else if (ZelXmppIqPayloadGetMediaConference(p) != NULL || ZelXmppIqPayloadGetMediaState(p) != NULL)
        RouteMediaConference_(s, request, p, response);
    else if (ZelXmppIqPayloadGetCommands(p) != NULL)
        ZelXmppSignalingStackProcessCmcp(&s->stack, &s->connection, request, response);
    else if (ZelXmppIqPayloadGetMediaStop(p) != NULL || ZelXmppIqPayloadGetPing(p) != NULL)
        return;
    else if (ZelXmppIqPayloadGetUpdateDisco(p) != NULL)
        ZelXmppServiceProcessUpdateDisco_(s, request);
    else if (ZelXmppIqPayloadGetRoster(p) != NULL)
    {
        // A roster push that the contact management does not take is refused, so the sender learns
        // that the change was not applied here.
        if (!ZelXmppContactManagementProcessRosterPush(&s->contactManagement, request))
            ReplyError_(s, response, kServiceUnavailable_, kCancel_);
    }
    else
        /* Bind, session, token-auth, vCard, CMCP and component-message replies, and anything unknown. */
        ReplyError_(s, response, kFeatureNotImplemented_, kCancel_);
}

/* ---- The user interface ---- */

static ZelSignalingConnection* GetConnection_(ZelSignalingUser* user)
{
    return &FromUser_(user)->connection.interface;
}

static ZelSignalingContacts* GetContactManagement_(ZelSignalingUser* user)
{
    return &FromUser_(user)->contactManagement.base;
}

static ZelSearchManagement* GetSearchManagement_(ZelSignalingUser* user)
{
    return &FromUser_(user)->searchManagement.base;
}

// Sends a chat text with a request for a receipt. True means that the message was handed to the
// connection; the delivery is reported later through MessageDelivered, with the same messageId.
static ZelBool SendChatMessage_(ZelSignalingUser* user, const ZelString* recipient, uint64_t messageId,
                                const char* text)
{
    ZelXmppService* s = FromUser_(user);
    ZelString prepared;
    // The normalized copy serves only to reject an address that is not a valid JID. The message
    // itself carries the recipient as the caller gave it.
    if (recipient == NULL || ZelXmppJidConstructNormalized(&prepared, recipient) == NULL)
        return ZEL_FALSE;
    ZelStringDestruct(&prepared);
    char id[24];
    // Printed as a signed number, which ParseId_ turns back into the same bits. The longest text,
    // "-9223372036854775808", has 20 characters and fits the 24 bytes with its terminator.
    snprintf(id, sizeof id, "%lld", (long long)messageId);
    ZelSharedPtr message, body, bodyPayload, requestPayload;
    const uint32_t request = 0;
    if (ZelXmppMessageConstruct(&message, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, s->allocator);
    ZelBool ok = ZelXmppMessageSetType(&message, MESSAGE_CHAT_) != NULL && ZelXmppMessageSetTo(&message, recipient) &&
                 ZelXmppMessageSetId(&message, id) != NULL;
    // The ok chain lets each step run only when the earlier ones succeeded, while each handle is
    // destroyed in the block that built it. The vector and the message are constructed before the
    // chain and so are destroyed at the end in all cases.
    if (ok && (ok = ZelXmppBodyConstructDefault(&body, s->allocator) != NULL))
    {
        ok = ZelXmppBodySetTextCStr(&body, text != NULL ? text : "") != NULL &&
             ZelXmppMessagePayloadConstructBody(&bodyPayload, &body, s->allocator) != NULL;
        ZelSharedPtrDestruct(&body);
        if (ok)
        {
            ok = ZelVectorPushBack(&payloads, &bodyPayload);
            ZelSharedPtrDestruct(&bodyPayload);
        }
    }
    if (ok)
    {
        ok = ZelXmppMessagePayloadConstructReceiptRequest(&requestPayload, &request, s->allocator) != NULL;
        if (ok)
        {
            ok = ZelVectorPushBack(&payloads, &requestPayload);
            ZelSharedPtrDestruct(&requestPayload);
        }
    }
    ok = ok && ZelXmppMessageSetPayloads(&message, &payloads) != NULL &&
         ZelXmppSignalingConnectionSendMessage(&s->connection, &message);
    ZelVectorDestruct(&payloads);
    ZelSharedPtrDestruct(&message);
    return ok;
}

// The caller receives the session's interface together with the reference from its creation, and
// has to release it.
static ZelSignalingSession* CreateSession_(ZelSignalingUser* user, const char* peer)
{
    ZelJingleSession* session = ZelXmppServiceCreateSession(FromUser_(user), peer);
    return session != NULL ? &session->iface : NULL;
}

// Looks a session up by its id and adds a reference for the caller under the lock, so that the
// session cannot end between the lookup and the return.
static ZelSignalingSession* FindSession_(ZelSignalingUser* user, const ZelString* sessionId)
{
    ZelXmppService* s = FromUser_(user);
    if (sessionId == NULL)
        return NULL;
    ZelMutexLock(&s->sessionLock);
    auto* n = ZelHashMapFind(&s->sessions, sessionId);
    ZelJingleSession* session = n != ZelHashMapEnd(&s->sessions) ? n->element.value : NULL;
    if (session != NULL)
        ZelJingleSessionAddRef(session);
    ZelMutexUnlock(&s->sessionLock);
    return session != NULL ? &session->iface : NULL;
}

/* The member user of a conference member joining over a Jingle session: the session's id and name,
   and the session itself, which the member holds for its life. */
typedef struct ZelXmppMemberUser_
{
    // Has to stay the first field: the member operations get a pointer to base and cast it back to
    // the whole structure.
    ZelCmcpMemberUser base;
    ZelSignalingSession* session;
} ZelXmppMemberUser_;

static ZelSignalingSession* MemberSession_(ZelCmcpMemberUser* user)
{
    return reinterpret_cast<ZelXmppMemberUser_*>(user)->session;
}

// Filled by position: id, counted reference, name, two operations that are not provided, and the
// peer's address.
static const ZelCmcpMemberUserOps kMemberUserOps_ = {
    [](ZelCmcpMemberUser* user, ZelString* id) -> ZelBool {
        ZelSignalingSession* session = MemberSession_(user);
        return session->table->GetId(session, id, ZEL_TRUE);
    },
    [](ZelCmcpMemberUser* user) -> ZelRefCounted* {
        ZelJingleSession* session = ZelJingleSessionFromInterface(MemberSession_(user));
        if (session == NULL)
            return NULL;
        // The reference is added on behalf of whoever asked, who has to release it. This is how a
        // conference member keeps the session alive.
        ZelJingleSessionAddRef(session);
        return &session->refs;
    },
    [](ZelCmcpMemberUser* user, ZelString* name) -> ZelBool {
        ZelJingleSession* session = ZelJingleSessionFromInterface(MemberSession_(user));
        if (session == NULL)
            return ZEL_FALSE;
        // The name is copied under the session's own lock, so a change on another thread cannot be
        // seen half done.
        ZelMutexLock(&session->lock);
        const ZelBool ok = ZelStringAssign(name, &session->name) != NULL;
        ZelMutexUnlock(&session->lock);
        return ok;
    },
    NULL,
    NULL,
    [](ZelCmcpMemberUser* user, ZelString* address) -> ZelBool {
        ZelSignalingSession* session = MemberSession_(user);
        return session->table->GetPeer(session, address);
    },
};

/* A peer entity for the address text, or NULL. */
static ZelXmppCmcpPeer* Peer_(ZelXmppService* s, const char* peer)
{
    ZelString address;
    if (peer == NULL || ZelStringConstructCStr(&address, peer, s->allocator) == NULL)
        return NULL;
    ZelXmppCmcpPeer* made = ZelXmppCmcpPeerConstruct(&s->connection, &address);
    ZelStringDestruct(&address);
    return made;
}

/* The conference member that joins conferenceId on the peer over the session; the member keeps its
   own references to the peer entity and the session. */
static void* CreateCmcpServerDialog_(ZelSignalingUser* user, ZelSignalingSession* session, const char* peer, void*,
                                     const char* conferenceId, const char* further)
{
    ZelXmppService* s = FromUser_(user);
    if (session == NULL)
        return NULL;
    ZelXmppCmcpPeer* entity = Peer_(s, peer);
    if (entity == NULL)
        return NULL;
    // This is a local of the call, so its address must not be kept. What lasts beyond the call is
    // the session reference taken through the operations table.
    ZelXmppMemberUser_ memberUser = {{&kMemberUserOps_}, session};
    ZelCmcpMember* member = ZelCmcpManagerCreateClientMember(ZelXmppSignalingStackGetCmcpManager(&s->stack),
                                                             conferenceId, further, &memberUser.base, &entity->iface);
    ZelRefCountedRelease(&entity->refs);
    return member;
}

static ZelSignalingMembership* CreateRoomMembership_(ZelSignalingUser* user, const char* room,
                                                     const ZelRoomProperties* properties, const char* mucService)
{
    ZelXmppService* s = FromUser_(user);
    return ZelXmppMembershipCreate(room, properties, mucService, s, &s->connection, s->allocator);
}

/* The registered membership of the room when there is one (a room we were invited to), else a new one. */
static ZelSignalingMembership* CreateMembership_(ZelSignalingUser* user, const char* room)
{
    ZelXmppService* s = FromUser_(user);
    ZelString address;
    if (room == NULL || ZelStringConstructCStr(&address, room, s->allocator) == NULL)
        return NULL;
    // A found membership already carries the reference added by the lookup, and a new one carries
    // that of its creation, so the caller releases the result in the same way in both cases.
    ZelXmppMembership* m = ZelXmppServiceFindMembership(s, &address);
    ZelSignalingMembership* made = m != NULL ? &m->iface
                                             : ZelXmppMembershipCreateFromJid(&address, s, &s->connection, s->allocator);
    ZelStringDestruct(&address);
    return made;
}

static void* CreateCmcpSubscriber_(ZelSignalingUser* user, const char* peer, const char* name,
                                   const ZelVector<ZelString>* texts, void* context)
{
    ZelXmppService* s = FromUser_(user);
    ZelXmppCmcpPeer* entity = Peer_(s, peer);
    if (entity == NULL)
        return NULL;
    // The context arrives untyped and is cast without a check, so the caller has to pass a
    // ZelCmcpClientSubscriberListener. CreateCmcpDialog_ expects a ZelCmcpClientConferenceListener
    // in the same way.
    void* made = ZelCmcpManagerCreateClientSubscriber(ZelXmppSignalingStackGetCmcpManager(&s->stack), NULL, name,
                                                      texts, static_cast<ZelCmcpClientSubscriberListener*>(context),
                                                      &entity->iface);
    ZelRefCountedRelease(&entity->refs);
    return made;
}

static void* CreateCmcpDialog_(ZelSignalingUser* user, const ZelString* peer, void* context)
{
    ZelXmppService* s = FromUser_(user);
    ZelXmppCmcpPeer* entity = ZelXmppCmcpPeerConstruct(&s->connection, peer);
    if (entity == NULL)
        return NULL;
    void* made = ZelCmcpManagerCreateClientConference(ZelXmppSignalingStackGetCmcpManager(&s->stack), NULL,
                                                      static_cast<ZelCmcpClientConferenceListener*>(context),
                                                      &entity->iface);
    ZelRefCountedRelease(&entity->refs);
    return made;
}

template <typename Listener>
static void SetListener_(ZelXmppService* s, Listener** slot, Listener* listener)
{
    // The delivery code calls listeners while holding this lock. Once this returns, no call to the
    // old listener is running on another thread and none will start, so its owner may then destroy
    // it. NULL switches the listener off.
    ZelMutexLock(&s->listenerLock);
    *slot = listener;
    ZelMutexUnlock(&s->listenerLock);
}

static void SetMessageListener_(ZelSignalingUser* user, ZelSignalingMessageListener* listener)
{
    SetListener_(FromUser_(user), &FromUser_(user)->messageListener, listener);
}

static void SetFeccListener_(ZelSignalingUser* user, ZelSignalingFeccListener* listener)
{
    SetListener_(FromUser_(user), &FromUser_(user)->feccListener, listener);
}

static void SetSessionListener_(ZelSignalingUser* user, ZelSignalingIncomingSessionListener* listener)
{
    SetListener_(FromUser_(user), &FromUser_(user)->sessionListener, listener);
}

static void SetInvitationListener_(ZelSignalingUser* user, ZelSignalingInvitationListener* listener)
{
    SetListener_(FromUser_(user), &FromUser_(user)->invitationListener, listener);
}

static void SetHelloListener_(ZelSignalingUser* user, ZelSignalingHelloListener* listener)
{
    SetListener_(FromUser_(user), &FromUser_(user)->helloListener, listener);
}

static void SetCmcpJoinListener_(ZelSignalingUser* user, void* listener)
{
    // This handler and the three that follow are kept by the conference manager or the room
    // service, not by the service, so listenerLock does not cover them. The untyped pointer has to
    // be of the type it is cast to.
    ZelCmcpManagerSetServerMemberHandler(ZelXmppSignalingStackGetCmcpManager(&FromUser_(user)->stack),
                                         static_cast<ZelCmcpServerMemberHandler*>(listener));
}
static void SetRoomServiceListener_(ZelSignalingUser* user, void* listener)
{
    ZelXmppRoomServiceSetHandler(&FromUser_(user)->roomService, static_cast<ZelRoomServiceHandler*>(listener));
}
static void SetCmcpManagerListener_(ZelSignalingUser* user, void* listener)
{
    ZelCmcpManagerSetSubscribeHandler(ZelXmppSignalingStackGetCmcpManager(&FromUser_(user)->stack),
                                      static_cast<ZelCmcpSubscribeHandler*>(listener));
}
static void SetCmcpRequestListener_(ZelSignalingUser* user, void* listener)
{
    ZelCmcpManagerSetConferenceHandler(ZelXmppSignalingStackGetCmcpManager(&FromUser_(user)->stack),
                                       static_cast<ZelCmcpConferenceHandler*>(listener), user);
}

static void SetComponentProperties_(ZelSignalingUser* user, const ZelSharedPtr* properties)
{
    ZelXmppService* s = FromUser_(user);
    if (properties == NULL)
        return;
    // The properties are replaced under the lock of the discovery data. NULL is ignored above and
    // leaves the earlier properties in place.
    ZelMutexLock(&s->discoveryLock);
    ZelSharedPtrAssign(&s->componentProperties, properties);
    ZelMutexUnlock(&s->discoveryLock);
}

static void* GetComponentManagement_(ZelSignalingUser* user)
{
    return &FromUser_(user)->componentManagement;
}

// Registers a callback for discovered services and, when there is something to tell already, calls
// it once before returning. The same pair of callback and userData is kept only once; adding it
// again succeeds without another call. The same callback with different userData counts as another
// listener.
static ZelBool AddServicesListener_(ZelSignalingUser* user, ZelSignalingServicesCallback callback, void* userData)
{
    ZelXmppService* s = FromUser_(user);
    ZelMutexLock(&s->discoveryLock);
    for (size_t i = 0; i < ZelVectorSize(&s->servicesListeners); ++i)
        if (s->servicesListeners.begin[i].callback == callback && s->servicesListeners.begin[i].userData == userData)
        {
            ZelMutexUnlock(&s->discoveryLock);
            return ZEL_TRUE;
        }
    const ZelXmppServicesListener entry = {callback, userData};
    if (!ZelVectorPushBack(&s->servicesListeners, &entry))
    {
        ZelMutexUnlock(&s->discoveryLock);
        return ZEL_FALSE;
    }
    // There is something to tell when at least one service is known or the discovery is over. With
    // the ZEL_XMPP_MUCSERVICE override in the list, for example, a listener added before the
    // discovery ends is called at once with that one service and discovering set.
    const ZelBool now = callback != NULL && (ZelVectorSize(&s->services) > 0 || s->discoveryDone);
    const ZelBool discovering = !s->discoveryDone;
    ZelVector<ZelXmppDiscoveredService> copy;
    // The list is copied under the lock and the callback runs after the unlock, so the callback
    // may call back into the service without meeting the lock. An empty list, or a copy that
    // fails, is passed as NULL.
    const ZelBool copied = now && ZelVectorSize(&s->services) > 0 && ZelVectorConstructCopy(&copy, &s->services) != NULL;
    ZelMutexUnlock(&s->discoveryLock);
    if (now)
        callback(user, copied ? &copy : NULL, NULL, discovering, userData);
    if (copied)
        ZelVectorDestruct(&copy);
    return ZEL_TRUE;
}

static void RemoveServicesListener_(ZelSignalingUser* user, ZelSignalingServicesCallback callback, void* userData)
{
    ZelXmppService* s = FromUser_(user);
    ZelMutexLock(&s->discoveryLock);
    for (size_t i = 0; i < ZelVectorSize(&s->servicesListeners); ++i)
        if (s->servicesListeners.begin[i].callback == callback && s->servicesListeners.begin[i].userData == userData)
        {
            // Erasing shifts the entries, so the loop ends here. AddServicesListener_ keeps each
            // pair only once, so there is no second match to look for.
            ZelVectorErase(&s->servicesListeners, s->servicesListeners.begin + i);
            break;
        }
    ZelMutexUnlock(&s->discoveryLock);
}

// Adds the matching services to whatever out already holds; it does not clear it first. The
// entries are put into the caller's vector, so they can be read without the lock.
static void GetServicesWithIdentity_(ZelSignalingUser* user, uint32_t identityBit,
                                     ZelVector<ZelXmppDiscoveredService>* out)
{
    ZelXmppService* s = FromUser_(user);
    ZelMutexLock(&s->discoveryLock);
    for (size_t i = 0; i < ZelVectorSize(&s->services); ++i)
        if (ZelBitVectorIsSet(&s->services.begin[i].identities, identityBit))
            ZelVectorPushBack(out, &s->services.begin[i]);
    ZelMutexUnlock(&s->discoveryLock);
}

static void GetSearchServices_(ZelSignalingUser* user, int32_t kind, ZelVector<ZelSearchService>* out)
{
    ZelXmppService* s = FromUser_(user);
    // The kind is an index into the searchServices array, so the range test has to come before the
    // access. Outside 0 to 2, out stays as it was; inside, its content is replaced.
    if (kind < 0 || kind > 2)
        return;
    ZelMutexLock(&s->discoveryLock);
    ZelVectorAssign(out, &s->searchServices[kind]);
    ZelMutexUnlock(&s->discoveryLock);
}

static ZelBool Start_(ZelSignalingUser* user)
{
    return ZelXmppServiceStart(FromUser_(user));
}

static void Stop_(ZelSignalingUser* user)
{
    ZelXmppServiceStop(FromUser_(user));
}

// Filled by position, so the order has to match the fields of ZelSignalingUserInterface. Several
// setters share one signature, such as SetCmcpJoinListener_ and SetRoomServiceListener_, and
// swapping those would compile without a warning.
static const ZelSignalingUserInterface kUserInterface_ = {
    GetConnection_,           GetContactManagement_,   GetSearchManagement_,    SendChatMessage_,
    CreateSession_,           FindSession_,            CreateCmcpServerDialog_, CreateRoomMembership_,
    CreateMembership_,        CreateCmcpSubscriber_,   CreateCmcpDialog_,       SetMessageListener_,
    SetFeccListener_,         SetSessionListener_,     SetInvitationListener_,  SetCmcpJoinListener_,
    SetRoomServiceListener_,  SetCmcpManagerListener_, SetCmcpRequestListener_, SetComponentProperties_,
    SetHelloListener_,        GetComponentManagement_, AddServicesListener_,    RemoveServicesListener_,
    GetServicesWithIdentity_, GetSearchServices_,      Start_,                  Stop_,
};

const ZelSignalingUserInterface* ZelXmppServiceGetUserInterfaceTable(void)
{
    return &kUserInterface_;
}

/* ---- Lookups ---- */

ZelXmppDiscoveredService* ZelXmppServiceFindDiscoveredService(ZelXmppService* s, const ZelString* address)
{
    for (size_t i = 0; i < ZelVectorSize(&s->services); ++i)
        if (ZelStringEqual(&s->services.begin[i].address, address))
            return &s->services.begin[i];
    return NULL;
}

// The server's domain, used when discovery has found no service of its own for a task. It is
// copied under the connection's state lock.
static ZelBool Domain_(ZelXmppService* s, ZelString* out)
{
    ZelMutexLock(&s->connection.stateLock);
    ZelBool ok = ZelStringAssign(out, &s->connection.domain) != NULL;
    ZelMutexUnlock(&s->connection.stateLock);
    return ok;
}

// Gives the address of the first service with the MUC identity, or the domain when there is none.
// The list order matters, because an earlier entry wins over later ones.
ZelBool ZelXmppServiceGetMucService(ZelXmppService* s, ZelString* address)
{
    ZelMutexLock(&s->discoveryLock);
    for (size_t i = 0; i < ZelVectorSize(&s->services); ++i)
        if (ZelBitVectorIsSet(&s->services.begin[i].identities, ZEL_XMPP_IDENTITY_MUC))
        {
            ZelBool ok = ZelStringAssign(address, &s->services.begin[i].address) != NULL;
            ZelMutexUnlock(&s->discoveryLock);
            return ok;
        }
    ZelMutexUnlock(&s->discoveryLock);
    // discoveryLock is already released here, so it is not held while Domain_ takes the
    // connection's state lock. ZelXmppServiceGetSearchServiceAddress keeps to the same order.
    return Domain_(s, address);
}

// False means either that the service lacks the feature or that the address has not been
// discovered, so an answer given before the discovery has ended may change later.
ZelBool ZelXmppServiceHasFeature(ZelXmppService* s, const ZelString* address, uint32_t featureBit)
{
    ZelMutexLock(&s->discoveryLock);
    const ZelXmppDiscoveredService* found = ZelXmppServiceFindDiscoveredService(s, address);
    ZelBool has = found != NULL && ZelBitVectorIsSet(&found->features, featureBit);
    ZelMutexUnlock(&s->discoveryLock);
    return has;
}

// Gives the first search service found for the type. A type outside 0 to 2, or one without a
// service, falls back to the domain instead of failing, so success does not prove that the address
// offers a search.
ZelBool ZelXmppServiceGetSearchServiceAddress(ZelXmppService* s, int32_t searchType, ZelString* address)
{
    if (searchType >= 0 && searchType <= 2)
    {
        ZelMutexLock(&s->discoveryLock);
        if (ZelVectorSize(&s->searchServices[searchType]) > 0)
        {
            ZelBool ok = ZelStringAssign(address, &s->searchServices[searchType].begin[0].address) != NULL;
            ZelMutexUnlock(&s->discoveryLock);
            return ok;
        }
        ZelMutexUnlock(&s->discoveryLock);
    }
    return Domain_(s, address);
}

/* ---- Connected ---- */

void ZelXmppServiceOnConnected_(ZelXmppConnectionHandlers* handlers)
{
    ZelXmppService* s = FromHandlers_(handlers);
    ZelXmppServiceStartDiscovery_(s);
    // Discovery runs for clients and components alike, but contacts belong to a client that logged
    // in with a user name. A component, or a login without one, skips this step.
    if (!s->connection.component && s->connection.credentials.userName.size > 0)
        ZelXmppContactManagementOnConnected(&s->contactManagement);
}
