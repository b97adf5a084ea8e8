/*
 * Passes calls on a generic device on to the function of its actual kind. Each forward first takes
 * a counted copy of the typed handle, then switches on the type tag and hands the copy to the
 * matching function. Kinds that do not support an operation, as well as null or empty devices, end
 * in the default branch, which gives false or NULL. A new device kind needs a case in each switch
 * whose operation it supports, or it silently falls into that default.
 */
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloLocalSpeaker.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloRemoteSpeaker.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "api/renderers/QuiloDevice.h"
#include "api/renderers/QuiloLocalRenderer.h"

/* The forwards hold a copy of the typed handle for the length of the call, so a release of the
   device on another thread cannot end the object under it. */
class QuiloDeviceDerivedCopy_
{
public:
    // copy_ is constructed on both paths, as the destructor releases it without asking whether
    // there was a device.
    explicit QuiloDeviceDerivedCopy_(const QuiloDevice* device)
    {
        const ZelSharedPtr* derived = QuiloDeviceGetDerived(device);
        if (derived != NULL)
            ZelSharedPtrConstructCopy(&copy_, derived);
        else
            ZelSharedPtrConstructDefault(&copy_);
        type_ = QuiloDeviceGetType(device);
    }
    ~QuiloDeviceDerivedCopy_() { ZelSharedPtrDestruct(&copy_); }
    QuiloDeviceDerivedCopy_(const QuiloDeviceDerivedCopy_&) = delete;
    QuiloDeviceDerivedCopy_& operator=(const QuiloDeviceDerivedCopy_&) = delete;
    // NULL for an empty copy, so a forward can tell a missing object from a real handle.
    ZelSharedPtr* Get() { return copy_.object != NULL ? &copy_ : NULL; }
    // Reports UINT32_MAX when there is no object, whatever the tag says. The switches then reach
    // their default, and no kind's function is called with a NULL handle.
    uint32_t Type() const { return copy_.object != NULL ? type_ : UINT32_MAX; }

private:
    ZelSharedPtr copy_;
    uint32_t type_ = UINT32_MAX;
};

// The copy ends when this function returns, while the string is lent and not copied. For a local
// renderer, for one, it points into the renderer's record, so the caller must keep the device or
// the typed handle for as long as it reads the string.
const ZelString* QuiloDeviceGetId(const QuiloDevice* device)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalCamera: return QuiloLocalCameraGetId(d.Get());
    case QUILO_DEVICETYPE_LocalMicrophone: return QuiloLocalMicrophoneGetId(d.Get());
    case QUILO_DEVICETYPE_LocalMonitor:
        return QuiloLocalMonitorGetId(d.Get());
    case QUILO_DEVICETYPE_LocalWindowShare:
        return QuiloLocalWindowShareGetId(d.Get());
    case QUILO_DEVICETYPE_LocalSpeaker: return QuiloLocalSpeakerGetId(d.Get());
    case QUILO_DEVICETYPE_LocalRenderer:
        return QuiloLocalRendererGetId(d.Get());
    case QUILO_DEVICETYPE_RemoteCamera: return QuiloRemoteCameraGetId(d.Get());
    case QUILO_DEVICETYPE_RemoteMicrophone: return QuiloRemoteMicrophoneGetId(d.Get());
    case QUILO_DEVICETYPE_RemoteWindowShare: return QuiloRemoteWindowShareGetId(d.Get());
    case QUILO_DEVICETYPE_RemoteSpeaker: return QuiloRemoteSpeakerGetId(d.Get());
    case QUILO_DEVICETYPE_RemoteRenderer: return QuiloRemoteRendererGetId(d.Get());
    default:
        return NULL;
    }
}

// The string is lent under the same terms as the one from QuiloDeviceGetId.
const ZelString* QuiloDeviceGetName(const QuiloDevice* device)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalCamera: return QuiloLocalCameraGetName(d.Get());
    case QUILO_DEVICETYPE_LocalMicrophone: return QuiloLocalMicrophoneGetName(d.Get());
    case QUILO_DEVICETYPE_LocalMonitor: return QuiloLocalMonitorGetName(d.Get());
    case QUILO_DEVICETYPE_LocalWindowShare: return QuiloLocalWindowShareGetName(d.Get());
    case QUILO_DEVICETYPE_LocalSpeaker: return QuiloLocalSpeakerGetName(d.Get());
    case QUILO_DEVICETYPE_LocalRenderer: return QuiloLocalRendererGetName(d.Get());
    case QUILO_DEVICETYPE_RemoteCamera: return QuiloRemoteCameraGetName(d.Get());
    case QUILO_DEVICETYPE_RemoteMicrophone: return QuiloRemoteMicrophoneGetName(d.Get());
    case QUILO_DEVICETYPE_RemoteWindowShare: return QuiloRemoteWindowShareGetName(d.Get());
    case QUILO_DEVICETYPE_RemoteSpeaker: return QuiloRemoteSpeakerGetName(d.Get());
    case QUILO_DEVICETYPE_RemoteRenderer: return QuiloRemoteRendererGetName(d.Get());
    default: return NULL;
    }
}

// Three remote kinds have a full name of their own; the others answer with their plain name.
const ZelString* QuiloDeviceGetFullName(const QuiloDevice* device)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_RemoteCamera: return QuiloRemoteCameraGetFullName(d.Get());
    case QUILO_DEVICETYPE_RemoteWindowShare: return QuiloRemoteWindowShareGetFullName(d.Get());
    case QUILO_DEVICETYPE_RemoteMicrophone: return QuiloRemoteMicrophoneGetFullName(d.Get());
    // QuiloDeviceGetName takes a copy of its own, so the object is held twice for a moment. A null
    // device also comes this way and ends as NULL there.
    default: return QuiloDeviceGetName(device);
    }
}

// Shows a camera, monitor or window share in the renderer; microphones, speakers and renderers
// give false. The results are compared with 0 to bring whatever the kinds return down to a plain
// truth value. mode matters to remote cameras alone.
ZelBool QuiloDeviceAddToLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, uint32_t mode)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalCamera: return QuiloLocalCameraAddToLocalRenderer(d.Get(), renderer) != 0;
    case QUILO_DEVICETYPE_LocalMonitor: return QuiloLocalMonitorAddToLocalRenderer(d.Get(), renderer) != 0;
    case QUILO_DEVICETYPE_LocalWindowShare: return QuiloLocalWindowShareAddToLocalRenderer(d.Get(), renderer) != 0;
    // Only the low byte of mode counts: 1 and 0x101 both choose Static, while 0, 2 and 0x100
    // choose Dynamic.
    case QUILO_DEVICETYPE_RemoteCamera:
        return QuiloRemoteCameraAddToLocalRenderer(d.Get(), renderer,
                                                   (mode & 0xFF) == 1 ? QUILO_REMOTECAMERAMODE_Static
                                                                      : QUILO_REMOTECAMERAMODE_Dynamic) != 0;
    case QUILO_DEVICETYPE_RemoteWindowShare: return QuiloRemoteWindowShareAddToLocalRenderer(d.Get(), renderer) != 0;
    default: return ZEL_FALSE;
    }
}

// Covers the same five kinds as QuiloDeviceAddToLocalRenderer, so whatever can be added can be
// taken out again.
ZelBool QuiloDeviceRemoveFromLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalCamera: return QuiloLocalCameraRemoveFromLocalRenderer(d.Get(), renderer);
    case QUILO_DEVICETYPE_LocalMonitor: return QuiloLocalMonitorRemoveFromLocalRenderer(d.Get(), renderer);
    case QUILO_DEVICETYPE_LocalWindowShare: return QuiloLocalWindowShareRemoveFromLocalRenderer(d.Get(), renderer);
    case QUILO_DEVICETYPE_RemoteCamera: return QuiloRemoteCameraRemoveFromLocalRenderer(d.Get(), renderer);
    case QUILO_DEVICETYPE_RemoteWindowShare: return QuiloRemoteWindowShareRemoveFromLocalRenderer(d.Get(), renderer);
    default: return ZEL_FALSE;
    }
}

// Hands position, size and frame interval through unchanged. Kinds without a case give false and
// the renderer is not touched.
ZelBool QuiloDeviceSetPositionInLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, int32_t x,
                                              int32_t y, uint32_t width, uint32_t height, int64_t frameInterval)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalCamera:
        return QuiloLocalCameraSetPositionInLocalRenderer(d.Get(), renderer, x, y, width, height, frameInterval);
    case QUILO_DEVICETYPE_LocalMonitor:
        return QuiloLocalMonitorSetPositionInLocalRenderer(d.Get(), renderer, x, y, width, height, frameInterval);
    case QUILO_DEVICETYPE_RemoteCamera:
        return QuiloRemoteCameraSetPositionInLocalRenderer(d.Get(), renderer, x, y, width, height, frameInterval);
    case QUILO_DEVICETYPE_RemoteWindowShare:
        return QuiloRemoteWindowShareSetPositionInLocalRenderer(d.Get(), renderer, x, y, width, height,
                                                                frameInterval);
    default: return ZEL_FALSE;
    }
}

// The counterpart for sound: just the two microphone kinds can be played on a speaker. A local
// microphone takes no mode.
ZelBool QuiloDeviceAddToLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker, uint32_t mode)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalMicrophone: return QuiloLocalMicrophoneAddToLocalSpeaker(d.Get(), speaker);
    // The low byte of mode is read as for remote cameras: 1 means Static and other values mean
    // Dynamic.
    case QUILO_DEVICETYPE_RemoteMicrophone:
        return QuiloRemoteMicrophoneAddToLocalSpeaker(d.Get(), speaker,
                                                      (mode & 0xFF) == 1 ? QUILO_REMOTEMICROPHONEMODE_Static
                                                                         : QUILO_REMOTEMICROPHONEMODE_Dynamic);
    default: return ZEL_FALSE;
    }
}

// Takes no mode, as removal does not depend on how the microphone was added.
ZelBool QuiloDeviceRemoveFromLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker)
{
    QuiloDeviceDerivedCopy_ d(device);
    switch (d.Type())
    {
    case QUILO_DEVICETYPE_LocalMicrophone: return QuiloLocalMicrophoneRemoveFromLocalSpeaker(d.Get(), speaker);
    case QUILO_DEVICETYPE_RemoteMicrophone: return QuiloRemoteMicrophoneRemoveFromLocalSpeaker(d.Get(), speaker);
    default: return ZEL_FALSE;
    }
}
