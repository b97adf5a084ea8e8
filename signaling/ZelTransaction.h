#ifndef SIGNALING_ZELTRANSACTION_H
#define SIGNALING_ZELTRANSACTION_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelHeap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelTransactionStatistics.h"

typedef struct ZelTransaction ZelTransaction;
typedef struct ZelTransactionManager ZelTransactionManager;
typedef struct ZelRemoteEntity ZelRemoteEntity;

/* What a signaling stack hands in and receives: an object that starts with its table. */
typedef struct ZelTransactionMessage ZelTransactionMessage;
typedef struct ZelTransactionMessagePlugIn
{
    /* The message as the element that goes into a packet. */
    ZelBool (*Write)(ZelTransactionMessage* message, ZelString* output);
    void (*SetTransactionId)(ZelTransactionMessage* message, uint32_t number);
    uint32_t (*GetTransactionId)(ZelTransactionMessage* message);
} ZelTransactionMessagePlugIn;

struct ZelTransactionMessage
{
    const ZelTransactionMessagePlugIn* plugIn;
};

/* Completion of a request: the response, or NULL when it failed, timed out or was stopped. */
typedef void (*ZelTransactionCallback)(ZelTransaction* transaction, ZelTransactionMessage* response,
                                       void* userData);
typedef void (*ZelTransactionResendFunction)(ZelTransaction* transaction, void* userData);
/* Monotonic nanoseconds; tests put a clock of their own here. */
typedef ZelTime (*ZelTransactionClock)(void);

enum
{
    ZEL_TRANSACTION_REQUEST_CREATED = 0,
    ZEL_TRANSACTION_REQUEST_DEFERRED = 1,
    ZEL_TRANSACTION_REQUEST_WAIT_CONNECTED = 2,
    ZEL_TRANSACTION_REQUEST_QUEUED = 3,
    ZEL_TRANSACTION_REQUEST_SENT = 4,
    ZEL_TRANSACTION_REQUEST_RESEND = 5,
    ZEL_TRANSACTION_RESPONSE_CREATED = 6,
    ZEL_TRANSACTION_RESPONSE_APPLICATION = 7,
    ZEL_TRANSACTION_RESPONSE_WAIT_CONNECTED = 8,
    ZEL_TRANSACTION_RESPONSE_QUEUED = 9,
    ZEL_TRANSACTION_RESPONSE_SENT = 10,
    ZEL_TRANSACTION_RESPONSE_RESEND = 11,
    ZEL_TRANSACTION_RESPONSE_ACKED = 12,
    ZEL_TRANSACTION_DONE = 13
};

/* One exchange with a remote: a request this side sent, or one the remote sent that this side
   answers. Records come from the stack's transaction pool; the table holds one reference. */
struct ZelTransaction
{
    ZelMutex lock;
    ZelString text; /* the message element that goes into a packet */
    uint32_t number;
    uint8_t isRequest;
    int32_t state;
    int32_t refs;
    ZelTimer* timer;
    ZelTransactionManager* manager;
    ZelTime created;
    uint32_t sendCount;
    ZelTransactionCallback callback;
    void* userData;
    ZelTime firstSend;
};

typedef struct ZelTransactionTable
{
    ZelMutex lock;
    ZelSemaphore semaphore; /* held while the table has entries */
    ZelHashMap<uint32_t, ZelTransaction*> map; /* NULL: an acknowledged number still remembered */
    int32_t count;
    uint8_t shutDown;
} ZelTransactionTable;

typedef struct ZelTransactionLinger
{
    uint32_t number;
    ZelTime expiry;
} ZelTransactionLinger;

template <>
struct ZelHeapTraits<ZelTransactionLinger>
{
    static bool Less(const ZelTransactionLinger* a, const ZelTransactionLinger* b) { return a->expiry < b->expiry; }
    static void Swap(ZelTransactionLinger* a, ZelTransactionLinger* b)
    {
        ZelTransactionLinger t = *a;
        *a = *b;
        *b = t;
    }
    static void Dump(const ZelTransactionLinger*) {}
};

/* The two transaction tables of one remote: its own requests and the remote's. */
struct ZelTransactionManager
{
    ZelTransactionTable requests;
    ZelTransactionTable responses;
    ZelHeap<ZelTransactionLinger> linger; /* guarded by the response table's lock */
    ZelMutex statisticsLock;
    ZelTransactionStatistics statistics;
    const ZelProtocolStackConfig* config;
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
    ZelAllocator* transactionPool;
    ZelAllocator* nodePool;
    ZelAllocator* timerPool;
    ZelTransactionResendFunction resend;
    ZelRemoteEntity* remote;
};

ZelTransaction* ZelTransactionConstruct(ZelTransaction* transaction, uint32_t number, ZelBool isRequest,
                                        ZelTransactionManager* manager);
void ZelTransactionDestruct(ZelTransaction* transaction);
void ZelTransactionAddReference(ZelTransaction* transaction);
/* The last reference returns the record to the pool. */
void ZelTransactionRemoveReference(ZelTransaction* transaction);
void ZelTransactionSetCallback(ZelTransaction* transaction, ZelTransactionCallback callback, void* userData);
uint32_t ZelTransactionGetNumber(const ZelTransaction* transaction);
int32_t ZelTransactionGetState(ZelTransaction* transaction);

/* Events. Each changes the state under the transaction's lock and calls out after it. */
ZelBool ZelTransactionOnRcvdRequest(ZelTransaction* transaction);
/* True when the response must be acknowledged. */
ZelBool ZelTransactionOnRcvdResponse(ZelTransaction* transaction, ZelTransactionMessage* response);
void ZelTransactionOnRcvdResponseAck(ZelTransaction* transaction);
void ZelTransactionQueued(ZelTransaction* transaction);
void ZelTransactionSent(ZelTransaction* transaction);
void ZelTransactionSendFailed(ZelTransaction* transaction);
void ZelTransactionSendAcked(ZelTransaction* transaction, ZelBool success);
void ZelTransactionIgnore(ZelTransaction* transaction);
void ZelTransactionDefer(ZelTransaction* transaction);
void ZelTransactionWaitConnected(ZelTransaction* transaction);
void ZelTransactionOnConnectComplete(ZelTransaction* transaction, ZelBool success);
void ZelTransactionOnManagerShutdown(ZelTransaction* transaction);
void ZelTransactionProcessTimer(ZelTimer* timer, void* transaction);

ZelTransactionManager*
ZelTransactionManagerConstruct(ZelTransactionManager* manager, const ZelProtocolStackConfig* config,
                               ZelTimerManager* timerManager, ZelAllocator* allocator,
                               ZelAllocator* transactionPool, ZelAllocator* nodePool, ZelAllocator* timerPool,
                               ZelTransactionResendFunction resend, ZelRemoteEntity* remote);
void ZelTransactionManagerDestruct(ZelTransactionManager* manager);
/* A transaction with a new reference, or NULL (absent, a remembered number, shut down, or no memory). */
ZelTransaction* ZelTransactionManagerGetTransaction(ZelTransactionManager* manager, uint32_t number,
                                                    ZelBool isRequest, ZelBool create);
void ZelTransactionManagerRemoveTransaction(ZelTransactionManager* manager, ZelTransaction* transaction);
/* Keeps the number as a dead entry until the expiry. */
void ZelTransactionManagerClearResponse(ZelTransactionManager* manager, ZelTransaction* transaction, ZelTime expiry);
void ZelTransactionManagerRemoveExpiredResponses(ZelTransactionManager* manager);
/* Ends every live transaction and returns when both tables are empty. */
void ZelTransactionManagerStop(ZelTransactionManager* manager);
void ZelTransactionManagerGetStatistics(ZelTransactionManager* manager, ZelTransactionStatistics* statistics);
void ZelTransactionManagerCountConnection(ZelTransactionManager* manager, ZelBool success);

/* Block sizes of the stack's pools. */
size_t ZelTransactionManagerGetNodeSize(void);

#endif
