#ifndef CODECS_PAYLOAD_ZELH264DQLISTS_H
#define CODECS_PAYLOAD_ZELH264DQLISTS_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelH264LayerParamTable ZelH264LayerParamTable;

/* Per temporal level, the DQ values (dependency id x 16 + quality id) of its layers, in table order. */
#define ZEL_H264_DQ_LEVELS 8
#define ZEL_H264_DQ_LIST_MAX 128

typedef struct ZelH264DqLists
{
    uint8_t count[ZEL_H264_DQ_LEVELS];
    uint8_t dq[ZEL_H264_DQ_LEVELS][ZEL_H264_DQ_LIST_MAX];
} ZelH264DqLists;

ZelH264DqLists* ZelH264DqListsConstruct(ZelH264DqLists* lists);
void ZelH264DqListsDestruct(ZelH264DqLists* lists);
/* 0 for an invalid level. */
uint32_t ZelH264DqListsGetCount(const ZelH264DqLists* lists, uint32_t temporalLevel);
/* 255 out of range. */
uint8_t ZelH264DqListsGetDq(const ZelH264DqLists* lists, uint32_t temporalLevel, uint32_t k);
/* False when the level is invalid or already full. */
ZelBool ZelH264DqListsAppend(ZelH264DqLists* lists, uint32_t temporalLevel, uint8_t dq);

/* Layer identifiers a packet says are left out of the stream. */
#define ZEL_H264_LAYER_ID_LIST_MAX 192

typedef struct ZelH264LayerIdList
{
    uint16_t count;
    uint16_t ids[ZEL_H264_LAYER_ID_LIST_MAX];
} ZelH264LayerIdList;

/* NULL, nothing copied, for a count above 192. */
ZelH264LayerIdList* ZelH264LayerIdListCopy(ZelH264LayerIdList* destination, const ZelH264LayerIdList* source);

/* Appends every layer of the table not in the excluded list (may be NULL) to the list of its temporal
   level; a layer with DQ above 127 or temporal id above 7 ends the filling. False when a level would
   pass 128 entries: a table may repeat a layer. */
ZelBool ZelH264LayerParamTableBuildDqLists(const ZelH264LayerParamTable* table, const ZelH264LayerIdList* excluded,
                                           ZelH264DqLists* lists);

#endif
