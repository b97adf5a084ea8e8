#ifndef PORTAL_ZELPORTALSESSION_H
#define PORTAL_ZELPORTALSESSION_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelUri.h"
#include "portal/ZelHttpStack.h"
#include "portal/ZelPortalEntity.h"
#include "portal/ZelPortalSessionEvent.h"
#include "transport/ZelNetworkInterfaceManager.h"
#include "transport/ZelSocketAddress.h"

#include <atomic>

/* The engine's client of one conferencing portal for one user: a command thread that runs the
   portal operations one at a time, an event thread that delivers the conference manager's
   requests, the endpoint client, the watch over the host's interfaces and a small state machine. */

typedef struct ZelCsEpClient ZelCsEpClient;
typedef struct ZelTransportAddress ZelTransportAddress;

/* The owner's handle, and the temporary one every callback gets. */
typedef struct ZelPortalSession
{
    ZelPortalSessionRecord* session;
} ZelPortalSession;

typedef int32_t ZelPortalSessionState;
enum
{
    ZEL_PORTALSESSION_STATE_Idle = 0,
    ZEL_PORTALSESSION_STATE_Connected = 1,
    ZEL_PORTALSESSION_STATE_Connecting = 2,
    ZEL_PORTALSESSION_STATE_Active = 3,
    ZEL_PORTALSESSION_STATE_InConference = 4,
    ZEL_PORTALSESSION_STATE_WaitJoinResponse = 5,
    ZEL_PORTALSESSION_STATE_Paused = 6,
    ZEL_PORTALSESSION_STATE_Stopped = 7 /* what ZelPortalSessionStop writes; prints as Undefined */
};

enum
{
    ZEL_PORTALSESSION_MODE_PortalUser = 0,
    ZEL_PORTALSESSION_MODE_Gateway = 1,
    ZEL_PORTALSESSION_MODE_Direct = 2
};

#define ZEL_PORTALSESSION_MAX_VALID_ADDRESSES 16
#define ZEL_PORTALSESSION_QUEUE_SIZE 32

typedef struct ZelPortalSessionCallbacks
{
    ZelBool (*ring)(ZelPortalSession* session, const char* name, uint32_t duration, ZelBool isCall,
                    void* userData);
    ZelBool (*join)(ZelPortalSession* session, const ZelUri* conferenceUri,
                    const ZelPortalSessionJoinEvent* event, const ZelUri* participantUri,
                    const ZelString* displayName, ZelBool secure, void* userData);
    ZelBool (*startAlert)(ZelPortalSession* session, const ZelPortalSessionStartAlertEvent* event,
                          void* userData);
    void (*stopAlert)(ZelPortalSession* session, int32_t reason, void* userData);
    void (*loggedOut)(ZelPortalSession* session, int32_t reason, void* userData);
    void (*mediaControl)(ZelPortalSession* session, int32_t command, int32_t mediaType, void* userData);
    void (*connectionStatus)(ZelPortalSession* session, int32_t reason, void* userData);
    void (*loginResult)(ZelPortalSession* session, int32_t result, void* userData);
    /* Once, when the session is gone after a full construction: nothing of it calls the owner
       any more, so the user data may be freed. */
    void (*released)(void* userData);
} ZelPortalSessionCallbacks;

typedef struct ZelCsEpClientCallbacks ZelCsEpClientCallbacks;
typedef struct ZelDataBuffer ZelDataBuffer;

/* The endpoint-client calls the session makes; tests replace them with recording fakes (a slot
   left NULL keeps the real call). */
typedef struct ZelPortalSessionEpClientCalls
{
    ZelBool (*getParticipantId)(ZelCsEpClient* client, ZelString* participantId);
    ZelBool (*joinConfResponse)(ZelCsEpClient* client, const ZelCsEmcpClientCommand* request, ZelBool accept);
    ZelBool (*startAlertResponse)(ZelCsEpClient* client, const ZelCsEmcpClientCommand* request,
                                  ZelBool accept);
    ZelBool (*sendEndpointChanged)(ZelCsEpClient* client, void* context, const ZelString* conferenceId,
                                   const ZelString* routerId, ZelBool ringing, uint32_t lastRing,
                                   ZelBool alerting, uint32_t lastAlert);
    void (*stop)(ZelCsEpClient* client);
    void (*destruct)(ZelCsEpClient* client);
    ZelCsEpClient* (*construct)(ZelCsEpClient* client, const ZelString* endpointId,
                                const ZelString* endpointName, const ZelString* locationTag,
                                const ZelCsEpClientCallbacks* callbacks, void* user);
    ZelBool (*changeAddress)(ZelCsEpClient* client, const ZelString* identity, const ZelString* address);
    ZelBool (*changeAddressSecure)(ZelCsEpClient* client, const ZelString* identity, const ZelString* address,
                                   const ZelString* caList);
    ZelBool (*start)(ZelCsEpClient* client);
    /* 0 and the client's state, or the error the client recorded. */
    int32_t (*getState)(ZelCsEpClient* client, int32_t* state);
    ZelBool (*exit)(ZelCsEpClient* client);
    ZelBool (*sendAppEvent)(ZelCsEpClient* client, void* context, const ZelDataBuffer* data);
    ZelBool (*startRingResponse)(ZelCsEpClient* client, const ZelCsEmcpClientCommand* request,
                                 ZelBool accept);
} ZelPortalSessionEpClientCalls;

struct ZelPortalSessionRecord
{
    ZelPortalSessionState state; /* under lock */
    ZelPortalHttpClient httpClient;
    ZelString portalHost;
    uint32_t portalPort;
    ZelString portalUrl;
    ZelString managerAddress;
    ZelString managerIdentity;
    ZelString endpointId;
    ZelString displayName;
    ZelString sourceIp;
    ZelString endpointModel;
    ZelString userName;
    ZelString password;
    ZelString authToken;
    ZelString portalVersion;
    ZelVector<ZelSharedPtr> portalFeatures;
    ZelBool secureManager;
    ZelBool omitManagerIdentity;
    ZelString locationTag;
    ZelString caList;
    ZelTransportAddress* localAddress;
    ZelPortalEntity* ownEntity;
    ZelPortalEntity joinEntity;
    ZelString bindKey;
    std::atomic<int32_t> refCount;
    ZelPortalSessionCallbacks callbacks;
    int32_t mode;
    ZelBool ringing;
    void* userData;
    ZelNetworkInterfaceManager interfaceWatch;
    uint32_t validAddressCount; /* written by the interface callback only */
    ZelSocketAddress validAddresses[ZEL_PORTALSESSION_MAX_VALID_ADDRESSES];
    ZelBool hasValidInterface; /* under lock */
    ZelAllocator* allocator;
    ZelCsEpClient* epClient;
    int32_t epClientUses;            /* under lock: calls into epClient made out of the lock */
    ZelCondition epClientIdle;       /* on lock: signalled when epClientUses falls to 0 */
    ZelCsEpClient* epClientStarting; /* under lock: the client being made, which its bind may publish */
    ZelThread eventThread;
    ZelQueue eventQueue;
    ZelThread commandThread;
    ZelQueue commandQueue;
    ZelMutex lock;
    ZelBool firstConnectPending;
    ZelBool epClientRunning;
    ZelString portalScheme;
    ZelBool interfaceReportSeen;
    ZelTimerManager* timerManager;
    ZelTimer bindCheckTimer;
    uint32_t bindCheckRetries;
    ZelBool loginPending;
};

ZelBool ZelPortalSessionInitialize(void);
void ZelPortalSessionUninitialize(void);
/* The category every line of the session logs under; -1 before the module starts. */
int ZelPortalSessionGetLogCategory(void);

/* userAtHost and localAddress may be NULL; configuration is read only in modes 1 and 2
   ("key:value" tokens split at "~"). NULL, with nothing left behind, on failure. */
ZelPortalSession* ZelPortalSessionConstruct(ZelPortalSession* session, ZelTimerManager* timerManager,
                                            const ZelTransportAddress* localAddress, int32_t mode,
                                            const char* userAtHost, const char* configuration, void* userData,
                                            ZelAllocator* allocator);
/* Both queues refuse new items; what is queued is destroyed unrun; both threads end. */
void ZelPortalSessionStop(ZelPortalSession* session);
/* After a stop, fails the exchange in flight and waits until both threads have ended, so that the
   owner's release can be the last one and tears the session down on its own thread; does nothing
   on one of those threads. */
void ZelPortalSessionAwaitWorkers_(ZelPortalSession* session);
/* Whether the caller runs on the session's command or event thread, which must not wait for the
   session's own work. */
ZelBool ZelPortalSessionOnWorkerThread_(ZelPortalSession* session);
/* Drops the owner's reference; the last reference destroys the session on its thread. */
void ZelPortalSessionRelease(ZelPortalSession* session);
/* The only state change that tells the owner: when it crosses the active boundary. */
void ZelPortalSessionUpdateState(ZelPortalSessionRecord* session, ZelPortalSessionState state,
                                 int32_t reason);
ZelBool IsConnectionStatusActive(ZelPortalSessionRecord* session);
const char* ZelPortalSessionStateGetName(int32_t state);

/* References of the portal's own threads and callbacks. The try form fails once the count has
   reached zero, so that a callback racing the destruction never starts it a second time. */
void ZelPortalSessionAddRef_(ZelPortalSessionRecord* session);
ZelBool ZelPortalSessionTryAddRef_(ZelPortalSessionRecord* session);
void ZelPortalSessionReleaseRecord_(ZelPortalSessionRecord* session);
ZelPortalSessionState ZelPortalSessionGetState_(ZelPortalSessionRecord* session);
ZelBool IsStateActive_(ZelPortalSessionState state);

/* NULL restores the real endpoint client. */
void ZelPortalSessionSetEpClientCalls(const ZelPortalSessionEpClientCalls* calls);
const ZelPortalSessionEpClientCalls* ZelPortalSessionGetEpClientCalls_(void);

typedef ZelBool (*ZelPortalSessionDeleteRoomCallback)(ZelPortalSession* session,
                                                      const ZelPortalEntity* entity, int32_t result,
                                                      void* userData);
/* True when queued: the callback then runs once on the command thread, unless the session stops first. */
ZelBool ZelPortalSessionDeleteRoom(ZelPortalSession* session, const ZelPortalEntity* entity,
                                   ZelPortalSessionDeleteRoomCallback callback);

#endif
