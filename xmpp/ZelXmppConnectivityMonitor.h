#ifndef XMPP_ZELXMPPCONNECTIVITYMONITOR_H
#define XMPP_ZELXMPPCONNECTIVITYMONITOR_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"

/* Whether another XMPP entity can be reached: pings on an interval that shrinks after a failure and
   grows back, and the owner's own traffic reports. The callback hears each change of availability. */

typedef struct ZelXmppSignalingConnection ZelXmppSignalingConnection;
typedef struct ZelXmppConnectivityMonitor ZelXmppConnectivityMonitor;
typedef struct ZelXmppMonitorLink ZelXmppMonitorLink;

enum
{
    ZEL_XMPP_CONNECTIVITY_AVAILABLE = 0,
    ZEL_XMPP_CONNECTIVITY_UNAVAILABLE = 1
};

typedef void (*ZelXmppConnectivityCallback)(ZelXmppConnectivityMonitor* monitor, void* userData, int32_t status);

struct ZelXmppConnectivityMonitor
{
    ZelString name;
    int64_t longestInterval;
    int64_t shortestInterval;
    int64_t currentInterval;
    ZelTimer timer;
    uint8_t outstanding;
    uint32_t errorCount;
    ZelXmppSignalingConnection* connection;
    int32_t availability;
    ZelXmppConnectivityCallback callback;
    uint8_t started;
    ZelMutex lock;
    void* userData;
    /* Shared with the pings in flight, whose answers may come after the destroy. */
    ZelXmppMonitorLink* link;
};

ZelXmppConnectivityMonitor* ZelXmppConnectivityMonitorConstruct(ZelXmppConnectivityMonitor* monitor,
                                                                const ZelString* name,
                                                                ZelXmppSignalingConnection* connection,
                                                                ZelTimerManager* timerManager,
                                                                ZelXmppConnectivityCallback callback, void* userData);
void ZelXmppConnectivityMonitorDestruct(ZelXmppConnectivityMonitor* monitor);
ZelBool ZelXmppConnectivityMonitorStart(ZelXmppConnectivityMonitor* monitor, int64_t shortestInterval,
                                        int64_t longestInterval);
void ZelXmppConnectivityMonitorStop(ZelXmppConnectivityMonitor* monitor);
/* 0 success, 1 error of the owner's own traffic. */
ZelBool ZelXmppConnectivityMonitorUpdate(ZelXmppConnectivityMonitor* monitor, int32_t status);
int32_t ZelXmppConnectivityMonitorGetAvailability(ZelXmppConnectivityMonitor* monitor);

#endif
