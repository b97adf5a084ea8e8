#ifndef DEVICES_PLATFORM_ZELAUDIODEVICEMANAGERPULSE_H
#define DEVICES_PLATFORM_ZELAUDIODEVICEMANAGERPULSE_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTypes.h"
#include "Zel/Os/ZelVector.h"
#include "devices/Platform/ZelAudioPulse.h"
#include "devices/ZelAudioDeviceDescription.h"

/* Change passes the processing thread has run since the process started: each re-reads both
   lists, however many server events it covers. */
uint64_t ZelAudioDeviceManagerPulseGetUpdateCount(void);

/* Appends one description per endpoint of the flow (sinks for render, sources that monitor no sink
   otherwise); an endpoint that cannot be described is left out. False when the server does not answer. */
ZelBool ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudio* manager,
                                                 ZelVector<ZelAudioDeviceDescription>* devices,
                                                 ZelBool render);
/* The name of the server's default endpoint of the flow. */
ZelBool ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(ZelAudioDeviceManagerCoreAudio* manager,
                                                         ZelBool render, ZelString* id);
/* Subscribes to the server's endpoint events, each of which calls callback(data) on the main-loop
   thread; false when a subscription exists already. Both take the shared manager's lock from their
   callers inside this module. */
ZelBool
ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(ZelAudioDeviceManagerCoreAudio* manager,
                                                                   void (*callback)(void*), void* data);
void ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(
    ZelAudioDeviceManagerCoreAudio* manager);

#endif
