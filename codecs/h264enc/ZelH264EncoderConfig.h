#ifndef CODECS_H264ENC_ZELH264ENCODERCONFIG_H
#define CODECS_H264ENC_ZELH264ENCODERCONFIG_H

#include "schemas/H264EncoderConfig/ZelSchemaH264EncoderConfig.h"

/* Values of the configuration's enumerations, as the generated types store them. */
enum : uint32_t
{
    ZEL_OPMODE_LOW = 0,
    ZEL_OPMODE_MED = 1,
    ZEL_OPMODE_HIGH = 2,

    ZEL_TEMPORAL_MODE_DUMMY = 0,
    ZEL_TEMPORAL_MODE_IPPP = 1,
    ZEL_TEMPORAL_MODE_2 = 2,
    ZEL_TEMPORAL_MODE_3 = 3,
    ZEL_TEMPORAL_MODE_4 = 4,

    ZEL_SPATIAL_MODE_ONE_TO_ONE = 0,
    ZEL_SPATIAL_MODE_ONE_TO_TWO = 1,
    ZEL_SPATIAL_MODE_TWO_TO_THREE = 2,
    ZEL_SPATIAL_MODE_NO_DEPENDENCY = 3,
    ZEL_SPATIAL_MODE_EMPTY = 4,

    ZEL_ENTROPY_CAVLC = 0,
    ZEL_ENTROPY_CABAC = 1,

    ZEL_TRANSFORM_4X4_ONLY = 0,
    ZEL_TRANSFORM_8X8_ONLY = 1,
    ZEL_TRANSFORM_ADAPTIVE = 2,
    ZEL_TRANSFORM_RDO_BASED = 3,

    ZEL_H264_INTRA_CODING_FULL = 0,
    ZEL_H264_INTRA_CODING_FAST = 1,

    ZEL_ME_METHOD_FULL = 0,
    ZEL_ME_METHOD_FAST = 1,
    ZEL_ME_METHOD_HIERARCHICAL = 2,

    ZEL_DECODING_LOOP_OFF = 0,
    ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0 = 1,
    ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH = 2,
    ZEL_DECODING_LOOP_ALWAYS3 = 3,

    ZEL_RC_METHOD_FIXED_QP = 0,
    ZEL_RC_METHOD_FRAME_BASED0 = 1,
    ZEL_RC_METHOD_FRAME_BASED1 = 2,
    ZEL_RC_METHOD_FRAME_BASED2 = 3,
};

/* The number of temporal layers of a temporal mode (0 for Dummy). */
uint32_t ZelH264EncoderConfigTemporalLayerCount(uint32_t temporalMode);

/* Views into the storage of the generated configuration values. A view reads the content in place
   (NULL for an empty handle); an edit first makes the handle and then its content exclusive, so
   that values sharing them keep theirs (NULL for an empty handle or when memory runs out). */
const void* ZelConfigViewContent(const ZelSharedPtr* handle);
void* ZelConfigEditContent(const ZelXsdBindingUnit* unit, const ZelXsdBindingUnit* contentUnit,
                           ZelSharedPtr* handle);

#define ZEL_CONFIG_ACCESS_(Type)                                                                             \
    inline const Zel##Type##ContentBody* Zel##Type##View(const ZelSharedPtr* handle)                         \
    {                                                                                                        \
        return static_cast<const Zel##Type##ContentBody*>(ZelConfigViewContent(handle));                     \
    }                                                                                                        \
    inline Zel##Type##ContentBody* Zel##Type##Edit(ZelSharedPtr* handle)                                     \
    {                                                                                                        \
        return static_cast<Zel##Type##ContentBody*>(                                                         \
            ZelConfigEditContent(&kZel##Type##Unit, &kZel##Type##ContentUnit, handle));                      \
    }
ZEL_CONFIG_ACCESS_(H264EncoderConfig)
ZEL_CONFIG_ACCESS_(VideoEncoderDependencyLayerConfig)
ZEL_CONFIG_ACCESS_(VideoEncoderQualityLayerConfig)
ZEL_CONFIG_ACCESS_(VideoEncoderTemporalLayerConfig)
ZEL_CONFIG_ACCESS_(VideoMeConfig)
ZEL_CONFIG_ACCESS_(VideoHierarchicalMeConfig)
ZEL_CONFIG_ACCESS_(VideoRateController)
ZEL_CONFIG_ACCESS_(VideoNewBlockQualityEnhancer)
ZEL_CONFIG_ACCESS_(VideoUncoveredRegionHandler)
ZEL_CONFIG_ACCESS_(VideoGracefulDegradationConfig)
ZEL_CONFIG_ACCESS_(VideoAdaptiveFrameRateConfig)
ZEL_CONFIG_ACCESS_(VideoBackgroundRefresh)
ZEL_CONFIG_ACCESS_(VideoOperatingMode)
ZEL_CONFIG_ACCESS_(TemporalFilter)
ZEL_CONFIG_ACCESS_(DynamicRange)

/* Layer d, quality layer q or temporal layer t of a configuration; NULL when absent. */
const ZelSharedPtr* ZelH264EncoderConfigGetDependencyLayer(const ZelSharedPtr* config, uint32_t d);
const ZelSharedPtr* ZelH264EncoderConfigGetQualityLayer(const ZelSharedPtr* config, uint32_t d, uint32_t q);
const ZelSharedPtr* ZelH264EncoderConfigGetTemporalLayer(const ZelSharedPtr* config, uint32_t d, uint32_t t);

ZelSharedPtr* ZelH264EncoderConfigConstructDefault(ZelSharedPtr* config, ZelAllocator* allocator);
ZelSharedPtr* ZelH264EncoderConfigConstructForScalability(ZelSharedPtr* config, uint32_t kind,
                                                          ZelAllocator* allocator);
ZelSharedPtr* ZelH264EncoderConfigConstructWithOperatingMode(ZelSharedPtr* config,
                                                             const ZelSharedPtr* operatingMode,
                                                             ZelAllocator* allocator);
int32_t ZelH264EncoderConfigSetLayerStructure(ZelSharedPtr* config, uint32_t index);
uint32_t ZelH264EncoderConfigGetLayerStructure(const ZelSharedPtr* config);
int32_t ZelH264EncoderConfigSetResolution(ZelSharedPtr* config, int32_t width, int32_t height);
int32_t ZelH264EncoderConfigSetSar(ZelSharedPtr* config, uint16_t width, uint16_t height);
void ZelH264EncoderConfigGetSar(const ZelSharedPtr* config, uint16_t* width, uint16_t* height);
int32_t ZelH264EncoderConfigSetGdAutomatic(ZelSharedPtr* config, ZelBool on);
int32_t ZelH264EncoderConfigSetTemporalFilterThresholds(ZelSharedPtr* config, uint16_t lumaBlock,
                                                        uint16_t chromaBlock, uint8_t lumaBackground,
                                                        uint8_t chromaBackground, uint8_t lumaNonBackground,
                                                        uint8_t chromaNonBackground);
int32_t ZelH264EncoderConfigSetTemporalFilterBackground(ZelSharedPtr* config, uint16_t sadY, uint16_t pixelsY,
                                                        uint16_t pixelsCb, uint16_t pixelsCr);
ZelBool ZelH264EncoderConfigSetOperatingMode(ZelSharedPtr* config, const ZelSharedPtr* operatingMode);
ZelBool ZelH264EncoderConfigSetProfiles(ZelSharedPtr* config);
ZelBool ZelH264EncoderConfigCheckProfileSettings(const ZelSharedPtr* config);
const ZelSharedPtr* ZelH264EncoderConfigGetMeConfig(const ZelSharedPtr* config, uint32_t d, uint32_t t);
const ZelSharedPtr* ZelH264EncoderConfigGetHierarchicalMeConfig(const ZelSharedPtr* config, uint32_t d,
                                                                uint32_t t);
int32_t ZelH264EncoderConfigSetRcQpBounds(ZelSharedPtr* rateController, uint32_t qpInit, uint32_t qpMin,
                                          uint32_t qpMax);

/* A default dependency layer (one quality layer, four temporal layers); the VP9 encoder shares it. */
ZelBool ZelVideoDefaultDependencyLayerConfig(ZelSharedPtr* out, uint32_t spatialMode, ZelAllocator* allocator);

/* The standard parts every encoder configuration starts from; the VP9 encoder configuration builds on
   them too. The operating mode must not be empty. */
uint32_t ZelVideoOperatingModeGetNumDependencyLayers(const ZelSharedPtr* operatingMode);
ZelSharedPtr* ZelVideoEncoderDependencyLayerConfigConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator);
ZelSharedPtr* ZelVideoGracefulDegradationConfigConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator);
ZelSharedPtr* ZelVideoAdaptiveFrameRateConfigConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator);
ZelSharedPtr* ZelVideoBackgroundRefreshConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator);

/* The log category "ZelH264EncoderSettings" (-1 while the log is not running). */
int ZelH264EncoderSettingsLogCategory(void);

#endif
