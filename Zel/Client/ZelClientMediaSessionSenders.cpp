#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

/* Forwarders to the sender of one source, aggregates over all senders, and the resource manager's
   view of them. */

template <typename Result, typename Call>
static Result WithSender_(ZelClientMediaSession* s, const ZelString* sourceId, Result missing, Call call)
{
    ZelClientSender* sender = ZelClientMediaSessionFindSender_(s, sourceId);
    if (sender == NULL)
        return missing;
    Result result = call(sender);
    ZelClientSenderRelease(sender);
    return result;
}

template <typename Result, typename Call>
static Result WithEncoder_(ZelClientSender* sender, Result missing, Call call)
{
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == NULL)
        return missing;
    Result result = call(encoder);
    ZelMediaEncoderRelease(encoder);
    return result;
}

/* Senders with a reference each, taken under localSourcesLock; the caller releases them. */
template <typename Filter>
static void Senders_(ZelClientMediaSession* s, ZelVector<ZelClientSender*>* out, Filter keep)
{
    ZelVectorConstructDefault(out, s->allocator);
    ZelMutexHold hold(&s->localSourcesLock);
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
        if (keep(n->element.value) && ZelVectorPushBack(out, &n->element.value))
            ZelClientSenderRetain(n->element.value);
}

static void Release_(ZelVector<ZelClientSender*>* senders)
{
    for (ZelClientSender** p = senders->begin; p != senders->end; ++p)
        ZelClientSenderRelease(*p);
    ZelVectorDestruct(senders);
}

ZelBool ZelClientMediaSessionSelectCodec(ZelClientMediaSession* s, const ZelSource* source, const ZelSharedPtr* media,
                                         uint32_t payloadType)
{
    return WithSender_(s, &source->id, ZEL_FALSE,
                       [&](ZelClientSender* sender) { return ZelClientSenderSelectCodec(sender, media, payloadType); });
}

void ZelClientMediaSessionStopSender(ZelClientMediaSession* s, const ZelSource* source)
{
    WithSender_(s, &source->id, 0,
                [&](ZelClientSender* sender)
                {
                    ZelClientMediaSessionStopSender_(s, sender);
                    return 0;
                });
}

uint32_t ZelClientMediaSessionGetSenderAllocation(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, 0u, [](ZelClientSender* sender) { return sender->currentAllocation.load(); });
}

uint32_t ZelClientMediaSessionGetEncoderNominalBitRate(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, 0u,
                       [](ZelClientSender* sender)
                       { return WithEncoder_(sender, 0u, [](ZelMediaEncoder* e) { return e->ops->GetNominalBitRate(e); }); });
}

uint32_t ZelClientMediaSessionGetSourceType(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, 6u, [](ZelClientSender* sender) { return (uint32_t)sender->source.type; });
}

void* ZelClientMediaSessionAcquireEncoder(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, (void*)NULL,
                       [](ZelClientSender* sender) { return (void*)ZelClientSenderGetEncoder(sender); });
}

/* Not through the sender: one unregistered since the encoder was acquired is not found, and the
   caller's reference would then never be given back. */
void ZelClientMediaSessionReleaseEncoder(ZelClientMediaSession*, const ZelSource*, void* encoder)
{
    if (encoder != NULL)
        ZelMediaEncoderRelease(static_cast<ZelMediaEncoder*>(encoder));
}

uint32_t ZelClientMediaSessionGetEncoderActualBitRate(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, 0u,
                       [](ZelClientSender* sender)
                       { return WithEncoder_(sender, 0u, [](ZelMediaEncoder* e) { return e->ops->GetFrameRate(e); }); });
}

uint32_t ZelClientMediaSessionGetPrimarySsrc(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, 0u, [](ZelClientSender* sender) { return ZelClientSenderGetPrimarySsrc(sender); });
}

void ZelClientMediaSessionSetSourceCname(ZelClientMediaSession* s, const ZelSource* source, const char* name)
{
    WithSender_(s, &source->id, 0,
                [&](ZelClientSender* sender)
                {
                    ZelMediaConnection connection;
                    {
                        ZelMutexHold hold(&sender->lock);
                        ZelMediaConnectionConstructCopy(&connection, &sender->connection);
                    }
                    if (connection.impl != NULL)
                    {
                        ZelRtpSession* rtp = &connection.impl->session;
                        ZelMutexHold hold(&rtp->lock);
                        ZelRtcpSessionSetLocalMemberSdesItem(&rtp->rtcp, ZelClientSenderGetPrimarySsrc(sender), 1, name);
                    }
                    ZelMediaConnectionRelease(&connection);
                    return 0;
                });
}

ZelBool ZelClientMediaSessionIsSending(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, ZEL_FALSE,
                       [](ZelClientSender* sender)
                       { return (ZelBool)(sender->enabled && sender->encoderActive && !sender->paused); });
}

void ZelClientMediaSessionSetEncoderRezeInput(ZelClientMediaSession* s, const ZelSource* source,
                                              const ZelString* rezeSource, ZelMediaEncoderRezeCallback callback,
                                              ZelResourceManager* manager, const ZelVideoResolutionAndRate* current,
                                              const ZelVector<ZelVideoResolutionAndRate>* inputs)
{
    WithSender_(s, &source->id, 0,
                [&](ZelClientSender* sender)
                {
                    return WithEncoder_(sender, 0,
                                        [&](ZelMediaEncoder* e)
                                        {
                                            e->ops->SetRezeInput(e, rezeSource, callback, manager, current, inputs);
                                            return 0;
                                        });
                });
}

ZelBool ZelClientMediaSessionSetEncoderResolutionRange(ZelClientMediaSession* s, const char* sourceId,
                                                       const ZelMediaEncoderVideoFormat* format,
                                                       uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out)
{
    if (sourceId == NULL)
        return ZEL_FALSE;
    ZelVector<ZelClientSender*> senders;
    Senders_(s, &senders,
             [&](ZelClientSender* x) { return x->encoderActive && ZelStringEqualCStr(&x->source.id, sourceId); });
    ZelBool found = ZEL_FALSE;
    for (ZelClientSender** p = senders.begin; p != senders.end && !found; ++p)
        found = WithEncoder_(*p, ZEL_FALSE,
                             [&](ZelMediaEncoder* e)
                             {
                                 e->ops->GetBitRateRangeForFormat(e, format, temporalLayers, out);
                                 return ZEL_TRUE;
                             });
    Release_(&senders);
    return found;
}

void ZelClientMediaSessionPauseEncoder_(ZelClientSender* sender)
{
    if (sender->source.type == ZEL_SOURCETYPE_InteractiveAudio || !sender->encoderActive)
        return;
    sender->paused = 1;
    WithEncoder_(sender, 0,
                 [](ZelMediaEncoder* e)
                 {
                     e->ops->Pause(e);
                     return 0;
                 });
}

uint64_t ZelClientMediaSessionSumNominalBitRate(ZelClientMediaSession* s, uint32_t sourceType)
{
    ZelVector<ZelClientSender*> senders;
    Senders_(s, &senders,
             [&](ZelClientSender* x) { return x->source.type == (int32_t)sourceType && x->encoderActive; });
    uint64_t sum = 0;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
        sum += WithEncoder_(*p, 0u, [](ZelMediaEncoder* e) { return e->ops->GetNominalBitRate(e); });
    Release_(&senders);
    return sum;
}

int64_t ZelClientMediaSessionSumPreferredBitRate(ZelClientMediaSession* s, uint32_t sourceType)
{
    ZelVector<ZelClientSender*> senders;
    Senders_(s, &senders,
             [&](ZelClientSender* x) { return x->source.type == (int32_t)sourceType && x->encoderActive; });
    int64_t sum = 0;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
        sum += WithEncoder_(*p, (int64_t)-1,
                            [](ZelMediaEncoder* e) { return (int64_t)e->ops->GetPreferredBitRate(e); });
    Release_(&senders);
    return sum;
}

uint32_t ZelClientMediaSessionGetVideoEncoderAverage(ZelClientMediaSession* s)
{
    ZelVector<ZelClientSender*> senders;
    Senders_(s, &senders, [](ZelClientSender* x) { return x->source.type == 2 || x->source.type == 3; });
    uint64_t sum = 0;
    uint32_t count = 0;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
    {
        int32_t value = WithEncoder_(*p, 0, [](ZelMediaEncoder* e) { return e->ops->GetEncodeCapacity(e); });
        if (value != 0)
        {
            sum += (uint32_t)value;
            ++count;
        }
    }
    /* The references taken are dropped here, the last one of a sender unregistered meanwhile too. */
    ZEL_TEST_HOOK("ZelClientMediaSessionGetVideoEncoderAverage");
    Release_(&senders);
    return count != 0 ? (uint32_t)(sum / count) : 0;
}

uint32_t ZelClientMediaSessionMaxEncoderQuality(ZelClientMediaSession* s, uint32_t sourceType)
{
    ZelVector<ZelClientSender*> senders;
    Senders_(s, &senders, [&](ZelClientSender* x) { return x->source.type == (int32_t)sourceType; });
    uint32_t best = 0;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
    {
        uint32_t q = WithEncoder_(*p, 0u, [](ZelMediaEncoder* e) { return e->ops->GetCurrentQuality(e); });
        best = q > best ? q : best;
    }
    Release_(&senders);
    return best;
}

uint32_t ZelClientMediaSessionCountEnabledSenders(ZelClientMediaSession* s, uint32_t delayClass)
{
    ZelMutexHold hold(&s->localSourcesLock);
    uint32_t count = 0;
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
    {
        ZelClientSender* sender = n->element.value;
        /* Not ZelMutexHold: GCC takes its null test for a null sender and warns of the flag read. */
        ZelMutexLock(&sender->lock);
        count += sender->enabled && sender->shaperClass == delayClass;
        ZelMutexUnlock(&sender->lock);
    }
    return count;
}

void ZelClientMediaSessionSetMaxEncodeBitRateSource(ZelClientMediaSession* s, const ZelSource* source,
                                                    uint32_t bitRate)
{
    WithSender_(s, &source->id, 0,
                [&](ZelClientSender* sender)
                {
                    sender->maxEncodeBitRate = bitRate;
                    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelClientGetLogCategory(ZEL_CLIENT_LOG_BitRate),
                            "Max encode bitrate set to %u kbps on source %s [%s]", (unsigned)(bitRate / 1000),
                            ZelStringCStr(&sender->source.id), ZelStringCStr(&sender->source.name));
                    return 0;
                });
}

uint32_t ZelClientMediaSessionGetMaxBitRateSource(ZelClientMediaSession* s, const ZelSource* source)
{
    return WithSender_(s, &source->id, 4294967295u, ZelClientMediaSessionGetSenderMaxBitRate_);
}

uint32_t ZelClientMediaSessionGetSenderMaxBitRate_(ZelClientSender* sender)
{
    uint32_t limit = sender->maxEncodeBitRate;
    if (limit != 4294967295u)
        return limit;
    return WithEncoder_(sender, 4294967295u, [](ZelMediaEncoder* e) { return e->ops->GetPreferredBitRate(e); });
}

/* ---- the resource manager's table ---- */

static ZelClientMediaSession* Session_(void* session)
{
    return static_cast<ZelClientMediaSession*>(session);
}

static uint32_t RmGetSourceType_(void* session, const ZelString* sourceId)
{
    return WithSender_(Session_(session), sourceId, 6u, [](ZelClientSender* x) { return (uint32_t)x->source.type; });
}

static uint32_t RmGetCpuEncodeFactor_(void* session)
{
    return ZelClientMediaSessionGetVideoEncoderAverage(Session_(session));
}

static uint32_t RmGetCpuDecodeFactor_(void* session)
{
    return ZelClientMediaSessionGetVideoDecoderAverage(Session_(session));
}

static void* RmAcquireEncoder_(void* session, const ZelString* sourceId)
{
    return WithSender_(Session_(session), sourceId, (void*)NULL,
                       [](ZelClientSender* x) { return (void*)ZelClientSenderGetEncoder(x); });
}

static void RmReleaseEncoder_(void*, void* encoder)
{
    if (encoder != NULL)
        ZelMediaEncoderRelease(static_cast<ZelMediaEncoder*>(encoder));
}

static uint64_t RmNominalSum_(void* session, uint32_t sourceType)
{
    return ZelClientMediaSessionSumNominalBitRate(Session_(session), sourceType);
}

static int64_t RmPreferredSum_(void* session, uint32_t sourceType)
{
    return ZelClientMediaSessionSumPreferredBitRate(Session_(session), sourceType);
}

static uint32_t RmTarget_(void* session, const ZelString* sourceId)
{
    return WithSender_(Session_(session), sourceId, 0u, [](ZelClientSender* x) { return x->currentAllocation.load(); });
}

static uint32_t RmNominal_(void* session, const ZelString* sourceId)
{
    return WithSender_(Session_(session), sourceId, 0u,
                       [](ZelClientSender* x)
                       { return WithEncoder_(x, 0u, [](ZelMediaEncoder* e) { return e->ops->GetNominalBitRate(e); }); });
}

static void RmSetRezeInput_(void* session, const ZelString* sourceId, void* given, ZelRezeCallback callback,
                            ZelResourceManager* manager, const ZelVideoResolutionAndRate* point,
                            const ZelVector<ZelVideoResolutionAndRate>* points)
{
    ZelMediaEncoder* encoder = static_cast<ZelMediaEncoder*>(given);
    ZelBool own = encoder == NULL;
    if (own)
        encoder = static_cast<ZelMediaEncoder*>(RmAcquireEncoder_(session, sourceId));
    if (encoder == NULL)
        return;
    encoder->ops->SetRezeInput(encoder, sourceId, reinterpret_cast<ZelMediaEncoderRezeCallback>(callback), manager,
                               point, points);
    if (own)
        ZelMediaEncoderRelease(encoder);
}

static void RmSetGracefulDegradation_(void*, void* encoder, uint32_t first, uint32_t second)
{
    ZelMediaEncoder* e = static_cast<ZelMediaEncoder*>(encoder);
    if (e != NULL)
        e->ops->SetGracefulDegradationLevel(e, first, second);
}

static uint32_t RmSetSourceShowParameters_(void* session, const ZelString* sourceId,
                                           const ZelShowParameters* parameters)
{
    return WithSender_(Session_(session), sourceId, 0u,
                       [&](ZelClientSender* x)
                       {
                           ZelShowParameters none;
                           memset(&none, 0, sizeof none);
                           ZelClientSenderSetServerParameters(x, parameters != NULL ? parameters : &none);
                           return 1u;
                       });
}

static int32_t RmAbaBitRate_(void* session)
{
    uint32_t available = ZelClientMediaSessionGetAvailableBandwidth(Session_(session));
    return available == 4294967295u ? -1 : (int32_t)(available > 0x7FFFFFFFu ? 0x7FFFFFFFu : available);
}

const ZelResourceManagerMediaSessionOps ZelClientMediaSessionResourceOps = {
    RmGetSourceType_, RmGetCpuEncodeFactor_, RmGetCpuDecodeFactor_, RmAcquireEncoder_, RmReleaseEncoder_,
    RmNominalSum_,    RmPreferredSum_,       RmTarget_,             RmNominal_,        RmSetRezeInput_,
    RmSetGracefulDegradation_, RmSetSourceShowParameters_, RmAbaBitRate_};
