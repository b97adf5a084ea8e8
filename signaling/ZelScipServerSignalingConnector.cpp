#include "signaling/ZelScipServerSignalingConnector.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

static const int64_t kRegistrationRefresh_ = 60LL * 1000 * 1000 * 1000;

static ZelScipServerRegistration* RegistrationOf_(ZelScipDialog* dialog)
{
    return reinterpret_cast<ZelScipServerRegistration*>(reinterpret_cast<char*>(dialog) -
                                                        offsetof(ZelScipServerRegistration, dialog));
}

static ZelScipSubscription* SubscriptionOf_(ZelScipDialog* dialog)
{
    return reinterpret_cast<ZelScipSubscription*>(reinterpret_cast<char*>(dialog) -
                                                  offsetof(ZelScipSubscription, dialog));
}

void ZelScipSignalingStackSetRegistrationListener(ZelScipSignalingStack* stack, ZelScipRegistrationListener* listener)
{
    stack->registrationListener = listener;
}

static void ZelScipSignalingStackAuthorizeRegistration_(ZelScipSignalingStack* stack,
                                                        ZelScipRegistrationInterface* registrationInterface,
                                                        ZelScipRegistrationListener** listenerOut,
                                                        const ZelLoginCredentials* credentials,
                                                        ZelString* userId, ZelLoginTokens* tokens,
                                                        int32_t* status)
{
    ZelScipRegistrationListener* listener = stack->registrationListener;
    *listenerOut = listener;
    *status = 0;
    if (listener == NULL)
        return;
    *status = listener->table->Authorize(listener, registrationInterface, credentials, userId, tokens);
    ZelScipServerRegistration* registration =
        reinterpret_cast<ZelScipServerRegistration*>(registrationInterface->owner);
    /* A registration the table cannot hold (its id is taken) would be acknowledged and then never be
       found: it is refused as a server failure instead. */
    if (*status == 0 && !ZelScipSignalingStackAddRegistration_(stack, userId, registration))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(),
                "Registration of %s could not be added to the registration table", ZelStringCStr(userId));
        *status = 3;
    }
}

/* ---- Server registration ---- */

static ZelBool ZelScipServerRegistrationEnd_(ZelScipServerRegistration* registration)
{
    ZelMutexLock(&registration->lock);
    const int32_t was = registration->state;
    registration->state = ZEL_SCIP_REGISTRATION_ENDED;
    ZelMutexUnlock(&registration->lock);
    if (was == ZEL_SCIP_REGISTRATION_ENDED)
        return ZEL_FALSE;
    ZelRefCountedAcquire(&registration->refCount);
    ZelScipSignalingStackRemoveDialog(registration->stack, registration->dialog.localId);
    if (ZelStringLength(&registration->userId) > 0)
    {
        /* Only this registration's own entry: a later one may hold the id now. */
        ZelScipServerRegistration* found =
            ZelScipSignalingStackFindRegistration(registration->stack, &registration->userId);
        if (found == registration)
            ZelScipSignalingStackRemoveRegistration(registration->stack, &registration->userId);
        if (found != NULL)
            ZelRefCountedRelease(&found->refCount);
    }
    ZelRefCountedRelease(&registration->refCount);
    return ZEL_TRUE;
}

static void PeerAliveCallback(ZelScipDialog* dialog)
{
    ZelScipServerRegistration* registration = RegistrationOf_(dialog);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "SCIP registration \"Peer Alive\" triggered for %s.",
            ZelStringCStr(&dialog->fromTag));
    if (registration->listener != NULL)
        registration->listener->table->PeerAlive(registration->listener, &registration->registrationInterface,
                                                 &registration->userId);
}

static void ZelScipServerRegistrationProcessRegister_(ZelScipServerRegistration* registration, const ZelString* from,
                                                      const ZelSharedPtr* reg, ZelSharedPtr* reply)
{
    ZelMutexLock(&registration->lock);
    if (registration->state != ZEL_SCIP_REGISTRATION_NEW)
    {
        ZelMutexUnlock(&registration->lock);
        return;
    }
    registration->state = ZEL_SCIP_REGISTRATION_AUTHORIZING;
    ZelMutexUnlock(&registration->lock);

    ZelAllocator* allocator = registration->allocator;
    const ZelScipRegisterContentBody* content =
        ZelScipContentOf<ZelScipRegisterContentBody, ZelScipRegisterBody>(reg);
    const ZelScipCredentialsAttrsBody* credentials =
        ZelScipRecordHas(content, 0)
            ? ZelScipAttributesOf<ZelScipCredentialsAttrsBody, ZelScipCredentialsBody>(&content->credentials)
            : NULL;
    const uint32_t* type = ZelScipRecordHas(credentials, 0) ? &credentials->type : NULL;
    const ZelString* key = ZelScipRecordHas(credentials, 1) ? &credentials->key : NULL;
    const int32_t kind = type != NULL && *type == 1 ? 3 : type != NULL && *type == 2 ? 2 : 1;
    ZelLoginCredentials login;
    ZelLoginTokens tokens;
    ZelString userId;
    ZelStringConstructDefault(&userId, allocator);
    bool succeeded = false;
    if (ZelLoginCredentialsConstruct(&login, ZelStringCStr(from), key != NULL ? ZelStringCStr(key) : NULL, kind,
                                     NULL, allocator) != NULL)
    {
        if (ZelLoginTokensConstructDefault(&tokens, allocator) != NULL)
        {
            ZelScipRegistrationListener* listener = NULL;
            int32_t status = 0;
            ZelScipSignalingStackAuthorizeRegistration_(registration->stack,
                                                        &registration->registrationInterface, &listener,
                                                        &login, &userId, &tokens, &status);
            registration->listener = listener;
            if (listener == NULL)
                ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_NOT_IMPLEMENTED);
            else if (status == 0)
            {
                ZelStringAssign(&registration->userId, &userId);
                ZelSharedPtr ack, choice;
                bool ok = ZelScipRegisterAckConstruct(&ack, &userId, allocator) != NULL;
                if (ok)
                {
                    const ZelString* access = ZelLoginTokensGetAccessToken(&tokens);
                    const ZelString* refresh = ZelLoginTokensGetRefreshToken(&tokens);
                    ok = (access == NULL || ZelScipRegisterAckSetAccessToken(&ack, access) != NULL) &&
                         (refresh == NULL || ZelScipRegisterAckSetRefreshToken(&ack, refresh) != NULL) &&
                         ZelScipReplyContentChoiceConstructRegisterAck(&choice, &ack, allocator) != NULL;
                    ZelSharedPtrDestruct(&ack);
                    if (ok)
                    {
                        ok = ZelScipReplySetChoice(reply, &choice) != NULL;
                        ZelSharedPtrDestruct(&choice);
                    }
                }
                if (ok)
                {
                    ZelMutexLock(&registration->lock);
                    const bool registered = registration->state == ZEL_SCIP_REGISTRATION_AUTHORIZING;
                    if (registered)
                        registration->state = ZEL_SCIP_REGISTRATION_REGISTERED;
                    ZelMutexUnlock(&registration->lock);
                    if (registered)
                        ZelScipDialogSetRefresh(&registration->dialog, PeerAliveCallback, kRegistrationRefresh_);
                    succeeded = registered;
                }
                else
                    ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_SERVER_ERROR);
            }
            else if (status == 1)
                ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_PERMISSION_DENIED);
            else if (status == 2)
                ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_SHUTTING_DOWN);
            else if (status == 3)
                ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_SERVER_ERROR);
            ZelLoginTokensDestruct(&tokens);
        }
        ZelLoginCredentialsDestruct(&login);
    }
    ZelStringDestruct(&userId);
    if (!succeeded)
        ZelScipServerRegistrationEnd_(registration);
}

static void ZelScipServerRegistrationProcessRequest_(ZelScipDialog* dialog, const ZelString* from,
                                                     const ZelSharedPtr* command, ZelSharedPtr* reply)
{
    ZelScipServerRegistration* registration = RegistrationOf_(dialog);
    const ZelScipCommandContentBody* choice =
        ZelScipContentOf<ZelScipCommandContentBody, ZelScipCommandBody>(command);
    const int32_t kind = choice != NULL ? choice->kind : 0;
    if (kind == ZEL_SCIP_COMMAND_REGISTER)
        ZelScipServerRegistrationProcessRegister_(registration, from, &choice->value.register_, reply);
    else if (kind == ZEL_SCIP_COMMAND_UNREGISTER && ZelScipServerRegistrationEnd_(registration) &&
             registration->listener != NULL)
        registration->listener->table->Unregistered(registration->listener, &registration->registrationInterface,
                                                    &registration->userId);
}

static const ZelScipDialogHandlers kRegistrationHandlers_ = {ZelScipServerRegistrationProcessRequest_};

static void ZelScipServerRegistrationRelease_(ZelRefCounted* count)
{
    ZelScipServerRegistration* registration = reinterpret_cast<ZelScipServerRegistration*>(count);
    ZelAllocator* allocator = registration->allocator;
    ZelRemoteEntityDelete(registration->remote);
    ZelStringDestruct(&registration->userId);
    ZelMutexDestruct(&registration->lock);
    ZelScipDialogDestruct(&registration->dialog);
    ZelAllocatorDeallocate(allocator, registration, sizeof *registration);
}

static void Reserved_(ZelScipRegistrationInterface*) {}

static const ZelScipRegistrationOperations kRegistrationOperations_ = {Reserved_, Reserved_,
                                                                        ZelScipServerRegistrationTerminate};

ZelScipServerRegistration* ZelScipServerRegistrationConstruct(ZelScipServerRegistration* registration, uint32_t localId,
                                                              ZelRemoteEntity* remote, ZelScipSignalingStack* stack,
                                                              ZelAllocator* allocator)
{
    ZelRefCountedConstruct(&registration->refCount, ZelScipServerRegistrationRelease_);
    registration->registrationInterface = {&registration->refCount, &kRegistrationOperations_};
    ZelScipDialogConstruct(&registration->dialog, localId, &registration->refCount, remote, NULL, NULL, stack,
                           &kRegistrationHandlers_, allocator);
    ZelMutexConstruct(&registration->lock);
    ZelStringConstructDefault(&registration->userId, allocator);
    registration->state = ZEL_SCIP_REGISTRATION_NEW;
    ZelRemoteEntityAddReference(remote);
    registration->remote = remote;
    registration->listener = NULL;
    registration->stack = stack;
    registration->allocator = allocator;
    return registration;
}

static void TerminateResponse_(ZelScipDialog* dialog, const ZelSharedPtr*, const ZelString*, ZelTransaction*, ZelBool,
                               void*)
{
    ZelScipServerRegistrationEnd_(RegistrationOf_(dialog));
}

void ZelScipServerRegistrationTerminate(ZelScipRegistrationInterface* iface, int32_t reason)
{
    ZelScipServerRegistration* registration = reinterpret_cast<ZelScipServerRegistration*>(iface->owner);
    ZelMutexLock(&registration->lock);
    if (registration->state != ZEL_SCIP_REGISTRATION_REGISTERED)
    {
        ZelMutexUnlock(&registration->lock);
        return;
    }
    registration->state = ZEL_SCIP_REGISTRATION_TERMINATING;
    ZelMutexUnlock(&registration->lock);
    const uint32_t code = reason == 0 ? 901u : reason == 1 ? 902u : reason == 2 ? 903u : 900u;
    ZelSharedPtr terminate, command;
    ZelTransaction* sent = NULL;
    if (ZelScipTerminateConstruct(&terminate, code, registration->allocator) != NULL)
    {
        if (ZelScipCommandContentConstructTerminate(&command, &terminate, registration->allocator) != NULL)
        {
            sent = ZelScipDialogSendCommand(&registration->dialog, &command, TerminateResponse_, NULL);
            ZelSharedPtrDestruct(&command);
        }
        ZelSharedPtrDestruct(&terminate);
    }
    if (sent == NULL)
        ZelScipServerRegistrationEnd_(registration);
}

/* ---- Relaying ---- */

typedef struct ZelScipServerRelay_
{
    ZelScipServerRegistration* source; /* one reference */
    ZelScipServerRegistration* target; /* one reference */
    ZelTransaction* transaction;      /* of the relayed request, still to be answered */
    ZelAllocator* allocator;
} ZelScipServerRelay_;

static void ZelScipServerRelayResponse_(ZelTransaction*, ZelTransactionMessage* response, void* data)
{
    ZelScipServerRelay_* relay = static_cast<ZelScipServerRelay_*>(data);
    ZelScipSignalingStack* stack = relay->source->stack;
    bool answered = false;
    const ZelScipResponseContentBody* received =
        response != NULL ? ZelScipContentOf<ZelScipResponseContentBody, ZelScipResponseBody>(
                               ZelScipMessageWrapperGetElement(response))
                         : NULL;
    const ZelSharedPtr* replies = received != NULL ? &received->replies : NULL;
    if (replies != NULL)
    {
        ZelScipDialogMarkPeerActive(&relay->target->dialog);
        ZelSharedPtr copy, element;
        ZelSharedPtrConstructCopy(&copy, replies);
        if (ZelScipRepliesSetTo(&copy, &relay->source->userId) != NULL &&
            ZelScipResponseConstruct(&element, &copy, 0, relay->allocator) != NULL)
        {
            ZelScipMessageWrapper message;
            ZelScipResponseWrapperConstruct(&message, &element);
            ZelRemoteEntitySendResponse(relay->source->remote, &message.base, relay->transaction);
            ZelScipMessageWrapperDestruct(&message);
            ZelSharedPtrDestruct(&element);
            answered = true;
        }
        ZelSharedPtrDestruct(&copy);
    }
    if (!answered)
        ZelScipSignalingStackSendEmptyResponse_(stack, relay->source->remote, relay->transaction);
    ZelRefCountedRelease(&relay->target->refCount);
    ZelRefCountedRelease(&relay->source->refCount);
    ZelAllocatorDeallocate(relay->allocator, relay, sizeof *relay);
}

static ZelBool ZelScipServerRegistrationForward_(ZelScipServerRegistration* source, ZelTransaction* transaction,
                                                 const ZelString* from, const ZelString* to,
                                                 const ZelSharedPtr* commands)
{
    ZelScipDialogMarkPeerActive(&source->dialog);
    ZelScipRegistrationListener* listener = source->stack->registrationListener;
    ZelScipRegistrationInterface* targetInterface = NULL;
    if (listener == NULL ||
        !listener->table->Route(listener, &source->registrationInterface, from, to, &targetInterface) ||
        targetInterface == NULL)
        return ZEL_FALSE;
    ZelScipServerRegistration* target = reinterpret_cast<ZelScipServerRegistration*>(targetInterface->owner);
    ZelAllocator* allocator = source->allocator;
    ZelScipServerRelay_* relay =
        static_cast<ZelScipServerRelay_*>(ZelAllocatorAllocate(allocator, sizeof(ZelScipServerRelay_)));
    if (relay == NULL)
        return ZEL_FALSE;
    ZelRefCountedAcquire(&source->refCount);
    ZelRefCountedAcquire(&target->refCount);
    *relay = {source, target, transaction, allocator};
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, commands);
    ZelTransaction* sent = NULL;
    if (ZelScipCommandsSetFromElement(&copy, from) != NULL && ZelScipCommandsSetTo(&copy, &target->userId) != NULL)
        sent = ZelScipSignalingStackForwardRequest_(source->stack, target->remote, &copy, ZelScipServerRelayResponse_,
                                                    relay);
    ZelSharedPtrDestruct(&copy);
    if (sent == NULL)
    {
        ZelRefCountedRelease(&target->refCount);
        ZelRefCountedRelease(&source->refCount);
        ZelAllocatorDeallocate(allocator, relay, sizeof *relay);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelScipSignalingStackProcessRelayedMessage(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                                   ZelTransaction* transaction, const ZelString* to,
                                                   const ZelSharedPtr* commands)
{
    const ZelScipCommandsBody* body = static_cast<const ZelScipCommandsBody*>(commands->object);
    const ZelScipCommandsAttributesBody* attrs =
        body != NULL ? static_cast<const ZelScipCommandsAttributesBody*>(body->attributes.object) : NULL;
    const ZelScipCommandsContentBody* content =
        body != NULL ? static_cast<const ZelScipCommandsContentBody*>(body->content.object) : NULL;
    if (attrs == NULL || content == NULL)
        return ZEL_FALSE;
    const ZelString* from = (attrs->presence & 4u) != 0 ? &attrs->from : &content->fromElement;
    ZelScipServerRegistration* source = ZelScipSignalingStackFindRegistration(stack, from);
    if (source == NULL)
        return ZEL_FALSE;
    ZelBool relayed = ZEL_FALSE;
    if (source->remote != remote)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "%s is attempting to spoof %s. Request ignored.",
                ZelRemoteEntityGetUri(remote), ZelStringCStr(from));
    else
        relayed = ZelScipServerRegistrationForward_(source, transaction, from, to, commands);
    ZelRefCountedRelease(&source->refCount);
    return relayed;
}

/* ---- Subscriptions ---- */

/* The stack's first user is asked for a handler; users here answer no subscription, so none is
   found and the status stays as it was. */
static ZelBool ZelScipSignalingStackGetSubscriptionHandler_(ZelScipSignalingStack* stack,
                                                           ZelScipSubscriptionInterface* subscriptionInterface,
                                                           ZelScipSubscriptionHandler** handler,
                                                           const ZelString* subscriber, const char* package,
                                                           const ZelSharedPtr* subscribe, int32_t* status)
{
    (void)subscriptionInterface;
    (void)subscriber;
    (void)package;
    (void)subscribe;
    (void)status;
    *handler = NULL;
    ZelMutexLock(&stack->userLock);
    ZelScipSignalingUser* first = ZelVectorSize(&stack->users) == 0 ? NULL : *stack->users.begin;
    (void)first;
    ZelMutexUnlock(&stack->userLock);
    return *handler != NULL;
}

/* A handler's status as the reply's result; other values leave the result as it is. */
static void ZelScipSubscriptionSetResult_(ZelSharedPtr* reply, int32_t status)
{
    static const int32_t kResults[] = {ZEL_SCIP_RESULT_OK,
                                       ZEL_SCIP_RESULT_PERMISSION_DENIED,
                                       ZEL_SCIP_RESULT_UNKNOWN_PACKAGE,
                                       ZEL_SCIP_RESULT_UNKNOWN_RESOURCE,
                                       ZEL_SCIP_RESULT_SERVER_ERROR,
                                       ZEL_SCIP_RESULT_CLIENT_ERROR};
    if (status >= 0 && status < (int32_t)ZEL_ARRAY_SIZE(kResults))
        ZelScipReplySetResult(reply, kResults[status]);
}

static void ZelScipSubscriptionProcessSubscribe_(ZelScipSubscription* subscription, const ZelString* from,
                                                 const ZelSharedPtr* subscribe, ZelSharedPtr* reply)
{
    ZelMutexLock(&subscription->lock);
    if (subscription->state != 0)
    {
        ZelMutexUnlock(&subscription->lock);
        return;
    }
    if (ZelStringAssign(&subscription->subscriber, from) == NULL)
    {
        ZelMutexUnlock(&subscription->lock);
        ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_CLIENT_ERROR);
        return;
    }
    const ZelScipSubscribeContentBody* content =
        ZelScipContentOf<ZelScipSubscribeContentBody, ZelScipSubscribeBody>(subscribe);
    const ZelString* package = content != NULL ? &content->package : NULL;
    const ZelVector<ZelString>* resources = content != NULL ? &content->resource : NULL;
    if (package != NULL)
        ZelStringAssign(&subscription->package, package);
    if (resources != NULL)
        ZelVectorAssign(&subscription->resources, resources);
    subscription->state = 1;
    ZelMutexUnlock(&subscription->lock);
    ZelScipSubscriptionHandler* handler = NULL;
    int32_t status = -1;
    if (!ZelScipSignalingStackGetSubscriptionHandler_(subscription->stack, &subscription->subscriptionInterface,
                                                      &handler, &subscription->subscriber,
                                                      ZelStringCStr(&subscription->package), subscribe, &status))
        ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_NOT_IMPLEMENTED);
    else
    {
        ZelMutexLock(&subscription->lock);
        subscription->handler = handler;
        ZelMutexUnlock(&subscription->lock);
        ZelScipSubscriptionSetResult_(reply, status);
        if (status == 0)
            return;
    }
    ZelMutexLock(&subscription->lock);
    const int32_t was = subscription->state;
    subscription->state = 2;
    ZelMutexUnlock(&subscription->lock);
    if (was != 2)
        ZelScipSignalingStackRemoveDialog(subscription->stack, subscription->dialog.localId);
}

static void ZelScipSubscriptionProcessRequest_(ZelScipDialog* dialog, const ZelString* from,
                                               const ZelSharedPtr* command, ZelSharedPtr* reply)
{
    ZelScipSubscription* subscription = SubscriptionOf_(dialog);
    const ZelScipCommandContentBody* choice =
        ZelScipContentOf<ZelScipCommandContentBody, ZelScipCommandBody>(command);
    const int32_t kind = choice != NULL ? choice->kind : 0;
    if (kind == ZEL_SCIP_COMMAND_SUBSCRIBE)
        ZelScipSubscriptionProcessSubscribe_(subscription, from, &choice->value.subscribe, reply);
    else if (kind == ZEL_SCIP_COMMAND_UNSUBSCRIBE)
        ZelScipSubscriptionEnd(&subscription->subscriptionInterface);
    else
        ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_PROTOCOL_VIOLATION);
}

static const ZelScipDialogHandlers kSubscriptionHandlers_ = {ZelScipSubscriptionProcessRequest_};

static void ZelScipSubscriptionRelease_(ZelRefCounted* count)
{
    ZelScipSubscription* subscription =
        reinterpret_cast<ZelScipSubscription*>(reinterpret_cast<char*>(count) - offsetof(ZelScipSubscription, refCount));
    ZelAllocator* allocator = subscription->allocator;
    ZelVectorDestruct(&subscription->resources);
    ZelStringDestruct(&subscription->package);
    ZelStringDestruct(&subscription->subscriber);
    ZelScipDialogDestruct(&subscription->dialog);
    ZelMutexDestruct(&subscription->lock);
    ZelAllocatorDeallocate(allocator, subscription, sizeof *subscription);
}

static const ZelScipSubscriptionOperations kSubscriptionOperations_ = {ZelScipSubscriptionNotify,
                                                                        ZelScipSubscriptionEnd};

ZelScipSubscription* ZelScipSubscriptionConstruct(ZelScipSubscription* subscription, uint32_t localId,
                                                  ZelRemoteEntity* remote, ZelScipSignalingStack* stack,
                                                  ZelAllocator* allocator)
{
    ZelMutexConstruct(&subscription->lock);
    ZelRefCountedConstruct(&subscription->refCount, ZelScipSubscriptionRelease_);
    subscription->subscriptionInterface = {&subscription->refCount, &kSubscriptionOperations_};
    ZelScipDialogConstruct(&subscription->dialog, localId, &subscription->refCount, remote, NULL, NULL, stack,
                           &kSubscriptionHandlers_, allocator);
    ZelStringConstructDefault(&subscription->subscriber, allocator);
    ZelStringConstructDefault(&subscription->package, allocator);
    ZelVectorConstructDefault(&subscription->resources, allocator);
    subscription->state = 0;
    subscription->handler = NULL;
    subscription->stack = stack;
    subscription->allocator = allocator;
    return subscription;
}

static ZelScipSubscription* SubscriptionFromInterface_(ZelScipSubscriptionInterface* iface)
{
    return reinterpret_cast<ZelScipSubscription*>(reinterpret_cast<char*>(iface->owner) -
                                                  offsetof(ZelScipSubscription, refCount));
}

ZelBool ZelScipSubscriptionNotify(ZelScipSubscriptionInterface* iface, const char* resource, const char* event)
{
    ZelScipSubscription* subscription = SubscriptionFromInterface_(iface);
    ZelMutexLock(&subscription->lock);
    ZelString package;
    ZelStringConstructCopy(&package, &subscription->package);
    ZelMutexUnlock(&subscription->lock);
    ZelSharedPtr notify, command;
    ZelTransaction* sent = NULL;
    if (ZelScipNotifyConstruct(&notify, resource, ZelStringCStr(&package), event, "dummyEtag",
                               subscription->allocator) != NULL)
    {
        if (ZelScipCommandContentConstructNotify(&command, &notify, subscription->allocator) != NULL)
        {
            sent = ZelScipDialogSendCommand(&subscription->dialog, &command, NULL, NULL);
            ZelSharedPtrDestruct(&command);
        }
        ZelSharedPtrDestruct(&notify);
    }
    ZelStringDestruct(&package);
    return sent != NULL ? ZEL_TRUE : ZEL_FALSE;
}

void ZelScipSubscriptionEnd(ZelScipSubscriptionInterface* iface)
{
    ZelScipSubscription* subscription = SubscriptionFromInterface_(iface);
    ZelMutexLock(&subscription->lock);
    const int32_t was = subscription->state;
    subscription->state = 2;
    ZelScipSubscriptionHandler* handler = subscription->handler;
    ZelMutexUnlock(&subscription->lock);
    if (was == 2)
        return;
    if (handler != NULL)
        handler->table->Ended(handler, iface, &subscription->subscriber, ZelStringCStr(&subscription->package),
                              &subscription->resources);
    ZelScipSignalingStackRemoveDialog(subscription->stack, subscription->dialog.localId);
}
