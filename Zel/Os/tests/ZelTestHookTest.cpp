#include "Zel/Os/tests/ZelTestHookScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Each named point runs its action for the first thread that reaches it, on that thread; other names
   and later arrivals pass, and nothing runs once the scope is gone. */
TEST(ZelTestHookTest, APointRunsItsActionOnceForTheFirstThreadThere)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    std::vector<std::thread::id> ran;
    {
        ZelTestHookScope hooks({{"first", [&] { ran.push_back(std::this_thread::get_id()); }},
                                {"second", [&] { ran.push_back(std::thread::id()); }}});
        std::thread([] { ZelTestHookReach("first"); }).join();
        ZEL_TEST_HOOK("first");
        ZEL_TEST_HOOK("other");
        EXPECT_TRUE(hooks.Reached("first"));
        EXPECT_FALSE(hooks.Reached("second"));
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_NE(ran[0], std::this_thread::get_id());
    }
    ZEL_TEST_HOOK("second");
    EXPECT_EQ(ran.size(), 1u);
#endif
}

/* A point that asks for every arrival runs its action for each thread and each pass; its neighbours
   keep to the first. */
TEST(ZelTestHookTest, APointForEveryArrivalRunsEachTime)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    std::atomic<int> every{0}, once{0};
    ZelTestHookScope hooks(
        {{"every", [&] { every.fetch_add(1); }, true}, {"once", [&] { once.fetch_add(1); }}});
    std::thread other(
        []
        {
            for (int i = 0; i < 3; ++i)
                ZelTestHookReach("every");
            ZelTestHookReach("once");
        });
    other.join();
    ZEL_TEST_HOOK("every");
    ZEL_TEST_HOOK("once");
    EXPECT_EQ(every.load(), 4);
    EXPECT_EQ(once.load(), 1);
#endif
}

/* A failure point fails only where its action asks, and only on the thread that ran the action. */
TEST(ZelTestHookTest, AFailurePointFailsWhereItsActionAsks)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelTestHookScope hooks({{"fail", [] { ZelTestHookFailHere(); }}, {"pass", [] {}}});
    EXPECT_FALSE(ZEL_TEST_HOOK_FAILS("pass"));
    bool other = false;
    std::thread([&other] { other = ZelTestHookFails("fail"); }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(ZEL_TEST_HOOK_FAILS("fail")) << "later arrivals pass";
    EXPECT_FALSE(ZEL_TEST_HOOK_FAILS("unknown"));
#endif
}

/* A data point hands its action the point's bytes, to read or overwrite; outside a point there are
   none. */
TEST(ZelTestHookTest, ADataPointShowsItsBytesToTheAction)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelTestHookScope hooks({{"data", [] { *static_cast<int*>(ZelTestHookData()) += 1; }, true},
                            {"plain", [] { EXPECT_EQ(ZelTestHookData(), nullptr); }}});
    int value = 41;
    ZEL_TEST_HOOK_DATA("data", &value);
    EXPECT_EQ(value, 42);
    ZEL_TEST_HOOK("plain");
    EXPECT_TRUE(hooks.Reached("plain"));
    EXPECT_EQ(ZelTestHookData(), nullptr);
#endif
}

} // namespace QUILO_UNITY_ID
} // namespace
