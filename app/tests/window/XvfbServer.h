#ifndef APP_TESTS_WINDOW_XVFBSERVER_H
#define APP_TESTS_WINDOW_XVFBSERVER_H

#include "tests/support/E2eSupport.h"

#include <poll.h>
#include <unistd.h>

#include <string>

/* An X server of the test's own on a display number it chooses itself. */
class XvfbServer
{
  public:
    bool Start(const std::string& dir)
    {
        if (!child_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                          "/dev/null", "", dir + "/xvfb.err"))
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
    const std::string& Display() const { return display_; }
    ~XvfbServer() { child_.Stop(); }

  private:
    e2e::Process child_;
    std::string display_;
};

#endif
