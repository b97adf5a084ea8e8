/*
 * Places n tiles of one aspect ratio in a window by choosing from a fixed table of square-grid
 * patterns. Each pattern for that count is considered as it stands and transposed, fitted to the
 * window within the squeeze tolerances, scored and compared with the best so far. The winner's
 * grid squares are then scaled to window coordinates. The layout record holds settings that a
 * computation reads but does not change.
 */
#include "Zel/Os/ZelTileLayout.h"

#include <string.h>

#include "Zel/Os/ZelTileLayoutPatterns.inc"

static_assert(ZEL_ARRAY_SIZE(kTilePatternFirst_) == ZEL_TILE_LAYOUT_MAX_TILES + 1, "one range per tile count");

// Patterns of all counts lie in one array; those for n start at first-index entry n - 1 and end
// before entry n. Refusing 0 keeps n - 1 from wrapping.
const ZelTileLayoutPattern* ZelTileLayoutGetPatterns(uint32_t n, uint32_t* count)
{
    if (n == 0 || n > ZEL_TILE_LAYOUT_MAX_TILES)
    {
        *count = 0;
        return NULL;
    }
    *count = kTilePatternFirst_[n] - kTilePatternFirst_[n - 1];
    return kTilePatterns_ + kTilePatternFirst_[n - 1];
}

ZelTileLayout* ZelTileLayoutConstruct(ZelTileLayout* layout, uint32_t aspectX, uint32_t aspectY,
                                      uint32_t horizontalTolerance, uint32_t verticalTolerance, ZelBool primarySplit,
                                      ZelBool orientation, ZelBool fullGrid, ZelAllocator* allocator)
{
    layout->aspectX = aspectX;
    layout->aspectY = aspectY;
    // A tolerance of 10 gives 90; 100 or more gives 0, because the unsigned subtraction would
    // wrap.
    layout->hfactor = horizontalTolerance >= 100 ? 0 : 100 - horizontalTolerance;
    layout->vfactor = verticalTolerance >= 100 ? 0 : 100 - verticalTolerance;
    layout->primarySplit = primarySplit ? 1 : 0;
    layout->orientation = orientation ? 1 : 0;
    layout->fullGrid = fullGrid ? 1 : 0;
    layout->allocator = allocator;
    return layout;
}

void ZelTileLayoutDestruct(ZelTileLayout* layout)
{
    memset(layout, 0, sizeof *layout);
}

/* Primary tiles one size, the others one smaller size. */
static ZelBool Splits_(const ZelTileLayoutPattern* pattern, uint32_t n, uint32_t p)
{
    // Here p is the index of the last primary tile. Sizes never grow along the list, so equal ends
    // prove a whole group equal. With p = 0, sizes 2, 1, 1, 1 pass, while 2, 2, 1, 1 fail because
    // the other tiles have two sizes.
    const ZelTileLayoutCell* c = pattern->cells;
    if (c[0].size != c[p].size)
        return ZEL_FALSE;
    if (n - 1 - p >= 2 && c[p + 1].size != c[n - 1].size)
        return ZEL_FALSE;
    if (p + 1 < n && c[p].size == c[p + 1].size)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// One pattern in one orientation, measured against the window. For a transposed candidate, rect
// still has its axes swapped. A NULL pattern means no candidate yet.
typedef struct TileCandidate_
{
    const ZelTileLayoutPattern* pattern;
    ZelBool transposed;
    ZelBool splits;
    ZelBool fills;
    uint64_t score;
    uint64_t area;
    ZelRectangle rect;
} TileCandidate_;

// The first criterion that differs decides. A complete tie returns false, so the earlier candidate
// stays and table order matters.
static ZelBool Better_(const TileCandidate_* c, const TileCandidate_* best)
{
    if (best->pattern == NULL)
        return ZEL_TRUE;
    if (c->splits != best->splits)
        return c->splits;
    if (c->fills != best->fills)
        return c->fills;
    if (c->score != best->score)
        return c->score > best->score;
    return c->area > best->area;
}

/* Rectangle fitted inside to w:h in 64 bits: the 32-bit products of the rectangle helper overflow for
   the larger grids at window sizes. */
static void FitInside_(ZelRectangle* r, uint64_t w, uint64_t h)
{
    if (w == 0 || h == 0)
        return;
    // Cross products compare the ratios without division. A 400 x 400 box for 16:9 compares 3600
    // with 6400, keeps its width and gets height 225, centred from 87 to 312.
    uint64_t W = (uint64_t)(r->right - r->left), H = (uint64_t)(r->bottom - r->top);
    if (W * h < H * w)
    {
        int32_t nh = (int32_t)(W * h / w);
        r->top = (r->top + r->bottom - nh) / 2;
        r->bottom = r->top + nh;
    }
    else if (W * h > H * w)
    {
        int32_t nw = (int32_t)(H * w / h);
        r->left = (r->left + r->right - nw) / 2;
        r->right = r->left + nw;
    }
}

static void Evaluate_(const ZelTileLayout* layout, const ZelTileLayoutPattern* pattern, ZelBool transposed,
                      uint32_t n, uint32_t p, ZelBool splits, uint32_t width, uint32_t height, TileCandidate_* out)
{
    uint64_t X = layout->aspectX, Y = layout->aspectY, hf = layout->hfactor, vf = layout->vfactor;
    uint64_t W = width, H = height;
    // Swapping the window, aspect and tolerances instead of the pattern lets the code below treat
    // both orientations alike.
    if (transposed)
    {
        uint64_t t = X;
        X = Y;
        Y = t;
        t = hf;
        hf = vf;
        vf = t;
        t = W;
        W = H;
        H = t;
    }
    uint64_t cols = pattern->columns, rows = pattern->rows;
    ZelRectangle r = {0, 0, (int32_t)W, (int32_t)H};
    ZelBool fills = ZEL_FALSE;
    // Bars appear only where squeezing is not enough. A 2 x 2 grid at 16:9 with both factors 90
    // accepts window ratios from 1.6 to about 1.975, so 1920 x 1080 is used whole. A 1000 x 1000
    // window is too narrow and is cut to 1000 x 625, the most squeezed shape allowed.
    if (rows * Y * 100 * W < cols * X * hf * H)
        FitInside_(&r, cols * X * hf, rows * Y * 100);
    else if (cols * X * 100 * H < rows * Y * vf * W)
        FitInside_(&r, cols * X * 100, rows * Y * vf);
    else
        fills = layout->fullGrid && pattern->fullGrid;

    uint64_t fw = (uint64_t)(r.right - r.left), fh = (uint64_t)(r.bottom - r.top);
    uint64_t s = pattern->cells[p].size, t = pattern->cells[n - 1].size;
    // Area of the last primary tile, plus a tenth of the last tile's area when there are others.
    // Four equal primary tiles in 1920 x 1080 score 540 * 960 = 518400.
    uint64_t score = (s * fh / rows) * (s * fw / cols);
    if (p != n - 1)
        score += (t * fw / cols) * (t * fh / rows) / 10;

    out->pattern = pattern;
    out->transposed = transposed;
    out->splits = splits;
    out->fills = fills;
    out->score = score;
    out->area = fw * fh;
    out->rect = r;
}

ZelBool ZelTileLayoutCompute(const ZelTileLayout* layout, uint32_t n, uint32_t primaryCount, uint32_t width,
                             uint32_t height, ZelRectangle* tiles, uint32_t* groups)
{
    uint32_t count;
    const ZelTileLayoutPattern* patterns = ZelTileLayoutGetPatterns(n, &count);
    if (patterns == NULL)
        return ZEL_FALSE;
    // A count of 0 or above n makes all tiles primary.
    uint32_t p = (primaryCount != 0 && primaryCount <= n) ? primaryCount - 1 : n - 1;

    TileCandidate_ best;
    memset(&best, 0, sizeof best);
    for (uint32_t i = 0; i < count; ++i)
    {
        const ZelTileLayoutPattern* pattern = &patterns[i];
        ZelBool splits = layout->primarySplit && Splits_(pattern, n, p);
        // A split outranks every other criterion, so a pattern without one cannot win any more and
        // need not be evaluated.
        if (best.pattern && best.splits && !splits)
            continue;
        for (int transposed = 0; transposed < 2; ++transposed)
        {
            if (layout->orientation && !(transposed ? pattern->allowedTransposed : pattern->allowedAsIs))
                continue;
            TileCandidate_ c;
            Evaluate_(layout, pattern, transposed, n, p, splits, width, height, &c);
            if (Better_(&c, &best))
                best = c;
        }
    }
    if (best.pattern == NULL)
        return ZEL_FALSE;

    const ZelRectangle* r = &best.rect;
    int64_t wf = r->right - r->left, hf = r->bottom - r->top;
    int64_t cols = best.pattern->columns, rows = best.pattern->rows;
    for (uint32_t i = 0; i < n; ++i)
    {
        const ZelTileLayoutCell* cell = &best.pattern->cells[i];
        // Both edges are computed from grid lines, not from a rounded tile size, so neighbours
        // share an edge. Three columns in width 100 give edges 0, 33, 66 and 100, without gaps.
        int32_t a = (int32_t)(r->left + wf * cell->x / cols);
        int32_t b = (int32_t)(r->left + wf * (cell->x + cell->size) / cols);
        int32_t c = (int32_t)(r->top + hf * cell->y / rows);
        int32_t d = (int32_t)(r->top + hf * (cell->y + cell->size) / rows);
        tiles[i] = best.transposed ? ZelRectangle{c, a, d, b} : ZelRectangle{a, c, b, d};
    }
    if (groups)
    {
        // The group number rises at each change of size: sizes 3, 1, 1 give 0, 1, 1.
        groups[0] = 0;
        for (uint32_t j = 1; j < n; ++j)
            groups[j] = groups[j - 1] + (best.pattern->cells[j].size != best.pattern->cells[j - 1].size ? 1 : 0);
    }
    return ZEL_TRUE;
}

ZelBool ZelTileLayoutComputeInRect(const ZelTileLayout* layout, uint32_t n, uint32_t primaryCount,
                                   const ZelRectangle* rectangle, ZelBool bottomUp, ZelRectangle* tiles,
                                   uint32_t* groups)
{
    uint32_t width = (uint32_t)(rectangle->right - rectangle->left);
    uint32_t height = (uint32_t)(rectangle->bottom - rectangle->top);
    if (!ZelTileLayoutCompute(layout, n, primaryCount, width, height, tiles, groups))
        return ZEL_FALSE;
    for (uint32_t i = 0; i < n; ++i)
    {
        ZelRectangle* t = &tiles[i];
        t->left += rectangle->left;
        t->right += rectangle->left;
        if (bottomUp)
        {
            // Mirrors the tile vertically, so top and bottom trade roles; top is computed before
            // bottom is overwritten. In a rectangle from 50 to 350, a tile at 0 to 100 lands at
            // 250 to 350.
            int32_t top = rectangle->bottom - t->bottom;
            t->bottom = rectangle->bottom - t->top;
            t->top = top;
        }
        else
        {
            t->top += rectangle->top;
            t->bottom += rectangle->top;
        }
    }
    return ZEL_TRUE;
}
