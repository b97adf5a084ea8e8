#ifndef TESTS_SERVICE_STOPSIGNALS_H
#define TESTS_SERVICE_STOPSIGNALS_H

/* For the test service's programs: they run until SIGINT, SIGTERM or SIGHUP. A handler writes the
   signal to a pipe rather than a mask blocking it, because the peers a program starts inherit the
   mask and must stay stoppable. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace service
{

inline int* StopPipe_()
{
    static int ends[2] = {-1, -1};
    return ends;
}

/* False when the pipe cannot be made. SIGPIPE is ignored too. */
inline bool CatchStopSignals()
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
    signal(SIGPIPE, SIG_IGN);
    return true;
}

/* Blocks until one of the signals came; its number. */
inline int WaitForStopSignal()
{
    unsigned char received = 0;
    while (read(StopPipe_()[0], &received, 1) != 1 && errno == EINTR)
        ;
    return received;
}

} // namespace service

#endif
