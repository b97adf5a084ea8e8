/*
 * Provides fake platform device managers, devices, renderers and speakers that tests can drive and
 * whose calls they can read back. Device, renderer and speaker handles are shared pointers over
 * one common record, and calls on them mostly append a line of text to a shared list. Platform
 * devices are announced by a test, remembered per kind and reported to the started managers of
 * that kind; a manager that starts later is told of those already present. Generic device handles
 * wrap a fake, and a list of attachments links them to renderers and speakers, so that a played
 * frame reaches the callbacks of its targets. The call list, the managers and the attachments have
 * a lock each, because library threads and the test may use them together.
 */
#include "tests/fakes/QuiloDeviceFakes.h"

#include "Zel/Os/ZelTestHook.h"

#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/QuiloRemoteMicrophoneImpl.h"
#include "codecs/ZelMediaPlugIn.h"
#include "Zel/Ice/ZelMedia.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "devices/ZelScreenManager.h"
#include "api/renderers/QuiloDevice.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <utility>

// One record serves for cameras, microphones, speakers, renderers, participants and streams alike,
// so a given fake uses just some of the fields. The Zel members are C structures:
// QuiloFakeObjectConstruct must construct each of them and Delete_ must destruct it, so a new one
// has to be added in both places.
struct QuiloFakeObject_
{
    // Appears in the recorded lines and is also the answer to the various name getters. Several id
    // getters return it too.
    ZelString name;
    // Besides being the answer to the suspended queries, this makes the stats getters of local
    // microphones and speakers return false.
    std::atomic<bool> suspended{false};
    // Comes from the platform device when a local device is built over one, and from
    // QuiloRemoteCameraSetControllable for a remote camera.
    std::atomic<bool> controllable{false};
    std::atomic<bool> advanced{false};
    std::atomic<bool> previewed{false};
    /* The playback delays of the speaker streams playing a microphone. */
    std::mutex delaysLock;
    // Guarded by delaysLock. An empty list means that no speaker stream plays this microphone.
    std::vector<int64_t> speakerDelays;
    std::atomic<int32_t> showState{0};
    // The platform object the device was built over. Uses_ compares this address to tell which
    // device a platform object belongs to; the record does not own it.
    const void* platform = nullptr;
    std::string feccId;
    // A strong reference, so a participant set here stays alive as long as the fake does. The room
    // and the call below are held weakly and can go away before it.
    ZelSharedPtr participant;
    ZelWeakPtr room;
    ZelWeakPtr callWeak;
    /* Renderers and speakers of the custom layout. */
    const void* viewId = nullptr;
    // Not empty for renderers and speakers built by the ConstructVirtual functions when they are
    // given an id. RendererText_, QuiloLocalRendererCheckIfViewId and QuiloLocalSpeakerGetId
    // choose their answer by whether it is empty.
    std::string id;
    // The same text as id for a virtual speaker, held as a ZelString because
    // QuiloLocalSpeakerGetId has to return a pointer to one.
    ZelString idText;
    ZelProperties properties;
    // Says whether rendererCallbacks was filled from a caller's table. QuiloFakeDevicePlay asks
    // this first and then tests the frame pointer.
    bool hasRendererCallbacks = false;
    QuiloLocalRendererHostCallbacks rendererCallbacks{};
    void* hostContext = nullptr;
    // Set for virtual speakers. On another speaker it stays null, and a frame played to that
    // speaker is counted without a callback.
    QuiloLocalSpeakerVirtualFrame speakerFrame = nullptr;
    void* speakerUserData = nullptr;
};

// Guards gCalls_. It is held just long enough to append, copy or clear, and is not recursive, so
// no callback or hook may run while it is held.
static std::mutex gCallsLock_;
static std::vector<std::string> gCalls_;

// There is no check here: the handle must be non-null and must hold a QuiloFakeObject_. A generic
// device handle holds another record, and its wrapped fake has to be fetched through Generic_
// first.
static QuiloFakeObject_* Object_(const ZelSharedPtr* handle)
{
    return static_cast<QuiloFakeObject_*>(handle->object);
}

// Answers "NULL" for a null handle, an empty one, or a name without data, so a line can be
// recorded in those cases too. Otherwise the pointer leads into the fake and is good while the
// fake lives.
const char* QuiloFakeObjectName(const ZelSharedPtr* object)
{
    return object && object->object && Object_(object)->name.data ? Object_(object)->name.data : "NULL";
}

// Builds the line as function, first name, then the second name and the extra text where given,
// separated by single spaces. A camera "cam" added to a renderer "view" with mode 1 gives
// "QuiloRemoteCameraAddToLocalRenderer cam view 1". A null b is left out, while an empty handle
// prints as "NULL".
static void Record_(const char* function, const ZelSharedPtr* a, const ZelSharedPtr* b = NULL,
                    const char* extra = NULL)
{
    std::string line = std::string(function) + " " + QuiloFakeObjectName(a);
    if (b)
        line += std::string(" ") + QuiloFakeObjectName(b);
    if (extra)
        line += std::string(" ") + extra;
    {
        // The inner scope gives the lock back before the hook below runs. A hook that reads the
        // recorded calls would otherwise block on this mutex in its own thread.
        std::lock_guard<std::mutex> hold(gCallsLock_);
        gCalls_.push_back(line);
    }
    /* A test can look at what the caller holds while it calls the device. */
    ZEL_TEST_HOOK(function);
}

// Returns a copy, so the caller can walk through it while other threads go on recording.
std::vector<std::string> QuiloFakeDeviceCalls(void)
{
    std::lock_guard<std::mutex> hold(gCallsLock_);
    return gCalls_;
}

// Matches plain text at the start of the line, so "QuiloLocalCameraDisable" also finds the lines
// of QuiloLocalCameraDisableIfVideoCapturer. A prefix that ends in a space after the function name
// keeps the two apart.
std::vector<std::string> QuiloFakeDeviceCallsStartingWith(const char* prefix)
{
    std::vector<std::string> all = QuiloFakeDeviceCalls(), found;
    // A line shorter than the prefix compares as unequal and is skipped.
    for (const std::string& line : all)
        if (line.compare(0, strlen(prefix), prefix) == 0)
            found.push_back(line);
    return found;
}

void QuiloFakeDeviceCallsClear(void)
{
    std::lock_guard<std::mutex> hold(gCallsLock_);
    gCalls_.clear();
}

// Runs when the last strong reference is gone. The C members are released by hand; delete then
// takes care of the C++ strings and vectors.
static void Delete_(void* object, ZelAllocator*)
{
    QuiloFakeObject_* o = static_cast<QuiloFakeObject_*>(object);
    ZelStringDestruct(&o->name);
    ZelSharedPtrDestruct(&o->participant);
    ZelWeakPtrDestruct(&o->room);
    ZelWeakPtrDestruct(&o->callWeak);
    ZelPropertiesDestruct(&o->properties);
    ZelStringDestruct(&o->idText);
    delete o;
}

// The weak pointers start out as constructed defaults, which is what allows the setters for room
// and call to destruct the old value without asking whether there was one. Returns what
// ZelSharedPtrConstruct returns, and callers treat NULL as a failure.
ZelSharedPtr* QuiloFakeObjectConstruct(ZelSharedPtr* handle, const char* name)
{
    QuiloFakeObject_* o = new QuiloFakeObject_;
    ZelStringConstructCStr(&o->name, name, ZelAllocatorGetDefault());
    ZelSharedPtrConstructDefault(&o->participant);
    ZelWeakPtrConstructDefault(&o->room);
    ZelWeakPtrConstructDefault(&o->callWeak);
    ZelPropertiesConstruct(&o->properties, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&o->idText, ZelAllocatorGetDefault());
    return ZelSharedPtrConstruct(handle, o, Delete_, ZelAllocatorGetDefault());
}

void QuiloFakeObjectSetSuspended(const ZelSharedPtr* object, bool suspended)
{
    Object_(object)->suspended = suspended;
}
bool QuiloFakeObjectIsSuspended(const ZelSharedPtr* object)
{
    return Object_(object)->suspended;
}
bool QuiloFakeObjectIsAdvancedSelected(const ZelSharedPtr* object)
{
    return Object_(object)->advanced;
}
// Sets the camera id to which QuiloLocalCameraControlProcessRemoteFecc_ will answer true.
void QuiloFakeObjectSetFeccId(const ZelSharedPtr* object, const char* cameraId)
{
    Object_(object)->feccId = cameraId;
}
void QuiloFakeObjectSetParticipant(const ZelSharedPtr* object, const ZelSharedPtr* participant)
{
    ZelSharedPtrAssign(&Object_(object)->participant, participant);
}
void QuiloFakeObjectSetRoom(const ZelSharedPtr* object, const QuiloRoom* room)
{
    // A QuiloRoom is not itself a ZelSharedPtr, so a plain pointer is taken from it first and the
    // weak one is made from that. Destructing the plain pointer at the end leaves the fake with a
    // weak reference alone, so it does not keep the room alive.
    ZelSharedPtr plain;
    ZelSharedPtrConstructDefault(&plain);
    ZelSharedPtrAssignFromQuiloRoom(&plain, room);
    ZelWeakPtrDestruct(&Object_(object)->room);
    ZelWeakPtrConstructFromSharedPtr(&Object_(object)->room, &plain);
    ZelSharedPtrDestruct(&plain);
}

/* A fake room is a real room handle over a record that holds only its user and, as its id, its name. */
static void FakeRoomDelete_(void* object, ZelAllocator* allocator)
{
    // Releases just the members that QuiloFakeRoomConstruct sets up and the one the endpoint may
    // fill in. Code under test that puts something else into a fake room's record needs a matching
    // release here.
    QuiloRoomImpl* impl = static_cast<QuiloRoomImpl*>(object);
    ZelStringDestruct(&impl->id);
    ZelSharedPtrDestruct(&impl->user);
    /* The endpoint may have handed the room its composite renderer. */
    ZelWeakPtrDestruct(&impl->dynamicRenderer);
    // The record was made by placement new in memory from the allocator, so its destructor is
    // called by hand and the memory goes back with the size it was asked for.
    impl->~QuiloRoomImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloRoomImpl));
}

QuiloRoom* QuiloFakeRoomConstruct(QuiloRoom* room, const char* name, const ZelSharedPtr* user)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // Allocated and later freed through the same default allocator, which is passed on with the
    // deleter. The record is not run through the library's own room constructor, so members other
    // than id and user keep whatever QuiloRoomImpl() gives them.
    QuiloRoomImpl* impl = new (ZelAllocatorAllocate(allocator, sizeof(QuiloRoomImpl))) QuiloRoomImpl();
    ZelStringConstructCStr(&impl->id, name, allocator);
    // Without a user the member is still constructed, as an empty pointer, so that FakeRoomDelete_
    // can destruct it in both cases.
    if (user)
        ZelSharedPtrConstructCopy(&impl->user, user);
    else
        ZelSharedPtrConstructDefault(&impl->user);
    return QuiloRoomConstructWithDeleter_(room, impl, FakeRoomDelete_, allocator);
}

// The room's id holds the name given at construction. A null or empty room answers "NULL", as
// QuiloFakeObjectName does.
const char* QuiloFakeRoomName(const QuiloRoom* room)
{
    return room && room->implementation ? ZelStringCStr(&room->implementation->id) : "NULL";
}

// The old weak pointer is destructed before a new one is built in its place; building over it
// would lose the reference it holds.
void QuiloFakeObjectSetCall(const ZelSharedPtr* object, const ZelSharedPtr* call)
{
    ZelWeakPtrDestruct(&Object_(object)->callWeak);
    ZelWeakPtrConstructFromSharedPtr(&Object_(object)->callWeak, call);
}

/* ---- platform devices and managers ---- */

struct QuiloFakePlatformDevice
{
    // Passed on as the name of the fake device that DeviceOver_ builds over this platform device.
    std::string name;
    bool controllable;
};

// The test owns the result. Managers, the list of present devices and the fakes built over it keep
// its bare address, so it has to stay until they are done with it.
QuiloFakePlatformDevice* QuiloFakePlatformDeviceConstruct(const char* name, bool controllable)
{
    return new QuiloFakePlatformDevice{name, controllable};
}

// The list of present devices is not touched here. Take the device out first, with event code 1 or
// QuiloFakePlatformDevicesClear, because a manager that starts later reports each pointer in that
// list.
void QuiloFakePlatformDeviceDestruct(QuiloFakePlatformDevice* device)
{
    delete device;
}

enum
{
    // The kinds are 0 video capturers, 1 audio capturers, 2 audio playback, 3 window capturers, 4
    // screens and 5 location. They index the arrays below and pick the case in Report_, so a new
    // kind needs an entry in the name tables as well.
    kFakeKinds_ = 6,
    kFakeLocation_ = 5
};

// The library sees a pointer to this as one of its own manager types, cast on the way out and
// back. It must therefore be handed to none but the fake functions of this set.
struct QuiloFakeManager_
{
    int kind;
    std::recursive_mutex lock; /* held while reporting: a stop waits for a report in flight */
    bool started = false;
    // Holds a function pointer of a type that depends on kind. Report_ casts it back to that type
    // before the call, and the two casts have to agree.
    void* callback = nullptr;
    void* userData = nullptr;
    // Used by screens alone, whose interface has one callback for arrival and another for removal
    // instead of a code.
    ZelScreenManagerCallback onRemoved = nullptr;
};

// Taken before a manager's own lock wherever both are needed. It is recursive because reports are
// made while it is held, and the callback may start or construct a manager on the same thread.
static std::recursive_mutex gManagersLock_;
static std::vector<QuiloFakeManager_*> gManagers_;
// The devices present now, in the order they appeared. The lists belong to no manager, so they
// outlast the managers and a test has to clear them before the next one.
static std::vector<QuiloFakePlatformDevice*> gPresent_[kFakeKinds_];
// One-shot flags: the next start or construct of the kind uses the flag up, and the one after it
// works again.
static bool gFailNext_[kFakeKinds_];
static bool gFailNextConstruct_[kFakeKinds_];

void QuiloFakeManagerFailNextStart(int kind)
{
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    gFailNext_[kind] = true;
}

void QuiloFakeManagerFailNextConstruct(int kind)
{
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    gFailNextConstruct_[kind] = true;
}

// Empties the lists without reporting a removal, so started managers are not told that the devices
// have gone.
void QuiloFakePlatformDevicesClear(void)
{
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    for (auto& present : gPresent_)
        present.clear();
}

// Its callers hold gManagersLock_. The manager's own lock is kept for the whole callback, which is
// what makes a stop on another thread wait until the report is over. A manager that is not started
// reports nothing.
static void Report_(QuiloFakeManager_* manager, uint32_t code, QuiloFakePlatformDevice* device)
{
    std::lock_guard<std::recursive_mutex> hold(manager->lock);
    if (!manager->started)
        return;
    // Going through void* allows the cast to the platform type each callback expects. The address
    // is unchanged, so DeviceOver_ can turn it back into the fake platform device.
    void* platform = device;
    switch (manager->kind)
    {
    case 0:
        reinterpret_cast<ZelVideoCapturerManagerCallback>(manager->callback)(
            reinterpret_cast<ZelVideoCapturerManager*>(manager), code,
            static_cast<ZelVideoCapturer*>(platform), manager->userData);
        break;
    case 1:
        reinterpret_cast<ZelAudioCapturerManagerCallback>(manager->callback)(
            reinterpret_cast<ZelAudioCapturerManager*>(manager), code,
            static_cast<ZelAudioCapturer*>(platform), manager->userData);
        break;
    case 2:
        reinterpret_cast<ZelAudioPlaybackManagerCallback>(manager->callback)(
            reinterpret_cast<ZelAudioPlaybackManager*>(manager), code,
            static_cast<ZelAudioPlaybackDevice*>(platform), manager->userData);
        break;
    case 3:
        reinterpret_cast<QuiloWindowCapturerManagerCallback>(manager->callback)(
            reinterpret_cast<ZelWindowCapturerManager*>(manager), code,
            static_cast<ZelWindowCapturer*>(platform), manager->userData);
        break;
    // Screen callbacks take no code: code 0 goes to the callback for added screens, and another
    // code to the one for removed screens. Location has no case here, since its position is
    // delivered by QuiloLocationManagerStart.
    case 4:
        (code == 0 ? reinterpret_cast<ZelScreenManagerCallback>(manager->callback)
                   : manager->onRemoved)(reinterpret_cast<ZelScreenManager*>(manager),
                                         static_cast<ZelScreen*>(platform), manager->userData);
        break;
    }
}

// The device is stored before it is reported, so a manager started from within one of the
// callbacks finds it in the list too. Adding the same device twice stores it twice, and a later
// start would then report it twice.
void QuiloFakePlatformDeviceAppear(int kind, QuiloFakePlatformDevice* device)
{
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    gPresent_[kind].push_back(device);
    for (QuiloFakeManager_* manager : gManagers_)
        if (manager->kind == kind)
            Report_(manager, 0, device);
}

void QuiloFakePlatformDeviceEvent(int kind, uint32_t code, QuiloFakePlatformDevice* device)
{
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    // Code 1 stands for removal. The device leaves the list before the reports go out, so a
    // manager that starts afterwards is not told of it. Other codes are just passed on and leave
    // the list as it is.
    if (code == 1)
        gPresent_[kind].erase(std::remove(gPresent_[kind].begin(), gPresent_[kind].end(), device),
                              gPresent_[kind].end());
    for (QuiloFakeManager_* manager : gManagers_)
        if (manager->kind == kind)
            Report_(manager, code, device);
}

// Returns NULL once after QuiloFakeManagerFailNextConstruct. A new manager is registered at once
// but not started, so Report_ passes over it until ManagerStart_ has run.
static QuiloFakeManager_* ManagerConstruct_(int kind)
{
    {
        std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
        // Reads and clears the flag in one step under the lock, so that exactly one construct
        // fails.
        if (std::exchange(gFailNextConstruct_[kind], false))
            return nullptr;
    }
    QuiloFakeManager_* manager = new QuiloFakeManager_;
    manager->kind = kind;
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    gManagers_.push_back(manager);
    return manager;
}

// The manager first leaves the registry, so that no further report can pick it, and is then locked
// once to let a running report finish. Deleting it before both steps could pull it from under a
// callback.
static void ManagerDestruct_(void* pointer)
{
    QuiloFakeManager_* manager = static_cast<QuiloFakeManager_*>(pointer);
    {
        std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
        gManagers_.erase(std::remove(gManagers_.begin(), gManagers_.end(), manager), gManagers_.end());
    }
    {
        // The inner scope ends the guard before the delete, because a mutex must not be destroyed
        // while it is locked.
        std::lock_guard<std::recursive_mutex> wait(manager->lock);
    }
    delete manager;
}

// Indexed by kind, so the order must follow the numbering of the kinds. The recorded names begin
// with Zel although the functions called begin with Quilo, and the line holds nothing after the
// name.
static const char* const kStartNames_[kFakeKinds_] = {
    "ZelVideoCapturerManagerStart",  "ZelAudioCapturerManagerStart", "ZelAudioPlaybackManagerStart",
    "ZelWindowCapturerManagerStart", "ZelScreenManagerStart",        "ZelLocationManagerStart"};
static const char* const kStopNames_[kFakeKinds_] = {
    "ZelVideoCapturerManagerStop",  "ZelAudioCapturerManagerStop", "ZelAudioPlaybackManagerStop",
    "ZelWindowCapturerManagerStop", "ZelScreenManagerStop",        "ZelLocationManagerStop"};

// A null callback or null user data keeps the value stored earlier. Screens depend on this, since
// they hand theirs over at construction and start with two nulls.
static ZelBool ManagerStart_(void* pointer, void* callback, void* userData)
{
    QuiloFakeManager_* manager = static_cast<QuiloFakeManager_*>(pointer);
    {
        // Recorded before the outcome is known, so a start that is made to fail leaves a line as
        // well.
        std::lock_guard<std::mutex> hold(gCallsLock_);
        gCalls_.push_back(kStartNames_[manager->kind]);
    }
    std::lock_guard<std::recursive_mutex> hold(gManagersLock_);
    // Uses up the flag and returns before the manager is touched, so after a failed start it is in
    // the state it had before.
    if (gFailNext_[manager->kind])
    {
        gFailNext_[manager->kind] = false;
        return ZEL_FALSE;
    }
    {
        std::lock_guard<std::recursive_mutex> own(manager->lock);
        if (callback)
            manager->callback = callback;
        manager->userData = userData ? userData : manager->userData;
        manager->started = true;
    }
    // started has to be set by now, or Report_ would drop these. gManagersLock_ is still held, so
    // no device can appear between the start and this loop and be reported both here and by
    // QuiloFakePlatformDeviceAppear.
    for (QuiloFakePlatformDevice* device : gPresent_[manager->kind])
        Report_(manager, 0, device);
    return ZEL_TRUE;
}

static void ManagerStop_(void* pointer)
{
    QuiloFakeManager_* manager = static_cast<QuiloFakeManager_*>(pointer);
    {
        std::lock_guard<std::mutex> hold(gCallsLock_);
        gCalls_.push_back(kStopNames_[manager->kind]);
    }
    // Waits for a report that is running on another thread; after that Report_ finds started false
    // and makes no further call. Because the lock is recursive, a callback may stop its own
    // manager without blocking.
    std::lock_guard<std::recursive_mutex> hold(manager->lock);
    manager->started = false;
}

// Writes the construct, destruct and start functions of one manager type over the shared helpers.
// The number passed as kind must be the one whose case in Report_ casts to the same callback type.
// The stop functions are written out below.
#define QUILO_FAKE_MANAGER_(Kind, Callback, kind)                                                            \
    Zel##Kind##Manager* Quilo##Kind##ManagerConstruct(ZelAllocator*)                                         \
    {                                                                                                        \
        return reinterpret_cast<Zel##Kind##Manager*>(ManagerConstruct_(kind));                               \
    }                                                                                                        \
    void Quilo##Kind##ManagerDestruct(Zel##Kind##Manager* manager)                                           \
    {                                                                                                        \
        ManagerDestruct_(manager);                                                                           \
    }                                                                                                        \
    ZelBool Quilo##Kind##ManagerStart(Zel##Kind##Manager* manager, Callback callback, void* userData)        \
    {                                                                                                        \
        return ManagerStart_(manager, reinterpret_cast<void*>(callback), userData);                          \
    }
QUILO_FAKE_MANAGER_(VideoCapturer, ZelVideoCapturerManagerCallback, 0)
QUILO_FAKE_MANAGER_(AudioCapturer, ZelAudioCapturerManagerCallback, 1)
QUILO_FAKE_MANAGER_(AudioPlayback, ZelAudioPlaybackManagerCallback, 2)
QUILO_FAKE_MANAGER_(WindowCapturer, QuiloWindowCapturerManagerCallback, 3)
#undef QUILO_FAKE_MANAGER_

void QuiloVideoCapturerManagerStop(ZelVideoCapturerManager* manager)
{
    ManagerStop_(manager);
}
void QuiloAudioCapturerManagerStop(ZelAudioCapturerManager* manager)
{
    ManagerStop_(manager);
}
void QuiloAudioPlaybackManagerStop(ZelAudioPlaybackManager* manager)
{
    ManagerStop_(manager);
}
void QuiloWindowCapturerManagerStop(ZelWindowCapturerManager* manager)
{
    ManagerStop_(manager);
}

// Screens receive both callbacks and the user data here and not at the start, so they are stored
// on the new manager straight away. A construct that was told to fail returns NULL before that.
ZelScreenManager* QuiloScreenManagerConstruct(ZelScreenManagerCallback onAdded,
                                            ZelScreenManagerCallback onRemoved, void* userData, ZelAllocator*)
{
    QuiloFakeManager_* manager = ManagerConstruct_(4);
    if (manager == nullptr)
        return nullptr;
    manager->callback = reinterpret_cast<void*>(onAdded);
    manager->onRemoved = onRemoved;
    manager->userData = userData;
    return reinterpret_cast<ZelScreenManager*>(manager);
}
void QuiloScreenManagerDestruct(ZelScreenManager* manager)
{
    ManagerDestruct_(manager);
}
ZelBool QuiloScreenManagerStart(ZelScreenManager* manager)
{
    // The nulls leave the callback and user data from construction in place.
    return ManagerStart_(manager, NULL, NULL);
}
void QuiloScreenManagerStop(ZelScreenManager* manager)
{
    ManagerStop_(manager);
}

// Uses the common manager for construction, start, stop and the failure flags. The location itself
// does not pass through Report_.
ZelLocationManager* QuiloLocationManagerConstruct(ZelAllocator*)
{
    return reinterpret_cast<ZelLocationManager*>(ManagerConstruct_(kFakeLocation_));
}
void QuiloLocationManagerDestruct(ZelLocationManager* manager)
{
    ManagerDestruct_(manager);
}
ZelBool QuiloLocationManagerStart(ZelLocationManager* manager, ZelLocationManagerCallback callback,
                                void* context)
{
    if (!ManagerStart_(manager, reinterpret_cast<void*>(callback), context))
        return ZEL_FALSE;
    /* The last known location comes at once. */
    ZelLocation location = {45.5, -73.25, 0.0};
    // Called after ManagerStart_ has released its locks, so this report is not one that a stop on
    // another thread waits for. The location is a local variable and is valid during the call
    // alone.
    callback(manager, &location, context);
    return ZEL_TRUE;
}
ZelBool QuiloLocationManagerStop(ZelLocationManager* manager)
{
    ManagerStop_(manager);
    return ZEL_TRUE;
}

/* ---- local devices ---- */

static ZelSharedPtr* DeviceOver_(ZelSharedPtr* handle, const void* platform)
{
    // Turns the opaque platform pointer, as handed out by Report_, back into the fake it came
    // from. Anything else passed here would be misread.
    const QuiloFakePlatformDevice* device = static_cast<const QuiloFakePlatformDevice*>(platform);
    if (!QuiloFakeObjectConstruct(handle, device->name.c_str()))
        return NULL;
    // Kept for Uses_, which finds the device again by this address. Nothing is recorded when a
    // local device is constructed over a platform device.
    Object_(handle)->platform = platform;
    Object_(handle)->controllable = device->controllable;
    return handle;
}

// Compares addresses and not names, so two platform devices with the same name remain different.
static ZelBool Uses_(const ZelSharedPtr* object, const void* platform)
{
    return Object_(object)->platform == platform;
}

QuiloLocalCamera* QuiloLocalCameraConstruct(QuiloLocalCamera* camera, const QuiloEndpoint*,
                                            ZelVideoCapturer* capturer, ZelAllocator*)
{
    return DeviceOver_(camera, capturer);
}
const ZelString* QuiloLocalCameraGetName(const QuiloLocalCamera* camera)
{
    return &Object_(camera)->name;
}
ZelBool QuiloLocalCameraIsVideoCapturer(const QuiloLocalCamera* camera, const ZelVideoCapturer* capturer)
{
    return Uses_(camera, capturer);
}
ZelBool QuiloLocalCameraIsSuspended(const QuiloLocalCamera* camera)
{
    return Object_(camera)->suspended;
}
// Changes the flag without recording a line, unlike the setters made by QUILO_FAKE_FLAG_. A test
// reads the result through QuiloFakeObjectIsSuspended.
void QuiloLocalCameraSetSuspended(QuiloLocalCamera* camera, ZelBool suspended)
{
    Object_(camera)->suspended = suspended;
}
ZelBool QuiloLocalCameraGetPhysicalControl(const QuiloLocalCamera* camera)
{
    return Object_(camera)->controllable;
}

#define QUILO_FAKE_RECORD_1_(Function, Type)                                                                 \
    void Function(Type* device)                                                                              \
    {                                                                                                        \
        Record_(__func__, device);                                                                           \
    }
// Inside the generated function __func__ is the API function's own name, so that is what the
// recorded line begins with. The call changes nothing on the fake and reports success.
#define QUILO_FAKE_RECORD_BOOL_1_(Function, Type)                                                            \
    ZelBool Function(Type* device)                                                                           \
    {                                                                                                        \
        Record_(__func__, device);                                                                           \
        return ZEL_TRUE;                                                                                     \
    }
// The recorded line names the device first and the renderer or speaker second. No link between the
// two is stored, so a removal without an earlier addition succeeds as well.
#define QUILO_FAKE_RECORD_2_(Function, Type, Other)                                                          \
    ZelBool Function(Type* device, Other* other)                                                             \
    {                                                                                                        \
        Record_(__func__, device, other);                                                                    \
        return ZEL_TRUE;                                                                                     \
    }
// For additions that return an id. The answer is 1 each time, so the id does not tell two
// additions apart.
#define QUILO_FAKE_RECORD_ID_2_(Function, Type, Other)                                                       \
    uint64_t Function(Type* device, Other* other)                                                            \
    {                                                                                                        \
        Record_(__func__, device, other);                                                                    \
        return 1;                                                                                            \
    }
#define QUILO_FAKE_RECORD_VOID_2_(Function, Type, Other)                                                     \
    void Function(Type* device, Other* other)                                                                \
    {                                                                                                        \
        Record_(__func__, device, other);                                                                    \
    }
// Stores the value first and records it afterwards, so a hook reached from Record_ already sees
// the new state. Switching "cam" on gives "QuiloLocalCameraSetSelectedAdvanced cam 1", and
// switching it off ends the line in 0.
#define QUILO_FAKE_FLAG_(Function, Type, field)                                                              \
    void Function(Type* device, ZelBool on)                                                                  \
    {                                                                                                        \
        Object_(device)->field = on;                                                                         \
        Record_(__func__, device, NULL, on ? "1" : "0");                                                     \
    }
// Records the switch as 1 or 0 but keeps no state, so the recorded line is the one trace of the
// call.
#define QUILO_FAKE_SWITCH_(Function, Type)                                                                   \
    void Function(Type* device, ZelBool on)                                                                  \
    {                                                                                                        \
        Record_(__func__, device, NULL, on ? "1" : "0");                                                     \
    }
// A device built over another platform object answers false and leaves no line. When the endpoint
// asks a whole list of devices, the recorded calls thus name just the one that matched.
#define QUILO_FAKE_DISABLE_IF_BOOL_(Function, Type, Platform)                                                \
    ZelBool Function(Type* device, const Platform* platform)                                                 \
    {                                                                                                        \
        if (!Uses_(device, platform))                                                                        \
            return ZEL_FALSE;                                                                                \
        Record_(__func__, device);                                                                           \
        return ZEL_TRUE;                                                                                     \
    }
#define QUILO_FAKE_SWITCH_BOOL_(Function, Type)                                                              \
    ZelBool Function(Type* device, ZelBool on)                                                               \
    {                                                                                                        \
        Record_(__func__, device, NULL, on ? "1" : "0");                                                     \
        return ZEL_TRUE;                                                                                     \
    }

QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalCameraDisable, QuiloLocalCamera)
QUILO_FAKE_DISABLE_IF_BOOL_(QuiloLocalCameraDisableIfVideoCapturer, QuiloLocalCamera, ZelVideoCapturer)
QUILO_FAKE_FLAG_(QuiloLocalCameraSetSelectedAdvanced, QuiloLocalCamera, advanced)
QUILO_FAKE_RECORD_ID_2_(QuiloLocalCameraAddToLocalRenderer, QuiloLocalCamera, QuiloLocalRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalCameraRemoveFromLocalRenderer, QuiloLocalCamera, QuiloLocalRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalCameraRemoveFromRemoteRenderer, QuiloLocalCamera, QuiloRemoteRenderer)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalCameraScheduleReconfigure_, QuiloLocalCamera)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalCameraReconfigureAsync, QuiloLocalCamera)
ZelBool QuiloLocalCameraApplyCpuProfile_(QuiloLocalCamera* camera, QuiloEndpoint*)
{
    Record_(__func__, camera);
    return ZEL_TRUE;
}
ZelBool QuiloLocalCameraSetAudioEnergy_(QuiloLocalCamera* camera, uint32_t energy)
{
    // Printed as a signed number, so a negative level that was passed through the unsigned
    // parameter can be read in the line: 4294967295 appears as -1.
    Record_(__func__, camera, NULL, std::to_string((int32_t)energy).c_str());
    return ZEL_TRUE;
}
QUILO_FAKE_SWITCH_BOOL_(QuiloLocalCameraShowCameraControl, QuiloLocalCamera)
QUILO_FAKE_SWITCH_BOOL_(QuiloLocalCameraAllowRemoteCameraControl, QuiloLocalCamera)
QUILO_FAKE_SWITCH_(QuiloLocalCameraSetControlDigital, QuiloLocalCamera)

ZelBool QuiloLocalCameraControlProcessRemoteFecc_(QuiloLocalCamera* camera, const ZelFeccCommand* command)
{
    // Recorded whether or not the camera is the one meant. The command pointer is read as a C
    // string and compared by text with the id from QuiloFakeObjectSetFeccId; a camera that was
    // given no id matches just an empty command.
    Record_(__func__, camera);
    return Object_(camera)->feccId == reinterpret_cast<const char*>(command);
}
/* A test's command is the camera id it names. */
const char* ZelFeccCommandGetCameraId(const ZelFeccCommand* command)
{
    return reinterpret_cast<const char*>(command);
}

QuiloLocalMicrophone* QuiloLocalMicrophoneConstruct(QuiloLocalMicrophone* microphone, const QuiloEndpoint*,
                                                    ZelAudioCapturer* capturer, ZelAllocator*)
{
    return DeviceOver_(microphone, capturer);
}
const ZelString* QuiloLocalMicrophoneGetName(const QuiloLocalMicrophone* microphone)
{
    return &Object_(microphone)->name;
}
ZelBool QuiloLocalMicrophoneUsesAudioCapturer(const QuiloLocalMicrophone* microphone,
                                              const ZelAudioCapturer* capturer)
{
    return Uses_(microphone, capturer);
}
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalMicrophoneDisable, QuiloLocalMicrophone)
QUILO_FAKE_DISABLE_IF_BOOL_(QuiloLocalMicrophoneDisableIfAudioCapturer, QuiloLocalMicrophone, ZelAudioCapturer)
QUILO_FAKE_FLAG_(QuiloLocalMicrophoneSetAdvancedSelected, QuiloLocalMicrophone, advanced)
ZelBool QuiloLocalMicrophoneIsPreviewedPreCall(const QuiloLocalMicrophone* microphone)
{
    // Reads back what QuiloLocalMicrophoneSetPreviewedPreCall stored. The query itself leaves no
    // line.
    return Object_(microphone)->previewed;
}
QUILO_FAKE_FLAG_(QuiloLocalMicrophoneSetPreviewedPreCall, QuiloLocalMicrophone, previewed)
QUILO_FAKE_RECORD_2_(QuiloLocalMicrophoneAddToLocalSpeaker, QuiloLocalMicrophone, QuiloLocalSpeaker)
QUILO_FAKE_RECORD_2_(QuiloLocalMicrophoneAddToRemoteSpeaker, QuiloLocalMicrophone, QuiloRemoteSpeaker)
QUILO_FAKE_RECORD_2_(QuiloLocalMicrophoneRemoveFromLocalSpeaker, QuiloLocalMicrophone, QuiloLocalSpeaker)
QUILO_FAKE_RECORD_2_(QuiloLocalMicrophoneRemoveFromRemoteSpeaker, QuiloLocalMicrophone, QuiloRemoteSpeaker)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalMicrophoneReconfigureAsync, QuiloLocalMicrophone)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalMicrophonePause, QuiloLocalMicrophone)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalMicrophoneResume, QuiloLocalMicrophone)

QuiloLocalSpeaker* QuiloLocalSpeakerConstruct(QuiloLocalSpeaker* speaker, const QuiloEndpoint*,
                                              ZelAudioPlaybackDevice* device, ZelAllocator*)
{
    return DeviceOver_(speaker, device);
}
const ZelString* QuiloLocalSpeakerGetName(const QuiloLocalSpeaker* speaker)
{
    return &Object_(speaker)->name;
}
ZelBool QuiloLocalSpeakerUsesDevice(const QuiloLocalSpeaker* speaker, const ZelAudioPlaybackDevice* device)
{
    return Uses_(speaker, device);
}
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalSpeakerDisable, QuiloLocalSpeaker)
QUILO_FAKE_DISABLE_IF_BOOL_(QuiloLocalSpeakerDisableIfAudioPlaybackDevice, QuiloLocalSpeaker,
                       ZelAudioPlaybackDevice)
QUILO_FAKE_FLAG_(QuiloLocalSpeakerSetAdvancedSelected, QuiloLocalSpeaker, advanced)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalSpeakerReconfigureAsync, QuiloLocalSpeaker)

/* Statistics: a suspended fake does not report; any other reports its name as name and id. */
ZelBool QuiloLocalMicrophoneGetStats(const QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneStats* stats)
{
    if (Object_(microphone)->suspended)
        return ZEL_FALSE;
    // Assigning replaces the text of an existing string, so the caller must pass in stats that
    // have been constructed. The other fields, apart from the sample rate set below, keep what the
    // caller put there.
    ZelStringAssign(&stats->name, &Object_(microphone)->name);
    ZelStringAssign(&stats->id, &Object_(microphone)->name);
    stats->sampleRateSet = 48000;
    return ZEL_TRUE;
}
ZelBool QuiloLocalSpeakerGetStats(const QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStats* stats)
{
    if (Object_(speaker)->suspended)
        return ZEL_FALSE;
    ZelStringAssign(&stats->name, &Object_(speaker)->name);
    ZelStringAssign(&stats->id, &Object_(speaker)->name);
    return ZEL_TRUE;
}

QuiloLocalMonitor* QuiloLocalMonitorConstruct(QuiloLocalMonitor* monitor, const QuiloEndpoint*,
                                              ZelScreen* screen, ZelAllocator*)
{
    return DeviceOver_(monitor, screen);
}
const ZelString* QuiloLocalMonitorGetName(const QuiloLocalMonitor* monitor)
{
    return &Object_(monitor)->name;
}
/* The real monitor matches by the screen's id, not by the record's address. */
ZelBool QuiloLocalMonitorIsScreen(const QuiloLocalMonitor* monitor, const ZelString* screenId)
{
    const ZelScreen* screen = static_cast<const ZelScreen*>(Object_(monitor)->platform);
    return screen != NULL && screenId != NULL && ZelStringEqual(&screen->id, screenId);
}
ZelBool QuiloLocalMonitorDisableIfScreen(QuiloLocalMonitor* monitor, const ZelString* screenId)
{
    // Matches by the screen's id where the other disable-if functions compare addresses. A null id
    // or a different one gives false and no line.
    if (!QuiloLocalMonitorIsScreen(monitor, screenId))
        return ZEL_FALSE;
    Record_(__func__, monitor);
    return ZEL_TRUE;
}
QUILO_FAKE_FLAG_(QuiloLocalMonitorSetSelectedAdvanced, QuiloLocalMonitor, advanced)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalMonitorReconfigureAsync, QuiloLocalMonitor)
QUILO_FAKE_RECORD_ID_2_(QuiloLocalMonitorAddToLocalRenderer, QuiloLocalMonitor, QuiloLocalRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalMonitorRemoveFromLocalRenderer, QuiloLocalMonitor, QuiloLocalRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalMonitorRemoveFromRemoteRenderer, QuiloLocalMonitor, QuiloRemoteRenderer)

QuiloLocalWindowShare* QuiloLocalWindowShareConstruct(QuiloLocalWindowShare* share, const QuiloEndpoint*,
                                                      ZelWindowCapturer* capturer, ZelAllocator*)
{
    return DeviceOver_(share, capturer);
}
const ZelString* QuiloLocalWindowShareGetName(const QuiloLocalWindowShare* share)
{
    return &Object_(share)->name;
}
ZelBool QuiloLocalWindowShareUsesWindowCapturer(const QuiloLocalWindowShare* share,
                                                const ZelWindowCapturer* capturer)
{
    return Uses_(share, capturer);
}
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalWindowShareDisable, QuiloLocalWindowShare)
QUILO_FAKE_DISABLE_IF_BOOL_(QuiloLocalWindowShareDisableIfWindowCapturer, QuiloLocalWindowShare,
                            ZelWindowCapturer)
QUILO_FAKE_FLAG_(QuiloLocalWindowShareSetAdvancedSelected, QuiloLocalWindowShare, advanced)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalWindowShareReconfigureAsync, QuiloLocalWindowShare)
QUILO_FAKE_RECORD_ID_2_(QuiloLocalWindowShareAddToLocalRenderer, QuiloLocalWindowShare, QuiloLocalRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalWindowShareRemoveFromLocalRenderer, QuiloLocalWindowShare, QuiloLocalRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalWindowShareRemoveFromRemoteRenderer, QuiloLocalWindowShare,
                     QuiloRemoteRenderer)

/* ---- remote devices and their owners ---- */

const ZelString* QuiloRemoteCameraGetName(const QuiloRemoteCamera* camera)
{
    return &Object_(camera)->name;
}
QUILO_FAKE_RECORD_2_(QuiloRemoteCameraRemoveFromLocalRenderer, QuiloRemoteCamera, QuiloLocalRenderer)
QUILO_FAKE_SWITCH_BOOL_(QuiloRemoteCameraShowCameraControl, QuiloRemoteCamera)
QUILO_FAKE_RECORD_2_(QuiloRemoteMicrophoneRemoveFromLocalSpeaker, QuiloRemoteMicrophone, QuiloLocalSpeaker)
/* A test can hold the removal here, inside the room's state lock, where a real renderer waits for its
   layout thread. */
ZelBool QuiloRemoteWindowShareRemoveFromLocalRenderer(QuiloRemoteWindowShare* share,
                                                      QuiloLocalRenderer* renderer)
{
    Record_(__func__, share, renderer);
    // Record_ has already reached a hook under this same name, so a handler installed for it is
    // called twice for one removal.
    ZEL_TEST_HOOK("QuiloRemoteWindowShareRemoveFromLocalRenderer");
    return ZEL_TRUE;
}

/* Remote devices of participants, named by their source's id; a source named "unbuildable" gives none. */
static ZelSharedPtr* RemoteDevice_(const char* function, ZelSharedPtr* handle, const ZelRemoteSource* source,
                                   const QuiloParticipant* participant)
{
    // The source's id becomes the name of the device, so a test chooses through the source what
    // the recorded lines will say.
    const char* id = ZelRemoteSourceGetIdCStr(source);
    if (strcmp(id, "unbuildable") == 0)
        return NULL;
    QuiloFakeObjectConstruct(handle, id);
    /* Kept weakly here: a fake does not hold its participant alive. */
    (void)participant;
    // Recorded after the construction, since the line needs the name. The new device has no
    // participant to report: the participant getters answer NULL for it until a test calls
    // QuiloFakeObjectSetParticipant.
    Record_(function, handle);
    return handle;
}
QuiloRemoteCamera* QuiloRemoteCameraConstruct(QuiloRemoteCamera* camera, const ZelRemoteSource* source,
                                              const QuiloParticipant* participant, ZelAllocator*)
{
    return RemoteDevice_(__func__, camera, source, participant);
}
QuiloRemoteWindowShare* QuiloRemoteWindowShareConstruct(QuiloRemoteWindowShare* share, const ZelRemoteSource* source,
                                                        const QuiloParticipant* participant, ZelAllocator*)
{
    return RemoteDevice_(__func__, share, source, participant);
}
QuiloRemoteMicrophone* QuiloRemoteMicrophoneConstruct(QuiloRemoteMicrophone* microphone,
                                                      const QuiloParticipant* participant,
                                                      const ZelRemoteSource* source, ZelAllocator*)
{
    // This constructor takes the participant before the source, while those for cameras and window
    // shares take the source first. RemoteDevice_ expects the source first.
    return RemoteDevice_(__func__, microphone, source, participant);
}
QUILO_FAKE_RECORD_BOOL_1_(QuiloRemoteCameraDisable, QuiloRemoteCamera)
QUILO_FAKE_RECORD_BOOL_1_(QuiloRemoteWindowShareDisable, QuiloRemoteWindowShare)
QUILO_FAKE_RECORD_BOOL_1_(QuiloRemoteMicrophoneDisable, QuiloRemoteMicrophone)
QUILO_FAKE_FLAG_(QuiloRemoteCameraSetControllable, QuiloRemoteCamera, controllable)
ZelBool QuiloRemoteCameraIsControllable(const QuiloRemoteCamera* camera)
{
    return Object_(camera)->controllable;
}
ZelBool QuiloRemoteCameraMediaReceived(QuiloRemoteCamera* camera, const ZelSharedPtr*)
{
    // Just the arrival is recorded; the media itself is not looked at, here or in the two
    // functions that follow.
    Record_(__func__, camera);
    return ZEL_TRUE;
}
ZelBool QuiloRemoteWindowShareMediaReceived(QuiloRemoteWindowShare* share, const ZelSharedPtr*)
{
    Record_(__func__, share);
    return ZEL_TRUE;
}
ZelBool QuiloRemoteMicrophoneMediaReceived(QuiloRemoteMicrophone* microphone, ZelAudioFrame*)
{
    Record_(__func__, microphone);
    return ZEL_TRUE;
}
ZelBool QuiloRemoteCameraSetStreamDelay(QuiloRemoteCamera* camera, int64_t minimum, int64_t maximum)
{
    // The line ends in the minimum and then the maximum, as in "QuiloRemoteCameraSetStreamDelay
    // cam 0 200".
    Record_(__func__, camera, NULL, (std::to_string(minimum) + " " + std::to_string(maximum)).c_str());
    return ZEL_TRUE;
}
ZelBool QuiloRemoteCameraSetAudioEnergy(QuiloRemoteCamera* camera, uint32_t energy)
{
    // Signed for the same reason as the local camera's energy: a negative level stays readable in
    // the line.
    Record_(__func__, camera, NULL, std::to_string(static_cast<int32_t>(energy)).c_str());
    return ZEL_TRUE;
}
/* The fake cameras and window shares report nothing to the endpoint's snapshot. */
ZelBool QuiloLocalCameraCollectStats(const QuiloLocalCamera*, QuiloLocalVideoSourceStats*)
{
    return ZEL_FALSE;
}
ZelBool QuiloLocalCameraGetStats(const QuiloLocalCamera*, QuiloLocalVideoSourceStats*)
{
    return ZEL_FALSE;
}
ZelBool QuiloLocalWindowShareGetStats(const QuiloLocalWindowShare*, QuiloLocalVideoSourceStats*)
{
    return ZEL_FALSE;
}
ZelBool QuiloLocalMonitorGetStats(const QuiloLocalMonitor*, QuiloLocalVideoSourceStats*)
{
    return ZEL_FALSE;
}
/* A fake renderer reports its name, so that the snapshot's list of renderers can be read back. */
ZelBool QuiloLocalRendererGetStats(const QuiloLocalRenderer* renderer, QuiloLocalRendererStats* stats)
{
    Record_(__func__, renderer);
    ZelStringAssignCStr(&stats->name, QuiloFakeObjectName(renderer));
    return ZEL_TRUE;
}
ZelBool QuiloRemoteCameraGetStats(const QuiloRemoteCamera*, QuiloRemoteVideoSourceStats*)
{
    // Reports success without writing to the stats, so the caller goes on with the values it
    // constructed them with. Remote window shares do the same, while remote microphones report
    // that they have none.
    return ZEL_TRUE;
}
ZelBool QuiloRemoteWindowShareGetStats(const QuiloRemoteWindowShare*, QuiloRemoteVideoSourceStats*)
{
    return ZEL_TRUE;
}
ZelBool QuiloRemoteMicrophoneGetStats(const QuiloRemoteMicrophone*, QuiloRemoteMicrophoneStats*)
{
    return ZEL_FALSE;
}
void QuiloFakeObjectSetPlaybackDelay(const ZelSharedPtr* object, int64_t delay)
{
    // A single delay is the case of one speaker stream, so the average that
    // QuiloRemoteMicrophoneGetPlaybackDelay works out is taken over this one value.
    QuiloFakeObjectSetSpeakerStreamDelays(object, {delay});
}
void QuiloFakeObjectSetSpeakerStreamDelays(const ZelSharedPtr* object, const std::vector<int64_t>& delays)
{
    // Replaces the whole list under its lock, so a reader on another thread sees either the old
    // delays or the new ones.
    std::lock_guard<std::mutex> hold(Object_(object)->delaysLock);
    Object_(object)->speakerDelays = delays;
}
ZelBool QuiloRemoteMicrophoneGetSpeakerStreamStats_(const QuiloRemoteMicrophone* microphone,
                                                    ZelVector_QuiloLocalSpeakerStreamStats* streamStats)
{
    std::lock_guard<std::mutex> hold(Object_(microphone)->delaysLock);
    // Appends one entry per delay, in the order the test gave them, to whatever the caller's
    // vector already holds.
    for (int64_t delay : Object_(microphone)->speakerDelays)
    {
        QuiloLocalSpeakerStreamStats entry;
        QuiloLocalSpeakerStreamStatsConstruct(&entry, ZelAllocatorGetDefault());
        // The stats field is unsigned, so a negative delay set by a test would appear as a very
        // large number: -1 becomes 18446744073709551615.
        entry.delay = (uint64_t)delay;
        const ZelBool kept = ZelVector_QuiloLocalSpeakerStreamStatsPushBack(streamStats, &entry);
        QuiloLocalSpeakerStreamStatsDestruct(&entry);
        // Checked after the entry has been destructed, so a failed push leaks nothing. The entries
        // pushed before it stay in the caller's vector.
        if (!kept)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
int64_t QuiloRemoteMicrophoneGetPlaybackDelay(const QuiloRemoteMicrophone* microphone)
{
    std::lock_guard<std::mutex> hold(Object_(microphone)->delaysLock);
    // The delays are copied into the library's own vector type so that its
    // QuiloParticipantAverageDelay_ can work out the result. The fake therefore follows the
    // library's rule for averages, including the one for an empty list.
    ZelVector<int64_t> delays;
    ZelVectorConstructDefault(&delays, ZelAllocatorGetDefault());
    for (int64_t delay : Object_(microphone)->speakerDelays)
        ZelVectorPushBack(&delays, &delay);
    const int64_t average = QuiloParticipantAverageDelay_(&delays);
    ZelVectorDestruct(&delays);
    return average;
}
void QuiloFakeObjectSetShowState(const ZelSharedPtr* object, int32_t state)
{
    Object_(object)->showState = state;
}
QuiloRemoteCameraShowState QuiloRemoteCameraGetShowState(const QuiloRemoteCamera* camera)
{
    // The state is stored as a plain number and cast here without a range check, so a test should
    // set a value the enumeration knows.
    return static_cast<QuiloRemoteCameraShowState>(Object_(camera)->showState.load());
}
const ZelString* QuiloRemoteCameraGetId(const QuiloRemoteCamera* camera)
{
    return &Object_(camera)->name;
}
const ZelString* QuiloRemoteCameraGetFullName(const QuiloRemoteCamera* camera)
{
    return &Object_(camera)->name;
}
const ZelString* QuiloRemoteMicrophoneGetName(const QuiloRemoteMicrophone* microphone)
{
    return &Object_(microphone)->name;
}
const ZelString* QuiloRemoteMicrophoneGetFullName_(const QuiloRemoteMicrophone* microphone)
{
    return &Object_(microphone)->name;
}
void QuiloRemoteMicrophoneOnDecoderCreated_(QuiloRemoteMicrophone* microphone, const ZelMediaDecoder* decoder)
{
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&decoder->media);
    // The decoder's clock rate and channel count end the line, so 48000 and 2 for a microphone
    // "mic" give "QuiloRemoteMicrophoneOnDecoderCreated_ mic 48000 2". The decoder must carry its
    // media, because the pointer is used without a check.
    Record_(__func__, microphone, NULL,
            (std::to_string(media->clockRate) + " " + std::to_string(media->channels)).c_str());
}
const ZelString* QuiloRemoteWindowShareGetName(const QuiloRemoteWindowShare* share)
{
    return &Object_(share)->name;
}
const ZelString* QuiloRemoteWindowShareGetFullName(const QuiloRemoteWindowShare* share)
{
    return &Object_(share)->name;
}
uint64_t QuiloRemoteCameraAddToLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* renderer,
                                             QuiloRemoteCameraMode mode)
{
    // The mode is written as a number at the end of the line, after the names of the camera and
    // the renderer.
    Record_(__func__, camera, renderer, std::to_string(mode).c_str());
    return 1;
}
uint64_t QuiloRemoteWindowShareAddToLocalRenderer(QuiloRemoteWindowShare* share, QuiloLocalRenderer* renderer)
{
    Record_(__func__, share, renderer);
    return 1;
}
ZelBool QuiloRemoteMicrophoneAddToLocalSpeaker(QuiloRemoteMicrophone* microphone, QuiloLocalSpeaker* speaker,
                                               QuiloRemoteMicrophoneMode mode)
{
    Record_(__func__, microphone, speaker, std::to_string(mode).c_str());
    return ZEL_TRUE;
}
ZelBool QuiloLocalMicrophonePairWithSpeaker_(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker, ZelBool pair)
{
    // The last item tells pairing, written as 1, from unpairing, written as 0.
    Record_(__func__, microphone, speaker, pair ? "1" : "0");
    return ZEL_TRUE;
}
void QuiloRemoteCameraSetShowParameters(QuiloRemoteCamera* camera, uint32_t width, uint32_t height, uint32_t frameRate,
                                        uint64_t pixelRate)
{
    // Writes the size, frame rate and pixel rate as one text: 640, 360, 30 and 1000 give
    // "640x360@30 1000". The pixel rate is the value passed in and is not worked out from the
    // others.
    Record_(__func__, camera, NULL,
            (std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(frameRate) + " " +
             std::to_string(pixelRate))
                .c_str());
}
void QuiloRemoteWindowShareSetShowParameters(QuiloRemoteWindowShare* share, uint32_t width, uint32_t height,
                                             uint32_t frameRate, uint64_t pixelRate)
{
    Record_(__func__, share, NULL,
            (std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(frameRate) + " " +
             std::to_string(pixelRate))
                .c_str());
}

static const QuiloParticipant* ParticipantOf_(const ZelSharedPtr* device)
{
    // Returns a pointer to the handle inside the fake and not a new reference. It is valid while
    // the device lives and keeps its participant, and NULL when none was set.
    return Object_(device)->participant.object ? &Object_(device)->participant : NULL;
}
const QuiloParticipant* QuiloRemoteCameraGetParticipant_(const QuiloRemoteCamera* camera)
{
    return ParticipantOf_(camera);
}
const QuiloParticipant* QuiloRemoteMicrophoneGetParticipant_(const QuiloRemoteMicrophone* microphone)
{
    return ParticipantOf_(microphone);
}
const QuiloParticipant* QuiloRemoteWindowShareGetParticipant_(const QuiloRemoteWindowShare* share)
{
    return ParticipantOf_(share);
}
const ZelWeakPtr* QuiloRemoteRendererGetRoom_(const QuiloRemoteRenderer* renderer)
{
    // Points at the fake's own weak pointer, which is empty until QuiloFakeObjectSetRoom is
    // called, so the result itself is not NULL.
    return &Object_(renderer)->room;
}
const ZelWeakPtr* QuiloRemoteRendererGetCall_(const QuiloRemoteRenderer* renderer)
{
    return &Object_(renderer)->callWeak;
}
/* Rooms over the fakes build no remote speaker, so their media enabling ends in its media failure. */
QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInRoom(QuiloRemoteSpeaker*, const QuiloRoom*, ZelAllocator*)
{
    return NULL;
}
ZelBool QuiloRemoteSpeakerDisable(QuiloRemoteSpeaker* speaker)
{
    Record_(__func__, speaker);
    return ZEL_TRUE;
}
const ZelWeakPtr* QuiloRemoteSpeakerGetRoom_(const QuiloRemoteSpeaker* speaker)
{
    return &Object_(speaker)->room;
}
const ZelWeakPtr* QuiloRemoteSpeakerGetCall_(const QuiloRemoteSpeaker* speaker)
{
    // Set by CallSink_ for a speaker built in a call, or by QuiloFakeObjectSetCall. Otherwise it
    // is an empty weak pointer.
    return &Object_(speaker)->callWeak;
}
/* A fake object stands for a speaker stream. */
ZelBool QuiloRemoteSpeakerStreamSetAudioFormat_(QuiloRemoteSpeakerStream* stream, uint32_t sampleRate,
                                                uint32_t channels)
{
    // The line ends in the sample rate and the channel count, separated by a space.
    Record_(__func__, stream, NULL, (std::to_string(sampleRate) + " " + std::to_string(channels)).c_str());
    return ZEL_TRUE;
}
const ZelString* QuiloRemoteSpeakerStreamGetName_(const QuiloRemoteSpeakerStream* stream)
{
    return &Object_(stream)->name;
}

/* ---- local renderers ---- */

QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer* renderer,
                                                const QuiloLocalMonitor* monitor, const char* name,
                                                uint32_t width, uint32_t height, uint32_t, uint32_t,
                                                ZelAllocator*)
{
    // The fake has to exist before the line is recorded, since Record_ takes the renderer's name
    // from it. A null monitor is left out of the line, so the size then follows the renderer's
    // name directly.
    if (!QuiloFakeObjectConstruct(renderer, name))
        return NULL;
    Record_(__func__, renderer, monitor, (std::to_string(width) + "x" + std::to_string(height)).c_str());
    return renderer;
}
/* No view, no renderer. */
QuiloLocalRenderer* QuiloLocalRendererConstructFromViewId(QuiloLocalRenderer* renderer, const void* viewId,
                                                          int32_t, int32_t, uint32_t, uint32_t, uint32_t,
                                                          uint32_t, ZelAllocator*)
{
    if (!viewId || !QuiloFakeObjectConstruct(renderer, "view"))
        return NULL;
    // Renderers built over a view are all named "view", so this address is what tells them apart
    // in QuiloLocalRendererCheckIfViewId. The construction is not recorded.
    Object_(renderer)->viewId = viewId;
    return renderer;
}
QuiloLocalRenderer* QuiloLocalRendererConstructWithoutWindow(QuiloLocalRenderer* renderer, uint32_t value,
                                                             ZelAllocator*)
{
    // The value becomes part of the name, so 3 gives "headless-3". The temporary string lasts
    // until the call returns, by which time the name has been copied.
    return QuiloFakeObjectConstruct(renderer, ("headless-" + std::to_string(value)).c_str());
}
const ZelString* QuiloLocalRendererGetName(const QuiloLocalRenderer* renderer)
{
    return &Object_(renderer)->name;
}
QUILO_FAKE_FLAG_(QuiloLocalRendererSetAdvancedSelected, QuiloLocalRenderer, advanced)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalRendererPause, QuiloLocalRenderer)
QUILO_FAKE_RECORD_BOOL_1_(QuiloLocalRendererResume, QuiloLocalRenderer)
/* What the room tells a renderer: nothing to see in these tests. */
void QuiloLocalRendererBindRoom_(QuiloLocalRenderer*, QuiloRoom*) {}
void QuiloLocalRendererSetMaxVideoSources_(QuiloLocalRenderer*, uint32_t) {}
ZelBool QuiloLocalRendererSetDynamicGenerationPosition(QuiloLocalRenderer*, uint32_t, int32_t, int32_t, uint32_t,
                                                       uint32_t, int64_t)
{
    return ZEL_FALSE;
}
void QuiloLocalRendererSelectedParticipantsChanged(QuiloLocalRenderer*, const ZelVector_QuiloParticipant*,
                                                   const ZelVector_QuiloParticipant*,
                                                   const ZelVector_QuiloRemoteCamera*)
{
}
void QuiloLocalRendererLoudestParticipantChanged_(QuiloLocalRenderer*, QuiloParticipant*, QuiloRemoteCamera*) {}
ZelBool QuiloLocalRendererSetDebug(QuiloLocalRenderer* renderer, ZelBool on)
{
    Record_(__func__, renderer, NULL, on ? "1" : "0");
    return ZEL_TRUE;
}

/* A call's remote sinks: named "remote renderer" and "remote speaker", each kept weakly by the call
   it was built for. */
static ZelSharedPtr* CallSink_(const char* function, ZelSharedPtr* handle, const ZelSharedPtr* call,
                               const char* name)
{
    // Shared by the two constructors for a call's sinks. The name is set before the line is
    // recorded, and the line does not mention the call.
    if (QuiloFakeObjectConstruct(handle, name) == NULL)
        return NULL;
    // Replaces the empty weak pointer that QuiloFakeObjectConstruct put there. With a weak
    // reference the sink does not keep its call alive, which would form a circle if the call owns
    // the sink.
    ZelWeakPtrDestruct(&Object_(handle)->callWeak);
    ZelWeakPtrConstructFromSharedPtr(&Object_(handle)->callWeak, call);
    Record_(function, handle);
    return handle;
}
QuiloRemoteRenderer* QuiloRemoteRendererConstructInCall(QuiloRemoteRenderer* renderer, const QuiloCall* call,
                                                        ZelAllocator*)
{
    return CallSink_(__func__, renderer, call, "remote renderer");
}
QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInCall(QuiloRemoteSpeaker* speaker, const QuiloCall* call,
                                                      ZelAllocator*)
{
    return CallSink_(__func__, speaker, call, "remote speaker");
}
QUILO_FAKE_RECORD_2_(QuiloLocalCameraAddToRemoteRenderer, QuiloLocalCamera, QuiloRemoteRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalMonitorAddToRemoteRenderer, QuiloLocalMonitor, QuiloRemoteRenderer)
QUILO_FAKE_RECORD_2_(QuiloLocalWindowShareAddToRemoteRenderer, QuiloLocalWindowShare, QuiloRemoteRenderer)

/* ---- the custom layout: views, frame listeners and generic device handles ---- */

static std::string Text_(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string Text_(const char* format, ...)
{
    // vsnprintf cuts longer text to 159 characters and a terminating zero, so a very long device
    // name shortens the recorded line instead of overrunning the buffer.
    char buffer[160];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

/* Renderers are distinguished by their view in the recorded lines: "view" with the viewId the test
   gave, or a listener's id. */
static std::string RendererText_(const ZelSharedPtr* renderer)
{
    const QuiloFakeObject_* o = Object_(renderer);
    return !o->id.empty() ? o->id : std::string(QuiloFakeObjectName(renderer));
}

// Makes lines of the same shape as Record_, with two differences: a fake that has an id is shown
// by that id, and no test hook is reached.
static void RecordRenderer_(const char* function, const ZelSharedPtr* renderer, const std::string& extra = "")
{
    std::string line = std::string(function) + " " + RendererText_(renderer);
    if (!extra.empty())
        line += " " + extra;
    std::lock_guard<std::mutex> hold(gCallsLock_);
    gCalls_.push_back(line);
}

QuiloLocalRenderer* QuiloLocalRendererConstructVirtual(QuiloLocalRenderer* renderer, const char* id, const char* name,
                                                       const QuiloLocalRendererHostCallbacks* callbacks,
                                                       void* hostContext, ZelAllocator*)
{
    if (!QuiloFakeObjectConstruct(renderer, name))
        return NULL;
    // The id is set before the line is recorded, because RendererText_ would otherwise fall back
    // to the name. It must not be null, as a std::string cannot be assigned from a null pointer.
    QuiloFakeObject_* o = Object_(renderer);
    o->id = id;
    o->hasRendererCallbacks = callbacks != NULL;
    // The table is copied, so the caller's own may go out of scope after the construction. Without
    // a table the flag stays false, and frames played to this renderer call nothing.
    if (callbacks)
        o->rendererCallbacks = *callbacks;
    o->hostContext = hostContext;
    RecordRenderer_(__func__, renderer);
    return renderer;
}
ZelBool QuiloLocalRendererCheckIfViewId(const QuiloLocalRenderer* renderer, const void* viewId)
{
    const QuiloFakeObject_* o = Object_(renderer);
    // Ruled out first, because a renderer with an id goes on to read viewId as text, and one
    // without a view would otherwise match NULL by address.
    if (viewId == NULL)
        return ZEL_FALSE;
    // For a renderer with an id, viewId is a C string and is compared by its text. For the others
    // it is an address and is compared as such. The caller therefore has to know which sort of
    // renderer it asks.
    return !o->id.empty() ? o->id == static_cast<const char*>(viewId) : o->viewId == viewId;
}
ZelBool QuiloLocalRendererViewIdIsNone(const void* viewId)
{
    // Reads a pointer-sized value at viewId, so a view whose handle is zero counts as none, just
    // like a null pointer. What viewId points to must be at least as large as a pointer.
    return viewId == NULL || *static_cast<const void* const*>(viewId) == NULL;
}
ZelBool QuiloLocalRendererSetMaxStreams(QuiloLocalRenderer* renderer, uint32_t count)
{
    RecordRenderer_(__func__, renderer, std::to_string(count));
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererSetMaxDynamicSources(QuiloLocalRenderer* renderer, uint32_t count)
{
    RecordRenderer_(__func__, renderer, std::to_string(count));
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererSetLayoutFrame(QuiloLocalRenderer* renderer, const ZelVideoFrame* frame)
{
    // Just the frame's width goes into the line, so a test that wants to tell frames apart has to
    // give them different widths. The frame must not be null.
    RecordRenderer_(__func__, renderer, std::to_string(ZelVideoFrameGetWidth(frame)));
    return ZEL_TRUE;
}
// Records the speed and the factor made from its last two digits: 150 gives "150 0.50", and 100
// gives "100 0.00" because a whole turn leaves no remainder.
ZelBool QuiloLocalRendererSetAnimationSpeed(QuiloLocalRenderer* renderer, uint32_t speed)
{
    /* The factor the renderer's layout takes: a percentage of a whole turn. */
    RecordRenderer_(__func__, renderer, Text_("%u %.2f", speed, (double)(speed % 100) * 0.01));
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererSetDisplayFlag(QuiloLocalRenderer* renderer, ZelBool flag)
{
    RecordRenderer_(__func__, renderer, flag ? "1" : "0");
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererDisable(QuiloLocalRenderer* renderer)
{
    // Just recorded. Devices attached to this renderer stay in the attachment list until they are
    // removed one by one.
    RecordRenderer_(__func__, renderer);
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererHide(QuiloLocalRenderer* renderer)
{
    RecordRenderer_(__func__, renderer);
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererShowAt(QuiloLocalRenderer* renderer, int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    // QuiloLocalRendererSetPosition writes the same four numbers, so the function name at the
    // start of the line is what separates showing a view from moving it.
    RecordRenderer_(__func__, renderer, Text_("%d %d %u %u", x, y, width, height));
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererSetPosition(QuiloLocalRenderer* renderer, int32_t x, int32_t y, uint32_t width,
                                      uint32_t height)
{
    RecordRenderer_(__func__, renderer, Text_("%d %d %u %u", x, y, width, height));
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererShowLabel(QuiloLocalRenderer* renderer, ZelBool flag)
{
    RecordRenderer_(__func__, renderer, flag ? "1" : "0");
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererShowAudioMeters(QuiloLocalRenderer* renderer, ZelBool flag)
{
    RecordRenderer_(__func__, renderer, flag ? "1" : "0");
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererSetBackgroundColor(QuiloLocalRenderer* renderer, uint8_t red, uint8_t green, uint8_t blue)
{
    RecordRenderer_(__func__, renderer, Text_("%u %u %u", red, green, blue));
    return ZEL_TRUE;
}
ZelBool QuiloLocalRendererSetProperty(QuiloLocalRenderer* renderer, const char* name, const ZelPropertyValue* value)
{
    // Properties are kept in a real property set on the fake and can be read back by name. These
    // calls leave no line in the list.
    return ZelPropertiesAddValueCStr(&Object_(renderer)->properties, name, value);
}
ZelBool QuiloLocalRendererRemoveProperty(QuiloLocalRenderer* renderer, const char* name)
{
    return ZelPropertiesRemoveValueCStr(&Object_(renderer)->properties, name);
}
ZelPropertyValue* QuiloLocalRendererGetProperty(QuiloLocalRenderer* renderer, const char* name)
{
    return ZelPropertiesGetValueCStr(&Object_(renderer)->properties, name);
}

QuiloLocalSpeaker* QuiloLocalSpeakerConstructVirtual(QuiloLocalSpeaker* speaker, const QuiloEndpoint*, const char* id,
                                                     const char* name, QuiloLocalSpeakerVirtualStart,
                                                     QuiloLocalSpeakerVirtualStop, QuiloLocalSpeakerVirtualStreamAdded,
                                                     QuiloLocalSpeakerVirtualStreamRemoved,
                                                     QuiloLocalSpeakerVirtualFrame virtualFrame, void* virtualUserData,
                                                     ZelAllocator*)
{
    // The callbacks for start, stop and streams are accepted but not kept, so they are not called
    // by the fake. Just the frame callback and its user data are stored.
    if (!QuiloFakeObjectConstruct(speaker, name))
        return NULL;
    // The id is stored twice, as a C++ string for RendererText_ and as a ZelString for
    // QuiloLocalSpeakerGetId. The two copies have to stay the same.
    Object_(speaker)->id = id;
    ZelStringAssignCStr(&Object_(speaker)->idText, id);
    Object_(speaker)->speakerFrame = virtualFrame;
    Object_(speaker)->speakerUserData = virtualUserData;
    RecordRenderer_(__func__, speaker);
    return speaker;
}
const ZelString* QuiloLocalSpeakerGetId(const QuiloLocalSpeaker* speaker)
{
    /* Speakers of the custom layout carry their id; other fakes answer with their name. */
    const QuiloFakeObject_* o = Object_(speaker);
    return o->id.empty() ? &o->name : &o->idText;
}
ZelBool QuiloLocalSpeakerAddProperty(QuiloLocalSpeaker* speaker, const char* name, const ZelPropertyValue* value)
{
    return ZelPropertiesSetValueCStr(&Object_(speaker)->properties, name, value);
}
ZelBool QuiloLocalSpeakerRemoveProperty(QuiloLocalSpeaker* speaker, const char* name)
{
    return ZelPropertiesRemoveValueCStr(&Object_(speaker)->properties, name);
}
ZelBool QuiloLocalSpeakerGetProperty(const QuiloLocalSpeaker* speaker, const char* name, ZelPropertyValue* out)
{
    const ZelPropertyValue* value =
        ZelPropertiesGetValueConstCStr(&const_cast<QuiloFakeObject_*>(Object_(speaker))->properties, name);
    // A missing name gives false and leaves out untouched. Otherwise out is constructed as a copy,
    // so it should not hold a value on entry, and the caller has to destruct it afterwards.
    return value != NULL && ZelPropertyValueConstructCopy(out, value) != NULL;
}

/* Generic device handles over the fakes, and where each device is shown or played. */
struct QuiloFakeGenericDevice_
{
    // One of the QUILO_DEVICETYPE_ values. It decides which of the ConstructFromDevice functions
    // will accept the handle.
    uint32_t kind;
    // A strong reference to the wrapped fake. Two generic handles made from the same fake have
    // separate records but share this object, which is why comparisons look at derived.object.
    ZelSharedPtr derived;
    /* A remote device's full name is "participant (device)"; a local one's is its name. */
    std::string fullName;
    ZelString fullNameText;
};

struct QuiloFakeAttachment_
{
    // A strong reference, so an attached device stays alive until it is detached. The target is
    // held weakly, so a renderer or speaker can be released while devices are still attached to
    // it.
    ZelSharedPtr generic;
    ZelWeakPtr target;
    // Tells QuiloFakeDevicePlay which callback of the target to use, as both sorts of target share
    // one record type.
    bool speaker;
};
// Guards gAttachments_. It is not held while frame callbacks run or while references are dropped,
// because either may lead back into the functions that take it.
static std::mutex gAttachmentsLock_;
static std::vector<QuiloFakeAttachment_> gAttachments_;

// Wraps a fake in a record of its own and ties the record's life to the new handle. The full name
// is built now and is not renewed later.
static QuiloDevice* GenericConstruct_(QuiloDevice* device, uint32_t kind, const ZelSharedPtr* derived)
{
    QuiloFakeGenericDevice_* record = new QuiloFakeGenericDevice_;
    record->kind = kind;
    ZelSharedPtrConstructCopy(&record->derived, derived);
    const char* name = QuiloFakeObjectName(derived);
    // Remote kinds get a full name such as "participant (cam)", with a fixed word in place of the
    // participant's real name. A local device "cam" keeps "cam".
    const bool remote = kind == QUILO_DEVICETYPE_RemoteCamera || kind == QUILO_DEVICETYPE_RemoteMicrophone ||
                        kind == QUILO_DEVICETYPE_RemoteWindowShare;
    record->fullName = remote ? std::string("participant (") + name + ")" : std::string(name);
    ZelStringConstructCStr(&record->fullNameText, record->fullName.c_str(), ZelAllocatorGetDefault());
    // The deleter undoes the two constructions above and drops the reference to the wrapped fake
    // before it frees the record.
    return ZelSharedPtrConstruct(device, record,
                                 [](void* object, ZelAllocator*)
                                 {
                                     QuiloFakeGenericDevice_* r = static_cast<QuiloFakeGenericDevice_*>(object);
                                     ZelStringDestruct(&r->fullNameText);
                                     ZelSharedPtrDestruct(&r->derived);
                                     delete r;
                                 },
                                 ZelAllocatorGetDefault());
}
static const QuiloFakeGenericDevice_* Generic_(const QuiloDevice* device)
{
    // The handle must come from one of the QuiloDeviceConstructFrom functions. A plain fake handle
    // has the same C type but holds a different record, so the cast would misread it.
    return static_cast<const QuiloFakeGenericDevice_*>(device->object);
}

// Generates one constructor per device type, and the type constant given here is what the matching
// ConstructFromDevice checks later. The allocator is ignored.
#define QUILO_FAKE_GENERIC_(Kind, kind)                                                                          \
    QuiloDevice* QuiloDeviceConstructFrom##Kind(QuiloDevice* device, const Quilo##Kind* derived, ZelAllocator*)  \
    {                                                                                                            \
        return GenericConstruct_(device, (kind), derived);                                                       \
    }
QUILO_FAKE_GENERIC_(LocalCamera, QUILO_DEVICETYPE_LocalCamera)
QUILO_FAKE_GENERIC_(LocalMicrophone, QUILO_DEVICETYPE_LocalMicrophone)
QUILO_FAKE_GENERIC_(LocalMonitor, QUILO_DEVICETYPE_LocalMonitor)
QUILO_FAKE_GENERIC_(LocalWindowShare, QUILO_DEVICETYPE_LocalWindowShare)
QUILO_FAKE_GENERIC_(RemoteCamera, QUILO_DEVICETYPE_RemoteCamera)
QUILO_FAKE_GENERIC_(RemoteMicrophone, QUILO_DEVICETYPE_RemoteMicrophone)
QUILO_FAKE_GENERIC_(RemoteWindowShare, QUILO_DEVICETYPE_RemoteWindowShare)
#undef QUILO_FAKE_GENERIC_

/* As the renderer library's: the wrapped handle only from a device of that kind. */
#define QUILO_FAKE_FROM_DEVICE_(Kind)                                                                            \
    Quilo##Kind* Quilo##Kind##ConstructFromDevice(Quilo##Kind* out, const QuiloDevice* device, ZelAllocator*)   \
    {                                                                                                            \
        if (device == NULL || device->object == NULL || Generic_(device)->kind != QUILO_DEVICETYPE_##Kind)       \
            return NULL;                                                                                         \
        return ZelSharedPtrConstructCopy(out, &Generic_(device)->derived);                                       \
    }
QUILO_FAKE_FROM_DEVICE_(LocalCamera)
QUILO_FAKE_FROM_DEVICE_(LocalMicrophone)
QUILO_FAKE_FROM_DEVICE_(LocalMonitor)
QUILO_FAKE_FROM_DEVICE_(LocalWindowShare)
QUILO_FAKE_FROM_DEVICE_(RemoteCamera)
QUILO_FAKE_FROM_DEVICE_(RemoteMicrophone)
QUILO_FAKE_FROM_DEVICE_(RemoteWindowShare)
#undef QUILO_FAKE_FROM_DEVICE_

uint32_t QuiloDeviceGetType(const QuiloDevice* device)
{
    return Generic_(device)->kind;
}
const ZelSharedPtr* QuiloDeviceGetDerived(const QuiloDevice* device)
{
    // Points into the generic record without adding a reference, so it is valid while the generic
    // handle is.
    return &Generic_(device)->derived;
}
ZelBool QuiloDeviceDerivedEqual(const QuiloDevice* device, const QuiloDevice* other)
{
    // True for two handles over the same fake even when they were made separately. Two empty
    // handles cannot be passed, since both records are read without a check.
    return Generic_(device)->derived.object == Generic_(other)->derived.object;
}
const ZelString* QuiloDeviceGetId(const QuiloDevice* device)
{
    // Fakes have no id apart from their name, so the id and the name of a generic device are the
    // same text.
    return &Object_(&Generic_(device)->derived)->name;
}
const ZelString* QuiloDeviceGetName(const QuiloDevice* device)
{
    return &Object_(&Generic_(device)->derived)->name;
}
const ZelString* QuiloDeviceGetFullName(const QuiloDevice* device)
{
    return &Generic_(device)->fullNameText;
}

// Records the call and adds an entry to the attachment list. Attaching the same pair twice adds
// two entries, and a frame is then delivered twice.
static ZelBool Attach_(const char* function, const QuiloDevice* device, ZelSharedPtr* target, bool speaker,
                       const std::string& extra)
{
    // The target comes first in the line and the device second, the reverse of the lines from
    // Record_. extra brings its own leading space, so mode 1 gives "QuiloDeviceAddToLocalRenderer
    // view cam 1".
    RecordRenderer_(function, target, std::string(QuiloFakeObjectName(&Generic_(device)->derived)) + extra);
    QuiloFakeAttachment_ a;
    ZelSharedPtrConstructCopy(&a.generic, device);
    ZelWeakPtrConstructFromSharedPtr(&a.target, target);
    a.speaker = speaker;
    std::lock_guard<std::mutex> hold(gAttachmentsLock_);
    // The entry in the list takes over the two references counted above, so a is not destructed
    // here. Detach_ gives them back.
    gAttachments_.push_back(a);
    return ZEL_TRUE;
}

static ZelBool Detach_(const char* function, const QuiloDevice* device, ZelSharedPtr* target)
{
    // Recorded before the search, so detaching something that was not attached leaves a line and
    // succeeds as well.
    RecordRenderer_(function, target, QuiloFakeObjectName(&Generic_(device)->derived));
    std::vector<QuiloFakeAttachment_> gone;
    {
        std::lock_guard<std::mutex> hold(gAttachmentsLock_);
        // Matches the wrapped fake and the target's address, so a generic handle other than the
        // one used for attaching will do. The loop goes on after a match and so takes out repeated
        // attachments of the pair together.
        for (auto it = gAttachments_.begin(); it != gAttachments_.end();)
            if (Generic_(&it->generic)->derived.object == Generic_(device)->derived.object &&
                it->target.object == target->object)
            {
                gone.push_back(*it);
                it = gAttachments_.erase(it);
            }
            else
                ++it;
    }
    // The references are dropped after the lock is released, because the last one may run a
    // deleter.
    for (QuiloFakeAttachment_& a : gone)
    {
        ZelSharedPtrDestruct(&a.generic);
        ZelWeakPtrDestruct(&a.target);
    }
    return ZEL_TRUE;
}

ZelBool QuiloDeviceAddToLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, uint32_t mode)
{
    return Attach_(__func__, device, renderer, false, std::string(" ").append(std::to_string(mode)));
}
ZelBool QuiloDeviceRemoveFromLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer)
{
    return Detach_(__func__, device, renderer);
}
ZelBool QuiloDeviceAddToLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker, uint32_t mode)
{
    // The flag marks the target as a speaker, so played frames go to its frame callback with the
    // speaker's user data.
    return Attach_(__func__, device, speaker, true, std::string(" ").append(std::to_string(mode)));
}
ZelBool QuiloDeviceRemoveFromLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker)
{
    return Detach_(__func__, device, speaker);
}
ZelBool QuiloDeviceSetPositionInLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, int32_t x,
                                              int32_t y, uint32_t width, uint32_t height, int64_t frameInterval)
{
    // After the renderer the line gives the device, x, y, width, height and the frame interval. A
    // device "cam" at 0, 0 with 640 by 360 and interval 0 ends in "cam 0 0 640 360 0".
    RecordRenderer_(__func__, renderer,
                    Text_("%s %d %d %u %u %lld", QuiloFakeObjectName(&Generic_(device)->derived), x, y, width,
                          height, (long long)frameInterval));
    return ZEL_TRUE;
}

// Hands a frame to the targets the device is attached to and returns how many of them were still
// alive. device is the fake itself, as it was passed to QuiloDeviceConstructFrom, and not a
// generic handle.
size_t QuiloFakeDevicePlay(const ZelSharedPtr* device, const ZelSharedPtr* frame)
{
    /* Copies, so that a listener may unregister from inside its callback. */
    std::vector<QuiloFakeAttachment_> targets;
    {
        std::lock_guard<std::mutex> hold(gAttachmentsLock_);
        for (const QuiloFakeAttachment_& a : gAttachments_)
            if (Generic_(&a.generic)->derived.object == device->object)
            {
                // The references are counted anew for the copy. If a callback detaches the device,
                // the entry in the list gives up its own references, and the copy still holds what
                // the loop below needs.
                QuiloFakeAttachment_ copy;
                ZelSharedPtrConstructCopy(&copy.generic, &a.generic);
                ZelWeakPtrConstructCopy(&copy.target, &a.target);
                copy.speaker = a.speaker;
                targets.push_back(copy);
            }
    }
    size_t played = 0;
    for (QuiloFakeAttachment_& a : targets)
    {
        ZelSharedPtr target;
        // Takes a strong reference for the length of the callback, so the target cannot be
        // destroyed in the middle of it. A target that is already gone is passed over and not
        // counted.
        if (ZelSharedPtrConstructFromWeakPtr(&target, &a.target) != NULL)
        {
            QuiloFakeObject_* o = Object_(&target);
            // NULL unless a test has given the device a participant, so the callbacks have to cope
            // with frames that have none.
            const QuiloParticipant* participant = ParticipantOf_(device);
            if (a.speaker && o->speakerFrame)
                o->speakerFrame(&target, participant, &a.generic, o->speakerUserData, NULL, frame);
            else if (!a.speaker && o->hasRendererCallbacks && o->rendererCallbacks.frame)
                o->rendererCallbacks.frame(&target, participant, &a.generic, o->hostContext, 0, frame);
            // Counts the living target even when it has no frame callback, so the result is the
            // number of targets reached and not of callbacks made.
            ++played;
            ZelSharedPtrDestruct(&target);
        }
        // Both copied references are given back for each entry, whether or not its target was
        // still alive.
        ZelSharedPtrDestruct(&a.generic);
        ZelWeakPtrDestruct(&a.target);
    }
    return played;
}

// Counts the entries in the list without asking whether their targets still live. After a renderer
// is released without a detach, this still includes it, while QuiloFakeDevicePlay does not.
size_t QuiloFakeDevicePlaysTo(const ZelSharedPtr* device)
{
    std::lock_guard<std::mutex> hold(gAttachmentsLock_);
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise, so a pair attached twice counts as two.
    for (const QuiloFakeAttachment_& a : gAttachments_)
        n += Generic_(&a.generic)->derived.object == device->object;
    return n;
}
