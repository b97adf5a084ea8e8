/*
 * Gathers a room's media figures and delivers them by three routes: a text report that is logged
 * and sent through the user, a record filled for a caller, and live values for a statistics
 * window. The report job turns its argument back into a room, reaches the endpoint through a weak
 * reference and lets the endpoint collect. The caller's record is filled from the client room and
 * from state read under separate locks, and filling it also tells the application its resource
 * shares. The window pulls its values through a table of functions that work on a handle to the
 * client room, not on the public room.
 */
#include "render/ZelClientStatisticsDialog.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/QuiloParticipant.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

/* The room's report, every 10 s while media is enabled: a fresh snapshot of the whole client, logged
   and handed to the signaling service. It uses a record of its own, never the endpoint's. */
void QuiloRoomStatisticsAsyncRun(ZelProperties* arguments)
{
    // The room travels as a shared pointer under the key "pointer". A missing value leaves the
    // pointer NULL, and the job stops at the next check, before there is anything to destroy.
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, "pointer");
    ZelSharedPtr* pointer = value != NULL ? ZelPropertyValueGetSharedPtr(value) : NULL;
    QuiloRoom room;
    if (pointer == NULL || QuiloRoomConstructFromSharedPtr(&room, pointer) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomStatisticsAsyncRun QuiloLocalCamera is invalid");
        return;
    }
    QuiloRoomImpl* impl = room.implementation;
    QuiloEndpoint endpoint;
    // The room refers to its endpoint weakly, so the job takes a handle of its own for as long as
    // it runs. The room handle is already constructed here, which is why this exit destroys it and
    // the one above does not.
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, QuiloRoomGetEndpointWeakRef_(&room)) == NULL)
    {
        QuiloRoomDestruct(&room);
        return;
    }
    // A handle that was constructed can still be empty. No report is made then, but both handles
    // are released below all the same.
    if (endpoint.object != NULL)
    {
        QuiloEndpointStats stats;
        QuiloEndpointStatsConstruct(&stats, impl->allocator);
        ZelString text, reflector;
        ZelStringConstructDefault(&text, impl->allocator);
        ZelStringConstructDefault(&reflector, impl->allocator);
        // The text is written from the collected record, so the order matters; the first step that
        // fails ends the condition, and nothing is logged or sent.
        if (QuiloEndpointCollectStats(&endpoint, &stats) &&
            QuiloEndpointStatsWriteText_(&stats, &text, impl->allocator))
        {
            /* The text is the message itself, never a format. */
            ZelLogPrint(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__,
                        "QuiloRoomStatisticsAsyncRun", ZelStringCStr(&text));
            {
                // Only the copy of the reflector is made under the route lock. The lock ends with
                // this block, so the send below does not hold it.
                ZelMutexHold hold(&impl->routeLock);
                ZelStringAssign(&reflector, &impl->mediaRoute.reflector);
            }
            QuiloUserSendStatistics_(&impl->user, &reflector, "client_stats", ZelStringCStr(&text));
        }
        // Reached with or without a report, since both strings and the record were constructed
        // before the attempt.
        ZelStringDestruct(&reflector);
        ZelStringDestruct(&text);
        QuiloEndpointStatsDestruct(&stats);
    }
    ZelSharedPtrDestruct(&endpoint);
    QuiloRoomDestruct(&room);
}

/* Each share in percent of its maximum; nothing of a maximum that is not known. */
static uint32_t Share_(uint64_t current, uint64_t maximum)
{
    // Capping the current value at the maximum keeps a rate above it from showing more than 100,
    // and the division drops fractions: 50 of 200 gives 25, 199 of 200 gives 99, 300 of 200 gives
    // 100.
    return maximum == 0 ? 0u : static_cast<uint32_t>((current < maximum ? current : maximum) * 100u / maximum);
}

// Reads nothing but the pixel rates in the record, so those must be filled in before the call.
// QuiloRoomGetStats calls it on each successful pass, which means that asking for statistics also
// triggers the application's handler.
void QuiloRoomCalculateAvailableResourcesChanged(QuiloRoom* room, const QuiloRoomStats* stats)
{
    QuiloRoomImpl* impl = room->implementation;
    // Bandwidth and CPU shares are measured against the same maxima. With a maximum encode rate of
    // 1000, a bandwidth rate of 500 and a CPU rate of 250, send is 50 and encode is 25.
    const uint32_t send = Share_(stats->currentBandwidthEncodePixelRate, stats->maxEncodePixelRate);
    const uint32_t receive = Share_(stats->currentBandwidthDecodePixelRate, stats->maxDecodePixelRate);
    const uint32_t encode = Share_(stats->currentCpuEncodePixelRate, stats->maxEncodePixelRate);
    const uint32_t decode = Share_(stats->currentCpuDecodePixelRate, stats->maxDecodePixelRate);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "AvailableResources CPU encode:%d decode:%d Bandwidth send:%d receive:%d",
                     static_cast<int>(encode), static_cast<int>(decode), static_cast<int>(send),
                     static_cast<int>(receive));
    // The handler is tested and called only between enter and leave. When the guard refuses entry
    // the shares are logged but not delivered, and leave must not be called.
    if (ZelCallbackGuardEnter(&impl->resourceManagerGuard))
    {
        if (impl->onAvailableResourcesChanged)
            impl->onAvailableResourcesChanged(room, encode, decode, send, receive);
        ZelCallbackGuardLeave(&impl->resourceManagerGuard);
    }
}

static void Bandwidth_(const ZelRoom* clientRoom, uint32_t kind, QuiloBandwidthStats* out)
{
    ZelRoomGetRateShaperStats(clientRoom, kind, 1, 1, &out->availableBandwidth, &out->targetEncoderBitRate,
                              &out->actualEncoderBitRate, &out->retransmitBitRate, &out->totalTransmitBitRate,
                              &out->leakyBucketDelay);
}

static void RateShaper_(const ZelRoom* clientRoom, uint32_t kind, QuiloRateShaperStats* out)
{
    ZelRoomGetRateShaperPacketStats(clientRoom, kind, &out->delayNormal, &out->packetsNormal, &out->dropNormal,
                                    &out->delayRetransmit, &out->packetsRetransmit);
}

// Expects a constructed record, because its strings are assigned and its lists cleared; the same
// record can be filled again and again. False means a NULL argument or a room without
// implementation, while a participant that yields no figures is merely left out. The locks are
// taken one after another and not nested, so the parts of the record may stem from slightly
// different moments.
ZelBool QuiloRoomGetStats(QuiloRoom* room, QuiloRoomStats* stats)
{
    if (room == NULL || room->implementation == NULL || stats == NULL)
        return ZEL_FALSE;
    QuiloRoomImpl* impl = room->implementation;
    const ZelRoom* clientRoom = &impl->clientRoom;
    {
        ZelMutexHold hold(&impl->stateLock);
        ZelStringAssign(&stats->id, &impl->id);
        stats->maxVideoSources = impl->maxRemoteSources;
    }
    stats->cpuUsage = ZelRoomGetCpuUsage(clientRoom);
    stats->maxEncodePixelRate = ZelRoomGetMaxEncodePixelRate(clientRoom);
    stats->maxDecodePixelRate = ZelRoomGetMaxDecodePixelRate(clientRoom);
    stats->currentCpuEncodePixelRate = ZelRoomGetCurrentCpuEncodePixelRate(clientRoom);
    stats->currentBandwidthEncodePixelRate = ZelRoomGetCurrentBandwidthEncodePixelRate(clientRoom);
    stats->currentCpuDecodePixelRate = ZelRoomGetCurrentCpuDecodePixelRate(clientRoom);
    stats->currentBandwidthDecodePixelRate = ZelRoomGetCurrentBandwidthDecodePixelRate(clientRoom);
    stats->sendBitRateTotal = ZelRoomGetSendBitRateTotal(clientRoom);
    stats->sendBitRateAvailable = ZelRoomGetSendBitRateAvailable(clientRoom);
    stats->receiveBitRateTotal = ZelRoomGetReceiveBitRateTotal(clientRoom);
    stats->receiveBitRateAvailable = ZelRoomGetReceiveBitRateAvailable(clientRoom);
    {
        ZelMutexHold hold(&impl->staticCountLock);
        stats->staticSources = impl->staticSourceCount;
    }
    // The kind numbers pair with the destinations: 0 is audio, 2 is video and 3 is app. Both
    // helpers rely on the same numbering.
    Bandwidth_(clientRoom, 0, &stats->bandwidthAudio);
    Bandwidth_(clientRoom, 2, &stats->bandwidthVideo);
    Bandwidth_(clientRoom, 3, &stats->bandwidthApp);
    RateShaper_(clientRoom, 0, &stats->rateShaperAudio);
    RateShaper_(clientRoom, 2, &stats->rateShaperVideo);
    RateShaper_(clientRoom, 3, &stats->rateShaperApp);
    // Emptied first, so that a reused record does not keep participants from an earlier pass.
    ZelVector_QuiloParticipantStatsClear(&stats->participantStats);
    {
        ZelMutexHold hold(&impl->participantsLock);
        // The lock is held for the whole walk, including the call into each participant, since the
        // nodes belong to the shared map.
        for (auto* n = ZelHashMapBegin(&impl->participants); n != ZelHashMapEnd(&impl->participants);
             n = n->next)
        {
            QuiloParticipantStats record;
            if (QuiloParticipantStatsConstruct(&record, impl->allocator) == NULL)
                continue;
            // A participant whose figures cannot be read is skipped, but its temporary record is
            // destroyed on both paths.
            if (QuiloParticipantGetStats(&n->element.value, &record))
                ZelVector_QuiloParticipantStatsPushBack(&stats->participantStats, &record);
            QuiloParticipantStatsDestruct(&record);
        }
    }
    ZelVector_QuiloParticipantGenerationStatsClear(&stats->participantGenerationStats);
    {
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        for (const QuiloParticipantGenerationStats* g = impl->generationStats.begin; g != impl->generationStats.end; ++g)
            ZelVector_QuiloParticipantGenerationStatsPushBack(&stats->participantGenerationStats, g);
    }
    {
        ZelMutexHold hold(&impl->routeLock);
        ZelStringAssign(&stats->reflectorId, &impl->mediaRoute.reflector);
        ZelStringAssign(&stats->conferenceId, &impl->mediaRoute.confId);
    }
    // Placed after the pixel rates are set and after the lock scopes above have closed, so the
    // application's handler does not run under a lock taken in this function.
    QuiloRoomCalculateAvailableResourcesChanged(room, stats);
    QuiloRoomGetTransportInformation_(room, stats);
    return ZEL_TRUE;
}

/* ---- the "Client Statistics" window's view of the client room ---- */

static const ZelRoom* StatisticsRoom_(void* context)
{
    // The context handed to the window's functions is a client room handle and must not be NULL
    // itself. An empty handle gives NULL here, which the callers treat as having nothing to show.
    const ZelRoom* room = static_cast<const ZelRoom*>(context);
    return room->object != NULL ? room : NULL;
}

/* The media session says "no estimate yet" with the largest value: the window shows 0 then. */
static int32_t Bits_(uint32_t value)
{
    // The check for the largest value must come before the cap, or "no estimate" would show as
    // 2147483647. A real 3000000000 is capped to that number instead of turning negative.
    if (value == UINT32_MAX)
        return 0;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

static int DialogKind_(int32_t sourceType)
{
    // Everything that is neither audio nor video falls into the application group.
    switch (ZelClientMediaSessionMediaTypeOfSourceType(sourceType))
    {
    case ZEL_MEDIA_TYPE_Audio:
        return ZEL_CLIENT_STATISTICS_AUDIO;
    case ZEL_MEDIA_TYPE_Video:
        return ZEL_CLIENT_STATISTICS_VIDEO;
    default:
        return ZEL_CLIENT_STATISTICS_APPLICATION;
    }
}

// The format is borrowed from the handle, so the caller destroys the handle only after this
// returns. Without a format just the flag is written, and the other fields keep what the row
// started with.
static void MediaInto_(const ZelSharedPtr* media, ZelClientStatisticsDialogSource* out)
{
    const ZelMedia* format = media->object != NULL ? ZelSharedPtr_ZelMediaGet(media) : NULL;
    out->hasMedia = format != NULL;
    if (format == NULL)
        return;
    out->encodingName = ZelStringCStr(&format->encodingName);
    out->clockRate = static_cast<int32_t>(format->clockRate);
    out->channels = static_cast<int32_t>(format->channels);
}

// Slots 0 to 4 are for sending and 5 to 9 for receiving, both in the order interactive video,
// interactive audio, noninteractive video, total, available. On false no slot has been written.
static ZelBool QuiloRoomStatisticsBandwidth_(void* context, int32_t values[10])
{
    const ZelRoom* room = StatisticsRoom_(context);
    if (room == NULL)
        return ZEL_FALSE;
    values[0] = Bits_(ZelRoomGetSendRate(room, ZEL_SOURCETYPE_InteractiveVideo));
    values[1] = Bits_(ZelRoomGetSendRate(room, ZEL_SOURCETYPE_InteractiveAudio));
    values[2] = Bits_(ZelRoomGetSendRate(room, ZEL_SOURCETYPE_NoninteractiveVideo));
    values[3] = Bits_(ZelRoomGetSendBitRateTotal(room));
    values[4] = Bits_(ZelRoomGetSendBitRateAvailable(room));
    values[5] = Bits_(ZelRoomGetReceiveRate(room, ZEL_SOURCETYPE_InteractiveVideo));
    values[6] = Bits_(ZelRoomGetReceiveRate(room, ZEL_SOURCETYPE_InteractiveAudio));
    values[7] = Bits_(ZelRoomGetReceiveRate(room, ZEL_SOURCETYPE_NoninteractiveVideo));
    values[8] = Bits_(ZelRoomGetReceiveBitRateTotal(room));
    values[9] = Bits_(ZelRoomGetReceiveBitRateAvailable(room));
    return ZEL_TRUE;
}

static void QuiloRoomStatisticsLocalSources_(void* context, std::vector<ZelClientStatisticsDialogSource>* out)
{
    const ZelRoom* room = StatisticsRoom_(context);
    if (room == NULL)
        return;
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRoomGetLocalSources(room, &sources);
    for (ZelLocalSource* s = sources.begin; s != sources.end; ++s)
    {
        // Starts with cleared fields, because a source without media or statistics is still listed
        // and its row must not show stray values.
        ZelClientStatisticsDialogSource row{};
        const char* name = ZelLocalSourceGetNameCStr(s);
        row.name = name != NULL ? name : "";
        row.mediaKind = DialogKind_(ZelLocalSourceGetType(s));
        ZelSharedPtr media;
        ZelSharedPtrConstructDefault(&media);
        if (ZelLocalSourceGetMedia(s, &media))
            MediaInto_(&media, &row);
        ZelSharedPtrDestruct(&media);
        ZelClientSenderStats sent;
        // The figures are read only after the call reports success; otherwise the row keeps its
        // cleared values.
        if (ZelLocalSourceGetStats(s, &sent))
        {
            row.width = static_cast<int32_t>(sent.width);
            row.height = static_cast<int32_t>(sent.height);
            row.frameRates[0] = static_cast<int32_t>(sent.inputFramesPerSecond);
            row.frameRates[1] = static_cast<int32_t>(sent.sentFramesPerSecond);
            row.fir = static_cast<int32_t>(sent.firsAccepted);
            row.nack = static_cast<int32_t>(sent.nacksReceived);
            row.iFrames = static_cast<int32_t>(sent.intraStartsSent);
            // The time comes in two 32-bit halves. The high half is widened before the shift,
            // since shifting a 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301
            // ns.
            row.roundTripNs =
                static_cast<int64_t>((static_cast<uint64_t>(sent.roundTripTimeHigh) << 32) | sent.roundTripTimeLow);
            row.bitRate = sent.bitsPerSecond;
            row.lossFraction = sent.fractionLost;
        }
        out->push_back(std::move(row));
    }
    ZelVectorDestruct(&sources);
}

static void RemoteSourcesInto_(const ZelRemoteParticipant* participant, ZelClientStatisticsDialogParticipant* out)
{
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(participant, &sources);
    for (ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
    {
        ZelClientStatisticsDialogSource row{};
        ZelSource description;
        // The description is destroyed only where its construction succeeded. On failure the
        // source is still listed, with the name left as the row began.
        if (ZelRemoteSourceGetSource(s, &description) != NULL)
        {
            row.name = ZelStringCStr(&description.name);
            ZelSourceDestruct(&description);
        }
        row.mediaKind = DialogKind_(ZelRemoteSourceGetType(s));
        ZelSharedPtr media;
        ZelSharedPtrConstructDefault(&media);
        if (ZelRemoteSourceGetMedia(s, &media))
            MediaInto_(&media, &row);
        ZelSharedPtrDestruct(&media);
        ZelClientReceiverStats received;
        if (ZelRemoteSourceGetStats(s, &received))
        {
            row.width = static_cast<int32_t>(received.width);
            row.height = static_cast<int32_t>(received.height);
            // A remote source fills three rates, from input through decoding to delivery; a local
            // one fills just the first two.
            row.frameRates[0] = static_cast<int32_t>(received.inputFrameRate);
            row.frameRates[1] = static_cast<int32_t>(received.decodedFrameRate);
            row.frameRates[2] = static_cast<int32_t>(received.deliveredFrameRate);
            row.fir = static_cast<int32_t>(received.firsSent);
            row.nack = static_cast<int32_t>(received.nacksSent);
            row.lossFraction = received.lossFraction;
            row.concealed = static_cast<int32_t>(received.packetsConcealed);
            /* The receiver keeps no reorder counter. */
            row.reordered = 0;
            row.bitRate = received.bitRate;
            row.fec = static_cast<int32_t>(received.packetsRecovered);
        }
        out->sources.push_back(std::move(row));
    }
    ZelVectorDestruct(&sources);
}

static void QuiloRoomStatisticsRemoteParticipants_(void* context,
                                                   std::vector<ZelClientStatisticsDialogParticipant>* out)
{
    const ZelRoom* room = StatisticsRoom_(context);
    if (room == NULL)
        return;
    ZelVector_ZelRemoteParticipant participants;
    ZelVectorConstructDefault(&participants, ZelAllocatorGetDefault());
    ZelRoomGetParticipants(room, &participants);
    for (ZelRemoteParticipant* p = participants.begin; p != participants.end; ++p)
    {
        ZelClientStatisticsDialogParticipant row;
        const char* name = ZelRemoteParticipantGetNameCStr(p);
        row.name = name != NULL ? name : "";
        // The sources must be added before the row is moved into the list, as the moved-from row
        // is not used again.
        RemoteSourcesInto_(p, &row);
        out->push_back(std::move(row));
    }
    ZelVectorDestruct(&participants);
}

/* The window's thread may still read the client room while the public room goes: it keeps a
   counted handle of its own. */
static void* QuiloRoomStatisticsAcquire_(const ZelRoom* room)
{
    // The default allocator is used because the release function receives nothing but the handle
    // and must return the memory to the same allocator with the same size.
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRoom));
    if (memory == NULL)
        return NULL;
    ZelRoom* copy = static_cast<ZelRoom*>(memory);
    if (ZelSharedPtrConstructCopy(copy, room) == NULL)
    {
        // No handle exists at this point, so the raw memory is given back without a destruct.
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRoom));
        return NULL;
    }
    return copy;
}

static void QuiloRoomStatisticsRelease_(void* context)
{
    ZelRoom* room = static_cast<ZelRoom*>(context);
    // The reference is dropped before the memory that holds the handle is returned.
    ZelSharedPtrDestruct(room);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), room, sizeof(ZelRoom));
}

// The entries are matched by position, with release ahead of acquire. Static storage keeps the
// table valid for as long as the window code refers to it.
static const ZelClientStatisticsDialogFunctions kStatisticsFunctions_ = {
    QuiloRoomStatisticsBandwidth_, QuiloRoomStatisticsLocalSources_, QuiloRoomStatisticsRemoteParticipants_,
    QuiloRoomStatisticsRelease_, QuiloRoomStatisticsAcquire_};

// The table is set before the dialog is created. It holds no room of its own, so one table serves
// every room, and the client room passed to the create call tells them apart.
ZelClientStatisticsDialog* QuiloRoomStatisticsDialogCreate_(QuiloRoomImpl* impl)
{
    ZelClientStatisticsDialogSetRoomFunctions(&kStatisticsFunctions_);
    return ZelClientStatisticsDialogCreate(&impl->clientRoom, impl->allocator);
}

// Does nothing for a room whose dialog was not created; hiding follows the same rule.
void QuiloRoomShowStatisticsDialog(QuiloRoom* room)
{
    if (room != NULL && room->implementation != NULL && room->implementation->statisticsDialog != NULL)
        ZelClientStatisticsDialogShow(room->implementation->statisticsDialog);
}

void QuiloRoomHideStatisticsDialog(QuiloRoom* room)
{
    if (room != NULL && room->implementation != NULL && room->implementation->statisticsDialog != NULL)
        ZelClientStatisticsDialogHide(room->implementation->statisticsDialog);
}
