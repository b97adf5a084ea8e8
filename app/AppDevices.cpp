#include "app/AppDevices.h"

#include "app/AppConnection.h"
#include "app/AppLog.h"
#include "app/AppResources.h"
#include "app/MainWindow.h"
/* The device name getters; the connector hands out the devices. */
#include "api/devices/QuiloDeviceObjects.h"

#include <map>
#include <mutex>
#include <string>

bool cameraPrivacy = false;
bool microphonePrivacy = false;

namespace
{

const uint32_t kIdsPerKind_ = 100;
const int kKinds_ = 5;

using NameGetter_ = const ZelString* (*)(const ZelSharedPtr* device);
using SelectCall_ = ZelBool (*)(QuiloConnector* connector, const ZelSharedPtr* device);

struct DeviceKindInfo_
{
    const char* handlerKind; /* the handlers are "OnLocal" + this + "Added" and so on */
    AppMenu* MainWindow::*menu;
    int firstOfMenu; /* the kinds of one menu are consecutive */
    uint32_t noneId;
    uint32_t firstId;
    NameGetter_ name;
    SelectCall_ select;
    const char* added;
    const char* addedNull;
    const char* removed;
    const char* removedNull;
    const char* selected;
    const char* state;
};

// clang-format off
const DeviceKindInfo_ kKinds[kKinds_] = {
    {"Camera", &MainWindow::devicesMenu, 0, APP_COMMAND_NO_CAMERA, 33000, QuiloLocalCameraGetName,
     QuiloConnectorSelectLocalCamera, "OnLocalCameraAdded success ", "OnLocalCameraAdded received NULL added camera.",
     "OnLocalCameraRemoved success", "OnLocalCameraRemoved received NULL removed camera.",
     "OnLocalCameraSelected camera selected.", "OnLocalCameraStateUpdated"},
    {"Microphone", &MainWindow::devicesMenu, 0, APP_COMMAND_NO_MICROPHONE, 33100, QuiloLocalMicrophoneGetName,
     QuiloConnectorSelectLocalMicrophone, "OnLocalMicrophoneAdded success",
     "OnLocalMicrophoneAdded received NULL added microphone.", "OnLocalMicrophoneRemoved success",
     "OnLocalMicrophoneRemoved received NULL removed microphone.", "OnLocalMicrophoneSelected microphone selected.",
     "OnLocalMicrophoneStateUpdated"},
    {"Speaker", &MainWindow::devicesMenu, 0, APP_COMMAND_NO_SPEAKER, 33200, QuiloLocalSpeakerGetName,
     QuiloConnectorSelectLocalSpeaker, "OnLocalSpeakerAdded success ", "OnLocalSpeakerAdded received NULL added speaker.",
     "OnLocalSpeakerRemoved success", "OnLocalSpeakerRemoved received NULL removed speaker.",
     "OnLocalSpeakerSelected speaker selected.", "OnLocalSpeakerStateUpdated"},
    {"Monitor", &MainWindow::sharesMenu, 3, APP_COMMAND_NO_MONITOR, 33300, QuiloLocalMonitorGetName,
     QuiloConnectorSelectLocalMonitor, "OnLocalMonitorAdded success ", "OnLocalMonitorAdded received NULL added monitor.",
     "OnLocalMonitorRemoved success", "OnLocalMonitorRemoved received NULL removed monitor.",
     "OnLocalMonitorSelected monitor selected.", "OnLocalMonitorStateUpdated"},
    {"WindowShare", &MainWindow::sharesMenu, 3, APP_COMMAND_NO_WINDOW, 33400, QuiloLocalWindowShareGetName,
     QuiloConnectorSelectLocalWindowShare, "OnLocalWindowShareAdded success",
     "OnLocalWindowShareAdded received NULL added window share.", "OnLocalWindowShareRemoved success",
     "OnLocalWindowShareRemoved received NULL removed window.", "OnLocalWindowShareSelected window selected.",
     "OnLocalWindowShareStateUpdated"},
};
// clang-format on

/* Command id to a kept handle: a record of its own holding a counted reference to the device. */
using DeviceMenuMap = std::map<uint32_t, ZelSharedPtr*>;

/* Guards the five maps. Never held across a connector call: the engine may hold its own locks
   while it calls a handler, which takes this one. */
std::recursive_mutex& deviceLock = *new std::recursive_mutex;
DeviceMenuMap* const deviceMenuMaps = new DeviceMenuMap[kKinds_];

const DeviceKindInfo_& Info_(DeviceKind kind)
{
    return kKinds[(int)kind];
}

std::string Text_(const ZelString* s)
{
    return s != nullptr && s->data != nullptr ? s->data : "";
}

/* New items go at the end of their group, after its header and "None" and before its separator. */
int NewItemPosition_(DeviceKind kind)
{
    const DeviceKindInfo_& info = Info_(kind);
    int position = 2;
    for (int k = info.firstOfMenu; k <= (int)kind; ++k)
        position += (int)deviceMenuMaps[k].size();
    return position + 3 * ((int)kind - info.firstOfMenu);
}

bool FromOurConnector_(QuiloConnector* connector, DeviceKind kind, const char* event)
{
    if (connector != nullptr && connector->object == appConnector.object)
        return true;
    std::string text = std::string("OnLocal") + Info_(kind).handlerKind + event +
                       " unexpected QuiloConnector object received.";
    AppLog::Write(text.c_str());
    return false;
}

/* Lists the kept handle under a new id, or, with every id in use, logs that the device is left out
   and releases it. Called with the lock held. */
void ListDevice_(DeviceKind kind, ZelSharedPtr* kept, const std::string& text)
{
    const DeviceKindInfo_& info = Info_(kind);
    uint32_t id = AddDeviceMenuItem(mainWindow.*info.menu, NewItemPosition_(kind), text.c_str(), kind);
    if (id == 0)
    {
        std::string line = std::string("OnLocal") + info.handlerKind + "Added: all " +
                           std::to_string(kIdsPerKind_) + " menu items in use, \"" + text + "\" not listed.";
        AppLog::Write(line.c_str());
        ZelSharedPtrDestruct(kept);
        delete kept;
        return;
    }
    deviceMenuMaps[(int)kind][id] = kept;
}

ZelSharedPtr* Keep_(const ZelSharedPtr* device)
{
    auto* kept = new ZelSharedPtr;
    if (ZelSharedPtrConstructCopy(kept, device) == nullptr)
    {
        delete kept;
        return nullptr;
    }
    return kept;
}

void Added_(DeviceKind kind, QuiloConnector* connector, ZelSharedPtr* device)
{
    if (!FromOurConnector_(connector, kind, "Added"))
        return;
    const DeviceKindInfo_& info = Info_(kind);
    if (device == nullptr)
    {
        AppLog::Write(info.addedNull);
        return;
    }
    if (kind == DeviceKind::WindowShare && Text_(QuiloLocalWindowShareGetName(device)).empty())
        return; /* nameless windows are not listed */
    ZelSharedPtr* kept = Keep_(device);
    if (kept == nullptr)
    {
        AppLog::Write((std::string("OnLocal") + info.handlerKind + "Added failed due to ConstructCopy failure").c_str());
        return;
    }
    bool listed;
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        std::string text = Text_(info.name(device));
        if (kind == DeviceKind::WindowShare)
            text += " : " + Text_(QuiloLocalWindowShareGetApplicationName(device));
        size_t before = deviceMenuMaps[(int)kind].size();
        ListDevice_(kind, kept, text);
        listed = deviceMenuMaps[(int)kind].size() > before;
    }
    if (listed)
        AppLog::Write(info.added);
}

void Removed_(DeviceKind kind, QuiloConnector* connector, ZelSharedPtr* device)
{
    if (!FromOurConnector_(connector, kind, "Removed"))
        return;
    const DeviceKindInfo_& info = Info_(kind);
    if (device == nullptr)
    {
        AppLog::Write(info.removedNull);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        DeviceMenuMap& map = deviceMenuMaps[(int)kind];
        for (auto it = map.begin(); it != map.end(); ++it)
        {
            if (it->second->object != device->object)
                continue;
            ZelSharedPtrDestruct(it->second);
            delete it->second;
            AppMenuRemoveItem(mainWindow.*info.menu, it->first);
            map.erase(it);
            break;
        }
    }
    AppLog::Write(info.removed);
}

void Selected_(DeviceKind kind, QuiloConnector* connector, ZelSharedPtr* device)
{
    if (!FromOurConnector_(connector, kind, "Selected"))
        return;
    const DeviceKindInfo_& info = Info_(kind);
    AppLog::Write(info.selected);
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    bool matched = false;
    for (const auto& [id, kept] : deviceMenuMaps[(int)kind])
    {
        bool on = device != nullptr && device->object == kept->object;
        AppMenuCheckItem(mainWindow.*info.menu, id, on);
        matched = matched || on;
    }
    AppMenuCheckItem(mainWindow.*info.menu, info.noneId, !matched);
}

void StateUpdated_(DeviceKind kind)
{
    AppLog::Write(Info_(kind).state);
}

void SelectListed_(DeviceKind kind, uint32_t id)
{
    ZelSharedPtr copy;
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        const DeviceMenuMap& map = deviceMenuMaps[(int)kind];
        auto found = map.find(id);
        if (found == map.end() || ZelSharedPtrConstructCopy(&copy, found->second) == nullptr)
            return;
    }
    /* The marks change when the connector reports the selection back. */
    Info_(kind).select(&appConnector, &copy);
    ZelSharedPtrDestruct(&copy);
}

void TogglePrivacy_(bool* privacy, AppControl* button, const ControlGeometry* geometry, uint32_t onImage,
                    uint32_t offImage, const char* onText, const char* offText)
{
    *privacy = !*privacy;
    if (button != nullptr)
        SetControlImage(button, *privacy ? onImage : offImage, geometry);
    AppLog::Write(*privacy ? onText : offText);
}

} // namespace

uint32_t NextFreeDeviceMenuId(DeviceKind kind)
{
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    const DeviceMenuMap& map = deviceMenuMaps[(int)kind];
    uint32_t id = Info_(kind).firstId;
    /* The map is ordered: the first gap is the lowest free id. */
    for (const auto& entry : map)
    {
        if (entry.first != id)
            break;
        ++id;
    }
    return id < Info_(kind).firstId + kIdsPerKind_ ? id : 0;
}

uint32_t AddDeviceMenuItem(AppMenu* menu, int position, const char* text, DeviceKind kind)
{
    uint32_t id = NextFreeDeviceMenuId(kind);
    if (id != 0)
        AppMenuInsertItem(menu, position, text, id);
    return id;
}

bool DeviceCommand(uint32_t id)
{
    /* Without a connector these commands do nothing. */
    bool connected = appConnector.object != nullptr;
    for (int k = 0; k < kKinds_; ++k)
    {
        const DeviceKindInfo_& info = kKinds[k];
        if (id >= info.firstId && id < info.firstId + kIdsPerKind_)
        {
            if (connected)
                SelectListed_((DeviceKind)k, id);
            return true;
        }
        if (id == info.noneId)
        {
            if (connected)
                info.select(&appConnector, nullptr);
            return true;
        }
    }
    if (!connected)
        return id == APP_COMMAND_CAMERA_PRIVACY || id == APP_COMMAND_MICROPHONE_PRIVACY;
    if (id == APP_COMMAND_CAMERA_PRIVACY)
    {
        TogglePrivacy_(&cameraPrivacy, mainWindow.cameraButton, &mainWindow.cameraGeometry, APP_IMAGE_CAMERA_OFF,
                       APP_IMAGE_CAMERA_ON, "Camera Privacy: hide camera", "Camera Privacy: show camera");
        QuiloConnectorSetCameraPrivacy(&appConnector, cameraPrivacy);
        return true;
    }
    if (id == APP_COMMAND_MICROPHONE_PRIVACY)
    {
        TogglePrivacy_(&microphonePrivacy, mainWindow.microphoneButton, &mainWindow.microphoneGeometry,
                       APP_IMAGE_MICROPHONE_OFF, APP_IMAGE_MICROPHONE_ON, "Microphone Privacy: mute microphone",
                       "Microphone Privacy: unmute microphone");
        QuiloConnectorSetMicrophonePrivacy(&appConnector, microphonePrivacy);
        return true;
    }
    return false;
}

#define APP_DEVICE_HANDLERS(Kind, Type)                                                                          \
    void OnLocal##Kind##Added(QuiloConnector* connector, Type* device)                                        \
    {                                                                                                          \
        Added_(DeviceKind::Kind, connector, device);                                                           \
    }                                                                                                          \
    void OnLocal##Kind##Removed(QuiloConnector* connector, Type* device)                                      \
    {                                                                                                          \
        Removed_(DeviceKind::Kind, connector, device);                                                         \
    }                                                                                                          \
    void OnLocal##Kind##Selected(QuiloConnector* connector, Type* device)                                     \
    {                                                                                                          \
        Selected_(DeviceKind::Kind, connector, device);                                                        \
    }                                                                                                          \
    void OnLocal##Kind##StateUpdated(QuiloConnector*, Type*, QuiloDeviceState)                                \
    {                                                                                                          \
        StateUpdated_(DeviceKind::Kind);                                                                       \
    }

APP_DEVICE_HANDLERS(Camera, QuiloLocalCamera)
APP_DEVICE_HANDLERS(Microphone, QuiloLocalMicrophone)
APP_DEVICE_HANDLERS(Speaker, QuiloLocalSpeaker)
APP_DEVICE_HANDLERS(Monitor, QuiloLocalMonitor)
APP_DEVICE_HANDLERS(WindowShare, QuiloLocalWindowShare)
