#include "tests/support/XvfbServer.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A command's standard output, and whether it exited with 0. */
bool Capture(const std::string& command, std::string* output)
{
    output->clear();
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output->append(buffer, n);
    return pclose(p) == 0;
}

/* X errors about windows that went away between two requests are expected: such a window is skipped. */
int IgnoreXError_(::Display*, XErrorEvent*)
{
    return 0;
}

/* The tests' own connection to an X server, with errors ignored. */
::Display* OpenDisplay_(const std::string& display)
{
    ::Display* d = XOpenDisplay(display.c_str());
    if (d != nullptr)
        XSetErrorHandler(IgnoreXError_);
    return d;
}

struct Screenshot
{
    int width = 0, height = 0;
    std::string rgb;
    /* The screen's upper left 1280×1024 as RGB bytes, read in one request. */
    bool Take(::Display* display)
    {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1280, 1024, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        width = 1280;
        height = 1024;
        rgb.resize((size_t)width * height * 3);
        unsigned char* out = (unsigned char*)rgb.data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, out += 3)
            {
                const unsigned long pixel = XGetPixel(image, x, y);
                out[0] = (unsigned char)((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
                out[1] = (unsigned char)((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
                out[2] = (unsigned char)((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            }
        XDestroyImage(image);
        return true;
    }
    /* 'k' black, 'w' white, 'g' green, 'b' blue, '?' anything else. */
    char At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return '?';
        const unsigned char* p = (const unsigned char*)rgb.data() + ((size_t)y * width + x) * 3;
        if (p[0] < 24 && p[1] < 24 && p[2] < 24)
            return 'k';
        if (p[0] > 230 && p[1] > 230 && p[2] > 230)
            return 'w';
        if (p[1] > 120 && p[1] > p[0] + 50 && p[1] > p[2] + 50)
            return 'g';
        if (p[2] > 120 && p[2] > p[0] + 60 && p[2] > p[1] + 30)
            return 'b';
        return '?';
    }
    int Count(char colour, int x0, int x1, int y0, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += At(x, y) == colour;
        return n;
    }
};

/* The application's window: its X id and place on the screen. */
struct Window
{
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

/* The windows on the root, bottom first: without a window manager the program's window and its menus
   are among them. */
std::vector<::Window> TopLevels_(::Display* d)
{
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> windows;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children != nullptr)
        windows.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return windows;
}

std::string NameOf_(::Display* d, ::Window w)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(d, w, &name) && name != nullptr)
        text = name;
    if (name != nullptr)
        XFree(name);
    return text;
}

bool HasProgramClass_(::Display* d, ::Window w)
{
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint))
        return false;
    const bool ours = hint.res_name != nullptr && hint.res_class != nullptr &&
                      strcmp(hint.res_name, "quilo-connector") == 0 && strcmp(hint.res_class, "QUILOCONNECTOR") == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return ours;
}

/* The window by its title, once it is on the screen. */
bool FindWindow(::Display* d, Window* window)
{
    for (::Window w : TopLevels_(d))
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || NameOf_(d, w) != "QuiloConnector App")
            continue;
        ::Window child;
        if (!XTranslateCoordinates(d, w, a.root, -a.border_width, -a.border_width, &window->x, &window->y, &child))
            return false;
        window->id = w;
        window->width = a.width;
        window->height = a.height;
        return window->width > 0 && window->height > 0;
    }
    return false;
}

void AskToClose(::Display* d, unsigned long id)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, id, False, NoEventMask, &e);
    XSync(d, False);
}

/* A click of the first button at a place on the screen. */
void ClickAt(::Display* d, int x, int y)
{
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

/* The open menu's window: a window of the program's name and class beside the main one, on the
   screen (a closed menu keeps its window, unmapped); its place is the one within its parent. */
bool FindOpenMenu(::Display* d, Window* menu)
{
    for (::Window w : TopLevels_(d))
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width <= 1 || a.height <= 1 ||
            NameOf_(d, w) != "quilo-connector" || !HasProgramClass_(d, w))
            continue;
        *menu = {w, a.x, a.y, a.width, a.height};
        return true;
    }
    return false;
}

/* A window's pixels, to see a menu's highlight move. */
std::string PictureOf_(::Display* d, const Window& w)
{
    XImage* image = XGetImage(d, w.id, 0, 0, (unsigned)w.width, (unsigned)w.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return "";
    std::string bytes(image->data, (size_t)image->bytes_per_line * (size_t)image->height);
    XDestroyImage(image);
    return bytes;
}

/* Conference > Toggle Debug with the pointer: the menu is the second of the bar, the item the last
   of its three. */
void ChooseToggleDebug(::Display* d, const Window& window)
{
    Window menu;
    XWindowAttributes a{};
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return XGetWindowAttributes(d, window.id, &a) && a.map_state == IsViewable; }, 60))
        << "map state " << a.map_state;
    ASSERT_NO_FATAL_FAILURE(ClickAt(d, window.x + 160, window.y + 12));
    ASSERT_TRUE(e2e::PollUntil([&] { return FindOpenMenu(d, &menu); }, 60)) << "the Conference menu opens";
    ASSERT_NO_FATAL_FAILURE(ClickAt(d, menu.x + menu.width / 2, menu.y + menu.height * 5 / 6));
    EXPECT_TRUE(e2e::PollUntil([&] { return !FindOpenMenu(d, &menu); }, 60)) << "the menu closes";
}

/* Shares > the first monitor, from the keyboard: F10 opens the bar's first menu, the shares menu is
   the fourth, and its first choosable item is "None", the monitors coming next. Each key waits for
   what it does: the next menu open, the highlight moved. */
void ChooseFirstMonitor(::Display* d)
{
    Window menu;
    for (KeySym key : {XK_F10, XK_Right, XK_Right, XK_Right, XK_Down, XK_Down, XK_Return})
    {
        const Window before = menu;
        const std::string picture = key == XK_Down ? PictureOf_(d, menu) : "";
        const KeyCode code = XKeysymToKeycode(d, key);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
        if (key == XK_F10)
            EXPECT_TRUE(e2e::PollUntil([&] { return FindOpenMenu(d, &menu); }, 60)) << "F10 opens the menu";
        else if (key == XK_Right)
            EXPECT_TRUE(e2e::PollUntil([&] { return FindOpenMenu(d, &menu) && menu.id != before.id; }, 60))
                << "the next menu opens";
        else if (key == XK_Down)
            EXPECT_TRUE(e2e::PollUntil([&] { return PictureOf_(d, menu) != picture; }, 60)) << "the highlight moves";
    }
}

/* A window's place on the screen and size, or false when it is gone. */
bool PlaceOf_(::Display* d, ::Window w, Window* place)
{
    XWindowAttributes a;
    ::Window child;
    if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, a.root, 0, 0, &place->x, &place->y, &child))
        return false;
    *place = {w, place->x, place->y, a.width, a.height};
    return true;
}

/* The engine's renderer window below the top level, and the video panel that holds it: the only
   window there that takes the close protocol, as the toolkit's own inner windows do not. */
bool FindRenderer(::Display* d, ::Window under, Window* renderer, Window* panel)
{
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, under, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
    {
        Atom* protocols = nullptr;
        int n = 0;
        if (XGetWMProtocols(d, children[i], &protocols, &n) && n > 0)
            found = PlaceOf_(d, children[i], renderer) && PlaceOf_(d, under, panel);
        if (protocols != nullptr)
            XFree(protocols);
        found = found || FindRenderer(d, children[i], renderer, panel);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

using e2e::HasLineStarting;

/* How a program of the given wait status ended, for a failure message. */
std::string HowItEnded_(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    return "ended with wait status " + std::to_string(status);
}

class AppWindowTest : public ::testing::Test
{
  protected:
    /* One X server serves the suite: each case's program leaves with its windows. */
    static void SetUpTestSuite()
    {
        xDir_ = e2e::MakeTempDir("quilo-app-x-");
        x_ = new XvfbServer();
        if (!xDir_.empty() && x_->Start(xDir_, "1280x1024x24"))
            display_ = OpenDisplay_(x_->Display());
    }
    static void TearDownTestSuite()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
        display_ = nullptr;
        delete x_;
        x_ = nullptr;
        e2e::RemoveTempDir(xDir_);
        xDir_.clear();
    }
    void SetUp() override
    {
        ASSERT_NE(display_, nullptr) << e2e::ReadFile(xDir_ + "/xvfb.err");
        dir_ = e2e::MakeTempDir("quilo-app-window-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        StopApp();
        EndLeftPrograms_();
        e2e::RemoveTempDir(dir_);
    }

    /* A program that ended by itself before its case closed it (a crash half-way) fails the case with
       how it ended, which the case's own failures do not tell. */
    void StopApp()
    {
        if (app_.pid > 0 && app_.Exited())
            ADD_FAILURE() << appName_ << " ended before it was closed: " << HowItEnded_(app_.status) << "\n"
                          << e2e::ErrorDigest(e2e::ReadFile(dir_ + "/app.err"), 20);
        app_.Stop();
    }

    /* A program that outlived its case (not closed, or started through xdg-open and left behind)
       loses its connection, as it did when each case had a server of its own. */
    static void EndLeftPrograms_()
    {
        if (display_ == nullptr)
            return;
        for (::Window w : TopLevels_(display_))
            if (HasProgramClass_(display_, w))
                XKillClient(display_, w);
        XSync(display_, False);
    }

    /* Starts the program in `workDir` with the arguments; `user` runs it as another user. The
       engine's own log file goes to a directory of the test's, which any user may write: a shared
       one may hold another user's file, and the connector is not made when its log cannot be. */
    void Launch(const std::string& workDir, const std::vector<std::string>& arguments,
                const std::string& user = "")
    {
        const std::string engineDir = dir_ + "/engine";
        ASSERT_EQ(mkdir(engineDir.c_str(), 0777), 0);
        ASSERT_EQ(chmod(engineDir.c_str(), 0777), 0);
        std::vector<std::string> command = enter_;
        if (!user.empty())
            command.insert(command.end(), {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"});
        for (const char* a : {"env", "-C"})
            command.push_back(a);
        command.insert(command.end(),
                       {workDir, "DISPLAY=" + x_->Display(), "NO_AT_BRIDGE=1", "TMPDIR=" + engineDir,
                        std::string("LSAN_OPTIONS=suppressions=") + QUILO_APP_LSAN_SUPPRESSIONS +
                            ":print_suppressions=0"});
        command.insert(command.end(), environment_.begin(), environment_.end());
        command.push_back(QUILO_APP_PROGRAM);
        command.insert(command.end(), arguments.begin(), arguments.end());
        stdout_ = dir_ + "/app.out";
        ASSERT_TRUE(app_.Start(command, "/dev/null", stdout_, dir_ + "/app.err"));
        ASSERT_TRUE(app_.WaitUntil([&] { return FindWindow(display_, &window_); }, 60))
            << e2e::ReadFile(dir_ + "/app.err") << e2e::ReadFile(xDir_ + "/xvfb.err");
    }

    /* Takes screenshots until `ready` holds on one; the last one taken. */
    Screenshot ScreenWhen(const std::function<bool(const Screenshot&)>& ready)
    {
        Screenshot shot;
        e2e::PollUntil([&] { return shot.Take(display_) && ready(shot); }, 60);
        return shot;
    }

    /* Closes the window as a window manager would; a success when the program then exited 0, else
       how it ended (or that it had ended before, or did not end), with its error output's reports or
       last lines. */
    ::testing::AssertionResult Close()
    {
        std::string fault;
        if (app_.Exited())
            fault = appName_ + " had ended before the close: " + HowItEnded_(app_.status);
        else
        {
            AskToClose(display_, window_.id);
            if (!e2e::PollUntil([&] { return app_.Exited(); }, 60))
                fault = appName_ + " did not end within 60 s of the close";
            else if (!WIFEXITED(app_.status) || WEXITSTATUS(app_.status) != 0)
                fault = appName_ + " " + HowItEnded_(app_.status);
        }
        if (fault.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << fault << "\n"
                                             << e2e::ErrorDigest(e2e::ReadFile(dir_ + "/app.err"), 20);
    }

    static inline std::string xDir_;
    static inline XvfbServer* x_ = nullptr;
    static inline ::Display* display_ = nullptr;
    std::string dir_;
    e2e::Process app_;
    Window window_;
    std::string stdout_;
    std::string appName_ = "the application"; /* for what its end tells */
    std::vector<std::string> enter_;       /* a command prefix the program runs under */
    std::vector<std::string> environment_; /* "NAME=value" settings of the program's own */
};

TEST_F(AppWindowTest, OpensWithThePanelsAndTheBar)
{
    ASSERT_TRUE(e2e::WriteFile(dir_ + "/QuiloConnectorAppLog.txt", "a line of an earlier run\n"));
    Launch(dir_, {"-displayName", "Zoë", "-token", "secret"});
    const Window& w = window_;
    const int bottom = w.y + w.height, mid = w.x + w.width / 2, row = bottom - 28;
    auto drawn = [&](const Screenshot& s)
    {
        return s.At(mid, row) == 'g' && s.At(w.x + 425, bottom - 100) == 'w' &&
               s.At(w.x + 410, bottom - 100) == 'w' &&
               s.Count('b', w.x + 200, w.x + 220, w.y, w.y + 400) > 100;
    };
    Screenshot s = ScreenWhen(drawn);

    /* The black bar, its full width and 55 rows high, and nothing black just above it. */
    for (int x : {w.x + 2, mid - 45, mid + 45, w.x + w.width - 3})
    {
        SCOPED_TRACE("column " + std::to_string(x - w.x));
        EXPECT_EQ(s.At(x, bottom - 55), 'k');
        EXPECT_EQ(s.At(x, bottom - 1), 'k');
    }
    EXPECT_EQ(s.At(w.x + 2, bottom - 56), 'w');
    /* The buttons, centred at W/2 - 85, W/2 and W/2 + 85, 15 rows below the bar's top. */
    EXPECT_EQ(s.At(mid - 85, row), 'w');
    EXPECT_EQ(s.At(mid, row), 'g');
    EXPECT_EQ(s.At(mid + 85, row), 'w');
    EXPECT_EQ(s.At(mid, bottom - 44), 'k');
    EXPECT_EQ(s.At(mid, bottom - 12), 'k');
    /* The white panel on the left; the video panel from x = 420 (its place is its window's, below)
       shows the idle conference's white. */
    for (int y : {bottom - 100, bottom - 56})
        for (int x : {419, 420, w.width - 2})
            EXPECT_EQ(s.At(w.x + x, y), 'w') << "column " << x;
    Window renderer, panel;
    EXPECT_TRUE(FindRenderer(display_, w.id, &renderer, &panel));
    EXPECT_EQ(panel.x - w.x, 420);
    /* "Ready to Connect" in white on the right of the bar. */
    EXPECT_GT(s.Count('w', w.x + w.width - 220, w.x + w.width, bottom - 45, bottom - 10), 40);
    /* The configuration panel is shown: its logo is in the upper left. */
    EXPECT_GT(s.Count('b', w.x + 200, w.x + 220, w.y, w.y + 400), 100);

    std::string hints;
    ASSERT_TRUE(Capture("xprop -display " + x_->Display() + " -id " + std::to_string(w.id), &hints));
    EXPECT_NE(hints.find("program specified minimum size: 840 by 650"), std::string::npos) << hints;
    EXPECT_NE(hints.find("\"QUILOCONNECTOR\""), std::string::npos) << hints;

    EXPECT_TRUE(Close());
    /* Only this run's lines: the window's, then the connector's set-up. */
    const std::string log = e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt");
    EXPECT_EQ(log.rfind("QuiloConnector App: GUI has been initialized...\n", 0), 0u) << log;
    EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
    EXPECT_NE(e2e::ReadFile(stdout_).find("QuiloConnector App: GUI has been initialized...\n"),
              std::string::npos);
    /* The token is never written out. */
    EXPECT_EQ(e2e::ReadFile(stdout_).find("secret"), std::string::npos);
}

/* The conference is drawn in the video panel, over all of it, whatever size the window is given. */
TEST_F(AppWindowTest, TheConferenceFillsTheVideoPanelAndFollowsItsSize)
{
    Launch(dir_, {});
    Window renderer, panel;
    auto covers = [&]
    {
        return FindRenderer(display_, window_.id, &renderer, &panel) && renderer.x == panel.x &&
               renderer.y == panel.y && renderer.width == panel.width && renderer.height == panel.height;
    };
    /* Beside the configuration panel, down to the bar. */
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            return covers() && panel.x - window_.x == 420 && panel.width == window_.width - 420 &&
                   panel.y + panel.height == window_.y + window_.height - 55;
        },
        60))
        << "panel " << panel.width << "x" << panel.height << "+" << panel.x - window_.x << "+" << panel.y - window_.y
        << ", renderer " << renderer.width << "x" << renderer.height << "\n"
        << e2e::ReadFile(dir_ + "/app.err");

    /* A new size from outside, as a window manager gives it. */
    XResizeWindow(display_, window_.id, 1100, 800);
    XSync(display_, False);
    EXPECT_TRUE(e2e::PollUntil([&] { return covers() && panel.width == 1100 - 420 && renderer.height > 700; }, 60))
        << "panel " << panel.width << "x" << panel.height << ", renderer " << renderer.width << "x"
        << renderer.height;

    /* What it draws covers the black of the bare panel. */
    const Screenshot s = ScreenWhen(
        [&](const Screenshot& s)
        {
            return s.Count('k', renderer.x, renderer.x + renderer.width, renderer.y,
                           renderer.y + renderer.height) < renderer.width * renderer.height / 10;
        });
    EXPECT_LT(s.Count('k', renderer.x, renderer.x + renderer.width, renderer.y, renderer.y + renderer.height),
              renderer.width * renderer.height / 10);
    EXPECT_TRUE(Close());
}

TEST_F(AppWindowTest, HideConfigGivesTheVideoPanelTheWholeWidth)
{
    Launch(dir_, {"-hideConfig", "1"});
    const Window& w = window_;
    const int bottom = w.y + w.height;
    Window renderer, panel;
    EXPECT_TRUE(e2e::PollUntil(
        [&] { return FindRenderer(display_, w.id, &renderer, &panel) && renderer.width == w.width; }, 60))
        << "renderer " << renderer.width << " wide";
    EXPECT_EQ(panel.x, w.x);
    EXPECT_EQ(panel.width, w.width);
    Screenshot s = ScreenWhen(
        [&](const Screenshot& s)
        { return s.At(w.x + w.width / 2, bottom - 28) == 'g' && s.At(w.x + 2, bottom - 100) == 'w'; });
    for (int x : {2, 200, 419, 420, w.width - 2})
        EXPECT_EQ(s.At(w.x + x, bottom - 100), 'w') << "column " << x;
    EXPECT_EQ(s.Count('b', w.x, w.x + w.width, w.y, bottom), 0) << "the configuration panel is shown";
    EXPECT_TRUE(Close());
}

TEST_F(AppWindowTest, AReadOnlyDirectoryLogsToStandardOutputOnly)
{
    std::string readOnly = dir_ + "/read-only";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    /* Permissions do not stop root: run as nobody then. */
    Launch(readOnly, {}, geteuid() == 0 ? "65534" : "");
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            return e2e::ReadFile(stdout_).find("QuiloConnector App: GUI has been initialized...\n") !=
                   std::string::npos;
        }));
    EXPECT_TRUE(Close());
    EXPECT_FALSE(std::filesystem::exists(readOnly + "/QuiloConnectorAppLog.txt"));
}

/* No service answers on the loopback address: the attempt fails on an engine thread. */
const std::vector<std::string> kJoinNowhere = {"-autoJoin",   "1",    "-host",        "127.0.0.1",
                                               "-resourceId", "demo", "-displayName", "Ann"};

TEST_F(AppWindowTest, ClosingAfterAFailedAutoJoinEndsTheProgram)
{
    Launch(dir_, kJoinNowhere);
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            const std::string out = e2e::ReadFile(stdout_);
            return out.find("QuiloConnector App: Connection attempt failed.\n") != std::string::npos &&
                   out.find("QuiloConnector App: Connection failed\n") != std::string::npos;
        },
        60))
        << e2e::ReadFile(stdout_);
    EXPECT_TRUE(Close());
    const std::string log = e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt");
    EXPECT_NE(log.find("QuiloConnector App: QuiloConnectorConnect status = 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("QuiloConnector App: Connection attempt failed.\n"), std::string::npos) << log;
}

/* The close may come while an engine thread reports the failure: neither waits for the other. */
TEST_F(AppWindowTest, ClosingDuringAnAutoJoinAttemptEndsTheProgram)
{
    Launch(dir_, kJoinNowhere);
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            return e2e::ReadFile(stdout_).find("QuiloConnector App: QuiloConnectorConnect status = 1\n") !=
                   std::string::npos;
        },
        60));
    EXPECT_TRUE(Close());
}

/* The desktop entry is what a link opens; its program refuses a room id with a space. */
TEST_F(AppWindowTest, ALinkOpensTheProgramThatRefusesASpaceInTheRoomId)
{
    const std::string data = dir_ + "/data", program = QUILO_APP_PROGRAM;
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(dir_ + "/config");
    std::filesystem::copy_file(QUILO_APP_DESKTOP_FILE, data + "/applications/quilo-connector.desktop");
    const std::string engineDir = dir_ + "/engine";
    ASSERT_EQ(mkdir(engineDir.c_str(), 0700), 0);
    /* The entry names the program without its directory: the path finds it. */
    std::vector<std::string> command = {
        "env", "-C", dir_, "DISPLAY=" + x_->Display(), "NO_AT_BRIDGE=1", "TMPDIR=" + engineDir,
        "XDG_DATA_HOME=" + data, "XDG_DATA_DIRS=" + data, "XDG_CONFIG_HOME=" + dir_ + "/config",
        "PATH=" + program.substr(0, program.rfind('/')) + ":" + getenv("PATH"),
        std::string("LSAN_OPTIONS=suppressions=") + QUILO_APP_LSAN_SUPPRESSIONS + ":print_suppressions=0",
        "xdg-open", "quiloconnector:?autoJoin=1&resourceId=a%20b"};
    stdout_ = dir_ + "/app.out";
    /* xdg-open waits for the program it runs and exits non-zero when the program did. */
    appName_ = "xdg-open, which ran the application,";
    ASSERT_TRUE(app_.Start(command, "/dev/null", stdout_, dir_ + "/app.err"));
    ASSERT_TRUE(app_.WaitUntil([&] { return FindWindow(display_, &window_); }, 60)) << e2e::ReadFile(dir_ + "/app.err");
    const std::string log = dir_ + "/QuiloConnectorAppLog.txt";
    EXPECT_TRUE(e2e::PollUntil(
        [&] { return HasLineStarting(e2e::ReadFile(log), "QuiloConnector App: Invalid Resource ID"); }, 60))
        << e2e::ReadFile(log) << e2e::ReadFile(dir_ + "/app.err");
    EXPECT_EQ(e2e::ReadFile(log).find("QuiloConnectorConnect status"), std::string::npos) << "no attempt is made";
    EXPECT_TRUE(Close());
}

/* The program in the local conference service's network namespace, where the service answers on
   port 443 of "localhost" as the connector dials it, and the service's bot in the same room. */
class AppServiceTest : public AppWindowTest
{
  protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string why;
        const e2e::IsolatedTestService::Outcome outcome =
            service_.Start(QUILO_TEST_SERVICE_LAUNCHER, dir_, "ann,bot", &why);
        if (outcome == e2e::IsolatedTestService::Skipped)
            GTEST_SKIP() << why;
        ASSERT_EQ(outcome, e2e::IsolatedTestService::Ready) << why;
        token_ = service_.token;
        enter_ = service_.enter;
        environment_ = {"SSL_CERT_FILE=" + service_.caFile};
        ASSERT_NO_FATAL_FAILURE(StartSoundServer());
    }

    /* A sound server of the test's own whose default microphone plays a tone; the program, which
       takes the default microphone, reaches it through the settings this adds. */
    void StartSoundServer()
    {
        const std::string pulseDir = dir_ + "/pulse";
        ASSERT_EQ(mkdir(pulseDir.c_str(), 0700), 0);
        ASSERT_TRUE(e2e::WriteFile(pulseDir + "/test.pa",
                                   "load-module module-native-protocol-unix socket=" + pulseDir +
                                       "/native auth-anonymous=1\n"
                                       "load-module module-sine-source source_name=tone frequency=440\n"
                                       "load-module module-null-sink sink_name=speaker\n"
                                       "set-default-source tone\nset-default-sink speaker\n"));
        const std::vector<std::string> settings = {"HOME=" + pulseDir, "XDG_RUNTIME_DIR=" + pulseDir,
                                                   "PULSE_SERVER=unix:" + pulseDir + "/native"};
        std::vector<std::string> command = {"env"};
        command.insert(command.end(), settings.begin(), settings.end());
        command.insert(command.end(), {"pulseaudio", "-n", "-F", pulseDir + "/test.pa", "--daemonize=no",
                                       "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                                       "--log-target=stderr", "--log-level=error"});
        ASSERT_TRUE(pulse_.Start(command, "/dev/null", dir_ + "/pulse.out", dir_ + "/pulse.err"));
        std::string ask = "env";
        for (const std::string& setting : settings)
            ask += " " + setting;
        /* pactl is asked once the server's socket is there, not while the server starts. */
        ASSERT_TRUE(pulse_.WaitUntil(
            [&]
            {
                return std::filesystem::exists(pulseDir + "/native") &&
                       e2e::RunCommand(ask + " pactl info >/dev/null 2>&1") == 0;
            },
            60))
            << e2e::ReadFile(dir_ + "/pulse.err");
        environment_.insert(environment_.end(), settings.begin(), settings.end());
    }

    void TearDown() override
    {
        StopApp();
        pulse_.Stop();
        EXPECT_EQ(service_.Stop(), "") << e2e::ReadFile(service_.said);
        AppWindowTest::TearDown();
    }

    /* The service's bot, by the name of its test user and shown as "Bot", in the room of that id. */
    void StartBot(const std::string& name, const std::string& roomId)
    {
        std::string why;
        ASSERT_TRUE(service_.StartBot(QUILO_TEST_BOT, name, roomId, &why, "Bot")) << why;
    }

    /* Waits for the application's log to hold a line of the text. */
    bool Logged(const std::string& text, int seconds = 90)
    {
        return e2e::PollUntil(
            [&] { return HasLineStarting(e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt"), "QuiloConnector App: " + text); },
            seconds);
    }

    /* Waits for the application's log to hold `times` lines of the text. */
    bool LoggedTimes(const std::string& text, int times, int seconds = 90)
    {
        const std::string line = "\nQuiloConnector App: " + text;
        return e2e::PollUntil(
            [&]
            {
                const std::string log = "\n" + e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt");
                int n = 0;
                for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                    ++n;
                return n >= times;
            },
            seconds);
    }

    /* Waits for the bot to print a second's line of a picture decoded, and one of the program's tone. */
    bool BotDecodesTheShareAndTheTone()
    {
        return e2e::PollUntil(
            [&]
            {
                std::istringstream lines(e2e::ReadFile(service_.botOut));
                bool picture = false, tone = false;
                for (std::string line; std::getline(lines, line);)
                {
                    char kind[8];
                    double hz;
                    unsigned long long frames;
                    if (sscanf(line.c_str(), "decoded video %*s frames %llu", &frames) == 1)
                        picture = picture || frames > 0;
                    else if (sscanf(line.c_str(), "decoded %7s %*s tone %lf Hz", kind, &hz) == 2)
                        tone = tone || (hz > 435 && hz < 445);
                }
                return picture && tone;
            },
            90);
    }

    /* Whether anything answers HTTP on the debug port inside the namespace. */
    bool DebugServerAnswers()
    {
        std::string command;
        for (const std::string& part : enter_)
            command += part + " ";
        return e2e::RunCommand(command + "curl -s -o /dev/null --max-time 10 http://127.0.0.1:7776/") == 0;
    }

    std::string Diagnostics()
    {
        return "log:\n" + e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt") + "\nstderr:\n" +
               e2e::ReadFile(dir_ + "/app.err");
    }

    std::string token_;
    e2e::IsolatedTestService service_;
    e2e::Process pulse_;
};

/* The service's room host ends a media session that carries nothing for 30 seconds: the bot is in
   the room and the debug server has been toggled before the connection is made. */
TEST_F(AppServiceTest, JoinsSeesTheBotComeAndGoServesDebugAndLeavesOnClose)
{
    /* A tenant token's rooms are named "<resource id>_<tenant>". */
    ASSERT_NO_FATAL_FAILURE(StartBot("bot", "demo_t"));
    Launch(dir_, {"-autoJoin", "1", "-token", token_, "-resourceId", "demo", "-displayName", "Ann"});

    EXPECT_FALSE(DebugServerAnswers());
    ASSERT_NO_FATAL_FAILURE(ChooseToggleDebug(display_, window_));
    EXPECT_TRUE(e2e::PollUntil([&] { return DebugServerAnswers(); }, 60)) << Diagnostics();
    ASSERT_NO_FATAL_FAILURE(ChooseToggleDebug(display_, window_));
    EXPECT_TRUE(e2e::PollUntil([&] { return !DebugServerAnswers(); }, 60)) << Diagnostics();

    ASSERT_TRUE(Logged("Connected.")) << Diagnostics();
    EXPECT_TRUE(Logged("Bot Joined")) << Diagnostics();

    /* The bot's media reaches both of the application's legs, and its receiver reports come back. */
    std::vector<std::string> legs;
    EXPECT_TRUE(e2e::PollUntil([&] {
        bool reporting = service_.LiveCounts(&legs);
        for (const char* media : {"audio", "video"})
        {
            const std::string leg = e2e::LegOf(legs, "ann_t@localhost/", media);
            reporting = reporting && e2e::LegCount(leg, "forwarded") > 0 && e2e::LegCount(leg, "reports") > 0;
        }
        if (!reporting)
            poll(nullptr, 0, 500); /* each request adds a line per leg to the service's output */
        return reporting;
    })) << ::testing::PrintToString(legs);

    ASSERT_NO_FATAL_FAILURE(ChooseFirstMonitor(display_));
    EXPECT_TRUE(Logged("OnLocalMonitorSelected monitor selected.")) << Diagnostics();
    /* The program's microphone tone and shared screen reach the service and are forwarded to the bot. */
    EXPECT_TRUE(e2e::PollUntil([&] {
        bool sent = service_.LiveCounts(&legs);
        for (const char* media : {"audio", "video"})
            sent = sent && e2e::LegCount(e2e::LegOf(legs, "ann_t@localhost/", media), "received") > 0 &&
                   e2e::LegCount(e2e::LegOf(legs, "bot_t@localhost/", media), "forwarded") > 0;
        if (!sent)
            poll(nullptr, 0, 500);
        return sent;
    })) << ::testing::PrintToString(legs) << Diagnostics();

    /* Connected, the configuration panel gives its place to the conference. */
    const Window& w = window_;
    Window renderer, panel;
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            return FindRenderer(display_, w.id, &renderer, &panel) && panel.x == w.x && renderer.x == w.x &&
                   renderer.width == w.width;
        },
        60))
        << "renderer " << renderer.width << " wide at " << renderer.x - w.x;
    /* The panel's logo is gone from its place; elsewhere the bot's colour bars, once drawn, have blue of
       their own (their blue bar is the rightmost of seven, far from the logo's column). */
    const auto logo = [&](const Screenshot& s) { return s.Count('b', w.x + 200, w.x + 220, w.y, w.y + 400); };
    Screenshot s = ScreenWhen([&](const Screenshot& s) { return logo(s) == 0; });
    EXPECT_EQ(logo(s), 0) << "the configuration panel is shown";

    kill(service_.bot.pid, SIGTERM);
    EXPECT_EQ(service_.bot.Wait(), 0) << e2e::ReadFile(service_.botOut);
    EXPECT_TRUE(Logged("Bot Left")) << Diagnostics();

    EXPECT_TRUE(Close()) << Diagnostics();
    const std::string log = e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt");
    EXPECT_TRUE(HasLineStarting(log, "QuiloConnector App:  Successfully disconnected.")) << log;
    EXPECT_EQ(log.find("Disconnecting..."), std::string::npos) << log;
    for (const std::string& file : {dir_ + "/QuiloConnectorAppLog.txt", stdout_, dir_ + "/app.err"})
        EXPECT_EQ(e2e::ReadFile(file).find(token_), std::string::npos) << "the token is written to " << file;
}

/* The bot joins once the program is in the room, so that its camera's first picture, the one a
   receiver starts from, reaches the program: the video panel shows its colour bars. */
TEST_F(AppServiceTest, ShowsTheBotsCameraInTheVideoPanel)
{
    Launch(dir_, {"-autoJoin", "1", "-token", token_, "-resourceId", "demo", "-displayName", "Ann"});
    ASSERT_TRUE(Logged("Connected.")) << Diagnostics();
    ASSERT_NO_FATAL_FAILURE(StartBot("bot", "demo_t"));
    ASSERT_TRUE(Logged("Bot Joined")) << Diagnostics();

    Window renderer, panel;
    ASSERT_TRUE(e2e::PollUntil([&] { return FindRenderer(display_, window_.id, &renderer, &panel); }, 60));
    /* Its green and blue bars, an eighth of the picture's width each. */
    auto bars = [&](const Screenshot& s, char colour)
    {
        return s.Count(colour, renderer.x, renderer.x + renderer.width, renderer.y, renderer.y + renderer.height);
    };
    const int area = renderer.width * renderer.height;
    const Screenshot s = ScreenWhen([&](const Screenshot& s) { return bars(s, 'g') > area / 20 && bars(s, 'b') > area / 20; });
    EXPECT_GT(bars(s, 'g'), area / 20) << Diagnostics();
    EXPECT_GT(bars(s, 'b'), area / 20);
    EXPECT_TRUE(Close()) << Diagnostics();
}

/* The bot leaves and enters again, as the same user under the same name: the program reports it each
   time, draws its camera again, and the bot's second stay decodes the program's shared screen and
   hears its tone as the first did. */
TEST_F(AppServiceTest, SeesTheBotAgainWhenItComesBack)
{
    Launch(dir_, {"-autoJoin", "1", "-token", token_, "-resourceId", "demo", "-displayName", "Ann"});
    ASSERT_TRUE(Logged("Connected.")) << Diagnostics();
    ASSERT_NO_FATAL_FAILURE(ChooseFirstMonitor(display_));
    ASSERT_TRUE(Logged("OnLocalMonitorSelected monitor selected.")) << Diagnostics();
    Window renderer, panel;
    ASSERT_TRUE(e2e::PollUntil([&] { return FindRenderer(display_, window_.id, &renderer, &panel); }, 60));
    const int area = renderer.width * renderer.height;
    const auto bars = [&](const Screenshot& s)
    {
        return s.Count('g', renderer.x, renderer.x + renderer.width, renderer.y,
                       renderer.y + renderer.height) > area / 20 &&
               s.Count('b', renderer.x, renderer.x + renderer.width, renderer.y,
                       renderer.y + renderer.height) > area / 20;
    };
    for (int stay = 1; stay <= 2; ++stay)
    {
        SCOPED_TRACE("stay " + std::to_string(stay));
        ASSERT_NO_FATAL_FAILURE(StartBot("bot", "demo_t"));
        EXPECT_TRUE(LoggedTimes("Bot Joined", stay)) << Diagnostics();
        EXPECT_TRUE(bars(ScreenWhen(bars))) << "the bot's camera is not drawn";
        EXPECT_TRUE(BotDecodesTheShareAndTheTone()) << e2e::ReadFile(service_.botOut);
        kill(service_.bot.pid, SIGTERM);
        EXPECT_EQ(service_.bot.Wait(), 0) << e2e::ReadFile(service_.botOut);
        EXPECT_TRUE(LoggedTimes("Bot Left", stay)) << Diagnostics();
        EXPECT_FALSE(bars(ScreenWhen([&](const Screenshot& s) { return !bars(s); })))
            << "the camera stays drawn";
    }
    EXPECT_TRUE(Close()) << Diagnostics();
}

TEST(AppLinkHandler, IsTheDefaultForItsScheme)
{
    std::string dir = e2e::MakeTempDir("quilo-app-xdg-");
    ASSERT_FALSE(dir.empty());
    std::string output;
    EXPECT_TRUE(Capture(std::string("desktop-file-validate ") + QUILO_APP_DESKTOP_FILE, &output)) << output;
    std::filesystem::create_directories(dir + "/data/applications");
    std::filesystem::create_directories(dir + "/config");
    std::filesystem::copy_file(QUILO_APP_DESKTOP_FILE, dir + "/data/applications/quilo-connector.desktop");
    const std::string env = "env XDG_DATA_HOME=" + dir + "/data XDG_DATA_DIRS=" + dir +
                            "/data XDG_CONFIG_HOME=" + dir + "/config ";
    /* Found by its MimeType line alone, then registered explicitly. */
    EXPECT_TRUE(Capture("update-desktop-database " + dir + "/data/applications", &output));
    EXPECT_TRUE(Capture(env + "xdg-mime query default x-scheme-handler/quiloconnector", &output));
    EXPECT_EQ(output, "quilo-connector.desktop\n");
    EXPECT_TRUE(
        Capture(env + "xdg-mime default quilo-connector.desktop x-scheme-handler/quiloconnector", &output));
    EXPECT_TRUE(Capture(env + "xdg-mime query default x-scheme-handler/quiloconnector", &output));
    EXPECT_EQ(output, "quilo-connector.desktop\n");
    e2e::RemoveTempDir(dir);
}

} // namespace QUILO_UNITY_ID
} // namespace
