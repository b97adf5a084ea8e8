#ifndef ZEL_VIDEO_COMMON_TESTS_ZELREZEFIXTURE_H
#define ZEL_VIDEO_COMMON_TESTS_ZELREZEFIXTURE_H

#include "Zel/Video/Common/ZelReze.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

/* One kbps per thousand pixels per frame and second, at least 1 for a visible picture: enough to
   tell the points apart. */
inline uint32_t ZelRezeTestEstimate(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t)
{
    uint64_t kbps = (uint64_t)width * height * frameRate / 30000;
    return width != 0 && height != 0 && kbps == 0 ? 1 : (uint32_t)kbps;
}

inline const ZelTime kRezeSecond = 1000000000;

/* A REZE object on a clock that only moves when the test moves it, starting at 1000 s. */
struct ZelRezeFixture
{
    std::unique_ptr<ZelReze> owner{new ZelReze};
    ZelReze* pace = owner.get();
    std::atomic<int64_t> now{1000 * kRezeSecond};

    explicit ZelRezeFixture(ZelRezeEstimateBitrateFn estimate = ZelRezeTestEstimate)
    {
        ZelLogInitialize(); /* the category is registered with a running log */
        EXPECT_NE(nullptr, ZelRezeConstruct(pace, estimate, NULL, NULL, ZelAllocatorGetDefault()));
        ZelRezeSetClock(pace, Clock, this);
    }
    ~ZelRezeFixture()
    {
        ZelRezeDestruct(pace);
        ZelLogUninitialize();
    }
    static ZelTime Clock(void* context) { return static_cast<ZelRezeFixture*>(context)->now.load(); }
    void Advance(ZelTime by) { now += by; }
    ZelRezeOperatingPoint& Op(uint32_t i) { return pace->operatingPoints[i]; }
    /* One operating point of one frame-rate point, its thresholds computed at level 1. */
    void SinglePoint(uint32_t width, uint32_t height, uint32_t frameRate)
    {
        ZelRezeSetMaxNumberOfOperatingPoints(pace, 1);
        ZelRezeSetMaxNumberOfFrameRatePoints(pace, 1);
        Op(0).width = width;
        Op(0).height = height;
        Op(0).frameRate[0] = frameRate;
        ZelMutexHold locked(&pace->lock);
        ZelRezeConfigureOperatingPoints_(pace, &Op(0));
        ZelRezeResetThresholdStates(pace);
    }
};

#endif
