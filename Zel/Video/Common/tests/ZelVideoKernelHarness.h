#ifndef ZEL_VIDEO_COMMON_TESTS_ZELVIDEOKERNELHARNESS_H
#define ZEL_VIDEO_COMMON_TESTS_ZELVIDEOKERNELHARNESS_H

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

/* Calls every SIMD form of a kernel and its portable form on the same random inputs and compares
   every byte they may touch, guard bytes included. A kernel family adds one ZelKernelTrial overload
   per new signature: it draws arguments within the kernel's domain, builds the areas, and calls the
   form through Call. Set QUILO_KERNEL_SEED to replay a run. */

class ZelKernelRandom
{
public:
    ZelKernelRandom()
    {
        const char* fixed = getenv("QUILO_KERNEL_SEED");
        seed_ = fixed != NULL ? static_cast<uint32_t>(strtoul(fixed, NULL, 0)) : std::random_device{}();
        engine_.seed(seed_);
    }
    uint32_t Seed() const { return seed_; }
    uint32_t Next() { return static_cast<uint32_t>(engine_()); }
    /* Uniform in [low, high]. */
    uint32_t Range(uint32_t low, uint32_t high) { return low + Next() % (high - low + 1); }
    bool Coin() { return (Next() & 1) != 0; }

private:
    uint32_t seed_;
    std::mt19937 engine_;
};

/* A block of rows inside random bytes with guard bytes around it, shifted off alignment; with a
   negative pitch the origin is the last row in memory, so that the rows walk upwards. */
struct ZelKernelArea
{
    std::vector<uint8_t> bytes;
    size_t origin = 0;

    ZelKernelArea(ZelKernelRandom& rng, uint32_t rows, int64_t pitchBytes, uint64_t rowBytes, uint32_t elementSize)
    {
        const uint64_t stride = static_cast<uint64_t>(pitchBytes < 0 ? -pitchBytes : pitchBytes);
        const size_t guard = 64;
        const size_t shift = rng.Range(0, 15) & ~static_cast<uint32_t>(elementSize - 1);
        const uint64_t span = rows == 0 ? rowBytes : (rows - 1) * stride + rowBytes;
        bytes.resize(2 * guard + shift + span + 1);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng.Next());
        origin = guard + shift + (pitchBytes < 0 && rows != 0 ? (rows - 1) * stride : 0);
    }
    uint8_t* Origin() { return bytes.data() + origin; }
    template <typename T>
    T* As()
    {
        return reinterpret_cast<T*>(Origin());
    }
};

/* This machine's kernel features, identified here: the process-wide description stays empty until
   a module starts, and a test that relied on it would compare nothing. */
inline uint32_t ZelKernelMachineFeatures()
{
    static const uint32_t features = []
    {
        ZelProcessor processor;
        if (ZelProcessorConstruct(&processor, ZelAllocatorGetDefault()) == NULL)
            return 0u;
        const uint32_t found = ZelVideoKernelGetFeatures(&processor);
        ZelProcessorDestruct(&processor);
        return found;
    }();
    return features;
}

/* Runs one trial on a copy of the areas for each form and compares the results. */
template <typename Kernel, typename Run>
void ZelKernelCompare(const char* name, const char* form, const std::vector<ZelKernelArea>& areas, Kernel* portable,
                      Kernel* variant, const std::string& arguments, Run run)
{
    std::vector<ZelKernelArea> expected = areas;
    std::vector<ZelKernelArea> actual = areas;
    run(portable, expected);
    run(variant, actual);
    for (size_t i = 0; i < areas.size(); ++i)
        ASSERT_EQ(0, memcmp(expected[i].bytes.data(), actual[i].bytes.data(), expected[i].bytes.size()))
            << name << " " << form << " differs from the portable form in area " << i << " with " << arguments;
}

inline int32_t ZelKernelPitch_(ZelKernelRandom& rng, uint32_t least, uint32_t most)
{
    const int32_t pitch = static_cast<int32_t>(rng.Range(least, most));
    return rng.Coin() ? -pitch : pitch;
}

inline std::string ZelKernelArguments_(std::initializer_list<int64_t> values)
{
    std::string text;
    for (int64_t v : values)
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "(" + text + ")";
}

/* Fixed-size blocks are at most 64 x 64 samples; a pitch of at least 64 samples holds every size. */
inline void ZelKernelTrial(const char* name, const char* form, ZelCopyBlockKernel* c, ZelCopyBlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 64, 97), dp = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, sp, 64, 1), ZelKernelArea(rng, 64, dp, 64, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp, dp}),
                     [&](ZelCopyBlockKernel* k, std::vector<ZelKernelArea>& a) {
                         k(a[0].Origin(), sp, a[1].Origin(), dp);
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelCopyBlockInt16Kernel* c, ZelCopyBlockInt16Kernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 64, 97), dp = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, 2 * sp, 128, 2), ZelKernelArea(rng, 64, 2 * dp, 128, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp, dp}),
                     [&](ZelCopyBlockInt16Kernel* k, std::vector<ZelKernelArea>& a) {
                         k(a[0].As<int16_t>(), sp, a[1].As<int16_t>(), dp);
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelMemSetBlockKernel* c, ZelMemSetBlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t p = ZelKernelPitch_(rng, 64, 97);
    const int32_t value = static_cast<int32_t>(rng.Next());
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, p, 64, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({p, value}),
                     [&](ZelMemSetBlockKernel* k, std::vector<ZelKernelArea>& a) { k(a[0].Origin(), p, value); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelMemSetBlockInt16Kernel* c,
                           ZelMemSetBlockInt16Kernel* v, ZelKernelRandom& rng)
{
    const int32_t p = ZelKernelPitch_(rng, 64, 97);
    const int32_t value = static_cast<int32_t>(rng.Next());
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, 2 * p, 128, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({p, value}),
                     [&](ZelMemSetBlockInt16Kernel* k, std::vector<ZelKernelArea>& a) {
                         k(a[0].As<int16_t>(), p, value);
                     });
}

/* Shapes of the general fills: odd sizes, empty ones and the squares some forms treat alone. */
inline void ZelKernelShape_(ZelKernelRandom& rng, uint32_t* width, uint32_t* height)
{
    static const uint32_t kSquares[] = {0, 1, 2, 8, 16};
    if (rng.Range(0, 3) == 0)
        *width = *height = kSquares[rng.Range(0, 4)];
    else
    {
        *width = rng.Range(0, 70);
        *height = rng.Range(0, 40);
    }
}

inline void ZelKernelTrial(const char* name, const char* form, ZelMemSetWxHKernel* c, ZelMemSetWxHKernel* v,
                           ZelKernelRandom& rng)
{
    uint32_t w, h;
    ZelKernelShape_(rng, &w, &h);
    const int32_t p = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 33);
    const int32_t value = static_cast<int32_t>(rng.Next());
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, h, p, w, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({p, w, h, value}),
                     [&](ZelMemSetWxHKernel* k, std::vector<ZelKernelArea>& a) { k(a[0].Origin(), p, w, h, value); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelMemZeroBlockKernel* c, ZelMemZeroBlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t p = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, p, 64, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({p}),
                     [&](ZelMemZeroBlockKernel* k, std::vector<ZelKernelArea>& a) { k(a[0].Origin(), p); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelMemZeroBlockInt16Kernel* c,
                           ZelMemZeroBlockInt16Kernel* v, ZelKernelRandom& rng)
{
    const int32_t p = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, 2 * p, 128, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({p}),
                     [&](ZelMemZeroBlockInt16Kernel* k, std::vector<ZelKernelArea>& a) { k(a[0].As<int16_t>(), p); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelMemZeroKernel* c, ZelMemZeroKernel* v,
                           ZelKernelRandom& rng)
{
    const uint32_t size = rng.Coin() ? rng.Range(0, 33) : rng.Range(0, 300);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, size, size, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({size}),
                     [&](ZelMemZeroKernel* k, std::vector<ZelKernelArea>& a) { k(a[0].Origin(), size); });
}

/* The two pad kernels share a signature: (a, b, pitch, n, rows) reads rows of a (or its first n
   bytes) and writes n bytes into each of the rows of b; separate areas hold both readings. */
inline void ZelKernelTrial(const char* name, const char* form, ZelImagePadLeftOrRightKernel* c,
                           ZelImagePadLeftOrRightKernel* v, ZelKernelRandom& rng)
{
    const uint32_t n = rng.Coin() ? rng.Range(0, 40) : rng.Range(100, 400);
    const uint32_t rows = rng.Range(0, 8);
    const int32_t p = ZelKernelPitch_(rng, n > 0 ? n : 1, n + 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, rows > 0 ? rows : 1, p, n > 0 ? n : 1, 1),
                                        ZelKernelArea(rng, rows, p, n, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({p, n, rows}),
                     [&](ZelImagePadLeftOrRightKernel* k, std::vector<ZelKernelArea>& a) {
                         k(a[0].Origin(), a[1].Origin(), p, n, rows);
                     });
}

/* A signature without a trial of its own: only its portable form exists so far, and a variant added
   without a trial fails here instead of passing untested. */
template <typename Kernel>
void ZelKernelTrial(const char* name, const char* form, Kernel*, Kernel*, ZelKernelRandom&)
{
    ADD_FAILURE() << name << " " << form << " has no trial for its signature";
}

/* Every variant of one kernel, except those whose features this processor lacks (they are named). */
template <typename Kernel>
void ZelKernelCheckForms(const ZelVideoKernelForms<Kernel>& forms, ZelKernelRandom& rng, uint32_t features,
                         std::vector<std::string>* skipped, int trials = 24)
{
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& variant = forms.variants[i];
        if ((variant.features & features) != variant.features)
        {
            skipped->push_back(std::string(forms.name) + " " + variant.form);
            continue;
        }
        for (int t = 0; t < trials; ++t)
        {
            ZelKernelTrial(forms.name, variant.form, forms.portable, variant.function, rng);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

#endif
