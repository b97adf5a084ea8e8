#ifndef API_DEVICES_QUILOVIRTUALDEVICEMANAGER_H
#define API_DEVICES_QUILOVIRTUALDEVICEMANAGER_H

/* The application-fed device and share managers: one record shape, two kinds that differ only in
   their names and in the endpoint events they forward. */

#include "api/include/quilo/QuiloVirtualDeviceManager.h"

#include <stdint.h>

template <typename Kind>
struct QuiloVirtualManagerImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    QuiloVirtualDeviceManagerOnStartDetection onStartDetection;
    QuiloVirtualDeviceManagerOnStopDetection onStopDetection;
    QuiloVirtualDeviceManagerOnMediaState onMediaState;
};

struct QuiloVirtualDeviceKind_;
struct QuiloVirtualShareKind_;
typedef QuiloVirtualManagerImpl<QuiloVirtualDeviceKind_> QuiloVirtualDeviceManagerImpl;
typedef QuiloVirtualManagerImpl<QuiloVirtualShareKind_> QuiloVirtualShareManagerImpl;

/* Called by the construct once the handle exists; always succeeds. */
QuiloVirtualDeviceManagerImpl* QuiloVirtualDeviceManagerImplConstructAfterSharedPtr(
    QuiloVirtualDeviceManagerImpl* impl, const QuiloVirtualDeviceManager* manager,
    QuiloVirtualDeviceManagerOnStartDetection onStartDetection,
    QuiloVirtualDeviceManagerOnStopDetection onStopDetection,
    QuiloVirtualDeviceManagerOnMediaState onMediaState, ZelAllocator* allocator);
void QuiloVirtualDeviceManagerImplDestruct(QuiloVirtualDeviceManagerImpl* impl);
const ZelWeakPtr* QuiloVirtualDeviceManagerGetSelfWeak_(const QuiloVirtualDeviceManager* manager);
/* The endpoint's entries: a start without a start callback fails; the others do nothing without theirs. */
ZelBool QuiloVirtualDeviceManagerStartDetection_(const QuiloVirtualDeviceManager* manager,
                                                 const QuiloEndpoint* endpoint);
void QuiloVirtualDeviceManagerStopDetection_(const QuiloVirtualDeviceManager* manager,
                                             const QuiloEndpoint* endpoint);
void QuiloVirtualDeviceManagerSetMediaState_(const QuiloVirtualDeviceManager* manager,
                                             const QuiloEndpoint* endpoint, uint32_t state);

QuiloVirtualShareManagerImpl* QuiloVirtualShareManagerImplConstructAfterSharedPtr(
    QuiloVirtualShareManagerImpl* impl, const QuiloVirtualShareManager* manager,
    QuiloVirtualShareManagerOnStartDetection onStartDetection,
    QuiloVirtualShareManagerOnStopDetection onStopDetection,
    QuiloVirtualShareManagerOnMediaState onMediaState, ZelAllocator* allocator);
void QuiloVirtualShareManagerImplDestruct(QuiloVirtualShareManagerImpl* impl);
const ZelWeakPtr* QuiloVirtualShareManagerGetSelfWeak_(const QuiloVirtualShareManager* manager);
ZelBool QuiloVirtualShareManagerStartDetection_(const QuiloVirtualShareManager* manager,
                                                const QuiloEndpoint* endpoint);
void QuiloVirtualShareManagerStopDetection_(const QuiloVirtualShareManager* manager,
                                            const QuiloEndpoint* endpoint);
void QuiloVirtualShareManagerSetMediaState_(const QuiloVirtualShareManager* manager,
                                            const QuiloEndpoint* endpoint, uint32_t state);

#endif
