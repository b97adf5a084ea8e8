/* Ports for peers that bind later: below the kernel's own range, free, and never the same in two
   test processes that draw at once. */
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
namespace QUILO_UNITY_ID
{

bool Bindable_(uint16_t port, int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    const bool bound = bind(fd, (sockaddr*)&sa, sizeof sa) == 0;
    close(fd);
    return bound;
}

TEST(FreePort, GivesDistinctFreePortsThatNoBindToPortZeroGets)
{
    const uint16_t end = e2e::EphemeralPortsStart();
    std::set<uint16_t> ports;
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
        for (int i = 0; i < 50; ++i)
        {
            const uint16_t port = e2e::FreePort(type);
            ASSERT_NE(0, port);
            EXPECT_TRUE(ports.insert(port).second) << port;
            if (end > 21000)
                EXPECT_LT(port, end);
            EXPECT_TRUE(Bindable_(port, type)) << port;
        }
}

/* A forked child draws from the same generator state as its parent, so without the claims the two
   would be handed the same ports in the same order. */
TEST(FreePort, TwoProcessesDrawingAtOnceGetNoPortInCommon)
{
    ASSERT_NE(0, e2e::FreePort());
    int ports[2], done[2];
    ASSERT_EQ(0, pipe(ports));
    ASSERT_EQ(0, pipe(done));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    constexpr int kCount = 200;
    if (child == 0)
    {
        close(ports[0]);
        close(done[1]);
        for (int i = 0; i < kCount; ++i)
        {
            const uint16_t port = e2e::FreePort();
            if (write(ports[1], &port, sizeof port) != sizeof port)
                _exit(2);
        }
        close(ports[1]);
        char byte;
        (void)!read(done[0], &byte, 1); /* holds its claims until the parent has drawn */
        _exit(0);
    }
    close(ports[1]);
    close(done[0]);
    std::set<uint16_t> mine;
    for (int i = 0; i < kCount; ++i)
        mine.insert(e2e::FreePort());
    std::set<uint16_t> theirs;
    uint16_t port;
    while (read(ports[0], &port, sizeof port) == sizeof port)
        theirs.insert(port);
    close(ports[0]);
    close(done[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_EQ((size_t)kCount, theirs.size());
    mine.erase(0);
    EXPECT_EQ((size_t)kCount, mine.size());
    for (uint16_t p : theirs)
        EXPECT_EQ(0u, mine.count(p)) << p;
}

} // namespace QUILO_UNITY_ID
} // namespace
