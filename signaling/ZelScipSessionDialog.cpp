/*
 * Runs one SCIP call with a peer: it sends session commands over an embedded dialog and handles
 * the same kinds when they arrive. The application drives the session through a function table and
 * hears back through its listener, which CallUser_ reaches. The call's state and the update
 * states, one for re-initiates in each direction, share the session lock. Usually a step changes
 * state under the lock, releases it, then sends or calls the listener; the acknowledgement
 * callbacks finish or end the step. An outgoing session offers the capabilities stored before
 * Initiate, while an incoming one needs SetUser before Accept.
 */
#include "signaling/ZelScipSessionDialog.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/Protocol/ZelSignalingSession.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/Scel/Translation/ZelScelTranslation.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipSignalingStack.h"
#include "transport/ZelTransportManager.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelScipSessionDialogGetLogCategory(), __VA_ARGS__)

/* "[local/remote/direction]" and the peer, as the session's log lines name them. */
#define IDS_ "[%d/%d/%s]"
// The argument is evaluated three times, and RemoteId_ takes the refresher's lock. Some log lines
// use this while holding the session lock, so the order is session lock first, refresher lock
// second; taking them the other way round could deadlock.
#define IDS_ARGS_(s) (int)(s)->dialog.localId, (int)RemoteId_(s), Direction_(s)

static void ZelScipSessionProcessRequest_(ZelScipDialog* dialog, const ZelString* from, const ZelSharedPtr* command,
                                          ZelSharedPtr* reply);
// Besides routing requests, the address of this table marks a dialog as belonging to a session:
// GetSession_ compares against it before converting a dialog pointer.
static const ZelScipDialogHandlers kHandlers_ = {ZelScipSessionProcessRequest_};

static ZelBool ZelScipSessionSendCapabilities_(ZelScipSession* s);

/* ---- names ---- */

const char* ZelScipSessionStateName(int32_t state)
{
    // Indexed by the state's number, so the order must follow the ZEL_SCIP_SESSION_ constants.
    // With ten entries, 9 gives "terminated", while -1 and 10 give "?".
    static const char* const names[] = {"idle",   "initiating",        "wait remote accept", "authorizing",
                                        "wait local answer", "wait local accept", "delay accept", "active",
                                        "terminating", "terminated"};
    return state >= 0 && state < (int32_t)ZEL_ARRAY_SIZE(names) ? names[state] : "?";
}

const char* ZelScipSessionUpdateStateName(int32_t state)
{
    // Shared by the incoming and the outgoing update state. The order must follow the
    // ZEL_SCIP_UPDATE_ constants, and a number from 5 upwards gives "?".
    static const char* const names[] = {"idle", "initiating", "wait local answer", "wait local accept",
                                        "wait remote accept"};
    return state >= 0 && state < (int32_t)ZEL_ARRAY_SIZE(names) ? names[state] : "?";
}

// Turns the result code of a refused command into the reason that DoTerminate reports. The named
// codes are tested before the ranges: 403 means a remote reject even though it is also a 4xx code.
static int32_t ZelScipSessionReasonFromResult_(uint32_t result)
{
    switch (result)
    {
    case 403:
        return ZEL_SCIP_REASON_REMOTE_REJECT;
    case 502:
        return ZEL_SCIP_REASON_REMOTE_TERMINATED;
    case 520:
        return ZEL_SCIP_REASON_REMOTE_BUSY;
    case 521:
        return ZEL_SCIP_REASON_GLARE;
    default:
        // The hundreds digit decides the rest: 407 / 100 is 4 and becomes a local error, since the
        // peer objected to what this side sent. 500 and 503 become a remote error, as does 0,
        // which ResultOf_ gives for a reply without a result.
        return result / 100 == 4 ? ZEL_SCIP_REASON_LOCAL_ERROR : ZEL_SCIP_REASON_REMOTE_ERROR;
    }
}

// Counterpart of the mapping above, for the status that the stack's session-initiated call
// returns. Status 2, for example, is sent as 520, and a peer running this code reads 520 as busy.
// Status 5 is sent as 503, which has no case of its own there and arrives as a remote error.
// Status 0 means success and does not come here.
static uint32_t ZelScipSessionResultFromInitiatedStatus_(int32_t status)
{
    switch (status)
    {
    case 1:
        return 403;
    case 2:
        return 520;
    case 3:
        return 521;
    case 4:
        return 502;
    case 5:
        return 503;
    default:
        return 500;
    }
}

/* ---- record ---- */

static ZelScipSession* Of_(ZelSignalingSession* iface)
{
    // The interface is a member of the session, so subtracting its offset gives the record. This
    // holds just for interfaces whose table is kSessionTable_; CreateCmcpMember checks that before
    // it converts.
    return reinterpret_cast<ZelScipSession*>(reinterpret_cast<char*>(iface) - offsetof(ZelScipSession, sessionInterface));
}

static ZelScipSession* OfDialog_(ZelScipDialog* dialog)
{
    return reinterpret_cast<ZelScipSession*>(reinterpret_cast<char*>(dialog) - offsetof(ZelScipSession, dialog));
}

static ZelScipSession* OfRefs_(ZelRefCounted* refs)
{
    return reinterpret_cast<ZelScipSession*>(reinterpret_cast<char*>(refs) - offsetof(ZelScipSession, refCount));
}

static const char* Direction_(const ZelScipSession* s)
{
    return s->incoming ? "incoming" : "outgoing";
}

// The peer's dialog id is guarded by the refresher's lock, not by the session lock, because the
// initiate acknowledgement writes it together with the dialog's tag under that lock.
static uint32_t RemoteId_(ZelScipSession* s)
{
    ZelScipDialogRefresherLock(&s->dialog.refresher);
    const uint32_t id = s->dialog.remoteId;
    ZelScipDialogRefresherUnlock(&s->dialog.refresher);
    return id;
}

// Gives a pointer into the session's own string, which an incoming initiate may reassign. Use it
// at once, as the log lines do, and do not keep it.
static const char* Peer_(const ZelScipSession* s)
{
    return ZelStringCStr(&s->peerId);
}

// A reply without a result reads as 0, which no caller takes for success, since they compare with
// 200.
static uint32_t ResultOf_(const ZelSharedPtr* reply)
{
    const uint32_t* result = ZelScipReplyResultOf(reply);
    return result != NULL ? *result : 0;
}

static void SetResult_(ZelSharedPtr* reply, uint32_t result)
{
    ZelScipReplySetResult(reply, result);
}

/* Runs a call of user slots 0 to 7: only inside the stop guard and with a user set. */
template <typename Call>
static void CallUser_(ZelScipSession* s, Call call)
{
    // Entering fails once the guard has been stopped, and the call is then dropped silently. An
    // event that arrives after ZelScipSessionStop therefore doesn't reach the listener.
    if (!ZelStopGuardEnter(&s->stopGuard))
        return;
    // The lock covers just the read of the pointer, so this function adds no lock of its own
    // around the listener's code, and the listener may call back into the session. The guard, not
    // the lock, spans the call.
    ZelMutexLock(&s->lock);
    ZelSignalingSessionListener* user = s->user;
    ZelMutexUnlock(&s->lock);
    if (user != NULL)
        call(user, user->table);
    ZelStopGuardLeave(&s->stopGuard);
}

// Empties both descriptions when a session ends, while the strings and properties stay readable.
// The caller holds the lock. The flags are reset along with the lists, so that an empty list isn't
// taken for one that was given.
static void ZelScipSessionClearDescriptions_(ZelScipSession* s)
{
    for (ZelSessionDescription* d : {&s->localDescription, &s->remoteDescription})
    {
        ZelVectorClear(&d->sources);
        ZelVectorClear(&d->connections);
        d->hasSources = 0;
        d->hasConnections = 0;
    }
}

/* Every member in reverse order; the record itself stays. */
static void DestructMembers_(ZelScipSession* s)
{
    // Construct builds the dialog, the guard and the lock first, so they go last here. Every
    // member must have been built before this runs; a constructor that fails earlier undoes its
    // own steps instead.
    ZelVectorDestruct(&s->remoteProperties);
    ZelVectorDestruct(&s->localProperties);
    ZelStringDestruct(&s->remoteDisplayText);
    ZelStringDestruct(&s->localDisplayText);
    ZelSessionDescriptionDestruct(&s->remoteDescription);
    ZelSessionDescriptionDestruct(&s->localDescription);
    ZelContactDestruct(&s->remoteContact);
    ZelStringDestruct(&s->peerId);
    ZelStringDestruct(&s->localIdentity);
    ZelScipDialogDestruct(&s->dialog);
    ZelStopGuardDestruct(&s->stopGuard);
    ZelMutexDestruct(&s->lock);
}

// Runs when the last reference goes. The allocator is stored in the record that is about to be
// destroyed, so it is copied out before anything is torn down.
static void ZelScipSessionRelease_(ZelRefCounted* refs)
{
    ZelScipSession* s = OfRefs_(refs);
    ZelAllocator* allocator = s->allocator;
    DestructMembers_(s);
    s->~ZelScipSession();
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
}

/* ---- sending ---- */

/* Wraps a session message in the command choice of its kind and sends it on the dialog. */
static bool Send_(ZelScipSession* s, const ZelSharedPtr* message, int32_t kind, ZelScipDialogResponseCallback callback,
                  void* data)
{
    ZelSharedPtr content;
    ZelSharedPtr* made = NULL;
    // The kind numbers are those ZelScipSessionProcessRequest_ switches on at the receiving end: 1
    // to 6 for the session commands and 13 for a generic command. A new kind needs a case in both
    // places. An unknown number leaves made NULL and nothing is sent.
    switch (kind)
    {
    case 1:
        made = ZelScipCommandContentConstructSessionInitiate(&content, message, s->allocator);
        break;
    case 2:
        made = ZelScipCommandContentConstructSessionAnswer(&content, message, s->allocator);
        break;
    case 3:
        made = ZelScipCommandContentConstructSessionAccept(&content, message, s->allocator);
        break;
    case 4:
        made = ZelScipCommandContentConstructSessionReject(&content, message, s->allocator);
        break;
    case 5:
        made = ZelScipCommandContentConstructSessionTerminate(&content, message, s->allocator);
        break;
    case 6:
        made = ZelScipCommandContentConstructSessionUpdate(&content, message, s->allocator);
        break;
    case 13:
        made = ZelScipCommandContentConstructGenericCommand(&content, message, s->allocator);
        break;
    default:
        break;
    }
    if (made == NULL)
        return false;
    // The wrapper made here is dropped whether or not the send worked; message stays with the
    // caller, who destructs it.
    const bool sent = ZelScipDialogSendCommand(&s->dialog, &content, callback, data) != NULL;
    ZelSharedPtrDestruct(&content);
    return sent;
}

/* The local capabilities, translated from a copy taken under the lock. */
static bool Capabilities_(ZelScipSession* s, ZelSharedPtr* capabilities, uint8_t* focus)
{
    // Copying under the lock and translating afterwards keeps the lock short, and a
    // SetLocalCapabilities on another thread can't change the description halfway through. On
    // failure there is nothing for the caller to destruct.
    ZelSessionDescription copy;
    ZelMutexLock(&s->lock);
    const bool copied = ZelSessionDescriptionConstructCopy(&copy, &s->localDescription) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!copied)
        return false;
    *focus = copy.isFocus;
    const bool ok = ZelScelCapabilitiesConstructFromGeneric(capabilities, &copy, s->allocator) != NULL;
    ZelSessionDescriptionDestruct(&copy);
    return ok;
}

/* The local properties as identity elements, and the display text. */
static bool LocalValues_(ZelScipSession* s, ZelVector<ZelSharedPtr>* identities, ZelString* displayText)
{
    // On success the caller owns both outputs and must destruct them. On failure both are already
    // destructed, so the caller must leave them alone. With no local properties the list comes
    // back empty, and the senders then leave the identity element out.
    ZelVectorConstructDefault(identities, s->allocator);
    ZelMutexLock(&s->lock);
    bool ok = ZelStringConstructCopy(displayText, &s->localDisplayText) != NULL;
    if (ok && ZelVectorSize(&s->localProperties) > 0 &&
        ZelVector_ZelProtocolIdentityAppendSessionProperties(identities, &s->localProperties) == NULL)
    {
        ZelStringDestruct(displayText);
        ok = false;
    }
    ZelMutexUnlock(&s->lock);
    if (!ok)
        ZelVectorDestruct(identities);
    return ok;
}

// The functions below send with these callbacks, whose bodies come later because they in turn call
// DoTerminate and SendCapabilities_.
static void ZelScipSessionOnInitiateAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                        ZelTransaction* transaction, ZelBool timedOut, void* data);
static void ZelScipSessionOnAnswerAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                      ZelTransaction* transaction, ZelBool timedOut, void* data);
static void ZelScipSessionOnAcceptAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                      ZelTransaction* transaction, ZelBool timedOut, void* data);
static void ZelScipSessionOnUpdateAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                      ZelTransaction* transaction, ZelBool timedOut, void* data);
static void ZelScipSessionOnReinitiateAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                          ZelTransaction* transaction, ZelBool timedOut, void* data);
static void ZelScipSessionOnTerminateAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                         ZelTransaction* transaction, ZelBool timedOut, void* data);

/* An initiate or an answer with the current local values; first: the session's first initiate. */
static bool SendOffer_(ZelScipSession* s, int32_t kind, bool first)
{
    // Everything is built from copies before the message is put together, and each early return
    // gives back just what exists at that point. An initiate from here carries capabilities, which
    // lets the peer tell it from a refresh.
    ZelSharedPtr capabilities;
    uint8_t focus = 0;
    if (!Capabilities_(s, &capabilities, &focus))
        return false;
    ZelVector<ZelSharedPtr> identities;
    ZelString displayText;
    if (!LocalValues_(s, &identities, &displayText))
    {
        ZelSharedPtrDestruct(&capabilities);
        return false;
    }
    ZelSharedPtr message;
    bool ok;
    ZelScipDialogResponseCallback callback;
    if (kind == 1)
    {
        ok = ZelScipSessionInitiateConstruct(&message, &displayText, s->allocator) != NULL;
        ok = ok && ZelScipSessionInitiateSetCapabilities(&message, &capabilities) != NULL;
        // The first initiate introduces the session, so it names both ends and states the focus
        // flag even when that is 0. A later one goes to a peer that knows these values, and
        // mentions the focus only when it is set.
        if (ok && first)
        {
            ZelMutexLock(&s->lock);
            ok = ZelScipSessionInitiateSetEndpointId(&message, &s->localIdentity) != NULL &&
                 ZelScipSessionInitiateSetTo(&message, &s->peerId) != NULL;
            ZelMutexUnlock(&s->lock);
            ok = ok && ZelScipSessionInitiateSetFocusFlag(&message, focus) != NULL &&
                 (ZelVectorSize(&identities) == 0 || ZelScipSessionInitiateSetIdentity(&message, &identities) != NULL);
        }
        else if (ok && focus)
            ok = ZelScipSessionInitiateSetFocusFlag(&message, 1) != NULL;
        // The two callbacks differ in what a refusal costs: the first initiate's ends the session,
        // while a re-initiate's just drops the pending update and the call goes on.
        callback = first ? ZelScipSessionOnInitiateAck : ZelScipSessionOnReinitiateAck;
    }
    else
    {
        ok = ZelScipSessionAnswerConstruct(&message, &displayText, s->allocator) != NULL;
        ok = ok && ZelScipSessionAnswerSetCapabilities(&message, &capabilities) != NULL &&
             (!focus || ZelScipSessionAnswerSetFocusFlag(&message, 1) != NULL) &&
             (ZelVectorSize(&identities) == 0 || ZelScipSessionAnswerSetIdentity(&message, &identities) != NULL);
        callback = ZelScipSessionOnAnswerAck;
    }
    const bool built = ok;
    ok = ok && Send_(s, &message, kind, callback, s);
    if (built)
        ZelSharedPtrDestruct(&message);
    ZelStringDestruct(&displayText);
    ZelVectorDestruct(&identities);
    ZelSharedPtrDestruct(&capabilities);
    return ok;
}

// Sends a re-initiate on a running session; the first initiate goes through SendOffer_ directly
// from Initiate. The caller has already set the outgoing update state, since the acknowledgement
// may come before this returns.
ZelBool ZelScipSessionSendInitiate(ZelScipSession* s)
{
    if (!SendOffer_(s, 1, false))
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "Sent an initiate to %s", Peer_(s));
    return ZEL_TRUE;
}

ZelBool ZelScipSessionSendAnswer(ZelScipSession* s)
{
    if (!SendOffer_(s, 2, false))
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "Sent an answer to %s", Peer_(s));
    return ZEL_TRUE;
}

// Tells the peer about new capabilities while the call is still being set up. It carries no
// display text or identity, and unlike a re-initiate it needs no answer or accept: the
// acknowledgement alone completes it.
ZelBool ZelScipSessionSendUpdate(ZelScipSession* s)
{
    ZelSharedPtr capabilities, message;
    uint8_t focus;
    if (!Capabilities_(s, &capabilities, &focus))
        return ZEL_FALSE;
    bool ok = ZelScipSessionUpdateConstruct(&message, s->allocator) != NULL;
    if (ok)
    {
        ok = ZelScipSessionUpdateSetCapabilities(&message, &capabilities) != NULL &&
             Send_(s, &message, 6, ZelScipSessionOnUpdateAck, s);
        ZelSharedPtrDestruct(&message);
    }
    ZelSharedPtrDestruct(&capabilities);
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO, "Sent an update to %s", Peer_(s));
    return ok;
}

/* A sessionAccept naming this side; callback NULL sends without one. */
static bool SendAcceptMessage_(ZelScipSession* s, ZelScipDialogResponseCallback callback)
{
    ZelSharedPtr message;
    if (ZelScipSessionAcceptConstruct(&message, s->allocator) == NULL)
        return false;
    /* Written also when empty: the accept names this side whether or not it has an identity. */
    bool ok = ZelScipSessionAcceptSetEndpointId(&message, &s->dialog.fromTag) != NULL;
    ok = ok && Send_(s, &message, 3, callback, s);
    ZelSharedPtrDestruct(&message);
    return ok;
}

// Returns true even after a failed send, because the failure is dealt with here: the session is
// terminated and the listener hears of it with a connection failure as reason. Callers needn't
// undo their move to the active state.
ZelBool ZelScipSessionSendAccept(ZelScipSession* s)
{
    if (SendAcceptMessage_(s, ZelScipSessionOnAcceptAck))
        LOG_(ZEL_LOGLEVEL_INFO, "Sent an accept to %s", Peer_(s));
    else
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session " IDS_ " towards %s as SendAccept failed", IDS_ARGS_(s), Peer_(s));
        ZelScipSessionDoTerminate(s, ZEL_SCIP_REASON_CONNECTION_FAILURE, ZEL_TRUE);
    }
    return ZEL_TRUE;
}

// For the two messages without content. Kind 4 makes a reject and everything else a terminate, so
// callers must pass 4 or 5 for the body to match the wrapper that Send_ chooses.
static bool SendEmpty_(ZelScipSession* s, int32_t kind, ZelScipDialogResponseCallback callback)
{
    ZelSharedPtr message;
    ZelSharedPtr* made = kind == 4 ? ZelScipSessionRejectConstruct(&message, s->allocator)
                                   : ZelScipSessionTerminateConstruct(&message, s->allocator);
    if (made == NULL)
        return false;
    const bool ok = Send_(s, &message, kind, callback, s);
    ZelSharedPtrDestruct(&message);
    return ok;
}

// Prepares the command that the dialog's refresher repeats: an initiate without capabilities. That
// absence is what counts, because ProcessInitiate reads such an initiate as a sign of life and
// leaves the session as it is. It is built once, during construction, so a display text set later
// doesn't show up in it.
static ZelBool ZelScipSessionStoreRefreshRequest_(ZelScipSession* s)
{
    ZelSharedPtr message, content;
    if (ZelScipSessionInitiateConstruct(&message, &s->localDisplayText, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool stored = ZEL_FALSE;
    if (ZelScipCommandContentConstructSessionInitiate(&content, &message, s->allocator) != NULL)
    {
        stored = ZelScipDialogSetRefreshRequest(&s->dialog, &content);
        ZelSharedPtrDestruct(&content);
    }
    ZelSharedPtrDestruct(&message);
    return stored;
}

static void ZelScipSessionRefreshCallback_(ZelScipDialog* dialog)
{
    ZelScipSession* s = OfDialog_(dialog);
    ZelMutexLock(&s->lock);
    ZelSignalingSessionListener* user = s->user;
    ZelMutexUnlock(&s->lock);
    // SessionAlive may be left out of a listener's table, so it is tested here, as is
    // GetSessionTimeout in SetRefresh_. The other events are called without such a test and must
    // be filled in.
    if (user != NULL && user->table->SessionAlive != NULL)
        user->table->SessionAlive(user, &s->sessionInterface);
}

/* The refresher's callback and the user's duration. */
static void SetRefresh_(ZelScipSession* s, ZelSignalingSessionListener* user)
{
    // The listener is asked before the refresher's lock is taken, so its code doesn't run under
    // that lock. A listener without this slot gives a duration of 0.
    int64_t duration = user->table->GetSessionTimeout != NULL
                           ? user->table->GetSessionTimeout(user, &s->sessionInterface)
                           : 0;
    ZelScipDialogRefresherLock(&s->dialog.refresher);
    ZelScipDialogSetRefresh(&s->dialog, ZelScipSessionRefreshCallback_, duration);
    ZelScipDialogRefresherUnlock(&s->dialog.refresher);
}

/* ---- ending ---- */

void ZelScipSessionDoTerminate(ZelScipSession* s, int32_t reason, ZelBool report)
{
    ZelMutexLock(&s->lock);
    // The first caller to get here wins. Several paths can end a session at nearly the same time,
    // such as a failed send and a terminate from the peer, and setting the final state under the
    // lock makes the later ones return before they report or remove anything.
    if (s->state == ZEL_SCIP_SESSION_TERMINATED)
    {
        ZelMutexUnlock(&s->lock);
        return;
    }
    const int32_t previous = s->state;
    s->state = ZEL_SCIP_SESSION_TERMINATED;
    ZelScipSessionClearDescriptions_(s);
    ZelMutexUnlock(&s->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Terminating session " IDS_ " towards %s for the reason %s, %s to SDK [%s]", IDS_ARGS_(s),
         Peer_(s), ZelSignalingSessionTerminationReasonGetName(reason), report ? "reporting" : "not reporting",
         previous == ZEL_SCIP_SESSION_TERMINATING ? "terminate completed" : "terminated");
    if (report)
        CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
            // The earlier state decides which event the listener sees. If it asked for the end
            // itself, it gets SessionStopped; if the end came from elsewhere, it gets
            // SessionTerminated with the reason. Callers pass report as false when the listener
            // has already been told or learns it from a return value.
            if (previous == ZEL_SCIP_SESSION_TERMINATING)
                t->SessionStopped(u, &s->sessionInterface);
            else
                t->SessionTerminated(u, &s->sessionInterface, reason);
        });
    ZelScipDialogStopRefresher(&s->dialog);
    ZelScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

/* ---- responses ---- */

/* The peer's dialog id from a reply's header, when it carries one. */
static bool ReplyRemoteId_(const ZelSharedPtr* reply, uint32_t* id)
{
    // The id lies five records deep in the reply, and a missing level makes the next pointer NULL,
    // so the chain falls through to the final test. The id counts just when its presence bit is
    // set and it isn't 0.
    const ZelScipReplyBody* body = ZelScipRecordOf<ZelScipReplyBody>(reply);
    const auto* info = body != NULL ? ZelScipRecordOf<ZelProtocolHeaderInfoBody>(&body->base) : NULL;
    const auto* content = info != NULL ? static_cast<const ZelProtocolHeaderInfoContentBody*>(info->content.object)
                                       : NULL;
    const auto* dialogId = content != NULL ? static_cast<const ZelProtocolDialogIdBody*>(content->dialogId.object)
                                           : NULL;
    const auto* ids = dialogId != NULL ? static_cast<const ZelProtocolDialogIdContentBody*>(dialogId->content.object)
                                       : NULL;
    if (ids == NULL || (ids->presence & 1u) == 0 || ids->remote == 0)
        return false;
    *id = ids->remote;
    return true;
}

// Completes or ends the first initiate. Success leaves the state at initiating, since the peer has
// merely received the command; its answer, which arrives as a request of its own, moves the
// session on. The other outcomes fall through to DoTerminate at the end.
static void ZelScipSessionOnInitiateAck(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString* from,
                                        ZelTransaction*, ZelBool timedOut, void* data)
{
    ZelScipSession* s = static_cast<ZelScipSession*>(data);
    int32_t reason;
    ZelBool report = ZEL_TRUE;
    ZelMutexLock(&s->lock);
    // Terminate on an initiating session sends nothing and sets this flag. The acknowledgement and
    // the peer's answer both look for it, and whichever comes first clears it under the lock, so
    // that the two don't both carry out the deferred end.
    const bool deferred = s->terminateDeferred && s->state == ZEL_SCIP_SESSION_TERMINATING;
    if (deferred)
        s->terminateDeferred = 0;
    ZelMutexUnlock(&s->lock);
    if (deferred)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Processing a deferred Terminate upon receiving initiate-ack for session " IDS_ " from %s",
             IDS_ARGS_(s), Peer_(s));
        // SessionStopped is delivered here, and report is then turned off. Otherwise DoTerminate,
        // which finds the state at terminating, would send the same event a second time.
        CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
            t->SessionStopped(u, &s->sessionInterface);
        });
        reason = ZEL_SCIP_REASON_CONNECTION_FAILURE;
        report = ZEL_FALSE;
    }
    else if (reply == NULL)
        reason = timedOut ? ZEL_SCIP_REASON_NO_RESPONSE : ZEL_SCIP_REASON_PROTOCOL_VIOLATION;
    else if (ResultOf_(reply) == 200)
    {
        uint32_t remoteId;
        // Without the peer's dialog id later commands couldn't name its dialog, so a 200 that
        // lacks one is treated as a protocol violation. The refresher is started after the id is
        // stored, since its requests go out on the same dialog.
        if (ReplyRemoteId_(reply, &remoteId))
        {
            ZelScipDialogRefresherLock(&s->dialog.refresher);
            s->dialog.remoteId = remoteId;
            if (from != NULL)
                ZelStringAssign(&s->dialog.toTag, from);
            ZelScipDialogRefresherUnlock(&s->dialog.refresher);
            ZelScipDialogStartRefresher(&s->dialog);
            LOG_(ZEL_LOGLEVEL_INFO, "Received an initiate-ack for session " IDS_ " from %s", IDS_ARGS_(s), Peer_(s));
            return;
        }
        reason = ZEL_SCIP_REASON_PROTOCOL_VIOLATION;
    }
    else
    {
        reason = ZelScipSessionReasonFromResult_(ResultOf_(reply));
        LOG_(ZEL_LOGLEVEL_INFO, "Received an initiate-nack for session " IDS_ " from %s", IDS_ARGS_(s), Peer_(s));
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session " IDS_ " towards %s on initiate nack", IDS_ARGS_(s), Peer_(s));
    ZelScipSessionDoTerminate(s, reason, report);
}

// An answer that isn't acknowledged with 200 ends a session still being set up. The pending flag
// for incoming updates tells the two kinds of answer apart, as both are sent with this callback.
static void ZelScipSessionOnAnswerAck(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*,
                                      ZelBool timedOut, void* data)
{
    ZelScipSession* s = static_cast<ZelScipSession*>(data);
    ZelMutexLock(&s->lock);
    const bool reinitiate = s->inUpdatePending != 0;
    ZelMutexUnlock(&s->lock);
    /* The answer to the peer's re-initiate ends nothing when it fails. */
    if (reinitiate || (reply != NULL && ResultOf_(reply) == 200))
        return;
    const int32_t reason = reply == NULL ? (timedOut ? ZEL_SCIP_REASON_NO_RESPONSE : ZEL_SCIP_REASON_PROTOCOL_VIOLATION)
                                         : ZelScipSessionReasonFromResult_(ResultOf_(reply));
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session " IDS_ " towards %s on answer nack", IDS_ARGS_(s), Peer_(s));
    ZelScipSessionDoTerminate(s, reason, ZEL_TRUE);
}

// The session became active before the accept went out, so success needs no further step. A
// refusal or silence has to take it down again: a result of 407, for instance, ends it with a
// local error.
static void ZelScipSessionOnAcceptAck(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*,
                                      ZelBool timedOut, void* data)
{
    ZelScipSession* s = static_cast<ZelScipSession*>(data);
    int32_t reason;
    if (reply != NULL && ResultOf_(reply) == 200)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received an accept-ack from %s", Peer_(s));
        return;
    }
    if (reply != NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received an accept-nack from %s", Peer_(s));
        reason = ZelScipSessionReasonFromResult_(ResultOf_(reply));
    }
    else
        reason = timedOut ? ZEL_SCIP_REASON_NO_RESPONSE : ZEL_SCIP_REASON_PROTOCOL_VIOLATION;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session " IDS_ " towards %s on accept nack", IDS_ARGS_(s), Peer_(s));
    ZelScipSessionDoTerminate(s, reason, ZEL_TRUE);
}

static void ZelScipSessionOnUpdateAck(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*,
                                      ZelBool, void* data)
{
    ZelScipSession* s = static_cast<ZelScipSession*>(data);
    ZelMutexLock(&s->lock);
    // The update may have been settled already, for example by a failed send that cleared the
    // flag. A late acknowledgement must not touch an update that is no longer pending.
    if (!s->outUpdatePending)
    {
        ZelMutexUnlock(&s->lock);
        return;
    }
    // Cleared before SendCapabilities_ runs below. In an active session that function would
    // otherwise see an update still pending and just postpone the new one.
    s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
    s->outUpdatePending = 0;
    if (reply == NULL)
        LOG_(ZEL_LOGLEVEL_INFO, "No response to Update for %s", Peer_(s));
    else if (ResultOf_(reply) != 200)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Update-ack failed. Do reinit for %s", Peer_(s));
        ZelMutexUnlock(&s->lock);
        // The peer refused the update, often because its session had moved on. The capabilities
        // are offered again in the form that suits the present state: a re-initiate when the
        // session is active by now, another update when it is still waiting for an accept.
        ZelScipSessionSendCapabilities_(s);
        return;
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received an update-ack from %s", Peer_(s));
        /* Still under the session lock, which this thread may take again. */
        CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
            LOG_(ZEL_LOGLEVEL_INFO, "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck", Peer_(s));
            t->RemoteUpdated(u, &s->sessionInterface, ZEL_FALSE);
        });
    }
    ZelMutexUnlock(&s->lock);
}

// Handles failure and nothing else. With a 200 the update stays pending in the initiating state,
// because the peer's answer and accept are still to come. On failure the flag is cleared, so that
// the next SetLocalCapabilities starts a new re-initiate and isn't postponed.
static void ZelScipSessionOnReinitiateAck(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*,
                                          ZelTransaction*, ZelBool, void* data)
{
    ZelScipSession* s = static_cast<ZelScipSession*>(data);
    ZelMutexLock(&s->lock);
    if (s->outUpdatePending && (reply == NULL || ResultOf_(reply) != 200))
    {
        s->outUpdatePending = 0;
        s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
        if (reply == NULL)
            LOG_(ZEL_LOGLEVEL_INFO, "No response received for re-initiate from %s", Peer_(s));
        else
            LOG_(ZEL_LOGLEVEL_INFO, "Received a re-initiate-ack from %s", Peer_(s));
    }
    ZelMutexUnlock(&s->lock);
}

// The reply isn't looked at: a success, a refusal and a timeout all end the session, as there is
// nothing left to negotiate.
static void ZelScipSessionOnTerminateAck(ZelScipDialog*, const ZelSharedPtr*, const ZelString*, ZelTransaction*,
                                         ZelBool, void* data)
{
    ZelScipSession* s = static_cast<ZelScipSession*>(data);
    ZelMutexLock(&s->lock);
    const int32_t previous = s->state;
    s->state = ZEL_SCIP_SESSION_TERMINATED;
    ZelScipSessionClearDescriptions_(s);
    ZelMutexUnlock(&s->lock);
    // If the state wasn't terminating, then Stop or DoTerminate has finished the session in the
    // meantime and has already removed the dialog. Going on would report and remove it twice.
    if (previous != ZEL_SCIP_SESSION_TERMINATING)
        return;
    CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
        t->SessionStopped(u, &s->sessionInterface);
    });
    ZelScipDialogStopRefresher(&s->dialog);
    ZelScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    LOG_(ZEL_LOGLEVEL_INFO, "Received a terminate-ack for session " IDS_ " from %s", IDS_ARGS_(s), Peer_(s));
}

// Holds the caller's callback while a generic command is under way. Once the send has succeeded it
// belongs to the response handler, which frees it; when the send fails, the sender frees it.
typedef struct GenericCommandCompletion_
{
    ZelScipSession* session;
    ZelSignalingSessionCommandCallback callback;
    void* data;
} GenericCommandCompletion_;

static void ZelScipSessionGenericCommandResponse_(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*,
                                                  ZelTransaction*, ZelBool, void* data)
{
    GenericCommandCompletion_* c = static_cast<GenericCommandCompletion_*>(data);
    ZelScipSession* s = c->session;
    const ZelBool success = reply != NULL && ResultOf_(reply) == 200 ? ZEL_TRUE : ZEL_FALSE;
    if (c->callback != NULL)
        c->callback(&s->sessionInterface, c->data, success);
    // Freed after the callback returns, since the arguments passed to it are read from here. The
    // allocator is the session's, the same one that made the record.
    ZelAllocatorDeallocate(s->allocator, c, sizeof *c);
}

// Like the completion above, but for tunnel packets. It carries its allocator along, so
// CarrierResponse_ can free it without going through the session.
typedef struct CarrierCompletion_
{
    ZelAllocator* allocator;
    ZelCmcpCarrierCompletion completion;
    void* context;
} CarrierCompletion_;

static void CarrierResponse_(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*, ZelBool,
                             void* data)
{
    CarrierCompletion_* c = static_cast<CarrierCompletion_*>(data);
    c->completion(c->context, reply != NULL && ResultOf_(reply) == 200 ? ZEL_TRUE : ZEL_FALSE);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

/* ---- new local capabilities ---- */

static ZelBool ZelScipSessionSendCapabilities_(ZelScipSession* s)
{
    // Decides under the lock what the present state calls for, moves the state, and then sends
    // after unlocking. The senders read the stored description themselves, so the newest one goes
    // out. A false result means that the state had no use for it; a failed send still returns
    // true.
    bool reinitiate = false, answer = false, update = false, accept = false;
    ZelMutexLock(&s->lock);
    switch (s->state)
    {
    case ZEL_SCIP_SESSION_ACTIVE:
        // The peer's re-initiate comes first: these capabilities are the answer it waits for, so
        // they don't start a re-initiate of this side's own. AcceptUpdate must follow to finish
        // the exchange.
        if (s->inUpdatePending && s->inUpdateState == ZEL_SCIP_UPDATE_WAIT_LOCAL_ANSWER)
        {
            s->inUpdateState = ZEL_SCIP_UPDATE_WAIT_LOCAL_ACCEPT;
            answer = true;
            LOG_(ZEL_LOGLEVEL_DEBUG, "Incoming re-initiate pending; Sending an answer to %s", Peer_(s));
        }
        else if (s->outUpdatePending)
        {
            // One flag is enough for many calls. If capabilities are set three times while a
            // re-initiate is pending, the accept that closes it triggers one more re-initiate, and
            // that one carries the third and latest description.
            s->reinitiatePostponed = 1;
            LOG_(ZEL_LOGLEVEL_DEBUG,
                 "SetLocalCapabilities called while outgoing update pending;Postponing re-initiate towards %s",
                 Peer_(s));
        }
        else
        {
            s->outUpdateState = ZEL_SCIP_UPDATE_INITIATING;
            s->outUpdatePending = 1;
            reinitiate = true;
            LOG_(ZEL_LOGLEVEL_DEBUG,
                 "SetLocalCapabilities called while no outgoing update pending;Starting a new re-initiate to %s",
                 Peer_(s));
        }
        break;
    case ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT:
    case ZEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT:
        // The state stays idle although the flag is set, and this combination marks an update
        // during setup. ProcessAccept relies on it to tell the accept of the original initiate
        // from the accept of a re-initiate.
        s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
        s->outUpdatePending = 1;
        update = true;
        LOG_(ZEL_LOGLEVEL_DEBUG, "SetLocalCapabilities called while session was being setup;Sending an update to %s",
             Peer_(s));
        break;
    case ZEL_SCIP_SESSION_AUTHORIZING:
    case ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER:
        // The local answer leaves now, so what remains is the local accept. Being moved on already
        // during authorizing is fine: ProcessInitiate looks at the state again after its callback
        // and leaves this one untouched.
        s->state = ZEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT;
        answer = true;
        break;
    case ZEL_SCIP_SESSION_DELAY_ACCEPT:
        // The user accepted before giving capabilities. Both messages are due now, and the answer
        // must go first, because the peer takes an accept just after it has seen an answer.
        s->state = ZEL_SCIP_SESSION_ACTIVE;
        answer = accept = true;
        break;
    default:
        LOG_(ZEL_LOGLEVEL_DEBUG, "SetLocalCapabilities called in an invalid state (%s);No action to %s",
             ZelScipSessionStateName(s->state), Peer_(s));
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&s->lock);
    bool ok = true;
    if (reinitiate)
        ok = ZelScipSessionSendInitiate(s);
    if (ok && answer)
        ok = ZelScipSessionSendAnswer(s);
    if (ok && update)
        ok = ZelScipSessionSendUpdate(s);
    if (ok && accept)
        ok = ZelScipSessionSendAccept(s);
    if (!ok)
    {
        // A step that couldn't be sent must not stay pending, or later capability changes would be
        // postponed with no accept to release them.
        ZelMutexLock(&s->lock);
        if (s->outUpdateState == ZEL_SCIP_UPDATE_INITIATING)
            s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
        s->outUpdatePending = 0;
        ZelMutexUnlock(&s->lock);
    }
    return ZEL_TRUE;
}

/* ---- the session table ---- */

static ZelBool ZelScipSessionGetId(ZelSignalingSession* iface, ZelString* id, ZelBool local)
{
    ZelScipSession* s = Of_(iface);
    // Written as a decimal number. The local id needs no lock here, while the remote one goes
    // through RemoteId_ and reads 0 or whatever the dialog holds until the initiate has been
    // acknowledged.
    return ZelStringAssignFormatted(id, "%u", local ? s->dialog.localId : RemoteId_(s)) != NULL;
}

// Stores first and sends second. Before Initiate the state is idle, so this returns false, yet the
// description is kept and the first initiate offers it.
static ZelBool ZelScipSessionSetLocalCapabilities(ZelSignalingSession* iface, const ZelSessionDescription* description)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = ZelSessionDescriptionAssign(&s->localDescription, description) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok ? ZelScipSessionSendCapabilities_(s) : ZEL_FALSE;
}

// Nothing is sent. The text goes out with the next initiate, answer or show command, each of which
// copies it at that time.
static ZelBool ZelScipSessionSetLocalDisplayText(ZelSignalingSession* iface, const char* text)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = ZelStringAssignCStr(&s->localDisplayText, text) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool ZelScipSessionSetLocalProperties(ZelSignalingSession* iface,
                                                const ZelVector<ZelSessionProperty>* properties)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = ZelVectorAssign(&s->localProperties, properties) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Gives a pointer into the session, built from the peer id during construction. It is valid as
// long as the caller keeps a reference to the session.
static const ZelContact* ZelScipSessionGetRemoteContact(ZelSignalingSession* iface)
{
    return &Of_(iface)->remoteContact;
}

// Copied out under the lock, because an incoming initiate may replace the peer id with the
// endpoint id it carries.
static ZelBool ZelScipSessionGetPeerId(ZelSignalingSession* iface, ZelString* out)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = ZelStringAssign(out, &s->peerId) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Parsed into a local first, so that out keeps its old value when the peer's address can't be
// parsed.
static ZelBool ZelScipSessionGetPeerUri(ZelSignalingSession* iface, ZelUri* out)
{
    ZelScipSession* s = Of_(iface);
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, ZelRemoteEntityGetUri(s->dialog.remote), s->allocator) == NULL)
        return ZEL_FALSE;
    const bool ok = ZelUriAssign(out, &uri) != NULL;
    ZelUriDestruct(&uri);
    return ok;
}

/* Whether the peer's values are known in this state. */
static bool RemoteKnown_(const ZelScipSession* s)
{
    // The caller holds the lock. An outgoing session learns the peer's values from the answer, and
    // an incoming one from the initiate, which is also what takes them out of these two states.
    return s->state != ZEL_SCIP_SESSION_IDLE && s->state != ZEL_SCIP_SESSION_INITIATING;
}

static ZelBool ZelScipSessionGetRemoteDescription(ZelSignalingSession* iface, ZelSessionDescription* out)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    // A terminated session is refused because its descriptions have been emptied. The display text
    // and the properties aren't cleared at the end, so their getters have no such test.
    const bool ok = RemoteKnown_(s) && s->state != ZEL_SCIP_SESSION_TERMINATED &&
                    ZelSessionDescriptionAssign(out, &s->remoteDescription) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool ZelScipSessionGetRemoteDisplayText(ZelSignalingSession* iface, ZelString* out)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = RemoteKnown_(s) && ZelStringAssign(out, &s->remoteDisplayText) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool ZelScipSessionGetRemoteProperties(ZelSignalingSession* iface, ZelVector<ZelSessionProperty>* out)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = RemoteKnown_(s) && ZelVectorAssign(out, &s->remoteProperties) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

/* Whether the first remote property of that name has the given value. */
static ZelBool ZelScipSessionHasRemoteProperty(ZelSignalingSession* iface, const char* name, ZelString* value)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const ZelString* found = RemoteKnown_(s) && name != NULL && value != NULL
                                 ? ZelVector_ZelSessionPropertyFindCStr(&s->remoteProperties, name)
                                 : NULL;
    const bool has = found != NULL && ZelStringCompare(found, value) == 0;
    ZelMutexUnlock(&s->lock);
    return has;
}

static ZelBool ZelScipSessionInitiate_(ZelSignalingSession* iface, ZelSignalingSessionListener* user)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    // A session can be initiated once: nothing brings it back to idle. The user is required
    // because it supplies the refresh duration and receives the outcome.
    if (s->state != ZEL_SCIP_SESSION_IDLE || user == NULL)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Initiate() called in an invalid state (%s);No action for session " IDS_ " towards %s",
             ZelScipSessionStateName(s->state), IDS_ARGS_(s), Peer_(s));
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    // State and user are in place before the send, since the acknowledgement or the answer may be
    // handled on another thread before SendOffer_ returns. An answer that found the state still
    // idle would be refused.
    s->state = ZEL_SCIP_SESSION_INITIATING;
    s->user = user;
    // Cleared before the initiate goes out: its acknowledgement may be handled on the transaction thread
    // (which names the direction in its log lines) before the send returns here.
    s->incoming = 0;
    ZelMutexUnlock(&s->lock);
    SetRefresh_(s, user);
    if (!SendOffer_(s, 1, true))
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session " IDS_ " towards %s on SendInitiate failed", IDS_ARGS_(s), Peer_(s));
        // The listener isn't told, because the false result already says so. The session has ended
        // and can't be initiated again.
        ZelScipSessionDoTerminate(s, ZEL_SCIP_REASON_NO_RESPONSE, ZEL_FALSE);
        return ZEL_FALSE;
    }
    ZEL_TEST_HOOK("InitiateSent");
    LOG_(ZEL_LOGLEVEL_INFO, "Sending a new initiate for session " IDS_ " to %s", IDS_ARGS_(s), Peer_(s));
    return ZEL_TRUE;
}

// Accepts a listener just while an incoming initiate is being authorized, that is, inside the
// stack's session-initiated call. It has to come before SetLocalCapabilities, which moves the
// state on, and before Accept, which needs a listener.
static ZelBool ZelScipSessionSetUser(ZelSignalingSession* iface, ZelSignalingSessionListener* user)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const bool ok = s->state == ZEL_SCIP_SESSION_AUTHORIZING;
    if (ok)
        s->user = user;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// The order in which the user calls Accept and SetLocalCapabilities decides the path. After
// capabilities, the state is waiting for the local accept and the message leaves at once. Before
// them, the state becomes delay accept, and the message is sent later by SendCapabilities_ or at
// the end of ProcessInitiate.
static ZelBool ZelScipSessionAccept_(ZelSignalingSession* iface)
{
    ZelScipSession* s = Of_(iface);
    bool sendAccept = false;
    ZelMutexLock(&s->lock);
    ZelSignalingSessionListener* user = s->user;
    /* The refresh duration comes from the user: without one there is nothing to accept for. */
    if (user == NULL)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    if (s->state == ZEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT)
    {
        s->state = ZEL_SCIP_SESSION_ACTIVE;
        sendAccept = true;
    }
    else if (s->state == ZEL_SCIP_SESSION_AUTHORIZING)
        s->state = ZEL_SCIP_SESSION_DELAY_ACCEPT;
    else
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&s->lock);
    if (sendAccept)
        ZelScipSessionSendAccept(s);
    SetRefresh_(s, user);
    ZelScipDialogStartRefresher(&s->dialog);
    return ZEL_TRUE;
}

static ZelBool ZelScipSessionTerminate_(ZelSignalingSession* iface)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    // The peer's dialog id isn't known yet, so a terminate can't be addressed. The wish is
    // recorded, and the acknowledgement or the answer carries it out. True therefore means that
    // the end has been requested; SessionStopped tells when it has happened.
    if (state == ZEL_SCIP_SESSION_INITIATING)
    {
        s->terminateDeferred = 1;
        s->state = ZEL_SCIP_SESSION_TERMINATING;
        LOG_(ZEL_LOGLEVEL_INFO, "Set state to terminating (%s)", Peer_(s));
        ZelMutexUnlock(&s->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "Terminate() deferred for session " IDS_ " towards %s", IDS_ARGS_(s), Peer_(s));
        return ZEL_TRUE;
    }
    // A range test, so the numeric order of the states matters: from waiting for the remote accept
    // up to active, there is a call that the peer must be told about. Below it nothing was sent,
    // and above it the end is already under way.
    if (state < ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT || state > ZEL_SCIP_SESSION_ACTIVE)
    {
        ZelMutexUnlock(&s->lock);
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminate() called for session " IDS_ " towards %s in invalid state (%s)", IDS_ARGS_(s),
             Peer_(s), ZelScipSessionStateName(state));
        return ZEL_FALSE;
    }
    s->state = ZEL_SCIP_SESSION_TERMINATING;
    LOG_(ZEL_LOGLEVEL_INFO, "Set state to terminating (%s)", Peer_(s));
    ZelMutexUnlock(&s->lock);
    if (SendEmpty_(s, 5, ZelScipSessionOnTerminateAck))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Sent a terminate for session " IDS_ " to %s", IDS_ARGS_(s), Peer_(s));
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "Failed to send terminate to %s in invalid state (%s)", Peer_(s),
         ZelScipSessionStateName(ZEL_SCIP_SESSION_TERMINATING));
    // No acknowledgement will come for a terminate that didn't go out, so the session is finished
    // here. The listener gets no event, and the false result stands in for it.
    ZelScipSessionDoTerminate(s, ZEL_SCIP_REASON_TERMINATE_COMPLETED, ZEL_FALSE);
    return ZEL_FALSE;
}

// Ends the session on this side alone: the peer gets no message and the listener no event. Calling
// it again returns true and does nothing more.
ZelBool ZelScipSessionStop(ZelSignalingSession* iface)
{
    ZelScipSession* s = Of_(iface);
    // The guard is stopped before the user pointer is cleared and before the lock is taken.
    // Listener calls take the lock for a moment inside the guard, so stopping the guard with the
    // lock held could leave the two waiting for each other.
    ZelStopGuardStop(&s->stopGuard);
    ZelMutexLock(&s->lock);
    const int32_t previous = s->state;
    s->state = ZEL_SCIP_SESSION_TERMINATED;
    ZelScipSessionClearDescriptions_(s);
    s->user = NULL;
    ZelMutexUnlock(&s->lock);
    if (previous == ZEL_SCIP_SESSION_TERMINATED)
        return ZEL_TRUE;
    ZelScipDialogStopRefresher(&s->dialog);
    ZelScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    LOG_(ZEL_LOGLEVEL_INFO, "Stopped the session towards %s", Peer_(s));
    return ZEL_TRUE;
}

// Closes the peer's re-initiate with an accept or a reject. It is valid once the local answer has
// been sent, since SendCapabilities_ then sets the state tested here; calling it straight after
// RemoteUpdated gives false.
static ZelBool ZelScipSessionAcceptUpdate(ZelSignalingSession* iface, ZelBool accept)
{
    ZelScipSession* s = Of_(iface);
    ZelMutexLock(&s->lock);
    if (!s->inUpdatePending || s->inUpdateState != ZEL_SCIP_UPDATE_WAIT_LOCAL_ACCEPT)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    const bool postponed = s->reinitiatePostponed != 0;
    s->inUpdateState = ZEL_SCIP_UPDATE_IDLE;
    s->inUpdatePending = 0;
    s->reinitiatePostponed = 0;
    ZelMutexUnlock(&s->lock);
    // No callback is passed, so nothing here depends on the acknowledgement: the update counts as
    // settled once the message has left.
    const bool sent = accept ? SendAcceptMessage_(s, NULL) : SendEmpty_(s, 4, NULL);
    if (sent)
        LOG_(ZEL_LOGLEVEL_INFO, accept ? "Accepting the re-initiate towards %s" : "Rejecting the re-initiate towards %s",
             Peer_(s));
    if (postponed)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Doing the postponed re-initiate towards %s", Peer_(s));
        // Runs after the reply to the peer's re-initiate, so the two exchanges don't mix. If an
        // outgoing update is still pending, SendCapabilities_ sets the flag again and the request
        // isn't lost.
        ZelScipSessionSendCapabilities_(s);
    }
    return sent;
}

/* The leading decimal digits of a source id, 0 when it has none. */
static uint32_t SourceNumber_(const ZelString* id)
{
    uint64_t n = 0;
    // Stops at the first character that isn't a digit, so "12ab" gives 12 and "ab" gives 0. The
    // bound is tested after each digit, which keeps n far below the 64-bit limit: "4294967296"
    // exceeds it at the last digit and gives 4294967295.
    for (const char* p = id != NULL ? ZelStringCStr(id) : ""; *p >= '0' && *p <= '9'; ++p)
    {
        n = n * 10 + (uint64_t)(*p - '0');
        if (n > 0xffffffffu)
            return 0xffffffffu;
    }
    return (uint32_t)n;
}

// Asks the peer to start or stop sending one source. The request travels as an initiate whose
// capabilities hold nothing but a receive source, and ProcessInitiate at the other end knows it by
// that. It has no callback and leaves the update state alone, so it can go out during a
// re-initiate.
static ZelBool ZelScipSessionShowHideSource(ZelScipSession* s, const ZelString* sourceId,
                                            const ZelShowParameters* parameters, bool hide)
{
    ZelString displayText;
    ZelMutexLock(&s->lock);
    // The copy is made just in the active state, because && stops before it otherwise. That is why
    // the early return has no string to destruct.
    const bool active = s->state == ZEL_SCIP_SESSION_ACTIVE &&
                        ZelStringConstructCopy(&displayText, &s->localDisplayText) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!active)
        return ZEL_FALSE;
    ZelSharedPtr source, capabilities, message;
    bool ok = ZelScelReceiveSourceConstruct(&source, SourceNumber_(sourceId), s->allocator) != NULL;
    if (ok)
    {
        // Hiding is an explicit 0. Showing leaves the enabled element out, which ProcessShow reads
        // as enabled, and adds parameters just when at least one is present.
        if (hide)
            ok = ZelScelReceiveSourceSetEnabled(&source, 0) != NULL;
        else if (parameters != NULL && parameters->presence != 0)
        {
            ZelSharedPtr params;
            ok = ZelProtocolShowParametersConstructFromShowParameters(&params, parameters, s->allocator) != NULL;
            if (ok)
            {
                ok = ZelScelReceiveSourceSetParams(&source, &params) != NULL;
                ZelSharedPtrDestruct(&params);
            }
        }
        ZelVector<ZelSharedPtr> list;
        ZelVectorConstructDefault(&list, s->allocator);
        ok = ok && ZelVectorPushBack(&list, &source) && ZelScelCapabilitiesConstruct(&capabilities, s->allocator) != NULL;
        if (ok)
        {
            ok = ZelScelCapabilitiesSetReceiveSources(&capabilities, &list) != NULL;
            if (ok && ZelScipSessionInitiateConstruct(&message, &displayText, s->allocator) != NULL)
            {
                ok = ZelScipSessionInitiateSetCapabilities(&message, &capabilities) != NULL &&
                     Send_(s, &message, 1, NULL, NULL);
                ZelSharedPtrDestruct(&message);
            }
            else
                ok = false;
            ZelSharedPtrDestruct(&capabilities);
        }
        ZelVectorDestruct(&list);
        // The list and the capabilities are released before the source here, and each was built
        // from the one below it; the source is destructed on the failure paths too, as it exists
        // whenever this block is entered.
        ZelSharedPtrDestruct(&source);
    }
    ZelStringDestruct(&displayText);
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO, "Sent a show command to %s", Peer_(s));
    return ok;
}

static ZelBool ZelScipSessionShow(ZelSignalingSession* iface, const ZelString* sourceId,
                                  const ZelViewParameters* parameters)
{
    ZelShowParameters show;
    // The converted parameters live on this function's stack, which is enough because the message
    // is built and sent before the call returns.
    return ZelScipSessionShowHideSource(
        Of_(iface), sourceId, ZelShowParametersConstructFromViewParameters(&show, parameters), false);
}

static ZelBool ZelScipSessionHide(ZelSignalingSession* iface, const ZelString* sourceId)
{
    return ZelScipSessionShowHideSource(Of_(iface), sourceId, NULL, true);
}

// A snapshot of the state, taken without holding the lock through the send. Generic commands are
// allowed from initiating onwards, so they can go out before the call is active, but not once it
// is ending.
static bool CanSendGeneric_(ZelScipSession* s)
{
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    ZelMutexUnlock(&s->lock);
    return state != ZEL_SCIP_SESSION_IDLE && state != ZEL_SCIP_SESSION_TERMINATING &&
           state != ZEL_SCIP_SESSION_TERMINATED;
}

static bool SendGeneric_(ZelScipSession* s, const char* protocol, const char* content, size_t length,
                         ZelScipDialogResponseCallback callback, void* data)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, "", s->allocator) == NULL)
        return false;
    ZelSharedPtr message;
    // The content comes with a length and is copied into a string, since the command's constructor
    // reads up to a terminator that a tunnel packet needn't have.
    bool ok = ZelStringAssignCStrLen(&text, content, (uint32_t)length) != NULL &&
              ZelScipGenericCommandConstructCStr(&message, ZelStringCStr(&text), protocol, s->allocator) != NULL;
    ZelStringDestruct(&text);
    if (!ok)
        return false;
    ok = Send_(s, &message, 13, callback, data);
    ZelSharedPtrDestruct(&message);
    return ok;
}

// Sends and forgets: without a callback, true means that the command was handed to the dialog, not
// that the peer took it.
static ZelBool ZelScipSessionSendGenericCommand(ZelSignalingSession* iface, void* protocol, void* content)
{
    ZelScipSession* s = Of_(iface);
    if (protocol == NULL || content == NULL || !CanSendGeneric_(s))
        return ZEL_FALSE;
    const char* text = static_cast<const char*>(content);
    return SendGeneric_(s, static_cast<const char*>(protocol), text, strlen(text), NULL, NULL);
}

// The callback runs once for a command that was sent, with true for a reply of 200 and false for
// another result or none. If this function returns false, the callback isn't called, so the caller
// still owns whatever data points to. The unnamed argument is ignored.
static ZelBool ZelScipSessionSendGenericCommandWithCallback(ZelSignalingSession* iface, void* protocol,
                                                            void* content, void*,
                                                            ZelSignalingSessionCommandCallback callback,
                                                            void* data)
{
    ZelScipSession* s = Of_(iface);
    if (protocol == NULL || content == NULL || !CanSendGeneric_(s))
        return ZEL_FALSE;
    const char* text = static_cast<const char*>(content);
    GenericCommandCompletion_* c =
        static_cast<GenericCommandCompletion_*>(ZelAllocatorAllocate(s->allocator, sizeof(GenericCommandCompletion_)));
    if (c == NULL)
        return ZEL_FALSE;
    *c = {s, callback, data};
    if (SendGeneric_(s, static_cast<const char*>(protocol), text, strlen(text),
                     ZelScipSessionGenericCommandResponse_, c))
        return ZEL_TRUE;
    ZelAllocatorDeallocate(s->allocator, c, sizeof *c);
    return ZEL_FALSE;
}

// Picks the first user in the stack's list, since a session doesn't record which one it belongs
// to. The list has its own lock, and an empty list gives NULL.
static ZelSignalingUser* ZelScipSessionGetSignalingUser(ZelSignalingSession* iface)
{
    ZelScipSignalingStack* stack = Of_(iface)->stack;
    ZelMutexLock(&stack->userLock);
    ZelSignalingUser* user = ZelVectorSize(&stack->users) > 0 ? &stack->users.begin[0]->userInterface : NULL;
    ZelMutexUnlock(&stack->userLock);
    return user;
}

// Filled by position, so the order must match the fields of ZelSignalingSessionInterface; two
// functions with the same signature could be swapped without a compile error. Its address also
// identifies sessions made here.
static const ZelSignalingSessionInterface kSessionTable_ = {
    ZelScipSessionGetId,
    ZelScipSessionSetLocalCapabilities,
    ZelScipSessionSetLocalDisplayText,
    ZelScipSessionSetLocalProperties,
    ZelScipSessionGetRemoteContact,
    ZelScipSessionGetPeerId,
    ZelScipSessionGetPeerUri,
    ZelScipSessionGetRemoteDescription,
    ZelScipSessionGetRemoteDisplayText,
    ZelScipSessionGetRemoteProperties,
    ZelScipSessionHasRemoteProperty,
    ZelScipSessionInitiate_,
    ZelScipSessionSetUser,
    ZelScipSessionAccept_,
    ZelScipSessionTerminate_,
    ZelScipSessionStop,
    ZelScipSessionAcceptUpdate,
    ZelScipSessionShow,
    ZelScipSessionHide,
    ZelScipSessionSendGenericCommand,
    ZelScipSessionSendGenericCommandWithCallback,
    ZelScipSessionGetSignalingUser,
};

/* CMCP packets of the session's tunnel, as generic commands; the reply is the delivery report. */
static ZelBool CarrierSend_(ZelCmcpCarrier* carrier, const char* protocol, const char* data, size_t length,
                            ZelCmcpCarrierCompletion completion, void* context)
{
    // The carrier is embedded in the session like the interface and the dialog, so the same
    // subtraction leads back to the record.
    ZelScipSession* s =
        reinterpret_cast<ZelScipSession*>(reinterpret_cast<char*>(carrier) - offsetof(ZelScipSession, carrier));
    if (!CanSendGeneric_(s))
        return ZEL_FALSE;
    CarrierCompletion_* c = static_cast<CarrierCompletion_*>(ZelAllocatorAllocate(s->allocator, sizeof(CarrierCompletion_)));
    if (c == NULL)
        return ZEL_FALSE;
    *c = {s->allocator, completion, context};
    // True hands the completion record to CarrierResponse_, which reports delivery and frees it.
    // False means that no report will come.
    if (SendGeneric_(s, protocol, data, length, CarrierResponse_, c))
        return ZEL_TRUE;
    ZelAllocatorDeallocate(s->allocator, c, sizeof *c);
    return ZEL_FALSE;
}

/* The peer of a CMCP request that came through this session is the session's peer. */
static ZelBool CarrierWritePeerId_(ZelCmcpCarrier* carrier, ZelString* id)
{
    ZelScipSession* s = reinterpret_cast<ZelScipSession*>(reinterpret_cast<char*>(carrier) -
                                                          offsetof(ZelScipSession, carrier));
    return ZelScipSessionGetPeerId(&s->sessionInterface, id);
}

static const ZelCmcpCarrierOps kCarrierOps_ = {CarrierSend_, CarrierWritePeerId_};

/* The member user of a conference member over a session: the session's id, its own identity as the
   member's name, and the peer it talks to. */
typedef struct ZelScipMemberUser_
{
    ZelCmcpMemberUser base;
    ZelScipSession* session;
    const char* peer; /* the caller's peer text; the session's peer when empty */
} ZelScipMemberUser_;

// The cast works because base is the first member of ZelScipMemberUser_, so both have the same
// address. Putting a field before it would break each function in the table below.
static ZelScipSession* MemberSession_(ZelCmcpMemberUser* user)
{
    return reinterpret_cast<ZelScipMemberUser_*>(user)->session;
}

// Filled by position, with two slots left empty. The functions read the session through
// MemberSession_ and take its lock where the value can change.
static const ZelCmcpMemberUserOps kMemberUserOps_ = {
    [](ZelCmcpMemberUser* user, ZelString* id) -> ZelBool
    { return ZelScipSessionGetId(&MemberSession_(user)->sessionInterface, id, ZEL_TRUE); },
    [](ZelCmcpMemberUser* user) -> ZelRefCounted*
    {
        // The count is raised before the pointer is handed out, so whoever receives it owns a
        // reference and has to release it.
        ZelScipSession* s = MemberSession_(user);
        ZelRefCountedAcquire(&s->refCount);
        return &s->refCount;
    },
    [](ZelCmcpMemberUser* user, ZelString* name) -> ZelBool
    {
        ZelScipSession* s = MemberSession_(user);
        ZelMutexLock(&s->lock);
        const ZelBool ok = ZelStringAssign(name, &s->localIdentity) != NULL;
        ZelMutexUnlock(&s->lock);
        return ok;
    },
    NULL,
    NULL,
    [](ZelCmcpMemberUser* user, ZelString* address) -> ZelBool
    {
        const ZelScipMemberUser_* u = reinterpret_cast<ZelScipMemberUser_*>(user);
        const char* peer = u->peer != NULL && *u->peer != '\0' ? u->peer : ZelRemoteEntityGetUri(u->session->dialog.remote);
        return ZelStringAssignCStr(address, peer) != NULL;
    },
};

ZelCmcpMember* ZelScipSessionCreateCmcpMember(ZelSignalingSession* iface, const char* peer,
                                              const char* conferenceId, const char* further)
{
    // The table test keeps out sessions of another implementation: subtracting this record's
    // offset from their interface would give a pointer to something else.
    if (iface == NULL || iface->table != &kSessionTable_)
        return NULL;
    ZelScipSession* s = Of_(iface);
    // Lives on the stack for the length of this call, and so does the text behind peer as far as
    // this function is concerned. The carrier passed next to it is part of the session.
    ZelScipMemberUser_ user = {{&kMemberUserOps_}, s, peer};
    return ZelCmcpSignalingStackCreateMember(&s->stack->cmcpStack, conferenceId, further, &user.base, &s->carrier);
}

/* ---- the peer's requests ---- */

/* The remote description from received capabilities; the focus flag given, else the current one. */
static void ZelScipSessionApplyRemoteCapabilities_(ZelScipSession* s, const ZelSharedPtr* capabilities,
                                                   const uint8_t* focusFlag, ZelAllocator* allocator)
{
    /* Without capabilities the peer's description stays as it is: translating nothing would empty it. */
    if (capabilities == NULL)
    {
        if (focusFlag != NULL)
            s->remoteDescription.isFocus = *focusFlag ? 1 : 0;
        return;
    }
    ZelSessionDescription description;
    // The new description is built aside and swapped in when complete, so a translation that fails
    // leaves the old one, focus flag included. After the swap, the local holds the old
    // description, and that is what gets destructed. The caller holds the session lock.
    if (ZelSessionDescriptionConstructFromScel(&description, capabilities, ZelTransportManagerGetDefault(),
                                               allocator) == NULL)
        return;
    // Read before the swap: a message that doesn't mention the focus keeps the value known so far,
    // which would otherwise be lost with the old description.
    description.isFocus = focusFlag != NULL ? (*focusFlag ? 1 : 0) : s->remoteDescription.isFocus;
    ZelSessionDescriptionSwap(&s->remoteDescription, &description);
    ZelSessionDescriptionDestruct(&description);
}

/* The peer's display text and identities; under the lock. */
static void RemoteValues_(ZelScipSession* s, const ZelString* displayText, const ZelVector<ZelSharedPtr>* identities)
{
    ZelStringAssignCStr(&s->remoteDisplayText, displayText != NULL ? ZelStringCStr(displayText) : "");
    // The new list replaces the old one and isn't merged with it: an answer without identities
    // leaves the peer with no properties.
    ZelVectorClear(&s->remoteProperties);
    if (identities != NULL)
        ZelVector_ZelSessionPropertyAppendProtocolIdentities(&s->remoteProperties, identities);
}

// Turns each receive source of a show command into one event for the listener, in the order they
// came. It runs without the session lock, so the listener may call into the session.
static void ZelScipSessionProcessShow(ZelScipSession* s, const ZelVector<ZelSharedPtr>* sources)
{
    for (const ZelSharedPtr* r = sources->begin; r != sources->end; ++r)
    {
        const uint32_t* number = ZelScelReceiveSourceGetSourceId(r);
        // A source without an id counts as source 0, which matches SourceNumber_ on the sending
        // side, where an id without leading digits also becomes 0.
        const uint32_t id = number != NULL ? *number : 0;
        ZelString text;
        if (ZelStringConstructFormatted(&text, s->allocator, "%u", id) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct a string for source ID %u", id);
            return;
        }
        const uint8_t* enabled = ZelScelReceiveSourceGetEnabled(r);
        // A missing element means show, because the sender writes it just for hiding.
        if (enabled == NULL || *enabled)
        {
            ZelShowParameters parameters;
            // Zeroed first, so that a request without parameters converts to a view with none
            // present instead of whatever was on the stack.
            memset(&parameters, 0, sizeof parameters);
            if (const ZelSharedPtr* params = ZelScelReceiveSourceGetParams(r))
                ZelShowParametersConstructFromProtocol(&parameters, params, s->allocator);
            // The session's user takes a view request, which has no place for the connection.
            ZelViewParameters view;
            ZelViewParametersConstructFromShowParameters(&view, &parameters);
            CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t)
                      { t->ShowSourceRequested(u, &s->sessionInterface, &text, &view); });
        }
        else
            CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
                t->HideSourceRequested(u, &s->sessionInterface, &text);
            });
        ZelStringDestruct(&text);
    }
}

// With offer true, the peer waits for an answer and the listener should reply through
// SetLocalCapabilities. With offer false, the remote values have changed and nothing is due.
// Callers must have released the lock, or the listener would run under it.
static void RemoteUpdated_(ZelScipSession* s, bool offer)
{
    CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
        LOG_(ZEL_LOGLEVEL_INFO, offer ? "Calling RemoteUpdated with offer set to TRUE for %s"
                                      : "Calling RemoteUpdated with offer set to FALSE for %s",
             Peer_(s));
        t->RemoteUpdated(u, &s->sessionInterface, offer ? ZEL_TRUE : ZEL_FALSE);
    });
}

// One command serves four purposes, told apart by the state and the content. When idle and with
// capabilities, it opens the call. When active, it is a show command if it lists receive sources,
// and a re-initiate if it has other capabilities. Without capabilities it is a refresh. A branch
// that doesn't touch reply lets the default success stand.
static void ZelScipSessionProcessInitiate(ZelScipSession* s, const ZelString*, const ZelSharedPtr* message,
                                          ZelSharedPtr* reply)
{
    const ZelScipSessionInitiateContentBody* initiate =
        ZelScipContentOf<ZelScipSessionInitiateContentBody, ZelScipSessionInitiateBody>(message);
    const ZelSharedPtr* capabilities = ZelScipRecordHas(initiate, 1) ? &initiate->capabilities : NULL;
    const uint8_t* focusFlag = ZelScipRecordHas(initiate, 4) ? &initiate->focusFlag : NULL;
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    if (state == ZEL_SCIP_SESSION_IDLE && capabilities != NULL)
    {
        ZelScipSessionApplyRemoteCapabilities_(s, capabilities, focusFlag, s->allocator);
        RemoteValues_(s, initiate != NULL ? &initiate->displayText : NULL,
                      ZelScipRecordHas(initiate, 2) ? &initiate->identity : NULL);
        const ZelString* endpointId = ZelScipRecordHas(initiate, 6) ? &initiate->endpointId : NULL;
        // The id from the request is taken just when the creator asked for it; otherwise the one
        // given at construction stays, whatever the peer claims.
        if (endpointId != NULL && s->peerIdFromRequest)
            ZelStringAssign(&s->peerId, endpointId);
        s->state = ZEL_SCIP_SESSION_AUTHORIZING;
        LOG_(ZEL_LOGLEVEL_INFO, "Received a new initiate for session " IDS_ " from %s", IDS_ARGS_(s), Peer_(s));
        ZelMutexUnlock(&s->lock);
        // Called without the lock, since this is where the application sets its user and may
        // already give capabilities, accept or stop the session. The state afterwards shows what
        // it did, so it is read again below.
        const int32_t status = ZelScipSignalingStackSessionInitiated_(s->stack, &s->sessionInterface,
                                                                      focusFlag != NULL && *focusFlag);
        if (status == 0)
        {
            bool sendAccept = false;
            ZelMutexLock(&s->lock);
            // Untouched by the application, the session now waits for its capabilities. If Accept
            // was called alone, the state is delay accept and the accept is sent here. If
            // capabilities were given too, the state has moved past both and nothing is left to
            // do.
            if (s->state == ZEL_SCIP_SESSION_AUTHORIZING)
                s->state = ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER;
            else if (s->state == ZEL_SCIP_SESSION_DELAY_ACCEPT)
            {
                s->state = ZEL_SCIP_SESSION_ACTIVE;
                sendAccept = true;
            }
            ZelMutexUnlock(&s->lock);
            if (sendAccept)
                ZelScipSessionSendAccept(s);
            return;
        }
        SetResult_(reply, ZelScipSessionResultFromInitiatedStatus_(status));
        LOG_(ZEL_LOGLEVEL_DEBUG, "Initiated callback returned failure for %s, terminating session", Peer_(s));
        ZelMutexLock(&s->lock);
        const int32_t now = s->state;
        ZelMutexUnlock(&s->lock);
        // In another state, the application has already ended the session, and that path removed
        // the dialog itself. Here the dialog goes without an event, as the application is the one
        // that refused.
        if (now == ZEL_SCIP_SESSION_AUTHORIZING || now == ZEL_SCIP_SESSION_DELAY_ACCEPT)
            ZelScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
        return;
    }
    const ZelVector<ZelSharedPtr>* show = capabilities != NULL ? ZelScelCapabilitiesGetReceiveSources(capabilities) : NULL;
    // Tested before the re-initiate branch, because a show command carries capabilities as well.
    // The other way round, it would replace the remote description and ask the listener for an
    // answer.
    if (state == ZEL_SCIP_SESSION_ACTIVE && show != NULL)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Received a show command from %s", Peer_(s));
        ZelMutexUnlock(&s->lock);
        ZelScipSessionProcessShow(s, show);
        return;
    }
    if (state == ZEL_SCIP_SESSION_ACTIVE && capabilities != NULL)
    {
        ZelScipSessionApplyRemoteCapabilities_(s, capabilities, focusFlag, s->allocator);
        // One incoming re-initiate is handled at a time. It occupies the state until AcceptUpdate
        // clears it, and a second one in between is refused with 421.
        if (s->inUpdateState == ZEL_SCIP_UPDATE_IDLE && !s->inUpdatePending)
        {
            s->inUpdateState = ZEL_SCIP_UPDATE_WAIT_LOCAL_ANSWER;
            s->inUpdatePending = 1;
            LOG_(ZEL_LOGLEVEL_DEBUG, "Received a re-initiate from %s", Peer_(s));
            ZelMutexUnlock(&s->lock);
            RemoteUpdated_(s, true);
            return;
        }
        LOG_(ZEL_LOGLEVEL_ERROR, "Received a re-initiate in an invalid in update state (%s) from %s",
             ZelScipSessionUpdateStateName(s->inUpdateState), Peer_(s));
        ZelMutexUnlock(&s->lock);
        SetResult_(reply, 421);
        return;
    }
    // A refresh keeps the session alive and changes nothing. It counts in the states between setup
    // and active, and not while the session is idle or being authorized, where an initiate must
    // bring capabilities.
    if (capabilities == NULL && state != ZEL_SCIP_SESSION_IDLE && state != ZEL_SCIP_SESSION_AUTHORIZING &&
        state < ZEL_SCIP_SESSION_TERMINATING)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received a refresh initiate from %s", Peer_(s));
        ZelMutexUnlock(&s->lock);
        ZelScipDialogMarkPeerActive(&s->dialog);
        return;
    }
    if (state == ZEL_SCIP_SESSION_TERMINATING)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received an initiate from %s while shutting down", Peer_(s));
        ZelMutexUnlock(&s->lock);
        SetResult_(reply, 502);
        return;
    }
    // What is left includes an initiate without capabilities on an idle session, and one with
    // capabilities in the middle of the setup.
    LOG_(ZEL_LOGLEVEL_INFO, "Received an initiate from %s in invalid state (%s)", Peer_(s),
         ZelScipSessionStateName(state));
    ZelMutexUnlock(&s->lock);
    SetResult_(reply, 407);
}

/* Applies the answer and unlocks. */
static void ApplyAnswer_(ZelScipSession* s, const ZelSharedPtr* message)
{
    // Entered with the lock held and left without it, so callers return straight after. The
    // listener is called once the lock is free and can read the new remote values at that point.
    const ZelScipSessionAnswerContentBody* answer =
        ZelScipContentOf<ZelScipSessionAnswerContentBody, ZelScipSessionAnswerBody>(message);
    ZelScipSessionApplyRemoteCapabilities_(s, ZelScipRecordHas(answer, 0) ? &answer->capabilities : NULL,
                                           ZelScipRecordHas(answer, 3) ? &answer->focusFlag : NULL,
                                           s->allocator);
    RemoteValues_(s, answer != NULL ? &answer->displayText : NULL,
                  ZelScipRecordHas(answer, 1) ? &answer->identity : NULL);
    ZelMutexUnlock(&s->lock);
    RemoteUpdated_(s, false);
}

static void ZelScipSessionProcessAnswer(ZelScipSession* s, const ZelString*, const ZelSharedPtr* message,
                                        ZelSharedPtr* reply)
{
    ZelMutexLock(&s->lock);
    // An update in progress claims the answer before the call's own state is looked at. In an
    // active session that is the one kind of answer that can be expected.
    if (s->outUpdatePending)
    {
        if (s->outUpdateState == ZEL_SCIP_UPDATE_INITIATING)
        {
            s->outUpdateState = ZEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT;
            LOG_(ZEL_LOGLEVEL_INFO, "Received answer for the re-initiate from %s", Peer_(s));
            ApplyAnswer_(s, message);
            return;
        }
        LOG_(ZEL_LOGLEVEL_ERROR, "Received answer for the re-initiate in an invalid out update state (%s) from %s",
             ZelScipSessionUpdateStateName(s->outUpdateState), Peer_(s));
        ZelMutexUnlock(&s->lock);
        SetResult_(reply, 407);
        return;
    }
    // The user gave up before the peer answered. The reply of 502 tells the peer, whose mapping
    // reads it as terminated by the remote side, so no separate terminate is sent.
    if (s->terminateDeferred && s->state == ZEL_SCIP_SESSION_TERMINATING)
    {
        s->terminateDeferred = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Processing a deferred Terminate upon receiving an answer from %s", Peer_(s));
        ZelMutexUnlock(&s->lock);
        SetResult_(reply, 502);
        CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
            t->SessionStopped(u, &s->sessionInterface);
        });
        LOG_(ZEL_LOGLEVEL_DEBUG, "Processing a deferred terminate for session " IDS_ " towards %s on answer",
             IDS_ARGS_(s), Peer_(s));
        // Reporting is off because SessionStopped was delivered just above.
        ZelScipSessionDoTerminate(s, ZEL_SCIP_REASON_CONNECTION_FAILURE, ZEL_FALSE);
        return;
    }
    if (s->state == ZEL_SCIP_SESSION_INITIATING)
    {
        s->state = ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT;
        LOG_(ZEL_LOGLEVEL_INFO, "Received answer for the initiate from %s", Peer_(s));
        ApplyAnswer_(s, message);
        return;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "Received answer for the initiate in an invalid state (%s) from %s",
         ZelScipSessionStateName(s->state), Peer_(s));
    ZelMutexUnlock(&s->lock);
    SetResult_(reply, 520);
}

static void ZelScipSessionProcessAccept(ZelScipSession* s, const ZelString*, const ZelSharedPtr*, ZelSharedPtr* reply)
{
    ZelMutexLock(&s->lock);
    // An accept belongs to the original initiate unless a re-initiate is under way. A pending flag
    // with an idle state is an update sent during setup; without the second half of this test,
    // such an update would make the accept of the call itself fail with 407.
    if (!s->outUpdatePending || s->outUpdateState == ZEL_SCIP_UPDATE_IDLE)
    {
        if (s->state == ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT)
        {
            s->state = ZEL_SCIP_SESSION_ACTIVE;
            LOG_(ZEL_LOGLEVEL_INFO, "Received accept for the initiate from %s", Peer_(s));
            ZelMutexUnlock(&s->lock);
            CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
                t->SessionAccepted(u, &s->sessionInterface);
            });
            return;
        }
        LOG_(ZEL_LOGLEVEL_ERROR, "Received accept for the initiate in an invalid state (%s) from %s",
             ZelScipSessionStateName(s->state), Peer_(s));
        ZelMutexUnlock(&s->lock);
        SetResult_(reply, 407);
        return;
    }
    if (s->outUpdateState == ZEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT)
    {
        // The flag is read and cleared together with the pending update, so that SendCapabilities_
        // below finds no update in progress and starts the postponed one instead of postponing it
        // again.
        const bool postponed = s->reinitiatePostponed != 0;
        s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
        s->outUpdatePending = 0;
        s->reinitiatePostponed = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Received accept for the re-initiate from %s", Peer_(s));
        ZelMutexUnlock(&s->lock);
        CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
            t->SessionDescription(u, &s->sessionInterface, ZEL_TRUE);
        });
        if (postponed)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Doing the postponed re-initiate to %s", Peer_(s));
            ZelScipSessionSendCapabilities_(s);
        }
        return;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "Received accept for the re-initiate in an invalid out update state (%s) from %s",
         ZelScipSessionUpdateStateName(s->outUpdateState), Peer_(s));
    ZelMutexUnlock(&s->lock);
    SetResult_(reply, 407);
}

static void ZelScipSessionProcessReject(ZelScipSession* s, const ZelString*, const ZelSharedPtr*, ZelSharedPtr* reply)
{
    ZelMutexLock(&s->lock);
    // A reject of a re-initiate leaves the call running with its state unchanged; the listener
    // gets SessionDescription with false, where an accept gives true.
    if (s->outUpdatePending)
    {
        if (s->outUpdateState == ZEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT)
        {
            s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
            s->outUpdatePending = 0;
            LOG_(ZEL_LOGLEVEL_INFO, "Received reject for the re-initiate from %s", Peer_(s));
            ZelMutexUnlock(&s->lock);
            CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
                t->SessionDescription(u, &s->sessionInterface, ZEL_FALSE);
            });
            return;
        }
        LOG_(ZEL_LOGLEVEL_ERROR, "Received reject for the re-initiate in an invalid out update state (%s) from %s",
             ZelScipSessionUpdateStateName(s->outUpdateState), Peer_(s));
        ZelMutexUnlock(&s->lock);
        SetResult_(reply, 407);
        return;
    }
    if (s->state == ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received reject for the initiate from %s, Terminating the session", Peer_(s));
        // Unlocked first because DoTerminate takes the lock and calls the listener. It checks the
        // state again, so a session ended in between isn't reported twice.
        ZelMutexUnlock(&s->lock);
        LOG_(ZEL_LOGLEVEL_DEBUG, "Terminating session " IDS_ " towards %s on session reject", IDS_ARGS_(s), Peer_(s));
        ZelScipSessionDoTerminate(s, ZEL_SCIP_REASON_REMOTE_REJECT, ZEL_TRUE);
        return;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "Received reject for the initiate in an invalid state (%s) from %s",
         ZelScipSessionStateName(s->state), Peer_(s));
    ZelMutexUnlock(&s->lock);
    SetResult_(reply, 407);
}

// New capabilities from the peer during setup. They replace the remote description and start no
// exchange, so the listener is told with offer false and the update states stay as they are. An
// active session refuses this with 407, and a peer running this code then tries a re-initiate.
static void ZelScipSessionProcessUpdate(ZelScipSession* s, const ZelString*, const ZelSharedPtr* message,
                                        ZelSharedPtr* reply)
{
    const ZelScipSessionUpdateContentBody* update =
        ZelScipContentOf<ZelScipSessionUpdateContentBody, ZelScipSessionUpdateBody>(message);
    const ZelSharedPtr* capabilities = ZelScipRecordHas(update, 0) ? &update->capabilities : NULL;
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    if (state == ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT || state == ZEL_SCIP_SESSION_AUTHORIZING ||
        state == ZEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT)
    {
        ZelScipSessionApplyRemoteCapabilities_(s, capabilities, NULL, s->allocator);
        ZelMutexUnlock(&s->lock);
        RemoteUpdated_(s, false);
        return;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "Received update in an invalid state (%s) from %s", ZelScipSessionStateName(state),
         Peer_(s));
    ZelMutexUnlock(&s->lock);
    SetResult_(reply, 407);
}

static void ZelScipSessionProcessTerminate(ZelScipSession* s, const ZelString*, const ZelSharedPtr*, ZelSharedPtr* reply)
{
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    ZelMutexUnlock(&s->lock);
    // When both sides terminate at once, this side is already at terminating. It confirms with 200
    // and leaves the rest to the acknowledgement of its own terminate, which brings the listener
    // SessionStopped.
    if (state != ZEL_SCIP_SESSION_TERMINATING && state != ZEL_SCIP_SESSION_TERMINATED)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Received terminate for session " IDS_ " from %s, Terminating the session", IDS_ARGS_(s),
             Peer_(s));
        ZelScipSessionDoTerminate(s, ZEL_SCIP_REASON_REMOTE_TERMINATED, ZEL_TRUE);
    }
    // Judged by the state on arrival, so a session that this very request ended answers 200. Just
    // one that had ended before gives 404.
    SetResult_(reply, state == ZEL_SCIP_SESSION_TERMINATED ? 404 : 200);
}

static void ZelScipSessionProcessGenericCommand_(ZelScipSession* s, const ZelString*, const ZelSharedPtr* message,
                                                 ZelSharedPtr*)
{
    const ZelScipGenericCommandAttrsBody* attrs =
        ZelScipAttributesOf<ZelScipGenericCommandAttrsBody, ZelScipGenericCommandBody>(message);
    const ZelScipGenericCommandContentBody* body =
        ZelScipContentOf<ZelScipGenericCommandContentBody, ZelScipGenericCommandBody>(message);
    const ZelString* protocol = attrs != NULL ? &attrs->protocol : NULL;
    const ZelString* content = body != NULL ? &body->content : NULL;
    const char* text = content != NULL ? ZelStringCStr(content) : "";
    const uint32_t length = content != NULL ? ZelStringLength(content) : 0;
    // Tunnel packets are the signaling stack's own traffic. They go to its CMCP part together with
    // this session's carrier, which leads any response back through the session, and the listener
    // doesn't see them.
    if (protocol != NULL && ZelStringEqualCStr(protocol, "CMCP"))
    {
        ZelCmcpSignalingStackProcessPacketFromTunnel(&s->stack->cmcpStack, text, &s->carrier);
        return;
    }
    const char* name = protocol != NULL ? ZelStringCStr(protocol) : "";
    /* The reply stays 200 whatever the user answers. */
    CallUser_(s, [&](ZelSignalingSessionListener* u, const ZelSignalingSessionEvents* t) {
        // The length is passed beside the text, and a command without a protocol or content
        // arrives with empty strings, not NULL, so the listener needn't test for that.
        t->SessionNotify(u, &s->sessionInterface, (int32_t)length, 0, text, name);
    });
}

// Entry point for the peer's commands, called by the dialog through kHandlers_. Whatever the
// command is, it proves that the peer is there, so the dialog is marked active before the content
// is examined.
static void ZelScipSessionProcessRequest_(ZelScipDialog* dialog, const ZelString* from, const ZelSharedPtr* command,
                                          ZelSharedPtr* reply)
{
    ZelScipSession* s = OfDialog_(dialog);
    ZelScipDialogMarkPeerActive(dialog);
    const ZelScipCommandContentBody* choice =
        ZelScipContentOf<ZelScipCommandContentBody, ZelScipCommandBody>(command);
    // The same numbers as in Send_. A command whose content can't be read counts as kind 0 and is
    // refused with 400, like an unknown kind.
    switch (choice != NULL ? choice->kind : 0)
    {
    case 1:
        ZelScipSessionProcessInitiate(s, from, &choice->value.sessionInitiate, reply);
        break;
    case 2:
        ZelScipSessionProcessAnswer(s, from, &choice->value.sessionAnswer, reply);
        break;
    case 3:
        ZelScipSessionProcessAccept(s, from, &choice->value.sessionAccept, reply);
        break;
    case 4:
        ZelScipSessionProcessReject(s, from, &choice->value.sessionReject, reply);
        break;
    case 5:
        ZelScipSessionProcessTerminate(s, from, &choice->value.sessionTerminate, reply);
        break;
    case 6:
        ZelScipSessionProcessUpdate(s, from, &choice->value.sessionUpdate, reply);
        break;
    case 13:
        ZelScipSessionProcessGenericCommand_(s, from, &choice->value.genericCommand, reply);
        break;
    default:
        SetResult_(reply, 400);
        break;
    }
}

/* ---- construction ---- */

ZelScipSession* ZelScipSessionConstruct(ZelScipSession* s, uint32_t localId, ZelRemoteEntity* remote,
                                        const ZelString* localIdentity, const ZelString* peerId,
                                        ZelBool peerIdFromRequest, ZelScipSignalingStack* stack,
                                        ZelAllocator* allocator)
{
    // The storage belongs to the caller. On NULL, the members built so far have been destructed
    // and the storage has to be given back by the caller, as Create_ does; on success, the last
    // release returns it to allocator.
    new (s) ZelScipSession();
    if (ZelMutexConstruct(&s->lock) == NULL)
        return NULL;
    ZelRefCountedConstruct(&s->refCount, ZelScipSessionRelease_);
    if (ZelStopGuardConstruct(&s->stopGuard, ZEL_TRUE, allocator) == NULL)
    {
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    s->sessionInterface.refs = &s->refCount;
    s->sessionInterface.table = &kSessionTable_;
    const bool haveIdentity = localIdentity != NULL && ZelStringLength(localIdentity) > 0;
    const bool havePeer = peerId != NULL && ZelStringLength(peerId) > 0;
    // The count is set up before this, as the dialog receives it as its owner. Missing names go in
    // as empty text, whereas the session's own strings below fall back to the addresses of the
    // remote entity.
    ZelScipDialogConstruct(&s->dialog, localId, &s->refCount, remote, haveIdentity ? ZelStringCStr(localIdentity) : "",
                           havePeer ? ZelStringCStr(peerId) : "", stack, &kHandlers_, allocator);
    s->carrier.refCount = &s->refCount;
    s->carrier.ops = &kCarrierOps_;
    ZelStringConstructDefault(&s->localIdentity, allocator);
    ZelStringConstructDefault(&s->peerId, allocator);
    bool ok = haveIdentity ? ZelStringAssign(&s->localIdentity, localIdentity) != NULL
                           : ZelRemoteEntityGetLocalUri(remote, &s->localIdentity) != ZEL_FALSE;
    ok = ok && (havePeer ? ZelStringAssign(&s->peerId, peerId) != NULL
                         : ZelStringAssignCStr(&s->peerId, ZelRemoteEntityGetUri(remote)) != NULL);
    // Each flag includes the ones before it, so the last one stands for complete success, and on
    // failure the flags show how far construction got and what has to be undone.
    const bool contact = ok && ZelContactConstruct(&s->remoteContact, &s->peerId, allocator) != NULL;
    const bool local = contact && ZelSessionDescriptionConstruct(&s->localDescription, allocator) != NULL;
    const bool remoteDescription = local && ZelSessionDescriptionConstruct(&s->remoteDescription, allocator) != NULL;
    if (!remoteDescription)
    {
        if (local)
            ZelSessionDescriptionDestruct(&s->localDescription);
        if (contact)
            ZelContactDestruct(&s->remoteContact);
        ZelStringDestruct(&s->peerId);
        ZelStringDestruct(&s->localIdentity);
        ZelScipDialogDestruct(&s->dialog);
        ZelStopGuardDestruct(&s->stopGuard);
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    ZelStringConstructDefault(&s->localDisplayText, allocator);
    ZelStringConstructDefault(&s->remoteDisplayText, allocator);
    ZelVectorConstructDefault(&s->localProperties, allocator);
    ZelVectorConstructDefault(&s->remoteProperties, allocator);
    s->state = ZEL_SCIP_SESSION_IDLE;
    s->inUpdateState = s->outUpdateState = ZEL_SCIP_UPDATE_IDLE;
    s->inUpdatePending = s->outUpdatePending = s->reinitiatePostponed = s->terminateDeferred = 0;
    // A new session counts as incoming until Initiate clears this, since the initiating side is
    // the one that calls it.
    s->incoming = 1;
    s->peerIdFromRequest = peerIdFromRequest ? 1 : 0;
    s->user = NULL;
    s->stack = stack;
    s->allocator = allocator;
    // Done last: from here on every member exists, so DestructMembers_ can undo the whole record,
    // and the display text that the request reads has been constructed.
    if (!ZelScipSessionStoreRefreshRequest_(s))
    {
        DestructMembers_(s);
        return NULL;
    }
    return s;
}

// Returns the embedded dialog, not the session, because the stack deals in dialogs. GetSession_
// turns one back into a session when needed.
static ZelScipDialog* Create_(ZelScipSignalingStack* stack, uint32_t localId, ZelRemoteEntity* remote,
                              const ZelString* localIdentity, const ZelString* peerId, ZelBool peerIdFromRequest)
{
    ZelAllocator* allocator = stack->allocator;
    ZelScipSession* s = static_cast<ZelScipSession*>(ZelAllocatorAllocate(allocator, sizeof(ZelScipSession)));
    if (s == NULL)
        return NULL;
    if (ZelScipSessionConstruct(s, localId, remote, localIdentity, peerId, peerIdFromRequest, stack, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return NULL;
    }
    return &s->dialog;
}

static ZelSignalingSession* GetSession_(ZelScipDialog* dialog)
{
    // A dialog of another kind isn't embedded in a session, and stepping back from it would give a
    // wrong pointer. The handler table's address tells them apart.
    if (dialog->handlers != &kHandlers_)
        return NULL;
    ZelScipSession* s = OfDialog_(dialog);
    // The reference is taken for the caller, who has to release it through the interface's refs.
    ZelRefCountedAcquire(&s->refCount);
    return &s->sessionInterface;
}

const ZelScipSessionFactory* ZelScipSessionGetFactory(void)
{
    // Constant and shared by all callers, so the returned pointer stays valid and needs no
    // release.
    static const ZelScipSessionFactory factory = {Create_, GetSession_};
    return &factory;
}
