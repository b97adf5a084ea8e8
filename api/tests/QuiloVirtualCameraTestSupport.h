/*
 * Builds a camera that has no device behind it, so a test can feed frames through the endpoint at
 * its own pace. The capability description is nested, formats in a range, ranges in a capability,
 * capabilities in a list, and each level is built from the one before it. The two stubs serve as
 * the camera's callbacks, and the caller destructs the camera only after a true return.
 */
#ifndef API_TESTS_QUILOVIRTUALCAMERATESTSUPPORT_H
#define API_TESTS_QUILOVIRTUALCAMERATESTSUPPORT_H

#include "api/include/quilo/QuiloLocalCamera.h"

namespace quilo_camera_test
{

inline ZelBool VirtualStartNothing_(const QuiloLocalCamera*, uint32_t, uint32_t, int64_t, uint32_t, void*)
{
    // True tells the caller that the start succeeded; the same stub fills two callback slots
    // below.
    return ZEL_TRUE;
}
inline void VirtualStopNothing_(const QuiloLocalCamera*, void*) {}

/* A virtual I420 camera (640x480 at 30 frames per second unless told) on the endpoint, whose start
   and stop do nothing: its frames are the test's to add. False (and an empty handle) when it cannot
   be built. */
inline bool MakeVirtualCamera(QuiloLocalCamera* camera, QuiloEndpoint* endpoint, const char* id, const char* name,
                              uint32_t width = 640, uint32_t height = 480, int64_t frameInterval = 33333333)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const QuiloMediaFormat i420 = QUILO_MEDIAFORMAT_I420;
    ZelVector_QuiloMediaFormat formats;
    ZelVector_QuiloMediaFormatConstructN(&formats, 1, &i420, a);
    QuiloVideoCapabilityRange range;
    // The same interval at both ends leaves one frame rate: 33333333 ns is about 1/30 s.
    QuiloVideoCapabilityRangeConstruct(&range, frameInterval, frameInterval, 0, &formats, a);
    ZelVector_QuiloVideoCapabilityRange ranges;
    ZelVector_QuiloVideoCapabilityRangeConstructN(&ranges, 1, &range, a);
    QuiloVideoCapability capability;
    QuiloVideoCapabilityConstruct(&capability, width, height, &ranges, a);
    ZelVector_QuiloVideoCapability capabilities;
    ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 1, &capability, a);
    const bool made = QuiloLocalCameraConstructVirtual(camera, endpoint, id, name, QUILO_LOCALCAMERAPOSITION_Front,
                                                       ZEL_FALSE, &capabilities, VirtualStartNothing_,
                                                       VirtualStartNothing_, VirtualStopNothing_, nullptr,
                                                       a) != nullptr;
    // The temporaries go in reverse order of building, whether or not the camera was made.
    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
    QuiloVideoCapabilityDestruct(&capability);
    ZelVector_QuiloVideoCapabilityRangeDestruct(&ranges);
    QuiloVideoCapabilityRangeDestruct(&range);
    ZelVector_QuiloMediaFormatDestruct(&formats);
    // Clears whatever a failed construction left in the caller's handle.
    if (!made)
        *camera = QuiloLocalCamera{};
    return made;
}

} // namespace quilo_camera_test

#endif
