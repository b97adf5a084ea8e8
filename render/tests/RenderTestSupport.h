#ifndef RENDER_TESTS_RENDERTESTSUPPORT_H
#define RENDER_TESTS_RENDERTESTSUPPORT_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "render/ZelWindow.h"
#include "tests/support/E2eSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <string>
#include <vector>

/* The program's private X server (2560×1024, two monitors' worth) with the user-interface modules
   started against it, and a connection of the tests' own for looking at and driving windows. */
Display* RenderTestDisplay();

/* The case `test` of this program again, once per environment setting ("NAME=value"), each in a process of
   its own, side by side on this program's X server: for what a process reads only once, such as a driver's
   version override. The exit statuses in the settings' order, and what each process printed. */
std::vector<int> RunCaseInChildren(const std::string& test, const std::vector<std::string>& settings,
                                   std::vector<std::string>* output);

/* Two 1280×1024 monitors side by side at x 0 and 1280, named after prefix ("<prefix>LEFT",
   "<prefix>RIGHT"), set on the server while this lives. The left one may take an output (then it also
   takes the place of the server's own monitor) and be the primary one. */
class TestMonitorPair
{
  public:
    TestMonitorPair(Display* x, const char* prefix, RROutput leftOutput = None, bool leftPrimary = false)
        : x_(x), root_(DefaultRootWindow(x))
    {
        left_ = XRRAllocateMonitor(x, leftOutput != None ? 1 : 0);
        right_ = XRRAllocateMonitor(x, 0);
        XRRMonitorInfo* both[2] = {left_, right_};
        for (int k = 0; k < 2; ++k)
        {
            both[k]->name =
                XInternAtom(x, (std::string(prefix) + (k == 0 ? "LEFT" : "RIGHT")).c_str(), False);
            both[k]->x = k * 1280;
            both[k]->y = 0;
            both[k]->width = 1280;
            both[k]->height = 1024;
            both[k]->mwidth = 339;
            both[k]->mheight = 271;
        }
        left_->primary = leftPrimary ? True : False;
        if (leftOutput != None)
            left_->outputs[0] = leftOutput;
        XRRSetMonitor(x, root_, left_);
        XRRSetMonitor(x, root_, right_);
        XSync(x, False);
    }
    ~TestMonitorPair()
    {
        XRRDeleteMonitor(x_, root_, left_->name);
        XRRDeleteMonitor(x_, root_, right_->name);
        XSync(x_, False);
        XRRFreeMonitors(left_);
        XRRFreeMonitors(right_);
    }
    TestMonitorPair(const TestMonitorPair&) = delete;
    TestMonitorPair& operator=(const TestMonitorPair&) = delete;

  private:
    Display* x_;
    Window root_;
    XRRMonitorInfo* left_;
    XRRMonitorInfo* right_;
};

/* Events of a window, copied on the message-loop thread. */
struct RecordedEvent
{
    uint32_t event;
    ZelWindowMouseEvent mouse;
    ZelWindowKeyEvent key;
    uint32_t charKey;
    std::string text;
    bool hasText;
};

class EventLog
{
  public:
    static void Callback(ZelWindow*, uint32_t event, void* payload, void* data);
    std::vector<RecordedEvent> Events();
    void Clear();
    /* Waits until an event of that number has come; false after the limit. */
    bool WaitFor(uint32_t event, size_t count = 1);

  private:
    std::mutex lock_;
    std::vector<RecordedEvent> events_;
};

/* A frame of the format whose picture is a smooth pattern, the same for every format. */
ZelVideoFrame MakePatternFrame(uint32_t format, uint32_t width, uint32_t height);

/* Reads a window's pixels as 0xRRGGBB. */
std::vector<uint32_t> ReadWindow(Window window, uint32_t width, uint32_t height);

#endif
