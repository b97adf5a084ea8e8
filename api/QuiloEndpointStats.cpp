/*
 * Gathers a snapshot of an endpoint's state and serves it as a struct or as JSON text.
 * QuiloEndpointCollectStats fills a stats object with identity, processor, transport, timing,
 * network, device and user data. QuiloEndpointGetStats runs it on a temporary and then assigns the
 * outcome to the stats held in the endpoint, and QuiloEndpointGetStatsJson serialises those into a
 * string that the endpoint holds too. Both getters return pointers into the endpoint, so a later
 * call overwrites what an earlier one handed out.
 */
#include "Zel/Os/ZelOsVersion.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelTime.h"
#include "api/QuiloClient.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloNetworkInterface.h"
#include "api/QuiloUser.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/include/quilo/QuiloTransport.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/script/QuiloStatsJson.h"
#include "transport/ZelNetworkInterface.h"

#include <stdio.h>
#include <string.h>

namespace
{

// A null endpoint gives a null implementation, and a null object inside the endpoint passes
// through as null, so one test of the result covers both cases.
QuiloEndpointImpl* Impl_(QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

// The source of the text depends on the architecture. x86 processors carry their own brand string,
// while for ARM one is composed from the model name and the speed: model "M1x" at speed 2000 gives
// "ARM M1x 2000". Other architectures read "Unknown". The processor must not be null, which the
// caller checks first.
void ProcessorBrand_(const ZelProcessor* processor, const char* model, ZelString* brand)
{
    switch (processor->architecture)
    {
    case ZEL_PROCESSOR_ARCHITECTURE_X86:
    case ZEL_PROCESSOR_ARCHITECTURE_X86_64:
    {
        /* The brand text is NUL-padded in 49 bytes; never read past them. */
        const char* text = processor->arch.x86.brandString;
        ZelStringAssignCStrLen(brand, text, strnlen(text, sizeof(processor->arch.x86.brandString) - 1));
        break;
    }
    case ZEL_PROCESSOR_ARCHITECTURE_ARM:
    {
        char text[128];
        // snprintf cuts an overlong text at 127 characters and still terminates it, so the
        // assignment below can rely on the NUL.
        snprintf(text, sizeof(text), "%s %s %d", "ARM", model, (int)processor->speed);
        ZelStringAssignCStr(brand, text);
        break;
    }
    default:
        ZelStringAssignCStr(brand, "Unknown");
        break;
    }
}

void NetworkInterfaces_(QuiloEndpointStats* stats, ZelAllocator* allocator)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, allocator);
    ZelNetworkInterfaceGetInterfaces(&interfaces, allocator);
    for (const ZelNetworkInterface* it = interfaces.begin; it != interfaces.end; ++it)
    {
        // Each pass constructs its own entry and destructs it after the push, so nothing carries
        // over from one interface to the next. The up state is taken from the lowest bit alone.
        QuiloNetworkInterfaceStats entry;
        QuiloNetworkInterfaceStatsConstructFromValues(&entry, ZelStringCStr(&it->name),
                                                      QuiloNetworkInterfaceTypeText((uint32_t)it->type),
                                                      (it->up & 1) ? ZEL_TRUE : ZEL_FALSE, allocator);
        ZelVector_QuiloNetworkInterfaceStatsPushBack(&stats->networkInterfaceStats, &entry);
        QuiloNetworkInterfaceStatsDestruct(&entry);
    }
    ZelVectorDestruct(&interfaces);
}

/* One temporary record per device, kept when the device reports. */
template <typename Record, typename Vector>
void Devices_(const ZelVector<ZelSharedPtr>* devices, ZelAllocator* allocator, Vector* into,
              Record* (*construct)(Record*, ZelAllocator*), ZelBool (*fill)(const ZelSharedPtr*, Record*),
              ZelBool (*pushBack)(Vector*, const Record*), void (*destruct)(Record*))
{
    // Record and Vector are deduced from the function pointers, which ties each device kind to its
    // matching construct, fill, push and destruct functions at compile time. The record is
    // destructed whether or not fill succeeded, and a device whose fill fails leaves no entry in
    // the result.
    for (const ZelSharedPtr* device = devices->begin; device != devices->end; ++device)
    {
        Record record;
        construct(&record, allocator);
        if (fill(device, &record))
            pushBack(into, &record);
        destruct(&record);
    }
}

} // namespace

// Expects constructed stats. The lists are appended to and not cleared first, so filling the same
// object twice would list each interface and device twice; QuiloEndpointGetStats passes a new
// object for each call. A missing time, transport or processor leaves the related fields as they
// were or gives them a fallback, and does not fail the collection.
ZelBool QuiloEndpointCollectStats(QuiloEndpoint* endpoint, QuiloEndpointStats* stats)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelAllocator* allocator = impl->allocator;
    const ZelProcessor* processor = ZelProcessorGetCurrent();

    ZelStringAssign(&stats->id, QuiloEndpointGetId(endpoint));
    ZelTimeFields fields;
    char now[64];
    // The time stamp is assigned when both the conversion to local time and the formatting
    // succeed; otherwise now holds nothing usable and must not be copied.
    if (ZelTimeFieldsSetFromWallLocal(&fields, ZelTimeGetCurrentWallTime()) &&
        ZelTimeFieldsFormat(&fields, now, sizeof(now)))
        ZelStringAssignCStr(&stats->timeStamp, now);
    ZelStringAssign(&stats->applicationTag, &impl->applicationTag);
    if (GetVersion() != NULL)
        ZelStringAssign(&stats->libraryVersion, GetVersion());
    if (QuiloClientGetBuildTag() != NULL)
        ZelStringAssign(&stats->buildTag, QuiloClientGetBuildTag());
    ZelOsGetName(&stats->osName);
    ZelOsGetVersion(&stats->osVersion);
    // With no processor the model number -1 is looked up instead, so model has a value for the
    // assignment below in both cases.
    const char* model = ZelProcessorModelGetName(processor != NULL ? processor->model : -1);
    ZelStringAssignCStr(&stats->processorModel, model);
    if (processor != NULL)
    {
        stats->processorSpeed = processor->speed;
        stats->processorPhysicalCores = (uint32_t)processor->numPhysicalCores;
        stats->processorLogicalCores = processor->numLogicalCores;
    }

    QuiloTransport* transport = QuiloEndpointGetTransport(endpoint);
    if (transport != NULL)
    {
        stats->bytesSentTcp = QuiloTransportGetTcpBytesSent(transport);
        stats->bytesSentUdp = QuiloTransportGetUdpBytesSent(transport);
        stats->bytesReceivedTcp = QuiloTransportGetTcpBytesReceived(transport);
        stats->bytesReceivedUdp = QuiloTransportGetUdpBytesReceived(transport);
    }

    QuiloEndpointConnectTimes times;
    // The string inside times is constructed before the fill writes to it and destructed once its
    // text has been assigned to the stats.
    ZelStringConstructDefault(&times.connectTime, allocator);
    QuiloEndpointFillConnectTimes_(impl, &times);
    ZelStringAssign(&stats->connectTime, &times.connectTime);
    stats->loginTimeConsumedMs = (uint64_t)times.loginTimeConsumedMs;
    stats->roomEnterTimeConsumedMs = (uint64_t)times.roomEnterTimeConsumedMs;
    stats->mediaRouteAcquireTimeConsumedMs = (uint64_t)times.mediaRouteAcquireTimeConsumedMs;
    stats->mediaEnableTimeConsumedMs = (uint64_t)times.mediaEnableTimeConsumedMs;
    ZelStringDestruct(&times.connectTime);

    stats->maxEncodePixelRateInitial = impl->maxEncodePixelRateInitial;
    if (processor != NULL)
        ProcessorBrand_(processor, model, &stats->processorBrand);
    else
        ZelStringAssignCStr(&stats->processorBrand, "Unknown");

    NetworkInterfaces_(stats, allocator);

    /* Devices and users are asked outside the lock: each takes its own, and a copy keeps it alive. */
    ZelVector<ZelWeakPtr> users;
    // Users are listed by weak pointers and devices by shared ones, so the device copies keep
    // their objects alive for the queries below, while a user may go away between the copy and its
    // turn.
    ZelVector<ZelSharedPtr> cameras, microphones, speakers, renderers, windowShares, monitors;
    ZelVectorConstructDefault(&users, allocator);
    ZelVectorConstructDefault(&cameras, allocator);
    ZelVectorConstructDefault(&microphones, allocator);
    ZelVectorConstructDefault(&speakers, allocator);
    ZelVectorConstructDefault(&renderers, allocator);
    ZelVectorConstructDefault(&windowShares, allocator);
    ZelVectorConstructDefault(&monitors, allocator);
    {
        // The inner block bounds the lock: deviceLock is held for the seven list copies and
        // released at the closing brace, before the first query.
        ZelMutexHold hold(&impl->deviceLock);
        ZelVectorAssign(&users, &impl->users);
        ZelVectorAssign(&cameras, &impl->localCameras);
        ZelVectorAssign(&microphones, &impl->localMicrophones);
        ZelVectorAssign(&speakers, &impl->localSpeakers);
        ZelVectorAssign(&renderers, &impl->localRenderers);
        ZelVectorAssign(&windowShares, &impl->localWindowShares);
        ZelVectorAssign(&monitors, &impl->localMonitors);
    }
    Devices_(&cameras, allocator, &stats->localCameraStats, QuiloLocalVideoSourceStatsConstruct,
             QuiloLocalCameraGetStats, ZelVector_QuiloLocalVideoSourceStatsPushBack,
             QuiloLocalVideoSourceStatsDestruct);
    Devices_(&microphones, allocator, &stats->localMicrophoneStats, QuiloLocalMicrophoneStatsConstruct,
             QuiloLocalMicrophoneGetStats, ZelVector_QuiloLocalMicrophoneStatsPushBack,
             QuiloLocalMicrophoneStatsDestruct);
    Devices_(&speakers, allocator, &stats->localSpeakerStats, QuiloLocalSpeakerStatsConstruct,
             QuiloLocalSpeakerGetStats, ZelVector_QuiloLocalSpeakerStatsPushBack, QuiloLocalSpeakerStatsDestruct);
    Devices_(&renderers, allocator, &stats->localRendererStats, QuiloLocalRendererStatsConstruct,
             QuiloLocalRendererGetStats, ZelVector_QuiloLocalRendererStatsPushBack, QuiloLocalRendererStatsDestruct);
    Devices_(&windowShares, allocator, &stats->localWindowShareStats, QuiloLocalVideoSourceStatsConstruct,
             QuiloLocalWindowShareGetStats, ZelVector_QuiloLocalVideoSourceStatsPushBack,
             QuiloLocalVideoSourceStatsDestruct);
    Devices_(&monitors, allocator, &stats->localMonitorStats, QuiloLocalVideoSourceStatsConstruct,
             QuiloLocalMonitorGetStats, ZelVector_QuiloLocalVideoSourceStatsPushBack,
             QuiloLocalVideoSourceStatsDestruct);

    for (ZelWeakPtr* weak = users.begin; weak != users.end; ++weak)
    {
        // Tries to reach the user behind the weak pointer for the length of this pass. A null impl
        // means that there is no user to ask, and the entry is skipped.
        QuiloUserLocked_ user(weak);
        if (user.impl != NULL)
        {
            QuiloUserStats record;
            QuiloUserStatsConstruct(&record, allocator);
            if (QuiloUserGetStats(&user.handle, &record))
                ZelVector_QuiloUserStatsPushBack(&stats->userStats, &record);
            QuiloUserStatsDestruct(&record);
        }
    }
    ZelVectorDestruct(&speakers);
    ZelVectorDestruct(&renderers);
    ZelVectorDestruct(&windowShares);
    ZelVectorDestruct(&monitors);
    ZelVectorDestruct(&cameras);
    ZelVectorDestruct(&microphones);
    ZelVectorDestruct(&users);
    return ZEL_TRUE;
}

QuiloEndpointStats* QuiloEndpointGetStats(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return NULL;
    // Collecting into a local object keeps a half-filled result out of impl->stats. The stored
    // stats are replaced in one assignment after the collection, and a failed one would leave the
    // former values in place.
    QuiloEndpointStats snapshot;
    QuiloEndpointStatsConstruct(&snapshot, impl->allocator);
    ZelBool collected = QuiloEndpointCollectStats(endpoint, &snapshot);
    if (collected)
        QuiloEndpointStatsAssign(&impl->stats, &snapshot);
    QuiloEndpointStatsDestruct(&snapshot);
    return collected ? &impl->stats : NULL;
}

// Clears the text before serialising, so a failed conversion to JSON leaves it empty and not
// holding the previous snapshot.
ZelBool QuiloEndpointStatsWriteText_(const QuiloEndpointStats* stats, ZelString* text, ZelAllocator* allocator)
{
    ZelJson object;
    if (ZelJsonConstructObject(&object, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool written = QuiloEndpointStatsToJson(stats, &object, allocator) != NULL;
    ZelStringClear(text);
    // The short circuit skips serialising when the conversion failed, yet the object is destructed
    // on both paths because its construction had succeeded.
    written = written && ZelJsonSerialize(&object, text);
    ZelJsonDestruct(&object);
    return written;
}

const ZelString* QuiloEndpointGetStatsJson(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    // Collects anew on each call, so the JSON describes the present state. A null endpoint also
    // ends here, before impl is used.
    if (QuiloEndpointGetStats(endpoint) == NULL)
        return NULL;
    if (!QuiloEndpointStatsWriteText_(&impl->stats, &impl->statsJson, impl->allocator))
        return NULL;
    return &impl->statsJson;
}
