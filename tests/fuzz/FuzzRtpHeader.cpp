/* RTP header parsing over arbitrary bytes: whatever parses writes back the header bytes it was parsed
   from, and the payload view lies inside the packet. */
#include "Zel/Rtp/ZelRtpHeader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Copies the input into a packet of its exact size and parses a header from it, with the payload
// as a view into that packet. The header is then measured, written to a separate allocation,
// compared with the start of the input and copied. Input that does not parse is no failure.
static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_rtp_header: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit lies above 65535, so lengths that do not fit in 16 bits are tried too.
    if (size > 70000)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelDataBuffer packet, payload;
    if (!ZelDataBufferConstruct(&packet, (uint32_t)size, allocator))
        return 0;
    if (size)
        memcpy(packet.data, data, size);
    packet.size = (uint32_t)size;
    // Needs no storage of its own because the parser points it into the packet; it is released
    // before the packet.
    ZelDataBufferConstruct(&payload, 0, NULL);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    if (ZelRtpHeaderParse(&header, &packet, 1, &payload))
    {
        uint32_t headerSize = ZelRtpHeaderGetSize(&header);
        Check_(headerSize <= size, "the header is larger than the packet");
        Check_(payload.data >= packet.data + headerSize && payload.data + payload.size <= packet.data + size,
               "the payload lies outside the packet");
        uint8_t* written = (uint8_t*)malloc(headerSize);
        Check_(ZelRtpHeaderWrite(&header, written) == written + headerSize, "the writer's size differs");
        // Compares with the fuzzer's input and not with the packet copy, so a parser that altered
        // the packet would be noticed as well.
        Check_(memcmp(written, data, headerSize) == 0, "the written header differs from the parsed one");

        ZelRtpHeader copy;
        Check_(ZelRtpHeaderConstructCopy(&copy, &header) != NULL, "a copy failed");
        Check_(ZelRtpHeaderGetSize(&copy) == headerSize, "a copy has another size");
        ZelRtpHeaderDestruct(&copy);
        free(written);
    }
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&packet);
    return 0;
}
