#ifndef QUILO_QUILOCALENDAR_H
#define QUILO_QUILOCALENDAR_H

/* Calendars of outside calendar services. The manager loads each service's plug-in and builds
   calendars on a thread of its own; calendars relay the service's answers as meetings. Callbacks
   come on the manager's thread or the service's threads, never under a lock of the caller's.
   Requests whose work the service does later return whether they were taken; the outcome arrives
   through a feedback callback. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloAttendeeParticipationRole
{
    QUILO_ATTENDEEPARTICIPATIONROLE_Chair = 0,
    QUILO_ATTENDEEPARTICIPATIONROLE_Required = 1,
    QUILO_ATTENDEEPARTICIPATIONROLE_Optional = 2,
    QUILO_ATTENDEEPARTICIPATIONROLE_Informational = 3
} QuiloAttendeeParticipationRole;

typedef enum QuiloAttendeeParticipationStatus
{
    QUILO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction = 0,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized = 1,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_Accepted = 2,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_Declined = 3,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_Tentative = 4,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_Delegated = 5,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_None = 6,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_Completed = 7,
    QUILO_ATTENDEEPARTICIPATIONSTATUS_InProcess = 8
} QuiloAttendeeParticipationStatus;

typedef enum QuiloCalendarManagerDefaultServices
{
    QUILO_CALENDARMANAGERDEFAULTSERVICES_External = 0,
    QUILO_CALENDARMANAGERDEFAULTSERVICES_Default = 1,
    QUILO_CALENDARMANAGERDEFAULTSERVICES_Outlook2010 = 2,
    QUILO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013 = 3,
    QUILO_CALENDARMANAGERDEFAULTSERVICES_Google = 4
} QuiloCalendarManagerDefaultServices;

typedef enum QuiloCalendarServiceCode
{
    QUILO_CALENDARSERVICECODE_Ok = 0,
    QUILO_CALENDARSERVICECODE_NoService = 1,
    QUILO_CALENDARSERVICECODE_ConnectionFailed = 2,
    QUILO_CALENDARSERVICECODE_ConnectionLost = 3,
    QUILO_CALENDARSERVICECODE_ConnectionTimeout = 4,
    QUILO_CALENDARSERVICECODE_InvalidCredentials = 5,
    QUILO_CALENDARSERVICECODE_InvalidCalendarId = 6,
    QUILO_CALENDARSERVICECODE_GeneralError = 7
} QuiloCalendarServiceCode;

typedef enum QuiloCalendarServiceStatus
{
    QUILO_CALENDARSERVICESTATUS_Init = 0,
    QUILO_CALENDARSERVICESTATUS_Loaded = 1,
    QUILO_CALENDARSERVICESTATUS_LoadError = 2,
    QUILO_CALENDARSERVICESTATUS_Available = 3,
    QUILO_CALENDARSERVICESTATUS_DllNotFound = 4,
    QUILO_CALENDARSERVICESTATUS_ApiProcError = 5,
    QUILO_CALENDARSERVICESTATUS_PluginSvcNotInstalled = 6,
    QUILO_CALENDARSERVICESTATUS_PluginSvcNotActive = 7,
    QUILO_CALENDARSERVICESTATUS_PluginSvcAuthRequired = 8,
    QUILO_CALENDARSERVICESTATUS_Unloaded = 9
} QuiloCalendarServiceStatus;

typedef enum QuiloCalendarState
{
    QUILO_CALENDARSTATE_Unavailable = 0,
    QUILO_CALENDARSTATE_Initialized = 1,
    QUILO_CALENDARSTATE_Connecting = 2,
    QUILO_CALENDARSTATE_Connected = 3,
    QUILO_CALENDARSTATE_Disconnecting = 4,
    QUILO_CALENDARSTATE_Disconnected = 5
} QuiloCalendarState;

typedef enum QuiloFormFieldType
{
    QUILO_FORMFIELDTYPE_Text = 0,
    QUILO_FORMFIELDTYPE_TextArea = 1,
    QUILO_FORMFIELDTYPE_Password = 2,
    QUILO_FORMFIELDTYPE_Checkbox = 3,
    QUILO_FORMFIELDTYPE_Radio = 4,
    QUILO_FORMFIELDTYPE_Select = 5
} QuiloFormFieldType;

typedef enum QuiloFormFieldTextWrapMode
{
    QUILO_FORMFIELDTEXTWRAPMODE_Off = 0,
    QUILO_FORMFIELDTEXTWRAPMODE_Virtual = 1,
    QUILO_FORMFIELDTEXTWRAPMODE_Physical = 2
} QuiloFormFieldTextWrapMode;

typedef enum QuiloMeetingActionResult
{
    QUILO_MEETINGACTIONRESULT_OK = 0,
    QUILO_MEETINGACTIONRESULT_NoResponse = 1,
    QUILO_MEETINGACTIONRESULT_Unauthorized = 2,
    QUILO_MEETINGACTIONRESULT_RemovedByLocalUser = 3,
    QUILO_MEETINGACTIONRESULT_RemovedByRemoteUser = 4,
    QUILO_MEETINGACTIONRESULT_MiscLocalError = 5,
    QUILO_MEETINGACTIONRESULT_MiscRemoteError = 6
} QuiloMeetingActionResult;

typedef enum QuiloMeetingSearchResult
{
    QUILO_MEETINGSEARCHRESULT_OK = 0,
    QUILO_MEETINGSEARCHRESULT_NoRecords = 1,
    QUILO_MEETINGSEARCHRESULT_NoResponse = 2,
    QUILO_MEETINGSEARCHRESULT_MiscLocalError = 3,
    QUILO_MEETINGSEARCHRESULT_MiscRemoteError = 4
} QuiloMeetingSearchResult;

typedef enum QuiloMeetingType
{
    QUILO_MEETINGTYPE_Quilo = 0,
    QUILO_MEETINGTYPE_Standard = 1
} QuiloMeetingType;

/* One invited person, copied by value; equal attendees have equal e-mail addresses. */
typedef struct QuiloMeetingAttendee
{
    ZelString name;
    ZelString email;
    QuiloAttendeeParticipationRole role;
    QuiloAttendeeParticipationStatus status;
} QuiloMeetingAttendee;

typedef struct ZelVector_QuiloMeetingAttendee
{
    ZelAllocator* allocator;
    QuiloMeetingAttendee* begin;
    QuiloMeetingAttendee* end;
    QuiloMeetingAttendee* capacityEnd;
} ZelVector_QuiloMeetingAttendee;

ZelVector_QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeConstructN(ZelVector_QuiloMeetingAttendee* vector, size_t count, const QuiloMeetingAttendee* value, ZelAllocator* allocator);
ZelVector_QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeConstructRange(ZelVector_QuiloMeetingAttendee* vector, const QuiloMeetingAttendee* first, const QuiloMeetingAttendee* last, ZelAllocator* allocator);
ZelVector_QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeConstructCopy(ZelVector_QuiloMeetingAttendee* vector, const ZelVector_QuiloMeetingAttendee* source);
void ZelVector_QuiloMeetingAttendeeDestruct(ZelVector_QuiloMeetingAttendee* vector);
ZelVector_QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeAssign(ZelVector_QuiloMeetingAttendee* vector, const ZelVector_QuiloMeetingAttendee* source);
ZelBool ZelVector_QuiloMeetingAttendeeSwap(ZelVector_QuiloMeetingAttendee* a, ZelVector_QuiloMeetingAttendee* b);
ZelBool ZelVector_QuiloMeetingAttendeeReserve(ZelVector_QuiloMeetingAttendee* vector, size_t count);
ZelBool ZelVector_QuiloMeetingAttendeePushBack(ZelVector_QuiloMeetingAttendee* vector, const QuiloMeetingAttendee* value);
QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeInsert(ZelVector_QuiloMeetingAttendee* vector, QuiloMeetingAttendee* position, const QuiloMeetingAttendee* value);
ZelBool ZelVector_QuiloMeetingAttendeeInsertN(ZelVector_QuiloMeetingAttendee* vector, QuiloMeetingAttendee* position, size_t count, const QuiloMeetingAttendee* value);
ZelBool ZelVector_QuiloMeetingAttendeeInsertRange(ZelVector_QuiloMeetingAttendee* vector, QuiloMeetingAttendee* position, const QuiloMeetingAttendee* first, const QuiloMeetingAttendee* last);
QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeErase(ZelVector_QuiloMeetingAttendee* vector, QuiloMeetingAttendee* position);
QuiloMeetingAttendee* ZelVector_QuiloMeetingAttendeeEraseRange(ZelVector_QuiloMeetingAttendee* vector, QuiloMeetingAttendee* first, QuiloMeetingAttendee* last);
void ZelVector_QuiloMeetingAttendeeClear(ZelVector_QuiloMeetingAttendee* vector);
ZelBool ZelVector_QuiloMeetingAttendeeResize(ZelVector_QuiloMeetingAttendee* vector, size_t count, const QuiloMeetingAttendee* value);

QuiloMeetingAttendee* QuiloMeetingAttendeeConstruct(QuiloMeetingAttendee* attendee, const ZelString* name,
                                                    const ZelString* email, QuiloAttendeeParticipationRole role,
                                                    QuiloAttendeeParticipationStatus status);
QuiloMeetingAttendee* QuiloMeetingAttendeeConstructCopy(QuiloMeetingAttendee* attendee, const QuiloMeetingAttendee* other);
QuiloMeetingAttendee* QuiloMeetingAttendeeAssign(QuiloMeetingAttendee* attendee, const QuiloMeetingAttendee* other);
/* attendee may be NULL. */
void QuiloMeetingAttendeeDestruct(QuiloMeetingAttendee* attendee);
ZelBool QuiloMeetingAttendeeEqual(const QuiloMeetingAttendee* attendee, const QuiloMeetingAttendee* other);

/* One choice of a form field. */
typedef struct QuiloFormFieldOption
{
    ZelString value;
    ZelBool selected;
} QuiloFormFieldOption;

typedef struct ZelVector_QuiloFormFieldOption
{
    ZelAllocator* allocator;
    QuiloFormFieldOption* begin;
    QuiloFormFieldOption* end;
    QuiloFormFieldOption* capacityEnd;
} ZelVector_QuiloFormFieldOption;

ZelVector_QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionConstructN(ZelVector_QuiloFormFieldOption* vector, size_t count, const QuiloFormFieldOption* value, ZelAllocator* allocator);
ZelVector_QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionConstructRange(ZelVector_QuiloFormFieldOption* vector, const QuiloFormFieldOption* first, const QuiloFormFieldOption* last, ZelAllocator* allocator);
ZelVector_QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionConstructCopy(ZelVector_QuiloFormFieldOption* vector, const ZelVector_QuiloFormFieldOption* source);
void ZelVector_QuiloFormFieldOptionDestruct(ZelVector_QuiloFormFieldOption* vector);
ZelVector_QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionAssign(ZelVector_QuiloFormFieldOption* vector, const ZelVector_QuiloFormFieldOption* source);
ZelBool ZelVector_QuiloFormFieldOptionSwap(ZelVector_QuiloFormFieldOption* a, ZelVector_QuiloFormFieldOption* b);
ZelBool ZelVector_QuiloFormFieldOptionReserve(ZelVector_QuiloFormFieldOption* vector, size_t count);
ZelBool ZelVector_QuiloFormFieldOptionPushBack(ZelVector_QuiloFormFieldOption* vector, const QuiloFormFieldOption* value);
QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionInsert(ZelVector_QuiloFormFieldOption* vector, QuiloFormFieldOption* position, const QuiloFormFieldOption* value);
ZelBool ZelVector_QuiloFormFieldOptionInsertN(ZelVector_QuiloFormFieldOption* vector, QuiloFormFieldOption* position, size_t count, const QuiloFormFieldOption* value);
ZelBool ZelVector_QuiloFormFieldOptionInsertRange(ZelVector_QuiloFormFieldOption* vector, QuiloFormFieldOption* position, const QuiloFormFieldOption* first, const QuiloFormFieldOption* last);
QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionErase(ZelVector_QuiloFormFieldOption* vector, QuiloFormFieldOption* position);
QuiloFormFieldOption* ZelVector_QuiloFormFieldOptionEraseRange(ZelVector_QuiloFormFieldOption* vector, QuiloFormFieldOption* first, QuiloFormFieldOption* last);
void ZelVector_QuiloFormFieldOptionClear(ZelVector_QuiloFormFieldOption* vector);
ZelBool ZelVector_QuiloFormFieldOptionResize(ZelVector_QuiloFormFieldOption* vector, size_t count, const QuiloFormFieldOption* value);

/* One connection property of a calendar service. */
typedef struct QuiloFormField
{
    QuiloFormFieldType type;
    ZelString name;
    ZelString value;
    uint32_t size;
    uint32_t maxlength;
    uint32_t rows;
    uint32_t cols;
    ZelBool multiple;
    QuiloFormFieldTextWrapMode wrap;
    ZelVector_QuiloFormFieldOption options;
} QuiloFormField;

typedef struct ZelVector_QuiloFormField
{
    ZelAllocator* allocator;
    QuiloFormField* begin;
    QuiloFormField* end;
    QuiloFormField* capacityEnd;
} ZelVector_QuiloFormField;

ZelVector_QuiloFormField* ZelVector_QuiloFormFieldConstructN(ZelVector_QuiloFormField* vector, size_t count, const QuiloFormField* value, ZelAllocator* allocator);
ZelVector_QuiloFormField* ZelVector_QuiloFormFieldConstructRange(ZelVector_QuiloFormField* vector, const QuiloFormField* first, const QuiloFormField* last, ZelAllocator* allocator);
ZelVector_QuiloFormField* ZelVector_QuiloFormFieldConstructCopy(ZelVector_QuiloFormField* vector, const ZelVector_QuiloFormField* source);
void ZelVector_QuiloFormFieldDestruct(ZelVector_QuiloFormField* vector);
ZelVector_QuiloFormField* ZelVector_QuiloFormFieldAssign(ZelVector_QuiloFormField* vector, const ZelVector_QuiloFormField* source);
ZelBool ZelVector_QuiloFormFieldSwap(ZelVector_QuiloFormField* a, ZelVector_QuiloFormField* b);
ZelBool ZelVector_QuiloFormFieldReserve(ZelVector_QuiloFormField* vector, size_t count);
ZelBool ZelVector_QuiloFormFieldPushBack(ZelVector_QuiloFormField* vector, const QuiloFormField* value);
QuiloFormField* ZelVector_QuiloFormFieldInsert(ZelVector_QuiloFormField* vector, QuiloFormField* position, const QuiloFormField* value);
ZelBool ZelVector_QuiloFormFieldInsertN(ZelVector_QuiloFormField* vector, QuiloFormField* position, size_t count, const QuiloFormField* value);
ZelBool ZelVector_QuiloFormFieldInsertRange(ZelVector_QuiloFormField* vector, QuiloFormField* position, const QuiloFormField* first, const QuiloFormField* last);
QuiloFormField* ZelVector_QuiloFormFieldErase(ZelVector_QuiloFormField* vector, QuiloFormField* position);
QuiloFormField* ZelVector_QuiloFormFieldEraseRange(ZelVector_QuiloFormField* vector, QuiloFormField* first, QuiloFormField* last);
void ZelVector_QuiloFormFieldClear(ZelVector_QuiloFormField* vector);
ZelBool ZelVector_QuiloFormFieldResize(ZelVector_QuiloFormField* vector, size_t count, const QuiloFormField* value);

QuiloFormFieldOption* QuiloFormFieldOptionConstructDefault(QuiloFormFieldOption* option, ZelAllocator* allocator);
QuiloFormFieldOption* QuiloFormFieldOptionConstructCopy(QuiloFormFieldOption* option, const QuiloFormFieldOption* other);
QuiloFormFieldOption* QuiloFormFieldOptionAssign(QuiloFormFieldOption* option, const QuiloFormFieldOption* other);
void QuiloFormFieldOptionDestruct(QuiloFormFieldOption* option);
/* Text, size 1, maxlength 512, 5 rows, 50 columns, multiple, wrap off, no options. */
QuiloFormField* QuiloFormFieldConstructDefault(QuiloFormField* field, ZelAllocator* allocator);
QuiloFormField* QuiloFormFieldConstructCopy(QuiloFormField* field, const QuiloFormField* other);
QuiloFormField* QuiloFormFieldAssign(QuiloFormField* field, const QuiloFormField* other);
void QuiloFormFieldDestruct(QuiloFormField* field);
/* Always false: form fields have no identity. */
ZelBool QuiloFormFieldEqual(const QuiloFormField* field, const QuiloFormField* other);

/* A meeting as a service reported it: read-only. */
typedef ZelSharedPtr QuiloMeeting;
typedef ZelSharedPtr QuiloMeetingFeedback;

typedef struct ZelVector_QuiloMeeting
{
    ZelAllocator* allocator;
    QuiloMeeting* begin;
    QuiloMeeting* end;
    QuiloMeeting* capacityEnd;
} ZelVector_QuiloMeeting;

ZelVector_QuiloMeeting* ZelVector_QuiloMeetingConstructN(ZelVector_QuiloMeeting* vector, size_t count, const QuiloMeeting* value, ZelAllocator* allocator);
ZelVector_QuiloMeeting* ZelVector_QuiloMeetingConstructRange(ZelVector_QuiloMeeting* vector, const QuiloMeeting* first, const QuiloMeeting* last, ZelAllocator* allocator);
ZelVector_QuiloMeeting* ZelVector_QuiloMeetingConstructCopy(ZelVector_QuiloMeeting* vector, const ZelVector_QuiloMeeting* source);
void ZelVector_QuiloMeetingDestruct(ZelVector_QuiloMeeting* vector);
ZelVector_QuiloMeeting* ZelVector_QuiloMeetingAssign(ZelVector_QuiloMeeting* vector, const ZelVector_QuiloMeeting* source);
ZelBool ZelVector_QuiloMeetingSwap(ZelVector_QuiloMeeting* a, ZelVector_QuiloMeeting* b);
ZelBool ZelVector_QuiloMeetingReserve(ZelVector_QuiloMeeting* vector, size_t count);
ZelBool ZelVector_QuiloMeetingPushBack(ZelVector_QuiloMeeting* vector, const QuiloMeeting* value);
QuiloMeeting* ZelVector_QuiloMeetingInsert(ZelVector_QuiloMeeting* vector, QuiloMeeting* position, const QuiloMeeting* value);
ZelBool ZelVector_QuiloMeetingInsertN(ZelVector_QuiloMeeting* vector, QuiloMeeting* position, size_t count, const QuiloMeeting* value);
ZelBool ZelVector_QuiloMeetingInsertRange(ZelVector_QuiloMeeting* vector, QuiloMeeting* position, const QuiloMeeting* first, const QuiloMeeting* last);
QuiloMeeting* ZelVector_QuiloMeetingErase(ZelVector_QuiloMeeting* vector, QuiloMeeting* position);
QuiloMeeting* ZelVector_QuiloMeetingEraseRange(ZelVector_QuiloMeeting* vector, QuiloMeeting* first, QuiloMeeting* last);
void ZelVector_QuiloMeetingClear(ZelVector_QuiloMeeting* vector);
ZelBool ZelVector_QuiloMeetingResize(ZelVector_QuiloMeeting* vector, size_t count, const QuiloMeeting* value);

typedef void (*QuiloMeetingFeedbackAttendeeCallback)(QuiloMeetingFeedback* feedback, QuiloMeeting* meeting,
                                                     const QuiloMeetingAttendee* attendee);

/* Neither callback is raised by meetings yet. */
QuiloMeetingFeedback* QuiloMeetingFeedbackConstruct(QuiloMeetingFeedback* feedback,
                                                    QuiloMeetingFeedbackAttendeeCallback onAttendeeAdded,
                                                    QuiloMeetingFeedbackAttendeeCallback onAttendeeRemoved,
                                                    ZelAllocator* allocator);
void QuiloMeetingFeedbackDestruct(QuiloMeetingFeedback* feedback);
void QuiloMeetingFeedbackSetUserData(QuiloMeetingFeedback* feedback, void* userData);
void* QuiloMeetingFeedbackGetUserData(QuiloMeetingFeedback* feedback);

void QuiloMeetingDestruct(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetId(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetStartDateTime(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetEndDateTime(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetOwnerName(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetOwnerEmail(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetSubject(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetLocation(QuiloMeeting* meeting);
const ZelString* QuiloMeetingGetBody(QuiloMeeting* meeting);
const ZelString* QuiloMeetingRetrieveBody(QuiloMeeting* meeting);
/* The room link found in the location, subject or body; empty when there is none. */
const ZelString* QuiloMeetingGetQuiloMeetingRoomId(QuiloMeeting* meeting);
QuiloMeetingType QuiloMeetingGetType(QuiloMeeting* meeting);
/* attendees becomes a copy of the meeting's. */
ZelBool QuiloMeetingGetAttendees(QuiloMeeting* meeting, ZelVector_QuiloMeetingAttendee* attendees);
/* Not served yet: true, and attendees is left as it was. */
ZelBool QuiloMeetingGetAttendeesByRole(QuiloMeeting* meeting, ZelVector_QuiloMeetingAttendee* attendees,
                                       QuiloAttendeeParticipationRole role);
/* Not served yet: true, nothing changes. */
ZelBool QuiloMeetingAddAttendee(QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee);
ZelBool QuiloMeetingRemoveAttendee(QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee);
ZelBool QuiloMeetingRespondToInvite(QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee,
                                    QuiloAttendeeParticipationStatus status);
void QuiloMeetingSetUserData(QuiloMeeting* meeting, void* userData);
void* QuiloMeetingGetUserData(QuiloMeeting* meeting);

typedef ZelSharedPtr QuiloCalendar;
typedef ZelSharedPtr QuiloCalendarFeedback;

typedef void (*QuiloCalendarFeedbackResultCallback)(QuiloCalendarFeedback* feedback, QuiloCalendar* calendar,
                                                    QuiloCalendarServiceCode result);
typedef void (*QuiloCalendarFeedbackMeetingCallback)(QuiloCalendarFeedback* feedback, QuiloCalendar* calendar,
                                                     QuiloMeeting* meeting);
typedef void (*QuiloCalendarFeedbackMeetingCreatedByServiceCallback)(QuiloCalendarFeedback* feedback,
                                                                     QuiloCalendar* calendar, QuiloMeeting* meeting,
                                                                     const QuiloMeetingAttendee* owner);
typedef void (*QuiloCalendarFeedbackMeetingActionCallback)(QuiloCalendarFeedback* feedback, QuiloCalendar* calendar,
                                                           QuiloMeeting* meeting, QuiloMeetingActionResult result);
typedef void (*QuiloCalendarFeedbackMeetingTokenCallback)(QuiloCalendarFeedback* feedback, QuiloCalendar* calendar,
                                                          QuiloMeeting* meeting, QuiloMeetingActionResult result,
                                                          const char* token);
typedef void (*QuiloCalendarFeedbackGetMeetingsResultCallback)(QuiloCalendarFeedback* feedback,
                                                               QuiloCalendar* calendar, QuiloMeetingSearchResult result,
                                                               const ZelVector_QuiloMeeting* meetings);

/* Any callback may be NULL. Disconnected, meeting created, updated and removed are not raised yet. */
QuiloCalendarFeedback* QuiloCalendarFeedbackConstruct(
    QuiloCalendarFeedback* feedback, QuiloCalendarFeedbackResultCallback onConnectResult,
    QuiloCalendarFeedbackResultCallback onDisconnected, QuiloCalendarFeedbackMeetingCallback onMeetingEventNotification,
    QuiloCalendarFeedbackMeetingCreatedByServiceCallback onMeetingCreatedByService,
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingCreated,
    QuiloCalendarFeedbackMeetingActionCallback onMeetingUpdatedByService,
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingUpdated,
    QuiloCalendarFeedbackMeetingActionCallback onMeetingRemovedByService,
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingRemoved,
    QuiloCalendarFeedbackGetMeetingsResultCallback onGetMeetingsResult, ZelAllocator* allocator);
void QuiloCalendarFeedbackDestruct(QuiloCalendarFeedback* feedback);
void QuiloCalendarFeedbackSetUserData(QuiloCalendarFeedback* feedback, void* userData);
void* QuiloCalendarFeedbackGetUserData(QuiloCalendarFeedback* feedback);

void QuiloCalendarDestruct(QuiloCalendar* calendar);
/* The outcome arrives as the connect result; the properties are not handed to the service yet. */
ZelBool QuiloCalendarConnect(QuiloCalendar* calendar, const ZelVector_QuiloFormField* properties);
/* begin and end are DATE-TIME texts, UTC when they carry no "Z"; begin must be earlier. */
ZelBool QuiloCalendarSearchMeetings(QuiloCalendar* calendar, const char* search, const char* begin, const char* end,
                                    uint32_t index, uint32_t pageSize);
/* Not served yet: true, and no callback follows. */
ZelBool QuiloCalendarCreateMeeting(QuiloCalendar* calendar, QuiloCalendarFeedback* feedback, QuiloMeeting* meeting,
                                   const char* token);
ZelBool QuiloCalendarUpdateMeeting(QuiloCalendar* calendar, QuiloCalendarFeedback* feedback, QuiloMeeting* meeting,
                                   const char* token);
ZelBool QuiloCalendarRemoveMeeting(QuiloCalendar* calendar, QuiloCalendarFeedback* feedback, QuiloMeeting* meeting,
                                   const char* token);
ZelBool QuiloCalendarGetMeetingsByMonth(QuiloCalendar* calendar, uint32_t year, uint32_t month, const char* token);
ZelBool QuiloCalendarGetMeetingsByWeek(QuiloCalendar* calendar, uint32_t year, uint32_t month, uint32_t day,
                                       const char* token);
ZelBool QuiloCalendarGetMeetingsByDay(QuiloCalendar* calendar, uint32_t year, uint32_t month, uint32_t day,
                                      const char* token);
const ZelString* QuiloCalendarGetId(QuiloCalendar* calendar);
const ZelString* QuiloCalendarGetServiceType(QuiloCalendar* calendar);
QuiloCalendarState QuiloCalendarGetServiceState(QuiloCalendar* calendar);
ZelBool QuiloCalendarSetRoomIdMatchString(QuiloCalendar* calendar, const char* match);
void QuiloCalendarSetUserData(QuiloCalendar* calendar, void* userData);
void* QuiloCalendarGetUserData(QuiloCalendar* calendar);

typedef ZelSharedPtr QuiloCalendarManager;
typedef ZelSharedPtr QuiloCalendarManagerFeedback;

/* A list of QUILO_CALENDARMANAGERDEFAULTSERVICES_ values. */
#ifdef __cplusplus
}
template <typename T>
struct ZelVector;
typedef ZelVector<uint32_t> ZelVector_ZelUint;
extern "C" {
#else
typedef struct ZelVector_ZelUint
{
    ZelAllocator* allocator;
    uint32_t* begin;
    uint32_t* end;
    uint32_t* capacityEnd;
} ZelVector_ZelUint;
#endif

typedef void (*QuiloCalendarManagerFeedbackServiceDiscoveryCallback)(QuiloCalendarManagerFeedback* feedback,
                                                                     QuiloCalendarManager* manager,
                                                                     const char* serviceType,
                                                                     QuiloCalendarServiceStatus status);
typedef void (*QuiloCalendarManagerFeedbackUninitializedCallback)(QuiloCalendarManagerFeedback* feedback,
                                                                  QuiloCalendarManager* manager);
/* calendar is NULL unless result is Ok; token is the creation request's. */
typedef void (*QuiloCalendarManagerFeedbackCalendarCreatedCallback)(QuiloCalendarManagerFeedback* feedback,
                                                                    QuiloCalendarManager* manager,
                                                                    QuiloCalendar* calendar,
                                                                    QuiloCalendarServiceCode result,
                                                                    const char* token);

/* Any callback may be NULL; service discovery is not raised yet. */
QuiloCalendarManagerFeedback* QuiloCalendarManagerFeedbackConstruct(
    QuiloCalendarManagerFeedback* feedback, QuiloCalendarManagerFeedbackServiceDiscoveryCallback onServiceDiscovery,
    QuiloCalendarManagerFeedbackUninitializedCallback onUninitialized,
    QuiloCalendarManagerFeedbackCalendarCreatedCallback onCalendarCreated, ZelAllocator* allocator);
void QuiloCalendarManagerFeedbackDestruct(QuiloCalendarManagerFeedback* feedback);
void QuiloCalendarManagerFeedbackSetUserData(QuiloCalendarManagerFeedback* feedback, void* userData);
void* QuiloCalendarManagerFeedbackGetUserData(QuiloCalendarManagerFeedback* feedback);

QuiloCalendarManager* QuiloCalendarManagerConstruct(QuiloCalendarManager* manager,
                                                    QuiloCalendarManagerFeedback* feedback, ZelAllocator* allocator);
void QuiloCalendarManagerDestruct(QuiloCalendarManager* manager);
/* Registers the default service and loads every registered service's plug-in; false when one failed. */
ZelBool QuiloCalendarManagerInitialize(QuiloCalendarManager* manager);
/* Asks every loaded service to shut down; the uninitialized callback follows once all are unloaded. */
ZelBool QuiloCalendarManagerUninitialize(QuiloCalendarManager* manager);
/* True when the request was queued (one at a time); the calendar-created callback follows. */
ZelBool QuiloCalendarManagerCreateCalendarInstance(QuiloCalendarManager* manager, QuiloCalendarFeedback* feedback,
                                                   const char* serviceId, const char* calendarName,
                                                   const char* token);
/* Forgets the calendar and releases the caller's handle. */
void QuiloCalendarManagerDeleteCalendarInstance(QuiloCalendarManager* manager, QuiloCalendar* calendar);
/* Not served yet: true, and the list is neither read nor filled. */
ZelBool QuiloCalendarManagerGetCalendarTypes(QuiloCalendarManager* manager, ZelVector_ZelUint* types);
ZelBool QuiloCalendarManagerSetCalendarTypes(QuiloCalendarManager* manager, const ZelVector_ZelUint* types);
void QuiloCalendarManagerSetUserData(QuiloCalendarManager* manager, void* userData);
void* QuiloCalendarManagerGetUserData(QuiloCalendarManager* manager);

#ifdef __cplusplus
}
#endif

#endif
