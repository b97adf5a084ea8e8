/*
 * Encodes video frames to VP8 with libvpx in a repeating four-frame pattern of three temporal
 * layers and cuts the result into RTP payloads for the host. A frame enters through SendFrame_ and
 * is either encoded on the caller's thread or queued for RunEncoder; both ways meet in
 * EncodeSample, and the coded bytes then pass through ProcessEncodedBuffer, ProcessSlice and
 * MaybeSendOrCacheNals to MaybeSendOrCachePacket. The encoding steps share per-frame state in the
 * encoder record, so EncodeSample runs with the base lock held, as do the bit rate, thread count
 * and state calls. Module start-up and the decoder's log categories live here too.
 */
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "Zel/Video/Common/ZelVideoEncoderSettings.h"

#include "codecs/plugins/ZelVp8DecoderPlugIn.h"

#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "codecs/payload/ZelVp8PacketTracker.h"
#include "codecs/payload/ZelVp8Payload.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <new>
#include <string.h>

// The three category getters below index this table by position, so entries must keep their order.
static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp8EncoderPlugIn", "Plug-in for encoding VP8 video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp8DecoderPlugIn", "Plug-in for decoding VP8 video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp8DecoderPlugInNack", "NACK messages send by the plug-in for decoding VP8 video"),
};

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[0]), __VA_ARGS__)

// Number of successful initialize calls not yet matched by an uninitialize call; the modules
// underneath are started only on the step from 0 to 1.
static int32_t gModuleCounter_ = 0;

ZelBool ZelVp8PlugInsInitialize(void)
{
    if (gModuleCounter_++ > 0)
        return ZEL_TRUE;
    if (!ZelVideoPlugInModuleInitialize())
    {
        // Back to zero, so that a later call tries the whole start-up again instead of taking the
        // early return above.
        gModuleCounter_ = 0;
        return ZEL_FALSE;
    }
    const bool payload = ZelVp8PayloadInitialize();
    bool ok = payload && ZelVp8PacketTrackerInitialize();
    // Looks each category up once at start-up. A negative result counts as a failed start, and
    // after a first failure the remaining lookups are skipped.
    for (ZelLogCategoryCache& c : gCategories_)
        ok = ok && ZelLogCategoryCacheGet(&c) >= 0;
    if (!ok)
    {
        // Undo in reverse order, and only what came up: the payload module may itself be the step
        // that failed, while the video module is known to be running here.
        if (payload)
            ZelVp8PayloadUninitialize();
        ZelVideoPlugInModuleUninitialize();
        gModuleCounter_ = 0;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelVp8PlugInsUninitialize(void)
{
    // The first test makes surplus calls harmless: at zero the counter is left alone and cannot go
    // negative.
    if (gModuleCounter_ > 0 && --gModuleCounter_ == 0)
    {
        ZelVp8PayloadUninitialize();
        ZelVideoPlugInModuleUninitialize();
    }
}

int ZelVp8EncoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[0]);
}

int ZelVp8DecoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[1]);
}

int ZelVp8DecoderPlugInNackGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[2]);
}

typedef struct ZelVp8EncoderPlugIn
{
    // Must stay the first member. Construct_ hands out the address of the base's head as the
    // encoder handle, and Encoder_ casts that pointer straight back to this type.
    ZelVideoEncoderPlugIn base;
    vpx_codec_ctx_t codec;
    // True only while codec holds a live libvpx context. It can turn false in mid-life when a
    // resize fails twice, so users of the codec test it first.
    bool codecInitialized;
    vpx_codec_enc_cfg_t config;
    vpx_image_t image;
    // Place in the pattern of the next frame to encode, 0 to 3. It moves on only after a
    // successful encode, and a key frame sets it back to 0.
    uint32_t patternPosition;
    uint32_t frameRate;
    uint32_t frameDuration; /* 90 kHz ticks */
    // Also tells whether filterConfig and both filterFrames are constructed; they may be touched
    // or destructed only while this is true.
    ZelBool filterEnabled;
    ZelBool filterFirstFrame;
    ZelSharedPtr filterConfig;
    ZelVideoFrame filterFrames[2];
    ZelVideoEncoderLayerBudget layerBudget;
    uint32_t patternPeriod; /* ms */
    /* The frame being encoded. */
    uint32_t frameLayer;
    // The pattern position the current frame was encoded at; the payload descriptor's layer sync
    // bit is worked out from it.
    uint32_t framePosition;
    // Set by ProcessSlice from the coded bytes: 3 for a key frame, 1 for another base layer frame,
    // 0 for a higher layer. Packets of type 0 are not marked for caching.
    int32_t frameType;
    // Whether a key frame was asked for when the frame was encoded, whereas frameType comes from
    // the bitstream.
    bool keyFrame;
    uint32_t codecCreations;
    uint32_t lastFlags;
} ZelVp8EncoderPlugIn;

static ZelVp8EncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelVp8EncoderPlugIn*>(e);
}

static constexpr vpx_enc_frame_flags_t kKeyFrameFlags_ = VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
// References by pattern position. Position 0 predicts from LAST and updates it; 1 predicts from
// LAST and updates ARF; 2 predicts from LAST and updates golden; 3 predicts from golden, that is
// from position 2, and updates ARF. No frame predicts from ARF, so positions 1 and 3 can be
// dropped without harming any other frame.
static constexpr vpx_enc_frame_flags_t kPatternFlags_[4] = {
    VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
    VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF,
    VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF,
    VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF,
};
// These pin the numeric values, which also leave the plug-in as lastFlags in
// ZelVp8EncoderPlugInGetState. A deliberate change to the pattern has to change them as well.
static_assert(kKeyFrameFlags_ == 0xC00001, "key frame flags");
static_assert(kPatternFlags_[0] == 0xE20000 && kPatternFlags_[1] == 0x660000 && kPatternFlags_[2] == 0xA60000 &&
                  kPatternFlags_[3] == 0x650000,
              "pattern flags");

// Maps positions 0, 1, 2, 3 to layers 0, 2, 1, 2: odd positions are the top layer, and the even
// ones halve to 0 and 1. This must agree with ts_layer_id in Construct_, from which libvpx takes
// its rate control layers.
static uint32_t LayerOf_(uint32_t position)
{
    return (position & 1) ? 2 : position / 2;
}

static const char* ErrorText_(vpx_codec_ctx_t* codec)
{
    // libvpx returns NULL here when it has no detail for the last error; the general error string
    // then stands in.
    const char* detail = vpx_codec_error_detail(codec);
    return detail != NULL ? detail : vpx_codec_error(codec);
}

static ZelBool ZelVp8EncoderPlugInSetParams(ZelVp8EncoderPlugIn* e, const vpx_codec_enc_cfg_t* config)
{
    // Callers may edit e->config in place and pass it back, in which case there is nothing to
    // copy. On failure the edited values stay in e->config, so restoring the old ones is the
    // caller's job.
    if (config != &e->config)
        e->config = *config;
    const vpx_codec_err_t status = vpx_codec_enc_config_set(&e->codec, &e->config);
    if (status != VPX_CODEC_OK)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", ErrorText_(&e->codec),
             (int)status);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static vpx_codec_err_t InitCodec_(ZelVp8EncoderPlugIn* e)
{
    const vpx_codec_err_t status = vpx_codec_enc_init(&e->codec, vpx_codec_vp8_cx(), &e->config, 0);
    if (status != VPX_CODEC_OK)
        return status;
    e->codecInitialized = true;
    // Counts successful creations only, so a value above 1 shows that the codec was rebuilt after
    // a resize.
    ++e->codecCreations;
    return VPX_CODEC_OK;
}

/* ---- temporal filter ---- */

static void ReleaseFilter_(ZelVp8EncoderPlugIn* e)
{
    if (!e->filterEnabled)
        return;
    ZelVideoFrameDestruct(&e->filterFrames[0]);
    ZelVideoFrameDestruct(&e->filterFrames[1]);
    ZelSharedPtrDestruct(&e->filterConfig);
    e->filterEnabled = ZEL_FALSE;
}

// The filter is optional: when any step fails, what was built so far is undone, filterEnabled
// stays false and frames are encoded unfiltered. Call ReleaseFilter_ first when a filter exists,
// since this clears the flag and constructs over the old members.
static void SetUpFilter_(ZelVp8EncoderPlugIn* e)
{
    e->filterEnabled = ZEL_FALSE;
    e->filterFirstFrame = ZEL_TRUE;
    ZelAllocator* allocator = e->base.allocator;
    if (ZelTemporalFilterConstructStandard(&e->filterConfig, allocator) == NULL)
        return;
    // Rounds up to whole 16-pixel blocks: 1920 x 1080 gives work frames of 1920 x 1088.
    const uint32_t w = (e->config.g_w + 15) & ~15u, h = (e->config.g_h + 15) & ~15u;
    if (ZelTemporalFilterSetOn(&e->filterConfig, 1) == NULL ||
        ZelTemporalFilterSetLumaThresholdBackground(&e->filterConfig, 10) == NULL ||
        ZelTemporalFilterSetChromaThresholdBackground(&e->filterConfig, 10) == NULL ||
        ZelTemporalFilterSetLumaThresholdNonBackground(&e->filterConfig, 2) == NULL ||
        ZelTemporalFilterSetChromaThresholdNonBackground(&e->filterConfig, 2) == NULL)
    {
        ZelSharedPtrDestruct(&e->filterConfig);
        return;
    }
    if (ZelVideoFrameConstruct(&e->filterFrames[0], ZEL_MEDIAFORMAT_I420, w, h, NULL, 0, NULL, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&e->filterConfig);
        return;
    }
    if (ZelVideoFrameConstruct(&e->filterFrames[1], ZEL_MEDIAFORMAT_I420, w, h, NULL, 0, NULL, allocator) == NULL)
    {
        ZelVideoFrameDestruct(&e->filterFrames[0]);
        ZelSharedPtrDestruct(&e->filterConfig);
        return;
    }
    // Set last, once all three objects exist, because ReleaseFilter_ destructs all of them on the
    // strength of this flag.
    e->filterEnabled = ZEL_TRUE;
}

/* ---- packets ---- */

static void MaybeSendOrCachePacket(ZelVp8EncoderPlugIn* e, const ZelDataBuffer* packet, bool first, bool last)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = b->timestampIncrement;
    info.marker = last ? 1 : 0;
    info.fecProtect = (e->frameLayer == 0 && b->protectBaseLayer) ? 1 : 0;
    // Closes the protection group on the last packet of a protected base layer frame, so a group
    // never runs over into another frame.
    info.fecGroupEnd = info.fecProtect && last;
    info.captureTime = b->lastTimestamp;
    info.cachePacket = e->frameType != 0;
    info.keyFrame = e->keyFrame;
    info.keyFrameStart = e->keyFrame && first;
    info.protectionClass = ZelVideoEncoderPlugInGetProtectionClass(0, e->frameLayer);
    // The packet that opens a key frame gets priority 0 whatever its source type; the others are
    // ranked by source type and layer.
    info.priority = info.keyFrameStart ? 0 : ZelVideoEncoderPlugInGetPriority(b->sourceType, 0, e->frameLayer);
    const int32_t sent = ZelMediaEncoderHostDeliverFrame(&b->head, packet, &info, b->context, b->resolutionChanged);
    // Cleared after the first packet, so one resolution change is announced with one packet only.
    b->resolutionChanged = ZEL_FALSE;
    b->deliveredBytes += (uint32_t)(sent > 0 ? sent : 0);
    // The first packet carries the whole step from the previous frame and the rest carry 0, which
    // gives all packets of a frame the same RTP timestamp.
    b->timestampIncrement = 0;
    LOG_(ZEL_LOGLEVEL_INFO, "Send VP8 -- t:%i tl0:%i Len:%li (%li) cache:%s clear:%s fec:%s", (int)e->frameLayer,
         (int)b->tl0PicIdx, (long)sent, (long)packet->size, info.cachePacket ? "true" : "false",
         info.keyFrameStart ? "true" : "false", info.fecProtect ? "true" : "false");
    if (e->keyFrame)
        LOG_(ZEL_LOGLEVEL_INFO, "I-packet sent.");
}

static void MaybeSendOrCacheNals(ZelVp8EncoderPlugIn* e, const uint8_t* frame, size_t size)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    // The 4 bytes are the descriptor as set up below: the mandatory byte, the extension byte,
    // TL0PICIDX, and the byte shared by TID and KEYIDX. Enabling another field means raising this
    // number and the capacity below. maxPacketSize must be above 4, or the loop would not advance.
    const size_t step = b->maxPacketSize - 4;
    ZelVp8PayloadDescriptor d;
    ZelVp8PayloadDescriptorConstructDefault(&d);
    d.hasTl0PicIdx = d.hasTid = d.hasKeyIdx = 1;
    d.tl0PicIdx = b->tl0PicIdx;
    d.tid = (uint8_t)e->frameLayer;
    // Positions 1 and 2 predict from the base layer alone, so a receiver can step up to their
    // layer there. Position 3 predicts from position 2, a layer 1 frame, and so is no switching
    // point.
    d.layerSync = (e->frameLayer != 0 && e->framePosition != 3) ? 1 : 0;
    d.keyIdx = (uint8_t)(b->keyIdx & 0x1F);
    // With a maxPacketSize of 1200, a 3000-byte frame goes out as payloads of 1196, 1196 and 608
    // bytes. Only the first has startOfPartition set and only the last gets the marker.
    for (size_t at = 0; at < size; at += step)
    {
        const size_t n = size - at < step ? size - at : step;
        ZelDataBuffer packet = {};
        if (!ZelDataBufferEnsureExclusiveCapacityDiscard(&packet, (uint32_t)(4 + n), b->allocator))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot allocate output packet buffer");
            return;
        }
        d.startOfPartition = at == 0;
        ZelVp8PayloadDescriptorWrite(&d, &packet);
        ZelDataBufferWriteBytes(&packet, frame + at, (uint32_t)n);
        MaybeSendOrCachePacket(e, &packet, at == 0, at + n >= size);
        ZelDataBufferDestruct(&packet);
    }
}

static void ProcessSlice(ZelVp8EncoderPlugIn* e, const uint8_t* frame, size_t size)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    int q = 0;
    // The quantizer on libvpx's 0 to 63 scale, the same scale as rc_max_quantizer, from which the
    // layer budget is initialized.
    vpx_codec_control(&e->codec, VP8E_GET_LAST_QUANTIZER_64, &q);
    if (e->frameLayer == 0)
        b->layerQp[0] = q;
    ZelVp8PayloadDescriptor tag;
    ZelVp8PayloadDescriptorConstructDefault(&tag);
    if (!ZelVp8PayloadDescriptorReadPayloadHeader(&tag, frame, size))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Cannot read VP8 header from the coded bitstream");
        return;
    }
    // This header bit is inverted: 0 means key frame, so a set bit leads to the delta frame
    // branch.
    if (tag.inverseKeyFrame)
        e->frameType = e->frameLayer == 0 ? 1 : 0;
    else
    {
        // KEYIDX is a 5-bit field, so it counts 0 to 31 and wraps. It moves once per key frame,
        // and the frames that follow repeat its value.
        b->keyIdx = (uint16_t)(b->keyIdx + 1);
        if (b->keyIdx > 31)
            b->keyIdx = 0;
        e->frameType = 3;
    }
    // The budget follows the base layer only; sizes of the higher layers are not reported to it.
    if (e->frameLayer == 0)
        ZelVideoEncoderLayerBudgetUpdate(&e->layerBudget, ZEL_FALSE, 0, (uint32_t)q, (uint32_t)size);
    MaybeSendOrCacheNals(e, frame, size);
}

static void ProcessEncodedBuffer(ZelVp8EncoderPlugIn* e)
{
    const ZelTime start = ZelVideoPlugInNow();
    vpx_codec_iter_t iter = NULL;
    const vpx_codec_cx_pkt_t* packet;
    while ((packet = vpx_codec_get_cx_data(&e->codec, &iter)) != NULL)
    {
        // libvpx can also return statistics and other packet kinds from this iterator; only coded
        // frames are sent.
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        /* The codec's buffer is only good until the next call into it. */
        ZelAllocator* allocator = e->base.allocator;
        void* record = ZelAllocatorAllocate(allocator, sizeof(ZelDataBuffer));
        if (record == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Cannot allocate packet buffer");
            break;
        }
        // ProcessSlice queries the quantizer through the same codec before it reads the bytes, so
        // it has to work on a copy rather than on libvpx's buffer.
        ZelDataBuffer* copy = ZelDataBufferConstruct(static_cast<ZelDataBuffer*>(record),
                                                     (uint32_t)packet->data.frame.sz, allocator);
        if (copy == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Cannot construct packet buffer");
            // The record was allocated but never became a buffer, so it is given back without a
            // destruct.
            ZelAllocatorDeallocate(allocator, record, sizeof(ZelDataBuffer));
            break;
        }
        ZelDataBufferWriteBytes(copy, static_cast<const uint8_t*>(packet->data.frame.buf),
                                (uint32_t)packet->data.frame.sz);
        e->base.nalBytes += (uint32_t)packet->data.frame.sz;
        ProcessSlice(e, copy->data, copy->size);
        ZelDataBufferDestruct(copy);
        ZelAllocatorDeallocate(allocator, record, sizeof(ZelDataBuffer));
    }
    // Times are in nanoseconds, so the logged figure is in microseconds.
    LOG_(ZEL_LOGLEVEL_INFO, "Processed encoded buffer in %lld", (long long)((ZelVideoPlugInNow() - start) / 1000));
}

/* ---- encoding ---- */

static ZelBool ZelVp8EncoderPlugInSetFrameDimensions(ZelVp8EncoderPlugIn* e, uint32_t width, uint32_t height)
{
    // Frames still waiting were queued before the change. The frame that caused it is already in
    // the caller's hands and is not affected.
    ZelVideoEncoderPlugInDrainQueue(&e->base);
    const uint32_t oldWidth = e->config.g_w, oldHeight = e->config.g_h;
    e->config.g_w = width;
    e->config.g_h = height;
    // Compares with the current size, not with the size at creation. Going from 1920 x 1080 to
    // 1280 x 720 reconfigures the codec, and going back to 1920 x 1080 creates a new one.
    if (width > oldWidth || height > oldHeight)
    {
        /* libvpx reconfigures only within the size it was created for. */
        vpx_codec_destroy(&e->codec);
        e->codecInitialized = false;
        const vpx_codec_err_t status = InitCodec_(e);
        if (status != VPX_CODEC_OK)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error reinitializing encoder with different input resolution: %s",
                 vpx_codec_err_to_string(status));
            e->config.g_w = oldWidth;
            e->config.g_h = oldHeight;
            // Falls back to the old size. Should this fail as well, codecInitialized stays false
            // and EncodeSample returns at once for later frames.
            InitCodec_(e);
            e->base.aggregationBytes = 0;
            return ZEL_FALSE;
        }
    }
    else if (!ZelVp8EncoderPlugInSetParams(e, &e->config))
    {
        e->config.g_w = oldWidth;
        e->config.g_h = oldHeight;
        e->base.aggregationBytes = 0;
        return ZEL_FALSE;
    }
    // The work frames are sized from e->config, so the filter is rebuilt after the new size has
    // been accepted. That also discards reference pictures of the old size.
    ReleaseFilter_(e);
    SetUpFilter_(e);
    e->base.resolutionChanged = ZEL_TRUE;
    e->base.aggregationBytes = 0;
    return ZEL_TRUE;
}

static void SecondsAndNanoseconds_(ZelTime t, long long* s, long* ns)
{
    *s = (long long)(t / 1000000000);
    *ns = (long)(t % 1000000000);
}

/* Under the base lock. */
static void EncodeSample(ZelVp8EncoderPlugIn* e, const ZelVideoFrame* frame, ZelTime timestamp,
                         ZelTime elapsedTime, ZelTime now)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    if (!e->codecInitialized)
        return;
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    if (width != e->config.g_w || height != e->config.g_h)
    {
        const uint32_t oldWidth = e->config.g_w, oldHeight = e->config.g_h;
        if (!ZelVp8EncoderPlugInSetFrameDimensions(e, width, height))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", width, height);
            return;
        }
        // The rate is measured afresh after a resize; a lastRateMeasureTime of 0 makes the code
        // below take the first non-zero rate without waiting for a full window.
        ZelRateTrackerReset(&b->inputFrameRate);
        b->lastRateMeasureTime = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", oldWidth, oldHeight,
             width, height);
    }
    b->width = width;
    b->height = height;

    uint32_t increment = 1;
    // INT64_MAX stands for no previous sample. The first frame then advances the RTP timestamp by
    // 1.
    if (b->lastElapsedTime != INT64_MAX)
    {
        if (elapsedTime > b->lastElapsedTime)
        {
            // Nanoseconds to clock ticks, rounded to nearest: at a clock rate of 90000, a gap of
            // 33333333 ns gives 3000 ticks. A gap that rounds to 0 is raised to 1, so that
            // successive frames never share a timestamp.
            const int64_t ticks =
                ((elapsedTime - b->lastElapsedTime) * (int64_t)b->clockRate + 500000000) / 1000000000;
            increment = ticks < 1 ? 1 : (uint32_t)ticks;
        }
        else
        {
            long long cs, ps;
            long cns, pns;
            SecondsAndNanoseconds_(elapsedTime, &cs, &cns);
            SecondsAndNanoseconds_(b->lastElapsedTime, &ps, &pns);
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative", cs,
                 cns, ps, pns);
        }
    }
    // Added rather than assigned: if a frame yields no packet, its step stays here and the next
    // frame that is sent carries both. Frames dropped before this function leave lastElapsedTime
    // alone, so their time is covered by the next difference.
    b->timestampIncrement += increment;
    {
        long long cs = 0, ps = 0;
        long cns = 0, pns = 0;
        SecondsAndNanoseconds_(elapsedTime, &cs, &cns);
        if (b->lastElapsedTime != INT64_MAX)
            SecondsAndNanoseconds_(b->lastElapsedTime, &ps, &pns);
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec "
             "relative, rtp timestamp delta %lu (%lu)",
             ps, pns, cs, cns, (unsigned long)increment, (unsigned long)b->timestampIncrement);
    }
    b->lastElapsedTime = elapsedTime;
    b->lastTimestamp = timestamp;

    ZelRateTrackerUpdateWithTime(&b->inputFrameRate, 1, now);
    uint32_t rate = 0;
    if (b->lastRateMeasureTime == 0)
        rate = ZelRateTrackerGetRateWithTime(&b->inputFrameRate, now);
    else if (now - b->lastRateMeasureTime >= ZelRateTrackerGetWindow(&b->inputFrameRate))
        rate = ZelRateTrackerGetRateWithTime(&b->inputFrameRate, now);
    // A rate of 0 means nothing new was measured and the old timing stands. At 30 fps the values
    // become 3000 ticks, a 132 ms pattern period (4 * 33) and a frame interval of 33333333 ns, the
    // first two being what Construct_ starts with.
    if (rate != 0)
    {
        e->frameRate = rate;
        e->frameDuration = 90000 / rate;
        e->patternPeriod = 4 * (1000 / rate);
        b->frameInterval = 1000000000 / rate;
        ZelVideoEncoderLayerBudgetSetPeriod(&e->layerBudget, e->patternPeriod);
        b->lastRateMeasureTime = now;
        LOG_(ZEL_LOGLEVEL_INFO, "Frame rate: %u fps", rate);
    }

    b->deliveredBytes = 0;
    b->nalBytes = 0;

    // Has to come before pendingFrameType is read below, or a held request served now could not
    // affect this frame.
    ZelVideoEncoderPlugInServeHeldIntraRequest_(b, now);
    vpx_enc_frame_flags_t flags;
    e->keyFrame = b->pendingFrameType == 3;
    if (e->keyFrame)
    {
        flags = kKeyFrameFlags_;
        // A key frame restarts the pattern, which puts it in layer 0 and lets the next frames find
        // their references as the flag table expects.
        e->patternPosition = 0;
        ZelVideoEncoderLayerBudgetInitialize(&e->layerBudget, e->patternPeriod, e->config.rc_max_quantizer, 30, 3);
    }
    else
        flags = kPatternFlags_[e->patternPosition];
    e->framePosition = e->patternPosition;
    e->frameLayer = LayerOf_(e->patternPosition);
    // The request is used up here; the error path below raises it again if the encode fails.
    b->pendingFrameType = 0;
    e->lastFlags = (uint32_t)flags;

    const ZelVideoFrame* picture = frame;
    if (e->filterEnabled)
    {
        // Follows the codec's own references. Position 0 filters base frame against base frame in
        // buffer 0; positions 1 and 2 write buffer 1 against that base; position 3 filters against
        // buffer 1, which then holds the result of position 2.
        ZelVideoFrame* output = &e->filterFrames[e->patternPosition == 0 ? 0 : 1];
        const ZelVideoFrame* reference = &e->filterFrames[e->patternPosition == 3 ? 1 : 0];
        ZelVideoEncoderPlugInTemporalFilter(output, reference, frame, &e->filterConfig, e->filterFirstFrame);
        e->filterFirstFrame = ZEL_FALSE;
        picture = output;
    }
    // The image only borrows the planes of the input or work frame; no pixels are copied, so that
    // picture must live until vpx_codec_encode returns.
    vpx_image_t* image = &e->image;
    image->fmt = VPX_IMG_FMT_I420;
    image->x_chroma_shift = image->y_chroma_shift = 1;
    image->bps = 12;
    /* The work frames are padded to whole blocks: what is encoded is the input's size. */
    image->w = image->d_w = width;
    image->h = image->d_h = height;
    for (int plane = 0; plane < 3; ++plane)
    {
        image->planes[plane] = ZelVideoFrameGetPlaneData(picture, (uint32_t)plane);
        image->stride[plane] = (int)ZelVideoFrameGetPlanePitch(picture, (uint32_t)plane);
    }
    // The reference flags alone do not tell libvpx which layer the frame belongs to; its layered
    // rate control needs the id for each frame.
    vpx_codec_control(&e->codec, VP8E_SET_TEMPORAL_LAYER_ID, (int)e->frameLayer);
    const vpx_codec_err_t status =
        vpx_codec_encode(&e->codec, image, timestamp / 10000, e->frameDuration, flags, VPX_DL_REALTIME);
    if (status != VPX_CODEC_OK)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", ErrorText_(&e->codec), (int)status);
        b->aggregationBytes = 0;
        // Asks for a key frame next, so the stream does not build on a frame that was never sent.
        // The pattern position is not advanced, and the timestamp step stays pending.
        b->pendingFrameType = 3;
        return;
    }
    ProcessEncodedBuffer(e);
    e->layerBudget.skipCount = 0;
    // Advanced only after the packets are out, because their descriptors are built from this
    // frame's layer and position.
    e->patternPosition = (e->patternPosition + 1) % 4;
    if (e->patternPosition == 0)
        b->tl0PicIdx = (uint8_t)(b->tl0PicIdx + 1);
    if (e->keyFrame)
        ZelVideoEncoderPlugInIntraFrameCoded_(b, now);
    ZelVideoEncoderFrameStats stats;
    ZelVideoEncoderPlugInSetStats_(b, &stats, 1, e->frameLayer, ZEL_FALSE, 3, now);
}

static void EncodeSampleFromQueue(ZelVp8EncoderPlugIn* e, ZelVideoEncoderQueueItem* item, ZelTime now)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    // Checked before taking the lock, with the time the frame has spent in the queue. The item is
    // not freed on any path here, as RunEncoder does that.
    if (b->skipAgedFrames && ZelVideoEncoderPlugHasFrameAged_(b, item, now, now - item->pushTime))
        return;
    ZelMutexLock(&b->lock);
    if (ZelVideoEncoderLayerBudgetTakeSkip(&e->layerBudget))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Dropping a frame due to GD");
        ZelMutexUnlock(&b->lock);
        return;
    }
    EncodeSample(e, &item->frame, item->timestamp, item->elapsedTime, now);
    ZelMutexUnlock(&b->lock);
}

static uint32_t RunEncoder(ZelThread*, void* data)
{
    ZelVp8EncoderPlugIn* e = static_cast<ZelVp8EncoderPlugIn*>(data);
    for (;;)
    {
        void* popped = NULL;
        const ZelQueueStatus status = ZelQueuePop_(&e->base.frameQueue, &popped);
        // A stop alone does not end the loop: it goes on until the queue is empty too, so every
        // remaining item is popped and freed.
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        if (popped == NULL)
            continue;
        ZelVideoEncoderQueueItem* item = static_cast<ZelVideoEncoderQueueItem*>(popped);
        // Items popped with any other status, such as those left after a stop, are freed without
        // being encoded.
        if (status == ZEL_QUEUE_STATUS_OK)
        {
            const ZelTime start = ZelVideoPlugInNow();
            EncodeSampleFromQueue(e, item, start);
            LOG_(ZEL_LOGLEVEL_INFO, "Encoded in %lld", (long long)((ZelVideoPlugInNow() - start) / 1000));
        }
        ZelVideoEncoderPlugInFreeQueueItem(&e->base, item);
    }
    return 0;
}

/* ---- slots ---- */

static uint32_t RezeEstimate_(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t layers)
{
    // Passes the frame interval in nanoseconds, 33333333 at 30 fps. An unknown rate of 0 is passed
    // on as interval 0, which avoids the division.
    return ZelVideoCodecCommonEstimateBitrate(2, 1, width, height, frameRate != 0 ? 1000000000 / frameRate : 0,
                                              layers, 0);
}

static void Destruct_(ZelMediaEncoder* encoder);

static ZelMediaEncoder* Construct_(void* host, const ZelSharedPtr* media, void* owner, void* context,
                                   ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelVp8EncoderPlugIn));
    if (memory == NULL)
        return NULL;
    memset(memory, 0, sizeof(ZelVp8EncoderPlugIn));
    ZelVp8EncoderPlugIn* e = new (memory) ZelVp8EncoderPlugIn;
    ZelVideoEncoderPlugIn* b = &e->base;
    if (ZelVideoEncoderPlugInConstruct(b, host, media, owner, ZelVp8EncoderPlugInGetOps(), context, 4, allocator) ==
        NULL)
    {
        // Without a constructed base, Destruct_ cannot run, so the bare memory is returned here.
        // Failures after this point go through Destruct_.
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelVp8EncoderPlugIn));
        return NULL;
    }
    b->temporalLayers = 3;
    // Constructed early but started last: once running, the thread may use the codec, the filter
    // and the layer budget, which are set up in between.
    bool ok =
        ZelThreadConstruct(&b->thread, "VP8 encoder", ZelThreadGetNormalPriority(), 0, RunEncoder, e) != NULL;
    b->threadConstructed = ok;
    ok = ok && vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &e->config, 0) == VPX_CODEC_OK;
    if (ok)
    {
        vpx_codec_enc_cfg_t* c = &e->config;
        // A starting size that the first frame replaces. Input up to 1920 x 1080 is then a cheap
        // reconfiguration, while larger input needs a new codec.
        c->g_w = 1920;
        c->g_h = 1080;
        c->g_timebase.num = 1;
        c->g_timebase.den = 90000;
        c->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
        c->g_pass = VPX_RC_ONE_PASS;
        // Without lookahead or codec-side frame dropping, each encode call yields the packet of
        // the frame just passed in. ProcessEncodedBuffer depends on this, since it labels the
        // output with the current frame's layer and key frame state.
        c->g_lag_in_frames = 0;
        c->rc_dropframe_thresh = 0;
        c->rc_end_usage = VPX_CBR;
        c->rc_target_bitrate = 100;
        c->rc_min_quantizer = 10;
        c->rc_max_quantizer = 45;
        // The codec places no periodic key frames by itself; they are forced through
        // pendingFrameType.
        c->kf_mode = VPX_KF_DISABLED;
        c->ts_number_layers = 3;
        // In kilobits per second and cumulative: layer 0 alone takes 60, layers 0 and 1 together
        // 80, all three 100. The top entry therefore equals rc_target_bitrate.
        c->ts_target_bitrate[0] = 60;
        c->ts_target_bitrate[1] = 80;
        c->ts_target_bitrate[2] = 100;
        // The decimators are cumulative as well: of 30 fps, layer 0 alone gives 7.5, layers 0 and
        // 1 give 15, and all three give 30.
        c->ts_rate_decimator[0] = 4;
        c->ts_rate_decimator[1] = 2;
        c->ts_rate_decimator[2] = 1;
        c->ts_periodicity = 4;
        const unsigned int ids[4] = {0, 2, 1, 2};
        memcpy(c->ts_layer_id, ids, sizeof ids);
        ok = InitCodec_(e) == VPX_CODEC_OK;
    }
    if (ok)
    {
        e->patternPosition = 0;
        SetUpFilter_(e);
        e->patternPeriod = 4 * 33;
        e->frameRate = 30;
        e->frameDuration = 3000;
        ZelVideoEncoderLayerBudgetInitialize(&e->layerBudget, e->patternPeriod, e->config.rc_max_quantizer, 30, 3);
        ok = ZelRezeConstruct(&b->reze, RezeEstimate_, ZelRezeDefaultThreshShift_, NULL, allocator) != NULL;
        b->rezeConstructed = ok;
    }
    if (ok)
        ok = ZelThreadStart(&b->thread);
    if (!ok)
    {
        // The thread was never started successfully, so it is destructed here and its flag
        // cleared. Otherwise Destruct_ would try to stop and join it.
        ZelQueueStop(&b->frameQueue);
        if (b->threadConstructed)
        {
            ZelThreadDestruct(&b->thread);
            b->threadConstructed = ZEL_FALSE;
        }
        Destruct_(&b->head);
        return NULL;
    }
    return &b->head;
}

static void Destruct_(ZelMediaEncoder* encoder)
{
    ZelVp8EncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    // Read up front, because the base that holds it is destructed before the memory is released.
    ZelAllocator* allocator = b->allocator;
    if (b->threadConstructed)
    {
        /* Stop joins; a table user that never called it still gets a joined thread. */
        ZelVideoEncoderPlugInStop(&b->head);
        ZelThreadDestruct(&b->thread);
    }
    // Everything below is used by the encoder thread and may only be torn down after the join
    // above. The flags tested here let this also clean up a half-built encoder from Construct_.
    ZelQueueStop(&b->frameQueue);
    ReleaseFilter_(e);
    if (e->codecInitialized)
        vpx_codec_destroy(&e->codec);
    if (b->rezeConstructed)
        ZelRezeDestruct(&b->reze);
    ZelVideoEncoderPlugInDestruct(b);
    e->~ZelVp8EncoderPlugIn();
    ZelAllocatorDeallocate(allocator, e, sizeof(ZelVp8EncoderPlugIn));
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* mediaFrame)
{
    ZelVp8EncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == NULL)
        return ZEL_FALSE;
    ZelBool ok;
    // The synchronous path encodes on the caller's thread and bypasses the queue, and with it the
    // age check and the layer budget's skips.
    if (b->encodeSynchronously)
    {
        ZelVideoFrame i420;
        if (ZelVideoFrameConstructI420(&i420, &frame) == NULL)
        {
            char name[5];
            const uint32_t format = ZelVideoFrameGetFormat(&frame);
            // The format code holds its characters lowest byte first: 0x30323449 prints as I420.
            for (int i = 0; i < 4; ++i)
                name[i] = (char)(format >> (8 * i));
            name[4] = 0;
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoEncoderPlugInGetLogCategory(),
                    "Unable to convert video frame with format: %s", name);
            ok = ZEL_FALSE;
        }
        else
        {
            ZelMutexLock(&b->lock);
            EncodeSample(e, &i420, ZelMediaFrameGetTimestamp(&frame), ZelMediaFrameGetElapsedTime(&frame),
                         ZelVideoPlugInNow());
            ZelMutexUnlock(&b->lock);
            ZelVideoFrameDestruct(&i420);
            // Means that the frame was converted and handed to EncodeSample, which reports no
            // result of its own.
            ok = ZEL_TRUE;
        }
    }
    else
        ok = ZelVideoEncoderPlugInSendFrameWithQueue_(b, &frame, ZEL_TRUE);
    ZelVideoFrameDestruct(&frame);
    return ok;
}

static void SetTargetBitRate_(ZelMediaEncoder* encoder, uint32_t bitsPerSecond)
{
    ZelVp8EncoderPlugIn* e = Encoder_(encoder);
    // libvpx takes kilobits, so the remainder is cut off: 1234567 bit/s becomes 1234, split
    // cumulatively into 740, 987 and 1234.
    const uint32_t k = bitsPerSecond / 1000;
    ZelMutexLock(&e->base.lock);
    vpx_codec_enc_cfg_t* c = &e->config;
    const unsigned int old[4] = {c->rc_target_bitrate, c->ts_target_bitrate[0], c->ts_target_bitrate[1],
                                 c->ts_target_bitrate[2]};
    c->rc_target_bitrate = k;
    c->ts_target_bitrate[0] = k * 6 / 10;
    c->ts_target_bitrate[1] = k * 8 / 10;
    c->ts_target_bitrate[2] = k;
    // When there is no codec or it refuses the values, the old ones are put back, so e->config
    // keeps describing what the codec runs with.
    if (!e->codecInitialized || !ZelVp8EncoderPlugInSetParams(e, c))
    {
        c->rc_target_bitrate = old[0];
        c->ts_target_bitrate[0] = old[1];
        c->ts_target_bitrate[1] = old[2];
        c->ts_target_bitrate[2] = old[3];
    }
    // Runs after the possible rollback, so the budget gets the base layer rate that is really in
    // force.
    ZelVideoEncoderLayerBudgetSetLayerRate(&e->layerBudget, 0, c->ts_target_bitrate[0]);
    ZelMutexUnlock(&e->base.lock);
}

static uint32_t GetNominalBitRate_(ZelMediaEncoder* encoder)
{
    // Uses the same row, 2, as GetPreferredBitRate_ and GetBitRateRangeForFormat_; change them
    // together so the figures stay consistent.
    return ZelVideoEncoderPlugInGetNominalBitRateOfRow(&Encoder_(encoder)->base, 2);
}

static uint32_t GetPreferredBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetPreferredBitRateOfRow(&Encoder_(encoder)->base, 2);
}

static void GetBitRateRange_(ZelMediaEncoder*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

static void GetBitRateRangeForFormat_(ZelMediaEncoder*, const ZelMediaEncoderVideoFormat* format,
                                      uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out)
{
    ZelVideoEncoderPlugInGetBitRateRangeForFormatOfRow(2, format, temporalLayers, 0, out);
}

static int32_t GetEncodeCapacity_(ZelMediaEncoder*)
{
    return 2970;
}

static uint32_t GetPacketCacheSize_(ZelMediaEncoder*)
{
    return 1024;
}

static int32_t ReservedA_(ZelMediaEncoder*)
{
    return 0;
}

// This and the other empty functions fill slots for which the encoder has nothing to do.
static void NoOp_(ZelMediaEncoder*) {}

static void ProcessReceiverReport_(ZelMediaEncoder*, uint32_t, const ZelRtcpReportBlock*) {}

static void SetServerParams_(ZelMediaEncoder*, const ZelShowParameters*) {}

static void SetRezeInput_(ZelMediaEncoder*, const ZelString*, ZelMediaEncoderRezeCallback, ZelResourceManager*,
                          const ZelVideoResolutionAndRate*, const ZelVector<ZelVideoResolutionAndRate>*)
{
}

static void SetGracefulDegradationLevel_(ZelMediaEncoder*, uint32_t, uint32_t) {}

static ZelBool UsesRtx_(const ZelSharedPtr*)
{
    return ZEL_TRUE;
}

static uint32_t GetCurrentQuality_(ZelMediaEncoder*)
{
    return 0;
}

// Filled by position, so the order must match ZelMediaEncoderOps exactly. Several slots share a
// signature, and the compiler would not notice two of them swapped.
static const ZelMediaEncoderOps kOps_ = {Construct_,
                                         Destruct_,
                                         SendFrame_,
                                         ZelVideoEncoderPlugInGetPreferredInputFormats,
                                         ZelVideoEncoderPlugInGetInputFormats,
                                         SetServerParams_,
                                         SetRezeInput_,
                                         SetGracefulDegradationLevel_,
                                         SetTargetBitRate_,
                                         ZelVideoEncoderPlugInGetFrameRate,
                                         GetNominalBitRate_,
                                         GetPreferredBitRate_,
                                         GetBitRateRange_,
                                         GetBitRateRangeForFormat_,
                                         GetEncodeCapacity_,
                                         GetPacketCacheSize_,
                                         ZelVideoEncoderPlugInAcceptsRetransmission,
                                         ZelVideoEncoderPlugInProcessFir,
                                         ProcessReceiverReport_,
                                         ZelVideoEncoderPlugInReset,
                                         ZelVideoEncoderPlugInStop,
                                         ZelVideoEncoderPlugInSetThresholdCrossed,
                                         ReservedA_,
                                         NoOp_,
                                         ZelVideoEncoderPlugInPause,
                                         ZelVideoEncoderPlugInResume,
                                         UsesRtx_,
                                         GetCurrentQuality_,
                                         NULL,
                                         NULL,
                                         NULL};

const ZelMediaEncoderOps* ZelVp8EncoderPlugInGetOps(void)
{
    return &kOps_;
}

ZelBool ZelVp8EncoderPlugInSetMaxThreads(ZelMediaEncoder* encoder, uint32_t count)
{
    ZelVp8EncoderPlugIn* e = Encoder_(encoder);
    ZelMutexLock(&e->base.lock);
    const unsigned int old = e->config.g_threads;
    e->config.g_threads = count;
    // Calls libvpx directly, so a refusal shows only in the return value and not in the log. The
    // old count is then restored to keep e->config in step with the codec.
    const bool ok = e->codecInitialized && vpx_codec_enc_config_set(&e->codec, &e->config) == VPX_CODEC_OK;
    if (!ok)
        e->config.g_threads = old;
    ZelMutexUnlock(&e->base.lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelVp8EncoderPlugInGetState(ZelMediaEncoder* encoder, ZelVp8EncoderPlugInState* state)
{
    ZelVp8EncoderPlugIn* e = Encoder_(encoder);
    // Copied under the lock, so the values belong together and are not caught halfway through a
    // frame.
    ZelMutexLock(&e->base.lock);
    state->width = e->config.g_w;
    state->height = e->config.g_h;
    state->targetBitrate = e->config.rc_target_bitrate;
    for (int i = 0; i < 3; ++i)
        state->layerBitrate[i] = e->config.ts_target_bitrate[i];
    state->threads = e->config.g_threads;
    state->codecCreations = e->codecCreations;
    state->lastFlags = e->lastFlags;
    // Describes the frame last encoded, while patternPosition already points to the next one:
    // after a key frame these read 0 and 1.
    state->lastLayer = e->frameLayer;
    state->patternPosition = e->patternPosition;
    state->frameRate = e->frameRate;
    state->frameDuration = e->frameDuration;
    ZelMutexUnlock(&e->base.lock);
}

/* The stream settings (threads only), for configurers that do not link this plug-in. */
static const ZelVideoEncoderSettings kSettings_ = {"VP8", NULL, ZelVp8EncoderPlugInSetMaxThreads, NULL};
// Registers the settings during static initialization, before main runs. The variable exists only
// to trigger the call, and nothing reads it.
[[maybe_unused]] static const bool kSettingsRegistered_ = ZelVideoEncoderSettingsRegister(&kSettings_);
