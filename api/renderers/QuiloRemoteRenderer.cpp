#include "api/renderers/QuiloRemoteRenderer.h"

#include "api/QuiloCall.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloRoom.h"

#include <new>

QuiloRemoteRendererImpl* QuiloRemoteRendererGetImpl_(const QuiloRemoteRenderer* renderer)
{
    return renderer != NULL ? static_cast<QuiloRemoteRendererImpl*>(renderer->object) : NULL;
}

static void QuiloRemoteRendererDelete_(void* object, ZelAllocator* allocator)
{
    QuiloRemoteRendererImpl* impl = static_cast<QuiloRemoteRendererImpl*>(object);
    QuiloRemoteRendererImplDestruct(impl);
    impl->~QuiloRemoteRendererImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloRemoteRendererImpl));
}

static void QuiloRemoteRendererImplConstructBeforeSharedPtr_(QuiloRemoteRendererImpl* impl)
{
    impl->constructed = 0;
}

/* Shared by the room's and the call's construction: the record, its handle, then the filling. */
static QuiloRemoteRenderer* QuiloRemoteRendererConstruct_(QuiloRemoteRenderer* renderer, const QuiloCall* call,
                                                          QuiloRoom* room, ZelAllocator* allocator)
{
    if (renderer == NULL || allocator == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloRemoteRendererImpl));
    if (memory == NULL)
        return NULL;
    QuiloRemoteRendererImpl* impl = new (memory) QuiloRemoteRendererImpl();
    QuiloRemoteRendererImplConstructBeforeSharedPtr_(impl);
    if (ZelSharedPtrConstruct(renderer, impl, QuiloRemoteRendererDelete_, allocator) == NULL)
    {
        impl->~QuiloRemoteRendererImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(QuiloRemoteRendererImpl));
        return NULL;
    }
    if (QuiloRemoteRendererImplConstructAfterSharedPtr(impl, renderer, call, room, allocator) == NULL)
    {
        ZelSharedPtrClear(renderer);
        return NULL;
    }
    return renderer;
}

QuiloRemoteRenderer* QuiloRemoteRendererConstructFromRoom(QuiloRemoteRenderer* renderer, QuiloRoom* room,
                                                          ZelAllocator* allocator)
{
    return QuiloRemoteRendererConstruct_(renderer, NULL, room, allocator);
}

QuiloRemoteRenderer* QuiloRemoteRendererConstructInRoom(QuiloRemoteRenderer* renderer, const QuiloRoom* room,
                                                        ZelAllocator* allocator)
{
    return QuiloRemoteRendererConstructFromRoom(renderer, const_cast<QuiloRoom*>(room), allocator);
}

QuiloRemoteRenderer* QuiloRemoteRendererConstructFromCall(QuiloRemoteRenderer* renderer, const QuiloCall* call,
                                                          ZelAllocator* allocator)
{
    return QuiloRemoteRendererConstruct_(renderer, call, NULL, allocator);
}

QuiloRemoteRendererImpl* QuiloRemoteRendererImplConstructAfterSharedPtr(QuiloRemoteRendererImpl* impl,
                                                                        QuiloRemoteRenderer* renderer,
                                                                        const QuiloCall* call, QuiloRoom* room,
                                                                        ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, renderer);
    impl->allocator = allocator;
    impl->userData.store(NULL);
    impl->enabled = true;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRenderer Enabled");
    ZelMutexConstruct(&impl->lock);
    ZelWeakPtrConstructDefault(&impl->call);
    QuiloRoomWeakRefConstructDefault(&impl->room);
    ZelWeakPtrConstructDefault(&impl->roomPlain);
    const ZelString* id = NULL;
    bool ok = false;
    if (call != NULL && call->object != NULL)
    {
        ZelWeakPtrDestruct(&impl->call);
        ZelWeakPtrConstructFromSharedPtr(&impl->call, call);
        ok = true;
        id = QuiloCallGetId(call);
    }
    else if (room != NULL && room->implementation != NULL)
    {
        QuiloRoomWeakRefDestruct(&impl->room);
        ok = QuiloRoomWeakRefConstructCopy(&impl->room, QuiloRoomGetWeakReference(room)) != NULL;
        if (!ok)
            QuiloRoomWeakRefConstructDefault(&impl->room);
        ZelSharedPtr plain;
        ZelSharedPtrConstructDefault(&plain);
        ZelSharedPtrAssignFromQuiloRoom(&plain, room);
        ZelWeakPtrDestruct(&impl->roomPlain);
        ZelWeakPtrConstructFromSharedPtr(&impl->roomPlain, &plain);
        ZelSharedPtrDestruct(&plain);
        id = QuiloRoomGetId(room);
    }
    if (!ok)
    {
        QuiloRoomWeakRefDestruct(&impl->room);
        ZelWeakPtrDestruct(&impl->roomPlain);
        ZelWeakPtrDestruct(&impl->call);
        ZelMutexDestruct(&impl->lock);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    /* An id that cannot be copied leaves the renderer unnamed, not unbuilt. */
    if (id == NULL || ZelStringConstructCopy(&impl->id, id) == NULL)
        ZelStringConstructDefault(&impl->id, allocator);
    if (ZelStringConstructCopy(&impl->name, &impl->id) == NULL)
        ZelStringConstructDefault(&impl->name, allocator);
    impl->constructed = 1;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRendererConstruct %s", ZelStringCStr(&impl->name));
    return impl;
}

void QuiloRemoteRendererImplDestruct(QuiloRemoteRendererImpl* impl)
{
    if (!impl->constructed)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRendererDestruct %s", ZelStringCStr(&impl->name));
    QuiloRoomWeakRefDestruct(&impl->room);
    ZelWeakPtrDestruct(&impl->roomPlain);
    ZelWeakPtrDestruct(&impl->call);
    ZelWeakPtrDestruct(&impl->self);
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->name);
    ZelMutexDestruct(&impl->lock);
    impl->constructed = 0;
}

void QuiloRemoteRendererDestruct(QuiloRemoteRenderer* renderer)
{
    if (renderer != NULL)
        ZelSharedPtrClear(renderer); /* a later call on the handle finds no object */
}

void QuiloRemoteRendererDisable(QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    if (impl == NULL)
        return;
    ZelMutexHold hold(&impl->lock);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Disabling QuiloRemoteRenderer %s", ZelStringCStr(&impl->name));
    impl->enabled = false;
}

ZelBool QuiloRemoteRendererIsEnabled(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    return impl->enabled ? ZEL_TRUE : ZEL_FALSE;
}

void QuiloRemoteRendererLock(QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    if (impl != NULL)
        ZelMutexLock(&impl->lock);
}

void QuiloRemoteRendererUnlock(QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    if (impl != NULL)
        ZelMutexUnlock(&impl->lock);
}
