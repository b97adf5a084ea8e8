#ifndef DEVICES_ZELDEVICEMANAGER_H
#define DEVICES_ZELDEVICEMANAGER_H

#include "Zel/Os/ZelTypes.h"

#include <atomic>

/* The device manager module: playback, audio and video capture, file capturers, location. */
ZelBool ZelDeviceManagerInitialize(void);
void ZelDeviceManagerUninitialize(void);

/* The "ZelDeviceManager" category, -1 while the module is down. */
extern std::atomic<int> gZelDeviceManagerLogCategory;

#endif
