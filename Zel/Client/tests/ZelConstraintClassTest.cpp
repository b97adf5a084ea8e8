/*
 * Tests the registry of constraint classes and the sink object that reads a list of constraints.
 * The registry hands out class ids, creates constraints by class name and destroys them; the later
 * tests build a sink from a constraint list and check how it prints, which preference it reports
 * and how constraints are looked up. The registry is shared by the tests in one process, while the
 * fixture builds a fresh list for each of its tests and a new sink for each query.
 */
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

ZelConstraintClassRegistry* Registry()
{
    return ZelConstraintClassRegistryGet();
}

// The order of the names array is the thing under test: entry i must have class id i + 1, so
// ZEL_CONSTRAINT_MIN_WIDTH is 1 and ZEL_CONSTRAINT_BITRATE is 9. Moving a name here or in the
// registration order breaks the match.
TEST(ConstraintClassRegistry, GivesTheNineClassesIdsInRegistrationOrder)
{
    const char* names[] = {ZEL_CONSTRAINT_MIN_WIDTH,          ZEL_CONSTRAINT_MAX_WIDTH,
                           ZEL_CONSTRAINT_MIN_HEIGHT,         ZEL_CONSTRAINT_MAX_HEIGHT,
                           ZEL_CONSTRAINT_MIN_FRAME_INTERVAL, ZEL_CONSTRAINT_MAX_FRAME_INTERVAL,
                           ZEL_CONSTRAINT_DECODE_PIXEL_RATE,  ZEL_CONSTRAINT_PREFERENCE,
                           ZEL_CONSTRAINT_BITRATE};
    for (uint32_t i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(names[i]);
        ZelSharedPtr* holder = ZelConstraintClassRegistryCreateConstraint(Registry(), names[i], nullptr);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(ZelConstraintGet(holder)->classId, i + 1);
        // A new constraint starts with a zero value; the 64-bit member is read so that the
        // narrower values are covered too.
        EXPECT_EQ(ZelConstraintGet(holder)->value.u64, 0u);
        EXPECT_STREQ(ZelConstraintGetClassName(holder), names[i]);
        ZelConstraintClassRegistryDestroyConstraint(Registry(), holder);
    }
}

TEST(ConstraintClassRegistry, CountsInstancesPerClassAndRefusesUnknownNames)
{
    ZelSharedPtr* a = ZelConstraintClassRegistryCreateConstraint(Registry(), ZEL_CONSTRAINT_BITRATE, nullptr);
    ZelSharedPtr* b = ZelConstraintClassRegistryCreateConstraint(Registry(), ZEL_CONSTRAINT_BITRATE, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Compared relative to the first instance, because the registry outlives a test and
    // constraints made earlier have already moved the counter.
    EXPECT_EQ(ZelConstraintGet(b)->instanceId, ZelConstraintGet(a)->instanceId + 1);
    ZelConstraintClassRegistryDestroyConstraint(Registry(), a);
    ZelConstraintClassRegistryDestroyConstraint(Registry(), b);
    EXPECT_EQ(ZelConstraintClassRegistryCreateConstraint(Registry(), "NoSuchConstraint", nullptr), nullptr);
}

TEST(ConstraintClassRegistry, RegistersATenthClassOnceAndForgetsUnregisteredOnes)
{
    // Registering a name that is already taken returns 0, which is no valid class id since ids
    // start at 1.
    EXPECT_EQ(ZelConstraintClassRegistryRegisterClass(Registry(), ZEL_CONSTRAINT_MIN_WIDTH, ZelMinWidthConstraintCreate,
                                                      ZelMinWidthConstraintDestroy),
              0u);
    uint32_t id = ZelConstraintClassRegistryRegisterClass(Registry(), "TestTenthConstraint",
                                                          ZelBitrateConstraintCreate, ZelBitrateConstraintDestroy);
    // The nine classes hold 1 to 9, so the next registration gets 10. Another class registered
    // earlier in the same process could shift this number.
    EXPECT_EQ(id, 10u);

    ZelConstraintList list;
    ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
    // This constraint is created while the class still exists and stays in the list after the
    // class is gone.
    ASSERT_TRUE(AddConstraint<uint32_t>(&list, "TestTenthConstraint", nullptr, 7));
    EXPECT_TRUE(ZelConstraintClassRegistryUnregisterClass(Registry(), "TestTenthConstraint"));
    // Unregistering a name a second time still reports success, so the result doesn't tell whether
    // the class was there.
    EXPECT_TRUE(ZelConstraintClassRegistryUnregisterClass(Registry(), "TestTenthConstraint"));
    EXPECT_EQ(ZelConstraintClassRegistryCreateConstraint(Registry(), "TestTenthConstraint", nullptr), nullptr);

    // The surviving constraint has lost its class name and prints as unhandled.
    ZelVideoSinkConstraints sink;
    ZelSharedPtr context = {};
    ZelVideoSinkTarget target;
    ZelVideoSinkTargetConstructSourceId(&target, "cam9", ZelAllocatorGetDefault());
    ZelVideoSinkConstraintsConstruct(&sink, &list, &context, &target, nullptr, ZelAllocatorGetDefault());
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelVideoSinkConstraintsToString(&sink, &text);
    EXPECT_STREQ(ZelStringCStr(&text), "cam9: unhandled constraint class \"\"");
    ZelStringDestruct(&text);
    ZelVideoSinkConstraintsDestruct(&sink);
    ZelVideoSinkTargetDestruct(&target);
    ZelVectorDestruct(&list);
}

class SinkConstraints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list and the text are constructed by hand here and destructed in TearDown, in
        // reverse order.
        ZelVectorConstructDefault(&list_, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&text_, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        ZelStringDestruct(&text_);
        ZelVectorDestruct(&list_);
    }
    /* Builds the sink "cam1" from the list so far and runs f on it. */
    template <typename F>
    void WithSink(F f)
    {
        ZelVideoSinkConstraints sink;
        ZelSharedPtr context = {};
        ZelVideoSinkTarget target;
        ZelVideoSinkTargetConstructSourceId(&target, "cam1", ZelAllocatorGetDefault());
        // The ASSERT leaves only this helper, not the calling test, and f is then not run;
        // Preference would return its starting 0.
        ASSERT_NE(ZelVideoSinkConstraintsConstruct(&sink, &list_, &context, &target, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        f(&sink);
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelVideoSinkTargetDestruct(&target);
    }
    std::string Print()
    {
        std::string result;
        WithSink([&](ZelVideoSinkConstraints* sink) {
            // The text is reused between calls, and the expected strings show that each print
            // replaces what the last one left.
            EXPECT_TRUE(ZelVideoSinkConstraintsToString(sink, &text_));
            result = ZelStringCStr(&text_);
        });
        return result;
    }
    float Preference()
    {
        float result = 0;
        WithSink([&](ZelVideoSinkConstraints* sink) { result = ZelVideoSinkConstraintsGetPreference(sink); });
        return result;
    }
    ZelConstraintList list_;
    ZelString text_;
};

TEST_F(SinkConstraints, PrintsEachConstraintByItsClass)
{
    // An empty list still prints the target id and the colon with its blank.
    EXPECT_EQ(Print(), "cam1: ");
    AddConstraint<uint32_t>(&list_, ZEL_CONSTRAINT_MAX_WIDTH, nullptr, 1280);
    AddConstraint<int64_t>(&list_, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL, nullptr, 33333333);
    // The interval is in nanoseconds and the rate is its inverse: 1000000000 / 33333333 gives
    // 30.00 fps.
    EXPECT_EQ(Print(), "cam1: maxWidth: 1280; minFrameInterval: 33333333 (30.00 fps)");
    AddConstraint<uint64_t>(&list_, ZEL_CONSTRAINT_BITRATE, nullptr, 500000);
    AddConstraint<float>(&list_, ZEL_CONSTRAINT_PREFERENCE, nullptr, 0.75f);
    AddConstraint<int64_t>(&list_, ZEL_CONSTRAINT_MAX_FRAME_INTERVAL, nullptr, 0);
    // The bitrate class has a name but no printed form, so it is named as unhandled without ending
    // the output. An interval of 0 prints as 0.00 fps instead of being divided by.
    EXPECT_EQ(Print(), "cam1: maxWidth: 1280; minFrameInterval: 33333333 (30.00 fps); "
                       "unhandled constraint class \"ZelBitrateConstraint\"; pref: 0.750000; "
                       "maxFrameInterval: 0 (0.00 fps)");
}

TEST_F(SinkConstraints, PreferenceIsTheLargestButNeverBelowOneHalf)
{
    struct Case
    {
        std::vector<float> values;
        // The expected result is the larger of 0.5 and the highest preference: {0.2, 0.9} gives
        // 0.9 and {0.3} gives 0.5. The pair {0.9, 0.6} has its largest value first, so taking the
        // last one would fail.
        float expected;
    } cases[] = {{{}, 0.5f}, {{0.2f, 0.9f}, 0.9f}, {{0.3f}, 0.5f}, {{0.9f, 0.6f}, 0.9f}};
    for (const Case& c : cases)
    {
        ZelVectorClear(&list_);
        // A constraint of another class with a large value, which must not be mistaken for a
        // preference.
        AddConstraint<uint32_t>(&list_, ZEL_CONSTRAINT_MAX_WIDTH, nullptr, 5000);
        for (float v : c.values)
            AddConstraint<float>(&list_, ZEL_CONSTRAINT_PREFERENCE, &list_, v);
        // Exact comparison of floats is fine here, as the result is one of the inputs or 0.5
        // itself and nothing is calculated.
        EXPECT_EQ(Preference(), c.expected) << c.values.size() << " preferences";
    }
}

TEST_F(SinkConstraints, FindsTheFirstConstraintOfAClassAndOwner)
{
    int ownerA = 0, ownerB = 0;
    AddConstraint<uint32_t>(&list_, ZEL_CONSTRAINT_MAX_WIDTH, &ownerA, 1);
    AddConstraint<uint32_t>(&list_, ZEL_CONSTRAINT_MAX_HEIGHT, &ownerB, 2);
    AddConstraint<uint32_t>(&list_, ZEL_CONSTRAINT_MAX_WIDTH, &ownerB, 3);
    AddConstraint<uint32_t>(&list_, ZEL_CONSTRAINT_MAX_WIDTH, &ownerB, 4);
    // Both the class and the owner must match: value 1 has the wrong owner, 2 the wrong class, and
    // 3 comes before 4 in the list.
    ZelSharedPtr* found = ZelConstraintListFindOwned(&list_, ZEL_CONSTRAINT_MAX_WIDTH, &ownerB);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ZelConstraintGet(found)->value.u32, 3u);
    EXPECT_EQ(ZelConstraintListFindOwned(&list_, ZEL_CONSTRAINT_MAX_HEIGHT, &ownerA), nullptr);
    WithSink([&](ZelVideoSinkConstraints* sink) {
        ZelConstraintList widths;
        ZelVectorConstructDefault(&widths, ZelAllocatorGetDefault());
        // This lookup ignores the owner and keeps list order, so it yields the values 1, 3 and 4,
        // with 4 at index 2.
        ZelVideoSinkConstraintsGetConstraintsOfClass(sink, ZEL_CONSTRAINT_MAX_WIDTH, &widths);
        ASSERT_EQ(ZelVectorSize(&widths), 3u);
        EXPECT_EQ(ZelConstraintGet(&widths.begin[2])->value.u32, 4u);
        ZelVectorDestruct(&widths);
    });
}

} // namespace QUILO_UNITY_ID
} // namespace
