#include "api/script/QuiloClientElectronBinding.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/include/quilo/QuiloLocalSpeaker.h"
#include "api/renderers/QuiloLocalRenderer.h"

/* Requests of the local monitors, window shares, renderers and speakers, and the preview and icon
   events that the monitors' and window shares' asynchronous captures raise. */

namespace
{

typedef QuiloClientElectronCall Call_;
typedef QuiloClientElectronEventRow Event_;

template <typename H>
H* H_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<H>(c, index);
}

/* ---- events ---- */

constexpr Event_ kOnMonitorPreview_ = {"QuiloLocalMonitorOnPreviewDataUriComplete", 0, 3,
                                       {{NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_LocalMonitor, 0},
                                        {"videoFrame", QUILO_EVENT_STRING, 0, 0},
                                        {"state", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_LOCALMONITORSTATE, 0}}};
constexpr Event_ kOnSharePreview_ = {"QuiloLocalWindowShareOnPreviewDataUriComplete", 0, 3,
                                     {{NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_LocalWindowShare, 0},
                                      {"videoFrame", QUILO_EVENT_STRING, 0, 0},
                                      {"state", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_LOCALWINDOWSHARESTATE, 0}}};
constexpr Event_ kOnShareIcon_ = {"QuiloLocalWindowShareOnApplicationIconDataUriComplete", 0, 2,
                                  {{NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_LocalWindowShare, 0},
                                   {"icon", QUILO_EVENT_STRING, 0, 0}}};

const QuiloClientElectronAckRow kAcks_[] = {
    {"QuiloLocalMonitorOnPreviewDataUriComplete", {{"m", QUILO_OBJTYPE_LocalMonitor}}},
    {"QuiloLocalWindowShareOnApplicationIconDataUriComplete", {{"w", QUILO_OBJTYPE_LocalWindowShare}}},
    {"QuiloLocalWindowShareOnPreviewDataUriComplete", {{"w", QUILO_OBJTYPE_LocalWindowShare}}},
};

/* ---- requests ---- */

#define QMP_(name, KIND) {name, QUILO_KIND_##KIND, 0, 0}
#define QMP_OBJ_(name, Type) {name, QUILO_KIND_OBJECT, QUILO_OBJTYPE_##Type, 0}
#define QMP_M_ QMP_OBJ_("m", LocalMonitor)
#define QMP_W_ QMP_OBJ_("w", LocalWindowShare)
#define QMP_PLACE_                                                                                              \
    QMP_OBJ_("localRenderer", LocalRenderer), QMP_("x", SIGNED), QMP_("y", SIGNED), QMP_("width", UNSIGNED),     \
        QMP_("height", UNSIGNED), QMP_("frameInterval", SIGNED64)
#define QMP_BOUNDS_                                                                                             \
    QMP_("maxFrameInterval", SIGNED64), QMP_("minFrameInterval", SIGNED64), QMP_("maxWidth", UNSIGNED),          \
        QMP_("minWidth", UNSIGNED), QMP_("maxHeight", UNSIGNED), QMP_("minHeight", UNSIGNED)
#define QMP_DISCRETE_                                                                                           \
    QMP_("maxFrameInterval", SIGNED64), QMP_("minFrameInterval", SIGNED64), QMP_("width", UNSIGNED),             \
        QMP_("height", UNSIGNED), QMP_("scaleFactor", REAL32)

#define QMR_RELEASE_(Kind)                                                                                      \
    {"Quilo" #Kind "Destruct", {{"obj", QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                       \
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, QUILO_OBJTYPE_##Kind); }}
/* The object alone; SHAPE NONE drops what the call returns. */
#define QMR_(Kind, param, Name, SHAPE, field, ...)                                                              \
    {"Quilo" #Kind #Name, {QMP_OBJ_(param, Kind)}, QUILO_REPLY_##SHAPE, __VA_ARGS__ + 0,                        \
     [](Call_* c) { c->result.field = Quilo##Kind##Name(H_<Quilo##Kind>(c, 0)); }}
#define QMR_VOID_(Kind, param, Name)                                                                            \
    {"Quilo" #Kind #Name, {QMP_OBJ_(param, Kind)}, QUILO_REPLY_NONE, 0,                                         \
     [](Call_* c) { Quilo##Kind##Name(H_<Quilo##Kind>(c, 0)); }}
/* One signed 64-bit frame interval. */
#define QMR_INTERVAL_(Kind, param, Name)                                                                        \
    {"Quilo" #Kind #Name, {QMP_OBJ_(param, Kind), QMP_("frameInterval", SIGNED64)}, QUILO_REPLY_BOOL, 0,         \
     [](Call_* c) { c->result.flag = Quilo##Kind##Name(H_<Quilo##Kind>(c, 0), c->args[1].i64); }}
#define QMR_FLAG_(Kind, param, Name, flagName)                                                                  \
    {"Quilo" #Kind #Name, {QMP_OBJ_(param, Kind), QMP_(flagName, BOOLEAN)}, QUILO_REPLY_BOOL, 0,                 \
     [](Call_* c) { c->result.flag = Quilo##Kind##Name(H_<Quilo##Kind>(c, 0), c->args[1].flag); }}
#define QMR_ADD_LOCAL_(Kind, param)                                                                             \
    {"Quilo" #Kind "AddToLocalRenderer", {QMP_OBJ_(param, Kind), QMP_OBJ_("renderer", LocalRenderer)},          \
     QUILO_REPLY_UNSIGNED, 0,                                                                                    \
     [](Call_* c) { c->result.u = Quilo##Kind##AddToLocalRenderer(H_<Quilo##Kind>(c, 0), H_<QuiloLocalRenderer>(c, 1)); }}
#define QMR_REMOVE_LOCAL_(Kind, param)                                                                          \
    {"Quilo" #Kind "RemoveFromLocalRenderer", {QMP_OBJ_(param, Kind), QMP_OBJ_("renderer", LocalRenderer)},     \
     QUILO_REPLY_BOOL, 0,                                                                                        \
     [](Call_* c) { c->result.flag = Quilo##Kind##RemoveFromLocalRenderer(H_<Quilo##Kind>(c, 0), H_<QuiloLocalRenderer>(c, 1)); }}
#define QMR_REMOTE_(Kind, param, Name)                                                                       \
    {                                                                                                        \
        "Quilo" #Kind #Name "RemoteRenderer",                                                                \
            {QMP_OBJ_(param, Kind), QMP_OBJ_("remoteRenderer", RemoteRenderer)}, QUILO_REPLY_BOOL, 0,        \
            [](Call_* c)                                                                                     \
        {                                                                                                    \
            c->result.flag =                                                                                 \
                Quilo##Kind##Name##RemoteRenderer(H_<Quilo##Kind>(c, 0), H_<QuiloRemoteRenderer>(c, 1));     \
        }                                                                                                    \
    }
#define QMR_PLACE_(Kind, param)                                                                                 \
    {"Quilo" #Kind "SetPositionInLocalRenderer", {QMP_OBJ_(param, Kind), QMP_PLACE_}, QUILO_REPLY_BOOL, 0,      \
     [](Call_* c) {                                                                                              \
         c->result.flag = Quilo##Kind##SetPositionInLocalRenderer(H_<Quilo##Kind>(c, 0), H_<QuiloLocalRenderer>(c, 1), \
                                                                  c->args[2].i, c->args[3].i, c->args[4].u,      \
                                                                  c->args[5].u, c->args[6].i64);                 \
     }}
#define QMR_BOUNDS_(Kind, param)                                                                                \
    {"Quilo" #Kind "SetBoundsConstraints", {QMP_OBJ_(param, Kind), QMP_BOUNDS_}, QUILO_REPLY_BOOL, 0,           \
     [](Call_* c) {                                                                                              \
         c->result.flag = Quilo##Kind##SetBoundsConstraints(H_<Quilo##Kind>(c, 0), c->args[1].i64, c->args[2].i64, \
                                                            c->args[3].u, c->args[4].u, c->args[5].u, c->args[6].u); \
     }}
#define QMR_DISCRETE_(Kind, param)                                                                              \
    {"Quilo" #Kind "SetDiscrerteConstraints", {QMP_OBJ_(param, Kind), QMP_DISCRETE_}, QUILO_REPLY_BOOL, 0,      \
     [](Call_* c) {                                                                                              \
         c->result.flag = Quilo##Kind##SetDiscrerteConstraints(H_<Quilo##Kind>(c, 0), c->args[1].i64,            \
                                                               c->args[2].i64, c->args[3].u, c->args[4].u,       \
                                                               c->args[5].real32);                               \
     }}
#define QMP_SIZE_ QMP_("maxWidth", UNSIGNED), QMP_("maxHeight", UNSIGNED)

void MonitorPreview_(Call_* c)
{
    /* The call fills the script's string; only the state travels back, the image comes with the
       asynchronous request's event. */
    ZelString* uri = &c->args[3].text;
    c->result.enumValue = (int32_t)QuiloLocalMonitorGetPreviewFrameDataUri(H_<QuiloLocalMonitor>(c, 0), c->args[1].u,
                                                                           c->args[2].u, uri);
}

const QuiloClientElectronRequestRow kRows_[] = {
    /* ---- monitors ---- */
    QMR_RELEASE_(LocalMonitor),
    QMR_ADD_LOCAL_(LocalMonitor, "m"),
    QMR_REMOTE_(LocalMonitor, "m", AddTo),
    QMR_VOID_(LocalMonitor, "m", ClearConstraints),
    QMR_(LocalMonitor, "m", GetId, TEXT, text),
    QMR_(LocalMonitor, "m", GetName, TEXT, text),
    {"QuiloLocalMonitorGetPreviewFrameDataUri",
     {QMP_M_, QMP_SIZE_, QMP_("videoFrame", TEXT)},
     QUILO_REPLY_ENUM,
     QUILO_ENUM_NAMES_LOCALMONITORSTATE,
     MonitorPreview_},
    {"QuiloLocalMonitorGetPreviewFrameDataUriAsync",
     {QMP_M_, QMP_SIZE_},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     {
         c->result.flag = QuiloLocalMonitorGetPreviewFrameDataUriAsync(
             H_<QuiloLocalMonitor>(c, 0), c->args[1].u, c->args[2].u,
             QuiloClientElectronListener<kOnMonitorPreview_, const QuiloLocalMonitor*, const ZelString*, uint32_t>);
     }},
    {"QuiloLocalMonitorPrecludeWindow",
     {QMP_M_, QMP_W_},
     QUILO_REPLY_NONE,
     0,
     [](Call_* c)
     { QuiloLocalMonitorPrecludeWindow(H_<QuiloLocalMonitor>(c, 0), H_<QuiloLocalWindowShare>(c, 1)); }},
    QMR_REMOVE_LOCAL_(LocalMonitor, "m"),
    QMR_REMOTE_(LocalMonitor, "m", RemoveFrom),
    QMR_BOUNDS_(LocalMonitor, "m"),
    QMR_INTERVAL_(LocalMonitor, "m", SetCaptureInterval),
    QMR_DISCRETE_(LocalMonitor, "m"),
    QMR_INTERVAL_(LocalMonitor, "m", SetFrameInterval),
    QMR_PLACE_(LocalMonitor, "m"),

    /* ---- window shares ---- */
    QMR_RELEASE_(LocalWindowShare),
    QMR_ADD_LOCAL_(LocalWindowShare, "w"),
    QMR_REMOTE_(LocalWindowShare, "w", AddTo),
    QMR_VOID_(LocalWindowShare, "w", ClearConstraints),
    {"QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync",
     {QMP_W_, QMP_SIZE_},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     {
         c->result.flag = QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync(
             H_<QuiloLocalWindowShare>(c, 0), c->args[1].u, c->args[2].u,
             QuiloClientElectronListener<kOnShareIcon_, const QuiloLocalWindowShare*, const ZelString*>);
     }},
    QMR_(LocalWindowShare, "w", GetApplicationName, TEXT, text),
    QMR_(LocalWindowShare, "w", GetId, TEXT, text),
    QMR_(LocalWindowShare, "w", GetName, TEXT, text),
    {"QuiloLocalWindowShareGetPreviewFrameDataUriAsync",
     {QMP_W_, QMP_SIZE_},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     {
         c->result.flag = QuiloLocalWindowShareGetPreviewFrameDataUriAsync(
             H_<QuiloLocalWindowShare>(c, 0), c->args[1].u, c->args[2].u,
             QuiloClientElectronListener<kOnSharePreview_, const QuiloLocalWindowShare*, const ZelString*,
                                         QuiloLocalWindowShareState>);
     }},
    QMR_(LocalWindowShare, "w", GetProcessId, UNSIGNED, u),
    QMR_(LocalWindowShare, "w", IsApplicationNameSet, BOOL, flag),
    QMR_(LocalWindowShare, "w", IsNameSet, BOOL, flag),
    QMR_REMOVE_LOCAL_(LocalWindowShare, "w"),
    QMR_REMOTE_(LocalWindowShare, "w", RemoveFrom),
    QMR_BOUNDS_(LocalWindowShare, "w"),
    {"QuiloLocalWindowShareSetCapability",
     {QMP_W_, QMP_("frameInterval", SIGNED64), QMP_("showCursor", BOOLEAN),
      QMP_("redactOccludedAreas", BOOLEAN)},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     {
         c->result.flag = QuiloLocalWindowShareSetCapability(H_<QuiloLocalWindowShare>(c, 0), c->args[1].i64,
                                                             c->args[2].flag, c->args[3].flag);
     }},
    QMR_FLAG_(LocalWindowShare, "w", SetCursorVisibility, "showCursor"),
    QMR_DISCRETE_(LocalWindowShare, "w"),
    QMR_INTERVAL_(LocalWindowShare, "w", SetFrameInterval),
    QMR_PLACE_(LocalWindowShare, "w"),
    QMR_FLAG_(LocalWindowShare, "w", SetRedactOccludedAreas, "redactOccludedAreas"),
    {"QuiloLocalWindowShareSetScaleFactor",
     {QMP_W_, QMP_("scaleFactor", REAL32)},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     {
         c->result.flag =
             QuiloLocalWindowShareSetScaleFactor(H_<QuiloLocalWindowShare>(c, 0), c->args[1].real32);
     }},

    /* ---- renderers ---- */
    QMR_RELEASE_(LocalRenderer),
    QMR_(LocalRenderer, "r", GetId, TEXT, text),
    QMR_(LocalRenderer, "r", GetName, TEXT, text),
    QMR_(LocalRenderer, "r", IsPaused, BOOL, flag),
    QMR_VOID_(LocalRenderer, "r", Pause),
    QMR_VOID_(LocalRenderer, "r", Resume),
    {"QuiloLocalRendererSetMaxStreams",
     {QMP_OBJ_("r", LocalRenderer), QMP_("numStreams", UNSIGNED)},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     { c->result.flag = QuiloLocalRendererSetMaxStreams(H_<QuiloLocalRenderer>(c, 0), c->args[1].u); }},
    {"QuiloLocalRendererSetPosition",
     {QMP_OBJ_("r", LocalRenderer), QMP_("x", SIGNED), QMP_("y", SIGNED), QMP_("width", UNSIGNED),
      QMP_("height", UNSIGNED)},
     QUILO_REPLY_BOOL,
     0,
     [](Call_* c)
     {
         c->result.flag = QuiloLocalRendererSetPosition(H_<QuiloLocalRenderer>(c, 0), c->args[1].i, c->args[2].i,
                                                        c->args[3].u, c->args[4].u);
     }},

    /* ---- speakers ---- */
    QMR_RELEASE_(LocalSpeaker),
    QMR_(LocalSpeaker, "s", GetId, TEXT, text),
    QMR_(LocalSpeaker, "s", GetName, TEXT, text),
    QMR_(LocalSpeaker, "s", GetVolume, UNSIGNED, u),
    QMR_(LocalSpeaker, "s", IsPaused, BOOL, flag),
    QMR_VOID_(LocalSpeaker, "s", Pause),
    {"QuiloLocalSpeakerPlayTone",
     {QMP_OBJ_("s", LocalSpeaker), QMP_("dtmfTone", CHARACTER)},
     QUILO_REPLY_NONE,
     0,
     [](Call_* c) { QuiloLocalSpeakerPlayTone(H_<QuiloLocalSpeaker>(c, 0), c->args[1].c); }},
    QMR_VOID_(LocalSpeaker, "s", Resume),
    {"QuiloLocalSpeakerSetVolume",
     {QMP_OBJ_("s", LocalSpeaker), QMP_("volumePercent", UNSIGNED)},
     QUILO_REPLY_NONE,
     0,
     [](Call_* c) { QuiloLocalSpeakerSetVolume(H_<QuiloLocalSpeaker>(c, 0), c->args[1].u); }},
    QMR_VOID_(LocalSpeaker, "s", StopSound),
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronMonitorsFamily =
    QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
