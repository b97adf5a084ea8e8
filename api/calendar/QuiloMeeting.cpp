#include "api/calendar/QuiloMeeting.h"

#include "api/QuiloCVector.h"
#include "api/calendar/QuiloMeetingAttendee.h"
#include "api/records/QuiloRecordInstances.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelTokenizer.h"
#include "Zel/Os/ZelVector.h"

#include <string.h>

QUILO_C_VECTOR_OPS_(QuiloMeeting)

struct QuiloMeetingImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    ZelList<ZelWeakPtr> feedbacks; /* no meeting built from a record gets any */
    QuiloMeetingType type;
    ZelString id;
    ZelString start;
    ZelString end;
    ZelString ownerName;
    ZelString ownerEmail;
    ZelString subject;
    ZelString location;
    ZelString body;
    ZelString roomId;
    ZelVector<QuiloMeetingAttendee> attendees;
};

struct QuiloMeetingFeedbackImpl
{
    void* userData;
    QuiloMeetingFeedbackAttendeeCallback onAttendeeAdded;
    QuiloMeetingFeedbackAttendeeCallback onAttendeeRemoved;
};

void QuiloMeetingImplDestruct(QuiloMeetingImpl* impl);
static void QuiloMeetingFeedbackImplDestruct_(QuiloMeetingFeedbackImpl*) {}

typedef ZelSharedPtrInstance<QuiloMeetingImpl, QuiloMeetingImplDestruct> ZelSharedPtr_QuiloMeeting;
typedef ZelSharedPtrInstance<QuiloMeetingFeedbackImpl, QuiloMeetingFeedbackImplDestruct_> ZelSharedPtr_QuiloMeetingFeedback;

static const char kRoomLinkSeparators_[] = " \t\r\n";

/* NULL for a handle that holds no meeting: the caller's mistake must not become a crash. */
static QuiloMeetingImpl* QuiloMeetingImpl_(QuiloMeeting* meeting)
{
    return meeting ? static_cast<QuiloMeetingImpl*>(meeting->object) : NULL;
}

static QuiloMeetingFeedbackImpl* QuiloMeetingFeedbackImpl_(QuiloMeetingFeedback* feedback)
{
    return feedback ? static_cast<QuiloMeetingFeedbackImpl*>(feedback->object) : NULL;
}

static ZelBool QuiloMeetingMatchRoomLinkToken_(const char* token)
{
    return strstr(token, "flex.html") && strstr(token, "?roomdirect.html") && strstr(token, "key=");
}

/* Tokens of a writable copy of text; the first that passes the test becomes the result. */
static ZelBool QuiloMeetingScanTokens_(ZelString* result, const char* text, ZelBool firstOnly, ZelAllocator* allocator)
{
    ZelString copy;
    if (!ZelStringConstructCStrLen(&copy, text, static_cast<uint32_t>(strlen(text)), allocator))
        return ZEL_FALSE;
    ZelBool found = ZEL_FALSE;
    if (copy.data)
    {
        ZelTokenizer tokenizer;
        ZelTokenizerConstruct(&tokenizer, copy.data);
        for (char* token; !found && (token = ZelTokenizerNext(&tokenizer, kRoomLinkSeparators_, ZEL_TRUE, ZEL_FALSE));)
        {
            if (QuiloMeetingMatchRoomLinkToken_(token))
                found = ZelStringAssignCStr(result, token) != NULL;
            if (firstOnly)
                break;
        }
        ZelTokenizerDestruct(&tokenizer);
    }
    ZelStringDestruct(&copy);
    return found;
}

static ZelBool QuiloMeetingScanRoomLinkTokens_(ZelString* result, const ZelString* text, ZelAllocator* allocator)
{
    return QuiloMeetingScanTokens_(result, ZelStringCStr(text), ZEL_FALSE, allocator);
}

/* Location and subject give a link only where their first "http" starts one. */
static ZelBool QuiloMeetingMatchFirstLink_(ZelString* result, const ZelString* text, ZelAllocator* allocator)
{
    const char* scheme = strstr(ZelStringCStr(text), "http");
    return scheme && QuiloMeetingScanTokens_(result, scheme, ZEL_TRUE, allocator);
}

static void QuiloMeetingFindRoomLink_(QuiloMeetingImpl* impl)
{
    ZelString result;
    if (!ZelStringConstructDefault(&result, impl->allocator))
        return;
    if (QuiloMeetingMatchFirstLink_(&result, &impl->location, impl->allocator) ||
        QuiloMeetingMatchFirstLink_(&result, &impl->subject, impl->allocator) ||
        QuiloMeetingScanRoomLinkTokens_(&result, &impl->body, impl->allocator))
        ZelStringAssign(&impl->roomId, &result);
    ZelStringDestruct(&result);
}

static void QuiloMeetingText_(ZelString* field, const char* text, size_t size, ZelAllocator* allocator)
{
    if (!QuiloCalendarClientPluginTextConstruct(field, text, size, allocator))
        ZelStringConstructDefault(field, allocator);
}

static void QuiloMeetingImplSetFromPluginMeeting_(QuiloMeetingImpl* impl, const QuiloCalendarClientPluginMeeting* record)
{
    ZelAllocator* a = impl->allocator;
    QuiloMeetingText_(&impl->ownerName, record->ownerName, sizeof(record->ownerName), a);
    QuiloMeetingText_(&impl->ownerEmail, record->ownerEmail, sizeof(record->ownerEmail), a);
    QuiloMeetingText_(&impl->subject, record->subject, sizeof(record->subject), a);
    QuiloMeetingText_(&impl->start, record->start, sizeof(record->start), a);
    QuiloMeetingText_(&impl->end, record->end, sizeof(record->end), a);
    QuiloMeetingText_(&impl->location, record->location, sizeof(record->location), a);
    QuiloMeetingText_(&impl->body, record->body, record->body ? record->bodyLength : 0, a);
    QuiloMeetingText_(&impl->id, record->id, sizeof(record->id), a);
    ZelStringConstructDefault(&impl->roomId, a);
    QuiloMeetingFindRoomLink_(impl);
    if (!record->attendees)
        return;
    for (uint32_t i = 0; i < record->attendeeCount; ++i)
    {
        QuiloMeetingAttendee attendee;
        if (!QuiloMeetingAttendeeConstructFromPluginAttendee(&attendee, &record->attendees[i], a))
            continue;
        ZelVectorPushBack(&impl->attendees, &attendee);
        QuiloMeetingAttendeeDestruct(&attendee);
    }
}

void QuiloMeetingImplDestruct(QuiloMeetingImpl* impl)
{
    if (!impl->constructed)
        return;
    ZelString* texts[] = {&impl->id,      &impl->start,    &impl->end,  &impl->ownerName, &impl->ownerEmail,
                          &impl->subject, &impl->location, &impl->body, &impl->roomId};
    for (ZelString* text : texts)
        ZelStringDestruct(text);
    ZelVectorDestruct(&impl->attendees);
    ZelListClear(&impl->feedbacks);
    ZelWeakPtrDestruct(&impl->self);
}

static void QuiloMeetingImplConstructAfterSharedPtr(QuiloMeetingImpl* impl, QuiloMeeting* meeting,
                                                    ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, meeting);
    impl->allocator = allocator;
    ZelListConstructDefault(&impl->feedbacks, allocator);
    impl->type = QUILO_MEETINGTYPE_Standard;
}

QuiloMeeting* QuiloMeetingConstructFromPluginMeeting(QuiloMeeting* meeting, const QuiloCalendarClientPluginMeeting* record,
                                                     ZelAllocator* allocator)
{
    if (!meeting || !record || !allocator)
        return NULL;
    QuiloMeetingImpl* impl = ZelSharedPtr_QuiloMeeting::New(meeting, allocator);
    if (!impl)
        return NULL;
    if (!ZelVectorConstructN(&impl->attendees, 0, static_cast<const QuiloMeetingAttendee*>(NULL), allocator))
    {
        ZelSharedPtrDestruct(meeting);
        return NULL;
    }
    QuiloMeetingImplConstructAfterSharedPtr(impl, meeting, allocator);
    QuiloMeetingImplSetFromPluginMeeting_(impl, record);
    impl->constructed = 1;
    return meeting;
}

/* Cleared, so that a later call on the same handle finds no meeting. */
void QuiloMeetingDestruct(QuiloMeeting* meeting)
{
    if (meeting)
        ZelSharedPtrClear(meeting);
}

#define QUILO_MEETING_TEXT_GETTER_(Name, field)                                                              \
    const ZelString* QuiloMeetingGet##Name(QuiloMeeting* meeting)                                            \
    {                                                                                                        \
        QuiloMeetingImpl* impl = QuiloMeetingImpl_(meeting);                                                 \
        return impl ? &impl->field : NULL;                                                                   \
    }
QUILO_MEETING_TEXT_GETTER_(Id, id)
QUILO_MEETING_TEXT_GETTER_(StartDateTime, start)
QUILO_MEETING_TEXT_GETTER_(EndDateTime, end)
QUILO_MEETING_TEXT_GETTER_(OwnerName, ownerName)
QUILO_MEETING_TEXT_GETTER_(OwnerEmail, ownerEmail)
QUILO_MEETING_TEXT_GETTER_(Subject, subject)
QUILO_MEETING_TEXT_GETTER_(Location, location)
QUILO_MEETING_TEXT_GETTER_(Body, body)
QUILO_MEETING_TEXT_GETTER_(QuiloMeetingRoomId, roomId)

const ZelString* QuiloMeetingRetrieveBody(QuiloMeeting* meeting)
{
    return QuiloMeetingGetBody(meeting);
}

/* With no meeting, the type a meeting starts with. */
QuiloMeetingType QuiloMeetingGetType(QuiloMeeting* meeting)
{
    QuiloMeetingImpl* impl = QuiloMeetingImpl_(meeting);
    return impl ? impl->type : QUILO_MEETINGTYPE_Standard;
}

ZelBool QuiloMeetingGetAttendees(QuiloMeeting* meeting, ZelVector_QuiloMeetingAttendee* attendees)
{
    QuiloMeetingImpl* impl = QuiloMeetingImpl_(meeting);
    return impl && attendees &&
           ZelVector_QuiloMeetingAttendeeAssign(
               attendees, reinterpret_cast<const ZelVector_QuiloMeetingAttendee*>(&impl->attendees)) != NULL;
}

ZelBool QuiloMeetingGetAttendeesByRole(QuiloMeeting* meeting, ZelVector_QuiloMeetingAttendee* attendees,
                                       QuiloAttendeeParticipationRole)
{
    return QuiloMeetingImpl_(meeting) && attendees;
}

ZelBool QuiloMeetingAddAttendee(QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee)
{
    return QuiloMeetingImpl_(meeting) && attendee;
}

ZelBool QuiloMeetingRemoveAttendee(QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee)
{
    return QuiloMeetingImpl_(meeting) && attendee;
}

ZelBool QuiloMeetingRespondToInvite(QuiloMeeting* meeting, const QuiloMeetingAttendee* attendee,
                                    QuiloAttendeeParticipationStatus)
{
    return QuiloMeetingImpl_(meeting) && attendee;
}

void QuiloMeetingSetUserData(QuiloMeeting* meeting, void* userData)
{
    QuiloMeetingImpl* impl = QuiloMeetingImpl_(meeting);
    if (impl)
        impl->userData = userData;
}

void* QuiloMeetingGetUserData(QuiloMeeting* meeting)
{
    QuiloMeetingImpl* impl = QuiloMeetingImpl_(meeting);
    return impl ? impl->userData : NULL;
}

QuiloMeetingFeedback* QuiloMeetingFeedbackConstruct(QuiloMeetingFeedback* feedback,
                                                    QuiloMeetingFeedbackAttendeeCallback onAttendeeAdded,
                                                    QuiloMeetingFeedbackAttendeeCallback onAttendeeRemoved,
                                                    ZelAllocator* allocator)
{
    if (!feedback || !allocator)
        return NULL;
    QuiloMeetingFeedbackImpl* impl = ZelSharedPtr_QuiloMeetingFeedback::New(feedback, allocator);
    if (!impl)
        return NULL;
    impl->onAttendeeAdded = onAttendeeAdded;
    impl->onAttendeeRemoved = onAttendeeRemoved;
    return feedback;
}

void QuiloMeetingFeedbackDestruct(QuiloMeetingFeedback* feedback)
{
    if (feedback)
        ZelSharedPtrClear(feedback);
}

void QuiloMeetingFeedbackSetUserData(QuiloMeetingFeedback* feedback, void* userData)
{
    QuiloMeetingFeedbackImpl* impl = QuiloMeetingFeedbackImpl_(feedback);
    if (impl)
        impl->userData = userData;
}

void* QuiloMeetingFeedbackGetUserData(QuiloMeetingFeedback* feedback)
{
    return QuiloMeetingFeedbackImpl_(feedback) ? QuiloMeetingFeedbackImpl_(feedback)->userData : NULL;
}
