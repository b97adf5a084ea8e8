#include "api/QuiloVideoSourceInfo.h"

#include "Zel/Client/ZelLayeredLimit.h"

static const int64_t kDefaultFrameInterval_ = 33333333;

ZelVideoSourceConstraints* QuiloVideoSourceInfoConstructDefault(ZelVideoSourceConstraints* info,
                                                                ZelAllocator* allocator)
{
    if (ZelVideoSourceConstraintsConstructDefault(info, allocator) == NULL)
        return NULL;
    ZelLayeredLimitSet<int64_t>(&info->presence, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval, info->maxFrameInterval, 0,
                                kDefaultFrameInterval_);
    ZelLayeredLimitSet<uint32_t>(&info->presence, ZEL_VIDEOSOURCE_BIT_MaxHeight, info->maxHeight, 0, 720);
    ZelLayeredLimitSet<uint32_t>(&info->presence, ZEL_VIDEOSOURCE_BIT_Preference, info->preference, 0, 1);
    return info;
}

ZelVideoSourceConfiguration* QuiloVideoEncodeInfoConstructDefault(ZelVideoSourceConfiguration* info,
                                                                  ZelAllocator* allocator)
{
    if (ZelStringConstructDefault(&info->sourceId, allocator) == NULL)
        return NULL;
    info->width = 0;
    info->height = 0;
    info->frameInterval = 0;
    ZelSharedPtrConstructDefault(&info->operatingMode);
    info->encoderThreads = 1;
    info->maxBitrate = 0;
    info->minBitrate = 0;
    info->valid = ZEL_FALSE;
    info->sourceContext = NULL;
    return info;
}
