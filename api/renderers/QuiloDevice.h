#ifndef API_RENDERERS_QUILODEVICE_H
#define API_RENDERERS_QUILODEVICE_H

/* The generic device handle's record, and the forwards to the wrapped kind's operations. */

#include "api/include/quilo/QuiloDevice.h"

#include <atomic>

typedef struct QuiloDeviceImpl
{
    ZelSharedPtr derived;
    uint32_t type;
    std::atomic<void*> userData;
    ZelAllocator* allocator;
} QuiloDeviceImpl;

QuiloDeviceImpl* QuiloDeviceImplConstruct(QuiloDeviceImpl* impl, const ZelSharedPtr* derived, uint32_t type,
                                          ZelAllocator* allocator);
void QuiloDeviceImplDestruct(QuiloDeviceImpl* impl);

/* Each forwards for the kinds the table of its operation names and answers false for the others. */
ZelBool QuiloDeviceAddToLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, uint32_t mode);
ZelBool QuiloDeviceRemoveFromLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer);
ZelBool QuiloDeviceSetPositionInLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, int32_t x,
                                              int32_t y, uint32_t width, uint32_t height, int64_t frameInterval);
ZelBool QuiloDeviceAddToLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker, uint32_t mode);
ZelBool QuiloDeviceRemoveFromLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker);

#endif
