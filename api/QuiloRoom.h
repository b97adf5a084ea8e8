#ifndef API_QUILOROOM_H
#define API_QUILOROOM_H

#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/statistics/QuiloStatsTypes.h"
#include "api/include/quilo/QuiloUser.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "Zel/Ice/ZelConnection.h"
#include "Zel/Ice/ZelNetworkConnectionStats.h"
#include "Zel/Os/ZelTimer.h"
#include "model/room/ZelMediaRoute.h"
#include "transport/ZelNetworkInterface.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

#include <atomic>

/* The room's "Client Statistics" window (render/ZelClientStatisticsDialog.h). */
typedef struct ZelClientStatisticsDialog ZelClientStatisticsDialog;


/* Each reference's own block: never read or written, only owned. */
#define QUILO_ROOM_TRACKING_BLOCK_SIZE 17u

typedef ZelHashMap<ZelString, QuiloParticipant> ZelHashMap_QuiloParticipant;

/* Remote video sources a room shows until the application, its renderer or the resource manager
   asks for fewer. */
constexpr uint32_t kQuiloRoomMaxVideoSources_ = 16;

typedef struct QuiloRoomImpl
{
    uint8_t constructed; /* destruction does nothing while false */
    QuiloRoomWeakRef self;
    QuiloUser user;
    ZelWeakPtr endpoint;
    ZelAllocator* allocator;
    std::atomic<void*> userData;
    /* Room callbacks, stored by Enter and AcceptIncoming and the media operations. */
    std::atomic<QuiloRoomOnEntered> onEntered;
    std::atomic<QuiloRoomOnExited> onExited;
    std::atomic<QuiloRoomOnMediaRouteAcquired> onMediaRouteAcquired;
    std::atomic<QuiloRoomOnMediaEnabled> onMediaEnabled;
    std::atomic<QuiloRoomOnMediaFailed> onMediaFailed;
    std::atomic<QuiloRoomOnMediaDisabled> onMediaDisabled;
    /* Participant listener; its slots change only with the guard disabled. */
    ZelCallbackGuard participantGuard;
    QuiloRoomOnParticipantJoined onJoined;
    QuiloRoomOnParticipantLeft onLeft;
    QuiloRoomOnDynamicParticipantChanged onDynamicChanged;
    QuiloRoomOnLoudestParticipantChanged onLoudestChanged;
    /* Result slots: the callback of the last request of each kind, read by its result. */
    std::atomic<QuiloRoomOnGetRoomPropertiesResult> onGetRoomPropertiesResult;
    std::atomic<QuiloRoomOnSetRoomPropertiesResult> onSetRoomPropertiesResult;
    std::atomic<QuiloRoomOnGetHistoryResults> onGetHistoryResults;
    std::atomic<QuiloRoomOnMessageSearchResults> onMessageSearchResults;
    std::atomic<QuiloRoomOnSetFavoriteResult> onSetFavoriteResult;
    std::atomic<QuiloRoomOnDeleteResult> onDeleteResult;
    ZelCallbackGuard roomPropertiesGuard;
    QuiloRoomOnRoomPropertiesChanged onRoomPropertiesChanged;
    ZelCallbackGuard subjectGuard;
    QuiloRoomOnSetSubject onSetSubject;
    ZelCallbackGuard messageGuard;
    QuiloRoomOnMessageReceived onMessageReceived;
    QuiloRoomOnMessageAcknowledged onMessageAcknowledged;
    QuiloRoomOnMessageRead onMessageRead;
    QuiloRoomOnMessageTypingIndication onMessageTypingIndication;
    ZelCallbackGuard resourceManagerGuard;
    QuiloRoomOnAvailableResourcesChanged onAvailableResourcesChanged;
    QuiloRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged;
    std::atomic<QuiloRoomRecorderInCall> recorderInCall;
    ZelString requestId; /* how the user matches the client layer's room-created report */
    ZelString id;        /* cached; filled from the client room under the state lock */
    ZelRoom clientRoom;
    ZelMutex participantsLock; /* the participant map; taken after the state lock */
    ZelMutex stateLock;        /* the state and the device lists */
    ZelHashMap_QuiloParticipant participants;
    std::atomic<int32_t> state; /* a QuiloRoomState */
    QuiloRoomType type;
    ZelVector<ZelString> userIds;
    uint32_t maxAudioSources;
    uint32_t rendererMaxVideoSources;
    uint32_t maxRemoteSources;
    uint32_t appliedMaxVideoSources;
    uint32_t staticSourceCount;
    ZelMutex staticCountLock;
    int32_t recorderCount;
    ZelWeakPtr dynamicRenderer;
    ZelSharedPtr remoteRenderer;
    ZelSharedPtr remoteSpeaker;
    ZelVector<ZelSharedPtr> cameras;
    ZelVector<ZelSharedPtr> microphones;
    ZelVector<ZelSharedPtr> speakers;
    ZelVector<ZelSharedPtr> renderers;
    ZelVector<ZelSharedPtr> windowShares;
    ZelVector<ZelSharedPtr> monitors;
    ZelVector<ZelSharedPtr> selectedParticipants;
    ZelVector<ZelSharedPtr> previousDynamicParticipants;
    ZelVector<ZelSharedPtr> dynamicCameras;
    ZelVector<QuiloParticipantGenerationStats> generationStats;
    ZelMutex dynamicSelectionLock;
    /* The latest media route and what the room built from it; each lasts until the next route
       replaces it. Under routeLock. */
    ZelMutex routeLock;
    ZelMediaRoute mediaRoute;
    ZelTransport* webProxyTransport;
    ZelTransport* proxyTransport;
    ZelVector<ZelConnection> connections;
    ZelVector<ZelString> turnServers;
    ZelTimer statisticsTimer; /* runs while media is enabled */
    ZelClientStatisticsDialog* statisticsDialog; /* NULL when the system gives none */
} QuiloRoomImpl;

/* A public room locked from the client room's user data; impl is NULL when the room is gone. */
struct QuiloRoomLocked_
{
    QuiloRoom handle;
    QuiloRoomImpl* impl = NULL;
    explicit QuiloRoomLocked_(const ZelRoom* clientRoom)
    {
        const QuiloRoomWeakRef* weak =
            clientRoom != NULL ? static_cast<const QuiloRoomWeakRef*>(ZelRoomGetUserData(clientRoom)) : NULL;
        if (weak != NULL && QuiloRoomConstructFromWeak(&handle, weak) != NULL)
            impl = handle.implementation;
    }
    ~QuiloRoomLocked_()
    {
        if (impl != NULL)
            QuiloRoomDestruct(&handle);
    }
    QuiloRoomLocked_(const QuiloRoomLocked_&) = delete;
    QuiloRoomLocked_& operator=(const QuiloRoomLocked_&) = delete;
};

/* Handle pattern. A failed construct leaves the implementation to the caller. */
QuiloRoom* QuiloRoomConstructFromImpl_(QuiloRoom* room, QuiloRoomImpl* impl, ZelAllocator* allocator);
QuiloRoom* QuiloRoomConstructWithDeleter_(QuiloRoom* room, QuiloRoomImpl* impl, ZelSharedPtrDeleter deleter,
                                          ZelAllocator* allocator);
void QuiloRoomImplDelete_(void* impl, ZelAllocator* allocator);
/* Locks a room kept as a plain weak pointer; NULL, with an empty handle, once it is gone. */
QuiloRoom* QuiloRoomConstructFromWeakPtr_(QuiloRoom* room, const ZelWeakPtr* weak);
void QuiloRoomImplDestruct(QuiloRoomImpl* impl);

/* Constructors the user calls; requestId may be NULL for none. */
QuiloRoom* QuiloRoomConstructFromId(QuiloRoom* room, QuiloUser* user, const char* roomId, const ZelString* requestId,
                                    ZelAllocator* allocator);
QuiloRoom* QuiloRoomConstructExisting(QuiloRoom* room, QuiloUser* user, const char* roomId,
                                      const ZelString* requestId, ZelAllocator* allocator);
QuiloRoom* QuiloRoomConstructTopic(QuiloRoom* room, QuiloUser* user, const char* name, const char* description,
                                   const ZelString* requestId, ZelAllocator* allocator);
QuiloRoom* QuiloRoomConstructConversation(QuiloRoom* room, QuiloUser* user, const ZelVector<ZelString>* userIds,
                                          const ZelString* requestId, ZelAllocator* allocator);
QuiloRoom* QuiloRoomConstructFromInvite(QuiloRoom* room, const ZelRoom* clientRoom, QuiloUser* user,
                                        ZelAllocator* allocator);
QuiloRoomImpl* QuiloRoomImplConstructFromIdAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                                          const char* roomId, const ZelString* requestId,
                                                          ZelAllocator* allocator);
QuiloRoomImpl* QuiloRoomImplConstructExistingAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                                            const char* roomId, const ZelString* requestId,
                                                            ZelAllocator* allocator);
QuiloRoomImpl* QuiloRoomImplConstructTopicAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                                         const char* name, const char* description,
                                                         const ZelString* requestId, ZelAllocator* allocator);
QuiloRoomImpl* QuiloRoomImplConstructConversationAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room,
                                                                QuiloUser* user, const ZelVector<ZelString>* userIds,
                                                                const ZelString* requestId, ZelAllocator* allocator);
/* Ends every construction; on failure unwinds what it built and returns NULL. */
QuiloRoomImpl* QuiloRoomImplConstructCommon_(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                             const ZelRoom* clientRoom, ZelAllocator* allocator);

void QuiloRoomTerminate_(QuiloRoomImpl* impl);
/* The user installs the room handlers of participants, sources and messages on its own table when it
   is constructed; every room finds itself through the client room's user data. */
void QuiloRoomInstallSlots_(ZelClientUserCallbacks* callbacks);

/* The media part of the record: built at the end of the common construction, undone first. */
ZelBool QuiloRoomMediaConstruct_(QuiloRoomImpl* impl, ZelTimerManager* timers);
void QuiloRoomMediaDestruct_(QuiloRoomImpl* impl);
/* The room's "Client Statistics" window over its client room; NULL where the system gives none. */
ZelClientStatisticsDialog* QuiloRoomStatisticsDialogCreate_(QuiloRoomImpl* impl);
/* What the user reads while it builds the room's media connections. */
ZelTransport* QuiloRoomGetProxyTransport_(const QuiloRoom* room);
ZelTransport* QuiloRoomGetWebProxyTransport_(const QuiloRoom* room);
/* A copy of the TURN URIs of the latest route. */
/* Read by the user while it builds the room's connections, in the handler that built the list. */
const ZelVector<ZelString>* QuiloRoomGetTurnServers_(const QuiloRoom* room);
/* The web-proxy, proxy and TURN transports of a route; keys a route lacks leave their transport. */
void QuiloRoomBuildMediaRouteTransports_(QuiloRoomImpl* impl, QuiloEndpoint* endpoint, const ZelMediaRoute* route);
void QuiloRoomSetMediaFailedCallback_(QuiloRoom* room, QuiloRoomOnMediaFailed onMediaFailed);
/* Green room and MediaDisabled from the states before media is up; onMediaFailed in every state. */
void QuiloRoomMediaFailed_(QuiloRoom* room, QuiloRoomMediaFailReason reason);
/* Attaches (or detaches) every local device of the room to (from) the remote renderer and speaker. */
void QuiloRoomAttachLocalDevices_(QuiloRoom* room, ZelBool attach);
void QuiloRoomAttachLocalDevicesOf_(QuiloRoomImpl* impl, ZelBool attach);
/* The smaller of the remote-source and renderer limits, passed on when it changed. */
ZelBool QuiloRoomApplyMaxVideoSources_(QuiloRoom* room);
/* The bound dynamic renderer; false, with renderer empty, without one. */
bool QuiloRoomLockDynamicRenderer_(QuiloRoomImpl* impl, QuiloLocalRenderer* renderer);
/* Every 10 s while media is enabled: the statistics task on the endpoint's worker. */
void QuiloRoomStatisticsTimerCallback_(ZelTimer* timer, void* data);
void QuiloRoomStatisticsAsyncRun(ZelProperties* arguments);

/* The user builds the room's two media connections over the route's transports. */
ZelBool QuiloUserCreateRoomMediaConnections(QuiloUser* user, const ZelVector_QuiloNetworkInterface* networkInterfaces,
                                            QuiloRoom* room, ZelVector<ZelConnection>* connections);
/* A connection's media list from a codec preference (QuiloVideoCodec or QuiloAudioCodec handles), each
   codec's plug-ins registered in the client user's codec table under its name; video ends with
   "ulpfec", an audio codec with redundancy is offered only inside its wrapper. */
void QuiloUserAddVideoMedia_(ZelClientUser* clientUser, const ZelVector<ZelSharedPtr>* codecs,
                             ZelVector<ZelSharedPtr>* media, ZelAllocator* allocator);
void QuiloUserAddAudioMedia_(ZelClientUser* clientUser, const ZelVector<ZelSharedPtr>* codecs,
                             ZelVector<ZelSharedPtr>* media, ZelAllocator* allocator);

/* The interface types media connections prefer, best first: wired, Wi-Fi, WWAN. */
typedef struct ZelVector_ZelNetworkInterfaceType
{
    ZelAllocator* allocator;
    ZelNetworkInterfaceType* begin;
    ZelNetworkInterfaceType* end;
    ZelNetworkInterfaceType* capacityEnd;
} ZelVector_ZelNetworkInterfaceType;
ZelVector_ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeConstructN(ZelVector_ZelNetworkInterfaceType* vector, size_t count, const ZelNetworkInterfaceType* value, ZelAllocator* allocator);
ZelVector_ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeConstructRange(ZelVector_ZelNetworkInterfaceType* vector, const ZelNetworkInterfaceType* first, const ZelNetworkInterfaceType* last, ZelAllocator* allocator);
ZelVector_ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeConstructCopy(ZelVector_ZelNetworkInterfaceType* vector, const ZelVector_ZelNetworkInterfaceType* source);
void ZelVector_ZelNetworkInterfaceTypeDestruct(ZelVector_ZelNetworkInterfaceType* vector);
ZelVector_ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeAssign(ZelVector_ZelNetworkInterfaceType* vector, const ZelVector_ZelNetworkInterfaceType* source);
ZelBool ZelVector_ZelNetworkInterfaceTypeSwap(ZelVector_ZelNetworkInterfaceType* a, ZelVector_ZelNetworkInterfaceType* b);
ZelBool ZelVector_ZelNetworkInterfaceTypeReserve(ZelVector_ZelNetworkInterfaceType* vector, size_t count);
ZelBool ZelVector_ZelNetworkInterfaceTypePushBack(ZelVector_ZelNetworkInterfaceType* vector, const ZelNetworkInterfaceType* value);
ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeInsert(ZelVector_ZelNetworkInterfaceType* vector, ZelNetworkInterfaceType* position, const ZelNetworkInterfaceType* value);
ZelBool ZelVector_ZelNetworkInterfaceTypeInsertN(ZelVector_ZelNetworkInterfaceType* vector, ZelNetworkInterfaceType* position, size_t count, const ZelNetworkInterfaceType* value);
ZelBool ZelVector_ZelNetworkInterfaceTypeInsertRange(ZelVector_ZelNetworkInterfaceType* vector, ZelNetworkInterfaceType* position, const ZelNetworkInterfaceType* first, const ZelNetworkInterfaceType* last);
ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeErase(ZelVector_ZelNetworkInterfaceType* vector, ZelNetworkInterfaceType* position);
ZelNetworkInterfaceType* ZelVector_ZelNetworkInterfaceTypeEraseRange(ZelVector_ZelNetworkInterfaceType* vector, ZelNetworkInterfaceType* first, ZelNetworkInterfaceType* last);
void ZelVector_ZelNetworkInterfaceTypeClear(ZelVector_ZelNetworkInterfaceType* vector);
ZelBool ZelVector_ZelNetworkInterfaceTypeResize(ZelVector_ZelNetworkInterfaceType* vector, size_t count, const ZelNetworkInterfaceType* value);
ZelBool ZelVector_ZelNetworkInterfaceTypeEmpty(const ZelVector_ZelNetworkInterfaceType* vector);

/* The room's video sink is the remote renderer (api/include/quilo/QuiloRemoteRenderer.h); the local
   screens' sending to it belongs to the device objects. */
ZelBool QuiloLocalMonitorAddToRemoteRenderer(QuiloLocalMonitor* monitor, QuiloRemoteRenderer* renderer);
ZelBool QuiloLocalWindowShareAddToRemoteRenderer(QuiloLocalWindowShare* share, QuiloRemoteRenderer* renderer);

/* For the user, the participants and the connector. */
ZelBool QuiloRoomSetState_(QuiloRoom* room, QuiloRoomState state);
QuiloRoomState QuiloRoomGetState_(const QuiloRoom* room);
ZelBool QuiloRoomSetType_(QuiloRoom* room, QuiloRoomType type);
ZelBool QuiloRoomSetUserIds_(QuiloRoom* room, const ZelVector<ZelString>* userIds);
const ZelString* QuiloRoomGetRequestId_(const QuiloRoom* room);
const ZelRoom* QuiloRoomGetClientRoom_(const QuiloRoom* room);
const ZelWeakPtr* QuiloRoomGetEndpointWeakRef_(const QuiloRoom* room);
const ZelWeakPtr* QuiloRoomGetUserWeakRef_(const QuiloRoom* room);

/* Owned by the user and the media parts of the room. */
/* Replaces the entry of that id in the user's room map. */
void QuiloUserAddRoom_(QuiloUser* user, QuiloRoom* room, const ZelString* roomId);
/* Removes the entry of that id only while it refers to this very room. */
void QuiloUserRemoveRoom_(QuiloUser* user, const QuiloRoomImpl* room, const ZelString* roomId);
/* Detaches the local devices and ends the room's remote renderer and speaker, after media went. */
void QuiloRoomMediaTeardown_(QuiloRoom* room);
/* Disables and releases the remote renderer and speaker of a room whose media is enabled. */
void QuiloRoomReleaseRemoteMedia_(QuiloRoomImpl* impl);
ZelBool ZelRoomRejectIncoming(const ZelRoom* room);

/* Client user slots 27 to 30. */
void QuiloRoomOnMediaReflectorAcquiredCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                               const ZelConferenceInfo* reflector, void* userData);
void QuiloRoomOnMediaEnabledCallback(ZelClientUser* user, const ZelRoom* clientRoom, void* userData);
void QuiloRoomOnMediaFailedCallback(ZelClientUser* user, const ZelRoom* clientRoom, int32_t reason, void* userData);
void QuiloRoomOnMediaDisabledCallback(ZelClientUser* user, const ZelRoom* clientRoom, int32_t reason, void* userData);

/* Client user slots 8, 24 to 26 and 31. */
void QuiloRoomRemoteCameraControlCallback(ZelClientUser* user, const ZelSharedPtr* command, void* userData);
void QuiloRoomOnEnteredCallback(ZelClientUser* user, const ZelRoom* clientRoom, void* userData);
void QuiloRoomOnEnterFailedCallback(ZelClientUser* user, const ZelRoom* clientRoom, int32_t reason, void* userData);
void QuiloRoomOnExitedCallback(ZelClientUser* user, const ZelRoom* clientRoom, int32_t reason, void* userData);
void QuiloRoomOnWatchdogExpiredCallback(ZelClientUser* user, const ZelRoom* clientRoom, int32_t status,
                                        void* userData);

/* ---- local devices, remote devices of participants and the dynamic selection ---- */

/* The endpoint's advanced selection, run under the room's state lock. */
void QuiloRoomEndpointAddLocalCamera_(QuiloRoom* room, QuiloLocalCamera* camera);
void QuiloRoomEndpointAddLocalMicrophone_(QuiloRoom* room, QuiloLocalMicrophone* microphone);
void QuiloRoomEndpointAddLocalSpeaker_(QuiloRoom* room, QuiloLocalSpeaker* speaker);
void QuiloRoomEndpointAddLocalRenderer_(QuiloRoom* room, QuiloLocalRenderer* renderer);
void QuiloRoomEndpointAddLocalWindowShare_(QuiloRoom* room, QuiloLocalWindowShare* share);
void QuiloRoomEndpointAddLocalMonitor_(QuiloRoom* room, QuiloLocalMonitor* monitor);
void QuiloRoomEndpointRemoveLocalCamera_(QuiloRoom* room, QuiloLocalCamera* camera);
void QuiloRoomEndpointRemoveLocalMicrophone_(QuiloRoom* room, QuiloLocalMicrophone* microphone);
void QuiloRoomEndpointRemoveLocalSpeaker_(QuiloRoom* room, QuiloLocalSpeaker* speaker);
void QuiloRoomEndpointRemoveLocalRenderer_(QuiloRoom* room, QuiloLocalRenderer* renderer);
void QuiloRoomEndpointRemoveLocalWindowShare_(QuiloRoom* room, QuiloLocalWindowShare* share);
void QuiloRoomEndpointRemoveLocalMonitor_(QuiloRoom* room, QuiloLocalMonitor* monitor);

ZelBool QuiloRoomSetMaxVideoSourcesFromDynamicLocalRenderer_(QuiloRoom* room, uint32_t count);
void QuiloRoomUpdateStaticSourceCount_(QuiloRoom* room, ZelBool increment);
ZelBool QuiloRoomUpdateGenerationStats_(QuiloRoom* room, size_t index, uint8_t enabled);
void QuiloRoomUpdateDynamicParticipants_(QuiloRoom* room, ZelBool forced);

void QuiloRoomRemoteCameraAdded_(QuiloRoom* room, QuiloRemoteCamera* camera, QuiloParticipant* participant);
void QuiloRoomRemoteCameraRemoved_(QuiloRoom* room, QuiloRemoteCamera* camera, QuiloParticipant* participant);
ZelBool QuiloRoomRemoteCameraUpdated_(QuiloRoom* room, QuiloRemoteCamera* camera, QuiloParticipant* participant,
                                      QuiloDeviceState state);
void QuiloRoomRemoteWindowShareAdded_(QuiloRoom* room, QuiloRemoteWindowShare* share, QuiloParticipant* participant);
void QuiloRoomRemoteWindowShareRemoved_(QuiloRoom* room, QuiloRemoteWindowShare* share,
                                        QuiloParticipant* participant);
ZelBool QuiloRoomRemoteWindowShareUpdated_(QuiloRoom* room, QuiloRemoteWindowShare* share,
                                           QuiloParticipant* participant, QuiloDeviceState state);
void QuiloRoomRemoteMicrophoneAdded_(QuiloRoom* room, QuiloRemoteMicrophone* microphone,
                                     QuiloParticipant* participant);
void QuiloRoomRemoteMicrophoneRemoved_(QuiloRoom* room, QuiloRemoteMicrophone* microphone,
                                       QuiloParticipant* participant);
ZelBool QuiloRoomRemoteMicrophoneUpdated_(QuiloRoom* room, QuiloRemoteMicrophone* microphone,
                                          QuiloParticipant* participant, QuiloDeviceState state);
ZelBool QuiloRoomUpdateVideoSinkConstraints_(QuiloRoom* room, const ZelVideoSinkConstraints* constraints);
ZelBool QuiloRoomProcessVideoSinkConstraints_(QuiloRoom* room);
/* The same reprocessing, under the name the local renderer calls it by. */
ZelBool QuiloRoomProcessVideoSinkConstraintsAfterRenderingUpdate_(QuiloRoom* room);
ZelBool QuiloRoomRemoveVideoSinkConstraints_(QuiloRoom* room, const ZelVideoSinkTarget* sink);
/* The constraints of one dynamic slot: its sink is "SLOT:<generation>". */
ZelBool QuiloRoomMakeSlotSinkConstraints_(ZelVideoSinkConstraints* constraints, uint32_t width, uint32_t height,
                                          int64_t frameInterval, void* source,
                                          uint32_t generation, ZelAllocator* allocator);

/* Client-user slots 47 to 50 and the client room's result handlers. */
void QuiloRoomSubjectChangedCallback(ZelClientUser* user, const ZelRoom* clientRoom, const char* subject,
                                     void* userData);
void QuiloRoomReceiveMessageCallback(ZelClientUser* user, const ZelRoom* clientRoom, const ZelChatMessage* message,
                                     ZelBool live, ZelBool* handled, void* userData);
void QuiloRoomMessageReadCallback_(ZelClientUser* user, const ZelRoom* clientRoom,
                                   const ZelMembershipParticipant* participant, uint64_t messageId, void* userData);
void QuiloRoomMessageTypingIndicationCallback_(ZelClientUser* user, const ZelRoom* clientRoom,
                                               const ZelMembershipParticipant* participant, int32_t indication,
                                               void* userData);
void QuiloRoomSetFavoriteResultCallback_(const ZelRoom* clientRoom, int32_t isFavorite,
                                         ZelRoomSetPropertiesResult result);
void QuiloRoomDeleteResultCallback(const ZelRoom* clientRoom, ZelRoomDeleteResult result);
void QuiloRoomPropertiesChangedCallback_(const ZelRoom* clientRoom, const ZelRoomProperties* properties);
/* The encoder configuration of a remote renderer stream, and the endpoint's local video sources. */
void QuiloRoomEncoderConfigurationCallback_(const ZelRoom* clientRoom, void* data, void* sourceContext,
                                            const ZelVideoEncoderConfiguration* configuration, void* encoder);
void QuiloRoomVideoSourcesReconfigureCallback_(const ZelRoom* clientRoom, void* data);
/* The energies against the limits: each share of what the room may use, in percent. */
void QuiloRoomCalculateAvailableResourcesChanged(QuiloRoom* room, const struct QuiloRoomStats* stats);

/* Client-user slot 38 and the client room's resource-manager handlers. */
void QuiloRoomSelectedParticipantChangedCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                                 const ZelRoomSelectedEntry* entries, uint32_t count, uint32_t size,
                                                 void* userData);
void QuiloRoomVideoSinkCountChangedCallback(const ZelRoom* clientRoom, void* data, uint32_t count);
void QuiloRoomVideoSinkConfigChangedCallback(const ZelRoom* clientRoom, void* data, const void* value);
/* Shared with the call: the show parameters of a sink configuration (false for one without a frame
   rate), and a static sink's remote source shown with them and its device told. */
ZelBool QuiloVideoSinkShowParameters_(const ZelVideoSinkConfiguration* configuration, ZelSourceShowParameters* show);
void QuiloShowStaticVideoSink_(const ZelRemoteSource* source, const ZelSourceShowParameters* show,
                               const ZelVideoSinkConfiguration* configuration);

/* Client-user slots 34 to 36, 39 and 43 to 46. */
void QuiloRoomAddParticipantCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                     const ZelRemoteParticipant* participant, void* userData);
void QuiloRoomUpdateParticipantCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                        const ZelRemoteParticipant* participant, void* userData);
void QuiloRoomRemoveParticipantCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                        const ZelRemoteParticipant* participant, void* userData);
void QuiloRoomLoudestParticipantChangedCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                                const ZelRemoteParticipant* participant, void* userData);
void QuiloRoomRemoteSourceAddedCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                        const ZelRemoteParticipant* participant, const ZelRemoteSource* source,
                                        void* userData);
void QuiloRoomRemoteSourceUpdatedCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                          const ZelRemoteParticipant* participant, const ZelRemoteSource* source,
                                          void* userData);
void QuiloRoomRemoteSourceRemovedCallback(ZelClientUser* user, const ZelRoom* clientRoom,
                                          const ZelRemoteParticipant* participant, const ZelRemoteSource* source,
                                          void* userData);
void QuiloRoomMediaReceivedCallback(ZelClientUser* user, const ZelRoom* clientRoom, const ZelRemoteSource* source,
                                    const ZelSharedPtr* frame, void* userData);

/* The statistics' transport records: addresses obscured as the log obscures. */
void QuiloTransportInformationFromConnection_(const ZelNetworkConnectionStats* record,
                                              QuiloTransportInformationStats* out);
/* One record per connection component that carries addresses, in place of the record's list; the
   list stays as it was when the client room cannot tell its connections. */
void QuiloRoomGetTransportInformation_(QuiloRoom* room, QuiloRoomStats* stats);

/* The endpoint's reports of remote devices. */
void QuiloEndpointOnRemoteCameraAdded_(QuiloEndpoint* endpoint, const QuiloRemoteCamera* device, const QuiloUser* user,
                                       const QuiloCall* call, const QuiloRoom* room,
                                       const QuiloParticipant* participant);
void QuiloEndpointOnRemoteCameraRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteCamera* device,
                                         const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                         const QuiloParticipant* participant);
void QuiloEndpointOnRemoteCameraUpdated_(QuiloEndpoint* endpoint, const QuiloRemoteCamera* device,
                                         const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                         const QuiloParticipant* participant, QuiloDeviceState state);
void QuiloEndpointOnRemoteWindowShareAdded_(QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* device,
                                            const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                            const QuiloParticipant* participant);
void QuiloEndpointOnRemoteWindowShareRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* device,
                                              const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                              const QuiloParticipant* participant);
void QuiloEndpointOnRemoteWindowShareUpdated_(QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* device,
                                              const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                              const QuiloParticipant* participant, QuiloDeviceState state);
void QuiloEndpointOnRemoteMicrophoneAdded_(QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* device,
                                           const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                           const QuiloParticipant* participant);
void QuiloEndpointOnRemoteMicrophoneRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* device,
                                             const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                             const QuiloParticipant* participant);
void QuiloEndpointOnRemoteMicrophoneUpdated_(QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* device,
                                             const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                             const QuiloParticipant* participant, QuiloDeviceState state);

/* What the room needs of the local renderer and the local microphone beyond their public calls. */
void QuiloLocalRendererBindRoom_(QuiloLocalRenderer* renderer, QuiloRoom* room);
void QuiloLocalRendererSetMaxVideoSources_(QuiloLocalRenderer* renderer, uint32_t count);
ZelBool QuiloLocalRendererSetDynamicGenerationPosition(QuiloLocalRenderer* renderer, uint32_t generation, int32_t x,
                                                       int32_t y, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
void QuiloLocalRendererSelectedParticipantsChanged(QuiloLocalRenderer* renderer,
                                                   const ZelVector_QuiloParticipant* selected,
                                                   const ZelVector_QuiloParticipant* dynamic,
                                                   const ZelVector_QuiloRemoteCamera* cameras);
void QuiloLocalRendererLoudestParticipantChanged_(QuiloLocalRenderer* renderer, QuiloParticipant* participant,
                                                  QuiloRemoteCamera* camera);
ZelBool QuiloLocalMicrophonePairWithSpeaker_(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker,
                                             ZelBool paired);
/* What the room and the call pass on of their client side's video-source events. */
ZelBool QuiloEndpointReconfigureLocalVideoSources(QuiloEndpoint* endpoint);

/* Containers of room handles. */
template <>
struct ZelElementTraits<QuiloRoom>
    : ZelRecordElementTraits<QuiloRoom, QuiloRoomConstructCopy, QuiloRoomAssign, QuiloRoomDestruct>
{
};
template <>
struct ZelElementTraits<QuiloRoomWeakRef>
    : ZelRecordElementTraits<QuiloRoomWeakRef, QuiloRoomWeakRefConstructCopy, QuiloRoomWeakRefAssign,
                             QuiloRoomWeakRefDestruct>
{
};
typedef ZelVector<QuiloRoom> ZelVector_QuiloRoom;
/* Rooms by id that must not keep them alive, and rooms under creation, which must. */
typedef ZelHashMap<ZelString, QuiloRoomWeakRef> ZelHashMap_QuiloRoomWeakRef;
typedef ZelHashMap<ZelString, QuiloRoom> ZelHashMap_QuiloRoom;

#endif
