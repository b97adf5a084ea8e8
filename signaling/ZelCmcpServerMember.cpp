#include "signaling/ZelCmcpServerMember.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelCmcpServerSubscriber.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Codes of the CMCP and package enumerations. */
static const uint32_t kGhostNoGen_ = 1, kGhostGen_ = 2;
static const uint32_t kStreamOn_ = 0, kStreamOff_ = 1, kStreamAuto_ = 2;
static const uint32_t kGenerationOn_ = 0;
static const uint32_t kStatusPartial_ = 0, kStatusFull_ = 1;
static const uint32_t kParticipantJoin_ = 0, kParticipantLeave_ = 1, kParticipantUpdate_ = 2;
static const uint32_t kFocusJoin_ = 0, kFocusLeave_ = 1;
static const uint32_t kMeshAdd_ = 0, kMeshRemove_ = 1, kMeshUpdate_ = 2;
static const uint64_t kPackageVersion_ = 72;

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

ZelCmcpServerMember* ZelCmcpServerMemberFromInterface(ZelCmcpServerMemberInterface* iface)
{
    return reinterpret_cast<ZelCmcpServerMember*>(reinterpret_cast<char*>(iface) -
                                                  offsetof(ZelCmcpServerMember, iface));
}

static ZelCmcpServerMember* FromDialog_(ZelCmcpDialog* dialog)
{
    return reinterpret_cast<ZelCmcpServerMember*>(reinterpret_cast<char*>(dialog) -
                                                  offsetof(ZelCmcpServerMember, dialog));
}

static const char* PeerName_(ZelCmcpServerMember* member)
{
    return ZelCmcpPeerTransportGetPeerNameCStr(member->dialog.peer);
}

/* Out of the manager's maps; the caller keeps the member alive across the call. */
static void Remove_(ZelCmcpServerMember* member)
{
    ZelCmcpManagerRemoveServerMember(member->dialog.manager, member);
    ZelCmcpManagerRemoveDialog(member->dialog.manager, member->dialog.localNumber);
}

/* Ends the member once: a leave in progress reports left, anything else terminated. */
static void Terminate_(ZelCmcpServerMember* member, int32_t reason)
{
    uint32_t old;
    ZelCmcpServerMemberListener* listener;
    {
        ZelMutexHold hold(&member->lock);
        old = member->state;
        if (old == ZEL_CMCP_SERVER_MEMBER_TERMINATED)
            return;
        member->state = ZEL_CMCP_SERVER_MEMBER_TERMINATED;
        listener = member->listener;
    }
    if (listener != NULL)
    {
        if (old == ZEL_CMCP_SERVER_MEMBER_LEAVING)
        {
            if (listener->ops->left != NULL)
                listener->ops->left(listener, &member->iface);
        }
        else if (listener->ops->terminated != NULL)
            listener->ops->terminated(listener, &member->iface, reason);
    }
    Remove_(member);
}

/* ---- Accept ---- */

static void ZelCmcpServerMemberOnAcceptAck(ZelCmcpDialog* dialog, const ZelSharedPtr* reply, void* request,
                                           ZelBool timedOut, void* userData)
{
    (void)request;
    (void)userData;
    ZelCmcpServerMember* member = FromDialog_(dialog);
    const int category = ZelCmcpServerMemberGetLogCategory();
    int32_t reason;
    if (reply != NULL)
    {
        const uint32_t code = ZelCmcpReplyGetResult(reply);
        if (code == 200)
            return;
        if (code == 404)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Received UnknownDialog %s", PeerName_(member));
            reason = ZEL_CMCP_SERVER_MEMBER_PEER_GONE;
        }
        else
            reason = code >= 400 && code < 500 ? ZEL_CMCP_SERVER_MEMBER_ACCEPT_CLIENT_ERROR
                                               : ZEL_CMCP_SERVER_MEMBER_ACCEPT_OTHER_ERROR;
    }
    else
        reason = timedOut ? ZEL_CMCP_SERVER_MEMBER_ACCEPT_TIMED_OUT
                          : ZEL_CMCP_SERVER_MEMBER_ACCEPT_TRANSPORT_FAILED;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: On AcceptAck reason is %d", PeerName_(member), reason);
    Terminate_(member, reason);
}

static void ZelCmcpServerMemberSendAccept(ZelCmcpServerMember* member)
{
    const int category = ZelCmcpServerMemberGetLogCategory();
    ZelSharedPtr accept;
    int sent = 0;
    if (ZelCmcpConferenceAcceptConstruct(&accept, member->allocator) != NULL)
    {
        sent = ZelCmcpDialogSendBody(&member->dialog, ZelCmcpCommandContentConstructConferenceAccept, &accept,
                                     ZelCmcpServerMemberOnAcceptAck, NULL);
        ZelSharedPtrDestruct(&accept);
    }
    if (sent != 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sent Accept", PeerName_(member));
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending terminate because of connection failure",
            PeerName_(member));
    Terminate_(member, ZEL_CMCP_SERVER_MEMBER_ACCEPT_NOT_SENT);
}

ZelBool ZelCmcpServerMemberAccept(ZelCmcpServerMemberInterface* iface)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    const int category = ZelCmcpServerMemberGetLogCategory();
    {
        ZelMutexHold hold(&member->lock);
        switch (member->state)
        {
        case ZEL_CMCP_SERVER_MEMBER_AUTHORIZING:
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: On accept, in authorizing state", PeerName_(member));
            member->state = ZEL_CMCP_SERVER_MEMBER_ACCEPTED_WHILE_AUTHORIZING;
            return ZEL_TRUE;
        case ZEL_CMCP_SERVER_MEMBER_WAIT_ACCEPT:
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: On accept, in WaitAccept", PeerName_(member));
            member->state = ZEL_CMCP_SERVER_MEMBER_JOINED;
            break;
        default:
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: On accept, in wrong state %d", PeerName_(member),
                    (int)member->state);
            return ZEL_FALSE;
        }
    }
    ZelCmcpServerMemberSendAccept(member);
    return ZEL_TRUE;
}

ZelBool ZelCmcpServerMemberReject(ZelCmcpServerMemberInterface* iface)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    ZelBool send;
    {
        ZelMutexHold hold(&member->lock);
        if (member->state != ZEL_CMCP_SERVER_MEMBER_AUTHORIZING &&
            member->state != ZEL_CMCP_SERVER_MEMBER_WAIT_ACCEPT)
            return ZEL_FALSE;
        send = member->state == ZEL_CMCP_SERVER_MEMBER_WAIT_ACCEPT ? ZEL_TRUE : ZEL_FALSE;
        member->state = ZEL_CMCP_SERVER_MEMBER_TERMINATED;
    }
    if (send)
    {
        ZelSharedPtr reject;
        if (ZelCmcpConferenceRejectConstruct(&reject, member->allocator) != NULL)
        {
            (void)ZelCmcpDialogSendBody(&member->dialog, ZelCmcpCommandContentConstructConferenceReject,
                                        &reject, NULL, NULL);
            ZelSharedPtrDestruct(&reject);
        }
    }
    Remove_(member);
    return ZEL_TRUE;
}

/* ---- Leave ---- */

static void ZelCmcpServerMemberOnLeaveDone_(ZelCmcpDialog* dialog, const ZelSharedPtr* reply, void* request,
                                            ZelBool timedOut, void* userData)
{
    (void)reply;
    (void)request;
    (void)timedOut;
    (void)userData;
    Terminate_(FromDialog_(dialog), ZEL_CMCP_SERVER_MEMBER_TERMINATED_BY_OWNER);
}

static uint32_t LeaveCode_(uint32_t reason)
{
    return reason <= 4 ? 901 + reason : 900;
}

ZelBool ZelCmcpServerMemberLeave(ZelCmcpServerMemberInterface* iface, uint32_t reason)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    {
        ZelMutexHold hold(&member->lock);
        if (member->state != ZEL_CMCP_SERVER_MEMBER_JOINED)
            return ZEL_FALSE;
        member->state = ZEL_CMCP_SERVER_MEMBER_LEAVING;
    }
    ZelSharedPtr leave;
    int sent = 0;
    if (ZelCmcpConferenceLeaveConstruct(&leave, &member->conference, member->allocator) != NULL)
    {
        if (ZelCmcpConferenceLeaveSetReason(&leave, LeaveCode_(reason)) != NULL)
            sent = ZelCmcpDialogSendBody(&member->dialog, ZelCmcpCommandContentConstructConferenceLeave,
                                         &leave, ZelCmcpServerMemberOnLeaveDone_, NULL);
        ZelSharedPtrDestruct(&leave);
    }
    if (sent != 0)
        return ZEL_TRUE;
    /* The caller hears false, so no left follows; the member would otherwise stay leaving for good. */
    {
        ZelMutexHold hold(&member->lock);
        if (member->state != ZEL_CMCP_SERVER_MEMBER_LEAVING)
            return ZEL_FALSE;
        member->state = ZEL_CMCP_SERVER_MEMBER_TERMINATED;
    }
    Remove_(member);
    return ZEL_FALSE;
}

ZelBool ZelCmcpServerMemberTerminate(ZelCmcpServerMemberInterface* iface)
{
    Terminate_(ZelCmcpServerMemberFromInterface(iface), ZEL_CMCP_SERVER_MEMBER_TERMINATED_BY_OWNER);
    return ZEL_TRUE;
}

/* ---- Generic data ---- */

ZelBool ZelCmcpServerMemberSendGenericData(ZelCmcpServerMemberInterface* iface, const char* source,
                                           const char* destination, const char* protocol, const char* content)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    const int category = ZelCmcpServerMemberGetLogCategory();
    const char* text = content != NULL ? content : "";
    {
        ZelMutexHold hold(&member->lock);
        const uint32_t state = member->state;
        if (state == ZEL_CMCP_SERVER_MEMBER_IDLE || state == ZEL_CMCP_SERVER_MEMBER_LEAVING ||
            state == ZEL_CMCP_SERVER_MEMBER_TERMINATED)
        {
            hold.Release();
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                    "Could not send data <%s> - server member not in joined state", text);
            return ZEL_FALSE;
        }
    }
    ZelAllocator* allocator = member->allocator;
    ZelString body, kind;
    ZelSharedPtr generic;
    int sent = 0;
    const ZelBool texts = ZelStringConstructCStr(&body, text, allocator) != NULL;
    if (texts && ZelStringConstructCStr(&kind, protocol != NULL ? protocol : "", allocator) != NULL)
    {
        if (ZelCmcpGenericCommandConstruct(&generic, &body, &kind, allocator) != NULL)
        {
            if ((source == NULL || ZelCmcpGenericCommandSetSourceCStr(&generic, source) != NULL) &&
                (destination == NULL ||
                 ZelCmcpGenericCommandSetDestinationCStr(&generic, destination) != NULL))
                sent = ZelCmcpDialogSendBody(&member->dialog, ZelCmcpCommandContentConstructGenericCommand,
                                             &generic, NULL, NULL);
            ZelSharedPtrDestruct(&generic);
        }
        ZelStringDestruct(&kind);
    }
    if (texts)
        ZelStringDestruct(&body);
    if (sent == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Could not send data <%s> - SendCommand failed", text);
        return ZEL_FALSE;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Sent generic data <%s>", text);
    return ZEL_TRUE;
}

/* ---- Commands from the participant ---- */

/* Handler results as reply codes. */
static uint32_t JoinCode_(int32_t result)
{
    static const uint32_t codes[] = {200, 502, 458, 459, 460, 403, 461, 501};
    return result >= 0 && result <= 7 ? codes[result] : 500;
}

static uint32_t GhostMode_(uint32_t gm)
{
    return gm == kGhostNoGen_ ? 1u : gm == kGhostGen_ ? 2u : 0u;
}

/* Copies what the join tells; false when a text cannot be kept. Under the lock. */
static ZelBool CopyJoin_(ZelCmcpServerMember* member, const ZelSharedPtr* join)
{
    const ZelCmcpConferenceJoinBody* body = BodyOf_<ZelCmcpConferenceJoinBody>(join);
    const ZelCmcpConferenceJoinContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpConferenceJoinContentBody>(&body->content) : NULL;
    const ZelCmcpConferenceJoinAttrsBody* attrs =
        body != NULL ? BodyOf_<ZelCmcpConferenceJoinAttrsBody>(&body->attrs) : NULL;
    if (content == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelStringAssign(&member->conference, &content->conference) != NULL;
    const struct
    {
        uint32_t bit;
        ZelString* field;
        const ZelString* value;
    } texts[] = {
        {1u << 0, &member->meshId, &content->meshId},
        {1u << 2, &member->localConferenceId, &content->localConferenceId},
        {1u << 4, &member->session, &content->session},
        {1u << 5, &member->displayText, &content->displayText},
    };
    for (const auto& t : texts)
        if (ok && (content->presence & t.bit) != 0)
            ok = ZelStringAssign(t.field, t.value) != NULL;
    if (attrs != NULL)
    {
        member->ghostMode = (attrs->presence & 1u) != 0 ? GhostMode_(attrs->gm) : 0;
        if ((attrs->presence & 2u) != 0)
            member->recording = attrs->recording ? 1 : 0;
        if ((attrs->presence & 4u) != 0)
            member->hidden = attrs->hidden ? 1 : 0;
        if ((attrs->presence & 8u) != 0)
            member->selectable = attrs->selectable ? 1 : 0;
    }
    return ok;
}

static void ZelCmcpServerMemberProcessJoin(ZelCmcpServerMember* member, const ZelSharedPtr* join,
                                           ZelSharedPtr* reply)
{
    const int category = ZelCmcpServerMemberGetLogCategory();
    ZelBool copied;
    {
        ZelMutexHold hold(&member->lock);
        if (member->state != ZEL_CMCP_SERVER_MEMBER_IDLE)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: In invalid state in Join %d", PeerName_(member),
                    (int)member->state);
            ZelCmcpReplySetResult(reply, 407);
            return;
        }
        copied = CopyJoin_(member, join);
        member->state = ZEL_CMCP_SERVER_MEMBER_AUTHORIZING;
    }
    ZelCmcpManager* manager = member->dialog.manager;
    ZelCmcpServerMemberHandler* handler;
    {
        ZelMutexHold hold(&manager->lock);
        handler = manager->memberHandler;
    }
    int32_t result = 7;
    if (!copied)
    {
        result = 9;
    }
    else if (handler != NULL)
    {
        ZelCmcpServerMemberListener* listener = NULL;
        result = handler->ops->authorize(handler, &member->iface, &member->conference, &listener);
        ZelMutexHold hold(&member->lock);
        member->listener = listener;
    }

    ZelBool remove = ZEL_FALSE, accept = ZEL_FALSE;
    uint32_t code = 200;
    {
        ZelMutexHold hold(&member->lock);
        const uint32_t state = member->state;
        const ZelBool authorizing = state == ZEL_CMCP_SERVER_MEMBER_AUTHORIZING ||
                                    state == ZEL_CMCP_SERVER_MEMBER_ACCEPTED_WHILE_AUTHORIZING;
        if (result != 0)
        {
            code = JoinCode_(result);
            if (authorizing)
            {
                member->state = ZEL_CMCP_SERVER_MEMBER_TERMINATED;
                ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending %d on Join", PeerName_(member),
                        (int)result);
                remove = ZEL_TRUE;
            }
            else
                ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending DialogTerminated on Join",
                        PeerName_(member));
        }
        else if (state == ZEL_CMCP_SERVER_MEMBER_AUTHORIZING)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Moving to WaitAccept on Join", PeerName_(member));
            member->state = ZEL_CMCP_SERVER_MEMBER_WAIT_ACCEPT;
        }
        else if (state == ZEL_CMCP_SERVER_MEMBER_ACCEPTED_WHILE_AUTHORIZING)
        {
            member->state = ZEL_CMCP_SERVER_MEMBER_JOINED;
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending Accept on Join", PeerName_(member));
            accept = ZEL_TRUE;
        }
        else
        {
            /* Rejected or ended while authorizing: an OK would leave the participant waiting for an
               Accept that never comes. */
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending DialogTerminated on Join", PeerName_(member));
            code = 403;
        }
    }
    if (code != 200)
        ZelCmcpReplySetResult(reply, code);
    if (remove)
        Remove_(member);
    if (accept)
        ZelCmcpServerMemberSendAccept(member);
}

static void ZelCmcpServerMemberProcessLeave(ZelCmcpServerMember* member, const ZelSharedPtr* leave,
                                            ZelSharedPtr* reply)
{
    const int category = ZelCmcpServerMemberGetLogCategory();
    const ZelCmcpConferenceLeaveBody* body = BodyOf_<ZelCmcpConferenceLeaveBody>(leave);
    const ZelCmcpConferenceLeaveContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpConferenceLeaveContentBody>(&body->content) : NULL;
    {
        ZelMutexHold hold(&member->lock);
        const uint32_t state = member->state;
        if (state == ZEL_CMCP_SERVER_MEMBER_IDLE || state == ZEL_CMCP_SERVER_MEMBER_TERMINATED)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending UnknownDialog on Leave [state=%d]",
                    PeerName_(member), (int)state);
            ZelCmcpReplySetResult(reply, 404);
            return;
        }
        if (content == NULL || !ZelStringEqual(&content->conference, &member->conference))
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: Sending UnknownConference on Leave", PeerName_(member));
            ZelCmcpReplySetResult(reply, 460);
            return;
        }
    }
    Terminate_(member, ZEL_CMCP_SERVER_MEMBER_PEER_GONE);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s: terminated; removing dialog on Leave", PeerName_(member));
}

/* The listener when the member is joined; NULL (and 404 on the reply) otherwise. */
static ZelCmcpServerMemberListener* JoinedListener_(ZelCmcpServerMember* member, ZelSharedPtr* reply,
                                                    ZelBool* joined)
{
    ZelMutexHold hold(&member->lock);
    *joined = member->state == ZEL_CMCP_SERVER_MEMBER_JOINED ? ZEL_TRUE : ZEL_FALSE;
    if (!*joined)
        ZelCmcpReplySetResult(reply, 404);
    return member->listener;
}

static void ProcessUpdate_(ZelCmcpServerMember* member, const ZelSharedPtr* update, ZelSharedPtr* reply)
{
    const ZelCmcpConferenceUpdateBody* body = BodyOf_<ZelCmcpConferenceUpdateBody>(update);
    const ZelCmcpConferenceUpdateAttrsBody* attrs =
        body != NULL ? BodyOf_<ZelCmcpConferenceUpdateAttrsBody>(&body->attrs) : NULL;
    ZelCmcpServerMemberListener* listener;
    {
        ZelMutexHold hold(&member->lock);
        if (member->state != ZEL_CMCP_SERVER_MEMBER_JOINED)
        {
            ZelCmcpReplySetResult(reply, 404);
            return;
        }
        if (attrs != NULL && (attrs->presence & 1u) != 0)
            member->recording = attrs->recording ? 1 : 0;
        if (attrs != NULL && (attrs->presence & 2u) != 0)
            member->hidden = attrs->hidden ? 1 : 0;
        if (attrs != NULL && (attrs->presence & 4u) != 0)
            member->selectable = attrs->selectable ? 1 : 0;
        listener = member->listener;
    }
    if (listener != NULL && listener->ops->updated != NULL)
        listener->ops->updated(listener, &member->iface);
}

/* Show parameters as the neutral record; empty when absent or unreadable. */
static void ShowParameters_(const ZelSharedPtr* params, ZelBool present, ZelAllocator* allocator,
                            ZelShowParameters* out)
{
    if (!present || ZelShowParametersConstructFromProtocol(out, params, allocator) == NULL)
        memset(out, 0, sizeof *out);
}

static void ProcessShow_(ZelCmcpServerMember* member, const ZelSharedPtr* show, ZelSharedPtr* reply)
{
    ZelBool joined;
    ZelCmcpServerMemberListener* listener = JoinedListener_(member, reply, &joined);
    if (!joined)
        return;
    const ZelCmcpConferenceShowBody* body = BodyOf_<ZelCmcpConferenceShowBody>(show);
    const ZelCmcpConferenceShowContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpConferenceShowContentBody>(&body->content) : NULL;
    int32_t result = 3;
    if (content != NULL && listener != NULL)
    {
        const ZelCmcpServerMemberListenerOps* ops = listener->ops;
        if (content->state == kStreamOn_ && ops->show != NULL)
        {
            ZelShowParameters parameters;
            ShowParameters_(&content->params, (content->presence & 1u) != 0, member->allocator, &parameters);
            result = ops->show(listener, &member->iface, show, &parameters);
        }
        else if (content->state == kStreamOff_ && ops->showOff != NULL)
            result = ops->showOff(listener, &member->iface, show);
        else if (content->state == kStreamAuto_ && ops->showAuto != NULL)
            result = ops->showAuto(listener, &member->iface, show);
    }
    static const uint32_t codes[] = {200, 463, 403, 501, 500};
    const uint32_t code = result >= 0 && result <= 4 ? codes[result] : 500;
    if (code != 200)
        ZelCmcpReplySetResult(reply, code);
}

/* The per-participant entries, split by their on flag, to slot 10. */
static void CallVisibility_(ZelCmcpServerMember* member, ZelCmcpServerMemberListener* listener,
                            const ZelVector<ZelSharedPtr>* blocks)
{
    ZelVector<ZelString> shown, hidden;
    ZelVectorConstructEmpty(&shown, member->allocator);
    ZelVectorConstructEmpty(&hidden, member->allocator);
    ZelBool ok = ZEL_TRUE;
    for (const ZelSharedPtr* b = blocks->begin; ok && b != blocks->end; ++b)
    {
        const ZelCmcpParticipantBlockBody* block = BodyOf_<ZelCmcpParticipantBlockBody>(b);
        const ZelCmcpParticipantBlockAttrsBody* attrs =
            block != NULL ? BodyOf_<ZelCmcpParticipantBlockAttrsBody>(&block->attrs) : NULL;
        if (attrs != NULL)
            ok = ZelVectorPushBack(attrs->on ? &shown : &hidden, &attrs->id);
    }
    if (ok)
        listener->ops->visibility(listener, &member->iface, &shown, &hidden);
    ZelVectorDestruct(&shown);
    ZelVectorDestruct(&hidden);
}

/* The selection entries to slot 4; false when the listener refuses them or they cannot be kept. */
static ZelBool CallSelect_(ZelCmcpServerMember* member, ZelCmcpServerMemberListener* listener,
                           const ZelVector<ZelSharedPtr>* generations)
{
    if (listener->ops->select == NULL)
        return ZEL_FALSE;
    const uint32_t count = ZelVectorSize(generations);
    ZelCmcpServerSelection* selections = NULL;
    if (count > 0)
    {
        selections = static_cast<ZelCmcpServerSelection*>(
            ZelAllocatorAllocate(member->allocator, count * sizeof(ZelCmcpServerSelection)));
        if (selections == NULL)
        {
            return ZEL_FALSE;
        }
    }
    uint32_t used = 0;
    for (const ZelSharedPtr* g = generations->begin; g != generations->end; ++g)
    {
        const ZelCmcpGenerationBody* generation = BodyOf_<ZelCmcpGenerationBody>(g);
        const ZelCmcpGenerationAttrsBody* attrs =
            generation != NULL ? BodyOf_<ZelCmcpGenerationAttrsBody>(&generation->attrs) : NULL;
        const ZelCmcpGenerationContentBody* content =
            generation != NULL ? BodyOf_<ZelCmcpGenerationContentBody>(&generation->content) : NULL;
        if (attrs == NULL)
            continue;
        ZelCmcpServerSelection* s = &selections[used++];
        s->id = attrs->id;
        s->shown = attrs->state == kGenerationOn_ ? 1 : 0;
        ShowParameters_(content != NULL ? &content->params : NULL,
                        content != NULL && (content->presence & 1u) != 0, member->allocator, &s->parameters);
    }
    const ZelBool result = listener->ops->select(listener, &member->iface, selections, used);
    if (selections != NULL)
        ZelAllocatorDeallocate(member->allocator, selections, count * sizeof(ZelCmcpServerSelection));
    return result;
}

static void ProcessShowSelected_(ZelCmcpServerMember* member, const ZelSharedPtr* command,
                                 ZelSharedPtr* reply)
{
    ZelBool joined;
    ZelCmcpServerMemberListener* listener = JoinedListener_(member, reply, &joined);
    const ZelCmcpConferenceShowSelectedBody* body = BodyOf_<ZelCmcpConferenceShowSelectedBody>(command);
    const ZelCmcpConferenceShowSelectedContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpConferenceShowSelectedContentBody>(&body->content) : NULL;
    if (!joined || listener == NULL || content == NULL)
        return;
    const ZelCmcpServerMemberListenerOps* ops = listener->ops;
    const ZelCmcpDynamicAudioBody* audio =
        (content->presence & 4u) != 0 ? BodyOf_<ZelCmcpDynamicAudioBody>(&content->audio) : NULL;
    const ZelCmcpDynamicAudioContentBody* audioContent =
        audio != NULL ? BodyOf_<ZelCmcpDynamicAudioContentBody>(&audio->content) : NULL;
    if (audioContent != NULL && ops->speakers != NULL)
        ops->speakers(listener, &member->iface, audioContent->count);

    const ZelCmcpDynamicVideoBody* video =
        (content->presence & 1u) != 0 ? BodyOf_<ZelCmcpDynamicVideoBody>(&content->video) : NULL;
    if (video == NULL)
        return;
    const ZelCmcpDynamicVideoAttrsBody* attrs = BodyOf_<ZelCmcpDynamicVideoAttrsBody>(&video->attrs);
    const ZelCmcpDynamicVideoContentBody* entries = BodyOf_<ZelCmcpDynamicVideoContentBody>(&video->content);
    if (attrs != NULL && (attrs->presence & 1u) != 0 && ops->selfView != NULL)
        ops->selfView(listener, &member->iface, attrs->policy == 0 ? 1 : attrs->policy == 2 ? 2 : 0);
    if (attrs != NULL && (attrs->presence & 2u) != 0 && ops->dynamicView != NULL)
        ops->dynamicView(listener, &member->iface, attrs->dynamicViewPolicy != 0 ? ZEL_TRUE : ZEL_FALSE);
    if (entries != NULL && (entries->presence & 2u) != 0 && ops->visibility != NULL)
        CallVisibility_(member, listener, &entries->block);
    if (entries != NULL && (entries->presence & 1u) != 0 &&
        !CallSelect_(member, listener, &entries->generation))
        ZelCmcpReplySetResult(reply, 500);
}

static void ProcessGeneric_(ZelCmcpServerMember* member, const ZelSharedPtr* command, ZelSharedPtr* reply)
{
    ZelBool joined;
    ZelCmcpServerMemberListener* listener = JoinedListener_(member, reply, &joined);
    const ZelCmcpGenericCommandBody* body = BodyOf_<ZelCmcpGenericCommandBody>(command);
    const ZelCmcpGenericCommandAttrsBody* attrs =
        body != NULL ? BodyOf_<ZelCmcpGenericCommandAttrsBody>(&body->attrs) : NULL;
    const ZelCmcpGenericCommandContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpGenericCommandContentBody>(&body->content) : NULL;
    if (!joined || listener == NULL || listener->ops->genericData == NULL || attrs == NULL || content == NULL)
        return;
    listener->ops->genericData(listener, &member->iface, (attrs->presence & 1u) != 0 ? &attrs->source : NULL,
                               (attrs->presence & 2u) != 0 ? &attrs->destination : NULL, &attrs->protocol,
                               &content->content);
}

static void ZelCmcpServerMemberProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                               ZelSharedPtr* reply)
{
    ZelCmcpServerMember* member = FromDialog_(dialog);
    const int32_t kind = ZelCmcpCommandGetKind(command);
    const ZelCmcpCommandContentBody* choice =
        BodyOf_<ZelCmcpCommandContentBody>(&static_cast<const ZelCmcpCommandBody*>(command->object)->content);
    switch (kind)
    {
    case ZEL_CMCP_COMMAND_CONFERENCE_JOIN:
        ZelCmcpServerMemberProcessJoin(member, &choice->value.conferenceJoin, reply);
        return;
    case ZEL_CMCP_COMMAND_CONFERENCE_LEAVE:
        ZelCmcpServerMemberProcessLeave(member, &choice->value.conferenceLeave, reply);
        return;
    case ZEL_CMCP_COMMAND_CONFERENCE_UPDATE:
        ProcessUpdate_(member, &choice->value.conferenceUpdate, reply);
        return;
    case ZEL_CMCP_COMMAND_CONFERENCE_SHOW:
        ProcessShow_(member, &choice->value.conferenceShow, reply);
        return;
    case ZEL_CMCP_COMMAND_CONFERENCE_SHOW_SELECTED:
        ProcessShowSelected_(member, &choice->value.conferenceShowSelected, reply);
        return;
    case ZEL_CMCP_COMMAND_GENERIC:
        ProcessGeneric_(member, &choice->value.genericCommand, reply);
        return;
    default:
        ZelCmcpReplySetResult(reply, 402);
        return;
    }
}

static const ZelCmcpDialogProcessTable kProcessTable_ = {ZelCmcpServerMemberProcessCommand_};

/* ---- Notifications ---- */

/* The subscriber for the package, with a reference, when the member is joined; else NULL. */
static ZelCmcpServerSubscriberInterface* NotifyTarget_(ZelCmcpServerMember* member, int32_t package)
{
    ZelMutexHold hold(&member->lock);
    ZelCmcpServerSubscriberInterface* subscribers[] = {member->rosterSubscriber, member->selectedSubscriber,
                                                       member->meshSubscriber};
    ZelCmcpServerSubscriberInterface* subscriber = subscribers[package];
    if (member->state != ZEL_CMCP_SERVER_MEMBER_JOINED || subscriber == NULL)
        return NULL;
    ZelRefCountedAcquire(subscriber->refCount);
    return subscriber;
}

typedef ZelBool (*DocumentWriter_)(const ZelSharedPtr* document, uint32_t options, ZelString* out);

/* Writes the document with short names, hands it to the subscriber and logs it. */
static void Send_(ZelCmcpServerMember* member, ZelCmcpServerSubscriberInterface* subscriber, const char* what,
                  const ZelSharedPtr* document, DocumentWriter_ write, uint32_t reserve)
{
    const int category = ZelCmcpServerMemberGetLogCategory();
    ZelString text;
    ZelStringConstructDefault(&text, member->allocator);
    const ZelBool built = document != NULL && ZelStringReserve(&text, reserve) && write(document, 1u, &text)
                              ? ZEL_TRUE
                              : ZEL_FALSE;
    if (built)
        subscriber->ops->notify(subscriber, &member->conference, &text);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Sending a %s to [%s]", what, PeerName_(member));
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}

/* One participant entry; NULL when it cannot be built. */
static ZelSharedPtr* ConstructParticipant_(ZelSharedPtr* entry, const ZelParticipantInfo* info,
                                           uint32_t event, ZelAllocator* allocator)
{
    const uint32_t status =
        1u | (info->recording ? 2u : 0u) | (info->hidden ? 4u : 0u) | (info->selectable ? 0u : 8u);
    char digits[16];
    snprintf(digits, sizeof digits, "%u", status);
    ZelString duration;
    if (ZelStringConstructCStr(&duration, digits, allocator) == NULL)
        return NULL;
    const ZelString* uri = ZelStringLength(&info->secondaryId) > 0 ? &info->secondaryId : &info->id;
    const ZelString* text = ZelStringLength(&info->label) > 0 ? &info->label : &info->id;
    ZelSharedPtr* built =
        ZelPartPkgParticipantConstruct(entry, uri, text, &info->id, &duration, event, allocator);
    ZelStringDestruct(&duration);
    if (built == NULL || ZelVectorSize(&info->sources) == 0)
        return built;
    ZelVector<ZelSharedPtr> sources;
    ZelVectorConstructEmpty(&sources, allocator);
    ZelBool ok = ZEL_TRUE;
    for (const ZelSource* s = info->sources.begin; ok && s != info->sources.end; ++s)
    {
        ZelSharedPtr source;
        ok = ZelProtocolSourceConstructFromSource(&source, s, allocator) != NULL;
        if (ok)
        {
            ok = ZelVectorPushBack(&sources, &source);
            ZelSharedPtrDestruct(&source);
        }
    }
    ok = ok && ZelPartPkgParticipantSetSource(entry, &sources) != NULL;
    ZelVectorDestruct(&sources);
    if (!ok)
    {
        ZelSharedPtrDestruct(entry);
        return NULL;
    }
    return entry;
}

/* The participant document of the lists, each with its event; NULL when an entry cannot be built. */
static ZelSharedPtr* ConstructRoster_(ZelSharedPtr* document,
                                      const ZelVector<ZelParticipantInfo>* const* lists,
                                      const uint32_t* events, uint32_t listCount, uint32_t status,
                                      uint32_t* reserve, ZelAllocator* allocator)
{
    ZelVector<ZelSharedPtr> entries;
    ZelVectorConstructEmpty(&entries, allocator);
    ZelBool ok = ZEL_TRUE;
    for (uint32_t l = 0; ok && l < listCount; ++l)
        if (lists[l] != NULL)
            for (const ZelParticipantInfo* p = lists[l]->begin; ok && p != lists[l]->end; ++p)
            {
                ZelSharedPtr entry;
                ok = ConstructParticipant_(&entry, p, events[l], allocator) != NULL;
                if (ok)
                {
                    ok = ZelVectorPushBack(&entries, &entry);
                    ZelSharedPtrDestruct(&entry);
                }
            }
    *reserve = 300u * ZelVectorSize(&entries);
    ZelSharedPtr* built =
        ok ? ZelPartPkgParticipantPackageConstruct(document, &entries, status, allocator) : NULL;
    ZelVectorDestruct(&entries);
    if (built != NULL && ZelPartPkgParticipantPackageSetVersion(document, kPackageVersion_) == NULL)
    {
        ZelSharedPtrDestruct(document);
        built = NULL;
    }
    return built;
}

static ZelBool NotifyParticipants_(ZelCmcpServerMember* member,
                                   const ZelVector<ZelParticipantInfo>* const* lists, const uint32_t* events,
                                   uint32_t listCount, uint32_t status, const char* what)
{
    ZelCmcpServerSubscriberInterface* subscriber = NotifyTarget_(member, ZEL_CMCP_PACKAGE_PARTICIPANT);
    if (subscriber == NULL)
        return ZEL_FALSE;
    ZelSharedPtr document;
    uint32_t reserve = 1024;
    ZelSharedPtr* built =
        ConstructRoster_(&document, lists, events, listCount, status, &reserve, member->allocator);
    Send_(member, subscriber, what, built, ZelPartPkgParticipantPackageSerializeDocument,
          reserve > 1024 ? reserve : 1024);
    if (built != NULL)
        ZelSharedPtrDestruct(&document);
    ZelRefCountedRelease(subscriber->refCount);
    return ZEL_TRUE;
}

ZelBool ZelCmcpServerMemberNotifyRoster(ZelCmcpServerMemberInterface* iface,
                                        const ZelVector<ZelParticipantInfo>* participants)
{
    const ZelVector<ZelParticipantInfo>* lists[] = {participants};
    const uint32_t events[] = {kParticipantJoin_};
    return NotifyParticipants_(ZelCmcpServerMemberFromInterface(iface), lists, events, 1, kStatusFull_,
                               "Full Roster");
}

ZelBool ZelCmcpServerMemberNotifyRosterChange(ZelCmcpServerMemberInterface* iface,
                                              const ZelVector<ZelParticipantInfo>* joined,
                                              const ZelVector<ZelParticipantInfo>* updated,
                                              const ZelVector<ZelParticipantInfo>* left)
{
    const ZelVector<ZelParticipantInfo>* lists[] = {joined, updated, left};
    const uint32_t events[] = {kParticipantJoin_, kParticipantUpdate_, kParticipantLeave_};
    return NotifyParticipants_(ZelCmcpServerMemberFromInterface(iface), lists, events, 3, kStatusPartial_,
                               "Roster Change");
}

static ZelSharedPtr* ConstructSelection_(ZelCmcpServerMember* member, ZelSharedPtr* document,
                                         ZelCmcpSelectionEnumerator* selection, ZelBool byId,
                                         uint32_t* reserve)
{
    ZelAllocator* allocator = member->allocator;
    const uint32_t count = selection != NULL ? selection->ops->count(selection) : 0;
    *reserve = 100u * count;
    if (ZelSelPartPkgSelectedParticipantPackageConstruct(document, &member->conference, allocator) == NULL)
        return NULL;
    ZelVector<ZelSharedPtr> entries;
    ZelVectorConstructEmpty(&entries, allocator);
    ZelBool ok = ZelSelPartPkgSelectedParticipantPackageSetVersion(document, kPackageVersion_) != NULL;
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        const ZelParticipantInfo* info = selection->ops->element(selection, i);
        if (info == NULL)
            continue;
        const ZelString* text =
            byId || ZelStringLength(&info->secondaryId) == 0 ? &info->id : &info->secondaryId;
        ZelSharedPtr entry;
        ok = ZelSelPartPkgSelectedParticipantConstruct(&entry, text, i, allocator) != NULL;
        if (!ok)
            break;
        ok = ZelSelPartPkgSelectedParticipantSetActive(&entry, 1) != NULL &&
             (byId || ZelSelPartPkgSelectedParticipantSetId(&entry, &info->id) != NULL) &&
             ZelVectorPushBack(&entries, &entry);
        ZelSharedPtrDestruct(&entry);
    }
    ok = ok && ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipants(document, &entries) != NULL;
    ZelVectorDestruct(&entries);
    if (!ok)
    {
        ZelSharedPtrDestruct(document);
        return NULL;
    }
    return document;
}

ZelBool ZelCmcpServerMemberNotifySelectedParticipants(ZelCmcpServerMemberInterface* iface,
                                                      ZelCmcpSelectionEnumerator* selection)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    ZelCmcpServerSubscriberInterface* subscriber =
        NotifyTarget_(member, ZEL_CMCP_PACKAGE_SELECTED_PARTICIPANT);
    if (subscriber == NULL)
        return ZEL_FALSE;
    ZelBool byId;
    {
        ZelMutexHold hold(&member->lock);
        byId = member->selectById ? ZEL_TRUE : ZEL_FALSE;
    }
    ZelSharedPtr document;
    uint32_t reserve = 1024;
    ZelSharedPtr* built = ConstructSelection_(member, &document, selection, byId, &reserve);
    Send_(member, subscriber, "Selected Participant Change", built,
          ZelSelPartPkgSelectedParticipantPackageSerializeDocument, reserve > 1024 ? reserve : 1024);
    if (built != NULL)
        ZelSharedPtrDestruct(&document);
    ZelRefCountedRelease(subscriber->refCount);
    return ZEL_TRUE;
}

/* One mesh entry of a focus. */
static ZelBool AppendMeshEntry_(ZelVector<ZelSharedPtr>* entries, const ZelMeshInfo* mesh,
                                ZelAllocator* allocator)
{
    ZelSharedPtr entry;
    if (ZelMeshPkgFocusConstruct(&entry, &mesh->id, kFocusJoin_, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelMeshPkgFocusSetDisplayText(&entry, &mesh->displayText) != NULL &&
                 ZelMeshPkgFocusSetConferenceId(&entry, &mesh->reference) != NULL;
    const ZelString* contact = ZelUriGetString(&mesh->contactUri);
    if (ok && contact != NULL && ZelStringLength(contact) > 0)
    {
        ZelVector<ZelString> contacts;
        ZelVectorConstructEmpty(&contacts, allocator);
        ok = ZelVectorPushBack(&contacts, contact) && ZelMeshPkgFocusSetContactUri(&entry, &contacts) != NULL;
        ZelVectorDestruct(&contacts);
    }
    ok = ok && ZelVectorPushBack(entries, &entry);
    ZelSharedPtrDestruct(&entry);
    return ok;
}

static ZelBool AppendDeparted_(ZelVector<ZelSharedPtr>* entries, const ZelString* id, ZelAllocator* allocator)
{
    ZelSharedPtr entry;
    if (ZelMeshPkgFocusConstruct(&entry, id, kFocusLeave_, allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelVectorPushBack(entries, &entry);
    ZelSharedPtrDestruct(&entry);
    return ok;
}

/* One focus of the added or updated list; departed meshes are written only for an update. */
static ZelBool AppendFocus_(ZelVector<ZelSharedPtr>* foci, const ZelFocusInfo* focus, uint32_t event,
                            ZelAllocator* allocator)
{
    ZelSharedPtr element;
    if (ZelMeshPkgMeshConstruct(&element, &focus->id, event, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = !focus->hasGateway || ZelMeshPkgMeshSetGateway(&element, &focus->gateway) != NULL;
    ZelVector<ZelSharedPtr> entries;
    ZelVectorConstructEmpty(&entries, allocator);
    for (const ZelMeshInfo* m = focus->meshes.begin; ok && m != focus->meshes.end; ++m)
        ok = AppendMeshEntry_(&entries, m, allocator);
    if (event == kMeshUpdate_)
        for (const ZelString* id = focus->departed.begin; ok && id != focus->departed.end; ++id)
            ok = AppendDeparted_(&entries, id, allocator);
    if (ok && ZelVectorSize(&entries) > 0)
        ok = ZelMeshPkgMeshSetFoci(&element, &entries) != NULL;
    ZelVectorDestruct(&entries);
    ok = ok && ZelVectorPushBack(foci, &element);
    ZelSharedPtrDestruct(&element);
    return ok;
}

static ZelSharedPtr* ConstructFoci_(ZelSharedPtr* document, const ZelVector<ZelFocusInfo>* added,
                                    const ZelVector<ZelFocusInfo>* updated,
                                    const ZelVector<ZelString>* removed, ZelBool full,
                                    ZelAllocator* allocator)
{
    if (ZelMeshPkgMeshPackageConstruct(document, full ? kStatusFull_ : kStatusPartial_, allocator) == NULL)
        return NULL;
    ZelVector<ZelSharedPtr> foci;
    ZelVectorConstructEmpty(&foci, allocator);
    ZelBool ok = ZEL_TRUE;
    const ZelVector<ZelFocusInfo>* lists[] = {added, updated};
    const uint32_t events[] = {kMeshAdd_, kMeshUpdate_};
    for (int l = 0; l < 2; ++l)
        if (lists[l] != NULL)
            for (const ZelFocusInfo* f = lists[l]->begin; ok && f != lists[l]->end; ++f)
                ok = AppendFocus_(&foci, f, events[l], allocator);
    if (removed != NULL)
        for (const ZelString* id = removed->begin; ok && id != removed->end; ++id)
        {
            ZelSharedPtr element;
            ok = ZelMeshPkgMeshConstruct(&element, id, kMeshRemove_, allocator) != NULL;
            if (ok)
            {
                ok = ZelVectorPushBack(&foci, &element);
                ZelSharedPtrDestruct(&element);
            }
        }
    if (ok && ZelVectorSize(&foci) > 0)
        ok = ZelMeshPkgMeshPackageSetMeshes(document, &foci) != NULL;
    ZelVectorDestruct(&foci);
    if (!ok)
    {
        ZelSharedPtrDestruct(document);
        return NULL;
    }
    return document;
}

ZelBool ZelCmcpServerMemberNotifyConferenceFoci(ZelCmcpServerMemberInterface* iface,
                                                const ZelVector<ZelFocusInfo>* added,
                                                const ZelVector<ZelFocusInfo>* updated,
                                                const ZelVector<ZelString>* removed, ZelBool full)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    ZelCmcpServerSubscriberInterface* subscriber = NotifyTarget_(member, ZEL_CMCP_PACKAGE_MESH);
    if (subscriber == NULL)
        return ZEL_FALSE;
    ZelSharedPtr document;
    ZelSharedPtr* built = ConstructFoci_(&document, added, updated, removed, full, member->allocator);
    Send_(member, subscriber, "Mesh Roster Change", built, ZelMeshPkgMeshPackageSerializeDocument, 1024);
    if (built != NULL)
        ZelSharedPtrDestruct(&document);
    ZelRefCountedRelease(subscriber->refCount);
    return ZEL_TRUE;
}

static ZelBool NotifyConferenceFociPartial_(ZelCmcpServerMemberInterface* iface,
                                            const ZelVector<ZelFocusInfo>* added,
                                            const ZelVector<ZelFocusInfo>* updated,
                                            const ZelVector<ZelString>* removed)
{
    return ZelCmcpServerMemberNotifyConferenceFoci(iface, added, updated, removed, ZEL_FALSE);
}

/* The enumerator a selection list is offered as. */
typedef struct ListEnumerator_
{
    ZelCmcpSelectionEnumerator iface;
    const ZelVector<ZelParticipantInfo>* list;
} ListEnumerator_;

static uint32_t ListCount_(ZelCmcpSelectionEnumerator* enumerator)
{
    return ZelVectorSize(reinterpret_cast<ListEnumerator_*>(enumerator)->list);
}

static const ZelParticipantInfo* ListElement_(ZelCmcpSelectionEnumerator* enumerator, uint32_t index)
{
    const ZelVector<ZelParticipantInfo>* list = reinterpret_cast<ListEnumerator_*>(enumerator)->list;
    return index < ZelVectorSize(list) ? list->begin + index : NULL;
}

void ZelCmcpServerMemberAttachSubscriber(ZelCmcpServerMember* member, int32_t package,
                                         ZelCmcpServerSubscriberInterface* subscriber)
{
    ZelCmcpServerSubscriberInterface* replaced;
    ZelCmcpServerMemberListener* listener;
    {
        ZelMutexHold hold(&member->lock);
        ZelCmcpServerSubscriberInterface** slot =
            package == ZEL_CMCP_PACKAGE_PARTICIPANT            ? &member->rosterSubscriber
            : package == ZEL_CMCP_PACKAGE_SELECTED_PARTICIPANT ? &member->selectedSubscriber
                                                               : &member->meshSubscriber;
        ZelRefCountedAcquire(subscriber->refCount);
        replaced = *slot;
        *slot = subscriber;
        listener = member->listener;
    }
    if (replaced != NULL)
        ZelRefCountedRelease(replaced->refCount);
    if (listener == NULL)
        return;
    const ZelCmcpServerMemberListenerOps* ops = listener->ops;
    if (package == ZEL_CMCP_PACKAGE_MESH)
    {
        if (ops->foci == NULL)
            return;
        ZelVector<ZelFocusInfo> foci;
        ZelVectorConstructEmpty(&foci, member->allocator);
        if (ops->foci(listener, &member->iface, &foci))
            ZelCmcpServerMemberNotifyConferenceFoci(&member->iface, &foci, NULL, NULL, ZEL_TRUE);
        ZelVectorDestruct(&foci);
        return;
    }
    ZelBool (*current)(ZelCmcpServerMemberListener*, ZelCmcpServerMemberInterface*,
                       ZelVector<ZelParticipantInfo>*) =
        package == ZEL_CMCP_PACKAGE_PARTICIPANT ? ops->roster : ops->selection;
    if (current == NULL)
        return;
    ZelVector<ZelParticipantInfo> participants;
    ZelVectorConstructEmpty(&participants, member->allocator);
    if (current(listener, &member->iface, &participants))
    {
        if (package == ZEL_CMCP_PACKAGE_PARTICIPANT)
            ZelCmcpServerMemberNotifyRoster(&member->iface, &participants);
        else
        {
            static const ZelCmcpSelectionEnumeratorOps kListOps = {ListCount_, ListElement_};
            ListEnumerator_ enumerator = {{&kListOps}, &participants};
            ZelCmcpServerMemberNotifySelectedParticipants(&member->iface, &enumerator.iface);
        }
    }
    ZelVectorDestruct(&participants);
}

ZelBool ZelCmcpServerMemberConferenceEquals(ZelCmcpServerMember* member, const ZelString* conference)
{
    ZelMutexHold hold(&member->lock);
    return ZelStringEqual(&member->conference, conference);
}

/* ---- Accessors ---- */

static const ZelString* NullIfEmpty_(const ZelString* text)
{
    return ZelStringLength(text) > 0 ? text : NULL;
}

/* The join's texts change only before the handler first sees the member, so they are read unlocked. */
static const ZelString* GetPeerUri_(ZelCmcpServerMemberInterface* iface)
{
    return &ZelCmcpServerMemberFromInterface(iface)->peerUri;
}

static const ZelString* GetSession_(ZelCmcpServerMemberInterface* iface)
{
    return NullIfEmpty_(&ZelCmcpServerMemberFromInterface(iface)->session);
}

static const ZelString* GetDisplayText_(ZelCmcpServerMemberInterface* iface)
{
    return NullIfEmpty_(&ZelCmcpServerMemberFromInterface(iface)->displayText);
}

static const ZelString* GetMeshId_(ZelCmcpServerMemberInterface* iface)
{
    return NullIfEmpty_(&ZelCmcpServerMemberFromInterface(iface)->meshId);
}

static const ZelString* GetLocalConferenceId_(ZelCmcpServerMemberInterface* iface)
{
    return NullIfEmpty_(&ZelCmcpServerMemberFromInterface(iface)->localConferenceId);
}

/* A field that conferenceUpdate may change, read under the lock. */
template <typename T, T ZelCmcpServerMember::*field>
static T Locked_(ZelCmcpServerMemberInterface* iface)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    ZelMutexHold hold(&member->lock);
    return member->*field;
}

static void SetSelectById_(ZelCmcpServerMemberInterface* iface, ZelBool selectById)
{
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(iface);
    ZelMutexHold hold(&member->lock);
    member->selectById = selectById ? 1 : 0;
}

static const ZelCmcpServerMemberOps kMemberOps_ = {
    ZelCmcpServerMemberAccept,
    ZelCmcpServerMemberReject,
    ZelCmcpServerMemberLeave,
    ZelCmcpServerMemberTerminate,
    ZelCmcpServerMemberNotifyRoster,
    ZelCmcpServerMemberNotifyRosterChange,
    ZelCmcpServerMemberNotifySelectedParticipants,
    NotifyConferenceFociPartial_,
    GetPeerUri_,
    GetSession_,
    GetDisplayText_,
    GetMeshId_,
    ZelCmcpServerMemberSendGenericData,
    GetLocalConferenceId_,
    Locked_<uint32_t, &ZelCmcpServerMember::ghostMode>,
    Locked_<uint8_t, &ZelCmcpServerMember::recording>,
    Locked_<uint8_t, &ZelCmcpServerMember::hidden>,
    Locked_<uint8_t, &ZelCmcpServerMember::selectable>,
    SetSelectById_,
};

/* ---- Life ---- */

static void DestructStrings_(ZelCmcpServerMember* member)
{
    ZelString* strings[] = {&member->peerUri, &member->session,           &member->conference,
                            &member->meshId,  &member->localConferenceId, &member->displayText};
    for (ZelString* s : strings)
        ZelStringDestruct(s);
}

static void ZelCmcpServerMemberDestruct_(ZelRefCounted* count)
{
    ZelCmcpServerMember* member = reinterpret_cast<ZelCmcpServerMember*>(
        reinterpret_cast<char*>(count) - offsetof(ZelCmcpServerMember, refCount));
    ZelAllocator* allocator = member->allocator;
    for (ZelCmcpServerSubscriberInterface* s :
         {member->rosterSubscriber, member->selectedSubscriber, member->meshSubscriber})
        if (s != NULL)
            ZelRefCountedRelease(s->refCount);
    ZelCmcpDialogDestruct(&member->dialog);
    DestructStrings_(member);
    ZelMutexDestruct(&member->lock);
    ZelAllocatorDeallocate(allocator, member, sizeof *member);
}

ZelCmcpServerMember* ZelCmcpServerMemberConstruct(ZelCmcpServerMember* member, uint32_t number,
                                                  ZelCmcpPeerTransport* peer, const ZelString* sender,
                                                  ZelCmcpManager* manager, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&member->lock) == NULL)
    {
        return NULL;
    }
    ZelString* strings[] = {&member->session, &member->conference, &member->meshId,
                            &member->localConferenceId, &member->displayText};
    for (ZelString* s : strings)
        ZelStringConstructDefault(s, allocator);
    const ZelString* uri = peer->ops->getPeerUri(peer);
    const char* peerUri = uri != NULL ? ZelStringCStr(uri) : sender != NULL ? ZelStringCStr(sender) : "";
    ZelBool ok = ZelStringConstructCStr(&member->peerUri, peerUri, allocator) != NULL;
    if (!ok)
        ZelStringConstructDefault(&member->peerUri, allocator);
    ZelRefCountedConstruct(&member->refCount, ZelCmcpServerMemberDestruct_);
    member->iface = {&member->refCount, &kMemberOps_};
    if (!ok || !ZelCmcpDialogConstruct(&member->dialog, NULL, number, &member->refCount, peer, manager,
                                       &kProcessTable_))
    {
        DestructStrings_(member);
        ZelMutexDestruct(&member->lock);
        return NULL;
    }
    member->state = ZEL_CMCP_SERVER_MEMBER_IDLE;
    member->ghostMode = 0;
    member->recording = 0;
    member->hidden = 0;
    member->selectable = 1;
    member->selectById = 0;
    member->listener = NULL;
    member->rosterSubscriber = NULL;
    member->selectedSubscriber = NULL;
    member->meshSubscriber = NULL;
    member->allocator = allocator;
    return member;
}
