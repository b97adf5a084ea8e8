/*
 * Tests the contact table at two levels: the field rules of a merge, and the balanced tree that
 * stores the contacts by id. Merge tests check the stored contact and the caller's contact alike,
 * because a merge writes both. The tree is driven with random operations next to a std::map and
 * its structure is examined after every step. A last test lets allocations fail during a merge
 * into an empty table.
 */
#include "model/contacts/ZelContactTable.h"
#include "model/contacts/tests/ZelContactTestSupport.h"

#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelTreeNodeOf<ZelContactKind> Node;

/* A contact that destroys itself, built on the given allocator. */
struct TestContact
{
    ZelContact c;
    TestContact(const char* id, ZelAllocator* allocator)
    {
        // The temporary id string ends with the constructor while the contact lives on, so the
        // contact cannot depend on it.
        ZelTestString s(id, allocator);
        EXPECT_NE(ZelContactConstruct(&c, s.get(), allocator), nullptr);
    }
    ~TestContact() { ZelContactDestruct(&c); }
};

// Writes the three fields directly, so that a test can set up combinations such as a tentative but
// firm-looking Subscribed without going through a merge.
void SetPublication(ZelContact* c, ZelContactSubscriptionState state, bool set, bool tentative)
{
    c->publicationState = state;
    c->publicationStateSet = set;
    c->publicationStateTentative = tentative;
}

void AddResource(ZelContact* c, const char* address, ZelContactPresenceState state, int64_t when)
{
    // The address is built on the contact's own allocator, which keeps every allocation of a test
    // under one live count.
    ZelTestString a(address, c->allocator);
    ZelContactPresence p{state, {}};
    ZelStringConstructDefault(&p.status, c->allocator);
    ZelContactUpdateResource(c, a.get(), &p, &when);
}

/* Height of the subtree, failing the test where a stored height is wrong or siblings differ by
   more than one level. */
uint32_t CheckAvl(const Node* n)
{
    // An absent child has height 0, so a leaf gets 1 and a node with a single leaf below it gets
    // 2.
    if (n == nullptr)
        return 0;
    uint32_t l = CheckAvl(n->left), r = CheckAvl(n->right);
    // The heights are unsigned, so the smaller is always taken from the larger; 1 - 2 would wrap
    // around to a huge number.
    EXPECT_LE(l > r ? l - r : r - l, 1u);
    uint32_t h = 1 + (l > r ? l : r);
    EXPECT_EQ(n->height, h);
    if (n->left != nullptr)
        EXPECT_EQ(n->left->parent, n);
    if (n->right != nullptr)
        EXPECT_EQ(n->right->parent, n);
    // The link must be the address of the very pointer that leads to this node, so that unlinking
    // or rotating can redirect it without asking which side the node is on.
    EXPECT_EQ(*n->link, n);
    return h;
}

TEST(ZelContactTable, MergeRules)
{
    // One contact's publication state in a case. Each case gives both sides before the merge and
    // both after it, since the two need not end up equal.
    struct Side
    {
        ZelContactSubscriptionState state;
        bool set, tentative;
    };
    const auto NS = ZelContactSubscriptionState_NotSubscribed,
               AA = ZelContactSubscriptionState_AwaitingApproval, SU = ZelContactSubscriptionState_Subscribed,
               PA = ZelContactSubscriptionState_Preapproved;
    struct Case
    {
        const char* what;
        Side stored, incoming;
        Side storedAfter, incomingAfter;
    } cases[] = {
        {"firm incoming wins", {AA, true, false}, {SU, true, false}, {SU, true, false}, {SU, true, false}},
        {"tentative fills an unset state",
         {NS, false, false},
         {PA, true, true},
         {PA, true, true},
         {PA, true, true}},
        {"two tentative states stay", {PA, true, true}, {NS, true, true}, {PA, true, true}, {NS, true, true}},
        {"firm pending request survives",
         {AA, true, false},
         {NS, true, true},
         {AA, true, false},
         {AA, true, false}},
        {"tentative replaces firm Subscribed",
         {SU, true, false},
         {NS, true, true},
         {NS, true, true},
         {NS, true, true}},
        {"unset incoming takes the stored",
         {SU, true, true},
         {NS, false, false},
         {SU, true, true},
         {SU, true, true}},
        {"neither set", {NS, false, false}, {NS, false, false}, {NS, false, false}, {NS, false, false}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // A new allocator and table for each case, so that no stored state carries over and a leak
        // shows up under the case that caused it.
        ZelTestAllocator a;
        ZelMap_ZelContact table;
        ZelTreeConstruct(&table, a.get());
        {
            // Both contacts share an id, so the second merge meets the first. The inner block
            // destroys them before the live count is checked.
            TestContact roster("ann@example.test", a.get()), presence("ann@example.test", a.get());
            ZelStringAssignCStr(&roster.c.name, "Ann Lee");
            ZelVectorAppendCStr(&roster.c.groups, "Friends", ZEL_FALSE);
            ZelVectorAppendCStr(&roster.c.groups, "Work", ZEL_FALSE);
            roster.c.subscriptionState = SU;
            roster.c.subscriptionStateSet = ZEL_TRUE;
            SetPublication(&roster.c, k.stored.state, k.stored.set, k.stored.tentative);
            AddResource(&roster.c, "ann@example.test/desk", ZelContactPresenceState_Away, 10);
            // The table is empty, so this merge only stores a copy; the roster contact still lists
            // its single resource afterwards.
            ZelMap_ZelContactMerge(&table, &roster.c);
            EXPECT_EQ(ZelTestResourceOrder(&roster.c).size(), 1u);

            SetPublication(&presence.c, k.incoming.state, k.incoming.set, k.incoming.tentative);
            // This resource has the older stamp, 5 against 10, but the better state, so it must
            // come out on top of the desk resource.
            AddResource(&presence.c, "ann@example.test/phone", ZelContactPresenceState_Available, 5);
            ZelMap_ZelContactMerge(&table, &presence.c);

            // The presence contact was given no name, groups or subscription state, so whatever
            // the loop finds in it came back from the stored contact.
            ZelContact* stored = &ZelTreeFind(&table, &presence.c.id)->element;
            for (const ZelContact* c :
                 {const_cast<const ZelContact*>(stored), const_cast<const ZelContact*>(&presence.c)})
            {
                EXPECT_EQ(ZelTestText(&c->name), "Ann Lee");
                EXPECT_EQ(ZelVectorSize(&c->groups), 2u);
                EXPECT_EQ(c->subscriptionState, SU);
                EXPECT_TRUE(c->subscriptionStateSet);
                EXPECT_EQ(ZelTestText(&ZelContactGetTopResource(c)->address), "ann@example.test/phone");
                // The second step from the first entry reaches the end, so there are exactly two
                // resources: desk and phone.
                EXPECT_EQ(ZelListBegin(&c->resources)->next->next, ZelListEnd(&c->resources));
            }
            const Side* want[] = {&k.storedAfter, &k.incomingAfter};
            const ZelContact* got[] = {stored, &presence.c};
            // Index 0 is the stored contact and 1 the incoming one. They differ in the case of two
            // tentative states, where PA stays stored and NS stays incoming.
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_EQ(got[i]->publicationState, want[i]->state) << i;
                EXPECT_EQ(!!got[i]->publicationStateSet, want[i]->set) << i;
                EXPECT_EQ(!!got[i]->publicationStateTentative, want[i]->tentative) << i;
            }
        }
        // The table owns copies of the contacts, so the count can reach zero only after it is
        // destroyed too.
        ZelTreeDestruct(&table);
        EXPECT_EQ(a.LiveCount(), 0u);
    }
}

TEST(ZelContactTable, GroupsAreReplacedWholeOrKeptAndIdsAreCaseSensitive)
{
    ZelTestAllocator a;
    ZelMap_ZelContact table;
    ZelTreeConstruct(&table, a.get());
    TestContact stored("bob@example.test", a.get()), none("bob@example.test", a.get()),
        one("bob@example.test", a.get()), upper("Bob@example.test", a.get());
    ZelVectorAppendCStr(&stored.c.groups, "A", ZEL_FALSE);
    ZelVectorAppendCStr(&stored.c.groups, "B", ZEL_FALSE);
    ZelStringAssignCStr(&stored.c.photo, "data:,x");
    ZelMap_ZelContactMerge(&table, &stored.c);

    // The incoming contact has no groups and no photo, so nothing is lost from the table and both
    // are filled in on the caller's side.
    ZelMap_ZelContactMerge(&table, &none.c);
    EXPECT_EQ(ZelVectorSize(&none.c.groups), 2u);
    EXPECT_EQ(ZelTestText(&none.c.photo), "data:,x");
    ZelVectorAppendCStr(&one.c.groups, "C", ZEL_FALSE);
    ZelMap_ZelContactMerge(&table, &one.c);
    const ZelContact* s = ZelMap_ZelContactFind(&table, &stored.c.id);
    ASSERT_NE(s, nullptr);
    // The single group C has pushed out A and B, while the photo, which this contact lacked, stays
    // as it was.
    ASSERT_EQ(ZelVectorSize(&s->groups), 1u);
    EXPECT_EQ(ZelTestText(&s->groups.begin[0]), "C");
    EXPECT_EQ(ZelTestText(&s->photo), "data:,x");

    // "Bob" and "bob" differ in one byte, so this becomes a second entry and takes no groups from
    // the first.
    ZelMap_ZelContactMerge(&table, &upper.c);
    EXPECT_EQ(ZelTreeSize(&table), 2u);
    EXPECT_EQ(ZelVectorSize(&upper.c.groups), 0u);
    ZelTestString absent("carol@example.test", a.get());
    EXPECT_EQ(ZelMap_ZelContactFind(&table, absent.get()), nullptr);
    // Erasing an unknown id is harmless and reports 0 removed entries.
    EXPECT_EQ(ZelTreeEraseKey(&table, absent.get()), 0u);
    ZelTreeDestruct(&table);
}

TEST(ZelContactTable, RandomOperationsMatchAnOrderedMap)
{
    ZelTestAllocator a;
    ZelMap_ZelContact table;
    ZelTreeConstruct(&table, a.get());
    std::map<std::string, std::string> model;
    // The fixed seed makes each run perform the same sequence, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step)
    {
        // With 3000 steps over only 200 ids, the same keys return again and again, so inserts meet
        // existing entries and erases find something to remove.
        std::string id = "u" + std::to_string(random() % 200);
        int op = random() % 3;
        // 0 erases, 1 merges and 2 inserts only if the id is absent. The return values of erase
        // and insert are compared with the model's as well.
        if (op == 0)
        {
            ZelTestString key(id.c_str(), a.get());
            EXPECT_EQ(ZelTreeEraseKey(&table, key.get()), model.erase(id)) << step;
        }
        else
        {
            TestContact c(id.c_str(), a.get());
            std::string name = "n" + std::to_string(step);
            ZelStringAssignCStr(&c.c.name, name.c_str());
            if (op == 1)
            {
                ZelMap_ZelContactMerge(&table, &c.c);
                // The incoming name is never empty, so a merge always overwrites the stored one,
                // just as this assignment does.
                model[id] = name;
            }
            else
            {
                auto r = ZelTreeInsert(&table, &c.c);
                // Neither container replaces an existing entry here: the older name stays, and
                // both must report the same success flag.
                EXPECT_EQ(!!r.second, model.emplace(id, name).second) << step;
            }
        }
        // The root hangs off the header's left pointer; it is null for an empty table, which the
        // check takes as height 0.
        CheckAvl(table.header.left);
        ASSERT_EQ(ZelTreeSize(&table), model.size());
    }
    auto it = model.begin();
    // Walks both containers side by side. std::string compares bytes as unsigned values, which
    // matches the table's bytewise order: "u10" comes before "u2" in both.
    for (const Node* n = ZelTreeBegin(&table); n != ZelTreeEnd(&table);
         n = ZelTreeSuccessor_(const_cast<Node*>(n)), ++it)
    {
        ASSERT_NE(it, model.end());
        EXPECT_EQ(ZelTestText(&n->element.id), it->first);
        EXPECT_EQ(ZelTestText(&n->element.name), it->second);
    }
    // The table must not end before the model does; without this check, missing entries at the end
    // would go unnoticed.
    EXPECT_EQ(it, model.end());

    ZelMap_ZelContact copy;
    ASSERT_NE(ZelTreeConstructCopy(&copy, &table), nullptr);
    EXPECT_EQ(ZelTreeSize(&copy), model.size());
    // The copy has nodes of its own, so each of the two trees is destroyed separately.
    ZelTreeDestruct(&copy);
    ZelTreeDestruct(&table);
}

TEST(ZelContactTable, FailedMergeChangesNothing)
{
    ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            ZelMap_ZelContact table;
            ZelTreeConstruct(&table, r.get());
            TestContact fresh("new@example.test", r.get());
            ZelStringAssignCStr(&fresh.c.name, "New");
            // Allocations fail only during the merge; the contact and its name are built
            // beforehand.
            r.fail();
            ZelMap_ZelContactMerge(&table, &fresh.c);
            r.heal();
            // The merge returns nothing, so the table's size is the sign of success: 1 if the copy
            // was stored, 0 if not.
            bool stored = ZelTreeSize(&table) == 1;
            if (stored)
                EXPECT_EQ(ZelTestText(&ZelTreeFirst(&table)->element.name), "New");
            // Whatever the outcome, the caller's contact must be unchanged, because an insert only
            // reads it.
            EXPECT_EQ(ZelTestText(&fresh.c.name), "New");
            ZelTreeDestruct(&table);
            return stored;
        });
}

} // namespace QUILO_UNITY_ID
} // namespace
