/*
 * Declares the client object together with the calls, callbacks and handlers that move one session
 * forward. The owner hands over a callback table and a user pointer when it constructs a client,
 * then starts it. Control comes in along two other paths: the EMCP client's events enter through
 * the handlers declared last, and the heartbeat timer through its own function. State, status and
 * the session flags live in the struct beside one mutex, and the callback table is the way back to
 * the owner. A send call and its ack are separate steps, the ack having its own callback.
 */
#ifndef SIGNALING_CS_ZELCSEPCLIENT_H
#define SIGNALING_CS_ZELCSEPCLIENT_H

#include "signaling/cs/ZelCsEmcpClient.h"

#include "Zel/Os/ZelTimerLoop.h"

/* The endpoint's session with its conference manager: reach it, join, wait for updates to start,
   keep the session alive with heartbeats (backing off when it fails) and relay the manager's
   commands and the owner's notifications. */

typedef enum ZelCsEpClientState
{
    /* Zero is the value for a session that has not begun, and zero is OK in the status enum too,
       so a zero-filled struct reads as not started and without error. */
    ZELCSEPCLIENT_State_NotStarted = 0,
    ZELCSEPCLIENT_State_WaitConnect = 1,
    ZELCSEPCLIENT_State_Joining = 2,
    ZELCSEPCLIENT_State_WaitStartUpdating = 3,
    ZELCSEPCLIENT_State_Running = 4,
    ZELCSEPCLIENT_State_WaitExitAck = 5,
    ZELCSEPCLIENT_State_Idle = 6,
    ZELCSEPCLIENT_State_Disconnected = 7,
    ZELCSEPCLIENT_State_Stopped = 8
} ZelCsEpClientState;

/* State and status answer different questions, where the session stands and why, and statusChanged
   reports them as a pair. Reboot, shutdown, restart and clear requests share this enum with the
   failures, so a non-zero status does not by itself mean that something went wrong. */
typedef enum ZelCsEpClientStatus
{
    ZELCSEPCLIENT_Status_OK = 0,
    ZELCSEPCLIENT_Status_ContactLost = 1,
    ZELCSEPCLIENT_Status_QmSysErr = 2,
    ZELCSEPCLIENT_Status_NoComms = 3,
    ZELCSEPCLIENT_Status_LongAuthWait = 4,
    ZELCSEPCLIENT_Status_BadConnect = 5,
    ZELCSEPCLIENT_Status_BadVersion = 6,
    ZELCSEPCLIENT_Status_BadSessionId = 7,
    ZELCSEPCLIENT_Status_ExitAcked = 8,
    ZELCSEPCLIENT_Status_ExitFailed = 9,
    ZELCSEPCLIENT_Status_BadComms = 10,
    ZELCSEPCLIENT_Status_RebootRequested = 11,
    ZELCSEPCLIENT_Status_ShutdownRequested = 12,
    ZELCSEPCLIENT_Status_RestartRequested = 13,
    ZELCSEPCLIENT_Status_ClearRequested = 14,
    ZELCSEPCLIENT_Status_InternalError = 15
} ZelCsEpClientStatus;

typedef struct ZelCsEpClient ZelCsEpClient;

typedef struct ZelCsEpClientCallbacks
{
    /* Each callback receives the client and the owner's user pointer first, so one table can serve
       several clients. */
    void (*startUpdates)(ZelCsEpClient* client, void* user);
    /* The command comes along because the answer is a separate call: ZelCsEpClientJoinConfResponse
       takes a command and the accept flag. The ring and alert callbacks pair with their own
       response calls in the same way. */
    void (*joinConf)(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                     const ZelString* conferenceId, const ZelString* displayName, ZelBool resume,
                     const ZelString* routerId, const ZelString* routerAddress, const ZelString* routerInfo,
                     const ZelDataBuffer* appInfo);
    void (*leaveConf)(ZelCsEpClient* client, void* user);
    void (*startRing)(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                      const ZelString* source, uint32_t duration, const ZelDataBuffer* ringInfo);
    void (*stopRing)(ZelCsEpClient* client, void* user);
    void (*startAlert)(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                       const ZelString* target, const ZelDataBuffer* alertInfo);
    void (*stopAlert)(ZelCsEpClient* client, void* user, uint32_t reasonCode);
    /* Runs in the opposite direction to its neighbours: the parameters after user are writable, so
       the owner fills in its present conference, router, ring and alert values here instead of
       being told something. */
    void (*endpointStatus)(ZelCsEpClient* client, void* user, ZelString* conferenceId, ZelString* routerId,
                           ZelBool* ringing, uint32_t* lastRing, ZelBool* alerting, uint32_t* lastAlert);
    void (*appMsg)(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                   const ZelDataBuffer* appMsg);
    void (*endpointChangedAck)(ZelCsEpClient* client, void* user, void* context, ZelBool received);
    /* received and accepted are separate answers, since an event can arrive and still be turned
       down. endpointChangedAck has no accepted flag. */
    void (*appEventAck)(ZelCsEpClient* client, void* user, void* context, ZelBool received, ZelBool accepted);
    void (*statusChanged)(ZelCsEpClient* client, void* user, ZelCsEpClientStatus status, ZelCsEpClientState state);
} ZelCsEpClientCallbacks;

/* The clock takes no argument, so a replacement has to keep its current time in static or global
   storage. */
typedef ZelTime (*ZelCsEpClientClock)(void);
/* Fills count bytes and returns a ZelBool, so a caller has to allow for the source failing. */
typedef ZelBool (*ZelCsEpClientRandom)(void* buffer, size_t count);

struct ZelCsEpClient
{
    void* user;
    ZelTimerLoop timerLoop;
    ZelCsEpClientCallbacks callbacks;
    ZelString endpointName, locationTag, externalAddress, localAddress;
    /* Pointer members beside the four strings of the same names; unlike the string objects, these
       can be NULL. */
    ZelString *endpointNamePtr, *locationTagPtr, *externalAddressPtr, *localAddressPtr;
    /* The timeout is unsigned 32-bit and the period signed 64-bit. Arithmetic that mixes them is
       done in int64_t, so a difference can go negative instead of wrapping. */
    uint32_t heartbeatTimeout;
    int64_t heartbeatPeriod;
    ZelMutex lock;
    ZelCsEmcpClient emcpClient;
    ZelTimer heartbeatTimer;
    ZelString sessionId;
    ZelString serverSysVersion;
    ZelString participantId;
    ZelString expectedEndpointId;
    /* Flags kept apart from the strings, so that a string which is empty need not be confused with
       one that has not been set. expectedEndpointId has no such flag. */
    ZelBool haveSessionId, haveServerSysVersion, haveParticipantId;
    ZelCsEpClientState state;
    ZelCsEpClientStatus status;
    ZelBool qmAddressKnown;
    ZelBool authorized;
    ZelTime authWaitStart;
    ZelBool heartbeatOutstanding;
    ZelTime lastHeartbeatAck;
    ZelBool joinOutstanding;
    ZelTime joinStartTime;
    ZelCsEpClientStatus joinFailureStatus;
    uint32_t BackoffCount;
    ZelCsEpClientClock clock;   /* the monotonic clock; tests give their own */
    ZelCsEpClientRandom random; /* the random source of the back-off; tests give their own */
};

ZelBool ZelCsEpClientInitialize(void);
void ZelCsEpClientUninitialize(void);

/* The caller supplies the storage, which is possible because the struct is defined in full above.
   Its layout is therefore part of the interface: code that embeds a client must be rebuilt when a
   member changes. */
ZelCsEpClient* ZelCsEpClientConstruct(ZelCsEpClient* client, const ZelString* sysVersion, const ZelString* endpointId,
                                      const ZelString* endpointName, const ZelString* locationTag,
                                      const ZelString* externalAddress, const ZelString* localAddress,
                                      uint32_t heartbeatTimeout, const ZelCsConnMgrProxyInfo* proxyInfo,
                                      int32_t precedence, ZelBool enableTls, const ZelCsEpClientCallbacks* callbacks,
                                      void* user);
void ZelCsEpClientDestruct(ZelCsEpClient* client);
ZelBool ZelCsEpClientStart(ZelCsEpClient* client);
void ZelCsEpClientStop(ZelCsEpClient* client);
ZelBool ZelCsEpClientChangeQmAddress(ZelCsEpClient* client, const ZelString* qmId, const ZelString* qmAddress);
ZelBool ZelCsEpClientChangeQmAddressSecure(ZelCsEpClient* client, const ZelString* qmId, const ZelString* qmAddress,
                                           const ZelString* caList, const ZelString* certificate,
                                           const ZelString* privateKey, const ZelString* keyPassword,
                                           ZelBool tls12Only);
ZelBool ZelCsEpClientExit(ZelCsEpClient* client);
ZelBool ZelCsEpClientSendAppEvent(ZelCsEpClient* client, void* context, const ZelDataBuffer* eventData);
ZelBool ZelCsEpClientSendEndpointChanged(ZelCsEpClient* client, void* context, const ZelString* conferenceId,
                                         const ZelString* routerId, ZelBool ringing, uint32_t lastRing,
                                         ZelBool alerting, uint32_t lastAlert);
ZelBool ZelCsEpClientJoinConfResponse(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command, ZelBool accept);
ZelBool ZelCsEpClientStartRingResponse(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command, ZelBool accept);
ZelBool ZelCsEpClientStartAlertResponse(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command,
                                        ZelBool accept);
/* Hands back status and state from one call, so a caller need not combine two readings taken at
   different moments. */
ZelCsEpClientStatus ZelCsEpClientGetStatus(ZelCsEpClient* client, ZelCsEpClientState* state);
ZelBool ZelCsEpClientGetParticipantId(ZelCsEpClient* client, ZelString* participantId);
/* Takes a plain int32_t, as the status version does, so values outside the enum can be passed as
   well. */
const char* ZelCsEpClientStateGetName(int32_t state);
const char* ZelCsEpClientStatusGetName(int32_t status);

/* One run of the heartbeat timer, and the attempt rule it consults (lock held). */
void ZelCsEpClientHeartbeatTimer(ZelTimer* timer, void* data);
ZelBool ZelCsEpClientHeartbeatAttemptRequest(ZelCsEpClient* client);
/* Test hooks. */
void ZelCsEpClientSetClock(ZelCsEpClient* client, ZelCsEpClientClock clock);
void ZelCsEpClientSetRandom(ZelCsEpClient* client, ZelCsEpClientRandom random);

/* The EMCP client's handlers. */
void ZelCsEpClientReceivedConnCheckAck(ZelCsEmcpClient* emcp, void* data, void* context, ZelBool received,
                                       const ZelString* qmId, const ZelString* localAddress);
/* The signature keeps two failures apart: received tells whether an ack came, and rejectCode
   carries the refusal of an ack that did. */
void ZelCsEpClientReceivedJoinAck(ZelCsEmcpClient* emcp, void* data, void* context, ZelBool received,
                                  uint32_t rejectCode, const ZelString* sysVersion, const ZelString* sessionId,
                                  const ZelString* participantId);
void ZelCsEpClientReceivedHeartbeatAck(ZelCsEmcpClient* emcp, void* data, void* context, ZelBool received,
                                       uint32_t heartbeatStatus);
void ZelCsEpClientReceivedExitAck(ZelCsEmcpClient* emcp, void* data, void* context, ZelBool received);
void ZelCsEpClientReceivedConnect(ZelCsEmcpClient* emcp, void* data, const ZelString* endpointId,
                                  const ZelString* qmId, const ZelString* localAddress, ZelBool ok);
void ZelCsEpClientReceivedStartUpdates(ZelCsEmcpClient* emcp, void* data, const ZelCsEmcpClientCommand* command);
void ZelCsEpClientReceivedReset(ZelCsEmcpClient* emcp, void* data, const ZelCsEmcpClientCommand* command,
                                uint32_t resetType);

#endif
