/*
 * Captures from one camera through V4L2 streaming with memory-mapped buffers. The start opens the
 * node, sets format and rate, maps and queues the buffers and launches a thread, which takes
 * filled buffers from the driver, wraps them as frames and delivers them. A buffer returns to the
 * driver when the last handle of its frame goes, on whatever thread that happens. The stop wakes
 * the thread through an eventfd, joins it and turns the stream off. Because the mappings are
 * reference counted, frames still held at that point stay readable.
 */
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "devices/Platform/ZelVideoDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelVideoCapturerLogCategory, __VA_ARGS__)

// Upper limit for a run. Frames occupy the buffers they wrap, so a receiver that keeps four frames
// leaves the driver with nothing to fill until it lets one go.
static const uint32_t kBufferCount_ = 4;

/* The mapped buffers of one run. Frames wrap them without a copy; each frame holds a reference,
   so the mappings (and the node they belong to) outlive the run until the last frame goes. */
typedef struct MappedBuffers_
{
    // One for the run itself plus one for each frame that is alive.
    std::atomic<int32_t> references;
    ZelMutex lock; /* streaming and the queue calls */
    bool streaming;
    const ZelVideoDeviceTable* table;
    // Stays open as long as the references last, and is closed after the buffers are unmapped.
    int fd;
    // Number of buffers mapped so far, which is also the number the release unmaps.
    uint32_t count;
    void* address[kBufferCount_];
    size_t length[kBufferCount_];
    ZelAllocator* allocator;
} MappedBuffers_;

typedef struct Stream_
{
    MappedBuffers_* buffers;
    ZelThread thread;
    int wake;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    // Row length reported by the driver when the format was set; it can exceed what the width
    // needs.
    uint32_t bytesPerLine;
    // False until the first frame, so a driver whose numbering does not begin at 0 causes no false
    // drop count.
    bool haveSequence;
    uint32_t lastSequence;
} Stream_;

/* The node behind one camera; opened again for each run and each control call. */
typedef struct CapturerImplementation
{
    ZelString id;
    ZelAllocator* allocator;
    ZelVideoCapturer* capturer;
    Stream_* stream; /* NULL while not running */
    // Atomic because the capture thread adds to it while other threads may read it.
    std::atomic<uint32_t> droppedTotal; /* over every run */
} CapturerImplementation;

static CapturerImplementation* Impl_(ZelVideoCapturer* capturer)
{
    return static_cast<CapturerImplementation*>(capturer->platform);
}

ZelBool ZelVideoCapturerInitialize_(void)
{
    return ZEL_TRUE;
}

void ZelVideoCapturerUninitialize_(void)
{
}

static int OpenNode_(const ZelVideoDeviceTable* table, const ZelString* id)
{
    // With O_NONBLOCK, taking a buffer fails with EAGAIN when none is ready. The capture thread
    // therefore sleeps only in poll, where the stop can wake it.
    return table->open(table->context, ZelStringCStr(id), O_RDWR | O_NONBLOCK);
}

ZelVideoCapturer* ZelVideoCapturerConstruct_(ZelVideoCapturer* capturer, void*)
{
    // The node is open only while it is examined. On failure the result is NULL and the
    // capabilities are cleared; platform is set only on success.
    const ZelVideoDeviceTable* table = ZelVideoDeviceTableGet();
    const int fd = OpenNode_(table, &capturer->id);
    if (fd < 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open video capturer %s: %s", ZelStringCStr(&capturer->id), strerror(errno));
        return NULL;
    }
    struct v4l2_capability caps;
    ZelBool ok = ZelVideoDeviceIsCapture(table, fd, &caps);
    if (!ok)
        LOG_(ZEL_LOGLEVEL_ERROR, "%s is not a video capture device", ZelStringCStr(&capturer->id));
    CapturerImplementation* impl = NULL;
    if (ok)
    {
        // The names arrive in fixed-size arrays, so the last byte is forced to zero before they
        // are read as C strings.
        caps.card[sizeof(caps.card) - 1] = 0;
        caps.driver[sizeof(caps.driver) - 1] = 0;
        // An empty answer from the driver leaves the name as it was.
        if (caps.card[0] != 0)
            ZelStringAssignCStr(&capturer->name, (const char*)caps.card);
        if (caps.driver[0] != 0)
            ZelStringAssignCStr(&capturer->manufacturer, (const char*)caps.driver);
        ok = CapturerImplementationCreateCapabilityMap(table, fd, ZelStringCStr(&capturer->name),
                                                       ZelStringCStr(&capturer->id), &capturer->capabilities,
                                                       capturer->allocator);
        if (!ok)
            LOG_(ZEL_LOGLEVEL_ERROR, "Video capturer %s (%s) offers no capture format",
                 ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id));
    }
    if (ok)
    {
        impl = ZelAllocatorNew_<CapturerImplementation>(capturer->allocator);
        // The copy is made only if the allocation succeeded; if the copy fails, the memory is
        // given back here, as the shared failure exit below frees no impl.
        ok = impl != NULL && ZelStringConstructCopy(&impl->id, &capturer->id) != NULL;
        if (!ok && impl != NULL)
            ZelAllocatorDeallocate(capturer->allocator, impl, sizeof(*impl));
    }
    // Closed before the result is looked at, so success and failure both pass through here.
    table->close(table->context, fd);
    if (!ok)
    {
        ZelVectorClear(&capturer->capabilities);
        return NULL;
    }
    impl->allocator = capturer->allocator;
    impl->capturer = capturer;
    impl->stream = NULL;
    impl->droppedTotal.store(0);
    capturer->platform = impl;
    return capturer;
}

void ZelVideoCapturerDestruct_(ZelVideoCapturer* capturer)
{
    CapturerImplementation* impl = Impl_(capturer);
    if (impl == NULL)
        return;
    // The capture thread works on impl and its stream, so a run has to end before impl is freed.
    if (impl->stream != NULL)
        ZelVideoCapturerStop_(capturer);
    ZelStringDestruct(&impl->id);
    ZelAllocatorDeallocate(impl->allocator, impl, sizeof(*impl));
    capturer->platform = NULL;
}

static void ReleaseBuffers_(MappedBuffers_* buffers)
{
    // fetch_sub returns the value before the subtraction: 1 means that this was the last
    // reference. With two frames still held after a stop, the run's release sees 3 and returns,
    // and the second frame's release sees 1 and tears everything down.
    if (buffers->references.fetch_sub(1) != 1)
        return;
    for (uint32_t i = 0; i < buffers->count; ++i)
        buffers->table->munmap(buffers->table->context, buffers->address[i], buffers->length[i]);
    buffers->table->close(buffers->table->context, buffers->fd);
    ZelMutexDestruct(&buffers->lock);
    // The counterpart of the placement new in the start, since the memory comes from an allocator.
    buffers->references.~atomic();
    ZelAllocatorDeallocate(buffers->allocator, buffers, sizeof(*buffers));
}

static void Queue_(MappedBuffers_* buffers, uint32_t index)
{
    // The lock spans both the test and the ioctl, so the stream cannot be turned off between them.
    // Once the run has ended, a returned buffer is simply not queued.
    ZelMutexHold hold(&buffers->lock);
    if (!buffers->streaming)
        return;
    struct v4l2_buffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    // A failure is only logged: the run goes on with one buffer fewer.
    if (ZelVideoDeviceIoctl(buffers->table, buffers->fd, VIDIOC_QBUF, &buffer) < 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Unable to queue capture buffer %u: %s", index, strerror(errno));
}

/* The frame's last handle is gone: its buffer goes back to the driver while the run lasts. */
static void FrameReleased_(void* data, uint32_t, void* context)
{
    // The frame hands back just its data pointer, so the index is found by comparing addresses.
    // This works because each frame begins at the very start of its mapping.
    MappedBuffers_* buffers = static_cast<MappedBuffers_*>(context);
    for (uint32_t i = 0; i < buffers->count; ++i)
        if (buffers->address[i] == data)
            Queue_(buffers, i);
    // Has to come last: it may free buffers, which the search and the queue call above still use.
    ReleaseBuffers_(buffers);
}

static void ProcessFrame_(CapturerImplementation* impl, Stream_* stream, const struct v4l2_buffer* buffer)
{
    MappedBuffers_* buffers = stream->buffers;
    uint8_t* data = static_cast<uint8_t*>(buffers->address[buffer->index]);
    // A byte count larger than the mapping is treated as an empty picture, so no plane can reach
    // past the mapped memory. Size 0 leads to count 0 and from there to the failure path.
    const size_t size = buffer->bytesused <= buffers->length[buffer->index] ? buffer->bytesused : 0;
    ZelVideoPlane planes[ZEL_VIDEO_MAX_PLANES];
    uint32_t count = size == 0 ? 0
                               : ZelVideoPlaneConstructArrayFromFormat(planes, ZEL_VIDEO_MAX_PLANES, stream->format,
                                                                       data, size, stream->width, stream->height,
                                                                       ZEL_FALSE);
    /* Rows a driver pads out: a one-plane picture keeps its own pitch, when the buffer holds it. */
    if (count == 1 && planes[0].pitch != 0 && stream->bytesPerLine > planes[0].pitch)
    {
        // For example, a 640 x 480 picture with a pitch of 1280 and driver rows of 1344 bytes
        // needs 1344 * 480 = 645120 bytes; with fewer, the frame is given up. The 64-bit product
        // keeps large sizes from wrapping.
        if ((uint64_t)stream->bytesPerLine * stream->height > size)
            count = 0;
        else
        {
            ZelVideoPlaneSetPitch(&planes[0], stream->bytesPerLine);
            planes[0].size = (size_t)stream->bytesPerLine * stream->height;
        }
    }
    // Taken before the frame exists, because the frame's release callback drops it. If no frame
    // comes about, the failure path drops it instead.
    buffers->references.fetch_add(1);
    ZelVideoFrame frame;
    char text[5];
    ZelMediaFormat format = {stream->format};
    if (count == 0 ||
        ZelVideoFrameConstructWithExternalBufferAndPlanes(&frame, stream->format, data, (uint32_t)size, buffers,
                                                          FrameReleased_, stream->width, stream->height, planes, count,
                                                          NULL, impl->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Video capturer %s(%s) failed to construct video frame with external buffer.  Resolution: %zu x %zu, "
             "format: '%s', size: %zu",
             ZelStringCStr(&impl->capturer->name), ZelStringCStr(&impl->id), (size_t)stream->width,
             (size_t)stream->height, ZelMediaFormatGetCStr(&format, text), (size_t)buffer->bytesused);
        // No frame will return this buffer, so it is queued here; otherwise each bad picture would
        // cost the run one buffer.
        Queue_(buffers, buffer->index);
        ReleaseBuffers_(buffers);
        return;
    }
    // Seconds and microseconds become nanoseconds: 12 s and 345678 us give 12345678000. A zero
    // timestamp is replaced by the current monotonic time.
    ZelTime elapsed = (ZelTime)buffer->timestamp.tv_sec * 1000000000 + (ZelTime)buffer->timestamp.tv_usec * 1000;
    if (elapsed == 0)
        elapsed = ZelTimeGetCurrentMonotonicTime();
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, elapsed, ZelTimeGetCurrentWallTime());
    ZelVideoCapturerDeliverFrame_(&frame, impl->capturer);
    // Gives up only the local handle. If the receiver kept none, the buffer is queued again right
    // here; otherwise that waits for the receiver's last handle.
    ZelVideoFrameDestruct(&frame);
}

static uint32_t CaptureThread_(ZelThread*, void* data)
{
    CapturerImplementation* impl = static_cast<CapturerImplementation*>(data);
    // Read once at the beginning, so the start has to set impl->stream before it launches the
    // thread.
    Stream_* stream = impl->stream;
    const ZelVideoDeviceTable* table = stream->buffers->table;
    for (;;)
    {
        struct pollfd fds[2] = {{stream->buffers->fd, POLLIN, 0}, {stream->wake, POLLIN, 0}};
        const int ready = table->poll(table->context, fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake descriptor is looked at before the camera, so a stop is not held up by frames
        // that keep arriving.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0)
            break;
        // The thread ends but frees nothing: impl->stream stays set, and a new start is refused
        // until the stop has cleaned up.
        if ((fds[0].revents & (POLLHUP | POLLNVAL)) != 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Video capturer %s stopped delivering: the device went away",
                 ZelStringCStr(&impl->id));
            break;
        }
        // POLLERR passes this test on purpose: the attempt to take a buffer below tells whether
        // the error is lasting.
        if ((fds[0].revents & (POLLIN | POLLERR)) == 0)
            continue;
        struct v4l2_buffer buffer;
        memset(&buffer, 0, sizeof(buffer));
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (ZelVideoDeviceIoctl(table, stream->buffers->fd, VIDIOC_DQBUF, &buffer) < 0)
        {
            /* A driver reports an error while every buffer is held by a frame: wait for one to
               come back, or for the stop. */
            if (errno == EAGAIN || errno == EINVAL)
            {
                // While POLLERR lasts, the main poll returns at once and the loop would spin.
                // Waiting up to 10 ms on the wake descriptor slows it down and still lets a stop
                // through immediately.
                if ((fds[0].revents & POLLERR) != 0)
                {
                    struct pollfd wake = {stream->wake, POLLIN, 0};
                    if (poll(&wake, 1, 10) > 0)
                        break;
                }
                continue;
            }
            LOG_(ZEL_LOGLEVEL_ERROR, "Video capturer %s: unable to take a frame: %s", ZelStringCStr(&impl->id),
                 strerror(errno));
            break;
        }
        // The index selects an entry in the address and length arrays, so it is checked before
        // use.
        if (buffer.index >= stream->buffers->count)
            continue;
        /* Frames the driver had no buffer for show as gaps in its sequence. */
        if (stream->haveSequence && buffer.sequence > stream->lastSequence + 1)
            impl->droppedTotal.fetch_add(buffer.sequence - stream->lastSequence - 1);
        // After sequence 7, a frame numbered 10 adds 10 - 7 - 1 = 2 drops; a number that repeats
        // or goes back adds none. The number is stored before the frame is built, so a picture
        // that cannot be wrapped does not show up as a gap.
        stream->haveSequence = true;
        stream->lastSequence = buffer.sequence;
        ProcessFrame_(impl, stream, &buffer);
    }
    return 0;
}

static uint32_t DeviceFourcc_(const ZelVideoDeviceTable* table, int fd, uint32_t code)
{
    // Searches the driver's own list backwards from the library code, so the result is a fourcc
    // this camera offers. The first match wins, 0 means none, and the limit of 256 ends the search
    // even if the driver never stops answering.
    uint32_t fourcc;
    for (uint32_t index = 0; index < 256 && ZelVideoDeviceGetFormat(table, fd, index, &fourcc); ++index)
        if (ZelVideoDeviceFormatFromFourcc(fourcc) == code)
            return fourcc;
    return 0;
}

/* Format, rate and buffers of a run; false logs the step that failed. */
static bool Configure_(CapturerImplementation* impl, const ZelVideoCapturerConfiguration* c, Stream_* stream)
{
    MappedBuffers_* buffers = stream->buffers;
    const ZelVideoDeviceTable* table = buffers->table;
    const char* id = ZelStringCStr(&impl->id);
    struct v4l2_format format;
    memset(&format, 0, sizeof(format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = c->width;
    format.fmt.pix.height = c->height;
    format.fmt.pix.pixelformat = DeviceFourcc_(table, buffers->fd, c->format.code);
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // A driver may adjust a format instead of refusing it, so success alone is not enough: a
    // request for 1920 x 1080 answered with 1280 x 720 is a failure here. The pixel format is
    // compared by library code, so a different fourcc with the same meaning passes.
    if (format.fmt.pix.pixelformat == 0 || ZelVideoDeviceIoctl(table, buffers->fd, VIDIOC_S_FMT, &format) < 0 ||
        format.fmt.pix.width != c->width || format.fmt.pix.height != c->height ||
        ZelVideoDeviceFormatFromFourcc(format.fmt.pix.pixelformat) != c->format.code)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Failed to configure capture capturer filter for video capturer %s.  Perhaps the capturer is being "
             "started with an unsupported configuration?",
             id);
        return false;
    }
    stream->format = c->format.code;
    stream->width = c->width;
    stream->height = c->height;
    // Taken from the structure after the ioctl, when it holds the driver's answer.
    stream->bytesPerLine = format.fmt.pix.bytesperline;
    struct v4l2_streamparm parameters;
    memset(&parameters, 0, sizeof(parameters));
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval in nanoseconds becomes a fraction counted in 100 ns units: 33333333 ns gives
    // 333333 / 10000000 s, about 30 frames per second. An interval under 100 ns gives 0 and is not
    // sent.
    parameters.parm.capture.timeperframe.numerator = (uint32_t)(c->frameInterval / 100);
    parameters.parm.capture.timeperframe.denominator = 10000000;
    // The rate is a wish: if it is refused, the run continues at the camera's own pace.
    if (parameters.parm.capture.timeperframe.numerator == 0 ||
        ZelVideoDeviceIoctl(table, buffers->fd, VIDIOC_S_PARM, &parameters) < 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Video capturer %s keeps its own frame rate", id);
    struct v4l2_requestbuffers request;
    memset(&request, 0, sizeof(request));
    request.count = kBufferCount_;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ZelVideoDeviceIoctl(table, buffers->fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to get capture buffers for video capturer %s: %s", id, strerror(errno));
        return false;
    }
    // The driver may grant another number than requested: 2 granted means 2 used, while 6 granted
    // means 4, the size of the arrays.
    const uint32_t count = request.count < kBufferCount_ ? request.count : kBufferCount_;
    for (uint32_t i = 0; i < count; ++i)
    {
        struct v4l2_buffer buffer;
        memset(&buffer, 0, sizeof(buffer));
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (ZelVideoDeviceIoctl(table, buffers->fd, VIDIOC_QUERYBUF, &buffer) < 0 || buffer.length == 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to query capture buffer %u of video capturer %s", i, id);
            return false;
        }
        void* address = table->mmap(table->context, buffer.length, buffers->fd, buffer.m.offset);
        if (address == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to map capture buffer %u of video capturer %s: %s", i, id,
                 strerror(errno));
            return false;
        }
        // Address, length and count are recorded before the buffer is queued, so if queueing
        // fails, the release still unmaps this one.
        buffers->address[i] = address;
        buffers->length[i] = buffer.length;
        buffers->count = i + 1;
        if (ZelVideoDeviceIoctl(table, buffers->fd, VIDIOC_QBUF, &buffer) < 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to queue capture buffer %u of video capturer %s", i, id);
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ZelVideoDeviceIoctl(table, buffers->fd, VIDIOC_STREAMON, &type) < 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Media control could not start video capturer %s: %s", id, strerror(errno));
        return false;
    }
    // Set without the lock because neither the capture thread nor any frame exists yet. From here
    // on, Queue_ hands buffers to the driver.
    buffers->streaming = true;
    return true;
}

static void EndStream_(CapturerImplementation* impl, Stream_* stream)
{
    // Ends a run that is no longer used by a thread, and equally a start that failed halfway:
    // streaming, wake and count tell how far it got.
    MappedBuffers_* buffers = stream->buffers;
    {
        // Waits for a queue call in progress on another thread; later ones find streaming false
        // and leave the driver alone.
        ZelMutexHold hold(&buffers->lock);
        if (buffers->streaming)
        {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ZelVideoDeviceIoctl(buffers->table, buffers->fd, VIDIOC_STREAMOFF, &type);
            buffers->streaming = false;
        }
    }
    if (stream->wake >= 0)
        close(stream->wake);
    // Drops the run's own reference. Mappings and node go now if no frame is held, otherwise with
    // the last frame.
    ReleaseBuffers_(buffers);
    ZelAllocatorDeallocate(impl->allocator, stream, sizeof(*stream));
}

ZelBool ZelVideoCapturerStart_(ZelVideoCapturer* capturer)
{
    CapturerImplementation* impl = Impl_(capturer);
    // One run at a time: a second start returns false and leaves the current run untouched.
    if (impl == NULL || impl->stream != NULL)
        return ZEL_FALSE;
    const ZelVideoDeviceTable* table = ZelVideoDeviceTableGet();
    const int fd = OpenNode_(table, &impl->id);
    if (fd < 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open video capturer %s: %s", ZelStringCStr(&impl->id), strerror(errno));
        return ZEL_FALSE;
    }
    MappedBuffers_* buffers = ZelAllocatorNew_<MappedBuffers_>(impl->allocator);
    Stream_* stream = ZelAllocatorNew_<Stream_>(impl->allocator);
    // The mutex comes last in the condition, so it is constructed only when both allocations
    // succeeded, and this branch never has a mutex to destroy.
    if (buffers == NULL || stream == NULL || ZelMutexConstruct(&buffers->lock) == NULL)
    {
        if (buffers != NULL)
            ZelAllocatorDeallocate(impl->allocator, buffers, sizeof(*buffers));
        if (stream != NULL)
            ZelAllocatorDeallocate(impl->allocator, stream, sizeof(*stream));
        table->close(table->context, fd);
        return ZEL_FALSE;
    }
    // The count begins at 1 for the run. From here the buffers own fd, and EndStream_ does the
    // whole cleanup on failure.
    new (&buffers->references) std::atomic<int32_t>(1);
    buffers->streaming = false;
    buffers->table = table;
    buffers->fd = fd;
    buffers->count = 0;
    buffers->allocator = impl->allocator;
    stream->buffers = buffers;
    stream->haveSequence = false;
    stream->lastSequence = 0;
    stream->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stream->wake < 0 || !Configure_(impl, &capturer->configuration, stream))
    {
        EndStream_(impl, stream);
        return ZEL_FALSE;
    }
    impl->stream = stream;
    if (ZelThreadConstruct(&stream->thread, "Video Capturer", ZelThreadGetMaxPriority(), 0, CaptureThread_, impl) ==
        NULL)
    {
        // Cleared so that a later start is not refused and a stop does not touch the freed stream.
        impl->stream = NULL;
        EndStream_(impl, stream);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&stream->thread))
    {
        // A thread that was constructed but never ran is destructed without a join.
        ZelThreadDestruct(&stream->thread);
        impl->stream = NULL;
        EndStream_(impl, stream);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerStop_(ZelVideoCapturer* capturer)
{
    CapturerImplementation* impl = Impl_(capturer);
    // False means that there was no run to end.
    if (impl == NULL || impl->stream == NULL)
        return ZEL_FALSE;
    Stream_* stream = impl->stream;
    const uint64_t one = 1;
    if (write(stream->wake, &one, sizeof(one)) != (ssize_t)sizeof(one))
        LOG_(ZEL_LOGLEVEL_WARNING, "Unable to wake the capture thread of %s", ZelStringCStr(&impl->id));
    // Waits for a delivery in progress, so the stop must not be called from the capture thread,
    // for instance while it delivers a frame: it would wait for itself.
    ZelThreadJoin(&stream->thread);
    ZelThreadDestruct(&stream->thread);
    // The thread has ended by now, so nothing reads the pointer while it is cleared and the stream
    // freed.
    impl->stream = NULL;
    EndStream_(impl, stream);
    return ZEL_TRUE;
}

uint32_t ZelVideoCapturerGetNumDroppedFrames_(ZelVideoCapturer* capturer)
{
    CapturerImplementation* impl = Impl_(capturer);
    // Counts from construction on; a restart does not set it back to zero.
    return impl != NULL ? impl->droppedTotal.load() : 0;
}
