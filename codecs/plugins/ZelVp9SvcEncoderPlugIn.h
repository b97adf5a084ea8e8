#ifndef CODECS_PLUGINS_ZELVP9SVCENCODERPLUGIN_H
#define CODECS_PLUGINS_ZELVP9SVCENCODERPLUGIN_H

#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/ZelMediaPlugIn.h"

/* The VP9 encoder plug-in of "preVP9": each encoded spatial-layer picture into RTP packets with the VP9
   payload descriptor (non-flexible mode, 15-bit picture ids, the scalability structure on key
   pictures of the base layer). Its module starts with the decoder's (ZelVp9SvcDecoderPlugIn.h). */

const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void);

/* What the plug-in asks of the codec: one call a frame, which hands over each spatial layer's picture. */
typedef struct ZelVp9SvcLayerPicture
{
    uint32_t spatialLayer;
    uint32_t temporalId;
    uint32_t pictureNumber;
    const uint8_t* data;
    uint32_t size;
    uint32_t qp;         /* the picture's base quantizer index */
    uint32_t layerCount; /* spatial layers of its frame as coded; 0: as the codec last said */
} ZelVp9SvcLayerPicture;
typedef void (*ZelVp9SvcCoreDeliver)(const ZelVp9SvcLayerPicture* picture, void* userData);
typedef struct ZelVp9SvcEncoderCoreOps
{
    /* frameType 3 asks for a key frame. */
    int32_t (*Encode)(void* core, int32_t frameType, const ZelVideoFrame* frame, ZelVp9SvcCoreDeliver deliver,
                      void* userData);
    int32_t (*SetResolution)(void* core, uint32_t width, uint32_t height);
    void (*SetBitrate)(void* core, uint32_t kbps);
    void (*SetFrameRate)(void* core, uint32_t fps);
    uint32_t (*GetLayerCount)(void* core);
    void (*GetLayerSize)(void* core, uint32_t layer, uint32_t* width, uint32_t* height);
    /* Configuration calls; a codec without them refuses every setting below. out receives a shared handle. */
    int32_t (*GetConfig)(void* core, ZelSharedPtr* out);
    int32_t (*SetConfig)(void* core, const ZelSharedPtr* config);
    ZelBool (*SetOperatingMode)(void* core, const ZelSharedPtr* operatingMode);
    int32_t (*SetPacketOverhead)(void* core, uint32_t spatialLayer, uint32_t temporalLayer, uint32_t bits);
    /* The degradation's resolution signal (1 downsample, 2 upsample, 0 maintain); optional. */
    int32_t (*SetGdCallback)(void* core, void (*callback)(int32_t* signal, void* userData), void* userData);
    /* Each spatial layer's target rate in kbit/s, as the codec's rate control shares the target out; answers
       the count of layers written (at most max). Optional. */
    uint32_t (*GetLayerTargetRates)(void* core, uint32_t* kbps, uint32_t max);
    /* The frame rate the codec is configured for, 0 when it has none. Optional. */
    uint32_t (*GetFrameRate)(void* core);
    /* The bits of packetization overhead of a spatial layer, asked as each layer picture is coded;
       optional (the nominal overhead serves without it). */
    int32_t (*SetOverheadCallback)(void* core, uint32_t (*callback)(uint32_t spatialLayer, void* userData),
                                   void* userData);
} ZelVp9SvcEncoderCoreOps;

/* The plug-in over a given codec; the table's Construct puts it over the VP9 encoder core. */
ZelMediaEncoder* ZelVp9SvcEncoderPlugInConstructWithCore(void* host, const ZelSharedPtr* media, void* owner,
                                                         void* context, ZelAllocator* allocator,
                                                         const ZelVp9SvcEncoderCoreOps* ops, void* core);
void ZelVp9SvcEncoderPlugInSetSynchronous(ZelMediaEncoder* encoder, ZelBool on);

/* Settings of the remote renderer stream; each answers whether the codec took it (threads: always true). */
ZelBool ZelVp9SvcEncoderPlugInSetParams(ZelMediaEncoder* encoder, const ZelSharedPtr* config);
ZelBool ZelVp9SvcEncoderPlugInSetMaxThreads(ZelMediaEncoder* encoder, uint32_t count);
ZelBool ZelVp9SvcEncoderPlugInSetOperatingMode(ZelMediaEncoder* encoder, const ZelSharedPtr* operatingMode);
ZelBool ZelVp9SvcEncoderPlugInSetMinBitrate(ZelMediaEncoder* encoder, uint32_t bitsPerSecond);

#endif
