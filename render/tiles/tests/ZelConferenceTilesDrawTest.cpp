#include "render/scene/ZelScene.h"
#include "render/tests/RenderTestSupport.h"
#include "render/tiles/tests/TilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <math.h>

namespace
{
namespace QUILO_UNITY_ID
{
using namespace tiles_test;

/* Four participants' solid-colour streams drawn off screen into one 800 x 600 view. */
TEST(ConferenceTilesDraw, FourSolidStreamsFillTheirTiles)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelScene scene;
    const ZelSceneOptions options = {1, 1, 0, 1, 60};
    ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 800, 600, &options, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    std::vector<uint8_t> pixels;
    scene.userData = &pixels;
    ZelSceneSetFrameCallback(&scene, [](ZelScene*, const ZelVideoFrame* frame, uint32_t, void* data) {
        const uint8_t* p = ZelVideoFrameGetPlaneData(frame, 0);
        static_cast<std::vector<uint8_t>*>(data)->assign(
            p, p + (size_t)ZelVideoFrameGetWidth(frame) * ZelVideoFrameGetHeight(frame) * 4);
    });
    ASSERT_TRUE(ZelSceneAddViewport(&scene, &f.views[0]->viewport));

    const uint8_t colors[4][3] = {{230, 20, 20}, {20, 200, 20}, {20, 20, 230}, {230, 200, 20}};
    const char* names[4] = {"Ada", "Bea", "Cy", "Dee"};
    std::vector<ZelConferenceTilesStream*> streams;
    for (int i = 0; i < 4; ++i)
        streams.push_back(f.Stream(f.Participant(names[i], true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA));
    f.Settle();
    for (int i = 0; i < 4; ++i)
    {
        ZelVideoFrame frame = SolidFrame(320, 180, colors[i]);
        ZelConferenceTilesStreamAddFrame(streams[i], &frame);
        ZelVideoFrameDestruct(&frame);
    }
    f.Settle();
    ASSERT_TRUE(ZelSceneRender(&scene));
    ASSERT_EQ(pixels.size(), 800u * 600 * 4);
    /* Rows run from the bottom, as the scene's y. */
    auto at = [&](int x, int y) { return &pixels[((size_t)y * 800 + (size_t)x) * 4]; };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(names[i]);
        ZelConferenceTilesTile* tile = streams[i]->tile;
        ASSERT_EQ(tile->placedBy, ZEL_CONFERENCETILES_PLACED_GRID);
        const ZelConferenceTilesRect d = tile->display;
        EXPECT_NEAR(d.x0, tile->target.x0, 3.01);
        EXPECT_NEAR(d.x1, tile->target.x1, 3.01);
        /* The video inside the border, above the name bar and right of the rank. */
        int wrong = 0, checked = 0;
        for (int y = (int)ceil(tile->nameBarRect.y1) + 1; y < (int)d.y1 - 3; ++y)
            for (int x = (int)((d.x0 + d.x1) / 2) + 1; x < (int)d.x1 - 3; ++x)
            {
                const uint8_t* p = at(x, y);
                ++checked;
                wrong += abs(p[0] - colors[i][0]) > 12 || abs(p[1] - colors[i][1]) > 12 || abs(p[2] - colors[i][2]) > 12;
            }
        EXPECT_GT(checked, 1000);
        EXPECT_EQ(wrong, 0);
        /* The name: light glyphs on the darkened video of the name bar, where every colour above has
           a dark channel. The smoothing passes leave glyphs short of full white. */
        int light = 0, bar = 0;
        for (int y = (int)ceil(tile->nameBarRect.y0) + 1; y < (int)tile->nameBarRect.y1 - 1; ++y)
            for (int x = (int)d.x0 + 3; x < (int)d.x1 - 3; ++x)
            {
                const uint8_t* p = at(x, y);
                ++bar;
                light += std::min({p[0], p[1], p[2]}) > 120;
            }
        EXPECT_GT(light, 50) << "of " << bar;
    }
    ZelSceneRemoveViewport(&scene, &f.views[0]->viewport);
    ZelSceneDestruct(&scene);
}
} // namespace QUILO_UNITY_ID
} // namespace
