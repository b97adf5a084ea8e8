#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "xml/ZelXmlModule.h"

static const ZelModuleTableEntry kZelScipTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelScelInitialize, ZelScelUninitialize},
};

static int32_t gZelScipStarts_ = 0;

const ZelModuleTableEntry* ZelScipGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kZelScipTable_);
    return kZelScipTable_;
}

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
    const ZelScipPacketAttributesBody* attrs =
        ZelScipAttributesOf<ZelScipPacketAttributesBody, ZelScipPacketBody>(packet);
    return attrs != NULL && attrs->version == ZelScipGetVersion() ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelScipPacketWrite(const ZelSharedPtr* packet, ZelBool shortNames, ZelString* output)
{
    return ZelScipPacketSerialize(packet, shortNames ? 1u : 0u, output);
}

ZelScipCommandBody* ZelScipCommandConstructFrom(const ZelSharedPtr* base, const ZelSharedPtr* choice, ZelAllocator* allocator)
{
    if (base == NULL || base->object == NULL || choice == NULL || choice->object == NULL)
        return NULL;
    ZelScipCommandBody* body = ZelScipCommandNew(allocator);
    if (body == NULL)
        return NULL;
    ZelSharedPtrAssign(&body->base, base);
    ZelSharedPtrAssign(&body->content, choice);
    return body;
}

ZelSharedPtr* ZelScipCommandConstruct(ZelSharedPtr* handle, const ZelSharedPtr* headerInfo, const ZelSharedPtr* choice,
                                      ZelAllocator* allocator)
{
    ZelScipCommandBody* body = ZelScipCommandConstructFrom(headerInfo, choice, allocator);
    if (body == NULL)
        return NULL;
    if (ZelSharedPtr_ZelScipCommandConstruct(handle, body, allocator) == NULL)
    {
        ZelScipCommandDelete(body, allocator);
        return NULL;
    }
    return handle;
}

ZelSharedPtr* ZelSharedPtr_ZelScipReplyConstructWithValues(ZelSharedPtr* handle, const ZelSharedPtr* headerInfo, uint32_t result,
                                                           ZelAllocator* allocator)
{
    if (headerInfo == NULL || headerInfo->object == NULL || ZelScipReplyConstruct(handle, result, allocator) == NULL)
        return NULL;
    /* The new reply is not shared yet, so taking the header cannot fail. */
    ZelScipReplyBody* body = static_cast<ZelScipReplyBody*>(handle->object);
    ZelSharedPtrAssign(&body->base, headerInfo);
    return handle;
}

ZelBool ZelScipSubscribeWriteAttributes(const ZelSharedPtr* attributes, ZelString* output)
{
    return ZelScipSubscribeAttrsSerialize(attributes, output);
}

ZelBool ZelScipGenericCommandWriteAttributes(const ZelSharedPtr* attributes, ZelString* output)
{
    return ZelScipGenericCommandAttrsSerialize(attributes, output);
}

ZelBool ZelScipCredentialsWriteAttributes(const ZelScipCredentialsBody* credentials, ZelString* output)
{
    return ZelScipCredentialsAttrsSerialize(&credentials->attributes, output);
}
