/*
 * Checks when two kinds of token run their enter and leave callbacks: one built on a weak pointer
 * to the target, the other on a holder object that itself keeps a weak pointer to the listener.
 * Enter runs at construction and leave when the last token handle goes, each provided the target
 * is still alive. The callbacks write to one global list, which is cleared before each case and
 * compared with the expected order.
 */
#include "Zel/Client/ZelListenerToken.h"
#include "Zel/Client/ZelWeakCallToken.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A listener object behind a shared handle that records the calls it gets. */
struct Listener
{
    std::vector<std::string>* calls;
};

// Enter and Leave receive nothing but the target, so their record has to be global.
std::vector<std::string> gCalls;

void Enter(void* target)
{
    // A null target is recorded under another name, so a callback run without a live target fails
    // the comparison.
    gCalls.push_back(target != nullptr ? "enter" : "enter(null)");
}
void Leave(void* target)
{
    gCalls.push_back(target != nullptr ? "leave" : "leave(null)");
}

void DeleteListener(void* object, ZelAllocator*)
{
    delete static_cast<Listener*>(object);
}

struct Fixture : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr listener;
    void SetUp() override
    {
        gCalls.clear();
        ASSERT_NE(ZelSharedPtrConstruct(&listener, new Listener{&gCalls}, DeleteListener, allocator.get()), nullptr);
    }
    void TearDown() override { ZelSharedPtrDestruct(&listener); }
};

using WeakCallToken = Fixture;

TEST_F(WeakCallToken, EntersAtOnceAndLeavesOnTheLastReleaseOnlyWhileTheTargetLives)
{
    // The false case must run first: the true case empties the fixture's listener, which the next
    // round would copy.
    for (bool targetDiesFirst : {false, true})
    {
        SCOPED_TRACE(targetDiesFirst);
        gCalls.clear();
        ZelSharedPtr target;
        ZelSharedPtrConstructCopy(&target, &listener);
        ZelWeakPtr weak;
        ZelWeakPtrConstructFromSharedPtr(&weak, &target);
        ZelSharedPtr token, copy;
        ASSERT_NE(ZelWeakCallTokenConstruct(&token, &weak, Enter, Leave, allocator.get()), nullptr);
        // The token must work without the caller's weak pointer, so that is dropped before any
        // check.
        ZelWeakPtrDestruct(&weak);
        EXPECT_EQ(ZelWeakCallTokenGetTarget(&token), listener.object);
        EXPECT_EQ(gCalls, (std::vector<std::string>{"enter"}));
        ZelSharedPtrConstructCopy(&copy, &token);
        ZelSharedPtrDestruct(&token);
        EXPECT_EQ(gCalls.size(), 1u);
        if (targetDiesFirst)
        {
            // The target has two strong handles here, and both must go for it to die. listener is
            // cleared rather than destroyed because TearDown destroys it again.
            ZelSharedPtrDestruct(&target);
            ZelSharedPtrClear(&listener);
        }
        ZelSharedPtrDestruct(&copy);
        std::vector<std::string> expected = {"enter"};
        if (!targetDiesFirst)
            expected.push_back("leave");
        EXPECT_EQ(gCalls, expected);
        if (!targetDiesFirst)
            ZelSharedPtrDestruct(&target);
    }
}

using ListenerToken = Fixture;

TEST_F(ListenerToken, RunsNeitherEnterNorLeaveWhenTheListenerIsGone)
{
    // Stands between token and listener: the token owns the holder strongly, and the holder does
    // not keep the listener alive.
    struct Holder
    {
        ZelWeakPtr listener;
    };
    auto deleteHolder = [](void* object, ZelAllocator*)
    {
        Holder* h = static_cast<Holder*>(object);
        ZelWeakPtrDestruct(&h->listener);
        delete h;
    };
    for (bool listenerAlive : {true, false})
    {
        SCOPED_TRACE(listenerAlive);
        gCalls.clear();
        ZelSharedPtr local;
        ASSERT_NE(ZelSharedPtrConstruct(&local, new Listener{&gCalls}, DeleteListener, allocator.get()), nullptr);
        Holder* raw = new Holder;
        ZelWeakPtrConstructFromSharedPtr(&raw->listener, &local);
        ZelSharedPtr holder, token;
        ASSERT_NE(ZelSharedPtrConstruct(&holder, raw, deleteHolder, allocator.get()), nullptr);
        if (!listenerAlive)
            ZelSharedPtrDestruct(&local);
        // Construction succeeds even when the listener is gone, and the holder can still be
        // fetched; just the callbacks are skipped.
        ASSERT_NE(ZelListenerTokenConstruct(&token, &holder, Enter, Leave, allocator.get()), nullptr);
        EXPECT_EQ(ZelListenerTokenGetHolder(&token), raw);
        /* The token keeps the holder alive after its owner lets go. */
        ZelSharedPtrDestruct(&holder);
        ZelSharedPtrDestruct(&token);
        std::vector<std::string> expected;
        if (listenerAlive)
            expected = {"enter", "leave"};
        EXPECT_EQ(gCalls, expected);
        if (listenerAlive)
            ZelSharedPtrDestruct(&local);
    }
}

TEST_F(WeakCallToken, FailedAllocationsRunNothingOrLeaveAtOnce)
{
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &listener);
    ZelSharedPtr token;
    /* The record: nothing runs. */
    allocator.FailNow();
    EXPECT_EQ(ZelWeakCallTokenConstruct(&token, &weak, Enter, Leave, allocator.get()), nullptr);
    EXPECT_TRUE(gCalls.empty());
    /* The handle after enter ran: the interval closes at once. */
    allocator.FailAfter(1);
    EXPECT_EQ(ZelWeakCallTokenConstruct(&token, &weak, Enter, Leave, allocator.get()), nullptr);
    // The list was empty after the first failure, so both entries come from this second attempt.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"enter", "leave"}));
    allocator.Heal();
    ZelWeakPtrDestruct(&weak);
}

} // namespace QUILO_UNITY_ID
} // namespace
