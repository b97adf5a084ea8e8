/*
 * Reads the processor's x86 flags into a bit mask, points the slotted kernels at the forms that
 * mask allows, and logs the outcome. The kernel table is expanded twice here: once into slot
 * assignments and once into kKernels_, whose entries the dump sorts by name. Initialization has to
 * come before the dump, which reports the slots as they stand at that moment.
 */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint32_t ZelVideoKernelGetFeatures(const ZelProcessor* processor)
{
    if (processor == NULL || (processor->architecture != ZEL_PROCESSOR_ARCHITECTURE_X86 &&
                              processor->architecture != ZEL_PROCESSOR_ARCHITECTURE_X86_64))
        return 0;
    const ZelProcessorX86* x = &processor->arch.x86;
    // The AVX512VNNI bit stands for two processor flags: with avx512vnni set but avx512vbmi clear
    // it stays 0, and the forms that need it are not chosen.
    return (x->sse ? ZEL_VIDEO_KERNEL_SSE : 0u) | (x->sse2 ? ZEL_VIDEO_KERNEL_SSE2 : 0u) |
           (x->ssse3 ? ZEL_VIDEO_KERNEL_SSSE3 : 0u) | (x->sse41 ? ZEL_VIDEO_KERNEL_SSE41 : 0u) |
           (x->avx2 ? ZEL_VIDEO_KERNEL_AVX2 : 0u) | (x->avx512bw ? ZEL_VIDEO_KERNEL_AVX512BW : 0u) |
           (x->avx512vnni && x->avx512vbmi ? ZEL_VIDEO_KERNEL_AVX512VNNI : 0u) |
           (x->bmi2 ? ZEL_VIDEO_KERNEL_BMI2 : 0u);
}

#define SELECT_SLOT_(name, Kernel, forms, portable, ...) name = ZelVideoKernelSelect(&name##Forms, features);
#define IGNORE_(...)

void ZelVideoCommonOptimizedFunctionsJumpTablesInitialize(const ZelProcessor* processor)
{
    const uint32_t features = ZelVideoKernelGetFeatures(processor);
    ZEL_VIDEO_COMMON_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
}

namespace
{

/* One dump line per kernel; form() gives the slot's form name, NULL for a direct kernel. */
struct KernelInfo_
{
    const char* name;
    const char* availableForms;
    ZelBool slotted;
    const char* (*form)(void);
};

// The lambda reads the slot when the dump calls it, not when kKernels_ is built, so it names the
// form in use at that time.
#define INFO_SLOT_(name, Kernel, forms, portable, ...)                                                               \
    {#name, forms, ZEL_TRUE, []() { return ZelVideoKernelGetFormName(&name##Forms, name); }},
#define INFO_DIRECT_(name, Kernel, forms) {#name, forms, ZEL_FALSE, NULL},

const KernelInfo_ kKernels_[] = {ZEL_VIDEO_COMMON_KERNELS(INFO_SLOT_, INFO_DIRECT_, IGNORE_)};

/* Rows the codecs added to the table for their own use: selected like the others, but the dump lists
   the picture library's kernels only. */
const char* const kCodecOwnKernels_[] = {"ZelSad16x16x4_", "ZelSad8x8x4_", "ZelTFilterProcessYuv420MbRow_",
                                         "ZelUlpFecXor_"};

bool IsCodecOwn_(const char* name)
{
    for (const char* own : kCodecOwnKernels_)
        if (strcmp(own, name) == 0)
            return true;
    return false;
}

int CompareNames_(const void* a, const void* b)
{
    // qsort passes pointers to array elements, and the elements are themselves pointers, hence the
    // double indirection.
    return strcmp((*static_cast<const KernelInfo_* const*>(a))->name,
                  (*static_cast<const KernelInfo_* const*>(b))->name);
}

} // namespace

void ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory)
{
    static const char* const kFunction = "ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, __FILE__, __LINE__, kFunction, "%s",
                 "*** ZelVideoCommonOptimizedFunctions:");
    // Pointers are sorted because kKernels_ itself is const.
    const KernelInfo_* sorted[ZEL_ARRAY_SIZE(kKernels_)];
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kKernels_); ++i)
        sorted[i] = &kKernels_[i];
    qsort(sorted, ZEL_ARRAY_SIZE(sorted), sizeof(sorted[0]), CompareNames_);
    for (const KernelInfo_* k : sorted)
    {
        if (IsCodecOwn_(k->name))
            continue;
        char head[160];
        if (!k->slotted)
            snprintf(head, sizeof(head), "%s: C (direct call)", k->name);
        else
        {
            const char* form = k->form();
            // The slot holds a function outside its kernel's table, so there is no form name to
            // print and the kernel is left out.
            if (form == NULL)
                continue;
            // For example "ZelSad4x1_: SSE2i (function pointer)", followed by "[C SSE2i]" from the
            // log call below.
            snprintf(head, sizeof(head), "%s: %s (function pointer) ", k->name, form);
        }
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, __FILE__, __LINE__, kFunction, "%s [%s]", head,
                     k->availableForms);
    }
}
