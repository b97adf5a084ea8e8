/* VP9 payload descriptors from arbitrary bytes: what parses writes in as many bytes as it counted
   (the 15-bit picture ID form aside), and what is written parses and writes again unchanged. */
#include "codecs/payload/ZelVp9Payload.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Fail_(const char* what)
{
    fprintf(stderr, "fuzz_vp9_payload_descriptor: %s\n", what);
    abort();
}

static void Write_(const ZelVp9PayloadDescriptor* d, ZelDataBuffer* out)
{
    ZelDataBufferEnsureExclusiveCapacityDiscard(out, 2048, ZelMallocAllocatorGetDefault());
    out->size = 0;
    out->bitPos = 0;
    if (!ZelVp9PayloadDescriptorWrite(d, out) || out->size != ZelVp9PayloadDescriptorGetWrittenLength(d))
        Fail_("writer length");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelDataBuffer in, first, second;
    ZelDataBufferConstruct(&in, (uint32_t)size, allocator);
    if (size > 0)
        memcpy(in.data, data, size);
    in.size = (uint32_t)size;
    ZelDataBufferConstruct(&first, 0, NULL);
    ZelDataBufferConstruct(&second, 0, NULL);
    ZelVp9PayloadDescriptor d, back;
    if (ZelVp9PayloadDescriptorParseBits(&d, &in) != NULL)
    {
        if (d.descriptorLength > size || in.bitPos > 8 * size)
            Fail_("descriptor longer than its input");
        d.B = 0; /* the frame header byte is not the descriptor's */
        Write_(&d, &first);
        first.bitPos = 0;
        if (ZelVp9PayloadDescriptorParseBits(&back, &first) == NULL)
            Fail_("written descriptor does not parse");
        Write_(&back, &second);
        if (!ZelDataBufferEqual(&first, &second))
            Fail_("descriptor does not write back the same");
    }
    ZelDataBufferDestruct(&second);
    ZelDataBufferDestruct(&first);
    ZelDataBufferDestruct(&in);
    return 0;
}
