#include "signaling/cs/ZelCsConnMgr.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "web/ZelCsQuiloProxy.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsUtils.h"

#include <atomic>
#include <stddef.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, category_, __VA_ARGS__)

static int32_t startCount_ = 0;
static std::atomic<int> category_{-1};

static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize}, {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},   {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsWebProxyInitialize, ZelCsWebProxyUninitialize}, {ZelCsQuiloProxyInitialize, ZelCsQuiloProxyUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
};

ZelBool ZelCsConnMgrInitialize(void)
{
    if (!ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_))
        return ZEL_FALSE;
    category_ = ZelLogRegisterCategory("ZelCsConnMgr", "Conference Server Connection Manager");
    return ZEL_TRUE;
}

void ZelCsConnMgrUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

int ZelCsConnMgrGetLogCategory(void)
{
    return category_;
}

static ZelCsConnMgr* ManagerOf_(ZelTransportReceiver* receiver)
{
    return reinterpret_cast<ZelCsConnMgr*>(reinterpret_cast<char*>(receiver) - offsetof(ZelCsConnMgr, receiver));
}

/* ---- list ---- */

/* Manager lock held. */
static ZelBool ZelCsConnMgrConnListAdd_(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection)
{
    ZelPointerListNode* node = ZelPointerListPushBack(&manager->connections, connection);
    if (node == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&connection->lock);
    connection->node = node;
    ZelMutexUnlock(&connection->lock);
    return ZEL_TRUE;
}

/* Manager lock held; true when it was listed. */
static ZelBool ZelCsConnMgrConnListRemove_(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection)
{
    ZelMutexLock(&connection->lock);
    ZelPointerListNode* node = connection->node;
    connection->node = NULL;
    ZelMutexUnlock(&connection->lock);
    if (node == NULL)
        return ZEL_FALSE;
    ZelPointerListErase(&manager->connections, node);
    return ZEL_TRUE;
}

/* ---- receiver ---- */

static void* ZelCsConnMgrReceiverNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                               ZelTransportConnection* transConn, ZelTransport* transport)
{
    ZelCsConnMgr* manager = ManagerOf_(receiver);
    ZelMutexLock(&manager->lock);
    if (!manager->started)
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - connMgr not started", (void*)manager);
        return NULL;
    }
    uint8_t secure = manager->tlsBuilt && transport == &manager->tlsTransport.base;
    ZelCsConnMgrConn* connection =
        ZelCsConnMgrConnCreate(manager->nextId++, manager->timerManager, secure, manager->useFramer, manager, NULL,
                               &manager->callbacks, ZelMallocAllocatorGetDefault());
    if (connection == NULL)
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - could not create connection",
             (void*)manager);
        return NULL;
    }
    if (!ZelCsConnMgrConnListAdd_(manager, connection))
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - could not add connection to list",
             (void*)manager);
        ZelCsConnMgrConnDelete(connection);
        ZelCsConnMgrConnRelease(connection);
        return NULL;
    }
    if (!ZelCsConnMgrConnAccepted(connection, transConn, socket, manager->autoCloseTime))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - ConnAccepted failed", (void*)manager);
        ZelCsConnMgrConnListRemove_(manager, connection);
        ZelMutexUnlock(&manager->lock);
        ZelCsConnMgrConnDelete(connection);
        ZelCsConnMgrConnRelease(connection);
        return NULL;
    }
    ZelCsConnMgrConnAddRef(connection);
    ZelMutexUnlock(&manager->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)", (void*)manager,
         (void*)connection, secure, (void*)transConn);
    manager->newConnection(manager, manager->user, connection);
    ZelCsConnMgrConnRelease(connection);
    return connection;
}

static void ZelCsConnMgrReceiverConnectComplete(ZelTransportReceiver*, ZelTransportConnection*, void* user,
                                                uint8_t success, ZelStatusCode status)
{
    ZelCsConnMgrConn* connection = static_cast<ZelCsConnMgrConn*>(user);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category_, "ReceiverConnectComplete %p (success=%d)", (void*)connection, success);
    if (success)
        ZelCsConnMgrConnEstablished(connection);
    else
        ZelCsConnMgrConnClosed(connection, status);
}

static void ZelCsConnMgrReceiverConnectionClosed(ZelTransportReceiver*, ZelTransportConnection*, void* user,
                                                 ZelStatusCode status)
{
    ZelCsConnMgrConn* connection = static_cast<ZelCsConnMgrConn*>(user);
    LOG_(ZEL_LOGLEVEL_INFO, "ReceiverConnectionClosed %p (reason %d)", (void*)connection, (int)status);
    ZelCsConnMgrConnClosed(connection, status);
}

static void ZelCsConnMgrReceiverProcessData(ZelTransportReceiver*, ZelTransportConnection*, void* user,
                                            const uint8_t* data, size_t length, uint8_t, const ZelSocketPacketInfo*)
{
    ZelCsConnMgrConn* connection = static_cast<ZelCsConnMgrConn*>(user);
    LOG_(ZEL_LOGLEVEL_DEBUG, "ReceiverProcessData %p", (void*)connection);
    ZelCsConnMgrConnRecvMsg(connection, data, length);
}

static void ZelCsConnMgrReceiverProcessPacket(ZelTransportReceiver* receiver, ZelTransportSocket*, const uint8_t*,
                                              size_t, ZelTransport*, const ZelTransportAddress*,
                                              const ZelSocketPacketInfo*)
{
    LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p ReceiverProcessPacket error - should never happen",
         (void*)ManagerOf_(receiver));
}

/* ---- transport stack ---- */

static void ZelCsConnMgrRunnersDestruct_(ZelCsConnMgr* manager, uint32_t count)
{
    while (count > 0)
        ZelCsSocketEngineRunnerDestruct(&manager->runners[--count]);
    ZelAllocatorDeallocate(ZelMallocAllocatorGetDefault(), manager->runners,
                           sizeof(ZelCsSocketEngineRunner) * manager->socketEngineCount);
    manager->runners = NULL;
}

static ZelBool ZelCsConnMgrTransportConstruct(ZelCsConnMgr* manager, int32_t threadPriority)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p TransportConstruct (numSocketEngines=%lu)", (void*)manager,
         (unsigned long)manager->socketEngineCount);
    if (ZelTransportReceiverPlugInConstruct(&manager->receiverTable, ZelCsConnMgrReceiverNewConnection, NULL, NULL,
                                            ZelCsConnMgrReceiverConnectComplete, ZelCsConnMgrReceiverConnectionClosed,
                                            ZelCsConnMgrReceiverProcessData,
                                            ZelCsConnMgrReceiverProcessPacket) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p TransportConstruct failed - ReceiverPlugInConstruct failed",
             (void*)manager);
        return ZEL_FALSE;
    }
    manager->receiver.plugIn = &manager->receiverTable;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    manager->runners = static_cast<ZelCsSocketEngineRunner*>(
        ZelAllocatorAllocate(allocator, sizeof(ZelCsSocketEngineRunner) * manager->socketEngineCount));
    if (manager->runners == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p TransportConstruct failed - could not allocate socket engines",
             (void*)manager);
        return ZEL_FALSE;
    }
    size_t pointerBytes = sizeof(ZelSocketEngine*) * manager->socketEngineCount;
    ZelSocketEngine** engines = static_cast<ZelSocketEngine**>(ZelAllocatorAllocate(allocator, pointerBytes));
    if (engines == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p TransportConstruct failed - could not allocate socket engine pointers",
             (void*)manager);
        ZelCsConnMgrRunnersDestruct_(manager, 0);
        return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < manager->socketEngineCount; ++i)
    {
        if (!ZelCsSocketEngineRunnerConstruct(&manager->runners[i], "Socket Engine", threadPriority))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p TransportConstruct failed - construct socket engines", (void*)manager);
            ZelAllocatorDeallocate(allocator, engines, pointerBytes);
            ZelCsConnMgrRunnersDestruct_(manager, i);
            return ZEL_FALSE;
        }
        engines[i] = &manager->runners[i].engine;
    }
    ZelBool built = ZelTcpTransportConstruct(&manager->tcpTransport, engines, manager->socketEngineCount, allocator) !=
                    NULL;
    ZelAllocatorDeallocate(allocator, engines, pointerBytes);
    if (!built)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p TransportConstruct failed - could not construct TCP transport",
             (void*)manager);
        ZelCsConnMgrRunnersDestruct_(manager, manager->socketEngineCount);
        return ZEL_FALSE;
    }
    manager->runnersStopped = 0;
    manager->currentTransport = ZelTcpTransportGetTransport(&manager->tcpTransport);
    return ZEL_TRUE;
}

static void ZelCsConnMgrRunnersStop_(ZelCsConnMgr* manager)
{
    for (uint32_t i = 0; i < manager->socketEngineCount; ++i)
        ZelCsSocketEngineRunnerStop(&manager->runners[i]);
    manager->runnersStopped = 1;
}

static void ZelCsConnMgrTransportStop(ZelCsConnMgr* manager)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p TransportStop", (void*)manager);
    ZelCsConnMgrRunnersStop_(manager);
}

static void ZelCsConnMgrTransportDestruct(ZelCsConnMgr* manager)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p TransportDestruct", (void*)manager);
    /* A manager never started still runs its engines: they stop before the TCP transport goes. */
    if (!manager->runnersStopped)
        ZelCsConnMgrRunnersStop_(manager);
    ZelTcpTransportDestruct(&manager->tcpTransport);
    ZelCsConnMgrRunnersDestruct_(manager, manager->socketEngineCount);
}

static ZelBool ZelCsConnMgrWebProxyBuild_(ZelCsConnMgr* manager, ZelCsWebProxyTransport* proxy, const char* name,
                                          const ZelString* address, uint16_t port, uint8_t useTls, uint8_t tls12Only,
                                          const ZelString* caList, const ZelString* authInfo)
{
    ZelString text;
    if (ZelStringConstructFormatted(&text, ZelMallocAllocatorGetDefault(), "%s:%u", address->data, (unsigned)port) ==
        NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p %sConstruct failed - StringConstructFormatted", (void*)manager, name);
        return ZEL_FALSE;
    }
    const ZelString* list = caList != NULL && caList->size > 0 ? caList : NULL;
    ZelBool pem = list != NULL && strstr(list->data, "-----BEGIN") != NULL;
    ZelBool built = ZelCsWebProxyTransportConstruct(proxy, NULL, manager->currentTransport, useTls, tls12Only,
                                                    pem ? NULL : list, pem ? list : NULL, &text, authInfo,
                                                    ZelMallocAllocatorGetDefault()) != NULL;
    ZelStringDestruct(&text);
    if (!built)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p %sConstruct failed - could not construct Proxy transport", (void*)manager,
             name);
        return ZEL_FALSE;
    }
    manager->currentTransport = ZelCsWebProxyTransportGetTransport(proxy);
    return ZEL_TRUE;
}

static ZelBool ZelCsConnMgrWebProxyConstruct(ZelCsConnMgr* manager, const ZelCsConnMgrProxyInfo* info)
{
    return manager->webProxyBuilt = ZelCsConnMgrWebProxyBuild_(
               manager, &manager->webProxyTransport, "WebProxy", info->webProxy.Address, info->webProxy.Port,
               info->webProxy.UseTls, info->webProxy.Tls12Only, NULL, info->webProxy.AuthInfo);
}

static ZelBool ZelCsConnMgrReverseProxyConstruct(ZelCsConnMgr* manager, const ZelCsConnMgrProxyInfo* info)
{
    return manager->reverseProxyBuilt = ZelCsConnMgrWebProxyBuild_(
               manager, &manager->reverseProxyTransport, "ReverseProxy", info->reverseProxy.Address,
               info->reverseProxy.Port, info->reverseProxy.UseTls, info->reverseProxy.Tls12Only,
               info->reverseProxy.CaList, info->reverseProxy.AuthInfo);
}

/* Only secure connections use the TLS transport; it does not become the current transport. */
static ZelBool ZelCsConnMgrTlsConstruct(ZelCsConnMgr* manager)
{
    manager->tlsBuilt =
        ZelCsTlsTransportConstruct(&manager->tlsTransport, NULL, manager->currentTransport,
                                   manager->timerManager, ZelMallocAllocatorGetDefault()) != NULL;
    if (!manager->tlsBuilt)
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p TlsConstruct failed - could not construct TLS transport",
             (void*)manager);
    return manager->tlsBuilt;
}

static ZelBool ZelCsConnMgrQuiloProxyConstruct(ZelCsConnMgr* manager, const ZelCsConnMgrProxyInfo* info)
{
    ZelString text;
    if (ZelStringConstructFormatted(&text, ZelMallocAllocatorGetDefault(), "%s:%u", info->quiloProxy.Address->data,
                                    (unsigned)info->quiloProxy.Port) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p QuiloProxyTcpConstruct failed - StringConstructFormatted", (void*)manager);
        return ZEL_FALSE;
    }
    ZelBool built = ZelCsQuiloProxyTcpTransportConstruct(&manager->quiloProxyTransport, NULL, manager->currentTransport,
                                                         info->quiloProxy.UseTls, info->quiloProxy.Tls12Only,
                                                         info->quiloProxy.CaList, &text,
                                                         ZelMallocAllocatorGetDefault()) != NULL;
    ZelStringDestruct(&text);
    if (!built)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p QuiloProxyTcpConstruct failed - could not construct QuiloProxy transport",
             (void*)manager);
        return ZEL_FALSE;
    }
    manager->currentTransport = ZelCsQuiloProxyTcpTransportGetTransport(&manager->quiloProxyTransport);
    return ZEL_TRUE;
}

static void ZelCsConnMgrTransportsDestruct_(ZelCsConnMgr* manager)
{
    if (manager->tlsBuilt)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p TlsDestruct", (void*)manager);
        ZelCsTlsTransportDestruct(&manager->tlsTransport);
        manager->tlsBuilt = 0;
    }
    if (manager->quiloProxyBuilt)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p QuiloProxyDestruct", (void*)manager);
        ZelCsQuiloProxyTcpTransportDestruct(&manager->quiloProxyTransport);
        manager->quiloProxyBuilt = 0;
    }
    if (manager->reverseProxyBuilt)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p ReverseProxyDestruct", (void*)manager);
        ZelCsWebProxyTransportDestruct(&manager->reverseProxyTransport);
        manager->reverseProxyBuilt = 0;
    }
    if (manager->webProxyBuilt)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p WebProxyDestruct", (void*)manager);
        ZelCsWebProxyTransportDestruct(&manager->webProxyTransport);
        manager->webProxyBuilt = 0;
    }
}

static ZelBool Set_(const ZelString* address)
{
    return address != NULL && address->size > 0;
}

ZelCsConnMgr* ZelCsConnMgrConstruct(ZelCsConnMgr* manager, ZelTimerManager* timerManager, uint32_t socketEngineCount,
                                    int32_t threadPriority, const ZelCsConnMgrProxyInfo* proxyInfo,
                                    int32_t precedence, uint8_t enableTls, uint8_t useFramer, int64_t autoCloseTime,
                                    const ZelCsConnMgrCallbacks* callbacks,
                                    ZelCsConnMgrNewConnectionFunc newConnection, void* user)
{
    if (manager == NULL || timerManager == NULL || socketEngineCount == 0 || autoCloseTime < 0 || callbacks == NULL ||
        callbacks->established == NULL || callbacks->closed == NULL || callbacks->messageReceived == NULL ||
        newConnection == NULL)
        return NULL;
    if (precedence < 0 || precedence > 255)
        precedence = -1;
    memset((void*)manager, 0, sizeof *manager);
    if (ZelMutexConstruct(&manager->lock) == NULL)
        return NULL;
    ZelPointerListConstruct(&manager->listeners, ZelMallocAllocatorGetDefault());
    ZelPointerListConstruct(&manager->connections, ZelMallocAllocatorGetDefault());
    manager->socketEngineCount = socketEngineCount;
    manager->timerManager = timerManager;
    /* The transport stack logs its own failures. */
    ZelBool stackBuilt = ZelCsConnMgrTransportConstruct(manager, threadPriority);
    const char* failure = NULL;
    if (!stackBuilt)
        failure = "";
    else if (proxyInfo != NULL && Set_(proxyInfo->webProxy.Address) &&
             !ZelCsConnMgrWebProxyConstruct(manager, proxyInfo))
        failure = "ConnMgrConstruct failed - could not construct web proxy transport";
    else if (proxyInfo != NULL && Set_(proxyInfo->reverseProxy.Address) &&
             !Set_(proxyInfo->quiloProxy.Address) && !ZelCsConnMgrReverseProxyConstruct(manager, proxyInfo))
        failure = "ConnMgrConstruct failed - could not construct reverse web proxy transport";
    else if (proxyInfo != NULL && Set_(proxyInfo->quiloProxy.Address) &&
             !(manager->quiloProxyBuilt = ZelCsConnMgrQuiloProxyConstruct(manager, proxyInfo)))
        failure = "ConnMgrConstruct failed - could not construct quilo proxy transport";
    else if (enableTls && !ZelCsConnMgrTlsConstruct(manager))
        failure = "ConnMgrConstruct failed - could not construct TLS transport";
    if (failure != NULL)
    {
        if (failure[0] != 0)
            LOG_(ZEL_LOGLEVEL_ERROR, "%s", failure);
        if (manager->runners != NULL)
        {
            ZelCsConnMgrTransportsDestruct_(manager);
            ZelCsConnMgrTransportDestruct(manager);
        }
        ZelPointerListClear(&manager->listeners);
        ZelPointerListClear(&manager->connections);
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    manager->callbacks = *callbacks;
    manager->autoCloseTime = autoCloseTime;
    manager->newConnection = newConnection;
    manager->user = user;
    manager->useFramer = useFramer ? 1 : 0;
    manager->precedence = precedence;
    manager->nextId = 0;
    manager->started = 0;
    /* Secure connections to the manager always check its name. */
    manager->verifyHostName = 1;
    LOG_(ZEL_LOGLEVEL_INFO,
         "ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, enableTls=%d, useFramer=%d, "
         "precedence=%d)",
         (void*)manager, (void*)timerManager, (unsigned long)socketEngineCount, proxyInfo != NULL ? "yes" : "no",
         enableTls, manager->useFramer, precedence);
    if (proxyInfo != NULL && Set_(proxyInfo->quiloProxy.Address))
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p quiloProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, CaList=%s",
             (void*)manager, proxyInfo->quiloProxy.Address->data, proxyInfo->quiloProxy.Port,
             proxyInfo->quiloProxy.UseTls, proxyInfo->quiloProxy.Tls12Only,
             Set_(proxyInfo->quiloProxy.CaList) ? proxyInfo->quiloProxy.CaList->data : "NULL");
    /* Proxy credentials are secrets: only their presence is logged. */
    if (proxyInfo != NULL && Set_(proxyInfo->webProxy.Address))
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p webProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, AuthInfo=%s",
             (void*)manager, proxyInfo->webProxy.Address->data, proxyInfo->webProxy.Port, proxyInfo->webProxy.UseTls,
             proxyInfo->webProxy.Tls12Only, proxyInfo->webProxy.AuthInfo != NULL ? "yes" : "NULL");
    if (proxyInfo != NULL && Set_(proxyInfo->reverseProxy.Address))
        LOG_(ZEL_LOGLEVEL_INFO,
             "ConnMgr %p reverseProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, CaList=%s, AuthInfo=%s",
             (void*)manager, proxyInfo->reverseProxy.Address->data, proxyInfo->reverseProxy.Port,
             proxyInfo->reverseProxy.UseTls, proxyInfo->reverseProxy.Tls12Only,
             Set_(proxyInfo->reverseProxy.CaList) ? proxyInfo->reverseProxy.CaList->data : "NULL",
             proxyInfo->reverseProxy.AuthInfo != NULL ? "yes" : "NULL");
    return manager;
}

void ZelCsConnMgrStart(ZelCsConnMgr* manager)
{
    if (manager == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p start", (void*)manager);
    ZelMutexLock(&manager->lock);
    if (manager->started)
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, "ConnMgrStart %p failed - already started", (void*)manager);
        return;
    }
    manager->started = 1;
    for (ZelPointerListNode* node = ZelListBegin(&manager->listeners); node != ZelListEnd(&manager->listeners);)
    {
        ZelCsConnMgrListener* listener = static_cast<ZelCsConnMgrListener*>(node->element);
        if (ZelCsConnMgrListenerStart(listener))
        {
            node = node->next;
            continue;
        }
        char text[128];
        ZelTransportAddressGetAddressAsStr(&listener->address, text, sizeof text);
        LOG_(ZEL_LOGLEVEL_WARNING, "ConnMgrStart %p - Could not start listener at %s", (void*)manager, text);
        node = ZelPointerListErase(&manager->listeners, node);
        ZelCsConnMgrListenerDestruct(listener);
    }
    ZelMutexUnlock(&manager->lock);
}

void ZelCsConnMgrStop(ZelCsConnMgr* manager)
{
    if (manager == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p stop", (void*)manager);
    ZelMutexLock(&manager->lock);
    if (!manager->started)
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p already stopped or never started", (void*)manager);
        return;
    }
    manager->started = 0;
    ZelPointerList copy;
    if (ZelPointerListConstructCopy(&copy, &manager->connections) == NULL)
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up",
             (void*)manager);
    else
    {
        for (ZelPointerListNode* node = ZelListBegin(&copy); node != ZelListEnd(&copy); node = node->next)
            ZelCsConnMgrConnAddRef(static_cast<ZelCsConnMgrConn*>(node->element));
        ZelMutexUnlock(&manager->lock);
        for (ZelPointerListNode* node = ZelListBegin(&copy); node != ZelListEnd(&copy); node = node->next)
            ZelCsConnMgrDeleteConn(manager, static_cast<ZelCsConnMgrConn*>(node->element));
        ZelMutexLock(&manager->lock);
        for (ZelPointerListNode* node = ZelListBegin(&copy); node != ZelListEnd(&copy); node = node->next)
            ZelCsConnMgrConnRelease(static_cast<ZelCsConnMgrConn*>(node->element));
        ZelPointerListClear(&copy);
    }
    ZelMutexUnlock(&manager->lock);
    ZelCsConnMgrTransportStop(manager);
    ZelMutexLock(&manager->lock);
    if (ZelPointerListConstructCopy(&copy, &manager->listeners) == NULL)
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgrStop %p - PointerListConstructCopy failed, listeners not cleaned up",
             (void*)manager);
        return;
    }
    ZelMutexUnlock(&manager->lock);
    for (ZelPointerListNode* node = ZelListBegin(&copy); node != ZelListEnd(&copy); node = node->next)
        ZelCsConnMgrListenerStop(static_cast<ZelCsConnMgrListener*>(node->element));
    ZelMutexLock(&manager->lock);
    ZelPointerListClear(&copy);
    ZelMutexUnlock(&manager->lock);
}

void ZelCsConnMgrDestruct(ZelCsConnMgr* manager)
{
    if (manager == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p destruct", (void*)manager);
    ZelCsConnMgrStop(manager);
    for (ZelPointerListNode* node = ZelListBegin(&manager->listeners); node != ZelListEnd(&manager->listeners);
         node = ZelPointerListErase(&manager->listeners, node))
        ZelCsConnMgrListenerDestruct(static_cast<ZelCsConnMgrListener*>(node->element));
    ZelCsConnMgrTransportsDestruct_(manager);
    ZelCsConnMgrTransportDestruct(manager);
    ZelPointerListClear(&manager->listeners);
    ZelPointerListClear(&manager->connections);
    ZelMutexDestruct(&manager->lock);
}

ZelCsConnMgrConn* ZelCsConnMgrNewConn(ZelCsConnMgr* manager, uint8_t isSecure, void* user)
{
    if (manager == NULL)
        return NULL;
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p NewConn (isSecure=%d)", (void*)manager, isSecure);
    ZelMutexLock(&manager->lock);
    if (!manager->started)
    {
        ++manager->nextId;
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p NewConn failed - ConnMgr not started", (void*)manager);
        return NULL;
    }
    ZelCsConnMgrConn* connection =
        ZelCsConnMgrConnCreate(manager->nextId++, manager->timerManager, isSecure, manager->useFramer, manager, user,
                               &manager->callbacks, ZelMallocAllocatorGetDefault());
    if (connection == NULL)
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p NewConn failed - could not create connection", (void*)manager);
        return NULL;
    }
    if (!ZelCsConnMgrConnListAdd_(manager, connection))
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p NewConn failed - could not add connection to list", (void*)manager);
        ZelCsConnMgrConnDelete(connection);
        ZelCsConnMgrConnRelease(connection);
        return NULL;
    }
    ZelCsConnMgrConnAddRef(connection);
    ZelMutexUnlock(&manager->lock);
    return connection;
}

ZelBool ZelCsConnMgrEstablishConn(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection, const ZelString* remoteAddress,
                                  int64_t abortTime, int64_t autoCloseTime, uint8_t* establishedNow)
{
    if (manager == NULL || connection == NULL)
        return ZEL_FALSE;
    return ZelCsConnMgrConnEstablish(connection, manager->currentTransport, &manager->receiver, remoteAddress,
                                     abortTime, autoCloseTime, NULL, manager->precedence, establishedNow);
}

ZelBool ZelCsConnMgrEstablishConnSecure(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection,
                                        const ZelString* remoteAddress, int64_t abortTime, int64_t autoCloseTime,
                                        const ZelString* caList, const ZelString* certificate,
                                        const ZelString* privateKey, const ZelString* password,
                                        const ZelString* pskIdentity, const ZelString* pskHint,
                                        const ZelString* pskKey, uint8_t tls12Only, uint8_t* establishedNow)
{
    if (manager == NULL || connection == NULL || !manager->tlsBuilt || !connection->isSecure)
        return ZEL_FALSE;
    ZelCsConnMgrSecurity security = {caList,  certificate, privateKey, password, pskIdentity,
                                     pskHint, pskKey,      manager->verifyHostName, tls12Only};
    return ZelCsConnMgrConnEstablish(connection, &manager->tlsTransport.base, &manager->receiver, remoteAddress,
                                     abortTime, autoCloseTime, &security, manager->precedence, establishedNow);
}

ZelBool ZelCsConnMgrDeleteConn(ZelCsConnMgr* manager, ZelCsConnMgrConn* connection)
{
    if (manager == NULL || connection == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "ConnMgr %p DeleteConn %p", (void*)manager, (void*)connection);
    if (!ZelCsConnMgrConnDelete(connection))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr %p DeleteConn %p - already deleted", (void*)manager,
             (void*)connection);
        return ZEL_FALSE;
    }
    ZelMutexLock(&manager->lock);
    ZelBool listed = ZelCsConnMgrConnListRemove_(manager, connection);
    ZelMutexUnlock(&manager->lock);
    if (listed)
        ZelCsConnMgrConnRelease(connection);
    return ZEL_TRUE;
}

ZelCsConnMgrListener* ZelCsConnMgrAddListener(ZelCsConnMgr* manager, const ZelString* address, uint8_t secure,
                                              int32_t precedence)
{
    if (manager == NULL || address == NULL || (secure && !manager->tlsBuilt))
        return NULL;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelCsConnMgrListener* listener = ZelAllocatorNew_<ZelCsConnMgrListener>(allocator);
    if (listener == NULL)
        return NULL;
    memset((void*)listener, 0, sizeof *listener);
    ZelTransport* transport = secure ? &manager->tlsTransport.base : manager->currentTransport;
    if (ZelTransportAddressConstructFromString(&listener->address, transport, address->data, address->size) == NULL)
    {
        ZelAllocatorDeallocate(allocator, listener, sizeof *listener);
        return NULL;
    }
    listener->receiver = &manager->receiver;
    listener->allocator = allocator;
    listener->precedence = precedence < 0 || precedence > 255 ? -1 : precedence;
    ZelMutexLock(&manager->lock);
    listener->node = ZelPointerListPushBack(&manager->listeners, listener);
    ZelBool ok = listener->node != NULL && (!manager->started || ZelCsConnMgrListenerStart(listener));
    if (!ok && listener->node != NULL)
        ZelPointerListErase(&manager->listeners, listener->node);
    ZelMutexUnlock(&manager->lock);
    if (!ok)
    {
        ZelCsConnMgrListenerDestruct(listener);
        return NULL;
    }
    return listener;
}

ZelString* ZelCsConnMgrListenerGetLocalAddressStr(ZelCsConnMgrListener* listener, ZelString* text)
{
    if (listener == NULL || listener->socket == NULL)
        return NULL;
    ZelTransportAddress local;
    if (!ZelTransportSocketGetLocalAddress(listener->socket, &local))
        return NULL;
    ZelString* result = ZelTransportAddressFormat(text, &local, ZelMallocAllocatorGetDefault());
    ZelTransportAddressDestruct(&local);
    return result;
}
