#ifndef API_CALENDAR_QUILOMEETINGATTENDEE_H
#define API_CALENDAR_QUILOMEETINGATTENDEE_H

#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloCalendarPlugin.h"
#include "Zel/Os/ZelElementTraits.h"
#include "Zel/Os/ZelString.h"

template <>
struct ZelElementTraits<QuiloMeetingAttendee>
    : ZelRecordElementTraits<QuiloMeetingAttendee, QuiloMeetingAttendeeConstructCopy, QuiloMeetingAttendeeAssign,
                             QuiloMeetingAttendeeDestruct>
{
    static ZelBool Equal(const QuiloMeetingAttendee* a, const QuiloMeetingAttendee* b)
    {
        return QuiloMeetingAttendeeEqual(a, b);
    }
};

QuiloMeetingAttendee* QuiloMeetingAttendeeConstructFromPluginAttendee(QuiloMeetingAttendee* attendee,
                                                                      const QuiloCalendarClientPluginAttendee* record,
                                                                      ZelAllocator* allocator);

/* A plug-in's text field: up to its terminator, or the whole field when it has none. */
ZelString* QuiloCalendarClientPluginTextConstruct(ZelString* s, const char* field, size_t fieldSize,
                                                  ZelAllocator* allocator);

#endif
