/*
 * Declares the processor record, its per-core entries and the calls that fill, change and sample
 * them. The architecture field of a record says which half of its x86 and ARM union is live, so it
 * is set before that half is written and checked before it is read. A record comes either from the
 * running machine or from the default constructor followed by setters, and both kinds own a core
 * list that ZelProcessorDestruct releases. Shared access goes through ZelProcessorGetCurrent,
 * between a successful ZelProcessorInitialize and its matching ZelProcessorUninitialize.
 */
#ifndef ZEL_OS_ZELPROCESSOR_H
#define ZEL_OS_ZELPROCESSOR_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelVector.h"

/* Architecture kinds; the resource manager and the kernel tables read these codes. */
#define ZEL_PROCESSOR_ARCHITECTURE_UNKNOWN 0u
/* The values skip 3, so a table indexed by them needs a gap there. */
#define ZEL_PROCESSOR_ARCHITECTURE_X86 1u
#define ZEL_PROCESSOR_ARCHITECTURE_X86_64 2u
#define ZEL_PROCESSOR_ARCHITECTURE_ARM 4u
#define ZEL_PROCESSOR_ARCHITECTURE_ARM64 5u

/* These values index the vendor name table in ZelProcessor.cpp; a new vendor needs a name at the
   same position. */
#define ZEL_PROCESSOR_VENDOR_UNKNOWN 0u
#define ZEL_PROCESSOR_VENDOR_INTEL 1u
#define ZEL_PROCESSOR_VENDOR_AMD 2u
#define ZEL_PROCESSOR_VENDOR_ARM 3u
#define ZEL_PROCESSOR_VENDOR_QUALCOMM 4u
#define ZEL_PROCESSOR_VENDOR_APPLE 5u

/* Live only when the architecture is X86 or X86_64. Each flag is 0 or 1. */
typedef struct ZelProcessorX86
{
    /* Twelve characters from CPUID leaf 0 and a terminator. */
    char vendorId[13];
    /* Up to 48 characters and a terminator; empty when the processor offers no brand leaves. */
    char brandString[49];
    /* Family and model are stored with the extended fields already worked in, such as family 21
       for base 15 plus 6. */
    uint32_t family;
    uint32_t model;
    uint32_t stepping;
    uint8_t htt;
    uint8_t sse;
    uint8_t sse2;
    uint8_t sse3;
    uint8_t ssse3;
    uint8_t sse41;
    uint8_t sse42;
    uint8_t aes;
    /* Identification sets avx and avx2 only if the OS saves the YMM state too, so a 0 can also
       mean lack of OS support. */
    uint8_t avx;
    uint8_t avx2;
    /* AVX-512 Foundation and Byte/Word instructions, with the ZMM and mask state saved by the OS. */
    uint8_t avx512bw;
    /* With AVX-512 BW: VNNI byte dot products (and VL, for their 256-bit forms); VBMI byte permutes. */
    uint8_t avx512vnni;
    uint8_t avx512vbmi;
    /* Shifts and rotates by a count in any register (SHLX, SHRX, RORX): general registers only, so no
       saved state to check. */
    uint8_t bmi2;
} ZelProcessorX86;

/* Live only when the architecture is ARM or ARM64. */
typedef struct ZelProcessorArm
{
    uint32_t implementer;
    uint32_t variant;
    uint32_t architecture;
    uint32_t part;
    uint32_t revision;
    uint8_t neon;
    uint8_t feature2;
} ZelProcessorArm;

/* One logical core. The fields from implementer on apply to ARM kinds and are 0 in the entries
   built for other kinds. */
typedef struct ZelProcessorCore
{
    uint32_t architecture;
    uint32_t vendor;
    /* A position in the model name table, with 0 for unknown. */
    int32_t model;
    /* In MHz, like the speed of the processor. */
    uint32_t speed;
    uint32_t index;
    uint32_t implementer;
    uint32_t variant;
    uint32_t armArchitecture;
    uint32_t part;
    uint32_t revision;
} ZelProcessorCore;

/* Processor times in 100 ns units; the total includes the idle time. */
typedef struct ZelProcessorTimes
{
    /* Running totals: a load figure comes from the difference of two samples, see
       ZelProcessorTimesGetUsage. */
    uint64_t idleTime;
    uint64_t totalTime;
} ZelProcessorTimes;

typedef ZelVector<ZelProcessorCore> ZelVector_ZelProcessorCore;

/* Returns ZEL_FALSE when no times can be had, which is the constant answer of a record from
   ZelProcessorConstructDefault. */
typedef ZelBool (*ZelProcessorSystemTimesSampler)(void* userData, ZelProcessorTimes* times);
typedef ZelBool (*ZelProcessorCoreTimesSampler)(void* userData, ZelProcessorTimes* times, uint32_t* count);

/* Owns its core list, so a plain structure copy would leave two records sharing one list. */
typedef struct ZelProcessor
{
    /* Decides which member of arch may be used; change it through ZelProcessorSetArchitecture,
       which clears the old block. */
    uint32_t architecture;
    uint32_t vendor;
    int32_t model;
    int32_t numPhysicalCores;
    /* Matches the length of cores after ZelProcessorConstruct, but the setter changes this number
       alone. */
    uint32_t numLogicalCores;
    uint32_t speed; /* MHz */
    union
    {
        ZelProcessorX86 x86;
        ZelProcessorArm arm;
    } arch;
    ZelVector_ZelProcessorCore cores;
    /* Both constructors set the two samplers, so neither is null in a constructed record. */
    ZelProcessorSystemTimesSampler getSystemTimes;
    ZelProcessorCoreTimesSampler getCoreTimes;
    void* samplerUserData;
} ZelProcessor;

/* Where the x86 identification reads CPUID and XGETBV; tests replay recorded processors through it. */
typedef struct ZelProcessorCpuidOps
{
    /* Asked first; on ZEL_FALSE the identification calls neither of the other two. */
    ZelBool (*available)(void* context);
    /* Fills regs in the order EAX, EBX, ECX, EDX. */
    void (*cpuid)(void* context, uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);
    /* Called only after leaf 1 has shown ECX bit 27, so a recording without that bit needs no
       answer here. */
    uint64_t (*xgetbv)(void* context, uint32_t index);
    /* Handed unchanged to each of the three functions; the system table leaves it NULL. */
    void* context;
} ZelProcessorCpuidOps;

const ZelProcessor* ZelProcessorGetCurrent(void);
/* Returns processor, or NULL when the cores cannot be counted or listed; after NULL there is
   nothing to destruct. */
ZelProcessor* ZelProcessorConstruct(ZelProcessor* processor, ZelAllocator* allocator);
ZelProcessor* ZelProcessorConstructDefault(ZelProcessor* processor, ZelAllocator* allocator);
void ZelProcessorDestruct(ZelProcessor* processor);
ZelBool ZelProcessorInitialize(void);
/* Call once for each start that returned ZEL_TRUE. */
void ZelProcessorUninitialize(void);

/* Vendor, model and the x86 block of an x86 record, read through the given CPUID. */
ZelBool ZelProcessorIdentifyX86(ZelProcessor* processor, const ZelProcessorCpuidOps* ops);
const ZelProcessorCpuidOps* ZelProcessorCpuidOpsGetSystem(void);

const char* ZelProcessorVendorGetName(uint32_t vendor);
const char* ZelProcessorModelGetName(int32_t model);
const char* ZelProcessorArmArchitectureGetName(uint32_t architecture);

/* Result in whole percent; if the totals are equal, it covers the time since start-up. */
uint32_t ZelProcessorTimesGetUsage(const ZelProcessorTimes* earlier, const ZelProcessorTimes* later);

void ZelProcessorCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
void ZelProcessorCpuidEx(uint32_t leaf, uint32_t subLeaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
                         uint32_t* edx);
uint64_t ZelProcessorXgetbv(uint32_t index);
uint32_t ZelProcessorCpuidMaxLeaf(ZelBool extended);

/* These split the raw signature from CPUID leaf 1, EAX. Example: 0x600F12 gives stepping 2, model
   1, family 15, extended model 0 and extended family 6. */
inline uint32_t ZelProcessorSignatureGetStepping(uint32_t eax) { return eax & 0xFu; }
inline uint32_t ZelProcessorSignatureGetModel(uint32_t eax) { return (eax >> 4) & 0xFu; }
inline uint32_t ZelProcessorSignatureGetFamily(uint32_t eax) { return (eax >> 8) & 0xFu; }
inline uint32_t ZelProcessorSignatureGetExtendedModel(uint32_t eax) { return (eax >> 16) & 0xFu; }
/* Eight bits wide, where the other four fields have four. */
inline uint32_t ZelProcessorSignatureGetExtendedFamily(uint32_t eax) { return (eax >> 20) & 0xFFu; }

ZelBool ZelProcessorSetArchitecture(ZelProcessor* processor, uint32_t architecture);
ZelBool ZelProcessorSetVendor(ZelProcessor* processor, uint32_t vendor);
ZelBool ZelProcessorSetModel(ZelProcessor* processor, int32_t model);
ZelBool ZelProcessorSetNumPhysicalCores(ZelProcessor* processor, int32_t count);
ZelBool ZelProcessorSetNumLogicalCores(ZelProcessor* processor, uint32_t count);
ZelBool ZelProcessorSetSpeed(ZelProcessor* processor, uint32_t speed);
ZelBool ZelProcessorSetX86VendorId(ZelProcessor* processor, const char* vendorId);
ZelBool ZelProcessorSetX86BrandString(ZelProcessor* processor, const char* brandString);
/* The X86 and Arm setters return ZEL_FALSE and change nothing when the record is of another kind. */
ZelBool ZelProcessorSetX86Family(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetX86Model(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetX86Stepping(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetX86Htt(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Sse(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Sse2(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Sse3(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Ssse3(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Sse41(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Sse42(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Aes(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Avx(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetX86Avx2(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetArmImplementer(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetArmVariant(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetArmArchitecture(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetArmPart(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetArmRevision(ZelProcessor* processor, uint32_t value);
ZelBool ZelProcessorSetArmNeon(ZelProcessor* processor, ZelBool value);
ZelBool ZelProcessorSetArmFeature2(ZelProcessor* processor, ZelBool value);

ZelProcessorCore* ZelProcessorCoreConstructCopy(ZelProcessorCore* core, const ZelProcessorCore* other);
ZelProcessorCore* ZelProcessorCoreAssign(ZelProcessorCore* core, const ZelProcessorCore* other);
void ZelProcessorCoreDestruct(ZelProcessorCore* core);
ZelBool ZelProcessorCoreSetArchitecture(ZelProcessorCore* core, uint32_t architecture);
ZelBool ZelProcessorCoreSetVendor(ZelProcessorCore* core, uint32_t vendor);
ZelBool ZelProcessorCoreSetModel(ZelProcessorCore* core, int32_t model);
ZelBool ZelProcessorCoreSetSpeed(ZelProcessorCore* core, uint32_t speed);
ZelBool ZelProcessorCoreSetIndex(ZelProcessorCore* core, uint32_t index);
/* The Arm setters of a core follow the same rule and refuse a core that is not ARM or ARM64. */
ZelBool ZelProcessorCoreSetArmImplementer(ZelProcessorCore* core, uint32_t value);
ZelBool ZelProcessorCoreSetArmVariant(ZelProcessorCore* core, uint32_t value);
ZelBool ZelProcessorCoreSetArmArchitecture(ZelProcessorCore* core, uint32_t value);
ZelBool ZelProcessorCoreSetArmPart(ZelProcessorCore* core, uint32_t value);
ZelBool ZelProcessorCoreSetArmRevision(ZelProcessorCore* core, uint32_t value);

#endif
