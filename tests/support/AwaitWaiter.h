#ifndef TESTS_SUPPORT_AWAITWAITER_H
#define TESTS_SUPPORT_AWAITWAITER_H

#include <chrono>
#include <thread>

/* For tests that prove a destroy or removal waits for a callback: the callback polls until a waiter
 * shows up (waiters() above zero), for at most ten seconds. True once one was seen. */
template <typename F>
inline bool AwaitWaiter(F waiters)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiters() == 0)
    {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#endif
