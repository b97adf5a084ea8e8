#ifndef ZEL_VIDEO_COMMON_ZELVIDEOCOMMON_H
#define ZEL_VIDEO_COMMON_ZELVIDEOCOMMON_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelString ZelString;

/* The video common module: counted start and stop; the first start registers the log categories and
   fills the pixel-kernel slots for this processor. */
ZelBool ZelVideoCommonInitialize(void);
void ZelVideoCommonUninitialize(void);
ZelBool ZelVideoCommonInitialize_(void);

/* Category numbers, registered again when the log has restarted since. */
int ZelVideoCommonGetLogCategory(void);
int ZelVideoBufferGetLogCategory(void);

/* "1.2.3.4" from the version number, most significant byte first. */
ZelString* ZelVideoCommonAppendVersionNumber(ZelString* string);
ZelString* ZelVideoCommonAppendVersion_(ZelString* string, uint32_t version);
/* "[version][Linux][GCC 12][64 bit][Release][date time]". */
ZelString* ZelVideoCommonAppendBuildInfo(ZelString* string);

/* Quality levels 1 (worst) to 4 from a QP. */
uint32_t ZelVideoCodecQpToQuality(int32_t qp);
uint32_t ZelVideoCodecQpToQualityAlt(int32_t qp);
uint32_t ZelVp8QpToQuality(int32_t qp);
uint32_t ZelVp9QpToQuality(int32_t qp);

#define ZEL_SVC_DQ_LIST_MAX 128
#define ZEL_SVC_DQ_TABLE_LAYERS 8
#define ZEL_SVC_DQ_NOT_FOUND 255

/* SVC layer identifiers (dependency id x 16 + quality id) of one temporal layer. */
typedef struct ZelSvcDqList
{
    uint8_t count;
    uint8_t ids[ZEL_SVC_DQ_LIST_MAX];
    uint8_t numDependencyLayers;
    uint8_t numQualityLayers;
} ZelSvcDqList;

typedef struct ZelSvcDqTable
{
    uint8_t count;
    ZelSvcDqList lists[ZEL_SVC_DQ_TABLE_LAYERS];
} ZelSvcDqTable;

ZelSvcDqList* ZelSvcDqListConstruct(ZelSvcDqList* list);
ZelSvcDqList* ZelSvcDqListConstructCopy(ZelSvcDqList* list, const ZelSvcDqList* other);
ZelSvcDqList* ZelSvcDqListAssign(ZelSvcDqList* list, const ZelSvcDqList* other);
void ZelSvcDqListDestruct(ZelSvcDqList* list);
uint8_t ZelSvcDqListGetCount(const ZelSvcDqList* list);
uint8_t ZelSvcDqListGetNumDependencyLayers(const ZelSvcDqList* list);
uint8_t ZelSvcDqListGetNumQualityLayers(const ZelSvcDqList* list);
/* The index of the first equal identifier, or 255. */
uint8_t ZelSvcDqListFind(const ZelSvcDqList* list, uint8_t id);
/* The identifier at the index, or 255 outside the list. */
uint8_t ZelSvcDqListGet(const ZelSvcDqList* list, int32_t index);

ZelSvcDqTable* ZelSvcDqTableConstruct(ZelSvcDqTable* table);
ZelSvcDqTable* ZelSvcDqTableConstructCopy(ZelSvcDqTable* table, const ZelSvcDqTable* other);
ZelSvcDqTable* ZelSvcDqTableAssign(ZelSvcDqTable* table, const ZelSvcDqTable* other);
void ZelSvcDqTableDestruct(ZelSvcDqTable* table);
uint8_t ZelSvcDqTableGetCount(const ZelSvcDqTable* table);
uint8_t ZelSvcDqTableGetListCount(const ZelSvcDqTable* table, int32_t temporalLayer);
uint8_t ZelSvcDqTableFind(const ZelSvcDqTable* table, int32_t temporalLayer, uint8_t id);
uint8_t ZelSvcDqTableGet(const ZelSvcDqTable* table, int32_t temporalLayer, int32_t index);

/* The decoders' view of the same table: the DQ ids present at each temporal level. */
typedef ZelSvcDqTable ZelSvcLayerMap;
/* Every level lists the single DQ id 0; NULL for a NULL map. */
ZelSvcLayerMap* ZelSvcLayerMapReset(ZelSvcLayerMap* map);
void ZelSvcLayerMapDestruct(ZelSvcLayerMap* map);
/* The DQ id's position in its temporal level, or -1 (a level outside the map, an empty level, an id
   not listed). */
int8_t ZelSvcLayerMapGetIndex(const ZelSvcLayerMap* map, int32_t temporalId, uint8_t dqId);

#endif
