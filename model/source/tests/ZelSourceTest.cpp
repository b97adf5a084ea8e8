/*
 * Checks a source record and the operations on lists of sources: sorting by id, moving repeated
 * ids out of the way, and the difference between a previous and a current list. The helpers derive
 * a source's members from its id, tag or version, so a test can tell from one member what the
 * others must be and notice a record whose parts were mixed. The record tests cover construction,
 * properties, equality, assign and swap, partly with failing allocators. The list tests compare
 * sequences of ids, in the random test against results worked out with standard containers.
 */
#include "model/source/ZelSource.h"
#include "model/tests/ZelModelTestSupport.h"

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The id text is a temporary on the same allocator and is gone when this returns, so the source
// must hold its own copy. The result is the constructor's: NULL means that there is no source to
// destruct.
ZelSource* MakeSource(ZelSource* s, const std::string& id, ZelAllocator* allocator)
{
    ZelTestString text(id.c_str(), allocator);
    return ZelSourceConstruct(s, ZEL_SOURCETYPE_InteractiveVideo, text.get(), allocator);
}

/* A source whose content follows from its id and a version, so that equal versions give equal
   sources. */
void PushSource(ZelVector<ZelSource>* list, const std::string& id, int version)
{
    // For id "a1" and version 1 the name is "a1/1", the primary SSRC is 1 and there is a pan mode.
    // Versions 0 and 2 have no mode, so a change of version can also add or remove a capability.
    // The list receives a copy, and the local source is destructed here.
    ZelSource s;
    ASSERT_NE(MakeSource(&s, id, list->allocator), nullptr);
    std::string name = id + "/" + std::to_string(version);
    ZelStringAssignCStr(&s.name, name.c_str());
    ZelSourceSetSsrc(&s, (uint32_t)version);
    if (version % 2)
        ZelRemoteControlAddModeCStr(&s.remoteControl, "pan", "nudge");
    ASSERT_TRUE(ZelVectorPushBack(list, &s));
    ZelSourceDestruct(&s);
}

// Takes a half-open range and not a list, so that the ids in front of a new end can be read
// without shortening the list.
std::vector<std::string> Ids(const ZelSource* first, const ZelSource* last)
{
    std::vector<std::string> ids;
    for (; first != last; ++first)
        ids.push_back(ZelTestText(&first->id));
    return ids;
}

std::vector<std::string> Ids(const ZelVector<ZelSource>* list)
{
    return Ids(list->begin, list->end);
}

// A fresh source already has one SSRC entry, with SSRC 0. Code that reads the first entry relies
// on it, and setting the SSRC later rewrites that entry instead of adding another.
TEST(ZelSource, ANewSourceHasOnlyItsPrimaryEntry)
{
    ZelTestAllocator a;
    ZelSource s;
    ASSERT_NE(MakeSource(&s, "42", a.get()), nullptr);
    ASSERT_EQ(ZelVectorSize(&s.ssrcs), 1u);
    ZelSourceSsrcMap zero;
    EXPECT_TRUE(ZelSourceSsrcMapEqual(s.ssrcs.begin, ZelSourceSsrcMapConstruct(&zero, 0)));
    // The raw fields are checked apart from the comparison above, because equality skips a
    // connection id or secondary SSRC whose flag is clear and would not notice a stray value
    // there.
    EXPECT_EQ(s.ssrcs.begin->secondarySsrc + s.ssrcs.begin->connectionId + s.ssrcs.begin->hasSecondarySsrc +
                  s.ssrcs.begin->hasConnectionId,
              0u);
    EXPECT_EQ(s.processing, 1);
    EXPECT_EQ(s.type, ZEL_SOURCETYPE_InteractiveVideo);
    EXPECT_EQ(s.name.size + s.signalType.size + s.remoteControl.id.size, 0u);
    EXPECT_EQ(ZelTreeSize(&s.remoteControl.parameters), 0u);
    EXPECT_EQ(ZelVectorSize(&s.properties), 0u);

    ZelSourceSetSsrc(&s, 1234);
    EXPECT_EQ(s.ssrcs.begin->ssrc, 1234u);
    EXPECT_EQ(ZelVectorSize(&s.ssrcs), 1u);
    ZelSourceDestruct(&s);
}

// The third call uses the key "paused" again. It changes the value in position 0 from "true" to
// "false" and leaves "label" in position 1, so a property keeps its place when its value changes.
TEST(ZelSource, SetPropertyReplacesInPlaceOrAppends)
{
    ZelTestAllocator a;
    ZelSource s;
    ASSERT_NE(MakeSource(&s, "1", a.get()), nullptr);
    ZelStringPair paused, label, resumed;
    ZelStringPairConstructCStr(&paused, "paused", "true", a.get());
    ZelStringPairConstructCStr(&label, "label", "x", a.get());
    ZelStringPairConstructCStr(&resumed, "paused", "false", a.get());
    EXPECT_TRUE(ZelSourceSetProperty(&s, &paused));
    EXPECT_TRUE(ZelSourceSetProperty(&s, &label));
    EXPECT_TRUE(ZelSourceSetProperty(&s, &resumed));
    ASSERT_EQ(ZelVectorSize(&s.properties), 2u);
    EXPECT_EQ(ZelTestText(&s.properties.begin[0].first), "paused");
    EXPECT_EQ(ZelTestText(&s.properties.begin[0].second), "false");
    EXPECT_EQ(ZelTestText(&s.properties.begin[1].first), "label");
    // The pairs are still the test's to destruct after being set, so the source cannot have taken
    // over their strings.
    ZelStringPairDestruct(&resumed);
    ZelStringPairDestruct(&label);
    ZelStringPairDestruct(&paused);
    ZelSourceDestruct(&s);
}

// Each case changes one thing in y and leaves x as built. The first cases write a value without
// its flag, which must not count, and the later ones show that the flag does count, even with the
// value still 0.
TEST(ZelSource, EqualityRules)
{
    ZelTestAllocator a, b;
    struct Case
    {
        const char* what;
        void (*change)(ZelSource*);
        bool equal;
    };
    const Case cases[] = {
        {"nothing but the allocator", [](ZelSource*) {}, true},
        {"connection id without its flag", [](ZelSource* s) { s->ssrcs.begin->connectionId = 9; }, true},
        {"secondary SSRC without its flag", [](ZelSource* s) { s->ssrcs.begin->secondarySsrc = 9; }, true},
        {"connection id with its flag",
         [](ZelSource* s)
         {
             s->ssrcs.begin->connectionId = 9;
             s->ssrcs.begin->hasConnectionId = 1;
         },
         false},
        {"secondary SSRC flag alone", [](ZelSource* s) { s->ssrcs.begin->hasSecondarySsrc = 1; }, false},
        {"primary SSRC", [](ZelSource* s) { ZelSourceSetSsrc(s, 5); }, false},
        {"name", [](ZelSource* s) { ZelStringAssignCStr(&s->name, "cam"); }, false},
        {"signal type", [](ZelSource* s) { ZelStringAssignCStr(&s->signalType, "unprocessed"); }, false},
        {"type", [](ZelSource* s) { s->type = ZEL_SOURCETYPE_NoninteractiveVideo; }, false},
        {"processing", [](ZelSource* s) { s->processing = 0; }, false},
        {"capabilities", [](ZelSource* s) { ZelRemoteControlAddModeCStr(&s->remoteControl, "pan", "nudge"); },
         false},
        {"a second SSRC entry",
         [](ZelSource* s)
         {
             // The added entry has SSRC 0 like the primary one, so the sources differ only in the
             // number of entries. A comparison that stops at the end of the shorter list would
             // call them equal.
             ZelSourceSsrcMap e;
             ZelVectorPushBack(&s->ssrcs, ZelSourceSsrcMapConstruct(&e, 0));
         },
         false},
        {"a property",
         [](ZelSource* s)
         {
             ZelStringPair p;
             ZelStringPairConstructCStr(&p, "paused", "true", s->alloc);
             ZelSourceSetProperty(s, &p);
             ZelStringPairDestruct(&p);
         },
         false},
    };
    for (const Case& c : cases)
    {
        // The sources have the same id but live on different allocators, so the first case, which
        // changes nothing, shows that the allocator is left out of the comparison.
        ZelSource x, y;
        ASSERT_NE(MakeSource(&x, "7", a.get()), nullptr);
        ASSERT_NE(MakeSource(&y, "7", b.get()), nullptr);
        c.change(&y);
        EXPECT_EQ(ZelSourceEqual(&x, &y) != 0, c.equal) << c.what;
        EXPECT_EQ(ZelSourceEqual(&y, &x) != 0, c.equal) << c.what;
        ZelSourceDestruct(&y);
        ZelSourceDestruct(&x);
    }
}

TEST(ZelSource, ConstructCopyAndAssignSurviveAnAllocationFailure)
{
    EXPECT_GT(ZelSweepAllocations(
                  [](ZelSweepRound& r)
                  {
                      // The id string is built before the failures start, so they fall within the
                      // construction of the source itself. The source is destructed only if it was
                      // built.
                      ZelTestString id("source-id", r.get());
                      ZelSource s;
                      r.fail();
                      bool ok = ZelSourceConstruct(&s, 0, id.get(), r.get()) != nullptr;
                      r.heal();
                      if (ok)
                      {
                          EXPECT_EQ(ZelVectorSize(&s.ssrcs), 1u);
                          ZelSourceDestruct(&s);
                      }
                      return ok;
                  }),
              1)
        << "a source whose primary entry cannot be stored is not built";

    // Gives the source content in its strings, its mode table, its properties and a second SSRC
    // entry, so that the sweep can fail at many different points of a copy and not just at the id.
    auto fill = [](ZelSource* s)
    {
        ZelStringAssignCStr(&s->name, "camera name");
        ZelStringAssignCStr(&s->signalType, "unprocessed");
        ZelStringAssignCStr(&s->remoteControl.id, "cam");
        ZelRemoteControlAddModeCStr(&s->remoteControl, "pan", "nudge");
        ZelStringPair p;
        ZelStringPairConstructCStr(&p, "paused", "true", s->alloc);
        ZelSourceSetProperty(s, &p);
        ZelStringPairDestruct(&p);
        ZelSourceSsrcMap e;
        ZelVectorPushBack(&s->ssrcs, ZelSourceSsrcMapConstruct(&e, 77));
    };
    for (bool assign : {false, true})
    {
        SCOPED_TRACE(assign ? "assign" : "copy");
        EXPECT_GT(ZelSweepAllocations(
                      [&](ZelSweepRound& r)
                      {
                          ZelSource source, target;
                          EXPECT_NE(MakeSource(&source, "source-with-a-long-id", r.get()), nullptr);
                          fill(&source);
                          // An assign needs a constructed target, while a copy construction starts
                          // from raw memory. That also decides the cleanup below: after a failed
                          // copy there is nothing to destruct, after a failed assign there is.
                          if (assign)
                          {
                              EXPECT_NE(MakeSource(&target, "t", r.get()), nullptr);
                          }
                          r.fail();
                          bool ok = assign ? ZelSourceAssign(&target, &source) != nullptr
                                           : ZelSourceConstructCopy(&target, &source) != nullptr;
                          r.heal();
                          if (ok)
                          {
                              EXPECT_TRUE(ZelSourceEqual(&target, &source));
                          }
                          if (ok || assign)
                          {
                              // The source has two SSRC entries and the target one. However far a
                              // failed assign got, at least one must remain, since setting the
                              // primary SSRC writes to the first entry.
                              EXPECT_GE(ZelVectorSize(&target.ssrcs), 1u)
                                  << "the primary entry is never lost";
                              ZelSourceDestruct(&target);
                          }
                          ZelSourceDestruct(&source);
                          return ok;
                      }),
                  6);
    }
}

/* Every member of a source follows from its tag, so a member left behind by a swap shows. */
void FillSource(ZelSource* s, const std::string& tag, int type, bool withControl)
{
    // Tag "first" with type 2 gives processing 0, primary SSRC 5 * 1000 + 2 = 5002 and a second
    // entry 9. Tag "second-source" with type 3 gives processing 1, SSRC 13003 and a second entry
    // 10. The two fillings thus differ in every one of these members.
    ZelStringAssignCStr(&s->id, tag.c_str());
    ZelStringAssignCStr(&s->name, (tag + " name").c_str());
    ZelStringAssignCStr(&s->signalType, (tag + " signal").c_str());
    s->type = type;
    s->processing = (uint8_t)(type % 2);
    if (withControl)
    {
        ZelStringAssignCStr(&s->remoteControl.id, (tag + " camera").c_str());
        ZelRemoteControlAddModeCStr(&s->remoteControl, "pan", "nudge");
        // The tag also serves as a parameter name, so the mode tables of two sources differ in
        // their content and not just in the camera id.
        ZelRemoteControlAddModeCStr(&s->remoteControl, tag.c_str(), "nudge");
    }
    ZelStringPair p;
    ZelStringPairConstructCStr(&p, "owner", tag.c_str(), s->alloc);
    ZelSourceSetProperty(s, &p);
    ZelStringPairDestruct(&p);
    ZelSourceSetSsrc(s, (uint32_t)(tag.size() * 1000 + type));
    ZelSourceSsrcMap e;
    ZelVectorPushBack(&s->ssrcs, ZelSourceSsrcMapConstruct(&e, (uint32_t)type + 7));
}

/* On one allocator and on two, and where copies across the two find no memory on either side: each
   source ends with every member of the other, and a second swap brings them back. */
TEST(ZelSource, SwapExchangesEveryMember)
{
    // "Fresh" stands for a source as MakeSource leaves it. Swapping such a one with a full one
    // shows whether empty strings, an empty mode table and an empty property list travel as well
    // as filled ones.
    struct SwapCase
    {
        const char* what;
        bool twoAllocators;
        int outOfMemory; /* 0 none, 1 the first source's allocator, 2 the second's */
        bool firstFull, secondFull;
    } cases[] = {
        {"one allocator", false, 0, true, true},
        {"one allocator, full and fresh", false, 0, true, false},
        {"two allocators", true, 0, true, true},
        {"two allocators, fresh and full", true, 0, false, true},
        {"two allocators, the first out of memory", true, 1, true, true},
        {"two allocators, the second out of memory", true, 2, true, true},
        {"two allocators, a fresh first out of memory", true, 1, false, true},
    };
    for (const SwapCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelTestAllocator first, second, reference;
        ZelSource a, b, wantA, wantB;
        ASSERT_NE(MakeSource(&a, "0", first.get()), nullptr);
        ASSERT_NE(MakeSource(&b, "0", c.twoAllocators ? second.get() : first.get()), nullptr);
        if (c.firstFull)
            FillSource(&a, "first", 2, true);
        if (c.secondFull)
            FillSource(&b, "second-source", 3, true);
        // The expected states are copied before the first swap, onto a third allocator that is
        // never made to fail. Comparing across allocators works because equality does not look at
        // them.
        ASSERT_NE(MakeSource(&wantA, "", reference.get()), nullptr);
        ASSERT_NE(MakeSource(&wantB, "", reference.get()), nullptr);
        ASSERT_NE(ZelSourceAssign(&wantA, &a), nullptr);
        ASSERT_NE(ZelSourceAssign(&wantB, &b), nullptr);
        // After round 0 each source must equal the other's saved state, and after round 1 its own.
        // The second round starts from content that has already crossed over, so it also catches a
        // swap that works just once.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round ? "swapped back" : "swapped");
            // Has to be armed again in each round, because both allocators are healed after every
            // swap so that the checks run with memory available.
            if (c.outOfMemory)
                (c.outOfMemory == 1 ? first : second).FailNow();
            // Success is required even with an allocator out of memory. This is stricter than
            // ZelRemoteControlSwap, which may answer false when its tables cannot be exchanged.
            EXPECT_TRUE(ZelSourceSwap(&a, &b));
            first.Heal();
            second.Heal();
            EXPECT_TRUE(ZelSourceEqual(&a, round ? &wantA : &wantB));
            EXPECT_TRUE(ZelSourceEqual(&b, round ? &wantB : &wantA));
        }
        // The content has moved, but the source still refers to the allocator it was built with.
        EXPECT_EQ(a.alloc, first.get()) << "the allocator reference stays";
        ZelSourceDestruct(&wantB);
        ZelSourceDestruct(&wantA);
        ZelSourceDestruct(&b);
        ZelSourceDestruct(&a);
    }
}

/* Sources copied in from two allocators, sorted while one of them has no memory: every record
   stays whole under its id. */
TEST(ZelSourceList, SortKeepsRecordsWholeAcrossAllocatorsWithoutMemory)
{
    ZelTestAllocator list, shared, failing;
    ZelVector<ZelSource> sources;
    ZelVectorConstructEmpty(&sources, list.get());
    const char* ids[] = {"e", "b", "d", "a", "c", "f"};
    for (int i = 0; i < 6; ++i)
    {
        ZelSource s;
        // Odd positions use the failing allocator, so b, a and f come from it, while e, d and c
        // come from the shared one. Sorting has to move records past others from the opposite
        // allocator.
        ASSERT_NE(MakeSource(&s, "0", i % 2 ? failing.get() : shared.get()), nullptr);
        FillSource(&s, ids[i], i, true);
        ASSERT_TRUE(ZelVectorPushBack(&sources, &s));
        ZelSourceDestruct(&s);
    }
    // Armed only after the list is complete, because the pushes need memory. The sort call gives
    // the test no result to look at, so the order and the members below are the proof.
    failing.FailNow();
    ZelSourceListSortById(sources.begin, sources.end);
    failing.Heal();
    EXPECT_EQ(Ids(&sources), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // FillSource derived these members from one tag, so each must still match the id beside it.
    // For "a", built with type 3, the primary SSRC must be 1 * 1000 + 3 = 1003.
    for (const ZelSource* s = sources.begin; s != sources.end; ++s)
    {
        std::string id = ZelTestText(&s->id);
        SCOPED_TRACE(id);
        EXPECT_EQ(ZelTestText(&s->name), id + " name");
        EXPECT_EQ(ZelTestText(&s->remoteControl.id), id + " camera");
        ASSERT_EQ(ZelVectorSize(&s->properties), 1u);
        EXPECT_EQ(ZelTestText(&s->properties.begin->second), id);
        EXPECT_EQ(s->ssrcs.begin->ssrc, (uint32_t)(id.size() * 1000 + s->type));
    }
    ZelVectorDestruct(&sources);
}

/* Sort, duplicate check and list difference against a reference on std::map, over random id
   lists with duplicates, prefixes and the empty id. */
TEST(ZelSourceList, SortUniqueAndDiffAgreeWithAReference)
{
    ZelTestAllocator a;
    // The seed is fixed, so a failing round, whose number is in the trace, comes up again in the
    // next run.
    std::mt19937 random(20261214);
    // Ids have zero to three characters out of three, which makes 1 + 3 + 9 + 27 = 40 possible
    // ids. With so few, lists of up to 11 sources often share ids and repeat them, and the empty
    // id comes up in about one draw out of four.
    auto randomId = [&random]()
    {
        std::string id;
        for (int n = (int)(random() % 4); n > 0; --n)
            id += "ab1"[random() % 3];
        return id;
    };
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        /* Within one list every source of an id has one version, so duplicates are equal. */
        std::map<std::string, int> before, after;
        // The maps hold the version of each distinct id and the multisets count how often it was
        // pushed. A list has repeated ids exactly when its two sizes differ.
        std::multiset<std::string> beforeIds, afterIds;
        ZelVector<ZelSource> previous, current, removed, changed, added;
        for (ZelVector<ZelSource>* v : {&previous, &current, &removed, &changed, &added})
            ZelVectorConstructEmpty(v, a.get());
        // In about half the rounds repeats are skipped while the previous list is built. Without
        // this, many longer lists would contain a repeat and the difference itself would be tested
        // less often.
        bool previousUnique = random() % 2;
        for (int n = (int)(random() % 12); n > 0; --n)
        {
            std::string id = randomId();
            if (previousUnique && before.count(id))
                continue;
            // emplace does nothing for an id already present, so a repeated id keeps its first
            // version and the pushed sources are equal.
            before.emplace(id, (int)(random() % 3));
            beforeIds.insert(id);
            PushSource(&previous, id, before[id]);
        }
        for (int n = (int)(random() % 12); n > 0; --n)
        {
            std::string id = randomId();
            after.emplace(id, (int)(random() % 3));
            afterIds.insert(id);
            PushSource(&current, id, after[id]);
        }

        /* Sort keeps every record whole and orders the ids. */
        ZelVector<ZelSource> sorted;
        // The sort works on a copy, so that the difference below still gets the current list in
        // its random order.
        ASSERT_NE(ZelVectorConstructCopy(&sorted, &current), nullptr);
        ZelSourceListSortById(sorted.begin, sorted.end);
        std::vector<std::string> expected(afterIds.begin(), afterIds.end());
        EXPECT_EQ(Ids(&sorted), expected);
        for (const ZelSource* s = sorted.begin; s != sorted.end; ++s)
            EXPECT_EQ(ZelTestText(&s->name),
                      ZelTestText(&s->id) + "/" + std::to_string(after[ZelTestText(&s->id)]));
        // The function returns a new end and the vector keeps its own. The records behind the new
        // end must therefore stay destructible, because destroying the vector still covers them.
        ZelSource* end = ZelSourceListUniqueById(sorted.begin, sorted.end);
        std::vector<std::string> distinct;
        for (const auto& entry : after)
            distinct.push_back(entry.first);
        EXPECT_EQ(Ids(sorted.begin, end), distinct);
        ZelVectorDestruct(&sorted);

        bool result = ZelSourceListDiff(&previous, &current, &removed, &changed, &added);
        std::vector<std::string> wantRemoved, wantChanged, wantAdded;
        // A repeated id in the previous list makes the answer false, and all three results are
        // then expected to stay empty. Repeats in the current list are allowed.
        if (beforeIds.size() == before.size())
        {
            for (const auto& [id, version] : before)
                if (!after.count(id))
                    wantRemoved.push_back(id);
            for (const auto& [id, version] : after)
            {
                // One current source of an id is matched with the previous one and the rest count
                // as added. An id there once before and three times now gives two additions; a new
                // id that appears twice gives two as well. The subtraction cannot go below zero,
                // since each id in this loop occurs at least once in the current list.
                size_t extra = afterIds.count(id) - (before.count(id) ? 1 : 0);
                wantAdded.insert(wantAdded.end(), extra, id);
                // A changed id is expected once, however often the current list repeats it. The
                // map is walked in key order, so the results must come out sorted by id.
                if (before.count(id) && before[id] != version)
                    wantChanged.push_back(id);
            }
        }
        EXPECT_EQ(result != 0, beforeIds.size() == before.size());
        EXPECT_EQ(Ids(&removed), wantRemoved);
        EXPECT_EQ(Ids(&changed), wantChanged);
        EXPECT_EQ(Ids(&added), wantAdded);
        for (const ZelSource* s = changed.begin; s != changed.end; ++s)
            EXPECT_EQ(ZelTestText(&s->name),
                      ZelTestText(&s->id) + "/" + std::to_string(after[ZelTestText(&s->id)]))
                << "a changed source is reported as it is now";

        for (ZelVector<ZelSource>* v : {&previous, &current, &removed, &changed, &added})
            ZelVectorDestruct(v);
    }
}

// Goes through the calls with a list missing and the call with the same list on both sides. The
// results are reused without clearing, so each step also shows whether the call replaced them or
// left them alone.
TEST(ZelSourceList, DiffWithoutOneListOrAgainstItself)
{
    ZelTestAllocator a;
    ZelVector<ZelSource> list, removed, changed, added;
    for (ZelVector<ZelSource>* v : {&list, &removed, &changed, &added})
        ZelVectorConstructEmpty(v, a.get());
    PushSource(&list, "b", 0);
    PushSource(&list, "a", 1);
    // This entry is a marker: as long as "kept" is there, no call has written to the added list.
    PushSource(&added, "kept", 0);

    EXPECT_TRUE(ZelSourceListDiff(nullptr, nullptr, &removed, &changed, &added));
    EXPECT_EQ(Ids(&added), std::vector<std::string>{"kept"});

    // A list compared with itself has no differences, and the call leaves the added list untouched
    // instead of emptying it.
    EXPECT_TRUE(ZelSourceListDiff(&list, &list, &removed, &changed, &added));
    EXPECT_EQ(ZelVectorSize(&removed) + ZelVectorSize(&changed), 0u);
    EXPECT_EQ(Ids(&added), std::vector<std::string>{"kept"});

    // With no previous list everything counts as added. The order b, a also shows that the calls
    // before have not sorted the input list.
    EXPECT_TRUE(ZelSourceListDiff(nullptr, &list, &removed, &changed, &added));
    EXPECT_EQ(Ids(&added), (std::vector<std::string>{"b", "a"})) << "replaced, in the list's own order";

    EXPECT_TRUE(ZelSourceListDiff(&list, nullptr, &removed, &changed, &added));
    EXPECT_EQ(Ids(&removed), (std::vector<std::string>{"a", "b"})) << "replaced, sorted";

    // The input is now b, a, a.
    PushSource(&list, "a", 1);
    EXPECT_FALSE(ZelSourceListDiff(&list, nullptr, &removed, &changed, &added)) << "a repeated id";
    // Sorted, the copy reads a, a, b. The duplicate check then moves b over the second a, and
    // since the vector is not shortened, the old b remains behind it: a, b, b. After a false
    // answer the removed list is therefore no usable result.
    EXPECT_EQ(Ids(&removed), (std::vector<std::string>{"a", "b", "b"}))
        << "sorted, then the duplicate check ran over it";

    for (ZelVector<ZelSource>* v : {&list, &removed, &changed, &added})
        ZelVectorDestruct(v);
}

/* Without one of the lists the other is copied whole into its result or the answer is false. */
TEST(ZelSourceList, DiffWithoutOneListAnswersFalseWhenTheCopyFindsNoMemory)
{
    for (bool previousMissing : {true, false})
    {
        SCOPED_TRACE(previousMissing ? "only current" : "only previous");
        EXPECT_GT(ZelSweepAllocations(
                      [&](ZelSweepRound& r)
                      {
                          ZelVector<ZelSource> list, removed, changed, added;
                          for (ZelVector<ZelSource>* v : {&list, &removed, &changed, &added})
                              ZelVectorConstructEmpty(v, r.get());
                          // Version 1 is odd, so each source also carries a pan mode and its copy
                          // has a mode table to allocate for.
                          for (const char* id : {"c", "a", "b"})
                              PushSource(&list, id, 1);
                          r.fail();
                          bool ok = previousMissing
                                        ? ZelSourceListDiff(nullptr, &list, &removed, &changed, &added)
                                        : ZelSourceListDiff(&list, nullptr, &removed, &changed, &added);
                          r.heal();
                          if (ok)
                          {
                              // The two directions differ in order: added keeps c, a, b as given,
                              // while removed comes out sorted as a, b, c.
                              EXPECT_EQ(Ids(previousMissing ? &added : &removed),
                                        previousMissing ? (std::vector<std::string>{"c", "a", "b"})
                                                        : (std::vector<std::string>{"a", "b", "c"}));
                          }
                          // All four lists are destructed in every round, so a copy that stopped
                          // half-way must leave its result list destructible.
                          for (ZelVector<ZelSource>* v : {&list, &removed, &changed, &added})
                              ZelVectorDestruct(v);
                          return ok;
                      }),
                  3);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
