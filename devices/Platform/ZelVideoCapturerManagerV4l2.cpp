/*
 * Keeps the manager's cameras in step with the nodes in the device directory. The start opens an
 * inotify watch and an eventfd, then runs a thread that polls both; a change to a matching node
 * sets two deadlines, and the thread asks the manager for an update at each. The stop signals the
 * eventfd, joins the thread and only then closes the descriptors. The enumeration is separate from
 * the watcher: it opens the listed nodes one by one and keeps those that can capture.
 */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "devices/Platform/ZelVideoDevice.h"
#include "devices/ZelVideoCapturerManager.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelVideoCapturerManagerLogCategory, __VA_ARGS__)

/* A node shows up in the enumeration a little after its directory entry, and goes the same way:
   the list is read again 0.5 s and 1.5 s after a change. */
static const ZelTime kFirstUpdate_ = 500000000;
static const ZelTime kSecondUpdate_ = 1500000000;

/* The platform part of the camera manager: the watcher of one detection run. */
typedef struct Detector_
{
    ZelThread thread;
    const ZelVideoDeviceTable* table;
    int watch; /* inotify on the device directory */
    int wake;  /* written by the stop */
} Detector_;

// One static instance serves the process, and the start fills it in place, so a run has to be
// stopped before the next one starts.
static Detector_ gDetector_;

ZelBool ZelVideoCapturerManagerPlatformInitialize_(void)
{
    return ZEL_TRUE;
}

void ZelVideoCapturerManagerPlatformUninitialize_(void)
{
}

ZelVideoCapturerManagerInternal* ZelVideoCapturerManagerConstruct_(ZelVideoCapturerManagerInternal* manager)
{
    return manager;
}

void ZelVideoCapturerManagerDestruct_(ZelVideoCapturerManagerInternal*)
{
}

// When the nodes cannot be listed, ids keeps its old content; after that point it is cleared, and
// a failed push returns false with a partly filled list.
ZelBool ZelVideoCapturerManagerGetDeviceList_(ZelVideoCapturerManagerInternal* manager, ZelVector<ZelString>* ids)
{
    const ZelVideoDeviceTable* table = ZelVideoDeviceTableGet();
    ZelVector<ZelString> nodes;
    ZelVectorConstructDefault(&nodes, manager->allocator);
    if (!table->listNodes(table->context, table->directory, &nodes, manager->allocator))
    {
        ZelVectorDestruct(&nodes);
        return ZEL_FALSE;
    }
    ZelVectorClear(ids);
    ZelBool ok = ZEL_TRUE;
    for (const ZelString* node = nodes.begin; node != nodes.end && ok; ++node)
    {
        /* Only nodes that capture pictures are cameras: a camera's metadata node is not. */
        const int fd = table->open(table->context, ZelStringCStr(node), O_RDWR | O_NONBLOCK);
        // A node that cannot be opened, such as one unplugged since the listing, is left out
        // without failing the whole call.
        if (fd < 0)
            continue;
        struct v4l2_capability caps;
        if (ZelVideoDeviceIsCapture(table, fd, &caps))
            ok = ZelVectorPushBack(ids, node);
        table->close(table->context, fd);
    }
    ZelVectorDestruct(&nodes);
    return ok;
}

ZelVideoCapturer* ZelVideoCapturerManagerGetDefaultDevice_(ZelVideoCapturerManagerInternal* manager)
{
    return ZelVectorSize(&manager->devices) != 0 ? manager->devices.begin[0] : NULL;
}

/* True when the events name a camera node. */
static bool NodeChanged_(int watch)
{
    // Reads until the queue is empty, so one burst of events gives one answer. The loop ends only
    // when a read returns nothing or fails, so the descriptor has to be non-blocking: otherwise
    // the thread would hang here, where it does not look at the wake descriptor.
    bool changed = false;
    alignas(struct inotify_event) char events[4096];
    for (;;)
    {
        const ssize_t n = read(watch, events, sizeof(events));
        if (n <= 0)
            return changed;
        for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= n;)
        {
            // Matching is by prefix: "video0" and "video12" count, "media0" does not. An event
            // with len 0 carries no name and is passed over.
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(events + at);
            if (event->len != 0 && strncmp(event->name, "video", 5) == 0)
                changed = true;
            // Events vary in size: a 16-byte header is followed by len bytes of padded name, so
            // len 16 moves on by 32.
            at += (ssize_t)sizeof(struct inotify_event) + event->len;
        }
    }
}

static uint32_t ZelVideoCapturerManagerDetectorThread_(ZelThread*, void* data)
{
    ZelVideoCapturerManagerInternal* manager = static_cast<ZelVideoCapturerManagerInternal*>(data);
    Detector_* detector = &gDetector_;
    const ZelVideoDeviceTable* table = detector->table;
    // Picks up cameras that were plugged in before the watch began, for which no event will come.
    ZelVideoCapturerManagerInternalUpdateDevices(manager);
    // Zero means that no update is pending.
    ZelTime firstDue = 0;
    ZelTime secondDue = 0;
    for (;;)
    {
        int timeout = -1;
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        const ZelTime due = firstDue != 0 ? firstDue : secondDue;
        // Rounds up to whole milliseconds: 400000 ns left gives 1 ms, where plain division would
        // give 0 and spin until the deadline. With nothing pending the timeout stays -1 and poll
        // waits for an event.
        if (due != 0)
            timeout = due <= now ? 0 : (int)((due - now + 999999) / 1000000);
        struct pollfd fds[2] = {{detector->watch, POLLIN, 0}, {detector->wake, POLLIN, 0}};
        const int ready = table->poll(table->context, fds, 2, timeout);
        // An interrupted poll is no error: it falls through to the deadline checks and the loop
        // polls again.
        if (ready < 0 && errno != EINTR)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Camera detection ended: %s", strerror(errno));
            break;
        }
        // Tested before the directory events, so a stop drops updates that are still pending.
        if (ready > 0 && (fds[1].revents & POLLIN) != 0)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0 && NodeChanged_(detector->watch))
        {
            // Each new change moves both deadlines: changes at 10.0 s and 10.3 s lead to updates
            // at 10.8 s and 11.8 s, not to four updates.
            const ZelTime changed = ZelTimeGetCurrentMonotonicTime();
            firstDue = changed + kFirstUpdate_;
            secondDue = changed + kSecondUpdate_;
        }
        // Read again because poll may have slept. If both deadlines have passed, this pass does
        // the first update and the next pass, with timeout 0, the second.
        const ZelTime after = ZelTimeGetCurrentMonotonicTime();
        if (firstDue != 0 && after >= firstDue)
        {
            firstDue = 0;
            ZelVideoCapturerManagerInternalUpdateDevices(manager);
        }
        else if (firstDue == 0 && secondDue != 0 && after >= secondDue)
        {
            secondDue = 0;
            ZelVideoCapturerManagerInternalUpdateDevices(manager);
        }
    }
    // Runs on this thread after a stop as well as after a poll error; the stop's join returns only
    // once it is done.
    ZelVideoCapturerManagerInternalRemoveAllDevices(manager);
    return 0;
}

static void CloseDescriptors_(Detector_* detector)
{
    // Negative descriptors are skipped and closed ones become -1, so this also serves a start that
    // got only one of the two.
    if (detector->watch >= 0)
        detector->table->close(detector->table->context, detector->watch);
    if (detector->wake >= 0)
        close(detector->wake);
    detector->watch = -1;
    detector->wake = -1;
}

/* Everything the watcher needs is made here, so that a failure is the start's failure and the
   stop never waits for a watcher that did not come up. */
ZelBool ZelVideoCapturerManagerStartDeviceDetector_(ZelVideoCapturerManagerInternal* manager)
{
    Detector_* detector = &gDetector_;
    detector->table = ZelVideoDeviceTableGet();
    detector->watch = detector->table->watch(detector->table->context, detector->table->directory);
    detector->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (detector->watch < 0 || detector->wake < 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Failed to watch %s for cameras: %s", detector->table->directory, strerror(errno));
        CloseDescriptors_(detector);
        return ZEL_FALSE;
    }
    if (ZelThreadConstruct(&detector->thread, "ZelVideoCapturerManager", ZelThreadGetNormalPriority(), 0,
                           ZelVideoCapturerManagerDetectorThread_, manager) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Failed to construct thread of internal video capturer manager device detector");
        CloseDescriptors_(detector);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&detector->thread))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start the Video Capturer Manager thread");
        ZelThreadDestruct(&detector->thread);
        CloseDescriptors_(detector);
        return ZEL_FALSE;
    }
    // Set only when the thread runs; the stop takes it as the sign that there is something to end.
    manager->platform = detector;
    return ZEL_TRUE;
}

void ZelVideoCapturerManagerStopDeviceDetector_(ZelVideoCapturerManagerInternal* manager)
{
    Detector_* detector = static_cast<Detector_*>(manager->platform);
    // Covers a stop without a start, and a second stop.
    if (detector == NULL)
        return;
    // An eventfd takes an 8-byte integer. The thread never reads it back, so the descriptor stays
    // readable until it is closed.
    const uint64_t one = 1;
    if (write(detector->wake, &one, sizeof(one)) != (ssize_t)sizeof(one))
        LOG_(ZEL_LOGLEVEL_WARNING, "Unable to wake the camera detector");
    // The join comes before the close because the thread polls both descriptors until it ends.
    ZelThreadJoin(&detector->thread);
    ZelThreadDestruct(&detector->thread);
    CloseDescriptors_(detector);
    manager->platform = NULL;
}
