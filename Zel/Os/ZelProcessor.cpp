/*
 * Builds a record of the processor the program runs on and hands out one shared copy of it.
 * Construction sets the architecture from the build, reads vendor, model and features through a
 * table of CPUID calls, then takes core counts and speed from the platform layer and copies the
 * result into one entry per logical core. ZelProcessorInitialize must succeed before
 * ZelProcessorGetCurrent has a filled record to return, and starts and stops are counted so that
 * the last stop frees it. The setters serve records filled by hand, and those for x86 or ARM
 * fields refuse a record of the other kind.
 */
#include "Zel/Os/ZelProcessor.h"

#include "Zel/Os/Platform/ZelProcessorPlatform.h"
#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <string.h>

// The shared record, zeroed until the first successful start. Callers hold pointers into it, so
// its core list must not be read after the last stop has destructed it.
static ZelProcessor gProcessor_;
/* Starts not yet stopped: the OS layer's table and the VP9 codec's both start this module, and the
   record goes with the last stop, not with the first (a second build leaked the first's core list, a
   first stop freed what the other still read). Starts run one at a time, as module tables do. */
static int32_t gProcessorStarts_;
// Negative until a start registers the category; ZelProcessorInitialize treats a negative result
// as failure.
static std::atomic<int> gProcessorCategory_{-1};
/* Plain flags: two first callers at once may both log, which is harmless. */
static ZelBool gWarningsLogged_;
// Stopping the module resets neither flag, so a later start in the same process does not bring the
// reports again.
static ZelBool gInfoLogged_;

/* ---- name tables ---- */

static const char* const kVendorNames_[] = {"Unknown", "Intel", "AMD", "ARM", "Qualcomm", "Apple"};

// The position in this table is the model code, and both signature tables below store these
// positions: code 19 is "Intel Nehalem". A name inserted in the middle would shift the later
// codes, so new names go at the end.
static const char* const kModelNames_[] = {
    "Unknown", "Intel 486DX", "Intel 486SX", "Intel DX2", "Intel 486SL", "Intel SX2", "Intel DX4",
    "Intel Pentium", "Intel Pentium MMX", "Intel PentiumPro", "Intel PentiumII", "Intel Celeron",
    "Intel EP80579", "Intel PentiumIII", "Intel PentiumM", "Intel Core", "Intel Core2", "Intel Pentium4",
    "Intel Atom", "Intel Nehalem", "Intel Westmere", "Intel Sandy Bridge", "Intel Ivy Bridge",
    "Intel Haswell", "Intel Broadwell", "Intel Skylake", "Intel Kaby Lake", "AMD K5", "AMD K6", "AMD K7",
    "AMD K8", "AMD K10", "AMD Fusion", "AMD Bulldozer", "AMD Piledriver", "AMD Steamroller",
    "AMD Excavator", "AMD Bobcat", "AMD Jaguar", "AMD Puma", "ARM Cortex-A5", "ARM Cortex-A7",
    "ARM Cortex-A8", "ARM Cortex-A9", "ARM Cortex-A15", "ARM Cortex-A17", "ARM Cortex-A53",
    "ARM Cortex-A57", "ARM Cortex-A72", "ARM Cortex-A73", "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3", "Qualcomm Snapdragon S4 Plus", "Qualcomm Snapdragon S4 Pro",
    "Qualcomm Snapdragon 820/821, little core", "Qualcomm Snapdragon 820/821, big core", "Apple A6",
    "Apple A7", "Apple A8", "Apple A9", "Apple A10"};
// Catches an added or dropped name, but not two names that changed places.
static_assert(ZEL_ARRAY_SIZE(kModelNames_) == 61, "model codes run from 0 to 60");

// Indexed by architecture code, which is not the ARM version number: code 9 reads "7" and code 10
// reads "8".
static const char* const kArmArchitectureNames_[] = {"Unknown", "3", "4", "4T", "5", "5T",
                                                    "5TE", "5TEJ", "6TEJ", "7", "8"};

// The table follows the ZEL_PROCESSOR_VENDOR_ values, 0 to 5. The code is unsigned, so one upper
// bound is enough.
const char* ZelProcessorVendorGetName(uint32_t vendor)
{
    return vendor < ZEL_ARRAY_SIZE(kVendorNames_) ? kVendorNames_[vendor] : "Unknown";
}

// Model codes are signed, so both ends are checked: 60 gives "Apple A10", while -1 and 61 give
// "Unknown".
const char* ZelProcessorModelGetName(int32_t model)
{
    return model >= 0 && (uint32_t)model < ZEL_ARRAY_SIZE(kModelNames_) ? kModelNames_[model] : "Unknown";
}

// Takes the code kept in the ARM block, with the same fallback as the other name lookups.
const char* ZelProcessorArmArchitectureGetName(uint32_t architecture)
{
    return architecture < ZEL_ARRAY_SIZE(kArmArchitectureNames_) ? kArmArchitectureNames_[architecture]
                                                                 : "Unknown";
}

/* ---- model signatures: ext family / ext model / family / model of CPUID leaf 1 ---- */

struct ProcessorSignature_
{
    // The raw bit fields of the signature, not the combined family and model that
    // ZelProcessorIdentifyX86 stores. The table rows are filled by position, so the order of the
    // fields matters.
    uint8_t extFamily, extModel, family, model;
    int32_t code;
};

// Example: signature 0x506E3 splits into extended family 0, extended model 5, family 6 and model
// 0xE, which matches the row with code 25, "Intel Skylake". The stepping, 3 here, takes no part in
// the match.
static constexpr ProcessorSignature_ kIntelSignatures_[] = {
    {0, 0, 4, 0x0, 1},  {0, 0, 4, 0x1, 1},  {0, 0, 4, 0x2, 2},  {0, 0, 4, 0x3, 3},  {0, 0, 4, 0x7, 3},
    {0, 0, 4, 0x4, 4},  {0, 0, 4, 0x5, 5},  {0, 0, 4, 0x8, 6},  {0, 0, 5, 0x1, 7},  {0, 0, 5, 0x2, 7},
    {0, 0, 5, 0x3, 7},  {0, 5, 6, 0xC, 7},  {0, 0, 5, 0x4, 8},  {0, 0, 6, 0x1, 9},  {0, 0, 6, 0x3, 10},
    {0, 0, 6, 0x5, 10}, {0, 0, 6, 0x6, 11}, {0, 1, 6, 0x6, 11}, {0, 3, 6, 0x7, 11}, {0, 4, 6, 0xC, 11},
    {0, 1, 6, 0x5, 12}, {0, 0, 6, 0x7, 13}, {0, 0, 6, 0x8, 13}, {0, 0, 6, 0xA, 13}, {0, 0, 6, 0xB, 13},
    {0, 0, 6, 0x9, 14}, {0, 0, 6, 0xD, 14}, {0, 0, 6, 0xE, 15}, {0, 0, 6, 0xF, 16}, {0, 1, 6, 0x7, 16},
    {0, 0, 0xF, 0, 17}, {0, 0, 0xF, 1, 17}, {0, 0, 0xF, 2, 17}, {0, 0, 0xF, 3, 17}, {0, 0, 0xF, 4, 17},
    {0, 0, 0xF, 6, 17}, {0, 1, 6, 0xC, 18}, {0, 2, 6, 0x6, 18}, {0, 3, 6, 0x6, 18}, {0, 4, 6, 0xD, 18},
    {0, 1, 6, 0xA, 19}, {0, 1, 6, 0xD, 19}, {0, 1, 6, 0xE, 19}, {0, 2, 6, 0xE, 19}, {0, 2, 6, 0xF, 20},
    {0, 2, 6, 0xC, 20}, {0, 2, 6, 0x5, 20}, {0, 2, 6, 0xA, 21}, {0, 2, 6, 0xD, 21}, {0, 3, 6, 0xA, 22},
    {0, 3, 6, 0xE, 22}, {0, 3, 6, 0xC, 23}, {0, 3, 6, 0xF, 23}, {0, 4, 6, 0x5, 23}, {0, 4, 6, 0x6, 23},
    {0, 4, 6, 0x7, 24}, {0, 3, 6, 0xD, 24}, {0, 4, 6, 0xF, 25}, {0, 5, 6, 0xE, 25}, {0, 4, 6, 0xE, 25},
    {0, 8, 6, 0xE, 26}, {0, 9, 6, 0xE, 26},
};

// From family 15 on, the extended family tells the generations apart: family 0xF with model 1 is
// code 32 under extended family 3 but code 33 under extended family 6.
static constexpr ProcessorSignature_ kAmdSignatures_[] = {
    {0, 0, 5, 0x0, 27},   {0, 0, 5, 0x1, 27},   {0, 0, 5, 0x2, 27},   {0, 0, 5, 0x6, 28},
    {0, 0, 5, 0x7, 28},   {0, 0, 5, 0x8, 28},   {0, 0, 5, 0x9, 28},   {0, 0, 5, 0xD, 28},
    {0, 0, 6, 0x2, 29},   {0, 0, 6, 0x3, 29},   {0, 0, 6, 0x4, 29},   {0, 0, 6, 0x6, 29},
    {0, 0, 6, 0x8, 29},   {0, 0, 0xF, 0x4, 30}, {0, 0, 0xF, 0x5, 30}, {0, 2, 0xF, 0xB, 30},
    {0, 2, 0xF, 0xC, 30}, {0, 2, 0xF, 0xF, 30}, {0, 4, 0xF, 0x3, 30}, {0, 6, 0xF, 0xB, 30},
    {1, 0, 0xF, 0x2, 31}, {1, 0, 0xF, 0x4, 31}, {1, 0, 0xF, 0x6, 31}, {1, 0, 0xF, 0x8, 31},
    {1, 0, 0xF, 0xA, 31}, {3, 0, 0xF, 0x1, 32}, {6, 0, 0xF, 0x1, 33}, {6, 0, 0xF, 0x2, 34},
    {6, 1, 0xF, 0x0, 34}, {6, 1, 0xF, 0x3, 34}, {6, 3, 0xF, 0x0, 35}, {6, 6, 0xF, 0x0, 36},
    {6, 6, 0xF, 0x5, 36}, {5, 0, 0xF, 0x1, 37}, {7, 0, 0xF, 0x0, 38}, {7, 3, 0xF, 0x0, 39},
};

// Scans the table in order and returns the code of the first row whose four fields all match. N is
// deduced from the array, so a longer table needs no change here.
template <size_t N>
static int32_t LookupSignature_(const ProcessorSignature_ (&table)[N], uint32_t eax)
{
    for (const ProcessorSignature_& s : table)
        if (s.extFamily == ZelProcessorSignatureGetExtendedFamily(eax) &&
            s.extModel == ZelProcessorSignatureGetExtendedModel(eax) &&
            s.family == ZelProcessorSignatureGetFamily(eax) && s.model == ZelProcessorSignatureGetModel(eax))
            return s.code;
    // No row matched: 0 is the "Unknown" model, which also makes LogProcessorWarnings report the
    // signature.
    return 0;
}

/* ---- CPUID ---- */

static ZelBool SystemCpuidAvailable_(void*)
{
    return ZelPlatformCpuidAvailable();
}

// Adapters that give the platform calls the shape ZelProcessorCpuidOps wants; the context is
// ignored because the machine itself is the source.
static void SystemCpuid_(void*, uint32_t leaf, uint32_t subLeaf, uint32_t regs[4])
{
    ZelPlatformCpuid(leaf, subLeaf, regs);
}

static uint64_t SystemXgetbv_(void*, uint32_t index)
{
    return ZelPlatformXgetbv(index);
}

// Filled by position: available, cpuid, xgetbv, context.
static const ZelProcessorCpuidOps kSystemCpuidOps_ = {SystemCpuidAvailable_, SystemCpuid_, SystemXgetbv_, NULL};

const ZelProcessorCpuidOps* ZelProcessorCpuidOpsGetSystem(void)
{
    return &kSystemCpuidOps_;
}

// Asks for sub-leaf 0. Some leaves, such as 4 and 7, select their data by sub-leaf, so a caller
// that wants another one uses ZelProcessorCpuidEx.
void ZelProcessorCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
    ZelProcessorCpuidEx(leaf, 0, eax, ebx, ecx, edx);
}

// Writes all four outputs, as zeros where CPUID is not available, so a caller can test feature
// bits without a separate check. None of the pointers may be null.
void ZelProcessorCpuidEx(uint32_t leaf, uint32_t subLeaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
                         uint32_t* edx)
{
    uint32_t regs[4] = {0, 0, 0, 0};
    if (ZelPlatformCpuidAvailable())
        ZelPlatformCpuid(leaf, subLeaf, regs);
    *eax = regs[0];
    *ebx = regs[1];
    *ecx = regs[2];
    *edx = regs[3];
}

// Makes no check of its own: the caller first confirms that leaf 1 has ECX bit 27 set, as
// ZelProcessorIdentifyX86 does.
uint64_t ZelProcessorXgetbv(uint32_t index)
{
    return ZelPlatformXgetbv(index);
}

// Gives 0 where CPUID is not available, so a test such as "at least 4" fails without a special
// case.
uint32_t ZelProcessorCpuidMaxLeaf(ZelBool extended)
{
    return ZelPlatformCpuidAvailable() ? ZelPlatformCpuidMaxLeaf(extended) : 0;
}

// The first leaf of a range, 0 or 0x80000000, reports the highest leaf of that range in EAX. This
// goes through ops, so a replayed processor answers for itself, whereas ZelProcessorCpuidMaxLeaf
// asks the real machine.
static uint32_t MaxLeaf_(const ZelProcessorCpuidOps* ops, uint32_t base)
{
    uint32_t regs[4];
    ops->cpuid(ops->context, base, 0, regs);
    return regs[0];
}

// The registers arrive as EAX, EBX, ECX, EDX, so the copy order is 1, 3, 2: "Genu", "ineI",
// "ntel". The text has no terminator of its own, hence the thirteenth byte.
static void ReadVendorString_(const ZelProcessorCpuidOps* ops, char out[13])
{
    uint32_t regs[4];
    ops->cpuid(ops->context, 0, 0, regs);
    memcpy(out, &regs[1], 4); /* EBX, EDX, ECX spell the vendor */
    memcpy(out + 4, &regs[3], 4);
    memcpy(out + 8, &regs[2], 4);
    out[12] = '\0';
}

// Yields exactly 0 or 1, which the uint8_t flags can hold without loss; bit must be below 32.
static inline ZelBool Bit_(uint32_t word, unsigned bit)
{
    return (word >> bit) & 1u;
}

// Tells whether arch.x86 is the live member of the union; readers and setters of that block ask
// this first.
static ZelBool IsX86Kind_(uint32_t architecture)
{
    return architecture == ZEL_PROCESSOR_ARCHITECTURE_X86 || architecture == ZEL_PROCESSOR_ARCHITECTURE_X86_64;
}

// The same test for arch.arm.
static ZelBool IsArmKind_(uint32_t architecture)
{
    return architecture == ZEL_PROCESSOR_ARCHITECTURE_ARM || architecture == ZEL_PROCESSOR_ARCHITECTURE_ARM64;
}

// Identification never fails: without CPUID the record keeps an unknown vendor, model 0 and a
// zeroed x86 block, and the result is still ZEL_TRUE. The architecture is neither checked nor set,
// so the caller must already have made this an x86 record, since the writes go into the shared
// union.
ZelBool ZelProcessorIdentifyX86(ZelProcessor* processor, const ZelProcessorCpuidOps* ops)
{
    ZelProcessorX86* x = &processor->arch.x86;
    // Clearing first matters because many fields below are set only under a condition; a skipped
    // one must read as 0 and not keep a value from an earlier use of the record.
    memset(x, 0, sizeof *x);
    processor->vendor = ZEL_PROCESSOR_VENDOR_UNKNOWN;
    processor->model = 0;
    if (!ops->available(ops->context))
        return ZEL_TRUE;

    ReadVendorString_(ops, x->vendorId);
    // Only these two vendors have a signature table. Another vendor stays unknown with model 0,
    // but its family, stepping and feature flags are still filled in.
    if (strcmp(x->vendorId, "GenuineIntel") == 0)
        processor->vendor = ZEL_PROCESSOR_VENDOR_INTEL;
    else if (strcmp(x->vendorId, "AuthenticAMD") == 0)
        processor->vendor = ZEL_PROCESSOR_VENDOR_AMD;

    uint32_t leaf1[4];
    // Leaf 1 returns the signature in EAX and the feature bits in ECX and EDX.
    ops->cpuid(ops->context, 1, 0, leaf1);
    uint32_t eax = leaf1[0], ecx = leaf1[2], edx = leaf1[3];
    if (processor->vendor == ZEL_PROCESSOR_VENDOR_INTEL)
        processor->model = LookupSignature_(kIntelSignatures_, eax);
    else if (processor->vendor == ZEL_PROCESSOR_VENDOR_AMD)
        processor->model = LookupSignature_(kAmdSignatures_, eax);

    uint32_t baseFamily = ZelProcessorSignatureGetFamily(eax);
    uint32_t extFamily = ZelProcessorSignatureGetExtendedFamily(eax);
    uint32_t baseModel = ZelProcessorSignatureGetModel(eax);
    uint32_t extModel = ZelProcessorSignatureGetExtendedModel(eax);
    /* AMD before family 15 leaves the extended fields out of the count. */
    ZelBool oldAmd = baseFamily < 15 && processor->vendor == ZEL_PROCESSOR_VENDOR_AMD;
    // Example: AMD signature 0x600F12 has family 15 and extended family 6, so the family becomes
    // 21.
    x->family = (extFamily == 0 || oldAmd) ? baseFamily : baseFamily + extFamily;
    // The extended model supplies the high four bits: Intel signature 0x506E3 gives 5 * 16 + 14 =
    // 94.
    x->model = (extModel == 0 || oldAmd) ? baseModel : extModel * 16 + baseModel;
    x->stepping = ZelProcessorSignatureGetStepping(eax);

    // These flags come straight from the leaf 1 bits; the check of the state saved by the OS
    // starts with AVX below.
    x->htt = Bit_(edx, 28);
    x->sse = Bit_(edx, 25);
    x->sse2 = Bit_(edx, 26);
    x->sse3 = Bit_(ecx, 0);
    x->ssse3 = Bit_(ecx, 9);
    x->sse41 = Bit_(ecx, 19);
    x->sse42 = Bit_(ecx, 20);
    x->aes = Bit_(ecx, 25);
    /* AVX needs the OS to save the YMM state as well as the instructions. */
    if (Bit_(ecx, 27) && (ops->xgetbv(ops->context, 0) & 0x6u) == 0x6u)
    {
        // The test above reads bit 27 (OSXSAVE) before it calls XGETBV, because that instruction
        // faults when the OS has not enabled it. Mask 0x6 covers the XMM and YMM state bits, and
        // both must be set. If either check fails, avx, avx2 and the AVX-512 flags stay 0.
        x->avx = Bit_(ecx, 28);
        // The maximum is checked because an Intel processor asked for a basic leaf beyond it
        // answers with the data of its highest leaf, whose bits would be misread as features.
        if (MaxLeaf_(ops, 0) >= 7)
        {
            uint32_t leaf7[4];
            ops->cpuid(ops->context, 7, 0, leaf7);
            // In leaf 7, index 1 is EBX and index 2 is ECX.
            x->avx2 = Bit_(leaf7[1], 5);
            /* AVX-512 also needs the mask registers and all 32 ZMM registers saved. */
            if ((ops->xgetbv(ops->context, 0) & 0xE0u) == 0xE0u)
            {
                // Needs both Foundation (EBX bit 16) and BW (EBX bit 30). Mask 0xE0 above covers
                // three state bits: the mask registers, the upper halves of ZMM0 to ZMM15, and
                // ZMM16 to ZMM31.
                x->avx512bw = Bit_(leaf7[1], 16) && Bit_(leaf7[1], 30);
                // Must follow the line above, since this flag and the next both build on avx512bw.
                // EBX bit 31 is VL and ECX bit 11 is VNNI.
                x->avx512vnni = x->avx512bw && Bit_(leaf7[1], 31) && Bit_(leaf7[2], 11);
                x->avx512vbmi = x->avx512bw && Bit_(leaf7[2], 1);
            }
        }
    }

    if (MaxLeaf_(ops, 0) >= 7)
    {
        // Leaf 7 is read again outside the AVX block so that BMI2 is reported even when the OS
        // does not save the YMM state.
        uint32_t leaf7[4];
        ops->cpuid(ops->context, 7, 0, leaf7);
        x->bmi2 = Bit_(leaf7[1], 8);
    }

    // The brand text takes leaves 0x80000002 to 0x80000004; if the last is not offered,
    // brandString stays empty from the clearing above.
    if (MaxLeaf_(ops, 0x80000000u) >= 0x80000004u)
    {
        // Three leaves of four registers each: leaf i fills words 4 * i to 4 * i + 3, 48 bytes in
        // all.
        uint32_t words[12];
        for (uint32_t i = 0; i < 3; ++i)
            ops->cpuid(ops->context, 0x80000002u + i, 0, words + 4 * i);
        // One byte more than the 48 read, because the text may fill them all without a terminator.
        char brand[49];
        memcpy(brand, words, 48);
        brand[48] = '\0';
        const char* p = brand;
        while (*p == ' ')
            ++p;
        // Skips the leading spaces that pad some brand strings. The count includes the terminator
        // and is at most 49, the size of the field.
        memmove(x->brandString, p, strlen(p) + 1);
    }
    return ZEL_TRUE;
}

/* ---- construction ---- */

static ZelBool SystemTimesSampler_(void*, ZelProcessorTimes* times)
{
    // Samples into a local first, so the caller's record is left as it was when the platform call
    // fails.
    ZelPlatformCpuTimes t;
    if (!ZelPlatformGetSystemTimes(&t))
        return ZEL_FALSE;
    times->idleTime = t.idle;
    times->totalTime = t.total;
    return ZEL_TRUE;
}

static ZelBool CoreTimesSampler_(void*, ZelProcessorTimes* times, uint32_t* count)
{
    // The cast below hands the caller's array straight to the platform layer. The assertion
    // compares sizes only, so the two structures must also keep their fields in the same order.
    static_assert(sizeof(ZelPlatformCpuTimes) == sizeof(ZelProcessorTimes), "same layout");
    ZelPlatformCpuTimes* out = reinterpret_cast<ZelPlatformCpuTimes*>(times);
    return ZelPlatformGetCoreTimes(out, count);
}

static ZelBool NoSystemTimes_(void*, ZelProcessorTimes*)
{
    return ZEL_FALSE;
}

static ZelBool NoCoreTimes_(void*, ZelProcessorTimes*, uint32_t*)
{
    return ZEL_FALSE;
}

// Decided when the program is compiled, so a 32-bit x86 build reports X86 even on a 64-bit
// processor.
static uint32_t BuildArchitecture_(void)
{
#if defined(__x86_64__)
    return ZEL_PROCESSOR_ARCHITECTURE_X86_64;
#elif defined(__i386__)
    return ZEL_PROCESSOR_ARCHITECTURE_X86;
#elif defined(__aarch64__)
    return ZEL_PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
    return ZEL_PROCESSOR_ARCHITECTURE_ARM;
#else
    return ZEL_PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

/* Physical cores from the OS listing, else from the package topology CPUID reports on Intel. */
static ZelBool CountCores_(const ZelProcessor* processor, uint32_t* physical, uint32_t* logical)
{
    *logical = ZelPlatformGetLogicalProcessorCount();
    // No logical processors means no usable answer, and ZelProcessorConstruct fails with it.
    if (*logical == 0)
        return ZEL_FALSE;
    // A count from the OS is final: 0 is a failure and does not fall through to CPUID.
    if (ZelPlatformGetPhysicalCoreCount(physical))
        return *physical != 0;
    *physical = *logical;
    // Without Intel topology to consult, each logical core is taken to be a physical one.
    if (processor->vendor != ZEL_PROCESSOR_VENDOR_INTEL || !ZelPlatformCpuidAvailable())
        return ZEL_TRUE;
    uint32_t regs[4];
    ZelPlatformCpuid(1, 0, regs);
    // EBX bits 16 to 23 hold the number of logical processor IDs per package.
    uint32_t logicalPerPackage = (regs[1] >> 16) & 0xFFu;
    uint32_t coresPerPackage = 0;
    if (ZelPlatformCpuidMaxLeaf(ZEL_FALSE) >= 4)
    {
        // Leaf 4 keeps the number of core IDs per package, minus one, in EAX bits 26 to 31, hence
        // the + 1.
        ZelPlatformCpuid(4, 0, regs);
        coresPerPackage = (regs[0] >> 26) + 1;
    }
    if (logicalPerPackage == 0 || coresPerPackage == 0)
        return ZEL_TRUE;
    uint32_t threadsPerCore = logicalPerPackage / coresPerPackage;
    // Example: 16 logical and 8 cores per package give 2 threads per core, so 16 logical
    // processors make 8 physical cores. With 16 and 6 the division leaves a remainder, and the
    // count fails instead of giving a rounded figure.
    if (threadsPerCore == 0 || logicalPerPackage % coresPerPackage != 0 || *logical % threadsPerCore != 0)
        return ZEL_FALSE;
    *physical = *logical / threadsPerCore;
    return ZEL_TRUE;
}

// Gives each logical core the same values as the whole processor, differing only in index, so the
// vendor, model, speed and core count must be set beforehand. On failure the list may be partly
// filled, and the caller destructs it.
static ZelBool FillCoreList_(ZelProcessor* processor)
{
    ZelVectorClear(&processor->cores);
    ZelProcessorCore core;
    memset(&core, 0, sizeof core);
    core.architecture = processor->architecture;
    core.vendor = processor->vendor;
    core.model = processor->model;
    core.speed = processor->speed;
    // The ARM block shares its storage with the x86 one, so it is read only for ARM kinds; on
    // other kinds these fields stay 0 from the clearing above.
    if (IsArmKind_(processor->architecture))
    {
        core.implementer = processor->arch.arm.implementer;
        core.variant = processor->arch.arm.variant;
        core.armArchitecture = processor->arch.arm.architecture;
        core.part = processor->arch.arm.part;
        core.revision = processor->arch.arm.revision;
    }
    for (uint32_t i = 0; i < processor->numLogicalCores; ++i)
    {
        core.index = i;
        if (!ZelVectorPushBack(&processor->cores, &core))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Makes a record without looking at the machine, ready for the setters. It counts as one core, yet
// its core list is empty.
ZelProcessor* ZelProcessorConstructDefault(ZelProcessor* processor, ZelAllocator* allocator)
{
    // Comes before the vector is constructed, which it would otherwise wipe.
    memset(processor, 0, sizeof *processor);
    ZelVectorConstructDefault(&processor->cores, allocator);
    processor->numPhysicalCores = 1;
    processor->numLogicalCores = 1;
    processor->getSystemTimes = NoSystemTimes_;
    processor->getCoreTimes = NoCoreTimes_;
    return processor;
}

// The order of steps matters: the architecture decides whether CPUID is read, CountCores_ needs
// the vendor, and FillCoreList_ copies everything found before it. On failure it returns NULL with
// the core list already destructed, so the caller must not call ZelProcessorDestruct.
ZelProcessor* ZelProcessorConstruct(ZelProcessor* processor, ZelAllocator* allocator)
{
    ZelProcessorConstructDefault(processor, allocator);
    processor->architecture = BuildArchitecture_();
    if (IsX86Kind_(processor->architecture))
        ZelProcessorIdentifyX86(processor, &kSystemCpuidOps_);

    uint32_t physical, logical;
    if (!CountCores_(processor, &physical, &logical))
    {
        ZelVectorDestruct(&processor->cores);
        return NULL;
    }
    processor->numPhysicalCores = (int32_t)physical;
    processor->numLogicalCores = logical;

    uint32_t speed = ZelPlatformGetProcessorSpeed();
    // A reading below 200, 0 included, is stored as 200 MHz, so a constructed record never has
    // speed 0.
    processor->speed = speed < 200 ? 200 : speed;

    if (!FillCoreList_(processor))
    {
        ZelVectorDestruct(&processor->cores);
        return NULL;
    }
    processor->getSystemTimes = SystemTimesSampler_;
    processor->getCoreTimes = CoreTimesSampler_;
    processor->samplerUserData = NULL;
    return processor;
}

// Releases the core list only; the storage of the record belongs to the caller.
void ZelProcessorDestruct(ZelProcessor* processor)
{
    ZelVectorDestruct(&processor->cores);
}

// Percentage of time spent busy between two samples of running totals. Pass the older sample
// first: the differences are unsigned and would wrap the other way round.
uint32_t ZelProcessorTimesGetUsage(const ZelProcessorTimes* earlier, const ZelProcessorTimes* later)
{
    uint64_t total = later->totalTime - earlier->totalTime;
    uint64_t idle = later->idleTime - earlier->idleTime;
    if (total == 0)
    {
        /* No time passed between the samples: report the usage since start-up instead. */
        if (later->totalTime == 0)
            return 0;
        total = later->totalTime;
        idle = later->idleTime;
    }
    // Adding half the total rounds the idle share to the nearest percent. Example: idle 1 of total
    // 3 gives (100 + 1) / 3 = 33, so the usage is 67.
    return (uint32_t)(100 - (idle * 100 + total / 2) / total);
}

/* ---- setters ---- */

ZelBool ZelProcessorSetArchitecture(ZelProcessor* processor, uint32_t architecture)
{
    // The old block means nothing under another kind, so any change clears it, even from X86 to
    // X86_64. Set the architecture first and the x86 or ARM fields afterwards.
    if (processor->architecture != architecture)
        memset(&processor->arch, 0, sizeof processor->arch);
    processor->architecture = architecture;
    return ZEL_TRUE;
}

// Plain setters that accept any value and return ZEL_TRUE, for uniformity with the setters that
// can refuse.
#define ZEL_PROCESSOR_SETTER_(name, field, type)                                                             \
    ZelBool ZelProcessorSet##name(ZelProcessor* processor, type value)                                       \
    {                                                                                                        \
        processor->field = value;                                                                            \
        return ZEL_TRUE;                                                                                     \
    }
// These change the processor record alone: a new core count does not resize the core list, and a
// new speed or model does not reach its entries.
ZEL_PROCESSOR_SETTER_(Vendor, vendor, uint32_t)
ZEL_PROCESSOR_SETTER_(Model, model, int32_t)
ZEL_PROCESSOR_SETTER_(NumPhysicalCores, numPhysicalCores, int32_t)
ZEL_PROCESSOR_SETTER_(NumLogicalCores, numLogicalCores, uint32_t)
ZEL_PROCESSOR_SETTER_(Speed, speed, uint32_t)

#define ZEL_PROCESSOR_KIND_SETTER_(name, kind, field, type, convert)                                         \
    ZelBool ZelProcessorSet##name(ZelProcessor* processor, type value)                                       \
    {                                                                                                        \
        if (!Is##kind##Kind_(processor->architecture))                                                        \
            return ZEL_FALSE;                                                                                \
        processor->field = convert(value);                                                                   \
        return ZEL_TRUE;                                                                                     \
    }
#define ZEL_PROCESSOR_AS_IS_(v) (v)
#define ZEL_PROCESSOR_AS_FLAG_(v) (uint8_t)((v) ? 1 : 0)
ZEL_PROCESSOR_KIND_SETTER_(X86Family, X86, arch.x86.family, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(X86Model, X86, arch.x86.model, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(X86Stepping, X86, arch.x86.stepping, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(X86Htt, X86, arch.x86.htt, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Sse, X86, arch.x86.sse, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Sse2, X86, arch.x86.sse2, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Sse3, X86, arch.x86.sse3, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Ssse3, X86, arch.x86.ssse3, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Sse41, X86, arch.x86.sse41, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Sse42, X86, arch.x86.sse42, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Aes, X86, arch.x86.aes, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Avx, X86, arch.x86.avx, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(X86Avx2, X86, arch.x86.avx2, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(ArmImplementer, Arm, arch.arm.implementer, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(ArmVariant, Arm, arch.arm.variant, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(ArmArchitecture, Arm, arch.arm.architecture, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(ArmPart, Arm, arch.arm.part, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(ArmRevision, Arm, arch.arm.revision, uint32_t, ZEL_PROCESSOR_AS_IS_)
ZEL_PROCESSOR_KIND_SETTER_(ArmNeon, Arm, arch.arm.neon, ZelBool, ZEL_PROCESSOR_AS_FLAG_)
ZEL_PROCESSOR_KIND_SETTER_(ArmFeature2, Arm, arch.arm.feature2, ZelBool, ZEL_PROCESSOR_AS_FLAG_)

/* Copies at most size - 1 characters: a shorter source must not be read past its end. */
static void CopyText_(char* destination, size_t size, const char* source)
{
    // size must be at least 1, or size - 1 wraps. Example: "GenuineIntel" into 13 bytes copies 12
    // characters and leaves one zero.
    size_t n = strnlen(source, size - 1);
    memcpy(destination, source, n);
    // Zeroes the whole tail, which ends the text and also removes what is left of a longer earlier
    // one.
    memset(destination + n, 0, size - n);
}

// Keeps at most 12 characters and leaves the vendor code as it is.
ZelBool ZelProcessorSetX86VendorId(ZelProcessor* processor, const char* vendorId)
{
    if (!IsX86Kind_(processor->architecture))
        return ZEL_FALSE;
    CopyText_(processor->arch.x86.vendorId, sizeof processor->arch.x86.vendorId, vendorId);
    return ZEL_TRUE;
}

// Keeps at most 48 characters. Leading spaces are stored as given, unlike in
// ZelProcessorIdentifyX86.
ZelBool ZelProcessorSetX86BrandString(ZelProcessor* processor, const char* brandString)
{
    if (!IsX86Kind_(processor->architecture))
        return ZEL_FALSE;
    CopyText_(processor->arch.x86.brandString, sizeof processor->arch.x86.brandString, brandString);
    return ZEL_TRUE;
}

/* ---- core records ---- */

ZelProcessorCore* ZelProcessorCoreConstructCopy(ZelProcessorCore* core, const ZelProcessorCore* other)
{
    *core = *other;
    return core;
}

ZelProcessorCore* ZelProcessorCoreAssign(ZelProcessorCore* core, const ZelProcessorCore* other)
{
    *core = *other;
    return core;
}

// Empty because a core record holds plain numbers and owns nothing.
void ZelProcessorCoreDestruct(ZelProcessorCore*)
{
}

// A change of kind clears the five ARM identity fields, even between ARM and ARM64, so they are
// set after it. Vendor, model, speed and index are kept.
ZelBool ZelProcessorCoreSetArchitecture(ZelProcessorCore* core, uint32_t architecture)
{
    if (core->architecture != architecture)
        core->implementer = core->variant = core->armArchitecture = core->part = core->revision = 0;
    core->architecture = architecture;
    return ZEL_TRUE;
}

// With armOnly true the setter refuses a core of another kind and leaves the field unchanged; with
// false the kind is not looked at.
#define ZEL_PROCESSOR_CORE_SETTER_(name, field, type, armOnly)                                               \
    ZelBool ZelProcessorCoreSet##name(ZelProcessorCore* core, type value)                                    \
    {                                                                                                        \
        if (armOnly && !IsArmKind_(core->architecture))                                                       \
            return ZEL_FALSE;                                                                                \
        core->field = value;                                                                                 \
        return ZEL_TRUE;                                                                                     \
    }
ZEL_PROCESSOR_CORE_SETTER_(Vendor, vendor, uint32_t, false)
ZEL_PROCESSOR_CORE_SETTER_(Model, model, int32_t, false)
ZEL_PROCESSOR_CORE_SETTER_(Speed, speed, uint32_t, false)
ZEL_PROCESSOR_CORE_SETTER_(Index, index, uint32_t, false)
ZEL_PROCESSOR_CORE_SETTER_(ArmImplementer, implementer, uint32_t, true)
ZEL_PROCESSOR_CORE_SETTER_(ArmVariant, variant, uint32_t, true)
ZEL_PROCESSOR_CORE_SETTER_(ArmArchitecture, armArchitecture, uint32_t, true)
ZEL_PROCESSOR_CORE_SETTER_(ArmPart, part, uint32_t, true)
ZEL_PROCESSOR_CORE_SETTER_(ArmRevision, revision, uint32_t, true)

/* ---- module ---- */

ZelBool ZelProcessorInitialize(void)
{
    // The record is already built, so a further start only adds to the count and owes one stop of
    // its own.
    if (gProcessorStarts_ > 0)
    {
        ++gProcessorStarts_;
        return ZEL_TRUE;
    }
    gProcessorCategory_ = ZelLogRegisterCategory("ZelProcessor", "Processor and CPU information");
    // A failed start, here or below, leaves the count at 0: it needs no matching stop, and the
    // next call tries again from the beginning.
    if (gProcessorCategory_ < 0)
        return ZEL_FALSE;
    if (!ZelProcessorConstruct(&gProcessor_, ZelAllocatorGetDefault()))
        return ZEL_FALSE;
    // Set only once the record is complete, because a positive count is what tells later starts
    // that they can share it.
    gProcessorStarts_ = 1;
    return ZEL_TRUE;
}

void ZelProcessorUninitialize(void)
{
    // A stop without a start is ignored and does not take the count below 0. After two starts, the
    // first stop goes from 2 to 1 and returns; the second reaches 0 and destructs the record.
    if (gProcessorStarts_ <= 0 || --gProcessorStarts_ > 0)
        return;
    ZelProcessorDestruct(&gProcessor_);
}

static void LogProcessorWarnings(const ZelProcessor* p)
{
    if (p->vendor == ZEL_PROCESSOR_VENDOR_UNKNOWN)
    {
        // The architecture picks which union member may be printed; a record of neither kind logs
        // nothing.
        if (IsX86Kind_(p->architecture))
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, gProcessorCategory_, "Unknown x86 processor vendor: vendor ID \"%s\"",
                    p->arch.x86.vendorId);
        else if (IsArmKind_(p->architecture))
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, gProcessorCategory_,
                    "Unknown ARM processor vendor: implementor ID %#x ('%c')", p->arch.arm.implementer,
                    (char)(p->arch.arm.implementer & 0xFFu));
    }
    // Tested apart from the vendor, so a known vendor with an unlisted signature is still
    // reported, along with the values needed to add a table row.
    if (p->model == 0)
    {
        if (IsX86Kind_(p->architecture))
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, gProcessorCategory_,
                    "Unknown x86 processor model: vendor ID \"%s\" (%s), family ID %#x, model ID %#x, brand string "
                    "\"%s\"",
                    p->arch.x86.vendorId, ZelProcessorVendorGetName(p->vendor), p->arch.x86.family,
                    p->arch.x86.model, p->arch.x86.brandString);
        else if (IsArmKind_(p->architecture))
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, gProcessorCategory_,
                    "Unknown ARM processor model: implementor ID %#x ('%c', %s), part %#x", p->arch.arm.implementer,
                    (char)(p->arch.arm.implementer & 0xFFu), ZelProcessorVendorGetName(p->vendor),
                    p->arch.arm.part);
    }
}

static void LogProcessorInfo(const ZelProcessor* p)
{
    ZEL_LOG(ZEL_LOGLEVEL_INFO, gProcessorCategory_, "Processor: %s, %u logical cores (%u phys), %u MHz",
            ZelProcessorModelGetName(p->model), p->numLogicalCores, (uint32_t)p->numPhysicalCores, p->speed);
    // A core whose speed or model is 0 counts as not recorded, not as different.
    ZelBool differs = ZEL_FALSE;
    for (const ZelProcessorCore* c = p->cores.begin; c != p->cores.end; ++c)
        if ((c->speed != 0 && c->speed != p->speed) || (c->model != 0 && c->model != p->model))
            differs = ZEL_TRUE;
    if (!differs)
        return;
    // One core that differs is enough to list them all, so that the log shows the full
    // arrangement.
    for (const ZelProcessorCore* c = p->cores.begin; c != p->cores.end; ++c)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, gProcessorCategory_, "Core %u: %s, %u MHz", c->index,
                ZelProcessorModelGetName(c->model), c->speed);
}

// Returns the shared record, which the caller must neither change nor destruct;
// ZelProcessorInitialize has to have succeeded first.
const ZelProcessor* ZelProcessorGetCurrent(void)
{
    /* Each report waits for the first call at which its level is on. */
    if (!gWarningsLogged_ && ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, gProcessorCategory_))
    {
        // Set before logging, so a call that comes back here while the report is being written
        // does not start it again.
        gWarningsLogged_ = ZEL_TRUE;
        LogProcessorWarnings(&gProcessor_);
    }
    if (!gInfoLogged_ && ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, gProcessorCategory_))
    {
        gInfoLogged_ = ZEL_TRUE;
        LogProcessorInfo(&gProcessor_);
    }
    return &gProcessor_;
}
