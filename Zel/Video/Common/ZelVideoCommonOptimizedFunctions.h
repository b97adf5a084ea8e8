#ifndef ZEL_VIDEO_COMMON_ZELVIDEOCOMMONOPTIMIZEDFUNCTIONS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOCOMMONOPTIMIZEDFUNCTIONS_H

#include "Zel/Os/ZelTypes.h"

/* The pixel kernels and their jump table. A slotted kernel is a global function pointer named after
   the kernel; it holds the portable form until the video common module starts, and afterwards the
   last form of its selection order whose processor features are present. A direct kernel is an
   ordinary function. Pitches are signed (negative walks upwards); Int16 kernels count pitches and
   widths in samples. */

typedef struct ZelProcessor ZelProcessor;

/* Kernel signatures (function types). */
typedef void ZelCopyBlockKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch);
typedef void ZelCopyBlockInt16Kernel(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch);
typedef void ZelCopyWxHKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                              uint32_t height);
typedef void ZelCopyWxHInt16Kernel(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch,
                                   uint32_t width, uint32_t height);
typedef void ZelMemSetBlockKernel(uint8_t* dst, int32_t pitch, int32_t value);
typedef void ZelMemSetBlockInt16Kernel(int16_t* dst, int32_t pitch, int32_t value);
typedef void ZelMemSetWxHKernel(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value);
typedef void ZelMemSetWxHInt16Kernel(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value);
typedef void ZelMemZeroBlockKernel(uint8_t* dst, int32_t pitch);
typedef void ZelMemZeroBlockInt16Kernel(int16_t* dst, int32_t pitch);
typedef void ZelMemZeroWxHKernel(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height);
typedef void ZelMemZeroWxHInt16Kernel(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height);
typedef void ZelMemZeroKernel(void* dst, uint32_t size);
typedef void ZelMemZeroDualKernel(void* first, void* second, uint32_t size);
typedef void ZelMemZeroWxHInt16DualKernel(int16_t* first, int16_t* second, int32_t pitch, uint32_t width,
                                          uint32_t height);
typedef void ZelImagePadLeftOrRightKernel(const uint8_t* edge, uint8_t* pad, int32_t pitch, uint32_t padWidth,
                                          uint32_t rows);
typedef void ZelImagePadTopOrBottomKernel(const uint8_t* srcRow, uint8_t* dstRow, int32_t pitch, uint32_t rowBytes,
                                          uint32_t rows);

/* Processor features a form needs; a form with several bits needs them all. */
#define ZEL_VIDEO_KERNEL_SSE 0x01u
#define ZEL_VIDEO_KERNEL_SSE2 0x02u
#define ZEL_VIDEO_KERNEL_SSSE3 0x04u
#define ZEL_VIDEO_KERNEL_SSE41 0x08u
#define ZEL_VIDEO_KERNEL_AVX2 0x10u

template <typename Kernel>
struct ZelVideoKernelVariant
{
    const char* form; /* "SSE2i", ... */
    uint32_t features;
    Kernel* function;
};

/* Everything one slotted kernel has: its slot, its portable form and its SIMD forms in selection order. */
template <typename Kernel>
struct ZelVideoKernelForms
{
    const char* name;
    const char* availableForms; /* printed by the dump as it stands */
    Kernel** slot;
    Kernel* portable;
    const ZelVideoKernelVariant<Kernel>* variants;
    uint32_t variantCount;
};

/* The kernel table: one row per kernel, in groups per kernel family.
     S(name, signature, available forms, portable form, V(form, features, function)...)  a slotted kernel;
     D(name, signature, available forms)                                                  a direct kernel.
   To add a kernel, add its row to its family's group (and define the forms in that family's source,
   which expands its group with ZEL_VIDEO_KERNEL_DEFINE_FORMS); a new family adds its group to
   ZEL_VIDEO_COMMON_KERNELS. Slots, selection, the dump and the variant tests all follow from the rows.
   Forms that a later variant of the same feature would replace are listed only once that variant
   exists; the available-forms text stays the full list. */
#define ZEL_VIDEO_KERNELS_BLOCK(S, D, V)                                                                             \
    S(ZelCopy16x16_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i,SSE2", (CopyC_<16, 16>),                                 \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<16, 16>)))                                                       \
    S(ZelCopy16x16Int16_, ZelCopyBlockInt16Kernel, "C Neoni,Neon SSE2i,SSE2", (CopyInt16C_<16, 16>),                \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<16, 16>)))                                                  \
    S(ZelCopy16x8_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i,SSE2", (CopyC_<16, 8>),                                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<16, 8>)))                                                        \
    S(ZelCopy8x8Int16_, ZelCopyBlockInt16Kernel, "C Neoni,Neon SSE2i,SSE2", (CopyInt16C_<8, 8>),                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<8, 8>)))                                                    \
    S(ZelCopy4x4_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<4, 4>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<4, 4>)))                                                         \
    S(ZelCopy4x4Int16_, ZelCopyBlockInt16Kernel, "C Neoni,Neon SSE2i SSE", (CopyInt16C_<4, 4>),                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<4, 4>)))                                                    \
    S(ZelCopy4x8_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<4, 8>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<4, 8>)))                                                         \
    S(ZelCopy8x16_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<8, 16>),                                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<8, 16>)))                                                        \
    S(ZelCopy8x4_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<8, 4>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<8, 4>)))                                                         \
    S(ZelCopy8x8_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<8, 8>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<8, 8>)))                                                         \
    S(ZelMemZero4x4Int16_, ZelMemZeroBlockInt16Kernel, "C Neoni SSE2i", (ZeroInt16C_<4, 4>),                          \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroInt16Sse2i_<4, 4>)))                                                    \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 16, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 32, 16)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 32, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 32, 64)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 64, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 64, 64)                                                                \
    S(ZelCopy16x8Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<16, 8>),                                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<16, 8>)))                                                   \
    S(ZelCopy4x8Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<4, 8>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<4, 8>)))                                                    \
    S(ZelCopy8x16Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<8, 16>),                                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<8, 16>)))                                                   \
    S(ZelCopy8x4Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<8, 4>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<8, 4>)))                                                    \
    S(ZelImagePadLeftOrRight_, ZelImagePadLeftOrRightKernel, "C SSE2i", (PadLeftOrRightC_),                           \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (PadLeftOrRightSse2i_)))                                                     \
    S(ZelImagePadTopOrBottom_, ZelImagePadTopOrBottomKernel, "C SSE2i", (PadTopOrBottomC_),                           \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (PadTopOrBottomSse2i_)))                                                     \
    S(ZelMemSet16x16_, ZelMemSetBlockKernel, "C SSE2i", (SetC_<16, 16>),                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetSse2i_<16, 16>)))                                                        \
    S(ZelMemSet16x16Int16_, ZelMemSetBlockInt16Kernel, "C SSE2i", (SetInt16C_<16, 16>),                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetInt16Sse2i_<16, 16>)))                                                   \
    S(ZelMemSet8x8_, ZelMemSetBlockKernel, "C SSE2i", (SetC_<8, 8>),                                                  \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetSse2i_<8, 8>)))                                                          \
    S(ZelMemSet8x8Int16_, ZelMemSetBlockInt16Kernel, "C SSE2i", (SetInt16C_<8, 8>),                                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetInt16Sse2i_<8, 8>)))                                                     \
    S(ZelMemSetWxH_, ZelMemSetWxHKernel, "C SSE2i", (SetWxHC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetWxHSse2i_)))    \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 16, 16)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 16, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 16, 8)                                                                 \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 32, 16)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 32, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 32, 64)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 4, 8)                                                                  \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 64, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 64, 64)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 8, 16)                                                                 \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 8, 4)                                                                  \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 8, 8)                                                                  \
    S(ZelMemZero4x4_, ZelMemZeroBlockKernel, "C SSE2i", (ZeroC_<4, 4>),                                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroSse2i_<4, 4>)))                                                         \
    S(ZelMemZero_, ZelMemZeroKernel, "C SSE2i", (ZeroBytesC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroBytesSse2i_)))  \
    D(ZelCopyWxH_, ZelCopyWxHKernel, "C")                                                                            \
    D(ZelCopyWxHInt16_, ZelCopyWxHInt16Kernel, "C")                                                                  \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 16, 32)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 16, 8)                                                                    \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 2, 2)                                                                     \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 32, 16)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 32, 32)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 32, 64)                                                                   \
    D(ZelMemSet4x2_, ZelMemSetBlockKernel, "C")                                                                      \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 4, 4)                                                                     \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 4, 8)                                                                     \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 64, 32)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 64, 64)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 8, 16)                                                                    \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 8, 4)                                                                     \
    D(ZelMemSetWxHInt16_, ZelMemSetWxHInt16Kernel, "C")                                                              \
    D(ZelMemZero2x2_, ZelMemZeroBlockKernel, "C")                                                                    \
    D(ZelMemZeroDual_, ZelMemZeroDualKernel, "C")                                                                    \
    D(ZelMemZeroWxH_, ZelMemZeroWxHKernel, "C")                                                                      \
    D(ZelMemZeroWxHInt16_, ZelMemZeroWxHInt16Kernel, "C")                                                            \
    D(ZelMemZeroWxHInt16Dual_, ZelMemZeroWxHInt16DualKernel, "C")

/* Pairs of rows that differ only by sample size. */
#define ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, W, H)                                                              \
    S(ZelCopy##W##x##H##_, ZelCopyBlockKernel, "C SSE2i", (CopyC_<W, H>),                                            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<W, H>)))                                                         \
    S(ZelCopy##W##x##H##Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<W, H>),                             \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<W, H>)))
#define ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, W, H)                                                              \
    S(ZelMemZero##W##x##H##_, ZelMemZeroBlockKernel, "C SSE2i", (ZeroC_<W, H>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroSse2i_<W, H>)))                                                         \
    S(ZelMemZero##W##x##H##Int16_, ZelMemZeroBlockInt16Kernel, "C SSE2i", (ZeroInt16C_<W, H>),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroInt16Sse2i_<W, H>)))
#define ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, W, H)                                                                 \
    D(ZelMemSet##W##x##H##_, ZelMemSetBlockKernel, "C")                                                              \
    D(ZelMemSet##W##x##H##Int16_, ZelMemSetBlockInt16Kernel, "C")

/* Every family's group; a later family adds its group here. */
#define ZEL_VIDEO_COMMON_KERNELS(S, D, V) ZEL_VIDEO_KERNELS_BLOCK(S, D, V)

/* Declarations: a slot and its forms per slotted kernel, a function per direct kernel. */
#define ZEL_VIDEO_KERNEL_DECLARE_SLOT_(name, Kernel, forms, portable, ...)                                           \
    extern Kernel* name;                                                                                             \
    extern const ZelVideoKernelForms<Kernel> name##Forms;
#define ZEL_VIDEO_KERNEL_DECLARE_DIRECT_(name, Kernel, forms) Kernel name;
#define ZEL_VIDEO_KERNEL_IGNORE_(...)
ZEL_VIDEO_COMMON_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_, ZEL_VIDEO_KERNEL_IGNORE_)

/* Expanded by a family's source over its group: defines each slot, constant-initialised to the
   portable form so that a call before the module starts never goes through null, and its forms. */
#define ZEL_VIDEO_KERNEL_DEFINE_VARIANT_(form, features, function) {form, features, function},
#define ZEL_VIDEO_KERNEL_DEFINE_SLOT_(name, Kernel, forms, portable, ...)                                            \
    constinit Kernel* name = portable;                                                                               \
    static constexpr ZelVideoKernelVariant<Kernel> name##Variants_[] = {__VA_ARGS__};                                \
    extern constexpr ZelVideoKernelForms<Kernel> name##Forms = {#name, forms, &name, portable, name##Variants_,       \
                                                                ZEL_ARRAY_SIZE(name##Variants_)};
#define ZEL_VIDEO_KERNEL_DEFINE_FORMS(GROUP)                                                                         \
    GROUP(ZEL_VIDEO_KERNEL_DEFINE_SLOT_, ZEL_VIDEO_KERNEL_IGNORE_, ZEL_VIDEO_KERNEL_DEFINE_VARIANT_)

/* The processor's features as ZEL_VIDEO_KERNEL_ bits; 0 for an architecture other than x86, which
   keeps every slot portable. */
uint32_t ZelVideoKernelGetFeatures(const ZelProcessor* processor);

/* The last variant whose features are all present, else the portable form. */
template <typename Kernel>
Kernel* ZelVideoKernelSelect(const ZelVideoKernelForms<Kernel>* forms, uint32_t features)
{
    Kernel* chosen = forms->portable;
    for (uint32_t i = 0; i < forms->variantCount; ++i)
        if ((forms->variants[i].features & features) == forms->variants[i].features)
            chosen = forms->variants[i].function;
    return chosen;
}

/* "C", a variant's form name, or NULL for a function that is none of the kernel's forms. */
template <typename Kernel>
const char* ZelVideoKernelGetFormName(const ZelVideoKernelForms<Kernel>* forms, Kernel* function)
{
    if (function == forms->portable)
        return "C";
    for (uint32_t i = 0; i < forms->variantCount; ++i)
        if (function == forms->variants[i].function)
            return forms->variants[i].form;
    return NULL;
}

/* Fills every slot from the processor's features; the video common module's start calls it once. */
void ZelVideoCommonOptimizedFunctionsJumpTablesInitialize(const ZelProcessor* processor);
/* Logs at INFO in the category a heading and, in the byte order of the names, each kernel's form. */
void ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory);

#endif
