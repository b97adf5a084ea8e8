#include "devices/Platform/ZelAudioDeviceManagerPulse.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelThread.h"
#include "devices/Platform/ZelAudioPulse.h"
#include "devices/ZelAudioDeviceManagers.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string.h>

/* The platform part of both audio managers: one connection to the sound server, its device lists
   and default names, and one processing thread that turns server events into updates. */

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioDeviceManagerCoreAudioLogCategory, __VA_ARGS__)

/* One detection run: the events of the server reach the thread through a one-mark queue. */
typedef struct DetectorRun_
{
    ZelQueue queue;
    ZelThread thread;
    std::atomic<bool> processing;
} DetectorRun_;

/* Turns the server's events into calls of the callback with its data. */
typedef struct CMMNotificationClient
{
    void (*callback)(void*);
    void* data;
} CMMNotificationClient;

typedef struct SharedManager_
{
    std::mutex lock; /* attach, detach, detector start and stop of both kinds */
    ZelAudioDeviceManagerCoreAudio* connection;
    ZelAudioCapturerManagerInternal* capturer;
    ZelAudioPlaybackManagerInternal* playback;
    DetectorRun_* run;
    CMMNotificationClient* client; /* while the server's events are subscribed */
} SharedManager_;

static SharedManager_ gShared_;
static std::atomic<uint64_t> gUpdates_{0};
static int32_t gMark_;

uint64_t ZelAudioDeviceManagerPulseGetUpdateCount(void)
{
    return gUpdates_.load();
}

/* Attach and detach: the first attach connects, the detach that leaves both kinds empty lets go. */
static ZelAudioDeviceManagerCoreAudio* Attach_(void* internal, bool render)
{
    std::lock_guard<std::mutex> hold(gShared_.lock);
    if (gShared_.connection == NULL)
    {
        gShared_.connection = ZelAudioDeviceManagerCoreAudioConstruct_();
        if (gShared_.connection == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct Core Audio");
            return NULL;
        }
    }
    if (render)
        gShared_.playback = static_cast<ZelAudioPlaybackManagerInternal*>(internal);
    else
        gShared_.capturer = static_cast<ZelAudioCapturerManagerInternal*>(internal);
    return gShared_.connection;
}

static void Detach_(bool render)
{
    std::lock_guard<std::mutex> hold(gShared_.lock);
    if (gShared_.connection == NULL)
    {
        gShared_.connection = ZelAudioDeviceManagerCoreAudioConstruct_();
        if (gShared_.connection == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "Can't find the internal core audio implementation something might have gone wrong.");
            return;
        }
    }
    if (render)
        gShared_.playback = NULL;
    else
        gShared_.capturer = NULL;
    if (gShared_.capturer == NULL && gShared_.playback == NULL)
    {
        ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(gShared_.connection);
        ZelAudioDeviceManagerCoreAudioDestruct_();
        gShared_.connection = NULL;
    }
}

typedef struct Listing_
{
    ZelAudioDeviceManagerCoreAudio* connection;
    ZelVector<ZelAudioDeviceDescription>* descriptions;
    uint32_t index; /* of the next endpoint */
    bool ok;
} Listing_;

/* Appends the endpoint's description; false when it cannot be built. */
static ZelBool CreateCoreAudioDevice_(Listing_* listing, const char* name, const char* description,
                                      pa_proplist* properties)
{
    const char* vendor = properties != NULL ? pa_proplist_gets(properties, "device.vendor.name") : NULL;
    ZelAudioDeviceDescription record;
    if (ZelAudioDeviceDescriptionConstruct(
            &record, description != NULL && description[0] != 0 ? description : "[Unknown]",
            vendor != NULL && vendor[0] != 0 ? vendor : "[Unknown]", name, 0,
            listing->descriptions->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool appended = ZelVectorPushBack(listing->descriptions, &record);
    ZelAudioDeviceDescriptionDestruct(&record);
    return appended;
}

/* An endpoint that cannot be described is left out of this listing only. */
static void ListEndpoint_(Listing_* listing, const char* name, const char* description,
                          pa_proplist* properties)
{
    if (!CreateCoreAudioDevice_(listing, name, description, properties))
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to create core audio capturer device %u", listing->index);
    ++listing->index;
}

static void SinkListed_(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    Listing_* listing = static_cast<Listing_*>(data);
    if (eol < 0)
        listing->ok = false;
    else if (eol == 0 && info != NULL)
        ListEndpoint_(listing, info->name, info->description, info->proplist);
    pa_threaded_mainloop_signal(listing->connection->mainloop, 0);
}

static void SourceListed_(pa_context*, const pa_source_info* info, int eol, void* data)
{
    Listing_* listing = static_cast<Listing_*>(data);
    if (eol < 0)
        listing->ok = false;
    /* A monitor plays back what a sink plays: not a microphone. */
    else if (eol == 0 && info != NULL && info->monitor_of_sink == PA_INVALID_INDEX)
        ListEndpoint_(listing, info->name, info->description, info->proplist);
    pa_threaded_mainloop_signal(listing->connection->mainloop, 0);
}

ZelBool ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudio* connection,
                                                 ZelVector<ZelAudioDeviceDescription>* out, ZelBool render)
{
    if (connection == NULL)
        return ZEL_FALSE;
    Listing_ listing = {connection, out, 0, true};
    pa_threaded_mainloop_lock(connection->mainloop);
    pa_operation* operation = render ? pa_context_get_sink_info_list(connection->context, SinkListed_, &listing)
                                     : pa_context_get_source_info_list(connection->context, SourceListed_, &listing);
    const ZelBool ran = ZelAudioPulseWait_(connection, operation);
    pa_threaded_mainloop_unlock(connection->mainloop);
    if (!ran || !listing.ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to get device collection error: %s",
             pa_strerror(pa_context_errno(connection->context)));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

typedef struct DefaultName_
{
    ZelAudioDeviceManagerCoreAudio* connection;
    ZelString* name;
    bool render;
    bool answered; /* the server told its defaults */
    bool ok;
} DefaultName_;

static void ServerInfo_(pa_context*, const pa_server_info* info, void* data)
{
    DefaultName_* query = static_cast<DefaultName_*>(data);
    query->answered = info != NULL;
    const char* name = info == NULL ? NULL : query->render ? info->default_sink_name : info->default_source_name;
    query->ok = name != NULL && ZelStringAssignCStr(query->name, name) != NULL;
    pa_threaded_mainloop_signal(query->connection->mainloop, 0);
}

ZelBool ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(ZelAudioDeviceManagerCoreAudio* connection,
                                                         ZelBool render, ZelString* id)
{
    if (connection == NULL)
        return ZEL_FALSE;
    DefaultName_ query = {connection, id, render != 0, false, false};
    pa_threaded_mainloop_lock(connection->mainloop);
    const ZelBool ran =
        ZelAudioPulseWait_(connection, pa_context_get_server_info(connection->context, ServerInfo_, &query));
    pa_threaded_mainloop_unlock(connection->mainloop);
    if (!ran || !query.answered)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to get default device enumerator %s",
             pa_strerror(pa_context_errno(connection->context)));
        return ZEL_FALSE;
    }
    if (!query.ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to get default device enumerator");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* The manager's device named the server's default, or NULL. */
template <typename Internal, typename Device>
static Device* DefaultDevice_(Internal* manager, bool render, const ZelString* (*getId)(const Device*))
{
    ZelAudioDeviceManagerCoreAudio* connection = static_cast<ZelAudioDeviceManagerCoreAudio*>(manager->platform);
    if (connection == NULL)
        return NULL;
    ZelString name;
    ZelStringConstructDefault(&name, manager->allocator);
    Device* found = NULL;
    if (!ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(connection, render ? ZEL_TRUE : ZEL_FALSE, &name))
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to get default device id");
    else
        for (Device** d = manager->devices.begin; d != manager->devices.end && found == NULL; ++d)
            if (ZelStringCompare(getId(*d), &name) == 0)
                found = *d;
    ZelStringDestruct(&name);
    return found;
}

/* On the main-loop thread: never waits. A full slot is an update already pending, which will
   read whatever this event changed. */
static void DeviceChangeCallback(void* data)
{
    DetectorRun_* run = static_cast<DetectorRun_*>(data);
    if (ZelQueueIsStopped(&run->queue))
        LOG_(ZEL_LOGLEVEL_WARNING, "queue has been stopped, can't push to activate device change processing.");
    else
        ZelQueueTryPush(&run->queue, &gMark_);
}

static uint32_t ProcessDeviceChange_(ZelThread*, void* data)
{
    DetectorRun_* run = static_cast<DetectorRun_*>(data);
    while (run->processing.load())
    {
        void* item = NULL;
        const ZelQueueStatus status = ZelQueuePop(&run->queue, &item);
        if (status != ZEL_QUEUE_STATUS_OK)
        {
            if (run->processing.load())
                LOG_(ZEL_LOGLEVEL_WARNING, "queue has been stopped even though device processing thread is still on.");
            break;
        }
        ZelAudioCapturerManagerInternal* capturer;
        ZelAudioPlaybackManagerInternal* playback;
        {
            std::lock_guard<std::mutex> hold(gShared_.lock);
            capturer = gShared_.capturer;
            playback = gShared_.playback;
        }
        gUpdates_.fetch_add(1);
        if (playback != NULL)
            ZelAudioPlaybackManagerInternalUpdateDevices(playback);
        if (capturer != NULL)
            ZelAudioCapturerManagerInternalUpdateDevices(capturer);
    }
    return 0;
}

typedef struct Subscribed_
{
    ZelAudioDeviceManagerCoreAudio* connection;
    int success;
} Subscribed_;

static void SubscribeDone_(pa_context*, int success, void* data)
{
    Subscribed_* result = static_cast<Subscribed_*>(data);
    result->success = success;
    pa_threaded_mainloop_signal(result->connection->mainloop, 0);
}

static void Unsubscribe_(ZelAudioDeviceManagerCoreAudio* connection)
{
    pa_threaded_mainloop_lock(connection->mainloop);
    pa_context_set_subscribe_callback(connection->context, NULL, NULL);
    Subscribed_ result = {connection, 0};
    ZelAudioPulseWait_(connection, pa_context_subscribe(connection->context, PA_SUBSCRIPTION_MASK_NULL,
                                                        SubscribeDone_, &result));
    pa_threaded_mainloop_unlock(connection->mainloop);
}

static void NotificationClientEvent_(pa_context*, pa_subscription_event_type_t, uint32_t, void* data)
{
    const CMMNotificationClient* client = static_cast<const CMMNotificationClient*>(data);
    client->callback(client->data);
}

/* Callers hold the shared lock. */
ZelBool
ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(ZelAudioDeviceManagerCoreAudio* connection,
                                                                   void (*callback)(void*), void* data)
{
    if (connection == NULL || gShared_.client != NULL)
        return ZEL_FALSE;
    CMMNotificationClient* client = new (std::nothrow) CMMNotificationClient{callback, data};
    if (client == NULL)
        return ZEL_FALSE;
    pa_threaded_mainloop_lock(connection->mainloop);
    pa_context_set_subscribe_callback(connection->context, NotificationClientEvent_, client);
    Subscribed_ result = {connection, 0};
    ZelAudioPulseWait_(connection, pa_context_subscribe(connection->context,
                                                        (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK |
                                                                                 PA_SUBSCRIPTION_MASK_SOURCE |
                                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                                                        SubscribeDone_, &result));
    pa_threaded_mainloop_unlock(connection->mainloop);
    if (!result.success)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to register notification callback %s",
             pa_strerror(pa_context_errno(connection->context)));
        Unsubscribe_(connection);
        delete client;
        return ZEL_FALSE;
    }
    gShared_.client = client;
    return ZEL_TRUE;
}

/* Callers hold the shared lock. Once the subscription is gone the main loop calls the client no more. */
void ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(
    ZelAudioDeviceManagerCoreAudio* connection)
{
    if (connection == NULL || gShared_.client == NULL)
        return;
    Unsubscribe_(connection);
    delete gShared_.client;
    gShared_.client = NULL;
}

static void FreeRun_(DetectorRun_* run)
{
    run->processing.~atomic();
    delete run;
}

static ZelBool ZelAudioDeviceManagerCoreAudioStartDeviceDetector_(void)
{
    std::lock_guard<std::mutex> hold(gShared_.lock);
    if (gShared_.run != NULL)
        return ZEL_TRUE;
    ZelAudioDeviceManagerCoreAudio* connection = gShared_.connection;
    if (connection == NULL)
        return ZEL_FALSE;
    DetectorRun_* run = new (std::nothrow) DetectorRun_();
    if (run == NULL)
        return ZEL_FALSE;
    if (ZelQueueConstruct(&run->queue, 1, ZelMallocAllocatorGetDefault()) == NULL)
    {
        delete run;
        return ZEL_FALSE;
    }
    run->processing.store(true);
    /* The queue exists before the first event can reach it. */
    if (!ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(connection, DeviceChangeCallback,
                                                                            run))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to register notification callback");
        ZelQueueDestruct(&run->queue);
        FreeRun_(run);
        return ZEL_FALSE;
    }
    if (ZelThreadConstruct(&run->thread, "ZelAudioCapturerManagerDeviceProcessing", ZelThreadGetMaxPriority(), 0,
                           ProcessDeviceChange_, run) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct capturer change processing thread");
        ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(connection);
        ZelQueueDestruct(&run->queue);
        FreeRun_(run);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&run->thread))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start capturer change processing thread");
        ZelThreadDestruct(&run->thread);
        ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(connection);
        ZelQueueDestruct(&run->queue);
        FreeRun_(run);
        return ZEL_FALSE;
    }
    gShared_.run = run;
    return ZEL_TRUE;
}

/* Called by a kind's last Stop while it is still attached: the run ends only when the other kind
   is gone too. The thread is joined without the shared lock, which it takes between updates. */
static void ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(bool render)
{
    DetectorRun_* run;
    {
        std::lock_guard<std::mutex> hold(gShared_.lock);
        const bool otherAttached = render ? gShared_.capturer != NULL : gShared_.playback != NULL;
        if (gShared_.run == NULL || otherAttached)
            return;
        run = gShared_.run;
        gShared_.run = NULL;
        ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(gShared_.connection);
    }
    run->processing.store(false);
    ZelQueueStop(&run->queue);
    ZelThreadJoin(&run->thread);
    ZelThreadDestruct(&run->thread);
    ZelQueueDestruct(&run->queue);
    FreeRun_(run);
}

/* The device manager module of either kind. The category is shared, so only the end of the last
   kind that runs it forgets it: the other kind's lines would go nowhere otherwise. */
static std::mutex gModuleLock_;
static int32_t gModuleStarts_;

static ZelBool DeviceManagerModuleStart_(void)
{
    std::lock_guard<std::mutex> hold(gModuleLock_);
    if (gZelAudioDeviceManagerCoreAudioLogCategory < 0)
        gZelAudioDeviceManagerCoreAudioLogCategory =
            ZelLogRegisterCategory("ZelAudioDeviceManagerCoreAudio", "Core Audio Device Manager logging");
    if (gZelAudioDeviceManagerCoreAudioLogCategory < 0)
        return ZEL_FALSE;
    ++gModuleStarts_;
    return ZEL_TRUE;
}

static void DeviceManagerModuleEnd_(void)
{
    std::lock_guard<std::mutex> hold(gModuleLock_);
    if (gModuleStarts_ > 0 && --gModuleStarts_ == 0)
        gZelAudioDeviceManagerCoreAudioLogCategory = -1;
}

static const ZelModuleTableEntry kPlatformModules_[] = {
    {ZelAudioCommonCoreAudioInitialize, ZelAudioCommonCoreAudioUninitialize},
    {DeviceManagerModuleStart_, DeviceManagerModuleEnd_},
};

/* The platform operations of both kinds. */
#define ZEL_AUDIO_MANAGER_PULSE_DEFINE_(Prefix, Device, render, getId)                                       \
    static int32_t g##Prefix##PlatformStarts_;                                                               \
    ZelBool Prefix##PlatformInitialize_(void)                                                                \
    {                                                                                                        \
        return ZelModuleTableInitialize(kPlatformModules_, 2, &g##Prefix##PlatformStarts_);                  \
    }                                                                                                        \
    void Prefix##PlatformUninitialize_(void)                                                                 \
    {                                                                                                        \
        ZelModuleTableUninitialize(kPlatformModules_, 2, &g##Prefix##PlatformStarts_);                       \
    }                                                                                                        \
    static Prefix##Internal* Prefix##ConstructCoreAudio_(Prefix##Internal* manager)                          \
    {                                                                                                        \
        ZelAudioDeviceManagerCoreAudio* connection = Attach_(manager, render);                               \
        if (connection == NULL)                                                                              \
            return NULL;                                                                                     \
        manager->platform = connection;                                                                      \
        return manager;                                                                                      \
    }                                                                                                        \
    static void Prefix##DestructCoreAudio_(Prefix##Internal* manager)                                        \
    {                                                                                                        \
        Detach_(render);                                                                                     \
        manager->platform = NULL;                                                                            \
    }                                                                                                        \
    Prefix##Internal* Prefix##Construct_(Prefix##Internal* manager)                                          \
    {                                                                                                        \
        return Prefix##ConstructCoreAudio_(manager);                                                         \
    }                                                                                                        \
    void Prefix##Destruct_(Prefix##Internal* manager)                                                        \
    {                                                                                                        \
        Prefix##DestructCoreAudio_(manager);                                                                 \
    }                                                                                                        \
    ZelBool Prefix##GetDeviceList_(Prefix##Internal* manager, ZelVector<ZelAudioDeviceDescription>* list)    \
    {                                                                                                        \
        return ZelAudioDeviceManagerCoreAudioGetDevices(                                                     \
            static_cast<ZelAudioDeviceManagerCoreAudio*>(manager->platform), list, render);                  \
    }                                                                                                        \
    Device* Prefix##GetDefaultDevice_(Prefix##Internal* manager)                                             \
    {                                                                                                        \
        return DefaultDevice_<Prefix##Internal, Device>(manager, render, getId);                             \
    }                                                                                                        \
    ZelBool Prefix##HasDefaultDevice_(Prefix##Internal*)                                                     \
    {                                                                                                        \
        return ZEL_TRUE;                                                                                     \
    }                                                                                                        \
    void Prefix##DefaultDeviceChanged_(Prefix##Internal*) {}                                                 \
    ZelBool Prefix##StartDeviceDetector_(Prefix##Internal*)                                                  \
    {                                                                                                        \
        return ZelAudioDeviceManagerCoreAudioStartDeviceDetector_();                                         \
    }                                                                                                        \
    void Prefix##StopDeviceDetector_(Prefix##Internal*)                                                      \
    {                                                                                                        \
        ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(render);                                           \
    }

ZEL_AUDIO_MANAGER_PULSE_DEFINE_(ZelAudioCapturerManager, ZelAudioCapturer, false, ZelAudioCapturerGetId)
ZEL_AUDIO_MANAGER_PULSE_DEFINE_(ZelAudioPlaybackManager, ZelAudioPlaybackDevice, true, ZelAudioPlaybackDeviceGetId)
