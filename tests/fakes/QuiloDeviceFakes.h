#ifndef TESTS_FAKES_QUILODEVICEFAKES_H
#define TESTS_FAKES_QUILODEVICEFAKES_H

#include "api/devices/QuiloDeviceObjects.h"

#include <string>
#include <vector>

/* Recording fakes of the device objects and renderers: each is a handle over a named record. Every
   operation on them appends "<function> <name>[ <other name>]". Rooms are real handles over a bare
   record (below); participants, calls and users are the real ones, and a fake record stands in for
   one only where nothing looks inside it. */
ZelSharedPtr* QuiloFakeObjectConstruct(ZelSharedPtr* handle, const char* name);
void QuiloFakeObjectSetSuspended(const ZelSharedPtr* object, bool suspended);
bool QuiloFakeObjectIsSuspended(const ZelSharedPtr* object);
bool QuiloFakeObjectIsAdvancedSelected(const ZelSharedPtr* object);
/* A camera that takes far-end control commands naming it. */
void QuiloFakeObjectSetFeccId(const ZelSharedPtr* object, const char* cameraId);
/* Owners: a remote device's participant (kept), a remote sink's room and call (kept weakly). */
void QuiloFakeObjectSetParticipant(const ZelSharedPtr* object, const ZelSharedPtr* participant);
void QuiloFakeObjectSetRoom(const ZelSharedPtr* object, const QuiloRoom* room);
void QuiloFakeObjectSetCall(const ZelSharedPtr* object, const ZelSharedPtr* call);
const char* QuiloFakeObjectName(const ZelSharedPtr* object);
/* What a fake remote microphone reports as its playback delay, and a fake remote camera as its show state. */
void QuiloFakeObjectSetPlaybackDelay(const ZelSharedPtr* object, int64_t delay);
/* One delay per speaker stream playing a fake microphone. */
void QuiloFakeObjectSetSpeakerStreamDelays(const ZelSharedPtr* object, const std::vector<int64_t>& delays);
void QuiloFakeObjectSetShowState(const ZelSharedPtr* object, int32_t state);
/* A room handle named for the recorded calls, with the user QuiloRoomGetUser gives (may be NULL). */
QuiloRoom* QuiloFakeRoomConstruct(QuiloRoom* room, const char* name, const ZelSharedPtr* user);
const char* QuiloFakeRoomName(const QuiloRoom* room);

std::vector<std::string> QuiloFakeDeviceCalls(void);
/* The recorded calls whose function name starts with prefix. */
std::vector<std::string> QuiloFakeDeviceCallsStartingWith(const char* prefix);
void QuiloFakeDeviceCallsClear(void);

/* Platform devices seen by the fake managers. kind: 0 cameras, 1 microphones, 2 speakers, 3 window
   capturers, 4 screens. */
struct QuiloFakePlatformDevice;
QuiloFakePlatformDevice* QuiloFakePlatformDeviceConstruct(const char* name, bool controllable);
void QuiloFakePlatformDeviceDestruct(QuiloFakePlatformDevice* device);
/* Present from now on: reported as appeared to every started manager of the kind, and to each that
   starts later. */
void QuiloFakePlatformDeviceAppear(int kind, QuiloFakePlatformDevice* device);
/* Reports another code to every started manager of the kind; code 1 (removed) also ends its presence
   (screens: the removed callback). */
void QuiloFakePlatformDeviceEvent(int kind, uint32_t code, QuiloFakePlatformDevice* device);
/* Forgets every present device. */
void QuiloFakePlatformDevicesClear(void);
/* The next start of managers of that kind fails (once). */
void QuiloFakeManagerFailNextStart(int kind);
/* The next construction of a manager of that kind (5: the location detector) fails (once). */
void QuiloFakeManagerFailNextConstruct(int kind);

/* The custom layout: plays one frame (a video or audio frame handle) to every renderer or speaker the
   device was added to, through the frame callback it was built with; returns how many it reached.
   PlaysTo counts the renderers and speakers the device is in. */
size_t QuiloFakeDevicePlay(const ZelSharedPtr* device, const ZelSharedPtr* frame);
size_t QuiloFakeDevicePlaysTo(const ZelSharedPtr* device);

#endif
