#ifndef ZEL_ICE_ZELRIFFCHUNK_H
#define ZEL_ICE_ZELRIFFCHUNK_H

#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelVector.h"

/* The chunk tree of a RIFF file (headers only): each chunk's id, size and data offset, and for
   "RIFF" and "LIST" chunks their list type and children. Contents stay in the file. */

/* Deeper nesting than this is refused; real files nest two or three levels. */
#define ZEL_RIFF_MAX_DEPTH 16

typedef struct ZelRiffChunk ZelRiffChunk;
struct ZelRiffChunk
{
    char id[5];       /* four characters and a NUL */
    char listType[5]; /* "RIFF" and "LIST" only; empty otherwise */
    uint64_t size;    /* from the header */
    uint64_t dataOffset;
    ZelVector<ZelRiffChunk*> children; /* in file order; each from the allocator */
};

/* Reads the chunk at the file's position with all its sub-chunks and leaves the file behind it.
   NULL, with nothing kept, for a short header or nesting deeper than ZEL_RIFF_MAX_DEPTH. */
ZelRiffChunk* ZelRiffChunkConstruct(ZelRiffChunk* chunk, ZelFile* file, ZelAllocator* allocator);
/* Frees the children; the chunk's own storage is the caller's. */
void ZelRiffChunkDestruct(ZelRiffChunk* chunk);
/* The first direct child with exactly this id, or NULL. */
ZelRiffChunk* ZelRiffChunkFindChild(const ZelRiffChunk* chunk, const char* id);
/* The first direct "LIST" child with exactly this list type, or NULL. */
ZelRiffChunk* ZelRiffChunkFindList(const ZelRiffChunk* chunk, const char* listType);
uint32_t ZelRiffReadUint32(const uint8_t* bytes);

#endif
