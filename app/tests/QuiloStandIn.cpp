/*
 * Implements the Quilo connector's C functions without an engine, so that a test plays the
 * engine's part. Functions that act on the connector append a text to calls_ through Record_ and
 * then follow script; the name and version getters leave no text. Registrations store the
 * application's callbacks in the globals, and a test reports events by calling them. Devices and
 * participants are shared handles over FakeObject_, counted so that a test can tell when the last
 * one is released. The usual order is Reset, then script and the known devices, then the
 * application's calls, since Reset clears all of those.
 */
#include "app/tests/QuiloStandIn.h"

#include "api/devices/QuiloDeviceObjects.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

#include <atomic>

namespace QuiloStandIn
{

Script script;
// Indexed by the kind number that the register and select functions below pass, 0 for cameras to 4
// for window shares. The callbacks are null until the application registers for that kind, so a
// test reports a device only after that.
DeviceListener listeners[kDeviceKinds];
QuiloConnectorOnSuccess onSuccess;
QuiloConnectorOnFailure onFailure;
QuiloConnectorOnDisconnected onDisconnected;
QuiloConnectorOnParticipantJoined onJoined;
QuiloConnectorOnParticipantLeft onLeft;
QuiloConnectorOnLoudestParticipantChanged onLoudest;
QuiloConnectorOnLog onLog;
int initializeCount = 0;

namespace
{

// Guards calls_, which application and test threads may append to at once. Record_ lets it go
// before a script hook or callback runs, so those may make connector calls from another thread and
// wait for them.
std::recursive_mutex lock_;
std::vector<std::string> calls_;
// Counts devices and participants together. It is atomic because the last release, and so
// DeleteObject_, may happen on whichever thread drops its handle last.
std::atomic<int> liveObjects_{0};
ZelSharedPtr appConnector_;
// Only the addresses of these two matter: they give the application's connector and the foreign
// one different identities. Neither is a FakeObject_, so a connector handle must not reach Name_.
int connectorObject_;
int foreignObject_;

struct FakeObject_
{
    ZelString name;
    ZelString applicationName;
};

void Record_(const std::string& call)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    calls_.push_back(call);
}

// Runs when the last handle to a device goes. The count drops after the strings and the object are
// freed, so a zero count means that nothing is left to free.
void DeleteObject_(void* object, ZelAllocator*)
{
    auto* o = static_cast<FakeObject_*>(object);
    ZelStringDestruct(&o->name);
    ZelStringDestruct(&o->applicationName);
    delete o;
    --liveObjects_;
}

void NoDelete_(void*, ZelAllocator*) {}

// The pointer leads into the fake object itself, so it holds only while some handle keeps that
// object alive. The device must not be null and must come from MakeDevice or MakeParticipant.
const ZelString* Name_(const ZelSharedPtr* device, bool application)
{
    auto* o = static_cast<FakeObject_*>(device->object);
    return application ? &o->applicationName : &o->name;
}

// Keeps two cases apart in the recorded text: a null device, which means that nothing is selected,
// gives "(none)", and a device whose name has no data gives "(nameless)".
std::string DeviceText_(const ZelSharedPtr* device)
{
    if (device == nullptr)
        return "(none)";
    const ZelString* name = Name_(device, false);
    return name->data != nullptr ? name->data : "(nameless)";
}

/* Registers, then reports what is known, on this thread, as the engine does. */
ZelBool RegisterDevices_(QuiloConnector* connector, int kind, const char* what, void* added, void* removed,
                         void* selected)
{
    Record_(std::string("Register") + what);
    // A scripted failure returns before the listener is touched: no callback is stored and no
    // known device is reported. The key is the bare kind, so "Camera" fails the call recorded as
    // "RegisterCamera".
    if (script.failingRegistrations.count(what) != 0)
        return ZEL_FALSE;
    DeviceListener& l = listeners[kind];
    l.added = reinterpret_cast<void (*)(QuiloConnector*, ZelSharedPtr*)>(added);
    l.removed = reinterpret_cast<void (*)(QuiloConnector*, ZelSharedPtr*)>(removed);
    l.selected = reinterpret_cast<void (*)(QuiloConnector*, ZelSharedPtr*)>(selected);
    // The callbacks get a handle at another address than the application's own, over the same
    // object. It is destructed before this function returns, so a callback that needs the
    // connector later must take its own copy, and one that compares connectors must compare
    // objects, not handle addresses.
    ZelSharedPtr temporary;
    ZelSharedPtrConstructCopy(&temporary, connector);
    for (ZelSharedPtr* device : l.known)
        l.added(&temporary, device);
    // Called even when nothing is selected, with null. With two known devices and no selection the
    // application sees added, added, selected(null), all before its register call returns.
    l.selected(&temporary, l.knownSelected);
    ZelSharedPtrDestruct(&temporary);
    return ZEL_TRUE;
}

ZelBool Select_(int kind, const char* what, const ZelSharedPtr* device)
{
    Record_(std::string("Select") + what + " " + DeviceText_(device));
    // The hook runs after the call is recorded and without the lock, so it can call
    // listeners[kind].selected to report the choice while the application is still inside its
    // select call. Without a hook, no selection is reported back.
    if (script.onSelect)
        script.onSelect(kind, device);
    return ZEL_TRUE;
}

} // namespace

std::vector<std::string> Calls()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return calls_;
}

std::vector<std::string> CallsStartingWith(const std::string& prefix)
{
    std::vector<std::string> found;
    // Calls returns a copy, so the lock is not held while filtering. Searching backwards from
    // position 0 can match only at the start: "Connect" finds "Connect host|..." but not
    // "Disconnect", and an empty prefix finds every call.
    for (const std::string& c : Calls())
        if (c.rfind(prefix, 0) == 0)
            found.push_back(c);
    return found;
}

void Reset()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    calls_.clear();
    script = Script{};
    // Drops the pointers in known without destructing the handles, which stay the test's to
    // release. The live object count and appConnector_ are not reset either, so a device still
    // held from an earlier test keeps AllDevicesReleased false.
    for (DeviceListener& l : listeners)
        l = DeviceListener{};
    onSuccess = nullptr;
    onFailure = nullptr;
    onDisconnected = nullptr;
    onJoined = nullptr;
    onLeft = nullptr;
    onLoudest = nullptr;
    onLog = nullptr;
    initializeCount = 0;
}

// The caller owns the one reference in the returned handle. A null name becomes a string with null
// data and length 0, which the name getters hand on as it is.
ZelSharedPtr MakeDevice(const char* name, const char* applicationName)
{
    auto* o = new FakeObject_{};
    if (name != nullptr)
        ZelStringConstructCStr(&o->name, name, ZelAllocatorGetDefault());
    else
        o->name = ZelString{ZelAllocatorGetDefault(), nullptr, 0, 0};
    if (applicationName != nullptr)
        ZelStringConstructCStr(&o->applicationName, applicationName, ZelAllocatorGetDefault());
    else
        o->applicationName = ZelString{ZelAllocatorGetDefault(), nullptr, 0, 0};
    ++liveObjects_;
    ZelSharedPtr device;
    ZelSharedPtrConstruct(&device, o, DeleteObject_, ZelAllocatorGetDefault());
    return device;
}

ZelSharedPtr MakeParticipant(const char* name)
{
    return MakeDevice(name);
}

bool AllDevicesReleased()
{
    return liveObjects_ == 0;
}

// Adds a reference to the object of the last connector constructed, so it is meant for use after a
// successful QuiloConnectorConstruct. The caller destructs the handle.
ZelSharedPtr ConnectorHandle()
{
    ZelSharedPtr handle;
    ZelSharedPtrConstructCopy(&handle, &appConnector_);
    return handle;
}

ZelSharedPtr ForeignConnectorHandle()
{
    ZelSharedPtr handle;
    ZelSharedPtrConstruct(&handle, &foreignObject_, NoDelete_, ZelAllocatorGetDefault());
    return handle;
}

} // namespace QuiloStandIn

using namespace QuiloStandIn;

ZelBool QuiloConnectorInitialize(void)
{
    // Balanced calls bring the count back to 0; a positive value after shutdown means that an
    // Uninitialize is missing.
    ++initializeCount;
    Record_("Initialize");
    return ZEL_TRUE;
}

void QuiloConnectorUninitialize(void)
{
    --initializeCount;
    Record_("Uninitialize");
}

ZelBool QuiloConnectorSetExperimentalOptions(const char* options)
{
    Record_(std::string("SetExperimentalOptions ") + options);
    return ZEL_TRUE;
}

QuiloConnector* QuiloConnectorConstruct(QuiloConnector* connector, const void* viewId, QuiloConnectorViewStyle style,
                                        uint32_t remoteParticipants, const char* logFileFilter,
                                        const char* logFileName, void*)
{
    // viewId is read as a pointer to an unsigned long, so it must not be null. View 77, style 0
    // and 8 participants give "Construct 77 0 8 " followed by the filter, "|" and the file name.
    // The text is recorded even when construction is scripted to fail.
    Record_("Construct " + std::to_string(*static_cast<const unsigned long*>(viewId)) + " " +
            std::to_string((int)style) + " " + std::to_string(remoteParticipants) + " " + logFileFilter + "|" +
            logFileName);
    if (script.constructFails)
        return nullptr;
    ZelSharedPtrConstruct(connector, &connectorObject_, NoDelete_, ZelAllocatorGetDefault());
    // The reference to an earlier connector is given up before the copy overwrites the handle;
    // otherwise it would never be released.
    ZelSharedPtrDestruct(&appConnector_);
    ZelSharedPtrConstructCopy(&appConnector_, connector);
    return connector;
}

ZelBool QuiloConnectorShowViewAt(QuiloConnector*, const void* viewId, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height)
{
    Record_(std::string("ShowViewAt ") + (viewId == nullptr ? "own " : "other ") + std::to_string(x) + " " +
            std::to_string(y) + " " + std::to_string(width) + " " + std::to_string(height));
    return ZEL_TRUE;
}

ZelBool QuiloConnectorRegisterLocalCameraEventListener(QuiloConnector* c, QuiloConnectorOnLocalCameraAdded a,
                                                       QuiloConnectorOnLocalCameraRemoved r,
                                                       QuiloConnectorOnLocalCameraSelected s,
                                                       QuiloConnectorOnLocalCameraStateUpdated)
{
    return RegisterDevices_(c, 0, "Camera", (void*)a, (void*)r, (void*)s);
}

ZelBool QuiloConnectorRegisterLocalMicrophoneEventListener(QuiloConnector* c, QuiloConnectorOnLocalMicrophoneAdded a,
                                                           QuiloConnectorOnLocalMicrophoneRemoved r,
                                                           QuiloConnectorOnLocalMicrophoneSelected s,
                                                           QuiloConnectorOnLocalMicrophoneStateUpdated)
{
    return RegisterDevices_(c, 1, "Microphone", (void*)a, (void*)r, (void*)s);
}

ZelBool QuiloConnectorRegisterLocalSpeakerEventListener(QuiloConnector* c, QuiloConnectorOnLocalSpeakerAdded a,
                                                        QuiloConnectorOnLocalSpeakerRemoved r,
                                                        QuiloConnectorOnLocalSpeakerSelected s,
                                                        QuiloConnectorOnLocalSpeakerStateUpdated)
{
    return RegisterDevices_(c, 2, "Speaker", (void*)a, (void*)r, (void*)s);
}

ZelBool QuiloConnectorRegisterLocalMonitorEventListener(QuiloConnector* c, QuiloConnectorOnLocalMonitorAdded a,
                                                        QuiloConnectorOnLocalMonitorRemoved r,
                                                        QuiloConnectorOnLocalMonitorSelected s,
                                                        QuiloConnectorOnLocalMonitorStateUpdated)
{
    return RegisterDevices_(c, 3, "Monitor", (void*)a, (void*)r, (void*)s);
}

ZelBool QuiloConnectorRegisterLocalWindowShareEventListener(QuiloConnector* c,
                                                            QuiloConnectorOnLocalWindowShareAdded a,
                                                            QuiloConnectorOnLocalWindowShareRemoved r,
                                                            QuiloConnectorOnLocalWindowShareSelected s,
                                                            QuiloConnectorOnLocalWindowShareStateUpdated)
{
    // Kind 4 is the last index that listeners has room for; a further kind needs kDeviceKinds
    // raised first.
    return RegisterDevices_(c, 4, "WindowShare", (void*)a, (void*)r, (void*)s);
}

ZelBool QuiloConnectorRegisterParticipantEventListener(QuiloConnector*, QuiloConnectorOnParticipantJoined joined,
                                                       QuiloConnectorOnParticipantLeft left,
                                                       QuiloConnectorOnDynamicParticipantChanged,
                                                       QuiloConnectorOnLoudestParticipantChanged loudest)
{
    Record_("RegisterParticipant");
    // Unlike the device registrations, this stores the callbacks even when the result is scripted
    // as a failure.
    onJoined = joined;
    onLeft = left;
    onLoudest = loudest;
    return script.failingRegistrations.count("Participant") == 0;
}

ZelBool QuiloConnectorRegisterLogEventListener(QuiloConnector*, QuiloConnectorOnLog log, const char* filter)
{
    Record_(std::string("RegisterLog ") + filter);
    onLog = log;
    return script.failingRegistrations.count("Log") == 0;
}

ZelBool QuiloConnectorEnableDebug(QuiloConnector*, uint32_t port, const char* logFilter)
{
    Record_("EnableDebug " + std::to_string(port) + " " + logFilter);
    return ZEL_TRUE;
}

void QuiloConnectorDisableDebug(QuiloConnector*)
{
    Record_("DisableDebug");
}

ZelBool QuiloConnectorConnect(QuiloConnector*, const char* host, const char* token, const char* displayName,
                              const char* resourceId, QuiloConnectorOnSuccess success,
                              QuiloConnectorOnFailure failure, QuiloConnectorOnDisconnected disconnected)
{
    Record_(std::string("Connect ") + host + "|" + token + "|" + displayName + "|" + resourceId);
    // A refused attempt is still recorded but leaves the callbacks of an earlier one in place. An
    // accepted one only stores them: the test decides when, and on which thread, success or
    // failure is reported.
    if (!script.connectResult)
        return ZEL_FALSE;
    onSuccess = success;
    onFailure = failure;
    onDisconnected = disconnected;
    return ZEL_TRUE;
}

void QuiloConnectorDisconnect(QuiloConnector*)
{
    Record_("Disconnect");
    // Nothing calls onDisconnected by itself; a hook that does so plays an engine that reports the
    // end before the disconnect call returns.
    if (script.onDisconnect)
        script.onDisconnect();
}

const ZelString* QuiloConnectorGetVersion(QuiloConnector*)
{
    // Rebuilt on each call so that a changed script.version shows. The returned pointer stays the
    // same, but the text read through it lasts only until the next call.
    static ZelString version;
    ZelStringDestruct(&version);
    ZelStringConstructCStr(&version, script.version, ZelAllocatorGetDefault());
    return &version;
}

ZelBool QuiloConnectorSelectLocalCamera(QuiloConnector*, const QuiloLocalCamera* d)
{
    return Select_(0, "LocalCamera", d);
}

ZelBool QuiloConnectorSelectLocalMicrophone(QuiloConnector*, const QuiloLocalMicrophone* d)
{
    return Select_(1, "LocalMicrophone", d);
}

ZelBool QuiloConnectorSelectLocalSpeaker(QuiloConnector*, const QuiloLocalSpeaker* d)
{
    return Select_(2, "LocalSpeaker", d);
}

ZelBool QuiloConnectorSelectLocalMonitor(QuiloConnector*, const QuiloLocalMonitor* d)
{
    return Select_(3, "LocalMonitor", d);
}

ZelBool QuiloConnectorSelectLocalWindowShare(QuiloConnector*, const QuiloLocalWindowShare* d)
{
    return Select_(4, "LocalWindowShare", d);
}

ZelBool QuiloConnectorSetCameraPrivacy(QuiloConnector*, ZelBool privacy)
{
    Record_("SetCameraPrivacy " + std::to_string(privacy));
    return ZEL_TRUE;
}

ZelBool QuiloConnectorSetMicrophonePrivacy(QuiloConnector*, ZelBool privacy)
{
    Record_("SetMicrophonePrivacy " + std::to_string(privacy));
    return ZEL_TRUE;
}

const ZelString* QuiloParticipantGetName(const QuiloParticipant* participant)
{
    return Name_(participant, false);
}

const ZelString* QuiloLocalCameraGetName(const QuiloLocalCamera* d)
{
    return Name_(d, false);
}

const ZelString* QuiloLocalMicrophoneGetName(const QuiloLocalMicrophone* d)
{
    return Name_(d, false);
}

const ZelString* QuiloLocalSpeakerGetName(const QuiloLocalSpeaker* d)
{
    return Name_(d, false);
}

const ZelString* QuiloLocalMonitorGetName(const QuiloLocalMonitor* d)
{
    return Name_(d, false);
}

const ZelString* QuiloLocalWindowShareGetName(const QuiloLocalWindowShare* d)
{
    return Name_(d, false);
}

const ZelString* QuiloLocalWindowShareGetApplicationName(const QuiloLocalWindowShare* d)
{
    return Name_(d, true);
}
