#ifndef API_RENDERERS_QUILOREMOTERENDERER_H
#define API_RENDERERS_QUILOREMOTERENDERER_H

/* The remote renderer and its streams: what the engine sees beyond the public functions. */

#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelVideoEncoderConfiguration.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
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
    ZelWeakPtr roomPlain; /* the same room, for owners that lock rooms from plain references */
    bool enabled;         /* under lock */
    ZelMutex lock;
} QuiloRemoteRendererImpl;

/* Where a stream's frames go: the local source's encoding, unless a test receives them itself. */
typedef int32_t (*QuiloRemoteRendererStreamFrameSink)(ZelLocalSource* source, const ZelSharedPtr* frame);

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
    /* Written by the device's frame thread, read by statistics. */
    std::atomic<uint32_t> lastWidth;
    std::atomic<uint32_t> lastHeight;
    std::atomic<int64_t> lastFrameTime;
    std::atomic<uint32_t> framesDropped;
    QuiloRemoteRendererStreamFrameSink frameSink;
    ZelMutex configurationLock; /* the saved configuration and its flag */
    ZelEncoderConfiguration configuration;
    bool configurationReceived;
} QuiloRemoteRendererStreamImpl;

/* The room's own remote renderer, built when its media is enabled. */
QuiloRemoteRenderer* QuiloRemoteRendererConstructInRoom(QuiloRemoteRenderer* renderer, const QuiloRoom* room,
                                                        ZelAllocator* allocator);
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

/* The frame path: frames within the stream's limits go on as they are, larger ones are cropped and
   scaled to them, early ones and any while no size is allowed are dropped and counted. */
void QuiloRemoteRendererStreamSendFrame(QuiloRemoteRendererStream* stream, const ZelVideoFrame* frame);
/* Takes in the resource manager's configuration of the stream's source and applies its encoder
   settings to encoder (a ZelMediaEncoder, or NULL before one exists). */
void QuiloRemoteRendererStreamUpdateEncoderConfiguration(QuiloRemoteRendererStream* stream,
                                                         const ZelEncoderConfiguration* configuration,
                                                         void* encoder);
/* Applies the configuration saved before the encoder existed. */
void QuiloRemoteRendererStreamOnEncoderCreated(QuiloRemoteRendererStream* stream, void* encoder);
/* The call's encoder-configuration callback: the source's owner reference is the stream's weak
   self reference; a stream that is gone is skipped. */
void QuiloCallEncoderConfigurationCallback_(const ZelSharedPtr* call, void* data, void* sourceContext,
                                            const ZelEncoderConfiguration* configuration, void* encoder);

/* The implementation record behind a handle; NULL for an empty handle. */
QuiloRemoteRendererImpl* QuiloRemoteRendererGetImpl_(const QuiloRemoteRenderer* renderer);
QuiloRemoteRendererStreamImpl* QuiloRemoteRendererStreamGetImpl_(const QuiloRemoteRendererStream* stream);

#endif
