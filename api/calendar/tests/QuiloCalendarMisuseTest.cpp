#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/calendar/QuiloCalendar.h"
#include "api/calendar/QuiloCalendarLog.h"
#include "api/calendar/QuiloCalendarManager.h"
#include "api/calendar/QuiloGateway.h"
#include "api/calendar/QuiloMeeting.h"
#include "api/calendar/QuiloMeetingAttendee.h"
#include "api/calendar/tests/CalendarTestSupport.h"
#include "api/include/quilo/QuiloGateway.h"
#include "tests/support/HandleMisuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

/* Every public calendar call handed a handle that holds nothing, or a NULL where it needs a pointer,
   reports its failure instead of crashing. */

namespace
{
namespace QUILO_UNITY_ID
{

void OnSuccess(QuiloGateway*) {}
void OnFailure(QuiloGateway*, QuiloGatewayFailReason) {}
void OnDisconnected(QuiloGateway*, QuiloGatewayDisconnectReason) {}

ZelAllocator* Allocator()
{
    return ZelAllocatorGetDefault();
}

using Call = quilo_test::MisuseCall<ZelSharedPtr>;
using Subject = quilo_test::MisuseSubject<ZelSharedPtr>;

PluginMeeting& Record()
{
    static PluginMeeting record("m1", "Weekly", "Room 4");
    return record;
}

/* A live calendar that calls on other objects can be handed. */
struct LiveCalendar
{
    QuiloCalendar handle;
    LiveCalendar()
    {
        EXPECT_NE(nullptr, QuiloCalendarConstruct(&handle, NULL, NULL, "svc", "cal", Allocator()));
    }
    ~LiveCalendar() { QuiloCalendarDestruct(&handle); }
};

std::vector<Subject> Subjects(QuiloCalendar* liveCalendar)
{
    static int marker;
    return {
        {"gateway",
         [](ZelSharedPtr* h) { return QuiloGatewayConstruct(h, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloGatewayDestruct(h); },
         {
             {"QuiloGatewayConnect",
              [](ZelSharedPtr* h) {
                  return !QuiloGatewayConnect(h, "host", "token", "name", "room", OnSuccess, OnFailure,
                                              OnDisconnected);
              }},
             {"QuiloGatewayDisconnect", [](ZelSharedPtr* h) { return QuiloGatewayDisconnect(h), true; }},
             {"QuiloGatewaySetUserData",
              [](ZelSharedPtr* h) { return QuiloGatewaySetUserData(h, &marker), true; }},
             {"QuiloGatewayGetUserData", [](ZelSharedPtr* h) { return QuiloGatewayGetUserData(h) == NULL; }},
             {"QuiloGatewayDestruct", [](ZelSharedPtr* h) { return QuiloGatewayDestruct(h), true; }},
         }},
        {"calendar",
         [](ZelSharedPtr* h)
         { return QuiloCalendarConstruct(h, NULL, NULL, "svc", "cal", Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloCalendarDestruct(h); },
         {
             {"QuiloCalendarSetServiceInterface",
              [](ZelSharedPtr* h)
              {
                  QuiloCalendarClientPluginInterface operations = {};
                  return !QuiloCalendarSetServiceInterface(h, &operations);
              }},
             {"QuiloCalendarConnect", [](ZelSharedPtr* h) { return !QuiloCalendarConnect(h, NULL); }},
             {"QuiloCalendarSearchMeetings", [](ZelSharedPtr* h)
              { return !QuiloCalendarSearchMeetings(h, "", "20240101T000000Z", "20240201T000000Z", 0, 10); }},
             {"QuiloCalendarCreateMeeting",
              [](ZelSharedPtr* h) { return !QuiloCalendarCreateMeeting(h, NULL, NULL, ""); }},
             {"QuiloCalendarUpdateMeeting",
              [](ZelSharedPtr* h) { return !QuiloCalendarUpdateMeeting(h, NULL, NULL, ""); }},
             {"QuiloCalendarRemoveMeeting",
              [](ZelSharedPtr* h) { return !QuiloCalendarRemoveMeeting(h, NULL, NULL, ""); }},
             {"QuiloCalendarGetMeetingsByMonth",
              [](ZelSharedPtr* h) { return !QuiloCalendarGetMeetingsByMonth(h, 2024, 1, ""); }},
             {"QuiloCalendarGetMeetingsByWeek",
              [](ZelSharedPtr* h) { return !QuiloCalendarGetMeetingsByWeek(h, 2024, 1, 8, ""); }},
             {"QuiloCalendarGetMeetingsByDay",
              [](ZelSharedPtr* h) { return !QuiloCalendarGetMeetingsByDay(h, 2024, 1, 8, ""); }},
             {"QuiloCalendarGetId", [](ZelSharedPtr* h) { return QuiloCalendarGetId(h) == NULL; }},
             {"QuiloCalendarGetServiceType",
              [](ZelSharedPtr* h) { return QuiloCalendarGetServiceType(h) == NULL; }},
             {"QuiloCalendarGetServiceState", [](ZelSharedPtr* h)
              { return QuiloCalendarGetServiceState(h) == QUILO_CALENDARSTATE_Unavailable; }},
             {"QuiloCalendarSetRoomIdMatchString",
              [](ZelSharedPtr* h) { return !QuiloCalendarSetRoomIdMatchString(h, "room"); }},
             {"QuiloCalendarSetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarSetUserData(h, &marker), true; }},
             {"QuiloCalendarGetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarGetUserData(h) == NULL; }},
             {"QuiloCalendarDestruct", [](ZelSharedPtr* h) { return QuiloCalendarDestruct(h), true; }},
         }},
        {"calendar feedback",
         [](ZelSharedPtr* h)
         {
             return QuiloCalendarFeedbackConstruct(h, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                                   NULL, Allocator()) != NULL;
         },
         [](ZelSharedPtr* h) { QuiloCalendarFeedbackDestruct(h); },
         {
             {"QuiloCalendarFeedbackSetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarFeedbackSetUserData(h, &marker), true; }},
             {"QuiloCalendarFeedbackGetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarFeedbackGetUserData(h) == NULL; }},
             {"QuiloCalendarFeedbackDestruct",
              [](ZelSharedPtr* h) { return QuiloCalendarFeedbackDestruct(h), true; }},
         }},
        {"calendar manager",
         [](ZelSharedPtr* h) { return QuiloCalendarManagerConstruct(h, NULL, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloCalendarManagerDestruct(h); },
         {
             {"QuiloCalendarManagerRegisterCalendarService", [](ZelSharedPtr* h)
              { return !QuiloCalendarManagerRegisterCalendarService(h, "svc", "lib.so"); }},
             {"QuiloCalendarManagerLoadSvcLibrary",
              [](ZelSharedPtr* h) { return !QuiloCalendarManagerLoadSvcLibrary(h); }},
             {"QuiloCalendarManagerGetServiceStatus", [](ZelSharedPtr* h)
              { return QuiloCalendarManagerGetServiceStatus(h, "svc") == QUILO_CALENDARSERVICESTATUS_Init; }},
             {"QuiloCalendarManagerInitialize",
              [](ZelSharedPtr* h) { return !QuiloCalendarManagerInitialize(h); }},
             {"QuiloCalendarManagerUninitialize",
              [](ZelSharedPtr* h) { return !QuiloCalendarManagerUninitialize(h); }},
             {"QuiloCalendarManagerCreateCalendarInstance", [](ZelSharedPtr* h)
              { return !QuiloCalendarManagerCreateCalendarInstance(h, NULL, "svc", "cal", "t"); }},
             /* Without a manager the caller's calendar handle is left alone. */
             {"QuiloCalendarManagerDeleteCalendarInstance",
              [liveCalendar](ZelSharedPtr* h)
              {
                  QuiloCalendarManagerDeleteCalendarInstance(h, liveCalendar);
                  return QuiloCalendarGetId(liveCalendar) != NULL;
              }},
             {"QuiloCalendarManagerGetCalendarTypes",
              [](ZelSharedPtr* h)
              {
                  ZelVector_ZelUint types;
                  return !QuiloCalendarManagerGetCalendarTypes(h, &types);
              }},
             {"QuiloCalendarManagerSetCalendarTypes",
              [](ZelSharedPtr* h)
              {
                  ZelVector_ZelUint types;
                  return !QuiloCalendarManagerSetCalendarTypes(h, &types);
              }},
             {"QuiloCalendarManagerSetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarManagerSetUserData(h, &marker), true; }},
             {"QuiloCalendarManagerGetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarManagerGetUserData(h) == NULL; }},
             {"QuiloCalendarManagerDestruct",
              [](ZelSharedPtr* h) { return QuiloCalendarManagerDestruct(h), true; }},
         }},
        {"calendar manager feedback",
         [](ZelSharedPtr* h)
         { return QuiloCalendarManagerFeedbackConstruct(h, NULL, NULL, NULL, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloCalendarManagerFeedbackDestruct(h); },
         {
             {"QuiloCalendarManagerFeedbackSetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarManagerFeedbackSetUserData(h, &marker), true; }},
             {"QuiloCalendarManagerFeedbackGetUserData",
              [](ZelSharedPtr* h) { return QuiloCalendarManagerFeedbackGetUserData(h) == NULL; }},
             {"QuiloCalendarManagerFeedbackDestruct",
              [](ZelSharedPtr* h) { return QuiloCalendarManagerFeedbackDestruct(h), true; }},
         }},
        {"meeting",
         [](ZelSharedPtr* h)
         { return QuiloMeetingConstructFromPluginMeeting(h, &Record().record, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloMeetingDestruct(h); },
         {
             {"QuiloMeetingGetId", [](ZelSharedPtr* h) { return QuiloMeetingGetId(h) == NULL; }},
             {"QuiloMeetingGetStartDateTime",
              [](ZelSharedPtr* h) { return QuiloMeetingGetStartDateTime(h) == NULL; }},
             {"QuiloMeetingGetEndDateTime",
              [](ZelSharedPtr* h) { return QuiloMeetingGetEndDateTime(h) == NULL; }},
             {"QuiloMeetingGetOwnerName",
              [](ZelSharedPtr* h) { return QuiloMeetingGetOwnerName(h) == NULL; }},
             {"QuiloMeetingGetOwnerEmail",
              [](ZelSharedPtr* h) { return QuiloMeetingGetOwnerEmail(h) == NULL; }},
             {"QuiloMeetingGetSubject", [](ZelSharedPtr* h) { return QuiloMeetingGetSubject(h) == NULL; }},
             {"QuiloMeetingGetLocation", [](ZelSharedPtr* h) { return QuiloMeetingGetLocation(h) == NULL; }},
             {"QuiloMeetingGetBody", [](ZelSharedPtr* h) { return QuiloMeetingGetBody(h) == NULL; }},
             {"QuiloMeetingRetrieveBody",
              [](ZelSharedPtr* h) { return QuiloMeetingRetrieveBody(h) == NULL; }},
             {"QuiloMeetingGetQuiloMeetingRoomId",
              [](ZelSharedPtr* h) { return QuiloMeetingGetQuiloMeetingRoomId(h) == NULL; }},
             {"QuiloMeetingGetType",
              [](ZelSharedPtr* h) { return QuiloMeetingGetType(h) == QUILO_MEETINGTYPE_Standard; }},
             {"QuiloMeetingGetAttendees",
              [](ZelSharedPtr* h)
              {
                  ZelVector_QuiloMeetingAttendee attendees;
                  ZelVector_QuiloMeetingAttendeeConstructN(&attendees, 0, NULL, Allocator());
                  bool failed = !QuiloMeetingGetAttendees(h, &attendees);
                  ZelVector_QuiloMeetingAttendeeDestruct(&attendees);
                  return failed;
              }},
             {"QuiloMeetingGetAttendeesByRole",
              [](ZelSharedPtr* h)
              {
                  ZelVector_QuiloMeetingAttendee attendees = {};
                  return !QuiloMeetingGetAttendeesByRole(h, &attendees,
                                                         QUILO_ATTENDEEPARTICIPATIONROLE_Chair);
              }},
             {"QuiloMeetingAddAttendee",
              [](ZelSharedPtr* h)
              {
                  QuiloMeetingAttendee attendee = {};
                  return !QuiloMeetingAddAttendee(h, &attendee);
              }},
             {"QuiloMeetingRemoveAttendee",
              [](ZelSharedPtr* h)
              {
                  QuiloMeetingAttendee attendee = {};
                  return !QuiloMeetingRemoveAttendee(h, &attendee);
              }},
             {"QuiloMeetingRespondToInvite",
              [](ZelSharedPtr* h)
              {
                  QuiloMeetingAttendee attendee = {};
                  return !QuiloMeetingRespondToInvite(h, &attendee,
                                                      QUILO_ATTENDEEPARTICIPATIONSTATUS_Accepted);
              }},
             {"QuiloMeetingSetUserData",
              [](ZelSharedPtr* h) { return QuiloMeetingSetUserData(h, &marker), true; }},
             {"QuiloMeetingGetUserData", [](ZelSharedPtr* h) { return QuiloMeetingGetUserData(h) == NULL; }},
             {"QuiloMeetingDestruct", [](ZelSharedPtr* h) { return QuiloMeetingDestruct(h), true; }},
         }},
        {"meeting feedback",
         [](ZelSharedPtr* h) { return QuiloMeetingFeedbackConstruct(h, NULL, NULL, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloMeetingFeedbackDestruct(h); },
         {
             {"QuiloMeetingFeedbackSetUserData",
              [](ZelSharedPtr* h) { return QuiloMeetingFeedbackSetUserData(h, &marker), true; }},
             {"QuiloMeetingFeedbackGetUserData",
              [](ZelSharedPtr* h) { return QuiloMeetingFeedbackGetUserData(h) == NULL; }},
             {"QuiloMeetingFeedbackDestruct",
              [](ZelSharedPtr* h) { return QuiloMeetingFeedbackDestruct(h), true; }},
         }},
    };
}

/* A NULL handle, one that never held an object, and one whose object was destructed through it. */
TEST(QuiloCalendarMisuse, EveryCallOnAHandleWithoutAnObjectFails)
{
    LiveCalendar live;
    for (const Subject& subject : Subjects(&live.handle))
        quilo_test::ExpectEveryCallWithoutAnObjectFails(subject);
    EXPECT_STREQ("cal", ZelStringCStr(QuiloCalendarGetId(&live.handle)));
}

/* The calendar's own line for a missing operations table, and the search's for missing times. */
TEST(QuiloCalendarMisuse, NullArgumentsOfALiveCalendarFailWithTheirLines)
{
    LiveCalendar live;
    ZelLogCapture capture(QuiloCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(QuiloCalendarSetServiceInterface(&live.handle, NULL));
    EXPECT_FALSE(QuiloCalendarSearchMeetings(&live.handle, NULL, NULL, "20240201T000000Z", 0, 10));
    EXPECT_FALSE(QuiloCalendarSearchMeetings(&live.handle, NULL, "20240101T000000Z", NULL, 0, 10));
    std::vector<std::string> expected = {
        "QuiloCalendarSetServiceInterface: QuiloCalendarClientPluginInterface is NULL",
        "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid",
        "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid",
    };
    EXPECT_EQ(expected, capture.Messages());
}

TEST(QuiloCalendarMisuse, NullArgumentsOfLiveObjectsFail)
{
    LiveCalendar live;
    QuiloCalendarManager manager;
    ASSERT_NE(nullptr, QuiloCalendarManagerConstruct(&manager, NULL, Allocator()));
    QuiloMeeting meeting;
    ASSERT_NE(nullptr, QuiloMeetingConstructFromPluginMeeting(&meeting, &Record().record, Allocator()));
    QuiloGateway gateway;
    ASSERT_NE(nullptr, QuiloGatewayConstruct(&gateway, Allocator()));

    ZelString name, email;
    ZelStringConstructCStr(&name, "Ann", Allocator());
    ZelStringConstructCStr(&email, "ann@example.net", Allocator());
    QuiloMeetingAttendee attendee, out;
    ASSERT_NE(nullptr,
              QuiloMeetingAttendeeConstruct(&attendee, &name, &email, QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                            QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized));
    QuiloCalendarClientPluginAttendee pluginAttendee = {};
    QuiloFormField field;
    ASSERT_NE(nullptr, QuiloFormFieldConstructDefault(&field, Allocator()));
    QuiloFormFieldOption option;
    ASSERT_NE(nullptr, QuiloFormFieldOptionConstructDefault(&option, Allocator()));
    QuiloFormField fieldOut;
    QuiloFormFieldOption optionOut;
    QuiloCalendar calendarOut;
    QuiloCalendarManager managerOut;
    QuiloMeeting meetingOut;
    ZelString text;

    struct Case
    {
        const char* name;
        std::function<bool()> failed;
    };
    const Case cases[] = {
        {"QuiloGatewayConstruct without a handle", [] { return !QuiloGatewayConstruct(NULL, Allocator()); }},
        {"QuiloGatewayConstruct without an allocator",
         [&] { return !QuiloGatewayConstruct(&gateway, NULL) && QuiloGatewayGetUserData(&gateway) == NULL; }},
        {"QuiloCalendarConstruct without a handle",
         [] { return !QuiloCalendarConstruct(NULL, NULL, NULL, "svc", "cal", Allocator()); }},
        {"QuiloCalendarConstruct without an allocator",
         [&] { return !QuiloCalendarConstruct(&calendarOut, NULL, NULL, "svc", "cal", NULL); }},
        {"QuiloCalendarFeedbackConstruct without a handle",
         []
         {
             return !QuiloCalendarFeedbackConstruct(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                                    NULL, NULL, Allocator());
         }},
        {"QuiloCalendarManagerConstruct without a handle",
         [] { return !QuiloCalendarManagerConstruct(NULL, NULL, Allocator()); }},
        {"QuiloCalendarManagerConstruct without an allocator",
         [&] { return !QuiloCalendarManagerConstruct(&managerOut, NULL, NULL); }},
        {"QuiloCalendarManagerFeedbackConstruct without a handle",
         [] { return !QuiloCalendarManagerFeedbackConstruct(NULL, NULL, NULL, NULL, Allocator()); }},
        {"QuiloCalendarManagerRegisterCalendarService without a name",
         [&] { return !QuiloCalendarManagerRegisterCalendarService(&manager, NULL, "lib.so"); }},
        {"QuiloCalendarManagerRegisterCalendarService without a library",
         [&]
         {
             return !QuiloCalendarManagerRegisterCalendarService(&manager, "svc", NULL) &&
                    QuiloCalendarManagerLoadSvcLibrary(&manager);
         }},
        {"QuiloCalendarManagerGetServiceStatus without a name",
         [&] {
             return QuiloCalendarManagerGetServiceStatus(&manager, NULL) == QUILO_CALENDARSERVICESTATUS_Init;
         }},
        {"QuiloCalendarManagerDeleteCalendarInstance without a calendar",
         [&] { return QuiloCalendarManagerDeleteCalendarInstance(&manager, NULL), true; }},
        {"QuiloCalendarManagerGetCalendarTypes without a list",
         [&] { return !QuiloCalendarManagerGetCalendarTypes(&manager, NULL); }},
        {"QuiloCalendarManagerSetCalendarTypes without a list",
         [&] { return !QuiloCalendarManagerSetCalendarTypes(&manager, NULL); }},
        {"QuiloMeetingFeedbackConstruct without a handle",
         [] { return !QuiloMeetingFeedbackConstruct(NULL, NULL, NULL, Allocator()); }},
        {"QuiloMeetingConstructFromPluginMeeting without a handle",
         [] { return !QuiloMeetingConstructFromPluginMeeting(NULL, &Record().record, Allocator()); }},
        {"QuiloMeetingConstructFromPluginMeeting without a record",
         [&] { return !QuiloMeetingConstructFromPluginMeeting(&meetingOut, NULL, Allocator()); }},
        {"QuiloMeetingConstructFromPluginMeeting without an allocator",
         [&] { return !QuiloMeetingConstructFromPluginMeeting(&meetingOut, &Record().record, NULL); }},
        {"QuiloMeetingGetAttendees without a list",
         [&] { return !QuiloMeetingGetAttendees(&meeting, NULL); }},
        {"QuiloMeetingGetAttendeesByRole without a list", [&]
         { return !QuiloMeetingGetAttendeesByRole(&meeting, NULL, QUILO_ATTENDEEPARTICIPATIONROLE_Chair); }},
        {"QuiloMeetingAddAttendee without an attendee",
         [&] { return !QuiloMeetingAddAttendee(&meeting, NULL); }},
        {"QuiloMeetingRemoveAttendee without an attendee",
         [&] { return !QuiloMeetingRemoveAttendee(&meeting, NULL); }},
        {"QuiloMeetingRespondToInvite without an attendee",
         [&] {
             return !QuiloMeetingRespondToInvite(&meeting, NULL, QUILO_ATTENDEEPARTICIPATIONSTATUS_Accepted);
         }},
        {"QuiloMeetingAttendeeConstruct without storage",
         [&]
         {
             return !QuiloMeetingAttendeeConstruct(NULL, &name, &email, QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                                   QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized);
         }},
        {"QuiloMeetingAttendeeConstruct without a name",
         [&]
         {
             return !QuiloMeetingAttendeeConstruct(&out, NULL, &email, QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                                   QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized);
         }},
        {"QuiloMeetingAttendeeConstruct without an e-mail",
         [&]
         {
             return !QuiloMeetingAttendeeConstruct(&out, &name, NULL, QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                                   QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized);
         }},
        {"QuiloMeetingAttendeeConstructFromPluginAttendee without storage", [&]
         { return !QuiloMeetingAttendeeConstructFromPluginAttendee(NULL, &pluginAttendee, Allocator()); }},
        {"QuiloMeetingAttendeeConstructFromPluginAttendee without a record",
         [&] { return !QuiloMeetingAttendeeConstructFromPluginAttendee(&out, NULL, Allocator()); }},
        {"QuiloMeetingAttendeeConstructFromPluginAttendee without an allocator",
         [&] { return !QuiloMeetingAttendeeConstructFromPluginAttendee(&out, &pluginAttendee, NULL); }},
        {"QuiloCalendarClientPluginTextConstruct without storage",
         [] { return !QuiloCalendarClientPluginTextConstruct(NULL, "x", 1, Allocator()); }},
        {"QuiloCalendarClientPluginTextConstruct without an allocator",
         [&] { return !QuiloCalendarClientPluginTextConstruct(&text, "x", 1, NULL); }},
        {"QuiloMeetingAttendeeConstructCopy without storage",
         [&] { return !QuiloMeetingAttendeeConstructCopy(NULL, &attendee); }},
        {"QuiloMeetingAttendeeConstructCopy without a source",
         [&] { return !QuiloMeetingAttendeeConstructCopy(&out, NULL); }},
        {"QuiloMeetingAttendeeAssign without a target",
         [&] { return !QuiloMeetingAttendeeAssign(NULL, &attendee); }},
        {"QuiloMeetingAttendeeAssign without a source",
         [&] { return !QuiloMeetingAttendeeAssign(&attendee, NULL); }},
        {"QuiloMeetingAttendeeEqual without the first",
         [&] { return !QuiloMeetingAttendeeEqual(NULL, &attendee); }},
        {"QuiloMeetingAttendeeEqual without the second",
         [&] { return !QuiloMeetingAttendeeEqual(&attendee, NULL); }},
        {"QuiloMeetingAttendeeDestruct without an attendee",
         [] { return QuiloMeetingAttendeeDestruct(NULL), true; }},
        {"QuiloFormFieldOptionConstructDefault without storage",
         [] { return !QuiloFormFieldOptionConstructDefault(NULL, Allocator()); }},
        {"QuiloFormFieldOptionConstructDefault without an allocator",
         [&] { return !QuiloFormFieldOptionConstructDefault(&optionOut, NULL); }},
        {"QuiloFormFieldOptionConstructCopy without storage",
         [&] { return !QuiloFormFieldOptionConstructCopy(NULL, &option); }},
        {"QuiloFormFieldOptionConstructCopy without a source",
         [&] { return !QuiloFormFieldOptionConstructCopy(&optionOut, NULL); }},
        {"QuiloFormFieldOptionAssign without a target",
         [&] { return !QuiloFormFieldOptionAssign(NULL, &option); }},
        {"QuiloFormFieldOptionAssign without a source",
         [&] { return !QuiloFormFieldOptionAssign(&option, NULL); }},
        {"QuiloFormFieldOptionDestruct without an option",
         [] { return QuiloFormFieldOptionDestruct(NULL), true; }},
        {"QuiloFormFieldConstructDefault without storage",
         [] { return !QuiloFormFieldConstructDefault(NULL, Allocator()); }},
        {"QuiloFormFieldConstructDefault without an allocator",
         [&] { return !QuiloFormFieldConstructDefault(&fieldOut, NULL); }},
        {"QuiloFormFieldConstructCopy without storage",
         [&] { return !QuiloFormFieldConstructCopy(NULL, &field); }},
        {"QuiloFormFieldConstructCopy without a source",
         [&] { return !QuiloFormFieldConstructCopy(&fieldOut, NULL); }},
        {"QuiloFormFieldAssign without a target", [&] { return !QuiloFormFieldAssign(NULL, &field); }},
        {"QuiloFormFieldAssign without a source", [&] { return !QuiloFormFieldAssign(&field, NULL); }},
        {"QuiloFormFieldDestruct without a field", [] { return QuiloFormFieldDestruct(NULL), true; }},
        {"QuiloFormFieldEqual without fields", [] { return !QuiloFormFieldEqual(NULL, NULL); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.failed());
    }

    QuiloFormFieldOptionDestruct(&option);
    QuiloFormFieldDestruct(&field);
    QuiloMeetingAttendeeDestruct(&attendee);
    ZelStringDestruct(&email);
    ZelStringDestruct(&name);
    QuiloGatewayDestruct(&gateway);
    QuiloMeetingDestruct(&meeting);
    QuiloCalendarManagerDestruct(&manager);
}

/* One instance stands for every public vector: they are all made by one macro. */
TEST(QuiloCalendarMisuse, VectorCallsRefuseNullsAndPositionsOutsideTheVector)
{
    ZelString name, email;
    ZelStringConstructCStr(&name, "Ann", Allocator());
    ZelStringConstructCStr(&email, "ann@example.net", Allocator());
    QuiloMeetingAttendee a;
    ASSERT_NE(nullptr, QuiloMeetingAttendeeConstruct(&a, &name, &email, QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                                     QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized));
    ZelVector_QuiloMeetingAttendee v, other;
    ASSERT_NE(nullptr, ZelVector_QuiloMeetingAttendeeConstructN(&v, 2, &a, Allocator()));
    QuiloMeetingAttendee* outside = v.end + 1;

    struct Case
    {
        const char* name;
        std::function<bool()> failed;
    };
    const Case cases[] = {
        {"ConstructN without a vector",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructN(NULL, 0, NULL, Allocator()); }},
        {"ConstructN without a value",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructN(&other, 1, NULL, Allocator()); }},
        {"ConstructN without an allocator",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructN(&other, 0, NULL, NULL); }},
        {"ConstructRange without a vector",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructRange(NULL, v.begin, v.end, Allocator()); }},
        {"ConstructRange with one end NULL",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructRange(&other, v.begin, NULL, Allocator()); }},
        {"ConstructRange backwards",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructRange(&other, v.end, v.begin, Allocator()); }},
        {"ConstructCopy without a vector",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructCopy(NULL, &v); }},
        {"ConstructCopy without a source",
         [&] { return !ZelVector_QuiloMeetingAttendeeConstructCopy(&other, NULL); }},
        {"Destruct without a vector", [] { return ZelVector_QuiloMeetingAttendeeDestruct(NULL), true; }},
        {"Assign without a vector", [&] { return !ZelVector_QuiloMeetingAttendeeAssign(NULL, &v); }},
        {"Assign without a source", [&] { return !ZelVector_QuiloMeetingAttendeeAssign(&v, NULL); }},
        {"Swap without the first", [&] { return !ZelVector_QuiloMeetingAttendeeSwap(NULL, &v); }},
        {"Swap without the second", [&] { return !ZelVector_QuiloMeetingAttendeeSwap(&v, NULL); }},
        {"Reserve without a vector", [] { return !ZelVector_QuiloMeetingAttendeeReserve(NULL, 4); }},
        {"PushBack without a vector", [&] { return !ZelVector_QuiloMeetingAttendeePushBack(NULL, &a); }},
        {"PushBack without a value", [&] { return !ZelVector_QuiloMeetingAttendeePushBack(&v, NULL); }},
        {"Insert without a vector", [&] { return !ZelVector_QuiloMeetingAttendeeInsert(NULL, NULL, &a); }},
        {"Insert without a value", [&] { return !ZelVector_QuiloMeetingAttendeeInsert(&v, v.begin, NULL); }},
        {"Insert at NULL", [&] { return !ZelVector_QuiloMeetingAttendeeInsert(&v, NULL, &a); }},
        {"Insert past the end", [&] { return !ZelVector_QuiloMeetingAttendeeInsert(&v, outside, &a); }},
        {"InsertN without a vector",
         [&] { return !ZelVector_QuiloMeetingAttendeeInsertN(NULL, NULL, 1, &a); }},
        {"InsertN without a value",
         [&] { return !ZelVector_QuiloMeetingAttendeeInsertN(&v, v.end, 1, NULL); }},
        {"InsertN past the end", [&] { return !ZelVector_QuiloMeetingAttendeeInsertN(&v, outside, 1, &a); }},
        {"InsertRange without a vector",
         [&] { return !ZelVector_QuiloMeetingAttendeeInsertRange(NULL, NULL, &a, &a + 1); }},
        {"InsertRange with one end NULL",
         [&] { return !ZelVector_QuiloMeetingAttendeeInsertRange(&v, v.end, &a, NULL); }},
        {"InsertRange past the end",
         [&] { return !ZelVector_QuiloMeetingAttendeeInsertRange(&v, outside, &a, &a + 1); }},
        {"Erase without a vector", [&] { return !ZelVector_QuiloMeetingAttendeeErase(NULL, v.begin); }},
        {"Erase at NULL", [&] { return !ZelVector_QuiloMeetingAttendeeErase(&v, NULL); }},
        {"Erase at the end", [&] { return !ZelVector_QuiloMeetingAttendeeErase(&v, v.end); }},
        {"EraseRange without a vector",
         [&] { return !ZelVector_QuiloMeetingAttendeeEraseRange(NULL, v.begin, v.end); }},
        {"EraseRange with one end NULL",
         [&] { return !ZelVector_QuiloMeetingAttendeeEraseRange(&v, v.begin, NULL); }},
        {"EraseRange past the end",
         [&] { return !ZelVector_QuiloMeetingAttendeeEraseRange(&v, v.begin, outside); }},
        {"Clear without a vector", [] { return ZelVector_QuiloMeetingAttendeeClear(NULL), true; }},
        {"Resize without a vector", [&] { return !ZelVector_QuiloMeetingAttendeeResize(NULL, 3, &a); }},
        {"Resize growing without a value",
         [&] { return !ZelVector_QuiloMeetingAttendeeResize(&v, 3, NULL); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.failed());
    }
    /* Nothing refused touched the vector; a shrink needs no value and an empty one takes NULL places. */
    EXPECT_EQ(2, v.end - v.begin);
    EXPECT_TRUE(ZelVector_QuiloMeetingAttendeeResize(&v, 1, NULL));
    EXPECT_EQ(1, v.end - v.begin);
    ASSERT_NE(nullptr, ZelVector_QuiloMeetingAttendeeConstructN(&other, 0, NULL, Allocator()));
    EXPECT_NE(nullptr, ZelVector_QuiloMeetingAttendeeInsert(&other, other.end, &a));
    EXPECT_EQ(1, other.end - other.begin);

    ZelVector_QuiloMeetingAttendeeDestruct(&other);
    ZelVector_QuiloMeetingAttendeeDestruct(&v);
    QuiloMeetingAttendeeDestruct(&a);
    ZelStringDestruct(&email);
    ZelStringDestruct(&name);
}

} // namespace QUILO_UNITY_ID
} // namespace
