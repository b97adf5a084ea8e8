#ifndef ZEL_OS_TESTS_ZELTESTHOOKSCOPE_H
#define ZEL_OS_TESTS_ZELTESTHOOKSCOPE_H

#include "Zel/Os/ZelTestHook.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#if ZEL_TEST_HOOKS
/* While it lives, the first thread to reach each named point runs that point's action there; later
   arrivals pass, unless the entry asks for every arrival (a window that must stay open on each pass
   of a loop). An action usually lets another thread run through the window its point opens. */
class ZelTestHookScope
{
public:
    struct Entry
    {
        const char* point;
        std::function<void()> action;
        bool everyArrival = false;
    };

    ZelTestHookScope(const char* point, std::function<void()> action) : ZelTestHookScope({{point, std::move(action)}}) {}
    ZelTestHookScope(std::initializer_list<Entry> entries)
    {
        for (const Entry& e : entries)
            points_.push_back(std::make_unique<Point_>(e.point, e.action, e.everyArrival));
        ZelTestHookSet(&Reach_, this);
    }
    ~ZelTestHookScope() { ZelTestHookSet(nullptr, nullptr); }
    ZelTestHookScope(const ZelTestHookScope&) = delete;
    ZelTestHookScope& operator=(const ZelTestHookScope&) = delete;

    /* Whether a thread reached the point, the first one when none is named. */
    bool Reached(const char* point = nullptr) const
    {
        for (const auto& p : points_)
            if (point == nullptr || std::strcmp(point, p->point) == 0)
                return p->reached.load();
        return false;
    }

private:
    struct Point_
    {
        Point_(const char* name, std::function<void()> run, bool every)
            : point(name), action(std::move(run)), everyArrival(every)
        {
        }
        const char* point;
        std::function<void()> action;
        bool everyArrival;
        std::atomic<bool> reached{false};
    };

    static void Reach_(const char* point, void* context)
    {
        for (const auto& p : static_cast<ZelTestHookScope*>(context)->points_)
            if (std::strcmp(point, p->point) == 0 && (!p->reached.exchange(true) || p->everyArrival))
                p->action();
    }

    std::vector<std::unique_ptr<Point_>> points_;
};
#define ZEL_TEST_NEEDS_HOOKS() ((void)0)
#else
/* Without hooks no point is ever reached; a test that needs them skips before it relies on one. */
class ZelTestHookScope
{
public:
    struct Entry
    {
        const char* point;
        std::function<void()> action;
        bool everyArrival = false;
    };

    ZelTestHookScope(const char*, std::function<void()>) {}
    ZelTestHookScope(std::initializer_list<Entry>) {}
    ZelTestHookScope(const ZelTestHookScope&) = delete;
    ZelTestHookScope& operator=(const ZelTestHookScope&) = delete;

    bool Reached(const char* = nullptr) const { return false; }
};
#define ZEL_TEST_NEEDS_HOOKS() GTEST_SKIP() << "needs a build with test hooks (ZEL_TEST_HOOKS)"
#endif

#endif
