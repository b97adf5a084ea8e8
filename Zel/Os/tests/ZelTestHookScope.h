#ifndef ZEL_OS_TESTS_ZELTESTHOOKSCOPE_H
#define ZEL_OS_TESTS_ZELTESTHOOKSCOPE_H

#include "Zel/Os/ZelTestHook.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#if ZEL_TEST_HOOKS
/* While it lives, the first thread to reach the named point runs the action there; later arrivals
   pass. The action usually lets another thread run through the window the point opens. */
class ZelTestHookScope
{
  public:
    ZelTestHookScope(const char* point, std::function<void()> action)
        : point_(point), action_(std::move(action))
    {
        ZelTestHookSet(&Reach_, this);
    }
    ~ZelTestHookScope() { ZelTestHookSet(nullptr, nullptr); }
    ZelTestHookScope(const ZelTestHookScope&) = delete;
    ZelTestHookScope& operator=(const ZelTestHookScope&) = delete;

    bool Reached() const { return reached_.load(); }

  private:
    static void Reach_(const char* point, void* context)
    {
        ZelTestHookScope* self = static_cast<ZelTestHookScope*>(context);
        if (std::strcmp(point, self->point_) == 0 && !self->reached_.exchange(true))
            self->action_();
    }

    const char* point_;
    std::function<void()> action_;
    std::atomic<bool> reached_{false};
};
#define ZEL_TEST_NEEDS_HOOKS() ((void)0)
#else
#define ZEL_TEST_NEEDS_HOOKS() GTEST_SKIP() << "needs a build with test hooks (ZEL_TEST_HOOKS)"
#endif

#endif
