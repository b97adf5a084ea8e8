/*
 * Builds and runs the scene of a video conference: tiles that show camera or share streams, two
 * bars of buttons, and views through which everything is drawn. Participants have streams, streams
 * feed tiles, and a call records its change and, where positions are affected, raises layout flags
 * for later. Animations move tiles, bars, cameras and overlays through pairs of callbacks, one
 * giving the target values and one applying the current ones. State shared with the update thread
 * and the drawing callback is guarded by the main lock, which nested calls take again; the
 * destroyed flags have a separate lock.
 */
#include "render/tiles/ZelConferenceTiles.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTime.h"

#include <atomic>
#include <math.h>
#include <stdlib.h>
#include <string.h>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
// The level is pasted onto ZEL_LOGLEVEL_, so it must be the bare ending of such a name, as in
// LOG_(ERROR, ...).
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

// Rows are chosen by position throughout: 5 is a tile's background, 6 that of a tile about to go,
// 8 the normal border and 9 the highlighted one. Moving a row recolours whatever names its index.
// The table is copied into each tiles object on construction.
static const uint8_t gColors_[16][3] = {{255, 255, 255}, {128, 0, 0},   {236, 185, 128}, {255, 255, 255},
                                        {40, 40, 40},    {30, 30, 30},  {80, 80, 80},    {16, 32, 64},
                                        {128, 128, 128}, {160, 0, 0},   {255, 0, 0},     {40, 40, 40},
                                        {0, 65, 117},    {255, 255, 255}, {255, 255, 255}, {0, 0, 0}};

static ZelTime MonotonicClock_(void*)
{
    return ZelTimeGetCurrentMonotonicTime();
}

// Time is read through the replaceable clock, so a clock set by the owner governs deadlines and
// animations alike. Callers in this file hold the main lock, under which
// ZelConferenceTilesSetClock swaps function and context together.
ZelTime ZelConferenceTilesNow_(ZelConferenceTiles* tiles)
{
    return tiles->clock(tiles->clockContext);
}

// Removes the first match and returns at once, because the erase shifts the entries that the loop
// would go on to read. An item that is not in the list is no error, so cleanup code can call this
// without checking first.
template <typename T>
static void VectorRemove_(ZelVector<T*>* v, T* item)
{
    for (T** p = v->begin; p != v->end; ++p)
        if (*p == item)
        {
            ZelVectorErase(v, p);
            return;
        }
}

// The flags only accumulate: a later request that is neither urgent nor quick does not weaken an
// earlier one that was. Callers hold the main lock.
void ZelConferenceTilesRequestLayout_(ZelConferenceTiles* tiles, ZelBool urgent, ZelBool quick)
{
    tiles->layoutNeeded = 1;
    if (urgent)
        tiles->layoutUrgent = 1;
    if (quick)
        tiles->layoutQuick = 1;
}

/* Icons are drawn here rather than stored: a shape per role on a transparent square. */
static ZelBool DrawIcon_(ZelVideoFrame* frame, uint32_t role, ZelAllocator* allocator)
{
    // Role 12 is the picture for a tile without video, so it is larger and has the shape of a
    // picture rather than a button.
    const uint32_t w = role == 12 ? 160 : 64, h = role == 12 ? 128 : 64;
    if (ZelVideoFrameConstruct(frame, ZEL_MEDIAFORMAT_RGBA, w, h, NULL, 0, NULL, allocator) == NULL)
        return ZEL_FALSE;
    uint8_t* data = ZelVideoFrameGetPlaneData(frame, 0);
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Maps the pixel centre to -1..1 on both axes, so the shapes do not depend on the
            // size: with w 64, x 0 gives u -0.984 and x 63 gives 0.984. Rows run downwards, so a
            // positive v lies in the lower half.
            const double u = (x + 0.5) / w * 2 - 1, v = (y + 0.5) / h * 2 - 1, r = sqrt(u * u + v * v);
            ZelBool on = ZEL_FALSE;
            switch (role)
            {
            case 0: on = r < 0.6 && r > 0.4; break;                              /* pin: ring */
            case 1: on = r < 0.6; break;                                          /* pinned: disc */
            case 2: on = fabs(u) < 0.6 && v > 0.2 && v < 0.5; break;              /* to strip: low bar */
            case 3: on = fabs(u) < 0.6 && v < -0.2 && v > -0.5; break;            /* to grid: high bar */
            case 4: on = (fabs(u) < 0.12 || fabs(v) < 0.12) && r < 0.8; break;   /* pad: cross */
            case 5: on = fabs(u) < 0.12 && fabs(v) < 0.8; break;                  /* slider */
            case 6: case 8: on = fabs(u) < 0.7 && fabs(v) < 0.4 && !(fabs(u) < 0.6 && fabs(v) < 0.3); break;
            case 7: case 9: on = fabs(u) < 0.7 && fabs(v) < 0.4; break;
            case 10: on = u > -0.4 && fabs(v) < (u + 0.4) * 0.6 && u < 0.4; break;
            case 11: on = u < 0.4 && fabs(v) < (0.4 - u) * 0.6 && u > -0.4; break;
            case 12: on = (fabs(u) < 0.35 && fabs(v) < 0.25) || (u > 0.35 && u < 0.6 && fabs(v) < (u - 0.2) * 0.8); break;
            // Roles without a shape of their own, such as the indicator's 13, become a small disc.
            default: on = r < 0.35; break;
            }
            uint8_t* px = data + (size_t)y * pitch + 4 * (size_t)x;
            const uint8_t grey = role == 12 ? 96 : 255;
            // Pixels outside the shape end up white with alpha 0, which lets the quad's background
            // show through. Role 12 is opaque throughout, with its shape in white on dark grey 48.
            px[0] = px[1] = px[2] = on ? 255 : grey;
            px[3] = on ? 255 : role == 12 ? 255 : 0;
            if (role == 12 && !on)
                px[0] = px[1] = px[2] = 48;
        }
    return ZEL_TRUE;
}

// The empty run gives the node the shared font and its colour before any text is set. If the run
// cannot be made, the node stays valid but has no run.
static void TextInit_(ZelConferenceTiles* tiles, ZelSceneText* node, uint32_t color)
{
    ZelSceneTextConstruct(node, tiles->allocator);
    /* Labels never take the pointer: a press goes to what they are drawn over. */
    node->base.pickable = 0;
    ZelTextRun run;
    if (ZelTextRunConstruct(&run, "", &tiles->font, tiles->colors[color], tiles->allocator) != NULL)
    {
        ZelSceneTextAddRun(node, &run);
        ZelTextRunDestruct(&run);
    }
}

// Quads start out of the pointer's reach, so decoration such as a name bar or a bar's background
// does not swallow presses. QuadInitHit_ turns picking on for those that act.
static void QuadInit_(ZelConferenceTiles* tiles, ZelSceneVideo* quad, uint32_t color, uint8_t alpha)
{
    ZelSceneVideoConstruct(quad, tiles->allocator);
    ZelSceneVideoSetBackgroundColor(quad, tiles->colors[color]);
    ZelSceneVideoSetBackgroundAlpha(quad, alpha);
    ZelSceneVideoSetScalingMode(quad, ZEL_SCENE_VIDEO_FIT);
    quad->base.pickable = 0;
}

/* A quad the pointer acts on: the viewport's pick reaches its handler. */
static void QuadInitHit_(ZelConferenceTiles* tiles, ZelSceneVideo* quad, uint32_t color, uint8_t alpha,
                         ZelSceneNodeCallback handler)
{
    QuadInit_(tiles, quad, color, alpha);
    quad->base.pickable = 1;
    quad->base.callback = handler;
}

/* ---------------------------------------------------------------- animations of bars and views */

static void BarTarget_(void* context, double* values)
{
    ZelConferenceTilesBar* bar = static_cast<ZelConferenceTilesBar*>(context);
    ZelConferenceTiles* tiles = bar->tiles_;
    values[0] = tiles->barsShown ? 0 : bar->bottom ? -44 : 32;
    const ZelConferenceTilesView* view = tiles->primary;
    values[1] = view != NULL ? view->rotated.x1 - view->rotated.x0 : tiles->defaultWidth;
}

// y grows upwards here, so the bottom bar hangs on y0 and the top bar on y1. In a view of 1280x720
// at the origin the top bar sits at 720 when shown and 752 when hidden, the bottom bar at 0 and
// -44. Without a primary view the bar stays where it was.
static void BarApply_(void* context, const double* values)
{
    ZelConferenceTilesBar* bar = static_cast<ZelConferenceTilesBar*>(context);
    const ZelConferenceTilesView* view = bar->tiles_->primary;
    if (view == NULL)
        return;
    const double y = bar->bottom ? view->rotated.y0 : view->rotated.y1;
    ZelSceneMatrixTransformSetTranslation(&bar->transform, view->rotated.x0, y + values[0], 0);
}

static void CameraTarget_(void* context, double* values)
{
    ZelConferenceTilesView* view = static_cast<ZelConferenceTilesView*>(context);
    // Quarter turns of the camera's up direction for rotations 0 to 3: up, down, right and left in
    // scene coordinates. The rows must agree with the way DeriveRotated_ turns the rectangle.
    static const int32_t quarter[4] = {1, 3, 0, 2};
    int32_t d = quarter[view->rotation & 3];
    // Brings the new direction within two quarter turns of the current one, so the camera takes
    // the short way round. Going from rotation 1 to 2 means index 3 to 0; the 0 becomes 4, and the
    // camera turns 90 degrees on instead of 270 back. The index may therefore leave 0..3.
    while (d - view->cameraIndex > 2)
        d -= 4;
    while (view->cameraIndex - d > 2)
        d += 4;
    values[0] = (view->rotated.x0 + view->rotated.x1) / 2.0;
    values[1] = (view->rotated.y0 + view->rotated.y1) / 2.0;
    // The angle is rewritten only when the direction changes; otherwise the stored one is offered
    // again as the target.
    if (d != view->cameraIndex)
    {
        view->cameraAngle = d * 1.570796326795;
        view->cameraIndex = d;
    }
    values[2] = view->cameraAngle;
}

static void CameraApply_(void* context, const double* values)
{
    ZelConferenceTilesView* view = static_cast<ZelConferenceTilesView*>(context);
    view->cameraCenter[0] = values[0];
    view->cameraCenter[1] = values[1];
    // Eye and target share x and y, so the camera looks straight along -z and the angle turns the
    // picture through the up vector alone. An angle of a quarter turn gives up (0, 1), the upright
    // picture.
    ZelSceneLookAtSetEye(&view->camera, values[0], values[1], 0);
    ZelSceneLookAtSetTarget(&view->camera, values[0], values[1], -1);
    ZelSceneLookAtSetUp(&view->camera, cos(values[2]), sin(values[2]), 0);
}

static void OverlayTarget_(void* context, double* values)
{
    ZelConferenceTilesView* view = static_cast<ZelConferenceTilesView*>(context);
    ZelConferenceTilesPlaceOverlayImage(view->tiles_, view, values);
}

// The two values are the image's right edge and its lower y. With an image of 200x50, values 1270
// and 10 cover x 1070 to 1270 and y 10 to 60. The depth of 9.5 lies inside the view's range of -10
// to 10.
static void OverlayApply_(void* context, const double* values)
{
    ZelConferenceTilesView* view = static_cast<ZelConferenceTilesView*>(context);
    const double w = view->tiles_->overlaySize[0], h = view->tiles_->overlaySize[1];
    ZelSceneVideoSetRect(&view->overlay, values[0] - w, values[1], values[0], values[1] + h, 9.5);
}

static void TileTargetThunk_(void* context, double* values)
{
    ZelConferenceTilesTile* tile = static_cast<ZelConferenceTilesTile*>(context);
    ZelConferenceTilesTileTarget(tile->tiles_, tile, values);
}

static void TileApply_(void* context, const double* values)
{
    ZelConferenceTilesTile* tile = static_cast<ZelConferenceTilesTile*>(context);
    // Records the rectangle at this moment of the animation before icons and labels are laid out
    // again, so that the parts of a tile move together.
    tile->display = {values[0], values[1], values[2], values[3]};
    /* The picture at the back depth: the name bar sits between it and the texts and icons. */
    ZelSceneVideoSetRect(&tile->video, values[0], values[1], values[2], values[3], tile->back);
    ZelConferenceTilesLayoutIcons(tile->tiles_, tile);
    ZelConferenceTilesLayoutLabels(tile->tiles_, tile);
}

/* ---------------------------------------------------------------- bars and buttons */

static const double kIdentity_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// barsShown must be set before this runs, as the bar copies its visibility from it. tiles_ comes
// first because the animation callbacks reach everything through the bar. The group points at the
// transform inside the bar, so a bar must not be moved in memory.
static void BarConstruct_(ZelConferenceTiles* tiles, ZelConferenceTilesBar* bar, ZelBool bottom)
{
    bar->tiles_ = tiles;
    bar->bottom = bottom ? 1 : 0;
    ZelSceneGroupConstruct(&bar->group, tiles->allocator);
    ZelSceneMatrixTransformConstruct(&bar->transform, 0, 0, 0, kIdentity_, tiles->allocator);
    bar->group.base.transform = &bar->transform;
    QuadInit_(tiles, &bar->background, 11, 192);
    ZelSceneGroupAddChild(&bar->group, &bar->background.base);
    ZelVectorConstructDefault(&bar->buttons, tiles->allocator);
    ZelConferenceTilesAnimationConstruct(&bar->animation, tiles, 2, BarTarget_, BarApply_, bar);
    bar->shownButtons = 0;
    bar->layoutNeeded = 1;
    bar->visible = tiles->barsShown;
    bar->group.base.visible = tiles->barsShown;
}

// Undoes BarConstruct_ backwards. The animation goes first because its callbacks use the bar, and
// the group lets go of the transform before that is destroyed. The vector holds plain pointers, so
// the buttons are not freed here.
static void BarDestruct_(ZelConferenceTilesBar* bar)
{
    ZelConferenceTilesAnimationDestruct(&bar->animation);
    ZelVectorDestruct(&bar->buttons);
    ZelSceneGroupRemoveChild(&bar->group, &bar->background.base);
    ZelSceneVideoDestruct(&bar->background);
    bar->group.base.transform = NULL;
    ZelSceneMatrixTransformDestruct(&bar->transform);
    ZelSceneGroupDestruct(&bar->group);
}

// Runs when the last reference goes and finds the button by stepping back from its ref member. The
// allocator is read before the memory is returned, and it comes from the tiles object, which must
// therefore outlive its buttons.
static void ButtonRelease_(ZelRefCounted* ref)
{
    ZelConferenceTilesButton* button =
        reinterpret_cast<ZelConferenceTilesButton*>(reinterpret_cast<char*>(ref) - offsetof(ZelConferenceTilesButton, ref));
    ZelAllocator* allocator = button->tiles_->allocator;
    ZelSceneVideoDestruct(&button->quad);
    ZelAllocatorDeallocate(allocator, button, sizeof(*button));
}

// Creates a button that is listed in its bar but not yet shown. The caller holds the first
// reference and gives it up through ZelConferenceTilesButtonDestroy. If the list cannot grow, the
// button is still returned, and the later removal from the list simply finds nothing.
ZelConferenceTilesButton* ZelConferenceTilesCreateButton(ZelConferenceTiles* tiles, ZelConferenceTilesButtonClick click,
                                                         void* clickData, uint32_t kind)
{
    ZelConferenceTilesButton* button =
        static_cast<ZelConferenceTilesButton*>(ZelAllocatorAllocate(tiles->allocator, sizeof(ZelConferenceTilesButton)));
    if (button == NULL)
        return NULL;
    memset(static_cast<void*>(button), 0, sizeof(*button));
    button->ops = &gZelConferenceTilesButtonOps;
    button->click = click;
    button->clickData = clickData;
    button->kind = kind;
    ZelRefCountedConstruct(&button->ref, ButtonRelease_);
    button->tiles_ = tiles;
    // The click handler decides the bar: a button with one goes to the bottom bar, index 1, and
    // one without, such as the indicator, to the top bar.
    button->isBottom = click != NULL;
    QuadInitHit_(tiles, &button->quad, 12, 0, ZelConferenceTilesButtonHit_);
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesBar* bar = &tiles->bars[button->isBottom ? 1 : 0];
    if (!ZelVectorPushBack(&bar->buttons, &button))
        LOG_(WARNING, "button left out of its bar");
    ZelMutexUnlock(&tiles->lock);
    return button;
}

// Detaches the button from bar, list and pending input under the lock, then drops the creator's
// reference. Presses hold references of their own, so the memory can last longer than this call.
void ZelConferenceTilesButtonDestroy(ZelConferenceTilesButton* button)
{
    ZelConferenceTiles* tiles = button->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesBar* bar = &tiles->bars[button->isBottom ? 1 : 0];
    if (button->shown)
    {
        ZelSceneGroupRemoveChild(&bar->group, &button->quad.base);
        bar->shownButtons--;
        bar->layoutNeeded = 1;
        button->shown = 0;
    }
    VectorRemove_(&bar->buttons, button);
    ZelConferenceTilesForgetButton_(tiles, button);
    ZelMutexUnlock(&tiles->lock);
    ZelRefCountedRelease(&button->ref);
}

// The old image is flushed first, so a NULL frame leaves the button without a picture.
void ZelConferenceTilesButtonSetImage(ZelConferenceTilesButton* button, const ZelVideoFrame* frame)
{
    ZelSceneVideoFlush(&button->quad);
    if (frame != NULL)
        ZelSceneVideoAddFrame(&button->quad, frame);
}

// Does nothing when the state is already the wanted one, so the count of shown buttons stays right
// over repeated calls. Both sides are reduced to 0 or 1 first, because the flag may be any nonzero
// value. ZelConferenceTilesParticipantSetIndicator calls this with the lock held, so the mutex
// must allow nesting.
void ZelConferenceTilesButtonShow(ZelConferenceTilesButton* button, ZelBool shown)
{
    ZelConferenceTiles* tiles = button->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesBar* bar = &tiles->bars[button->isBottom ? 1 : 0];
    if ((shown != 0) != (button->shown != 0))
    {
        button->shown = shown ? 1 : 0;
        if (shown)
        {
            ZelSceneGroupAddChild(&bar->group, &button->quad.base);
            bar->shownButtons++;
        }
        else
        {
            ZelSceneGroupRemoveChild(&bar->group, &button->quad.base);
            bar->shownButtons--;
        }
        bar->layoutNeeded = 1;
        // A button shown while the bars are hidden brings them back, or nobody would see it. The
        // toggle flips the state, hence the check before it.
        if (shown && !tiles->barsShown)
            ZelConferenceTilesToggleBars(tiles, ZelConferenceTilesNow_(tiles));
    }
    ZelMutexUnlock(&tiles->lock);
}

/* ---------------------------------------------------------------- construction */

ZelConferenceTiles* ZelConferenceTilesConstruct(ZelConferenceTiles* tiles, uint32_t aspectWidth,
                                                uint32_t aspectHeight, uint32_t cropWidth, uint32_t cropHeight,
                                                ZelBool barsShown, ZelBool spareLayouts, const ZelSharedPtr* font,
                                                double labelScale, void* ownerData, ZelAllocator* allocator)
{
    // Builds the object in memory supplied by the caller, who keeps that memory when NULL comes
    // back. Zeroing first gives the many fields not set below a defined start.
    memset(static_cast<void*>(tiles), 0, sizeof(*tiles));
    tiles->allocator = allocator != NULL ? allocator : ZelAllocatorGetDefault();
    allocator = tiles->allocator;
    tiles->ops = &gZelConferenceTilesOps;
    tiles->ownerData = ownerData;
    tiles->clock = MonotonicClock_;
    // Counts the stages that are complete. The fail label undoes exactly those, from the last to
    // the first, so a new stage that can fail needs its own number here and a matching branch
    // there.
    uint32_t step = 0;
    if (ZelMutexConstruct(&tiles->lock) == NULL)
        goto fail;
    step = 1;
    memcpy(tiles->colors, gColors_, sizeof(gColors_));
    for (uint32_t i = 0; i < ZEL_CONFERENCETILES_ICON_COUNT; ++i)
        if (!DrawIcon_(&tiles->icons[i], i, allocator))
        {
            // A failure in the middle of the icons is cleaned up here, because the ladder at the
            // end releases the whole set and only from step 2 on. With i at 5, icons 0 to 4 are
            // destroyed.
            for (uint32_t j = 0; j < i; ++j)
                ZelVideoFrameDestruct(&tiles->icons[j]);
            goto fail;
        }
    step = 2;
    // A font given by the owner is shared; with none, or with an empty pointer, the default font
    // is used.
    if ((font != NULL && font->object != NULL ? ZelSharedPtrConstructCopy(&tiles->font, font)
                                              : ZelFontConstructDefault(&tiles->font, allocator)) == NULL)
    {
        LOG_(ERROR, "no font for the conference tiles");
        goto fail;
    }
    step = 3;
    ZelVectorConstructDefault(&tiles->views, allocator);
    // The rectangle assumed until there is a view. The stale mark makes
    // ZelConferenceTilesOffStage_ work it out afresh when it is first needed.
    tiles->unionRect = {0, 0, 800, 800};
    tiles->defaultWidth = 800;
    tiles->defaultHeight = 800;
    tiles->unionStale = 1;
    ZelVectorConstructDefault(&tiles->tiles, allocator);
    // An aspect of zero falls back to 16:9, which also keeps the division in
    // ZelConferenceTilesOffStage_ from dividing by zero. The crop values are capped at 100.
    tiles->aspect[0] = aspectWidth != 0 ? aspectWidth : 16;
    tiles->aspect[1] = aspectHeight != 0 ? aspectHeight : 9;
    tiles->crop[0] = cropWidth > 100 ? 100 : cropWidth;
    tiles->crop[1] = cropHeight > 100 ? 100 : cropHeight;
    if (ZelTileLayoutConstruct(&tiles->grid, tiles->aspect[0], tiles->aspect[1], tiles->crop[0], tiles->crop[1],
                               ZEL_TRUE, ZEL_FALSE, ZEL_TRUE, allocator) == NULL)
        goto fail;
    step = 4;
    tiles->largeCount = -1;
    tiles->maxTiles = ZEL_CONFERENCETILES_MAX_TILES;
    tiles->remoteQuota = ZEL_CONFERENCETILES_MAX_TILES;
    tiles->curve = ZelTransitionCurveGetCubic();
    // The transition curves have to be initialized before any tiles object is built; an empty
    // table of operations shows that this has not happened.
    if (tiles->curve->ops == NULL)
    {
        LOG_(ERROR, "the transition curves are not initialized");
        goto fail;
    }
    tiles->pipCorner[0] = 2;
    tiles->pipCorner[1] = 0;
    ZelSceneGroupConstruct(&tiles->root, allocator);
    ZelSceneGroupConstruct(&tiles->overlayGroup, allocator);
    ZelVideoFrameConstructDefault(&tiles->overlayImage, allocator);
    // Set before the bars are built, since BarConstruct_ reads it for their visibility.
    tiles->barsShown = barsShown ? 1 : 0;
    tiles->spareLayouts = spareLayouts ? 1 : 0;
    BarConstruct_(tiles, &tiles->bars[0], ZEL_FALSE);
    BarConstruct_(tiles, &tiles->bars[1], ZEL_TRUE);
    TextInit_(tiles, &tiles->title, 14);
    TextInit_(tiles, &tiles->timer, 14);
    ZelVectorConstructDefault(&tiles->presses, allocator);
    tiles->topBarDefault = 1;
    tiles->bottomBarDefault = 1;
    ZelVectorConstructDefault(&tiles->liveMeters, allocator);
    ZelVectorConstructDefault(&tiles->freeMeters, allocator);
    ZelVectorConstructDefault(&tiles->strokes, allocator);
    tiles->showNames = 1;
    tiles->highlightMode = 2;
    tiles->labelScale = labelScale;
    step = 5;
    if (!ZelConferenceTilesStripConstruct(tiles, &tiles->strips[0], ZEL_FALSE))
        goto fail;
    step = 6;
    if (!ZelConferenceTilesStripConstruct(tiles, &tiles->strips[1], ZEL_TRUE))
        goto fail;
    step = 7;
    // Built without a click handler and so placed in the top bar. It stays hidden until a
    // participant raises its indicator.
    tiles->indicator = ZelConferenceTilesCreateButton(tiles, NULL, NULL, 0);
    if (tiles->indicator == NULL)
        goto fail;
    ZelConferenceTilesButtonSetImage(tiles->indicator, &tiles->icons[13]);
    step = 8;
    if (ZelCollatorConstructUserDefault(&tiles->collator, allocator) == NULL)
        goto fail;
    step = 9;
    if (ZelMutexConstruct(&tiles->deliveryLock) == NULL)
        goto fail;
    step = 10;
    if (ZelSemaphoreConstruct(&tiles->wake, 0) == NULL)
        goto fail;
    step = 11;
    // The thread comes last because it receives the tiles object and may use its locks, strips and
    // wake semaphore as soon as it starts.
    if (ZelThreadConstruct(&tiles->thread, "TilesUpdate", ZelThreadGetNormalPriority(), 0,
                           ZelConferenceTilesUpdateThread, tiles) == NULL)
        goto fail;
    step = 12;
    if (!ZelThreadStart(&tiles->thread))
        goto fail;
    return tiles;

// Only what the step counter says exists is taken down, in the reverse of the order of building. A
// thread that was constructed but failed to start is destructed without a join.
fail:
    LOG_(ERROR, "conference tiles construction failed at step %u", step);
    if (step >= 12)
        ZelThreadDestruct(&tiles->thread);
    if (step >= 11)
        ZelSemaphoreDestruct(&tiles->wake);
    if (step >= 10)
        ZelMutexDestruct(&tiles->deliveryLock);
    if (step >= 9)
        ZelCollatorDestruct(&tiles->collator);
    if (step >= 8)
        ZelConferenceTilesButtonDestroy(tiles->indicator);
    if (step >= 7)
        ZelConferenceTilesStripDestruct(tiles, &tiles->strips[1]);
    if (step >= 6)
        ZelConferenceTilesStripDestruct(tiles, &tiles->strips[0]);
    if (step >= 5)
    {
        // Step 5 covers everything built between the grid and the strips in one go, as nothing in
        // that stretch is tested for failure.
        ZelVectorDestruct(&tiles->strokes);
        ZelVectorDestruct(&tiles->freeMeters);
        ZelVectorDestruct(&tiles->liveMeters);
        ZelVectorDestruct(&tiles->presses);
        ZelSceneTextDestruct(&tiles->timer);
        ZelSceneTextDestruct(&tiles->title);
        BarDestruct_(&tiles->bars[1]);
        BarDestruct_(&tiles->bars[0]);
        ZelVideoFrameDestruct(&tiles->overlayImage);
        ZelSceneGroupDestruct(&tiles->overlayGroup);
        ZelSceneGroupDestruct(&tiles->root);
    }
    if (step >= 4)
        ZelTileLayoutDestruct(&tiles->grid);
    if (step >= 3)
    {
        ZelVectorDestruct(&tiles->tiles);
        ZelVectorDestruct(&tiles->views);
        ZelSharedPtrDestruct(&tiles->font);
    }
    if (step >= 2)
        for (uint32_t i = 0; i < ZEL_CONFERENCETILES_ICON_COUNT; ++i)
            ZelVideoFrameDestruct(&tiles->icons[i]);
    if (step >= 1)
        ZelMutexDestruct(&tiles->lock);
    return NULL;
}

void ZelConferenceTilesDestruct(ZelConferenceTiles* tiles)
{
    // The thread is stopped, woken and joined before anything else is touched, so it cannot run on
    // members that are being destroyed. Without the release it could stay asleep on the semaphore
    // and the join would not return.
    tiles->stop.store(1);
    ZelSemaphoreRelease_(&tiles->wake);
    ZelThreadJoin(&tiles->thread);
    ZelThreadDestruct(&tiles->thread);
    // Each call takes its view out of the list, which ends the loop; going from the end spares the
    // vector from moving entries. The call locks for itself.
    while (ZelVectorSize(&tiles->views) != 0)
        ZelConferenceTilesViewDestroy(tiles->views.end[-1]);
    ZelMutexLock(&tiles->lock);
    // Tiles go after the views and under the lock that deleting a tile requires. Each deletion
    // shortens the list.
    while (ZelVectorSize(&tiles->tiles) != 0)
        ZelConferenceTilesDeleteTile_(tiles, tiles->tiles.end[-1]);
    for (ZelConferenceTilesStroke** s = tiles->strokes.begin; s != tiles->strokes.end; ++s)
        ZelAllocatorDeallocate(tiles->allocator, *s, sizeof(**s));
    ZelVectorDestruct(&tiles->strokes);
    // Every recorded press keeps a reference to its button, which has to be given back before the
    // list goes.
    for (ZelConferenceTilesButton** b = tiles->presses.begin; b != tiles->presses.end; ++b)
        ZelRefCountedRelease(&(*b)->ref);
    ZelVectorDestruct(&tiles->presses);
    // Meters in use and meters kept for reuse are owned by these two lists, so both are emptied
    // the same way.
    for (ZelVector<ZelConferenceTilesAudioMeter*>* list : {&tiles->liveMeters, &tiles->freeMeters})
    {
        for (ZelConferenceTilesAudioMeter** m = list->begin; m != list->end; ++m)
        {
            ZelSceneVideoDestruct(&(*m)->quad);
            ZelAllocatorDeallocate(tiles->allocator, *m, sizeof(**m));
        }
        ZelVectorDestruct(list);
    }
    // Both rings are drained before their slots are freed, because a slot only points at a change.
    // The slot memory is returned with the size it has from the ring's capacity.
    for (ZelConferenceTilesRing* ring : {&tiles->pending, &tiles->freeChanges})
    {
        ZelConferenceTilesChange* change;
        while ((change = ZelConferenceTilesRingPop_(ring)) != NULL)
            ZelConferenceTilesChangeFree_(tiles, change);
        ZelAllocatorDeallocate(tiles->allocator, ring->slots, ring->capacity * sizeof(*ring->slots));
    }
    ZelMutexUnlock(&tiles->lock);
    ZelSemaphoreDestruct(&tiles->wake);
    ZelMutexDestruct(&tiles->deliveryLock);
    ZelCollatorDestruct(&tiles->collator);
    // The button has to go while the bars still exist, since destroying it takes it out of the top
    // bar's group and list.
    ZelConferenceTilesButtonDestroy(tiles->indicator);
    ZelConferenceTilesStripDestruct(tiles, &tiles->strips[1]);
    ZelConferenceTilesStripDestruct(tiles, &tiles->strips[0]);
    // Title and timer hang in the top bar only in some status modes, so each is detached only if
    // it is marked as attached.
    if (tiles->titleAttached)
        ZelSceneGroupRemoveChild(&tiles->bars[0].group, &tiles->title.base);
    if (tiles->timerAttached)
        ZelSceneGroupRemoveChild(&tiles->bars[0].group, &tiles->timer.base);
    ZelSceneTextDestruct(&tiles->timer);
    ZelSceneTextDestruct(&tiles->title);
    BarDestruct_(&tiles->bars[1]);
    BarDestruct_(&tiles->bars[0]);
    ZelVideoFrameDestruct(&tiles->overlayImage);
    ZelSceneGroupDestruct(&tiles->overlayGroup);
    ZelSceneGroupDestruct(&tiles->root);
    ZelTileLayoutDestruct(&tiles->grid);
    ZelVectorDestruct(&tiles->tiles);
    ZelVectorDestruct(&tiles->views);
    ZelSharedPtrDestruct(&tiles->font);
    for (uint32_t i = 0; i < ZEL_CONFERENCETILES_ICON_COUNT; ++i)
        ZelVideoFrameDestruct(&tiles->icons[i]);
    ZelMutexDestruct(&tiles->lock);
}

void ZelConferenceTilesSetClock(ZelConferenceTiles* tiles, ZelConferenceTilesClock clock, void* context)
{
    ZelMutexLock(&tiles->lock);
    // NULL brings the monotonic system clock back, which ignores the context.
    tiles->clock = clock != NULL ? clock : MonotonicClock_;
    tiles->clockContext = context;
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetTitle(ZelConferenceTiles* tiles, const char* text)
{
    ZelMutexLock(&tiles->lock);
    // The text is passed as an argument to "%s", so a percent sign in a title is shown and not
    // read as a format. NULL clears the title.
    ZelSceneTextPrintf(&tiles->title, "%s", text != NULL ? text : "");
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetStatusMode(ZelConferenceTiles* tiles, uint32_t mode)
{
    ZelMutexLock(&tiles->lock);
    // Repeating the current mode changes nothing, so a running timer is not reset and the hide
    // lock is not taken twice. Modes above 2 are ignored.
    if (mode != tiles->statusMode && mode <= 2)
    {
        const ZelTime now = ZelConferenceTilesNow_(tiles);
        ZelSceneGroup* top = &tiles->bars[0].group;
        // What the old mode held is undone first and what the new mode needs follows. The title is
        // shown in modes 1 and 2 alike, so moving between those two leaves it attached.
        if (tiles->statusMode == 0 && !tiles->titleAttached)
            tiles->titleAttached = ZelSceneGroupAddChild(top, &tiles->title.base) ? 1 : 0;
        // Mode 1 keeps the bars from hiding through one count in hideLocks. When the last count
        // goes, the bars get five more seconds, 5000000000 ns, from now.
        if (tiles->statusMode == 1 && tiles->hideLocks != 0 && --tiles->hideLocks == 0)
            tiles->autoHideDeadline = now + 5000000000LL;
        if (tiles->statusMode == 2 && tiles->timerAttached)
        {
            ZelSceneGroupRemoveChild(top, &tiles->timer.base);
            tiles->timerAttached = 0;
        }
        if (mode == 0 && tiles->titleAttached)
        {
            ZelSceneGroupRemoveChild(top, &tiles->title.base);
            tiles->titleAttached = 0;
        }
        if (mode == 1)
        {
            // The bars are brought up before the lock is taken. The toggle is called only when
            // they are hidden, as it would otherwise hide them.
            if (!tiles->barsShown)
                ZelConferenceTilesToggleBars(tiles, now);
            tiles->hideLocks++;
        }
        if (mode == 2)
        {
            // The timer starts at "00:00" and callStart marks the moment from which the call is
            // counted, so entering mode 2 again begins a new count.
            ZelSceneTextPrintf(&tiles->timer, "%02d:%02d", 0, 0);
            if (!tiles->timerAttached)
                tiles->timerAttached = ZelSceneGroupAddChild(top, &tiles->timer.base) ? 1 : 0;
            tiles->callStart = now;
        }
        tiles->statusMode = mode;
    }
    ZelMutexUnlock(&tiles->lock);
}

/* ---------------------------------------------------------------- tiles */

ZelConferenceTilesIntRect ZelConferenceTilesOffStage_(ZelConferenceTiles* tiles)
{
    // Gives the place outside the views where new tiles wait. The rectangle around all views is
    // kept and worked out again only after a view was added, removed, resized or turned, which
    // those calls mark with unionStale.
    ZelConferenceTilesIntRect u = tiles->unionRect;
    if (tiles->unionStale)
    {
        if (ZelVectorSize(&tiles->views) == 0)
            u = {0, 0, (int32_t)tiles->defaultWidth, (int32_t)tiles->defaultHeight};
        else
        {
            u = tiles->views.begin[0]->rotated;
            for (ZelConferenceTilesView** v = tiles->views.begin + 1; v != tiles->views.end; ++v)
            {
                const ZelConferenceTilesIntRect& r = (*v)->rotated;
                u = {r.x0 < u.x0 ? r.x0 : u.x0, r.y0 < u.y0 ? r.y0 : u.y0, r.x1 > u.x1 ? r.x1 : u.x1,
                     r.y1 > u.y1 ? r.y1 : u.y1};
            }
        }
        tiles->unionRect = u;
        tiles->unionStale = 0;
    }
    // A third of the first view's width, with the height from the aspect. For one view of 1200x800
    // at 16:9 that is 400x225, centred on 600 and ending 100 below the lower edge: {400, -325,
    // 800, -100}. Without a view the width is 300.
    const int32_t w = ZelVectorSize(&tiles->views) != 0
                          ? (tiles->views.begin[0]->rotated.x1 - tiles->views.begin[0]->rotated.x0) / 3
                          : 300;
    // The product is formed in 64 bits, so a large width or aspect value does not overflow before
    // the division.
    const int32_t h = (int32_t)((int64_t)w * tiles->aspect[1] / tiles->aspect[0]);
    const int32_t cx = (u.x0 + u.x1) / 2, top = u.y0 - 100;
    return {cx - w / 2, top - h, cx - w / 2 + w, top};
}

// Runs when the last reference to a tile goes. The animation is destructed first because it points
// back at the tile. Icons and texts are taken out of the group only if marked as attached.
static void TileReleaseRef_(ZelRefCounted* ref)
{
    ZelConferenceTilesTile* tile =
        reinterpret_cast<ZelConferenceTilesTile*>(reinterpret_cast<char*>(ref) - offsetof(ZelConferenceTilesTile, ref));
    ZelConferenceTiles* tiles = tile->tiles_;
    ZelConferenceTilesAnimationDestruct(&tile->animation);
    ZelVectorDestruct(&tile->meters);
    for (uint32_t i = 0; i < 4; ++i)
    {
        if (tile->iconShown[i])
            ZelSceneGroupRemoveChild(&tile->group, &tile->icons[i].base);
        ZelSceneVideoDestruct(&tile->icons[i]);
    }
    ZelSceneGroupRemoveChild(&tile->group, &tile->nameBar.base);
    ZelSceneVideoDestruct(&tile->nameBar);
    for (uint32_t i = 0; i < 6; ++i)
    {
        if (tile->textAttached[i])
            ZelSceneGroupRemoveChild(&tile->group, &tile->texts[i].base);
        ZelSceneTextDestruct(&tile->texts[i]);
    }
    ZelSceneGroupRemoveChild(&tile->group, &tile->video.base);
    ZelSceneVideoDestruct(&tile->video);
    ZelSceneGroupDestruct(&tile->group);
    // The tile's reference keeps the participant alive up to this point. It may be the last one
    // and free the participant, so nothing may read it afterwards.
    ZelConferenceTilesParticipantRelease(tile->participant);
    ZelAllocatorDeallocate(tiles->allocator, tile, sizeof(*tile));
}

void ZelConferenceTilesTileRelease_(ZelConferenceTilesTile* tile)
{
    ZelRefCountedRelease(&tile->ref);
}

void ZelConferenceTilesClearVideo_(ZelConferenceTilesTile* tile)
{
    ZelSceneVideoFlush(&tile->video);
    tile->videoWidth = tile->videoHeight = 0;
    tile->hasFrame = 0;
}

static void ShowNoVideo_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile)
{
    ZelSceneVideoFlush(&tile->video);
    ZelSceneVideoAddFrame(&tile->video, &tiles->icons[12]);
    tile->videoWidth = ZelVideoFrameGetWidth(&tiles->icons[12]);
    tile->videoHeight = ZelVideoFrameGetHeight(&tiles->icons[12]);
    tile->hasFrame = 0;
}

static void SetStreamText_(ZelConferenceTilesTile* tile)
{
    ZelSceneTextPrintf(&tile->texts[ZEL_CONFERENCETILES_TEXT_STREAM], "%s",
                       tile->stream != NULL ? ZelStringCStr(&tile->stream->name) : "");
}

// Returns a tile with two references, one for the tiles list and one for the caller, who releases
// it after storing plain pointers. Callers hold the main lock. NULL means that memory ran out or
// the list could not grow, and nothing is left behind then.
static ZelConferenceTilesTile* CreateTile_(ZelConferenceTiles* tiles, ZelConferenceTilesParticipant* p, uint32_t kind)
{
    ZelConferenceTilesTile* tile =
        static_cast<ZelConferenceTilesTile*>(ZelAllocatorAllocate(tiles->allocator, sizeof(ZelConferenceTilesTile)));
    if (tile == NULL)
        return NULL;
    memset(static_cast<void*>(tile), 0, sizeof(*tile));
    ZelRefCountedConstruct(&tile->ref, TileReleaseRef_);
    tile->tiles_ = tiles;
    ZelConferenceTilesParticipantAcquire(p);
    tile->participant = p;
    tile->kind = kind;
    tile->remote = p->remote;
    // Only the camera of a remote participant that supports it can be dynamic. The request mode
    // set further down follows from this.
    tile->dynamic = p->remote && kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->dynamicCapable;
    ZelSceneGroupConstruct(&tile->group, tiles->allocator);
    ZelSceneVideoConstruct(&tile->video, tiles->allocator);
    tile->video.base.callback = ZelConferenceTilesTileHit_;
    ZelSceneVideoSetName(&tile->video, ZelStringCStr(&p->name));
    ZelSceneVideoSetBackgroundColor(&tile->video, tiles->colors[5]);
    ZelSceneVideoSetBackgroundAlpha(&tile->video, 255);
    ZelSceneVideoSetBorderColor(&tile->video, tiles->colors[8]);
    ZelSceneVideoSetBorderWidth(&tile->video, 1.5);
    ZelSceneVideoSetBorderEnabled(&tile->video, tiles->highlightMode != 0);
    ZelSceneVideoSetScalingMode(&tile->video, kind == ZEL_CONFERENCETILES_KIND_SHARE ? ZEL_SCENE_VIDEO_FIT
                                                                                     : tiles->cameraScaling);
    ZelSceneGroupAddChild(&tile->group, &tile->video.base);
    if (tile->remote && kind == ZEL_CONFERENCETILES_KIND_CAMERA)
        ShowNoVideo_(tiles, tile);
    for (uint32_t i = 0; i < 6; ++i)
        TextInit_(tiles, &tile->texts[i], i <= ZEL_CONFERENCETILES_TEXT_STREAM ? 3 : 1);
    ZelSceneTextPrintf(&tile->texts[ZEL_CONFERENCETILES_TEXT_NAME], "%s", ZelStringCStr(&p->name));
    ZelSceneTextPrintf(&tile->texts[ZEL_CONFERENCETILES_TEXT_RANK], "#%u", p->rank);
    QuadInit_(tiles, &tile->nameBar, 4, 80);
    tile->nameBar.base.visible = tiles->showNames;
    ZelSceneGroupAddChild(&tile->group, &tile->nameBar.base);
    // The starting images are the pin ring, the low bar, the cross and the slider. iconImage
    // remembers which one each icon shows.
    static const uint32_t icons[4] = {0, 2, 4, 5};
    for (uint32_t i = 0; i < 4; ++i)
    {
        QuadInitHit_(tiles, &tile->icons[i], 12, 0, ZelConferenceTilesIconHit_);
        tile->iconImage[i] = icons[i];
        ZelSceneVideoAddFrame(&tile->icons[i], &tiles->icons[icons[i]]);
    }
    ZelVectorConstructDefault(&tile->meters, tiles->allocator);
    // Shares start in the strip unless they belong in the grid. A local camera is fixed. The rest,
    // such as a remote camera, are placed normally.
    tile->placement = kind == ZEL_CONFERENCETILES_KIND_SHARE && !tiles->sharesInGrid ? ZEL_CONFERENCETILES_PLACEMENT_STRIP
                      : kind == ZEL_CONFERENCETILES_KIND_CAMERA && !tile->remote ? ZEL_CONFERENCETILES_PLACEMENT_FIXED
                                                                                  : ZEL_CONFERENCETILES_PLACEMENT_NORMAL;
    tile->request.mode = tile->dynamic ? ZEL_CONFERENCETILES_REQUEST_AUTO : ZEL_CONFERENCETILES_REQUEST_OFF;
    // A new tile starts off stage, so that it moves in from outside instead of appearing in the
    // middle of the picture.
    tile->target = ZelConferenceTilesOffStage_(tiles);
    tile->front = 1;
    tile->back = 0;
    tile->buttonsAllowed = 1;
    tile->strip = &tiles->strips[kind == ZEL_CONFERENCETILES_KIND_SHARE ? 1 : 0];
    ZelConferenceTilesAnimationConstruct(&tile->animation, tiles, 4, TileTargetThunk_, TileApply_, tile);
    // The restart without duration and the tick right after it settle the position before the tile
    // joins the scene in the last step.
    ZelConferenceTilesAnimationRestart(&tile->animation, 0);
    ZelConferenceTilesAnimationTick(&tile->animation, 0);
    if (tile->placement != ZEL_CONFERENCETILES_PLACEMENT_NORMAL)
        ZelConferenceTilesRefreshIcons(tiles, tile);
    ZelConferenceTilesAttachTexts_(tiles, tile);
    ZelConferenceTilesTile* self = tile;
    // The list takes the first reference. On failure the release below frees the tile again, which
    // is why it has not yet been added to the participant or the scene.
    if (!ZelVectorPushBack(&tiles->tiles, &self))
    {
        ZelConferenceTilesTileRelease_(tile);
        return NULL;
    }
    ZelRefCountedAcquire(&tile->ref);
    ZelVectorPushBack(&p->tiles, &self);
    // With spareLayouts set, a remote tile waits for an ordinary layout; otherwise the request is
    // urgent. Removal in MarkWaitingToRemove_ uses the same rule.
    ZelConferenceTilesRequestLayout_(tiles, !(tiles->spareLayouts && tile->remote), ZEL_FALSE);
    ZelSceneGroupAddChild(&tiles->root, &tile->group.base);
    return tile;
}

// The tile is not deleted here. It loses its picture, changes colour and leaves the active state,
// and a layout is requested. A tile in any other state keeps that state, so calling this twice
// does no harm.
static void MarkWaitingToRemove_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile)
{
    ZelSceneVideoSetBackgroundColor(&tile->video, tiles->colors[6]);
    ZelConferenceTilesClearVideo_(tile);
    if (tile->state == ZEL_CONFERENCETILESTATE_ACTIVE)
        tile->state = ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE;
    ZelConferenceTilesRequestLayout_(tiles, !(tiles->spareLayouts && tile->remote), ZEL_FALSE);
}

// The pointers to a tile in participant, stream, selection, strips and views hold no reference, so
// each must be cleared before the list's reference is released in the last line. A pointer kept
// elsewhere has to be added here. Callers hold the main lock.
void ZelConferenceTilesDeleteTile_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile)
{
    ZelConferenceTilesParticipant* p = tile->participant;
    VectorRemove_(&p->tiles, tile);
    if (p->placeholder == tile)
        p->placeholder = NULL;
    // The stream may already point at another tile, and that link has to survive.
    if (tile->stream != NULL && tile->stream->tile == tile)
        tile->stream->tile = NULL;
    if (tiles->selected == tile)
        tiles->selected = NULL;
    if (tiles->front == tile)
        tiles->front = NULL;
    if (tiles->pendingTap == tile)
        tiles->pendingTap = NULL;
    ZelConferenceTilesForgetTile_(tiles, tile);
    // Relies on each call taking the meter out of the tile's list; taking from the end keeps the
    // loop valid while the list shrinks.
    while (ZelVectorSize(&tile->meters) != 0)
        ZelConferenceTilesMeterRemove_(tiles, tile->meters.end[-1]);
    for (ZelConferenceTilesStrip* strip = tiles->strips; strip != tiles->strips + 2; ++strip)
        VectorRemove_(&strip->tiles, tile);
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        VectorRemove_(&(*v)->tiles, tile);
    ZelSceneGroupRemoveChild(&tiles->root, &tile->group.base);
    VectorRemove_(&tiles->tiles, tile);
    ZelConferenceTilesTileRelease_(tile);
}

/* ---------------------------------------------------------------- participants */

static void ParticipantRelease_(ZelRefCounted* ref)
{
    // Runs after the creator, the streams and the tiles have all let go, since each stream and
    // each tile holds a reference. The lists only need their own storage freed.
    ZelConferenceTilesParticipant* p = reinterpret_cast<ZelConferenceTilesParticipant*>(
        reinterpret_cast<char*>(ref) - offsetof(ZelConferenceTilesParticipant, ref));
    ZelAllocator* allocator = p->tiles_->allocator;
    ZelVectorDestruct(&p->tiles);
    ZelVectorDestruct(&p->streams);
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->audioText);
    ZelAllocatorDeallocate(allocator, p, sizeof(*p));
}

void ZelConferenceTilesParticipantAcquire(ZelConferenceTilesParticipant* participant)
{
    ZelRefCountedAcquire(&participant->ref);
}

void ZelConferenceTilesParticipantRelease(ZelConferenceTilesParticipant* participant)
{
    ZelRefCountedRelease(&participant->ref);
}

// Returns a participant with one reference, which ZelConferenceTilesParticipantDestroy gives back.
// A remote one gets a camera tile at once, before any stream exists; a local one gets tiles as its
// streams are created.
ZelConferenceTilesParticipant* ZelConferenceTilesCreateParticipant(ZelConferenceTiles* tiles, const char* name,
                                                                   ZelBool remote, void* owner)
{
    ZelConferenceTilesParticipant* p = static_cast<ZelConferenceTilesParticipant*>(
        ZelAllocatorAllocate(tiles->allocator, sizeof(ZelConferenceTilesParticipant)));
    if (p == NULL)
        return NULL;
    memset(static_cast<void*>(p), 0, sizeof(*p));
    p->ops = &gZelConferenceTilesParticipantOps;
    p->remote = remote ? 1 : 0;
    p->owner = owner;
    ZelRefCountedConstruct(&p->ref, ParticipantRelease_);
    ZelStringConstructCStr(&p->name, name != NULL ? name : "", tiles->allocator);
    ZelStringConstructDefault(&p->audioText, tiles->allocator);
    ZelVectorConstructDefault(&p->tiles, tiles->allocator);
    ZelVectorConstructDefault(&p->streams, tiles->allocator);
    p->dynamicCapable = 1;
    p->tiles_ = tiles;
    ZelMutexLock(&tiles->lock);
    // Until a selection names them, participants are numbered in the order in which they were
    // created.
    p->selectionPosition = tiles->participantCounter++;
    if (p->remote)
    {
        p->placeholder = CreateTile_(tiles, p, ZEL_CONFERENCETILES_KIND_CAMERA);
        // The reference from CreateTile_ is dropped, as the tiles list keeps the tile alive.
        // ZelConferenceTilesDeleteTile_ clears this pointer when the tile goes.
        if (p->placeholder != NULL)
            ZelConferenceTilesTileRelease_(p->placeholder);
    }
    ZelMutexUnlock(&tiles->lock);
    return p;
}

void ZelConferenceTilesParticipantDestroy(ZelConferenceTilesParticipant* p)
{
    ZelConferenceTiles* tiles = p->tiles_;
    ZelMutexLock(&tiles->lock);
    // The placeholder is only marked, so it can leave with the next layout while its own reference
    // keeps the participant valid.
    if (p->placeholder != NULL)
        MarkWaitingToRemove_(tiles, p->placeholder);
    // Lowering the indicator keeps the shared count right; otherwise the button would stay in the
    // bar for a participant who has left.
    if (p->indicator)
        ZelConferenceTilesParticipantSetIndicator(p, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
    // The main lock has been released by now, so the two locks are not nested here. Whoever holds
    // deliveryLock sees a destroyed flag that cannot change under it.
    ZelMutexLock(&tiles->deliveryLock);
    p->destroyed = 1;
    ZelMutexUnlock(&tiles->deliveryLock);
    ZelConferenceTilesParticipantRelease(p);
}

void ZelConferenceTilesParticipantSetName(ZelConferenceTilesParticipant* p, const char* name)
{
    ZelConferenceTiles* tiles = p->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelStringAssignCStr(&p->name, name != NULL ? name : "");
    for (ZelConferenceTilesTile** t = p->tiles.begin; t != p->tiles.end; ++t)
        ZelSceneTextPrintf(&(*t)->texts[ZEL_CONFERENCETILES_TEXT_NAME], "%s", ZelStringCStr(&p->name));
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesParticipantSetIndicator(ZelConferenceTilesParticipant* p, ZelBool flag)
{
    ZelConferenceTiles* tiles = p->tiles_;
    ZelMutexLock(&tiles->lock);
    if ((flag != 0) != (p->indicator != 0))
    {
        p->indicator = flag ? 1 : 0;
        // The count is shared by all participants, and the button changes only between 0 and 1:
        // the first to raise it shows the button, the last to lower it hides it. Each call moves
        // the count once, because the second condition tests the flag before it decrements.
        if (flag && tiles->indicatorCount++ == 0)
            ZelConferenceTilesButtonShow(tiles->indicator, ZEL_TRUE);
        else if (!flag && --tiles->indicatorCount == 0)
            ZelConferenceTilesButtonShow(tiles->indicator, ZEL_FALSE);
    }
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesParticipantSetHidden(ZelConferenceTilesParticipant* p, ZelBool flag)
{
    ZelMutexLock(&p->tiles_->lock);
    p->hidden = flag ? 1 : 0;
    ZelConferenceTilesRequestLayout_(p->tiles_, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&p->tiles_->lock);
}

void ZelConferenceTilesParticipantSetDynamicCapable(ZelConferenceTilesParticipant* p, ZelBool flag)
{
    ZelMutexLock(&p->tiles_->lock);
    p->dynamicCapable = flag ? 1 : 0;
    // The flag concerns remote cameras, whose tile is the placeholder; CreateTile_ reads the
    // participant's flag for a placeholder made later.
    if (p->remote && p->placeholder != NULL)
        p->placeholder->dynamic = p->dynamicCapable;
    ZelConferenceTilesRequestLayout_(p->tiles_, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&p->tiles_->lock);
}

void ZelConferenceTilesParticipantSetAudioText(ZelConferenceTilesParticipant* p, const char* text)
{
    ZelMutexLock(&p->tiles_->lock);
    ZelStringAssignCStr(&p->audioText, text != NULL ? text : "");
    ZelMutexUnlock(&p->tiles_->lock);
}

// Accepts a missing tile, which counts as not in the grid.
static ZelBool InGrid_(const ZelConferenceTilesTile* tile)
{
    return tile != NULL && tile->placedBy == ZEL_CONFERENCETILES_PLACED_GRID;
}

// Takes the participants in order of importance, the first being the current speaker. Membership
// is marked by a generation number, so those left out need no visit: their number no longer
// matches the current one.
void ZelConferenceTilesSetSelectedParticipants(ZelConferenceTiles* tiles,
                                               ZelConferenceTilesParticipant* const* participants, uint32_t count)
{
    ZelMutexLock(&tiles->lock);
    const uint32_t previous = tiles->selectionGeneration++;
    const uint32_t generation = tiles->selectionGeneration;
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelConferenceTilesParticipant* p = participants[i];
        // firstSince is kept only if this participant also led the previous selection. The test
        // for 0 matters on the first call, when previous is 0 as well: a new participant with
        // generation 0 and position 0 would otherwise pass for the one who already led.
        if (i == 0 && (p->selectionGeneration == 0 || p->selectionGeneration != previous || p->selectionPosition != 0))
            p->firstSince = now;
        p->selectionGeneration = generation;
        p->selectionPosition = i;
        p->rank = i;
        // Only the leader can be highlighted, and only in modes 2 and 3; the others in the list
        // get the normal border back.
        const ZelBool highlight = i == 0 && (tiles->highlightMode == 2 || tiles->highlightMode == 3);
        for (ZelConferenceTilesTile** t = p->tiles.begin; t != p->tiles.end; ++t)
        {
            ZelSceneTextPrintf(&(*t)->texts[ZEL_CONFERENCETILES_TEXT_RANK], "#%u", i);
            ZelSceneVideoSetBorderColor(&(*t)->video, tiles->colors[highlight ? 9 : 8]);
        }
        // A remote leader who is not in the grid should appear without delay, so this raises an
        // urgent request; the general one after the loop is not urgent.
        if (i == 0 && p->remote && !InGrid_(p->placeholder))
            ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    }
    ZelConferenceTilesRequestLayout_(tiles, ZEL_FALSE, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetLargeTileCount(ZelConferenceTiles* tiles, int32_t count)
{
    ZelMutexLock(&tiles->lock);
    tiles->largeCount = count;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetDynamicSlotCount(ZelConferenceTiles* tiles, uint32_t count)
{
    ZelMutexLock(&tiles->lock);
    // Capped so that no more slots are asked for than there can be tiles.
    tiles->dynamicSlots = count > ZEL_CONFERENCETILES_MAX_TILES ? ZEL_CONFERENCETILES_MAX_TILES : count;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetRemoteTileQuota(ZelConferenceTiles* tiles, uint32_t count)
{
    ZelMutexLock(&tiles->lock);
    tiles->remoteQuota = count;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
}

// A second remote camera has no tile of its own, so what is set for it acts on the participant's
// placeholder. The result can be NULL, for instance once that tile is deleted.
static ZelConferenceTilesTile* StreamTile_(ZelConferenceTilesStream* stream)
{
    if (stream->tile != NULL)
        return stream->tile;
    return stream->participant->placeholder;
}

void ZelConferenceTilesSelectStream(ZelConferenceTiles* tiles, ZelConferenceTilesStream* stream)
{
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesTile* previous = tiles->selected;
    // The selection changes before the icons are refreshed, so both the old and the new tile are
    // drawn from the new state. It always opens in the first view, or in none while there is no
    // view.
    tiles->selected = StreamTile_(stream);
    tiles->selectedView = ZelVectorSize(&tiles->views) != 0 ? tiles->views.begin[0] : NULL;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
    if (previous != NULL)
        ZelConferenceTilesRefreshIcons(tiles, previous);
    if (tiles->selected != NULL)
        ZelConferenceTilesRefreshIcons(tiles, tiles->selected);
    ZelMutexUnlock(&tiles->lock);
}

/* ---------------------------------------------------------------- streams */

static void StreamRelease_(ZelRefCounted* ref)
{
    // The stream's memory goes back through the participant's allocator, so the participant is
    // released last: this may be its final reference.
    ZelConferenceTilesStream* s = reinterpret_cast<ZelConferenceTilesStream*>(reinterpret_cast<char*>(ref) -
                                                                            offsetof(ZelConferenceTilesStream, ref));
    ZelConferenceTilesParticipant* p = s->participant;
    ZelStringDestruct(&s->name);
    ZelAllocatorDeallocate(p->tiles_->allocator, s, sizeof(*s));
    ZelConferenceTilesParticipantRelease(p);
}

void ZelConferenceTilesStreamAcquire(ZelConferenceTilesStream* stream)
{
    ZelRefCountedAcquire(&stream->ref);
}

void ZelConferenceTilesStreamRelease(ZelConferenceTilesStream* stream)
{
    ZelRefCountedRelease(&stream->ref);
}

/* The placeholder now shows this stream (or none): a fresh picture from it. */
static void PlaceholderFollow_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile, ZelConferenceTilesStream* stream)
{
    // Links tile and stream both ways, or leaves the tile without one. A new stream starts with an
    // empty picture and a frame count of zero, so nothing of the former camera remains. Colour 5
    // also undoes the mark of a tile that was about to go.
    tile->stream = stream;
    if (stream != NULL)
        stream->tile = tile;
    SetStreamText_(tile);
    ZelSceneVideoSetMirror(&tile->video, stream != NULL && stream->mirror);
    if (stream != NULL)
        ZelConferenceTilesClearVideo_(tile);
    else
        ShowNoVideo_(tiles, tile);
    ZelSceneVideoSetBackgroundColor(&tile->video, tiles->colors[5]);
    tile->frames = 0;
}

// Returns a stream with one reference for the caller, and the stream holds one on its participant.
// It is returned even if no tile could be made, so the tile pointer may be NULL.
ZelConferenceTilesStream* ZelConferenceTilesParticipantCreateStream(ZelConferenceTilesParticipant* p, const char* name,
                                                                    uint32_t kind, void* owner)
{
    ZelConferenceTiles* tiles = p->tiles_;
    ZelConferenceTilesStream* s =
        static_cast<ZelConferenceTilesStream*>(ZelAllocatorAllocate(tiles->allocator, sizeof(ZelConferenceTilesStream)));
    if (s == NULL)
        return NULL;
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->ops = &gZelConferenceTilesStreamOps;
    s->kind = kind;
    s->remote = p->remote;
    s->owner = owner;
    ZelRefCountedConstruct(&s->ref, StreamRelease_);
    ZelStringConstructCStr(&s->name, name != NULL ? name : "", tiles->allocator);
    ZelConferenceTilesParticipantAcquire(p);
    s->participant = p;
    ZelMutexLock(&tiles->lock);
    // Cameras stay in front of shares in the list, with cameraCount giving their number. Inserting
    // at that index turns camera, share into camera, camera, share, and the first camera remains
    // at index 0, which is the one the placeholder follows.
    if (kind == ZEL_CONFERENCETILES_KIND_CAMERA)
    {
        ZelVectorInsert(&p->streams, p->streams.begin + p->cameraCount, &s);
        p->cameraCount++;
    }
    else
        ZelVectorPushBack(&p->streams, &s);
    if (p->remote && kind == ZEL_CONFERENCETILES_KIND_CAMERA)
    {
        // Only the first remote camera takes over the placeholder. Later ones get no tile and wait
        // in the list until ZelConferenceTilesStreamDestroy moves the placeholder on to them.
        if (p->cameraCount == 1 && p->placeholder != NULL)
        {
            ZelConferenceTilesTile* tile = p->placeholder;
            PlaceholderFollow_(tiles, tile, s);
            // The tile may have asked for video before there was a stream to ask. That request,
            // with its size and rate, is now queued for the new stream.
            if (tile->request.mode == ZEL_CONFERENCETILES_REQUEST_ON)
            {
                ZelConferenceTilesChange* change = ZelConferenceTilesChangeTake_(tiles);
                ZelConferenceTilesStreamChange c = {s, ZEL_CONFERENCETILES_REQUEST_ON, 1, tile->request.width,
                                                    tile->request.height, tile->request.frameRate};
                // The queued change holds a reference to the stream, taken only once the entry is
                // stored, so a failed push leaves no reference behind.
                if (change != NULL && ZelVectorPushBack(&change->streams, &c))
                    ZelConferenceTilesStreamAcquire(s);
                if (change != NULL)
                    ZelConferenceTilesChangeQueue_(tiles, change);
            }
        }
    }
    else
    {
        // Shares and local cameras each get a tile of their own. The links in both directions are
        // plain pointers, so the tile's extra reference is dropped at the end.
        ZelConferenceTilesTile* tile = CreateTile_(tiles, p, kind);
        if (tile != NULL)
        {
            tile->stream = s;
            s->tile = tile;
            SetStreamText_(tile);
            ZelConferenceTilesTileRelease_(tile);
        }
    }
    ZelMutexUnlock(&tiles->lock);
    return s;
}

void ZelConferenceTilesStreamDestroy(ZelConferenceTilesStream* s)
{
    ZelConferenceTilesParticipant* p = s->participant;
    ZelConferenceTiles* tiles = p->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesStream** at = p->streams.begin;
    while (at != p->streams.end && *at != s)
        ++at;
    // If the stream is not in the list, the index equals the list's length, so neither the erase
    // nor the lowering of cameraCount takes place.
    const uint32_t index = (uint32_t)(at - p->streams.begin);
    if (at != p->streams.end)
    {
        ZelVectorErase(&p->streams, at);
        if (index < p->cameraCount)
            p->cameraCount--;
    }
    ZelConferenceTilesTile* tile = s->tile;
    if (p->remote && s->kind == ZEL_CONFERENCETILES_KIND_CAMERA && tile != NULL && tile == p->placeholder)
    {
        // The erase has already happened, so begin[0] is the next camera if one is left. With
        // cameras A and B, removing A hands the placeholder to B; removing B leaves it with A.
        if (index == 0)
            PlaceholderFollow_(tiles, tile, p->cameraCount != 0 ? p->streams.begin[0] : NULL);
    }
    else if (tile != NULL)
    {
        // The tile stays until a later layout removes it, so its link to the stream is cut here,
        // before the stream can be freed.
        MarkWaitingToRemove_(tiles, tile);
        tile->stream = NULL;
    }
    s->tile = NULL;
    // Remembered before the fields are cleared, because the owner is told only after the locks are
    // released.
    const ZelBool hadButton = s->button != NULL || s->controlStroke != NULL;
    if (s->controlStroke != NULL)
    {
        // The stroke is reset, not freed: it belongs to the strokes list, and clearing its
        // pointers keeps it from reaching this stream or its tile.
        s->controlStroke->state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
        s->controlStroke->tile = NULL;
        s->controlStroke->stream = NULL;
        s->controlStroke = NULL;
    }
    s->button = NULL;
    ZelMutexUnlock(&tiles->lock);
    ZelMutexLock(&tiles->deliveryLock);
    s->destroyed = 1;
    ZelMutexUnlock(&tiles->deliveryLock);
    // Called without either lock, so the owner's code can call back into the tiles. The stream is
    // still valid during the call, as its reference is dropped on the next line.
    if (hadButton && tiles->cameraControl != NULL)
        tiles->cameraControl(tiles, s, 2, NULL, tiles->ownerData);
    ZelConferenceTilesStreamRelease(s);
}

void ZelConferenceTilesStreamSetMirror(ZelConferenceTilesStream* s, ZelBool mirror)
{
    ZelConferenceTiles* tiles = s->participant->tiles_;
    ZelMutexLock(&tiles->lock);
    // Kept on the stream as well, so that PlaceholderFollow_ can apply it when the placeholder
    // takes this stream over.
    s->mirror = mirror ? 1 : 0;
    if (s->tile != NULL)
        ZelSceneVideoSetMirror(&s->tile->video, mirror);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesStreamSetDelay(ZelConferenceTilesStream* s, int64_t minimum, int64_t maximum)
{
    ZelConferenceTiles* tiles = s->participant->tiles_;
    ZelMutexLock(&tiles->lock);
    // The delay lives in the tile's picture alone, so the call has an effect only while the stream
    // has a tile.
    if (s->tile != NULL)
        ZelSceneVideoSetDelay(&s->tile->video, minimum, maximum);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesStreamSetPinned(ZelConferenceTilesStream* s, ZelBool pinned)
{
    ZelConferenceTiles* tiles = s->participant->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesTile* tile = StreamTile_(s);
    if (tile != NULL)
    {
        // Both old values are needed: pinning a local camera leaves it fixed as before, yet its
        // pinned mark changes and its icons must follow.
        const ZelBool wasFixed = tile->placement == ZEL_CONFERENCETILES_PLACEMENT_FIXED, wasPinned = tile->pinned;
        tile->pinned = pinned ? 1 : 0;
        if (pinned)
            tile->placement = ZEL_CONFERENCETILES_PLACEMENT_FIXED;
        else
            tile->placement = tile->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !tile->remote
                                  ? ZEL_CONFERENCETILES_PLACEMENT_FIXED
                                  : ZEL_CONFERENCETILES_PLACEMENT_NORMAL;
        if (wasFixed != (tile->placement == ZEL_CONFERENCETILES_PLACEMENT_FIXED) || wasPinned != tile->pinned)
        {
            ZelConferenceTilesRefreshIcons(tiles, tile);
            ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
        }
    }
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesStreamSetControlCapabilities(ZelConferenceTilesStream* s, int32_t panTilt, int32_t zoom)
{
    ZelConferenceTiles* tiles = s->participant->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesTile* tile = StreamTile_(s);
    if (tile != NULL)
    {
        // Stored on the tile, not on the stream, since the refreshed icons belong to it.
        tile->panTilt = panTilt;
        tile->zoom = zoom;
        ZelConferenceTilesRefreshIcons(tiles, tile);
    }
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesStreamSetButtonsAllowed(ZelConferenceTilesStream* s, ZelBool allowed)
{
    ZelConferenceTiles* tiles = s->participant->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelConferenceTilesTile* tile = StreamTile_(s);
    if (tile != NULL)
    {
        tile->buttonsAllowed = allowed ? 1 : 0;
        ZelConferenceTilesRefreshIcons(tiles, tile);
    }
    ZelMutexUnlock(&tiles->lock);
}

/* ---------------------------------------------------------------- views */

static void DeriveRotated_(ZelConferenceTilesView* view)
{
    // Turns the outer rectangle about the origin to suit the camera angles of CameraTarget_. From
    // {0, 0, 1280, 720}, rotation 1 gives {-1280, -720, 0, 0}, 2 gives {0, -1280, 720, 0} and 3
    // gives {-720, 0, 0, 1280}; width and height change places in the last two.
    const ZelConferenceTilesIntRect o = view->outer;
    switch (view->rotation)
    {
    case 1: view->rotated = {-o.x1, -o.y1, -o.x0, -o.y0}; break;
    case 2: view->rotated = {o.y0, -o.x1, o.y1, -o.x0}; break;
    case 3: view->rotated = {-o.y1, o.x0, -o.y0, o.x1}; break;
    default: view->rotated = o; break;
    }
    // The inner area starts again as the whole rectangle, so whatever had been taken from it must
    // be taken anew. The label sits 4 in from the lower left corner.
    view->inner = view->rotated;
    ZelSceneTextSetRect(&view->label, view->rotated.x0 + 4, view->rotated.y0 + 4, view->rotated.x0 + 104,
                        view->rotated.y0 + 24, 9.6);
}

/* The scene calls every view before it draws; the first view runs the tick, the others count. */
static void ViewPreRender_(const ZelSharedPtr*, uint32_t frameNumber, void* userData)
{
    // The user data is the view passed when the viewport was constructed.
    ZelConferenceTilesViewFrame(static_cast<ZelConferenceTilesView*>(userData), frameNumber);
}

ZelConferenceTilesView* ZelConferenceTilesAddView(ZelConferenceTiles* tiles)
{
    ZelConferenceTilesView* view =
        static_cast<ZelConferenceTilesView*>(ZelAllocatorAllocate(tiles->allocator, sizeof(ZelConferenceTilesView)));
    if (view == NULL)
        return NULL;
    memset(static_cast<void*>(view), 0, sizeof(*view));
    view->ops = &gZelConferenceTilesViewOps;
    view->tiles_ = tiles;
    // The viewport is made before the lock is taken and before anything else in the view exists,
    // so a failure has only the view's memory to return.
    if (ZelSceneViewportConstruct(&view->viewport, view, tiles->allocator) == NULL)
    {
        ZelAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
        return NULL;
    }
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(view->viewport.object);
    ZelMutexLock(&tiles->lock);
    /* Shared by every tiles object, each under its own lock. */
    static std::atomic<uint32_t> nextId{0};
    view->id = nextId.fetch_add(1, std::memory_order_relaxed);
    view->scale = 1.0f;
    // Centre 400, 400 is the middle of the 800x800 area assumed without views, and index 1 with a
    // quarter turn is upright, as CameraTarget_ gives for rotation 0.
    view->cameraCenter[0] = view->cameraCenter[1] = 400;
    view->cameraAngle = 1.570796326795;
    view->cameraIndex = 1;
    view->smoothedRate = 60000;
    view->requestRate = 60;
    view->maxStreams = ZEL_CONFERENCETILES_MAX_VIEW_STREAMS;
    ZelVectorConstructDefault(&view->tiles, tiles->allocator);
    ZelSceneLookAtConstruct(&view->camera, 400, 400, 0, 400, 400, -1, 0, 1, 0, tiles->allocator);
    // The viewport points at the camera inside the view, so ZelConferenceTilesViewDestroy must
    // clear this before the view's memory goes.
    viewport->root.base.transform = &view->camera;
    ZelSceneViewportSetClearColor(viewport, tiles->colors[0]);
    ZelSceneViewportSetPreRenderCallback(viewport, ViewPreRender_);
    QuadInit_(tiles, &view->overlay, 15, 0);
    view->overlay.base.visible = 0;
    TextInit_(tiles, &view->label, 2);
    ZelSceneTextSetBackgroundColor(&view->label, tiles->colors[2]);
    ZelSceneTextSetBackgroundAlpha(&view->label, 128);
    view->label.base.visible = tiles->showDebug;
    ZelConferenceTilesAnimationConstruct(&view->cameraAnimation, tiles, 3, CameraTarget_, CameraApply_, view);
    ZelConferenceTilesAnimationConstruct(&view->overlayAnimation, tiles, 2, OverlayTarget_, OverlayApply_, view);
    ZelSceneGroupAddChild(&tiles->overlayGroup, &view->overlay.base);
    ZelSceneGroupAddChild(&tiles->overlayGroup, &view->label.base);
    // Tiles, overlays and bars are single nodes placed under the root of every viewport, so each
    // view looks at the same scene from its own camera. Nothing is copied per view.
    ZelSceneGroupAddChild(&viewport->root, &tiles->root.base);
    ZelSceneGroupAddChild(&viewport->root, &tiles->overlayGroup.base);
    ZelSceneGroupAddChild(&viewport->root, &tiles->bars[0].group.base);
    ZelSceneGroupAddChild(&viewport->root, &tiles->bars[1].group.base);
    ZelVectorPushBack(&tiles->views, &view);
    // The first view becomes the primary one, whose edges the bars follow.
    if (tiles->primary == NULL)
        tiles->primary = view;
    tiles->unionStale = 1;
    DeriveRotated_(view);
    if (tiles->overlayPresent)
    {
        ZelConferenceTilesAnimationRestart(&view->overlayAnimation, 0);
        view->overlay.base.visible = 1;
    }
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
    return view;
}

void ZelConferenceTilesViewDestroy(ZelConferenceTilesView* view)
{
    ZelConferenceTiles* tiles = view->tiles_;
    ZelMutexLock(&tiles->lock);
    // After this the first of the remaining views takes over the roles of primary and selected
    // view, or NULL if none is left.
    VectorRemove_(&tiles->views, view);
    tiles->unionStale = 1;
    ZelConferenceTilesView* first = ZelVectorSize(&tiles->views) != 0 ? tiles->views.begin[0] : NULL;
    if (tiles->primary == view)
        tiles->primary = first;
    if (tiles->selectedView == view)
        tiles->selectedView = first;
    // Tiles, strokes and the mouse keep plain pointers to a view; one that was missed would refer
    // to freed memory.
    for (ZelConferenceTilesTile** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
        if ((*t)->view == view)
            (*t)->view = NULL;
    for (ZelConferenceTilesStroke** s = tiles->strokes.begin; s != tiles->strokes.end; ++s)
        if ((*s)->view == view)
            (*s)->view = NULL;
    if (tiles->mouse.view == view)
        tiles->mouse.view = NULL;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_FALSE, ZEL_FALSE);
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(view->viewport.object);
    // The viewport is reference counted and can outlive the view. Callback, shared nodes and
    // camera are therefore detached while the lock is held, so a later draw does not reach into
    // the view.
    ZelSceneViewportSetPreRenderCallback(viewport, NULL);
    ZelSceneGroupRemoveChild(&viewport->root, &tiles->root.base);
    ZelSceneGroupRemoveChild(&viewport->root, &tiles->overlayGroup.base);
    ZelSceneGroupRemoveChild(&viewport->root, &tiles->bars[0].group.base);
    ZelSceneGroupRemoveChild(&viewport->root, &tiles->bars[1].group.base);
    ZelSceneGroupRemoveChild(&tiles->overlayGroup, &view->overlay.base);
    ZelSceneGroupRemoveChild(&tiles->overlayGroup, &view->label.base);
    viewport->root.base.transform = NULL;
    ZelMutexUnlock(&tiles->lock);
    ZelConferenceTilesAnimationDestruct(&view->overlayAnimation);
    ZelConferenceTilesAnimationDestruct(&view->cameraAnimation);
    ZelSceneTextDestruct(&view->label);
    ZelSceneVideoDestruct(&view->overlay);
    ZelSceneLookAtDestruct(&view->camera);
    ZelVectorDestruct(&view->tiles);
    ZelSharedPtrDestruct(&view->viewport);
    ZelAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
}

void ZelConferenceTilesViewSetClearing(ZelConferenceTilesView* view, ZelBool clearing)
{
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(view->viewport.object);
    // Depth testing is switched together with clearing, so a view that keeps what is beneath it
    // also draws without a depth test.
    ZelSceneViewportSetClear(viewport, clearing);
    ZelSceneViewportSetDepthTest(viewport, clearing);
}

/* A resize jumps what is idle; a rotation turns it, so a pending jump is settled first and everything
 * animates. */
static void RestartViewThings_(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, double camera,
                               double overlay, double bars, ZelBool animated)
{
    // Both functions take the same arguments, so one pointer selects how everything restarts. Both
    // bars are marked for a new layout as well, because their width follows the view.
    void (*restart)(ZelConferenceTilesAnimation*, double) =
        animated ? ZelConferenceTilesAnimationRestartAnimated : ZelConferenceTilesAnimationRestart;
    restart(&view->cameraAnimation, camera);
    if (tiles->overlayPresent)
        restart(&view->overlayAnimation, overlay);
    restart(&tiles->bars[0].animation, bars);
    restart(&tiles->bars[1].animation, bars);
    tiles->bars[0].layoutNeeded = tiles->bars[1].layoutNeeded = 1;
}

void ZelConferenceTilesViewSetRect(ZelConferenceTilesView* view, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                   const int32_t* dragOrigin, ZelBool animate)
{
    ZelConferenceTiles* tiles = view->tiles_;
    ZelMutexLock(&tiles->lock);
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(view->viewport.object);
    ZelSceneViewportSetRect(viewport, x0, y0, x1, y1);
    const int32_t w = x1 - x0, h = y1 - y0;
    // An empty rectangle, as from a minimized window, reaches the viewport only; the last usable
    // geometry stays, so no layout is made for a size of zero.
    if (w != 0 && h != 0)
    {
        ZelSceneViewportSetOrthographic(viewport, w, h, -10, 10, ZEL_TRUE);
        // Several views share one space. If the first, 800x600, was set with origin 100, 50, the
        // stored origin is 100, 650. A second of the same size with origin 900, 50 then gets x 900
        // - 100 = 800 to 1600 and y 650 - 50 - 600 = 0 to 600, right beside the first.
        if (dragOrigin != NULL && ZelVectorSize(&tiles->views) > 1)
            view->outer = {x0 + dragOrigin[0] - tiles->dragOrigin[0], tiles->dragOrigin[1] - dragOrigin[1] - y1,
                           x1 + dragOrigin[0] - tiles->dragOrigin[0], tiles->dragOrigin[1] - dragOrigin[1] - y0};
        else
        {
            // A lone view always starts at 0, 0. Its origin is stored with y1 added, because the
            // given coordinates run downwards and the scene's run upwards.
            if (dragOrigin != NULL)
            {
                tiles->dragOrigin[0] = x0 + dragOrigin[0];
                tiles->dragOrigin[1] = dragOrigin[1] + y1;
            }
            view->outer = {0, 0, w, h};
        }
        DeriveRotated_(view);
        tiles->unionStale = 1;
        // One duration for camera, overlay and bars, so that they arrive together after a resize.
        const double d0 = ZelConferenceTilesGetDuration(0);
        RestartViewThings_(tiles, view, d0, d0, d0, ZEL_FALSE);
        if (animate)
            ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    }
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesViewSetRotation(ZelConferenceTilesView* view, uint32_t rotation)
{
    ZelConferenceTiles* tiles = view->tiles_;
    ZelMutexLock(&tiles->lock);
    // Values above 3 are ignored, as is the current rotation, which would otherwise restart the
    // animations for nothing.
    if (rotation <= 3 && rotation != view->rotation)
    {
        view->rotation = rotation;
        DeriveRotated_(view);
        tiles->unionStale = 1;
        RestartViewThings_(tiles, view, ZelConferenceTilesGetDuration(0), ZelConferenceTilesGetDuration(1),
                           ZelConferenceTilesGetDuration(2), ZEL_TRUE);
        ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    }
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesViewSetScale(ZelConferenceTilesView* view, float scale)
{
    ZelMutexLock(&view->tiles_->lock);
    view->scale = scale;
    ZelMutexUnlock(&view->tiles_->lock);
}

void ZelConferenceTilesViewSetMaxStreams(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, uint32_t count)
{
    ZelMutexLock(&tiles->lock);
    // Capped at the size that ZelConferenceTilesAddView starts with, so the limit can be lowered
    // and raised again but not exceeded.
    view->maxStreams = count > ZEL_CONFERENCETILES_MAX_VIEW_STREAMS ? ZEL_CONFERENCETILES_MAX_VIEW_STREAMS : count;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesViewFrame(ZelConferenceTilesView* view, uint32_t frameCount)
{
    ZelConferenceTiles* tiles = view->tiles_;
    ZelMutexLock(&tiles->lock);
    // Only the first view runs the tick, so animations advance once per drawn frame however many
    // views there are. The choice is made under the lock, and the tick is called after the lock is
    // released.
    const ZelBool first = ZelVectorSize(&tiles->views) != 0 && tiles->views.begin[0] == view;
    if (!first)
        view->frames = frameCount;
    ZelMutexUnlock(&tiles->lock);
    if (first)
        ZelConferenceTilesFrameTick(view, frameCount);
}

/* ---------------------------------------------------------------- setters */

void ZelConferenceTilesSetBackgroundColor(ZelConferenceTiles* tiles, const uint8_t* rgb)
{
    ZelMutexLock(&tiles->lock);
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        ZelSceneViewportSetClearColor(static_cast<ZelSceneViewport*>((*v)->viewport.object), rgb);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetSpeakerHighlightMode(ZelConferenceTiles* tiles, uint32_t mode)
{
    ZelMutexLock(&tiles->lock);
    tiles->highlightMode = mode;
    // One time is read for the whole loop, so that every tile's border is judged at the same
    // moment.
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    for (ZelConferenceTilesTile** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
    {
        ZelSceneVideoSetBorderEnabled(&(*t)->video, mode != 0);
        ZelConferenceTilesApplyBorder_(tiles, *t, now);
    }
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetCameraScalingMode(ZelConferenceTiles* tiles, uint32_t mode)
{
    ZelMutexLock(&tiles->lock);
    // Stored for camera tiles created later and applied to the present ones. Shares are left alone
    // and keep fitting inside their tile.
    tiles->cameraScaling = mode;
    for (ZelConferenceTilesTile** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
        if ((*t)->kind == ZEL_CONFERENCETILES_KIND_CAMERA)
            ZelSceneVideoSetScalingMode(&(*t)->video, mode);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetNoVideoImage(ZelConferenceTiles* tiles, const ZelVideoFrame* frame)
{
    ZelMutexLock(&tiles->lock);
    ZelVideoFrameDestruct(&tiles->icons[12]);
    // With no frame, or if the copy fails, the built-in picture is drawn again, so the slot is
    // refilled after the destruct above. A tile takes the picture when ShowNoVideo_ runs for it.
    if (frame == NULL || ZelVideoFrameConstructCopy(&tiles->icons[12], frame) == NULL)
        DrawIcon_(&tiles->icons[12], 12, tiles->allocator);
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesSetOverlayImage(ZelConferenceTiles* tiles, const ZelVideoFrame* frame)
{
    ZelMutexLock(&tiles->lock);
    const ZelBool wasPresent = tiles->overlayPresent;
    if (frame != NULL)
    {
        ZelVideoFrameAssign(&tiles->overlayImage, frame);
        // The size is stored before the animations restart, because OverlayApply_ works out the
        // rectangle from it.
        tiles->overlaySize[0] = ZelVideoFrameGetWidth(frame);
        tiles->overlaySize[1] = ZelVideoFrameGetHeight(frame);
        tiles->overlayPresent = 1;
        for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        {
            ZelSceneVideoFlush(&(*v)->overlay);
            ZelSceneVideoAddFrame(&(*v)->overlay, frame);
            // An image that replaces another glides to its place; a first one gets no duration and
            // so does not slide in from an old position.
            ZelConferenceTilesAnimationRestart(&(*v)->overlayAnimation,
                                               wasPresent ? ZelConferenceTilesGetDuration(1) : 0);
            (*v)->overlay.base.visible = 1;
        }
    }
    else
    {
        tiles->overlayPresent = 0;
        for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        {
            ZelSceneVideoFlush(&(*v)->overlay);
            if (wasPresent)
                (*v)->overlay.base.visible = 0;
        }
    }
    ZelMutexUnlock(&tiles->lock);
}

static void ForEachTileTexts_(ZelConferenceTiles* tiles)
{
    for (ZelConferenceTilesTile** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
    {
        (*t)->nameBar.base.visible = tiles->showNames;
        // Texts are attached or detached before the labels are laid out, so the layout works on
        // the set that is now shown.
        ZelConferenceTilesAttachTexts_(tiles, *t);
        ZelConferenceTilesLayoutLabels(tiles, *t);
    }
}

/* A flag under the main lock; with texts set, every tile's texts follow it. */
static void SetFlag_(ZelConferenceTiles* tiles, uint8_t* field, ZelBool flag, ZelBool texts)
{
    // The field is a member of the same tiles object and is written under the lock. The debug
    // labels are set on every call, whichever flag changed, which spares the debug setter a path
    // of its own.
    ZelMutexLock(&tiles->lock);
    *field = flag ? 1 : 0;
    if (texts)
        ForEachTileTexts_(tiles);
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        (*v)->label.base.visible = tiles->showDebug;
    ZelMutexUnlock(&tiles->lock);
}

void ZelConferenceTilesShowPlayoutStatistics(ZelConferenceTiles* tiles, ZelBool flag)
{
    SetFlag_(tiles, &tiles->showPlayout, flag, ZEL_TRUE);
}

void ZelConferenceTilesSetSharesInGrid(ZelConferenceTiles* tiles, ZelBool flag)
{
    SetFlag_(tiles, &tiles->sharesInGrid, flag, ZEL_FALSE);
}

void ZelConferenceTilesShowNames(ZelConferenceTiles* tiles, ZelBool flag)
{
    SetFlag_(tiles, &tiles->showNames, flag, ZEL_TRUE);
}

void ZelConferenceTilesShowDebugStatistics(ZelConferenceTiles* tiles, ZelBool flag)
{
    SetFlag_(tiles, &tiles->showDebug, flag, ZEL_TRUE);
}

void ZelConferenceTilesSetTopBarDefault(ZelConferenceTiles* tiles, ZelBool flag)
{
    SetFlag_(tiles, &tiles->topBarDefault, flag, ZEL_FALSE);
}

void ZelConferenceTilesSetBottomBarDefault(ZelConferenceTiles* tiles, ZelBool flag)
{
    SetFlag_(tiles, &tiles->bottomBarDefault, flag, ZEL_FALSE);
}

// Fills two places in the table of view operations that have nothing to do here, so a call through
// them is harmless.
static void ViewReserved_(ZelConferenceTilesView*, const void*) {}

// The constructors put pointers to these tables into the objects, and owners call through them.
// The entries are matched by position alone, so their order must follow the members of each
// operations type.
const ZelConferenceSceneOps gZelConferenceTilesOps = {
    ZelConferenceTilesSetTitle,          ZelConferenceTilesSetStatusMode,     ZelConferenceTilesCreateParticipant,
    ZelConferenceTilesSetSelectedParticipants, ZelConferenceTilesSetLargeTileCount,
    ZelConferenceTilesSetDynamicSlotCount, ZelConferenceTilesSetRemoteTileQuota, ZelConferenceTilesCreateButton,
    ZelConferenceTilesSelectStream};
const ZelConferenceSceneParticipantOps gZelConferenceTilesParticipantOps = {
    ZelConferenceTilesParticipantDestroy,          ZelConferenceTilesParticipantCreateStream,
    ZelConferenceTilesParticipantSetName,          ZelConferenceTilesParticipantSetIndicator,
    ZelConferenceTilesParticipantSetHidden,        ZelConferenceTilesParticipantSetDynamicCapable,
    ZelConferenceTilesParticipantAudioEnergy,      ZelConferenceTilesParticipantSetAudioText};
const ZelConferenceSceneStreamOps gZelConferenceTilesStreamOps = {
    ZelConferenceTilesStreamDestroy,   ZelConferenceTilesStreamAddFrame,
    ZelConferenceTilesStreamSetMirror, ZelConferenceTilesStreamSetDelay,
    ZelConferenceTilesStreamSetPinned, ZelConferenceTilesStreamSetControlCapabilities,
    ZelConferenceTilesStreamSetButtonsAllowed};
const ZelConferenceSceneButtonOps gZelConferenceTilesButtonOps = {
    ZelConferenceTilesButtonDestroy, ZelConferenceTilesButtonSetImage, ZelConferenceTilesButtonShow};
// The two reserved entries hold the places between scale and mouse; leaving them out would shift
// the input handlers into the wrong members.
const ZelConferenceSceneViewOps gZelConferenceTilesViewOps = {
    ZelConferenceTilesViewSetClearing, ZelConferenceTilesViewSetRect,  ZelConferenceTilesViewSetRotation,
    ZelConferenceTilesViewSetScale,    ViewReserved_,                  ViewReserved_,
    ZelConferenceTilesViewMouse,       ZelConferenceTilesViewTouchEvent};
