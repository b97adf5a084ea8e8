#include "signaling/ZelCmcpServerSubscriber.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelCmcpServerMember.h"

#include <stddef.h>
#include <strings.h>

static const char kETag_[] = "dummyEtag";

static ZelCmcpServerSubscriber* FromInterface_(ZelCmcpServerSubscriberInterface* iface)
{
    return reinterpret_cast<ZelCmcpServerSubscriber*>(reinterpret_cast<char*>(iface) -
                                                      offsetof(ZelCmcpServerSubscriber, iface));
}

static ZelCmcpServerSubscriber* FromDialog_(ZelCmcpDialog* dialog)
{
    return reinterpret_cast<ZelCmcpServerSubscriber*>(reinterpret_cast<char*>(dialog) -
                                                      offsetof(ZelCmcpServerSubscriber, dialog));
}

static void DestructFields_(ZelCmcpServerSubscriber* subscriber)
{
    ZelStringDestruct(&subscriber->lastNotify);
    ZelVectorDestruct(&subscriber->resources);
    ZelStringDestruct(&subscriber->package);
    ZelStringDestruct(&subscriber->peerName);
    ZelMutexDestruct(&subscriber->notifyLock);
    ZelMutexDestruct(&subscriber->lock);
}

static void ZelCmcpServerSubscriberDestruct_(ZelRefCounted* count)
{
    ZelCmcpServerSubscriber* subscriber = reinterpret_cast<ZelCmcpServerSubscriber*>(
        reinterpret_cast<char*>(count) - offsetof(ZelCmcpServerSubscriber, refCount));
    ZelAllocator* allocator = subscriber->allocator;
    ZelCmcpDialogDestruct(&subscriber->dialog);
    DestructFields_(subscriber);
    ZelAllocatorDeallocate(allocator, subscriber, sizeof *subscriber);
}

/* Ends the subscription once: the handler that took it hears of it, and the dialog goes. */
static void End_(ZelCmcpServerSubscriber* subscriber)
{
    ZelCmcpSubscribeHandler* listener;
    {
        ZelMutexHold hold(&subscriber->lock);
        if (subscriber->state == ZEL_CMCP_SERVER_SUBSCRIBER_TERMINATED)
            return;
        subscriber->state = ZEL_CMCP_SERVER_SUBSCRIBER_TERMINATED;
        listener = subscriber->listener;
    }
    /* package and resources change only in state 0, so they are read safely here */
    if (listener != NULL && listener->ops->ended != NULL)
        listener->ops->ended(listener, &subscriber->iface, &subscriber->peerName, &subscriber->package,
                             &subscriber->resources);
    ZelCmcpManagerRemoveDialog(subscriber->dialog.manager, subscriber->dialog.localNumber);
}

void ZelCmcpServerSubscriberTerminate(ZelCmcpServerSubscriberInterface* iface)
{
    End_(FromInterface_(iface));
}

void ZelCmcpServerSubscriberNotify(ZelCmcpServerSubscriberInterface* iface, const ZelString* resource,
                                   const ZelString* document)
{
    ZelCmcpServerSubscriber* subscriber = FromInterface_(iface);
    const int category = ZelCmcpServerSubscriberGetLogCategory();
    {
        /* The check and the new last document go together, so that two callers cannot both pass
           the check; the send itself runs without the lock. */
        ZelMutexHold hold(&subscriber->notifyLock);
        if (ZelStringEqual(document, &subscriber->lastNotify))
        {
            hold.Release();
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "%s/%s: repeated notify: <%s>",
                    ZelStringCStr(&subscriber->peerName), ZelStringCStr(&subscriber->package),
                    ZelStringCStr(document));
            return;
        }
        if (ZelStringAssign(&subscriber->lastNotify, document) == NULL)
            ZelStringClear(&subscriber->lastNotify); /* no false repeat for want of memory */
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "%s/%s: sending notify: <%s>", ZelStringCStr(&subscriber->peerName),
            ZelStringCStr(&subscriber->package), ZelStringCStr(document));
    ZelAllocator* allocator = subscriber->allocator;
    ZelString eTag;
    ZelSharedPtr notify;
    if (ZelStringConstructCStr(&eTag, kETag_, allocator) != NULL)
    {
        if (ZelCmcpNotifyConstruct(&notify, resource, &subscriber->package, document, &eTag, allocator) !=
            NULL)
        {
            (void)ZelCmcpDialogSendBody(&subscriber->dialog, ZelCmcpCommandContentConstructNotify, &notify,
                                        NULL, NULL);
            ZelSharedPtrDestruct(&notify);
        }
        ZelStringDestruct(&eTag);
    }
}

/* The member package a name stands for, or -1. */
static int32_t MemberPackage_(const ZelString* package)
{
    static const char* const names[] = {"participant", "selectedParticipant", "mesh"};
    for (int32_t i = 0; i < 3; ++i)
        if (strcasecmp(ZelStringCStr(package), names[i]) == 0)
            return i;
    return -1;
}

/* Handler results as reply codes; 0 for a result outside the table. */
static uint32_t SubscribeCode_(int32_t result)
{
    static const uint32_t codes[] = {200, 403, 470, 472, 500, 400};
    return result >= 0 && result <= 5 ? codes[result] : 0;
}

static void ProcessSubscribe_(ZelCmcpServerSubscriber* subscriber, const ZelSharedPtr* command,
                              const ZelSharedPtr* subscribe, ZelSharedPtr* reply)
{
    const ZelCmcpSubscribeBody* body = static_cast<const ZelCmcpSubscribeBody*>(subscribe->object);
    const ZelCmcpSubscribeContentBody* content =
        body != NULL ? static_cast<const ZelCmcpSubscribeContentBody*>(body->content.object) : NULL;
    ZelCmcpDialog* dialog = &subscriber->dialog;
    ZelBool copied = ZEL_FALSE;
    {
        ZelMutexHold hold(&subscriber->lock);
        if (subscriber->state != ZEL_CMCP_SERVER_SUBSCRIBER_NEW)
            return;
        if (content != NULL)
            copied = ZelStringAssign(&subscriber->package, &content->package) != NULL &&
                     ZelVectorAssign(&subscriber->resources, &content->resource) != NULL;
        subscriber->state = ZEL_CMCP_SERVER_SUBSCRIBER_SUBSCRIBED;
    }
    int32_t result;
    uint32_t code = 0;
    const int32_t package = MemberPackage_(&subscriber->package);
    if (!copied)
    {
        result = 4;
    }
    else if (ZelVectorSize(&subscriber->resources) == 0)
    {
        result = 3;
    }
    else if (package >= 0)
    {
        /* The transport's peer name, not the claimed sender: a peer reaches only its own members. */
        const ZelString* peerName = dialog->peer->ops->getPeerName(dialog->peer);
        ZelCmcpServerMember* member =
            peerName != NULL
                ? ZelCmcpManagerFindServerMember(dialog->manager, peerName, subscriber->resources.begin)
                : NULL;
        if (member == NULL)
        {
            result = 3;
        }
        else
        {
            ZelCmcpServerMemberAttachSubscriber(member, package, &subscriber->iface);
            ZelRefCountedRelease(&member->refCount);
            result = 0;
        }
    }
    else
    {
        ZelCmcpSubscribeHandler* handler;
        {
            ZelMutexHold hold(&dialog->manager->lock);
            handler = dialog->manager->subscribeHandler;
        }
        if (handler == NULL)
        {
            result = -1;
            code = 501;
        }
        else
        {
            {
                ZelMutexHold hold(&subscriber->lock);
                subscriber->listener = handler;
            }
            result = handler->ops->subscribe(handler, &subscriber->iface, &subscriber->peerName,
                                             &subscriber->package, command);
        }
    }
    if (result == 0)
        return;
    if (code == 0)
        code = SubscribeCode_(result);
    if (code != 0)
        ZelCmcpReplySetResult(reply, code);
    {
        ZelMutexHold hold(&subscriber->lock);
        subscriber->state = ZEL_CMCP_SERVER_SUBSCRIBER_TERMINATED;
    }
    ZelCmcpManagerRemoveDialog(dialog->manager, dialog->localNumber);
}

static void ZelCmcpServerSubscriberProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                                   ZelSharedPtr* reply)
{
    ZelCmcpServerSubscriber* subscriber = FromDialog_(dialog);
    const int32_t kind = ZelCmcpCommandGetKind(command);
    const ZelCmcpCommandContentBody* choice = static_cast<const ZelCmcpCommandContentBody*>(
        static_cast<const ZelCmcpCommandBody*>(command->object)->content.object);
    switch (kind)
    {
    case ZEL_CMCP_COMMAND_SUBSCRIBE:
        ProcessSubscribe_(subscriber, command, &choice->value.subscribe, reply);
        return;
    case ZEL_CMCP_COMMAND_UNSUBSCRIBE:
        End_(subscriber);
        return;
    default:
        ZelCmcpReplySetResult(reply, 402);
        return;
    }
}

static const ZelCmcpDialogProcessTable kProcessTable_ = {ZelCmcpServerSubscriberProcessCommand_};

static const ZelCmcpServerSubscriberOps kSubscriberOps_ = {
    ZelCmcpServerSubscriberNotify,
    ZelCmcpServerSubscriberTerminate,
};

ZelCmcpServerSubscriber* ZelCmcpServerSubscriberConstruct(ZelCmcpServerSubscriber* subscriber,
                                                          uint32_t number, ZelCmcpPeerTransport* peer,
                                                          const ZelString* sender, ZelCmcpManager* manager,
                                                          ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&subscriber->lock) == NULL)
    {
        return NULL;
    }
    if (ZelMutexConstruct(&subscriber->notifyLock) == NULL)
    {
        ZelMutexDestruct(&subscriber->lock);
        return NULL;
    }
    ZelBool ok = ZelStringConstructCStr(&subscriber->peerName, sender != NULL ? ZelStringCStr(sender) : "",
                                        allocator) != NULL;
    ZelStringConstructDefault(&subscriber->package, allocator);
    ZelVectorConstructEmpty(&subscriber->resources, allocator);
    ZelStringConstructDefault(&subscriber->lastNotify, allocator);
    ZelRefCountedConstruct(&subscriber->refCount, ZelCmcpServerSubscriberDestruct_);
    subscriber->iface = {&subscriber->refCount, &kSubscriberOps_};
    if (!ok || !ZelCmcpDialogConstruct(&subscriber->dialog, NULL, number, &subscriber->refCount, peer,
                                       manager, &kProcessTable_))
    {
        if (!ok)
            ZelStringConstructDefault(&subscriber->peerName, allocator);
        DestructFields_(subscriber);
        return NULL;
    }
    subscriber->state = ZEL_CMCP_SERVER_SUBSCRIBER_NEW;
    subscriber->listener = NULL;
    subscriber->allocator = allocator;
    return subscriber;
}
