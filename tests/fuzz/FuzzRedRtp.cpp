/* Redundant audio payloads from arbitrary bytes: what decodes encodes back to the same bytes. */
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRedRtp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelMediaConnectionLogInitialize();
    (void)started;
    if (size > 0xFFFF)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelDataBuffer in;
    ZelDataBufferConstruct(&in, (uint32_t)size, allocator);
    if (size > 0)
        memcpy(in.data, data, size);
    in.size = (uint32_t)size;
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, allocator);
    if (ZelRedRtpDecodeFromBuf(&red, &in))
    {
        const ZelDataBuffer* out = ZelRedRtpEncodeToBuf(&red, (uint32_t)ZelVectorSize(&red.blocks));
        /* A primary block may exceed what the encoder accepts; anything else must come back whole. */
        if (out != NULL && !ZelDataBufferEqual(out, &in))
        {
            fprintf(stderr, "fuzz_red_rtp: decoded payload does not encode back\n");
            abort();
        }
    }
    ZelRedRtpDestruct(&red);
    ZelDataBufferDestruct(&in);
    return 0;
}
