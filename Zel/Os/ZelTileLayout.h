#ifndef ZEL_OS_ZELTILELAYOUT_H
#define ZEL_OS_ZELTILELAYOUT_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelRectangle.h"

#define ZEL_TILE_LAYOUT_MAX_TILES 32u

/* A square of size x size grid squares whose top-left square is at column x, row y. */
typedef struct ZelTileLayoutCell
{
    uint32_t x;
    uint32_t y;
    uint32_t size;
} ZelTileLayoutCell;

/* Cells lie inside the grid, never overlap, and run from the largest size to the smallest. */
typedef struct ZelTileLayoutPattern
{
    uint32_t columns;
    uint32_t rows;
    uint8_t fullGrid;
    uint8_t allowedAsIs;
    uint8_t allowedTransposed;
    const ZelTileLayoutCell* cells; /* one per tile */
} ZelTileLayoutPattern;

typedef struct ZelTileLayout
{
    uint32_t aspectX;
    uint32_t aspectY;
    uint32_t hfactor; /* 100 minus the horizontal squeeze tolerance in percent */
    uint32_t vfactor;
    uint8_t primarySplit;
    uint8_t orientation;
    uint8_t fullGrid;
    ZelAllocator* allocator;
} ZelTileLayout;

ZelTileLayout* ZelTileLayoutConstruct(ZelTileLayout* layout, uint32_t aspectX, uint32_t aspectY,
                                      uint32_t horizontalTolerance, uint32_t verticalTolerance, ZelBool primarySplit,
                                      ZelBool orientation, ZelBool fullGrid, ZelAllocator* allocator);
void ZelTileLayoutDestruct(ZelTileLayout* layout);
/* n tiles from 1 to 32, the first primaryCount of them primary; groups may be NULL. */
ZelBool ZelTileLayoutCompute(const ZelTileLayout* layout, uint32_t n, uint32_t primaryCount, uint32_t width,
                             uint32_t height, ZelRectangle* tiles, uint32_t* groups);
ZelBool ZelTileLayoutComputeInRect(const ZelTileLayout* layout, uint32_t n, uint32_t primaryCount,
                                   const ZelRectangle* rectangle, ZelBool bottomUp, ZelRectangle* tiles,
                                   uint32_t* groups);

/* The patterns for n tiles, in preference order for ties. */
const ZelTileLayoutPattern* ZelTileLayoutGetPatterns(uint32_t n, uint32_t* count);

#endif
