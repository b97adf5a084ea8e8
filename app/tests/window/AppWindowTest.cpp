#include "tests/support/XvfbServer.h"
#include "tests/support/E2eSupport.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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

struct Screenshot
{
    int width = 0, height = 0;
    std::string rgb;
    bool Take(const std::string& display, const std::string& dir)
    {
        std::string file = dir + "/screen.rgb";
        if (e2e::RunCommand("ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i " + display +
                            " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + file) != 0)
            return false;
        rgb = e2e::ReadFile(file);
        width = 1280;
        height = 1024;
        return rgb.size() == (size_t)width * height * 3;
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

bool FindWindow(const std::string& display, Window* window)
{
    std::string tree;
    if (!Capture("xwininfo -display " + display + " -root -tree", &tree))
        return false;
    size_t at = tree.find("\"QuiloConnector App\"");
    if (at == std::string::npos)
        return false;
    size_t start = tree.rfind("0x", at);
    window->id = std::stoul(tree.substr(start), nullptr, 16);
    std::string info;
    if (!Capture("xwininfo -display " + display + " -id " + std::to_string(window->id), &info))
        return false;
    auto field = [&](const char* name)
    {
        size_t p = info.find(name);
        return p == std::string::npos ? -1 : std::stoi(info.substr(p + strlen(name)));
    };
    window->x = field("Absolute upper-left X:");
    window->y = field("Absolute upper-left Y:");
    window->width = field("Width:");
    window->height = field("Height:");
    return window->width > 0 && window->height > 0;
}

void AskToClose(const std::string& display, unsigned long id)
{
    ::Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, id, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

class AppWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = e2e::MakeTempDir("quilo-app-window-");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(x_.Start(dir_, "1280x1024x24")) << e2e::ReadFile(dir_ + "/xvfb.err");
    }
    void TearDown() override
    {
        app_.Stop();
        e2e::RemoveTempDir(dir_);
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
        std::vector<std::string> command;
        if (!user.empty())
            command = {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
        for (const char* a : {"env", "-C"})
            command.push_back(a);
        command.insert(command.end(),
                       {workDir, "DISPLAY=" + x_.Display(), "NO_AT_BRIDGE=1", "TMPDIR=" + engineDir,
                        std::string("LSAN_OPTIONS=suppressions=") + QUILO_APP_LSAN_SUPPRESSIONS +
                            ":print_suppressions=0",
                        QUILO_APP_PROGRAM});
        command.insert(command.end(), arguments.begin(), arguments.end());
        stdout_ = dir_ + "/app.out";
        ASSERT_TRUE(app_.Start(command, "/dev/null", stdout_, dir_ + "/app.err"));
        ASSERT_TRUE(app_.WaitUntil([&] { return FindWindow(x_.Display(), &window_); }, 60))
            << e2e::ReadFile(dir_ + "/app.err") << e2e::ReadFile(dir_ + "/xvfb.err");
    }

    /* Takes screenshots until `ready` holds on one; the last one taken. */
    Screenshot ScreenWhen(const std::function<bool(const Screenshot&)>& ready)
    {
        Screenshot shot;
        e2e::PollUntil([&] { return shot.Take(x_.Display(), dir_) && ready(shot); }, 60);
        return shot;
    }

    /* Closes the window as a window manager would; the exit code. */
    int Close()
    {
        AskToClose(x_.Display(), window_.id);
        int status = -1;
        bool ended = e2e::PollUntil([&] { return waitpid(app_.pid, &status, WNOHANG) == app_.pid; }, 60);
        if (!ended)
            return -1;
        app_.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_;
    XvfbServer x_;
    e2e::Process app_;
    Window window_;
    std::string stdout_;
};

TEST_F(AppWindowTest, OpensWithThePanelsAndTheBar)
{
    ASSERT_TRUE(e2e::WriteFile(dir_ + "/QuiloConnectorAppLog.txt", "a line of an earlier run\n"));
    Launch(dir_, {"-displayName", "Zoë", "-token", "secret"});
    const Window& w = window_;
    const int bottom = w.y + w.height, mid = w.x + w.width / 2, row = bottom - 28;
    auto drawn = [&](const Screenshot& s)
    {
        return s.At(mid, row) == 'g' && s.At(w.x + 425, bottom - 100) == 'k' &&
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
    /* The white panel on the left, the black video panel from x = 420. */
    for (int y : {bottom - 100, bottom - 56})
    {
        EXPECT_EQ(s.At(w.x + 419, y), 'w');
        EXPECT_EQ(s.At(w.x + 420, y), 'k');
        EXPECT_EQ(s.At(w.x + w.width - 2, y), 'k');
    }
    /* "Ready to Connect" in white on the right of the bar. */
    EXPECT_GT(s.Count('w', w.x + w.width - 220, w.x + w.width, bottom - 45, bottom - 10), 40);
    /* The configuration panel is shown: its logo is in the upper left. */
    EXPECT_GT(s.Count('b', w.x + 200, w.x + 220, w.y, w.y + 400), 100);

    std::string hints;
    ASSERT_TRUE(Capture("xprop -display " + x_.Display() + " -id " + std::to_string(w.id), &hints));
    EXPECT_NE(hints.find("program specified minimum size: 840 by 650"), std::string::npos) << hints;
    EXPECT_NE(hints.find("\"QUILOCONNECTOR\""), std::string::npos) << hints;

    EXPECT_EQ(Close(), 0);
    /* Only this run's lines: the window's, then the connector's set-up. */
    const std::string log = e2e::ReadFile(dir_ + "/QuiloConnectorAppLog.txt");
    EXPECT_EQ(log.rfind("QuiloConnector App: GUI has been initialized...\n", 0), 0u) << log;
    EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
    EXPECT_NE(e2e::ReadFile(stdout_).find("QuiloConnector App: GUI has been initialized...\n"),
              std::string::npos);
    /* The token is never written out. */
    EXPECT_EQ(e2e::ReadFile(stdout_).find("secret"), std::string::npos);
}

TEST_F(AppWindowTest, HideConfigGivesTheVideoPanelTheWholeWidth)
{
    Launch(dir_, {"-hideConfig", "1"});
    const Window& w = window_;
    const int bottom = w.y + w.height;
    Screenshot s = ScreenWhen(
        [&](const Screenshot& s)
        { return s.At(w.x + w.width / 2, bottom - 28) == 'g' && s.At(w.x + 2, bottom - 100) == 'k'; });
    for (int x : {2, 200, 419, 420, w.width - 2})
        EXPECT_EQ(s.At(w.x + x, bottom - 100), 'k') << "column " << x;
    EXPECT_EQ(s.Count('b', w.x, w.x + w.width, w.y, bottom), 0) << "the configuration panel is shown";
    EXPECT_EQ(Close(), 0);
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
    EXPECT_EQ(Close(), 0);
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
    EXPECT_EQ(Close(), 0);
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
    EXPECT_EQ(Close(), 0);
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
