/* Window icon properties from arbitrary 32-bit words: every image found lies whole inside the data,
   within 1024×1024, and images follow each other without overlap. */
#include "devices/Platform/ZelX11.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace
{

void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_window_icon_data: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The server hands format-32 items over as longs; an item's upper half may hold anything.
    std::vector<unsigned long> words(size / 4);
    for (size_t i = 0; i < words.size(); ++i)
    {
        uint32_t word;
        memcpy(&word, data + i * 4, 4);
        words[i] = (i & 1) ? word : (unsigned long)(int64_t)(int32_t)word;
    }
    ZelX11IconSpan spans[4];
    size_t count = ZelX11ParseIconData(words.data(), words.size(), 4, spans);
    Check_(count <= 4, "at most four icons");
    size_t end = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        Check_(spans[i].width >= 1 && spans[i].width <= 1024 && spans[i].height >= 1 && spans[i].height <= 1024,
               "size within limits");
        Check_(spans[i].offset >= end + 2, "after the previous image");
        end = spans[i].offset + (size_t)spans[i].width * spans[i].height;
        Check_(end <= words.size(), "inside the data");
        for (size_t p = spans[i].offset; p < end; ++p)
            sum += words[p];
    }
    return sum == 1 ? 0 : 0;
}
