/*
 * Checks how the codec's kernel table picks an implementation for each function-pointer slot, and
 * how it reports the choice in the log. The slots are global variables, so each test that changes
 * them holds a Reselect_, which runs the selection again for the real processor on the way out.
 * Recorded processors stand in for hardware, so the expected forms can be fixed whatever machine
 * runs the tests. SlotForms_ turns the table into names, and the tests compare those or the
 * captured log lines. No kernel is called here: the pointers are just set, named and compared.
 */
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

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
    // The architecture is written over the default record first, then each setter turns on one
    // flag. Flags are taken as given and not checked against the architecture, which lets a test
    // build an ARM64 record that carries x86 flags.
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
    // Declare it before the first change to a slot. A failed ASSERT leaves the test early, and the
    // destructor still puts the slots back for the tests that follow.
    ~Reselect_() { ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent()); }
};

/* Every slot's current form, in table order, and whether it is a deblocking slot. */
struct SlotForm_
{
    // The slot's variable name with its trailing underscore, as in ZelVp9InvDct4x4_, so a failure
    // message points at the global itself.
    std::string name;
    std::string form;
    bool deblocking;
};

// Expanded once for each table entry that has a slot. It pastes the name into the slot variable
// name_ and its list name_Forms, then looks up which form the pointer holds now. An entry whose
// SIMD features equal exactly ZEL_VIDEO_KERNEL_SSE41 counts as deblocking, so a non-deblocking
// kernel given that feature set would be tested against the wrong column.
#define SLOT_FORM_(name, Kernel, forms, portable, form, features, simd, ...)                                 \
    out.push_back(                                                                                           \
        {#name "_", ZelVideoKernelGetFormName(&name##_Forms, name##_), features == ZEL_VIDEO_KERNEL_SSE41});
// Swallows the table's other kind of entry, which adds nothing to the list.
#define IGNORE_(...)
std::vector<SlotForm_> SlotForms_()
{
    std::vector<SlotForm_> out;
    ZEL_VP9_CODEC_COMMON_KERNELS(SLOT_FORM_, IGNORE_)
    return out;
}

TEST(ZelVp9KernelTable, SelectionFollowsTheProcessorRecord)
{
    // The records differ in architecture as well as flags: this one is x86-64 and the next is
    // 32-bit x86, so both have to be accepted as x86.
    const RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64,
                                  {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2});
    const RecordedProcessor_ sse41(
        ZEL_PROCESSOR_ARCHITECTURE_X86,
        {ZelProcessorSetX86Sse, ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    // Carries the x86 flags on purpose. C is expected in every slot, which shows that the
    // architecture is tested as well as the flags.
    const RecordedProcessor_ arm(ZEL_PROCESSOR_ARCHITECTURE_ARM64,
                                 {ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    struct Case
    {
        const char* name;
        const ZelProcessor* processor;
        const char* inverse;
        const char* deblocking;
    };
    // Inverse transforms need SSE2 and deblocking needs SSE4.1, so the SSE2 record gives a mixed
    // table: SSE2i for the first group and C for the second. A null processor must select C
    // throughout.
    const Case cases[] = {{"SSE2 only", &sse2.p, "SSE2i", "C"},
                          {"SSE4.1", &sse41.p, "SSE2i", "SSE4_1i"},
                          {"another architecture", &arm.p, "C", "C"},
                          {"no record", NULL, "C", "C"}};
    // Declared after the records, so it is destroyed before them and the slots are selected anew
    // while the records still exist.
    Reselect_ reselect;
    for (const Case& c : cases)
    {
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(c.processor);
        const std::vector<SlotForm_> forms = SlotForms_();
        // The log test lists 44 kernels, 4 of them direct calls without a slot, which leaves 40.
        // The count also stops the loop below from passing on an empty list.
        ASSERT_EQ(40u, forms.size());
        for (const SlotForm_& s : forms)
            EXPECT_EQ(s.deblocking ? c.deblocking : c.inverse, s.form) << c.name << " " << s.name;
    }
}

TEST(ZelVp9KernelTable, ThisMachineGetsEveryFormItsFlagsAllow)
{
    // The kernel's own list of flags serves as a second opinion, independent of the library's
    // processor identification.
    std::ifstream in("/proc/cpuinfo");
    std::string line, flags;
    // Reads up to the first line that starts with "flags". The text after the colon already begins
    // with a space, and one is added at the end, so the first and last flags can also be found as
    // whole words.
    while (flags.empty() && std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
            flags = line.substr(line.find(':') + 1) + " ";
    // Taken where the file can't be opened or names its list otherwise, as ARM Linux does with
    // "Features".
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags on this machine";
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    // The spaces on both sides make it a whole-word search: " sse2 " is not found inside a longer
    // flag name.
    const bool sse2 = flags.find(" sse2 ") != std::string::npos,
               sse41 = flags.find(" sse4_1 ") != std::string::npos;
    for (const SlotForm_& s : SlotForms_())
        EXPECT_EQ(s.deblocking ? (sse41 ? "SSE4_1i" : "C") : (sse2 ? "SSE2i" : "C"), s.form) << s.name;
}

/* The info log of a processor with SSE4.1, line by line. */
const char* const kGoldenInfo_[] = {
    "*** ZelVp9CodecCommonOptimizedFunctions:",
    "ZelVp9DeblockHorizontalEdgeDual8_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9DeblockHorizontalEdge_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9DeblockVerticalEdgeDual8_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
    "ZelVp9DeblockVerticalEdge_: SSE4_1i (function pointer)  [C Neoni SSE4_1i]",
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
};

TEST(ZelVp9KernelTable, InfoLogListsEveryKernelInNameOrder)
{
    // Declared before the Reselect_, so the module is still started when the slots are selected
    // again at the end.
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const int category = ZelVp9CodecCommonGetLogCategory();
    ASSERT_GE(category, 0);
    Reselect_ reselect;
    const RecordedProcessor_ sse41(
        ZEL_PROCESSOR_ARCHITECTURE_X86_64,
        {ZelProcessorSetX86Sse2, ZelProcessorSetX86Ssse3, ZelProcessorSetX86Sse41});
    // Fixes the slots by record, so the golden lines hold on a machine without SSE4.1 too. That
    // works because the kernels are only named, not run.
    ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(&sse41.p);
    {
        // The capture lives in its own block and has ended before the second one begins, so the
        // two sets of messages don't mix.
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(category);
        EXPECT_EQ(std::vector<std::string>(std::begin(kGoldenInfo_), std::end(kGoldenInfo_)), log.Messages());
        for (const std::string& f : log.Functions())
            EXPECT_EQ("ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo", f);
    }
    {
        /* Without SSE4.1 the deblocking slots print "C"; a slot holding neither form is left out. */
        const RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, {ZelProcessorSetX86Sse2});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(&sse2.p);
        // Puts another kernel's function into the slot. It matches none of the forms listed for
        // ZelVp9InvWht4x4_, so that slot has no form to print.
        ZelVp9InvWht4x4_ = ZelVp9InvAdst4x4;
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(category);
        const std::vector<std::string> lines = log.Messages();
        // The array has 45 entries, a heading and 44 kernels. One slot is left out, so 44 lines
        // remain.
        ASSERT_EQ(ZEL_ARRAY_SIZE(kGoldenInfo_) - 1, lines.size());
        EXPECT_EQ("ZelVp9DeblockHorizontalEdge_: C (function pointer)  [C Neoni SSE4_1i]", lines[2]);
        // The line after the omitted one is still printed, so an unknown form skips its own slot
        // and does not end the list.
        EXPECT_EQ("ZelVp9InvWhtAdd4x4_: SSE2i (function pointer)  [C Neoni SSE2i]", lines.back());
    }
}

/* The selection runs on the first start only; the category stays registered across restarts. */
TEST(ZelVp9KernelTable, StartsAreCounted)
{
    Reselect_ reselect;
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    // A marker: a function the selection would not put here. If it survives the second start, the
    // selection did not run again.
    ZelVp9InvDct4x4_ = ZelVp9InvAdst4x4;
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    EXPECT_EQ(&ZelVp9InvAdst4x4, ZelVp9InvDct4x4_);
    // Two starts need two stops before the count is back to zero. The next start then counts as a
    // first one and overwrites the marker.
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
