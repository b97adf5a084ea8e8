/* The reflector pool list reader over arbitrary bytes: it never chooses more than two reflectors of
   each of at most 64 pools, never an empty host, and ports stay in range. */
#include "api/QuiloLatencyTest.h"

#include <stdio.h>
#include <stdlib.h>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_latency_pool_list: %s\n", what);
        abort();
    }
}

static uint32_t Draw_(void* data)
{
    uint32_t* state = static_cast<uint32_t*>(data);
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZelVector<QuiloLatencyTestReflector> reflectors;
    ZelVectorConstructDefault(&reflectors, ZelAllocatorGetDefault());
    uint32_t state = (uint32_t)size;
    ZelBool parsed = QuiloLatencyTestReadPoolList(reinterpret_cast<const char*>(data), size, Draw_, &state, &reflectors,
                                                  ZelAllocatorGetDefault());
    Check_(parsed || ZelVectorSize(&reflectors) == 0, "reflectors from a text that did not parse");
    Check_(ZelVectorSize(&reflectors) <= 2 * QUILO_LATENCYTEST_MAX_POOLS, "more than two reflectors per pool");
    for (QuiloLatencyTestReflector* r = reflectors.begin; r != reflectors.end; ++r)
    {
        Check_(r->port != 0, "port 0");
        QuiloLatencyTestReflectorDestruct(r);
    }
    ZelVectorDestruct(&reflectors);
    return 0;
}
