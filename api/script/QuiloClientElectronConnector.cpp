/*
 * Maps script requests named after connector functions onto those functions, and turns the
 * connector's callbacks into script events. The work is table-driven: a request row gives its
 * arguments, reply kind and a small handler that reads c->args and, when it answers with a value,
 * fills c->result. An event row lists the members of one event. Register requests hand the
 * connector listener functions instantiated from those event rows, so the link from callback to
 * row is fixed at compile time. Acknowledgement rows repeat the event names and list object
 * arguments. The family at the end joins the request and acknowledgement tables.
 */
#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloConnector.h"
#include "api/script/QuiloObjectJson.h"

/* The connector's requests and events: a script builds a connector over a view, connects it and
   registers listeners whose events it drains and acknowledges. */

namespace
{

// One request being served. The handler lambdas capture nothing, so this object is the only route
// by which arguments reach a handler and by which its result or failure gets out.
typedef QuiloClientElectronCall Call_;
// The layout of one event. The rows below give a name, a zero, a member count and the members. The
// count has to equal the number of braced members with the connector included, so adding a member
// means changing the count, the braces and the type list of the matching listener.
typedef QuiloClientElectronEventRow Event_;

// Resolves argument 0 as the connector. It fits only rows that start with QCP_C_: the construct
// row has a view id in that place and the destruct row an identity, so their handlers do not use
// it.
QuiloConnector* C_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloConnector>(c, 0);
}

// The same lookup for a device or interface, with the type chosen by the caller and the result
// const. The type given here has to agree with the object type declared for that index in the row;
// QCR_SELECT_ keeps them in step by building both from its Type parameter.
template <typename H>
const H* H_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<H>(c, index);
}

/* ---- events ---- */

#define QCE_CONNECTOR_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Connector, 0}
// An object member has no name (NULL) and is described by its object type. Rows for something
// joining or being added pass QUILO_EVENT_INTRODUCES, rows for something leaving or being removed
// pass QUILO_EVENT_REMOVES, and rows that only refer to an object pass 0. A wrong flag still
// compiles, so check it by hand.
#define QCE_FORM_(type, flags) {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_##type, flags}
// The second parameter is only the tail of a name table constant: QCE_ENUM_("state", DEVICESTATE)
// becomes {"state", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_DEVICESTATE, 0}. The table must belong to
// the enum type that the listener is instantiated with, because nothing here ties the two
// together.
#define QCE_ENUM_(member, table) {member, QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_##table, 0}
// A plain number needs neither a type nor a table, so the last two fields stay 0. The listeners
// for these members are instantiated with uint32_t.
#define QCE_UNSIGNED_(member) {member, QUILO_EVENT_UNSIGNED, 0, 0}

// The event rows are constexpr objects at namespace scope because they serve as template arguments
// of QuiloClientElectronListener. QCE_LISTENER_(Success) pastes the name kOnSuccess_, so renaming
// a row without its listener stops the build. The event name in the string has no such check and
// is written again in kAcks_, so change both together.
constexpr Event_ kOnSuccess_ = {"QuiloConnectorOnSuccess", 0, 1, {QCE_CONNECTOR_}};
// Two members, so the count is 2: the connector and the reason. The listener takes
// QuiloConnectorFailReason in the second place, matching this table.
constexpr Event_ kOnFailure_ = {"QuiloConnectorOnFailure", 0, 2, {QCE_CONNECTOR_, QCE_ENUM_("reason", CONNECTORFAILREASON)}};
// The member is also called "reason", but it draws on a different table than the failure event,
// since the listener receives a QuiloConnectorDisconnectReason. The two tables must not be
// swapped.
constexpr Event_ kOnDisconnected_ = {"QuiloConnectorOnDisconnected", 0, 2,
                                     {QCE_CONNECTOR_, QCE_ENUM_("reason", CONNECTORDISCONNECTREASON)}};
// Forms a pair with the left event below: this one introduces the participant and that one removes
// it. Both listeners are passed in the same register request, in the order joined, left.
constexpr Event_ kOnParticipantJoined_ = {"QuiloConnectorOnParticipantJoined", 0, 2,
                                          {QCE_CONNECTOR_, QCE_FORM_(Participant, QUILO_EVENT_INTRODUCES)}};
// Differs from the joined row only in its name and in the flag, which marks the participant as
// removed by this event.
constexpr Event_ kOnParticipantLeft_ = {"QuiloConnectorOnParticipantLeft", 0, 2,
                                        {QCE_CONNECTOR_, QCE_FORM_(Participant, QUILO_EVENT_REMOVES)}};
// The lists carry member names, unlike single objects, which have NULL. They follow the listener's
// parameters in order: first the vector of participants, then the vector of remote cameras. The
// acknowledgement row for this event lists the connector alone.
constexpr Event_ kOnDynamicParticipantChanged_ = {
    "QuiloConnectorOnDynamicParticipantChanged", 0, 3,
    {QCE_CONNECTOR_, {"participants", QUILO_EVENT_FORM_LIST, QUILO_OBJTYPE_Participant, 0},
     {"remoteCameras", QUILO_EVENT_FORM_LIST, QUILO_OBJTYPE_RemoteCamera, 0}}};
// Flag 0 because the event only points at a participant and neither introduces nor removes one.
// The listener receives the boolean as a ZelBool after the participant.
constexpr Event_ kOnLoudestParticipantChanged_ = {"QuiloConnectorOnLoudestParticipantChanged", 0, 3,
                                                  {QCE_CONNECTOR_, QCE_FORM_(Participant, 0),
                                                   {"audioOnly", QUILO_EVENT_BOOLEAN, 0, 0}}};
// For a record member the third field is a QUILO_RECORD_ constant, not an object type. The message
// is data and not an object, so the acknowledgement row names the connector and participant but
// not the message.
constexpr Event_ kOnChatMessageReceived_ = {"QuiloConnectorOnChatMessageReceived", 0, 3,
                                            {QCE_CONNECTOR_, QCE_FORM_(Participant, 0),
                                             {"QuiloChatMessage", QUILO_EVENT_RECORD, QUILO_RECORD_CHATMESSAGE, 0}}};
// The filter belongs to the register request and is not repeated in the event; only the connector
// and the record are sent.
constexpr Event_ kOnLog_ = {"QuiloConnectorOnLog", 0, 2,
                            {QCE_CONNECTOR_, {"QuiloLogRecord", QUILO_EVENT_RECORD, QUILO_RECORD_LOGRECORD, 0}}};
// Five members: the connector plus four numbers. The listener takes four uint32_t in this order,
// so exchanging two of the names here would compile and quietly label the values wrongly.
constexpr Event_ kOnAvailableResourcesChanged_ = {"QuiloConnectorOnAvailableResourcesChanged", 0, 5,
                                                  {QCE_CONNECTOR_, QCE_UNSIGNED_("cpuEncode"), QCE_UNSIGNED_("cpuDecode"),
                                                   QCE_UNSIGNED_("bandwidthSend"), QCE_UNSIGNED_("bandwidthReceive")}};
constexpr Event_ kOnMaxRemoteSourcesChanged_ = {"QuiloConnectorOnMaxRemoteSourcesChanged", 0, 2,
                                                {QCE_CONNECTOR_, QCE_UNSIGNED_("maxRemoteSources")}};
// This event name has no "On", and neither does the constant. QCE_LISTENER_ would paste
// kOnRecorderInCall_, which does not exist, so the register request spells out the listener
// template itself.
constexpr Event_ kRecorderInCall_ = {"QuiloConnectorRecorderInCall", 0, 2,
                                     {QCE_CONNECTOR_, {"recorderInCall", QUILO_EVENT_BOOLEAN, 0, 0}}};
// Carries the connector alone. The credentials travel the other way, from the script, in the
// QuiloConnectorSetWebProxyAddressCredentials request.
constexpr Event_ kOnWebProxyCredentialsRequest_ = {"QuiloConnectorOnWebProxyCredentialsRequest", 0, 1, {QCE_CONNECTOR_}};
// Network interfaces follow the same scheme as devices: added introduces the object, removed takes
// it away, and selected and state updated only refer to it with flag 0.
constexpr Event_ kOnNetworkInterfaceAdded_ = {"QuiloConnectorOnNetworkInterfaceAdded", 0, 2,
                                              {QCE_CONNECTOR_, QCE_FORM_(NetworkInterface, QUILO_EVENT_INTRODUCES)}};
constexpr Event_ kOnNetworkInterfaceRemoved_ = {"QuiloConnectorOnNetworkInterfaceRemoved", 0, 2,
                                                {QCE_CONNECTOR_, QCE_FORM_(NetworkInterface, QUILO_EVENT_REMOVES)}};
// Unlike the selected events of devices, this one has a third member telling which transport type
// the interface was selected for, so its count is 3 and its listener takes one more parameter.
constexpr Event_ kOnNetworkInterfaceSelected_ = {
    "QuiloConnectorOnNetworkInterfaceSelected", 0, 3,
    {QCE_CONNECTOR_, QCE_FORM_(NetworkInterface, 0), QCE_ENUM_("transportType", NETWORKINTERFACETRANSPORTTYPE)}};
// Uses the table for interface states, not the DEVICESTATE table of the device events. The
// listener's last type is QuiloNetworkInterfaceState accordingly.
constexpr Event_ kOnNetworkInterfaceStateUpdated_ = {
    "QuiloConnectorOnNetworkInterfaceStateUpdated", 0, 3,
    {QCE_CONNECTOR_, QCE_FORM_(NetworkInterface, 0), QCE_ENUM_("state", NETWORKINTERFACESTATE)}};

/* One family per device kind: added, removed, selected (local only), state and frame. */
#define QCE_LOCAL_EVENTS_(K)                                                                                    \
    constexpr Event_ kOn##K##Added_ = {"QuiloConnectorOn" #K "Added", 0, 2,                                     \
                                       {QCE_CONNECTOR_, QCE_FORM_(K, QUILO_EVENT_INTRODUCES)}};                 \
    constexpr Event_ kOn##K##Removed_ = {"QuiloConnectorOn" #K "Removed", 0, 2,                                 \
                                         {QCE_CONNECTOR_, QCE_FORM_(K, QUILO_EVENT_REMOVES)}};                  \
    constexpr Event_ kOn##K##Selected_ = {"QuiloConnectorOn" #K "Selected", 0, 2, {QCE_CONNECTOR_, QCE_FORM_(K, 0)}}; \
    constexpr Event_ kOn##K##StateUpdated_ = {"QuiloConnectorOn" #K "StateUpdated", 0, 3,                       \
                                              {QCE_CONNECTOR_, QCE_FORM_(K, 0), QCE_ENUM_("state", DEVICESTATE)}};
// Remote devices also carry the participant, placed right after the device, so each count is one
// higher than in the local family: 3 for added and removed, 4 for state updated. There is no
// selected event here. The participant has flag 0 even when the device is introduced or removed,
// because only the device comes or goes.
#define QCE_REMOTE_EVENTS_(K)                                                                                   \
    constexpr Event_ kOn##K##Added_ = {"QuiloConnectorOn" #K "Added", 0, 3,                                     \
                                       {QCE_CONNECTOR_, QCE_FORM_(K, QUILO_EVENT_INTRODUCES), QCE_FORM_(Participant, 0)}}; \
    constexpr Event_ kOn##K##Removed_ = {"QuiloConnectorOn" #K "Removed", 0, 3,                                 \
                                         {QCE_CONNECTOR_, QCE_FORM_(K, QUILO_EVENT_REMOVES), QCE_FORM_(Participant, 0)}}; \
    constexpr Event_ kOn##K##StateUpdated_ = {                                                                  \
        "QuiloConnectorOn" #K "StateUpdated", 0, 4,                                                             \
        {QCE_CONNECTOR_, QCE_FORM_(K, 0), QCE_FORM_(Participant, 0), QCE_ENUM_("state", DEVICESTATE)}};
// Frame rows are kept out of the family macro since the frame type varies and speakers have no
// frame event. QCE_LOCAL_FRAME_(LocalMicrophone, AudioFrame) defines kOnLocalMicrophoneFrame_ with
// three members: connector, microphone and audio frame.
#define QCE_LOCAL_FRAME_(K, Frame)                                                                              \
    constexpr Event_ kOn##K##Frame_ = {"QuiloConnectorOn" #K "Frame", 0, 3,                                     \
                                       {QCE_CONNECTOR_, QCE_FORM_(K, 0), QCE_FORM_(Frame, 0)}};
// The participant stands between the device and the frame, which makes four members. The type list
// given to QCR_VIDEO_FRAMES_ or QCR_AUDIO_FRAMES_ for a remote device must keep that order.
#define QCE_REMOTE_FRAME_(K, Frame)                                                                             \
    constexpr Event_ kOn##K##Frame_ = {"QuiloConnectorOn" #K "Frame", 0, 4,                                     \
                                       {QCE_CONNECTOR_, QCE_FORM_(K, 0), QCE_FORM_(Participant, 0), QCE_FORM_(Frame, 0)}};

// These lines take no semicolon, as the macros end their own definitions. Five local kinds with
// four rows, three remote kinds with three rows and seven frame rows give 20 + 9 + 7 = 36
// constants. A new device kind needs its line here, its acknowledgement rows and its register
// requests further down.
QCE_LOCAL_EVENTS_(LocalCamera)
QCE_LOCAL_EVENTS_(LocalMicrophone)
QCE_LOCAL_EVENTS_(LocalMonitor)
QCE_LOCAL_EVENTS_(LocalSpeaker)
QCE_LOCAL_EVENTS_(LocalWindowShare)
QCE_REMOTE_EVENTS_(RemoteCamera)
QCE_REMOTE_EVENTS_(RemoteMicrophone)
QCE_REMOTE_EVENTS_(RemoteWindowShare)
QCE_LOCAL_FRAME_(LocalCamera, VideoFrame)
QCE_LOCAL_FRAME_(LocalMicrophone, AudioFrame)
QCE_LOCAL_FRAME_(LocalMonitor, VideoFrame)
QCE_LOCAL_FRAME_(LocalWindowShare, VideoFrame)
QCE_REMOTE_FRAME_(RemoteCamera, VideoFrame)
QCE_REMOTE_FRAME_(RemoteMicrophone, AudioFrame)
QCE_REMOTE_FRAME_(RemoteWindowShare, VideoFrame)

#define QCE_LISTENER_(E, ...) QuiloClientElectronListener<kOn##E##_, QuiloConnector*, ##__VA_ARGS__>

/* ---- acknowledgements ---- */

#define QCE_ACK_C_ {"c", QUILO_OBJTYPE_Connector}
#define QCE_ACK_(type, name) {name, QUILO_OBJTYPE_##type}
#define QCE_LOCAL_ACKS_(K, param)                                                                               \
    {"QuiloConnectorOn" #K "Added", {QCE_ACK_C_, QCE_ACK_(K, param)}},                                          \
        {"QuiloConnectorOn" #K "Removed", {QCE_ACK_C_, QCE_ACK_(K, param)}},                                    \
        {"QuiloConnectorOn" #K "Selected", {QCE_ACK_C_, QCE_ACK_(K, param)}},                                   \
        {"QuiloConnectorOn" #K "StateUpdated", {QCE_ACK_C_, QCE_ACK_(K, param)}}
#define QCE_REMOTE_ACKS_(K, param)                                                                              \
    {"QuiloConnectorOn" #K "Added", {QCE_ACK_C_, QCE_ACK_(K, param), QCE_ACK_(Participant, "participant")}},    \
        {"QuiloConnectorOn" #K "Removed", {QCE_ACK_C_, QCE_ACK_(K, param), QCE_ACK_(Participant, "participant")}}, \
        {"QuiloConnectorOn" #K "StateUpdated", {QCE_ACK_C_, QCE_ACK_(K, param), QCE_ACK_(Participant, "participant")}}, \
        {"QuiloConnectorOn" #K "Frame",                                                                         \
         {QCE_ACK_C_, QCE_ACK_(K, param), QCE_ACK_(Participant, "participant"), QCE_ACK_(VideoFrame, "videoFrame")}}

const QuiloClientElectronAckRow kAcks_[] = {
    {"QuiloConnectorOnSuccess", {QCE_ACK_C_}},
    {"QuiloConnectorOnFailure", {QCE_ACK_C_}},
    {"QuiloConnectorOnDisconnected", {QCE_ACK_C_}},
    {"QuiloConnectorOnParticipantJoined", {QCE_ACK_C_, QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnParticipantLeft", {QCE_ACK_C_, QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnDynamicParticipantChanged", {QCE_ACK_C_}},
    {"QuiloConnectorOnLoudestParticipantChanged", {QCE_ACK_C_, QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnChatMessageReceived", {QCE_ACK_C_, QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnLog", {QCE_ACK_C_}},
    {"QuiloConnectorOnAvailableResourcesChanged", {QCE_ACK_C_}},
    {"QuiloConnectorOnMaxRemoteSourcesChanged", {QCE_ACK_C_}},
    {"QuiloConnectorRecorderInCall", {QCE_ACK_C_}},
    {"QuiloConnectorOnWebProxyCredentialsRequest", {QCE_ACK_C_}},
    {"QuiloConnectorOnNetworkInterfaceAdded", {QCE_ACK_C_, QCE_ACK_(NetworkInterface, "networkInterface")}},
    {"QuiloConnectorOnNetworkInterfaceRemoved", {QCE_ACK_C_, QCE_ACK_(NetworkInterface, "networkInterface")}},
    {"QuiloConnectorOnNetworkInterfaceSelected", {QCE_ACK_C_, QCE_ACK_(NetworkInterface, "networkInterface")}},
    {"QuiloConnectorOnNetworkInterfaceStateUpdated", {QCE_ACK_C_, QCE_ACK_(NetworkInterface, "networkInterface")}},
    QCE_LOCAL_ACKS_(LocalCamera, "localCamera"),
    QCE_LOCAL_ACKS_(LocalMicrophone, "localMicrophone"),
    QCE_LOCAL_ACKS_(LocalMonitor, "localMonitor"),
    QCE_LOCAL_ACKS_(LocalSpeaker, "localSpeaker"),
    QCE_LOCAL_ACKS_(LocalWindowShare, "localWindowShare"),
    {"QuiloConnectorOnLocalCameraFrame", {QCE_ACK_C_, QCE_ACK_(LocalCamera, "localCamera"), QCE_ACK_(VideoFrame, "videoFrame")}},
    {"QuiloConnectorOnLocalMonitorFrame", {QCE_ACK_C_, QCE_ACK_(LocalMonitor, "localMonitor"), QCE_ACK_(VideoFrame, "videoFrame")}},
    {"QuiloConnectorOnLocalWindowShareFrame",
     {QCE_ACK_C_, QCE_ACK_(LocalWindowShare, "localWindowShare"), QCE_ACK_(VideoFrame, "videoFrame")}},
    {"QuiloConnectorOnLocalMicrophoneFrame",
     {QCE_ACK_C_, QCE_ACK_(LocalMicrophone, "localMicrophone"), QCE_ACK_(AudioFrame, "audioFrame")}},
    QCE_REMOTE_ACKS_(RemoteCamera, "remoteCamera"),
    QCE_REMOTE_ACKS_(RemoteWindowShare, "remoteWindowShare"),
    {"QuiloConnectorOnRemoteMicrophoneAdded",
     {QCE_ACK_C_, QCE_ACK_(RemoteMicrophone, "remoteMicrophone"), QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnRemoteMicrophoneRemoved",
     {QCE_ACK_C_, QCE_ACK_(RemoteMicrophone, "remoteMicrophone"), QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnRemoteMicrophoneStateUpdated",
     {QCE_ACK_C_, QCE_ACK_(RemoteMicrophone, "remoteMicrophone"), QCE_ACK_(Participant, "participant")}},
    {"QuiloConnectorOnRemoteMicrophoneFrame",
     {QCE_ACK_C_, QCE_ACK_(RemoteMicrophone, "remoteMicrophone"), QCE_ACK_(Participant, "participant"),
      QCE_ACK_(AudioFrame, "audioFrame")}},
};

/* ---- requests ---- */

#define QCP_C_ {"c", QUILO_KIND_OBJECT, QUILO_OBJTYPE_Connector, 0}
// Describes an argument that needs neither object type nor name table. The position in the row is
// the index in c->args: after QCP_C_ at 0, the first argument of a request's own is at 1.
// Reordering parameters in a row therefore means renumbering its handler.
#define QCP_(name, kind) {name, QUILO_KIND_##kind, 0, 0}
// Devices and interfaces use the OBJECT_OR_NONE kind, whereas the connector uses OBJECT. The
// handlers below pass on whatever H_ returns for such an argument and make no decision about it
// themselves.
#define QCP_DEVICE_(name, type) {name, QUILO_KIND_OBJECT_OR_NONE, QUILO_OBJTYPE_##type, 0}
// The table turns the argument into enumValue, which handlers cast to the matching enum type. The
// cast accepts a number from any table, so table and type have to be paired by hand.
#define QCP_ENUM_(name, table) {name, QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_##table, 0}

/* Requests with the connector alone. */
#define QCR_VOID_(Name) {"QuiloConnector" #Name, {QCP_C_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloConnector##Name(C_(c)); }}
// The reply kind and the result field must agree: BOOL goes with flag, TEXT with text and ENUM
// with enumValue. Name is used twice, once in the script's request name and once in the function
// called, so these two cannot drift apart.
#define QCR_BOOL_(Name) {"QuiloConnector" #Name, {QCP_C_}, QUILO_REPLY_BOOL, 0, [](Call_* c) { c->result.flag = QuiloConnector##Name(C_(c)); }}
// Stores what the function returns directly in result.text. Nothing is released here, so do not
// use this for a function whose returned text the caller has to free.
#define QCR_TEXT_(Name) {"QuiloConnector" #Name, {QCP_C_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloConnector##Name(C_(c)); }}
/* Requests with one device or interface. */
#define QCR_SELECT_(Name, param, Type)                                                                          \
    {"QuiloConnector" #Name, {QCP_C_, QCP_DEVICE_(param, Type)}, QUILO_REPLY_BOOL, 0,                          \
     [](Call_* c) { c->result.flag = QuiloConnector##Name(C_(c), H_<Quilo##Type>(c, 1)); }}
// For switches with one boolean. The parameter name differs between requests ("privacy",
// "preview"), yet it sits at index 1 in all of them, so one handler shape serves.
#define QCR_FLAG_(Name, param)                                                                                  \
    {"QuiloConnector" #Name, {QCP_C_, QCP_(param, BOOLEAN)}, QUILO_REPLY_BOOL, 0,                               \
     [](Call_* c) { c->result.flag = QuiloConnector##Name(C_(c), c->args[1].flag); }}
// As above, but with the view id ahead of the boolean, which moves the boolean to index 2.
#define QCR_VIEW_FLAG_(Name, param)                                                                             \
    {"QuiloConnector" #Name, {QCP_C_, QCP_("viewId", VIEW_ID), QCP_(param, BOOLEAN)}, QUILO_REPLY_BOOL, 0,      \
     [](Call_* c) { c->result.flag = QuiloConnector##Name(C_(c), c->args[1].viewId, c->args[2].flag); }}

// The handler leaves both the call and the reply to a shared template, hence the CUSTOM reply
// kind. For LocalCamera the macro builds the request QuiloConnectorAssignViewToLocalCamera and
// passes the template the type QuiloLocalCamera, the connector function of that same name and
// QuiloLocalCameraToJson. The parameter name is handed over as well, so it is written only once
// for the row and the helper.
#define QCR_ASSIGN_(Kind, param)                                                                                \
    {"QuiloConnectorAssignViewTo" #Kind,                                                                        \
     {QCP_C_, QCP_("viewId", VIEW_ID), QCP_DEVICE_(param, Kind), QCP_("displayCropped", BOOLEAN), QCP_("allowZoom", BOOLEAN)}, \
     QUILO_REPLY_CUSTOM, 0,                                                                                      \
     [](Call_* c) { QuiloClientElectronAssignView_<QuiloConnector, Quilo##Kind, QuiloConnectorAssignViewTo##Kind, Quilo##Kind##ToJson>(c, param); }}

// Expands to two table rows, register and unregister, separated by a comma. The listeners go to
// the connector in the order added, removed, selected, state updated. For LocalCamera, K##Added
// becomes LocalCameraAdded and then kOnLocalCameraAdded_, so K must be spelled just as in the
// event macros. H is the object type without the star.
#define QCR_LOCAL_LISTENERS_(K, H)                                                                              \
    {"QuiloConnectorRegister" #K "EventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,                                \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloConnectorRegister##K##EventListener(                                             \
             C_(c), QCE_LISTENER_(K##Added, H*), QCE_LISTENER_(K##Removed, H*), QCE_LISTENER_(K##Selected, H*),  \
             QCE_LISTENER_(K##StateUpdated, H*, QuiloDeviceState));                                            \
     }},                                                                                                         \
        QCR_BOOL_(Unregister##K##EventListener)
// The remote variant passes three listeners, with no selected one, and each takes a
// QuiloParticipant* after the device, just as the remote event rows list it.
#define QCR_REMOTE_LISTENERS_(K, H)                                                                             \
    {"QuiloConnectorRegister" #K "EventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,                                \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloConnectorRegister##K##EventListener(                                             \
             C_(c), QCE_LISTENER_(K##Added, H*, QuiloParticipant*), QCE_LISTENER_(K##Removed, H*, QuiloParticipant*), \
             QCE_LISTENER_(K##StateUpdated, H*, QuiloParticipant*, QuiloDeviceState));                         \
     }},                                                                                                         \
        QCR_BOOL_(Unregister##K##EventListener)
// The variable arguments are the listener's types after the connector: device and frame for local
// kinds, with the participant in between for remote ones. The script sends the device first, at
// index 1, but the connector function takes the listener before the device. The second row
// produced is the unregister request, which needs only the device and so reuses QCR_SELECT_.
#define QCR_VIDEO_FRAMES_(K, param, ...)                                                                        \
    {"QuiloConnectorRegister" #K "FrameListener",                                                               \
     {QCP_C_, QCP_DEVICE_(param, K), QCP_("width", UNSIGNED), QCP_("height", UNSIGNED), QCP_("frameInterval", SIGNED64)}, \
     QUILO_REPLY_BOOL, 0,                                                                                        \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloConnectorRegister##K##FrameListener(C_(c), QCE_LISTENER_(K##Frame, __VA_ARGS__),  \
                                                                   H_<Quilo##K>(c, 1), c->args[2].u, c->args[3].u, \
                                                                   c->args[4].i64);                              \
     }},                                                                                                         \
        QCR_SELECT_(Unregister##K##FrameListener, param, K)
// Audio has no width, height or frame interval, so the register request takes just the device.
// Registering and unregistering are per device here too.
#define QCR_AUDIO_FRAMES_(K, param, ...)                                                                        \
    {"QuiloConnectorRegister" #K "FrameListener", {QCP_C_, QCP_DEVICE_(param, K)}, QUILO_REPLY_BOOL, 0,         \
     [](Call_* c) {                                                                                              \
         c->result.flag =                                                                                        \
             QuiloConnectorRegister##K##FrameListener(C_(c), QCE_LISTENER_(K##Frame, __VA_ARGS__), H_<Quilo##K>(c, 1)); \
     }},                                                                                                         \
        QCR_SELECT_(Unregister##K##FrameListener, param, K)

// Creates a connector and gives it to the binding. There is no connector argument yet, so indices
// start at 0 with the view id. The row's reply kind is CUSTOM because no result field is set here.
void Construct_(Call_* c)
{
    QuiloConnector connector;
    // The two log arguments are read through textOrNone and not through Text_. The user data
    // arrives as a number and goes through uintptr_t, which brings it to pointer width before the
    // cast to void*; it is passed along and never dereferenced here.
    if (QuiloConnectorConstruct(&connector, c->args[0].viewId, (QuiloConnectorViewStyle)c->args[1].enumValue,
                                c->args[2].u, c->args[3].textOrNone, c->args[4].textOrNone,
                                (void*)(uintptr_t)c->args[5].u) == NULL)
    {
        // With NULL returned there is no connector to register or destruct, so the handler only
        // marks the call as failed and leaves.
        c->fail = 1;
        return;
    }
    // Reached only after a successful construct. The type constant is the same one that the
    // destruct row passes when it releases the object, and the two must stay equal.
    QuiloClientElectronBindingRegisterNew_(c, &connector, QUILO_OBJTYPE_Connector);
}

// Gives the C string of a text argument. The pointer comes from a string held inside the call, so
// it should be treated as borrowed and not kept after the handler returns.
const char* Text_(Call_* c, int index)
{
    return ZelStringCStr(&c->args[index].text);
}

// Each row holds the request name, its parameters, the reply kind, the name table for an ENUM
// reply (0 otherwise) and the handler. The destruct row stands apart: it takes an identity and
// lets the binding release the object by id and type, and does not resolve a connector and destroy
// it directly.
const QuiloClientElectronRequestRow kRows_[] = {
    {"QuiloConnectorConstruct",
     {QCP_("viewId", VIEW_ID), QCP_ENUM_("viewStyle", CONNECTORVIEWSTYLE), QCP_("remoteParticipants", UNSIGNED),
      QCP_("logFileFilter", TEXT), QCP_("logFileName", TEXT), QCP_("userData", UNSIGNED)},
     QUILO_REPLY_CUSTOM, 0, Construct_},
    {"QuiloConnectorDestruct", {{"c", QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, QUILO_OBJTYPE_Connector); }},
    QCR_VOID_(Disconnect),
    QCR_VOID_(Disable),
    QCR_VOID_(DisableDebug),
    QCR_BOOL_(CycleCamera),
    QCR_BOOL_(CycleMicrophone),
    QCR_BOOL_(CycleSpeaker),
    QCR_BOOL_(SelectDefaultCamera),
    QCR_BOOL_(SelectDefaultMicrophone),
    QCR_BOOL_(SelectDefaultSpeaker),
    QCR_BOOL_(SelectDefaultNetworkInterfaceForSignaling),
    QCR_BOOL_(SelectDefaultNetworkInterfaceForMedia),
    {"QuiloConnectorGetState", {QCP_C_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_CONNECTORSTATE,
     [](Call_* c) { c->result.enumValue = QuiloConnectorGetState(C_(c)); }},
    {"QuiloConnectorGetCpuTradeOffProfile", {QCP_C_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_CONNECTORTRADEOFFPROFILE,
     [](Call_* c) { c->result.enumValue = QuiloConnectorGetCpuTradeOffProfile(C_(c)); }},
    QCR_TEXT_(GetVersion),
    QCR_TEXT_(GetStatsJson),
    QCR_SELECT_(SelectLocalCamera, "localCamera", LocalCamera),
    QCR_SELECT_(SelectLocalMicrophone, "localMicrophone", LocalMicrophone),
    QCR_SELECT_(SelectLocalMonitor, "localMonitor", LocalMonitor),
    QCR_SELECT_(SelectLocalSpeaker, "localSpeaker", LocalSpeaker),
    QCR_SELECT_(SelectLocalWindowShare, "localWindowShare", LocalWindowShare),
    QCR_SELECT_(SelectNetworkInterfaceForSignaling, "networkInterface", NetworkInterface),
    QCR_SELECT_(SelectNetworkInterfaceForMedia, "networkInterface", NetworkInterface),
    {"QuiloConnectorConnect",
     {QCP_C_, QCP_("host", TEXT), QCP_("token", TEXT), QCP_("displayName", TEXT), QCP_("resourceId", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The text arguments at 1 to 4 go in the order host, token, display name, resource id;
         // all are plain strings, so a swap would not be noticed by the compiler. Success has no
         // extra types, and the ## before __VA_ARGS__ drops the comma that would otherwise be left
         // over. The result is only the function's immediate return value; the outcome of
         // connecting arrives through the listeners.
         c->result.flag = QuiloConnectorConnect(C_(c), Text_(c, 1), Text_(c, 2), Text_(c, 3), Text_(c, 4),
                                                QCE_LISTENER_(Success), QCE_LISTENER_(Failure, QuiloConnectorFailReason),
                                                QCE_LISTENER_(Disconnected, QuiloConnectorDisconnectReason));
     }},
    {"QuiloConnectorSendChatMessage", {QCP_C_, QCP_("message", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorSendChatMessage(C_(c), Text_(c, 1)); }},
    {"QuiloConnectorSetMode", {QCP_C_, QCP_ENUM_("mode", CONNECTORMODE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorSetMode(C_(c), (QuiloConnectorMode)c->args[1].enumValue); }},
    {"QuiloConnectorSetCpuTradeOffProfile", {QCP_C_, QCP_ENUM_("profile", CONNECTORTRADEOFFPROFILE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // Set and get share the CONNECTORTRADEOFFPROFILE table, so a name read from the get
         // request can be sent back here.
         c->result.flag = QuiloConnectorSetCpuTradeOffProfile(C_(c), (QuiloConnectorTradeOffProfile)c->args[1].enumValue);
     }},
    {"QuiloConnectorSetLocation", {QCP_C_, QCP_("latitude", REAL), QCP_("longitude", REAL)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorSetLocation(C_(c), c->args[1].real, c->args[2].real); }},
    {"QuiloConnectorEnableDebug", {QCP_C_, QCP_("port", UNSIGNED), QCP_("logFilter", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorEnableDebug(C_(c), c->args[1].u, Text_(c, 2)); }},
    {"QuiloConnectorSetAdvancedOptions", {QCP_C_, QCP_("options", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorSetAdvancedOptions(C_(c), Text_(c, 1)); }},
    {"QuiloConnectorSetCertificateAuthorityList", {QCP_C_, QCP_("certificateAuthorityList", TEXT)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloConnectorSetCertificateAuthorityList(C_(c), Text_(c, 1)); }},
    {"QuiloConnectorSetWebProxyAddressCredentials",
     {QCP_C_, QCP_("proxyAddress", TEXT), QCP_("username", TEXT), QCP_("password", TEXT)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloConnectorSetWebProxyAddressCredentials(C_(c), Text_(c, 1), Text_(c, 2), Text_(c, 3)); }},
    QCR_FLAG_(SetCameraPrivacy, "privacy"),
    QCR_FLAG_(SetMicrophonePrivacy, "privacy"),
    QCR_FLAG_(SetSpeakerPrivacy, "privacy"),
    QCR_FLAG_(ShowPreview, "preview"),
    {"QuiloConnectorAssignViewToCompositeRenderer",
     {QCP_C_, QCP_("viewId", VIEW_ID), QCP_ENUM_("viewStyle", CONNECTORVIEWSTYLE), QCP_("remoteParticipants", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // Takes the same view style table and participant count as the construct request, but the
         // connector in front shifts each index up by one.
         c->result.flag = QuiloConnectorAssignViewToCompositeRenderer(
             C_(c), c->args[1].viewId, (QuiloConnectorViewStyle)c->args[2].enumValue, c->args[3].u);
     }},
    QCR_ASSIGN_(LocalCamera, "localCamera"),
    QCR_ASSIGN_(RemoteCamera, "remoteCamera"),
    QCR_ASSIGN_(RemoteWindowShare, "remoteWindowShare"),
    {"QuiloConnectorHideView", {QCP_C_, QCP_("viewId", VIEW_ID)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorHideView(C_(c), c->args[1].viewId); }},
    {"QuiloConnectorShowViewAt",
     {QCP_C_, QCP_("viewId", VIEW_ID), QCP_("x", SIGNED), QCP_("y", SIGNED), QCP_("width", UNSIGNED), QCP_("height", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The position is declared SIGNED and the size UNSIGNED, so x and y may be negative while
         // width and height may not. Each value is read from the field that goes with its declared
         // kind.
         c->result.flag = QuiloConnectorShowViewAt(C_(c), c->args[1].viewId, c->args[2].i, c->args[3].i, c->args[4].u,
                                                   c->args[5].u);
     }},
    QCR_VIEW_FLAG_(ShowViewLabel, "showLabel"),
    QCR_VIEW_FLAG_(ShowAudioMeters, "showMeters"),
    {"QuiloConnectorSetViewBackgroundColor",
     {QCP_C_, QCP_("viewId", VIEW_ID), QCP_("red", BYTE), QCP_("green", BYTE), QCP_("blue", BYTE)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The narrowing cast keeps the low eight bits: 255 stays 255, while 300 would turn into
         // 44. Colour arguments should therefore keep the BYTE kind in the row.
         c->result.flag = QuiloConnectorSetViewBackgroundColor(C_(c), c->args[1].viewId, (uint8_t)c->args[2].u,
                                                               (uint8_t)c->args[3].u, (uint8_t)c->args[4].u);
     }},
    {"QuiloConnectorSetViewAnimationSpeed", {QCP_C_, QCP_("viewId", VIEW_ID), QCP_("speedPercentage", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorSetViewAnimationSpeed(C_(c), c->args[1].viewId, c->args[2].u); }},
    QCR_LOCAL_LISTENERS_(LocalCamera, QuiloLocalCamera),
    QCR_LOCAL_LISTENERS_(LocalMicrophone, QuiloLocalMicrophone),
    QCR_LOCAL_LISTENERS_(LocalMonitor, QuiloLocalMonitor),
    QCR_LOCAL_LISTENERS_(LocalSpeaker, QuiloLocalSpeaker),
    QCR_LOCAL_LISTENERS_(LocalWindowShare, QuiloLocalWindowShare),
    QCR_REMOTE_LISTENERS_(RemoteCamera, QuiloRemoteCamera),
    QCR_REMOTE_LISTENERS_(RemoteMicrophone, QuiloRemoteMicrophone),
    QCR_REMOTE_LISTENERS_(RemoteWindowShare, QuiloRemoteWindowShare),
    {"QuiloConnectorRegisterParticipantEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // One request sets all four participant listeners, and one unregister request follows for
         // the group. The types after each event name must repeat the member order of its row; the
         // lists arrive as pointers to const vectors.
         c->result.flag = QuiloConnectorRegisterParticipantEventListener(
             C_(c), QCE_LISTENER_(ParticipantJoined, QuiloParticipant*), QCE_LISTENER_(ParticipantLeft, QuiloParticipant*),
             QCE_LISTENER_(DynamicParticipantChanged, const ZelVector_QuiloParticipant*, const ZelVector_QuiloRemoteCamera*),
             QCE_LISTENER_(LoudestParticipantChanged, QuiloParticipant*, ZelBool));
     }},
    QCR_BOOL_(UnregisterParticipantEventListener),
    {"QuiloConnectorRegisterMessageEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The participant and the message come in the order of the event row, after the connector
         // that QCE_LISTENER_ adds by itself.
         c->result.flag = QuiloConnectorRegisterMessageEventListener(
             C_(c), QCE_LISTENER_(ChatMessageReceived, QuiloParticipant*, QuiloChatMessage*));
     }},
    QCR_BOOL_(UnregisterMessageEventListener),
    {"QuiloConnectorRegisterNetworkInterfaceEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // Four listeners in the order added, removed, selected, state updated. The last two have
         // different enum types, matching the transport type and state tables of their rows.
         c->result.flag = QuiloConnectorRegisterNetworkInterfaceEventListener(
             C_(c), QCE_LISTENER_(NetworkInterfaceAdded, QuiloNetworkInterface*),
             QCE_LISTENER_(NetworkInterfaceRemoved, QuiloNetworkInterface*),
             QCE_LISTENER_(NetworkInterfaceSelected, QuiloNetworkInterface*, QuiloNetworkInterfaceTransportType),
             QCE_LISTENER_(NetworkInterfaceStateUpdated, QuiloNetworkInterface*, QuiloNetworkInterfaceState));
     }},
    QCR_BOOL_(UnregisterNetworkInterfaceEventListener),
    {"QuiloConnectorRegisterResourceManagerEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The four uint32_t stand for CPU encode, CPU decode, bandwidth send and bandwidth
         // receive. As the types are alike, only the order in the event row gives them their
         // names.
         c->result.flag = QuiloConnectorRegisterResourceManagerEventListener(
             C_(c), QCE_LISTENER_(AvailableResourcesChanged, uint32_t, uint32_t, uint32_t, uint32_t),
             QCE_LISTENER_(MaxRemoteSourcesChanged, uint32_t));
     }},
    QCR_BOOL_(UnregisterResourceManagerEventListener),
    {"QuiloConnectorRegisterRecorderInCallEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The template is written out because this event constant lacks the "On" that
         // QCE_LISTENER_ pastes in, so the connector type has to be given explicitly too.
         c->result.flag = QuiloConnectorRegisterRecorderInCallEventListener(
             C_(c), QuiloClientElectronListener<kRecorderInCall_, QuiloConnector*, ZelBool>);
     }},
    QCR_BOOL_(UnregisterRecorderInCallEventListener),
    {"QuiloConnectorRegisterWebProxyEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloConnectorRegisterWebProxyEventListener(C_(c), QCE_LISTENER_(WebProxyCredentialsRequest)); }},
    QCR_BOOL_(UnregisterWebProxyEventListener),
    {"QuiloConnectorRegisterLogEventListener", {QCP_C_, QCP_("filter", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The function takes the listener ahead of the filter, although the filter is the
         // script's first argument after the connector.
         c->result.flag = QuiloConnectorRegisterLogEventListener(C_(c), QCE_LISTENER_(Log, const QuiloLogRecord*), Text_(c, 1));
     }},
    QCR_BOOL_(UnregisterLogEventListener),
    QCR_VIDEO_FRAMES_(LocalCamera, "localCamera", QuiloLocalCamera*, QuiloVideoFrame*),
    QCR_VIDEO_FRAMES_(LocalMonitor, "localMonitor", QuiloLocalMonitor*, QuiloVideoFrame*),
    QCR_VIDEO_FRAMES_(LocalWindowShare, "localWindowShare", QuiloLocalWindowShare*, QuiloVideoFrame*),
    QCR_VIDEO_FRAMES_(RemoteCamera, "remoteCamera", QuiloRemoteCamera*, QuiloParticipant*, QuiloVideoFrame*),
    QCR_VIDEO_FRAMES_(RemoteWindowShare, "remoteWindowShare", QuiloRemoteWindowShare*, QuiloParticipant*, QuiloVideoFrame*),
    QCR_AUDIO_FRAMES_(LocalMicrophone, "localMicrophone", QuiloLocalMicrophone*, QuiloAudioFrame*),
    QCR_AUDIO_FRAMES_(RemoteMicrophone, "remoteMicrophone", QuiloRemoteMicrophone*, QuiloParticipant*, QuiloAudioFrame*),
};

} // namespace

// The tables above are private to this file's unnamed namespace, so this object is how they are
// reached from elsewhere. In C++ a const object at namespace scope has internal linkage unless an
// extern declaration comes first, so such a declaration must be in scope here.
const QuiloClientElectronFamily kQuiloClientElectronConnectorFamily =
    QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
