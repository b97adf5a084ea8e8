/*
 * Points the encoder's global kernel pointers at the forms that suit the processor's features, and
 * logs the outcome for the transform and quantisation kernels. Both jobs expand the header's
 * kernel tables with different row macros, so a row added there reaches selection without an edit
 * here. The log reads the pointers as they stand when it is called, so selection has to run first
 * for it to show the chosen forms.
 */
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include "Zel/Os/ZelLog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

struct KernelInfo_
{
    const char* name;
    const char* availableForms;
    const char* (*form)(void); /* NULL for a direct call */
};

// The lambda captures nothing, so it converts to the plain function pointer in form, and it reads
// the slot only when called. The row ends in a comma so that further entries can follow the
// expansion directly.
#define INFO_SLOT_(name, Kernel, forms, portable, ...)                                                       \
    {#name "_", forms, []() { return ZelVideoKernelGetFormName(&name##Forms, name); }},
#define IGNORE_(...)

const KernelInfo_ kKernels_[] = {
    ZEL_H264_ENCODER_KERNELS(INFO_SLOT_, IGNORE_, IGNORE_){"ZelTrans2x2Dc_", "C", NULL},
    {"ZelTrans4x4Dc_", "C", NULL},
    {"ZelTransQuant4x4Dc_", "C", NULL}};

int CompareNames_(const void* a, const void* b)
{
    // qsort passes the addresses of the array's elements, which are themselves pointers, hence the
    // double indirection. The names' trailing underscore affects the order: 'D' sorts before '_',
    // so ZelTrans4x4Dc_ precedes ZelTrans4x4_.
    return strcmp((*static_cast<const KernelInfo_* const*>(a))->name,
                  (*static_cast<const KernelInfo_* const*>(b))->name);
}

} // namespace

#define SELECT_SLOT_(name, Kernel, forms, portable, ...) name = ZelVideoKernelSelect(&name##Forms, features);

void ZelH264EncoderOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor)
{
    const uint32_t features = ZelVideoKernelGetFeatures(processor);
    ZEL_H264_ENCODER_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
    ZEL_H264_ENCODER_SEARCH_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
    ZEL_H264_ENCODER_REFINE_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
    ZEL_H264_ENCODER_INTRA_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
    ZEL_H264_ENCODER_RECON_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
    ZEL_H264_ENCODER_RATE_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
}

void ZelH264EncoderOptimizedFunctionsJumpTablesGetInfo(int logCategory)
{
    static const char* const kFile = "ZelH264EncoderOptimizedFunctionsAuto_";
    static const char* const kFunction = "ZelH264EncoderOptimizedFunctionsJumpTablesGetInfo";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s",
                 "*** ZelH264EncoderOptimizedFunctions:");
    /* Name order is the table's order with the direct kernels in their places. */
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
            // A slot without a form name gets no line at all.
            if (form == NULL)
                continue;
            snprintf(head, sizeof(head), "%s: %s (function pointer) ", k->name, form);
        }
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s [%s]", head,
                     k->availableForms);
    }
}
