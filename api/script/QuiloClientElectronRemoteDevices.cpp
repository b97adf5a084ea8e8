#include "api/script/QuiloClientElectronBinding.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloRemoteSpeaker.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"

/* Requests of the other participants' devices: showing remote cameras and window shares in local
   renderers, playing remote microphones, pan/tilt/zoom, names, ids, positions and signal types. */

namespace
{

typedef QuiloClientElectronCall Call_;

template <typename H>
H* H_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<H>(c, index);
}

#define QRP_(name, KIND) {name, QUILO_KIND_##KIND, 0, 0}
#define QRP_OBJ_(name, Type) {name, QUILO_KIND_OBJECT, QUILO_OBJTYPE_##Type, 0}
#define QRP_ENUM_(name, TABLE) {name, QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_##TABLE, 0}
#define QRP_PLACE_ QRP_("x", SIGNED), QRP_("y", SIGNED), QRP_("width", UNSIGNED), QRP_("height", UNSIGNED), QRP_("frameInterval", SIGNED64)

#define QRR_RELEASE_(Kind)                                                                                      \
    {"Quilo" #Kind "Destruct", {{"obj", QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                       \
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, QUILO_OBJTYPE_##Kind); }}
/* A getter of the object alone. */
#define QRR_GET_(Kind, param, Name, SHAPE, field, ...)                                                          \
    {"Quilo" #Kind #Name, {QRP_OBJ_(param, Kind)}, QUILO_REPLY_##SHAPE, __VA_ARGS__ + 0,                        \
     [](Call_* c) { c->result.field = Quilo##Kind##Name(H_<Quilo##Kind>(c, 0)); }}
/* (object, renderer, x, y, width, height, frameInterval) */
#define QRR_PLACE_(Kind, param)                                                                                 \
    {"Quilo" #Kind "SetPositionInLocalRenderer", {QRP_OBJ_(param, Kind), QRP_OBJ_("localRenderer", LocalRenderer), QRP_PLACE_}, \
     QUILO_REPLY_BOOL, 0,                                                                                        \
     [](Call_* c) {                                                                                              \
         c->result.flag = Quilo##Kind##SetPositionInLocalRenderer(H_<Quilo##Kind>(c, 0), H_<QuiloLocalRenderer>(c, 1), \
                                                                  c->args[2].i, c->args[3].i, c->args[4].u,      \
                                                                  c->args[5].u, c->args[6].i64);                 \
     }}

const QuiloClientElectronRequestRow kRows_[] = {
    /* ---- cameras ---- */
    QRR_RELEASE_(RemoteCamera),
    {"QuiloRemoteCameraAddToLocalRenderer",
     {QRP_OBJ_("c", RemoteCamera), QRP_OBJ_("localRenderer", LocalRenderer), QRP_ENUM_("mode", REMOTECAMERAMODE)},
     QUILO_REPLY_UNSIGNED, 0,
     [](Call_* c) {
         c->result.u = QuiloRemoteCameraAddToLocalRenderer(H_<QuiloRemoteCamera>(c, 0), H_<QuiloLocalRenderer>(c, 1),
                                                           (QuiloRemoteCameraMode)c->args[2].enumValue);
     }},
    {"QuiloRemoteCameraControlPTZ", {QRP_OBJ_("c", RemoteCamera), QRP_("pan", SIGNED), QRP_("tilt", SIGNED), QRP_("zoom", SIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRemoteCameraControlPTZ(H_<QuiloRemoteCamera>(c, 0), c->args[1].i, c->args[2].i, c->args[3].i);
     }},
    QRR_GET_(RemoteCamera, "c", GetId, TEXT, text),
    {"QuiloRemoteCameraGetLocalRenderingStreamId", {QRP_OBJ_("c", RemoteCamera), QRP_("index", SIGNED)},
     QUILO_REPLY_UNSIGNED, 0,
     [](Call_* c) {
         /* A negative position is past the last stream. */
         c->result.u = QuiloRemoteCameraGetLocalRenderingStreamId(H_<QuiloRemoteCamera>(c, 0), (uint32_t)c->args[1].i);
     }},
    QRR_GET_(RemoteCamera, "c", GetName, TEXT, text),
    QRR_GET_(RemoteCamera, "c", GetPosition, ENUM, enumValue, QUILO_ENUM_NAMES_REMOTECAMERAPOSITION),
    QRR_GET_(RemoteCamera, "c", IsControllable, BOOL, flag),
    {"QuiloRemoteCameraRemoveFromLocalRenderer", {QRP_OBJ_("c", RemoteCamera), QRP_OBJ_("localRenderer", LocalRenderer)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRemoteCameraRemoveFromLocalRenderer(H_<QuiloRemoteCamera>(c, 0), H_<QuiloLocalRenderer>(c, 1));
     }},
    QRR_PLACE_(RemoteCamera, "c"),
    {"QuiloRemoteCameraShowCameraControl", {QRP_OBJ_("c", RemoteCamera), QRP_("show", BOOLEAN)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRemoteCameraShowCameraControl(H_<QuiloRemoteCamera>(c, 0), c->args[1].flag); }},

    /* ---- microphones ---- */
    QRR_RELEASE_(RemoteMicrophone),
    {"QuiloRemoteMicrophoneAddToLocalSpeaker",
     {QRP_OBJ_("m", RemoteMicrophone), QRP_OBJ_("speaker", LocalSpeaker), QRP_ENUM_("mode", REMOTEMICROPHONEMODE)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRemoteMicrophoneAddToLocalSpeaker(H_<QuiloRemoteMicrophone>(c, 0), H_<QuiloLocalSpeaker>(c, 1),
                                                                 (QuiloRemoteMicrophoneMode)c->args[2].enumValue);
     }},
    QRR_GET_(RemoteMicrophone, "m", GetId, TEXT, text),
    QRR_GET_(RemoteMicrophone, "m", GetName, TEXT, text),
    QRR_GET_(RemoteMicrophone, "m", GetSignalType, ENUM, enumValue, QUILO_ENUM_NAMES_DEVICEAUDIOSIGNALTYPE),
    {"QuiloRemoteMicrophoneRemoveFromLocalSpeaker", {QRP_OBJ_("m", RemoteMicrophone), QRP_OBJ_("speaker", LocalSpeaker)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag =
             QuiloRemoteMicrophoneRemoveFromLocalSpeaker(H_<QuiloRemoteMicrophone>(c, 0), H_<QuiloLocalSpeaker>(c, 1));
     }},

    /* ---- window shares: adding and removing read "renderer", placing reads "localRenderer" ---- */
    QRR_RELEASE_(RemoteWindowShare),
    {"QuiloRemoteWindowShareAddToLocalRenderer", {QRP_OBJ_("w", RemoteWindowShare), QRP_OBJ_("renderer", LocalRenderer)},
     QUILO_REPLY_UNSIGNED, 0,
     [](Call_* c) {
         c->result.u = QuiloRemoteWindowShareAddToLocalRenderer(H_<QuiloRemoteWindowShare>(c, 0), H_<QuiloLocalRenderer>(c, 1));
     }},
    QRR_GET_(RemoteWindowShare, "w", GetId, TEXT, text),
    QRR_GET_(RemoteWindowShare, "w", GetName, TEXT, text),
    {"QuiloRemoteWindowShareRemoveFromLocalRenderer", {QRP_OBJ_("w", RemoteWindowShare), QRP_OBJ_("renderer", LocalRenderer)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag =
             QuiloRemoteWindowShareRemoveFromLocalRenderer(H_<QuiloRemoteWindowShare>(c, 0), H_<QuiloLocalRenderer>(c, 1));
     }},
    QRR_PLACE_(RemoteWindowShare, "w"),

    /* ---- speakers and renderers ---- */
    QRR_RELEASE_(RemoteSpeaker),
    QRR_GET_(RemoteSpeaker, "s", GetId, TEXT, text),
    QRR_GET_(RemoteSpeaker, "s", GetName, TEXT, text),
    QRR_RELEASE_(RemoteRenderer),
    QRR_GET_(RemoteRenderer, "r", GetId, TEXT, text),
    QRR_GET_(RemoteRenderer, "r", GetName, TEXT, text),
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronRemoteDevicesFamily =
    QUILO_CLIENTELECTRON_REQUEST_FAMILY_(kRows_);
