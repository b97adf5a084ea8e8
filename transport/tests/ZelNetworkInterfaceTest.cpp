#include "transport/ZelIpAddress.h"
#include "transport/ZelNetworkInterfaceManager.h"

#include "Zel/Os/ZelLog.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

TEST(NetworkInterface, LoopbackIsListedWithItsAddress)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, Alloc());
    ASSERT_TRUE(ZelNetworkInterfaceGetInterfaces(&interfaces, Alloc()));
    bool found = false;
    for (const ZelNetworkInterface* r = interfaces.begin; r != interfaces.end; ++r)
    {
        char text[64];
        ZelSocketAddressFormatIpCStr(&r->address, text, sizeof(text));
        if (r->type == ZEL_NETWORKINTERFACETYPE_Loopback && r->up && std::string(text) == "127.0.0.1")
        {
            found = true;
            EXPECT_FALSE(ZelNetworkInterfaceIsActive(r));
        }
    }
    EXPECT_TRUE(found);
    ZelVectorDestruct(&interfaces);
    EXPECT_STREQ(ZelNetworkInterfaceTypeToString(ZEL_NETWORKINTERFACETYPE_WiFi), "WiFi");
    EXPECT_STREQ(ZelNetworkInterfaceTypeToString(7), "invalid type");
}

/* The loopback's addresses in a network namespace of its own, as text; "" when it gives no record
   with an address, "-" when it gives none at all. */
std::string LoopbackAddresses_()
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, Alloc());
    if (!ZelNetworkInterfaceGetInterfaces(&interfaces, Alloc()))
        return "<fails>";
    std::string text = "-";
    for (const ZelNetworkInterface* r = interfaces.begin; r != interfaces.end; ++r)
    {
        if (r->type != ZEL_NETWORKINTERFACETYPE_Loopback)
            continue;
        if (text == "-")
            text.clear();
        char ip[64] = "";
        if (!ZelSocketAddressIsUnspecified(&r->address))
            ZelSocketAddressFormatIpCStr(&r->address, ip, sizeof(ip));
        text += std::string(text.empty() ? "" : " ") + ip;
    }
    ZelVectorDestruct(&interfaces);
    return text;
}

/* Addresses still being checked, found duplicate or deprecated are left out, and an up adapter that
   has no other gives no record. Run as root in a network namespace, where a deprecated address is
   one command away. */
TEST(NetworkInterface, DeprecatedAddressesAreLeftOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0 ||
                system("ip link set lo up && ip -6 addr add 2001:db8::1/128 dev lo preferred_lft 0 && "
                       "ip -6 addr add 2001:db8::2/128 dev lo nodad") != 0)
                _exit(2);
            std::string all = LoopbackAddresses_();
            if (all.find("2001:db8::2") == std::string::npos || all.find("127.0.0.1") == std::string::npos)
            {
                fprintf(stderr, "usable addresses missing: %s\n", all.c_str());
                _exit(3);
            }
            if (all.find("2001:db8::1") != std::string::npos)
            {
                fprintf(stderr, "deprecated address listed: %s\n", all.c_str());
                _exit(4);
            }
            if (system("ip addr del 127.0.0.1/8 dev lo && ip -6 addr del ::1/128 dev lo && "
                       "ip -6 addr del 2001:db8::2/128 dev lo") != 0)
                _exit(2);
            std::string none = LoopbackAddresses_();
            if (none != "-")
            {
                fprintf(stderr, "an adapter with only a deprecated address gave: [%s]\n", none.c_str());
                _exit(5);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

/* However many addresses an adapter holds, each is a record of its own: a socket bound to the
   last of them must not read as lost. */
TEST(NetworkInterface, EveryAddressOfAnAdapterIsListed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0 ||
                system("ip link set lo up && for i in $(seq 1 80); do ip addr add 10.9.0.$i/32 dev lo || "
                       "exit 1; done") != 0)
                _exit(2);
            std::string all = LoopbackAddresses_();
            for (int i = 1; i <= 80; ++i)
                if ((" " + all + " ").find(" 10.9.0." + std::to_string(i) + " ") == std::string::npos)
                {
                    fprintf(stderr, "10.9.0.%d missing: %s\n", i, all.c_str());
                    _exit(3);
                }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

void PrintErrorLine_(ZelLogListener*, const ZelLogRecord* record)
{
    fprintf(stderr, "[%s]\n", record->message);
}

/* Out of descriptors the system cannot list its adapters: the snapshot fails empty and says so. */
TEST(NetworkInterface, AFailedListingIsReportedWithTheSystemError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ZelLogRegisterCategory("ZelNetworkInterface", "Local network addresses and interfaces");
            ZelLogListener listener;
            ZelLogListenerConstruct(&listener, PrintErrorLine_, NULL, Alloc());
            if (!ZelLogListenerApplyFilter(&listener, "error@ZelNetworkInterface", ZEL_FALSE) ||
                !ZelLogAddListener(&listener))
                _exit(2);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(2);
            while (open("/dev/null", O_RDONLY) >= 0)
            {
            }
            ZelVector<ZelNetworkInterface> interfaces;
            ZelVectorConstructDefault(&interfaces, Alloc());
            ZelBool ok = ZelNetworkInterfaceGetInterfaces(&interfaces, Alloc());
            _exit(!ok && ZelVectorSize(&interfaces) == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "\\[GetAdaptersAddresses failed: error #24\\]");
}

/* The machine as the tests describe it: a list of (address or "" for a down adapter). */
std::mutex gMachineMutex;
std::vector<std::string> gMachine;

ZelBool FakeSnapshot(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    std::lock_guard<std::mutex> lock(gMachineMutex);
    for (const std::string& a : gMachine)
    {
        ZelNetworkInterface record;
        ZelSocketAddress address;
        memset(&address, 0, sizeof(address));
        if (a.empty())
            ZelNetworkInterfaceConstructWithoutAddress(&record, "eth1", ZEL_NETWORKINTERFACETYPE_WiredEthernet, NULL, 0,
                                                       allocator);
        else
        {
            EXPECT_NE(ZelSocketAddressConstructIpFromString(&address, a.c_str()), nullptr);
            ZelNetworkInterfaceConstruct(&record, "eth0", ZEL_TRUE, ZEL_NETWORKINTERFACETYPE_WiredEthernet, &address,
                                         NULL, 0, allocator);
        }
        ZelVectorPushBack(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
    }
    return ZEL_TRUE;
}

struct Client
{
    ZelNetworkInterfaceManager manager;
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    size_t lastCount = 0;
    bool WaitCalls(int n, int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return calls >= n; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

void OnChange(ZelNetworkInterfaceManager*, const ZelVector<ZelNetworkInterface>* interfaces, void* data)
{
    Client* c = static_cast<Client*>(data);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->calls++;
    c->lastCount = ZelVectorSize(interfaces);
    c->changed.notify_all();
}

class NetworkInterfaceManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelLogInitialize()); }
    void SetUp() override
    {
        ASSERT_TRUE(ZelNetworkInterfaceManagerModuleInitialize());
        SetMachine({"192.0.2.10"});
        ZelNetworkInterfaceSetSnapshotFunction(FakeSnapshot);
    }
    void TearDown() override
    {
        ZelNetworkInterfaceSetSnapshotFunction(NULL);
        ZelNetworkInterfaceManagerModuleUninitialize();
    }
    void SetMachine(std::vector<std::string> machine)
    {
        std::lock_guard<std::mutex> lock(gMachineMutex);
        gMachine = machine;
    }
};

TEST_F(NetworkInterfaceManagerTest, ChangesReachTheClientsThatCare)
{
    Client plain;
    Client all;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&plain.manager, Alloc()), nullptr);
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&all.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerSetOnlyActiveChanges(&all.manager, 0));
    ASSERT_TRUE(ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(&all.manager, 0));

    /* A new client hears once even though nothing changed. */
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&plain.manager, OnChange, &plain));
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&all.manager, OnChange, &all));
    ASSERT_TRUE(plain.WaitCalls(1));
    ASSERT_TRUE(all.WaitCalls(1));
    EXPECT_TRUE(ZelNetworkInterfaceManagerIsStarted(&plain.manager));

    /* A new active address. */
    SetMachine({"192.0.2.10", "198.51.100.7"});
    ZelNetworkInterfaceManagerPoll(&plain.manager);
    ASSERT_TRUE(plain.WaitCalls(2));
    ASSERT_TRUE(all.WaitCalls(2));
    EXPECT_EQ(plain.lastCount, 2u);
    ZelVector<ZelNetworkInterface> copy;
    ZelVectorConstructDefault(&copy, Alloc());
    EXPECT_TRUE(ZelNetworkInterfaceManagerGetInterfaces(&plain.manager, &copy));
    EXPECT_EQ(ZelVectorSize(&copy), 2u);
    ZelVectorDestruct(&copy);

    /* Only a link-local address appears: the (1, 1) client hears a pass later, (0, 0) at once. */
    SetMachine({"192.0.2.10", "198.51.100.7", "fe80::1"});
    ZelNetworkInterfaceManagerPoll(&plain.manager);
    ASSERT_TRUE(all.WaitCalls(3));
    EXPECT_EQ(plain.Calls(), 2);
    ZelNetworkInterfaceManagerPoll(&plain.manager);
    ASSERT_TRUE(plain.WaitCalls(3));

    /* A down adapter is a trivial change: only the client that asked for every change hears it. */
    SetMachine({"192.0.2.10", "198.51.100.7", "fe80::1", ""});
    ZelNetworkInterfaceManagerPoll(&plain.manager);
    ASSERT_TRUE(all.WaitCalls(4));
    ZelNetworkInterfaceManagerPoll(&plain.manager);
    ZelNetworkInterfaceManagerPoll(&all.manager);
    EXPECT_EQ(plain.Calls(), 3);

    ZelNetworkInterfaceManagerDestruct(&all.manager);
    ZelNetworkInterfaceManagerDestruct(&plain.manager);
}

void DestroyOwnHandle(ZelNetworkInterfaceManager* manager, const ZelVector<ZelNetworkInterface>*, void* data)
{
    ZelNetworkInterfaceManagerDestruct(manager);
    Client* c = static_cast<Client*>(data);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->calls++;
    c->changed.notify_all();
}

TEST_F(NetworkInterfaceManagerTest, LastHandleMayGoFromItsOwnCallback)
{
    Client client;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&client.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&client.manager, DestroyOwnHandle, &client));
    ASSERT_TRUE(client.WaitCalls(1));
    /* The parked implementation goes with the next start elsewhere, or the module's stop. */
    Client next;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&next.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&next.manager, OnChange, &next));
    ASSERT_TRUE(next.WaitCalls(1));
    ZelNetworkInterfaceManagerDestruct(&next.manager);
}

void DestroyOwnHandleAndModule(ZelNetworkInterfaceManager* manager, const ZelVector<ZelNetworkInterface>*,
                               void* data)
{
    ZelNetworkInterfaceManagerDestruct(manager);
    ZelNetworkInterfaceManagerModuleUninitialize();
    Client* c = static_cast<Client*>(data);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->calls++;
    c->changed.notify_all();
}

/* A joined thread can linger in the process's task list for a moment after the join returns. */
bool ManagerThreadGone()
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (e2e::ThreadsNamed("Network Interfa") != 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return e2e::ThreadsNamed("Network Interfa") == 0;
}

/* The engine's last stop can run inside a client's callback, taking the module down on the manager
 * thread itself: that thread must still finish its pass on a live implementation, and the module's
 * next start joins it. */
TEST_F(NetworkInterfaceManagerTest, ModuleStoppedFromTheLastCallbackLetsItsThreadFinishAndEnd)
{
    Client client;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&client.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&client.manager, DestroyOwnHandleAndModule, &client));
    ASSERT_TRUE(client.WaitCalls(1));
    ASSERT_TRUE(ZelNetworkInterfaceManagerModuleInitialize());
    EXPECT_TRUE(ManagerThreadGone());
    Client next;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&next.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&next.manager, OnChange, &next));
    EXPECT_TRUE(next.WaitCalls(1));
    ZelNetworkInterfaceManagerDestruct(&next.manager);
}

void ExitUnlessManagerThreadGone()
{
    if (!ManagerThreadGone())
        _exit(3);
}

void StopOwnHandle(ZelNetworkInterfaceManager* manager, const ZelVector<ZelNetworkInterface>*, void* data)
{
    ZelNetworkInterfaceManagerStop(manager);
    Client* c = static_cast<Client*>(data);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->calls++;
    c->changed.notify_all();
}

/* The last client stopped from its own callback leaves the thread idle; with no start or stop after
 * it, the handle's destruct from outside still ends and joins the thread. */
TEST_F(NetworkInterfaceManagerTest, StoppedFromItsOwnCallbackTheThreadEndsWithTheHandle)
{
    Client client;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&client.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&client.manager, StopOwnHandle, &client));
    ASSERT_TRUE(client.WaitCalls(1));
    EXPECT_FALSE(ZelNetworkInterfaceManagerIsStarted(&client.manager));
    ZelNetworkInterfaceManagerDestruct(&client.manager);
    EXPECT_TRUE(ManagerThreadGone());
    EXPECT_EQ(client.Calls(), 1);
}

/* Passes of the manager thread's loop, seen as the snapshots it takes off the test's thread. */
std::mutex gPassMutex;
std::condition_variable gPassChanged;
int gPasses = 0;
std::thread::id gTestThread;

ZelBool CountedSnapshot(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    if (std::this_thread::get_id() != gTestThread)
    {
        std::lock_guard<std::mutex> lock(gPassMutex);
        gPasses++;
        gPassChanged.notify_all();
    }
    return FakeSnapshot(interfaces, allocator);
}

bool WaitPasses(int n)
{
    std::unique_lock<std::mutex> lock(gPassMutex);
    return gPassChanged.wait_for(lock, std::chrono::seconds(10), [&] { return gPasses >= n; });
}

/* The last client stopped from its own callback leaves the thread waiting without limit; a client
 * started after that must still be called without any poll. */
TEST_F(NetworkInterfaceManagerTest, AStartWakesAThreadLeftIdleWithoutClients)
{
    {
        std::lock_guard<std::mutex> lock(gPassMutex);
        gPasses = 0;
        gTestThread = std::this_thread::get_id();
    }
    ZelNetworkInterfaceSetSnapshotFunction(CountedSnapshot);
    Client first;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&first.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&first.manager, StopOwnHandle, &first));
    ASSERT_TRUE(first.WaitCalls(1));
    /* The second pass finds no client and settles into the unlimited wait. Its snapshot runs under
     * the lock that the next start takes, so that start comes only once the pass is over. */
    ASSERT_TRUE(WaitPasses(2));
    Client next;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&next.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&next.manager, OnChange, &next));
    EXPECT_TRUE(next.WaitCalls(1)) << "the idle thread was not woken for the new client";
    ZelNetworkInterfaceManagerDestruct(&next.manager);
    ZelNetworkInterfaceManagerDestruct(&first.manager);
    EXPECT_EQ(first.Calls(), 1);
}

/* With no later start or stop at all, the process's exit joins the thread (the thread sanitizer
 * reports a thread that ended unjoined). */
TEST_F(NetworkInterfaceManagerTest, ModuleStoppedFromTheLastCallbackIsJoinedAtExitAtTheLatest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit(ExitUnlessManagerThreadGone);
            Client client;
            if (ZelNetworkInterfaceManagerConstruct(&client.manager, Alloc()) == NULL ||
                !ZelNetworkInterfaceManagerStart(&client.manager, DestroyOwnHandleAndModule, &client) ||
                !client.WaitCalls(1))
                _exit(2);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

/* The module goes down while a client is still started: its thread goes with it; the handle stays
 * usable for what needs no thread, and its destruct after the module's stop is safe. */
TEST_F(NetworkInterfaceManagerTest, ModuleStoppedUnderALiveHandleJoinsItsThread)
{
    Client client;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&client.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&client.manager, OnChange, &client));
    ASSERT_TRUE(client.WaitCalls(1));
    ZelNetworkInterfaceManagerModuleUninitialize();
    EXPECT_TRUE(ManagerThreadGone());

    EXPECT_TRUE(ZelNetworkInterfaceManagerIsStarted(&client.manager));
    ZelNetworkInterfaceManagerStop(&client.manager);
    EXPECT_FALSE(ZelNetworkInterfaceManagerStart(&client.manager, OnChange, &client)) << "no thread after the stop";
    Client late;
    EXPECT_EQ(ZelNetworkInterfaceManagerConstruct(&late.manager, Alloc()), nullptr);
    EXPECT_EQ(e2e::ThreadsNamed("Network Interfa"), 0);
    ZelNetworkInterfaceManagerDestruct(&client.manager);
    EXPECT_EQ(client.Calls(), 1);
}

/* A snapshot the test holds up while a thread is inside it. */
struct SnapshotGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool entered = false;
    bool open = false;
};
SnapshotGate gGate;

ZelBool GatedSnapshot(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        if (gGate.armed)
        {
            gGate.armed = false;
            gGate.entered = true;
            gGate.changed.notify_all();
            gGate.changed.wait(lock, [] { return gGate.open; });
        }
    }
    return FakeSnapshot(interfaces, allocator);
}

void ArmGateAndDestroyOwnHandle(ZelNetworkInterfaceManager* manager,
                                const ZelVector<ZelNetworkInterface>* interfaces, void* data)
{
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.armed = true;
    }
    DestroyOwnHandle(manager, interfaces, data);
}

/* A snapshot can take long on a busy machine. A caller that must wait for it (here a stop that checks
 * the parked implementation) must not hold up the handles that other threads make meanwhile. */
TEST_F(NetworkInterfaceManagerTest, ConstructDoesNotWaitBehindASnapshotInProgress)
{
    /* A handle kept across the module's restart belongs to the implementation before it. */
    Client old;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&old.manager, Alloc()), nullptr);
    ZelNetworkInterfaceManagerModuleUninitialize();
    ASSERT_TRUE(ZelNetworkInterfaceManagerModuleInitialize());
    ZelNetworkInterfaceSetSnapshotFunction(GatedSnapshot);

    /* The new implementation's last handle goes from its callback, so it stays parked with its thread
     * polling; the next poll's snapshot is held up. */
    Client parked;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&parked.manager, Alloc()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&parked.manager, ArmGateAndDestroyOwnHandle, &parked));
    bool entered;
    {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        entered = gGate.changed.wait_for(lock, std::chrono::seconds(10), [] { return gGate.entered; });
    }
    EXPECT_TRUE(entered);

    std::thread stopper([&] { ZelNetworkInterfaceManagerStop(&old.manager); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Client fresh;
    std::mutex mutex;
    std::condition_variable madeChanged;
    bool done = false;
    bool made = false;
    std::thread maker(
        [&]
        {
            bool ok = ZelNetworkInterfaceManagerConstruct(&fresh.manager, Alloc()) != NULL;
            std::lock_guard<std::mutex> lock(mutex);
            made = ok;
            done = true;
            madeChanged.notify_all();
        });
    bool quick;
    {
        std::unique_lock<std::mutex> lock(mutex);
        quick = madeChanged.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    EXPECT_TRUE(quick) << "the construct waited for the snapshot";
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
        gGate.changed.notify_all();
    }
    maker.join();
    stopper.join();
    EXPECT_TRUE(parked.WaitCalls(1));
    ASSERT_TRUE(made);
    ZelNetworkInterfaceManagerDestruct(&fresh.manager);
    ZelNetworkInterfaceManagerDestruct(&old.manager);
    EXPECT_TRUE(ManagerThreadGone());
}

/* Handles come and go on several threads at once, so the last one often stops the thread just as
 * another starts: every start must be served, and no thread may outlive its implementation. */
TEST_F(NetworkInterfaceManagerTest, HandlesComingAndGoingOnManyThreadsAreEachServed)
{
    const int kThreads = 2;
    const int kRounds = 1000;
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
    std::atomic<int> unserved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round)
            {
                Client client;
                if (ZelNetworkInterfaceManagerConstruct(&client.manager, Alloc()) == NULL)
                {
                    unserved++;
                    continue;
                }
                if (!ZelNetworkInterfaceManagerStart(&client.manager, OnChange, &client) || !client.WaitCalls(1))
                    unserved++;
                ZelNetworkInterfaceManagerDestruct(&client.manager);
            }
            std::lock_guard<std::mutex> lock(mutex);
            done++;
            finished.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        /* A stop that joins a thread record reused by a start hangs for good: fail loudly instead. */
        if (!finished.wait_for(lock, std::chrono::seconds(300), [&] { return done == kThreads; }))
        {
            fprintf(stderr, "the interface manager's start and stop deadlocked\n");
            abort();
        }
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(unserved.load(), 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
