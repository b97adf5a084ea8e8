#ifndef RENDER_TESTS_RENDERTESTSUPPORT_H
#define RENDER_TESTS_RENDERTESTSUPPORT_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "render/ZelWindow.h"
#include "tests/support/E2eSupport.h"

#include <X11/Xlib.h>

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
