#include "signaling/ZelCmcpClientConference.h"

#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpConferenceControlModes.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

enum
{
    kCreate_ = 1,
    kModify_ = 2,
    kDestroy_ = 3,
    kMesh_ = 4,
    kUnmesh_ = 5,
    kAddUser_ = 6,
};

/* What a completion reports: copies of the operation's arguments. */
typedef struct ZelCmcpClientConferencePending_
{
    int32_t operation;
    uint32_t count;
    ZelString strings[5];
    ZelCmcpConferenceCreateParams params; /* Create only */
    ZelSharedPtr user;                    /* AddUser only */
} ZelCmcpClientConferencePending_;

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

static ZelCmcpClientConference* FromInterface_(ZelCmcpClientConferenceInterface* iface)
{
    return reinterpret_cast<ZelCmcpClientConference*>(reinterpret_cast<char*>(iface) -
                                                      offsetof(ZelCmcpClientConference, iface));
}

static ZelCmcpClientConference* FromDialog_(ZelCmcpDialog* dialog)
{
    return reinterpret_cast<ZelCmcpClientConference*>(reinterpret_cast<char*>(dialog) -
                                                      offsetof(ZelCmcpClientConference, dialog));
}

static void ZelCmcpClientConferenceDestruct_(ZelRefCounted* count)
{
    ZelCmcpClientConference* conference = reinterpret_cast<ZelCmcpClientConference*>(
        reinterpret_cast<char*>(count) - offsetof(ZelCmcpClientConference, refCount));
    ZelAllocator* allocator = conference->allocator;
    ZelCmcpDialogDestruct(&conference->dialog);
    ZelMutexDestruct(&conference->listenerLock);
    ZelMutexDestruct(&conference->lock);
    ZelAllocatorDeallocate(allocator, conference, sizeof *conference);
}

void ZelCmcpClientConferenceRelease(ZelCmcpClientConferenceInterface* conference)
{
    ZelRefCountedRelease(conference->refCount);
}

static void FreePending_(ZelCmcpClientConference* conference, ZelCmcpClientConferencePending_* pending)
{
    for (uint32_t i = 0; i < pending->count; ++i)
        ZelStringDestruct(&pending->strings[i]);
    if (pending->operation == kCreate_)
        ZelCmcpConferenceCreateParamsDestruct(&pending->params);
    if (pending->operation == kAddUser_)
        ZelSharedPtrDestruct(&pending->user);
    ZelAllocatorDeallocate(conference->allocator, pending, sizeof *pending);
}

/* A pending record holding copies of the texts; NULL when any cannot be had. */
static ZelCmcpClientConferencePending_* NewPending_(ZelCmcpClientConference* conference,
                                                    const char* const* texts, uint32_t count)
{
    ZelCmcpClientConferencePending_* pending = static_cast<ZelCmcpClientConferencePending_*>(
        ZelAllocatorAllocate(conference->allocator, sizeof(ZelCmcpClientConferencePending_)));
    if (pending == NULL)
        return NULL;
    pending->operation = 0; /* nothing beyond the strings to free until the caller fills it */
    pending->count = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (ZelStringConstructCStr(&pending->strings[i], texts[i] != NULL ? texts[i] : "",
                                   conference->allocator) == NULL)
        {
            FreePending_(conference, pending);
            return NULL;
        }
        pending->count = i + 1;
    }
    return pending;
}

/* Removes the dialog once; later removals find nothing. */
static void End_(ZelCmcpClientConference* conference)
{
    {
        ZelMutexHold hold(&conference->lock);
        if (conference->ended)
            return;
        conference->ended = 1;
    }
    ZelCmcpManagerRemoveDialog(conference->dialog.manager, conference->dialog.localNumber);
}

static int32_t ResultOf_(const ZelSharedPtr* reply, ZelBool timedOut)
{
    if (reply == NULL)
        return timedOut ? ZEL_CMCP_CONFERENCE_NO_RESPONSE : ZEL_CMCP_CONFERENCE_FAILED;
    return ZelCmcpReplyGetResult(reply) == 200 ? ZEL_CMCP_CONFERENCE_OK : ZEL_CMCP_CONFERENCE_FAILED;
}

/* The conference named by a reply's conferenceCreateAck, or NULL. */
static const ZelString* AckedName_(const ZelSharedPtr* reply)
{
    const ZelCmcpReplyBody* body = BodyOf_<ZelCmcpReplyBody>(reply);
    const ZelCmcpReplyContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpReplyContentBody>(&body->content) : NULL;
    if (content == NULL || (content->presence & 4u) == 0)
        return NULL;
    const ZelCmcpReplyContentChoiceBody* choice = BodyOf_<ZelCmcpReplyContentChoiceBody>(&content->choice);
    if (choice == NULL || choice->kind != 2)
        return NULL;
    const ZelCmcpConferenceCreateAckBody* ack =
        BodyOf_<ZelCmcpConferenceCreateAckBody>(&choice->value.conferenceCreateAck);
    const ZelCmcpConferenceCreateAckContentBody* ackContent =
        ack != NULL ? BodyOf_<ZelCmcpConferenceCreateAckContentBody>(&ack->content) : NULL;
    return ackContent != NULL ? &ackContent->conference : NULL;
}

static void ZelCmcpClientConferenceComplete_(ZelCmcpDialog* dialog, const ZelSharedPtr* reply, void* request,
                                             ZelBool timedOut, void* userData)
{
    (void)request;
    ZelCmcpClientConference* conference = FromDialog_(dialog);
    ZelCmcpClientConferencePending_* pending = static_cast<ZelCmcpClientConferencePending_*>(userData);
    int32_t result = ResultOf_(reply, timedOut);
    if (pending->operation == kCreate_ && result == ZEL_CMCP_CONFERENCE_OK)
    {
        const uint32_t remote = ZelCmcpReplyGetRemoteNumber(reply);
        if (remote != 0)
            dialog->remoteNumber.store(remote);
        else
        {
            result = ZEL_CMCP_CONFERENCE_NO_RESPONSE;
        }
    }
    {
        ZelMutexHold hold(&conference->listenerLock);
        ZelCmcpClientConferenceListener* listener = conference->listener;
        const ZelCmcpClientConferenceListenerOps* ops = listener != NULL ? listener->ops : NULL;
        ZelCmcpClientConferenceInterface* iface = &conference->iface;
        const ZelString* s = pending->strings;
        switch (pending->operation)
        {
        case kCreate_:
            if (ops != NULL && ops->created != NULL)
                ops->created(listener, iface, result, &pending->params,
                             result == ZEL_CMCP_CONFERENCE_OK ? AckedName_(reply) : NULL);
            break;
        case kModify_:
            if (ops != NULL && ops->modified != NULL)
                ops->modified(listener, iface, result, &s[0]);
            break;
        case kDestroy_:
            if (ops != NULL && ops->destroyed != NULL)
                ops->destroyed(listener, iface, &s[0]);
            break;
        case kMesh_:
            if (ops != NULL && ops->meshed != NULL)
                ops->meshed(listener, iface, result, &s[0], &s[1], &s[2], &s[3], &s[4]);
            break;
        case kUnmesh_:
            if (ops != NULL && ops->unmeshed != NULL)
                ops->unmeshed(listener, iface, result, &s[0], &s[1], &s[2], &s[3], &s[4]);
            break;
        case kAddUser_:
            if (ops != NULL && ops->userAdded != NULL)
                ops->userAdded(listener, iface, result, &pending->user);
            break;
        default:
            break;
        }
    }
    if (pending->operation == kDestroy_ ||
        (pending->operation == kCreate_ && result != ZEL_CMCP_CONFERENCE_OK))
        End_(conference);
    FreePending_(conference, pending);
}

/* Sends the body; on failure frees the pending record. */
static ZelBool Send_(ZelCmcpClientConference* conference, ZelCmcpCommandContentMake make, ZelSharedPtr* body,
                     ZelCmcpClientConferencePending_* pending)
{
    const int sent =
        ZelCmcpDialogSendBody(&conference->dialog, make, body, ZelCmcpClientConferenceComplete_, pending);
    ZelSharedPtrDestruct(body);
    if (sent != 0)
        return ZEL_TRUE;
    FreePending_(conference, pending);
    return ZEL_FALSE;
}

static void ZelCmcpClientConferenceSetListener(ZelCmcpClientConferenceInterface* iface,
                                               ZelCmcpClientConferenceListener* listener)
{
    ZelCmcpClientConference* conference = FromInterface_(iface);
    ZelMutexHold hold(&conference->listenerLock);
    conference->listener = listener;
}

static ZelBool ZelCmcpClientConferenceCreate(ZelCmcpClientConferenceInterface* iface,
                                             const ZelCmcpConferenceCreateParams* params)
{
    ZelCmcpClientConference* conference = FromInterface_(iface);
    ZelAllocator* allocator = conference->allocator;
    ZelCmcpClientConferencePending_* pending = NewPending_(conference, NULL, 0);
    if (pending == NULL)
        return ZEL_FALSE;
    if (ZelCmcpConferenceCreateParamsConstructCopy(&pending->params, params) == NULL)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    pending->operation = kCreate_;
    ZelSharedPtr body;
    if (ZelCmcpConferenceCreateConstruct(&body, &params->name, allocator) == NULL)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    ZelBool ok = !params->hasId || ZelCmcpConferenceCreateSetId(&body, &params->id) != NULL;
    if (ok && params->hasProfile)
    {
        ZelSharedPtr profile;
        ok = ZelProfileFromConferenceControlModes(&profile, &params->profile, allocator) != NULL;
        if (ok)
        {
            ok = ZelCmcpConferenceCreateSetProfile(&body, &profile) != NULL;
            ZelSharedPtrDestruct(&profile);
        }
    }
    if (!ok)
    {
        ZelSharedPtrDestruct(&body);
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    if (Send_(conference, ZelCmcpCommandContentConstructConferenceCreate, &body, pending))
        return ZEL_TRUE;
    End_(conference); /* the dialog never opened */
    return ZEL_FALSE;
}

static ZelBool ZelCmcpClientConferenceModify(ZelCmcpClientConferenceInterface* iface, const char* id,
                                             const char* name)
{
    ZelCmcpClientConference* conference = FromInterface_(iface);
    const char* texts[] = {id, name};
    ZelCmcpClientConferencePending_* pending = NewPending_(conference, texts, 2);
    if (pending == NULL)
        return ZEL_FALSE;
    pending->operation = kModify_;
    ZelSharedPtr body;
    if (ZelCmcpConferenceModifyConstruct(&body, &pending->strings[0], &pending->strings[1],
                                         conference->allocator) == NULL)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    return Send_(conference, ZelCmcpCommandContentConstructConferenceModify, &body, pending);
}

static ZelBool ZelCmcpClientConferenceDestroy(ZelCmcpClientConferenceInterface* iface, const char* conf)
{
    ZelCmcpClientConference* conference = FromInterface_(iface);
    const char* texts[] = {conf};
    ZelCmcpClientConferencePending_* pending = NewPending_(conference, texts, 1);
    if (pending == NULL)
        return ZEL_FALSE;
    pending->operation = kDestroy_;
    ZelSharedPtr body;
    if (ZelCmcpConferenceDestroyConstruct(&body, &pending->strings[0], conference->allocator) == NULL)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    return Send_(conference, ZelCmcpCommandContentConstructConferenceDestroy, &body, pending);
}

/* mesh and unmesh carry the same five texts. */
static ZelBool SendMeshing_(ZelCmcpClientConference* conference, int32_t operation,
                            const char* const texts[5])
{
    ZelAllocator* allocator = conference->allocator;
    ZelCmcpClientConferencePending_* pending = NewPending_(conference, texts, 5);
    if (pending == NULL)
        return ZEL_FALSE;
    pending->operation = operation;
    const ZelString* s = pending->strings;
    ZelSharedPtr source, dest, body;
    ZelSharedPtr* built = NULL;
    if (ZelCmcpMeshInfoConstruct(&source, &s[0], &s[1], allocator) != NULL)
    {
        if (ZelCmcpMeshInfoConstruct(&dest, &s[2], &s[3], allocator) != NULL)
        {
            built = operation == kMesh_ ? ZelCmcpMeshConstruct(&body, &source, &dest, &s[4], allocator)
                                        : ZelCmcpUnmeshConstruct(&body, &source, &dest, &s[4], allocator);
            ZelSharedPtrDestruct(&dest);
        }
        ZelSharedPtrDestruct(&source);
    }
    if (built == NULL)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    return Send_(conference,
                 operation == kMesh_ ? ZelCmcpCommandContentConstructMesh
                                     : ZelCmcpCommandContentConstructUnmesh,
                 &body, pending);
}

static ZelBool ZelCmcpClientConferenceMesh(ZelCmcpClientConferenceInterface* iface, const char* sourceConf,
                                           const char* sourceNode, const char* destConf, const char* destNode,
                                           const char* meshId)
{
    const char* texts[5] = {sourceConf, sourceNode, destConf, destNode, meshId};
    return SendMeshing_(FromInterface_(iface), kMesh_, texts);
}

static ZelBool ZelCmcpClientConferenceUnmesh(ZelCmcpClientConferenceInterface* iface, const char* sourceConf,
                                             const char* sourceNode, const char* destConf,
                                             const char* destNode, const char* meshId)
{
    const char* texts[5] = {sourceConf, sourceNode, destConf, destNode, meshId};
    return SendMeshing_(FromInterface_(iface), kUnmesh_, texts);
}

static ZelBool ZelCmcpClientConferenceAddUser(ZelCmcpClientConferenceInterface* iface, const char* conf,
                                              const char* resource, const char* id)
{
    ZelCmcpClientConference* conference = FromInterface_(iface);
    ZelAllocator* allocator = conference->allocator;
    ZelCmcpClientConferencePending_* pending = NewPending_(conference, NULL, 0);
    if (pending == NULL)
        return ZEL_FALSE;
    if (ZelCmcpUserConstruct(&pending->user, conf != NULL ? conf : "", resource != NULL ? resource : "",
                             id != NULL ? id : "", allocator) == NULL)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    pending->operation = kAddUser_;
    ZelVector<ZelSharedPtr> users;
    ZelVectorConstructEmpty(&users, allocator);
    ZelSharedPtr body;
    ZelBool ok =
        ZelVectorPushBack(&users, &pending->user) && ZelCmcpAddUsersConstruct(&body, allocator) != NULL;
    if (ok && ZelCmcpAddUsersSetUser(&body, &users) == NULL)
    {
        ZelSharedPtrDestruct(&body);
        ok = ZEL_FALSE;
    }
    ZelVectorDestruct(&users);
    if (!ok)
    {
        FreePending_(conference, pending);
        return ZEL_FALSE;
    }
    return Send_(conference, ZelCmcpCommandContentConstructAddUsers, &body, pending);
}

static const ZelCmcpClientConferenceOps kOps_ = {
    ZelCmcpClientConferenceSetListener, ZelCmcpClientConferenceCreate, ZelCmcpClientConferenceModify,
    ZelCmcpClientConferenceDestroy,     ZelCmcpClientConferenceMesh,   ZelCmcpClientConferenceUnmesh,
    ZelCmcpClientConferenceAddUser,
};

/* The server's joined and left notices. */
static void ZelCmcpClientConferenceProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                                   ZelSharedPtr* reply)
{
    ZelCmcpClientConference* conference = FromDialog_(dialog);
    const int32_t kind = ZelCmcpCommandGetKind(command);
    if (kind != ZEL_CMCP_COMMAND_JOINED && kind != ZEL_CMCP_COMMAND_LEFT)
    {
        ZelCmcpReplySetResult(reply, 402);
        return;
    }
    const ZelCmcpCommandContentBody* choice =
        BodyOf_<ZelCmcpCommandContentBody>(&BodyOf_<ZelCmcpCommandBody>(command)->content);
    const ZelSharedPtr* notice =
        kind == ZEL_CMCP_COMMAND_JOINED ? &choice->value.joined : &choice->value.left;
    const ZelSharedPtr* attrs = kind == ZEL_CMCP_COMMAND_JOINED ? &BodyOf_<ZelCmcpJoinedBody>(notice)->attrs
                                                                : &BodyOf_<ZelCmcpLeftBody>(notice)->attrs;
    ZelMutexHold hold(&conference->listenerLock);
    ZelCmcpClientConferenceListener* listener = conference->listener;
    if (listener == NULL)
        return;
    if (kind == ZEL_CMCP_COMMAND_JOINED && listener->ops->joined != NULL)
        listener->ops->joined(listener, &conference->iface, notice, attrs);
    else if (kind == ZEL_CMCP_COMMAND_LEFT && listener->ops->left != NULL)
        listener->ops->left(listener, &conference->iface, notice, attrs);
}

static const ZelCmcpDialogProcessTable kProcessTable_ = {ZelCmcpClientConferenceProcessCommand_};

ZelCmcpClientConference* ZelCmcpClientConferenceConstruct(ZelCmcpClientConference* conference,
                                                          const char* name, uint32_t number,
                                                          ZelCmcpClientConferenceListener* listener,
                                                          ZelCmcpPeerTransport* peer, ZelCmcpManager* manager,
                                                          ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&conference->lock) == NULL)
    {
        return NULL;
    }
    if (ZelMutexConstruct(&conference->listenerLock) == NULL)
    {
        ZelMutexDestruct(&conference->lock);
        return NULL;
    }
    ZelRefCountedConstruct(&conference->refCount, ZelCmcpClientConferenceDestruct_);
    conference->iface = {&kOps_, &conference->refCount};
    if (!ZelCmcpDialogConstruct(&conference->dialog, name, number, &conference->refCount, peer, manager,
                                &kProcessTable_))
    {
        ZelMutexDestruct(&conference->listenerLock);
        ZelMutexDestruct(&conference->lock);
        return NULL;
    }
    conference->listener = listener;
    conference->allocator = allocator;
    conference->ended = 0;
    return conference;
}
