/* Retransmission payloads from arbitrary bytes: what parses writes back to the same bytes. */
#include "Zel/Ice/ZelRtxPayload.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Parses a copy of the input, writes the result to a new buffer and compares the two. Refusal is
// accepted only below two bytes, the size of the original sequence number that starts a
// retransmission payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelDataBuffer in;
    ZelDataBufferConstruct(&in, (uint32_t)size, allocator);
    if (size > 0)
        memcpy(in.data, data, size);
    in.size = (uint32_t)size;
    ZelRtxPayload rtx;
    if (ZelRtxPayloadParse(&rtx, &in) != NULL)
    {
        ZelDataBuffer out;
        // Starts without storage or allocator; the writer is given the allocator instead.
        ZelDataBufferConstruct(&out, 0, NULL);
        if (!ZelRtxPayloadWrite(&rtx, &out, allocator) || !ZelDataBufferEqual(&out, &in))
        {
            fprintf(stderr, "fuzz_rtx_payload: parsed payload does not write back\n");
            abort();
        }
        ZelDataBufferDestruct(&out);
    }
    else if (size >= 2)
    {
        fprintf(stderr, "fuzz_rtx_payload: refused %zu bytes\n", size);
        abort();
    }
    // Also runs after a refused parse, so the parser must leave the object fit for destruction
    // even then.
    ZelRtxPayloadDestruct(&rtx);
    ZelDataBufferDestruct(&in);
    return 0;
}
