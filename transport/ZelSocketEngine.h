#ifndef TRANSPORT_ZELSOCKETENGINE_H
#define TRANSPORT_ZELSOCKETENGINE_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"
#include "transport/ZelPointerList.h"
#include "transport/ZelSocket.h"

typedef struct ZelSocketEngine ZelSocketEngine;
typedef struct ZelSocketListener ZelSocketListener;
typedef struct ZelSocketEngineSets_ ZelSocketEngineSets_;

#define ZEL_SOCKETENGINE_MAX_LISTENERS 4096

enum
{
    ZEL_SOCKETLISTENER_CONDITION_Readable = 0,
    ZEL_SOCKETLISTENER_CONDITION_Writable = 1,
    ZEL_SOCKETLISTENER_CONDITION_Accepting = 2,
    ZEL_SOCKETLISTENER_CONDITION_Connected = 3,
    ZEL_SOCKETLISTENER_CONDITION_COUNT = 4
};

typedef enum
{
    ZEL_SOCKETENGINE_EXECUTESTATUS_Normal = 0,
    ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout = 1,
    ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup = 2,
    ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed = 3
} ZelSocketEngineExecuteStatus;

enum
{
    ZEL_SOCKETENGINE_STATE_Destroyed = 0,
    ZEL_SOCKETENGINE_STATE_Idle = 1,
    ZEL_SOCKETENGINE_STATE_Waiting = 2,
    ZEL_SOCKETENGINE_STATE_Dispatching = 3,
    ZEL_SOCKETENGINE_STATE_Destructing = 4
};

/* Engine times of one callback, monotonic ns. */
typedef struct ZelSocketPacketInfo
{
    ZelTime previousWaitReturn;
    ZelTime burstStart;
    ZelTime callbackStart;
    ZelTime latencyEstimate;
} ZelSocketPacketInfo;

typedef void (*ZelSocketListenerCallback)(ZelSocketListener* listener, void* userData);
typedef void (*ZelSocketListenerCallbackWithPacketInfo)(ZelSocketListener* listener, const ZelSocketPacketInfo* info,
                                                        void* userData);
typedef void (*ZelSocketListenerNegativeCallback)(ZelSocketListener* listener, void* negativeUserData);

typedef struct ZelSocketListenerSlot
{
    union
    {
        ZelSocketListenerCallback plain;
        ZelSocketListenerCallbackWithPacketInfo withPacketInfo;
    } callback; /* NULL: the condition is not watched */
    uint8_t packetInfo;
    void* userData;
    uint64_t executionNumber; /* pass in which the condition last fired or was armed */
    ZelTime burstStart;       /* ZEL_TIME_INFINITE when unset */
    ZelSocketListenerNegativeCallback negativeCallback;
    void* negativeUserData;
} ZelSocketListenerSlot;

/* Ties one socket to an engine. It must be removed from its engine before it or its socket goes. */
struct ZelSocketListener
{
    ZelSocketListenerSlot slots[ZEL_SOCKETLISTENER_CONDITION_COUNT];
    ZelSocket* socket;
    ZelSocketEngine* engine;
    ZelPointerListNode* node;         /* in the pending or the active list */
    ZelPointerListNode* negativeNode; /* in the negative list, or NULL */
    uint8_t registered;               /* its socket is in the engine's sets */
};

struct ZelSocketEngine
{
    ZelPointerList activeListeners;
    ZelPointerList pendingListeners;
    ZelPointerList negativeListeners;
    uint32_t listenerCount;
    uint32_t packetInfoCount;
    ZelPointerListNode* currentNode;
    ZelPointerListNode* nextNode;
    ZelPointerListNode* nextNegativeNode; /* valid while a timed-out pass walks the negative list */
    uint32_t currentCondition;
    uint32_t currentPolarity; /* 0 positive, 1 negative */
    ZelMutex lock;
    ZelCondition condition;
    /* Loopback pair: [0] writes wakeups and reads the reverse direction, [1] the other way. */
    ZelSocket wakeup[2];
    ZelTime packetInfoWaitCap;
    ZelTime slowThreshold;
    ZelTime previousWaitReturn;
    ZelTime previousCompletion;
    ZelTime lastPreWaitGap;
    ZelTime waitReturn; /* when this pass's wait returned */
    uint64_t executionNumber;
    uint64_t timedWaitCount;
    ZelThreadId dispatchThread;
    uint32_t state;
    uint8_t userWakeupPending;
    uint8_t internalWakeupPending;
    uint8_t currentListenerRemoved;
    uint8_t callbackStarted;
    uint8_t pollNextPass;
    ZelSocketEngineSets_* sets;
    ZelAllocator* allocator;
};

ZelSocketEngine* ZelSocketEngineConstruct(ZelSocketEngine* engine, ZelAllocator* allocator);
void ZelSocketEngineDestruct(ZelSocketEngine* engine);
/* One pass; the deadline is absolute monotonic ns, 0 polls, ZEL_TIME_INFINITE waits without limit. */
ZelSocketEngineExecuteStatus ZelSocketEngineExecute(ZelSocketEngine* engine, ZelTime deadline);
void ZelSocketEngineUserWakeup(ZelSocketEngine* engine);
/* The socket is watched from the next pass on. */
ZelBool ZelSocketEngineAddListener(ZelSocketEngine* engine, ZelSocketListener* listener);
/* Waits while another thread runs a callback of this listener; its callbacks stay set. */
ZelBool ZelSocketEngineRemoveListener(ZelSocketEngine* engine, ZelSocketListener* listener);
uint64_t ZelSocketEngineGetLongWaitCount(void);
uint64_t ZelSocketEngineGetExecutionNumber(ZelSocketEngine* engine);
uint64_t ZelSocketEngineGetTimedWaitCount(ZelSocketEngine* engine);

ZelSocketListener* ZelSocketListenerConstruct(ZelSocketListener* listener, ZelSocket* socket);
ZelBool ZelSocketListenerSetCallback(ZelSocketListener* listener, ZelSocketListenerCallback callback,
                                     uint32_t condition, void* userData);
ZelBool ZelSocketListenerSetCallbackWithPacketInfo(ZelSocketListener* listener,
                                                   ZelSocketListenerCallbackWithPacketInfo callback,
                                                   uint32_t condition, void* userData);
/* Runs in each pass in which the condition did not fire; needs the positive callback set. */
ZelBool ZelSocketListenerSetNegativeCallback(ZelSocketListener* listener,
                                             ZelSocketListenerNegativeCallback callback, uint32_t condition,
                                             void* negativeUserData);
const char* ZelSocketListenerConditionName(uint32_t condition);

#endif
