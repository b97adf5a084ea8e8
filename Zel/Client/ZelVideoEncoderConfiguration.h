#ifndef ZEL_CLIENT_ZELVIDEOENCODERCONFIGURATION_H
#define ZEL_CLIENT_ZELVIDEOENCODERCONFIGURATION_H

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelSharedPtr.h"

/* Presence bits: the receiver applies only the members whose bit is set. */
enum
{
    ZEL_ENCODERCONFIG_BIT_Size = 0, /* width, height and frame interval */
    ZEL_ENCODERCONFIG_BIT_OperatingMode = 1,
    ZEL_ENCODERCONFIG_BIT_EncoderThreads = 2,
    ZEL_ENCODERCONFIG_BIT_MaxBitrate = 3,
    ZEL_ENCODERCONFIG_BIT_MinBitrate = 4
};

/* How a local source is to be captured and encoded from now on. */
typedef struct ZelVideoEncoderConfiguration
{
    uint32_t width;
    uint32_t height;
    int64_t frameInterval; /* ns */
    ZelSharedPtr operatingMode; /* ZelVideoOperatingMode */
    uint32_t encoderThreads;
    uint32_t maxBitrate;
    uint32_t minBitrate;
    ZelBitVector presence;
} ZelVideoEncoderConfiguration;

/* The same record as a local source's owner receives it. */
typedef ZelVideoEncoderConfiguration ZelEncoderConfiguration;

/* All zero, a default operating mode, no bit; NULL when the mode cannot be made. */
ZelVideoEncoderConfiguration* ZelVideoEncoderConfigurationConstructDefault(ZelVideoEncoderConfiguration* configuration,
                                                                           ZelAllocator* allocator);
ZelEncoderConfiguration* ZelEncoderConfigurationConstruct(ZelEncoderConfiguration* configuration,
                                                          ZelAllocator* allocator);
void ZelVideoEncoderConfigurationDestruct(ZelVideoEncoderConfiguration* configuration);
/* Copies the numbers and shares the operating mode; NULL when the flags cannot be copied. */
ZelEncoderConfiguration* ZelEncoderConfigurationAssign(ZelEncoderConfiguration* configuration,
                                                       const ZelEncoderConfiguration* other);
/* Whether a group of members carries a change; an empty flag vector has none. */
ZelBool ZelVideoEncoderConfigurationHasSize(const ZelVideoEncoderConfiguration* configuration);
ZelBool ZelVideoEncoderConfigurationHasOperatingMode(const ZelVideoEncoderConfiguration* configuration);
ZelBool ZelVideoEncoderConfigurationHasEncoderThreads(const ZelVideoEncoderConfiguration* configuration);
ZelBool ZelVideoEncoderConfigurationHasMaxBitrate(const ZelVideoEncoderConfiguration* configuration);
ZelBool ZelVideoEncoderConfigurationHasMinBitrate(const ZelVideoEncoderConfiguration* configuration);

#endif
