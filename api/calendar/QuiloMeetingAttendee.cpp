#include "api/calendar/QuiloMeetingAttendee.h"

#include "api/QuiloCVector.h"
#include "api/QuiloClientLog.h"

#include <string.h>

QUILO_C_VECTOR_OPS_(QuiloMeetingAttendee)

ZelString* QuiloCalendarClientPluginTextConstruct(ZelString* s, const char* field, size_t fieldSize,
                                                  ZelAllocator* allocator)
{
    if (!s || !allocator)
        return NULL;
    if (!field)
        return ZelStringConstructDefault(s, allocator);
    size_t length = strnlen(field, fieldSize);
    if (length > 0xFFFFFFFEu)
        length = 0xFFFFFFFEu;
    return ZelStringConstructCStrLen(s, field, static_cast<uint32_t>(length), allocator);
}

QuiloMeetingAttendee* QuiloMeetingAttendeeConstruct(QuiloMeetingAttendee* attendee, const ZelString* name,
                                                    const ZelString* email, QuiloAttendeeParticipationRole role,
                                                    QuiloAttendeeParticipationStatus status)
{
    if (!attendee || !name || !email)
        return NULL;
    if (!ZelStringConstructCopy(&attendee->name, name))
        return NULL;
    if (!ZelStringConstructCopy(&attendee->email, email))
    {
        ZelStringDestruct(&attendee->name);
        return NULL;
    }
    attendee->role = role;
    attendee->status = status;
    return attendee;
}

QuiloMeetingAttendee* QuiloMeetingAttendeeConstructFromPluginAttendee(QuiloMeetingAttendee* attendee,
                                                                      const QuiloCalendarClientPluginAttendee* record,
                                                                      ZelAllocator* allocator)
{
    if (!attendee || !record)
        return NULL;
    if (!QuiloCalendarClientPluginTextConstruct(&attendee->name, record->name, sizeof(record->name), allocator))
        return NULL;
    if (!QuiloCalendarClientPluginTextConstruct(&attendee->email, record->email, sizeof(record->email), allocator))
    {
        ZelStringDestruct(&attendee->name);
        return NULL;
    }
    /* Values from outside the enumerations say nothing we can keep. */
    attendee->role = record->role >= QUILO_ATTENDEEPARTICIPATIONROLE_Chair &&
                             record->role <= QUILO_ATTENDEEPARTICIPATIONROLE_Informational
                         ? static_cast<QuiloAttendeeParticipationRole>(record->role)
                         : QUILO_ATTENDEEPARTICIPATIONROLE_Required;
    attendee->status = record->status >= QUILO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction &&
                               record->status <= QUILO_ATTENDEEPARTICIPATIONSTATUS_InProcess
                           ? static_cast<QuiloAttendeeParticipationStatus>(record->status)
                           : QUILO_ATTENDEEPARTICIPATIONSTATUS_None;
    return attendee;
}

QuiloMeetingAttendee* QuiloMeetingAttendeeConstructCopy(QuiloMeetingAttendee* attendee, const QuiloMeetingAttendee* other)
{
    if (!attendee || !other)
        return NULL;
    if (!ZelStringConstructCopy(&attendee->email, &other->email))
        return NULL;
    if (!ZelStringConstructCopy(&attendee->name, &other->name))
    {
        ZelStringDestruct(&attendee->email);
        return NULL;
    }
    attendee->role = other->role;
    attendee->status = other->status;
    return attendee;
}

QuiloMeetingAttendee* QuiloMeetingAttendeeAssign(QuiloMeetingAttendee* attendee, const QuiloMeetingAttendee* other)
{
    if (!attendee || !other)
        return NULL;
    if (attendee == other)
        return attendee;
    if (!ZelStringAssign(&attendee->name, &other->name) || !ZelStringAssign(&attendee->email, &other->email))
        return NULL;
    attendee->role = other->role;
    attendee->status = other->status;
    return attendee;
}

void QuiloMeetingAttendeeDestruct(QuiloMeetingAttendee* attendee)
{
    if (!attendee)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloMeetingAttendeeDestruct %s", ZelStringCStr(&attendee->email));
    ZelStringDestruct(&attendee->email);
    ZelStringDestruct(&attendee->name);
}

ZelBool QuiloMeetingAttendeeEqual(const QuiloMeetingAttendee* attendee, const QuiloMeetingAttendee* other)
{
    return attendee && other && ZelStringEqual(&attendee->email, &other->email);
}
