#include <gtest/gtest.h>

#include <netdb.h>
#include <string.h>

/* The test programs answer only local names: a lookup of an outside name must never reach a DNS
   server from a test. */
TEST(ZelLocalNamesOnlyTest, OutsideNamesAreUnknownAndLocalOnesResolve)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    EXPECT_EQ(getaddrinfo("www.example.com", "80", &hints, &list), EAI_NONAME);
    for (const char* local : {"localhost", "127.0.0.1", "::1"})
    {
        ASSERT_EQ(getaddrinfo(local, "80", &hints, &list), 0) << local;
        freeaddrinfo(list);
    }
}
