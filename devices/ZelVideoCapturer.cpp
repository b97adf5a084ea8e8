/*
 * Describes what cameras can do, and starts, stops and steers one. Capabilities pair a frame size
 * with interval ranges, and search functions pick one that suits a request. Start matches the
 * request against them, stores configuration and callback, then calls the platform layer. Frames
 * come back through ZelVideoCapturerDeliverFrame_ and events go out through
 * ZelVideoCapturerNotify_, both calling out with callbackLock released. stateLock guards the
 * running state, callbackLock the callbacks and listeners; where both are held, stateLock comes
 * first. The pan, tilt and zoom functions choose between absolute, combined and relative controls.
 */
#include "devices/ZelVideoCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <algorithm>
#include <math.h>
#include <string.h>

std::atomic<int> gZelVideoCapturerLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelVideoCapturerLogCategory, __VA_ARGS__)

// Fills name, model and manufacturer before the platform constructor runs, so the strings are
// valid even if it sets none of them.
static const char kUnknown_[] = "[Unknown]";

/* ---- interval ranges ---- */

ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerFrameIntervalRangeConstruct(
    ZelVideoCapturerFrameIntervalRange* range, int64_t maximumInterval, int64_t minimumInterval, int64_t step,
    const ZelVector<ZelMediaFormat>* formats, ZelAllocator* allocator)
{
    range->allocator = allocator;
    range->maximumInterval = maximumInterval;
    // The minimum is held at or below the maximum: 40000000 with a maximum of 33333333 becomes
    // 33333333. The containment tests in the search functions rely on that order.
    range->minimumInterval = minimumInterval < maximumInterval ? minimumInterval : maximumInterval;
    range->step = step;
    if (formats != NULL)
    {
        // The formats are copied, so the caller keeps its vector. NULL gives an empty list, and a
        // range without formats matches no request.
        if (ZelVectorConstructRange(&range->formats, formats->begin, formats->end, allocator) == NULL)
            return NULL;
    }
    else
        ZelVectorConstructDefault(&range->formats, allocator);
    return range;
}

ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerFrameIntervalRangeConstructCopy(
    ZelVideoCapturerFrameIntervalRange* range, const ZelVideoCapturerFrameIntervalRange* other)
{
    // Goes through the constructor, so the copy uses the other's allocator.
    return ZelVideoCapturerFrameIntervalRangeConstruct(range, other->maximumInterval, other->minimumInterval,
                                                       other->step, &other->formats, other->allocator);
}

ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerFrameIntervalRangeAssign(
    ZelVideoCapturerFrameIntervalRange* range, const ZelVideoCapturerFrameIntervalRange* other)
{
    if (range == other)
        return range;
    // The formats are assigned first because only that can fail; on NULL the intervals are
    // unchanged. The range keeps its own allocator.
    if (ZelVectorAssign(&range->formats, &other->formats) == NULL)
        return NULL;
    range->maximumInterval = other->maximumInterval;
    range->minimumInterval = other->minimumInterval;
    range->step = other->step;
    return range;
}

void ZelVideoCapturerFrameIntervalRangeDestruct(ZelVideoCapturerFrameIntervalRange* range)
{
    ZelVectorDestruct(&range->formats);
}

ZelBool ZelVideoCapturerFrameIntervalRangeEqual(const ZelVideoCapturerFrameIntervalRange* a,
                                                const ZelVideoCapturerFrameIntervalRange* b)
{
    // Sizes are compared before the loop, which indexes both lists by the count of the first.
    if (a->maximumInterval != b->maximumInterval || a->minimumInterval != b->minimumInterval ||
        a->step != b->step || ZelVectorSize(&a->formats) != ZelVectorSize(&b->formats))
        return ZEL_FALSE;
    // Formats are compared in order, so the same codes listed differently make unequal ranges.
    for (size_t i = 0; i < ZelVectorSize(&a->formats); ++i)
        if (a->formats.begin[i].code != b->formats.begin[i].code)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerFrameIntervalRangeLess(const ZelVideoCapturerFrameIntervalRange* a,
                                               const ZelVideoCapturerFrameIntervalRange* b)
{
    // Sort order for the ranges of a capability: longest maximum interval first, then shortest
    // minimum. The slowest range is thus at the front and the range with the shortest maximum near
    // the back. ZelVideoCapturerCapabilityFindRange walks forward through this order and
    // ZelVideoCapturerCapabilityFindClosestRange backward.
    if (a->maximumInterval != b->maximumInterval)
        return a->maximumInterval > b->maximumInterval;
    return a->minimumInterval < b->minimumInterval;
}

/* ---- capabilities ---- */

ZelVideoCapturerCapability* ZelVideoCapturerCapabilityConstruct(
    ZelVideoCapturerCapability* capability, uint32_t width, uint32_t height,
    const ZelVector<ZelVideoCapturerFrameIntervalRange>* ranges, ZelAllocator* allocator)
{
    capability->allocator = allocator;
    capability->width = width;
    capability->height = height;
    if (ranges != NULL)
    {
        if (ZelVectorConstructRange(&capability->ranges, ranges->begin, ranges->end, allocator) == NULL)
            return NULL;
        // The order is set here because ZelVideoCapturerCapabilityFindClosestRange ends its walk
        // early on the strength of it.
        ZelVideoCapturerCapabilitySortRanges(capability);
    }
    else
        ZelVectorConstructDefault(&capability->ranges, allocator);
    return capability;
}

ZelVideoCapturerCapability* ZelVideoCapturerCapabilityConstructCopy(ZelVideoCapturerCapability* capability,
                                                                    const ZelVideoCapturerCapability* other)
{
    capability->allocator = other->allocator;
    capability->width = other->width;
    capability->height = other->height;
    // The ranges keep the order of the source, so no new sort is made.
    if (ZelVectorConstructCopy(&capability->ranges, &other->ranges) == NULL)
        return NULL;
    return capability;
}

ZelVideoCapturerCapability* ZelVideoCapturerCapabilityAssign(ZelVideoCapturerCapability* capability,
                                                             const ZelVideoCapturerCapability* other)
{
    if (capability == other)
        return capability;
    // As with ranges, the step that can fail comes first, so a failed assignment leaves width and
    // height alone.
    if (ZelVectorAssign(&capability->ranges, &other->ranges) == NULL)
        return NULL;
    capability->width = other->width;
    capability->height = other->height;
    return capability;
}

void ZelVideoCapturerCapabilityDestruct(ZelVideoCapturerCapability* capability)
{
    ZelVectorDestruct(&capability->ranges);
}

ZelBool ZelVideoCapturerCapabilityEqual(const ZelVideoCapturerCapability* a, const ZelVideoCapturerCapability* b)
{
    if (a->width != b->width || a->height != b->height || ZelVectorSize(&a->ranges) != ZelVectorSize(&b->ranges))
        return ZEL_FALSE;
    // Ranges are matched by index, so both lists need the same sorted order to compare equal.
    for (size_t i = 0; i < ZelVectorSize(&a->ranges); ++i)
        if (!ZelVideoCapturerFrameIntervalRangeEqual(&a->ranges.begin[i], &b->ranges.begin[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerCapabilityLess(const ZelVideoCapturerCapability* a, const ZelVideoCapturerCapability* b)
{
    // Orders by width and then height. Ranges play no part, so two capabilities of one size count
    // as equivalent when sorting.
    if (a->width != b->width)
        return a->width < b->width;
    return a->height < b->height;
}

ZelBool ZelVideoCapturerCapabilitySwap(ZelVideoCapturerCapability* a, ZelVideoCapturerCapability* b)
{
    /* Records are plain and own their storage through pointers: a byte swap moves them. */
    ZelVideoCapturerCapability t;
    memcpy(&t, a, sizeof(t));
    memcpy(a, b, sizeof(t));
    memcpy(b, &t, sizeof(t));
    return ZEL_TRUE;
}

void ZelVideoCapturerCapabilitySortRanges(ZelVideoCapturerCapability* capability)
{
    // std::sort is not stable: ranges with the same maximum and minimum may end up in either
    // order, whatever their formats.
    std::sort(capability->ranges.begin, capability->ranges.end,
              [](const ZelVideoCapturerFrameIntervalRange& a, const ZelVideoCapturerFrameIntervalRange& b) {
                  return ZelVideoCapturerFrameIntervalRangeLess(&a, &b) != 0;
              });
}

ZelBool ZelVideoCapturerCapabilityAddRange(ZelVideoCapturerCapability* capability,
                                           const ZelVideoCapturerFrameIntervalRange* range)
{
    if (!ZelVectorPushBack(&capability->ranges, range))
        return ZEL_FALSE;
    // Sorted again after each insertion, as the new range was appended at the end. A pointer to a
    // range taken earlier may then refer to a different one.
    ZelVideoCapturerCapabilitySortRanges(capability);
    return ZEL_TRUE;
}

static bool IsChoose_(const ZelMediaFormat* format)
{
    // No format, or the null one, means that the caller leaves the choice open.
    return format == NULL || format->code == ZEL_MEDIAFORMAT_NULL;
}

static bool FitsFormat_(const ZelVideoCapturerFrameIntervalRange* range, const ZelMediaFormat* format)
{
    // With the choice left open, a range fits as soon as it lists a format; otherwise it must list
    // the requested code.
    if (IsChoose_(format))
        return ZelVectorSize(&range->formats) != 0;
    for (const ZelMediaFormat* f = range->formats.begin; f != range->formats.end; ++f)
        if (f->code == format->code)
            return true;
    return false;
}

const ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerCapabilityFindRange(const ZelVideoCapturerCapability* c,
                                                                              int64_t interval,
                                                                              const ZelMediaFormat* format)
{
    // Returns the first fit from the slow end. Interval 0 skips the interval test, so the first
    // range with a suitable format is taken. Both bounds count as inside.
    for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
        if (FitsFormat_(r, format) &&
            (interval == 0 || (r->minimumInterval <= interval && interval <= r->maximumInterval)))
            return r;
    return NULL;
}

const ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerCapabilityFindClosestRange(
    const ZelVideoCapturerCapability* c, int64_t interval, const ZelMediaFormat* format)
{
    const ZelVideoCapturerFrameIntervalRange* candidate = NULL;
    // Walks from the fast end towards slower ranges and keeps the last that fits. With (maximum,
    // minimum) pairs (100, 66), (50, 33) and (33, 16), an interval of 40 gives (50, 33), which
    // contains it; 60 also gives (50, 33), the nearest below; 10 gives NULL, as 16 is already
    // above it.
    for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.end; r != c->ranges.begin;)
    {
        --r;
        // Interval 0 takes the first suitable range from the fast end, the opposite end from
        // ZelVideoCapturerCapabilityFindRange.
        if (interval == 0)
        {
            if (FitsFormat_(r, format))
                return r;
            continue;
        }
        if (r->minimumInterval > interval)
            break;
        /* Past the break every range contains the interval or lies wholly below it. */
        if (FitsFormat_(r, format))
            candidate = r;
    }
    return candidate;
}

const ZelVideoCapturerFrameIntervalRange* ZelVideoCapturerCapabilityFindRangeByRate(const ZelVideoCapturerCapability* c,
                                                                                    double rate,
                                                                                    const ZelMediaFormat* format)
{
    // A rate is 1e9 divided by the interval, so the bounds change places: a maximum of 100000000
    // and a minimum of 20000000 accept rates from 10 to 50. Rate 0 skips the test.
    for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
        if (FitsFormat_(r, format) && (rate == 0 || (1e9 / (double)r->maximumInterval <= rate &&
                                                     rate <= 1e9 / (double)r->minimumInterval)))
            return r;
    return NULL;
}

int64_t ZelVideoCapturerCapabilityGetMinimumInterval(const ZelVideoCapturerCapability* c)
{
    // INT64_MAX is the result when there are no ranges.
    // ZelVideoCapturerCapabilityGetMaximumInterval gives 0 in that case, so a minimum above the
    // maximum marks an empty capability.
    int64_t minimum = INT64_MAX;
    for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
        minimum = std::min(minimum, r->minimumInterval);
    return minimum;
}

int64_t ZelVideoCapturerCapabilityGetMaximumInterval(const ZelVideoCapturerCapability* c)
{
    int64_t maximum = 0;
    for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
        maximum = std::max(maximum, r->maximumInterval);
    return maximum;
}

ZelBool ZelVideoCapturerCapabilitySupports(const ZelVideoCapturerCapability* c, uint32_t width, uint32_t height,
                                           int64_t interval, const ZelMediaFormat* format)
{
    // The size must match exactly; nothing is rounded to a near one.
    return c->width == width && c->height == height && ZelVideoCapturerCapabilityFindRange(c, interval, format);
}

const ZelVideoCapturerCapability* ZelVideoCapturerCapabilitiesFind(const ZelVector<ZelVideoCapturerCapability>* v,
                                                                   uint32_t width, uint32_t height, int64_t interval,
                                                                   const ZelMediaFormat* format)
{
    // The first match in vector order wins. The result points into the vector and does not outlast
    // a change to it.
    for (const ZelVideoCapturerCapability* c = v->begin; c != v->end; ++c)
        if (ZelVideoCapturerCapabilitySupports(c, width, height, interval, format))
            return c;
    return NULL;
}

const ZelVideoCapturerCapability* ZelVideoCapturerCapabilitiesFindByRate(
    const ZelVector<ZelVideoCapturerCapability>* v, uint32_t width, uint32_t height, double rate,
    const ZelMediaFormat* format)
{
    for (const ZelVideoCapturerCapability* c = v->begin; c != v->end; ++c)
        if (c->width == width && c->height == height && ZelVideoCapturerCapabilityFindRangeByRate(c, rate, format))
            return c;
    return NULL;
}

void ZelVideoCapturerCapabilitiesSort(ZelVector<ZelVideoCapturerCapability>* v)
{
    // Smallest width first, then smallest height: 640x480 comes before 1280x720, and that before
    // 1280x960.
    std::sort(v->begin, v->end, [](const ZelVideoCapturerCapability& a, const ZelVideoCapturerCapability& b) {
        return ZelVideoCapturerCapabilityLess(&a, &b) != 0;
    });
}

void ZelVideoCapturerCapabilitiesUnique(ZelVector<ZelVideoCapturerCapability>* v)
{
    // With no elements, the closing out + 1 would make a vector of one, so short vectors leave
    // here.
    if (ZelVectorSize(v) < 2)
        return;
    ZelVideoCapturerCapability* out = v->begin;
    // Compacts in place by comparing neighbours, so equal entries have to be adjacent beforehand.
    // For A A B the second A is destructed, B is moved to index 1, and the end is set to index 2.
    for (ZelVideoCapturerCapability* c = v->begin + 1; c != v->end; ++c)
    {
        if (ZelVideoCapturerCapabilityEqual(out, c))
        {
            ZelVideoCapturerCapabilityDestruct(c);
            continue;
        }
        ++out;
        // The bytes move together with the ownership of the ranges, so the old place is not
        // destructed. Copying a record onto itself is skipped, as memcpy does not allow overlap.
        if (out != c)
            memcpy((void*)out, (const void*)c, sizeof(*c));
    }
    v->end = out + 1;
}

/* ---- module ---- */

ZelBool ZelVideoCapturerInitialize(void)
{
    gZelVideoCapturerLogCategory = ZelLogRegisterCategory("ZelVideoCapturer", "Video Capturer");
    if (gZelVideoCapturerLogCategory < 0)
        return ZEL_FALSE;
    // The common video module comes up before the platform part and is taken down again if that
    // fails, so a FALSE leaves neither of them up.
    if (!ZelVideoCommonInitialize())
        return ZEL_FALSE;
    if (!ZelVideoCapturerInitialize_())
    {
        ZelVideoCommonUninitialize();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelVideoCapturerUninitialize(void)
{
    gZelVideoCapturerLogCategory = -1;
    // Reverse of the initialisation order: the platform part goes before the common module.
    ZelVideoCapturerUninitialize_();
    ZelVideoCommonUninitialize();
}

/* ---- capturer ---- */

static ZelString* ConstructText_(ZelString* s, const char* text, ZelAllocator* allocator)
{
    return ZelStringConstructCStrLen(s, text, (uint32_t)strlen(text), allocator);
}

static void LogCapabilities_(ZelVideoCapturer* capturer)
{
    // Leaves early, since the text below takes many formatting steps that are wasted when the
    // level is off.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, gZelVideoCapturerLogCategory))
        return;
    // Estimates the text to come so that it can be reserved in one go: 4 for the end, 9 per size,
    // 15 per range and 7 per format, as in /'abcd'. One size with one range and two formats makes
    // 4 + 9 + 15 + 14 = 42.
    size_t reserve = 4;
    for (const ZelVideoCapturerCapability* c = capturer->capabilities.begin; c != capturer->capabilities.end; ++c)
    {
        reserve += 9;
        for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
            reserve += 15 + 7 * ZelVectorSize(&r->formats);
    }
    ZelString text;
    if (ZelStringConstructFormatted(&text, capturer->allocator,
                                    "Video capturer { {name: %s}, {ID: %s}, {manufacturer: %s}, {Model: %s}, "
                                    "{built-in: %s} {position: %s}, {capabilities: ",
                                    ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id),
                                    ZelStringCStr(&capturer->manufacturer), ZelStringCStr(&capturer->model),
                                    capturer->builtIn ? "yes" : "no",
                                    capturer->position == 0 ? "Front" : "Back") == NULL)
        return;
    ZelStringReserve(&text, (uint32_t)(ZelStringLength(&text) + reserve));
    for (const ZelVideoCapturerCapability* c = capturer->capabilities.begin; c != capturer->capabilities.end; ++c)
    {
        ZelStringAppendFormatted(&text, "{%zux%zu", (size_t)c->width, (size_t)c->height);
        for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
        {
            // A fixed rate is printed once, a real range from slowest to fastest: maximum
            // 100000000 and minimum 20000000 give @10.00-50.00.
            if (r->minimumInterval == r->maximumInterval)
                ZelStringAppendFormatted(&text, " @%.2f", 1e9 / (double)r->minimumInterval);
            else
                ZelStringAppendFormatted(&text, " @%.2f-%.2f", 1e9 / (double)r->maximumInterval,
                                         1e9 / (double)r->minimumInterval);
            for (const ZelMediaFormat* f = r->formats.begin; f != r->formats.end; ++f)
            {
                // Room for a four-character code and its terminator.
                char name[5];
                ZelStringAppendFormatted(&text, "/'%s'", ZelMediaFormatGetCStr(f, name));
            }
        }
        ZelStringAppendCStr(&text, "} ");
    }
    ZelStringAppendCStr(&text, "}}");
    LOG_(ZEL_LOGLEVEL_INFO, "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}

ZelVideoCapturer* ZelVideoCapturerConstruct(ZelVideoCapturer* capturer, const ZelString* id, void* deviceArgument,
                                            ZelAllocator* allocator)
{
    // Cleared before the platform constructor runs; the public camera controls test this pointer
    // and return FALSE while it is NULL.
    capturer->platform = NULL;
    capturer->allocator = allocator;
    capturer->frameCallback = NULL;
    capturer->frameCallbackData = NULL;
    capturer->frameCount = 0;
    capturer->state = ZEL_VIDEOCAPTURERSTATE_Stopped;
    capturer->running = ZEL_FALSE;
    capturer->notificationsInProgress.store(0);
    capturer->builtIn = ZEL_FALSE;
    capturer->position = 0;
    capturer->selectedPair = NULL;
    ZelMediaFormatConstruct(&capturer->configuration.format, ZEL_MEDIAFORMAT_NULL);
    if (ZelMutexConstruct(&capturer->stateLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&capturer->callbackLock) == NULL)
    {
        ZelMutexDestruct(&capturer->stateLock);
        return NULL;
    }
    // Counts the finished stages: 1 to 4 for the strings, 5 once the platform part is built too.
    // If the model string fails, the count is 2, and of the strings the clean-up below destructs
    // only name and id.
    int built = 0;
    // Each ++built follows a success and is never 0, so it counts without breaking the chain.
    if (ZelStringConstructCStrLen(&capturer->id, ZelStringCStr(id), ZelStringLength(id), allocator) != NULL &&
        ++built && ConstructText_(&capturer->name, kUnknown_, allocator) != NULL && ++built &&
        ConstructText_(&capturer->model, kUnknown_, allocator) != NULL && ++built &&
        ConstructText_(&capturer->manufacturer, kUnknown_, allocator) != NULL && ++built)
    {
        ZelVectorConstructDefault(&capturer->listeners, allocator);
        ZelVectorConstructDefault(&capturer->stringPairs, allocator);
        ZelVectorConstructDefault(&capturer->capabilities, allocator);
        // Runs with strings and vectors ready, because the capabilities sorted further down can
        // only have been filled in by this call.
        if (ZelVideoCapturerConstruct_(capturer, deviceArgument) != NULL)
            built = 5;
        else
        {
            // The vectors are undone here; leaving built at 4 lets the block below see to the
            // strings.
            ZelVectorDestruct(&capturer->capabilities);
            ZelVectorDestruct(&capturer->stringPairs);
            ZelVectorDestruct(&capturer->listeners);
        }
    }
    if (built < 5)
    {
        // Taken down in reverse order of construction, each string only if its stage was reached.
        if (built >= 4)
            ZelStringDestruct(&capturer->manufacturer);
        if (built >= 3)
            ZelStringDestruct(&capturer->model);
        if (built >= 2)
            ZelStringDestruct(&capturer->name);
        if (built >= 1)
            ZelStringDestruct(&capturer->id);
        ZelMutexDestruct(&capturer->callbackLock);
        ZelMutexDestruct(&capturer->stateLock);
        return NULL;
    }
    // Sorted so that entry 0, used for the initial configuration below, has the smallest width
    // and, among those, the smallest height.
    ZelVideoCapturerCapabilitiesSort(&capturer->capabilities);
    if (ZelVectorSize(&capturer->capabilities) != 0)
    {
        capturer->configuration.width = capturer->capabilities.begin[0].width;
        capturer->configuration.height = capturer->capabilities.begin[0].height;
        // 0 is the value that Start reads as a request for the fastest interval.
        capturer->configuration.frameInterval = 0;
        LogCapabilities_(capturer);
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Video capturer %s (%s) has no capabilities", ZelStringCStr(&capturer->name),
             ZelStringCStr(&capturer->id));
        capturer->configuration.width = 0;
        capturer->configuration.height = 0;
        capturer->configuration.frameInterval = 1;
    }
    // Time to run a relative control for one nudge step; the nudge functions multiply it by the
    // number of steps.
    capturer->panNudgeTime = 10000000;
    capturer->tiltNudgeTime = 40000000;
    capturer->zoomNudgeTime = 20000000;
    // Used with absolute controls: the pan and tilt steps are in degrees, and the zoom step is a
    // part of the range from 0 to 1.
    capturer->panNudgeStep = 10.0;
    capturer->tiltNudgeStep = 10.0;
    capturer->zoomNudgeStep = 0.05;
    // Relative speeds default to 1 and are replaced by the upper end of the range where the device
    // reports one.
    capturer->panSpeed = 1.0;
    capturer->tiltSpeed = 1.0;
    capturer->zoomSpeed = 1.0;
    double minimum, maximum;
    // The minimum is asked for but not used: nudges run at the maximum in both directions, with
    // the sign added by Sign_.
    if (ZelVideoCapturerHasPanRelative_(capturer) &&
        ZelVideoCapturerGetPanRelativeRange_(capturer, &minimum, &maximum))
        capturer->panSpeed = maximum;
    if (ZelVideoCapturerHasTiltRelative_(capturer) &&
        ZelVideoCapturerGetTiltRelativeRange_(capturer, &minimum, &maximum))
        capturer->tiltSpeed = maximum;
    if (ZelVideoCapturerHasZoomRelative_(capturer) &&
        ZelVideoCapturerGetZoomRelativeRange_(capturer, &minimum, &maximum))
        capturer->zoomSpeed = maximum;
    return capturer;
}

void ZelVideoCapturerDestruct(ZelVideoCapturer* capturer)
{
    {
        // Listeners go first, so that notifications begun from here on find an empty list.
        ZelMutexHold hold(&capturer->callbackLock);
        ZelVectorClear(&capturer->listeners);
    }
    // Waits for notifications that may already have copied the list. A listener must not destruct
    // its own capturer: its call is part of the count, so the wait would not end.
    while (capturer->notificationsInProgress.load() > 0)
        ZelThreadSleep(200000000);
    // Stopped after the listeners are gone, so they get no stop event for this, and before the
    // platform part is taken down.
    ZelVideoCapturerStop(capturer);
    ZelVideoCapturerDestruct_(capturer);
    ZelMediaFormatDestruct(&capturer->configuration.format);
    ZelVectorDestruct(&capturer->capabilities);
    ZelVectorDestruct(&capturer->stringPairs);
    ZelVectorDestruct(&capturer->listeners);
    ZelStringDestruct(&capturer->manufacturer);
    ZelStringDestruct(&capturer->model);
    ZelStringDestruct(&capturer->name);
    ZelStringDestruct(&capturer->id);
    ZelMutexDestruct(&capturer->callbackLock);
    ZelMutexDestruct(&capturer->stateLock);
}

const ZelString* ZelVideoCapturerGetId(const ZelVideoCapturer* capturer)
{
    // Points to the capturer's own string, as do the name, model and manufacturer getters, so it
    // lives no longer than the capturer.
    return &capturer->id;
}

const ZelString* ZelVideoCapturerGetName(const ZelVideoCapturer* capturer)
{
    return &capturer->name;
}

const ZelString* ZelVideoCapturerGetModel(const ZelVideoCapturer* capturer)
{
    return &capturer->model;
}

const ZelString* ZelVideoCapturerGetManufacturer(const ZelVideoCapturer* capturer)
{
    return &capturer->manufacturer;
}

ZelBool ZelVideoCapturerIsBuiltIn(ZelVideoCapturer* capturer)
{
    return capturer->builtIn;
}

int32_t ZelVideoCapturerGetPosition(ZelVideoCapturer* capturer)
{
    ZelMutexHold hold(&capturer->stateLock);
    return capturer->position;
}

ZelAllocator* ZelVideoCapturerGetAllocator(const ZelVideoCapturer* capturer)
{
    return capturer->allocator;
}

ZelBool ZelVideoCapturerEqual(const ZelVideoCapturer* a, const ZelVideoCapturer* b)
{
    // Two capturers are equal if their ids match; name, state and configuration do not count.
    return ZelStringEqual(&a->id, &b->id);
}

size_t ZelVideoCapturerGetNumCapabilities(ZelVideoCapturer* capturer)
{
    ZelMutexHold hold(&capturer->stateLock);
    return ZelVectorSize(&capturer->capabilities);
}

ZelBool ZelVideoCapturerGetCapabilities(ZelVideoCapturer* capturer, ZelVector<ZelVideoCapturerCapability>* out)
{
    ZelMutexHold hold(&capturer->stateLock);
    // Copied under the lock, so the caller can read the result without it. The vector is assigned
    // to, so it has to be constructed beforehand.
    return ZelVectorAssign(out, &capturer->capabilities) != NULL;
}

const ZelVideoCapturerCapability* ZelVideoCapturerGetCapability(ZelVideoCapturer* capturer, size_t index)
{
    ZelMutexHold hold(&capturer->stateLock);
    // An index past the end gives NULL. Otherwise the pointer refers to the capturer's own entry,
    // and the lock covers only the lookup.
    if (index >= ZelVectorSize(&capturer->capabilities))
        return NULL;
    return &capturer->capabilities.begin[index];
}

const ZelVideoCapturerConfiguration* ZelVideoCapturerGetConfiguration(const ZelVideoCapturer* capturer)
{
    // The live record, not a copy: a later Start rewrites it.
    return &capturer->configuration;
}

ZelVideoCapturerState ZelVideoCapturerGetState(ZelVideoCapturer* capturer)
{
    ZelMutexHold hold(&capturer->stateLock);
    return capturer->state;
}

ZelBool ZelVideoCapturerIsRunning(ZelVideoCapturer* capturer)
{
    ZelMutexHold hold(&capturer->stateLock);
    return capturer->running;
}

static void ZelVideoCapturerNotify_(ZelVideoCapturer* capturer, uint32_t code, uint32_t argument)
{
    // Raised before the list is copied, so that Destruct waits for this notification; lowered at
    // the end whether or not the copy succeeded.
    capturer->notificationsInProgress.fetch_add(1);
    ZelVector<ZelVideoCapturerListener> copy;
    ZelBool copied;
    {
        ZelMutexHold hold(&capturer->callbackLock);
        // A copy lets listeners register or unregister from within their call. One that is
        // unregistered meanwhile may still get this event.
        copied = ZelVectorConstructCopy(&copy, &capturer->listeners) != NULL;
    }
    if (copied)
    {
        for (const ZelVideoCapturerListener* l = copy.begin; l != copy.end; ++l)
            if (l->callback != NULL)
                l->callback(capturer, code, argument, l->data);
        ZelVectorDestruct(&copy);
    }
    capturer->notificationsInProgress.fetch_sub(1);
}

void ZelVideoCapturerNotifySuspended(ZelVideoCapturer* capturer)
{
    // This and the wrappers below differ only in the event code. The argument is 0 except in
    // ZelVideoCapturerNotifyStatus, which passes on its own.
    ZelVideoCapturerNotify_(capturer, 0, 0);
}
void ZelVideoCapturerNotifyUnsuspended(ZelVideoCapturer* capturer)
{
    ZelVideoCapturerNotify_(capturer, 1, 0);
}
void ZelVideoCapturerNotifyInterrupted(ZelVideoCapturer* capturer)
{
    ZelVideoCapturerNotify_(capturer, 2, 0);
}
void ZelVideoCapturerNotifyInUse(ZelVideoCapturer* capturer)
{
    ZelVideoCapturerNotify_(capturer, 7, 0);
}
void ZelVideoCapturerNotifyAvailable(ZelVideoCapturer* capturer)
{
    ZelVideoCapturerNotify_(capturer, 8, 0);
}
void ZelVideoCapturerNotifyError(ZelVideoCapturer* capturer)
{
    ZelVideoCapturerNotify_(capturer, 6, 0);
}
void ZelVideoCapturerNotifyStatus(ZelVideoCapturer* capturer, uint32_t argument)
{
    ZelVideoCapturerNotify_(capturer, 5, argument);
}

ZelBool ZelVideoCapturerStart(ZelVideoCapturer* capturer, uint32_t width, uint32_t height, int64_t frameInterval,
                              const ZelMediaFormat* format, ZelVideoCapturerCallback callback, void* data)
{
    // Locked by hand, because the lock is given up while waiting for a stop and again before
    // listeners are called. Every return below has to unlock it first.
    ZelMutexLock(&capturer->stateLock);
    // A stop under way does not hold the lock during the platform call, so a start polls until the
    // state leaves Stopping.
    while (capturer->state == ZEL_VIDEOCAPTURERSTATE_Stopping)
    {
        ZelMutexUnlock(&capturer->stateLock);
        ZelThreadSleep(500000000);
        ZelMutexLock(&capturer->stateLock);
    }
    // Already started counts as success, but the new size, interval, format and callback are not
    // taken over, and no event is sent.
    if (capturer->state == ZEL_VIDEOCAPTURERSTATE_Started)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_TRUE;
    }
    if (!capturer->running)
    {
        // Text for the log messages only; it first names the requested format, or NULL if the
        // choice was left open.
        char text[5] = "NULL";
        if (!IsChoose_(format))
            ZelMediaFormatGetCStr(format, text);
        const ZelVideoCapturerCapability* chosen = NULL;
        // Takes the first capability of exactly this size with a range for the interval and
        // format. Several entries may share a size, so a size match alone does not end the search.
        for (const ZelVideoCapturerCapability* c = capturer->capabilities.begin; c != capturer->capabilities.end; ++c)
            if (c->width == width && c->height == height &&
                ZelVideoCapturerCapabilityFindRange(c, frameInterval, format) != NULL)
            {
                chosen = c;
                break;
            }
        if (chosen == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "Unable to start video capturer %s (%s).  The specified configuration: %zu x %zu, interval: %lld, "
                 "format: '%s' is not supported by the video capturer's capabilities.",
                 ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id), (size_t)width, (size_t)height,
                 (long long)frameInterval, text);
            ZelMutexUnlock(&capturer->stateLock);
            return ZEL_FALSE;
        }
        /* The fastest rate the requested format has: another format's faster range would give a
           configuration the camera cannot run. */
        if (frameInterval == 0)
        {
            // Some range is sure to lower this, as the capability was chosen for having one that
            // fits. With minimums of 33333333 for the requested format and 16666666 for another,
            // the result is 33333333.
            frameInterval = INT64_MAX;
            for (const ZelVideoCapturerFrameIntervalRange* r = chosen->ranges.begin; r != chosen->ranges.end; ++r)
                if (FitsFormat_(r, format) && r->minimumInterval < frameInterval)
                    frameInterval = r->minimumInterval;
        }
        ZelMediaFormat use;
        ZelMediaFormatConstruct(&use, ZEL_MEDIAFORMAT_NULL);
        // With no format asked for, the first range that contains the interval and lists a format
        // supplies its first one. The search above made sure that there is such a range.
        if (IsChoose_(format))
        {
            for (const ZelVideoCapturerFrameIntervalRange* r = chosen->ranges.begin; r != chosen->ranges.end; ++r)
                if (r->minimumInterval <= frameInterval && frameInterval <= r->maximumInterval &&
                    ZelVectorSize(&r->formats) != 0)
                {
                    use = r->formats.begin[0];
                    break;
                }
        }
        else
            use = *format;
        // Replaces the requested name with that of the format in use, for the messages below.
        ZelMediaFormatGetCStr(&use, text);
        // Stored before the platform call, which is given only the capturer and so has to find its
        // settings there.
        capturer->configuration.width = width;
        capturer->configuration.height = height;
        capturer->configuration.frameInterval = frameInterval;
        capturer->configuration.format = use;
        {
            // The callback is in place before the device is started, so the first frame already
            // finds it. Here callbackLock is taken inside stateLock.
            ZelMutexHold hold(&capturer->callbackLock);
            capturer->frameCallback = callback;
            capturer->frameCallbackData = data;
        }
        // On failure the state stays as it was, so a later Start goes through the whole choice
        // again.
        if (!ZelVideoCapturerStart_(capturer))
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "Unable to start video capturer %s (%s) with configuration: %zu x %zu interval: %lld format: "
                 "'%s'.  Implementation failed to start.",
                 ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id), (size_t)width, (size_t)height,
                 (long long)frameInterval, text);
            ZelMutexUnlock(&capturer->stateLock);
            return ZEL_FALSE;
        }
        LOG_(ZEL_LOGLEVEL_INFO, "Video capturer %s (%s) started with configuration: %zu x %zu interval: %lld format: '%s'",
             ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id), (size_t)width, (size_t)height,
             (long long)frameInterval, text);
    }
    capturer->running = ZEL_TRUE;
    capturer->state = ZEL_VIDEOCAPTURERSTATE_Started;
    // Released before the listeners run, so that they can ask for the capturer's state, which
    // takes this lock.
    ZelMutexUnlock(&capturer->stateLock);
    ZelVideoCapturerNotify_(capturer, ZEL_VIDEOCAPTURER_EVENT_STARTED, 0);
    return ZEL_TRUE;
}

void ZelVideoCapturerStop(ZelVideoCapturer* capturer)
{
    {
        // Comes first, so that frames arriving during the stop find no callback. It happens even
        // if the capturer turns out not to be started. A delivery that has already read the
        // pointer still completes its call.
        ZelMutexHold hold(&capturer->callbackLock);
        capturer->frameCallback = NULL;
    }
    ZelBool wasRunning;
    {
        ZelMutexHold hold(&capturer->stateLock);
        // Nothing to stop, so no event is sent. A second Stop made while the first is at work also
        // leaves here, possibly before the device has halted.
        if (capturer->state != ZEL_VIDEOCAPTURERSTATE_Started)
            return;
        wasRunning = capturer->running;
        if (wasRunning)
            LOG_(ZEL_LOGLEVEL_INFO, "Video capturer %s (%s) stopped", ZelStringCStr(&capturer->name),
                 ZelStringCStr(&capturer->id));
        capturer->running = ZEL_FALSE;
        // Stopping makes a concurrent Start wait while the platform call below runs without
        // stateLock.
        capturer->state = ZEL_VIDEOCAPTURERSTATE_Stopping;
    }
    if (wasRunning)
        ZelVideoCapturerStop_(capturer);
    {
        // Set only after the platform call has returned; from here a waiting Start can go on.
        ZelMutexHold hold(&capturer->stateLock);
        capturer->state = ZEL_VIDEOCAPTURERSTATE_Stopped;
    }
    ZelVideoCapturerNotify_(capturer, ZEL_VIDEOCAPTURER_EVENT_STOPPED, 0);
}

ZelBool ZelVideoCapturerDeliverFrame_(ZelVideoFrame* frame, void* context)
{
    // The context must be the capturer itself, since the cast is not checked.
    ZelVideoCapturer* capturer = static_cast<ZelVideoCapturer*>(context);
    ZelVideoCapturerCallback callback;
    void* data;
    {
        // Callback and data are read together, so the pair matches. The count goes up even when no
        // callback is set.
        ZelMutexHold hold(&capturer->callbackLock);
        callback = capturer->frameCallback;
        data = capturer->frameCallbackData;
        capturer->frameCount++;
    }
    // Called without the lock, so the callback can ask for the frame count, which needs it.
    if (callback != NULL)
        callback(capturer, frame, data);
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerRegisterCallback(ZelVideoCapturer* capturer, ZelVideoCapturerEventCallback callback,
                                         void* data)
{
    /* The listeners are the callback lock's alone: Start takes the state lock and then this one
       to set the frame callback, so taking them here the other way round could deadlock. */
    ZelMutexHold hold(&capturer->callbackLock);
    // Not checked for duplicates: a pair registered twice is called twice per event and needs two
    // unregistrations.
    ZelVideoCapturerListener listener = {callback, data};
    ZelVectorPushBack(&capturer->listeners, &listener);
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerUnregisterCallback(ZelVideoCapturer* capturer, ZelVideoCapturerEventCallback callback,
                                           void* data)
{
    ZelMutexHold hold(&capturer->callbackLock);
    // Both function and data must match. Only the first match is removed, and the loop ends there,
    // as erasing changes the vector it walks.
    for (ZelVideoCapturerListener* l = capturer->listeners.begin; l != capturer->listeners.end; ++l)
        if (l->callback == callback && l->data == data)
        {
            ZelVectorErase(&capturer->listeners, l);
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

uint32_t ZelVideoCapturerGetNumFrames(ZelVideoCapturer* capturer)
{
    // The counter belongs to callbackLock, as deliveries raise it under that lock. Start and Stop
    // do not reset it.
    ZelMutexHold hold(&capturer->callbackLock);
    return capturer->frameCount;
}

uint32_t ZelVideoCapturerGetNumDroppedFrames(ZelVideoCapturer* capturer)
{
    return ZelVideoCapturerGetNumDroppedFrames_(capturer);
}

ZelBool ZelVideoCapturerIsPrivacyModeOn(ZelVideoCapturer* capturer)
{
    // Without a platform part the answer is FALSE; the Has, Get and Set functions below follow the
    // same rule.
    return capturer->platform != NULL && ZelVideoCapturerIsPrivacyModeOn_(capturer);
}

/* ---- picture properties, pan, tilt and zoom ---- */

#define ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(P)                                        \
    ZelBool ZelVideoCapturerHas##P(ZelVideoCapturer* capturer)                       \
    {                                                                                \
        return capturer->platform != NULL && ZelVideoCapturerHas##P##_(capturer);    \
    }                                                                                \
    ZelBool ZelVideoCapturerGet##P(ZelVideoCapturer* capturer, double* percent)      \
    {                                                                                \
        return capturer->platform != NULL && ZelVideoCapturerGet##P##_(capturer, percent); \
    }                                                                                \
    ZelBool ZelVideoCapturerSet##P(ZelVideoCapturer* capturer, double percent)       \
    {                                                                                \
        return capturer->platform != NULL && ZelVideoCapturerSet##P##_(capturer, percent); \
    }
// Each line defines three functions; for Hue they are ZelVideoCapturerHasHue,
// ZelVideoCapturerGetHue and ZelVideoCapturerSetHue, each passing to its namesake with a trailing
// underscore. The percentage is handed on without a range check here.
ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(Hue)
ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(Saturation)
ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(Contrast)
ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(Sharpness)
ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(Brightness)
ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_(Gamma)
#undef ZEL_VIDEOCAPTURER_PROPERTY_DEFINE_

static bool InDegrees_(double value)
{
    // Both ends are allowed, and NaN is refused, since it fails both comparisons.
    return value >= -180.0 && value <= 180.0;
}

ZelBool ZelVideoCapturerHasPan(ZelVideoCapturer* capturer)
{
    return capturer->platform != NULL && ZelVideoCapturerHasPan_(capturer);
}

ZelBool ZelVideoCapturerGetPan(ZelVideoCapturer* capturer, double* degrees)
{
    return capturer->platform != NULL && ZelVideoCapturerGetPan_(capturer, degrees);
}

ZelBool ZelVideoCapturerSetPan(ZelVideoCapturer* capturer, double degrees)
{
    if (capturer->platform == NULL || !InDegrees_(degrees))
        return ZEL_FALSE;
    // A device without a separate pan control is moved by reading the tilt and sending it back
    // with the new pan: pan 30 at tilt 5 becomes the pair 30, 5. If the tilt cannot be read,
    // nothing moves.
    if (ZelVideoCapturerHasPan_(capturer))
        return ZelVideoCapturerSetPan_(capturer, degrees);
    double tilt;
    return ZelVideoCapturerGetTilt_(capturer, &tilt) && ZelVideoCapturerSetPanTilt_(capturer, degrees, tilt);
}

ZelBool ZelVideoCapturerHasTilt(ZelVideoCapturer* capturer)
{
    return capturer->platform != NULL && ZelVideoCapturerHasTilt_(capturer);
}

ZelBool ZelVideoCapturerGetTilt(ZelVideoCapturer* capturer, double* degrees)
{
    return capturer->platform != NULL && ZelVideoCapturerGetTilt_(capturer, degrees);
}

ZelBool ZelVideoCapturerSetTilt(ZelVideoCapturer* capturer, double degrees)
{
    if (capturer->platform == NULL || !InDegrees_(degrees))
        return ZEL_FALSE;
    // Mirror of the pan case: without a separate tilt control, the current pan is read and sent
    // along unchanged.
    if (ZelVideoCapturerHasTilt_(capturer))
        return ZelVideoCapturerSetTilt_(capturer, degrees);
    double pan;
    return ZelVideoCapturerGetPan_(capturer, &pan) && ZelVideoCapturerSetPanTilt_(capturer, pan, degrees);
}

ZelBool ZelVideoCapturerHasPanTilt(ZelVideoCapturer* capturer)
{
    // Two separate controls count as a pair, which matches the fallback in
    // ZelVideoCapturerSetPanTilt.
    return capturer->platform != NULL && (ZelVideoCapturerHasPanTilt_(capturer) ||
                                          (ZelVideoCapturerHasPan_(capturer) && ZelVideoCapturerHasTilt_(capturer)));
}

ZelBool ZelVideoCapturerGetPanTilt(ZelVideoCapturer* capturer, double* pan, double* tilt)
{
    // Ends at the first failure, so pan may have been filled in although the result is FALSE.
    return capturer->platform != NULL && ZelVideoCapturerGetPan_(capturer, pan) &&
           ZelVideoCapturerGetTilt_(capturer, tilt);
}

ZelBool ZelVideoCapturerSetPanTilt(ZelVideoCapturer* capturer, double pan, double tilt)
{
    // Both angles are checked before either axis moves.
    if (capturer->platform == NULL || !InDegrees_(pan) || !InDegrees_(tilt))
        return ZEL_FALSE;
    if (ZelVideoCapturerHasPanTilt_(capturer))
        return ZelVideoCapturerSetPanTilt_(capturer, pan, tilt);
    // Pan goes first, and tilt only if that worked; a pan already done is not taken back if tilt
    // fails.
    return ZelVideoCapturerSetPan_(capturer, pan) && ZelVideoCapturerSetTilt_(capturer, tilt);
}

ZelBool ZelVideoCapturerHasPanRelative(ZelVideoCapturer* capturer)
{
    return capturer->platform != NULL && ZelVideoCapturerHasPanRelative_(capturer);
}

ZelBool ZelVideoCapturerHasTiltRelative(ZelVideoCapturer* capturer)
{
    return capturer->platform != NULL && ZelVideoCapturerHasTiltRelative_(capturer);
}

ZelBool ZelVideoCapturerHasPanTiltRelative(ZelVideoCapturer* capturer)
{
    // As for absolute moves, the pair can be one combined control or two single ones.
    return capturer->platform != NULL &&
           (ZelVideoCapturerHasPanTiltRelative_(capturer) ||
            (ZelVideoCapturerHasPanRelative_(capturer) && ZelVideoCapturerHasTiltRelative_(capturer)));
}

ZelBool ZelVideoCapturerGetPanRelativeRange(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    return capturer->platform != NULL && ZelVideoCapturerGetPanRelativeRange_(capturer, minimum, maximum);
}

ZelBool ZelVideoCapturerGetTiltRelativeRange(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    return capturer->platform != NULL && ZelVideoCapturerGetTiltRelativeRange_(capturer, minimum, maximum);
}

ZelBool ZelVideoCapturerGetZoomRelativeRange(ZelVideoCapturer* capturer, double* minimum, double* maximum)
{
    return capturer->platform != NULL && ZelVideoCapturerGetZoomRelativeRange_(capturer, minimum, maximum);
}

ZelBool ZelVideoCapturerSetPanRelative(ZelVideoCapturer* capturer, double speed)
{
    // The speed is not compared with the reported range here. A speed of 0 is what the nudge code
    // sends to end a movement.
    return capturer->platform != NULL && ZelVideoCapturerSetPanRelative_(capturer, speed);
}

ZelBool ZelVideoCapturerSetTiltRelative(ZelVideoCapturer* capturer, double speed)
{
    return capturer->platform != NULL && ZelVideoCapturerSetTiltRelative_(capturer, speed);
}

ZelBool ZelVideoCapturerSetPanTiltRelative(ZelVideoCapturer* capturer, double panSpeed, double tiltSpeed)
{
    if (capturer->platform == NULL)
        return ZEL_FALSE;
    if (ZelVideoCapturerHasPanTiltRelative_(capturer))
        return ZelVideoCapturerSetPanTiltRelative_(capturer, panSpeed, tiltSpeed);
    // The tilt speed is sent only if the pan speed was accepted.
    return ZelVideoCapturerSetPanRelative_(capturer, panSpeed) && ZelVideoCapturerSetTiltRelative_(capturer, tiltSpeed);
}

ZelBool ZelVideoCapturerHasZoom(ZelVideoCapturer* capturer)
{
    return capturer->platform != NULL && ZelVideoCapturerHasZoom_(capturer);
}

ZelBool ZelVideoCapturerGetZoom(ZelVideoCapturer* capturer, double* zoom)
{
    return capturer->platform != NULL && ZelVideoCapturerGetZoom_(capturer, zoom);
}

ZelBool ZelVideoCapturerSetZoom(ZelVideoCapturer* capturer, double zoom)
{
    // Zoom runs from 0 to 1, ends included. The negated form refuses NaN as well, which a pair of
    // "outside" tests would let through.
    if (capturer->platform == NULL || !(zoom >= 0.0 && zoom <= 1.0))
        return ZEL_FALSE;
    return ZelVideoCapturerSetZoom_(capturer, zoom);
}

ZelBool ZelVideoCapturerHasZoomRelative(ZelVideoCapturer* capturer)
{
    return capturer->platform != NULL && ZelVideoCapturerHasZoomRelative_(capturer);
}

ZelBool ZelVideoCapturerSetZoomRelative(ZelVideoCapturer* capturer, double speed)
{
    return capturer->platform != NULL && ZelVideoCapturerSetZoomRelative_(capturer, speed);
}

void ZelVideoCapturerSetNudgeTimes(ZelVideoCapturer* capturer, int64_t pan, int64_t tilt, int64_t zoom)
{
    // Times per step for relative controls, stored as given without a range check.
    capturer->panNudgeTime = pan;
    capturer->tiltNudgeTime = tilt;
    capturer->zoomNudgeTime = zoom;
}

ZelBool ZelVideoCapturerSetNudgeSteps(ZelVideoCapturer* capturer, double pan, double tilt, double zoom)
{
    // All three are checked before any is stored, so a refused call changes nothing. Pan and tilt
    // must be above 0, while zoom may be 0.
    if (!(pan > 0.0 && pan <= 180.0) || !(tilt > 0.0 && tilt <= 180.0) || !(zoom >= 0.0 && zoom <= 1.0))
        return ZEL_FALSE;
    capturer->panNudgeStep = pan;
    capturer->tiltNudgeStep = tilt;
    capturer->zoomNudgeStep = zoom;
    return ZEL_TRUE;
}

static double Sign_(int8_t direction)
{
    // 0 would count as negative here, so callers test for it first.
    return direction > 0 ? 1.0 : -1.0;
}

static int64_t Steps_(int8_t direction)
{
    // Widened before the negation, so -128 gives 128, which int8_t cannot hold.
    return direction < 0 ? -(int64_t)direction : (int64_t)direction;
}

/* Relative pan alone: the combined control with tilt held, or pan then a tilt stop. */
static void DrivePan_(ZelVideoCapturer* capturer, double speed)
{
    // Called with speed 0, this is also the stop command for both axes.
    if (ZelVideoCapturerHasPanTiltRelative_(capturer))
        ZelVideoCapturerSetPanTiltRelative_(capturer, speed, 0.0);
    else if (ZelVideoCapturerSetPanRelative_(capturer, speed))
        ZelVideoCapturerSetTiltRelative_(capturer, 0.0);
}

static void NudgePanTilt_(ZelVideoCapturer* capturer, int8_t pan, int8_t tilt)
{
    // Absolute positioning is preferred, since it needs no timing; relative movement for a set
    // time is the fallback.
    if (ZelVideoCapturerHasPanTilt(capturer))
    {
        double currentPan, currentTilt;
        /* A position that cannot be read is not guessed: moving from a wrong origin would jump. */
        if (!ZelVideoCapturerGetPan_(capturer, &currentPan) || !ZelVideoCapturerGetTilt_(capturer, &currentTilt))
            return;
        // Pan 2 with a step of 10 moves from 30 to 50. A target outside -180 to 180 is refused by
        // the setter, not cut to the limit, so at 175 one step of 10 does nothing.
        ZelVideoCapturerSetPanTilt(capturer, currentPan + pan * capturer->panNudgeStep,
                                   currentTilt + tilt * capturer->tiltNudgeStep);
        return;
    }
    if (!ZelVideoCapturerHasPanTiltRelative(capturer))
        return;
    // The size of the nudge sets the duration, not the speed. The test for 0 is needed because
    // Sign_ would turn it into -1.
    const double panSpeed = pan != 0 ? Sign_(pan) * capturer->panSpeed : 0.0;
    const double tiltSpeed = tilt != 0 ? Sign_(tilt) * capturer->tiltSpeed : 0.0;
    if (tilt == 0)
    {
        // Runs the pan for as long as the steps ask and blocks the caller meanwhile: 2 steps at
        // the default 10000000 sleep 20000000.
        DrivePan_(capturer, panSpeed);
        ZelThreadSleep(Steps_(pan) * capturer->panNudgeTime);
    }
    else if (pan == 0)
    {
        ZelVideoCapturerSetPanTiltRelative(capturer, 0.0, tiltSpeed);
        ZelThreadSleep(Steps_(tilt) * capturer->tiltNudgeTime);
    }
    else
    {
        ZelVideoCapturerSetPanTiltRelative(capturer, panSpeed, tiltSpeed);
        // Both axes share one run, so the time is the mean of the two: pan 2 and tilt 1 with the
        // default times give (40000000 + 20000000) / 2 = 30000000.
        ZelThreadSleep((Steps_(tilt) * capturer->tiltNudgeTime + Steps_(pan) * capturer->panNudgeTime) / 2);
    }
    // The movement was begun by setting a speed, so it takes a speed of 0 to end it.
    DrivePan_(capturer, 0.0);
}

void ZelVideoCapturerNudge(ZelVideoCapturer* capturer, int8_t pan, int8_t tilt, int8_t zoom)
{
    if (capturer->platform == NULL)
        return;
    // Pan and tilt are finished, sleep included, before the zoom begins.
    if (pan != 0 || tilt != 0)
        NudgePanTilt_(capturer, pan, tilt);
    if (zoom == 0)
        return;
    if (ZelVideoCapturerHasZoom_(capturer))
    {
        double current;
        if (!ZelVideoCapturerGetZoom_(capturer, &current))
            return;
        const double target = current + zoom * capturer->zoomNudgeStep;
        // A target past either end is ignored, not clamped: 0.98 plus 0.05 is 1.03, so the zoom
        // stays at 0.98.
        if (target >= 0.0 && target <= 1.0)
            ZelVideoCapturerSetZoom_(capturer, target);
    }
    else if (ZelVideoCapturerHasZoomRelative_(capturer))
    {
        // Same scheme as for pan and tilt: the stored speed with a sign, a sleep as long as the
        // steps ask, then 0. The caller is blocked throughout.
        ZelVideoCapturerSetZoomRelative_(capturer, Sign_(zoom) * capturer->zoomSpeed);
        ZelThreadSleep(Steps_(zoom) * capturer->zoomNudgeTime);
        ZelVideoCapturerSetZoomRelative_(capturer, 0.0);
    }
}

void ZelVideoCapturerControlPTZ(ZelVideoCapturer* capturer, int8_t pan, int8_t tilt, int8_t zoom)
{
    // Another name for ZelVideoCapturerNudge, with the same arguments.
    ZelVideoCapturerNudge(capturer, pan, tilt, zoom);
}
