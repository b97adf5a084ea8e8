#include "audio/Platform/ZelAudioPlatformClock.h"

#include "Zel/Os/ZelTime.h"

#include <atomic>

static std::atomic<ZelAudioPlatformClockFunction> gClock_{nullptr};

ZelTime ZelAudioPlatformGetPerformanceCounter(void)
{
    ZelAudioPlatformClockFunction clock = gClock_.load(std::memory_order_acquire);
    if (clock != nullptr)
        return clock();
    return ZelTimeGetCurrentMonotonicTime();
}

void ZelAudioPlatformSetClock(ZelAudioPlatformClockFunction clock)
{
    gClock_.store(clock, std::memory_order_release);
}
