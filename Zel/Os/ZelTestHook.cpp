#include "Zel/Os/ZelTestHook.h"

#if ZEL_TEST_HOOKS

#include <atomic>

static std::atomic<void*> gContext_{nullptr};
static std::atomic<ZelTestHookFunc> gFunc_{nullptr};

void ZelTestHookSet(ZelTestHookFunc func, void* context)
{
    gContext_.store(context, std::memory_order_relaxed);
    gFunc_.store(func, std::memory_order_release);
}

void ZelTestHookReach(const char* point)
{
    ZelTestHookFunc func = gFunc_.load(std::memory_order_acquire);
    if (func != nullptr)
        func(point, gContext_.load(std::memory_order_relaxed));
}

#endif
