#include "schemas/Scip/ZelSchemaScip.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "xml/ZelXmlModule.h"

static const ZelModuleTableEntry kZelScipTable_[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelScelInitialize, ZelScelUninitialize},
};

static int32_t gZelScipStarts_ = 0;

ZelBool ZelScipInitialize(void)
{
    return ZelModuleTableInitialize(kZelScipTable_, ZEL_ARRAY_SIZE(kZelScipTable_), &gZelScipStarts_);
}

void ZelScipUninitialize(void)
{
    ZelModuleTableUninitialize(kZelScipTable_, ZEL_ARRAY_SIZE(kZelScipTable_), &gZelScipStarts_);
}

uint32_t ZelScipGetVersion(void)
{
    return 1;
}

ZelBool ZelScipPacketIsCurrentVersion(const ZelSharedPtr* packet)
{
    const uint32_t* version = ZelScipPacketGetVersion(packet);
    return version != NULL && *version == ZelScipGetVersion() ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelScipPacketWrite(const ZelSharedPtr* packet, ZelBool shortNames, ZelString* output)
{
    return ZelScipPacketSerialize(packet, shortNames ? 1u : 0u, output);
}

ZelSharedPtr* ZelScipSessionAcceptConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelScipSessionAcceptConstruct(handle, allocator);
}

ZelSharedPtr* ZelScipSessionRejectConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelScipSessionRejectConstruct(handle, allocator);
}

ZelSharedPtr* ZelScipSessionTerminateConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelScipSessionTerminateConstruct(handle, allocator);
}

ZelSharedPtr* ZelScipSessionUpdateConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelScipSessionUpdateConstruct(handle, allocator);
}
