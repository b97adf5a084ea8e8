/* Meetings built from whatever a plug-in hands over: texts without terminators, bodies of any
   length, attendee lists of any size. */
#include "api/calendar/QuiloMeeting.h"
#include "Zel/Os/ZelString.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuiloCalendarClientPluginMeeting record;
    memset(&record, 0, sizeof(record));
    size_t fixed = offsetof(QuiloCalendarClientPluginMeeting, bodyLength);
    memcpy(&record, data, size < fixed ? size : fixed);
    data += size < fixed ? size : fixed;
    size -= size < fixed ? size : fixed;
    /* The rest: an attendee count byte, that many attendee records, then the body. */
    size_t count = 0;
    if (size > 0)
    {
        count = data[0] % 8;
        ++data;
        --size;
    }
    std::vector<QuiloCalendarClientPluginAttendee> attendees(count);
    for (QuiloCalendarClientPluginAttendee& a : attendees)
    {
        size_t n = size < sizeof(a) ? size : sizeof(a);
        memcpy(&a, data, n);
        data += n;
        size -= n;
    }
    std::vector<char> body(data, data + size);
    record.body = body.empty() ? nullptr : body.data();
    record.bodyLength = static_cast<uint32_t>(body.size());
    record.attendees = attendees.empty() ? nullptr : attendees.data();
    record.attendeeCount = static_cast<uint32_t>(attendees.size());
    QuiloMeeting meeting;
    if (QuiloMeetingConstructFromPluginMeeting(&meeting, &record, ZelAllocatorGetDefault()))
    {
        if (ZelStringLength(QuiloMeetingGetQuiloMeetingRoomId(&meeting)) > 0)
            (void)ZelStringCStr(QuiloMeetingGetBody(&meeting));
        QuiloMeetingDestruct(&meeting);
    }
    return 0;
}
