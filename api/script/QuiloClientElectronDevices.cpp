/*
 * Exposes local camera and microphone functions to scripts through one table of request rows. Most
 * handlers resolve the device from argument 0, pass the remaining arguments on by index and store
 * the return value in the result field that fits the row's reply kind. Requests involving video
 * capabilities first turn a JSON record into a vector, which the handler owns and must destruct
 * after the call. Only the capability query builds its own reply document. There is no event or
 * acknowledgement table, so the family at the end holds requests alone.
 */
#include "api/script/QuiloClientElectronBinding.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalCameraImpl.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/script/QuiloRecordJson.h"

#include <string.h>

/* Requests of the local cameras and microphones: routing to renderers and speakers, capture
   constraints, trade-off profiles, pan/tilt/zoom, gain, volume, tones and debug recording. */

namespace
{

// Carries the arguments in, and the result or reply data out; it also supplies the allocator used
// for the vectors and JSON values built below.
typedef QuiloClientElectronCall Call_;

// Resolves argument 0 as a local camera. Use it only in rows that begin with QDP_C_, as the type
// asked for here must be the one declared there.
QuiloLocalCamera* C_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloLocalCamera>(c, 0);
}
// The microphone counterpart, also fixed to argument 0. It goes by position and not by name, so it
// serves the debug dialog rows as well, where the argument is called "microphone" and not "m".
QuiloLocalMicrophone* M_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloLocalMicrophone>(c, 0);
}
// Resolves the renderer or speaker a device is routed to, usually at index 1. The type must match
// the one given to QDP_OBJ_ for that index.
template <typename H>
H* H_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<H>(c, index);
}

/* The capability records under the document's "capabilities", in order; a record that cannot be
   read or kept is left out. */
void ReadCapabilities_(Call_* c, ZelJson* doc, ZelVector_QuiloVideoCapability* out)
{
    // Comes before any early return, so the caller receives a constructed vector in every case and
    // can destruct it without checking.
    ZelVector_QuiloVideoCapabilityConstructN(out, 0, NULL, c->allocator);
    // A missing document, a missing member and a member that is not an array all end the same way:
    // an empty vector and no error reported.
    ZelJson* list = doc != NULL ? ZelJsonObjectGet(doc, "capabilities") : NULL;
    if (list == NULL || !ZelJsonIsArray(list))
        return;
    // Elements are read in array order. If the second of three cannot be read, the vector holds
    // the first and the third, so positions in the vector may differ from those in the document.
    const uint32_t n = ZelJsonArrayGetSize(list);
    for (uint32_t k = 0; k < n; ++k)
    {
        /* Members the element leaves out read as zero, not as whatever the stack held. */
        QuiloVideoCapability capability;
        memset(&capability, 0, sizeof(capability));
        // A failed construct leaves nothing to destruct, so the loop just moves on to the next
        // element.
        if (QuiloVideoCapabilityConstructFromJson(&capability, ZelJsonArrayGetAt(list, k), c->allocator) == NULL)
            continue;
        // The local record is destructed right after the push, so this relies on the vector
        // keeping its own copy. The push result is not looked at, which is how a record that
        // cannot be kept drops out.
        ZelVector_QuiloVideoCapabilityPushBack(out, &capability);
        QuiloVideoCapabilityDestruct(&capability);
    }
}

// Answers with a list and a flag, more than one result field can hold, so it writes the reply
// document itself and its row uses the CUSTOM reply kind.
void GetVideoCapabilities_(Call_* c)
{
    /* A camera that answers replaces the list; one that cannot leaves what the script sent. */
    ZelVector_QuiloVideoCapability capabilities;
    // The vector is both input and output: it starts with the script's records and is then offered
    // to the camera.
    ReadCapabilities_(c, c->args[1].record, &capabilities);
    // The result is kept and not acted on at once, because the list is sent back whether the
    // camera answered or not. With a false result the script sees its own readable records again.
    const ZelBool result = QuiloLocalCameraGetVideoCapabilities(C_(c), &capabilities);
    ZelJson array;
    // If the array cannot be built, the reply simply has no "capabilities" member; "retValue" is
    // still set below.
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        // Walks from begin up to but not including end, so an empty vector yields an empty array
        // and not a missing member.
        for (const QuiloVideoCapability* k = capabilities.begin; k != capabilities.end; ++k)
        {
            ZelJson element;
            // One element that cannot be built is skipped, and the rest of the list is still sent.
            if (ZelJsonConstructObject(&element, c->allocator) == NULL)
                continue;
            QuiloVideoCapabilityToJson(k, &element, c->allocator);
            // The element is destructed right after being appended, and the array likewise after
            // being set in the reply. Both steps must keep this order: add first, then destruct
            // the local value.
            ZelJsonArrayAppend(&array, &element);
            ZelJsonDestruct(&element);
        }
        ZelJsonObjectSet(&c->data, "capabilities", &array);
        ZelJsonDestruct(&array);
    }
    // Set outside the array branch, so the script can tell a camera that answered from one that
    // did not even when the list is absent.
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    // Marks the call as having reply data; c->data has been filled by this point.
    c->withData = 1;
    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
}

// The argument name is part of what the script sends: cameras are passed as "c" and microphones as
// "m". Either way the device is at index 0 and a request's own arguments start at 1.
#define QDP_C_ {"c", QUILO_KIND_OBJECT, QUILO_OBJTYPE_LocalCamera, 0}
#define QDP_M_ {"m", QUILO_KIND_OBJECT, QUILO_OBJTYPE_LocalMicrophone, 0}
#define QDP_(name, KIND) {name, QUILO_KIND_##KIND, 0, 0}
// Renderers and speakers are declared with the OBJECT kind, the same as the device itself, and not
// with an optional one.
#define QDP_OBJ_(name, Type) {name, QUILO_KIND_OBJECT, QUILO_OBJTYPE_##Type, 0}
#define QDP_ENUM_(name, TABLE) {name, QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_##TABLE, 0}

// Destruct requests take an identity and have the binding release the object by id and type,
// without going through C_ or M_. Name is the complete request name here, whereas the other row
// macros add the prefix themselves.
#define QDR_RELEASE_(Name, type)                                                                                \
    {Name, {{"obj", QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                                           \
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, type); }}

/* One camera or microphone argument and nothing else. */
#define QDR_C_(Name, SHAPE, field, ...)                                                                          \
    {"QuiloLocalCamera" #Name, {QDP_C_}, QUILO_REPLY_##SHAPE, __VA_ARGS__ + 0,                                   \
     [](Call_* c) { c->result.field = QuiloLocalCamera##Name(C_(c)); }}
// For microphone functions without a result. Pause and Resume use it; the debug dialog requests
// are written out because their argument has another name.
#define QDR_M_VOID_(Name)                                                                                        \
    {"QuiloLocalMicrophone" #Name, {QDP_M_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloLocalMicrophone##Name(M_(c)); }}

/* A camera switch: one boolean argument, its result answered. */
#define QDR_C_FLAG_(Name, param)                                                                                 \
    {"QuiloLocalCamera" #Name, {QDP_C_, QDP_(param, BOOLEAN)}, QUILO_REPLY_BOOL, 0,                             \
     [](Call_* c) { c->result.flag = QuiloLocalCamera##Name(C_(c), c->args[1].flag); }}

// Rows made with QDR_C_ give the name table as an optional last argument, to which the macro adds
// + 0. GetPosition yields its table constant plus 0, while GetId passes none and is left with + 0,
// which is plain 0. The shape and the field must be paired by hand: TEXT with text, BOOL with
// flag, ENUM with enumValue.
const QuiloClientElectronRequestRow kRows_[] = {
    /* ---- cameras ---- */
    QDR_RELEASE_("QuiloLocalCameraDestruct", QUILO_OBJTYPE_LocalCamera),
    {"QuiloLocalCameraAddToLocalRenderer", {QDP_C_, QDP_OBJ_("localRenderer", LocalRenderer)}, QUILO_REPLY_UNSIGNED, 0,
     [](Call_* c) { c->result.u = QuiloLocalCameraAddToLocalRenderer(C_(c), H_<QuiloLocalRenderer>(c, 1)); }},
    {"QuiloLocalCameraAddToRemoteRenderer", {QDP_C_, QDP_OBJ_("remoteRenderer", RemoteRenderer)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraAddToRemoteRenderer(C_(c), H_<QuiloRemoteRenderer>(c, 1)); }},
    QDR_C_FLAG_(AllowRemoteCameraControl, "allow"),
    {"QuiloLocalCameraControlPTZ", {QDP_C_, QDP_("pan", SIGNED), QDP_("tilt", SIGNED), QDP_("zoom", SIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraControlPTZ(C_(c), c->args[1].i, c->args[2].i, c->args[3].i); }},
    QDR_C_(GetFramerateTradeOffProfile, ENUM, enumValue, QUILO_ENUM_NAMES_LOCALCAMERATRADEOFFPROFILE),
    QDR_C_(GetId, TEXT, text),
    QDR_C_(GetName, TEXT, text),
    QDR_C_(GetPosition, ENUM, enumValue, QUILO_ENUM_NAMES_LOCALCAMERAPOSITION),
    QDR_C_(GetPreviewLabel, TEXT, text),
    QDR_C_(GetResolutionTradeOffProfile, ENUM, enumValue, QUILO_ENUM_NAMES_LOCALCAMERATRADEOFFPROFILE),
    {"QuiloLocalCameraGetVideoCapabilities", {QDP_C_, QDP_("capabilities", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0,
     GetVideoCapabilities_},
    QDR_C_(IsControlDigital, BOOL, flag),
    QDR_C_(IsPaused, BOOL, flag),
    QDR_C_(IsSuspended, BOOL, flag),
    {"QuiloLocalCameraRemoveFromLocalRenderer", {QDP_C_, QDP_OBJ_("localRenderer", LocalRenderer)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraRemoveFromLocalRenderer(C_(c), H_<QuiloLocalRenderer>(c, 1)); }},
    {"QuiloLocalCameraRemoveFromRemoteRenderer", {QDP_C_, QDP_OBJ_("remoteRenderer", RemoteRenderer)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloLocalCameraRemoveFromRemoteRenderer(C_(c), H_<QuiloRemoteRenderer>(c, 1));
     }},
    {"QuiloLocalCameraResume", {QDP_C_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloLocalCameraResume(C_(c)); }},
    {"QuiloLocalCameraSetAspectRatioConstraint",
     {QDP_C_, QDP_("aspectRatioWidth", UNSIGNED), QDP_("aspectRatioHeight", UNSIGNED)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraSetAspectRatioConstraint(C_(c), c->args[1].u, c->args[2].u); }},
    {"QuiloLocalCameraSetBoundsConstraint",
     {QDP_C_, QDP_("minWidth", UNSIGNED), QDP_("minHeight", UNSIGNED), QDP_("maxWidth", UNSIGNED),
      QDP_("maxHeight", UNSIGNED), QDP_("maxFrameInterval", SIGNED64), QDP_("minFrameInterval", SIGNED64),
      QDP_("aspectRatioWidth", UNSIGNED), QDP_("aspectRatioHeight", UNSIGNED), QDP_("temporalSpatialTradeOff", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // Nine values follow the camera, at indices 1 to 9. The maximum frame interval comes
         // before the minimum, unlike the sizes, where the minimum comes first. Both intervals are
         // declared SIGNED64 and so are read from i64.
         c->result.flag = QuiloLocalCameraSetBoundsConstraint(C_(c), c->args[1].u, c->args[2].u, c->args[3].u,
                                                              c->args[4].u, c->args[5].i64, c->args[6].i64,
                                                              c->args[7].u, c->args[8].u, c->args[9].u);
     }},
    {"QuiloLocalCameraSetCapabilitiesConstraint",
     {QDP_C_, QDP_("capabilities", JSON_RECORD), QDP_("temporalSpatialTradeOff", UNSIGNED)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The vector lives only for this call: filled from the script's record, lent to the
         // camera function and then destructed. An unreadable record gives an empty vector, and
         // the camera function is still called with it.
         ZelVector_QuiloVideoCapability capabilities;
         ReadCapabilities_(c, c->args[1].record, &capabilities);
         c->result.flag = QuiloLocalCameraSetCapabilitiesConstraint(C_(c), &capabilities, c->args[2].u);
         ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
     }},
    /* Here the frame intervals are 32-bit, as the public function takes them. */
    {"QuiloLocalCameraSetConstraints",
     {QDP_C_, QDP_("minWidth", UNSIGNED), QDP_("minHeight", UNSIGNED), QDP_("maxWidth", UNSIGNED),
      QDP_("maxHeight", UNSIGNED), QDP_("maxFrameInterval", UNSIGNED), QDP_("minFrameInterval", UNSIGNED),
      QDP_("aspectRatioWidth", UNSIGNED), QDP_("aspectRatioHeight", UNSIGNED), QDP_("temporalSpatialTradeOff", UNSIGNED),
      QDP_("capabilities", JSON_RECORD)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         ZelVector_QuiloVideoCapability capabilities;
         ReadCapabilities_(c, c->args[10].record, &capabilities);
         // Looks much like the bounds request, but the intervals at 5 and 6 are declared UNSIGNED
         // and must be read from the other field than there. The capabilities come last both in
         // the row, at index 10, and in the function.
         c->result.flag = QuiloLocalCameraSetConstraints(C_(c), c->args[1].u, c->args[2].u, c->args[3].u, c->args[4].u,
                                                         c->args[5].u, c->args[6].u, c->args[7].u, c->args[8].u,
                                                         c->args[9].u, &capabilities);
         // Runs after the result has been stored and whatever its value, so the vector is released
         // on failure too.
         ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
     }},
    {"QuiloLocalCameraSetControlDigital", {QDP_C_, QDP_("digital", BOOLEAN)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloLocalCameraSetControlDigital(C_(c), c->args[1].flag); }},
    {"QuiloLocalCameraSetFramerateTradeOffProfile", {QDP_C_, QDP_ENUM_("profile", LOCALCAMERATRADEOFFPROFILE)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The framerate and resolution profiles share one name table and one enum type, for
         // setting and for getting, so only the function called tells them apart.
         c->result.flag = QuiloLocalCameraSetFramerateTradeOffProfile(C_(c), (QuiloLocalCameraTradeOffProfile)c->args[1].enumValue);
     }},
    {"QuiloLocalCameraSetMaxBitRate", {QDP_C_, QDP_("bitRate", UNSIGNED)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloLocalCameraSetMaxBitRate(C_(c), (int32_t)c->args[1].u); }},
    {"QuiloLocalCameraSetMaxConstraint",
     {QDP_C_, QDP_("width", UNSIGNED), QDP_("height", UNSIGNED), QDP_("frameInterval", SIGNED64)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraSetMaxConstraint(C_(c), c->args[1].u, c->args[2].u, c->args[3].i64); }},
    {"QuiloLocalCameraSetNudgeTimes",
     {QDP_C_, QDP_("panTime", SIGNED64), QDP_("tiltTime", SIGNED64), QDP_("zoomTime", SIGNED64)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraSetNudgeTimes(C_(c), c->args[1].i64, c->args[2].i64, c->args[3].i64); }},
    {"QuiloLocalCameraSetPositionInLocalRenderer",
     {QDP_C_, QDP_OBJ_("localRenderer", LocalRenderer), QDP_("x", SIGNED), QDP_("y", SIGNED), QDP_("width", UNSIGNED),
      QDP_("height", UNSIGNED), QDP_("frameInterval", SIGNED64)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The renderer takes index 1, which puts the position at 2 and 3, the size at 4 and 5 and
         // the 64-bit frame interval at 6. Position is signed and size unsigned, as declared in
         // the row.
         c->result.flag = QuiloLocalCameraSetPositionInLocalRenderer(C_(c), H_<QuiloLocalRenderer>(c, 1), c->args[2].i,
                                                                     c->args[3].i, c->args[4].u, c->args[5].u,
                                                                     c->args[6].i64);
     }},
    {"QuiloLocalCameraSetPreviewLabel", {QDP_C_, QDP_("previewLabel", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalCameraSetPreviewLabel(C_(c), ZelStringCStr(&c->args[1].text)); }},
    {"QuiloLocalCameraSetResolutionTradeOffProfile", {QDP_C_, QDP_ENUM_("profile", LOCALCAMERATRADEOFFPROFILE)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloLocalCameraSetResolutionTradeOffProfile(C_(c), (QuiloLocalCameraTradeOffProfile)c->args[1].enumValue);
     }},
    QDR_C_FLAG_(ShowCameraControl, "show"),

    /* ---- microphones ---- */
    QDR_RELEASE_("QuiloLocalMicrophoneDestruct", QUILO_OBJTYPE_LocalMicrophone),
    {"QuiloLocalMicrophoneAddToLocalSpeaker", {QDP_M_, QDP_OBJ_("speaker", LocalSpeaker)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneAddToLocalSpeaker(M_(c), H_<QuiloLocalSpeaker>(c, 1)); }},
    {"QuiloLocalMicrophoneAddToRemoteSpeaker", {QDP_M_, QDP_OBJ_("remoteSpeaker", RemoteSpeaker)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneAddToRemoteSpeaker(M_(c), H_<QuiloRemoteSpeaker>(c, 1)); }},
    {"QuiloLocalMicrophoneDisableDebugRecording", {QDP_M_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneDisableDebugRecording(M_(c)); }},
    {"QuiloLocalMicrophoneEnableDebugRecording", {QDP_M_, QDP_("dir", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneEnableDebugRecording(M_(c), ZelStringCStr(&c->args[1].text)); }},
    {"QuiloLocalMicrophoneGetAutoGain", {QDP_M_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneGetAutoGain(M_(c)); }},
    {"QuiloLocalMicrophoneGetId", {QDP_M_}, QUILO_REPLY_TEXT, 0,
     [](Call_* c) { c->result.text = QuiloLocalMicrophoneGetId(M_(c)); }},
    {"QuiloLocalMicrophoneGetName", {QDP_M_}, QUILO_REPLY_TEXT, 0,
     [](Call_* c) { c->result.text = QuiloLocalMicrophoneGetName(M_(c)); }},
    {"QuiloLocalMicrophoneGetSignalType", {QDP_M_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_DEVICEAUDIOSIGNALTYPE,
     [](Call_* c) { c->result.enumValue = QuiloLocalMicrophoneGetSignalType(M_(c)); }},
    {"QuiloLocalMicrophoneGetVoiceProcessing", {QDP_M_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneGetVoiceProcessing(M_(c)); }},
    {"QuiloLocalMicrophoneGetVolume", {QDP_M_}, QUILO_REPLY_UNSIGNED, 0,
     [](Call_* c) { c->result.u = QuiloLocalMicrophoneGetVolume(M_(c)); }},
    {"QuiloLocalMicrophoneHideDebugDialog", {QDP_OBJ_("microphone", LocalMicrophone)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloLocalMicrophoneHideDebugDialog(M_(c)); }},
    {"QuiloLocalMicrophoneIsDebugRecordingEnabled", {QDP_M_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneIsDebugRecordingEnabled(M_(c)); }},
    {"QuiloLocalMicrophoneIsPaused", {QDP_M_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneIsPaused(M_(c)); }},
    QDR_M_VOID_(Pause),
    {"QuiloLocalMicrophonePlayTone", {QDP_M_, QDP_("dtmfTone", CHARACTER)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloLocalMicrophonePlayTone(M_(c), c->args[1].c); }},
    {"QuiloLocalMicrophoneRemoveFromLocalSpeaker", {QDP_M_, QDP_OBJ_("speaker", LocalSpeaker)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneRemoveFromLocalSpeaker(M_(c), H_<QuiloLocalSpeaker>(c, 1)); }},
    {"QuiloLocalMicrophoneRemoveFromRemoteSpeaker", {QDP_M_, QDP_OBJ_("remoteSpeaker", RemoteSpeaker)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneRemoveFromRemoteSpeaker(M_(c), H_<QuiloRemoteSpeaker>(c, 1)); }},
    QDR_M_VOID_(Resume),
    {"QuiloLocalMicrophoneSetAutoGain", {QDP_M_, QDP_("autoGain", BOOLEAN)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneSetAutoGain(M_(c), c->args[1].flag); }},
    {"QuiloLocalMicrophoneSetEchoCancellation", {QDP_M_, QDP_OBJ_("speaker", LocalSpeaker), QDP_("isEnable", BOOLEAN)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The speaker is a required object at index 1, even when the flag at index 2 turns echo
         // cancellation off.
         c->result.flag = QuiloLocalMicrophoneSetEchoCancellation(M_(c), H_<QuiloLocalSpeaker>(c, 1), c->args[2].flag);
     }},
    {"QuiloLocalMicrophoneSetSignalType", {QDP_M_, QDP_ENUM_("signalType", DEVICEAUDIOSIGNALTYPE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The signal type is read and written through the same DEVICEAUDIOSIGNALTYPE table, so
         // the name returned by the get request is accepted here.
         c->result.flag = QuiloLocalMicrophoneSetSignalType(M_(c), (QuiloDeviceAudioSignalType)c->args[1].enumValue);
     }},
    {"QuiloLocalMicrophoneSetVoiceProcessing", {QDP_M_, QDP_("voiceProcessing", BOOLEAN)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloLocalMicrophoneSetVoiceProcessing(M_(c), c->args[1].flag); }},
    {"QuiloLocalMicrophoneSetVolume", {QDP_M_, QDP_("volumePercent", UNSIGNED)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloLocalMicrophoneSetVolume(M_(c), c->args[1].u); }},
    {"QuiloLocalMicrophoneShowDebugDialog", {QDP_OBJ_("microphone", LocalMicrophone)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloLocalMicrophoneShowDebugDialog(M_(c)); }},
};

} // namespace

// Uses the request-only family macro, since there are no acknowledgement rows to pass. A new
// camera or microphone request needs only a row in kRows_ and no change here.
const QuiloClientElectronFamily kQuiloClientElectronDevicesFamily =
    QUILO_CLIENTELECTRON_REQUEST_FAMILY_(kRows_);
