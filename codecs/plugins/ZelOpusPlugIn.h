#ifndef CODECS_PLUGINS_ZELOPUSPLUGIN_H
#define CODECS_PLUGINS_ZELOPUSPLUGIN_H

#include "Zel/Os/ZelDataBuffer.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioFrameRepacketizer.h"
#include "codecs/ZelMediaPlugIn.h"

#include <atomic>

/* Opus encoder and decoder plug-ins ("OPUS"). The RTP clock is always 48000, whatever rate the
   codec runs at. */

typedef struct OpusEncoder OpusEncoder;
typedef struct OpusDecoder OpusDecoder;

/* The sender's encode thread writes what the rate getters read on the resource manager's thread: those
   fields are atomic. */
typedef struct ZelOpusEncoderPlugIn
{
    ZelMediaEncoder head; /* first */
    ZelAllocator* allocator;
    OpusEncoder* encoder; /* NULL after a failed re-creation */
    ZelBool sendPacket;
    ZelDataBuffer output; /* 4000 bytes, reused by every encode */
    uint32_t sampleRate;
    std::atomic<uint32_t> channels;
    ZelAudioFrameRepacketizer repacketizer;
    ZelAudioFrame wireFrame;
    uint32_t packetInterval;   /* ms */
    uint32_t samplesPerPacket; /* all channels */
    ZelBool invalid;
    ZelBool repacketizerInvalid;
    std::atomic<uint32_t> currentBitRate;
    uint32_t targetBitRate; /* without overhead; 0 until accepted */
    uint32_t complexity;
    std::atomic<uint32_t> lastPacketSamples; /* per channel */
    uint32_t silentSamples;     /* per channel, of DTX packets not sent since the last one sent */
    std::atomic<ZelTime> lastInputTime; /* INT64_MAX: never */
    ZelBool markerPending;
    void* hostContext;
} ZelOpusEncoderPlugIn;

typedef struct ZelOpusDecoderPlugIn
{
    ZelMediaDecoder head; /* first */
    ZelAllocator* allocator;
    uint32_t sampleRate;
    uint32_t channels;
    OpusDecoder* decoder;
    ZelBool factoryValid;
    ZelAudioFrameFactory frameFactory;
    uint32_t factorySamples; /* all channels */
    uint16_t nextSequence;
    uint32_t nextTimestamp; /* 48 kHz units */
    ZelBool started;
    void* receiver;
    void* hostContext;
    ZelString name;
} ZelOpusDecoderPlugIn;

const ZelMediaEncoderOps* ZelOpusEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelOpusDecoderPlugInGetOps(void);

ZelOpusEncoderPlugIn* ZelOpusEncoderPlugInConstruct(ZelOpusEncoderPlugIn* plugIn, const ZelSharedPtr* media,
                                                    void* sender, void* context, ZelAllocator* allocator);
ZelBool ZelOpusEncoderPluginConstructOpus(ZelOpusEncoderPlugIn* plugIn);
ZelBool ZelOpusEncoderPlugInProcessFrame(ZelOpusEncoderPlugIn* plugIn, const ZelAudioFrame* frame);
ZelBool ZelOpusEncoderPlugInProcessPacketIntervalChange(ZelOpusEncoderPlugIn* plugIn);
void ZelOpusEncoderPlugInSetTargetBitRate(ZelOpusEncoderPlugIn* plugIn, uint32_t bitsPerSecond);
ZelBool ZelOpusEncoderPlugInSetPacketInterval(ZelOpusEncoderPlugIn* plugIn, uint32_t milliseconds);
ZelBool ZelOpusEncoderPlugInSetDiscontinuousTransmission(ZelOpusEncoderPlugIn* plugIn, ZelBool flag);
ZelBool ZelOpusEncoderPlugInSetProperties(ZelOpusEncoderPlugIn* plugIn, const ZelProperties* properties);

ZelOpusDecoderPlugIn* ZelOpusDecoderPlugInConstruct(ZelOpusDecoderPlugIn* plugIn, const ZelSharedPtr* media,
                                                    void* receiver, void* context, ZelAllocator* allocator);
ZelBool ZelOpusDecoderPlugInReceiveFrame(ZelOpusDecoderPlugIn* plugIn, const ZelRtpHeader* header,
                                         const ZelSharedPtr* packet);
uint32_t ZelOpusDecoderPlugInRecoverMissingFrames(ZelOpusDecoderPlugIn* plugIn, const uint8_t* payload,
                                                  uint32_t length, uint32_t timestamp, uint32_t gap);

ZelBool ZelOpusPlugInInitialize(void);
void ZelOpusPlugInUninitialize(void);

#endif
