/*
 * Checks which form of a kernel is chosen for a given processor, how the dump reports the choice
 * and when the module makes it. Hand-built processor records are turned into a feature mask, which
 * goes either to the selector with a private probe table or to the initialiser that fills the
 * library's global kernel slots; form names are then read back from those slots. The slots are
 * shared by the whole process, so a test that overwrites them holds a guard whose destructor
 * selects again for the current processor. Tests that use the log category start the module first.
 */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* A processor record as the identification would leave it. */
struct RecordedProcessor_
{
    ZelProcessor p;
    RecordedProcessor_(uint32_t architecture, std::initializer_list<ZelBool (*)(ZelProcessor*, ZelBool)> flags)
    {
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        p.architecture = architecture;
        for (auto set : flags)
            set(&p, ZEL_TRUE);
    }
    ~RecordedProcessor_() { ZelProcessorDestruct(&p); }
};

/* The module started for the life of a test. */
struct Started_
{
    // The result is kept so that the destructor stops the module only after a start that worked,
    // which keeps starts and stops balanced.
    ZelBool ok = ZelVideoCommonInitialize();
    ~Started_()
    {
        if (ok)
            ZelVideoCommonUninitialize();
    }
};

/* Restores the selection for this machine after a test changed it. */
struct Reselect_
{
    // Runs at scope exit, also when an ASSERT returns early, so later tests in the process do not
    // inherit the altered slots.
    ~Reselect_() { ZelVideoCommonOptimizedFunctionsJumpTablesInitialize(ZelProcessorGetCurrent()); }
};

// These bodies do nothing; the tests compare just their addresses. A real copy through a slot
// holding one of them would leave the destination unchanged.
void A_(const uint8_t*, int32_t, uint8_t*, int32_t) {}
void B_(const uint8_t*, int32_t, uint8_t*, int32_t) {}
void D_(const uint8_t*, int32_t, uint8_t*, int32_t) {}
void P_(const uint8_t*, int32_t, uint8_t*, int32_t) {}

ZelCopyBlockKernel* probeSlot_ = P_;
// Order is priority: later rows beat earlier ones. The third row needs both bits, so SSE2 alone
// gives A_, SSE2 with SSSE3 gives B_, and SSE2 with SSE4.1 gives D_ even when SSSE3 is also
// present.
const ZelVideoKernelVariant<ZelCopyBlockKernel> kProbeVariants_[] = {
    {"SSE2i", ZEL_VIDEO_KERNEL_SSE2, A_},
    {"SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, B_},
    {"SSE2", ZEL_VIDEO_KERNEL_SSE2 | ZEL_VIDEO_KERNEL_SSE41, D_},
};
// P_ is the answer when no row matches, and the 3 has to equal the number of rows above.
const ZelVideoKernelForms<ZelCopyBlockKernel> kProbe_ = {"Probe_", "C SSSE3i SSE2i,SSE2", &probeSlot_, P_,
                                                         kProbeVariants_, 3};

/* The last listed form whose features are all present wins, whatever the order of the feature sets. */
TEST(ZelVideoKernelSelection, TheLastPresentFormWins)
{
    const RecordedProcessor_ none(ZEL_PROCESSOR_ARCHITECTURE_X86_64, {});
    const RecordedProcessor_ sse(ZEL_PROCESSOR_ARCHITECTURE_X86, {ZelProcessorSetX86Sse});
    const RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2});
    const RecordedProcessor_ ssse3(ZEL_PROCESSOR_ARCHITECTURE_X86_64,
                                   {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3});
    const RecordedProcessor_ sse41(ZEL_PROCESSOR_ARCHITECTURE_X86_64, {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2,
                                                                       ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    // Leaves out SSE and SSSE3, which shows that a row is matched by its own feature bits and not
    // by a level that includes the lower ones.
    const RecordedProcessor_ sse2sse41(ZEL_PROCESSOR_ARCHITECTURE_X86_64,
                                       {ZelProcessorSetX86Sse2, ZelProcessorSetX86Sse41});
    const RecordedProcessor_ avx2(ZEL_PROCESSOR_ARCHITECTURE_X86_64,
                                  {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3,
                                   ZelProcessorSetX86Sse41, ZelProcessorSetX86Avx2});
    // Has the SSE2 flag set on an Arm architecture. The cases expect plain C for it, so the
    // architecture decides whether the x86 flags count.
    const RecordedProcessor_ arm(ZEL_PROCESSOR_ARCHITECTURE_ARM64, {ZelProcessorSetX86Sse2});
    struct Case
    {
        const char* name;
        const ZelProcessor* processor;
        ZelCopyBlockKernel* probe;
        const char* copy16x16;
        const char* memZero;    /* a C then SSE2i slot */
        const char* i420ToBgra;    /* C, SSE2i, AVX2i */
        const char* jpegTransform; /* C, SSE4_1i, AVX2i */
        const char* flip;          /* C, SSE2i, SSE2: the later SSE2 form replaces the SSE2i one */
    };
    const Case cases[] = {
        {"none", &none.p, P_, "C", "C", "C", "C", "C"},
        {"SSE", &sse.p, P_, "C", "C", "C", "C", "C"},
        {"SSE2", &sse2.p, A_, "SSE2i", "SSE2i", "SSE2i", "C", "SSE2"},
        {"SSSE3", &ssse3.p, B_, "SSE2i", "SSE2i", "SSE2i", "C", "SSE2"},
        {"SSE4.1", &sse41.p, D_, "SSE2i", "SSE2i", "SSE2i", "SSE4_1i", "SSE2"},
        {"SSE2 and SSE4.1", &sse2sse41.p, D_, "SSE2i", "SSE2i", "SSE2i", "SSE4_1i", "SSE2"},
        {"AVX2", &avx2.p, D_, "SSE2i", "SSE2i", "AVX2i", "AVX2i", "SSE2"},
        {"Arm", &arm.p, P_, "C", "C", "C", "C", "C"},
    };
    // Declared before the loop because each pass rewrites the global slots with the choice for a
    // recorded processor.
    Reselect_ reselect;
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.probe, ZelVideoKernelSelect(&kProbe_, ZelVideoKernelGetFeatures(c.processor))) << c.name;
        ZelVideoCommonOptimizedFunctionsJumpTablesInitialize(c.processor);
        EXPECT_STREQ(c.copy16x16, ZelVideoKernelGetFormName(&ZelCopy16x16_Forms, ZelCopy16x16_)) << c.name;
        EXPECT_STREQ(c.memZero, ZelVideoKernelGetFormName(&ZelMemZero_Forms, ZelMemZero_)) << c.name;
        EXPECT_STREQ(c.copy16x16, ZelVideoKernelGetFormName(&ZelCopy4x4_Forms, ZelCopy4x4_)) << c.name;
        EXPECT_STREQ(c.i420ToBgra, ZelVideoKernelGetFormName(&ZelI420ToBGRA_Forms, ZelI420ToBGRA_)) << c.name;
        EXPECT_STREQ(c.jpegTransform, ZelVideoKernelGetFormName(&ZelJpegDequantizeAndInverseTransform_Forms,
                                                                ZelJpegDequantizeAndInverseTransform_))
            << c.name;
        EXPECT_STREQ(c.flip, ZelVideoKernelGetFormName(&ZelI420FlipVertical_Forms, ZelI420FlipVertical_)) << c.name;
    }
}

/* The flags /proc/cpuinfo reports for the first processor. */
std::string CpuFlags_()
{
    // A file that cannot be opened makes the loop end at once and gives the empty string, as does
    // a file with no line starting with flags.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // The space added at the end lets the last flag of the line match a search that wants a space
    // on both sides.
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
            return line.substr(line.find(':') + 1) + " ";
    return "";
}

TEST(ZelVideoKernelSelection, AgreesWithTheProcessorsReportedFlags)
{
    const std::string flags = CpuFlags_();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags on this machine";
    Started_ started;
    ASSERT_TRUE(started.ok);
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    struct Flag
    {
        const char* name;
        uint32_t feature;
    };
    // The spaces keep " sse " from matching inside sse2 or ssse3, so each feature bit is compared
    // with one exact flag.
    for (Flag f : {Flag{" sse ", ZEL_VIDEO_KERNEL_SSE}, Flag{" sse2 ", ZEL_VIDEO_KERNEL_SSE2},
                   Flag{" ssse3 ", ZEL_VIDEO_KERNEL_SSSE3}, Flag{" sse4_1 ", ZEL_VIDEO_KERNEL_SSE41},
                   Flag{" avx2 ", ZEL_VIDEO_KERNEL_AVX2}})
        EXPECT_EQ(flags.find(f.name) != std::string::npos, (features & f.feature) != 0) << f.name;
    EXPECT_STREQ(flags.find(" sse2 ") != std::string::npos ? "SSE2i" : "C",
                 ZelVideoKernelGetFormName(&ZelCopy16x16_Forms, ZelCopy16x16_));
}

/* The picture library's kernels that the dump lists; the codecs' own rows of the table are not among them. */
constexpr size_t kKernelRows_ = 226;

TEST(ZelVideoKernelSelection, DumpListsEveryKernelInNameOrder)
{
    Started_ started;
    ASSERT_TRUE(started.ok);
    const int category = ZelVideoCommonGetLogCategory();
    const std::string sse2i = (ZelVideoKernelGetFeatures(ZelProcessorGetCurrent()) & ZEL_VIDEO_KERNEL_SSE2) ? "SSE2i"
                                                                                                            : "C";
    {
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo(category);
        const std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(1u + kKernelRows_, lines.size());
        EXPECT_EQ("*** ZelVideoCommonOptimizedFunctions:", lines[0]);
        EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end()));
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                         "ZelCopy4x4_: " + sse2i + " (function pointer)  [C Neoni,Neon SSE2i SSE]"));
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "ZelCopyWxH_: C (direct call) [C]"));
        for (const char* own : {"ZelSad16x16x4_:", "ZelSad8x8x4_:", "ZelTFilterProcessYuv420MbRow_:", "ZelUlpFecXor_:"})
            for (const std::string& l : lines)
                EXPECT_NE(0u, l.find(own)) << l;
        for (const std::string& f : log.Functions())
            EXPECT_EQ("ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo", f);
    }
    {
        /* A slot holding none of its forms is left out. */
        Reselect_ reselect;
        ZelCopy8x8_ = A_;
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo(category);
        const std::vector<std::string> lines = log.Messages();
        // A_ is not among this kernel's forms, so its row is dropped: the heading and 225 rows
        // give 226 lines, the same number as the kernel count.
        EXPECT_EQ(kKernelRows_, lines.size());
        for (const std::string& l : lines)
            EXPECT_EQ(std::string::npos, l.find("ZelCopy8x8_:"));
    }
}

/* The selection runs on the first start only, and again after the last stop. */
TEST(ZelVideoCommonModule, StartsAreCounted)
{
    // Counting has to begin at zero here: with the module already started, the start after the two
    // stops would not be the first and A_ would stay in the slot.
    Reselect_ reselect;
    ASSERT_TRUE(ZelVideoCommonInitialize());
    // A_ acts as a marker. It survives the second start because that one makes no new selection,
    // and it is gone after two stops and a new start.
    ZelCopy8x8_ = A_;
    ASSERT_TRUE(ZelVideoCommonInitialize());
    EXPECT_EQ(A_, ZelCopy8x8_);
    ZelVideoCommonUninitialize();
    ZelVideoCommonUninitialize();
    ASSERT_TRUE(ZelVideoCommonInitialize());
    EXPECT_NE(A_, ZelCopy8x8_);
    EXPECT_STREQ("ZelVideoCommon", ZelLogGetCategoryName(ZelVideoCommonGetLogCategory()));
    EXPECT_STREQ("VideoCommon related log", ZelLogGetCategoryDescription(ZelVideoCommonGetLogCategory()));
    EXPECT_STREQ("Video buffer related log", ZelLogGetCategoryDescription(ZelVideoBufferGetLogCategory()));
    ZelVideoCommonUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
