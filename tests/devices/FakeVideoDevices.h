/*
 * Lets capture code run with no camera hardware by answering its device calls from scripted state.
 * The constructor installs a table of static functions; each camera call gets the object back from
 * the context pointer, takes lock_, and goes from descriptor to path to Camera. The ioctls read
 * what a test put in that Camera and record in it what the caller asked for. Frames follow the
 * usual V4L2 order: format, buffer request, query, map, queue, stream on, then poll and dequeue.
 * They flow only while pending is above zero, which a test can set through With, also its way to
 * read the records.
 */
#ifndef TESTS_DEVICES_FAKEVIDEODEVICES_H
#define TESTS_DEVICES_FAKEVIDEODEVICES_H

#include "devices/Platform/ZelVideoDevice.h"

#include <deque>
#include <errno.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

/* Cameras that answer the device calls from memory. Nodes are files of a temporary directory:
   listing and watching them is the system's, and a node whose path names no camera answers as a
   metadata node does. Mapped buffers are heap blocks freed at unmap, so that a frame used past
   its mapping is caught. */
class FakeVideoDevices
{
public:
    /* Limits, flags and value are handed out as given. A write is logged in Camera::writes and
       leaves value as it was, so a later read still returns the number set here. */
    struct Control
    {
        uint32_t id;
        int32_t minimum, maximum, step, value;
        uint32_t flags;
    };
    /* sizes and intervals run in parallel: intervals[i] belongs to sizes[i]. A stepwise format
       needs at least two sizes and two entries in intervals[0], since the ioctls index both
       without a check. */
    struct Format
    {
        uint32_t fourcc;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        std::vector<std::vector<v4l2_fract>> intervals; /* per size */
        /* A range of sizes from the first to the second, each over the range of intervals from
           the first to the second of intervals[0]. */
        bool stepwise = false;
    };
    /* AddNode stores a copy, so changing the caller's own Camera afterwards has no effect; the
       stored one is reached through With. */
    struct Camera
    {
        std::string card = "Fake Camera";
        std::string driver = "fakecam";
        std::vector<Format> formats;
        std::vector<Control> controls;
        /* What the last start asked for and what happened since. */
        v4l2_pix_format format = {};
        v4l2_fract timePerFrame = {};
        std::vector<std::pair<uint32_t, int32_t>> writes; /* every control written, in order */
        uint32_t sequence = 0;
        uint32_t jumpAt = 0;     /* after this many frames (0: never) the sequence skips two */
        /* Counts over the camera's whole life. Stopping resets neither this nor sequence, so
           numbering goes on across a restart and the jump happens at most once. */
        uint32_t delivered = 0;
        uint32_t pending = 0;    /* frames to deliver */
        bool streaming = false;
        uint32_t shortBy = 0;    /* bytes missing from each delivered frame */
        std::deque<uint32_t> queued;
        std::map<uint32_t, void*> mapped; /* buffer index -> block */
    };

    FakeVideoDevices()
    {
        /* mkdtemp writes the chosen name over the X characters, so this has to be a writable
           array. */
        char pattern[] = "/tmp/zelfakevideo-XXXXXX";
        dir_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        const ZelVideoDeviceTable* system = ZelVideoDeviceTableGetSystem();
        /* The table keeps pointers to this object and to the characters of dir_, so dir_ must not
           change once this is set. Listing and watching are taken from the system's table and work
           on the temporary directory. */
        table_ = {this,    dir_.c_str(), system->listNodes, Open_, Close_, Ioctl_, Mmap_, Munmap_,
                  Poll_,   system->watch};
        ZelVideoDeviceTableInstall(&table_);
    }
    ~FakeVideoDevices()
    {
        ZelVideoDeviceTableInstall(nullptr);
        std::string command = "rm -rf " + dir_;
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }

    /* A node file and, unless camera is null, the camera behind it. */
    std::string AddNode(const std::string& name, const Camera* camera)
    {
        /* This exact string is the key to the camera. A node opened under another spelling of the
           same path would answer as a metadata node. */
        const std::string path = dir_ + "/" + name;
        {
            /* The camera is registered before its file appears. In the other order, a watcher
               could open the new node at once and take it for a metadata node. */
            std::lock_guard<std::mutex> hold(lock_);
            if (camera != nullptr)
                cameras_[path] = *camera;
        }
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return path;
    }
    /* Only the file goes. The camera's entry stays, so descriptors already open still reach it and
       a test can still read its records. */
    void RemoveNode(const std::string& name) { unlink((dir_ + "/" + name).c_str()); }
    /* Runs f on the camera under the fake's lock. */
    template <typename F>
    void With(const std::string& path, F f)
    {
        /* f must not call back into this object or make device calls on it, because lock_ is not
           recursive. A path without a camera gets a default one here, through operator[]. */
        std::lock_guard<std::mutex> hold(lock_);
        f(cameras_[path]);
    }
    /* Counts the blocks mapped over all cameras; it falls to zero once every buffer has been
       unmapped. */
    size_t Mapped()
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (auto& c : cameras_)
            n += c.second.mapped.size();
        return n;
    }
    /* True for an address anywhere inside a mapped block, not just at its start; the end itself is
       outside. This tells a pointer into a device buffer from a pointer to a copy. */
    bool IsMapped(const void* p)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& c : cameras_)
            for (auto& m : c.second.mapped)
                if (p >= m.second && p < static_cast<const uint8_t*>(m.second) + kBufferBytes_)
                    return true;
        return false;
    }

    /* Both formats offer 640x480 at 30 and 15 frames per second and 1280x720 at 10. The camera has
       no controls and no frames pending. */
    static Camera YuyvAndMjpg()
    {
        Camera camera;
        const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480}, {1280, 720}};
        const std::vector<std::vector<v4l2_fract>> intervals = {{{1, 30}, {1, 15}}, {{1, 10}}};
        camera.formats = {{V4L2_PIX_FMT_YUYV, sizes, intervals}, {V4L2_PIX_FMT_MJPEG, sizes, intervals}};
        return camera;
    }

private:
    /* Room for one 1280x720 YUYV frame, 1843200 bytes. Every buffer has this length whatever the
       format, so a negotiated sizeimage must not exceed it. */
    static const size_t kBufferBytes_ = 1280 * 720 * 2;

    /* Call with lock_ held, and use the result only while it is held. Null means an unknown
       descriptor or a node without a camera. Descriptors open on the same path share one Camera
       and so its streaming state. */
    Camera* CameraOf_(int fd)
    {
        auto node = nodes_.find(fd);
        if (node == nodes_.end())
            return nullptr;
        auto camera = cameras_.find(node->second);
        return camera == cameras_.end() ? nullptr : &camera->second;
    }
    static FakeVideoDevices* Self_(void* context) { return static_cast<FakeVideoDevices*>(context); }
    static int Fail_(int error)
    {
        errno = error;
        return -1;
    }
    /* The caller's flags are ignored: the node is a plain file, and read-only access is enough to
       get a real descriptor that identifies it. */
    static int Open_(void* context, const char* path, int)
    {
        FakeVideoDevices* self = Self_(context);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->nodes_[fd] = path;
        }
        return fd;
    }
    static int Close_(void* context, int fd)
    {
        FakeVideoDevices* self = Self_(context);
        {
            /* The entry goes before the descriptor is closed. Afterwards the system may give the
               same number to an Open_ on another thread, and a late erase would remove that new
               entry. */
            std::lock_guard<std::mutex> hold(self->lock_);
            self->nodes_.erase(fd);
        }
        return ::close(fd);
    }
    static void* Mmap_(void* context, size_t length, int fd, int64_t offset)
    {
        FakeVideoDevices* self = Self_(context);
        std::lock_guard<std::mutex> hold(self->lock_);
        Camera* camera = self->CameraOf_(fd);
        if (camera == nullptr || length != kBufferBytes_)
            return nullptr;
        void* block = calloc(1, length);
        /* Reverses the offset given by VIDIOC_QUERYBUF: offset 3686400 divided by 1843200 is
           buffer 2. */
        camera->mapped[(uint32_t)(offset / kBufferBytes_)] = block;
        return block;
    }
    /* No descriptor comes with the address, so all cameras are searched. The address must be the
       start of a block; anything else fails with EINVAL. */
    static int Munmap_(void* context, void* address, size_t)
    {
        FakeVideoDevices* self = Self_(context);
        std::lock_guard<std::mutex> hold(self->lock_);
        for (auto& c : self->cameras_)
            for (auto m = c.second.mapped.begin(); m != c.second.mapped.end(); ++m)
                if (m->second == address)
                {
                    free(address);
                    c.second.mapped.erase(m);
                    return 0;
                }
        return Fail_(EINVAL);
    }
    /* fds[0] must be the device; the other entries are whatever else the caller waits for. The
       lock is released before any real poll, so a test can change the camera meanwhile. */
    static int Poll_(void* context, struct pollfd* fds, nfds_t count, int timeoutMs)
    {
        FakeVideoDevices* self = Self_(context);
        bool camera = false;
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            Camera* c = self->CameraOf_(fds[0].fd);
            camera = c != nullptr;
            /* As drivers do: an error while streaming with no buffer queued. */
            if (c != nullptr && c->streaming && (c->queued.empty() || c->pending > 0))
            {
                fds[0].revents = c->queued.empty() ? POLLERR : POLLIN;
                /* The other descriptors are not polled in this round, so their old results are
                   cleared rather than left for the caller to read. */
                for (nfds_t i = 1; i < count; ++i)
                    fds[i].revents = 0;
                return 1;
            }
        }
        if (!camera)
            return ::poll(fds, count, timeoutMs);
        /* No frame yet: wait on the rest a little, then look again. */
        std::vector<struct pollfd> rest(fds + 1, fds + count);
        /* The wait is 5 ms whatever timeoutMs says, so the caller may get 0 early and must poll
           again. That next call is what notices frames a test has added since. */
        const int ready = ::poll(rest.data(), rest.size(), 5);
        fds[0].revents = 0;
        for (nfds_t i = 1; i < count; ++i)
            fds[i].revents = rest[i - 1].revents;
        return ready;
    }
    static int Ioctl_(void* context, int fd, unsigned long request, void* argument)
    {
        FakeVideoDevices* self = Self_(context);
        std::lock_guard<std::mutex> hold(self->lock_);
        Camera* camera = self->CameraOf_(fd);
        /* Answered before the check for a camera, because a metadata node must describe itself
           too. Every other request on such a node fails with ENOTTY. */
        if (request == VIDIOC_QUERYCAP)
        {
            v4l2_capability* caps = static_cast<v4l2_capability*>(argument);
            memset(caps, 0, sizeof(*caps));
            caps->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                                 V4L2_CAP_STREAMING;
            /* capabilities covers the whole device and is the same for both kinds of node; only
               device_caps tells a capture node from a metadata node. */
            caps->device_caps = camera != nullptr ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                                  : V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
            if (camera != nullptr)
            {
                snprintf(reinterpret_cast<char*>(caps->card), sizeof(caps->card), "%s", camera->card.c_str());
                snprintf(reinterpret_cast<char*>(caps->driver), sizeof(caps->driver), "%s", camera->driver.c_str());
            }
            return 0;
        }
        if (camera == nullptr)
            return Fail_(ENOTTY);
        return self->CameraIoctl_(camera, request, argument);
    }
    const Format* FindFormat_(const Camera* camera, uint32_t fourcc)
    {
        for (const Format& f : camera->formats)
            if (f.fourcc == fourcc)
                return &f;
        return nullptr;
    }
    const Control* FindControl_(const Camera* camera, uint32_t id)
    {
        for (const Control& c : camera->controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    /* Runs with lock_ held by Ioctl_. Enumerations end as V4L2's do, with EINVAL at the first
       index past the last entry. */
    int CameraIoctl_(Camera* camera, unsigned long request, void* argument)
    {
        switch (request)
        {
        case VIDIOC_ENUM_FMT:
        {
            v4l2_fmtdesc* d = static_cast<v4l2_fmtdesc*>(argument);
            if (d->index >= camera->formats.size())
                return Fail_(EINVAL);
            d->pixelformat = camera->formats[d->index].fourcc;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES:
        {
            v4l2_frmsizeenum* s = static_cast<v4l2_frmsizeenum*>(argument);
            const Format* f = FindFormat_(camera, s->pixel_format);
            if (f == nullptr || s->index >= (f->stepwise ? 1 : f->sizes.size()))
                return Fail_(EINVAL);
            if (f->stepwise)
            {
                s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                /* Minimum, maximum and step, for width and then height. Sizes 640x480 and 1280x720
                   give widths 640 to 1280 and heights 480 to 720, both in steps of 8. */
                s->stepwise = {f->sizes[0].first, f->sizes[1].first, 8, f->sizes[0].second, f->sizes[1].second, 8};
                return 0;
            }
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete.width = f->sizes[s->index].first;
            s->discrete.height = f->sizes[s->index].second;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS:
        {
            v4l2_frmivalenum* i = static_cast<v4l2_frmivalenum*>(argument);
            const Format* f = FindFormat_(camera, i->pixel_format);
            if (f == nullptr)
                return Fail_(EINVAL);
            if (f->stepwise)
            {
                if (i->index != 0)
                    return Fail_(EINVAL);
                i->type = V4L2_FRMIVAL_TYPE_STEPWISE;
                /* One range serves every size, so the width and height asked for are not looked
                   at. */
                i->stepwise = {f->intervals[0][0], f->intervals[0][1], {1, 1000}};
                return 0;
            }
            /* Size and index must both match: with YuyvAndMjpg, 1280x720 has an interval at index
               0, and index 1 falls through to EINVAL. */
            for (size_t s = 0; s < f->sizes.size(); ++s)
                if (f->sizes[s].first == i->width && f->sizes[s].second == i->height && i->index < f->intervals[s].size())
                {
                    i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                    i->discrete = f->intervals[s][i->index];
                    return 0;
                }
            return Fail_(EINVAL);
        }
        case VIDIOC_S_FMT:
        {
            v4l2_format* f = static_cast<v4l2_format*>(argument);
            /* YUYV takes two bytes a pixel, so 640x480 gives lines of 1280 bytes and an image of
               614400. Any other format is counted at one byte a pixel, 307200 for that size. The
               size asked for is accepted unchanged. */
            const uint32_t bytesPerPixel = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 1;
            f->fmt.pix.bytesperline = f->fmt.pix.width * bytesPerPixel;
            f->fmt.pix.sizeimage = f->fmt.pix.bytesperline * f->fmt.pix.height;
            camera->format = f->fmt.pix;
            return 0;
        }
        case VIDIOC_S_PARM:
            camera->timePerFrame = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
            return 0;
        case VIDIOC_REQBUFS:
            /* Three buffers are granted whatever number was asked for, so callers have to read
               count back. */
            static_cast<v4l2_requestbuffers*>(argument)->count = 3;
            return 0;
        case VIDIOC_QUERYBUF:
        {
            v4l2_buffer* b = static_cast<v4l2_buffer*>(argument);
            b->length = kBufferBytes_;
            b->m.offset = b->index * kBufferBytes_;
            return 0;
        }
        case VIDIOC_QBUF:
            camera->queued.push_back(static_cast<v4l2_buffer*>(argument)->index);
            return 0;
        case VIDIOC_DQBUF:
        {
            /* With nothing to hand out the call fails at once with EAGAIN, as on a non-blocking
               device. */
            if (!camera->streaming || camera->queued.empty() || camera->pending == 0)
                return Fail_(EAGAIN);
            v4l2_buffer* b = static_cast<v4l2_buffer*>(argument);
            b->index = camera->queued.front();
            camera->queued.pop_front();
            camera->pending--;
            /* With jumpAt 2 the frames carry sequences 0, 1, 4, 5: the third looks to the caller
               like the first after two lost ones. */
            if (camera->jumpAt != 0 && camera->delivered == camera->jumpAt)
                camera->sequence += 2;
            camera->delivered++;
            b->sequence = camera->sequence++;
            /* Both numbers are unsigned, so shortBy must not exceed sizeimage. */
            b->bytesused = camera->format.sizeimage - camera->shortBy;
            /* Each byte holds the low 8 bits of the sequence, so a reader can tell which frame it
               has; frame 257 is filled with 1. The buffer must have been mapped before it is
               dequeued. */
            memset(camera->mapped[b->index], (int)(b->sequence & 0xFF), camera->format.sizeimage);
            return 0;
        }
        case VIDIOC_STREAMON:
            camera->streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            camera->streaming = false;
            /* Stopping takes back all queued buffers, so the caller must queue them again before
               the next start. Frames still pending are kept. */
            camera->queued.clear();
            return 0;
        case VIDIOC_QUERYCTRL:
        {
            v4l2_queryctrl* q = static_cast<v4l2_queryctrl*>(argument);
            const Control* c = FindControl_(camera, q->id);
            if (c == nullptr)
                return Fail_(EINVAL);
            q->minimum = c->minimum;
            q->maximum = c->maximum;
            q->step = c->step;
            q->flags = c->flags;
            return 0;
        }
        case VIDIOC_G_CTRL:
        {
            v4l2_control* v = static_cast<v4l2_control*>(argument);
            const Control* c = FindControl_(camera, v->id);
            if (c == nullptr)
                return Fail_(EINVAL);
            v->value = c->value;
            return 0;
        }
        case VIDIOC_S_CTRL:
        {
            v4l2_control* v = static_cast<v4l2_control*>(argument);
            if (FindControl_(camera, v->id) == nullptr)
                return Fail_(EINVAL);
            camera->writes.push_back({v->id, v->value});
            return 0;
        }
        case VIDIOC_S_EXT_CTRLS:
        {
            v4l2_ext_controls* e = static_cast<v4l2_ext_controls*>(argument);
            /* All ids are checked before anything is recorded, so one unknown control leaves
               writes untouched. */
            for (uint32_t i = 0; i < e->count; ++i)
                if (FindControl_(camera, e->controls[i].id) == nullptr)
                    return Fail_(EINVAL);
            /* By value: the fields are packed, and GCC binds no reference to them. */
            for (uint32_t i = 0; i < e->count; ++i)
            {
                const uint32_t id = e->controls[i].id;
                const int32_t value = e->controls[i].value;
                camera->writes.push_back({id, value});
            }
            return 0;
        }
        default:
            return Fail_(ENOTTY);
        }
    }

    std::string dir_;
    ZelVideoDeviceTable table_;
    std::mutex lock_;
    std::map<std::string, Camera> cameras_;
    std::map<int, std::string> nodes_;
};

}

#endif
