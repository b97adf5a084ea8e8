/* The two readers of outside pictures: arbitrary bytes as a JPEG data URI (prefix added), and as a BMP
   file. A frame made must describe exactly the bytes it holds. */
#include "Zel/Os/ZelString.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Gives the same bytes to two independent readers, first as the text of a JPEG data URI and then
// as a BMP file on disk. A refusal by either is a normal result. Only the BMP frame has its pitch,
// height and plane size checked against each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = [] {
        char name[] = "/tmp/zel-fuzz-bmp-XXXXXX";
        close(mkstemp(name));
        return std::string(name);
    }();
    ZelAllocator* allocator = ZelAllocatorGetDefault();

    std::string text = "data:image/jpeg;base64," + std::string(reinterpret_cast<const char*>(data), size);
    ZelString uri;
    if (ZelStringConstructCStr(&uri, text.c_str(), allocator) != NULL)
    {
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructFromJpegDataUri(&frame, &uri, allocator) != NULL)
            ZelVideoFrameDestruct(&frame);
        ZelStringDestruct(&uri);
    }

    // Opening with "wb" empties the file, so no bytes of a longer earlier input remain.
    FILE* f = fopen(path.c_str(), "wb");
    if (f == NULL)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromBmpFile(&frame, path.c_str(), allocator) != NULL)
    {
        const uint8_t* pixels = ZelVideoFrameGetPlaneData(&frame, 0);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, 0), height = ZelVideoFrameGetHeight(&frame);
        // The products are 64-bit because 65536 * 65536 would wrap to 0 in 32 bits.
        if (uint64_t(pitch) * height != ZelVideoFrameGetPlaneSize(&frame, 0) ||
            uint64_t(ZelVideoFrameGetWidth(&frame)) * 3 > pitch)
            abort();
        // Reading the last byte through a volatile keeps the access from being optimised away.
        volatile uint8_t sink = pixels[uint64_t(pitch) * height - 1];
        (void)sink;
        ZelVideoFrameDestruct(&frame);
    }
    return 0;
}
