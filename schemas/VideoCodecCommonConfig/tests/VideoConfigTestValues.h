/*
 * Builds sample configuration values from the bottom up. A builder empties its output handle,
 * fills temporaries in a VideoTestTemps, passes them to a constructor through one short-circuiting
 * chain and ends in VideoTestDone. The dependency layer builder calls the quality and temporal
 * layer builders, and the temporal one calls VideoTestMeConfig. Tests compare written text and
 * getter results with the numbers given here, so a changed number also changes those expectations.
 */
#ifndef SCHEMAS_VIDEOCODECCOMMONCONFIG_TESTS_VIDEOCONFIGTESTVALUES_H
#define SCHEMAS_VIDEOCODECCOMMONCONFIG_TESTS_VIDEOCONFIGTESTVALUES_H

#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"
#include "tests/support/SchemaTestSupport.h"

#include <initializer_list>
#include <string>

/* Fully populated values of the common codec configuration types, built through the value
   constructors and setters, shared by the tests of the vocabularies that import it. Every builder
   answers false, leaving nothing allocated, when an allocation fails. */

/* A kept wildcard child: any namespace is allowed, so validation skips it. */
#define VIDEO_TEST_ANY "<x:note xmlns:x=\"urn:x\">kept &amp; raw</x:note>"

/* Releases the temporaries of one builder. */
struct VideoTestTemps
{
    /* Starts out empty so that the destructor can tell the handles a builder filled from those it
       never reached. */
    ZelSharedPtr handles[8] = {};
    ZelVector<ZelSharedPtr> vectors[2];
    ZelVector<uint32_t> numbers[3];
    ZelVector<ZelString> any;
    explicit VideoTestTemps(ZelAllocator* a)
    {
        for (auto& v : vectors)
            ZelVectorConstructDefault(&v, a);
        for (auto& v : numbers)
            ZelVectorConstructDefault(&v, a);
        ZelVectorConstructDefault(&any, a);
    }
    ~VideoTestTemps()
    {
        /* Runs when the builder returns, on success too, so a finished value has to hold its own
           uses of the nested handles passed to it. */
        for (auto& h : handles)
            if (h.object != NULL)
                ZelSharedPtrDestruct(&h);
        for (auto& v : vectors)
            ZelVectorDestruct(&v);
        for (auto& v : numbers)
            ZelVectorDestruct(&v);
        ZelVectorDestruct(&any);
    }
    /* Appends to numbers[i], where i runs from 0 to 2. Items pushed before a failure stay in the
       vector until the destructor releases them. */
    bool Numbers(int i, std::initializer_list<uint32_t> values)
    {
        for (uint32_t x : values)
            if (!ZelVectorPushBack(&numbers[i], &x))
                return false;
        return true;
    }
    /* Appends the text only while the vector is empty, so a repeated call still leaves one item. */
    bool Any() { return ZelVectorSize(&any) != 0 || ZelVectorAppendCStr(&any, VIDEO_TEST_ANY, ZEL_FALSE); }
};

/* Drops a half-built handle so a failed builder leaves nothing behind. */
inline bool VideoTestDone(bool ok, ZelSharedPtr* handle)
{
    /* A constructor that failed leaves no object to release, while a failed later step such as
       setting the wildcard leaves a built one. Both end as an empty handle. */
    if (!ok && handle->object != NULL)
        ZelSharedPtrDestruct(handle);
    if (!ok)
        *handle = ZelSharedPtr{};
    return ok;
}

inline bool VideoTestOperatingMode(ZelSharedPtr* h, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    /* The codes 0, 1, 2, 1 are written as Low, Med, High, Med, which the writer tests spell out. */
    bool ok = ZelSharedPtr_ZelVideoOperatingModeConstruct(h, 0, 1, 2, 1, a) != NULL && t.Any() &&
              ZelVideoOperatingModeSetAny(h, &t.any) != NULL;
    return VideoTestDone(ok, h);
}

inline bool VideoTestGracefulDegradation(ZelSharedPtr* h, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    /* The repeated 37, 44 and 30 show that equal items are written one by one and not merged. */
    bool ok = t.Numbers(0, {37, 37, 39, 40}) && t.Numbers(1, {44, 44, 46, 48}) && t.Numbers(2, {30, 30, 30, 30}) &&
              ZelSharedPtr_ZelVideoGracefulDegradationConfigConstruct(h, 1, 1, 3, &t.numbers[0], &t.numbers[1],
                                                                      &t.numbers[2], 1, a) != NULL;
    return VideoTestDone(ok, h);
}

inline bool VideoTestBackgroundRefresh(ZelSharedPtr* h, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    bool ok = ZelSharedPtr_ZelVideoBackgroundRefreshConstruct(h, -1, 25, 1, a) != NULL && t.Any() &&
              ZelVideoBackgroundRefreshSetAny(h, &t.any) != NULL;
    return VideoTestDone(ok, h);
}

inline bool VideoTestAdaptiveFrameRate(ZelSharedPtr* h, ZelAllocator* a)
{
    *h = ZelSharedPtr{};
    return VideoTestDone(ZelSharedPtr_ZelVideoAdaptiveFrameRateConfigConstruct(h, 1, 30, a) != NULL, h);
}

inline bool VideoTestMeConfig(ZelSharedPtr* h, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    /* The seventeen numbers follow the order of the written children, from method (2,
       Hierarchical) to singleSubpelSearch (the last 1). */
    bool ok = ZelSharedPtr_ZelVideoMeConfigConstruct(h, 2, 2, 16, 8, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 3, 1, a) != NULL &&
              t.Any() && ZelVideoMeConfigSetAny(h, &t.any) != NULL;
    return VideoTestDone(ok, h);
}

inline bool VideoTestTemporalLayer(ZelSharedPtr* h, int32_t qpDelta, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    /* The nested values must exist before the layer's constructor takes them. If any step fails,
       the chain stops and the temporaries are released on return. */
    bool ok = VideoTestMeConfig(&t.handles[0], a) &&
              ZelSharedPtr_ZelVideoHierarchicalMeConfigConstruct(&t.handles[1], 2, 2, 32, 16, 8, a) != NULL &&
              ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigConstruct(h, qpDelta, 4, 2, 1, &t.handles[0],
                                                                       &t.handles[1], a) != NULL &&
              t.Any() && ZelVideoEncoderTemporalLayerConfigSetAny(h, &t.any) != NULL;
    return VideoTestDone(ok, h);
}

inline bool VideoTestQualityLayer(ZelSharedPtr* h, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    /* The wildcard text goes to the rate controller here, not to the quality layer itself. */
    bool ok = t.Numbers(0, {40, 20, 20, 20}) && t.Any() &&
              ZelSharedPtr_ZelVideoRateControllerConstruct(&t.handles[0], 2, 30, 10, 51, 1, 0, &t.numbers[0], 40, 100,
                                                           51, 3000, a) != NULL &&
              ZelVideoRateControllerSetAny(&t.handles[0], &t.any) != NULL &&
              ZelSharedPtr_ZelVideoNewBlockQualityEnhancerConstruct(&t.handles[1], -2, 7, 1, 0, a) != NULL &&
              ZelSharedPtr_ZelVideoUncoveredRegionHandlerConstruct(&t.handles[2], -1, 2, 1, 1, a) != NULL &&
              ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstruct(h, 1, 3, &t.handles[0], &t.handles[1],
                                                                      &t.handles[2], 1, 100, 0, a) != NULL;
    return VideoTestDone(ok, h);
}

/* One quality layer and two temporal layers, as a spatial layer of 1280x720. */
inline bool VideoTestDependencyLayer(ZelSharedPtr* h, ZelAllocator* a)
{
    VideoTestTemps t(a);
    *h = ZelSharedPtr{};
    /* The temporal layers are told apart by their first number, 0 and then -3, and their push
       order decides which one a test finds at begin[1]. */
    bool ok = VideoTestQualityLayer(&t.handles[0], a) && VideoTestTemporalLayer(&t.handles[1], 0, a) &&
              VideoTestTemporalLayer(&t.handles[2], -3, a) && ZelVectorPushBack(&t.vectors[0], &t.handles[0]) &&
              ZelVectorPushBack(&t.vectors[1], &t.handles[1]) && ZelVectorPushBack(&t.vectors[1], &t.handles[2]) &&
              ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigConstruct(h, 3, 1, &t.vectors[0], &t.vectors[1], 1280,
                                                                         720, 250, 1, 1, 0, a) != NULL &&
              t.Any() && ZelVideoEncoderDependencyLayerConfigSetAny(h, &t.any) != NULL;
    return VideoTestDone(ok, h);
}

#endif
