#ifndef DEVICES_ZELDEVICEMANAGER_H
#define DEVICES_ZELDEVICEMANAGER_H

#include "Zel/Os/ZelTypes.h"

/* The device manager module: playback, audio and video capture, file capturers, location. */
ZelBool ZelDeviceManagerInitialize(void);
void ZelDeviceManagerUninitialize(void);

#endif
