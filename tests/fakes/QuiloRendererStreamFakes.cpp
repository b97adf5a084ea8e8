/*
 * Stands in for the endpoint, renderers, streams, rooms, calls and device handles that the device
 * code works with, so tests can drive that code and read back what it did. Each stream writes into
 * a shared record that is also kept in a global list, so a test can still read it after the stream
 * handle has gone. Sizes, hooks and refusals belong to the renderer, and its streams look them up
 * there. Asynchronous work is only queued on the fake endpoint and runs when a test asks for it,
 * on the test's own thread. Names for raised events and generic devices come from functions the
 * test sets beforehand.
 */
#include "tests/fakes/QuiloRendererStreamFakes.h"

#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTimer.h"
#include "api/QuiloRoom.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/include/quilo/QuiloTransport.h"

#include <deque>
#include <memory>
#include <mutex>

namespace
{

// Not recursive: code that holds it must not call NewStream_ or Record_, which take it themselves.
// The onSend and onPosition hooks are run without it, so they may call stream functions that lock.
std::mutex gLock_;
// Shared ownership keeps a record here after its stream is destroyed, until QuiloFakeStreamsClear
// drops it.
std::vector<std::shared_ptr<QuiloFakeStream>> gStreams_;

// State behind a renderer handle, local or remote. Width, height and frame interval are kept here
// rather than per stream, so two streams of one renderer report the same size.
struct FakeRenderer_
{
    std::string name;
    // The same name as a ZelString, because the name getters return a pointer. That pointer is
    // good only while the renderer lives.
    ZelString zelName;
    // Looked at only when a stream is added to a local renderer; constructing a stream succeeds
    // regardless.
    bool refuses = false;
    bool noStats = false;
    uint32_t width = 0, height = 0;
    int64_t frameInterval = 0;
    std::function<void()> onSend;
    std::function<void(QuiloLocalRendererStream*)> onPosition;
    /* The change callbacks of its local streams. */
    std::vector<std::pair<QuiloLocalRendererStreamChangeCallback, void*>> changes;
    // Records, not stream handles. A stream handle counts its renderer, so holding handles here
    // would form a cycle and neither side would be released.
    std::vector<std::shared_ptr<QuiloFakeStream>> localStreams;
    QuiloLocalRendererStreamControlCallback control = nullptr;
    void* controlData = nullptr;
    const QuiloLocalRendererStream* controlStream = nullptr; /* handed back as the real renderer does */
};

// State behind a stream handle. The plain renderer pointer stays valid because rendererHandle
// holds a count on the same renderer for as long as the stream exists.
struct FakeStreamHandle_
{
    std::shared_ptr<QuiloFakeStream> record;
    FakeRenderer_* renderer;
    ZelSharedPtr rendererHandle;
};

// State behind a generic device handle: the kind number, a counted handle to the specific device
// it was made from, and the name worked out at construction.
struct FakeDevice_
{
    uint32_t kind;
    ZelSharedPtr derived;
    ZelString name;
};

// Global, so it stays in force for later devices until another function replaces it. It receives
// the specific device and its kind.
std::function<std::string(const ZelSharedPtr*, uint32_t)> gDeviceNameOf_;

// One queued call. It owns its copy of the arguments, which is destructed after the job has run or
// when the endpoint is deleted.
struct FakeJob_
{
    QuiloAsyncFunction function;
    ZelProperties arguments;
};

struct FakeEndpoint_
{
    QuiloEndpointTradeOffProfile profile;
    // Guards jobs and events. It is released before a job runs, because a job may queue more work
    // or raise an event, and both take this lock.
    std::mutex lock;
    std::deque<FakeJob_*> jobs;
    std::vector<std::string> events;
    std::function<std::string(const ZelSharedPtr*)> nameOf;
    ZelTimerManager timers;
    // Its object is the enclosing record itself, which is how QuiloTransportGetTimerManager finds
    // the timers again.
    QuiloTransport transport;
};

void DeleteRenderer_(void* object, ZelAllocator*)
{
    FakeRenderer_* renderer = static_cast<FakeRenderer_*>(object);
    ZelStringDestruct(&renderer->zelName);
    delete renderer;
}

// Releasing the renderer handle may delete the renderer, so the plain renderer pointer must not be
// used after it. The record is merely let go and survives if the global list or the renderer still
// shares it.
void DeleteStream_(void* object, ZelAllocator*)
{
    FakeStreamHandle_* stream = static_cast<FakeStreamHandle_*>(object);
    ZelSharedPtrDestruct(&stream->rendererHandle);
    delete stream;
}

void DeleteEndpoint_(void* object, ZelAllocator*)
{
    FakeEndpoint_* endpoint = static_cast<FakeEndpoint_*>(object);
    // Jobs still queued are dropped without being run; only their arguments are released.
    for (FakeJob_* job : endpoint->jobs)
    {
        ZelPropertiesDestruct(&job->arguments);
        delete job;
    }
    ZelTimerManagerDestruct(&endpoint->timers);
    delete endpoint;
}

FakeRenderer_* Renderer_(const ZelSharedPtr* renderer)
{
    return static_cast<FakeRenderer_*>(renderer->object);
}

FakeStreamHandle_* Stream_(const ZelSharedPtr* stream)
{
    return static_cast<FakeStreamHandle_*>(stream->object);
}

FakeEndpoint_* Endpoint_(const ZelSharedPtr* endpoint)
{
    return static_cast<FakeEndpoint_*>(endpoint->object);
}

// Common start of both kinds of stream: makes the record, ties the handle to its renderer and
// lists the record. The record takes the renderer's name as a copy, so it can be read after the
// renderer has gone.
ZelSharedPtr* NewStream_(ZelSharedPtr* out, const ZelSharedPtr* renderer, bool remote)
{
    FakeStreamHandle_* stream = new FakeStreamHandle_;
    stream->record = std::make_shared<QuiloFakeStream>();
    stream->record->renderer = Renderer_(renderer)->name;
    stream->record->remote = remote;
    stream->renderer = Renderer_(renderer);
    ZelSharedPtrConstructCopy(&stream->rendererHandle, renderer);
    {
        std::lock_guard<std::mutex> hold(gLock_);
        gStreams_.push_back(stream->record);
    }
    return ZelSharedPtrConstruct(out, stream, DeleteStream_, ZelAllocatorGetDefault());
}

// Copies the pixels out plane after plane, so the record does not depend on the frame's lifetime.
// The lock is taken only for the final append, after the copying.
void Record_(const ZelSharedPtr* stream, const ZelVideoFrame* frame)
{
    QuiloFakeFrame f;
    f.width = ZelVideoFrameGetWidth(frame);
    f.height = ZelVideoFrameGetHeight(frame);
    f.format = ZelVideoFrameGetFormat(frame);
    for (uint32_t p = 0; p < ZelVideoFrameGetPlaneCount(frame); ++p)
    {
        const uint8_t* data = ZelVideoFrameGetPlaneData(frame, p);
        // Visible bytes in a row, without the padding that the pitch may add. A plane 4 pixels
        // wide and 2 high, with pixel stride 1 and pitch 16, gives 4 bytes from offset 0 and 4
        // from offset 16, so 8 in all.
        const uint32_t rowBytes = ZelVideoFrameGetPlaneWidth(frame, p) * ZelVideoFrameGetPlanePixelStride(frame, p);
        for (uint32_t y = 0; y < ZelVideoFrameGetPlaneHeight(frame, p); ++y)
        {
            // The cast makes the offset a size_t product, so a large plane does not wrap at 32
            // bits.
            const uint8_t* row = data + (size_t)y * ZelVideoFrameGetPlanePitch(frame, p);
            f.bytes.insert(f.bytes.end(), row, row + rowBytes);
        }
    }
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->frames.push_back(std::move(f));
}

// Describes only the first range, as size and then the frame intervals with the longest first: a
// 1280 by 720 range with intervals from 10 to 40 reads "1280x720 40-10". An absent list and an
// empty one both read "none"; CapabilityCount_ tells them apart.
std::string Capability_(const ZelVideoSourceConstraints* constraints)
{
    if (ZelVectorSize(&constraints->capabilityRanges) == 0)
        return "none";
    const ZelVideoCapabilityRange* range = constraints->capabilityRanges.begin;
    return std::to_string(range->width) + "x" + std::to_string(range->height) + " " +
           std::to_string(ZelVideoCapabilityRangeGetMaxFrameInterval(range)) + "-" +
           std::to_string(ZelVideoCapabilityRangeGetMinFrameInterval(range));
}

// Gives -1 when the constraints carry no capability list at all and 0 when they carry an empty
// one, so a test can tell "not stated" from "stated as nothing".
int CapabilityCount_(const ZelVideoSourceConstraints* constraints)
{
    if (!ZelBitVectorIsSet(&constraints->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges))
        return -1;
    return (int)ZelVectorSize(&constraints->capabilityRanges);
}

} // namespace

// The name must not be NULL, since a std::string is built from it.
ZelSharedPtr* QuiloFakeRendererConstruct(ZelSharedPtr* renderer, const char* name)
{
    FakeRenderer_* record = new FakeRenderer_;
    record->name = name;
    ZelStringConstructCStr(&record->zelName, name, ZelAllocatorGetDefault());
    return ZelSharedPtrConstruct(renderer, record, DeleteRenderer_, ZelAllocatorGetDefault());
}

void QuiloFakeRendererSetRefusesStreams(const ZelSharedPtr* renderer, bool refuses)
{
    Renderer_(renderer)->refuses = refuses;
}

void QuiloFakeRendererSetStreamsWithoutStats(const ZelSharedPtr* renderer, bool without)
{
    Renderer_(renderer)->noStats = without;
}

void QuiloFakeRendererSetStreamSize(const ZelSharedPtr* renderer, uint32_t width, uint32_t height,
                                    int64_t frameInterval)
{
    FakeRenderer_* record = Renderer_(renderer);
    record->width = width;
    record->height = height;
    record->frameInterval = frameInterval;
}

void QuiloFakeRendererSetOnSend(const ZelSharedPtr* renderer, std::function<void()> onSend)
{
    Renderer_(renderer)->onSend = std::move(onSend);
}

void QuiloFakeRendererSetOnPosition(const ZelSharedPtr* renderer,
                                    std::function<void(QuiloLocalRendererStream*)> onPosition)
{
    Renderer_(renderer)->onPosition = std::move(onPosition);
}

// The callbacks get NULL as their first argument, so they have to find their object through the
// data pointer registered with them.
void QuiloFakeRendererChangeStream(const ZelSharedPtr* renderer)
{
    /* A stream built without a change callback hears nothing, as with the real renderer. */
    for (auto& change : Renderer_(renderer)->changes)
        if (change.first != NULL)
            change.first(NULL, change.second);
}

// Returns copies taken under the lock. They do not follow later changes, so a test has to call
// again to see newer frames or settings.
std::vector<QuiloFakeStream> QuiloFakeStreams(void)
{
    std::lock_guard<std::mutex> hold(gLock_);
    std::vector<QuiloFakeStream> copy;
    for (auto& s : gStreams_)
        copy.push_back(*s);
    return copy;
}

// Empties the list only. Streams still alive keep writing to their records, but those records no
// longer appear in QuiloFakeStreams.
void QuiloFakeStreamsClear(void)
{
    std::lock_guard<std::mutex> hold(gLock_);
    gStreams_.clear();
}

QuiloEndpoint* QuiloFakeEndpointConstruct(QuiloEndpoint* endpoint, QuiloEndpointTradeOffProfile profile)
{
    FakeEndpoint_* record = new FakeEndpoint_;
    record->profile = profile;
    // Events raised before a test supplies its own naming function carry "?" as the name.
    record->nameOf = [](const ZelSharedPtr*) { return std::string("?"); };
    ZelTimerManagerConstruct(&record->timers, 4, 1, ZelAllocatorGetDefault());
    /* Not counted: it only leads back to the endpoint's timers. */
    ZelSharedPtrConstructDefault(&record->transport);
    record->transport.object = record;
    return ZelSharedPtrConstruct(endpoint, record, DeleteEndpoint_, ZelAllocatorGetDefault());
}

// Runs jobs in the order they were queued and returns how many ran. The queue is checked again
// after each one, so work queued by a running job is done in the same call: one job that queues a
// second gives 2.
size_t QuiloFakeEndpointRunJobs(QuiloEndpoint* endpoint)
{
    FakeEndpoint_* record = Endpoint_(endpoint);
    size_t ran = 0;
    for (;;)
    {
        FakeJob_* job;
        {
            std::lock_guard<std::mutex> hold(record->lock);
            if (record->jobs.empty())
                return ran;
            job = record->jobs.front();
            record->jobs.pop_front();
        }
        // The job is already off the queue here and the lock is free, so
        // QuiloFakeEndpointPendingJobs called from inside it does not count it.
        job->function(&job->arguments);
        ZelPropertiesDestruct(&job->arguments);
        delete job;
        ++ran;
    }
}

size_t QuiloFakeEndpointPendingJobs(QuiloEndpoint* endpoint)
{
    FakeEndpoint_* record = Endpoint_(endpoint);
    std::lock_guard<std::mutex> hold(record->lock);
    return record->jobs.size();
}

std::vector<std::string> QuiloFakeEndpointEvents(QuiloEndpoint* endpoint)
{
    FakeEndpoint_* record = Endpoint_(endpoint);
    std::lock_guard<std::mutex> hold(record->lock);
    return record->events;
}

// Affects only events raised afterwards, because an event turns the device into its name at the
// moment it is recorded.
void QuiloFakeEndpointSetNameOf(QuiloEndpoint* endpoint, std::function<std::string(const ZelSharedPtr*)> nameOf)
{
    Endpoint_(endpoint)->nameOf = std::move(nameOf);
}

ZelTimerManager* QuiloFakeEndpointTimers(QuiloEndpoint* endpoint)
{
    return &Endpoint_(endpoint)->timers;
}

/* ---- the endpoint's services ---- */

ZelBool QuiloEndpointExecuteAsync(QuiloEndpoint* endpoint, QuiloAsyncFunction function, ZelProperties* properties,
                                  int32_t)
{
    FakeEndpoint_* record = Endpoint_(endpoint);
    FakeJob_* job = new FakeJob_;
    job->function = function;
    // The copy lets the caller destruct its own properties as soon as this returns, although the
    // job runs later.
    ZelPropertiesConstructCopy(&job->arguments, properties);
    std::lock_guard<std::mutex> hold(record->lock);
    record->jobs.push_back(job);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointRaiseLocalDeviceEvent(QuiloEndpoint* endpoint, const ZelWeakPtr* device, uint32_t kind,
                                           QuiloDeviceState state)
{
    ZelSharedPtr handle;
    // A device that has already gone cannot be named, so nothing is recorded and the caller is
    // told the event failed.
    if (ZelSharedPtrConstructFromWeakPtr(&handle, device) == NULL)
        return ZEL_FALSE;
    FakeEndpoint_* record = Endpoint_(endpoint);
    // Must come before the handle is released, as the naming function looks at the device. It also
    // runs before the lock is taken, so it may itself call the endpoint.
    const std::string name = record->nameOf(&handle);
    ZelSharedPtrDestruct(&handle);
    std::lock_guard<std::mutex> hold(record->lock);
    // Kind, state number and name, separated by spaces: kind 1 in state 2 for a device named "mic"
    // is stored as "1 2 mic".
    record->events.push_back(std::to_string(kind) + " " + std::to_string((int)state) + " " + name);
    return ZEL_TRUE;
}

/* The cameras' previews are the endpoint's business; the device tests do not look at them. */
ZelBool QuiloEndpointSetLocalAudioEnergy(QuiloEndpoint*, int32_t)
{
    return ZEL_TRUE;
}

QuiloEndpointTradeOffProfile QuiloEndpointGetCpuTradeOffProfile(QuiloEndpoint* endpoint)
{
    return Endpoint_(endpoint)->profile;
}

QuiloTransport* QuiloEndpointGetTransport(QuiloEndpoint* endpoint)
{
    return &Endpoint_(endpoint)->transport;
}

ZelTimerManager* QuiloTransportGetTimerManager(QuiloTransport* transport)
{
    return &static_cast<FakeEndpoint_*>(transport->object)->timers;
}

/* ---- calls: the device tests' calls are stand-ins that lead to no client call ---- */

extern "C" const ZelString* QuiloCallGetId(const QuiloCall*)
{
    // Built once on the first call and shared by all calls, so every call has the same id and the
    // returned pointer stays valid between calls.
    static ZelString id;
    static const bool made = ZelStringConstructCStr(&id, "call", ZelAllocatorGetDefault()) != NULL;
    return made ? &id : NULL;
}

const ZelCall* QuiloCallGetZelCall(const QuiloCall*)
{
    return NULL;
}

/* ---- rooms: the device tests build none, so no room is ever referenced ---- */

QuiloRoomWeakRef* QuiloRoomWeakRefConstructDefault(QuiloRoomWeakRef* weak)
{
    *weak = QuiloRoomWeakRef();
    return weak;
}

QuiloRoomWeakRef* QuiloRoomWeakRefConstructCopy(QuiloRoomWeakRef* weak, const QuiloRoomWeakRef*)
{
    *weak = QuiloRoomWeakRef();
    return NULL;
}

// Nothing to release: the constructors above leave only a default reference.
void QuiloRoomWeakRefDestruct(QuiloRoomWeakRef*) {}

const QuiloRoomWeakRef* QuiloRoomGetWeakReference(const QuiloRoom*)
{
    return NULL;
}

const ZelString* QuiloRoomGetId(const QuiloRoom*)
{
    return NULL;
}

ZelSharedPtr* ZelSharedPtrAssignFromQuiloRoom(ZelSharedPtr* target, const QuiloRoom*)
{
    // The target is handed back unchanged, so whatever it held before stays held.
    return target;
}

QuiloRoom* QuiloRoomConstructFromWeak(QuiloRoom* room, const QuiloRoomWeakRef*)
{
    *room = QuiloRoom();
    // NULL tells the caller that the weak reference led to no room; the handle is still set to a
    // default value first, so it is never left uninitialised.
    return NULL;
}

void QuiloRoomDestruct(QuiloRoom*) {}

const ZelRoom* QuiloRoomGetClientRoom_(const QuiloRoom*)
{
    return NULL;
}

/* ---- generic device handles ---- */

static QuiloDevice* ConstructDevice_(QuiloDevice* device, uint32_t kind, const ZelSharedPtr* derived)
{
    // The kind numbers passed in are 0 for a local camera, 1 microphone, 2 monitor and 3 window
    // share, then 6 for a remote camera, 7 microphone and 8 window share. QuiloDeviceGetType
    // returns them as they are.
    FakeDevice_* record = new FakeDevice_;
    record->kind = kind;
    ZelSharedPtrConstructCopy(&record->derived, derived);
    // The name is asked for once, here, so a naming function set later does not rename existing
    // devices. The temporary string behind c_str() lives until this call returns.
    ZelStringConstructCStr(&record->name, gDeviceNameOf_ ? gDeviceNameOf_(derived, kind).c_str() : "",
                           ZelAllocatorGetDefault());
    return ZelSharedPtrConstruct(device, record,
                                 [](void* object, ZelAllocator*)
                                 {
                                     FakeDevice_* r = static_cast<FakeDevice_*>(object);
                                     ZelStringDestruct(&r->name);
                                     ZelSharedPtrDestruct(&r->derived);
                                     delete r;
                                 },
                                 ZelAllocatorGetDefault());
}

QuiloDevice* QuiloDeviceConstructFromLocalCamera(QuiloDevice* device, const QuiloLocalCamera* camera, ZelAllocator*)
{
    return ConstructDevice_(device, 0, camera);
}

QuiloDevice* QuiloDeviceConstructFromLocalMonitor(QuiloDevice* device, const QuiloLocalMonitor* monitor, ZelAllocator*)
{
    return ConstructDevice_(device, 2, monitor);
}

QuiloDevice* QuiloDeviceConstructFromLocalWindowShare(QuiloDevice* device, const QuiloLocalWindowShare* share,
                                                      ZelAllocator*)
{
    return ConstructDevice_(device, 3, share);
}

QuiloDevice* QuiloDeviceConstructFromLocalMicrophone(QuiloDevice* device, const QuiloLocalMicrophone* microphone,
                                                     ZelAllocator*)
{
    return ConstructDevice_(device, 1, microphone);
}

QuiloDevice* QuiloDeviceConstructFromRemoteCamera(QuiloDevice* device, const QuiloRemoteCamera* camera, ZelAllocator*)
{
    return ConstructDevice_(device, 6, camera);
}

QuiloDevice* QuiloDeviceConstructFromRemoteMicrophone(QuiloDevice* device, const QuiloRemoteMicrophone* microphone,
                                                      ZelAllocator*)
{
    return ConstructDevice_(device, 7, microphone);
}

QuiloDevice* QuiloDeviceConstructFromRemoteWindowShare(QuiloDevice* device, const QuiloRemoteWindowShare* share,
                                                       ZelAllocator*)
{
    return ConstructDevice_(device, 8, share);
}

const ZelString* QuiloDeviceGetName(const QuiloDevice* device)
{
    return &static_cast<FakeDevice_*>(device->object)->name;
}

void QuiloFakeDeviceSetNameOf(std::function<std::string(const ZelSharedPtr*, uint32_t)> nameOf)
{
    gDeviceNameOf_ = std::move(nameOf);
}

uint32_t QuiloDeviceGetType(const QuiloDevice* device)
{
    return static_cast<FakeDevice_*>(device->object)->kind;
}

const ZelSharedPtr* QuiloDeviceGetDerived(const QuiloDevice* device)
{
    // Points into the device's own record, so it is good only while a handle to the device is
    // held.
    return &static_cast<FakeDevice_*>(device->object)->derived;
}

/* ---- remote renderers ---- */

const ZelString* QuiloRemoteRendererGetName(const QuiloRemoteRenderer* renderer)
{
    return &Renderer_(renderer)->zelName;
}

QuiloRemoteRendererStream* QuiloRemoteRendererStreamConstruct(QuiloRemoteRendererStream* stream,
                                                              QuiloRemoteRenderer* renderer,
                                                              const ZelString* sourceName, uint32_t sourceKind,
                                                              const ZelVideoSourceConstraints* constraints,
                                                              ZelAllocator*)
{
    if (NewStream_(stream, renderer, true) == NULL)
        return NULL;
    QuiloFakeStream* record = Stream_(stream)->record.get();
    record->sourceName = ZelStringCStr(sourceName);
    record->sourceKind = sourceKind;
    // The constraints given at construction become the first entry of three parallel histories.
    // SetConstraints adds one entry to each, so the same index in all three describes the same
    // call.
    record->constraintMaxHeights.push_back(ZelVideoSourceConstraintsGetMaxHeight(constraints));
    record->constraintCapabilities.push_back(Capability_(constraints));
    record->constraintCapabilityCounts.push_back(CapabilityCount_(constraints));
    return stream;
}

ZelBool QuiloRemoteRendererStreamEnable(QuiloRemoteRendererStream* stream)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->enabled = true;
    return ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamDisable(QuiloRemoteRendererStream* stream)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->enabled = false;
    return ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamIsForRenderer(const QuiloRemoteRendererStream* stream,
                                               const QuiloRemoteRenderer* renderer)
{
    // Compares the underlying renderers rather than the handles, so any copy of a renderer's
    // handle matches.
    return Stream_(stream)->renderer == Renderer_(renderer);
}

void QuiloRemoteRendererStreamSendFrame(QuiloRemoteRendererStream* stream, const ZelVideoFrame* frame)
{
    // The hook runs before the frame is recorded, so a test looking at the stream from inside it
    // sees only the earlier frames.
    if (Stream_(stream)->renderer->onSend)
        Stream_(stream)->renderer->onSend();
    Record_(stream, frame);
}

ZelBool QuiloRemoteRendererStreamSetConstraints(QuiloRemoteRendererStream* stream,
                                                const ZelVideoSourceConstraints* constraints)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->constraintMaxHeights.push_back(ZelVideoSourceConstraintsGetMaxHeight(constraints));
    Stream_(stream)->record->constraintCapabilities.push_back(Capability_(constraints));
    Stream_(stream)->record->constraintCapabilityCounts.push_back(CapabilityCount_(constraints));
    return ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamSetMaxBitRate(QuiloRemoteRendererStream* stream, int32_t bitRate)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->maxBitRate = bitRate;
    return ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamSetRemoteControl(QuiloRemoteRendererStream* stream, const ZelString* controlId)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->remoteControlId = ZelStringCStr(controlId);
    // Counts every offer, even of the same id, while the id field keeps only the latest: offering
    // "a", "a" and then "b" leaves "b" and adds 3.
    ++Stream_(stream)->record->remoteControlOffers;
    return ZEL_TRUE;
}

uint32_t QuiloRemoteRendererStreamGetWidth(const QuiloRemoteRendererStream* stream)
{
    return Stream_(stream)->renderer->width;
}

uint32_t QuiloRemoteRendererStreamGetHeight(const QuiloRemoteRendererStream* stream)
{
    return Stream_(stream)->renderer->height;
}

int64_t QuiloRemoteRendererStreamGetEncodeFrameInterval(const QuiloRemoteRendererStream* stream)
{
    return Stream_(stream)->renderer->frameInterval;
}

/* ---- local renderers ---- */

const ZelString* QuiloLocalRendererGetName(const QuiloLocalRenderer* renderer)
{
    return &Renderer_(renderer)->zelName;
}

QuiloLocalRendererStream* QuiloLocalRendererStreamConstruct(QuiloLocalRendererStream* stream,
                                                            QuiloLocalRenderer* renderer,
                                                            const QuiloParticipant* participant, const QuiloDevice*,
                                                            uint32_t mode,
                                                            QuiloLocalRendererStreamChangeCallback onChange,
                                                            void* data, ZelAllocator*)
{
    // NewStream_ takes and releases gLock_ itself, so the lock for the remaining fields can only
    // be taken after it returns.
    if (NewStream_(stream, renderer, false) == NULL)
        return NULL;
    {
        std::lock_guard<std::mutex> hold(gLock_);
        Stream_(stream)->record->mode = mode;
        // An empty handle counts as no participant, just like a NULL pointer.
        Stream_(stream)->record->hasParticipant = participant != NULL && participant->object != NULL;
        Renderer_(renderer)->localStreams.push_back(Stream_(stream)->record);
    }
    Renderer_(renderer)->changes.emplace_back(onChange, data);
    return stream;
}

// Changes the mode of the local streams the renderer currently lists without telling anyone;
// QuiloFakeRendererChangeStream is what runs their change callbacks.
void QuiloFakeRendererSetStreamMode(const ZelSharedPtr* renderer, uint32_t mode)
{
    std::lock_guard<std::mutex> hold(gLock_);
    for (auto& record : Renderer_(renderer)->localStreams)
        record->mode = mode;
}

// Acts as a user working the on-screen camera control: sends one nudge command through the
// callback last given to QuiloLocalRendererStreamShowCameraControl. Nothing happens if no callback
// is set.
void QuiloFakeRendererWorkCameraControl(const ZelSharedPtr* renderer, const char* parameter, int32_t nudges)
{
    FakeRenderer_* record = Renderer_(renderer);
    if (record->control == nullptr)
        return;
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
    ZelFeccNudge nudge;
    ZelFeccCommand command;
    ZelFeccNudgeConstructCStr(&nudge, parameter, nudges, ZelAllocatorGetDefault());
    ZelFeccCommandConstructNudge(&command, &nudge);
    ZelVectorPushBack(&commands, &command);
    ZelFeccCommandDestruct(&command);
    ZelFeccNudgeDestruct(&nudge);
    // The single command and its nudge are already released at this point, so the callback must
    // work from the vector, and only until it returns, as the vector is destructed next.
    record->control(record->controlStream, record->controlData, &commands);
    ZelVectorDestruct(&commands);
}

uint32_t QuiloLocalRendererStreamGetMode(const QuiloLocalRendererStream* stream)
{
    std::lock_guard<std::mutex> hold(gLock_);
    return Stream_(stream)->record->mode;
}

const ZelString* QuiloLocalRendererStreamGetName(const QuiloLocalRendererStream* stream)
{
    return &Stream_(stream)->renderer->zelName;
}

ZelBool QuiloLocalRendererStreamShowCameraControl(QuiloLocalRendererStream* stream, ZelBool show,
                                                  QuiloLocalRendererStreamControlCallback callback, void* data)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->cameraControl = show != ZEL_FALSE;
    // The renderer keeps one control callback, so a later call for another of its streams replaces
    // it. The stream pointer is kept without a count, so the caller's handle must remain in place
    // while the control may still be worked.
    Stream_(stream)->renderer->control = callback;
    Stream_(stream)->renderer->controlData = data;
    Stream_(stream)->renderer->controlStream = stream;
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererStreamSetDelay(QuiloLocalRendererStream* stream, int64_t minimum, int64_t maximum)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->delayMin = minimum;
    Stream_(stream)->record->delayMax = maximum;
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererStreamGetStats(const QuiloLocalRendererStream* stream, QuiloLocalRendererStreamStats* stats)
{
    /* as a stream whose record is gone answers */
    if (Stream_(stream)->renderer->noStats)
        return ZEL_FALSE;
    // Only the name and size are filled in; the other fields stay as the caller left them.
    ZelStringAssign(&stats->name, &Stream_(stream)->renderer->zelName);
    stats->width = Stream_(stream)->renderer->width;
    stats->height = Stream_(stream)->renderer->height;
    return ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamGetStats(const QuiloRemoteRendererStream* stream, QuiloRemoteRendererStreamStats* stats)
{
    ZelStringAssign(&stats->name, &Stream_(stream)->renderer->zelName);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererAddStream(QuiloLocalRenderer* renderer, QuiloLocalRendererStream* stream,
                                    const QuiloParticipant*, const QuiloDevice*)
{
    // A refused stream keeps its handle and record but is not marked enabled, so its rendering id
    // stays 0.
    if (Renderer_(renderer)->refuses)
        return ZEL_FALSE;
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->enabled = true;
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererRemoveStream(QuiloLocalRenderer* renderer, QuiloLocalRendererStream* stream)
{
    Renderer_(renderer)->changes.clear();
    Renderer_(renderer)->localStreams.clear();
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->enabled = false;
    return ZEL_TRUE;
}

// Stores the new size on the renderer, so asking for 640 by 360 makes every stream of that
// renderer report 640 by 360. The two position arguments are ignored.
ZelBool QuiloLocalRendererSetStreamPosition(QuiloLocalRenderer*, QuiloLocalRendererStream* stream, int32_t, int32_t,
                                            uint32_t width, uint32_t height, int64_t frameInterval)
{
    FakeRenderer_* renderer = Stream_(stream)->renderer;
    renderer->width = width;
    renderer->height = height;
    renderer->frameInterval = frameInterval;
    // Runs after the size is stored, so a hook that queries the stream gets the new values.
    if (renderer->onPosition)
        renderer->onPosition(stream);
    return ZEL_TRUE;
}

uint64_t QuiloLocalRendererStreamGetRenderingId(const QuiloLocalRendererStream* stream)
{
    std::lock_guard<std::mutex> hold(gLock_);
    // Follows the enabled flag: nonzero once the stream has been added to its renderer, and 0
    // before that or after removal.
    return Stream_(stream)->record->enabled ? 7 : 0;
}

ZelBool QuiloLocalRendererStreamIsOfRenderer(const QuiloLocalRendererStream* stream, const QuiloLocalRenderer* renderer)
{
    return Stream_(stream)->renderer == Renderer_(renderer);
}

ZelBool QuiloLocalRendererStreamDeliverFrame(QuiloLocalRendererStream* stream, const ZelVideoFrame* frame)
{
    // Records the frame without running the onSend hook, which belongs to remote streams.
    Record_(stream, frame);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererStreamSetLabel(QuiloLocalRendererStream* stream, const ZelString* label)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->label = ZelStringCStr(label);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererStreamSetAudioEnergy(QuiloLocalRendererStream* stream, uint32_t energy)
{
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->energy = energy;
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererStreamStop(QuiloLocalRendererStream* stream)
{
    // Placed ahead of the lock, so gLock_ is free while the hook point is passed and the stream
    // does not yet read as stopped.
    ZEL_TEST_HOOK("QuiloLocalRendererStreamStop");
    std::lock_guard<std::mutex> hold(gLock_);
    Stream_(stream)->record->stopped = true;
    return ZEL_TRUE;
}

uint32_t QuiloLocalRendererStreamGetWidth(const QuiloLocalRendererStream* stream)
{
    return Stream_(stream)->renderer->width;
}

uint32_t QuiloLocalRendererStreamGetHeight(const QuiloLocalRendererStream* stream)
{
    return Stream_(stream)->renderer->height;
}

int64_t QuiloLocalRendererStreamGetFrameInterval(const QuiloLocalRendererStream* stream)
{
    return Stream_(stream)->renderer->frameInterval;
}
