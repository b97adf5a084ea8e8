#include "tests/support/OtherThreadCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace
{
namespace QUILO_UNITY_ID
{

/* A call that returns is seen to; one held by a lock the waiter keeps is not, and ends once the lock
   goes. */
TEST(OtherThreadCallTest, TellsWhetherTheCallReturnedWhileTheWaiterHeldItsLock)
{
    e2e::OtherThreadCall other;
    std::atomic<int> calls{0};
    EXPECT_TRUE(other.Run([&] { ++calls; }));
    EXPECT_EQ(calls.load(), 1);

    std::mutex held;
    {
        std::lock_guard<std::mutex> hold(held);
        EXPECT_FALSE(other.Run(
            [&]
            {
                std::lock_guard<std::mutex> wait(held);
                ++calls;
            },
            std::chrono::milliseconds(50)));
    }
    other.Join();
    EXPECT_EQ(calls.load(), 2);
}

} // namespace QUILO_UNITY_ID
} // namespace
