/*
 * Starts and stops the client core as one counted unit and gives out its log category numbers.
 * ZelClientInitialize and ZelClientUninitialize hand the same module table and the same start
 * count to the shared table runner. ZelClientInit is the table's own last entry and fetches every
 * category once. Later lookups go through the same per-category caches.
 */
#include "Zel/Client/ZelClient.h"

#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelRtpPacketCache.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelRateShaper.h"
#include "Zel/Rtp/ZelRtp.h"
#include "audio/ZelAudio.h"
#include "model/source/ZelSignalingData.h"
#include "transport/ZelTransport.h"

// Indexed directly by ZelClientLogCategory, so the entries must stay in the order of that enum; a
// new category needs both an enum value and a row here.
static ZelLogCategoryCache gClientCategories_[ZEL_CLIENT_LOG_Count] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelClient", "General client library logging"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelClientSender", "Codec-independent aspects of media transmission"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelClientReceiver", "Codec-independent aspects of media reception"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelClientBw", "Bandwidth allocation for different connections"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelClientBitRate", "Bit rate setting for individual sources"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelClientBitRateDebug", "Debug info about bit rate setting for individual sources"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelCodecNegotiation", "Codec negotiation"),
};

int ZelClientGetLogCategory(ZelClientLogCategory category)
{
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, and 7 equals
    // the count, so both return -1 before the array is indexed.
    if ((uint32_t)category >= ZEL_CLIENT_LOG_Count)
        return -1;
    return ZelLogCategoryCacheGet(&gClientCategories_[category]);
}

ZelBool ZelClientInit(void)
{
    /* A category the log refuses only silences its lines; the core still runs. */
    for (ZelLogCategoryCache& category : gClientCategories_)
        ZelLogCategoryCacheGet(&category);
    return ZEL_TRUE;
}

// Each row pairs a start function with its stop function. ZelClientInit stays last because it
// belongs on top of the modules above it, and its stop slot is NULL because it has nothing to
// undo.
static const ZelModuleTableEntry kClientModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelSignalingDataInitialize, ZelSignalingDataUninitialize},
    {ZelRateShaperInitialize, ZelRateShaperUninitialize},
    {ZelMediaConnectionInitialize, ZelMediaConnectionUninitialize},
    {ZelPacketCacheInitialize, ZelPacketCacheUninitialize},
    {ZelAudioCommonInit, ZelAudioCommonUninit},
    {ZelResourceManagerInitialize, ZelResourceManagerUninitialize},
    {ZelClientInit, NULL},
};

// Shared by start and stop; both must pass this same counter, or the counting of nested starts
// breaks.
static int32_t gClientStartCount_ = 0;

const ZelModuleTableEntry* ZelClientGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kClientModuleTable_);
    return kClientModuleTable_;
}

ZelBool ZelClientInitialize(void)
{
    return ZelModuleTableInitialize(kClientModuleTable_, ZEL_ARRAY_SIZE(kClientModuleTable_), &gClientStartCount_);
}

void ZelClientUninitialize(void)
{
    ZelModuleTableUninitialize(kClientModuleTable_, ZEL_ARRAY_SIZE(kClientModuleTable_), &gClientStartCount_);
}
