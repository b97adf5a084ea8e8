/*
 * Builds, counts references to and tears down the receive side of one remote source, and picks its
 * decoder by payload type. GetDecoder creates or replaces the decoder when a primary payload type
 * changes, then works out which RTX and FEC payload types repair it; ClearDecoder takes it away
 * again. Sender reports and the decoder's clock rate together turn RTP timestamps into wall time.
 * The receiver's lock guards the decoder pointer, payload types, report pair and statistics, while
 * decoder construction, release and listener calls run outside it. Code that uses the decoder
 * after unlocking must therefore hold its own reference.
 */
#include "Zel/Client/ZelClientReceiver.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Rtp/ZelRtcpPacket.h"

#include <new>
#include <strings.h>

// One second in ns, the span given to each of the six rate trackers.
static const ZelTime kTrackerWindow_ = 1000000000;
static const uint32_t kFecWindow_ = 256;

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Receiver);
}

// The text belongs to the receiver's source, so it is good only while the receiver lives.
static const char* SourceId_(const ZelClientReceiver* r)
{
    return ZelStringCStr(&r->source.id);
}

// The first SSRC of the source is the primary one. There is no check for an empty list, so a
// source must carry at least one SSRC before a receiver is built from it.
uint32_t ZelClientReceiverGetPrimarySsrc(const ZelClientReceiver* receiver)
{
    return receiver->source.ssrcs.begin[0].ssrc;
}

uint32_t ZelClientReceiverGetSsrc(const ZelClientReceiver* receiver)
{
    return ZelClientReceiverGetPrimarySsrc(receiver);
}

const ZelSource* ZelClientReceiverGetSource(const ZelClientReceiver* receiver)
{
    return &receiver->source;
}

int32_t ZelClientReceiverGetSourceType(const ZelClientReceiver* receiver)
{
    return receiver->source.type;
}

void* ZelClientReceiverGetThreadPool(ZelClientReceiver*)
{
    return NULL;
}

/* ---- life cycle ---- */

enum
{
    // Construction stages in the order they complete. Undo_ compares them with >=, so a new stage
    // must take the place that matches its position in Construct.
    BUILT_LOCK_ = 1,
    BUILT_SOURCE_,
    BUILT_TRACKERS_,
    BUILT_CANDIDATE_,
    BUILT_NAME_,
    BUILT_FEC_,
    BUILT_CONNECTION_,
    BUILT_SELECTED_,
};

// Takes down a partly built receiver, newest part first. built names the last finished stage and
// trackers counts the finished trackers. If the name fails, built is BUILT_CANDIDATE_ and trackers
// is 7: the candidate, all trackers, the source and the lock go, and nothing later is touched. It
// neither notifies the session nor reads mediaSession, which is not set yet at that point.
static void Undo_(ZelClientReceiver* r, int built, int trackers)
{
    // Must list the trackers in the same order as the array in Construct, because the count alone
    // tells which ones exist.
    ZelRateTracker* rates[] = {&r->decodedFrames, &r->decodedFramesNotInterpolated, &r->deliveredFrames,
                               &r->deliveredFramesNotInterpolated, &r->packets, &r->bits};
    if (built >= BUILT_SELECTED_)
        ZelStringDestruct(&r->selectedSourceId);
    if (built >= BUILT_CONNECTION_)
    {
        ZelMediaConnectionRelease(r->mediaConnection);
        ZelAllocatorDeallocate(r->allocator, r->mediaConnection, sizeof(ZelMediaConnection));
        r->mediaConnection = NULL;
    }
    if (built >= BUILT_FEC_)
        ZelUlpFecReceiverDestruct(&r->fecReceiver);
    if (built >= BUILT_NAME_)
        ZelStringDestruct(&r->name);
    if (built >= BUILT_CANDIDATE_)
        ZelEnergyRankerCandidateDestruct(&r->energyCandidate);
    // The count includes inputFrameRate as number 1, so rates[i - 1] is tracker number i + 1. If
    // the third rate fails, trackers is 3: i runs 2, 1 and destroys rates[1] and rates[0], then
    // inputFrameRate follows below.
    for (int i = trackers - 1; i >= 1; --i)
        ZelRateTrackerDestruct(rates[i - 1]);
    if (trackers >= 1)
        ZelFrameRateTrackerDestruct(&r->inputFrameRate);
    if (built >= BUILT_SOURCE_)
        ZelSourceDestruct(&r->source);
    if (built >= BUILT_LOCK_)
        ZelMutexDestruct(&r->lock);
}

// Steps that can fail come first and plain fields last, so a failure needs only Undo_. On NULL all
// parts are already undone, but the storage still belongs to the caller. A NULL connection is
// allowed and gives an empty handle.
ZelClientReceiver* ZelClientReceiverConstruct(ZelClientReceiver* r, const ZelSource* source,
                                              ZelClientMediaSession* session, const ZelMediaConnection* connection,
                                              uintptr_t index, ZelAllocator* allocator)
{
    int built = 0;
    int trackers = 0;
    r->allocator = allocator;
    // Set before the first failing step, so the pointer never holds garbage while the receiver is
    // partly built.
    r->mediaConnection = NULL;
    if (ZelMutexConstruct(&r->lock) == NULL)
        return NULL;
    built = BUILT_LOCK_;
    if (ZelSourceConstructCopy(&r->source, source) == NULL)
        goto fail;
    built = BUILT_SOURCE_;
    memset(&r->statistics, 0, sizeof r->statistics);
    {
        // The inner block keeps this array out of scope at the fail label; C++ does not let a goto
        // jump past an initialization into its scope.
        ZelRateTracker* rates[] = {&r->decodedFrames, &r->decodedFramesNotInterpolated, &r->deliveredFrames,
                                   &r->deliveredFramesNotInterpolated, &r->packets, &r->bits};
        if (ZelFrameRateTrackerConstruct(&r->inputFrameRate, allocator) == NULL)
            goto fail;
        trackers = 1;
        for (ZelRateTracker* t : rates)
        {
            if (ZelRateTrackerConstruct(t, kTrackerWindow_, allocator) == NULL)
                goto fail;
            // Counted only after success, so the tracker that failed is not destroyed.
            ++trackers;
        }
    }
    built = BUILT_TRACKERS_;
    if (ZelEnergyRankerCandidateConstruct(&r->energyCandidate, &session->remoteEnergyRanker, allocator) == NULL)
        goto fail;
    built = BUILT_CANDIDATE_;
    if (ZelStringConstructDefault(&r->name, allocator) == NULL)
        goto fail;
    built = BUILT_NAME_;
    // Reads the primary SSRC from r->source, so the source must be copied before this. The
    // receiver itself is the callback's user data, so its address must not change afterwards.
    if (ZelUlpFecReceiverConstruct(&r->fecReceiver, ZelClientReceiverGetPrimarySsrc(r), kFecWindow_,
                                   ZelClientReceiverOnFecRecovered, r, allocator) == NULL)
        goto fail;
    built = BUILT_FEC_;
    {
        void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnection));
        if (memory == NULL)
            goto fail;
        // Stored before the stage advances. If the allocation fails, built is still BUILT_FEC_ and
        // Undo_ leaves the connection alone.
        r->mediaConnection = static_cast<ZelMediaConnection*>(memory);
        if (connection != NULL)
            ZelMediaConnectionConstructCopy(r->mediaConnection, connection);
        else
            ZelMediaConnectionConstructEmpty(r->mediaConnection);
    }
    built = BUILT_CONNECTION_;
    if (ZelStringConstructDefault(&r->selectedSourceId, allocator) == NULL)
        goto fail;
    r->mediaSession = session;
    r->speechDetected = 0;
    r->decoder = NULL;
    r->replacingDecoder = 0;
    // 257 lies outside the 7-bit range of RTP payload types, so no received packet can match
    // before a format is chosen.
    r->decoderPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    // ZEL_TIME_INFINITE marks "no report yet"; TimestampToTime checks it before using the RTP
    // timestamp stored beside it.
    r->senderReportTime = ZEL_TIME_INFINITE;
    r->senderReportRtpTimestamp = 0;
    r->elapsedTime = ZEL_TIME_INFINITE;
    r->lastElapsedTimestamp = 0;
    r->decoderLruNode = NULL;
    r->inDecoderLru = 0;
    r->lastPacketTime = ZEL_TIME_INFINITE;
    // This first reference belongs to whoever constructed the receiver and is given up with
    // Release.
    r->referenceCount = 1;
    r->index = index;
    r->rtxPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->fecPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->generationRank = -1;
    r->generationRound = -1;
    r->generationSize = 0;
    r->lastRankChange = ZelTimeGetCurrentMonotonicTime();
    r->packetsLost.store(0);
    r->packetsConcealed.store(0);
    r->packetsRecovered.store(0);
    return r;
fail:
    Undo_(r, built, trackers);
    return NULL;
}

ZelClientReceiver* ZelClientReceiverCreate(const ZelSource* source, ZelClientMediaSession* session,
                                           const ZelMediaConnection* connection, uintptr_t index,
                                           ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelClientReceiver));
    if (memory == NULL)
        return NULL;
    // Placement new starts the lifetime of the C++ members, such as the atomics, before Construct
    // fills them in. The explicit destructor call on failure and in Release is its counterpart.
    ZelClientReceiver* r = new (memory) ZelClientReceiver;
    if (ZelClientReceiverConstruct(r, source, session, connection, index, allocator) == NULL)
    {
        r->~ZelClientReceiver();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelClientReceiver));
        return NULL;
    }
    return r;
}

// The lock lives inside the receiver, so the caller must already have a reference or otherwise
// keep the receiver alive during the call.
void ZelClientReceiverRetain(ZelClientReceiver* receiver)
{
    ZelMutexHold hold(&receiver->lock);
    ++receiver->referenceCount;
}

// Returns ZEL_TRUE only when this call dropped the last reference and freed the receiver; after
// that the pointer must not be used.
ZelBool ZelClientReceiverRelease(ZelClientReceiver* receiver)
{
    int32_t left;
    {
        // The inner block unlocks before Destruct destroys this same mutex. The decision uses the
        // copy in left, because the count may no longer be read once the lock is gone.
        ZelMutexHold hold(&receiver->lock);
        left = --receiver->referenceCount;
    }
    if (left != 0)
        return ZEL_FALSE;
    // Saved first, since the receiver that holds the pointer is torn down before its storage is
    // given back.
    ZelAllocator* allocator = receiver->allocator;
    ZelClientReceiverDestruct(receiver);
    receiver->~ZelClientReceiver();
    ZelAllocatorDeallocate(allocator, receiver, sizeof(ZelClientReceiver));
    return ZEL_TRUE;
}

// Callbacks are stored under another function type and cast back to this one, so a registered
// listener must have exactly this signature.
typedef void (*DecoderListener_)(ZelClientMediaSession* session, const ZelSource* source, uint32_t primarySsrc,
                                 ZelMediaDecoder* decoder, void* userData, uintptr_t index);

/* Each listener runs inside the stop guard; a refused entry skips it. */
static void NotifyDecoderListeners_(ZelClientReceiver* r, ZelVector<ZelClientMediaSessionListener>* listeners,
                                    ZelMediaDecoder* decoder)
{
    ZelClientMediaSession* s = r->mediaSession;
    for (ZelClientMediaSessionListener* l = listeners->begin; l != listeners->end; ++l)
    {
        // The guard is entered anew for each listener, so a stop that begins during the walk takes
        // effect from the next listener on.
        if (!ZelStopGuardEnter(&s->stopGuard))
            continue;
        if (l->callback != NULL)
            reinterpret_cast<DecoderListener_>(l->callback)(s, &r->source, ZelClientReceiverGetPrimarySsrc(r),
                                                            decoder, l->userData, r->index);
        ZelStopGuardLeave(&s->stopGuard);
    }
}

// Expects a fully constructed receiver, as it uses mediaSession and mediaConnection without
// checks; a failed construction goes through Undo_ instead. No lock is taken, because the last
// reference is gone by now.
void ZelClientReceiverDestruct(ZelClientReceiver* r)
{
    ZelClientMediaSession* s = r->mediaSession;
    if (r->decoder != NULL)
    {
        // The listeners get the decoder and the source, so both must still be intact here: the
        // decoder is released just after, the source near the end.
        NotifyDecoderListeners_(r, &s->decoderReleasedListeners, r->decoder);
        ZelMediaDecoderRelease(r->decoder);
        r->decoder = NULL;
    }
    ZelMediaConnectionRelease(r->mediaConnection);
    ZelAllocatorDeallocate(r->allocator, r->mediaConnection, sizeof(ZelMediaConnection));
    r->mediaConnection = NULL;
    /* The event gives back what registration lent, so it runs even once the guard refuses: the
       session stops before its owner goes, and every receiver goes with the stop. */
    ZelBool guarded = ZelStopGuardEnter(&s->stopGuard);
    if (s->ownerCallbacks.receiverEvent != NULL)
        s->ownerCallbacks.receiverEvent(s, r->index, s->userData);
    if (guarded)
        ZelStopGuardLeave(&s->stopGuard);
    ZelStringDestruct(&r->selectedSourceId);
    ZelStringDestruct(&r->name);
    ZelEnergyRankerCandidateDestruct(&r->energyCandidate);
    ZelRateTrackerDestruct(&r->bits);
    ZelRateTrackerDestruct(&r->packets);
    ZelRateTrackerDestruct(&r->deliveredFramesNotInterpolated);
    ZelRateTrackerDestruct(&r->deliveredFrames);
    ZelRateTrackerDestruct(&r->decodedFramesNotInterpolated);
    ZelRateTrackerDestruct(&r->decodedFrames);
    ZelFrameRateTrackerDestruct(&r->inputFrameRate);
    ZelSourceDestruct(&r->source);
    ZelUlpFecReceiverDestruct(&r->fecReceiver);
    ZelMutexDestruct(&r->lock);
}

/* ---- decoders ---- */

/* The format the connection maps to a payload type; under the receiver's lock or none. */
static ZelBool FindFormat_(ZelClientReceiver* r, uint32_t payloadType, ZelSharedPtr* out)
{
    // A connection without an impl has no formats to look in, and the lookup counts as not found.
    ZelMediaConnectionImpl* impl = r->mediaConnection != NULL ? r->mediaConnection->impl : NULL;
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    ZelSharedPtr* found = ZelMap_ZelMediaFind(&impl->local.numberToFormat, payloadType);
    if (found == NULL || found->object == NULL)
        return ZEL_FALSE;
    // Copied while the connection's lock is held, so the caller's format outlives a later change
    // of the map. On ZEL_FALSE out is left unconstructed, and the caller must not destruct it.
    ZelSharedPtrConstructCopy(out, found);
    return ZEL_TRUE;
}

// The text belongs to the format, so log lines that use it must come before the format is
// destructed.
static const char* FormatName_(const ZelSharedPtr* format)
{
    return ZelStringCStr(&ZelSharedPtr_ZelMediaGet(format)->encodingName);
}

// Looks the encoding name up in the session's codec table. Without a table or a format the answer
// is NULL, which GetDecoder reports as an unexpected payload type.
const ZelMediaDecoderOps* ZelClientReceiverFindDecoder(ZelClientReceiver* receiver, const ZelSharedPtr* media,
                                                       void** context)
{
    ZelCodecTable* table = receiver->mediaSession->codecTable;
    if (table == NULL || media == NULL || media->object == NULL)
        return NULL;
    return ZelCodecTableGetDecoder(table, &ZelSharedPtr_ZelMediaGet(media)->encodingName, context);
}

static void ClearFeedback_(ZelClientReceiver* r)
{
    // Works on its own copy of the connection handle, so the receiver's lock is free again before
    // the feedback is cleared. The copy is released whether or not it has an impl.
    ZelMediaConnection connection;
    {
        ZelMutexHold hold(&r->lock);
        ZelMediaConnectionConstructCopy(&connection, r->mediaConnection);
    }
    if (connection.impl != NULL)
        ZelMediaConnectionClearFeedback(&connection, ZelClientReceiverGetPrimarySsrc(r));
    ZelMediaConnectionRelease(&connection);
}

// Returns the current decoder if it fits, else builds one for payloadType and swaps it in. NULL
// means the packet has no decoder: an unknown type, no codec, a failed construction or a lost race
// with another thread.
ZelMediaDecoder* ZelClientReceiverGetDecoder(ZelClientReceiver* r, uint32_t payloadType, ZelBool isSecondary)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    {
        ZelMutexHold hold(&r->lock);
        // Secondary packets take whatever decoder is current, since their payload type is not the
        // decoder's. With a decoder for type 96, a primary packet of type 96 gets it, and one of
        // type 98 goes on to replace it.
        if (r->decoder != NULL && (isSecondary || payloadType == r->decoderPayloadType))
        {
            // The caller's reference is taken under the lock, so a replacement on another thread
            // cannot free the decoder before it is returned.
            ZelMediaDecoderHold(r->decoder);
            return r->decoder;
        }
    }
    // A secondary packet never creates a decoder; until a primary packet has done so there is
    // nothing for it to use.
    if (isSecondary)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Received secondary packets before primary packets (payload type %u from source %s (ssrc %u))",
                payloadType, SourceId_(r), ssrc);
        return NULL;
    }
    ZelSharedPtr format;
    if (!FindFormat_(r, payloadType, &format))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Received unexpected payload type %u from source %s (ssrc %u)",
                payloadType, SourceId_(r), ssrc);
        return NULL;
    }
    void* context = NULL;
    const ZelMediaDecoderOps* ops = ZelClientReceiverFindDecoder(r, &format, &context);
    if (ops == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Received unexpected payload type %u from source %s (ssrc %u)",
                payloadType, SourceId_(r), ssrc);
        ZelSharedPtrDestruct(&format);
        return NULL;
    }
    // Built without the lock, so two threads may both get this far. replacingDecoder decides below
    // which one installs its decoder.
    ZelMediaDecoder* decoder = ops->Construct(&r->source, &format, r, context, r->allocator);
    if (decoder == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not create %s decoder for source %s (ssrc %u)",
                FormatName_(&format), SourceId_(r), ssrc);
        ZelSharedPtrDestruct(&format);
        return NULL;
    }
    ZelMediaDecoder* old = NULL;
    ZelSharedPtr oldFormat;
    ZelBool haveOldFormat = ZEL_FALSE;
    ZelBool lost;
    {
        ZelMutexHold hold(&r->lock);
        lost = r->replacingDecoder;
        if (!lost)
        {
            // The field is emptied while the old reference stays in old. Until the new decoder is
            // installed, other callers find none, and those who built their own see
            // replacingDecoder and give up.
            old = r->decoder;
            r->decoder = NULL;
            // Looked up by the old payload type, which is overwritten further down. The result
            // only serves the log text, so a miss is shown as "Unknown".
            if (old != NULL)
                haveOldFormat = FindFormat_(r, r->decoderPayloadType, &oldFormat);
            r->replacingDecoder = 1;
        }
    }
    if (lost)
    {
        /* Another thread is installing its decoder: it wins. */
        ZelMediaDecoderRelease(decoder);
        ZelSharedPtrDestruct(&format);
        return NULL;
    }
    if (old != NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Creating %s decoder for source %s (ssrc %u), replacing %s decoder",
                FormatName_(&format), SourceId_(r), ssrc, haveOldFormat ? FormatName_(&oldFormat) : "Unknown");
        // Feedback for the SSRC is cleared before the release listeners run and before the new
        // decoder is installed, so nothing the new decoder asks for after that is lost here.
        ClearFeedback_(r);
        NotifyDecoderListeners_(r, &r->mediaSession->decoderReleasedListeners, old);
        ZelMediaDecoderRelease(old);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Creating %s decoder for source %s (ssrc %u)", FormatName_(&format),
                SourceId_(r), ssrc);
    if (haveOldFormat)
        ZelSharedPtrDestruct(&oldFormat);
    // Runs before r->decoder is set, so the listeners hear of the decoder before another thread
    // can get it from the receiver.
    NotifyDecoderListeners_(r, &r->mediaSession->decoderCreatedListeners, decoder);
    {
        ZelMutexHold hold(&r->lock);
        // Construction gave one reference and this adds a second: one stays with r->decoder, the
        // other goes to the caller.
        ZelMediaDecoderHold(decoder);
        r->decoder = decoder;
        // Must be set before the repair types are updated, because they are searched for by this
        // number.
        r->decoderPayloadType = payloadType;
        ZelClientReceiverUpdateRepairPayloadTypes(r);
        r->replacingDecoder = 0;
    }
    ZelSharedPtrDestruct(&format);
    return decoder;
}

// Finds the RTX and FEC payload types that go with decoderPayloadType. If decoder type is 96 and
// type 97 is an "rtx" format whose first associated format is that of 96, rtxPayloadType becomes
// 97. A type that is not found keeps its earlier value.
void ZelClientReceiverUpdateRepairPayloadTypes(ZelClientReceiver* r)
{
    ZelMediaConnectionImpl* impl = r->mediaConnection != NULL ? r->mediaConnection->impl : NULL;
    if (impl == NULL)
        return;
    // Taken inside the receiver's lock, which the caller already holds; the opposite order could
    // deadlock.
    ZelMutexHold hold(&impl->lock);
    ZelVector<ZelSharedPtr> formats;
    ZelVectorConstructDefault(&formats, r->allocator);
    if (!ZelConnectionGetPayloadFormats(&impl->local, &formats))
    {
        ZelVectorDestruct(&formats);
        return;
    }
    ZelSharedPtr* decoded = ZelMap_ZelMediaFind(&impl->local.numberToFormat, r->decoderPayloadType);
    // If the decoder's own type is not in the map, this loop is skipped, but the FEC search below
    // still runs.
    for (ZelSharedPtr* f = formats.begin; decoded != NULL && f != formats.end; ++f)
    {
        ZelMedia* media = ZelSharedPtr_ZelMediaGet(f);
        if (media == NULL || strcasecmp(ZelStringCStr(&media->encodingName), "rtx") != 0 ||
            ZelVectorSize(&media->associatedFormats) == 0)
            continue;
        const ZelSharedPtr* repaired = &media->associatedFormats.begin[0];
        // The same object is a quick match; otherwise the formats are compared by content, as
        // equal formats may be separate objects.
        if (repaired->object != decoded->object && !ZelSharedPtr_ZelMediaEqual(repaired, decoded))
            continue;
        uint32_t* number = ZelHashMap_ZelMediaIntFind(&impl->local.formatToNumber, f);
        if (number != NULL)
            r->rtxPayloadType = *number;
        break;
    }
    // FEC is not tied to a particular media format here, so the first "ulpfec" entry is taken
    // whatever the decoder is.
    for (ZelSharedPtr* f = formats.begin; f != formats.end; ++f)
    {
        ZelMedia* media = ZelSharedPtr_ZelMediaGet(f);
        if (media == NULL || strcasecmp(ZelStringCStr(&media->encodingName), "ulpfec") != 0)
            continue;
        uint32_t* number = ZelHashMap_ZelMediaIntFind(&impl->local.formatToNumber, f);
        if (number != NULL)
            r->fecPayloadType = *number;
        break;
    }
    ZelVectorDestruct(&formats);
}

// Detaches the decoder under the lock, then does the slow part without it. A second call finds
// NULL and does nothing. decoderPayloadType stays, but the next primary packet still builds a new
// decoder because the pointer is NULL.
void ZelClientReceiverClearDecoder(ZelClientReceiver* r)
{
    ZelMediaDecoder* decoder;
    ZelSharedPtr format;
    ZelBool haveFormat = ZEL_FALSE;
    {
        ZelMutexHold hold(&r->lock);
        decoder = r->decoder;
        r->decoder = NULL;
        if (decoder != NULL)
            haveFormat = FindFormat_(r, r->decoderPayloadType, &format);
    }
    if (decoder == NULL)
        return;
    if (haveFormat)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Destroying %s decoder for source %s (ssrc %u)", FormatName_(&format),
                SourceId_(r), ZelClientReceiverGetPrimarySsrc(r));
        ZelSharedPtrDestruct(&format);
    }
    ClearFeedback_(r);
    NotifyDecoderListeners_(r, &r->mediaSession->decoderReleasedListeners, decoder);
    ZelMediaDecoderRelease(decoder);
}

/* The current decoder with a reference, or NULL. */
static ZelMediaDecoder* HoldDecoder_(ZelClientReceiver* r)
{
    // The return value is read before hold is destroyed, so the pointer returned is the one that
    // got the reference. A non-NULL result must be released by the caller.
    ZelMutexHold hold(&r->lock);
    if (r->decoder != NULL)
        ZelMediaDecoderHold(r->decoder);
    return r->decoder;
}

ZelBool ZelClientReceiverGetMedia(ZelClientReceiver* receiver, ZelSharedPtr* media)
{
    ZelMediaDecoder* decoder = HoldDecoder_(receiver);
    if (decoder == NULL)
        return ZEL_FALSE;
    // The reference from HoldDecoder_ keeps the decoder's media valid during the copy, even if the
    // decoder is replaced meanwhile. Without a decoder, media is left as it was.
    ZelSharedPtrAssign(media, &decoder->media);
    ZelMediaDecoderRelease(decoder);
    return ZEL_TRUE;
}

// Returns 0 when there is no decoder or it has no format, so callers must check before dividing by
// it.
uint32_t ZelClientReceiverGetClockRate(ZelClientReceiver* receiver)
{
    ZelMutexHold hold(&receiver->lock);
    if (receiver->decoder == NULL || receiver->decoder->media.object == NULL)
        return 0;
    return ZelSharedPtr_ZelMediaGet(&receiver->decoder->media)->clockRate;
}

int32_t ZelClientReceiverGetDecoderLoad(ZelClientReceiver* receiver)
{
    ZelMediaDecoder* decoder = HoldDecoder_(receiver);
    if (decoder == NULL)
        return 0;
    // The operation is optional, and a decoder without it counts as load 0. The call is made
    // without the receiver's lock, on the held reference.
    int32_t load = decoder->ops->GetDecodeCapacity != NULL ? decoder->ops->GetDecodeCapacity(decoder) : 0;
    ZelMediaDecoderRelease(decoder);
    return load;
}

// Anything that is neither the RTX nor the FEC type counts as media, including types with no known
// format; GetDecoder rejects those later.
uint32_t ZelClientReceiverGetPayloadTypeRole(ZelClientReceiver* receiver, uint32_t payloadType)
{
    ZelMutexHold hold(&receiver->lock);
    if (payloadType == receiver->rtxPayloadType)
        return ZEL_CLIENT_RECEIVER_ROLE_Rtx;
    if (payloadType == receiver->fecPayloadType)
        return ZEL_CLIENT_RECEIVER_ROLE_Fec;
    return ZEL_CLIENT_RECEIVER_ROLE_Media;
}

/* ---- time ---- */

static const char* WallText_(ZelTime wall, char* buffer, size_t size)
{
    ZelTimeFields fields;
    if (ZelTimeFieldsSetFromWallLocal(&fields, wall) == NULL || ZelTimeFieldsFormat(&fields, buffer, size) == NULL)
        return "Invalid time";
    return buffer;
}

ZelTime* ZelTimeFromNtp(ZelTime* time, uint32_t fraction, uint32_t seconds)
{
    ZelNtpTimestamp ntp;
    ntp.fraction = fraction;
    ntp.seconds = seconds;
    *time = ZelNtpToWallTime(ntp);
    return time;
}

void ZelClientReceiverProcessSenderReport(ZelClientReceiver* r, const ZelRtcpSr* report)
{
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    // A zero NTP time means the sender has no wall clock to offer. Any earlier mapping is dropped,
    // and TimestampToTime gives ZEL_TIME_INFINITE until a usable report comes.
    if (report->ntpTimestamp == 0)
    {
        {
            ZelMutexHold hold(&r->lock);
            r->senderReportTime = ZEL_TIME_INFINITE;
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Received sender report, NTP=%llu (ZelTime=ZEL_TIME_INFINITE), RTP=%lu from source %u.",
                (unsigned long long)report->ntpTimestamp, (unsigned long)report->rtpTimestamp, ssrc);
        return;
    }
    ZelTime time = 0;
    // The high word holds seconds since 1900, the low word their fraction. Seconds 2208988800 with
    // fraction 0x80000000 is half a second after the start of 1970, or 500000000 ns.
    ZelTimeFromNtp(&time, (uint32_t)report->ntpTimestamp, (uint32_t)(report->ntpTimestamp >> 32));
    {
        // Both values are stored under one lock, so a reader never pairs the time of one report
        // with the timestamp of another.
        ZelMutexHold hold(&r->lock);
        r->senderReportTime = time;
        r->senderReportRtpTimestamp = report->rtpTimestamp;
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
    {
        char text[64];
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Received sender report, NTP=%llu (ZelTime=%lld \"%s\"), RTP=%lu from source %u.",
                (unsigned long long)report->ntpTimestamp, (long long)time, WallText_(time, text, sizeof text),
                (unsigned long)report->rtpTimestamp, ssrc);
    }
}

// Needs both a sender report and a decoder with a non-zero clock rate; otherwise the result is
// ZEL_TIME_INFINITE.
ZelTime ZelClientReceiverTimestampToTime(ZelClientReceiver* r, uint32_t rtpTimestamp)
{
    ZelMutexHold hold(&r->lock);
    if (r->senderReportTime == ZEL_TIME_INFINITE || r->decoder == NULL || r->decoder->media.object == NULL)
        return ZEL_TIME_INFINITE;
    uint32_t clockRate = ZelSharedPtr_ZelMediaGet(&r->decoder->media)->clockRate;
    if (clockRate == 0)
        return ZEL_TIME_INFINITE;
    // The unsigned difference read as signed handles wraparound and timestamps before the report.
    // With a report at 4294967000 and a timestamp of 1000 it is 1296 ticks, which at 48000 Hz is
    // 27000000 ns. The product stays below 2^62, so it fits in 64 bits.
    int64_t ticks = (int32_t)(rtpTimestamp - r->senderReportRtpTimestamp);
    return r->senderReportTime + ticks * 1000000000LL / (int64_t)clockRate;
}

// Adds up media time from one call to the next. The first call sets the origin and returns 0;
// later results depend on every timestamp passed before.
ZelTime ZelClientReceiverGetElapsedTime(ZelClientReceiver* r, uint32_t rtpTimestamp, uint32_t clockRate)
{
    if (clockRate == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u",
                (unsigned long)rtpTimestamp, ZelClientReceiverGetPrimarySsrc(r));
        // The rate is a divisor below, so zero must be replaced.
        clockRate = 90000;
    }
    if (r->elapsedTime == ZEL_TIME_INFINITE)
    {
        r->elapsedTime = 0;
        r->lastElapsedTimestamp = rtpTimestamp;
        return 0;
    }
    // Small steps work across the 32-bit wrap: from 4294966000 to 1704 is 3000 ticks, or 33333333
    // ns at 90000 Hz. A small step back makes the total smaller.
    int64_t d = (int32_t)(rtpTimestamp - r->lastElapsedTimestamp);
    int64_t step = d * 1000000000LL / (int64_t)clockRate;
    // A step of more than two seconds back is counted as forward by adding the length of 2^32
    // ticks. At 90000 Hz, -270000 ticks give -3 s plus about 47721.86 s, while -180000 ticks stay
    // a plain 2 s back.
    if (d < -2 * (int64_t)clockRate)
        step += (int64_t)((4294967296ull * 1000000000ull) / clockRate);
    r->elapsedTime += step;
    r->lastElapsedTimestamp = rtpTimestamp;
    return r->elapsedTime;
}

/* ---- statistics ---- */

void ZelClientReceiverGetStats(ZelClientReceiver* r, ZelClientReceiverStats* out)
{
    // One reading of the clock serves every tracker, so all rates refer to the same moment.
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint32_t ssrc = ZelClientReceiverGetPrimarySsrc(r);
    ZelMutexHold hold(&r->lock);
    *out = r->statistics;
    out->inputFrameRate = ZelFrameRateTrackerGetRateWithTime(&r->inputFrameRate, now);
    out->decodedFrameRate = ZelRateTrackerGetRateWithTime(&r->decodedFrames, now);
    out->decodedFrameRateNotInterpolated = ZelRateTrackerGetRateWithTime(&r->decodedFramesNotInterpolated, now);
    out->deliveredFrameRate = ZelRateTrackerGetRateWithTime(&r->deliveredFrames, now);
    out->deliveredFrameRateNotInterpolated = ZelRateTrackerGetRateWithTime(&r->deliveredFramesNotInterpolated, now);
    out->packetRate = ZelRateTrackerGetRateWithTime(&r->packets, now);
    out->bitRate = ZelRateTrackerGetRateWithTime(&r->bits, now);
    // These counters are atomics outside the statistics record, so the copy made above does not
    // contain them.
    out->packetsLost = r->packetsLost.load();
    out->packetsConcealed = r->packetsConcealed.load();
    ZelMediaConnection* c = r->mediaConnection;
    // Asks the connection while the receiver's lock is held, which is the permitted lock order.
    // Without an impl, the count and the loss fraction are 0.
    out->nacksTransmitted = c != NULL && c->impl != NULL ? ZelMediaConnectionGetNacksSent(c, ssrc) : 0;
    out->lossFraction = c != NULL && c->impl != NULL ? ZelMediaConnectionGetLossFraction(c, ssrc) : 0;
    out->packetsRecovered = r->packetsRecovered.load();
}

void ZelClientReceiverAddDecoderCount(ZelClientReceiver* receiver, uint32_t index, uint32_t amount)
{
    // decoderCounts has three entries; amounts for other indexes are dropped silently.
    if (index > 2)
        return;
    ZelMutexHold hold(&receiver->lock);
    receiver->statistics.decoderCounts[index] += amount;
}

// A NULL name is stored as an empty one. If the string cannot be assigned, the energy candidate is
// not renamed either.
ZelBool ZelClientReceiverSetName(ZelClientReceiver* receiver, const char* name)
{
    {
        ZelMutexHold hold(&receiver->lock);
        if (ZelStringAssignCStr(&receiver->name, name != NULL ? name : "") == NULL)
            return ZEL_FALSE;
    }
    // Done after the receiver's lock is released, so the candidate's name may briefly lag behind
    // the receiver's.
    ZelEnergyRankerCandidateSetName(&receiver->energyCandidate, name != NULL ? name : "");
    return ZEL_TRUE;
}
