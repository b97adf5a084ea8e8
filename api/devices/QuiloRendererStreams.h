#ifndef API_DEVICES_QUILORENDERERSTREAMS_H
#define API_DEVICES_QUILORENDERERSTREAMS_H

/* What the local devices use of the renderers: one stream per renderer a device is sent to or shown
   in, and the generic device handle a preview stream carries. Streams are shared handles. */

#include "Zel/Client/ZelVideoSourceConstraints.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloStats.h"

typedef ZelSharedPtr QuiloDevice;
typedef ZelSharedPtr QuiloRemoteRendererStream;
typedef ZelSharedPtr QuiloLocalRendererStream;

/* ---- remote renderers: what the device sends, beyond the public functions ---- */
void QuiloRemoteRendererStreamSendFrame(QuiloRemoteRendererStream* stream, const ZelVideoFrame* frame);
ZelBool QuiloRemoteRendererStreamSetConstraints(QuiloRemoteRendererStream* stream,
                                                const ZelVideoSourceConstraints* constraints);
/* Advertises that pan, tilt and zoom can be nudged from the far end under controlId. */
ZelBool QuiloRemoteRendererStreamSetRemoteControl(QuiloRemoteRendererStream* stream, const ZelString* controlId);
/* The interval (ns) the stream's encoder asks for; 0 when none. */
int64_t QuiloRemoteRendererStreamGetEncodeFrameInterval(const QuiloRemoteRendererStream* stream);
ZelBool QuiloRemoteRendererStreamGetStats(const QuiloRemoteRendererStream* stream,
                                          QuiloRemoteRendererStreamStats* stats);

/* ---- local renderers: what shows the device ---- */
typedef void (*QuiloLocalRendererStreamChangeCallback)(QuiloLocalRendererStream* stream, void* data);
QuiloLocalRendererStream* QuiloLocalRendererStreamConstruct(QuiloLocalRendererStream* stream,
                                                            QuiloLocalRenderer* renderer,
                                                            const QuiloParticipant* participant,
                                                            const QuiloDevice* device, uint32_t mode,
                                                            QuiloLocalRendererStreamChangeCallback onChange,
                                                            void* data, ZelAllocator* allocator);
ZelBool QuiloLocalRendererAddStream(QuiloLocalRenderer* renderer, QuiloLocalRendererStream* stream,
                                    const QuiloParticipant* participant, const QuiloDevice* device);
ZelBool QuiloLocalRendererRemoveStream(QuiloLocalRenderer* renderer, QuiloLocalRendererStream* stream);
ZelBool QuiloLocalRendererSetStreamPosition(QuiloLocalRenderer* renderer, QuiloLocalRendererStream* stream,
                                            int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            int64_t frameInterval);
/* The scene stream the renderer made for it; 0 when none. */
uint64_t QuiloLocalRendererStreamGetRenderingId(const QuiloLocalRendererStream* stream);
ZelBool QuiloLocalRendererStreamIsOfRenderer(const QuiloLocalRendererStream* stream,
                                             const QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererStreamDeliverFrame(QuiloLocalRendererStream* stream, const ZelVideoFrame* frame);
ZelBool QuiloLocalRendererStreamSetLabel(QuiloLocalRendererStream* stream, const ZelString* label);
ZelBool QuiloLocalRendererStreamSetAudioEnergy(QuiloLocalRendererStream* stream, uint32_t energy);
/* Removes the stream from its renderer. */
ZelBool QuiloLocalRendererStreamStop(QuiloLocalRendererStream* stream);
uint32_t QuiloLocalRendererStreamGetWidth(const QuiloLocalRendererStream* stream);
uint32_t QuiloLocalRendererStreamGetHeight(const QuiloLocalRendererStream* stream);
int64_t QuiloLocalRendererStreamGetFrameInterval(const QuiloLocalRendererStream* stream);
ZelBool QuiloLocalRendererStreamGetStats(const QuiloLocalRendererStream* stream, QuiloLocalRendererStreamStats* stats);

#endif
