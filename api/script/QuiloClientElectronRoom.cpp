#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloChatMessage.h"
#include "api/include/quilo/QuiloRoom.h"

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

const QuiloClientElectronRequestRow kRows_[] = {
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

const QuiloClientElectronFamily kQuiloClientElectronRoomFamily = {kRows_, sizeof(kRows_) / sizeof(kRows_[0]), kAcks_,
                                                                 sizeof(kAcks_) / sizeof(kAcks_[0])};
