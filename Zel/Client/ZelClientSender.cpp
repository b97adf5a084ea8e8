#include "Zel/Client/ZelClientSender.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Rtp/ZelBandwidthManager.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "audio/ZelAudioFrame.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "audio/ZelAudioUtils.h"

#include <new>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Sender);
}

typedef void (*EncoderListener_)(ZelClientMediaSession* session, const ZelSource* source, uint32_t primarySsrc,
                                 ZelMediaEncoder* encoder, void* userData, uint32_t index);

const char* ZelClientSenderStatusName(int32_t status)
{
    static const char* const names[] = {"OK",     "Not registered", "Not connected",       "Disabled",  "Paused",
                                        "No encoder", "Encode failed", "No connection found", "Not shared"};
    return status >= 0 && status < 9 ? names[status] : "?";
}

uint32_t ZelClientSenderGetPrimarySsrc(const ZelClientSender* sender)
{
    return sender->source.ssrcs.begin->ssrc;
}

static ZelBool HasSecondary_(const ZelClientSender* sender)
{
    return sender->source.ssrcs.begin->hasSecondarySsrc != 0;
}

ZelBool ZelClientSenderIsSecondarySsrc(const ZelClientSender* sender, uint32_t ssrc)
{
    const ZelSourceSsrcMap* entry = sender->source.ssrcs.begin;
    return ssrc != entry->ssrc && entry->hasSecondarySsrc && ssrc == entry->secondarySsrc;
}

static uint32_t ShaperClassOf_(int32_t sourceType)
{
    return ZelBandwidthManagerKindFromSourceType((uint32_t)sourceType);
}

/* The listeners and the resource manager hear of an encoder inside the stop guard. */
static void NotifyEncoder_(ZelClientSender* sender, ZelMediaEncoder* encoder, ZelBool created)
{
    ZelClientMediaSession* s = sender->mediaSession;
    if (!ZelStopGuardEnter(&s->stopGuard))
        return;
    ZelVector<ZelClientMediaSessionListener>* listeners =
        created ? &s->encoderCreatedListeners : &s->encoderReleasedListeners;
    for (ZelClientMediaSessionListener* l = listeners->begin; l != listeners->end; ++l)
        reinterpret_cast<EncoderListener_>(l->callback)(s, &sender->source, ZelClientSenderGetPrimarySsrc(sender),
                                                        encoder, l->userData, sender->index);
    /* Not under the state lock: a tick holds it while its step calls the owner, whose lock the caller
       may hold (SenderTest.AnEncoderRetiredUnderTheOwnersLockDoesNotWaitForTheRunningTick). */
    ZelBool running = __atomic_load_n(&s->resourceManager.runState, __ATOMIC_ACQUIRE) == ZEL_RM_RUN_Running;
    if (running)
    {
        if (created)
            ZelResourceManagerSetEncoderCreated(&s->resourceManager, &sender->source.id, encoder);
        else
            ZelResourceManagerSetEncoderDestroyed(&s->resourceManager, &sender->source.id, encoder);
    }
    ZelStopGuardLeave(&s->stopGuard);
}

/* Outside the sender's lock. */
static void RetireEncoder_(ZelClientSender* sender, ZelMediaEncoder* encoder)
{
    if (encoder == NULL)
        return;
    if (encoder->ops->Stop != NULL)
        encoder->ops->Stop(encoder);
    NotifyEncoder_(sender, encoder, ZEL_FALSE);
    ZelMediaEncoderRelease(encoder);
}

static ZelSharedPtr* StoreMedia_(ZelSharedPtr* slot, const ZelSharedPtr* media, ZelAllocator* allocator)
{
    if (slot != NULL)
    {
        ZelSharedPtrAssign(slot, media);
        return slot;
    }
    slot = static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtr)));
    if (slot != NULL)
        ZelSharedPtrConstructCopy(slot, media);
    return slot;
}

static void FreeMedia_(ZelSharedPtr* slot, ZelAllocator* allocator)
{
    if (slot == NULL)
        return;
    ZelSharedPtrDestruct(slot);
    ZelAllocatorDeallocate(allocator, slot, sizeof(ZelSharedPtr));
}

/* The attachment of the sender's connection entry, copied under the session lock. */
static ZelBool CopyAttachment_(ZelClientSender* sender, ZelSharedPtr* out)
{
    ZelClientMediaSession* s = sender->mediaSession;
    ZelBool found = ZEL_FALSE;
    ZelMutexHold hold(&s->lock);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (ZelMediaConnectionEqual(&e->connection, &sender->connection) && e->attachment != NULL)
        {
            ZelSharedPtrConstructCopy(out, e->attachment);
            found = ZEL_TRUE;
            break;
        }
    return found;
}

ZelClientSender* ZelClientSenderConstruct(ZelClientSender* sender, const ZelSource* source,
                                          ZelClientMediaSession* session, const ZelMediaConnection* connection,
                                          uint32_t index, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&sender->lock) == NULL)
        return NULL;
    if (ZelSourceConstructCopy(&sender->source, source) == NULL)
        goto failLock;
    if (ZelRtpStreamHeaderConstruct(&sender->primaryStream, allocator) == NULL)
        goto failSource;
    ZelRtpStreamHeaderSetSsrc(&sender->primaryStream, ZelClientSenderGetPrimarySsrc(sender), 0xFFFFFFFFu);
    memset(&sender->stats, 0, sizeof sender->stats);
    sender->stats.roundTripTimeLow = 0xFFFFFFFFu;
    sender->stats.roundTripTimeHigh = 0x7FFFFFFFu;
    if (ZelRateTrackerConstruct(&sender->inputFrames, 1000000000, allocator) == NULL)
        goto failPrimary;
    if (ZelFrameRateTrackerConstruct(&sender->sentFrames, allocator) == NULL)
        goto failInput;
    if (ZelRateTrackerConstruct(&sender->sentBits, 1000000000, allocator) == NULL)
        goto failSentFrames;
    if (ZelRtpPacketCacheConstruct(&sender->packetCache, 0, allocator) == NULL)
        goto failSentBits;
    if (ZelEnergyRankerCandidateConstruct(&sender->energyCandidate, &session->localEnergyRanker, allocator) == NULL)
        goto failCache;
    if (ZelRtpStreamHeaderConstruct(&sender->secondaryStream, allocator) == NULL)
        goto failCandidate;
    if (HasSecondary_(sender))
        ZelRtpStreamHeaderSetSsrc(&sender->secondaryStream, sender->source.ssrcs.begin->secondarySsrc, 0xFFFFFFFFu);
    if (ZelUlpFecEncoderConstruct(&sender->fecGenerator, allocator) == NULL)
        goto failSecondary;
    sender->lastFecPacketTime = 0;
    sender->speechDetected = 0;
    sender->encoder = NULL;
    sender->pendingEncoder = NULL;
    sender->changingEncoder = 0;
    sender->enabled = 0;
    sender->paused = 0;
    memset(&sender->serverParameters, 0, sizeof sender->serverParameters);
    sender->targetBitRate = 0;
    sender->queuedIntraSlices = 0;
    sender->hasSent = 0;
    sender->startAccounted = 0;
    sender->firSeen = 0;
    sender->lastFirSequence = 0;
    sender->lastFirTime = 0;
    sender->fecOn = 0;
    sender->rtxMedia = NULL;
    sender->maxEncodeBitRate = 0xFFFFFFFFu;
    sender->payloadType = 255;
    sender->referenceCount = 1;
    sender->mediaSession = session;
    sender->index = index;
    sender->allocator = allocator;
    sender->shaperClass = ShaperClassOf_(source->type);
    sender->encoderActive = 0;
    sender->currentAllocation = 0;
    sender->lastIntraSendTime = ZEL_TIME_INFINITE;
    sender->bytesSent = 0;
    sender->sourceOwner = NULL;
    ZelMediaConnectionConstructCopy(&sender->connection, connection);
    sender->fecMedia = NULL;
    {
        ZelSharedPtr attachment;
        if (CopyAttachment_(sender, &attachment))
        {
            sender->fecMedia = StoreMedia_(NULL, &attachment, allocator);
            ZelSharedPtrDestruct(&attachment);
        }
    }
    return sender;

failSecondary:
    ZelRtpStreamHeaderDestruct(&sender->secondaryStream);
failCandidate:
    ZelEnergyRankerCandidateDestruct(&sender->energyCandidate);
failCache:
    ZelRtpPacketCacheDestruct(&sender->packetCache);
failSentBits:
    ZelRateTrackerDestruct(&sender->sentBits);
failSentFrames:
    ZelFrameRateTrackerDestruct(&sender->sentFrames);
failInput:
    ZelRateTrackerDestruct(&sender->inputFrames);
failPrimary:
    ZelRtpStreamHeaderDestruct(&sender->primaryStream);
failSource:
    ZelSourceDestruct(&sender->source);
failLock:
    ZelMutexDestruct(&sender->lock);
    return NULL;
}

void ZelClientSenderDestruct(ZelClientSender* sender)
{
    ZelMediaEncoder* encoder = sender->encoder;
    ZelMediaEncoder* pending = sender->pendingEncoder;
    sender->encoder = NULL;
    sender->pendingEncoder = NULL;
    RetireEncoder_(sender, encoder);
    if (pending != NULL)
        ZelMediaEncoderRelease(pending);
    ZelClientMediaSession* s = sender->mediaSession;
    if (s->ownerCallbacks.senderEvent != NULL && ZelStopGuardEnter(&s->stopGuard))
    {
        s->ownerCallbacks.senderEvent(s, sender->index, s->userData);
        ZelStopGuardLeave(&s->stopGuard);
    }
    FreeMedia_(sender->fecMedia, sender->allocator);
    FreeMedia_(sender->rtxMedia, sender->allocator);
    /* Its media handles gone, its lock and statistics still there: a reader that still finds the
       sender now takes it for a live one. */
    ZEL_TEST_HOOK("ZelClientSenderDestruct");
    ZelUlpFecEncoderDestruct(&sender->fecGenerator);
    ZelRtpStreamHeaderDestruct(&sender->secondaryStream);
    ZelEnergyRankerCandidateDestruct(&sender->energyCandidate);
    ZelRtpPacketCacheDestruct(&sender->packetCache);
    ZelRateTrackerDestruct(&sender->sentBits);
    ZelFrameRateTrackerDestruct(&sender->sentFrames);
    ZelRateTrackerDestruct(&sender->inputFrames);
    ZelRtpStreamHeaderDestruct(&sender->primaryStream);
    ZelSourceDestruct(&sender->source);
    ZelMutexDestruct(&sender->lock);
    ZelMediaConnectionRelease(&sender->connection);
}

ZelClientSender* ZelClientSenderCreate(const ZelSource* source, ZelClientMediaSession* session,
                                       const ZelMediaConnection* connection, uint32_t index, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelClientSender));
    if (memory == NULL)
        return NULL;
    ZelClientSender* sender = new (memory) ZelClientSender;
    if (ZelClientSenderConstruct(sender, source, session, connection, index, allocator) == NULL)
    {
        sender->~ZelClientSender();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelClientSender));
        return NULL;
    }
    return sender;
}

void ZelClientSenderRetain(ZelClientSender* sender)
{
    sender->referenceCount.fetch_add(1);
}

ZelBool ZelClientSenderRelease(ZelClientSender* sender)
{
    if (sender->referenceCount.fetch_sub(1) != 1)
        return ZEL_FALSE;
    ZelAllocator* allocator = sender->allocator;
    ZelClientSenderDestruct(sender);
    sender->~ZelClientSender();
    ZelAllocatorDeallocate(allocator, sender, sizeof(ZelClientSender));
    return ZEL_TRUE;
}

static ZelBool SameFormat_(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    const ZelMedia* x = ZelSharedPtr_ZelMediaGet(a);
    const ZelMedia* y = ZelSharedPtr_ZelMediaGet(b);
    return x != NULL && y != NULL &&
           ZelCStrCompareNoCase(ZelStringCStr(&x->encodingName), ZelStringCStr(&y->encodingName)) == 0 &&
           x->clockRate == y->clockRate && x->channels == y->channels;
}

const ZelMediaEncoderOps* ZelClientSenderFindEncoder(ZelClientSender* sender, const ZelSharedPtr* media,
                                                     void** context)
{
    ZelCodecTable* table = sender->mediaSession->codecTable;
    const ZelMedia* format = ZelSharedPtr_ZelMediaGet(media);
    if (table == NULL || format == NULL)
        return NULL;
    return ZelCodecTableGetEncoder(table, &format->encodingName, context);
}

/* Installs `created`, and whatever later selections park meanwhile, until none is pending.
   The setters run outside the sender's lock: a video plug-in hands its packets to the sender under its
   own lock, which its setters take too. The encoder is published only once it holds the parameters
   stored last, so a change made meanwhile (which finds no encoder to tell) is not lost. */
static void InstallEncoder_(ZelClientSender* sender, ZelMediaEncoder* old, ZelMediaEncoder* created)
{
    RetireEncoder_(sender, old);
    NotifyEncoder_(sender, created, ZEL_TRUE);
    ZelShowParameters given;
    uint32_t givenRate = 0;
    bool configured = false;
    for (;;)
    {
        ZelMutexLock(&sender->lock);
        if (sender->pendingEncoder != NULL)
        {
            old = created;
            created = sender->pendingEncoder;
            sender->pendingEncoder = NULL;
            ZelMutexUnlock(&sender->lock);
            RetireEncoder_(sender, old);
            NotifyEncoder_(sender, created, ZEL_TRUE);
            configured = false;
            continue;
        }
        if (!configured || memcmp(&given, &sender->serverParameters, sizeof given) != 0 ||
            givenRate != sender->targetBitRate)
        {
            given = sender->serverParameters;
            givenRate = sender->targetBitRate;
            ZelMutexUnlock(&sender->lock);
            created->ops->SetServerParams(created, &given);
            created->ops->SetTargetBitRate(created, givenRate);
            configured = true;
            continue;
        }
        sender->encoder = created;
        sender->firSeen = 0;
        ZelRtpPacketCacheSetSize(&sender->packetCache, created->ops->GetPacketCacheSize(created));
        sender->changingEncoder = 0;
        ZelMutexUnlock(&sender->lock);
        return;
    }
}

ZelBool ZelClientSenderSelectCodec(ZelClientSender* sender, const ZelSharedPtr* media, uint32_t payloadType)
{
    const ZelMedia* format = ZelSharedPtr_ZelMediaGet(media);
    if (format == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&sender->lock);
    ZelBool same = sender->encoder != NULL && SameFormat_(&sender->encoder->media, media);
    ZelMutexUnlock(&sender->lock);
    if (!same)
    {
        void* context = NULL;
        const ZelMediaEncoderOps* ops = ZelClientSenderFindEncoder(sender, media, &context);
        if (ops == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No encoder plug-in registered for codec %s",
                    ZelStringCStr(&format->encodingName));
            return ZEL_FALSE;
        }
        ZelMediaEncoder* created = ops->Construct(&sender->source, media, sender, context, sender->allocator);
        if (created == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Encoder construct failure for codec %s",
                    ZelStringCStr(&format->encodingName));
            return ZEL_FALSE;
        }
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Created encoder for codec %s", ZelStringCStr(&format->encodingName));
        ZelMutexLock(&sender->lock);
        if (sender->changingEncoder == 0)
        {
            ZelMediaEncoder* old = sender->encoder;
            sender->encoder = NULL;
            sender->changingEncoder = 1;
            ZelMutexUnlock(&sender->lock);
            InstallEncoder_(sender, old, created);
        }
        else
        {
            ZelMediaEncoder* superseded = sender->pendingEncoder;
            sender->pendingEncoder = created;
            ZelMutexUnlock(&sender->lock);
            if (superseded != NULL)
                ZelMediaEncoderRelease(superseded);
        }
    }
    ZelSharedPtr attachment;
    ZelBool hasAttachment = CopyAttachment_(sender, &attachment);
    ZelSharedPtr rtx;
    ZelSharedPtrConstructDefault(&rtx);
    ZelBool hasRtx = ZEL_FALSE;
    if (sender->connection.impl != NULL)
    {
        ZelMediaConnectionImpl* impl = sender->connection.impl;
        ZelMutexHold hold(&impl->lock);
        ZelSharedPtr* selected = ZelMap_ZelMediaFind(&impl->local.numberToFormat, payloadType);
        if (selected != NULL)
        {
            ZelVector<ZelSharedPtr> formats;
            ZelVectorConstructDefault(&formats, sender->allocator);
            if (ZelConnectionGetPayloadFormats(&impl->local, &formats))
                hasRtx = ZelVector_ZelMediaFindRtx(&formats, selected, &rtx);
            ZelVectorDestruct(&formats);
        }
    }
    ZelMutexHold hold(&sender->lock);
    sender->payloadType = (uint8_t)payloadType;
    if (hasAttachment)
        sender->fecMedia = StoreMedia_(sender->fecMedia, &attachment, sender->allocator);
    if (hasRtx)
        sender->rtxMedia = StoreMedia_(sender->rtxMedia, &rtx, sender->allocator);
    if (hasAttachment)
        ZelSharedPtrDestruct(&attachment);
    ZelSharedPtrDestruct(&rtx);
    return ZEL_TRUE;
}

void ZelClientSenderClearEncoder(ZelClientSender* sender)
{
    ZelMutexLock(&sender->lock);
    ZelMediaEncoder* encoder = NULL;
    if (sender->changingEncoder == 0)
    {
        encoder = sender->encoder;
        sender->encoder = NULL;
    }
    ZelMutexUnlock(&sender->lock);
    RetireEncoder_(sender, encoder);
}

ZelMediaEncoder* ZelClientSenderGetEncoder(ZelClientSender* sender)
{
    ZelMutexHold hold(&sender->lock);
    if (sender->encoder != NULL)
        ZelMediaEncoderHold(sender->encoder);
    return sender->encoder;
}

void* ZelClientSenderGetSourceOwner(const ZelMediaEncoder* encoder)
{
    /* The sender builds its encoders with itself as their owner. */
    const ZelClientSender* sender = encoder != NULL ? static_cast<const ZelClientSender*>(encoder->owner) : NULL;
    return sender != NULL ? sender->sourceOwner.load() : NULL;
}

void ZelClientSenderReleaseEncoder(ZelClientSender*, ZelMediaEncoder* encoder)
{
    if (encoder != NULL)
        ZelMediaEncoderRelease(encoder);
}

ZelBool ZelClientSenderGetMedia(ZelClientSender* sender, ZelSharedPtr* out)
{
    ZelMutexHold hold(&sender->lock);
    if (sender->encoder == NULL)
        return ZEL_FALSE;
    ZelSharedPtrAssign(out, &sender->encoder->media);
    return ZEL_TRUE;
}

uint32_t ZelClientSenderGetClockRate(ZelClientSender* sender)
{
    ZelMutexHold hold(&sender->lock);
    const ZelMedia* media = sender->encoder != NULL ? ZelSharedPtr_ZelMediaGet(&sender->encoder->media) : NULL;
    return media != NULL ? media->clockRate : 0;
}

void ZelClientSenderUpdateAudioEnergy(ZelClientSender* sender, const ZelSharedPtr* frame)
{
    ZelAudioFrame* audio = const_cast<ZelAudioFrame*>(frame);
    if (!ZelAudioFrameHasEnergy(audio))
    {
        const ZelAudioFrameImpl* impl = ZelAudioFrameGetImpl(audio);
        char buffer[5];
        const char* code = ZelMediaFormatGetCStr(ZelAudioFrameGetFormat(audio), buffer);
        uint32_t channels = impl->numberOfChannels != 0 ? impl->numberOfChannels : 1;
        int32_t energy;
        if (ZelCStrCompareNoCase(code, "in16") == 0)
            energy = ZelAudioUtilsGetEnergyInt16(static_cast<const int16_t*>(impl->base.data), impl->numberOfSamples,
                                                 channels, ZEL_TRUE);
        else if (ZelCStrCompareNoCase(code, "fl32") == 0)
            energy = ZelAudioUtilsGetEnergyFloat(static_cast<const float*>(impl->base.data), impl->numberOfSamples,
                                                 channels, ZEL_TRUE);
        else
            return;
        ZelAudioFrameSetEnergy(audio, energy);
    }
    ZelBool speech = ZEL_FALSE;
    ZelAudioFrameGetSpeechDetected(audio, &speech);
    int32_t energy = ZelAudioFrameGetEnergy(audio);
    energy = energy < -32768 ? -32768 : energy > 32767 ? 32767 : energy;
    ZelMutexLock(&sender->lock);
    sender->speechDetected = speech ? 1 : 0;
    ZelMutexUnlock(&sender->lock);
    ZelBool changed = ZEL_FALSE;
    ZelEnergyRankerCandidateUpdate(&sender->energyCandidate, energy, speech ? 1 : 0, &changed);
}

int32_t ZelClientSenderEncode(ZelClientSender* sender, const ZelSharedPtr* frame)
{
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    uint32_t rate = ZelRateTrackerUpdateWithTimeAndGetRate(&sender->inputFrames, 1, start);
    if (!sender->enabled)
        return ZEL_CLIENTSENDER_DISABLED;
    if (sender->paused)
        return ZEL_CLIENTSENDER_PAUSED;
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == NULL)
        return ZEL_CLIENTSENDER_NO_ENCODER;
    /* A video-typed frame need not be a picture (packetised test and pass-through frames carry
       bytes only): its size is read from the pixel record alone. */
    if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Video && ZelVideoFrameIsPicture(frame))
    {
        ZelMutexHold hold(&sender->lock);
        sender->stats.width = ZelVideoFrameGetWidth(frame);
        sender->stats.height = ZelVideoFrameGetHeight(frame);
    }
    else if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Audio)
        ZelClientSenderUpdateAudioEnergy(sender, frame);
    ZelBool ok = encoder->ops->SendFrame(encoder, frame);
    ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - start;
    if (rate != 0 && elapsed > (ZelTime)(2000000000ull / rate))
    {
        const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&encoder->media);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Encode of %s frame for source %s took %lld.%06ld ms; input frame rate is %zu fps",
                media != NULL ? ZelStringCStr(&media->encodingName) : "unknown", ZelStringCStr(&sender->source.id),
                (long long)(elapsed / 1000000), (long)(elapsed % 1000000), (size_t)rate);
    }
    ZelMediaEncoderRelease(encoder);
    return ok ? ZEL_CLIENTSENDER_OK : ZEL_CLIENTSENDER_ENCODE_FAILED;
}

void ZelClientSenderProcessReceiverReport(ZelClientSender* sender, uint32_t reporter, const ZelRtcpReportBlock* block)
{
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    ZelAba* aba = &sender->mediaSession->aba;
    ZelMutexLock(&aba->lock);
    uint64_t roundTrip = (uint64_t)aba->roundTripTime * 1000u;
    ZelMutexUnlock(&aba->lock);
    {
        ZelMutexHold hold(&sender->lock);
        sender->stats.roundTripTimeLow = (uint32_t)roundTrip;
        sender->stats.roundTripTimeHigh = (uint32_t)(roundTrip >> 32);
        sender->stats.fractionLost = block->fractionLost;
        uint32_t lost = (uint32_t)block->cumulativeLost & 0xFFFFFFu;
        sender->stats.cumulativeLost = (lost & 0x800000u) != 0 ? (lost | 0xFF000000u) : lost;
    }
    if (encoder != NULL)
    {
        encoder->ops->ProcessReceiverReport(encoder, reporter, block);
        ZelMediaEncoderRelease(encoder);
    }
}

uint32_t ZelClientSenderGetSendBitRate(ZelClientSender* sender)
{
    return ZelRateTrackerGetRateWithTime(&sender->sentBits, ZelTimeGetCurrentMonotonicTime());
}

ZelBool ZelClientSenderSetPacketCacheSize(ZelClientSender* sender, uint32_t packets)
{
    ZelMutexHold hold(&sender->lock);
    return ZelRtpPacketCacheSetSize(&sender->packetCache, packets);
}

ZelBool ZelClientSenderIsSending(ZelClientSender* sender)
{
    /* Not ZelMutexHold: GCC takes its null test for a null sender and warns of the flag reads. */
    ZelMutexLock(&sender->lock);
    const ZelBool sending = !sender->paused && sender->enabled && sender->hasSent;
    ZelMutexUnlock(&sender->lock);
    return sending;
}

ZelBool ZelClientSenderSetInteractive(ZelClientSender* sender, ZelBool interactive)
{
    ZelMutexHold hold(&sender->lock);
    sender->shaperClass = interactive ? 1 : 2;
    return ZEL_TRUE;
}

void ZelClientSenderGetStats(ZelClientSender* sender, ZelClientSenderStats* out)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexHold hold(&sender->lock);
    *out = sender->stats;
    out->inputFramesPerSecond = ZelRateTrackerGetRateWithTime(&sender->inputFrames, now);
    out->sentFramesPerSecond = ZelFrameRateTrackerGetRateWithTime(&sender->sentFrames, now);
    out->bitsPerSecond = ZelRateTrackerGetRateWithTime(&sender->sentBits, now);
}

void ZelClientSenderSetServerParameters(ZelClientSender* sender, const ZelShowParameters* parameters)
{
    ZelMutexLock(&sender->lock);
    sender->serverParameters = *parameters;
    sender->serverParameters.presence &= ~(ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF | ZEL_SHOWPARAMETERS_CONNECTIONID);
    ZelShowParameters copy = sender->serverParameters;
    ZelMutexUnlock(&sender->lock);
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder != NULL)
    {
        encoder->ops->SetServerParams(encoder, &copy);
        ZelMediaEncoderRelease(encoder);
    }
}

uint8_t ZelClientSenderFindPayloadType(ZelClientSender* sender, const ZelSharedPtr* media)
{
    ZelMutexHold hold(&sender->lock);
    ZelMediaConnectionImpl* impl = sender->connection.impl;
    if (impl == NULL || media == NULL)
        return 255;
    ZelMutexHold connectionHold(&impl->lock);
    uint32_t* number = ZelHashMap_ZelMediaIntFind(&impl->local.formatToNumber, media);
    return number != NULL && *number < 128 ? (uint8_t)*number : 255;
}
