/*
 * Checks request and result records, from the drawing of an id to the XML that a request's parts
 * give. Ids come from one process-wide sequence, so a test that expects certain ids sets the next
 * one first. RoomSearch supplies a condition tree with return and sort fields, and the tests count
 * shares of it through construction, copy, assignment and destruction. Sweeps repeat those calls
 * while allocation fails. The last test converts the handles held by a request to the schema
 * binding's types, writes them and validates the assembled query.
 */
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/tests/ZelSearchTestSupport.h"
#include "model/tests/ZelModelTestSupport.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

/* The sequence's seam: only tests move it. */
void ZelSearchIdSequenceSetNext(uint32_t next);

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelTestHeld Held;
typedef ZelTestHandles Handles;

// This stays a macro because the query text below splices it between string literals, which works
// only if the name expands to a literal itself.
#define NS_ ZEL_XMPP_ADVANCED_SEARCH_NS

// It does nothing when called. Its address is what matters: the assignment test compares it to see
// that the callback travels with the request.
void Callback_(const ZelSearchRequest*, const ZelSearchResult*, void*) {}

/* The public user's room search: name, subject or owner match the text; the owner and ten at most
   returned; the most recently active first. */
struct RoomSearch
{
    // These members hold the only shares that outlive the constructor. The handles local to it are
    // released at its end, so find starts with a use count of 1, the base for the counts in the
    // tests.
    Held find;
    Handles returnFields, orderby;
    explicit RoomSearch(ZelAllocator* a) : returnFields(a), orderby(a)
    {
        // EXPECT is used in here because the fatal ASSERT forms return from the function and do
        // not compile in a constructor. The sweep lambdas, which return a bool, have the same
        // limit.
        Handles choices(a);
        for (const char* name : {"name", "subject", "owner"})
        {
            // Both handles end with each pass. The field lives on inside its choice, and the
            // choice inside the vector, which takes a share of its own.
            Held field, choice;
            EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructCStr(&field, name, "lobby", a));
            choices.Add(ZelSharedPtr_ZelSearchOrChoiceConstructField(&choice, &field, a));
        }
        // The finished tree is a find that holds an or-group, which holds three choices with one
        // field each. It is built from the leaves up, since each constructor needs its finished
        // children.
        Held group;
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchOrConstructChoices(&group, &choices.v, a));
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructOr(&find, &group, a));

        Held owner;
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldConstructCStr(&owner, "owner", a));
        // Only the maximum is set. The offset stays absent, and the written element must therefore
        // show max="10" alone.
        const uint32_t max = 10;
        EXPECT_NE(nullptr, ZelSearchReturnFieldSetMax(&owner, max));
        returnFields.Add(&owner);

        Held field, sort;
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyFieldConstructCStr(&field, "last_activity_time", a));
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyConstructField(&sort, &field, a));
        const uint32_t descending = 1;
        EXPECT_NE(nullptr, ZelSearchOrderbySetDirection(&sort, descending));
        orderby.Add(&sort);
    }
};

std::string Written_(const ZelSharedPtr* value, ZelSharedPtr* (*copy)(ZelSharedPtr*, const ZelSharedPtr*),
                     ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                                      ZelString*),
                     const char* name)
{
    // The search value is first copied into the binding's type, because the writer works on that
    // type. The copy ends with this function and the value itself stays unchanged.
    Held bound;
    EXPECT_NE(nullptr, copy(&bound, value));
    return TestWritten([&](ZelString* out) { return write(&bound, name, "", "", NS_, 0, out); });
}

/* ---- ids ---- */

TEST(ZelSearchRequestTest, FirstIdOfAProcessIsOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); /* a fresh process, its sequence untouched */
    // The two calls run from left to right because of the &&, so exit code 0 means 1 came first
    // and 2 second. They run in the child process and leave this one's sequence alone.
    EXPECT_EXIT(std::exit(ZelSearchNextId() == 1 && ZelSearchNextId() == 2 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ZelSearchRequestTest, IdSequenceWrapsAndConstructorsTakeIdsLast)
{
    // Starting just below the top shows the wrap: 0xFFFFFFFE is followed by 1, so neither
    // 0xFFFFFFFF nor 0 is given out as an id.
    ZelSearchIdSequenceSetNext(0xFFFFFFFEu);
    EXPECT_EQ(0xFFFFFFFEu, ZelSearchNextId());
    EXPECT_EQ(1u, ZelSearchNextId());
    EXPECT_EQ(2u, ZelSearchNextId());

    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held find;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructDefault(&find, a));
    ZelSearchRequest request;
    // An explicit id is stored as it is. The sequence stands at 3 here, and the next draw still
    // gives 3, which leaves 4 for the request that asks for a new id.
    ASSERT_NE(nullptr, ZelSearchRequestConstructWithId(&request, nullptr, 7, &find, nullptr, nullptr, 1, Callback_,
                                                       nullptr, a));
    EXPECT_EQ(7u, request.id);
    ZelSearchRequestDestruct(&request);
    EXPECT_EQ(3u, ZelSearchNextId()); /* 7 left the sequence alone */
    ASSERT_NE(nullptr, ZelSearchRequestConstructWithId(&request, nullptr, ZEL_SEARCH_NEW_ID, &find, nullptr, nullptr, 1,
                                                       Callback_, nullptr, a));
    EXPECT_EQ(4u, request.id);
    ZelSearchRequestDestruct(&request);

    /* A construction that fails for memory uses up no id. */
    ZelTestString service("search.example.org", a);
    // Counts the rounds in which construction failed, to prove at the end that the failure branch
    // really ran.
    uint32_t failures = 0;
    ZelSweepAllocations([&](ZelSweepRound& round) {
        ZelSearchRequest r;
        // Each round starts from the same number, so success must carry id 40 and failure must
        // leave 40 as the next one, whichever allocation failed.
        ZelSearchIdSequenceSetNext(40);
        Handles returnFields(round.get());
        Held one;
        returnFields.Add(ZelSharedPtr_ZelSearchReturnFieldConstructCStr(&one, "owner", round.get()));
        round.fail();
        // The same vector serves as return fields and as sort fields. The constructor only shares
        // the handles, and passing two filled vectors gives it more allocations that can fail.
        bool ok = ZelSearchRequestConstructService(&r, service.get(), &find, &returnFields.v, &returnFields.v, 1,
                                                   Callback_, nullptr, round.get()) != nullptr;
        round.heal();
        if (ok)
        {
            EXPECT_EQ(40u, r.id);
            ZelSearchRequestDestruct(&r);
        }
        else
        {
            ++failures;
            // The id must be drawn after the last step that can fail. Drawing it earlier would
            // make this call answer 41.
            EXPECT_EQ(40u, ZelSearchNextId());
        }
        // The tree lives on the outer allocator and outlasts the rounds. A share left behind by a
        // failed construction would show up here as 2.
        EXPECT_EQ(1, find.uses());
        return ok;
    });
    EXPECT_GT(failures, 0u);
}

TEST(ZelSearchRequestTest, IdsTakenOnEightThreadsAreDistinct)
{
    ZelSearchIdSequenceSetNext(1);
    const int kThreads = 8, kEach = 2000;
    // The outer vector gets its full size before any thread starts and is not resized later. Each
    // thread appends only to its own inner vector, so the test needs no lock.
    std::vector<std::vector<uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kEach; ++i)
                taken[t].push_back(ZelSearchNextId());
        });
    // The results may be read only after every thread has been joined.
    for (std::thread& t : threads)
        t.join();
    std::set<uint32_t> all;
    for (const auto& ids : taken)
        all.insert(ids.begin(), ids.end());
    // The set drops duplicates, so 16000 entries mean 16000 distinct ids. With 1 as the smallest
    // and 16000 as the largest, none was skipped either.
    EXPECT_EQ((size_t)kThreads * kEach, all.size());
    EXPECT_EQ(1u, *all.begin());
    EXPECT_EQ((uint32_t)kThreads * kEach, *all.rbegin());
}

/* ---- requests ---- */

/* Whether a request names its service is one byte in both requests. */
static_assert(std::is_same<decltype(ZelSearchBasicRequest::serviceGiven), uint8_t>::value, "");
static_assert(std::is_same<decltype(ZelSearchRequest::serviceGiven), uint8_t>::value, "");

TEST(ZelSearchRequestTest, AdvancedRequestCopiesAndAssignment)
{
    // The second allocator holds the target of the later assignment, so the assignment runs
    // between records on different allocators.
    ZelTestAllocator allocator, other;
    ZelAllocator* a = allocator.get();
    RoomSearch room(a);
    int userData = 0;

    ZelSearchRequest request, copy, target;
    ASSERT_NE(nullptr, ZelSearchRequestConstruct(&request, &room.find, &room.returnFields.v, &room.orderby.v,
                                                 ZEL_SEARCH_TYPE_ROOM, Callback_, &userData, a));
    EXPECT_FALSE(request.serviceGiven);
    EXPECT_EQ(2, room.find.uses());
    // The vectors themselves are copied but their elements are shared: one share sits in room's
    // vector and one in the request's.
    EXPECT_EQ(2, room.returnFields.v.begin->refCount->useCount.load());

    ASSERT_NE(nullptr, ZelSearchRequestConstructCopy(&copy, &request));
    // A copy stands for the same request, so it keeps the id and draws no new one.
    EXPECT_EQ(request.id, copy.id);
    EXPECT_EQ(3, room.find.uses());
    EXPECT_EQ(&userData, copy.userData);
    EXPECT_EQ(ZEL_SEARCH_TYPE_ROOM, copy.searchType);

    /* Null vectors: empty, on the given allocator. */
    Held oldTree;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructDefault(&oldTree, other.get()));
    ZelTestString service("room@conference.example.org", other.get());
    // The target starts out different in every respect checked below: a service, id 9, another
    // tree, empty vectors and no callback. Whatever assignment failed to replace would be visible.
    ASSERT_NE(nullptr, ZelSearchRequestConstructWithId(&target, service.get(), 9, &oldTree, nullptr, nullptr,
                                                       ZEL_SEARCH_TYPE_MESSAGE, nullptr, nullptr, other.get()));
    EXPECT_TRUE(target.serviceGiven);
    EXPECT_EQ(0u, ZelVectorSize(&target.returnFields));
    EXPECT_EQ(0u, ZelVectorSize(&target.orderby));
    EXPECT_EQ(other.get(), target.returnFields.allocator);
    EXPECT_EQ(other.get(), target.orderby.allocator);
    EXPECT_EQ(2, oldTree.uses());

    ASSERT_EQ(&target, ZelSearchRequestAssign(&target, &request));
    EXPECT_EQ(1, oldTree.uses()); /* the old condition tree released */
    // The four shares belong to room, request, copy and target. The assigned request takes its own
    // share and does not move the one held by the source.
    EXPECT_EQ(4, room.find.uses());
    EXPECT_EQ(request.id, target.id);
    EXPECT_FALSE(target.serviceGiven);
    // The source names no service, so the old service text has to go together with the flag; the
    // text and the flag must not disagree.
    EXPECT_EQ("", ZelTestText(&target.service));
    EXPECT_EQ(1u, ZelVectorSize(&target.orderby));
    EXPECT_EQ(Callback_, target.callback);

    ZelSearchRequestDestruct(&target);
    ZelSearchRequestDestruct(&copy);
    ZelSearchRequestDestruct(&request);
    // With the three requests gone only room's own share is left, so each of them gave back
    // exactly what it took.
    EXPECT_EQ(1, room.find.uses());
}

TEST(ZelSearchRequestTest, BasicRequestsAndResults)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    ZelVector<ZelSearchFieldValue> terms;
    ZelVectorConstructDefault(&terms, a);
    ZelSearchFieldValue term;
    ASSERT_NE(nullptr, ZelSearchFieldValueConstructCStr(&term, "nick", "ann", a));
    ASSERT_TRUE(ZelVectorPushBack(&terms, &term));
    // The vector stores a copy of the term, so the local one can be destroyed before the vector is
    // used.
    ZelSearchFieldValueDestruct(&term);

    ZelSearchBasicRequest basic, copy, assigned;
    ASSERT_NE(nullptr, ZelSearchBasicRequestConstruct(&basic, &terms, ZEL_SEARCH_TYPE_USER, nullptr, nullptr, a));
    EXPECT_FALSE(basic.serviceGiven);
    // Even without a service the string is constructed on the allocator, so it can be assigned and
    // destroyed like a filled one.
    EXPECT_EQ(a, basic.service.allocator);
    ASSERT_NE(nullptr, ZelSearchBasicRequestConstructCopy(&copy, &basic));
    EXPECT_EQ(basic.id, copy.id);
    ASSERT_EQ(1u, ZelVectorSize(&copy.fields));
    EXPECT_EQ("nick", ZelTestText(&copy.fields.begin->field));
    EXPECT_EQ("ann", ZelTestText(&copy.fields.begin->value));
    ZelTestString service("users.example.org", a);
    // This constructor has no allocator parameter, unlike the one without a service. The NULL
    // terms stand for an empty list.
    ASSERT_NE(nullptr, ZelSearchBasicRequestConstructService(&assigned, service.get(), nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(assigned.serviceGiven);
    // Two constructions draw two ids. The assignment below then overwrites the second one, because
    // an assigned request takes over the identity of its source.
    EXPECT_NE(basic.id, assigned.id);
    ASSERT_EQ(&assigned, ZelSearchBasicRequestAssign(&assigned, &basic));
    EXPECT_EQ(basic.id, assigned.id);
    EXPECT_FALSE(assigned.serviceGiven);
    EXPECT_EQ(1u, ZelVectorSize(&assigned.fields));
    ZelSearchBasicRequestDestruct(&assigned);
    ZelSearchBasicRequestDestruct(&copy);
    ZelSearchBasicRequestDestruct(&basic);
    ZelVectorDestruct(&terms);

    ZelSearchResult empty, full, copied;
    ZelSearchResultConstruct(&empty, a);
    // A new result has a total of 0 but status FOUND. The status is a stored value and is not
    // worked out from the total on construction.
    EXPECT_EQ(0u, empty.total);
    EXPECT_EQ(ZEL_SEARCH_STATUS_FOUND, empty.status);
    EXPECT_EQ(a, empty.records.allocator);
    Held record;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructDefault(&record, a));
    ZelVector<ZelSharedPtr> records;
    ZelVectorConstructDefault(&records, a);
    ASSERT_TRUE(ZelVectorPushBack(&records, &record.h));
    /* Records delivered but a reported total of 0: the status follows the total. */
    ASSERT_NE(nullptr, ZelSearchResultConstructFull(&full, &empty.fields, &records, 0, ZEL_SEARCH_STATUS_NONE));
    // The shares are record, the element in records and the element in full.
    EXPECT_EQ(3, record.uses());
    ASSERT_NE(nullptr, ZelSearchResultConstructCopy(&copied, &full));
    EXPECT_EQ(ZEL_SEARCH_STATUS_NONE, copied.status);
    ASSERT_EQ(&empty, ZelSearchResultAssign(&empty, &copied));
    EXPECT_EQ(1u, ZelVectorSize(&empty.records));
    // The copy and the assigned result each add one share to the previous three. The source vector
    // is still alive, so the sum is 5.
    EXPECT_EQ(5, record.uses());
    ZelSearchResultDestruct(&copied);
    ZelSearchResultDestruct(&full);
    ZelSearchResultDestruct(&empty);
    ZelVectorDestruct(&records);
}

/* Gives blocks out of the heap and notes under its tag each one that comes back. */
struct TaggedAllocator_
{
    // The base is handed out by address, and its user data points back to this object. The object
    // must therefore stay in place and outlive every string and vector built on it.
    ZelAllocator base;
    const char* tag;
    // Both allocators write to the same log, which is what makes the order between them visible.
    std::vector<std::string>* returned;
    TaggedAllocator_(const char* t, std::vector<std::string>* log) : tag(t), returned(log)
    {
        ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this);
    }
    // A malloc of 0 bytes may answer NULL, which would look like a failed allocation, so at least
    // one byte is requested.
    static void* Allocate(ZelAllocator*, size_t bytes) { return malloc(bytes ? bytes : 1); }
    static void Deallocate(ZelAllocator* a, void* p, size_t)
    {
        // The function is static and gets only the base allocator; the user data leads back to the
        // object that holds the tag and the log.
        auto* self = static_cast<TaggedAllocator_*>(a->userData);
        self->returned->push_back(self->tag);
        free(p);
    }
};

/* The records end member by member in the order they are built: a term's field before its value, a
   result's field descriptions before its records. */
TEST(ZelSearchRequestTest, TermsAndResultsEndTheirMembersInOrder)
{
    std::vector<std::string> returned;
    TaggedAllocator_ first("first", &returned), second("second", &returned);

    // The members are built one by one and not through the term's constructor, so that each gets
    // its own allocator. The texts are long enough to need a block, as a member without one would
    // leave no entry.
    ZelSearchFieldValue term;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&term.field, "a field name that needs storage", &first.base));
    ASSERT_NE(nullptr, ZelStringConstructCStr(&term.value, "a value text that needs storage", &second.base));
    ZelSearchFieldValueDestruct(&term);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), returned);

    returned.clear();
    // An empty handle gives the vectors an element, and so a block, without any body whose release
    // would add entries of its own.
    ZelSharedPtr none = {};
    ZelVector<ZelSharedPtr> fields, records;
    ZelVectorConstructDefault(&fields, &first.base);
    ZelVectorConstructDefault(&records, &second.base);
    ASSERT_TRUE(ZelVectorPushBack(&fields, &none));
    ASSERT_TRUE(ZelVectorPushBack(&records, &none));
    ZelSearchResult result;
    // The result's vectors keep the allocators of their sources, so the tag of a returned block
    // tells which member it came from.
    ASSERT_NE(nullptr, ZelSearchResultConstructFull(&result, &fields, &records, 1, ZEL_SEARCH_STATUS_FOUND));
    ZelVectorDestruct(&fields);
    ZelVectorDestruct(&records);
    // Destroying the source vectors has just logged their blocks. The log is emptied again so that
    // only the result's own blocks are compared.
    returned.clear();
    ZelSearchResultDestruct(&result);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), returned);
}

TEST(ZelSearchRequestTest, AllocationFailureSweep)
{
    /* Every constructor, copy and assignment in turn: a failure keeps nothing and releases every share. */
    ZelSweepAllocations([&](ZelSweepRound& round) {
        ZelAllocator* a = round.get();
        RoomSearch room(a);
        ZelTestString service("search.example.org", a);
        ZelSearchRequest source, copy, target;
        EXPECT_NE(nullptr, ZelSearchRequestConstructService(&source, service.get(), &room.find, &room.returnFields.v,
                                                            &room.orderby.v, 1, nullptr, nullptr, a));
        // The target starts with no service and empty vectors, so the assignment has to obtain
        // storage for all of them and can fail on the way.
        EXPECT_NE(nullptr, ZelSearchRequestConstructWithId(&target, nullptr, 3, &room.find, nullptr, nullptr, 0,
                                                           nullptr, nullptr, a));
        round.fail();
        // Each later step runs only if the one before succeeded, so a round stops at its first
        // failure. The flags record which records were built.
        bool copied = ZelSearchRequestConstructCopy(&copy, &source) != nullptr;
        bool assigned = copied && ZelSearchRequestAssign(&target, &source) != nullptr;
        bool built = false;
        ZelSearchRequest fresh;
        if (assigned)
            built = ZelSearchRequestConstructWithId(&fresh, service.get(), ZEL_SEARCH_NEW_ID, &room.find,
                                                    &room.returnFields.v, &room.orderby.v, 1, nullptr, nullptr,
                                                    a) != nullptr;
        ZelSearchRequest plain;
        bool plainBuilt = built && ZelSearchRequestConstruct(&plain, &room.find, &room.returnFields.v,
                                                             &room.orderby.v, 1, nullptr, nullptr, a) != nullptr;
        round.heal();
        // A failed constructor leaves nothing to destroy, and destroying such a record would touch
        // unset memory. Target and source were built before the failures, so they are destroyed in
        // every round, even after a failed assignment.
        if (copied)
            ZelSearchRequestDestruct(&copy);
        if (built)
            ZelSearchRequestDestruct(&fresh);
        if (plainBuilt)
            ZelSearchRequestDestruct(&plain);
        ZelSearchRequestDestruct(&target);
        ZelSearchRequestDestruct(&source);
        // Only room still holds the tree here. A copy, assignment or constructor that gave up
        // halfway without releasing its share would leave a higher count.
        EXPECT_EQ(1, room.find.uses());
        // Only the last step's success counts as success, so the sweep also reaches the
        // allocations of the later steps.
        return plainBuilt;
    });

    ZelSweepAllocations([&](ZelSweepRound& round) {
        ZelAllocator* a = round.get();
        ZelVector<ZelSearchFieldValue> terms;
        ZelVectorConstructDefault(&terms, a);
        ZelSearchFieldValue term;
        EXPECT_NE(nullptr, ZelSearchFieldValueConstructCStr(&term, "first", "ann", a));
        // The term is stored twice so that copying the vector can fail after the first element is
        // complete, in which case that element has to be undone.
        EXPECT_TRUE(ZelVectorPushBack(&terms, &term));
        EXPECT_TRUE(ZelVectorPushBack(&terms, &term));
        ZelSearchFieldValueDestruct(&term);
        ZelTestString service("users.example.org", a);
        ZelSearchBasicRequest source, copy, target, plain;
        EXPECT_NE(nullptr, ZelSearchBasicRequestConstruct(&target, nullptr, 0, nullptr, nullptr, a));
        round.fail();
        // The allocator is not passed here. The service string lives on the round's allocator.
        // Since the source is built while allocation may fail, it is destroyed only if given is
        // set.
        bool given = ZelSearchBasicRequestConstructService(&source, service.get(), &terms, 0, nullptr, nullptr) != nullptr;
        bool built = given && ZelSearchBasicRequestConstruct(&plain, &terms, 0, nullptr, nullptr, a) != nullptr;
        bool copied = built && ZelSearchBasicRequestConstructCopy(&copy, &source) != nullptr;
        bool assigned = copied && ZelSearchBasicRequestAssign(&target, &source) != nullptr;
        round.heal();
        if (built)
            ZelSearchBasicRequestDestruct(&plain);
        if (copied)
            ZelSearchBasicRequestDestruct(&copy);
        ZelSearchBasicRequestDestruct(&target);
        if (given)
            ZelSearchBasicRequestDestruct(&source);
        ZelVectorDestruct(&terms);
        return assigned;
    });

    ZelSweepAllocations([&](ZelSweepRound& round) {
        ZelAllocator* a = round.get();
        Held record;
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructDefault(&record, a));
        ZelVector<ZelSharedPtr> records;
        ZelVectorConstructDefault(&records, a);
        EXPECT_TRUE(ZelVectorPushBack(&records, &record.h));
        ZelSearchResult full, copy, target;
        ZelSearchResultConstruct(&target, a);
        round.fail();
        // The one vector serves as field descriptions and as records, so a failure on the second
        // must also release the shares already taken for the first.
        bool built = ZelSearchResultConstructFull(&full, &records, &records, 1, 0) != nullptr;
        bool copied = built && ZelSearchResultConstructCopy(&copy, &full) != nullptr;
        bool assigned = copied && ZelSearchResultAssign(&target, &copy) != nullptr;
        round.heal();
        if (copied)
            ZelSearchResultDestruct(&copy);
        if (built)
            ZelSearchResultDestruct(&full);
        ZelSearchResultDestruct(&target);
        ZelVectorDestruct(&records);
        // The vector and the results are gone by now, so whatever remains above one share was lost
        // in a failed step.
        EXPECT_EQ(1, record.uses());
        return assigned;
    });
}

/* ---- the room search as the advanced-search binding writes it ---- */

class ZelSearchRoomQueryTest : public ::testing::Test
{
protected:
    // If the XML module does not start, the fatal assertion keeps the test body from running.
    // TearDown runs after each test and pairs with this call.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSearchRoomQueryTest, RoomSearchWrittenInsideAQueryValidates)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    RoomSearch room(a);
    ZelSearchRequest request;
    ASSERT_NE(nullptr, ZelSearchRequestConstruct(&request, &room.find, &room.returnFields.v, &room.orderby.v,
                                                 ZEL_SEARCH_TYPE_ROOM, Callback_, nullptr, a));
    std::string returns, sorts;
    // The loops walk the request's own vectors and not those of room, so the text shows what the
    // request really carries.
    for (const ZelSharedPtr* p = request.returnFields.begin; p != request.returnFields.end; ++p)
        returns += Written_(p, ZelSharedPtr_ZelXmppAdvancedSearchReturnFieldTypeConstructDeepCopy,
                            ZelXmppAdvancedSearchReturnFieldTypeSerialize, "returnfield");
    for (const ZelSharedPtr* p = request.orderby.begin; p != request.orderby.end; ++p)
        sorts += Written_(p, ZelSharedPtr_ZelXmppAdvancedSearchOrderbyTypeConstructDeepCopy,
                          ZelXmppAdvancedSearchOrderbyTypeSerialize, "orderby");
    /* The tree is the choice part of the find element. */
    const std::string find =
        "<find>" +
        Written_(&request.find, ZelSharedPtr_ZelXmppAdvancedSearchFindTypeContentConstructDeepCopy,
                 ZelXmppAdvancedSearchFindTypeContentSerialize, "") +
        "</find>";
    // The search type, the offset of 0 and the maximum of 20 are literal text and do not come from
    // the request. Only the find, return and sort parts are written from its values.
    const std::string query = "<query xmlns=\"" NS_ "\"><search searchtype=\"room\">" + find + "<return offset=\"0\" max=\"20\">" + returns +
                              sorts + "</return></search></query>";
    ExpectValidXml(query, QUILO_SCHEMA_DIR "/XmppAdvancedSearch.xsd");
    // No comparison was set on the three fields, so their presence bits are clear and the
    // attribute must be left out, not written with a default.
    EXPECT_EQ(std::string::npos, query.find("compare="));
    EXPECT_NE(std::string::npos, query.find("direction=\"descending\""));
    // The closing bracket directly after max="10" also proves that no offset attribute was written
    // for the owner field.
    EXPECT_NE(std::string::npos, query.find("<returnfield name=\"owner\" max=\"10\">"));
    for (const char* name : {"\"name\"", "\"subject\"", "\"owner\"", "\"last_activity_time\""})
        EXPECT_NE(std::string::npos, query.find(name)) << name;
    EXPECT_NE(std::string::npos, query.find("<or>"));
    ZelSearchRequestDestruct(&request);
}
} // namespace QUILO_UNITY_ID
} // namespace
