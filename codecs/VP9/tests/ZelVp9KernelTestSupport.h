#ifndef CODECS_VP9_TESTS_ZELVP9KERNELTESTSUPPORT_H
#define CODECS_VP9_TESTS_ZELVP9KERNELTESTSUPPORT_H

#include "Zel/Os/ZelProcessor.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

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
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            check(forms.variants[i].form, forms.variants[i].function);
}

#endif
