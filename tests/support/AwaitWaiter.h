#ifndef TESTS_SUPPORT_AWAITWAITER_H
#define TESTS_SUPPORT_AWAITWAITER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

/* A destroy on the test's thread meeting a callback of the same object on another thread: the
 * callback calls Inside, the test waits in AwaitEntered, then destroys; Returned tells whether the
 * call was over before the destroy came back. */
class CallbackRendezvous
{
  public:
    /* Only the first call stays, until a waiter shows up; false for the others. */
    template <typename F>
    bool Inside(F waiters)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (entered_)
                return false;
            entered_ = true;
        }
        changed_.notify_all();
        sawWaiter_ = AwaitWaiter(waiters);
        returned_ = true;
        return true;
    }
    bool AwaitEntered(int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return entered_; });
    }
    bool Returned() const { return returned_.load(); }
    bool SawWaiter() const { return sawWaiter_.load(); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    std::atomic<bool> sawWaiter_{false}, returned_{false};
};

#endif
