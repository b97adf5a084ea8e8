#ifndef DEVICES_PLATFORM_ZELAUDIODEVICEMANAGERPULSE_H
#define DEVICES_PLATFORM_ZELAUDIODEVICEMANAGERPULSE_H

#include "Zel/Os/ZelTypes.h"

/* Change passes the processing thread has run since the process started: each re-reads both
   lists, however many server events it covers. */
uint64_t ZelAudioDeviceManagerPulseGetUpdateCount(void);

#endif
