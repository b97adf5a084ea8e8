#ifndef DEVICES_ZELVIDEOCAPTURER_H
#define DEVICES_ZELVIDEOCAPTURER_H

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelStringPair.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <atomic>

/* One run of frame intervals a camera offers at one size, with the formats offered over it,
   most preferred first. Intervals in nanoseconds; the maximum is the slowest rate. */
typedef struct ZelVideoCapturerFrameIntervalRange
{
    ZelAllocator* allocator;
    int64_t maximumInterval; /* INT64_MAX when the device gives no maximum */
    int64_t minimumInterval;
    int64_t step;
    ZelVector<ZelMediaFormat> formats;
} ZelVideoCapturerFrameIntervalRange;

ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerFrameIntervalRangeConstruct(
    ZelVideoCapturerFrameIntervalRange* range, int64_t maximumInterval, int64_t minimumInterval, int64_t step,
    const ZelVector<ZelMediaFormat>* formats, ZelAllocator* allocator);
ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerFrameIntervalRangeConstructCopy(
    ZelVideoCapturerFrameIntervalRange* range, const ZelVideoCapturerFrameIntervalRange* other);
ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerFrameIntervalRangeAssign(
    ZelVideoCapturerFrameIntervalRange* range, const ZelVideoCapturerFrameIntervalRange* other);
void ZelVideoCapturerFrameIntervalRangeDestruct(ZelVideoCapturerFrameIntervalRange* range);
ZelBool ZelVideoCapturerFrameIntervalRangeEqual(const ZelVideoCapturerFrameIntervalRange* a,
                                                const ZelVideoCapturerFrameIntervalRange* b);
/* The list order: maximum descending, then minimum ascending. */
ZelBool ZelVideoCapturerFrameIntervalRangeLess(const ZelVideoCapturerFrameIntervalRange* a,
                                               const ZelVideoCapturerFrameIntervalRange* b);

template <>
struct ZelElementTraits<ZelVideoCapturerFrameIntervalRange>
    : ZelRecordElementTraits<ZelVideoCapturerFrameIntervalRange, ZelVideoCapturerFrameIntervalRangeConstructCopy,
                             ZelVideoCapturerFrameIntervalRangeAssign, ZelVideoCapturerFrameIntervalRangeDestruct>
{
};

/* One frame size; its ranges are kept in list order. */
typedef struct ZelVideoCapturerCapability
{
    ZelAllocator* allocator;
    uint32_t width;
    uint32_t height;
    ZelVector<ZelVideoCapturerFrameIntervalRange> ranges;
} ZelVideoCapturerCapability;

ZelVideoCapturerCapability* ZelVideoCapturerCapabilityConstruct(
    ZelVideoCapturerCapability* capability, uint32_t width, uint32_t height,
    const ZelVector<ZelVideoCapturerFrameIntervalRange>* ranges, ZelAllocator* allocator);
ZelVideoCapturerCapability* ZelVideoCapturerCapabilityConstructCopy(ZelVideoCapturerCapability* capability,
                                                                    const ZelVideoCapturerCapability* other);
ZelVideoCapturerCapability* ZelVideoCapturerCapabilityAssign(ZelVideoCapturerCapability* capability,
                                                             const ZelVideoCapturerCapability* other);
void ZelVideoCapturerCapabilityDestruct(ZelVideoCapturerCapability* capability);
ZelBool ZelVideoCapturerCapabilityEqual(const ZelVideoCapturerCapability* a, const ZelVideoCapturerCapability* b);
/* Width, then height. */
ZelBool ZelVideoCapturerCapabilityLess(const ZelVideoCapturerCapability* a, const ZelVideoCapturerCapability* b);
ZelBool ZelVideoCapturerCapabilitySwap(ZelVideoCapturerCapability* a, ZelVideoCapturerCapability* b);
/* Appends a range and restores the list order. */
ZelBool ZelVideoCapturerCapabilityAddRange(ZelVideoCapturerCapability* capability,
                                           const ZelVideoCapturerFrameIntervalRange* range);
void ZelVideoCapturerCapabilitySortRanges(ZelVideoCapturerCapability* capability);

template <>
struct ZelElementTraits<ZelVideoCapturerCapability>
    : ZelRecordElementTraits<ZelVideoCapturerCapability, ZelVideoCapturerCapabilityConstructCopy,
                             ZelVideoCapturerCapabilityAssign, ZelVideoCapturerCapabilityDestruct>
{
};

/* A format fits a range when it is in the range's list, or when it is NULL or "NULL" and the range
   has a format. An interval of 0 (a rate of 0) matches every range. */
const ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerCapabilityFindRange(const ZelVideoCapturerCapability* c,
                                                                              int64_t interval,
                                                                              const ZelMediaFormat* format);
const ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerCapabilityFindClosestRange(
    const ZelVideoCapturerCapability* c, int64_t interval, const ZelMediaFormat* format);
const ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerCapabilityFindRangeByRate(const ZelVideoCapturerCapability* c,
                                                                                    double rate,
                                                                                    const ZelMediaFormat* format);
int64_t ZelVideoCapturerCapabilityGetMinimumInterval(const ZelVideoCapturerCapability* c);
int64_t ZelVideoCapturerCapabilityGetMaximumInterval(const ZelVideoCapturerCapability* c);
ZelBool ZelVideoCapturerCapabilitySupports(const ZelVideoCapturerCapability* c, uint32_t width, uint32_t height,
                                           int64_t interval, const ZelMediaFormat* format);

/* On capability vectors. */
const ZelVideoCapturerCapability* ZelVideoCapturerCapabilitiesFind(const ZelVector<ZelVideoCapturerCapability>* v,
                                                                   uint32_t width, uint32_t height, int64_t interval,
                                                                   const ZelMediaFormat* format);
const ZelVideoCapturerCapability* ZelVideoCapturerCapabilitiesFindByRate(
    const ZelVector<ZelVideoCapturerCapability>* v, uint32_t width, uint32_t height, double rate,
    const ZelMediaFormat* format);
void ZelVideoCapturerCapabilitiesSort(ZelVector<ZelVideoCapturerCapability>* v);
void ZelVideoCapturerCapabilitiesUnique(ZelVector<ZelVideoCapturerCapability>* v);

typedef struct ZelVideoCapturerConfiguration
{
    uint32_t width;
    uint32_t height;
    int64_t frameInterval; /* ns */
    ZelMediaFormat format;
} ZelVideoCapturerConfiguration;

typedef enum ZelVideoCapturerState
{
    ZEL_VIDEOCAPTURERSTATE_Started = 0,
    ZEL_VIDEOCAPTURERSTATE_Stopping = 1,
    ZEL_VIDEOCAPTURERSTATE_Stopped = 2
} ZelVideoCapturerState;

typedef struct ZelVideoCapturer ZelVideoCapturer;
/* The frame is lent for the call; a receiver that keeps it takes a copy of the handle. */
typedef void (*ZelVideoCapturerCallback)(ZelVideoCapturer* capturer, ZelVideoFrame* frame, void* data);
typedef void (*ZelVideoCapturerEventCallback)(ZelVideoCapturer* capturer, uint32_t event, uint32_t argument,
                                              void* data);

typedef struct ZelVideoCapturerListener
{
    ZelVideoCapturerEventCallback callback;
    void* data;
} ZelVideoCapturerListener;

/* Events raised by the capturer itself: 3 after a start, 4 after a stop. */
#define ZEL_VIDEOCAPTURER_EVENT_STARTED 3
#define ZEL_VIDEOCAPTURER_EVENT_STOPPED 4

/* One local camera. Start and stop are serialised; frames reach one callback; listeners hear of
   state changes. The platform side is reached only through the ..._ operations below. */
struct ZelVideoCapturer
{
    void* platform;
    ZelString id;
    ZelString name;
    ZelString model;
    ZelString manufacturer;
    ZelBool builtIn;
    int32_t position; /* 0 front, 1 back */
    ZelVector<ZelStringPair> stringPairs;
    const ZelStringPair* selectedPair;
    ZelVector<ZelVideoCapturerCapability> capabilities;
    ZelMutex stateLock;
    ZelMutex callbackLock;
    std::atomic<int32_t> notificationsInProgress;
    ZelVideoCapturerState state;
    ZelBool running;
    ZelAllocator* allocator;
    ZelVideoCapturerConfiguration configuration;
    ZelVector<ZelVideoCapturerListener> listeners;
    ZelVideoCapturerCallback frameCallback;
    void* frameCallbackData;
    uint32_t frameCount;
    int64_t panNudgeTime;
    int64_t tiltNudgeTime;
    int64_t zoomNudgeTime;
    double panNudgeStep;
    double tiltNudgeStep;
    double zoomNudgeStep;
    double panSpeed;
    double tiltSpeed;
    double zoomSpeed;
};

extern std::atomic<int> gZelVideoCapturerLogCategory;

ZelBool ZelVideoCapturerInitialize(void);
void ZelVideoCapturerUninitialize(void);

ZelVideoCapturer* ZelVideoCapturerConstruct(ZelVideoCapturer* capturer, const ZelString* id, void* deviceArgument,
                                            ZelAllocator* allocator);
void ZelVideoCapturerDestruct(ZelVideoCapturer* capturer);
const ZelString* ZelVideoCapturerGetId(const ZelVideoCapturer* capturer);
const ZelString* ZelVideoCapturerGetName(const ZelVideoCapturer* capturer);
const ZelString* ZelVideoCapturerGetModel(const ZelVideoCapturer* capturer);
const ZelString* ZelVideoCapturerGetManufacturer(const ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerIsBuiltIn(ZelVideoCapturer* capturer);
int32_t ZelVideoCapturerGetPosition(ZelVideoCapturer* capturer);
ZelAllocator* ZelVideoCapturerGetAllocator(const ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerEqual(const ZelVideoCapturer* a, const ZelVideoCapturer* b);
size_t ZelVideoCapturerGetNumCapabilities(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetCapabilities(ZelVideoCapturer* capturer, ZelVector<ZelVideoCapturerCapability>* out);
const ZelVideoCapturerCapability* ZelVideoCapturerGetCapability(ZelVideoCapturer* capturer, size_t index);
const ZelVideoCapturerConfiguration* ZelVideoCapturerGetConfiguration(const ZelVideoCapturer* capturer);
ZelVideoCapturerState ZelVideoCapturerGetState(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerIsRunning(ZelVideoCapturer* capturer);
/* Interval 0 and a NULL or "NULL" format let the capturer choose. */
ZelBool ZelVideoCapturerStart(ZelVideoCapturer* capturer, uint32_t width, uint32_t height, int64_t frameInterval,
                              const ZelMediaFormat* format, ZelVideoCapturerCallback callback, void* data);
void ZelVideoCapturerStop(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerRegisterCallback(ZelVideoCapturer* capturer, ZelVideoCapturerEventCallback callback,
                                         void* data);
ZelBool ZelVideoCapturerUnregisterCallback(ZelVideoCapturer* capturer, ZelVideoCapturerEventCallback callback,
                                           void* data);
uint32_t ZelVideoCapturerGetNumFrames(ZelVideoCapturer* capturer);
uint32_t ZelVideoCapturerGetNumDroppedFrames(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerIsPrivacyModeOn(ZelVideoCapturer* capturer);

/* Notifications nothing in the engine raises yet; the manager relays them. */
void ZelVideoCapturerNotifySuspended(ZelVideoCapturer* capturer);
void ZelVideoCapturerNotifyUnsuspended(ZelVideoCapturer* capturer);
void ZelVideoCapturerNotifyInterrupted(ZelVideoCapturer* capturer);
void ZelVideoCapturerNotifyInUse(ZelVideoCapturer* capturer);
void ZelVideoCapturerNotifyAvailable(ZelVideoCapturer* capturer);
void ZelVideoCapturerNotifyError(ZelVideoCapturer* capturer);
void ZelVideoCapturerNotifyStatus(ZelVideoCapturer* capturer, uint32_t argument);

/* Picture properties in percent of the device range. */
#define ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(P)                                                   \
    ZelBool ZelVideoCapturerHas##P(ZelVideoCapturer* capturer);                                  \
    ZelBool ZelVideoCapturerGet##P(ZelVideoCapturer* capturer, double* percent);                 \
    ZelBool ZelVideoCapturerSet##P(ZelVideoCapturer* capturer, double percent);                  \
    ZelBool ZelVideoCapturerHas##P##_(ZelVideoCapturer* capturer);                               \
    ZelBool ZelVideoCapturerGet##P##_(ZelVideoCapturer* capturer, double* percent);              \
    ZelBool ZelVideoCapturerSet##P##_(ZelVideoCapturer* capturer, double percent);
ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(Hue)
ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(Saturation)
ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(Contrast)
ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(Sharpness)
ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(Brightness)
ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_(Gamma)
#undef ZEL_VIDEOCAPTURER_PROPERTY_DECLARE_

/* Pan and tilt in degrees (-180..180), zoom 0..1, relative speeds in device units. */
ZelBool ZelVideoCapturerHasPan(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetPan(ZelVideoCapturer* capturer, double* degrees);
ZelBool ZelVideoCapturerSetPan(ZelVideoCapturer* capturer, double degrees);
ZelBool ZelVideoCapturerHasTilt(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetTilt(ZelVideoCapturer* capturer, double* degrees);
ZelBool ZelVideoCapturerSetTilt(ZelVideoCapturer* capturer, double degrees);
ZelBool ZelVideoCapturerHasPanTilt(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetPanTilt(ZelVideoCapturer* capturer, double* pan, double* tilt);
ZelBool ZelVideoCapturerSetPanTilt(ZelVideoCapturer* capturer, double pan, double tilt);
ZelBool ZelVideoCapturerHasPanRelative(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerHasTiltRelative(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerHasPanTiltRelative(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetPanRelativeRange(ZelVideoCapturer* capturer, double* minimum, double* maximum);
ZelBool ZelVideoCapturerGetTiltRelativeRange(ZelVideoCapturer* capturer, double* minimum, double* maximum);
ZelBool ZelVideoCapturerGetZoomRelativeRange(ZelVideoCapturer* capturer, double* minimum, double* maximum);
ZelBool ZelVideoCapturerSetPanRelative(ZelVideoCapturer* capturer, double speed);
ZelBool ZelVideoCapturerSetTiltRelative(ZelVideoCapturer* capturer, double speed);
ZelBool ZelVideoCapturerSetPanTiltRelative(ZelVideoCapturer* capturer, double panSpeed, double tiltSpeed);
ZelBool ZelVideoCapturerHasZoom(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetZoom(ZelVideoCapturer* capturer, double* zoom);
ZelBool ZelVideoCapturerSetZoom(ZelVideoCapturer* capturer, double zoom);
ZelBool ZelVideoCapturerHasZoomRelative(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerSetZoomRelative(ZelVideoCapturer* capturer, double speed);
void ZelVideoCapturerSetNudgeTimes(ZelVideoCapturer* capturer, int64_t pan, int64_t tilt, int64_t zoom);
ZelBool ZelVideoCapturerSetNudgeSteps(ZelVideoCapturer* capturer, double pan, double tilt, double zoom);
/* One step per unit of each direction; blocks the caller for the motion time of relative moves. */
void ZelVideoCapturerNudge(ZelVideoCapturer* capturer, int8_t pan, int8_t tilt, int8_t zoom);
/* The camera device's name for the same steps. */
void ZelVideoCapturerControlPTZ(ZelVideoCapturer* capturer, int8_t pan, int8_t tilt, int8_t zoom);

/* Platform operations: bound when the engine is linked. Start_ runs with the state lock held;
   Stop_ with it released; no frame reaches the sink after Stop_ returns. */
ZelBool ZelVideoCapturerInitialize_(void);
void ZelVideoCapturerUninitialize_(void);
ZelVideoCapturer* ZelVideoCapturerConstruct_(ZelVideoCapturer* capturer, void* deviceArgument);
void ZelVideoCapturerDestruct_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerStart_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerStop_(ZelVideoCapturer* capturer);
uint32_t ZelVideoCapturerGetNumDroppedFrames_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerHasPan_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetPan_(ZelVideoCapturer* capturer, double* degrees);
ZelBool ZelVideoCapturerSetPan_(ZelVideoCapturer* capturer, double degrees);
ZelBool ZelVideoCapturerHasTilt_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetTilt_(ZelVideoCapturer* capturer, double* degrees);
ZelBool ZelVideoCapturerSetTilt_(ZelVideoCapturer* capturer, double degrees);
ZelBool ZelVideoCapturerHasPanRelative_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetPanRelativeRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum);
ZelBool ZelVideoCapturerSetPanRelative_(ZelVideoCapturer* capturer, double speed);
ZelBool ZelVideoCapturerHasTiltRelative_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetTiltRelativeRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum);
ZelBool ZelVideoCapturerSetTiltRelative_(ZelVideoCapturer* capturer, double speed);
ZelBool ZelVideoCapturerHasZoomRelative_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetZoomRelativeRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum);
ZelBool ZelVideoCapturerSetZoomRelative_(ZelVideoCapturer* capturer, double speed);
ZelBool ZelVideoCapturerHasPanTilt_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerSetPanTilt_(ZelVideoCapturer* capturer, double pan, double tilt);
ZelBool ZelVideoCapturerHasPanTiltRelative_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerSetPanTiltRelative_(ZelVideoCapturer* capturer, double pan, double tilt);
ZelBool ZelVideoCapturerHasZoom_(ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerGetZoom_(ZelVideoCapturer* capturer, double* zoom);
ZelBool ZelVideoCapturerSetZoom_(ZelVideoCapturer* capturer, double zoom);
ZelBool ZelVideoCapturerIsPrivacyModeOn_(ZelVideoCapturer* capturer);

/* The sink Start_ hands frames to, on the platform's thread. */
ZelBool ZelVideoCapturerDeliverFrame_(ZelVideoFrame* frame, void* capturer);

#endif
