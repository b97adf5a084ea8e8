#include "transport/Platform/ZelSocketEnginePlatform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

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
        short r = n > 0 ? fds[i].revents : 0;
        short got = (short)(((r & POLLIN) ? ZEL_POLL_READ : 0) | ((r & POLLOUT) ? ZEL_POLL_WRITE : 0) |
                            ((r & POLLPRI) ? ZEL_POLL_EXCEPT : 0));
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

ZelBool ZelSocketEnginePlatformCreatePair(int* first, int* second)
{
    *first = -1;
    *second = -1;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listener < 0)
        return ZEL_FALSE;
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int client = -1;
    int server = -1;
    if (bind(listener, (struct sockaddr*)&address, sizeof(address)) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, (struct sockaddr*)&address, &length) == 0)
    {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (client >= 0 && connect(client, (struct sockaddr*)&address, sizeof(address)) == 0)
            server = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    }
    close(listener);
    if (server < 0)
    {
        if (client >= 0)
            close(client);
        return ZEL_FALSE;
    }
    /* Single wake bytes must not wait for coalescing. */
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    *first = client;
    *second = server;
    return ZEL_TRUE;
}

long ZelSocketEnginePlatformSendByte(int fd, char c, int* error)
{
    ssize_t n;
    do
        n = send(fd, &c, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        *error = errno;
    return (long)n;
}

long ZelSocketEnginePlatformReceiveByte(int fd, char* c, int* error)
{
    ssize_t n;
    do
        n = recv(fd, c, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        *error = errno;
    return (long)n;
}

void ZelSocketEnginePlatformClose(int fd)
{
    if (fd >= 0)
        close(fd);
}
