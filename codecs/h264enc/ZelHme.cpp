#include "codecs/h264enc/ZelHme.h"

#include "Zel/Os/ZelAllocator.h"

#include <string.h>

static void ZelHmeBuildBounds_(ZelHme* hme)
{
    for (uint32_t y = 0; y < hme->heightMbs; ++y)
        for (uint32_t x = 0; x < hme->widthMbs; ++x)
        {
            const uint32_t j = y * hme->widthMbs + x;
            hme->minX[j] = -4 * int32_t(x) - 16;
            hme->maxX[j] = 4 * int32_t(hme->widthMbs - x) + 16;
            hme->minY[j] = -4 * int32_t(y) - 16;
            hme->maxY[j] = 4 * int32_t(hme->heightMbs - y) + 16;
        }
}

static void ZelHmeBuildGridMap_(ZelHme* hme)
{
    memset(hme->gridMap, 0, hme->count);
    /* A zero spacing would never reach the next grid point: treat it as every macroblock. */
    const uint32_t sx = hme->sparseX ? hme->sparseX : 1, sy = hme->sparseY ? hme->sparseY : 1;
    for (uint32_t y = 0; y < hme->heightMbs; y += sy)
        for (uint32_t x = 0; x < hme->widthMbs; x += sx)
            hme->gridMap[y * hme->widthMbs + x] = 1;
}

static void Free_(ZelAllocator* a, void** p, size_t bytes)
{
    if (*p != NULL)
        ZelAllocatorDeallocate(a, *p, bytes);
    *p = NULL;
}

void ZelHmeDestruct(ZelHme* hme)
{
    if (hme->allocator == NULL)
        return;
    const size_t n = hme->count;
    Free_(hme->allocator, (void**)&hme->vectors, n * 4);
    Free_(hme->allocator, (void**)&hme->costs, n * 4);
    Free_(hme->allocator, (void**)&hme->bgMarks, n);
    Free_(hme->allocator, (void**)&hme->gridMap, n);
    Free_(hme->allocator, (void**)&hme->minX, n * 4);
    Free_(hme->allocator, (void**)&hme->maxX, n * 4);
    Free_(hme->allocator, (void**)&hme->minY, n * 4);
    Free_(hme->allocator, (void**)&hme->maxY, n * 4);
}

ZelHme* ZelHmeConstruct(ZelHme* hme, uint32_t widthMbs, uint32_t heightMbs, uint32_t sparseX,
                        uint32_t sparseY, uint32_t srX, uint32_t srY, uint32_t blkSize,
                        ZelAllocator* allocator)
{
    memset(hme, 0, sizeof(*hme));
    hme->allocator = allocator;
    hme->widthMbs = widthMbs;
    hme->heightMbs = heightMbs;
    hme->count = widthMbs * heightMbs;
    const size_t n = hme->count;
    hme->vectors = static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, n * 4));
    hme->costs = hme->vectors ? static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->bgMarks = hme->costs ? static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, n)) : NULL;
    hme->gridMap = hme->bgMarks ? static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, n)) : NULL;
    hme->minX = hme->gridMap ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->maxX = hme->minX ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->minY = hme->maxX ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->maxY = hme->minY ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    if (hme->maxY == NULL)
    {
        ZelHmeDestruct(hme);
        hme->allocator = NULL;
        return NULL;
    }
    memset(hme->vectors, 0, n * 4);
    memset(hme->costs, 0, n * 4);
    memset(hme->bgMarks, 0, n);
    ZelHmeBuildBounds_(hme);
    return ZelHmeSetParams(hme, sparseX, sparseY, srX, srY, blkSize);
}

ZelHme* ZelHmeSetParams(ZelHme* hme, uint32_t sparseX, uint32_t sparseY, uint32_t srX, uint32_t srY,
                        uint32_t blkSize)
{
    hme->sparseX = sparseX;
    hme->sparseY = sparseY;
    hme->srX = srX;
    hme->srY = srY;
    hme->blkSize = blkSize;
    hme->count = hme->widthMbs * hme->heightMbs;
    if (hme->gridMap != NULL)
        ZelHmeBuildGridMap_(hme);
    return hme;
}
