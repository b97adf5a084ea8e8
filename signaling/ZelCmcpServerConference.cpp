#include "signaling/ZelCmcpServerConference.h"

#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpConferenceControlModes.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

#include <new>

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

static ZelCmcpServerConference* FromInterface_(ZelCmcpServerConferenceInterface* iface)
{
    return reinterpret_cast<ZelCmcpServerConference*>(reinterpret_cast<char*>(iface) -
                                                      offsetof(ZelCmcpServerConference, iface));
}

static ZelCmcpServerConference* FromDialog_(ZelCmcpDialog* dialog)
{
    return reinterpret_cast<ZelCmcpServerConference*>(reinterpret_cast<char*>(dialog) -
                                                      offsetof(ZelCmcpServerConference, dialog));
}

static void ZelCmcpServerConferenceDestruct_(ZelRefCounted* count)
{
    ZelCmcpServerConference* conference = reinterpret_cast<ZelCmcpServerConference*>(
        reinterpret_cast<char*>(count) - offsetof(ZelCmcpServerConference, refCount));
    ZelAllocator* allocator = conference->allocator;
    ZelCmcpDialogDestruct(&conference->dialog);
    ZelStringDestruct(&conference->peerName);
    conference->listener.~atomic();
    ZelAllocatorDeallocate(allocator, conference, sizeof *conference);
}

uint32_t ZelCmcpConferenceHandlerResultToCode(int32_t result)
{
    switch (result)
    {
    case ZEL_CMCP_CONFERENCE_HANDLER_OK:
        return 200;
    case ZEL_CMCP_CONFERENCE_HANDLER_FORBIDDEN:
        return 403;
    case ZEL_CMCP_CONFERENCE_HANDLER_SHUTTING_DOWN:
        return 502;
    case ZEL_CMCP_CONFERENCE_HANDLER_UNKNOWN_CONFERENCE:
        return 460;
    default:
        return 500;
    }
}

static const ZelString* ZelCmcpServerConferencePeerName(ZelCmcpServerConferenceInterface* iface)
{
    return &FromInterface_(iface)->peerName;
}

static void IgnoreCompletion_(ZelCmcpDialog*, const ZelSharedPtr*, void*, ZelBool, void*) {}

static ZelBool SendNotice_(ZelCmcpServerConference* conference, int32_t kind, const char* conf,
                           const char* resource)
{
    ZelAllocator* allocator = conference->allocator;
    ZelSharedPtr body;
    const char* c = conf != NULL ? conf : "";
    const char* r = resource != NULL ? resource : "";
    ZelSharedPtr* built = kind == ZEL_CMCP_COMMAND_JOINED ? ZelCmcpJoinedConstruct(&body, c, r, allocator)
                                                          : ZelCmcpLeftConstruct(&body, c, r, allocator);
    int sent = 0;
    if (built != NULL)
    {
        sent = ZelCmcpDialogSendBody(&conference->dialog,
                                     kind == ZEL_CMCP_COMMAND_JOINED ? ZelCmcpCommandContentConstructJoined
                                                                     : ZelCmcpCommandContentConstructLeft,
                                     &body, IgnoreCompletion_, NULL);
        ZelSharedPtrDestruct(&body);
    }
    return sent != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool ZelCmcpServerConferenceSendJoined(ZelCmcpServerConferenceInterface* iface, const char* conf,
                                                 const char* resource)
{
    return SendNotice_(FromInterface_(iface), ZEL_CMCP_COMMAND_JOINED, conf, resource);
}

static ZelBool ZelCmcpServerConferenceSendLeft(ZelCmcpServerConferenceInterface* iface, const char* conf,
                                               const char* resource)
{
    return SendNotice_(FromInterface_(iface), ZEL_CMCP_COMMAND_LEFT, conf, resource);
}

static const ZelCmcpServerConferenceOps kOps_ = {
    ZelCmcpServerConferencePeerName,
    ZelCmcpServerConferenceSendJoined,
    ZelCmcpServerConferenceSendLeft,
};

/* A create answered with anything but 200 leaves no dialog behind. */
static uint32_t ZelCmcpHandleConferenceCreate(ZelCmcpServerConference* conference, const ZelSharedPtr* body,
                                              ZelSharedPtr* reply)
{
    ZelCmcpDialog* dialog = &conference->dialog;
    ZelCmcpManager* manager = dialog->manager;
    ZelAllocator* allocator = conference->allocator;
    const ZelCmcpConferenceCreateContentBody* content =
        BodyOf_<ZelCmcpConferenceCreateContentBody>(&BodyOf_<ZelCmcpConferenceCreateBody>(body)->content);
    ZelCmcpConferenceCreateParams params;
    if (ZelCmcpConferenceCreateParamsConstruct(&params, ZelStringCStr(&content->name), allocator) == NULL)
        return 500;
    uint32_t code = 200;
    if ((content->presence & 1u) != 0)
    {
        if (ZelStringAssign(&params.id, &content->id) == NULL)
            code = 500;
        params.hasId = 1;
    }
    if (code == 200 && (content->presence & 2u) != 0)
    {
        if (!ZelConferenceControlModesFromProfile(&params.profile, &content->profile))
            code = 402;
        params.hasProfile = 1;
    }
    ZelCmcpConferenceHandler* handler;
    {
        ZelMutexHold hold(&manager->lock);
        handler = manager->conferenceHandler;
    }
    if (code == 200 && handler == NULL)
    {
        /* Cleared since the manager saw it. */
        code = 501;
    }
    if (code == 200)
    {
        conference->listener.store(handler);
        code =
            ZelCmcpConferenceHandlerResultToCode(handler->ops->create(handler, &params, &conference->iface));
    }
    if (code == 200)
    {
        ZelSharedPtr ack, choice;
        if (ZelCmcpConferenceCreateAckConstruct(&ack, params.hasId ? ZelStringCStr(&params.id) : "",
                                                allocator) != NULL)
        {
            if (ZelCmcpReplyContentChoiceConstructConferenceCreateAck(&choice, &ack, allocator) != NULL)
            {
                (void)ZelCmcpReplySetChoice(reply, &choice);
                ZelSharedPtrDestruct(&choice);
            }
            ZelSharedPtrDestruct(&ack);
        }
    }
    ZelCmcpConferenceCreateParamsDestruct(&params);
    return code;
}

/* The mesh or unmesh endpoints' texts, in handler order. */
static void MeshTexts_(const ZelSharedPtr* source, const ZelSharedPtr* dest, const ZelString* meshId,
                       const ZelString* texts[5])
{
    const ZelCmcpMeshInfoContentBody* s =
        BodyOf_<ZelCmcpMeshInfoContentBody>(&BodyOf_<ZelCmcpMeshInfoBody>(source)->content);
    const ZelCmcpMeshInfoContentBody* d =
        BodyOf_<ZelCmcpMeshInfoContentBody>(&BodyOf_<ZelCmcpMeshInfoBody>(dest)->content);
    texts[0] = &s->conf;
    texts[1] = &s->node;
    texts[2] = &d->conf;
    texts[3] = &d->node;
    texts[4] = meshId;
}

static void ZelCmcpServerConferenceProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                                   ZelSharedPtr* reply)
{
    ZelCmcpServerConference* conference = FromDialog_(dialog);
    const int32_t kind = ZelCmcpCommandGetKind(command);
    const ZelCmcpCommandContentBody* choice =
        BodyOf_<ZelCmcpCommandContentBody>(&BodyOf_<ZelCmcpCommandBody>(command)->content);
    if (kind == ZEL_CMCP_COMMAND_CONFERENCE_CREATE)
    {
        const uint32_t code =
            ZelCmcpHandleConferenceCreate(conference, &choice->value.conferenceCreate, reply);
        if (code != 200)
        {
            ZelCmcpReplySetResult(reply, code);
            ZelCmcpManagerRemoveDialog(dialog->manager, dialog->localNumber);
        }
        return;
    }
    if (kind < ZEL_CMCP_COMMAND_CONFERENCE_MODIFY || kind > ZEL_CMCP_COMMAND_ADD_USERS)
    {
        ZelCmcpReplySetResult(reply, 402);
        return;
    }
    ZelCmcpConferenceHandler* handler = conference->listener.load();
    uint32_t code = 200;
    if (handler == NULL)
        code = 501;
    else if (kind == ZEL_CMCP_COMMAND_CONFERENCE_MODIFY)
    {
        const ZelCmcpConferenceModifyContentBody* content = BodyOf_<ZelCmcpConferenceModifyContentBody>(
            &BodyOf_<ZelCmcpConferenceModifyBody>(&choice->value.conferenceModify)->content);
        ZelCmcpConferenceProfile modes;
        if ((content->presence & 1u) == 0)
            code = ZelCmcpConferenceHandlerResultToCode(
                handler->ops->modify(handler, &choice->value.conferenceModify, NULL));
        else if (ZelCmcpConferenceProfileConstruct(&modes, conference->allocator) == NULL)
            code = 500;
        else
        {
            if (!ZelConferenceControlModesFromProfile(&modes, &content->profile))
                code = 402;
            else
                code = ZelCmcpConferenceHandlerResultToCode(
                    handler->ops->modify(handler, &choice->value.conferenceModify, &modes));
            ZelCmcpConferenceProfileDestruct(&modes);
        }
    }
    else if (kind == ZEL_CMCP_COMMAND_CONFERENCE_DESTROY)
        code = ZelCmcpConferenceHandlerResultToCode(
            handler->ops->destroy(handler, &choice->value.conferenceDestroy));
    else if (kind == ZEL_CMCP_COMMAND_MESH || kind == ZEL_CMCP_COMMAND_UNMESH)
    {
        const ZelString* t[5];
        if (kind == ZEL_CMCP_COMMAND_MESH)
        {
            const ZelCmcpMeshContentBody* m =
                BodyOf_<ZelCmcpMeshContentBody>(&BodyOf_<ZelCmcpMeshBody>(&choice->value.mesh)->content);
            MeshTexts_(&m->source, &m->dest, &m->meshId, t);
            void* owner;
            {
                ZelMutexHold hold(&dialog->manager->lock);
                owner = dialog->manager->conferenceHandlerOwner;
            }
            code = ZelCmcpConferenceHandlerResultToCode(
                handler->ops->mesh(handler, owner, t[0], t[1], t[2], t[3], t[4]));
        }
        else
        {
            const ZelCmcpUnmeshContentBody* m = BodyOf_<ZelCmcpUnmeshContentBody>(
                &BodyOf_<ZelCmcpUnmeshBody>(&choice->value.unmesh)->content);
            MeshTexts_(&m->source, &m->dest, &m->meshId, t);
            code = ZelCmcpConferenceHandlerResultToCode(
                handler->ops->unmesh(handler, t[0], t[1], t[2], t[3], t[4]));
        }
    }
    else /* addUsers: in order, up to the first refusal */
    {
        const ZelCmcpAddUsersContentBody* content = BodyOf_<ZelCmcpAddUsersContentBody>(
            &BodyOf_<ZelCmcpAddUsersBody>(&choice->value.addUsers)->content);
        if ((content->presence & 1u) != 0)
            for (const ZelSharedPtr* u = content->user.begin; u != content->user.end && code == 200; ++u)
            {
                const ZelCmcpUserAttrsBody* user =
                    BodyOf_<ZelCmcpUserAttrsBody>(&BodyOf_<ZelCmcpUserBody>(u)->attrs);
                code = ZelCmcpConferenceHandlerResultToCode(
                    handler->ops->addUser(handler, &user->conf, &user->resource, &user->id));
            }
    }
    if (code != 200)
    {
        ZelCmcpReplySetResult(reply, code);
    }
    if (kind == ZEL_CMCP_COMMAND_CONFERENCE_DESTROY)
        ZelCmcpManagerRemoveDialog(dialog->manager, dialog->localNumber);
}

static const ZelCmcpDialogProcessTable kProcessTable_ = {ZelCmcpServerConferenceProcessCommand_};

ZelCmcpServerConference* ZelCmcpServerConferenceConstruct(ZelCmcpServerConference* conference,
                                                          uint32_t number, ZelCmcpPeerTransport* peer,
                                                          const ZelString* sender, ZelCmcpManager* manager,
                                                          ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&conference->peerName, sender != NULL ? ZelStringCStr(sender) : "",
                               allocator) == NULL)
    {
        return NULL;
    }
    ZelRefCountedConstruct(&conference->refCount, ZelCmcpServerConferenceDestruct_);
    conference->iface = {&conference->refCount, &kOps_};
    if (!ZelCmcpDialogConstruct(&conference->dialog, NULL, number, &conference->refCount, peer, manager,
                                &kProcessTable_))
    {
        ZelStringDestruct(&conference->peerName);
        return NULL;
    }
    new (&conference->listener) std::atomic<ZelCmcpConferenceHandler*>(NULL);
    conference->allocator = allocator;
    return conference;
}
