#ifndef SIGNALING_CS_ZELCSEMCPCLIENT_H
#define SIGNALING_CS_ZELCSEMCPCLIENT_H

#include "signaling/cs/ZelCsContactMgr.h"
#include "signaling/cs/ZelCsEmcp.h"

/* Carries the endpoint's protocol messages to and from its conference manager over one manager
   contact: notifications as requests matched to their acknowledgements, commands handed to the
   user's handlers and answered on the connection they came on. */

typedef struct ZelCsEmcpClient ZelCsEmcpClient;

/* A received command, valid while its handler runs: every response goes on its connection with
   its message id. */
typedef struct ZelCsEmcpClientCommand
{
    ZelCsConnMgrConn* connection;
    uint32_t messageId;
} ZelCsEmcpClientCommand;

enum
{
    ZEL_CS_EMCP_REQUEST_JOIN = 1,
    ZEL_CS_EMCP_REQUEST_EXIT = 2,
    ZEL_CS_EMCP_REQUEST_HEARTBEAT = 3,
    ZEL_CS_EMCP_REQUEST_ENDPOINT_CHANGED = 4,
    ZEL_CS_EMCP_REQUEST_APP_EVENT = 5,
    ZEL_CS_EMCP_REQUEST_CONN_CHECK = 6
};

enum
{
    ZEL_CS_EMCP_COMMAND_CONNECT = 1,
    ZEL_CS_EMCP_COMMAND_START_UPDATES = 2,
    ZEL_CS_EMCP_COMMAND_JOIN_CONF = 3,
    ZEL_CS_EMCP_COMMAND_LEAVE_CONF = 4,
    ZEL_CS_EMCP_COMMAND_START_RING = 5,
    ZEL_CS_EMCP_COMMAND_STOP_RING = 6,
    ZEL_CS_EMCP_COMMAND_START_ALERT = 7,
    ZEL_CS_EMCP_COMMAND_STOP_ALERT = 8,
    ZEL_CS_EMCP_COMMAND_ENDPOINT_STATUS = 9,
    ZEL_CS_EMCP_COMMAND_APP_MSG = 10,
    ZEL_CS_EMCP_COMMAND_RESET = 11
};

enum
{
    ZEL_CS_EMCP_ERROR_BAD_VERSION = 0,
    ZEL_CS_EMCP_ERROR_BAD_SENDER_ID = 1,
    ZEL_CS_EMCP_ERROR_BAD_MESSAGE = 2,
    ZEL_CS_EMCP_ERROR_BAD_CONNECTION = 3,
    ZEL_CS_EMCP_ERROR_NOTIFICATION_UNEXPECTED = 5,
    ZEL_CS_EMCP_ERROR_CONNECT_EXPECTED = 6,
    ZEL_CS_EMCP_ERROR_DISCONNECTING = 7,
    ZEL_CS_EMCP_ERROR_SYS_ERROR = 8
};

typedef struct ZelCsEmcpClientCallbacks
{
    void (*StartUpdates)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command);
    void (*JoinConf)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command,
                     const ZelString* conferenceId, const ZelString* displayName, ZelBool resume,
                     const ZelString* routerId, const ZelString* routerAddress, const ZelString* routerInfo,
                     const ZelDataBuffer* appInfo);
    void (*LeaveConf)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command);
    void (*StartRing)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command,
                      const ZelString* source, uint32_t duration, const ZelDataBuffer* ringInfo);
    void (*StopRing)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command);
    void (*StartAlert)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command,
                       const ZelString* target, const ZelDataBuffer* alertInfo);
    void (*StopAlert)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command,
                      uint32_t reasonCode);
    void (*EndpointStatus)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command);
    void (*AppMsg)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command,
                   const ZelDataBuffer* appMsg);
    void (*Reset)(ZelCsEmcpClient* client, void* data, const ZelCsEmcpClientCommand* command, uint32_t resetType);
    void (*JoinAck)(ZelCsEmcpClient* client, void* data, void* context, ZelBool received, uint32_t rejectCode,
                    const ZelString* version, const ZelString* sessionId, const ZelString* participantId);
    void (*ExitAck)(ZelCsEmcpClient* client, void* data, void* context, ZelBool received);
    void (*HeartbeatAck)(ZelCsEmcpClient* client, void* data, void* context, ZelBool received,
                         uint32_t heartbeatStatus);
    void (*EndpointChangedAck)(ZelCsEmcpClient* client, void* data, void* context, ZelBool received,
                               uint32_t resultCode);
    void (*AppEventAck)(ZelCsEmcpClient* client, void* data, void* context, ZelBool received, uint32_t resultCode);
    void (*ConnCheckAck)(ZelCsEmcpClient* client, void* data, void* context, ZelBool received,
                         const ZelString* senderId, const ZelString* localAddress);
    void (*Connect)(ZelCsEmcpClient* client, void* data, const ZelString* endpointId, const ZelString* senderId,
                    const ZelString* localAddress, ZelBool ok);
} ZelCsEmcpClientCallbacks;

struct ZelCsEmcpClient
{
    ZelString sysVersion;
    ZelString epId;
    void* handlerData;
    ZelCsEmcpClientCallbacks handlers;
    ZelMutex lock;
    ZelCsContactMgr contactMgr;
    uint32_t nextMessageId;
    ZelString qmId, qmAddress;
    ZelString *qmIdPtr, *qmAddressPtr;
    ZelString qmHostName;
    ZelBool secure;
    ZelBool tls12Only;
    ZelString caList, certificate, privateKey, keyPassword;
    ZelString *caListPtr, *certificatePtr, *privateKeyPtr, *keyPasswordPtr;
    ZelBool qmVerified;
    uint64_t verifiedConnectionId;
    ZelCsContactMgrContact* qmContact;
};

ZelCsEmcpClient* ZelCsEmcpClientConstruct(ZelCsEmcpClient* client, const ZelString* sysVersion,
                                          const ZelString* epId, ZelTimerManager* timerManager,
                                          uint32_t socketEngineCount, int32_t threadPriority,
                                          const ZelCsConnMgrProxyInfo* proxyInfo, int32_t precedence,
                                          ZelBool enableTls, const ZelCsEmcpClientCallbacks* handlers,
                                          void* handlerData);
void ZelCsEmcpClientDestruct(ZelCsEmcpClient* client);
void ZelCsEmcpClientStart(ZelCsEmcpClient* client);
void ZelCsEmcpClientStop(ZelCsEmcpClient* client);
ZelBool ZelCsEmcpClientChangeQmAddress(ZelCsEmcpClient* client, const ZelString* qmId, const ZelString* qmAddress);
ZelBool ZelCsEmcpClientChangeQmAddressSecure(ZelCsEmcpClient* client, const ZelString* qmId,
                                             const ZelString* qmAddress, const ZelString* caList,
                                             const ZelString* certificate, const ZelString* privateKey,
                                             const ZelString* keyPassword, ZelBool tls12Only);
void ZelCsEmcpClientDisconnectQm(ZelCsEmcpClient* client);
const ZelString* ZelCsEmcpClientGetEpId(ZelCsEmcpClient* client);

ZelBool ZelCsEmcpClientSendConnCheck(ZelCsEmcpClient* client, void* context);
ZelBool ZelCsEmcpClientSendExit(ZelCsEmcpClient* client, void* context);
ZelBool ZelCsEmcpClientSendHeartbeat(ZelCsEmcpClient* client, void* context);
ZelBool ZelCsEmcpClientSendJoin(ZelCsEmcpClient* client, void* context, const ZelString* localAddress,
                                const ZelString* sessionId, const ZelString* endpointName,
                                const ZelString* locationTag, const ZelString* externalAddress,
                                uint32_t heartbeatTimeout);
ZelBool ZelCsEmcpClientSendEndpointChanged(ZelCsEmcpClient* client, void* context, const ZelString* conferenceId,
                                           const ZelString* routerId, ZelBool ringing, uint32_t lastRing,
                                           ZelBool alerting, uint32_t lastAlert);
ZelBool ZelCsEmcpClientSendAppEvent(ZelCsEmcpClient* client, void* context, const ZelDataBuffer* eventData);

ZelBool ZelCsEmcpClientSendConnectResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                           ZelBool connectOk);
ZelBool ZelCsEmcpClientSendStartUpdatesResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                                ZelBool reject);
ZelBool ZelCsEmcpClientSendJoinConfResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                            ZelBool reject);
ZelBool ZelCsEmcpClientSendLeaveConfResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                             ZelBool reject);
ZelBool ZelCsEmcpClientSendStartRingResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                             ZelBool reject);
ZelBool ZelCsEmcpClientSendStopRingResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                            ZelBool reject);
ZelBool ZelCsEmcpClientSendStartAlertResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                              ZelBool reject);
ZelBool ZelCsEmcpClientSendStopAlertResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                             ZelBool reject);
ZelBool ZelCsEmcpClientSendResetResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                         ZelBool reject);
ZelBool ZelCsEmcpClientSendEndpointStatusResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                                  const ZelString* conferenceId, const ZelString* routerId,
                                                  ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                                  uint32_t lastAlert);
ZelBool ZelCsEmcpClientSendAppMsgResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                          ZelBool reject, const ZelDataBuffer* resultData);
ZelBool ZelCsEmcpClientSendError(ZelCsEmcpClient* client, uint32_t messageId, ZelCsConnMgrConn* connection,
                                 uint32_t error);
ZelBool ZelCsEmcpClientVerifyQm(ZelCsEmcpClient* client, ZelCsConnMgrConn* connection);
/* One received message text; the contact is NULL for a connection no contact has taken. */
void ZelCsEmcpClientProcessMsg(ZelCsEmcpClient* client, ZelCsContactMgrContact* contact,
                               ZelCsConnMgrConn* connection, const char* text, uint32_t length);
/* The text before the port: a bracketed IPv6 literal keeps its brackets. */
ZelBool ZelCsEmcpClientSetQmHostName(ZelCsEmcpClient* client, const ZelString* address);

const char* ZelCsEmcpClientNotificationGetName(uint32_t kind);
const char* ZelCsEmcpClientCommandGetName(uint32_t kind);

#endif
