#include "devices/Platform/ZelX11.h"
#include "render/ZelOpenGlContext.h"
#include "render/ZelWindow.h"
#include "render/tests/RenderTestSupport.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace
{
namespace QUILO_UNITY_ID
{
/* Geometry that the message-loop thread writes, read under the window's lock. */
ZelRectangle ClientRect(ZelWindow* window)
{
    ZelMutexHold hold(&window->queueLock);
    return window->clientRect;
}

ZelRectangle WindowRect(ZelWindow* window)
{
    ZelMutexHold hold(&window->queueLock);
    return window->windowRect;
}

/* A 300 x 200 top-level window, shown, and destroyed however its test ends: one left behind after a
   failed assertion would stay in the message loop's list with its storage gone. */
struct ShownWindow_
{
    ZelWindow window;
    bool made;
    ShownWindow_(const char* title, ZelWindowEventCallback callback, void* data)
        : made(ZelWindowConstruct(&window, title, 300, 200, callback, data, ZelAllocatorGetDefault()) != nullptr)
    {
        if (made)
            ZelWindowShow(&window);
    }
    ~ShownWindow_()
    {
        if (made)
            ZelWindowDestruct(&window);
    }
};

/* Key and character events only: pointer events of the set-up may still arrive. */
std::vector<RecordedEvent> KeyEvents(EventLog& log)
{
    std::vector<RecordedEvent> keys;
    for (const RecordedEvent& e : log.Events())
        if (e.event == ZEL_WINDOWEVENT_KeyDown || e.event == ZEL_WINDOWEVENT_KeyUp ||
            e.event == ZEL_WINDOWEVENT_Character)
            keys.push_back(e);
    return keys;
}

/* A true-colour visual of the screen's depth none of whose GL configurations has the double buffer,
   depth and stencil that the scene asks for, as a toolkit may pick for its windows; 0 if none. */
VisualID VisualWithoutSceneBuffers(Display* x)
{
    std::set<VisualID> capable, others;
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(x, DefaultScreen(x), &count);
    for (int i = 0; i < count; ++i)
    {
        int visual = 0, doubleBuffer = 0, depth = 0, stencil = 0;
        glXGetFBConfigAttrib(x, configs[i], GLX_VISUAL_ID, &visual);
        glXGetFBConfigAttrib(x, configs[i], GLX_DOUBLEBUFFER, &doubleBuffer);
        glXGetFBConfigAttrib(x, configs[i], GLX_DEPTH_SIZE, &depth);
        glXGetFBConfigAttrib(x, configs[i], GLX_STENCIL_SIZE, &stencil);
        if (visual != 0)
            (doubleBuffer && depth >= 24 && stencil >= 1 ? capable : others).insert((VisualID)visual);
    }
    if (configs != nullptr)
        XFree(configs);
    for (VisualID id : others)
    {
        XVisualInfo wanted{};
        wanted.visualid = id;
        int n = 0;
        XVisualInfo* info = XGetVisualInfo(x, VisualIDMask, &wanted, &n);
        bool fits = info != nullptr && info->depth == DefaultDepth(x, DefaultScreen(x)) && info->c_class == TrueColor;
        if (info != nullptr)
            XFree(info);
        if (fits && capable.count(id) == 0)
            return id;
    }
    return 0;
}

class WindowNativeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        x_ = RenderTestDisplay();
        ASSERT_NE(x_, nullptr);
    }

    ZelRectangle Geometry(Window w)
    {
        Window root, child;
        int x = 0, y = 0, rx = 0, ry = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        XSync(x_, False);
        if (!XGetGeometry(x_, w, &root, &x, &y, &width, &height, &border, &depth))
            return {0, 0, 0, 0};
        XTranslateCoordinates(x_, w, root, 0, 0, &rx, &ry, &child);
        return {rx, ry, rx + (int)width, ry + (int)height};
    }

    bool WaitViewable(Window w)
    {
        return e2e::PollUntil(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
            },
            30);
    }

    /* Makes a shown top-level window under the pointer, with the keyboard focus. */
    void ShowFocused(ZelWindow* window)
    {
        ZelWindowShow(window);
        ASSERT_TRUE(WaitViewable(window->windowHandle));
        XSetInputFocus(x_, window->windowHandle, RevertToParent, CurrentTime);
        ZelRectangle g = Geometry(window->windowHandle);
        XTestFakeMotionEvent(x_, -1, g.left + 50, g.top + 50, CurrentTime);
        XSync(x_, False);
    }

    void Key(KeySym sym)
    {
        KeyCode code = XKeysymToKeycode(x_, sym);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        XSync(x_, False);
    }

    Display* x_ = nullptr;
};

TEST_F(WindowNativeTest, TopLevelWindowHasItsClientSizeTitleAndCloseProtocol)
{
    EventLog log;
    ZelWindow window;
    ASSERT_NE(ZelWindowConstruct(&window, "Caf\xC3\xA9", 320, 240, EventLog::Callback, &log, ZelAllocatorGetDefault()),
              nullptr);
    /* Its owner hears of the window first, once, while it is made. */
    const std::vector<RecordedEvent> made = log.Events();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made[0].event, (uint32_t)ZEL_WINDOWEVENT_Created);
    EXPECT_EQ(std::count_if(made.begin(), made.end(),
                            [](const RecordedEvent& e) { return e.event == ZEL_WINDOWEVENT_Created; }),
              1);
    ZelWindowShow(&window);
    ASSERT_TRUE(WaitViewable(window.windowHandle));
    ZelRectangle g = Geometry(window.windowHandle);
    EXPECT_EQ(g.right - g.left, 320);
    EXPECT_EQ(g.bottom - g.top, 240);
    EXPECT_EQ(ClientRect(&window).right, 320);

    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* name = nullptr;
    ASSERT_EQ(XGetWindowProperty(x_, window.windowHandle, XInternAtom(x_, "_NET_WM_NAME", False), 0, 64, False,
                                 XInternAtom(x_, "UTF8_STRING", False), &type, &format, &count, &after, &name),
              Success);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "Caf\xC3\xA9");
    XFree(name);

    /* A window manager's close request destroys the window and says so. */
    XEvent close;
    memset(&close, 0, sizeof(close));
    close.xclient.type = ClientMessage;
    close.xclient.window = window.windowHandle;
    close.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long)XInternAtom(x_, "WM_DELETE_WINDOW", False);
    XSendEvent(x_, window.windowHandle, False, 0, &close);
    XSync(x_, False);
    EXPECT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_Destroyed));
    EXPECT_EQ(window.windowHandle, 0u);
    /* Its render thread has ended with it, before the owner heard of it. */
    EXPECT_EQ(window.renderThreadStarted.load(), 0u);
    ZelWindowDestruct(&window);
}

TEST_F(WindowNativeTest, ATitleThatDoesNotConvertMakesNoWindowAndIsNotSet)
{
    const std::string longest(256, 'a');
    const char* refused[] = {"Caf\xC3", "\xFF\xFE", nullptr};
    std::string tooLong = longest + "a";
    refused[2] = tooLong.c_str();
    for (const char* title : refused)
    {
        SCOPED_TRACE(title);
        ZelWindow window;
        EXPECT_EQ(ZelWindowConstruct(&window, title, 100, 80, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(ZelWindowConstructFullScreenOnMonitorIndex(&window, 0, title, nullptr, nullptr,
                                                             ZelAllocatorGetDefault()),
                  nullptr);
    }

    EventLog log;
    ZelWindow window;
    ASSERT_NE(ZelWindowConstruct(&window, longest.c_str(), 100, 80, EventLog::Callback, &log,
                                 ZelAllocatorGetDefault()),
              nullptr);
    auto name = [&]
    {
        char* text = nullptr;
        std::string value;
        if (XFetchName(x_, window.windowHandle, &text) && text != nullptr)
            value = text;
        XFree(text);
        return value;
    };
    EXPECT_EQ(name(), longest);
    ZelWindowSetTitle(&window, "Caf\xC3");
    EXPECT_EQ(name(), longest) << "an invalid title leaves the old one";
    ZelWindowSetTitle(&window, "Plain");
    EXPECT_TRUE(e2e::PollUntil([&] { return name() == "Plain"; }, 30)) << name();
    ZelWindowDestruct(&window);
}

TEST_F(WindowNativeTest, FullScreenModeIsTopMostAndLeavingItIsNot)
{
    EventLog log;
    ZelWindow window;
    ASSERT_NE(
        ZelWindowConstruct(&window, "Mode", 100, 80, EventLog::Callback, &log, ZelAllocatorGetDefault()),
        nullptr);
    auto states = [&]
    {
        std::set<std::string> names;
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x_, window.windowHandle, XInternAtom(x_, "_NET_WM_STATE", False), 0, 16, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data != nullptr)
        {
            for (unsigned long i = 0; i < count; ++i)
            {
                char* name = XGetAtomName(x_, reinterpret_cast<Atom*>(data)[i]);
                names.insert(name);
                XFree(name);
            }
            XFree(data);
        }
        return names;
    };
    /* The loop's requests travel on its own connection, which the server may serve after ours. */
    const std::set<std::string> fullScreen{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"};
    ZelWindowSetWindowMode(&window, 4);
    EXPECT_TRUE(e2e::PollUntil([&] { return states() == fullScreen; }, 30));
    ZelWindowSetWindowMode(&window, 0);
    EXPECT_TRUE(e2e::PollUntil([&] { return states().empty(); }, 30));
    ZelWindowDestruct(&window);
}

TEST_F(WindowNativeTest, ChildrenFollowTheirAnchorsAndNeverReportResizes)
{
    EventLog parentLog, movingLog, stretchingLog;
    ZelWindow parent, moving, stretching, fixed;
    ASSERT_NE(ZelWindowConstruct(&parent, "Parent", 400, 300, EventLog::Callback, &parentLog,
                                 ZelAllocatorGetDefault()),
              nullptr);
    ZelRectangle a = {10, 10, 110, 60}, b = {200, 100, 300, 200}, c = {5, 250, 55, 290};
    ASSERT_NE(ZelWindowConstructChild(&moving, &parent, &a, 4 | 2, ZEL_FALSE, EventLog::Callback, &movingLog,
                                      ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelWindowConstructChild(&stretching, &parent, &b, 4 | 8 | 2 | 1, ZEL_TRUE, EventLog::Callback,
                                      &stretchingLog, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelWindowConstructChild(&fixed, &parent, &c, 0, ZEL_FALSE, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelVectorSize(&parent.children), 2u);
    ZelWindowShow(&parent);
    ZelWindowShow(&moving);
    ZelWindowShow(&stretching);
    ASSERT_TRUE(WaitViewable(moving.windowHandle));

    ZelWindowSetClientSize(&parent, 500, 350);
    ASSERT_TRUE(parentLog.WaitFor(ZEL_WINDOWEVENT_Resized));
    ASSERT_TRUE(e2e::PollUntil([&] { return ClientRect(&stretching).right == 200; }, 30));
    ASSERT_TRUE(e2e::PollUntil([&] { return WindowRect(&moving).left == 110; }, 30));
    EXPECT_EQ(WindowRect(&moving).top, 60);
    EXPECT_EQ(ClientRect(&moving).right, 100);
    EXPECT_EQ(WindowRect(&stretching).left, 200);
    EXPECT_EQ(WindowRect(&stretching).bottom, 250);
    EXPECT_EQ(WindowRect(&fixed).left, 5);

    for (const RecordedEvent& e : movingLog.Events())
        EXPECT_NE(e.event, (uint32_t)ZEL_WINDOWEVENT_Resized);
    for (const RecordedEvent& e : stretchingLog.Events())
        EXPECT_NE(e.event, (uint32_t)ZEL_WINDOWEVENT_Resized);
    EXPECT_TRUE(movingLog.WaitFor(ZEL_WINDOWEVENT_Moved));

    /* A destroyed child leaves its parent's list. */
    ZelWindowDestruct(&moving);
    EXPECT_EQ(ZelVectorSize(&parent.children), 1u);
    ZelWindowDestruct(&parent);
    ZelWindowDestruct(&stretching);
    ZelWindowDestruct(&fixed);
}

/* A child leaving its parent on the caller's thread while the message loop moves the parent's
   children after a resize: the two never touch the list at once (ThreadSanitizer sees it otherwise).
   The loop waits for the leaving thread without synchronising with it, so that only the windows' own
   locking orders the two. */
TEST_F(WindowNativeTest, AChildLeavingWhileTheLoopMovesTheChildren)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    EventLog parentLog;
    ZelWindow parent, moving, leaving;
    ASSERT_NE(ZelWindowConstruct(&parent, "Parent", 400, 300, EventLog::Callback, &parentLog,
                                 ZelAllocatorGetDefault()),
              nullptr);
    ZelRectangle a = {10, 10, 110, 60}, b = {200, 100, 300, 200};
    ASSERT_NE(ZelWindowConstructChild(&moving, &parent, &a, 4 | 2, ZEL_FALSE, nullptr, nullptr,
                                      ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelWindowConstructChild(&leaving, &parent, &b, 4 | 2, ZEL_FALSE, nullptr, nullptr,
                                      ZelAllocatorGetDefault()),
              nullptr);
    ZelWindowShow(&parent);
    ZelWindowShow(&moving);
    ASSERT_TRUE(WaitViewable(moving.windowHandle));
    std::atomic<bool> leaverStarted{false}, leaverInside{false};
    std::thread leaver;
    {
        ZelTestHookScope hooks({{"ZelWindowMoveChildren_",
                                 [&]
                                 {
                                     leaver = std::thread([&] { ZelWindowSetParentNative(&leaving, 0); });
                                     leaverStarted = true;
                                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                     while (!leaverInside.load(std::memory_order_relaxed) &&
                                            std::chrono::steady_clock::now() < deadline)
                                         std::this_thread::yield();
                                 }},
                                {"UnregisterFromParent_", [&] { leaverInside.store(true, std::memory_order_relaxed); }}});
        ZelWindowSetClientSize(&parent, 500, 350);
        ASSERT_TRUE(parentLog.WaitFor(ZEL_WINDOWEVENT_Resized));
        ASSERT_TRUE(e2e::PollUntil([&] { return leaverStarted.load(); }, 30));
        leaver.join();
        EXPECT_TRUE(leaverInside.load());
    }
    EXPECT_EQ(ZelVectorSize(&parent.children), 1u);
    EXPECT_EQ(leaving.parentWindow, nullptr);
    EXPECT_TRUE(e2e::PollUntil([&] { return WindowRect(&moving).left == 110; }, 30));
    ZelWindowDestruct(&leaving);
    ZelWindowDestruct(&moving);
    ZelWindowDestruct(&parent);
#endif
}

/* A true-colour visual of 32 bits, with alpha, as a toolkit takes on a composited desktop; 0 if none. */
VisualID VisualWithAlpha(Display* x)
{
    XVisualInfo wanted{};
    wanted.screen = DefaultScreen(x);
    wanted.depth = 32;
    wanted.c_class = TrueColor;
    int n = 0;
    XVisualInfo* info = XGetVisualInfo(x, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &n);
    VisualID id = info != nullptr && n > 0 ? info->visualid : 0;
    if (info != nullptr)
        XFree(info);
    return id;
}

/* The application's video panel is a toolkit's window, of whatever visual the toolkit picked: the
   renderer window inside it follows the panel and shows both what the scene draws and presented frames. */
TEST_F(WindowNativeTest, AWindowInAToolkitsPanelShowsTheSceneAndFramesWhateverThePanelsVisual)
{
    const struct
    {
        const char* name;
        VisualID visual;
    } panels[] = {{"a visual without depth or stencil buffers", VisualWithoutSceneBuffers(x_)},
                  {"a 32-bit visual with alpha", VisualWithAlpha(x_)}};
    for (const auto& p : panels)
    {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.visual, 0u) << "the X server offers no such visual";
        XVisualInfo wanted{};
        wanted.visualid = p.visual;
        int n = 0;
        XVisualInfo* info = XGetVisualInfo(x_, VisualIDMask, &wanted, &n);
        ASSERT_NE(info, nullptr);
        XSetWindowAttributes a{};
        a.colormap = XCreateColormap(x_, DefaultRootWindow(x_), info->visual, AllocNone);
        Window panel = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 320, 180, 0, info->depth, InputOutput,
                                     info->visual, CWColormap | CWBorderPixel | CWBackPixel, &a);
        XFree(info);
        XMapWindow(x_, panel);
        XSync(x_, False);

        ZelWindow window;
        const ZelRectangle first = {0, 0, 320, 180};
        ASSERT_NE(ZelWindowConstructInNativeWindow(&window, panel, &first, ZEL_FALSE, nullptr, nullptr,
                                                   ZelAllocatorGetDefault()),
                  nullptr);
        ZelWindowShow(&window);
        ASSERT_TRUE(WaitViewable(window.windowHandle));
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        ASSERT_TRUE(XQueryTree(x_, window.windowHandle, &root, &parent, &children, &count));
        if (children != nullptr)
            XFree(children);
        EXPECT_EQ(parent, panel);

        /* The panel grows; the application places the window over it again. */
        XResizeWindow(x_, panel, 400, 240);
        const ZelRectangle grown = {0, 0, 400, 240};
        ZelWindowSetRect(&window, &grown);
        ASSERT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelRectangle g = Geometry(window.windowHandle);
                return g.right - g.left == 400 && g.bottom - g.top == 240;
            },
            30));

        /* The scene's context, with the buffers it asks for. Drawn until it shows: the window's first
           exposure may paint it black after a frame. */
        ZelOpenGlContext context;
        const ZelOpenGlContextAttributes sceneAttributes = {1, 24, 1, 1};
        ASSERT_NE(ZelOpenGlContextConstructEx(&context, window.windowHandle, &sceneAttributes, nullptr,
                                              ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(ZelOpenGlContextMakeCurrent(&context));
        GLint depthBits = 0, stencilBits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &depthBits);
        glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
        EXPECT_GE(depthBits, 24);
        EXPECT_GE(stencilBits, 1);
        ZelOpenGlContextReleaseCurrent(&context);
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelOpenGlContextMakeCurrent(&context);
                glViewport(0, 0, 400, 240);
                glClearColor(0, 1, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                ZelOpenGlContextSwapBuffers(&context);
                glFinish();
                ZelOpenGlContextReleaseCurrent(&context);
                std::vector<uint32_t> pixels = ReadWindow(window.windowHandle, 400, 240);
                return !pixels.empty() && pixels[0] == 0x00FF00 && pixels[120 * 400 + 200] == 0x00FF00 &&
                       pixels.back() == 0x00FF00;
            },
            30));
        ZelOpenGlContextDestruct(&context);

        /* A presented frame covers the window: nothing of the green or of black stays. */
        ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 320, 180);
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelWindowRenderVideoFrame(&window, &frame);
                std::vector<uint32_t> pixels = ReadWindow(window.windowHandle, 400, 240);
                if (pixels.empty())
                    return false;
                for (size_t i : {(size_t)0, (size_t)120 * 400 + 200, pixels.size() - 1})
                    if (pixels[i] == 0x00FF00 || (pixels[i] & 0xF0F0F0) == 0)
                        return false;
                return true;
            },
            30));
        ZelVideoFrameDestruct(&frame);
        ZelWindowDestruct(&window);
        XDestroyWindow(x_, panel);
        XFreeColormap(x_, a.colormap);
        XSync(x_, False);
    }
}

TEST_F(WindowNativeTest, FullScreenCoversEachMonitor)
{
    TestMonitorPair pair(x_, "");
    ASSERT_TRUE(e2e::PollUntil([] { return ZelWindowGetMonitorCount() >= 3; }, 30));

    /* The server's own monitor stays beside the two made here: find them by their place. */
    uint32_t indexes[2] = {99, 99};
    ZelRectangle monitors[2];
    ZelRectangle r;
    for (uint32_t i = 0; ZelWindowGetMonitor(i, &r); ++i)
        for (uint32_t k = 0; k < 2; ++k)
            if (r.left == (int)(k * 1280) && r.right == (int)(k * 1280 + 1280))
            {
                indexes[k] = i;
                monitors[k] = r;
            }
    ASSERT_NE(indexes[0], 99u);
    ASSERT_NE(indexes[1], 99u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelWindow window;
        ASSERT_NE(ZelWindowConstructFullScreenOnMonitorIndex(&window, indexes[i], "Full", nullptr, nullptr,
                                                             ZelAllocatorGetDefault()),
                  nullptr);
        ZelWindowShow(&window);
        ASSERT_TRUE(WaitViewable(window.windowHandle));
        ZelRectangle g = Geometry(window.windowHandle);
        EXPECT_EQ(g.left, monitors[i].left);
        EXPECT_EQ(g.right, monitors[i].right);
        EXPECT_EQ(g.bottom - g.top, 1024);
        ZelWindowDestruct(&window);
    }
    ZelWindow missing;
    EXPECT_EQ(ZelWindowConstructFullScreenOnMonitorIndex(&missing, 7, "None", nullptr, nullptr,
                                                         ZelAllocatorGetDefault()),
              nullptr);
}

TEST_F(WindowNativeTest, PointerInputGivesClicksDoubleClicksAndWheelSteps)
{
    EventLog log;
    ZelWindow window;
    ASSERT_NE(ZelWindowConstruct(&window, "Pointer", 300, 200, EventLog::Callback, &log, ZelAllocatorGetDefault()),
              nullptr);
    ShowFocused(&window);
    for (int i = 0; i < 2; ++i)
    {
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    }
    XTestFakeButtonEvent(x_, 3, True, CurrentTime);
    XTestFakeButtonEvent(x_, 3, False, CurrentTime);
    XTestFakeButtonEvent(x_, 4, True, CurrentTime);
    XTestFakeButtonEvent(x_, 4, False, CurrentTime);
    XTestFakeButtonEvent(x_, 5, True, CurrentTime);
    XTestFakeButtonEvent(x_, 5, False, CurrentTime);
    XSync(x_, False);
    ASSERT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_Wheel, 2));

    std::vector<RecordedEvent> presses, releases, wheels;
    for (const RecordedEvent& e : log.Events())
    {
        if (e.event == ZEL_WINDOWEVENT_ButtonDown)
            presses.push_back(e);
        if (e.event == ZEL_WINDOWEVENT_ButtonUp)
            releases.push_back(e);
        if (e.event == ZEL_WINDOWEVENT_Wheel)
            wheels.push_back(e);
    }
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].mouse.clickCount, 1u);
    EXPECT_EQ(presses[1].mouse.clickCount, 2u);
    EXPECT_EQ(presses[1].mouse.button, 1u);
    EXPECT_EQ(presses[2].mouse.button, 2u);
    EXPECT_EQ(presses[0].mouse.x, 50);
    EXPECT_EQ(presses[0].mouse.y, 50);
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[0].mouse.action, 1);
    EXPECT_EQ(releases[0].mouse.clickCount, 0u);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[0].mouse.wheelSteps, 1);
    EXPECT_EQ(wheels[1].mouse.wheelSteps, -1);
    EXPECT_EQ(wheels[0].mouse.action, 3);
    ZelWindowDestruct(&window);
}

/* An event log whose window's message loop stops in the first ButtonUp, after a round trip that has
   sent the loop's requests so far, until opened: what the loop reads after it, such as the FocusIn its
   click's focus brings, waits, as it does on a busy machine. */
struct HeldLog
{
    EventLog log;
    std::mutex lock;
    std::condition_variable opened;
    bool held = false, open = false;

    static void Callback(ZelWindow* window, uint32_t event, void* payload, void* data)
    {
        HeldLog* h = static_cast<HeldLog*>(data);
        EventLog::Callback(window, event, payload, &h->log);
        if (event != ZEL_WINDOWEVENT_ButtonUp)
            return;
        {
            std::lock_guard<std::mutex> hold(h->lock);
            if (std::exchange(h->held, true))
                return;
        }
        ZelRectangle ignored;
        ZelWindowGetClientScreenRect(window, &ignored);
        std::unique_lock<std::mutex> hold(h->lock);
        h->opened.wait_for(hold, std::chrono::seconds(60), [&] { return h->open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        opened.notify_all();
    }
    ~HeldLog() { Open(); }
};

/* Inside another program's window, keys typed with the pointer over the renderer window are the
   host's (its menu keys) until the renderer window is clicked; then they are the renderer window's. */
TEST_F(WindowNativeTest, AWindowInAnotherProgramsWindowTakesKeysOnceClicked)
{
    Window host = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 300, 200, 0, 0, 0);
    XSelectInput(x_, host, KeyPressMask | StructureNotifyMask);
    XMapWindow(x_, host);
    XSync(x_, False);
    ASSERT_TRUE(WaitViewable(host));
    HeldLog held;
    EventLog& log = held.log;
    ZelWindow window;
    const ZelRectangle place = {0, 0, 300, 200};
    ASSERT_NE(ZelWindowConstructInNativeWindow(&window, host, &place, ZEL_FALSE, HeldLog::Callback, &held,
                                               ZelAllocatorGetDefault()),
              nullptr);
    ZelWindowShow(&window);
    ASSERT_TRUE(WaitViewable(window.windowHandle));
    XSetInputFocus(x_, host, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(x_, -1, 150, 100, CurrentTime);
    XSync(x_, False);

    auto hostKeyPress = [&]
    {
        XEvent e;
        return e2e::PollUntil([&] { return XCheckTypedWindowEvent(x_, host, KeyPress, &e) == True; }, 30);
    };
    Key(XK_F10);
    EXPECT_TRUE(hostKeyPress()) << "the host hears its key";

    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
    ASSERT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_ButtonUp));
    /* The window asks for the focus on its own connection: a key typed on ours before the server has
       taken that request would still be the host's. Its loop has not seen the focus come yet: the
       first key must be the window's all the same. */
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(x_, &focus, &revert);
            return focus == window.windowHandle;
        },
        30))
        << "the click gave the renderer window the focus";
    Key(XK_a);
    held.Open();
    EXPECT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_KeyUp)) << "the first key after the click went to the host";
    for (const RecordedEvent& e : KeyEvents(log))
        EXPECT_NE(e.key.virtualKey, 0x79u) << "F10 went to the renderer window";

    /* The focus back on the host gives it the keys again. */
    XSetInputFocus(x_, host, RevertToParent, CurrentTime);
    XSync(x_, False);
    XEvent ignored;
    while (XCheckTypedWindowEvent(x_, host, KeyPress, &ignored))
    {
    }
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            Key(XK_F10);
            XEvent e;
            return XCheckTypedWindowEvent(x_, host, KeyPress, &e) == True;
        },
        30));
    ZelWindowDestruct(&window);
    XDestroyWindow(x_, host);
    XSync(x_, False);
}

TEST_F(WindowNativeTest, KeysGiveVirtualKeysAndCharacters)
{
    EventLog log;
    ZelWindow window;
    ASSERT_NE(ZelWindowConstruct(&window, "Keys", 300, 200, EventLog::Callback, &log, ZelAllocatorGetDefault()),
              nullptr);
    ShowFocused(&window);

    /* A spare key code made to type é. */
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(x_, &minCode, &maxCode);
    KeySym eacute[1] = {XK_eacute};
    XChangeKeyboardMapping(x_, maxCode - 1, 1, eacute, 1);
    XSync(x_, False);

    struct Case
    {
        KeySym sym;
        uint32_t virtualKey;
        bool character;
        uint32_t charKey;
        const char* text;
    };
    const Case cases[] = {
        {XK_Left, 0x25, true, 8, nullptr},    {XK_Up, 0x26, false, 0, nullptr},
        {XK_Tab, 0x09, true, 3, nullptr},     {XK_Return, 0x0D, true, 1, nullptr},
        {XK_a, 'A', true, 0, "a"},            {XK_eacute, 0xE9, true, 0, "\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(XKeysymToString(c.sym));
        log.Clear();
        KeyCode code = c.sym == XK_eacute ? (KeyCode)(maxCode - 1) : XKeysymToKeycode(x_, c.sym);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        XSync(x_, False);
        ASSERT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_KeyUp));
        /* A marker key event after the case proves nothing else follows it. */
        Key(XK_Shift_L);
        ASSERT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_KeyUp, 2));
        std::vector<RecordedEvent> events = KeyEvents(log);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0].event, (uint32_t)ZEL_WINDOWEVENT_KeyDown);
        EXPECT_EQ(events[0].key.virtualKey, c.virtualKey);
        std::vector<RecordedEvent> characters;
        for (size_t i = 0; i < events.size() && events[i].key.virtualKey != 0x10; ++i)
            if (events[i].event == ZEL_WINDOWEVENT_Character)
                characters.push_back(events[i]);
        ASSERT_EQ(characters.size(), c.character ? 1u : 0u);
        if (!c.character)
            continue;
        EXPECT_EQ(characters[0].charKey, c.charKey);
        EXPECT_EQ(characters[0].hasText, c.text != nullptr);
        if (c.text != nullptr)
            EXPECT_EQ(characters[0].text, c.text);
    }
    /* The Left arrow's character comes after its key-up. */
    log.Clear();
    Key(XK_Left);
    ASSERT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_Character));
    std::vector<RecordedEvent> events = KeyEvents(log);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].event, (uint32_t)ZEL_WINDOWEVENT_KeyUp);
    EXPECT_EQ(events[1].key.action, 1u);
    EXPECT_EQ(events[2].charKey, 8u);
    ZelWindowDestruct(&window);
}

TEST_F(WindowNativeTest, DraggingPansACroppedPicture)
{
    EventLog log;
    ZelWindow window;
    ASSERT_NE(ZelWindowConstruct(&window, "Pan", 320, 240, EventLog::Callback, &log, ZelAllocatorGetDefault()),
              nullptr);
    ShowFocused(&window);
    /* 16:9 in 4:3, filled and cropped: 427 wide, centred. */
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 640, 360);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&window, &frame));
    EXPECT_EQ(window.videoRect.right - window.videoRect.left, 426);
    int32_t start = window.panOffsetX;
    EXPECT_EQ(start, -53);
    ZelRectangle g = Geometry(window.windowHandle);
    XTestFakeMotionEvent(x_, -1, g.left + 100, g.top + 100, CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeMotionEvent(x_, -1, g.left + 130, g.top + 110, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
    ASSERT_TRUE(log.WaitFor(ZEL_WINDOWEVENT_ButtonUp));
    EXPECT_EQ(window.panOffsetX, start + 30);
    /* The next frame clamps the offsets into [excess, 0]. */
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelWindowRenderVideoFrame(&window, &frame) == ZEL_TRUE; }, 30));
    EXPECT_EQ(window.panOffsetX, -23);
    EXPECT_EQ(window.panOffsetY, 0);
    ZelVideoFrameDestruct(&frame);
    ZelWindowDestruct(&window);
}

TEST_F(WindowNativeTest, OwnerDecidesTheSizeInOwnerMode)
{
    struct Owner
    {
        EventLog log;
        static void Callback(ZelWindow* window, uint32_t event, void* payload, void* data)
        {
            if (event == ZEL_WINDOWEVENT_Sizing)
            {
                ZelWindowSizingEvent* sizing = static_cast<ZelWindowSizingEvent*>(payload);
                sizing->rectangle.right = sizing->rectangle.left + 333;
            }
            EventLog::Callback(window, event, payload, &static_cast<Owner*>(data)->log);
        }
    } owner;
    ShownWindow_ shown("Owner", Owner::Callback, &owner);
    ASSERT_TRUE(shown.made);
    ZelWindow& window = shown.window;
    ASSERT_TRUE(WaitViewable(window.windowHandle));
    ZelWindowSetWindowMode(&window, 5);
    /* A size from outside, as a window manager or the user would give it. */
    XResizeWindow(x_, window.windowHandle, 500, 260);
    XSync(x_, False);
    ASSERT_TRUE(owner.log.WaitFor(ZEL_WINDOWEVENT_Sizing));
    ASSERT_TRUE(e2e::PollUntil([&] { return ClientRect(&window).right == 333; }, 30));
    EXPECT_EQ(ClientRect(&window).bottom, 260);

    /* Mode 1 keeps the size. */
    ZelWindowSetWindowMode(&window, 1);
    owner.log.Clear();
    XResizeWindow(x_, window.windowHandle, 200, 100);
    XSync(x_, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return Geometry(window.windowHandle).right -
                                                 Geometry(window.windowHandle).left == 333; }, 30));

    /* Mode 3 follows the video's aspect: entering it fits the height, and a new width brings its height. */
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 640, 360);
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelWindowRenderVideoFrame(&window, &frame) == ZEL_TRUE; }, 30));
    ZelVideoFrameDestruct(&frame);
    ZelWindowSetWindowMode(&window, 3);
    ASSERT_TRUE(e2e::PollUntil([&] { return ClientRect(&window).bottom == 187; }, 30));
    XResizeWindow(x_, window.windowHandle, 400, 100);
    XSync(x_, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return ClientRect(&window).right == 400 && ClientRect(&window).bottom == 225; },
                               30));
}

/* A new size clears where the video sits in the window, not the video's size: entering the aspect mode
   after it still fits the window to the last picture, with no picture after it. */
TEST_F(WindowNativeTest, EnteringTheAspectModeAfterAResizeFitsTheLastPicture)
{
    EventLog log;
    ShownWindow_ shown("Aspect", EventLog::Callback, &log);
    ASSERT_TRUE(shown.made);
    ZelWindow& window = shown.window;
    ASSERT_TRUE(WaitViewable(window.windowHandle));
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 640, 360);
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelWindowRenderVideoFrame(&window, &frame) == ZEL_TRUE; }, 30));
    ZelVideoFrameDestruct(&frame);
    XResizeWindow(x_, window.windowHandle, 480, 200);
    XSync(x_, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return ClientRect(&window).right == 480; }, 30));
    ZelWindowSetWindowMode(&window, 3);
    EXPECT_TRUE(e2e::PollUntil([&] { return ClientRect(&window).bottom == 270; }, 30))
        << "client height " << ClientRect(&window).bottom;
}

/* Xlib runs the error handler on whichever thread got the error, until the process has ended: a
   thread still erring while the program exits (a scene swapping into a window just destroyed) must
   not find the error counts destroyed under it. */
TEST(X11ErrorsTest, AThreadStillErringAsTheProgramExitsIsNoFault)
{
    if (getenv("QUILO_X11_ERRING_AT_EXIT") != nullptr)
    {
        /* A fault reported at exit can wait for ever on the leak check running beside it. */
        alarm(30);
        ASSERT_NE(RenderTestDisplay(), nullptr);
        Display* display = ZelX11Open();
        ASSERT_NE(display, nullptr);
        std::atomic<bool> erring{false};
        std::thread(
            [display, &erring]
            {
                for (;;)
                {
                    Window root = 0;
                    int x = 0, y = 0;
                    unsigned width = 0, height = 0, border = 0, depth = 0;
                    XGetGeometry(display, 1, &root, &x, &y, &width, &height, &border, &depth);
                    erring = true;
                }
            })
            .detach();
        while (!erring)
            std::this_thread::yield();
        exit(0);
    }
    std::vector<std::string> output;
    const std::vector<int> statuses = RunCaseInChildren(
        "X11ErrorsTest.AThreadStillErringAsTheProgramExitsIsNoFault",
        {"QUILO_X11_ERRING_AT_EXIT=1", "QUILO_X11_ERRING_AT_EXIT=2", "QUILO_X11_ERRING_AT_EXIT=3"}, &output);
    for (size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], 0) << output[i];
}
}
}
