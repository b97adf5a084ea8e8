/*
 * Runs one Jingle session with one XMPP peer, from initiate or offer to termination, as a state
 * machine behind a table of function pointers. The user's calls come in through that table and
 * become iq requests on the signaling connection; the peer's requests come in through
 * ZelJingleSessionProcessIq, and the answers to ours through the ack callbacks. State,
 * descriptions and update flags are guarded by one lock, which is left before a request is sent or
 * the listener is called. Media changes run as separate incoming and outgoing exchanges, and
 * capabilities that cannot go out yet are postponed and numbered.
 */
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Jingle/ZelSchemaJingle.h"
#include "schemas/Protocol/ZelSignalingSession.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "transport/ZelTransportManager.h"
#include "xmpp/Jingle/ZelJingleTranslation.h"
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <stddef.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelXmppGetJingleSessionLogCategory(), __VA_ARGS__)
// The suffix is built last in ZelJingleSessionConstruct, so it can be used only on a fully
// constructed session.
#define SUFFIX_(s) ZelStringCStr(&(s)->logSuffix)

/* Jingle actions by their code. */
enum
{
    // These numbers are handed to ZelJingleConstruct and compared with what ZelJingleGetAction
    // returns, so they must stay equal to the schema's own action codes.
    kContentAccept_ = 0,
    kContentAdd_ = 1,
    kContentModify_ = 2,
    kContentReject_ = 3,
    kContentRemove_ = 4,
    kDescriptionInfo_ = 5,
    kSecurityInfo_ = 6,
    kSessionAccept_ = 7,
    kSessionInfo_ = 8,
    kSessionInitiate_ = 9,
    kSessionTerminate_ = 10
};

/* Stanza error conditions as the stack's reply takes them, and the cancel type. */
enum
{
    kBadRequest_ = 1,
    kNotAuthorized_ = 10,
    kRecipientUnavailable_ = 14,
    kResourceConstraint_ = 19,
    kUnexpectedRequest_ = 23
};
#define CANCEL_ 1u
#define IQ_SET_ 3u

static const char* const kStates_[] = {"idle",       "initiating", "wait remote accept",
                                       "authorizing", "active",     "terminating"};
static const char* const kUpdateStates_[] = {"idle", "initiating", "wait local answer", "wait local accept",
                                             "wait remote accept"};

// The state value itself is the index into the name table, so a new state needs its name at the
// same position. A value outside the range gives "?" rather than null, which keeps the result fit
// for a %s.
const char* ZelJingleSessionStateName(int32_t state)
{
    return state >= 0 && state <= ZEL_JINGLE_SESSION_TERMINATED ? kStates_[state] : "?";
}

const char* ZelJingleSessionUpdateStateName(int32_t state)
{
    return state >= 0 && state <= ZEL_JINGLE_UPDATE_WAIT_REMOTE_ACCEPT ? kUpdateStates_[state] : "?";
}

// Steps back from the embedded interface to the session around it. The result is meaningful only
// for an iface that lies inside a ZelJingleSession; ZelJingleSessionFromInterface is the variant
// that checks this first.
static ZelJingleSession* Of_(ZelSignalingSession* iface)
{
    return reinterpret_cast<ZelJingleSession*>(reinterpret_cast<char*>(iface) - offsetof(ZelJingleSession, iface));
}

/* ---- Life ---- */

static void Released_(ZelRefCounted* refs)
{
    // Runs when the last reference goes. The allocator is read out before the destruct because it
    // is still needed to return the memory once the members are gone.
    ZelJingleSession* s =
        reinterpret_cast<ZelJingleSession*>(reinterpret_cast<char*>(refs) - offsetof(ZelJingleSession, refs));
    ZelAllocator* allocator = s->allocator;
    ZelJingleSessionDestruct(s);
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
}

// Returns null when either the memory or the construction fails. A failed construct has already
// undone its own members, so only the raw memory is given back here.
ZelJingleSession* ZelJingleSessionCreate(const ZelString* sessionId, const ZelContact* contact,
                                         const ZelString* peerAddress, ZelXmppSignalingConnection* connection,
                                         ZelXmppService* service, ZelAllocator* allocator)
{
    ZelJingleSession* s = static_cast<ZelJingleSession*>(ZelAllocatorAllocate(allocator, sizeof(ZelJingleSession)));
    if (s == NULL)
        return NULL;
    if (ZelJingleSessionConstruct(s, sessionId, contact, peerAddress, connection, service, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return NULL;
    }
    return s;
}

// Builds the members in a fixed order and undoes exactly those built when one fails, so a null
// result leaves nothing to destruct. A null contact is allowed; a null session id, peer address,
// connection or service is refused before anything is built. The service is stored without a
// reference and therefore has to outlive the session.
ZelJingleSession* ZelJingleSessionConstruct(ZelJingleSession* s, const ZelString* sessionId, const ZelContact* contact,
                                            const ZelString* peerAddress, ZelXmppSignalingConnection* connection,
                                            ZelXmppService* service, ZelAllocator* allocator)
{
    if (sessionId == NULL || peerAddress == NULL || connection == NULL || service == NULL)
        return NULL;
    if (ZelMutexConstruct(&s->lock) == NULL)
        return NULL;
    if (ZelStopGuardConstruct(&s->stopGuard, ZEL_TRUE, allocator) == NULL)
    {
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    ZelRefCountedConstruct(&s->refs, Released_);
    s->iface.refs = &s->refs;
    s->iface.table = ZelJingleSessionGetInterfaceTable();
    int built = 0; /* members constructed so far, for the undo */
    // Each success raises the counter and the chain stops at the first failure, so built names the
    // last member that exists. ++built is never zero and so never ends the chain itself.
    ZelBool ok = ZelStringConstructCopy(&s->sessionId, sessionId) != NULL && ++built &&
                 ZelStringConstructDefault(&s->localAddress, allocator) != NULL && ++built &&
                 ZelSessionDescriptionConstruct(&s->localDescription, allocator) != NULL && ++built &&
                 ZelSessionDescriptionConstruct(&s->remoteDescription, allocator) != NULL && ++built &&
                 ZelSessionDescriptionConstruct(&s->postponedCapabilities, allocator) != NULL && ++built &&
                 ZelStringConstructDefault(&s->name, allocator) != NULL && ++built &&
                 ZelStringConstructDefault(&s->remoteName, allocator) != NULL && ++built &&
                 (contact == NULL || ZelContactConstructCopy(&s->contact, contact) != NULL) && ++built &&
                 ZelStringConstructCopy(&s->peerAddress, peerAddress) != NULL && ++built &&
                 ZelVectorConstructDefault(&s->localProperties, allocator) != NULL && ++built &&
                 ZelVectorConstructDefault(&s->remoteProperties, allocator) != NULL && ++built &&
                 ZelStringConstructFormatted(&s->logSuffix, allocator, "[%s, %s]", ZelStringCStr(sessionId),
                                             ZelStringCStr(peerAddress)) != NULL;
    if (!ok)
    {
        // Enters at the last member built and falls through to the first. If the name fails as the
        // sixth member, built is 5, and the cases 5 down to 1 destroy the postponed, remote and
        // local descriptions, the local address and the session id. Case 11 means that just the
        // log suffix failed. A member added to the chain needs its case here and shifts the
        // numbers after it.
        switch (built)
        {
        case 11: ZelVectorDestruct(&s->remoteProperties); [[fallthrough]];
        case 10: ZelVectorDestruct(&s->localProperties); [[fallthrough]];
        case 9: ZelStringDestruct(&s->peerAddress); [[fallthrough]];
        case 8:
            // The contact step counts even when there is no contact, which keeps the case numbers
            // fixed. The parameter is tested because contactPresent is not set yet on this path.
            if (contact != NULL)
                ZelContactDestruct(&s->contact);
            [[fallthrough]];
        case 7: ZelStringDestruct(&s->remoteName); [[fallthrough]];
        case 6: ZelStringDestruct(&s->name); [[fallthrough]];
        case 5: ZelSessionDescriptionDestruct(&s->postponedCapabilities); [[fallthrough]];
        case 4: ZelSessionDescriptionDestruct(&s->remoteDescription); [[fallthrough]];
        case 3: ZelSessionDescriptionDestruct(&s->localDescription); [[fallthrough]];
        case 2: ZelStringDestruct(&s->localAddress); [[fallthrough]];
        case 1: ZelStringDestruct(&s->sessionId); [[fallthrough]];
        default: break;
        }
        ZelStopGuardDestruct(&s->stopGuard);
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    s->state = ZEL_JINGLE_SESSION_IDLE;
    s->inUpdateState = ZEL_JINGLE_UPDATE_IDLE;
    s->outUpdateState = ZEL_JINGLE_UPDATE_IDLE;
    s->inUpdatePending = 0;
    s->outUpdatePending = 0;
    s->capabilitiesPostponed = 0;
    s->capabilitiesGiven = 0;
    s->postponedNumber = 0;
    s->localNumber = 0;
    s->contactPresent = contact != NULL ? 1 : 0;
    s->listener = NULL;
    s->connection = connection;
    s->service = service;
    s->allocator = allocator;
    // Taken last, when nothing can fail any more, so the undo path above has no reference to give
    // back. It keeps the connection's owner alive for the sends and is released in
    // ZelJingleSessionDestruct.
    ZelRefCountedAcquire(connection->owner);
    return s;
}

// Undoes a successful construct. The optional contact is destroyed only if it was given, since
// otherwise its storage was never initialised.
void ZelJingleSessionDestruct(ZelJingleSession* s)
{
    ZelRefCountedRelease(s->connection->owner);
    ZelStringDestruct(&s->logSuffix);
    ZelVectorDestruct(&s->remoteProperties);
    ZelVectorDestruct(&s->localProperties);
    ZelStringDestruct(&s->peerAddress);
    if (s->contactPresent)
        ZelContactDestruct(&s->contact);
    ZelStringDestruct(&s->remoteName);
    ZelStringDestruct(&s->name);
    ZelSessionDescriptionDestruct(&s->postponedCapabilities);
    ZelSessionDescriptionDestruct(&s->remoteDescription);
    ZelSessionDescriptionDestruct(&s->localDescription);
    ZelStringDestruct(&s->localAddress);
    ZelStringDestruct(&s->sessionId);
    ZelStopGuardDestruct(&s->stopGuard);
    ZelMutexDestruct(&s->lock);
}

void ZelJingleSessionAddRef(ZelJingleSession* s)
{
    ZelRefCountedAcquire(&s->refs);
}

void ZelJingleSessionRelease(ZelJingleSession* s)
{
    ZelRefCountedRelease(&s->refs);
}

// The address of the shared function table serves as the type tag: another kind of session has
// another table and gives null, as does a null iface.
ZelJingleSession* ZelJingleSessionFromInterface(ZelSignalingSession* iface)
{
    return iface != NULL && iface->table == ZelJingleSessionGetInterfaceTable() ? Of_(iface) : NULL;
}

/* ---- Listener calls: outside the lock, inside the stop guard ---- */

template <typename Call>
static void Notify_(ZelJingleSession* s, Call call)
{
    // After a stop the guard no longer lets calls in, and the event is dropped. The lock is held
    // only to read the pointer, so a listener may call back into the session, for instance give
    // new capabilities from within RemoteUpdated, without meeting a lock held by its own caller.
    // Code that calls this must not hold the lock either.
    if (!ZelStopGuardEnter(&s->stopGuard))
        return;
    /* read once inside the guard: a stop clears it only after every call has left */
    ZelMutexLock(&s->lock);
    ZelSignalingSessionListener* listener = s->listener;
    ZelMutexUnlock(&s->lock);
    if (listener != NULL)
        call(listener);
    ZelStopGuardLeave(&s->stopGuard);
}

/* ---- Sending ---- */

/* The jingle of an action with this session's id. */
static ZelBool NewJingle_(ZelJingleSession* s, uint32_t action, ZelSharedPtr* jingle)
{
    return ZelJingleConstruct(jingle, action, &s->sessionId, s->allocator) != NULL;
}

// Turns the description into the jingle's contents. Callers hold the lock when they pass the
// session's own local description, which the setters can replace.
static ZelBool SetContents_(ZelJingleSession* s, ZelSharedPtr* jingle, const ZelSessionDescription* description)
{
    ZelVector<ZelSharedPtr> contents;
    if (ZelVector_ZelJingleContentConstructFromGeneric(&contents, description, s->allocator) == NULL)
        return ZEL_TRUE; /* nothing to carry */
    ZelBool ok = ZelJingleSetContent(jingle, &contents) != NULL;
    ZelVectorDestruct(&contents);
    return ok;
}

/* The iq to the peer, from our address when the peer addressed us by one. Under the lock. */
static ZelBool NewIq_(ZelJingleSession* s, const ZelSharedPtr* jingle, ZelSharedPtr* iq)
{
    if (ZelXmppIqConstruct(iq, "", IQ_SET_, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelSharedPtr payload;
    // The payload comes last in the chain, so ok also tells that it exists and has to be destroyed
    // below.
    ZelBool ok = ZelXmppIqSetTo(iq, &s->peerAddress) != NULL &&
                 (s->localAddress.size == 0 || ZelXmppIqSetFrom(iq, &s->localAddress) != NULL) &&
                 ZelXmppIqPayloadConstructJingle(&payload, jingle, s->allocator) != NULL;
    if (ok)
    {
        ok = ZelXmppIqSetPayload(iq, &payload) != NULL;
        ZelSharedPtrDestruct(&payload);
    }
    // On failure the iq is destroyed here, so callers own it only after a true result.
    if (!ok)
        ZelSharedPtrDestruct(iq);
    return ok;
}

/* Sends outside the lock; a request with a callback holds a reference until the callback. */
static ZelBool Send_(ZelJingleSession* s, ZelSharedPtr* iq, ZelXmppRequestCallback callback)
{
    // The reference is taken before the send because the answer may arrive on another thread
    // before the send returns. Each callback that is passed here ends with the matching release,
    // so the session outlives its open requests.
    if (callback != NULL)
        ZelRefCountedAcquire(&s->refs);
    ZelBool sent = ZelXmppSignalingConnectionSendRequest(s->connection, iq, callback, callback != NULL ? s : NULL) != NULL;
    // A request that was not sent gets no answer, so nobody else would give this reference back.
    if (!sent && callback != NULL)
        ZelRefCountedRelease(&s->refs);
    // Takes over the caller's iq on success and failure alike; the caller must not destroy it
    // again.
    ZelSharedPtrDestruct(iq);
    return sent;
}

/* An initiate or accept: contents, focus, name and identities. Built under the lock. */
static ZelBool BuildOffer_(ZelJingleSession* s, uint32_t action, ZelSharedPtr* iq)
{
    // The iq is valid only on a true result. Everything is read under one hold of the lock, so
    // description, name and properties in the message belong to the same moment, and the sending
    // is left to the caller.
    ZelSharedPtr jingle, focus;
    ZelMutexLock(&s->lock);
    ZelBool ok = NewJingle_(s, action, &jingle);
    if (ok)
    {
        ok = SetContents_(s, &jingle, &s->localDescription) &&
             ZelJingleConferenceInfoConstruct(&focus, s->allocator) != NULL;
        if (ok)
        {
            // The focus flag is sent in both cases, as 1 or 0, while name and identities are left
            // out when they are empty.
            ok = ZelJingleConferenceInfoSetIsFocus(&focus, s->localDescription.isFocus ? 1 : 0) != NULL &&
                 ZelJingleSetConferenceInfo(&jingle, &focus) != NULL;
            ZelSharedPtrDestruct(&focus);
        }
        if (ok && s->name.size > 0)
            ok = ZelJingleSetName(&jingle, &s->name) != NULL;
        if (ok && ZelVectorSize(&s->localProperties) > 0)
        {
            ZelVector<ZelSharedPtr> ids;
            ZelVectorConstructDefault(&ids, s->allocator);
            ok = ZelVector_ZelProtocolIdentityAppendSessionProperties(&ids, &s->localProperties) != NULL &&
                 ZelJingleSetId(&jingle, &ids) != NULL;
            ZelVectorDestruct(&ids);
        }
        ok = ok && NewIq_(s, &jingle, iq);
        ZelSharedPtrDestruct(&jingle);
    }
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Reports failure by its result only; ZelJingleSessionInitiate_ then ends the session. A true
// result means that the request went out, not that the peer took it, which
// ZelJingleSessionOnInitiateAck learns later.
static ZelBool ZelJingleSessionSendInitiate(ZelJingleSession* s)
{
    ZelSharedPtr iq;
    if (BuildOffer_(s, kSessionInitiate_, &iq) && Send_(s, &iq, ZelJingleSessionOnInitiateAck))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent an initiate. %s", SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session as SendInitiate failed. %s", SUFFIX_(s));
    return ZEL_FALSE;
}

// Like the initiate, it leaves the ending of the session to its caller, here Accept_.
static ZelBool ZelJingleSessionSendAccept(ZelJingleSession* s)
{
    ZelSharedPtr iq;
    if (BuildOffer_(s, kSessionAccept_, &iq) && Send_(s, &iq, ZelJingleSessionOnAcceptAck))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent an accept. %s", SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session as SendAccept failed. %s", SUFFIX_(s));
    return ZEL_FALSE;
}

// Gives the success condition as the reason whatever led to the end. The nesting makes each level
// destroy only what it built, and the iq survives for Send_ when every step went well.
static ZelBool ZelJingleSessionSendTerminate(ZelJingleSession* s)
{
    ZelSharedPtr jingle, condition, reason, iq;
    const uint32_t empty = 0;
    ZelBool ok = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    if (NewJingle_(s, kSessionTerminate_, &jingle))
    {
        if (ZelJingleReasonConditionConstructSuccess(&condition, &empty, s->allocator) != NULL)
        {
            if (ZelJingleReasonElementConstruct(&reason, &condition, s->allocator) != NULL)
            {
                ok = ZelJingleSetReason(&jingle, &reason) != NULL && NewIq_(s, &jingle, &iq);
                ZelSharedPtrDestruct(&reason);
            }
            ZelSharedPtrDestruct(&condition);
        }
        ZelSharedPtrDestruct(&jingle);
    }
    ZelMutexUnlock(&s->lock);
    if (ok && Send_(s, &iq, ZelJingleSessionOnTerminateAck))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent a terminate. %s", SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session as SendTerminate failed. %s", SUFFIX_(s));
    return ZEL_FALSE;
}

// Carries just the given sources and connections, not the whole local description. Unlike the
// initiate and accept senders it ends the session itself on failure, so StartReinitiate_ can
// ignore the result. It takes the lock and must be called without it.
static ZelBool ZelJingleSessionSendContentAddRemoveModify(ZelJingleSession* s, uint32_t action,
                                                          const ZelVector<ZelSource>* sources,
                                                          const ZelVector<ZelConnection>* connections)
{
    ZelSessionDescription d;
    ZelSharedPtr jingle, iq;
    ZelBool ok = ZEL_FALSE;
    // Built before the lock is taken, since it reads only the arguments and no session state.
    if (ZelSessionDescriptionConstructWithMedia(&d, sources, connections, 0, ZEL_FALSE, s->allocator) != NULL)
    {
        ZelMutexLock(&s->lock);
        if (NewJingle_(s, action, &jingle))
        {
            ok = SetContents_(s, &jingle, &d) && NewIq_(s, &jingle, &iq);
            ZelSharedPtrDestruct(&jingle);
        }
        ZelMutexUnlock(&s->lock);
        ZelSessionDescriptionDestruct(&d);
    }
    if (ok && Send_(s, &iq, ZelJingleSessionContentAddRemoveModifyAck))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent a %s. %s", ZelJingleAttrsActionGetName(action), SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session as SendContentAdd failed. %s", SUFFIX_(s));
    ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE, ZEL_TRUE);
    return ZEL_FALSE;
}

// Closes an exchange that the peer opened. It is called from AnswerUpdate_ after the incoming
// state has been reset, and ends the session if the answer cannot be sent.
static ZelBool ZelJingleSessionSendContentAcceptReject(ZelJingleSession* s, ZelBool accept)
{
    ZelSharedPtr jingle, iq;
    ZelBool ok = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    if (NewJingle_(s, accept ? kContentAccept_ : kContentReject_, &jingle))
    {
        // An accept carries the local description as it is now; a reject goes out without
        // contents.
        ok = (!accept || SetContents_(s, &jingle, &s->localDescription)) && NewIq_(s, &jingle, &iq);
        ZelSharedPtrDestruct(&jingle);
    }
    ZelMutexUnlock(&s->lock);
    // No callback and so no extra reference: the peer's reply to this answer changes nothing here.
    if (ok && Send_(s, &iq, NULL))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent a %s. %s", accept ? "content-accept" : "content-reject", SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session as SendAcceptReject failed. %s", SUFFIX_(s));
    ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE, ZEL_TRUE);
    return ZEL_FALSE;
}

/* The params element of the flagged values; false only when it could not be made. */
static ZelBool NewParams_(const ZelViewParameters* p, ZelSharedPtr* params, ZelAllocator* allocator)
{
    // The counterpart of ReadParams_. Only flagged values are written, so flags of ZEL_VIEW_SIZE
    // and ZEL_VIEW_FRAMERATE give width, height and frame rate and nothing else. On a false result
    // params is already destroyed.
    if (ZelJingleViewParametersConstruct(params, 0, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    const uint32_t f = p->flags;
    if (f & ZEL_VIEW_PREFERENCE)
        ok = ok && ZelJingleViewParametersSetPreference(params, p->preference) != NULL;
    if (f & ZEL_VIEW_SIZE)
        ok = ok && ZelJingleViewParametersSetWidth(params, p->width) != NULL &&
             ZelJingleViewParametersSetHeight(params, p->height) != NULL;
    if (f & ZEL_VIEW_FRAMERATE)
        ok = ok && ZelJingleViewParametersSetFrameRate(params, p->frameRate) != NULL;
    if (f & ZEL_VIEW_PIXELRATE)
        ok = ok && ZelJingleViewParametersSetPixelRate(params, p->pixelRate) != NULL;
    if (f & ZEL_VIEW_BANDWIDTH)
        ok = ok && ZelJingleViewParametersSetBandwidth(params, p->bandwidth) != NULL;
    if (f & ZEL_VIEW_MINSIZE)
        ok = ok && ZelJingleViewParametersSetMinWidth(params, p->minWidth) != NULL &&
             ZelJingleViewParametersSetMinHeight(params, p->minHeight) != NULL;
    if (f & ZEL_VIEW_MINFRAMERATE)
        ok = ok && ZelJingleViewParametersSetMinFrameRate(params, p->minFrameRate) != NULL;
    if (f & ZEL_VIEW_MINPIXELRATE)
        ok = ok && ZelJingleViewParametersSetMinPixelRate(params, p->minPixelRate) != NULL;
    if (f & ZEL_VIEW_MINBANDWIDTH)
        ok = ok && ZelJingleViewParametersSetMinBandwidth(params, p->minBandwidth) != NULL;
    if (f & ZEL_VIEW_TSTO)
        ok = ok && ZelJingleViewParametersSetTsto(params, p->tsto) != NULL;
    if (!ok)
        ZelSharedPtrDestruct(params);
    return ok;
}

// Sends one source's view request as a session-info. Any failure ends the session, and a null
// sourceId counts as one, so callers must pass an id. Hiding uses the same path with null
// parameters and enable false.
static ZelBool ZelJingleSessionSendShow(ZelJingleSession* s, const ZelString* sourceId,
                                        const ZelViewParameters* parameters, ZelBool enable)
{
    ZelSharedPtr jingle, view, source, params, iq;
    ZelBool ok = ZEL_FALSE;
    if (sourceId != NULL && ZelJingleViewSourceConstruct(&source, sourceId, s->allocator) != NULL)
    {
        ok = ZelJingleViewSourceSetEnable(&source, enable ? 1 : 0) != NULL;
        // The mask covers the low ten bits. Parameters with none of them set add no params
        // element, instead of an empty one.
        if (ok && parameters != NULL && (parameters->flags & 0x3ffu) != 0)
        {
            ok = NewParams_(parameters, &params, s->allocator);
            if (ok)
            {
                ok = ZelJingleViewSourceSetParams(&source, &params) != NULL;
                ZelSharedPtrDestruct(&params);
            }
        }
        // ok is assigned inside the condition so that a failed view falls through to the common
        // failure path, while the view is destroyed only where it was built.
        if (ok && (ok = ZelJingleViewConstruct(&view, s->allocator) != NULL))
        {
            ZelVector<ZelSharedPtr> sources;
            ZelVectorConstructDefault(&sources, s->allocator);
            ok = ZelVectorPushBack(&sources, &source) && ZelJingleViewSetSource(&view, &sources) != NULL;
            ZelVectorDestruct(&sources);
            // Only the jingle and the iq read session fields, so the lock is taken this late. It
            // is taken even if ok is already false, which keeps the unlock unconditional.
            ZelMutexLock(&s->lock);
            if (ok && (ok = NewJingle_(s, kSessionInfo_, &jingle)))
            {
                ok = ZelJingleSetView(&jingle, &view) != NULL && NewIq_(s, &jingle, &iq);
                ZelSharedPtrDestruct(&jingle);
            }
            ZelMutexUnlock(&s->lock);
            ZelSharedPtrDestruct(&view);
        }
        ZelSharedPtrDestruct(&source);
    }
    if (ok && Send_(s, &iq, NULL))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent a view command. %s", SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session as view command failed. %s", SUFFIX_(s));
    ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE, ZEL_TRUE);
    return ZEL_FALSE;
}

// Ends the session exactly once: the first caller moves the state to terminated, and later ones
// return without a report or a removal. Callers must not hold the lock. With report false the
// caller tells of the failure by its own result instead of through the listener.
void ZelJingleSessionDoTerminate(ZelJingleSession* s, int32_t reason, ZelBool report)
{
    ZelMutexLock(&s->lock);
    const int32_t previous = s->state;
    if (previous == ZEL_JINGLE_SESSION_TERMINATED)
    {
        ZelMutexUnlock(&s->lock);
        return;
    }
    s->state = ZEL_JINGLE_SESSION_TERMINATED;
    LOG_(ZEL_LOGLEVEL_INFO, "Terminating session. reason:%s. (%s %s) %s",
         ZelSignalingSessionTerminationReasonGetName(reason), report ? "reporting" : "not reporting",
         previous == ZEL_JINGLE_SESSION_TERMINATING ? "terminate completed" : "terminated", SUFFIX_(s));
    ZelMutexUnlock(&s->lock);
    if (report)
        Notify_(s, [&](ZelSignalingSessionListener* l) {
            // An end that the user asked for is reported as stopped, without a reason. From every
            // other state it is an unexpected end and is reported as terminated with its reason.
            if (previous == ZEL_JINGLE_SESSION_TERMINATING)
                l->table->SessionStopped(l, &s->iface);
            else
                l->table->SessionTerminated(l, &s->iface, reason);
        });
    // The listener is called first, so the service still has the session while the report runs.
    ZelXmppServiceRemoveSession(s->service, &s->sessionId);
}

/* ---- Answers of our requests ---- */

/* The stanza error condition's name, "" without one. */
static const char* ErrorName_(const ZelSharedPtr* response)
{
    // A missing error or condition gives an empty name rather than null, which lets the caller use
    // strcmp without a test.
    const ZelSharedPtr* error = ZelXmppIqGetError(response);
    const ZelSharedPtr* condition = error != NULL ? ZelXmppStanzaErrorGetCondition(error) : NULL;
    return condition != NULL ? ZelXmppStanzaErrorConditionGetKindName(ZelXmppStanzaErrorConditionGetKind(condition))
                             : "";
}

// Maps the peer's refusal to a reason for the user. For example "forbidden" gives UNAUTHORIZED and
// "gone" gives CONNECTION_FAILURE, while a condition outside the table, or none, ends as
// MISC_LOCAL_ERROR.
static int32_t InitiateNackReason_(const ZelSharedPtr* response)
{
    static const struct
    {
        const char* condition;
        int32_t reason;
    } kReasons[] = {
        {"feature-not-implemented", ZEL_SIGNALINGSESSIONTERMINATIONREASON_MISC_REMOTE_ERROR},
        {"internal-server-error", ZEL_SIGNALINGSESSIONTERMINATIONREASON_MISC_REMOTE_ERROR},
        {"forbidden", ZEL_SIGNALINGSESSIONTERMINATIONREASON_UNAUTHORIZED},
        {"not-authorized", ZEL_SIGNALINGSESSIONTERMINATIONREASON_UNAUTHORIZED},
        {"not-allowed", ZEL_SIGNALINGSESSIONTERMINATIONREASON_UNAUTHORIZED},
        {"gone", ZEL_SIGNALINGSESSIONTERMINATIONREASON_CONNECTION_FAILURE},
        {"item-not-found", ZEL_SIGNALINGSESSIONTERMINATIONREASON_CONNECTION_FAILURE},
        {"jid-malformed", ZEL_SIGNALINGSESSIONTERMINATIONREASON_CONNECTION_FAILURE},
        {"recipient-unavailable", ZEL_SIGNALINGSESSIONTERMINATIONREASON_CONNECTION_FAILURE},
        {"service-unavailable", ZEL_SIGNALINGSESSIONTERMINATIONREASON_CONNECTION_FAILURE},
    };
    const char* name = ErrorName_(response);
    for (const auto& r : kReasons)
        if (strcmp(r.condition, name) == 0)
            return r.reason;
    return ZEL_SIGNALINGSESSIONTERMINATIONREASON_MISC_LOCAL_ERROR;
}

// A positive answer only confirms delivery: the session stays in the initiating state until the
// peer's session-accept arrives. An error ends it with a mapped reason, and a null response,
// meaning no answer came, with NO_RESPONSE.
void ZelJingleSessionOnInitiateAck(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelJingleSession* s = static_cast<ZelJingleSession*>(userData);
    if (response != NULL && ZelXmppIqGetError(response) == NULL)
        LOG_(ZEL_LOGLEVEL_INFO, "Received an initiate-ack. %s", SUFFIX_(s));
    else if (response != NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received an initiate-nack. %s", SUFFIX_(s));
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session on initiate nack. %s", SUFFIX_(s));
        ZelJingleSessionDoTerminate(s, InitiateNackReason_(response), ZEL_TRUE);
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session on initiate nack. %s", SUFFIX_(s));
        ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE, ZEL_TRUE);
    }
    // Gives back the reference from Send_. It may be the last one, so s must not be touched after
    // it.
    ZelRefCountedRelease(&s->refs);
}

/* An accept or content update: a nack breaks the protocol, a time-out is no response. */
static void UpdateAnswered_(ZelJingleSession* s, const ZelSharedPtr* response, const char* ack, const char* nack,
                            const char* terminating)
{
    // A positive answer changes no state. For a content update the exchange stays open, because
    // only the peer's content-accept or content-reject closes it.
    if (response != NULL && ZelXmppIqGetError(response) == NULL)
        LOG_(ZEL_LOGLEVEL_INFO, "%s %s", ack, SUFFIX_(s));
    else
    {
        if (response != NULL)
            LOG_(ZEL_LOGLEVEL_INFO, "%s %s", nack, SUFFIX_(s));
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s %s", terminating, SUFFIX_(s));
        ZelJingleSessionDoTerminate(s,
                                    response != NULL ? ZEL_SIGNALINGSESSIONTERMINATIONREASON_PROTOCOL_VIOLATION
                                                     : ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE,
                                    ZEL_TRUE);
    }
    // Done here for both callbacks that share this function; they must not release again.
    ZelRefCountedRelease(&s->refs);
}

void ZelJingleSessionOnAcceptAck(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    UpdateAnswered_(static_cast<ZelJingleSession*>(userData), response, "Received an accept-ack.",
                    "Received an accept-nack.", "Terminating session on accept nack.");
}

void ZelJingleSessionContentAddRemoveModifyAck(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    UpdateAnswered_(static_cast<ZelJingleSession*>(userData), response, "Received a content-update-ack.",
                    "Received a content-update-nack.", "Terminating session on content-update-nack.");
}

// The response is not looked at: an error or a missing answer completes our terminate just as an
// ack does. If the state was already terminated, for instance by a stop in between, only the
// reference is given back.
void ZelJingleSessionOnTerminateAck(ZelTransaction*, const ZelSharedPtr*, void* userData)
{
    ZelJingleSession* s = static_cast<ZelJingleSession*>(userData);
    ZelMutexLock(&s->lock);
    const int32_t previous = s->state;
    // Set under the same hold of the lock as the read, so this and ZelJingleSessionDoTerminate
    // cannot both take the session through its end.
    s->state = ZEL_JINGLE_SESSION_TERMINATED;
    ZelMutexUnlock(&s->lock);
    if (previous == ZEL_JINGLE_SESSION_TERMINATING)
    {
        Notify_(s, [&](ZelSignalingSessionListener* l) { l->table->SessionStopped(l, &s->iface); });
        // The reference from Send_ is still held here, so s stays valid across the removal and for
        // the log line.
        ZelXmppServiceRemoveSession(s->service, &s->sessionId);
        LOG_(ZEL_LOGLEVEL_INFO, "Received a terminate-ack. %s", SUFFIX_(s));
    }
    ZelRefCountedRelease(&s->refs);
}

/* ---- The interface ---- */

static ZelBool GetId_(ZelSignalingSession* iface, ZelString* id, ZelBool)
{
    // Needs no lock, as the id is written only during construction.
    ZelJingleSession* s = Of_(iface);
    return ZelStringAssign(id, &s->sessionId) != NULL;
}

/* The difference reports every source kept as modified; those that did not change would open a
   second exchange the peer refuses while it answers the first. */
static void DropUnchanged_(ZelVector<ZelSource>* modified, const ZelVector<ZelSource>* before)
{
    // The index moves on only when nothing was erased, because an erase brings the next source to
    // the same position. With modified {a, b} and only b changed, a is erased at 0, b is then seen
    // at 0 and kept, and the loop ends at 1. A source whose id is not in before is kept too.
    for (size_t i = 0; i < ZelVectorSize(modified);)
    {
        const ZelSource* m = &modified->begin[i];
        ZelBool same = ZEL_FALSE;
        for (const ZelSource* b = before->begin; b != before->end; ++b)
            if (ZelStringEqual(&b->id, &m->id))
            {
                same = ZelSourceEqual(b, m);
                break;
            }
        if (same)
            ZelVectorErase(modified, modified->begin + i);
        else
            ++i;
    }
}

/* Brings the local description to the capabilities and sends the difference; under the lock,
   which it leaves. The peer answers one exchange at a time and refuses a second update while the
   first waits for its answer: when the difference needs more than one action, only the first goes
   out (add, remove, modify), the local description takes only that part, and the capabilities wait
   as postponed ones for the answer. */
static void StartReinitiate_(ZelJingleSession* s, const ZelSessionDescription* capabilities, uint64_t number)
{
    // The position in these arrays is the position in kActions below: 0 add, 1 remove, 2 modify.
    // Both orders have to change together.
    ZelVector<ZelSource> sources[3];           /* added, removed, modified */
    ZelVector<ZelConnection> connections[3];
    for (int i = 0; i < 3; ++i)
    {
        ZelVectorConstructDefault(&sources[i], s->allocator);
        ZelVectorConstructDefault(&connections[i], s->allocator);
    }
    ZelSessionDescription before;
    // The update on the next step overwrites the local description. The old one is needed to sort
    // out unchanged sources and to go back when only a part can be sent.
    const ZelBool copied = ZelSessionDescriptionConstructCopy(&before, &s->localDescription) != NULL;
    ZelSessionDescriptionUpdate(&s->localDescription, capabilities, &sources[0], &sources[1], &sources[2],
                                &connections[0], &connections[1], &connections[2]);
    // Marks these capabilities as those in use, so that older ones which turn up later are
    // dropped.
    s->localNumber = number;
    if (copied)
        DropUnchanged_(&sources[2], &before.sources);
    // first becomes the earliest kind with something to send and stays -1 if there is none. With
    // sources added and modified but none removed, first is 0 and kinds is 2.
    int first = -1, kinds = 0;
    for (int i = 0; i < 3; ++i)
        if (ZelVectorSize(&sources[i]) + ZelVectorSize(&connections[i]) > 0)
        {
            first = first < 0 ? i : first;
            ++kinds;
        }
    // Example: capabilities number 1 add source b and change source a. The add goes out now and
    // the local description gains only b. The answer brings number 1 back through ApplyTaken_;
    // this time the difference holds just the modify of a, kinds is 1, and the rest goes out.
    if (kinds > 1 && copied)
    {
        ZelSessionDescription part;
        if (ZelSessionDescriptionConstructWithMedia(&part, &sources[first], &connections[first], 0, ZEL_FALSE,
                                                    s->allocator) != NULL)
        {
            // Puts the old description back in place and parks the fully updated one in before,
            // which is destroyed below. Only the part being sent is then applied.
            ZelSessionDescriptionSwap(&s->localDescription, &before);
            // With more than one kind first is 0 or 1, since nothing follows a modify; so the
            // other branch is the add.
            if (first == 1)
                ZelSessionDescriptionRemove(&s->localDescription, &part);
            else
                ZelSessionDescriptionMerge(&s->localDescription, &part, s->allocator);
            ZelSessionDescriptionDestruct(&part);
            // The postponed number equals localNumber, and the age test in SetLocalCapabilities_
            // drops only smaller numbers, so the remainder is accepted later.
            s->capabilitiesPostponed = ZelSessionDescriptionAssign(&s->postponedCapabilities, capabilities) != NULL;
            s->postponedNumber = number;
        }
    }
    if (copied)
        ZelSessionDescriptionDestruct(&before);
    /* with nothing to send, no answer would come to close the exchange */
    s->outUpdateState = first >= 0 ? ZEL_JINGLE_UPDATE_WAIT_REMOTE_ACCEPT : ZEL_JINGLE_UPDATE_IDLE;
    s->outUpdatePending = first >= 0 ? 1 : 0;
    // The exchange is marked as open before the lock is left, so capabilities given from now on
    // are postponed and cannot start a second one. The senders below take the lock themselves.
    ZelMutexUnlock(&s->lock);
    static const uint32_t kActions[] = {kContentAdd_, kContentRemove_, kContentModify_};
    // Normally only the first kind goes out. Without the copy the local description could not be
    // cut down to a part, so every kind that holds something is sent.
    for (int i = 0; i < 3; ++i)
        if (i == first || (kinds > 1 && !copied && ZelVectorSize(&sources[i]) + ZelVectorSize(&connections[i]) > 0))
            ZelJingleSessionSendContentAddRemoveModify(s, kActions[i], &sources[i], &connections[i]);
    for (int i = 0; i < 3; ++i)
    {
        ZelVectorDestruct(&connections[i]);
        ZelVectorDestruct(&sources[i]);
    }
}

/* Keeps the newer of the postponed capabilities and these; under the lock. */
static ZelBool Postpone_(ZelJingleSession* s, const ZelSessionDescription* capabilities, uint64_t number)
{
    // With number 5 waiting, number 4 is ignored and still counts as success; number 6, or 5
    // again, replaces what is there. There is a single slot, so capabilities in between are never
    // sent.
    if (s->capabilitiesPostponed && s->postponedNumber > number)
        return ZEL_TRUE;
    const ZelBool ok = ZelSessionDescriptionAssign(&s->postponedCapabilities, capabilities) != NULL;
    s->capabilitiesPostponed = 1;
    s->postponedNumber = number;
    return ok;
}

/* Under the lock, which it leaves. */
static ZelBool SetLocalCapabilities_(ZelJingleSession* s, const ZelSessionDescription* capabilities,
                                     uint64_t number)
{
    // An equal number passes, because the rest of a split update returns under the number that is
    // already in use.
    if (number < s->localNumber)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Postponed capabilities older than those in use; Dropped. %s", SUFFIX_(s));
        ZelMutexUnlock(&s->lock);
        return ZEL_TRUE;
    }
    // The peer waits for our answer, so these capabilities become part of it: the state moves on
    // to what AnswerUpdate_ requires and the local description is replaced below, with no request
    // of our own. This is tested before the outgoing case, so it also holds while our own update
    // is open.
    if (s->state == ZEL_JINGLE_SESSION_ACTIVE && s->inUpdatePending &&
        s->inUpdateState == ZEL_JINGLE_UPDATE_WAIT_LOCAL_ANSWER)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Incoming re-initiate pending; Sending an answer. %s", SUFFIX_(s));
        s->inUpdateState = ZEL_JINGLE_UPDATE_WAIT_LOCAL_ACCEPT;
    }
    else if (s->state == ZEL_JINGLE_SESSION_ACTIVE && s->outUpdatePending)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "SetLocalCapabilities called while outgoing update pending; Postponing re-initiate. %s", SUFFIX_(s));
        const ZelBool ok = Postpone_(s, capabilities, number);
        ZelMutexUnlock(&s->lock);
        return ok;
    }
    else if (s->state == ZEL_JINGLE_SESSION_ACTIVE)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "SetLocalCapabilities called while no outgoing update pending; Starting a new re-initiate. %s",
             SUFFIX_(s));
        // Returns with the lock already left, so there must be no unlock after it.
        StartReinitiate_(s, capabilities, number);
        return ZEL_TRUE;
    }
    else if (s->state == ZEL_JINGLE_SESSION_INITIATING)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "SetLocalCapabilities called while session is being setup; Postponing a new re-initiate. %s",
             SUFFIX_(s));
        const ZelBool ok = Postpone_(s, capabilities, number);
        ZelMutexUnlock(&s->lock);
        return ok;
    }
    // Reached in the idle and offered states, where the coming initiate or accept carries the
    // description, and for an answer to the peer's update, where the content-accept does.
    LOG_(ZEL_LOGLEVEL_DEBUG, "Updating local capabilities. %s", SUFFIX_(s));
    const ZelBool ok = ZelSessionDescriptionAssign(&s->localDescription, capabilities) != NULL;
    s->localNumber = number;
    ZelMutexUnlock(&s->lock);
    return ok;
}

ZelBool ZelJingleSessionSetLocalCapabilities(ZelSignalingSession* iface,
                                             const ZelSessionDescription* capabilities)
{
    ZelJingleSession* s = Of_(iface);
    if (capabilities == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    // The number is drawn under the lock, so numbers follow the order in which callers got it. The
    // first is 1, above the initial localNumber of 0. The lock is left inside the call.
    return SetLocalCapabilities_(s, capabilities, ++s->capabilitiesGiven);
}

/* Takes the postponed capabilities and their number, under the lock; false when there were none. */
static ZelBool TakePostponed_(ZelJingleSession* s, ZelSessionDescription* taken, uint64_t* number)
{
    if (!s->capabilitiesPostponed)
        return ZEL_FALSE;
    s->capabilitiesPostponed = 0;
    *number = s->postponedNumber;
    if (ZelSessionDescriptionConstruct(taken, s->allocator) == NULL)
        return ZEL_FALSE;
    // Moved out rather than referenced, because applying the taken set may fill the postponed slot
    // again, which must not be its own source.
    ZelSessionDescriptionSwap(taken, &s->postponedCapabilities);
    return ZEL_TRUE;
}

/* Out of the lock: capabilities given since they were taken win over them. */
static void ApplyTaken_(ZelJingleSession* s, ZelBool taken, ZelSessionDescription* capabilities,
                        uint64_t number)
{
    // Without a taken set the description was never constructed and must not be destroyed.
    if (!taken)
        return;
    ZelMutexLock(&s->lock);
    // Example: number 3 is taken and the lock left; the listener then gives number 4, which
    // becomes localNumber. When 3 arrives here it is below 4 and is dropped. The call leaves the
    // lock taken above.
    SetLocalCapabilities_(s, capabilities, number);
    ZelSessionDescriptionDestruct(capabilities);
}

static ZelBool SetName_(ZelSignalingSession* iface, const char* name)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    // A null name clears it, and an empty name is left out of the offer. The name is read when an
    // initiate or accept is built, so a later change is not sent.
    const ZelBool ok = ZelStringAssignCStr(&s->name, name != NULL ? name : "") != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool SetProperties_(ZelSignalingSession* iface, const ZelVector<ZelSessionProperty>* properties)
{
    ZelJingleSession* s = Of_(iface);
    if (properties == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    const ZelBool ok = ZelVectorAssign(&s->localProperties, properties) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// The pointer leads into the session and is usable only as long as the caller keeps the session
// alive. It is null for a session made without a contact.
static const ZelContact* GetContact_(ZelSignalingSession* iface)
{
    ZelJingleSession* s = Of_(iface);
    return s->contactPresent ? &s->contact : NULL;
}

static ZelBool GetPeer_(ZelSignalingSession* iface, ZelString* peer)
{
    return ZelStringAssign(peer, &Of_(iface)->peerAddress) != NULL;
}

static ZelBool GetRemoteUri_(ZelSignalingSession*, ZelUri*)
{
    return ZEL_FALSE;
}

/* Whether the peer's side is known in this state. */
static ZelBool RemoteKnown_(const ZelJingleSession* s)
{
    // The remote fields are filled under the same hold of the lock that leaves these two states,
    // so a reader under the lock never sees the new state with the old fields.
    return s->state != ZEL_JINGLE_SESSION_IDLE && s->state != ZEL_JINGLE_SESSION_INITIATING;
}

static ZelBool GetRemoteDescription_(ZelSignalingSession* iface, ZelSessionDescription* description)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    // Terminated sessions give no description any more, although the getters for name and
    // properties below still answer then.
    const ZelBool ok = RemoteKnown_(s) && s->state != ZEL_JINGLE_SESSION_TERMINATED &&
                       ZelSessionDescriptionAssign(description, &s->remoteDescription) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool GetRemoteName_(ZelSignalingSession* iface, ZelString* name)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const ZelBool ok = RemoteKnown_(s) && ZelStringAssign(name, &s->remoteName) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool GetRemoteProperties_(ZelSignalingSession* iface, ZelVector<ZelSessionProperty>* properties)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const ZelBool ok = RemoteKnown_(s) && ZelVectorAssign(properties, &s->remoteProperties) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool GetRemoteProperty_(ZelSignalingSession* iface, const char* name, ZelString* value)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    // The found value points into the remote properties, so it is copied out before the lock is
    // left. An unknown or null name gives false and leaves value as it was.
    const ZelString* found =
        RemoteKnown_(s) && name != NULL ? ZelVector_ZelSessionPropertyFindCStr(&s->remoteProperties, name) : NULL;
    const ZelBool ok = found != NULL && ZelStringAssign(value, found) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Starts an outgoing session; works once, from the idle state. Local capabilities, name and
// properties have to be set before, as the initiate is built from them here.
ZelBool ZelJingleSessionInitiate_(ZelSignalingSession* iface, ZelSignalingSessionListener* listener)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_JINGLE_SESSION_IDLE)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Initiate() called in an invalid state (%s); No action. %s",
             ZelJingleSessionStateName(s->state), SUFFIX_(s));
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    // State and listener are set before the send, because the answer can arrive before this
    // function returns and needs both.
    s->state = ZEL_JINGLE_SESSION_INITIATING;
    s->listener = listener;
    ZelMutexUnlock(&s->lock);
    if (ZelJingleSessionSendInitiate(s))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sending a new initiate. %s", SUFFIX_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session on SendInitiate failed. %s", SUFFIX_(s));
    // Not reported to the listener: the false result already tells the caller.
    ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE, ZEL_FALSE);
    return ZEL_FALSE;
}

// For incoming sessions only, between the offer and the accept. An outgoing session gets its
// listener from ZelJingleSessionInitiate_.
static ZelBool SetListener_(ZelSignalingSession* iface, ZelSignalingSessionListener* listener)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const ZelBool ok = s->state == ZEL_JINGLE_SESSION_OFFERED;
    if (ok)
        s->listener = listener;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Takes an offered session. A false result means only that there was no offer to accept.
static ZelBool Accept_(ZelSignalingSession* iface)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_JINGLE_SESSION_OFFERED)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    // Left as active before the send, so a second accept is refused and an answer meets the final
    // state.
    s->state = ZEL_JINGLE_SESSION_ACTIVE;
    ZelMutexUnlock(&s->lock);
    // Here the failure goes to the listener as a termination while the result stays true, the
    // opposite of what initiate does.
    if (!ZelJingleSessionSendAccept(s))
        ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_NO_RESPONSE, ZEL_TRUE);
    return ZEL_TRUE;
}

// Asks the peer to end the session. The session counts as ended only when
// ZelJingleSessionOnTerminateAck runs, which reports SessionStopped. Idle, terminating and
// terminated sessions are refused.
ZelBool ZelJingleSessionTerminate_(ZelSignalingSession* iface)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    if (state != ZEL_JINGLE_SESSION_INITIATING && state != ZEL_JINGLE_SESSION_OFFERED &&
        state != ZEL_JINGLE_SESSION_ACTIVE)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminate() called in invalid state (%s). %s", ZelJingleSessionStateName(state),
             SUFFIX_(s));
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    s->state = ZEL_JINGLE_SESSION_TERMINATING;
    ZelMutexUnlock(&s->lock);
    if (!ZelJingleSessionSendTerminate(s))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to send terminate in invalid state (%s). %s",
             ZelJingleSessionStateName(ZEL_JINGLE_SESSION_TERMINATING), SUFFIX_(s));
        // The state is already terminating, so this only completes the step to terminated and the
        // removal, without calling the listener.
        ZelJingleSessionDoTerminate(s, ZEL_SIGNALINGSESSIONTERMINATIONREASON_TERMINATE_COMPLETED, ZEL_FALSE);
        return ZEL_FALSE;
    }
    // An offered session gives false even though its terminate went out, so the result does not
    // tell alone whether the request was sent.
    return state != ZEL_JINGLE_SESSION_OFFERED;
}

// Ends the session locally at once, without a message to the peer and without a report. It may be
// repeated: only the call that changes the state removes the session from the service.
ZelBool ZelJingleSessionStop(ZelSignalingSession* iface)
{
    ZelJingleSession* s = Of_(iface);
    // Done before the lock is taken: Notify_ takes the lock inside the guard, so waiting for its
    // calls with the lock held would block them. Afterwards no listener call can start, and the
    // pointer can be cleared.
    ZelStopGuardStop(&s->stopGuard);
    ZelMutexLock(&s->lock);
    const int32_t previous = s->state;
    s->state = ZEL_JINGLE_SESSION_TERMINATED;
    s->listener = NULL;
    ZelMutexUnlock(&s->lock);
    if (previous != ZEL_JINGLE_SESSION_TERMINATED)
    {
        ZelXmppServiceRemoveSession(s->service, &s->sessionId);
        LOG_(ZEL_LOGLEVEL_INFO, "Stopped session. %s", SUFFIX_(s));
    }
    return ZEL_TRUE;
}

// Completes the order RemoteUpdated, then new local capabilities, then this answer. The
// capabilities step is what moves the state to waiting for the local accept; without it nothing is
// sent and the exchange stays open.
static ZelBool AnswerUpdate_(ZelSignalingSession* iface, ZelBool accept)
{
    ZelJingleSession* s = Of_(iface);
    ZelSessionDescription capabilities;
    ZelMutexLock(&s->lock);
    if (!s->inUpdatePending || s->inUpdateState != ZEL_JINGLE_UPDATE_WAIT_LOCAL_ACCEPT)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_TRUE;
    }
    s->inUpdateState = ZEL_JINGLE_UPDATE_IDLE;
    s->inUpdatePending = 0;
    uint64_t number = 0;
    // Collected together with the closing of the exchange, so capabilities given after this point
    // carry a higher number and win in ApplyTaken_.
    const ZelBool taken = TakePostponed_(s, &capabilities, &number);
    ZelMutexUnlock(&s->lock);
    // The answer goes first: it carries the local description, and applying the postponed set
    // could change that description and open an exchange of our own before the peer has its
    // answer.
    ZelJingleSessionSendContentAcceptReject(s, accept);
    ApplyTaken_(s, taken, &capabilities, number);
    return ZEL_TRUE;
}

static ZelBool Show_(ZelSignalingSession* iface, const ZelString* sourceId, const ZelViewParameters* parameters)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const ZelBool active = s->state == ZEL_JINGLE_SESSION_ACTIVE;
    ZelMutexUnlock(&s->lock);
    // The lock is not held here because the sender takes it. The result tells that the session was
    // active, not that the request went out; a failed send reaches the listener as a termination.
    if (active)
        ZelJingleSessionSendShow(s, sourceId, parameters, ZEL_TRUE);
    return active;
}

static ZelBool Hide_(ZelSignalingSession* iface, const ZelString* sourceId)
{
    ZelJingleSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const ZelBool active = s->state == ZEL_JINGLE_SESSION_ACTIVE;
    ZelMutexUnlock(&s->lock);
    if (active)
        ZelJingleSessionSendShow(s, sourceId, NULL, ZEL_FALSE);
    return active;
}

static ZelBool SendCommand_(ZelSignalingSession*, void*, void*)
{
    return ZEL_TRUE;
}

static ZelBool SendCommandWithResponse_(ZelSignalingSession*, void*, void*, void*,
                                        ZelSignalingSessionCommandCallback, void*)
{
    return ZEL_TRUE;
}

static ZelSignalingUser* GetUser_(ZelSignalingSession* iface)
{
    return ZelXmppServiceGetUserInterface(Of_(iface)->service);
}

// Filled by position, so the order must match the members of ZelSignalingSessionInterface. There
// is one table for all sessions, which ZelJingleSessionFromInterface relies on.
static const ZelSignalingSessionInterface kTable_ = {
    GetId_,
    ZelJingleSessionSetLocalCapabilities,
    SetName_,
    SetProperties_,
    GetContact_,
    GetPeer_,
    GetRemoteUri_,
    GetRemoteDescription_,
    GetRemoteName_,
    GetRemoteProperties_,
    GetRemoteProperty_,
    ZelJingleSessionInitiate_,
    SetListener_,
    Accept_,
    ZelJingleSessionTerminate_,
    ZelJingleSessionStop,
    AnswerUpdate_,
    Show_,
    Hide_,
    SendCommand_,
    SendCommandWithResponse_,
    GetUser_,
};

const ZelSignalingSessionInterface* ZelJingleSessionGetInterfaceTable(void)
{
    return &kTable_;
}

/* ---- Received requests ---- */

static void Reply_(ZelJingleSession* s, ZelSharedPtr* response, int32_t condition)
{
    // The handlers get a response that already stands for success; those that return without
    // calling this leave it as an acknowledgement.
    ZelXmppSignalingStackReplyError(response, condition, CANCEL_, s->allocator);
}

/* The peer's contents as a description; false when they cannot be read. */
static ZelBool Translate_(ZelJingleSession* s, const ZelSharedPtr* jingle, ZelSessionDescription* description)
{
    // After a true result the caller has to destroy the description.
    return ZelSessionDescriptionConstructFromJingle(description, ZelJingleGetContent(jingle),
                                                    ZelTransportManagerGetDefault(), s->allocator) != NULL;
}

/* The remote side of an initiate or accept, under the lock. */
static ZelBool RecordRemote_(ZelJingleSession* s, const ZelSharedPtr* jingle, const ZelString* from)
{
    ZelSessionDescription d;
    // Tested before any field is changed, so contents that cannot be read leave the remote side as
    // it was.
    if (!Translate_(s, jingle, &d))
        return ZEL_FALSE;
    const ZelSharedPtr* info = ZelJingleGetConferenceInfo(jingle);
    const uint8_t* focus = info != NULL ? ZelJingleConferenceInfoGetIsFocus(info) : NULL;
    // A missing conference info, a missing flag and a zero flag all mean that the peer is not the
    // focus.
    d.isFocus = focus != NULL && *focus ? 1 : 0;
    // The swap hands the old remote description to the local variable, whose destruct on the next
    // line then frees it.
    ZelSessionDescriptionSwap(&s->remoteDescription, &d);
    ZelSessionDescriptionDestruct(&d);
    const ZelString* name = ZelJingleGetName(jingle);
    // A peer that gives no name is shown by its address.
    ZelBool ok = ZelStringAssign(&s->remoteName, name != NULL ? name : from) != NULL;
    const ZelVector<ZelSharedPtr>* ids = ZelJingleGetId(jingle);
    if (ok && ids != NULL)
        ok = ZelVector_ZelSessionPropertyAppendProtocolIdentities(&s->remoteProperties, ids) != NULL;
    return ok;
}

// Turns the code that OfferSession returned into a stanza error: 1 gives not-authorized, 2 and 4
// recipient-unavailable, 5 resource-constraint, and any other, such as 3, bad-request.
static int32_t RefusalCondition_(int32_t code)
{
    switch (code)
    {
    case 1: return kNotAuthorized_;
    case 2:
    case 4: return kRecipientUnavailable_;
    case 5: return kResourceConstraint_;
    default: return kBadRequest_;
    }
}

// Takes the session from idle to offered and hands it to the service's user. A refusal goes back
// as the error reply to this very request, so no separate terminate is sent.
static void ZelJingleSessionProcessInitiate(ZelJingleSession* s, const ZelSharedPtr* jingle, const ZelString* from,
                                            const ZelString* to, ZelSharedPtr* response)
{
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_JINGLE_SESSION_IDLE)
    {
        ZelMutexUnlock(&s->lock);
        Reply_(s, response, kUnexpectedRequest_);
        return;
    }
    // Recorded first, since NewIq_ uses it as the sender of whatever we send later.
    if (to != NULL)
        ZelStringAssign(&s->localAddress, to);
    if (!RecordRemote_(s, jingle, from))
    {
        /* nothing to offer: refused as a request we cannot read */
        s->state = ZEL_JINGLE_SESSION_TERMINATED;
        // No listener can be set before the offered state, so the end is made directly here,
        // without ZelJingleSessionDoTerminate and its report.
        ZelMutexUnlock(&s->lock);
        ZelXmppServiceRemoveSession(s->service, &s->sessionId);
        Reply_(s, response, kBadRequest_);
        return;
    }
    // Copied while the lock is held, as the offer below is made without it.
    const ZelBool focus = s->remoteDescription.isFocus;
    s->state = ZEL_JINGLE_SESSION_OFFERED;
    LOG_(ZEL_LOGLEVEL_INFO, "Received a new initiate for session from %s", ZelStringCStr(from));
    ZelMutexUnlock(&s->lock);
    // Made outside the lock because the user may set the listener and accept or terminate from
    // within the call. The state must already be offered for that.
    const int32_t code = OfferSession(s->service, &s->iface, focus);
    if (code == 0)
        return;
    ZelMutexLock(&s->lock);
    // The user may have moved the session on during the offer. If it is active or terminating by
    // now, a failure code no longer refuses it and the request stays acknowledged.
    const ZelBool refused = s->state == ZEL_JINGLE_SESSION_OFFERED;
    if (refused)
        s->state = ZEL_JINGLE_SESSION_TERMINATED;
    ZelMutexUnlock(&s->lock);
    if (!refused)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Initiated callback returned failure, terminating session. %s", SUFFIX_(s));
    ZelXmppServiceRemoveSession(s->service, &s->sessionId);
    Reply_(s, response, RefusalCondition_(code));
}

// The answer to our initiate. An accept in any other state, for example a repeated one, is logged
// and ignored.
static void ZelJingleSessionProcessAccept(ZelJingleSession* s, const ZelSharedPtr* jingle, const ZelString* from)
{
    ZelSessionDescription capabilities;
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_JINGLE_SESSION_INITIATING)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Received accept for initiate in an invalid state (%s). %s",
             ZelJingleSessionStateName(s->state), SUFFIX_(s));
        ZelMutexUnlock(&s->lock);
        return;
    }
    s->state = ZEL_JINGLE_SESSION_ACTIVE;
    RecordRemote_(s, jingle, from);
    LOG_(ZEL_LOGLEVEL_INFO, "Received accept for initiate. %s", SUFFIX_(s));
    uint64_t number = 0;
    // Capabilities given while the initiate was open were held back, as it had already been
    // started with the earlier ones. They now go out as the first content update if they differ.
    const ZelBool taken = TakePostponed_(s, &capabilities, &number);
    ZelMutexUnlock(&s->lock);
    // The listener hears of the accept before the held capabilities start a new exchange.
    Notify_(s, [&](ZelSignalingSessionListener* l) { l->table->SessionAccepted(l, &s->iface); });
    ApplyTaken_(s, taken, &capabilities, number);
}

static void ZelJingleSessionProcessTerminate(ZelJingleSession* s)
{
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    ZelMutexUnlock(&s->lock);
    // Relies on terminating and terminated being the highest states. When both sides terminate at
    // once, our own request's answer finishes the session and reports it.
    if (state >= ZEL_JINGLE_SESSION_TERMINATING)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "Received terminate for session, Terminating the session. %s", SUFFIX_(s));
    // The state may change between the read and this call; ZelJingleSessionDoTerminate tests it
    // again under the lock, so the end still happens once. A terminate during our initiate counts
    // as a rejection, otherwise as the peer ending the session.
    ZelJingleSessionDoTerminate(s,
                                state == ZEL_JINGLE_SESSION_INITIATING
                                    ? ZEL_SIGNALINGSESSIONTERMINATIONREASON_REMOTE_REJECT
                                    : ZEL_SIGNALINGSESSIONTERMINATIONREASON_REMOTE_TERMINATED,
                                ZEL_TRUE);
}

// Opens the incoming exchange. The iq is acknowledged at once, and the real answer follows as a
// content-accept or content-reject from AnswerUpdate_.
static void ZelJingleSessionProcessContentAddModifyRemove(ZelJingleSession* s, uint32_t action,
                                                          const ZelSharedPtr* jingle, ZelSharedPtr* response)
{
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_JINGLE_SESSION_ACTIVE)
    {
        ZelMutexUnlock(&s->lock);
        return;
    }
    // One incoming exchange at a time: an update before our answer to the previous one is refused.
    // An open outgoing update does not matter here, as the two directions keep separate states.
    if (s->inUpdateState != ZEL_JINGLE_UPDATE_IDLE || s->inUpdatePending)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Received a content update in an invalid IN update state (%s). %s",
             ZelJingleSessionUpdateStateName(s->inUpdateState), SUFFIX_(s));
        ZelMutexUnlock(&s->lock);
        Reply_(s, response, kBadRequest_);
        return;
    }
    s->inUpdateState = ZEL_JINGLE_UPDATE_WAIT_LOCAL_ANSWER;
    s->inUpdatePending = 1;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Received a content update. %s", SUFFIX_(s));
    ZelSessionDescription d;
    if (Translate_(s, jingle, &d))
    {
        // An add only brings in what is missing, a modify merges over what is there, and the
        // remaining action, remove, takes away.
        if (action == kContentAdd_)
            ZelSessionDescriptionAddMissing(&s->remoteDescription, &d);
        else if (action == kContentModify_)
            ZelSessionDescriptionMerge(&s->remoteDescription, &d, s->allocator);
        else
            ZelSessionDescriptionRemove(&s->remoteDescription, &d);
        ZelSessionDescriptionDestruct(&d);
    }
    ZelMutexUnlock(&s->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Calling RemoteUpdated with offer set to TRUE. %s", SUFFIX_(s));
    // Told after the description is updated and the lock left, so the listener can read the new
    // remote description and give its capabilities from inside the call.
    Notify_(s, [&](ZelSignalingSessionListener* l) { l->table->RemoteUpdated(l, &s->iface, ZEL_TRUE); });
}

// Closes our outgoing exchange for an accept and a reject alike, tells the listener which it was,
// and then lets postponed capabilities open the next one.
static void ZelJingleSessionProcessContentAcceptReject(ZelJingleSession* s, ZelBool accept, const ZelSharedPtr* jingle,
                                                       ZelSharedPtr* response)
{
    ZelSessionDescription capabilities;
    ZelMutexLock(&s->lock);
    // An answer to no open update, such as a repeated one, is acknowledged and has no effect.
    if (!s->outUpdatePending)
    {
        ZelMutexUnlock(&s->lock);
        return;
    }
    if (s->outUpdateState != ZEL_JINGLE_UPDATE_WAIT_REMOTE_ACCEPT)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Received accept for re-initiate in an invalid OUT update state (%s). %s",
             ZelJingleSessionUpdateStateName(s->outUpdateState), SUFFIX_(s));
        ZelMutexUnlock(&s->lock);
        Reply_(s, response, kBadRequest_);
        return;
    }
    s->outUpdatePending = 0;
    s->outUpdateState = ZEL_JINGLE_UPDATE_IDLE;
    uint64_t number = 0;
    // Taken after the exchange is marked closed and before the listener runs, so capabilities
    // given from the callback start their own update and outrank the taken ones.
    const ZelBool taken = TakePostponed_(s, &capabilities, &number);
    const ZelVector<ZelSharedPtr>* contents = ZelJingleGetContent(jingle);
    ZelSessionDescription d;
    // An accept may come without contents, in which case the remote description stays as it is.
    // The call to Translate_ stands last so that d exists only inside the block.
    if (accept && contents != NULL && ZelVectorSize(contents) > 0 && Translate_(s, jingle, &d))
    {
        ZelSessionDescriptionMerge(&s->remoteDescription, &d, s->allocator);
        ZelSessionDescriptionDestruct(&d);
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Received accept for re-initiate. %s", SUFFIX_(s));
    ZelMutexUnlock(&s->lock);
    Notify_(s, [&](ZelSignalingSessionListener* l) { l->table->SessionDescription(l, &s->iface, accept); });
    ApplyTaken_(s, taken, &capabilities, number);
}

/* The flagged values of a params element; a pair counts only when both halves are there. */
static void ReadParams_(const ZelSharedPtr* params, ZelViewParameters* p)
{
    // Clears the flags too, so a missing params element means that no value is requested, and
    // values without a flag read as 0.
    memset(p, 0, sizeof *p);
    if (params == NULL)
        return;
    const uint32_t* v;
    const uint32_t* w;
    if ((v = ZelJingleViewParametersGetPreference(params)) != NULL)
        p->flags |= ZEL_VIEW_PREFERENCE, p->preference = *v;
    // A width of 640 without a height sets no flag and leaves both fields at 0, so a reader never
    // gets half a size. The minimum size below follows the same rule.
    if ((v = ZelJingleViewParametersGetWidth(params)) != NULL && (w = ZelJingleViewParametersGetHeight(params)) != NULL)
        p->flags |= ZEL_VIEW_SIZE, p->width = *v, p->height = *w;
    if ((v = ZelJingleViewParametersGetFrameRate(params)) != NULL)
        p->flags |= ZEL_VIEW_FRAMERATE, p->frameRate = *v;
    if ((v = ZelJingleViewParametersGetPixelRate(params)) != NULL)
        p->flags |= ZEL_VIEW_PIXELRATE, p->pixelRate = *v;
    if ((v = ZelJingleViewParametersGetBandwidth(params)) != NULL)
        p->flags |= ZEL_VIEW_BANDWIDTH, p->bandwidth = *v;
    if ((v = ZelJingleViewParametersGetMinWidth(params)) != NULL &&
        (w = ZelJingleViewParametersGetMinHeight(params)) != NULL)
        p->flags |= ZEL_VIEW_MINSIZE, p->minWidth = *v, p->minHeight = *w;
    if ((v = ZelJingleViewParametersGetMinFrameRate(params)) != NULL)
        p->flags |= ZEL_VIEW_MINFRAMERATE, p->minFrameRate = *v;
    if ((v = ZelJingleViewParametersGetMinPixelRate(params)) != NULL)
        p->flags |= ZEL_VIEW_MINPIXELRATE, p->minPixelRate = *v;
    if ((v = ZelJingleViewParametersGetMinBandwidth(params)) != NULL)
        p->flags |= ZEL_VIEW_MINBANDWIDTH, p->minBandwidth = *v;
    if ((v = ZelJingleViewParametersGetTsto(params)) != NULL)
        p->flags |= ZEL_VIEW_TSTO, p->tsto = *v;
}

// Each source in the request leads to its own listener call, in the order received. A session-info
// without a view does nothing.
static void ProcessView_(ZelJingleSession* s, const ZelSharedPtr* jingle)
{
    const ZelSharedPtr* view = ZelJingleGetView(jingle);
    const ZelVector<ZelSharedPtr>* sources = view != NULL ? ZelJingleViewGetSource(view) : NULL;
    for (size_t i = 0; sources != NULL && i < ZelVectorSize(sources); ++i)
    {
        const ZelSharedPtr* source = &sources->begin[i];
        const uint8_t* enable = ZelJingleViewSourceGetEnable(source);
        const ZelString* id = ZelJingleViewSourceGetId(source);
        // An entry without an id or an enable flag is skipped, and the ones after it are still
        // handled.
        if (enable == NULL || id == NULL)
            continue;
        if (*enable)
        {
            ZelViewParameters p = {};
            ReadParams_(ZelJingleViewSourceGetParams(source), &p);
            // The parameters live on this stack frame, so a listener that needs them later has to
            // copy them.
            Notify_(s, [&](ZelSignalingSessionListener* l) { l->table->ShowSourceRequested(l, &s->iface, id, &p); });
        }
        else
            Notify_(s, [&](ZelSignalingSessionListener* l) { l->table->HideSourceRequested(l, &s->iface, id); });
    }
}

// The entry for the peer's requests; takes the lock only inside the handlers. A payload without a
// jingle or an action is left with the response as it came.
void ZelJingleSessionProcessIq(ZelJingleSession* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    const ZelSharedPtr* jingle = ZelXmppIqPayloadGetJingle(ZelXmppIqGetPayload(request));
    const uint32_t* action = jingle != NULL ? ZelJingleGetAction(jingle) : NULL;
    if (action == NULL)
        return;
    const ZelString* from = ZelXmppIqGetFrom(request);
    switch (*action)
    {
    case kSessionInitiate_:
        // The sender is required here because it is logged and serves as the remote name when the
        // peer gives none.
        if (from == NULL)
            Reply_(s, response, kBadRequest_);
        else
            ZelJingleSessionProcessInitiate(s, jingle, from, ZelXmppIqGetTo(request), response);
        break;
    // An accept without a sender falls back to the peer address known from construction.
    case kSessionAccept_: ZelJingleSessionProcessAccept(s, jingle, from != NULL ? from : &s->peerAddress); break;
    case kSessionTerminate_: ZelJingleSessionProcessTerminate(s); break;
    case kSessionInfo_: ProcessView_(s, jingle); break;
    case kContentAdd_:
    case kContentModify_:
    // The three actions share one handler, which gets the action to choose how the contents change
    // the remote description.
    case kContentRemove_: ZelJingleSessionProcessContentAddModifyRemove(s, *action, jingle, response); break;
    case kContentAccept_:
    case kContentReject_:
        ZelJingleSessionProcessContentAcceptReject(s, *action == kContentAccept_, jingle, response);
        break;
    case kSecurityInfo_: Reply_(s, response, kUnexpectedRequest_); break;
    default: break; /* description and transport actions: the empty result */
    }
}
