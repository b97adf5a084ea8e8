#ifndef API_DEVICES_QUILODEVICEOBJECT_H
#define API_DEVICES_QUILODEVICEOBJECT_H

/* What every local device object shares: the handle over its implementation record, two-step
   construction with a destruction guard, weak references to itself and to the endpoint, the state
   and stream locks, the per-renderer stream lists, reconfiguration jobs on the endpoint's
   asynchronous worker and device events. A device record begins with this head. */

#include "Zel/Client/ZelVideoSourceConstraints.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelString.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/records/QuiloRecordInstances.h"

/* Device kinds of the endpoint's device events. */
enum
{
    QUILO_DEVICEKIND_LocalCamera = 0,
    QUILO_DEVICEKIND_LocalMicrophone = 1,
    QUILO_DEVICEKIND_LocalMonitor = 2,
    QUILO_DEVICEKIND_LocalWindowShare = 3,
    QUILO_DEVICEKIND_LocalSpeaker = 4
};

/* Source kinds of the remote-renderer streams: screens and windows are both content. */
enum
{
    QUILO_STREAMSOURCE_Camera = 2,
    QUILO_STREAMSOURCE_Monitor = 3,
    QUILO_STREAMSOURCE_WindowShare = 3
};

typedef void (*QuiloDeviceObjectJob)(ZelProperties* arguments);

typedef struct QuiloDeviceObject
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelWeakPtr endpoint;
    ZelAllocator* allocator;
    ZelString name;
    ZelString id;
    void* userData;
    /* The device's type name ("QuiloLocalCamera"): log lines begin with it and the operation. */
    const char* typeName;
    uint32_t kind;
    QuiloDeviceObjectJob reconfigure;
    ZelMutex stateLock;
    ZelMutex streamLock;
    ZelList<ZelSharedPtr> remoteRendererStreams;
    ZelList<ZelSharedPtr> localRendererStreams;
} QuiloDeviceObject;

/* A new value-initialised record of T held by handle, whose last release runs Destruct (which must
   do nothing while the head's constructed flag is 0). */
template <typename T, void (*Destruct)(T*)>
inline T* QuiloDeviceObjectNew(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    /* Every public constructor comes here first: a NULL handle or allocator is the caller's failure. */
    if (handle == NULL || allocator == NULL)
        return NULL;
    return ZelSharedPtrInstance<T, Destruct>::New(handle, allocator);
}

/* The head's part of construction; name and id are copied. The device sets constructed itself
   once its own part is done. */
ZelBool QuiloDeviceObjectConstruct(QuiloDeviceObject* device, const ZelSharedPtr* handle,
                                   const QuiloEndpoint* endpoint, const char* typeName, uint32_t kind,
                                   QuiloDeviceObjectJob reconfigure, const char* name, const char* id,
                                   ZelAllocator* allocator);
/* The same in two parts, for a device whose own fields come between: the name and id first, then
   the rest of the head. */
ZelBool QuiloDeviceObjectConstructNames(QuiloDeviceObject* device, const char* name, const char* id,
                                        ZelAllocator* allocator);
void QuiloDeviceObjectConstructHead(QuiloDeviceObject* device, const ZelSharedPtr* handle,
                                    const QuiloEndpoint* endpoint, const char* typeName, uint32_t kind,
                                    QuiloDeviceObjectJob reconfigure, ZelAllocator* allocator);
/* Stops every local-renderer stream, disables every remote-renderer stream, and releases the head. */
void QuiloDeviceObjectDestruct(QuiloDeviceObject* device);
/* The same in its parts, in this order: stops every local-renderer stream (and with disableRemote
   disables every remote-renderer stream) and empties both lists; deletes both locks and clears the
   user data; frees the name and id; releases the two weak references. */
void QuiloDeviceObjectStopStreams(QuiloDeviceObject* device, ZelBool disableRemote);
void QuiloDeviceObjectDestructLocks(QuiloDeviceObject* device);
void QuiloDeviceObjectDestructNames(QuiloDeviceObject* device);
void QuiloDeviceObjectDestructSelf(QuiloDeviceObject* device);

int QuiloDeviceObjectLogCategory(void);
/* "" for a device without a record. */
const char* QuiloDeviceObjectName(const QuiloDeviceObject* device);

/* Queues job with the device's handle under "pointer" beside the values of arguments (may be NULL);
   false when the endpoint is gone or refuses. */
ZelBool QuiloDeviceObjectQueueJob(QuiloDeviceObject* device, QuiloDeviceObjectJob job, ZelProperties* arguments,
                                  int32_t flag);
/* Queues the device's reconfiguration job. */
ZelBool QuiloDeviceObjectScheduleReconfigure(QuiloDeviceObject* device, int32_t flag);
/* A preview or icon job: its "maxWidth", "maxHeight" and "onComplete". */
ZelBool QuiloDeviceObjectQueueDataUriJob(QuiloDeviceObject* device, QuiloDeviceObjectJob job, uint32_t maxWidth,
                                         uint32_t maxHeight, void* onComplete);
/* Such a job's device (counted, constructed) and values; false after the warning "<operation> has invalid
   parameters" or "<operation> <typeName> is invalid". */
ZelBool QuiloDeviceObjectTakeDataUriJob(ZelProperties* arguments, const char* operation, const char* typeName,
                                        ZelSharedPtr* device, uint32_t* maxWidth, uint32_t* maxHeight,
                                        void** onComplete);
/* The job's device handle; false (and out left empty) when the store holds none. */
ZelBool QuiloDeviceObjectFromArguments(ZelProperties* arguments, ZelSharedPtr* out);
/* Reports a state through the endpoint; nothing when the endpoint or the device is gone. */
void QuiloDeviceObjectRaiseEvent(QuiloDeviceObject* device, QuiloDeviceState state);

/* The stream of the renderer in the list, or NULL; call under the stream lock. */
ZelSharedPtr* QuiloDeviceObjectFindRemoteStream_(QuiloDeviceObject* device, const QuiloRemoteRenderer* renderer);
ZelSharedPtr* QuiloDeviceObjectFindLocalStream_(QuiloDeviceObject* device, const QuiloLocalRenderer* renderer);

/* Called on the new stream under the stream lock before it is enabled (maximum bit rate, far-end
   control); false abandons the stream. */
typedef ZelBool (*QuiloDeviceObjectPrepareStream)(QuiloDeviceObject* device, ZelSharedPtr* stream);
/* The pattern's add and remove; each schedules a reconfiguration and returns its result. */
ZelBool QuiloDeviceObjectAddToRemoteRenderer(QuiloDeviceObject* device, QuiloRemoteRenderer* renderer,
                                             uint32_t sourceKind, const ZelVideoSourceConstraints* constraints,
                                             QuiloDeviceObjectPrepareStream prepare);
/* Fills the constraints of a new stream once its attach line is logged; false abandons the stream. Runs
   under the stream lock, so it takes no other lock. */
typedef ZelBool (*QuiloDeviceObjectBuildConstraints)(void* context, ZelVideoSourceConstraints* constraints);
/* The add for a source whose constraints are made for each new stream. */
ZelBool QuiloDeviceObjectAddToRemoteRendererBuilt(QuiloDeviceObject* device, QuiloRemoteRenderer* renderer,
                                                  uint32_t sourceKind,
                                                  QuiloDeviceObjectBuildConstraints build, void* context,
                                                  QuiloDeviceObjectPrepareStream prepare);
ZelBool QuiloDeviceObjectRemoveFromRemoteRenderer(QuiloDeviceObject* device, QuiloRemoteRenderer* renderer);
/* deviceHandle is the generic device handle the stream shows; prepare runs after the renderer took
   the stream. The identifier of the scene stream the renderer made for it (that of the stream already
   there when the device is shown), 0 when none. With followLayout, a layout change of the renderer
   schedules a reconfiguration. */
uint64_t QuiloDeviceObjectAddToLocalRenderer(QuiloDeviceObject* device, QuiloLocalRenderer* renderer,
                                             const ZelSharedPtr* deviceHandle,
                                             QuiloDeviceObjectPrepareStream prepare, ZelBool followLayout);
ZelBool QuiloDeviceObjectRemoveFromLocalRenderer(QuiloDeviceObject* device, QuiloLocalRenderer* renderer);
/* The log lines name the device by sourceName when given (a window share by its window), else by its name. */
ZelBool QuiloDeviceObjectSetPositionInLocalRenderer(QuiloDeviceObject* device, QuiloLocalRenderer* renderer,
                                                    int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval, const char* sourceName = NULL);
/* The capture interval the streams want: ownInterval with only local-renderer streams, else the
   smallest encode interval the remote-renderer streams ask for (333,333,333 ns when none asks; an
   interval of 0 asks nothing). needed tells whether either list holds a stream. */
int64_t QuiloDeviceObjectWantedInterval(QuiloDeviceObject* device, int64_t ownInterval, ZelBool* needed);
/* Whether either list holds a stream. */
ZelBool QuiloDeviceObjectHasStreams(QuiloDeviceObject* device);
/* Sends a frame to every remote-renderer stream, then every local-renderer stream, in list order,
   under the stream lock. */
void QuiloDeviceObjectDeliverFrame(QuiloDeviceObject* device, const ZelSharedPtr* frame);
/* A content source's constraints: records whether they are the defaults and gives them to every
   remote-renderer stream, or, with only local-renderer streams, schedules a reconfiguration. */
void QuiloDeviceObjectApplyContentConstraints(QuiloDeviceObject* device, const ZelVideoSourceConstraints* constraints,
                                              ZelBool* defaultConstraints, ZelBool isDefault);
/* Gives new constraints to every remote-renderer stream. */
void QuiloDeviceObjectPublishConstraints(QuiloDeviceObject* device, const ZelVideoSourceConstraints* constraints);
/* Appends the statistics of every local-renderer and remote-renderer stream to the two lists, under
   the stream lock; a stream whose statistics fail is left out. */
struct ZelVector_QuiloLocalRendererStreamStats;
struct ZelVector_QuiloRemoteRendererStreamStats;
void QuiloDeviceObjectAppendStreamStats(QuiloDeviceObject* device, struct ZelVector_QuiloLocalRendererStreamStats* local,
                                        struct ZelVector_QuiloRemoteRendererStreamStats* remote);
/* A counted copy of the local-renderer streams, for calls made outside the stream lock. */
ZelBool QuiloDeviceObjectCopyLocalStreams(QuiloDeviceObject* device, ZelList<ZelSharedPtr>* out);

/* The content sources' constraints records (they pass 9 as preference); out is constructed here,
   and left unconstructed on failure. Discrete: one capability of width x height divided by the scale
   factor (none when it is 0) with the one interval range. */
ZelBool QuiloVideoSourceConstraintsBuildDiscrete_(ZelVideoSourceConstraints* constraints, int64_t maxFrameInterval,
                                                  int64_t minFrameInterval, uint32_t width, uint32_t height,
                                                  float scaleFactor, uint32_t preference, ZelAllocator* allocator);
ZelBool QuiloVideoSourceConstraintsBuildBounds_(ZelVideoSourceConstraints* constraints, int64_t maxFrameInterval,
                                                int64_t minFrameInterval, uint32_t maxWidth, uint32_t minWidth,
                                                uint32_t maxHeight, uint32_t minHeight, uint32_t preference,
                                                ZelAllocator* allocator);

#endif
