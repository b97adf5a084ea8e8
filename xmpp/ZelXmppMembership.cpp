/*
 * Runs the user's place in one chat room: it names or discovers the room, configures it, enters,
 * tracks occupants, takes invitations, pings and leaves. roomState says where the room stands and
 * requestState what the client has asked for; both change under m->lock, as do the JIDs, the
 * room's properties and the occupant map. A client call usually sends a stanza and returns; the
 * answer or presence that follows moves the state on and tells the listener, mostly after the lock
 * is dropped. A request sent through SendIq_ holds a reference on the membership, which its answer
 * callback releases.
 */
#include "xmpp/ZelXmppMembership.h"

#include "Zel/Os/ZelHex.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTestHook.h"
#include "model/contacts/ZelContact.h"
#include "model/room/ZelRoomTypes.h"
#include "model/session/ZelParticipant.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppConference/ZelSchemaXmppConference.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppDiscoInfo/ZelSchemaXmppDiscoInfo.h"
#include "schemas/XmppMuc/ZelSchemaXmppMuc.h"
#include "schemas/XmppMucOwner/ZelSchemaXmppMucOwner.h"
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppRoomConfig.h"
#include "xmpp/ZelXmppService.h"

#include <stdio.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* Wire codes of the bindings. */
enum
{
    IQ_ERROR_ = 0,
    IQ_GET_ = 1,
    IQ_RESULT_ = 2,
    IQ_SET_ = 3
};
// An available presence carries no type at all, so it has no code here;
// ZelXmppMembershipProcessPresence tests for the missing type instead.
enum
{
    PRESENCE_ERROR_ = 0,
    PRESENCE_UNAVAILABLE_ = 4
};
enum
{
    AFFILIATION_ADMIN_ = 0,
    AFFILIATION_MEMBER_ = 1,
    AFFILIATION_NONE_ = 2,
    AFFILIATION_OUTCAST_ = 3,
    AFFILIATION_OWNER_ = 4
};
enum
{
    ROLE_MODERATOR_ = 0
};
enum
{
    FORM_SUBMIT_ = 3
};

// Indexed by the wire codes above: affiliation 4 reads "owner", role 0 "moderator". LogItem_ tests
// the codes against 5 and 4 before it looks here, so those limits must follow any change of these
// tables.
static const char* const kAffiliations_[] = {"admin", "member", "none", "outcast", "owner"};
static const char* const kRoles_[] = {"moderator", "none", "participant", "visitor"};

// LogState_ indexes this by roomState, so the names have to stay in the order of the state values,
// with the one for ZEL_XMPP_ROOM_EXITED last.
static const char* const kRoomStates_[] = {"NONE",      "CREATED",    "WAITNAME",  "CREATING",
                                           "CONFIGURING", "SUBMITTING", "READY",   "DISCOVERING",
                                           "DISCOVERING_INVITED", "DISCOVERED", "AVAILABLE", "ENTERING",
                                           "ENTERED",   "EXITING",    "EXITED"};

ZelXmppMembership* ZelXmppMembershipFromInterface(ZelSignalingMembership* m)
{
    return m != NULL ? static_cast<ZelXmppMembership*>(m->owner) : NULL;
}

static ZelXmppMembership* From_(ZelSignalingMembership* m)
{
    return ZelXmppMembershipFromInterface(m);
}

void ZelXmppMembershipAddRef(ZelXmppMembership* m)
{
    ZelRefCountedAcquire(&m->refs);
}

void ZelXmppMembershipRelease(ZelXmppMembership* m)
{
    ZelRefCountedRelease(&m->refs);
}

static void LogState_(ZelXmppMembership* m)
{
    SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Room %s state = %s", ZelStringCStr(&m->roomJid),
             m->roomState >= 0 && m->roomState <= ZEL_XMPP_ROOM_EXITED ? kRoomStates_[m->roomState] : "?");
}

/* ---- Life ---- */

static void OccupantDelete_(ZelXmppOccupant* o, ZelAllocator* allocator)
{
    ZelStringDestruct(&o->nickname);
    ZelStringDestruct(&o->realJid);
    ZelStringDestruct(&o->realBareJid);
    ZelStringDestruct(&o->displayName);
    ZelAllocatorDeallocate(allocator, o, sizeof *o);
}

static void Destruct_(ZelXmppMembership* m)
{
    ZelXmppMembershipMediaDestruct_(m);
    ZelXmppMembershipClearPending_(m);
    ZelHashMapDestruct(&m->pending);
    ZelTimerDestruct(&m->pingTimer);
    // The occupants go before the map, because the walk reads its nodes to find them.
    for (auto* n = ZelHashMapBegin(&m->occupants); n != ZelHashMapEnd(&m->occupants); n = n->next)
        OccupantDelete_(n->element.value, m->allocator);
    ZelHashMapDestruct(&m->occupants);
    // Gives back the reference New_ took, which has kept the service in memory for as long as this
    // membership used it.
    if (m->service != NULL)
        ZelRefCountedRelease(&m->service->refs);
    ZelBitVectorDestruct(&m->roomFeatures);
    // This member is never constructed in New_. It begins as zeroed memory and holds something
    // only once its object is set, so a NULL object must not be destructed.
    if (m->configurationQuery.object != NULL)
        ZelSharedPtrDestruct(&m->configurationQuery);
    ZelRoomPropertiesDestruct(&m->roomProperties);
    ZelStopGuardDestruct(&m->listenerGuard);
    ZelVectorDestruct(&m->queuedInvitees);
    ZelStringDestruct(&m->invitationReason);
    ZelStringDestruct(&m->inviterJid);
    ZelStringDestruct(&m->occupantJid);
    ZelStringDestruct(&m->roomJid);
    ZelStringDestruct(&m->mucService);
    ZelStringDestruct(&m->nickname);
    ZelStringDestruct(&m->displayName);
    ZelVectorDestruct(&m->sessionProperties);
    ZelMutexDestruct(&m->lock);
}

// Called when the last reference goes. The cast from the counter to the membership holds only
// while refs is the first member of the struct. The allocator is read out first because it is
// still needed after the members are gone.
static void Released_(ZelRefCounted* record)
{
    ZelXmppMembership* m = reinterpret_cast<ZelXmppMembership*>(record);
    ZelAllocator* allocator = m->allocator;
    Destruct_(m);
    ZelAllocatorDeallocate(allocator, m, sizeof *m);
}

/* Every member built, nothing sent; NULL with nothing left when a member cannot be built. */
static ZelXmppMembership* New_(const ZelRoomProperties* properties, ZelXmppService* service,
                               ZelXmppSignalingConnection* connection, ZelAllocator* allocator)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(ZelAllocatorAllocate(allocator, sizeof *m));
    if (m == NULL)
        return NULL;
    // The flags, the listener, the service and configurationQuery all rely on this zeroing for
    // their starting values.
    memset(static_cast<void*>(m), 0, sizeof *m);
    m->allocator = allocator;
    ZelRefCountedConstruct(&m->refs, Released_);
    m->iface.owner = m;
    m->iface.table = ZelXmppMembershipGetInterface();
    ZelMutexConstruct(&m->lock);
    ZelXmppMembershipMediaConstruct_(m);
    ZelVectorConstructDefault(&m->sessionProperties, allocator);
    ZelStringConstructDefault(&m->displayName, allocator);
    ZelStringConstructDefault(&m->nickname, allocator);
    ZelStringConstructDefault(&m->mucService, allocator);
    ZelStringConstructDefault(&m->roomJid, allocator);
    ZelStringConstructDefault(&m->occupantJid, allocator);
    ZelStringConstructDefault(&m->inviterJid, allocator);
    ZelStringConstructDefault(&m->invitationReason, allocator);
    ZelVectorConstructDefault(&m->queuedInvitees, allocator);
    ZelBitVectorConstructDefault(&m->roomFeatures, allocator);
    m->occupantsFullTold = 0;
    // From here on a step can fail. Each failing branch destroys the fallible members built before
    // it, in reverse order, and clears ok so that the later steps are skipped; the block under !ok
    // then destroys the rest. A new fallible member therefore needs its destruct call in every
    // branch that comes after it.
    bool ok = ZelHashMapConstruct(&m->occupants, ZelStringHash, 4, allocator, allocator) != NULL;
    if (ok && ZelHashMapConstruct(&m->pending, ZelHashMapHashUint, 4, allocator, allocator) == NULL)
    {
        ZelHashMapDestruct(&m->occupants);
        ok = false;
    }
    if (ok && ZelStopGuardConstruct(&m->listenerGuard, ZEL_TRUE, allocator) == NULL)
    {
        ZelHashMapDestruct(&m->pending);
        ZelHashMapDestruct(&m->occupants);
        ok = false;
    }
    // Without given properties the membership starts from a plain constructed set, which discovery
    // may fill later.
    if (ok && (properties != NULL ? ZelRoomPropertiesConstructCopy(&m->roomProperties, properties)
                                  : ZelRoomPropertiesConstruct(&m->roomProperties, allocator)) == NULL)
    {
        ZelStopGuardDestruct(&m->listenerGuard);
        ZelHashMapDestruct(&m->pending);
        ZelHashMapDestruct(&m->occupants);
        ok = false;
    }
    if (ok && ZelTimerConstruct(&m->pingTimer, ZelXmppMembershipOnPingTimer, m, service->timerManager) == NULL)
    {
        ZelRoomPropertiesDestruct(&m->roomProperties);
        ZelStopGuardDestruct(&m->listenerGuard);
        ZelHashMapDestruct(&m->pending);
        ZelHashMapDestruct(&m->occupants);
        ok = false;
    }
    if (!ok)
    {
        ZelBitVectorDestruct(&m->roomFeatures);
        ZelVectorDestruct(&m->queuedInvitees);
        ZelStringDestruct(&m->invitationReason);
        ZelStringDestruct(&m->inviterJid);
        ZelStringDestruct(&m->occupantJid);
        ZelStringDestruct(&m->roomJid);
        ZelStringDestruct(&m->mucService);
        ZelStringDestruct(&m->nickname);
        ZelStringDestruct(&m->displayName);
        ZelVectorDestruct(&m->sessionProperties);
        ZelXmppMembershipMediaDestruct_(m);
        ZelMutexDestruct(&m->lock);
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return NULL;
    }
    m->connection = connection;
    m->service = service;
    // Taken only when nothing can fail any more, so the failure path above has no service
    // reference to give back. The connection is stored without taking one here.
    ZelRefCountedAcquire(&service->refs);
    return m;
}

/* Registers under the room JID; the registry holds its own reference. */
static ZelBool Register_(ZelXmppMembership* m)
{
    return ZelXmppServiceAddMembership(m->service, m, &m->roomJid);
}

// Uses the same roomJid that Register_ used, so that JID must not change while the membership is
// registered.
static void Unregister_(ZelXmppMembership* m)
{
    ZelXmppServiceRemoveMembership(m->service, m, &m->roomJid);
}

/* name@domain, normalised. */
static ZelBool MakeRoomJid_(ZelXmppMembership* m, const char* name)
{
    ZelString jid;
    // Needs mucService to be set. The JID is built aside and assigned only after it has been
    // normalised, so a failure leaves roomJid as it was. Name "Team" at service "rooms" gives
    // "team@rooms".
    if (ZelStringConstructFormatted(&jid, m->allocator, "%s@%s", name, ZelStringCStr(&m->mucService)) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppJidNormalize(&jid) && ZelStringAssign(&m->roomJid, &jid) != NULL;
    ZelStringDestruct(&jid);
    return ok;
}

// Eight bytes give sixteen hex digits, and the terminator makes seventeen.
static void RandomName_(char out[17])
{
    uint8_t bytes[8];
    if (!ZelRandomGetBytes(bytes, sizeof bytes))
        memset(bytes, 0, sizeof bytes);
    ZelHexEncode(bytes, sizeof bytes, out, ZEL_TRUE);
}

/* Computed once, when the occupant JID is first needed. Under the lock. */
static ZelBool OccupantJid_(ZelXmppMembership* m)
{
    if (ZelStringLength(&m->occupantJid) != 0)
        return ZEL_TRUE;
    // The nickname in the room is this random name, not the display name, which travels in the
    // properties of the join presence. Once set, the occupant JID is kept, so entering the room
    // again uses the same nickname.
    char nick[17];
    RandomName_(nick);
    return ZelStringAssignCStr(&m->nickname, nick) != NULL &&
           ZelStringAssignFormatted(&m->occupantJid, "%s/%s", ZelStringCStr(&m->roomJid), nick) != NULL;
}

ZelSignalingMembership* ZelXmppMembershipCreate(const char* roomName, const ZelRoomProperties* properties,
                                                const char* mucService, ZelXmppService* service,
                                                ZelXmppSignalingConnection* connection, ZelAllocator* allocator)
{
    if (service == NULL || connection == NULL)
        return NULL;
    ZelXmppMembership* m = New_(properties, service, connection, allocator);
    if (m == NULL)
        return NULL;
    ZelBool ok = ZEL_TRUE;
    if (mucService != NULL)
    {
        // A service named by the caller must be one that discovery has found, compared in
        // normalised form. The lookup answers a pointer to a shared record, so it runs under the
        // discovery lock and only the NULL test leaves it.
        ok = ZelStringAssignCStr(&m->mucService, mucService) != NULL && ZelXmppJidNormalize(&m->mucService);
        ZelMutexLock(&service->discoveryLock);
        ok = ok && ZelXmppServiceFindDiscoveredService(service, &m->mucService) != NULL;
        ZelMutexUnlock(&service->discoveryLock);
    }
    else
        ok = ZelXmppServiceGetMucService(service, &m->mucService);
    ZelMutexLock(&m->lock);
    // With a name the room JID is made and registered at once. Without one the membership stays
    // unnamed until ZelXmppMembershipAttach, and uniqueNames remembers whether the service offers
    // feature 1, ZEL_XMPP_FEATURE_UNIQUE_ROOM_NAMES, so that it can be asked for a name.
    if (ok && roomName != NULL && roomName[0] != '\0')
        ok = MakeRoomJid_(m, roomName) && Register_(m);
    else if (ok)
        m->uniqueNames = ZelXmppServiceHasFeature(service, &m->mucService, 1) ? 1 : 0;
    m->roomState = ZEL_XMPP_ROOM_CREATED;
    // Marks a room of our own making. OwnPresence_ reads it when the room turns out to be gone:
    // only then may it be configured again.
    m->created = 1;
    ZelMutexUnlock(&m->lock);
    if (!ok)
    {
        // Registering is the last step that can fail, so a membership that failed is not in the
        // registry and this release ends it.
        ZelRefCountedRelease(&m->refs);
        return NULL;
    }
    return &m->iface;
}

static ZelBool SendIq_(ZelXmppMembership* m, uint32_t type, const ZelString* to, const ZelSharedPtr* payload,
                       ZelXmppRequestCallback callback)
{
    ZelSharedPtr iq;
    if (ZelXmppIqConstruct(&iq, "1", type, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppIqSetTo(&iq, to) != NULL && ZelXmppIqSetPayload(&iq, payload) != NULL)
    {
        // The reference is for the callback and is taken before sending, because the answer may
        // arrive on another thread before the call returns. Each callback passed here must release
        // it exactly once. When nothing was sent no callback will do so, and it is given back at
        // once.
        ZelRefCountedAcquire(&m->refs);
        sent = ZelXmppSignalingConnectionSendRequest(m->connection, &iq, callback, m) != NULL;
        if (!sent)
            ZelRefCountedRelease(&m->refs);
    }
    ZelSharedPtrDestruct(&iq);
    return sent;
}

ZelSignalingMembership* ZelXmppMembershipCreateFromJid(const ZelString* roomJid, ZelXmppService* service,
                                                       ZelXmppSignalingConnection* connection,
                                                       ZelAllocator* allocator)
{
    if (roomJid == NULL || service == NULL || connection == NULL)
        return NULL;
    ZelXmppMembership* m = New_(NULL, service, connection, allocator);
    if (m == NULL)
        return NULL;
    ZelMutexLock(&m->lock);
    // The resource is dropped, and what follows the "@" becomes the service: "room@service/nick"
    // gives roomJid "room@service" and mucService "service". A JID without "@", or with nothing
    // after it, makes the creation fail.
    ZelBool ok = ZelStringAssign(&m->roomJid, roomJid) != NULL && ZelXmppJidNormalize(&m->roomJid) &&
                 ZelXmppJidToBare(&m->roomJid);
    const char* at = ok ? strrchr(ZelStringCStr(&m->roomJid), '@') : NULL;
    ok = at != NULL && at[1] != '\0' && ZelStringAssignCStr(&m->mucService, at + 1) != NULL && Register_(m);
    // Set before the query goes out, so that its answer, or an invitation that overtakes it, finds
    // the right state.
    m->roomState = ZEL_XMPP_ROOM_DISCOVERING;
    ZelMutexUnlock(&m->lock);
    if (!ok)
    {
        ZelRefCountedRelease(&m->refs);
        return NULL;
    }
    ZelSharedPtr query, payload;
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppDiscoInfoQueryConstruct(&query, allocator) != NULL)
    {
        if (ZelXmppIqPayloadConstructDiscoInfo(&payload, &query, allocator) != NULL)
        {
            sent = SendIq_(m, IQ_GET_, &m->roomJid, &payload, ProcessRoomDisco);
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&query);
    }
    /* Nothing will answer: taken as an empty result now, else an invitation that comes later would
       wait for this discovery and never be told. */
    if (!sent)
        ProcessRoomDisco(NULL, NULL, (ZelRefCountedAcquire(&m->refs), m));
    return &m->iface;
}

/* ---- Listener calls ---- */

/* Calls out of the lock, inside the guard; nothing once stopped or without a listener. */
ZelSignalingMembershipListener* ZelXmppMembershipEnterListener_(ZelXmppMembership* m)
{
    ZelMutexLock(&m->lock);
    ZelSignalingMembershipListener* listener = m->listener;
    ZelMutexUnlock(&m->lock);
    // The guard is entered only when there is a listener, so a NULL answer leaves nothing to undo.
    // With any other answer the guard is held, and it has to be left once the call to the listener
    // is done.
    return listener != NULL && ZelStopGuardEnter(&m->listenerGuard) ? listener : NULL;
}

template <typename Call>
static void Notify_(ZelXmppMembership* m, Call call)
{
    ZelXmppMembershipNotify_(m, call);
}

// Reports the outcome of an enter that did not succeed: 1 for one cancelled by a leave, 5 for a
// closed room that was gone, 9 for a join that could not be repeated, or a code from ErrorCode_.
// Success is reported as 0 by EnteredStep_.
static void RoomEntered_(ZelXmppMembership* m, int32_t code)
{
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        t->RoomEntered(l, &m->iface, code);
    });
}

/* ---- Participants ---- */

ZelBool ZelXmppMembershipParticipant_(ZelXmppMembership* m, ZelMembershipParticipant* p, const char* id,
                                      const ZelString* name, const ZelString* userId, ZelBool local)
{
    // Only this step decides the answer; on ZEL_FALSE there is no participant to destruct. Name,
    // user id and contact are extras: if one cannot be had the participant is still good, and
    // hasUserId and hasContact say which of the two are there. The contact is looked up only when
    // a user id was stored.
    if (ZelMembershipParticipantConstruct(p, id, m->allocator) == NULL)
        return ZEL_FALSE;
    if (name != NULL)
        ZelStringAssign(&p->name, name);
    p->isLocal = local ? 1 : 0;
    if (userId != NULL && ZelStringLength(userId) != 0 && ZelStringConstructCopy(&p->userId, userId) != NULL)
    {
        p->hasUserId = 1;
        if (ZelXmppContactManagementGetContactCopy(&m->service->contactManagement, &p->contact, userId) != NULL)
            p->hasContact = 1;
    }
    return ZEL_TRUE;
}

ZelBool ZelXmppMembershipOccupantParticipant_(ZelXmppMembership* m, const ZelXmppOccupant* o,
                                              ZelMembershipParticipant* p)
{
    // For an anonymous occupant the room has not told the real JID, so no user id is passed and
    // therefore no contact is attached.
    return ZelXmppMembershipParticipant_(m, p, ZelStringCStr(&o->nickname), &o->displayName, o->anonymous ? NULL : &o->realBareJid,
                        ZEL_FALSE);
}

ZelBool ZelXmppMembershipLocalParticipant_(ZelXmppMembership* m, ZelMembershipParticipant* p)
{
    /* The user name the connection signed in with, already bare and fixed once it is built; a guest has
       none, so its participant carries no user id. */
    return ZelXmppMembershipParticipant_(m, p, ZelStringCStr(&m->nickname), &m->displayName,
                                         &m->connection->credentials.userName, ZEL_TRUE);
}

// Takes over the caller's participant: the list keeps its own copy and p is destructed here, so
// the caller must not use or destruct it again.
static void PushParticipant_(ZelVector_ZelMembershipParticipant* list, ZelMembershipParticipant* p)
{
    ZelVectorPushBack(list, p);
    ZelMembershipParticipantDestruct(p);
}

/* ---- Stanzas ---- */

/* The properties a join presence carries: our display name, the service's location and pool, and
   the session properties as identities. */
static ZelBool JoinProperties_(ZelXmppMembership* m, const ZelString* name,
                               const ZelVector<ZelSessionProperty>* session, ZelSharedPtr* props)
{
    if (ZelComponentPropertiesConstruct(props, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelStringLength(name) == 0 || ZelComponentPropertiesSetName(props, name) != NULL;
    ZelSharedPtr own;
    // The copied pointer keeps the properties alive after the unlock, so the discovery lock is not
    // held while our own are built from them.
    ZelMutexLock(&m->service->discoveryLock);
    ZelSharedPtrConstructCopy(&own, &m->service->componentProperties);
    ZelMutexUnlock(&m->service->discoveryLock);
    const ZelComponentPropertiesBody* body = static_cast<const ZelComponentPropertiesBody*>(own.object);
    const ZelComponentPropertiesContentBody* content =
        body != NULL ? static_cast<const ZelComponentPropertiesContentBody*>(body->content.object) : NULL;
    // The bits of presence say which fields the content carries: 2 for the location, 4 for the
    // pool, and 1 for the name, which ReadPresence_ tests.
    if (ok && content != NULL && (content->presence & 2u) != 0 && content->loc.object != NULL)
        ok = ZelComponentPropertiesSetLoc(props, &content->loc) != NULL;
    if (ok && content != NULL && (content->presence & 4u) != 0)
        ok = ZelComponentPropertiesSetPool(props, &content->pool) != NULL;
    ZelSharedPtrDestruct(&own);
    if (ok && ZelVectorSize(session) != 0)
    {
        ZelVector<ZelSharedPtr> ids;
        ZelVectorConstructDefault(&ids, m->allocator);
        ok = ZelVector_ZelProtocolIdentityAppendSessionProperties(&ids, session) != NULL &&
             ZelComponentPropertiesSetId(props, &ids) != NULL;
        ZelVectorDestruct(&ids);
    }
    // props is left constructed only when the answer is true; the caller destructs it in that case
    // alone.
    if (!ok)
        ZelSharedPtrDestruct(props);
    return ok;
}

static ZelBool SendJoinPresence_(ZelXmppMembership* m)
{
    // Takes m->lock itself, here and again after sending, so callers drop it first. Everything the
    // stanza needs is copied out now, and building and sending happen without the lock.
    ZelMutexLock(&m->lock);
    ZelString to, password, name;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelStringConstructDefault(&password, m->allocator);
    ZelStringConstructDefault(&name, m->allocator);
    if (ZelRoomPropertiesIsSet(&m->roomProperties, ZEL_ROOMPROPERTIES_PASSWORD))
        ZelStringAssign(&password, &m->roomProperties.password);
    // A display name equal to the nickname is left out, since the occupant JID already says it.
    if (ZelStringLength(&m->displayName) != 0 && !ZelStringEqual(&m->displayName, &m->nickname))
        ZelStringAssign(&name, &m->displayName);
    ZelVector<ZelSessionProperty> session;
    ZelBool copied = ZelVectorConstructCopy(&session, &m->sessionProperties) != NULL;
    ZelMutexUnlock(&m->lock);
    // Feature 0 is ZEL_XMPP_FEATURE_ROOM_HISTORY. With it the join asks for a history of at most 0
    // stanzas, so the room does not replay old messages on entering.
    const ZelBool history = ZelXmppServiceHasFeature(m->service, &m->mucService, 0);

    ZelSharedPtr presence, x, props, payload;
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    ZelBool ok = ZelXmppPresenceConstruct(&presence, m->allocator) != NULL;
    // ok turns false at any later failure, so built remembers separately that presence was
    // constructed and must be destructed. copied does the same for the session properties.
    ZelBool built = ok;
    ok = ok && ZelXmppPresenceSetTo(&presence, &to) != NULL;
    // The assignments inside the conditions matter: each block runs, and destructs its element,
    // only when that element was really constructed, while ok carries the failure on to the steps
    // below.
    if (ok && (ok = ZelXmppMucElementConstruct(&x, m->allocator) != NULL))
    {
        if (history)
        {
            ZelSharedPtr h;
            if ((ok = ZelXmppMucHistoryConstruct(&h, ZEL_XSD_EMPTY, m->allocator) != NULL))
            {
                ok = ZelXmppMucHistorySetMaxstanzas(&h, 0) != NULL && ZelXmppMucElementSetHistory(&x, &h) != NULL;
                ZelSharedPtrDestruct(&h);
            }
        }
        if (ok && ZelStringLength(&password) != 0)
            ok = ZelXmppMucElementSetPassword(&x, &password) != NULL;
        if (ok && (ok = ZelXmppPresencePayloadConstructMuc(&payload, &x, m->allocator) != NULL))
        {
            ok = ZelVectorPushBack(&payloads, &payload);
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&x);
    }
    ok = ok && copied;
    if (ok && (ok = JoinProperties_(m, &name, &session, &props)))
    {
        if ((ok = ZelXmppPresencePayloadConstructProps(&payload, &props, m->allocator) != NULL))
        {
            ok = ZelVectorPushBack(&payloads, &payload);
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&props);
    }
    ok = ok && ZelXmppPresenceSetPayloads(&presence, &payloads) != NULL &&
         ZelXmppSignalingConnectionSendPresence(m->connection, &presence);
    if (built)
        ZelSharedPtrDestruct(&presence);
    if (copied)
        ZelVectorDestruct(&session);
    ZelVectorDestruct(&payloads);
    ZelStringDestruct(&name);
    ZelStringDestruct(&password);
    ZelStringDestruct(&to);
    if (ok)
    {
        // A join that went out starts the ping period. Counting it as answered means that the
        // first tick after entering reports the membership alive before any ping has been
        // answered.
        ZelMutexLock(&m->lock);
        m->pingAnswered = 1;
        ZelTimerStart(&m->pingTimer, ZEL_XMPP_MEMBERSHIP_PING_PERIOD);
        ZelMutexUnlock(&m->lock);
    }
    return ok;
}

// Takes m->lock for the copy, so it is called without it. No state changes here: when the room
// sends our own unavailable presence back, OwnPresence_ draws the conclusion. Callers for whom
// that answer no longer matters have moved to EXITED beforehand.
static ZelBool SendUnavailable_(ZelXmppMembership* m)
{
    ZelMutexLock(&m->lock);
    ZelString to;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelMutexUnlock(&m->lock);
    ZelSharedPtr presence;
    ZelBool ok = ZEL_FALSE;
    if (ZelXmppPresenceConstruct(&presence, m->allocator) != NULL)
    {
        ok = ZelXmppPresenceSetTo(&presence, &to) != NULL && ZelXmppPresenceSetType(&presence, PRESENCE_UNAVAILABLE_) &&
             ZelXmppSignalingConnectionSendPresence(m->connection, &presence);
        ZelSharedPtrDestruct(&presence);
    }
    ZelStringDestruct(&to);
    return ok;
}

/* ---- Entering ---- */

/* Entered with the lock held; releases it. */
static void EnteredStep_(ZelXmppMembership* m, ZelBool created)
{
    m->requestState = ZEL_XMPP_REQUEST_ENTERED;
    // The local user comes first, then the occupants known so far. A room sends the presences of
    // those already inside before our own, and OtherPresence_ stores them without a report while
    // we are not entered, so this list is the first the listener hears of them.
    ZelVector_ZelMembershipParticipant list;
    ZelVectorConstructDefault(&list, m->allocator);
    ZelMembershipParticipant p;
    if (ZelXmppMembershipLocalParticipant_(m, &p))
        PushParticipant_(&list, &p);
    for (auto* n = ZelHashMapBegin(&m->occupants); n != ZelHashMapEnd(&m->occupants); n = n->next)
        if (ZelXmppMembershipOccupantParticipant_(m, n->element.value, &p))
            PushParticipant_(&list, &p);
    LogState_(m);
    // Whether a media route is due is settled under the lock, but it is requested only after the
    // listener has been told that the room is entered.
    const ZelBool routeDue = ZelXmppMembershipMediaRoomEntered_(m);
    ZelMutexUnlock(&m->lock);
    // The order is fixed: a new room is reported as created, then as entered, and then come its
    // participants.
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        if (created)
            t->RoomCreated(l, &m->iface, 0);
        t->RoomEntered(l, &m->iface, 0);
        t->ParticipantsChanged(l, &m->iface, &list, NULL, NULL);
    });
    ZelVectorDestruct(&list);
    if (routeDue)
        ZelXmppMembershipMediaRequestDueRoute_(m);
}

/* Entered with the lock held; releases it. */
static void FinishCreation_(ZelXmppMembership* m)
{
    // A room made anew was reported as created the first time, so RoomCreated is not sent for it
    // again.
    const ZelBool report = !m->remade;
    // An enter that arrived during the creation is met by staying inside: we are an occupant
    // already, so no second join is needed. EnteredStep_ has released the lock by the time the
    // queued invitations are sent.
    if (m->requestState == ZEL_XMPP_REQUEST_ENTER)
    {
        m->roomState = ZEL_XMPP_ROOM_ENTERED;
        EnteredStep_(m, report);
        ZelXmppMembershipSendQueuedInvitations_(m);
        return;
    }
    // Nobody asked to enter, so the finished room is left again. The unavailable presence that
    // comes back finds READY in OwnPresence_, which moves on to AVAILABLE, or to ENTERING with a
    // new join if an enter arrived in the meantime.
    m->roomState = ZEL_XMPP_ROOM_READY;
    LogState_(m);
    ZelMutexUnlock(&m->lock);
    if (report)
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->RoomCreated(l, &m->iface, 0);
        });
    /* still an occupant: a room that mediates takes invitations from its occupants */
    ZelXmppMembershipSendQueuedInvitations_(m);
    SendUnavailable_(m);
}

/* Lock held. The membership is out of its room: no request pending, no ping, no longer routed to. */
static void Exited_(ZelXmppMembership* m)
{
    m->roomState = ZEL_XMPP_ROOM_EXITED;
    m->requestState = ZEL_XMPP_REQUEST_NONE;
    ZelTimerStop(&m->pingTimer);
    Unregister_(m);
    LogState_(m);
}

/* A configuration step that cannot go on ends the creation as failed rather than leaving the room
   silent: RoomCreated with an error, and a pending enter fails. Entered with the lock held; releases it. */
static void FailCreation_(ZelXmppMembership* m, const char* why)
{
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Configuring room %s failed: %s", ZelStringCStr(&m->roomJid), why);
    // Read before Exited_ resets requestState; otherwise a waiting enter would never be told that
    // it failed.
    const ZelBool enter = m->requestState == ZEL_XMPP_REQUEST_ENTER;
    const ZelBool report = !m->remade;
    Exited_(m);
    ZelMutexUnlock(&m->lock);
    // The room may already count us as an occupant, because configuring begins only after our own
    // presence has arrived.
    SendUnavailable_(m);
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        if (report)
            t->RoomCreated(l, &m->iface, 1);
        if (enter)
            t->RoomEntered(l, &m->iface, 9);
    });
}

ZelBool ZelXmppMembershipAttach(ZelSignalingMembership* handle, ZelSignalingMembershipListener* listener)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    // Works once: any state after CREATED refuses, so a second attach cannot start the creation
    // again.
    if (m->roomState != ZEL_XMPP_ROOM_CREATED)
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    m->listener = listener;
    // The client has taken the membership over. The release store pairs with the acquire load in
    // ZelXmppMembershipIsUnclaimed, which runs without m->lock.
    __atomic_store_n(&m->fromStanza, 0, __ATOMIC_RELEASE);
    // The name was known at creation, so the room is already registered and only the occupant JID
    // is missing before the join.
    if (ZelStringLength(&m->roomJid) != 0)
    {
        ZelBool ok = OccupantJid_(m);
        m->roomState = ZEL_XMPP_ROOM_CREATING;
        LogState_(m);
        ZelMutexUnlock(&m->lock);
        return ok && SendJoinPresence_(m);
    }
    // The room has no name yet, so ZelXmppMembershipGetId answers NULL in this state. An enter may
    // already arrive; it is only noted.
    m->roomState = ZEL_XMPP_ROOM_WAITNAME;
    const ZelBool unique = m->uniqueNames;
    ZelString service;
    ZelStringConstructCopy(&service, &m->mucService);
    ZelMutexUnlock(&m->lock);
    if (unique)
    {
        ZelSharedPtr payload;
        ZelBool sent = ZEL_FALSE;
        if (ZelXmppIqPayloadConstructUnique(&payload, "", m->allocator) != NULL)
        {
            sent = SendIq_(m, IQ_GET_, &service, &payload, OnUniqueNameResponse);
            ZelSharedPtrDestruct(&payload);
        }
        ZelStringDestruct(&service);
        // The request is out, and OnUniqueNameResponse goes on from here with the name, the
        // registration and the join.
        if (sent)
            return ZEL_TRUE;
    }
    else
        ZelStringDestruct(&service);
    // Reached when the service has no unique names or when the request for one could not be sent:
    // a random name takes its place.
    char name[17];
    RandomName_(name);
    ZelMutexLock(&m->lock);
    // The order counts: the occupant JID is derived from the room JID, and the registration comes
    // before the join so that the room's presences find this membership.
    ZelBool ok = MakeRoomJid_(m, name) && OccupantJid_(m) && Register_(m);
    if (ok)
        m->roomState = ZEL_XMPP_ROOM_CREATING;
    ZelMutexUnlock(&m->lock);
    return ok && SendJoinPresence_(m);
}

void OnUniqueNameResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(userData);
    // No answer, an error and a result without a name all leave unique NULL, so the creation goes
    // on with the random name instead of failing.
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    const ZelSharedPtr* payload = type != NULL && *type == IQ_RESULT_ ? ZelXmppIqGetPayload(response) : NULL;
    const ZelString* unique = payload != NULL ? ZelXmppIqPayloadGetUnique(payload) : NULL;
    char random[17];
    RandomName_(random);
    /* a unique name is a node: anything that would not make a room JID is replaced */
    const char* name = unique != NULL && ZelStringLength(unique) != 0 && strpbrk(ZelStringCStr(unique), "@/ ") == NULL
                           ? ZelStringCStr(unique)
                           : random;
    ZelMutexLock(&m->lock);
    ZelBool send = ZEL_FALSE;
    // The lock was out while the request was under way, so the name is used only if the room still
    // waits for one.
    if (m->roomState == ZEL_XMPP_ROOM_WAITNAME && MakeRoomJid_(m, name) && OccupantJid_(m) && Register_(m))
    {
        m->roomState = ZEL_XMPP_ROOM_CREATING;
        LogState_(m);
        send = ZEL_TRUE;
    }
    ZelMutexUnlock(&m->lock);
    if (send)
        SendJoinPresence_(m);
    // Gives back the reference taken in SendIq_. It comes last because m may be gone afterwards.
    ZelRefCountedRelease(&m->refs);
}

ZelBool ZelXmppMembershipEnter(ZelSignalingMembership* handle, ZelSignalingMembershipListener* listener)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    // One request at a time: a waiting enter, a leave under way and a cancellation not yet
    // reported all refuse a new enter.
    if (m->requestState != ZEL_XMPP_REQUEST_NONE)
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    switch (m->roomState)
    {
    // The room is still being made, so the wish is only recorded. FinishCreation_ finds it and
    // stays inside, or OwnPresence_ joins again once the leave from READY is confirmed. True means
    // accepted here, and the result comes through RoomEntered.
    case ZEL_XMPP_ROOM_WAITNAME:
    case ZEL_XMPP_ROOM_CREATING:
    case ZEL_XMPP_ROOM_CONFIGURING:
    case ZEL_XMPP_ROOM_SUBMITTING:
    case ZEL_XMPP_ROOM_READY:
        m->listener = listener;
        m->requestState = ZEL_XMPP_REQUEST_ENTER;
        __atomic_store_n(&m->fromStanza, 0, __ATOMIC_RELEASE);
        ZelMutexUnlock(&m->lock);
        return ZEL_TRUE;
    // In these states nothing else is under way that would lead into the room, so the join is sent
    // below.
    case ZEL_XMPP_ROOM_DISCOVERING:
    case ZEL_XMPP_ROOM_DISCOVERED:
    case ZEL_XMPP_ROOM_DISCOVERING_INVITED:
    case ZEL_XMPP_ROOM_AVAILABLE:
    case ZEL_XMPP_ROOM_EXITED:
        break;
    // Refuses the rest, for instance CREATED before the attach, or EXITING while the room has not
    // yet confirmed that we left.
    default:
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    // Leaving the room took the membership out of the registry. Without registering again, the
    // answers to the new join would not reach it.
    if (m->roomState == ZEL_XMPP_ROOM_EXITED && !Register_(m))
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    m->roomState = ZEL_XMPP_ROOM_ENTERING;
    m->requestState = ZEL_XMPP_REQUEST_ENTER;
    m->listener = listener;
    __atomic_store_n(&m->fromStanza, 0, __ATOMIC_RELEASE);
    ZelBool ok = OccupantJid_(m);
    LogState_(m);
    ZelMutexUnlock(&m->lock);
    if (ok && SendJoinPresence_(m))
        return ZEL_TRUE;
    // The lock was out while sending, so only a membership still in ENTERING is set back. It ends
    // in EXITED with no request, from where a later enter can try again. The client learns of the
    // failure from the return value, not from RoomEntered.
    ZelMutexLock(&m->lock);
    if (m->roomState == ZEL_XMPP_ROOM_ENTERING)
    {
        m->roomState = ZEL_XMPP_ROOM_EXITED;
        m->requestState = ZEL_XMPP_REQUEST_NONE;
        ZelTimerStop(&m->pingTimer);
        Unregister_(m);
    }
    ZelMutexUnlock(&m->lock);
    return ZEL_FALSE;
}

ZelBool ZelXmppMembershipLeave(ZelSignalingMembership* handle)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    if (m->requestState != ZEL_XMPP_REQUEST_ENTER && m->requestState != ZEL_XMPP_REQUEST_ENTERED)
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&m->lock);
    // Called without the lock, hence the first test above and the same test again below: the
    // request may have ended while the media was being taken down.
    ZelXmppMembershipMediaLeave_(m);
    ZelMutexLock(&m->lock);
    ZelBool result = ZEL_FALSE, cancelled = ZEL_FALSE, send = ZEL_FALSE;
    if (m->requestState != ZEL_XMPP_REQUEST_ENTER && m->requestState != ZEL_XMPP_REQUEST_ENTERED)
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    // Relies on the order of the state values: CREATED, WAITNAME, CREATING, CONFIGURING,
    // SUBMITTING. Nothing is sent here. Only the waiting enter is cancelled, and the creation runs
    // on until FinishCreation_ finds no enter and leaves the room READY.
    if (m->roomState >= ZEL_XMPP_ROOM_CREATED && m->roomState <= ZEL_XMPP_ROOM_SUBMITTING)
    {
        m->requestState = ZEL_XMPP_REQUEST_CANCELLED;
        cancelled = result = ZEL_TRUE;
    }
    else if (m->roomState == ZEL_XMPP_ROOM_ENTERING || m->roomState == ZEL_XMPP_ROOM_ENTERED)
    {
        m->roomState = ZEL_XMPP_ROOM_EXITING;
        // Leaving before the room let us in cancels the enter, which is answered with RoomEntered
        // 1 below. Leaving an entered room becomes LEAVING, and RoomExited follows when our
        // unavailable presence comes back.
        cancelled = m->requestState == ZEL_XMPP_REQUEST_ENTER;
        m->requestState = cancelled ? ZEL_XMPP_REQUEST_CANCELLED : ZEL_XMPP_REQUEST_LEAVING;
        ZelTimerStop(&m->pingTimer);
        send = ZEL_TRUE;
        LogState_(m);
    }
    ZelMutexUnlock(&m->lock);
    if (send)
    {
        result = SendUnavailable_(m);
        // No presence went out, so no answer will come to end EXITING, and the exit is completed
        // here. If the state has moved on meanwhile, the membership is already out and the leave
        // counts as done.
        if (!result)
        {
            ZelMutexLock(&m->lock);
            if (m->roomState == ZEL_XMPP_ROOM_EXITING)
            {
                m->roomState = ZEL_XMPP_ROOM_EXITED;
                Unregister_(m);
            }
            else
                result = ZEL_TRUE;
            ZelMutexUnlock(&m->lock);
        }
    }
    if (cancelled)
    {
        RoomEntered_(m, 1);
        ZelMutexLock(&m->lock);
        // CANCELLED stays until the listener has heard of it, so that an enter made during that
        // call is refused. It is tested again because the lock was out.
        if (m->requestState == ZEL_XMPP_REQUEST_CANCELLED)
            m->requestState = ZEL_XMPP_REQUEST_NONE;
        ZelMutexUnlock(&m->lock);
    }
    return result;
}

// Ends the reports to the listener without leaving the room; the unavailable presence is the work
// of ZelXmppMembershipLeave. Once the guard is stopped it can no longer be entered, so later
// stanzas may still change the state but are not reported.
ZelBool ZelXmppMembershipStop(ZelSignalingMembership* handle)
{
    ZelXmppMembership* m = From_(handle);
    ZelTimerStop(&m->pingTimer);
    return ZelStopGuardStop(&m->listenerGuard);
}

const ZelString* ZelXmppMembershipGetId(ZelSignalingMembership* handle)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    // The answer points at the membership's own string, not at a copy, so it is valid only as long
    // as the membership is.
    const ZelString* id = m->roomState == ZEL_XMPP_ROOM_WAITNAME || ZelStringLength(&m->roomJid) == 0 ? NULL : &m->roomJid;
    ZelMutexUnlock(&m->lock);
    return id;
}

const char* ZelXmppMembershipGetName(ZelSignalingMembership* handle)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    // While discovery runs the name may still be filled in by ProcessRoomDisco, so none is given
    // before it ends. An empty name is answered as NULL too.
    const char* name = m->roomState != ZEL_XMPP_ROOM_DISCOVERING && m->roomState != ZEL_XMPP_ROOM_DISCOVERING_INVITED &&
                               ZelStringLength(&m->roomProperties.name) != 0
                           ? ZelStringCStr(&m->roomProperties.name)
                           : NULL;
    ZelMutexUnlock(&m->lock);
    return name;
}

ZelBool ZelXmppMembershipSetDisplayName(ZelSignalingMembership* handle, const char* name)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    // Refused once the occupant JID exists, since from then on a join presence carrying the name
    // may have been sent. NULL clears the name.
    ZelBool ok = ZelStringLength(&m->occupantJid) == 0 && ZelStringAssignCStr(&m->displayName, name != NULL ? name : "") != NULL;
    ZelMutexUnlock(&m->lock);
    return ok;
}

ZelBool ZelXmppMembershipSetSessionProperties(ZelSignalingMembership* handle,
                                              const ZelVector<ZelSessionProperty>* properties)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    // These properties go out with the join presence, so they can change only while no enter is
    // waiting or done.
    ZelBool ok = m->requestState == ZEL_XMPP_REQUEST_NONE && properties != NULL &&
                 ZelVectorAssign(&m->sessionProperties, properties) != NULL;
    ZelMutexUnlock(&m->lock);
    return ok;
}

// Register_ and Unregister_ go into the registry while m->lock is held. Taking m->lock here,
// inside the registry's own lock, would take the two in the opposite order and could deadlock.
ZelBool ZelXmppMembershipIsUnclaimed(ZelXmppMembership* m)
{
    /* read without the lock: the registry asks while it holds its own */
    return __atomic_load_n(&m->fromStanza, __ATOMIC_ACQUIRE) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

/* ---- Configuration ---- */

static void RequestConfiguration_(ZelXmppMembership* m)
{
    ZelSharedPtr query, payload;
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppMucOwnerQueryConstruct(&query, m->allocator) != NULL)
    {
        if (ZelXmppIqPayloadConstructMucOwner(&payload, &query, m->allocator) != NULL)
        {
            sent = SendIq_(m, IQ_GET_, &m->roomJid, &payload, OnConfigurationForm);
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&query);
    }
    if (!sent)
    {
        ZelMutexLock(&m->lock);
        // FailCreation_ releases the lock itself, so the unlock stands only in the other branch.
        // The same pattern returns in the two answer callbacks below.
        if (m->roomState == ZEL_XMPP_ROOM_CONFIGURING)
            FailCreation_(m, "the configuration request was not sent");
        else
            ZelMutexUnlock(&m->lock);
    }
}

/* A boolean row offered with another type (a list of choices, say) would be refused with our flag. */
static void DropMismatchedRows_(ZelXmppMembership* m, const ZelVector<ZelSharedPtr>* fields)
{
    for (const ZelSharedPtr* f = fields->begin; f != fields->end; ++f)
    {
        const ZelString* var = ZelXmppDataFieldGetVar(f);
        const uint32_t* type = ZelXmppDataFieldGetType(f);
        // A field that is not in our table gives -1 and is passed over. If a row of ours is
        // boolean but the room offers it as "list-single", its bit is cleared, and the submitted
        // form leaves that field out.
        const int32_t row = var != NULL ? ZelRoomConfigurationFormFindField(ZelStringCStr(var)) : -1;
        if (row >= 0 && type != NULL && strcmp(ZelRoomConfigurationFormGetType((uint32_t)row), "boolean") == 0 &&
            strcmp(ZelXmppDataFieldAttrsTypeGetName(*type), "boolean") != 0)
            ZelBitVectorUnset(&m->roomFeatures, (size_t)row);
    }
}

void ZelXmppMembershipNoteOfferedFields_(ZelXmppMembership* m, const ZelVector<ZelSharedPtr>* fields)
{
    // The offered fields are noted first and the mismatched ones taken out afterwards; the other
    // way round the bits would be set again. The caller holds m->lock, which guards roomFeatures.
    ZelRoomConfigurationFormGetFields(fields, &m->roomFeatures, m->allocator);
    DropMismatchedRows_(m, fields);
}

// Goes down from query to choice to form to fields, and answers NULL as soon as one of them is
// absent. The result points into the query and lives no longer than it.
static const ZelVector<ZelSharedPtr>* FormFields_(const ZelSharedPtr* query)
{
    const ZelSharedPtr* choice = query != NULL ? ZelXmppMucOwnerQueryGetChoice(query) : NULL;
    const ZelSharedPtr* form = choice != NULL ? ZelXmppMucOwnerQueryChoiceGetForm(choice) : NULL;
    return form != NULL ? ZelXmppDataElementGetField(form) : NULL;
}

// payload is constructed, and the caller's to destruct, only when the answer is true. The lock is
// taken here for roomFeatures, so the caller must not need it held. Each nested block destructs
// just what its own condition constructed.
ZelBool ZelXmppMembershipBuildSubmit_(ZelXmppMembership* m, const ZelRoomProperties* properties, ZelSharedPtr* payload)
{
    ZelVector<ZelSharedPtr> fields;
    ZelVectorConstructDefault(&fields, m->allocator);
    ZelMutexLock(&m->lock);
    ZelBool ok = ZelRoomConfigurationFormWrite(properties, &fields, ZEL_FALSE, &m->roomFeatures, m->allocator);
    ZelMutexUnlock(&m->lock);
    ZelSharedPtr x, choice, query;
    ZelBool built = ZEL_FALSE;
    if (ok && ZelXmppDataElementConstruct(&x, FORM_SUBMIT_, m->allocator) != NULL)
    {
        if (ZelXmppDataElementSetFields(&x, &fields) != NULL &&
            ZelXmppMucOwnerQueryChoiceConstructForm(&choice, &x, m->allocator) != NULL)
        {
            if (ZelXmppMucOwnerQueryConstruct(&query, m->allocator) != NULL)
            {
                built = ZelXmppMucOwnerQuerySetChoice(&query, &choice) != NULL &&
                        ZelXmppIqPayloadConstructMucOwner(payload, &query, m->allocator) != NULL;
                ZelSharedPtrDestruct(&query);
            }
            ZelSharedPtrDestruct(&choice);
        }
        ZelSharedPtrDestruct(&x);
    }
    ZelVectorDestruct(&fields);
    return built;
}

static ZelBool SubmitConfiguration_(ZelXmppMembership* m)
{
    ZelRoomProperties properties;
    ZelMutexLock(&m->lock);
    // Copied under the lock, because the form is built from properties that the caller owns and
    // other calls could change roomProperties meanwhile.
    ZelBool ok = ZelRoomPropertiesConstructCopy(&properties, &m->roomProperties) != NULL;
    ZelMutexUnlock(&m->lock);
    ZelSharedPtr payload;
    ZelBool sent = ok && ZelXmppMembershipBuildSubmit_(m, &properties, &payload);
    if (ok)
        ZelRoomPropertiesDestruct(&properties);
    if (sent)
    {
        sent = SendIq_(m, IQ_SET_, &m->roomJid, &payload, OnConfigurationSubmitted);
        ZelSharedPtrDestruct(&payload);
    }
    return sent;
}

// Success needs all three: an answer that arrived, of type result, without an error element. A
// NULL response means that no answer came.
static ZelBool Result_(const ZelSharedPtr* response)
{
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    return type != NULL && *type == IQ_RESULT_ && ZelXmppIqGetError(response) == NULL;
}

void OnConfigurationForm(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(userData);
    const ZelSharedPtr* payload = Result_(response) ? ZelXmppIqGetPayload(response) : NULL;
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetMucOwner(payload) : NULL;
    ZelMutexLock(&m->lock);
    // The creation may have failed or ended while the request was out; a late form then changes
    // nothing.
    if (m->roomState != ZEL_XMPP_ROOM_CONFIGURING)
        ZelMutexUnlock(&m->lock);
    else if (query == NULL)
        FailCreation_(m, response == NULL ? "no answer to the form request" : "the room sent no form");
    else
    {
        // Set before the submission goes out, so that OnConfigurationSubmitted, which may run
        // before SubmitConfiguration_ returns, finds the state it expects. A form without fields
        // is submitted all the same.
        m->roomState = ZEL_XMPP_ROOM_SUBMITTING;
        const ZelVector<ZelSharedPtr>* fields = FormFields_(query);
        if (fields != NULL)
            ZelXmppMembershipNoteOfferedFields_(m, fields);
        // A first form is constructed into raw memory and a later one, after the room was made
        // anew, is assigned. The NULL object tells the two cases apart.
        if (m->configurationQuery.object != NULL)
            ZelSharedPtrAssign(&m->configurationQuery, query);
        else
            ZelSharedPtrConstructCopy(&m->configurationQuery, query);
        LogState_(m);
        ZelMutexUnlock(&m->lock);
        if (!SubmitConfiguration_(m))
        {
            ZelMutexLock(&m->lock);
            if (m->roomState == ZEL_XMPP_ROOM_SUBMITTING)
                FailCreation_(m, "the configuration was not sent");
            else
                ZelMutexUnlock(&m->lock);
        }
    }
    ZelRefCountedRelease(&m->refs);
}

void OnConfigurationSubmitted(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(userData);
    ZelMutexLock(&m->lock);
    // Each of the three ways lets go of the lock exactly once: here directly, and otherwise inside
    // FailCreation_ or FinishCreation_.
    if (m->roomState != ZEL_XMPP_ROOM_SUBMITTING)
        ZelMutexUnlock(&m->lock);
    else if (!Result_(response))
        FailCreation_(m, response == NULL ? "no answer to the configuration" : "the room refused the configuration");
    else
        FinishCreation_(m);
    ZelRefCountedRelease(&m->refs);
}

/* ---- Presences ---- */

static int32_t ErrorCode_(const ZelSharedPtr* presence)
{
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(presence);
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* error = ZelXmppPresencePayloadGetError(&payloads->begin[i]);
        if (error == NULL)
            continue;
        const ZelSharedPtr* condition = ZelXmppStanzaErrorGetCondition(error);
        const char* name = condition != NULL ? ZelXmppStanzaErrorConditionGetKindName(
                                                   ZelXmppStanzaErrorConditionGetKind(condition))
                                             : "";
        static const struct
        {
            const char* condition;
            int32_t code;
        } kCodes[] = {{"forbidden", 8},
                      {"item-not-found", 5},
                      {"not-authorized", 4},
                      {"registration-required", 7},
                      {"service-unavailable", 6}};
        for (const auto& c : kCodes)
            if (strcmp(name, c.condition) == 0)
                return c.code;
        return 9;
    }
    return 10;
}

/* What a presence says beside its items. */
typedef struct PresenceInfo_
{
    const ZelString* name; /* of the component properties, or NULL */
} PresenceInfo_;

// Both results point into the presence and must not outlive it. The first multi-user-chat payload
// is kept, while a later properties payload with a name replaces the name of an earlier one.
static void ReadPresence_(const ZelSharedPtr* presence, PresenceInfo_* info, const ZelSharedPtr** mucUser)
{
    info->name = NULL;
    *mucUser = NULL;
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(presence);
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* p = &payloads->begin[i];
        const ZelSharedPtr* props = ZelXmppPresencePayloadGetProps(p);
        if (props != NULL && props->object != NULL)
        {
            const ZelComponentPropertiesBody* body = static_cast<const ZelComponentPropertiesBody*>(props->object);
            const ZelComponentPropertiesContentBody* content =
                static_cast<const ZelComponentPropertiesContentBody*>(body->content.object);
            if (content != NULL && (content->presence & 1u) != 0)
                info->name = &content->name;
        }
        else if (*mucUser == NULL)
            *mucUser = ZelXmppPresencePayloadGetMucUser(p);
    }
}

static void LogItem_(const ZelString* from, const ZelSharedPtr* item, ZelBool available)
{
    // Tested first so that the line is not put together when nobody will read it.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()))
        return;
    char line[256];
    const ZelString* jid = ZelXmppMucUserItemGetJid(item);
    size_t n = (size_t)snprintf(line, sizeof line, "%s has %s room.", ZelStringCStr(jid != NULL ? jid : from),
                                available ? "entered" : "exited");
    const uint32_t* affiliation = ZelXmppMucUserItemGetAffiliation(item);
    const uint32_t* role = ZelXmppMucUserItemGetRole(item);
    // snprintf answers the length it would have needed, so n can go past the buffer. With 300
    // wanted of 256, the tests against sizeof line skip the remaining parts and no write starts
    // outside.
    if (affiliation != NULL && *affiliation < 5 && n < sizeof line)
        n += (size_t)snprintf(line + n, sizeof line - n, " Affiliation: %s.", kAffiliations_[*affiliation]);
    if (role != NULL && *role < 4 && n < sizeof line)
        snprintf(line + n, sizeof line - n, " Role: %s.", kRoles_[*role]);
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "%s", line);
}

/* Whether what we know of the room keeps people out: only members, or a password. */
static ZelBool Closed_(const ZelRoomProperties* p)
{
    return (ZelRoomPropertiesIsSet(p, ZEL_ROOMPROPERTIES_MEMBERSONLY) && p->membersOnly) ||
           (ZelRoomPropertiesIsSet(p, ZEL_ROOMPROPERTIES_PASSWORDPROTECTED) && p->passwordProtected) ||
           (ZelRoomPropertiesIsSet(p, ZEL_ROOMPROPERTIES_PASSWORD) && ZelStringLength(&p->password) != 0);
}

/* A room we made and then left is gone once it is empty, unless it persists; entering it again makes
   it anew with the service's defaults (an open, semi-anonymous room), so it takes our configuration
   again before it counts as entered. A closed room someone else made, found gone, is left at once: we
   do not know all of its configuration (its password, its members), and an open stand-in would take
   anyone. made: the presence says the room was just created. */
static void OwnPresence_(ZelXmppMembership* m, const ZelSharedPtr* item, ZelBool available, ZelBool made)
{
    ZelMutexLock(&m->lock);
    if (available)
    {
        const uint32_t* affiliation = item != NULL ? ZelXmppMucUserItemGetAffiliation(item) : NULL;
        const ZelBool owner = affiliation != NULL && *affiliation == AFFILIATION_OWNER_;
        // made together with owner, while we are only entering, says that there was no room and
        // our join has just created one. created separates a room of ours, handled below, from
        // somebody else's.
        if (m->roomState == ZEL_XMPP_ROOM_ENTERING && made && owner && !m->created &&
            Closed_(&m->roomProperties))
        {
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Room %s was gone and our enter made it anew; leaving it.",
                     ZelStringCStr(&m->roomJid));
            Exited_(m);
            ZelMutexUnlock(&m->lock);
            SendUnavailable_(m);
            // 5 is also what ErrorCode_ gives for "item-not-found", so the client hears that the
            // room does not exist.
            RoomEntered_(m, 5);
            return;
        }
        if (m->roomState == ZEL_XMPP_ROOM_ENTERING && made && owner && m->created)
        {
            SIG_LOG_(ZEL_LOGLEVEL_INFO, "Room %s was made anew on entering; configuring it again.",
                     ZelStringCStr(&m->roomJid));
            // Makes FinishCreation_ and FailCreation_ leave out RoomCreated. With the state back
            // at CREATING, the branch below runs the configuration as for a new room, and the
            // waiting enter is answered at its end.
            m->remade = 1;
            m->roomState = ZEL_XMPP_ROOM_CREATING;
        }
        if (m->roomState == ZEL_XMPP_ROOM_CREATING)
        {
            if (owner)
            {
                m->roomState = ZEL_XMPP_ROOM_CONFIGURING;
                LogState_(m);
                // RequestConfiguration_ sends and may take the lock itself, so it is dropped
                // first.
                ZelMutexUnlock(&m->lock);
                RequestConfiguration_(m);
                return;
            }
            SIG_LOG_(ZEL_LOGLEVEL_INFO, "Room %s already exists and %s is not the owner. Skipping configuration step.",
                     ZelStringCStr(&m->roomJid), ZelStringCStr(&m->nickname));
            // The room existed before us, so there is nothing to configure and the creation counts
            // as finished at once.
            FinishCreation_(m);
            return;
        }
        if (m->roomState == ZEL_XMPP_ROOM_ENTERING)
        {
            m->roomState = ZEL_XMPP_ROOM_ENTERED;
            EnteredStep_(m, ZEL_FALSE);
            return;
        }
        // In any other state our own available presence, such as a repeated one in an entered
        // room, changes nothing.
        ZelMutexUnlock(&m->lock);
        return;
    }
    if (m->roomState == ZEL_XMPP_ROOM_READY)
    {
        const ZelBool enter = m->requestState == ZEL_XMPP_REQUEST_ENTER;
        // We have now left the room we made. An enter that arrived while it was READY is carried
        // out here with a fresh join; otherwise the room waits in AVAILABLE.
        m->roomState = enter ? ZEL_XMPP_ROOM_ENTERING : ZEL_XMPP_ROOM_AVAILABLE;
        LogState_(m);
        ZelMutexUnlock(&m->lock);
        ZEL_TEST_HOOK("ZelXmppMembershipRejoin");
        if (enter && !SendJoinPresence_(m))
        {
            ZelMutexLock(&m->lock);
            /* A leave while the lock was out has answered the enter already (RoomEntered 1). */
            const ZelBool failed =
                m->roomState == ZEL_XMPP_ROOM_ENTERING && m->requestState == ZEL_XMPP_REQUEST_ENTER;
            if (failed)
            {
                m->roomState = ZEL_XMPP_ROOM_EXITED;
                m->requestState = ZEL_XMPP_REQUEST_NONE;
                Unregister_(m);
            }
            ZelMutexUnlock(&m->lock);
            /* The enter already answered true: without this report it would never hear a result. */
            if (failed)
                RoomEntered_(m, 9);
        }
        return;
    }
    if (m->roomState == ZEL_XMPP_ROOM_EXITING)
    {
        const ZelBool leaving = m->requestState == ZEL_XMPP_REQUEST_LEAVING;
        m->roomState = ZEL_XMPP_ROOM_EXITED;
        // CANCELLED is left alone: ZelXmppMembershipLeave resets it after it has told the
        // listener, and until then no new enter may begin.
        if (m->requestState != ZEL_XMPP_REQUEST_CANCELLED)
            m->requestState = ZEL_XMPP_REQUEST_NONE;
        ZelTimerStop(&m->pingTimer);
        Unregister_(m);
        LogState_(m);
        ZelVector_ZelMembershipParticipant removed;
        ZelVectorConstructDefault(&removed, m->allocator);
        ZelMembershipParticipant p;
        // Built under the lock, for the report after it.
        if (leaving && ZelXmppMembershipLocalParticipant_(m, &p))
            PushParticipant_(&removed, &p);
        ZelMutexUnlock(&m->lock);
        // Only a leave from an entered room is reported. With a cancelled enter the listener was
        // never told that it is inside, so it hears RoomEntered 1 and no RoomExited.
        if (leaving)
            Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
                t->ParticipantsChanged(l, &m->iface, NULL, NULL, &removed);
                t->RoomExited(l, &m->iface, 1);
            });
        ZelVectorDestruct(&removed);
        return;
    }
    // Unavailable without our having asked to leave: the room itself put us out, so the listener
    // gets a reason instead of a plain exit.
    if (m->roomState == ZEL_XMPP_ROOM_ENTERED)
    {
        Exited_(m);
        ZelMutexUnlock(&m->lock);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->RoomExitedWithReason(l, &m->iface, 2);
        });
        return;
    }
    ZelMutexUnlock(&m->lock);
}

/* The room's word for the occupant's standing, as the clearances the client sets: the highest
   affiliation, with a moderator's role above a member; -1 when the item names none. */
static int32_t ClearanceOf_(const ZelSharedPtr* item)
{
    const uint32_t* affiliation = item != NULL ? ZelXmppMucUserItemGetAffiliation(item) : NULL;
    const uint32_t* role = item != NULL ? ZelXmppMucUserItemGetRole(item) : NULL;
    // The order decides when both values are present: an owner who is also a moderator stays
    // OWNER, a member with the moderator's role becomes MODERATOR, and a member with any other
    // role is MEMBER.
    if (affiliation != NULL && *affiliation == AFFILIATION_OWNER_)
        return ZEL_ROOMCLEARANCE_OWNER;
    if (affiliation != NULL && *affiliation == AFFILIATION_ADMIN_)
        return ZEL_ROOMCLEARANCE_ADMIN;
    if (role != NULL && *role == ROLE_MODERATOR_)
        return ZEL_ROOMCLEARANCE_MODERATOR;
    if (affiliation == NULL)
        return -1;
    switch (*affiliation)
    {
    case AFFILIATION_MEMBER_: return ZEL_ROOMCLEARANCE_MEMBER;
    case AFFILIATION_NONE_: return ZEL_ROOMCLEARANCE_NONMEMBER;
    case AFFILIATION_OUTCAST_: return ZEL_ROOMCLEARANCE_OUTCAST;
    default: return -1;
    }
}

static void OtherPresence_(ZelXmppMembership* m, const ZelString* from, const ZelSharedPtr* item,
                           const PresenceInfo_* info, ZelBool available)
{
    const int32_t clearance = ClearanceOf_(item);
    ZelBool clearanceChanged = ZEL_FALSE;
    const ZelString* realJid = item != NULL ? ZelXmppMucUserItemGetJid(item) : NULL;
    ZelMutexLock(&m->lock);
    auto* node = ZelHashMapFind(&m->occupants, from);
    const ZelBool known = node != ZelHashMapEnd(&m->occupants);
    // Before we are entered the map is only filled; the report of all occupants together is left
    // to EnteredStep_.
    const ZelBool entered = m->roomState == ZEL_XMPP_ROOM_ENTERED;
    ZelMembershipParticipant p;
    ZelBool have = ZEL_FALSE;
    if (available)
    {
        ZelXmppOccupant* o = known ? node->element.value : NULL;
        // The limit stops new occupants only; those already known are still updated.
        // occupantsFullTold keeps the warning to one until somebody leaves and makes room again.
        if (o == NULL && ZelHashMapSize(&m->occupants) >= ZEL_XMPP_MAX_OCCUPANTS)
        {
            const ZelBool tell = !m->occupantsFullTold;
            m->occupantsFullTold = 1;
            ZelMutexUnlock(&m->lock);
            if (tell)
                SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Room %s has %u occupants: later ones are not kept",
                         ZelStringCStr(&m->roomJid), (unsigned)ZEL_XMPP_MAX_OCCUPANTS);
            return;
        }
        if (o == NULL)
        {
            o = static_cast<ZelXmppOccupant*>(ZelAllocatorAllocate(m->allocator, sizeof *o));
            if (o == NULL)
            {
                ZelMutexUnlock(&m->lock);
                return;
            }
            // The room JID has no resource, so the first "/" in the occupant's JID begins the
            // nickname.
            const char* slash = strchr(ZelStringCStr(from), '/');
            ZelStringConstructCStr(&o->nickname, slash != NULL ? slash + 1 : "", m->allocator);
            ZelStringConstructDefault(&o->realJid, m->allocator);
            ZelStringConstructDefault(&o->realBareJid, m->allocator);
            ZelStringConstructDefault(&o->displayName, m->allocator);
            // Until the room tells more, the occupant has no known real JID, and -1 says that no
            // clearance is known.
            o->anonymous = 1;
            o->clearance = -1;
            if (info->name != NULL)
                ZelStringAssign(&o->displayName, info->name);
            ZelHashMapEntry<ZelString, ZelXmppOccupant*> e;
            ZelStringConstructCopy(&e.key, from);
            e.value = o;
            // An occupant without a nickname is not kept. The map owns the occupant only once the
            // insert has succeeded; until then it has to be deleted here.
            const ZelBool inserted = ZelStringLength(&o->nickname) != 0 && ZelHashMapInsert(&m->occupants, &e).second;
            ZelStringDestruct(&e.key);
            if (!inserted)
            {
                OccupantDelete_(o, m->allocator);
                ZelMutexUnlock(&m->lock);
                return;
            }
        }
        // All four steps must succeed before the occupant stops being anonymous, so realBareJid is
        // passed on as a user id only when it is complete.
        if (realJid != NULL && ZelStringAssign(&o->realJid, realJid) != NULL && ZelXmppJidNormalize(&o->realJid) &&
            ZelStringAssign(&o->realBareJid, &o->realJid) != NULL && ZelXmppJidToBare(&o->realBareJid))
            o->anonymous = 0;
        if (clearance >= 0)
        {
            // The clearance that comes with a first presence is stored without a report; only a
            // different one for an occupant known before counts as a change. An item that names
            // none leaves the stored value alone.
            clearanceChanged = known && o->clearance != clearance;
            o->clearance = clearance;
        }
        // The participant is a copy made under the lock, so the listener can be called without it
        // even if the occupant has gone by then.
        have = entered && ZelXmppMembershipOccupantParticipant_(m, o, &p);
    }
    else if (known)
    {
        ZelXmppOccupant* o = node->element.value;
        // Built before the occupant is deleted, because the listener is still to be told who left.
        have = entered && ZelXmppMembershipOccupantParticipant_(m, o, &p);
        ZelHashMapErase(&m->occupants, node);
        OccupantDelete_(o, m->allocator);
        m->occupantsFullTold = 0;
    }
    ZelMutexUnlock(&m->lock);
    if (!have)
        return;
    /* The room's table has no slot for a show or status: a known occupant's new presence is an update
       of the participant. */
    ZelVector_ZelMembershipParticipant list;
    ZelVectorConstructDefault(&list, m->allocator);
    // The list gets its own copy, and p is kept because the clearance report below needs its id.
    ZelVectorPushBack(&list, &p);
    Notify_(m,
            [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t)
            {
                // Exactly one list is given: the first for a newcomer, the second for a known
                // occupant, the third for one who left.
                t->ParticipantsChanged(l, &m->iface, available && !known ? &list : NULL,
                                       available && known ? &list : NULL, available ? NULL : &list);
            });
    ZelVectorDestruct(&list);
    if (clearanceChanged)
        Notify_(m,
                [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t)
                {
                    // This slot of the listener's table may be empty, so it is tested before the
                    // call.
                    if (t->ParticipantClearanceChanged != NULL)
                        t->ParticipantClearanceChanged(l, &m->iface, &p.id, clearance);
                });
    ZelMembershipParticipantDestruct(&p);
}

void ZelXmppMembershipProcessPresence(ZelXmppMembership* m, const ZelSharedPtr* presence)
{
    const ZelString* rawFrom = ZelXmppPresenceGetFrom(presence);
    if (rawFrom == NULL)
        return;
    const uint32_t* type = ZelXmppPresenceGetType(presence);
    if (type != NULL && *type == PRESENCE_ERROR_)
    {
        ZelMutexLock(&m->lock);
        // An error matters only while a join is waiting for its answer; in other states it changes
        // nothing. Exited_ runs under the lock, and the listener is told after it.
        const ZelBool failing = m->roomState == ZEL_XMPP_ROOM_CREATING || m->roomState == ZEL_XMPP_ROOM_ENTERING;
        if (failing)
        {
            Exited_(m);
        }
        ZelMutexUnlock(&m->lock);
        if (failing)
            RoomEntered_(m, ErrorCode_(presence));
        return;
    }
    const ZelBool available = type == NULL;
    ZelString from;
    // The occupant map and occupantJid both hold normalised JIDs, so the sender is brought to that
    // form before it is compared.
    if (ZelXmppJidConstructNormalized(&from, rawFrom) == NULL)
        return;
    PresenceInfo_ info;
    const ZelSharedPtr* mucUser = NULL;
    ReadPresence_(presence, &info, &mucUser);
    const ZelVector<ZelSharedPtr>* entries =
        mucUser != NULL ? ZelXmppMucUserElementGetEntries(mucUser) : NULL;
    ZelBool made = ZEL_FALSE;
    size_t items = 0;
    for (size_t i = 0; entries != NULL && i < ZelVectorSize(entries); ++i)
    {
        const ZelSharedPtr* status = ZelXmppMucUserChoiceGetStatus(&entries->begin[i]);
        const int32_t* code = status != NULL ? ZelXmppMucUserStatusGetCode(status) : NULL;
        // Status 201 is the room's word that it was just created. It stands in an entry of its
        // own, so all entries are read before any item is handled.
        if (code != NULL && *code == 201)
            made = ZEL_TRUE;
        if (ZelXmppMucUserChoiceGetItem(&entries->begin[i]) != NULL)
            ++items;
    }
    ZelMutexLock(&m->lock);
    const ZelBool own = ZelStringLength(&m->occupantJid) != 0 && ZelStringEqual(&from, &m->occupantJid);
    // The room JID must be followed directly by "/". With room "r@s", "r@s/bob" belongs to it, and
    // "r@sx/bob" does not, having an "x" at index 3. The length is compared first so that this
    // index lies inside the string.
    const ZelBool ours = ZelStringLength(&m->roomJid) != 0 && ZelStringLength(&from) > ZelStringLength(&m->roomJid) &&
                         strncmp(ZelStringCStr(&from), ZelStringCStr(&m->roomJid), ZelStringLength(&m->roomJid)) == 0 &&
                         ZelStringCStr(&from)[ZelStringLength(&m->roomJid)] == '/';
    ZelMutexUnlock(&m->lock);
    /* Every item counts, each in its turn; a presence without one still moves the room. */
    for (size_t i = 0, done = 0; done < (items != 0 ? items : 1); ++i)
    {
        const ZelSharedPtr* item = items != 0 ? ZelXmppMucUserChoiceGetItem(&entries->begin[i]) : NULL;
        if (items != 0 && item == NULL)
            continue;
        ++done;
        if (item != NULL)
            LogItem_(&from, item, available);
        if (own)
            OwnPresence_(m, item, available, made);
        else if (ours)
            OtherPresence_(m, &from, item, &info, available);
    }
    ZelStringDestruct(&from);
}

/* ---- Invitations and the room's discovery ---- */

static void NotifyInvitation(ZelXmppMembership* m)
{
    // What the report needs is copied under the lock, because contact management and the service
    // are called without it.
    ZelMutexLock(&m->lock);
    ZelContact contact;
    ZelBool ok = ZelContactConstruct(&contact, &m->inviterJid, m->allocator) != NULL;
    ZelRoomProperties room;
    ok = ok && ZelRoomPropertiesConstructCopy(&room, &m->roomProperties) != NULL;
    ZelString reason;
    ZelStringConstructCopy(&reason, &m->invitationReason);
    const ZelBool hasReason = m->hasInvitationReason;
    ZelMutexUnlock(&m->lock);
    if (!ok)
    {
        ZelStringDestruct(&reason);
        return;
    }
    // The contact was built from the inviter's JID alone, so it is refreshed from contact
    // management before it goes out with the invitation.
    ZelXmppContactManagementRefreshContact(&m->service->contactManagement, &contact);
    ZelXmppServiceNotifyInvitation(m->service, &m->iface, &room, &contact, hasReason ? ZelStringCStr(&reason) : NULL);
    ZelRoomPropertiesDestruct(&room);
    ZelContactDestruct(&contact);
    ZelStringDestruct(&reason);
}

void ZelXmppMembershipProcessInvitation(ZelXmppMembership* m, const ZelString* inviter, const ZelString* reason,
                                        ZelBool mediated)
{
    if (inviter == NULL)
        return;
    ZelMutexLock(&m->lock);
    // Only a membership made from a JID and not yet entered or invited is in one of these states.
    // A second invitation finds DISCOVERING_INVITED or AVAILABLE and is dropped, so the client is
    // asked once.
    if (m->roomState != ZEL_XMPP_ROOM_DISCOVERING && m->roomState != ZEL_XMPP_ROOM_DISCOVERED)
    {
        ZelMutexUnlock(&m->lock);
        return;
    }
    ZelStringAssign(&m->inviterJid, inviter);
    ZelXmppJidToBare(&m->inviterJid);
    m->hasInvitationReason = reason != NULL ? 1 : 0;
    // Without a reason the old text is assigned to itself; hasInvitationReason says whether the
    // text counts.
    ZelStringAssign(&m->invitationReason, reason != NULL ? reason : &m->invitationReason);
    m->invitationMediated = mediated ? 1 : 0;
    // Invitation and discovery may end in either order, and the later one notifies. After the
    // discovery it is done here; before it, DISCOVERING_INVITED leaves it to ProcessRoomDisco, so
    // the client is told with the room's properties known.
    const ZelBool notify = m->roomState == ZEL_XMPP_ROOM_DISCOVERED;
    m->roomState = notify ? ZEL_XMPP_ROOM_AVAILABLE : ZEL_XMPP_ROOM_DISCOVERING_INVITED;
    LogState_(m);
    ZelMutexUnlock(&m->lock);
    if (notify)
        NotifyInvitation(m);
}

void ProcessRoomDisco(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(userData);
    // A missing or failed answer gives no query. The loops then find nothing, but the state below
    // still moves on.
    const ZelSharedPtr* payload = Result_(response) ? ZelXmppIqGetPayload(response) : NULL;
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetDiscoInfo(payload) : NULL;
    const ZelString* identityName = NULL;
    const ZelVector<ZelSharedPtr>* identities = query != NULL ? ZelXmppDiscoInfoQueryGetIdentity(query) : NULL;
    for (size_t i = 0; identities != NULL && i < ZelVectorSize(identities); ++i)
    {
        const ZelString* category = ZelXmppDiscoInfoIdentityGetCategory(&identities->begin[i]);
        const ZelString* name = ZelXmppDiscoInfoIdentityGetName(&identities->begin[i]);
        // The name of a "conference" identity wins and ends the search; until one is found, the
        // first identity with a name is remembered. "directory" named A followed by "conference"
        // named B gives B.
        if (name != NULL && category != NULL && ZelStringEqualCStr(category, "conference"))
        {
            identityName = name;
            break;
        }
        if (name != NULL && identityName == NULL)
            identityName = name;
    }
    ZelMutexLock(&m->lock);
    const ZelVector<ZelSharedPtr>* forms = query != NULL ? ZelXmppDiscoInfoQueryGetForm(query) : NULL;
    for (size_t i = 0; forms != NULL && i < ZelVectorSize(forms); ++i)
    {
        const ZelSharedPtr* x = ZelXmppDiscoInfoFormGetX(&forms->begin[i]);
        const ZelVector<ZelSharedPtr>* fields = x != NULL ? ZelXmppDataElementGetField(x) : NULL;
        if (fields == NULL)
            continue;
        // The form gives both the room's properties and the set of fields it knows, which a later
        // configuration is limited to.
        ZelRoomConfigurationFormRead(&m->roomProperties, fields, m->allocator);
        ZelRoomConfigurationFormGetFields(fields, &m->roomFeatures, m->allocator);
    }
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "Discovery for room %s: Name = {%s} Description = {%s}", ZelStringCStr(&m->roomJid),
             ZelStringLength(&m->roomProperties.name) != 0 ? ZelStringCStr(&m->roomProperties.name) : "(None)",
             ZelStringLength(&m->roomProperties.description) != 0 ? ZelStringCStr(&m->roomProperties.description)
                                                                  : "(None)");
    // A name from the form goes before the identity's, which only fills the gap.
    if (identityName != NULL && ZelStringLength(&m->roomProperties.name) == 0)
        ZelRoomPropertiesSetName(&m->roomProperties, identityName);
    ZelBool notify = ZEL_FALSE;
    if (m->roomState == ZEL_XMPP_ROOM_DISCOVERING)
        m->roomState = ZEL_XMPP_ROOM_DISCOVERED;
    else if (m->roomState == ZEL_XMPP_ROOM_DISCOVERING_INVITED)
    {
        m->roomState = ZEL_XMPP_ROOM_AVAILABLE;
        notify = ZEL_TRUE;
    }
    LogState_(m);
    ZelMutexUnlock(&m->lock);
    if (notify)
        NotifyInvitation(m);
    ZelRefCountedRelease(&m->refs);
}

/* ---- Keep-alive ---- */


/* The signaling connection has a public callback of the same name; this one stays in this file. */
namespace membership_
{
static void OnPingResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
} // namespace membership_
void ZelXmppMembershipOnPingTimer(ZelTimer* timer, void* data)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(data);
    // Armed again before anything else, so that each early return below still leaves the next tick
    // coming. The pings end only when the timer is stopped on leaving, on a failed enter or by
    // ZelXmppMembershipStop.
    ZelTimerStartWithCallback(timer, ZEL_XMPP_MEMBERSHIP_PING_PERIOD, ZelXmppMembershipOnPingTimer);
    ZelMutexLock(&m->lock);
    if (m->roomState == ZEL_XMPP_ROOM_ENTERING)
    {
        /* The server drops, without an answer, a join that reaches a room it is closing because its
           last occupant left (we, leaving the room we made, when an enter came just after); the
           accepted enter would wait for ever. Joining again is harmless where the first was only slow. */
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Room %s did not answer our join presence; sending it again.",
                 ZelStringCStr(&m->roomJid));
        ZelMutexUnlock(&m->lock);
        SendJoinPresence_(m);
        return;
    }
    if (m->roomState != ZEL_XMPP_ROOM_ENTERED)
    {
        ZelMutexUnlock(&m->lock);
        return;
    }
    // Reports the answer to the ping of the tick before. The flag is cleared here and set again by
    // the answer, so a ping left without one means that the next tick reports nothing.
    if (m->pingAnswered)
    {
        m->pingAnswered = 0;
        /* called with the lock held: the listener may call back on this thread */
        ZelSignalingMembershipListener* listener = m->listener;
        if (listener != NULL && ZelStopGuardEnter(&m->listenerGuard))
        {
            listener->table->MembershipAlive(listener, &m->iface);
            ZelStopGuardLeave(&m->listenerGuard);
        }
    }
    // Copied for sending and logging after the unlock. The ping goes to the chat service, not to
    // the room.
    ZelString service, nickname;
    ZelStringConstructCopy(&service, &m->mucService);
    ZelStringConstructCopy(&nickname, &m->nickname);
    ZelMutexUnlock(&m->lock);
    ZelSharedPtr payload;
    const uint32_t empty = 0;
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppIqPayloadConstructPing(&payload, &empty, m->allocator) != NULL)
    {
        sent = SendIq_(m, IQ_GET_, &service, &payload, membership_::OnPingResponse);
        ZelSharedPtrDestruct(&payload);
    }
    if (!sent)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending ping message from client: %s to component: %s failed.",
                 ZelStringCStr(&nickname), ZelStringCStr(&service));
    ZelStringDestruct(&nickname);
    ZelStringDestruct(&service);
}

namespace membership_
{
static void OnPingResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(userData);
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    ZelMutexLock(&m->lock);
    // A failed or missing answer is only logged. pingAnswered stays 0, so the listener misses its
    // MembershipAlive, but the membership itself stays in the room.
    if (response == NULL || type == NULL || *type == IQ_ERROR_ || ZelXmppIqGetError(response) != NULL)
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Ping timed-out from client: %s to component: %s", ZelStringCStr(&m->nickname),
                 ZelStringCStr(&m->mucService));
    else
        m->pingAnswered = 1;
    ZelMutexUnlock(&m->lock);
    ZelRefCountedRelease(&m->refs);
}
} // namespace membership_

/* ---- The operation table ---- */

/* Marking a favourite and deleting the room: not offered over XMPP. */
static ZelBool Refused_(ZelSignalingMembership*)
{
    return ZEL_FALSE;
}

const ZelSignalingMembershipInterface* ZelXmppMembershipGetInterface(void)
{
    // Filled by position, so the entries must follow the order of the members in the interface
    // struct. It is static: all memberships share this one table, and the pointer New_ stores
    // stays valid.
    static const ZelSignalingMembershipInterface table = {
        ZelXmppMembershipAttach,
        ZelXmppMembershipEnter,
        ZelXmppMembershipLeave,
        ZelXmppMembershipStop,
        ZelXmppMembershipGetId,
        ZelXmppMembershipGetName,
        ZelXmppMembershipInvite,
        ZelXmppMembershipInviteN,
        ZelXmppMembershipRejectInvitation,
        ZelXmppMembershipSetPresence,
        ZelXmppMembershipSetSubject,
        ZelXmppMembershipSendMessage,
        ZelXmppMembershipSendMessageAcknowledged,
        ZelXmppMembershipSendChatState,
        ZelXmppMembershipAcquireMediaRoute,
        ZelXmppMembershipEnableMedia,
        ZelXmppMembershipDisableMedia,
        ZelXmppMembershipGetRemoteSessionProperties,
        ZelXmppMembershipUpdateLocalCapabilities,
        ZelXmppMembershipSetSourceOn,
        ZelXmppMembershipSetSourceOff,
        ZelXmppMembershipSetSourceAuto,
        ZelXmppMembershipSetMaxAudioSources,
        ZelXmppMembershipSetViewSlots,
        ZelXmppMembershipSetSelfViewPolicy,
        ZelXmppMembershipSetDynamicViewPolicy,
        ZelXmppMembershipSetMemberOption,
        ZelXmppMembershipSetStaticSources,
        ZelXmppMembershipControlCamera,
        ZelXmppMembershipSetDisplayName,
        ZelXmppMembershipSetSessionProperties,
        ZelXmppMembershipSetMediaState,
        ZelXmppMembershipSetRoomProperties,
        ZelXmppMembershipGetRoomProperties,
        ZelXmppMembershipSetClearances,
        ZelXmppMembershipGetUsersByClearance,
        ZelXmppMembershipKick,
        ZelXmppMembershipGetHistory,
        ZelXmppMembershipGetMessageCursor,
        ZelXmppMembershipIsHistorySupported,
        ZelXmppMembershipIsReceiptSupported,
        ZelXmppMembershipIsMessageCursorSupported,
        [](ZelSignalingMembership*, ZelBool) -> ZelBool { return ZEL_FALSE; },
        Refused_,
    };
    return &table;
}
