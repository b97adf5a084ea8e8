/*
 * Supplies the platform hooks, named with a trailing underscore, that the camera, microphone,
 * speaker and location managers call, and answers them from one in-memory script instead of from
 * hardware. A test writes device lists, default ids and failure flags into that script; the hooks
 * read it at each call and count some starts and stops in it for the test to check. No thread or
 * watcher runs here, so a changed list has no effect until something asks for an update. The
 * fixture puts the script back to its defaults before each test, ahead of bringing up audio and
 * then the device managers.
 */
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "devices/tests/ZelDeviceManagersTestSupport.h"

#include <string.h>

/* The camera, device-list and location platforms the unit tests bind: lists come from the
   script, detectors are the test itself calling the updates. */

namespace
{
namespace QUILO_UNITY_ID
{
// Only the address matters: it gives a constructed camera a non-null platform pointer. Nothing
// reads or writes the integer, so all cameras can share it.
int gCameraRecord_;

// Adds one frame interval range that holds for a single media format. The larger interval comes
// first in the argument list, as in 1000000000 before 33333333; both are int64_t, so the compiler
// would not notice a swap.
void AddRange_(ZelVideoCapturerCapability* capability, int64_t maximum, int64_t minimum, const char* format)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructCStr(&f, format);
    ZelVector<ZelMediaFormat> formats;
    ZelVectorConstructDefault(&formats, ZelAllocatorGetDefault());
    ZelVectorPushBack(&formats, &f);
    ZelVideoCapturerFrameIntervalRange range;
    ZelVideoCapturerFrameIntervalRangeConstruct(&range, maximum, minimum, 100, &formats, ZelAllocatorGetDefault());
    ZelVideoCapturerCapabilityAddRange(capability, &range);
    // The range was built from the format list, so the two locals are torn down in reverse order,
    // and only after the capability has been given the range.
    ZelVideoCapturerFrameIntervalRangeDestruct(&range);
    ZelVectorDestruct(&formats);
}

// Builds one resolution with no ranges, lets the callback fill them in, then appends it to the
// capturer. The callback is a plain function pointer, so the lambdas passed for it must not
// capture anything.
void AddCapability_(ZelVideoCapturer* capturer, uint32_t width, uint32_t height,
                    void (*ranges)(ZelVideoCapturerCapability*))
{
    ZelVideoCapturerCapability capability;
    ZelVideoCapturerCapabilityConstruct(&capability, width, height, NULL, ZelAllocatorGetDefault());
    // Has to come before the push: the local capability is destructed right after it, so this is
    // the one point at which ranges can be added.
    ranges(&capability);
    ZelVectorPushBack(&capturer->capabilities, &capability);
    ZelVideoCapturerCapabilityDestruct(&capability);
}

// Finds the scripted default among the devices the manager holds at this moment, not in the
// script's list. An id that is scripted but not yet added therefore gives NULL, as does an unknown
// one such as "zzz". The pointer returned is the manager's own entry, not a new object.
template <typename Internal, typename Device>
Device* FindDefault_(Internal* manager, const std::string& id, const ZelString* (*getId)(const Device*))
{
    for (Device** d = manager->devices.begin; d != manager->devices.end; ++d)
        if (ZelStringEqualCStr(getId(*d), id.c_str()))
            return *d;
    return NULL;
}

// Turns scripted endpoints into device descriptions for both the microphone and the speaker
// manager. Order and duplicates are passed on as scripted. An empty list is a success with nothing
// appended, which is a different answer from a failed listing.
ZelBool List_(const std::vector<ZelScriptedDevicePlatform::Endpoint>& endpoints,
              ZelVector<ZelAudioDeviceDescription>* out)
{
    // Tested before anything is appended, so a failing listing leaves the output vector as the
    // caller passed it.
    if (ZelScriptedDevicePlatformGet().listFails)
        return ZEL_FALSE;
    for (const ZelScriptedDevicePlatform::Endpoint& e : endpoints)
    {
        ZelAudioDeviceDescription d;
        ZelAudioDeviceDescriptionConstruct(&d, e.name.c_str(), "[Unknown]", e.id.c_str(), 0, ZelAllocatorGetDefault());
        ZelVectorPushBack(out, &d);
        // The description is a temporary of this loop pass and is destructed once it has been
        // pushed.
        ZelAudioDeviceDescriptionDestruct(&d);
    }
    return ZEL_TRUE;
}
}
}
using namespace QUILO_UNITY_ID;

// Gives access to the one script of the process, built on first use. Hooks and tests get the same
// object by reference, so a write by a test is seen by the next hook call.
ZelScriptedDevicePlatform& ZelScriptedDevicePlatformGet()
{
    static ZelScriptedDevicePlatform platform;
    return platform;
}

void ZelDeviceManagersTest::SetUp()
{
    // Assigns into the existing object rather than replacing it, so references taken earlier, such
    // as the fixture's member, stay valid. Lists, flags and counters all go back to their
    // defaults, and this comes before the initializers so that hooks they may call do not see the
    // previous test's script.
    ZelScriptedDevicePlatformGet() = ZelScriptedDevicePlatform();
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelDeviceManagerInitialize());
}

void ZelDeviceManagersTest::TearDown()
{
    // Reverse order of SetUp: the device managers came up after audio and go down before it.
    ZelDeviceManagerUninitialize();
    ZelAudioUninitialize();
}

/* Cameras. */

ZelBool ZelVideoCapturerInitialize_(void)
{
    return ZEL_TRUE;
}

void ZelVideoCapturerUninitialize_(void)
{
}

// The id picks the kind of camera by its prefix. "broken-x" starts with "broken" and fails to
// construct; an id starting with "none" gives a camera with a name but no capabilities; any other
// id, such as "cam", gets the name "Camera cam" and two resolutions.
ZelVideoCapturer* ZelVideoCapturerConstruct_(ZelVideoCapturer* capturer, void*)
{
    const char* id = ZelStringCStr(&capturer->id);
    // Checked before any field is written, so a camera that fails here is left as it was passed
    // in.
    if (strncmp(id, "broken", 6) == 0)
        return NULL;
    capturer->platform = &gCameraRecord_;
    ZelStringAssignFormatted(&capturer->name, "Camera %s", id);
    if (strncmp(id, "none", 4) == 0)
        return capturer;
    /* Unsorted on purpose: the capturer sorts what the platform gives. */
    AddCapability_(capturer, 1280, 720, [](ZelVideoCapturerCapability* c) { AddRange_(c, 1000000000, 100000000, "I420"); });
    // The same resolution gets two ranges that differ by format: I420 goes down to an interval of
    // 66666667, YUY2 down to 33333333.
    AddCapability_(capturer, 640, 480, [](ZelVideoCapturerCapability* c) {
        AddRange_(c, 1000000000, 66666667, "I420");
        AddRange_(c, 1000000000, 33333333, "YUY2");
    });
    return capturer;
}

void ZelVideoCapturerDestruct_(ZelVideoCapturer* capturer)
{
    // The pointer refers to a static, so clearing it is all the cleanup there is.
    capturer->platform = NULL;
}

ZelBool ZelVideoCapturerStart_(ZelVideoCapturer*)
{
    ZelScriptedDevicePlatform& p = ZelScriptedDevicePlatformGet();
    // Counts attempts, not successes: the counter goes up even when cameraStartFails makes the
    // call return false.
    p.cameraStarts++;
    return !p.cameraStartFails;
}

ZelBool ZelVideoCapturerStop_(ZelVideoCapturer*)
{
    ZelScriptedDevicePlatformGet().cameraStops++;
    return ZEL_TRUE;
}

uint32_t ZelVideoCapturerGetNumDroppedFrames_(ZelVideoCapturer*)
{
    return 0;
}

/* No scripted camera has controls: they are tested over the device table. */
#define ZEL_SCRIPTED_NO_CONTROL_(name, ...)    \
    ZelBool name(ZelVideoCapturer*, ##__VA_ARGS__) \
    {                                          \
        return ZEL_FALSE;                      \
    }
// Pastes the property name into the has, get and set hooks. Hue, for example, yields
// ZelVideoCapturerHasHue_, ZelVideoCapturerGetHue_ and ZelVideoCapturerSetHue_, each returning
// ZEL_FALSE; the getter leaves its output untouched.
#define ZEL_SCRIPTED_NO_PROPERTY_(P)                          \
    ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerHas##P##_)       \
    ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerGet##P##_, double*) \
    ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerSet##P##_, double)
ZEL_SCRIPTED_NO_PROPERTY_(Hue)
ZEL_SCRIPTED_NO_PROPERTY_(Saturation)
ZEL_SCRIPTED_NO_PROPERTY_(Contrast)
ZEL_SCRIPTED_NO_PROPERTY_(Sharpness)
ZEL_SCRIPTED_NO_PROPERTY_(Brightness)
ZEL_SCRIPTED_NO_PROPERTY_(Gamma)
ZEL_SCRIPTED_NO_PROPERTY_(Pan)
ZEL_SCRIPTED_NO_PROPERTY_(Tilt)
ZEL_SCRIPTED_NO_PROPERTY_(Zoom)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerHasPanRelative_)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerGetPanRelativeRange_, double*, double*)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerSetPanRelative_, double)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerHasTiltRelative_)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerGetTiltRelativeRange_, double*, double*)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerSetTiltRelative_, double)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerHasZoomRelative_)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerGetZoomRelativeRange_, double*, double*)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerSetZoomRelative_, double)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerHasPanTilt_)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerSetPanTilt_, double, double)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerHasPanTiltRelative_)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerSetPanTiltRelative_, double, double)
ZEL_SCRIPTED_NO_CONTROL_(ZelVideoCapturerIsPrivacyModeOn_)
#undef ZEL_SCRIPTED_NO_PROPERTY_
#undef ZEL_SCRIPTED_NO_CONTROL_

/* Camera list. */

ZelBool ZelVideoCapturerManagerPlatformInitialize_(void)
{
    return ZEL_TRUE;
}

void ZelVideoCapturerManagerPlatformUninitialize_(void)
{
}

ZelVideoCapturerManagerInternal* ZelVideoCapturerManagerConstruct_(ZelVideoCapturerManagerInternal* manager)
{
    // One flag covers the camera, microphone and speaker managers alike. NULL reports the failure;
    // success hands back the same manager, with nothing allocated.
    return ZelScriptedDevicePlatformGet().platformConstructFails ? NULL : manager;
}

void ZelVideoCapturerManagerDestruct_(ZelVideoCapturerManagerInternal*)
{
}

// Reports the scripted ids as they stand, including repeated ones and those whose camera cannot be
// built. Sorting these out is left to the manager, which is what the tests check.
ZelBool ZelVideoCapturerManagerGetDeviceList_(ZelVideoCapturerManagerInternal*, ZelVector<ZelString>* ids)
{
    ZelScriptedDevicePlatform& p = ZelScriptedDevicePlatformGet();
    if (p.listFails)
        return ZEL_FALSE;
    for (const std::string& id : p.cameras)
        ZelVectorAppendCStr(ids, id.c_str(), ZEL_FALSE);
    return ZEL_TRUE;
}

// Cameras have no scripted default: the first device the manager holds is taken, or NULL when it
// holds none. After an update the answer follows the manager's order, which can differ from the
// order of the scripted list.
ZelVideoCapturer* ZelVideoCapturerManagerGetDefaultDevice_(ZelVideoCapturerManagerInternal* manager)
{
    return ZelVectorSize(&manager->devices) != 0 ? manager->devices.begin[0] : NULL;
}

ZelBool ZelVideoCapturerManagerStartDeviceDetector_(ZelVideoCapturerManagerInternal*)
{
    ZelScriptedDevicePlatform& p = ZelScriptedDevicePlatformGet();
    // Raised before the result is known, so a start that detectorFails turns down is counted too.
    // Only the camera detector is counted; the audio ones below are not.
    p.detectorStarts++;
    return !p.detectorFails;
}

void ZelVideoCapturerManagerStopDeviceDetector_(ZelVideoCapturerManagerInternal* manager)
{
    ZelScriptedDevicePlatformGet().detectorStops++;
    /* As a watcher does when it ends. */
    ZelVideoCapturerManagerInternalRemoveAllDevices(manager);
}

/* Microphone and speaker lists. */

#define ZEL_SCRIPTED_AUDIO_MANAGER_(Prefix, Device, endpoints, defaultId, getId)                               \
    ZelBool Prefix##PlatformInitialize_(void)                                                                  \
    {                                                                                                          \
        return ZEL_TRUE;                                                                                       \
    }                                                                                                          \
    void Prefix##PlatformUninitialize_(void)                                                                   \
    {                                                                                                          \
    }                                                                                                          \
    Prefix##Internal* Prefix##Construct_(Prefix##Internal* manager)                                            \
    {                                                                                                          \
        return ZelScriptedDevicePlatformGet().platformConstructFails ? NULL : manager;                         \
    }                                                                                                          \
    void Prefix##Destruct_(Prefix##Internal*)                                                                  \
    {                                                                                                          \
    }                                                                                                          \
    ZelBool Prefix##GetDeviceList_(Prefix##Internal*, ZelVector<ZelAudioDeviceDescription>* list)              \
    {                                                                                                          \
        return List_(ZelScriptedDevicePlatformGet().endpoints, list);                                          \
    }                                                                                                          \
    Device* Prefix##GetDefaultDevice_(Prefix##Internal* manager)                                               \
    {                                                                                                          \
        return FindDefault_<Prefix##Internal, Device>(manager, ZelScriptedDevicePlatformGet().defaultId, getId); \
    }                                                                                                          \
    ZelBool Prefix##HasDefaultDevice_(Prefix##Internal*)                                                       \
    {                                                                                                          \
        return ZEL_TRUE;                                                                                       \
    }                                                                                                          \
    void Prefix##DefaultDeviceChanged_(Prefix##Internal*)                                                      \
    {                                                                                                          \
    }                                                                                                          \
    ZelBool Prefix##StartDeviceDetector_(Prefix##Internal*)                                                    \
    {                                                                                                          \
        return !ZelScriptedDevicePlatformGet().detectorFails;                                                  \
    }                                                                                                          \
    void Prefix##StopDeviceDetector_(Prefix##Internal*)                                                        \
    {                                                                                                          \
    }
// The third and fourth arguments are member names of the script, placed after the dot in the
// expansion, so microphones and speakers read separate lists and default ids while sharing the
// failure flags. Each use defines ten hooks. Unlike the camera version, the audio detector's stop
// removes no devices.
ZEL_SCRIPTED_AUDIO_MANAGER_(ZelAudioCapturerManager, ZelAudioCapturer, microphones, defaultMicrophone,
                            ZelAudioCapturerGetId)
ZEL_SCRIPTED_AUDIO_MANAGER_(ZelAudioPlaybackManager, ZelAudioPlaybackDevice, speakers, defaultSpeaker,
                            ZelAudioPlaybackDeviceGetId)
#undef ZEL_SCRIPTED_AUDIO_MANAGER_

/* Location: nothing reports fixes but the tests. */

ZelBool ZelLocationManagerPlatformInitialize_(void)
{
    return ZEL_TRUE;
}

ZelLocationManagerInternal* ZelLocationManagerConstruct_(ZelLocationManagerInternal* manager)
{
    return manager;
}

void ZelLocationManagerDestruct_(ZelLocationManagerInternal*)
{
}

ZelBool ZelLocationManagerStart_(ZelLocationManagerInternal*)
{
    // Counts calls that reach the platform, not handles, which lets a test tell whether a second
    // handle started the platform again.
    ZelScriptedDevicePlatformGet().locationStarts++;
    return ZEL_TRUE;
}

ZelBool ZelLocationManagerStop_(ZelLocationManagerInternal*)
{
    ZelScriptedDevicePlatformGet().locationStops++;
    return ZEL_TRUE;
}
