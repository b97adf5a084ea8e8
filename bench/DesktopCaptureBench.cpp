/* Frames per second of a 1920×1080 desktop capture, ours beside ffmpeg's x11grab on the same Xvfb. */
#include "bench/BenchSupport.h"
#include "devices/ZelDesktopCapturer.h"
#include "devices/ZelScreenManager.h"
#include "render/ZelUi.h"
#include "tests/support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>

// main sets the server and the directory before any benchmark runs; X11Grab_ reads both.
static XvfbServer* gServer_ = NULL;
static std::string gDir_;
// Also handed to ffmpeg as text, "3.000000", so both sides capture for the same time.
static const double kSeconds_ = 3.0;

// Only counts. The counter is atomic because frames arrive on the capture thread while the
// benchmark's own thread holds it.
static void CountFrame_(ZelDesktopCapturer*, ZelVideoFrame*, void* data)
{
    static_cast<std::atomic<uint64_t>*>(data)->fetch_add(1);
}

static void Ours_(benchmark::State& state)
{
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelScreenManager manager;
    ZelScreenManagerConstruct(&manager, NULL, allocator);
    ZelVector_ZelScreen screens;
    ZelVectorConstructDefault(&screens, allocator);
    // A failed enumeration and an empty list end alike; past this point screens.begin points at a
    // real screen.
    if (!ZelScreenManagerEnumerateScreens(&manager, &screens) || ZelVectorSize(&screens) == 0)
    {
        state.SkipWithError("no screen");
        ZelVectorDestruct(&screens);
        ZelScreenManagerDestruct(&manager);
        return;
    }
    for (auto _ : state)
    {
        ZelDesktopCapturer capturer;
        ZelDesktopCapturerConstruct(&capturer, screens.begin, allocator);
        std::atomic<uint64_t> frames{0};
        auto start = std::chrono::steady_clock::now();
        // An interval of 0 keeps the thread capturing back to back.
        ZelDesktopCapturerStart(&capturer, 0, 0, CountFrame_, &frames);
        // This thread only waits; the frames are counted meanwhile through the callback.
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds_));
        // Stopped before the clock and the counter are read. The time to stop is thus part of
        // elapsed: 360 frames in 3.01 s give 119.6 a second.
        ZelDesktopCapturerStop(&capturer);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        state.counters["frames_per_second"] = (double)frames.load() / elapsed;
        ZelDesktopCapturerDestruct(&capturer);
    }
    ZelVectorDestruct(&screens);
    ZelScreenManagerDestruct(&manager);
}

static void X11Grab_(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string progress = gDir_ + "/progress.txt";
        e2e::Process ffmpeg;
        auto start = std::chrono::steady_clock::now();
        // The rate of 1000 is the ceiling x11grab paces itself to, and the null output discards
        // the pictures.
        if (!ffmpeg.Start({"ffmpeg", "-loglevel", "error", "-nostats", "-y", "-f", "x11grab", "-draw_mouse", "0",
                           "-framerate", "1000", "-video_size", "1920x1080", "-i", gServer_->Display() + "+0,0", "-t",
                           std::to_string(kSeconds_), "-progress", progress, "-f", "null", "-"},
                          "/dev/null", gDir_ + "/ffmpeg.out") ||
            ffmpeg.Wait() != 0)
        {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(progress);
        std::string line;
        double frames = 0;
        // ffmpeg appends a report at intervals, each with the running total, so the last match
        // wins: frame=120 and then frame=360 leave 360.
        while (std::getline(in, line))
            if (line.rfind("frame=", 0) == 0)
                frames = std::stod(line.substr(6));
        state.SetIterationTime(elapsed);
        // Divided by the capture time, not by elapsed, which also holds ffmpeg's start and exit:
        // 360 frames give 120 a second.
        state.counters["frames_per_second"] = frames / kSeconds_;
    }
}

int main(int argc, char** argv)
{
    gDir_ = e2e::MakeTempDir("zeldesktopbench");
    gServer_ = new XvfbServer();
    if (!gServer_->Start(gDir_))
        return 1;
    // The display is up and exported before the UI module starts, and is deleted only after that
    // module has shut down.
    gServer_->Export();
    if (!ZelUiInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    // One iteration is a whole three-second capture, so the library is kept from repeating it; the
    // time comes from SetIterationTime.
    benchmark::RegisterBenchmark("Desktop1080p/Zel", Ours_)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("Desktop1080p/X11Grab", X11Grab_)->Iterations(1)->UseManualTime();
    bench::RatioReporter reporter("Zel", "X11Grab", "x11grab", "frames_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelUiUninitialize();
    delete gServer_;
    e2e::RemoveTempDir(gDir_);
    return 0;
}
