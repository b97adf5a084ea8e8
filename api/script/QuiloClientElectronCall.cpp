#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloCall.h"
#include "api/include/quilo/QuiloChatMessage.h"
#include "api/script/QuiloObjectJson.h"
#include "Zel/Os/ZelVector.h"

/* The 1:1 call's requests and events: progress, chat messages and subject, and the peer's
   participant, renderer and speaker. */

namespace
{

typedef QuiloClientElectronCall Call_;
typedef QuiloClientElectronEventRow Event_;

QuiloCall* C_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloCall>(c, 0);
}

/* ---- events ---- */

#define QCE_CALL_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Call, 0}
#define QCE_PARTICIPANT_ {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Participant, 0}
#define QCE_MESSAGE_ {"QuiloChatMessage", QUILO_EVENT_RECORD, QUILO_RECORD_CHATMESSAGE, 0}

constexpr Event_ kOnInitiated_ = {"QuiloCallOnInitiated", 0, 3,
                                  {QCE_CALL_, {"result", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_CALLINITIATEDRESULT, 0},
                                   QCE_PARTICIPANT_}};
constexpr Event_ kOnEnded_ = {"QuiloCallOnEnded", 0, 3,
                              {QCE_CALL_, QCE_PARTICIPANT_, {"reason", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_CALLENDREASON, 0}}};
constexpr Event_ kOnMessageAcknowledged_ = {"QuiloCallOnMessageAcknowledged", 0, 2, {QCE_CALL_, QCE_MESSAGE_}};
constexpr Event_ kOnMessageRead_ = {"QuiloCallOnMessageRead", 0, 3,
                                    {QCE_CALL_, QCE_PARTICIPANT_, {"messageId", QUILO_EVENT_SIGNED64, 0, 0}}};
constexpr Event_ kOnMessageReceived_ = {"QuiloCallOnMessageReceived", 0, 3, {QCE_CALL_, QCE_PARTICIPANT_, QCE_MESSAGE_}};
constexpr Event_ kOnMessageTypingIndication_ = {
    "QuiloCallOnMessageTypingIndication", 0, 3,
    {QCE_CALL_, QCE_PARTICIPANT_, {"typingIndication", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_CHATMESSAGETYPINGINDICATION, 0}}};
constexpr Event_ kOnSetSubject_ = {"QuiloCallOnSetSubject", 0, 2, {QCE_CALL_, {"subject", QUILO_EVENT_CSTR, 0, 0}}};

#define QCE_LISTENER_(E, ...) QuiloClientElectronListener<kOn##E##_, QuiloCall*, ##__VA_ARGS__>
#define QCE_PROGRESS_                                                                                            \
    QCE_LISTENER_(Initiated, QuiloCallInitiatedResult, QuiloParticipant*),                                      \
        QCE_LISTENER_(Ended, QuiloParticipant*, QuiloCallEndReason)

/* ---- acknowledgements ---- */

#define QCA_C_ {"c", QUILO_OBJTYPE_Call}
#define QCA_(name) {name, QUILO_OBJTYPE_Participant}

const QuiloClientElectronAckRow kAcks_[] = {
    {"QuiloCallOnInitiated", {QCA_C_, QCA_("p")}},
    {"QuiloCallOnEnded", {QCA_C_, QCA_("p")}},
    {"QuiloCallOnMessageAcknowledged", {QCA_C_}},
    {"QuiloCallOnMessageRead", {QCA_C_, QCA_("participant")}},
    {"QuiloCallOnMessageReceived", {QCA_C_, QCA_("participant")}},
    {"QuiloCallOnMessageTypingIndication", {QCA_C_, QCA_("participant")}},
    {"QuiloCallOnSetSubject", {QCA_C_}},
};

/* ---- requests ---- */

#define QCP_C_ {"c", QUILO_KIND_OBJECT, QUILO_OBJTYPE_Call, 0}

/* The peer's objects appended to an empty start (a starting list's elements carry nothing to read),
   each written by `write` under `member`. */
template <typename V, ZelBool (*Get)(QuiloCall*, V*)>
void Devices_(Call_* c, const char* member, void (*write)(Call_* c, const ZelSharedPtr* handle, ZelJson* element))
{
    ZelVector<ZelSharedPtr> handles;
    ZelVectorConstructDefault(&handles, c->allocator);
    ZelBool result = Get(C_(c), reinterpret_cast<V*>(&handles));
    ZelJson array;
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        for (const ZelSharedPtr* h = handles.begin; h != handles.end; ++h)
        {
            ZelJson element;
            if (ZelJsonConstructObject(&element, c->allocator) == NULL)
                continue;
            write(c, h, &element);
            ZelJsonArrayAppend(&array, &element);
            ZelJsonDestruct(&element);
        }
        ZelJsonObjectSet(&c->data, member, &array);
        ZelJsonDestruct(&array);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    ZelVectorDestruct(&handles);
}

const QuiloClientElectronRequestRow kRows_[] = {
    {"QuiloCallInitiate", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCallInitiate(C_(c), QCE_PROGRESS_); }},
    {"QuiloCallAccept", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCallAccept(C_(c), QCE_PROGRESS_); }},
    {"QuiloCallReject", {QCP_C_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloCallReject(C_(c)); }},
    {"QuiloCallHangUp", {QCP_C_}, QUILO_REPLY_NONE, 0, [](Call_* c) { QuiloCallHangUp(C_(c)); }},
    {"QuiloCallGetId", {QCP_C_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloCallGetId(C_(c)); }},
    {"QuiloCallGetSubject", {QCP_C_}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         const char* subject = QuiloCallGetSubject(C_(c));
         if (subject == NULL)
         {
             ZelJsonObjectSetNull(&c->data, "retValue");
             c->fail = 1;
         }
         else
             ZelJsonObjectSetString(&c->data, "retValue", subject);
         c->withData = 1;
     }},
    {"QuiloCallGetUser", {QCP_C_}, QUILO_REPLY_OBJECT, QUILO_OBJTYPE_User,
     [](Call_* c) { c->result.object = QuiloCallGetUser(C_(c)); }},
    {"QuiloCallSendMessage", {QCP_C_, {"message", QUILO_KIND_TEXT, 0, 0}}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCallSendMessage(C_(c), ZelStringCStr(&c->args[1].text)); }},
    {"QuiloCallSetSubject", {QCP_C_, {"subject", QUILO_KIND_TEXT, 0, 0}}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCallSetSubject(C_(c), ZelStringCStr(&c->args[1].text)); }},
    {"QuiloCallRegisterMessageEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloCallRegisterMessageEventListener(
             C_(c), QCE_LISTENER_(MessageReceived, QuiloParticipant*, QuiloChatMessage*),
             QCE_LISTENER_(MessageAcknowledged, QuiloChatMessage*), QCE_LISTENER_(MessageRead, QuiloParticipant*, uint64_t),
             QCE_LISTENER_(MessageTypingIndication, QuiloParticipant*, QuiloChatMessageTypingIndication));
     }},
    {"QuiloCallRegisterSubjectEventListener", {QCP_C_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCallRegisterSubjectEventListener(C_(c), QCE_LISTENER_(SetSubject, const char*)); }},
    {"QuiloCallGetParticipants", {QCP_C_}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         Devices_<ZelVector_QuiloParticipant, QuiloCallGetParticipants>(
             c, "participants", [](Call_*, const ZelSharedPtr* h, ZelJson* json) { QuiloParticipantToJson(h, json); });
     }},
    {"QuiloCallGetRemoteRenderers", {QCP_C_}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         Devices_<ZelVector_QuiloRemoteRenderer, QuiloCallGetRemoteRenderers>(
             c, "renderers", [](Call_*, const ZelSharedPtr* h, ZelJson* json) { QuiloRemoteRendererToJson(h, json); });
     }},
    /* A speaker has no form: it is named by its reference alone. */
    {"QuiloCallGetRemoteSpeakers", {QCP_C_}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         Devices_<ZelVector_QuiloRemoteSpeaker, QuiloCallGetRemoteSpeakers>(
             c, "speakers", [](Call_* call, const ZelSharedPtr* h, ZelJson* json) {
                 QuiloClientElectronBindingSetObject_(call->binding,
                                                      QuiloClientElectronObjId_(h, QUILO_OBJTYPE_RemoteSpeaker),
                                                      "QuiloRemoteSpeaker", json);
             });
     }},
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronCallFamily = QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
