/*
 * Sets up and tears down the H.264 decoder object and its configuration record, and picks the
 * buffer-clearing kernels for the processor at hand. A configuration is filled with defaults,
 * adjusted through its setters and then given to the decoder's constructor, which checks it again,
 * copies its values and allocates one slice context and two linked sets of layer records.
 * Construction failures and destruction both release those records through the same helper.
 * Everything allocated here comes from the aligned allocator inside the decoder, so that allocator
 * is built before the first record and destroyed after the last. The mutex is held throughout
 * construction and destruction, but only some of the accessors take it.
 */
#include "codecs/H264/ZelH264Decoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoFrameInterpolator.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264SLyrData.h"

#include <emmintrin.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <utility>

namespace
{

// Takes the function name as an argument so that a shared helper can log under its caller's name.
#define ZEL_H264_DECODER_LOG_(function, ...)                                                                 \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelH264DecoderGetLogCategory(), "ZelH264Decoder", __LINE__, function,   \
                 __VA_ARGS__)

// Only null is detected. Callers pass their own __func__, so the log names the entry point that
// received the pointer.
bool Valid_(const void* cfg, const char* function)
{
    if (cfg != NULL)
        return true;
    ZEL_H264_DECODER_LOG_(function, "Invalid decoder");
    return false;
}

/* Zeroes a 16x16 block of Y and 8x8 blocks of Cb and Cr in 16-bit planes. */
void MemSetResYCbCrC_(int16_t* y, int16_t* cb, int16_t* cr, int32_t yStride, int32_t chromaStride)
{
    // Strides count int16_t elements, not bytes, because they are added to typed pointers. Samples
    // between the block's width and the stride stay untouched.
    for (int32_t r = 0; r < 16; ++r)
        memset(y + r * yStride, 0, 16 * sizeof(int16_t));
    for (int32_t r = 0; r < 8; ++r)
    {
        memset(cb + r * chromaStride, 0, 8 * sizeof(int16_t));
        memset(cr + r * chromaStride, 0, 8 * sizeof(int16_t));
    }
}

__attribute__((target("sse2"))) void MemSetResYCbCrSse2i_(int16_t* y, int16_t* cb, int16_t* cr,
                                                          int32_t yStride, int32_t chromaStride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < 16; ++r)
    {
        // One store covers 8 coefficients, so a luma row takes two and a chroma row one. The
        // unaligned form puts no alignment demand on the planes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + r * yStride), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + r * yStride + 8), zero);
    }
    for (int32_t r = 0; r < 8; ++r)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + r * chromaStride), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + r * chromaStride), zero);
    }
}

/* Two rows per step, chroma interleaved with luma. */
__attribute__((target("sse2"))) void MemSetResYCbCrSse2_(int16_t* y, int16_t* cb, int16_t* cr,
                                                         int32_t yStride, int32_t chromaStride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; ++r)
    {
        // Step r clears luma rows 2r and 2r + 1 and chroma row r: r = 7 handles luma rows 14 and
        // 15 and the last chroma row.
        int16_t* y0 = y + 2 * r * yStride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 8), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + yStride), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + yStride + 8), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + r * chromaStride), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + r * chromaStride), zero);
    }
}

/* The coefficient and DC buffers lead the slice context. */
constexpr size_t kSliceBufBytes_ = offsetof(ZelH264DecSliceCtx, lumaAvail);
// The SSE2 form writes 16 bytes at a time up to this size. With a size of 40 its last store would
// cover bytes 32 to 47 and overwrite the first 8 bytes from lumaAvail on.
static_assert(kSliceBufBytes_ % 16 == 0, "the slice buffers are whole 16-byte rows");

void SliceResetBufC_(ZelH264DecSliceCtx* ctx)
{
    // Members from lumaAvail on keep their values. A buffer that must be cleared here has to be
    // declared before lumaAvail, and state that must survive has to come after it.
    memset(ctx, 0, kSliceBufBytes_);
}

__attribute__((target("sse2"))) void SliceResetBufSse2i_(ZelH264DecSliceCtx* ctx)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(ctx);
    const __m128i zero = _mm_setzero_si128();
    for (size_t at = 0; at < kSliceBufBytes_; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), zero);
}

// For use directly in the function that reports, since __func__ is taken where the macro expands.
#define ZEL_H264_DECODER_ERROR_(...)                                                                         \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelH264DecoderGetLogCategory(), "ZelH264Decoder", __LINE__, __func__,   \
                 __VA_ARGS__)

// Returns raw storage, or NULL: no constructor runs and nothing is cleared, so the caller must do
// either before using the fields. Needs d->allocator to be set.
template <typename T>
T* New_(ZelH264Decoder* d)
{
    return static_cast<T*>(ZelAllocatorAllocate(&d->allocator->allocator, sizeof(T)));
}

// The size handed back is sizeof(T), so p must have the type it was allocated with. Only memory is
// released; whatever the object owns must be destructed first.
template <typename T>
void Delete_(ZelH264Decoder* d, T* p)
{
    if (p != NULL)
        ZelAllocatorDeallocate(&d->allocator->allocator, p, sizeof(T));
}

/* Frees the slice contexts and the layer records; what construction and destruction share. */
void ReleaseRecords_(ZelH264Decoder* d)
{
    // The loop variable is a reference to the array slot, so the slot itself is set to NULL and a
    // second pass would find nothing to free.
    for (ZelH264DecSliceCtx*& ctx : d->sliceCtx)
        if (ctx != NULL)
        {
            ZelH264DecSliceCtxDestruct(ctx);
            Delete_(d, ctx);
            ctx = NULL;
        }
    // Runs from the top layer down because the sharing test below reads owner->lower, which must
    // still be allocated. With three layers the order is 2, 1, 0.
    for (uint32_t i = d->maxSLyrs; i-- > 0;)
    {
        // Puts the record whose owner flag is set first. When construction stopped early neither
        // flag is set, so the swap happens anyway and pair[0] may be NULL, which the code below
        // allows for.
        ZelH264SLyrData* first = d->layers[0][i];
        ZelH264SLyrData* pair[2] = {d->layers[0][i], d->layers[1][i]};
        if (first != NULL && !first->owner)
            std::swap(pair[0], pair[1]);
        /* A quality layer shares the frame list of the layer below, which releases it. */
        ZelH264SLyrData* owner = pair[0];
        if (owner != NULL && owner->lower != NULL && owner->lower->frameList == owner->frameList)
        {
            // Both records of the pair drop the pointer, so neither destructor sees a list that
            // the lower layer still has to release.
            owner->frameList = NULL;
            if (pair[1] != NULL)
                pair[1]->frameList = NULL;
        }
        for (ZelH264SLyrData* layer : pair)
            if (layer != NULL)
            {
                // A record that was only cleared by the constructor has allocWidth 0 and holds
                // nothing to destruct; its memory alone is freed.
                if (layer->allocWidth != 0)
                    ZelH264SLyrDataDestruct_(layer);
                Delete_(d, layer);
            }
        d->layers[0][i] = d->layers[1][i] = NULL;
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_DECODER_KERNELS_BUFFERS)

#define SELECT_SLOT_(name, Kernel, forms, portable, ...) name = ZelVideoKernelSelect(&name##Forms, features);
#define IGNORE_(...)

void ZelH264DecoderOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor)
{
    // The features are read once, so every slot is chosen for the same set.
    const uint32_t features = ZelVideoKernelGetFeatures(processor);
    ZEL_H264_DECODER_KERNELS(SELECT_SLOT_, IGNORE_, IGNORE_)
}

// Expects logCategory, kFile and kFunction in the scope where it expands. A description longer
// than the 160-byte buffer is cut off by snprintf, not overrun.
#define LOG_SLOT_(name, Kernel, forms, portable, ...)                                                        \
    {                                                                                                        \
        char head[160];                                                                                      \
        snprintf(head, sizeof(head), "%s: %s (function pointer) ", #name,                                    \
                 ZelVideoKernelGetFormName(&name##Forms, name));                                             \
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s [%s]", head, forms);    \
    }

void ZelH264DecoderOptimizedFunctionsJumpTablesGetInfo(int logCategory)
{
    static const char* const kFile = "ZelH264DecoderOptimizedFunctionsAuto_";
    static const char* const kFunction = "ZelH264DecoderOptimizedFunctionsJumpTablesGetInfo";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, logCategory, kFile, __LINE__, kFunction, "%s",
                 "*** ZelH264DecoderOptimizedFunctions:");
    /* The table's two slots; the CABAC residual reader is chosen beside them but is not one. */
    ZEL_H264_DECODER_KERNELS_BUFFERS(LOG_SLOT_, IGNORE_, IGNORE_)
}

// Fills the kernel slots for the current processor; there is no failure path, so the result is
// ZEL_TRUE each time.
ZelBool ZelH264DecoderInitialize(void)
{
    ZelH264DecoderGetLogCategory();
    ZelH264DecoderOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    return ZEL_TRUE;
}

// Builds the decoder in storage supplied by the caller and returns it, or NULL on failure. The
// storage must not hold a live decoder, since it is wiped without releasing anything.
ZelH264Decoder* ZelH264DecoderConstruct(ZelH264Decoder* decoder, const ZelH264DecCfg* cfg,
                                        ZelAllocator* allocator)
{
    if (decoder == NULL)
    {
        ZEL_H264_DECODER_ERROR_("Decoder construct: invalid decoder pointer");
        return NULL;
    }
    // Makes every record pointer NULL, which lets the cleanup run after a failure at any later
    // stage.
    memset(static_cast<void*>(decoder), 0, sizeof(*decoder));
    if (ZelMutexConstruct(&decoder->mutex) == NULL)
    {
        ZEL_H264_DECODER_ERROR_("Decoder construct: constructing decoder mutex");
        return NULL;
    }
    ZelMutexLock(&decoder->mutex);
    // Common exit for failures once the mutex is locked. The argument tells whether the aligned
    // allocator exists: records can only be freed through it, so failures before that point pass
    // false. The mutex is unlocked before it is destroyed.
    auto fail = [decoder](bool allocatorBuilt)
    {
        if (allocatorBuilt)
        {
            ReleaseRecords_(decoder);
            ZelAlignedAllocatorDestruct(&decoder->alignedAllocator);
        }
        ZelMutexUnlock(&decoder->mutex);
        ZelMutexDestruct(&decoder->mutex);
        return (ZelH264Decoder*)NULL;
    };
    // The setters accept 0 for both counts, so this is where a zero count is refused.
    if (cfg == NULL || cfg->maxThreads == 0 || cfg->maxThreads > ZEL_H264_DECODER_MAX_THREADS)
    {
        ZEL_H264_DECODER_ERROR_("Decoder construct: invalid number of threads (%u)",
                                cfg ? cfg->maxThreads : 0);
        return fail(false);
    }
    if (cfg->maxSLyrs == 0 || cfg->maxSLyrs > ZEL_H264_DECODER_MAX_LAYERS)
    {
        ZEL_H264_DECODER_ERROR_("Decoder construct: invalid number of DQ layers (%u)", cfg->maxSLyrs);
        return fail(false);
    }
    decoder->maxThreads = cfg->maxThreads;
    decoder->maxSLyrs = cfg->maxSLyrs;
    // A single layer forces mode 2 whatever the configuration says. The default configuration, 6
    // layers and mode 1, keeps 1; the same one reduced to 1 layer gets 2.
    decoder->decLoopMode = cfg->maxSLyrs == 1 ? 2 : cfg->decLoopMode;
    decoder->annexB = cfg->annexB;
    decoder->interpolationType = cfg->interpolationType;
    decoder->numSLyrsToDecode = decoder->maxSLyrs;
    if (allocator == NULL || ZelAlignedAllocatorConstruct(&decoder->alignedAllocator, 16, allocator) == NULL)
    {
        ZEL_H264_DECODER_ERROR_("Decoder construct: constructing aligned allocator");
        return fail(false);
    }
    decoder->allocator = &decoder->alignedAllocator;
    decoder->codecVersion = 2;
    decoder->maxUnitSize = ZEL_H264_MAX_NAL_INPUT;

    ZelH264DecSliceCtx* ctx = New_<ZelH264DecSliceCtx>(decoder);
    if (ctx == NULL)
        return fail(true);
    // The context is stored in its slot only once constructed, because ReleaseRecords_ destructs
    // every context it finds. Until then a failure has to free the memory here.
    if (ZelH264DecSliceCtxConstruct(ctx, decoder->allocator) == NULL)
    {
        Delete_(decoder, ctx);
        return fail(true);
    }
    decoder->sliceCtx[0] = ctx;
    // Each record is cleared and stored at once, so if a later allocation fails the earlier ones
    // are already reachable for cleanup.
    for (uint32_t i = 0; i < decoder->maxSLyrs; ++i)
        for (uint32_t set = 0; set < 2; ++set)
        {
            ZelH264SLyrData* layer = New_<ZelH264SLyrData>(decoder);
            if (layer == NULL)
                return fail(true);
            memset(layer, 0, sizeof(*layer));
            layer->allocator = decoder->allocator;
            decoder->layers[set][i] = layer;
        }
    // A second pass, since a record links to ones allocated after it. Lower and upper stay within
    // a set, sibling crosses to the other. With two layers, layers[0][0] gets sibling
    // layers[1][0], lower NULL and upper layers[0][1].
    for (uint32_t i = 0; i < decoder->maxSLyrs; ++i)
        for (uint32_t set = 0; set < 2; ++set)
        {
            ZelH264SLyrData* layer = decoder->layers[set][i];
            layer->sibling = decoder->layers[1 - set][i];
            layer->lower = i > 0 ? decoder->layers[set][i - 1] : NULL;
            layer->upper = i + 1 < decoder->maxSLyrs ? decoder->layers[set][i + 1] : NULL;
        }
    ZelSvcLayerMapReset(&decoder->layerMap);
    decoder->scalabilityInfo.allocator = &decoder->allocator->allocator;
    ZelDecodedImageInfoConstructDefault(&decoder->imageInfo);
    if (decoder->interpolationType != 0)
    {
        // ReleaseRecords_ knows nothing of the interpolator, so a failed construction frees it
        // here. The object's memory comes from the decoder's allocator, while its constructor
        // receives the caller's.
        ZelVideoFrameInterpolator* interpolator = New_<ZelVideoFrameInterpolator>(decoder);
        if (interpolator == NULL)
            return fail(true);
        if (ZelVideoFrameInterpolatorConstruct(interpolator, allocator, 32, 16) == NULL)
        {
            Delete_(decoder, interpolator);
            return fail(true);
        }
        decoder->interpolator = interpolator;
    }
    ZelMovementAlertConfigConstructDefault(&decoder->movementAlert);
    ZelMutexUnlock(&decoder->mutex);
    return decoder;
}

// Releases what the decoder holds but not the decoder's own storage, which belongs to the caller.
// No other thread may still be using or waiting for the decoder, as its mutex is destroyed at the
// end.
void ZelH264DecoderDestruct(ZelH264Decoder* decoder)
{
    if (decoder == NULL)
    {
        ZEL_H264_DECODER_ERROR_("Decoder destruct: invalid decoder pointer");
        return;
    }
    ZelMutexLock(&decoder->mutex);
    ReleaseRecords_(decoder);
    ZelSvcLayerMapDestruct(&decoder->layerMap);
    if (decoder->scalabilityInfo.entryCount != 0)
        ZelH264LayerParamTableDestruct(&decoder->scalabilityInfo);
    ZelDecodedImageInfoDestruct(&decoder->imageInfo);
    if (decoder->interpolator != NULL)
    {
        ZelVideoFrameInterpolatorDestruct(decoder->interpolator);
        Delete_(decoder, decoder->interpolator);
        decoder->interpolator = NULL;
    }
    ZelMovementAlertConfigDestruct(&decoder->movementAlert);
    // Must follow every release above, since the records and the interpolator go back through this
    // allocator.
    ZelAlignedAllocatorDestruct(&decoder->alignedAllocator);
    ZelMutexUnlock(&decoder->mutex);
    ZelMutexDestruct(&decoder->mutex);
}

// A result of 0 means a null decoder: construction refuses a layer count of 0.
uint32_t ZelH264DecoderGetMaxSLyrs(const ZelH264Decoder* decoder)
{
    return Valid_(decoder, __func__) ? decoder->maxSLyrs : 0;
}

// The decoder must not be null, as the mutex is locked without a check. Only the stored type
// changes; the interpolator object is created during construction, when the type is nonzero at
// that time.
uint32_t ZelH264DecoderSetInterpolationType(ZelH264Decoder* decoder, uint32_t type)
{
    ZelMutexLock(&decoder->mutex);
    decoder->interpolationType = type;
    ZelMutexUnlock(&decoder->mutex);
    return 0;
}

uint32_t ZelH264DecoderGetInterpolationType(ZelH264Decoder* decoder)
{
    ZelMutexLock(&decoder->mutex);
    const uint32_t type = decoder->interpolationType;
    ZelMutexUnlock(&decoder->mutex);
    return type;
}

uint32_t ZelH264DecoderGetCodecVersion(const ZelH264Decoder* decoder)
{
    return decoder->codecVersion;
}

// A version above the maximum is refused and the current one kept. Construction starts with
// version 2.
ZelBool ZelH264DecoderSetCodecVersion(ZelH264Decoder* decoder, uint32_t version)
{
    if (version > ZEL_H264_DECODER_MAX_CODEC_VERSION)
        return ZEL_FALSE;
    decoder->codecVersion = version;
    return ZEL_TRUE;
}

uint32_t ZelH264DecoderGetMaxCodecVersion(void)
{
    return ZEL_H264_DECODER_MAX_CODEC_VERSION;
}

// Neither this setter nor its getter takes the mutex, so the caller has to keep them apart from
// concurrent use. Both pointers must be valid.
void ZelH264DecoderSetMovementAlertConfig(ZelH264Decoder* decoder, const ZelMovementAlertConfig* config)
{
    decoder->movementAlert = *config;
}

void ZelH264DecoderGetMovementAlertConfig(const ZelH264Decoder* decoder, ZelMovementAlertConfig* config)
{
    *config = decoder->movementAlert;
}

// Writes all five settings, so the storage may be uninitialised.
ZelH264DecCfg* ZelH264DecCfgConstruct(ZelH264DecCfg* cfg)
{
    if (!Valid_(cfg, __func__))
        return NULL;
    cfg->maxThreads = 1;
    cfg->maxSLyrs = 6;
    cfg->decLoopMode = 1;
    cfg->annexB = 0;
    cfg->interpolationType = 0;
    return cfg;
}

// Either pointer being null gives NULL and leaves the target unchanged. The target is tested
// first, so two null pointers log a single message.
ZelH264DecCfg* ZelH264DecCfgConstructCopy(ZelH264DecCfg* cfg, const ZelH264DecCfg* other)
{
    if (!Valid_(cfg, __func__) || !Valid_(other, __func__))
        return NULL;
    *cfg = *other;
    return cfg;
}

ZelH264DecCfg* ZelH264DecCfgAssign(ZelH264DecCfg* cfg, const ZelH264DecCfg* other)
{
    if (!Valid_(cfg, __func__) || !Valid_(other, __func__))
        return NULL;
    *cfg = *other;
    return cfg;
}

void ZelH264DecCfgDestruct(ZelH264DecCfg*) {}

uint32_t ZelH264DecCfgGetMaxThreads(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->maxThreads : 0;
}

uint32_t ZelH264DecCfgGetMaxSLyrs(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->maxSLyrs : 0;
}

// For this and the next two getters 0 can also be a stored setting, so the result alone doesn't
// reveal a null configuration.
uint32_t ZelH264DecCfgGetDecLoopMode(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->decLoopMode : 0;
}

uint8_t ZelH264DecCfgGetAnnexB(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->annexB : 0;
}

uint32_t ZelH264DecCfgGetInterpolationType(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->interpolationType : 0;
}

// A count above 16 is logged and the earlier value kept. Nothing is returned, so a caller can
// confirm the change only by reading the count back.
void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg* cfg, uint32_t count)
{
    if (!Valid_(cfg, __func__))
        return;
    if (count > 16)
        ZEL_H264_DECODER_LOG_(__func__, "Unsupported number of threads %u", count);
    else
        cfg->maxThreads = count;
}

void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg* cfg, uint32_t count)
{
    if (!Valid_(cfg, __func__))
        return;
    if (count > 6)
        ZEL_H264_DECODER_LOG_(__func__, "Unsupported number of DQ layers %u", count);
    else
        cfg->maxSLyrs = count;
}

// The mode is stored without a range check, and has no effect on a decoder constructed with one
// layer.
void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg* cfg, uint32_t mode)
{
    if (Valid_(cfg, __func__))
        cfg->decLoopMode = mode;
}

// Keeps the low 8 bits: 1 is stored as 1, 256 as 0.
void ZelH264DecCfgSetAnnexB(ZelH264DecCfg* cfg, uint32_t flag)
{
    if (Valid_(cfg, __func__))
        cfg->annexB = static_cast<uint8_t>(flag);
}

// Any nonzero type makes the decoder's constructor allocate an interpolator.
void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg* cfg, uint32_t type)
{
    if (Valid_(cfg, __func__))
        cfg->interpolationType = type;
}
