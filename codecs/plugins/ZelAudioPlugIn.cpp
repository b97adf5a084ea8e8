#include "codecs/plugins/ZelAudioPlugIn.h"

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "audio/ZelAudioFrame.h"

#include <atomic>

static std::atomic<ZelAudioPlugInClock> gClock_{NULL};

void ZelAudioPlugInSetClock(ZelAudioPlugInClock clock)
{
    gClock_.store(clock);
}

ZelTime ZelAudioPlugInNow(void)
{
    ZelAudioPlugInClock clock = gClock_.load();
    return clock != NULL ? clock() : ZelTimeGetCurrentMonotonicTime();
}

ZelBool ZelAudioPlugInIsIdle(ZelTime lastInputTime)
{
    if (lastInputTime == INT64_MAX)
        return ZEL_FALSE;
    ZelTime now = ZelAudioPlugInNow();
    return now > lastInputTime && now - lastInputTime > 500000000;
}

ZelBool ZelAudioPlugInGetPacket(const ZelSharedPtr* frame, const uint8_t** bytes, uint32_t* size)
{
    if (frame == NULL || frame->object == NULL)
        return ZEL_FALSE;
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
    *bytes = static_cast<const uint8_t*>(impl->data);
    *size = impl->data != NULL ? impl->size : 0;
    return ZEL_TRUE;
}

ZelBool ZelAudioDecoderPlugInDeliver(ZelMediaDecoder* decoder, ZelClientReceiver* receiver,
                                     ZelSharedPtr* frame, uint32_t timestamp, uint32_t sampleRate,
                                     ZelBool speechAllowed, void* hostContext)
{
    ZelTime elapsed;
    if (receiver != NULL)
        elapsed = ZelMediaDecoderHostGetElapsedTime(decoder, timestamp);
    else
        elapsed = sampleRate != 0 ? (ZelTime)((uint64_t)timestamp * 1000000000u / sampleRate) : 0;
    /* Without a receiver there is no RTP-to-wall mapping: the frame is played as it comes. */
    ZelTime presentation = ZelMediaDecoderHostHasFrameCallback(decoder) || receiver == NULL
                               ? ZelTimeGetCurrentMonotonicTime()
                               : ZelMediaDecoderHostTimestampToTime(decoder, timestamp);
    ZelMediaFrameSetElapsedTimeAndTimestamp(frame, elapsed, presentation);
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&decoder->media);
    if (media != NULL)
        ZelMediaFrameSetCodecMimeType(frame, &media->encodingName);
    ZelAudioFrameSetSpeechDetected(frame, receiver != NULL && speechAllowed && receiver->speechDetected != 0);
    return ZelMediaDecoderHostDeliverFrame(decoder, frame, hostContext);
}

uint32_t ZelAudioPlugInHeaderOverhead(uint32_t sampleRate, uint32_t lastPacketSamples)
{
    if (lastPacketSamples == 0)
        return 15000;
    return sampleRate / lastPacketSamples * 488;
}

static ZelBool AppendIn16_(ZelVector<ZelMediaFormat>* formats)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "in16");
    return ZelVectorPushBack(formats, &format);
}

ZelBool ZelAudioEncoderPlugInGetPreferredInputFormats(void*, ZelVector<ZelMediaFormat>* formats)
{
    return AppendIn16_(formats);
}

ZelBool ZelAudioEncoderPlugInGetInputFormats(void*, ZelVector<ZelMediaFormat>* formats)
{
    AppendIn16_(formats);
    return ZEL_TRUE;
}

void ZelAudioEncoderPlugInSetServerParams(ZelMediaEncoder*, const ZelShowParameters*) {}

void ZelAudioEncoderPlugInSetRezeInput(ZelMediaEncoder*, const ZelString*, ZelMediaEncoderRezeCallback,
                                       ZelResourceManager*, const ZelVideoResolutionAndRate*,
                                       const ZelVector<ZelVideoResolutionAndRate>*)
{
}

void ZelAudioEncoderPlugInSetGracefulDegradationLevel(ZelMediaEncoder*, uint32_t, uint32_t) {}

uint32_t ZelAudioEncoderPlugInGetZero(ZelMediaEncoder*)
{
    return 0;
}

void ZelAudioEncoderPlugInGetBitRateRangeForFormat(ZelMediaEncoder*, const ZelMediaEncoderVideoFormat*,
                                                   uint32_t, ZelMediaEncoderBitRateRange*)
{
}

int32_t ZelAudioEncoderPlugInGetEncodeCapacity(ZelMediaEncoder*)
{
    return 0;
}

ZelBool ZelAudioEncoderPlugInAcceptsRetransmission(ZelMediaEncoder*, uint16_t)
{
    return ZEL_FALSE;
}

void ZelAudioEncoderPlugInNoOp(ZelMediaEncoder*) {}

void ZelAudioEncoderPlugInProcessReceiverReport(ZelMediaEncoder*, uint32_t, const ZelRtcpReportBlock*) {}

void ZelAudioEncoderPlugInSetThresholdCrossed(ZelMediaEncoder*, ZelBool) {}

int32_t ZelAudioEncoderPlugInReservedA(ZelMediaEncoder*)
{
    return 1;
}

ZelBool ZelAudioEncoderPlugInUsesRtx(const ZelSharedPtr*)
{
    return ZEL_FALSE;
}

int32_t ZelAudioDecoderPlugInReservedA(ZelMediaDecoder*)
{
    return 1;
}

void ZelAudioDecoderPlugInReservedB(ZelMediaDecoder*) {}

static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
};

ZelBool ZelAudioPlugInModuleStart(ZelLogCategoryCache* categories, size_t count, int32_t* counter)
{
    if (!ZelModuleTableInitialize(kModuleTable_, sizeof(kModuleTable_) / sizeof(kModuleTable_[0]), counter))
        return ZEL_FALSE;
    for (size_t i = 0; i < count; ++i)
        if (ZelLogCategoryCacheGet(&categories[i]) < 0)
        {
            ZelAudioPlugInModuleStop(counter);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

void ZelAudioPlugInModuleStop(int32_t* counter)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof(kModuleTable_) / sizeof(kModuleTable_[0]), counter);
}

ZelString* ZelAudioDecoderPlugInNameConstruct(ZelString* name, void* receiver, const char* fallback,
                                              ZelAllocator* allocator)
{
    if (receiver != NULL)
        return ZelStringConstructCopy(name, &static_cast<ZelClientReceiver*>(receiver)->name);
    return ZelStringConstructCStrLen(name, fallback, (uint32_t)strlen(fallback), allocator);
}
