/*
 * Chooses the implementation of each H.264 common kernel from the processor's features and can log
 * the choice. The kernel list macros of the header are expanded twice with different row macros,
 * once into assignments to the global function pointers and once into a table of names and form
 * lookups, so a kernel added to the list reaches both without a change here. Module start-up runs
 * a table of initialisers whose last entry registers the log category and fills the pointers.
 */
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

/* Registered at the first start; the cache registers again should the log module have restarted
   since, which would leave a kept number naming another category. */
ZelLogCategoryCache category_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264CodecCommon", "H264CodecCommon related log");
// Shared by the module's start and stop calls, which must pass the same counter and table.
int32_t startCount_ = 0;

// Order matters: this module's own entry comes last, after the modules it builds on. NULL marks an
// entry with nothing to undo.
const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVideoCodecCommonInitialize, NULL},
    {ZelH264CodecCommonInitialize, NULL},
};

struct KernelInfo_
{
    const char* name;
    const char* availableForms;
    const char* (*form)(void); /* NULL for a direct call */
};

// The lambda captures nothing, so it converts to a plain function pointer, and it reads the global
// slot when called: the log shows the kernel in use at that moment.
#define INFO_SLOT_(name, Kernel, forms, portable, ...)                                                       \
    {#name, forms, []() { return ZelVideoKernelGetFormName(&name##Forms, name); }},
#define IGNORE_(...)

const KernelInfo_ kSlots_[] = {ZEL_H264_CODEC_COMMON_TABLE_KERNELS(INFO_SLOT_, IGNORE_, IGNORE_)};
const char* const kDirect_[] = {ZEL_H264_CODEC_COMMON_DIRECT_KERNEL_NAMES};

// The sorted elements are themselves pointers, so qsort passes pointers to pointers.
int CompareNames_(const void* a, const void* b)
{
    return strcmp((*static_cast<const KernelInfo_* const*>(a))->name,
                  (*static_cast<const KernelInfo_* const*>(b))->name);
}

} // namespace

// Relies on a local variable named features where it is expanded.
#define SELECT_SLOT_(name, Kernel, forms, portable, ...) name = ZelVideoKernelSelect(&name##Forms, features);

// Also fills the composite kernels, which kSlots_ leaves out.
void ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor)
{
    const uint32_t features = ZelVideoKernelGetFeatures(processor);
    ZEL_H264_CODEC_COMMON_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
}

void ZelH264CodecCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory)
{
    static const char* const kFile = "ZelH264CodecCommonOptimizedFunctionsAuto_";
    static const char* const kFunction = "ZelH264CodecCommonOptimizedFunctionsJumpTablesGetInfo";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s",
                 "*** ZelH264CodecCommonOptimizedFunctions:");
    constexpr size_t kSlotCount = ZEL_ARRAY_SIZE(kSlots_);
    constexpr size_t kCount = kSlotCount + ZEL_ARRAY_SIZE(kDirect_);
    // Holds the entries that sorted points to for the direct kernels, so it must live as long as
    // that array.
    KernelInfo_ direct[ZEL_ARRAY_SIZE(kDirect_)];
    const KernelInfo_* sorted[kCount];
    for (size_t i = 0; i < kSlotCount; ++i)
        sorted[i] = &kSlots_[i];
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kDirect_); ++i)
    {
        direct[i] = {kDirect_[i], "C", NULL};
        sorted[kSlotCount + i] = &direct[i];
    }
    qsort(sorted, kCount, sizeof(sorted[0]), CompareNames_);
    for (const KernelInfo_* k : sorted)
    {
        char head[160];
        if (k->form == NULL)
            snprintf(head, sizeof(head), "%s: C (direct call)", k->name);
        else
        {
            // A kernel without a form name gets no line at all.
            const char* form = k->form();
            if (form == NULL)
                continue;
            // The trailing space and the one in the format below give two spaces before the
            // bracket, unlike a direct kernel's line, such as "ZelDequant2x2Dc_: C (direct call)
            // [C]".
            snprintf(head, sizeof(head), "%s: %s (function pointer) ", k->name, form);
        }
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s [%s]", head,
                     k->availableForms);
    }
}

ZelBool ZelH264CodecCommonModuleInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelH264CodecCommonModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

ZelBool ZelH264CodecCommonInitialize(void)
{
    // Called for its effect of registering the category; the number is not needed here.
    ZelH264CodecCommonGetLogCategory();
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    return ZEL_TRUE;
}

int ZelH264CodecCommonGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&category_);
}
