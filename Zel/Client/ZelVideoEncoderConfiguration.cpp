#include "Zel/Client/ZelVideoEncoderConfiguration.h"

#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

ZelVideoEncoderConfiguration* ZelVideoEncoderConfigurationConstructDefault(ZelVideoEncoderConfiguration* configuration,
                                                                           ZelAllocator* allocator)
{
    configuration->width = 0;
    configuration->height = 0;
    configuration->frameInterval = 0;
    configuration->encoderThreads = 0;
    configuration->maxBitrate = 0;
    configuration->minBitrate = 0;
    /* Levels high, high, medium, medium: what a source record starts with. */
    if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&configuration->operatingMode, 2, 2, 1, 1, allocator) == NULL)
        return NULL;
    ZelBitVectorConstructDefault(&configuration->presence, allocator);
    return configuration;
}

void ZelVideoEncoderConfigurationDestruct(ZelVideoEncoderConfiguration* configuration)
{
    ZelBitVectorDestruct(&configuration->presence);
    ZelSharedPtrDestruct(&configuration->operatingMode);
}
