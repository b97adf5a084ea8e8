#ifndef SIGNALING_CS_ZELCSCONNMGR_H
#define SIGNALING_CS_ZELCSCONNMGR_H

#include "signaling/cs/ZelCsConnMgrConn.h"
#include "signaling/cs/ZelCsConnMgrListener.h"
#include "signaling/cs/ZelCsQuiloProxyTcpTransport.h"
#include "signaling/cs/ZelCsSocketEngineRunner.h"
#include "transport/ZelTcpTransport.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelCsWebProxyTransport.h"

/* The network side of the conference-server client: a private transport stack (TCP on its own
   socket engines, optionally a web proxy, a reverse web proxy or the proxy tunnel, and TLS for
   secure connections) and the message connections over it. */

typedef struct ZelCsConnMgrProxyInfo
{
    struct
    {
        const ZelString* Address;
        uint16_t Port;
        uint8_t UseTls;
        uint8_t Tls12Only;
        const ZelString* CaList;
    } quiloProxy;
    struct
    {
        const ZelString* Address;
        uint16_t Port;
        uint8_t UseTls;
        uint8_t Tls12Only;
        const ZelString* AuthInfo; /* user:password for the proxy, or NULL */
    } webProxy;
    struct
    {
        const ZelString* Address;
        uint16_t Port;
        uint8_t UseTls;
        uint8_t Tls12Only;
        const ZelString* CaList;
        const ZelString* AuthInfo;
    } reverseProxy;
} ZelCsConnMgrProxyInfo;

typedef void (*ZelCsConnMgrNewConnectionFunc)(ZelCsConnMgr* manager, void* user, ZelCsConnMgrConn* connection);

struct ZelCsConnMgr
{
    ZelMutex lock;
    ZelPointerList listeners;
    ZelPointerList connections;
    uint64_t nextId;
    ZelTimerManager* timerManager;
    int64_t autoCloseTime; /* of incoming connections */
    ZelCsConnMgrNewConnectionFunc newConnection;
    void* user;
    uint8_t started;
    uint8_t verifyHostName;
    uint8_t useFramer;
    ZelCsConnMgrCallbacks callbacks;
    uint32_t socketEngineCount;
    ZelTransport* currentTransport;
    ZelTcpTransport tcpTransport;
    ZelCsQuiloProxyTcpTransport quiloProxyTransport;
    uint8_t quiloProxyBuilt;
    ZelCsWebProxyTransport webProxyTransport;
    uint8_t webProxyBuilt;
    ZelCsWebProxyTransport reverseProxyTransport;
    uint8_t reverseProxyBuilt;
    ZelCsTlsTransport tlsTransport;
    uint8_t tlsBuilt;
    ZelCsSocketEngineRunner* runners;
    uint8_t runnersStopped;
    ZelTransportReceiverPlugIn receiverTable;
    ZelTransportReceiver receiver; /* what sockets are started with */
    int32_t precedence;            /* DSCP of the sockets, -1 for none */
};

/* Counted start and stop of the module and those it needs; registers "ZelCsConnMgr". */
ZelBool ZelCsConnMgrInitialize(void);
void ZelCsConnMgrUninitialize(void);
int ZelCsConnMgrGetLogCategory(void);

ZelCsConnMgr* ZelCsConnMgrConstruct(ZelCsConnMgr* manager, ZelTimerManager* timerManager, uint32_t socketEngineCount,
                                    int32_t threadPriority, const ZelCsConnMgrProxyInfo* proxyInfo,
                                    int32_t precedence, uint8_t enableTls, uint8_t useFramer, int64_t autoCloseTime,
                                    const ZelCsConnMgrCallbacks* callbacks,
                                    ZelCsConnMgrNewConnectionFunc newConnection, void* user);
void ZelCsConnMgrDestruct(ZelCsConnMgr* manager);
void ZelCsConnMgrStart(ZelCsConnMgr* manager);
void ZelCsConnMgrStop(ZelCsConnMgr* manager);
/* A new Idle connection with one reference for the caller. */
ZelCsConnMgrConn* ZelCsConnMgrNewConn(ZelCsConnMgr* manager, uint8_t isSecure, void* user);
ZelBool ZelCsConnMgrEstablishConn(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection, const ZelString* remoteAddress,
                                  int64_t abortTime, int64_t autoCloseTime, uint8_t* establishedNow);
ZelBool ZelCsConnMgrEstablishConnSecure(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection,
                                        const ZelString* remoteAddress, int64_t abortTime, int64_t autoCloseTime,
                                        const ZelString* caList, const ZelString* certificate,
                                        const ZelString* privateKey, const ZelString* password,
                                        const ZelString* pskIdentity, const ZelString* pskHint,
                                        const ZelString* pskKey, uint8_t tls12Only, uint8_t* establishedNow);
ZelBool ZelCsConnMgrDeleteConn(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection);

/* Listens on the address ("host:port", port 0 for any) over the plain stack, or over TLS with
   secure; started now when the manager runs, else with the manager. */
ZelCsConnMgrListener* ZelCsConnMgrAddListener(ZelCsConnMgr* manager, const ZelString* address, uint8_t secure,
                                              int32_t precedence);
/* The address a started listener is bound to, constructed into text. */
ZelString* ZelCsConnMgrListenerGetLocalAddressStr(ZelCsConnMgrListener* listener, ZelString* text);

#endif
