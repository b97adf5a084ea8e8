#include "Zel/Os/ZelProcessor.h"

#include "ZelLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* A processor replayed from its CPUID answers. */
struct FakeCpu
{
    std::map<uint64_t, std::array<uint32_t, 4>> leaves;
    uint64_t xcr0 = 0x7;

    void Set(uint32_t leaf, uint32_t sub, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        leaves[((uint64_t)leaf << 32) | sub] = {a, b, c, d};
    }
    void Vendor(const char* id)
    {
        uint32_t w[3];
        memcpy(w, id, 12);
        Set(0, 0, 7, w[0], w[2], w[1]);
    }
    void Brand(const char* text)
    {
        char buf[48] = {};
        memcpy(buf, text, strlen(text));
        uint32_t w[12];
        memcpy(w, buf, 48);
        Set(0x80000000u, 0, 0x80000004u, 0, 0, 0);
        for (int i = 0; i < 3; ++i)
            Set(0x80000002u + i, 0, w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]);
    }
    static ZelBool Available(void*) { return ZEL_TRUE; }
    static void Cpuid(void* context, uint32_t leaf, uint32_t sub, uint32_t regs[4])
    {
        FakeCpu* self = static_cast<FakeCpu*>(context);
        auto it = self->leaves.find(((uint64_t)leaf << 32) | sub);
        for (int i = 0; i < 4; ++i)
            regs[i] = it == self->leaves.end() ? 0 : it->second[i];
    }
    static uint64_t Xgetbv(void* context, uint32_t) { return static_cast<FakeCpu*>(context)->xcr0; }
    ZelProcessorCpuidOps Ops() { return {Available, Cpuid, Xgetbv, this}; }
};

uint32_t Signature(uint32_t extFamily, uint32_t extModel, uint32_t family, uint32_t model, uint32_t stepping = 3)
{
    return (extFamily << 20) | (extModel << 16) | (family << 8) | (model << 4) | stepping;
}

struct IdentifyCase
{
    const char* vendor;
    uint32_t eax;
    int32_t model;
    const char* modelName;
    uint32_t family;
    uint32_t modelNumber;
};

TEST(ProcessorTest, IdentifiesVendorModelFamilyAndModelNumber)
{
    const IdentifyCase cases[] = {
        {"GenuineIntel", Signature(0, 5, 6, 0xE), 25, "Intel Skylake", 6, 0x5E},
        {"GenuineIntel", Signature(0, 9, 6, 0xE), 26, "Intel Kaby Lake", 6, 0x9E},
        {"GenuineIntel", Signature(0, 0, 6, 0xE), 15, "Intel Core", 6, 0xE},
        {"GenuineIntel", Signature(0, 0, 0xF, 4), 17, "Intel Pentium4", 0xF, 4},
        {"AuthenticAMD", Signature(3, 0, 0xF, 1), 32, "AMD Fusion", 0x12, 1},
        {"AuthenticAMD", Signature(0, 0, 0xF, 4), 30, "AMD K8", 0xF, 4},
        /* before family 15, AMD's extended model does not count */
        {"AuthenticAMD", Signature(0, 7, 5, 6), 0, "Unknown", 5, 6},
        /* the AMD list is not searched for Intel and the other way round */
        {"GenuineIntel", Signature(3, 0, 0xF, 1), 0, "Unknown", 0x12, 1},
        {"CyrixInstead", Signature(0, 0, 5, 4), 0, "Unknown", 5, 4},
    };
    for (const IdentifyCase& c : cases)
    {
        FakeCpu cpu;
        cpu.Vendor(c.vendor);
        cpu.Set(1, 0, c.eax, 0, 0, 0);
        ZelProcessorCpuidOps ops = cpu.Ops();
        ZelProcessor p;
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        ZelProcessorSetArchitecture(&p, ZEL_PROCESSOR_ARCHITECTURE_X86_64);
        ASSERT_TRUE(ZelProcessorIdentifyX86(&p, &ops));
        EXPECT_EQ(p.model, c.model) << c.vendor << " " << std::hex << c.eax;
        EXPECT_STREQ(ZelProcessorModelGetName(p.model), c.modelName);
        EXPECT_EQ(p.arch.x86.family, c.family) << std::hex << c.eax;
        EXPECT_EQ(p.arch.x86.model, c.modelNumber) << std::hex << c.eax;
        EXPECT_EQ(p.arch.x86.stepping, 3u);
        EXPECT_STREQ(p.arch.x86.vendorId, c.vendor);
        EXPECT_STREQ(ZelProcessorVendorGetName(p.vendor),
                     strcmp(c.vendor, "GenuineIntel") == 0   ? "Intel"
                     : strcmp(c.vendor, "AuthenticAMD") == 0 ? "AMD"
                                                             : "Unknown");
        ZelProcessorDestruct(&p);
    }
}

TEST(ProcessorTest, AvxNeedsTheOperatingSystemToSaveYmm)
{
    const uint32_t ecx = (1u << 27) | (1u << 28) | (1u << 25) | (1u << 0);
    const uint32_t edx = (1u << 25) | (1u << 26) | (1u << 28);
    struct
    {
        uint64_t xcr0;
        uint32_t ecx;
        uint8_t avx, avx2, avx512bw;
    } cases[] = {{0xE7, ecx, 1, 1, 1},
                 {0x7, ecx, 1, 1, 0},
                 {0x67, ecx, 1, 1, 0},
                 {0xE3, ecx, 0, 0, 0},
                 {0xE7, ecx & ~(1u << 27), 0, 0, 0},
                 {0xE7, ecx & ~(1u << 28), 0, 1, 1}};
    for (auto& c : cases)
    {
        FakeCpu cpu;
        cpu.Vendor("GenuineIntel");
        cpu.Set(1, 0, Signature(0, 5, 6, 0xE), 0, c.ecx, edx);
        /* Leaf 7 also gives VL, VNNI and VBMI, which count only with the ZMM state as BW does, and BMI2,
           which needs no saved state. */
        cpu.Set(7, 0, 0, (1u << 5) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31), (1u << 1) | (1u << 11),
                0);
        cpu.xcr0 = c.xcr0;
        ZelProcessorCpuidOps ops = cpu.Ops();
        ZelProcessor p;
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        ZelProcessorSetArchitecture(&p, ZEL_PROCESSOR_ARCHITECTURE_X86);
        ZelProcessorIdentifyX86(&p, &ops);
        EXPECT_EQ(p.arch.x86.avx, c.avx) << c.xcr0 << " " << c.ecx;
        EXPECT_EQ(p.arch.x86.avx2, c.avx2) << c.xcr0 << " " << c.ecx;
        EXPECT_EQ(p.arch.x86.avx512bw, c.avx512bw) << c.xcr0 << " " << c.ecx;
        EXPECT_EQ(p.arch.x86.avx512vnni, c.avx512bw) << c.xcr0 << " " << c.ecx;
        EXPECT_EQ(p.arch.x86.avx512vbmi, c.avx512bw) << c.xcr0 << " " << c.ecx;
        EXPECT_EQ(p.arch.x86.bmi2, 1) << c.xcr0 << " " << c.ecx;
        EXPECT_EQ(p.arch.x86.sse, 1);
        EXPECT_EQ(p.arch.x86.sse2, 1);
        EXPECT_EQ(p.arch.x86.htt, 1);
        EXPECT_EQ(p.arch.x86.sse3, 1);
        EXPECT_EQ(p.arch.x86.aes, 1);
        EXPECT_EQ(p.arch.x86.ssse3, 0);
        ZelProcessorDestruct(&p);
    }
}

TEST(ProcessorTest, BrandStringLosesLeadingBlanksAndNeedsTheExtendedLeaves)
{
    FakeCpu cpu;
    cpu.Vendor("GenuineIntel");
    cpu.Brand("     Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz");
    ZelProcessorCpuidOps ops = cpu.Ops();
    ZelProcessor p;
    ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
    ZelProcessorSetArchitecture(&p, ZEL_PROCESSOR_ARCHITECTURE_X86);
    ZelProcessorIdentifyX86(&p, &ops);
    EXPECT_STREQ(p.arch.x86.brandString, "Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz");

    cpu.Set(0x80000000u, 0, 0x80000003u, 0, 0, 0);
    ZelProcessorIdentifyX86(&p, &ops);
    EXPECT_STREQ(p.arch.x86.brandString, "");
    ZelProcessorDestruct(&p);
}

TEST(ProcessorTest, UsageFromTwoSamples)
{
    struct
    {
        ZelProcessorTimes a, b;
        uint32_t usage;
    } cases[] = {
        {{0, 0}, {25, 100}, 75},
        {{100, 200}, {101, 203}, 67}, /* 100 - 33.3 rounded */
        {{10, 40}, {10, 40}, 75},     /* no time passed: usage since start-up */
        {{0, 0}, {0, 0}, 0},
        {{5, 10}, {5, 20}, 100},
    };
    for (auto& c : cases)
        EXPECT_EQ(ZelProcessorTimesGetUsage(&c.a, &c.b), c.usage) << c.b.idleTime << "/" << c.b.totalTime;
}

TEST(ProcessorTest, SettersOnlyTouchTheirArchitecture)
{
    ZelProcessor p;
    ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
    EXPECT_EQ(p.numLogicalCores, 1u);
    EXPECT_EQ(p.numPhysicalCores, 1);
    ZelProcessorTimes t;
    uint32_t n = 4;
    EXPECT_FALSE(p.getSystemTimes(p.samplerUserData, &t));
    EXPECT_FALSE(p.getCoreTimes(p.samplerUserData, &t, &n));

    ZelProcessorSetArchitecture(&p, ZEL_PROCESSOR_ARCHITECTURE_ARM);
    EXPECT_FALSE(ZelProcessorSetX86Family(&p, 6));
    EXPECT_FALSE(ZelProcessorSetX86VendorId(&p, "GenuineIntel"));
    EXPECT_TRUE(ZelProcessorSetArmPart(&p, 0xD03));
    EXPECT_TRUE(ZelProcessorSetArmNeon(&p, ZEL_TRUE));
    EXPECT_EQ(p.arch.arm.part, 0xD03u);

    ZelProcessorSetArchitecture(&p, ZEL_PROCESSOR_ARCHITECTURE_X86);
    EXPECT_EQ(p.arch.arm.part, 0u) << "a new kind starts from a clean block";
    EXPECT_FALSE(ZelProcessorSetArmPart(&p, 1));
    EXPECT_TRUE(ZelProcessorSetX86VendorId(&p, "Short"));
    EXPECT_STREQ(p.arch.x86.vendorId, "Short");
    EXPECT_TRUE(ZelProcessorSetX86BrandString(&p, std::string(60, 'x').c_str()));
    EXPECT_EQ(strlen(p.arch.x86.brandString), 48u);

    ZelProcessorCore core = {};
    EXPECT_FALSE(ZelProcessorCoreSetArmPart(&core, 1));
    ZelProcessorCoreSetArchitecture(&core, ZEL_PROCESSOR_ARCHITECTURE_ARM64);
    EXPECT_TRUE(ZelProcessorCoreSetArmPart(&core, 7));
    ZelProcessorCoreSetArchitecture(&core, ZEL_PROCESSOR_ARCHITECTURE_ARM);
    EXPECT_EQ(core.part, 0u);
    ZelProcessorDestruct(&p);

    EXPECT_STREQ(ZelProcessorModelGetName(61), "Unknown");
    EXPECT_STREQ(ZelProcessorModelGetName(-1), "Unknown");
    EXPECT_STREQ(ZelProcessorArmArchitectureGetName(3), "4T");
    EXPECT_STREQ(ZelProcessorVendorGetName(6), "Unknown");
}

/* The flags of the first processor block of the kernel's listing. */
std::set<std::string> KernelFlags()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
        {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            std::string w;
            while (words >> w)
                flags.insert(w);
            return flags;
        }
    return {};
}

TEST(ProcessorTest, ThisMachineAgreesWithTheKernel)
{
    ZelProcessor p;
    ASSERT_NE(ZelProcessorConstruct(&p, ZelAllocatorGetDefault()), nullptr);
    EXPECT_GE(p.speed, 200u);
    EXPECT_GE(p.numLogicalCores, 1u);
    EXPECT_GE(p.numPhysicalCores, 1);
    EXPECT_LE((uint32_t)p.numPhysicalCores, p.numLogicalCores);
    ASSERT_EQ(ZelVectorSize(&p.cores), p.numLogicalCores);
    for (uint32_t i = 0; i < p.numLogicalCores; ++i)
    {
        EXPECT_EQ(p.cores.begin[i].index, i);
        EXPECT_EQ(p.cores.begin[i].speed, p.speed);
        EXPECT_EQ(p.cores.begin[i].model, p.model);
    }

    ZelProcessorTimes before, after;
    ASSERT_TRUE(p.getSystemTimes(p.samplerUserData, &before));
    EXPECT_GT(before.totalTime, before.idleTime);
    std::vector<ZelProcessorTimes> cores(p.numLogicalCores + 4);
    uint32_t count = (uint32_t)cores.size();
    ASSERT_TRUE(p.getCoreTimes(p.samplerUserData, cores.data(), &count));
    EXPECT_EQ(count, p.numLogicalCores);
    count = 1;
    ASSERT_TRUE(p.getCoreTimes(p.samplerUserData, cores.data(), &count));
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(p.getSystemTimes(p.samplerUserData, &after));
    EXPECT_LE(ZelProcessorTimesGetUsage(&before, &after), 100u);

#if defined(__x86_64__) || defined(__i386__)
    std::set<std::string> flags = KernelFlags();
    ASSERT_FALSE(flags.empty());
    const struct
    {
        const char* name;
        uint8_t value;
    } features[] = {{"ht", p.arch.x86.htt},
                    {"sse", p.arch.x86.sse},
                    {"sse2", p.arch.x86.sse2},
                    {"pni", p.arch.x86.sse3},
                    {"ssse3", p.arch.x86.ssse3},
                    {"sse4_1", p.arch.x86.sse41},
                    {"sse4_2", p.arch.x86.sse42},
                    {"aes", p.arch.x86.aes},
                    {"avx", p.arch.x86.avx},
                    {"avx2", p.arch.x86.avx2},
                    {"avx512bw", p.arch.x86.avx512bw},
                    {"avx512_vnni", p.arch.x86.avx512vnni},
                    {"avx512vbmi", p.arch.x86.avx512vbmi},
                    {"bmi2", p.arch.x86.bmi2}};
    for (auto& f : features)
        EXPECT_EQ(f.value != 0, flags.count(f.name) != 0) << f.name;
    EXPECT_GT(strlen(p.arch.x86.vendorId), 0u);
#endif
    ZelProcessorDestruct(&p);
}

/* Two tables start the module: the record lives until the last of them stops it. */
TEST(ProcessorTest, TheRecordLivesUntilTheLastStop)
{
    ZelLogInitialize();
    ASSERT_TRUE(ZelProcessorInitialize());
    const size_t cores = ZelVectorSize(&ZelProcessorGetCurrent()->cores);
    ASSERT_GT(cores, 0u);
    ASSERT_TRUE(ZelProcessorInitialize());
    ZelProcessorUninitialize();
    EXPECT_EQ(ZelVectorSize(&ZelProcessorGetCurrent()->cores), cores) << "the first stop took the record";
    ZelProcessorUninitialize();
    EXPECT_EQ(ZelVectorSize(&ZelProcessorGetCurrent()->cores), 0u);
    ZelProcessorUninitialize(); /* one stop too many changes nothing */
    ASSERT_TRUE(ZelProcessorInitialize());
    EXPECT_EQ(ZelVectorSize(&ZelProcessorGetCurrent()->cores), cores);
    ZelProcessorUninitialize();
    ZelLogUninitialize();
}

TEST(ProcessorTest, DescriptionIsLoggedOnFirstUse)
{
    ZelLogInitialize();
    ASSERT_TRUE(ZelProcessorInitialize());
    int category = ZelLogFindCategory("ZelProcessor");
    ASSERT_GE(category, 0);
    const ZelProcessor* p = nullptr;
    {
        ZelLogCapture capture(category, {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
        p = ZelProcessorGetCurrent();
        ZelProcessorGetCurrent();
        std::vector<std::string> messages = capture.Messages();
        char expected[256];
        snprintf(expected, sizeof expected, "Processor: %s, %u logical cores (%u phys), %u MHz",
                 ZelProcessorModelGetName(p->model), p->numLogicalCores, (uint32_t)p->numPhysicalCores, p->speed);
        int infoLines = 0;
        for (const std::string& m : messages)
        {
            infoLines += m == expected;
            printf("%s\n", m.c_str()); /* this machine's description */
        }
        EXPECT_EQ(infoLines, 1);
        if (p->model == 0)
        {
            EXPECT_NE(messages.front().find("Unknown x86 processor model: vendor ID \""), std::string::npos);
        }
    }
    ZelProcessorUninitialize();
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
