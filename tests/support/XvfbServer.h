#ifndef TESTS_SUPPORT_XVFBSERVER_H
#define TESTS_SUPPORT_XVFBSERVER_H

#include "tests/support/E2eSupport.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

/* An X server of the test's own on a display number it chooses itself (Composite, MIT-SHM, XFIXES,
   RANDR and MIT-SCREEN-SAVER are built in). */
class XvfbServer
{
  public:
    /* `-noreset`: a server resets when its last client leaves and drops the connections that arrive
       meanwhile, so a program started just after a probe or a test's own connection closed could not
       open the display. A server that printed its number but does not answer is replaced; it is kept
       until the next has started, so that the next takes another number. */
    bool Start(const std::string& dir, const std::string& screen = "1920x1080x24")
    {
        std::vector<std::unique_ptr<e2e::Process>> silent;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (StartOnce_(dir, screen, attempt) &&
                e2e::PollUntil([&] { return e2e::RunCommand("xdpyinfo -display " + display_) == 0; }, 20))
                return true;
            silent.push_back(std::move(child_));
            child_ = std::make_unique<e2e::Process>();
            display_.clear();
        }
        return false;
    }
    /* Points this process's X clients at the server. */
    void Export() const { setenv("DISPLAY", display_.c_str(), 1); }
    const std::string& Display() const { return display_; }
    ~XvfbServer() { child_->Stop(); }

  private:
    bool StartOnce_(const std::string& dir, const std::string& screen, int attempt)
    {
        const std::string err = dir + (attempt == 0 ? "/xvfb.err" : "/xvfb." + std::to_string(attempt) + ".err");
        if (!child_->Start({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"}, "/dev/null", "",
                          err))
            return false;
        std::string number;
        bool ended = false;
        e2e::PollUntil(
            [&]
            {
                char c;
                pollfd p{child_->output, POLLIN, 0};
                while (!ended && poll(&p, 1, 0) == 1)
                {
                    if (read(child_->output, &c, 1) != 1 || c == '\n')
                        ended = true;
                    else
                        number.push_back(c);
                }
                return ended;
            },
            60);
        if (number.empty())
            return false;
        display_ = ":" + number;
        return true;
    }

    std::unique_ptr<e2e::Process> child_ = std::make_unique<e2e::Process>();
    std::string display_;
};

#endif
