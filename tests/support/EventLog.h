#ifndef TESTS_SUPPORT_EVENTLOG_H
#define TESTS_SUPPORT_EVENTLOG_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace e2e
{

/* What an application's callbacks heard, in order, waited for from the test's thread; a loaded
   machine may take long to sign in and answer. A test that adds state of its own derives from it and
   guards that state with m. */
struct EventLog
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::chrono::seconds limit{120};
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> hold(m);
        events.push_back(e);
        cv.notify_all();
    }
    template <typename F>
    bool Until(F condition)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, condition);
    }
    bool WaitFor(const std::string& e)
    {
        return Until([&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    /* For callbacks whose order is the check: n events, whatever they are. */
    bool WaitForCount(size_t n)
    {
        return Until([&] { return events.size() >= n; });
    }
    bool Has(const std::string& e)
    {
        std::lock_guard<std::mutex> hold(m);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m);
        return events;
    }
};

} // namespace e2e

#endif
