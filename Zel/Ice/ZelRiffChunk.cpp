/*
 * Builds a tree of chunks in one walk through a RIFF file, recursing into "RIFF" and "LIST"
 * chunks. Construct_ reads a header and then either skips the contents or reads sub-chunks until
 * the file position reaches the list's end, so the position is the state that parent and child
 * calls share. Destruction recurses through the same tree, while the two finders look at direct
 * children only.
 */
#include "Zel/Ice/ZelRiffChunk.h"

#include <string.h>

// RIFF numbers are little-endian, so the bytes 24 00 00 00 (hex) give 36 on a host of either byte
// order.
uint32_t ZelRiffReadUint32(const uint8_t* bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

static void FreeChild_(ZelRiffChunk* child, ZelAllocator* allocator)
{
    ZelRiffChunkDestruct(child);
    ZelAllocatorDeallocate(allocator, child, sizeof(ZelRiffChunk));
}

void ZelRiffChunkDestruct(ZelRiffChunk* chunk)
{
    for (ZelRiffChunk** c = chunk->children.begin; c != chunk->children.end; ++c)
        FreeChild_(*c, chunk->children.allocator);
    ZelVectorDestruct(&chunk->children);
}

static ZelBool IsList_(const char* id)
{
    return strcmp(id, "RIFF") == 0 || strcmp(id, "LIST") == 0;
}

static ZelRiffChunk* Construct_(ZelRiffChunk* chunk, ZelFile* file, ZelAllocator* allocator, uint32_t depth)
{
    uint8_t header[8];
    if (ZelFileRead(file, header, sizeof(header)) != sizeof(header))
        return NULL;
    int64_t position = ZelFileGetPosition(file);
    if (position < 0)
        return NULL;
    // Constructed only after the two early returns above, which therefore have nothing to release;
    // the failures below must destroy it.
    ZelVectorConstructEmpty(&chunk->children, allocator);
    memcpy(chunk->id, header, 4);
    chunk->id[4] = 0;
    chunk->listType[0] = 0;
    chunk->size = ZelRiffReadUint32(header + 4);
    chunk->dataOffset = (uint64_t)position;
    uint64_t end = chunk->dataOffset + chunk->size;
    if (!IsList_(chunk->id))
    {
        // Chunks start at even offsets and the pad byte is not counted in the size: data at 20
        // with size 5 ends at 25, and the next header is read at 26.
        ZelFileSetPosition(file, (int64_t)((end + 1) & ~(uint64_t)1));
        return chunk;
    }
    /* Each level costs stack: a file of nested lists must not exhaust it. */
    if (depth >= ZEL_RIFF_MAX_DEPTH || ZelFileRead(file, chunk->listType, 4) != 4)
    {
        ZelVectorDestruct(&chunk->children);
        return NULL;
    }
    chunk->listType[4] = 0;
    for (;;)
    {
        position = ZelFileGetPosition(file);
        if (position < 0 || (uint64_t)position >= end)
            break;
        ZelRiffChunk* child = ZelAllocatorNew_<ZelRiffChunk>(allocator);
        if (child == NULL || Construct_(child, file, allocator, depth + 1) == NULL)
        {
            // A failed Construct_ has already released its children or never constructed the
            // vector, so only the storage is freed here; FreeChild_ would destruct the vector
            // wrongly.
            if (child != NULL)
                ZelAllocatorDeallocate(allocator, child, sizeof(ZelRiffChunk));
            ZelRiffChunkDestruct(chunk);
            return NULL;
        }
        /* A child that cannot be kept goes; the ones after it are still read. */
        if (!ZelVectorPushBack(&chunk->children, &child))
            FreeChild_(child, allocator);
    }
    if (position < 0)
    {
        ZelRiffChunkDestruct(chunk);
        return NULL;
    }
    return chunk;
}

ZelRiffChunk* ZelRiffChunkConstruct(ZelRiffChunk* chunk, ZelFile* file, ZelAllocator* allocator)
{
    return Construct_(chunk, file, allocator, 0);
}

ZelRiffChunk* ZelRiffChunkFindChild(const ZelRiffChunk* chunk, const char* id)
{
    for (ZelRiffChunk* const* c = chunk->children.begin; c != chunk->children.end; ++c)
        if (strcmp((*c)->id, id) == 0)
            return *c;
    return NULL;
}

ZelRiffChunk* ZelRiffChunkFindList(const ZelRiffChunk* chunk, const char* listType)
{
    for (ZelRiffChunk* const* c = chunk->children.begin; c != chunk->children.end; ++c)
        if (strcmp((*c)->id, "LIST") == 0 && strcmp((*c)->listType, listType) == 0)
            return *c;
    return NULL;
}
