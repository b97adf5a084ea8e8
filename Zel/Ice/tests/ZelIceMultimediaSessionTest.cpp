/*
 * Exercises an ICE session through its public calls, its underscore-suffixed internal ones and
 * direct reads of its fields. One fixture builds a session with no timer manager and covers
 * credentials, role, STUN server and configuration; a second supplies a manager that runs only
 * when told to, so the pacing timer can be observed. A lone test builds sessions on a failing
 * allocator. Module initialization comes before any session, and teardown runs in the reverse
 * order.
 */
#include "Zel/Ice/ZelIceMultimediaSession.h"

#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelIceMultimediaSessionTest : public ::testing::Test
{
protected:
    ZelSharedPtr session;
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelIceMultimediaSessionConstruct(&session, NULL, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&session);
        ZelIceModuleUninitialize();
    }
    ZelIceMultimediaSession* S() { return static_cast<ZelIceMultimediaSession*>(session.object); }
};

// The length is compared first, so the loop stays inside the string. Padding with '=' is rejected
// as it is not in the alphabet: 128 bits take 22 characters of 6 bits (21 would hold only 126),
// and 24 bits take exactly 4.
bool IsBase64Text(const ZelString* s, uint32_t length)
{
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (ZelStringLength(s) != length)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (strchr(alphabet, ZelStringCStr(s)[i]) == NULL)
            return false;
    return true;
}

TEST_F(ZelIceMultimediaSessionTest, CredentialsAreFreshBase64TextAndRenewOncePerRestart)
{
    EXPECT_TRUE(IsBase64Text(&S()->ufrag, 4));
    EXPECT_TRUE(IsBase64Text(&S()->password, 22));
    EXPECT_EQ(S()->pacingInterval, 20LL * 1000 * 1000);
    // The LL suffix makes the product 64-bit: 8,000,000,000 does not fit in a 32-bit int.
    EXPECT_EQ(S()->checkWaitTime, 8LL * 1000 * 1000 * 1000);

    // Taken by value, because the renewal below changes the session's own strings.
    std::string ufrag = ZelStringCStr(&S()->ufrag), password = ZelStringCStr(&S()->password);
    uint64_t tieBreaker = S()->tieBreaker;
    ZelString oldUfrag, oldPassword;
    // These copies stand for the credentials in use before the restart. Both renewal calls get the
    // same pair: at the first it still matches the session, at the second it no longer does.
    ZelStringConstructCopy(&oldUfrag, &S()->ufrag);
    ZelStringConstructCopy(&oldPassword, &S()->password);

    // Done before the renewal, so that the roleSet check further down covers a session whose role
    // had been chosen explicitly.
    ZelIceMultimediaSessionSetOfferer(&session, ZEL_TRUE);
    // The renewal is called with the session lock already held, here and below, while SetOfferer
    // is called without it.
    ZelMutexLock(&S()->lock);
    EXPECT_TRUE(ZelIceMultimediaSessionRenewCredentials_(&session, &oldUfrag, &oldPassword));
    ZelMutexUnlock(&S()->lock);
    /* 24 and 128 random bits: a repeat is out of the question. */
    EXPECT_NE(ufrag + password, std::string(ZelStringCStr(&S()->ufrag)) + ZelStringCStr(&S()->password));
    EXPECT_NE(tieBreaker, S()->tieBreaker);
    EXPECT_TRUE(IsBase64Text(&S()->password, 22));
    EXPECT_EQ(S()->roleSet, 0);

    /* A second stream of the same restart keeps what the first drew. */
    std::string renewed = std::string(ZelStringCStr(&S()->ufrag)) + ZelStringCStr(&S()->password);
    // The old pair is now stale, so this call has to succeed without drawing again; otherwise two
    // streams of one restart would end up with different credentials.
    ZelMutexLock(&S()->lock);
    EXPECT_TRUE(ZelIceMultimediaSessionRenewCredentials_(&session, &oldUfrag, &oldPassword));
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(renewed, std::string(ZelStringCStr(&S()->ufrag)) + ZelStringCStr(&S()->password));
    ZelStringDestruct(&oldUfrag);
    ZelStringDestruct(&oldPassword);
}

TEST_F(ZelIceMultimediaSessionTest, OffererIsOneUntilSet)
{
    // No role has been set yet, so this reads the default.
    EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&session));
    EXPECT_TRUE(ZelIceMultimediaSessionSetOfferer(&session, ZEL_FALSE));
    EXPECT_FALSE(ZelIceMultimediaSessionGetOfferer(&session));
    EXPECT_TRUE(ZelIceMultimediaSessionSetOfferer(&session, ZEL_TRUE));
    EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&session));
    // The role was set just above, yet the reset has to leave roleSet at 0 along with a new ufrag
    // and password of the usual lengths.
    ASSERT_TRUE(ZelIceMultimediaSessionResetLocalCredentials(&session));
    EXPECT_EQ(S()->roleSet, 0);
    EXPECT_TRUE(IsBase64Text(&S()->ufrag, 4));
    EXPECT_TRUE(IsBase64Text(&S()->password, 22));
}

// Each row gives a name and port and the addresses that should result. Port 0 selects the standard
// STUN port 3478, while an explicit port such as 5000 is kept. A name that does not resolve makes
// the call fail and leaves no server; a NULL name succeeds and leaves none either.
TEST_F(ZelIceMultimediaSessionTest, StunServerResolvesByFamilyAndClears)
{
    struct
    {
        const char* name;
        uint16_t port;
        bool result, ipv4, ipv6;
        // Compared only for a family the row expects, so the 0 in the last two rows is a filler.
        uint16_t expectedPort;
    } cases[] = {
        {"127.0.0.1", 0, true, true, false, 3478},
        {"::1", 5000, true, false, true, 5000},
        {"no-such-host.invalid", 0, false, false, false, 0},
        {NULL, 0, true, false, false, 0},
    };
    for (const auto& c : cases)
    {
        /* Every call replaces what an earlier one set. */
        ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", 1));
        // Comparing with 0 turns the result into a bool that matches the column's type. A null
        // name is printed by gtest as "(null)", so the last row can be streamed too.
        EXPECT_EQ(ZelIceMultimediaSessionSetStunServer(&session, c.name, c.port) != 0, c.result) << c.name;
        EXPECT_EQ(S()->stunServerIpv4 != NULL, c.ipv4) << c.name;
        EXPECT_EQ(S()->stunServerIpv6 != NULL, c.ipv6) << c.name;
        EXPECT_EQ(S()->hasStunServer != 0, c.ipv4 || c.ipv6) << c.name;
        if (c.ipv4)
        {
            EXPECT_EQ(S()->stunServerIpv4->port, c.expectedPort);
        }
        if (c.ipv6)
        {
            EXPECT_EQ(S()->stunServerIpv6->port, c.expectedPort);
        }
    }
}

TEST_F(ZelIceMultimediaSessionTest, ConfigurationIsCopied)
{
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, ZelAllocatorGetDefault());
    // The defaults are pinned first because the test then sets the opposite values; the later
    // checks therefore cannot pass on an untouched configuration.
    EXPECT_EQ(S()->config.nat64Discovery, 1);
    EXPECT_EQ(S()->config.interfaceFirst, 0);

    ZelTransport transport;
    ZelTransportPlugIn table;
    // A zeroed transport with an empty table is enough here, since the addresses only need a
    // transport to refer to and nothing is sent.
    memset(&transport, 0, sizeof(transport));
    memset(&table, 0, sizeof(table));
    transport.plugIn = &table;
    ZelSocketAddress local, mapped;
    ZelSocketAddressConstructFromString(&local, "10.0.0.2:5000");
    ZelSocketAddressConstructFromString(&mapped, "198.51.100.9:6000");
    ZelTransportAddress localAddress, mappedAddress;
    ZelTransportAddressConstructFromSocketAddress(&localAddress, &transport, &local);
    ZelTransportAddressConstructFromSocketAddress(&mappedAddress, &transport, &mapped);
    ZelIceStaticMapping mapping;
    ASSERT_TRUE(ZelIceStaticMappingConstruct(&mapping, &localAddress, &mappedAddress));
    ASSERT_TRUE(ZelVectorPushBack(&config.staticMappings, &mapping));
    config.interfaceFirst = 1;
    config.nat64Discovery = 0;

    ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&session, &config));
    // The caller's configuration, mapping and addresses are all destroyed before the checks, so
    // what the session holds has to be its own copy.
    ZelIceMultimediaSessionConfigDestruct(&config);
    ZelIceStaticMappingDestruct(&mapping);
    ZelTransportAddressDestruct(&localAddress);
    ZelTransportAddressDestruct(&mappedAddress);

    EXPECT_EQ(S()->config.interfaceFirst, 1);
    EXPECT_EQ(S()->config.nat64Discovery, 0);
    // The distance between the two pointers is the element count. It is asserted because the next
    // line reads the first element.
    ASSERT_EQ(S()->config.staticMappings.end - S()->config.staticMappings.begin, 1);
    EXPECT_EQ(S()->config.staticMappings.begin->mapped.socketAddress.port, 6000);
}

// Round n sets the allocator to fail at a later point than round n - 1, so construction breaks off
// at successive steps. A failed round leaves no session to destruct; a successful one destructs
// its session and ends the loop.
TEST(ZelIceMultimediaSession, ConstructionFailuresLeaveNothingBehind)
{
    ASSERT_TRUE(ZelIceModuleInitialize());
    ZelTestAllocator allocator;
    /* Fail each allocation in turn until construction gets through. */
    for (int failAt = 0; failAt < 64; ++failAt)
    {
        allocator.FailAfter(failAt);
        ZelSharedPtr session;
        if (ZelIceMultimediaSessionCreate(&session, NULL, allocator.get()) != NULL)
        {
            ZelSharedPtrDestruct(&session);
            break;
        }
    }
    allocator.Heal();
    // Counted once after all rounds, so a block left by any one of the failed attempts would still
    // show here.
    EXPECT_EQ(allocator.LiveCount(), 0u);
    ZelIceModuleUninitialize();
}

/* The interval timer on a manager nothing drives, so that whether it is scheduled is all a test reads;
   the streams are bare records, as the pacing calls read only their flags. */
class ZelIceSessionPacingTest : public ::testing::Test
{
  protected:
    ZelTimerManager manual;
    ZelSharedPtr session;
    // Value-initialized, so both flags start clear; gtest builds a new fixture for each test.
    ZelIceMediaStream first{}, second{};
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&manual, 8, 1, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelIceMultimediaSessionConstruct(&session, &manual, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        // The session goes before the manager, because its interval timer is scheduled on that
        // manager.
        ZelSharedPtrDestruct(&session);
        ZelTimerManagerDestruct(&manual);
        ZelIceModuleUninitialize();
    }
    ZelIceMultimediaSession* S() { return static_cast<ZelIceMultimediaSession*>(session.object); }
    bool Scheduled() { return ZelTimerIsActive(&S()->intervalTimer); }
};

// Users are streams, not flags: two flags on the first stream and one on the second give 2.
// Clearing the first stream's gathering flag keeps it at 2, and clearing the second's checking
// flag brings it to 1.
TEST_F(ZelIceSessionPacingTest, TheTimerRunsWhileAnyStreamHasAFlagAndStopsWithTheLast)
{
    ZelIceMultimediaSessionSetGatheringPacing_(&session, &first, ZEL_TRUE);
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &first, ZEL_TRUE);
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &second, ZEL_TRUE);
    EXPECT_EQ(S()->timerUsers, 2u);
    EXPECT_TRUE(Scheduled());

    /* A stream keeps its use while either flag is set; the timer goes with the last user. */
    ZelIceMultimediaSessionSetGatheringPacing_(&session, &first, ZEL_FALSE);
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &second, ZEL_FALSE);
    EXPECT_EQ(S()->timerUsers, 1u);
    EXPECT_TRUE(Scheduled());
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &first, ZEL_FALSE);
    EXPECT_EQ(S()->timerUsers, 0u);
    EXPECT_FALSE(Scheduled());
    // The guard has to stay enabled after a stop, since the same timer is started again below.
    EXPECT_FALSE(ZelCallbackGuardIsDisabled(&S()->guard));

    /* Clearing a flag that is clear counts nothing; the next user starts the timer again. */
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &first, ZEL_FALSE);
    EXPECT_EQ(S()->timerUsers, 0u);
    ZelIceMultimediaSessionSetGatheringPacing_(&session, &second, ZEL_TRUE);
    EXPECT_TRUE(Scheduled());
    ZelIceMultimediaSessionSetGatheringPacing_(&session, &second, ZEL_FALSE);
    EXPECT_FALSE(Scheduled());
}

TEST_F(ZelIceSessionPacingTest, AStreamFlaggedWhileTheLastUserStopsTheTimerKeepsItRunning)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelIceMultimediaSessionSetGatheringPacing_(&session, &first, ZEL_TRUE);
    ASSERT_TRUE(Scheduled());
    /* Between the lock and the stop another thread flags the second stream: it finds the timer still
       scheduled and starts none, and the stop that follows must not leave it without one. */
    ZelTestHookScope hook(
        "ZelIceMultimediaSessionStopTimer",
        [&]
        {
            // The join makes the interleaving fixed: the second stream is flagged completely
            // before the interrupted stop goes on. It also means the hook must be reached with the
            // session lock free, or the two threads would wait for each other.
            std::thread other([&]
                              { ZelIceMultimediaSessionSetCheckingPacing_(&session, &second, ZEL_TRUE); });
            other.join();
        });
    ZelIceMultimediaSessionSetGatheringPacing_(&session, &first, ZEL_FALSE);
    // Shows that the interleaving really happened before the results are judged. The one remaining
    // user is the second stream.
    ASSERT_TRUE(hook.Reached());
    EXPECT_EQ(S()->timerUsers, 1u);
    EXPECT_TRUE(Scheduled());
}

TEST_F(ZelIceSessionPacingTest, ACallerHoldingTheLockLeavesTheTimerToLapse)
{
    // Set before the first flag, because that flag is what starts the timer.
    S()->pacingInterval = 1; /* due at once, for the manager to fire */
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &first, ZEL_TRUE);
    /* A stop from under the lock could wait for an expiry that waits for the lock; the expiry that is
       still scheduled finds no user and does not come back. */
    ZelMutexLock(&S()->lock);
    ZelIceMultimediaSessionSetCheckingPacing_(&session, &first, ZEL_FALSE);
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(S()->timerUsers, 0u);
    EXPECT_TRUE(Scheduled());
    // Run after the unlock, as the expiry takes the session lock itself. Between the two checks
    // the timer is still scheduled with no users, which is the allowed state here.
    ZelTimerManagerExecute(&manual, 0);
    EXPECT_FALSE(Scheduled());
}

} // namespace QUILO_UNITY_ID
} // namespace
