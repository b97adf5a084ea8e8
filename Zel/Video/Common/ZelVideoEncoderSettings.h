#ifndef ZEL_VIDEO_COMMON_ZELVIDEOENCODERSETTINGS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOENCODERSETTINGS_H

#include "Zel/Os/ZelTypes.h"

#include <stdint.h>

/* The settings a video encoder plug-in takes beyond its operation table, found by codec name, so that
   whoever configures an encoder (the remote renderer's streams) does not link the codecs. Each plug-in
   registers its own when its program starts; a setter a codec does not have is NULL. */

typedef struct ZelMediaEncoder ZelMediaEncoder;

typedef struct ZelVideoEncoderSettings
{
    const char* codec; /* the RTP encoding name */
    ZelBool (*setOperatingMode)(ZelMediaEncoder* encoder, const ZelSharedPtr* operatingMode);
    ZelBool (*setThreads)(ZelMediaEncoder* encoder, uint32_t count);
    ZelBool (*setMinBitrate)(ZelMediaEncoder* encoder, uint32_t bitsPerSecond);
} ZelVideoEncoderSettings;

/* The record must live as long as the program; false when the table is full. */
ZelBool ZelVideoEncoderSettingsRegister(const ZelVideoEncoderSettings* settings);
/* NULL when no plug-in of that codec is linked. */
const ZelVideoEncoderSettings* ZelVideoEncoderSettingsFind(const char* codec);

#endif
