/*
 * Checks the tile model and the layout pass: which tile a stream gets, where it is placed, when
 * tiles are removed and how rectangles are worked out. Each test builds a TilesFixture and adds
 * participants and streams; where the outcome depends on a layout, it calls Settle before reading
 * targets, strips and view lists. The table-driven cases share one body, which runs build, Settle
 * and check in that order. The fixture's streams list keeps creation order, and the checks index
 * it to find the tiles they mean.
 */
#include "Zel/Os/ZelAssert.h"
#include "render/tiles/tests/TilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
namespace QUILO_UNITY_ID
{
using namespace tiles_test;

bool Contains(const ZelVector<ZelConferenceTilesTile*>& list, const ZelConferenceTilesTile* tile)
{
    return std::find(list.begin, list.end, tile) != list.end;
}

TEST(ConferenceTilesModel, PlaceholdersStreamsAndReferences)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesParticipant* remote = f.Participant("Remote", true);
    ASSERT_NE(remote->placeholder, nullptr);
    ZelConferenceTilesTile* placeholder = remote->placeholder;
    /* The tiles hold the tile, the tile its participant, the test its creation reference. */
    EXPECT_EQ(placeholder->ref.count.load(), 1);
    EXPECT_EQ(remote->ref.count.load(), 2);
    EXPECT_EQ(placeholder->videoWidth, 160u);

    ZelConferenceTilesStream* camera = f.Stream(remote, "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    EXPECT_EQ(camera->tile, placeholder) << "the first camera takes over the placeholder";
    ZelConferenceTilesStream* second = f.Stream(remote, "Second", ZEL_CONFERENCETILES_KIND_CAMERA);
    // One camera of a participant holds the tile at a time. A further camera has none until the
    // first is destroyed, as the DestroyStream calls below show.
    EXPECT_EQ(second->tile, nullptr);
    ZelConferenceTilesStream* share = f.Stream(remote, "Share", ZEL_CONFERENCETILES_KIND_SHARE);
    ASSERT_NE(share->tile, nullptr);
    EXPECT_EQ(share->tile->placement, ZEL_CONFERENCETILES_PLACEMENT_STRIP);
    // 2 from before, 3 for the streams, 1 for the share's new tile. The first camera reused the
    // placeholder and the second has no tile, so neither adds a tile reference.
    EXPECT_EQ(remote->ref.count.load(), 2 + 3 + 1) << "each stream and each tile holds the participant";

    f.DestroyStream(camera);
    EXPECT_EQ(second->tile, placeholder) << "the next camera follows on";
    f.DestroyStream(second);
    EXPECT_EQ(placeholder->stream, nullptr);
    EXPECT_EQ(placeholder->state, ZEL_CONFERENCETILESTATE_ACTIVE) << "the placeholder stays with the no-video picture";
    EXPECT_EQ(placeholder->videoWidth, 160u);

    f.Settle();
    // Counted after settling, with the placeholder and the share's tile both still in the list, so
    // that the final count can be compared as before - 2.
    const size_t before = ZelVectorSize(&f.tiles.tiles);
    // Kept apart because the stream is destroyed next and its tile can then no longer be reached
    // through it. The tile itself stays readable while it is in the tiles' list.
    ZelConferenceTilesTile* shareTile = share->tile;
    f.DestroyStream(share);
    EXPECT_EQ(shareTile->state, ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE);
    f.DestroyParticipant(remote);
    EXPECT_EQ(placeholder->state, ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE);
    // One short tick takes the tiles from WAITINGTOREMOVE to REMOVED, but they stay in the list
    // until the animation has run out. Reading the state here is valid for that reason; after the
    // Settle below it would not be.
    f.Tick(20);
    EXPECT_EQ(placeholder->state, ZEL_CONFERENCETILESTATE_REMOVED);
    EXPECT_EQ(ZelVectorSize(&f.tiles.tiles), before);
    f.Settle();
    EXPECT_EQ(ZelVectorSize(&f.tiles.tiles), before - 2) << "both tiles go once their animation ends";
}

TEST(ConferenceTilesModel, LimitsAndPlacementModes)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    // Both setters clamp instead of refusing: 200 slots become 96, and 40 streams for a view
    // become 32.
    ZelConferenceTilesSetDynamicSlotCount(&f.tiles, 200);
    EXPECT_EQ(f.tiles.dynamicSlots, 96u);
    ZelConferenceTilesViewSetMaxStreams(&f.tiles, f.views[0], 40);
    EXPECT_EQ(f.views[0]->maxStreams, 32u);
    ZelConferenceTilesParticipant* local = f.Participant("Me", false);
    ZelConferenceTilesStream* preview = f.Stream(local, "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    EXPECT_EQ(preview->tile->placement, ZEL_CONFERENCETILES_PLACEMENT_FIXED);
    // Pinning and unpinning again must lead back to FIXED, not to the placement an ordinary camera
    // would get.
    ZelConferenceTilesStreamSetPinned(preview, ZEL_TRUE);
    ZelConferenceTilesStreamSetPinned(preview, ZEL_FALSE);
    EXPECT_EQ(preview->tile->placement, ZEL_CONFERENCETILES_PLACEMENT_FIXED) << "a local camera stays fixed";
    // With this setting on, a new share is placed NORMAL, where the first test gets STRIP without
    // it.
    ZelConferenceTilesSetSharesInGrid(&f.tiles, ZEL_TRUE);
    ZelConferenceTilesStream* share = f.Stream(local, "Screen", ZEL_CONFERENCETILES_KIND_SHARE);
    EXPECT_EQ(share->tile->placement, ZEL_CONFERENCETILES_PLACEMENT_NORMAL);
}

// One row of the layout table. build runs on a fresh fixture and only describes the conference;
// check runs after the layout has settled and may read targets and lists.
struct LayoutCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits only.
    const char* name;
    // Width and height of each view, in the order in which the fixture's views are indexed.
    std::vector<std::pair<int32_t, int32_t>> views;
    std::function<void(TilesFixture&)> build;
    std::function<void(TilesFixture&)> check;
};

ZelConferenceTilesStream* RemoteCamera(TilesFixture& f, const char* name)
{
    return f.Stream(f.Participant(name, true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
}

void RemoteCameras(TilesFixture& f, int n)
{
    for (int i = 0; i < n; ++i)
        RemoteCamera(f, ("Remote " + std::to_string(i)).c_str());
}

/* Distance between two rectangles: 0 when they touch or overlap. */
int32_t Gap(const ZelConferenceTilesIntRect& a, const ZelConferenceTilesIntRect& b)
{
    // For each axis at most one difference is positive, and none when the spans overlap. With a
    // spanning x 0 to 10 and b spanning 15 to 20, dx is max(0, -20, 5) = 5. For diagonal
    // neighbours the larger axis counts, not the straight-line distance.
    const int32_t dx = std::max({0, a.x0 - b.x1, b.x0 - a.x1}), dy = std::max({0, a.y0 - b.y1, b.y0 - a.y1});
    return std::max(dx, dy);
}

const LayoutCase kLayoutCases[] = {
    {"TwoPartyCorner",
     {{800, 600}},
     [](TilesFixture& f) {
         RemoteCamera(f, "Remote");
         f.Stream(f.Participant("Me", false), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
     },
     [](TilesFixture& f) {
         ZelConferenceTilesTile* remote = f.streams[0]->tile;
         ZelConferenceTilesTile* local = f.streams[1]->tile;
         EXPECT_TRUE(f.tiles.pip);
         EXPECT_EQ(f.tiles.front, local);
         EXPECT_TRUE(remote->fit);
         const ZelConferenceTilesIntRect inner = f.views[0]->inner;
         // The small picture sits 5 units inside the view's inner rectangle. y grows upwards, so
         // y0 is the bottom edge and the offset is added there but taken off at x1.
         EXPECT_EQ(local->target.x1, inner.x1 - 5) << "right edge";
         EXPECT_EQ(local->target.y0, inner.y0 + 5) << "bottom edge";
         EXPECT_LE(Gap(local->target, remote->target), 5);
         EXPECT_GT(local->front, remote->front);
     }},
    {"TwoRemotesNeverPip",
     {{800, 600}},
     [](TilesFixture& f) { RemoteCameras(f, 2); },
     [](TilesFixture& f) {
         EXPECT_FALSE(f.tiles.pip);
         EXPECT_EQ(ZelVectorSize(&f.views[0]->tiles), 2u);
     }},
    {"FortyCamerasOnePinned",
     {{800, 600}},
     [](TilesFixture& f) {
         // The view takes 32 of the 40 and strip 0 the other 8. The pinned camera is the last one
         // created, so by creation order alone it would be among those 8.
         RemoteCameras(f, 40);
         ZelConferenceTilesStreamSetPinned(f.streams[39], ZEL_TRUE);
     },
     [](TilesFixture& f) {
         EXPECT_EQ(ZelVectorSize(&f.views[0]->tiles), 32u);
         EXPECT_EQ(ZelVectorSize(&f.tiles.strips[0].tiles), 8u);
         EXPECT_TRUE(Contains(f.views[0]->tiles, f.streams[39]->tile));
         EXPECT_EQ(f.views[0]->tiles.begin[0], f.streams[39]->tile) << "pinned sorts first";
         EXPECT_TRUE(f.tiles.strips[0].button->shown);
     }},
    {"LocalCameraBumpsTheLastBumpable",
     {{800, 600}},
     [](TilesFixture& f) {
         // 32 remote cameras fill the view. The local one, index 32, still gets in, and the last
         // remote, index 31, moves to strip 0 in its place.
         RemoteCameras(f, 32);
         f.Stream(f.Participant("Me", false), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
     },
     [](TilesFixture& f) {
         EXPECT_EQ(ZelVectorSize(&f.views[0]->tiles), 32u);
         EXPECT_TRUE(Contains(f.views[0]->tiles, f.streams[32]->tile));
         ASSERT_EQ(ZelVectorSize(&f.tiles.strips[0].tiles), 1u);
         EXPECT_EQ(f.tiles.strips[0].tiles.begin[0], f.streams[31]->tile);
     }},
    {"SharesGoToStripB",
     {{800, 600}},
     [](TilesFixture& f) {
         ZelConferenceTilesStream* camera = RemoteCamera(f, "Remote");
         f.Stream(camera->participant, "Screen", ZEL_CONFERENCETILES_KIND_SHARE);
     },
     [](TilesFixture& f) {
         EXPECT_EQ(ZelVectorSize(&f.tiles.strips[1].tiles), 1u);
         EXPECT_EQ(f.streams[1]->tile->placedBy, ZEL_CONFERENCETILES_PLACED_STRIP);
         EXPECT_EQ(ZelVectorSize(&f.views[0]->tiles), 1u);
     }},
    {"StripsWithMargins",
     {{800, 600}},
     [](TilesFixture& f) { RemoteCameras(f, 1); },
     [](TilesFixture& f) {
         // The strips lie below the view's lower edge at y 0, each 100 high with a margin of 4.
         // The first spans -104 to -4; the second starts another 4 lower and spans -208 to -108.
         // In x the margins leave 4 to 800 - 4 = 796.
         const ZelConferenceTilesIntRect a = f.tiles.strips[0].rect, b = f.tiles.strips[1].rect;
         EXPECT_EQ(a.x0, 4);
         EXPECT_EQ(a.x1, 796);
         EXPECT_EQ(a.y1 - a.y0, 100);
         EXPECT_EQ(a.y0, -104);
         EXPECT_EQ(b.y0, -208);
     }},
    {"TinyViewWithoutMargins",
     {{30, 30}},
     [](TilesFixture& f) { RemoteCameras(f, 1); },
     [](TilesFixture& f) {
         // In a view of 30 by 30 the margins are dropped and the strip's height shrinks from 100
         // to the view's 30, so it spans -30 to 0.
         const ZelConferenceTilesIntRect a = f.tiles.strips[0].rect;
         EXPECT_EQ(a.x0, 0);
         EXPECT_EQ(a.x1, 30);
         EXPECT_EQ(a.y1 - a.y0, 30);
         EXPECT_EQ(a.y0, -30);
     }},
    {"TwoViewsShareTheTiles",
     {{800, 600}, {400, 300}},
     [](TilesFixture& f) { RemoteCameras(f, 5); },
     [](TilesFixture& f) {
         // The sum shows that no tile is lost or placed twice. The bound on the smaller view shows
         // that the larger one does not take nearly everything.
         EXPECT_EQ(ZelVectorSize(&f.views[0]->tiles) + ZelVectorSize(&f.views[1]->tiles), 5u);
         EXPECT_GE(ZelVectorSize(&f.views[1]->tiles), 2u);
     }},
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutTable, PlacesTheTiles)
{
    TilesFixture f(GetParam().views);
    // An ASSERT returns from the test body, so build never runs on a fixture that failed to set
    // up.
    ASSERT_TRUE(f.built);
    GetParam().build(f);
    f.Settle();
    GetParam().check(f);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutTable, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(ConferenceTilesLayout, CellsKeptWhenTheOrderChanges)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    RemoteCameras(f, 4);
    f.Settle();
    // Copies of the rectangles, since the next layout writes new values into the tiles' own
    // targets.
    std::vector<ZelConferenceTilesIntRect> before;
    for (ZelConferenceTilesStream* s : f.streams)
        before.push_back(s->tile->target);
    /* The last participant becomes the loudest and sorts first; every tile still keeps its cell. */
    ZelConferenceTilesParticipant* loudest[] = {f.streams[3]->participant, f.streams[1]->participant};
    ZelConferenceTilesSetSelectedParticipants(&f.tiles, loudest, 2);
    f.Settle();
    // Proves that the sort order did change; without it, unchanged cells would say nothing.
    EXPECT_EQ(f.views[0]->tiles.begin[0], f.streams[3]->tile);
    for (size_t i = 0; i < f.streams.size(); ++i)
    {
        EXPECT_EQ(f.streams[i]->tile->target.x0, before[i].x0) << i;
        EXPECT_EQ(f.streams[i]->tile->target.y0, before[i].y0) << i;
    }
}

/* A tile the pass finds REMOVED was never marked for removal: removed tiles go when their animation ends. */
TEST(ConferenceTilesLayout, ARemovedTileInThePassIsFatal)
{
#if !ZEL_ASSERTS_ENABLED
    // Skipping returns from the test at once. Without assertions the message expected below would
    // never be printed.
    GTEST_SKIP() << "needs a build with assertions";
#endif
    ASSERT_NE(RenderTestDisplay(), nullptr);
    // In this style the child process starts the test binary afresh and runs this test up to the
    // death statement. A plain fork would copy only the calling thread, which does not suit code
    // that runs threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture is built inside the statement, so it exists only in the child. The lock is never
    // released because the process ends within the layout call. The expected text is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            TilesFixture f;
            RemoteCameras(f, 1);
            f.Settle();
            /* Under the lock, so that the tick thread cannot move the tile on first. */
            ZelMutexLock(&f.tiles.lock);
            f.streams[0]->tile->state = ZEL_CONFERENCETILESTATE_REMOVED;
            ZelConferenceTilesDoLayout(&f.tiles);
        },
        "Assertion failed: \\(ctt->state == ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE\\), function "
        "ZelConferenceTilesDoLayout");
}

// Up to 20% of the video may be cropped before the rectangle is made smaller. For 16:9 in 800 by
// 600 the cropped ratio is 1.778 * 0.8 = 1.422, which needs a height of 562.5, so about 19 goes at
// top and bottom. For 9:16 the ratio becomes 0.5625 / 0.8 = 0.703, a width of about 422, centred
// at 189 to 611.
TEST(ConferenceTilesLayout, FitToVideoCropsThenNarrows)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesStream* s = RemoteCamera(f, "Remote");
    ZelConferenceTilesTile* tile = s->tile;
    struct
    {
        uint32_t vw, vh;
        ZelConferenceTilesIntRect in, out;
    } cases[] = {
        {16, 9, {0, 0, 800, 600}, {0, 19, 800, 581}},   /* cropping 20% of the width is not enough */
        {16, 9, {0, 0, 800, 480}, {0, 0, 800, 480}},    /* 16:10 within the crop */
        {9, 16, {0, 0, 800, 600}, {189, 0, 611, 600}},  /* portrait: cropped 20%, then narrowed */
    };
    for (auto& c : cases)
    {
        tile->videoWidth = c.vw;
        tile->videoHeight = c.vh;
        // The function changes the rectangle in place, so it works on a copy and the table's input
        // stays as written.
        ZelConferenceTilesIntRect r = c.in;
        ZelConferenceTilesFitToVideo(&f.tiles, tile, &r);
        EXPECT_EQ(r.x0, c.out.x0);
        EXPECT_EQ(r.y0, c.out.y0);
        EXPECT_EQ(r.x1, c.out.x1);
        EXPECT_EQ(r.y1, c.out.y1);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
