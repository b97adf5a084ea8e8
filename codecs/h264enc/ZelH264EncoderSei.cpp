/*
 * Builds SEI NAL units for the H.264 encoder and starts and stops the modules the encoder relies
 * on. ZelH264EncoderWriteSeiNal assembles a unit in a scratch buffer, dispatches on the payload
 * type to the version message or the scalability message, then finishes the unit and copies it to
 * the caller's buffer. The scalability path first rebuilds a table held in the encoder from its
 * current layers and then serialises it. Module start and stop share one table and one counter,
 * and the encoder's own entry there fills the kernel jump tables.
 */
#include "codecs/h264enc/ZelH264EncoderSei.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelVersion.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264Sei.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Exactly 16 bytes with no terminating zero, so it cannot be printed as a string; the log call
// below spells the same text out as a literal.
const uint8_t kCodecVersionUuid_[16] = {'Q', 'u', 'i', 'l', 'o', 'C', 'o', 'd',
                                        'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm'};

ZelLogCategoryCache appSharingCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264EncoderAppSharing", "App sharing encoder related log");
// Handed to both the initialize and the uninitialize call, so the two work on the same count.
int32_t startCount_ = 0;

// The encoder's own entry stands after the logging entry because its function fetches log
// categories. It has no teardown function.
const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelH264CodecCommonModuleInitialize, ZelH264CodecCommonModuleUninitialize},
    {ZelH264EncoderModuleInit_, NULL},
};

/* Temporal levels of the scalability information: one more than the highest temporal id given. */
uint32_t TemporalLevels_(uint32_t temporalMode)
{
    // The result is 1, 3 or 4 and never 2.
    return temporalMode == ZEL_TEMPORAL_MODE_2 ? 3u : temporalMode >= 3 ? 4u : 1u;
}

/* Fills the scalability table, layer by layer and level by level. */
ZelBool BuildScalabilityInfo_(ZelH264Encoder* encoder, uint32_t temporalMode)
{
    const uint32_t e = TemporalLevels_(temporalMode);
    const uint32_t count = encoder->numSqLyrs * e;
    ZelH264LayerParamTable* table = &encoder->scalabilitySei;
    // The table lives in the encoder across calls, so the entries of an earlier message are
    // released before new ones are allocated.
    if (table->entryCount != 0)
        ZelH264LayerParamTableDestruct(table);
    if (!ZelH264LayerParamTableAllocate(table, count, encoder->allocator))
    {
        // Zeroing leaves entryCount at 0, so the next call does not destruct a table that was
        // never fully allocated.
        memset(table, 0, sizeof(*table));
        return ZEL_FALSE;
    }
    encoder->scalabilitySeiReady = 1;
    // A zero or negative interval becomes 1, which keeps the divisions below defined.
    const uint64_t interval = uint64_t(encoder->frameInterval > 0 ? encoder->frameInterval : 1);
    // Runs on across layers: level i of layer n is entry n * e + i.
    uint32_t k = 0;
    for (uint32_t n = 0; n < encoder->numSqLyrs; ++n)
    {
        const ZelH264EncoderSqLyr* layer = encoder->sqLyr[n];
        const uint32_t dq = 16u * layer->dependencyId + layer->qualityId;
        for (uint32_t i = 0; i < e; ++i, ++k)
        {
            ZelH264LayerParam* p = table->entries[k];
            // Packs the three ids into one number: dependency id times 128, quality id times 8,
            // plus the temporal id. Dependency 1, quality 0, level 2 gives 8 * 16 + 2 = 130.
            // Levels stay below 4, so they never spill into the quality part.
            p->layer_id = uint16_t(8 * dq + i);
            p->dependency_id = layer->dependencyId;
            p->quality_id = layer->qualityId;
            p->temporal_id = uint8_t(i);
            p->frm_rate_info_present_flag = 1;
            p->constant_frm_rate_idc = 1;
            // avg_frm_rate is in frames per 256 seconds. With four levels and an interval of
            // 33333333, levels 1, 2 and 3 get 1920, 3840 and 7680, the last being 30 frames per
            // second. Level 0 is also divided by the layer's period, where 0 counts as 1.
            uint64_t rate;
            if (i == 0)
                rate = 256000000000ull /
                       (uint64_t(encoder->lyrPeriod[n] ? encoder->lyrPeriod[n] : 1) * e * interval);
            else if (i == 1)
                rate = 256000000000ull / ((e == 4 ? 4u : 1u) * interval);
            else if (i == 2)
                rate = 512000000000ull / (e * interval);
            else
                rate = 256000000000ull / interval;
            p->avg_frm_rate = uint16_t(rate);
            p->frm_size_info_present_flag = 1;
            p->frm_width_in_mbs_minus1 = uint16_t(layer->widthMbs - 1);
            p->frm_height_in_mbs_minus1 = uint16_t(layer->heightMbs - 1);
            p->layer_dependency_info_present_flag = 1;
            uint16_t dependencies = 0;
            // The level below in the same layer has an id smaller by one, so its delta minus 1 is
            // 0.
            if (i != 0)
                p->directly_dependent_layer_id_delta_minus1[dependencies++] = 0;
            if (layer->lowerLyr != NULL)
            {
                // The second dependency is the lower layer at the same temporal level, so i
                // cancels out. Dependency 1 over dependency 0, both at quality 0, stores 128 - 0 -
                // 1 = 127. The lower layer must have the smaller id or the subtraction wraps.
                const uint32_t lowerDq = 16u * layer->lowerLyr->dependencyId + layer->lowerLyr->qualityId;
                p->directly_dependent_layer_id_delta_minus1[dependencies++] =
                    uint16_t(8 * dq - 8 * lowerDq - 1);
            }
            p->num_directly_dependent_layers = dependencies;
            // One SPS, one subset SPS and one PPS are listed per entry, a count of one being coded
            // as 0. The subset SPS reuses the SPS id, and a layer without a parameter set reports
            // id 0.
            p->parameter_sets_info_present_flag = 1;
            p->num_seq_parameter_set_minus1 = 0;
            p->seq_parameter_set_id_delta[0] = layer->sps != NULL ? layer->sps->seq_parameter_set_id : 0;
            p->num_subset_seq_parameter_set_minus1 = 0;
            p->subset_seq_parameter_set_id_delta[0] = p->seq_parameter_set_id_delta[0];
            p->num_pic_parameter_set_minus1 = 0;
            p->pic_parameter_set_id_delta[0] = layer->pps != NULL ? layer->pps->pic_parameter_set_id : 0;
        }
    }
    table->num_layers_minus1 = uint16_t(count - 1);
    return ZEL_TRUE;
}

} // namespace

uint32_t ZelH264EncoderPutQuiloCodecVersionNumberInSei(ZelBitstream* bs, uint32_t codecVersion,
                                                       ZelAllocator* allocator)
{
    const ZelVersion sdk = ZelVersionGetNumber();
    char value[64];
    // At most 27 characters (11 for the number, a colon, 15 for the dotted part), so the text is
    // never cut and length is the true size. The terminating zero is not counted and so not sent.
    const int length =
        snprintf(value, sizeof(value), "%d:%d.%d.%d.%d", int(codecVersion), int((sdk >> 24) & 255),
                 int((sdk >> 16) & 255), int((sdk >> 8) & 255), int(sdk & 255));
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelH264EncoderSettingsLogCategory(),
            "Putting unregistered SEI message (id %s, value: %s) into bitstream ", "QuiloCodecVerNum", value);
    ZelH264SeiUserData record;
    if (ZelH264SeiUserDataConstructWithPayload(&record, kCodecVersionUuid_,
                                               reinterpret_cast<const uint8_t*>(value), uint32_t(length),
                                               allocator) == NULL)
        return 0;
    const uint32_t payloadSize = ZelH264SeiWriteUserDataUnregistered(&record, bs);
    ZelH264SeiUserDataDestruct(&record);
    /* The value is short enough for a one-byte size field. */
    return payloadSize + 1;
}

// Handles payload types 5 (unregistered user data) and 24 (scalability information); another type,
// or a payload that could not be built, gives ZEL_H264ENC_INVALID_SEI. The caller's buffer and its
// size are changed on success alone.
int32_t ZelH264EncoderWriteSeiNal(ZelH264Encoder* encoder, uint32_t payloadType, ZelDataBuffer* buffer)
{
    if (encoder == NULL || buffer == NULL || buffer->data == NULL)
        return ZEL_H264ENC_INVALID_VALUE;
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    if (c == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    /* The writers do not check room: the unit is built aside and copied when it fits. */
    const uint32_t scratchBytes = 16384;
    uint8_t* scratch = static_cast<uint8_t*>(calloc(scratchBytes + 8, 1));
    if (scratch == NULL)
        return ZEL_H264ENC_NO_MEMORY;
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, scratchBytes);
    if (c->annexB)
        ZelBitWriterPutBits(&bs, 1, 32);
    /* Emulation prevention covers what follows the start code only. */
    bs.preventionMark = bs.bytePos;
    bs.zeroRun = 0;
    // NAL type 6 is SEI, for which H.264 requires a nal_ref_idc of 0.
    ZelBitWriterPutNalHeader(&bs, 0, 6);
    ZelBitWriterPutBits(&bs, payloadType, 8);
    uint32_t payload = 0;
    if (payloadType == 5)
        payload =
            ZelH264EncoderPutQuiloCodecVersionNumberInSei(&bs, c->activeCodecVersion, encoder->allocator);
    else if (payloadType == 24 && BuildScalabilityInfo_(encoder, c->temporalMode))
        payload = ZelH264SeiWriteScalabilityInfo(&encoder->scalabilitySei, &bs);
    if (payload == 0)
    {
        free(scratch);
        return ZEL_H264ENC_INVALID_SEI;
    }
    // The trailing bits must come before the emulation prevention pass, so that the pass sees the
    // complete unit.
    ZelBitWriterPutTrailingBits(&bs);
    ZelBitstreamInsertEmulationPrevention(&bs);
    // Read after the insertion, since the added bytes count towards the room needed.
    const uint32_t bytes = bs.bytePos;
    if (bytes > ZelDataBufferGetCapacity(buffer))
    {
        free(scratch);
        return ZEL_H264ENC_BUFFER_TOO_SMALL;
    }
    memcpy(buffer->data, scratch, bytes);
    ZelDataBufferSetSize(buffer, bytes);
    free(scratch);
    return ZEL_H264ENC_OK;
}

ZelBool ZelH264EncoderModuleInit_(void)
{
    // The categories' return values are dropped; the calls are made for the lookup alone.
    ZelH264EncoderStsLogCategory();
    ZelH264EncoderSettingsLogCategory();
    ZelH264EncoderAppSharingLogCategory();
    // Picks the kernels for the processor in use, so this has to run before any encoding call goes
    // through the tables.
    ZelH264EncoderOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    return ZEL_TRUE;
}

ZelBool ZelH264EncoderModuleInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelH264EncoderModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

int ZelH264EncoderAppSharingLogCategory(void)
{
    return ZelLogCategoryCacheGet(&appSharingCategory_);
}
