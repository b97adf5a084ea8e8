#ifndef QUILO_QUILOGATEWAY_H
#define QUILO_QUILOGATEWAY_H

/* A connection object shaped like the connector's connect. It records the request and reports
   that it was taken, but opens no connection yet and raises no callback. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloGatewayFailReason
{
    QUILO_GATEWAYFAILREASON_ConnectionFailed = 0,
    QUILO_GATEWAYFAILREASON_ConnectionLost = 1,
    QUILO_GATEWAYFAILREASON_ConnectionTimeout = 2,
    QUILO_GATEWAYFAILREASON_NoResponse = 3,
    QUILO_GATEWAYFAILREASON_Terminated = 4,
    QUILO_GATEWAYFAILREASON_InvalidToken = 5,
    QUILO_GATEWAYFAILREASON_UnableToCreateResource = 6,
    QUILO_GATEWAYFAILREASON_NoResponseFromResource = 7,
    QUILO_GATEWAYFAILREASON_InvalidResourceId = 8,
    QUILO_GATEWAYFAILREASON_ResourceFull = 9,
    QUILO_GATEWAYFAILREASON_NotMember = 10,
    QUILO_GATEWAYFAILREASON_Banned = 11,
    QUILO_GATEWAYFAILREASON_MediaNotEnabled = 12,
    QUILO_GATEWAYFAILREASON_MediaFailed = 13,
    QUILO_GATEWAYFAILREASON_MiscLocalError = 14,
    QUILO_GATEWAYFAILREASON_MiscRemoteError = 15,
    QUILO_GATEWAYFAILREASON_MiscError = 16
} QuiloGatewayFailReason;

typedef enum QuiloGatewayDisconnectReason
{
    QUILO_GATEWAYDISCONNECTREASON_Disconnected = 0,
    QUILO_GATEWAYDISCONNECTREASON_ConnectionLost = 1,
    QUILO_GATEWAYDISCONNECTREASON_ConnectionTimeout = 2,
    QUILO_GATEWAYDISCONNECTREASON_NoResponse = 3,
    QUILO_GATEWAYDISCONNECTREASON_Terminated = 4,
    QUILO_GATEWAYDISCONNECTREASON_MiscLocalError = 5,
    QUILO_GATEWAYDISCONNECTREASON_MiscRemoteError = 6,
    QUILO_GATEWAYDISCONNECTREASON_MiscError = 7
} QuiloGatewayDisconnectReason;

typedef ZelSharedPtr QuiloGateway;

typedef void (*QuiloGatewayOnSuccess)(QuiloGateway* gateway);
typedef void (*QuiloGatewayOnFailure)(QuiloGateway* gateway, QuiloGatewayFailReason reason);
typedef void (*QuiloGatewayOnDisconnected)(QuiloGateway* gateway, QuiloGatewayDisconnectReason reason);

/* Registers the gateway's log category and starts the modules it uses; the engine does not call it. */
ZelBool QuiloGatewayInitialize(void);
void QuiloGatewayUninitialize(void);

QuiloGateway* QuiloGatewayConstruct(QuiloGateway* gateway, ZelAllocator* allocator);
void QuiloGatewayDestruct(QuiloGateway* gateway);
/* Needs all three callbacks. Only one connect per gateway is ever taken; the token and the
   display name are not kept. */
ZelBool QuiloGatewayConnect(QuiloGateway* gateway, const char* host, const char* token, const char* displayName,
                            const char* resourceId, QuiloGatewayOnSuccess onSuccess, QuiloGatewayOnFailure onFailure,
                            QuiloGatewayOnDisconnected onDisconnected);
/* Does nothing yet. */
void QuiloGatewayDisconnect(QuiloGateway* gateway);
void QuiloGatewaySetUserData(QuiloGateway* gateway, void* userData);
void* QuiloGatewayGetUserData(QuiloGateway* gateway);

#ifdef __cplusplus
}
#endif

#endif
