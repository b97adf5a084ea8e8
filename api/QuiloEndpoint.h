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
#include "api/include/quilo/QuiloEndpoint.h"
#include "transport/ZelNetworkInterfaceManager.h"
#include "web/ZelHttpServer.h"

typedef ZelSharedPtr ZelAudioFrame;

#define QUILO_ENDPOINT_TONE_COUNT 5

/* The application's log listener; the weak handle lets a record logged during destruction find the
   endpoint gone. */
typedef struct QuiloEndpointLogListener
{
    ZelLogListener listener;
    ZelWeakPtr endpoint;
} QuiloEndpointLogListener;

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
    void* userData;
    ZelLogConsole consoleLogger;
    QuiloEndpointLogListener logListener;
    ZelLogFile fileLogger;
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
    std::atomic<int32_t> callbackReferences; /* strong references the lower layers' callbacks hold */
} QuiloEndpointImpl;

QuiloEndpointImpl* QuiloEndpointImplConstructAfterSharedPtr(QuiloEndpointImpl* impl, QuiloEndpoint* endpoint,
                                                            const void* viewId, const char* viewStyle,
                                                            uint32_t remoteParticipants,
                                                            const char* consoleLogFilter,
                                                            const char* fileLogFilter,
                                                            const char* logFileName, ZelAllocator* allocator);
void QuiloEndpointImplDestruct(QuiloEndpointImpl* impl);
ZelWeakPtr* QuiloEndpointGetWeakRef_(QuiloEndpoint* endpoint);
/* A callback's reference: NULL when the endpoint is gone. The release says when the callback is done. */
QuiloEndpoint* QuiloEndpointLockForCallback_(QuiloEndpoint* endpoint, const ZelWeakPtr* weakSelf);
void QuiloEndpointReleaseFromCallback_(QuiloEndpoint* endpoint);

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

/* False when the endpoint is disabled or the worker refuses the task; the integer has no effect. */
ZelBool QuiloEndpointExecuteAsync(QuiloEndpoint* endpoint, QuiloAsyncFunction function,
                                  ZelProperties* properties, int32_t unused);
ZelBool ZelQuiloEndpointSetTone(QuiloEndpoint* endpoint, uint32_t index, const char* fileName);
/* The slot's frame, or NULL; valid until the slot is set again. */
ZelAudioFrame* ZelQuiloEndpointGetTone(QuiloEndpoint* endpoint, uint32_t index);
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

#endif
