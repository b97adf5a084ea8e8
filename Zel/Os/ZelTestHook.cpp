#include "Zel/Os/ZelTestHook.h"

#if ZEL_TEST_HOOKS

#include <atomic>
#include <thread>

static std::atomic<void*> gContext_{nullptr};
static std::atomic<ZelTestHookFunc> gFunc_{nullptr};
static std::atomic<int> gRunning_{0}; /* threads inside a point */

/* The threads that pass a point order nothing among themselves (no acquire between them), so that a
   point never hides a race from ThreadSanitizer; only the thread that removes the function waits for
   them. */
void ZelTestHookSet(ZelTestHookFunc func, void* context)
{
    gFunc_.store(nullptr);
    while (gRunning_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    gContext_.store(context, std::memory_order_relaxed);
    gFunc_.store(func, std::memory_order_release);
}

void ZelTestHookReach(const char* point)
{
    /* Most points are passed with no function set, some on hot paths. */
    if (gFunc_.load(std::memory_order_relaxed) == nullptr)
        return;
    gRunning_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ZelTestHookFunc func = gFunc_.load(std::memory_order_acquire))
        func(point, gContext_.load(std::memory_order_relaxed));
    gRunning_.fetch_sub(1, std::memory_order_release);
}

/* Set by the action on the thread at the point, read there once it returns. */
static thread_local bool tFail_;

bool ZelTestHookFails(const char* point)
{
    tFail_ = false;
    ZelTestHookReach(point);
    bool fails = tFail_;
    tFail_ = false;
    return fails;
}

void ZelTestHookFailHere(void)
{
    tFail_ = true;
}

/* Like the failure flag, seen only by the action run on the thread at the point. */
static thread_local void* tData_;

void ZelTestHookReachWith(const char* point, void* data)
{
    void* outer = tData_;
    tData_ = data;
    ZelTestHookReach(point);
    tData_ = outer;
}

void* ZelTestHookData(void)
{
    return tData_;
}

#endif
