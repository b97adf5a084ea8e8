#include "xmpp/ZelXmppComponentManagement.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppComponentMessage/ZelSchemaXmppComponentMessage.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

static const ZelXmppComponentManagementOperations kOperations_ = {
    NULL,
    ZelXmppComponentManagement2SendRequest,
    ZelXmppComponentManagement2SendNotify,
    ZelXmppComponentManagement2StartMonitoring,
    ZelXmppComponentManagement2StopMonitoring,
    ZelXmppComponentManagement2ConnectivityUpdate,
};

const ZelXmppComponentManagementOperations* ZelXmppComponentManagementGetOperations(void)
{
    return &kOperations_;
}

ZelXmppComponentManagement* ZelXmppComponentManagement2Construct(ZelXmppComponentManagement* cm, void* owner,
                                                                 ZelXmppSignalingConnection* connection,
                                                                 ZelAllocator* allocator)
{
    if (ZelComponentRegistryConstruct(&cm->base, owner, &kOperations_, allocator) == NULL)
        return NULL;
    cm->connection = connection;
    cm->allocator = allocator;
    return cm;
}

void ZelXmppComponentManagement2Destruct(ZelXmppComponentManagement* cm)
{
    ZelComponentRegistryDestruct(&cm->base);
}

/* Runs call with the listener inside the registry's guard; false when refused or without listener. */
template <typename Call>
static ZelBool CallListener_(ZelXmppComponentManagement* cm, Call call)
{
    if (!ZelCallbackGuardEnter(&cm->base.guard))
        return ZEL_FALSE;
    ZelBool called = ZEL_FALSE;
    ZelComponentRegistryListener* listener = cm->base.listener;
    if (listener != NULL)
    {
        call(listener, reinterpret_cast<const ZelXmppComponentManagementListenerTable*>(listener->table));
        called = ZEL_TRUE;
    }
    ZelCallbackGuardLeave(&cm->base.guard);
    return called;
}

/* ---- Sending ---- */

typedef struct PendingRequest_
{
    ZelXmppComponentManagement* management;
    ZelString target;
    ZelString topic;
    void* userData;
} PendingRequest_;

static void FreePending_(PendingRequest_* p)
{
    ZelAllocator* allocator = p->management->allocator;
    ZelStringDestruct(&p->topic);
    ZelStringDestruct(&p->target);
    ZelAllocatorDeallocate(allocator, p, sizeof(PendingRequest_));
}

void ZelXmppComponentManagement2ReplyCallback(ZelTransaction* transaction, const ZelSharedPtr* response,
                                              void* userData);
void ZelXmppComponentManagement2NotifyAckCallback(ZelTransaction* transaction, const ZelSharedPtr* response,
                                                  void* userData);

static ZelBool Send_(ZelXmppComponentManagement* cm, ZelBool request, const ZelString* target, const ZelString* topic,
                     const ZelString* message, void* userData)
{
    PendingRequest_* p = static_cast<PendingRequest_*>(ZelAllocatorAllocate(cm->allocator, sizeof(PendingRequest_)));
    if (p == NULL)
        return ZEL_FALSE;
    p->management = cm;
    p->userData = userData;
    ZelStringConstructDefault(&p->topic, cm->allocator);
    if (ZelStringConstructCopy(&p->target, target) == NULL)
    {
        ZelStringDestruct(&p->topic);
        ZelAllocatorDeallocate(cm->allocator, p, sizeof(PendingRequest_));
        return ZEL_FALSE;
    }
    ZelBool sent = ZEL_FALSE;
    ZelSharedPtr element, payload, iq;
    if (ZelStringAssign(&p->topic, topic) != NULL &&
        ZelXmppComponentMessageConstruct(&element, topic, message, cm->allocator) != NULL)
    {
        if ((request ? ZelXmppIqPayloadConstructRequest : ZelXmppIqPayloadConstructNotify)(&payload, &element,
                                                                                           cm->allocator) != NULL)
        {
            if (ZelXmppIqConstruct(&iq, "1", request ? 1u : 3u, cm->allocator) != NULL)
            {
                sent = ZelXmppIqSetTo(&iq, target) != NULL && ZelXmppIqSetPayload(&iq, &payload) != NULL &&
                       ZelXmppSignalingConnectionSendRequest(
                           cm->connection, &iq,
                           request ? ZelXmppComponentManagement2ReplyCallback
                                   : ZelXmppComponentManagement2NotifyAckCallback,
                           p) != NULL;
                ZelSharedPtrDestruct(&iq);
            }
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&element);
    }
    if (!sent)
        FreePending_(p);
    return sent;
}

ZelBool ZelXmppComponentManagement2SendRequest(ZelXmppComponentManagement* cm, const ZelString* target,
                                               const ZelString* topic, const ZelString* message, void* userData)
{
    return Send_(cm, ZEL_TRUE, target, topic, message, userData);
}

ZelBool ZelXmppComponentManagement2SendNotify(ZelXmppComponentManagement* cm, const ZelString* target,
                                              const ZelString* topic, const ZelString* message, void* userData)
{
    return Send_(cm, ZEL_FALSE, target, topic, message, userData);
}

/* The stanza error's condition code; 0 without one. */
static int32_t ErrorCode_(const ZelSharedPtr* response)
{
    const ZelSharedPtr* error = ZelXmppIqGetError(response);
    const ZelSharedPtr* condition = error != NULL ? ZelXmppStanzaErrorGetCondition(error) : NULL;
    return condition != NULL ? ZelXmppStanzaErrorConditionGetKind(condition) : 0;
}

/* Checks what every answer needs; false, logged, for a failed one. */
static ZelBool AnswerSucceeded_(const PendingRequest_* p, const ZelSharedPtr* response, const char* operation)
{
    const char* target = ZelStringCStr(&p->target);
    const char* topic = ZelStringCStr(&p->topic);
    if (response == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Component management %s timed out. componentIdFrom = %s, topic = %s", operation,
                 target, topic);
        return ZEL_FALSE;
    }
    const uint32_t* type = ZelXmppIqGetType(response);
    if (ZelXmppIqGetError(response) != NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING,
                 "Component management %s failed. error code: %d, componentIdFrom = %s, topic = %s", operation,
                 ErrorCode_(response), target, topic);
        return ZEL_FALSE;
    }
    if (type == NULL || *type != 2u)
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING,
                 "Component management %s failed. Expected to get a Result iq attribute type. componentIdFrom = %s, "
                 "topic = %s",
                 operation, target, topic);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelXmppComponentManagement2ReplyCallback(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    PendingRequest_* p = static_cast<PendingRequest_*>(userData);
    const ZelString* reply = NULL;
    if (AnswerSucceeded_(p, response, "SendRequest"))
    {
        const ZelSharedPtr* payload = ZelXmppIqGetPayload(response);
        const ZelSharedPtr* element = payload != NULL ? ZelXmppIqPayloadGetReply(payload) : NULL;
        if (payload == NULL)
            SIG_LOG_(ZEL_LOGLEVEL_WARNING,
                     "Component management failed to parse the reply message: empty content. componentIdFrom = %s, "
                     "topic = %s",
                     ZelStringCStr(&p->target), ZelStringCStr(&p->topic));
        else if (element == NULL)
            SIG_LOG_(ZEL_LOGLEVEL_WARNING,
                     "Component management failed to parse the reply message: empty reply. componentIdFrom = %s, "
                     "topic = %s",
                     ZelStringCStr(&p->target), ZelStringCStr(&p->topic));
        else
            reply = ZelXmppComponentMessageGetMessage(element);
    }
    CallListener_(p->management, [&](ZelComponentRegistryListener* l, const ZelXmppComponentManagementListenerTable* t) {
        if (t->requestFinished != NULL)
            t->requestFinished(l, &p->target, &p->topic, reply != NULL, reply, p->userData);
    });
    FreePending_(p);
}

void ZelXmppComponentManagement2NotifyAckCallback(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    PendingRequest_* p = static_cast<PendingRequest_*>(userData);
    const ZelBool success = AnswerSucceeded_(p, response, "SendNotify");
    CallListener_(p->management, [&](ZelComponentRegistryListener* l, const ZelXmppComponentManagementListenerTable* t) {
        if (t->notifyFinished != NULL)
            t->notifyFinished(l, &p->target, &p->topic, success, p->userData);
    });
    FreePending_(p);
}

/* ---- Receiving ---- */

static ZelBool IsRegistered_(ZelXmppComponentManagement* cm, const ZelString* sender)
{
    ZelSharedPtr handle;
    if (ZelComponentRegistryFindComponent(&cm->base, sender, &handle) == NULL)
        return ZEL_FALSE;
    ZelSharedPtrDestruct(&handle);
    return ZEL_TRUE;
}

ZelBool ZelXmppComponentManagement2ReceiveRequest(ZelXmppComponentManagement* cm, const ZelString* sender,
                                                  const ZelSharedPtr* request, ZelString* reply)
{
    ZelString empty;
    ZelStringConstructDefault(&empty, cm->allocator);
    const ZelString* topic = request != NULL ? ZelXmppComponentMessageGetTopic(request) : NULL;
    const ZelString* message = request != NULL ? ZelXmppComponentMessageGetMessage(request) : NULL;
    if (topic == NULL)
        topic = &empty;
    if (message == NULL)
        message = &empty;
    if (!IsRegistered_(cm, sender))
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR,
                 "Received a request message from a remote component which is not registered in the system. "
                 "componentIdFrom = %s, topic = %s",
                 ZelStringCStr(sender), ZelStringCStr(topic));
        ZelStringDestruct(&empty);
        return ZEL_FALSE;
    }
    ZelBool accepted = ZEL_FALSE;
    CallListener_(cm, [&](ZelComponentRegistryListener* l, const ZelXmppComponentManagementListenerTable* t) {
        accepted = t->requestReceived != NULL && t->requestReceived(l, sender, topic, message, reply);
    });
    ZelStringDestruct(&empty);
    return accepted;
}

/* A user's address has an at sign before its resource. */
static ZelBool HasLocalPart_(const ZelString* jid)
{
    const char* text = ZelStringCStr(jid);
    const char* at = static_cast<const char*>(memchr(text, '@', jid->size));
    const char* slash = static_cast<const char*>(memchr(text, '/', jid->size));
    return at != NULL && (slash == NULL || at < slash);
}

ZelBool ZelXmppComponentManagement2ReceiveNotify(ZelXmppComponentManagement* cm, const ZelString* sender,
                                                 const ZelString* topic, const ZelString* message)
{
    if (!HasLocalPart_(sender) && !IsRegistered_(cm, sender))
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR,
                 "Received a notify message from a remote component which is not registered in the system. "
                 "componentIdFrom = %s, topic = %s",
                 ZelStringCStr(sender), ZelStringCStr(topic));
        return ZEL_FALSE;
    }
    ZelBool accepted = ZEL_FALSE;
    CallListener_(cm, [&](ZelComponentRegistryListener* l, const ZelXmppComponentManagementListenerTable* t) {
        accepted = t->notifyReceived != NULL && t->notifyReceived(l, sender, topic, message);
    });
    return accepted;
}

/* ---- Monitoring ---- */

static ZelXmppRemoteComponent* Find_(ZelXmppComponentManagement* cm, const ZelString* componentId, ZelSharedPtr* handle)
{
    if (ZelComponentRegistryFindComponent(&cm->base, componentId, handle) == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Cannot find remote component %s", ZelStringCStr(componentId));
        return NULL;
    }
    return static_cast<ZelXmppRemoteComponent*>(handle->object);
}

ZelBool ZelXmppComponentManagement2StartMonitoring(ZelXmppComponentManagement* cm, const ZelString* componentId,
                                                   int64_t shortestInterval, int64_t longestInterval)
{
    ZelSharedPtr handle;
    ZelXmppRemoteComponent* component = Find_(cm, componentId, &handle);
    if (component == NULL)
        return ZEL_FALSE;
    ZelBool started = ZelXmppConnectivityMonitorStart(&component->monitor, shortestInterval, longestInterval);
    ZelSharedPtrDestruct(&handle);
    return started;
}

void ZelXmppComponentManagement2StopMonitoring(ZelXmppComponentManagement* cm, const ZelString* componentId)
{
    ZelSharedPtr handle;
    ZelXmppRemoteComponent* component = Find_(cm, componentId, &handle);
    if (component == NULL)
        return;
    ZelXmppConnectivityMonitorStop(&component->monitor);
    ZelSharedPtrDestruct(&handle);
}

void ZelXmppComponentManagement2ConnectivityUpdate(ZelXmppComponentManagement* cm, const ZelString* componentId,
                                                   int32_t status)
{
    ZelSharedPtr handle;
    ZelXmppRemoteComponent* component = Find_(cm, componentId, &handle);
    if (component == NULL)
        return;
    ZelXmppConnectivityMonitorUpdate(&component->monitor, status);
    ZelSharedPtrDestruct(&handle);
}

void ZelXmppComponentManagementStopMonitors(ZelXmppComponentManagement* cm)
{
    ZelVector<ZelSharedPtr> records;
    ZelVectorConstructDefault(&records, cm->allocator);
    ZelMutexLock(&cm->base.tableLock);
    for (auto* n = ZelHashMapBegin(&cm->base.components); n != ZelHashMapEnd(&cm->base.components); n = n->next)
        ZelVectorPushBack(&records, &n->element.value);
    ZelMutexUnlock(&cm->base.tableLock);
    for (size_t i = 0; i < ZelVectorSize(&records); ++i)
        ZelXmppConnectivityMonitorStop(&static_cast<ZelXmppRemoteComponent*>(records.begin[i].object)->monitor);
    ZelVectorDestruct(&records);
}

static void OnConnectivityChange(ZelXmppConnectivityMonitor* monitor, void* userData, int32_t status)
{
    ZelXmppComponentManagement* cm = static_cast<ZelXmppComponentManagement*>(userData);
    SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Connectivity change on %s: %s", ZelStringCStr(&monitor->name),
             status == 0 ? "available" : "unavailable");
    ZelComponentRegistryNotifyConnectivity(&cm->base, &monitor->name, status != 0);
}

/* ---- Remote components ---- */

static void ZelXmppRemoteComponentDelete_(void* object, ZelAllocator*)
{
    ZelXmppRemoteComponent* component = static_cast<ZelXmppRemoteComponent*>(object);
    ZelXmppConnectivityMonitorDestruct(&component->monitor);
    ZelComponentDescriptionDestruct(&component->description);
    ZelAllocatorDeallocate(component->allocator, component, sizeof(ZelXmppRemoteComponent));
}

ZelSharedPtr* ZelXmppRemoteComponentConstruct(ZelSharedPtr* handle, const ZelString* componentId,
                                              const ZelVector<ZelString>* features,
                                              ZelXmppComponentManagement* cm, ZelXmppSignalingConnection* connection,
                                              ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    ZelXmppRemoteComponent* component =
        static_cast<ZelXmppRemoteComponent*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppRemoteComponent)));
    if (component == NULL)
        return NULL;
    component->management = cm;
    component->allocator = allocator;
    if (ZelComponentDescriptionConstruct(&component->description, componentId, features) == NULL)
    {
        ZelAllocatorDeallocate(allocator, component, sizeof(ZelXmppRemoteComponent));
        return NULL;
    }
    if (ZelXmppConnectivityMonitorConstruct(&component->monitor, componentId, connection, timerManager,
                                            OnConnectivityChange, cm) == NULL)
    {
        ZelComponentDescriptionDestruct(&component->description);
        ZelAllocatorDeallocate(allocator, component, sizeof(ZelXmppRemoteComponent));
        return NULL;
    }
    if (ZelSharedPtr_ZelComponentDescriptionConstructWithDeleter(handle, component, ZelXmppRemoteComponentDelete_,
                                                                 allocator) == NULL)
    {
        ZelXmppRemoteComponentDelete_(component, allocator);
        return NULL;
    }
    return handle;
}
