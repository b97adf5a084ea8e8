/*
 * Maps a capturer's picture, pan, tilt, zoom and privacy settings onto V4L2 controls. The exported
 * functions choose a control id and pass it to a few shared helpers, which open the node through
 * RetainCaptureFilter, query the control's range, convert the value and read or write it.
 * Percentages, degrees and the zoom fraction are stretched over whatever range the driver reports,
 * while speeds stay in the control's own units. A missing node or control makes a getter or setter
 * return false, except that the zoom range has a fallback.
 */
#include "Zel/Os/ZelLog.h"
#include "devices/Platform/ZelVideoDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>

/* Picture properties, pan, tilt, zoom and privacy as the node's controls. Each call opens the
   node for itself, as a run may hold it on another descriptor at the same time. */

#define LOG_(level, ...) ZEL_LOG(level, gZelVideoCapturerLogCategory, __VA_ARGS__)
/* What a user changes on a camera is the device manager's to report. Found by name: this layer is
   linked without the manager. */
#define PROPERTY_LOG_(level, ...) ZEL_LOG(level, ZelLogFindCategory("ZelDeviceManager"), __VA_ARGS__)

namespace
{
/* An open node for one call. */
class RetainCaptureFilter
{
public:
    explicit RetainCaptureFilter(ZelVideoCapturer* capturer)
        : table_(ZelVideoDeviceTableGet()), fd_(-1)
    {
        // A capturer without a platform is left unopened and nothing is logged; with fd_ at -1
        // each access below then fails. O_NONBLOCK is passed along with read and write access.
        if (capturer->platform != NULL)
            fd_ = table_->open(table_->context, ZelStringCStr(&capturer->id), O_RDWR | O_NONBLOCK);
        if (capturer->platform != NULL && fd_ < 0)
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to find video capturer %s: %s", ZelStringCStr(&capturer->name),
                 strerror(errno));
    }
    ~RetainCaptureFilter()
    {
        if (fd_ >= 0)
            table_->close(table_->context, fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    /* The control's description when the camera has it enabled. */
    bool Query(uint32_t id, struct v4l2_queryctrl* control) const
    {
        // The reserved fields must be zero for the driver, and the caller's struct comes in
        // uninitialized.
        memset(control, 0, sizeof(*control));
        control->id = id;
        // The last condition also turns down a control with a single possible value. The
        // conversions below divide by maximum minus minimum and rely on it, so they may only use a
        // description that passed here.
        return Ok() && ZelVideoDeviceIoctl(table_, fd_, VIDIOC_QUERYCTRL, control) == 0 &&
               (control->flags & V4L2_CTRL_FLAG_DISABLED) == 0 && control->maximum > control->minimum;
    }
    bool Get(uint32_t id, int32_t* value) const
    {
        // No check of the range or flags is made here, so a caller that needs them queries first.
        struct v4l2_control control = {id, 0};
        if (!Ok() || ZelVideoDeviceIoctl(table_, fd_, VIDIOC_G_CTRL, &control) < 0)
            return false;
        *value = control.value;
        return true;
    }
    bool Set(uint32_t id, int32_t value) const
    {
        struct v4l2_control control = {id, value};
        return Ok() && ZelVideoDeviceIoctl(table_, fd_, VIDIOC_S_CTRL, &control) == 0;
    }
    /* Two camera controls in one request, so that the motors start together. */
    bool SetPair(uint32_t first, int32_t firstValue, uint32_t second, int32_t secondValue) const
    {
        struct v4l2_ext_control controls[2];
        memset(controls, 0, sizeof(controls));
        controls[0].id = first;
        controls[0].value = firstValue;
        controls[1].id = second;
        controls[1].value = secondValue;
        struct v4l2_ext_controls request;
        memset(&request, 0, sizeof(request));
        // Pan, tilt and their speeds all belong to the camera class, which a request for one class
        // requires of its controls.
        request.ctrl_class = V4L2_CTRL_CLASS_CAMERA;
        request.count = 2;
        request.controls = controls;
        // One result stands for the pair: false does not tell which of the two controls was
        // refused.
        return Ok() && ZelVideoDeviceIoctl(table_, fd_, VIDIOC_S_EXT_CTRLS, &request) == 0;
    }

private:
    const ZelVideoDeviceTable* table_;
    int fd_;
};

struct PictureProperty_
{
    const char* key;
    const char* displayName;
    uint32_t control;
    uint32_t automatic; /* the switch of its automatic mode; 0: the property is only ever manual */
};

// The keys are what the exported functions pass in. Only hue and brightness have an automatic
// switch, so a change of mode can succeed for these two alone.
const PictureProperty_ kProperties_[] = {
    {"hue", "Hue", V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {"saturation", "Saturation", V4L2_CID_SATURATION, 0},
    {"contrast", "Contrast", V4L2_CID_CONTRAST, 0},
    {"sharpness", "Sharpness", V4L2_CID_SHARPNESS, 0},
    {"brightness", "Brightness", V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS},
    {"gamma", "Gamma", V4L2_CID_GAMMA, 0},
};

const PictureProperty_* FindProperty_(const char* key)
{
    for (const PictureProperty_& p : kProperties_)
        if (strcmp(p.key, key) == 0)
            return &p;
    // An unknown key gives NULL, which each caller has to check before it reads the control id.
    return NULL;
}

// Takes 64 bits so that a sum beyond the int32_t range is cut to the limit and does not wrap.
int32_t Clamp_(int64_t value, int32_t minimum, int32_t maximum)
{
    return value < minimum ? minimum : value > maximum ? maximum : (int32_t)value;
}

double Degrees_(int32_t value, const struct v4l2_queryctrl* c)
{
    // Spreads the control's whole range over -180 to 180. In a range of -100 to 100 the value 50
    // is 150 / 200 of the way, which gives 0.75 * 360 - 180 = 90 degrees. The differences are
    // formed in 64 bits, as a wide range would overflow 32.
    const double degrees =
        (double)((int64_t)value - c->minimum) / (double)((int64_t)c->maximum - c->minimum) * 360.0 - 180.0;
    // A driver may report a value outside its own range, so the result is limited as well.
    return degrees < -180.0 ? -180.0 : degrees > 180.0 ? 180.0 : degrees;
}

int32_t FromDegrees_(double degrees, const struct v4l2_queryctrl* c)
{
    // The inverse of Degrees_: 90 degrees in a range of -100 to 100 is 270 / 360 * 200 = 150 above
    // the minimum, so 50. The offset loses its fraction, and degrees beyond ±180 end at the nearer
    // limit.
    return Clamp_(c->minimum + (int64_t)trunc((degrees + 180.0) / 360.0 * (double)((int64_t)c->maximum - c->minimum)),
                  c->minimum, c->maximum);
}

bool Has_(ZelVideoCapturer* capturer, uint32_t id)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    // Tells that the control is enabled and has a range, not that it can be written.
    return node.Query(id, &control);
}

bool GetDegrees_(ZelVideoCapturer* capturer, uint32_t id, double* degrees)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    int32_t value;
    // On failure the caller's value is left as it was; the same holds for Range_ and GetProperty_.
    if (!node.Query(id, &control) || !node.Get(id, &value))
        return false;
    *degrees = Degrees_(value, &control);
    return true;
}

bool SetDegrees_(ZelVideoCapturer* capturer, uint32_t id, double degrees)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    // The range is queried anew for each set, as the conversion depends on it.
    return node.Query(id, &control) && node.Set(id, FromDegrees_(degrees, &control));
}

bool Range_(ZelVideoCapturer* capturer, uint32_t id, double* minimum, double* maximum)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    if (!node.Query(id, &control))
        return false;
    *minimum = control.minimum;
    *maximum = control.maximum;
    return true;
}

bool SetSpeed_(ZelVideoCapturer* capturer, uint32_t id, double speed)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    // The speed loses its fraction before the limits apply: in a range of -2 to 2, 0.9 becomes 0
    // and 3.7 becomes 3, then 2.
    return node.Query(id, &control) && node.Set(id, Clamp_((int64_t)trunc(speed), control.minimum, control.maximum));
}

bool SetPairs_(ZelVideoCapturer* capturer, uint32_t panId, double pan, uint32_t tiltId, double tilt, bool degrees)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl panControl, tiltControl;
    // Both controls must be there before anything is written, so a camera with only one of them is
    // not moved at all.
    if (!node.Query(panId, &panControl) || !node.Query(tiltId, &tiltControl))
        return false;
    // Each axis is converted with its own range, as pan and tilt may differ. The flag chooses
    // between degrees for the absolute controls and the control's units for speeds.
    const int32_t panValue = degrees ? FromDegrees_(pan, &panControl)
                                     : Clamp_((int64_t)trunc(pan), panControl.minimum, panControl.maximum);
    const int32_t tiltValue = degrees ? FromDegrees_(tilt, &tiltControl)
                                      : Clamp_((int64_t)trunc(tilt), tiltControl.minimum, tiltControl.maximum);
    return node.SetPair(panId, panValue, tiltId, tiltValue);
}

bool HasProperty_(ZelVideoCapturer* capturer, const char* key)
{
    const PictureProperty_* p = FindProperty_(key);
    return p != NULL && Has_(capturer, p->control);
}

bool GetProperty_(ZelVideoCapturer* capturer, const char* key, double* percent)
{
    const PictureProperty_* p = FindProperty_(key);
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    int32_t value;
    // The key is checked first, as the other two conditions read through p. In a range of -64 to
    // 64 the value 0 gives 64 / 128 * 100 = 50 percent.
    if (p == NULL || !node.Query(p->control, &control) || !node.Get(p->control, &value))
        return false;
    *percent = (double)((int64_t)value - control.minimum) / (double)((int64_t)control.maximum - control.minimum) * 100;
    return true;
}

bool SetProperty_(ZelVideoCapturer* capturer, const char* key, double percent)
{
    const PictureProperty_* p = FindProperty_(key);
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    /* Only a control the user may set by hand: writable and not given over to automatic mode. */
    if (p == NULL || !node.Query(p->control, &control) ||
        (control.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0)
        return false;
    // A step of 0 would divide by zero below, so it counts as 1.
    const int64_t step = control.step > 0 ? control.step : 1;
    const int64_t distance = (int64_t)trunc((double)((int64_t)control.maximum - control.minimum) * percent / 100.0);
    // Rounds to the nearest step counted from the minimum. In a range of 0 to 100 with step 10, 47
    // percent is a distance of 47, and (5 + 47) / 10 = 5 steps give 50.
    int64_t value = step * ((step / 2 + distance) / step) + control.minimum;
    // Rounding can pass the end: in a range of 0 to 255 with step 10, 100 percent gives 260 and is
    // cut to 255. Percentages outside 0 to 100 end at the limits too.
    if (value > control.maximum)
        value = control.maximum;
    if (value < control.minimum)
        value = control.minimum;
    if (!node.Set(p->control, (int32_t)value))
    {
        PROPERTY_LOG_(ZEL_LOGLEVEL_WARNING, "Unable to set %s on video capturer %s to %ld: %s (%#x)", key,
                      ZelStringCStr(&capturer->name), (long)value, strerror(errno), (unsigned)errno);
        return false;
    }
    PROPERTY_LOG_(ZEL_LOGLEVEL_INFO, "Setting %s on video capturer %s to %ld", key,
                  ZelStringCStr(&capturer->name), (long)value);
    return true;
}
}

ZelBool CapturerImplementationSetPropertyMode_(ZelVideoCapturer* capturer, const char* key, uint32_t mode)
{
    static const char* const kModeNames[] = {"Invalid", "Automatic", "Manual"};
    // Any mode from 3 on shares the name of mode 0, so the index stays inside the table.
    const char* modeName = mode < 3 ? kModeNames[mode] : kModeNames[0];
    const PictureProperty_* p = FindProperty_(key);
    RetainCaptureFilter node(capturer);
    int32_t value;
    // The value is read while the old mode is still in force, since the switch may change it. If
    // it cannot be read, the mode is left alone.
    if (p == NULL || !node.Get(p->control, &value))
        return ZEL_FALSE;
    /* Manual mode keeps the value the automatic one had left. */
    errno = EINVAL;
    // The errno set above is what the warning reports when no request is made at all, for a mode
    // other than 1 and 2 or a property without an automatic switch. For manual mode the switch
    // goes off first and the value is written after it, as a driver may refuse the value while
    // automatic mode is on.
    const bool set = (mode == 1 || mode == 2) && p->automatic != 0 && node.Set(p->automatic, mode == 1 ? 1 : 0) &&
                     (mode == 1 || node.Set(p->control, value));
    if (!set)
    {
        // Saved at once, as the calls made for the log may change errno.
        const int error = errno;
        PROPERTY_LOG_(ZEL_LOGLEVEL_WARNING, "Unable to set %s mode on video capturer %s to %s: %s (%#x)", key,
                      ZelStringCStr(&capturer->name), modeName, strerror(error), (unsigned)error);
        return ZEL_FALSE;
    }
    PROPERTY_LOG_(ZEL_LOGLEVEL_INFO, "Setting %s mode on video capturer %s to %s", key,
                  ZelStringCStr(&capturer->name), modeName);
    return ZEL_TRUE;
}

// Makes the has, get and set functions of one picture property. The key must be one of
// kProperties_, or all three only ever return false.
#define ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(P, key)                                  \
    ZelBool ZelVideoCapturerHas##P##_(ZelVideoCapturer* capturer)                     \
    {                                                                                 \
        return HasProperty_(capturer, key);                                           \
    }                                                                                 \
    ZelBool ZelVideoCapturerGet##P##_(ZelVideoCapturer* capturer, double* percent)    \
    {                                                                                 \
        return GetProperty_(capturer, key, percent);                                  \
    }                                                                                 \
    ZelBool ZelVideoCapturerSet##P##_(ZelVideoCapturer* capturer, double percent)     \
    {                                                                                 \
        return SetProperty_(capturer, key, percent);                                  \
    }
ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(Hue, "hue")
ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(Saturation, "saturation")
ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(Contrast, "contrast")
ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(Sharpness, "sharpness")
ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(Brightness, "brightness")
ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_(Gamma, "gamma")
#undef ZEL_VIDEOCAPTURER_PROPERTY_PLATFORM_

ZelBool ZelVideoCapturerHasPan_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_PAN_ABSOLUTE);
}

ZelBool ZelVideoCapturerGetPan_(ZelVideoCapturer* capturer, double* degrees)
{
    // The degrees are a position within the control's range, from -180 at its minimum to 180 at
    // its maximum.
    return GetDegrees_(capturer, V4L2_CID_PAN_ABSOLUTE, degrees);
}

ZelBool ZelVideoCapturerSetPan_(ZelVideoCapturer* capturer, double degrees)
{
    return SetDegrees_(capturer, V4L2_CID_PAN_ABSOLUTE, degrees);
}

ZelBool ZelVideoCapturerHasTilt_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_TILT_ABSOLUTE);
}

ZelBool ZelVideoCapturerGetTilt_(ZelVideoCapturer* capturer, double* degrees)
{
    return GetDegrees_(capturer, V4L2_CID_TILT_ABSOLUTE, degrees);
}

ZelBool ZelVideoCapturerSetTilt_(ZelVideoCapturer* capturer, double degrees)
{
    return SetDegrees_(capturer, V4L2_CID_TILT_ABSOLUTE, degrees);
}

ZelBool ZelVideoCapturerHasPanTilt_(ZelVideoCapturer* capturer)
{
    // Asks for both, as SetPairs_ refuses when either is missing. Each Has_ opens the node again.
    return Has_(capturer, V4L2_CID_PAN_ABSOLUTE) && Has_(capturer, V4L2_CID_TILT_ABSOLUTE);
}

ZelBool ZelVideoCapturerSetPanTilt_(ZelVideoCapturer* capturer, double pan, double tilt)
{
    // The final true marks both values as degrees, converted as for a single axis.
    return SetPairs_(capturer, V4L2_CID_PAN_ABSOLUTE, pan, V4L2_CID_TILT_ABSOLUTE, tilt, true);
}

ZelBool ZelVideoCapturerHasPanRelative_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_PAN_SPEED);
}

ZelBool ZelVideoCapturerGetPanRelativeRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    // These limits are the ones SetSpeed_ and SetPairs_ cut a speed to, in the same units.
    return Range_(capturer, V4L2_CID_PAN_SPEED, minimum, maximum);
}

ZelBool ZelVideoCapturerSetPanRelative_(ZelVideoCapturer* capturer, double speed)
{
    return SetSpeed_(capturer, V4L2_CID_PAN_SPEED, speed);
}

ZelBool ZelVideoCapturerHasTiltRelative_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_TILT_SPEED);
}

ZelBool ZelVideoCapturerGetTiltRelativeRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    return Range_(capturer, V4L2_CID_TILT_SPEED, minimum, maximum);
}

ZelBool ZelVideoCapturerSetTiltRelative_(ZelVideoCapturer* capturer, double speed)
{
    return SetSpeed_(capturer, V4L2_CID_TILT_SPEED, speed);
}

ZelBool ZelVideoCapturerHasPanTiltRelative_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_PAN_SPEED) && Has_(capturer, V4L2_CID_TILT_SPEED);
}

ZelBool ZelVideoCapturerSetPanTiltRelative_(ZelVideoCapturer* capturer, double pan, double tilt)
{
    // The final false keeps both speeds in control units, cut to whole numbers and limited per
    // axis.
    return SetPairs_(capturer, V4L2_CID_PAN_SPEED, pan, V4L2_CID_TILT_SPEED, tilt, false);
}

ZelBool ZelVideoCapturerHasZoomRelative_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_ZOOM_CONTINUOUS);
}

ZelBool ZelVideoCapturerGetZoomRelativeRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    return Range_(capturer, V4L2_CID_ZOOM_CONTINUOUS, minimum, maximum);
}

ZelBool ZelVideoCapturerSetZoomRelative_(ZelVideoCapturer* capturer, double speed)
{
    // Zoom speed follows the same rule as pan and tilt speed: whole control units within the
    // reported limits.
    return SetSpeed_(capturer, V4L2_CID_ZOOM_CONTINUOUS, speed);
}

ZelBool ZelVideoCapturerHasZoom_(ZelVideoCapturer* capturer)
{
    return Has_(capturer, V4L2_CID_ZOOM_ABSOLUTE);
}

ZelBool ZelVideoCapturerGetZoomRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    /* A camera without an absolute zoom answers with the range such cameras are assumed to have. */
    if (!Range_(capturer, V4L2_CID_ZOOM_ABSOLUTE, minimum, maximum))
    {
        *minimum = 10;
        *maximum = 600;
    }
    // Both outputs are set by now in either case. The result tells only whether the capturer has a
    // platform, so it is no sign of an absolute zoom; ZelVideoCapturerHasZoom_ answers that.
    return capturer->platform != NULL;
}

ZelBool ZelVideoCapturerGetZoom_(ZelVideoCapturer* capturer, double* zoom)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    int32_t value;
    if (!node.Query(V4L2_CID_ZOOM_ABSOLUTE, &control) || !node.Get(V4L2_CID_ZOOM_ABSOLUTE, &value))
        return ZEL_FALSE;
    // Zoom is a fraction of the control's range, unlike the limits from
    // ZelVideoCapturerGetZoomRange_, which are in control units. In a range of 100 to 500 the
    // value 200 reads as 0.25.
    const double z = (double)((int64_t)value - control.minimum) / (double)((int64_t)control.maximum - control.minimum);
    *zoom = z < 0.0 ? 0.0 : z > 1.0 ? 1.0 : z;
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerSetZoom_(ZelVideoCapturer* capturer, double zoom)
{
    RetainCaptureFilter node(capturer);
    struct v4l2_queryctrl control;
    if (!node.Query(V4L2_CID_ZOOM_ABSOLUTE, &control))
        return ZEL_FALSE;
    // The inverse of the getter: 0.25 in a range of 100 to 500 gives 100 + 100 = 200. A zoom of
    // 1.5 gives 700, which the clamp below brings back to 500.
    const int64_t value =
        control.minimum + (int64_t)trunc((double)((int64_t)control.maximum - control.minimum) * zoom);
    return node.Set(V4L2_CID_ZOOM_ABSOLUTE, Clamp_(value, control.minimum, control.maximum));
}

ZelBool ZelVideoCapturerIsPrivacyModeOn_(ZelVideoCapturer* capturer)
{
    RetainCaptureFilter node(capturer);
    int32_t value;
    // Read without a query first: a camera that lacks the control, or cannot be opened, fails in
    // Get and counts as not private.
    return node.Get(V4L2_CID_PRIVACY, &value) && value == 1;
}
