#ifndef QUILO_QUILOVIRTUALDEVICEMANAGER_H
#define QUILO_QUILOVIRTUALDEVICEMANAGER_H

/* For applications that capture and play media themselves. Registered with the endpoint
   (QuiloEndpointSetVirtualDeviceManager, QuiloEndpointSetVirtualShareManager), a manager replaces the
   platform's detection: the endpoint asks it through its callbacks to start and stop announcing
   devices and tells it the media state; the application announces its devices and their changes
   through the event functions, which the endpoint handles as it does the platform's. The device
   manager serves cameras, microphones and speakers, the share manager window shares and monitors. */

#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Media states: 0 idle, 1 green room, 2 live. */
    typedef ZelBool (*QuiloVirtualDeviceManagerOnStartDetection)(const QuiloVirtualDeviceManager* manager,
                                                                 const QuiloEndpoint* endpoint);
    typedef void (*QuiloVirtualDeviceManagerOnStopDetection)(const QuiloVirtualDeviceManager* manager,
                                                             const QuiloEndpoint* endpoint);
    typedef void (*QuiloVirtualDeviceManagerOnMediaState)(const QuiloVirtualDeviceManager* manager,
                                                          const QuiloEndpoint* endpoint, uint32_t state);
    typedef ZelBool (*QuiloVirtualShareManagerOnStartDetection)(const QuiloVirtualShareManager* manager,
                                                                const QuiloEndpoint* endpoint);
    typedef void (*QuiloVirtualShareManagerOnStopDetection)(const QuiloVirtualShareManager* manager,
                                                            const QuiloEndpoint* endpoint);
    typedef void (*QuiloVirtualShareManagerOnMediaState)(const QuiloVirtualShareManager* manager,
                                                         const QuiloEndpoint* endpoint, uint32_t state);

    /* Any callback may be NULL: a missing start callback fails every start, the others are skipped.
       NULL when memory runs out. */
    QuiloVirtualDeviceManager* QuiloVirtualDeviceManagerConstruct(
        QuiloVirtualDeviceManager* manager, QuiloVirtualDeviceManagerOnStartDetection onStartDetection,
        QuiloVirtualDeviceManagerOnStopDetection onStopDetection,
        QuiloVirtualDeviceManagerOnMediaState onMediaState, ZelAllocator* allocator);
    void QuiloVirtualDeviceManagerDestruct(QuiloVirtualDeviceManager* manager);
    void QuiloVirtualDeviceManagerSetUserData(QuiloVirtualDeviceManager* manager, void* userData);
    void* QuiloVirtualDeviceManagerGetUserData(const QuiloVirtualDeviceManager* manager);
    /* The endpoint's result of handling the event; the manager itself is not consulted. */
    ZelBool QuiloVirtualDeviceManagerLocalCameraEvent(const QuiloVirtualDeviceManager* m,
                                                      QuiloEndpoint* endpoint, QuiloLocalCamera* camera,
                                                      QuiloDeviceState state);
    ZelBool QuiloVirtualDeviceManagerLocalMicrophoneEvent(const QuiloVirtualDeviceManager* m,
                                                          QuiloEndpoint* endpoint,
                                                          QuiloLocalMicrophone* microphone,
                                                          QuiloDeviceState state);
    ZelBool QuiloVirtualDeviceManagerLocalSpeakerEvent(const QuiloVirtualDeviceManager* m,
                                                       QuiloEndpoint* endpoint, QuiloLocalSpeaker* speaker,
                                                       QuiloDeviceState state);
    /* Ends the media of every room and call of the endpoint. */
    ZelBool QuiloVirtualDeviceManagerMediaFailedEvent(const QuiloVirtualDeviceManager* m,
                                                      QuiloEndpoint* endpoint);

    QuiloVirtualShareManager* QuiloVirtualShareManagerConstruct(
        QuiloVirtualShareManager* manager, QuiloVirtualShareManagerOnStartDetection onStartDetection,
        QuiloVirtualShareManagerOnStopDetection onStopDetection,
        QuiloVirtualShareManagerOnMediaState onMediaState, ZelAllocator* allocator);
    void QuiloVirtualShareManagerDestruct(QuiloVirtualShareManager* manager);
    void QuiloVirtualShareManagerSetUserData(QuiloVirtualShareManager* manager, void* userData);
    void* QuiloVirtualShareManagerGetUserData(const QuiloVirtualShareManager* manager);
    ZelBool QuiloVirtualShareManagerLocalWindowShareEvent(const QuiloVirtualShareManager* m,
                                                          QuiloEndpoint* endpoint,
                                                          QuiloLocalWindowShare* windowShare,
                                                          QuiloDeviceState state);
    ZelBool QuiloVirtualShareManagerLocalMonitorEvent(const QuiloVirtualShareManager* m,
                                                      QuiloEndpoint* endpoint, QuiloLocalMonitor* monitor,
                                                      QuiloDeviceState state);
    ZelBool QuiloVirtualShareManagerMediaFailedEvent(const QuiloVirtualShareManager* m,
                                                     QuiloEndpoint* endpoint);

#ifdef __cplusplus
}
#endif

#endif
