/* Upload and draw of 1280×720 I420 frames by the scene's two drawing implementations: YUV converted in
   the shader (OpenGL 2.0) beside YUV converted on the CPU before upload (OpenGL 1.1). */
#include "bench/BenchSupport.h"
#include "render/ZelUi.h"
#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneVideo.h"
#include "tests/support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <vector>

// Created and deleted by main; the benchmarks need it running for as long as they draw.
static XvfbServer* gServer_ = NULL;
static std::string gDir_;
static const uint32_t kWidth_ = 1280, kHeight_ = 720;

// Runs the same upload and draw for both variants, with the flag choosing between them through the
// scene options. It calls the OpenGL layer directly, so a pass holds one upload, one draw and one
// readback.
static void UploadAndDraw_(benchmark::State& state, ZelBool shader)
{
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    std::vector<uint8_t> bytes(kWidth_ * kHeight_ * 3 / 2);
    // The row term keeps the lines different: 1280 * 7 is a multiple of 256, so without it each
    // row of luma would repeat the one above.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7 + i / kWidth_);
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kWidth_, kHeight_, bytes.data(), bytes.size(), NULL,
                           allocator);
    const ZelSceneOptions options = {1, (uint8_t)(shader ? 1 : 0), 0, 1, 60};
    ZelScene scene;
    // The frame already exists at this point, so the failure path has to destruct it before
    // returning.
    if (ZelSceneConstruct(&scene, NULL, kWidth_, kHeight_, &options, NULL, NULL, allocator) == NULL)
    {
        state.SkipWithError("no scene");
        ZelVideoFrameDestruct(&frame);
        return;
    }
    ZelOpenGlScene* impl = scene.impl;
    // OpenGL calls act on the thread's current context, so this comes before the initialization
    // and stays in force until the release at the end.
    ZelOpenGlContextMakeCurrent(&impl->context);
    ZelOpenGlSceneInitContext(impl);
    ZelSceneCamera camera = {2, 2, -1, 1, 1, 1, 1, 1};
    ZelOpenGlSceneSetProjection(impl, &camera);
    ZelSceneTexture texture;
    ZelSceneTextureConstruct(&texture, allocator);
    /* The node whose texture record this is; releasing reads nothing else of it. */
    ZelSceneVideo node = {};
    node.texture = &texture;
    ZelSceneRectangle rectangle;
    ZelSceneRectangleConstruct(&rectangle, 2, 2, 0);
    ZelMatrix matrix;
    ZelMatrixMakeIdentity(&matrix);
    // The order of these two calls matters, as scaling and translating do not commute. The
    // negative factor turns the y axis over.
    ZelMatrixScale(&matrix, 0.5f, -0.5f, 1);
    ZelMatrixTranslate(&matrix, 1, -1, 0);
    uint8_t pixel[4];
    for (auto _ : state)
    {
        ZelOpenGlSceneUploadYuvFrame(impl, &texture, &frame);
        // Push and pop confine the translation to one pass; otherwise it would add up from frame
        // to frame.
        ZelOpenGlScenePushMatrix(impl);
        ZelOpenGlSceneTranslate(impl, -1, -1, 0);
        rectangle.base.ops->bind(&rectangle.base, &scene);
        ZelOpenGlSceneDrawTexture(impl, &texture, &rectangle.base, matrix.m);
        rectangle.base.ops->unbind(&rectangle.base, &scene);
        ZelOpenGlScenePopMatrix(impl);
        /* Reading one pixel waits for the drawing to finish. */
        ZelOpenGlSceneReadPixels(impl, 1, 1, pixel);
        benchmark::DoNotOptimize(pixel[0]);
    }
    state.counters["frames_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // The release queues the texture's OpenGL names and the next call deletes them, which needs
    // the context still current. Only after that may the context be let go and the scene
    // destructed.
    ZelSceneTextureRelease(&node, &scene);
    ZelOpenGlSceneDeleteQueued(impl);
    ZelSceneTextureFreeConversionBuffer(&texture);
    ZelOpenGlContextReleaseCurrent(&impl->context);
    ZelSceneDestruct(&scene);
    ZelVideoFrameDestruct(&frame);
}

int main(int argc, char** argv)
{
    // The display server has to be started and exported before the UI is initialized, as that
    // connects to it. The shutdown below runs in reverse, and the directory goes last because the
    // server was started in it.
    gDir_ = e2e::MakeTempDir("zelscenebench");
    gServer_ = new XvfbServer();
    if (!gServer_->Start(gDir_))
        return 1;
    gServer_->Export();
    if (!ZelUiInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("SceneUploadDraw720p/Shader", UploadAndDraw_, ZEL_TRUE)->UseRealTime();
    benchmark::RegisterBenchmark("SceneUploadDraw720p/CpuConversion", UploadAndDraw_, ZEL_FALSE)->UseRealTime();
    bench::RatioReporter reporter("Shader", "CpuConversion", "CPU conversion", "frames_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelUiUninitialize();
    delete gServer_;
    e2e::RemoveTempDir(gDir_);
    return 0;
}
