#include "signaling/ZelSignaling.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelTransport.h"
#include "web/ZelWeb.h"
#include "xml/ZelXmlModule.h"

#include <atomic>

static std::atomic<int> gSignalingCategory_{-1};
static std::atomic<int> gStatsCategory_{-1};
static std::atomic<int> gRttCategory_{-1};
static std::atomic<int> gObjectsCategory_{-1};
static int32_t gStartCount_ = 0;

static void RegisterOnce_(std::atomic<int>* category, const char* name, const char* description)
{
    /* Asked on every start: the log keeps a registered name's number, but forgets all names when its
       last user stops, and a number kept from before would then name another category. */
    category->store(ZelLogRegisterCategory(name, description));
}

ZelBool ZelProtocolStackRegisterLogCategories(void)
{
    RegisterOnce_(&gSignalingCategory_, "ZelSignaling", "Signaling");
    RegisterOnce_(&gStatsCategory_, "ZelProtocolStackStats", "Protocol stack transaction statistics");
    RegisterOnce_(&gRttCategory_, "ZelProtocolStackRtt", "Protocol stack round-trip time statistics");
    RegisterOnce_(&gObjectsCategory_, "ZelProtocolStackObjects", "Protocol stack object tracking");
    return ZEL_TRUE;
}

static const ZelModuleTableEntry kSignalingTable_[] = {
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelWebInitialize, ZelWebUninitialize},
    {ZelProtocolStackRegisterLogCategories, NULL},
};

ZelBool ZelSignalingInitialize(void)
{
    return ZelModuleTableInitialize(kSignalingTable_, ZEL_ARRAY_SIZE(kSignalingTable_), &gStartCount_);
}

void ZelSignalingUninitialize(void)
{
    ZelModuleTableUninitialize(kSignalingTable_, ZEL_ARRAY_SIZE(kSignalingTable_), &gStartCount_);
}

/* The transactions under SCIP and CMCP need only the core, transports and XML; the categories are
   the ones the signaling module registers, so either start names them once. */
static const ZelModuleTableEntry kProtocolStackTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelProtocolStackRegisterLogCategories, NULL},
};
static int32_t gProtocolStackStarts_ = 0;

ZelBool ZelProtocolStackInitialize(void)
{
    return ZelModuleTableInitialize(kProtocolStackTable_, ZEL_ARRAY_SIZE(kProtocolStackTable_),
                                    &gProtocolStackStarts_);
}

void ZelProtocolStackUninitialize(void)
{
    ZelModuleTableUninitialize(kProtocolStackTable_, ZEL_ARRAY_SIZE(kProtocolStackTable_), &gProtocolStackStarts_);
}

const ZelModuleTableEntry* ZelProtocolStackGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kProtocolStackTable_);
    return kProtocolStackTable_;
}

int32_t ZelProtocolStackGetStartCount(void)
{
    return gProtocolStackStarts_;
}

int ZelSignalingGetLogCategory(void)
{
    return gSignalingCategory_.load();
}

int ZelProtocolStackGetStatsLogCategory(void)
{
    return gStatsCategory_.load();
}

int ZelProtocolStackGetRttLogCategory(void)
{
    return gRttCategory_.load();
}

int ZelProtocolStackGetObjectsLogCategory(void)
{
    return gObjectsCategory_.load();
}
