#include "schemas/Scel/ZelSchemaScel.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "xml/ZelXmlModule.h"

static int gZelScelCategory_ = -1;

static ZelBool ZelScelRegisterLogCategory_(void)
{
    gZelScelCategory_ = ZelLogRegisterCategory("ZelScel", "Session Configuration Exchange Language (SCEL)");
    return gZelScelCategory_ != -1 ? ZEL_TRUE : ZEL_FALSE;
}

static const ZelModuleTableEntry kZelScelTable_[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelScelRegisterLogCategory_, NULL},
};

static int32_t gZelScelStarts_ = 0;

ZelBool ZelScelInitialize(void)
{
    return ZelModuleTableInitialize(kZelScelTable_, ZEL_ARRAY_SIZE(kZelScelTable_), &gZelScelStarts_);
}

void ZelScelUninitialize(void)
{
    ZelModuleTableUninitialize(kZelScelTable_, ZEL_ARRAY_SIZE(kZelScelTable_), &gZelScelStarts_);
}

int ZelScelGetLogCategory(void)
{
    return gZelScelCategory_;
}

const ZelSharedPtr* ZelScelMasterKeyGetMki(const ZelSharedPtr* masterKey)
{
    return ZelScelMasterKeyGetMkiGroup(masterKey);
}
