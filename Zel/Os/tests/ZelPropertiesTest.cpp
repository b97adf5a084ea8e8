/*
 * Drives ZelProperties stores through their C-style calls and compares the results with JSON
 * dumps, typed lookups and recorded listener calls. Most tests share a fixture that builds a store
 * on a test allocator and destroys it afterwards, so a test that destroys the store itself has to
 * build it again. Listener tests register a callback which appends a record to a vector passed as
 * user data; that vector and the listener must outlive the registration. Values handed to a store
 * are copied, so the tests destroy their locals right after setting them. The last test also needs
 * python3 and a writable /tmp, because it has Python parse the dump.
 */
#include "Zel/Os/ZelProperties.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestNamedPointer.h"
#include "Zel/Os/tests/ZelTestSanitizers.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default()
{
    return ZelAllocatorGetDefault();
}

// Copies the text by length rather than up to a terminator, and before the ZelString is destroyed.
// A failed dump is recorded as a test failure but does not stop the caller, which then gets
// whatever the string held.
std::string Json(ZelProperties* store)
{
    ZelString out;
    ZelStringConstructDefault(&out, Default());
    EXPECT_NE(ZelPropertiesToString(store, &out), nullptr);
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

// The allocator is declared before the store, so it is constructed first and destroyed last. The
// store itself is live only between SetUp and TearDown.
class ZelPropertiesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(ZelPropertiesConstruct(&store, allocator.get()), nullptr); }
    void TearDown() override { ZelPropertiesDestruct(&store); }

    ZelTestAllocator allocator;
    ZelProperties store;
};

TEST_F(ZelPropertiesTest, JsonOfTheDocumentedExamples)
{
    EXPECT_EQ(Json(&store), "{}");
    // Sets b before a, while the dump below lists a first: entries come out in name order, not in
    // the order of insertion.
    ASSERT_TRUE(ZelPropertiesSetCStringCStr(&store, "b", "x\"y", ZEL_TRUE));
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a", 5, ZEL_TRUE));
    EXPECT_EQ(Json(&store), R"({"a":{"type":"int","value":5},"b":{"type":"string","value":"x\"y"}})");

    ZelProperties nested;
    ZelPropertiesConstruct(&nested, allocator.get());
    ZelPropertiesSetBoolCStr(&nested, "c", ZEL_TRUE, ZEL_TRUE);
    ZelPropertiesRemoveValueCStr(&store, "a");
    ZelPropertiesRemoveValueCStr(&store, "b");
    // The set takes a deep copy. The local store is destroyed on the next line and the dump still
    // shows its entry.
    ASSERT_TRUE(ZelPropertiesSetPropertiesCStr(&store, "a", &nested, ZEL_TRUE));
    ZelPropertiesDestruct(&nested);
    EXPECT_EQ(Json(&store), R"({"a":{"type":"properties","value":{"c":{"type":"bool","value":true}}}})");
}

TEST_F(ZelPropertiesTest, DottedPathsBuildNestedStores)
{
    // The read-only flag applies to the last segment only. The stores created on the way, a and
    // a.b, come out mutable, or nothing could be added beside c later.
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a.b.c", 1, ZEL_FALSE));
    for (const char* path : {"a", "a.b"})
    {
        ZelPropertyValue* v = ZelPropertiesGetValueCStr(&store, path);
        ASSERT_NE(v, nullptr) << path;
        EXPECT_EQ(v->type, (uint32_t)ZEL_PROPERTYVALUETYPE_Properties);
        EXPECT_TRUE(ZelPropertyValueIsMutable(v));
    }
    EXPECT_EQ(Json(&store),
              R"({"a":{"type":"properties","value":{"b":{"type":"properties","value":{"c":{"type":"int","value":1}}}}}})");
    /* The entry's store is changed in place: a pointer to it stays valid. */
    ZelProperties* a = ZelPropertiesGetPropertiesCStr(&store, "a");
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a.b.d", 2, ZEL_TRUE));
    EXPECT_EQ(ZelPropertiesGetPropertiesCStr(&store, "a"), a);
    // Paths are relative to the store they are given to: b.d looked up in a is the entry that the
    // outer store calls a.b.d.
    EXPECT_EQ(*ZelPropertiesGetIntCStr(a, "b.d"), 2);
    /* c is read-only; its store is not. */
    EXPECT_FALSE(ZelPropertiesSetIntCStr(&store, "a.b.c", 5, ZEL_TRUE));
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "a.b.c"), 1);

    /* Add refuses an existing path; Set replaces; neither converts on read. */
    EXPECT_TRUE(ZelPropertiesAddIntCStr(&store, "x", 1, ZEL_TRUE));
    EXPECT_FALSE(ZelPropertiesAddIntCStr(&store, "x", 2, ZEL_TRUE));
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "x"), 1);
    // Setting an entry again works here because it was added as mutable; a read-only entry refuses
    // this, as a.b.c did above.
    EXPECT_TRUE(ZelPropertiesSetIntCStr(&store, "x", 3, ZEL_TRUE));
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "x"), 3);
    EXPECT_EQ(ZelPropertiesGetUintCStr(&store, "x"), nullptr);
    EXPECT_EQ(*ZelPropertiesGetTypeCStr(&store, "x"), (uint32_t)ZEL_PROPERTYVALUETYPE_Int);

    /* Through a mutable int the path turns it into a store; through a read-only one it fails. */
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "x.y", 4, ZEL_TRUE));
    EXPECT_EQ(*ZelPropertiesGetTypeCStr(&store, "x"), (uint32_t)ZEL_PROPERTYVALUETYPE_Properties);
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "x.y"), 4);
    // This entry is read-only, so the next set may neither replace it nor turn it into a store to
    // reach y, and its type has to remain int.
    ZelPropertiesSetIntCStr(&store, "fixed", 1, ZEL_FALSE);
    EXPECT_FALSE(ZelPropertiesSetIntCStr(&store, "fixed.y", 4, ZEL_TRUE));
    EXPECT_EQ(*ZelPropertiesGetTypeCStr(&store, "fixed"), (uint32_t)ZEL_PROPERTYVALUETYPE_Int);

    /* Removing the last entry of a nested store leaves the store. */
    EXPECT_TRUE(ZelPropertiesRemoveValueCStr(&store, "x.y"));
    EXPECT_NE(ZelPropertiesGetPropertiesCStr(&store, "x"), nullptr);
    EXPECT_FALSE(ZelPropertiesRemoveValueCStr(&store, "x.y"));
    // A removal that would have to pass through an int just fails. Unlike a set, it converts
    // nothing on the way.
    EXPECT_FALSE(ZelPropertiesRemoveValueCStr(&store, "fixed.y"));
}

TEST_F(ZelPropertiesTest, PathSyntax)
{
    // The literal is the four characters a\.b. The backslash keeps the dot from splitting the
    // path, so a single entry is made and no store called a appears. It stays part of the name,
    // and the JSON dump doubles it as an escape.
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a\\.b", 1, ZEL_TRUE));
    EXPECT_EQ(Json(&store), R"({"a\\.b":{"type":"int","value":1}})") << "one name, backslash kept";
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "a\\.b"), 1);
    EXPECT_EQ(ZelPropertiesGetValueCStr(&store, "a"), nullptr);

    // An empty segment is refused wherever it stands: as the whole path, at the start, at the end
    // or between two dots. Sets and lookups must agree on this.
    for (const char* bad : {"", ".a", "a.", "a..b"})
    {
        EXPECT_FALSE(ZelPropertiesSetIntCStr(&store, bad, 1, ZEL_TRUE)) << bad;
        EXPECT_EQ(ZelPropertiesGetValueCStr(&store, bad), nullptr) << bad;
    }
    EXPECT_FALSE(ZelPropertiesRemoveValueCStr(&store, ".a"));

    /* Vector elements by index, for lookups only. */
    ZelVector<ZelPropertyValue> list;
    // Builds a vector of three values, 10, a store holding x = 7, and 12, to give the index
    // lookups both plain elements and one that a path can continue through.
    ZelVectorConstructDefault(&list, allocator.get());
    ZelProperties element;
    ZelPropertiesConstruct(&element, allocator.get());
    ZelPropertiesSetIntCStr(&element, "x", 7, ZEL_TRUE);
    ZelPropertyValue v;
    ZelPropertyValueConstructInt(&v, 10, ZEL_TRUE);
    ZelVectorPushBack(&list, &v);
    // The push made a copy, so the same local can be destroyed and constructed again for the next
    // element. Each construct needs its own destruct before the variable is reused.
    ZelPropertyValueDestruct(&v);
    ZelPropertyValueConstructProperties(&v, &element, ZEL_TRUE);
    ZelVectorPushBack(&list, &v);
    ZelPropertyValueDestruct(&v);
    ZelPropertyValueConstructInt(&v, 12, ZEL_TRUE);
    ZelVectorPushBack(&list, &v);
    ZelPropertyValueDestruct(&v);
    ZelPropertiesDestruct(&element);
    ASSERT_TRUE(ZelPropertiesSetVectorCStr(&store, "v", &list, ZEL_TRUE));
    ZelVectorDestruct(&list);

    ASSERT_NE(ZelPropertiesGetValueCStr(&store, "v[2]"), nullptr);
    EXPECT_EQ(*ZelPropertyValueGetInt(ZelPropertiesGetValueCStr(&store, "v[2]")), 12);
    // The getter hands out the element's own store, not a copy, so both routes must give the same
    // address.
    EXPECT_EQ(ZelPropertiesGetPropertiesCStr(&store, "v[1]"), ZelPropertiesGetValueCStr(&store, "v[1]")->payload.propertiesValue);
    ASSERT_NE(ZelPropertiesGetIntCStr(&store, "v[1].x"), nullptr);
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "v[1].x"), 7);
    // With three elements, index 3 is one past the end. The others have no digits, no closing
    // bracket, text after the bracket, a letter as index, an index too large for 32 bits, a path
    // going on through an int, and an index applied to an int. Each must give null rather than a
    // nearby element.
    for (const char* bad : {"v[3]", "v[]", "v[1", "v[1]x", "v[a]", "v[99999999999]", "v[0].x", "a\\.b[0]"})
        EXPECT_EQ(ZelPropertiesGetValueCStr(&store, bad), nullptr) << bad;
    /* For set, '[' is an ordinary character. */
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "w[0]", 1, ZEL_TRUE));
    // The whole text w[0] became one top-level name. Only a fragment of the dump is searched for,
    // since the store also holds the earlier entries.
    EXPECT_NE(Json(&store).find(R"("w[0]":{"type":"int","value":1})"), std::string::npos);
}

TEST_F(ZelPropertiesTest, PathsOfAtMostSixtyThreeSegments)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "tearing down 63 nested stores holds more locks at once than the thread sanitizer tracks";
#endif
    // Builds s0.s1 and so on up to s62, which is 63 segments. The first 62 name nested stores and
    // the last names the int, so together with the outer store there are 63 levels of stores.
    std::string path = "s0";
    for (int i = 1; i < 63; ++i)
        path += ".s" + std::to_string(i);
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, path.c_str(), 63, ZEL_TRUE));
    ASSERT_NE(ZelPropertiesGetIntCStr(&store, path.c_str()), nullptr);
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, path.c_str()), 63);
    // One segment more makes 64, which both set and lookup must refuse.
    std::string longer = path + ".s63";
    EXPECT_FALSE(ZelPropertiesSetIntCStr(&store, longer.c_str(), 64, ZEL_TRUE));
    EXPECT_EQ(ZelPropertiesGetValueCStr(&store, longer.c_str()), nullptr);
    /* The dump stops at 63 levels of stores; this store has 63, one more above it fails. */
    EXPECT_FALSE(Json(&store).empty());
    ZelProperties outer;
    ZelPropertiesConstruct(&outer, allocator.get());
    // The set itself succeeds, because its path has a single segment. Only the dump meets the 64
    // levels that result.
    ASSERT_TRUE(ZelPropertiesSetPropertiesCStr(&outer, "top", &store, ZEL_TRUE));
    ZelString out;
    // Starts with known text, so that a dump which writes part of its output before failing would
    // be noticed.
    ZelStringConstructCStr(&out, "kept", Default());
    EXPECT_EQ(ZelPropertiesToString(&outer, &out), nullptr);
    EXPECT_STREQ(ZelStringCStr(&out), "kept") << "the string is left alone on failure";
    ZelStringDestruct(&out);
    ZelPropertiesDestruct(&outer);
}

// One recorded listener call. The name and the int are copied during the call, while the value
// pointers are kept only to be compared with null or with each other: what they point to may have
// changed or gone by the time a test looks.
struct Seen
{
    uint32_t event;
    std::string name;
    const ZelPropertyValue* first;
    const ZelPropertyValue* second;
    ZelProperties* store;
    int secondInt; /* the new value while the listener ran, when it is an int */
};

// The callback shared by all listener tests. It finds its vector through the listener's user data,
// so one function can serve several listeners that record into different places.
void Watch(const ZelPropertiesListener* listener, ZelProperties* store, const ZelString* name,
           const ZelPropertyValue* first, const ZelPropertyValue* second)
{
    auto* seen = static_cast<std::vector<Seen>*>(ZelPropertiesListenerGetUserData(listener));
    // The new value can be null, as on a removal, or of another type; -1 then stands in for the
    // int. It has to be read now, since a later set may overwrite the same entry.
    int secondInt = second && second->type == ZEL_PROPERTYVALUETYPE_Int ? second->payload.intValue : -1;
    seen->push_back({ZelPropertiesListenerGetEvent(listener), ZelStringCStr(name), first, second, store, secondInt});
}

TEST_F(ZelPropertiesTest, ListenersAreToldBeforeAndAfter)
{
    std::vector<Seen> named, before, after;
    ZelPropertiesListener onX, all0, all1;
    // This listener hears only of the entry x. The two below pass null for the name and hear of
    // every entry, one before each change and one after it.
    ZelPropertiesListenerConstructCStr(&onX, ZEL_PROPERTIES_EVENT_AFTER, "x", Watch, &named, allocator.get());
    ZelPropertiesListenerConstruct(&all0, ZEL_PROPERTIES_EVENT_BEFORE, nullptr, Watch, &before);
    ZelPropertiesListenerConstruct(&all1, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &after);
    EXPECT_EQ(ZelPropertiesListenerGetName(&all0), nullptr);
    for (auto* l : {&onX, &all0, &all1})
        ASSERT_TRUE(ZelPropertiesAddListener(&store, l));

    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "x", 1, ZEL_TRUE));
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "x", 2, ZEL_TRUE));
    ZelPropertiesSetIntCStr(&store, "y", 3, ZEL_TRUE);
    // Three sets were made but only two touched x, so the named listener has two calls while the
    // unnamed ones have three each.
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[1].name, "x");
    EXPECT_EQ(named[1].store, &store);
    ASSERT_NE(named[1].first, nullptr);
    // A replace changes the entry in place, so by the time of the after call the old and the new
    // value are the same object, already holding 2.
    EXPECT_EQ(named[1].first, named[1].second);
    EXPECT_EQ(named[1].secondInt, 2);
    EXPECT_EQ(named[0].first, nullptr) << "an insert has no old value";
    EXPECT_EQ(before.size(), 3u);
    EXPECT_EQ(after.size(), 3u);

    /* A refused Add tells nobody. */
    before.clear();
    after.clear();
    EXPECT_FALSE(ZelPropertiesAddIntCStr(&store, "x", 9, ZEL_TRUE));
    EXPECT_TRUE(before.empty());
    EXPECT_TRUE(after.empty());

    EXPECT_TRUE(ZelPropertiesRemoveListener(&store, &onX));
    // The first removal took the listener off the list, so a second one finds nothing and reports
    // failure.
    EXPECT_FALSE(ZelPropertiesRemoveListener(&store, &onX));
    ZelPropertiesListenerDestruct(&onX);

    /* Destroying a store with two entries: each remaining listener is called twice. */
    before.clear();
    after.clear();
    // The remaining listeners are still registered here on purpose, so they may be destroyed only
    // after the store that calls them.
    ZelPropertiesDestruct(&store);
    EXPECT_EQ(before.size(), 2u);
    EXPECT_EQ(after.size(), 2u);
    // Gives TearDown a live store to destroy. The new store has no listeners, so the two old ones
    // can be destroyed next.
    ZelPropertiesConstruct(&store, allocator.get());
    ZelPropertiesListenerDestruct(&all0);
    ZelPropertiesListenerDestruct(&all1);
}

TEST_F(ZelPropertiesTest, NestedListenersSeeOnlyRealChanges)
{
    /* A listener on a nested store: the temporaries that a path set works on are dropped
       without telling it about removals that never happened. */
    ZelPropertiesSetIntCStr(&store, "a.old.deep", 1, ZEL_TRUE);
    std::vector<Seen> seen;
    ZelPropertiesListener all;
    ZelPropertiesListenerConstruct(&all, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &seen);
    // The same listener is registered on both nested stores, so calls from either level land in
    // one vector and a false removal at any of them would raise the count.
    ZelPropertiesAddListener(ZelPropertiesGetPropertiesCStr(&store, "a"), &all);
    ZelPropertiesAddListener(ZelPropertiesGetPropertiesCStr(&store, "a.old"), &all);

    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a.new", 2, ZEL_TRUE));
    // Just the insert of new is told. The entry old, with deep below it, was not touched and must
    // not show up as removed or set.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "new");
    EXPECT_EQ(seen[0].first, nullptr);
    EXPECT_EQ(seen[0].secondInt, 2);
    /* The listener list stays with the nested store. */
    seen.clear();
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a.other", 3, ZEL_TRUE));
    EXPECT_EQ(seen.size(), 1u);
    /* Removing the entry destroys its store: now its entries really go, and are told. */
    seen.clear();
    ASSERT_TRUE(ZelPropertiesRemoveValueCStr(&store, "a"));
    // Store a reports its three entries and a.old reports deep, which makes four calls. Both
    // stores are gone afterwards, so the listener needs no unregistering before it is destroyed.
    EXPECT_EQ(seen.size(), 4u) << "new, old (and old's deep), other";
    ZelPropertiesListenerDestruct(&all);
}

TEST_F(ZelPropertiesTest, AMergeIntoANestedStoreTellsOnlyRealChanges)
{
    ZelPropertiesSetIntCStr(&store, "a.old.deep", 1, ZEL_TRUE);
    std::vector<Seen> top, below;
    ZelPropertiesListener onA, onOld;
    // Each level records into its own vector, so the test can tell a call about a from a call
    // about a.old.
    ZelPropertiesListenerConstruct(&onA, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &top);
    ZelPropertiesListenerConstruct(&onOld, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &below);
    ZelPropertiesAddListener(ZelPropertiesGetPropertiesCStr(&store, "a"), &onA);
    ZelPropertiesAddListener(ZelPropertiesGetPropertiesCStr(&store, "a.old"), &onOld);
    ZelProperties other;
    ZelPropertiesConstruct(&other, allocator.get());
    ZelPropertiesSetIntCStr(&other, "a.new", 2, ZEL_TRUE);

    // The merge goes down into a and adds new there instead of replacing a as a whole, which would
    // lose old and its listener.
    ASSERT_EQ(ZelPropertiesMerge(&store, &other), &store);
    ZelPropertiesDestruct(&other);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, "new");
    EXPECT_TRUE(below.empty()) << "told of " << below.size() << " removals that never happened";
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "a.old.deep"), 1);
    /* Both still listen. */
    top.clear();
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&store, "a.old.deep", 3, ZEL_TRUE));
    EXPECT_EQ(below.size(), 1u);
    // The store a is told as well, although the int that changed lies one level further down, in
    // a.old.
    EXPECT_EQ(top.size(), 1u);
    // The stores live on until TearDown, so the listeners have to be taken off before they are
    // destroyed, or the teardown would call them.
    ZelPropertiesRemoveListener(ZelPropertiesGetPropertiesCStr(&store, "a.old"), &onOld);
    ZelPropertiesRemoveListener(ZelPropertiesGetPropertiesCStr(&store, "a"), &onA);
    ZelPropertiesListenerDestruct(&onA);
    ZelPropertiesListenerDestruct(&onOld);
}

TEST_F(ZelPropertiesTest, MergeAndNames)
{
    ZelPropertiesSetIntCStr(&store, "keep", 1, ZEL_TRUE);
    ZelPropertiesSetIntCStr(&store, "n.a", 1, ZEL_TRUE);
    ZelPropertiesSetIntCStr(&store, "locked.a", 1, ZEL_TRUE);
    // Locked only after it was filled: the store is created mutable by the path set above, and a
    // read-only one would have refused the entry a.
    ZelPropertiesGetValueCStr(&store, "locked")->isMutable = 0;

    ZelProperties other;
    ZelPropertiesConstruct(&other, allocator.get());
    ZelPropertiesSetIntCStr(&other, "keep", 2, ZEL_TRUE);
    ZelPropertiesSetIntCStr(&other, "n.b", 2, ZEL_TRUE);
    ZelPropertiesSetIntCStr(&other, "locked.b", 2, ZEL_TRUE);
    ZelPropertiesSetCStringCStr(&other, "fresh.s", "t", ZEL_TRUE);
    // The merge still returns the target although locked.b cannot be stored. A refused entry is
    // skipped and the rest is merged.
    ASSERT_EQ(ZelPropertiesMerge(&store, &other), &store);
    ZelPropertiesDestruct(&other);

    // An existing mutable value is replaced, two nested stores are united, and a missing one is
    // created along with its contents. The source is already destroyed, so what is read here are
    // copies.
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "keep"), 2);
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "n.a"), 1);
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "n.b"), 2);
    EXPECT_EQ(ZelPropertiesGetValueCStr(&store, "locked.b"), nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelPropertiesGetStringCStr(&store, "fresh.s")), "t");

    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, Default());
    ASSERT_TRUE(ZelPropertiesGetNames(&store, &names));
    std::vector<std::string> got;
    for (ZelString* s = names.begin; s != names.end; ++s)
        got.push_back(ZelStringCStr(s));
    // Only top-level names are listed, in sorted order; n.a or fresh.s do not appear.
    EXPECT_EQ(got, (std::vector<std::string>{"fresh", "keep", "locked", "n"}));
    ZelVectorDestruct(&names);
}

TEST_F(ZelPropertiesTest, MergeIntoItselfSetsEveryEntryAgain)
{
    ZelPropertiesSetIntCStr(&store, "n.x", 1, ZEL_TRUE);
    ZelPropertiesSetCStringCStr(&store, "n.deep.s", "t", ZEL_TRUE);
    ZelPropertiesSetInt64CStr(&store, "top", 5, ZEL_TRUE);
    // A vector that itself holds a store makes the self-merge copy a value while its source lies
    // in the same store.
    ZelVector<ZelPropertyValue> list;
    ZelVectorConstructDefault(&list, allocator.get());
    ZelProperties element;
    ZelPropertiesConstruct(&element, allocator.get());
    ZelPropertiesSetIntCStr(&element, "e.f", 7, ZEL_TRUE);
    ZelPropertyValue v;
    ZelPropertyValueConstructProperties(&v, &element, ZEL_TRUE);
    ZelVectorPushBack(&list, &v);
    ZelPropertyValueDestruct(&v);
    ZelPropertyValueConstructInt(&v, 8, ZEL_TRUE);
    ZelVectorPushBack(&list, &v);
    ZelPropertyValueDestruct(&v);
    ZelPropertiesDestruct(&element);
    ASSERT_TRUE(ZelPropertiesSetVectorCStr(&store, "v", &list, ZEL_TRUE));
    ZelVectorDestruct(&list);

    std::vector<Seen> before, after, inner;
    ZelPropertiesListener all0, all1, onN;
    ZelPropertiesListenerConstruct(&all0, ZEL_PROPERTIES_EVENT_BEFORE, nullptr, Watch, &before);
    ZelPropertiesListenerConstruct(&all1, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &after);
    ZelPropertiesListenerConstruct(&onN, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &inner);
    ZelPropertiesAddListener(&store, &all0);
    ZelPropertiesAddListener(&store, &all1);
    ZelPropertiesAddListener(ZelPropertiesGetPropertiesCStr(&store, "n"), &onN);
    const std::string json = Json(&store);
    // Remembered from before the merge, to show afterwards that the nested store kept its address.
    ZelProperties* n = ZelPropertiesGetPropertiesCStr(&store, "n");

    EXPECT_EQ(ZelPropertiesMerge(&store, &store), &store);
    EXPECT_EQ(Json(&store), json);
    EXPECT_EQ(ZelPropertiesGetPropertiesCStr(&store, "n"), n) << "the nested store is assigned in place";
    /* Every entry is set again, in name order, each a replace told before and after. */
    auto names = [](const std::vector<Seen>& calls)
    {
        std::vector<std::string> got;
        // Marks a call that came without an old value, so comparing with plain names also proves
        // that each call was a replace and not an insert.
        for (const Seen& call : calls)
            got.push_back(call.name + (call.first != nullptr ? "" : " without its old value"));
        return got;
    };
    const std::vector<std::string> entries{"n", "top", "v"};
    EXPECT_EQ(names(before), entries);
    EXPECT_EQ(names(after), entries);
    /* The nested store's entries are set into a copy that carries its listener. */
    EXPECT_EQ(names(inner), (std::vector<std::string>{"deep", "x"}));
    // The calls name the working copy as their store, not n. Only the addresses are compared, as
    // the copy need not exist any more.
    for (const Seen& call : inner)
        EXPECT_NE(call.store, n);

    /* Still whole: its listener keeps hearing of changes. */
    inner.clear();
    EXPECT_TRUE(ZelPropertiesSetIntCStr(&store, "n.x", 2, ZEL_TRUE));
    EXPECT_EQ(inner.size(), 1u);
    ZelPropertiesRemoveListener(&store, &all0);
    ZelPropertiesRemoveListener(&store, &all1);
    ZelPropertiesRemoveListener(n, &onN);
    ZelPropertiesListenerDestruct(&all0);
    ZelPropertiesListenerDestruct(&all1);
    ZelPropertiesListenerDestruct(&onN);
}

TEST_F(ZelPropertiesTest, FailedNestedSetKeepsTheListenersBelow)
{
    /* Every allocation of a set through "a" fails in turn; none may cost the store below "a"
       the listener it had. */
    ZelPropertiesSetIntCStr(&store, "a.b.x", 1, ZEL_TRUE);
    ZelPropertiesSetIntCStr(&store, "a.c.y", 1, ZEL_TRUE);
    std::vector<Seen> seen;
    ZelPropertiesListener all;
    ZelPropertiesListenerConstruct(&all, ZEL_PROPERTIES_EVENT_AFTER, nullptr, Watch, &seen);
    ZelPropertiesAddListener(ZelPropertiesGetPropertiesCStr(&store, "a.b"), &all);
    // The value that a.c.y should hold at present. It moves on only when a set succeeds, so a
    // failed attempt that changed the entry anyway is caught.
    int y = 1;
    bool stored = false;
    // Each round lets one more allocation through than the round before and ends with the first
    // set that gets all it needs. The bound of 1000 keeps a set that never succeeds from looping
    // forever.
    for (int n = 0; !stored && n < 1000; ++n)
    {
        allocator.FailAfter(n);
        stored = ZelPropertiesSetIntCStr(&store, "a.c.y", 100 + n, ZEL_TRUE);
        // Must come before the checks: the set of a.b.x below would otherwise fail for lack of
        // memory and look like a lost listener.
        allocator.Heal();
        if (stored)
            y = 100 + n;
        EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, "a.c.y"), y) << "failing allocation " << n;
        // Drops the call of the previous round, so that exactly one call is expected from the set
        // that follows.
        seen.clear();
        EXPECT_TRUE(ZelPropertiesSetIntCStr(&store, "a.b.x", n, ZEL_TRUE));
        if (seen.size() != 1u)
        {
            ADD_FAILURE() << "a.b stopped listening after failing allocation " << n;
            break;
        }
    }
    ZelPropertiesRemoveListener(ZelPropertiesGetPropertiesCStr(&store, "a.b"), &all);
    ZelPropertiesListenerDestruct(&all);
}

TEST_F(ZelPropertiesTest, CopiesAreDeepAndSharedPointersCountReferences)
{
    int object = 0;
    ZelSharedPtr shared;
    // The deleter is empty because the object is a local variable and must not be freed.
    ZelSharedPtrConstruct(&shared, &object, [](void*, ZelAllocator*) {}, Default());
    ASSERT_TRUE(ZelPropertiesSetSharedPtrCStr(&store, "plain", &shared, ZEL_TRUE));
    ZelPropertyValue named;
    ZelTestNamedSharedPtr(&named, &shared, "Device", ZEL_TRUE, Default());
    ASSERT_TRUE(ZelPropertiesSetValueCStr(&store, "named", &named));
    ZelPropertyValueDestruct(&named);
    ZelPropertiesSetCStringCStr(&store, "s.t", "text", ZEL_TRUE);
    // Three owners: the local pointer and the entries plain and named. The local named value was
    // destroyed after the set, so it no longer counts.
    EXPECT_EQ(shared.refCount->useCount.load(), 3);

    EXPECT_EQ(ZelPropertiesGetSharedPtrCStr(&store, "plain")->object, &object);
    EXPECT_EQ(ZelPropertiesGetSharedPtrCStr(&store, "named")->object, &object);

    ZelProperties copy;
    ASSERT_NE(ZelPropertiesConstructCopy(&copy, &store), nullptr);
    // Copying the store copies both pointer entries, so the count goes from 3 to 5; it falls back
    // to 3 when the copy is destroyed. The objects themselves are not cloned, while strings and
    // nested stores are.
    EXPECT_EQ(shared.refCount->useCount.load(), 5);
    ZelPropertiesSetCStringCStr(&copy, "s.t", "changed", ZEL_TRUE);
    EXPECT_STREQ(ZelStringCStr(ZelPropertiesGetStringCStr(&store, "s.t")), "text");
    ZelPropertiesDestruct(&copy);
    EXPECT_EQ(shared.refCount->useCount.load(), 3);
    ZelPropertiesRemoveValueCStr(&store, "plain");
    ZelPropertiesRemoveValueCStr(&store, "named");
    EXPECT_EQ(shared.refCount->useCount.load(), 1);
    ZelSharedPtrDestruct(&shared);
}

// Uses the default allocator and a store of its own instead of the fixture. Four threads write
// into nested stores t0 to t3 below one shared store, and each also dumps the whole store while
// the others are writing.
TEST(ZelPropertiesThreadTest, ConcurrentWritersAndReaders)
{
    ZelProperties store;
    ZelPropertiesConstruct(&store, Default());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i)
            {
                // The index modulo 20 makes every thread return to the same 20 keys, so inserts in
                // the first 20 rounds are followed by replaces.
                std::string path = "t" + std::to_string(t) + ".k" + std::to_string(i % 20);
                ZelPropertiesSetIntCStr(&store, path.c_str(), i, ZEL_TRUE);
                ZelString out;
                ZelStringConstructDefault(&out, Default());
                ZelPropertiesToString(&store, &out);
                ZelStringDestruct(&out);
            }
        });
    }
    // Lookups return pointers into the store, so they are read only after all writers have
    // finished.
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
    {
        std::string path = "t" + std::to_string(t) + ".k19";
        ASSERT_NE(ZelPropertiesGetIntCStr(&store, path.c_str()), nullptr);
        // The last round has i = 199, and 199 % 20 = 19, so k19 ends up holding 199 in each
        // thread's store.
        EXPECT_EQ(*ZelPropertiesGetIntCStr(&store, path.c_str()), 199);
    }
    ZelPropertiesDestruct(&store);
}

/* Writes the text to a temporary file and returns its name. */
std::string WriteTemp(const std::string& text)
{
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The caller removes the file.
    char name[] = "/tmp/zelpropsXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return name;
}

// Reads in binary mode so that bytes arrive unchanged. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ZelPropertiesTest, DumpOfEveryTypeIsValidJson)
{
    int object = 0;
    ZelSharedPtr shared;
    ZelSharedPtrConstruct(&shared, &object, [](void*, ZelAllocator*) {}, Default());
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &shared);
    ZelProperties nested;
    ZelPropertiesConstruct(&nested, allocator.get());
    ZelPropertiesSetCStringCStr(&nested, "in\"ner", "q\"\\", ZEL_TRUE);
    ZelVector<ZelPropertyValue> list;
    ZelVectorConstructDefault(&list, allocator.get());
    ZelPropertyValue v;
    // JSON has no infinity or NaN, so this element and the float64 entry below are expected as
    // null.
    ZelPropertyValueConstructFloat64(&v, INFINITY, ZEL_TRUE);
    ZelVectorPushBack(&list, &v);
    ZelPropertyValueDestruct(&v);
    ZelPropertyValueConstructCStr(&v, "\x01", ZEL_TRUE, allocator.get());
    ZelVectorPushBack(&list, &v);
    ZelPropertyValueDestruct(&v);

    /* Names and texts that a naive dump would break. */
    const std::string tricky = "q\"b\\n\nr\rt\tc\x01\x1f" "d\x7f" "\xC3\xA9";
    ZelPropertiesSetBoolCStr(&store, "bool", ZEL_TRUE, ZEL_TRUE);
    ZelPropertiesSetIntCStr(&store, "int", -5, ZEL_TRUE);
    ZelPropertiesSetInt16CStr(&store, "int16", -32768, ZEL_TRUE);
    ZelPropertiesSetInt64CStr(&store, "int64", INT64_MIN, ZEL_TRUE);
    ZelPropertiesSetUintCStr(&store, "uint", 4294967295u, ZEL_TRUE);
    ZelPropertiesSetUint16CStr(&store, "uint16", 65535, ZEL_TRUE);
    ZelPropertiesSetSizeTCStr(&store, "size_t", 12, ZEL_TRUE);
    ZelPropertiesSetFloat32CStr(&store, "float32", 1.5f, ZEL_TRUE);
    ZelPropertiesSetFloat64CStr(&store, "float64", NAN, ZEL_TRUE);
    ZelPropertiesSetTimeCStr(&store, "time", 1000000000, ZEL_TRUE);
    ZelPropertiesSetPtrCStr(&store, "ptr", &object, ZEL_TRUE);
    ZelPropertiesSetCStringCStr(&store, "string", tricky.c_str(), ZEL_TRUE);
    // The byte FF never occurs in UTF-8, and E2 82 is a three-byte sequence cut short. The literal
    // is split after FF because a hex escape takes in every hex digit that follows, and b is one.
    ZelPropertiesSetCStringCStr(&store, "broken utf-8", "a\xFF" "b\xE2\x82", ZEL_TRUE);
    // The same text serves as a name, since names need escaping just like values. It holds no dot,
    // so it stays one segment.
    ZelPropertiesSetCStringCStr(&store, tricky.c_str(), "named oddly", ZEL_TRUE);
    ZelPropertiesSetPropertiesCStr(&store, "properties", &nested, ZEL_TRUE);
    ZelPropertiesSetVectorCStr(&store, "vector", &list, ZEL_TRUE);
    ZelPropertiesSetSharedPtrCStr(&store, "shared_ptr", &shared, ZEL_TRUE);
    ZelPropertiesSetWeakPtrCStr(&store, "weak_ptr", &weak, ZEL_TRUE);
    ZelTestNamedSharedPtr(&v, &shared, "Odd\"Type", ZEL_TRUE, allocator.get());
    ZelPropertiesSetValueCStr(&store, "named_shared", &v);
    ZelPropertyValueDestruct(&v);
    ZelTestNamedWeakPtr(&v, &weak, "", ZEL_TRUE, allocator.get());
    ZelPropertiesSetValueCStr(&store, "named_weak", &v);
    ZelPropertyValueDestruct(&v);
    ZelPropertiesDestruct(&nested);
    ZelVectorDestruct(&list);

    std::string json = Json(&store);
    std::string file = WriteTemp(json);
    // First checks the syntax alone: json.tool exits with a nonzero status when the text does not
    // parse.
    std::string command = "python3 -m json.tool " + file + " > /dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << json;

    /* Python prints every name and string value back, hex-encoded, one per line, sorted by name. */
    std::string decoded = file + ".out";
    // Compares decoded content rather than escape spelling. Strings are written as they are and
    // other values are turned back into JSON text; hex keeps line breaks and control characters
    // from upsetting the one-line format. Entries of nested stores follow their parent, indented
    // by two spaces.
    std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "o=open(sys.argv[2],'w')\n"
        "def walk(d,prefix):\n"
        "  for k in sorted(d):\n"
        "    t=d[k]['type']; v=d[k]['value']\n"
        "    s=v if isinstance(v,str) else json.dumps(v)\n"
        "    o.write(prefix+k.encode('utf-8').hex()+' '+t.encode('utf-8').hex()+' '+s.encode('utf-8').hex()+'\\n')\n"
        "    if t=='properties': walk(v,prefix+'  ')\n"
        "walk(d,'')\n";
    std::string scriptFile = WriteTemp(script);
    command = "python3 " + scriptFile + " " + file + " " + decoded;
    ASSERT_EQ(system(command.c_str()), 0);
    std::string lines = ReadFile(decoded);
    unlink(file.c_str());
    unlink(decoded.c_str());
    unlink(scriptFile.c_str());

    // Matches the lowercase output of Python's hex(). The loop variable is unsigned so that bytes
    // above 7F give a digit index from 0 to 15; C3 becomes c3.
    auto hex = [](const std::string& s) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s)
        {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    auto line = [&](const std::string& name, const std::string& type, const std::string& value) {
        return hex(name) + " " + hex(type) + " " + hex(value) + "\n";
    };
    // Pointers are dumped as decimal addresses, and the shared and weak entries all lead to this
    // same object.
    std::string address = std::to_string((unsigned long)(uintptr_t)&object);
    std::string expected;
    // The lines must stand in Python's sort order by code point, so a new entry has to be inserted
    // at its sorted place and not at the end.
    expected += line("bool", "bool", "true");
    // Each bad byte becomes its own U+FFFD, which is EF BF BD in UTF-8: one for FF, and two for
    // the pair E2 82.
    expected += line("broken utf-8", "string", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"); /* byte by byte */
    expected += line("float32", "float32", "1.5");
    expected += line("float64", "float64", "null");
    expected += line("int", "int", "-5");
    expected += line("int16", "int16", "-32768");
    expected += line("int64", "int64", "-9223372036854775808");
    expected += line("named_shared", "shared_ptr(Odd\"Type)", address);
    expected += line("named_weak", "weak_ptr()", address);
    // The parent's value is the nested object as Python prints it, with spaces after colons and
    // commas, so it differs from the compact dump. The walk then prints the nested entry again on
    // its own line.
    expected += line("properties", "properties", "{\"in\\\"ner\": {\"type\": \"string\", \"value\": \"q\\\"\\\\\"}}");
    expected += "  " + line("in\"ner", "string", "q\"\\");
    expected += line("ptr", "ptr", address);
    expected += line("q\"b\\n\nr\rt\tc\x01\x1f" "d\x7f" "\xC3\xA9", "string", "named oddly");
    expected += line("shared_ptr", "shared_ptr", address);
    expected += line("size_t", "size_t", "12");
    expected += line("string", "string", tricky);
    expected += line("time", "time", "1000000000");
    expected += line("uint", "uint", "4294967295");
    expected += line("uint16", "uint16", "65535");
    // A vector is not walked, so its elements appear only here, and Python has escaped the control
    // character again.
    expected += line("vector", "vector", "[{\"type\": \"float64\", \"value\": null}, {\"type\": \"string\", \"value\": \"\\u0001\"}]");
    expected += line("weak_ptr", "weak_ptr", address);
    EXPECT_EQ(lines, expected) << json;

    /* A dead object's weak pointer dumps as 0. */
    ZelPropertiesRemoveValueCStr(&store, "shared_ptr");
    ZelPropertiesRemoveValueCStr(&store, "named_shared");
    // Drops the last owner. The two entries were removed above, and the weak pointers do not keep
    // the object alive.
    ZelSharedPtrDestruct(&shared);
    EXPECT_NE(Json(&store).find(R"("weak_ptr":{"type":"weak_ptr","value":"0"})"), std::string::npos);
    ZelWeakPtrDestruct(&weak);
}

} // namespace QUILO_UNITY_ID
} // namespace
