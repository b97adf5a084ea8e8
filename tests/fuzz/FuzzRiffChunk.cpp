/* RIFF trees from arbitrary files: every chunk starts inside its parent (its end is the header's word),
   lists nest no deeper than the limit, and what is built is released whole. */
#include "Zel/Ice/ZelRiffChunk.h"

#include <stdio.h>
#include <stdlib.h>

namespace
{

void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_riff_chunk: %s\n", what);
        abort();
    }
}

void Walk_(const ZelRiffChunk* chunk, uint64_t start, uint64_t end, uint32_t depth)
{
    Check_(depth <= ZEL_RIFF_MAX_DEPTH, "depth");
    Check_(chunk->dataOffset >= start + 8 && chunk->dataOffset - 8 < end, "chunk starts inside its parent");
    for (ZelRiffChunk* const* c = chunk->children.begin; c != chunk->children.end; ++c)
        Walk_(*c, chunk->dataOffset + 4, chunk->dataOffset + chunk->size, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == NULL)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelFile file;
    Check_(ZelFileConstructFromHandle(&file, reinterpret_cast<ZelPlatformStream*>(stream), "fuzz",
                                      ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY, allocator) != NULL,
           "file");
    ZelRiffChunk root;
    if (ZelRiffChunkConstruct(&root, &file, allocator) != NULL)
    {
        Walk_(&root, 0, UINT64_MAX, 0);
        ZelRiffChunkDestruct(&root);
    }
    ZelFileDestruct(&file);
    return 0;
}
