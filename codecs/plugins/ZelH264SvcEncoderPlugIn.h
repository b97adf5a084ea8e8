#ifndef CODECS_PLUGINS_ZELH264SVCENCODERPLUGIN_H
#define CODECS_PLUGINS_ZELH264SVCENCODERPLUGIN_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/ZelMediaPlugIn.h"

/* The H.264 encoder plug-in of "H264-SVC" (scalable, every packet a STAP-A led by a PACSI unit) and of
   "H264" (single-layer AVC, packetization mode 0 unless set), and the start of the H.264 plug-ins'
   module. */

ZelBool ZelH264SvcPlugInsInitialize(void);
void ZelH264SvcPlugInsUninitialize(void);
/* The codec library's own names for the same reference-counted start and stop. */
ZelBool ZelH264SvcPlugInModuleInitialize(void);
void ZelH264SvcPlugInModuleUninitialize(void);
int ZelH264SvcEncoderPlugInGetLogCategory(void);
int ZelH264SvcDecoderPlugInGetLogCategory(void);
int ZelH264SvcDecoderPlugInNackGetLogCategory(void);

const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void);

/* Called by the remote renderer stream when it changes the encoder's configuration. */
ZelBool ZelH264SvcEncoderPlugInSetMaxThreads(ZelMediaEncoder* encoder, uint32_t count);
ZelBool ZelH264SvcEncoderPlugInSetOperatingMode(ZelMediaEncoder* encoder, const ZelSharedPtr* operatingMode);
ZelBool ZelH264SvcEncoderPlugInSetMinBitrate(ZelMediaEncoder* encoder, uint32_t bitsPerSecond);
/* A whole encoder configuration (a H264EncoderConfig handle). */
ZelBool ZelH264SvcEncoderPlugInSetParams(ZelMediaEncoder* encoder, const ZelSharedPtr* config);

/* Settings the engine leaves alone: -1 (the mode's default), 0 or 1; encoding on the caller's thread. */
void ZelH264SvcEncoderPlugInSetPacketizationMode(ZelMediaEncoder* encoder, int32_t mode);
void ZelH264SvcEncoderPlugInSetSynchronous(ZelMediaEncoder* encoder, ZelBool on);
/* The percentage the preferred rate's model is given; 0 unless set. */
void ZelH264SvcEncoderPlugInSetBitRatePercentage(ZelMediaEncoder* encoder, uint32_t percentage);
/* The smoothed queue age (40 ms unless set) above which frames are skipped. */
void ZelH264SvcEncoderPlugInSetAgeThreshold(ZelMediaEncoder* encoder, uint32_t milliseconds);
/* Whether a new configuration (not a new operating mode) restarts REZE's hysteresis; off unless set. */
void ZelH264SvcEncoderPlugInSetHysteresisReset(ZelMediaEncoder* encoder, ZelBool on);
/* What the core holds: its configuration (a H264EncoderConfig handle; false when it has none) and the
   codec version it runs. */
ZelBool ZelH264SvcEncoderPlugInGetParams(ZelMediaEncoder* encoder, ZelSharedPtr* config);
uint32_t ZelH264SvcEncoderPlugInGetActiveCodecVersion(ZelMediaEncoder* encoder);

/* What the packetizer asks of the codec for each slice job and layer. The plug-in builds one over
   its H.264 encoder; a test may put another in its place before the first frame. */
typedef ZelDataBuffer* (*ZelH264SvcCoreGetBuffer)(uint32_t job, uint32_t* maxPayload, void* userData);
typedef void (*ZelH264SvcCoreDeliver)(uint32_t job, ZelDataBuffer* unit, void* userData);
typedef struct ZelH264SvcLayerInfo
{
    uint32_t temporalId, dependencyId, qualityId;
    ZelBool intra;
    uint8_t tl0PicIdx;
    uint16_t idrPicId;
    uint32_t qp;
} ZelH264SvcLayerInfo;
typedef struct ZelH264SvcEncoderCoreOps
{
    int32_t (*Encode)(void* core, int32_t requests[6], const ZelVideoFrame* frame, ZelH264SvcCoreGetBuffer getBuffer,
                      ZelH264SvcCoreDeliver deliver, void* userData);
    uint32_t (*GetLayerCount)(void* core);
    uint32_t (*GetSliceJobCount)(void* core, uint32_t layer);
    uint32_t (*GetJobLayer)(void* core, uint32_t job);
    /* Whether the unit the job just delivered is its last. */
    ZelBool (*IsJobDone)(void* core, uint32_t job);
    void (*GetLayerInfo)(void* core, uint32_t layer, ZelH264SvcLayerInfo* info);
    /* Appends the prefix unit of the base layer's current slice. */
    int32_t (*WritePrefix)(void* core, ZelDataBuffer* out);
    /* The stored parameter-set units of a layer, at most max. */
    uint32_t (*GetParameterSets)(void* core, uint32_t layer, const ZelDataBuffer** units, uint32_t max);
    /* Writes an SEI NAL unit of the payload type into out. */
    int32_t (*WriteSei)(void* core, uint32_t payloadType, ZelDataBuffer* out);
    /* Registers the degradation callback: 0 or an error code. None: nothing to register. */
    int32_t (*SetGdCallback)(void* core, void (*callback)(int32_t* signal, void* userData), void* userData);
} ZelH264SvcEncoderCoreOps;
void ZelH264SvcEncoderPlugInSetCore(ZelMediaEncoder* encoder, const ZelH264SvcEncoderCoreOps* ops, void* core);

#endif
