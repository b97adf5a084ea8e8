#include "Zel/Os/ZelNamedCallbackRegistry.h"
#include "Zel/Os/ZelStringSet.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Call
{
    std::string name;
    void* first;
    void* second;
    void* userData;
    void* context;
};

std::vector<Call> gCalls;

ZelBool Record(const char* name, void* first, void* second, void* userData, void* context)
{
    gCalls.push_back({name, first, second, userData, context});
    return ZEL_TRUE;
}

ZelBool Refuse(const char* name, void* first, void* second, void* userData, void* context)
{
    Record(name, first, second, userData, context);
    return ZEL_FALSE;
}

class ZelNamedCallbackRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gCalls.clear();
        ASSERT_NE(ZelNamedCallbackRegistryConstruct(&registry, nodes.get(), buckets.get()), nullptr);
        EXPECT_EQ(ZelVectorSize(&registry.buckets), 2u);
    }
    void TearDown() override { ZelNamedCallbackRegistryDestruct(&registry); }

    std::set<std::string> Names()
    {
        ZelVector<ZelString> names;
        ZelVectorConstructDefault(&names, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelNamedCallbackRegistryGetNames(&registry, &names));
        std::set<std::string> result;
        for (ZelString* s = names.begin; s != names.end; ++s)
            result.insert(ZelStringCStr(s));
        EXPECT_EQ(result.size(), ZelVectorSize(&names));
        ZelVectorDestruct(&names);
        return result;
    }

    ZelTestAllocator nodes;
    ZelTestAllocator buckets;
    ZelNamedCallbackRegistry registry;
    int one = 1, two = 2, arg1 = 0, arg2 = 0, context = 0;
};

TEST_F(ZelNamedCallbackRegistryTest, RegisterReplaceAndDispatch)
{
    EXPECT_EQ(ZelNamedCallbackRegistryRegister(&registry, "a", Record, &one), ZEL_KEYED_OK);
    EXPECT_EQ(ZelNamedCallbackRegistryRegister(&registry, "a", Refuse, &two), ZEL_KEYED_PRESENT);
    /* The first registration stays until a replace. */
    EXPECT_TRUE(ZelNamedCallbackRegistryDispatch(&registry, "a", &arg1, &arg2, &context));
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].name, "a");
    EXPECT_EQ(gCalls[0].first, &arg1);
    EXPECT_EQ(gCalls[0].second, &arg2);
    EXPECT_EQ(gCalls[0].userData, &one);
    EXPECT_EQ(gCalls[0].context, &context);

    EXPECT_EQ(ZelNamedCallbackRegistryReplace(&registry, "a", Refuse, &two), ZEL_KEYED_OK);
    EXPECT_FALSE(ZelNamedCallbackRegistryDispatch(&registry, "a", nullptr, nullptr, nullptr));
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].userData, &two);

    /* Replace of an absent name simply adds it. */
    EXPECT_EQ(ZelNamedCallbackRegistryReplace(&registry, "b", nullptr, nullptr), ZEL_KEYED_OK);
    EXPECT_TRUE(ZelNamedCallbackRegistryDispatch(&registry, "b", nullptr, nullptr, nullptr));
    EXPECT_EQ(gCalls.size(), 2u) << "a NULL callback is not called";

    /* Names match exactly. */
    EXPECT_FALSE(ZelNamedCallbackRegistryDispatch(&registry, "A", nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZelNamedCallbackRegistryDispatch(&registry, "a ", nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZelNamedCallbackRegistryDispatch(&registry, "", nullptr, nullptr, nullptr));
    EXPECT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(Names(), (std::set<std::string>{"a", "b"}));
}

TEST_F(ZelNamedCallbackRegistryTest, UnregisterAndManyNames)
{
    EXPECT_EQ(ZelNamedCallbackRegistryUnregister(&registry, "missing"), ZEL_KEYED_FAILED);
    std::set<std::string> expected;
    for (int i = 0; i < 40; ++i)
    {
        std::string name = "handler" + std::to_string(i);
        ASSERT_EQ(ZelNamedCallbackRegistryRegister(&registry, name.c_str(), Record, nullptr), ZEL_KEYED_OK);
        expected.insert(name);
    }
    EXPECT_EQ(ZelNamedCallbackRegistryUnregister(&registry, "handler7"), ZEL_KEYED_OK);
    EXPECT_EQ(ZelNamedCallbackRegistryUnregister(&registry, "handler7"), ZEL_KEYED_FAILED);
    expected.erase("handler7");
    EXPECT_EQ(Names(), expected);
    EXPECT_FALSE(ZelNamedCallbackRegistryDispatch(&registry, "handler7", nullptr, nullptr, nullptr));
    EXPECT_TRUE(ZelNamedCallbackRegistryDispatch(&registry, "handler39", nullptr, nullptr, nullptr));
    EXPECT_EQ(gCalls.size(), 1u);
}

TEST_F(ZelNamedCallbackRegistryTest, FailedRegistrationLeavesTheRegistryAlone)
{
    ASSERT_EQ(ZelNamedCallbackRegistryRegister(&registry, "kept", Record, nullptr), ZEL_KEYED_OK);
    for (int budget = 0; budget < 3; ++budget)
    {
        nodes.FailAfter(budget);
        EXPECT_EQ(ZelNamedCallbackRegistryRegister(&registry, "new", Record, nullptr), ZEL_KEYED_FAILED) << budget;
        nodes.Heal();
        EXPECT_EQ(Names(), (std::set<std::string>{"kept"}));
    }
    /* A replace that cannot build its entry says so. */
    nodes.FailAfter(2);
    EXPECT_EQ(ZelNamedCallbackRegistryReplace(&registry, "kept", Refuse, nullptr), ZEL_KEYED_FAILED);
    nodes.Heal();
}

TEST_F(ZelNamedCallbackRegistryTest, NamesThatCannotBeStoredAreReportedAsAFailure)
{
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(ZelNamedCallbackRegistryRegister(&registry, name, Record, nullptr), ZEL_KEYED_OK);
    ZelTestAllocator vectorAllocator;
    /* No allocation at all, then a single one: either way the list cannot hold every name. */
    for (int budget : {0, 1})
    {
        ZelVector<ZelString> names;
        ZelVectorConstructDefault(&names, vectorAllocator.get());
        vectorAllocator.FailAfter(budget);
        EXPECT_FALSE(ZelNamedCallbackRegistryGetNames(&registry, &names)) << budget;
        vectorAllocator.Heal();
        EXPECT_LT(ZelVectorSize(&names), 3u) << budget;
        ZelVectorDestruct(&names);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"a", "b", "c"})) << "the registry is untouched";
}

TEST(ZelStringSetTest, AddContainsReplaceRemove)
{
    ZelTestAllocator allocator;
    ZelStringSet set;
    ASSERT_NE(ZelStringSetConstruct(&set, allocator.get(), allocator.get()), nullptr);
    EXPECT_FALSE(ZelStringSetContains(&set, "x"));
    EXPECT_EQ(ZelStringSetAdd(&set, "x"), ZEL_KEYED_OK);
    EXPECT_TRUE(ZelStringSetContains(&set, "x"));
    EXPECT_EQ(ZelStringSetAdd(&set, "x"), ZEL_KEYED_PRESENT);
    EXPECT_TRUE(ZelStringSetContains(&set, "x"));
    EXPECT_FALSE(ZelStringSetContains(&set, "X"));
    EXPECT_EQ(ZelStringSetReplace(&set, "x"), ZEL_KEYED_OK);
    EXPECT_EQ(ZelStringSetReplace(&set, "y"), ZEL_KEYED_OK);
    EXPECT_EQ(ZelHashMapSize(&set), 2u);
    EXPECT_EQ(ZelStringSetRemove(&set, "x"), ZEL_KEYED_OK);
    EXPECT_EQ(ZelStringSetRemove(&set, "x"), ZEL_KEYED_FAILED);
    EXPECT_FALSE(ZelStringSetContains(&set, "x"));
    EXPECT_TRUE(ZelStringSetContains(&set, "y"));
    allocator.FailNow();
    EXPECT_EQ(ZelStringSetAdd(&set, "z"), ZEL_KEYED_FAILED);
    allocator.Heal();
    EXPECT_FALSE(ZelStringSetContains(&set, "z"));
    ZelStringSetDestruct(&set);
}

} // namespace QUILO_UNITY_ID
} // namespace
