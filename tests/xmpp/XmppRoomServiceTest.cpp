/* The room service of a component on a stream to a scripted server: joins, leaves, presence
 * changes, messages and invitations reach the handler; the operations write what the occupants
 * see; room iqs and basic and advanced room searches are answered from the handler. */

#include "tests/support/E2eSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"
#include "tests/support/XmppTestService.h"

#include "Zel/Os/ZelProperties.h"
#include "model/room/ZelRoomClearances.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "model/search/ZelSearchOperations.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "xmpp/ZelXmppRoomService.h"
#include "xmpp/ZelXmppService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// These addresses are macros and not constants so that the preprocessor can join them to
// neighbouring literals. MUC_NS_ "#owner" becomes one namespace string, and ROOM_ "/alice" becomes
// the address of an occupant, both usable inside static tables of const char pointers.
#define MUC_NS_ "http://jabber.org/protocol/muc"
#define NS_ "https://quilo.example/ns/"
#define ROOM_ "room1@muc.localhost"
#define BOB_ "bob@localhost/phone"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* The handler: every call is recorded as a line; results come from a table by slot. */
struct Handler
{
    // Must stay the first member. The service hands back a pointer to this head, and H_ casts that
    // pointer straight to Handler, which works because both share one address. A member placed in
    // front of it would make every callback in the table read the wrong memory.
    ZelRoomServiceHandler head;
    // Guards calls alone. Callbacks append to it while the test thread reads it. The other members
    // are plain settings, so a test sets them before it sends the stanza whose callback will read
    // them.
    std::mutex m;
    std::vector<std::string> calls;
    // One return code for each slot of kHandlerTable_, where 0 means success. Slots 2, 3 and 5 to
    // 9 return 0 whatever is stored here, and slot 13 has no function, so a value set for one of
    // those has no effect.
    int32_t results[27] = {};
    // When set, the join callback accepts the occupant on the spot. When clear, a join is recorded
    // and nothing more is done with it.
    bool acceptJoins = false;
    // Copied to the out parameter of the occupants callback. With true, the join test expects
    // neither status 100 nor the real address of the other occupant in what is sent to the
    // newcomer.
    bool withhold = false;
    uint32_t omitFields = 0; /* advanced field lists left empty: 1 search, 2 return, 4 order-by */
    // The clearance given to an occupant accepted by the join callback. The join test relies on
    // the default: an owner is announced with affiliation owner and role moderator.
    int32_t clearance = ZEL_ROOMCLEARANCE_OWNER;
    std::string uniqueRoom = "unique1@muc.localhost";

    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(line);
    }
    // Returns a copy made under the lock, so callers can search it and keep iterators into it
    // while further callbacks append to the original.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
    // Polls because a callback may run some time after the stanza was sent. The line must match as
    // a whole, and the entire record is searched, so a line noted earlier in the same test counts
    // too. Tests that need a fresh call remember the size of the record first and search from
    // there.
    bool Heard(const std::string& line)
    {
        return e2e::PollUntil([&] {
            auto c = Calls();
            return std::find(c.begin(), c.end(), line) != c.end();
        });
    }
};

// Valid for a pointer to the head of a Handler and for nothing else, as it relies on head lying at
// the start of the struct.
Handler* H_(ZelRoomServiceHandler* h)
{
    return reinterpret_cast<Handler*>(h);
}

// A null string becomes the text "(null)", so an absent argument shows up in the recorded line and
// does not crash the callback.
std::string S_(const ZelString* s)
{
    return s != nullptr ? ZelStringCStr(s) : "(null)";
}

/* An occupant of the room: nick, the user's bare and full JIDs, the nick as its name. */
void Occupant_(ZelSharedPtr* occupant, const char* nick, const std::string& bare, const char* user)
{
    ZelString n, r, b, u;
    ZelStringConstructCStr(&n, nick, A_());
    ZelStringConstructCStr(&r, ROOM_, A_());
    ZelStringConstructCStr(&b, bare.c_str(), A_());
    ZelStringConstructCStr(&u, user, A_());
    // The nick is passed twice, first as the nick and then as the display name. The four temporary
    // strings are destructed right after this call, while the occupant belongs to the caller, who
    // has to destruct it.
    ZelRoomServiceOccupantConstruct(occupant, &n, &r, &b, &u, &n, nullptr, A_());
    for (ZelString* s : {&n, &r, &b, &u})
        ZelStringDestruct(s);
}

// Builds a participant who is available and has an empty status. The caller owns the result and
// must destruct it, while the occupant and the status made on the way are released here.
ZelSharedPtr Participant_(const char* nick, const char* user, ZelRoomClearance clearance)
{
    ZelSharedPtr occupant, member;
    // Cuts the resource off: "alice@localhost/laptop" gives "alice@localhost". Without a slash
    // find returns npos and substr keeps the whole string, so a bare address passes through
    // unchanged.
    std::string bare = std::string(user).substr(0, std::string(user).find('/'));
    Occupant_(&occupant, nick, bare, user);
    ZelContactPresence presence;
    presence.state = ZelContactPresenceState_Available;
    ZelStringConstructDefault(&presence.status, A_());
    ZelRoomServiceParticipantConstruct(&member, &occupant, clearance, &presence, A_());
    ZelStringDestruct(&presence.status);
    ZelSharedPtrDestruct(&occupant);
    return member;
}

/* One room found: a reported "id" field and a record naming the room. */
void RoomFound_(ZelSearchResult* result)
{
    ZelSharedPtr field, value, pair, record;
    // The field and the record below must use the same name, or the item in the answer would not
    // belong to a reported column. The basic search answer writes this "id" as "jid" in both
    // places, while the advanced answer keeps "id".
    ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&field, "id", "Room", 0, A_());
    ZelVectorPushBack(&result->fields, &field);
    ZelSharedPtrDestruct(&field);
    ZelString text;
    ZelStringConstructCStr(&text, ROOM_, A_());
    ZelSharedPtr_ZelSearchRecordFieldConstructCStr(&pair, "id", A_());
    ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(&value, &text, A_());
    ZelSearchRecordFieldSetValue(&pair, &value);
    ZelVector<ZelSharedPtr> pairs;
    ZelVectorConstructDefault(&pairs, A_());
    ZelVectorPushBack(&pairs, &pair);
    ZelSharedPtr_ZelSearchRecordConstructFields(&record, &pairs, A_());
    // The record is complete by now: text went into value, value into pair, and pair into the list
    // from which the record was built. The local handles are destructed from here on, after the
    // last step that uses them.
    ZelVectorPushBack(&result->records, &record);
    ZelSharedPtrDestruct(&record);
    ZelVectorDestruct(&pairs);
    ZelSharedPtrDestruct(&value);
    ZelSharedPtrDestruct(&pair);
    ZelStringDestruct(&text);
}

/* Advanced fields of every type, one field beyond the known types, and one return and order-by
   description each. */
void AdvancedFields_(ZelSearchFieldsResponse* fields, uint32_t omit)
{
    // Two rows carry an option, which lets the test see an options element where there is one and
    // none elsewhere. The last row has type 9, which the form is expected to write as "string".
    const struct
    {
        const char* var;
        const char* label;
        int32_t type;
        const char* option;
    } offered[] = {{"id", "Room address", ZEL_SEARCH_FORM_FIELD_STRING, nullptr},
                   {"topic", "Topic", ZEL_SEARCH_FORM_FIELD_TEXT, nullptr},
                   {"size", "Occupants", ZEL_SEARCH_FORM_FIELD_NUMBER, nullptr},
                   {"public", "Public", ZEL_SEARCH_FORM_FIELD_BOOLEAN, "1"},
                   {"created", "Created", ZEL_SEARCH_FORM_FIELD_DATETIME, nullptr},
                   {"kind", "Kind", ZEL_SEARCH_FORM_FIELD_SET, "open"},
                   {"odd", "Odd", 9, nullptr}};
    for (const auto& o : offered)
    {
        // Leaves the loop on its first pass, so the search fields stay empty while the other two
        // lists are still filled. Each bit of omit thus empties one list by itself, and a refused
        // form can be traced to that list.
        if (omit & 1)
            break;
        ZelSearchFormField f;
        ZelSearchFormFieldConstructCStr(&f, o.var, o.label, o.type, A_());
        if (o.option != nullptr)
        {
            ZelString option;
            ZelStringConstructCStr(&option, o.option, A_());
            ZelVectorPushBack(&f.options, &option);
            ZelStringDestruct(&option);
        }
        ZelVectorPushBack(&fields->fields, &f);
        ZelSearchFormFieldDestruct(&f);
    }
    // One handle serves both blocks below. Each block constructs it, pushes it and destructs it
    // again, so nothing is live in it between them, and a skipped block leaves nothing to release.
    ZelSharedPtr d;
    if (!(omit & 2))
    {
        ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&d, "id", "Room", 0, A_());
        ZelVectorPushBack(&fields->returnFields, &d);
        ZelSharedPtrDestruct(&d);
    }
    if (!(omit & 4))
    {
        ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&d, "name", "Name", 0, A_());
        ZelVectorPushBack(&fields->orderbyFields, &d);
        ZelSharedPtrDestruct(&d);
    }
}

/* What an advanced search asked for, as one line. */
std::string AdvancedLine_(const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* orderby,
                          const ZelVector<ZelSharedPtr>* returnFields, const ZelString* searchType, uint32_t max)
{
    // The result is compared as a whole, so the order of the parts matters: type, find, max,
    // return fields, then order-by fields. A room search for name=one gives "room find name=one
    // max 7 return id orderby name". A part that was not asked for leaves no text, but max is
    // written every time.
    std::string line = S_(searchType);
    const ZelSharedPtr* field = ZelXmppAdvancedSearchFindTypeGetField(find);
    if (field != nullptr)
        line += " find " + S_(ZelXmppAdvancedSearchFieldTypeGetName(field)) + "=" +
                S_(ZelXmppAdvancedSearchFieldTypeGetValue(field));
    line += " max " + std::to_string(max);
    for (size_t i = 0; i < ZelVectorSize(returnFields); ++i)
        line += " return " + S_(ZelXmppAdvancedSearchReturnFieldTypeGetName(&returnFields->begin[i]));
    for (size_t i = 0; i < ZelVectorSize(orderby); ++i)
    {
        // An order-by entry may come without a field. It then adds the word orderby with nothing
        // after it, so the entry is still visible in the line.
        const ZelSharedPtr* by = ZelXmppAdvancedSearchOrderbyTypeGetField(&orderby->begin[i]);
        line += " orderby " + (by != nullptr ? S_(ZelXmppAdvancedSearchOrderbyFieldTypeGetName(by)) : std::string());
    }
    return line;
}

// The table is filled by position, and the number before each entry is also its index into
// Handler::results. Inserting or moving an entry shifts the ones behind it, so those numbers and
// the slots named in the test cases have to move along. The lambdas capture nothing, which lets
// them convert to plain function pointers; their state comes through the first argument.
const ZelRoomServiceHandlerTable kHandlerTable_ = {
    /* 0 */ [](ZelRoomServiceHandler* h, ZelXmppRoomService* service, const ZelSharedPtr* occupant,
               const ZelRoomJoinOptions* options) -> int32_t {
        Handler* self = H_(h);
        // Bit 2 of presence tells whether the client gave maxstanzas. Without it a dash is noted,
        // so a missing limit cannot be mistaken for a limit of 0. A history element with
        // maxstanzas='20' gives "maxstanzas 20".
        self->Note("join " + S_(ZelRoomServiceOccupantGetNick(occupant)) + " " +
                   S_(ZelRoomServiceOccupantGetUserJid(occupant)) + " maxstanzas " +
                   ((options->presence & 2u) ? std::to_string(options->maxstanzas) : "-"));
        if (self->acceptJoins)
        {
            ZelContactPresence presence;
            presence.state = ZelContactPresenceState_Available;
            ZelStringConstructDefault(&presence.status, A_());
            ZelSharedPtr member;
            ZelRoomServiceParticipantConstruct(&member, occupant, (ZelRoomClearance)self->clearance, &presence, A_());
            // Accept is called from inside the join callback, so the service has to cope with
            // being entered again before that callback has returned. The participant is destructed
            // as soon as Accept is done, and results[0] is returned whether or not the join was
            // accepted.
            service->interface->Accept(service, self, &member, nullptr);
            ZelSharedPtrDestruct(&member);
            ZelStringDestruct(&presence.status);
        }
        return self->results[0];
    },
    /* 1 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* user) -> int32_t {
        H_(h)->Note("leave " + S_(room) + " " + S_(user));
        return H_(h)->results[1];
    },
    /* 2 */ [](ZelRoomServiceHandler* h, void*, const ZelString* user, ZelVector<ZelSharedPtr>* members,
               ZelBool* withhold) -> int32_t {
        H_(h)->Note("occupants " + S_(user));
        // The list holds bob and also alice, who is the one joining. Her entry is there on
        // purpose: the join test counts the presences sent from her address and expects exactly
        // one, her self presence, and no second one taken from this list.
        ZelSharedPtr bob = Participant_("bob", BOB_, ZEL_ROOMCLEARANCE_MEMBER);
        ZelSharedPtr self = Participant_("alice", "alice@localhost/laptop", ZEL_ROOMCLEARANCE_OWNER);
        ZelVectorPushBack(members, &bob);
        ZelVectorPushBack(members, &self);
        ZelSharedPtrDestruct(&bob);
        ZelSharedPtrDestruct(&self);
        *withhold = H_(h)->withhold;
        return 0;
    },
    /* 3 */ [](ZelRoomServiceHandler* h, void*, const ZelString* user, void*) -> int32_t {
        H_(h)->Note("joined " + S_(user));
        return 0;
    },
    /* 4 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* requester,
               const ZelRoomHistoryRequest* r, ZelRoomHistory* history) -> int32_t {
        H_(h)->Note("history " + S_(room) + " " + S_(requester) + " apex " + std::to_string(r->apexMessageId) +
                    " before " + std::to_string(r->before));
        // The time is seconds multiplied up to nanoseconds. The LL suffix makes the product 64
        // bits wide: 1.7e18 is far beyond a 32-bit int and still below the int64 limit of about
        // 9.2e18.
        ZelRoomHistoryEntry e;
        ZelRoomHistoryEntryConstruct(&e, 7, 1700000000LL * 1000000000, "bob", "bob@localhost/phone", 1, "hello",
                                     A_());
        ZelVectorPushBack(&history->entries, &e);
        ZelRoomHistoryEntryDestruct(&e);
        // Differs from the single entry on purpose. The answer is expected to say count 12, which
        // shows that the number comes from here and not from the length of the list.
        history->count = 12;
        return H_(h)->results[4];
    },
    /* 5 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* user,
               const ZelContactPresence* p) -> int32_t {
        // The state is noted as its number. A presence with show dnd and status busy ends in "1
        // busy".
        H_(h)->Note("presence " + S_(room) + " " + S_(user) + " " + std::to_string((int)p->state) + " " +
                    S_(&p->status));
        return 0;
    },
    /* 6 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* sender,
               const ZelString* text) -> int32_t {
        H_(h)->Note("subject " + S_(room) + " " + S_(sender) + " " + S_(text));
        return 0;
    },
    /* 7 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* sender, const ZelString* body,
               int32_t, ZelBool active) -> int32_t {
        H_(h)->Note("message " + S_(room) + " " + S_(sender) + " " + S_(body) + " active " + std::to_string(active));
        return 0;
    },
    /* 8 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString*, int64_t id) -> int32_t {
        // The id arrives already parsed. A receipt for '42' is noted as 42, while the tests expect
        // that a receipt with id '12a', or with no id, does not get here at all.
        H_(h)->Note("receipt " + S_(room) + " " + std::to_string(id));
        return 0;
    },
    /* 9 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString*, int32_t state) -> int32_t {
        H_(h)->Note("chatstate " + S_(room) + " " + std::to_string(state));
        return 0;
    },
    /* 10 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString*, const ZelRoomProperties* p)
        -> int32_t {
        H_(h)->Note("configure " + S_(room) + " " + S_(&p->name));
        return H_(h)->results[10];
    },
    /* 11 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* requester,
                ZelRoomProperties* p) -> int32_t {
        H_(h)->Note("configuration " + S_(room) + " " + S_(requester));
        ZelString name;
        ZelStringConstructCStr(&name, "Room One", A_());
        ZelRoomPropertiesSetName(p, &name);
        ZelStringDestruct(&name);
        return H_(h)->results[11];
    },
    /* 12 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString*,
                const ZelVector<ZelRoomClearanceEntry>* entries) -> int32_t {
        // One "user=clearance" pair for each entry, with the clearance as a number. Making
        // x@localhost an admin is noted as "x@localhost=4". An item without an address is expected
        // to add no entry, as the admin affiliations case shows.
        std::string line = "affiliations " + S_(room);
        for (size_t i = 0; i < ZelVectorSize(entries); ++i)
            line += " " + S_(&entries->begin[i].userId) + "=" + std::to_string((int)entries->begin[i].clearance);
        H_(h)->Note(line);
        return H_(h)->results[12];
    },
    /* 13 */ nullptr,
    /* 14 */ [](ZelRoomServiceHandler* h, const ZelString*, const ZelString*, uint32_t mask,
                ZelVector<ZelRoomClearanceEntry>* entries) -> int32_t {
        // The mask is a set of bits: 12 is 4 + 8 and 56 is 8 + 16 + 32, so the two admin list
        // queries overlap in bit 8. It is recorded but does not filter the rows below, which come
        // back the same for each request.
        H_(h)->Note("members mask " + std::to_string(mask));
        const struct
        {
            const char* jid;
            ZelRoomClearance kind;
        } rows[] = {{"o@localhost", ZEL_ROOMCLEARANCE_OWNER}, {"m@localhost", ZEL_ROOMCLEARANCE_MODERATOR}};
        for (const auto& r : rows)
        {
            ZelRoomClearanceEntry e;
            ZelStringConstructCStr(&e.userId, r.jid, A_());
            e.clearance = r.kind;
            ZelVectorPushBack(entries, &e);
            ZelStringDestruct(&e.userId);
        }
        return H_(h)->results[14];
    },
    /* 15 */ [](ZelRoomServiceHandler* h, const ZelString*, const ZelString*, const ZelString* occupant,
                ZelBool grant) -> int32_t {
        H_(h)->Note("moderator " + S_(occupant) + " " + std::to_string(grant));
        return H_(h)->results[15];
    },
    /* 16 */ [](ZelRoomServiceHandler* h, const ZelString*, const ZelString*, const ZelString* occupant,
                const ZelString* reason) -> int32_t {
        H_(h)->Note("kick " + S_(occupant) + " " + S_(reason));
        return H_(h)->results[16];
    },
    /* 17 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* decliner, const ZelString* inviter,
                ZelString*) -> int32_t {
        // The decliner is noted by bare address even though the stanza came from
        // carol@localhost/x. The decline relayed to the inviter is expected to keep the full
        // address.
        H_(h)->Note("declined " + S_(room) + " " + S_(decliner) + " " + S_(inviter));
        return H_(h)->results[17];
    },
    /* 18 */ [](ZelRoomServiceHandler* h, const ZelString* requester, ZelString* room) -> int32_t {
        H_(h)->Note("unique " + S_(requester));
        ZelStringAssignCStr(room, H_(h)->uniqueRoom.c_str());
        return H_(h)->results[18];
    },
    /* 19 */ [](ZelRoomServiceHandler* h, const ZelString* requester, ZelVector<ZelSearchFormField>* fields)
        -> int32_t {
        H_(h)->Note("search fields " + S_(requester));
        ZelSearchFormField f;
        ZelSearchFormFieldConstructCStr(&f, "id", "Room address", ZEL_SEARCH_FORM_FIELD_STRING, A_());
        ZelVectorPushBack(fields, &f);
        // Destructed before the next construct call reuses the same variable, because constructing
        // over a live field would lose what it holds.
        ZelSearchFormFieldDestruct(&f);
        ZelSearchFormFieldConstructCStr(&f, "public", "Public", ZEL_SEARCH_FORM_FIELD_BOOLEAN, A_());
        ZelString yes;
        ZelStringConstructCStr(&yes, "1", A_());
        ZelVectorPushBack(&f.options, &yes);
        ZelStringDestruct(&yes);
        ZelVectorPushBack(fields, &f);
        ZelSearchFormFieldDestruct(&f);
        return H_(h)->results[19];
    },
    /* 20 */ [](ZelRoomServiceHandler* h, const ZelString*, const ZelVector<ZelSearchFieldValue>* criteria,
                uint32_t first, uint32_t max, ZelSearchResult* result) -> int32_t {
        // A query without a result set element is noted as "first 0 max 100". With index 10 and
        // max 5 it becomes "first 10 max 5". Criteria follow in the order given, and the test
        // expects neither FORM_TYPE nor a field without a value among them.
        std::string line = "search first " + std::to_string(first) + " max " + std::to_string(max);
        for (size_t i = 0; i < ZelVectorSize(criteria); ++i)
            line += " " + S_(&criteria->begin[i].field) + "=" + S_(&criteria->begin[i].value);
        H_(h)->Note(line);
        RoomFound_(result);
        // One record against a total of 41, so a count of 41 in the answer must come from total
        // and not from the number of records. The result is filled even when a failure code is
        // returned, and the error answer then takes its place.
        result->total = 41;
        return H_(h)->results[20];
    },
    /* 21 */ [](ZelRoomServiceHandler* h, const ZelString* requester, ZelSearchFieldsResponse* fields) -> int32_t {
        H_(h)->Note("advanced fields " + S_(requester));
        AdvancedFields_(fields, H_(h)->omitFields);
        return H_(h)->results[21];
    },
    /* 22 */ [](ZelRoomServiceHandler* h, const ZelString* requester, const ZelSharedPtr* find,
                const ZelVector<ZelSharedPtr>* orderby, const ZelVector<ZelSharedPtr>* returnFields,
                const ZelString* searchType, uint32_t max, ZelSearchResult* result) -> int32_t {
        H_(h)->Note("advanced " + S_(requester) + " " + AdvancedLine_(find, orderby, returnFields, searchType, max));
        RoomFound_(result);
        result->total = 41;
        return H_(h)->results[22];
    },
    /* 23 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* requester,
                ZelSearchFieldsResponse* fields) -> int32_t {
        // Message searches are addressed to a room and arrive here with the room's name, whereas
        // room and user searches are addressed to the service and use slot 21. Both fill the form
        // in the same way.
        H_(h)->Note("advanced message fields " + S_(room) + " " + S_(requester));
        AdvancedFields_(fields, H_(h)->omitFields);
        return H_(h)->results[23];
    },
    /* 24 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* requester, const ZelSharedPtr* find,
                const ZelVector<ZelSharedPtr>* orderby, const ZelVector<ZelSharedPtr>* returnFields,
                const ZelString* searchType, uint32_t max, ZelSearchResult* result) -> int32_t {
        H_(h)->Note("advanced " + S_(room) + " " + S_(requester) + " " +
                    AdvancedLine_(find, orderby, returnFields, searchType, max));
        // Nothing is added to the result, so a successful message search has to produce a result
        // element with count 0 and no content, not even a reported list.
        result->total = 0;
        return H_(h)->results[24];
    },
    /* 25 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString*, const ZelSharedPtr*,
                ZelVector<ZelMessageCursor>* cursors) -> int32_t {
        H_(h)->Note("cursors " + S_(room));
        ZelMessageCursor c;
        ZelMessageCursorConstruct(&c, "bob@localhost", 5, A_());
        ZelVectorPushBack(cursors, &c);
        ZelMessageCursorDestruct(&c);
        return H_(h)->results[25];
    },
    /* 26 */ [](ZelRoomServiceHandler* h, const ZelString* room, const ZelString* sender, const ZelSharedPtr*)
        -> int32_t {
        H_(h)->Note("media start " + S_(room) + " " + S_(sender));
        return H_(h)->results[26];
    },
};

// Each test gets its own scripted server, TLS stack, service and handler. SetUp builds them from
// the bottom up and ends with a finished login, so a test body can send stanzas at once. Tests
// talk to the service through After and Ask, which read what it has written to the server.
class XmppRoomServiceTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Remembers whether signaling was initialized. TearDown runs even when SetUp stopped at a
    // failed assertion, so it must undo just what was really done; service is checked for null for
    // the same reason.
    bool signaling = false;
    ZelXmppService* service = nullptr;
    std::unique_ptr<e2e::ScriptedServer> server;
    e2e::XmppConnectionEvents events;
    Handler handler;
    int n = 0;

    void SetUp() override
    {
        // On POSIX systems, writing to a socket whose peer has closed raises SIGPIPE, which ends
        // the process by default. Ignored, it becomes an ordinary write error, so a disconnect
        // cannot kill the whole test run.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        // The table must be in place before SignIn, which registers the handler with the service
        // and starts the stream.
        handler.head.table = &kHandlerTable_;
        // A failed ASSERT inside SignIn merely returns from SignIn. This wrapper passes the
        // failure on, so that SetUp stops and the test body is not run without a login.
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }

    void TearDown() override
    {
        if (service != nullptr)
        {
            ZelXmppServiceStop(service);
            // Waits until the count is down to the test's own reference, since others may still be
            // held for a while after Stop. The last release then happens on this thread, before
            // the server and the TLS and timer stack that the service was created with are taken
            // down.
            EXPECT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
            ZelRefCountedRelease(&service->refs);
        }
        server.reset();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
    }

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    /* A muc service signed in as muc.localhost's owner, then treated as a component stream. */
    void SignIn()
    {
        server.reset(new e2e::ScriptedServer());
        ASSERT_TRUE(server->Start());
        e2e::XmppServiceSetup setup = {"muc@localhost", "secret1", server->port, "app"};
        setup.identity = "Rooms";
        setup.role = ZEL_XMPP_ROLE_MUC;
        service = e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_NE(nullptr, service);
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&service->connection, ZEL_TRUE);
        User()->table->SetRoomServiceListener(User(), &handler.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        // Installed before Login, because the end of SignIn waits for a "login 0" event that would
        // otherwise be lost.
        connection->table->SetListener(connection, events.Listener());
        ASSERT_EQ(0, connection->table->Login(connection));
        ASSERT_EQ("", server->AcceptPlainToBind());
        // Kept in a named variable because the match below stores iterators into this string, and
        // m[1] is still read when the answer is built. The answer must repeat the id of the
        // request, as this is how XMPP pairs a result with its iq.
        std::string bind = server->Expect("</iq>");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(bind, m, std::regex(" id=\"([^\"]*)\"")));
        /* Before the bind answer: the connection reads it on its own thread once bound. */
        ZelMutexLock(&service->connection.stateLock);
        service->connection.component = 1;
        ZelMutexUnlock(&service->connection.stateLock);
        server->Send("<iq type='result' id='" + m[1].str() +
                     "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>muc.localhost</jid></bind></iq>");
        // The login completes asynchronously. Waiting for the event keeps a test from sending
        // stanzas before the service is ready for them.
        ASSERT_TRUE(e2e::PollUntil([&] {
            auto e = events.Events();
            return std::find(e.begin(), e.end(), "login 0") != e.end();
        }));
    }

    /* Everything written after the mark, once the needle is there. */
    std::string After(size_t mark, const std::string& needle)
    {
        std::string text;
        e2e::PollUntil([&] {
            text = server->All().substr(mark);
            return text.find(needle) != std::string::npos;
        });
        return text;
    }

    /* An iq to us and our answer. */
    std::string Ask(const std::string& attributes, const std::string& payload)
    {
        // The counter runs through the whole test, so an id is not used twice and an old answer
        // cannot be taken for a new one.
        const std::string id = "q" + std::to_string(++n);
        server->Send("<iq id='" + id + "' " + attributes + ">" + payload + "</iq>");
        std::string answer;
        e2e::PollUntil([&] {
            const std::string all = server->All();
            // The leading space keeps attributes such as messageid from matching, and the closing
            // quote keeps q1 from matching q10. From the id the search goes back to the opening of
            // the iq and forward to its end; the 5 added below is the length of the closing tag.
            // If no answer comes in time, the result is an empty string.
            const size_t at = all.find(" id=\"" + id + "\"");
            const size_t end = at == std::string::npos ? at : all.find("</iq>", at);
            if (end == std::string::npos)
                return false;
            const size_t start = all.rfind("<iq", at);
            answer = all.substr(start, end + 5 - start);
            return true;
        });
        return answer;
    }

    // The caller must destruct the result. The bare address is cut from the full one at the first
    // slash, as in Participant_.
    ZelSharedPtr Occupant(const char* nick, const char* user)
    {
        ZelSharedPtr o;
        std::string bare = std::string(user).substr(0, std::string(user).find('/'));
        Occupant_(&o, nick, bare, user);
        return o;
    }
};

size_t Count_(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Moves on by one character after each hit, so overlapping matches would be counted as well.
    // An empty text gives 0.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST_F(XmppRoomServiceTest, JoinAcceptedSendsTheOthersThenTheSelfPresence)
{
    struct Case
    {
        bool withhold;
        bool status100;
        bool bobJid;
    };
    // The same occupant joins twice, first with real addresses shown and then with them withheld.
    // Withholding is expected to remove both status 100 and bob's address while leaving the rest
    // of the exchange unchanged.
    for (const Case& c : {Case{false, true, true}, Case{true, false, false}})
    {
        SCOPED_TRACE(c.withhold);
        handler.acceptJoins = true;
        handler.withhold = c.withhold;
        const size_t mark = server->All().size();
        server->Send("<presence from='alice@localhost/laptop' to='" ROOM_ "/alice'><x xmlns='" MUC_NS_
                     "'><history maxstanzas='20'/></x></presence>");
        // Code 210 belongs to the self presence, which is sent after the presences of the others.
        // Waiting for it means that the counts below see the complete list.
        const std::string out = After(mark, "code=\"210\"");
        EXPECT_TRUE(handler.Heard("join alice alice@localhost/laptop maxstanzas 20"));
        EXPECT_TRUE(handler.Heard("joined alice@localhost/laptop"));
        /* bob's entry, never alice's own from the list */
        EXPECT_EQ(1u, Count_(out, "from=\"" ROOM_ "/bob\"")) << out;
        EXPECT_EQ(c.bobJid, out.find("jid=\"" BOB_ "\"") != std::string::npos) << out;
        EXPECT_EQ(1u, Count_(out, "from=\"" ROOM_ "/alice\"")) << out;
        EXPECT_EQ(c.status100, out.find("code=\"100\"") != std::string::npos) << out;
        EXPECT_NE(std::string::npos, out.find("<status code=\"110\"></status><status code=\"210\"></status>")) << out;
        EXPECT_NE(std::string::npos, out.find("affiliation=\"owner\" role=\"moderator\"")) << out;
    }
}

TEST_F(XmppRoomServiceTest, PresencesMessagesAndInvitationsReachTheHandler)
{
    struct Case
    {
        const char* stanza;
        const char* call; /* nullptr: nothing */
        const char* relayed; /* in what we write afterwards, or nullptr */
    };
    const Case cases[] = {
        /* a join presence with a show is a presence change */
        {"<presence from='" BOB_ "' to='" ROOM_
         "/bob'><show>dnd</show><status>busy</status><x xmlns='" MUC_NS_ "'/></presence>",
         "presence " ROOM_ " " BOB_ " 1 busy", nullptr},
        {"<presence from='" BOB_ "' to='" ROOM_ "/bob' type='unavailable'/>", "leave " ROOM_ " " BOB_,
         "<status code=\"110\"></status></x></presence>"},
        {"<presence from='" BOB_ "' to='" ROOM_ "'/>", nullptr, nullptr},
        {"<message from='" BOB_ "' to='" ROOM_ "' type='groupchat'><body>hi</body><active "
         "xmlns='http://jabber.org/protocol/chatstates'/></message>",
         "message " ROOM_ " " BOB_ " hi active 1", nullptr},
        {"<message from='" BOB_ "' to='" ROOM_ "' type='groupchat'><composing "
         "xmlns='http://jabber.org/protocol/chatstates'/></message>",
         "chatstate " ROOM_ " 1", nullptr},
        {"<message from='" BOB_ "' to='" ROOM_ "' type='groupchat'><subject>news</subject></message>",
         "subject " ROOM_ " " BOB_ " news", nullptr},
        {"<message from='" BOB_ "' to='" ROOM_ "' type='groupchat'><received xmlns='urn:xmpp:receipts' "
         "id='42'/></message>",
         "receipt " ROOM_ " 42", nullptr},
        /* a receipt whose id is no number of ours acknowledges nothing, not message 12 or 0 */
        {"<message from='" BOB_ "' to='" ROOM_ "' type='groupchat'><received xmlns='urn:xmpp:receipts' "
         "id='12a'/></message>",
         nullptr, nullptr},
        {"<message from='" BOB_ "' to='" ROOM_
         "' type='groupchat'><received xmlns='urn:xmpp:receipts'/></message>",
         nullptr, nullptr},
        {"<message from='" BOB_ "' to='" ROOM_ "'><x xmlns='" MUC_NS_
         "#user'><invite to='carol@localhost'><reason>come</reason></invite></x></message>",
         nullptr, "<invite from=\"" BOB_ "\"><reason>come</reason></invite>"},
        {"<message from='carol@localhost/x' to='" ROOM_ "'><x xmlns='" MUC_NS_
         "#user'><decline to='bob@localhost'><reason>no</reason></decline></x></message>",
         "declined " ROOM_ " carol@localhost bob@localhost",
         "<decline from=\"carol@localhost/x\"><reason>no"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stanza);
        // Both sizes are taken before sending, so each case is judged by its own calls and output
        // alone, although the cases share one stream and one record.
        const size_t before = handler.Calls().size();
        const size_t mark = server->All().size();
        server->Send(c.stanza);
        if (c.relayed != nullptr)
            EXPECT_NE(std::string::npos, After(mark, c.relayed).find(c.relayed));
        if (c.call != nullptr)
            EXPECT_TRUE(handler.Heard(c.call));
        /* a ping orders what the stream has delivered so far */
        EXPECT_NE(std::string::npos, Ask("type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>").find("result"));
        const std::vector<std::string> calls = handler.Calls();
        // An exact count, so an extra call fails a case as much as a missing one. Together with
        // the answered ping it proves that nothing was called where call is null, without waiting
        // for a timeout.
        EXPECT_EQ(before + (c.call != nullptr ? 1 : 0), calls.size());
    }
}

TEST_F(XmppRoomServiceTest, OperationsWriteWhatOccupantsSee)
{
    ZelXmppRoomService* rooms = &service->roomService;
    const ZelRoomServiceInterface* ops = rooms->interface;
    ZelSharedPtr alice = Occupant("alice", "alice@localhost/laptop");
    ZelSharedPtr bob = Occupant("bob", BOB_);
    ZelSharedPtr aliceMember = Participant_("alice", "alice@localhost/laptop", ZEL_ROOMCLEARANCE_OWNER);
    // Collects warnings for the whole test. They are read further down, after the media state has
    // been sent.
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});

    size_t mark = server->All().size();
    {
        /* a refused operation, or one with nothing to send, is logged first all the same, under the
           operation's own name */
        ZelLogCapture info(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        /* to the member itself: nothing, and true */
        EXPECT_TRUE(ops->NotifyJoined(rooms, &alice, &aliceMember, ZEL_FALSE));
        // No chat state and message id 0 both leave nothing to write, so the operations return
        // false. The log lines checked below are expected all the same, each made of the
        // recipient's nick and the operation's name.
        EXPECT_FALSE(ops->SendChatState(rooms, &bob, &alice, ZEL_ROOM_CHATSTATE_NONE));
        EXPECT_FALSE(ops->SendMessageAck(rooms, &bob, &alice, 0));
        std::vector<std::string> lines = info.Messages();
        for (const char* line :
             {"alice: ZelXmppRoomServiceNotifyJoined", "bob: ZelXmppRoomServiceSendChatState",
              "bob: ZelXmppRoomServiceSendMessageAck"})
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
    }
    EXPECT_FALSE(ops->SendSubject(rooms, &bob, nullptr, "Topic"));
    // The subject serves as a fence. The mark was set before the three calls above, so if no
    // presence or chat state is found ahead of this closing tag, those calls wrote none.
    std::string out = After(mark, "</subject></message>");
    EXPECT_EQ(std::string::npos, out.find("<presence")) << out;
    EXPECT_EQ(std::string::npos, out.find("chatstates")) << out;
    EXPECT_NE(std::string::npos, out.find("from=\"" ROOM_ "\" to=\"" BOB_ "\"")) << out;

    mark = server->All().size();
    EXPECT_TRUE(ops->SendMessageAck(rooms, &bob, &alice, 77));
    EXPECT_TRUE(ops->SendChatState(rooms, &bob, &alice, ZEL_ROOM_CHATSTATE_PAUSED));
    ZelSharedPtr message;
    const int64_t when = 1700000000LL * 1000000000;
    ASSERT_NE(nullptr, ZelRoomServiceMessageConstruct(&message, 9, "alice", "alice@localhost/laptop", "replayed",
                                                      ZEL_ROOMSERVICEMESSAGE_MEDIASTART, &when, A_()));
    EXPECT_TRUE(ops->SendMessage(rooms, &bob, &message, ZEL_FALSE, ZEL_FALSE));
    ZelSharedPtrDestruct(&message);
    // The three operations write in the order of the calls, and this is the end of the last one. A
    // single wait therefore covers the receipt, the chat state and the message.
    out = After(mark, "</addresses></message>");
    EXPECT_NE(std::string::npos, out.find("<received xmlns=\"urn:xmpp:receipts\" id=\"77\">")) << out;
    EXPECT_NE(std::string::npos, out.find("<paused xmlns=\"http://jabber.org/protocol/chatstates\">")) << out;
    EXPECT_NE(std::string::npos, out.find("id=\"9\"")) << out;
    EXPECT_NE(std::string::npos, out.find("subtype=\"mediastart\"")) << out;
    EXPECT_NE(std::string::npos, out.find("stamp=\"2023-11-14T22:13:20")) << out;
    EXPECT_NE(std::string::npos, out.find("jid=\"alice@localhost/laptop\" type=\"ofrom\"")) << out;

    mark = server->All().size();
    // The value 1 is expected to be sent as "enabled" and also to leave a warning. The checks
    // below pin both halves, so rejecting the value or dropping the warning would fail here.
    EXPECT_TRUE(ops->SendMediaState(rooms, &bob, 1));
    out = After(mark, "</iq>");
    EXPECT_NE(std::string::npos, out.find("media=\"enabled\"")) << out;
    std::vector<std::string> warnings = log.Messages();
    EXPECT_NE(warnings.end(), std::find(warnings.begin(), warnings.end(), "Unexpected media state: 1"));

    ZelProperties storage;
    ZelProperties* props = ZelPropertiesConstruct(&storage, A_());
    ASSERT_NE(nullptr, props);
    ZelPropertiesSetBoolCStr(props, "audio", ZEL_TRUE, ZEL_TRUE);
    ZelPropertiesSetIntCStr(props, "port", -3, ZEL_TRUE);
    ZelPropertiesSetCStringCStr(props, "codec", "opus", ZEL_TRUE);
    mark = server->All().size();
    EXPECT_TRUE(ops->SendMediaConference(rooms, &bob, "room1", "media.localhost", props));
    // The properties are destructed before the output is awaited, so the operation must have
    // finished with them by the time it returns.
    ZelPropertiesDestruct(props);
    out = After(mark, "</iq>");
    EXPECT_NE(std::string::npos, out.find("reflector=\"media.localhost\"")) << out;
    EXPECT_NE(std::string::npos, out.find("name=\"audio\" value=\"true\" type=\"bool\"")) << out;
    EXPECT_NE(std::string::npos, out.find("name=\"port\" value=\"-3\" type=\"int\"")) << out;

    mark = server->All().size();
    // Reject maps its codes in its own way: 5 is written as forbidden here, while a 5 returned by
    // an iq callback is expected to become not-acceptable. The error type and the 307 of the kick
    // are read from one stretch of output, with the kick written last.
    EXPECT_TRUE(ops->Reject(rooms, &bob, 5));
    EXPECT_TRUE(ops->Boot(rooms, &bob, &alice, "bye"));
    out = After(mark, "code=\"307\"");
    EXPECT_NE(std::string::npos, out.find("type=\"error\"")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<forbidden[^>]*>"))) << out;
    EXPECT_NE(std::string::npos, out.find("<actor nick=\"alice\">")) << out;
    ZelSharedPtrDestruct(&aliceMember);
    ZelSharedPtrDestruct(&bob);
    ZelSharedPtrDestruct(&alice);
}

/* Nested stores become dotted names however deep they go. */
TEST_F(XmppRoomServiceTest, ConferencePropertiesAreFlattenedAtEveryDepth)
{
    ZelXmppRoomService* rooms = &service->roomService;
    ZelSharedPtr bob = Occupant("bob", BOB_);
    ZelProperties storage;
    ZelProperties* props = ZelPropertiesConstruct(&storage, A_());
    ASSERT_NE(nullptr, props);
    // Twelve levels, each a store inside the one before, with the number at the bottom. The second
    // property, "a.near", shares the outermost store, so the test also sees that a value beside a
    // nested store is not lost.
    const char* deep = "a.b.c.d.e.f.g.h.i.j.k.l";
    ASSERT_TRUE(ZelPropertiesSetIntCStr(props, deep, 12, ZEL_TRUE));
    ASSERT_TRUE(ZelPropertiesSetIntCStr(props, "a.near", 2, ZEL_TRUE));
    size_t mark = server->All().size();
    EXPECT_TRUE(rooms->interface->SendMediaConference(rooms, &bob, "room1", "media.localhost", props));
    ZelPropertiesDestruct(props);
    /* The login's own queries may still be arriving: wait for the conference's iq itself. */
    std::string out;
    e2e::PollUntil([&] {
        out = server->All().substr(mark);
        // Finds the conference first and then looks for the end of an iq behind it. A plain search
        // for the closing tag could stop at a different iq.
        const size_t at = out.find("reflector=\"media.localhost\"");
        return at != std::string::npos && out.find("</iq>", at) != std::string::npos;
    });
    EXPECT_NE(std::string::npos, out.find("name=\"a.near\" value=\"2\" type=\"int\"")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string("name=\"") + deep + "\" value=\"12\" type=\"int\"")) << out;
    ZelSharedPtrDestruct(&bob);
}

TEST_F(XmppRoomServiceTest, RoomQueriesAreAnsweredFromTheHandler)
{
    struct Case
    {
        const char* name;
        const char* attributes;
        const char* payload;
        int slot;   /* result set for this slot, or -1 */
        int32_t result;
        const char* expected; /* regex over the answer */
        const char* call;     /* nullptr: the handler is not asked */
    };
    // Appended to each row's attributes, which is why those end in a space. Every query in the
    // table thus comes from the same user and goes to the same room.
    const char* const from = "from='alice@localhost/laptop' to='" ROOM_ "'";
    const Case cases[] = {
        {"owner get", "type='get' ", "<query xmlns='" MUC_NS_ "#owner'/>", -1, 0,
         "<title>Room Configuration</title><instructions>Hit me with your best shot.</instructions>",
         "configuration " ROOM_ " alice@localhost"},
        {"owner get refused", "type='get' ", "<query xmlns='" MUC_NS_ "#owner'/>", 11, 4, "<forbidden",
         "configuration " ROOM_ " alice@localhost"},
        {"owner destroy", "type='set' ", "<query xmlns='" MUC_NS_ "#owner'><destroy/></query>", -1, 0,
         "<feature-not-implemented", nullptr},
        {"owner submit", "type='set' ",
         "<query xmlns='" MUC_NS_ "#owner'><x xmlns='jabber:x:data' type='submit'><field var='muc#roomconfig_roomname'>"
         "<value>New</value></field></x></query>",
         -1, 0, "type=\"result\"", "configure " ROOM_ " New"},
        {"admin member list without role asks for members and moderators", "type='get' ",
         "<query xmlns='" MUC_NS_ "#admin'><item affiliation='member'/></query>", -1, 0,
         "affiliation=\"owner\" jid=\"o@localhost\".*jid=\"m@localhost\" role=\"moderator\"", "members mask 12"},
        {"admin moderators", "type='get' ", "<query xmlns='" MUC_NS_ "#admin'><item role='moderator'/></query>", -1, 0,
         "type=\"result\"", "members mask 56"},
        {"admin affiliations", "type='set' ",
         "<query xmlns='" MUC_NS_ "#admin'><item affiliation='admin' jid='x@localhost'/><item affiliation='none'/>"
         "</query>",
         -1, 0, "type=\"result\"", "affiliations " ROOM_ " x@localhost=4"},
        {"admin kick", "type='set' ",
         "<query xmlns='" MUC_NS_ "#admin'><item role='none' nick='bob'><reason>spam</reason></item></query>", 16, 2,
         "<item-not-found", "kick " ROOM_ "/bob spam"},
        {"admin visitor", "type='set' ", "<query xmlns='" MUC_NS_ "#admin'><item role='visitor' nick='bob'/></query>",
         -1, 0, "<not-acceptable", nullptr},
        {"unique name", "type='get' ", "<unique xmlns='" MUC_NS_ "#unique'/>", -1, 0, ">unique1</unique>",
         "unique alice@localhost"},
        {"history", "type='set' ",
         "<query xmlns='" NS_ "ZelXmppMucHistory.xsd'><gethistory before='3'><apexmessageid>9</apexmessageid></gethistory></query>", -1, 0,
         "count=\"12\".*messageid=\"7\".*from=\"" ROOM_ "/bob\".*type=\"mediastart\"",
         "history " ROOM_ " alice@localhost apex 9 before 3"},
        {"cursor", "type='set' ", "<query xmlns='" NS_ "ZelXmppMessageCursor.xsd'><getcursor/></query>", -1, 0,
         "participant=\"bob@localhost\" pos=\"5\"", "cursors " ROOM_},
        {"media start refused", "type='set' ", "<start xmlns='" NS_ "ZelXmppMucMedia.xsd'/>", 26, 5,
         "<not-acceptable", "media start " ROOM_ " alice@localhost/laptop"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a failure code set for one query does not reach the next. The
        // code itself must be stored before Ask sends the request.
        std::fill(std::begin(handler.results), std::end(handler.results), 0);
        if (c.slot >= 0)
            handler.results[c.slot] = c.result;
        const size_t before = handler.Calls().size();
        const std::string answer = Ask(std::string(c.attributes) + from, c.payload);
        EXPECT_TRUE(std::regex_search(answer, std::regex(c.expected))) << answer;
        // No polling is needed here: the answer is built from what the callback returned, so once
        // the answer has arrived the call is already on record. The search starts at the old size,
        // which keeps an equal line from an earlier case from counting.
        const std::vector<std::string> calls = handler.Calls();
        if (c.call == nullptr)
            EXPECT_EQ(before, calls.size());
        else
            EXPECT_NE(calls.end(), std::find(calls.begin() + before, calls.end(), c.call));
    }
    /* a unique name without a local part, and any query with no handler at all */
    handler.uniqueRoom = "muc.localhost";
    EXPECT_NE(std::string::npos,
              Ask(std::string("type='get' ") + from, "<unique xmlns='" MUC_NS_ "#unique'/>").find("<service-unavailable"));
    // Comes last in this test because, from here on, the service has no handler to ask.
    User()->table->SetRoomServiceListener(User(), nullptr);
    EXPECT_NE(std::string::npos,
              Ask(std::string("type='get' ") + from, "<query xmlns='" MUC_NS_ "#owner'/>").find("<service-unavailable"));
}

TEST_F(XmppRoomServiceTest, RoomSearchFormAndSearch)
{
    const std::string form = Ask("type='get' from='alice@localhost/laptop' to='muc.localhost'",
                                 "<query xmlns='jabber:iq:search'/>");
    EXPECT_TRUE(std::regex_search(form, std::regex("<field type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:search"))) << form;
    EXPECT_NE(std::string::npos, form.find("var=\"jid\"")) << form;
    EXPECT_NE(std::string::npos, form.find("type=\"boolean\"")) << form;
    EXPECT_NE(std::string::npos, form.find("<title>Room Search</title>")) << form;
    EXPECT_NE(std::string::npos, form.find("Use the enclosed form to search for rooms.")) << form;

    // The submitted form has three fields, and just the name reaches the handler as a criterion.
    // FORM_TYPE describes the form, and the field called empty has no value to search for.
    const std::string result =
        Ask("type='set' from='alice@localhost/laptop' to='muc.localhost'",
            "<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
            "<value>jabber:iq:search</value></field><field var='name'><value>one</value></field><field var='empty'/>"
            "</x></query>");
    EXPECT_TRUE(handler.Heard("search first 0 max 100 name=one"));
    EXPECT_NE(std::string::npos, result.find("<count>41</count>")) << result;
    // An item's fields must name the reported columns: both write "id" as "jid".
    EXPECT_TRUE(std::regex_search(result, std::regex("<reported><field[^>]* var=\"jid\""))) << result;
    EXPECT_TRUE(std::regex_search(result, std::regex("<item><field var=\"jid\"><value>" ROOM_))) << result;

    // Stays set for the two requests below. The first is expected to fail with unexpected-request,
    // which is how code 3 is written. The second has no form, and its bad-request differs from
    // what code 3 would give, so the refusal does not come from the handler's result.
    handler.results[20] = 3;
    EXPECT_NE(std::string::npos, Ask("type='set' from='alice@localhost/laptop' to='muc.localhost'",
                                     "<query xmlns='jabber:iq:search'><set xmlns='http://jabber.org/protocol/rsm'>"
                                     "<max>5</max><index>10</index></set><x xmlns='jabber:x:data' type='submit'/>"
                                     "</query>")
                                     .find("<unexpected-request"));
    EXPECT_TRUE(handler.Heard("search first 10 max 5"));
    EXPECT_NE(std::string::npos,
              Ask("type='set' from='alice@localhost/laptop' to='muc.localhost'", "<query xmlns='jabber:iq:search'/>")
                  .find("<bad-request"));
}

TEST_F(XmppRoomServiceTest, AdvancedSearchFieldsAndSearches)
{
// Opens the query element without closing it, so each payload that starts with AS_ has to end with
// the closing query tag. Both macros are needed for joining literals in the table and are
// undefined right after it.
#define AS_ "<query xmlns='" NS_ "ZelXmppAdvancedSearch.xsd'>"
#define ROOM_SEARCH_                                                                                                   \
    AS_ "<search searchtype='room'><find><field name='name' value='one'/></find><return offset='0' max='7'>"           \
        "<returnfield name='id'/><orderby><orderbyfield name='name'/></orderby></return></search></query>"
    struct Case
    {
        const char* name;
        const char* attributes;
        const char* payload;
        int slot; /* result set for this slot, or -1 */
        int32_t result;
        const char* expected; /* regex over the answer */
        // An empty string is a third possibility: the handler may be asked, but its line is not
        // compared. The rows that merely check how a result code is written use it, since the line
        // itself is covered by the room search row.
        const char* call;     /* nullptr: the handler is not asked */
        // The default lets most rows leave this out. A row that sets it names the list to leave
        // empty: 1, 2 or 4, as in AdvancedFields_.
        uint32_t omitFields = 0;
    };
    // The error written for a code depends on the query: 4 gives not-authorized for the search
    // fields here, but forbidden for the room configuration. The expected text is a regular
    // expression, and the room fields row also pins the order and type of each field. A search
    // without max is expected to reach the handler with 100.
    const Case cases[] = {
        {"room fields", "type='get' to='muc.localhost'", AS_ "<getfields searchtype='room'/></query>", -1, 0,
         "<searchfields><queryfield name=\"jid\" desc=\"Room address\" type=\"string\"></queryfield>"
         "<queryfield name=\"topic\" desc=\"Topic\" type=\"text\"></queryfield>"
         "<queryfield name=\"size\" desc=\"Occupants\" type=\"number\"></queryfield>"
         "<queryfield name=\"public\" desc=\"Public\" type=\"boolean\"><options>1</options></queryfield>"
         "<queryfield name=\"created\" desc=\"Created\" type=\"datetime\"></queryfield>"
         "<queryfield name=\"kind\" desc=\"Kind\" type=\"set\"><options>open</options></queryfield>"
         "<queryfield name=\"odd\" desc=\"Odd\" type=\"string\"></queryfield></searchfields>"
         "<returnfields><fielddescription name=\"id\" desc=\"Room\".*</returnfields>"
         "<orderbyfields><fielddescription name=\"name\" desc=\"Name\"",
         "advanced fields alice@localhost"},
        {"user fields", "type='get' to='muc.localhost'", AS_ "<getfields searchtype='user'/></query>", -1, 0,
         "<searchfields>", "advanced fields alice@localhost"},
        {"message fields", "type='get' to='" ROOM_ "'", AS_ "<getfields searchtype='message'/></query>", -1, 0,
         "<searchfields>", "advanced message fields " ROOM_ " alice@localhost"},
        {"fields refused", "type='get' to='muc.localhost'", AS_ "<getfields searchtype='room'/></query>", 21, 4,
         "<error type=\"auth\"><not-authorized", "advanced fields alice@localhost"},
        /* A list the form must hold with one field at least cannot be empty: the request is refused. */
        {"no order-by fields", "type='get' to='muc.localhost'", AS_ "<getfields searchtype='room'/></query>", -1, 0,
         "type=\"error\".*<error type=\"cancel\"><feature-not-implemented", "advanced fields alice@localhost",
         4},
        {"no return fields", "type='get' to='muc.localhost'", AS_ "<getfields searchtype='user'/></query>", -1, 0,
         "type=\"error\".*<error type=\"cancel\"><feature-not-implemented", "advanced fields alice@localhost",
         2},
        {"no search fields", "type='get' to='" ROOM_ "'", AS_ "<getfields searchtype='message'/></query>", -1, 0,
         "type=\"error\".*<error type=\"cancel\"><feature-not-implemented",
         "advanced message fields " ROOM_ " alice@localhost", 1},
        {"fields without getfields", "type='get' to='muc.localhost'", ROOM_SEARCH_, -1, 0,
         "<error type=\"cancel\"><bad-request", nullptr},
        {"room search", "type='set' to='muc.localhost'", ROOM_SEARCH_, -1, 0,
         "<result count=\"41\"><reported><fielddescription name=\"id\" desc=\"Room\".*<record><recordfield "
         "name=\"id\"><value>" ROOM_ "</value>",
         "advanced alice@localhost room find name=one max 7 return id orderby name"},
        {"message search, max absent", "type='set' to='" ROOM_ "'",
         AS_ "<search searchtype='message'><find><field name='body' value='hi'/></find><return offset='0'/></search>"
             "</query>",
         -1, 0, "<result count=\"0\"></result>", "advanced " ROOM_ " alice@localhost message find body=hi max 100"},
        {"search code 1", "type='set' to='muc.localhost'", ROOM_SEARCH_, 22, 1, "<service-unavailable", ""},
        {"search code 2", "type='set' to='muc.localhost'", ROOM_SEARCH_, 22, 2, "<item-not-found", ""},
        {"search code 3", "type='set' to='muc.localhost'", ROOM_SEARCH_, 22, 3, "<unexpected-request", ""},
        {"search code 5", "type='set' to='muc.localhost'", ROOM_SEARCH_, 22, 5, "<not-acceptable", ""},
        {"search code 8", "type='set' to='muc.localhost'", ROOM_SEARCH_, 22, 8, "<feature-not-implemented", ""},
        {"message search refused", "type='set' to='" ROOM_ "'",
         AS_ "<search searchtype='message'><find><field name='body' value='hi'/></find><return offset='0' max='3'/>"
             "</search></query>",
         24, 2, "<item-not-found", "advanced " ROOM_ " alice@localhost message find body=hi max 3"},
        {"search without search", "type='set' to='muc.localhost'", AS_ "<getfields searchtype='room'/></query>", -1,
         0, "<error type=\"cancel\"><bad-request", nullptr},
    };
#undef ROOM_SEARCH_
#undef AS_
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(handler.results), std::end(handler.results), 0);
        if (c.slot >= 0)
            handler.results[c.slot] = c.result;
        // Assigned in every round, including the rows where it is 0, so a list left out for one
        // case is back for the next.
        handler.omitFields = c.omitFields;
        const size_t before = handler.Calls().size();
        const std::string answer = Ask(std::string(c.attributes) + " from='alice@localhost/laptop'", c.payload);
        EXPECT_TRUE(std::regex_search(answer, std::regex(c.expected))) << answer;
        const std::vector<std::string> calls = handler.Calls();
        if (c.call == nullptr)
            EXPECT_EQ(before, calls.size());
        else if (*c.call != '\0')
            EXPECT_NE(calls.end(), std::find(calls.begin() + before, calls.end(), c.call)) << calls.back();
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
