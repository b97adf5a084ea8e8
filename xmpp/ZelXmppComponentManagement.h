#ifndef XMPP_ZELXMPPCOMPONENTMANAGEMENT_H
#define XMPP_ZELXMPPCOMPONENTMANAGEMENT_H

#include "model/components/ZelComponentRegistry.h"
#include "xmpp/ZelXmppConnectivityMonitor.h"

/* Requests and notifications between the system's components as iq transactions, the admission of
   incoming ones from known components only, and a connectivity monitor per known remote component.
   The registry (the neutral base) holds the components, the listener and its guard. */

typedef struct ZelXmppSignalingConnection ZelXmppSignalingConnection;

/* The listener's table goes on past the registry's three slots. */
typedef struct ZelXmppComponentManagementListenerTable
{
    ZelComponentRegistryListenerTable base;
    /* Fills reply; true to answer with it. */
    ZelBool (*requestReceived)(ZelComponentRegistryListener* listener, const ZelString* sender, const ZelString* topic,
                               const ZelString* message, ZelString* reply);
    ZelBool (*notifyReceived)(ZelComponentRegistryListener* listener, const ZelString* sender, const ZelString* topic,
                              const ZelString* message);
    /* reply is NULL unless success. */
    void (*requestFinished)(ZelComponentRegistryListener* listener, const ZelString* target, const ZelString* topic,
                            ZelBool success, const ZelString* reply, void* userData);
    void (*notifyFinished)(ZelComponentRegistryListener* listener, const ZelString* target, const ZelString* topic,
                           ZelBool success, void* userData);
} ZelXmppComponentManagementListenerTable;

typedef struct ZelXmppComponentManagement ZelXmppComponentManagement;

/* Slot 0 is empty. */
typedef struct ZelXmppComponentManagementOperations
{
    void* reserved;
    ZelBool (*SendRequest)(ZelXmppComponentManagement* management, const ZelString* target, const ZelString* topic,
                           const ZelString* message, void* userData);
    ZelBool (*SendNotify)(ZelXmppComponentManagement* management, const ZelString* target, const ZelString* topic,
                          const ZelString* message, void* userData);
    ZelBool (*StartMonitoring)(ZelXmppComponentManagement* management, const ZelString* componentId,
                               int64_t shortestInterval, int64_t longestInterval);
    void (*StopMonitoring)(ZelXmppComponentManagement* management, const ZelString* componentId);
    void (*ConnectivityUpdate)(ZelXmppComponentManagement* management, const ZelString* componentId, int32_t status);
} ZelXmppComponentManagementOperations;

struct ZelXmppComponentManagement
{
    ZelComponentRegistry base;
    ZelXmppSignalingConnection* connection;
    ZelAllocator* allocator;
};

/* The record behind a registry handle; starts with the registry's description. */
typedef struct ZelXmppRemoteComponent
{
    ZelComponentDescription description; /* component id and announced features */
    ZelXmppConnectivityMonitor monitor;
    ZelXmppComponentManagement* management;
    ZelAllocator* allocator;
} ZelXmppRemoteComponent;

ZelXmppComponentManagement* ZelXmppComponentManagement2Construct(ZelXmppComponentManagement* management, void* owner,
                                                                 ZelXmppSignalingConnection* connection,
                                                                 ZelAllocator* allocator);
void ZelXmppComponentManagement2Destruct(ZelXmppComponentManagement* management);
const ZelXmppComponentManagementOperations* ZelXmppComponentManagementGetOperations(void);

ZelBool ZelXmppComponentManagement2SendRequest(ZelXmppComponentManagement* management, const ZelString* target,
                                               const ZelString* topic, const ZelString* message, void* userData);
ZelBool ZelXmppComponentManagement2SendNotify(ZelXmppComponentManagement* management, const ZelString* target,
                                              const ZelString* topic, const ZelString* message, void* userData);
ZelBool ZelXmppComponentManagement2StartMonitoring(ZelXmppComponentManagement* management, const ZelString* componentId,
                                                   int64_t shortestInterval, int64_t longestInterval);
void ZelXmppComponentManagement2StopMonitoring(ZelXmppComponentManagement* management, const ZelString* componentId);
void ZelXmppComponentManagement2ConnectivityUpdate(ZelXmppComponentManagement* management,
                                                   const ZelString* componentId, int32_t status);

/* Incoming messages (the service's component-message handling): whether each was accepted. */
ZelBool ZelXmppComponentManagement2ReceiveRequest(ZelXmppComponentManagement* management,
                                                  const ZelString* sender, const ZelSharedPtr* request,
                                                  ZelString* reply);
ZelBool ZelXmppComponentManagement2ReceiveNotify(ZelXmppComponentManagement* management, const ZelString* sender,
                                                 const ZelString* topic, const ZelString* message);

/* Stops the pings of every monitor: before the connection they use goes. */
void ZelXmppComponentManagementStopMonitors(ZelXmppComponentManagement* management);

/* A remote-component record in a shared handle; NULL with nothing left on failure. */
ZelSharedPtr* ZelXmppRemoteComponentConstruct(ZelSharedPtr* handle, const ZelString* componentId,
                                              const ZelVector<ZelString>* features,
                                              ZelXmppComponentManagement* management,
                                              ZelXmppSignalingConnection* connection, ZelTimerManager* timerManager,
                                              ZelAllocator* allocator);

#endif
