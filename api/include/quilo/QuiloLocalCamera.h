#ifndef QUILO_QUILOLOCALCAMERA_H
#define QUILO_QUILOLOCALCAMERA_H

/* A camera of this machine, or one whose frames the application pushes (virtual). It captures while
   it is sent to a remote renderer or shown in a local renderer, and not suspended. */

#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloTypes.h"
#include "QuiloVideoCapability.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum QuiloLocalCameraPosition
    {
        QUILO_LOCALCAMERAPOSITION_Unknown = 0,
        QUILO_LOCALCAMERAPOSITION_Front = 1,
        QUILO_LOCALCAMERAPOSITION_Back = 2
    } QuiloLocalCameraPosition;

    typedef enum QuiloLocalCameraTradeOffProfile
    {
        QUILO_LOCALCAMERATRADEOFFPROFILE_High = 0,
        QUILO_LOCALCAMERATRADEOFFPROFILE_Medium = 1,
        QUILO_LOCALCAMERATRADEOFFPROFILE_Low = 2
    } QuiloLocalCameraTradeOffProfile;

    /* Every captured frame (a video frame handle), before it is cropped and converted; lent for the
       call. */
    typedef void (*QuiloLocalCameraVideoFrameCallback)(const QuiloLocalCamera* camera, const ZelSharedPtr* frame);
    /* A virtual camera's source: start (or change) at this size and interval (ns). */
    typedef ZelBool (*QuiloLocalCameraVirtualStart)(const QuiloLocalCamera* camera, uint32_t width, uint32_t height,
                                                    int64_t frameInterval, uint32_t reserved, void* userData);
    typedef void (*QuiloLocalCameraVirtualStop)(const QuiloLocalCamera* camera, void* userData);

    /* NULL when no capability is near 1280 x 720 at 30 frames per second or memory runs out. */
    QuiloLocalCamera* QuiloLocalCameraConstructVirtual(QuiloLocalCamera* camera, const QuiloEndpoint* endpoint,
                                                       const char* id, const char* name,
                                                       QuiloLocalCameraPosition position, ZelBool suspended,
                                                       const ZelVector_QuiloVideoCapability* capabilities,
                                                       QuiloLocalCameraVirtualStart virtualStart,
                                                       QuiloLocalCameraVirtualStart virtualReconfigure,
                                                       QuiloLocalCameraVirtualStop virtualStop,
                                                       void* virtualUserData, ZelAllocator* allocator);
    void QuiloLocalCameraDestruct(QuiloLocalCamera* camera);

    const ZelString* QuiloLocalCameraGetId(const QuiloLocalCamera* camera);
    const ZelString* QuiloLocalCameraGetPreviewLabel(const QuiloLocalCamera* camera);
    ZelBool QuiloLocalCameraSetPreviewLabel(QuiloLocalCamera* camera, const char* label);
    QuiloLocalCameraPosition QuiloLocalCameraGetPosition(const QuiloLocalCamera* camera);
    void QuiloLocalCameraSetSuspended(QuiloLocalCamera* camera, ZelBool suspended);
    /* A paused camera drops every frame at entry. */
    void QuiloLocalCameraPause(QuiloLocalCamera* camera);
    void QuiloLocalCameraResume(QuiloLocalCamera* camera);
    ZelBool QuiloLocalCameraIsPaused(const QuiloLocalCamera* camera);
    /* Appends the camera's capture formats. */
    ZelBool QuiloLocalCameraGetVideoCapabilities(const QuiloLocalCamera* camera,
                                                 ZelVector_QuiloVideoCapability* capabilities);
    void* QuiloLocalCameraGetUserData(const QuiloLocalCamera* camera);
    void QuiloLocalCameraSetUserData(QuiloLocalCamera* camera, void* userData);
    void QuiloLocalCameraSetVideoFrameCallback(QuiloLocalCamera* camera, QuiloLocalCameraVideoFrameCallback callback);
    ZelBool QuiloLocalCameraAddToRemoteRenderer(QuiloLocalCamera* camera, QuiloRemoteRenderer* renderer);
    ZelBool QuiloLocalCameraSetPositionInLocalRenderer(QuiloLocalCamera* camera, QuiloLocalRenderer* renderer,
                                                       int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
    /* A frame for the camera (the entry of a virtual camera's frames); false only when the camera is
       paused or gone. */
    ZelBool QuiloLocalCameraAddVideoFrame(QuiloLocalCamera* camera, const ZelSharedPtr* frame);
    /* Lowers (or raises) the capture format to the band of height: 180, 270, 360, 720, 1080 or 2160
       lines. False when the camera has no format for it. */
    ZelBool QuiloLocalCameraSetMaxConstraint(QuiloLocalCamera* camera, uint32_t width, uint32_t height,
                                             int64_t frameInterval);

    /* What the camera offers the conference, given to every outgoing stream: sizes, frame intervals
       (ns), the aspect ratio and the temporal-spatial trade-off. */
    ZelBool QuiloLocalCameraSetBoundsConstraint(QuiloLocalCamera* camera, uint32_t minWidth, uint32_t minHeight,
                                                uint32_t maxWidth, uint32_t maxHeight, int64_t maxFrameInterval,
                                                int64_t minFrameInterval, uint32_t aspectRatioWidth,
                                                uint32_t aspectRatioHeight, uint32_t temporalSpatialTradeOff);
    /* As the bounds, with the formats offered when capabilities is not empty. */
    ZelBool QuiloLocalCameraSetConstraints(QuiloLocalCamera* camera, uint32_t minWidth, uint32_t minHeight,
                                           uint32_t maxWidth, uint32_t maxHeight, uint32_t maxFrameInterval,
                                           uint32_t minFrameInterval, uint32_t aspectRatioWidth,
                                           uint32_t aspectRatioHeight, uint32_t temporalSpatialTradeOff,
                                           const ZelVector_QuiloVideoCapability* capabilities);
    ZelBool QuiloLocalCameraSetCapabilitiesConstraint(QuiloLocalCamera* camera,
                                                      const ZelVector_QuiloVideoCapability* capabilities,
                                                      uint32_t temporalSpatialTradeOff);
    /* The shape frames are cut to (16:9 at first); 0 for either keeps the captured shape. */
    ZelBool QuiloLocalCameraSetAspectRatioConstraint(QuiloLocalCamera* camera, uint32_t width, uint32_t height);
    /* -1 lifts the cap. */
    ZelBool QuiloLocalCameraSetMaxBitRate(QuiloLocalCamera* camera, int32_t bitRate);
    ZelBool QuiloLocalCameraSetFramerateTradeOffProfile(QuiloLocalCamera* camera,
                                                        QuiloLocalCameraTradeOffProfile profile);
    QuiloLocalCameraTradeOffProfile QuiloLocalCameraGetFramerateTradeOffProfile(const QuiloLocalCamera* camera);
    ZelBool QuiloLocalCameraSetResolutionTradeOffProfile(QuiloLocalCamera* camera,
                                                         QuiloLocalCameraTradeOffProfile profile);
    QuiloLocalCameraTradeOffProfile QuiloLocalCameraGetResolutionTradeOffProfile(const QuiloLocalCamera* camera);

#ifdef __cplusplus
}
#endif

#endif
