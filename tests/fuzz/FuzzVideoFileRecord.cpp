/* Video file records from arbitrary bytes: the header alone, then the file read record by record
   with rewinds; whatever the headers claim, nothing is read or written outside the buffers and
   no payload larger than the file is allocated. */
#include "Zel/Os/ZelOs.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "devices/ZelVideoFileCapturer.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = ZelOsInitialize() && ZelVideoCommonInitialize() && ZelVideoFileCapturerInitialize();
    (void)started;
    ZelVideoFileRecordHeader header;
    ZelVideoFileRecordHeaderParse(&header, reinterpret_cast<const char*>(data), size < 255 ? size : 255);
    int fd = memfd_create("frames", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != (ssize_t)size)
    {
        close(fd);
        return 0;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelVideoFileCapturer capturer;
    if (ZelVideoFileCapturerConstruct(&capturer, allocator) != NULL)
    {
        if (ZelFileOpen(&capturer.file, path, ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY))
        {
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, allocator);
            int64_t interval;
            for (int i = 0; i < 8 && ReadFrame(&capturer, &frame, i, &interval); ++i)
            {
            }
            ZelVideoFrameDestruct(&frame);
            ZelFileClose(&capturer.file);
        }
        ZelVideoFileCapturerDestruct(&capturer);
    }
    close(fd);
    return 0;
}
