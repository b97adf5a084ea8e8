#include "signaling/ZelCmcpClientSubscriber.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

enum
{
    kCreated_ = 0,
    kSubscribing_ = 1,
    kSubscribed_ = 2,
    kUnsubscribeWaiting_ = 3,
    kUnsubscribing_ = 4,
    kEnded_ = 5,
};

static const uint32_t kSubscribeDuration_ = 3600;

static ZelCmcpClientSubscriber* FromInterface_(ZelCmcpClientSubscriberInterface* iface)
{
    return reinterpret_cast<ZelCmcpClientSubscriber*>(reinterpret_cast<char*>(iface) -
                                                      offsetof(ZelCmcpClientSubscriber, iface));
}

static ZelCmcpClientSubscriber* FromDialog_(ZelCmcpDialog* dialog)
{
    return reinterpret_cast<ZelCmcpClientSubscriber*>(reinterpret_cast<char*>(dialog) -
                                                      offsetof(ZelCmcpClientSubscriber, dialog));
}

static void ZelCmcpClientSubscriberDestruct_(ZelRefCounted* count)
{
    ZelCmcpClientSubscriber* subscriber = reinterpret_cast<ZelCmcpClientSubscriber*>(
        reinterpret_cast<char*>(count) - offsetof(ZelCmcpClientSubscriber, refCount));
    ZelAllocator* allocator = subscriber->allocator;
    ZelCmcpDialogDestruct(&subscriber->dialog);
    ZelStringDestruct(&subscriber->lastETag);
    ZelVectorDestruct(&subscriber->resources);
    ZelStringDestruct(&subscriber->package);
    ZelMutexDestruct(&subscriber->listenerLock);
    ZelMutexDestruct(&subscriber->stateLock);
    ZelAllocatorDeallocate(allocator, subscriber, sizeof *subscriber);
}

void ZelCmcpClientSubscriberRelease(ZelCmcpClientSubscriberInterface* subscriber)
{
    ZelRefCountedRelease(subscriber->refCount);
}

static const ZelCmcpClientSubscriberOps kSubscriberOps_ = {
    ZelCmcpClientSubscriberSubscribe,
    ZelCmcpClientSubscriberUnsubscribe,
    ZelCmcpClientSubscriberTerminate,
};

static void ZelCmcpClientSubscriberProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                                   ZelSharedPtr* reply);
static const ZelCmcpDialogProcessTable kProcessTable_ = {ZelCmcpClientSubscriberProcessCommand_};

ZelCmcpClientSubscriber*
ZelCmcpClientSubscriberConstruct(ZelCmcpClientSubscriber* subscriber, const char* name, uint32_t number,
                                 const char* package, const ZelVector<ZelString>* resources,
                                 ZelCmcpClientSubscriberListener* listener, ZelCmcpPeerTransport* peer,
                                 ZelCmcpManager* manager, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&subscriber->stateLock) == NULL)
    {
        return NULL;
    }
    if (ZelMutexConstruct(&subscriber->listenerLock) == NULL)
    {
        ZelMutexDestruct(&subscriber->stateLock);
        return NULL;
    }
    ZelBool ok =
        ZelStringConstructCStr(&subscriber->package, package != NULL ? package : "", allocator) != NULL;
    ZelVectorConstructEmpty(&subscriber->resources, allocator);
    ok = ok && (resources == NULL || ZelVectorAssign(&subscriber->resources, resources) != NULL);
    ZelStringConstructDefault(&subscriber->lastETag, allocator);
    ZelRefCountedConstruct(&subscriber->refCount, ZelCmcpClientSubscriberDestruct_);
    subscriber->iface = {&subscriber->refCount, &kSubscriberOps_};
    if (!ok || !ZelCmcpDialogConstruct(&subscriber->dialog, name, number, &subscriber->refCount, peer,
                                       manager, &kProcessTable_))
    {
        ZelStringDestruct(&subscriber->lastETag);
        ZelVectorDestruct(&subscriber->resources);
        ZelStringDestruct(&subscriber->package);
        ZelMutexDestruct(&subscriber->listenerLock);
        ZelMutexDestruct(&subscriber->stateLock);
        return NULL;
    }
    subscriber->state = kCreated_;
    subscriber->notifying = 0;
    subscriber->terminatePending = 0;
    subscriber->terminateReason = 0;
    subscriber->listener = listener;
    subscriber->allocator = allocator;
    return subscriber;
}

static void CallTerminated_(ZelCmcpClientSubscriber* subscriber, int32_t reason)
{
    ZelMutexHold hold(&subscriber->listenerLock);
    if (subscriber->listener != NULL && subscriber->listener->ops->terminated != NULL)
        subscriber->listener->ops->terminated(subscriber->listener, &subscriber->iface, reason);
}

static void CallUnsubscribed_(ZelCmcpClientSubscriber* subscriber, ZelBool replied)
{
    ZelMutexHold hold(&subscriber->listenerLock);
    if (subscriber->listener != NULL && subscriber->listener->ops->unsubscribed != NULL)
        subscriber->listener->ops->unsubscribed(subscriber->listener, &subscriber->iface, replied);
}

/* Ends the subscription; the dialog leaves the manager unless it had already. */
static void End_(ZelCmcpClientSubscriber* subscriber)
{
    uint32_t previous;
    {
        ZelMutexHold hold(&subscriber->stateLock);
        previous = subscriber->state;
        subscriber->state = kEnded_;
    }
    if (previous != kEnded_)
        ZelCmcpManagerRemoveDialog(subscriber->dialog.manager, subscriber->dialog.localNumber);
}

/* The reason a subscribe outcome ends the subscription, or 0 for success. */
static int32_t SubscribeOutcome_(const ZelSharedPtr* reply, ZelBool timedOut)
{
    if (reply == NULL)
        return timedOut ? ZEL_CMCP_SUBSCRIBER_TIMED_OUT : ZEL_CMCP_SUBSCRIBER_TRANSPORT_FAILED;
    const uint32_t code = ZelCmcpReplyGetResult(reply);
    if (code == 200)
        return ZelCmcpReplyGetRemoteNumber(reply) != 0 ? 0 : ZEL_CMCP_SUBSCRIBER_TRANSPORT_FAILED;
    if (code == 403)
        return ZEL_CMCP_SUBSCRIBER_FORBIDDEN;
    if (code == 470)
        return ZEL_CMCP_SUBSCRIBER_UNKNOWN_PACKAGE;
    if (code == 472)
        return ZEL_CMCP_SUBSCRIBER_UNKNOWN_RESOURCE;
    return code >= 400 && code < 500 ? ZEL_CMCP_SUBSCRIBER_CLIENT_ERROR : ZEL_CMCP_SUBSCRIBER_OTHER_ERROR;
}

static void ZelCmcpClientSubscriberUnsubscribeComplete_(ZelCmcpDialog* dialog, const ZelSharedPtr* reply,
                                                        void* request, ZelBool timedOut, void* userData)
{
    (void)request;
    (void)timedOut;
    (void)userData;
    ZelCmcpClientSubscriber* subscriber = FromDialog_(dialog);
    uint32_t previous;
    {
        ZelMutexHold hold(&subscriber->stateLock);
        previous = subscriber->state;
        subscriber->state = kEnded_;
    }
    if (previous == kUnsubscribing_)
        CallUnsubscribed_(subscriber, reply != NULL ? ZEL_TRUE : ZEL_FALSE);
    if (previous != kEnded_)
        ZelCmcpManagerRemoveDialog(dialog->manager, dialog->localNumber);
}

/* Sends subscribe or unsubscribe with the package and resources. */
static ZelBool SendSubscription_(ZelCmcpClientSubscriber* subscriber, ZelBool subscribe,
                                 ZelCmcpDialogCompletion completion)
{
    ZelAllocator* allocator = subscriber->allocator;
    ZelSharedPtr body, content, command;
    ZelSharedPtr* made =
        subscribe
            ? ZelCmcpSubscribeConstruct(&body, &subscriber->resources, &subscriber->package,
                                        kSubscribeDuration_, allocator)
            : ZelCmcpUnsubscribeConstruct(&body, &subscriber->resources, &subscriber->package, allocator);
    if (made == NULL)
        return ZEL_FALSE;
    made = subscribe ? ZelCmcpCommandContentConstructSubscribe(&content, &body, allocator)
                     : ZelCmcpCommandContentConstructUnsubscribe(&content, &body, allocator);
    ZelSharedPtrDestruct(&body);
    if (made == NULL)
        return ZEL_FALSE;
    int sent = 0;
    if (ZelCmcpCommandConstruct(&command, allocator) != NULL)
    {
        if (ZelCmcpCommandSetContent(&command, &content) != NULL)
            sent = ZelCmcpDialogSendCommand(&subscriber->dialog, &command, completion, NULL);
        ZelSharedPtrDestruct(&command);
    }
    ZelSharedPtrDestruct(&content);
    return sent != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static void ZelCmcpClientSubscriberSubscribeComplete_(ZelCmcpDialog* dialog, const ZelSharedPtr* reply,
                                                      void* request, ZelBool timedOut, void* userData)
{
    (void)request;
    (void)userData;
    ZelCmcpClientSubscriber* subscriber = FromDialog_(dialog);
    const int32_t reason = SubscribeOutcome_(reply, timedOut);
    if (reason != 0)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(),
                "Subscription %u to %s failed: %u, reason %d", dialog->localNumber,
                ZelStringCStr(&subscriber->package), reply != NULL ? ZelCmcpReplyGetResult(reply) : 0,
                reason);
    ZelMutexHold hold(&subscriber->stateLock);
    const uint32_t state = subscriber->state;
    if (state != kSubscribing_ && state != kUnsubscribeWaiting_)
        return; /* ended meanwhile */
    if (reason == 0)
    {
        dialog->remoteNumber.store(ZelCmcpReplyGetRemoteNumber(reply));
        subscriber->state = state == kSubscribing_ ? kSubscribed_ : kUnsubscribing_;
        hold.Release();
        if (state == kUnsubscribeWaiting_ &&
            !SendSubscription_(subscriber, ZEL_FALSE, ZelCmcpClientSubscriberUnsubscribeComplete_))
        {
            CallUnsubscribed_(subscriber, ZEL_FALSE);
            End_(subscriber); /* nothing more will come for it */
        }
        return;
    }
    subscriber->state = kEnded_;
    ZelBool callNow = ZEL_FALSE;
    if (state == kSubscribing_)
    {
        /* A listener still busy with a notify hears of the end only when it returns. */
        if (subscriber->notifying == 0)
            callNow = ZEL_TRUE;
        else
        {
            subscriber->terminatePending = 1;
            subscriber->terminateReason = reason;
        }
    }
    hold.Release();
    if (state == kUnsubscribeWaiting_)
        CallUnsubscribed_(subscriber, ZEL_FALSE);
    else if (callNow)
        CallTerminated_(subscriber, reason);
    ZelCmcpManagerRemoveDialog(dialog->manager, dialog->localNumber);
}

ZelBool ZelCmcpClientSubscriberSubscribe(ZelCmcpClientSubscriberInterface* iface)
{
    ZelCmcpClientSubscriber* subscriber = FromInterface_(iface);
    {
        ZelMutexHold hold(&subscriber->stateLock);
        if (subscriber->state != kCreated_)
            return ZEL_FALSE;
        subscriber->state = kSubscribing_;
    }
    if (SendSubscription_(subscriber, ZEL_TRUE, ZelCmcpClientSubscriberSubscribeComplete_))
        return ZEL_TRUE;
    End_(subscriber);
    return ZEL_FALSE;
}

ZelBool ZelCmcpClientSubscriberUnsubscribe(ZelCmcpClientSubscriberInterface* iface)
{
    ZelCmcpClientSubscriber* subscriber = FromInterface_(iface);
    {
        ZelMutexHold hold(&subscriber->stateLock);
        if (subscriber->state == kSubscribing_)
        {
            subscriber->state = kUnsubscribeWaiting_;
            return ZEL_TRUE;
        }
        if (subscriber->state != kSubscribed_)
            return ZEL_FALSE;
        subscriber->state = kUnsubscribing_;
    }
    if (SendSubscription_(subscriber, ZEL_FALSE, ZelCmcpClientSubscriberUnsubscribeComplete_))
        return ZEL_TRUE;
    End_(subscriber);
    return ZEL_FALSE;
}

void ZelCmcpClientSubscriberTerminate(ZelCmcpClientSubscriberInterface* iface)
{
    ZelCmcpClientSubscriber* subscriber = FromInterface_(iface);
    uint32_t previous;
    {
        ZelMutexHold hold(&subscriber->stateLock);
        previous = subscriber->state;
        subscriber->state = kEnded_;
    }
    {
        ZelMutexHold hold(&subscriber->listenerLock);
        subscriber->listener = NULL;
    }
    if (previous != kEnded_)
        ZelCmcpManagerRemoveDialog(subscriber->dialog.manager, subscriber->dialog.localNumber);
}

/* Listener results 1, 2 and 3 refuse an event; any other keeps the OK. */
static uint32_t NotifyResultCode_(int result)
{
    switch (result)
    {
    case 1:
        return 470;
    case 2:
        return 471;
    case 3:
        return 500;
    default:
        return 200;
    }
}

static void ZelCmcpClientSubscriberProcessCommand_(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                                                   ZelSharedPtr* reply)
{
    ZelCmcpClientSubscriber* subscriber = FromDialog_(dialog);
    const int32_t kind = ZelCmcpCommandGetKind(command);
    if (kind != ZEL_CMCP_COMMAND_NOTIFY)
    {
        ZelCmcpReplySetResult(reply, 402);
        return;
    }
    const ZelCmcpCommandContentBody* choice = static_cast<const ZelCmcpCommandContentBody*>(
        static_cast<const ZelCmcpCommandBody*>(command->object)->content.object);
    const ZelCmcpNotifyBody* notify = static_cast<const ZelCmcpNotifyBody*>(choice->value.notify.object);
    const ZelCmcpNotifyContentBody* content =
        notify != NULL ? static_cast<const ZelCmcpNotifyContentBody*>(notify->content.object) : NULL;
    if (content == NULL)
    {
        ZelCmcpReplySetResult(reply, 471);
        return;
    }
    {
        ZelMutexHold hold(&subscriber->stateLock);
        if (subscriber->state != kSubscribing_ && subscriber->state != kSubscribed_)
            return; /* a late event of an ended subscription is acknowledged and dropped */
        (void)ZelStringAssign(&subscriber->lastETag, &content->eTag);
        ++subscriber->notifying;
    }
    int result = 0;
    {
        ZelMutexHold hold(&subscriber->listenerLock);
        if (subscriber->listener != NULL && subscriber->listener->ops->notify != NULL)
            result = subscriber->listener->ops->notify(subscriber->listener, &subscriber->iface,
                                                       &content->resource, &content->event);
    }
    const uint32_t code = NotifyResultCode_(result);
    if (code != 200)
        ZelCmcpReplySetResult(reply, code);
    int32_t reason = 0;
    {
        ZelMutexHold hold(&subscriber->stateLock);
        if (--subscriber->notifying == 0 && subscriber->terminatePending)
        {
            subscriber->terminatePending = 0;
            reason = subscriber->terminateReason;
        }
    }
    if (reason != 0)
        CallTerminated_(subscriber, reason);
}
