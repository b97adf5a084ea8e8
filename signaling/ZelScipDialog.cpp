#include "signaling/ZelScipDialog.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelSignaling.h"

static const int64_t kSecond_ = 1000LL * 1000 * 1000;

typedef struct ZelScipDialogPending_
{
    ZelScipDialog* dialog;
    int32_t kind;
    ZelScipDialogResponseCallback callback;
    void* data;
} ZelScipDialogPending_;

ZelScipDialog* ZelScipDialogConstruct(ZelScipDialog* dialog, uint32_t localId, ZelRefCounted* owner,
                                      ZelRemoteEntity* remote, const char* fromTag, const char* toTag,
                                      ZelScipSignalingStack* stack, const ZelScipDialogHandlers* handlers,
                                      ZelAllocator* allocator)
{
    dialog->localId = localId;
    dialog->remoteId = 0;
    dialog->owner = owner;
    ZelRemoteEntityAddReference(remote);
    dialog->remote = remote;
    dialog->stack = stack;
    dialog->handlers = handlers;
    ZelScipDialogRefresher* r = &dialog->refresher;
    r->interval = 0;
    r->duration = 0;
    ZelTimerConstruct(&r->timer, ZelScipDialogRefresherTimerFired_, r, stack->timerManager);
    r->active = r->aliveSeen = r->peerRefreshed = 0;
    r->dialog = dialog;
    r->callback = NULL;
    r->request = NULL;
    ZelMutexConstruct(&r->lock);
    r->allocator = allocator;
    ZelStringConstructCStr(&dialog->fromTag, fromTag != NULL ? fromTag : "", allocator);
    ZelStringConstructCStr(&dialog->toTag, toTag != NULL ? toTag : "", allocator);
    dialog->allocator = allocator;
    return dialog;
}

void ZelScipDialogDestruct(ZelScipDialog* dialog)
{
    ZelStringDestruct(&dialog->toTag);
    ZelStringDestruct(&dialog->fromTag);
    ZelScipDialogRefresher* r = &dialog->refresher;
    ZelTimerStop(&r->timer);
    ZelTimerDestruct(&r->timer);
    ZelMutexDestruct(&r->lock);
    if (r->request != NULL)
    {
        ZelSharedPtrDestruct(r->request);
        ZelAllocatorDeallocate(dialog->allocator, r->request, sizeof *r->request);
    }
    ZelRemoteEntityDelete(dialog->remote);
}

ZelTransaction* ZelScipDialogSendCommand(ZelScipDialog* dialog, const ZelSharedPtr* command,
                                         ZelScipDialogResponseCallback callback, void* data)
{
    const int32_t kind = ZelScipCommandContentGetKind(command);
    if (dialog->remoteId == 0 && kind != ZEL_SCIP_COMMAND_SESSION_INITIATE && kind != ZEL_SCIP_COMMAND_REGISTER &&
        kind != ZEL_SCIP_COMMAND_SUBSCRIBE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "%s missing remote dialog ID",
                ZelScipCommandKindName(kind));
        return NULL;
    }
    ZelAllocator* allocator = dialog->allocator;
    ZelSharedPtr id, header, full;
    if (ZelProtocolDialogIdConstruct(&id, dialog->localId, allocator) == NULL)
        return NULL;
    if (dialog->remoteId != 0)
        ZelProtocolDialogIdSetRemote(&id, dialog->remoteId);
    ZelTransaction* transaction = NULL;
    if (ZelProtocolHeaderInfoConstruct(&header, &id, allocator) != NULL)
    {
        if (ZelScipCommandConstruct(&full, &header, command, allocator) != NULL)
        {
            ZelScipDialogPending_* pending =
                static_cast<ZelScipDialogPending_*>(ZelAllocatorAllocate(allocator, sizeof(ZelScipDialogPending_)));
            if (pending != NULL)
            {
                *pending = {dialog, kind, callback, data};
                ZelRefCountedAcquire(dialog->owner);
                transaction = ZelScipSignalingStackSendRequest_(
                    dialog->stack, dialog->remote, ZelStringLength(&dialog->fromTag) > 0 ? &dialog->fromTag : NULL,
                    ZelStringLength(&dialog->toTag) > 0 ? &dialog->toTag : NULL, &full, 1,
                    ZelScipDialogProcessResponse, pending);
                if (transaction == NULL)
                {
                    ZelAllocatorDeallocate(allocator, pending, sizeof *pending);
                    ZelRefCountedRelease(dialog->owner);
                }
            }
            ZelSharedPtrDestruct(&full);
        }
        ZelSharedPtrDestruct(&header);
    }
    ZelSharedPtrDestruct(&id);
    return transaction;
}

void ZelScipDialogProcessResponse(ZelTransaction* transaction, ZelTransactionMessage* response, void* data)
{
    ZelScipDialogPending_* pending = static_cast<ZelScipDialogPending_*>(data);
    ZelScipDialog* dialog = pending->dialog;
    ZelRefCounted* owner = dialog->owner;
    ZelAllocator* allocator = dialog->allocator;
    if (response != NULL)
        ZelScipDialogMarkPeerActive(dialog);
    const int category = ZelSignalingGetLogCategory();
    if (pending->callback != NULL || ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category) ||
        ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, category))
    {
        const ZelScipResponseContentBody* received =
            response != NULL ? ZelScipContentOf<ZelScipResponseContentBody, ZelScipResponseBody>(
                                   ZelScipMessageWrapperGetElement(response))
                             : NULL;
        const ZelSharedPtr* replies = received != NULL ? &received->replies : NULL;
        const ZelScipRepliesContentBody* content =
            ZelScipContentOf<ZelScipRepliesContentBody, ZelScipRepliesBody>(replies);
        const ZelScipRepliesContentChoiceBody* list =
            content != NULL ? ZelScipRecordOf<ZelScipRepliesContentChoiceBody>(&content->choice) : NULL;
        const uint32_t number = ZelTransactionGetNumber(transaction);
        if (list != NULL && list->kind == 1 && list->value.reply.begin != list->value.reply.end)
        {
            ZelScipSignalingStackLogReplies_(replies, number, pending->kind, ZEL_FALSE);
            if (pending->callback != NULL)
                pending->callback(dialog, list->value.reply.begin, &content->from, transaction, ZEL_FALSE,
                                  pending->data);
        }
        else
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "%s response received for %s. (Request %u)",
                    response == NULL ? "No" : "Bogus", ZelScipCommandKindName(pending->kind), number);
            if (pending->callback != NULL)
                pending->callback(dialog, NULL, NULL, transaction, response == NULL ? ZEL_TRUE : ZEL_FALSE,
                                  pending->data);
        }
    }
    ZelAllocatorDeallocate(allocator, pending, sizeof *pending);
    ZelRefCountedRelease(owner);
}

void ZelScipDialogMarkPeerActive(ZelScipDialog* dialog)
{
    ZelScipDialogRefresherMarkPeerActive(&dialog->refresher);
}

void ZelScipDialogNotifyActivity_(ZelScipDialog* dialog)
{
    ZelScipDialogRefresher* r = &dialog->refresher;
    ZelMutexLock(&r->lock);
    r->aliveSeen = 1;
    ZelScipDialogActivityCallback callback = r->callback;
    ZelMutexUnlock(&r->lock);
    if (callback != NULL)
        callback(dialog);
    ZelMutexLock(&r->lock);
    r->aliveSeen = 0;
    ZelMutexUnlock(&r->lock);
}

void ZelScipDialogSetRefresh(ZelScipDialog* dialog, ZelScipDialogActivityCallback callback, int64_t duration)
{
    ZelScipDialogRefresherSetCallback(&dialog->refresher, callback, duration);
}

ZelBool ZelScipDialogSetRefreshRequest(ZelScipDialog* dialog, const ZelSharedPtr* command)
{
    ZelScipDialogRefresher* r = &dialog->refresher;
    ZelSharedPtr stored;
    ZelSharedPtrConstructCopy(&stored, command);
    const ZelScipCommandContentBody* choice = static_cast<const ZelScipCommandContentBody*>(command->object);
    ZelMutexLock(&r->lock);
    const uint32_t interval = r->interval;
    ZelMutexUnlock(&r->lock);
    if (choice != NULL && choice->kind == ZEL_SCIP_COMMAND_SESSION_INITIATE)
    {
        /* The stored copy says how long the peer may wait for the next refresh. */
        ZelSharedPtr initiate;
        ZelSharedPtrConstructCopy(&initiate, &choice->value.sessionInitiate);
        ZelBool ok = ZelScipSessionInitiateSetExpires(&initiate, interval) != NULL;
        ZelSharedPtrDestruct(&stored);
        ok = ok && ZelScipCommandContentConstructSessionInitiate(&stored, &initiate, dialog->allocator) != NULL;
        ZelSharedPtrDestruct(&initiate);
        if (!ok)
            return ZEL_FALSE;
    }
    ZelMutexLock(&r->lock);
    if (r->request == NULL)
    {
        r->request = static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(dialog->allocator, sizeof(ZelSharedPtr)));
        if (r->request == NULL)
        {
            ZelMutexUnlock(&r->lock);
            ZelSharedPtrDestruct(&stored);
            return ZEL_FALSE;
        }
        ZelSharedPtrConstructCopy(r->request, &stored);
    }
    else
        ZelSharedPtrAssign(r->request, &stored);
    ZelMutexUnlock(&r->lock);
    ZelSharedPtrDestruct(&stored);
    return ZEL_TRUE;
}

static void RefresherProcessResponse_(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString*,
                                      ZelTransaction*, ZelBool, void*)
{
    if (reply == NULL)
        return;
    const uint32_t* result = ZelScipReplyResultOf(reply);
    const uint32_t code = result != NULL ? *result : 0;
    if (code == ZEL_SCIP_RESULT_OK)
    {
        ZelScipDialogRefresherMarkAlive(&dialog->refresher);
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Terminating session. Refresh request failed. (%s)",
            ZelScipResultToString(code));
    ZelScipDialogStopRefresher(dialog);
}

static ZelBool Refresh_(ZelScipDialogRefresher* r, bool send)
{
    ZelMutexLock(&r->lock);
    const ZelTime delay = (ZelTime)r->interval * kSecond_ / 2;
    if (!r->active || r->request == NULL)
    {
        ZelMutexUnlock(&r->lock);
        return ZEL_FALSE;
    }
    ZelSharedPtr request;
    ZelSharedPtrConstructCopy(&request, r->request);
    ZelMutexUnlock(&r->lock);
    if (send)
    {
        ZelTransaction* sent = ZelScipDialogSendCommand(r->dialog, &request, RefresherProcessResponse_, NULL);
        if (sent == NULL)
        {
            ZelSharedPtrDestruct(&request);
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(),
                    "Send of refresh request failed. Deactivating dialog refresher.");
            ZelScipDialogStopRefresher(r->dialog);
            return ZEL_TRUE;
        }
    }
    ZelSharedPtrDestruct(&request);
    ZelMutexLock(&r->lock);
    const bool alive = r->aliveSeen != 0;
    ZelScipDialogActivityCallback callback = r->callback;
    ZelMutexUnlock(&r->lock);
    if (alive)
    {
        if (callback != NULL)
            callback(r->dialog);
        ZelMutexLock(&r->lock);
        r->aliveSeen = 0;
        r->peerRefreshed = 0;
        ZelMutexUnlock(&r->lock);
    }
    ZelTimerStop(&r->timer);
    ZelMutexLock(&r->lock);
    if (r->active)
        ZelTimerStart(&r->timer, delay);
    ZelMutexUnlock(&r->lock);
    return ZEL_TRUE;
}

ZelBool ZelScipDialogStartRefresher(ZelScipDialog* dialog)
{
    ZelScipDialogRefresher* r = &dialog->refresher;
    ZelMutexLock(&r->lock);
    if (r->active)
    {
        ZelMutexUnlock(&r->lock);
        return ZEL_TRUE;
    }
    r->active = 1;
    r->interval = (uint32_t)((r->duration / kSecond_) / 2);
    ZelMutexUnlock(&r->lock);
    Refresh_(r, false);
    return ZEL_TRUE;
}

void ZelScipDialogStopRefresher(ZelScipDialog* dialog)
{
    ZelScipDialogRefresher* r = &dialog->refresher;
    ZelMutexLock(&r->lock);
    if (r->active)
    {
        r->interval = 0;
        r->active = 0;
    }
    ZelMutexUnlock(&r->lock);
    ZelTimerStop(&r->timer);
}

ZelBool ZelScipDialogRefresherRefreshNow(ZelScipDialogRefresher* refresher)
{
    return Refresh_(refresher, false);
}

void ZelScipDialogRefresherSetCallback(ZelScipDialogRefresher* refresher, ZelScipDialogActivityCallback callback,
                                       int64_t duration)
{
    if (duration < ZEL_SCIP_DIALOG_MIN_REFRESH_DURATION)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(),
                "Refresh duration %lld ms is below %lld ms; using %lld ms.", (long long)(duration / 1000000),
                (long long)(ZEL_SCIP_DIALOG_MIN_REFRESH_DURATION / 1000000),
                (long long)(ZEL_SCIP_DIALOG_MIN_REFRESH_DURATION / 1000000));
        duration = ZEL_SCIP_DIALOG_MIN_REFRESH_DURATION;
    }
    /* The timer and the activity path read both under the lock (it is recursive: callers may hold it). */
    ZelMutexLock(&refresher->lock);
    refresher->callback = callback;
    refresher->duration = duration;
    ZelMutexUnlock(&refresher->lock);
}

void ZelScipDialogRefresherMarkAlive(ZelScipDialogRefresher* refresher)
{
    ZelMutexLock(&refresher->lock);
    refresher->aliveSeen = 1;
    ZelMutexUnlock(&refresher->lock);
}

void ZelScipDialogRefresherMarkPeerActive(ZelScipDialogRefresher* refresher)
{
    ZelMutexLock(&refresher->lock);
    refresher->aliveSeen = 1;
    refresher->peerRefreshed = 1;
    ZelMutexUnlock(&refresher->lock);
}

void ZelScipDialogRefresherLock(ZelScipDialogRefresher* refresher)
{
    ZelMutexLock(&refresher->lock);
}

void ZelScipDialogRefresherUnlock(ZelScipDialogRefresher* refresher)
{
    ZelMutexUnlock(&refresher->lock);
}

void ZelScipDialogRefresherTimerFired_(ZelTimer*, void* data)
{
    ZelScipDialogRefresher* r = static_cast<ZelScipDialogRefresher*>(data);
    ZelMutexLock(&r->lock);
    const bool active = r->active != 0;
    const bool send = r->peerRefreshed == 0;
    ZelMutexUnlock(&r->lock);
    if (active)
        Refresh_(r, send);
}
