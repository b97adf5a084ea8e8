/*
 * Tests how a session description merges, extends, removes, updates, copies and swaps its source
 * and connection lists. Expected lists are written as plain ids with a separate presence flag;
 * Describe and Fill turn them into descriptions, and Ids and Texts turn the results back for
 * comparison. The list operations run from one table, and the copying tests repeat each step under
 * failing allocations. Throughout, the has flags are checked apart from the contents, because an
 * absent list may still hold entries and a present one may be empty.
 */
#include "model/session/ZelSessionDescription.h"
#include "model/tests/ZelModelTestSupport.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A list as the cases write it: whether it is present, then its entries. A source id ending in
   a quote is a later version of the source of that id (it carries a name). */
struct SourceList
{
    // Independent of ids: an absent list may still carry entries, as in the rows where the other
    // side has {false, {"s9"}} and merge must ignore them.
    bool has;
    std::vector<std::string> ids;
};

struct ConnectionList
{
    bool has;
    std::vector<uint32_t> ids;
};

// Taken by value because the quote is cut off the local copy: s2' becomes a source with id s2 and
// the name later, while s2 has no name. A fatal assertion returns from this helper only, not from
// the test that called it.
void PushSource(ZelVector<ZelSource>* list, std::string id)
{
    // The emptiness check comes first because back() on an empty string is undefined.
    bool later = !id.empty() && id.back() == '\'';
    if (later)
        id.pop_back();
    // Taking the list's own allocator puts the source on the same memory as the list, which the
    // swap test with a failing allocator relies on.
    ZelTestString text(id.c_str(), list->allocator);
    ZelSource s;
    ASSERT_NE(ZelSourceConstruct(&s, ZEL_SOURCETYPE_InteractiveAudio, text.get(), list->allocator), nullptr);
    if (later)
        ZelStringAssignCStr(&s.name, "later");
    ASSERT_TRUE(ZelVectorPushBack(list, &s));
    ZelSourceDestruct(&s);
}

void PushConnection(ZelVector<ZelConnection>* list, uint32_t id)
{
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, id, 0, 1, list->allocator), nullptr);
    ASSERT_TRUE(ZelVectorPushBack(list, &c));
    ZelConnectionDestruct(&c);
}

// Constructs d from raw storage, so d must not already be a live description. The flags are copied
// as written and not derived from the lists.
void Describe(ZelSessionDescription* d, const SourceList& sources, const ConnectionList& connections,
              ZelAllocator* allocator)
{
    ZelSessionDescriptionConstruct(d, allocator);
    d->hasSources = sources.has;
    d->hasConnections = connections.has;
    for (const std::string& id : sources.ids)
        PushSource(&d->sources, id);
    for (uint32_t id : connections.ids)
        PushConnection(&d->connections, id);
}

// The reverse of PushSource: a source with a name gets its quote back, so a comparison of ids also
// shows which version of the source was kept.
std::vector<std::string> Ids(const ZelVector<ZelSource>* list)
{
    std::vector<std::string> ids;
    for (const ZelSource* s = list->begin; s != list->end; ++s)
        ids.push_back(ZelTestText(&s->id) + (s->name.size ? "'" : ""));
    return ids;
}

std::vector<uint32_t> Ids(const ZelVector<ZelConnection>* list)
{
    std::vector<uint32_t> ids;
    for (const ZelConnection* c = list->begin; c != list->end; ++c)
        ids.push_back(c->id);
    return ids;
}

enum Operation
{
    Merge,
    AddMissing,
    Remove,
    Update
};

// A row applies op to current with other as its argument; result is the expected return value, and
// the want lists are what current must hold afterwards. The change lists default to empty, so rows
// for other operations can leave them out.
struct Case
{
    const char* what;
    Operation op;
    SourceList currentSources;
    ConnectionList currentConnections;
    SourceList otherSources;
    ConnectionList otherConnections;
    bool result;
    SourceList wantSources;
    ConnectionList wantConnections;
    /* Update only: added, removed and modified. */
    std::vector<std::string> addedSources = {}, removedSources = {}, modifiedSources = {};
    std::vector<uint32_t> addedConnections = {}, removedConnections = {}, modifiedConnections = {};
};

// clang-format off
const Case kCases[] = {
    {"merge puts the other's sources first, replacing equal ids", Merge, {true, {"s1", "s2"}}, {false, {}},
     {true, {"s2'", "s3"}}, {false, {}}, true, {true, {"s2'", "s3", "s1"}}, {false, {}}},
    {"merge into a description without sources takes the other's", Merge, {false, {}}, {false, {}},
     {true, {"s1"}}, {false, {}}, true, {true, {"s1"}}, {false, {}}},
    {"merge ignores lists the other does not have", Merge, {true, {"s1"}}, {true, {1}}, {false, {"s9"}},
     {false, {9}}, true, {true, {"s1"}}, {true, {1}}},
    {"merge matches connections by number", Merge, {false, {}}, {true, {1, 2}}, {false, {}}, {true, {2, 3}}, true,
     {false, {}}, {true, {2, 3, 1}}},
    {"add-missing appends only new ids", AddMissing, {true, {"s1"}}, {false, {}}, {true, {"s1'", "s2"}},
     {false, {}}, true, {true, {"s1", "s2"}}, {false, {}}},
    {"add-missing into no sources copies them without reporting", AddMissing, {false, {}}, {false, {}},
     {true, {"s1"}}, {false, {}}, false, {true, {"s1"}}, {false, {}}},
    {"add-missing leaves the connections' flag 0", AddMissing, {false, {}}, {false, {}}, {false, {}},
     {true, {1, 2}}, true, {false, {}}, {false, {1, 2}}},
    {"remove erases the first of two equal ids", Remove, {true, {"s1", "s2", "s1'"}}, {true, {1}},
     {true, {"s1"}}, {false, {1}}, true, {true, {"s2", "s1'"}}, {true, {1}}},
    {"remove of an absent id reports nothing", Remove, {true, {"s1"}}, {true, {1}}, {true, {"s9"}},
     {true, {9}}, false, {true, {"s1"}}, {true, {1}}},
    {"remove keeps the flags of emptied lists", Remove, {true, {"s1"}}, {true, {1}}, {true, {"s1"}}, {true, {1}},
     true, {true, {}}, {true, {}}},
    {"update to no sources removes them all", Update, {true, {"s1", "s2"}}, {false, {}}, {false, {}},
     {false, {}}, true, {false, {}}, {false, {}}, {}, {"s1", "s2"}, {}},
    {"update from no sources adds them all", Update, {false, {}}, {false, {}}, {true, {"s1", "s2"}},
     {false, {}}, true, {true, {"s1", "s2"}}, {false, {}}, {"s1", "s2"}, {}, {}},
    {"an identical source of one id is reported modified", Update, {true, {"s1"}}, {false, {}}, {true, {"s1"}},
     {false, {}}, true, {true, {"s1"}}, {false, {}}, {}, {}, {"s1"}},
    {"update sorts sources into added, removed and modified", Update, {true, {"s1", "s2"}}, {false, {}},
     {true, {"s2'", "s3"}}, {false, {}}, true, {true, {"s2'", "s3"}}, {false, {}}, {"s3"}, {"s1"}, {"s2'"}},
    {"next without connections empties the current list and returns the sources' result", Update,
     {true, {"s1"}}, {true, {1, 2}}, {true, {"s1"}}, {true, {}}, true, {true, {"s1"}}, {true, {}}, {}, {},
     {"s1"}, {}, {1, 2}, {}},
    {"... which is false when next has no source either", Update, {true, {}}, {true, {1}}, {true, {}},
     {true, {}}, false, {true, {}}, {true, {}}, {}, {}, {}, {}, {1}, {}},
    {"connections dropped from next are removed at once", Update, {true, {"s1"}}, {true, {1}}, {true, {"s1"}},
     {false, {}}, true, {true, {"s1"}}, {false, {}}, {}, {}, {"s1"}, {}, {1}, {}},
    {"connections sort like sources", Update, {false, {}}, {true, {1, 2}}, {false, {}}, {true, {2, 3}}, true,
     {false, {}}, {true, {2, 3}}, {}, {}, {}, {3}, {1}, {2}},
};
// clang-format on

TEST(ZelSessionDescription, ListOperations)
{
    ZelTestAllocator a;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.what);
        ZelSessionDescription current, other;
        Describe(&current, c.currentSources, c.currentConnections, a.get());
        Describe(&other, c.otherSources, c.otherConnections, a.get());
        ZelVector<ZelSource> added, removed, modified;
        ZelVector<ZelConnection> addedC, removedC, modifiedC;
        // Built for every row, not just for Update, because all six are compared below; for the
        // other operations they must match the empty defaults.
        for (ZelVector<ZelSource>* v : {&added, &removed, &modified})
            ZelVectorConstructEmpty(v, a.get());
        for (ZelVector<ZelConnection>* v : {&addedC, &removedC, &modifiedC})
            ZelVectorConstructEmpty(v, a.get());

        ZelBool result = ZEL_FALSE;
        switch (c.op)
        {
        case Merge:
            // The other's entries go in front and win over equal ids: s1, s2 merged with s2', s3
            // gives s2', s3, s1. A list the other does not mark present changes nothing.
            result = ZelSessionDescriptionMerge(&current, &other, a.get());
            break;
        case AddMissing:
            // Here the current entry wins: s1 extended by s1', s2 gives s1, s2. When current has
            // no sources, they are copied and marked present but the result is false; connections
            // are added and reported, yet their flag stays 0.
            result = ZelSessionDescriptionAddMissing(&current, &other);
            break;
        case Remove:
            // One entry goes for each id asked for: s1, s2, s1' without s1 leaves s2, s1'. A list
            // that becomes empty keeps its presence flag.
            result = ZelSessionDescriptionRemove(&current, &other);
            break;
        case Update:
            // Current ends up equal to the next description: going from s1, s2 to s2', s3 reports
            // s3 added, s1 removed and s2' modified. An id on both sides counts as modified even
            // when nothing in it differs. When next has no connections the old ones are reported
            // as removed, but the return value then speaks for the sources alone.
            result = ZelSessionDescriptionUpdate(&current, &other, &added, &removed, &modified, &addedC,
                                                 &removedC, &modifiedC);
            break;
        }
        EXPECT_EQ(result != 0, c.result);
        EXPECT_EQ(current.hasSources != 0, c.wantSources.has);
        EXPECT_EQ(Ids(&current.sources), c.wantSources.ids);
        EXPECT_EQ(current.hasConnections != 0, c.wantConnections.has);
        EXPECT_EQ(Ids(&current.connections), c.wantConnections.ids);
        EXPECT_EQ(Ids(&added), c.addedSources);
        EXPECT_EQ(Ids(&removed), c.removedSources);
        EXPECT_EQ(Ids(&modified), c.modifiedSources);
        EXPECT_EQ(Ids(&addedC), c.addedConnections);
        EXPECT_EQ(Ids(&removedC), c.removedConnections);
        EXPECT_EQ(Ids(&modifiedC), c.modifiedConnections);

        for (ZelVector<ZelSource>* v : {&added, &removed, &modified})
            ZelVectorDestruct(v);
        for (ZelVector<ZelConnection>* v : {&addedC, &removedC, &modifiedC})
            ZelVectorDestruct(v);
        ZelSessionDescriptionDestruct(&other);
        ZelSessionDescriptionDestruct(&current);
    }
}

TEST(ZelSessionDescription, ConstructorsSetTheFlags)
{
    ZelTestAllocator a;
    ZelSessionDescription d;
    ZelSessionDescriptionConstruct(&d, a.get());
    EXPECT_EQ(d.hasSources + d.hasConnections + d.hasInfo + d.isFocus + d.showOnRequest, 0);
    // The one flag that starts set, which is why it is left out of the sum above.
    EXPECT_EQ(d.iceRestartSupported, 1);
    // d is used again below, and a constructor writes over its storage without freeing anything,
    // so it is destroyed before each reuse.
    ZelSessionDescriptionDestruct(&d);

    ZelVector<ZelSource> none;
    ZelVector<ZelConnection> connections;
    ZelVectorConstructEmpty(&none, a.get());
    ZelVectorConstructEmpty(&connections, a.get());
    PushConnection(&connections, 4);
    ASSERT_NE(ZelSessionDescriptionConstructWithMedia(&d, &none, &connections, 500, ZEL_TRUE, a.get()),
              nullptr);
    EXPECT_EQ(d.hasSources, 0) << "an empty source list is no source list";
    EXPECT_EQ(d.hasConnections, 1);
    // Braces make this a vector with the single element 4, not four elements.
    EXPECT_EQ(Ids(&d.connections), std::vector<uint32_t>{4});
    EXPECT_EQ(d.bandwidth, 500);
    EXPECT_EQ(d.isFocus, 1);
    EXPECT_EQ(d.iceRestartSupported, 1);
    ZelSessionDescriptionDestruct(&d);
    // NULL lists are accepted and read as absent, just like the empty source list above.
    ASSERT_NE(ZelSessionDescriptionConstructWithMedia(&d, nullptr, nullptr, 0, ZEL_FALSE, a.get()), nullptr);
    EXPECT_EQ(d.hasSources + d.hasConnections, 0);
    ZelSessionDescriptionDestruct(&d);
    ZelVectorDestruct(&connections);
    ZelVectorDestruct(&none);
}

TEST(ZelSessionDescription, ConstructCopyAndAssignSurviveAnAllocationFailure)
{
    auto fill = [](ZelSessionDescription* d, ZelAllocator* allocator)
    {
        Describe(d, {true, {"s1", "s2"}}, {true, {1, 2}}, allocator);
        ZelVectorAppendCStr(&d->info, "info", ZEL_FALSE);
        d->hasInfo = 1;
        d->bandwidth = 7;
    };
    // The three rounds are 0 for construction with media, 1 for copy construction and 2 for
    // assignment.
    for (int op = 0; op < 3; ++op)
    {
        SCOPED_TRACE(op);
        EXPECT_GT(ZelSweepAllocations(
                      [&](ZelSweepRound& r)
                      {
                          ZelSessionDescription source, target;
                          fill(&source, r.get());
                          // Only assignment needs a live target; the two constructors expect raw
                          // storage. The old entries make sure that assignment has something to
                          // replace.
                          if (op == 2)
                              Describe(&target, {true, {"old"}}, {true, {9}}, r.get());
                          r.fail();
                          bool ok =
                              op == 0   ? ZelSessionDescriptionConstructWithMedia(&target, &source.sources,
                                                                                  &source.connections, 7,
                                                                                  ZEL_FALSE, r.get()) != nullptr
                              : op == 1 ? ZelSessionDescriptionConstructCopy(&target, &source) != nullptr
                                        : ZelSessionDescriptionAssign(&target, &source) != nullptr;
                          r.heal();
                          if (ok)
                          {
                              // Contents are compared only after success; for a failed assignment
                              // the test asks no more than that the target can still be destroyed.
                              EXPECT_EQ(Ids(&target.sources), Ids(&source.sources));
                              EXPECT_EQ(Ids(&target.connections), Ids(&source.connections));
                          }
                          // A failed constructor leaves nothing to destroy, but the target of a
                          // failed assignment was alive before and still is.
                          if (ok || op == 2)
                              ZelSessionDescriptionDestruct(&target);
                          ZelSessionDescriptionDestruct(&source);
                          return ok;
                      }),
                  4);
    }
}

/* A source list that could not be copied in whole is not marked present: marked present, the part
   copied would read as all the sources there are. */
TEST(ZelSessionDescription, AListThatCouldNotBeCopiedInStaysAbsent)
{
    for (Operation op : {Merge, AddMissing})
    {
        SCOPED_TRACE(op);
        EXPECT_GT(ZelSweepAllocations(
                      [&](ZelSweepRound& r)
                      {
                          ZelSessionDescription current, other;
                          Describe(&current, {false, {}}, {false, {}}, r.get());
                          Describe(&other, {true, {"s1", "s2"}}, {false, {}}, r.get());
                          r.fail();
                          // The return values are not used: AddMissing gives false here even when
                          // it copies all the sources, so the round is judged by the lists
                          // themselves.
                          if (op == Merge)
                              ZelSessionDescriptionMerge(&current, &other, r.get());
                          else
                              ZelSessionDescriptionAddMissing(&current, &other);
                          r.heal();
                          bool whole = Ids(&current.sources) == Ids(&other.sources);
                          // If only s1 of s1, s2 arrived, the lists differ and the flag must be 0;
                          // with both there it must be 1.
                          EXPECT_EQ(current.hasSources != 0, whole);
                          ZelSessionDescriptionDestruct(&other);
                          ZelSessionDescriptionDestruct(&current);
                          return whole;
                      }),
                  -1);
    }
}

struct Shape
{
    SourceList sources;
    ConnectionList connections;
    std::vector<std::string> info;
    int32_t bandwidth;
    uint8_t flags; /* hasInfo, isFocus, showOnRequest, iceRestartSupported from bit 0 */
};

// Needs raw storage, as Describe constructs d. The flags are taken from the bits alone: 0xA sets
// isFocus and iceRestartSupported and leaves hasInfo 0, even in the case that lists three info
// strings.
void Fill(ZelSessionDescription* d, const Shape& shape, ZelAllocator* allocator)
{
    Describe(d, shape.sources, shape.connections, allocator);
    for (const std::string& text : shape.info)
        ZelVectorAppendCStr(&d->info, text.c_str(), ZEL_FALSE);
    d->hasInfo = shape.flags & 1;
    d->isFocus = (shape.flags >> 1) & 1;
    d->showOnRequest = (shape.flags >> 2) & 1;
    // Written even when the bit is 0, because the constructor starts this flag at 1.
    d->iceRestartSupported = (shape.flags >> 3) & 1;
    d->bandwidth = shape.bandwidth;
}

std::vector<std::string> Texts(const ZelVector<ZelString>* list)
{
    std::vector<std::string> texts;
    for (const ZelString* s = list->begin; s != list->end; ++s)
        texts.push_back(ZelTestText(s));
    return texts;
}

// Reads back each member that Fill sets, so a list or flag left behind by a swap shows up as a
// mismatch.
void ExpectShape(const ZelSessionDescription* d, const Shape& shape)
{
    EXPECT_EQ(d->hasSources != 0, shape.sources.has);
    EXPECT_EQ(Ids(&d->sources), shape.sources.ids);
    EXPECT_EQ(d->hasConnections != 0, shape.connections.has);
    EXPECT_EQ(Ids(&d->connections), shape.connections.ids);
    EXPECT_EQ(Texts(&d->info), shape.info);
    EXPECT_EQ(d->hasInfo, shape.flags & 1);
    EXPECT_EQ(d->isFocus, (shape.flags >> 1) & 1);
    EXPECT_EQ(d->showOnRequest, (shape.flags >> 2) & 1);
    EXPECT_EQ(d->iceRestartSupported, (shape.flags >> 3) & 1);
    EXPECT_EQ(d->bandwidth, shape.bandwidth);
}

/* Both sides on one allocator, then on two: each side ends with the other's lists and flags. */
TEST(ZelSessionDescription, SwapExchangesEveryListAndFlag)
{
    struct SwapCase
    {
        const char* what;
        Shape a, b;
    } cases[] = {
        {"both empty", {{false, {}}, {false, {}}, {}, 0, 0x8}, {{false, {}}, {false, {}}, {}, 0, 0x8}},
        {"full and empty",
         {{true, {"s1", "s2"}}, {true, {1, 2, 3}}, {"i1"}, 100000000, 0xF},
         {{false, {}}, {false, {}}, {}, 0, 0x0}},
        {"present but empty lists against full ones",
         {{true, {}}, {true, {}}, {}, 5, 0x1},
         {{true, {"s3"}}, {false, {7}}, {"i2", "i3"}, -1, 0x6}},
        {"lists of different lengths",
         {{true, {"s1"}}, {true, {1, 2}}, {"i1", "i2", "i3"}, 1, 0xA},
         {{true, {"s2", "s3", "s4"}}, {true, {9}}, {"i4"}, 2, 0x5}},
    };
    for (bool twoAllocators : {false, true})
        for (const SwapCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (twoAllocators ? ", two allocators" : ", one allocator"));
            ZelTestAllocator first, second;
            ZelSessionDescription a, b;
            Fill(&a, c.a, first.get());
            // With two allocators the sides draw on different memory, so the sources cannot change
            // places without new allocations; the test after this one makes those fail.
            Fill(&b, c.b, twoAllocators ? second.get() : first.get());
            ZelSessionDescriptionSwap(&a, &b);
            ExpectShape(&a, c.b);
            ExpectShape(&b, c.a);
            // Swapping back shows that both sides are still fully usable after the first exchange,
            // not merely readable, and must restore the starting shapes.
            ZelSessionDescriptionSwap(&a, &b);
            ExpectShape(&a, c.a);
            ExpectShape(&b, c.b);
            ZelSessionDescriptionDestruct(&b);
            ZelSessionDescriptionDestruct(&a);
        }
}

/* Sources on two allocators whose exchange finds no memory stay where they are; the connections and
   info strings are exchanged all the same, so each side's flags still describe its lists. */
TEST(ZelSessionDescription, SwapExchangesTheOtherListsWhenTheSourcesCannotMove)
{
    ZelTestAllocator shared, failing;
    ZelSessionDescription a, b;
    Fill(&a, {{true, {}}, {true, {1}}, {"i1"}, 1, 0x1}, shared.get());
    Fill(&b, {{true, {"s1", "s2"}}, {true, {2, 3}}, {}, 2, 0x0}, shared.get());
    // The empty list made by Fill is destroyed first, since constructing over a live list would
    // lose it. Only the sources move to the failing allocator; connections and info stay on the
    // shared one and need no memory from it.
    ZelVectorDestruct(&a.sources);
    ZelVectorConstructEmpty(&a.sources, failing.get());
    // Pushed while the allocator still works, since the source and its id come from the list's
    // allocator.
    PushSource(&a.sources, "s9");
    failing.FailNow();
    ZelSessionDescriptionSwap(&a, &b);
    // Healed before the results are read into vectors and the descriptions destroyed, so the
    // failure covers the swap alone.
    failing.Heal();
    // Both sides were filled with hasSources set, so that flag fits the sources whether or not
    // they moved.
    EXPECT_EQ(Ids(&a.sources), std::vector<std::string>{"s9"});
    EXPECT_EQ(Ids(&b.sources), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(Ids(&a.connections), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(Ids(&b.connections), std::vector<uint32_t>{1});
    EXPECT_EQ(Texts(&a.info), std::vector<std::string>{});
    EXPECT_EQ(Texts(&b.info), std::vector<std::string>{"i1"});
    // The flag travels with its list: a began with i1 and a flag of 1, b with no strings and 0,
    // and both pairs have changed sides.
    EXPECT_EQ(a.hasInfo, 0);
    EXPECT_EQ(b.hasInfo, 1);
    EXPECT_EQ(a.bandwidth, 2);
    ZelSessionDescriptionDestruct(&b);
    ZelSessionDescriptionDestruct(&a);
}

} // namespace QUILO_UNITY_ID
} // namespace
