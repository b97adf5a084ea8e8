/*
 * Holds one function pointer per slotted encoder kernel, starting at the portable form, and
 * repoints them once the processor is known. The kernel table in the header is expanded with
 * different row macros to give the slots, the selection code and the log list, so a row added
 * there reaches all three. Selection has to run before the log for the log to show the forms it
 * picked.
 */
#include "codecs/VP9/ZelVp9EncoderOptimizedFunctions.h"

#include "Zel/Os/ZelLog.h"

#include <stdio.h>

ZEL_VP9_ENCODER_KERNELS(ZEL_VP9_ENCODER_DEFINE_SLOT_, ZEL_VP9_ENCODER_KERNEL_IGNORE_)

#define ZEL_VP9_ENCODER_SELECT_SLOT_(name, Kernel, forms, portable, ...)                                     \
    name##_ = ZelVideoKernelSelect(&name##_Forms, features);

void ZelVp9EncoderOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor)
{
    const uint32_t features = ZelVideoKernelGetFeatures(processor);
    ZEL_VP9_ENCODER_KERNELS(ZEL_VP9_ENCODER_SELECT_SLOT_, ZEL_VP9_ENCODER_KERNEL_IGNORE_)
}

namespace
{

/* One info line per kernel; form() gives the slot's form name, NULL for a direct kernel. */
struct EncoderKernelInfo_
{
    const char* name;
    const char* availableForms;
    const char* (*form)(void);
};

// The lambda reads the slot when the line is logged, so it names the form in use at that moment.
#define ZEL_VP9_ENCODER_INFO_SLOT_(name, Kernel, forms, ...)                                                 \
    {#name "_", forms, []() { return ZelVideoKernelGetFormName(&name##_Forms, name##_); }},
#define ZEL_VP9_ENCODER_INFO_DIRECT_(name) {#name "_", "C", NULL},

const EncoderKernelInfo_ kEncoderKernels_[] = {
    ZEL_VP9_ENCODER_KERNELS(ZEL_VP9_ENCODER_INFO_SLOT_, ZEL_VP9_ENCODER_INFO_DIRECT_)};

} // namespace

void ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo(int logCategory)
{
    static const char* const kFile = "ZelVp9EncoderOptimizedFunctionsAuto_";
    static const char* const kFunction = "ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s",
                 "*** ZelVp9EncoderOptimizedFunctions:");
    for (const EncoderKernelInfo_& k : kEncoderKernels_)
    {
        char head[160];
        if (k.form == NULL)
            snprintf(head, sizeof(head), "%s: C (direct call)", k.name);
        else
        {
            const char* form = k.form();
            // A slot whose form has no name gets no line, so the log can be shorter than the
            // table.
            if (form == NULL)
                continue;
            snprintf(head, sizeof(head), "%s: %s (function pointer) ", k.name, form);
        }
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s [%s]", head,
                     k.availableForms);
    }
}
