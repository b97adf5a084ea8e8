#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloChatMessage.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/include/quilo/QuiloStats.h"
#include "api/script/QuiloObjectJson.h"
#include "api/script/QuiloRecordJson.h"
#include "api/script/QuiloStatsJson.h"
#include "Zel/Os/ZelVector.h"

#include <string.h>

/* The room's events and the requests that hand its listeners to the engine: entry, media,
   participants, chat, properties and resources. A room whose user data the script replaced no
   longer leads to the binding, so its events are dropped. */

namespace
{

typedef QuiloClientElectronCall Call_;
typedef QuiloClientElectronEventRow Event_;

QuiloRoom* R_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloRoom>(c, 0);
}

/* ---- events ---- */

#define QRE_ROOM_ {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Room, 0}
#define QRE_PARTICIPANT_(flags) {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Participant, flags}
#define QRE_ENUM_(member, table) {member, QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_##table, 0}
#define QRE_MESSAGE_ {"QuiloChatMessage", QUILO_EVENT_RECORD, QUILO_RECORD_CHATMESSAGE, 0}
#define QRE_MESSAGES_ {"records", QUILO_EVENT_RECORD_LIST, QUILO_RECORD_CHATMESSAGE, 0}
#define QRE_PROPERTIES_ {"QuiloRoomProperties", QUILO_EVENT_RECORD, QUILO_RECORD_ROOMPROPERTIES, 0}
#define QRE_NUMBER_(member) {member, QUILO_EVENT_UNSIGNED, 0, 0}
#define QRE_EVENT_(E, n, ...) constexpr Event_ kOn##E##_ = {"QuiloRoomOn" #E, 0, n, {QRE_ROOM_, ##__VA_ARGS__}};

QRE_EVENT_(AvailableResourcesChanged, 5, QRE_NUMBER_("cpuEncode"), QRE_NUMBER_("cpuDecode"), QRE_NUMBER_("bandwidthSend"),
           QRE_NUMBER_("bandwidthReceive"))
QRE_EVENT_(DeleteResult, 2, QRE_ENUM_("result", ROOMDELETERESULT))
QRE_EVENT_(DynamicParticipantChanged, 3,
           {"dynamicSelectedParticipants", QUILO_EVENT_FORM_LIST, QUILO_OBJTYPE_Participant, 0},
           {"dynamicSelectedCameras", QUILO_EVENT_FORM_LIST, QUILO_OBJTYPE_RemoteCamera, 0})
QRE_EVENT_(Entered, 2, QRE_ENUM_("result", ROOMENTERRESULT))
QRE_EVENT_(Exited, 2, QRE_ENUM_("reason", ROOMEXITREASON))
QRE_EVENT_(GetHistoryResults, 4, QRE_MESSAGES_, {"historySize", QUILO_EVENT_SIGNED64, 0, 0},
           QRE_ENUM_("result", ROOMSEARCHRESULT))
QRE_EVENT_(GetRoomPropertiesResult, 3, QRE_ENUM_("result", ROOMGETPROPERTIESRESULT), QRE_PROPERTIES_)
QRE_EVENT_(LoudestParticipantChanged, 3, QRE_PARTICIPANT_(0), {"isAudioOnly", QUILO_EVENT_BOOLEAN, 0, 0})
QRE_EVENT_(MaxRemoteSourcesChanged, 2, QRE_NUMBER_("maxRemoteSources"))
QRE_EVENT_(MediaDisabled, 2, QRE_ENUM_("reason", ROOMMEDIADISABLEREASON))
QRE_EVENT_(MediaEnabled, 1)
QRE_EVENT_(MediaFailed, 2, QRE_ENUM_("reason", ROOMMEDIAFAILREASON))
QRE_EVENT_(MediaRouteAcquired, 1)
QRE_EVENT_(MessageAcknowledged, 2, QRE_MESSAGE_)
QRE_EVENT_(MessageRead, 3, QRE_PARTICIPANT_(0), {"messageId", QUILO_EVENT_SIGNED64, 0, 0})
QRE_EVENT_(MessageReceived, 3, QRE_PARTICIPANT_(0), QRE_MESSAGE_)
QRE_EVENT_(MessageSearchResults, 4, {"searchText", QUILO_EVENT_CSTR, 0, 0}, QRE_MESSAGES_, QRE_ENUM_("result", ROOMSEARCHRESULT))
QRE_EVENT_(MessageTypingIndication, 3, QRE_PARTICIPANT_(0), QRE_ENUM_("typingIndication", CHATMESSAGETYPINGINDICATION))
QRE_EVENT_(ParticipantJoined, 2, QRE_PARTICIPANT_(QUILO_EVENT_INTRODUCES))
QRE_EVENT_(ParticipantLeft, 2, QRE_PARTICIPANT_(QUILO_EVENT_REMOVES))
QRE_EVENT_(RoomPropertiesChanged, 2, QRE_PROPERTIES_)
QRE_EVENT_(SetFavoriteResult, 3, {"isFavorite", QUILO_EVENT_BOOLEAN, 0, 0}, QRE_ENUM_("result", ROOMSETFAVORITERESULT))
QRE_EVENT_(SetRoomPropertiesResult, 2, QRE_ENUM_("result", ROOMSETPROPERTIESRESULT))
QRE_EVENT_(SetSubject, 2, {"subject", QUILO_EVENT_CSTR, 0, 0})
/* Not "On": the engine's name for it. */
constexpr Event_ kRecorderInCall_ = {"QuiloRoomRecorderInCall", 0, 2, {QRE_ROOM_, {"recorderInCall", QUILO_EVENT_BOOLEAN, 0, 0}}};

#define QRE_LISTENER_(E, ...) QuiloClientElectronListener<kOn##E##_, QuiloRoom*, ##__VA_ARGS__>

/* ---- acknowledgements ---- */

#define QRA_R_ {"room", QUILO_OBJTYPE_Room}
#define QRA_(E) {"QuiloRoomOn" #E, {QRA_R_}}
#define QRA_P_(E) {"QuiloRoomOn" #E, {QRA_R_, {"participant", QUILO_OBJTYPE_Participant}}}

const QuiloClientElectronAckRow kAcks_[] = {
    QRA_(AvailableResourcesChanged), QRA_(DeleteResult), QRA_(DynamicParticipantChanged), QRA_(Entered), QRA_(Exited),
    QRA_(GetHistoryResults), QRA_(GetRoomPropertiesResult), QRA_P_(LoudestParticipantChanged), QRA_(MaxRemoteSourcesChanged),
    QRA_(MediaDisabled), QRA_(MediaEnabled), QRA_(MediaFailed), QRA_(MediaRouteAcquired), QRA_(MessageAcknowledged),
    QRA_P_(MessageRead), QRA_P_(MessageReceived), QRA_(MessageSearchResults), QRA_P_(MessageTypingIndication),
    QRA_P_(ParticipantJoined), QRA_P_(ParticipantLeft), QRA_(RoomPropertiesChanged), QRA_(SetFavoriteResult),
    QRA_(SetRoomPropertiesResult), QRA_(SetSubject),
    /* The recorder's names the room "r". */
    {"QuiloRoomRecorderInCall", {{"r", QUILO_OBJTYPE_Room}}},
};

/* ---- requests ---- */

#define QRP_R_ {"r", QUILO_KIND_OBJECT, QUILO_OBJTYPE_Room, 0}
#define QRR_BOOL_(Name, ...)                                                                                     \
    {"QuiloRoom" #Name, {QRP_R_}, QUILO_REPLY_BOOL, 0, [](Call_* c) { c->result.flag = QuiloRoom##Name(R_(c), ##__VA_ARGS__); }}
#define QRE_ENTRY_ QRE_LISTENER_(Entered, QuiloRoomEnterResult), QRE_LISTENER_(Exited, QuiloRoomExitReason)

#define QRR_VOID_(Name) {"QuiloRoom" #Name, {QRP_R_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloRoom##Name(R_(c)); }}
#define QRP_(name, kind) {name, QUILO_KIND_##kind, 0, 0}
#define QRE_HISTORY_ QRE_LISTENER_(GetHistoryResults, const ZelVector_QuiloChatMessage*, uint64_t, QuiloRoomSearchResult)

const char* Text_(Call_* c, int index)
{
    return ZelStringCStr(&c->args[index].text);
}

void GetStats_(Call_* c)
{
    /* Read into a record of its own before the engine fills it: nothing of it is left unset. */
    QuiloRoomStats stats;
    memset(&stats, 0, sizeof(stats));
    if (c->args[1].record == NULL || QuiloRoomStatsConstructFromJson(&stats, c->args[1].record, c->allocator) == NULL)
    {
        c->fail = 1;
        c->notHandled = 1;
        return;
    }
    ZelBool result = QuiloRoomGetStats(R_(c), &stats);
    ZelJson form;
    if (ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        QuiloRoomStatsToJson(&stats, &form, c->allocator);
        ZelJsonObjectSet(&c->data, "stats", &form);
        ZelJsonDestruct(&form);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    QuiloRoomStatsDestruct(&stats);
}

#define QRP_DEVICE_(name, Type) {name, QUILO_KIND_OBJECT_OR_NONE, QUILO_OBJTYPE_##Type, 0}
#define QRR_ADD_(K, param)                                                                                       \
    {"QuiloRoomAdd" #K, {QRP_R_, QRP_DEVICE_(param, K), QRP_("removeOthers", BOOLEAN)}, QUILO_REPLY_NONE, 0,        \
     [](Call_* c) { QuiloRoomAdd##K(R_(c), QuiloClientElectronArgHandle<Quilo##K>(c, 1), c->args[2].flag); }},      \
        {"QuiloRoomRemove" #K, {QRP_R_, QRP_DEVICE_(param, K)}, QUILO_REPLY_NONE, 0,                              \
         [](Call_* c) { QuiloRoomRemove##K(R_(c), QuiloClientElectronArgHandle<Quilo##K>(c, 1)); }}
#define QRR_ADD_AES_(K, param)                                                                                   \
    {"QuiloRoomAdd" #K, {QRP_R_, QRP_DEVICE_(param, K), QRP_("removeOthers", BOOLEAN), QRP_("isAES", BOOLEAN)},   \
     QUILO_REPLY_NONE, 0,                                                                                        \
     [](Call_* c) { QuiloRoomAdd##K(R_(c), QuiloClientElectronArgHandle<Quilo##K>(c, 1), c->args[2].flag, c->args[3].flag); }}, \
        {"QuiloRoomRemove" #K, {QRP_R_, QRP_DEVICE_(param, K)}, QUILO_REPLY_NONE, 0,                              \
         [](Call_* c) { QuiloRoomRemove##K(R_(c), QuiloClientElectronArgHandle<Quilo##K>(c, 1)); }}

/* The room's selected devices of a kind, appended to an empty start (a starting list's elements
   carry nothing to read); the reply is the array alone. */
template <typename V, void (*Get)(QuiloRoom*, V*), typename H, ZelJson* (*Form)(const H*, ZelJson*)>
void Selected_(Call_* c, const char* member)
{
    ZelVector<ZelSharedPtr> handles;
    ZelVectorConstructDefault(&handles, c->allocator);
    Get(R_(c), reinterpret_cast<V*>(&handles));
    ZelJson array;
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        for (const ZelSharedPtr* h = handles.begin; h != handles.end; ++h)
        {
            ZelJson element;
            if (ZelJsonConstructObject(&element, c->allocator) == NULL)
                continue;
            Form(reinterpret_cast<const H*>(h), &element);
            ZelJsonArrayAppend(&array, &element);
            ZelJsonDestruct(&element);
        }
        ZelJsonObjectSet(&c->data, member, &array);
        ZelJsonDestruct(&array);
    }
    c->withData = 1;
    ZelVectorDestruct(&handles);
}
#define QRR_SELECTED_(Name, V, K, member)                                                                        \
    {"QuiloRoomGetSelected" #Name, {QRP_R_}, QUILO_REPLY_CUSTOM, 0,                                               \
     [](Call_* c) { Selected_<ZelVector_Quilo##V, QuiloRoomGetSelected##Name, Quilo##K, Quilo##K##ToJson>(c, member); }}

void SetRoomProperties_(Call_* c)
{
    /* Read into a zeroed record: members the script leaves out are empty, not stale. */
    QuiloRoomProperties properties;
    memset(&properties, 0, sizeof(properties));
    if (c->args[1].record == NULL ||
        QuiloRoomPropertiesConstructFromJson(&properties, c->args[1].record, c->allocator) == NULL)
    {
        c->fail = 1;
        c->notHandled = 1;
        return;
    }
    c->result.flag = QuiloRoomSetRoomProperties(
        R_(c), &properties, QRE_LISTENER_(SetRoomPropertiesResult, QuiloRoomSetPropertiesResult));
    QuiloRoomPropertiesDestruct(&properties);
}

const QuiloClientElectronRequestRow kRows_[] = {
    QRR_ADD_(LocalCamera, "localCamera"),
    QRR_ADD_AES_(LocalMicrophone, "localMicrophone"),
    QRR_ADD_(LocalMonitor, "localMonitor"),
    QRR_ADD_(LocalRenderer, "localRenderer"),
    QRR_ADD_AES_(LocalSpeaker, "localSpeaker"),
    QRR_ADD_(LocalWindowShare, "localWindowShare"),
    QRR_SELECTED_(LocalCameras, LocalCamera, LocalCamera, "cameras"),
    QRR_SELECTED_(LocalMicrophones, LocalMicrophone, LocalMicrophone, "mics"),
    QRR_SELECTED_(LocalMonitors, LocalMonitor, LocalMonitor, "monitors"),
    QRR_SELECTED_(LocalRenderers, LocalRenderer, LocalRenderer, "renderers"),
    QRR_SELECTED_(LocalSpeakers, LocalSpeaker, LocalSpeaker, "speakers"),
    QRR_SELECTED_(LocalWindowShares, LocalWindowShare, LocalWindowShare, "windowShares"),
    {"QuiloRoomSetDynamicLocalRenderer", {QRP_R_, QRP_DEVICE_("renderer", LocalRenderer)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomSetDynamicLocalRenderer(R_(c), QuiloClientElectronArgHandle<QuiloLocalRenderer>(c, 1)); }},
    {"QuiloRoomSetDynamicGenerationPosition",
     {QRP_R_, QRP_("generation", UNSIGNED), QRP_("x", SIGNED), QRP_("y", SIGNED), QRP_("width", UNSIGNED),
      QRP_("height", UNSIGNED), QRP_("frameInterval", SIGNED64)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRoomSetDynamicGenerationPosition(R_(c), c->args[1].u, c->args[2].i, c->args[3].i, c->args[4].u,
                                                                c->args[5].u, c->args[6].i64);
     }},
    {"QuiloRoomSetMaxAudioSources", {QRP_R_, QRP_("count", UNSIGNED)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomSetMaxAudioSources(R_(c), c->args[1].u); }},
    {"QuiloRoomSetMaxVideoSources", {QRP_R_, QRP_("count", UNSIGNED)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomSetMaxVideoSources(R_(c), c->args[1].u); }},
    {"QuiloRoomSetRoomProperties", {QRP_R_, QRP_("roomProperties", JSON_RECORD)}, QUILO_REPLY_BOOL, 0, SetRoomProperties_},
    QRR_BOOL_(RejectIncoming),
    QRR_BOOL_(Leave),
    QRR_BOOL_(DisableMedia),
    QRR_VOID_(ShowStatisticsDialog),
    QRR_VOID_(HideStatisticsDialog),
    QRR_BOOL_(UnregisterResourceManagerEventListener),
    {"QuiloRoomGetId", {QRP_R_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloRoomGetId(R_(c)); }},
    {"QuiloRoomGetType", {QRP_R_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_ROOMTYPE,
     [](Call_* c) { c->result.enumValue = QuiloRoomGetType(R_(c)); }},
    {"QuiloRoomGetUser", {QRP_R_}, QUILO_REPLY_OBJECT, QUILO_OBJTYPE_User, [](Call_* c) { c->result.object = QuiloRoomGetUser(R_(c)); }},
    {"QuiloRoomGetStats", {QRP_R_, QRP_("stats", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0, GetStats_},
    {"QuiloRoomSetSubject", {QRP_R_, QRP_("subject", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomSetSubject(R_(c), Text_(c, 1)); }},
    {"QuiloRoomSendMessage", {QRP_R_, QRP_("message", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomSendMessage(R_(c), Text_(c, 1)); }},
    {"QuiloRoomSendMessageAcknowledged", {QRP_R_, QRP_("messageId", SIGNED64)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomSendMessageAcknowledged(R_(c), (uint64_t)c->args[1].i64); }},
    /* An unknown name is Active. */
    {"QuiloRoomSendMessageTypingIndication",
     {QRP_R_, {"typingIndication", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_CHATMESSAGETYPINGINDICATION, 0}}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRoomSendMessageTypingIndication(R_(c), (QuiloChatMessageTypingIndication)c->args[1].enumValue);
     }},
    {"QuiloRoomGetHistory", {QRP_R_, QRP_("numMessages", UNSIGNED)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomGetHistory(R_(c), c->args[1].u, QRE_HISTORY_); }},
    {"QuiloRoomGetHistoryById",
     {QRP_R_, QRP_("messageId", SIGNED64), QRP_("numMessagesBefore", UNSIGNED), QRP_("numMessagesAfter", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRoomGetHistoryById(R_(c), (uint64_t)c->args[1].i64, c->args[2].u, c->args[3].u, QRE_HISTORY_);
     }},
    {"QuiloRoomGetHistoryByTime",
     {QRP_R_, QRP_("time", SIGNED64), QRP_("numMessagesBefore", UNSIGNED), QRP_("numMessagesAfter", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRoomGetHistoryByTime(R_(c), (uint64_t)c->args[1].i64, c->args[2].u, c->args[3].u, QRE_HISTORY_);
     }},
    {"QuiloRoomMessageSearch", {QRP_R_, QRP_("searchText", TEXT), QRP_("index", UNSIGNED), QRP_("pageSize", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRoomMessageSearch(
             R_(c), Text_(c, 1), c->args[2].u, c->args[3].u,
             QRE_LISTENER_(MessageSearchResults, const char*, const ZelVector_QuiloChatMessage*, QuiloRoomSearchResult));
     }},
    {"QuiloRoomInvite", {QRP_R_, QRP_("userId", TEXT), QRP_("message", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomInvite(R_(c), &c->args[1].text, Text_(c, 2)); }},
    {"QuiloRoomInviteAll", {QRP_R_, QRP_("message", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloRoomInviteAll(R_(c), Text_(c, 1)); }},
    {"QuiloRoomInviteN", {QRP_R_, QRP_("userIds", TEXT_LIST), QRP_("message", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloRoomInviteN(R_(c), reinterpret_cast<const ZelVector_ZelString*>(c->args[1].texts), Text_(c, 2));
     }},
    {"QuiloRoomSetFavorite", {QRP_R_, QRP_("isFavorite", BOOLEAN)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloRoomSetFavorite(R_(c), c->args[1].flag, QRE_LISTENER_(SetFavoriteResult, ZelBool, QuiloRoomSetFavoriteResult)); }},
    QRR_BOOL_(GetRoomProperties,
              QRE_LISTENER_(GetRoomPropertiesResult, QuiloRoomGetPropertiesResult, const QuiloRoomProperties*)),
    QRR_BOOL_(Enter, QRE_ENTRY_),
    QRR_BOOL_(AcceptIncoming, QRE_ENTRY_),
    QRR_BOOL_(AcquireMediaRoute, QRE_LISTENER_(MediaRouteAcquired)),
    QRR_BOOL_(EnableMedia, QRE_LISTENER_(MediaEnabled), QRE_LISTENER_(MediaFailed, QuiloRoomMediaFailReason),
              QRE_LISTENER_(MediaDisabled, QuiloRoomMediaDisableReason)),
    {"QuiloRoomDelete", {QRP_R_}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloRoomDelete(R_(c), QRE_LISTENER_(DeleteResult, QuiloRoomDeleteResult)); }},
    QRR_BOOL_(RegisterParticipantEventListener, QRE_LISTENER_(ParticipantJoined, QuiloParticipant*),
              QRE_LISTENER_(ParticipantLeft, QuiloParticipant*),
              QRE_LISTENER_(DynamicParticipantChanged, const ZelVector_QuiloParticipant*, const ZelVector_QuiloRemoteCamera*),
              QRE_LISTENER_(LoudestParticipantChanged, QuiloParticipant*, ZelBool)),
    QRR_BOOL_(UnregisterParticipantEventListener),
    QRR_BOOL_(RegisterResourceManagerEventListener,
              QRE_LISTENER_(AvailableResourcesChanged, uint32_t, uint32_t, uint32_t, uint32_t),
              QRE_LISTENER_(MaxRemoteSourcesChanged, uint32_t)),
    QRR_BOOL_(RegisterRecorderInCallEventListener, QuiloClientElectronListener<kRecorderInCall_, QuiloRoom*, ZelBool>),
    QRR_BOOL_(UnregisterRecorderInCallEventListener),
    QRR_BOOL_(RegisterRoomPropertiesEventListener, QRE_LISTENER_(RoomPropertiesChanged, const QuiloRoomProperties*)),
    QRR_BOOL_(UnregisterRoomPropertiesEventListener),
    QRR_BOOL_(RegisterSubjectEventListener, QRE_LISTENER_(SetSubject, const char*)),
    QRR_BOOL_(UnregisterSubjectEventListener),
    QRR_BOOL_(RegisterMessageEventListener, QRE_LISTENER_(MessageReceived, QuiloParticipant*, QuiloChatMessage*),
              QRE_LISTENER_(MessageAcknowledged, QuiloChatMessage*), QRE_LISTENER_(MessageRead, QuiloParticipant*, uint64_t),
              QRE_LISTENER_(MessageTypingIndication, QuiloParticipant*, QuiloChatMessageTypingIndication)),
    QRR_BOOL_(UnregisterMessageEventListener),
    /* The script's own number replaces the binding's link: the room's events stop reaching it. */
    {"QuiloRoomSetUserData", {QRP_R_, {"userData", QUILO_KIND_UNSIGNED, 0, 0}}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloRoomSetUserData(R_(c), (void*)(uintptr_t)c->args[1].u); }},
    {"QuiloRoomGetUserData", {QRP_R_}, QUILO_REPLY_UNSIGNED, 0,
     [](Call_* c) { c->result.u = (uint32_t)(uintptr_t)QuiloRoomGetUserData(R_(c)); }},
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronRoomFamily = QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
