/*
 * Hands decoded pictures to the caller and answers queries about a layer's size, cropping and
 * display information. A picture request locks the decoder, is refused while a slice is being
 * decoded, and prepares the access unit's output once. The frame then comes from the interpolator,
 * which can serve several requests for one access unit, or from the layer's current picture;
 * outputPrepared and interpolatedFrameOutstanding carry that state between calls. The layer
 * queries share two lookup helpers. The movement statistics are a separate pass over a layer's
 * macroblocks.
 */
#include "codecs/H264/ZelH264DecoderOutput.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoFrameInterpolator.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264LayerCompletion.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelPaddedImage.h"

#define LOG_(level, ...) ZEL_LOG(level, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace
{

constexpr uint32_t kNoNewPicture_ = 58;

/* Layer k's set-0 record (both sets share the geometry), or NULL after logging. */
const ZelH264SLyrData* LayerOf_(ZelH264Decoder* d, uint32_t k)
{
    if (k < d->numSLyrsToDecode)
        return d->layers[0][k];
    LOG_(ZEL_LOGLEVEL_DEBUG, "DQ layer (%u) is greater than that is supported by the decoder (%u)", k,
         d->numSLyrsToDecode - 1);
    return NULL;
}

/* Layer k's active SPS, or NULL after logging why. */
const ZelH264Sps* SpsOf_(ZelH264Decoder* d, uint32_t k, uint32_t* result)
{
    // *result is written on the failure paths alone, which is why callers start it at ZEL_H264_OK:
    // 9 for a layer number out of range, 11 for a layer without an active SPS.
    const ZelH264SLyrData* layer = LayerOf_(d, k);
    if (layer == NULL)
    {
        *result = 9;
        return NULL;
    }
    const ZelH264Sps* sps = layer->syntax.activeSps;
    if (sps == NULL)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "No SPS is available for the dependency layer (%u)", k);
        *result = 11;
    }
    return sps;
}

} // namespace

uint32_t ZelDecoderGetImageInline(ZelH264Decoder* decoder, uint32_t k, ZelVideoFrame* frame, ZelDecodedImageInfo* info,
                                  uint8_t* more)
{
    *more = 0;
    /* Preparation may switch the sets; the access unit's pictures stay in the one it was decoded in. */
    const uint32_t set = decoder->currentSet;
    // The first request after a layer completes runs the preparation. Later requests for the same
    // access unit get past this point only while interpolatedFrameOutstanding says that a second
    // frame is still owed; otherwise they end with 58.
    if (decoder->layersComplete[decoder->currentSet] != 0 && !decoder->outputPrepared)
    {
        const uint32_t r = ZelH264DecoderPrepareOutput_(decoder, k);
        // Set before the result is looked at, so a failed preparation is not repeated by the next
        // request.
        decoder->outputPrepared = 1;
        if (r != ZEL_H264_OK)
            return r;
    }
    else if (!decoder->interpolatedFrameOutstanding)
        return kNoNewPicture_;
    ZelVideoFrameInterpolator* interpolator = decoder->interpolator;
    if (decoder->interpolationType != 0 && interpolator != NULL)
    {
        // Interpolated frames go out before the decoded one they lead up to. Each sets
        // interpolatedFrameOutstanding and *more, so the caller asks again and the next call
        // passes the check above without preparing anything.
        if (ZelVideoFrameInterpolatorGetNumPending(interpolator) != 0)
        {
            ZelVideoFrameInterpolatorGetFrame(interpolator, frame, info);
            info->concealed = decoder->imageInfo.concealed;
            info->display = 1;
            decoder->interpolatedFrameOutstanding = 1;
            *more = 1;
            return ZEL_H264_OK;
        }
        // Nothing is pending any more: the picture the interpolator keeps as its previous one is
        // the decoded picture still owed. Delivering it clears the outstanding flag, so a further
        // request returns 58.
        if (interpolator->hasPrevious)
        {
            ZelVideoFrameAssign(frame, &interpolator->previousFrame);
            *info = interpolator->previousInfo;
            if (info->timestamp != decoder->imageInfo.timestamp)
                LOG_(ZEL_LOGLEVEL_WARNING, "Output prev image x->di ts = %d, x->fi->prevFrame ts = %d",
                     int(decoder->imageInfo.timestamp), int(info->timestamp));
            info->display = 1;
            decoder->interpolatedFrameOutstanding = 0;
            return ZEL_H264_OK;
        }
    }
    // Uses the set number saved before the preparation, since currentSet may by now name the other
    // set.
    const ZelH264SLyrData* layer = decoder->layers[set][k];
    if (layer->currentPicture == NULL || layer->currentPicture->frame == NULL)
        return 57;
    ZelVideoFrameAssign(frame, layer->currentPicture->frame);
    *info = decoder->imageInfo;
    /* Predicted from a picture the decoder never had: what it shows is not the stream's picture. */
    const bool lost = layer->currentPicture->lostReference != 0;
    info->display = lost ? 0 : layer->currentPicture->output;
    if (lost)
        info->concealed = 1;
    decoder->interpolatedFrameOutstanding = 0;
    return ZEL_H264_OK;
}

uint32_t ZelH264DecoderGetVideoFrame(ZelH264Decoder* decoder, uint32_t k, ZelVideoFrame* frame,
                                     ZelDecodedImageInfo* info, uint8_t* more)
{
    // The lock covers the busy test, the delivery and the cleanup below, so no slice can start in
    // between. Both return paths have to unlock.
    ZelMutexLock(&decoder->mutex);
    if (ZelH264DecoderIsBusy_(decoder))
    {
        ZelMutexUnlock(&decoder->mutex);
        return 53;
    }
    const uint32_t r = ZelDecoderGetImageInline(decoder, k, frame, info, more);
    // 47 and 58 are ordinary answers and leave the decoder as it is. Any other failure drops the
    // layer in progress of the current set, so that decoding does not build on it.
    if (r != ZEL_H264_OK && r != 47 && r != kNoNewPicture_)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(r));
        ZelH264DecoderDropCurrentLayers_(decoder, ZEL_FALSE);
    }
    // Runs after the picture information was copied out, so a one-time orientation is gone by the
    // next call. The SEI reader leaves the flag at 0 for a repeating orientation, whose rotation
    // therefore stays.
    if (decoder->imageInfo.displayOrientationFlag)
    {
        decoder->imageInfo.displayOrientationFlag = 0;
        decoder->imageInfo.displayOrientation = 0;
    }
    ZelMutexUnlock(&decoder->mutex);
    return r;
}

uint32_t ZelH264DecoderGetSLyrWidth(ZelH264Decoder* decoder, uint32_t k)
{
    const ZelH264SLyrData* layer = LayerOf_(decoder, k);
    return layer != NULL ? layer->width : 0;
}

uint32_t ZelH264DecoderGetSLyrHeight(ZelH264Decoder* decoder, uint32_t k)
{
    const ZelH264SLyrData* layer = LayerOf_(decoder, k);
    return layer != NULL ? layer->height : 0;
}

uint32_t ZelH264DecoderGetSLyrCropOffsets(ZelH264Decoder* decoder, uint32_t k, uint16_t* left, uint16_t* right,
                                          uint16_t* top, uint16_t* bottom)
{
    // Crop offsets count in units of two luma samples for 4:2:0 frames, hence the doubling on
    // output: a bottom offset of 4 reports 8 rows, which turns 1088 coded rows into 1080. On
    // failure the four outputs are left untouched.
    uint32_t result = ZEL_H264_OK;
    const ZelH264Sps* sps = SpsOf_(decoder, k, &result);
    if (sps == NULL)
        return result;
    *left = uint16_t(2 * sps->frame_crop_left_offset);
    *right = uint16_t(2 * sps->frame_crop_right_offset);
    *top = uint16_t(2 * sps->frame_crop_top_offset);
    *bottom = uint16_t(2 * sps->frame_crop_bottom_offset);
    return ZEL_H264_OK;
}

uint32_t ZelH264DecoderVuiGetSampleAspectRatio(ZelH264Decoder* decoder, uint32_t k, uint16_t* sarWidth,
                                               uint16_t* sarHeight)
{
    *sarWidth = *sarHeight = 0;
    uint32_t result = ZEL_H264_OK;
    const ZelH264Sps* sps = SpsOf_(decoder, k, &result);
    if (sps == NULL)
        return result;
    // The explicit width and height from the VUI are the starting values; the helper receives them
    // by address together with aspect_ratio_idc and can replace them.
    uint32_t w = sps->vui.sar_width, h = sps->vui.sar_height;
    ZelAspectRatioIdcToSar(sps->vui.aspect_ratio_idc, &w, &h);
    *sarWidth = uint16_t(w);
    *sarHeight = uint16_t(h);
    return ZEL_H264_OK;
}

uint32_t ZelH264DecoderVuiGetColorDescription(ZelH264Decoder* decoder, uint32_t k, uint32_t* colourPrimaries,
                                              uint8_t* transferCharacteristics, uint8_t* matrixCoefficients)
{
    *colourPrimaries = 2;
    *transferCharacteristics = *matrixCoefficients = 2;
    // The outputs already hold 2, the standard's code for "unspecified", so a caller that ignores
    // the error still reads a valid code.
    uint32_t result = ZEL_H264_OK;
    const ZelH264Sps* sps = SpsOf_(decoder, k, &result);
    if (sps == NULL)
        return result;
    *colourPrimaries = sps->vui.colour_primaries;
    *transferCharacteristics = sps->vui.transfer_characteristics;
    *matrixCoefficients = sps->vui.matrix_coefficients;
    return ZEL_H264_OK;
}

uint32_t ZelH264DecoderVuiGetColourPrimaries(ZelH264Decoder* decoder, uint32_t k)
{
    uint32_t result = ZEL_H264_OK;
    const ZelH264Sps* sps = SpsOf_(decoder, k, &result);
    return sps != NULL ? sps->vui.colour_primaries : 2;
}

void ZelH264DecoderUpdateMovementStats_(const ZelH264SLyrData* layer, const ZelMovementAlertConfig* config,
                                        ZelMovementAlertData* data, uint32_t timestamp)
{
    // Counts over the configured region: count0 the intra macroblocks, count1 the inter
    // macroblocks that moved by at least a sample, count2 those of count1 that moved fast. The
    // counts restart with each call, while the alert state in data is carried on by
    // ZelMovementAlertUpdate.
    data->count0 = data->count1 = data->count2 = 0;
    if (!config->enable)
    {
        data->alert = 0;
        return;
    }
    const uint32_t w = layer->width, h = layer->height;
    const uint32_t wr = uint32_t(config->referenceWidth), hr = uint32_t(config->referenceHeight);
    /* A reference size of zero would divide by zero: nothing is counted. */
    if (wr == 0 || hr == 0 || layer->widthInMbs == 0 || layer->heightInMbs == 0 || layer->mbs == NULL)
    {
        ZelMovementAlertUpdate(data, config, timestamp, 0);
        return;
    }
    // The threshold and the region are given for the reference size and scaled to this layer. The
    // products are 64-bit so that a large setting cannot overflow before the division.
    const uint64_t t = uint64_t(uint32_t(config->motionThreshold)) * w / wr;
    // Samples to macroblocks, start rounded down and end rounded up. With a reference width of 640
    // and a layer 320 wide, a region from 100 to 200 becomes 50 to 100, so columns 3 to 7. Both
    // ends are inclusive, hence the clamp to the last column and row.
    const uint32_t x0 = uint32_t(uint64_t(uint32_t(config->regionX0)) * w / wr) >> 4;
    uint32_t x1 = uint32_t((uint64_t(uint32_t(config->regionX1)) * w / wr + 15) >> 4);
    const uint32_t y0 = uint32_t(uint64_t(uint32_t(config->regionY0)) * h / hr) >> 4;
    uint32_t y1 = uint32_t((uint64_t(uint32_t(config->regionY1)) * h / hr + 15) >> 4);
    x1 = x1 < uint32_t(layer->widthInMbs - 1) ? x1 : uint32_t(layer->widthInMbs - 1);
    y1 = y1 < uint32_t(layer->heightInMbs - 1) ? y1 : uint32_t(layer->heightInMbs - 1);
    uint32_t n = 0;
    for (uint32_t y = y0; y <= y1; ++y)
        for (uint32_t x = x0; x <= x1; ++x)
        {
            ++n;
            const ZelH264MbData* mb = &layer->mbs[y * layer->widthInMbs + x];
            if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
            {
                ++data->count0;
                continue;
            }
            // Quarter-sample units to whole samples, taken from the macroblock's first vector as a
            // sample of its motion.
            const int32_t mvx = mb->mv[0].x >> 2, mvy = mb->mv[0].y >> 2;
            if (mvx == 0 && mvy == 0)
                continue;
            ++data->count1;
            const ZelPaddedImage* ref = NULL;
            const uint32_t refIdx = mb->ref_idx_l0[0];
            if (layer->frameList != NULL && refIdx < layer->frameList->listSize[0])
                ref = layer->frameList->list[0][refIdx];
            // Speed needs an older reference. Equal timestamps are skipped too, which keeps the
            // division by d below away from zero.
            if (ref == NULL || timestamp <= ref->codecField)
                continue;
            // Distance in 90 kHz ticks, then the rounded frame rate it stands for: 3000 ticks give
            // (1500 + 90000) / 3000 = 30.
            const uint64_t d = timestamp - ref->codecField;
            /* A reference more than two seconds old would give 0 frames a second: at least 1. */
            uint64_t fps = (d / 2 + 90000) / d;
            if (fps == 0)
                fps = 1;
            // The threshold is meant per picture at 30 frames a second and grows with the real
            // distance: at 15 frames a second t becomes 2t. Comparing squares avoids a square
            // root.
            const uint64_t limit = (fps / 2 + 30 * t) / fps;
            if (uint64_t(int64_t(mvx) * mvx + int64_t(mvy) * mvy) >= limit * limit)
                ++data->count2;
        }
    ZelMovementAlertUpdate(data, config, timestamp, n);
}
