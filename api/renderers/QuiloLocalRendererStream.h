#ifndef API_RENDERERS_QUILOLOCALRENDERERSTREAM_H
#define API_RENDERERS_QUILOLOCALRENDERERSTREAM_H

/* One source shown in one local renderer: a scene stream of the renderer's layout, or a stream a
   virtual renderer's host shows. The devices' own header declares what they call of it. */

#include "Zel/Os/ZelMutex.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/include/quilo/QuiloStats.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "model/source/ZelFeccCommand.h"

#include <atomic>

typedef void (*QuiloLocalRendererStreamControlCallback)(const QuiloLocalRendererStream* stream, void* data,
                                                        const ZelVector_ZelFeccCommand* commands);

typedef struct QuiloLocalRendererStreamImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    std::atomic<uint32_t> userValue;
    ZelWeakPtr self;
    QuiloParticipant participant;
    uint8_t hasParticipant;
    QuiloDevice device;
    QuiloLocalRendererStreamChangeCallback changeCallback;
    void* changeContext;
    ZelMutex controlLock; /* the camera-control pair, written by the device and read by the layout */
    QuiloLocalRendererStreamControlCallback cameraControlCallback;
    void* cameraControlContext;
    ZelString label;
    ZelString key;
    std::atomic<uint32_t> width;
    std::atomic<uint32_t> height;
    std::atomic<int64_t> frameInterval;
    std::atomic<uint32_t> mode;
    QuiloLocalRenderer renderer;
    /* Add, remove and every use of the scene objects take the lock, so that a frame never reaches a
       scene stream being destroyed. */
    ZelMutex lock;
    ZelConferenceSceneParticipant* sceneParticipant;
    ZelConferenceSceneStream* sceneStream;
    uint32_t virtualStreamId;
    uint8_t isVirtual;
} QuiloLocalRendererStreamImpl;

QuiloLocalRendererStreamImpl* QuiloLocalRendererStreamGetImpl_(const QuiloLocalRendererStream* stream);
/* Releases the caller's reference. */
void QuiloLocalRendererStreamDestruct(QuiloLocalRendererStream* stream);

void QuiloLocalRendererStreamPutFrame(QuiloLocalRendererStream* stream, const ZelVideoFrame* frame);
ZelBool QuiloLocalRendererStreamSetAudioLevel(QuiloLocalRendererStream* stream, uint32_t level);
ZelBool QuiloLocalRendererStreamSetDelay(QuiloLocalRendererStream* stream, int64_t minimum, int64_t maximum);
void QuiloLocalRendererStreamSetFormat(QuiloLocalRendererStream* stream, uint32_t width, uint32_t height,
                                       int64_t frameInterval, uint32_t mode);
ZelBool QuiloLocalRendererStreamShowCameraControl(QuiloLocalRendererStream* stream, ZelBool show,
                                                  QuiloLocalRendererStreamControlCallback callback, void* data);
/* The scene stream, what the devices report as the stream's local rendering id; NULL when none. */
ZelConferenceSceneStream* QuiloLocalRendererStreamGetSceneStream(const QuiloLocalRendererStream* stream);
const ZelString* QuiloLocalRendererStreamGetLabel(const QuiloLocalRendererStream* stream);
/* The devices' name for the label. */
const ZelString* QuiloLocalRendererStreamGetName(const QuiloLocalRendererStream* stream);
const ZelString* QuiloLocalRendererStreamGetKey(const QuiloLocalRendererStream* stream);
/* Fills the label (obscured while the log obscures), the key and the size the layout set. */
ZelBool QuiloLocalRendererStreamGetStats(const QuiloLocalRendererStream* stream, QuiloLocalRendererStreamStats* stats);
uint32_t QuiloLocalRendererStreamGetMode(const QuiloLocalRendererStream* stream);
void QuiloLocalRendererStreamSetUserValue(QuiloLocalRendererStream* stream, uint32_t value);
uint32_t QuiloLocalRendererStreamGetUserValue(const QuiloLocalRendererStream* stream);

/* Layout feedback for the stream behind a scene stream. */
void QuiloLocalRendererImplProcessStreamChange(QuiloLocalRendererImpl* impl, ZelConferenceSceneStream* sceneStream,
                                               uint32_t mode, ZelBool hasSize, uint32_t width, uint32_t height);
/* Hands the commands to the device behind the scene stream, when it registered for them. */
void QuiloLocalRendererStreamControl_(ZelConferenceSceneStream* sceneStream, const ZelVector_ZelFeccCommand* commands);

#endif
