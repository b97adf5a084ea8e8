/*
 * Drives the tiles through mouse and touch events on a view and checks the stroke state,
 * selection, zoom, camera commands and picture-in-picture corner that follow. Presses are aimed at
 * rectangles read from the tiles, so a case settles the layout first and turns scene coordinates,
 * which run up, into window coordinates, which run down. Camera commands come back through a
 * callback that finds the running test through the fixture's Delivered object. Cases about taps,
 * sliding bars and highlights step the scripted clock across the limit they test.
 */
#include "render/scene/ZelScene.h"
#include "render/tiles/tests/TilesTestSupport.h"

#include <gtest/gtest.h>

#include <math.h>

namespace
{
namespace QUILO_UNITY_ID
{
using namespace tiles_test;

// One camera-control call. hasValues tells a call without values, such as a stop, from one whose
// values are all zero.
struct Command
{
    uint32_t command;
    double values[3];
    bool hasValues;
};

/* Two remote cameras side by side in one 800 x 600 view. */
class InputTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(f.built);
        f.tiles.cameraControl = Record;
        // The callback's data is the Delivered object given to the tiles constructor, so the way
        // back to this test goes through its test field. It must be set before a press can send a
        // command.
        f.delivered.test = this;
        a = f.Stream(f.Participant("A", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
        b = f.Stream(f.Participant("B", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
        // Gives both tiles their places, which the cases read to aim their presses.
        f.Settle();
    }
    static void Record(ZelConferenceTiles*, ZelConferenceTilesStream*, uint32_t command, const double* values,
                       void* data)
    {
        Command c = {command, {0, 0, 0}, values != nullptr};
        // Copied during the call, as the array belongs to the caller. It has to hold three
        // doubles.
        if (values != nullptr)
            memcpy(c.values, values, sizeof(c.values));
        static_cast<InputTest*>(static_cast<Delivered*>(data)->test)->commands.push_back(c);
    }
    /* Window coordinates of a scene point (y down from the top of the view). */
    static void Window(double x, double y, int32_t* wx, int32_t* wy)
    {
        *wx = (int32_t)lround(x);
        *wy = (int32_t)lround(600 - y);
    }
    // Uses the rectangle as now displayed, so the point must be computed again after the tile
    // moves.
    void Centre(ZelConferenceTilesTile* tile, int32_t* wx, int32_t* wy)
    {
        Window((tile->display.x0 + tile->display.x1) / 2, (tile->display.y0 + tile->display.y1) / 2, wx, wy);
    }
    /* Icons are fitted into their quads when drawn, and a press on a control reads the drawn icon. */
    void Draw()
    {
        // The scene is built on first use, since most cases never draw. A failed assertion here
        // leaves only Draw, not the test that called it.
        if (!sceneBuilt)
        {
            const ZelSceneOptions options = {1, 1, 0, 1, 60};
            ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 800, 600, &options, nullptr, nullptr,
                                        ZelAllocatorGetDefault()),
                      nullptr);
            ASSERT_TRUE(ZelSceneAddViewport(&scene, &f.views[0]->viewport));
            sceneBuilt = true;
        }
        ASSERT_TRUE(ZelSceneRender(&scene));
    }
    void TearDown() override
    {
        // Without a Draw the scene was never constructed and must not be destructed.
        if (!sceneBuilt)
            return;
        // Done here because the view belongs to the fixture member, which is destroyed only after
        // TearDown.
        ZelSceneRemoveViewport(&scene, &f.views[0]->viewport);
        ZelSceneDestruct(&scene);
    }
    // Mouse events are 0 for press, 1 for release, 2 for move and 3 for wheel; the last argument
    // is the wheel's turn.
    void Click(int32_t x, int32_t y)
    {
        ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
        ZelConferenceTilesViewMouseEvent(f.views[0], 1, x, y, 0);
    }
    TilesFixture f;
    ZelScene scene;
    bool sceneBuilt = false;
    ZelConferenceTilesStream* a = nullptr;
    ZelConferenceTilesStream* b = nullptr;
    std::vector<Command> commands;
};

TEST_F(InputTest, TapTogglesTheBarsDoubleTapSelects)
{
    int32_t x, y;
    Centre(a->tile, &x, &y);
    EXPECT_FALSE(f.tiles.barsShown);
    Click(x, y);
    // A single tap takes effect after 300 ms, once no second tap can follow: 290 is too early, 290
    // + 20 is past it.
    f.Tick(290);
    EXPECT_FALSE(f.tiles.barsShown) << "waits for a second tap";
    f.Tick(20);
    EXPECT_TRUE(f.tiles.barsShown);

    Click(x, y);
    // The second tap comes within the 300 ms, so the pair selects the tile instead of toggling the
    // bars.
    f.Tick(100);
    Click(x, y);
    EXPECT_EQ(f.tiles.selected, a->tile);
    f.Settle();
    // The selected tile fills the view less 20 units on each side, hence 600 - 20 = 580 at the
    // top.
    EXPECT_EQ(a->tile->target.x0, 20) << "enlarged over its view";
    EXPECT_EQ(a->tile->target.y1, 580);
    EXPECT_EQ(f.tiles.front, a->tile);
    // The tile has grown, so its old centre no longer serves. A second double tap takes the
    // selection back.
    Centre(a->tile, &x, &y);
    Click(x, y);
    f.Tick(100);
    Click(x, y);
    EXPECT_EQ(f.tiles.selected, nullptr);
}

TEST_F(InputTest, FourUnitsIsATapFiveADrag)
{
    int32_t x, y;
    Centre(a->tile, &x, &y);
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    // The distance is the sum of both axes: 2 + 2 = 4 is still a tap, 3 + 2 = 5 a drag. It counts
    // from the press, as the second move alone is only one unit.
    ZelConferenceTilesViewMouseEvent(f.views[0], 2, x + 2, y + 2, 0);
    EXPECT_EQ(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_TILE);
    ZelConferenceTilesViewMouseEvent(f.views[0], 2, x + 3, y + 2, 0);
    EXPECT_EQ(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_DRAG);
    ZelConferenceTilesViewMouseEvent(f.views[0], 1, x + 3, y + 2, 0);
    EXPECT_EQ(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_IDLE);
    EXPECT_EQ(f.tiles.pendingTap, nullptr) << "a drag is no tap";
}

TEST_F(InputTest, WheelZooms)
{
    int32_t x, y;
    Centre(b->tile, &x, &y);
    // A wheel event without a turn leaves the zoom as it is.
    ZelConferenceTilesViewMouseEvent(f.views[0], 3, x, y, 0);
    EXPECT_DOUBLE_EQ(b->tile->video.zoom, 1);
    ZelConferenceTilesViewMouseEvent(f.views[0], 3, x, y, -2);
    // Each notch is a factor of 16/17, so two give about 0.886. Turning back by two multiplies by
    // (17/16) squared and returns to 1.
    EXPECT_NEAR(b->tile->video.zoom, (16.0 / 17) * (16.0 / 17), 1e-12);
    ZelConferenceTilesViewMouseEvent(f.views[0], 3, x, y, 2);
    EXPECT_NEAR(b->tile->video.zoom, 1, 1e-12);
}

TEST_F(InputTest, PadStepsOutsideTheDeadZone)
{
    // Start values that no direction can give, so a result left unwritten would show.
    int32_t dx = 9, dy = 9;
    const struct
    {
        // x and y run from -1 to 1 across the pad. A small share on one axis is dropped, so (0.9,
        // 0.1) steps straight right, while (-0.6, -0.6) steps diagonally and (0.2, 0.2) not at
        // all.
        double x, y;
        bool step;
        int32_t dx, dy;
    } directions[] = {{0.9, 0.1, true, 1, 0},  {0.2, 0.2, false, 0, 0}, {0, 1, true, 0, 1},
                      {-0.6, -0.6, true, -1, -1}, {-1, 0.3, true, -1, 0}, {0.1, -0.9, true, 0, -1}};
    for (auto& d : directions)
    {
        EXPECT_EQ(ZelConferenceTilesDirection_(d.x, d.y, &dx, &dy) != 0, d.step) << d.x << "," << d.y;
        if (d.step)
        {
            EXPECT_EQ(dx, d.dx) << d.x << "," << d.y;
            EXPECT_EQ(dy, d.dy) << d.x << "," << d.y;
        }
    }
    /* Through a press on the pad of a stepping camera. */
    ZelConferenceTilesStreamSetControlCapabilities(a, 1, 0);
    // The pad shows only on the selected tile, and selecting enlarges that tile, so its rectangle
    // is read after the layout has settled.
    ZelConferenceTilesSelectStream(&f.tiles, a);
    f.Settle();
    ASSERT_TRUE(a->tile->iconShown[ZEL_CONFERENCETILES_ICON_PAD]);
    Draw();
    const ZelConferenceTilesRect pad = a->tile->iconRects[ZEL_CONFERENCETILES_ICON_PAD];
    int32_t x, y;
    // A fraction t of the pad's width is the direction 2t - 1, so 0.6 on both axes gives (0.2,
    // 0.2), the dead-zone case above.
    Window(pad.x0 + 0.6 * (pad.x1 - pad.x0), pad.y0 + 0.6 * (pad.y1 - pad.y0), &x, &y);
    Click(x, y);
    EXPECT_TRUE(commands.empty()) << "inside the dead zone";
    // 0.95 and 0.55 give (0.9, 0.1), a step to the right with the values 1 and 0.
    Window(pad.x0 + 0.95 * (pad.x1 - pad.x0), pad.y0 + 0.55 * (pad.y1 - pad.y0), &x, &y);
    Click(x, y);
    // A stepping camera gets one command for the whole click; the release adds none.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, 3u);
    EXPECT_EQ(commands[0].values[0], 1);
    EXPECT_EQ(commands[0].values[1], 0);
    /* A continuous camera: start, change, stop. */
    ZelConferenceTilesStreamSetControlCapabilities(a, 2, 0);
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    // Moving by one unit changes the direction enough to send a change. Command 0 starts, 1
    // changes and 2 stops, which with the earlier step makes four.
    ZelConferenceTilesViewMouseEvent(f.views[0], 2, x - 1, y, 0);
    ZelConferenceTilesViewMouseEvent(f.views[0], 1, x - 1, y, 0);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[1].command, 0u);
    EXPECT_EQ(commands[2].command, 1u);
    EXPECT_EQ(commands[3].command, 2u);
    EXPECT_FALSE(commands[3].hasValues);
}

/* A camera stroke cut short by its stream's end must not keep the tile, which goes with its participant. */
TEST_F(InputTest, StreamEndedMidControlStrokeLeavesNoTileBehind)
{
    ZelConferenceTilesStreamSetControlCapabilities(a, 2, 0);
    ZelConferenceTilesSelectStream(&f.tiles, a);
    f.Settle();
    ASSERT_TRUE(a->tile->iconShown[ZEL_CONFERENCETILES_ICON_PAD]);
    const ZelConferenceTilesRect pad = a->tile->iconRects[ZEL_CONFERENCETILES_ICON_PAD];
    int32_t x, y;
    // The middle of the pad has no direction, yet with a continuous camera the press starts a
    // control stroke and sends the first of the two commands counted below.
    Window((pad.x0 + pad.x1) / 2, (pad.y0 + pad.y1) / 2, &x, &y);
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    ASSERT_EQ(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_CONTROL);

    // Read now, because the stream is gone after the next call.
    ZelConferenceTilesParticipant* owner = a->participant;
    f.DestroyStream(a);
    a = nullptr;
    EXPECT_EQ(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_IDLE);
    EXPECT_EQ(f.tiles.mouse.tile, nullptr);
    f.DestroyParticipant(owner);
    f.Settle();
    // The one tile left is that of b.
    ASSERT_EQ(ZelVectorSize(&f.tiles.tiles), 1u) << "the placeholder went with its participant";
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].command, 2u) << "the stream's end stops the camera";

    /* The next press starts afresh on what is under it. */
    f.Settle();
    Centre(b->tile, &x, &y);
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    EXPECT_EQ(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_TILE);
    EXPECT_EQ(f.tiles.mouse.tile, b->tile);
    ZelConferenceTilesViewMouseEvent(f.views[0], 1, x, y, 0);
}

TEST(ConferenceTilesInput, SnapToTheNearestCorner)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    const ZelConferenceTilesIntRect inner = {0, 0, 800, 600};
    const struct
    {
        // Judged by the picture's centre: 0, 1, 2 run from left to right and from bottom to top.
        // The first centre is (200, 300), left and half-way up. There is no place in the middle of
        // both axes, so (400, 300) goes to the right edge.
        ZelConferenceTilesIntRect picture;
        uint32_t h, v;
    } cases[] = {
        {{100, 225, 300, 375}, 0, 1}, /* the middle of the left half */
        {{590, 10, 790, 160}, 2, 0},
        {{300, 225, 500, 375}, 2, 1}, /* dead centre goes right */
        {{300, 420, 500, 570}, 1, 2},
    };
    for (auto& c : cases)
    {
        ZelConferenceTilesSnapPipCorner(&f.tiles, &inner, &c.picture);
        EXPECT_EQ(f.tiles.pipCorner[0], c.h);
        EXPECT_EQ(f.tiles.pipCorner[1], c.v);
    }
}

TEST(ConferenceTilesInput, DraggingThePictureInPictureSnaps)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    f.Stream(f.Participant("Remote", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    // One remote and one local camera put the local one in the picture-in-picture.
    ZelConferenceTilesStream* local = f.Stream(f.Participant("Me", false), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    f.Settle();
    ASSERT_TRUE(f.tiles.pip);
    const ZelConferenceTilesRect d = local->tile->display;
    int32_t x = (int32_t)lround((d.x0 + d.x1) / 2), y = (int32_t)lround(600 - (d.y0 + d.y1) / 2);
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    /* To the middle of the left half. */
    const int32_t tx = 200, ty = 300;
    // Multiplying before dividing makes the tenth move land exactly on (200, 300), whatever the
    // start.
    for (int i = 1; i <= 10; ++i)
        ZelConferenceTilesViewMouseEvent(f.views[0], 2, x + (tx - x) * i / 10, y + (ty - y) * i / 10, 0);
    // The picture follows the pointer while dragged and snaps only on release. The tolerance of 2
    // allows for rounding.
    EXPECT_NEAR((local->tile->target.x0 + local->tile->target.x1) / 2.0, 200, 2);
    ZelConferenceTilesViewMouseEvent(f.views[0], 1, tx, ty, 0);
    EXPECT_EQ(f.tiles.pipCorner[0], 0u);
    EXPECT_EQ(f.tiles.pipCorner[1], 1u);
    f.Settle();
    // The snapped picture keeps 5 units from the left edge of the view's inner rectangle.
    EXPECT_EQ(local->tile->target.x0, f.views[0]->inner.x0 + 5);
}

TEST_F(InputTest, PinchThenDrag)
{
    const ZelConferenceTilesRect d = a->tile->display;
    int32_t x0, y0, x1, y1;
    Window(d.x0 + (d.x1 - d.x0) * 0.4, (d.y0 + d.y1) / 2, &x0, &y0);
    Window(d.x0 + (d.x1 - d.x0) * 0.6, (d.y0 + d.y1) / 2, &x1, &y1);
    // Touch events are numbered unlike mouse events: 0 is down, 1 is move and 2 is up, followed by
    // the finger's number. Both fingers land on the same tile, which makes it a pinch.
    ZelConferenceTilesViewTouchEvent(f.views[0], 0, 1, x0, y0);
    ZelConferenceTilesViewTouchEvent(f.views[0], 0, 2, x1, y1);
    ASSERT_EQ(ZelVectorSize(&f.tiles.strokes), 2u);
    // The vector holds pointers, so these can still be read once a stroke has gone idle.
    ZelConferenceTilesStroke* first = f.tiles.strokes.begin[0];
    ZelConferenceTilesStroke* second = f.tiles.strokes.begin[1];
    EXPECT_EQ(first->state, ZEL_CONFERENCETILESSTROKESTATE_PINCH);
    EXPECT_EQ(second->state, ZEL_CONFERENCETILESSTROKESTATE_PINCH);
    /* Spreading the fingers to twice the distance doubles the zoom. */
    ZelConferenceTilesViewTouchEvent(f.views[0], 1, 2, x1 + (x1 - x0), y1);
    // The new distance is exactly 2 * (x1 - x0) in whole units, so rounding to window coordinates
    // does not blur the factor of 2.
    EXPECT_NEAR(a->tile->video.zoom, 2, 1e-9);
    ZelConferenceTilesViewTouchEvent(f.views[0], 2, 1, x0, y0);
    EXPECT_EQ(first->state, ZEL_CONFERENCETILESSTROKESTATE_IDLE);
    // The finger still down goes on as a drag, so lifting it later is no tap.
    EXPECT_EQ(second->state, ZEL_CONFERENCETILESSTROKESTATE_DRAG);
    // Finger 7 never went down, so its move must not disturb the stroke of finger 2.
    ZelConferenceTilesViewTouchEvent(f.views[0], 1, 7, x0, y0);
    ZelConferenceTilesViewTouchEvent(f.views[0], 2, 2, x1, y1);
    EXPECT_EQ(second->state, ZEL_CONFERENCETILESSTROKESTATE_IDLE);
    /* An idle stroke is reused for the next finger. */
    ZelConferenceTilesViewTouchEvent(f.views[0], 0, 3, x0, y0);
    EXPECT_EQ(ZelVectorSize(&f.tiles.strokes), 2u);
    ZelConferenceTilesViewTouchEvent(f.views[0], 2, 3, x0, y0);
}

TEST_F(InputTest, ButtonClickRunsAfterTheLock)
{
    // lockHeld starts true, so the false expected below can come only from the click callback,
    // which asks whether its own thread holds the tiles lock.
    struct Seen
    {
        ZelConferenceTiles* tiles;
        bool clicked = false;
        bool lockHeld = true;
    } seen{&f.tiles};
    ZelConferenceTilesButton* button = ZelConferenceTilesCreateButton(
        &f.tiles,
        [](ZelConferenceTilesButton*, void* data) {
            Seen* s = static_cast<Seen*>(data);
            s->clicked = true;
            s->lockHeld = ZelMutexIsHeldByCurrentThread(&s->tiles->lock);
        },
        &seen, 9);
    ZelConferenceTilesButtonShow(button, ZEL_TRUE);
    ASSERT_TRUE(f.tiles.barsShown) << "showing a button shows the bars";
    // Waits for the layout only; the bar's slide goes on, which the next press relies on.
    f.Settle();
    const ZelConferenceTilesRect r = button->rect;
    int32_t x, y;
    // The button's rectangle is relative to its bar, so the view's lower edge is added to y.
    Window((r.x0 + r.x1) / 2, f.views[0]->rotated.y0 + (r.y0 + r.y1) / 2, &x, &y);
    /* A press meets what is drawn: the bar is still sliding in, so its button is not there yet. */
    ZelConferenceTilesBar* bar = &f.tiles.bars[1];
    ASSERT_TRUE(bar->animation.running || bar->animation.restart);
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    EXPECT_NE(f.tiles.mouse.state, ZEL_CONFERENCETILESSTROKESTATE_BUTTON);
    EXPECT_EQ(button->quad.backgroundAlpha, 0);
    // At most 600 frames, ten seconds of scripted time. A slide that has yet to start shows in
    // restart and not in running, so both are tested.
    for (int i = 0; i < 600 && (bar->animation.running || bar->animation.restart); ++i)
        f.Tick(50.0 / 3);
    ASSERT_FALSE(bar->animation.running || bar->animation.restart);
    // The same point now meets the button, and the press lights it at once; the click itself waits
    // for the release.
    ZelConferenceTilesViewMouseEvent(f.views[0], 0, x, y, 0);
    EXPECT_EQ(button->quad.backgroundAlpha, 255);
    ZelConferenceTilesViewMouseEvent(f.views[0], 1, x, y, 0);
    EXPECT_TRUE(seen.clicked);
    EXPECT_FALSE(seen.lockHeld);
    // 200 ms is within the highlight's 300, and 400 is past it.
    f.Tick(200);
    EXPECT_EQ(button->quad.backgroundAlpha, 255) << "the highlight lasts 300 ms";
    f.Tick(200);
    EXPECT_EQ(button->quad.backgroundAlpha, 0);
    ZelConferenceTilesButtonDestroy(button);
}
} // namespace QUILO_UNITY_ID
} // namespace
