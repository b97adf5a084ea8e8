/*
 * Implements what local devices share: names and identity, the lists of streams to remote and
 * local renderers, and the jobs that follow a change. Attaching or detaching a renderer edits a
 * list under streamLock and then queues the device's reconfigure job on its endpoint, while frames
 * and constraints are handed to the streams in those lists. The device knows itself and its
 * endpoint only by weak pointers, so jobs and events get through only while these can still be
 * promoted. A queued job carries the device's handle in the property "pointer", from which the
 * receiving side takes it back.
 */
#include "api/devices/QuiloDeviceObject.h"

#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <string.h>


int QuiloDeviceObjectLogCategory(void)
{
    /* The client's category. Registering is idempotent, and not cached: the log's categories start
       afresh when it is started again. */
    return ZelLogRegisterCategory("QuiloConnector", "Client Connector library");
}

// NULL gives an empty name, so log lines can use the result without a check. The text belongs to
// the device.
const char* QuiloDeviceObjectName(const QuiloDeviceObject* device)
{
    return device != NULL ? ZelStringCStr(&device->name) : "";
}

// The getters for a renderer's name return a pointer, and a NULL one must not reach a %s in the
// log.
static const char* NameOf_(const ZelString* name)
{
    return name != NULL ? ZelStringCStr(name) : "";
}

// Both or neither: if the id fails, the finished name is destructed again, so a caller that gets
// ZEL_FALSE has nothing to undo. NULL texts are stored as empty strings.
ZelBool QuiloDeviceObjectConstructNames(QuiloDeviceObject* device, const char* name, const char* id,
                                        ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&device->name, name != NULL ? name : "", allocator) == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&device->id, id != NULL ? id : "", allocator) == NULL)
    {
        ZelStringDestruct(&device->name);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The part of construction that reports no failure. typeName is kept as a pointer and used in
// later log lines, so the text must outlive the device.
void QuiloDeviceObjectConstructHead(QuiloDeviceObject* device, const ZelSharedPtr* handle,
                                    const QuiloEndpoint* endpoint, const char* typeName, uint32_t kind,
                                    QuiloDeviceObjectJob reconfigure, ZelAllocator* allocator)
{
    // Weak, because a strong pointer from the device to itself would keep it alive for ever.
    ZelWeakPtrConstructFromSharedPtr(&device->self, handle);
    // Without an endpoint the weak pointer is empty: jobs are then refused and events are dropped.
    if (endpoint != NULL)
        ZelWeakPtrConstructFromSharedPtr(&device->endpoint, endpoint);
    else
        ZelWeakPtrConstructDefault(&device->endpoint);
    device->allocator = allocator;
    device->userData = NULL;
    device->typeName = typeName;
    device->kind = kind;
    device->reconfigure = reconfigure;
    ZelMutexConstruct(&device->stateLock);
    ZelMutexConstruct(&device->streamLock);
    ZelListConstructDefault(&device->remoteRendererStreams, allocator);
    ZelListConstructDefault(&device->localRendererStreams, allocator);
}

ZelBool QuiloDeviceObjectConstruct(QuiloDeviceObject* device, const ZelSharedPtr* handle,
                                   const QuiloEndpoint* endpoint, const char* typeName, uint32_t kind,
                                   QuiloDeviceObjectJob reconfigure, const char* name, const char* id,
                                   ZelAllocator* allocator)
{
    // The names come first as the one step that can fail; at that point there is no lock, list or
    // weak pointer yet that would need cleaning up.
    if (!QuiloDeviceObjectConstructNames(device, name, id, allocator))
        return ZEL_FALSE;
    QuiloDeviceObjectConstructHead(device, handle, endpoint, typeName, kind, reconfigure, allocator);
    return ZEL_TRUE;
}

// Stops or disables the streams first and clears the lists last, since clearing may drop the last
// reference to a stream. With disableRemote false the remote streams are released without a call
// to disable them.
void QuiloDeviceObjectStopStreams(QuiloDeviceObject* device, ZelBool disableRemote)
{
    /* No one else holds the device now: its lists are ours without the lock. */
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->localRendererStreams);
         n != ZelListEnd(&device->localRendererStreams); n = n->next)
        QuiloLocalRendererStreamStop(&n->element);
    if (disableRemote)
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
             n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
            QuiloRemoteRendererStreamDisable(&n->element);
    ZelListClear(&device->localRendererStreams);
    ZelListClear(&device->remoteRendererStreams);
}

// From here on no method that takes stateLock or streamLock may run on this device, so whatever
// could still call in has to be stopped before.
void QuiloDeviceObjectDestructLocks(QuiloDeviceObject* device)
{
    ZelMutexDestruct(&device->streamLock);
    ZelMutexDestruct(&device->stateLock);
    device->userData = NULL;
}

void QuiloDeviceObjectDestructNames(QuiloDeviceObject* device)
{
    ZelStringDestruct(&device->id);
    ZelStringDestruct(&device->name);
}

void QuiloDeviceObjectDestructSelf(QuiloDeviceObject* device)
{
    ZelWeakPtrDestruct(&device->endpoint);
    ZelWeakPtrDestruct(&device->self);
}

// The streams go first, while everything a stream's callback might use still exists:
// OnLocalStreamChange_, for one, promotes the device's self pointer.
void QuiloDeviceObjectDestruct(QuiloDeviceObject* device)
{
    QuiloDeviceObjectStopStreams(device, ZEL_TRUE);
    QuiloDeviceObjectDestructLocks(device);
    QuiloDeviceObjectDestructNames(device);
    QuiloDeviceObjectDestructSelf(device);
}

// Sends a job to the endpoint with a property set made of the caller's arguments and the device's
// own handle. ZEL_FALSE means that nothing was queued: the endpoint or the device could no longer
// be promoted, or a property step or the endpoint itself failed. Each object is destructed in the
// block where its construction succeeded, so a failure at any depth undoes just what exists.
ZelBool QuiloDeviceObjectQueueJob(QuiloDeviceObject* device, QuiloDeviceObjectJob job, ZelProperties* arguments,
                                  int32_t flag)
{
    ZelSharedPtr endpoint, self;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &device->endpoint) == NULL)
        return ZEL_FALSE;
    ZelBool queued = ZEL_FALSE;
    if (ZelSharedPtrConstructFromWeakPtr(&self, &device->self) != NULL)
    {
        ZelProperties store;
        ZelPropertyValue value;
        // Works on a copy, so that "pointer" is not added to the caller's own set. NULL arguments
        // give a fresh, empty set.
        const ZelBool built = arguments != NULL ? ZelPropertiesConstructCopy(&store, arguments) != NULL
                                                : ZelPropertiesConstruct(&store, device->allocator) != NULL;
        if (built)
        {
            if (ZelPropertyValueConstructSharedPtr(&value, &self, ZEL_FALSE) != NULL)
            {
                // The key must match the one that QuiloDeviceObjectFromArguments looks up.
                if (ZelPropertiesAddValueCStr(&store, "pointer", &value))
                    queued = QuiloEndpointExecuteAsync(&endpoint, job, &store, flag);
                ZelPropertyValueDestruct(&value);
            }
            ZelPropertiesDestruct(&store);
        }
        ZelSharedPtrDestruct(&self);
    }
    ZelSharedPtrDestruct(&endpoint);
    return queued;
}

// The methods here that change a stream list call this after they have released streamLock. The
// flag is only passed on to the endpoint.
ZelBool QuiloDeviceObjectScheduleReconfigure(QuiloDeviceObject* device, int32_t flag)
{
    return QuiloDeviceObjectQueueJob(device, device->reconfigure, NULL, flag);
}

// Packs the limits and the callback under the names that QuiloDeviceObjectTakeDataUriJob reads.
// The && chain stops at the first failure, so a job is never queued with an incomplete set; after
// ZEL_FALSE there is no job that could call onComplete.
ZelBool QuiloDeviceObjectQueueDataUriJob(QuiloDeviceObject* device, QuiloDeviceObjectJob job, uint32_t maxWidth,
                                         uint32_t maxHeight, void* onComplete)
{
    ZelProperties arguments;
    if (ZelPropertiesConstruct(&arguments, device->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool queued = ZelPropertiesAddUintCStr(&arguments, "maxWidth", maxWidth, ZEL_FALSE) &&
                           ZelPropertiesAddUintCStr(&arguments, "maxHeight", maxHeight, ZEL_FALSE) &&
                           ZelPropertiesAddPtrCStr(&arguments, "onComplete", onComplete, ZEL_FALSE) &&
                           QuiloDeviceObjectQueueJob(device, job, &arguments, 0);
    ZelPropertiesDestruct(&arguments);
    return queued;
}

// The receiving end of QuiloDeviceObjectQueueDataUriJob. On ZEL_TRUE device holds a reference that
// the caller must destruct. On ZEL_FALSE it holds none and the other outputs are not written, so
// the caller must not read them.
ZelBool QuiloDeviceObjectTakeDataUriJob(ZelProperties* arguments, const char* operation, const char* typeName,
                                        ZelSharedPtr* device, uint32_t* maxWidth, uint32_t* maxHeight,
                                        void** onComplete)
{
    ZelSharedPtrConstructDefault(device);
    const uint32_t* width = arguments != NULL ? ZelPropertiesGetUintCStr(arguments, "maxWidth") : NULL;
    const uint32_t* height = arguments != NULL ? ZelPropertiesGetUintCStr(arguments, "maxHeight") : NULL;
    void** callback = arguments != NULL ? ZelPropertiesGetPtrCStr(arguments, "onComplete") : NULL;
    // The limits need only be present, so 0 passes as a value. A NULL callback is refused, because
    // there would be nowhere to deliver the result.
    if (width == NULL || height == NULL || callback == NULL || *callback == NULL ||
        ZelPropertiesGetValueConstCStr(arguments, "pointer") == NULL)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, operation,
                     "%s has invalid parameters", operation);
        return ZEL_FALSE;
    }
    // The handle is taken first, since the constructed flag can be read only through it; a device
    // without the flag is refused even though its handle is good. The cast relies on the
    // QuiloDeviceObject lying at the start of the object that the handle points to.
    if (!QuiloDeviceObjectFromArguments(arguments, device) ||
        !static_cast<const QuiloDeviceObject*>(device->object)->constructed)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, operation,
                     "%s %s is invalid", operation, typeName);
        ZelSharedPtrDestruct(device);
        return ZEL_FALSE;
    }
    *maxWidth = *width;
    *maxHeight = *height;
    *onComplete = *callback;
    return ZEL_TRUE;
}

// Reads back the handle that QuiloDeviceObjectQueueJob stored. A missing property, one that cannot
// be copied as a shared pointer and a handle to no object all give ZEL_FALSE. out is constructed
// here, so it must not hold a reference on entry: that reference would be lost.
ZelBool QuiloDeviceObjectFromArguments(ZelProperties* arguments, ZelSharedPtr* out)
{
    ZelSharedPtrConstructDefault(out);
    const ZelPropertyValue* value = arguments != NULL ? ZelPropertiesGetValueConstCStr(arguments, "pointer") : NULL;
    if (value == NULL || ZelPropertyValueCopySharedPtr(value, out) == NULL || out->object == NULL)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// With the endpoint gone the event is dropped, and the caller is not told. Otherwise a shared
// pointer keeps the endpoint alive for the length of the call.
void QuiloDeviceObjectRaiseEvent(QuiloDeviceObject* device, QuiloDeviceState state)
{
    ZelSharedPtr endpoint;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &device->endpoint) == NULL)
        return;
    QuiloEndpointRaiseLocalDeviceEvent(&endpoint, &device->self, device->kind, state);
    ZelSharedPtrDestruct(&endpoint);
}

// Call with streamLock held and keep it while using the result: the pointer leads into a list
// node, which a detach on another thread would free. NULL means that the renderer is not attached.
ZelSharedPtr* QuiloDeviceObjectFindRemoteStream_(QuiloDeviceObject* device, const QuiloRemoteRenderer* renderer)
{
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
        if (QuiloRemoteRendererStreamIsForRenderer(&n->element, renderer))
            return &n->element;
    return NULL;
}

// The rule of the remote lookup holds here too: the result is good only under streamLock.
ZelSharedPtr* QuiloDeviceObjectFindLocalStream_(QuiloDeviceObject* device, const QuiloLocalRenderer* renderer)
{
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->localRendererStreams);
         n != ZelListEnd(&device->localRendererStreams); n = n->next)
        if (QuiloLocalRendererStreamIsOfRenderer(&n->element, renderer))
            return &n->element;
    return NULL;
}

/* "<type><operation> <a> <arrow> <b>", the pattern's attach and detach lines. */
static void Log_(const QuiloDeviceObject* device, int32_t level, const char* operation, const char* arrow,
                 const char* a, const char* b)
{
    char function[96];
    // For a type name "Screen" and the operation "AddToLocalRenderer" the line reads
    // "ScreenAddToLocalRenderer a > b". A longer function name is cut to the 95 characters that
    // fit beside the terminator.
    snprintf(function, sizeof function, "%s%s", device->typeName, operation);
    ZelLogPrintf(level, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, function,
                 "%s %s %s %s", function, a, arrow, b);
}

// Lets a finished set of constraints travel through the build callback, whose context is an
// untyped pointer. The const_cast in the caller serves only this trip: the constraints are read
// here as const again.
static ZelBool CopyConstraints_(void* context, ZelVideoSourceConstraints* constraints)
{
    return ZelVideoSourceConstraintsConstructCopy(
               constraints, static_cast<const ZelVideoSourceConstraints*>(context)) != NULL;
}

ZelBool QuiloDeviceObjectAddToRemoteRenderer(QuiloDeviceObject* device, QuiloRemoteRenderer* renderer,
                                             uint32_t sourceKind, const ZelVideoSourceConstraints* constraints,
                                             QuiloDeviceObjectPrepareStream prepare)
{
    return QuiloDeviceObjectAddToRemoteRendererBuilt(device, renderer, sourceKind, CopyConstraints_,
                                                     const_cast<ZelVideoSourceConstraints*>(constraints),
                                                     prepare);
}

// Attaches a renderer once: a second call keeps the present stream with its constraints, calls
// neither build nor prepare, and just schedules a reconfigure. build must leave nothing to clean
// up when it fails, since the constraints are destructed here only after it succeeds. Both
// callbacks run with streamLock held. The final result is that of the scheduling, so ZEL_FALSE can
// also follow a successful attach, for example when the endpoint is gone.
ZelBool QuiloDeviceObjectAddToRemoteRendererBuilt(QuiloDeviceObject* device, QuiloRemoteRenderer* renderer,
                                                  uint32_t sourceKind,
                                                  QuiloDeviceObjectBuildConstraints build, void* context,
                                                  QuiloDeviceObjectPrepareStream prepare)
{
    ZelMutexLock(&device->streamLock);
    if (QuiloDeviceObjectFindRemoteStream_(device, renderer) == NULL)
    {
        Log_(device, ZEL_LOGLEVEL_INFO, "AddToRemoteRenderer", ">", QuiloDeviceObjectName(device),
             NameOf_(QuiloRemoteRendererGetName(renderer)));
        ZelVideoSourceConstraints copy;
        ZelSharedPtr stream;
        ZelBool ok = ZEL_FALSE;
        if (build(context, &copy))
        {
            if (QuiloRemoteRendererStreamConstruct(&stream, renderer, &device->name, sourceKind, &copy,
                                                   device->allocator) != NULL)
            {
                // prepare gets the stream before it is enabled and can refuse it by returning
                // ZEL_FALSE. The stream enters the list last, so the list gets only streams that
                // were enabled.
                ok = (prepare == NULL || prepare(device, &stream)) && QuiloRemoteRendererStreamEnable(&stream) &&
                     ZelListPushBack(&device->remoteRendererStreams, &stream);
                ZelSharedPtrDestruct(&stream);
            }
            ZelVideoSourceConstraintsDestruct(&copy);
        }
        if (!ok)
        {
            ZelMutexUnlock(&device->streamLock);
            return ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&device->streamLock);
    return QuiloDeviceObjectScheduleReconfigure(device, 1);
}

// Finding no stream for the renderer is not an error: the reconfigure is scheduled all the same,
// and its scheduling alone gives the result.
ZelBool QuiloDeviceObjectRemoveFromRemoteRenderer(QuiloDeviceObject* device, QuiloRemoteRenderer* renderer)
{
    ZelMutexLock(&device->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
    {
        if (!QuiloRemoteRendererStreamIsForRenderer(&n->element, renderer))
            continue;
        Log_(device, ZEL_LOGLEVEL_INFO, "RemoveFromRemoteRenderer", "<", QuiloDeviceObjectName(device),
             NameOf_(QuiloRemoteRendererGetName(renderer)));
        // Disabled while the list still holds the stream. The erase frees the node n, so the loop
        // has to end here instead of reading n->next; one match is enough, as the attach allows
        // one stream per renderer.
        QuiloRemoteRendererStreamDisable(&n->element);
        ZelListErase(&device->remoteRendererStreams, n);
        break;
    }
    ZelMutexUnlock(&device->streamLock);
    return QuiloDeviceObjectScheduleReconfigure(device, 1);
}

// Called by a local stream that was attached with followLayout. The promoted self pointer keeps
// the device alive during the call; when the device has no owner left, the change is ignored.
static void OnLocalStreamChange_(QuiloLocalRendererStream*, void* data)
{
    QuiloDeviceObject* device = static_cast<QuiloDeviceObject*>(data);
    ZelSharedPtr self;
    if (ZelSharedPtrConstructFromWeakPtr(&self, &device->self) == NULL)
        return;
    QuiloDeviceObjectScheduleReconfigure(device, 1);
    ZelSharedPtrDestruct(&self);
}

// Returns the rendering id, or 0 on failure. The stream goes into the device's list before the
// renderer learns of it, so a call back from the renderer already finds it there. If the renderer
// is already attached, the present id comes back, and prepare and followLayout have no effect.
uint64_t QuiloDeviceObjectAddToLocalRenderer(QuiloDeviceObject* device, QuiloLocalRenderer* renderer,
                                             const ZelSharedPtr* deviceHandle,
                                             QuiloDeviceObjectPrepareStream prepare, ZelBool followLayout)
{
    ZelMutexLock(&device->streamLock);
    ZelSharedPtr* existing = QuiloDeviceObjectFindLocalStream_(device, renderer);
    if (existing != NULL)
    {
        // Read before the unlock, as existing points into the list.
        const uint64_t renderingId = QuiloLocalRendererStreamGetRenderingId(existing);
        ZelMutexUnlock(&device->streamLock);
        QuiloDeviceObjectScheduleReconfigure(device, 1);
        return renderingId;
    }
    Log_(device, ZEL_LOGLEVEL_INFO, "AddToLocalRenderer", ">", QuiloDeviceObjectName(device),
         NameOf_(QuiloLocalRendererGetName(renderer)));
    ZelSharedPtr stream;
    if (QuiloLocalRendererStreamConstruct(&stream, renderer, NULL, deviceHandle, 1,
                                          followLayout ? OnLocalStreamChange_ : NULL, device, device->allocator) == NULL)
    {
        ZelMutexUnlock(&device->streamLock);
        return 0;
    }
    if (!ZelListPushBack(&device->localRendererStreams, &stream))
    {
        ZelMutexUnlock(&device->streamLock);
        ZelSharedPtrDestruct(&stream);
        return 0;
    }
    ZelMutexUnlock(&device->streamLock);
    /* The renderer calls back into the device, so it is called without the stream lock. */
    if (!QuiloLocalRendererAddStream(renderer, &stream, NULL, deviceHandle))
    {
        // Takes the stream out again after the renderer refused it. The lock was free in between
        // and the list may have changed, so the entry is looked up anew by its object, and finding
        // none is accepted.
        ZelMutexLock(&device->streamLock);
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->localRendererStreams);
             n != ZelListEnd(&device->localRendererStreams); n = n->next)
            if (n->element.object == stream.object)
            {
                ZelListErase(&device->localRendererStreams, n);
                break;
            }
        ZelMutexUnlock(&device->streamLock);
        ZelSharedPtrDestruct(&stream);
        return 0;
    }
    // Unlike on the remote side, prepare runs here after the stream is attached and without
    // streamLock.
    if (prepare != NULL)
        prepare(device, &stream);
    QuiloDeviceObjectScheduleReconfigure(device, 1);
    // The local handle still keeps the stream alive, even if another thread has detached it by
    // now.
    const uint64_t renderingId = QuiloLocalRendererStreamGetRenderingId(&stream);
    ZelSharedPtrDestruct(&stream);
    return renderingId;
}

// Collects the stream in a list of its own under streamLock and calls the renderer only after the
// unlock, for the same reason as the attach: the renderer may call back into the device. As on the
// remote side, a renderer that was not attached still leads to a reconfigure.
ZelBool QuiloDeviceObjectRemoveFromLocalRenderer(QuiloDeviceObject* device, QuiloLocalRenderer* renderer)
{
    ZelList<ZelSharedPtr> removed;
    ZelListConstructDefault(&removed, device->allocator);
    ZelMutexLock(&device->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->localRendererStreams);
         n != ZelListEnd(&device->localRendererStreams); n = n->next)
    {
        if (!QuiloLocalRendererStreamIsOfRenderer(&n->element, renderer))
            continue;
        Log_(device, ZEL_LOGLEVEL_INFO, "RemoveFromLocalRenderer", "<", QuiloDeviceObjectName(device),
             NameOf_(QuiloLocalRendererGetName(renderer)));
        // Stored in removed before the erase, which frees the node and drops the reference held
        // there.
        ZelListPushBack(&removed, &n->element);
        ZelListErase(&device->localRendererStreams, n);
        break;
    }
    ZelMutexUnlock(&device->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&removed); n != ZelListEnd(&removed); n = n->next)
        QuiloLocalRendererRemoveStream(renderer, &n->element);
    ZelListClear(&removed);
    return QuiloDeviceObjectScheduleReconfigure(device, 1);
}

// Places a stream that is already attached; without one it logs a warning and returns ZEL_FALSE.
// sourceName serves only the log text and falls back to the device's name. No reconfigure is
// scheduled from here.
ZelBool QuiloDeviceObjectSetPositionInLocalRenderer(QuiloDeviceObject* device, QuiloLocalRenderer* renderer,
                                                    int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval, const char* sourceName)
{
    const char* name = sourceName != NULL ? sourceName : QuiloDeviceObjectName(device);
    ZelMutexLock(&device->streamLock);
    ZelSharedPtr* stream = QuiloDeviceObjectFindLocalStream_(device, renderer);
    ZelBool ok = ZEL_FALSE;
    if (stream != NULL)
    {
        Log_(device, ZEL_LOGLEVEL_INFO, "SetPositionInLocalRenderer", ">", name,
             NameOf_(QuiloLocalRendererGetName(renderer)));
        // stream points into the list, so the lock stays held through this call.
        ok = QuiloLocalRendererSetStreamPosition(renderer, stream, x, y, width, height, frameInterval);
    }
    else
    {
        char function[96];
        snprintf(function, sizeof function, "%sSetPositionInLocalRenderer", device->typeName);
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, function,
                     "%s Unable to find stream for %s > %s", function, name,
                     NameOf_(QuiloLocalRendererGetName(renderer)));
    }
    ZelMutexUnlock(&device->streamLock);
    return ok;
}

// Works out the frame interval for the device: the smallest positive one that a remote stream asks
// for, as the smallest interval is the highest rate. With streams asking 0, 50 and 30, interval
// goes from -1 to 50 to 30. Without remote streams ownInterval is returned, even when local
// streams exist; needed tells whether there is any stream at all.
int64_t QuiloDeviceObjectWantedInterval(QuiloDeviceObject* device, int64_t ownInterval, ZelBool* needed)
{
    static const int64_t kDefaultInterval = 333333333;
    ZelMutexLock(&device->streamLock);
    const ZelBool hasRemote = !ZelListEmpty(&device->remoteRendererStreams);
    *needed = hasRemote || !ZelListEmpty(&device->localRendererStreams);
    int64_t interval = -1;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
    {
        /* A stream reads 0 until its encoder asks: it must not hold back another stream's rate. */
        const int64_t asked = QuiloRemoteRendererStreamGetEncodeFrameInterval(&n->element);
        if (asked > 0 && (interval < 0 || asked < interval))
            interval = asked;
    }
    ZelMutexUnlock(&device->streamLock);
    if (!hasRemote)
        return ownInterval;
    // Still below 0 means that no remote stream has asked yet. The default is used then and not
    // ownInterval, which counts only when there are no remote streams.
    if (interval < 0)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__,
                     "encodeFrameInterval is not set on any of the remote renderer streams");
        return kDefaultInterval;
    }
    return interval;
}

// Adds to whatever the two vectors already hold. A stream whose record cannot be constructed or
// filled is left out, so the vectors can gain fewer entries than there are streams.
void QuiloDeviceObjectAppendStreamStats(QuiloDeviceObject* device, ZelVector_QuiloLocalRendererStreamStats* local,
                                        ZelVector_QuiloRemoteRendererStreamStats* remote)
{
    ZelMutexLock(&device->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->localRendererStreams);
         n != ZelListEnd(&device->localRendererStreams); n = n->next)
    {
        QuiloLocalRendererStreamStats entry;
        if (QuiloLocalRendererStreamStatsConstruct(&entry, local->allocator) == NULL)
            continue;
        if (QuiloLocalRendererStreamGetStats(&n->element, &entry))
            ZelVector_QuiloLocalRendererStreamStatsPushBack(local, &entry);
        QuiloLocalRendererStreamStatsDestruct(&entry);
    }
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
    {
        QuiloRemoteRendererStreamStats entry;
        if (QuiloRemoteRendererStreamStatsConstruct(&entry, remote->allocator) == NULL)
            continue;
        if (QuiloRemoteRendererStreamGetStats(&n->element, &entry))
            ZelVector_QuiloRemoteRendererStreamStatsPushBack(remote, &entry);
        QuiloRemoteRendererStreamStatsDestruct(&entry);
    }
    ZelMutexUnlock(&device->streamLock);
}

// A snapshot: the answer can be out of date as soon as the lock is released.
ZelBool QuiloDeviceObjectHasStreams(QuiloDeviceObject* device)
{
    ZelMutexLock(&device->streamLock);
    const ZelBool any =
        !ZelListEmpty(&device->remoteRendererStreams) || !ZelListEmpty(&device->localRendererStreams);
    ZelMutexUnlock(&device->streamLock);
    return any;
}

// Hands the frame to the remote streams and then to the local ones, with streamLock held
// throughout. An attach or detach on another thread waits until the frame is through, so no stream
// leaves the list in mid-delivery; a slow receiver makes them wait longer.
void QuiloDeviceObjectDeliverFrame(QuiloDeviceObject* device, const ZelSharedPtr* frame)
{
    ZelMutexLock(&device->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
        QuiloRemoteRendererStreamSendFrame(&n->element, frame);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->localRendererStreams);
         n != ZelListEnd(&device->localRendererStreams); n = n->next)
        QuiloLocalRendererStreamDeliverFrame(&n->element, frame);
    ZelMutexUnlock(&device->streamLock);
}

// Stores the flag and updates the remote streams in one locked step. A reconfigure is scheduled
// only for a device with local streams and no remote ones, where no stream was there to receive
// the constraints. With no streams at all, just the flag changes.
void QuiloDeviceObjectApplyContentConstraints(QuiloDeviceObject* device, const ZelVideoSourceConstraints* constraints,
                                              ZelBool* defaultConstraints, ZelBool isDefault)
{
    ZelMutexLock(&device->streamLock);
    *defaultConstraints = isDefault;
    // Both answers are kept for use after the unlock, because the scheduling happens outside
    // streamLock.
    const ZelBool hasRemote = !ZelListEmpty(&device->remoteRendererStreams);
    const ZelBool hasLocal = !ZelListEmpty(&device->localRendererStreams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
        QuiloRemoteRendererStreamSetConstraints(&n->element, constraints);
    ZelMutexUnlock(&device->streamLock);
    if (!hasRemote && hasLocal)
        QuiloDeviceObjectScheduleReconfigure(device, 1);
}

// Only passes the constraints to the remote streams. Unlike
// QuiloDeviceObjectApplyContentConstraints it schedules nothing, so calling it from a reconfigure
// job does not queue another one.
void QuiloDeviceObjectPublishConstraints(QuiloDeviceObject* device, const ZelVideoSourceConstraints* constraints)
{
    ZelMutexLock(&device->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&device->remoteRendererStreams);
         n != ZelListEnd(&device->remoteRendererStreams); n = n->next)
        QuiloRemoteRendererStreamSetConstraints(&n->element, constraints);
    ZelMutexUnlock(&device->streamLock);
}

// Gives the caller a list to walk without streamLock. out is constructed here and on ZEL_TRUE is
// the caller's to clear; its shared pointers keep the streams alive even if they are detached
// meanwhile.
ZelBool QuiloDeviceObjectCopyLocalStreams(QuiloDeviceObject* device, ZelList<ZelSharedPtr>* out)
{
    ZelMutexLock(&device->streamLock);
    const ZelBool ok = ZelListConstructCopy(out, &device->localRendererStreams) != NULL;
    ZelMutexUnlock(&device->streamLock);
    return ok;
}

/* A fresh record with the frame intervals and the preference every content source gives. */
static ZelBool ConstructContentConstraints_(ZelVideoSourceConstraints* constraints, int64_t maxFrameInterval,
                                            int64_t minFrameInterval, uint32_t preference,
                                            ZelAllocator* allocator)
{
    // On failure there is nothing for the caller to destruct; both builders below return at once
    // and rely on that.
    if (ZelVideoSourceConstraintsConstructDefault(constraints, allocator) == NULL)
        return ZEL_FALSE;
    // Each call names a presence bit and the array that the value goes into, so the two must
    // always belong to the same limit.
    ZelLayeredLimitSet<int64_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval,
                                constraints->maxFrameInterval, 0, maxFrameInterval);
    ZelLayeredLimitSet<int64_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MinFrameInterval,
                                constraints->minFrameInterval, 0, minFrameInterval);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_Preference, constraints->preference, 0,
                                 preference);
    return ZEL_TRUE;
}

// Builds constraints that offer one exact size. width and height are divided by scaleFactor and
// cut to whole numbers: 1921 by 1080 at 1.5 gives 1280 by 720. On ZEL_FALSE the constraints are
// already destructed, which fits the build callback of QuiloDeviceObjectAddToRemoteRendererBuilt,
// where only the outcome of a successful build is destructed.
ZelBool QuiloVideoSourceConstraintsBuildDiscrete_(ZelVideoSourceConstraints* constraints,
                                                  int64_t maxFrameInterval, int64_t minFrameInterval,
                                                  uint32_t width, uint32_t height, float scaleFactor,
                                                  uint32_t preference, ZelAllocator* allocator)
{
    if (!ConstructContentConstraints_(constraints, maxFrameInterval, minFrameInterval, preference, allocator))
        return ZEL_FALSE;
    // The bit is set even when no capability follows. At a scale of 0 no size can be worked out
    // and the division must not be reached, so the list stays empty and the resource manager has
    // nothing to send.
    ZelBitVectorSet(&constraints->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges);
    if (scaleFactor == 0.0f)
        return ZEL_TRUE;
    ZelVector<ZelTimeRange> intervals;
    ZelVectorConstructDefault(&intervals, allocator);
    // Filled by position, the maximum interval before the minimum. Both have the same type, so a
    // swap would compile unnoticed.
    const ZelTimeRange range = {maxFrameInterval, minFrameInterval};
    ZelVideoCapabilityRange capability;
    // The && builds capability only after the push succeeded, so it may be destructed only in the
    // block where ok is true.
    ZelBool ok = ZelVectorPushBack(&intervals, &range) &&
                 ZelVideoCapabilityRangeConstruct(&capability, (uint32_t)((double)width / scaleFactor),
                                                  (uint32_t)((double)height / scaleFactor), &intervals) != NULL;
    ZelVectorDestruct(&intervals);
    if (ok)
    {
        // ok now carries the result of this push. capability is destructed either way, and a
        // failed push is undone below together with the constraints.
        ok = ZelVectorPushBack(&constraints->capabilityRanges, &capability);
        ZelVideoCapabilityRangeDestruct(&capability);
    }
    if (!ok)
    {
        ZelVideoSourceConstraintsDestruct(constraints);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Gives limits instead of an exact size. The maximum comes before the minimum for intervals, width
// and height alike, and the parameter types do not catch swapped arguments. After the first step
// nothing here reports a failure, so ZEL_FALSE means that there is nothing to destruct.
ZelBool QuiloVideoSourceConstraintsBuildBounds_(ZelVideoSourceConstraints* constraints, int64_t maxFrameInterval,
                                                int64_t minFrameInterval, uint32_t maxWidth, uint32_t minWidth,
                                                uint32_t maxHeight, uint32_t minHeight, uint32_t preference,
                                                ZelAllocator* allocator)
{
    /* No capabilities bit: the resource manager then picks from its own sizes within these bounds, where an
       empty list would leave it nothing to send. */
    if (!ConstructContentConstraints_(constraints, maxFrameInterval, minFrameInterval, preference, allocator))
        return ZEL_FALSE;
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MaxWidth, constraints->maxWidth, 0, maxWidth);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MinWidth, constraints->minWidth, 0, minWidth);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MaxHeight, constraints->maxHeight, 0,
                                 maxHeight);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MinHeight, constraints->minHeight, 0,
                                 minHeight);
    return ZEL_TRUE;
}
