#ifndef CODECS_VP9_TESTS_ZELVP9KERNELTESTSUPPORT_H
#define CODECS_VP9_TESTS_ZELVP9KERNELTESTSUPPORT_H

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include <stddef.h>
#include <stdint.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_VP9_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_VP9_TEST_ASAN 1
#endif
#endif
#ifdef ZEL_VP9_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

/* The VP9 codec common module started for the life of a test, so that the processor's description
   and the table are there. */
struct ZelVp9KernelsStarted
{
    ZelBool ok = ZelVp9CodecCommonInitialize();
    ~ZelVp9KernelsStarted()
    {
        if (ok)
            ZelVp9CodecCommonUninitialize();
    }
};

/* Runs a check on a kernel's portable form and on its SIMD form when this processor has it. */
template <typename Kernel, typename Check>
void ZelVp9ForEachForm(const ZelVideoKernelForms<Kernel>& forms, Check check)
{
    check("C", forms.portable);
    const uint32_t features = ZelKernelMachineFeatures();
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            check(forms.variants[i].form, forms.variants[i].function);
}

/* Memory of which only the allowed ranges may be touched: in the AddressSanitizer build everything
   else is poisoned, so a read outside a kernel's footprint stops the test. Ranges should start on a
   multiple of 8 from Base(), the sanitizer's granule, so that the bytes before them stay poisoned. */
class ZelVp9Fenced
{
  public:
    explicit ZelVp9Fenced(size_t size) : bytes_(size + 128)
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(bytes_.data()) + 64;
        base_ = bytes_.data() + ((at + 7) & ~uintptr_t(7)) - reinterpret_cast<uintptr_t>(bytes_.data());
    }
    ZelVp9Fenced(const ZelVp9Fenced&) = delete;
    ZelVp9Fenced& operator=(const ZelVp9Fenced&) = delete;
    ~ZelVp9Fenced() { Open(); }
    uint8_t* Base() { return base_; }
    void Allow(ptrdiff_t offset, size_t count) { allowed_.emplace_back(offset, count); }
    void Close()
    {
#ifdef ZEL_VP9_TEST_ASAN
        __asan_poison_memory_region(bytes_.data(), bytes_.size());
        for (const auto& a : allowed_)
            __asan_unpoison_memory_region(base_ + a.first, a.second);
#endif
    }
    void Open()
    {
#ifdef ZEL_VP9_TEST_ASAN
        __asan_unpoison_memory_region(bytes_.data(), bytes_.size());
#endif
    }

  private:
    std::vector<uint8_t> bytes_;
    uint8_t* base_;
    std::vector<std::pair<ptrdiff_t, size_t>> allowed_;
};

#endif
