#ifndef API_DEVICES_QUILOREMOTECAMERASTREAMS_H
#define API_DEVICES_QUILOREMOTECAMERASTREAMS_H

/* What the remote camera and the remote window share do alike with their renderer streams; Impl is
   either record (they share the field names). Log lines name the public operation given. */

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <limits.h>

inline const char* QuiloRemoteVideoCStr_(const ZelString* text)
{
    return text != NULL && ZelStringCStr(text) != NULL ? ZelStringCStr(text) : "";
}

/* The size, interval and show fields back at their starting values; under stateLock. */
template <typename Impl>
void QuiloRemoteVideoResetShow_(Impl* impl)
{
    impl->maxStreamWidth = 0;
    impl->maxStreamHeight = 0;
    impl->minFrameInterval = INT64_MAX;
    impl->showWidth = 0;
    impl->showHeight = 0;
    impl->showFrameRate = 0;
    impl->showPixelRate = 0;
}

/* A counted copy of the streams, for calls into the renderers outside streamsLock. */
template <typename Impl>
void QuiloRemoteVideoCopyStreams_(Impl* impl, ZelList<ZelSharedPtr>* out)
{
    ZelListConstructDefault(out, impl->allocator);
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        ZelListPushBack(out, &n->element);
    ZelMutexUnlock(&impl->streamsLock);
}

/* What a stream change found, and what was there before; the source it is about is its own hold, since
   a disable may let the device's handle go once the lock is released. */
struct QuiloRemoteVideoChange
{
    QuiloRemoteCameraShowState oldState;
    uint32_t oldWidth, oldHeight;
    ZelBool anyStatic, anyDynamic;
    uint32_t width, height;
    int64_t interval;
    ZelRemoteSource source = {};
    ~QuiloRemoteVideoChange() { ZelSharedPtrDestruct(&source); }
};

/* Recomputes the maxima, the smallest interval and the show state from the streams; false (nothing
   changed) for a disabled device. */
template <typename Impl>
ZelBool QuiloRemoteVideoWalkStreams_(Impl* impl, QuiloRemoteVideoChange* change)
{
    ZelMutexLock(&impl->stateLock);
    change->oldState = impl->showState;
    change->oldWidth = impl->maxStreamWidth;
    change->oldHeight = impl->maxStreamHeight;
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    change->width = change->height = 0;
    change->interval = INT64_MAX;
    change->anyStatic = change->anyDynamic = ZEL_FALSE;
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
    {
        const uint32_t mode = QuiloLocalRendererStreamGetMode(&n->element);
        if (mode == 1)
        {
            change->anyStatic = ZEL_TRUE;
            const uint32_t w = QuiloLocalRendererStreamGetWidth(&n->element);
            const uint32_t h = QuiloLocalRendererStreamGetHeight(&n->element);
            const int64_t i = QuiloLocalRendererStreamGetFrameInterval(&n->element);
            change->width = w > change->width ? w : change->width;
            change->height = h > change->height ? h : change->height;
            change->interval = i < change->interval ? i : change->interval;
        }
        else if (mode == 2)
            change->anyDynamic = ZEL_TRUE;
    }
    impl->showState = change->anyStatic    ? QUILO_REMOTECAMERASHOWSTATE_On
                      : change->anyDynamic ? QUILO_REMOTECAMERASHOWSTATE_Auto
                                           : QUILO_REMOTECAMERASHOWSTATE_Off;
    impl->maxStreamWidth = change->width;
    impl->maxStreamHeight = change->height;
    impl->minFrameInterval = change->interval;
    ZelMutexUnlock(&impl->streamsLock);
    ZelSharedPtrConstructCopy(&change->source, &impl->remoteSource);
    ZelMutexUnlock(&impl->stateLock);
    ZEL_TEST_HOOK("QuiloRemoteVideoWalkStreams_");
    return ZEL_TRUE;
}

/* Adds a stream of the device (its generic handle) to the renderer: the existing stream's rendering id
   when there is one; prepare runs on a new stream under streamsLock. 0 on failure. */
template <typename Impl, typename Prepare>
uint64_t QuiloRemoteVideoAddToLocalRenderer_(Impl* impl, const char* function, const QuiloDevice* device,
                                             QuiloLocalRenderer* renderer, uint32_t mode,
                                             QuiloLocalRendererStreamChangeCallback onChange, Prepare prepare)
{
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        if (QuiloLocalRendererStreamIsOfRenderer(&n->element, renderer))
        {
            const uint64_t id = QuiloLocalRendererStreamGetRenderingId(&n->element);
            ZelMutexUnlock(&impl->streamsLock);
            return id;
        }
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, function, "%s %s > %s",
                 function, QuiloRemoteVideoCStr_(&impl->fullName),
                 QuiloRemoteVideoCStr_(QuiloLocalRendererGetName(renderer)));
    QuiloLocalRendererStream stream;
    if (device == NULL || QuiloLocalRendererStreamConstruct(&stream, renderer, &impl->participant, device, mode,
                                                            onChange, impl, impl->allocator) == NULL)
    {
        ZelMutexUnlock(&impl->streamsLock);
        return 0;
    }
    prepare(&stream);
    const ZelBool appended = ZelListPushBack(&impl->streams, &stream);
    ZelMutexUnlock(&impl->streamsLock);
    uint64_t id = 0;
    /* The renderer calls back into the device: it is called without the lock. */
    if (appended && QuiloLocalRendererAddStream(renderer, &stream, &impl->participant, device))
    {
        onChange(&stream, impl);
        id = QuiloLocalRendererStreamGetRenderingId(&stream);
    }
    else if (appended)
    {
        ZelMutexLock(&impl->streamsLock);
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
            if (n->element.object == stream.object)
            {
                ZelListErase(&impl->streams, n);
                break;
            }
        ZelMutexUnlock(&impl->streamsLock);
    }
    ZelSharedPtrDestruct(&stream);
    return id;
}

/* Removes the renderer's stream; true when no stream is left (the caller then resets and hides). */
template <typename Impl>
ZelBool QuiloRemoteVideoRemoveFromLocalRenderer_(Impl* impl, const char* function, const char* arrow,
                                                 QuiloLocalRenderer* renderer)
{
    ZelSharedPtr removed;
    ZelSharedPtrConstructDefault(&removed);
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        if (QuiloLocalRendererStreamIsOfRenderer(&n->element, renderer))
        {
            ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, function,
                         "%s %s %s %s", function, QuiloRemoteVideoCStr_(&impl->fullName), arrow,
                         QuiloRemoteVideoCStr_(QuiloLocalRendererGetName(renderer)));
            ZelSharedPtrSwap(&removed, &n->element);
            ZelListErase(&impl->streams, n);
            break;
        }
    ZelMutexUnlock(&impl->streamsLock);
    if (removed.object != NULL)
        QuiloLocalRendererRemoveStream(renderer, &removed);
    ZelSharedPtrDestruct(&removed);
    ZelMutexLock(&impl->streamsLock);
    const ZelBool empty = ZelListEmpty(&impl->streams);
    ZelMutexUnlock(&impl->streamsLock);
    if (empty)
    {
        ZelMutexLock(&impl->stateLock);
        QuiloRemoteVideoResetShow_(impl);
        ZelMutexUnlock(&impl->stateLock);
    }
    return empty;
}

/* The renderer's stream takes the position (static streams of application-drawn renderers only). The
   renderer calls back into the device, which takes its state lock before its streams lock: it is
   called without the lock. */
template <typename Impl>
ZelBool QuiloRemoteVideoSetPositionInLocalRenderer_(Impl* impl, const char* function, QuiloLocalRenderer* renderer,
                                                    int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval)
{
    ZelBool done = ZEL_FALSE;
    const char* rendererName = QuiloRemoteVideoCStr_(QuiloLocalRendererGetName(renderer));
    ZelSharedPtr stream;
    ZelSharedPtrConstructDefault(&stream);
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        if (QuiloLocalRendererStreamIsOfRenderer(&n->element, renderer))
        {
            ZelSharedPtrAssign(&stream, &n->element);
            break;
        }
    ZelMutexUnlock(&impl->streamsLock);
    if (stream.object != NULL)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, function, "%s %s > %s",
                     function, QuiloRemoteVideoCStr_(&impl->fullName), rendererName);
        done = QuiloLocalRendererSetStreamPosition(renderer, &stream, x, y, width, height, frameInterval);
    }
    else
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, function,
                     "%s Unable to find stream for %s > %s", function, QuiloRemoteVideoCStr_(&impl->fullName),
                     rendererName);
    ZelSharedPtrDestruct(&stream);
    return done;
}

#endif
