#include "api/script/QuiloClientElectronBinding.h"
#include "Zel/Os/ZelVector.h"
#include "api/include/quilo/QuiloCalendar.h"
#include "api/script/QuiloFormFieldJson.h"
#include "api/script/QuiloObjectJson.h"
#include "api/script/QuiloRecordJson.h"

#include <string.h>

/* The calendar manager, its calendars and their two feedback objects: requests, and the events the
   feedbacks raise with their acknowledgements. */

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

#define QCE_MFB_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_CalendarManagerFeedback, 0}
#define QCE_MGR_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_CalendarManager, 0}
#define QCE_CFB_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_CalendarFeedback, 0}
#define QCE_CAL_ {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Calendar, 0}
#define QCE_MEETING_(flags) {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Meeting, flags}
#define QCE_ACTION_ {"r", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_MEETINGACTIONRESULT, 0}
#define QCE_CODE_(member) {member, QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_CALENDARSERVICECODE, 0}

constexpr Event_ kCalendarCreated_ = {"QuiloCalendarManagerFeedbackCalendarCreated", 0, 5,
                                      {QCE_MFB_, QCE_MGR_,
                                       {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Calendar, QUILO_EVENT_INTRODUCES},
                                       QCE_CODE_("resultCode"), {"createToken", QUILO_EVENT_CSTR, 0, 0}}};
constexpr Event_ kServiceDiscovery_ = {"QuiloCalendarManagerFeedbackServiceDiscovery", 0, 4,
                                       {QCE_MFB_, QCE_MGR_, {"t", QUILO_EVENT_CSTR, 0, 0},
                                        {"s", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_CALENDARSERVICESTATUS, 0}}};
constexpr Event_ kUninitialized_ = {"QuiloCalendarManagerFeedbackUninitialized", 0, 2, {QCE_MFB_, QCE_MGR_}};
constexpr Event_ kConnectResult_ = {"QuiloCalendarFeedbackConnectResult", 0, 3, {QCE_CFB_, QCE_CAL_, QCE_CODE_("result")}};
constexpr Event_ kDisconnected_ = {"QuiloCalendarFeedbackDisconnected", 0, 3, {QCE_CFB_, QCE_CAL_, QCE_CODE_("result")}};
constexpr Event_ kGetMeetingsResult_ = {"QuiloCalendarFeedbackGetMeetingsResult", 0, 4,
                                        {QCE_CFB_, QCE_CAL_,
                                         {"searchResult", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_MEETINGSEARCHRESULT, 0},
                                         {"meetings", QUILO_EVENT_FORM_LIST, QUILO_OBJTYPE_Meeting, 0}}};
constexpr Event_ kMeetingCreated_ = {"QuiloCalendarFeedbackMeetingCreated", 0, 5,
                                     {QCE_CFB_, QCE_CAL_, QCE_MEETING_(QUILO_EVENT_INTRODUCES), QCE_ACTION_,
                                      {"createdToken", QUILO_EVENT_CSTR, 0, 0}}};
constexpr Event_ kMeetingEventNotification_ = {"QuiloCalendarFeedbackMeetingEventNotification", 0, 3,
                                               {QCE_CFB_, QCE_CAL_, QCE_MEETING_(0)}};
constexpr Event_ kMeetingUpdated_ = {"QuiloCalendarFeedbackMeetingUpdated", 0, 5,
                                     {QCE_CFB_, QCE_CAL_, QCE_MEETING_(0), QCE_ACTION_, {"updatedToken", QUILO_EVENT_CSTR, 0, 0}}};
constexpr Event_ kMeetingUpdatedByService_ = {"QuiloCalendarFeedbackMeetingUpdatedByService", 0, 4,
                                              {QCE_CFB_, QCE_CAL_, QCE_MEETING_(0), QCE_ACTION_}};
constexpr Event_ kMeetingRemoved_ = {"QuiloCalendarFeedbackMeetingRemoved", 0, 5,
                                     {QCE_CFB_, QCE_CAL_, QCE_MEETING_(QUILO_EVENT_REMOVES), QCE_ACTION_,
                                      {"removedToken", QUILO_EVENT_CSTR, 0, 0}}};
constexpr Event_ kMeetingRemovedByService_ = {"QuiloCalendarFeedbackMeetingRemovedByService", 0, 4,
                                              {QCE_CFB_, QCE_CAL_, QCE_MEETING_(QUILO_EVENT_REMOVES), QCE_ACTION_}};

#define QCE_LISTENER_(E, ...) QuiloClientElectronListener<E, __VA_ARGS__>

/* A meeting the service made: the script's own reference and the event's, with the attendee's
   record beside it (records take no reference). */
void OnMeetingCreatedByService_(QuiloCalendarFeedback* feedback, QuiloCalendar* calendar, QuiloMeeting* meeting,
                                const QuiloMeetingAttendee* owner)
{
    if (feedback == NULL || QuiloCalendarFeedbackGetUserData(feedback) == NULL)
        return;
    ZelSharedPtr binding;
    if (QuiloClientElectronBindingGetStarted_(&binding) == NULL)
        return;
    const uint64_t feedbackId = QuiloClientElectronObjId_(feedback, QUILO_OBJTYPE_CalendarFeedback);
    ZelAllocator* allocator = QuiloClientElectronBindingGetAllocator_(&binding);
    ZelJson record;
    if (QuiloCalendarFeedbackGetUserData(feedback) != QuiloClientElectronBindingGetWeakSelf_(&binding) ||
        QuiloClientElectronBindingObjectReferences_(&binding, feedbackId, QUILO_OBJTYPE_CalendarFeedback) == 0 ||
        ZelJsonConstructObject(&record, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&binding);
        return;
    }
    QuiloClientElectronBindingSetCallback_("QuiloCalendarFeedbackMeetingCreatedByService", &record);
    QuiloClientElectronBindingSetObject_(&binding, feedbackId, "QuiloCalendarFeedback", &record);
    struct
    {
        uint64_t objId;
        uint32_t type;
    } taken[4];
    size_t takenCount = 0;
    auto take = [&](uint64_t objId, const void* handle, uint32_t type)
    {
        if (QuiloClientElectronBindingAddObject_(&binding, objId, handle, type))
            taken[takenCount++] = {objId, type};
    };
    take(feedbackId, feedback, QUILO_OBJTYPE_CalendarFeedback);
    if (calendar != NULL && calendar->object != NULL)
    {
        QuiloClientElectronBindingSetForm_(calendar, QUILO_OBJTYPE_Calendar, NULL, &record);
        take(QuiloClientElectronObjId_(calendar, QUILO_OBJTYPE_Calendar), calendar, QUILO_OBJTYPE_Calendar);
    }
    if (meeting != NULL && meeting->object != NULL)
    {
        const uint64_t meetingId = QuiloClientElectronObjId_(meeting, QUILO_OBJTYPE_Meeting);
        QuiloClientElectronHandleSetUserData_(meeting, QUILO_OBJTYPE_Meeting, QuiloClientElectronBindingGetWeakSelf_(&binding));
        QuiloClientElectronBindingSetForm_(meeting, QUILO_OBJTYPE_Meeting, NULL, &record);
        take(meetingId, meeting, QUILO_OBJTYPE_Meeting);
        take(meetingId, meeting, QUILO_OBJTYPE_Meeting);
    }
    ZelJson form;
    if (owner != NULL && ZelJsonConstructObject(&form, allocator) != NULL)
    {
        QuiloMeetingAttendeeToJson(owner, &form);
        ZelJsonObjectSet(&record, "QuiloMeetingAttendee", &form);
        ZelJsonDestruct(&form);
    }
    if (!QuiloClientElectronBindingQueueEvent_(&binding, &record))
    {
        /* Nobody will acknowledge it: its references go back now. */
        for (size_t i = 0; i < takenCount; ++i)
            QuiloClientElectronBindingReleaseObject_(&binding, taken[i].objId, taken[i].type);
    }
    ZelJsonDestruct(&record);
    ZelSharedPtrDestruct(&binding);
}

#define QCA_CFB_ {"f", QUILO_OBJTYPE_CalendarFeedback}, {"c", QUILO_OBJTYPE_Calendar}
const QuiloClientElectronAckRow kAcks_[] = {
    {"QuiloCalendarManagerFeedbackCalendarCreated",
     {{"f", QUILO_OBJTYPE_CalendarManagerFeedback}, {"cm", QUILO_OBJTYPE_CalendarManager}, {"calendar", QUILO_OBJTYPE_Calendar}}},
    {"QuiloCalendarManagerFeedbackServiceDiscovery",
     {{"f", QUILO_OBJTYPE_CalendarManagerFeedback}, {"cm", QUILO_OBJTYPE_CalendarManager}}},
    {"QuiloCalendarManagerFeedbackUninitialized",
     {{"f", QUILO_OBJTYPE_CalendarManagerFeedback}, {"cm", QUILO_OBJTYPE_CalendarManager}}},
    {"QuiloCalendarFeedbackConnectResult", {QCA_CFB_}},
    {"QuiloCalendarFeedbackDisconnected", {QCA_CFB_}},
    {"QuiloCalendarFeedbackGetMeetingsResult", {QCA_CFB_}},
    {"QuiloCalendarFeedbackMeetingCreated", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
    {"QuiloCalendarFeedbackMeetingCreatedByService", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
    {"QuiloCalendarFeedbackMeetingEventNotification", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
    {"QuiloCalendarFeedbackMeetingUpdated", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
    {"QuiloCalendarFeedbackMeetingUpdatedByService", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
    {"QuiloCalendarFeedbackMeetingRemoved", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
    {"QuiloCalendarFeedbackMeetingRemovedByService", {QCA_CFB_, {"m", QUILO_OBJTYPE_Meeting}}},
};

/* ---- requests ---- */

void Failed_(Call_* c)
{
    c->fail = 1;
    c->notHandled = 1;
}

void ManagerConstruct_(Call_* c)
{
    QuiloCalendarManager manager;
    if (QuiloCalendarManagerConstruct(&manager, H_<QuiloCalendarManagerFeedback>(c, 0), c->allocator) == NULL)
        return Failed_(c);
    QuiloClientElectronBindingRegisterNew_(c, &manager, QUILO_OBJTYPE_CalendarManager);
}

void ManagerFeedbackConstruct_(Call_* c)
{
    QuiloCalendarManagerFeedback feedback;
    if (QuiloCalendarManagerFeedbackConstruct(
            &feedback,
            QCE_LISTENER_(kServiceDiscovery_, QuiloCalendarManagerFeedback*, QuiloCalendarManager*, const char*,
                          QuiloCalendarServiceStatus),
            QCE_LISTENER_(kUninitialized_, QuiloCalendarManagerFeedback*, QuiloCalendarManager*),
            QCE_LISTENER_(kCalendarCreated_, QuiloCalendarManagerFeedback*, QuiloCalendarManager*, QuiloCalendar*,
                          QuiloCalendarServiceCode, const char*),
            c->allocator) == NULL)
        return Failed_(c);
    QuiloClientElectronBindingRegisterNew_(c, &feedback, QUILO_OBJTYPE_CalendarManagerFeedback);
}

#define QCE_MEETING_ARGS_ QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeeting*
void CalendarFeedbackConstruct_(Call_* c)
{
    QuiloCalendarFeedback feedback;
    if (QuiloCalendarFeedbackConstruct(
            &feedback, QCE_LISTENER_(kConnectResult_, QuiloCalendarFeedback*, QuiloCalendar*, QuiloCalendarServiceCode),
            QCE_LISTENER_(kDisconnected_, QuiloCalendarFeedback*, QuiloCalendar*, QuiloCalendarServiceCode),
            QCE_LISTENER_(kMeetingEventNotification_, QCE_MEETING_ARGS_), OnMeetingCreatedByService_,
            QCE_LISTENER_(kMeetingCreated_, QCE_MEETING_ARGS_, QuiloMeetingActionResult, const char*),
            QCE_LISTENER_(kMeetingUpdatedByService_, QCE_MEETING_ARGS_, QuiloMeetingActionResult),
            QCE_LISTENER_(kMeetingUpdated_, QCE_MEETING_ARGS_, QuiloMeetingActionResult, const char*),
            QCE_LISTENER_(kMeetingRemovedByService_, QCE_MEETING_ARGS_, QuiloMeetingActionResult),
            QCE_LISTENER_(kMeetingRemoved_, QCE_MEETING_ARGS_, QuiloMeetingActionResult, const char*),
            QCE_LISTENER_(kGetMeetingsResult_, QuiloCalendarFeedback*, QuiloCalendar*, QuiloMeetingSearchResult,
                          const ZelVector_QuiloMeeting*),
            c->allocator) == NULL)
        return Failed_(c);
    QuiloClientElectronBindingRegisterNew_(c, &feedback, QUILO_OBJTYPE_CalendarFeedback);
}

/* The service types named in the list, in order; a name that matches none is left out. */
template <ZelBool (*Call)(QuiloCalendarManager*, ZelVector_ZelUint*)>
void CalendarTypes_(Call_* c)
{
    ZelVector<uint32_t> types;
    ZelVectorConstructDefault(&types, c->allocator);
    ZelJson* list = c->args[1].record != NULL ? ZelJsonObjectGet(c->args[1].record, "serviceTypes") : NULL;
    const uint32_t n = list != NULL && ZelJsonIsArray(list) ? ZelJsonArrayGetSize(list) : 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        const ZelString* name = ZelJsonGetString(ZelJsonArrayGetAt(list, k));
        if (name == NULL || name->data == NULL)
            continue;
        const int32_t value =
            QuiloEnumNamesParse(QUILO_ENUM_NAMES_CALENDARMANAGERDEFAULTSERVICES, name->data, strlen(name->data), -1);
        if (value < 0)
            continue;
        const uint32_t v = (uint32_t)value;
        ZelVectorPushBack(&types, &v);
    }
    const ZelBool result = Call(H_<QuiloCalendarManager>(c, 0), &types);
    ZelJson array;
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        for (const uint32_t* v = types.begin; v != types.end; ++v)
        {
            const char* text = QuiloEnumNamesGetName(QUILO_ENUM_NAMES_CALENDARMANAGERDEFAULTSERVICES, *v);
            if (text != NULL)
                ZelJsonArrayAppendString(&array, text);
        }
        ZelJsonObjectSet(&c->data, "serviceTypes", &array);
        ZelJsonDestruct(&array);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    ZelVectorDestruct(&types);
}

ZelBool SetCalendarTypes_(QuiloCalendarManager* manager, ZelVector_ZelUint* types)
{
    return QuiloCalendarManagerSetCalendarTypes(manager, types);
}

/* The calendar's form (or the meeting's) under member, and the call's result beside it. */
void Form_(Call_* c, const char* member, const void* handle, uint32_t type, ZelBool withResult, ZelBool result)
{
    ZelJson form;
    if (handle != NULL && ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        QuiloClientElectronWriteForm_(handle, type, &form);
        ZelJsonObjectSet(&c->data, member, &form);
        ZelJsonDestruct(&form);
    }
    if (withResult)
        ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
}

void Connect_(Call_* c)
{
    ZelVector_QuiloFormField fields;
    ZelVector_QuiloFormFieldConstructN(&fields, 0, NULL, c->allocator);
    ZelJson* list = c->args[1].record != NULL ? ZelJsonObjectGet(c->args[1].record, "connProperties") : NULL;
    const uint32_t n = list != NULL && ZelJsonIsArray(list) ? ZelJsonArrayGetSize(list) : 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        ZelJson* element = ZelJsonArrayGetAt(list, k);
        QuiloFormField field;
        /* A fresh record: members the form leaves out are zero (empty text, 0, false, the first
           kind); an element that is no object has none of them. */
        if (QuiloFormFieldConstructDefault(&field, c->allocator) == NULL)
            continue;
        field.type = QUILO_FORMFIELDTYPE_Text;
        field.size = 0;
        field.maxlength = 0;
        field.rows = 0;
        field.cols = 0;
        field.multiple = ZEL_FALSE;
        field.wrap = QUILO_FORMFIELDTEXTWRAPMODE_Off;
        QuiloFormFieldFromJson(&field, element);
        ZelVector_QuiloFormFieldPushBack(&fields, &field);
        QuiloFormFieldDestruct(&field);
    }
    const ZelBool result = QuiloCalendarConnect(H_<QuiloCalendar>(c, 0), &fields);
    ZelJson array;
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        for (const QuiloFormField* f = fields.begin; f != fields.end; ++f)
        {
            ZelJson form;
            if (ZelJsonConstructObject(&form, c->allocator) == NULL)
                continue;
            QuiloFormFieldToJson(f, &form);
            ZelJsonArrayAppend(&array, &form);
            ZelJsonDestruct(&form);
        }
        ZelJsonObjectSet(&c->data, "connProperties", &array);
        ZelJsonDestruct(&array);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    ZelVector_QuiloFormFieldDestruct(&fields);
}

void DeleteCalendar_(Call_* c)
{
    /* The delete releases the handle it is given: it gets one of its own, so the registry's entry
       keeps a live reference and the form below is written from a live calendar. */
    QuiloCalendar* calendar = H_<QuiloCalendar>(c, 1);
    QuiloCalendar handed;
    ZelSharedPtrConstructCopy(&handed, calendar);
    QuiloCalendarManagerDeleteCalendarInstance(H_<QuiloCalendarManager>(c, 0), &handed);
    Form_(c, "cal", calendar, QUILO_OBJTYPE_Calendar, ZEL_FALSE, ZEL_FALSE);
}

template <ZelBool (*Call)(QuiloCalendar*, QuiloCalendarFeedback*, QuiloMeeting*, const char*)>
void MeetingCall_(Call_* c)
{
    const ZelBool result = Call(H_<QuiloCalendar>(c, 0), H_<QuiloCalendarFeedback>(c, 1), H_<QuiloMeeting>(c, 2),
                                ZelStringCStr(&c->args[3].text));
    Form_(c, "meeting", H_<QuiloMeeting>(c, 2), QUILO_OBJTYPE_Meeting, ZEL_TRUE, result);
}

#define QCP_(name, KIND) {name, QUILO_KIND_##KIND, 0, 0}
#define QCP_OBJ_(name, Type) {name, QUILO_KIND_OBJECT, QUILO_OBJTYPE_##Type, 0}
#define QCP_C_ QCP_OBJ_("c", Calendar)
#define QCR_RELEASE_(Name, param, type)                                                                         \
    {Name, {{param, QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                                            \
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, type); }}
#define QCR_MEETING_(Name)                                                                                      \
    {"QuiloCalendar" #Name,                                                                                     \
     {QCP_C_, QCP_OBJ_("feedback", CalendarFeedback), QCP_OBJ_("meeting", Meeting), QCP_("createToken", TEXT)}, \
     QUILO_REPLY_CUSTOM, 0, MeetingCall_<QuiloCalendar##Name>}

const QuiloClientElectronRequestRow kRows_[] = {
    /* ---- manager ---- */
    {"QuiloCalendarManagerConstruct", {{"feedback", QUILO_KIND_OBJECT_OR_NONE, QUILO_OBJTYPE_CalendarManagerFeedback, 0}},
     QUILO_REPLY_CUSTOM, 0, ManagerConstruct_},
    QCR_RELEASE_("QuiloCalendarManagerDestruct", "calendarMgr", QUILO_OBJTYPE_CalendarManager),
    {"QuiloCalendarManagerInitialize", {QCP_OBJ_("calendarMgr", CalendarManager)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCalendarManagerInitialize(H_<QuiloCalendarManager>(c, 0)); }},
    {"QuiloCalendarManagerUninitialize", {QCP_OBJ_("calendarMgr", CalendarManager)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCalendarManagerUninitialize(H_<QuiloCalendarManager>(c, 0)); }},
    {"QuiloCalendarManagerCreateCalendarInstance",
     {QCP_OBJ_("calMgr", CalendarManager), QCP_OBJ_("feedback", CalendarFeedback), QCP_("svcId", TEXT),
      QCP_("calendarName", TEXT), QCP_("createToken", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloCalendarManagerCreateCalendarInstance(
             H_<QuiloCalendarManager>(c, 0), H_<QuiloCalendarFeedback>(c, 1), ZelStringCStr(&c->args[2].text),
             ZelStringCStr(&c->args[3].text), ZelStringCStr(&c->args[4].text));
     }},
    {"QuiloCalendarManagerDeleteCalendarInstance", {QCP_OBJ_("calMgr", CalendarManager), QCP_OBJ_("cal", Calendar)},
     QUILO_REPLY_CUSTOM, 0, DeleteCalendar_},
    {"QuiloCalendarManagerGetCalendarTypes", {QCP_OBJ_("calendarMgr", CalendarManager), QCP_("serviceTypes", JSON_RECORD)},
     QUILO_REPLY_CUSTOM, 0, CalendarTypes_<QuiloCalendarManagerGetCalendarTypes>},
    {"QuiloCalendarManagerSetCalendarTypes", {QCP_OBJ_("calendarMgr", CalendarManager), QCP_("serviceTypes", JSON_RECORD)},
     QUILO_REPLY_CUSTOM, 0, CalendarTypes_<SetCalendarTypes_>},
    {"QuiloCalendarManagerFeedbackConstruct", {}, QUILO_REPLY_CUSTOM, 0, ManagerFeedbackConstruct_},

    /* ---- calendars ---- */
    {"QuiloCalendarConnect", {QCP_C_, QCP_("connProperties", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0, Connect_},
    QCR_MEETING_(CreateMeeting),
    QCR_MEETING_(UpdateMeeting),
    QCR_MEETING_(RemoveMeeting),
    {"QuiloCalendarGetId", {QCP_C_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloCalendarGetId(H_<QuiloCalendar>(c, 0)); }},
    {"QuiloCalendarGetServiceState", {QCP_C_}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_CALENDARSTATE,
     [](Call_* c) { c->result.enumValue = QuiloCalendarGetServiceState(H_<QuiloCalendar>(c, 0)); }},
    {"QuiloCalendarGetServiceType", {QCP_C_}, QUILO_REPLY_TEXT, 0,
     [](Call_* c) { c->result.text = QuiloCalendarGetServiceType(H_<QuiloCalendar>(c, 0)); }},
    {"QuiloCalendarGetMeetingsByDay",
     {QCP_C_, QCP_("year", UNSIGNED), QCP_("month", UNSIGNED), QCP_("day", UNSIGNED), QCP_("createToken", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloCalendarGetMeetingsByDay(H_<QuiloCalendar>(c, 0), c->args[1].u, c->args[2].u, c->args[3].u,
                                                        ZelStringCStr(&c->args[4].text));
     }},
    {"QuiloCalendarGetMeetingsByWeek",
     {QCP_C_, QCP_("year", UNSIGNED), QCP_("month", UNSIGNED), QCP_("day", UNSIGNED), QCP_("createToken", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloCalendarGetMeetingsByWeek(H_<QuiloCalendar>(c, 0), c->args[1].u, c->args[2].u, c->args[3].u,
                                                         ZelStringCStr(&c->args[4].text));
     }},
    {"QuiloCalendarGetMeetingsByMonth", {QCP_C_, QCP_("year", UNSIGNED), QCP_("month", UNSIGNED), QCP_("createToken", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloCalendarGetMeetingsByMonth(H_<QuiloCalendar>(c, 0), c->args[1].u, c->args[2].u,
                                                          ZelStringCStr(&c->args[3].text));
     }},
    {"QuiloCalendarSearchMeetings",
     {QCP_C_, QCP_("searchText", TEXT), QCP_("beginDate", TEXT), QCP_("endDate", TEXT), QCP_("index", UNSIGNED),
      QCP_("pageSize", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloCalendarSearchMeetings(H_<QuiloCalendar>(c, 0), ZelStringCStr(&c->args[1].text),
                                                      ZelStringCStr(&c->args[2].text), ZelStringCStr(&c->args[3].text),
                                                      c->args[4].u, c->args[5].u);
     }},
    {"QuiloCalendarSetRoomIdMatchString", {QCP_C_, QCP_("regexp", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloCalendarSetRoomIdMatchString(H_<QuiloCalendar>(c, 0), ZelStringCStr(&c->args[1].text)); }},
    QCR_RELEASE_("QuiloCalendarDestruct", "obj", QUILO_OBJTYPE_Calendar),
    {"QuiloCalendarFeedbackConstruct", {}, QUILO_REPLY_CUSTOM, 0, CalendarFeedbackConstruct_},
    QCR_RELEASE_("QuiloCalendarFeedbackDestruct", "obj", QUILO_OBJTYPE_CalendarFeedback),
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronCalendarFamily =
    QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
