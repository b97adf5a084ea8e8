#ifndef SIGNALING_ZELSCIPDIALOG_H
#define SIGNALING_ZELSCIPDIALOG_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelTransaction.h"

/* The part every SCIP exchange that outlives one request embeds: both dialog ids, the tags, the
   peer, requests with a callback each, and a refresher that resends a stored request and reports
   peer activity. */

typedef struct ZelScipDialog ZelScipDialog;
typedef struct ZelScipSignalingStack ZelScipSignalingStack;

/* Runs for every command addressed to the dialog; may change the reply's result and content. */
typedef struct ZelScipDialogHandlers
{
    void (*ProcessRequest)(ZelScipDialog* dialog, const ZelString* from, const ZelSharedPtr* command,
                           ZelSharedPtr* reply);
} ZelScipDialogHandlers;

typedef void (*ZelScipDialogActivityCallback)(ZelScipDialog* dialog);
/* reply: the response's first reply, or NULL; timedOut only when nothing arrived at all. */
typedef void (*ZelScipDialogResponseCallback)(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString* from,
                                              ZelTransaction* transaction, ZelBool timedOut, void* data);

/* A refresh duration below this is raised to it: the quarter-duration tick must not be 0. */
#define ZEL_SCIP_DIALOG_MIN_REFRESH_DURATION (4LL * 1000 * 1000 * 1000)

typedef struct ZelScipDialogRefresher
{
    uint32_t interval; /* seconds while active, half the duration; 0 when inactive */
    int64_t duration;  /* nanoseconds */
    ZelTimer timer;
    uint8_t active;
    uint8_t aliveSeen;
    uint8_t peerRefreshed;
    ZelScipDialog* dialog;
    ZelScipDialogActivityCallback callback;
    ZelSharedPtr* request; /* the stored command, allocated on first store */
    ZelMutex lock;
    ZelAllocator* allocator;
} ZelScipDialogRefresher;

struct ZelScipDialog
{
    uint32_t localId;
    uint32_t remoteId; /* 0 until known */
    ZelRefCounted* owner;
    ZelRemoteEntity* remote; /* one reference */
    ZelScipSignalingStack* stack;
    const ZelScipDialogHandlers* handlers;
    ZelScipDialogRefresher refresher;
    ZelString fromTag;
    ZelString toTag;
    ZelAllocator* allocator;
};

ZelScipDialog* ZelScipDialogConstruct(ZelScipDialog* dialog, uint32_t localId, ZelRefCounted* owner,
                                      ZelRemoteEntity* remote, const char* fromTag, const char* toTag,
                                      ZelScipSignalingStack* stack, const ZelScipDialogHandlers* handlers,
                                      ZelAllocator* allocator);
void ZelScipDialogDestruct(ZelScipDialog* dialog);

/* The command is a ZelScipCommandContent choice; the transaction, or NULL when nothing was sent
   (the callback then never runs). */
ZelTransaction* ZelScipDialogSendCommand(ZelScipDialog* dialog, const ZelSharedPtr* command,
                                         ZelScipDialogResponseCallback callback, void* data);
void ZelScipDialogProcessResponse(ZelTransaction* transaction, ZelTransactionMessage* response, void* pending);
void ZelScipDialogMarkPeerActive(ZelScipDialog* dialog);
void ZelScipDialogNotifyActivity_(ZelScipDialog* dialog);
void ZelScipDialogSetRefresh(ZelScipDialog* dialog, ZelScipDialogActivityCallback callback, int64_t duration);
ZelBool ZelScipDialogSetRefreshRequest(ZelScipDialog* dialog, const ZelSharedPtr* command);
ZelBool ZelScipDialogStartRefresher(ZelScipDialog* dialog);
void ZelScipDialogStopRefresher(ZelScipDialog* dialog);

ZelBool ZelScipDialogRefresherRefreshNow(ZelScipDialogRefresher* refresher);
void ZelScipDialogRefresherSetCallback(ZelScipDialogRefresher* refresher, ZelScipDialogActivityCallback callback,
                                       int64_t duration);
void ZelScipDialogRefresherMarkAlive(ZelScipDialogRefresher* refresher);
void ZelScipDialogRefresherMarkPeerActive(ZelScipDialogRefresher* refresher);
void ZelScipDialogRefresherLock(ZelScipDialogRefresher* refresher);
void ZelScipDialogRefresherUnlock(ZelScipDialogRefresher* refresher);
void ZelScipDialogRefresherTimerFired_(ZelTimer* timer, void* refresher);

#endif
