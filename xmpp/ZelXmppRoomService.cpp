/* The room host's side of multi-user chat: stanzas to rooms become handler calls, and the
   operations write the presences, messages and iqs that the handler decides on. */
#include "xmpp/ZelXmppRoomService.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppAddress/ZelSchemaXmppAddress.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"
#include "schemas/XmppMessageCursor/ZelSchemaXmppMessageCursor.h"
#include "schemas/XmppMuc/ZelSchemaXmppMuc.h"
#include "schemas/XmppMucAdmin/ZelSchemaXmppMucAdmin.h"
#include "schemas/XmppMucHistory/ZelSchemaXmppMucHistory.h"
#include "schemas/XmppMucMedia/ZelSchemaXmppMucMedia.h"
#include "schemas/XmppMucOwner/ZelSchemaXmppMucOwner.h"
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"
#include "schemas/XmppReceipts/ZelSchemaXmppReceipts.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppRoomConfig.h"
#include "xmpp/ZelXmppSignalingConnection.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* Wire codes of the bindings. */
enum
{
    // These values and those in the enums below go to the generated setters and are compared with
    // what the getters return, so they must match the bindings' own codes. Gaps are values that
    // this code does not use.
    IQ_GET_ = 1,
    IQ_SET_ = 3
};
enum
{
    MESSAGE_GROUPCHAT_ = 2,
    SUBTYPE_MEDIASTART_ = 0,
    SUBTYPE_MEDIASTOP_ = 1,
    // Zero is a real type here, the error type. An absent type therefore shows up as a NULL
    // pointer from the getter, and an available presence is sent by not setting a type at all.
    PRESENCE_ERROR_ = 0,
    PRESENCE_UNAVAILABLE_ = 4
};
enum
{
    SHOW_AWAY_ = 0,
    SHOW_CHAT_ = 1,
    SHOW_DND_ = 2,
    SHOW_XA_ = 3
};
enum
{
    // The codes run alphabetically, not by rank: admin is 0 and owner is 4. Test them for equality
    // only, since a comparison such as "greater than member" would rank an outcast above an admin.
    // Zero is a valid affiliation, so absence is told by a NULL pointer and not by the value.
    AFFILIATION_ADMIN_ = 0,
    AFFILIATION_MEMBER_ = 1,
    AFFILIATION_NONE_ = 2,
    AFFILIATION_OUTCAST_ = 3,
    AFFILIATION_OWNER_ = 4
};
enum
{
    // As with the affiliations, the order is alphabetical and 0 already means moderator. A
    // variable left at zero would hand out the highest role, which is why KindToItem_ sets both
    // outputs in every case.
    ROLE_MODERATOR_ = 0,
    ROLE_NONE_ = 1,
    ROLE_PARTICIPANT_ = 2,
    ROLE_VISITOR_ = 3
};
enum
{
    ADDRESS_OFROM_ = 6,
    HISTORY_CHAT_ = 0,
    HISTORY_MEDIASTART_ = 1,
    HISTORY_MEDIASTOP_ = 2,
    MEDIA_ENABLED_ = 0,
    MEDIA_CONFERENCE_FAILED_ = 1,
    FORM_FORM_ = 1
};
/* Stanza error conditions and types, as the stack's reply takes them. */
enum
{
    kFeatureNotImplemented_ = 3,
    kForbidden_ = 4,
    kItemNotFound_ = 7,
    kNotAcceptable_ = 9,
    kNotAuthorized_ = 10,
    kRegistrationRequired_ = 16,
    kServiceUnavailable_ = 20
};
enum
{
    kAuth_ = 0,
    kCancel_ = 1,
    kModify_ = 3,
    kWait_ = 4
};

/* ---- Small helpers ---- */

namespace
{

/* Owns a string built on the stack. */
struct Text_
{
    // The string is constructed and destructed with the object, so the many early returns below
    // need no cleanup for it. Copying is deleted because two copies would destruct the same
    // string.
    ZelString s;
    explicit Text_(ZelAllocator* a) { ZelStringConstructDefault(&s, a); }
    ~Text_() { ZelStringDestruct(&s); }
    Text_(const Text_&) = delete;
    Text_& operator=(const Text_&) = delete;
};

/* A vector of handles released with it. */
struct Handles_
{
    ZelVector<ZelSharedPtr> v;
    explicit Handles_(ZelAllocator* a) { ZelVectorConstructDefault(&v, a); }
    ~Handles_() { ZelVectorDestruct(&v); }
    Handles_(const Handles_&) = delete;
    Handles_& operator=(const Handles_&) = delete;
    /* Takes over a freshly constructed handle (NULL: the construction failed). */
    bool Take(ZelSharedPtr* made)
    {
        // The constructors of the bindings return their first argument or NULL, so a construct
        // call can be passed straight in. On NULL there is nothing to release, and the caller just
        // sees false.
        if (made == NULL)
            return false;
        // The vector keeps its own handle, and the caller's is destructed whether or not the push
        // worked. After Take the caller must not destruct it again, but may reuse the same
        // variable for the next construct call, as the senders below do with `p`.
        const bool ok = ZelVectorPushBack(&v, made);
        ZelSharedPtrDestruct(made);
        return ok;
    }
};

} // namespace

// The table is defined after the operations it points to, while the constructor needs its address
// earlier. The extern is required: a const object at namespace scope would otherwise have internal
// linkage and could not be declared ahead of its definition.
extern const ZelRoomServiceInterface kZelXmppRoomServiceInterface_;

static ZelBool Bare_(const ZelString* jid, ZelString* bare)
{
    // Clearing first means that a NULL JID leaves an empty string and not the value of an earlier
    // call. The result is true only when there was a JID and it could be split.
    ZelStringClear(bare);
    return jid != NULL && ZelXmppJidSplit(jid, bare, NULL, NULL, NULL);
}

static const char* C_(const ZelString* s)
{
    // Lets an absent string go to printf-style logging or to a C string constructor, where a NULL
    // pointer would not be allowed.
    return s != NULL ? ZelStringCStr(s) : "";
}

/* The occupant's room JID: room "/" nick. */
static ZelBool OccupantJid_(const ZelSharedPtr* occupant, ZelString* out)
{
    // The assign replaces whatever `out` held, so a buffer can be reused. If a later append fails,
    // `out` holds a partial JID, so it may be used only when the result is true.
    return ZelStringAssign(out, ZelRoomServiceOccupantGetRoomJid(occupant)) != NULL &&
           ZelStringAppendChar(out, '/') != NULL &&
           ZelStringAppend(out, ZelRoomServiceOccupantGetNick(occupant)) != NULL;
}

static void LogOperation_(const ZelSharedPtr* occupant, const char* operation)
{
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "%s: %s", C_(ZelRoomServiceOccupantGetName(occupant)), operation);
}

int32_t ZelXmppPresenceStateFromShow(uint32_t show)
{
    // Away has no case of its own: it shares the default with any code that is not known here, so
    // an unexpected show is read as away and not as available.
    switch (show)
    {
    case SHOW_CHAT_: return ZelContactPresenceState_InterestedInChat;
    case SHOW_DND_: return ZelContactPresenceState_DoNotDisturb;
    case SHOW_XA_: return ZelContactPresenceState_ExtendedAway;
    default: return ZelContactPresenceState_Away;
    }
}

ZelBool ZelXmppShowFromPresenceState(int32_t state, uint32_t* show)
{
    // A state without a show value gives false and leaves *show untouched. That is no error: the
    // presence sender then leaves the show element out, which in XMPP means plainly available. The
    // four listed states survive a round trip through ZelXmppPresenceStateFromShow.
    switch (state)
    {
    case ZelContactPresenceState_DoNotDisturb: *show = SHOW_DND_; return ZEL_TRUE;
    case ZelContactPresenceState_ExtendedAway: *show = SHOW_XA_; return ZEL_TRUE;
    case ZelContactPresenceState_Away: *show = SHOW_AWAY_; return ZEL_TRUE;
    case ZelContactPresenceState_InterestedInChat: *show = SHOW_CHAT_; return ZEL_TRUE;
    default: return ZEL_FALSE;
    }
}

/* Affiliation and role of a member kind; any unknown kind counts as none. */
static void KindToItem_(int32_t kind, ZelBool available, uint32_t* affiliation, uint32_t* role)
{
    // Moderator is not an affiliation in multi-user chat, so a moderator travels as affiliation
    // member with role moderator, while admins and owners carry the moderator role on top of their
    // own affiliation. An outcast never has a role.
    switch (kind)
    {
    case ZEL_ROOM_KIND_OUTCAST: *affiliation = AFFILIATION_OUTCAST_; *role = ROLE_NONE_; break;
    case ZEL_ROOM_KIND_MEMBER: *affiliation = AFFILIATION_MEMBER_; *role = ROLE_PARTICIPANT_; break;
    case ZEL_ROOM_KIND_MODERATOR: *affiliation = AFFILIATION_MEMBER_; *role = ROLE_MODERATOR_; break;
    case ZEL_ROOM_KIND_ADMIN: *affiliation = AFFILIATION_ADMIN_; *role = ROLE_MODERATOR_; break;
    case ZEL_ROOM_KIND_OWNER: *affiliation = AFFILIATION_OWNER_; *role = ROLE_MODERATOR_; break;
    default: *affiliation = AFFILIATION_NONE_; *role = ROLE_PARTICIPANT_; break;
    }
    // This comes after the switch because leaving overrides the role of every kind but keeps the
    // affiliation. An owner who leaves is announced as affiliation owner with role none.
    if (!available)
        *role = ROLE_NONE_;
}

static ZelBool SetError_(ZelXmppRoomService* s, ZelSharedPtr* response, int32_t condition, uint32_t type)
{
    return ZelXmppSignalingStackReplyError(response, condition, type, s->allocator);
}

/* A handler result that reaches an iq answer. */
static void ZelXmppRoomServiceSetIqError_(ZelXmppRoomService* s, ZelSharedPtr* response, int32_t result)
{
    // Zero leaves the response as it is, so callers can pass every result through without testing
    // it first. The value 1, which CALL_ gives when no handler or slot is set, falls to the
    // default and is answered as service-unavailable. For example, result 4 becomes forbidden with
    // type auth.
    switch (result)
    {
    case 0: return;
    case 2:
    case 3: SetError_(s, response, kItemNotFound_, kCancel_); return;
    case 4: SetError_(s, response, kForbidden_, kAuth_); return;
    case 5: SetError_(s, response, kNotAcceptable_, kModify_); return;
    default: SetError_(s, response, kServiceUnavailable_, kCancel_); return;
    }
}

/* Calls a slot under the lock; 1 without a handler. */
#define CALL_(s, slot, ...)                                                                                            \
    ([&]() -> int32_t {                                                                                                \
        ZelMutexLock(&(s)->lock);                                                                                      \
        const int32_t r_ = (s)->handler != NULL && (s)->handler->table->slot != NULL                                   \
                               ? (s)->handler->table->slot((s)->handler, __VA_ARGS__)                                  \
                               : 1;                                                                                    \
        ZelMutexUnlock(&(s)->lock);                                                                                    \
        return r_;                                                                                                     \
    }())

/* ---- Life ---- */

ZelXmppRoomService* ZelXmppRoomServiceConstruct(ZelXmppRoomService* s, ZelXmppSignalingConnection* connection,
                                                ZelAllocator* allocator)
{
    // The interface pointer is what lets callers reach the operations through the table. When the
    // mutex cannot be made the result is NULL and the other fields are not set, so such an object
    // must not be used or destructed.
    s->interface = &kZelXmppRoomServiceInterface_;
    if (ZelMutexConstruct(&s->lock) == NULL)
        return NULL;
    // Without a handler every CALL_ gives 1, so the service can exist before
    // ZelXmppRoomServiceSetHandler is called. Until then room iqs that reach a handler call are
    // answered with an error, and presences and messages are dropped.
    s->handler = NULL;
    s->connection = connection;
    s->allocator = allocator;
    return s;
}

void ZelXmppRoomServiceDestruct(ZelXmppRoomService* s)
{
    // Only the mutex belongs to the service. The handler, the connection and the allocator are
    // borrowed, so whoever supplied them must keep them alive for as long as the service is in use
    // and release them afterwards.
    ZelMutexDestruct(&s->lock);
}

void ZelXmppRoomServiceSetHandler(ZelXmppRoomService* s, ZelRoomServiceHandler* handler)
{
    // CALL_ holds this lock while a slot runs, so another thread that swaps or clears the handler
    // waits until the running call has returned. After SetHandler(NULL) returns there, the old
    // handler gets no new calls and may be torn down.
    ZelMutexLock(&s->lock);
    s->handler = handler;
    ZelMutexUnlock(&s->lock);
}

/* ---- Presences ---- */

static const ZelString* PropertiesName_(const ZelSharedPtr* properties)
{
    // Each level can be empty: no properties, an empty handle, or properties without content. The
    // lowest presence bit says whether a name was set. The pointer returned leads into the
    // properties and is valid only as long as they are.
    if (properties == NULL || properties->object == NULL)
        return NULL;
    const auto* body = static_cast<const ZelComponentPropertiesBody*>(properties->object);
    const auto* content = static_cast<const ZelComponentPropertiesContentBody*>(body->content.object);
    return content != NULL && (content->presence & 1u) != 0 ? &content->name : NULL;
}

/* The presence of one occupant to a recipient: show, status, the muc#user x, and the occupant's
   name when it has one. */
static ZelBool ZelXmppRoomServiceSendOccupantPresence_(ZelXmppRoomService* s, const ZelSharedPtr* recipient,
                                                       const ZelSharedPtr* about, const ZelSharedPtr* x,
                                                       ZelBool available, const ZelContactPresence* state)
{
    ZelAllocator* a = s->allocator;
    Text_ from(a);
    Handles_ payloads(a);
    ZelSharedPtr p, status, props, presence;
    uint32_t show = 0;
    ZelBool ok = OccupantJid_(about, &from.s);
    // `state` is NULL for the recipient's own presence, which then goes without show and status.
    // The assignment to `ok` happens only when a show exists, so a state without one does not
    // count as a failure.
    if (ok && state != NULL && ZelXmppShowFromPresenceState(state->state, &show))
        ok = payloads.Take(ZelXmppPresencePayloadConstructShow(&p, &show, a));
    // The assignment inside the condition records a failed construction in `ok`, and the block is
    // entered only when there is a status to release. An empty status text is left out altogether.
    if (ok && state != NULL && ZelStringLength(&state->status) != 0 &&
        (ok = ZelXmppStatusConstruct(&status, &state->status, a) != NULL))
    {
        ok = payloads.Take(ZelXmppPresencePayloadConstructStatus(&p, &status, a));
        ZelSharedPtrDestruct(&status);
    }
    ok = ok && payloads.Take(ZelXmppPresencePayloadConstructMucUser(&p, x, a));
    const ZelString* name = PropertiesName_(ZelRoomServiceOccupantGetProperties(about));
    // A new properties element is built that carries the name alone. Whatever else the occupant's
    // own properties contain is therefore not passed on to the other people in the room.
    if (ok && name != NULL && (ok = ZelComponentPropertiesConstruct(&props, a) != NULL))
    {
        ok = ZelComponentPropertiesSetName(&props, name) != NULL &&
             payloads.Take(ZelXmppPresencePayloadConstructProps(&p, &props, a));
        ZelSharedPtrDestruct(&props);
    }
    if (!ok || ZelXmppPresenceConstruct(&presence, a) == NULL)
        return ZEL_FALSE;
    // The stanza comes from the room JID of the occupant it describes, not from the user's
    // address, and goes to the recipient's user JID. An available presence is expressed by the
    // missing type, so only the departure sets one.
    ok = ZelXmppPresenceSetFrom(&presence, &from.s) != NULL &&
         ZelXmppPresenceSetTo(&presence, ZelRoomServiceOccupantGetUserJid(recipient)) != NULL &&
         (available || ZelXmppPresenceSetType(&presence, PRESENCE_UNAVAILABLE_) != NULL) &&
         ZelXmppPresenceSetPayloads(&presence, &payloads.v) != NULL &&
         ZelXmppSignalingConnectionSendPresence(s->connection, &presence);
    ZelSharedPtrDestruct(&presence);
    return ok;
}

/* A muc#user x of these entries. */
static ZelSharedPtr* UserElement_(ZelSharedPtr* x, Handles_* entries, ZelAllocator* a)
{
    if (ZelXmppMucUserElementConstruct(x, a) == NULL)
        return NULL;
    // On failure the element is released here and NULL is returned. A caller therefore owns `x`
    // only after a non-NULL result and must not destruct it otherwise.
    if (ZelXmppMucUserElementSetEntries(x, &entries->v) == NULL)
    {
        ZelSharedPtrDestruct(x);
        return NULL;
    }
    return x;
}

static ZelBool PushItem_(Handles_* entries, ZelSharedPtr* item, ZelAllocator* a)
{
    ZelSharedPtr choice;
    // The item is wrapped in a choice, since the entries of the user element mix items and status
    // codes. The passed item is released on success and on failure, so callers must not touch it
    // after this call.
    const ZelBool ok = entries->Take(ZelXmppMucUserChoiceConstructItem(&choice, item, a));
    ZelSharedPtrDestruct(item);
    return ok;
}

static ZelBool PushStatus_(Handles_* entries, int32_t code, ZelAllocator* a)
{
    ZelSharedPtr status, choice;
    if (ZelXmppMucUserStatusConstruct(&status, code, a) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = entries->Take(ZelXmppMucUserChoiceConstructStatus(&choice, &status, a));
    ZelSharedPtrDestruct(&status);
    return ok;
}

static ZelBool ZelXmppRoomServiceSendMemberPresence_(ZelXmppRoomService* s, const ZelSharedPtr* recipient,
                                                     const ZelSharedPtr* member, ZelBool available, ZelBool withhold)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* about = ZelRoomServiceParticipantGetOccupant(member);
    uint32_t affiliation, role;
    // The member's clearance decides affiliation and role for everyone who sees the presence. The
    // recipient's own rank plays no part here, as what may be shown is settled by the caller
    // through `withhold`.
    KindToItem_(ZelRoomServiceParticipantGetClearance(member), available, &affiliation, &role);
    Handles_ entries(a);
    ZelSharedPtr item, x;
    if (ZelXmppMucUserItemConstruct(&item, a) == NULL)
        return ZEL_FALSE;
    // With `withhold` the JID is left out of the item, so the recipient sees only the nick under
    // the room address. Without it the item shows the user JID behind the nick.
    ZelBool ok = ZelXmppMucUserItemSetAffiliation(&item, affiliation) != NULL &&
                 ZelXmppMucUserItemSetRole(&item, role) != NULL &&
                 (withhold || ZelXmppMucUserItemSetJid(&item, ZelRoomServiceOccupantGetUserJid(about)) != NULL);
    if (!ok)
    {
        ZelSharedPtrDestruct(&item);
        return ZEL_FALSE;
    }
    // PushItem_ has already released the item when it returns, so this exit must not destruct it,
    // unlike the one above. `x` needs no release either, as UserElement_ cleans up after its own
    // failure.
    if (!PushItem_(&entries, &item, a) || UserElement_(&x, &entries, a) == NULL)
        return ZEL_FALSE;
    ok = ZelXmppRoomServiceSendOccupantPresence_(s, recipient, about, &x, available,
                                                 ZelRoomServiceParticipantGetPresence(member));
    ZelSharedPtrDestruct(&x);
    return ok;
}

static ZelBool ZelXmppRoomServiceSendSelfPresence_(ZelXmppRoomService* s, const ZelSharedPtr* occupant, int32_t kind,
                                                   ZelBool available, ZelBool withhold, ZelBool boot,
                                                   const ZelSharedPtr* actor, const char* reason)
{
    ZelAllocator* a = s->allocator;
    uint32_t affiliation, role;
    KindToItem_(kind, available, &affiliation, &role);
    Handles_ entries(a);
    ZelSharedPtr item, x, act;
    if (ZelXmppMucUserItemConstruct(&item, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppMucUserItemSetAffiliation(&item, affiliation) != NULL &&
                 ZelXmppMucUserItemSetRole(&item, role) != NULL;
    // Actor and reason belong only to a removal and are ignored when `boot` is false. The actor is
    // named by its occupant name as a nick, so the removed user does not learn the actor's JID
    // from it.
    if (ok && boot && actor != NULL && (ok = ZelXmppMucUserActorConstruct(&act, 0, a) != NULL))
    {
        ok = ZelXmppMucUserActorSetNick(&act, ZelRoomServiceOccupantGetName(actor)) != NULL &&
             ZelXmppMucUserItemSetActor(&item, &act) != NULL;
        ZelSharedPtrDestruct(&act);
    }
    if (ok && boot && reason != NULL)
        ok = ZelXmppMucUserItemSetReason(&item, reason) != NULL;
    if (!ok)
    {
        ZelSharedPtrDestruct(&item);
        return ZEL_FALSE;
    }
    ok = PushItem_(&entries, &item, a);
    // The codes differ by case. A removal carries only 307, the code for a kick. An ordinary leave
    // carries only 110, which marks the presence as the recipient's own. A join carries 100, 110
    // and 210, or 110 and 210 when JIDs are withheld, since 100 announces that occupants can see
    // each other's JIDs.
    if (boot)
        ok = ok && PushStatus_(&entries, 307, a);
    else
        ok = ok && (!available || withhold || PushStatus_(&entries, 100, a)) && PushStatus_(&entries, 110, a) &&
             (!available || PushStatus_(&entries, 210, a));
    if (!ok || UserElement_(&x, &entries, a) == NULL)
        return ZEL_FALSE;
    // Recipient and subject are the same occupant, so the presence comes from the user's own room
    // JID. A client recognises its own presence by this together with the codes above.
    ok = ZelXmppRoomServiceSendOccupantPresence_(s, occupant, occupant, &x, available, NULL);
    ZelSharedPtrDestruct(&x);
    return ok;
}

/* ---- Operations ---- */

ZelBool ZelXmppRoomServiceAccept(ZelXmppRoomService* s, void* context, const ZelSharedPtr* member, void* value)
{
    const ZelSharedPtr* joining = ZelRoomServiceParticipantGetOccupant(member);
    LogOperation_(joining, "ZelXmppRoomServiceAccept");
    const ZelString* userJid = ZelRoomServiceOccupantGetUserJid(joining);
    Handles_ members(s->allocator);
    ZelBool withhold = ZEL_FALSE;
    // The handler fills in the present members and says whether their JIDs must be withheld. If no
    // handler is set, the list stays empty, `withhold` stays false and the joiner receives only
    // its own presence. The lock is not held while the presences below are written, so they show
    // the room as it was at this call.
    CALL_(s, GetOccupants, context, userJid, &members.v, &withhold);
    const ZelString* nick = ZelRoomServiceOccupantGetNick(joining);
    for (size_t i = 0; i < ZelVectorSize(&members.v); ++i)
    {
        const ZelSharedPtr* other = &members.v.begin[i];
        // The joiner may already be in the list, depending on the handler. It is skipped by nick,
        // because its own presence needs the status codes that only the self presence carries.
        if (!ZelStringEqual(ZelRoomServiceParticipantGetNick(other), nick))
            ZelXmppRoomServiceSendMemberPresence_(s, joining, other, ZEL_TRUE, withhold);
    }
    // The own presence must come after those of the others: in multi-user chat it tells the client
    // that the list of occupants is complete. Sent earlier, a client could take the room as joined
    // while members are still missing.
    ZelXmppRoomServiceSendSelfPresence_(s, joining, ZelRoomServiceParticipantGetClearance(member), ZEL_TRUE, withhold,
                                        ZEL_FALSE, NULL, NULL);
    // The handler hears of the join only after the presences have been handed to the connection,
    // so whatever it sends in response, such as history or the subject, follows them. `context`
    // and `value` are passed through untouched.
    CALL_(s, Joined, context, userJid, value);
    return ZEL_TRUE;
}

ZelBool ZelXmppRoomServiceReject(ZelXmppRoomService* s, const ZelSharedPtr* occupant, int32_t reason)
{
    LogOperation_(occupant, "ZelXmppRoomServiceReject");
    ZelAllocator* a = s->allocator;
    // The defaults stand for any reason that is not listed: service-unavailable with type cancel.
    // Reason 3 gives the same condition with type wait, which tells the client that a later try
    // may succeed. Reason 4, for instance, becomes registration-required with type auth.
    int32_t condition = kServiceUnavailable_;
    uint32_t type = kCancel_;
    switch (reason)
    {
    case 0:
    case 1: condition = kNotAuthorized_; type = kAuth_; break;
    case 2: condition = kItemNotFound_; type = kCancel_; break;
    case 3: condition = kServiceUnavailable_; type = kWait_; break;
    case 4: condition = kRegistrationRequired_; type = kAuth_; break;
    case 5: condition = kForbidden_; type = kAuth_; break;
    default: break;
    }
    /* the stack's error reply builds the error on an iq; the presence takes it from there */
    ZelSharedPtr iq, presence, x, p;
    if (ZelXmppIqConstruct(&iq, "0", 0, a) == NULL)
        return ZEL_FALSE;
    // The error must exist before the payloads are built, since it is read back out of this iq.
    // The iq itself is never sent: it serves as a holder and is released only at the end, after
    // the presence has taken what it needs.
    ZelBool ok = SetError_(s, &iq, condition, type) && ZelXmppIqGetError(&iq) != NULL;
    Handles_ payloads(a);
    Text_ from(a);
    if (ok && (ok = ZelXmppMucElementConstruct(&x, a) != NULL))
    {
        // The muc element goes along with the error so that the client can match the refusal to
        // its attempt to join the room.
        ok = payloads.Take(ZelXmppPresencePayloadConstructMuc(&p, &x, a)) &&
             payloads.Take(ZelXmppPresencePayloadConstructError(&p, ZelXmppIqGetError(&iq), a));
        ZelSharedPtrDestruct(&x);
    }
    // The refusal comes from the room JID with the nick that was asked for, which is the address
    // the client sent its join to.
    ok = ok && OccupantJid_(occupant, &from.s);
    if (ok && (ok = ZelXmppPresenceConstruct(&presence, a) != NULL))
    {
        ok = ZelXmppPresenceSetFrom(&presence, &from.s) != NULL &&
             ZelXmppPresenceSetTo(&presence, ZelRoomServiceOccupantGetUserJid(occupant)) != NULL &&
             ZelXmppPresenceSetType(&presence, PRESENCE_ERROR_) != NULL &&
             ZelXmppPresenceSetPayloads(&presence, &payloads.v) != NULL &&
             ZelXmppSignalingConnectionSendPresence(s->connection, &presence);
        ZelSharedPtrDestruct(&presence);
    }
    ZelSharedPtrDestruct(&iq);
    return ok;
}

ZelBool ZelXmppRoomServiceBoot(ZelXmppRoomService* s, const ZelSharedPtr* occupant, const ZelSharedPtr* actor,
                               const char* reason)
{
    LogOperation_(occupant, "ZelXmppRoomServiceBoot");
    // The kind none together with unavailable gives affiliation none and role none. This tells
    // only the removed occupant: the others learn of it through separate
    // ZelXmppRoomServiceNotifyLeft calls.
    ZelXmppRoomServiceSendSelfPresence_(s, occupant, ZEL_ROOM_KIND_NONE, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE, actor, reason);
    return ZEL_TRUE;
}

static ZelBool SameNick_(const ZelSharedPtr* recipient, const ZelSharedPtr* member)
{
    return ZelStringEqual(ZelRoomServiceOccupantGetNick(recipient), ZelRoomServiceParticipantGetNick(member));
}

ZelBool ZelXmppRoomServiceNotifyJoined(ZelXmppRoomService* s, const ZelSharedPtr* recipient,
                                       const ZelSharedPtr* member, ZelBool withhold)
{
    LogOperation_(recipient, "ZelXmppRoomServiceNotifyJoined");
    // The member itself is skipped and counts as success, so a caller can run through all
    // occupants without leaving anyone out. The joiner has its own presence from
    // ZelXmppRoomServiceAccept, and a second one without the status codes would only repeat it.
    return SameNick_(recipient, member) ||
           ZelXmppRoomServiceSendMemberPresence_(s, recipient, member, ZEL_TRUE, withhold);
}

ZelBool ZelXmppRoomServiceNotifyLeft(ZelXmppRoomService* s, const ZelSharedPtr* recipient, const ZelSharedPtr* member,
                                     ZelBool withhold)
{
    LogOperation_(recipient, "ZelXmppRoomServiceNotifyLeft");
    // The one who leaves is skipped in the same way, since it is told by the self presence with
    // its status codes. For the others the member's role becomes none while its affiliation is
    // still shown.
    return SameNick_(recipient, member) ||
           ZelXmppRoomServiceSendMemberPresence_(s, recipient, member, ZEL_FALSE, withhold);
}

ZelBool ZelXmppRoomServiceSendPresence(ZelXmppRoomService* s, const ZelSharedPtr* recipient,
                                       const ZelSharedPtr* member, ZelBool withhold)
{
    LogOperation_(recipient, "ZelXmppRoomServiceSendPresence");
    // There is no test for the same nick here, in contrast to the two notifications above. An
    // occupant who changes its state can therefore be sent its own new presence as well.
    return ZelXmppRoomServiceSendMemberPresence_(s, recipient, member, ZEL_TRUE, withhold);
}

/* A groupchat message from `from` to the recipient with these payloads and extensions. */
static ZelBool SendGroupchat_(ZelXmppRoomService* s, const ZelString* from, const ZelSharedPtr* recipient,
                              Handles_* payloads, Handles_* extensions, const char* id, const uint32_t* subtype)
{
    ZelSharedPtr message;
    if (ZelXmppMessageConstruct(&message, s->allocator) == NULL)
        return ZEL_FALSE;
    // Each optional part is left out when its pointer is NULL, and an empty extension list is
    // treated like a missing one. The chain stops at the first setter that fails, so the send at
    // its end runs only for a complete message.
    ZelBool ok = (id == NULL || ZelXmppMessageSetId(&message, id) != NULL) &&
                 ZelXmppMessageSetType(&message, MESSAGE_GROUPCHAT_) != NULL &&
                 (subtype == NULL || ZelXmppMessageSetSubtype(&message, *subtype) != NULL) &&
                 ZelXmppMessageSetFrom(&message, from) != NULL &&
                 ZelXmppMessageSetTo(&message, ZelRoomServiceOccupantGetUserJid(recipient)) != NULL &&
                 (payloads == NULL || ZelXmppMessageSetPayloads(&message, &payloads->v) != NULL) &&
                 (extensions == NULL || ZelVectorSize(&extensions->v) == 0 ||
                  ZelXmppMessageSetExtensions(&message, &extensions->v) != NULL) &&
                 ZelXmppSignalingConnectionSendMessage(s->connection, &message);
    ZelSharedPtrDestruct(&message);
    return ok;
}

ZelBool ZelXmppRoomServiceSendSubject(ZelXmppRoomService* s, const ZelSharedPtr* recipient, const ZelSharedPtr* sender,
                                      const char* text)
{
    LogOperation_(recipient, "ZelXmppRoomServiceSendSubject");
    ZelAllocator* a = s->allocator;
    Text_ from(a);
    Handles_ payloads(a);
    ZelSharedPtr subject, p;
    // Without a known sender the subject comes from the room itself, by its address without a
    // nick. That address is taken from the recipient, who is in the same room.
    ZelBool ok = sender != NULL ? OccupantJid_(sender, &from.s)
                                : ZelStringAssign(&from.s, ZelRoomServiceOccupantGetRoomJid(recipient)) != NULL;
    // A NULL text is sent as an empty subject and not dropped, since an empty subject is how a
    // room's subject is cleared.
    if (ok && ZelXmppSubjectConstruct(&subject, text != NULL ? text : "", a) != NULL)
    {
        if (payloads.Take(ZelXmppMessagePayloadConstructSubject(&p, &subject, a)))
            SendGroupchat_(s, &from.s, recipient, &payloads, NULL, NULL, NULL);
        ZelSharedPtrDestruct(&subject);
    }
    /* the caller learns nothing from it, whether it went out or not */
    return ZEL_FALSE;
}

static ZelBool PushChatState_(Handles_* payloads, int32_t state, ZelAllocator* a)
{
    typedef ZelSharedPtr* (*Construct_)(ZelSharedPtr*, const uint32_t*, ZelAllocator*);
    // The chat state is the index into this table, so the order of the rows must follow the values
    // of the ZEL_ROOM_CHATSTATE_ constants. A new state needs its row at the matching place.
    static const Construct_ kStates[] = {
        ZelXmppMessagePayloadConstructActive, ZelXmppMessagePayloadConstructComposing,
        ZelXmppMessagePayloadConstructGone, ZelXmppMessagePayloadConstructInactive,
        ZelXmppMessagePayloadConstructPaused};
    // This bound protects the table lookup. States outside it, such as the value for no chat
    // state, give false and no payload is added.
    if (state < 0 || state >= (int32_t)ZEL_ARRAY_SIZE(kStates))
        return ZEL_FALSE;
    const uint32_t empty = 0;
    ZelSharedPtr p;
    return payloads->Take(kStates[state](&p, &empty, a));
}

ZelBool ZelXmppRoomServiceSendMessage(ZelXmppRoomService* s, const ZelSharedPtr* recipient, const ZelSharedPtr* message,
                                      ZelBool live, ZelBool hideSender)
{
    LogOperation_(recipient, "ZelXmppRoomServiceSendMessage");
    ZelAllocator* a = s->allocator;
    char id[24];
    // The message id becomes the stanza id in decimal. A receipt that names it can be turned back
    // into the same number by ParseId_. The longest 64-bit value takes 20 characters with its
    // sign, so 24 bytes are enough.
    snprintf(id, sizeof id, "%lld", (long long)ZelRoomServiceMessageGetId(message));
    Text_ from(a);
    ZelBool ok = ZelStringAssign(&from.s, ZelRoomServiceOccupantGetRoomJid(recipient)) != NULL;
    const ZelString* nick = ZelRoomServiceMessageGetNick(message);
    // A message without a nick comes from the room itself. With one, the address is put together
    // from the recipient's room and the sender's nick, since the message carries no occupant that
    // OccupantJid_ could use.
    if (ok && nick != NULL)
        ok = ZelStringAppendChar(&from.s, '/') != NULL && ZelStringAppend(&from.s, nick) != NULL;
    const int32_t kind = ZelRoomServiceMessageGetKind(message);
    // For an ordinary message this holds the stop code, which means nothing: `media` decides at
    // the send whether the subtype is passed at all.
    const uint32_t subtype = kind == ZEL_ROOMSERVICEMESSAGE_MEDIASTART ? SUBTYPE_MEDIASTART_ : SUBTYPE_MEDIASTOP_;
    const ZelBool media = kind == ZEL_ROOMSERVICEMESSAGE_MEDIASTART || kind == ZEL_ROOMSERVICEMESSAGE_MEDIASTOP;
    Handles_ payloads(a), extensions(a);
    ZelSharedPtr body, p;
    const uint32_t request = 0;
    const ZelString* text = ZelRoomServiceMessageGetBody(message);
    if (ok && (ok = ZelXmppBodyConstructDefault(&body, a) != NULL))
    {
        // The body element is added even when there is no text, so a media start or stop without
        // text still has one.
        ok = (text == NULL || ZelXmppBodySetText(&body, text) != NULL) &&
             payloads.Take(ZelXmppMessagePayloadConstructBody(&p, &body, a));
        ZelSharedPtrDestruct(&body);
    }
    if (ok)
        ok = payloads.Take(ZelXmppMessagePayloadConstructReceiptRequest(&p, &request, a));
    if (ok && ZelRoomServiceMessageGetActiveChatState(message))
        ok = PushChatState_(&payloads, ZEL_ROOM_CHATSTATE_ACTIVE, a);
    // Only a message that is replayed, as from history, gets a delay with its original time. A
    // live message goes without one, and clients then take the time of arrival.
    if (ok && !live)
    {
        char stamp[40];
        const int64_t* when = ZelRoomServiceMessageGetTimestamp(message);
        Text_ stampText(a), empty(a);
        ZelSharedPtr delay, e;
        // A message without a timestamp is stamped with time 0, so the delay element is present in
        // every replayed message and the client can still tell it from a live one.
        ok = ZelXmppDateTimeToString(when != NULL ? *when : 0, stamp, sizeof stamp) != 0 &&
             ZelStringAssignCStr(&stampText.s, stamp) != NULL &&
             ZelXmppDelayElementConstruct(&delay, &empty.s, &stampText.s, a) != NULL;
        if (ok)
        {
            ok = ZelXmppDelayElementSetFrom(&delay, ZelRoomServiceOccupantGetRoomJid(recipient)) != NULL &&
                 extensions.Take(ZelXmppMessageExtensionConstructDelay(&e, &delay, a));
            ZelSharedPtrDestruct(&delay);
        }
        const ZelString* ofrom = ZelRoomServiceMessageGetOfrom(message);
        // The original sender's address is added only to replayed messages, and never when
        // `hideSender` is set, as it would reveal the JID behind the nick. The same holds for a
        // live message: the address is not added there in any case.
        if (ok && !hideSender && ofrom != NULL)
        {
            Handles_ list(a);
            ZelSharedPtr address, addresses;
            if ((ok = ZelXmppAddressConstruct(&address, 0, ADDRESS_OFROM_, a) != NULL))
            {
                ok = ZelXmppAddressSetJid(&address, ofrom) != NULL;
                // Take stands before `&& ok` on purpose. Written the other way round, a failed
                // ZelXmppAddressSetJid would skip Take and the address would never be released.
                ok = list.Take(&address) && ok;
            }
            if (ok && (ok = ZelXmppAddressesConstruct(&addresses, &list.v, a) != NULL))
            {
                ok = extensions.Take(ZelXmppMessageExtensionConstructAddresses(&e, &addresses, a));
                ZelSharedPtrDestruct(&addresses);
            }
        }
    }
    if (ok)
        SendGroupchat_(s, &from.s, recipient, &payloads, &extensions, id, media ? &subtype : NULL);
    return ZEL_TRUE;
}

ZelBool ZelXmppRoomServiceSendMessageAck(ZelXmppRoomService* s, const ZelSharedPtr* recipient,
                                         const ZelSharedPtr* sender, int64_t messageId)
{
    // This test must come before the log line, which reads the occupant's name. The checks for the
    // sender and the id can follow it, as they do not affect the logging.
    if (recipient == NULL)
        return ZEL_FALSE;
    LogOperation_(recipient, "ZelXmppRoomServiceSendMessageAck");
    if (sender == NULL || messageId == 0)
        return ZEL_FALSE;
    ZelAllocator* a = s->allocator;
    char id[24];
    snprintf(id, sizeof id, "%lld", (long long)messageId);
    Text_ from(a);
    Handles_ payloads(a);
    ZelSharedPtr received, p;
    if (OccupantJid_(sender, &from.s) && ZelXmppMessageReceiptsReceivedConstruct(&received, 0, a) != NULL)
    {
        // The id being confirmed is put inside the received element, while the stanza itself gets
        // no id. An id of 0 was refused above, as it stands for no message.
        if (ZelXmppMessageReceiptsReceivedSetId(&received, id) != NULL &&
            payloads.Take(ZelXmppMessagePayloadConstructReceived(&p, &received, a)))
            SendGroupchat_(s, &from.s, recipient, &payloads, NULL, NULL, NULL);
        ZelSharedPtrDestruct(&received);
    }
    return ZEL_TRUE;
}

ZelBool ZelXmppRoomServiceSendChatState(ZelXmppRoomService* s, const ZelSharedPtr* recipient,
                                        const ZelSharedPtr* sender, int32_t state)
{
    if (recipient == NULL)
        return ZEL_FALSE;
    LogOperation_(recipient, "ZelXmppRoomServiceSendChatState");
    // The range is tested here so that a bad state is reported to the caller. Past this point the
    // result is true whether or not the message could be built and sent.
    if (sender == NULL || state < 0 || state > ZEL_ROOM_CHATSTATE_PAUSED)
        return ZEL_FALSE;
    Text_ from(s->allocator);
    Handles_ payloads(s->allocator);
    if (OccupantJid_(sender, &from.s) && PushChatState_(&payloads, state, s->allocator))
        SendGroupchat_(s, &from.s, recipient, &payloads, NULL, NULL, NULL);
    return ZEL_TRUE;
}

/* ---- Room media ---- */

enum
{
    PROP_STRING_ = 0,
    PROP_BOOL_ = 1,
    PROP_INT_ = 2,
    PROP_UINT_ = 3,
    PROP_DOUBLE_ = 4
};

static ZelBool PushProp_(Handles_* props, const ZelString* name, const char* value, uint32_t type, ZelAllocator* a)
{
    Text_ text(a);
    ZelSharedPtr prop;
    // All values travel as text, and the type code next to them tells the receiver how to read
    // them. The integer 640 is sent as "640" with PROP_INT_, and the boolean true as "true" with
    // PROP_BOOL_.
    return ZelStringAssignCStr(&text.s, value) != NULL &&
           props->Take(ZelXmppMucMediaPropertyConstruct(&prop, name, &text.s, type, a));
}

static ZelBool ZelXmppRoomServiceFlattenProperties_(ZelProperties* store, const ZelString* prefix, Handles_* props,
                                                    ZelAllocator* a)
{
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, a);
    // The names are collected first, and each value is then looked up by its name. One that has no
    // value is skipped without failing the whole conversion.
    ZelBool ok = ZelPropertiesGetNames(store, &names);
    for (size_t i = 0; ok && i < ZelVectorSize(&names); ++i)
    {
        const ZelPropertyValue* v = ZelPropertiesGetValueConst(store, &names.begin[i]);
        if (v == NULL)
            continue;
        Text_ name(a);
        // A failure leaves the loop by break and not by return, because `names` is a plain vector
        // that has to be destructed below.
        if (!(ok = ZelStringAssign(&name.s, prefix) != NULL && ZelStringAppend(&name.s, &names.begin[i]) != NULL))
            break;
        char number[64];
        switch (v->type)
        {
        case ZEL_PROPERTYVALUETYPE_Bool:
            ok = PushProp_(props, &name.s, v->payload.boolValue ? "true" : "false", PROP_BOOL_, a);
            break;
        case ZEL_PROPERTYVALUETYPE_Int:
            snprintf(number, sizeof number, "%d", v->payload.intValue);
            ok = PushProp_(props, &name.s, number, PROP_INT_, a);
            break;
        case ZEL_PROPERTYVALUETYPE_Uint:
            snprintf(number, sizeof number, "%u", v->payload.uintValue);
            ok = PushProp_(props, &name.s, number, PROP_UINT_, a);
            break;
        case ZEL_PROPERTYVALUETYPE_Float64:
            // Ten decimals are written in every case, so 0.5 becomes "0.5000000000".
            snprintf(number, sizeof number, "%.10f", v->payload.float64Value);
            ok = PushProp_(props, &name.s, number, PROP_DOUBLE_, a);
            break;
        case ZEL_PROPERTYVALUETYPE_String:
            ok = PushProp_(props, &name.s, ZelStringCStr(&v->payload.stringValue), PROP_STRING_, a);
            break;
        case ZEL_PROPERTYVALUETYPE_Properties:
            // Nested properties become flat names joined by dots: the prefix for the inner call is
            // this name plus '.'. With "width" = 640 inside "video", the inner call gets the
            // prefix "video." and adds "video.width" = "640". The nested set itself leaves no
            // entry, so an empty or NULL one vanishes.
            if (v->payload.propertiesValue != NULL)
                ok = ZelStringAppendChar(&name.s, '.') != NULL &&
                     ZelXmppRoomServiceFlattenProperties_(v->payload.propertiesValue, &name.s, props, a);
            break;
        // Value types without a wire form are left out silently and do not count as a failure.
        default: break;
        }
    }
    ZelVectorDestruct(&names);
    return ok;
}

/* An iq set from the occupant's room JID to the occupant, with no answer awaited. */
static ZelBool SendMediaIq_(ZelXmppRoomService* s, const ZelSharedPtr* occupant, ZelSharedPtr* payload)
{
    Text_ from(s->allocator);
    ZelSharedPtr iq;
    // The id is the same for each of these requests. Because no callback is given to the send, no
    // answer has to be matched to its request by that id.
    if (!OccupantJid_(occupant, &from.s) || ZelXmppIqConstruct(&iq, "1", IQ_SET_, s->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelXmppIqSetFrom(&iq, &from.s) != NULL &&
                       ZelXmppIqSetTo(&iq, ZelRoomServiceOccupantGetUserJid(occupant)) != NULL &&
                       ZelXmppIqSetPayload(&iq, payload) != NULL &&
                       ZelXmppSignalingConnectionSendRequest(s->connection, &iq, NULL, NULL) != NULL;
    ZelSharedPtrDestruct(&iq);
    return ok;
}

ZelBool ZelXmppRoomServiceSendMediaConference(ZelXmppRoomService* s, const ZelSharedPtr* occupant, const char* id,
                                              const char* reflector, ZelProperties* properties)
{
    ZelAllocator* a = s->allocator;
    Text_ idText(a), reflectorText(a), prefix(a);
    Handles_ props(a);
    ZelSharedPtr conf, payload;
    // The conference is constructed last in this chain, so any failure returns before there is a
    // handle to release. Keep it last when adding a step. The prefix starts out empty, which gives
    // top-level properties their plain names.
    if (ZelStringAssignCStr(&idText.s, id != NULL ? id : "") == NULL ||
        ZelStringAssignCStr(&reflectorText.s, reflector != NULL ? reflector : "") == NULL ||
        (properties != NULL && !ZelXmppRoomServiceFlattenProperties_(properties, &prefix.s, &props, a)) ||
        ZelXmppMucMediaConferenceConstruct(&conf, &reflectorText.s, &idText.s, a) == NULL)
        return ZEL_FALSE;
    // The property list is set only when there is something in it, so a conference without
    // properties carries no such elements. `conf` can be released right after, as the payload is
    // what gets sent.
    ZelBool ok = (ZelVectorSize(&props.v) == 0 || ZelXmppMucMediaConferenceSetProp(&conf, &props.v) != NULL) &&
                 ZelXmppIqPayloadConstructMediaConference(&payload, &conf, a) != NULL;
    ZelSharedPtrDestruct(&conf);
    if (!ok)
        return ZEL_FALSE;
    ok = SendMediaIq_(s, occupant, &payload);
    ZelSharedPtrDestruct(&payload);
    return ok;
}

ZelBool ZelXmppRoomServiceSendMediaState(ZelXmppRoomService* s, const ZelSharedPtr* occupant, uint32_t state)
{
    uint32_t media = MEDIA_CONFERENCE_FAILED_;
    if (state != 0)
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Unexpected media state: %u", state);
        media = MEDIA_ENABLED_;
    }
    ZelSharedPtr element, payload;
    if (ZelXmppMucMediaStateConstruct(&element, media, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppIqPayloadConstructMediaState(&payload, &element, s->allocator) != NULL;
    ZelSharedPtrDestruct(&element);
    if (ok)
    {
        // SendMediaIq_ borrows the payload and does not release it, which is why both media
        // operations destruct it afterwards whatever the result.
        ok = SendMediaIq_(s, occupant, &payload);
        ZelSharedPtrDestruct(&payload);
    }
    return ok;
}

// The entries are matched by position, so their order must be that of the members of
// ZelRoomServiceInterface. Two neighbours with the same signature, such as the joined and left
// notifications, could be swapped without any message from the compiler.
const ZelRoomServiceInterface kZelXmppRoomServiceInterface_ = {
    ZelXmppRoomServiceAccept,         ZelXmppRoomServiceReject,       ZelXmppRoomServiceBoot,
    ZelXmppRoomServiceNotifyJoined,   ZelXmppRoomServiceNotifyLeft,   ZelXmppRoomServiceSendPresence,
    ZelXmppRoomServiceSendSubject,    ZelXmppRoomServiceSendMessage,  ZelXmppRoomServiceSendMessageAck,
    ZelXmppRoomServiceSendChatState,  ZelXmppRoomServiceSendMediaConference, ZelXmppRoomServiceSendMediaState,
};

/* ---- Incoming presences ---- */

/* The occupant a presence to a room speaks for; false without a nick. */
static ZelBool OccupantFromPresence_(ZelXmppRoomService* s, const ZelSharedPtr* presence, const ZelSharedPtr* props,
                                     ZelSharedPtr* occupant)
{
    ZelAllocator* a = s->allocator;
    const ZelString* to = ZelXmppPresenceGetTo(presence);
    const ZelString* from = ZelXmppPresenceGetFrom(presence);
    Text_ room(a), nick(a), userBare(a), user(a);
    // An empty nick is refused because an occupant cannot exist without one. The user is kept in
    // two forms: the bare JID, which names the account, and the full normalized one, which names a
    // single client of it and can be compared as text.
    if (to == NULL || from == NULL || !ZelXmppJidSplit(to, &room.s, NULL, NULL, &nick.s) ||
        ZelStringLength(&nick.s) == 0 || !ZelXmppJidSplit(from, &userBare.s, NULL, NULL, NULL) ||
        ZelStringAssign(&user.s, from) == NULL || !ZelXmppJidNormalize(&user.s))
        return ZEL_FALSE;
    // The nick is passed twice, as the nick and as the occupant's name, because a presence carries
    // no other name in the places read here. `props` may be NULL when the stanza had none.
    return ZelRoomServiceOccupantConstruct(occupant, &nick.s, &room.s, &userBare.s, &user.s, &nick.s, props,
                                           a) != NULL;
}

void ZelXmppRoomServiceProcessPresence(ZelXmppRoomService* s, const ZelSharedPtr* presence)
{
    ZelAllocator* a = s->allocator;
    const ZelString* to = ZelXmppPresenceGetTo(presence);
    Text_ room(a), nick(a);
    // A presence to the room without a nick names no occupant, so it is dropped without an answer.
    if (to == NULL || !ZelXmppJidSplit(to, &room.s, NULL, NULL, &nick.s) || ZelStringLength(&nick.s) == 0)
        return;
    const uint32_t* show = NULL;
    const ZelSharedPtr *status = NULL, *join = NULL, *props = NULL;
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(presence);
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* p = &payloads->begin[i];
        // The payloads can come in any order, so each one is tested for every kind still missing.
        // The first of each kind counts and later duplicates are ignored.
        if (show == NULL)
            show = ZelXmppPresencePayloadGetShow(p);
        if (status == NULL)
            status = ZelXmppPresencePayloadGetStatus(p);
        if (join == NULL)
            join = ZelXmppPresencePayloadGetMuc(p);
        if (props == NULL)
            props = ZelXmppPresencePayloadGetProps(p);
    }
    const uint32_t* type = ZelXmppPresenceGetType(presence);
    const ZelString* from = ZelXmppPresenceGetFrom(presence);
    // A presence without a type is sorted by its show. With one it is a change of state for
    // somebody in the room. Without one it is a request to join. Any other type than unavailable
    // ends further down without effect.
    if (type == NULL && show != NULL)
    {
        ZelContactPresence state;
        state.state = (ZelContactPresenceState)ZelXmppPresenceStateFromShow(*show);
        const ZelString* text = status != NULL ? ZelXmppStatusGetText(status) : NULL;
        // The status is always constructed, empty if the stanza had none, so the handler gets a
        // valid string. It is destructed right after the call, so a handler that wants to keep the
        // state must copy it.
        if (ZelStringConstructCStr(&state.status, C_(text), a) == NULL)
            return;
        if (from != NULL)
            CALL_(s, PresenceChanged, &room.s, from, &state);
        ZelStringDestruct(&state.status);
        return;
    }
    if (type == NULL)
    {
        // `presence` records which limits the client really gave, as 0 is a meaningful value:
        // maxstanzas 0 asks for no history, while a missing maxstanzas sets no limit. A request
        // with maxstanzas 20 and seconds 0 gives presence 2 + 4 = 6.
        ZelRoomJoinOptions options = {0, 0, 0, 0, 0};
        const ZelSharedPtr* history = join != NULL ? ZelXmppMucElementGetHistory(join) : NULL;
        if (history != NULL)
        {
            const int32_t* v;
            if ((v = ZelXmppMucHistoryGetMaxchars(history)) != NULL)
                options.maxchars = *v, options.presence |= 1u;
            if ((v = ZelXmppMucHistoryGetMaxstanzas(history)) != NULL)
                options.maxstanzas = *v, options.presence |= 2u;
            if ((v = ZelXmppMucHistoryGetSeconds(history)) != NULL)
                options.seconds = *v, options.presence |= 4u;
            const ZelString* since = ZelXmppMucHistoryGetSince(history);
            // The bit is set only when the time could be parsed. A malformed time is thus treated
            // as not given, and the join goes on without it.
            if (since != NULL && ZelXmppDateTimeFromString(&options.since, ZelStringCStr(since)) != NULL)
                options.presence |= 8u;
        }
        ZelSharedPtr occupant;
        if (!OccupantFromPresence_(s, presence, props, &occupant))
            return;
        // The service passes itself along so that the handler can answer through it, by accepting
        // or rejecting. Nothing is sent from here, and the occupant handle is released as soon as
        // the call returns.
        CALL_(s, JoinRequested, s, &occupant, &options);
        ZelSharedPtrDestruct(&occupant);
        return;
    }
    if (*type != PRESENCE_UNAVAILABLE_ || from == NULL)
        return;
    // Only a result of 0 is confirmed to the user. If the handler refuses, or none is set, the
    // leave is passed over in silence.
    if (CALL_(s, LeaveRequested, &room.s, from) != 0)
        return;
    ZelSharedPtr occupant;
    // The handler returns no occupant, so one is rebuilt from the stanza itself to address the
    // confirmation. The kind none is used because the clearance is not known here.
    if (!OccupantFromPresence_(s, presence, props, &occupant))
        return;
    ZelXmppRoomServiceSendSelfPresence_(s, &occupant, ZEL_ROOM_KIND_NONE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, NULL, NULL);
    ZelSharedPtrDestruct(&occupant);
}

/* ---- Incoming messages ---- */

static int32_t ChatStateOf_(const ZelSharedPtr* p)
{
    // A payload holds at most one kind of element, so the order of these tests does not matter.
    // The last return covers every payload that is no chat state.
    if (ZelXmppMessagePayloadGetActive(p) != NULL)
        return ZEL_ROOM_CHATSTATE_ACTIVE;
    if (ZelXmppMessagePayloadGetComposing(p) != NULL)
        return ZEL_ROOM_CHATSTATE_COMPOSING;
    if (ZelXmppMessagePayloadGetGone(p) != NULL)
        return ZEL_ROOM_CHATSTATE_GONE;
    if (ZelXmppMessagePayloadGetInactive(p) != NULL)
        return ZEL_ROOM_CHATSTATE_INACTIVE;
    if (ZelXmppMessagePayloadGetPaused(p) != NULL)
        return ZEL_ROOM_CHATSTATE_PAUSED;
    return ZEL_ROOM_CHATSTATE_NONE;
}

/* Only a whole decimal number is a message id of ours: reading "12a" as 12, or a missing id as 0,
 * would acknowledge a message nobody acknowledged. */
static ZelBool ParseId_(const ZelString* text, int64_t* id)
{
    // Without this test an empty id would pass the one below: strtoll reads nothing, gives 0 and
    // leaves `end` at the terminating zero.
    if (text == NULL || ZelStringLength(text) == 0)
        return ZEL_FALSE;
    char* end = NULL;
    // strtoll reports overflow only through errno and does not reset it on success. A value left
    // by an earlier call would otherwise make a good id look bad.
    errno = 0;
    const long long v = strtoll(ZelStringCStr(text), &end, 10);
    if (errno != 0 || end == NULL || *end != '\0')
        return ZEL_FALSE;
    *id = v;
    return ZEL_TRUE;
}

/* A muc#user x of one invite or decline, from the bare room to `to`. */
static void Relay_(ZelXmppRoomService* s, const ZelString* room, const ZelString* to, const ZelString* from,
                   const ZelString* reason, ZelBool decline)
{
    ZelAllocator* a = s->allocator;
    ZelSharedPtr entry, choice;
    if (ZelXmppMucUserInviteConstruct(&entry, a) == NULL)
        return;
    Handles_ entries(a);
    // The entry names the original sender, since the stanza itself comes from the room. The reason
    // is optional. Invites and declines share one element type, and only the choice wrapped around
    // it tells them apart.
    const ZelBool ok = ZelXmppMucUserInviteSetFrom(&entry, from) != NULL &&
                       (reason == NULL || ZelXmppMucUserInviteSetReason(&entry, reason) != NULL) &&
                       entries.Take(decline ? ZelXmppMucUserChoiceConstructDecline(&choice, &entry, a)
                                            : ZelXmppMucUserChoiceConstructInvite(&choice, &entry, a));
    ZelSharedPtrDestruct(&entry);
    if (ok)
        ZelXmppSignalingConnectionSendMessageWithItems(s->connection, &entries.v, room, to);
}

void ZelXmppRoomServiceProcessMessage(ZelXmppRoomService* s, const ZelSharedPtr* message)
{
    ZelAllocator* a = s->allocator;
    const ZelString* to = ZelXmppMessageGetTo(message);
    const ZelString* from = ZelXmppMessageGetFrom(message);
    Text_ room(a);
    // The room is reduced to its bare JID, while `from` stays in full and goes to the handler that
    // way, so that it can tell one client of a user from another.
    if (to == NULL || from == NULL || !Bare_(to, &room.s))
        return;
    const ZelString* body = NULL;
    int32_t chatState = ZEL_ROOM_CHATSTATE_NONE;
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppMessageGetPayloads(message);
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* p = &payloads->begin[i];
        const ZelSharedPtr* element;
        int64_t id = 0;
        // Subjects and receipts are reported as they are met in the loop. Body and chat state are
        // only noted and reported after it, because they may stand in either order and the handler
        // gets them in a single call.
        if ((element = ZelXmppMessagePayloadGetSubject(p)) != NULL)
        {
            const ZelString* text = ZelXmppSubjectGetText(element);
            // A subject element without text is passed on as an empty string and not skipped, so
            // that a cleared subject also reaches the handler.
            Text_ empty(a);
            CALL_(s, SubjectChanged, &room.s, from, text != NULL ? text : &empty.s);
        }
        else if ((element = ZelXmppMessagePayloadGetReceived(p)) != NULL)
        {
            // A receipt without a usable id is dropped, since it cannot be tied to any message.
            if (ParseId_(ZelXmppMessageReceiptsReceivedGetId(element), &id))
                CALL_(s, ReceiptReceived, &room.s, from, id);
        }
        else if ((element = ZelXmppMessagePayloadGetBody(p)) != NULL)
            body = ZelXmppBodyGetText(element);
        else if (ChatStateOf_(p) != ZEL_ROOM_CHATSTATE_NONE)
            chatState = ChatStateOf_(p);
    }
    // A chat state next to a body is not reported on its own. It only sets the last argument when
    // it is active: a body with active gives true, while a body with composing gives false and the
    // composing is dropped. Without a body the state gets its own call.
    if (body != NULL)
        CALL_(s, MessageReceived, &room.s, from, body, 0, chatState == ZEL_ROOM_CHATSTATE_ACTIVE);
    else if (chatState != ZEL_ROOM_CHATSTATE_NONE)
        CALL_(s, ChatStateReceived, &room.s, from, chatState);

    const ZelVector<ZelSharedPtr>* extensions = ZelXmppMessageGetExtensions(message);
    for (size_t i = 0; extensions != NULL && i < ZelVectorSize(extensions); ++i)
    {
        const ZelSharedPtr* x = ZelXmppMessageExtensionGetMucUser(&extensions->begin[i]);
        const ZelVector<ZelSharedPtr>* entries = x != NULL ? ZelXmppMucUserElementGetEntries(x) : NULL;
        for (size_t j = 0; entries != NULL && j < ZelVectorSize(entries); ++j)
        {
            const ZelSharedPtr* invite = ZelXmppMucUserChoiceGetInvite(&entries->begin[j]);
            const ZelSharedPtr* decline = ZelXmppMucUserChoiceGetDecline(&entries->begin[j]);
            // The relayed invitation goes out under the room's address and carries the inviter in
            // the entry, so the invitee gets it from the room. An invite without a recipient is
            // skipped, as is the other kind when its `to` is missing.
            if (invite != NULL && ZelXmppMucUserInviteGetTo(invite) != NULL)
                Relay_(s, &room.s, ZelXmppMucUserInviteGetTo(invite), from, ZelXmppMucUserInviteGetReason(invite),
                       ZEL_FALSE);
            else if (decline != NULL && ZelXmppMucUserInviteGetTo(decline) != NULL)
            {
                const ZelString* inviter = ZelXmppMucUserInviteGetTo(decline);
                Text_ declinerBare(a), inviterBare(a), unused(a);
                // The handler knows both people by bare JID, so both are reduced first. The
                // continue skips only this entry, and the remaining ones are still handled.
                if (!Bare_(from, &declinerBare.s) || !Bare_(inviter, &inviterBare.s))
                    continue;
                // Unlike an invite, a decline is first shown to the handler and goes on to the
                // inviter only if the result is 0. Without a handler the result is 1, so nothing
                // is relayed.
                if (CALL_(s, InvitationDeclined, &room.s, &declinerBare.s, &inviterBare.s, &unused.s) == 0)
                    Relay_(s, &room.s, inviter, from, ZelXmppMucUserInviteGetReason(decline), ZEL_TRUE);
            }
        }
    }
}

/* ---- Room iqs ---- */

/* The bare "to" and bare "from" of a request; false when either is missing. */
static ZelBool Parties_(const ZelSharedPtr* request, ZelString* room, ZelString* requester)
{
    // Requests are judged by the person and not by the client, hence the bare requester. When this
    // fails the process functions return without touching the response. The strings may then be
    // partly filled and must not be used.
    return Bare_(ZelXmppIqGetTo(request), room) && Bare_(ZelXmppIqGetFrom(request), requester);
}

static void SetPayload_(ZelSharedPtr* response, ZelSharedPtr* payload)
{
    // The payload handle is consumed in every case, so callers must not release it after this
    // call. It must have been constructed, so they come here only after a successful build.
    ZelXmppIqSetPayload(response, payload);
    ZelSharedPtrDestruct(payload);
}

static ZelBool OwnerForm_(ZelXmppRoomService* s, const ZelRoomProperties* properties, ZelSharedPtr* payload)
{
    ZelAllocator* a = s->allocator;
    Handles_ fields(a);
    ZelVector<ZelString> instructions;
    ZelVectorConstructDefault(&instructions, a);
    Text_ line(a);
    ZelSharedPtr form, choice, query;
    // Writing in full mode lists every configuration row with type and label, including rows that
    // have no value yet, so that the owner sees everything that can be set. `form` comes last in
    // the chain, so a failure leaves only the instructions to release.
    ZelBool ok = ZelRoomConfigurationFormWrite(properties, &fields.v, ZEL_TRUE, NULL, a) &&
                 ZelStringAssignCStr(&line.s, "Hit me with your best shot.") != NULL &&
                 ZelVectorPushBack(&instructions, &line.s) && ZelXmppDataElementConstruct(&form, FORM_FORM_, a) != NULL;
    if (!ok)
    {
        ZelVectorDestruct(&instructions);
        return ZEL_FALSE;
    }
    ok = ZelXmppDataElementSetTitleCStr(&form, "Room Configuration") != NULL &&
         ZelXmppDataElementSetInstructions(&form, &instructions) != NULL &&
         ZelXmppDataElementSetFields(&form, &fields.v) != NULL &&
         ZelXmppMucOwnerQueryChoiceConstructForm(&choice, &form, a) != NULL;
    ZelVectorDestruct(&instructions);
    ZelSharedPtrDestruct(&form);
    if (!ok)
        return ZEL_FALSE;
    if ((ok = ZelXmppMucOwnerQueryConstruct(&query, a) != NULL))
    {
        // On success the caller owns `payload`; on failure it is not constructed and must not be
        // touched. The query and the choice are released here in either case.
        ok = ZelXmppMucOwnerQuerySetChoice(&query, &choice) != NULL &&
             ZelXmppIqPayloadConstructMucOwner(payload, &query, a) != NULL;
        ZelSharedPtrDestruct(&query);
    }
    ZelSharedPtrDestruct(&choice);
    return ok;
}

void ZelXmppRoomServiceProcessOwnerQuery(ZelXmppRoomService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = ZelXmppIqPayloadGetMucOwner(ZelXmppIqGetPayload(request));
    const ZelSharedPtr* choice = query != NULL ? ZelXmppMucOwnerQueryGetChoice(query) : NULL;
    Text_ room(a), requester(a);
    if (!Parties_(request, &room.s, &requester.s))
        return;
    const ZelSharedPtr* form = choice != NULL ? ZelXmppMucOwnerQueryChoiceGetForm(choice) : NULL;
    // Destroying a room is refused before any properties are built or the handler is asked.
    if (choice != NULL && ZelXmppMucOwnerQueryChoiceGetDestroy(choice) != NULL)
    {
        SetError_(s, response, kFeatureNotImplemented_, kCancel_);
        return;
    }
    ZelRoomProperties properties;
    if (ZelRoomPropertiesConstruct(&properties, a) == NULL)
        return;
    if (form == NULL)
    {
        // A query without a form asks for the current configuration. The handler fills the
        // properties, and they go back as a form. The handler also decides whether this requester
        // may see them, since only bare JIDs are passed to it.
        const int32_t result = CALL_(s, GetConfiguration, &room.s, &requester.s, &properties);
        ZelSharedPtr payload;
        if (result != 0)
            ZelXmppRoomServiceSetIqError_(s, response, result);
        else if (OwnerForm_(s, &properties, &payload))
            SetPayload_(response, &payload);
    }
    else
    {
        const ZelVector<ZelSharedPtr>* fields = ZelXmppDataElementGetField(form);
        // A form without fields changes nothing: the handler is not called and the response stays
        // as it was. Otherwise the properties start out fresh and take up what the submitted
        // fields say, so the handler sees a change and not the room's full configuration.
        if (fields != NULL && ZelVectorSize(fields) != 0)
        {
            ZelRoomConfigurationFormRead(&properties, fields, a);
            ZelXmppRoomServiceSetIqError_(s, response, CALL_(s, SetConfiguration, &room.s, &requester.s, &properties));
        }
    }
    ZelRoomPropertiesDestruct(&properties);
}

/* The member kinds an admin list query asks for. */
static uint32_t MaskOf_(const uint32_t* affiliation, const uint32_t* role)
{
    if (affiliation == NULL)
        return role == NULL ? 0 : *role == ROLE_MODERATOR_ ? 56u : *role == ROLE_PARTICIPANT_ ? 4u : 0;
    switch (*affiliation)
    {
    case AFFILIATION_ADMIN_: return role == NULL || *role == ROLE_MODERATOR_ ? 16u : 0;
    case AFFILIATION_OWNER_: return role == NULL || *role == ROLE_MODERATOR_ ? 32u : 0;
    case AFFILIATION_OUTCAST_: return role == NULL || *role == ROLE_NONE_ ? 1u : 0;
    case AFFILIATION_MEMBER_:
        // Moderators travel as affiliation member, so asking for members without a role gives both
        // kinds, 4 + 8 = 12. A combination that KindToItem_ cannot produce, such as admin with
        // participant, gives 0.
        return role == NULL ? 12u : *role == ROLE_MODERATOR_ ? 8u : *role == ROLE_PARTICIPANT_ ? 4u : 0;
    default: return 0;
    }
}

static void AnswerMemberList_(ZelXmppRoomService* s, const ZelString* room, const ZelString* requester, uint32_t mask,
                              ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    ZelVector<ZelRoomClearanceEntry> entries;
    ZelVectorConstructDefault(&entries, a);
    // The mask is passed on even when it is 0. Whether that means an empty list or an error is up
    // to the handler.
    const int32_t result = CALL_(s, GetMembers, room, requester, mask, &entries);
    Handles_ items(a);
    ZelBool ok = result == 0;
    for (size_t i = 0; ok && i < ZelVectorSize(&entries); ++i)
    {
        const ZelRoomClearanceEntry* e = &entries.begin[i];
        ZelSharedPtr item;
        if (!(ok = ZelXmppMucAdminItemConstruct(&item, a) != NULL))
            break;
        ok = ZelXmppMucAdminItemSetJid(&item, &e->userId) != NULL;
        switch ((int32_t)e->clearance)
        {
        case ZEL_ROOM_KIND_OUTCAST: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, AFFILIATION_OUTCAST_); break;
        case ZEL_ROOM_KIND_MEMBER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, AFFILIATION_MEMBER_); break;
        case ZEL_ROOM_KIND_ADMIN: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, AFFILIATION_ADMIN_); break;
        case ZEL_ROOM_KIND_OWNER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, AFFILIATION_OWNER_); break;
        // A moderator is listed by role and without an affiliation, while the other kinds are
        // listed by affiliation alone. An entry of a kind not named here still goes out with its
        // JID.
        case ZEL_ROOM_KIND_MODERATOR: ok = ok && ZelXmppMucAdminItemSetRole(&item, ROLE_MODERATOR_); break;
        default: break;
        }
        // The item is handed to Take before `ok` is looked at, so it is released even when one of
        // the setters above failed.
        ok = items.Take(&item) && ok;
    }
    ZelVectorDestruct(&entries);
    ZelSharedPtr query, payload;
    // A refusal by the handler is answered with its error. If the handler agreed but the list
    // could not be built, the response is left as it was.
    if (result != 0)
        ZelXmppRoomServiceSetIqError_(s, response, result);
    else if (ok && ZelXmppMucAdminQueryConstruct(&query, &items.v, a) != NULL)
    {
        if (ZelXmppIqPayloadConstructMucAdmin(&payload, &query, a) != NULL)
            SetPayload_(response, &payload);
        ZelSharedPtrDestruct(&query);
    }
}

static int32_t KindOfAffiliation_(uint32_t affiliation)
{
    switch (affiliation)
    {
    case AFFILIATION_ADMIN_: return ZEL_ROOM_KIND_ADMIN;
    case AFFILIATION_MEMBER_: return ZEL_ROOM_KIND_MEMBER;
    case AFFILIATION_OUTCAST_: return ZEL_ROOM_KIND_OUTCAST;
    case AFFILIATION_OWNER_: return ZEL_ROOM_KIND_OWNER;
    // Affiliation none, and any unknown code, becomes kind none. In a set request this is how a
    // person's affiliation is taken away.
    default: return ZEL_ROOM_KIND_NONE;
    }
}

void ZelXmppRoomServiceProcessAdminQuery(ZelXmppRoomService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = ZelXmppIqPayloadGetMucAdmin(ZelXmppIqGetPayload(request));
    const ZelVector<ZelSharedPtr>* items = query != NULL ? ZelXmppMucAdminQueryGetItems(query) : NULL;
    Text_ room(a), requester(a);
    if (!Parties_(request, &room.s, &requester.s))
        return;
    const uint32_t* type = ZelXmppIqGetType(request);
    if (type != NULL && *type == IQ_GET_)
    {
        const ZelSharedPtr* first = items != NULL && ZelVectorSize(items) != 0 ? &items->begin[0] : NULL;
        // Only the first item decides what is listed, and further items are ignored. A get without
        // items goes on with mask 0.
        const uint32_t mask = first != NULL ? MaskOf_(ZelXmppMucAdminItemGetAffiliation(first),
                                                      ZelXmppMucAdminItemGetRole(first))
                                            : 0;
        AnswerMemberList_(s, &room.s, &requester.s, mask, response);
        return;
    }
    ZelVector<ZelRoomClearanceEntry> pairs;
    ZelVectorConstructDefault(&pairs, a);
    int32_t result = 0;
    // Role changes take effect at once, one call each, while affiliations are gathered and applied
    // together after the loop. The first failing role change ends the loop and also stops the
    // gathered affiliations, but the role changes before it stay in force.
    for (size_t i = 0; result == 0 && items != NULL && i < ZelVectorSize(items); ++i)
    {
        const ZelSharedPtr* item = &items->begin[i];
        const uint32_t* affiliation = ZelXmppMucAdminItemGetAffiliation(item);
        const uint32_t* role = ZelXmppMucAdminItemGetRole(item);
        const ZelString* jid = ZelXmppMucAdminItemGetJid(item);
        const ZelString* nick = ZelXmppMucAdminItemGetNick(item);
        // The affiliation wins when an item has both: the role is then not read. An affiliation is
        // tied to a JID, since it also holds for people outside the room, whereas a role is tied
        // to the nick of someone present.
        if (affiliation != NULL)
        {
            ZelRoomClearanceEntry e;
            // An item without a JID is passed over and the rest of the request is still carried
            // out.
            if (jid == NULL || ZelStringConstructCopy(&e.userId, jid) == NULL)
                continue;
            e.clearance = (ZelRoomClearance)KindOfAffiliation_(*affiliation);
            // The vector keeps its own copy of the entry, so the local string is destructed
            // straight after.
            ZelVectorPushBack(&pairs, &e);
            ZelStringDestruct(&e.userId);
            continue;
        }
        if (role == NULL || nick == NULL)
            continue;
        Text_ occupant(a);
        // The handler identifies a present person by the room JID with nick, the same form that
        // OccupantJid_ builds. If it cannot be built, result 1 ends the request as
        // service-unavailable.
        if (ZelStringAssign(&occupant.s, &room.s) == NULL || ZelStringAppendChar(&occupant.s, '/') == NULL ||
            ZelStringAppend(&occupant.s, nick) == NULL)
        {
            result = 1;
            break;
        }
        switch (*role)
        {
        case ROLE_MODERATOR_: result = CALL_(s, SetModerator, &room.s, &requester.s, &occupant.s, ZEL_TRUE); break;
        // Setting the role to participant means taking the moderator role away, so it uses the
        // same slot with false. The role none removes the person from the room, with the reason
        // passed on even if it is NULL.
        case ROLE_PARTICIPANT_: result = CALL_(s, SetModerator, &room.s, &requester.s, &occupant.s, ZEL_FALSE); break;
        case ROLE_NONE_:
            result = CALL_(s, Kick, &room.s, &requester.s, &occupant.s, ZelXmppMucAdminItemGetReason(item));
            break;
        // There is no member kind for visitors, so the request is refused with 5, which is
        // answered as not-acceptable.
        case ROLE_VISITOR_: result = 5; break;
        default: break;
        }
    }
    // An empty list is not sent to the handler. A request with nothing usable in it thus ends with
    // result 0 and no error.
    if (result == 0 && ZelVectorSize(&pairs) != 0)
        result = CALL_(s, SetAffiliations, &room.s, &requester.s, &pairs);
    ZelVectorDestruct(&pairs);
    ZelXmppRoomServiceSetIqError_(s, response, result);
}

void ZelXmppRoomServiceProcessCursorQuery(ZelXmppRoomService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = ZelXmppIqPayloadGetMessageCursor(ZelXmppIqGetPayload(request));
    const ZelSharedPtr* get = query != NULL ? ZelXmppMessageCursorQueryGetGetcursor(query) : NULL;
    Text_ room(a), requester(a);
    if (!Parties_(request, &room.s, &requester.s))
        return;
    ZelVector<ZelMessageCursor> cursors;
    ZelVectorConstructDefault(&cursors, a);
    // `get` is NULL when the request has no such element and is passed on like that, so the
    // handler has to deal with it.
    const int32_t result = CALL_(s, GetCursors, &room.s, &requester.s, get, &cursors);
    if (result != 0)
        ZelXmppRoomServiceSetIqError_(s, response, result);
    else
    {
        Handles_ positions(a);
        ZelBool ok = ZEL_TRUE;
        for (size_t i = 0; ok && i < ZelVectorSize(&cursors); ++i)
        {
            ZelSharedPtr pos;
            ok = positions.Take(ZelXmppMessageCursorParticipantPosTypeConstruct(&pos, &cursors.begin[i].id,
                                                                                 cursors.begin[i].position, a));
        }
        ZelSharedPtr list, answer, payload;
        // Each level is built from the one below and released in reverse order. An empty set of
        // cursors still gives an answer with an empty list. If any step fails, the response is
        // left without a payload.
        if (ok && ZelXmppMessageCursorCursorPosTypeConstruct(&list, &positions.v, a) != NULL)
        {
            if (ZelXmppMessageCursorQueryConstruct(&answer, a) != NULL)
            {
                if (ZelXmppMessageCursorQuerySetCursorpos(&answer, &list) != NULL &&
                    ZelXmppIqPayloadConstructMessageCursor(&payload, &answer, a) != NULL)
                    SetPayload_(response, &payload);
                ZelSharedPtrDestruct(&answer);
            }
            ZelSharedPtrDestruct(&list);
        }
    }
    ZelVectorDestruct(&cursors);
}

static ZelBool HistoryItems_(ZelXmppRoomService* s, const ZelString* room, const ZelRoomHistory* history,
                             ZelSharedPtr* payload)
{
    ZelAllocator* a = s->allocator;
    Handles_ items(a);
    ZelBool ok = ZEL_TRUE;
    for (size_t i = 0; ok && i < ZelVectorSize(&history->entries); ++i)
    {
        const ZelRoomHistoryEntry* e = &history->entries.begin[i];
        char stamp[40];
        Text_ stampText(a), from(a);
        // An entry with a nick comes from the room address plus '/' and the nick. One without a
        // nick, such as a notice of the room itself, comes from the bare room address.
        ok = ZelXmppDateTimeToString(e->timestamp, stamp, sizeof stamp) != 0 &&
             ZelStringAssignCStr(&stampText.s, stamp) != NULL && ZelStringAssign(&from.s, room) != NULL &&
             (ZelStringLength(&e->nick) == 0 ||
              (ZelStringAppendChar(&from.s, '/') != NULL && ZelStringAppend(&from.s, &e->nick) != NULL));
        ZelSharedPtr item;
        if (!ok || ZelXmppMucHistoryItemTypeConstruct(&item, e->messageId, &stampText.s, &from.s, &e->body, a) == NULL)
        {
            ok = ZEL_FALSE;
            break;
        }
        // The two media kinds have their own history codes, and everything else is listed as chat.
        const uint32_t type = e->kind == ZEL_ROOMSERVICEMESSAGE_MEDIASTART  ? HISTORY_MEDIASTART_
                              : e->kind == ZEL_ROOMSERVICEMESSAGE_MEDIASTOP ? HISTORY_MEDIASTOP_
                                                                            : HISTORY_CHAT_;
        ok = ZelXmppMucHistoryItemTypeSetType(&item, type) != NULL &&
             (ZelStringLength(&e->ofrom) == 0 || ZelXmppMucHistoryItemTypeSetOfrom(&item, &e->ofrom) != NULL);
        ok = items.Take(&item) && ok;
    }
    ZelSharedPtr list, query;
    // The count is taken from the handler's result and not from the number of items, so it can
    // differ from the length of the list that is sent.
    if (!ok || ZelXmppMucHistoryHistoryTypeConstruct(&list, history->count, a) == NULL)
        return ZEL_FALSE;
    // With no entries the item list is left unset, but the history element with its count is still
    // sent.
    ok = (ZelVectorSize(&items.v) == 0 || ZelXmppMucHistoryHistoryTypeSetItem(&list, &items.v) != NULL) &&
         ZelXmppMucHistoryQueryConstruct(&query, a) != NULL;
    if (ok)
    {
        ok = ZelXmppMucHistoryQuerySetHistory(&query, &list) != NULL &&
             ZelXmppIqPayloadConstructMucHistory(payload, &query, a) != NULL;
        ZelSharedPtrDestruct(&query);
    }
    ZelSharedPtrDestruct(&list);
    return ok;
}

void ZelXmppRoomServiceProcessHistoryQuery(ZelXmppRoomService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = ZelXmppIqPayloadGetMucHistory(ZelXmppIqGetPayload(request));
    const ZelSharedPtr* get = query != NULL ? ZelXmppMucHistoryQueryGetGethistory(query) : NULL;
    Text_ room(a), requester(a);
    if (!Parties_(request, &room.s, &requester.s))
        return;
    // A request without range details goes to the handler as all zeros, and the handler chooses
    // what that means.
    ZelRoomHistoryRequest range = {0, 0, 0, 0, 0};
    if (get != NULL)
    {
        const int64_t* id = ZelXmppMucHistoryGetHistoryTypeGetMessageId(get);
        const ZelString* stamp = ZelXmppMucHistoryGetHistoryTypeGetTimestamp(get);
        // The message id takes precedence: the timestamp is read only when no id was given.
        // `apexKind` becomes 1 only for a timestamp that could be parsed, so with a malformed one
        // the range keeps kind 0 and id 0, just as if no starting point had been sent.
        if (id != NULL)
            range.apexMessageId = *id;
        else if (stamp != NULL && ZelXmppDateTimeFromString(&range.apexTimestamp, ZelStringCStr(stamp)) != NULL)
            range.apexKind = 1;
        const uint32_t* before = ZelXmppMucHistoryGetHistoryTypeGetBefore(get);
        const uint32_t* after = ZelXmppMucHistoryGetHistoryTypeGetAfter(get);
        range.before = before != NULL ? *before : 0;
        range.after = after != NULL ? *after : 0;
    }
    ZelRoomHistory history;
    if (ZelRoomHistoryConstruct(&history, a) == NULL)
        return;
    // The handler fills `history`, and the answer is built from it before it is destructed, so
    // that no item refers to released entries.
    const int32_t result = CALL_(s, GetHistory, &room.s, &requester.s, &range, &history);
    ZelSharedPtr payload;
    if (result != 0)
        ZelXmppRoomServiceSetIqError_(s, response, result);
    else if (HistoryItems_(s, &room.s, &history, &payload))
        SetPayload_(response, &payload);
    ZelRoomHistoryDestruct(&history);
}

void ZelXmppRoomServiceProcessMediaStart(ZelXmppRoomService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    const ZelSharedPtr* start = ZelXmppIqPayloadGetMediaStart(ZelXmppIqGetPayload(request));
    const ZelString* from = ZelXmppIqGetFrom(request);
    Text_ room(s->allocator);
    if (from == NULL || !Bare_(ZelXmppIqGetTo(request), &room.s))
        return;
    // The sender goes in full here, not bare as in the other room iqs, because media is started
    // for one particular client. Success adds nothing to the response.
    ZelXmppRoomServiceSetIqError_(s, response, CALL_(s, MediaStart, &room.s, from, start));
}

void ZelXmppRoomServiceProcessUniqueQuery(ZelXmppRoomService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    Text_ requester(a), roomJid(a), node(a);
    if (!Bare_(ZelXmppIqGetFrom(request), &requester.s))
        return;
    const int32_t result = CALL_(s, GetUniqueName, &requester.s, &roomJid.s);
    if (result != 0)
    {
        ZelXmppRoomServiceSetIqError_(s, response, result);
        return;
    }
    // The handler returns a full room JID, but the answer to this query carries only the part
    // before the domain. A JID without that part cannot name a room and is answered as
    // service-unavailable.
    if (!ZelXmppJidSplit(&roomJid.s, NULL, &node.s, NULL, NULL) || ZelStringLength(&node.s) == 0)
    {
        SetError_(s, response, kServiceUnavailable_, kCancel_);
        return;
    }
    ZelSharedPtr payload;
    if (ZelXmppIqPayloadConstructUnique(&payload, &node.s, a) != NULL)
        SetPayload_(response, &payload);
}

/* ---- Forwarders ---- */

ZelBool ZelXmppRoomServiceGetRoomProperties(ZelXmppRoomService* s, const ZelString* room, const ZelString* requester,
                                            ZelRoomProperties* properties)
{
    // This serves callers inside the program with the same slot as the owner query. The handler's
    // reason for a refusal is lost, as every result other than 0 becomes false.
    return CALL_(s, GetConfiguration, room, requester, properties) == 0;
}

int32_t ZelXmppRoomServiceGetSearchFields(ZelXmppRoomService* s, const ZelString* requester,
                                          ZelVector<ZelSearchFormField>* fields)
{
    // This and the search functions below hand their arguments to the handler unchanged and return
    // its result as it is: 0 for success and 1 when no handler or slot is set. The caller has to
    // turn it into an answer, since no response is passed in here.
    return CALL_(s, GetSearchFields, requester, fields);
}

int32_t ZelXmppRoomServiceSearch(ZelXmppRoomService* s, const ZelString* requester,
                                 const ZelVector<ZelSearchFieldValue>* criteria, uint32_t first, uint32_t max,
                                 ZelSearchResult* result)
{
    return CALL_(s, Search, requester, criteria, first, max, result);
}

int32_t ZelXmppRoomServiceGetAdvancedFields(ZelXmppRoomService* s, const ZelString* requester,
                                            ZelSearchFieldsResponse* fields)
{
    return CALL_(s, GetAdvancedFields, requester, fields);
}

int32_t ZelXmppRoomServiceAdvancedSearch(ZelXmppRoomService* s, const ZelString* requester, const ZelSharedPtr* find,
                                         const ZelVector<ZelSharedPtr>* orderby,
                                         const ZelVector<ZelSharedPtr>* returnFields, const ZelString* searchType,
                                         uint32_t max, ZelSearchResult* result)
{
    return CALL_(s, AdvancedSearch, requester, find, orderby, returnFields, searchType, max, result);
}

int32_t ZelXmppRoomServiceGetAdvancedMessageFields(ZelXmppRoomService* s, const ZelString* room,
                                                   const ZelString* requester, ZelSearchFieldsResponse* fields)
{
    return CALL_(s, GetAdvancedMessageFields, room, requester, fields);
}

int32_t ZelXmppRoomServiceAdvancedMessageSearch(ZelXmppRoomService* s, const ZelString* room,
                                                const ZelString* requester, const ZelSharedPtr* find,
                                                const ZelVector<ZelSharedPtr>* orderby,
                                                const ZelVector<ZelSharedPtr>* returnFields,
                                                const ZelString* searchType, uint32_t max, ZelSearchResult* result)
{
    // The room separates this from the search over rooms above: it is the room whose messages are
    // searched. As with every slot, the lock is held for the whole search, so calls from other
    // threads to this service's handler wait until it ends.
    return CALL_(s, AdvancedMessageSearch, room, requester, find, orderby, returnFields, searchType, max, result);
}
