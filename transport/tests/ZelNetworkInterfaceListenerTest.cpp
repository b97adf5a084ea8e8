#include "transport/ZelNetworkInterfaceListener.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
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

const std::chrono::seconds kLimit(20);

/* The machine the manager sees: one record per (adapter, up, address). */
struct FakeRecord
{
    std::string name;
    bool up;
    std::string address;
};

std::mutex gMachineMutex;
std::vector<FakeRecord> gMachine;

void SetMachine(std::vector<FakeRecord> machine)
{
    std::lock_guard<std::mutex> lock(gMachineMutex);
    gMachine = std::move(machine);
}

ZelSocketAddress Ip(const char* text, uint16_t port = 0)
{
    ZelSocketAddress address;
    memset(&address, 0, sizeof(address));
    EXPECT_NE(ZelSocketAddressConstructIpFromString(&address, text), nullptr) << text;
    address.port = port;
    return address;
}

ZelBool FakeSnapshot(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    std::lock_guard<std::mutex> lock(gMachineMutex);
    for (const FakeRecord& r : gMachine)
    {
        ZelNetworkInterface record;
        ZelSocketAddress address = Ip(r.address.c_str());
        ZelNetworkInterfaceConstruct(&record, r.name.c_str(), r.up, ZEL_NETWORKINTERFACETYPE_WiredEthernet,
                                     &address, NULL, 0, allocator);
        ZelVectorPushBack(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
    }
    return ZEL_TRUE;
}

std::string Text(const ZelIpAddress* ip)
{
    ZelSocketAddress address;
    memset(&address, 0, sizeof(address));
    address.family = ip->family;
    memcpy(address.address, ip->address, sizeof(address.address));
    char text[64];
    ZelSocketAddressFormatIpCStr(&address, text, sizeof(text));
    return text;
}

/* What happened, in order: "<listener>:<address>" for removal callbacks, "pass" when the
 * observer heard a change. */
struct Journal
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    int passes = 0;
    int heardGeneration = 0; /* of the observer's start that made the last call */
    bool wrongThread = false;

    void Add(const std::string& event, bool pass = false)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        passes += pass;
        changed.notify_all();
    }
    template <typename P>
    bool Wait(P predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kLimit, [&] { return predicate(); });
    }
    bool WaitFor(const std::string& event)
    {
        return Wait([&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    int Passes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
};

struct Watcher;
typedef void (*Reaction)(Watcher* self);

struct Watcher
{
    std::string name;
    Journal* journal = nullptr;
    ZelNetworkInterfaceListener listener;
    bool alive = false;
    Reaction reaction = nullptr; /* runs inside the removal callback */
    void* context = nullptr;
    void* calledWith = nullptr; /* the object of the handle the callback got */
};

void OnRemoved(ZelNetworkInterfaceListener* listener, const ZelIpAddress* removed, void* userData)
{
    Watcher* w = static_cast<Watcher*>(userData);
    if (std::string(ZelThreadGetName(ZelThreadGetCurrent())) != "Network Interface Manager")
    {
        std::lock_guard<std::mutex> lock(w->journal->mutex);
        w->journal->wrongThread = true;
    }
    w->calledWith = listener->object;
    if (w->reaction)
        w->reaction(w);
    w->journal->Add(w->name + ":" + Text(removed));
}

/* One start of the observer: its first call is the one that start owes it. */
struct Registration
{
    Journal* journal;
    int generation;
};

/* A client of its own that hears every change. Started after the listeners' client, it is
 * called after it in each pass, so its call marks the listeners' decisions of that pass done. */
void OnObserved(ZelNetworkInterfaceManager*, const ZelVector<ZelNetworkInterface>*, void* userData)
{
    Registration* r = static_cast<Registration*>(userData);
    /* One step: a waiter woken by the generation must find the pass already journalled. */
    std::lock_guard<std::mutex> lock(r->journal->mutex);
    r->journal->heardGeneration = r->generation;
    r->journal->events.push_back("pass");
    ++r->journal->passes;
    r->journal->changed.notify_all();
}

class NetworkInterfaceListenerTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelLogInitialize()); }
    static void TearDownTestSuite() { ZelLogUninitialize(); }
    void SetUp() override
    {
        ASSERT_TRUE(ZelNetworkInterfaceManagerModuleInitialize());
        SetMachine({{"eth0", true, "192.0.2.10"}, {"eth1", true, "198.51.100.7"}});
        ZelNetworkInterfaceSetSnapshotFunction(FakeSnapshot);
        ASSERT_NE(ZelNetworkInterfaceListenerManagerConstruct(&manager, Alloc()), nullptr);
        ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&observer, Alloc()), nullptr);
        ZelNetworkInterfaceManagerSetOnlyActiveChanges(&observer, 0);
        ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(&observer, 0);
    }
    void TearDown() override
    {
        for (Watcher& w : watchers)
            if (w.alive)
                ZelNetworkInterfaceListenerDestruct(&w.listener);
        ZelNetworkInterfaceManagerDestruct(&observer);
        ZelNetworkInterfaceListenerManagerStop(&manager);
        ZelNetworkInterfaceListenerManagerDestruct(&manager);
        EXPECT_FALSE(journal.wrongThread) << "removal callbacks run on the interface manager's thread";
        ZelNetworkInterfaceSetSnapshotFunction(NULL);
        ZelNetworkInterfaceManagerModuleUninitialize();
    }

    Watcher* Make(const std::string& name)
    {
        watchers.emplace_back();
        Watcher* w = &watchers.back();
        w->name = name;
        w->journal = &journal;
        EXPECT_NE(ZelNetworkInterfaceListenerConstruct(&w->listener, &manager, OnRemoved, w, Alloc()),
                  nullptr);
        w->alive = true;
        return w;
    }
    Watcher* Watch(const std::string& name, const char* address, uint16_t port = 0)
    {
        Watcher* w = Make(name);
        ZelSocketAddress a = Ip(address, port);
        EXPECT_TRUE(ZelNetworkInterfaceListenerStart(&w->listener, &a)) << name;
        return w;
    }
    /* (Re)starts the observer behind the listeners' client and waits for the pass that owes
     * it its first call: a pass in which nothing changed. A pass already under way may call the
     * observer's earlier start first; that call is not the one waited for. */
    void QuietPass()
    {
        registrations.push_back({&journal, (int)registrations.size() + 1});
        Registration* r = &registrations.back();
        ZelNetworkInterfaceManagerStop(&observer);
        ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&observer, OnObserved, r));
        ASSERT_TRUE(journal.Wait([&] { return journal.heardGeneration == r->generation; }));
    }
    /* Changes the machine and waits for the pass that sees it. */
    void Change(std::vector<FakeRecord> machine)
    {
        int before = journal.Passes();
        SetMachine(std::move(machine));
        ZelNetworkInterfaceManagerPoll(&observer);
        ASSERT_TRUE(journal.Wait([&] { return journal.passes > before; }));
    }
    ZelNetworkInterfaceManager* Client()
    {
        ZelMutexLock(&manager.lock);
        ZelNetworkInterfaceManager* client = manager.client;
        ZelMutexUnlock(&manager.lock);
        return client;
    }
    bool HasClient() { return Client() != nullptr; }
    uint32_t WatchedAddresses()
    {
        ZelMutexLock(&manager.lock);
        uint32_t n = ZelHashMapSize(&manager.addresses);
        ZelMutexUnlock(&manager.lock);
        return n;
    }

    ZelNetworkInterfaceListenerManager manager;
    ZelNetworkInterfaceManager observer;
    Journal journal;
    std::list<Registration> registrations; /* outlive the observer's starts */
    std::list<Watcher> watchers;
};

TEST_F(NetworkInterfaceListenerTest, LostAddressCallsEachOfItsListenersOnceInStartOrder)
{
    Watcher* a = Watch("a", "192.0.2.10", 5060);
    Watcher* b = Watch("b", "192.0.2.10", 443); /* the port plays no role: same entry */
    Watch("c", "198.51.100.7");
    EXPECT_EQ(WatchedAddresses(), 2u);
    QuietPass();

    Change({{"eth1", true, "198.51.100.7"}});
    Change({{"eth1", true, "198.51.100.7"}, {"eth2", true, "203.0.113.1"}});
    std::vector<std::string> expected = {"pass", "a:192.0.2.10", "b:192.0.2.10", "pass", "pass"};
    EXPECT_EQ(journal.Events(), expected) << "reported in the pass that saw the loss, and only once";
    EXPECT_EQ(a->calledWith, a->listener.object);
    EXPECT_EQ(WatchedAddresses(), 1u);

    /* The callback left the listener stopped: it can watch another address. */
    ZelSocketAddress other = Ip("198.51.100.7");
    EXPECT_TRUE(ZelNetworkInterfaceListenerStart(&a->listener, &other));
    EXPECT_TRUE(ZelNetworkInterfaceListenerStart(&b->listener, &other));
    EXPECT_FALSE(ZelNetworkInterfaceListenerStart(&b->listener, &other)) << "already started";
    EXPECT_EQ(WatchedAddresses(), 1u);
}

TEST_F(NetworkInterfaceListenerTest, OnlyAnAddressNoUpInterfaceCarriesCountsAsLost)
{
    struct Case
    {
        const char* what;
        std::vector<FakeRecord> after;
        bool lost;
    } cases[] = {
        {"moves to another up interface", {{"wlan0", true, "192.0.2.10"}}, false},
        {"another address appears", {{"eth0", true, "192.0.2.10"}, {"eth0", true, "192.0.2.11"}}, false},
        {"its interface goes down", {{"eth0", false, "192.0.2.10"}}, true},
        {"down on one interface, up on another",
         {{"eth0", false, "192.0.2.10"}, {"eth1", true, "192.0.2.10"}},
         false},
        {"replaced by another address", {{"eth0", true, "192.0.2.11"}}, true},
        {"the same bytes under IPv6 only", {{"eth0", true, "::c000:20a"}}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SetMachine({{"eth0", true, "192.0.2.10"}});
        Watcher* w = Watch(c.what, "192.0.2.10");
        QuietPass();
        journal.Clear();
        Change(c.after);
        std::vector<std::string> expected;
        if (c.lost)
            expected.push_back(std::string(c.what) + ":192.0.2.10");
        expected.push_back("pass");
        EXPECT_EQ(journal.Events(), expected);
        ZelNetworkInterfaceListenerStop(&w->listener);
        EXPECT_FALSE(HasClient());
    }
}

TEST_F(NetworkInterfaceListenerTest, EveryLoopbackAddressStaysWhileTheLoopbackInterfaceIsUp)
{
    /* Only 127.0.0.1 is listed, yet the host answers on all of 127.0.0.0/8. */
    SetMachine({{"lo", true, "127.0.0.1"}, {"eth0", true, "192.0.2.10"}});
    Watch("lo2", "127.0.0.2");
    QuietPass();
    EXPECT_EQ(journal.Events(), std::vector<std::string>{"pass"}) << "not lost when first checked";
    journal.Clear();

    Change({{"lo", true, "127.0.0.1"}, {"eth0", true, "192.0.2.11"}});
    EXPECT_EQ(journal.Events(), std::vector<std::string>{"pass"});
    journal.Clear();
    Change({{"lo", false, "127.0.0.1"}, {"eth0", true, "192.0.2.11"}});
    std::vector<std::string> expected = {"lo2:127.0.0.2", "pass"};
    EXPECT_EQ(journal.Events(), expected);
}

TEST_F(NetworkInterfaceListenerTest, LinkLocalLossIsReportedOnePassLater)
{
    SetMachine({{"eth0", true, "192.0.2.10"}, {"eth0", true, "fe80::1"}});
    Watch("ll", "fe80::1");
    QuietPass();
    journal.Clear();

    Change({{"eth0", true, "192.0.2.10"}});
    ZelNetworkInterfaceManagerPoll(&observer);
    ASSERT_TRUE(journal.WaitFor("ll:fe80::1"));
    std::vector<std::string> expected = {"pass", "ll:fe80::1"};
    EXPECT_EQ(journal.Events(), expected);
}

TEST_F(NetworkInterfaceListenerTest, AddressAlreadyMissingAtStart)
{
    /* The Start that creates the client: its first call checks the address, no change needed. */
    Watch("first", "203.0.113.5");
    ASSERT_TRUE(journal.WaitFor("first:203.0.113.5"));
    QuietPass(); /* that pass is over */
    EXPECT_FALSE(HasClient()) << "the last address went with it";

    /* Once the client had its first call, a missing address waits for the next change. */
    Watch("present", "192.0.2.10");
    QuietPass();
    Watch("late", "203.0.113.6");
    QuietPass();
    journal.Clear();
    Change({{"eth0", true, "192.0.2.10"}, {"eth1", true, "198.51.100.8"}});
    std::vector<std::string> expected = {"late:203.0.113.6", "pass"};
    EXPECT_EQ(journal.Events(), expected);
}

TEST_F(NetworkInterfaceListenerTest, ClientIsHeldExactlyWhileAnAddressIsWatched)
{
    Watcher* a = Make("a");
    Watcher* b = Make("b");
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b->listener)) << "never started";
    EXPECT_FALSE(HasClient());

    ZelSocketAddress x = Ip("192.0.2.10");
    ZelSocketAddress y = Ip("198.51.100.7");
    ASSERT_TRUE(ZelNetworkInterfaceListenerStart(&a->listener, &x));
    ZelNetworkInterfaceManager* first = Client();
    EXPECT_NE(first, nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceListenerStart(&b->listener, &y));
    EXPECT_EQ(Client(), first);
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&a->listener));
    EXPECT_TRUE(HasClient());
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b->listener));
    EXPECT_FALSE(HasClient());
    EXPECT_EQ(WatchedAddresses(), 0u);
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b->listener)) << "a second Stop is harmless";

    /* A fresh client, and b, stopped twice, still hears its address go. */
    ASSERT_TRUE(ZelNetworkInterfaceListenerStart(&b->listener, &y));
    EXPECT_TRUE(HasClient());
    QuietPass();
    Change({{"eth0", true, "192.0.2.10"}});
    EXPECT_TRUE(journal.WaitFor("b:198.51.100.7"));
    EXPECT_FALSE(HasClient());

    /* A stopped manager takes no more listeners; existing ones can still be stopped. */
    ASSERT_TRUE(ZelNetworkInterfaceListenerStart(&a->listener, &x));
    ZelNetworkInterfaceListenerManagerStop(&manager);
    EXPECT_FALSE(HasClient());
    EXPECT_FALSE(ZelNetworkInterfaceListenerStart(&b->listener, &x));
    ZelNetworkInterfaceListener refused;
    EXPECT_EQ(ZelNetworkInterfaceListenerConstruct(&refused, &manager, OnRemoved, b, Alloc()), nullptr);
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&a->listener));
}

/* Inside its callback "a" stops "b" (not called yet), destroys its own handle, and tries to
 * watch the address being removed again; "c" moves to another address from its callback. */
TEST_F(NetworkInterfaceListenerTest, CallbackMayStopAndDestroyListeners)
{
    Watcher* a = Watch("a", "192.0.2.10");
    Watcher* b = Watch("b", "192.0.2.10");
    Watcher* c = Watch("c", "192.0.2.10");
    a->context = b;
    a->reaction = [](Watcher* self)
    {
        Watcher* other = static_cast<Watcher*>(self->context);
        EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&other->listener));
        ZelSocketAddress same = Ip("192.0.2.10");
        EXPECT_FALSE(ZelNetworkInterfaceListenerStart(&other->listener, &same)) << "address being removed";
        ZelNetworkInterfaceListenerDestruct(&self->listener);
        self->alive = false;
    };
    c->reaction = [](Watcher* self)
    {
        ZelSocketAddress next = Ip("198.51.100.7");
        EXPECT_TRUE(ZelNetworkInterfaceListenerStart(&self->listener, &next));
        self->reaction = nullptr;
    };
    QuietPass();
    journal.Clear();

    Change({{"eth1", true, "198.51.100.7"}});
    std::vector<std::string> expected = {"a:192.0.2.10", "c:192.0.2.10", "pass"};
    EXPECT_EQ(journal.Events(), expected);
    EXPECT_EQ(WatchedAddresses(), 1u);
    EXPECT_TRUE(HasClient()) << "c watches 198.51.100.7 now";

    journal.Clear();
    Change({{"eth0", true, "192.0.2.10"}});
    expected = {"c:198.51.100.7", "pass"};
    EXPECT_EQ(journal.Events(), expected);
}

/* While "a"'s callback runs, another thread stops "b" (so it is not called) and then "a",
 * which must not return before a's callback has. */
TEST_F(NetworkInterfaceListenerTest, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    struct Gate
    {
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        ZelNetworkInterfaceListenerImpl* impl = nullptr;
    } gate;
    Watcher* a = Watch("a", "192.0.2.10");
    Watcher* b = Watch("b", "192.0.2.10");
    gate.impl = static_cast<ZelNetworkInterfaceListenerImpl*>(a->listener.object);
    a->context = &gate;
    a->reaction = [](Watcher* self)
    {
        Gate* g = static_cast<Gate*>(self->context);
        g->entered = true;
        /* Hold on until the stopper is waiting in the guard. */
        auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!ZelCallbackGuardIsDisabled(&g->impl->guard) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        g->finished = true;
    };
    QuietPass();
    journal.Clear();

    SetMachine({{"eth1", true, "198.51.100.7"}});
    ZelNetworkInterfaceManagerPoll(&observer);
    bool finishedWhenStopReturned = false;
    std::thread stopper(
        [&]
        {
            auto deadline = std::chrono::steady_clock::now() + kLimit;
            while (!gate.entered && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b->listener));
            EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&a->listener));
            finishedWhenStopReturned = gate.finished;
        });
    stopper.join();
    EXPECT_TRUE(gate.entered);
    EXPECT_TRUE(finishedWhenStopReturned);
    ASSERT_TRUE(journal.WaitFor("pass"));
    std::vector<std::string> expected = {"a:192.0.2.10", "pass"};
    EXPECT_EQ(journal.Events(), expected);
}

/* A Stop that has shut the guard but not yet got the lock when the pass reaches its listener:
 * the listener is not called, and that Stop must find it no longer registered. */
TEST_F(NetworkInterfaceListenerTest, ListenerWhoseStopIsUnderWayIsSkipped)
{
    Watch("a", "192.0.2.10");
    Watcher* b = Watch("b", "192.0.2.10");
    QuietPass();
    journal.Clear();
    ZelCallbackGuardDisable(&static_cast<ZelNetworkInterfaceListenerImpl*>(b->listener.object)->guard);

    Change({{"eth1", true, "198.51.100.7"}});
    std::vector<std::string> expected = {"a:192.0.2.10", "pass"};
    EXPECT_EQ(journal.Events(), expected);
    EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&b->listener));

    /* That Stop opened the guard again. */
    ZelSocketAddress y = Ip("198.51.100.7");
    ASSERT_TRUE(ZelNetworkInterfaceListenerStart(&b->listener, &y));
    QuietPass();
    journal.Clear();
    Change({{"eth0", true, "192.0.2.10"}});
    expected = {"b:198.51.100.7", "pass"};
    EXPECT_EQ(journal.Events(), expected);
}

/* Listeners come and go on one thread while passes remove and restore their address. */
TEST_F(NetworkInterfaceListenerTest, StartStopAndDestroyRaceRemovalPasses)
{
    const int kListeners = 4;
    const int kPasses = 40;
    std::vector<Watcher*> ws;
    for (int i = 0; i < kListeners; ++i)
        ws.push_back(Make("w" + std::to_string(i)));
    Watch("anchor", "198.51.100.7");
    QuietPass();

    std::atomic<bool> done{false};
    std::thread churn(
        [&]
        {
            ZelSocketAddress x = Ip("192.0.2.10");
            for (unsigned round = 0; !done; ++round)
            {
                Watcher* w = ws[round % kListeners];
                ZelNetworkInterfaceListenerStart(&w->listener, &x);
                if (round % 3 == 0)
                    ZelNetworkInterfaceListenerStop(&ws[(round + 1) % kListeners]->listener);
                if (round % 7 == 0)
                {
                    /* Drop the last handle while a pass may be walking its entry. */
                    ZelNetworkInterfaceListenerDestruct(&w->listener);
                    ASSERT_NE(
                        ZelNetworkInterfaceListenerConstruct(&w->listener, &manager, OnRemoved, w, Alloc()),
                        nullptr);
                }
            }
        });
    for (int i = 0; i < kPasses; ++i)
        Change(i % 2 ? std::vector<FakeRecord>{{"eth0", true, "192.0.2.10"}, {"eth1", true, "198.51.100.7"}}
                     : std::vector<FakeRecord>{{"eth1", true, "198.51.100.7"}});
    done = true;
    churn.join();
    for (Watcher* w : ws)
        EXPECT_TRUE(ZelNetworkInterfaceListenerStop(&w->listener));
    EXPECT_EQ(WatchedAddresses(), 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
