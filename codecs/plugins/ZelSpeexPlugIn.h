#ifndef CODECS_PLUGINS_ZELSPEEXPLUGIN_H
#define CODECS_PLUGINS_ZELSPEEXPLUGIN_H

#include "Zel/Os/ZelDataBuffer.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioFrameRepacketizer.h"
#include "codecs/ZelMediaPlugIn.h"

#include <speex/speex.h>

/* Speex encoder and decoder plug-ins ("SPEEX"): mono, at 8000 (narrowband), 16000 (wideband) or
   32000 Hz (ultra-wideband), 20 ms codec frames, one to four of them a packet. */

typedef struct ZelSpeexEncoderPlugIn
{
    ZelMediaEncoder head; /* first */
    ZelAllocator* allocator;
    const SpeexMode* mode;
    SpeexBits bits; /* the codec frames of one packet; reset only once a packet is handed on */
    void* encoder;
    ZelBool sendPacket;
    ZelDataBuffer output; /* 4000 bytes, reused by every packet */
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t packetInterval;     /* ms */
    uint32_t codecFrameDuration; /* ms */
    uint32_t samplesPerPacket;
    uint32_t samplesPerFrame;
    ZelAudioFrameRepacketizer packetRepacketizer;
    ZelAudioFrameRepacketizer frameRepacketizer;
    ZelAudioFrame codecFrame;
    ZelAudioFrame wireFrame;
    int32_t currentBitRate;
    uint32_t targetBitRate; /* stored only */
    int32_t quality;
    uint32_t lastPacketSamples;
    uint32_t pendingSamples; /* encoded since the last sent packet */
    ZelTime lastInputTime;   /* INT64_MAX: never */
    ZelBool invalid;
    void* hostContext;
} ZelSpeexEncoderPlugIn;

typedef struct ZelSpeexDecoderPlugIn
{
    ZelMediaDecoder head; /* first */
    ZelAllocator* allocator;
    uint32_t sampleRate;
    uint32_t channels;
    const SpeexMode* mode;
    SpeexBits bits;
    void* decoder;
    int32_t frameSize;
    uint32_t samplesPerFrame;
    uint32_t decodedTimestamp; /* just past the last decoded codec frame */
    uint32_t concealOffset;
    uint16_t nextSequence;
    uint32_t nextTimestamp;
    ZelBool started;
    void* receiver;
    void* hostContext;
    ZelString name;
    ZelAudioFrameFactory frameFactory;
} ZelSpeexDecoderPlugIn;

const ZelMediaEncoderOps* ZelSpeexEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelSpeexDecoderPlugInGetOps(void);

ZelSpeexEncoderPlugIn* ZelSpeexEncoderPlugInConstruct(ZelSpeexEncoderPlugIn* plugIn,
                                                      const ZelSharedPtr* media, void* sender, void* context,
                                                      ZelAllocator* allocator);
ZelBool ZelSpeexEncoderPlugInProcessFrame(ZelSpeexEncoderPlugIn* plugIn, const ZelAudioFrame* frame);
ZelBool ZelSpeexEncoderPlugInProcessPacketIntervalChange(ZelSpeexEncoderPlugIn* plugIn);
ZelBool ZelSpeexEncoderPlugInSetPacketInterval(ZelSpeexEncoderPlugIn* plugIn, uint32_t milliseconds);
ZelBool ZelSpeexEncoderPlugInSetDiscontinuousTransmission(ZelSpeexEncoderPlugIn* plugIn, ZelBool flag);
ZelBool ZelSpeexEncoderPlugInSetProperties(ZelSpeexEncoderPlugIn* plugIn, const ZelProperties* properties);

ZelSpeexDecoderPlugIn* ZelSpeexDecoderPlugInConstruct(ZelSpeexDecoderPlugIn* plugIn,
                                                      const ZelSharedPtr* media, void* receiver,
                                                      void* context, ZelAllocator* allocator);
ZelBool ZelSpeexDecoderPlugInReceiveFrame(ZelSpeexDecoderPlugIn* plugIn, const ZelRtpHeader* header,
                                          const ZelSharedPtr* packet);
uint32_t ZelSpeexDecoderPlugInRecoverMissingFrames(ZelSpeexDecoderPlugIn* plugIn, uint32_t timestamp);

ZelBool ZelSpeexPlugInInitialize(void);
void ZelSpeexPlugInUninitialize(void);

#endif
