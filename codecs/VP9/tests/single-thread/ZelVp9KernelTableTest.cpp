#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A processor record as the identification would leave it. */
struct RecordedProcessor_
{
    ZelProcessor p;
    RecordedProcessor_(uint32_t architecture,
                       std::initializer_list<ZelBool (*)(ZelProcessor*, ZelBool)> flags)
    {
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        p.architecture = architecture;
        for (auto set : flags)
            set(&p, ZEL_TRUE);
    }
    ~RecordedProcessor_() { ZelProcessorDestruct(&p); }
};

/* Restores the selection for this machine after a test changed it. */
struct Reselect_
{
    ~Reselect_() { ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent()); }
};

/* Every slot's current form, in table order, and the feature each of its SIMD forms needs. */
struct SlotForm_
{
    std::string name;
    std::string form;
    std::vector<uint32_t> features;
    /* The form a processor with the SSE2, SSSE3, SSE4.1 and AVX2 slots' features as given gets: the
       last of the slot's forms it has. */
    const char* Expected(const char* sse2, const char* ssse3, const char* sse41, const char* avx2) const
    {
        const char* chosen = "C";
        for (uint32_t f : features)
        {
            const char* got = f == ZEL_VIDEO_KERNEL_AVX2    ? avx2
                              : f == ZEL_VIDEO_KERNEL_SSE41 ? sse41
                              : f == ZEL_VIDEO_KERNEL_SSSE3 ? ssse3
                                                            : sse2;
            if (strcmp(got, "C") != 0)
                chosen = got;
        }
        return chosen;
    }
};

template <typename Kernel>
std::vector<uint32_t> Features_(const ZelVideoKernelForms<Kernel>& forms)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        out.push_back(forms.variants[i].features);
    return out;
}

#define SLOT_FORM_(name, Kernel, forms, portable, form, features, simd, ...)                                 \
    out.push_back({#name "_", ZelVideoKernelGetFormName(&name##_Forms, name##_), Features_(name##_Forms)});
#define IGNORE_(...)
std::vector<SlotForm_> SlotForms_()
{
    std::vector<SlotForm_> out;
    ZEL_VP9_CODEC_COMMON_KERNELS(SLOT_FORM_, IGNORE_)
    return out;
}

constexpr size_t kSlots_ = 62;

TEST(ZelVp9KernelTable, SelectionFollowsTheProcessorRecord)
{
    const RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64,
                                  {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2});
    const RecordedProcessor_ sse41(
        ZEL_PROCESSOR_ARCHITECTURE_X86,
        {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    const RecordedProcessor_ avx2(ZEL_PROCESSOR_ARCHITECTURE_X86_64,
                                  {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3,
                                   ZelProcessorSetX86Sse41, ZelProcessorSetX86Avx2});
    const RecordedProcessor_ arm(ZEL_PROCESSOR_ARCHITECTURE_ARM64,
                                 {ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    struct Case
    {
        const char* name;
        const ZelProcessor* processor;
        const char* sse2;
        const char* ssse3;
        const char* sse41;
        const char* avx2;
    };
    const Case cases[] = {{"SSE2 only", &sse2.p, "SSE2i", "C", "C", "C"},
                          {"SSE4.1", &sse41.p, "SSE2i", "SSSE3i", "SSE4_1i", "C"},
                          {"AVX2", &avx2.p, "SSE2i", "SSSE3i", "SSE4_1i", "AVX2i"},
                          {"another architecture", &arm.p, "C", "C", "C", "C"},
                          {"no record", NULL, "C", "C", "C", "C"}};
    Reselect_ reselect;
    for (const Case& c : cases)
    {
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(c.processor);
        const std::vector<SlotForm_> forms = SlotForms_();
        ASSERT_EQ(kSlots_, forms.size());
        for (const SlotForm_& s : forms)
            EXPECT_EQ(s.Expected(c.sse2, c.ssse3, c.sse41, c.avx2), s.form) << c.name << " " << s.name;
    }
}

TEST(ZelVp9KernelTable, ThisMachineGetsEveryFormItsFlagsAllow)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, flags;
    while (flags.empty() && std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
            flags = line.substr(line.find(':') + 1) + " ";
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags on this machine";
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const bool sse2 = flags.find(" sse2 ") != std::string::npos,
               ssse3 = flags.find(" ssse3 ") != std::string::npos,
               sse41 = flags.find(" sse4_1 ") != std::string::npos,
               avx2 = flags.find(" avx2 ") != std::string::npos;
    for (const SlotForm_& s : SlotForms_())
        EXPECT_EQ(s.Expected(sse2 ? "SSE2i" : "C", ssse3 ? "SSSE3i" : "C", sse41 ? "SSE4_1i" : "C",
                             avx2 ? "AVX2i" : "C"),
                  s.form)
            << s.name;
}

/* The info log of a processor with SSE4.1 and without AVX2, line by line. */
const char* const kGoldenInfo_[] = {
    "*** ZelVp9CodecCommonOptimizedFunctions:",
    "ZelVp9DeblockHorizontalEdgeDual8_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9DeblockHorizontalEdge_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9DeblockVerticalEdgeDual8_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9DeblockVerticalEdge_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9InterpolateHalfPelMultiSad4x4_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateHalfPelMultiSad8x8_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateHorizontalAddUint8_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateHorizontalWithSad_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateHorizontal_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateVerticalAddUint8_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateVerticalWithSad_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9InterpolateVertical_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetMultiPredSad4x4_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetMultiPredWithSad4x4_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD117_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD135_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD153_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD207_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD45_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD45_4x4_AR_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD63_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredD63_4x4_AR_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredDC_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredH_: C (direct call) [C]",
    "ZelVp9IntraGetPredTM_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9IntraGetPredV_: C (direct call) [C]",
    "ZelVp9InvAdst16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdst16x1_: C (direct call) [C]",
    "ZelVp9InvAdst1x16_: C (direct call) [C]",
    "ZelVp9InvAdst1x8_: C (direct call) [C]",
    "ZelVp9InvAdst4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdst8x1_: C (direct call) [C]",
    "ZelVp9InvAdst8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstAdd16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstAdd8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstInvDct16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstInvDct4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstInvDct8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstInvDctAdd16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstInvDctAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvAdstInvDctAdd8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDct16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDct32x32_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDct4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDct8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctAdd16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctAdd32x32_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctAdd8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctInvAdst16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctInvAdst4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctInvAdst8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctInvAdstAdd16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctInvAdstAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvDctInvAdstAdd8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuant16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuant32x32_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuant4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuant8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuantDct4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuantDct8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuantDctAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvQuantDctAdd8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvWht4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9InvWhtAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9ResizeBlockHorizontal1to2AddUint8_: C (direct call) [C]",
    "ZelVp9ResizeBlockHorizontal1to2_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9ResizeBlockHorizontalAddUint8_: C (direct call) [C]",
    "ZelVp9ResizeBlockHorizontal_: C (direct call) [C]",
    "ZelVp9ResizeBlockVertical1to2AddUint8_: C (direct call) [C]",
    "ZelVp9ResizeBlockVertical1to2_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
    "ZelVp9ResizeBlockVerticalAddUint8_: C (direct call) [C]",
    "ZelVp9ResizeBlockVertical_: C (direct call) [C]",
};

static_assert(ZEL_ARRAY_SIZE(kGoldenInfo_) == 1 + 74, "a heading and one line per kernel");

TEST(ZelVp9KernelTable, InfoLogListsEveryKernelInNameOrder)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const int category = ZelVp9CodecCommonGetLogCategory();
    ASSERT_GE(category, 0);
    Reselect_ reselect;
    const RecordedProcessor_ sse41(
        ZEL_PROCESSOR_ARCHITECTURE_X86_64,
        {ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(&sse41.p);
    {
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(category);
        EXPECT_EQ(std::vector<std::string>(std::begin(kGoldenInfo_), std::end(kGoldenInfo_)), log.Messages());
        for (const std::string& f : log.Functions())
            EXPECT_EQ("ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo", f);
    }
    {
        /* An SSE2-only record: the SSSE3 and SSE4.1 slots print "C". */
        const RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, {ZelProcessorSetX86Sse2});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(&sse2.p);
        std::vector<std::string> expected;
        for (std::string line : kGoldenInfo_)
        {
            for (const char* form : {"SSSE3i (function", "SSE4_1i (function"})
                if (line.find(form) != std::string::npos)
                    line.replace(line.find(form), strlen(form) - strlen(" (function"), "C");
            expected.push_back(line);
        }
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(category);
        EXPECT_EQ(expected, log.Messages());
    }
    {
        /* A slot holding neither of its forms is left out. */
        ZelVp9InvWht4x4_ = ZelVp9InvAdst4x4;
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(category);
        const std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(ZEL_ARRAY_SIZE(kGoldenInfo_) - 1, lines.size());
        EXPECT_EQ(kGoldenInfo_[ZEL_ARRAY_SIZE(kGoldenInfo_) - 1], lines.back());
    }
}

/* The selection runs on the first start only; the category stays registered across restarts. */
TEST(ZelVp9KernelTable, StartsAreCounted)
{
    Reselect_ reselect;
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    ZelVp9InvDct4x4_ = ZelVp9InvAdst4x4;
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    EXPECT_EQ(&ZelVp9InvAdst4x4, ZelVp9InvDct4x4_);
    ZelVp9CodecCommonUninitialize();
    ZelVp9CodecCommonUninitialize();
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    EXPECT_NE(&ZelVp9InvAdst4x4, ZelVp9InvDct4x4_);
    EXPECT_STREQ("ZelVp9CodecCommon", ZelLogGetCategoryName(ZelVp9CodecCommonGetLogCategory()));
    EXPECT_STREQ("Vp9CodecCommon related log",
                 ZelLogGetCategoryDescription(ZelVp9CodecCommonGetLogCategory()));
    ZelVp9CodecCommonUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
