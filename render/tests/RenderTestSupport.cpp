/*
 * Gives the render tests a display, child runs of a test case, an event recorder, pattern frames
 * and a way to read pixels. The first call for the display starts the server and the user
 * interface modules, later calls share them, and a global test environment takes them down after
 * the last test. A child process finds its parent's server through an environment variable and
 * starts none of its own.
 */
#include "render/tests/RenderTestSupport.h"

#include "render/ZelUi.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{
/* Names the X server of the program that started this one to run a case of its own. */
const char* const kSharedDisplay = "QUILO_RENDER_TEST_SHARED_DISPLAY";
// Stays null in a child process, which uses its parent's server.
XvfbServer* gServer = nullptr;
Display* gDisplay = nullptr;
std::string gDir;

class RenderEnvironment : public ::testing::Environment
{
  public:
    void TearDown() override
    {
        // Taken down in reverse order of setup: the modules and the connection still need the
        // server, and the server was started in the directory removed last.
        if (gDisplay != nullptr)
        {
            ZelUiUninitialize();
            XCloseDisplay(gDisplay);
        }
        gDisplay = nullptr;
        delete gServer;
        gServer = nullptr;
        if (!gDir.empty())
            e2e::RemoveTempDir(gDir);
    }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new RenderEnvironment);
}
}

Display* RenderTestDisplay()
{
    using namespace QUILO_UNITY_ID;
    // Once the connection exists the setup below is not run again. The order there matters: the
    // environment is complete before ZelUiInitialize runs.
    if (gDisplay != nullptr)
        return gDisplay;
    /* Mesa's JIT-compiled rasteriser allocates from code no leak report can attribute; the
       interpreted one renders the same. */
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    /* Mesa unloads its driver with the last connection; kept loaded, what it leaves is attributable. */
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    gDir = e2e::MakeTempDir("zelrender");
    if (const char* shared = getenv(kSharedDisplay))
        setenv("DISPLAY", shared, 1);
    else
    {
        gServer = new XvfbServer();
        if (!gServer->Start(gDir, "2560x1024x24"))
            return nullptr;
        gServer->Export();
    }
    // Both branches come before this because XOpenDisplay(NULL) takes the server's name from
    // DISPLAY.
    if (!ZelUiInitialize())
        return nullptr;
    gDisplay = XOpenDisplay(NULL);
    return gDisplay;
}

std::vector<int> RunCaseInChildren(const std::string& test, const std::vector<std::string>& settings,
                                   std::vector<std::string>* output)
{
    using namespace QUILO_UNITY_ID;
    // A status of -1 with empty output is what the caller gets when the children could not be
    // started for want of a display or a program path.
    std::vector<int> statuses(settings.size(), -1);
    output->assign(settings.size(), "");
    char self[4096] = {0};
    // readlink writes no terminating zero; the zeroed buffer and the size less one supply it.
    if (RenderTestDisplay() == nullptr || readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return statuses;
    const std::string shared = std::string(kSharedDisplay) + "=" + DisplayString(gDisplay);
    std::vector<e2e::Process> children(settings.size());
    // All are started before the first is waited for, so they run at the same time, and each
    // writes to a file of its own so that their output does not mix. env sets the variables and
    // then runs this program with the one case selected.
    for (size_t i = 0; i < settings.size(); ++i)
        children[i].Start({"env", settings[i], shared, self, "--gtest_filter=" + test}, "/dev/null",
                          gDir + "/child" + std::to_string(i) + ".out");
    for (size_t i = 0; i < settings.size(); ++i)
    {
        statuses[i] = children[i].Wait();
        (*output)[i] = e2e::ReadFile(gDir + "/child" + std::to_string(i) + ".out");
    }
    return statuses;
}

void EventLog::Callback(ZelWindow*, uint32_t event, void* payload, void* data)
{
    EventLog* log = static_cast<EventLog*>(data);
    RecordedEvent e;
    memset(&e.mouse, 0, sizeof(e.mouse));
    memset(&e.key, 0, sizeof(e.key));
    e.event = event;
    e.charKey = 0;
    e.hasText = false;
    // The event number decides the payload's type. This range test relies on the mouse events
    // being numbered together from ButtonDown to Wheel.
    if (event >= ZEL_WINDOWEVENT_ButtonDown && event <= ZEL_WINDOWEVENT_Wheel)
        e.mouse = *static_cast<ZelWindowMouseEvent*>(payload);
    if (event == ZEL_WINDOWEVENT_KeyDown || event == ZEL_WINDOWEVENT_KeyUp)
        e.key = *static_cast<ZelWindowKeyEvent*>(payload);
    if (event == ZEL_WINDOWEVENT_Character)
    {
        const ZelWindowCharEvent* c = static_cast<ZelWindowCharEvent*>(payload);
        e.charKey = c->key;
        // Tells a null text from an empty one, which look the same in e.text.
        e.hasText = c->text != nullptr;
        if (c->text != nullptr)
            e.text = c->text;
    }
    std::lock_guard<std::mutex> hold(log->lock_);
    log->events_.push_back(e);
}

std::vector<RecordedEvent> EventLog::Events()
{
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

void EventLog::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
}

bool EventLog::WaitFor(uint32_t event, size_t count)
{
    // Counts what has been recorded since the last Clear and removes nothing, so an earlier event
    // of that number can satisfy the wait at once.
    return e2e::PollUntil(
        [&]
        {
            size_t n = 0;
            for (const RecordedEvent& e : Events())
                n += e.event == event;
            return n >= count;
        },
        30);
}

ZelVideoFrame MakePatternFrame(uint32_t format, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> y((size_t)width * height), u((size_t)((width + 1) / 2) * ((height + 1) / 2)), v(u.size());
    uint32_t cw = (width + 1) / 2;
    // Brightness rises to the right and downwards and stays within 40 to 238. At width 320, column
    // 160 of row 0 gives 40 + 25600 / 320 = 120.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            y[(size_t)r * width + c] = (uint8_t)(40 + (c * 160) / width + (r * 40) / height);
    for (uint32_t r = 0; r < (height + 1) / 2; ++r)
        for (uint32_t c = 0; c < cw; ++c)
        {
            u[(size_t)r * cw + c] = (uint8_t)(80 + (c * 2 * 90) / width);
            v[(size_t)r * cw + c] = (uint8_t)(170 - (r * 2 * 90) / height);
        }
    std::vector<uint8_t> bytes;
    if (format == ZEL_MEDIAFORMAT_I420)
    {
        bytes = y;
        bytes.insert(bytes.end(), u.begin(), u.end());
        bytes.insert(bytes.end(), v.begin(), v.end());
    }
    else if (format == ZEL_MEDIAFORMAT_NV12)
    {
        bytes = y;
        for (size_t i = 0; i < u.size(); ++i)
        {
            bytes.push_back(u[i]);
            bytes.push_back(v[i]);
        }
    }
    else
    {
        // Packed as Y U Y V: two neighbouring pixels share one colour pair, so the width has to be
        // even. r / 2 gives two rows the same chroma, which keeps the picture equal to that of the
        // planar formats.
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t c = 0; c < width; c += 2)
            {
                size_t chroma = (size_t)(r / 2) * cw + c / 2;
                bytes.push_back(y[(size_t)r * width + c]);
                bytes.push_back(u[chroma]);
                bytes.push_back(y[(size_t)r * width + c + 1]);
                bytes.push_back(v[chroma]);
            }
    }
    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, format, width, height, bytes.data(), bytes.size(), NULL,
                               ZelAllocatorGetDefault()) == NULL)
        ADD_FAILURE() << "no frame";
    return frame;
}

std::vector<uint32_t> ReadWindow(Window window, uint32_t width, uint32_t height)
{
    std::vector<uint32_t> pixels;
    Display* display = RenderTestDisplay();
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    // An empty result tells the caller that the read failed.
    if (image == nullptr)
        return pixels;
    pixels.resize((size_t)width * height);
    /* A 32-bit little-endian image holds the pixels as they are returned: rows are copied whole. */
    const bool words =
        image->bits_per_pixel == 32 && image->byte_order == LSBFirst && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    for (uint32_t y = 0; y < height; ++y)
    {
        // Source rows are found by bytes_per_line, which can exceed width * 4. The mask below
        // drops the top byte, which holds no colour.
        uint32_t* row = &pixels[(size_t)y * width];
        if (words)
            memcpy(row, image->data + (size_t)y * (size_t)image->bytes_per_line, (size_t)width * 4);
        for (uint32_t x = 0; x < width; ++x)
            row[x] = (words ? row[x] : (uint32_t)XGetPixel(image, (int)x, (int)y)) & 0xFFFFFF;
    }
    XDestroyImage(image);
    return pixels;
}
