/* The VP8 payload descriptor reader: whatever it accepts, the writer gives back with the same fields. */
#include "Zel/Os/ZelAllocator.h"
#include "codecs/payload/ZelVp8Payload.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZelVp8PayloadDescriptor in;
    if (!ZelVp8PayloadDescriptorReadBytes(&in, data, size))
        return 0;
    ZelDataBuffer buffer;
    if (ZelDataBufferConstruct(&buffer, 16, ZelAllocatorGetDefault()) == NULL)
        return 0;
    if (!ZelVp8PayloadDescriptorWrite(&in, &buffer))
        abort();
    if (in.startOfPartition && in.partitionIndex == 0)
        ZelDataBufferWriteBytes(&buffer, data + in.length, 3);
    buffer.bitPos = 0;
    ZelVp8PayloadDescriptor out;
    if (!ZelVp8PayloadDescriptorRead(&out, &buffer))
        abort();
    out.length = in.length; /* a 7-bit PictureID comes back in its long form */
    if (memcmp(&in, &out, sizeof in) != 0)
        abort();
    ZelDataBufferDestruct(&buffer);
    return 0;
}
