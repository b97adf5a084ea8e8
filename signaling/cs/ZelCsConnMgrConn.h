#ifndef SIGNALING_CS_ZELCSCONNMGRCONN_H
#define SIGNALING_CS_ZELCSCONNMGRCONN_H

#include "signaling/cs/ZelCsCallbackGuard.h"
#include "transport/ZelPacketStreamFramer.h"
#include "transport/ZelPointerList.h"
#include "transport/ZelTransport.h"
#include "web/ZelCsTimer.h"

/* One message connection of the connection manager: whole messages over a stream of its
   transport stack, with an abort timer for a slow connect and an auto-close timer for an open
   connection that its owner does not keep. */

typedef struct ZelCsConnMgr ZelCsConnMgr;
typedef struct ZelCsConnMgrConn ZelCsConnMgrConn;
typedef struct x509_st X509;

typedef enum ZelCsConnMgrConnState
{
    ZEL_CS_CONN_MGR_CONN_IDLE = 0,
    ZEL_CS_CONN_MGR_CONN_ESTABLISHING = 1,
    ZEL_CS_CONN_MGR_CONN_OPEN = 2,
    ZEL_CS_CONN_MGR_CONN_CLOSED = 3,
    ZEL_CS_CONN_MGR_CONN_DELETED = 4
} ZelCsConnMgrConnState;

typedef struct ZelCsConnMgrCallbacks
{
    void (*established)(ZelCsConnMgrConn* connection, void* user);
    void (*closed)(ZelCsConnMgrConn* connection, void* user);
    void (*messageReceived)(ZelCsConnMgrConn* connection, void* user, const uint8_t* data, uint32_t length);
} ZelCsConnMgrCallbacks;

struct ZelCsConnMgrConn
{
    uint64_t id;
    ZelTimerManager* timerManager;
    ZelCsConnMgr* owner;
    ZelAllocator* allocator;
    uint8_t isSecure;
    uint8_t useFramer;
    ZelCsConnMgrCallbacks callbacks;
    ZelMutex lock;
    ZelCsCallbackGuard guard;
    int32_t state;
    int32_t refCount;
    ZelCsTimer* abortTimer;
    ZelCsTimer* autoCloseTimer;
    int64_t autoCloseTime; /* kept while a connect is in progress */
    ZelTransportSocket* socket;
    ZelTransport* transport; /* outgoing connections only */
    ZelTransportConnection* transConn;
    ZelPacketStreamFramer framer;
    uint8_t inFramer;
    ZelPointerListNode* node; /* in the manager's list */
    void* user;
};

/* The security settings of a secure establish; every text may be NULL. Keys and passwords are
   handed to the TLS transport and never logged. */
typedef struct ZelCsConnMgrSecurity
{
    const ZelString* caList;
    const ZelString* certificate;
    const ZelString* privateKey;
    const ZelString* password;
    const ZelString* pskIdentity;
    const ZelString* pskHint;
    const ZelString* pskKey;
    uint8_t verifyHostName;
    uint8_t tls12Only;
} ZelCsConnMgrSecurity;

ZelCsConnMgrConn* ZelCsConnMgrConnCreate(uint64_t id, ZelTimerManager* timerManager, uint8_t isSecure,
                                         uint8_t useFramer, ZelCsConnMgr* owner, void* user,
                                         const ZelCsConnMgrCallbacks* callbacks, ZelAllocator* allocator);
ZelBool ZelCsConnMgrConnEstablish(ZelCsConnMgrConn* connection, ZelTransport* transport,
                                  ZelTransportReceiver* receiver, const ZelString* remoteAddress, int64_t abortTime,
                                  int64_t autoCloseTime, const ZelCsConnMgrSecurity* security, int32_t precedence,
                                  uint8_t* establishedNow);
ZelBool ZelCsConnMgrConnEstablished(ZelCsConnMgrConn* connection);
ZelBool ZelCsConnMgrConnAccepted(ZelCsConnMgrConn* connection, ZelTransportConnection* transConn,
                                 ZelTransportSocket* socket, int64_t autoCloseTime);
ZelBool ZelCsConnMgrConnRecvMsg(ZelCsConnMgrConn* connection, const uint8_t* data, size_t length);
ZelBool ZelCsConnMgrConnClosed(ZelCsConnMgrConn* connection, ZelStatusCode reason);
/* True when this call deleted it; waits for callbacks running on other threads. */
ZelBool ZelCsConnMgrConnDelete(ZelCsConnMgrConn* connection);

ZelBool ZelCsConnMgrConnSendMsg(ZelCsConnMgrConn* connection, const void* data, uint32_t length);
ZelString* ZelCsConnMgrConnGetLocalAddressStr(ZelCsConnMgrConn* connection, ZelString* string);
/* Free the result with ZelCsTlsCertFree. */
X509* ZelCsConnMgrConnGetPeerCertificate(ZelCsConnMgrConn* connection, long* verifyResult);
ZelCsConnMgrConn* ZelCsConnMgrConnAddRef(ZelCsConnMgrConn* connection);
/* True when this was the last reference and the connection is gone. */
ZelBool ZelCsConnMgrConnRelease(ZelCsConnMgrConn* connection);
void ZelCsConnMgrConnSetUser(ZelCsConnMgrConn* connection, void* user);
void ZelCsConnMgrConnStopAutoClose(ZelCsConnMgrConn* connection);
int32_t ZelCsConnMgrConnGetState(ZelCsConnMgrConn* connection);

#endif
