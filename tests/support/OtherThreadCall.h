#ifndef TESTS_SUPPORT_OTHERTHREADCALL_H
#define TESTS_SUPPORT_OTHERTHREADCALL_H

/* What a listener does when it hands work to a thread of its own and waits for it: the call runs on
   another thread, and the listener waits for it within a limit. A call held by a lock the listener's
   caller keeps ends only once the listener has returned; the thread is joined then, at the latest when
   this goes. */

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace e2e
{

class OtherThreadCall
{
  public:
    OtherThreadCall() = default;
    OtherThreadCall(const OtherThreadCall&) = delete;
    OtherThreadCall& operator=(const OtherThreadCall&) = delete;
    ~OtherThreadCall() { Join(); }

    /* True when the call returned within the limit. */
    bool Run(std::function<void()> call, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        Join();
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        thread_ = std::thread(
            [call = std::move(call), d = std::move(done)]() mutable
            {
                call();
                d.set_value();
            });
        return finished.wait_for(limit) == std::future_status::ready;
    }

    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::thread thread_;
};

} // namespace e2e

#endif
