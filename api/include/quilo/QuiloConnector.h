#ifndef QUILO_QUILOCONNECTOR_H
#define QUILO_QUILOCONNECTOR_H

/* The one object a simple application drives: built over its video window, it connects to a
   conference resource with a token (or as a guest) and reports the outcome through three callbacks.
   Callbacks receive a temporary connector handle, valid during the call only; copy it to keep it. */

#include "QuiloChatMessage.h"
#include "QuiloDevice.h"
#include "QuiloParticipant.h"
#include "QuiloRoom.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef ZelSharedPtr QuiloConnector;

    typedef enum QuiloConnectorState
    {
        QUILO_CONNECTORSTATE_Idle = 0,
        QUILO_CONNECTORSTATE_Ready = 1,
        QUILO_CONNECTORSTATE_EstablishingConnection = 2,
        QUILO_CONNECTORSTATE_FindingResource = 3,
        QUILO_CONNECTORSTATE_ConnectingToResource = 4,
        QUILO_CONNECTORSTATE_EnablingMedia = 5,
        QUILO_CONNECTORSTATE_Connected = 6
    } QuiloConnectorState;

    typedef enum QuiloConnectorFailReason
    {
        QUILO_CONNECTORFAILREASON_ConnectionFailed = 0,
        QUILO_CONNECTORFAILREASON_ConnectionLost = 1,
        QUILO_CONNECTORFAILREASON_ConnectionTimeout = 2,
        QUILO_CONNECTORFAILREASON_NoResponse = 3,
        QUILO_CONNECTORFAILREASON_Terminated = 4,
        QUILO_CONNECTORFAILREASON_InvalidToken = 5,
        QUILO_CONNECTORFAILREASON_UnableToCreateResource = 6,
        QUILO_CONNECTORFAILREASON_NoResponseFromResource = 7,
        QUILO_CONNECTORFAILREASON_InvalidResourceId = 8,
        QUILO_CONNECTORFAILREASON_ResourceFull = 9,
        QUILO_CONNECTORFAILREASON_NotMember = 10,
        QUILO_CONNECTORFAILREASON_Banned = 11,
        QUILO_CONNECTORFAILREASON_MediaNotEnabled = 12,
        QUILO_CONNECTORFAILREASON_MediaFailed = 13,
        QUILO_CONNECTORFAILREASON_MiscLocalError = 14,
        QUILO_CONNECTORFAILREASON_MiscRemoteError = 15,
        QUILO_CONNECTORFAILREASON_MiscError = 16
    } QuiloConnectorFailReason;

    typedef enum QuiloConnectorDisconnectReason
    {
        QUILO_CONNECTORDISCONNECTREASON_Disconnected = 0,
        QUILO_CONNECTORDISCONNECTREASON_ConnectionLost = 1,
        QUILO_CONNECTORDISCONNECTREASON_ConnectionTimeout = 2,
        QUILO_CONNECTORDISCONNECTREASON_NoResponse = 3,
        QUILO_CONNECTORDISCONNECTREASON_Terminated = 4,
        QUILO_CONNECTORDISCONNECTREASON_MiscLocalError = 5,
        QUILO_CONNECTORDISCONNECTREASON_MiscRemoteError = 6,
        QUILO_CONNECTORDISCONNECTREASON_MiscError = 7
    } QuiloConnectorDisconnectReason;

    typedef enum QuiloConnectorViewStyle
    {
        QUILO_CONNECTORVIEWSTYLE_Default = 0,
        QUILO_CONNECTORVIEWSTYLE_Tiles = 1
    } QuiloConnectorViewStyle;

    typedef enum QuiloConnectorMode
    {
        QUILO_CONNECTORMODE_Default = 0,
        QUILO_CONNECTORMODE_Foreground = 1,
        QUILO_CONNECTORMODE_Background = 2
    } QuiloConnectorMode;

    typedef enum QuiloConnectorTradeOffProfile
    {
        QUILO_CONNECTORTRADEOFFPROFILE_High = 0,
        QUILO_CONNECTORTRADEOFFPROFILE_Medium = 1,
        QUILO_CONNECTORTRADEOFFPROFILE_Low = 2
    } QuiloConnectorTradeOffProfile;

    typedef void (*QuiloConnectorOnSuccess)(QuiloConnector* connector);
    typedef void (*QuiloConnectorOnFailure)(QuiloConnector* connector, QuiloConnectorFailReason reason);
    typedef void (*QuiloConnectorOnDisconnected)(QuiloConnector* connector, QuiloConnectorDisconnectReason reason);

    typedef void (*QuiloConnectorOnParticipantJoined)(QuiloConnector* connector, QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnParticipantLeft)(QuiloConnector* connector, QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnDynamicParticipantChanged)(QuiloConnector* connector,
                                                              const ZelVector_QuiloParticipant* participants,
                                                              const ZelVector_QuiloRemoteCamera* remoteCameras);
    typedef void (*QuiloConnectorOnLoudestParticipantChanged)(QuiloConnector* connector,
                                                              QuiloParticipant* participant, ZelBool audioOnly);
    /* participant is NULL when the message has no known sender. */
    typedef void (*QuiloConnectorOnChatMessageReceived)(QuiloConnector* connector, QuiloParticipant* participant,
                                                        QuiloChatMessage* chatMessage);
    typedef void (*QuiloConnectorRecorderInCall)(QuiloConnector* connector, ZelBool recorderInCall);
    typedef void (*QuiloConnectorOnWebProxyCredentialsRequest)(QuiloConnector* connector);

    /* Engine start and stop, counted. */
    ZelBool QuiloConnectorInitialize(void);
    void QuiloConnectorUninitialize(void);
    /* False, with the options unchanged, when the text is not JSON. */
    ZelBool QuiloConnectorSetExperimentalOptions(const char* options);

    /* viewId: the address of the native window id that hosts the view, or NULL for none (then no
       device detection starts). viewStyle: Default or Tiles; any other value is refused. Holds one
       engine start for its life. */
    QuiloConnector* QuiloConnectorConstruct(QuiloConnector* connector, const void* viewId,
                                            QuiloConnectorViewStyle viewStyle, uint32_t remoteParticipants,
                                            const char* logFileFilter, const char* logFileName, void* userData);
    /* Releases the caller's reference; the last one ends a connection without onDisconnected. */
    void QuiloConnectorDestruct(QuiloConnector* connector);
    void QuiloConnectorSetUserData(QuiloConnector* connector, void* userData);
    void* QuiloConnectorGetUserData(QuiloConnector* connector);
    QuiloConnectorState QuiloConnectorGetState(QuiloConnector* connector);

    /* Only in Ready. An empty or NULL token logs in as a guest with displayName. True: the login
       started; then exactly one of onSuccess or onFailure follows, and after a failure, or once a
       connection ends, onDisconnected. The connector dials "wss" on the default port of host. */
    ZelBool QuiloConnectorConnect(QuiloConnector* connector, const char* host, const char* token,
                                  const char* displayName, const char* resourceId, QuiloConnectorOnSuccess onSuccess,
                                  QuiloConnectorOnFailure onFailure, QuiloConnectorOnDisconnected onDisconnected);
    /* Tears the connection down step by step; onDisconnected ends it (at once when no step has to
       wait, else on an engine thread; after 10 s of silence the connection is cut). */
    void QuiloConnectorDisconnect(QuiloConnector* connector);
    /* Ends a connection at once, without onDisconnected, and puts the connector out of use (Idle). */
    void QuiloConnectorDisable(QuiloConnector* connector);

    /* Taken by the next connect. NULL texts are stored empty. */
    void QuiloConnectorSetWebProxyAddressCredentials(QuiloConnector* connector, const char* proxyAddress,
                                                     const char* username, const char* password);
    void QuiloConnectorSetCertificateAuthorityList(QuiloConnector* connector, const char* certificateAuthorityList);

    /* Listeners of the connection's room: stored now, given to each room the connection makes. */
    ZelBool QuiloConnectorRegisterParticipantEventListener(QuiloConnector* connector,
                                                           QuiloConnectorOnParticipantJoined onJoined,
                                                           QuiloConnectorOnParticipantLeft onLeft,
                                                           QuiloConnectorOnDynamicParticipantChanged onDynamicChanged,
                                                           QuiloConnectorOnLoudestParticipantChanged onLoudestChanged);
    ZelBool QuiloConnectorUnregisterParticipantEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterMessageEventListener(QuiloConnector* connector,
                                                       QuiloConnectorOnChatMessageReceived onChatMessageReceived);
    ZelBool QuiloConnectorUnregisterMessageEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterRecorderInCallEventListener(QuiloConnector* connector,
                                                              QuiloConnectorRecorderInCall onRecorderInCall);
    ZelBool QuiloConnectorUnregisterRecorderInCallEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterWebProxyEventListener(
        QuiloConnector* connector, QuiloConnectorOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
    ZelBool QuiloConnectorUnregisterWebProxyEventListener(QuiloConnector* connector);

#ifdef __cplusplus
}
#endif

#endif
