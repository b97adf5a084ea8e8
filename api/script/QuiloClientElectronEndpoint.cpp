#include "api/script/QuiloClientElectronBinding.h"
#include "api/QuiloEndpoint.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/script/QuiloObjectJson.h"
#include "api/script/QuiloStatsJson.h"

/* The endpoint's requests and events: devices, views and renderers, logging and settings, and the
   listeners whose events the script drains and acknowledges. */

namespace
{

typedef QuiloClientElectronCall Call_;
typedef QuiloClientElectronEventRow Event_;

QuiloEndpoint* E_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloEndpoint>(c, 0);
}

template <typename H>
const H* H_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<H>(c, index);
}

const char* Text_(Call_* c, int index)
{
    return ZelStringCStr(&c->args[index].text);
}

/* ---- events ---- */

#define QEE_ENDPOINT_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Endpoint, 0}
#define QEE_FORM_(type, flags) {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_##type, flags}
#define QEE_REF_(type, flags) {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_##type, flags}
#define QEE_STATE_ {"state", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_DEVICESTATE, 0}
/* The user, call, room and participant of a remote device. */
#define QEE_OWNERS_ QEE_REF_(User, 0), QEE_REF_(Call, 0), QEE_FORM_(Room, 0)

constexpr Event_ kOnLog_ = {"QuiloEndpointOnLog", 0, 2,
                            {QEE_ENDPOINT_, {"QuiloLogRecord", QUILO_EVENT_RECORD, QUILO_RECORD_LOGRECORD, 0}}};
constexpr Event_ kOnLogCompressionComplete_ = {
    "QuiloEndpointOnLogCompressionComplete", 0, 3,
    {QEE_ENDPOINT_, {"compressedFileName", QUILO_EVENT_CSTR, 0, 0},
     {"result", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_ENDPOINTLOGCOMPRESSIONRESULT, 0}}};
constexpr Event_ kOnNetworkInterfaceAdded_ = {"QuiloEndpointOnNetworkInterfaceAdded", 0, 2,
                                              {QEE_ENDPOINT_, QEE_FORM_(NetworkInterface, QUILO_EVENT_INTRODUCES)}};
constexpr Event_ kOnNetworkInterfaceRemoved_ = {"QuiloEndpointOnNetworkInterfaceRemoved", 0, 2,
                                                {QEE_ENDPOINT_, QEE_FORM_(NetworkInterface, QUILO_EVENT_REMOVES)}};
constexpr Event_ kOnNetworkInterfaceSelected_ = {
    "QuiloEndpointOnNetworkInterfaceSelected", 0, 3,
    {QEE_ENDPOINT_, QEE_FORM_(NetworkInterface, 0),
     {"transportType", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_NETWORKINTERFACETRANSPORTTYPE, 0}}};
constexpr Event_ kOnNetworkInterfaceStateUpdated_ = {
    "QuiloEndpointOnNetworkInterfaceStateUpdated", 0, 3,
    {QEE_ENDPOINT_, QEE_FORM_(NetworkInterface, 0), {"state", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_NETWORKINTERFACESTATE, 0}}};

#define QEE_LOCAL_EVENTS_(K)                                                                                    \
    constexpr Event_ kOn##K##Added_ = {"QuiloEndpointOn" #K "Added", 0, 2,                                      \
                                       {QEE_ENDPOINT_, QEE_FORM_(K, QUILO_EVENT_INTRODUCES)}};                  \
    constexpr Event_ kOn##K##Removed_ = {"QuiloEndpointOn" #K "Removed", 0, 2,                                  \
                                         {QEE_ENDPOINT_, QEE_FORM_(K, QUILO_EVENT_REMOVES)}};                   \
    constexpr Event_ kOn##K##Selected_ = {"QuiloEndpointOn" #K "Selected", 0, 2, {QEE_ENDPOINT_, QEE_FORM_(K, 0)}}; \
    constexpr Event_ kOn##K##StateUpdated_ = {"QuiloEndpointOn" #K "StateUpdated", 0, 3,                        \
                                              {QEE_ENDPOINT_, QEE_FORM_(K, 0), QEE_STATE_}};
/* Remote devices; a speaker has no form. */
#define QEE_REMOTE_EVENTS_(K, device, count)                                                                    \
    constexpr Event_ kOn##K##Added_ = {"QuiloEndpointOn" #K "Added", 0, count,                                  \
                                       {QEE_ENDPOINT_, device(K, QUILO_EVENT_INTRODUCES), QEE_OWNERS_, QEE_PARTICIPANT_}}; \
    constexpr Event_ kOn##K##Removed_ = {"QuiloEndpointOn" #K "Removed", 0, count,                              \
                                         {QEE_ENDPOINT_, device(K, QUILO_EVENT_REMOVES), QEE_OWNERS_, QEE_PARTICIPANT_}};
#define QEE_PARTICIPANT_ QEE_FORM_(Participant, 0)
#define QEE_REMOTE_STATE_(K)                                                                                    \
    constexpr Event_ kOn##K##StateUpdated_ = {"QuiloEndpointOn" #K "StateUpdated", 0, 7,                        \
                                              {QEE_ENDPOINT_, QEE_FORM_(K, 0), QEE_OWNERS_, QEE_PARTICIPANT_, QEE_STATE_}};
#define QEE_LOCAL_FRAME_(K, Frame)                                                                              \
    constexpr Event_ kOn##K##Frame_ = {"QuiloEndpointOn" #K "Frame", 0, 3,                                      \
                                       {QEE_ENDPOINT_, QEE_FORM_(K, 0), QEE_FORM_(Frame, 0)}};
#define QEE_REMOTE_FRAME_(K, Frame)                                                                             \
    constexpr Event_ kOn##K##Frame_ = {"QuiloEndpointOn" #K "Frame", 0, 4,                                      \
                                       {QEE_ENDPOINT_, QEE_FORM_(K, 0), QEE_PARTICIPANT_, QEE_FORM_(Frame, 0)}};

QEE_LOCAL_EVENTS_(LocalCamera)
QEE_LOCAL_EVENTS_(LocalMicrophone)
QEE_LOCAL_EVENTS_(LocalMonitor)
QEE_LOCAL_EVENTS_(LocalRenderer)
QEE_LOCAL_EVENTS_(LocalSpeaker)
QEE_LOCAL_EVENTS_(LocalWindowShare)
/* Renderers and speakers pass no participant: their rows stop before it. */
QEE_REMOTE_EVENTS_(RemoteCamera, QEE_FORM_, 6)
QEE_REMOTE_EVENTS_(RemoteMicrophone, QEE_FORM_, 6)
QEE_REMOTE_EVENTS_(RemoteWindowShare, QEE_FORM_, 6)
QEE_REMOTE_EVENTS_(RemoteRenderer, QEE_FORM_, 5)
QEE_REMOTE_EVENTS_(RemoteSpeaker, QEE_REF_, 5)
QEE_REMOTE_STATE_(RemoteCamera)
QEE_REMOTE_STATE_(RemoteMicrophone)
QEE_REMOTE_STATE_(RemoteWindowShare)
QEE_LOCAL_FRAME_(LocalCamera, VideoFrame)
QEE_LOCAL_FRAME_(LocalMicrophone, AudioFrame)
QEE_LOCAL_FRAME_(LocalMonitor, VideoFrame)
QEE_LOCAL_FRAME_(LocalWindowShare, VideoFrame)
QEE_REMOTE_FRAME_(RemoteCamera, VideoFrame)
QEE_REMOTE_FRAME_(RemoteMicrophone, AudioFrame)
QEE_REMOTE_FRAME_(RemoteWindowShare, VideoFrame)

#define QEE_LISTENER_(E, ...) QuiloClientElectronListener<kOn##E##_, const QuiloEndpoint*, ##__VA_ARGS__>
#define QEE_REMOTE_ARGS_ const QuiloUser*, const QuiloCall*, const QuiloRoom*

/* ---- acknowledgements ---- */

#define QEA_E_ {"e", QUILO_OBJTYPE_Endpoint}
#define QEA_(type, name) {name, QUILO_OBJTYPE_##type}
#define QEA_OWNERS_ QEA_(User, "user"), QEA_(Call, "call"), QEA_(Room, "room")
#define QEA_LOCAL_(K, param)                                                                                    \
    {"QuiloEndpointOn" #K "Added", {QEA_E_, QEA_(K, param)}}, {"QuiloEndpointOn" #K "Removed", {QEA_E_, QEA_(K, param)}}, \
        {"QuiloEndpointOn" #K "Selected", {QEA_E_, QEA_(K, param)}},                                            \
        {"QuiloEndpointOn" #K "StateUpdated", {QEA_E_, QEA_(K, param)}}
#define QEA_REMOTE_(K, param, event)                                                                            \
    {"QuiloEndpointOn" #K event, {QEA_E_, QEA_(K, param), QEA_OWNERS_, QEA_(Participant, "participant")}}
#define QEA_REMOTE_BARE_(K, param, event) {"QuiloEndpointOn" #K event, {QEA_E_, QEA_(K, param), QEA_OWNERS_}}
#define QEA_FRAME_(K, param, Frame, frame) {"QuiloEndpointOn" #K "Frame", {QEA_E_, QEA_(K, param), QEA_(Frame, frame)}}
#define QEA_REMOTE_FRAME_(K, param, Frame, frame)                                                               \
    {"QuiloEndpointOn" #K "Frame", {QEA_E_, QEA_(K, param), QEA_(Participant, "participant"), QEA_(Frame, frame)}}

const QuiloClientElectronAckRow kAcks_[] = {
    QEA_LOCAL_(LocalCamera, "localCamera"),
    QEA_LOCAL_(LocalMicrophone, "localMicrophone"),
    QEA_LOCAL_(LocalMonitor, "localMonitor"),
    QEA_LOCAL_(LocalRenderer, "localRenderer"),
    QEA_LOCAL_(LocalSpeaker, "localSpeaker"),
    QEA_LOCAL_(LocalWindowShare, "localWindowShare"),
    QEA_LOCAL_(NetworkInterface, "networkInterface"),
    QEA_REMOTE_(RemoteCamera, "remoteCamera", "Added"),
    QEA_REMOTE_(RemoteCamera, "remoteCamera", "Removed"),
    QEA_REMOTE_(RemoteCamera, "remoteCamera", "StateUpdated"),
    QEA_REMOTE_(RemoteMicrophone, "remoteMicrophone", "Added"),
    QEA_REMOTE_(RemoteMicrophone, "remoteMicrophone", "Removed"),
    QEA_REMOTE_(RemoteMicrophone, "remoteMicrophone", "StateUpdated"),
    QEA_REMOTE_(RemoteWindowShare, "remoteWindowShare", "Added"),
    QEA_REMOTE_(RemoteWindowShare, "remoteWindowShare", "Removed"),
    QEA_REMOTE_(RemoteWindowShare, "remoteWindowShare", "StateUpdated"),
    QEA_REMOTE_BARE_(RemoteRenderer, "remoteRenderer", "Added"),
    QEA_REMOTE_BARE_(RemoteRenderer, "remoteRenderer", "Removed"),
    QEA_REMOTE_BARE_(RemoteSpeaker, "remoteSpeaker", "Added"),
    QEA_REMOTE_BARE_(RemoteSpeaker, "remoteSpeaker", "Removed"),
    QEA_FRAME_(LocalCamera, "localCamera", VideoFrame, "videoFrame"),
    QEA_FRAME_(LocalMicrophone, "localMicrophone", AudioFrame, "audioFrame"),
    QEA_FRAME_(LocalMonitor, "localMonitor", VideoFrame, "videoFrame"),
    QEA_FRAME_(LocalWindowShare, "localWindowShare", VideoFrame, "videoFrame"),
    QEA_REMOTE_FRAME_(RemoteCamera, "remoteCamera", VideoFrame, "videoFrame"),
    QEA_REMOTE_FRAME_(RemoteMicrophone, "remoteMicrophone", AudioFrame, "audioFrame"),
    QEA_REMOTE_FRAME_(RemoteWindowShare, "remoteWindowShare", VideoFrame, "videoFrame"),
    {"QuiloEndpointOnLog", {QEA_E_}},
    {"QuiloEndpointOnLogCompressionComplete", {QEA_E_}},
};

/* ---- requests ---- */

#define QEP_E_ {"e", QUILO_KIND_OBJECT, QUILO_OBJTYPE_Endpoint, 0}
#define QEP_(name, kind) {name, QUILO_KIND_##kind, 0, 0}
#define QEP_DEVICE_(name, type) {name, QUILO_KIND_OBJECT_OR_NONE, QUILO_OBJTYPE_##type, 0}
#define QEP_ENUM_(name, table) {name, QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_##table, 0}

#define QER_VOID_(Name) {"QuiloEndpoint" #Name, {QEP_E_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloEndpoint##Name(E_(c)); }}
#define QER_BOOL_(Name) {"QuiloEndpoint" #Name, {QEP_E_}, QUILO_REPLY_BOOL, 0, [](Call_* c) { c->result.flag = QuiloEndpoint##Name(E_(c)); }}
#define QER_TEXT_(Name) {"QuiloEndpoint" #Name, {QEP_E_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloEndpoint##Name(E_(c)); }}
#define QER_DEVICE_BOOL_(Name, param, Type)                                                                     \
    {"QuiloEndpoint" #Name, {QEP_E_, QEP_DEVICE_(param, Type)}, QUILO_REPLY_BOOL, 0,                           \
     [](Call_* c) { c->result.flag = QuiloEndpoint##Name(E_(c), H_<Quilo##Type>(c, 1)); }}
#define QER_DEVICE_VOID_(Name, param, Type)                                                                     \
    {"QuiloEndpoint" #Name, {QEP_E_, QEP_DEVICE_(param, Type)}, QUILO_REPLY_NONE, 0,                           \
     [](Call_* c) { QuiloEndpoint##Name(E_(c), H_<Quilo##Type>(c, 1)); }}
#define QER_ADVANCED_(K, param) QER_DEVICE_VOID_(K##SelectAdvanced, param, K), QER_DEVICE_VOID_(K##UnselectAdvanced, param, K)
#define QER_FLAG_(Name, param)                                                                                  \
    {"QuiloEndpoint" #Name, {QEP_E_, QEP_(param, BOOLEAN)}, QUILO_REPLY_BOOL, 0,                                \
     [](Call_* c) { c->result.flag = QuiloEndpoint##Name(E_(c), c->args[1].flag); }}
#define QER_TEXT_BOOL_(Name, param)                                                                             \
    {"QuiloEndpoint" #Name, {QEP_E_, QEP_(param, TEXT)}, QUILO_REPLY_BOOL, 0,                                   \
     [](Call_* c) { c->result.flag = QuiloEndpoint##Name(E_(c), Text_(c, 1)); }}
#define QER_VIEW_FLAG_(Name, param)                                                                             \
    {"QuiloEndpoint" #Name, {QEP_E_, QEP_("viewId", VIEW_ID), QEP_(param, BOOLEAN)}, QUILO_REPLY_BOOL, 0,       \
     [](Call_* c) { c->result.flag = QuiloEndpoint##Name(E_(c), c->args[1].viewId, c->args[2].flag); }}
#define QER_LEVEL_(Name)                                                                                        \
    {"QuiloEndpoint" #Name, {QEP_E_, QEP_("levelName", TEXT), QEP_("categoryName", TEXT), QEP_("on", BOOLEAN)},  \
     QUILO_REPLY_BOOL, 0, [](Call_* c) { c->result.flag = QuiloEndpoint##Name(E_(c), Text_(c, 1), Text_(c, 2), c->args[3].flag); }}

#define QER_ASSIGN_(Kind, param)                                                                                \
    {"QuiloEndpointAssignViewTo" #Kind,                                                                         \
     {QEP_E_, QEP_("viewId", VIEW_ID), QEP_DEVICE_(param, Kind), QEP_("displayCropped", BOOLEAN), QEP_("allowZoom", BOOLEAN)}, \
     QUILO_REPLY_CUSTOM, 0,                                                                                      \
     [](Call_* c) { QuiloClientElectronAssignView_<QuiloEndpoint, Quilo##Kind, QuiloEndpointAssignViewTo##Kind, Quilo##Kind##ToJson>(c, param); }}

#define QER_LOCAL_LISTENERS_(K)                                                                                 \
    {"QuiloEndpointRegister" #K "EventListener", {QEP_E_}, QUILO_REPLY_BOOL, 0,                                 \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloEndpointRegister##K##EventListener(                                              \
             E_(c), QEE_LISTENER_(K##Added, const Quilo##K*), QEE_LISTENER_(K##Removed, const Quilo##K*),        \
             QEE_LISTENER_(K##Selected, const Quilo##K*), QEE_LISTENER_(K##StateUpdated, const Quilo##K*, QuiloDeviceState)); \
     }},                                                                                                         \
        QER_BOOL_(Unregister##K##EventListener)
#define QER_REMOTE_LISTENERS_(K)                                                                                \
    {"QuiloEndpointRegister" #K "EventListener", {QEP_E_}, QUILO_REPLY_BOOL, 0,                                 \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloEndpointRegister##K##EventListener(                                              \
             E_(c), QEE_LISTENER_(K##Added, const Quilo##K*, QEE_REMOTE_ARGS_, const QuiloParticipant*),        \
             QEE_LISTENER_(K##Removed, const Quilo##K*, QEE_REMOTE_ARGS_, const QuiloParticipant*),              \
             QEE_LISTENER_(K##StateUpdated, const Quilo##K*, QEE_REMOTE_ARGS_, const QuiloParticipant*, QuiloDeviceState)); \
     }},                                                                                                         \
        QER_BOOL_(Unregister##K##EventListener)
#define QER_REMOTE_SINK_LISTENERS_(K)                                                                           \
    {"QuiloEndpointRegister" #K "EventListener", {QEP_E_}, QUILO_REPLY_BOOL, 0,                                 \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloEndpointRegister##K##EventListener(E_(c), QEE_LISTENER_(K##Added, const Quilo##K*, QEE_REMOTE_ARGS_), \
                                                                  QEE_LISTENER_(K##Removed, const Quilo##K*, QEE_REMOTE_ARGS_)); \
     }},                                                                                                         \
        QER_BOOL_(Unregister##K##EventListener)
#define QER_VIDEO_FRAMES_(K, param, ...)                                                                        \
    {"QuiloEndpointRegister" #K "FrameListener",                                                                \
     {QEP_E_, QEP_DEVICE_(param, K), QEP_("width", UNSIGNED), QEP_("height", UNSIGNED), QEP_("frameInterval", SIGNED64)}, \
     QUILO_REPLY_BOOL, 0,                                                                                        \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloEndpointRegister##K##FrameListener(E_(c), H_<Quilo##K>(c, 1), QEE_LISTENER_(K##Frame, __VA_ARGS__), \
                                                                  c->args[2].u, c->args[3].u, c->args[4].i64);   \
     }},                                                                                                         \
        QER_DEVICE_BOOL_(Unregister##K##FrameListener, param, K)
#define QER_AUDIO_FRAMES_(K, param, ...)                                                                        \
    {"QuiloEndpointRegister" #K "FrameListener", {QEP_E_, QEP_DEVICE_(param, K)}, QUILO_REPLY_BOOL, 0,          \
     [](Call_* c) {                                                                                              \
         c->result.flag =                                                                                        \
             QuiloEndpointRegister##K##FrameListener(E_(c), H_<Quilo##K>(c, 1), QEE_LISTENER_(K##Frame, __VA_ARGS__)); \
     }},                                                                                                         \
        QER_DEVICE_BOOL_(Unregister##K##FrameListener, param, K)

void GetStats_(Call_* c)
{
    QuiloEndpointStats* stats = QuiloEndpointGetStats(E_(c));
    ZelJson form;
    if (stats == NULL || ZelJsonConstructObject(&form, c->allocator) == NULL)
    {
        ZelJsonObjectSetNull(&c->data, "retValue");
        c->fail = 1;
        c->withData = 1;
        return;
    }
    QuiloEndpointStatsToJson(stats, &form, c->allocator);
    ZelJsonObjectSet(&c->data, "retValue", &form);
    ZelJsonDestruct(&form);
    c->withData = 1;
}

void RemoveRenderer_(Call_* c)
{
    const QuiloLocalRenderer* renderer = H_<QuiloLocalRenderer>(c, 1);
    QuiloEndpointRemoveRenderer(E_(c), renderer);
    ZelJson form;
    if (renderer != NULL && ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        QuiloLocalRendererToJson(renderer, &form);
        ZelJsonObjectSet(&c->data, "localRenderer", &form);
        ZelJsonDestruct(&form);
    }
    c->withData = 1;
}

const QuiloClientElectronRequestRow kRows_[] = {
    QER_BOOL_(CycleCamera),
    QER_BOOL_(CycleMicrophone),
    QER_BOOL_(CycleSpeaker),
    QER_BOOL_(SelectDefaultCamera),
    QER_BOOL_(SelectDefaultMicrophone),
    QER_BOOL_(SelectDefaultSpeaker),
    QER_BOOL_(SelectDefaultNetworkInterfaceForMedia),
    QER_BOOL_(SelectDefaultNetworkInterfaceForSignaling),
    QER_BOOL_(StartLocalCameraDetection),
    QER_BOOL_(StartLocalMicrophoneDetection),
    QER_BOOL_(StartLocalMonitorDetection),
    QER_BOOL_(StartLocalSpeakerDetection),
    QER_BOOL_(StartLocalWindowShareDetection),
    QER_BOOL_(StartLocationDetection),
    QER_VOID_(StopLocalCameraDetection),
    QER_VOID_(StopLocalMicrophoneDetection),
    QER_VOID_(StopLocalMonitorDetection),
    QER_VOID_(StopLocalSpeakerDetection),
    QER_VOID_(StopLocalWindowShareDetection),
    QER_VOID_(StopLocationDetection),
    QER_VOID_(Disable),
    QER_VOID_(DisableDebug),
    QER_BOOL_(IsDebugEnabled),
    QER_TEXT_(GetId),
    QER_TEXT_(GetApplicationTag),
    QER_TEXT_(GetStatsJson),
    {"QuiloEndpointGetCpuTradeOffProfile", {QEP_E_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_ENDPOINTTRADEOFFPROFILE,
     [](Call_* c) { c->result.enumValue = QuiloEndpointGetCpuTradeOffProfile(E_(c)); }},
    {"QuiloEndpointGetStats", {QEP_E_}, QUILO_REPLY_CUSTOM, 0, GetStats_},
    QER_DEVICE_BOOL_(SelectLocalCamera, "localCamera", LocalCamera),
    QER_DEVICE_BOOL_(SelectLocalMicrophone, "localMicrophone", LocalMicrophone),
    QER_DEVICE_BOOL_(SelectLocalMonitor, "localMonitor", LocalMonitor),
    QER_DEVICE_BOOL_(SelectLocalSpeaker, "localSpeaker", LocalSpeaker),
    QER_DEVICE_BOOL_(SelectLocalWindowShare, "localWindowShare", LocalWindowShare),
    QER_DEVICE_BOOL_(SelectNetworkInterfaceForMedia, "networkInterface", NetworkInterface),
    QER_DEVICE_BOOL_(SelectNetworkInterfaceForSignaling, "networkInterface", NetworkInterface),
    QER_ADVANCED_(LocalCamera, "localCamera"),
    QER_ADVANCED_(LocalMonitor, "localMonitor"),
    QER_ADVANCED_(LocalRenderer, "localRenderer"),
    QER_ADVANCED_(LocalSpeaker, "localSpeaker"),
    QER_ADVANCED_(LocalWindowShare, "localWindowShare"),
    QER_DEVICE_VOID_(LocalMicrophoneUnselectAdvanced, "localMicrophone", LocalMicrophone),
    {"QuiloEndpointLocalMicrophoneSelectAdvanced",
     {QEP_E_, QEP_DEVICE_("localMicrophone", LocalMicrophone), QEP_("previewedPreCall", BOOLEAN)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloEndpointLocalMicrophoneSelectAdvanced(E_(c), H_<QuiloLocalMicrophone>(c, 1), c->args[2].flag); }},
    QER_LOCAL_LISTENERS_(LocalCamera),
    QER_LOCAL_LISTENERS_(LocalMicrophone),
    QER_LOCAL_LISTENERS_(LocalMonitor),
    QER_LOCAL_LISTENERS_(LocalRenderer),
    QER_LOCAL_LISTENERS_(LocalSpeaker),
    QER_LOCAL_LISTENERS_(LocalWindowShare),
    {"QuiloEndpointRegisterNetworkInterfaceEventListener", {QEP_E_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointRegisterNetworkInterfaceEventListener(
             E_(c), QEE_LISTENER_(NetworkInterfaceAdded, const QuiloNetworkInterface*),
             QEE_LISTENER_(NetworkInterfaceRemoved, const QuiloNetworkInterface*),
             QEE_LISTENER_(NetworkInterfaceSelected, const QuiloNetworkInterface*, QuiloNetworkInterfaceTransportType),
             QEE_LISTENER_(NetworkInterfaceStateUpdated, const QuiloNetworkInterface*, QuiloNetworkInterfaceState));
     }},
    QER_BOOL_(UnregisterNetworkInterfaceEventListener),
    QER_REMOTE_LISTENERS_(RemoteCamera),
    QER_REMOTE_LISTENERS_(RemoteMicrophone),
    QER_REMOTE_LISTENERS_(RemoteWindowShare),
    QER_REMOTE_SINK_LISTENERS_(RemoteRenderer),
    QER_REMOTE_SINK_LISTENERS_(RemoteSpeaker),
    {"QuiloEndpointRegisterLogEventListener", {QEP_E_, QEP_("filter", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointRegisterLogEventListener(E_(c), QEE_LISTENER_(Log, const QuiloLogRecord*), Text_(c, 1));
     }},
    QER_BOOL_(UnregisterLogEventListener),
    QER_VIDEO_FRAMES_(LocalCamera, "localCamera", const QuiloLocalCamera*, const QuiloVideoFrame*),
    QER_VIDEO_FRAMES_(LocalMonitor, "localMonitor", const QuiloLocalMonitor*, const QuiloVideoFrame*),
    QER_VIDEO_FRAMES_(LocalWindowShare, "localWindowShare", const QuiloLocalWindowShare*, const QuiloVideoFrame*),
    QER_VIDEO_FRAMES_(RemoteCamera, "remoteCamera", const QuiloRemoteCamera*, const QuiloParticipant*, const QuiloVideoFrame*),
    QER_VIDEO_FRAMES_(RemoteWindowShare, "remoteWindowShare", const QuiloRemoteWindowShare*, const QuiloParticipant*,
                      const QuiloVideoFrame*),
    QER_AUDIO_FRAMES_(LocalMicrophone, "localMicrophone", const QuiloLocalMicrophone*, const QuiloAudioFrame*),
    QER_AUDIO_FRAMES_(RemoteMicrophone, "remoteMicrophone", const QuiloRemoteMicrophone*, const QuiloParticipant*,
                      const QuiloAudioFrame*),
    {"QuiloEndpointAssignViewToCompositeRenderer",
     {QEP_E_, QEP_("viewId", VIEW_ID), QEP_ENUM_("viewStyle", LOCALRENDERERVIEWSTYLE), QEP_("remoteParticipants", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointAssignViewToCompositeRenderer(
             E_(c), c->args[1].viewId, (QuiloLocalRendererViewStyle)c->args[2].enumValue, c->args[3].u);
     }},
    QER_ASSIGN_(LocalCamera, "localCamera"),
    /* The remote camera's parameter and reply member are "camera". */
    {"QuiloEndpointAssignViewToRemoteCamera",
     {QEP_E_, QEP_("viewId", VIEW_ID), QEP_DEVICE_("camera", RemoteCamera), QEP_("displayCropped", BOOLEAN), QEP_("allowZoom", BOOLEAN)},
     QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) { QuiloClientElectronAssignView_<QuiloEndpoint, QuiloRemoteCamera, QuiloEndpointAssignViewToRemoteCamera,
                                                  QuiloRemoteCameraToJson>(c, "camera"); }},
    QER_ASSIGN_(RemoteWindowShare, "remoteWindowShare"),
    {"QuiloEndpointCreateRenderer",
     {QEP_E_, QEP_DEVICE_("monitor", LocalMonitor), QEP_("width", UNSIGNED), QEP_("height", UNSIGNED)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointCreateRenderer(E_(c), H_<QuiloLocalMonitor>(c, 1), c->args[2].u, c->args[3].u); }},
    {"QuiloEndpointCreateRendererFromViewId",
     {QEP_E_, QEP_("viewId", VIEW_ID), QEP_("x", SIGNED), QEP_("y", SIGNED), QEP_("width", UNSIGNED), QEP_("height", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointCreateRendererFromViewId(E_(c), c->args[1].viewId, c->args[2].i, c->args[3].i,
                                                                c->args[4].u, c->args[5].u);
     }},
    {"QuiloEndpointShowViewAt",
     {QEP_E_, QEP_("viewId", VIEW_ID), QEP_("x", SIGNED), QEP_("y", SIGNED), QEP_("width", UNSIGNED), QEP_("height", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointShowViewAt(E_(c), c->args[1].viewId, c->args[2].i, c->args[3].i, c->args[4].u, c->args[5].u);
     }},
    {"QuiloEndpointHideView", {QEP_E_, QEP_("viewId", VIEW_ID)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointHideView(E_(c), c->args[1].viewId); }},
    QER_VIEW_FLAG_(ShowViewLabel, "showLabel"),
    QER_VIEW_FLAG_(ShowAudioMeters, "showMeters"),
    {"QuiloEndpointSetViewAnimationSpeed", {QEP_E_, QEP_("viewId", VIEW_ID), QEP_("speedPercentage", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointSetViewAnimationSpeed(E_(c), c->args[1].viewId, c->args[2].u); }},
    {"QuiloEndpointSetViewBackgroundColor",
     {QEP_E_, QEP_("viewId", VIEW_ID), QEP_("red", BYTE), QEP_("green", BYTE), QEP_("blue", BYTE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointSetViewBackgroundColor(E_(c), c->args[1].viewId, (uint8_t)c->args[2].u,
                                                              (uint8_t)c->args[3].u, (uint8_t)c->args[4].u);
     }},
    {"QuiloEndpointRemoveRenderer", {QEP_E_, QEP_DEVICE_("localRenderer", LocalRenderer)}, QUILO_REPLY_CUSTOM, 0,
     RemoveRenderer_},
    QER_FLAG_(ShowPreview, "preview"),
    QER_FLAG_(SetPreview, "preview"),
    {"QuiloEndpointEnableDebug", {QEP_E_, QEP_("port", UNSIGNED), QEP_("logFilter", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointEnableDebug(E_(c), c->args[1].u, Text_(c, 2)); }},
    QER_TEXT_BOOL_(SetDebugFilter, "debugLogFilter"),
    {"QuiloEndpointEnableFileLogger", {QEP_E_, QEP_("fileLogName", TEXT), QEP_("fileLogFilter", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointEnableFileLogger(E_(c), Text_(c, 1), Text_(c, 2)); }},
    QER_TEXT_BOOL_(SetFileLoggerFilter, "fileLogFilter"),
    QER_LEVEL_(SetFileLoggerLevelAndCategory),
    QER_TEXT_BOOL_(SetConsoleLoggerFilter, "consoleLogFilter"),
    QER_LEVEL_(SetConsoleLoggerLevelAndCategory),
    {"QuiloEndpointCompressLogs", {QEP_E_, QEP_("compressedFileName", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointCompressLogs(
             E_(c), Text_(c, 1), QEE_LISTENER_(LogCompressionComplete, const char*, QuiloEndpointLogCompressionResult));
     }},
    QER_TEXT_BOOL_(SetAdvancedOptions, "options"),
    QER_TEXT_BOOL_(SetApplicationTag, "applicationTag"),
    QER_TEXT_BOOL_(SetPoolId, "poolId"),
    {"QuiloEndpointSetLocation", {QEP_E_, QEP_("latitude", REAL), QEP_("longitude", REAL)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointSetLocation(E_(c), c->args[1].real, c->args[2].real); }},
    QER_FLAG_(SetCameraPrivacy, "privacy"),
    QER_FLAG_(SetMicrophonePrivacy, "privacy"),
    QER_FLAG_(SetSpeakerPrivacy, "privacy"),
    {"QuiloEndpointSetCpuTradeOffProfile", {QEP_E_, QEP_ENUM_("profile", ENDPOINTTRADEOFFPROFILE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloEndpointSetCpuTradeOffProfile(E_(c), (QuiloEndpointTradeOffProfile)c->args[1].enumValue);
     }},
    {"QuiloEndpointSetMode", {QEP_E_, QEP_ENUM_("mode", ENDPOINTMODE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloEndpointSetMode(E_(c), (QuiloEndpointMode)c->args[1].enumValue); }},
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronEndpointFamily =
    QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
