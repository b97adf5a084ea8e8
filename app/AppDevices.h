#ifndef APP_APPDEVICES_H
#define APP_APPDEVICES_H

/* The Devices and Shares menus, which follow the connector's device events, and the two privacy
   buttons. Device handlers come on engine threads, and during the listener registrations on the
   main thread; commands come on the main thread. */

#include "api/include/quilo/QuiloConnector.h"
#include "app/Platform/AppPlatform.h"

#include <stdint.h>

enum class DeviceKind : int
{
    Camera = 0,
    Microphone = 1,
    Speaker = 2,
    Monitor = 3,
    WindowShare = 4,
};

extern bool cameraPrivacy;
extern bool microphonePrivacy;

/* The lowest id of the kind's range of 100 that no listed device holds; 0 when all are in use.
   Called with the device lock held. */
uint32_t NextFreeDeviceMenuId(DeviceKind kind);
/* Inserts a check item at the position with the next free id of the kind, and returns the id (0,
   with nothing inserted, when none is free). Called with the device lock held. */
uint32_t AddDeviceMenuItem(AppMenu* menu, int position, const char* text, DeviceKind kind);

/* A device item, a "None" item or a privacy button; false for any other command. */
bool DeviceCommand(uint32_t id);

void OnLocalCameraAdded(QuiloConnector* connector, QuiloLocalCamera* camera);
void OnLocalCameraRemoved(QuiloConnector* connector, QuiloLocalCamera* camera);
void OnLocalCameraSelected(QuiloConnector* connector, QuiloLocalCamera* camera);
void OnLocalCameraStateUpdated(QuiloConnector* connector, QuiloLocalCamera* camera, QuiloDeviceState state);
void OnLocalMicrophoneAdded(QuiloConnector* connector, QuiloLocalMicrophone* microphone);
void OnLocalMicrophoneRemoved(QuiloConnector* connector, QuiloLocalMicrophone* microphone);
void OnLocalMicrophoneSelected(QuiloConnector* connector, QuiloLocalMicrophone* microphone);
void OnLocalMicrophoneStateUpdated(QuiloConnector* connector, QuiloLocalMicrophone* microphone,
                                   QuiloDeviceState state);
void OnLocalSpeakerAdded(QuiloConnector* connector, QuiloLocalSpeaker* speaker);
void OnLocalSpeakerRemoved(QuiloConnector* connector, QuiloLocalSpeaker* speaker);
void OnLocalSpeakerSelected(QuiloConnector* connector, QuiloLocalSpeaker* speaker);
void OnLocalSpeakerStateUpdated(QuiloConnector* connector, QuiloLocalSpeaker* speaker, QuiloDeviceState state);
void OnLocalMonitorAdded(QuiloConnector* connector, QuiloLocalMonitor* monitor);
void OnLocalMonitorRemoved(QuiloConnector* connector, QuiloLocalMonitor* monitor);
void OnLocalMonitorSelected(QuiloConnector* connector, QuiloLocalMonitor* monitor);
void OnLocalMonitorStateUpdated(QuiloConnector* connector, QuiloLocalMonitor* monitor, QuiloDeviceState state);
void OnLocalWindowShareAdded(QuiloConnector* connector, QuiloLocalWindowShare* share);
void OnLocalWindowShareRemoved(QuiloConnector* connector, QuiloLocalWindowShare* share);
void OnLocalWindowShareSelected(QuiloConnector* connector, QuiloLocalWindowShare* share);
void OnLocalWindowShareStateUpdated(QuiloConnector* connector, QuiloLocalWindowShare* share,
                                    QuiloDeviceState state);

#endif
