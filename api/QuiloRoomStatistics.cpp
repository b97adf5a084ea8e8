#include "render/ZelClientStatisticsDialog.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/QuiloParticipant.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

/* The room's report, every 10 s while media is enabled: a fresh snapshot of the whole client, logged
   and handed to the signaling service. It uses a record of its own, never the endpoint's. */
void QuiloRoomStatisticsAsyncRun(ZelProperties* arguments)
{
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
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, QuiloRoomGetEndpointWeakRef_(&room)) == NULL)
    {
        QuiloRoomDestruct(&room);
        return;
    }
    if (endpoint.object != NULL)
    {
        QuiloEndpointStats stats;
        QuiloEndpointStatsConstruct(&stats, impl->allocator);
        ZelString text, reflector;
        ZelStringConstructDefault(&text, impl->allocator);
        ZelStringConstructDefault(&reflector, impl->allocator);
        if (QuiloEndpointCollectStats(&endpoint, &stats) &&
            QuiloEndpointStatsWriteText_(&stats, &text, impl->allocator))
        {
            /* The text is the message itself, never a format. */
            ZelLogPrint(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__,
                        "QuiloRoomStatisticsAsyncRun", ZelStringCStr(&text));
            {
                ZelMutexHold hold(&impl->routeLock);
                ZelStringAssign(&reflector, &impl->mediaRoute.reflector);
            }
            QuiloUserSendStatistics_(&impl->user, &reflector, "client_stats", ZelStringCStr(&text));
        }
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
    return maximum == 0 ? 0u : static_cast<uint32_t>((current < maximum ? current : maximum) * 100u / maximum);
}

void QuiloRoomCalculateAvailableResourcesChanged(QuiloRoom* room, const QuiloRoomStats* stats)
{
    QuiloRoomImpl* impl = room->implementation;
    const uint32_t send = Share_(stats->currentBandwidthEncodePixelRate, stats->maxEncodePixelRate);
    const uint32_t receive = Share_(stats->currentBandwidthDecodePixelRate, stats->maxDecodePixelRate);
    const uint32_t encode = Share_(stats->currentCpuEncodePixelRate, stats->maxEncodePixelRate);
    const uint32_t decode = Share_(stats->currentCpuDecodePixelRate, stats->maxDecodePixelRate);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "AvailableResources CPU encode:%d decode:%d Bandwidth send:%d receive:%d",
                     static_cast<int>(encode), static_cast<int>(decode), static_cast<int>(send),
                     static_cast<int>(receive));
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

ZelBool QuiloRoomGetStats(QuiloRoom* room, QuiloRoomStats* stats)
{
    if (room == NULL || room->implementation == NULL || stats == NULL)
        return ZEL_FALSE;
    QuiloRoomImpl* impl = room->implementation;
    const ZelRoom* clientRoom = &impl->clientRoom;
    {
        ZelMutexHold hold(&impl->stateLock);
        ZelStringAssign(&stats->id, &impl->id);
    }
    stats->cpuUsage = ZelRoomGetCpuUsage(clientRoom);
    stats->maxEncodePixelRate = ZelRoomGetMaxEncodePixelRate(clientRoom);
    stats->maxDecodePixelRate = ZelRoomGetMaxDecodePixelRate(clientRoom);
    stats->currentCpuEncodePixelRate = ZelRoomGetCurrentCpuEncodePixelRate(clientRoom);
    stats->currentBandwidthEncodePixelRate = ZelRoomGetCurrentBandwidthEncodePixelRate(clientRoom);
    stats->currentCpuDecodePixelRate = ZelRoomGetCurrentCpuDecodePixelRate(clientRoom);
    stats->currentBandwidthDecodePixelRate = ZelRoomGetCurrentBandwidthDecodePixelRate(clientRoom);
    stats->sendBitRateTotal = ZelRoomGetTotalSendRate(clientRoom);
    stats->sendBitRateAvailable = ZelRoomGetAvailableBandwidth(clientRoom);
    stats->receiveBitRateTotal = ZelRoomGetTotalReceiveRate(clientRoom);
    stats->receiveBitRateAvailable = ZelRoomGetReceiveBandwidthEstimate(clientRoom);
    stats->maxVideoSources = impl->maxRemoteSources;
    {
        ZelMutexHold hold(&impl->staticCountLock);
        stats->staticSources = impl->staticSourceCount;
    }
    Bandwidth_(clientRoom, 0, &stats->bandwidthAudio);
    Bandwidth_(clientRoom, 2, &stats->bandwidthVideo);
    Bandwidth_(clientRoom, 3, &stats->bandwidthApp);
    RateShaper_(clientRoom, 0, &stats->rateShaperAudio);
    RateShaper_(clientRoom, 2, &stats->rateShaperVideo);
    RateShaper_(clientRoom, 3, &stats->rateShaperApp);
    ZelVector_QuiloParticipantStatsClear(&stats->participantStats);
    {
        ZelMutexHold hold(&impl->participantsLock);
        for (auto* n = ZelHashMapBegin(&impl->participants); n != ZelHashMapEnd(&impl->participants);
             n = n->next)
        {
            QuiloParticipantStats record;
            if (QuiloParticipantStatsConstruct(&record, impl->allocator) == NULL)
                continue;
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
    QuiloRoomCalculateAvailableResourcesChanged(room, stats);
    ZelVector_QuiloTransportInformationStatsClear(&stats->transportInformation);
    QuiloRoomAddTransportInformation_(room, &stats->transportInformation);
    return ZEL_TRUE;
}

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
