#ifndef API_DEVICES_QUILODEVICEOBJECTS_H
#define API_DEVICES_QUILODEVICEOBJECTS_H

/* What the endpoint needs of the device objects, the platform device managers and the objects that
   own remote devices (participants, rooms, calls, users). */

#include "Zel/Os/ZelLocation.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/QuiloAsyncWorker.h"

struct ZelVideoCapturer;
struct ZelAudioCapturer;
struct ZelAudioPlaybackDevice;
struct ZelWindowCapturer;
struct ZelScreen;
struct ZelFeccCommand;
struct QuiloLocalVideoSourceStats;

/* ---- platform device managers: they report every present device as appeared (0) when started ----
   The endpoint reaches the device managers through these entries, which bind the managers of
   devices/ (tests of the endpoint alone link recording fakes of them). */

struct ZelVideoCapturerManager;
struct ZelAudioCapturerManager;
struct ZelAudioPlaybackManager;
struct ZelWindowCapturerManager;
struct ZelScreenManager;
struct ZelLocationManager;

/* Codes: 0 appeared, 1 removed, 2 configured, 3 suspended, 4 unsuspended, 5 started, 6 stopped, 7 in
   use, 8 available. */
typedef void (*ZelVideoCapturerManagerCallback)(ZelVideoCapturerManager* manager, uint32_t code,
                                                ZelVideoCapturer* capturer, void* userData);
/* Codes: 0 appeared, 1 removed, 2 became the system default. */
typedef void (*ZelAudioCapturerManagerCallback)(ZelAudioCapturerManager* manager, uint32_t code,
                                                ZelAudioCapturer* capturer, void* userData);
typedef void (*ZelAudioPlaybackManagerCallback)(ZelAudioPlaybackManager* manager, uint32_t code,
                                                ZelAudioPlaybackDevice* device, void* userData);
/* Codes: 0 appeared, 1 removed (the window list's own events, relayed as codes). */
typedef void (*QuiloWindowCapturerManagerCallback)(ZelWindowCapturerManager* manager, uint32_t code,
                                                   ZelWindowCapturer* capturer, void* userData);
typedef void (*ZelScreenManagerCallback)(ZelScreenManager* manager, ZelScreen* screen, void* userData);
typedef void (*ZelLocationManagerCallback)(ZelLocationManager* manager, const ZelLocation* location,
                                           void* context);

ZelVideoCapturerManager* QuiloVideoCapturerManagerConstruct(ZelAllocator* allocator);
void QuiloVideoCapturerManagerDestruct(ZelVideoCapturerManager* manager);
ZelBool QuiloVideoCapturerManagerStart(ZelVideoCapturerManager* manager,
                                     ZelVideoCapturerManagerCallback callback, void* userData);
/* Waits for a report in flight on another thread. */
void QuiloVideoCapturerManagerStop(ZelVideoCapturerManager* manager);
/* Without a sound server the audio managers start with no devices, as a machine without sound
   hardware would. */
ZelAudioCapturerManager* QuiloAudioCapturerManagerConstruct(ZelAllocator* allocator);
void QuiloAudioCapturerManagerDestruct(ZelAudioCapturerManager* manager);
ZelBool QuiloAudioCapturerManagerStart(ZelAudioCapturerManager* manager,
                                     ZelAudioCapturerManagerCallback callback, void* userData);
void QuiloAudioCapturerManagerStop(ZelAudioCapturerManager* manager);
ZelAudioPlaybackManager* QuiloAudioPlaybackManagerConstruct(ZelAllocator* allocator);
void QuiloAudioPlaybackManagerDestruct(ZelAudioPlaybackManager* manager);
ZelBool QuiloAudioPlaybackManagerStart(ZelAudioPlaybackManager* manager,
                                     ZelAudioPlaybackManagerCallback callback, void* userData);
void QuiloAudioPlaybackManagerStop(ZelAudioPlaybackManager* manager);
ZelWindowCapturerManager* QuiloWindowCapturerManagerConstruct(ZelAllocator* allocator);
void QuiloWindowCapturerManagerDestruct(ZelWindowCapturerManager* manager);
ZelBool QuiloWindowCapturerManagerStart(ZelWindowCapturerManager* manager,
                                        QuiloWindowCapturerManagerCallback callback, void* userData);
void QuiloWindowCapturerManagerStop(ZelWindowCapturerManager* manager);
/* The callbacks are the owner's, given before any start. */
ZelScreenManager* QuiloScreenManagerConstruct(ZelScreenManagerCallback onAdded,
                                            ZelScreenManagerCallback onRemoved, void* userData,
                                            ZelAllocator* allocator);
void QuiloScreenManagerDestruct(ZelScreenManager* manager);
ZelBool QuiloScreenManagerStart(ZelScreenManager* manager);
void QuiloScreenManagerStop(ZelScreenManager* manager);
ZelLocationManager* QuiloLocationManagerConstruct(ZelAllocator* allocator);
void QuiloLocationManagerDestruct(ZelLocationManager* manager);
ZelBool QuiloLocationManagerStart(ZelLocationManager* manager, ZelLocationManagerCallback callback,
                                void* context);
ZelBool QuiloLocationManagerStop(ZelLocationManager* manager);

/* ---- local devices: each Construct returns the handle or NULL ---- */

/* A device's state change, reported by the device: locks the device's weak reference (nothing when
   it is gone) and hands it to the endpoint's handling of that kind (0 camera, 1 microphone, 2 monitor,
   3 window share, 4 speaker; other kinds do nothing). */
ZelBool QuiloEndpointRaiseLocalDeviceEvent(QuiloEndpoint* endpoint, const ZelWeakPtr* device, uint32_t kind,
                                           QuiloDeviceState state);
/* Queues function(copy of properties) on the endpoint's one asynchronous worker; false when the
   endpoint is shutting down. */
ZelBool QuiloEndpointExecuteAsync(QuiloEndpoint* endpoint, QuiloAsyncFunction function,
                                  ZelProperties* properties, int32_t unused);

QuiloLocalCamera* QuiloLocalCameraConstruct(QuiloLocalCamera* camera, const QuiloEndpoint* endpoint,
                                            ZelVideoCapturer* capturer, ZelAllocator* allocator);
const ZelString* QuiloLocalCameraGetName(const QuiloLocalCamera* camera);
ZelBool QuiloLocalCameraIsVideoCapturer(const QuiloLocalCamera* camera, const ZelVideoCapturer* capturer);
ZelBool QuiloLocalCameraIsSuspended(const QuiloLocalCamera* camera);
ZelBool QuiloLocalCameraGetPhysicalControl(const QuiloLocalCamera* camera);
void QuiloLocalCameraSetPhysicalControl(QuiloLocalCamera* camera, ZelBool physicalControl);
ZelBool QuiloLocalCameraGetSelectedAdvanced(const QuiloLocalCamera* camera);
const ZelWeakPtr* QuiloLocalCameraGetSelfWeak_(const QuiloLocalCamera* camera);
ZelBool QuiloLocalCameraDisable(QuiloLocalCamera* camera);
ZelBool QuiloLocalCameraDisableIfVideoCapturer(QuiloLocalCamera* camera, const ZelVideoCapturer* capturer);
void QuiloLocalCameraSetSelectedAdvanced(QuiloLocalCamera* camera, ZelBool selected);
/* The renderer stream's identifier (the existing stream's when already shown), 0 on failure. */
uint64_t QuiloLocalCameraAddToLocalRenderer(QuiloLocalCamera* camera, QuiloLocalRenderer* renderer);
ZelBool QuiloLocalCameraRemoveFromLocalRenderer(QuiloLocalCamera* camera, QuiloLocalRenderer* renderer);
ZelBool QuiloLocalCameraRemoveFromRemoteRenderer(QuiloLocalCamera* camera, QuiloRemoteRenderer* renderer);
ZelBool QuiloLocalCameraScheduleReconfigure_(QuiloLocalCamera* camera);
/* Queue the device's reconfiguration on its endpoint's worker; false when the endpoint is gone or the
   worker refuses it. */
ZelBool QuiloLocalCameraReconfigureAsync(QuiloLocalCamera* camera);
/* Chooses the capture again by the endpoint's CPU trade-off profile; the next reconfiguration
   restarts the capture with it. */
ZelBool QuiloLocalCameraApplyCpuProfile_(QuiloLocalCamera* camera, QuiloEndpoint* endpoint);
ZelBool QuiloLocalCameraShowCameraControl(QuiloLocalCamera* camera, ZelBool on);
ZelBool QuiloLocalCameraAllowRemoteCameraControl(QuiloLocalCamera* camera, ZelBool on);
void QuiloLocalCameraSetControlDigital(QuiloLocalCamera* camera, ZelBool on);
ZelBool QuiloLocalCameraControlProcessRemoteFecc_(QuiloLocalCamera* camera, const ZelFeccCommand* command);
/* Shows the microphone's energy on every preview of the camera. */
ZelBool QuiloLocalCameraSetAudioEnergy_(QuiloLocalCamera* camera, uint32_t energy);
/* The running camera's statistics with those of its streams; false, with nothing filled, unless the
   camera is enabled and started. out is constructed by the caller. */
ZelBool QuiloLocalCameraCollectStats(const QuiloLocalCamera* camera, QuiloLocalVideoSourceStats* out);
/* The endpoint's statistics filler of a camera; the same as QuiloLocalCameraCollectStats. */
ZelBool QuiloLocalCameraGetStats(const QuiloLocalCamera* camera, QuiloLocalVideoSourceStats* stats);
/* A counted camera handle from a generic device handle of kind 0; NULL for any other kind. */
QuiloLocalCamera* QuiloLocalCameraFromDevice(QuiloLocalCamera* camera, const ZelSharedPtr* device);
const char* ZelFeccCommandGetCameraId(const ZelFeccCommand* command);

QuiloLocalMicrophone* QuiloLocalMicrophoneConstruct(QuiloLocalMicrophone* microphone,
                                                    const QuiloEndpoint* endpoint, ZelAudioCapturer* capturer,
                                                    ZelAllocator* allocator);
const ZelString* QuiloLocalMicrophoneGetName(const QuiloLocalMicrophone* microphone);
ZelBool QuiloLocalMicrophoneUsesAudioCapturer(const QuiloLocalMicrophone* microphone,
                                              const ZelAudioCapturer* capturer);
ZelBool QuiloLocalMicrophoneDisable(QuiloLocalMicrophone* microphone);
ZelBool QuiloLocalMicrophoneDisableIfAudioCapturer(QuiloLocalMicrophone* microphone,
                                                const ZelAudioCapturer* capturer);
void QuiloLocalMicrophoneSetAdvancedSelected(QuiloLocalMicrophone* microphone, ZelBool selected);
ZelBool QuiloLocalMicrophoneIsPreviewedPreCall(const QuiloLocalMicrophone* microphone);
void QuiloLocalMicrophoneSetPreviewedPreCall(QuiloLocalMicrophone* microphone, ZelBool previewed);
ZelBool QuiloLocalMicrophoneAddToLocalSpeaker(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker);
ZelBool QuiloLocalMicrophoneRemoveFromLocalSpeaker(QuiloLocalMicrophone* microphone,
                                                   QuiloLocalSpeaker* speaker);
ZelBool QuiloLocalMicrophoneRemoveFromRemoteSpeaker(QuiloLocalMicrophone* microphone,
                                                 QuiloRemoteSpeaker* speaker);
ZelBool QuiloLocalMicrophoneReconfigureAsync(QuiloLocalMicrophone* microphone);
ZelBool QuiloLocalMicrophonePause(QuiloLocalMicrophone* microphone);
ZelBool QuiloLocalMicrophoneResume(QuiloLocalMicrophone* microphone);

QuiloLocalSpeaker* QuiloLocalSpeakerConstruct(QuiloLocalSpeaker* speaker, const QuiloEndpoint* endpoint,
                                              ZelAudioPlaybackDevice* device, ZelAllocator* allocator);
const ZelString* QuiloLocalSpeakerGetName(const QuiloLocalSpeaker* speaker);
ZelBool QuiloLocalSpeakerUsesDevice(const QuiloLocalSpeaker* speaker, const ZelAudioPlaybackDevice* device);
ZelBool QuiloLocalSpeakerDisable(QuiloLocalSpeaker* speaker);
ZelBool QuiloLocalSpeakerDisableIfAudioPlaybackDevice(QuiloLocalSpeaker* speaker,
                                                   const ZelAudioPlaybackDevice* device);
void QuiloLocalSpeakerSetAdvancedSelected(QuiloLocalSpeaker* speaker, ZelBool selected);
ZelBool QuiloLocalSpeakerReconfigureAsync(QuiloLocalSpeaker* speaker);

QuiloLocalMonitor* QuiloLocalMonitorConstruct(QuiloLocalMonitor* monitor, const QuiloEndpoint* endpoint,
                                              ZelScreen* screen, ZelAllocator* allocator);
const ZelString* QuiloLocalMonitorGetName(const QuiloLocalMonitor* monitor);
ZelBool QuiloLocalMonitorIsScreen(const QuiloLocalMonitor* monitor, const ZelString* screenId);
ZelBool QuiloLocalMonitorDisableIfScreen(QuiloLocalMonitor* monitor, const ZelString* screenId);
void QuiloLocalMonitorSetSelectedAdvanced(QuiloLocalMonitor* monitor, ZelBool selected);
ZelBool QuiloLocalMonitorReconfigureAsync(QuiloLocalMonitor* monitor);
/* The renderer stream's identifier (the existing stream's when already shown), 0 on failure. */
uint64_t QuiloLocalMonitorAddToLocalRenderer(QuiloLocalMonitor* monitor, QuiloLocalRenderer* renderer);
ZelBool QuiloLocalMonitorRemoveFromLocalRenderer(QuiloLocalMonitor* monitor, QuiloLocalRenderer* renderer);
ZelBool QuiloLocalMonitorRemoveFromRemoteRenderer(QuiloLocalMonitor* monitor, QuiloRemoteRenderer* renderer);

QuiloLocalWindowShare* QuiloLocalWindowShareConstruct(QuiloLocalWindowShare* share,
                                                      const QuiloEndpoint* endpoint,
                                                      ZelWindowCapturer* capturer, ZelAllocator* allocator);
const ZelString* QuiloLocalWindowShareGetName(const QuiloLocalWindowShare* share);
/* The name of the application that owns the window; its text may be null. */
const ZelString* QuiloLocalWindowShareGetApplicationName(const QuiloLocalWindowShare* share);
ZelBool QuiloLocalWindowShareUsesWindowCapturer(const QuiloLocalWindowShare* share,
                                                const ZelWindowCapturer* capturer);
ZelBool QuiloLocalWindowShareDisable(QuiloLocalWindowShare* share);
ZelBool QuiloLocalWindowShareDisableIfWindowCapturer(QuiloLocalWindowShare* share,
                                                     const ZelWindowCapturer* capturer);
void QuiloLocalWindowShareSetAdvancedSelected(QuiloLocalWindowShare* share, ZelBool selected);
ZelBool QuiloLocalWindowShareReconfigureAsync(QuiloLocalWindowShare* share);
/* The renderer stream's identifier (the existing stream's when already shown), 0 on failure. */
uint64_t QuiloLocalWindowShareAddToLocalRenderer(QuiloLocalWindowShare* share, QuiloLocalRenderer* renderer);
ZelBool QuiloLocalWindowShareRemoveFromLocalRenderer(QuiloLocalWindowShare* share,
                                                     QuiloLocalRenderer* renderer);
ZelBool QuiloLocalWindowShareRemoveFromRemoteRenderer(QuiloLocalWindowShare* share,
                                                      QuiloRemoteRenderer* renderer);

/* ---- remote devices and their owners ---- */

const ZelString* QuiloRemoteCameraGetName(const QuiloRemoteCamera* camera);
ZelBool QuiloRemoteCameraRemoveFromLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* renderer);
ZelBool QuiloRemoteCameraShowCameraControl(QuiloRemoteCamera* camera, ZelBool on);
/* The participant the device belongs to, or NULL. */
const QuiloParticipant* QuiloRemoteCameraGetParticipant_(const QuiloRemoteCamera* camera);
ZelBool QuiloRemoteMicrophoneRemoveFromLocalSpeaker(QuiloRemoteMicrophone* microphone,
                                                    QuiloLocalSpeaker* speaker);
const QuiloParticipant* QuiloRemoteMicrophoneGetParticipant_(const QuiloRemoteMicrophone* microphone);
ZelBool QuiloRemoteWindowShareRemoveFromLocalRenderer(QuiloRemoteWindowShare* share,
                                                      QuiloLocalRenderer* renderer);
const QuiloParticipant* QuiloRemoteWindowShareGetParticipant_(const QuiloRemoteWindowShare* share);
/* Weak references: lock them before use. */
const ZelWeakPtr* QuiloRemoteRendererGetRoom_(const QuiloRemoteRenderer* renderer);
const ZelWeakPtr* QuiloRemoteRendererGetCall_(const QuiloRemoteRenderer* renderer);
const ZelWeakPtr* QuiloRemoteSpeakerGetRoom_(const QuiloRemoteSpeaker* speaker);
const ZelWeakPtr* QuiloRemoteSpeakerGetCall_(const QuiloRemoteSpeaker* speaker);
const ZelWeakPtr* QuiloParticipantGetRoom(const QuiloParticipant* participant);
/* A weak reference to lock, NULL when the participant is not in a call. */
const ZelWeakPtr* QuiloParticipantGetCall(const QuiloParticipant* participant);
extern "C" const QuiloUser* QuiloCallGetUser(const QuiloCall* call); /* public: QuiloCall.h */
/* A room's entries for the endpoint's advanced devices: added unless the room suppresses
   automatic device changes. */
void QuiloRoomEndpointAddLocalCamera_(QuiloRoom* room, QuiloLocalCamera* camera);
void QuiloRoomEndpointAddLocalMonitor_(QuiloRoom* room, QuiloLocalMonitor* monitor);
void QuiloRoomEndpointAddLocalWindowShare_(QuiloRoom* room, QuiloLocalWindowShare* share);
void QuiloRoomEndpointAddLocalMicrophone_(QuiloRoom* room, QuiloLocalMicrophone* microphone);
void QuiloRoomEndpointAddLocalRenderer_(QuiloRoom* room, QuiloLocalRenderer* renderer);
void QuiloRoomEndpointAddLocalSpeaker_(QuiloRoom* room, QuiloLocalSpeaker* speaker);

#endif
