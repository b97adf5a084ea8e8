#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "audio/ZelAudioFrame.h"
#include "audio/ZelAudioUtils.h"

/* Delivery of decoded frames: counting, the last video size, audio energy and the loudest source. */

static const ZelTime kLoudestAfter_ = 1000000000;

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Receiver);
}

static void Split_(ZelTime t, long long* seconds, long* nanoseconds)
{
    *seconds = (long long)(t / 1000000000);
    *nanoseconds = (long)(t % 1000000000);
}

/* The presentation time as local wall time. */
static const char* PresentationText_(ZelTime timestamp, char* buffer, size_t size)
{
    if (timestamp == ZEL_TIME_INFINITE)
        return "Unknown";
    ZelTimeFields fields;
    if (ZelTimeFieldsSetFromWallLocal(&fields, timestamp) == NULL ||
        ZelTimeFieldsFormat(&fields, buffer, size) == NULL)
        return "Invalid time";
    return buffer;
}

typedef struct FrameTimes_
{
    ZelString codec;
    ZelTime elapsed;
    ZelTime timestamp;
    char formatText[5];
    char wallText[64];
} FrameTimes_;

static void ReadTimes_(const ZelSharedPtr* frame, FrameTimes_* t, ZelAllocator* allocator)
{
    ZelStringConstructDefault(&t->codec, allocator);
    if (!ZelMediaFrameGetCodecMimeType(frame, &t->codec))
        ZelStringAssignCStr(&t->codec, "<unknown>");
    t->elapsed = ZelMediaFrameGetElapsedTime(frame);
    t->timestamp = ZelMediaFrameGetTimestamp(frame);
    ZelMediaFormatGetCStr(&ZelMediaFrameGetImpl(frame)->format, t->formatText);
}

/* The DEBUG line of a delivered frame; video frames give their size. */
static void LogFrame_(ZelClientReceiver* r, const ZelSharedPtr* frame, ZelTime now, const uint32_t* size)
{
    FrameTimes_ t;
    ReadTimes_(frame, &t, r->allocator);
    long long es, ps, ns;
    long en, pn, nn;
    Split_(t.elapsed, &es, &en);
    Split_(t.timestamp, &ps, &pn);
    Split_(now, &ns, &nn);
    const char* wall = PresentationText_(t.timestamp, t.wallText, sizeof t.wallText);
    if (size != NULL)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Processing received video frame for source %u: %zu x %zu %s frame, from %s decoder, elapsed time "
                "%lld.%09ld, presentation time %lld.%09ld (%s).  Current monotonic time %lld.%09ld.",
                ZelClientReceiverGetPrimarySsrc(r), (size_t)size[0], (size_t)size[1], t.formatText,
                ZelStringCStr(&t.codec), es, en, ps, pn, wall, ns, nn);
    else
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Processing received audio frame for source %u: %s frame, from %s decoder, elapsed time %lld.%09ld, "
                "presentation time %lld.%09ld (%s).  Current monotonic time %lld.%09ld.",
                ZelClientReceiverGetPrimarySsrc(r), t.formatText, ZelStringCStr(&t.codec), es, en, ps, pn, wall, ns,
                nn);
    ZelStringDestruct(&t.codec);
}

static void RankAudio_(ZelClientReceiver* r, ZelSharedPtr* frame, ZelTime now)
{
    ZelClientReceiverCalculateEnergy(r, frame);
    ZelAudioFrame audio;
    if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) == NULL)
        return;
    if (ZelAudioFrameHasEnergy(&audio))
    {
        int32_t energy = ZelAudioFrameGetEnergy(&audio);
        int32_t previous = ZelEnergyRankerCandidateGetRank(&r->energyCandidate);
        ZelBool speech = ZEL_FALSE;
        ZelAudioFrameGetSpeechDetected(&audio, &speech);
        r->speechDetected = speech ? 1 : 0;
        ZelBool changed = ZEL_FALSE;
        ZelEnergyRankerCandidateUpdateAt(&r->energyCandidate, (int16_t)energy, speech ? 1 : 0, now, &changed);
        int32_t rank = ZelEnergyRankerCandidateGetRank(&r->energyCandidate);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "EnergyRanker rank for %d is %d > %d (Energy: %d)",
                (int)ZelClientReceiverGetPrimarySsrc(r), (int)previous, (int)rank, (int)energy);
        ZelBool notice = ZEL_FALSE;
        {
            ZelMutexHold hold(&r->lock);
            if (rank != previous)
                r->lastRankChange = now;
            if (rank == 1 && r->lastRankChange != ZEL_TIME_INFINITE &&
                ZelTimeSubtractClamped(now, r->lastRankChange) >= kLoudestAfter_)
            {
                notice = ZEL_TRUE;
                r->lastRankChange = ZEL_TIME_INFINITE;
            }
        }
        ZelClientMediaSession* s = r->mediaSession;
        if (notice && s->ownerCallbacks.receiverNotice != NULL)
            s->ownerCallbacks.receiverNotice(s, ZelClientReceiverGetPrimarySsrc(r), r->index,
                                             s->ownerCallbacks.receiverNoticeUserData);
    }
    ZelAudioFrameDestruct(&audio);
}

void ZelClientReceiverProcessMedia(ZelClientReceiver* r, const ZelSharedPtr* frame)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelBool interpolated = ZEL_FALSE;
    ZelSharedPtr* shared = const_cast<ZelSharedPtr*>(frame);
    ZelMediaType type = ZelMediaFrameGetType(frame);
    /* A plug-in may type a frame of bare bytes as video or audio: only a picture has a size to read,
       only an audio frame samples to rank. */
    if (type == ZEL_MEDIATYPE_Video && ZelVideoFrameIsPicture(frame))
    {
        ZelVideoFrame video;
        if (ZelVideoFrameConstructFromMediaFrame(&video, frame) != NULL)
        {
            interpolated = ZelVideoFrameGetInterpolated(&video);
            uint32_t width = ZelVideoFrameGetWidth(&video);
            uint32_t height = ZelVideoFrameGetHeight(&video);
            {
                ZelMutexHold hold(&r->lock);
                r->statistics.width = width;
                r->statistics.height = height;
            }
            if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
            {
                /* Only a frame that is logged carries the generation: it is the log's reader who wants it. */
                int32_t round, rank, size;
                {
                    /* The receive thread writes them. */
                    ZelMutexHold hold(&r->lock);
                    round = r->generationRound;
                    rank = r->generationRank;
                    size = r->generationSize;
                }
                if (rank != -1)
                    ZelVideoFrameSetGeneration(&video, (uint32_t)round, (uint32_t)rank, (uint32_t)size);
                const uint32_t extent[2] = {width, height};
                LogFrame_(r, frame, now, extent);
            }
            ZelVideoFrameDestruct(&video);
        }
    }
    else if (type == ZEL_MEDIATYPE_Audio && ZelAudioFrameIsSamples(frame))
    {
        RankAudio_(r, shared, now);
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
            LogFrame_(r, frame, now, NULL);
    }
    ZelRateTrackerUpdateWithTime(&r->decodedFrames, 1, now);
    ZelRateTrackerUpdateWithTime(&r->deliveredFrames, 1, now);
    if (!interpolated)
    {
        ZelRateTrackerUpdateWithTime(&r->decodedFramesNotInterpolated, 1, now);
        ZelRateTrackerUpdateWithTime(&r->deliveredFramesNotInterpolated, 1, now);
    }
    ZelClientMediaSession* s = r->mediaSession;
    if (!ZelStopGuardEnter(&s->stopGuard))
        return;
    if (s->ownerCallbacks.processMedia != NULL)
    {
        uint32_t payloadType;
        {
            ZelMutexHold hold(&r->lock);
            payloadType = r->decoderPayloadType;
        }
        s->ownerCallbacks.processMedia(s, &r->source, ZelClientReceiverGetPrimarySsrc(r), s->userData, r->index,
                                       payloadType, frame);
    }
    ZelStopGuardLeave(&s->stopGuard);
}

void ZelClientReceiverCountDecodedFrame(ZelClientReceiver* r, ZelBool interpolated)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexHold hold(&r->lock);
    ZelRateTrackerUpdateWithTime(&r->decodedFrames, 1, now);
    if (!interpolated)
        ZelRateTrackerUpdateWithTime(&r->decodedFramesNotInterpolated, 1, now);
}

void ZelClientReceiverCalculateEnergy(ZelClientReceiver* r, ZelSharedPtr* frame)
{
    ZelAudioFrame audio;
    if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) == NULL)
        return;
    if (ZelAudioFrameHasEnergy(&audio))
    {
        ZelAudioFrameDestruct(&audio);
        return;
    }
    ZelAudioFrameImpl* impl = ZelAudioFrameGetImpl(&audio);
    uint32_t code = ZelMediaFormatGetCode(&impl->base.format);
    uint32_t samples = impl->numberOfSamples;
    uint32_t channels = impl->numberOfChannels;
    int32_t energy = 0;
    ZelMediaFormat in16, fl32;
    ZelMediaFormatConstructCStr(&in16, "in16");
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    /* A decoder plug-in may fill the frame record itself and count more samples than its buffer holds:
       such a frame is refused like a bad format rather than read past its end. */
    if (code == ZelMediaFormatGetCode(&in16) && impl->base.data != NULL &&
        (uint64_t)samples * sizeof(int16_t) <= impl->base.size)
        energy = ZelAudioUtilsGetEnergyInt16(static_cast<const int16_t*>(impl->base.data), samples, channels, ZEL_TRUE);
    else if (code == ZelMediaFormatGetCode(&fl32) && impl->base.data != NULL &&
             (uint64_t)samples * sizeof(float) <= impl->base.size)
        energy = ZelAudioUtilsGetEnergyFloat(static_cast<const float*>(impl->base.data), samples, channels, ZEL_TRUE);
    else
    {
        /* The name is read under the lock its setter takes; the line goes out after it. */
        char text[5];
        ZelString name;
        {
            ZelMutexHold hold(&r->lock);
            ZelStringConstructCopy(&name, &r->name);
        }
        const char* shown = ZelStringCStr(&name);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Client receiver %s: invalid audio frame format %s.",
                shown != NULL ? shown : "", ZelMediaFormatGetCStr(&impl->base.format, text));
        ZelStringDestruct(&name);
    }
    ZelMediaFormatDestruct(&in16);
    ZelMediaFormatDestruct(&fl32);
    ZelAudioFrameSetEnergy(&audio, energy);
    ZelAudioFrameDestruct(&audio);
}
