/*
 * Keeps chat rooms in memory and turns the room service's callbacks into changes of that memory
 * and into messages sent back out through the service. Control enters through a table of function
 * pointers, and each entry that needs state casts its first argument back to TestRoomHandler. A
 * join takes two steps: entry 0 decides and hands the room and the new participant to Accept, and
 * entry 3 adds the participant to the members and replays what was kept. Later entries look the
 * room up by address, check the sender or its affiliation, and loop over the members to send.
 * TestRoomHost ties handler, reflector and component listener to one service; its listeners must
 * be set before the service starts and the login is made, and Stop must run before the members are
 * destroyed.
 */
#ifndef TESTS_SERVICE_TESTROOMHOST_H
#define TESTS_SERVICE_TESTROOMHOST_H

/* The room host of the local conference service for tests: an engine XMPP service in the rooms
   role, attached to ejabberd as the component media.localhost, with a small room handler. Rooms
   live in memory: occupants, subject, messages kept for history, cursors, configuration,
   affiliations, unique names and searches (one search field per type). A media start is answered
   with the component itself as reflector and the room's local part as conference id, or with a
   failed conference when the test asks for it; the component then serves as that reflector. */
#include "tests/service/TestReflector.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/XmppConnectionEvents.h"

#include "Zel/Os/ZelProperties.h"
#include "model/room/ZelRoomTypes.h"
#include "model/search/ZelSearchOperations.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "signaling/ZelSignaling.h"
#include "web/ZelCsTlsTransport.h"
#include "xmpp/ZelXmppComponentManagement.h"
#include "xmpp/ZelXmppRoomService.h"
#include "xmpp/ZelXmppService.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace service
{

// Building a std::string from a null char pointer is undefined behaviour, so both the string and
// its buffer are tested first. Callers can then compare, concatenate and use the result as a map
// key without checks of their own.
inline std::string Text_(const ZelString* s)
{
    return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : "";
}

// Cuts at the first slash: "ann@localhost/phone" gives "ann@localhost". Without a slash, find
// returns npos and substr takes the whole text, so a JID that is already bare passes through
// unchanged.
inline std::string Bare_(const std::string& jid)
{
    return jid.substr(0, jid.find('/'));
}

inline std::string Local_(const std::string& jid)
{
    const size_t at = jid.find('@');
    return at == std::string::npos ? "" : jid.substr(0, at);
}

// Entry 7 fills this by aggregate initialisation, so the order of the fields is part of its
// contract; the last three are all strings, and swapping them would still compile.
struct TestRoomMessage
{
    // Drawn from one counter shared by all rooms, so ids rise within a room's history but may have
    // gaps there.
    int64_t id;
    // Nanoseconds since the Unix epoch.
    int64_t timestamp;
    // The nick at the time of sending, kept so that the message can be replayed after its sender
    // has left.
    std::string nick;
    std::string ofrom; /* the sender's full JID */
    std::string body;
};

// Comes into being with the first join and is not removed when the last occupant leaves, so
// history, affiliations and cursors outlive the occupants. It lives as a std::map value, whose
// address stays put while other rooms are added; that matters because entry 0 hands the address to
// the service as context.
struct TestRoom
{
    std::string jid;
    // Each element owns one reference to its participant. Copying or erasing an element does not
    // change the reference count, so whoever erases one must first take the handle and destruct it
    // afterwards.
    std::vector<std::pair<std::string, ZelSharedPtr>> members; /* user's full JID, participant; in join order */
    std::string subject;
    std::vector<TestRoomMessage> history;
    std::map<std::string, int32_t> affiliations; /* bare JID, member kind */
    // Overwritten by each receipt, so a later receipt for a lower id moves the cursor back.
    std::map<std::string, int64_t> cursors;      /* bare JID, last message id it acknowledged */
    std::string name;
    // Set by entry 10. Until then entry 11 answers with the local part of the address instead of
    // name.
    bool configured = false;
    bool publicRoom = true;
    bool withhold = false; /* real JIDs shown to no one */

    // Matches the full JID with its resource, so two clients of one user are two members. The
    // pointer leads into the vector and is good only until members is added to or erased from,
    // hence only while the handler's lock is held.
    const ZelSharedPtr* Member(const std::string& userJid) const
    {
        for (const auto& m : members)
            if (m.first == userJid)
                return &m.second;
        return nullptr;
    }
    // Reads the nick from the participant on each call rather than from a second index, so nothing
    // has to be kept in step when entry 5 replaces a participant. The first in join order wins,
    // and the pointer is as short-lived as that of Member.
    const ZelSharedPtr* ByNick(const std::string& nick) const
    {
        for (const auto& m : members)
            if (Text_(ZelRoomServiceParticipantGetNick(&m.second)) == nick)
                return &m.second;
        return nullptr;
    }
};

/* The handler; its table is the first member, as the room service expects. */
struct TestRoomHandler
{
    ZelRoomServiceHandler head;
    // Guards everything below that both the service's callbacks and the test's thread touch.
    // Recursive, so that a thread already inside a table entry can take it again through a call
    // made from there.
    std::recursive_mutex m;
    // Null until the first join, when entry 0 stores it. The other entries use it only after
    // finding a room, and rooms are made only by that same entry.
    ZelXmppRoomService* rooms = nullptr;
    std::string component;
    std::map<std::string, TestRoom> byJid;
    std::vector<std::string> heard; /* what the handler was told that has no other trace */
    // Makes entry 26 answer with a media state instead of a conference.
    bool failConference = false;
    std::vector<std::pair<std::string, std::string>> startProperties; /* more string properties of a start's answer */
    // Read only at the moment a room is made; adding an address later does not change a room that
    // already exists.
    std::vector<std::string> anonymous; /* rooms that withhold real JIDs once made */
    // Applies to the room searches that go through FindRooms_, entries 20 and 22. The message
    // search of entry 24 does not look at it.
    int32_t searchCode = 0;             /* what room searches answer when not 0 */
    std::string conferenceId;           /* what start answers name as conference, when set */
    /* Told the room's conference id and the full JID of an occupant that left; under the handler's lock. */
    std::function<void(const std::string& room, const std::string& userJid)> left;
    // Starts at 1, so a request for history from id 0 begins at the first message kept.
    int64_t nextMessage = 1;
    int uniqueNames = 0;

    // Releases the references of occupants still in a room. It takes no lock, so callbacks must
    // have ended by now; TestRoomHost sees to that by calling Stop in its own destructor, before
    // its members are destroyed.
    ~TestRoomHandler()
    {
        for (auto& r : byJid)
            for (auto& member : r.second.members)
                ZelSharedPtrDestruct(&member.second);
    }

    // Takes the lock itself, for entries that do not hold it, such as entry 17.
    void Note(const std::string& line)
    {
        std::lock_guard<std::recursive_mutex> lock(m);
        heard.push_back(line);
    }
    // Waits for an exact, whole line. The lock is taken anew for each look and dropped in between,
    // so the callback that will add the line can get in. Lines are not removed once found, so one
    // noted earlier satisfies a later call at once.
    bool Heard(const std::string& line)
    {
        return e2e::PollUntil([&] {
            std::lock_guard<std::recursive_mutex> lock(m);
            return std::find(heard.begin(), heard.end(), line) != heard.end();
        });
    }
    /* The occupants of a room, by nick. */
    std::vector<std::string> Nicks(const std::string& room)
    {
        std::lock_guard<std::recursive_mutex> lock(m);
        // Stays empty for an unknown room. The lookup uses find, since operator[] would create a
        // room and spoil the test for a new one in entry 0. The order is that of joining.
        std::vector<std::string> nicks;
        auto r = byJid.find(room);
        if (r != byJid.end())
            for (const auto& member : r->second.members)
                nicks.push_back(Text_(ZelRoomServiceParticipantGetNick(&member.second)));
        return nicks;
    }
};

// Valid only while head is the first member of TestRoomHandler: the service knows just the address
// of head, and the cast takes it for the address of the whole handler.
inline TestRoomHandler* Of_(ZelRoomServiceHandler* h)
{
    return reinterpret_cast<TestRoomHandler*>(h);
}

inline ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// Uses find so that asking about a user adds no entry, which entry 14 would then list. The keys
// are bare JIDs and the match is exact, so callers must pass a bare JID; a user without an entry
// counts as ZEL_ROOM_KIND_NONE.
inline int32_t KindOf_(const TestRoom& room, const std::string& bare)
{
    auto a = room.affiliations.find(bare);
    return a != room.affiliations.end() ? a->second : ZEL_ROOM_KIND_NONE;
}

// Tells everyone in room.members at the time of the call and does not skip the one it is about.
// Callers get that by order: a join is announced before the member is added, a departure after it
// is erased.
inline void Broadcast_(TestRoomHandler* h, TestRoom& room, const ZelSharedPtr* member, bool joined)
{
    for (const auto& other : room.members)
    {
        const ZelSharedPtr* recipient = ZelRoomServiceParticipantGetOccupant(&other.second);
        if (joined)
            h->rooms->interface->NotifyJoined(h->rooms, recipient, member, ZEL_FALSE);
        else
            h->rooms->interface->NotifyLeft(h->rooms, recipient, member, ZEL_FALSE);
    }
}

// Declared ahead because AdvancedFields_ calls into the table while the table's own entries call
// AdvancedFields_.
inline const ZelRoomServiceHandlerTable& TestRoomTable_();

/* The sender's participant in the room, with the room; null when either is unknown. Called under
   the handler's lock. */
inline const ZelSharedPtr* Sender_(TestRoomHandler* h, const ZelString* roomJid, const ZelString* sender,
                                   TestRoom** room)
{
    // A known room is stored even when the sender is not in it. The entries that use this answer 3
    // for both cases, whereas those that look the room up themselves answer 2 when it is unknown.
    auto r = h->byJid.find(Text_(roomJid));
    *room = r != h->byJid.end() ? &r->second : nullptr;
    return *room != nullptr ? (*room)->Member(Text_(sender)) : nullptr;
}

inline void Describe_(ZelSearchResult* result, const char* name, const char* label)
{
    ZelSharedPtr d;
    ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&d, name, label, 0, A_());
    ZelVectorPushBack(&result->fields, &d);
    ZelSharedPtrDestruct(&d);
}

/* A record of one (name, value) field. */
inline void Record_(ZelSearchResult* result, const char* name, const std::string& value)
{
    ZelString text;
    ZelStringConstructCStr(&text, value.c_str(), A_());
    // Built from the inside out: the text goes into a choice, the choice into the pair as its
    // value, the pair into a vector, and the vector into the record that is appended to the
    // result.
    ZelSharedPtr pair, choice, record;
    ZelSharedPtr_ZelSearchRecordFieldConstructCStr(&pair, name, A_());
    ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(&choice, &text, A_());
    ZelSearchRecordFieldSetValue(&pair, &choice);
    ZelVector<ZelSharedPtr> pairs;
    ZelVectorConstructDefault(&pairs, A_());
    ZelVectorPushBack(&pairs, &pair);
    ZelSharedPtr_ZelSearchRecordConstructFields(&record, &pairs, A_());
    ZelVectorPushBack(&result->records, &record);
    // One destruct for each construct above, in reverse order, so that nothing is destroyed before
    // what was built from it.
    ZelSharedPtrDestruct(&record);
    ZelVectorDestruct(&pairs);
    ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&pair);
    ZelStringDestruct(&text);
}

/* Rooms whose address holds the text, from the first on, at most max. */
inline int32_t FindRooms_(TestRoomHandler* h, const std::string& wanted, uint32_t first, uint32_t max,
                          ZelSearchResult* result)
{
    // Taken here because entries 20 and 22 call without holding it.
    std::lock_guard<std::recursive_mutex> lock(h->m);
    // Returned before the result is touched, so a forced code comes with no fields or records from
    // here.
    if (h->searchCode != 0)
        return h->searchCode;
    // The column is described even when no room matches.
    Describe_(result, "id", "Room address");
    // The order of the three tests matters: total is raised for each matching room, including
    // those before first or beyond max. With three matches, first 1, max 1 and total starting at
    // 0, total ends at 3 and only the second match is recorded. The map is walked in order of
    // address, so pages stay consistent as long as no room is added.
    for (const auto& r : h->byJid)
        if (r.first.find(wanted) != std::string::npos && result->total++ >= first &&
            ZelVectorSize(&result->records) < max)
            Record_(result, "id", r.first);
    return 0;
}

// Takes its search fields from entry 19 so that the plain and the advanced search offer the same
// ones, then names the room address as the one field to return and to order by. Entries 21 and 23
// share it.
inline void AdvancedFields_(ZelRoomServiceHandler* hh, const ZelString* requester, ZelSearchFieldsResponse* fields)
{
    TestRoomTable_().GetSearchFields(hh, requester, &fields->fields);
    ZelSharedPtr d;
    ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&d, "id", "Room address", 0, A_());
    ZelVectorPushBack(&fields->returnFields, &d);
    ZelVectorPushBack(&fields->orderbyFields, &d);
    ZelSharedPtrDestruct(&d);
}

inline const ZelRoomServiceHandlerTable& TestRoomTable_()
{
    // Filled by position, so the numbers beside the entries are their slots and an entry cannot be
    // moved or dropped without shifting the rest. The lambdas capture nothing, which lets them
    // convert to plain function pointers. Among the entries here, 0 means handled, 1 that a send
    // failed, 2 that the room or the occupant to act on was not found, 3 that the sender is no
    // occupant, and 4 that its affiliation is too low.
    static const ZelRoomServiceHandlerTable table = {
        /* 0 */ [](ZelRoomServiceHandler* hh, ZelXmppRoomService* service, const ZelSharedPtr* occupant,
                   const ZelRoomJoinOptions*) -> int32_t {
            // Decides on a join but does not touch members; that is left to entry 3, which gets
            // what is passed to Accept below.
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            h->rooms = service;
            const std::string jid = Text_(ZelRoomServiceOccupantGetRoomJid(occupant));
            // operator[] makes a default TestRoom for an address seen for the first time.
            TestRoom& room = h->byJid[jid];
            // A fresh room still has no jid, so this must be read before the next line sets it.
            const bool made = room.jid.empty();
            room.jid = jid;
            const std::string bare = Text_(ZelRoomServiceOccupantGetUserBareJid(occupant));
            if (made)
            {
                // Must come before the affiliation is read below, so that whoever makes the room
                // enters as its owner. Later joiners have no entry until entry 12 gives them one.
                // Since the room stays after everyone has left, a rejoin does not change the
                // owner.
                room.affiliations[bare] = ZEL_ROOM_KIND_OWNER;
                room.withhold = std::find(h->anonymous.begin(), h->anonymous.end(), jid) != h->anonymous.end();
            }
            // Turned away before a participant is constructed, so there is nothing to clean up. A
            // refusal that was sent counts as success of the entry, hence 0.
            if (KindOf_(room, bare) == ZEL_ROOM_KIND_OUTCAST)
                return service->interface->Reject(service, occupant, 4) ? 0 : 1;
            ZelContactPresence presence;
            presence.state = ZelContactPresenceState_Available;
            ZelStringConstructDefault(&presence.status, A_());
            ZelSharedPtr member;
            // The clearance is copied into the participant here. A later change by entry 12 alters
            // only the affiliations map, so it shows in the participant after the next join.
            ZelRoomServiceParticipantConstruct(&member, occupant, (ZelRoomClearance)KindOf_(room, bare), &presence,
                                               A_());
            ZelStringDestruct(&presence.status);
            // The types of these arguments are a contract with entries 2 and 3, which cast the
            // context back to a TestRoom and the value back to a shared pointer to the
            // participant.
            service->interface->Accept(service, &room, &member, &member);
            // Gives up this function's own reference; the member list holds a separate one made in
            // entry 3.
            ZelSharedPtrDestruct(&member);
            return 0;
        },
        /* 1 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* userJid) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            TestRoom& room = r->second;
            // Compares full JIDs, so only this one client leaves and the user's other clients
            // stay.
            for (auto it = room.members.begin(); it != room.members.end(); ++it)
                if (it->first == Text_(userJid))
                {
                    // Takes over the vector's reference without raising the count, so the single
                    // destruct below balances it. The participant must outlive the broadcast, and
                    // it is erased first so that the others are told but not the one who left.
                    // erase invalidates the iterator, which is why the loop returns from here.
                    ZelSharedPtr gone = it->second;
                    room.members.erase(it);
                    Broadcast_(h, room, &gone, false);
                    ZelSharedPtrDestruct(&gone);
                    // Called after the member is gone and with the lock still held. The id is
                    // chosen just as in entry 26, so the reflector is told the same conference
                    // that the start answer named.
                    if (h->left)
                        h->left(h->conferenceId.empty() ? Local_(room.jid) : h->conferenceId, Text_(userJid));
                    return 0;
                }
            return 2;
        },
        /* 2 */ [](ZelRoomServiceHandler*, void* context, const ZelString*, ZelVector<ZelSharedPtr>* members,
                   ZelBool* withhold) -> int32_t {
            // The context is the TestRoom that entry 0 gave to Accept, so no lookup by address is
            // needed.
            TestRoom* room = static_cast<TestRoom*>(context);
            for (const auto& m : room->members)
                ZelVectorPushBack(members, &m.second);
            *withhold = room->withhold ? ZEL_TRUE : ZEL_FALSE;
            return 0;
        },
        /* 3 */ [](ZelRoomServiceHandler* hh, void* context, const ZelString* userJid, void* value) -> int32_t {
            // The second half of a join, in fixed order: the others learn of the newcomer, the
            // newcomer becomes a member, then receives the kept messages and finally the subject.
            TestRoomHandler* h = Of_(hh);
            TestRoom* room = static_cast<TestRoom*>(context);
            const ZelSharedPtr* member = static_cast<const ZelSharedPtr*>(value);
            const ZelSharedPtr* occupant = ZelRoomServiceParticipantGetOccupant(member);
            Broadcast_(h, *room, member, true);
            // The value belongs to entry 0, which destructs it after Accept, so the list needs a
            // reference of its own. It is not destructed here because the vector takes it over.
            ZelSharedPtr kept;
            ZelSharedPtrConstructCopy(&kept, member);
            room->members.emplace_back(Text_(userJid), kept);
            // Goes to the newcomer only, oldest first, with the original ids and timestamps, so
            // that a receipt for a replayed message still finds it in entry 8.
            for (const TestRoomMessage& e : room->history)
            {
                ZelSharedPtr message;
                ZelRoomServiceMessageConstruct(&message, e.id, e.nick.c_str(), e.ofrom.c_str(), e.body.c_str(),
                                               ZEL_ROOMSERVICEMESSAGE_CHAT, &e.timestamp, A_());
                h->rooms->interface->SendMessage(h->rooms, occupant, &message, ZEL_FALSE, ZEL_FALSE);
                ZelSharedPtrDestruct(&message);
            }
            // Sent last and also when no subject was ever set, as clients take the subject for the
            // end of the replay. There is no sender to name, because only the text is kept.
            h->rooms->interface->SendSubject(h->rooms, occupant, nullptr, room->subject.c_str());
            return 0;
        },
        /* 4 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString*,
                   const ZelRoomHistoryRequest* request, ZelRoomHistory* history) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            const auto& all = r->second.history;
            // Stays one past the end when no message is at or after the requested point; the
            // window then holds just the latest messages.
            size_t apex = all.size();
            // Finds the first message whose id, or timestamp for other kinds, is at or above the
            // one asked for. The exact message need not exist: asking for id 4 among 3, 6 and 7
            // settles on 6.
            for (size_t i = 0; i < all.size(); ++i)
                if (request->apexKind == 0 ? all[i].id >= request->apexMessageId
                                           : all[i].timestamp >= request->apexTimestamp)
                {
                    apex = i;
                    break;
                }
            // The test keeps the unsigned subtraction from wrapping when fewer messages precede
            // the apex than were asked for. With ids 1 to 5, apex id 3, before 1 and after 1, apex
            // is index 2, first is 1 and end is 4, which yields ids 2, 3 and 4.
            const size_t first = apex >= request->before ? apex - request->before : 0;
            const size_t end = std::min(all.size(), apex + 1 + request->after);
            for (size_t i = first; i < end; ++i)
            {
                ZelRoomHistoryEntry e;
                ZelRoomHistoryEntryConstruct(&e, all[i].id, all[i].timestamp, all[i].nick.c_str(),
                                             all[i].ofrom.c_str(), ZEL_ROOMSERVICEMESSAGE_CHAT, all[i].body.c_str(),
                                             A_());
                ZelVectorPushBack(&history->entries, &e);
                ZelRoomHistoryEntryDestruct(&e);
            }
            // The size of the whole history, not of the window returned.
            history->count = (int32_t)all.size();
            return 0;
        },
        /* 5 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* userJid,
                   const ZelContactPresence* presence) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            for (auto& m : r->second.members)
                if (m.first == Text_(userJid))
                {
                    // A participant is replaced, not altered: the new one takes over occupant and
                    // clearance from the old, and only the presence differs. The old one may
                    // therefore be destructed only after the new one is built. The slot then owns
                    // the new reference, so changed is not destructed.
                    ZelSharedPtr changed;
                    ZelRoomServiceParticipantConstruct(&changed, ZelRoomServiceParticipantGetOccupant(&m.second),
                                                       ZelRoomServiceParticipantGetClearance(&m.second), presence,
                                                       A_());
                    ZelSharedPtrDestruct(&m.second);
                    m.second = changed;
                    // Goes to every member, including the one whose presence changed.
                    for (const auto& other : r->second.members)
                        h->rooms->interface->SendPresence(h->rooms, ZelRoomServiceParticipantGetOccupant(&other.second),
                                                          &m.second, ZEL_FALSE);
                    return 0;
                }
            return 2;
        },
        /* 6 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* sender,
                   const ZelString* subject) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            TestRoom* room = nullptr;
            const ZelSharedPtr* from = Sender_(h, roomJid, sender, &room);
            if (from == nullptr)
                return 3;
            // Kept for those who join later; entry 3 sends it to them.
            room->subject = Text_(subject);
            // The sender is told as well.
            for (const auto& other : room->members)
                h->rooms->interface->SendSubject(h->rooms, ZelRoomServiceParticipantGetOccupant(&other.second),
                                                 ZelRoomServiceParticipantGetOccupant(from), ZelStringCStr(subject));
            return 0;
        },
        /* 7 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* sender, const ZelString* body,
                   int32_t, ZelBool active) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            TestRoom* room = nullptr;
            const ZelSharedPtr* from = Sender_(h, roomJid, sender, &room);
            if (from == nullptr)
                return 3;
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            // The cast makes the multiplication run in 64 bits: 1 s and 500000000 ns give
            // 1500000000. The id is used and then raised, so the first message gets 1.
            TestRoomMessage kept = {h->nextMessage++, (int64_t)now.tv_sec * 1000000000 + now.tv_nsec,
                                    Text_(ZelRoomServiceParticipantGetNick(from)), Text_(sender), Text_(body)};
            room->history.push_back(kept);
            ZelSharedPtr message;
            // Built from the kept record, so the live message and a later replay carry the same
            // id, nick and time.
            ZelRoomServiceMessageConstruct(&message, kept.id, kept.nick.c_str(), kept.ofrom.c_str(), kept.body.c_str(),
                                           ZEL_ROOMSERVICEMESSAGE_CHAT, &kept.timestamp, A_());
            // Only the live message carries the chat state; TestRoomMessage has no field for it,
            // so a replay goes without.
            ZelRoomServiceMessageSetActiveChatState(&message, active);
            // The sender gets its message back too, with the id assigned here.
            for (const auto& other : room->members)
                h->rooms->interface->SendMessage(h->rooms, ZelRoomServiceParticipantGetOccupant(&other.second),
                                                 &message, ZEL_TRUE, ZEL_FALSE);
            ZelSharedPtrDestruct(&message);
            return 0;
        },
        /* 8 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* sender,
                   int64_t id) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            TestRoom* room = nullptr;
            const ZelSharedPtr* acker = Sender_(h, roomJid, sender, &room);
            if (acker == nullptr)
                return 3;
            // Keyed by bare JID, so all clients of a user share one cursor. It is stored whether
            // or not a message with this id is in the history.
            room->cursors[Bare_(Text_(sender))] = id;
            h->heard.push_back("receipt " + room->jid + " " + Bare_(Text_(sender)) + " " + std::to_string(id));
            for (const TestRoomMessage& e : room->history)
                if (e.id == id)
                {
                    // The author is looked up by the full JID it wrote from; one who has left, or
                    // came back with another resource, is not told. Both pointers lead into the
                    // same members vector, so comparing them is enough to skip an author
                    // acknowledging its own message.
                    const ZelSharedPtr* author = room->Member(e.ofrom);
                    if (author != nullptr && author != acker)
                        h->rooms->interface->SendMessageAck(h->rooms, ZelRoomServiceParticipantGetOccupant(author),
                                                            ZelRoomServiceParticipantGetOccupant(acker), id);
                }
            return 0;
        },
        /* 9 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* sender,
                   int32_t state) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            TestRoom* room = nullptr;
            const ZelSharedPtr* from = Sender_(h, roomJid, sender, &room);
            if (from == nullptr)
                return 3;
            // Unlike messages and subjects, a chat state is not echoed to its sender. from points
            // into this same vector, so comparing addresses identifies the sender's element.
            for (const auto& other : room->members)
                if (&other.second != from)
                    h->rooms->interface->SendChatState(h->rooms, ZelRoomServiceParticipantGetOccupant(&other.second),
                                                       ZelRoomServiceParticipantGetOccupant(from), state);
            return 0;
        },
        /* 10 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* requester,
                    const ZelRoomProperties* properties) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            // Only an owner may configure; an admin is refused too.
            if (KindOf_(r->second, Text_(requester)) != ZEL_ROOM_KIND_OWNER)
                return 4;
            // The name is the only property taken over from the request.
            r->second.name = Text_(&properties->name);
            r->second.configured = true;
            h->heard.push_back("configured " + r->first + " " + r->second.name);
            return 0;
        },
        /* 11 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* requester,
                    ZelRoomProperties* properties) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            if (KindOf_(r->second, Text_(requester)) != ZEL_ROOM_KIND_OWNER)
                return 4;
            const std::string name = r->second.configured ? r->second.name : Local_(r->first);
            ZelStringAssignCStr(&properties->name, name.c_str());
            return 0;
        },
        /* 12 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* requester,
                    const ZelVector<ZelRoomClearanceEntry>* entries) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            // Rests on the numeric order of the kinds: every value below ZEL_ROOM_KIND_ADMIN is
            // refused.
            if (KindOf_(r->second, Text_(requester)) < ZEL_ROOM_KIND_ADMIN)
                return 4;
            // Overwrites what was stored for each user and leaves users who are not named alone.
            // Occupants are not touched: one who becomes an outcast stays in the room and is
            // refused at the next join.
            for (size_t i = 0; i < ZelVectorSize(entries); ++i)
                r->second.affiliations[Text_(&entries->begin[i].userId)] = (int32_t)entries->begin[i].clearance;
            return 0;
        },
        /* 13 */ nullptr,
        /* 14 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString*, uint32_t mask,
                    ZelVector<ZelRoomClearanceEntry>* entries) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            // Noted so that a test can see which kinds were asked for.
            h->heard.push_back("members " + r->first + " mask " + std::to_string(mask));
            // Bit n of the mask selects kind n: a mask of 6, bits 1 and 2, lists the users stored
            // with kinds 1 and 2. The list comes from the affiliations, so it includes users who
            // are not in the room.
            for (const auto& a : r->second.affiliations)
                if ((mask & (1u << a.second)) != 0)
                {
                    ZelRoomClearanceEntry e;
                    ZelStringConstructCStr(&e.userId, a.first.c_str(), A_());
                    e.clearance = (ZelRoomClearance)a.second;
                    ZelVectorPushBack(entries, &e);
                    ZelStringDestruct(&e.userId);
                }
            return 0;
        },
        /* 15 */ [](ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelString*, ZelBool) -> int32_t {
            // Answers success without looking at any argument or changing state.
            return 0;
        },
        /* 16 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* requester,
                    const ZelString* occupantJid, const ZelString* reason) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            // Noted before the checks, so refused attempts and unknown rooms are heard as well.
            h->heard.push_back("kick " + Text_(occupantJid) + " by " + Text_(requester));
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            TestRoom& room = r->second;
            if (KindOf_(room, Text_(requester)) < ZEL_ROOM_KIND_ADMIN)
                return 4;
            const std::string full = Text_(occupantJid);
            // The nick is what follows the first slash, and it may contain further slashes. With
            // no slash, npos + 1 wraps to 0 and the whole text is taken as the nick.
            const std::string nick = full.substr(full.find('/') + 1);
            // Stays null when the requester is not in the room; the right to kick comes from the
            // affiliation, not from being present. When the requester has several clients there,
            // the loop ends with the one that joined last.
            const ZelSharedPtr* actor = nullptr;
            for (const auto& m : room.members)
                if (Bare_(m.first) == Text_(requester))
                    actor = ZelRoomServiceParticipantGetOccupant(&m.second);
            for (auto it = room.members.begin(); it != room.members.end(); ++it)
                if (Text_(ZelRoomServiceParticipantGetNick(&it->second)) == nick)
                {
                    // Keeps the participant alive for the two calls that follow its removal: first
                    // the one removed is told, with actor and reason, then the remaining members
                    // hear that it left.
                    ZelSharedPtr gone = it->second;
                    room.members.erase(it);
                    h->rooms->interface->Boot(h->rooms, ZelRoomServiceParticipantGetOccupant(&gone), actor,
                                              reason != nullptr ? ZelStringCStr(reason) : nullptr);
                    Broadcast_(h, room, &gone, false);
                    ZelSharedPtrDestruct(&gone);
                    return 0;
                }
            return 2;
        },
        /* 17 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* decliner,
                    const ZelString* inviter, ZelString*) -> int32_t {
            // Note takes the lock, so this entry does not.
            Of_(hh)->Note("declined " + Text_(roomJid) + " " + Text_(decliner) + " " + Text_(inviter));
            return 0;
        },
        /* 18 */ [](ZelRoomServiceHandler* hh, const ZelString*, ZelString* roomJid) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            // Raised before use, so the first name is "unique1@" and the component. Only the name
            // is handed out; the room itself is made when someone joins it.
            ZelStringAssignCStr(roomJid, ("unique" + std::to_string(++h->uniqueNames) + "@" + h->component).c_str());
            return 0;
        },
        /* 19 */ [](ZelRoomServiceHandler*, const ZelString*, ZelVector<ZelSearchFormField>* fields) -> int32_t {
            // One field for each type, so that a client's form handling can be tried on all of
            // them. Most only fill the form: entry 20 reads no criterion but "name".
            const struct
            {
                const char* var;
                const char* label;
                int32_t type;
            } offered[] = {{"id", "Room address", ZEL_SEARCH_FORM_FIELD_STRING},
                           {"name", "Name", ZEL_SEARCH_FORM_FIELD_TEXT},
                           {"occupants", "Occupants", ZEL_SEARCH_FORM_FIELD_NUMBER},
                           {"public", "Public", ZEL_SEARCH_FORM_FIELD_BOOLEAN},
                           {"created", "Created", ZEL_SEARCH_FORM_FIELD_DATETIME},
                           {"kind", "Kind", ZEL_SEARCH_FORM_FIELD_SET}};
            for (const auto& o : offered)
            {
                ZelSearchFormField f;
                ZelSearchFormFieldConstructCStr(&f, o.var, o.label, o.type, A_());
                // Only the boolean and the set field offer choices, the same two for both; the
                // other types get an empty option list.
                if (o.type == ZEL_SEARCH_FORM_FIELD_BOOLEAN || o.type == ZEL_SEARCH_FORM_FIELD_SET)
                    for (const char* option : {"0", "1"})
                    {
                        ZelString text;
                        ZelStringConstructCStr(&text, option, A_());
                        ZelVectorPushBack(&f.options, &text);
                        ZelStringDestruct(&text);
                    }
                ZelVectorPushBack(fields, &f);
                ZelSearchFormFieldDestruct(&f);
            }
            return 0;
        },
        /* 20 */ [](ZelRoomServiceHandler* hh, const ZelString*, const ZelVector<ZelSearchFieldValue>* criteria,
                    uint32_t first, uint32_t max, ZelSearchResult* result) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            // Only the criterion "name" is read, and the last one wins if there are several. Its
            // value is matched against the room's address, not its configured name. Without it the
            // text stays empty, which every address contains, so all rooms match.
            std::string wanted;
            for (size_t i = 0; i < ZelVectorSize(criteria); ++i)
                if (Text_(&criteria->begin[i].field) == "name")
                    wanted = Text_(&criteria->begin[i].value);
            return FindRooms_(h, wanted, first, max, result);
        },
        /* 21 */ [](ZelRoomServiceHandler* hh, const ZelString* requester, ZelSearchFieldsResponse* fields) -> int32_t {
            AdvancedFields_(hh, requester, fields);
            return 0;
        },
        /* 22 */ [](ZelRoomServiceHandler* hh, const ZelString*, const ZelSharedPtr* find,
                    const ZelVector<ZelSharedPtr>*, const ZelVector<ZelSharedPtr>*, const ZelString*, uint32_t max,
                    ZelSearchResult* result) -> int32_t {
            // The search may carry no field, so the pointer is tested before its value is read.
            // This form has no offset, hence the 0 passed as first.
            const ZelSharedPtr* field = ZelXmppAdvancedSearchFindTypeGetField(find);
            const std::string wanted = field != nullptr ? Text_(ZelXmppAdvancedSearchFieldTypeGetValue(field)) : "";
            return FindRooms_(Of_(hh), wanted, 0, max, result);
        },
        /* 23 */ [](ZelRoomServiceHandler* hh, const ZelString*, const ZelString* requester,
                    ZelSearchFieldsResponse* fields) -> int32_t {
            AdvancedFields_(hh, requester, fields);
            return 0;
        },
        /* 24 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString*, const ZelSharedPtr* find,
                    const ZelVector<ZelSharedPtr>*, const ZelVector<ZelSharedPtr>*, const ZelString*, uint32_t max,
                    ZelSearchResult* result) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            const ZelSharedPtr* field = ZelXmppAdvancedSearchFindTypeGetField(find);
            const std::string wanted = field != nullptr ? Text_(ZelXmppAdvancedSearchFieldTypeGetValue(field)) : "";
            // Added once and before the loop, so a search without hits still describes its column.
            Describe_(result, "body", "Message");
            // Runs oldest first and is case-sensitive. total counts every hit while records stop
            // at max: with five hits, max 2 and total starting at 0, the result holds two records
            // and a total of 5.
            for (const TestRoomMessage& e : r->second.history)
                if (e.body.find(wanted) != std::string::npos)
                {
                    if (result->total++ < max)
                        Record_(result, "body", e.body);
                }
            return 0;
        },
        /* 25 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString*, const ZelSharedPtr*,
                    ZelVector<ZelMessageCursor>* cursors) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            auto r = h->byJid.find(Text_(roomJid));
            if (r == h->byJid.end())
                return 2;
            // Lists only users who have acknowledged something, in order of bare JID, whether or
            // not they are still in the room.
            for (const auto& c : r->second.cursors)
            {
                ZelMessageCursor cursor;
                ZelMessageCursorConstruct(&cursor, c.first.c_str(), c.second, A_());
                ZelVectorPushBack(cursors, &cursor);
                ZelMessageCursorDestruct(&cursor);
            }
            return 0;
        },
        /* 26 */ [](ZelRoomServiceHandler* hh, const ZelString* roomJid, const ZelString* sender,
                    const ZelSharedPtr*) -> int32_t {
            TestRoomHandler* h = Of_(hh);
            std::lock_guard<std::recursive_mutex> lock(h->m);
            TestRoom* room = nullptr;
            const ZelSharedPtr* member = Sender_(h, roomJid, sender, &room);
            if (member == nullptr)
                return 3;
            const ZelSharedPtr* occupant = ZelRoomServiceParticipantGetOccupant(member);
            // The failed conference is itself an answer, so the entry reports success once it has
            // been sent.
            if (h->failConference)
                return h->rooms->interface->SendMediaState(h->rooms, occupant, 0) ? 0 : 1;
            ZelProperties storage;
            ZelProperties* props = ZelPropertiesConstruct(&storage, A_());
            // One value is reused for all properties; it must be destructed before each new
            // construct, or what it held would leak.
            ZelPropertyValue v;
            ZelPropertyValueConstructCStr(&v, h->component.c_str(), ZEL_FALSE, A_());
            ZelPropertiesSetValueCStr(props, "reflector.address", &v);
            ZelPropertyValueDestruct(&v);
            ZelPropertyValueConstructUint(&v, 2, ZEL_FALSE);
            ZelPropertiesSetValueCStr(props, "media.streams", &v);
            ZelPropertyValueDestruct(&v);
            ZelPropertyValueConstructBool(&v, ZEL_TRUE, ZEL_FALSE);
            ZelPropertiesSetValueCStr(props, "media.video", &v);
            ZelPropertyValueDestruct(&v);
            // Added after the three built-in properties and in the order of the list.
            for (const auto& p : h->startProperties)
            {
                ZelPropertyValueConstructCStr(&v, p.second.c_str(), ZEL_FALSE, A_());
                ZelPropertiesSetValueCStr(props, p.first.c_str(), &v);
                ZelPropertyValueDestruct(&v);
            }
            // Must match the choice in entry 1, since the reflector is told of departures under
            // this id.
            const std::string id = h->conferenceId.empty() ? Local_(room->jid) : h->conferenceId;
            // The result is held in a variable because the properties must live through the call
            // and be destructed before either return.
            const ZelBool sent =
                h->rooms->interface->SendMediaConference(h->rooms, occupant, id.c_str(), h->component.c_str(), props);
            ZelPropertiesDestruct(props);
            return sent ? 0 : 1;
        },
    };
    return table;
}

/* What members send the room host beside their rooms' traffic: their clients' statistics, taken and
   counted. Any other notification or request is refused, as a host that knows no such topic would. */
struct TestComponentListener
{
    ZelComponentRegistryListener head; /* first: the registry hands this back */
    // Raised in a callback and read by the test's thread without a lock, hence atomic.
    std::atomic<int> statisticsReports{0};

    // Filled by position, like the room table. The inner braces are the base table, whose three
    // callbacks do nothing; the entries after it refuse requests, count statistics and ignore the
    // rest.
    static const ZelXmppComponentManagementListenerTable* Table()
    {
        static const ZelXmppComponentManagementListenerTable table = {
            {[](ZelComponentRegistryListener*, const ZelSharedPtr*) {},
             [](ZelComponentRegistryListener*, const ZelString*) {},
             [](ZelComponentRegistryListener*, const ZelSharedPtr*, ZelBool) {}},
            [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, const ZelString*,
               ZelString*) -> ZelBool { return ZEL_FALSE; },
            [](ZelComponentRegistryListener* l, const ZelString*, const ZelString* topic,
               const ZelString*) -> ZelBool
            {
                // Only the topic decides; the content is not looked at.
                if (Text_(topic) != "client_stats")
                    return ZEL_FALSE;
                ++reinterpret_cast<TestComponentListener*>(l)->statisticsReports;
                return ZEL_TRUE;
            },
            [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, ZelBool, const ZelString*,
               void*) {},
            [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, ZelBool, void*) {}};
        return &table;
    }

    // Registers the base part, because the registry's listener type is the one that head has.
    TestComponentListener() { head.table = &Table()->base; }
};

/* The room host: the component on ejabberd's component listener, signed in until Stop. The
   caller keeps the signaling library initialised and the timer loop running while it lives. */
class TestRoomHost
{
  public:
    TestRoomHandler handler;
    TestReflector reflector;
    TestComponentListener components;
    // Null before Start and again after Stop, which is how Stop knows whether there is anything to
    // do.
    ZelXmppService* service = nullptr;

    // Wires the parts together before any service exists, so each callback is in place when
    // traffic begins. The lambdas hold this, so the host must stay at one address; the mutex
    // inside the handler already rules out copying it.
    TestRoomHost()
    {
        handler.head.table = &TestRoomTable_();
        // Runs inside entry 1, so the reflector is called with the handler's lock held.
        handler.left = [this](const std::string& room, const std::string& userJid)
        { reflector.OccupantLeft(room, userJid); };
        /* the conference id is the room's local part */
        reflector.occupant = [this](const std::string& conference, const std::string& jid, std::string* nick,
                                    std::string* name)
        {
            std::lock_guard<std::recursive_mutex> lock(handler.m);
            auto r = handler.byJid.find(conference + "@" + handler.component);
            const ZelSharedPtr* member = r != handler.byJid.end() ? r->second.Member(jid) : nullptr;
            // nick and name are left as they were when the answer is false.
            if (member == nullptr)
                return false;
            *nick = Text_(ZelRoomServiceParticipantGetNick(member));
            *name = Text_(ZelRoomServiceParticipantGetName(member));
            return true;
        };
    }
    // Ends the callbacks while all members still exist. After an explicit Stop this does nothing.
    ~TestRoomHost() { Stop(); }

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    /* False when the component is not signed in within the limit; failure says why. */
    bool Start(const std::string& component, const std::string& secret, uint16_t port, const std::string& caFile,
               ZelTransport* tls, ZelTimerManager* timers, std::string* failure)
    {
        // Set first, as entries 18 and 26 and the occupant lookup build their addresses and
        // answers from it.
        handler.component = component;
        ZelUri uri;
        ZelLoginCredentials credentials;
        ZelTransportAddress address, local;
        ZelUriConstructCStr(&uri, "xmpp://localhost", A_());
        ZelLoginCredentialsConstruct(&credentials, component.c_str(), secret.c_str(), 1, NULL, A_());
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddressConstructFromString(&address, tls, text.c_str(), text.size());
        // This second address carries the TLS settings, here the CA file, and goes to the service
        // in the listening vector rather than as the address to connect to.
        ZelTransportAddressConstruct(&local, tls);
        ZelString ca;
        ZelStringConstructCStr(&ca, caFile.c_str(), A_());
        ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE);
        ZelStringDestruct(&ca);
        ZelVector<ZelTransportAddress> listening;
        ZelVectorConstructDefault(&listening, A_());
        ZelVectorPushBack(&listening, &local);
        service = ZelXmppServiceCreate(&uri, &address, &credentials, &listening, "QuiloMedia", ZEL_XMPP_ROLE_MUC,
                                       timers, A_());
        // The inputs are destructed before the null check, so a failed creation cleans them up as
        // well.
        ZelVectorDestruct(&listening);
        ZelTransportAddressDestruct(&local);
        ZelTransportAddressDestruct(&address);
        ZelLoginCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        if (service == nullptr)
            return Failed_(failure, "no service");
        // Set before the service starts, so that no join can arrive without a handler.
        User()->table->SetRoomServiceListener(User(), &handler.head);
        // The management interface may be null; the host then starts all the same and no
        // statistics are counted.
        if (void* management = User()->table->GetComponentManagement(User()))
            ZelComponentRegistrySetListener(&static_cast<ZelXmppComponentManagement*>(management)->base,
                                            &components.head);
        // From here on a failure leaves service set, and Stop or the destructor takes down what
        // was already brought up. Media is started before the reflector is attached, and both come
        // before the service begins to run.
        if (!reflector.media.Start(timers))
            return Failed_(failure, "no media for the reflector");
        reflector.Attach(User());
        if (!User()->table->Start(User()))
            return Failed_(failure, "not started");
        ZelSignalingConnection* c = User()->table->GetConnection(User());
        // Attached before Login, so that the event waited for below cannot be missed.
        c->table->SetListener(c, events.Listener());
        // A return of 0 only means that the login is under way; its outcome arrives as the event
        // "login 0".
        if (c->table->Login(c) != 0 || !events.WaitFor("login 0"))
            return Failed_(failure, "not signed in");
        return true;
    }

    void Stop()
    {
        if (service == nullptr)
            return;
        // The reflector was attached to this service's user interface, so it lets go while the
        // service still exists.
        reflector.Release();
        // The listener is a member of this host, so the registry must not keep its address beyond
        // this point.
        if (void* management = User()->table->GetComponentManagement(User()))
            ZelComponentRegistrySetListener(&static_cast<ZelXmppComponentManagement*>(management)->base,
                                            nullptr);
        ZelXmppServiceStop(service);
        // Others may still hold references just after the stop; this waits until the count is down
        // to the one obtained from ZelXmppServiceCreate, which the next line gives back.
        e2e::PollUntil([&] { return service->refs.count.load() == 1; });
        ZelRefCountedRelease(&service->refs);
        // Makes a second Stop, such as the one in the destructor, return at once.
        service = nullptr;
    }

  private:
    // Listens to the connection from Start on, so it must outlive the service; Stop running in the
    // destructor's body ensures that.
    e2e::XmppConnectionEvents events;

    // Returns false in every case, so that Start can report and leave in one statement. A caller
    // that does not want the reason may pass null.
    static bool Failed_(std::string* failure, const char* why)
    {
        if (failure != nullptr)
            *failure = why;
        return false;
    }
};

}  // namespace service

#endif
