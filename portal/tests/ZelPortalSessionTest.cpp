/*
 * Drives portal sessions through their internal functions and checks what comes out: the state,
 * the captured log lines, the reasons given to the owner's callbacks and the blocks still held by
 * the allocator. Fake interfaces are set first, then a session is built on the fixture's timers,
 * and commands, events or interface polls are fed to it while its own threads work. One owner
 * object with a mutex, a condition variable and hold flags lets a test stop such a thread inside a
 * callback and look at the session meanwhile. Sessions are stopped, then released, and their
 * memory may come back later on another thread, so tests poll for a live count of zero before the
 * allocator goes out of scope.
 */
#include "portal/tests/PortalSessionTestSupport.h"

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "portal/ZelPortalSessionCommand.h"
#include "portal/ZelPortalSessionEntry.h"
#include "portal/ZelPortalSessionUtils.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

// Copies by length into a string of its own, so the text can still be checked after the ZelString
// is destructed.
std::string S_(const ZelString& s)
{
    return std::string(ZelStringCStr(&s), ZelStringLength(&s));
}

/* What the owner's callbacks saw, and a gate that holds a callback until the test opens it. */
struct Owner_
{
    // The callbacks touch the fields below under this mutex. The one condition variable works both
    // ways: callbacks signal that they were entered, and Open signals that they may leave.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> statusReasons;
    int leaveCallbacks = 0;
    bool holdLeave = false, holdStatus = false, inLeave = false, inStatus = false;

    static Owner_* Of(void* p) { return static_cast<Owner_*>(p); }

    // Records the reason and raises inStatus before it blocks, so a test can see that the callback
    // was entered while it is still held. The wait gives up the mutex, which lets Wait and Reasons
    // work meanwhile; with holdStatus false it returns at once.
    static void OnStatus(ZelPortalSession*, int32_t reason, void* user)
    {
        Owner_* o = Of(user);
        std::unique_lock<std::mutex> lock(o->m);
        o->statusReasons.push_back(reason);
        o->inStatus = true;
        o->cv.notify_all();
        o->cv.wait(lock, [&] { return !o->holdStatus; });
    }
    // Counts on entry, not on return, so a held callback is already part of leaveCallbacks.
    // Nothing here lowers inLeave again: a test that wants to wait for a second entry must clear
    // it first.
    static void OnLeave(ZelPortalSession*, const ZelPortalEntity*, int32_t result, void* user)
    {
        Owner_* o = Of(user);
        std::unique_lock<std::mutex> lock(o->m);
        EXPECT_EQ(200, result);
        ++o->leaveCallbacks;
        o->inLeave = true;
        o->cv.notify_all();
        o->cv.wait(lock, [&] { return !o->holdLeave; });
    }
    // The flags change under the mutex so that a callback that has just tested its flag, but not
    // yet gone to sleep, cannot miss the wake-up.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m);
        holdLeave = holdStatus = false;
        cv.notify_all();
    }
    // The condition runs with m held, so it must read the fields directly; calling Reasons from it
    // would lock the same mutex twice. The result is false if the condition still does not hold
    // after 30 seconds.
    template <typename F>
    bool Wait(F condition)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), condition);
    }
    // Returns a copy, because a session thread may append another reason as soon as the mutex is
    // free.
    std::vector<int32_t> Reasons()
    {
        std::lock_guard<std::mutex> lock(m);
        return statusReasons;
    }
};

// Builds a session whose callbacks get the owner as their user pointer, so the owner must outlive
// every callback. Returns null when construction fails, and then there is nothing to end. The
// returned record belongs to the session: it may be used until the handle is released, or longer
// while a held callback still keeps a reference.
ZelPortalSessionRecord* Build_(ZelPortalSession* handle, ZelTimerManager* timers, ZelAllocator* allocator,
                               Owner_* owner, int32_t mode = 0, const char* userAtHost = "vm@manager.example",
                               const char* configuration = nullptr)
{
    if (ZelPortalSessionConstruct(handle, timers, nullptr, mode, userAtHost, configuration, owner,
                                  allocator) == nullptr)
        return nullptr;
    // The record exists only once construction has succeeded, so the callback can be set no
    // earlier than here.
    handle->session->callbacks.connectionStatus = Owner_::OnStatus;
    return handle->session;
}

// Release gives up the handle's reference, but a session thread may still hold another one, so the
// memory need not be back when this returns.
void End_(ZelPortalSession* handle)
{
    ZelPortalSessionStop(handle);
    ZelPortalSessionRelease(handle);
}

/* The session's threads allocate meanwhile (the interface report's log text): the budget changes
   under the allocator's own lock. */
void Budget_(ZelTestAllocator& allocator, int n)
{
    std::lock_guard<std::mutex> hold(allocator.lock);
    allocator.failAfter = n;
}

// Queues a leave command that ends in OnLeave. A true result means the session has taken the
// command over; on false the command was not queued and has already been destroyed here, so the
// caller has nothing to free either way.
ZelBool PostLeave_(ZelPortalSessionRecord* s)
{
    ZelPortalSessionCommand* c =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_LeaveAsync, s->allocator);
    if (c == nullptr)
        return ZEL_FALSE;
    // A command whose contents could not be built is not posted, because the second test is
    // skipped. Both failures leave the command with this function, which has to destroy it.
    if (ZelPortalSessionEntityCmdConstruct_(c, &s->joinEntity, ZEL_FALSE, nullptr, Owner_::OnLeave) ==
            nullptr ||
        !PostPortalCmd_(s, c))
    {
        ZelPortalSessionCommandDestroy_(c);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Sessions end on whichever thread lets go last: a test waits for every block to come back
   before the timer loop goes. */
class ZelPortalSession_ : public SessionTest
{
  protected:
    void TearDown() override
    {
        EXPECT_TRUE(e2e::PollUntil([&] { return sessionAllocator.LiveCount() == 0; }));
        SessionTest::TearDown();
    }
    // For tests that do not bring an allocator of their own. A test with a local one must do the
    // same polling itself before that allocator leaves scope.
    ZelTestAllocator sessionAllocator;
};

// The id is a hardware address text, a dash and the wall time in hexadecimal. In the first case
// the loopback entry is passed over and the LAN interface supplies ABC012; in the second no
// address text is found and the id starts with the dash.
TEST_F(ZelPortalSession_, EndpointIdIsTheFirstHardwareAddressAndTheWallTime)
{
    const struct
    {
        std::vector<FakeInterface> interfaces;
        std::string prefix;
    } cases[] = {
        {{V4("lo", 127, 0, 0, 1, true, ZEL_NETWORKINTERFACETYPE_Loopback), OneLan()[0]}, "ABC012-"},
        {{V4("tun0", 10, 8, 0, 1)}, "-"},
    };
    for (const auto& c : cases)
    {
        SetInterfaces(c.interfaces);
        ZelString id;
        // Taken before the id is made, so the time read back out of the id can be equal or later,
        // but not earlier.
        ZelTime before = ZelTimeGetCurrentWallTime();
        ASSERT_NE(nullptr, ConstructAndGenerateEndpointId_(&id, ZelAllocatorGetDefault()));
        std::string text = S_(id);
        // Destructed before the first check on the text, since a failing ASSERT leaves the test at
        // once and would skip it.
        ZelStringDestruct(&id);
        ASSERT_EQ(c.prefix, text.substr(0, c.prefix.size())) << text;
        std::string hex = text.substr(c.prefix.size());
        EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789ABCDEF")) << text;
        EXPECT_GE((ZelTime)strtoull(hex.c_str(), nullptr, 16), before) << text;
    }
    // With no interface at all there is no id, unlike the tun0 case, which still gets one without
    // an address.
    SetInterfaces({});
    ZelString id;
    EXPECT_EQ(nullptr, ConstructAndGenerateEndpointId_(&id, ZelAllocatorGetDefault()));
}

// Checks which interfaces count as usable, that their order is kept, and that the surplus is cut
// off with one log line.
TEST_F(ZelPortalSession_, FilterKeepsUsableAddressesInOrderUpToSixteen)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    // Of these six only the last is usable: the others are loopback, down, two link-local
    // addresses from the two ends of fe80::/10, and an unknown family. FEC0 lies just past that
    // range and is kept.
    std::vector<FakeInterface> list = {
        V4("lo", 127, 0, 0, 1, true, ZEL_NETWORKINTERFACETYPE_Loopback),
        V4("down", 10, 0, 0, 9, false),
        V6("ll", {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
        V6("llTop", {0xFE, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
        FakeInterface{"odd", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, 99, {1, 2, 3, 4}, {}},
        V6("site", {0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
    };
    for (uint8_t i = 0; i < 16; ++i)
        list.push_back(V4("eth", 10, 0, 1, i));
    SetInterfaces(list);
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, ZelAllocatorGetDefault());
    ASSERT_TRUE(FakeSnapshot(&interfaces, ZelAllocatorGetDefault()));
    ZelSocketAddress addresses[ZEL_PORTALSESSION_MAX_VALID_ADDRESSES];
    uint32_t count = 0;
    ASSERT_TRUE(
        ZelPortalSessionGetAllValidNetworkInferfaceAddresses(nullptr, &interfaces, addresses, &count));
    ZelVectorDestruct(&interfaces);
    ASSERT_EQ(16u, count);
    EXPECT_EQ(ZEL_AF_INET6, addresses[0].family);
    EXPECT_EQ(0xC0, addresses[0].address[1]);
    for (uint32_t i = 1; i < 16; ++i)
        EXPECT_EQ(i - 1, addresses[i].address[3]) << i;
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "more than max = 16"));
    EXPECT_EQ(1u, Count(lines, "unknown IP address family 99"));

    // Loopback alone gives false, and the count of 16 left from the first call must be set back to
    // 0. The vector was destructed above, so it is constructed anew.
    SetInterfaces({V4("lo", 127, 0, 0, 1, true, ZEL_NETWORKINTERFACETYPE_Loopback)});
    ZelVectorConstructDefault(&interfaces, ZelAllocatorGetDefault());
    ASSERT_TRUE(FakeSnapshot(&interfaces, ZelAllocatorGetDefault()));
    EXPECT_FALSE(
        ZelPortalSessionGetAllValidNetworkInferfaceAddresses(nullptr, &interfaces, addresses, &count));
    EXPECT_EQ(0u, count);
    ZelVectorDestruct(&interfaces);
}

TEST_F(ZelPortalSession_, FilterKeepsNothingWhenTheInterfacesCannotBeCopied)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    SetInterfaces(OneLan());
    ZelTestAllocator allocator;
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, allocator.get());
    ASSERT_TRUE(FakeSnapshot(&interfaces, allocator.get()));
    ZelSocketAddress addresses[ZEL_PORTALSESSION_MAX_VALID_ADDRESSES];
    // Starts at a value other than zero, so the check below proves that the failing call wrote the
    // count itself.
    uint32_t count = 7;
    // Allocations fail only from here on: the snapshot above has to succeed, so that the copy made
    // inside the filter is what fails.
    allocator.FailNow();
    EXPECT_FALSE(
        ZelPortalSessionGetAllValidNetworkInferfaceAddresses(nullptr, &interfaces, addresses, &count));
    allocator.Heal();
    ZelVectorDestruct(&interfaces);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, Count(log.Messages(), "Could not construct vector of ZelNetworkInterface!"));
}

TEST_F(ZelPortalSession_, ChangeTestIgnoresOrderPortsAndDuplicates)
{
    auto v4 = [](uint8_t last, uint16_t port = 0)
    {
        ZelSocketAddress a;
        // Zeroes the bytes that are not set below, so two of these addresses differ only in last
        // byte or port.
        memset(&a, 0, sizeof a);
        a.family = ZEL_AF_INET;
        a.address[0] = 10;
        a.address[3] = last;
        a.port = port;
        return a;
    };
    const struct
    {
        std::vector<ZelSocketAddress> stored, fresh;
        bool changed;
    } cases[] = {
        {{v4(1), v4(2)}, {v4(2), v4(1)}, false}, {{v4(1), v4(2)}, {v4(1, 80), v4(2, 90)}, false},
        {{v4(1), v4(1)}, {v4(1), v4(2)}, false}, {{v4(1), v4(2)}, {v4(1), v4(3)}, true},
        {{v4(1)}, {v4(1), v4(2)}, true},         {{}, {v4(1)}, true},
    };
    // A zeroed record that was never constructed as a session. The comparison gets just a stored
    // count and the stored addresses, so a plain delete is enough at the end.
    ZelPortalSessionRecord* fake = new ZelPortalSessionRecord();
    for (const auto& c : cases)
    {
        fake->validAddressCount = (uint32_t)c.stored.size();
        std::copy(c.stored.begin(), c.stored.end(), fake->validAddresses);
        EXPECT_EQ(c.changed, (bool)ValidAddressListChanged_(fake, c.fresh.data(), (uint32_t)c.fresh.size()));
    }
    delete fake;
}

TEST_F(ZelPortalSession_, ConstructionReadsTheManagerTextAndTheConfiguration)
{
    ZelTestAllocator allocator;
    Owner_ owner;
    ZelPortalSession handle;
    // A manager text without an at sign is refused, and the allocation count of zero shows that
    // this happens before any memory is taken.
    EXPECT_EQ(nullptr, Build_(&handle, Timers(), allocator.get(), &owner, 0, "no-at-sign"));
    EXPECT_EQ(0, allocator.allocations);

    // In the first case the text splits at the at sign and =TLS sets the secure flag while staying
    // in the address. The configuration is cut at each tilde: the empty piece and the unknown key
    // colour are passed over, and the later endpointId, ep2, replaces ep1. In the second case the
    // first at sign splits, leaving b@c as the address. Null texts leave the fields empty.
    const struct
    {
        int32_t mode;
        const char* userAtHost;
        const char* configuration;
        const char *identity, *address, *endpointId, *displayName, *sourceIp;
        bool secure;
    } cases[] = {
        {1, "vm@host=TLS", "endpointId:ep1~~sourceIp:10.0.0.1~colour:blue~endpointId:ep2", "vm", "host=TLS",
         "ep2", "", "10.0.0.1", true},
        {1, "a@b@c", "displayName:Desk", "a", "b@c", "", "Desk", "", false},
        {2, nullptr, nullptr, "", "", "", "", "", false},
    };
    for (const auto& c : cases)
    {
        ZelPortalSessionRecord* s =
            Build_(&handle, Timers(), allocator.get(), &owner, c.mode, c.userAtHost, c.configuration);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.identity, S_(s->managerIdentity));
        EXPECT_EQ(c.address, S_(s->managerAddress));
        EXPECT_EQ(c.endpointId, S_(s->endpointId));
        EXPECT_EQ(c.displayName, S_(s->displayName));
        EXPECT_EQ(c.sourceIp, S_(s->sourceIp));
        EXPECT_EQ("", S_(s->endpointModel));
        EXPECT_EQ(c.secure, (bool)s->secureManager);
        EXPECT_EQ(ZEL_PORTALSESSION_STATE_Idle, ZelPortalSessionGetState_(s));
        End_(&handle);
    }
    /* Mode 0 makes its own id and never reads the configuration. */
    ZelPortalSessionRecord* s =
        Build_(&handle, Timers(), allocator.get(), &owner, 0, nullptr, "endpointId:given");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("ABC012-", S_(s->endpointId).substr(0, 7));
    End_(&handle);
    // The allocator is local to this test, so the last session thread must have let go before it
    // leaves scope.
    EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
}

// Idle, Connecting and Connected lie on one side of the boundary; Active, InConference and Paused
// lie on the other. A step within one side is silent, so going from Active to InConference and
// back reports nothing, while going from Idle to Paused reports its reason.
TEST_F(ZelPortalSession_, OnlyChangesAcrossTheActiveBoundaryReachTheOwner)
{
    Owner_ owner;
    ZelPortalSession handle;
    ZelPortalSessionRecord* s = Build_(&handle, Timers(), sessionAllocator.get(), &owner);
    ASSERT_NE(nullptr, s);
    // Reason 9 marks the steps that must stay silent, so a wrong report shows up as a 9 in the
    // list.
    const struct
    {
        int32_t to, reason;
        bool notified;
    } steps[] = {
        {ZEL_PORTALSESSION_STATE_Connecting, 9, false}, {ZEL_PORTALSESSION_STATE_Connected, 9, false},
        {ZEL_PORTALSESSION_STATE_Active, 0, true},      {ZEL_PORTALSESSION_STATE_InConference, 9, false},
        {ZEL_PORTALSESSION_STATE_Active, 9, false},     {ZEL_PORTALSESSION_STATE_Connecting, 1, true},
        {ZEL_PORTALSESSION_STATE_Idle, 9, false},       {ZEL_PORTALSESSION_STATE_Paused, 5, true},
    };
    std::vector<int32_t> expected;
    for (const auto& step : steps)
    {
        // The owner is called on this thread before the function returns, which is why the reasons
        // can be compared straight away without waiting.
        ZelPortalSessionUpdateState(s, step.to, step.reason);
        if (step.notified)
            expected.push_back(step.reason);
        EXPECT_EQ(expected, owner.Reasons()) << step.to;
    }
    EXPECT_STREQ("ZEL_PORTALSESSION_STATE_WaitJoinResponse", ZelPortalSessionStateGetName(5));
    EXPECT_STREQ("ZEL_PORTALSESSION_STATE_Undefined", ZelPortalSessionStateGetName(7));
    End_(&handle);
}

TEST_F(ZelPortalSession_, LoopbackAloneRefusesAllButLogIn)
{
    // Must come before the session is built, because its first interface report is to find
    // loopback and nothing else.
    SetInterfaces({V4("lo", 127, 0, 0, 1, true, ZEL_NETWORKINTERFACETYPE_Loopback)});
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    Owner_ owner;
    ZelPortalSession handle;
    ZelPortalSessionRecord* s = Build_(&handle, Timers(), sessionAllocator.get(), &owner, 1);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return Count(log.Messages(), "No valid interfaces available. PortalSession") > 0; }));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connecting, ZelPortalSessionGetState_(s));
    // The refused command is destroyed inside PostLeave_. The log line checked next names it by
    // its number, 7.
    EXPECT_FALSE(PostLeave_(s));
    EXPECT_EQ(1u, Count(log.Messages(), "Commandtype 7 failed as we are in an inactive state. "));
    /* A reset is held back like any other command but LogIn. */
    ZelPortalSessionReset(&handle, nullptr);
    EXPECT_EQ(1u, Count(log.Messages(), "Commandtype 3 failed as we are in an inactive state. "));
    ZelPortalSessionCommand* login =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_LogIn, s->allocator);
    ASSERT_NE(nullptr,
              ZelPortalSessionLogInCmdConstruct_(login, "portal", 443, "u", "secret", nullptr, nullptr));
    // Accepted in the same state that refused the two commands above. From here the session owns
    // the command, so it is not destroyed here.
    EXPECT_TRUE(PostPortalCmd_(s, login));
    End_(&handle);
}

TEST_F(ZelPortalSession_, AReplacedAddressGoesConnectingWithReasonFourAndOneEvent)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    std::vector<FakeInterface> two = {V4("eth0", 10, 0, 0, 1), V4("eth1", 10, 0, 0, 2)};
    SetInterfaces(two);
    Owner_ owner;
    ZelPortalSession handle;
    ZelPortalSessionRecord* s = Build_(&handle, Timers(), sessionAllocator.get(), &owner, 1);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(WaitFirstReport(log));
    // Puts the session on the active side, so that falling back to Connecting crosses the boundary
    // and reaches the owner. It also adds the 0 at the front of the reasons checked below.
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);

    /* The same addresses in another order: a report, but no change. */
    size_t reports = Count(log.Messages(), "OnNetworkInterfaceChangeReceived");
    SetInterfaces({two[1], two[0]});
    // Polls by hand instead of waiting for the watch. The report arrives on another thread, so the
    // test waits until the log holds more reports than were counted before.
    ZelNetworkInterfaceManagerPoll(&s->interfaceWatch);
    ASSERT_TRUE(
        e2e::PollUntil([&] { return Count(log.Messages(), "OnNetworkInterfaceChangeReceived") > reports; }));
    EXPECT_EQ(0u, Count(log.Messages(), "valid interface change recieved"));

    SetInterfaces({two[0], V4("eth1", 10, 0, 0, 3)});
    ZelNetworkInterfaceManagerPoll(&s->interfaceWatch);
    ASSERT_TRUE(
        e2e::PollUntil([&] { return Count(log.Messages(), "reason Network interface changed") > 0; }));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connecting, ZelPortalSessionGetState_(s));
    EXPECT_EQ((std::vector<int32_t>{0, 4}), owner.Reasons());
    End_(&handle);
    // Counted again after the session has been stopped, so a second event for the same change
    // would show up here too.
    EXPECT_EQ(1u, Count(log.Messages(), "reason Network interface changed"));
}

TEST_F(ZelPortalSession_, TheThirtyThirdCommandWaitsAndStopDestroysQueuedOnesUnrun)
{
    ZelTestAllocator allocator;
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    Owner_ owner;
    // Set before the session exists, so the very first leave command is caught in its callback.
    owner.holdLeave = true;
    ZelPortalSession handle;
    ZelPortalSessionRecord* s = Build_(&handle, Timers(), allocator.get(), &owner, 1);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(WaitFirstReport(log));
    ASSERT_TRUE(HasValidInterface(s));
    ASSERT_TRUE(PostLeave_(s));
    ASSERT_TRUE(owner.Wait([&] { return owner.inLeave; }));
    // The first command has left the queue and sits in its callback, so these fill the queue
    // exactly to its size.
    for (int i = 0; i < ZEL_PORTALSESSION_QUEUE_SIZE; ++i)
        ASSERT_TRUE(PostLeave_(s)) << i;
    // Atomic because the poster thread sets it while this thread polls it.
    std::atomic<bool> posted{false};
    std::thread poster(
        [&]
        {
            EXPECT_TRUE(PostLeave_(s));
            posted = true;
        });
    /* Only the command thread taking a command lets the poster through. */
    EXPECT_FALSE(e2e::PollUntil([&] { return posted.load(); }, 1));
    // The waiting command is not part of the queue yet, so the size stays at the limit.
    EXPECT_EQ((uint32_t)ZEL_PORTALSESSION_QUEUE_SIZE, ZelQueueGetSize(&s->commandQueue));
    // The gate has to open before the join: the poster is stuck until the command thread takes a
    // command, and that thread is held in the callback.
    owner.Open();
    poster.join();
    // Two more than the queue size: the command that was held, the full queue, and the one from
    // the poster thread.
    ASSERT_TRUE(owner.Wait([&] { return owner.leaveCallbacks == ZEL_PORTALSESSION_QUEUE_SIZE + 2; }));

    /* Stopped while one runs: the queued ones go unrun and the queue takes no more. */
    {
        // With the gate open a callback keeps the mutex from counting itself until it leaves, and
        // commands run one after another. So once the full count is seen and the mutex is ours, no
        // earlier callback can be caught when the gate closes again.
        std::lock_guard<std::mutex> hold(owner.m);
        owner.holdLeave = true;
        owner.inLeave = false;
        owner.leaveCallbacks = 0;
    }
    ASSERT_TRUE(PostLeave_(s));
    ASSERT_TRUE(owner.Wait([&] { return owner.inLeave; }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(PostLeave_(s));
    // Has to return while the callback is still held, as the gate opens only afterwards. The post
    // that follows must be refused, and it comes before the release because it still uses the
    // record.
    ZelPortalSessionStop(&handle);
    EXPECT_FALSE(PostLeave_(s));
    owner.Open();
    ZelPortalSessionRelease(&handle);
    EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
    std::lock_guard<std::mutex> hold(owner.m);
    // The count was set back to 0 above, so 1 is the held command alone; the five queued behind it
    // were destroyed without a callback.
    EXPECT_EQ(1, owner.leaveCallbacks);
}

// Each round holds one thread inside a callback, lets the handle go, and then opens the gate so
// that this thread gives up the last reference and ends the session.
TEST_F(ZelPortalSession_, TheLastReferenceMayGoOnEitherWorkerOrTheInterfaceThread)
{
    for (int where = 0; where < 3; ++where)
    {
        ZelTestAllocator allocator;
        ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        // Set again in each round, because the last one changes the address.
        SetInterfaces({V4("eth0", 10, 0, 0, 1)});
        Owner_ owner;
        ZelPortalSession handle;
        ZelPortalSessionRecord* s = Build_(&handle, Timers(), allocator.get(), &owner, 1);
        ASSERT_NE(nullptr, s);
        ASSERT_TRUE(WaitFirstReport(log));
        if (where == 0)
        {
            /* The command thread holds the session in a callback while the owner lets go. */
            owner.holdLeave = true;
            ASSERT_TRUE(PostLeave_(s));
            ASSERT_TRUE(owner.Wait([&] { return owner.inLeave; }));
        }
        else if (where == 1)
        {
            /* The event thread: a ring callback that blocks. */
            s->callbacks.ring = [](ZelPortalSession*, const char*, uint32_t, ZelBool, void* user) -> ZelBool
            {
                // Borrows the leave gate for the ring callback, passing 200 itself to satisfy the
                // check there.
                Owner_::OnLeave(nullptr, nullptr, 200, user);
                return ZEL_TRUE;
            };
            owner.holdLeave = true;
            ZelString source;
            ZelStringConstructCStr(&source, "Call: bob", allocator.get());
            ASSERT_TRUE(PostPortalEvent_(
                s, ZelPortalSessionRingEventConstruct_(&source, 10, nullptr, allocator.get())));
            ZelStringDestruct(&source);
            ASSERT_TRUE(owner.Wait([&] { return owner.inLeave; }));
        }
        else
        {
            /* The interface thread, inside the connection-status callback of a change. */
            ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
            {
                // The hold is set only after the update to Active: that update calls OnStatus on
                // this thread, which would then block itself. The same call left inStatus true, so
                // it is cleared to make the wait below see the interface thread.
                std::lock_guard<std::mutex> hold(owner.m);
                owner.holdStatus = true;
                owner.inStatus = false; // the test thread's own report above
            }
            SetInterfaces({V4("eth0", 10, 0, 0, 2)});
            ZelNetworkInterfaceManagerPoll(&s->interfaceWatch);
            ASSERT_TRUE(owner.Wait([&] { return owner.inStatus; }));
        }
        ZelPortalSessionStop(&handle);
        ZelPortalSessionRelease(&handle);
        /* Every other holder has let go: only the held callback keeps the session. */
        /* The held thread's own reference and its handler's. */
        ASSERT_TRUE(e2e::PollUntil([&] { return s->refCount.load() == 2; })) << where;
        // Opened only after the count has dropped to 2, so the held thread is sure to be the last.
        // The record may be gone from here on and must not be read again.
        owner.Open();
        EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; })) << where;
    }
}

TEST_F(ZelPortalSession_, FailedAllocationsInConstructionAndCommandContentsLeaveNothing)
{
    ZelTestAllocator allocator;
    Owner_ owner;
    // Each round allows one more allocation before failures begin, so the failure moves step by
    // step through construction. It stops at the first session that gets built with n above 0.
    for (int n = 0; n < 200; ++n)
    {
        Budget_(allocator, n);
        ZelPortalSession handle;
        ZelPortalSessionRecord* s =
            Build_(&handle, Timers(), allocator.get(), &owner, 1, "vm@host", "endpointId:e");
        Budget_(allocator, -1);
        if (s != nullptr)
            End_(&handle);
        // When construction fails there is no session to end, so it must have given back by itself
        // whatever it had already taken.
        ASSERT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; })) << n;
        if (s != nullptr && n > 0)
            break;
    }
    ZelPortalEntity entity;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&entity, "room-1", 1, "100", "Room", allocator.get()));
    ZelString id;
    ZelStringConstructCStr(&id, "endpoint", allocator.get());
    /* Each kind of contents, filled from texts and entities. */
    const std::vector<std::function<ZelPortalSessionCommand*(ZelPortalSessionCommand*)>> fills = {
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionLogInCmdConstruct_(c, "h", 1, "u", "p", "ca", nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionJoinAsyncCmdConstruct_(c, &entity, "1234", nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionEntityCmdConstruct_(c, &entity, 1, "key", nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionSearchCmdConstruct_(c, "q", 0, 0, 10, nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionEntitiesCmdConstruct_(c, &entity, "q", 3, nullptr, nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionCreateRoomCmdConstruct_(c, "n", "e", &entity, nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionDeleteRoomCmdConstruct_(c, &entity, nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionUpdatePasswordCmdConstruct_(c, "new", nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionConferenceCmdConstruct_(c, "c", "p", 1, nullptr, nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionGenericCmdConstruct_(c, "r", "9", &entity, nullptr); },
        [&](ZelPortalSessionCommand* c)
        { return ZelPortalSessionInviteCmdConstruct_(c, "c", "i", 2, nullptr); },
        [&](ZelPortalSessionCommand* c) { return ZelPortalSessionGenerateAuthTokenCmdConstruct_(c, &id, 0); },
    };
    // Runs parallel to fills: types[k] is the command type for the contents that fills[k] builds,
    // for example 1 for log-in and 42 for the token. Destruction goes by the type, so both lists
    // must keep the same order.
    const int32_t types[] = {1, 5, 6, 8, 10, 14, 15, 16, 19, 27, 41, 42};
    // The entity and the id come from the same allocator and stay alive through the loop, so each
    // round is compared with this count and not with zero.
    size_t baseline = allocator.LiveCount();
    for (size_t k = 0; k < fills.size(); ++k)
        for (int n = 0; n < 40; ++n)
        {
            Budget_(allocator, n);
            ZelPortalSessionCommand* c = ZelPortalSessionCommandConstruct_(types[k], allocator.get());
            // With n at 0 the command itself cannot be allocated and the fill is skipped. Higher
            // values let the fill fail part-way, and the destroy call below must then free what
            // was already copied.
            bool filled = c != nullptr && fills[k](c) != nullptr;
            Budget_(allocator, -1);
            ZelPortalSessionCommandDestroy_(c);
            ASSERT_EQ(baseline, allocator.LiveCount()) << types[k] << " " << n;
            if (filled)
                break;
        }
    ZelStringDestruct(&id);
    ZelPortalEntityDestruct(&entity);
}

TEST_F(ZelPortalSession_, OperationNamesMapToTheirTypes)
{
    // Adding and removing a contact share type 18. Matching is case-sensitive, so MuteAudio gives
    // 0, as do logIn, the empty name and the null name below.
    const struct
    {
        const char* name;
        int32_t type;
    } cases[] = {{"muteAudio", 19},
                 {"muteVideoServerAll", 24},
                 {"removeModeratorURL", 38},
                 {"addToMyContacts", 18},
                 {"removeFromMyContacts", 18},
                 {"generateAuthToken", 42},
                 {"getEntityByRoomKey", 43},
                 {"MuteAudio", 0},
                 {"logIn", 0},
                 {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.type, ZelPortalSessionCommandTypeFromName_(c.name)) << c.name;
    EXPECT_EQ(0, ZelPortalSessionCommandTypeFromName_(nullptr));

    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    // Type 17 can be constructed, but destruction does not support it and says so with one error
    // line.
    ZelPortalSessionCommand* c = ZelPortalSessionCommandConstruct_(17, ZelAllocatorGetDefault());
    ZelPortalSessionCommandDestroy_(c);
    EXPECT_EQ(1u, Count(log.Messages(), "Commandtype 17 not supported in destroy"));
}

} // namespace QUILO_UNITY_ID
} // namespace
