/*
 * Builds, copies and releases the settings record for capturing and encoding a local source, and
 * answers which groups of its members carry a change. The plain numbers do not speak for
 * themselves: the presence bits say which of them the receiver applies, and a freshly constructed
 * record has none set. Construction must succeed before an assignment or a query, and destruction
 * drops the flags and the record's reference to the operating mode.
 */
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
    // Built last, so a failure of the operating mode above leaves nothing to release; the caller
    // must not destruct a record for which it got NULL.
    ZelBitVectorConstructDefault(&configuration->presence, allocator);
    return configuration;
}

ZelEncoderConfiguration* ZelEncoderConfigurationConstruct(ZelEncoderConfiguration* configuration,
                                                          ZelAllocator* allocator)
{
    return ZelVideoEncoderConfigurationConstructDefault(configuration, allocator);
}

void ZelVideoEncoderConfigurationDestruct(ZelVideoEncoderConfiguration* configuration)
{
    ZelBitVectorDestruct(&configuration->presence);
    ZelSharedPtrDestruct(&configuration->operatingMode);
}

ZelEncoderConfiguration* ZelEncoderConfigurationAssign(ZelEncoderConfiguration* configuration,
                                                       const ZelEncoderConfiguration* other)
{
    if (configuration == other)
        return configuration;
    configuration->width = other->width;
    configuration->height = other->height;
    configuration->frameInterval = other->frameInterval;
    configuration->encoderThreads = other->encoderThreads;
    configuration->maxBitrate = other->maxBitrate;
    configuration->minBitrate = other->minBitrate;
    // Both records refer to the same mode object afterwards, so a change made to it through one is
    // seen through the other.
    ZelSharedPtrAssign(&configuration->operatingMode, &other->operatingMode);
    // The flags come last. If their copy fails, the numbers and the mode are already the new ones,
    // so NULL means a half-updated record.
    return ZelBitVectorAssign(&configuration->presence, &other->presence) != NULL ? configuration : NULL;
}

/* Only the first word carries the groups. */
static ZelBool HasBit_(const ZelVideoEncoderConfiguration* configuration, uint32_t bit)
{
    return ZelBitVectorIsSet(&configuration->presence, bit);
}

ZelBool ZelVideoEncoderConfigurationHasSize(const ZelVideoEncoderConfiguration* configuration)
{
    return HasBit_(configuration, ZEL_ENCODERCONFIG_BIT_Size);
}

ZelBool ZelVideoEncoderConfigurationHasOperatingMode(const ZelVideoEncoderConfiguration* configuration)
{
    return HasBit_(configuration, ZEL_ENCODERCONFIG_BIT_OperatingMode);
}

ZelBool ZelVideoEncoderConfigurationHasEncoderThreads(const ZelVideoEncoderConfiguration* configuration)
{
    return HasBit_(configuration, ZEL_ENCODERCONFIG_BIT_EncoderThreads);
}

ZelBool ZelVideoEncoderConfigurationHasMaxBitrate(const ZelVideoEncoderConfiguration* configuration)
{
    return HasBit_(configuration, ZEL_ENCODERCONFIG_BIT_MaxBitrate);
}

ZelBool ZelVideoEncoderConfigurationHasMinBitrate(const ZelVideoEncoderConfiguration* configuration)
{
    return HasBit_(configuration, ZEL_ENCODERCONFIG_BIT_MinBitrate);
}
