#ifndef CODECS_VP9_ZELVP9ENCODERCONFIG_H
#define CODECS_VP9_ZELVP9ENCODERCONFIG_H

#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "schemas/Vp9EncoderConfig/ZelSchemaVp9EncoderConfig.h"

/* The enumeration values and the view/edit accessors are those of the shared video configuration. */
enum : uint32_t
{
    ZEL_VP9_CHROMA_COST_NONE = 0,
    ZEL_VP9_CHROMA_COST_MODE_DECISION = 1,

    ZEL_INTRA_CODING_FULL = 0,
    ZEL_INTRA_CODING_FAST = 1,
    ZEL_INTRA_CODING_16X16_ONLY = 2,
    ZEL_INTRA_CODING_BASE_ONLY = 3,

    ZEL_ME_ACCURACY_INT_PEL = 0,
    ZEL_ME_ACCURACY_HAL_PEL = 1,
    ZEL_ME_ACCURACY_QTR_PEL = 2,

    ZEL_INTRA_SKIP_AVERAGE = 2,
    ZEL_EARLY_SKIP_THRESHOLD_SLOWEST = 0,
    ZEL_ME_NON_SQUARE_BIGGER_THAN_8X8 = 1,

    ZEL_FRAME_RATE_PREFERENCE_DEFAULT = 0,
    ZEL_FRAME_RATE_PREFERENCE_HIGH = 1,
};

ZEL_CONFIG_ACCESS_(Vp9EncoderConfig)
ZEL_CONFIG_ACCESS_(Vp9EncoderDependencyLayerConfig)

/* The "ZelVp9EncoderSettings" category; -1 while the log cannot register it. */
int ZelVp9EncoderSettingsLogCategory(void);

/* The engine's starting configuration for an operating mode: the standard filters, background refresh,
   degradation and frame-rate settings at 352x288, one thread, fitted to the mode; null for null storage or
   when memory runs out. */
ZelSharedPtr* ZelVp9EncoderConfigConstructWithOperatingMode(ZelSharedPtr* config,
                                                            const ZelSharedPtr* operatingMode,
                                                            ZelAllocator* allocator);
/* The same for the medium levels. */
ZelSharedPtr* ZelVp9EncoderConfigConstructWithDefaults(ZelSharedPtr* config, ZelAllocator* allocator);
/* The same with scalability Low for one layer, High for three and Med for any other count. */
ZelSharedPtr* ZelVp9EncoderConfigConstructWithLayerCount(ZelSharedPtr* config, uint32_t layers,
                                                         ZelAllocator* allocator);

/* Rewrites the configuration for the mode (copy on write); false only when memory runs out or a
   handle is empty. */
ZelBool ZelVp9EncoderConfigSetOperatingMode(ZelSharedPtr* config, const ZelSharedPtr* operatingMode);
/* 16 for a preset above 4, 8 for more than 3 spatial layers, 12 for more than 3 temporal layers,
   4 when memory runs out, else 0. */
int32_t ZelVp9EncoderConfigApplyComplexity_(ZelSharedPtr* config, uint32_t preset);

/* The complexity preset of a mode's complexity and frame-rate levels. */
uint32_t ZelVp9EncoderConfigPreset(uint32_t complexity, uint32_t framerate);

/* The first quality layer's rate controller of spatial layer d, or null. */
const ZelSharedPtr* ZelVp9EncoderConfigGetRateController(const ZelSharedPtr* config, uint32_t d);
/* The temporal layer configuration t of spatial layer d, or null. */
const ZelSharedPtr* ZelVp9EncoderConfigGetTemporalLayer(const ZelSharedPtr* config, uint32_t d, uint32_t t);

#endif
