/*
 * Checks what is drawn over and around the video: name bars, the timer, buttons, audio meters,
 * icons and the sliding bars. Most cases build a TilesFixture, call a layout or setter function
 * directly and read the resulting rectangles and flags from the tile or tiles object. The cases
 * that depend on time move the scripted clock with Tick. Expected sizes are written out as
 * numbers, so a change to a layout constant has to be repeated here.
 */
#include "render/tiles/tests/TilesTestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{
using namespace tiles_test;

TEST(ConferenceTilesDecorations, TextUnitAndNameBar)
{
    EXPECT_DOUBLE_EQ(ZelConferenceTilesTextUnit_(60, 8, 0.8), 1.84375);
    // 8 x 0.8 = 6.4.
    EXPECT_DOUBLE_EQ(ZelConferenceTilesTextUnit_(600, 8, 0.8), 6.4) << "a large tile keeps 8 x the label scale";
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesStream* s =
        f.Stream(f.Participant("Remote", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    ZelConferenceTilesTile* tile = s->tile;
    // Set by hand, so the case does not depend on the grid. The height is 160 - 100 = 60, the
    // value given to the text unit above.
    tile->display = {100, 100, 200, 160};
    ZelConferenceTilesLayoutLabels(&f.tiles, tile);
    // The bar is eight text units high, 8 x 1.84375 = 14.75, and the name starts one unit above
    // its lower edge.
    EXPECT_DOUBLE_EQ(tile->nameBarRect.y1 - tile->nameBarRect.y0, 14.75);
    EXPECT_DOUBLE_EQ(tile->textRects[ZEL_CONFERENCETILES_TEXT_NAME].y0, 100 + 1.84375);
    EXPECT_TRUE(tile->textAttached[ZEL_CONFERENCETILES_TEXT_NAME]);
    EXPECT_FALSE(tile->textAttached[ZEL_CONFERENCETILES_TEXT_RESOLUTION]);
    // The labels attach within this call; no further layout or frame is asked for.
    ZelConferenceTilesShowDebugStatistics(&f.tiles, ZEL_TRUE);
    EXPECT_TRUE(tile->textAttached[ZEL_CONFERENCETILES_TEXT_RESOLUTION]);
    EXPECT_TRUE(tile->textAttached[ZEL_CONFERENCETILES_TEXT_FRAMERATE]);
}

TEST(ConferenceTilesDecorations, TopBarReservesTheTimer)
{
    const struct
    {
        // The timer has 50 units reserved in the narrow view and 60 in the wide one, with 4 kept
        // free on each side. A width of 200 gives 154 to 196, and 800 gives 744 to 796.
        int32_t width;
        double timerLeft;
    } cases[] = {{200, 200 - 50 + 4}, {800, 800 - 60 + 4}};
    for (auto& c : cases)
    {
        TilesFixture f({{c.width, 300}});
        ASSERT_TRUE(f.built);
        ZelConferenceTilesLayoutTopBar(&f.tiles);
        EXPECT_DOUBLE_EQ(f.tiles.timer.x0, c.timerLeft) << c.width;
        EXPECT_DOUBLE_EQ(f.tiles.timer.x1, c.width - 4);
    }
}

TEST(ConferenceTilesDecorations, FiveButtonsOverflowSymmetrically)
{
    TilesFixture f({{100, 300}});
    ASSERT_TRUE(f.built);
    std::vector<ZelConferenceTilesButton*> buttons;
    for (uint32_t i = 0; i < 5; ++i)
    {
        buttons.push_back(ZelConferenceTilesCreateButton(&f.tiles, [](ZelConferenceTilesButton*, void*) {}, nullptr, i));
        ZelConferenceTilesButtonShow(buttons.back(), ZEL_TRUE);
    }
    ZelConferenceTilesLayoutBottomBar(&f.tiles);
    // Buttons are 32 wide with gaps of 4, so five take 36 * 5 - 4 = 176 of a view only 100 wide.
    // The row runs from -38 to 138: it keeps its size and sticks out equally at both ends.
    EXPECT_DOUBLE_EQ(buttons[0]->rect.x0, (100 - 36 * 5 + 4) / 2.0);
    for (ZelConferenceTilesButton* b : buttons)
        EXPECT_DOUBLE_EQ(b->rect.x1 - b->rect.x0, 32);
    EXPECT_DOUBLE_EQ(100 - buttons[4]->rect.x1, buttons[0]->rect.x0);
    // The fixture does not track buttons, so they are destroyed here while its tiles object still
    // exists.
    for (ZelConferenceTilesButton* b : buttons)
        ZelConferenceTilesButtonDestroy(b);
}

TEST(ConferenceTilesDecorations, AudioMeters)
{
    EXPECT_DOUBLE_EQ(ZelConferenceTilesMeterFill_(-96), 0);
    EXPECT_DOUBLE_EQ(ZelConferenceTilesMeterFill_(0), 1);
    // -48 is halfway up the range from -96 to 0, and half cubed is 0.125. Levels under -96 are
    // held at empty, as -120 shows.
    EXPECT_DOUBLE_EQ(ZelConferenceTilesMeterFill_(-48), 0.125);
    EXPECT_DOUBLE_EQ(ZelConferenceTilesMeterFill_(-120), 0);
    TilesFixture f;
    ASSERT_TRUE(f.built);
    // Without a stream the participant is shown by its placeholder tile, which then carries the
    // meters.
    ZelConferenceTilesParticipant* p = f.Participant("Remote", true);
    f.Settle();
    ZelConferenceTilesParticipantAudioEnergy(p, 7, 0);
    EXPECT_EQ(ZelVectorSize(&p->placeholder->meters), 0u) << "meters are off";
    ZelConferenceTilesShowAudioMeters(&f.tiles, ZEL_TRUE);
    ZelConferenceTilesParticipantAudioEnergy(p, 7, 0);
    ZelConferenceTilesParticipantAudioEnergy(p, 3, -96);
    ASSERT_EQ(ZelVectorSize(&p->placeholder->meters), 2u);
    EXPECT_EQ(p->placeholder->meters.begin[0]->key, 3u) << "sorted by key";
    // Integer arithmetic: (0 - 384) / 5 is -76. The first report of 0 moves the meter only a fifth
    // of the way up from -96.
    EXPECT_EQ(p->placeholder->meters.begin[1]->level, (0 + 4 * -96) / 5);
    // No energy has arrived for 251 ms, so both meters are taken off the tile and kept in
    // freeMeters for reuse.
    f.Tick(251);
    EXPECT_EQ(ZelVectorSize(&p->placeholder->meters), 0u) << "stale meters leave at the next tick";
    EXPECT_EQ(ZelVectorSize(&f.tiles.freeMeters), 2u);

    // Switching the meters off hides this one while it is in use, and the tick then frees it in
    // that hidden state. The next report after switching on must make it visible again.
    ZelConferenceTilesParticipantAudioEnergy(p, 5, 0);
    ZelConferenceTilesShowAudioMeters(&f.tiles, ZEL_FALSE);
    f.Tick(251);
    ZelConferenceTilesShowAudioMeters(&f.tiles, ZEL_TRUE);
    ZelConferenceTilesParticipantAudioEnergy(p, 5, 0);
    ASSERT_EQ(ZelVectorSize(&p->placeholder->meters), 1u);
    EXPECT_TRUE(p->placeholder->meters.begin[0]->quad.base.visible)
        << "a meter hidden when freed shows again";
}

TEST(ConferenceTilesDecorations, MeterRowsKeepTheirPlaceWithoutMeters)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesStream* s =
        f.Stream(f.Participant("Remote", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    ZelConferenceTilesTile* tile = s->tile;
    ZelConferenceTilesShowAudioMeters(&f.tiles, ZEL_TRUE);
    tile->display = {100, 100, 200, 400};
    ZelConferenceTilesLayoutLabels(&f.tiles, tile);
    // The tile is 400 - 100 = 300 high. With meters on, the bar is ten units high instead of eight
    // and the name starts at three instead of one. The two extra units stay reserved although no
    // energy was reported, so labels do not jump when a meter appears.
    const double l = ZelConferenceTilesTextUnit_(300, 10, 0.8);
    EXPECT_DOUBLE_EQ(tile->textRects[ZEL_CONFERENCETILES_TEXT_NAME].y0, 100 + 3 * l);
    EXPECT_DOUBLE_EQ(tile->nameBarRect.y1, 100 + 10 * l);
}

TEST(ConferenceTilesDecorations, AspectChangeIsUrgentOnlyForAFittedTile)
{
    // A lone tile is fitted to its video, so a new aspect changes its rectangle and the layout
    // cannot wait. Beside a second tile it is cropped instead, and the new size is only noted.
    for (bool alone : {true, false})
    {
        TilesFixture f;
        ASSERT_TRUE(f.built);
        ZelConferenceTilesStream* s =
            f.Stream(f.Participant("Remote", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
        if (!alone)
            f.Stream(f.Participant("Other", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
        ZelVideoFrame portrait = SolidFrame(90, 160), landscape = SolidFrame(160, 90);
        ZelConferenceTilesStreamAddFrame(s, &portrait);
        EXPECT_DOUBLE_EQ(s->tile->video.panY, 0) << "the top of a cropped portrait";
        f.Settle();
        EXPECT_EQ(s->tile->fit != 0, alone);
        ZelConferenceTilesStreamAddFrame(s, &landscape);
        EXPECT_EQ(f.tiles.layoutUrgent != 0, alone);
        EXPECT_EQ(s->tile->videoWidth, 160u);
        ZelVideoFrameDestruct(&portrait);
        ZelVideoFrameDestruct(&landscape);
    }
}

TEST(ConferenceTilesDecorations, IconsFollowSelectionAndPinning)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesStream* s = f.Stream(f.Participant("Remote", true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    ZelConferenceTilesTile* tile = s->tile;
    EXPECT_FALSE(tile->iconShown[ZEL_CONFERENCETILES_ICON_PIN]);
    ZelConferenceTilesStreamSetPinned(s, ZEL_TRUE);
    EXPECT_TRUE(tile->iconShown[ZEL_CONFERENCETILES_ICON_PIN]);
    EXPECT_EQ(tile->iconImage[ZEL_CONFERENCETILES_ICON_PIN], 1u);
    // The 1 brings the pad and the 2 the zoom control, but neither shows until the stream is
    // selected.
    ZelConferenceTilesStreamSetControlCapabilities(s, 1, 2);
    EXPECT_FALSE(tile->iconShown[ZEL_CONFERENCETILES_ICON_PAD]) << "only on the selected tile";
    ZelConferenceTilesSelectStream(&f.tiles, s);
    EXPECT_TRUE(tile->iconShown[ZEL_CONFERENCETILES_ICON_PAD]);
    EXPECT_TRUE(tile->iconShown[ZEL_CONFERENCETILES_ICON_ZOOM]);
    EXPECT_TRUE(tile->iconShown[ZEL_CONFERENCETILES_ICON_STRIP]);
    // Takes the icons away although the stream is still pinned and selected.
    ZelConferenceTilesStreamSetButtonsAllowed(s, ZEL_FALSE);
    EXPECT_FALSE(tile->iconShown[ZEL_CONFERENCETILES_ICON_PIN]);
    EXPECT_FALSE(tile->iconShown[ZEL_CONFERENCETILES_ICON_STRIP]);
}
TEST(ConferenceTilesDecorations, StatusModesTimerAndAutoHide)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    auto timer = [&] { return std::string(ZelTextRunGetUtf8(f.tiles.timer.runs.begin)); };
    /* Through the operation table, as the renderer drives it. */
    f.tiles.ops->setStatusMode(&f.tiles, 1);
    EXPECT_TRUE(f.tiles.barsShown) << "mode 1 shows the bars";
    EXPECT_TRUE(f.tiles.titleAttached);
    // Longer than the five seconds after which the bars would hide in mode 2.
    f.Tick(6000);
    EXPECT_TRUE(f.tiles.barsShown) << "and keeps them up";
    f.tiles.ops->setStatusMode(&f.tiles, 2);
    EXPECT_TRUE(f.tiles.timerAttached);
    EXPECT_EQ(timer(), "00:00");
    // The time is passed in and the clock stays put, so these calls use up none of the auto-hide
    // delay tested below. 125 s is 02:05; 3725 s is 3600 + 120 + 5, and the hour is not padded.
    ZelConferenceTilesUpdateTimer(&f.tiles, f.tiles.callStart + 125 * 1000000000LL);
    EXPECT_EQ(timer(), "02:05");
    ZelConferenceTilesUpdateTimer(&f.tiles, f.tiles.callStart + 3725 * 1000000000LL);
    EXPECT_EQ(timer(), "1:02:05");
    // 4900 ms is just short of the five seconds, and 200 more pass them.
    f.Tick(4900);
    EXPECT_TRUE(f.tiles.barsShown);
    f.Tick(200);
    EXPECT_FALSE(f.tiles.barsShown) << "five seconds after the hide lock went";
    // barsShown drops at once, but the bar's group stays visible until the slide is over: still
    // there after 10 ms, gone after 600 more.
    f.Tick(10);
    EXPECT_TRUE(f.tiles.bars[0].group.base.visible) << "sliding out";
    f.Tick(600);
    EXPECT_FALSE(f.tiles.bars[0].group.base.visible) << "hidden once slid out";
    f.tiles.ops->setStatusMode(&f.tiles, 0);
    EXPECT_FALSE(f.tiles.titleAttached);
    EXPECT_FALSE(f.tiles.timerAttached);
}
} // namespace QUILO_UNITY_ID
} // namespace
