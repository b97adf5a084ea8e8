#ifndef API_QUILOCONNECTOR_H
#define API_QUILOCONNECTOR_H

#include "api/include/quilo/QuiloConnector.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/include/quilo/QuiloUser.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <atomic>

/* Lends a picture to the endpoint's renderers for views that show nobody yet. */
ZelBool QuiloEndpointSetPlaceholderFrame(QuiloEndpoint* endpoint, const ZelVideoFrame* frame);

/* What the connector calls of its user and room. The engine's own functions unless a test installs
   a table of its own (QuiloConnectorSetOperations_), so that every answer of the road can be played. */
typedef struct QuiloConnectorOperations_
{
    QuiloUser* (*UserConstruct)(QuiloUser* user, QuiloEndpoint* endpoint, ZelAllocator* allocator);
    void (*UserDestruct)(QuiloUser* user);
    void (*UserSetUserData)(QuiloUser* user, void* userData);
    void* (*UserGetUserData)(QuiloUser* user);
    void (*UserSetDisplayName)(QuiloUser* user, const char* displayName);
    ZelBool (*UserSetCA)(QuiloUser* user, const char* ca, const char* caFilePath, const char* caDir);
    void (*UserSetWebProxyAddressCredentials)(QuiloUser* user, const char* address, const char* username,
                                              const char* password);
    ZelBool (*UserLoginWithTenantToken)(QuiloUser* user, const char* token, const char* host, uint32_t port,
                                        const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                        QuiloUserOnLoggedOut onLoggedOut,
                                        QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                        QuiloUserOnTokenReceived onTokenReceived,
                                        QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
    ZelBool (*UserLoginAsGuest)(QuiloUser* user, const char* displayName, const char* host, uint32_t port,
                                const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                QuiloUserOnLoggedOut onLoggedOut,
                                QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                QuiloUserOnTokenReceived onTokenReceived,
                                QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
    ZelBool (*UserLogout)(QuiloUser* user);
    void (*UserTerminateClientUser)(QuiloUser* user);
    ZelBool (*UserCreateRoomWithId)(QuiloUser* user, const char* id, const char* createToken,
                                    QuiloUserOnRoomCreated onRoomCreated);
    QuiloRoom* (*RoomConstructCopy)(QuiloRoom* room, const QuiloRoom* source);
    void (*RoomDestruct)(QuiloRoom* room);
    void (*RoomSetUserData)(QuiloRoom* room, void* userData);
    void* (*RoomGetUserData)(const QuiloRoom* room);
    ZelBool (*RoomRegisterParticipantEventListener)(QuiloRoom* room, QuiloRoomOnParticipantJoined onJoined,
                                                    QuiloRoomOnParticipantLeft onLeft,
                                                    QuiloRoomOnDynamicParticipantChanged onDynamicChanged,
                                                    QuiloRoomOnLoudestParticipantChanged onLoudestChanged);
    ZelBool (*RoomUnregisterParticipantEventListener)(QuiloRoom* room);
    ZelBool (*RoomRegisterMessageEventListener)(QuiloRoom* room, QuiloRoomOnMessageReceived onMessageReceived,
                                                QuiloRoomOnMessageAcknowledged onMessageAcknowledged,
                                                QuiloRoomOnMessageRead onMessageRead,
                                                QuiloRoomOnMessageTypingIndication onMessageTypingIndication);
    ZelBool (*RoomUnregisterMessageEventListener)(QuiloRoom* room);
    ZelBool (*RoomRegisterRecorderInCallEventListener)(QuiloRoom* room, QuiloRoomRecorderInCall recorderInCall);
    ZelBool (*RoomUnregisterRecorderInCallEventListener)(QuiloRoom* room);
    ZelBool (*RoomUnregisterResourceManagerEventListener)(QuiloRoom* room);
    void (*RoomSetMediaFailedCallback)(QuiloRoom* room, QuiloRoomOnMediaFailed onMediaFailed);
    ZelBool (*RoomEnter)(QuiloRoom* room, QuiloRoomOnEntered onEntered, QuiloRoomOnExited onExited);
    ZelBool (*RoomAcquireMediaRoute)(QuiloRoom* room, QuiloRoomOnMediaRouteAcquired onMediaRouteAcquired);
    ZelBool (*RoomEnableMedia)(QuiloRoom* room, QuiloRoomOnMediaEnabled onMediaEnabled,
                               QuiloRoomOnMediaFailed onMediaFailed, QuiloRoomOnMediaDisabled onMediaDisabled);
    ZelBool (*RoomDisableMedia)(QuiloRoom* room);
    ZelBool (*RoomLeave)(QuiloRoom* room);
    void (*RoomTerminate)(QuiloRoom* room);
} QuiloConnectorOperations_;

/* Process-wide; NULL puts back the engine's own. Set it while no connector is connecting. */
void QuiloConnectorSetOperations_(const QuiloConnectorOperations_* operations);
const QuiloConnectorOperations_* QuiloConnectorGetEngineOperations_(void);
/* The table in use. */
const QuiloConnectorOperations_* QuiloConnectorGetOperations_(void);

/* The connector behind an event source's user data (its weak self), held while the event runs; impl
   is NULL when the connector is gone. A connector released inside the event goes on a thread of
   its own, counted so that the engine's stop can wait for it. */
struct QuiloConnectorImpl;
struct QuiloConnectorLocked_
{
    QuiloConnector handle{};
    QuiloConnectorImpl* impl = NULL;
    explicit QuiloConnectorLocked_(const void* weakSelf);
    ~QuiloConnectorLocked_();
    QuiloConnectorLocked_(const QuiloConnectorLocked_&) = delete;
    QuiloConnectorLocked_& operator=(const QuiloConnectorLocked_&) = delete;
};

typedef struct QuiloConnectorImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    std::atomic<void*> userData;
    std::atomic<int32_t> state; /* a QuiloConnectorState; read without the lock */
    uint8_t busy;
    int32_t pendingDisconnectReason; /* 0 when none */
    ZelMutex lock;
    ZelTimer timer;
    QuiloEndpoint endpoint;
    std::atomic<void*> onLog;
    /* Local camera, microphone, speaker, monitor and window share; each added, removed, selected and
       state-updated. Filled by the device listener registrations. */
    std::atomic<void*> localDeviceCallbacks[20];
    std::atomic<QuiloConnectorRecorderInCall> onRecorderInCall;
    ZelString host;
    uint32_t port; /* always 0: the login's default */
    ZelString resourceId;
    std::atomic<QuiloConnectorOnSuccess> onSuccess;
    std::atomic<QuiloConnectorOnFailure> onFailure;
    std::atomic<QuiloConnectorOnDisconnected> onDisconnected;
    std::atomic<QuiloConnectorOnParticipantJoined> onParticipantJoined;
    std::atomic<QuiloConnectorOnParticipantLeft> onParticipantLeft;
    std::atomic<QuiloConnectorOnDynamicParticipantChanged> onDynamicParticipantChanged;
    std::atomic<QuiloConnectorOnLoudestParticipantChanged> onLoudestParticipantChanged;
    std::atomic<QuiloConnectorOnChatMessageReceived> onChatMessageReceived;
    /* Remote camera, microphone and window share; each added, removed and state-updated. */
    std::atomic<void*> remoteDeviceCallbacks[9];
    std::atomic<void*> onAvailableResourcesChanged;
    std::atomic<void*> onMaxRemoteSourcesChanged;
    std::atomic<QuiloConnectorOnWebProxyCredentialsRequest> onWebProxyCredentialsRequest;
    /* Local camera, local microphone, local monitor, local window share, remote camera, remote
       microphone, remote window share. */
    std::atomic<void*> frameCallbacks[7];
    std::atomic<void*> networkInterfaceCallbacks[4];
    QuiloUser user; /* empty in Idle and Ready */
    QuiloRoom room; /* valid from ConnectingToResource to Connected */
    ZelVideoFrame placeholderFrame;
    ZelString webProxyAddress;
    ZelString webProxyUsername;
    ZelString webProxyPassword;
    ZelString certificateAuthorityList;
    ZelTime watchdogDelay; /* 10 s unless a test shortens it */
    uint8_t failedWithinConnect; /* the login failed before QuiloConnectorConnect returned */
    uint8_t walking;             /* a disconnect walk is under way; under the lock */
    /* QuiloConnectorConnect is logging in, outside the lock, on connectingThread; under the lock. */
    uint8_t connecting;
    ZelThreadId connectingThread;
} QuiloConnectorImpl;

/* Module entry of the engine's start-up table: the "QuiloConnector" log category. */
ZelBool QuiloConnectorModuleInitialize_(void);
void QuiloConnectorModuleUninitialize_(void);
int QuiloConnectorGetLogCategory(void);

QuiloConnectorImpl* QuiloConnectorImplConstructAfterSharedPtr(QuiloConnectorImpl* impl, QuiloConnector* connector,
                                                              const void* viewId, QuiloConnectorViewStyle viewStyle,
                                                              uint32_t remoteParticipants, const char* logFileFilter,
                                                              const char* logFileName, void* userData,
                                                              ZelAllocator* allocator);
void QuiloConnectorImplDestruct(QuiloConnectorImpl* impl);
ZelSharedPtr* ZelSharedPtr_QuiloConnectorImplConstruct(ZelSharedPtr* handle, QuiloConnectorImpl* record,
                                                      ZelSharedPtrDeleter deleter, ZelAllocator* allocator);

/* The room id of the connection: resourceId, and for a token "_" and the domain of its user id. */
ZelBool QuiloConnectorSetTenantResourceId(QuiloConnectorImpl* impl, const char* token, const char* resourceId);
/* Starts or continues the teardown; the first reason of a walk is the one reported. */
void QuiloConnectorDisconnect_(QuiloConnector* connector, QuiloConnectorDisconnectReason reason);
/* Tears a connection down at once without callbacks; false when there was none or one is under way. */
ZelBool QuiloConnectorTerminate(QuiloConnectorImpl* impl);
void QuiloConnectorTimerCallback_(ZelTimer* timer, void* data);
void FromRoomRecordingStateChange(QuiloRoom* room, ZelBool recorderInCall);

/* Waits until no event holds a connector and those released inside a callback are gone. */
void QuiloConnectorAwaitReleases_(void);

/* Tests only: the watchdog's delay (10 s). */
void QuiloConnectorSetWatchdogDelay_(QuiloConnector* connector, ZelTime delay);

#endif
