#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloGateway.h"
#include "api/script/QuiloRecordJson.h"

#include <string.h>

/* The gateway's connection and its three events; meetings and their attendees; the meeting feedback
   the script builds, whose attendee events carry the meeting and the attendee record. */

namespace
{

typedef QuiloClientElectronCall Call_;
typedef QuiloClientElectronEventRow Event_;

QuiloMeeting* M_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloMeeting>(c, 0);
}

/* ---- gateway events: only a gateway the binding was linked to raises them ---- */

#define QGE_GATEWAY_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Gateway, 0}
constexpr Event_ kOnSuccess_ = {"QuiloGatewayOnSuccess", 0, 1, {QGE_GATEWAY_}};
constexpr Event_ kOnFailure_ = {"QuiloGatewayOnFailure", 0, 2,
                                {QGE_GATEWAY_, {"reason", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_GATEWAYFAILREASON, 0}}};
constexpr Event_ kOnDisconnected_ = {"QuiloGatewayOnDisconnected", 0, 2,
                                     {QGE_GATEWAY_, {"reason", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_GATEWAYDISCONNECTREASON, 0}}};

/* ---- meeting feedback events ---- */

/* The feedback and the meeting each hold a reference until the acknowledgement; the attendee is a
   record and holds none. */
void AttendeeEvent_(const char* name, QuiloMeetingFeedback* feedback, QuiloMeeting* meeting,
                    const QuiloMeetingAttendee* attendee)
{
    if (feedback == NULL || QuiloMeetingFeedbackGetUserData(feedback) == NULL)
        return;
    ZelSharedPtr binding;
    if (QuiloClientElectronBindingGetStarted_(&binding) == NULL)
        return;
    const uint64_t feedbackId = QuiloClientElectronObjId_(feedback, QUILO_OBJTYPE_MeetingFeedback);
    ZelJson record;
    if (QuiloMeetingFeedbackGetUserData(feedback) != QuiloClientElectronBindingGetWeakSelf_(&binding) ||
        ZelJsonConstructObject(&record, QuiloClientElectronBindingGetAllocator_(&binding)) == NULL)
    {
        ZelSharedPtrDestruct(&binding);
        return;
    }
    QuiloClientElectronBindingSetCallback_(name, &record);
    QuiloClientElectronBindingSetObject_(&binding, feedbackId, "QuiloMeetingFeedback", &record);
    const ZelBool feedbackTaken =
        QuiloClientElectronBindingAddObject_(&binding, feedbackId, feedback, QUILO_OBJTYPE_MeetingFeedback);
    const uint64_t meetingId = meeting != NULL && meeting->object != NULL
                                   ? QuiloClientElectronObjId_(meeting, QUILO_OBJTYPE_Meeting)
                                   : 0;
    ZelBool meetingTaken = ZEL_FALSE;
    if (meetingId != 0)
    {
        QuiloClientElectronBindingSetForm_(meeting, QUILO_OBJTYPE_Meeting, NULL, &record);
        meetingTaken =
            QuiloClientElectronBindingAddObject_(&binding, meetingId, meeting, QUILO_OBJTYPE_Meeting);
    }
    ZelJson form;
    if (attendee != NULL && ZelJsonConstructObject(&form, QuiloClientElectronBindingGetAllocator_(&binding)) != NULL)
    {
        QuiloMeetingAttendeeToJson(attendee, &form);
        ZelJsonObjectSet(&record, "QuiloMeetingAttendee", &form);
        ZelJsonDestruct(&form);
    }
    if (!QuiloClientElectronBindingQueueEvent_(&binding, &record))
    {
        /* Nobody will acknowledge it: its references go back now. */
        if (feedbackTaken)
            QuiloClientElectronBindingReleaseObject_(&binding, feedbackId, QUILO_OBJTYPE_MeetingFeedback);
        if (meetingTaken)
            QuiloClientElectronBindingReleaseObject_(&binding, meetingId, QUILO_OBJTYPE_Meeting);
    }
    ZelJsonDestruct(&record);
    ZelSharedPtrDestruct(&binding);
}

void OnAttendeeAdded_(QuiloMeetingFeedback* feedback, QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee)
{
    AttendeeEvent_("QuiloMeetingFeedbackMeetingAttendeeAdded", feedback, meeting, attendee);
}

void OnAttendeeRemoved_(QuiloMeetingFeedback* feedback, QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee)
{
    AttendeeEvent_("QuiloMeetingFeedbackMeetingAttendeeRemoved", feedback, meeting, attendee);
}

const QuiloClientElectronAckRow kAcks_[] = {
    {"QuiloGatewayOnSuccess", {{"gateway", QUILO_OBJTYPE_Gateway}}},
    {"QuiloGatewayOnFailure", {{"gateway", QUILO_OBJTYPE_Gateway}}},
    {"QuiloGatewayOnDisconnected", {{"gateway", QUILO_OBJTYPE_Gateway}}},
    {"QuiloMeetingFeedbackMeetingAttendeeAdded", {{"f", QUILO_OBJTYPE_MeetingFeedback}, {"meeting", QUILO_OBJTYPE_Meeting}}},
    {"QuiloMeetingFeedbackMeetingAttendeeRemoved", {{"f", QUILO_OBJTYPE_MeetingFeedback}, {"meeting", QUILO_OBJTYPE_Meeting}}},
};

/* ---- attendee parameters ---- */

/* An attendee read from its JSON form; members the form leaves out read as empty and zero. */
void ReadAttendee_(Call_* c, const ZelJson* object, QuiloMeetingAttendee* out)
{
    memset(static_cast<void*>(out), 0, sizeof(*out));
    if (object != NULL && ZelJsonIsObject(object) && QuiloMeetingAttendeeConstructFromJson(out, object, c->allocator) != NULL)
        return;
    memset(static_cast<void*>(out), 0, sizeof(*out));
    ZelStringConstructDefault(&out->name, c->allocator);
    ZelStringConstructDefault(&out->email, c->allocator);
}

void SetAttendee_(Call_* c, const QuiloMeetingAttendee* attendee, ZelBool result)
{
    ZelJson form;
    if (ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        QuiloMeetingAttendeeToJson(attendee, &form);
        ZelJsonObjectSet(&c->data, "a", &form);
        ZelJsonDestruct(&form);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
}

/* (meeting, attendee[, status]): the attendee comes back under "a" whatever the call returns. */
template <typename Call>
void WithAttendee_(Call_* c, Call call)
{
    QuiloMeetingAttendee attendee;
    ReadAttendee_(c, c->args[1].record, &attendee);
    SetAttendee_(c, &attendee, call(&attendee));
    QuiloMeetingAttendeeDestruct(&attendee);
}

/* (meeting, attendees[, role]): the starting list is the script's "a" array, read element by element. */
template <typename Call>
void WithAttendees_(Call_* c, Call call)
{
    ZelVector_QuiloMeetingAttendee attendees;
    ZelVector_QuiloMeetingAttendeeConstructN(&attendees, 0, NULL, c->allocator);
    ZelJson* list = c->args[1].record != NULL ? ZelJsonObjectGet(c->args[1].record, "a") : NULL;
    const uint32_t n = list != NULL && ZelJsonIsArray(list) ? ZelJsonArrayGetSize(list) : 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        QuiloMeetingAttendee attendee;
        ReadAttendee_(c, ZelJsonArrayGetAt(list, k), &attendee);
        ZelVector_QuiloMeetingAttendeePushBack(&attendees, &attendee);
        QuiloMeetingAttendeeDestruct(&attendee);
    }
    const ZelBool result = call(&attendees);
    ZelJson array;
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        for (const QuiloMeetingAttendee* a = attendees.begin; a != attendees.end; ++a)
        {
            ZelJson form;
            if (ZelJsonConstructObject(&form, c->allocator) == NULL)
                continue;
            QuiloMeetingAttendeeToJson(a, &form);
            ZelJsonArrayAppend(&array, &form);
            ZelJsonDestruct(&form);
        }
        ZelJsonObjectSet(&c->data, "a", &array);
        ZelJsonDestruct(&array);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    ZelVector_QuiloMeetingAttendeeDestruct(&attendees);
}

void FeedbackConstruct_(Call_* c)
{
    QuiloMeetingFeedback feedback;
    if (QuiloMeetingFeedbackConstruct(&feedback, OnAttendeeAdded_, OnAttendeeRemoved_, c->allocator) == NULL)
    {
        c->fail = 1;
        c->notHandled = 1;
        return;
    }
    QuiloClientElectronBindingRegisterNew_(c, &feedback, QUILO_OBJTYPE_MeetingFeedback);
}

#define QGP_(name, KIND) {name, QUILO_KIND_##KIND, 0, 0}
#define QGP_G_ {"gateway", QUILO_KIND_OBJECT, QUILO_OBJTYPE_Gateway, 0}
#define QGP_M_ {"m", QUILO_KIND_OBJECT, QUILO_OBJTYPE_Meeting, 0}
#define QGR_RELEASE_(Name, param, type)                                                                         \
    {Name, {{param, QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                                            \
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, type); }}
#define QGR_TEXT_(Name)                                                                                         \
    {"QuiloMeeting" #Name, {QGP_M_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloMeeting##Name(M_(c)); }}

const QuiloClientElectronRequestRow kRows_[] = {
    /* ---- gateway ---- */
    {"QuiloGatewayConnect",
     {QGP_G_, QGP_("host", TEXT), QGP_("token", TEXT), QGP_("displayName", TEXT), QGP_("resourceId", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloGatewayConnect(
             QuiloClientElectronArgHandle<QuiloGateway>(c, 0), ZelStringCStr(&c->args[1].text), ZelStringCStr(&c->args[2].text),
             ZelStringCStr(&c->args[3].text), ZelStringCStr(&c->args[4].text),
             QuiloClientElectronListener<kOnSuccess_, QuiloGateway*>,
             QuiloClientElectronListener<kOnFailure_, QuiloGateway*, QuiloGatewayFailReason>,
             QuiloClientElectronListener<kOnDisconnected_, QuiloGateway*, QuiloGatewayDisconnectReason>);
     }},
    {"QuiloGatewayDisconnect", {QGP_G_}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloGatewayDisconnect(QuiloClientElectronArgHandle<QuiloGateway>(c, 0)); }},
    QGR_RELEASE_("QuiloGatewayDestruct", "gateway", QUILO_OBJTYPE_Gateway),

    /* ---- meetings ---- */
    QGR_RELEASE_("QuiloMeetingDestruct", "obj", QUILO_OBJTYPE_Meeting),
    {"QuiloMeetingAddAttendee", {QGP_M_, QGP_("a", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) { WithAttendee_(c, [c](QuiloMeetingAttendee* a) { return QuiloMeetingAddAttendee(M_(c), a); }); }},
    {"QuiloMeetingGetAttendees", {QGP_M_, QGP_("a", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         WithAttendees_(c, [c](ZelVector_QuiloMeetingAttendee* v) { return QuiloMeetingGetAttendees(M_(c), v); });
     }},
    {"QuiloMeetingGetAttendeesByRole",
     {QGP_M_, QGP_("a", JSON_RECORD), {"r", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_ATTENDEEPARTICIPATIONROLE, 0}},
     QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         WithAttendees_(c, [c](ZelVector_QuiloMeetingAttendee* v) {
             return QuiloMeetingGetAttendeesByRole(M_(c), v, (QuiloAttendeeParticipationRole)c->args[2].enumValue);
         });
     }},
    QGR_TEXT_(GetBody),
    QGR_TEXT_(GetEndDateTime),
    QGR_TEXT_(GetId),
    QGR_TEXT_(GetLocation),
    QGR_TEXT_(GetOwnerEmail),
    QGR_TEXT_(GetOwnerName),
    QGR_TEXT_(GetStartDateTime),
    QGR_TEXT_(GetSubject),
    {"QuiloMeetingGetType", {QGP_M_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_MEETINGTYPE,
     [](Call_* c) { c->result.enumValue = QuiloMeetingGetType(M_(c)); }},
    QGR_TEXT_(GetQuiloMeetingRoomId),
    {"QuiloMeetingRemoveAttendee", {QGP_M_, QGP_("a", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) { WithAttendee_(c, [c](QuiloMeetingAttendee* a) { return QuiloMeetingRemoveAttendee(M_(c), a); }); }},
    {"QuiloMeetingRespondToInvite",
     {QGP_M_, QGP_("a", JSON_RECORD), {"s", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_ATTENDEEPARTICIPATIONSTATUS, 0}},
     QUILO_REPLY_CUSTOM, 0,
     [](Call_* c) {
         WithAttendee_(c, [c](QuiloMeetingAttendee* a) {
             return QuiloMeetingRespondToInvite(M_(c), a, (QuiloAttendeeParticipationStatus)c->args[2].enumValue);
         });
     }},
    QGR_TEXT_(RetrieveBody),

    /* ---- meeting feedback ---- */
    {"QuiloMeetingFeedbackConstruct", {}, QUILO_REPLY_CUSTOM, 0, FeedbackConstruct_},
    QGR_RELEASE_("QuiloMeetingFeedbackDestruct", "obj", QUILO_OBJTYPE_MeetingFeedback),
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronGatewayFamily =
    QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
