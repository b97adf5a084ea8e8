/*
 * Checks the portal membership's search side: which requests it refuses, how portal entities turn
 * into search records, and what an accepted search posts and answers. Build creates a membership
 * and points its session at loopback; the Basic and Advanced helpers then make the requests that
 * tests hand to the search table. Answers come back through OnBasic_ and OnAdvanced_, which write
 * each result as one text line into the shared Answers, where a test waits for a given number of
 * lines. RecordText flattens a record to text, so expected contents and field order can be
 * compared as plain strings. A test that sends searches has to wait for Ready first and keep its
 * tag pairs alive until the answers are in.
 */
#include "portal/tests/PortalMembershipTestSupport.h"

#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "portal/ZelPortalSessionSoap.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* A record as "name=value;" pairs, in order. */
std::string RecordText(const ZelSharedPtr* record)
{
    std::string text;
    // The object pointers are untyped and the casts unchecked, so a caller must pass a search
    // record; everything read here stays owned by it.
    const auto* body = static_cast<const ZelSearchRecordBody*>(record->object);
    const auto* content = static_cast<const ZelSearchRecordContentBody*>(body->content.object);
    for (const ZelSharedPtr* f = content->fields.begin; f != content->fields.end; ++f)
    {
        const auto* field = static_cast<const ZelSearchRecordFieldBody*>(f->object);
        const auto* attrs = static_cast<const ZelSearchRecordFieldAttrsBody*>(field->attrs.object);
        const auto* value = static_cast<const ZelSearchRecordFieldChoiceBody*>(field->value.object);
        text += std::string(ZelStringCStr(&attrs->name)) + "=";
        // A field without a value, or with a value of another kind, still prints its name, as in
        // "subject=;". Several simple values run together without a separator: "a" and "b" under x
        // give "x=ab;".
        if (value != nullptr && value->kind == 1)
            for (const ZelString* v = value->value.simple.begin; v != value->value.simple.end; ++v)
                text += ZelStringCStr(v);
        text += ";";
    }
    return text;
}

/* What the search callbacks were told: "<tag> total=<n> records=<k> [first record]". */
struct Answers
{
    // Guards lines, which the search callbacks fill while the test thread waits on cv.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;

    // Turns the result into text during the callback, so nothing of it has to be kept afterwards.
    // Total and record count are written separately because they may differ: one record with a
    // stated total of 2 gives "total=2 records=1".
    void Add(const char* tag, const ZelSearchResult* result)
    {
        std::string line = std::string(tag) + " total=" + std::to_string(result->total) +
                           " records=" + std::to_string(ZelVectorSize(&result->records));
        // Only the first record is printed, and the check keeps begin[0] from being read on an
        // empty vector.
        if (ZelVectorSize(&result->records) != 0)
            line += " " + RecordText(&result->records.begin[0]);
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
        cv.notify_all();
    }
    // Returns a copy of the lines once at least n are there, or whatever has come after 60
    // seconds. A time-out is not signalled, so a caller must check the size before indexing.
    std::vector<std::string> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait_for(hold, std::chrono::seconds(60), [&] { return lines.size() >= n; });
        return lines;
    }
};

// userData is the address of the test's (Answers, tag) pair; the pair must still exist when the
// answer arrives. The tag tells apart searches whose requests are otherwise equal.
void OnBasic_(const ZelSearchBasicRequest*, const ZelSearchResult* result, void* userData)
{
    auto* tagged = static_cast<std::pair<Answers*, const char*>*>(userData);
    tagged->first->Add(tagged->second, result);
}

void OnAdvanced_(const ZelSearchRequest*, const ZelSearchResult* result, void* userData)
{
    auto* tagged = static_cast<std::pair<Answers*, const char*>*>(userData);
    tagged->first->Add(tagged->second, result);
}

class ZelPortalMembershipSearch_ : public MembershipTest
{
  protected:
    // Sets user and search for the test body as well as returning the membership; on null both
    // stay null, so tests assert the result before using them. Port 0 serves tests that need no
    // portal.
    ZelPortalMembership* Build(int32_t port = 0)
    {
        ZelPortalMembership* m = Create("https://127.0.0.1", port);
        if (m == nullptr)
            return nullptr;
        user = ZelPortalMembershipGetUser(m);
        search = user->table->GetSearchManagement(user);
        ZelPortalSessionRecord* s = m->session.session;
        ZelStringAssignCStr(&s->portalHost, "127.0.0.1");
        s->portalPort = port;
        // Comes after the host and port are set, since the URL is generated from the session
        // record; generated earlier, it would not reflect the test server's port.
        GeneratePortalUrl_(s, nullptr);
        return m;
    }
    // Polls until the session has found a usable network interface, because its commands wait for
    // that first look.
    bool Ready(ZelPortalMembership* m)
    {
        return e2e::PollUntil([&] { return HasValidInterface(m->session.session); });
    }
    /* A basic request of that kind with one (nameHint, text) pair, or none. */
    void Basic(ZelSearchBasicRequest* request, int32_t kind, const char* text, void* tag)
    {
        ZelVector<ZelSearchFieldValue> fields;
        ZelVectorConstructEmpty(&fields, allocator.get());
        // A null text leaves the vector empty, which is how the test gets a request with no pair
        // at all.
        if (text != nullptr)
        {
            ZelSearchFieldValue term;
            ZelSearchFieldValueConstructCStr(&term, "nameHint", text, allocator.get());
            ZelVectorPushBack(&fields, &term);
            // The local term and vector are destroyed before the caller sends anything; the caller
            // owns only the constructed request and must destruct it.
            ZelSearchFieldValueDestruct(&term);
        }
        ZelSearchBasicRequestConstruct(request, &fields, kind, OnBasic_, tag, allocator.get());
        ZelVectorDestruct(&fields);
    }
    /* An advanced room request: one field condition, or an or-group starting with one. */
    void Advanced(ZelSearchRequest* request, int32_t kind, const char* value, bool group, void* tag)
    {
        ZelAllocator* a = allocator.get();
        ZelSharedPtr field, find;
        ZelSharedPtr_ZelSearchFieldConstructCStr(&field, "name", value, a);
        // Two shapes come out of this. For "favorite" without a group, the find holds the field
        // name=favorite directly; for "la" with a group, the find holds an or, whose single choice
        // holds the field name=la.
        if (!group)
            ZelSharedPtr_ZelSearchFindConstruct(&find, ZelSearchFindAllocateField(&field, a), a);
        else
        {
            ZelSharedPtr choice, or_;
            ZelSharedPtr_ZelSearchOrChoiceConstruct(&choice, ZelSearchOrChoiceAllocateField(&field, a), a);
            ZelVector<ZelSharedPtr> choices;
            ZelVectorConstructEmpty(&choices, a);
            ZelVectorPushBack(&choices, &choice);
            ZelSharedPtr_ZelSearchOrConstruct(&or_, ZelSearchOrAllocateChoices(&choices, a), a);
            ZelSharedPtr_ZelSearchFindConstruct(&find, ZelSearchFindAllocateOr(&or_, a), a);
            // The inner handles exist only in this branch, so they are released here, after the
            // find has been built from them. The field and the find are common to both branches
            // and are released at the end.
            ZelVectorDestruct(&choices);
            ZelSharedPtrDestruct(&choice);
            ZelSharedPtrDestruct(&or_);
        }
        ZelSearchRequestConstruct(request, &find, nullptr, nullptr, kind, OnAdvanced_, tag, a);
        ZelSharedPtrDestruct(&find);
        ZelSharedPtrDestruct(&field);
    }

    ZelSignalingUser* user = nullptr;
    ZelSearchManagement* search = nullptr;
    Answers answers;
};

/* Refused requests post nothing and leave nothing pending. */
TEST_F(ZelPortalMembershipSearch_, Refusals)
{
    // The portal is given an empty list of answers; the server runs only so that a wrongly posted
    // request would show up in its request list.
    ASSERT_TRUE(Serve("[]", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    // Waiting here means the refusals below cannot come from a session that has no interface yet.
    ASSERT_TRUE(Ready(m));
    std::pair<Answers*, const char*> tag{&answers, "x"};
    ZelSearchBasicRequest basic;
    Basic(&basic, ZEL_SEARCH_TYPE_MESSAGE, "an", &tag);
    EXPECT_FALSE(search->table->SendRequest(search, &basic, 0, 10)) << "message searches";
    ZelSearchBasicRequestDestruct(&basic);
    Basic(&basic, ZEL_SEARCH_TYPE_USER, nullptr, &tag);
    EXPECT_FALSE(search->table->SendRequest(search, &basic, 0, 10)) << "no pair";
    ZelSearchBasicRequestDestruct(&basic);

    const struct
    {
        // Each row is a near miss of a request accepted elsewhere: the or-group passes for rooms
        // but not for users, and the lone "favorite" field passes once the session has its own
        // entity.
        int32_t kind;
        const char* value;
        bool group;
        const char* why;
    } advanced[] = {{ZEL_SEARCH_TYPE_USER, "an", true, "not a room search"},
                    {ZEL_SEARCH_TYPE_ROOM, "favorite", false, "the session has no own entity"},
                    {ZEL_SEARCH_TYPE_ROOM, "joined", false, "the session has no own entity"},
                    {ZEL_SEARCH_TYPE_ROOM, "an", false, "a single field other than joined or favorite"}};
    /* The sign-in's copy outlives a sign-out; only the session's own entity counts. */
    ZelMutexLock(&m->lock);
    ZelStringAssignCStr(&m->ownEntity.entityID, "me");
    ZelMutexUnlock(&m->lock);
    for (const auto& a : advanced)
    {
        ZelSearchRequest request;
        Advanced(&request, a.kind, a.value, a.group, &tag);
        EXPECT_FALSE(search->table->SendRequestAdvanced(search, &request, 0, 10)) << a.why;
        ZelSearchRequestDestruct(&request);
    }
    EXPECT_FALSE(search->table->GetFieldsAdvanced(search, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0u, ZelVectorSize(&m->search.pendingBasic));
    EXPECT_EQ(0u, ZelVectorSize(&m->search.pendingAdvanced));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ZelPortalMembershipSearch_, UserAndRoomRecords)
{
    ZelPortalEntity user;
    // Records are converted directly, with no membership or server. The 0 given here and to the
    // conversion goes with a user; the rooms below use 1 in both places.
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&user, "u7", 0, "4711", "Ann", allocator.get()));
    user.memberStatus = 1;
    user.memberMode = 1;
    ZelSharedPtr record;
    ASSERT_NE(nullptr, ZelPortalMembershipSearchRecordFromEntity_(&record, &user, 0, allocator.get()));
    std::string text = RecordText(&record);
    ZelSharedPtrDestruct(&record);
    // Status 1 with mode 1 comes out as PRESENCE=3, and the empty e-mail address gives no EMAIL
    // field. The time stamp's value is not fixed, so the text is compared only up to it, and
    // counting six semicolons shows that no further field follows.
    EXPECT_EQ(0u, text.find("jid=User_u7;FN=Ann;NICKNAME=Ann;TEL=4711;PRESENCE=3;TIMESTAMP=")) << text;
    EXPECT_EQ(6, std::count(text.begin(), text.end(), ';')) << text;
    // Once an address is set, EMAIL appears between NICKNAME and TEL. The earlier record was
    // destructed first because the same variable is constructed again.
    ZelStringAssignCStr(&user.emailAddress, "ann@example.org");
    ASSERT_NE(nullptr, ZelPortalMembershipSearchRecordFromEntity_(&record, &user, 0, allocator.get()));
    EXPECT_NE(std::string::npos, RecordText(&record).find("NICKNAME=Ann;EMAIL=ann@example.org;TEL=4711;"));
    ZelSharedPtrDestruct(&record);
    ZelPortalEntityDestruct(&user);

    const struct
    {
        // Language 3 must give fr, 8 zh_CN and 12 en. The owner is always prefixed, so an empty
        // one still yields "User_". Room records carry no time stamp, which allows the whole text
        // to be compared.
        int32_t language;
        bool favorite;
        const char* owner;
        const char* expected;
    } rooms[] = {
        {3, true, "o1", "id=r1;name=Room;language=fr;subject=;public=1;favorite=1;type=SCHEDULED;owner=User_o1;"},
        {8, false, "", "id=r1;name=Room;language=zh_CN;subject=;public=1;favorite=0;type=SCHEDULED;owner=User_;"},
        {12, false, "o", "id=r1;name=Room;language=en;subject=;public=1;favorite=0;type=SCHEDULED;owner=User_o;"},
    };
    for (const auto& r : rooms)
    {
        ZelPortalEntity room;
        ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r1", 1, "", "Room", allocator.get()));
        room.language = r.language;
        room.isInMyContacts = r.favorite;
        ZelStringAssignCStr(&room.ownerID, r.owner);
        ASSERT_NE(nullptr, ZelPortalMembershipSearchRecordFromEntity_(&record, &room, 1, allocator.get()));
        EXPECT_EQ(r.expected, RecordText(&record));
        ZelSharedPtrDestruct(&record);
        ZelPortalEntityDestruct(&room);
    }
}

/* Fields and services are answered at once; the one "Portal" service serves users and rooms. */
TEST_F(ZelPortalMembershipSearch_, FieldsAndServices)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    std::string seen;
    EXPECT_TRUE(search->table->GetFields(
        search, nullptr,
        [](const ZelString*, const ZelVector<ZelSearchFormField>* fields, int32_t status, void* out)
        {
            // Appending rather than assigning makes the comparison strict: a second field or a
            // second callback would lengthen the string. One field nameHint labelled "Name Hint"
            // with status 0 gives exactly "nameHint/Name Hint/0".
            for (const ZelSearchFormField* f = fields->begin; f != fields->end; ++f)
                *static_cast<std::string*>(out) += std::string(ZelStringCStr(&f->var)) + "/" +
                                                    ZelStringCStr(&f->label) + "/" + std::to_string(status);
        },
        &seen));
    EXPECT_EQ("nameHint/Name Hint/0", seen);
    for (int32_t kind : {0, 1, 2})
    {
        ZelVector<ZelSearchService> services;
        ZelVectorConstructEmpty(&services, allocator.get());
        user->table->GetSearchServices(user, kind, &services);
        // Kind 2 must leave the vector empty; for the others the assertion protects the begin[0]
        // reads below.
        ASSERT_EQ(kind == 2 ? 0u : 1u, ZelVectorSize(&services)) << kind;
        if (kind != 2)
        {
            EXPECT_STREQ("Portal", ZelStringCStr(&services.begin[0].address));
            ASSERT_EQ(1u, ZelVectorSize(&services.begin[0].basicFields));
            EXPECT_STREQ("nameHint", ZelStringCStr(&services.begin[0].basicFields.begin[0].var));
        }
        ZelVector_ZelSearchServiceDestruct(&services);
    }
}

/* Two searches of the same text are both answered, in posting order; the room searches answer
   with room records and the favorite answer is kept. */
TEST_F(ZelPortalMembershipSearch_, SameTextSearchesAndRoomSearches)
{
    // The replies are used in the order the requests arrive, so the two user searches must be told
    // apart by their replies. The second states a total of 2 but holds one entity, which shows
    // that the total is taken from the reply and not counted.
    ASSERT_TRUE(Serve(R"([
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "u1", "EntityType": "Member", "displayName": "Ann", "extension": "1"}]}}},
        {"output": {"values": {"total": 2, "Entity": [
            {"entityID": "u2", "EntityType": "Member", "displayName": "Anna", "extension": "2"}]}}},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "r5", "EntityType": "Room", "displayName": "Lab", "extension": "5"}]}}},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "r6", "EntityType": "Room", "displayName": "Mine", "extension": "6"}]}}}])",
                      "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(Ready(m));
    std::pair<Answers*, const char*> first{&answers, "first"}, second{&answers, "second"}, rooms{&answers, "rooms"},
        favorite{&answers, "favorite"};
    ZelSearchBasicRequest a, b;
    Basic(&a, ZEL_SEARCH_TYPE_USER, "an", &first);
    Basic(&b, ZEL_SEARCH_TYPE_USER, "an", &second);
    EXPECT_TRUE(search->table->SendRequest(search, &a, 0, 10));
    EXPECT_TRUE(search->table->SendRequest(search, &b, 0, 10));
    // The requests are destructed while their answers may still be outstanding, so a pending
    // search must not depend on the caller's object.
    ZelSearchBasicRequestDestruct(&a);
    ZelSearchBasicRequestDestruct(&b);
    ZelSearchRequest roomSearch, favoriteSearch;
    Advanced(&roomSearch, ZEL_SEARCH_TYPE_ROOM, "la", true, &rooms);
    EXPECT_TRUE(search->table->SendRequestAdvanced(search, &roomSearch, 0, 10));
    // Must come before the favorite search, which is refused while the session has no own entity;
    // the "la" search above needs none.
    SetSessionOwnEntity(m, "me");
    Advanced(&favoriteSearch, ZEL_SEARCH_TYPE_ROOM, "favorite", false, &favorite);
    EXPECT_TRUE(search->table->SendRequestAdvanced(search, &favoriteSearch, 0, 10));
    ZelSearchRequestDestruct(&roomSearch);
    ZelSearchRequestDestruct(&favoriteSearch);

    std::vector<std::string> lines = answers.WaitFor(4);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[0].find("first total=1 records=1 jid=User_u1;FN=Ann;")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("second total=2 records=1 jid=User_u2;FN=Anna;")) << lines[1];
    EXPECT_EQ(0u, lines[2].find("rooms total=1 records=1 id=r5;name=Lab;")) << lines[2];
    EXPECT_EQ(0u, lines[3].find("favorite total=1 records=1 id=r6;name=Mine;")) << lines[3];
    ZelMutexLock(&m->search.lock);
    // A count of one shows that the two user answers and the "la" room answer were not kept.
    EXPECT_EQ(1u, ZelVectorSize(&m->search.keptRecords));
    ZelMutexUnlock(&m->search.lock);
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(4u, r.size());
    EXPECT_NE(std::string::npos, r[0].find(R"("EntityType": "Member", "query": "an")")) << r[0];
    EXPECT_NE(std::string::npos, r[2].find(R"("EntityType": "Room", "query": "la")")) << r[2];
    // The word "favorite" is not sent as a query here: it selects another operation, limited to
    // rooms by the entity type.
    EXPECT_NE(std::string::npos, r[3].find(R"("operation": "searchMyContacts")")) << r[3];
    EXPECT_NE(std::string::npos, r[3].find(R"("EntityType": "Room")")) << r[3];
}

} // namespace QUILO_UNITY_ID
} // namespace
