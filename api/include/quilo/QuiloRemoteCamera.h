#ifndef QUILO_QUILOREMOTECAMERA_H
#define QUILO_QUILOREMOTECAMERA_H

/* A camera of a remote participant, shown in the application's local renderers. */

#include "QuiloDevice.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum QuiloRemoteCameraPosition
    {
        QUILO_REMOTECAMERAPOSITION_Unknown = 0,
        QUILO_REMOTECAMERAPOSITION_Front = 1,
        QUILO_REMOTECAMERAPOSITION_Back = 2
    } QuiloRemoteCameraPosition;

    typedef enum QuiloRemoteCameraMode
    {
        QUILO_REMOTECAMERAMODE_Dynamic = 0,
        QUILO_REMOTECAMERAMODE_Static = 1
    } QuiloRemoteCameraMode;

    /* How the conference delivers the camera: not at all, as a static source, or in automatic slots. */
    typedef enum QuiloRemoteCameraShowState
    {
        QUILO_REMOTECAMERASHOWSTATE_Off = 0,
        QUILO_REMOTECAMERASHOWSTATE_On = 1,
        QUILO_REMOTECAMERASHOWSTATE_Auto = 2
    } QuiloRemoteCameraShowState;

    /* Every received frame (a video frame handle), lent for the call, before the renderers get it. */
    typedef void (*QuiloRemoteCameraFrameCallback)(const QuiloRemoteCamera* camera, const ZelSharedPtr* frame);

    void QuiloRemoteCameraDestruct(QuiloRemoteCamera* camera);
    const ZelString* QuiloRemoteCameraGetId(const QuiloRemoteCamera* camera);
    QuiloRemoteCameraPosition QuiloRemoteCameraGetPosition(const QuiloRemoteCamera* camera);
    ZelBool QuiloRemoteCameraIsControllable(const QuiloRemoteCamera* camera);
    /* The rendering id of the camera's stream in the renderer; 0 on failure. */
    uint64_t QuiloRemoteCameraAddToLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* localRenderer,
                                                 QuiloRemoteCameraMode mode);
    ZelBool QuiloRemoteCameraSetPositionInLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* localRenderer,
                                                        int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                        int64_t frameInterval);
    /* The rendering id of the index-th renderer stream (0 first); 0 past the last. */
    uint64_t QuiloRemoteCameraGetLocalRenderingStreamId(const QuiloRemoteCamera* camera, uint32_t index);
    /* Nudge counts; false when the camera cannot be controlled. */
    ZelBool QuiloRemoteCameraControlPTZ(QuiloRemoteCamera* camera, int32_t pan, int32_t tilt, int32_t zoom);
    void QuiloRemoteCameraSetUserData(QuiloRemoteCamera* camera, void* userData);
    void* QuiloRemoteCameraGetUserData(const QuiloRemoteCamera* camera);
    QuiloRemoteCameraShowState QuiloRemoteCameraGetShowState(const QuiloRemoteCamera* camera);
    void QuiloRemoteCameraSetFrameCallback(QuiloRemoteCamera* camera, QuiloRemoteCameraFrameCallback callback);

#ifdef __cplusplus
}
#endif

#endif
