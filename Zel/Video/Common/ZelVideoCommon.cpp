/*
 * Starts and stops the modules that video code depends on, builds version text, rates codec QPs
 * and keeps small fixed-size tables of SVC layer ids. Start and stop hand the same module table
 * and counter to the module-table functions, and the table's last entry leads back here to
 * register the log categories and fill the pixel-kernel slots. Queries go from layer map to table
 * to list, checking the temporal layer before the position in the list. The tables hold no
 * pointers, so a plain struct assignment copies them completely.
 */
#include "Zel/Video/Common/ZelVideoCommon.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelVersion.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "xml/ZelXmlModule.h"

#include <string.h>

namespace
{

ZelLogCategoryCache videoCommonCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoCommon", "VideoCommon related log");
ZelLogCategoryCache videoBufferCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoBuffer", "Video buffer related log");
// Start and stop must share this one counter, or a stop could not be matched to its start.
int32_t startCount_ = 0;

// The video entry's initialiser registers log categories, so the log has to be running before it.
// It has no counterpart to call on stop, hence the NULL.
const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelMediaFrameInitialize, ZelMediaFrameUninitialize},
    {ZelVideoCommonInitialize_, NULL},
};

} // namespace

ZelBool ZelVideoCommonInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelVideoCommonUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

// The getters are called for their side effect, registering both categories, and their numbers are
// dropped. Nothing here can make the start fail.
ZelBool ZelVideoCommonInitialize_(void)
{
    ZelVideoCommonGetLogCategory();
    ZelVideoBufferGetLogCategory();
    ZelVideoCommonOptimizedFunctionsJumpTablesInitialize(ZelProcessorGetCurrent());
    return ZEL_TRUE;
}

int ZelVideoCommonGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&videoCommonCategory_);
}

int ZelVideoBufferGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&videoBufferCategory_);
}

ZelString* ZelVideoCommonAppendVersion_(ZelString* string, uint32_t version)
{
    char text[32];
    if (ZelVersionFormat(&version, text, sizeof(text)) == NULL)
        return NULL;
    return ZelStringAppendCStr(string, text);
}

ZelString* ZelVideoCommonAppendVersionNumber(ZelString* string)
{
    return ZelVideoCommonAppendVersion_(string, ZelVersionGetNumber());
}

ZelString* ZelVideoCommonAppendBuildInfo(ZelString* string)
{
    if (ZelStringAppendCStr(string, "[") == NULL || ZelVideoCommonAppendVersionNumber(string) == NULL)
        return NULL;
    return ZelStringAppendFormatted(string, "][Linux][GCC %d][%d bit][Release][%s %s]", 12,
                                    int(sizeof(void*) * 8), __DATE__, __TIME__);
}

// QP 17 and below, negatives included, gives 4; 18 to 22 gives 3, 23 to 32 gives 2, and 33 upwards
// gives 1.
uint32_t ZelVideoCodecQpToQuality(int32_t qp)
{
    return qp < 18 ? 4 : qp <= 22 ? 3 : qp <= 32 ? 2 : 1;
}

// Differs from ZelVideoCodecQpToQuality only at QP 18, 23 and 33, which rate one level higher
// here: 4, 3 and 2.
uint32_t ZelVideoCodecQpToQualityAlt(int32_t qp)
{
    return qp < 19 ? 4 : qp <= 23 ? 3 : qp < 34 ? 2 : 1;
}

uint32_t ZelVp8QpToQuality(int32_t)
{
    return 0;
}

uint32_t ZelVp9QpToQuality(int32_t)
{
    return 0;
}

// Clearing leaves ids[0] at 0, so a count of 1 makes the list hold the single id 0 instead of
// being empty.
ZelSvcDqList* ZelSvcDqListConstruct(ZelSvcDqList* list)
{
    memset(list, 0, sizeof(*list));
    list->count = 1;
    list->numDependencyLayers = 1;
    list->numQualityLayers = 1;
    return list;
}

ZelSvcDqList* ZelSvcDqListConstructCopy(ZelSvcDqList* list, const ZelSvcDqList* other)
{
    return ZelSvcDqListAssign(list, other);
}

// A NULL on either side changes nothing and hands back the target as it came.
ZelSvcDqList* ZelSvcDqListAssign(ZelSvcDqList* list, const ZelSvcDqList* other)
{
    if (list == NULL || other == NULL)
        return list;
    *list = *other;
    return list;
}

void ZelSvcDqListDestruct(ZelSvcDqList*) {}

uint8_t ZelSvcDqListGetCount(const ZelSvcDqList* list)
{
    return list != NULL ? list->count : 0;
}

uint8_t ZelSvcDqListGetNumDependencyLayers(const ZelSvcDqList* list)
{
    return list != NULL ? list->numDependencyLayers : 0;
}

uint8_t ZelSvcDqListGetNumQualityLayers(const ZelSvcDqList* list)
{
    return list != NULL ? list->numQualityLayers : 0;
}

uint8_t ZelSvcDqListFind(const ZelSvcDqList* list, uint8_t id)
{
    // A uint8_t count can reach 255 but there are only 128 ids, so the scan is clamped. Indexes
    // thus end at 127 and cannot be mistaken for the 255 that means not found.
    const uint32_t count = list->count < ZEL_SVC_DQ_LIST_MAX ? list->count : ZEL_SVC_DQ_LIST_MAX;
    for (uint32_t i = 0; i < count; ++i)
        if (list->ids[i] == id)
            return static_cast<uint8_t>(i);
    return ZEL_SVC_DQ_NOT_FOUND;
}

uint8_t ZelSvcDqListGet(const ZelSvcDqList* list, int32_t index)
{
    if (index < 0 || index >= list->count || index >= ZEL_SVC_DQ_LIST_MAX)
        return ZEL_SVC_DQ_NOT_FOUND;
    return list->ids[index];
}

ZelSvcDqTable* ZelSvcDqTableConstruct(ZelSvcDqTable* table)
{
    table->count = ZEL_SVC_DQ_TABLE_LAYERS;
    for (ZelSvcDqList& list : table->lists)
        ZelSvcDqListConstruct(&list);
    return table;
}

ZelSvcDqTable* ZelSvcDqTableConstructCopy(ZelSvcDqTable* table, const ZelSvcDqTable* other)
{
    return ZelSvcDqTableAssign(table, other);
}

ZelSvcDqTable* ZelSvcDqTableAssign(ZelSvcDqTable* table, const ZelSvcDqTable* other)
{
    if (table == NULL || other == NULL)
        return table;
    *table = *other;
    return table;
}

void ZelSvcDqTableDestruct(ZelSvcDqTable*) {}

uint8_t ZelSvcDqTableGetCount(const ZelSvcDqTable* table)
{
    return table->count;
}

// Checks the layer against both the stored count and the array size, so a count above 8 cannot
// lead past lists. Callers turn the NULL into 0 or 255.
static const ZelSvcDqList* Layer_(const ZelSvcDqTable* table, int32_t temporalLayer)
{
    if (temporalLayer < 0 || temporalLayer >= table->count || temporalLayer >= ZEL_SVC_DQ_TABLE_LAYERS)
        return NULL;
    return &table->lists[temporalLayer];
}

uint8_t ZelSvcDqTableGetListCount(const ZelSvcDqTable* table, int32_t temporalLayer)
{
    return ZelSvcDqListGetCount(Layer_(table, temporalLayer));
}

uint8_t ZelSvcDqTableFind(const ZelSvcDqTable* table, int32_t temporalLayer, uint8_t id)
{
    const ZelSvcDqList* list = Layer_(table, temporalLayer);
    return list != NULL ? ZelSvcDqListFind(list, id) : ZEL_SVC_DQ_NOT_FOUND;
}

uint8_t ZelSvcDqTableGet(const ZelSvcDqTable* table, int32_t temporalLayer, int32_t index)
{
    const ZelSvcDqList* list = Layer_(table, temporalLayer);
    return list != NULL ? ZelSvcDqListGet(list, index) : ZEL_SVC_DQ_NOT_FOUND;
}

ZelSvcLayerMap* ZelSvcLayerMapReset(ZelSvcLayerMap* map)
{
    return map != NULL ? ZelSvcDqTableConstruct(map) : NULL;
}

void ZelSvcLayerMapDestruct(ZelSvcLayerMap* map)
{
    ZelSvcDqTableDestruct(map);
}

int8_t ZelSvcLayerMapGetIndex(const ZelSvcLayerMap* map, int32_t temporalId, uint8_t dqId)
{
    const uint8_t index = ZelSvcDqTableFind(map, temporalId, dqId);
    // Found indexes are at most 127, the largest int8_t, so the cast cannot produce a negative
    // number that looks like a miss.
    return index == ZEL_SVC_DQ_NOT_FOUND ? int8_t(-1) : int8_t(index);
}
