/*
 * Checks session properties, which are name and value texts, alone and in a vector, and then the
 * counted start and stop of the signaling data. The property tests declare their allocator before
 * the objects that draw on it, so it is destroyed after them. The failure test takes its allocator
 * from sweep rounds instead, and switches failures on only around the operation it measures. The
 * last test reads state shared by the whole program, so it needs the pool allocator to be down
 * when it begins.
 */
#include "model/session/ZelSessionProperty.h"
#include "model/source/ZelSignalingData.h"
#include "model/tests/ZelModelTestSupport.h"

#include "Zel/Os/ZelPoolAllocator.h"

namespace
{
namespace QUILO_UNITY_ID
{

// Appends one pair by way of a temporary that is destroyed straight after the push, so the vector
// must hold a copy of its own. An ASSERT that fails returns from this helper only; the calling
// test records the failure and carries on.
void Add(ZelVector<ZelSessionProperty>* list, const char* name, const char* value)
{
    ZelSessionProperty p;
    ASSERT_NE(ZelSessionPropertyConstructCStr(&p, name, value, list->allocator), nullptr);
    ASSERT_TRUE(ZelVectorPushBack(list, &p));
    ZelSessionPropertyDestruct(&p);
}

TEST(ZelSessionProperty, TheFirstPropertyOfANameDecides)
{
    ZelTestAllocator a;
    ZelVector<ZelSessionProperty> list;
    ZelVectorConstructEmpty(&list, a.get());
    EXPECT_EQ(ZelVector_ZelSessionPropertyFindCStr(&list, "a"), nullptr);
    Add(&list, "a", "1");
    Add(&list, "a", "2");
    Add(&list, "QuiloTechnology", "2.0");
    ASSERT_NE(ZelVector_ZelSessionPropertyFindCStr(&list, "a"), nullptr);
    EXPECT_EQ(ZelTestText(ZelVector_ZelSessionPropertyFindCStr(&list, "a")), "1");
    EXPECT_TRUE(ZelVector_ZelSessionPropertyContainsCStr(&list, "a", "1"));
    // The list does hold a=2, but the search settles on the first "a", whose value "1" is then
    // compared with "2".
    EXPECT_FALSE(ZelVector_ZelSessionPropertyContainsCStr(&list, "a", "2"));
    EXPECT_FALSE(ZelVector_ZelSessionPropertyContainsCStr(&list, "b", "1"));
    EXPECT_TRUE(ZelVector_ZelSessionPropertyContainsCStr(&list, "QuiloTechnology", "2.0"));
    ZelTestString name("a", a.get()), value("2", a.get());
    EXPECT_FALSE(ZelVector_ZelSessionPropertyContains(&list, name.get(), value.get()));
    EXPECT_EQ(ZelTestText(ZelVector_ZelSessionPropertyFind(&list, name.get())), "1");
    ZelVectorDestruct(&list);
}

TEST(ZelSessionProperty, LessOrdersByNameThenValueWithAPrefixFirst)
{
    ZelTestAllocator a;
    struct Case
    {
        const char *name1, *value1, *name2, *value2;
        bool less;
    };
    // The name decides before the value: a=2 comes before b=1. Values only break ties, and equal
    // pairs are not less in either direction, as a strict ordering requires. The prefix "ab"
    // precedes "abc", so abc=0 is not less than ab=9.
    const Case cases[] = {
        {"a", "2", "b", "1", true},     {"b", "1", "a", "2", false}, {"a", "1", "a", "2", true},
        {"a", "2", "a", "1", false},    {"a", "1", "a", "1", false}, {"ab", "0", "abc", "0", true},
        {"abc", "0", "ab", "9", false}, {"", "z", "a", "", true},
    };
    for (const Case& c : cases)
    {
        ZelSessionProperty x, y;
        ZelSessionPropertyConstructCStr(&x, c.name1, c.value1, a.get());
        ZelSessionPropertyConstructCStr(&y, c.name2, c.value2, a.get());
        EXPECT_EQ(ZelSessionPropertyLess(&x, &y) != 0, c.less)
            << c.name1 << "=" << c.value1 << " < " << c.name2 << "=" << c.value2;
        ZelSessionPropertyDestruct(&y);
        ZelSessionPropertyDestruct(&x);
    }
}

TEST(ZelSessionProperty, TextGettersAndSetters)
{
    ZelTestAllocator a;
    ZelSessionProperty p;
    ZelSessionPropertyConstructDefault(&p, a.get());
    EXPECT_STREQ(ZelSessionPropertyGetNameCStr(&p), "");
    EXPECT_STREQ(ZelSessionPropertyGetValueCStr(&p), "");
    // A null property yields null, which callers can tell apart from the "" of a default one.
    EXPECT_EQ(ZelSessionPropertyGetNameCStr(nullptr), nullptr);
    EXPECT_EQ(ZelSessionPropertyGetValueCStr(nullptr), nullptr);
    EXPECT_EQ(ZelSessionPropertyGetValue(nullptr), nullptr);
    EXPECT_STREQ(ZelSessionPropertySetNameCStr(&p, "n"), "n");
    EXPECT_STREQ(ZelSessionPropertySetValueCStr(&p, "v"), "v");
    // The key is the whole property, not its name.
    EXPECT_EQ(ZelSessionPropertyGetKey(&p), &p);
    ZelSessionPropertyDestruct(&p);
    EXPECT_EQ(p.allocator, nullptr);
}

TEST(ZelSessionProperty, ConstructCopyAndAssignSurviveAnAllocationFailure)
{
    for (int op = 0; op < 3; ++op)
    {
        SCOPED_TRACE(op);
        EXPECT_GT(
            ZelSweepAllocations(
                [op](ZelSweepRound& r)
                {
                    ZelSessionProperty source, target;
                    EXPECT_NE(ZelSessionPropertyConstructCStr(&source, "QuiloTechnology", "2.0", r.get()),
                              nullptr);
                    // Assignment needs a live target, while the two construct operations start
                    // from raw storage.
                    if (op == 2)
                        ZelSessionPropertyConstructDefault(&target, r.get());
                    r.fail();
                    bool ok = op == 0 ? ZelSessionPropertyConstructCStr(&target, "name", "value", r.get()) !=
                                            nullptr
                              : op == 1 ? ZelSessionPropertyConstructCopy(&target, &source) != nullptr
                                        : ZelSessionPropertyAssign(&target, &source) != nullptr;
                    r.heal();
                    // A construct that failed leaves nothing to destroy, but a target whose
                    // assignment failed is still alive and must be released.
                    if (ok || op == 2)
                        ZelSessionPropertyDestruct(&target);
                    ZelSessionPropertyDestruct(&source);
                    return ok;
                }),
            1);
    }
}

// Two starts need two stops: after the first stop the pool allocator is still up, and the second
// takes it down.
TEST(ZelSignalingData, StartsNest)
{
    ASSERT_FALSE(ZelPoolAllocatorIsInitialized()) << "nothing else in this program starts the core layer";
    ASSERT_TRUE(ZelSignalingDataInitialize());
    ASSERT_TRUE(ZelSignalingDataInitialize());
    ZelSignalingDataUninitialize();
    EXPECT_TRUE(ZelPoolAllocatorIsInitialized()) << "the second start was counted";
    ZelSignalingDataUninitialize();
    EXPECT_FALSE(ZelPoolAllocatorIsInitialized()) << "the last stop undid the start";
}

} // namespace QUILO_UNITY_ID
} // namespace
