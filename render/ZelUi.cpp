/*
 * Starts and stops the user-interface library by handing one table of module functions, and one
 * start counter, to the shared module-table code. Both entry points must use the same table and
 * counter.
 */
#include "render/ZelUi.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "devices/ZelDesktopCapturer.h"
#include "devices/ZelScreenManager.h"
#include "devices/ZelWindowCapturer.h"
#include "devices/ZelWindowCapturerManager.h"
#include "render/ZelDirectXRenderer.h"
#include "render/ZelFont.h"
#include "render/ZelWindow.h"

static ZelBool ZelUiRegisterCategory_(void)
{
    // A negative result means the category is not registered yet. Looking first lets a repeated
    // start succeed without registering the name twice.
    if (ZelLogFindCategory("ZelUi") < 0)
        return ZelLogRegisterCategory("ZelUi", "User interface library") >= 0;
    return ZEL_TRUE;
}

// Each row pairs a start function with its stop function. The log category has no stop function,
// hence the NULL.
static const ZelModuleTableEntry kUiTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelUiRegisterCategory_, NULL},
    {ZelFontInitialize, ZelFontUninitialize},
    {ZelDirectXRendererInitialize, ZelDirectXRendererUninitialize},
    {ZelWindowInitialize, ZelWindowUninitialize},
    {ZelScreenManagerInitialize, ZelScreenManagerUninitialize},
    {ZelDesktopCapturerInitialize, ZelDesktopCapturerUninitialize},
    {ZelWindowCapturerInitialize, ZelWindowCapturerUninitialize},
    {ZelWindowCapturerManagerInitialize, ZelWindowCapturerManagerUninitialize},
};

static int32_t gUiStarts_ = 0;

ZelBool ZelUiInitialize(void)
{
    return ZelModuleTableInitialize(kUiTable_, ZEL_ARRAY_SIZE(kUiTable_), &gUiStarts_);
}

void ZelUiUninitialize(void)
{
    ZelModuleTableUninitialize(kUiTable_, ZEL_ARRAY_SIZE(kUiTable_), &gUiStarts_);
}
