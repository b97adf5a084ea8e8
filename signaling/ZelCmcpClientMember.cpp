#include "signaling/ZelCmcpClientMember.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpClientMemberNotifications.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

enum
{
    kIdle_ = ZEL_CMCP_MEMBER_IDLE,
    kJoining_ = ZEL_CMCP_MEMBER_JOINING,
    kJoinAnswered_ = ZEL_CMCP_MEMBER_JOIN_ANSWERED,
    kLeaveWhileJoining_ = ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING,
    kInConference_ = ZEL_CMCP_MEMBER_IN_CONFERENCE,
    kLeaving_ = ZEL_CMCP_MEMBER_LEAVING,
    kTerminated_ = ZEL_CMCP_MEMBER_TERMINATED,
};

/* Positions a selection can fill. */
static const uint32_t kSelectPositions_ = 96;

/* Codes of the schema's enumerations. */
static const uint32_t kGhostNoSel_ = 0, kGhostNoGen_ = 1, kGhostGen_ = 2;
static const uint32_t kStreamOn_ = 0, kStreamOff_ = 1, kStreamAuto_ = 2;
static const uint32_t kGenerationOn_ = 0, kGenerationOff_ = 1;
static const uint32_t kHideSelf_ = 0, kShowSelf_ = 1, kShowSelfIfNoOther_ = 2;
static const uint32_t kLoudestSpeaker_ = 0;

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

ZelCmcpClientMember* ZelCmcpClientMemberFromInterface(ZelCmcpMember* iface)
{
    return reinterpret_cast<ZelCmcpClientMember*>(reinterpret_cast<char*>(iface) -
                                                  offsetof(ZelCmcpClientMember, iface));
}

static ZelCmcpClientMember* FromDialog_(ZelCmcpDialog* dialog)
{
    return reinterpret_cast<ZelCmcpClientMember*>(reinterpret_cast<char*>(dialog) -
                                                  offsetof(ZelCmcpClientMember, dialog));
}

static ZelCmcpClientMember* FromSubscriberListener_(ZelCmcpClientSubscriberListener* listener)
{
    return reinterpret_cast<ZelCmcpClientMember*>(reinterpret_cast<char*>(listener) -
                                                  offsetof(ZelCmcpClientMember, subscriberListener));
}

/* ---- Events ---- */

ZelCmcpMemberEvent* ZelCmcpMemberEventCreate(int32_t type, ZelAllocator* allocator)
{
    ZelCmcpMemberEvent* event =
        static_cast<ZelCmcpMemberEvent*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpMemberEvent)));
    if (event == NULL)
        return NULL;
    event->type = type;
    event->value = 0;
    for (ZelVector<ZelParticipantInfo>& list : event->participants)
        ZelVectorConstructEmpty(&list, allocator);
    ZelVectorConstructEmpty(&event->ids, allocator);
    for (ZelVector<ZelFocusInfo>& list : event->foci)
        ZelVectorConstructEmpty(&list, allocator);
    for (ZelString& text : event->texts)
        ZelStringConstructDefault(&text, allocator);
    event->allocator = allocator;
    return event;
}

void ZelCmcpMemberEventFree(ZelCmcpMemberEvent* event)
{
    for (ZelString& text : event->texts)
        ZelStringDestruct(&text);
    for (ZelVector<ZelFocusInfo>& list : event->foci)
        ZelVectorDestruct(&list);
    ZelVectorDestruct(&event->ids);
    for (ZelVector<ZelParticipantInfo>& list : event->participants)
        ZelVectorDestruct(&list);
    ZelAllocatorDeallocate(event->allocator, event, sizeof *event);
}

static const ZelString* NullIfEmpty_(const ZelString* text)
{
    return ZelStringLength(text) > 0 ? text : NULL;
}

/* Called with listenerLock held. */
static void CallListener_(ZelCmcpClientMember* member, const ZelCmcpMemberEvent* event)
{
    ZelCmcpMemberListener* listener = member->listener;
    if (listener == NULL)
        return;
    const ZelCmcpMemberListenerOps* ops = listener->ops;
    ZelCmcpMember* iface = &member->iface;
    switch (event->type)
    {
    case 0:
        if (ops->joinResult != NULL)
            ops->joinResult(listener, iface, event->value);
        break;
    case 1:
        if (ops->left != NULL)
            ops->left(listener, iface, event->value != 0 ? ZEL_TRUE : ZEL_FALSE);
        break;
    case 2:
        if (ops->removed != NULL)
            ops->removed(listener, iface, event->value);
        break;
    case 3:
        if (ops->roster != NULL)
            ops->roster(listener, iface, &event->participants[0]);
        break;
    case 4:
        if (ops->rosterChange != NULL)
            ops->rosterChange(listener, iface, &event->participants[0], &event->participants[1],
                              &event->participants[2]);
        break;
    case 5:
        if (ops->selection != NULL)
            ops->selection(listener, iface, event->ids.begin, (uint32_t)ZelVectorSize(&event->ids));
        break;
    case 6:
        if (ops->meshRoster != NULL)
            ops->meshRoster(listener, iface, &event->foci[0]);
        break;
    case 7:
        if (ops->meshRosterChange != NULL)
            ops->meshRosterChange(listener, iface, &event->foci[0], &event->foci[1], &event->ids);
        break;
    case 8:
        if (ops->genericData != NULL)
            ops->genericData(listener, iface, NullIfEmpty_(&event->texts[0]), NullIfEmpty_(&event->texts[1]),
                             &event->texts[2], &event->texts[3]);
        break;
    default:
        break;
    }
}

void ZelCmcpClientMemberQueueEvent(ZelCmcpClientMember* member, ZelCmcpMemberEvent* event,
                                   ZelBool inConferenceOnly)
{
    {
        ZelMutexHold hold(&member->stateLock);
        if (inConferenceOnly && member->state != kInConference_)
        {
            hold.Release();
            ZelCmcpMemberEventFree(event);
            return;
        }
        if (member->delivering)
        {
            void* entry = event;
            if (!ZelDequePushBack(&member->events, &entry))
            {
                hold.Release();
                ZelCmcpMemberEventFree(event);
            }
            return;
        }
        member->delivering = 1;
    }
    /* The deliverer keeps the member alive: a listener may drop the last outside reference. */
    ZelRefCountedAcquire(&member->refCount);
    while (event != NULL)
    {
        {
            ZelMutexHold hold(&member->listenerLock);
            CallListener_(member, event);
        }
        ZelCmcpMemberEventFree(event);
        event = NULL;
        ZelMutexHold hold(&member->stateLock);
        if (member->events.read != member->events.write)
        {
            event = static_cast<ZelCmcpMemberEvent*>(*member->events.read);
            if (++member->events.read == member->events.end)
                member->events.read = member->events.begin;
        }
        else
            member->delivering = 0;
    }
    ZelRefCountedRelease(&member->refCount);
}

/* Queues an event that carries one value. */
static void QueueValue_(ZelCmcpClientMember* member, int32_t type, int32_t value)
{
    ZelCmcpMemberEvent* event = ZelCmcpMemberEventCreate(type, member->allocator);
    if (event == NULL)
    {
        return;
    }
    event->value = value;
    ZelCmcpClientMemberQueueEvent(member, event, ZEL_FALSE);
}

/* ---- Sending ---- */

typedef ZelSharedPtr* (*ChoiceConstruct_)(ZelSharedPtr* handle, const ZelSharedPtr* value,
                                          ZelAllocator* allocator);

/* Sends one command whose body the choice constructor wraps; nonzero when handed over. */
static int SendBody_(ZelCmcpClientMember* member, ChoiceConstruct_ construct, const ZelSharedPtr* body,
                     ZelCmcpDialogCompletion completion)
{
    ZelAllocator* allocator = member->allocator;
    ZelSharedPtr content, command;
    if (construct(&content, body, allocator) == NULL)
        return 0;
    int sent = 0;
    if (ZelCmcpCommandConstruct(&command, allocator) != NULL)
    {
        if (ZelCmcpCommandSetContent(&command, &content) != NULL)
            sent = ZelCmcpDialogSendCommand(&member->dialog, &command, completion, NULL);
        ZelSharedPtrDestruct(&command);
    }
    ZelSharedPtrDestruct(&content);
    return sent;
}

static void RemoveDialog_(ZelCmcpClientMember* member)
{
    ZelCmcpManagerRemoveDialog(member->dialog.manager, member->dialog.localNumber);
}

/* A failed step ends the member without an event, unless something else moved it on meanwhile. */
static void EndIfStill_(ZelCmcpClientMember* member, uint32_t state)
{
    {
        ZelMutexHold hold(&member->stateLock);
        if (member->state != state)
            return;
        member->state = kTerminated_;
    }
    RemoveDialog_(member);
}

/* One outstanding leave step has ended; the last one reports "left". */
static void EndLeaveStep_(ZelCmcpClientMember* member, ZelBool success)
{
    ZelBool clean;
    {
        ZelMutexHold hold(&member->stateLock);
        if (!success)
            member->cleanLeave = 0;
        if (member->leaveSteps == 0)
            return;
        if (--member->leaveSteps != 0 || member->state != kLeaving_)
            return;
        member->state = kTerminated_;
        clean = member->cleanLeave != 0 ? ZEL_TRUE : ZEL_FALSE;
    }
    QueueValue_(member, 1, clean);
    RemoveDialog_(member);
}

static void ZelCmcpClientMemberLeaveComplete_(ZelCmcpDialog* dialog, const ZelSharedPtr* reply, void* request,
                                              ZelBool timedOut, void* userData)
{
    (void)request;
    (void)timedOut;
    (void)userData;
    EndLeaveStep_(FromDialog_(dialog), reply != NULL ? ZEL_TRUE : ZEL_FALSE);
}

static ZelBool SendLeave_(ZelCmcpClientMember* member)
{
    ZelSharedPtr leave;
    if (ZelCmcpConferenceLeaveConstruct(&leave, &member->conference, member->allocator) == NULL)
        return ZEL_FALSE;
    const int sent = SendBody_(member, ZelCmcpCommandContentConstructConferenceLeave, &leave,
                               ZelCmcpClientMemberLeaveComplete_);
    ZelSharedPtrDestruct(&leave);
    return sent != 0 ? ZEL_TRUE : ZEL_FALSE;
}

/* The join result an answer to conferenceJoin gives; 0 for success. */
static int32_t JoinResult_(const ZelSharedPtr* reply, ZelBool timedOut)
{
    if (reply == NULL)
        return timedOut ? ZEL_CMCP_JOIN_NO_RESPONSE : ZEL_CMCP_JOIN_TRANSPORT_FAILED;
    const uint32_t code = ZelCmcpReplyGetResult(reply);
    switch (code)
    {
    case 200:
        return ZelCmcpReplyGetRemoteNumber(reply) != 0 ? ZEL_CMCP_JOIN_ACCEPTED
                                                       : ZEL_CMCP_JOIN_TRANSPORT_FAILED;
    case 403:
        return ZEL_CMCP_JOIN_REJECTED;
    case 460:
        return ZEL_CMCP_JOIN_UNKNOWN_CONFERENCE;
    case 560:
        return ZEL_CMCP_JOIN_CONFERENCE_FULL;
    case 461:
        return ZEL_CMCP_JOIN_ALREADY_IN_CONFERENCE;
    default:
        return code >= 400 && code < 500 ? ZEL_CMCP_JOIN_CLIENT_ERROR : ZEL_CMCP_JOIN_OTHER_ERROR;
    }
}

static void ZelCmcpClientMemberJoinComplete_(ZelCmcpDialog* dialog, const ZelSharedPtr* reply, void* request,
                                             ZelBool timedOut, void* userData)
{
    (void)request;
    (void)userData;
    ZelCmcpClientMember* member = FromDialog_(dialog);
    const int32_t result = JoinResult_(reply, timedOut);
    if (result != 0)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "Join of %s failed: %u, result %d",
                ZelStringCStr(&member->conference), reply != NULL ? ZelCmcpReplyGetResult(reply) : 0, result);
    ZelMutexHold hold(&member->stateLock);
    const uint32_t state = member->state;
    if (result == 0)
    {
        if (state != kJoining_ && state != kLeaveWhileJoining_)
            return;
        dialog->remoteNumber.store(ZelCmcpReplyGetRemoteNumber(reply));
        member->state = state == kJoining_ ? kJoinAnswered_ : kLeaving_;
        hold.Release();
        if (state == kLeaveWhileJoining_ && !SendLeave_(member))
            EndLeaveStep_(member, ZEL_FALSE);
        return;
    }
    if (state == kJoining_)
    {
        member->state = kTerminated_;
        hold.Release();
        QueueValue_(member, 0, result);
        RemoveDialog_(member);
    }
    else if (state == kLeaveWhileJoining_)
    {
        member->state = kLeaving_;
        hold.Release();
        EndLeaveStep_(member, ZEL_TRUE);
    }
}

/* The gm attribute a ghost mode is sent as. */
static uint32_t GhostModeCode_(uint32_t mode)
{
    return mode == 1 ? kGhostNoGen_ : mode == 2 ? kGhostGen_ : kGhostNoSel_;
}

/* conferenceJoin as the member stands; the flags are those Join took out. */
static ZelSharedPtr* ConstructJoin_(ZelCmcpClientMember* member, const ZelMemberFlags* flags,
                                    ZelSharedPtr* join)
{
    if (ZelCmcpConferenceJoinConstruct(join, &member->conference, member->allocator) == NULL)
        return NULL;
    ZelBool ok = ZelCmcpConferenceJoinSetGm(join, GhostModeCode_(member->ghostMode)) != NULL;
    if (ok && ZelStringLength(&member->session) > 0)
        ok = ZelCmcpConferenceJoinSetSession(join, &member->session) != NULL;
    if (ok && ZelStringLength(&member->localConferenceId) > 0)
        ok = ZelCmcpConferenceJoinSetLocalConferenceId(join, &member->localConferenceId) != NULL;
    if (ok && ZelStringLength(&member->displayText) > 0)
        ok = ZelCmcpConferenceJoinSetDisplayText(join, &member->displayText) != NULL;
    if (ok && member->meshEnabled)
        ok = ZelCmcpConferenceJoinSetMeshId(join, &member->meshId) != NULL;
    /* Only what differs from the server's defaults is sent. */
    if (ok && flags->recordingPresent && flags->recording)
        ok = ZelCmcpConferenceJoinSetRecording(join, 1) != NULL;
    if (ok && flags->hiddenPresent && flags->hidden)
        ok = ZelCmcpConferenceJoinSetHidden(join, 1) != NULL;
    if (ok && flags->selectablePresent && !flags->selectable)
        ok = ZelCmcpConferenceJoinSetSelectable(join, 0) != NULL;
    if (!ok)
    {
        ZelSharedPtrDestruct(join);
        return NULL;
    }
    return join;
}

ZelBool ZelCmcpClientMemberJoin(ZelCmcpMember* iface, ZelCmcpMemberListener* listener)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelMemberFlags flags;
    {
        ZelMutexHold listenerHold(&member->listenerLock);
        ZelMutexHold hold(&member->stateLock);
        if (member->state != kIdle_)
            return ZEL_FALSE;
        member->listener = listener;
        member->state = kJoining_;
        ZelMemberFlagsConstructCopy(&flags, &member->pendingFlags);
        ZelMemberFlagsClear(&member->pendingFlags);
    }
    ZelSharedPtr join;
    int sent = 0;
    if (ConstructJoin_(member, &flags, &join) != NULL)
    {
        sent = SendBody_(member, ZelCmcpCommandContentConstructConferenceJoin, &join,
                         ZelCmcpClientMemberJoinComplete_);
        ZelSharedPtrDestruct(&join);
    }
    if (sent != 0)
        return ZEL_TRUE;
    EndIfStill_(member, kJoining_);
    return ZEL_FALSE;
}

ZelBool ZelCmcpClientMemberLeave(ZelCmcpMember* iface)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelBool unsubscribe;
    {
        ZelMutexHold hold(&member->stateLock);
        switch (member->state)
        {
        case kInConference_:
            member->leaveSteps = member->meshEnabled ? 4 : 3;
            unsubscribe = ZEL_TRUE;
            break;
        case kJoinAnswered_:
            member->leaveSteps = 1;
            unsubscribe = ZEL_TRUE; /* none is subscribed yet: the calls fail, and so does Leave */
            break;
        case kJoining_:
            member->state = kLeaveWhileJoining_;
            member->leaveSteps = 1;
            return ZEL_TRUE;
        default:
            return ZEL_FALSE;
        }
        member->state = kLeaving_;
    }
    ZelBool ok = ZEL_TRUE;
    if (unsubscribe)
    {
        ZelCmcpClientSubscriberInterface* subscribers[] = {
            member->participantSubscriber, member->selectedSubscriber, member->meshSubscriber};
        for (ZelCmcpClientSubscriberInterface* s : subscribers)
            if (s != NULL && !s->ops->unsubscribe(s))
                ok = ZEL_FALSE;
    }
    /* A failed step ends the member before the leave goes out, so that a quick answer to it cannot
       report a left the caller was told would not come. The server still hears of the leave. */
    if (!ok)
        EndIfStill_(member, kLeaving_);
    if (!SendLeave_(member))
    {
        EndIfStill_(member, kLeaving_);
        return ZEL_FALSE;
    }
    return ok;
}

void ZelCmcpClientMemberTerminate(ZelCmcpMember* iface)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    uint32_t previous;
    {
        ZelMutexHold hold(&member->stateLock);
        previous = member->state;
        member->state = kTerminated_;
    }
    {
        ZelMutexHold hold(&member->listenerLock);
        member->listener = NULL;
    }
    if (previous != kTerminated_)
        RemoveDialog_(member);
}

/* ---- Commands without an answer ---- */

static ZelBool SendShow_(ZelCmcpClientMember* member, const ZelString* sourceId, uint32_t state,
                         const ZelShowParameters* parameters)
{
    if (sourceId == NULL)
        return ZEL_FALSE;
    ZelAllocator* allocator = member->allocator;
    ZelSharedPtr show;
    if (ZelCmcpConferenceShowConstruct(&show, sourceId, state, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    if (parameters != NULL)
    {
        ZelSharedPtr params;
        ok = ZelProtocolShowParametersConstructFromShowParameters(&params, parameters, allocator) != NULL;
        if (ok)
        {
            ok = ZelCmcpConferenceShowSetParams(&show, &params) != NULL;
            ZelSharedPtrDestruct(&params);
        }
    }
    ok = ok && SendBody_(member, ZelCmcpCommandContentConstructConferenceShow, &show, NULL) != 0;
    ZelSharedPtrDestruct(&show);
    return ok;
}

ZelBool ZelCmcpClientMemberShow(ZelCmcpMember* iface, const ZelString* sourceId,
                                const ZelShowParameters* parameters)
{
    return SendShow_(ZelCmcpClientMemberFromInterface(iface), sourceId, kStreamOn_, parameters);
}

ZelBool ZelCmcpClientMemberShowAuto(ZelCmcpMember* iface, const ZelString* sourceId)
{
    return SendShow_(ZelCmcpClientMemberFromInterface(iface), sourceId, kStreamAuto_, NULL);
}

ZelBool ZelCmcpClientMemberShowOff(ZelCmcpMember* iface, const ZelString* sourceId)
{
    return SendShow_(ZelCmcpClientMemberFromInterface(iface), sourceId, kStreamOff_, NULL);
}

/* Sends conferenceShowSelected with the video or audio part given (either may be NULL). */
static ZelBool SendShowSelected_(ZelCmcpClientMember* member, const ZelSharedPtr* video,
                                 const ZelSharedPtr* audio)
{
    ZelSharedPtr selected;
    if (ZelCmcpConferenceShowSelectedConstruct(&selected, member->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = (video == NULL || ZelCmcpConferenceShowSelectedSetVideo(&selected, video) != NULL) &&
                 (audio == NULL || ZelCmcpConferenceShowSelectedSetAudio(&selected, audio) != NULL);
    ok = ok && SendBody_(member, ZelCmcpCommandContentConstructConferenceShowSelected, &selected, NULL) != 0;
    ZelSharedPtrDestruct(&selected);
    return ok;
}

ZelBool ZelCmcpClientMemberSelectLoudest(ZelCmcpMember* iface, uint32_t count)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelSharedPtr audio;
    if (ZelCmcpDynamicAudioConstruct(&audio, count, kLoudestSpeaker_, member->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = SendShowSelected_(member, NULL, &audio);
    ZelSharedPtrDestruct(&audio);
    return ok;
}

/* One generation entry of a selection: position p, shown or not, with its parameters when shown. */
static ZelBool AppendGeneration_(ZelVector<ZelSharedPtr>* list, uint32_t position, ZelBool shown,
                                 const ZelShowParameters* parameters, ZelAllocator* allocator)
{
    ZelSharedPtr generation;
    if (ZelCmcpGenerationConstruct(&generation, position, shown ? kGenerationOn_ : kGenerationOff_,
                                   allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    if (shown && parameters != NULL && parameters->presence != 0)
    {
        ZelSharedPtr params;
        ok = ZelProtocolShowParametersConstructFromShowParameters(&params, parameters, allocator) != NULL;
        if (ok)
        {
            ok = ZelCmcpGenerationSetParams(&generation, &params) != NULL;
            ZelSharedPtrDestruct(&params);
        }
    }
    ok = ok && ZelVectorPushBack(list, &generation);
    ZelSharedPtrDestruct(&generation);
    return ok;
}

ZelBool ZelCmcpClientMemberSelect(ZelCmcpMember* iface, const uint32_t* order, const uint8_t* flags,
                                  uint8_t defaultFlag, const ZelShowParameters* parameters, uint32_t count,
                                  ZelBool force)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelAllocator* allocator = member->allocator;
    /* Which index fills each position; count marks a position nobody takes. */
    uint32_t slots[kSelectPositions_];
    for (uint32_t& slot : slots)
        slot = count;
    for (uint32_t j = 0; j < count; ++j)
    {
        const uint32_t position = order != NULL ? order[j] : j;
        if (position < kSelectPositions_)
            slots[position] = j;
    }
    ZelVector<ZelSharedPtr> generations;
    ZelVectorConstructEmpty(&generations, allocator);
    ZelBool ok = ZEL_TRUE;
    for (uint32_t p = 0; ok && p < kSelectPositions_; ++p)
    {
        const uint32_t j = slots[p];
        if (j != count)
        {
            const uint8_t flag = flags != NULL ? flags[j] : defaultFlag;
            ok = AppendGeneration_(&generations, p, flag != 0 ? ZEL_TRUE : ZEL_FALSE,
                                   parameters != NULL ? &parameters[j] : NULL, allocator);
        }
        else if (force)
            ok = AppendGeneration_(&generations, p, ZEL_FALSE, NULL, allocator);
    }
    ZelSharedPtr video;
    if (ok && ZelCmcpDynamicVideoConstruct(&video, allocator) != NULL)
    {
        ok = ZelCmcpDynamicVideoSetGeneration(&video, &generations) != NULL &&
             SendShowSelected_(member, &video, NULL);
        ZelSharedPtrDestruct(&video);
    }
    else
        ok = ZEL_FALSE;
    ZelVectorDestruct(&generations);
    return ok;
}

ZelBool ZelCmcpClientMemberSetSelfView(ZelCmcpMember* iface, int32_t policy)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    const uint32_t code = policy == 1 ? kHideSelf_ : policy == 2 ? kShowSelfIfNoOther_ : kShowSelf_;
    ZelSharedPtr video;
    if (ZelCmcpDynamicVideoConstruct(&video, member->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok =
        ZelCmcpDynamicVideoSetPolicy(&video, code) != NULL && SendShowSelected_(member, &video, NULL);
    ZelSharedPtrDestruct(&video);
    return ok;
}

ZelBool ZelCmcpClientMemberSetDynamicView(ZelCmcpMember* iface, ZelBool flag)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelSharedPtr video;
    if (ZelCmcpDynamicVideoConstruct(&video, member->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelCmcpDynamicVideoSetDynamicViewPolicy(&video, flag ? 1u : 0u) != NULL &&
                       SendShowSelected_(member, &video, NULL);
    ZelSharedPtrDestruct(&video);
    return ok;
}

static ZelBool AppendBlocks_(ZelVector<ZelSharedPtr>* blocks, const ZelVector<ZelString>* ids, uint8_t on,
                             ZelAllocator* allocator)
{
    if (ids == NULL)
        return ZEL_TRUE;
    for (const ZelString* id = ids->begin; id != ids->end; ++id)
    {
        ZelSharedPtr block;
        if (ZelCmcpParticipantBlockConstruct(&block, id, on, allocator) == NULL)
            return ZEL_FALSE;
        const ZelBool ok = ZelVectorPushBack(blocks, &block);
        ZelSharedPtrDestruct(&block);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCmcpClientMemberSetVisibility(ZelCmcpMember* iface, const ZelVector<ZelString>* shown,
                                         const ZelVector<ZelString>* hidden)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelAllocator* allocator = member->allocator;
    ZelVector<ZelSharedPtr> blocks;
    ZelVectorConstructEmpty(&blocks, allocator);
    ZelBool ok = AppendBlocks_(&blocks, shown, 1, allocator) && AppendBlocks_(&blocks, hidden, 0, allocator);
    ZelSharedPtr video;
    if (ok && ZelCmcpDynamicVideoConstruct(&video, allocator) != NULL)
    {
        ok = ZelCmcpDynamicVideoSetBlock(&video, &blocks) != NULL && SendShowSelected_(member, &video, NULL);
        ZelSharedPtrDestruct(&video);
    }
    else
        ok = ZEL_FALSE;
    ZelVectorDestruct(&blocks);
    return ok;
}

ZelBool ZelCmcpClientMemberSendGenericData(ZelCmcpMember* iface, const char* source, const char* destination,
                                           const char* protocol, const char* content)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    {
        ZelMutexHold hold(&member->stateLock);
        if (member->state != kJoining_ && member->state != kInConference_)
            return ZEL_FALSE;
    }
    if (source == NULL || source[0] == '\0')
    {
        const ZelString* local = member->dialog.peer->ops->getLocalName(member->dialog.peer);
        source = ZelStringLength(&member->dialog.name) > 0 ? ZelStringCStr(&member->dialog.name)
                 : local != NULL                           ? ZelStringCStr(local)
                                                           : "";
    }
    ZelSharedPtr generic;
    if (ZelCmcpGenericCommandConstruct(&generic, content != NULL ? content : "",
                                       protocol != NULL ? protocol : "", member->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = source[0] == '\0' || ZelCmcpGenericCommandSetSource(&generic, source) != NULL;
    if (ok && destination != NULL && destination[0] != '\0')
        ok = ZelCmcpGenericCommandSetDestination(&generic, destination) != NULL;
    ok = ok && SendBody_(member, ZelCmcpCommandContentConstructGenericCommand, &generic, NULL) != 0;
    ZelSharedPtrDestruct(&generic);
    return ok;
}

/* Sets a text that the join carries, while the member is idle. */
static ZelBool SetIdleText_(ZelCmcpClientMember* member, ZelString* field, const char* text)
{
    ZelMutexHold hold(&member->stateLock);
    if (member->state != kIdle_)
        return ZEL_FALSE;
    return ZelStringAssignCStr(field, text != NULL ? text : "") != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCmcpClientMemberSetDisplayText(ZelCmcpMember* iface, const char* text)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    return SetIdleText_(member, &member->displayText, text);
}

ZelBool ZelCmcpClientMemberSetLocalConferenceId(ZelCmcpMember* iface, const char* id)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    return SetIdleText_(member, &member->localConferenceId, id);
}

ZelBool ZelCmcpClientMemberSetGhostMode(ZelCmcpMember* iface, uint32_t mode)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    ZelMutexHold hold(&member->stateLock);
    if (member->state != kIdle_)
        return ZEL_FALSE;
    member->ghostMode = mode;
    return ZEL_TRUE;
}

static ZelBool ZelCmcpClientMemberSendUpdate(ZelCmcpClientMember* member, const ZelMemberFlags* flags)
{
    ZelSharedPtr update;
    if (ZelCmcpConferenceUpdateConstruct(&update, member->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok =
        (!flags->recordingPresent ||
         ZelCmcpConferenceUpdateSetRecording(&update, flags->recording) != NULL) &&
        (!flags->hiddenPresent || ZelCmcpConferenceUpdateSetHidden(&update, flags->hidden) != NULL) &&
        (!flags->selectablePresent ||
         ZelCmcpConferenceUpdateSetSelectable(&update, flags->selectable) != NULL);
    ok = ok && SendBody_(member, ZelCmcpCommandContentConstructConferenceUpdate, &update, NULL) != 0;
    ZelSharedPtrDestruct(&update);
    return ok;
}

static ZelBool CanUpdate_(uint32_t state)
{
    return state == kJoining_ || state == kJoinAnswered_ || state == kInConference_ ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCmcpClientMemberUpdate(ZelCmcpMember* iface, const ZelMemberFlags* flags)
{
    ZelCmcpClientMember* member = ZelCmcpClientMemberFromInterface(iface);
    {
        ZelMutexHold hold(&member->stateLock);
        /* Queued for the join, or for the sender already at work. */
        if (member->state == kIdle_ || member->updating)
        {
            ZelMemberFlagsMerge(&member->pendingFlags, flags);
            return ZEL_TRUE;
        }
        if (!CanUpdate_(member->state))
            return ZEL_FALSE;
        member->updating = 1;
    }
    const ZelBool result = ZelCmcpClientMemberSendUpdate(member, flags);
    for (;;)
    {
        ZelMemberFlags next;
        {
            ZelMutexHold hold(&member->stateLock);
            if (ZelMemberFlagsIsEmpty(&member->pendingFlags) || !CanUpdate_(member->state))
            {
                member->updating = 0;
                break;
            }
            ZelMemberFlagsConstructCopy(&next, &member->pendingFlags);
            ZelMemberFlagsClear(&member->pendingFlags);
        }
        (void)ZelCmcpClientMemberSendUpdate(member, &next);
    }
    return result;
}

ZelRefCounted* ZelCmcpClientMemberGetUser(ZelCmcpMember* iface)
{
    return ZelCmcpClientMemberFromInterface(iface)->user;
}

/* ---- Commands from the server ---- */

static int32_t RemovedReason_(const ZelSharedPtr* leave)
{
    const ZelCmcpConferenceLeaveBody* body = BodyOf_<ZelCmcpConferenceLeaveBody>(leave);
    const ZelCmcpConferenceLeaveContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpConferenceLeaveContentBody>(&body->content) : NULL;
    if (content == NULL || (content->presence & 1u) == 0)
        return ZEL_CMCP_REMOVED_OTHER;
    switch (content->reason)
    {
    case 901:
        return ZEL_CMCP_REMOVED_901;
    case 902:
        return ZEL_CMCP_REMOVED_902;
    case 904:
        return ZEL_CMCP_REMOVED_904;
    default:
        return ZEL_CMCP_REMOVED_OTHER;
    }
}

/* A generic-data event from a received genericCommand; NULL when it cannot be built. */
static ZelCmcpMemberEvent* GenericEvent_(ZelCmcpClientMember* member, const ZelSharedPtr* generic)
{
    const ZelCmcpGenericCommandBody* body = BodyOf_<ZelCmcpGenericCommandBody>(generic);
    const ZelCmcpGenericCommandAttrsBody* attrs =
        body != NULL ? BodyOf_<ZelCmcpGenericCommandAttrsBody>(&body->attrs) : NULL;
    const ZelCmcpGenericCommandContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpGenericCommandContentBody>(&body->content) : NULL;
    if (attrs == NULL || content == NULL)
        return NULL;
    ZelCmcpMemberEvent* event = ZelCmcpMemberEventCreate(8, member->allocator);
    if (event == NULL)
        return NULL;
    const ZelString* texts[4] = {(attrs->presence & 1u) != 0 ? &attrs->source : NULL,
                                 (attrs->presence & 2u) != 0 ? &attrs->destination : NULL, &attrs->protocol,
                                 &content->content};
    for (int i = 0; i < 4; ++i)
        if (texts[i] != NULL && ZelStringAssignCStr(&event->texts[i], ZelStringCStr(texts[i])) == NULL)
        {
            ZelCmcpMemberEventFree(event);
            return NULL;
        }
    return event;
}

/* A server command the state has no use for: refused while leaving (where it also settles a leave
   asked for during the join) and before the join. The state was already moved on from 3 to 5. */
static void RefuseForState_(ZelCmcpClientMember* member, uint32_t state, ZelSharedPtr* reply)
{
    switch (state)
    {
    case kLeaveWhileJoining_:
        ZelCmcpReplySetResult(reply, 405);
        EndLeaveStep_(member, ZEL_TRUE);
        break;
    case kLeaving_:
    case kTerminated_:
        ZelCmcpReplySetResult(reply, 405);
        break;
    default:
        ZelCmcpReplySetResult(reply, 407);
        break;
    }
}

/* conferenceAccept or conferenceReject. */
static void ProcessAnswer_(ZelCmcpClientMember* member, ZelBool accept, ZelSharedPtr* reply)
{
    uint32_t state;
    {
        ZelMutexHold hold(&member->stateLock);
        state = member->state;
        if (state == kJoining_ || state == kJoinAnswered_)
            member->state = accept ? kInConference_ : kTerminated_;
        else if (state == kLeaveWhileJoining_)
            member->state = kLeaving_;
    }
    switch (state)
    {
    case kJoining_:
    case kJoinAnswered_:
        QueueValue_(member, 0, accept ? ZEL_CMCP_JOIN_ACCEPTED : ZEL_CMCP_JOIN_REJECTED);
        if (!accept)
        {
            RemoveDialog_(member);
            break;
        }
        {
            ZelCmcpClientSubscriberInterface* subscribers[] = {
                member->participantSubscriber, member->selectedSubscriber, member->meshSubscriber};
            for (ZelCmcpClientSubscriberInterface* s : subscribers)
                if (s != NULL)
                    (void)s->ops->subscribe(s);
        }
        break;
    default:
        RefuseForState_(member, state, reply);
        break;
    }
}

static void ProcessLeave_(ZelCmcpClientMember* member, const ZelSharedPtr* leave, ZelSharedPtr* reply)
{
    uint32_t state;
    {
        ZelMutexHold hold(&member->stateLock);
        state = member->state;
        if (state == kInConference_)
            member->state = kTerminated_;
        else if (state == kLeaveWhileJoining_)
            member->state = kLeaving_;
    }
    switch (state)
    {
    case kInConference_:
        QueueValue_(member, 2, RemovedReason_(leave));
        RemoveDialog_(member);
        break;
    default:
        RefuseForState_(member, state, reply);
        break;
    }
}

static void ZelCmcpClientMemberProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                               ZelSharedPtr* reply)
{
    ZelCmcpClientMember* member = FromDialog_(dialog);
    const int32_t kind = ZelCmcpCommandGetKind(command);
    const ZelCmcpCommandContentBody* choice =
        BodyOf_<ZelCmcpCommandContentBody>(&static_cast<const ZelCmcpCommandBody*>(command->object)->content);
    switch (kind)
    {
    case ZEL_CMCP_COMMAND_CONFERENCE_ACCEPT:
    case ZEL_CMCP_COMMAND_CONFERENCE_REJECT:
        ProcessAnswer_(member, kind == ZEL_CMCP_COMMAND_CONFERENCE_ACCEPT ? ZEL_TRUE : ZEL_FALSE, reply);
        return;
    case ZEL_CMCP_COMMAND_CONFERENCE_LEAVE:
        ProcessLeave_(member, &choice->value.conferenceLeave, reply);
        return;
    case ZEL_CMCP_COMMAND_GENERIC:
    {
        uint32_t state;
        {
            ZelMutexHold hold(&member->stateLock);
            state = member->state;
        }
        if (state != kJoining_ && state != kJoinAnswered_ && state != kInConference_)
            return;
        ZelCmcpMemberEvent* event = GenericEvent_(member, &choice->value.genericCommand);
        if (event != NULL)
            ZelCmcpClientMemberQueueEvent(member, event, ZEL_FALSE);
        return;
    }
    default:
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "%s for member %u",
                ZelCmcpCommandContentGetKindName(kind), dialog->localNumber);
        ZelCmcpReplySetResult(reply, 402);
        return;
    }
}

static const ZelCmcpDialogProcessTable kProcessTable_ = {ZelCmcpClientMemberProcessCommand_};

/* ---- Subscriber listener ---- */

static void ZelCmcpClientMemberUnsubscribed_(ZelCmcpClientSubscriberListener* listener,
                                             ZelCmcpClientSubscriberInterface* subscriber, ZelBool replied)
{
    (void)subscriber;
    ZelCmcpClientMember* member = FromSubscriberListener_(listener);
    {
        ZelMutexHold hold(&member->stateLock);
        if (member->state == kInConference_)
            return;
    }
    EndLeaveStep_(member, replied);
}

static void ZelCmcpClientMemberSubscriberTerminated_(ZelCmcpClientSubscriberListener* listener,
                                                     ZelCmcpClientSubscriberInterface* subscriber,
                                                     int32_t reason)
{
    (void)listener;
    (void)subscriber;
    (void)reason;
}

static const ZelCmcpClientSubscriberListenerOps kSubscriberListenerOps_ = {
    ZelCmcpClientMemberNotify,
    ZelCmcpClientMemberUnsubscribed_,
    ZelCmcpClientMemberSubscriberTerminated_,
};

/* ---- Life ---- */

static const ZelCmcpMemberOps kMemberOps_ = {
    ZelCmcpClientMemberJoin,           ZelCmcpClientMemberLeave,
    ZelCmcpClientMemberTerminate,      ZelCmcpClientMemberShow,
    ZelCmcpClientMemberShowAuto,       ZelCmcpClientMemberShowOff,
    ZelCmcpClientMemberSelectLoudest,  ZelCmcpClientMemberSelect,
    ZelCmcpClientMemberSetSelfView,    ZelCmcpClientMemberSetDynamicView,
    ZelCmcpClientMemberSetVisibility,  ZelCmcpClientMemberSendGenericData,
    ZelCmcpClientMemberSetDisplayText, ZelCmcpClientMemberSetGhostMode,
    ZelCmcpClientMemberUpdate,         ZelCmcpClientMemberSetLocalConferenceId,
    ZelCmcpClientMemberGetUser,
};

/* Ends and drops the subscribers the member holds. */
static void DropSubscribers_(ZelCmcpClientMember* member)
{
    ZelCmcpClientSubscriberInterface** subscribers[] = {&member->meshSubscriber, &member->selectedSubscriber,
                                                        &member->participantSubscriber};
    for (ZelCmcpClientSubscriberInterface** s : subscribers)
        if (*s != NULL)
        {
            (*s)->ops->terminate(*s);
            ZelCmcpClientSubscriberRelease(*s);
            *s = NULL;
        }
}

static void DestructStrings_(ZelCmcpClientMember* member)
{
    ZelStringDestruct(&member->displayText);
    ZelStringDestruct(&member->localConferenceId);
    ZelStringDestruct(&member->session);
    ZelStringDestruct(&member->meshId);
    ZelStringDestruct(&member->conference);
}

static void ZelCmcpClientMemberDestruct_(ZelRefCounted* count)
{
    ZelCmcpClientMember* member = reinterpret_cast<ZelCmcpClientMember*>(
        reinterpret_cast<char*>(count) - offsetof(ZelCmcpClientMember, refCount));
    ZelAllocator* allocator = member->allocator;
    if (member->user != NULL)
        ZelRefCountedRelease(member->user);
    DropSubscribers_(member);
    /* Events still queued belong to nobody else. */
    while (member->events.read != member->events.write)
    {
        ZelCmcpMemberEventFree(static_cast<ZelCmcpMemberEvent*>(*member->events.read));
        if (++member->events.read == member->events.end)
            member->events.read = member->events.begin;
    }
    ZelDequeDestruct(&member->events);
    DestructStrings_(member);
    ZelCmcpDialogDestruct(&member->dialog);
    ZelMutexDestruct(&member->listenerLock);
    ZelMutexDestruct(&member->stateLock);
    ZelAllocatorDeallocate(allocator, member, sizeof *member);
}

void ZelCmcpClientMemberRelease(ZelCmcpMember* iface)
{
    ZelRefCountedRelease(iface->refCount);
}

ZelCmcpClientMember* ZelCmcpClientMemberConstruct(ZelCmcpClientMember* member, const char* name,
                                                  uint32_t number, const char* conference, const char* meshId,
                                                  ZelCmcpMemberUser* user, ZelCmcpPeerTransport* peer,
                                                  ZelCmcpManager* manager, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&member->stateLock) == NULL)
    {
        return NULL;
    }
    if (ZelMutexConstruct(&member->listenerLock) == NULL)
    {
        ZelMutexDestruct(&member->stateLock);
        return NULL;
    }
    const ZelBool hasMesh = meshId != NULL ? ZEL_TRUE : ZEL_FALSE;
    ZelStringConstructDefault(&member->session, allocator);
    ZelStringConstructDefault(&member->localConferenceId, allocator);
    ZelStringConstructDefault(&member->displayText, allocator);
    ZelBool ok =
        ZelStringConstructCStr(&member->conference, conference != NULL ? conference : "", allocator) != NULL;
    if (ok && ZelStringConstructCStr(&member->meshId, hasMesh ? meshId : "", allocator) == NULL)
    {
        ZelStringDestruct(&member->conference);
        ok = ZEL_FALSE;
    }
    if (!ok)
    {
        ZelStringDestruct(&member->displayText);
        ZelStringDestruct(&member->localConferenceId);
        ZelStringDestruct(&member->session);
    }
    ZelRefCountedConstruct(&member->refCount, ZelCmcpClientMemberDestruct_);
    member->iface = {&member->refCount, &kMemberOps_};
    member->subscriberListener.ops = &kSubscriberListenerOps_;
    if (!ok || !ZelCmcpDialogConstruct(&member->dialog, name, number, &member->refCount, peer, manager,
                                       &kProcessTable_))
    {
        if (ok)
            DestructStrings_(member);
        ZelMutexDestruct(&member->listenerLock);
        ZelMutexDestruct(&member->stateLock);
        return NULL;
    }
    member->meshEnabled = hasMesh ? 1 : 0;
    ZelDequeConstruct(&member->events, allocator);
    ZelMemberFlagsConstruct(&member->pendingFlags);
    member->updating = 0;
    member->participantSubscriber = member->selectedSubscriber = member->meshSubscriber = NULL;
    member->state = kIdle_;
    member->delivering = 0;
    member->leaveSteps = 0;
    member->cleanLeave = 1;
    member->ghostMode = 2;
    member->listener = NULL;
    member->user = NULL;
    member->allocator = allocator;

    /* From here the record is whole: a failure releases it, and its destruct undoes the rest. */
    const char* dialogName = ZelStringCStr(&member->dialog.name);
    /* The packages are the conference's: a subscribe names at least one resource to be readable. */
    ZelVector<ZelString> resources;
    ZelVectorConstructEmpty(&resources, allocator);
    ok = ZelVectorPushBack(&resources, &member->conference);
    ok = ok && (user->ops->getSession == NULL || user->ops->getSession(user, &member->session)) &&
         (member->participantSubscriber = ZelCmcpManagerCreateClientSubscriber(
              manager, dialogName, "participant", &resources, &member->subscriberListener, peer)) != NULL &&
         (member->selectedSubscriber =
              ZelCmcpManagerCreateClientSubscriber(manager, dialogName, "selectedparticipant", &resources,
                                                   &member->subscriberListener, peer)) != NULL &&
         (!hasMesh || (member->meshSubscriber =
                           ZelCmcpManagerCreateClientSubscriber(manager, dialogName, "mesh", &resources,
                                                                &member->subscriberListener, peer)) != NULL);
    ZelVectorDestruct(&resources);
    if (ok && user->ops->acquireUser != NULL)
        member->user = user->ops->acquireUser(user);
    if (!ok)
    {
        DropSubscribers_(member);
        ZelDequeDestruct(&member->events);
        DestructStrings_(member);
        ZelCmcpDialogDestruct(&member->dialog);
        ZelMutexDestruct(&member->listenerLock);
        ZelMutexDestruct(&member->stateLock);
        return NULL;
    }
    return member;
}

ZelCmcpMember* ZelCmcpManagerCreateClientMember(ZelCmcpManager* manager, const char* conference,
                                                const char* meshId, ZelCmcpMemberUser* user,
                                                ZelCmcpPeerTransport* peer)
{
    ZelAllocator* allocator = manager->allocator;
    ZelString name;
    ZelStringConstructDefault(&name, allocator);
    if (user->ops->getName != NULL && !user->ops->getName(user, &name))
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "The member of %s goes without a name",
                conference != NULL ? conference : "");
    ZelCmcpClientMember* member =
        static_cast<ZelCmcpClientMember*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpClientMember)));
    if (member == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot allocate a member of %s",
                conference != NULL ? conference : "");
        ZelStringDestruct(&name);
        return NULL;
    }
    ZelCmcpClientMember* built =
        ZelCmcpClientMemberConstruct(member, ZelStringCStr(&name), ZelCmcpManagerNextDialogNumber(manager),
                                     conference, meshId, user, peer, manager, allocator);
    ZelStringDestruct(&name);
    if (built == NULL)
    {
        ZelAllocatorDeallocate(allocator, member, sizeof(ZelCmcpClientMember));
        return NULL;
    }
    if (!ZelCmcpManagerAddDialog(manager, &member->dialog))
    {
        ZelRefCountedRelease(&member->refCount);
        return NULL;
    }
    return &member->iface;
}
