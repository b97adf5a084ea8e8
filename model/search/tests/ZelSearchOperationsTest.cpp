/*
 * Builds search value trees through handle constructors, setters and body factories, then reads
 * the bodies behind the handles to check what was stored. The checks rest mainly on two numbers:
 * presence bits, which tell an optional member that was set from one left out, and use counts,
 * which tell a shared body from a copied one. Setters meet a sole owner, a body shared with an
 * earlier copy, and an empty handle. The last test runs constructors while allocation fails and
 * checks that no share stays behind. No test passes state to another.
 */
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"
#include "model/search/tests/ZelSearchTestSupport.h"
#include "model/tests/ZelModelTestSupport.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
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

// A held handle gives its share back when it leaves scope. The use counts expected below depend on
// that, so moving a declaration into or out of a block changes them.
typedef ZelTestHeld Held;
typedef ZelTestHandles Handles;

// The cast is unchecked: the caller has to name the body type that the handle really holds. An
// empty handle gives a null body. The pointer takes no share, and a setter may put another body
// behind the handle, so read it again after each setter call.
template <typename Body>
const Body* BodyOf_(const ZelSharedPtr* h)
{
    return static_cast<const Body*>(h->object);
}

/* ---- value operations ---- */

TEST(ZelSearchOperationsTest, ReturnFieldMaxIsCopiedOnWrite)
{
    ZelTestAllocator allocator;
    // Both handles share one body until the setter runs. The setter has to separate the field body
    // and the attributes body nested in it; copying only the outer one would let the new maximum
    // show through in before.
    Held field, before;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldConstructCStr(&field, "owner", allocator.get()));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldConstructCopy(&before, &field));
    const uint32_t max = 10;
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetMax(&field, max));

    const auto* attrs = BodyOf_<ZelSearchReturnFieldAttrsBody>(&BodyOf_<ZelSearchReturnFieldBody>(&field)->attrs);
    EXPECT_EQ("owner", ZelTestText(&attrs->name));
    // Offset has bit 0x1 and max has bit 0x2, so a maximum alone gives 0x2. A value of 0x3 would
    // mean that an offset nobody set counts as present.
    EXPECT_EQ(0x2u, attrs->presence); /* max, no offset */
    EXPECT_EQ(10u, attrs->max);
    const auto* old = BodyOf_<ZelSearchReturnFieldAttrsBody>(&BodyOf_<ZelSearchReturnFieldBody>(&before)->attrs);
    EXPECT_EQ(0u, old->presence);
    EXPECT_EQ("owner", ZelTestText(&old->name));
    // The content is a sibling of the attributes, and setting the maximum must not mark anything
    // in it as present.
    EXPECT_EQ(0u, BodyOf_<ZelSearchReturnFieldContentBody>(&BodyOf_<ZelSearchReturnFieldBody>(&field)->content)->presence);
}

/* Callers pass numbers, flags and comparisons as values; on an attributes handle itself the setter
   answers nothing, through the owning type it answers the stored member. */
static_assert(std::is_void<decltype(ZelSearchFieldAttrsSetCompare(nullptr, 0))>::value, "");
// The arguments stand inside decltype and are not evaluated, so the null handles here are never
// used. Only the result type is checked, at compile time.
static_assert(std::is_void<decltype(ZelSearchFieldDescriptionAttrsSetType(nullptr, 0))>::value, "");
static_assert(std::is_void<decltype(ZelSearchFieldDescriptionAttrsSetIsBool(nullptr, 0))>::value, "");
static_assert(std::is_void<decltype(ZelSearchFieldDescriptionAttrsSetMultivalue(nullptr, 0))>::value, "");
static_assert(std::is_void<decltype(ZelSearchRecordFieldAttrsSetCount(nullptr, 0u))>::value, "");
static_assert(std::is_void<decltype(ZelSearchReturnFieldAttrsSetOffset(nullptr, 0u))>::value, "");
static_assert(std::is_void<decltype(ZelSearchReturnFieldAttrsSetMax(nullptr, 0u))>::value, "");
// Unlike the attributes setters above, this one answers a pointer to the direction even when
// called on the attributes handle.
static_assert(
    std::is_same<decltype(ZelSearchOrderbyAttrsSetDirection(nullptr, 0)), ZelSearchOrderbyDirection*>::value,
    "");
static_assert(std::is_same<decltype(ZelSearchFieldSetCompare(nullptr, 0)), ZelSearchFieldCompare*>::value,
              "");

TEST(ZelSearchOperationsTest, ScalarSettersTakeTheValueAndCopyOnWrite)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();

    /* On the attributes handle: stored with its bit, a copy taken before keeps none. */
    Held attrs, before;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldAttrsConstructCStr(&attrs, "type", "CONVERSATION", a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldAttrsConstructCopy(&before, &attrs));
    // Code 11 is the twelfth comparison, counted from 0, and its text is IN. The setter stores the
    // code and sets bit 0x1; the earlier copy keeps presence 0.
    ZelSearchFieldAttrsSetCompare(&attrs, 11);
    EXPECT_EQ(1u, BodyOf_<ZelSearchFieldAttrsBody>(&attrs)->presence);
    EXPECT_EQ(11u, BodyOf_<ZelSearchFieldAttrsBody>(&attrs)->compare);
    EXPECT_STREQ("IN", ZelSearchFieldCompareGetName(BodyOf_<ZelSearchFieldAttrsBody>(&attrs)->compare));
    EXPECT_EQ(0u, BodyOf_<ZelSearchFieldAttrsBody>(&before)->presence);
    // Different objects prove that the write went to a body of its own and not to the one that
    // before still holds.
    EXPECT_NE(attrs.h.object, before.h.object);

    /* An empty attributes handle changes nothing and allocates nothing. */
    Held empty;
    // The count is taken after the earlier constructions, so the comparison below sees only what
    // the two setters on the empty handle ask for.
    const int allocated = allocator.allocations;
    ZelSearchFieldAttrsSetCompare(&empty, 3);
    ZelSearchReturnFieldAttrsSetMax(&empty, 3);
    EXPECT_EQ(nullptr, empty.h.object);
    EXPECT_EQ(allocated, allocator.allocations);

    /* Through the field: the stored comparison of the field's own attributes, or null for an empty field. */
    Held field;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructCStr(&field, "type", "ROOM", a));
    const ZelSearchFieldCompare* stored = ZelSearchFieldSetCompare(&field, 9);
    // The attributes are looked up after the setter has run, because it may have replaced them.
    // The returned pointer must lead into the attributes the field holds now, not into a discarded
    // body.
    const auto* fieldAttrs = BodyOf_<ZelSearchFieldAttrsBody>(&BodyOf_<ZelSearchFieldBody>(&field)->attrs);
    ASSERT_EQ(&fieldAttrs->compare, stored);
    EXPECT_EQ(9, *stored);
    EXPECT_EQ(1u, fieldAttrs->presence);
    // The code passed is 0, a valid comparison, so the null answer can only come from the empty
    // handle.
    EXPECT_EQ(nullptr, ZelSearchFieldSetCompare(&empty, 0));

    /* The other attributes setters by value, each with its own bit. */
    Held description, record, returned;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionAttrsConstructDefault(&description, a));
    ZelSearchFieldDescriptionAttrsSetType(&description, 1);
    ZelSearchFieldDescriptionAttrsSetMultivalue(&description, 1);
    const auto* d = BodyOf_<ZelSearchFieldDescriptionAttrsBody>(&description);
    EXPECT_EQ(1u, d->type);
    EXPECT_EQ(1u, d->multivalue);
    // The type was set too but adds no bit, since it is not an optional member. Only isBool and
    // multivalue are tracked, and isBool was left alone.
    EXPECT_EQ(0x2u, d->presence); /* multivalue, no isBool */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldAttrsConstructCStr(&record, "owner", a));
    ZelSearchRecordFieldAttrsSetCount(&record, 4);
    EXPECT_EQ(4u, BodyOf_<ZelSearchRecordFieldAttrsBody>(&record)->count);
    EXPECT_EQ(1u, BodyOf_<ZelSearchRecordFieldAttrsBody>(&record)->presence);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldAttrsConstructCStr(&returned, "owner", a));
    ZelSearchReturnFieldAttrsSetOffset(&returned, 5);
    EXPECT_EQ(5u, BodyOf_<ZelSearchReturnFieldAttrsBody>(&returned)->offset);
    EXPECT_EQ(1u, BodyOf_<ZelSearchReturnFieldAttrsBody>(&returned)->presence);
}

TEST(ZelSearchOperationsTest, ConstructorsFromValues)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    // This string has an allocator but no text block. It stands for a string that was never given
    // a text, and constructors must accept it as an empty one.
    ZelString noText = {a, nullptr, 0, 0};
    ZelTestString name("last_activity_time", a);

    /* Order-by with a direction. */
    Held orderField, orderby;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyFieldConstructString(&orderField, name.get(), a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyConstructField(&orderby, &orderField, a));
    // One share belongs to orderField and one to the content inside the order-by: the constructor
    // shares the field body and does not copy it.
    EXPECT_EQ(2, orderField.uses());
    const uint32_t descending = 1;
    // The order-by was built without a direction, so presence bit 0x1 and code 1, whose text is
    // descending, both come from this call.
    ASSERT_NE(nullptr, ZelSearchOrderbySetDirection(&orderby, descending));
    const auto* attrs = BodyOf_<ZelSearchOrderbyAttrsBody>(&BodyOf_<ZelSearchOrderbyBody>(&orderby)->attrs);
    EXPECT_EQ(1u, attrs->presence);
    EXPECT_STREQ("descending", ZelSearchOrderbyDirectionGetName(attrs->direction));

    /* Strings without a text block, and NULL texts, build "". */
    struct
    {
        const char* what;
        // Each row pairs a construction with a reader that finds the string to check. The readers
        // differ because the string lies at a different depth in each body; the description row
        // reads desc, which was passed as NULL.
        std::function<ZelSharedPtr*(ZelSharedPtr*)> build;
        std::function<const ZelString*(const ZelSharedPtr*)> name;
    } empties[] = {
        {"return field", [&](ZelSharedPtr* h) { return ZelSharedPtr_ZelSearchReturnFieldConstructString(h, &noText, a); },
         [](const ZelSharedPtr* h) {
             return &BodyOf_<ZelSearchReturnFieldAttrsBody>(&BodyOf_<ZelSearchReturnFieldBody>(h)->attrs)->name;
         }},
        {"record field attrs", [&](ZelSharedPtr* h) { return ZelSharedPtr_ZelSearchRecordFieldAttrsConstructCStr(h, nullptr, a); },
         [](const ZelSharedPtr* h) { return &BodyOf_<ZelSearchRecordFieldAttrsBody>(h)->name; }},
        {"description", [&](ZelSharedPtr* h) {
             return ZelSharedPtr_ZelSearchFieldDescriptionConstructString(h, &noText, nullptr, 2, a);
         },
         [](const ZelSharedPtr* h) {
             return &BodyOf_<ZelSearchFieldDescriptionAttrsBody>(&BodyOf_<ZelSearchFieldDescriptionBody>(h)->attrs)->desc;
         }},
    };
    for (const auto& e : empties)
    {
        // A fresh handle for each row means that nothing built by one row is still held when the
        // next one runs.
        Held h;
        ASSERT_NE(nullptr, e.build(&h)) << e.what;
        EXPECT_EQ("", ZelTestText(e.name(&h))) << e.what;
        // An empty text must still carry an allocator, as a string without one could not grow
        // later.
        EXPECT_NE(nullptr, e.name(&h)->allocator) << e.what;
    }

    /* A description keeps its three values and no optional member. */
    Held description;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&description, "owner", "Owner", 1, a));
    const auto* d = BodyOf_<ZelSearchFieldDescriptionAttrsBody>(&BodyOf_<ZelSearchFieldDescriptionBody>(&description)->attrs);
    EXPECT_EQ("owner", ZelTestText(&d->name));
    EXPECT_EQ("Owner", ZelTestText(&d->desc));
    EXPECT_EQ(1u, d->type);
    // The type is 1 here and presence is still 0: the three constructor values are required
    // members and have no bits.
    EXPECT_EQ(0u, d->presence);

    /* A simple value, then records: the record field's vector is shared, not copied element-deep. */
    ZelTestString text("alice", a);
    Held choice, recordField, record;
    {
        // The block ends the empty choice before the handles below are built. It covers kind 0,
        // the state in which a choice holds no alternative.
        Held empty;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldChoiceConstructEmpty(&empty, a));
        EXPECT_EQ(0, ZelSearchRecordFieldChoiceGetKind(&empty));
        EXPECT_EQ(a, ZelSearchRecordFieldChoiceGetAllocator(&empty));
    }
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(&choice, text.get(), a));
    EXPECT_EQ(1, ZelSearchRecordFieldChoiceGetKind(&choice));
    const auto* c = BodyOf_<ZelSearchRecordFieldChoiceBody>(&choice);
    // The single text becomes a list with one element, so kind 1 reads the same whether it was
    // built from one text or from a vector.
    ASSERT_EQ(1u, ZelVectorSize(&c->value.simple));
    EXPECT_EQ("alice", ZelTestText(c->value.simple.begin));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldConstructCStr(&recordField, "name", a));
    EXPECT_EQ(0u, BodyOf_<ZelSearchRecordFieldBody>(&recordField)->presence);
    Handles fields(a, {&recordField.h});
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructFields(&record, &fields.v, a));
    // The three shares are recordField, the element in fields and the element in the record's own
    // vector. A copy of the bodies would have left the count at 2.
    EXPECT_EQ(3, recordField.uses());
    EXPECT_EQ(a, ZelSearchRecordGetAllocator(&record));
}

TEST(ZelSearchOperationsTest, ChoiceSwitchReleasesTheOldAlternative)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held record, choice;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructDefault(&record, a));
    ZelVector<ZelString> simple;
    ZelVectorConstructDefault(&simple, a);
    ASSERT_TRUE(ZelVectorAppendCStr(&simple, "x", ZEL_FALSE));
    // The choice takes its own copy of the list. That is why simple can be passed again further
    // down and still has to be destroyed at the end.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimple(&choice, &simple, a));

    Handles records(a, {&record.h});
    ASSERT_NE(nullptr, ZelSearchRecordFieldChoiceSetRecords(&choice, &records.v));
    EXPECT_EQ(2, ZelSearchRecordFieldChoiceGetKind(&choice));
    // The shares are record, the element in records and the element inside the choice. Switching
    // back to simple must drop exactly the last one, which takes the count from 3 to 2.
    EXPECT_EQ(3, record.uses());

    ASSERT_NE(nullptr, ZelSearchRecordFieldChoiceSetSimple(&choice, &simple));
    EXPECT_EQ(1, ZelSearchRecordFieldChoiceGetKind(&choice));
    EXPECT_EQ(2, record.uses());
    ZelVectorDestruct(&simple);
}

TEST(ZelSearchOperationsTest, SetterOnAnEmptyHandleAllocatesNothing)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    // A list without elements needs no storage, so the allocation count of 0 below covers this
    // vector as well as the three setters.
    Handles children(a, {});
    Held empty;
    const uint32_t max = 1;
    EXPECT_EQ(nullptr, ZelSearchFieldDescriptionSetChildren(&empty, &children.v));
    EXPECT_EQ(nullptr, ZelSearchReturnFieldSetMax(&empty, max));
    EXPECT_EQ(nullptr, ZelSearchOrderbySetDirection(&empty, max));
    EXPECT_EQ(0, allocator.allocations);
    EXPECT_EQ(nullptr, empty.h.object);
}

TEST(ZelSearchOperationsTest, ComparisonTexts)
{
    ZelTestAllocator allocator;
    // The position in this list is the comparison code: 0 is E, 9 is GE and 12 is NI. Reordering
    // the entries would change what the test expects for every moved code.
    const char* const names[] = {"E", "SE", "SSE", "NE", "SNE", "SSNE", "LT", "GT", "LE", "GE", "WM", "IN", "NI"};
    for (uint32_t code = 0; code < 15; ++code)
    {
        // The text starts as "<" to tell appending from replacing. Code 6 must give "<LT", while
        // codes 13 and 14 have no name, answer null and leave "<" as it was.
        ZelTestString out("<", allocator.get());
        ZelString* result = ZelSearchFieldCompareAppendName(code, &out.s);
        if (code < 13)
        {
            EXPECT_EQ(&out.s, result);
            EXPECT_EQ(std::string("<") + names[code], ZelTestText(&out.s));
        }
        else
        {
            EXPECT_EQ(nullptr, result);
            EXPECT_EQ("<", ZelTestText(&out.s));
        }
    }
}

TEST(ZelSearchOperationsTest, BodyFactories)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();

    ZelSearchRecordFieldChoiceBody* none = ZelSearchRecordFieldChoiceAllocateDefault(a);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, none->kind);
    // The count is taken with the body's own block alive. Destruct ends only the members, and a
    // choice of kind 0 has none to free, so the count stays equal and the block is returned
    // separately with its size.
    const size_t live = allocator.LiveCount();
    ZelSearchRecordFieldChoiceDestruct(none);
    EXPECT_EQ(live, allocator.LiveCount());
    ZelAllocatorDeallocate(a, none, sizeof *none);

    /* A body from values goes behind a handle and reads as the handle constructor's. */
    ZelSearchFieldBody* field = ZelSearchFieldAllocateCStr("name", "lobby", a);
    ASSERT_NE(nullptr, field);
    Held fieldHandle, find;
    // The handle takes over the body made above. From here it must not be deleted by hand, and the
    // raw pointer field stays usable only as long as a handle holds the body.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstruct(&fieldHandle, field, a));
    ZelSearchFindBody* findBody = ZelSearchFindAllocateField(&fieldHandle, a);
    ASSERT_NE(nullptr, findBody);
    EXPECT_EQ(1, findBody->kind);
    // The shares are fieldHandle and the find body. Kind 1 marks the alternative in which the
    // condition is a single field.
    EXPECT_EQ(2, fieldHandle.uses());
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstruct(&find, findBody, a));
    const auto* attrs = BodyOf_<ZelSearchFieldAttrsBody>(&field->attrs);
    EXPECT_EQ("lobby", ZelTestText(&attrs->value));
    EXPECT_EQ(0u, attrs->presence);

    ZelSearchReturnFieldAttrsBody* bare = ZelSearchReturnFieldAttrsAllocate(a);
    ASSERT_NE(nullptr, bare);
    // Both bits are set first, so that the 0 read after the clearing is shown to come from
    // ClearPresence and not from the fresh block.
    bare->presence = 3;
    EXPECT_EQ(bare, ZelSearchReturnFieldAttrsClearPresence(bare));
    EXPECT_EQ(0u, bare->presence);
    EXPECT_EQ(a, bare->allocator);
    // This body was only allocated, with no name built in it, so its block goes back without a
    // destructor call.
    ZelAllocatorDeallocate(a, bare, sizeof *bare);

    ZelSearchOrderbyBody* orderby = ZelSearchOrderbyAllocateDefault(a);
    ASSERT_NE(nullptr, orderby);
    // The default order-by already contains a content body with a field in it. Delete ends that
    // whole tree and returns the outer block, so no separate deallocation follows.
    EXPECT_NE(nullptr, BodyOf_<ZelSearchOrderbyContentBody>(&orderby->content)->field.object);
    ZelSearchOrderbyDelete(orderby, a);
}

TEST(ZelSearchOperationsTest, AllocationFailureSweep)
{
    // A step tries one construction and answers whether it succeeded. It must clean up after
    // itself in both cases, because the sweep calls it once per round.
    typedef std::function<bool(ZelAllocator*, const ZelSharedPtr*)> Step;
    const Step steps[] = {
        [](ZelAllocator* a, const ZelSharedPtr*) {
            Held h;
            bool ok = ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&h, "n", "d", 0, a) != nullptr;
            // A construction that answers null must also leave the handle empty; otherwise the
            // handle's destructor would release a body that was never completed.
            EXPECT_EQ(ok, h.h.object != nullptr);
            return ok;
        },
        [](ZelAllocator* a, const ZelSharedPtr* shared) {
            Held h;
            bool ok = ZelSharedPtr_ZelSearchOrderbyConstructField(&h, shared, a) != nullptr;
            EXPECT_EQ(ok, h.h.object != nullptr);
            return ok;
        },
        [](ZelAllocator* a, const ZelSharedPtr*) {
            ZelString text = {a, nullptr, 0, 0};
            Held h;
            bool ok = ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(&h, &text, a) != nullptr;
            EXPECT_EQ(ok, h.h.object != nullptr);
            return ok;
        },
        [](ZelAllocator* a, const ZelSharedPtr*) {
            // The body is never put behind a handle here, so a successful round has to delete it
            // itself, while a failed one has nothing to delete.
            ZelSearchFieldDescriptionBody* body = ZelSearchFieldDescriptionAllocateCStr("n", "d", 0, a);
            if (body != nullptr)
                ZelSearchFieldDescriptionDelete(body, a);
            return body != nullptr;
        },
    };
    for (const Step& step : steps)
        ZelSweepAllocations([&](ZelSweepRound& round) {
            // The shared field is built before failures begin, so only the step's own allocations
            // can fail.
            Held shared;
            EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyFieldConstructCStr(&shared, "f", round.get()));
            round.fail();
            bool ok = step(round.get(), &shared.h);
            round.heal();
            // After success the step's order-by has already gone out of scope, and after failure a
            // half-built one must have returned its share. Either way only this handle is left.
            EXPECT_EQ(1, shared.uses());
            return ok;
        });
}
} // namespace QUILO_UNITY_ID
} // namespace
