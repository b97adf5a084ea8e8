#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneVideo.h"
#include "render/tests/RenderTestSupport.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{
/* 75% colour bars in studio-range YUV, eight bars of 80 columns. */
const uint8_t kBarsYuv[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

uint8_t Clamp(double v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lround(v));
}

/* BT.601 studio range. */
void BarRgb(int bar, uint8_t* rgb)
{
    double y = 1.164 * (kBarsYuv[bar][0] - 16), u = kBarsYuv[bar][1] - 128, v = kBarsYuv[bar][2] - 128;
    rgb[0] = Clamp(y + 1.596 * v);
    rgb[1] = Clamp(y - 0.391 * u - 0.813 * v);
    rgb[2] = Clamp(y + 2.018 * u);
}

ZelVideoFrame MakeBars(uint32_t format, uint32_t width, uint32_t height)
{
    ZelVideoFrame frame;
    EXPECT_NE(ZelVideoFrameConstruct(&frame, format, width, height, nullptr, 0, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    const uint32_t barWidth = width / 8;
    if (format == ZEL_MEDIAFORMAT_I420)
        for (uint32_t p = 0; p < 3; ++p)
        {
            uint32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2, bw = p == 0 ? barWidth : barWidth / 2;
            uint8_t* data = ZelVideoFrameGetPlaneData(&frame, p);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    data[y * ZelVideoFrameGetPlanePitch(&frame, p) + x] = kBarsYuv[std::min(x / bw, 7u)][p];
        }
    else
    {
        uint8_t* data = ZelVideoFrameGetPlaneData(&frame, 0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                uint8_t* px = data + y * ZelVideoFrameGetPlanePitch(&frame, 0) + 4 * x;
                BarRgb((int)std::min(x / barWidth, 7u), px);
                px[3] = 255;
            }
    }
    return frame;
}

struct Implementation
{
    bool openGl20;
    uint32_t format;
};

std::string Name(const ::testing::TestParamInfo<Implementation>& info)
{
    return std::string(info.param.openGl20 ? "OpenGl20" : "OpenGl11") +
           (info.param.format == ZEL_MEDIAFORMAT_I420 ? "I420" : "Rgba");
}

/* A 100 × 100 off-screen scene whose one viewport shows scene units as pixels, origin at the centre. */
class SceneFixture
{
  public:
    bool Build(const ZelSceneOptions& options)
    {
        if (ZelSceneConstruct(&scene, nullptr, 100, 100, &options, nullptr, this, ZelAllocatorGetDefault()) == nullptr)
            return false;
        built = true;
        ZelSceneViewportConstruct(&handle, nullptr, ZelAllocatorGetDefault());
        viewport = static_cast<ZelSceneViewport*>(handle.object);
        ZelSceneViewportSetRect(viewport, 0, 0, 100, 100);
        ZelSceneViewportSetOrthographic(viewport, 100, 100, -1, 1, ZEL_TRUE);
        ZelSceneAddViewport(&scene, &handle);
        ZelSceneVideoConstruct(&video, ZelAllocatorGetDefault());
        ZelSceneVideoSetRect(&video, -50, -50, 50, 50, 0);
        video.base.callback = Hit;
        ZelSceneGroupAddChild(&viewport->root, &video.base);
        ZelSceneSetFrameCallback(&scene, Capture);
        return true;
    }
    void Release()
    {
        if (!built)
            return;
        ZelSceneGroupRemoveChild(&viewport->root, &video.base);
        ZelSceneRemoveViewport(&scene, &handle);
        ZelSceneDestruct(&scene);
        ZelSceneVideoDestruct(&video);
        ZelSharedPtrDestruct(&handle);
        built = false;
    }
    static void Capture(ZelScene*, const ZelVideoFrame* frame, uint32_t, void* data)
    {
        SceneFixture* self = static_cast<SceneFixture*>(data);
        const uint8_t* p = ZelVideoFrameGetPlaneData(frame, 0);
        self->pixels.assign(p, p + (size_t)ZelVideoFrameGetWidth(frame) * ZelVideoFrameGetHeight(frame) * 4);
    }
    static void Hit(ZelSceneNode*, const float* hit, void*, void* data)
    {
        float* out = static_cast<float*>(data);
        out[0] = hit[0];
        out[1] = hit[1];
    }
    /* One frame through the node, read back. */
    void Draw(const ZelVideoFrame* frame)
    {
        if (frame != nullptr)
            ZelSceneVideoAddFrame(&video, frame);
        ZelSceneRender(&scene);
    }
    const uint8_t* At(int x, int y) const { return &pixels[((size_t)y * 100 + (size_t)x) * 4]; }

    ZelScene scene;
    ZelSharedPtr handle;
    ZelSceneViewport* viewport = nullptr;
    ZelSceneVideo video;
    std::vector<uint8_t> pixels;
    bool built = false;
};

class SceneVideoTest : public ::testing::TestWithParam<Implementation>
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(RenderTestDisplay(), nullptr);
        const ZelSceneOptions options = {1, (uint8_t)(GetParam().openGl20 ? 1 : 0), 0, 1, 60};
        ASSERT_TRUE(fixture.Build(options));
        ASSERT_EQ(fixture.scene.impl->ops, GetParam().openGl20 ? &gZelOpenGlScene20Ops : &gZelOpenGlScene11Ops);
    }
    void TearDown() override { fixture.Release(); }
    SceneFixture fixture;
};

struct Placement
{
    uint32_t mode;
    bool mirror;
    double left, right, bottom, top; /* the picture in pixels from the bottom-left corner */
};

TEST_P(SceneVideoTest, ColourBarsArePlacedCroppedAndConverted)
{
    ZelVideoFrame frame = MakeBars(GetParam().format, 640, 360);
    const double fillWidth = 100 * 640.0 / 360;
    const Placement placements[] = {
        {ZEL_SCENE_VIDEO_FIT, false, 0, 100, 21.875, 78.125},
        {ZEL_SCENE_VIDEO_FIT, true, 0, 100, 21.875, 78.125},
        {ZEL_SCENE_VIDEO_FILL, false, 50 - fillWidth / 2, 50 + fillWidth / 2, 0, 100},
        {ZEL_SCENE_VIDEO_NATIVE, false, -270, 370, -130, 230},
        {ZEL_SCENE_VIDEO_WHOLE_MULTIPLE, false, -270, 370, -130, 230},
    };
    for (const Placement& p : placements)
    {
        SCOPED_TRACE(testing::Message() << "mode " << p.mode << (p.mirror ? " mirrored" : ""));
        ZelSceneVideoSetScalingMode(&fixture.video, p.mode);
        ZelSceneVideoSetMirror(&fixture.video, p.mirror);
        fixture.Draw(&frame);
        ASSERT_EQ(fixture.pixels.size(), 100u * 100 * 4);
        const double unitsPerColumn = 640 / (p.right - p.left);
        double squared = 0;
        int compared = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
            {
                const uint8_t* got = fixture.At(x, y);
                const double cy = y + 0.5, cx = x + 0.5;
                if (cy < p.bottom - 1 || cy > p.top + 1)
                {
                    /* Letterbox bars: the background, exactly. */
                    ASSERT_EQ(got[0], 32) << x << "," << y;
                    ASSERT_EQ(got[1], 32);
                    ASSERT_EQ(got[2], 32);
                    continue;
                }
                if (cy < p.bottom + 1 || cy > p.top - 1)
                    continue;
                double column = (cx - p.left) * unitsPerColumn;
                if (p.mirror)
                    column = 640 - column;
                const double edge = fmod(column, 80);
                const double margin = 2 * unitsPerColumn + 2;
                if (edge < margin || edge > 80 - margin)
                    continue;
                uint8_t expected[3];
                BarRgb((int)(column / 80), expected);
                for (int c = 0; c < 3; ++c)
                    squared += (got[c] - expected[c]) * (double)(got[c] - expected[c]);
                compared += 3;
            }
        ASSERT_GT(compared, 3000);
        const double mse = squared / compared;
        const double psnr = mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, 38) << "mse " << mse;
    }
    /* A pick reports where in the drawn picture it landed, 0..1 from its bottom-left. */
    ZelSceneVideoSetScalingMode(&fixture.video, ZEL_SCENE_VIDEO_FIT);
    ZelSceneVideoSetMirror(&fixture.video, ZEL_FALSE);
    fixture.Draw(nullptr);
    float hit[2] = {-1, -1};
    ZelSceneViewport* viewport = fixture.viewport;
    viewport->userData = hit;
    EXPECT_TRUE(ZelSceneViewportPointerEvent(&fixture.handle, 25, 30, nullptr));
    EXPECT_NEAR(hit[0], 0.25, 1e-4);
    EXPECT_NEAR(hit[1], (70 - 21.875) / 56.25, 1e-4);
    viewport->userData = nullptr;
    ZelVideoFrameDestruct(&frame);
}

TEST_P(SceneVideoTest, PixelAspectAndZoomLimits)
{
    /* 720 × 576 with 4:3 pixels is 960 units wide: fitted into 100 × 100 it is 60 high. */
    ZelVideoFrame frame = MakeBars(GetParam().format, 720, 576);
    ASSERT_TRUE(ZelVideoFrameSetProperties(&frame, 4, 3, 0, ZEL_FALSE, 0, ZEL_FALSE));
    ZelSceneVideoSetScalingMode(&fixture.video, ZEL_SCENE_VIDEO_FIT);
    fixture.Draw(&frame);
    EXPECT_DOUBLE_EQ(fixture.video.texture->cropHeight, 60);
    EXPECT_EQ(fixture.At(50, 18)[0], 32);
    EXPECT_NE(fixture.At(2, 22)[0], 32);

    ZelSceneVideoZoom(&fixture.video, 10);
    fixture.Draw(nullptr);
    EXPECT_DOUBLE_EQ(fixture.video.zoom, 4);
    /* Fill zooms out only until the whole frame fits. */
    ZelSceneVideoSetScalingMode(&fixture.video, ZEL_SCENE_VIDEO_FILL);
    ZelSceneVideoResetZoom(&fixture.video);
    ZelSceneVideoZoom(&fixture.video, 0.1);
    fixture.Draw(nullptr);
    EXPECT_NEAR(fixture.video.zoom, 60.0 / 100, 1e-9);
    /* Without overflow a pan divides by 1. */
    ZelSceneVideoSetScalingMode(&fixture.video, ZEL_SCENE_VIDEO_FIT);
    ZelSceneVideoResetZoom(&fixture.video);
    fixture.Draw(nullptr);
    ZelSceneVideoPanBy(&fixture.video, 0.25, 0);
    EXPECT_DOUBLE_EQ(fixture.video.panX, 0.75);
    ZelVideoFrameDestruct(&frame);
}

INSTANTIATE_TEST_SUITE_P(Implementations, SceneVideoTest,
                         ::testing::Values(Implementation{false, ZEL_MEDIAFORMAT_I420},
                                           Implementation{false, ZEL_MEDIAFORMAT_RGBA},
                                           Implementation{true, ZEL_MEDIAFORMAT_I420},
                                           Implementation{true, ZEL_MEDIAFORMAT_RGBA}),
                         Name);

TEST(SceneImplementationTest, OptionsChooseTheImplementation)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    ZelLogCapture log(ZelLogFindCategory("ZelUi"), {ZEL_LOGLEVEL_INFO});
    SceneFixture fixture;
    const ZelSceneOptions only20 = {0, 1, 1, 1, 60};
    ASSERT_TRUE(fixture.Build(only20));
    EXPECT_EQ(fixture.scene.impl->ops, &gZelOpenGlScene20Ops);
    /* A current driver offers pixel buffers when asked. */
    EXPECT_TRUE(fixture.scene.impl->pixelBuffersEnabled);
    fixture.Release();
    bool using20 = false, pbo = false;
    for (const std::string& m : log.Messages())
    {
        using20 = using20 || m == "Using OpenGL 2.0 Scene Renderer";
        pbo = pbo || m == "PBO enabled";
    }
    EXPECT_TRUE(using20);
    EXPECT_TRUE(pbo);
}

/* The uploads of an old driver: the version override is read once per process, so children run them. */
TEST(SceneImplementationTest, OldDriversUsePowerOfTwoTexturesOrRefuse20)
{
    const char* version = getenv("MESA_GL_VERSION_OVERRIDE");
    if (version == nullptr)
    {
        std::vector<std::string> settings, output;
        for (const char* v : {"1.4", "2.0", "2.1"})
            settings.push_back(std::string("MESA_GL_VERSION_OVERRIDE=") + v);
        const std::vector<int> statuses =
            RunCaseInChildren("SceneImplementationTest.OldDriversUsePowerOfTwoTexturesOrRefuse20", settings, &output);
        for (size_t i = 0; i < settings.size(); ++i)
            EXPECT_EQ(statuses[i], 0) << settings[i] << "\n" << output[i];
        return;
    }
    ASSERT_NE(RenderTestDisplay(), nullptr);
    ZelLogCapture log(ZelLogFindCategory("ZelUi"), {ZEL_LOGLEVEL_INFO});
    const std::string v = version;
    SceneFixture fixture;
    if (v == "1.4")
    {
        /* Only 2.0 allowed: nothing. No options: the 1.1 implementation. */
        const ZelSceneOptions only20 = {0, 1, 0, 1, 60};
        ZelScene refused;
        EXPECT_EQ(ZelSceneConstruct(&refused, nullptr, 100, 100, &only20, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
    }
    const ZelSceneOptions options = {1, 1, 1, 1, 60};
    ASSERT_TRUE(fixture.Build(options));
    EXPECT_EQ(fixture.scene.impl->ops, v == "1.4" ? &gZelOpenGlScene11Ops : &gZelOpenGlScene20Ops);
    EXPECT_EQ(fixture.scene.impl->pixelBuffersEnabled, v == "2.1" ? 1 : 0);
    ZelVideoFrame frame = MakeBars(ZEL_MEDIAFORMAT_I420, 640, 360);
    fixture.Draw(&frame);
    ZelSceneTexture* texture = fixture.video.texture;
    EXPECT_EQ(texture->width, v == "1.4" ? 1024u : 640u);
    EXPECT_EQ(texture->height, v == "1.4" ? 512u : 360u);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&fixture.scene.impl->context));
    GLint width = 0, alignment = 0;
    glBindTexture(GL_TEXTURE_2D, texture->textures[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(width, v == "1.4" ? 1024 : 640);
    EXPECT_EQ(alignment, 4);
    ZelOpenGlContextReleaseCurrent(&fixture.scene.impl->context);
    fixture.Release();
    bool logged = false;
    for (const std::string& m : log.Messages())
        logged = logged || m == (v == "2.1" ? "PBO enabled" : "PBO disabled");
    EXPECT_TRUE(logged);
    ZelVideoFrameDestruct(&frame);
}

TEST(SceneImplementationTest, OddSizesUploadTruncatedChromaWithAlignmentRestored)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    SceneFixture fixture;
    const ZelSceneOptions options = {1, 1, 0, 1, 60};
    ASSERT_TRUE(fixture.Build(options));
    ZelVideoFrame frame = MakeBars(ZEL_MEDIAFORMAT_I420, 641, 361);
    fixture.Draw(&frame);
    ZelSceneTexture* texture = fixture.video.texture;
    EXPECT_EQ(texture->planeWidth[1], 320u);
    EXPECT_EQ(texture->planeHeight[2], 180u);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&fixture.scene.impl->context));
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    ZelOpenGlContextReleaseCurrent(&fixture.scene.impl->context);
    /* An RGBA frame after a YUV one keeps the three names. */
    ZelVideoFrameDestruct(&frame);
    frame = MakeBars(ZEL_MEDIAFORMAT_RGBA, 64, 32);
    ZelSceneVideoFlush(&fixture.video);
    fixture.Draw(&frame);
    EXPECT_EQ(texture->kind, ZEL_SCENE_TEXTURE_RGBA);
    fixture.Release();
    ZelVideoFrameDestruct(&frame);
}
/* The 1.1 upload without memory for its conversion: the frame is dropped before any GL call, the
   texture stays empty, and only a failed buffer mapping is an upload failure that is logged. */
TEST(SceneImplementationTest, ARefusedConversionBufferDropsTheFrameSilently)
{
    ASSERT_TRUE(ZelLogInitialize());
    const int ui = ZelLogRegisterCategory("ZelUi", "User interface library");
    {
        ZelLogCapture log(ui, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
        ZelTestAllocator refusing;
        refusing.FailNow();
        ZelSceneTexture texture;
        ZelSceneTextureConstruct(&texture, &refusing.base);
        ZelVideoFrame frame = MakeBars(ZEL_MEDIAFORMAT_I420, 64, 32);
        gZelOpenGlScene11Ops.UploadYuvFrame(nullptr, &texture, &frame);
        EXPECT_EQ(texture.kind, 0u);
        EXPECT_EQ(texture.conversionBuffer, nullptr);
        EXPECT_EQ(texture.conversionSize, 0u);
        EXPECT_EQ(texture.textureCount, 0u);
        EXPECT_TRUE(log.Messages().empty()) << log.Messages()[0];
        ZelSceneTextureFreeConversionBuffer(&texture);
        ZelVideoFrameDestruct(&frame);
    }
    ZelLogUninitialize();
}

/* Pixel buffers: the texture receives the previous upload's bytes, except right after a reallocation. */
TEST(SceneImplementationTest, PixelBuffersShowFramesOneUploadLateAfterTheFirst)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    SceneFixture fixture;
    const ZelSceneOptions options = {1, 1, 1, 1, 60};
    ASSERT_TRUE(fixture.Build(options));
    ZelOpenGlScene* impl = fixture.scene.impl;
    ASSERT_TRUE(impl->pixelBuffersEnabled);
    /* The first frame initialises the context. */
    fixture.Draw(nullptr);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&impl->context));
    ZelSceneTexture texture;
    ZelSceneTextureConstruct(&texture, ZelAllocatorGetDefault());
    /* The node whose texture record this is; releasing reads nothing else of it. */
    ZelSceneVideo node = {};
    node.texture = &texture;
    ZelSceneRectangle rectangle;
    ZelSceneRectangleConstruct(&rectangle, 2, 2, 0);
    ZelMatrix matrix;
    ZelMatrixMakeIdentity(&matrix);
    ZelMatrixScale(&matrix, 0.5f, -0.5f, 1);
    ZelMatrixTranslate(&matrix, 0, -2, 0);
    ZelSceneCamera camera = {2, 2, -1, 1, 1, 1, 1, 1};
    auto show = [&](uint8_t level, uint32_t size) {
        ZelVideoFrame frame;
        EXPECT_NE(ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_RGBA, size, size, nullptr, 0, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        memset(ZelVideoFrameGetPlaneData(&frame, 0), level, (size_t)size * size * 4);
        ZelOpenGlSceneUploadRgbaFrame(impl, &texture, &frame);
        ZelVideoFrameDestruct(&frame);
        ZelOpenGlSceneSetProjection(impl, &camera);
        ZelOpenGlScenePushMatrix(impl);
        ZelOpenGlSceneTranslate(impl, -1, -1, 0);
        rectangle.base.ops->bind(&rectangle.base, &fixture.scene);
        ZelOpenGlSceneDrawTexture(impl, &texture, &rectangle.base, matrix.m);
        rectangle.base.ops->unbind(&rectangle.base, &fixture.scene);
        ZelOpenGlScenePopMatrix(impl);
        uint8_t pixel[4];
        ZelOpenGlSceneReadPixels(impl, 1, 1, pixel);
        return pixel[0];
    };
    EXPECT_EQ(show(40, 64), 40);  /* new texture: at once */
    EXPECT_EQ(show(80, 64), 40);  /* then one upload late */
    EXPECT_EQ(show(120, 64), 80);
    EXPECT_EQ(show(160, 32), 160); /* a size change reallocates: at once again */
    EXPECT_EQ(show(200, 32), 160);
    ZelSceneTextureRelease(&node, &fixture.scene);
    ZelOpenGlSceneDeleteQueued(impl);
    ZelOpenGlContextReleaseCurrent(&impl->context);
    fixture.Release();
}
}
}
