#include "api/QuiloClientLog.h"
#include "api/calendar/QuiloMeeting.h"
#include "api/calendar/QuiloMeetingAttendee.h"
#include "api/calendar/tests/CalendarTestSupport.h"
#include "tests/support/SchemaTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Text(const ZelString* s)
{
    return ZelStringCStr(s);
}

const char kLink[] = "https://h.example/flex.html?roomdirect.html&key=K1";

struct RoomLinkCase
{
    const char* name;
    const char* subject;
    const char* location;
    const char* body;
    const char* roomId;
};

TEST(QuiloMeeting, RoomLinkComesFromLocationThenSubjectThenBody)
{
    const RoomLinkCase cases[] = {
        {"location link wins", "https://h.example/flex.html?roomdirect.html&key=S", "Room https://h.example/flex.html?roomdirect.html&key=L\tnext",
         "https://h.example/flex.html?roomdirect.html&key=B", "https://h.example/flex.html?roomdirect.html&key=L"},
        {"first location link lacks key", "see https://h.example/flex.html?roomdirect.html&key=S here",
         "https://h.example/flex.html?roomdirect.html https://h.example/flex.html?roomdirect.html&key=L",
         "", "https://h.example/flex.html?roomdirect.html&key=S"},
        {"body token keeps its brackets", "Review", "Board room", "Join:\r\n<https://h.example/flex.html?roomdirect.html&key=B>\nbye",
         "<https://h.example/flex.html?roomdirect.html&key=B>"},
        {"body token needs no scheme", "x", "y", "a x/flex.html?roomdirect.html&key=Q b", "x/flex.html?roomdirect.html&key=Q"},
        {"markers in any order", "x", "http://h/?roomdirect.html&key=1&flex.html", "", "http://h/?roomdirect.html&key=1&flex.html"},
        {"case matters", "x", "https://h.example/FLEX.HTML?roomdirect.html&key=U", "", ""},
        {"no marker at all", "Plain", "Kitchen", "nothing here", ""},
        {"subject without scheme is not scanned", "h.example/flex.html?roomdirect.html&key=S", "Kitchen", "", ""},
    };
    for (const RoomLinkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginMeeting record("id", c.subject, c.location, c.body);
        QuiloMeeting meeting;
        ASSERT_NE(nullptr, QuiloMeetingConstructFromPluginMeeting(&meeting, &record.record, ZelAllocatorGetDefault()));
        EXPECT_EQ(c.roomId, Text(QuiloMeetingGetQuiloMeetingRoomId(&meeting)));
        QuiloMeetingDestruct(&meeting);
    }
}

TEST(QuiloMeeting, FieldsBodyAndAttendeesFromTheRecord)
{
    PluginMeeting full("m1", "Sync", kLink, "body text");
    full.AddAttendee("Ann", "ann@example.net", QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                     QUILO_ATTENDEEPARTICIPATIONSTATUS_Accepted);
    full.AddAttendee("Bob", "bob@example.net", QUILO_ATTENDEEPARTICIPATIONROLE_Optional,
                     QUILO_ATTENDEEPARTICIPATIONSTATUS_Tentative);
    full.record.bodyLength = 4; /* the length bounds an unterminated body */
    QuiloMeeting meeting;
    ASSERT_NE(nullptr, QuiloMeetingConstructFromPluginMeeting(&meeting, &full.record, ZelAllocatorGetDefault()));
    EXPECT_EQ("m1", Text(QuiloMeetingGetId(&meeting)));
    EXPECT_EQ("20240110T090000Z", Text(QuiloMeetingGetStartDateTime(&meeting)));
    EXPECT_EQ("20240110T094500Z", Text(QuiloMeetingGetEndDateTime(&meeting)));
    EXPECT_EQ("Owner", Text(QuiloMeetingGetOwnerName(&meeting)));
    EXPECT_EQ("owner@example.net", Text(QuiloMeetingGetOwnerEmail(&meeting)));
    EXPECT_EQ("Sync", Text(QuiloMeetingGetSubject(&meeting)));
    EXPECT_EQ(kLink, Text(QuiloMeetingGetLocation(&meeting)));
    EXPECT_EQ("body", Text(QuiloMeetingGetBody(&meeting)));
    EXPECT_EQ(QuiloMeetingGetBody(&meeting), QuiloMeetingRetrieveBody(&meeting));
    EXPECT_EQ(QUILO_MEETINGTYPE_Standard, QuiloMeetingGetType(&meeting));

    ZelVector_QuiloMeetingAttendee attendees;
    ASSERT_NE(nullptr, ZelVector_QuiloMeetingAttendeeConstructN(&attendees, 0, nullptr, ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloMeetingGetAttendees(&meeting, &attendees));
    ASSERT_EQ(2, attendees.end - attendees.begin);
    EXPECT_EQ("Ann", Text(&attendees.begin[0].name));
    EXPECT_EQ(QUILO_ATTENDEEPARTICIPATIONROLE_Optional, attendees.begin[1].role);
    EXPECT_EQ(QUILO_ATTENDEEPARTICIPATIONSTATUS_Tentative, attendees.begin[1].status);

    /* The unserved calls leave everything as it was. */
    QuiloMeetingAttendee extra;
    ZelString name, email;
    ZelStringConstructCStr(&name, "Zed", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&email, "zed@example.net", ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, QuiloMeetingAttendeeConstruct(&extra, &name, &email, QUILO_ATTENDEEPARTICIPATIONROLE_Required,
                                                     QUILO_ATTENDEEPARTICIPATIONSTATUS_None));
    EXPECT_TRUE(QuiloMeetingGetAttendeesByRole(&meeting, &attendees, QUILO_ATTENDEEPARTICIPATIONROLE_Chair));
    EXPECT_TRUE(QuiloMeetingAddAttendee(&meeting, &extra));
    EXPECT_TRUE(QuiloMeetingRemoveAttendee(&meeting, &attendees.begin[0]));
    EXPECT_TRUE(QuiloMeetingRespondToInvite(&meeting, &extra, QUILO_ATTENDEEPARTICIPATIONSTATUS_Declined));
    EXPECT_EQ(2, attendees.end - attendees.begin);
    EXPECT_EQ("Ann", Text(&attendees.begin[0].name));
    ZelVector_QuiloMeetingAttendee again;
    ZelVector_QuiloMeetingAttendeeConstructN(&again, 0, nullptr, ZelAllocatorGetDefault());
    QuiloMeetingGetAttendees(&meeting, &again);
    EXPECT_EQ(2, again.end - again.begin);
    ZelVector_QuiloMeetingAttendeeDestruct(&again);
    QuiloMeetingAttendeeDestruct(&extra);
    ZelStringDestruct(&name);
    ZelStringDestruct(&email);
    ZelVector_QuiloMeetingAttendeeDestruct(&attendees);
    QuiloMeetingDestruct(&meeting);
}

TEST(QuiloMeeting, MissingAndUnterminatedPartsOfTheRecord)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginMeeting&)> change;
        const char* body;
        size_t attendees;
    } cases[] = {
        {"null body with a length", [](PluginMeeting& m) { m.record.body = nullptr; m.record.bodyLength = 40; }, "", 0},
        {"empty body with a length", [](PluginMeeting& m) { m.record.body = ""; m.record.bodyLength = 40; }, "", 0},
        {"roles and states outside their enumerations",
         [](PluginMeeting& m) { m.AddAttendee("a", "a@x", 77, -3); },
         "b", 1},
        {"null attendees with a count",
         [](PluginMeeting& m) {
             m.AddAttendee("a", "a@x", 0, 0);
             m.record.attendees = nullptr;
         },
         "b", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginMeeting record("id", "s", "l", "b");
        c.change(record);
        QuiloMeeting meeting;
        ASSERT_NE(nullptr, QuiloMeetingConstructFromPluginMeeting(&meeting, &record.record, ZelAllocatorGetDefault()));
        EXPECT_EQ(c.body, Text(QuiloMeetingGetBody(&meeting)));
        ZelVector_QuiloMeetingAttendee attendees;
        ZelVector_QuiloMeetingAttendeeConstructN(&attendees, 0, nullptr, ZelAllocatorGetDefault());
        QuiloMeetingGetAttendees(&meeting, &attendees);
        EXPECT_EQ(c.attendees, static_cast<size_t>(attendees.end - attendees.begin));
        for (QuiloMeetingAttendee* a = attendees.begin; a != attendees.end; ++a)
        {
            EXPECT_EQ(QUILO_ATTENDEEPARTICIPATIONROLE_Required, a->role);
            EXPECT_EQ(QUILO_ATTENDEEPARTICIPATIONSTATUS_None, a->status);
        }
        ZelVector_QuiloMeetingAttendeeDestruct(&attendees);
        QuiloMeetingDestruct(&meeting);
    }

    /* Every text filled to its field's end: each stops there. */
    PluginMeeting full("", "", "");
    memset(full.record.id, 'i', sizeof(full.record.id));
    memset(full.record.start, 's', sizeof(full.record.start));
    memset(full.record.subject, 'u', sizeof(full.record.subject));
    memset(full.record.location, 'l', sizeof(full.record.location));
    full.AddAttendee("", "", 0, 0);
    memset(full.attendees[0].name, 'n', sizeof(full.attendees[0].name));
    memset(full.attendees[0].email, 'e', sizeof(full.attendees[0].email));
    QuiloMeeting meeting;
    ASSERT_NE(nullptr, QuiloMeetingConstructFromPluginMeeting(&meeting, &full.record, ZelAllocatorGetDefault()));
    EXPECT_EQ(std::string(256, 'i'), Text(QuiloMeetingGetId(&meeting)));
    EXPECT_EQ(std::string(64, 's'), Text(QuiloMeetingGetStartDateTime(&meeting)));
    EXPECT_EQ(std::string(256, 'u'), Text(QuiloMeetingGetSubject(&meeting)));
    EXPECT_EQ(std::string(516, 'l'), Text(QuiloMeetingGetLocation(&meeting)));
    ZelVector_QuiloMeetingAttendee attendees;
    ZelVector_QuiloMeetingAttendeeConstructN(&attendees, 0, nullptr, ZelAllocatorGetDefault());
    QuiloMeetingGetAttendees(&meeting, &attendees);
    ASSERT_EQ(1, attendees.end - attendees.begin);
    EXPECT_EQ(std::string(256, 'n'), Text(&attendees.begin[0].name));
    EXPECT_EQ(std::string(256, 'e'), Text(&attendees.begin[0].email));
    ZelVector_QuiloMeetingAttendeeDestruct(&attendees);
    QuiloMeetingDestruct(&meeting);
}

TEST(QuiloMeeting, AllocationFailuresLeaveNothingBehind)
{
    PluginMeeting record("m1", "Sync", kLink, "body https://h.example/flex.html?roomdirect.html&key=B");
    record.AddAttendee("Ann", "ann@example.net", 0, 2);
    record.AddAttendee("Bob", "bob@example.net", 1, 0);
    record.AddAttendee("Cy", "cy@example.net", 2, 4);
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            QuiloMeeting meeting;
            if (!QuiloMeetingConstructFromPluginMeeting(&meeting, &record.record, allocator.get()))
                return false;
            ZelVector_QuiloMeetingAttendee copy;
            bool complete = ZelVector_QuiloMeetingAttendeeConstructN(&copy, 0, nullptr, allocator.get()) != nullptr;
            if (complete)
            {
                complete = QuiloMeetingGetAttendees(&meeting, &copy) && copy.end - copy.begin == 3 &&
                           Text(QuiloMeetingGetQuiloMeetingRoomId(&meeting)) == kLink;
                ZelVector_QuiloMeetingAttendeeDestruct(&copy);
            }
            QuiloMeetingDestruct(&meeting);
            return complete;
        },
        5);
}

TEST(QuiloMeetingAttendee, EqualityCopiesAndDestructLines)
{
    ZelString ann, bob, mail;
    ZelStringConstructCStr(&ann, "Ann", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&bob, "Bob", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&mail, "same@example.net", ZelAllocatorGetDefault());
    QuiloMeetingAttendee a, b;
    QuiloMeetingAttendeeConstruct(&a, &ann, &mail, QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                  QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized);
    QuiloMeetingAttendeeConstruct(&b, &bob, &mail, QUILO_ATTENDEEPARTICIPATIONROLE_Optional,
                                  QUILO_ATTENDEEPARTICIPATIONSTATUS_Declined);
    EXPECT_TRUE(QuiloMeetingAttendeeEqual(&a, &b));
    ZelStringAssignCStr(&b.email, "other@example.net");
    EXPECT_FALSE(QuiloMeetingAttendeeEqual(&a, &b));

    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    QuiloMeetingAttendeeDestruct(nullptr);
    EXPECT_TRUE(capture.Messages().empty());

    ZelVector_QuiloMeetingAttendee three;
    ZelVector_QuiloMeetingAttendeeConstructN(&three, 0, nullptr, ZelAllocatorGetDefault());
    ZelVector_QuiloMeetingAttendeePushBack(&three, &a);
    ZelVector_QuiloMeetingAttendeePushBack(&three, &b);
    ZelStringAssignCStr(&b.email, "third@example.net");
    ZelVector_QuiloMeetingAttendeePushBack(&three, &b);
    size_t before = capture.Messages().size();
    ZelVector_QuiloMeetingAttendeeClear(&three);
    std::vector<std::string> lines = capture.Messages();
    ASSERT_EQ(before + 3, lines.size());
    EXPECT_EQ("QuiloMeetingAttendeeDestruct third@example.net", lines[before]);
    EXPECT_EQ("QuiloMeetingAttendeeDestruct other@example.net", lines[before + 1]);
    EXPECT_EQ("QuiloMeetingAttendeeDestruct same@example.net", lines[before + 2]);
    EXPECT_EQ("QuiloMeetingAttendeeDestruct", capture.Functions().back());
    ZelVector_QuiloMeetingAttendeeDestruct(&three);
    QuiloMeetingAttendeeDestruct(&a);
    QuiloMeetingAttendeeDestruct(&b);
    ZelStringDestruct(&ann);
    ZelStringDestruct(&bob);
    ZelStringDestruct(&mail);
}

TEST(QuiloMeetingAttendee, VectorUnderFailingAllocatorLeaksNothing)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            QuiloCalendarClientPluginAttendee record;
            memset(&record, 0, sizeof(record));
            strcpy(record.name, "Name");
            strcpy(record.email, "mail@example.net");
            QuiloMeetingAttendee one;
            if (!QuiloMeetingAttendeeConstructFromPluginAttendee(&one, &record, allocator.get()))
                return false;
            ZelVector_QuiloMeetingAttendee v, w;
            bool ok = ZelVector_QuiloMeetingAttendeeConstructN(&v, 3, &one, allocator.get()) != nullptr;
            if (ok)
            {
                ok = ZelVector_QuiloMeetingAttendeeConstructCopy(&w, &v) != nullptr;
                if (ok)
                {
                    ok = ZelVector_QuiloMeetingAttendeeInsertN(&w, w.begin + 1, 4, &one) &&
                         ZelVector_QuiloMeetingAttendeeAssign(&v, &w) != nullptr && v.end - v.begin == 7;
                    ZelVector_QuiloMeetingAttendeeDestruct(&w);
                }
                ZelVector_QuiloMeetingAttendeeDestruct(&v);
            }
            QuiloMeetingAttendeeDestruct(&one);
            return ok;
        },
        5);
}

TEST(QuiloFormField, DefaultsCopiesAndFailures)
{
    QuiloFormField field;
    ASSERT_NE(nullptr, QuiloFormFieldConstructDefault(&field, ZelAllocatorGetDefault()));
    EXPECT_EQ(QUILO_FORMFIELDTYPE_Text, field.type);
    EXPECT_EQ(1u, field.size);
    EXPECT_EQ(512u, field.maxlength);
    EXPECT_EQ(5u, field.rows);
    EXPECT_EQ(50u, field.cols);
    EXPECT_TRUE(field.multiple);
    EXPECT_EQ(QUILO_FORMFIELDTEXTWRAPMODE_Off, field.wrap);
    EXPECT_EQ(field.options.begin, field.options.end);
    EXPECT_FALSE(QuiloFormFieldEqual(&field, &field));
    QuiloFormFieldDestruct(&field);

    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            QuiloFormField f;
            if (!QuiloFormFieldConstructDefault(&f, allocator.get()))
                return false;
            QuiloFormFieldOption option;
            bool ok = QuiloFormFieldOptionConstructDefault(&option, allocator.get()) != nullptr;
            if (ok)
            {
                ok = ZelStringAssignCStr(&option.value, "a fairly long option value") &&
                     ZelVector_QuiloFormFieldOptionPushBack(&f.options, &option) &&
                     ZelStringAssignCStr(&f.name, "a fairly long field name");
                QuiloFormFieldOptionDestruct(&option);
            }
            if (ok)
            {
                QuiloFormField copy;
                ok = QuiloFormFieldConstructCopy(&copy, &f) != nullptr;
                if (ok)
                {
                    ok = copy.options.end - copy.options.begin == 1 && Text(&copy.name) == "a fairly long field name";
                    QuiloFormFieldDestruct(&copy);
                }
            }
            QuiloFormFieldDestruct(&f);
            return ok;
        },
        3);
}

} // namespace QUILO_UNITY_ID
} // namespace
