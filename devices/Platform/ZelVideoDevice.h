#ifndef DEVICES_PLATFORM_ZELVIDEODEVICE_H
#define DEVICES_PLATFORM_ZELVIDEODEVICE_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "devices/ZelVideoCapturer.h"

#include <linux/videodev2.h>
#include <poll.h>

/* Every call the camera layer makes into the kernel goes through this table, so that tests can
   stand in for devices no test machine has. Calls return what the system calls return (-1 and
   errno on failure). */
typedef struct ZelVideoDeviceTable
{
    void* context;
    const char* directory; /* where camera nodes appear */
    /* Paths of the "video*" nodes of the directory. */
    ZelBool (*listNodes)(void* context, const char* directory, ZelVector<ZelString>* paths, ZelAllocator* allocator);
    int (*open)(void* context, const char* path, int flags);
    int (*close)(void* context, int fd);
    int (*ioctl)(void* context, int fd, unsigned long request, void* argument);
    void* (*mmap)(void* context, size_t length, int fd, int64_t offset);
    int (*munmap)(void* context, void* address, size_t length);
    int (*poll)(void* context, struct pollfd* fds, nfds_t count, int timeoutMs);
    /* A descriptor that reads inotify events for the directory's entries. */
    int (*watch)(void* context, const char* directory);
} ZelVideoDeviceTable;

/* NULL puts the system's table back. The table must outlive every camera opened through it. */
void ZelVideoDeviceTableInstall(const ZelVideoDeviceTable* table);
const ZelVideoDeviceTable* ZelVideoDeviceTableGet(void);
const ZelVideoDeviceTable* ZelVideoDeviceTableGetSystem(void);

/* ioctl through the table, again when interrupted. */
int ZelVideoDeviceIoctl(const ZelVideoDeviceTable* table, int fd, unsigned long request, void* argument);
/* The FOURCC of the node's capture format at the index; false past the last. */
ZelBool ZelVideoDeviceGetFormat(const ZelVideoDeviceTable* table, int fd, uint32_t index, uint32_t* fourcc);
/* Whether the node captures video (metadata and output nodes do not); fills the card and driver. */
ZelBool ZelVideoDeviceIsCapture(const ZelVideoDeviceTable* table, int fd, struct v4l2_capability* capability);

/* The capability list of an open node: formats, their sizes and intervals, merged by size.
   A format's code is its FOURCC, but for the packed RGB ones that map onto "24BG" and "BGRA". */
ZelBool CapturerImplementationCreateCapabilityMap(const ZelVideoDeviceTable* table, int fd, const char* name,
                                                  const char* id, ZelVector<ZelVideoCapturerCapability>* capabilities,
                                                  ZelAllocator* allocator);
/* A picture property's mode: 1 automatic, 2 manual, its value kept. Nothing in the engine calls it. */
ZelBool CapturerImplementationSetPropertyMode_(ZelVideoCapturer* capturer, const char* key, uint32_t mode);
/* The absolute zoom's device range; [10, 600] for a camera that has none. */
ZelBool ZelVideoCapturerGetZoomRange_(ZelVideoCapturer* capturer, double* minimum, double* maximum);

/* The format code of a FOURCC, 0 when it has none. */
uint32_t ZelVideoDeviceFormatFromFourcc(uint32_t fourcc);

#endif
