/*
 * Starts and stops the XML module by handing one table of start and stop functions to the shared
 * module helpers; both calls must pass the same table and counter, so that stops are matched
 * against starts.
 */
#include "xml/ZelXmlModule.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "xml/ZelXmlParser.h"
#include "xml/ZelXsdParser.h"

static const ZelModuleTableEntry kXmlTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelXmlParserInitialize, ZelXmlParserUninitialize},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
};

static int32_t gXmlStarts_ = 0;

ZelBool ZelXmlInitialize(void)
{
    return ZelModuleTableInitialize(kXmlTable_, ZEL_ARRAY_SIZE(kXmlTable_), &gXmlStarts_);
}

void ZelXmlUninitialize(void)
{
    ZelModuleTableUninitialize(kXmlTable_, ZEL_ARRAY_SIZE(kXmlTable_), &gXmlStarts_);
}
