/*
 * Expands the kernel table twice: into one assignment per slotted kernel, which picks its form
 * from the processor's features, and into a constant array that drives the info log. The log reads
 * the slots when it is called, so it shows the forms in force at that moment.
 */
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include "Zel/Os/ZelLog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Needs a local named features where it is expanded; the row ZelVp9InvDct4x4 becomes an assignment
// to ZelVp9InvDct4x4_ from ZelVp9InvDct4x4_Forms.
#define ZEL_VP9_SELECT_SLOT_(name, Kernel, forms, portable, ...)                                             \
    name##_ = ZelVideoKernelSelect(&name##_Forms, features);

void ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor)
{
    const uint32_t features = ZelVideoKernelGetFeatures(processor);
    ZEL_VP9_CODEC_COMMON_KERNELS(ZEL_VP9_SELECT_SLOT_, ZEL_VP9_KERNEL_IGNORE_)
}

namespace
{

/* One info line per kernel; form() gives the slot's form name, NULL for a direct kernel. */
struct KernelInfo_
{
    const char* name;
    const char* availableForms;
    const char* (*form)(void);
};

// The lambda captures nothing, so it converts to the plain function pointer that KernelInfo_
// holds.
#define ZEL_VP9_INFO_SLOT_(name, Kernel, forms, ...)                                                         \
    {#name "_", forms, []() { return ZelVideoKernelGetFormName(&name##_Forms, name##_); }},
#define ZEL_VP9_INFO_DIRECT_(name, Kernel) {#name "_", "C", NULL},

const KernelInfo_ kKernels_[] = {ZEL_VP9_CODEC_COMMON_KERNELS(ZEL_VP9_INFO_SLOT_, ZEL_VP9_INFO_DIRECT_)};

// qsort passes pointers to the array's elements, which are pointers themselves, hence the double
// dereference. Sizes compare as text, so 16x16 comes before 4x4.
int CompareNames_(const void* a, const void* b)
{
    return strcmp((*static_cast<const KernelInfo_* const*>(a))->name,
                  (*static_cast<const KernelInfo_* const*>(b))->name);
}

} // namespace

void ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory)
{
    static const char* const kFile = "ZelVp9CodecCommonOptimizedFunctionsAuto_";
    static const char* const kFunction = "ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s",
                 "*** ZelVp9CodecCommonOptimizedFunctions:");
    // Pointers are sorted because kKernels_ is const and stays in table order.
    const KernelInfo_* sorted[ZEL_ARRAY_SIZE(kKernels_)];
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kKernels_); ++i)
        sorted[i] = &kKernels_[i];
    qsort(sorted, ZEL_ARRAY_SIZE(sorted), sizeof(sorted[0]), CompareNames_);
    for (const KernelInfo_* k : sorted)
    {
        char head[160];
        if (k->form == NULL)
            snprintf(head, sizeof(head), "%s: C (direct call)", k->name);
        else
        {
            const char* form = k->form();
            // A slot whose form has no name gets no line.
            if (form == NULL)
                continue;
            snprintf(head, sizeof(head), "%s: %s (function pointer) ", k->name, form);
        }
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s [%s]", head,
                     k->availableForms);
    }
}
