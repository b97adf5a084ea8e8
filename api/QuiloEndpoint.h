#ifndef API_QUILOENDPOINT_H
#define API_QUILOENDPOINT_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelLogConsole.h"
#include "Zel/Os/ZelLogFile.h"
#include "Zel/Os/ZelLogRecordBuffer.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "api/QuiloAsyncWorker.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "transport/ZelNetworkInterfaceManager.h"
#include "web/ZelHttpServer.h"

#include <atomic>

typedef ZelSharedPtr ZelAudioFrame;
typedef ZelSharedPtr ZelVideoFrame;

#define QUILO_ENDPOINT_TONE_COUNT 5

/* The application's log listener; the weak handle lets a record logged during destruction find the
   endpoint gone. */
typedef struct QuiloEndpointLogListener
{
    ZelLogListener listener;
    ZelWeakPtr endpoint;
} QuiloEndpointLogListener;

/* The console and file loggers: a log sink and the listener that feeds it. */
typedef ZelLogConsole QuiloEndpointConsoleLogger;
typedef ZelLogFile QuiloEndpointFileLogger;

/* The debug log server: an HTTP server and the memory of the last records it serves. */
typedef struct QuiloEndpointDebugServer
{
    ZelAllocator* allocator;
    ZelHttpServer http;
    ZelLogRecordBuffer memory;
    uint16_t port;
} QuiloEndpointDebugServer;

typedef struct QuiloEndpointNetworkInterfaceListener
{
    ZelCallbackGuard guard;
    QuiloEndpointOnNetworkInterfaceAdded onAdded;
    QuiloEndpointOnNetworkInterfaceRemoved onRemoved;
    QuiloEndpointOnNetworkInterfaceSelected onSelected;
    QuiloEndpointOnNetworkInterfaceStateUpdated onStateUpdated;
} QuiloEndpointNetworkInterfaceListener;

struct QuiloEndpointDeviceWalk;

/* A local device kind's listener: the guard, then the callbacks in their stored order. */
template <typename Added, typename Removed, typename StateUpdated, typename Selected>
struct QuiloEndpointLocalListener
{
    ZelCallbackGuard guard;
    Added onAdded;
    Removed onRemoved;
    StateUpdated onStateUpdated;
    Selected onSelected;
    /* An Added reported outside deviceLock is heard once: the replay under deviceLock covers every
       device listed up to replayedThrough, a count of the kind's additions, and the event only those
       listed after it. */
    uint64_t added = 0;                       /* under deviceLock */
    std::atomic<uint64_t> replayedThrough{0}; /* written under deviceLock */
};
#define QUILO_ENDPOINT_LOCAL_LISTENER_(Kind)                                                                      \
    QuiloEndpointLocalListener<QuiloEndpointOnLocal##Kind##Added, QuiloEndpointOnLocal##Kind##Removed,           \
                               QuiloEndpointOnLocal##Kind##StateUpdated, QuiloEndpointOnLocal##Kind##Selected>
typedef QUILO_ENDPOINT_LOCAL_LISTENER_(Camera) QuiloEndpointLocalCameraListener;
typedef QUILO_ENDPOINT_LOCAL_LISTENER_(Microphone) QuiloEndpointLocalMicrophoneListener;
typedef QUILO_ENDPOINT_LOCAL_LISTENER_(Speaker) QuiloEndpointLocalSpeakerListener;
typedef QUILO_ENDPOINT_LOCAL_LISTENER_(Monitor) QuiloEndpointLocalMonitorListener;
typedef QUILO_ENDPOINT_LOCAL_LISTENER_(WindowShare) QuiloEndpointLocalWindowShareListener;
typedef QUILO_ENDPOINT_LOCAL_LISTENER_(Renderer) QuiloEndpointLocalRendererListener;
#undef QUILO_ENDPOINT_LOCAL_LISTENER_

template <typename Added, typename Removed, typename StateUpdated>
struct QuiloEndpointRemoteListener
{
    ZelCallbackGuard guard;
    Added onAdded;
    Removed onRemoved;
    StateUpdated onStateUpdated;
};
typedef QuiloEndpointRemoteListener<QuiloEndpointOnRemoteCameraAdded, QuiloEndpointOnRemoteCameraRemoved,
                                    QuiloEndpointOnRemoteCameraStateUpdated>
    QuiloEndpointRemoteCameraListener;
typedef QuiloEndpointRemoteListener<QuiloEndpointOnRemoteMicrophoneAdded, QuiloEndpointOnRemoteMicrophoneRemoved,
                                    QuiloEndpointOnRemoteMicrophoneStateUpdated>
    QuiloEndpointRemoteMicrophoneListener;
typedef QuiloEndpointRemoteListener<QuiloEndpointOnRemoteWindowShareAdded, QuiloEndpointOnRemoteWindowShareRemoved,
                                    QuiloEndpointOnRemoteWindowShareStateUpdated>
    QuiloEndpointRemoteWindowShareListener;
/* Remote renderers and speakers report no state. */
typedef QuiloEndpointRemoteListener<QuiloEndpointOnRemoteRendererAdded, QuiloEndpointOnRemoteRendererRemoved, void*>
    QuiloEndpointRemoteRendererListener;
typedef QuiloEndpointRemoteListener<QuiloEndpointOnRemoteSpeakerAdded, QuiloEndpointOnRemoteSpeakerRemoved, void*>
    QuiloEndpointRemoteSpeakerListener;

/* The simple selection of one kind; monitors and window shares use only the selected device. */
typedef struct QuiloEndpointSelection
{
    ZelSharedPtr selected;
    uint8_t selectedValid;
    ZelSharedPtr defaultDevice;
    uint8_t defaultKnown;
    uint8_t autoDefault; /* follow the system's default device */
    uint8_t privacy;     /* selected but not sent */
} QuiloEndpointSelection;

/* The durations the statistics report from the connection milestones. */
typedef struct QuiloEndpointConnectTimes
{
    ZelString connectTime; /* local "%04d-%02d-%02d %02d:%02d:%02d.%03d" */
    int64_t loginTimeConsumedMs;
    int64_t roomEnterTimeConsumedMs;
    int64_t mediaRouteAcquireTimeConsumedMs;
    int64_t mediaEnableTimeConsumedMs;
} QuiloEndpointConnectTimes;

typedef struct QuiloEndpointImpl
{
    uint8_t constructed;
    ZelWeakPtr weakSelf;
    ZelAllocator* allocator;
    std::atomic<void*> userData; /* set by the application, read on listener threads */
    QuiloEndpointConsoleLogger consoleLogger;
    QuiloEndpointLogListener logListener;
    QuiloEndpointFileLogger fileLogger;
    uint8_t fileLoggerEnabled;
    uint8_t logListenerRegistered;
    QuiloEndpointDebugServer debugLogServer;
    uint8_t debugLogServerRunning;
    uint8_t debugEnabled;
    ZelString id;
    ZelString applicationTag;
    ZelNetworkInterfaceManager networkInterfaceManager;
    std::atomic<int64_t> connectStartTime;
    std::atomic<int64_t> loginCompleteTime;
    std::atomic<int64_t> roomEnteredTime;
    std::atomic<int64_t> mediaRouteAcquiredTime;
    std::atomic<int64_t> mediaEnabledTime;
    ZelMutex deviceLock;
    ZelCallbackGuard logListenerGuard;
    QuiloEndpointOnLog onLog;
    QuiloEndpointNetworkInterfaceListener networkInterfaceListener;
    ZelVector<ZelSharedPtr> networkInterfaces;
    QuiloNetworkInterface signalingNetworkInterface;
    QuiloNetworkInterface mediaNetworkInterface;
    ZelMutex codecLock; /* the preference lists, replaced while users read them */
    ZelVector<ZelSharedPtr> videoCodecs;
    ZelVector<ZelSharedPtr> audioCodecs;
    ZelMutex toneLock;
    ZelAudioFrame* tones[QUILO_ENDPOINT_TONE_COUNT];
    ZelSharedPtr asyncWorker;
    ZelMutex asyncLock;
    uint8_t disabled;
    std::atomic<int32_t> cpuTradeOffProfile;
    uint64_t maxEncodePixelRateInitial;
    /* The last snapshot and its JSON text, overwritten by each GetStats and GetStatsJson. */
    QuiloEndpointStats stats;
    ZelString statsJson;
    std::atomic<int32_t> callbackReferences; /* strong references the lower layers' callbacks hold */
    /* Devices. Lock order: microphoneLock, then deviceLock; rendererLock, then deviceLock. deviceLock
       guards the lists, the advanced lists, every selection but the microphone's, the preview flags,
       the media state and the users. */
    ZelMutex microphoneLock;
    ZelMutex rendererLock;
    /* Starts and stops of the managers, which report on their own threads: never taken inside
       deviceLock or microphoneLock. The flags are read anywhere. */
    ZelMutex detectionLock;
    std::atomic<uint8_t> cameraDetectionStarted;
    std::atomic<uint8_t> microphoneDetectionStarted;
    std::atomic<uint8_t> speakerDetectionStarted;
    std::atomic<uint8_t> monitorDetectionStarted;
    std::atomic<uint8_t> windowShareDetectionStarted;
    std::atomic<uint8_t> locationDetectionStarted;
    ZelVideoCapturerManager* videoCapturerManager;
    ZelAudioCapturerManager* audioCapturerManager;
    ZelAudioPlaybackManager* audioPlaybackManager;
    ZelWindowCapturerManager* windowCapturerManager;
    ZelScreenManager* screenManager;
    ZelLocationManager* locationManager;
    ZelVector<ZelSharedPtr> localCameras;
    ZelVector<ZelSharedPtr> localMicrophones;
    ZelVector<ZelSharedPtr> localSpeakers;
    ZelVector<ZelSharedPtr> localRenderers;
    ZelVector<ZelSharedPtr> localWindowShares;
    ZelVector<ZelSharedPtr> localMonitors;
    ZelVector<ZelSharedPtr> remoteCameras;
    ZelVector<ZelSharedPtr> remoteMicrophones;
    ZelVector<ZelSharedPtr> remoteSpeakers;
    ZelVector<ZelSharedPtr> remoteRenderers;
    ZelVector<ZelSharedPtr> remoteWindowShares;
    ZelVector<ZelSharedPtr> advancedCameras;
    ZelVector<ZelSharedPtr> advancedMicrophones;
    ZelVector<ZelSharedPtr> advancedSpeakers;
    ZelVector<ZelSharedPtr> advancedRenderers;
    ZelVector<ZelSharedPtr> advancedWindowShares;
    ZelVector<ZelSharedPtr> advancedMonitors;
    QuiloEndpointSelection camera;
    QuiloEndpointSelection microphone; /* under microphoneLock */
    QuiloEndpointSelection speaker;
    QuiloEndpointSelection monitor;
    QuiloEndpointSelection windowShare;
    uint8_t cameraPreviewGreenRoom;
    uint8_t cameraPreviewLive;
    uint8_t monitorPreviewLive;
    uint8_t windowSharePreviewLive;
    int32_t mediaState; /* 0 idle, 1 green room, 2 live */
    int32_t mode;       /* QuiloEndpointMode; under rendererLock */
    uint8_t compositeRendererSet; /* under rendererLock */
    QuiloLocalRenderer compositeRenderer;
    uint32_t compositeRendererParticipants; /* under rendererLock */
    ZelVector<ZelSharedPtr> viewRenderers; /* under rendererLock */
    ZelVideoFrame placeholderFrame;        /* under rendererLock */
    ZelMutex videoFrameListenerLock;
    ZelVector<ZelSharedPtr> videoFrameListeners; /* window-less renderers, one per device */
    ZelMutex audioFrameListenerLock;
    ZelVector<ZelSharedPtr> audioFrameListeners; /* device-less speakers, one per microphone */
    int32_t latitudeMinutes;
    int32_t longitudeMinutes;
    uint8_t locationSet;
    ZelString poolId;
    uint8_t poolIdSet;
    ZelVector<ZelWeakPtr> users;
    /* The room and call walks of the advanced selections, in the order deviceLock saw them; one thread
       at a time runs them, once it holds neither deviceLock nor microphoneLock. */
    QuiloEndpointDeviceWalk* walksHead = NULL; /* under deviceLock, as are the two below */
    QuiloEndpointDeviceWalk* walksTail = NULL;
    uint8_t walksRunning = 0;
    std::atomic<uint32_t> walksQueued{0};
    QuiloEndpointLocalCameraListener localCameraListener;
    QuiloEndpointLocalMicrophoneListener localMicrophoneListener;
    QuiloEndpointLocalSpeakerListener localSpeakerListener;
    QuiloEndpointLocalWindowShareListener localWindowShareListener;
    QuiloEndpointLocalMonitorListener localMonitorListener;
    QuiloEndpointLocalRendererListener localRendererListener;
    QuiloEndpointRemoteCameraListener remoteCameraListener;
    QuiloEndpointRemoteMicrophoneListener remoteMicrophoneListener;
    QuiloEndpointRemoteSpeakerListener remoteSpeakerListener;
    QuiloEndpointRemoteWindowShareListener remoteWindowShareListener;
    QuiloEndpointRemoteRendererListener remoteRendererListener;
} QuiloEndpointImpl;

QuiloEndpointImpl*
QuiloEndpointImplConstructAfterSharedPtr(QuiloEndpointImpl* impl, QuiloEndpoint* endpoint, const void* viewId,
                                         QuiloLocalRendererViewStyle viewStyle, uint32_t remoteParticipants,
                                         const char* consoleLogFilter, const char* fileLogFilter,
                                         const char* logFileName, ZelAllocator* allocator);
void QuiloEndpointImplDestruct(QuiloEndpointImpl* impl);
ZelWeakPtr* QuiloEndpointGetWeakRef_(QuiloEndpoint* endpoint);
/* A callback's reference: NULL when the endpoint is gone. The release says when the callback is done. */
QuiloEndpoint* QuiloEndpointLockForCallback_(QuiloEndpoint* endpoint, const ZelWeakPtr* weakSelf);
void QuiloEndpointReleaseFromCallback_(QuiloEndpoint* endpoint);
/* Waits until the endpoints whose last reference went in a callback are torn down. */
void QuiloEndpointAwaitReleases_(void);
/* Tests: called by QuiloEndpointDestruct once it knows whether it is the last holder besides the
   callbacks (and so stops them), before it stops anything. */
void QuiloEndpointSetDestructPause_(void (*pause)(ZelBool stopping));
/* The test hook point named after each manager, codec list and listener guard as the teardown frees it. */
void QuiloEndpointDestructStep_(const char* name);

/* Codec list builders: append one description; false, with the list unchanged, when it cannot be
   built. */
ZelBool QuiloEndpointAddH264SvcCodec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator);
ZelBool QuiloEndpointAddPreVp9Codec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator);
ZelBool QuiloEndpointAddVp8Codec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator);
ZelBool QuiloEndpointAddH264Codec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator);
ZelBool QuiloEndpointAddOpusCodec_(ZelVector<ZelSharedPtr>* list, uint32_t clockRate, uint32_t channels,
                                   ZelAllocator* allocator);
ZelBool QuiloEndpointAddSpeexRedCodec_(ZelVector<ZelSharedPtr>* list, uint32_t clockRate, uint32_t channels,
                                       ZelAllocator* allocator);
ZelBool QuiloEndpointAddSpeexCodec_(ZelVector<ZelSharedPtr>* list, uint32_t clockRate, uint32_t channels,
                                    ZelAllocator* allocator);
ZelBool QuiloEndpointAddPcmuCodec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator);
/* The default preference, in the order the endpoint offers it; other clients of the same rooms (the
   tests' bot) build theirs with it so that both number the formats alike. */
void QuiloEndpointBuildCodecLists_(ZelVector<ZelSharedPtr>* videoCodecs, ZelVector<ZelSharedPtr>* audioCodecs,
                                   ZelAllocator* allocator);

/* False when the endpoint is disabled or the worker refuses the task; the integer has no effect. */
ZelBool QuiloEndpointExecuteAsync(QuiloEndpoint* endpoint, QuiloAsyncFunction function,
                                  ZelProperties* properties, int32_t unused);
ZelBool ZelQuiloEndpointSetTone(QuiloEndpoint* endpoint, uint32_t index, const char* fileName);
/* A reference of the slot's frame built in tone, which the caller destructs; NULL, tone not built, when
   the slot is empty or the index out of range. */
ZelAudioFrame* ZelQuiloEndpointGetTone(QuiloEndpoint* endpoint, uint32_t index, ZelAudioFrame* tone);
ZelBool QuiloEndpointLoadTone_(const ZelString* fileName, ZelAudioFrame* frame, ZelAllocator* allocator);

/* Background services. */
void QuiloEndpointOnNetworkInterfacesChanged_(ZelNetworkInterfaceManager* manager,
                                              const ZelVector<ZelNetworkInterface>* interfaces,
                                              void* userData);
void LogNetworkInterface_(const QuiloNetworkInterface* networkInterface, const char* event);
void QuiloEndpointOnLogRecord_(ZelLogListener* listener, const ZelLogRecord* record);
void QuiloEndpointSetConnectStartTime_(QuiloEndpointImpl* impl, int64_t time);
void QuiloEndpointSetLoginCompleteTime_(QuiloEndpointImpl* impl, int64_t time);
void QuiloEndpointSetRoomEnteredTime_(QuiloEndpointImpl* impl, int64_t time);
void QuiloEndpointSetMediaRouteAcquiredTime_(QuiloEndpointImpl* impl, int64_t time);
void QuiloEndpointSetMediaEnabledTime_(QuiloEndpointImpl* impl, int64_t time);
/* times: constructed by the caller. */
void QuiloEndpointFillConnectTimes_(QuiloEndpointImpl* impl, QuiloEndpointConnectTimes* times);
/* Collects the statistics and logs their JSON text at INFO. */
void QuiloEndpointStatisticsRun(QuiloEndpoint* endpoint);

QuiloLoggerCategory* QuiloLoggerCategoryConstruct(QuiloLoggerCategory* category, const char* name,
                                                  const char* description, ZelAllocator* allocator);
QuiloLoggerCategory* QuiloLoggerCategoryConstructCopy(QuiloLoggerCategory* category,
                                                      const QuiloLoggerCategory* other);
QuiloLoggerCategory* QuiloLoggerCategoryAssign(QuiloLoggerCategory* category,
                                               const QuiloLoggerCategory* other);
void QuiloLoggerCategoryDestruct(QuiloLoggerCategory* category);

template <>
struct ZelElementTraits<QuiloLoggerCategory>
    : ZelRecordElementTraits<QuiloLoggerCategory, QuiloLoggerCategoryConstructCopy, QuiloLoggerCategoryAssign,
                             QuiloLoggerCategoryDestruct>
{
};

/* The categories the listener is told about, with the levels it takes for each. */
ZelBool QuiloEndpointGetLoggerCategoryList_(ZelLogListener* listener,
                                            ZelVector<QuiloLoggerCategory>* categories);

/* Applies the filter only when all of it parses, so a refused filter changes nothing. */
ZelBool QuiloEndpointApplyFilter_(ZelLogListener* listener, const char* filter);
ZelBool QuiloEndpointEnableFileLogger_(QuiloEndpointImpl* impl, const char* fileLogName,
                                       const char* fileLogFilter);
void QuiloEndpointStopDebugServer_(QuiloEndpointImpl* impl);

/* The debug log server's request handler and its reply. */
void QuiloEndpointDebugServerOnRequest_(ZelHttpServer* server, ZelHttpRequest* request,
                                        ZelHttpResponse* response, void* userData);
/* Appends the reply object's JSON text for one query to out. */
ZelBool QuiloEndpointDebugServerGetRecords_(ZelLogRecordBuffer* memory, const ZelUri* query, ZelString* out);
/* A JavaScript identifier path ("a", "a.b_c$1") of at most 64 characters. */
ZelBool QuiloEndpointDebugServerIsCallbackName_(const char* name);


/* ---- devices ---- */

/* Device construction and destruction, called from the record's own: the lists, listener blocks,
   selection and their locks; then, after the endpoint id, the platform managers. The destruct first
   runs the stop below, then frees the managers that exist and the rest. */
ZelBool QuiloEndpointImplConstructDevices_(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplConstructManagers_(QuiloEndpointImpl* impl);
void QuiloEndpointImplDestructDevices_(QuiloEndpointImpl* impl);
/* The same teardown in the parts that the record's destruct runs between its other fields. */
void QuiloEndpointImplEndRenderers_(QuiloEndpointImpl* impl);
/* Frees the managers that exist, interfaceManager too when given; reverseOfConstruction undoes a
   failed construction, otherwise the record's teardown order. */
void QuiloEndpointImplDestructManagers_(QuiloEndpointImpl* impl, ZelNetworkInterfaceManager* interfaceManager,
                                        ZelBool reverseOfConstruction);
void QuiloEndpointImplDestructListeners_(QuiloEndpointImpl* impl);
void QuiloEndpointImplDestructLists_(QuiloEndpointImpl* impl);
/* Releases the composite renderer and stops every detection; a second run does nothing more. */
void QuiloEndpointImplStopDevices_(QuiloEndpointImpl* impl);
/* Stops every detection; each stop waits for a report in flight. */
void QuiloEndpointImplStopDetection_(QuiloEndpointImpl* impl);

ZelBool QuiloEndpointDeviceManagerLocalCameraEvent(QuiloEndpoint* endpoint, QuiloLocalCamera* camera,
                                                   QuiloDeviceState state);
ZelBool QuiloEndpointDeviceManagerLocalMicrophoneEvent(QuiloEndpoint* endpoint, QuiloLocalMicrophone* microphone,
                                                       QuiloDeviceState state);
ZelBool QuiloEndpointDeviceManagerLocalSpeakerEvent(QuiloEndpoint* endpoint, QuiloLocalSpeaker* speaker,
                                                    QuiloDeviceState state);
ZelBool QuiloEndpointDeviceManagerLocalWindowShareEvent(QuiloEndpoint* endpoint, QuiloLocalWindowShare* share,
                                                        QuiloDeviceState state);
ZelBool QuiloEndpointDeviceManagerLocalMonitorEvent(QuiloEndpoint* endpoint, QuiloLocalMonitor* monitor,
                                                    QuiloDeviceState state);
/* Every room's media fails and every call ends. */
ZelBool QuiloEndpointDeviceManagerMediaFailedEvent(QuiloEndpoint* endpoint);

/* Runs the queued room and call walks unless this thread still holds deviceLock or microphoneLock. */
void QuiloEndpointRunDeviceWalks_(QuiloEndpointImpl* impl);

/* Holds deviceLock or microphoneLock (NULL: nothing) for a scope; what the scope queued for rooms and
   calls runs when the thread has let go of both. */
class QuiloEndpointDeviceHold
{
  public:
    QuiloEndpointDeviceHold(QuiloEndpointImpl* impl, ZelMutex* lock) : impl_(impl), hold_(lock) {}
    ~QuiloEndpointDeviceHold()
    {
        hold_.Release();
        QuiloEndpointRunDeviceWalks_(impl_);
    }
    QuiloEndpointDeviceHold(const QuiloEndpointDeviceHold&) = delete;
    QuiloEndpointDeviceHold& operator=(const QuiloEndpointDeviceHold&) = delete;

  private:
    QuiloEndpointImpl* impl_;
    ZelMutexHold hold_;
};

/* Switches select the device (NULL: none), send it unless private, and report it. The camera,
   speaker, monitor and window switches take deviceLock; the microphone's caller holds
   microphoneLock. */
ZelBool QuiloEndpointSwitchCameraSimple_(QuiloEndpoint* endpoint, const QuiloLocalCamera* camera, ZelBool privacy);
ZelBool QuiloEndpointSwitchMicrophoneSimple_(QuiloEndpoint* endpoint, const QuiloLocalMicrophone* microphone,
                                             ZelBool privacy);
ZelBool QuiloEndpointSwitchSpeakerSimple_(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* speaker,
                                          ZelBool privacy);
ZelBool QuiloEndpointSwitchMonitorSimple_(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor);
ZelBool QuiloEndpointSwitchWindowSimple_(QuiloEndpoint* endpoint, const QuiloLocalWindowShare* share);
ZelBool QuiloEndpointCycleCamera_(QuiloEndpoint* endpoint);
ZelBool QuiloEndpointCycleMicrophone_(QuiloEndpoint* endpoint);
ZelBool QuiloEndpointCycleSpeaker_(QuiloEndpoint* endpoint);
/* candidate NULL: the last camera that is not suspended. */
void QuiloEndpointSelectDefaultCamera_(QuiloEndpoint* endpoint, const QuiloLocalCamera* candidate);
/* gone: the device itself went away, not only its selection. */
void QuiloEndpointLocalCameraUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalCamera* camera, ZelBool gone);
void QuiloEndpointLocalMicrophoneUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalMicrophone* microphone,
                                                   ZelBool gone);
void QuiloEndpointLocalSpeakerUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* speaker,
                                                ZelBool gone);
void QuiloEndpointLocalWindowShareUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalWindowShare* share,
                                                    ZelBool gone);
void QuiloEndpointLocalMonitorUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor,
                                                ZelBool gone);
void QuiloEndpointLocalRendererUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalRenderer* renderer,
                                                 ZelBool gone);
void QuiloEndpointSetMediaLive(QuiloEndpoint* endpoint, QuiloRoom* room);
void QuiloEndpointApplyMediaState_(QuiloEndpointImpl* impl, int32_t mediaState);
ZelBool QuiloEndpointAddAdvancedDevicesToRoom_(QuiloEndpoint* endpoint, QuiloRoom* room);
ZelBool QuiloEndpointProcessRemoteFecc_(QuiloEndpoint* endpoint, const ZelFeccCommand* command);

ZelBool QuiloEndpointImplStartLocalCameraDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartLocalMicrophoneDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartLocalSpeakerDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartLocalWindowShareDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartLocalMonitorDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartVirtualDeviceDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartVirtualShareDetection(QuiloEndpointImpl* impl);
ZelBool QuiloEndpointImplStartLocationDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopLocalCameraDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopLocalMicrophoneDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopLocalSpeakerDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopLocalWindowShareDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopLocalMonitorDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopVirtualDeviceDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopVirtualShareDetection(QuiloEndpointImpl* impl);
void QuiloEndpointImplStopLocationDetection(QuiloEndpointImpl* impl);
/* Whether the process-wide application-fed managers are installed and have started detection. */
ZelBool QuiloEndpointHasVirtualDeviceManager_(void);
ZelBool QuiloEndpointHasVirtualShareManager_(void);
ZelBool QuiloEndpointIsVirtualDeviceDetectionStarted_(void);
ZelBool QuiloEndpointIsVirtualShareDetectionStarted_(void);
/* Drops the installed managers and their detection state (the client module's last stop). */
void QuiloEndpointReleaseVirtualManagers_(void);

void QuiloEndpointOnVideoCapturerEvent_(ZelVideoCapturerManager* manager, uint32_t code, ZelVideoCapturer* capturer,
                                        void* userData);
void QuiloEndpointOnAudioCapturerEvent_(ZelAudioCapturerManager* manager, uint32_t code, ZelAudioCapturer* capturer,
                                        void* userData);
void QuiloEndpointOnAudioPlaybackEvent_(ZelAudioPlaybackManager* manager, uint32_t code,
                                        ZelAudioPlaybackDevice* device, void* userData);
void QuiloEndpointOnWindowCapturerEvent_(ZelWindowCapturerManager* manager, uint32_t code,
                                         ZelWindowCapturer* capturer, void* userData);
void QuiloEndpointOnScreenAdded_(ZelScreenManager* manager, ZelScreen* screen, void* userData);
void QuiloEndpointOnScreenRemoved_(ZelScreenManager* manager, ZelScreen* screen, void* userData);
void QuiloEndpointOnLocationChanged_(ZelLocationManager* manager, const ZelLocation* location, void* context);
ZelBool QuiloEndpointSetLocation_(QuiloEndpoint* endpoint, double latitude, double longitude);
ZelBool QuiloEndpointIsLocationSet_(QuiloEndpoint* endpoint);

/* Renderers, users, rooms and remote devices. */
void QuiloEndpointOnLocalRendererAdded_(QuiloEndpoint* endpoint, QuiloLocalRenderer* renderer);
void QuiloEndpointOnLocalRendererRemoved_(QuiloEndpoint* endpoint, const QuiloLocalRenderer* renderer);
void QuiloEndpointOnUserAdded(QuiloEndpoint* endpoint, const ZelWeakPtr* user);
void QuiloEndpointOnUserRemoved(QuiloEndpoint* endpoint);
void QuiloEndpointOnRoomAdded(QuiloEndpoint* endpoint, const ZelWeakPtr* room);
void QuiloEndpointOnRemoteRendererAdded_(QuiloEndpoint* endpoint, const QuiloRemoteRenderer* renderer,
                                         const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room);
void QuiloEndpointOnRemoteRendererRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteRenderer* renderer,
                                           const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room);
void QuiloEndpointOnRemoteSpeakerAdded_(QuiloEndpoint* endpoint, const QuiloRemoteSpeaker* speaker,
                                        const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room);
void QuiloEndpointOnRemoteSpeakerRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteSpeaker* speaker,
                                          const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room);
#define QUILO_ENDPOINT_REMOTE_ENTRIES_(Kind)                                                                      \
    void QuiloEndpointOnRemote##Kind##Added_(QuiloEndpoint* endpoint, const QuiloRemote##Kind* device,            \
                                             const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room, \
                                             const QuiloParticipant* participant);                                \
    void QuiloEndpointOnRemote##Kind##Removed_(QuiloEndpoint* endpoint, const QuiloRemote##Kind* device,          \
                                               const QuiloUser* user, const QuiloCall* call,                      \
                                               const QuiloRoom* room, const QuiloParticipant* participant);       \
    void QuiloEndpointOnRemote##Kind##Updated_(QuiloEndpoint* endpoint, const QuiloRemote##Kind* device,          \
                                               const QuiloUser* user, const QuiloCall* call,                      \
                                               const QuiloRoom* room, const QuiloParticipant* participant,        \
                                               QuiloDeviceState state);
QUILO_ENDPOINT_REMOTE_ENTRIES_(Camera)
QUILO_ENDPOINT_REMOTE_ENTRIES_(Microphone)
QUILO_ENDPOINT_REMOTE_ENTRIES_(WindowShare)
#undef QUILO_ENDPOINT_REMOTE_ENTRIES_


/* ---- custom layout: views and frame listeners ---- */

ZelBool QuiloEndpointImplConstructCustomLayout_(QuiloEndpointImpl* impl);
/* Takes every device out of the view renderers and frame listeners and releases them; the lists and
   their locks stay until the destruct below, late in the teardown. */
void QuiloEndpointImplEndCustomLayout_(QuiloEndpointImpl* impl);
/* Frees the view renderers with rendererLock, the two frame-listener lists with their locks and the
   placeholder frame. */
void QuiloEndpointImplDestructCustomLayout_(QuiloEndpointImpl* impl);
/* A device (of that QuiloDeviceType) that went away leaves every view and frame listener that shows it; they stay registered.
   Takes rendererLock and the frame-listener locks: never call it holding deviceLock or
   microphoneLock. */
void QuiloEndpointCustomLayoutRemoveFromAll_(QuiloEndpoint* endpoint, const ZelSharedPtr* device, uint32_t type);

/* The custom-layout properties of a renderer (and, in the Speaker forms, of a speaker). The endpoint
   is kept as a weak reference: a listener must not keep its endpoint alive. */
ZelBool QuiloEndpointCustomLayoutSetDevice_(QuiloLocalRenderer* renderer, const QuiloDevice* device, uint32_t flag);
/* device NULL removes whatever device is shown; false when none is. */
ZelBool QuiloEndpointCustomLayoutRemoveDevice_(QuiloLocalRenderer* renderer, const QuiloDevice* device);
ZelBool QuiloEndpointCustomLayoutSetEndpoint_(QuiloLocalRenderer* renderer, QuiloEndpoint* endpoint);
ZelBool QuiloEndpointCustomLayoutClearEndpoint_(QuiloLocalRenderer* renderer);
/* A counted endpoint handle in out; false when none is set or it is gone. */
ZelBool QuiloEndpointCustomLayoutGetEndpoint_(QuiloLocalRenderer* renderer, QuiloEndpoint* out);
ZelBool QuiloEndpointCustomLayoutSetCallback_(QuiloLocalRenderer* renderer, void* callback);
ZelBool QuiloEndpointCustomLayoutClearCallback_(QuiloLocalRenderer* renderer);
void* QuiloEndpointCustomLayoutGetCallback_(QuiloLocalRenderer* renderer);
ZelBool QuiloEndpointCustomLayoutSpeakerSetDevice_(QuiloLocalSpeaker* speaker, const QuiloDevice* device,
                                                  uint32_t flag);
ZelBool QuiloEndpointCustomLayoutSpeakerRemoveDevice_(QuiloLocalSpeaker* speaker, const QuiloDevice* device);
ZelBool QuiloEndpointCustomLayoutSpeakerSetEndpoint_(QuiloLocalSpeaker* speaker, QuiloEndpoint* endpoint);
ZelBool QuiloEndpointCustomLayoutSpeakerClearEndpoint_(QuiloLocalSpeaker* speaker);
ZelBool QuiloEndpointCustomLayoutSpeakerGetEndpoint_(QuiloLocalSpeaker* speaker, QuiloEndpoint* out);
ZelBool QuiloEndpointCustomLayoutSpeakerSetCallback_(QuiloLocalSpeaker* speaker, void* callback);
ZelBool QuiloEndpointCustomLayoutSpeakerClearCallback_(QuiloLocalSpeaker* speaker);
void* QuiloEndpointCustomLayoutSpeakerGetCallback_(QuiloLocalSpeaker* speaker);

/* The frame callbacks of the listeners' renderers and speakers: each frame becomes a frame record
   handed to the application's callback, on the delivering thread. */
void QuiloEndpointOnCustomLayoutVideoFrame_(const QuiloLocalRenderer* renderer, const QuiloParticipant* participant,
                                            const QuiloDevice* device, void* context, uint32_t streamId,
                                            const ZelVideoFrame* frame);
void QuiloEndpointOnCustomLayoutAudioFrame_(const QuiloLocalSpeaker* speaker, const QuiloParticipant* participant,
                                            const ZelSharedPtr* device, void* userData, void* context,
                                            const ZelSharedPtr* frame);

/* ---- reconfiguration of the local sources ---- */

/* Queues the reconfiguration of every local camera, window share and monitor on the endpoint's
   worker, unless the endpoint is disabled; true. */
ZelBool QuiloEndpointReconfigureLocalVideoSources(QuiloEndpoint* endpoint);
/* The same for an endpoint known by its weak reference, when it still lives: what a client room's or
   call's resource change asks for. */
void QuiloEndpointReconfigureLocalVideoSourcesOf_(const ZelWeakPtr* endpoint);
/* The job: "pointer" holds the endpoint's weak reference. */
void QuiloEndpointReconfigureLocalVideoSources_(ZelProperties* arguments);
/* Each queues the reconfiguration of every device of its kind; true. */
ZelBool QuiloEndpointReconfigureLocalCameras_(QuiloEndpoint* endpoint);
ZelBool QuiloEndpointReconfigureLocalWindowShares_(QuiloEndpoint* endpoint);
ZelBool QuiloEndpointReconfigureLocalMonitors_(QuiloEndpoint* endpoint);
ZelBool QuiloEndpointReconfigureLocalMicrophones(QuiloEndpoint* endpoint);
ZelBool QuiloEndpointReconfigureLocalAudioSources(QuiloEndpoint* endpoint);
/* A microphone's measured level (dB) for the previews of every local camera; true.
   QuiloEndpointSetLocalAudioEnergy is the microphones' name for it. */
ZelBool QuiloEndpointSetLocalCamerasAudioLevel(QuiloEndpoint* endpoint, int32_t level);
ZelBool QuiloEndpointSetLocalAudioEnergy(QuiloEndpoint* endpoint, int32_t energy);
/* A device's event (kind 0 camera, 1 microphone, 2 monitor, 3 window share, 4 speaker) handled as the
   device managers' are; nothing when the device is gone or the kind unknown. */
void QuiloEndpointNotifyLocalDeviceEvent(QuiloEndpoint* endpoint, const ZelWeakPtr* device, uint32_t kind,
                                         QuiloDeviceState event);
/* Every camera chooses its capture again by the stored CPU profile and is reconfigured. */
void QuiloEndpointApplyCpuTradeOffProfile_(QuiloEndpoint* endpoint);
/* A boolean "PTZ" option shows (or hides) every camera's control overlay and allows (or refuses) far-end
   control; "ForceDigitalPTZ" true makes the control digital. Nothing without a boolean "PTZ". */
void QuiloEndpointApplyCameraControlOptions_(QuiloEndpoint* endpoint);

/* Lends a picture to the renderers of remote device views that show nobody yet. */
ZelBool QuiloEndpointSetPlaceholderFrame(QuiloEndpoint* endpoint, const ZelVideoFrame* frame);
/* Statistics. Collect fills a constructed record; GetStats and GetStatsJson overwrite the endpoint's
   own record and text and return them, valid until the next call from the same thread, or NULL. */
ZelBool QuiloEndpointCollectStats(QuiloEndpoint* endpoint, QuiloEndpointStats* stats);
const ZelString* QuiloEndpointGetStatsJson(QuiloEndpoint* endpoint);
/* The compact JSON text of a record, replacing text's content; false when it cannot be written. */
ZelBool QuiloEndpointStatsWriteText_(const QuiloEndpointStats* stats, ZelString* text, ZelAllocator* allocator);
/* The participants the composite renderer shows; the caller holds rendererLock. */
void QuiloEndpointSetCompositeRendererParticipants_(QuiloEndpointImpl* impl, uint32_t remoteParticipants);
/* The composite renderer over the view (NULL view: none); refused while views exist. */
ZelBool QuiloEndpointSetCompositeRenderer_(QuiloEndpointImpl* impl, QuiloEndpoint* endpoint,
                                           const void* viewId, QuiloLocalRendererViewStyle viewStyle,
                                           uint32_t remoteParticipants);

#endif
