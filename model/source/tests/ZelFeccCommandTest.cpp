/*
 * Checks how a tagged command record, holding one of four kinds, is built, copied, assigned and
 * destroyed, alone and inside a vector. The helpers build commands and turn them into strings, so
 * the tests can compare whole commands and whole vectors as text. The allocation tests set up
 * their records first, make the allocator fail just around the operation under test, heal it, and
 * then inspect and destroy what is left. A record whose construction failed is not destructed,
 * while the target of a failed assign is.
 */
#include "model/source/ZelFeccCommand.h"
#include "model/tests/ZelModelTestSupport.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* "kind param value", the value as the kind holds it. */
std::string DescribeOne_(const ZelFeccCommand* c)
{
    // The parameter is read through the go member whatever the kind is. This relies on the members
    // sharing storage with the parameter at the same place in each of them, so a new kind must
    // keep its parameter there too.
    std::string s = std::to_string(c->kind) + " " + ZelTestText(&c->go.param);
    // A stop and an unknown kind fall through with no value. std::to_string prints a double with
    // six decimals, so the set value 1e-9 - 2.5 reads "-2.500000" here. A lost 1e-9 does not show
    // in this text, and EachKindCopiesExactlyItsOwnMembers compares that value exactly.
    if (c->kind == ZEL_FECC_GO)
        s += " " + std::to_string(c->go.vel);
    else if (c->kind == ZEL_FECC_NUDGE)
        s += " " + std::to_string(c->nudge.nudges);
    else if (c->kind == ZEL_FECC_SET)
        s += " " + std::to_string(c->set.val);
    return s;
}

std::vector<std::string> Describe_(const ZelVector_ZelFeccCommand* v)
{
    std::vector<std::string> out;
    for (const ZelFeccCommand* c = v->begin; c != v->end; ++c)
        out.push_back(DescribeOne_(c));
    return out;
}

/* A command of the given kind; kind 4 holds nothing. */
bool MakeCommand_(ZelFeccCommand* c, int32_t kind, const char* param, ZelAllocator* a)
{
    // Each case builds a value of its kind, constructs the command from it and destructs the value
    // at once, so the command must own its own copy of the parameter by then. An early false means
    // the command was never constructed.
    bool ok = false;
    switch (kind)
    {
    case ZEL_FECC_GO:
    {
        ZelFeccGo go;
        if (ZelFeccGoConstructCStr(&go, param, -0.375, a) == NULL)
            return false;
        ok = ZelFeccCommandConstructGo(c, &go) != NULL;
        ZelFeccGoDestruct(&go);
        break;
    }
    case ZEL_FECC_STOP:
    {
        ZelFeccStop stop;
        if (ZelFeccStopConstructCStr(&stop, param, a) == NULL)
            return false;
        ok = ZelFeccCommandConstructStop(c, &stop) != NULL;
        ZelFeccStopDestruct(&stop);
        break;
    }
    case ZEL_FECC_NUDGE:
    {
        ZelFeccNudge nudge;
        if (ZelFeccNudgeConstructCStr(&nudge, param, -3, a) == NULL)
            return false;
        ok = ZelFeccCommandConstructNudge(c, &nudge) != NULL;
        ZelFeccNudgeDestruct(&nudge);
        break;
    }
    case ZEL_FECC_SET:
    {
        ZelFeccSet set;
        if (ZelFeccSetConstructCStr(&set, param, 1e-9 - 2.5, a) == NULL)
            return false;
        ok = ZelFeccCommandConstructSet(c, &set) != NULL;
        ZelFeccSetDestruct(&set);
        break;
    }
    default:
        // Zeroed bytes make the parameter read as an empty string, so DescribeOne_ can print this
        // command as well. No memory is taken from the allocator for it.
        memset(static_cast<void*>(c), 0, sizeof *c);
        c->kind = kind;
        ok = true;
        break;
    }
    return ok;
}

/* One command of each kind, values negative and fractional. */
void FillAllKinds_(ZelVector_ZelFeccCommand* v, ZelAllocator* a)
{
    // The order go, stop, nudge, set matters: callers count on four elements and on a go in front.
    // A failing ASSERT leaves just this helper and the caller runs on, which is why tests check
    // the size afterwards. The one command variable is destructed after each push, before the next
    // construct overwrites it, so the vector has to hold copies.
    ZelFeccGo go;
    ZelFeccStop stop;
    ZelFeccNudge nudge;
    ZelFeccSet set;
    ASSERT_NE(ZelFeccGoConstructCStr(&go, "pan", -0.375, a), nullptr);
    ASSERT_NE(ZelFeccStopConstructCStr(&stop, "tilt", a), nullptr);
    ASSERT_NE(ZelFeccNudgeConstructCStr(&nudge, "zoom", -3, a), nullptr);
    ASSERT_NE(ZelFeccSetConstructCStr(&set, "pan", 1e-9 - 2.5, a), nullptr);
    ZelFeccCommand c;
    ASSERT_NE(ZelFeccCommandConstructGo(&c, &go), nullptr);
    EXPECT_TRUE(ZelVectorPushBack(v, &c));
    ZelFeccCommandDestruct(&c);
    ASSERT_NE(ZelFeccCommandConstructStop(&c, &stop), nullptr);
    EXPECT_TRUE(ZelVectorPushBack(v, &c));
    ZelFeccCommandDestruct(&c);
    ASSERT_NE(ZelFeccCommandConstructNudge(&c, &nudge), nullptr);
    EXPECT_TRUE(ZelVectorPushBack(v, &c));
    ZelFeccCommandDestruct(&c);
    ASSERT_NE(ZelFeccCommandConstructSet(&c, &set), nullptr);
    EXPECT_TRUE(ZelVectorPushBack(v, &c));
    ZelFeccCommandDestruct(&c);
    ZelFeccGoDestruct(&go);
    ZelFeccStopDestruct(&stop);
    ZelFeccNudgeDestruct(&nudge);
    ZelFeccSetDestruct(&set);
}

// Copies one command of each kind into poisoned memory. A member that the copy forgets then shows
// as 0xA5 bytes, where zeroed memory could have hidden it.
TEST(ZelFeccCommand, EachKindCopiesExactlyItsOwnMembers)
{
    ZelTestAllocator a;
    ZelVector_ZelFeccCommand v;
    ZelVectorConstructDefault(&v, a.get());
    FillAllKinds_(&v, a.get());
    ASSERT_EQ(ZelVectorSize(&v), 4u);
    for (const ZelFeccCommand* c = v.begin; c != v.end; ++c)
    {
        /* Poison the copy first: only the kind's members may be written. */
        ZelFeccCommand copy;
        memset(static_cast<void*>(&copy), 0xA5, sizeof copy);
        ASSERT_NE(ZelFeccCommandConstructCopy(&copy, c), nullptr);
        EXPECT_EQ(copy.kind, c->kind);
        EXPECT_EQ(ZelTestText(&copy.go.param), ZelTestText(&c->go.param));
        // Both commands are destructed later, so a shared buffer would be freed twice.
        EXPECT_NE(copy.go.param.data, c->go.param.data) << "the parameter is a copy, not shared";
        switch (c->kind)
        {
        case ZEL_FECC_STOP:
            /* a stop has no value: the bytes where the others keep theirs stay as they were */
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(&copy.go.vel)[0], 0xA5);
            break;
        case ZEL_FECC_GO:
            EXPECT_EQ(copy.go.vel, -0.375);
            break;
        case ZEL_FECC_NUDGE:
            EXPECT_EQ(copy.nudge.nudges, -3);
            break;
        case ZEL_FECC_SET:
            EXPECT_EQ(copy.set.val, 1e-9 - 2.5);
            break;
        default:
            break;
        }
        ZelFeccCommandDestruct(&copy);
    }
    ZelVectorDestruct(&v);
}

TEST(ZelFeccCommand, AnUnknownKindHoldsNothing)
{
    ZelTestAllocator a;
    ZelFeccCommand unknown;
    memset(static_cast<void*>(&unknown), 0, sizeof unknown);
    unknown.kind = 4;
    ZelFeccCommand copy;
    // NULL is the answer for a kind that has no member to copy. The copy is not constructed in
    // that case, so it is not destructed below.
    EXPECT_EQ(ZelFeccCommandConstructCopy(&copy, &unknown), nullptr);
    ZelFeccCommandDestruct(&unknown); /* must not touch the zeroed string */

    /* Assigning it over a real command drops that command's data and leaves one that holds nothing. */
    ZelFeccCommand c;
    ASSERT_TRUE(MakeCommand_(&c, ZEL_FECC_STOP, "tilt", a.get()));
    // Self-assignment must not release the parameter before reading it, so the text is checked
    // right after.
    EXPECT_EQ(ZelFeccCommandAssign(&c, &c), &c);
    EXPECT_EQ(ZelTestText(&c.stop.param), "tilt");
    // NULL does not mean that the target is unchanged here. The stop is already gone and the
    // command has taken over kind 4, so a caller cannot fall back on the old command after this
    // result.
    EXPECT_EQ(ZelFeccCommandAssign(&c, &unknown), nullptr);
    EXPECT_EQ(c.kind, 4);
    EXPECT_EQ(a.LiveCount(), 0u) << "the stop's parameter is freed by the assign";
    ZelFeccCommandDestruct(&c);
}

/* Every kind over every kind, and each over itself, with each allocation failing in turn: a failed
   assign leaves a command of the source's kind that holds no parameter, and nothing is freed twice
   or lost. */
TEST(ZelFeccCommand, AssignUnderAllocationFailureDropsTheOldCommand)
{
    const char* targetParam = "a target parameter long enough to need a block";
    const char* sourceParam = "a source parameter, longer than the target's, so it needs its own block";
    // Four target kinds by six sources give 24 sweeps. Sources 0 to 3 are the real kinds, 4 is the
    // unknown kind, and 5 is no kind at all but stands for assigning the target to itself.
    for (int32_t to = ZEL_FECC_GO; to <= ZEL_FECC_SET; ++to)
    {
        for (int32_t from = ZEL_FECC_GO; from <= 5; ++from)
        {
            const bool self = from == 5;
            SCOPED_TRACE("assign " + (self ? std::string("itself") : std::to_string(from)) + " over " +
                         std::to_string(to));
            ZelSweepAllocations(
                [&](ZelSweepRound& r)
                {
                    ZelFeccCommand target, source;
                    EXPECT_TRUE(MakeCommand_(&target, to, targetParam, r.get()));
                    // In the self case this second command is built but not assigned from. It
                    // still owns a parameter, so it is destructed at the end like in the other
                    // rounds.
                    EXPECT_TRUE(MakeCommand_(&source, self ? to : from, sourceParam, r.get()));
                    const ZelFeccCommand* other = self ? &target : &source;
                    // Both texts are taken before the assign, because in the self case the source
                    // is the target and would change along with it.
                    const std::string before = DescribeOne_(&target);
                    const std::string expected = DescribeOne_(other);
                    // The assign is the sole call between fail and heal, so a failure in the sweep
                    // belongs to it and not to MakeCommand_.
                    r.fail();
                    const bool ok = ZelFeccCommandAssign(&target, other) == &target;
                    r.heal();
                    if (ok)
                        EXPECT_EQ(DescribeOne_(&target), self ? before : expected);
                    else
                    {
                        EXPECT_FALSE(self) << "assigning a command to itself needs no allocation";
                        EXPECT_EQ(target.kind, other->kind);
                        EXPECT_EQ(ZelTestText(&target.go.param), "");
                    }
                    // The target is destructed after success and failure alike. This is where a
                    // parameter that was freed by the failed assign but still referenced would be
                    // freed a second time.
                    ZelFeccCommandDestruct(&target);
                    ZelFeccCommandDestruct(&source);
                    /* a command that holds nothing is never copied: one failed round is all it has */
                    return ok || from == 4;
                });
        }
    }
}

// Follows one go through construction, a successful assign and a failed one. The string is
// assigned before the value, so a failure in the string leaves the velocity at -0.25 and not at
// 9.0.
TEST(ZelFeccCommand, PerKindAssignReplacesParamAndValue)
{
    ZelTestAllocator a;
    ZelFeccGo x, y;
    ZelTestString pan("pan", a.get());
    // No allocator is passed, so the parameter can only take the one that the source string
    // carries.
    ASSERT_NE(ZelFeccGoConstruct(&x, pan.get(), 1.5, NULL), nullptr);
    ASSERT_NE(ZelFeccGoConstructCStr(&y, "zoom", -0.25, a.get()), nullptr);
    EXPECT_EQ(x.param.allocator, a.get()) << "a copied string keeps its own allocator";
    ASSERT_EQ(ZelFeccGoAssign(&x, &y), &x);
    EXPECT_EQ(ZelTestText(&x.param), "zoom");
    EXPECT_EQ(x.vel, -0.25);

    /* A failed string assignment leaves the value as it was. */
    ZelFeccGo longer;
    ASSERT_NE(ZelFeccGoConstructCStr(&longer, "a parameter name longer than any buffer held", 9.0, a.get()), nullptr);
    a.FailNow();
    EXPECT_EQ(ZelFeccGoAssign(&x, &longer), nullptr);
    a.Heal();
    EXPECT_EQ(x.vel, -0.25);
    for (ZelFeccGo* g : {&x, &y, &longer})
        ZelFeccGoDestruct(g);
}

TEST(ZelFeccCommand, VectorsKeepOrderThroughCopyAssignAndReserve)
{
    ZelTestAllocator a;
    ZelVector_ZelFeccCommand v, copy, assigned;
    ZelVectorConstructDefault(&v, a.get());
    FillAllKinds_(&v, a.get());
    const std::vector<std::string> expected = Describe_(&v);
    ASSERT_EQ(expected.size(), 4u);
    // Pins the number of the first kind to 0 as well as the parameter, since the text starts with
    // the kind.
    EXPECT_EQ(expected[0].substr(0, 5), "0 pan");

    ASSERT_NE(ZelVector_ZelFeccCommandConstructCopy(&copy, &v), nullptr);
    EXPECT_EQ(Describe_(&copy), expected);
    ZelVectorConstructDefault(&assigned, a.get());
    FillAllKinds_(&assigned, a.get());
    // Dropping the first element leaves stop, nudge, set against the source's go, stop, nudge,
    // set. Every position then has to change its kind or be added, which a same-kind overwrite
    // would not test.
    ZelVectorErase(&assigned, assigned.begin);
    ASSERT_NE(ZelVectorAssign(&assigned, &v), nullptr);
    EXPECT_EQ(Describe_(&assigned), expected);
    // Room for 64 is far more than the four elements need, so they have to survive a move to a
    // larger block. Describe_ reads begin and end afresh, as pointers taken before the reserve may
    // be stale.
    ASSERT_TRUE(ZelVectorReserve(&v, 64));
    EXPECT_EQ(Describe_(&v), expected);
    ZelVector_ZelFeccCommandDestruct(&v);
    ZelVector_ZelFeccCommandDestruct(&copy);
    ZelVector_ZelFeccCommandDestruct(&assigned);
}

TEST(ZelFeccCommand, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    ZelSweepAllocations([](ZelSweepRound& r) {
        ZelVector_ZelFeccCommand v, copy;
        ZelVectorConstructDefault(&v, r.get());
        FillAllKinds_(&v, r.get());
        r.fail();
        // The copy is raw memory until this call succeeds, so it is destructed only in the ok
        // branch. The source vector is destructed in every round.
        bool ok = ZelVector_ZelFeccCommandConstructCopy(&copy, &v) != NULL;
        r.heal();
        if (ok)
        {
            EXPECT_EQ(Describe_(&copy), Describe_(&v));
            ZelVectorDestruct(&copy);
        }
        ZelVectorDestruct(&v);
        return ok;
    });
    /* Element assigns that fail part-way leave a vector that still destructs cleanly. */
    ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            ZelVector_ZelFeccCommand v, assigned;
            ZelVectorConstructDefault(&v, r.get());
            ZelVectorConstructDefault(&assigned, r.get());
            FillAllKinds_(&v, r.get());
            FillAllKinds_(&assigned, r.get());
            // Here the last element goes, so go, stop and nudge meet their own kinds and the set
            // has to be added. The vector was constructed beforehand and is destructed even when
            // the assign fails.
            ZelVectorErase(&assigned, assigned.end - 1);
            r.fail();
            bool ok = ZelVectorAssign(&assigned, &v) != NULL;
            r.heal();
            if (ok)
                EXPECT_EQ(Describe_(&assigned), Describe_(&v));
            ZelVectorDestruct(&assigned);
            ZelVectorDestruct(&v);
            return ok;
        });
    ZelSweepAllocations([](ZelSweepRound& r) {
        // Two steps share one round: building the go, then building a command from it. Each object
        // is destructed only if its own step succeeded, and the round counts as done once both
        // have.
        ZelFeccGo go;
        r.fail();
        bool ok = ZelFeccGoConstructCStr(&go, "pan", 1.0, r.get()) != NULL;
        r.heal();
        ZelFeccCommand c;
        if (ok)
        {
            r.fail();
            bool copied = ZelFeccCommandConstructGo(&c, &go) != NULL;
            r.heal();
            if (copied)
                ZelFeccCommandDestruct(&c);
            ok = copied;
            ZelFeccGoDestruct(&go);
        }
        return ok;
    });
}

} // namespace QUILO_UNITY_ID
} // namespace
