/* A calendar service plug-in for the tests, built as an outside library would be: it knows only
   the plug-in header. Its meetings come from the .ics file named by QUILO_TEST_CALENDAR_ICS, read
   with libical; every answer comes from a thread of its own. The search text picks the answer:
     ""/other        meetings starting in [begin, end) whose summary holds the text
     "echo"          one meeting whose start and end texts are the dates received ("Y-M-D H:M")
     "count0"        the result code 1 with an empty list; "nulllist": the same with a NULL list
     "event:<uid>", "created:<uid>", "updated:<uid>", "removed:<uid>"  that callback with the
                     meeting (uid "null": a NULL record)
     "twice"         the full result from two threads at once
   QUILO_TEST_PLUGIN_COMPLETION chooses how shut-down completes: "inline" inside the call,
   "thread" (default) from a thread of the plug-in, "never". */
#include "api/include/quilo/QuiloCalendarPlugin.h"

#include <libical/ical.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What the host holds as its opaque client pointer: ClientCreate makes it, gClients owns it, and
// it is deleted only at shut-down. The answering threads read feedback and context when they run,
// so the host must set both before it connects or searches.
struct Client
{
    std::string service;
    std::string name;
    const CalendarClientPluginFeedback* feedback = nullptr;
    void* context = nullptr;
};

// Guards gClients and gThreads, not the fields of a Client. The globals are declared before
// gJoiner, so they are destroyed after it and its destructor can still use them.
std::mutex gLock;
std::vector<Client*> gClients;
std::vector<std::thread> gThreads;

/* Joined before the library goes: a thread must not outlive the code it runs. */
struct Joiner
{
    ~Joiner()
    {
        // The threads use the clients and libical's time zones, so both are freed only once the
        // joins are done. Clients that CalendarPluginUninitialize has already deleted are no
        // longer in gClients, so none is deleted twice.
        JoinAll();
        for (Client* c : gClients)
            delete c;
        icaltimezone_free_builtin_timezones();
        icalmemory_free_ring();
    }
    static void JoinAll()
    {
        // The threads are swapped out under the lock and joined without it. A callback running on
        // one of them may lead the host to search again, which needs gLock in Spawn; joining with
        // the lock held would then wait for ever.
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(gLock);
            threads.swap(gThreads);
        }
        for (std::thread& t : threads)
            t.join();
    }
} gJoiner;

// Starts the thread and records it in one step under the lock, so no running thread is missing
// from gThreads when JoinAll looks. A finished thread stays there until it is joined, because
// destroying a joinable std::thread ends the process.
void Spawn(std::function<void()> work)
{
    std::lock_guard<std::mutex> hold(gLock);
    gThreads.emplace_back(std::move(work));
}

// Fills a fixed-size text field and keeps its last byte zero: with a size of 4, "abcdef" is stored
// as "abc" and a terminator. A NULL text gives an empty field. The size must be at least 1, as
// size - 1 would wrap at 0.
void CopyText(char* field, size_t size, const char* text)
{
    memset(field, 0, size);
    if (text)
        strncpy(field, text, size - 1);
}

// The code is the position in the table, so the order of the names matters: "OPT-PARTICIPANT"
// gives 2. A NULL or unknown role gives 1, the same as "REQ-PARTICIPANT".
int32_t Role(const char* role)
{
    static const char* names[] = {"CHAIR", "REQ-PARTICIPANT", "OPT-PARTICIPANT", "NON-PARTICIPANT"};
    for (int32_t i = 0; i < 4; ++i)
        if (role && strcmp(role, names[i]) == 0)
            return i;
    return 1;
}

// Values without a case, among them NEEDS-ACTION, give 0, which is also what an attendee with no
// PARTSTAT keeps from the memset in ReadMeetings.
int32_t Status(icalparameter_partstat status)
{
    switch (status)
    {
    case ICAL_PARTSTAT_ACCEPTED: return 2;
    case ICAL_PARTSTAT_DECLINED: return 3;
    case ICAL_PARTSTAT_TENTATIVE: return 4;
    case ICAL_PARTSTAT_DELEGATED: return 5;
    case ICAL_PARTSTAT_NONE: return 6;
    case ICAL_PARTSTAT_COMPLETED: return 7;
    case ICAL_PARTSTAT_INPROCESS: return 8;
    default: return 0;
    }
}

// Takes the whole parameter, because the text of an extension value can be read only from it and
// not from the enum. Other values go through the overload above.
int32_t Status(icalparameter* status)
{
    icalparameter_partstat value = icalparameter_get_partstat(status);
    /* This libical reads IN-PROCESS as an extension value. */
    if (value == ICAL_PARTSTAT_X && icalparameter_get_xvalue(status) &&
        strcmp(icalparameter_get_xvalue(status), "IN-PROCESS") == 0)
        return 8;
    return Status(value);
}

// Drops a leading "mailto:" in any letter case, so "MAILTO:ann" gives "ann"; other text comes back
// unchanged and NULL as "". The result points into the argument and lives no longer than it does.
const char* Mail(const char* address)
{
    return address && strncasecmp(address, "mailto:", 7) == 0 ? address + 7 : (address ? address : "");
}

/* A meeting with the storage its pointers refer to. */
struct Meeting
{
    // Its body and attendees pointers stay NULL until Seal sets them: moving or copying a Meeting
    // can move the text and the array, and pointers set earlier would go stale.
    QuiloCalendarClientPluginMeeting record;
    std::string body;
    std::vector<QuiloCalendarClientPluginAttendee> attendees;
    // Kept beside the text form in record.start so that AnswerOnce can compare times instead of
    // strings.
    icaltimetype start;
};

// Reads the file afresh at each call, so each answering thread has a list of its own. An unset
// variable, a file that does not open and a text that does not parse give an empty list, which
// looks the same as a calendar without meetings.
std::vector<Meeting> ReadMeetings()
{
    std::vector<Meeting> meetings;
    const char* path = getenv("QUILO_TEST_CALENDAR_ICS");
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file)
        return meetings;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;)
        text.append(buffer, n);
    fclose(file);
    icalcomponent* root = icalparser_parse_string(text.c_str());
    if (!root)
        return meetings;
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
    {
        Meeting m;
        memset(&m.record, 0, sizeof(m.record));
        // libical's texts belong to the parsed tree or to its text ring, so they are copied into
        // the record, cut to the field size where needed.
        CopyText(m.record.id, sizeof(m.record.id), icalcomponent_get_uid(event));
        m.start = icalcomponent_get_dtstart(event);
        CopyText(m.record.start, sizeof(m.record.start), icaltime_as_ical_string(m.start));
        CopyText(m.record.end, sizeof(m.record.end), icaltime_as_ical_string(icalcomponent_get_dtend(event)));
        CopyText(m.record.subject, sizeof(m.record.subject), icalcomponent_get_summary(event));
        CopyText(m.record.location, sizeof(m.record.location), icalcomponent_get_location(event));
        const char* description = icalcomponent_get_description(event);
        m.body = description ? description : "";
        if (icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY))
        {
            CopyText(m.record.ownerEmail, sizeof(m.record.ownerEmail), Mail(icalproperty_get_organizer(organizer)));
            if (icalparameter* cn = icalproperty_get_first_parameter(organizer, ICAL_CN_PARAMETER))
                CopyText(m.record.ownerName, sizeof(m.record.ownerName), icalparameter_get_cn(cn));
        }
        for (icalproperty* a = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); a;
             a = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY))
        {
            QuiloCalendarClientPluginAttendee attendee;
            memset(&attendee, 0, sizeof(attendee));
            CopyText(attendee.email, sizeof(attendee.email), Mail(icalproperty_get_attendee(a)));
            if (icalparameter* cn = icalproperty_get_first_parameter(a, ICAL_CN_PARAMETER))
                CopyText(attendee.name, sizeof(attendee.name), icalparameter_get_cn(cn));
            if (icalparameter* role = icalproperty_get_first_parameter(a, ICAL_ROLE_PARAMETER))
                attendee.role = Role(icalparameter_enum_to_string(icalparameter_get_role(role)));
            if (icalparameter* status = icalproperty_get_first_parameter(a, ICAL_PARTSTAT_PARAMETER))
                attendee.status = Status(status);
            m.attendees.push_back(attendee);
        }
        meetings.push_back(std::move(m));
    }
    icalcomponent_free(root);
    return meetings;
}

/* Points each record at its own storage; the vector must not change afterwards. */
void Seal(std::vector<Meeting>& meetings, std::vector<QuiloCalendarClientPluginMeeting>& records)
{
    records.clear();
    for (Meeting& m : meetings)
    {
        // An empty body or attendee list goes out as NULL with a count of 0.
        m.record.body = m.body.empty() ? nullptr : m.body.c_str();
        m.record.bodyLength = static_cast<uint32_t>(m.body.size());
        m.record.attendees = m.attendees.empty() ? nullptr : m.attendees.data();
        m.record.attendeeCount = static_cast<uint32_t>(m.attendees.size());
        // The copy is shallow: its pointers lead into the Meeting, which must outlive the record.
        records.push_back(m.record);
    }
}

// Takes the date as UTC, to the minute with 0 seconds. The comparison is strict, which gives the
// half-open range in AnswerOnce: a meeting at 10:00 is not before a begin of 10:00 and is kept,
// but it is not before an end of 10:00 either and is then left out.
int Before(const icaltimetype& t, const QuiloCalendarClientPluginDate& d)
{
    icaltimetype limit = icaltime_null_time();
    limit.year = d.year;
    limit.month = d.month;
    limit.day = d.day;
    limit.hour = d.hour;
    limit.minute = d.minute;
    limit.zone = icaltimezone_get_utc_timezone();
    return icaltime_compare(t, limit) < 0;
}

void AnswerOnce(Client* client, const std::string& search, QuiloCalendarClientPluginDate begin,
                QuiloCalendarClientPluginDate end);

/* libical keeps a text ring per thread: each answering thread gives its own back. */
void Answer(Client* client, std::string search, QuiloCalendarClientPluginDate begin, QuiloCalendarClientPluginDate end)
{
    AnswerOnce(client, search, begin, end);
    icalmemory_free_ring();
}

void AnswerOnce(Client* client, const std::string& search, QuiloCalendarClientPluginDate begin,
                QuiloCalendarClientPluginDate end)
{
    const CalendarClientPluginFeedback* fb = client->feedback;
    void* ctx = client->context;
    std::vector<Meeting> all = ReadMeetings();
    std::vector<QuiloCalendarClientPluginMeeting> records;
    if (search == "count0" || search == "nulllist")
    {
        QuiloCalendarClientPluginMeetingList list = {0, nullptr};
        fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, 1, search == "count0" ? &list : nullptr,
                                                      nullptr, ctx);
        return;
    }
    if (search == "echo")
    {
        Meeting m;
        memset(&m.record, 0, sizeof(m.record));
        // The numbers are not padded, so 09:05 is echoed as "9:5".
        snprintf(m.record.start, sizeof(m.record.start), "%d-%d-%d %d:%d", begin.year, begin.month, begin.day,
                 begin.hour, begin.minute);
        snprintf(m.record.end, sizeof(m.record.end), "%d-%d-%d %d:%d", end.year, end.month, end.day, end.hour,
                 end.minute);
        std::vector<Meeting> one;
        one.push_back(m);
        Seal(one, records);
        QuiloCalendarClientPluginMeetingList list = {1, records.data()};
        fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, 0, &list, nullptr, ctx);
        return;
    }
    // A colon anywhere in the text selects this branch, so a summary cannot be searched for by a
    // text that holds one. An unknown kind ends without a callback.
    size_t colon = search.find(':');
    if (colon != std::string::npos)
    {
        std::string kind = search.substr(0, colon), uid = search.substr(colon + 1);
        Seal(all, records);
        // Stays NULL when no id matches, which is how "null" and also a mistyped uid arrive at the
        // host. If several events share a uid, the last one is sent.
        const QuiloCalendarClientPluginMeeting* record = nullptr;
        for (const QuiloCalendarClientPluginMeeting& r : records)
            if (uid == r.id)
                record = &r;
        if (kind == "event")
            fb->CalendarFeedbackMeetingEventNotificationCallback(nullptr, nullptr, nullptr, record, ctx);
        else if (kind == "created")
            fb->CalendarFeedbackMeetingCreatedByServiceCallback(nullptr, nullptr, record, nullptr, ctx);
        else if (kind == "updated")
            fb->CalendarFeedbackMeetingUpdatedByServiceCallback(nullptr, nullptr, record, nullptr, ctx);
        else if (kind == "removed")
            fb->CalendarFeedbackMeetingRemovedByServiceCallback(nullptr, nullptr, record, nullptr, ctx);
        return;
    }
    std::vector<Meeting> found;
    for (Meeting& m : all)
        if (!Before(m.start, begin) && Before(m.start, end) &&
            (search.empty() || search == "twice" || strstr(m.record.subject, search.c_str())))
            found.push_back(m);
    // Sealed only once found is complete, since growing the vector moves its meetings.
    Seal(found, records);
    // The list, the records and their texts are locals: they are gone when this function returns,
    // so a host that needs them later must copy them during the callback. An empty result has the
    // code 1 and a count of 0.
    QuiloCalendarClientPluginMeetingList list = {static_cast<uint32_t>(records.size()), records.data()};
    fb->CalendarFeedbackGetMeetingResultsCallback(nullptr, nullptr, found.empty() ? 1 : 0, &list, nullptr, ctx);
}

/* The refusing and never-initialised variants of the plug-in install none of the operations. */
[[maybe_unused]] void ClientCreate(void** client, const char* serviceId, const char*, const char*, const char* calendarName, const char*)
{
    if (strcmp(calendarName, "refuse") == 0)
    {
        *client = nullptr;
        return;
    }
    Client* c = new Client;
    c->service = serviceId;
    c->name = calendarName;
    std::lock_guard<std::mutex> hold(gLock);
    gClients.push_back(c);
    *client = c;
}

[[maybe_unused]] void ClientSetUserData(void* client, void* context)
{
    static_cast<Client*>(client)->context = context;
}

// Returns 0 for a client named "offline" and then calls nothing back. Otherwise 1 only means that
// the attempt has begun: the callback comes from another thread and can arrive before this
// function returns.
[[maybe_unused]] int ClientConnect(void* client)
{
    Client* c = static_cast<Client*>(client);
    if (c->name == "offline")
        return 0;
    Spawn([c] { c->feedback->CalendarFeedbackConnectCallback(nullptr, nullptr, 0, c->context); });
    return 1;
}

[[maybe_unused]] int ClientSetServiceFeedback(void* client, const CalendarClientPluginFeedback* feedback)
{
    // Only the pointer is kept, so the table must stay valid while threads of this client can run.
    static_cast<Client*>(client)->feedback = feedback;
    return 1;
}

[[maybe_unused]] int ClientSearchMeetings(void* client, const char* search, QuiloCalendarClientPluginDate begin,
                         QuiloCalendarClientPluginDate end, uint32_t, uint32_t)
{
    Client* c = static_cast<Client*>(client);
    // Copied because the thread can still need the text after the caller's buffer is gone.
    std::string text = search;
    Spawn([c, text, begin, end] { Answer(c, text, begin, end); });
    // Each thread reads the file for itself, so the two result callbacks can overlap in the host.
    if (text == "twice")
        Spawn([c, text, begin, end] { Answer(c, text, begin, end); });
    return 1;
}

} // namespace

extern "C" {

#ifndef QUILO_TEST_PLUGIN_NoInitialize
// Fills in five entries and leaves the others in the table as the host set them. The refusing
// build returns 0 without touching the table.
__attribute__((visibility("default"))) int CalendarPluginInitialize(QuiloCalendarClientPluginInterface* operations,
                                                                    const char*)
{
#ifdef QUILO_TEST_PLUGIN_Refusing
    (void)operations;
    return 0;
#else
    operations->CalendarClientCreate = ClientCreate;
    operations->CalendarClientSetUserData = ClientSetUserData;
    operations->CalendarClientConnect = ClientConnect;
    operations->CalendarClientSetServiceFeedback = ClientSetServiceFeedback;
    operations->CalendarClientSearchMeetings = ClientSearchMeetings;
    return 1;
#endif
}
#endif

#ifndef QUILO_TEST_PLUGIN_NoUninitialize
// Joins the threads before it deletes the clients, because they read the Client they were started
// for. The return value does not promise a completion: in the "never" mode it is 1 although none
// will come.
__attribute__((visibility("default"))) int CalendarPluginUninitialize(QuiloCalendarPluginCompletionFunc completion,
                                                                      void* context)
{
    Joiner::JoinAll();
    {
        std::lock_guard<std::mutex> hold(gLock);
        for (Client* c : gClients)
            delete c;
        gClients.clear();
    }
    const char* mode = getenv("QUILO_TEST_PLUGIN_COMPLETION");
    if (mode && strcmp(mode, "never") == 0)
        return 1;
    if (mode && strcmp(mode, "inline") == 0)
    {
        completion(context);
        return 1;
    }
    /* The completion unmaps this library: the thread runs only the completion, so it never
       returns into code that is gone. */
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached and kept out of gThreads: unloading the library runs ~Joiner, and on this thread
    // that would be a join with itself.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, completion, context);
    pthread_attr_destroy(&attributes);
    // If no thread could be started the completion will not come, and the 0 tells the host so.
    return started == 0;
}
#endif
}
