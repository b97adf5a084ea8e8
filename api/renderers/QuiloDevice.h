/*
 * Declares the record behind a generic device handle and the calls that turn such a handle back
 * into a typed one. The record ties a reference on the typed object to the tag that names its
 * kind, and a conversion succeeds only when the tag fits. A typed handle won this way counts on
 * its own, so its holder must release it even after the device is gone.
 */
#ifndef API_RENDERERS_QUILODEVICE_H
#define API_RENDERERS_QUILODEVICE_H

/* The generic device handle's record. */

#include "api/include/quilo/QuiloDevice.h"

#include <atomic>

typedef struct QuiloDeviceImpl
{
    /* The record's own reference, which keeps the typed object alive as long as the device. */
    ZelSharedPtr derived;
    /* One of the QUILO_DEVICETYPE_ constants, set at construction to match derived. */
    uint32_t type;
    /* Atomic so that one thread may set it while another reads it. */
    std::atomic<void*> userData;
    ZelAllocator* allocator;
} QuiloDeviceImpl;

QuiloDeviceImpl* QuiloDeviceImplConstruct(QuiloDeviceImpl* impl, const ZelSharedPtr* derived, uint32_t type,
                                          ZelAllocator* allocator);
void QuiloDeviceImplDestruct(QuiloDeviceImpl* impl);

/* The typed handle the device wraps (use count incremented) when it is of that kind, else NULL with
   the handle untouched. */
QuiloLocalCamera* QuiloLocalCameraConstructFromDevice(QuiloLocalCamera* camera, const QuiloDevice* device,
                                                      ZelAllocator* allocator);
QuiloLocalMicrophone* QuiloLocalMicrophoneConstructFromDevice(QuiloLocalMicrophone* microphone,
                                                              const QuiloDevice* device, ZelAllocator* allocator);
QuiloLocalMonitor* QuiloLocalMonitorConstructFromDevice(QuiloLocalMonitor* monitor, const QuiloDevice* device,
                                                        ZelAllocator* allocator);
QuiloLocalWindowShare* QuiloLocalWindowShareConstructFromDevice(QuiloLocalWindowShare* share,
                                                                const QuiloDevice* device, ZelAllocator* allocator);
QuiloRemoteCamera* QuiloRemoteCameraConstructFromDevice(QuiloRemoteCamera* camera, const QuiloDevice* device,
                                                        ZelAllocator* allocator);
QuiloRemoteMicrophone* QuiloRemoteMicrophoneConstructFromDevice(QuiloRemoteMicrophone* microphone,
                                                                const QuiloDevice* device, ZelAllocator* allocator);
QuiloRemoteWindowShare* QuiloRemoteWindowShareConstructFromDevice(QuiloRemoteWindowShare* share,
                                                                  const QuiloDevice* device, ZelAllocator* allocator);

#endif
