/*
 * Both entry points hand one shared counter to the common audio plug-in helpers, and the start
 * also passes the category table with its length taken by sizeof, so an added entry needs no other
 * change.
 */
#include "codecs/plugins/ZelL16PlugIn.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/plugins/ZelAudioPlugIn.h"

static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelL16PlugIn", "Plug-in for L16 audio"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelL16EncoderPlugIn", "Plug-in for L16 audio encoder"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelL16DecoderPlugIn", "Plug-in for L16 audio decoder"),
};

/* ---- module ---- */

static int32_t gModuleCount_ = 0;

ZelBool ZelL16PlugInInitialize(void)
{
    return ZelAudioPlugInModuleStart(gCategories_, sizeof(gCategories_) / sizeof(gCategories_[0]),
                                     &gModuleCount_);
}

void ZelL16PlugInUninitialize(void)
{
    ZelAudioPlugInModuleStop(&gModuleCount_);
}
