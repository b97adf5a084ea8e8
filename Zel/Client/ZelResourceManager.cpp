#include "Zel/Client/ZelResourceManager.h"

uint32_t ZelResourceManagerGetSourceType(ZelResourceManager* manager, const ZelString* sourceId)
{
    uint32_t type = ZEL_RM_UNKNOWN_SOURCE_TYPE;
    ZelMutexLock(&manager->managerLock);
    if (manager->mediaSessionOps != NULL && manager->mediaSessionOps->getSourceType != NULL)
        type = manager->mediaSessionOps->getSourceType(manager->mediaSession, sourceId);
    ZelMutexUnlock(&manager->managerLock);
    return type;
}

uint32_t ZelResourceManagerGetCpuEncodeFactor(ZelResourceManager* manager)
{
    uint32_t factor = 0;
    ZelMutexLock(&manager->managerLock);
    if (manager->mediaSessionOps != NULL && manager->mediaSessionOps->getCpuEncodeFactor != NULL)
        factor = manager->mediaSessionOps->getCpuEncodeFactor(manager->mediaSession);
    ZelMutexUnlock(&manager->managerLock);
    return factor;
}

uint32_t ZelResourceManagerGetCpuDecodeFactor(ZelResourceManager* manager)
{
    uint32_t factor = 0;
    ZelMutexLock(&manager->managerLock);
    if (manager->mediaSessionOps != NULL && manager->mediaSessionOps->getCpuDecodeFactor != NULL)
        factor = manager->mediaSessionOps->getCpuDecodeFactor(manager->mediaSession);
    ZelMutexUnlock(&manager->managerLock);
    return factor;
}

void ZelResourceManagerResetTileSamples(ZelResourceManager* manager)
{
    for (uint32_t& sample : manager->tileSamples)
        sample = 100;
    manager->tileSampleIndex = 0;
    manager->tileRawAverage = 0;
    manager->tileFirstTime = ZEL_TRUE;
}
