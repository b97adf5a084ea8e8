#ifndef CODECS_PLUGINS_ZELAUDIOPLUGIN_H
#define CODECS_PLUGINS_ZELAUDIOPLUGIN_H

#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/ZelMediaPlugIn.h"

#include <new>

/* What the audio codec plug-ins share: the slots whose answers are the same for every audio
   encoder, the idle rule of their bit-rate ranges, the packet bytes a decoder is handed, and the
   delivery of a decoded frame to the host. */

typedef struct ZelClientReceiver ZelClientReceiver;

/* The clock behind lastInputTime and the idle rule; NULL restores the monotonic clock. */
typedef ZelTime (*ZelAudioPlugInClock)(void);
void ZelAudioPlugInSetClock(ZelAudioPlugInClock clock);
ZelTime ZelAudioPlugInNow(void);

/* More than half a second since the last frame; a time before it counts as recent. */
ZelBool ZelAudioPlugInIsIdle(ZelTime lastInputTime);

/* The bytes of a packet handed to Decode: the frame's buffer. False without a frame. */
ZelBool ZelAudioPlugInGetPacket(const ZelSharedPtr* frame, const uint8_t** bytes, uint32_t* size);

/* Elapsed and presentation time, "codecMimeType" and "speechDetected", then the host. */
ZelBool ZelAudioDecoderPlugInDeliver(ZelMediaDecoder* decoder, ZelClientReceiver* receiver,
                                     ZelSharedPtr* frame, uint32_t timestamp, uint32_t sampleRate,
                                     ZelBool speechAllowed, void* hostContext);

/* Network header cost in bits per second: 488 bits a packet. */
uint32_t ZelAudioPlugInHeaderOverhead(uint32_t sampleRate, uint32_t lastPacketSamples);

/* Slots every audio encoder fills alike. */
ZelBool ZelAudioEncoderPlugInGetPreferredInputFormats(void* ignored, ZelVector<ZelMediaFormat>* formats);
ZelBool ZelAudioEncoderPlugInGetInputFormats(void* ignored, ZelVector<ZelMediaFormat>* formats);
void ZelAudioEncoderPlugInSetServerParams(ZelMediaEncoder* encoder, const ZelShowParameters* parameters);
void ZelAudioEncoderPlugInSetRezeInput(ZelMediaEncoder* encoder, const ZelString* source,
                                       ZelMediaEncoderRezeCallback callback, ZelResourceManager* callbackData,
                                       const ZelVideoResolutionAndRate* current,
                                       const ZelVector<ZelVideoResolutionAndRate>* inputs);
void ZelAudioEncoderPlugInSetGracefulDegradationLevel(ZelMediaEncoder* encoder, uint32_t kind,
                                                      uint32_t enable);
uint32_t ZelAudioEncoderPlugInGetZero(ZelMediaEncoder* encoder);
void ZelAudioEncoderPlugInGetBitRateRangeForFormat(ZelMediaEncoder* encoder,
                                                   const ZelMediaEncoderVideoFormat* format,
                                                   uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out);
int32_t ZelAudioEncoderPlugInGetEncodeCapacity(ZelMediaEncoder* encoder);
ZelBool ZelAudioEncoderPlugInAcceptsRetransmission(ZelMediaEncoder* encoder, uint16_t sequenceNumber);
void ZelAudioEncoderPlugInNoOp(ZelMediaEncoder* encoder);
void ZelAudioEncoderPlugInProcessReceiverReport(ZelMediaEncoder* encoder, uint32_t value,
                                                const ZelRtcpReportBlock* report);
void ZelAudioEncoderPlugInSetThresholdCrossed(ZelMediaEncoder* encoder, ZelBool crossed);
int32_t ZelAudioEncoderPlugInReservedA(ZelMediaEncoder* encoder);
ZelBool ZelAudioEncoderPlugInUsesRtx(const ZelSharedPtr* media);
int32_t ZelAudioDecoderPlugInReservedA(ZelMediaDecoder* decoder);
void ZelAudioDecoderPlugInReservedB(ZelMediaDecoder* decoder);

/* A record from the allocator, built by construct(record); NULL, with the memory given back, when
   that fails. */
template <typename Record, typename Construct>
Record* ZelAudioPlugInNew(ZelAllocator* allocator, Construct construct)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(Record));
    if (memory == NULL)
        return NULL;
    Record* record = new (memory) Record;
    if (construct(record) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(Record));
        return NULL;
    }
    return record;
}

/* process(audio frame) on the audio frame of a media frame; false for a frame that is not audio. */
template <typename Process>
ZelBool ZelAudioPlugInProcessMediaFrame(const ZelSharedPtr* frame, Process process)
{
    ZelAudioFrame audio;
    if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) == NULL)
        return ZEL_FALSE;
    ZelBool ok = process(&audio);
    ZelAudioFrameDestruct(&audio);
    return ok;
}

/* A decoder's name: its receiver's, or the fallback without one. */
ZelString* ZelAudioDecoderPlugInNameConstruct(ZelString* name, void* receiver, const char* fallback,
                                              ZelAllocator* allocator);

/* A plug-in module's start: the core and logging modules, then its log categories. */
ZelBool ZelAudioPlugInModuleStart(ZelLogCategoryCache* categories, size_t count, int32_t* counter);
void ZelAudioPlugInModuleStop(int32_t* counter);

/* An audio encoder table: the codec's own slots, the shared answers in the others. */
constexpr ZelMediaEncoderOps ZelAudioEncoderPlugInOps(
    ZelMediaEncoder* (*construct)(void*, const ZelSharedPtr*, void*, void*, ZelAllocator*),
    void (*destruct)(ZelMediaEncoder*), ZelBool (*sendFrame)(ZelMediaEncoder*, const ZelSharedPtr*),
    void (*setTargetBitRate)(ZelMediaEncoder*, uint32_t), uint32_t (*getNominalBitRate)(ZelMediaEncoder*),
    uint32_t (*getPreferredBitRate)(ZelMediaEncoder*),
    void (*getBitRateRange)(ZelMediaEncoder*, uint32_t*, uint32_t*),
    void (*setPacketInterval)(ZelMediaEncoder*, uint32_t),
    void (*setDiscontinuousTransmission)(ZelMediaEncoder*, ZelBool),
    void (*setProperties)(ZelMediaEncoder*, const ZelProperties*))
{
    return {construct,
            destruct,
            sendFrame,
            ZelAudioEncoderPlugInGetPreferredInputFormats,
            ZelAudioEncoderPlugInGetInputFormats,
            ZelAudioEncoderPlugInSetServerParams,
            ZelAudioEncoderPlugInSetRezeInput,
            ZelAudioEncoderPlugInSetGracefulDegradationLevel,
            setTargetBitRate,
            ZelAudioEncoderPlugInGetZero,
            getNominalBitRate,
            getPreferredBitRate,
            getBitRateRange,
            ZelAudioEncoderPlugInGetBitRateRangeForFormat,
            ZelAudioEncoderPlugInGetEncodeCapacity,
            ZelAudioEncoderPlugInGetZero,
            ZelAudioEncoderPlugInAcceptsRetransmission,
            ZelAudioEncoderPlugInNoOp,
            ZelAudioEncoderPlugInProcessReceiverReport,
            ZelAudioEncoderPlugInNoOp,
            NULL,
            ZelAudioEncoderPlugInSetThresholdCrossed,
            ZelAudioEncoderPlugInReservedA,
            ZelAudioEncoderPlugInNoOp,
            ZelAudioEncoderPlugInNoOp,
            ZelAudioEncoderPlugInNoOp,
            ZelAudioEncoderPlugInUsesRtx,
            ZelAudioEncoderPlugInGetZero,
            setPacketInterval,
            setDiscontinuousTransmission,
            setProperties};
}

/* An audio decoder table: no NACK window, and a decode capacity only where the codec gives one. */
constexpr ZelMediaDecoderOps ZelAudioDecoderPlugInOps(
    ZelMediaDecoder* (*construct)(void*, const ZelSharedPtr*, void*, void*, ZelAllocator*),
    void (*destruct)(ZelMediaDecoder*),
    ZelBool (*decode)(ZelMediaDecoder*, const ZelRtpHeader*, const ZelSharedPtr*),
    int32_t (*getDecodeCapacity)(ZelMediaDecoder*))
{
    return {
        construct,         destruct, decode, ZelAudioDecoderPlugInReservedA, ZelAudioDecoderPlugInReservedB,
        getDecodeCapacity, NULL};
}

#endif
