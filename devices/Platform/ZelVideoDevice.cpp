/*
 * Turns what a V4L2 camera node reports into a list of capabilities: frame sizes, each with ranges
 * of frame intervals, each range with the media formats that offer it. Kernel access goes through
 * a table of functions; the default entries wrap the system calls and ignore their context
 * argument. Three nested walks, over formats, sizes and intervals, merge each interval found into
 * a local map, which reaches the caller only once the whole walk has succeeded. A walk ends at the
 * first failing ioctl, which is how a driver marks the end of a list. The installed table is one
 * atomic pointer, while functions that take a table use the one passed in.
 */
#include "devices/Platform/ZelVideoDevice.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

// Takes the whole level constant, such as ZEL_LOGLEVEL_INFO.
#define LOG_(level, ...) ZEL_LOG(level, gZelVideoCapturerLogCategory, __VA_ARGS__)

/* A driver that never ends a list must not hold the camera layer in a loop. */
static const uint32_t kMaxEntries_ = 256;

// Appends to paths, then sorts the whole vector, entries that were there before included. On a
// failure it returns false and leaves the paths gathered so far with the caller.
static ZelBool SystemListNodes_(void*, const char* directory, ZelVector<ZelString>* paths, ZelAllocator* allocator)
{
    DIR* dir = opendir(directory);
    if (dir == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (struct dirent* entry = readdir(dir); entry != NULL && ok; entry = readdir(dir))
    {
        // Only the prefix is tested: video0 and video10 both pass. Whether a node can capture at
        // all is found out later, by ZelVideoDeviceIsCapture on the open node.
        if (strncmp(entry->d_name, "video", 5) != 0)
            continue;
        ZelString path;
        if (ZelStringConstructFormatted(&path, allocator, "%s/%s", directory, entry->d_name) == NULL)
        {
            ok = ZEL_FALSE;
            break;
        }
        ok = ZelVectorPushBack(paths, &path);
        // Runs after a failed push too; the loop condition then ends the walk.
        ZelStringDestruct(&path);
    }
    closedir(dir);
    /* Directory order is arbitrary: a stable order keeps the device list stable. */
    std::sort(paths->begin, paths->end,
              [](const ZelString& a, const ZelString& b) { return ZelStringCompare(&a, &b) < 0; });
    return ok;
}

static int SystemOpen_(void*, const char* path, int flags)
{
    // O_CLOEXEC keeps the camera from staying open in programs that this process starts with exec.
    return open(path, flags | O_CLOEXEC);
}

static int SystemClose_(void*, int fd)
{
    return close(fd);
}

static int SystemIoctl_(void*, int fd, unsigned long request, void* argument)
{
    return ioctl(fd, request, argument);
}

static void* SystemMmap_(void*, size_t length, int fd, int64_t offset)
{
    // Shared, so that what the driver writes into its buffers is seen through this mapping.
    void* address = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
    // mmap reports failure as MAP_FAILED, which is not null. The table's contract for this entry
    // is null on failure.
    return address == MAP_FAILED ? NULL : address;
}

static int SystemMunmap_(void*, void* address, size_t length)
{
    return munmap(address, length);
}

static int SystemPoll_(void*, struct pollfd* fds, nfds_t count, int timeoutMs)
{
    return poll(fds, count, timeoutMs);
}

static int SystemWatch_(void*, const char* directory)
{
    // Non-blocking, so a reader can take events until none are left without getting stuck in read.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    // IN_ATTRIB reports changed permissions as well: a node can appear before the user has the
    // right to open it, and no create event follows when the right is granted.
    if (inotify_add_watch(fd, directory, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) < 0)
    {
        // close may overwrite errno, and the caller needs the error of the failed watch.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Initialised by position, so the entries must stand in the order of the struct's fields.
static const ZelVideoDeviceTable kSystem_ = {NULL,         "/dev",        SystemListNodes_, SystemOpen_,
                                             SystemClose_, SystemIoctl_, SystemMmap_,      SystemMunmap_,
                                             SystemPoll_,  SystemWatch_};
// Atomic so that installing and reading may happen on different threads. Code that already holds
// the earlier pointer goes on using it after a change.
static std::atomic<const ZelVideoDeviceTable*> gTable_{&kSystem_};

void ZelVideoDeviceTableInstall(const ZelVideoDeviceTable* table)
{
    gTable_.store(table != NULL ? table : &kSystem_);
}

const ZelVideoDeviceTable* ZelVideoDeviceTableGet(void)
{
    return gTable_.load();
}

const ZelVideoDeviceTable* ZelVideoDeviceTableGetSystem(void)
{
    return &kSystem_;
}

int ZelVideoDeviceIoctl(const ZelVideoDeviceTable* table, int fd, unsigned long request, void* argument)
{
    int result;
    // A signal arriving during the call makes it fail with EINTR although nothing is wrong with
    // the device. Any other error ends the loop at once, with errno left for the caller.
    do
        result = table->ioctl(table->context, fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

ZelBool ZelVideoDeviceGetFormat(const ZelVideoDeviceTable* table, int fd, uint32_t index, uint32_t* fourcc)
{
    struct v4l2_fmtdesc description;
    // V4L2 wants the reserved fields zero, so the structure is cleared before the inputs are set.
    memset(&description, 0, sizeof(description));
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // An index past the last format fails here; every other error is taken as the end of the list
    // too.
    if (ZelVideoDeviceIoctl(table, fd, VIDIOC_ENUM_FMT, &description) < 0)
        return ZEL_FALSE;
    *fourcc = description.pixelformat;
    return ZEL_TRUE;
}

ZelBool ZelVideoDeviceIsCapture(const ZelVideoDeviceTable* table, int fd, struct v4l2_capability* capability)
{
    memset(capability, 0, sizeof(*capability));
    if (ZelVideoDeviceIoctl(table, fd, VIDIOC_QUERYCAP, capability) < 0)
        return ZEL_FALSE;
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
    // device_caps just this node. The metadata node of a webcam may therefore show the capture bit
    // in the first and lack it in the second.
    const uint32_t caps =
        (capability->capabilities & V4L2_CAP_DEVICE_CAPS) ? capability->device_caps : capability->capabilities;
    // Streaming is required as well, since mapped buffers depend on it; a node that offers only
    // read() is turned down.
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

uint32_t ZelVideoDeviceFormatFromFourcc(uint32_t fourcc)
{
    switch (fourcc)
    {
    case V4L2_PIX_FMT_BGR24:
        return ZEL_MEDIAFORMAT_24BG;
    // These three lay out a pixel as blue, green, red and a fourth byte, so they share one code.
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
        return ZEL_MEDIAFORMAT_BGRA;
    default:
        /* Codes up to 39 stand for numbered formats, not characters. */
        return fourcc > ZEL_MEDIAFORMAT_MAX_NUMBER ? fourcc : 0;
    }
}

/* ns from a fraction of seconds; 0 for a zero term. */
static int64_t Nanoseconds_(const struct v4l2_fract* f)
{
    // Guards the division, and gives callers a single value to test for an unusable fraction.
    if (f->numerator == 0 || f->denominator == 0)
        return 0;
    // 1/30 s gives 1000000000 / 30 = 33333333, the rest cut off. The product is formed in 64 bits
    // and cannot overflow: the largest 32-bit numerator times 1e9 is about 4.3e18.
    return (int64_t)((uint64_t)f->numerator * 1000000000ull / f->denominator);
}

// The result points into the vector and is good only until the vector grows or is sorted.
static ZelVideoCapturerCapability* FindSize_(ZelVector<ZelVideoCapturerCapability>* v, uint32_t width, uint32_t height)
{
    for (ZelVideoCapturerCapability* c = v->begin; c != v->end; ++c)
        if (c->width == width && c->height == height)
            return c;
    return NULL;
}

// Adds one format with one interval range at one size. A new size gets a capability of its own, a
// known size with new interval ends gets another range, and when both are known the format joins
// the existing range. YUYV and MJPEG, both 640 x 480 at 33333333 ns, thus end up as one capability
// with one range and two formats.
static ZelBool Merge_(ZelVector<ZelVideoCapturerCapability>* v, uint32_t width, uint32_t height, int64_t maximum,
                      int64_t minimum, int64_t step, uint32_t code, ZelAllocator* allocator)
{
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, code);
    ZelVector<ZelMediaFormat> formats;
    ZelVectorConstructDefault(&formats, allocator);
    if (!ZelVectorPushBack(&formats, &format))
        return ZEL_FALSE;
    ZelVideoCapturerFrameIntervalRange range;
    if (ZelVideoCapturerFrameIntervalRangeConstruct(&range, maximum, minimum, step, &formats, allocator) == NULL)
    {
        ZelVectorDestruct(&formats);
        return ZEL_FALSE;
    }
    ZelVectorDestruct(&formats);
    ZelBool ok = ZEL_TRUE;
    ZelVideoCapturerCapability* capability = FindSize_(v, width, height);
    if (capability == NULL)
    {
        ZelVideoCapturerCapability added;
        ZelVector<ZelVideoCapturerFrameIntervalRange> ranges;
        ZelVectorConstructDefault(&ranges, allocator);
        ok = ZelVectorPushBack(&ranges, &range) &&
             ZelVideoCapturerCapabilityConstruct(&added, width, height, &ranges, allocator) != NULL;
        ZelVectorDestruct(&ranges);
        if (ok)
        {
            ok = ZelVectorPushBack(v, &added);
            ZelVideoCapturerCapabilityDestruct(&added);
        }
    }
    else
    {
        ZelVideoCapturerFrameIntervalRange* same = NULL;
        // Ranges are matched by their two ends alone; the step plays no part, and the step of the
        // first range stays.
        for (ZelVideoCapturerFrameIntervalRange* r = capability->ranges.begin; r != capability->ranges.end; ++r)
            if (r->maximumInterval == range.maximumInterval && r->minimumInterval == range.minimumInterval)
                same = r;
        if (same == NULL)
            ok = ZelVideoCapturerCapabilityAddRange(capability, &range);
        else
        {
            bool present = false;
            // Several FOURCCs can map to one code, as XBGR32 and ABGR32 do, so the format may be
            // in the range already.
            for (const ZelMediaFormat* f = same->formats.begin; f != same->formats.end; ++f)
                present = present || f->code == code;
            if (!present)
                ok = ZelVectorPushBack(&same->formats, &format);
        }
    }
    ZelVideoCapturerFrameIntervalRangeDestruct(&range);
    return ok;
}

/* The intervals of one size of one format, each as a range. */
static ZelBool AddIntervals_(const ZelVideoDeviceTable* table, int fd, uint32_t fourcc, uint32_t code, uint32_t width,
                             uint32_t height, const char* name, const char* id,
                             ZelVector<ZelVideoCapturerCapability>* v, ZelAllocator* allocator)
{
    for (uint32_t index = 0; index < kMaxEntries_; ++index)
    {
        struct v4l2_frmivalenum interval;
        memset(&interval, 0, sizeof(interval));
        interval.index = index;
        interval.pixel_format = fourcc;
        interval.width = width;
        interval.height = height;
        // The normal end of the list, hence true. A driver that fails at index 0 adds nothing for
        // this size; false is kept for a failed merge.
        if (ZelVideoDeviceIoctl(table, fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0)
            return ZEL_TRUE;
        int64_t minimum, maximum, step = 0;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE)
            minimum = maximum = Nanoseconds_(&interval.discrete);
        else
        {
            // For intervals the minimum is the shortest time, which is the highest frame rate.
            minimum = Nanoseconds_(&interval.stepwise.min);
            maximum = Nanoseconds_(&interval.stepwise.max);
            step = Nanoseconds_(&interval.stepwise.step);
        }
        if (minimum <= 0 || maximum <= 0)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Video capturer %s (%s): interval with a zero term ignored", name, id);
        }
        else
        {
            // Keeps minimum <= maximum for the range: ends of 66666666 and 33333333 become the
            // single interval 33333333.
            if (minimum > maximum)
                minimum = maximum;
            char text[5];
            ZelMediaFormat format = {code};
            // Rates are the inverse of intervals, so the longest interval is printed first as the
            // lowest rate: 33333333 ns shows as 30.00.
            LOG_(ZEL_LOGLEVEL_INFO, "Video Capturer %s (%s): Capability: %u x %u [%.2f - %.2f] - %s", name, id, width,
                 height, 1e9 / (double)maximum, 1e9 / (double)minimum, ZelMediaFormatGetCStr(&format, text));
            if (!Merge_(v, width, height, maximum, minimum, step, code, allocator))
                return ZEL_FALSE;
        }
        // A continuous or stepwise answer covers all intervals in its one entry, so there is no
        // next index to ask for.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            return ZEL_TRUE;
    }
    return ZEL_TRUE;
}

// Walks the sizes of one format. Discrete sizes come one per index until the ioctl fails, while a
// range of sizes is a single entry and ends the walk.
static ZelBool AddSizes_(const ZelVideoDeviceTable* table, int fd, uint32_t fourcc, uint32_t code, const char* name,
                         const char* id, ZelVector<ZelVideoCapturerCapability>* v, ZelAllocator* allocator)
{
    for (uint32_t index = 0; index < kMaxEntries_; ++index)
    {
        struct v4l2_frmsizeenum size;
        memset(&size, 0, sizeof(size));
        size.index = index;
        size.pixel_format = fourcc;
        if (ZelVideoDeviceIoctl(table, fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0)
            return ZEL_TRUE;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
        {
            if (size.discrete.width != 0 && size.discrete.height != 0 &&
                !AddIntervals_(table, fd, fourcc, code, size.discrete.width, size.discrete.height, name, id, v,
                               allocator))
                return ZEL_FALSE;
            continue;
        }
        /* A range of sizes offers its two ends. */
        const uint32_t ends[2][2] = {{size.stepwise.min_width, size.stepwise.min_height},
                                     {size.stepwise.max_width, size.stepwise.max_height}};
        for (int e = 0; e < 2; ++e)
        {
            // Skips an end with a zero side, and the second end when it equals the first. A range
            // from 640 x 480 to 1920 x 1080 yields these two sizes and none between them.
            if (ends[e][0] == 0 || ends[e][1] == 0 || (e == 1 && ends[1][0] == ends[0][0] && ends[1][1] == ends[0][1]))
                continue;
            if (!AddIntervals_(table, fd, fourcc, code, ends[e][0], ends[e][1], name, id, v, allocator))
                return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    return ZEL_TRUE;
}

static bool PreferredFirst_(const ZelMediaFormat& a, const ZelMediaFormat& b)
{
    /* Compared unsigned: a format missing from the list (-1) ranks after all of them. */
    return (uint32_t)ZelMediaFormatGetConvertibleIndex(a.code) < (uint32_t)ZelMediaFormatGetConvertibleIndex(b.code);
}

// Works on a local map, so the caller's list stays as it was when a step of the walk fails.
ZelBool CapturerImplementationCreateCapabilityMap(const ZelVideoDeviceTable* table, int fd, const char* name,
                                                  const char* id, ZelVector<ZelVideoCapturerCapability>* capabilities,
                                                  ZelAllocator* allocator)
{
    ZelVector<ZelVideoCapturerCapability> map;
    ZelVectorConstructDefault(&map, allocator);
    ZelBool ok = ZEL_TRUE;
    for (uint32_t index = 0; index < kMaxEntries_ && ok; ++index)
    {
        uint32_t fourcc;
        if (!ZelVideoDeviceGetFormat(table, fd, index, &fourcc))
            break;
        // A format without a code is left out and the walk goes on with the next index.
        const uint32_t code = ZelVideoDeviceFormatFromFourcc(fourcc);
        if (code != 0)
            ok = AddSizes_(table, fd, fourcc, code, name, id, &map, allocator);
    }
    if (ok)
    {
        ZelVideoCapturerCapabilitiesSort(&map);
        for (ZelVideoCapturerCapability* c = map.begin; c != map.end; ++c)
            for (ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
                std::sort(r->formats.begin, r->formats.end, PreferredFirst_);
        // What the map holds after the swap is destructed below.
        ok = ZelVectorSwap(capabilities, &map);
    }
    ZelVectorDestruct(&map);
    // A node without a single usable capability counts as a failure, even when no step went wrong.
    return ok && ZelVectorSize(capabilities) != 0;
}
