#include "xmpp/ZelXmppContactManagement.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"
#include "schemas/XmppRoster/ZelSchemaXmppRoster.h"
#include "schemas/XmppVCard/ZelSchemaXmppVCard.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppService.h"

#include <string.h>
#include <strings.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* Wire codes of the bindings. */
enum
{
    IQ_GET_ = 1,
    IQ_RESULT_ = 2,
    IQ_SET_ = 3
};
enum
{
    PRESENCE_ERROR_ = 0,
    PRESENCE_PROBE_ = 1,
    PRESENCE_SUBSCRIBE_ = 2,
    PRESENCE_SUBSCRIBED_ = 3,
    PRESENCE_UNAVAILABLE_ = 4,
    PRESENCE_UNSUBSCRIBE_ = 5,
    PRESENCE_UNSUBSCRIBED_ = 6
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
    ROSTER_BOTH_ = 0,
    ROSTER_FROM_ = 1,
    ROSTER_NONE_ = 2,
    ROSTER_REMOVE_ = 3,
    ROSTER_TO_ = 4
};

/* Contact request results. */
enum
{
    RESULT_FOUND_ = 0,
    RESULT_NO_RESPONSE_ = 1,
    RESULT_NO_CARD_ = 4
};

static const ZelSignalingContactsInterface kInterface_ = {
    ZelXmppContactManagementSetListener,         ZelXmppContactManagementAddContact,
    ZelXmppContactManagementRemoveContact,       ZelXmppContactManagementGetContact,
    ZelXmppContactManagementGetContactFromServer, ZelXmppContactManagementUpdatePresence,
    ZelXmppContactManagementAllowSubscriber,     ZelXmppContactManagementBlockSubscriber};

static ZelXmppContactManagement* From_(ZelSignalingContacts* handle)
{
    return reinterpret_cast<ZelXmppContactManagement*>(handle);
}

const ZelSignalingContactsInterface* ZelXmppContactManagementGetInterface(void)
{
    return &kInterface_;
}

ZelXmppContactManagement* ZelXmppContactManagementConstruct(ZelXmppContactManagement* m, ZelXmppService* owner,
                                                            ZelXmppSignalingConnection* connection,
                                                            ZelAllocator* allocator)
{
    m->base.table = &kInterface_;
    m->owner = owner;
    m->listener = NULL;
    m->connection = connection;
    m->allocator = allocator;
    if (ZelMutexConstruct(&m->contactsLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&m->listenerLock) == NULL)
    {
        ZelMutexDestruct(&m->contactsLock);
        return NULL;
    }
    ZelTreeConstruct(&m->contacts, allocator);
    ZelVectorConstructDefault(&m->requesters, allocator);
    m->requestersFullTold = 0;
    if (ZelHashMapConstruct(&m->pendingRequests, ZelHashMapHashUint, 0, allocator, allocator) == NULL)
    {
        ZelVectorDestruct(&m->requesters);
        ZelTreeDestruct(&m->contacts);
        ZelMutexDestruct(&m->listenerLock);
        ZelMutexDestruct(&m->contactsLock);
        return NULL;
    }
    return m;
}

static void RequestDestroy_(ZelXmppContactManagement* m, ZelXmppContactRequest* r)
{
    ZelStringDestruct(&r->jid);
    ZelAllocatorDeallocate(m->allocator, r, sizeof *r);
}

void ZelXmppContactManagementDestruct(ZelXmppContactManagement* m)
{
    for (auto* n = ZelHashMapBegin(&m->pendingRequests); n != ZelHashMapEnd(&m->pendingRequests); n = n->next)
        RequestDestroy_(m, n->element.value);
    ZelHashMapDestruct(&m->pendingRequests);
    ZelVectorDestruct(&m->requesters);
    ZelTreeDestruct(&m->contacts);
    ZelMutexDestruct(&m->listenerLock);
    ZelMutexDestruct(&m->contactsLock);
}

/* ---- Listener calls ---- */

template <typename Call>
static void Notify_(ZelXmppContactManagement* m, Call call)
{
    ZelMutexLock(&m->listenerLock);
    if (m->listener != NULL)
        call(m->listener);
    ZelMutexUnlock(&m->listenerLock);
}

static void NotifyUpdated_(ZelXmppContactManagement* m, const ZelContact* contact)
{
    Notify_(m, [&](ZelSignalingContactsListener* l) { l->table->ContactUpdated(l, &m->base, contact); });
}

void ZelXmppContactManagementSetListener(ZelSignalingContacts* handle, ZelSignalingContactsListener* listener)
{
    ZelXmppContactManagement* m = From_(handle);
    ZelMutexLock(&m->listenerLock);
    m->listener = listener;
    ZelMutexUnlock(&m->listenerLock);
}

/* ---- Sending ---- */

/* Every answer we wait for keeps the service alive until it has been handled. */
static void Hold_(ZelXmppContactManagement* m)
{
    if (m->owner != NULL)
        ZelRefCountedAcquire(&m->owner->refs);
}

static void Release_(ZelXmppContactManagement* m)
{
    if (m->owner != NULL)
        ZelRefCountedRelease(&m->owner->refs);
}

/* An iq with the payload to the address (none: the server); the transaction, or NULL. */
static ZelTransaction* SendIq_(ZelXmppContactManagement* m, uint32_t type, const ZelString* to, ZelSharedPtr* payload,
                               ZelXmppRequestCallback callback)
{
    if (m->connection == NULL)
        return NULL;
    ZelSharedPtr iq;
    if (ZelXmppIqConstruct(&iq, "", type, m->allocator) == NULL)
        return NULL;
    ZelTransaction* t = NULL;
    if ((to == NULL || ZelXmppIqSetTo(&iq, to) != NULL) && ZelXmppIqSetPayload(&iq, payload) != NULL)
    {
        Hold_(m);
        t = ZelXmppSignalingConnectionSendRequest(m->connection, &iq, callback, m);
        if (t == NULL)
            Release_(m);
    }
    ZelSharedPtrDestruct(&iq);
    return t;
}

static ZelBool SendPresence_(ZelXmppContactManagement* m, const ZelString* to, uint32_t type)
{
    if (m->connection == NULL)
        return ZEL_FALSE;
    ZelSharedPtr p;
    if (ZelXmppPresenceConstruct(&p, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = ZelXmppPresenceSetTo(&p, to) != NULL && ZelXmppPresenceSetType(&p, type) != NULL &&
                   ZelXmppSignalingConnectionSendPresence(m->connection, &p);
    ZelSharedPtrDestruct(&p);
    return sent;
}

static void OnVCardResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

/* A vCard request to the JID (NULL: our own); the transaction, or NULL. */
static ZelTransaction* ZelXmppContactManagementRequestVCard_(ZelXmppContactManagement* m, const ZelString* jid)
{
    ZelSharedPtr card, payload;
    if (ZelXmppVCardConstruct(&card, m->allocator) == NULL)
        return NULL;
    ZelTransaction* t = NULL;
    if (ZelXmppIqPayloadConstructVCard(&payload, &card, m->allocator) != NULL)
    {
        t = SendIq_(m, IQ_GET_, jid, &payload, OnVCardResponse);
        ZelSharedPtrDestruct(&payload);
    }
    ZelSharedPtrDestruct(&card);
    return t;
}

/* A roster query holding the items, as an iq payload. */
static ZelSharedPtr* RosterPayload_(ZelXmppContactManagement* m, ZelSharedPtr* payload, const ZelSharedPtr* item)
{
    ZelSharedPtr query;
    if (ZelXmppRosterQueryConstruct(&query, m->allocator) == NULL)
        return NULL;
    ZelSharedPtr* result = NULL;
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, m->allocator);
    if ((item == NULL || (ZelVectorPushBack(&items, item) && ZelXmppRosterQuerySetItems(&query, &items) != NULL)))
        result = ZelXmppIqPayloadConstructRoster(payload, &query, m->allocator);
    ZelVectorDestruct(&items);
    ZelSharedPtrDestruct(&query);
    return result;
}

/* ---- Roster ---- */

/* The bare, prepared form of a JID into bare (constructed here); false when malformed. */
static ZelBool Bare_(const ZelString* jid, ZelString* bare, ZelAllocator* allocator)
{
    ZelStringConstructDefault(bare, allocator);
    if (jid != NULL && ZelXmppJidSplit(jid, bare, NULL, NULL, NULL) && bare->size > 0)
        return ZEL_TRUE;
    ZelStringDestruct(bare);
    return ZEL_FALSE;
}

/* The contact of a roster item (constructed here), or NULL for an item without a usable JID. */
static ZelContact* ContactFromItem_(const ZelSharedPtr* item, ZelContact* contact, ZelAllocator* allocator)
{
    ZelString id;
    if (!Bare_(ZelXmppRosterItemGetJid(item), &id, allocator))
        return NULL;
    ZelContact* c = ZelContactConstruct(contact, &id, allocator);
    ZelStringDestruct(&id);
    if (c == NULL)
        return NULL;
    const ZelString* name = ZelXmppRosterItemGetName(item);
    if (name != NULL)
        ZelStringAssign(&c->handle, name);
    const ZelVector<ZelString>* groups = ZelXmppRosterItemGetGroups(item);
    if (groups != NULL)
        ZelVectorAssign(&c->groups, groups);
    const uint32_t* subscription = ZelXmppRosterItemGetSubscription(item);
    const uint32_t sub = subscription != NULL ? *subscription : uint32_t(ROSTER_NONE_);
    const uint8_t* approved = ZelXmppRosterItemGetApproved(item);
    if (sub == ROSTER_BOTH_ || sub == ROSTER_TO_)
        c->subscriptionState = ZelContactSubscriptionState_Subscribed;
    else if (ZelXmppRosterItemGetAsk(item) != NULL)
        c->subscriptionState = ZelContactSubscriptionState_AwaitingApproval;
    else
        c->subscriptionState = ZelContactSubscriptionState_NotSubscribed;
    if (sub == ROSTER_BOTH_ || sub == ROSTER_FROM_)
    {
        c->publicationState = ZelContactSubscriptionState_Subscribed;
        c->publicationStateTentative = 0;
    }
    else if (approved != NULL && *approved)
    {
        c->publicationState = ZelContactSubscriptionState_Preapproved;
        c->publicationStateTentative = 0;
    }
    else
    {
        c->publicationState = ZelContactSubscriptionState_NotSubscribed;
        c->publicationStateTentative = 1;
    }
    c->publicationStateSet = 1;
    c->subscriptionStateSet = 1;
    return c;
}

static void Merge_(ZelXmppContactManagement* m, ZelContact* contact)
{
    ZelMutexLock(&m->contactsLock);
    ZelMap_ZelContactMerge(&m->contacts, contact);
    ZelMutexUnlock(&m->contactsLock);
}

/* A contact of the server's roster, no longer a mere requester. */
static void MergeRosterContact_(ZelXmppContactManagement* m, ZelContact* contact)
{
    ZelMutexLock(&m->contactsLock);
    ZelMap_ZelContactMerge(&m->contacts, contact);
    ZelVectorRemove(&m->requesters, &contact->id);
    ZelMutexUnlock(&m->contactsLock);
}

static const ZelSharedPtr* RosterOf_(const ZelSharedPtr* iq)
{
    const ZelSharedPtr* payload = iq != NULL ? ZelXmppIqGetPayload(iq) : NULL;
    return payload != NULL ? ZelXmppIqPayloadGetRoster(payload) : NULL;
}

void ZelXmppContactManagementOnRosterResponse(ZelXmppContactManagement* m, const ZelSharedPtr* response)
{
    const ZelSharedPtr* query = RosterOf_(response);
    if (query == NULL)
        return;
    ZelVector<ZelContact> copies;
    ZelVectorConstructDefault(&copies, m->allocator);
    const ZelVector<ZelSharedPtr>* items = ZelXmppRosterQueryGetItems(query);
    for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
    {
        ZelContact contact;
        if (ContactFromItem_(&items->begin[i], &contact, m->allocator) == NULL)
            continue;
        MergeRosterContact_(m, &contact);
        if (contact.subscriptionState == ZelContactSubscriptionState_NotSubscribed)
            SendPresence_(m, &contact.id, PRESENCE_SUBSCRIBE_);
        ZelXmppContactManagementRequestVCard_(m, &contact.id);
        ZelVectorPushBack(&copies, &contact);
        ZelContactDestruct(&contact);
    }
    Notify_(m,
            [&](ZelSignalingContactsListener* l) { l->table->RosterReceived(l, &m->base, &copies, NULL); });
    ZelVectorDestruct(&copies);
}

static void OnRosterResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppContactManagement* m = static_cast<ZelXmppContactManagement*>(userData);
    ZelXmppContactManagementOnRosterResponse(m, response);
    Release_(m);
}

/* Our own bare JID (constructed here; empty before binding). */
static void OwnBare_(ZelXmppContactManagement* m, ZelString* bare)
{
    const ZelString* jid = m->connection != NULL ? ZelXmppSignalingConnectionGetJid(&m->connection->interface) : NULL;
    if (!Bare_(jid, bare, m->allocator))
        ZelStringConstructDefault(bare, m->allocator);
}

ZelBool ZelXmppContactManagementProcessRosterPush(ZelXmppContactManagement* m, const ZelSharedPtr* request)
{
    const uint32_t* type = ZelXmppIqGetType(request);
    if (type == NULL || *type != IQ_SET_)
        return ZEL_FALSE;
    /* Only the server speaks for our roster: a push from anyone else is a forgery. */
    const ZelString* from = ZelXmppIqGetFrom(request);
    if (from != NULL)
    {
        ZelString own;
        OwnBare_(m, &own);
        ZelString prepared;
        ZelBool fromServer = ZelXmppJidConstructNormalized(&prepared, from) != NULL;
        if (fromServer)
        {
            fromServer = own.size > 0 && ZelStringEqual(&prepared, &own);
            ZelStringDestruct(&prepared);
        }
        ZelStringDestruct(&own);
        if (!fromServer)
        {
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Roster push from %s refused", ZelStringCStr(from));
            return ZEL_FALSE;
        }
    }
    const ZelSharedPtr* query = RosterOf_(request);
    const ZelVector<ZelSharedPtr>* items = query != NULL ? ZelXmppRosterQueryGetItems(query) : NULL;
    for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
    {
        const ZelSharedPtr* item = &items->begin[i];
        const uint32_t* subscription = ZelXmppRosterItemGetSubscription(item);
        if (subscription != NULL && *subscription == ROSTER_REMOVE_)
        {
            ZelString id;
            if (!Bare_(ZelXmppRosterItemGetJid(item), &id, m->allocator))
                continue;
            ZelMutexLock(&m->contactsLock);
            ZelTreeEraseKey(&m->contacts, &id);
            ZelVectorRemove(&m->requesters, &id);
            ZelMutexUnlock(&m->contactsLock);
            Notify_(m, [&](ZelSignalingContactsListener* l) { l->table->ContactRemoved(l, &m->base, &id); });
            ZelStringDestruct(&id);
            continue;
        }
        ZelContact contact;
        if (ContactFromItem_(item, &contact, m->allocator) == NULL)
            continue;
        MergeRosterContact_(m, &contact);
        NotifyUpdated_(m, &contact);
        ZelContactDestruct(&contact);
    }
    return ZEL_TRUE;
}

/* ---- Presence ---- */

const char* ZelXmppDelayGetStamp(const ZelSharedPtr* delay)
{
    const ZelString* stamp = delay != NULL ? ZelXmppDelayElementGetStamp(delay) : NULL;
    return stamp != NULL ? ZelStringCStr(stamp) : NULL;
}

/* A contact of the id with one subscription state changed, merged, and told. */
static void ChangeSubscription_(ZelXmppContactManagement* m, const ZelString* id, ZelBool incoming, int32_t state)
{
    ZelContact contact;
    if (ZelContactConstruct(&contact, id, m->allocator) == NULL)
        return;
    if (incoming)
    {
        contact.publicationState = (ZelContactSubscriptionState)state;
        contact.publicationStateSet = 1;
        contact.publicationStateTentative = 0;
    }
    else
    {
        contact.subscriptionState = (ZelContactSubscriptionState)state;
        contact.subscriptionStateSet = 1;
    }
    Merge_(m, &contact);
    NotifyUpdated_(m, &contact);
    ZelContactDestruct(&contact);
}

static void PresenceEntry_(ZelXmppContactManagement* m, const ZelString* id, const ZelSharedPtr* presence,
                           ZelBool unavailable)
{
    ZelContactPresence state;
    state.state = unavailable ? ZelContactPresenceState_Unavailable : ZelContactPresenceState_Available;
    ZelStringConstructDefault(&state.status, m->allocator);
    int64_t stamp = 0;
    ZelBool stamped = ZEL_FALSE;
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(presence);
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* p = &payloads->begin[i];
        const uint32_t* show = ZelXmppPresencePayloadGetShow(p);
        const ZelSharedPtr* status = ZelXmppPresencePayloadGetStatus(p);
        const ZelSharedPtr* delay = ZelXmppPresencePayloadGetDelay(p);
        if (show != NULL && !unavailable)
            state.state = *show == SHOW_CHAT_  ? ZelContactPresenceState_InterestedInChat
                          : *show == SHOW_DND_ ? ZelContactPresenceState_DoNotDisturb
                          : *show == SHOW_XA_  ? ZelContactPresenceState_ExtendedAway
                                               : ZelContactPresenceState_Away;
        else if (status != NULL && ZelXmppStatusGetText(status) != NULL)
            ZelStringAssign(&state.status, ZelXmppStatusGetText(status));
        else if (delay != NULL && !stamped)
        {
            const char* text = ZelXmppDelayGetStamp(delay);
            stamped = text != NULL && ZelXmppDateTimeFromString(&stamp, text) != NULL;
        }
    }
    ZelContact contact;
    if (ZelContactConstruct(&contact, id, m->allocator) != NULL)
    {
        ZelContactUpdateResource(&contact, ZelXmppPresenceGetFrom(presence), &state, stamped ? &stamp : NULL);
        Merge_(m, &contact);
        NotifyUpdated_(m, &contact);
        ZelContactDestruct(&contact);
    }
    ZelStringDestruct(&state.status);
}

/* The sender is one of ours (a contact of the table, or our own account): only then is what it
   says about itself kept. */
static ZelBool Related_(ZelXmppContactManagement* m, const ZelString* id)
{
    ZelMutexLock(&m->contactsLock);
    ZelBool related = ZelMap_ZelContactFind(&m->contacts, id) != NULL;
    ZelMutexUnlock(&m->contactsLock);
    if (!related)
    {
        ZelString own;
        OwnBare_(m, &own);
        related = ZelStringEqual(&own, id);
        ZelStringDestruct(&own);
    }
    return related;
}

/* Room for one more stranger's subscription request; a full list drops it, said once until room
   comes back. */
static ZelBool KeepRequester_(ZelXmppContactManagement* m, const ZelString* id)
{
    ZelMutexLock(&m->contactsLock);
    const ZelBool room = ZelVectorSize(&m->requesters) < ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS;
    const ZelBool kept = room && ZelVectorAppend(&m->requesters, id, ZEL_TRUE);
    const ZelBool tell = !room && !m->requestersFullTold;
    m->requestersFullTold = !room;
    ZelMutexUnlock(&m->contactsLock);
    if (tell)
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "%u subscription requests are waiting: later ones are dropped",
                 (unsigned)ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS);
    return kept;
}

void ZelXmppContactManagementProcessPresence(ZelXmppContactManagement* m, const ZelSharedPtr* presence)
{
    ZelString id;
    if (!Bare_(ZelXmppPresenceGetFrom(presence), &id, m->allocator))
        return;
    const uint32_t* type = ZelXmppPresenceGetType(presence);
    /* Anyone may ask to subscribe; nothing else of a sender we have no relation with is kept. */
    const ZelBool asks = type != NULL && *type == PRESENCE_SUBSCRIBE_;
    const ZelBool error = type != NULL && *type == PRESENCE_ERROR_;
    if (!error && !Related_(m, &id) && (!asks || !KeepRequester_(m, &id)))
    {
        ZelStringDestruct(&id);
        return;
    }
    if (type == NULL)
        PresenceEntry_(m, &id, presence, ZEL_FALSE);
    else
        switch (*type)
        {
        case PRESENCE_ERROR_:
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "<presence> message failed");
            break;
        case PRESENCE_SUBSCRIBE_:
            ChangeSubscription_(m, &id, ZEL_TRUE, ZelContactSubscriptionState_AwaitingApproval);
            break;
        case PRESENCE_SUBSCRIBED_:
            ChangeSubscription_(m, &id, ZEL_FALSE, ZelContactSubscriptionState_Subscribed);
            ZelXmppContactManagementRequestVCard_(m, &id);
            break;
        case PRESENCE_UNSUBSCRIBED_:
            ChangeSubscription_(m, &id, ZEL_FALSE, ZelContactSubscriptionState_NotSubscribed);
            break;
        case PRESENCE_UNAVAILABLE_:
            PresenceEntry_(m, &id, presence, ZEL_TRUE);
            break;
        default: /* probe, unsubscribe */
            break;
        }
    ZelStringDestruct(&id);
}

ZelBool ZelXmppContactManagementUpdatePresence(ZelSignalingContacts* handle, const ZelContactPresence* presence)
{
    ZelXmppContactManagement* m = From_(handle);
    if (m->connection == NULL || presence == NULL)
        return ZEL_FALSE;
    ZelSharedPtr p;
    if (ZelXmppPresenceConstruct(&p, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    ZelBool ok = ZEL_TRUE;
    uint32_t show = 0;
    ZelBool hasShow = ZEL_TRUE;
    switch (presence->state)
    {
    case ZelContactPresenceState_DoNotDisturb: show = SHOW_DND_; break;
    case ZelContactPresenceState_ExtendedAway: show = SHOW_XA_; break;
    case ZelContactPresenceState_Away: show = SHOW_AWAY_; break;
    case ZelContactPresenceState_InterestedInChat: show = SHOW_CHAT_; break;
    default: hasShow = ZEL_FALSE;
    }
    ZelSharedPtr child;
    if (hasShow && (ok = ZelXmppPresencePayloadConstructShow(&child, &show, m->allocator) != NULL))
    {
        ok = ZelVectorPushBack(&payloads, &child);
        ZelSharedPtrDestruct(&child);
    }
    if (ok && presence->status.size > 0)
    {
        ZelSharedPtr status;
        ok = ZelXmppStatusConstruct(&status, &presence->status, m->allocator) != NULL;
        if (ok && (ok = ZelXmppPresencePayloadConstructStatus(&child, &status, m->allocator) != NULL))
        {
            ok = ZelVectorPushBack(&payloads, &child);
            ZelSharedPtrDestruct(&child);
        }
        if (status.object != NULL)
            ZelSharedPtrDestruct(&status);
    }
    if (ok && presence->state == ZelContactPresenceState_Unavailable)
        ok = ZelXmppPresenceSetType(&p, PRESENCE_UNAVAILABLE_) != NULL;
    if (ok && ZelVectorSize(&payloads) > 0)
        ok = ZelXmppPresenceSetPayloads(&p, &payloads) != NULL;
    ok = ok && ZelXmppSignalingConnectionSendPresence(m->connection, &p);
    ZelVectorDestruct(&payloads);
    ZelSharedPtrDestruct(&p);
    return ok;
}

/* ---- Adding, removing, allowing ---- */

static void OnAddContactResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData);
static void OnRemoveContactResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData);

/* What an add or remove answer needs: the manager and the contact or JID. */
typedef struct RosterChange_
{
    ZelXmppContactManagement* manager;
    ZelContact contact;
} RosterChange_;

static ZelBool Failed_(const ZelSharedPtr* response)
{
    if (response == NULL || ZelXmppIqGetError(response) != NULL)
        return ZEL_TRUE;
    const uint32_t* type = ZelXmppIqGetType(response);
    return type == NULL || *type != IQ_RESULT_;
}

/* Sends a roster set of the one item; the answer goes to callback with a change record. */
static ZelBool SendRosterSet_(ZelXmppContactManagement* m, const ZelSharedPtr* item, const ZelContact* contact,
                              ZelXmppRequestCallback callback)
{
    if (m->connection == NULL)
        return ZEL_FALSE;
    RosterChange_* change = static_cast<RosterChange_*>(ZelAllocatorAllocate(m->allocator, sizeof(RosterChange_)));
    if (change == NULL)
        return ZEL_FALSE;
    change->manager = m;
    if (ZelContactConstructCopy(&change->contact, contact) == NULL)
    {
        ZelAllocatorDeallocate(m->allocator, change, sizeof(RosterChange_));
        return ZEL_FALSE;
    }
    ZelSharedPtr payload, iq;
    ZelBool sent = ZEL_FALSE;
    if (RosterPayload_(m, &payload, item) != NULL)
    {
        if (ZelXmppIqConstruct(&iq, "", IQ_SET_, m->allocator) != NULL)
        {
            if (ZelXmppIqSetPayload(&iq, &payload) != NULL)
            {
                Hold_(m);
                sent = ZelXmppSignalingConnectionSendRequest(m->connection, &iq, callback, change) != NULL;
                if (!sent)
                    Release_(m);
            }
            ZelSharedPtrDestruct(&iq);
        }
        ZelSharedPtrDestruct(&payload);
    }
    if (!sent)
    {
        ZelContactDestruct(&change->contact);
        ZelAllocatorDeallocate(m->allocator, change, sizeof(RosterChange_));
    }
    return sent;
}

static void FinishChange_(RosterChange_* change)
{
    ZelXmppContactManagement* m = change->manager;
    ZelContactDestruct(&change->contact);
    ZelAllocatorDeallocate(m->allocator, change, sizeof(RosterChange_));
    Release_(m);
}

static void OnAddContactResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    RosterChange_* change = static_cast<RosterChange_*>(userData);
    ZelXmppContactManagement* m = change->manager;
    const ZelBool failed = Failed_(response);
    Notify_(m, [&](ZelSignalingContactsListener* l) {
        l->table->AddContactCompleted(l, &m->base, &change->contact, failed);
    });
    FinishChange_(change);
}

static void OnRemoveContactResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    RosterChange_* change = static_cast<RosterChange_*>(userData);
    ZelXmppContactManagement* m = change->manager;
    const ZelBool failed = Failed_(response);
    Notify_(m, [&](ZelSignalingContactsListener* l) {
        l->table->RemoveContactCompleted(l, &m->base, &change->contact.id, failed);
    });
    FinishChange_(change);
}

ZelBool ZelXmppContactManagementAddContact(ZelSignalingContacts* handle, const ZelContact* given)
{
    ZelXmppContactManagement* m = From_(handle);
    ZelContact contact;
    if (given == NULL || ZelContactConstructCopy(&contact, given) == NULL)
        return ZEL_FALSE;
    if (!ZelXmppJidToBare(&contact.id) || contact.id.size == 0)
    {
        ZelContactDestruct(&contact);
        return ZEL_FALSE;
    }
    Merge_(m, &contact);
    NotifyUpdated_(m, &contact);
    ZelSharedPtr item;
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppRosterItemConstruct(&item, &contact.id, m->allocator) != NULL)
    {
        if ((contact.handle.size == 0 || ZelXmppRosterItemSetName(&item, &contact.handle) != NULL) &&
            (ZelVectorSize(&contact.groups) == 0 || ZelXmppRosterItemSetGroups(&item, &contact.groups) != NULL))
            sent = SendRosterSet_(m, &item, &contact, OnAddContactResponse);
        ZelSharedPtrDestruct(&item);
    }
    if (sent && given->subscriptionState == ZelContactSubscriptionState_NotSubscribed)
    {
        SendPresence_(m, &contact.id, PRESENCE_SUBSCRIBE_);
        ZelXmppContactManagementRequestVCard_(m, &contact.id);
    }
    ZelContactDestruct(&contact);
    return sent;
}

ZelBool ZelXmppContactManagementRemoveContact(ZelSignalingContacts* handle, const ZelString* jid)
{
    ZelXmppContactManagement* m = From_(handle);
    ZelString id;
    if (!Bare_(jid, &id, m->allocator))
        return ZEL_FALSE;
    SendPresence_(m, &id, PRESENCE_UNSUBSCRIBE_);
    ZelBool sent = ZEL_FALSE;
    ZelSharedPtr item;
    ZelContact contact;
    if (ZelXmppRosterItemConstruct(&item, &id, m->allocator) != NULL)
    {
        if (ZelXmppRosterItemSetSubscription(&item, ROSTER_REMOVE_) != NULL &&
            ZelContactConstruct(&contact, &id, m->allocator) != NULL)
        {
            sent = SendRosterSet_(m, &item, &contact, OnRemoveContactResponse);
            ZelContactDestruct(&contact);
        }
        ZelSharedPtrDestruct(&item);
    }
    ZelStringDestruct(&id);
    return sent;
}

static void ChangeSubscriber_(ZelXmppContactManagement* m, const ZelString* jid, int32_t state, uint32_t presenceType)
{
    ZelString id;
    if (!Bare_(jid, &id, m->allocator))
        return;
    ZelMutexLock(&m->contactsLock);
    auto* node = ZelTreeFind(&m->contacts, &id);
    const ZelBool known = node != ZelTreeEnd(&m->contacts);
    /* A refused stranger we never subscribed to leaves nothing behind; an allowed one stays until the
       roster names it. */
    const ZelBool decided = known && presenceType == PRESENCE_UNSUBSCRIBED_ && ZelVectorRemove(&m->requesters, &id);
    const ZelBool forgotten = decided && !node->element.subscriptionStateSet;
    if (forgotten)
        ZelTreeErase(&m->contacts, node);
    ZelMutexUnlock(&m->contactsLock);
    if (forgotten)
        Notify_(m, [&](ZelSignalingContactsListener* l) { l->table->ContactRemoved(l, &m->base, &id); });
    else if (known)
        ChangeSubscription_(m, &id, ZEL_TRUE, state);
    SendPresence_(m, &id, presenceType);
    ZelStringDestruct(&id);
}

void ZelXmppContactManagementAllowSubscriber(ZelSignalingContacts* handle, const ZelString* jid)
{
    ChangeSubscriber_(From_(handle), jid, ZelContactSubscriptionState_Subscribed, PRESENCE_SUBSCRIBED_);
}

void ZelXmppContactManagementBlockSubscriber(ZelSignalingContacts* handle, const ZelString* jid)
{
    ChangeSubscriber_(From_(handle), jid, ZelContactSubscriptionState_NotSubscribed, PRESENCE_UNSUBSCRIBED_);
}

/* ---- Lookups ---- */

ZelContact* ZelXmppContactManagementGetContactCopy(ZelXmppContactManagement* m, ZelContact* contact,
                                                   const ZelString* jid)
{
    ZelString id;
    if (!Bare_(jid, &id, m->allocator))
        return NULL;
    ZelContact* result = NULL;
    ZelMutexLock(&m->contactsLock);
    const ZelContact* stored = ZelMap_ZelContactFind(&m->contacts, &id);
    if (stored != NULL)
        result = ZelContactConstructCopy(contact, stored);
    ZelMutexUnlock(&m->contactsLock);
    ZelStringDestruct(&id);
    return result;
}

ZelContact* ZelXmppContactManagementGetContact(ZelSignalingContacts* handle, const ZelString* jid, ZelContact* contact)
{
    ZelXmppContactManagement* m = From_(handle);
    ZelContact found;
    if (contact == NULL || ZelXmppContactManagementGetContactCopy(m, &found, jid) == NULL)
        return NULL;
    ZelContact* result = ZelContactAssign(contact, &found);
    ZelContactDestruct(&found);
    return result;
}

ZelString* ZelXmppContactManagementGetContactResource(ZelXmppContactManagement* m, ZelString* out, const ZelString* jid)
{
    ZelContact contact;
    if (ZelXmppContactManagementGetContactCopy(m, &contact, jid) == NULL)
        return NULL;
    ZelString* result = NULL;
    if (!ZelListEmpty(&contact.resources))
        result = ZelStringConstructCopy(out, &ZelListBegin(&contact.resources)->element.address);
    ZelContactDestruct(&contact);
    return result;
}

void ZelXmppContactManagementRefreshContact(ZelXmppContactManagement* m, ZelContact* contact)
{
    ZelMutexLock(&m->contactsLock);
    const ZelContact* stored = ZelMap_ZelContactFind(&m->contacts, &contact->id);
    if (stored != NULL)
        ZelContactAssign(contact, stored);
    ZelMutexUnlock(&m->contactsLock);
}

/* ---- vCards ---- */

static void AddTypes_(ZelVector<ZelString>* types, const char* const* names, const ZelSharedPtr* const* present,
                      size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (present[i] != NULL)
        {
            ZelString name;
            if (ZelStringConstructCStr(&name, names[i], types->allocator) == NULL)
                continue;
            ZelVectorPushBack(types, &name);
            ZelStringDestruct(&name);
        }
}

static void AddTyped_(ZelVector<ZelContactTypedValue>* to, const ZelString* value, const ZelVector<ZelString>* types)
{
    ZelContactTypedValue typed;
    if (value == NULL || ZelContactTypedValueConstruct(&typed, ZelStringCStr(value), types, to->allocator) == NULL)
        return;
    ZelVectorPushBack(to, &typed);
    ZelContactTypedValueDestruct(&typed);
}

/* The media type of a photo's data, from its first bytes; NULL when they do not decode. */
static const char* SniffPhoto_(const ZelString* binval)
{
    char head[13];
    size_t n = binval->size < 12 ? binval->size : 12;
    memcpy(head, ZelStringCStr(binval), n);
    head[n] = '\0';
    uint8_t bytes[9];
    uint32_t count = 0;
    if (!ZelBase64Decode(head, bytes, &count))
        return NULL;
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    static const uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (count >= 4 && memcmp(bytes, kJpeg, 4) == 0)
        return "image/jpeg";
    if (count >= 8 && memcmp(bytes, kPng, 8) == 0)
        return "image/png";
    return "application/octet-stream";
}

static void SetPhoto_(ZelContact* contact, const ZelSharedPtr* photo)
{
    const ZelSharedPtr* group = ZelXmppPHOTOGetGroup(photo);
    const ZelString* binval = group != NULL ? ZelXmppPHOTOContentGroupGetBINVAL(group) : NULL;
    if (binval != NULL && binval->size > 0)
    {
        const ZelString* type = ZelXmppPHOTOContentGroupGetTYPE(group);
        const char* media = NULL;
        if (type != NULL && (strcasecmp(ZelStringCStr(type), "image/jpeg") == 0 ||
                             strcasecmp(ZelStringCStr(type), "image/png") == 0))
            media = ZelStringCStr(type);
        else if ((media = SniffPhoto_(binval)) == NULL)
            return;
        ZelStringAssignFormatted(&contact->photo, "data:%s;base64,", media);
        ZelStringAppend(&contact->photo, binval);
        return;
    }
    const ZelString* extval = ZelXmppPHOTOGetEXTVAL(photo);
    if (extval != NULL)
        ZelStringAssign(&contact->photo, extval);
}

/* True when a field that counts was filled. */
static ZelBool FillFromVCard_(ZelContact* contact, const ZelSharedPtr* card)
{
    static const char* const kTelTypes[] = {"HOME", "WORK", "VOICE", "FAX",  "PAGER", "MSG", "CELL",
                                            "VIDEO", "BBS", "MODEM", "ISDN", "PCS", "PREF"};
    static const char* const kEmailTypes[] = {"HOME", "WORK", "INTERNET", "PREF", "X400"};
    ZelBool filled = ZEL_FALSE;
    const ZelVector<ZelSharedPtr>* items = ZelXmppVCardGetItems(card);
    for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
    {
        const ZelSharedPtr* item = &items->begin[i];
        const ZelString* text;
        const ZelSharedPtr* element;
        if ((text = ZelXmppVCardItemGetFN(item)) != NULL)
            filled = ZelStringAssign(&contact->name, text) != NULL || filled;
        else if ((text = ZelXmppVCardItemGetNICKNAME(item)) != NULL)
            filled = ZelStringAssign(&contact->nickname, text) != NULL || filled;
        else if ((element = ZelXmppVCardItemGetTEL(item)) != NULL)
        {
            const ZelSharedPtr* present[] = {
                ZelXmppTELGetHOME(element),  ZelXmppTELGetWORK(element),  ZelXmppTELGetVOICE(element),
                ZelXmppTELGetFAX(element),   ZelXmppTELGetPAGER(element), ZelXmppTELGetMSG(element),
                ZelXmppTELGetCELL(element),  ZelXmppTELGetVIDEO(element), ZelXmppTELGetBBS(element),
                ZelXmppTELGetMODEM(element), ZelXmppTELGetISDN(element),  ZelXmppTELGetPCS(element),
                ZelXmppTELGetPREF(element)};
            ZelVector<ZelString> types;
            ZelVectorConstructDefault(&types, contact->allocator);
            AddTypes_(&types, kTelTypes, present, 13);
            AddTyped_(&contact->telephones, ZelXmppTELGetNUMBER(element), &types);
            ZelVectorDestruct(&types);
            filled = ZEL_TRUE;
        }
        else if ((element = ZelXmppVCardItemGetEMAIL(item)) != NULL)
        {
            const ZelSharedPtr* present[] = {ZelXmppEMAILGetHOME(element), ZelXmppEMAILGetWORK(element),
                                             ZelXmppEMAILGetINTERNET(element), ZelXmppEMAILGetPREF(element),
                                             ZelXmppEMAILGetX400(element)};
            ZelVector<ZelString> types;
            ZelVectorConstructDefault(&types, contact->allocator);
            AddTypes_(&types, kEmailTypes, present, 5);
            AddTyped_(&contact->emails, ZelXmppEMAILGetUSERID(element), &types);
            ZelVectorDestruct(&types);
            filled = ZEL_TRUE;
        }
        else if ((element = ZelXmppVCardItemGetPHOTO(item)) != NULL)
            SetPhoto_(contact, element);
    }
    return filled;
}

void ZelXmppContactManagementOnVCardResponse(ZelXmppContactManagement* m, uint32_t transaction,
                                             const ZelSharedPtr* response)
{
    ZelXmppContactRequest* request = NULL;
    ZelMutexLock(&m->contactsLock);
    auto* node = ZelHashMapFind(&m->pendingRequests, &transaction);
    if (node != ZelHashMapEnd(&m->pendingRequests))
    {
        request = node->element.value;
        ZelHashMapErase(&m->pendingRequests, node);
    }
    ZelMutexUnlock(&m->contactsLock);

    int32_t result = RESULT_NO_RESPONSE_;
    ZelBool filled = ZEL_FALSE;
    ZelContact contact;
    ZelBool built = ZEL_FALSE;
    if (response != NULL)
    {
        result = RESULT_NO_CARD_;
        const ZelSharedPtr* payload = ZelXmppIqGetPayload(response);
        const ZelSharedPtr* card = payload != NULL && ZelXmppIqGetError(response) == NULL
                                       ? ZelXmppIqPayloadGetVCard(payload)
                                       : NULL;
        ZelString id;
        const ZelString* from = ZelXmppIqGetFrom(response);
        ZelBool named = from != NULL ? Bare_(from, &id, m->allocator) : (OwnBare_(m, &id), id.size > 0);
        if (!named && from == NULL)
            ZelStringDestruct(&id);
        if (card != NULL && named)
        {
            built = ZelContactConstruct(&contact, &id, m->allocator) != NULL;
            if (built)
            {
                filled = FillFromVCard_(&contact, card);
                result = RESULT_FOUND_;
            }
        }
        if (named)
            ZelStringDestruct(&id);
    }
    if (built && filled && request == NULL)
    {
        Merge_(m, &contact);
        NotifyUpdated_(m, &contact);
    }
    if (request != NULL)
    {
        request->callback(result == RESULT_FOUND_ ? &contact : NULL, result, request->userData);
        RequestDestroy_(m, request);
    }
    if (built)
        ZelContactDestruct(&contact);
}

static void OnVCardResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData)
{
    ZelXmppContactManagement* m = static_cast<ZelXmppContactManagement*>(userData);
    ZelXmppContactManagementOnVCardResponse(m, ZelTransactionGetNumber(transaction), response);
    Release_(m);
}

ZelBool ZelXmppContactManagementGetContactFromServer(ZelSignalingContacts* handle, const ZelString* jid,
                                                     ZelSignalingContactCallback callback, void* userData)
{
    ZelXmppContactManagement* m = From_(handle);
    if (jid == NULL || callback == NULL)
        return ZEL_FALSE;
    ZelXmppContactRequest* r =
        static_cast<ZelXmppContactRequest*>(ZelAllocatorAllocate(m->allocator, sizeof(ZelXmppContactRequest)));
    if (r == NULL || ZelStringConstructCopy(&r->jid, jid) == NULL)
    {
        if (r != NULL)
            ZelAllocatorDeallocate(m->allocator, r, sizeof *r);
        return ZEL_FALSE;
    }
    r->callback = callback;
    r->userData = userData;
    /* The answer looks the request up under this lock: it waits until the request is recorded. */
    ZelMutexLock(&m->contactsLock);
    ZelTransaction* t = ZelXmppContactManagementRequestVCard_(m, jid);
    ZelBool recorded = ZEL_FALSE;
    if (t != NULL)
    {
        ZelHashMapEntry<uint32_t, ZelXmppContactRequest*> entry = {ZelTransactionGetNumber(t), r};
        recorded = ZelHashMapInsert(&m->pendingRequests, &entry).second;
    }
    ZelMutexUnlock(&m->contactsLock);
    if (t == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending get contact request failed for contact: %s", ZelStringCStr(jid));
    if (!recorded)
        RequestDestroy_(m, r);
    return recorded;
}

void ZelXmppContactManagementOnConnected(ZelXmppContactManagement* m)
{
    ZelSharedPtr payload;
    if (RosterPayload_(m, &payload, NULL) != NULL)
    {
        SendIq_(m, IQ_GET_, NULL, &payload, OnRosterResponse);
        ZelSharedPtrDestruct(&payload);
    }
    ZelXmppContactManagementRequestVCard_(m, NULL);
}
