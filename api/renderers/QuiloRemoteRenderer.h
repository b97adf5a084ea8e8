#ifndef API_RENDERERS_QUILOREMOTERENDERER_H
#define API_RENDERERS_QUILOREMOTERENDERER_H

/* The remote renderer and its streams: what the engine sees beyond the public functions. */

#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloStats.h"

#include <atomic>

typedef struct QuiloRemoteRendererImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    std::atomic<void*> userData;
    ZelString id;
    ZelString name;
    ZelWeakPtr call;
    QuiloRoomWeakRef room;
    bool enabled; /* under lock */
    ZelMutex lock;
} QuiloRemoteRendererImpl;

typedef struct QuiloRemoteRendererStreamImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    std::atomic<void*> userData;
    ZelString name;
    QuiloRemoteRenderer renderer;
    ZelLocalSource source; /* empty when the conference was gone at construction */
    uint32_t sourceType;
    bool shared; /* under the renderer's lock */
    std::atomic<uint32_t> width;
    std::atomic<uint32_t> height;
    std::atomic<int64_t> frameInterval;
    uint32_t lastWidth;
    uint32_t lastHeight;
    int64_t lastFrameTime;
    uint32_t framesDropped;
    bool configurationReceived;
} QuiloRemoteRendererStreamImpl;

QuiloRemoteRendererImpl* QuiloRemoteRendererImplConstructAfterSharedPtr(QuiloRemoteRendererImpl* impl,
                                                                        QuiloRemoteRenderer* renderer,
                                                                        const QuiloCall* call, QuiloRoom* room,
                                                                        ZelAllocator* allocator);
void QuiloRemoteRendererImplDestruct(QuiloRemoteRendererImpl* impl);
QuiloRemoteRendererStreamImpl* QuiloRemoteRendererStreamImplConstructAfterSharedPtr(
    QuiloRemoteRendererStreamImpl* impl, QuiloRemoteRendererStream* stream, QuiloRemoteRenderer* renderer,
    const ZelString* name, uint32_t sourceType, const ZelVideoSourceConstraints* constraints,
    ZelAllocator* allocator);
void QuiloRemoteRendererStreamImplDestruct(QuiloRemoteRendererStreamImpl* impl);

/* Writes the stream's weak self reference into the constraints, hands them to the local source and
   publishes the change. */
ZelBool QuiloRemoteRendererStreamSetResourceConstraints(QuiloRemoteRendererStream* stream,
                                                        ZelLocalSourceConstraints* constraints);
/* Fills the record from the stream and its local source's sender; fields without a value keep the
   caller's. The name is obscured while the log obscures. */
ZelBool QuiloRemoteRendererStreamGetStats(const QuiloRemoteRendererStream* stream,
                                          QuiloRemoteRendererStreamStats* stats);
/* The owner slot of the variant the record's kind names. */
void ZelSourceConstraintsSetOwner(ZelLocalSourceConstraints* constraints, const ZelWeakPtr* owner);

/* The implementation record behind a handle; NULL for an empty handle. */
QuiloRemoteRendererImpl* QuiloRemoteRendererGetImpl_(const QuiloRemoteRenderer* renderer);
QuiloRemoteRendererStreamImpl* QuiloRemoteRendererStreamGetImpl_(const QuiloRemoteRendererStream* stream);

#endif
