#ifndef TESTS_SUPPORT_XVFBSERVER_H
#define TESTS_SUPPORT_XVFBSERVER_H

#include "tests/support/E2eSupport.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

/* An X server of the test's own on a display number it chooses itself (Composite, MIT-SHM, XFIXES,
   RANDR and MIT-SCREEN-SAVER are built in). */
class XvfbServer
{
  public:
    bool Start(const std::string& dir, const std::string& screen = "1920x1080x24")
    {
        if (!child_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, "/dev/null", "",
                          dir + "/xvfb.err"))
            return false;
        std::string number;
        bool ended = false;
        e2e::PollUntil(
            [&]
            {
                char c;
                pollfd p{child_.output, POLLIN, 0};
                while (!ended && poll(&p, 1, 0) == 1)
                {
                    if (read(child_.output, &c, 1) != 1 || c == '\n')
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
    /* Points this process's X clients at the server. */
    void Export() const { setenv("DISPLAY", display_.c_str(), 1); }
    const std::string& Display() const { return display_; }
    ~XvfbServer() { child_.Stop(); }

  private:
    e2e::Process child_;
    std::string display_;
};

#endif
