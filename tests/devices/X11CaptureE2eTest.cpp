/*
 * Checks window capture, desktop capture and the lists of windows and screens against a real X
 * server, Xvfb, which the whole suite shares. Tests act as a second X client through x_: they make
 * windows with computable pixels, change properties, and compare what the capturers deliver.
 * Frames and events arrive on other threads, so callbacks record under a mutex and tests poll with
 * a time limit. Several tests stop or restart a capturer from inside its own callback, where
 * waiting for the capture thread would mean waiting for itself. Because the server outlives each
 * test, windows, monitors and root properties have to be put back.
 */
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "devices/ZelDesktopCapturer.h"
#include "devices/ZelScreenManager.h"
#include "render/ZelUi.h"
#include "devices/ZelWindowCapturer.h"
#include "devices/ZelWindowCapturerManager.h"
#include "tests/support/EventLog.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{
// Capture intervals are written as multiples of this, so 20 * kMs asks for a frame every 20 ms.
const ZelTime kMs = 1000000;

/* One Xvfb for the program's X tests, with the capture modules started against it; the tests
   make their windows over a connection of their own. */
class X11CaptureTest : public ::testing::Test
{
  public:
    // Red is (7x + y), green is y and blue is x, each cut to eight bits. Pixel (10, 20) gives 70 +
    // 20 = 90, so the colour is 0x5A140A. A frame shifted by a few pixels therefore differs nearly
    // everywhere. It is public because Mismatches, outside the class, computes the same colour.
    static uint32_t Pattern(uint32_t x, uint32_t y) { return ((x * 7 + y) & 0xFF) << 16 | (y & 0xFF) << 8 | (x & 0xFF); }

  protected:
    // Order matters: the server must run and be exported before anything connects, because
    // XOpenDisplay(NULL) takes the display's name from the environment. The asserts return early,
    // and the teardown still runs afterwards.
    static void SetUpTestSuite()
    {
        dir_ = e2e::MakeTempDir("zelx11");
        server_ = new XvfbServer();
        ASSERT_TRUE(server_->Start(dir_));
        server_->Export();
        ASSERT_TRUE(ZelUiInitialize());
        x_ = XOpenDisplay(NULL);
        ASSERT_NE(x_, nullptr);
    }
    // Both clients disconnect before the server is deleted, since Xlib by default ends the process
    // when its connection breaks. The null check covers a setup that failed before the connection
    // was opened.
    static void TearDownTestSuite()
    {
        if (x_ != NULL)
            XCloseDisplay(x_);
        x_ = NULL;
        ZelUiUninitialize();
        delete server_;
        server_ = NULL;
        e2e::RemoveTempDir(dir_);
    }
    // gtest makes a new fixture for each test, so windows_ holds this test's windows alone. A test
    // that destroys one itself must take it out of the list: destroying it twice raises an X
    // error, which by default ends the program.
    void TearDown() override
    {
        for (Window w : windows_)
            XDestroyWindow(x_, w);
        XSync(x_, False);
    }

    /* A window whose background is the pattern, so that the server repaints it whenever asked. */
    Window PatternWindow(int x, int y, uint32_t w, uint32_t h, bool map = true)
    {
        Window root = DefaultRootWindow(x_);
        Window window = XCreateSimpleWindow(x_, root, x, y, w, h, 0, 0, 0);
        // The depth of 24 has to equal the window's, or the server refuses the pixmap as its
        // background.
        Pixmap pixmap = XCreatePixmap(x_, window, w, h, 24);
        // The pixels come from calloc because XDestroyImage releases them with free. The last 0
        // lets Xlib work out the row length, four bytes for each pixel.
        XImage* image = XCreateImage(x_, DefaultVisual(x_, 0), 24, ZPixmap, 0,
                                     static_cast<char*>(calloc((size_t)w * h, 4)), w, h, 32, 0);
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t col = 0; col < w; ++col)
                XPutPixel(image, col, row, Pattern(col, row));
        GC gc = XCreateGC(x_, pixmap, 0, NULL);
        XPutImage(x_, pixmap, gc, image, 0, 0, 0, 0, w, h);
        XFreeGC(x_, gc);
        XDestroyImage(image);
        // The server keeps the pixmap as long as the background uses it, so the client can free
        // its own handle right away.
        XSetWindowBackgroundPixmap(x_, window, pixmap);
        XFreePixmap(x_, pixmap);
        if (map)
            XMapWindow(x_, window);
        // Waits until the server has carried out the requests. The capture modules use another
        // connection, and nothing orders the two unless this one has finished first.
        XSync(x_, False);
        windows_.push_back(window);
        return window;
    }

    // Mapped on top, so it covers whatever lies beneath it; tests use it to hide part of a pattern
    // window.
    Window SolidWindow(int x, int y, uint32_t w, uint32_t h, unsigned long colour)
    {
        Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, w, h, 0, 0, colour);
        XMapRaised(x_, window);
        XSync(x_, False);
        windows_.push_back(window);
        return window;
    }

    // Xlib takes properties of format 32 as an array of long, even where long has 64 bits, hence
    // the element type. The type is an argument because atoms and WM_STATE are written this way
    // too.
    static void SetCardinals(Window window, const char* name, Atom type, std::vector<long> values)
    {
        XChangeProperty(x_, window, XInternAtom(x_, name, False), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), (int)values.size());
        XSync(x_, False);
    }

    // Sets a text property on the root window, where clients look for RESOURCE_MANAGER. The server
    // is shared, so a test that sets it has to write an empty text back before it ends.
    static void SetRootText(const char* name, const std::string& text)
    {
        XChangeProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, name, False), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
        XSync(x_, False);
    }

    static std::string dir_;
    // Shared by the suite's tests and made in SetUpTestSuite, as are the directory and the
    // connection.
    static XvfbServer* server_;
    static Display* x_;
    // Kept in the order of creation; tests that destroy their first window erase the first
    // element.
    std::vector<Window> windows_;
};
std::string X11CaptureTest::dir_;
XvfbServer* X11CaptureTest::server_ = NULL;
Display* X11CaptureTest::x_ = NULL;

/* What the window capturer's callback saw. */
struct WindowFrames
{
    std::mutex lock;
    std::vector<ZelWindowCapturerWindowState> states;
    // A constructed frame only while hasLast is true.
    ZelVideoFrame last{};
    bool hasLast = false;
    ZelRectangle rectangle{};
    // Makes the callback stop its capturer after recording the frame, and then run afterStop on
    // the capture thread. Tests set both before the start.
    bool stopInside = false;
    std::function<void()> afterStop;

    // Takes no lock, so the capturer must have been stopped or destructed before this object goes.
    ~WindowFrames()
    {
        if (hasLast)
            ZelVideoFrameDestruct(&last);
    }
    // Records state, rectangle and frame under the lock, then stops the capturer outside it if
    // asked. The lock has to be free by then, because afterStop may block for long while the test
    // thread calls Count.
    static void OnFrame(ZelWindowCapturer* capturer, ZelWindowCapturerWindowState state, const ZelRectangle* r,
                        ZelVideoFrame* frame, void* data)
    {
        WindowFrames* self = static_cast<WindowFrames*>(data);
        bool stop;
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->states.push_back(state);
            self->rectangle = *r;
            // Assigning needs a constructed target, so the first frame is copy-constructed and
            // later ones are assigned over it.
            if (self->hasLast)
                ZelVideoFrameAssign(&self->last, frame);
            else
                self->hasLast = ZelVideoFrameConstructCopy(&self->last, frame) != NULL;
            stop = self->stopInside;
        }
        if (stop)
        {
            ZelWindowCapturerStop(capturer);
            if (self->afterStop)
                self->afterStop();
        }
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return states.size();
    }
    // Answers NotVisible before the first frame, so a test waiting for that state must have seen a
    // frame first.
    ZelWindowCapturerWindowState LastState()
    {
        std::lock_guard<std::mutex> hold(lock);
        return states.empty() ? ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible : states.back();
    }
    /* A copy of the newest frame handle; the frame is empty before the first. */
    void Take(ZelVideoFrame* out)
    {
        // The target must not be constructed yet. It is constructed on both paths, so the caller
        // destructs it in either case.
        std::lock_guard<std::mutex> hold(lock);
        if (hasLast)
            ZelVideoFrameConstructCopy(out, &last);
        else
            ZelVideoFrameConstructDefault(out, ZelMallocAllocatorGetDefault());
    }
    // Counts from the moment of the call, not from the start. The assertion returns from this
    // helper alone, so the calling test goes on after a timeout, with the failure recorded.
    void WaitForMore(size_t count)
    {
        size_t target = Count() + count;
        ASSERT_TRUE(e2e::PollUntil([&] { return Count() >= target; }, 30));
    }
};

/* Mismatches between a BGRA frame and the pattern, outside the given (frame-relative) rectangles;
   inside them every pixel must be the given colour. */
size_t Mismatches(ZelVideoFrame* frame, std::vector<ZelRectangle> painted, uint32_t paintedColour)
{
    uint32_t w = ZelVideoFrameGetWidth(frame), h = ZelVideoFrameGetHeight(frame);
    const uint8_t* p = ZelVideoFrameGetPlaneData(frame, 0);
    size_t bad = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Rows are taken to follow one another without padding, four bytes a pixel. The three
            // bytes read are blue, green and red; the fourth is ignored.
            const uint8_t* px = p + (size_t)y * w * 4 + (size_t)x * 4;
            uint32_t bgr = (uint32_t)px[2] << 16 | (uint32_t)px[1] << 8 | px[0];
            bool inside = false;
            // Left and top belong to a rectangle, right and bottom do not.
            for (const ZelRectangle& r : painted)
                inside = inside || ((int)x >= r.left && (int)x < r.right && (int)y >= r.top && (int)y < r.bottom);
            bad += bgr != (inside ? paintedColour : (X11CaptureTest::Pattern(x, y) & 0xFFFFFF));
        }
    return bad;
}

// A window half hidden by another is captured twice. Without options the pattern must come back
// complete, which the screen's own pixels could not give; with redaction, the hidden part must be
// one flat colour.
TEST_F(X11CaptureTest, WindowContentComesBackWholeUnderACoverAndRedactionPaintsTheCoveredPart)
{
    Window target = PatternWindow(100, 100, 320, 240);
    SolidWindow(150, 150, 100, 80, 0xFF0000);
    // X ids use at most 29 bits, so the capturer's 32-bit id loses nothing.
    uint32_t id = (uint32_t)target;
    ZelWindowCapturer capturer;
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);

    struct Case
    {
        uint32_t options;
        std::vector<ZelRectangle> painted;
    };
    // The cover starts at (150, 150) on the screen and the window at (100, 100), so it hides the
    // part from (50, 50). With a size of 100 by 80, that part ends at (150, 130).
    const Case cases[] = {{0, {}}, {ZEL_WINDOWCAPTUREOPTION_RedactOccludedAreas, {{50, 50, 150, 130}}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        WindowFrames frames;
        ASSERT_TRUE(ZelWindowCapturerStart(&capturer, c.options, 20 * kMs, WindowFrames::OnFrame, &frames));
        // Waits for two frames so that a repeated capture is covered as well as the first.
        frames.WaitForMore(2);
        ZelWindowCapturerStop(&capturer);
        ZelVideoFrame frame;
        frames.Take(&frame);
        ASSERT_EQ(ZelVideoFrameGetWidth(&frame), 320u);
        ASSERT_EQ(ZelVideoFrameGetHeight(&frame), 240u);
        EXPECT_EQ(ZelVideoFrameGetFormat(&frame), ZEL_MEDIAFORMAT_BGRA);
        EXPECT_EQ(Mismatches(&frame, c.painted, 0x404040), 0u);
        EXPECT_EQ(frames.LastState(), ZEL_WINDOWCAPTURERWINDOWSTATE_Visible);
        // The rectangle is in screen coordinates: the bottom is 100 + 240 = 340. It is read
        // without the lock because the capturer has been stopped.
        EXPECT_EQ(frames.rectangle.left, 100);
        EXPECT_EQ(frames.rectangle.bottom, 340);
        // Points into the frame's own properties, so it has to be read before the frame is
        // destructed below.
        double* scale = ZelPropertiesGetFloat64CStr(&ZelMediaFrameGetImpl(&frame)->properties, "screenScaleFactorX");
        ASSERT_NE(scale, nullptr);
        EXPECT_EQ(*scale, 1.0);
        ZelVideoFrameDestruct(&frame);
    }
    ZelWindowCapturerDestruct(&capturer);
}

TEST_F(X11CaptureTest, AWindowOnAScaledMonitorIsReportedInTheScreensUnitsWithTheMonitorsScale)
{
    struct Case
    {
        int x, y;
        double scale;
        ZelRectangle rectangle;
    };
    /* The second window lies beyond every monitor. */
    const Case cases[] = {{150, 150, 1.5, {100, 100, 300, 260}}, {3000, 150, 1.0, {3000, 150, 3300, 390}}};
    // Set before the capturers are constructed, so that they find the scale from the beginning.
    SetRootText("RESOURCE_MANAGER", "Xft.dpi:\t144\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        Window target = PatternWindow(c.x, c.y, 300, 240);
        uint32_t id = (uint32_t)target;
        ZelWindowCapturer capturer;
        ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);
        WindowFrames frames;
        ASSERT_TRUE(ZelWindowCapturerStart(&capturer, 0, 20 * kMs, WindowFrames::OnFrame, &frames));
        frames.WaitForMore(1);
        ZelWindowCapturerStop(&capturer);
        ZelVideoFrame frame;
        frames.Take(&frame);
        EXPECT_EQ(ZelVideoFrameGetWidth(&frame), 300u) << "the frame keeps the window's pixels";
        EXPECT_EQ(frames.rectangle.left, c.rectangle.left);
        EXPECT_EQ(frames.rectangle.top, c.rectangle.top);
        EXPECT_EQ(frames.rectangle.right, c.rectangle.right);
        EXPECT_EQ(frames.rectangle.bottom, c.rectangle.bottom);
        // The scale travels with the frame, one property for each axis, since the frame itself
        // stays in pixels.
        for (const char* name : {"screenScaleFactorX", "screenScaleFactorY"})
        {
            double* scale = ZelPropertiesGetFloat64CStr(&ZelMediaFrameGetImpl(&frame)->properties, name);
            ASSERT_NE(scale, nullptr) << name;
            EXPECT_EQ(*scale, c.scale) << name;
        }
        ZelVideoFrameDestruct(&frame);
        ZelWindowCapturerDestruct(&capturer);
    }
    // The server lives on for the other tests, which expect an unscaled screen.
    SetRootText("RESOURCE_MANAGER", "");
}

// Takes one window through visible, unmapped, minimized and destroyed while a single capture runs.
// The capturer has to keep calling back in each state, with the last picture it could take.
TEST_F(X11CaptureTest, WindowStatesFollowTheWindowAndKeepTheLastFrame)
{
    Window target = PatternWindow(10, 10, 64, 48);
    uint32_t id = (uint32_t)target;
    ZelWindowCapturer capturer;
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);
    WindowFrames frames;
    // Opened before the start, so that the line with the capture options is caught.
    ZelLogCapture log(ZelLogFindCategory("ZelWindowCapturer"), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(ZelWindowCapturerStart(&capturer, 0, 10 * kMs, WindowFrames::OnFrame, &frames));
    // Refused because the capturer is already started; its different options must not be logged
    // either, which the count at the end shows.
    EXPECT_FALSE(ZelWindowCapturerStart(&capturer, 1, 10 * kMs, NULL, NULL));
    frames.WaitForMore(1);
    EXPECT_EQ(frames.LastState(), ZEL_WINDOWCAPTURERWINDOWSTATE_Visible);

    XUnmapWindow(x_, target);
    XSync(x_, False);
    // The unmapped state has to be seen before WM_STATE is set, because from then on the same
    // window counts as minimized.
    ASSERT_TRUE(e2e::PollUntil([&] { return frames.LastState() == ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible; }, 30));
    // No window manager runs on this server, so the test writes the property a manager would write
    // on minimizing: the state, then an icon window of none.
    SetCardinals(target, "WM_STATE", XInternAtom(x_, "WM_STATE", False), {IconicState, 0});
    ASSERT_TRUE(e2e::PollUntil([&] { return frames.LastState() == ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized; }, 30));
    ZelVideoFrame frame;
    frames.Take(&frame);
    // The window has been off the screen for a while, yet the frame must still have its size and
    // its pattern.
    EXPECT_EQ(ZelVideoFrameGetWidth(&frame), 64u);
    EXPECT_EQ(Mismatches(&frame, {}, 0), 0u);
    ZelVideoFrameDestruct(&frame);

    XDestroyWindow(x_, target);
    // The window is already destroyed, so TearDown must not find it in the list.
    windows_.clear();
    XSync(x_, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return frames.LastState() == ZEL_WINDOWCAPTURERWINDOWSTATE_Closed; }, 30));
    ZelWindowCapturerDestruct(&capturer);

    size_t optionLines = 0;
    // Adds 1 for a message that begins with the text and 0 for the others.
    for (const std::string& m : log.Messages())
        optionLines += m.rfind("Capture options:", 0) == 0;
    EXPECT_EQ(optionLines, 1u);
}

/* A window of a process whose executable cannot be read keeps empty names and says why; the title
   check reports each new title once and never one of a window of this process. */
TEST_F(X11CaptureTest, UnreadableExecutableIsLoggedAndTitleChangesAreReportedOnce)
{
    Window other = PatternWindow(0, 0, 16, 16);
    /* Above any pid_max: no such process. */
    SetCardinals(other, "_NET_WM_PID", XA_CARDINAL, {0x7FFFFFF0L});
    XStoreName(x_, other, "First");
    XSync(x_, False);
    // One variable serves both windows of this test; it is overwritten with the second id further
    // down.
    uint32_t id = (uint32_t)other;
    ZelWindowCapturer capturer;
    {
        ZelLogCapture log(ZelLogFindCategory("ZelWindowCapturer"), {ZEL_LOGLEVEL_WARNING});
        ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);
        char expected[128];
        // The process does not exist, so the lookup fails with ENOENT. The first message alone is
        // compared, since others may follow it.
        snprintf(expected, sizeof(expected), "Unable to retrieve executable path for window %p (error=%u)",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(other)), unsigned(ENOENT));
        const std::vector<std::string> messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], expected);
    }
    // The failed lookup does not make the construct fail; it leaves the name empty.
    EXPECT_EQ(ZelStringLength(ZelWindowCapturerGetExecutableName(&capturer)), 0u);

    // The first call reports the title the window already had, and asking again reports nothing.
    // The new name below gives the same pair of answers.
    EXPECT_TRUE(ZelWindowCapturerTitleChanged_(&capturer));
    EXPECT_FALSE(ZelWindowCapturerTitleChanged_(&capturer));
    XStoreName(x_, other, "Second");
    XSync(x_, False);
    EXPECT_TRUE(ZelWindowCapturerTitleChanged_(&capturer));
    EXPECT_FALSE(ZelWindowCapturerTitleChanged_(&capturer));
    ZelWindowCapturerDestruct(&capturer);

    Window own = PatternWindow(20, 0, 16, 16);
    // With the process id of the test itself, the title is not reported even on the first call.
    SetCardinals(own, "_NET_WM_PID", XA_CARDINAL, {(long)getpid()});
    XStoreName(x_, own, "Own");
    XSync(x_, False);
    id = (uint32_t)own;
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelWindowCapturerTitleChanged_(&capturer));
    ZelWindowCapturerDestruct(&capturer);
}

// A stop from inside the callback cannot wait for the thread it runs on, so the capturer stays in
// its stopping state until the callback returns. A start from another thread in that time has to
// wait for the old thread and then succeed.
TEST_F(X11CaptureTest, AStopFromTheCallbackLetsTheNextStartWaitAndSucceed)
{
    Window target = PatternWindow(0, 0, 32, 32);
    uint32_t id = (uint32_t)target;
    ZelWindowCapturer capturer;
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);
    // Debug is included because the line about waiting for the transition has to be seen; the
    // callback is released by it.
    ZelLogCapture log(ZelLogFindCategory("ZelWindowCapturer"), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
    // Counts the messages so far that begin with the given text. It is called from the capture
    // thread as well as from the test.
    auto lines = [&](const char* start)
    {
        size_t n = 0;
        for (const std::string& m : log.Messages())
            n += m.rfind(start, 0) == 0;
        return n;
    };
    // The capture thread stays in its callback, after its own stop, until the next start has waited a step.
    std::atomic<bool> stopped{false};
    WindowFrames first;
    first.stopInside = true;
    first.afterStop = [&]
    {
        // Set before the wait, because the test thread starts the capturer again when it sees
        // this, and that start writes the line being waited for.
        stopped = true;
        e2e::PollUntil([&] { return lines("Waiting for state to transition from stopping to stopped.") > 0; }, 30);
    };
    ASSERT_TRUE(ZelWindowCapturerStart(&capturer, 0, 5 * kMs, WindowFrames::OnFrame, &first));
    ASSERT_TRUE(e2e::PollUntil([&] { return stopped.load(); }, 30));
    // The stop counts at once, although its thread is still inside the callback.
    EXPECT_FALSE(ZelWindowCapturerIsStarted(&capturer));
    WindowFrames second;
    ASSERT_TRUE(ZelWindowCapturerStart(&capturer, 0, 5 * kMs, WindowFrames::OnFrame, &second));
    EXPECT_GE(lines("Waiting for state to transition from stopping to stopped."), 1u);
    second.WaitForMore(2);
    // After its own stop, the first callback must not run again, not even while the second capture
    // is delivering.
    EXPECT_EQ(first.Count(), 1u);
    ZelWindowCapturerDestruct(&capturer);
    EXPECT_EQ(lines("Capture options:"), 2u);
}

/* The same for a window capturer: a start from its own callback, after a stop there, keeps the capture
   thread for the new callback instead of waiting for that thread to end. */
TEST_F(X11CaptureTest, AWindowCapturerStartedAgainFromItsCallbackCapturesOn)
{
    Window target = PatternWindow(0, 0, 32, 32);
    uint32_t id = (uint32_t)target;
    ZelWindowCapturer capturer;
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelMallocAllocatorGetDefault()), nullptr);
    WindowFrames first, second;
    // -1 while the start from the callback has not returned, 0 if it was refused and 1 if it
    // succeeded.
    std::atomic<int> started{-1};
    first.stopInside = true;
    first.afterStop = [&]
    {
        // Restarts once only; started stays -1 while the start is running.
        if (started.load() == -1)
            started = ZelWindowCapturerStart(&capturer, 0, 5 * kMs, WindowFrames::OnFrame, &second) ? 1 : 0;
    };
    ASSERT_TRUE(ZelWindowCapturerStart(&capturer, 0, 5 * kMs, WindowFrames::OnFrame, &first));
    const bool returned = e2e::PollUntil([&] { return started.load() != -1; }, 30);
    EXPECT_TRUE(returned) << "the start from the callback waits for its own thread to end";
    if (!returned)
    {
        /* Lets the start out (it then refuses), so that the rest of the program can run. */
        ZelMutexLock(&capturer.lock);
        // The state is written directly under the capturer's lock, because the start is stuck and
        // no ordinary call could release it. This branch runs only after the failure above has
        // been recorded.
        capturer.state = ZEL_WINDOWCAPTURERSTATE_Started;
        ZelMutexUnlock(&capturer.lock);
        ASSERT_TRUE(e2e::PollUntil([&] { return started.load() != -1; }, 30));
    }
    EXPECT_EQ(started.load(), 1);
    // The thread that made the first callback is now expected to call the second one.
    second.WaitForMore(2);
    EXPECT_TRUE(ZelWindowCapturerIsStarted(&capturer));
    ZelWindowCapturerDestruct(&capturer);
    EXPECT_EQ(first.Count(), 1u);
    ZelVideoFrame frame;
    // Taken after the capturer is destructed, so this is the last frame there will be.
    second.Take(&frame);
    EXPECT_EQ(ZelVideoFrameGetWidth(&frame), 32u);
    EXPECT_EQ(Mismatches(&frame, {}, 0), 0u) << "the new callback's frames show the window";
    ZelVideoFrameDestruct(&frame);
}

/* A desktop capturer's first frame, copied. */
struct DesktopFrames
{
    std::mutex lock;
    // A constructed frame only while hasLast is true.
    ZelVideoFrame last{};
    bool hasLast = false;
    size_t count = 0;
    ~DesktopFrames()
    {
        if (hasLast)
            ZelVideoFrameDestruct(&last);
    }
    // Later frames are assigned over the one before, so last is the newest. Recording and counting
    // share the lock, so Count never runs ahead of the stored frame.
    static void OnFrame(ZelDesktopCapturer*, ZelVideoFrame* frame, void* data)
    {
        DesktopFrames* self = static_cast<DesktopFrames*>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        if (self->hasLast)
            ZelVideoFrameAssign(&self->last, frame);
        else
            self->hasLast = ZelVideoFrameConstructCopy(&self->last, frame) != NULL;
        ++self->count;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return count;
    }
};

// Lists the screens with a manager of its own that is never started, and copies the first one out
// before the list and the manager go. With no screen, it returns a default one. The caller
// destructs the result in either case.
ZelScreen FirstScreen()
{
    ZelScreenManager manager;
    ZelScreenManagerConstruct(&manager, NULL, ZelMallocAllocatorGetDefault());
    ZelVector_ZelScreen screens;
    ZelVectorConstructDefault(&screens, ZelMallocAllocatorGetDefault());
    ZelScreenManagerEnumerateScreens(&manager, &screens);
    ZelScreen screen;
    // The copy has to be made before the vector is destructed, since begin points into it.
    if (ZelVectorSize(&screens) > 0)
        ZelScreenConstructCopy(&screen, screens.begin);
    else
        ZelScreenConstructDefault(&screen, ZelMallocAllocatorGetDefault());
    ZelVectorDestruct(&screens);
    ZelScreenManagerDestruct(&manager);
    return screen;
}

/* One desktop frame of the screen, BGR bytes of each pixel. */
std::vector<uint8_t> DesktopBgr(ZelScreen* screen, uint32_t options, uint32_t* width, uint32_t* height,
                                double* scales = NULL)
{
    ZelDesktopCapturer capturer;
    ZelDesktopCapturerConstruct(&capturer, screen, ZelMallocAllocatorGetDefault());
    DesktopFrames frames;
    std::vector<uint8_t> bgr;
    // An empty result means that the capture did not start or brought too few frames; width,
    // height and scales are then left untouched.
    if (!ZelDesktopCapturerStart(&capturer, options, 20 * kMs, DesktopFrames::OnFrame, &frames) ||
        !e2e::PollUntil([&] { return frames.Count() >= 2; }, 30))
    {
        // The capturer goes first, so that no callback can reach the local frames once they are
        // gone.
        ZelDesktopCapturerDestruct(&capturer);
        return bgr;
    }
    // From here on the newest frame is read without the lock, so the capture has to be over.
    ZelDesktopCapturerStop(&capturer);
    *width = ZelVideoFrameGetWidth(&frames.last);
    *height = ZelVideoFrameGetHeight(&frames.last);
    // Four bytes a pixel go in and three come out: 1920 by 1080 gives 6220800 bytes. This matches
    // what X11GrabBgr returns.
    const uint8_t* p = ZelVideoFrameGetPlaneData(&frames.last, 0);
    for (size_t i = 0; i < (size_t)*width * *height; ++i)
        bgr.insert(bgr.end(), p + i * 4, p + i * 4 + 3);
    if (scales != NULL)
        for (int i = 0; i < 2; ++i)
        {
            // A missing property is reported as a scale of 0, so that the caller's comparison
            // fails instead of reading a null pointer.
            double* value = ZelPropertiesGetFloat64CStr(&ZelMediaFrameGetImpl(&frames.last)->properties,
                                                        i == 0 ? "screenScaleFactorX" : "screenScaleFactorY");
            scales[i] = value != NULL ? *value : 0;
        }
    ZelDesktopCapturerDestruct(&capturer);
    return bgr;
}

/* A desktop capturer stopped from its own frame callback: its thread ends once the callback returns,
   and the next start, from another thread, joins it and captures again. */
TEST_F(X11CaptureTest, ADesktopCapturerStoppedFromItsCallbackEndsItsThreadAndStartsAgain)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelScreen screen = FirstScreen();
    ZelDesktopCapturer capturer;
    ASSERT_NE(ZelDesktopCapturerConstruct(&capturer, &screen, ZelMallocAllocatorGetDefault()), nullptr);
    // Counts the calls of the first callback; the second capture has a callback of its own and
    // leaves this alone.
    std::atomic<int> stops{0};
    std::atomic<bool> ended{false};
    {
        // The hook tells the test that the capture thread is ending, which a state read from
        // outside would not prove. It is in place before the start and goes with its scope, so the
        // second capture does not trigger it.
        ZelTestHookScope hook("ZelCaptureThreadRun", [&] { ended = true; });
        ASSERT_TRUE(ZelDesktopCapturerStart(
            &capturer, 0, 5 * kMs,
            [](ZelDesktopCapturer* c, ZelVideoFrame*, void* data)
            {
                // Counted before the stop, so a callback made after the stop would show as 2.
                ++*static_cast<std::atomic<int>*>(data);
                ZelDesktopCapturerStop(c);
            },
            &stops));
        const bool threadEnded = e2e::PollUntil([&] { return ended.load(); }, 30);
        EXPECT_TRUE(threadEnded) << "the capture thread runs on after a stop from its callback";
        if (!threadEnded)
        {
            /* Lets the thread out, so that the rest of the program can run. */
            ZelMutexLock(&capturer.lock);
            // Puts the state back to stopping by hand, so that a thread still running leaves its
            // loop. It is reached only after the failure was recorded.
            capturer.state = ZEL_WINDOWCAPTURERSTATE_Stopping;
            ZelMutexUnlock(&capturer.lock);
            ASSERT_TRUE(e2e::PollUntil([&] { return ended.load(); }, 30));
        }
    }
    EXPECT_EQ(stops.load(), 1);
    EXPECT_FALSE(ZelDesktopCapturerIsStarted(&capturer));
    DesktopFrames second;
    // The first thread has ended but nobody has joined it yet, so this start has to take care of
    // it before capturing.
    ASSERT_TRUE(ZelDesktopCapturerStart(&capturer, 0, 5 * kMs, DesktopFrames::OnFrame, &second));
    EXPECT_TRUE(e2e::PollUntil([&] { return second.Count() >= 2; }, 30));
    ZelDesktopCapturerDestruct(&capturer);
    EXPECT_EQ(stops.load(), 1);
    ZelScreenDestruct(&screen);
#endif
}

/* A desktop capturer stopped and started again from its own frame callback, as a restart with new
   settings does: the start cannot wait for its own thread to end, which captures on for the new callback. */
TEST_F(X11CaptureTest, ADesktopCapturerStartedAgainFromItsCallbackCapturesOn)
{
    ZelScreen screen = FirstScreen();
    ZelDesktopCapturer capturer;
    ASSERT_NE(ZelDesktopCapturerConstruct(&capturer, &screen, ZelMallocAllocatorGetDefault()), nullptr);
    // What the first callback needs, passed as its data pointer. The frames of the second start go
    // to second, and started goes from -1 to 0 or 1 when that start returns.
    struct Restart
    {
        DesktopFrames second;
        std::atomic<int> calls{0};
        std::atomic<int> started{-1};
    } restart;
    ASSERT_TRUE(ZelDesktopCapturerStart(
        &capturer, 0, 5 * kMs,
        [](ZelDesktopCapturer* c, ZelVideoFrame*, void* data)
        {
            Restart* r = static_cast<Restart*>(data);
            // The first call alone restarts the capturer. A later call would be a mistake, and
            // calls makes it visible at the end.
            if (r->calls++ != 0)
                return;
            ZelDesktopCapturerStop(c);
            // Runs on the capture thread itself and hands it a new callback and new data.
            r->started = ZelDesktopCapturerStart(c, 0, 5 * kMs, DesktopFrames::OnFrame, &r->second) ? 1 : 0;
        },
        &restart));
    const bool returned = e2e::PollUntil([&] { return restart.started.load() != -1; }, 30);
    EXPECT_TRUE(returned) << "the start from the callback waits for its own thread to end";
    if (!returned)
    {
        /* Lets the start out (it then refuses), so that the rest of the program can run. */
        ZelMutexLock(&capturer.lock);
        // Releases a start that is stuck waiting: finding the capturer started, it gives up. The
        // test has already failed by then.
        capturer.state = ZEL_WINDOWCAPTURERSTATE_Started;
        ZelMutexUnlock(&capturer.lock);
        ASSERT_TRUE(e2e::PollUntil([&] { return restart.started.load() != -1; }, 30));
    }
    EXPECT_EQ(restart.started.load(), 1);
    EXPECT_TRUE(e2e::PollUntil([&] { return restart.second.Count() >= 2; }, 30))
        << "frames reach the new callback";
    EXPECT_TRUE(ZelDesktopCapturerIsStarted(&capturer));
    // Destructed before the second frames are read, because those reads take no lock.
    ZelDesktopCapturerDestruct(&capturer);
    EXPECT_EQ(restart.calls.load(), 1) << "the first callback was called once";
    if (restart.second.Count() > 0)
    {
        EXPECT_EQ(ZelVideoFrameGetWidth(&restart.second.last), 1920u);
        EXPECT_EQ(ZelVideoFrameGetHeight(&restart.second.last), 1080u);
    }
    ZelScreenDestruct(&screen);
}

/* Either capturer, seen through what a stop from another thread needs of it. */
struct CapturerUnderTest
{
    // Names the capturer in the trace of a failure.
    const char* kind;
    std::function<bool(void* data)> start; /* with ForeignStop::OnFrame as its callback */
    std::function<void()> stop;
    std::function<ZelWindowCapturerState()> state;
    // Writes the state directly; used only to free a thread that would otherwise keep the test
    // from ending.
    std::function<void(ZelWindowCapturerState)> forceState;
};

/* A frame callback that, once another thread's stop has begun, stops and starts its capturer again
   as a restart with new settings does. */
struct ForeignStop
{
    CapturerUnderTest* capturer;
    // The first call does the restart and the later ones are just counted, so the same object
    // serves the capture that follows.
    std::atomic<int> calls{0};
    // -1 until the callback's start has returned, then 0 if it was refused and 1 if it succeeded.
    std::atomic<int> restarted{-1};

    // Runs on the capture thread. It waits until the other thread's stop has set the stopping
    // state, and stops and starts only then, so the order of the two threads is fixed and not left
    // to chance.
    void OnFrame()
    {
        if (calls++ != 0)
            return;
        e2e::PollUntil([&] { return capturer->state() == ZEL_WINDOWCAPTURERSTATE_Stopping; }, 30);
        capturer->stop();
        restarted = capturer->start(this) ? 1 : 0;
    }
    static void OnWindowFrame(ZelWindowCapturer*, ZelWindowCapturerWindowState, const ZelRectangle*, ZelVideoFrame*,
                              void* data)
    {
        static_cast<ForeignStop*>(data)->OnFrame();
    }
    static void OnDesktopFrame(ZelDesktopCapturer*, ZelVideoFrame*, void* data)
    {
        static_cast<ForeignStop*>(data)->OnFrame();
    }
};

/* Another thread stops the capturer while its callback runs, and the callback stops and starts it
   again: the other thread's stop is waiting for the capture thread to end, so the callback's start is
   refused and the thread ends, instead of capturing on and leaving that stop waiting forever. */
void StopFromAnotherThreadWhileTheCallbackRestarts(CapturerUnderTest* capturer)
{
    SCOPED_TRACE(capturer->kind);
    ForeignStop race;
    race.capturer = capturer;
    ASSERT_TRUE(capturer->start(&race));
    // The callback has to be running before the other thread stops the capturer, or the stop could
    // be over before the two ever meet.
    ASSERT_TRUE(e2e::PollUntil([&] { return race.calls.load() > 0; }, 30));
    std::atomic<bool> stopped{false};
    // A thread of its own, so that a stop that never returns can be noticed and released from
    // here.
    std::thread stopper(
        [&]
        {
            capturer->stop();
            stopped = true;
        });
    const bool returned = e2e::PollUntil([&] { return stopped.load(); }, 30);
    EXPECT_TRUE(returned) << "the stop waits for a capture thread that its callback's start kept running";
    if (!returned)
    {
        /* Lets the capture thread out, so that the stop returns and the rest of the program can run. */
        capturer->forceState(ZEL_WINDOWCAPTURERSTATE_Stopping);
        EXPECT_TRUE(e2e::PollUntil([&] { return stopped.load(); }, 30));
    }
    // Needed on each path that reaches it: the thread uses locals of this function, and destroying
    // a thread that was not joined ends the program.
    stopper.join();
    // 0 means that the start did return and was refused; -1 would mean that the callback never got
    // that far.
    EXPECT_EQ(race.restarted.load(), 0) << "the callback's start succeeded while another thread stopped the capturer";
    EXPECT_TRUE(e2e::PollUntil([&] { return capturer->state() == ZEL_WINDOWCAPTURERSTATE_Stopped; }, 30));
    /* The capturer is whole: it starts again and captures. */
    ASSERT_TRUE(capturer->start(&race));
    // The count is above 0 by now, so the callback only counts. Two more calls show that frames
    // flow again.
    const int before = race.calls.load();
    EXPECT_TRUE(e2e::PollUntil([&] { return race.calls.load() >= before + 2; }, 30));
    // The callback's data is a local of this function, so the capture has to end before it
    // returns.
    capturer->stop();
}

TEST_F(X11CaptureTest, AStopFromAnotherThreadEndsTheCaptureThreadThoughTheCallbackStartsAgain)
{
    Window target = PatternWindow(0, 0, 32, 32);
    uint32_t id = (uint32_t)target;
    ZelWindowCapturer window;
    ASSERT_NE(ZelWindowCapturerConstruct(&window, &id, ZelMallocAllocatorGetDefault()), nullptr);
    ZelScreen screen = FirstScreen();
    ZelDesktopCapturer desktop;
    ASSERT_NE(ZelDesktopCapturerConstruct(&desktop, &screen, ZelMallocAllocatorGetDefault()), nullptr);
    // Wraps both capturers in the same five members, so that one scenario covers both. The lambdas
    // refer to the locals above, which therefore have to outlive the array.
    CapturerUnderTest capturers[] = {
        {"window capturer",
         [&](void* data) { return ZelWindowCapturerStart(&window, 0, 5 * kMs, ForeignStop::OnWindowFrame, data); },
         [&] { ZelWindowCapturerStop(&window); }, [&] { return ZelWindowCapturerGetState(&window); },
         [&](ZelWindowCapturerState state) { ZelWindowCapturerSetState(&window, state); }},
        {"desktop capturer",
         [&](void* data) { return ZelDesktopCapturerStart(&desktop, 0, 5 * kMs, ForeignStop::OnDesktopFrame, data); },
         [&] { ZelDesktopCapturerStop(&desktop); }, [&] { return ZelDesktopCapturerGetState(&desktop); },
         [&](ZelWindowCapturerState state) { ZelDesktopCapturerSetState(&desktop, state); }},
    };
    for (CapturerUnderTest& capturer : capturers)
        StopFromAnotherThreadWhileTheCallbackRestarts(&capturer);
    ZelDesktopCapturerDestruct(&desktop);
    ZelScreenDestruct(&screen);
    ZelWindowCapturerDestruct(&window);
}

// Takes one frame of the display with ffmpeg, as a picture made by a program independent of the
// capturer. If ffmpeg cannot be started or fails, the result is empty and the caller's size check
// reports it.
std::vector<uint8_t> X11GrabBgr(const std::string& display, const std::string& dir, bool drawMouse)
{
    std::string out = dir + "/grab.raw";
    e2e::Process ffmpeg;
    if (!ffmpeg.Start({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", drawMouse ? "1" : "0",
                       "-video_size", "1920x1080", "-i", display + "+0,0", "-frames:v", "1", "-pix_fmt", "bgr0", "-f",
                       "rawvideo", out},
                      "/dev/null", dir + "/ffmpeg.out") ||
        ffmpeg.Wait() != 0)
        return {};
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bgr0((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bgr;
    // Drops the unused fourth byte of each pixel; an incomplete pixel at the end would be left
    // out.
    for (size_t i = 0; i + 4 <= bgr0.size(); i += 4)
        bgr.insert(bgr.end(), bgr0.begin() + i, bgr0.begin() + i + 3);
    return bgr;
}

TEST_F(X11CaptureTest, DesktopFramesEqualX11GrabWithAndWithoutTheCursor)
{
    // Gives the screen something other than a plain background, so that a shifted or mixed-up
    // picture would show.
    PatternWindow(300, 200, 400, 300);
    ZelScreen screen = FirstScreen();
    for (bool cursor : {false, true})
    {
        SCOPED_TRACE(cursor);
        uint32_t w = 0, h = 0;
        // The same flag switches the cursor for both programs, so both pictures have it or both
        // lack it.
        std::vector<uint8_t> ours = DesktopBgr(&screen, cursor ? ZEL_WINDOWCAPTUREOPTION_CompositeCursor : 0, &w, &h);
        std::vector<uint8_t> reference = X11GrabBgr(server_->Display(), dir_, cursor);
        ASSERT_EQ(w, 1920u);
        ASSERT_EQ(h, 1080u);
        ASSERT_EQ(reference.size(), ours.size());
        // Compared as a plain truth value, because a failed EXPECT_EQ would set about printing two
        // vectors of six million bytes.
        EXPECT_TRUE(ours == reference);
    }
    ZelScreenDestruct(&screen);
}

TEST_F(X11CaptureTest, ScaledScreenIsListedInLogicalUnitsAndCapturedInPixels)
{
    // The other setting before the dpi checks that the right line is found among several.
    SetRootText("RESOURCE_MANAGER", "Xft.antialias:\t1\nXft.dpi:\t144\n");
    ZelScreen screen = FirstScreen();
    // Reset before the capture below, so the 1.5 expected of the frames has to come from the
    // screen as it was listed.
    SetRootText("RESOURCE_MANAGER", "");
    // 1920 and 1080 divided by 1.5 give 1280 and 720, while the captured frame keeps the full
    // number of pixels.
    EXPECT_EQ(screen.position.right - screen.position.left, 1280);
    EXPECT_EQ(screen.position.bottom - screen.position.top, 720);
    EXPECT_EQ(screen.dpiX, 144u);
    EXPECT_FLOAT_EQ(screen.scaleFactor, 1.5f);
    uint32_t w = 0, h = 0;
    double scales[2] = {0, 0};
    EXPECT_FALSE(DesktopBgr(&screen, 0, &w, &h, scales).empty());
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(scales[0], 1.5);
    EXPECT_EQ(scales[1], 1.5);
    ZelScreenDestruct(&screen);
}

// The screen saver is switched on and off while a capture runs. Frames have to continue
// throughout, and each change is to be logged when it happens rather than with each frame.
TEST_F(X11CaptureTest, ScreenSaverIsLoggedOnceEachWayWhileFramesRepeat)
{
    ZelScreen screen = FirstScreen();
    ZelDesktopCapturer capturer;
    ASSERT_NE(ZelDesktopCapturerConstruct(&capturer, &screen, ZelMallocAllocatorGetDefault()), nullptr);
    ZelLogCapture log(ZelLogFindCategory("ZelDesktopCapturer"), {ZEL_LOGLEVEL_INFO});
    DesktopFrames frames;
    ASSERT_TRUE(ZelDesktopCapturerStart(&capturer, 0, 10 * kMs, DesktopFrames::OnFrame, &frames));
    ASSERT_TRUE(e2e::PollUntil([&] { return frames.Count() >= 1; }, 30));
    // Counts the messages that contain the text anywhere, unlike the helper of the same name in
    // another test, which looks at the beginning.
    auto lines = [&](const char* part)
    {
        size_t n = 0;
        for (const std::string& m : log.Messages())
            n += m.find(part) != std::string::npos;
        return n;
    };
    XForceScreenSaver(x_, ScreenSaverActive);
    XSync(x_, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return lines("entered screen saver mode") == 1; }, 30));
    size_t during = frames.Count();
    // Three more frames with the saver on give a line logged for each frame the chance to appear
    // again; the counts at the end would show it. The same is done after the return.
    ASSERT_TRUE(e2e::PollUntil([&] { return frames.Count() >= during + 3; }, 30));
    XForceScreenSaver(x_, ScreenSaverReset);
    XSync(x_, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return lines("returned from screen saver mode") == 1; }, 30));
    size_t after = frames.Count();
    ASSERT_TRUE(e2e::PollUntil([&] { return frames.Count() >= after + 3; }, 30));
    ZelDesktopCapturerDestruct(&capturer);
    EXPECT_EQ(lines("entered screen saver mode"), 1u);
    EXPECT_EQ(lines("returned from screen saver mode"), 1u);
    // After the capturer is gone, the screen must hold no callback of its own.
    EXPECT_EQ(screen.callback, nullptr);
    ZelScreenDestruct(&screen);
}

/* Events of a screen manager, in order, as "kind:id[:flags]". */
struct ScreenEvents : e2e::EventLog
{
    // The callback of a single screen, as opposed to the manager's callbacks below; the prefix
    // keeps the two apart in the log.
    static void OnScreen(ZelScreen* screen, uint32_t changes, void* data)
    {
        static_cast<ScreenEvents*>(data)->Add("screen:" + std::string(ZelStringCStr(&screen->id)) + ":" +
                                              std::to_string(changes));
    }
    // Attaches OnScreen to the new screen, with the same log as its data, so that later changes
    // are reported both by the screen and by the manager.
    static void OnAdded(ZelScreenManager*, ZelScreen* screen, void* data)
    {
        screen->callback = OnScreen;
        screen->callbackData = data;
        static_cast<ScreenEvents*>(data)->Add("added:" + std::string(ZelStringCStr(&screen->id)));
    }
    static void OnRemoved(ZelScreenManager*, ZelScreen* screen, void* data)
    {
        static_cast<ScreenEvents*>(data)->Add("removed:" + std::string(ZelStringCStr(&screen->id)));
    }
    static void OnChanged(ZelScreenManager*, ZelScreen* screen, uint32_t changes, void* data)
    {
        static_cast<ScreenEvents*>(data)->Add("changed:" + std::string(ZelStringCStr(&screen->id)) + ":" +
                                              std::to_string(changes));
    }
};

TEST_F(X11CaptureTest, ScreenManagerReportsMonitorsAddedChangedAndRemoved)
{
    ScreenEvents events;
    ZelScreenManager manager;
    // The log is handed over here and comes back as the data argument of the callbacks.
    ASSERT_NE(ZelScreenManagerConstruct(&manager, &events, ZelMallocAllocatorGetDefault()), nullptr);
    // Set before the start, so that the first screens found are reported too.
    manager.addedCallback = ScreenEvents::OnAdded;
    manager.removedCallback = ScreenEvents::OnRemoved;
    manager.changedCallback = ScreenEvents::OnChanged;
    ASSERT_TRUE(ZelScreenManagerStart(&manager));
    ASSERT_TRUE(ZelScreenManagerWaitUntilStable(&manager));
    ASSERT_TRUE(e2e::PollUntil([&] { return !events.All().empty(); }, 30));
    // The first event is the server's own monitor; what follows the prefix is its id, used in the
    // checks below.
    std::string first = events.All()[0].substr(strlen("added:"));

    // This server sends no event for a monitor of its own; a work-area change wakes the manager.
    Window root = DefaultRootWindow(x_);
    XRRMonitorInfo extra{};
    extra.name = XInternAtom(x_, "ZELEXTRA", False);
    extra.x = 0;
    extra.y = 0;
    extra.width = 640;
    extra.height = 480;
    extra.mwidth = 160;
    extra.mheight = 120;
    // A second monitor of 640 by 480, in the corner of the first. It is a definition in the server
    // and needs no output.
    XRRSetMonitor(x_, root, &extra);
    SetCardinals(root, "_NET_WORKAREA", XA_CARDINAL, {0, 0, 1920, 1080});
    ASSERT_TRUE(e2e::PollUntil([&] { return events.Has("added:ZELEXTRA"); }, 30));

    // Moving the work area down to 600 changes the first screen in nothing else, so the flags are
    // expected to be exactly 8, from the manager and from the screen itself.
    SetCardinals(root, "_NET_WORKAREA", XA_CARDINAL, {0, 600, 1920, 480});
    ASSERT_TRUE(e2e::PollUntil([&] { return events.Has("changed:" + first + ":8"); }, 30));
    EXPECT_TRUE(events.Has("screen:" + first + ":8"));

    XRRDeleteMonitor(x_, root, extra.name);
    XSync(x_, False);
    // Refreshes on this thread instead of waiting to be woken; the result is the number of screens
    // left.
    EXPECT_EQ(ZelScreenManagerRefresh(&manager), 1u);
    std::vector<std::string> seen = events.All();
    auto removed = std::find(seen.begin(), seen.end(), "removed:ZELEXTRA");
    ASSERT_NE(removed, seen.end());
    ASSERT_NE(removed + 1, seen.end());
    // The removed screen's own callback has to run directly after the manager's, with flag 1.
    EXPECT_EQ(*(removed + 1), "screen:ZELEXTRA:1");

    SetRootText("RESOURCE_MANAGER", "Xft.dpi:\t120\n");
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            // A dpi of 120 is a scale of 1.25, which changes other values of the screen too. So
            // the number after the last colon is tested for the bit 16 and not compared as a
            // whole.
            for (const std::string& e : events.All())
                if (e.rfind("changed:" + first + ":", 0) == 0 && (std::stoul(e.substr(e.rfind(':') + 1)) & 16))
                    return true;
            return false;
        },
        30));
    SetRootText("RESOURCE_MANAGER", "");
    // Puts the root window back as the other tests expect it.
    XDeleteProperty(x_, root, XInternAtom(x_, "_NET_WORKAREA", False));
    XSync(x_, False);

    ZelScreenManagerStop(&manager);
    // Stopping reports the remaining screen as removed, yet it can still be found by its id until
    // the manager is destructed.
    EXPECT_TRUE(events.Has("removed:" + first));
    ZelString id;
    ZelStringConstructCStr(&id, first.c_str(), ZelMallocAllocatorGetDefault());
    EXPECT_NE(ZelScreenManagerFindScreen(&manager, &id), nullptr);
    ZelStringDestruct(&id);
    ZelScreenManagerDestruct(&manager);
}

/* Screens handed to the added callback stay where they are while the list grows well past its first
   few dozen and others leave: a holder reads them later (AddressSanitizer watches the reads). */
TEST_F(X11CaptureTest, ListedScreensStayPutWhileOthersComeAndGo)
{
    struct Held
    {
        // The id is stored beside the pointer as it was when the screen was added, so a screen
        // that moved or changed shows as a mismatch.
        std::vector<std::pair<std::string, ZelScreen*>> added;
        static void OnAdded(ZelScreenManager*, ZelScreen* screen, void* data)
        {
            static_cast<Held*>(data)->added.push_back({ZelStringCStr(&screen->id), screen});
        }
    } held;
    ZelScreenManager manager;
    ASSERT_NE(ZelScreenManagerConstruct(&manager, &held, ZelMallocAllocatorGetDefault()), nullptr);
    manager.addedCallback = Held::OnAdded;
    // The manager is not started; its refreshes run on this thread, so the callback needs no lock.
    const uint32_t before = ZelScreenManagerRefresh(&manager);
    ASSERT_GE(before, 1u);

    Window root = DefaultRootWindow(x_);
    std::vector<Atom> names;
    // Names go on from the number already made, so the two calls give ZELMANY0 to ZELMANY79
    // without a repeat. Each monitor starts 8 pixels to the right of the one before.
    auto addMonitors = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            XRRMonitorInfo extra{};
            extra.name = XInternAtom(x_, ("ZELMANY" + std::to_string(names.size())).c_str(), False);
            extra.x = (int)names.size() * 8;
            extra.width = 320;
            extra.height = 240;
            extra.mwidth = 80;
            extra.mheight = 60;
            XRRSetMonitor(x_, root, &extra);
            names.push_back(extra.name);
        }
        XSync(x_, False);
    };
    addMonitors(20);
    EXPECT_EQ(ZelScreenManagerRefresh(&manager), before + 20);
    /* Past the first growth of any reserved room, and some of the earlier ones go. */
    addMonitors(60);
    for (size_t i = 0; i < 10; ++i)
        XRRDeleteMonitor(x_, root, names[i]);
    XSync(x_, False);
    // 20 and 60 were added and 10 removed, which leaves 70 more than at the beginning.
    EXPECT_EQ(ZelScreenManagerRefresh(&manager), before + 70);

    // The callback was called for each screen added, and removals take nothing out of this list.
    ASSERT_EQ(held.added.size(), before + 80);
    for (size_t i = 0; i < held.added.size(); ++i)
    {
        // The server's own screens were added first, followed by the first batch in order, so
        // these ten entries are ZELMANY0 to ZELMANY9. Their screens are gone, and the pointers
        // must not be read.
        if (i >= before && i < before + 10)
            continue; /* removed */
        const std::string& id = held.added[i].first;
        SCOPED_TRACE(id);
        EXPECT_EQ(std::string(ZelStringCStr(&held.added[i].second->id)), id);
        ZelString text;
        ZelStringConstructCStr(&text, id.c_str(), ZelMallocAllocatorGetDefault());
        // The lookup has to give the very address the callback was given, not an equal screen
        // elsewhere.
        EXPECT_EQ(ZelScreenManagerFindScreen(&manager, &text), held.added[i].second);
        ZelStringDestruct(&text);
    }
    // The server is shared, so the 70 monitors still defined are taken away again.
    for (size_t i = 10; i < names.size(); ++i)
        XRRDeleteMonitor(x_, root, names[i]);
    XSync(x_, False);
    EXPECT_EQ(ZelScreenManagerRefresh(&manager), before);
    ZelScreenManagerDestruct(&manager);
}

TEST(ZelScreenOrientationTest, NamesAndTheInvalidOnes)
{
    // 6 is a valid value that is called unknown, while 7 lies past the end and stands for the
    // invalid ones.
    const std::pair<uint32_t, const char*> cases[] = {{0, "normal"},  {1, "left"},      {2, "upside-down"},
                                                      {3, "right"},   {4, "face up"},   {5, "face down"},
                                                      {6, "unknown"}, {7, "invalid orientation"}};
    for (const auto& c : cases)
        EXPECT_STREQ(ZelScreenOrientationGetName(c.first), c.second);
}

/* Events of a window capturer manager as "added:<title>" or "removed:<title>"; every capturer
   handed over is still whole during the callback. */
struct ManagerEvents : e2e::EventLog
{
    std::vector<size_t> iconSizes; /* widths of the icons of the first "Alpha", under m */
    // Asks the capturer for its title, application name and icons within the callback itself, for
    // removals as well as additions, so a capturer already torn down would show here.
    static void OnEvent(ZelWindowCapturerManager*, ZelWindowCapturerManagerEvent event, ZelWindowCapturer* capturer,
                        void* data)
    {
        ManagerEvents* self = static_cast<ManagerEvents*>(data);
        ZelString title;
        ZelStringConstructDefault(&title, ZelMallocAllocatorGetDefault());
        ZelWindowCapturerGetTitle(capturer, &title);
        std::string text = (event == ZEL_WINDOWCAPTURERMANAGEREVENT_Added ? "added:" : "removed:") +
                           std::string(ZelStringCStr(&title)) + "/" +
                           ZelStringCStr(ZelWindowCapturerGetApplicationName(capturer));
        ZelStringDestruct(&title);
        std::vector<size_t> widths;
        // Icons are read on additions only; for a removal the list of widths stays empty.
        if (event == ZEL_WINDOWCAPTURERMANAGEREVENT_Added)
        {
            ZelVector_ZelVideoFrame icons;
            ZelVectorConstructDefault(&icons, ZelMallocAllocatorGetDefault());
            ZelWindowCapturerGetApplicationIcons(capturer, &icons);
            for (ZelVideoFrame* f = icons.begin; f != icons.end; ++f)
                widths.push_back(ZelVideoFrameGetWidth(f));
            ZelVectorDestruct(&icons);
        }
        {
            std::lock_guard<std::mutex> hold(self->m);
            // The first list that is not empty stays, so a second addition after a restart does
            // not replace it.
            if (self->iconSizes.empty())
                self->iconSizes = widths;
        }
        self->Add(text);
    }
    // Counts the events that begin with the text: "added:" counts any window, "added:Alpha" one
    // title.
    size_t CountOf(const std::string& prefix)
    {
        std::lock_guard<std::mutex> hold(m);
        size_t n = 0;
        for (const std::string& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(X11CaptureTest, ManagerListsApplicationWindowsOnlyAndReportsThemAgainAfterARestart)
{
    // Gives the four windows the same process and class, so that what separates them is the one
    // trait under test and not a missing property.
    auto identify = [&](Window w, const char* title)
    {
        SetCardinals(w, "_NET_WM_PID", XA_CARDINAL, {(long)getpid()});
        XStoreName(x_, w, title);
        // The second name, the class, is the one expected as the application's name. Xlib wants
        // pointers to non-const text here, hence the casts.
        XClassHint hint = {const_cast<char*>("zeltest"), const_cast<char*>("ZelTestApp")};
        XSetClassHint(x_, w, &hint);
        XSync(x_, False);
    };
    // The application window is made first, so it is looked at last, after the windows to leave out.
    Window app = PatternWindow(0, 0, 50, 50);
    identify(app, "Alpha");
    std::vector<long> icons;
    // An icon is stored as its width, its height and then one value a pixel, with the icons one
    // after another. The size 32 occurs twice, yet the widths expected later are 16 and 32:
    // sorted, with the repeat dropped.
    for (long size : {32L, 16L, 32L})
    {
        icons.push_back(size);
        icons.push_back(size);
        icons.insert(icons.end(), size * size, (long)0xFF112233);
    }
    SetCardinals(app, "_NET_WM_ICON", XA_CARDINAL, icons);
    Window utility = PatternWindow(60, 0, 20, 20);
    identify(utility, "Utility");
    SetCardinals(utility, "_NET_WM_WINDOW_TYPE", XA_ATOM, {(long)XInternAtom(x_, "_NET_WM_WINDOW_TYPE_UTILITY", False)});
    // Made but never mapped, so it exists on the server without being shown.
    Window hidden = PatternWindow(90, 0, 20, 20, false);
    identify(hidden, "Hidden");
    XSetWindowAttributes attributes{};
    // Marks a window that asks window managers to leave it alone, as menus and tooltips do.
    attributes.override_redirect = True;
    Window popup = XCreateWindow(x_, DefaultRootWindow(x_), 120, 0, 20, 20, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &attributes);
    windows_.push_back(popup);
    identify(popup, "Popup");
    XMapWindow(x_, popup);
    XSync(x_, False);

    ManagerEvents events;
    ZelWindowCapturerManager manager;
    ZelWindowCapturerManagerConstruct(&manager, ZelMallocAllocatorGetDefault());
    /* A failed step returns at once: the manager's thread must not report to the events gone with it. */
    struct StopOnExit
    {
        ZelWindowCapturerManager* manager;
        ~StopOnExit() { ZelWindowCapturerManagerStop(manager); }
    } stopOnExit{&manager};
    // Prints the events so far for the message of a failed wait.
    const auto seen = [&]
    {
        std::lock_guard<std::mutex> hold(events.m);
        return ::testing::PrintToString(events.events);
    };
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&manager, ManagerEvents::OnEvent, &events));
    EXPECT_FALSE(ZelWindowCapturerManagerStart(&manager, ManagerEvents::OnEvent, &events)) << "already started";
    ASSERT_TRUE(e2e::PollUntil([&] { return events.CountOf("added:Alpha/ZelTestApp") == 1; }, 30)) << seen();
    // The application window was looked at last, so the other three have been passed over by the
    // time it is reported.
    EXPECT_EQ(ZelWindowCapturerManagerGetWindowCapturerCount(&manager), 1u);
    ZelWindowCapturer* capturer = ZelWindowCapturerManagerGetWindowCapturer(&manager, 0);
    ASSERT_NE(capturer, nullptr);
    EXPECT_EQ(ZelWindowCapturerGetProcessId(capturer), (uint32_t)getpid());
    EXPECT_TRUE(ZelWindowCapturerIsOwnProcess(capturer));
    EXPECT_GT(ZelStringLength(ZelWindowCapturerGetExecutableName(capturer)), 0u);
    {
        // The manager is still running, so its callbacks may touch the same list.
        std::lock_guard<std::mutex> hold(events.m);
        EXPECT_EQ(events.iconSizes, (std::vector<size_t>{16, 32}));
    }

    ZelWindowCapturerManagerStop(&manager);
    // Checked without waiting: the stop has to report the listed window as removed before it
    // returns.
    EXPECT_EQ(events.CountOf("removed:Alpha"), 1u);
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&manager, ManagerEvents::OnEvent, &events));
    // After the restart, the window that never went away is reported as new again.
    ASSERT_TRUE(e2e::PollUntil([&] { return events.CountOf("added:Alpha") == 2; }, 30)) << seen();

    XDestroyWindow(x_, app);
    // The application window was made first, so it is the first element; TearDown would otherwise
    // destroy it a second time.
    windows_.erase(windows_.begin());
    XSync(x_, False);
    // One removal came from the stop and the other from the destroyed window.
    ASSERT_TRUE(e2e::PollUntil([&] { return events.CountOf("removed:") == 2; }, 30)) << seen();
    EXPECT_EQ(ZelWindowCapturerManagerGetWindowCapturerCount(&manager), 0u);
    ZelWindowCapturerManagerStop(&manager);
    // Two additions in all, both of Alpha, so the utility, hidden and popup windows were never
    // reported.
    EXPECT_EQ(events.CountOf("added:"), 2u);
    EXPECT_EQ(events.CountOf("removed:"), 2u);
}

/* Holds the starting thread back once the manager's own thread runs, as a busy machine may. */
struct SlowStartLog
{
    // The log keeps the address of this member, so the object must stay where it is until its
    // destructor has removed the listener.
    ZelLogListener listener;
    SlowStartLog()
    {
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&listener, ZEL_LOGLEVEL_INFO,
                                       ZelLogFindCategory("ZelWindowCapturerManager"), ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    ~SlowStartLog()
    {
        // Removed from the log before it is destructed, so that no record reaches a dead listener.
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Heard(ZelLogListener*, const ZelLogRecord* record)
    {
        // The pause is taken by whichever thread logs this line, and other records pass without
        // delay.
        if (std::string(record->message) == "Window capturer manager internal has been started")
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
};

TEST_F(X11CaptureTest, AManagerWhoseThreadPassesFirstStillHearsOfTheWindowsFound)
{
    Window app = PatternWindow(0, 0, 40, 40);
    SetCardinals(app, "_NET_WM_PID", XA_CARDINAL, {(long)getpid()});
    XStoreName(x_, app, "Early");
    XSync(x_, False);

    ManagerEvents events;
    ZelWindowCapturerManager manager;
    ZelWindowCapturerManagerConstruct(&manager, ZelMallocAllocatorGetDefault());
    struct StopOnExit
    {
        ZelWindowCapturerManager* manager;
        ~StopOnExit() { ZelWindowCapturerManagerStop(manager); }
    } stopOnExit{&manager};
    // The second pass covers a start after a stop, where the manager has been used before.
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE(start);
        {
            // Lives just for the start, so that the wait and the stop below are not slowed down.
            SlowStartLog slow;
            ASSERT_TRUE(ZelWindowCapturerManagerStart(&manager, ManagerEvents::OnEvent, &events));
        }
        // Each start is to report the window once more, so the total equals the number of the
        // pass.
        ASSERT_TRUE(e2e::PollUntil([&] { return events.CountOf("added:Early") == (size_t)start; }, 15));
        ZelWindowCapturerManagerStop(&manager);
    }
}

/* Two managers over one window: the first stops, and hands its removed-callbacks the capturers it
   copied, while the enumeration thread finds the window gone and destroys its capturer. Each callback
   sees a whole capturer (AddressSanitizer sees one that went). */
TEST_F(X11CaptureTest, AManagerStoppingWhileItsWindowGoesReportsAWholeCapturer)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    Window app = PatternWindow(0, 0, 40, 40);
    SetCardinals(app, "_NET_WM_PID", XA_CARDINAL, {(long)getpid()});
    XStoreName(x_, app, "Doomed");
    XSync(x_, False);
    ManagerEvents stopping, staying;
    ZelWindowCapturerManager first, second;
    ZelWindowCapturerManagerConstruct(&first, ZelMallocAllocatorGetDefault());
    ZelWindowCapturerManagerConstruct(&second, ZelMallocAllocatorGetDefault());
    // Destroyed in reverse order of declaration, so the first manager is stopped before the second
    // if the test returns early.
    struct StopOnExit
    {
        ZelWindowCapturerManager* manager;
        ~StopOnExit() { ZelWindowCapturerManagerStop(manager); }
    } stopSecond{&second}, stopFirst{&first};
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&first, ManagerEvents::OnEvent, &stopping));
    ASSERT_TRUE(e2e::PollUntil([&] { return stopping.CountOf("added:Doomed") == 1; }, 30));
    /* Started after the window was listed, the second is not told of it: it finds it in the list. */
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&second, ManagerEvents::OnEvent, &staying));
    // The window counts for the second manager although its callback was not called for it.
    EXPECT_EQ(ZelWindowCapturerManagerGetWindowCapturerCount(&second), 1u);
    EXPECT_EQ(staying.CountOf("added:"), 0u);
    std::mutex m;
    std::condition_variable changed;
    bool removalHeld = false;
    // Called when the capturer has been destroyed, or when its removal is found waiting. Both let
    // the stop go on, so the test covers either order without getting stuck.
    auto held = [&]
    {
        std::lock_guard<std::mutex> hold(m);
        removalHeld = true;
        changed.notify_all();
    };
    {
        ZelTestHookScope hooks({{"ZelWindowCapturerManagerStop",
                                 [&]
                                 {
                                     // Runs inside the first manager's stop, on the thread that
                                     // called it. The window disappears at exactly the moment when
                                     // the stop is working with its copied capturers.
                                     XDestroyWindow(x_, app);
                                     windows_.erase(windows_.begin());
                                     XSync(x_, False);
                                     /* Until the next pass has destroyed the capturer, or waits for this stop. */
                                     std::unique_lock<std::mutex> hold(m);
                                     // The condition is checked before sleeping, so a signal that
                                     // came earlier is not missed. The time limit turns a hang
                                     // into a failure.
                                     EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60),
                                                                  [&] { return removalHeld; }));
                                 }},
                                {"OnWindowRemoved_", held},
                                {"ZelWindowCapturerManagerRemovalWaits", held}});
        ZelWindowCapturerManagerStop(&first);
        EXPECT_TRUE(hooks.Reached("ZelWindowCapturerManagerStop"));
        /* The window is gone by then, and its title with it. */
        EXPECT_EQ(stopping.CountOf("removed:"), 1u);
        // The second manager learns of the loss from the enumeration and not from the stop of the
        // first.
        ASSERT_TRUE(e2e::PollUntil([&] { return staying.CountOf("removed:") == 1; }, 30));
        ASSERT_TRUE(e2e::PollUntil([&] { return hooks.Reached("OnWindowRemoved_"); }, 30));
    }
    EXPECT_EQ(ZelWindowCapturerManagerGetWindowCapturerCount(&second), 0u);
#endif
}

// Needs no X server. Seven frames of four sizes go in unsorted, and one frame of each size has to
// remain, smallest first.
TEST(ZelWindowCapturerIconsTest, SortedBySizeWithOneFramePerSize)
{
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelVector_ZelVideoFrame icons;
    ZelVectorConstructDefault(&icons, allocator);
    for (uint32_t size : {48u, 32u, 16u, 32u, 48u, 24u, 32u})
    {
        // The planes have no pixels, as the sorting is checked by size alone. A width of 16 gives
        // rows of 64 bytes and 1024 bytes in all.
        ZelVideoPlane plane = {NULL, (size_t)4 * size * size, size, size, 4 * size, 1, 0};
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstructWithPlanes(&frame, ZEL_MEDIAFORMAT_BGRA, size, size, &plane, 1, NULL,
                                                   allocator),
                  nullptr);
        ZelVectorPushBack(&icons, &frame);
        // The vector's frame is still read after this, so the local handle can go as soon as it
        // has been pushed.
        ZelVideoFrameDestruct(&frame);
    }
    // Works in place: the same vector is shorter afterwards, and the loop below reads begin and
    // end anew.
    ZelWindowCapturerSortUniqueIcons_(&icons);
    std::vector<uint32_t> widths;
    for (ZelVideoFrame* f = icons.begin; f != icons.end; ++f)
        widths.push_back(ZelVideoFrameGetWidth(f));
    EXPECT_EQ(widths, (std::vector<uint32_t>{16, 24, 32, 48}));
    ZelVectorDestruct(&icons);
}
}
}
