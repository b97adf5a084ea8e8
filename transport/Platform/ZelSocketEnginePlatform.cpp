/*
 * Waits for readiness on a set of descriptors with ppoll, working directly on the caller's
 * records, which share size and field offsets with pollfd. The interest bits are turned into the
 * system's values before the wait and rebuilt from them afterwards, so the caller finds its own
 * bits again whether the wait ends with ready entries, a timeout or an error.
 */
#include "transport/Platform/ZelSocketEnginePlatform.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <time.h>

static_assert(sizeof(ZelPollEntry) == sizeof(struct pollfd), "poll record layout");
static_assert(offsetof(ZelPollEntry, events) == offsetof(struct pollfd, events), "poll record layout");
static_assert(offsetof(ZelPollEntry, revents) == offsetof(struct pollfd, revents), "poll record layout");

int ZelSocketEnginePlatformPoll(ZelPollEntry* entries, uint32_t count, ZelTime timeout, int* error)
{
    /* The entries are the system's records: translate the interest in place and back. */
    struct pollfd* fds = reinterpret_cast<struct pollfd*>(entries);
    for (uint32_t i = 0; i < count; ++i)
    {
        short wanted = entries[i].events;
        fds[i].events = (short)(((wanted & ZEL_POLL_READ) ? POLLIN : 0) | ((wanted & ZEL_POLL_WRITE) ? POLLOUT : 0) |
                                ((wanted & ZEL_POLL_EXCEPT) ? POLLPRI : 0));
        fds[i].revents = 0;
    }
    struct timespec ts;
    struct timespec* tsp = NULL;
    if (timeout >= 0)
    {
        // Splits the nanoseconds: 1500000000 gives 1 second and 500000000 nanoseconds. Zero checks
        // once without waiting, and a negative value keeps tsp null, which ppoll takes as no
        // limit.
        ts.tv_sec = (time_t)(timeout / 1000000000);
        ts.tv_nsec = (long)(timeout % 1000000000);
        tsp = &ts;
    }
    int n = ppoll(fds, (nfds_t)count, tsp, NULL);
    int savedErrno = errno;
    for (uint32_t i = 0; i < count; ++i)
    {
        short sysWanted = fds[i].events;
        short wanted = (short)(((sysWanted & POLLIN) ? ZEL_POLL_READ : 0) | ((sysWanted & POLLOUT) ? ZEL_POLL_WRITE : 0) |
                               ((sysWanted & POLLPRI) ? ZEL_POLL_EXCEPT : 0));
        // After a timeout or a failure nothing is reported ready.
        short r = n > 0 ? fds[i].revents : 0;
        short got = (short)(((r & POLLIN) ? ZEL_POLL_READ : 0) | ((r & POLLOUT) ? ZEL_POLL_WRITE : 0) |
                            ((r & POLLPRI) ? ZEL_POLL_EXCEPT : 0));
        // The system reports these three even when nobody asked for them, so they are turned into
        // the watched directions: an entry watching only ZEL_POLL_READ that hangs up answers
        // ZEL_POLL_READ.
        if (r & (POLLERR | POLLHUP | POLLNVAL))
            got = wanted;
        entries[i].events = wanted;
        entries[i].revents = (short)(got & wanted);
    }
    if (n < 0)
    {
        *error = savedErrno;
        return -1;
    }
    return n;
}

ZelBool ZelSocketEnginePlatformIsInterrupt(int error)
{
    return error == EINTR ? ZEL_TRUE : ZEL_FALSE;
}
