/*
 * Checks a remote control record: an id and a table of parameters by name, each with its own table
 * of modes. The tests fill records through the add calls, read them back by lookup or by walking
 * the table, and compare, swap, copy and assign them. Two tests put the two sides on separate
 * allocators, to show that equality ignores where data lives and that a swap leaves a table with
 * its own allocator. The last test sweeps allocation failures over copy, assign and add.
 */
#include "model/source/ZelRemoteControl.h"
#include "model/tests/ZelModelTestSupport.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Walks the table from its first node to its end and collects the names in the table's own order,
// which is by name and not by time of insertion.
std::vector<std::string> Names(const ZelMap_ZelRemoteControlParameter* table)
{
    std::vector<std::string> names;
    for (auto n = ZelTreeBegin(table); n != ZelTreeEnd(table); ZelTreeNext(&n))
        names.push_back(ZelTestText(&n->element.name));
    return names;
}

// A mode is identified by its parameter and its name alone; the range is no part of that. "zoom"
// "abs" is first added with 1 to 10, so both the later add with 0 to 5 and the one without a range
// are refused, and the lookup below still finds 1 and 10.
TEST(ZelRemoteControl, ASecondAddOfAModeKeepsTheFirstAndAnswersFalse)
{
    ZelTestAllocator a;
    ZelRemoteControl rc;
    ZelRemoteControlConstructDefault(&rc, a.get());
    EXPECT_TRUE(ZelRemoteControlAddModeCStr(&rc, "pan", "nudge"));
    EXPECT_FALSE(ZelRemoteControlAddModeCStr(&rc, "pan", "nudge"));
    EXPECT_TRUE(ZelRemoteControlAddModeRangeCStr(&rc, "zoom", "abs", 1.0, 10.0));
    EXPECT_FALSE(ZelRemoteControlAddModeRangeCStr(&rc, "zoom", "abs", 0.0, 5.0));
    EXPECT_FALSE(ZelRemoteControlAddModeCStr(&rc, "zoom", "abs"));
    EXPECT_TRUE(ZelRemoteControlAddModeCStr(&rc, "tilt", "nudge"));

    // The parameters were added as pan, zoom, tilt, so this also proves the order by name.
    EXPECT_EQ(Names(&rc.parameters), (std::vector<std::string>{"pan", "tilt", "zoom"}));
    ZelRemoteControlParameter* pan = ZelRemoteControlFindParameterCStr(&rc, "pan");
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(ZelTreeSize(&pan->modes), 1u);
    ZelRemoteControlMode* abs =
        ZelRemoteControlParameterFindModeCStr(ZelRemoteControlFindParameterCStr(&rc, "zoom"), "abs");
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(abs->hasRange, 1);
    EXPECT_EQ(abs->min, 1.0);
    EXPECT_EQ(abs->max, 10.0);
    EXPECT_EQ(ZelRemoteControlFindParameterCStr(&rc, "focus"), nullptr);
    // Modes belong to one parameter: "abs" exists under zoom, yet pan does not know it.
    EXPECT_EQ(ZelRemoteControlParameterFindModeCStr(pan, "abs"), nullptr);
    ZelRemoteControlDestruct(&rc);
}

// Each case fills two empty records through its own pair of functions and states whether they must
// be equal. The lambdas capture nothing, which lets them convert to the plain function pointers in
// the table.
TEST(ZelRemoteControl, EqualityIgnoresAllocatorsAndRangesThatAreNotSet)
{
    ZelTestAllocator a, b;
    struct Case
    {
        const char* what;
        void (*left)(ZelRemoteControl*);
        void (*right)(ZelRemoteControl*);
        bool equal;
    };
    const Case cases[] = {
        {"two empty records", [](ZelRemoteControl*) {}, [](ZelRemoteControl*) {}, true},
        {"same modes added in another order",
         [](ZelRemoteControl* r)
         {
             ZelRemoteControlAddModeCStr(r, "pan", "nudge");
             ZelRemoteControlAddModeCStr(r, "tilt", "nudge");
         },
         [](ZelRemoteControl* r)
         {
             ZelRemoteControlAddModeCStr(r, "tilt", "nudge");
             ZelRemoteControlAddModeCStr(r, "pan", "nudge");
         },
         true},
        {"unset ranges differ",
         [](ZelRemoteControl* r)
         {
             ZelRemoteControlAddModeCStr(r, "pan", "nudge");
             // With a single mode in the tree, the header's left link leads straight to it. The
             // minimum is written without setting the range flag, so the two records differ in a
             // field that does not count.
             ZelRemoteControlFindParameterCStr(r, "pan")->modes.header.left->element.min = 3.0;
         },
         [](ZelRemoteControl* r) { ZelRemoteControlAddModeCStr(r, "pan", "nudge"); }, true},
        {"set ranges differ",
         [](ZelRemoteControl* r) { ZelRemoteControlAddModeRangeCStr(r, "pan", "abs", 0, 1); },
         [](ZelRemoteControl* r) { ZelRemoteControlAddModeRangeCStr(r, "pan", "abs", 0, 2); }, false},
        {"range against none",
         [](ZelRemoteControl* r) { ZelRemoteControlAddModeRangeCStr(r, "pan", "abs", 0, 1); },
         [](ZelRemoteControl* r) { ZelRemoteControlAddModeCStr(r, "pan", "abs"); }, false},
        {"one more mode", [](ZelRemoteControl* r) { ZelRemoteControlAddModeCStr(r, "pan", "nudge"); },
         [](ZelRemoteControl* r)
         {
             ZelRemoteControlAddModeCStr(r, "pan", "nudge");
             ZelRemoteControlAddModeCStr(r, "pan", "go");
         },
         false},
        {"another id", [](ZelRemoteControl* r) { ZelStringAssignCStr(&r->id, "cam1"); },
         [](ZelRemoteControl* r) { ZelStringAssignCStr(&r->id, "cam2"); }, false},
    };
    for (const Case& c : cases)
    {
        ZelRemoteControl left, right;
        // The left record lives on one allocator and the right on the other, so every case
        // expected to be equal also proves that the allocator is not compared.
        ZelRemoteControlConstructDefault(&left, a.get());
        ZelRemoteControlConstructDefault(&right, b.get());
        c.left(&left);
        c.right(&right);
        // Equality is asked in both directions, because a comparison that walks just the left
        // table would miss an extra mode on the right.
        EXPECT_EQ(ZelRemoteControlEqual(&left, &right) != 0, c.equal) << c.what;
        EXPECT_EQ(ZelRemoteControlEqual(&right, &left) != 0, c.equal) << c.what;
        ZelRemoteControlDestruct(&right);
        ZelRemoteControlDestruct(&left);
    }
}

// Starts with "cam" and its pan parameter in x and an empty record in y, each on its own
// allocator. A failed swap must change neither; a good one moves both id and table.
TEST(ZelRemoteControl, SwapAndAssignAcrossAllocators)
{
    ZelTestAllocator a, b;
    ZelRemoteControl x, y;
    ZelRemoteControlConstructCStr(&x, "cam", a.get());
    ZelRemoteControlConstructDefault(&y, b.get());
    ZelRemoteControlAddModeCStr(&x, "pan", "nudge");
    /* A table exchange that cannot be made leaves each id with the table it describes. */
    b.FailNow();
    // The table of x cannot move into y without memory from y's allocator, because a table stays
    // with its allocator. The ids must not have been exchanged by then, or "cam" would end up
    // beside the empty table.
    EXPECT_FALSE(ZelRemoteControlSwap(&x, &y));
    b.Heal();
    EXPECT_EQ(ZelTestText(&x.id), "cam");
    EXPECT_EQ(Names(&x.parameters), (std::vector<std::string>{"pan"}));
    EXPECT_EQ(ZelTestText(&y.id), "");
    ASSERT_TRUE(ZelRemoteControlSwap(&x, &y));
    EXPECT_EQ(ZelTreeSize(&x.parameters), 0u);
    EXPECT_EQ(ZelTestText(&y.id), "cam");
    EXPECT_EQ(Names(&y.parameters), (std::vector<std::string>{"pan"}));
    EXPECT_EQ(y.parameters.allocator, b.get()) << "a table keeps its own allocator";

    ASSERT_NE(ZelRemoteControlAssign(&x, &y), nullptr);
    // Self-assignment must keep the content, which the comparison with y below confirms.
    ASSERT_NE(ZelRemoteControlAssign(&x, &x), nullptr);
    EXPECT_TRUE(ZelRemoteControlEqual(&x, &y));
    ZelRemoteControlDestruct(&y);
    ZelRemoteControlDestruct(&x);
}

TEST(ZelRemoteControl, CopyAssignAndAddSurviveAnAllocationFailure)
{
    // Fills the source while memory is available, so that the sweep meets failures in the copy or
    // assign and not in the setup. The parameters include one mode with a range.
    auto fill = [](ZelRemoteControl* rc)
    {
        EXPECT_TRUE(ZelRemoteControlAddModeCStr(rc, "pan", "nudge"));
        EXPECT_TRUE(ZelRemoteControlAddModeRangeCStr(rc, "zoom", "abs", 1, 9));
        EXPECT_TRUE(ZelRemoteControlAddModeCStr(rc, "tilt", "nudge"));
    };
    // Round 0 copies into raw memory and round 1 assigns over an existing record. The target is
    // therefore constructed beforehand only in round 1.
    for (int op = 0; op < 2; ++op)
    {
        EXPECT_GT(ZelSweepAllocations(
                      [&](ZelSweepRound& r)
                      {
                          ZelRemoteControl source, target;
                          ZelRemoteControlConstructCStr(&source, "camera", r.get());
                          fill(&source);
                          if (op == 1)
                          {
                              ZelRemoteControlConstructCStr(&target, "old", r.get());
                              ZelRemoteControlAddModeCStr(&target, "focus", "nudge");
                          }
                          r.fail();
                          bool ok = op == 0 ? ZelRemoteControlConstructCopy(&target, &source) != nullptr
                                            : ZelRemoteControlAssign(&target, &source) != nullptr;
                          r.heal();
                          if (ok)
                          {
                              EXPECT_TRUE(ZelRemoteControlEqual(&target, &source));
                          }
                          else if (op == 1)
                          {
                              // The name "focus" occurs in the old target and not in the source,
                              // so finding it shows that the old table is still in place.
                              EXPECT_NE(ZelRemoteControlFindParameterCStr(&target, "focus"), nullptr)
                                  << "a failed assignment leaves the table as it was";
                          }
                          // After a failed copy there is no target to destruct. After a failed
                          // assign the old one still exists and owns memory.
                          if (ok || op == 1)
                              ZelRemoteControlDestruct(&target);
                          ZelRemoteControlDestruct(&source);
                          return ok;
                      }),
                  5);
    }
    EXPECT_GT(ZelSweepAllocations(
                  [](ZelSweepRound& r)
                  {
                      ZelRemoteControl rc;
                      ZelRemoteControlConstructDefault(&rc, r.get());
                      // The parameter is created before the failures start, so the add under test
                      // only has to store a second mode. A failure must leave the first mode
                      // alone: the size is 1 then, and 2 after success.
                      EXPECT_TRUE(ZelRemoteControlAddModeCStr(&rc, "pan", "go"));
                      r.fail();
                      bool ok = ZelRemoteControlAddModeCStr(&rc, "pan", "nudge");
                      r.heal();
                      ZelRemoteControlParameter* pan = ZelRemoteControlFindParameterCStr(&rc, "pan");
                      EXPECT_EQ(ZelTreeSize(&pan->modes), ok ? 2u : 1u);
                      ZelRemoteControlDestruct(&rc);
                      return ok;
                  }),
              3);
}

} // namespace QUILO_UNITY_ID
} // namespace
