/* A camera's capability list built from whatever a device answers: the format, size and interval
   lists come from the input. Whatever they say, the list is sorted, every range is positive and
   ordered, no range repeats a format, and nothing is read or written outside the records. */
#include "Zel/Os/ZelOs.h"
#include "devices/Platform/ZelVideoDevice.h"

#include <errno.h>
#include <string.h>

namespace
{
// Stands in for a camera driver by answering the enumeration ioctls from the input. The capability
// builder calls Ioctl_ through a device table whose context is this cursor, so each answer
// consumes the next bytes and the order of the calls decides what they mean. The finished list is
// then checked for order, positive intervals and repeated formats.
struct Answers_
{
    const uint8_t* data;
    size_t size;
    size_t at;
    bool Take(void* out, size_t n)
    {
        // The cursor never passes size, so the subtraction cannot wrap. A short read takes nothing
        // and leaves the output untouched.
        if (size - at < n)
            return false;
        memcpy(out, data + at, n);
        at += n;
        return true;
    }
};

int Ioctl_(void* context, int, unsigned long request, void* argument)
{
    Answers_* answers = static_cast<Answers_*>(context);
    uint8_t more = 0, type = 0;
    // Each answer starts with a byte that says whether there is one. Zero or the end of the input
    // gives EINVAL, which is how V4L2 marks the end of an enumeration.
    if (!answers->Take(&more, 1) || more == 0)
    {
        errno = EINVAL;
        return -1;
    }
    bool ok = true;
    if (request == VIDIOC_ENUM_FMT)
        ok = answers->Take(&static_cast<v4l2_fmtdesc*>(argument)->pixelformat, 4);
    else if (request == VIDIOC_ENUM_FRAMESIZES)
    {
        v4l2_frmsizeenum* s = static_cast<v4l2_frmsizeenum*>(argument);
        uint16_t v[6] = {0};
        // An even type reads two 16-bit values, an odd one six. On a little-endian machine the
        // bytes 01 00 80 02 E0 01 are an answer with a discrete size of 640 x 480.
        ok = answers->Take(&type, 1) && answers->Take(v, (type & 1) == 0 ? 4 : 12);
        s->type = (type & 1) == 0 ? V4L2_FRMSIZE_TYPE_DISCRETE : V4L2_FRMSIZE_TYPE_STEPWISE;
        if ((type & 1) == 0)
        {
            s->discrete.width = v[0];
            s->discrete.height = v[1];
        }
        else
            s->stepwise = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    else if (request == VIDIOC_ENUM_FRAMEINTERVALS)
    {
        v4l2_frmivalenum* i = static_cast<v4l2_frmivalenum*>(argument);
        uint32_t v[6] = {0};
        // Intervals are fractions of two 32-bit numbers: one for a discrete answer, three
        // (minimum, maximum, step) for a stepwise one. Zero denominators can occur.
        ok = answers->Take(&type, 1) && answers->Take(v, (type & 1) == 0 ? 8 : 24);
        i->type = (type & 1) == 0 ? V4L2_FRMIVAL_TYPE_DISCRETE : V4L2_FRMIVAL_TYPE_STEPWISE;
        if ((type & 1) == 0)
            i->discrete = {v[0], v[1]};
        else
            i->stepwise = {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}};
    }
    else
        ok = false;
    if (!ok)
    {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = ZelOsInitialize();
    (void)started;
    Answers_ answers = {data, size, 0};
    // Works on a copy, so the system table keeps its own ioctl and context.
    ZelVideoDeviceTable table = *ZelVideoDeviceTableGetSystem();
    table.context = &answers;
    table.ioctl = Ioctl_;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelVector<ZelVideoCapturerCapability> list;
    ZelVectorConstructDefault(&list, allocator);
    // The descriptor 3 is only a number here, as Ioctl_ ignores it.
    CapturerImplementationCreateCapabilityMap(&table, 3, "fuzz", "fuzz", &list, allocator);
    for (const ZelVideoCapturerCapability* c = list.begin; c != list.end; ++c)
    {
        // Each entry must be strictly less than the next, which also rules out equal neighbours.
        if (c != list.begin && !ZelVideoCapturerCapabilityLess(c - 1, c))
            __builtin_trap();
        for (const ZelVideoCapturerFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end; ++r)
        {
            if (r->minimumInterval <= 0 || r->minimumInterval > r->maximumInterval)
                __builtin_trap();
            // Ranges may compare equal, but none may sort before its predecessor.
            if (r != c->ranges.begin && ZelVideoCapturerFrameIntervalRangeLess(r, r - 1))
                __builtin_trap();
            for (const ZelMediaFormat* f = r->formats.begin; f != r->formats.end; ++f)
                for (const ZelMediaFormat* g = f + 1; g != r->formats.end; ++g)
                    if (f->code == g->code)
                        __builtin_trap();
        }
    }
    ZelVectorDestruct(&list);
    return 0;
}
