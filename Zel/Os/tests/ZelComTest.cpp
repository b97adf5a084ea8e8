/*
 * Checks the per-thread apartment count behind ZelComEnter and ZelComLeave, and the guards that
 * test a thread's mode. Joins and leaves must balance, the first join fixes the mode until the
 * count returns to 0, and a guard never joins a thread that is outside. The cases run on threads
 * of their own, so no count or mode leaks from one into the next. Log messages and an environment
 * variable are covered as well.
 */
#include "Zel/Os/ZelCom.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

/* Apartment state is per thread: every case runs on a fresh one. */
template <typename F>
void OnNewThread(F f)
{
    // Joining before the return keeps objects captured by reference alive while the thread uses
    // them, and lets the caller read the results without locking.
    std::thread t(f);
    t.join();
}

TEST(ZelCom, EnterAndLeaveCountJoins)
{
    OnNewThread([] {
        EXPECT_FALSE(ZelComIsInitialized());
        EXPECT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        EXPECT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        // The refused joins must not count: two successful enters are matched by exactly two
        // leaves below.
        EXPECT_FALSE(ZelComEnter(ZEL_COM_MODE_SINGLE));
        EXPECT_FALSE(ZelComEnter(7));
        ZelComLeave();
        EXPECT_TRUE(ZelComIsInitialized());
        ZelComLeave();
        EXPECT_FALSE(ZelComIsInitialized());
        ZelComLeave(); // leaving when out does nothing
        // Once the count is back at 0 the thread may choose the other mode.
        EXPECT_TRUE(ZelComEnter(ZEL_COM_MODE_SINGLE));
        ZelComLeave();
    });
}

TEST(ZelCom, GuardsCheckTheApartmentWithoutChangingIt)
{
    OnNewThread([] {
        ZelComGuard g;
        // Outside any apartment only failures, and the thread stays outside.
        for (int mode : {ZEL_COM_MODE_SINGLE, ZEL_COM_MODE_MULTI, ZEL_COM_MODE_ANY, 5})
        {
            // Even a guard that accepts either mode needs an apartment to exist, and 5 is no mode
            // at all.
            EXPECT_EQ(ZelComGuardConstructWithMode(&g, mode), nullptr) << mode;
            EXPECT_FALSE(ZelComIsInitialized());
        }
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        EXPECT_EQ(ZelComGuardConstructWithMode(&g, ZEL_COM_MODE_SINGLE), nullptr);
        ZelComGuard multi, any;
        EXPECT_EQ(ZelComGuardConstructWithMode(&multi, ZEL_COM_MODE_MULTI), &multi);
        EXPECT_EQ(ZelComGuardConstructWithMode(&any, ZEL_COM_MODE_ANY), &any);
        // The flag records that the guard was built for either mode. Such a guard takes no
        // reference, which shows below when the thread goes out while it is still open.
        EXPECT_TRUE(any.any);
        EXPECT_FALSE(multi.any);
        // The multi guard holds its own reference: the thread stays in after one leave.
        ZelComLeave();
        EXPECT_TRUE(ZelComIsInitialized());
        // The count went 1 on enter, 2 with the multi guard and 1 after the leave, so this
        // destruct brings it to 0.
        ZelComGuardDestruct(&multi);
        EXPECT_FALSE(ZelComIsInitialized());
        ZelComGuardDestruct(&any);
        // One destruct too many is logged and leaves the count at 0.
        ZelComGuardDestruct(&any);
        // A new enter and guard would go wrong here if the surplus destruct had pushed the count
        // below 0.
        ZelComGuard again;
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_SINGLE));
        EXPECT_EQ(ZelComGuardConstructWithMode(&again, ZEL_COM_MODE_SINGLE), &again);
        ZelComGuardDestruct(&again);
        ZelComLeave();
        EXPECT_FALSE(ZelComIsInitialized());
    });
}

TEST(ZelCom, FailuresAreLoggedUnderTheirCategory)
{
    // Logging comes up before the COM module and goes down after it, because the module reports
    // its errors through a log category.
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelComInitialize());
    std::vector<std::string> msgs;
    {
        // The inner block ends the capture before logging is shut down, and the messages are
        // copied out while it still exists.
        ZelLogCapture errors(ZelLogFindCategory("ZelCom"), {ZEL_LOGLEVEL_ERROR});
        OnNewThread([] {
            ZelComGuard g;
            ZelComGuardConstructWithMode(&g, ZEL_COM_MODE_SINGLE); // outside any apartment
            ZelComEnter(ZEL_COM_MODE_MULTI);
            ZelComEnter(ZEL_COM_MODE_SINGLE);
            ZelComGuardConstructWithMode(&g, ZEL_COM_MODE_SINGLE);
            // This guard matches the mode and logs nothing. Together with the first enter and the
            // first destruct it is one of the quiet steps, which leaves five messages from eight
            // calls.
            ZelComGuardConstructWithMode(&g, ZEL_COM_MODE_MULTI);
            ZelComLeave(); // one guard open
            ZelComGuardDestruct(&g);
            ZelComGuardDestruct(&g); // one too many
        });
        msgs = errors.Messages();
    }
    ZelComUninitialize();
    ZelLogUninitialize();
    // Fatal, since the checks below index into the list.
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0], "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment "
                       "mode must be initialized to COINIT_APARTMENTTHREADED.  See CoInitializeEx in Microsoft's COM "
                       "Reference Guide for details.");
    EXPECT_EQ(msgs[1], "The current thread is already initialized to a different COM apartment mode.  See "
                       "CoInitializeEx in Microsoft's COM Reference Guide for details.");
    EXPECT_EQ(msgs[2], "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM "
                       "apartment mode to COINIT_APARTMENTTHREADED.  See CoInitializeEx in Microsoft's COM Reference "
                       "Guide for details.");
    EXPECT_EQ(msgs[3], "ZelComLeave executed with 1 ZelComGuard's still outstanding (missing ZelComGuardDestruct "
                       "calls?).");
    EXPECT_EQ(msgs[4],
              "The current thread called ZelComGuardDestruct more times than ZelComGuardConstruct[WithMode].");
}

TEST(ZelCom, EnvironmentChoosesTheGuardMode)
{
    const char* old = getenv("QUILO_COM_MODE");
    // Only the exact spellings "any" and "single" change anything. An unset variable, "multi" and
    // the upper-case "ANY" all demand the multi mode.
    const struct
    {
        const char* value;
        bool succeedsInSingle;
        bool succeedsInMulti;
    } cases[] = {
        {nullptr, false, true}, {"any", true, true}, {"single", true, false},
        {"ANY", false, true},   {"multi", false, true},
    };
    for (const auto& c : cases)
    {
        // The variable changes several times within one process, so the choice must be read anew
        // and not cached at its first use.
        if (c.value)
            setenv("QUILO_COM_MODE", c.value, 1);
        else
            unsetenv("QUILO_COM_MODE");
        for (int mode : {ZEL_COM_MODE_SINGLE, ZEL_COM_MODE_MULTI})
            OnNewThread([&] {
                ASSERT_TRUE(ZelComEnter(mode));
                ZelComGuard g;
                bool expected = mode == ZEL_COM_MODE_SINGLE ? c.succeedsInSingle : c.succeedsInMulti;
                ZelComGuard* r = ZelComGuardConstruct(&g);
                EXPECT_EQ(r != nullptr, expected) << (c.value ? c.value : "(unset)") << " mode " << mode;
                // Destructing a guard whose construction failed would be one destruct too many.
                if (r)
                    ZelComGuardDestruct(&g);
                ZelComLeave();
                // Holds in every combination: the guard gave back what it took, and the leave
                // undid the enter.
                EXPECT_FALSE(ZelComIsInitialized());
            });
    }
    if (old)
        setenv("QUILO_COM_MODE", old, 1);
    else
        unsetenv("QUILO_COM_MODE");
}

} // namespace QUILO_UNITY_ID
} // namespace
