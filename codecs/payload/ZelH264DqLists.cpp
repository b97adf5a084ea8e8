#include "codecs/payload/ZelH264DqLists.h"

#include "codecs/H264/ZelH264ScalabilityInfo.h"

#include <string.h>

ZelH264DqLists* ZelH264DqListsConstruct(ZelH264DqLists* lists)
{
    memset(lists->count, 0, sizeof lists->count);
    return lists;
}

void ZelH264DqListsDestruct(ZelH264DqLists*) {}

uint32_t ZelH264DqListsGetCount(const ZelH264DqLists* lists, uint32_t temporalLevel)
{
    return temporalLevel < ZEL_H264_DQ_LEVELS ? lists->count[temporalLevel] : 0;
}

uint8_t ZelH264DqListsGetDq(const ZelH264DqLists* lists, uint32_t temporalLevel, uint32_t k)
{
    if (temporalLevel >= ZEL_H264_DQ_LEVELS || k >= lists->count[temporalLevel])
        return 255;
    return lists->dq[temporalLevel][k];
}

ZelBool ZelH264DqListsAppend(ZelH264DqLists* lists, uint32_t temporalLevel, uint8_t dq)
{
    if (temporalLevel >= ZEL_H264_DQ_LEVELS || lists->count[temporalLevel] >= ZEL_H264_DQ_LIST_MAX)
        return ZEL_FALSE;
    lists->dq[temporalLevel][lists->count[temporalLevel]++] = dq;
    return ZEL_TRUE;
}

ZelH264LayerIdList* ZelH264LayerIdListCopy(ZelH264LayerIdList* destination, const ZelH264LayerIdList* source)
{
    if (source->count > ZEL_H264_LAYER_ID_LIST_MAX)
        return NULL;
    if (destination != source)
    {
        destination->count = source->count;
        memcpy(destination->ids, source->ids, source->count * sizeof source->ids[0]);
    }
    return destination;
}

static bool Excluded_(const ZelH264LayerIdList* excluded, uint16_t layerId)
{
    if (excluded == NULL)
        return false;
    const uint32_t count = excluded->count < ZEL_H264_LAYER_ID_LIST_MAX ? excluded->count : ZEL_H264_LAYER_ID_LIST_MAX;
    for (uint32_t i = 0; i < count; ++i)
        if (excluded->ids[i] == layerId)
            return true;
    return false;
}

ZelBool ZelH264LayerParamTableBuildDqLists(const ZelH264LayerParamTable* table, const ZelH264LayerIdList* excluded,
                                           ZelH264DqLists* lists)
{
    ZelH264DqListsConstruct(lists);
    const uint32_t layers = ZelH264LayerParamTableGetNumLayers(table);
    for (uint32_t i = 0; i < layers; ++i)
    {
        const ZelH264LayerParam* layer = ZelH264LayerParamTableGetLayer(table, i);
        if (layer == NULL)
            break;
        const uint32_t dq = layer->dependency_id * 16u + layer->quality_id;
        if (dq > 127 || layer->temporal_id > 7)
            break;
        if (Excluded_(excluded, layer->layer_id))
            continue;
        if (!ZelH264DqListsAppend(lists, layer->temporal_id, (uint8_t)dq))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
