#include "signaling/ZelCmcpModule.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "model/source/ZelSignalingData.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelSignaling.h"

#include <atomic>

static std::atomic<int> gServerMemberCategory_{-1};
static std::atomic<int> gServerSubscriberCategory_{-1};
static int32_t gCmcpStartCount_ = 0;

/* Asked on every start: the log answers a known name with its number, and one that restarted
   (and forgot its names) with a fresh one, which a number kept from before would not match. */
static void Register_(std::atomic<int>* category, const char* name, const char* description)
{
    category->store(ZelLogRegisterCategory(name, description));
}

static ZelBool ZelCmcpRegisterLogCategories_(void)
{
    Register_(&gServerMemberCategory_, "ZelCmcpServerMember", "Cmcp Server Member");
    Register_(&gServerSubscriberCategory_, "ZelCmcpServerSubscriber", "CMCP Server Subscriber");
    return ZEL_TRUE;
}

static const ZelModuleTableEntry kZelCmcpModuleTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelCmcpXsdInitialize, ZelCmcpXsdUninitialize},
    {ZelSignalingDataInitialize, ZelSignalingDataUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {ZelCmcpRegisterLogCategories_, NULL},
};

ZelBool ZelCmcpInitialize(void)
{
    return ZelModuleTableInitialize(kZelCmcpModuleTable_, ZEL_ARRAY_SIZE(kZelCmcpModuleTable_),
                                    &gCmcpStartCount_);
}

void ZelCmcpUninitialize(void)
{
    ZelModuleTableUninitialize(kZelCmcpModuleTable_, ZEL_ARRAY_SIZE(kZelCmcpModuleTable_), &gCmcpStartCount_);
}

const ZelModuleTableEntry* ZelCmcpGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kZelCmcpModuleTable_);
    return kZelCmcpModuleTable_;
}

int ZelCmcpServerMemberGetLogCategory(void)
{
    return gServerMemberCategory_.load();
}

int ZelCmcpServerSubscriberGetLogCategory(void)
{
    return gServerSubscriberCategory_.load();
}
