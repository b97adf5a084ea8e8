#ifndef TESTS_SERVICE_STOPSIGNALS_H
#define TESTS_SERVICE_STOPSIGNALS_H

/* For the test service's programs: they run until SIGINT, SIGTERM or SIGHUP. A handler writes the
   signal to a pipe rather than a mask blocking it, because the peers a program starts inherit the
   mask and must stay stoppable. A program that reports on demand takes SIGUSR1 and SIGUSR2 the same way. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>

namespace service
{

inline int* StopPipe_()
{
    static int ends[2] = {-1, -1};
    return ends;
}

/* False when the pipe cannot be made. SIGPIPE is ignored too; with `reports`, SIGUSR1 and SIGUSR2 are caught. */
inline bool CatchStopSignals(bool reports = false)
{
    if (pipe2(StopPipe_(), O_CLOEXEC) != 0)
        return false;
    struct sigaction stop = {};
    stop.sa_handler = [](int number) {
        const unsigned char byte = (unsigned char)number;
        (void)!write(StopPipe_()[1], &byte, 1);
    };
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &stop, nullptr);
    if (reports)
        for (int number : {SIGUSR1, SIGUSR2})
            sigaction(number, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

/* Blocks until one of the stop signals came; its number. Each SIGUSR1 meanwhile calls `report`, each
   SIGUSR2 `other`. */
inline int WaitForStopSignal(const std::function<void()>& report = {}, const std::function<void()>& other = {})
{
    for (;;)
    {
        unsigned char received = 0;
        if (read(StopPipe_()[0], &received, 1) != 1)
        {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (received != SIGUSR1 && received != SIGUSR2)
            return received;
        const std::function<void()>& call = received == SIGUSR1 ? report : other;
        if (call)
            call();
    }
}

} // namespace service

#endif
