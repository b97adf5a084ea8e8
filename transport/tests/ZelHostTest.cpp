/*
 * Exercises host text parsing, address lookup, NAT64 prefix discovery and the service that
 * resolves names on a thread pool and reports through callbacks. A fake resolver, reached through
 * a global pointer, answers from a table and can block on one name, which holds the pool's single
 * thread at a known point. The service tests use that to place cancel and stop before, during and
 * after a job or its callback. Condition variables, polled flags and waiter counts fix the order
 * of events between the threads.
 */
#include "transport/ZelHost.h"
#include "transport/ZelHostService.h"
#include "tests/support/AwaitWaiter.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

// The port is assigned after parsing, so the argument wins over anything the text says.
ZelSocketAddress Address(const char* text, uint16_t port = 0)
{
    ZelSocketAddress a;
    memset(&a, 0, sizeof(a));
    EXPECT_NE(ZelSocketAddressConstructIpFromString(&a, text), nullptr) << text;
    a.port = port;
    return a;
}

std::string Text(const ZelSocketAddress& a)
{
    char buffer[128];
    ZelSocketAddressFormatCStr(&a, buffer, sizeof(buffer));
    return buffer;
}

/* A resolver the test controls: it records its calls and answers from a fixed table. */
struct FakeResolver
{
    // Lookups may run on a pool thread while the test thread waits or releases, hence the lock.
    // The condition variable signals both ways: blocking tells the test that a lookup has arrived,
    // and blocked turning false lets that lookup go on.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    uint32_t lastFlags = 0;
    int32_t lastFamily = -1;
    bool blocked = false; /* "slow.example" waits until released */
    bool blocking = false;
};
// The lookup is a plain function whose data pointer belongs to its caller, so it finds the current
// test's resolver here. Null unless the test called UseFake.
FakeResolver* gFake = nullptr;

int FakeLookup(const char* name, int32_t family, uint32_t flags, ZelHostLookupVisit visit, void* data, char* message,
               size_t size)
{
    {
        // The inner scope drops the lock before the answers are visited, so the caller's visit
        // function does not run with it held.
        std::unique_lock<std::mutex> lock(gFake->mutex);
        gFake->calls++;
        gFake->lastFlags = flags;
        gFake->lastFamily = family;
        if (strcmp(name, "slow.example") == 0)
        {
            // Announced before the wait so that StartSlow knows the pool thread is inside the
            // lookup. The wait gives up the mutex while it sleeps, which lets ReleaseSlow take it
            // and clear blocked.
            gFake->blocking = true;
            gFake->changed.notify_all();
            gFake->changed.wait(lock, [] { return !gFake->blocked; });
        }
    }
    std::vector<std::string> answers;
    if (strcmp(name, "ipv4only.arpa") == 0)
        answers = {"64:ff9b::192.0.0.170", "64:ff9b::192.0.0.171"};
    else if (strcmp(name, "two.example") == 0 || strcmp(name, "slow.example") == 0)
        answers = {"192.0.2.1", "2001:db8::1"};
    else if (strcmp(name, "three.example") == 0)
        answers = {"192.0.2.1", "192.0.2.2", "2001:db8::1"};
    else
    {
        snprintf(message, size, "no such name");
        return ZEL_HOST_LOOKUP_NOTFOUND;
    }
    for (const std::string& a : answers)
    {
        // The port fields stay zero, so a port seen in a result was put there by the host code and
        // not by this lookup.
        struct sockaddr_in v4;
        struct sockaddr_in6 v6;
        memset(&v4, 0, sizeof(v4));
        memset(&v6, 0, sizeof(v6));
        // inet_pton returns 1 only when the text is valid for the given family, so each answer is
        // tried as IPv4 first and then as IPv6.
        if (inet_pton(AF_INET, a.c_str(), &v4.sin_addr) == 1)
        {
            v4.sin_family = AF_INET;
            visit(data, (const struct sockaddr*)&v4);
        }
        else if (inet_pton(AF_INET6, a.c_str(), &v6.sin6_addr) == 1)
        {
            v6.sin6_family = AF_INET6;
            visit(data, (const struct sockaddr*)&v6);
        }
    }
    return ZEL_HOST_LOOKUP_OK;
}

class HostTest : public ::testing::Test
{
protected:
    FakeResolver fake_;
    static void SetUpTestSuite() { ASSERT_TRUE(ZelLogInitialize()); }
    void UseFake()
    {
        // The pointer is set before the function is installed because FakeLookup dereferences it
        // unchecked. TearDown goes the other way round and removes the function first.
        gFake = &fake_;
        ZelHostSetLookupFunction(FakeLookup);
    }
    void TearDown() override
    {
        ZelHostSetLookupFunction(nullptr);
        gFake = nullptr;
    }
};

TEST_F(HostTest, NameAndPortForms)
{
    // A missing port and a bare colon both give 0. A port is kept modulo 65536, so 70000 comes
    // back as 70000 - 65536 = 4464. Letters in the port, text after the bracket or an unclosed
    // bracket fail the parse.
    struct Case
    {
        const char* text;
        bool ok;
        const char* name;
        uint16_t port;
    } cases[] = {
        {"example.com", true, "example.com", 0},  {"example.com:", true, "example.com", 0},
        {"example.com:5060", true, "example.com", 5060}, {"[::1]:443", true, "::1", 443},
        {"[::1]", true, "::1", 0},                {"host:70000", true, "host", 4464},
        {"host:12x", false, nullptr, 0},          {"[::1]x", false, nullptr, 0},
        {"[::1", false, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        ZelString name;
        // Starts at 1 so that a port of 0 has to be written by the call.
        uint16_t port = 1;
        ZelBool ok = ZelHostGetNameAndPort(c.text, &name, &port, Alloc());
        ASSERT_EQ(ok != 0, c.ok) << c.text;
        // A refused text leaves no name to read or destruct.
        if (!ok)
            continue;
        EXPECT_STREQ(ZelStringCStr(&name), c.name) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        ZelStringDestruct(&name);
    }
}

TEST_F(HostTest, NumericTextsNeverReachTheResolver)
{
    UseFake();
    for (const char* text : {"127.0.0.1:80", "[::1]:443"})
    {
        ZelHost host;
        // Starts as a failure so that OK can only come from the call.
        ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
        ASSERT_NE(ZelHostConstructCStr(&host, text, Alloc(), &status), nullptr) << text;
        EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
        ASSERT_EQ(ZelVectorSize(&host), 1u);
        EXPECT_EQ(Text(*host.begin), text);
        ZelVectorDestruct(&host);
    }
    EXPECT_EQ(fake_.calls, 0);
}

TEST_F(HostTest, LocalhostResolvesFromTheHostsFile)
{
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
    // UseFake is not called, so the default lookup runs and the machine has to map localhost to
    // the IPv4 loopback. Asking for IPv4 keeps an IPv6 entry from coming first.
    ASSERT_NE(ZelHostConstruct(&host, "localhost", 8080, ZEL_AF_INET, Alloc(), &status), nullptr);
    EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
    ASSERT_GE(ZelVectorSize(&host), 1u);
    EXPECT_EQ(Text(*host.begin), "127.0.0.1:8080");
    ZelVectorDestruct(&host);
}

TEST_F(HostTest, HintsAndFailures)
{
    UseFake();
    ZelHost host;
    ZelHostStatus status;
    ASSERT_NE(ZelHostConstruct(&host, "two.example", 9, 0, Alloc(), &status), nullptr);
    // With family 0 the lookup gets the ADDRCONFIG hint, which limits answers to families the
    // machine has configured. A named family, as in the next call, is passed on without the hint.
    EXPECT_EQ(fake_.lastFlags, ZEL_HOST_LOOKUP_ADDRCONFIG);
    ASSERT_EQ(ZelVectorSize(&host), 2u);
    EXPECT_EQ(Text(host.begin[0]), "192.0.2.1:9");
    EXPECT_EQ(Text(host.begin[1]), "[2001:db8::1]:9");
    ZelVectorDestruct(&host);
    // The status pointer is optional; null is accepted.
    ASSERT_NE(ZelHostConstruct(&host, "two.example", 9, ZEL_AF_INET6, Alloc(), nullptr), nullptr);
    EXPECT_EQ(fake_.lastFlags, 0u);
    EXPECT_EQ(fake_.lastFamily, ZEL_AF_INET6);
    ZelVectorDestruct(&host);

    EXPECT_EQ(ZelHostConstruct(&host, "nowhere.example", 9, ZEL_AF_INET, Alloc(), &status), nullptr);
    EXPECT_EQ(status, ZEL_HOSTSTATUS_UnknownHost);
    EXPECT_STREQ(ZelHostStatusGetName(status), "UnknownHost");
    // A value without a name of its own still gives a string, so callers can log it unchecked.
    EXPECT_STREQ(ZelHostStatusGetName((ZelHostStatus)9), "Undefined");
}

/* An address that cannot be kept fails the lookup: a host answered OK with some of its addresses
   would be connected to as if that were all of them. */
TEST_F(HostTest, AnAddressThatCannotBeKeptFailsTheWholeLookup)
{
    UseFake();
    // Three answers need two growths: with 0 allocations allowed the first address is already
    // lost, with 1 it is the third.
    for (int kept : {0, 1}) /* the first growth holds two addresses, the second fails */
    {
        SCOPED_TRACE(kept);
        ZelTestAllocator allocator;
        allocator.FailAfter(kept);
        ZelHost host;
        // Starts as OK so that the failure has to be written by the call.
        ZelHostStatus status = ZEL_HOSTSTATUS_OK;
        EXPECT_EQ(ZelHostConstruct(&host, "three.example", 9, 0, allocator.get(), &status), nullptr);
        EXPECT_EQ(status, ZEL_HOSTSTATUS_OtherFailure);
    }
}

// Feeds the texts in as if a lookup had returned them and renders each prefix found as
// address/length, in list order.
std::vector<std::string> Prefixes(std::initializer_list<const char*> answers)
{
    ZelHost host;
    ZelHostConstructDefault(&host, Alloc());
    for (const char* a : answers)
    {
        ZelSocketAddress address = Address(a);
        EXPECT_TRUE(ZelHostAddAddress(&host, &address));
    }
    ZelVector<ZelIpPrefix> prefixes;
    ZelVectorConstructDefault(&prefixes, Alloc());
    ZelBool found = ZelHostGetNat64Prefixes(&host, &prefixes);
    std::vector<std::string> out;
    for (const ZelIpPrefix* p = prefixes.begin; p != prefixes.end; ++p)
    {
        char text[64];
        inet_ntop(AF_INET6, p->address.address, text, sizeof(text));
        out.push_back(std::string(text) + "/" + std::to_string(p->prefixLength));
    }
    // The return value has to agree with the list: true exactly when there is at least one prefix.
    EXPECT_EQ(found != 0, !out.empty());
    ZelVectorDestruct(&prefixes);
    ZelVectorDestruct(&host);
    return out;
}

// Discovery looks for the IPv4 octets c0 00 00 aa (ending in 170) or c0 00 00 ab (171) inside an
// IPv6 answer; the bits before them are the prefix. In the ambiguous pair the first answer has aa
// at octets 4 to 7 and again at 12 to 15. The second changes only the last octet to ab, which
// confirms /96 and rules out /32.
TEST_F(HostTest, Nat64PrefixesFromTheDiscoveryAnswer)
{
    using V = std::vector<std::string>;
    // The octets fill the last four bytes, which leaves 96 bits in front. Both answers give the
    // same prefix and it is listed once.
    EXPECT_EQ(Prefixes({"64:ff9b::192.0.0.170", "64:ff9b::192.0.0.171"}), V{"64:ff9b::/96"});
    /* /64: the embedding skips the reserved octet 8, which must be zero. */
    EXPECT_EQ(Prefixes({"2001:db8:122:344:c0:0:aa00:0"}), V{"2001:db8:122:344::/64"});
    // The fifth group is now 01c0, so octet 8 is 01 while octets 9 to 12 still read c0 00 00 aa.
    // The reserved octet alone rules the match out.
    EXPECT_EQ(Prefixes({"2001:db8:122:344:1c0:0:aa00:0"}), V{});
    /* 170 at both /32 and /96: only the length the partner answer confirms counts. */
    EXPECT_EQ(Prefixes({"2001:db8:c000:aa::c000:aa", "2001:db8:c000:aa::c000:ab"}), V{"2001:db8:c000:aa::/96"});
    // Neither a plain IPv4 answer nor an IPv6 answer without the embedded octets gives a prefix.
    EXPECT_EQ(Prefixes({"192.0.0.170", "2001:db8::1"}), V{});
}

/* Collects callbacks of the service. */
struct Results
{
    // Guards the plain fields, which the callback writes on a pool thread. The two atomics are
    // also touched while the mutex is not held.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
    std::string first;
    std::string thread;
    bool blockInCallback = false;
    uint32_t waitersToAwait = 1;                 /* cancels a blocked callback waits for before it returns */
    std::function<void(ZelHostRequest*)> inside; /* runs in the callback, after the rest */
    bool inCallback = false;
    std::atomic<bool> callbackReturned{false};
    std::atomic<bool> cancelWaited{false};

    // The limit of ten seconds turns a callback that does not come into a failed check instead of
    // a hang.
    bool WaitCalls(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
    }
};

// Runs on the pool thread: records the answer, wakes the test, then holds the callback open or
// runs the test's hook if asked to. The mutex is released before either, since the hook may take
// it again and a held callback must not shut the test out of the record.
void OnResolved(ZelHostRequest* request, void* data, ZelHostStatus status, const ZelHost* host)
{
    Results* r = static_cast<Results*>(data);
    std::unique_lock<std::mutex> lock(r->mutex);
    /* Taken before the waiter is told: once it is, the test may end and take the record with it. */
    const std::function<void(ZelHostRequest*)> inside = r->inside;
    r->calls++;
    r->status = status;
    // host may be null or empty, for instance after a failed lookup; first is then the empty
    // string.
    r->first = host != nullptr && ZelVectorSize(host) > 0 ? Text(*host->begin) : "";
    r->thread = ZelThreadGetName(ZelThreadGetCurrent());
    r->inCallback = true;
    r->changed.notify_all();
    if (r->blockInCallback)
    {
        lock.unlock();
        /* Return only once the cancels wait for this callback. */
        r->cancelWaited = AwaitWaiter(
            [&] { return ZelHostRequestGetCancelWaiterCount(request) >= r->waitersToAwait ? 1 : 0; });
        // Set only after the wait, so a cancel that returns and still finds this false did not
        // wait for the callback.
        r->callbackReturned = true;
    }
    // The blocking branch has unlocked already, and unlocking a unique_lock that owns nothing
    // throws.
    if (lock.owns_lock())
        lock.unlock();
    if (inside)
        inside(request);
}

// Takes the request's own lock because another thread may be setting the flag at that moment.
bool IsCancelled(ZelHostRequest* r)
{
    ZelMutexLock(&r->lock);
    bool cancelled = r->cancelled != 0;
    ZelMutexUnlock(&r->lock);
    return cancelled;
}

// A cancel or stop that has to wait cannot report that it has marked the request, so the flag is
// polled from outside, 10000 times at 1 ms or roughly ten seconds. It returns either way; the
// caller's later checks show a mark that never came.
void WaitCancelled(ZelHostRequest* r)
{
    for (int i = 0; i < 10000 && !IsCancelled(r); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The pool has a single thread, which makes the order of jobs predictable: whatever occupies that
// thread holds back the jobs queued behind it.
class HostServiceTest : public HostTest
{
protected:
    ZelHostService service_;
    void SetUp() override
    {
        ASSERT_NE(ZelHostServiceConstruct(&service_, 1, Alloc()), nullptr);
        ASSERT_TRUE(ZelHostServiceStart(&service_));
        EXPECT_FALSE(ZelHostServiceStart(&service_));
    }
    void TearDown() override
    {
        // The order matters: a lookup still blocked would keep the pool thread from ending, so it
        // is released before the destruct. The base TearDown comes last because a running lookup
        // needs gFake until the pool is gone.
        ReleaseSlow();
        ZelHostServiceDestruct(&service_);
        HostTest::TearDown();
    }
    void ReleaseSlow()
    {
        std::lock_guard<std::mutex> lock(fake_.mutex);
        fake_.blocked = false;
        fake_.changed.notify_all();
    }
    /* Occupies the single pool thread until ReleaseSlow. */
    ZelHostRequest* StartSlow(Results* results)
    {
        // Written without the mutex: the lookup that reads it starts only with the initiate below.
        fake_.blocked = true;
        const ZelHost* immediate = nullptr;
        ZelHostRequest* r =
            ZelHostServiceCreateRequest(&service_, "slow.example", 1, 0, OnResolved, results, &immediate);
        EXPECT_TRUE(ZelHostRequestInitiate(r));
        std::unique_lock<std::mutex> lock(fake_.mutex);
        // Returns only once the lookup is really running, so later requests are sure to queue
        // behind it. The caller receives the request and has to release it.
        EXPECT_TRUE(fake_.changed.wait_for(lock, std::chrono::seconds(10), [&] { return fake_.blocking; }));
        return r;
    }
};

TEST_F(HostServiceTest, ResolvesOnThePool)
{
    Results results;
    // A non-null start value, never dereferenced, shows that create writes null itself when there
    // is no immediate answer.
    const ZelHost* immediate = reinterpret_cast<const ZelHost*>(1);
    ZelHostRequest* request =
        ZelHostServiceCreateRequestCStr(&service_, "localhost:5222", OnResolved, &results, &immediate);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(immediate, nullptr);
    EXPECT_EQ(ZelHostRequestGetState(request), (uint32_t)ZEL_HOSTREQUEST_STATE_Idle);
    ASSERT_TRUE(ZelHostRequestInitiate(request));
    ASSERT_TRUE(results.WaitCalls(1));
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        EXPECT_EQ(results.status, ZEL_HOSTSTATUS_OK);
        // The last ":5222" has to begin five characters before the end, so the text ends with the
        // port whichever address family localhost gave.
        EXPECT_EQ(results.first.rfind(":5222"), results.first.size() - 5);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(results.thread.rfind("HostServiceThreadPool-", 0), 0u) << results.thread;
    }
    ZelBool completed = ZEL_FALSE;
    // Cancelling after the callback succeeds once and reports completed as true; a second cancel
    // is refused. The result stays readable until the release.
    EXPECT_TRUE(ZelHostRequestCancel(request, &completed));
    EXPECT_TRUE(completed);
    EXPECT_FALSE(ZelHostRequestCancel(request, &completed));
    const ZelHost* host = nullptr;
    EXPECT_EQ(ZelHostRequestGetResult(request, &host), ZEL_HOSTSTATUS_OK);
    EXPECT_NE(host, nullptr);
    ZelHostRequestRelease(request);
}

TEST_F(HostServiceTest, NumericRequestCompletesAtOnce)
{
    Results results;
    const ZelHost* immediate = nullptr;
    ZelHostRequest* request = ZelHostServiceCreateRequest(&service_, "::1", 443, 0, OnResolved, &results, &immediate);
    ASSERT_NE(request, nullptr);
    // A numeric name needs no lookup: the answer comes back through immediate, the request is Done
    // from the start and initiate is refused. No callback follows, so a caller has to use the
    // immediate answer itself.
    ASSERT_NE(immediate, nullptr);
    EXPECT_EQ(Text(*immediate->begin), "[::1]:443");
    EXPECT_EQ(ZelHostRequestGetState(request), (uint32_t)ZEL_HOSTREQUEST_STATE_Done);
    EXPECT_FALSE(ZelHostRequestInitiate(request));
    ZelBool completed = ZEL_FALSE;
    EXPECT_TRUE(ZelHostRequestCancel(request, &completed));
    EXPECT_TRUE(completed);
    ZelHostRequestRelease(request);
    EXPECT_EQ(results.calls, 0);
}

TEST_F(HostServiceTest, CancelledRequestsNeverCallBack)
{
    UseFake();
    Results slowResults;
    ZelHostRequest* slow = StartSlow(&slowResults);

    /* Before initiate: done, and initiate is refused afterwards. */
    Results early;
    const ZelHost* immediate = nullptr;
    ZelHostRequest* idle = ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &early, &immediate);
    // Starts true so that the false expected below has to be written by the cancel.
    ZelBool completed = ZEL_TRUE;
    EXPECT_TRUE(ZelHostRequestCancel(idle, &completed));
    EXPECT_FALSE(completed);
    EXPECT_EQ(ZelHostRequestGetState(idle), (uint32_t)ZEL_HOSTREQUEST_STATE_Done);
    EXPECT_FALSE(ZelHostRequestInitiate(idle));

    /* Queued behind the busy thread: cancel returns without waiting for it. */
    Results queuedResults;
    ZelHostRequest* queued =
        ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &queuedResults, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(queued));
    EXPECT_TRUE(ZelHostRequestCancel(queued, &completed));
    EXPECT_FALSE(completed);
    ZelHostRequestRelease(queued); /* the job still holds it */

    /* Running in the resolver: cancel waits for the job, which then keeps quiet. */
    std::thread canceller([&] {
        ZelBool done = ZEL_TRUE;
        EXPECT_TRUE(ZelHostRequestCancel(slow, &done));
        EXPECT_FALSE(done);
    });
    // The lookup may be released only after the request is marked. Released earlier, it could
    // finish and call back before the cancel took hold.
    WaitCancelled(slow);
    ReleaseSlow();
    canceller.join();

    /* A later request runs after both cancelled jobs have passed through the single thread. */
    Results after;
    ZelHostRequest* last = ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &after, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(last));
    ASSERT_TRUE(after.WaitCalls(1));
    EXPECT_EQ(slowResults.calls, 0);
    EXPECT_EQ(queuedResults.calls, 0);
    EXPECT_EQ(early.calls, 0);
    ZelHostRequestRelease(last);
    ZelHostRequestRelease(idle);
    ZelHostRequestRelease(slow);
}

TEST_F(HostServiceTest, CancelDuringTheCallbackWaitsForIt)
{
    UseFake();
    Results results;
    results.blockInCallback = true;
    const ZelHost* immediate = nullptr;
    ZelHostRequest* request =
        ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &results, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(request));
    // calls is raised before the callback starts to wait, so from here on the callback is known to
    // be in progress.
    ASSERT_TRUE(results.WaitCalls(1));
    ZelBool completed = ZEL_FALSE;
    EXPECT_TRUE(ZelHostRequestCancel(request, &completed));
    // Already true when cancel returns, which proves that cancel outlasted the callback.
    EXPECT_TRUE(results.callbackReturned);
    EXPECT_TRUE(results.cancelWaited);
    EXPECT_EQ(ZelHostRequestGetCancelWaiterCount(request), 0u);
    EXPECT_TRUE(completed);
    ZelHostRequestRelease(request);
}

/* A stop that marked the request first leaves the owner's own cancel still waiting for the
 * callback under way: the owner may free what the callback uses once its cancel is back. */
TEST_F(HostServiceTest, OwnerCancelAfterTheStopStillWaitsForTheCallback)
{
    UseFake();
    Results results;
    results.blockInCallback = true;
    results.waitersToAwait = 2; /* the stop and the owner */
    const ZelHost* immediate = nullptr;
    ZelHostRequest* request =
        ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &results, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(request));
    ASSERT_TRUE(results.WaitCalls(1));
    std::thread stopper([&] { EXPECT_TRUE(ZelHostServiceStop(&service_)); });
    // Makes sure the stop marks the request first. The callback then stays open until two waiters
    // are counted, the stop and the cancel below, so it cannot end before both are waiting.
    WaitCancelled(request);
    ZelBool completed = ZEL_FALSE;
    EXPECT_TRUE(ZelHostRequestCancel(request, &completed));
    EXPECT_TRUE(results.callbackReturned) << "the owner's cancel came back while its callback ran";
    EXPECT_TRUE(results.cancelWaited);
    EXPECT_TRUE(completed);
    // The stop did not use up the owner's one successful cancel; the cancel above did.
    EXPECT_FALSE(ZelHostRequestCancel(request, &completed));
    stopper.join();
    EXPECT_EQ(ZelHostRequestGetCancelWaiterCount(request), 0u);
    ZelHostRequestRelease(request);
}

/* The owner's cancel from inside the callback comes back at once, whether or not a stop waits for
 * that callback meanwhile. */
TEST_F(HostServiceTest, OwnerCancelFromInsideTheCallbackDoesNotWaitForItself)
{
    UseFake();
    for (bool stopFirst : {false, true})
    {
        SCOPED_TRACE(stopFirst ? "stop waiting" : "no stop");
        // Each round needs a service of its own, because one round stops it and a stopped service
        // takes no more requests.
        ZelHostService service;
        ASSERT_NE(ZelHostServiceConstruct(&service, 1, Alloc()), nullptr);
        ASSERT_TRUE(ZelHostServiceStart(&service));
        Results results;
        bool returned = false;
        ZelBool cancelled = ZEL_FALSE, completed = ZEL_FALSE;
        std::thread stopper;
        // OnResolved calls this with its lock released, so taking results.mutex at the end does
        // not deadlock.
        results.inside = [&](ZelHostRequest* request) {
            if (stopFirst)
            {
                stopper = std::thread([&] { EXPECT_TRUE(ZelHostServiceStop(&service)); });
                // Goes on only when the stop is counted as waiting, so the cancel below meets a
                // stop that is already waiting for this very callback.
                EXPECT_TRUE(AwaitWaiter([&] { return ZelHostRequestGetCancelWaiterCount(request); }));
            }
            cancelled = ZelHostRequestCancel(request, &completed);
            std::lock_guard<std::mutex> lock(results.mutex);
            returned = true;
            results.changed.notify_all();
        };
        const ZelHost* immediate = nullptr;
        ZelHostRequest* request =
            ZelHostServiceCreateRequest(&service, "two.example", 1, 0, OnResolved, &results, &immediate);
        ASSERT_TRUE(ZelHostRequestInitiate(request));
        {
            std::unique_lock<std::mutex> lock(results.mutex);
            ASSERT_TRUE(results.changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; }))
                << "the cancel waits for the callback it was called from";
        }
        // stopper is assigned inside the callback before returned is set under the mutex, so after
        // the wait above it can be read here without a race.
        if (stopper.joinable())
            stopper.join();
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(completed);
        EXPECT_FALSE(ZelHostRequestCancel(request, &completed));
        // The service goes first here; the reference the test still holds keeps the request alive
        // until its release.
        ZelHostServiceDestruct(&service);
        ZelHostRequestRelease(request);
    }
}

TEST_F(HostServiceTest, StopSuppressesPendingCallbacksAndRefusesNewRequests)
{
    UseFake();
    Results slowResults;
    ZelHostRequest* slow = StartSlow(&slowResults);
    Results queuedResults;
    const ZelHost* immediate = nullptr;
    ZelHostRequest* queued =
        ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &queuedResults, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(queued));
    // Stop waits for the lookup in progress, so it runs on its own thread while this one releases
    // that lookup after the mark.
    std::thread stopper([&] { EXPECT_TRUE(ZelHostServiceStop(&service_)); });
    WaitCancelled(slow);
    ReleaseSlow();
    stopper.join();
    EXPECT_EQ(slowResults.calls, 0);
    EXPECT_EQ(queuedResults.calls, 0);
    EXPECT_FALSE(ZelHostServiceStop(&service_));
    ZelHostRequest* late = ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &queuedResults,
                                                       &immediate);
    // Creating a request on a stopped service still works; it is initiate that refuses. The
    // request has to be released all the same.
    EXPECT_FALSE(ZelHostRequestInitiate(late));
    ZelHostRequestRelease(late);
    ZelHostRequestRelease(queued);
    ZelHostRequestRelease(slow);
}

/* Holds the single pool thread with a job no request list knows of, until opened. */
struct PoolGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

// The same two-way handshake as the slow lookup: entered tells the test that the thread is taken,
// open lets the job end. The gate lives on the test's stack, so the job has to finish before the
// test returns.
void HoldPool(void* data)
{
    PoolGate* gate = static_cast<PoolGate*>(data);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
}

// Read under the request's lock because a job may drop its reference on the pool thread.
uint32_t References(ZelHostRequest* r)
{
    ZelMutexLock(&r->lock);
    uint32_t references = r->references;
    ZelMutexUnlock(&r->lock);
    return references;
}

TEST_F(HostServiceTest, StopRunsTheCancelledJobsStillQueued)
{
    UseFake();
    PoolGate gate;
    // Goes straight into the pool, so the service has no request to cancel for it and the next job
    // stays queued until the gate opens.
    ASSERT_TRUE(ZelThreadPoolExecute(&service_.pool, HoldPool, &gate));
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered; }));
    }
    Results results;
    const ZelHost* immediate = nullptr;
    ZelHostRequest* queued =
        ZelHostServiceCreateRequest(&service_, "two.example", 1, 0, OnResolved, &results, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(queued));
    ZelBool completed = ZEL_TRUE;
    EXPECT_TRUE(ZelHostRequestCancel(queued, &completed)); /* off the list; the queued job still holds it */
    std::atomic<bool> stopped{false};
    std::atomic<uint32_t> left{0};
    std::thread stopper([&] {
        EXPECT_TRUE(ZelHostServiceStop(&service_));
        // Taken on the stopping thread right after the stop returns and before stopped is
        // published, so it shows what the job still held at that point.
        left = References(queued);
        stopped = true;
    });
    /* Opened once the stop came back or waits for the pool, so a stop that left the job queued shows. */
    EXPECT_TRUE(AwaitWaiter([&] { return stopped || ZelThreadPoolGetNumThreads(&service_.pool) == 0 ? 1 : 0; }));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    stopper.join();
    // The one reference left is the test's own; 2 would mean that the queued job had not run yet.
    EXPECT_EQ(left, 1u) << "the stop returned before the cancelled job let go of its request";
    EXPECT_EQ(results.calls, 0);
    ZelHostRequestRelease(queued);
}

TEST_F(HostTest, DefaultServiceDiscoversNat64Prefixes)
{
    UseFake();
    ASSERT_TRUE(ZelHostServiceModuleInitialize());
    ZelHostService* service = ZelHostServiceGetDefault();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ZelHostServiceGetDefault(), service);
    Results results;
    // The callback gets a single data pointer, so the shared record and the prefixes travel
    // together.
    struct Capture
    {
        Results* results;
        std::vector<std::string> prefixes;
    } capture{&results, {}};
    // Captures nothing, so it converts to the plain function pointer the service takes. Prefixes
    // are read here because host is handed to the callback.
    auto onAnswer = [](ZelHostRequest*, void* data, ZelHostStatus status, const ZelHost* host) {
        Capture* c = static_cast<Capture*>(data);
        ZelVector<ZelIpPrefix> prefixes;
        ZelVectorConstructDefault(&prefixes, ZelAllocatorGetDefault());
        std::lock_guard<std::mutex> lock(c->results->mutex);
        if (status == ZEL_HOSTSTATUS_OK && ZelHostGetNat64Prefixes(host, &prefixes))
            c->prefixes.push_back(std::to_string(prefixes.begin->prefixLength));
        ZelVectorDestruct(&prefixes);
        c->results->calls++;
        c->results->changed.notify_all();
    };
    const ZelHost* immediate = nullptr;
    ZelHostRequest* request =
        ZelHostServiceCreateRequest(service, "ipv4only.arpa", 0, ZEL_AF_INET6, onAnswer, &capture, &immediate);
    ASSERT_TRUE(ZelHostRequestInitiate(request));
    ASSERT_TRUE(results.WaitCalls(1));
    EXPECT_EQ(fake_.lastFamily, ZEL_AF_INET6);
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        // One callback adds one length, that of the first prefix found; both answers of the fake
        // carry the same /96.
        EXPECT_EQ(capture.prefixes, std::vector<std::string>{"96"});
    }
    ZelHostRequestRelease(request);
    ZelHostServiceModuleUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
