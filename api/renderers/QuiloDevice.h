#ifndef API_RENDERERS_QUILODEVICE_H
#define API_RENDERERS_QUILODEVICE_H

/* The generic device handle's record. */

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

#endif
