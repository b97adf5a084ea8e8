#ifndef QUILO_QUILOREMOTERENDERER_H
#define QUILO_QUILOREMOTERENDERER_H

#include "QuiloDevice.h"
#include "QuiloRoom.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* The engine's record of what a video source may send; opaque here. */
    typedef struct ZelVideoSourceConstraints ZelVideoSourceConstraints;

    /* One outgoing stream of a local device towards a conference. */
    typedef ZelSharedPtr QuiloRemoteRendererStream;

    /* The conference as the destination of the local cameras, monitors and window shares. */
    QuiloRemoteRenderer* QuiloRemoteRendererConstructFromRoom(QuiloRemoteRenderer* renderer, QuiloRoom* room,
                                                              ZelAllocator* allocator);
    /* The same for a one-to-one call; named after the call's id. */
    QuiloRemoteRenderer* QuiloRemoteRendererConstructFromCall(QuiloRemoteRenderer* renderer, const QuiloCall* call,
                                                              ZelAllocator* allocator);
    void QuiloRemoteRendererDestruct(QuiloRemoteRenderer* renderer);
    /* For good: no stream of the renderer shares, unshares or sends afterwards. */
    void QuiloRemoteRendererDisable(QuiloRemoteRenderer* renderer);
    ZelBool QuiloRemoteRendererIsEnabled(const QuiloRemoteRenderer* renderer);
    const ZelString* QuiloRemoteRendererGetId(const QuiloRemoteRenderer* renderer);
    const ZelString* QuiloRemoteRendererGetName(const QuiloRemoteRenderer* renderer);
    void QuiloRemoteRendererSetUserData(QuiloRemoteRenderer* renderer, void* userData);
    void* QuiloRemoteRendererGetUserData(const QuiloRemoteRenderer* renderer);
    const QuiloRoomWeakRef* QuiloRemoteRendererGetWeakRoom(const QuiloRemoteRenderer* renderer);
    const ZelWeakPtr* QuiloRemoteRendererGetWeakCall(const QuiloRemoteRenderer* renderer);
    const ZelWeakPtr* QuiloRemoteRendererGetWeak(const QuiloRemoteRenderer* renderer);
    void QuiloRemoteRendererLock(QuiloRemoteRenderer* renderer);
    void QuiloRemoteRendererUnlock(QuiloRemoteRenderer* renderer);

    /* Source types: 2 a camera, 3 a monitor or window share. */
    QuiloRemoteRendererStream* QuiloRemoteRendererStreamConstruct(QuiloRemoteRendererStream* stream,
                                                                  QuiloRemoteRenderer* renderer,
                                                                  const ZelString* name, uint32_t sourceType,
                                                                  const ZelVideoSourceConstraints* constraints,
                                                                  ZelAllocator* allocator);
    void QuiloRemoteRendererStreamDestruct(QuiloRemoteRendererStream* stream);
    /* True when the stream is shared afterwards. */
    ZelBool QuiloRemoteRendererStreamEnable(QuiloRemoteRendererStream* stream);
    /* True when the stream is not shared afterwards. */
    ZelBool QuiloRemoteRendererStreamDisable(QuiloRemoteRendererStream* stream);
    ZelBool QuiloRemoteRendererStreamSetMaxBitRate(QuiloRemoteRendererStream* stream, int32_t bitRate);
    ZelBool QuiloRemoteRendererStreamPublishCameraControl(QuiloRemoteRendererStream* stream,
                                                          const ZelString* controlId);
    const ZelString* QuiloRemoteRendererStreamGetName(const QuiloRemoteRendererStream* stream);
    ZelBool QuiloRemoteRendererStreamIsForRenderer(const QuiloRemoteRendererStream* stream,
                                                   const QuiloRemoteRenderer* renderer);
    uint32_t QuiloRemoteRendererStreamGetWidth(const QuiloRemoteRendererStream* stream);
    uint32_t QuiloRemoteRendererStreamGetHeight(const QuiloRemoteRendererStream* stream);
    int64_t QuiloRemoteRendererStreamGetFrameInterval(const QuiloRemoteRendererStream* stream);
    void QuiloRemoteRendererStreamSetWidth(QuiloRemoteRendererStream* stream, uint32_t width);
    void QuiloRemoteRendererStreamSetHeight(QuiloRemoteRendererStream* stream, uint32_t height);
    void QuiloRemoteRendererStreamSetFrameInterval(QuiloRemoteRendererStream* stream, int64_t frameInterval);
    void QuiloRemoteRendererStreamSetUserData(QuiloRemoteRendererStream* stream, void* userData);
    void* QuiloRemoteRendererStreamGetUserData(const QuiloRemoteRendererStream* stream);
    const ZelWeakPtr* QuiloRemoteRendererStreamGetWeak(const QuiloRemoteRendererStream* stream);
    /* 0 when the stream has no local source. */
    uint32_t QuiloRemoteRendererStreamGetSourceSsrc(const QuiloRemoteRendererStream* stream);

    /* Vectors of remote renderers: element copies share the renderer. */
    typedef struct ZelVector_QuiloRemoteRenderer
    {
        ZelAllocator* allocator;
        QuiloRemoteRenderer* begin;
        QuiloRemoteRenderer* end;
        QuiloRemoteRenderer* capacityEnd;
    } ZelVector_QuiloRemoteRenderer;
    ZelVector_QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererConstructN(ZelVector_QuiloRemoteRenderer* vector, size_t count, const QuiloRemoteRenderer* value, ZelAllocator* allocator);
    ZelVector_QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererConstructRange(ZelVector_QuiloRemoteRenderer* vector, const QuiloRemoteRenderer* first, const QuiloRemoteRenderer* last, ZelAllocator* allocator);
    ZelVector_QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererConstructCopy(ZelVector_QuiloRemoteRenderer* vector, const ZelVector_QuiloRemoteRenderer* source);
    void ZelVector_QuiloRemoteRendererDestruct(ZelVector_QuiloRemoteRenderer* vector);
    ZelVector_QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererAssign(ZelVector_QuiloRemoteRenderer* vector, const ZelVector_QuiloRemoteRenderer* source);
    ZelBool ZelVector_QuiloRemoteRendererSwap(ZelVector_QuiloRemoteRenderer* a, ZelVector_QuiloRemoteRenderer* b);
    ZelBool ZelVector_QuiloRemoteRendererReserve(ZelVector_QuiloRemoteRenderer* vector, size_t count);
    ZelBool ZelVector_QuiloRemoteRendererPushBack(ZelVector_QuiloRemoteRenderer* vector, const QuiloRemoteRenderer* value);
    QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererInsert(ZelVector_QuiloRemoteRenderer* vector, QuiloRemoteRenderer* position, const QuiloRemoteRenderer* value);
    ZelBool ZelVector_QuiloRemoteRendererInsertN(ZelVector_QuiloRemoteRenderer* vector, QuiloRemoteRenderer* position, size_t count, const QuiloRemoteRenderer* value);
    ZelBool ZelVector_QuiloRemoteRendererInsertRange(ZelVector_QuiloRemoteRenderer* vector, QuiloRemoteRenderer* position, const QuiloRemoteRenderer* first, const QuiloRemoteRenderer* last);
    QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererErase(ZelVector_QuiloRemoteRenderer* vector, QuiloRemoteRenderer* position);
    QuiloRemoteRenderer* ZelVector_QuiloRemoteRendererEraseRange(ZelVector_QuiloRemoteRenderer* vector, QuiloRemoteRenderer* first, QuiloRemoteRenderer* last);
    void ZelVector_QuiloRemoteRendererClear(ZelVector_QuiloRemoteRenderer* vector);
    ZelBool ZelVector_QuiloRemoteRendererResize(ZelVector_QuiloRemoteRenderer* vector, size_t count, const QuiloRemoteRenderer* value);

#ifdef __cplusplus
}
#endif

#endif
