/*
 * Writes devices, participants, rooms, calendars, meetings, network interfaces and media frames as
 * JSON members, each value fetched through the object's getter. The caller supplies the JSON
 * object; every writer adds to it and returns the same pointer, so writers can build on one
 * another. Text_ and Enum_ settle how missing values look: a text member is always there, perhaps
 * empty, while an enumeration without a name is left out. Data flows outward only, since the
 * readers generated at the end return their object unchanged.
 */
#include "api/script/QuiloObjectJson.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloLocalSpeaker.h"
#include "api/include/quilo/QuiloParticipant.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/script/QuiloEnumNames.h"

namespace
{

// A NULL string and a string with NULL data both come out as "", so a reader can count on the
// member but cannot tell a missing text from an empty one.
void Text_(ZelJson* json, const char* name, const ZelString* text)
{
    ZelJsonObjectSetString(json, name, text != NULL && text->data != NULL ? text->data : "");
}

// Unlike Text_, this may add nothing: a value that the table does not name leaves the member out,
// so a reader has to allow for its absence.
void Enum_(ZelJson* json, const char* name, QuiloEnumNames table, int64_t value)
{
    const char* text = QuiloEnumNamesGetName(table, value);
    if (text != NULL)
        ZelJsonObjectSetString(json, name, text);
}

/* Kinds whose form is their id and name. */
template <typename H, const ZelString* (*GetId)(const H*), const ZelString* (*GetName)(const H*)>
ZelJson* IdName_(const H* object, ZelJson* json)
{
    // The getters are template arguments, so they are bound at compile time and must have exactly
    // the signature const ZelString*(const H*). A kind whose getters differ, or which has no name
    // to give, writes its members by hand instead.
    Text_(json, "id", GetId(object));
    Text_(json, "name", GetName(object));
    return json;
}

} // namespace

ZelJson* QuiloLocalCameraToJson(const QuiloLocalCamera* o, ZelJson* json)
{
    return IdName_<QuiloLocalCamera, QuiloLocalCameraGetId, QuiloLocalCameraGetName>(o, json);
}

ZelJson* QuiloLocalMicrophoneToJson(const QuiloLocalMicrophone* o, ZelJson* json)
{
    return IdName_<QuiloLocalMicrophone, QuiloLocalMicrophoneGetId, QuiloLocalMicrophoneGetName>(o, json);
}

ZelJson* QuiloLocalMonitorToJson(const QuiloLocalMonitor* o, ZelJson* json)
{
    return IdName_<QuiloLocalMonitor, QuiloLocalMonitorGetId, QuiloLocalMonitorGetName>(o, json);
}

ZelJson* QuiloLocalRendererToJson(const QuiloLocalRenderer* o, ZelJson* json)
{
    return IdName_<QuiloLocalRenderer, QuiloLocalRendererGetId, QuiloLocalRendererGetName>(o, json);
}

ZelJson* QuiloLocalSpeakerToJson(const QuiloLocalSpeaker* o, ZelJson* json)
{
    return IdName_<QuiloLocalSpeaker, QuiloLocalSpeakerGetId, QuiloLocalSpeakerGetName>(o, json);
}

// Adds its own member first and lets IdName_ finish; both write into the same json, so the result
// holds all three members.
ZelJson* QuiloLocalWindowShareToJson(const QuiloLocalWindowShare* o, ZelJson* json)
{
    Text_(json, "applicationName", QuiloLocalWindowShareGetApplicationName(o));
    return IdName_<QuiloLocalWindowShare, QuiloLocalWindowShareGetId, QuiloLocalWindowShareGetName>(o, json);
}

ZelJson* QuiloRemoteCameraToJson(const QuiloRemoteCamera* o, ZelJson* json)
{
    return IdName_<QuiloRemoteCamera, QuiloRemoteCameraGetId, QuiloRemoteCameraGetName>(o, json);
}

ZelJson* QuiloRemoteMicrophoneToJson(const QuiloRemoteMicrophone* o, ZelJson* json)
{
    // The return value can be dropped because IdName_ hands back the json it was given.
    IdName_<QuiloRemoteMicrophone, QuiloRemoteMicrophoneGetId, QuiloRemoteMicrophoneGetName>(o, json);
    Enum_(json, "signalType", QUILO_ENUM_NAMES_DEVICEAUDIOSIGNALTYPE, QuiloRemoteMicrophoneGetSignalType(o));
    return json;
}

ZelJson* QuiloRemoteRendererToJson(const QuiloRemoteRenderer* o, ZelJson* json)
{
    return IdName_<QuiloRemoteRenderer, QuiloRemoteRendererGetId, QuiloRemoteRendererGetName>(o, json);
}

ZelJson* QuiloRemoteWindowShareToJson(const QuiloRemoteWindowShare* o, ZelJson* json)
{
    return IdName_<QuiloRemoteWindowShare, QuiloRemoteWindowShareGetId, QuiloRemoteWindowShareGetName>(o, json);
}

ZelJson* QuiloParticipantToJson(const QuiloParticipant* o, ZelJson* json)
{
    IdName_<QuiloParticipant, QuiloParticipantGetId, QuiloParticipantGetName>(o, json);
    Text_(json, "userId", QuiloParticipantGetUserId(o));
    return json;
}

// Written out by hand because the form has an id but no name, which IdName_ would require.
ZelJson* QuiloRoomToJson(const QuiloRoom* o, ZelJson* json)
{
    Text_(json, "id", QuiloRoomGetId(o));
    Enum_(json, "type", QUILO_ENUM_NAMES_ROOMTYPE, QuiloRoomGetType(o));
    return json;
}

ZelJson* QuiloCalendarToJson(const QuiloCalendar* o, ZelJson* json)
{
    // Drops const so that the getters can be called through a non-const pointer; this function
    // itself changes nothing in the calendar.
    QuiloCalendar* calendar = const_cast<QuiloCalendar*>(o);
    Text_(json, "id", QuiloCalendarGetId(calendar));
    Enum_(json, "serviceState", QUILO_ENUM_NAMES_CALENDARSTATE, QuiloCalendarGetServiceState(calendar));
    Text_(json, "serviceType", QuiloCalendarGetServiceType(calendar));
    return json;
}

ZelJson* QuiloMeetingToJson(const QuiloMeeting* o, ZelJson* json)
{
    // The same cast as in QuiloCalendarToJson, made once here for all the getters below.
    QuiloMeeting* m = const_cast<QuiloMeeting*>(o);
    Text_(json, "body", QuiloMeetingGetBody(m));
    Text_(json, "endDateTime", QuiloMeetingGetEndDateTime(m));
    Text_(json, "id", QuiloMeetingGetId(m));
    Text_(json, "location", QuiloMeetingGetLocation(m));
    Text_(json, "ownerEmail", QuiloMeetingGetOwnerEmail(m));
    Text_(json, "ownerName", QuiloMeetingGetOwnerName(m));
    Text_(json, "startDateTime", QuiloMeetingGetStartDateTime(m));
    Text_(json, "subject", QuiloMeetingGetSubject(m));
    Enum_(json, "type", QUILO_ENUM_NAMES_MEETINGTYPE, QuiloMeetingGetType(m));
    Text_(json, "quiloMeetingRoomId", QuiloMeetingGetQuiloMeetingRoomId(m));
    return json;
}

// The three enumerations are looked up independently, so an unnamed state, for example, drops only
// "state" and leaves "family" and "type" in place.
ZelJson* QuiloNetworkInterfaceToJson(const QuiloNetworkInterface* o, ZelJson* json)
{
    Text_(json, "address", QuiloNetworkInterfaceGetAddress(o));
    Enum_(json, "family", QUILO_ENUM_NAMES_NETWORKINTERFACEFAMILY, QuiloNetworkInterfaceGetFamily(o));
    Text_(json, "name", QuiloNetworkInterfaceGetName(o));
    Enum_(json, "state", QUILO_ENUM_NAMES_NETWORKINTERFACESTATE, QuiloNetworkInterfaceGetState(o));
    Enum_(json, "type", QUILO_ENUM_NAMES_NETWORKINTERFACETYPE, QuiloNetworkInterfaceGetType(o));
    return json;
}

// The form describes the frame without its contents: the total size and the layout of the Y, Cb
// and Cr planes are plain numbers, and the samples are reachable only through the address in
// "data". That address is of use only while the buffer behind it exists, so the JSON must not be
// kept longer than that.
ZelJson* QuiloVideoFrameToJson(const QuiloVideoFrame* f, ZelJson* json)
{
    /* The buffer's address, for a reader in this process: user-space addresses stay below 2^53, so
       a script's number holds it exactly. */
    ZelJsonObjectSetUint64(json, "data", (uint64_t)(uintptr_t)QuiloVideoFrameGetData(f));
    ZelJsonObjectSetUint64(json, "elapsedTime", (uint64_t)QuiloVideoFrameGetElapsedTime(f));
    Text_(json, "format", QuiloVideoFrameGetFormat(f));
    ZelJsonObjectSetUint64(json, "height", QuiloVideoFrameGetHeight(f));
    ZelJsonObjectSetUint64(json, "heightCb", QuiloVideoFrameGetHeightCb(f));
    ZelJsonObjectSetUint64(json, "heightCr", QuiloVideoFrameGetHeightCr(f));
    ZelJsonObjectSetUint64(json, "heightY", QuiloVideoFrameGetHeightY(f));
    ZelJsonObjectSetUint64(json, "offsetCb", QuiloVideoFrameGetOffsetCb(f));
    ZelJsonObjectSetUint64(json, "offsetCr", QuiloVideoFrameGetOffsetCr(f));
    ZelJsonObjectSetUint64(json, "offsetY", QuiloVideoFrameGetOffsetY(f));
    ZelJsonObjectSetUint64(json, "pitchCb", QuiloVideoFrameGetPitchCb(f));
    ZelJsonObjectSetUint64(json, "pitchCr", QuiloVideoFrameGetPitchCr(f));
    ZelJsonObjectSetUint64(json, "pitchY", QuiloVideoFrameGetPitchY(f));
    ZelJsonObjectSetUint64(json, "size", QuiloVideoFrameGetSize(f));
    ZelJsonObjectSetUint64(json, "sizeCb", QuiloVideoFrameGetSizeCb(f));
    ZelJsonObjectSetUint64(json, "sizeCr", QuiloVideoFrameGetSizeCr(f));
    ZelJsonObjectSetUint64(json, "sizeY", QuiloVideoFrameGetSizeY(f));
    ZelJsonObjectSetUint64(json, "timestamp", (uint64_t)QuiloVideoFrameGetTimestamp(f));
    ZelJsonObjectSetUint64(json, "width", QuiloVideoFrameGetWidth(f));
    ZelJsonObjectSetUint64(json, "widthCb", QuiloVideoFrameGetWidthCb(f));
    ZelJsonObjectSetUint64(json, "widthCr", QuiloVideoFrameGetWidthCr(f));
    ZelJsonObjectSetUint64(json, "widthY", QuiloVideoFrameGetWidthY(f));
    return json;
}

ZelJson* QuiloAudioFrameToJson(const QuiloAudioFrame* f, ZelJson* json)
{
    ZelJsonObjectSetUint64(json, "bitsPerSample", QuiloAudioFrameGetBitsPerSample(f));
    // As with the video frame, this is an address and not the samples. The pointer passes through
    // uintptr_t, which has room for it on every target, before it is widened to 64 bits.
    ZelJsonObjectSetUint64(json, "data", (uint64_t)(uintptr_t)QuiloAudioFrameGetData(f));
    // The flags are compared with 1 rather than tested for non-zero, so a getter result of 2 or -1
    // would be written as false.
    ZelJsonObjectSetBool(json, "discontinuity", QuiloAudioFrameGetDiscontinuity(f) == 1);
    ZelJsonObjectSetBool(json, "discontinuityBitPresent", QuiloAudioFrameGetDiscontinuityBitPresent(f) == 1);
    ZelJsonObjectSetUint64(json, "elapsedTime", (uint64_t)QuiloAudioFrameGetElapsedTime(f));
    // Uses the signed setter so that a negative energy keeps its sign; -50 sent through the
    // unsigned one would appear as 18446744073709551566. It is written whatever "energyBitPresent"
    // says, so a reader should look at that flag before using the number.
    ZelJsonObjectSetInt64(json, "energy", QuiloAudioFrameGetEnergy(f));
    ZelJsonObjectSetBool(json, "energyBitPresent", QuiloAudioFrameGetEnergyBitPresent(f) == 1);
    Text_(json, "format", QuiloAudioFrameGetFormat(f));
    ZelJsonObjectSetUint64(json, "numberOfChannels", QuiloAudioFrameGetNumberOfChannels(f));
    ZelJsonObjectSetUint64(json, "numberOfSamples", QuiloAudioFrameGetNumberOfSamples(f));
    ZelJsonObjectSetUint64(json, "sampleRate", QuiloAudioFrameGetSampleRate(f));
    ZelJsonObjectSetUint64(json, "size", QuiloAudioFrameGetSize(f));
    ZelJsonObjectSetBool(json, "speech", QuiloAudioFrameGetSpeech(f) == 1);
    ZelJsonObjectSetBool(json, "speechBitPresent", QuiloAudioFrameGetSpeechBitPresent(f) == 1);
    ZelJsonObjectSetUint64(json, "timestamp", (uint64_t)QuiloAudioFrameGetTimestamp(f));
    return json;
}

// Kind is pasted into the type and function names, so a Kind of Room defines QuiloRoomFromJson
// taking and returning a QuiloRoom*. The JSON parameter is unnamed because the body does not read
// it: object comes back untouched, and a NULL one comes back as NULL.
#define QUILO_OBJECT_JSON_READER_BODY_(Kind)                                                                 \
    Quilo##Kind* Quilo##Kind##FromJson(Quilo##Kind* object, const ZelJson*)                                  \
    {                                                                                                        \
        return object;                                                                                       \
    }
// Defines one reader for each kind in the list. A kind added to the list gets its reader here
// without further work, but its ToJson writer has to be written by hand like those above.
QUILO_OBJECT_JSON_KINDS_(QUILO_OBJECT_JSON_READER_BODY_)
