#ifndef API_TESTS_QUILOVIRTUALCAMERATESTSUPPORT_H
#define API_TESTS_QUILOVIRTUALCAMERATESTSUPPORT_H

#include "api/include/quilo/QuiloLocalCamera.h"

namespace quilo_camera_test
{

inline ZelBool VirtualStartNothing_(const QuiloLocalCamera*, uint32_t, uint32_t, int64_t, uint32_t, void*)
{
    return ZEL_TRUE;
}
inline void VirtualStopNothing_(const QuiloLocalCamera*, void*) {}

/* A virtual 640x480 I420 camera at 30 frames per second on the endpoint, whose start and stop do
   nothing: its frames are the test's to add. False (and an empty handle) when it cannot be built. */
inline bool MakeVirtualCamera(QuiloLocalCamera* camera, QuiloEndpoint* endpoint, const char* id, const char* name)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const QuiloMediaFormat i420 = QUILO_MEDIAFORMAT_I420;
    ZelVector_QuiloMediaFormat formats;
    ZelVector_QuiloMediaFormatConstructN(&formats, 1, &i420, a);
    QuiloVideoCapabilityRange range;
    QuiloVideoCapabilityRangeConstruct(&range, 33333333, 33333333, 0, &formats, a);
    ZelVector_QuiloVideoCapabilityRange ranges;
    ZelVector_QuiloVideoCapabilityRangeConstructN(&ranges, 1, &range, a);
    QuiloVideoCapability capability;
    QuiloVideoCapabilityConstruct(&capability, 640, 480, &ranges, a);
    ZelVector_QuiloVideoCapability capabilities;
    ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 1, &capability, a);
    const bool made = QuiloLocalCameraConstructVirtual(camera, endpoint, id, name, QUILO_LOCALCAMERAPOSITION_Front,
                                                       ZEL_FALSE, &capabilities, VirtualStartNothing_,
                                                       VirtualStartNothing_, VirtualStopNothing_, nullptr,
                                                       a) != nullptr;
    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
    QuiloVideoCapabilityDestruct(&capability);
    ZelVector_QuiloVideoCapabilityRangeDestruct(&ranges);
    QuiloVideoCapabilityRangeDestruct(&range);
    ZelVector_QuiloMediaFormatDestruct(&formats);
    if (!made)
        *camera = QuiloLocalCamera{};
    return made;
}

} // namespace quilo_camera_test

#endif
