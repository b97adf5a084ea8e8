#ifndef QUILO_QUILOCONNECTOR_H
#define QUILO_QUILOCONNECTOR_H

/* The one object a simple application drives: built over its video window (or none), it connects to
   a conference resource with a token (or as a guest) and reports the outcome through three callbacks.
   Every callback runs on an engine thread, never on the caller's: connection, participant and device
   events on the network thread ("Sockets-0"), frames on the decoder's thread. No engine lock is held
   during a callback, so it may call the connector, but it must not wait for another callback.
   Callbacks receive temporary handles (the connector, devices, participants, frames), valid during
   the call only; copy one (ZelSharedPtrConstructCopy) to keep it and release the copy with
   ZelSharedPtrDestruct. Why a call failed is in the log (see QuiloConnectorRegisterLogEventListener
   and the construct's log file). docs/sdk.md walks through a whole program. */

#include "QuiloChatMessage.h"
#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloFrames.h"
#include "QuiloNetworkInterface.h"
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

    typedef void (*QuiloConnectorOnLog)(QuiloConnector* connector, const QuiloLogRecord* logRecord);
    typedef void (*QuiloConnectorOnLocalCameraAdded)(QuiloConnector* connector, QuiloLocalCamera* localCamera);
    typedef void (*QuiloConnectorOnLocalCameraRemoved)(QuiloConnector* connector, QuiloLocalCamera* localCamera);
    /* localCamera: NULL when none is selected any more. */
    typedef void (*QuiloConnectorOnLocalCameraSelected)(QuiloConnector* connector, QuiloLocalCamera* localCamera);
    typedef void (*QuiloConnectorOnLocalCameraStateUpdated)(QuiloConnector* connector, QuiloLocalCamera* localCamera,
                                                        QuiloDeviceState state);
    typedef void (*QuiloConnectorOnLocalMicrophoneAdded)(QuiloConnector* connector, QuiloLocalMicrophone* localMicrophone);
    typedef void (*QuiloConnectorOnLocalMicrophoneRemoved)(QuiloConnector* connector, QuiloLocalMicrophone* localMicrophone);
    /* localMicrophone: NULL when none is selected any more. */
    typedef void (*QuiloConnectorOnLocalMicrophoneSelected)(QuiloConnector* connector, QuiloLocalMicrophone* localMicrophone);
    typedef void (*QuiloConnectorOnLocalMicrophoneStateUpdated)(QuiloConnector* connector, QuiloLocalMicrophone* localMicrophone,
                                                        QuiloDeviceState state);
    typedef void (*QuiloConnectorOnLocalSpeakerAdded)(QuiloConnector* connector, QuiloLocalSpeaker* localSpeaker);
    typedef void (*QuiloConnectorOnLocalSpeakerRemoved)(QuiloConnector* connector, QuiloLocalSpeaker* localSpeaker);
    /* localSpeaker: NULL when none is selected any more. */
    typedef void (*QuiloConnectorOnLocalSpeakerSelected)(QuiloConnector* connector, QuiloLocalSpeaker* localSpeaker);
    typedef void (*QuiloConnectorOnLocalSpeakerStateUpdated)(QuiloConnector* connector, QuiloLocalSpeaker* localSpeaker,
                                                        QuiloDeviceState state);
    typedef void (*QuiloConnectorOnLocalMonitorAdded)(QuiloConnector* connector, QuiloLocalMonitor* localMonitor);
    typedef void (*QuiloConnectorOnLocalMonitorRemoved)(QuiloConnector* connector, QuiloLocalMonitor* localMonitor);
    /* localMonitor: NULL when none is selected any more. */
    typedef void (*QuiloConnectorOnLocalMonitorSelected)(QuiloConnector* connector, QuiloLocalMonitor* localMonitor);
    typedef void (*QuiloConnectorOnLocalMonitorStateUpdated)(QuiloConnector* connector, QuiloLocalMonitor* localMonitor,
                                                        QuiloDeviceState state);
    typedef void (*QuiloConnectorOnLocalWindowShareAdded)(QuiloConnector* connector, QuiloLocalWindowShare* localWindowShare);
    typedef void (*QuiloConnectorOnLocalWindowShareRemoved)(QuiloConnector* connector, QuiloLocalWindowShare* localWindowShare);
    /* localWindowShare: NULL when none is selected any more. */
    typedef void (*QuiloConnectorOnLocalWindowShareSelected)(QuiloConnector* connector, QuiloLocalWindowShare* localWindowShare);
    typedef void (*QuiloConnectorOnLocalWindowShareStateUpdated)(QuiloConnector* connector, QuiloLocalWindowShare* localWindowShare,
                                                        QuiloDeviceState state);
    typedef void (*QuiloConnectorOnRemoteCameraAdded)(QuiloConnector* connector, QuiloRemoteCamera* remoteCamera,
                                                  QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnRemoteCameraRemoved)(QuiloConnector* connector, QuiloRemoteCamera* remoteCamera,
                                                    QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnRemoteCameraStateUpdated)(QuiloConnector* connector, QuiloRemoteCamera* remoteCamera,
                                                         QuiloParticipant* participant, QuiloDeviceState state);
    typedef void (*QuiloConnectorOnRemoteMicrophoneAdded)(QuiloConnector* connector, QuiloRemoteMicrophone* remoteMicrophone,
                                                  QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnRemoteMicrophoneRemoved)(QuiloConnector* connector, QuiloRemoteMicrophone* remoteMicrophone,
                                                    QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnRemoteMicrophoneStateUpdated)(QuiloConnector* connector, QuiloRemoteMicrophone* remoteMicrophone,
                                                         QuiloParticipant* participant, QuiloDeviceState state);
    typedef void (*QuiloConnectorOnRemoteWindowShareAdded)(QuiloConnector* connector, QuiloRemoteWindowShare* remoteWindowShare,
                                                  QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnRemoteWindowShareRemoved)(QuiloConnector* connector, QuiloRemoteWindowShare* remoteWindowShare,
                                                    QuiloParticipant* participant);
    typedef void (*QuiloConnectorOnRemoteWindowShareStateUpdated)(QuiloConnector* connector, QuiloRemoteWindowShare* remoteWindowShare,
                                                         QuiloParticipant* participant, QuiloDeviceState state);
    typedef void (*QuiloConnectorOnNetworkInterfaceAdded)(QuiloConnector* connector,
                                                          QuiloNetworkInterface* networkInterface);
    typedef void (*QuiloConnectorOnNetworkInterfaceRemoved)(QuiloConnector* connector,
                                                            QuiloNetworkInterface* networkInterface);
    typedef void (*QuiloConnectorOnNetworkInterfaceSelected)(QuiloConnector* connector,
                                                             QuiloNetworkInterface* networkInterface,
                                                             QuiloNetworkInterfaceTransportType transportType);
    typedef void (*QuiloConnectorOnNetworkInterfaceStateUpdated)(QuiloConnector* connector,
                                                                 QuiloNetworkInterface* networkInterface,
                                                                 QuiloNetworkInterfaceState state);
    /* Frames: on the thread that delivers them; the handles are valid during the call only. */
    typedef void (*QuiloConnectorOnLocalCameraFrame)(QuiloConnector* connector, QuiloLocalCamera* localCamera,
                                                     QuiloVideoFrame* videoFrame);
    typedef void (*QuiloConnectorOnLocalMonitorFrame)(QuiloConnector* connector, QuiloLocalMonitor* localMonitor,
                                                      QuiloVideoFrame* videoFrame);
    typedef void (*QuiloConnectorOnLocalWindowShareFrame)(QuiloConnector* connector,
                                                          QuiloLocalWindowShare* localWindowShare,
                                                          QuiloVideoFrame* videoFrame);
    typedef void (*QuiloConnectorOnRemoteCameraFrame)(QuiloConnector* connector, QuiloRemoteCamera* remoteCamera,
                                                      QuiloParticipant* participant, QuiloVideoFrame* videoFrame);
    typedef void (*QuiloConnectorOnRemoteWindowShareFrame)(QuiloConnector* connector,
                                                           QuiloRemoteWindowShare* remoteWindowShare,
                                                           QuiloParticipant* participant,
                                                           QuiloVideoFrame* videoFrame);
    typedef void (*QuiloConnectorOnLocalMicrophoneFrame)(QuiloConnector* connector,
                                                         QuiloLocalMicrophone* localMicrophone,
                                                         QuiloAudioFrame* audioFrame);
    typedef void (*QuiloConnectorOnRemoteMicrophoneFrame)(QuiloConnector* connector,
                                                          QuiloRemoteMicrophone* remoteMicrophone,
                                                          QuiloParticipant* participant, QuiloAudioFrame* audioFrame);
    typedef void (*QuiloConnectorOnAvailableResourcesChanged)(QuiloConnector* connector, uint32_t cpuEncode,
                                                              uint32_t cpuDecode, uint32_t bandwidthSend,
                                                              uint32_t bandwidthReceive);
    typedef void (*QuiloConnectorOnMaxRemoteSourcesChanged)(QuiloConnector* connector, uint32_t maxRemoteSources);

    /* Engine start and stop, counted: call Uninitialize once for each Initialize that answered true,
       after the last connector is released. False: the engine could not start (the log says why). */
    ZelBool QuiloConnectorInitialize(void);
    void QuiloConnectorUninitialize(void);
    /* False, with the options unchanged, when the text is not JSON. */
    ZelBool QuiloConnectorSetExperimentalOptions(const char* options);

    /* Fills the caller's handle; NULL on failure, with nothing to destruct. viewId: the address of the
       native (X11) window id that hosts the view, or NULL for none (then nothing is drawn and no device
       detection starts). viewStyle: Default or Tiles; any other value is refused. remoteParticipants:
       how many remote cameras to show at most. logFileFilter: levels and categories of the log file
       ("warning", "info ZelIce"; NULL or empty: no log file); logFileName: NULL for QuiloClient.log in
       the user's state directory. Holds one engine start for its life. */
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
       connection ends, onDisconnected, each on an engine thread. False (nothing follows): not Ready,
       a NULL callback, or a token without a user; a token whose user id has no tenant ("ann", not
       "ann@t") is refused so too, told only by the log's "Error setting tenant resourceId". False
       after onFailure(MiscError), called inside this call: a login that cannot start, such as a host
       name that does not resolve. The connector dials "wss://host:443/ws-xmpp". resourceId is the room
       as its user knows it: with a token, "_" and the tenant (the domain of the token's user id) are
       appended, so "room1" for "ann@t" joins "room1_t". */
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
    /* The PEM text (not a path) of the authorities the next connect trusts; NULL or empty: the
       system's list. The server's chain and host name are always checked. */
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

    /* ---- devices, views, logging and network, forwarded to the connector's endpoint ---- */

    ZelBool QuiloConnectorSetLocation(QuiloConnector* connector, double latitude, double longitude);
    /* Serves the last log records over HTTP on 127.0.0.1 at port (0: any free one). */
    ZelBool QuiloConnectorEnableDebug(QuiloConnector* connector, uint32_t port, const char* logFilter);
    void QuiloConnectorDisableDebug(QuiloConnector* connector);
    /* NULL selects none. */
    ZelBool QuiloConnectorSelectLocalCamera(QuiloConnector* connector, const QuiloLocalCamera* localCamera);
    ZelBool QuiloConnectorSelectLocalMicrophone(QuiloConnector* connector, const QuiloLocalMicrophone* localMicrophone);
    ZelBool QuiloConnectorSelectLocalSpeaker(QuiloConnector* connector, const QuiloLocalSpeaker* localSpeaker);
    ZelBool QuiloConnectorSelectLocalMonitor(QuiloConnector* connector, const QuiloLocalMonitor* localMonitor);
    ZelBool QuiloConnectorSelectLocalWindowShare(QuiloConnector* connector,
                                                 const QuiloLocalWindowShare* localWindowShare);
    ZelBool QuiloConnectorShowPreview(QuiloConnector* connector, ZelBool preview);
    /* Privacy is kept for later selections; false while nothing of the kind is selected. */
    ZelBool QuiloConnectorSetCameraPrivacy(QuiloConnector* connector, ZelBool privacy);
    ZelBool QuiloConnectorSelectDefaultCamera(QuiloConnector* connector);
    ZelBool QuiloConnectorCycleCamera(QuiloConnector* connector);
    ZelBool QuiloConnectorSetMicrophonePrivacy(QuiloConnector* connector, ZelBool privacy);
    ZelBool QuiloConnectorSelectDefaultMicrophone(QuiloConnector* connector);
    ZelBool QuiloConnectorCycleMicrophone(QuiloConnector* connector);
    ZelBool QuiloConnectorSetSpeakerPrivacy(QuiloConnector* connector, ZelBool privacy);
    ZelBool QuiloConnectorSelectDefaultSpeaker(QuiloConnector* connector);
    ZelBool QuiloConnectorCycleSpeaker(QuiloConnector* connector);
    /* Views: see QuiloEndpoint.h. */
    ZelBool QuiloConnectorAssignViewToCompositeRenderer(QuiloConnector* connector, const void* viewId,
                                                        QuiloConnectorViewStyle viewStyle,
                                                        uint32_t remoteParticipants);
    ZelBool QuiloConnectorAssignViewToLocalCamera(QuiloConnector* connector, const void* viewId,
                                                  const QuiloLocalCamera* localCamera, ZelBool displayCropped,
                                                  ZelBool allowZoom);
    ZelBool QuiloConnectorAssignViewToRemoteCamera(QuiloConnector* connector, const void* viewId,
                                                   const QuiloRemoteCamera* remoteCamera, ZelBool displayCropped,
                                                   ZelBool allowZoom);
    ZelBool QuiloConnectorAssignViewToRemoteWindowShare(QuiloConnector* connector, const void* viewId,
                                                        const QuiloRemoteWindowShare* remoteWindowShare,
                                                        ZelBool displayCropped, ZelBool allowZoom);
    ZelBool QuiloConnectorHideView(QuiloConnector* connector, const void* viewId);
    ZelBool QuiloConnectorShowViewAt(QuiloConnector* connector, const void* viewId, int32_t x, int32_t y,
                                     uint32_t width, uint32_t height);
    ZelBool QuiloConnectorShowViewLabel(QuiloConnector* connector, const void* viewId, ZelBool showLabel);
    ZelBool QuiloConnectorShowAudioMeters(QuiloConnector* connector, const void* viewId, ZelBool showMeters);
    ZelBool QuiloConnectorSetViewBackgroundColor(QuiloConnector* connector, const void* viewId, uint8_t red,
                                                 uint8_t green, uint8_t blue);
    ZelBool QuiloConnectorSetViewAnimationSpeed(QuiloConnector* connector, const void* viewId,
                                                uint32_t speedPercentage);
    ZelBool QuiloConnectorSelectNetworkInterfaceForSignaling(QuiloConnector* connector,
                                                             const QuiloNetworkInterface* networkInterface);
    ZelBool QuiloConnectorSelectDefaultNetworkInterfaceForSignaling(QuiloConnector* connector);
    ZelBool QuiloConnectorSelectNetworkInterfaceForMedia(QuiloConnector* connector,
                                                         const QuiloNetworkInterface* networkInterface);
    ZelBool QuiloConnectorSelectDefaultNetworkInterfaceForMedia(QuiloConnector* connector);
    /* False, with the options unchanged, when the text is not JSON. */
    ZelBool QuiloConnectorSetAdvancedOptions(QuiloConnector* connector, const char* options);
    /* The statistics as JSON, valid until the next call; NULL when there are none. */
    const ZelString* QuiloConnectorGetStatsJson(QuiloConnector* connector);
    const ZelString* QuiloConnectorGetVersion(QuiloConnector* connector);
    /* Background pauses rendering; any other value is refused. */
    ZelBool QuiloConnectorSetMode(QuiloConnector* connector, QuiloConnectorMode mode);
    /* Any value but High, Medium and Low is refused; a profile the connector cannot name reads as Medium. */
    ZelBool QuiloConnectorSetCpuTradeOffProfile(QuiloConnector* connector, QuiloConnectorTradeOffProfile profile);
    QuiloConnectorTradeOffProfile QuiloConnectorGetCpuTradeOffProfile(QuiloConnector* connector);

    /* Listeners of the endpoint: registering first reports what is known already, on the calling
       thread. Each Unregister clears the connector's callbacks. */
    ZelBool QuiloConnectorRegisterLogEventListener(QuiloConnector* connector, QuiloConnectorOnLog onLog,
                                                   const char* filter);
    ZelBool QuiloConnectorUnregisterLogEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterLocalCameraEventListener(QuiloConnector* connector,
                                                        QuiloConnectorOnLocalCameraAdded onAdded,
                                                        QuiloConnectorOnLocalCameraRemoved onRemoved,
                                                        QuiloConnectorOnLocalCameraSelected onSelected,
                                                        QuiloConnectorOnLocalCameraStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterLocalCameraEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterLocalMicrophoneEventListener(QuiloConnector* connector,
                                                        QuiloConnectorOnLocalMicrophoneAdded onAdded,
                                                        QuiloConnectorOnLocalMicrophoneRemoved onRemoved,
                                                        QuiloConnectorOnLocalMicrophoneSelected onSelected,
                                                        QuiloConnectorOnLocalMicrophoneStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterLocalMicrophoneEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterLocalSpeakerEventListener(QuiloConnector* connector,
                                                        QuiloConnectorOnLocalSpeakerAdded onAdded,
                                                        QuiloConnectorOnLocalSpeakerRemoved onRemoved,
                                                        QuiloConnectorOnLocalSpeakerSelected onSelected,
                                                        QuiloConnectorOnLocalSpeakerStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterLocalSpeakerEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterLocalMonitorEventListener(QuiloConnector* connector,
                                                        QuiloConnectorOnLocalMonitorAdded onAdded,
                                                        QuiloConnectorOnLocalMonitorRemoved onRemoved,
                                                        QuiloConnectorOnLocalMonitorSelected onSelected,
                                                        QuiloConnectorOnLocalMonitorStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterLocalMonitorEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterLocalWindowShareEventListener(QuiloConnector* connector,
                                                        QuiloConnectorOnLocalWindowShareAdded onAdded,
                                                        QuiloConnectorOnLocalWindowShareRemoved onRemoved,
                                                        QuiloConnectorOnLocalWindowShareSelected onSelected,
                                                        QuiloConnectorOnLocalWindowShareStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterLocalWindowShareEventListener(QuiloConnector* connector);
    /* Remote cameras as they come and go, on the network thread; the camera and participant handles
       are lent for the call. */
    ZelBool QuiloConnectorRegisterRemoteCameraEventListener(QuiloConnector* connector,
                                                         QuiloConnectorOnRemoteCameraAdded onAdded,
                                                         QuiloConnectorOnRemoteCameraRemoved onRemoved,
                                                         QuiloConnectorOnRemoteCameraStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterRemoteCameraEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterRemoteMicrophoneEventListener(QuiloConnector* connector,
                                                         QuiloConnectorOnRemoteMicrophoneAdded onAdded,
                                                         QuiloConnectorOnRemoteMicrophoneRemoved onRemoved,
                                                         QuiloConnectorOnRemoteMicrophoneStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterRemoteMicrophoneEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterRemoteWindowShareEventListener(QuiloConnector* connector,
                                                         QuiloConnectorOnRemoteWindowShareAdded onAdded,
                                                         QuiloConnectorOnRemoteWindowShareRemoved onRemoved,
                                                         QuiloConnectorOnRemoteWindowShareStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterRemoteWindowShareEventListener(QuiloConnector* connector);
    ZelBool QuiloConnectorRegisterNetworkInterfaceEventListener(
        QuiloConnector* connector, QuiloConnectorOnNetworkInterfaceAdded onAdded,
        QuiloConnectorOnNetworkInterfaceRemoved onRemoved, QuiloConnectorOnNetworkInterfaceSelected onSelected,
        QuiloConnectorOnNetworkInterfaceStateUpdated onStateUpdated);
    ZelBool QuiloConnectorUnregisterNetworkInterfaceEventListener(QuiloConnector* connector);

    /* Frame listeners: one callback per kind, for every device of the kind registered. A video
       listener asks for pictures up to width x height, at most one every frameInterval nanoseconds;
       its callback runs on the decoder's (or capturer's) thread with a lent frame (QuiloFrames.h:
       I420, planes padded to their pitch). False: the listener was not set (the log says why). */
    ZelBool QuiloConnectorRegisterLocalCameraFrameListener(QuiloConnector* connector, QuiloConnectorOnLocalCameraFrame onFrame,
                                                       const QuiloLocalCamera* localCamera, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
    ZelBool QuiloConnectorUnregisterLocalCameraFrameListener(QuiloConnector* connector, const QuiloLocalCamera* localCamera);
    ZelBool QuiloConnectorRegisterLocalMonitorFrameListener(QuiloConnector* connector, QuiloConnectorOnLocalMonitorFrame onFrame,
                                                       const QuiloLocalMonitor* localMonitor, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
    ZelBool QuiloConnectorUnregisterLocalMonitorFrameListener(QuiloConnector* connector, const QuiloLocalMonitor* localMonitor);
    ZelBool QuiloConnectorRegisterLocalWindowShareFrameListener(QuiloConnector* connector, QuiloConnectorOnLocalWindowShareFrame onFrame,
                                                       const QuiloLocalWindowShare* localWindowShare, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
    ZelBool QuiloConnectorUnregisterLocalWindowShareFrameListener(QuiloConnector* connector, const QuiloLocalWindowShare* localWindowShare);
    ZelBool QuiloConnectorRegisterRemoteCameraFrameListener(QuiloConnector* connector, QuiloConnectorOnRemoteCameraFrame onFrame,
                                                       const QuiloRemoteCamera* remoteCamera, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
    ZelBool QuiloConnectorUnregisterRemoteCameraFrameListener(QuiloConnector* connector, const QuiloRemoteCamera* remoteCamera);
    ZelBool QuiloConnectorRegisterRemoteWindowShareFrameListener(QuiloConnector* connector, QuiloConnectorOnRemoteWindowShareFrame onFrame,
                                                       const QuiloRemoteWindowShare* remoteWindowShare, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
    ZelBool QuiloConnectorUnregisterRemoteWindowShareFrameListener(QuiloConnector* connector, const QuiloRemoteWindowShare* remoteWindowShare);
    ZelBool QuiloConnectorRegisterLocalMicrophoneFrameListener(QuiloConnector* connector, QuiloConnectorOnLocalMicrophoneFrame onFrame,
                                                       const QuiloLocalMicrophone* localMicrophone);
    ZelBool QuiloConnectorUnregisterLocalMicrophoneFrameListener(QuiloConnector* connector, const QuiloLocalMicrophone* localMicrophone);
    ZelBool QuiloConnectorRegisterRemoteMicrophoneFrameListener(QuiloConnector* connector, QuiloConnectorOnRemoteMicrophoneFrame onFrame,
                                                       const QuiloRemoteMicrophone* remoteMicrophone);
    ZelBool QuiloConnectorUnregisterRemoteMicrophoneFrameListener(QuiloConnector* connector, const QuiloRemoteMicrophone* remoteMicrophone);

    /* Only while connected: false otherwise, with the callbacks kept (they are not registered for
       the current connection). */
    ZelBool QuiloConnectorRegisterResourceManagerEventListener(
        QuiloConnector* connector, QuiloConnectorOnAvailableResourcesChanged onAvailableResourcesChanged,
        QuiloConnectorOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged);
    ZelBool QuiloConnectorUnregisterResourceManagerEventListener(QuiloConnector* connector);
    /* Only while connected. */
    ZelBool QuiloConnectorSendChatMessage(QuiloConnector* connector, const char* message);

#ifdef __cplusplus
}
#endif

#endif
