/*
 * Computes where every tile goes: which view or strip it belongs to, its target rectangle and its
 * depth. DoLayout sorts the active tiles by importance, deals them out to the views and the two
 * strips, settles the area the strips leave free, and then fills each view as a grid or as a
 * picture-in-picture. The strips and the selected tile come last, so that the selected tile
 * overrides the place given to it before. The steps hand results on through the tile lists and
 * rectangles of the views and strips, so their order matters. Rectangles have y growing upwards,
 * and a single tile at a time may own the front.
 */
#include "render/tiles/ZelConferenceTiles.h"

#include "Zel/Os/ZelAssert.h"

#include <algorithm>
#include <math.h>
#include <stdlib.h>

typedef ZelConferenceTilesTile Tile_;
typedef ZelConferenceTilesIntRect Rect_;

#define MAX_ ZEL_CONFERENCETILES_MAX_TILES

static int32_t Width_(const Rect_& r)
{
    return r.x1 - r.x0;
}
static int32_t Height_(const Rect_& r)
{
    return r.y1 - r.y0;
}

// While either video dimension is zero, the configured aspect stands in, so the divisions by these
// values don't depend on a frame having arrived.
static void VideoAspect_(const ZelConferenceTiles* tiles, const Tile_* tile, int64_t* vw, int64_t* vh)
{
    *vw = tile->videoWidth;
    *vh = tile->videoHeight;
    if (*vw == 0 || *vh == 0)
    {
        *vw = tiles->aspect[0];
        *vh = tiles->aspect[1];
    }
}

/* Up to the crop limits the video is cropped to fill the rectangle; beyond them the rectangle narrows. */
void ZelConferenceTilesFitToVideo(const ZelConferenceTiles* tiles, const Tile_* tile, Rect_* rect)
{
    // Tiles of other kinds keep the full rectangle.
    if (tile->kind != ZEL_CONFERENCETILES_KIND_CAMERA)
        return;
    int64_t vw, vh;
    VideoAspect_(tiles, tile, &vw, &vh);
    // cw and ch are the percentages of the video's width and height that must remain visible. The
    // 64-bit type keeps the products below from overflowing.
    const int64_t w = Width_(*rect), h = Height_(*rect), cw = 100 - tiles->crop[0], ch = 100 - tiles->crop[1];
    // True when the rectangle is narrower than the video cropped as far as allowed; the fractions
    // are multiplied out to stay in integers. With 16:9 video, a crop limit of 25 and a 400x400
    // rectangle, 360000 < 480000, so the height becomes 400 * 100 * 9 / (75 * 16) = 300, around
    // the same centre.
    if (vh * 100 * w < cw * vw * h)
    {
        const double nh = (double)w * 100 * vh / (double)(cw * vw), cy = (rect->y0 + rect->y1) / 2.0;
        rect->y0 = (int32_t)lround(cy - nh / 2);
        rect->y1 = (int32_t)lround(cy + nh / 2);
    }
    else if (vw * 100 * h < ch * vh * w)
    {
        // The opposite case, a rectangle too wide. With 16:9 video, a limit of 20 and 800x180, the
        // width becomes 180 * 100 * 16 / (80 * 9) = 400.
        const double nw = (double)h * 100 * vw / (double)(ch * vh), cx = (rect->x0 + rect->x1) / 2.0;
        rect->x0 = (int32_t)lround(cx - nw / 2);
        rect->x1 = (int32_t)lround(cx + nw / 2);
    }
}

// Order of importance: pinned, then remote, then shares, then the higher selection generation,
// then the lower position in it. Distribution serves tiles in this order, so the first ones get
// the places in the views and the large cells.
static ZelBool CandidateLess_(const ZelConferenceTiles*, const Tile_* a, const Tile_* b)
{
    // Greater-than on a flag puts the tiles that have it first.
    if (a->pinned != b->pinned)
        return a->pinned > b->pinned;
    if (a->remote != b->remote)
        return a->remote > b->remote;
    const ZelBool sa = a->kind == ZEL_CONFERENCETILES_KIND_SHARE, sb = b->kind == ZEL_CONFERENCETILES_KIND_SHARE;
    if (sa != sb)
        return sa > sb;
    if (a->participant->selectionGeneration != b->participant->selectionGeneration)
        return a->participant->selectionGeneration > b->participant->selectionGeneration;
    return a->participant->selectionPosition < b->participant->selectionPosition;
}

// Breaks ties between equal names by address. std::less orders unrelated pointers consistently,
// and the result stays the same while the objects live, so tiles with equal names don't change
// places between layouts.
static int32_t Identity_(const void* a, const void* b)
{
    return a == b ? 0 : std::less<const void*>()(a, b) ? -1 : 1;
}

/* Strip order: remote first, then by participant name, then by stream name. */
static ZelBool NameLess_(const ZelConferenceTiles* tiles, const Tile_* a, const Tile_* b)
{
    // Each test returns as soon as it finds a difference, so the later ones see equal values. This
    // gives std::sort the consistent order it requires.
    if (a->remote != b->remote)
        return a->remote > b->remote;
    int32_t c = ZelCollatorCompare(&tiles->collator, &a->participant->name, &b->participant->name);
    if (c == 0)
        c = Identity_(a->participant, b->participant);
    if (c == 0)
    {
        // A tile without a stream goes before the same participant's tiles that have one. If both
        // lack one, c stays 0 and neither is less.
        if ((a->stream == NULL) != (b->stream == NULL))
            return a->stream == NULL;
        if (a->stream != NULL)
        {
            c = ZelCollatorCompare(&tiles->collator, &a->stream->name, &b->stream->name);
            if (c == 0)
                c = Identity_(a->stream, b->stream);
        }
    }
    return c < 0;
}

static void StripAppend_(Tile_* tile)
{
    // The tile already knows its home strip; being in a view does not change that.
    ZelVectorPushBack(&tile->strip->tiles, &tile);
}

/* Moves the last bumpable tile of the last view that has one to its strip; true when it was remote. */
static ZelBool BumpOneAuto(ZelConferenceTiles* tiles, ZelBool remoteOnly)
{
    // Walks views and tiles from the end, because tiles were added in order of importance and the
    // last ones matter least.
    for (ZelConferenceTilesView** v = tiles->views.end; v != tiles->views.begin;)
    {
        ZelConferenceTilesView* view = *--v;
        if (view->bumpable == 0)
            continue;
        for (Tile_** t = view->tiles.end; t != view->tiles.begin;)
        {
            Tile_* tile = *--t;
            // FIXED tiles are passed over, which also protects the tile the caller has just added.
            // With remoteOnly a view may hold nothing suitable, and the search goes on to the one
            // before.
            if (tile->placement == ZEL_CONFERENCETILES_PLACEMENT_NORMAL && (!remoteOnly || tile->remote))
            {
                ZelVectorErase(&view->tiles, t);
                view->bumpable--;
                StripAppend_(tile);
                return tile->remote;
            }
        }
    }
    // The caller checks its counters of bumpable tiles before calling, so the search is expected
    // to succeed.
    ZEL_ASSERT(ZEL_FALSE);
    return ZEL_FALSE;
}

// Works in two phases. While places remain, candidates go to views in order; after that, a FIXED
// candidate can still push out a NORMAL tile. Everything left over goes to its strip. The lists of
// both strips and all views are rebuilt from scratch.
static void ZelConferenceTilesDistribute(ZelConferenceTiles* tiles, Tile_* const* candidates, uint32_t n, uint32_t large)
{
    for (ZelConferenceTilesStrip* s = tiles->strips; s != tiles->strips + 2; ++s)
        ZelVectorClear(&s->tiles);
    uint32_t remaining = 0;
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
    {
        ZelVectorClear(&(*v)->tiles);
        (*v)->bumpable = 0;
        remaining += (*v)->maxStreams;
    }
    // The total is limited both by what the views can hold together and by maxTiles.
    remaining = std::min(remaining, tiles->maxTiles);
    // quota counts the remote tiles that may still enter a view. The bumpable counters track the
    // NORMAL tiles in the views that phase two may remove.
    uint32_t quota = tiles->remoteQuota, bumpable = 0, remoteBumpable = 0;
    const size_t viewCount = ZelVectorSize(&tiles->views);
    uint32_t i = 0;
    for (; i < n && remaining > 0; ++i)
    {
        Tile_* tile = candidates[i];
        if (tile->placement == ZEL_CONFERENCETILES_PLACEMENT_STRIP || viewCount == 0)
        {
            StripAppend_(tile);
            continue;
        }
        ZelConferenceTilesView* chosen = NULL;
        uint32_t chosenIndex = 0;
        for (uint32_t vi = 0; vi < viewCount; ++vi)
        {
            ZelConferenceTilesView* view = tiles->views.begin[vi];
            const size_t size = ZelVectorSize(&view->tiles);
            if (size >= view->maxStreams)
                continue;
            const size_t chosenSize = chosen != NULL ? ZelVectorSize(&chosen->tiles) : 0;
            // Empty views are filled first, in order, then the less full ones, with a later view
            // winning a tie. The last condition moves on from occupied views with an index below
            // large. With large 1 and two views, the first keeps its single tile while the second
            // fills up to its limit.
            if (chosen == NULL || size < chosenSize || (size == chosenSize && chosenSize != 0) ||
                (chosenIndex < large && chosenSize != 0))
            {
                chosen = view;
                chosenIndex = vi;
            }
        }
        // A remote tile beyond the quota goes to the strip without using up a place, so a local
        // one further down can still have it.
        if (chosen == NULL || (tile->remote && quota == 0))
        {
            StripAppend_(tile);
            continue;
        }
        ZelVectorPushBack(&chosen->tiles, &tile);
        remaining--;
        if (tile->remote)
            quota--;
        if (tile->placement == ZEL_CONFERENCETILES_PLACEMENT_NORMAL)
        {
            chosen->bumpable++;
            bumpable++;
            if (tile->remote)
                remoteBumpable++;
        }
    }
    // Reached with candidates left only when the places ran out. From here a tile gets in by
    // taking the place of another.
    for (; i < n; ++i)
    {
        Tile_* tile = candidates[i];
        if (tile->placement != ZEL_CONFERENCETILES_PLACEMENT_FIXED || bumpable == 0)
        {
            StripAppend_(tile);
            continue;
        }
        // With the quota used up, a remote tile may replace nothing but another remote one, which
        // keeps the number of remote tiles unchanged.
        const ZelBool remoteOnly = quota == 0 && tile->remote;
        if (remoteOnly && remoteBumpable == 0)
        {
            StripAppend_(tile);
            continue;
        }
        ZelConferenceTilesView* target = NULL;
        // Searches from the last view, as the bump does, so the views that come first are
        // disturbed least.
        for (ZelConferenceTilesView** v = tiles->views.end; v != tiles->views.begin && target == NULL;)
        {
            --v;
            if ((*v)->bumpable > 0 || ZelVectorSize(&(*v)->tiles) < (*v)->maxStreams)
                target = *v;
        }
        if (target == NULL)
        {
            StripAppend_(tile);
            continue;
        }
        // The tile goes in before another leaves, so the lists hold one more than their limit for
        // a moment.
        ZelVectorPushBack(&target->tiles, &tile);
        if (BumpOneAuto(tiles, remoteOnly))
            remoteBumpable--;
        bumpable--;
    }
}

// Splits a view between the strips at its bottom and the area for tiles above them. A strip takes
// room only if it is shown and has tiles; otherwise its rectangle lies just below the view, ready
// to slide in.
void ZelConferenceTilesStripsRegion_(ZelConferenceTiles* tiles, ZelConferenceTilesView* view)
{
    const Rect_ r = view->rotated;
    // The margin is dropped for very small views, where it would eat up the space.
    const int32_t e = Width_(r) < 40 || Height_(r) < 40 ? 0 : 4;
    ZelConferenceTilesStrip* a = &tiles->strips[0];
    ZelConferenceTilesStrip* b = &tiles->strips[1];
    const ZelBool aOn = a->shown && ZelVectorSize(&a->tiles) != 0, bOn = b->shown && ZelVectorSize(&b->tiles) != 0;
    const int32_t f = (aOn ? 1 : 0) + (bOn ? 1 : 0);
    // Height that remains for tiles and strips once the margins are taken off.
    const int32_t g = Height_(r) - 2 * e - e * f;
    // A strip is 100 high in the normal case, a tenth of g from 1000 up, and an equal share when
    // space is short. With one strip, g 708 gives 100 and g 1200 gives 120; with two strips, g 270
    // is below 300 and gives 270 / 3 = 90.
    const int32_t sh = g >= 1000 ? g / 10 : g < 100 * f + 100 ? g / (f + 1) : 100;
    const int32_t h = e + sh;
    int32_t ya, yb;
    if (f > 0)
    {
        view->inner = {r.x0 + e, r.y0 + e + f * h, r.x1 - e, r.y1 - e};
        if (f == 2)
        {
            // With both strips on, the second lies at the bottom and the first above it.
            yb = r.y0 + e;
            ya = r.y0 + e + h;
        }
        else
        {
            ya = aOn ? r.y0 + e : r.y0 - h;
            yb = bOn ? r.y0 + e : r.y0 - h;
        }
    }
    else
    {
        // Without strips the tiles get the whole view, with no margin.
        view->inner = r;
        ya = r.y0 - h;
        // Both strips wait below the view, one under the other, so that they don't overlap.
        yb = r.y0 - 2 * h;
    }
    a->rect = {r.x0 + e, ya, r.x1 - e, ya + sh};
    b->rect = {r.x0 + e, yb, r.x1 - e, yb + sh};
}

// Places the tiles of a strip side by side from the scroll position. The scroll position is the x
// of the first tile, so a lower value shows tiles further to the right.
void ZelConferenceTilesLayoutStrip(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip, ZelBool reset)
{
    const Rect_ r = strip->rect;
    const int32_t n = (int32_t)ZelVectorSize(&strip->tiles);
    // Tile width from the strip height and the configured aspect. It is kept at 1 or more because
    // it divides below.
    int32_t d = (int32_t)((int64_t)tiles->aspect[0] * Height_(r) / tiles->aspect[1]);
    if (d <= 0)
        d = 1;
    if (Width_(r) / d < n)
    {
        // Too many tiles to fit: the position runs from the last tile touching the right edge to
        // the first touching the left. For a strip from 0 to 1000 with d 160, eight tiles give
        // -280 to 0. Four tiles fit, and both limits become 500 - 320 = 180, which centres them.
        strip->lowest = r.x1 - n * d;
        strip->highest = r.x0;
    }
    else
        strip->lowest = strip->highest = r.x0 + Width_(r) / 2 - n * d / 2;
    // A scroll in progress is left alone, or a layout in the middle of it would pull it back.
    if (strip->scrollState == 0)
        strip->scroll = std::min(std::max(strip->scroll, strip->lowest), strip->highest);
    strip->moreLeft = strip->scroll < strip->highest;
    strip->moreRight = strip->lowest < strip->scroll;
    strip->arrowVisible[0] = strip->shown && strip->moreLeft;
    strip->arrowVisible[1] = strip->shown && strip->moreRight;
    strip->arrows[0].base.visible = strip->arrowVisible[0];
    strip->arrows[1].base.visible = strip->arrowVisible[1];
    int32_t x = strip->scroll;
    for (Tile_** t = strip->tiles.begin; t != strip->tiles.end; ++t, x += d)
    {
        Tile_* tile = *t;
        tile->placedBy = ZEL_CONFERENCETILES_PLACED_STRIP;
        tile->view = tiles->primary;
        int32_t placed;
        // Tiles wholly left of the strip stop one strip width further out, and are parked there.
        // For 0 to 1000 and d 160, a tile is outside from -160 and parked from -1160, so a long
        // list doesn't send tiles arbitrarily far away.
        if (x <= r.x0 - d)
        {
            tile->fullyVisible = 0;
            tile->parked = x <= 2 * r.x0 - r.x1 - d;
            placed = std::max(x, 2 * r.x0 - r.x1 - d);
        }
        else if (x < r.x1)
        {
            // Set as well for a tile that an edge cuts through, such as one at -100 with width
            // 160.
            tile->fullyVisible = 1;
            tile->parked = 0;
            if (tile == tiles->selected || strip->shown)
            {
                tile->group.base.visible = 1;
                tile->groupVisible = 1;
            }
            placed = x;
        }
        else
        {
            tile->fullyVisible = 0;
            // The mirror case on the right: outside from 1000 and parked from 2000 in the same
            // example.
            tile->parked = x >= 2 * r.x1 - r.x0;
            placed = std::min(x, 2 * r.x1 - r.x0);
        }
        tile->target = {placed, r.y0, placed + d, r.y1};
        // Parked tiles are too far away to be seen, so their video is given up, at once with reset
        // and otherwise through clearOnSettle. The selected tile is exempt, as it is shown
        // elsewhere.
        if (tile->parked && tile != tiles->selected)
        {
            tile->refreshRequested = 1;
            if (reset)
                ZelConferenceTilesClearVideo_(tile);
            else
                tile->clearOnSettle = 1;
        }
    }
}

/* The two-party picture-in-picture: the remote fills the view, the local sits in a corner. */
static Tile_* ZelConferenceTilesTwoPartyPip(ZelConferenceTiles* tiles, Tile_* const* placed, uint32_t n)
{
    // Relies on the sort order, which puts the remote tile first. When it returns NULL, nothing
    // has been changed and the grid can be used instead.
    if (n != 2 || ZelVectorSize(&tiles->views) != 1 || !placed[0]->remote || placed[1]->remote)
        return NULL;
    ZelConferenceTilesView* view = tiles->views.begin[0];
    Tile_* remote = placed[0];
    Tile_* local = placed[1];
    const Rect_ inner = view->inner;
    Rect_ picture = inner;
    ZelConferenceTilesFitToVideo(tiles, remote, &picture);
    remote->target = picture;
    int64_t vw, vh;
    VideoAspect_(tiles, local, &vw, &vh);
    // Two limits for the small picture: a quarter of the width by half the height, and half by a
    // quarter. Each is shrunk to the video's aspect and the larger area wins. For 1200x800 and
    // 16:9 they become 300x168 and 355x200, so the second is taken.
    double boxes[2][2] = {{Width_(inner) / 4.0, Height_(inner) / 2.0}, {Width_(inner) / 2.0, Height_(inner) / 4.0}};
    for (double* box : boxes)
    {
        if (box[0] * vh > box[1] * vw)
            box[0] = box[1] * vw / vh;
        else
            box[1] = box[0] * vh / vw;
    }
    const double* size = boxes[0][0] * boxes[0][1] > boxes[1][0] * boxes[1][1] ? boxes[0] : boxes[1];
    const int32_t w = (int32_t)size[0], h = (int32_t)size[1];
    // Applies the corner stored when the picture was last dropped, 5 pixels from the edge or
    // centred.
    int32_t x0 = tiles->pipCorner[0] == 0   ? inner.x0 + 5
                 : tiles->pipCorner[0] == 2 ? inner.x1 - 5 - w
                                            : inner.x0 + (Width_(inner) - w) / 2;
    int32_t y0 = tiles->pipCorner[1] == 0   ? inner.y0 + 5
                 : tiles->pipCorner[1] == 2 ? inner.y1 - 5 - h
                                            : inner.y0 + (Height_(inner) - h) / 2;
    // When the remote picture is narrower or lower than the view, the small one is drawn in to at
    // most 5 pixels from it. With the remote at 400 to 800 and a width of 355, x0 moves from 5 to
    // 800's opposite side, 400 - 5 - 355 = 40.
    if (x0 > picture.x1 + 5)
        x0 = picture.x1 + 5;
    if (x0 + w < picture.x0 - 5)
        x0 = picture.x0 - 5 - w;
    if (y0 > picture.y1 + 5)
        y0 = picture.y1 + 5;
    if (y0 + h < picture.y0 - 5)
        y0 = picture.y0 - 5 - h;
    local->target = {x0, y0, x0 + w, y0 + h};
    for (Tile_* t : {remote, local})
    {
        t->placedBy = ZEL_CONFERENCETILES_PLACED_GRID;
        t->view = view;
        t->fit = 1;
    }
    return local;
}

typedef struct Cell_
{
    Rect_ rect;
    ZelConferenceTilesView* view;
    // Set when all cells of the view are large ones; the exchange rules compare it.
    uint8_t allLarge;
} Cell_;

static int64_t Area_(const Rect_& r)
{
    return (int64_t)Width_(r) * Height_(r);
}

// Computes the cells of all views, then assigns tiles to them so that tiles already on screen move
// little. Cells are produced in the order of the placed list, so tile i starts in cell i, a valid
// assignment that the exchanges then improve.
static void ZelConferenceTilesArrangeGrid(ZelConferenceTiles* tiles, Tile_* const* placed, uint32_t n, uint32_t large,
                                          const uint8_t* wasInGrid)
{
    Cell_ cells[MAX_];
    uint32_t cellCount = 0, largeLeft = large;
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end && cellCount < n; ++v)
    {
        ZelConferenceTilesView* view = *v;
        const uint32_t count = (uint32_t)ZelVectorSize(&view->tiles);
        if (count == 0)
            continue;
        // Large cells are dealt to the views in order. With large 3 and views of 2 and 4 tiles,
        // the first gets 2 and is all large, the second gets 1 and is not.
        const uint32_t k = std::min(largeLeft, count);
        largeLeft -= k;
        const Rect_ in = view->inner;
        ZelRectangle rects[ZEL_TILE_LAYOUT_MAX_TILES];
        // If no grid can be computed, every tile of the view gets the whole area. Sizes are raised
        // to 1 because a negative one would turn into a huge unsigned number.
        if (!ZelTileLayoutCompute(&tiles->grid, count, k, (uint32_t)std::max(Width_(in), 1),
                                  (uint32_t)std::max(Height_(in), 1), rects, NULL))
            for (uint32_t i = 0; i < count; ++i)
                rects[i] = {0, 0, Width_(in), Height_(in)};
        for (uint32_t i = 0; i < count && cellCount < MAX_; ++i)
        {
            // The grid counts from the top, so y is flipped. In an area 600 high from 0, a cell
            // from 0 to 200 ends up at 400 to 600.
            const int32_t y0 = in.y0 + Height_(in) - rects[i].bottom;
            cells[cellCount++] = {{in.x0 + rects[i].left, y0, in.x0 + rects[i].right,
                                   y0 + (rects[i].bottom - rects[i].top)},
                                  view,
                                  (uint8_t)(count == k)};
        }
    }
    n = std::min(n, cellCount);
    // Says whether tile i may sit in the cell that tile j started from. Static per thread to keep
    // the square table off the stack; the part for n is rewritten before it is read.
    static thread_local uint8_t may[MAX_][MAX_];
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i; j < n; ++j)
        {
            ZelBool ok = ZEL_TRUE;
            // Remote and local tiles don't trade places, which keeps the spread from the
            // distribution.
            if (placed[i]->remote != placed[j]->remote)
                ok = ZEL_FALSE;
            else if (i < large || j < large)
            {
                const int64_t a = Area_(cells[i].rect), b = Area_(cells[j].rect);
                // Where a large cell is involved, the areas may differ by a factor of two at most:
                // 40000 and 80000 may trade, 40000 and 90000 may not.
                ok = cells[i].allLarge == cells[j].allLarge && std::max(a, b) <= 2 * std::min(a, b);
            }
            may[i][j] = may[j][i] = (uint8_t)(i == j || ok);
        }
    uint32_t cellOf[MAX_];
    for (uint32_t i = 0; i < n; ++i)
        cellOf[i] = i;
    // Distance between a cell's corner and the tile's previous target, which is still in place
    // because targets are written after the search. A tile that was not in a grid has no place to
    // keep and costs nothing.
    auto dist = [&](uint32_t t, uint32_t c) -> int64_t {
        if (!wasInGrid[t])
            return 0;
        return llabs((int64_t)cells[c].rect.x0 - placed[t]->target.x0) +
               llabs((int64_t)cells[c].rect.y0 - placed[t]->target.y0);
    };
    ZelBool swapped = ZEL_TRUE;
    // The limit on passes guarantees an end even if exchanges keep finding something to swap.
    for (uint32_t pass = 0; swapped && pass < 4 * MAX_; ++pass)
    {
        swapped = ZEL_FALSE;
        for (uint32_t p = 0; p < n; ++p)
            for (uint32_t q = p + 1; q < n; ++q)
            {
                const uint32_t cp = cellOf[p], cq = cellOf[q];
                if (!may[p][cq] || !may[q][cp])
                    continue;
                const int64_t dpp = dist(p, cp), dqq = dist(q, cq), dpq = dist(p, cq), dqp = dist(q, cp);
                // Keeping one of the two in place counts for more than the total distance. With
                // 100 and 100 now, and 0 and 300 after, they are swapped although the sum grows.
                // If both arrangements are alike in this, the smaller sum wins.
                const ZelBool before = dpp == 0 || dqq == 0, after = dpq == 0 || dqp == 0;
                if (before == after ? dpq + dqp < dpp + dqq : after)
                {
                    cellOf[p] = cq;
                    cellOf[q] = cp;
                    swapped = ZEL_TRUE;
                }
            }
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        Tile_* tile = placed[i];
        const Cell_& cell = cells[cellOf[i]];
        // A tile alone in its view may use the whole inner area, shaped to its video.
        if (ZelVectorSize(&cell.view->tiles) == 1)
        {
            Rect_ r = cell.view->inner;
            ZelConferenceTilesFitToVideo(tiles, tile, &r);
            tile->target = r;
            tile->fit = 1;
        }
        else
            tile->target = cell.rect;
        tile->placedBy = ZEL_CONFERENCETILES_PLACED_GRID;
        tile->view = cell.view;
    }
}

// Called when a tile needs the front while another still owns it. It frees the front and asks for
// another layout, in which the tile can take it.
static void SetAllRequestFlags_(ZelConferenceTiles* tiles)
{
    tiles->layoutNeeded = tiles->layoutUrgent = tiles->layoutQuick = tiles->layoutFaster = 1;
    tiles->front = NULL;
}

// One complete layout pass. Tiles that are being removed or whose participant is hidden get an
// off-stage target and take no part in the distribution.
void ZelConferenceTilesDoLayout(ZelConferenceTiles* tiles)
{
    ZelVector<Tile_*> candidates;
    ZelVectorConstructDefault(&candidates, tiles->allocator);
    ZelVectorReserve(&candidates, ZelVectorSize(&tiles->tiles));
    const Rect_ offStage = ZelConferenceTilesOffStage_(tiles);
    // Tiles off stage are stacked downwards from -1, each in its own slice, and so lie behind
    // those in the layout, whose depths start at 0.
    double depth = -1.0;
    uint32_t pinned = 0;
    for (Tile_** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
    {
        Tile_* tile = *t;
        // A tile marked for removal is advanced here, so a single pass sends it off stage.
        if (tile->state == ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE)
        {
            tile->state = ZEL_CONFERENCETILESTATE_REMOVED;
            tile->placedBy = ZEL_CONFERENCETILES_PLACED_REMOVING;
        }
        else if (tile->state == ZEL_CONFERENCETILESTATE_REMOVED)
        {
            /* Removed tiles go when the animation that removed them ends; this one was never marked. */
            [[maybe_unused]] const Tile_* ctt = tile;
            ZEL_ASSERT(ctt->state == ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE);
        }
        tile->fit = 0;
        if (tile->state != ZEL_CONFERENCETILESTATE_ACTIVE || tile->participant->hidden)
        {
            tile->target = offStage;
            // Hidden but active tiles are marked as nowhere; a tile being removed keeps the mark
            // it got above.
            if (tile->state == ZEL_CONFERENCETILESTATE_ACTIVE)
                tile->placedBy = ZEL_CONFERENCETILES_PLACED_NOWHERE;
            // The tile that owns the front keeps its depth, so it doesn't drop behind the others
            // on its way out.
            if (tile != tiles->front)
            {
                tile->front = depth;
                tile->back = depth - 0.0625;
            }
            depth -= 0.125;
            continue;
        }
        // Pinned tiles are counted only once they are in the list, so the count matches the
        // candidates.
        if (ZelVectorPushBack(&candidates, &tile) && tile->pinned)
            pinned++;
    }
    const uint32_t n = (uint32_t)ZelVectorSize(&candidates);
    std::sort(candidates.begin, candidates.end,
              [tiles](const Tile_* a, const Tile_* b) { return CandidateLess_(tiles, a, b) != 0; });
    // Spreads n tiles over depths from 0 to just under 8. With four tiles the step is 1, and they
    // occupy 0 to 1, 2 to 3, 4 to 5 and 6 to 7. Arrows at 9.2 and a front tile at 9.3 to 9.4 stay
    // above them.
    const double step = n != 0 ? 4.0 / n : 0;
    double s = 0;
    for (uint32_t i = 0; i < n; ++i, s += 2 * step)
        if (candidates.begin[i] != tiles->front)
        {
            candidates.begin[i]->back = s;
            candidates.begin[i]->front = s + step;
        }
    // With -1 the pinned tiles decide the number of large cells, which fits because they sort
    // first. Other negative values count as 0.
    const uint32_t large = tiles->largeCount != -1 ? (uint32_t)std::max(tiles->largeCount, 0) : pinned;
    /* Whether each placed tile sat in a grid before this pass, for the least movement. */
    uint8_t wasInGridOf[MAX_];
    ZelConferenceTilesDistribute(tiles, candidates.begin, n, large);
    Tile_* placed[MAX_];
    uint32_t placedCount = 0;
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        for (Tile_** t = (*v)->tiles.begin; t != (*v)->tiles.end && placedCount < MAX_; ++t)
        {
            // Must be read before the grid or the picture-in-picture overwrites placedBy. The
            // order, view by view, is the one in which the grid numbers its cells.
            wasInGridOf[placedCount] = (*t)->placedBy == ZEL_CONFERENCETILES_PLACED_GRID;
            placed[placedCount++] = *t;
        }
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
    {
        // Has to run before the tiles are arranged, since it sets the inner area they use. Only
        // the primary view gives up space for strips.
        if (*v == tiles->primary)
            ZelConferenceTilesStripsRegion_(tiles, *v);
        else
            (*v)->inner = (*v)->rotated;
    }
    if (tiles->primary == NULL)
        for (ZelConferenceTilesStrip* strip = tiles->strips; strip != tiles->strips + 2; ++strip)
            strip->rect = {0, -100, (int32_t)tiles->defaultWidth, 0};
    Tile_* chosenFront = NULL;
    if (placedCount == 0)
        tiles->pip = 0;
    else
    {
        // A selected tile rules out the picture-in-picture, as both would want the front.
        Tile_* pip = tiles->selected == NULL ? ZelConferenceTilesTwoPartyPip(tiles, placed, placedCount) : NULL;
        if (pip != NULL && (tiles->front == NULL || tiles->front == pip))
        {
            pip->front = 9.4;
            pip->back = 9.3;
            tiles->front = pip;
            chosenFront = pip;
            tiles->pip = 1;
        }
        else
        {
            // The front is still taken by another tile, so this pass falls back to the grid and a
            // further layout is requested.
            if (pip != NULL)
                SetAllRequestFlags_(tiles);
            ZelConferenceTilesArrangeGrid(tiles, placed, placedCount, large, wasInGridOf);
            tiles->pip = 0;
        }
    }
    for (ZelConferenceTilesStrip* strip = tiles->strips; strip != tiles->strips + 2; ++strip)
    {
        const uint32_t count = (uint32_t)ZelVectorSize(&strip->tiles);
        ZelConferenceTilesButtonShow(strip->button, count != 0);
        ZelSceneTextPrintf(&strip->count, "%u", count);
        if (count != 0)
        {
            // Sorted by name for display, where distribution had added the tiles by importance.
            std::sort(strip->tiles.begin, strip->tiles.end,
                      [tiles](const Tile_* a, const Tile_* b) { return NameLess_(tiles, a, b) != 0; });
            ZelConferenceTilesLayoutStrip(tiles, strip, ZEL_FALSE);
            const Rect_ r = strip->rect;
            const double mid = (r.y0 + r.y1) / 2.0;
            // Arrows are 32 by 32, centred on the strip's height and 4 pixels in from each end.
            ZelSceneVideoSetRect(&strip->arrows[0], r.x0 + 4, mid - 16, r.x0 + 36, mid + 16, 9.2);
            ZelSceneVideoSetRect(&strip->arrows[1], r.x1 - 36, mid - 16, r.x1 - 4, mid + 16, 9.2);
        }
        else
        {
            strip->arrowVisible[0] = strip->arrowVisible[1] = 0;
            strip->arrows[0].base.visible = strip->arrows[1].base.visible = 0;
            strip->moreLeft = strip->moreRight = 0;
        }
    }
    Tile_* selected = tiles->selected;
    ZelConferenceTilesView* view = tiles->selectedView;
    // A tile alone in its view fills it already and needs no enlarging.
    if (selected != NULL && view != NULL && selected->state == ZEL_CONFERENCETILESTATE_ACTIVE &&
        !(ZelVectorSize(&view->tiles) == 1 && view->tiles.begin[0] == selected))
    {
        if (tiles->front == NULL || tiles->front == selected)
        {
            const Rect_ r = view->rotated;
            // The margin is a tenth of the shorter side, 20 at most: 20 for 1280x720 and 10 for
            // 150x100. The rectangle comes from the whole view, so the tile also covers the
            // strips.
            const int32_t m = std::min(std::min(Width_(r), Height_(r)) / 10, 20);
            selected->target = {r.x0 + m, r.y0 + m, r.x1 - m, r.y1 - m};
            selected->front = 9.4;
            selected->back = 9.3;
            tiles->front = selected;
        }
        else
            SetAllRequestFlags_(tiles);
    }
    else if (tiles->front != chosenFront)
        tiles->front = NULL;
    // Comes last, when targets and depths are final. The candidates are still in order of
    // importance here.
    ZelConferenceTilesApplyRequests(tiles, candidates.begin, n, ZEL_TRUE);
    ZelVectorDestruct(&candidates);
}
