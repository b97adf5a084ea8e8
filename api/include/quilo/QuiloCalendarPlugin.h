#ifndef QUILO_QUILOCALENDARPLUGIN_H
#define QUILO_QUILOCALENDARPLUGIN_H

/* For authors of calendar service plug-ins: a shared library named "QuiloCalendarPluginWrapper.so"
   in the working directory, exporting "CalendarPluginInitialize" and "CalendarPluginUninitialize"
   with the types below. Texts are UTF-8 and end at their terminator or at their field's end.
   Records handed to the callbacks are read only during the call. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calls the engine never makes keep their slot in the tables. */
typedef void (*QuiloCalendarClientPluginUnusedFunc)(void);

typedef struct QuiloCalendarClientPluginDate
{
    uint16_t year;
    uint16_t month; /* 1 to 12 */
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
} QuiloCalendarClientPluginDate;

typedef struct QuiloCalendarClientPluginAttendee
{
    char name[256];
    char email[256];
    int32_t role;   /* QUILO_ATTENDEEPARTICIPATIONROLE_ */
    int32_t status; /* QUILO_ATTENDEEPARTICIPATIONSTATUS_ */
} QuiloCalendarClientPluginAttendee;

typedef struct QuiloCalendarClientPluginMeeting
{
    char id[256];
    char start[64]; /* date-time texts as the service writes them */
    char end[64];
    char ownerName[256];
    char ownerEmail[256];
    char subject[256];
    char location[516]; /* bytes after its terminator are the service's own */
    uint32_t bodyLength;
    const char* body; /* may be NULL */
    uint32_t attendeeCount;
    const QuiloCalendarClientPluginAttendee* attendees; /* may be NULL */
} QuiloCalendarClientPluginMeeting;

typedef struct QuiloCalendarClientPluginMeetingList
{
    uint32_t count;
    const QuiloCalendarClientPluginMeeting* meetings; /* may be NULL */
} QuiloCalendarClientPluginMeetingList;

/* Arguments named unused are not read by the engine. context is what CalendarClientSetUserData gave. */
typedef void (*CalendarFeedbackConnectCallbackFunc)(void* unused0, void* unused1, int32_t result, void* context);
typedef void (*CalendarFeedbackMeetingEventNotificationCallbackFunc)(void* unused0, void* unused1, void* unused2,
                                                                     const QuiloCalendarClientPluginMeeting* meeting,
                                                                     void* context);
typedef void (*CalendarFeedbackGetMeetingResultsCallbackFunc)(void* unused0, void* unused1, int32_t result,
                                                              const QuiloCalendarClientPluginMeetingList* meetings,
                                                              void* unused2, void* context);
typedef void (*CalendarFeedbackMeetingByServiceCallbackFunc)(void* unused0, void* unused1,
                                                             const QuiloCalendarClientPluginMeeting* meeting,
                                                             void* unused2, void* context);

/* The calendar's callbacks, handed over once per client and valid while the client lives. */
typedef struct CalendarClientPluginFeedback
{
    QuiloCalendarClientPluginUnusedFunc slot0;
    CalendarFeedbackConnectCallbackFunc CalendarFeedbackConnectCallback; /* result: QUILO_CALENDARSERVICECODE_ */
    QuiloCalendarClientPluginUnusedFunc slot2;
    CalendarFeedbackMeetingEventNotificationCallbackFunc CalendarFeedbackMeetingEventNotificationCallback;
    CalendarFeedbackGetMeetingResultsCallbackFunc CalendarFeedbackGetMeetingResultsCallback; /* QUILO_MEETINGSEARCHRESULT_ */
    CalendarFeedbackMeetingByServiceCallbackFunc CalendarFeedbackMeetingCreatedByServiceCallback;
    CalendarFeedbackMeetingByServiceCallbackFunc CalendarFeedbackMeetingUpdatedByServiceCallback;
    CalendarFeedbackMeetingByServiceCallbackFunc CalendarFeedbackMeetingRemovedByServiceCallback;
} CalendarClientPluginFeedback;

/* A NULL client refuses the calendar. */
typedef void (*CalendarClientCreateFunc)(void** client, const char* serviceId, const char* unused0,
                                         const char* unused1, const char* calendarName, const char* unused2);
typedef void (*CalendarClientSetUserDataFunc)(void* client, void* context);
typedef int (*CalendarClientConnectFunc)(void* client);
typedef int (*CalendarClientSetServiceFeedbackFunc)(void* client, const CalendarClientPluginFeedback* feedback);
typedef int (*CalendarClientSearchMeetingsFunc)(void* client, const char* search, QuiloCalendarClientPluginDate begin,
                                                QuiloCalendarClientPluginDate end, uint32_t index, uint32_t pageSize);

/* Filled by CalendarPluginInitialize; the engine never calls the unused slots. */
typedef struct QuiloCalendarClientPluginInterface
{
    QuiloCalendarClientPluginUnusedFunc slot0;
    CalendarClientCreateFunc CalendarClientCreate;
    QuiloCalendarClientPluginUnusedFunc slot2;
    CalendarClientSetUserDataFunc CalendarClientSetUserData;
    QuiloCalendarClientPluginUnusedFunc slot4;
    CalendarClientConnectFunc CalendarClientConnect;
    CalendarClientSetServiceFeedbackFunc CalendarClientSetServiceFeedback;
    CalendarClientSearchMeetingsFunc CalendarClientSearchMeetings;
} QuiloCalendarClientPluginInterface;

/* Called once, from any thread, when the service has shut down; it unloads the library. A thread of
   the plug-in must not run the library's code after calling it: starting a thread with the
   completion itself as its start routine is one way (it answers NULL). */
typedef void* (*QuiloCalendarPluginCompletionFunc)(void* context);

/* "CalendarPluginInitialize": nonzero when the service fills the table and accepts serviceName. */
typedef int (*CalendarPluginInitializeFunc)(QuiloCalendarClientPluginInterface* operations, const char* serviceName);
/* "CalendarPluginUninitialize": its result is not used. */
typedef int (*CalendarPluginUninitializeFunc)(QuiloCalendarPluginCompletionFunc completion, void* context);

#ifdef __cplusplus
}

#if defined(__x86_64__)
#include <cstddef>
static_assert(sizeof(QuiloCalendarClientPluginAttendee) == 520);
static_assert(offsetof(QuiloCalendarClientPluginAttendee, role) == 512);
static_assert(offsetof(QuiloCalendarClientPluginMeeting, location) == 1152);
static_assert(offsetof(QuiloCalendarClientPluginMeeting, bodyLength) == 1668);
static_assert(offsetof(QuiloCalendarClientPluginMeeting, body) == 1672);
static_assert(offsetof(QuiloCalendarClientPluginMeeting, attendeeCount) == 1680);
static_assert(offsetof(QuiloCalendarClientPluginMeeting, attendees) == 1688);
static_assert(sizeof(QuiloCalendarClientPluginMeeting) == 1696);
static_assert(sizeof(QuiloCalendarClientPluginDate) == 10);
static_assert(sizeof(QuiloCalendarClientPluginInterface) == 8 * sizeof(void*));
static_assert(sizeof(CalendarClientPluginFeedback) == 8 * sizeof(void*));
#endif
#endif

#endif
