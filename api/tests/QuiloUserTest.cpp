/*
 * Tests the API's user object against services played by the test: token parsing, the release of
 * users held inside reports, logins and their races, the roster, and user and room searches.
 * FakeServices makes a login start a scripted signaling user; the test answers through it, and the
 * application callbacks note what they heard in records reached through globals. The fixtures
 * build on each other, login, then contacts, then searches. Teardown ends the user and its release
 * threads before it clears the global pointers, because the callbacks write through them. Races
 * are forced with named hooks that hold one thread until another has arrived.
 */
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloCVector.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "api/tests/QuiloSearchTestSupport.h"
#include "tests/support/EventLog.h"
#include "tests/support/ScriptedSignaling.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "model/contacts/ZelContact.h"
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_search_test;

// Encodes raw bytes, embedded zeros included. The buffer gets one byte more than the encoded
// length, and the resize then cuts it to the count the encoder returns.
std::string Base64(const std::string& bytes)
{
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), out.data(), ZEL_FALSE));
    return out;
}

// A decoded token is a row of fields that each end in a zero byte, and the id lies between the
// first and the second zero. An id without its closing zero is refused, as it could have been cut
// short.
TEST(QuiloUserTokenTest, TheSecondFieldIsTheUserId)
{
    using namespace std::string_literals;
    // The s suffix keeps the zeros inside the texts; a plain C string would end at the first one.
    // The first text is written as two literals because "\01" in one piece would be read as a
    // single octal escape.
    struct
    {
        std::string token;
        const char* id; /* nullptr: no id */
    } cases[] = {
        {Base64("session\0ann@example.com\0" "1700000000\0"s), "ann@example.com"},
        {Base64("s\0a@b@tenant.example\0"s), "a@b@tenant.example"},
        {Base64("\0bob\0"s), "bob"},                          /* an empty first field */
        {Base64("session\0ann@example.com"s), nullptr},       /* the id runs to the end of the bytes */
        {Base64("session\0"s), nullptr},                      /* no second field at all */
        {Base64("session"s), nullptr},                        /* no field ends */
        {Base64("session\0\0more\0"s), nullptr},              /* an empty id */
        {"", nullptr},                                        /* decodes to nothing */
        {"c2Vzc2lvbgBhbm4A*", nullptr},                       /* outside the alphabet */
        {"c2Vzc2lvbgBhbm4", nullptr},                         /* not a whole number of quads */
        {"c2Vzc2lvbgBhbm4A", "ann"},
    };
    for (const auto& c : cases)
    {
        ZelString id;
        // The id starts with a known text, so a refused token can be seen to leave the caller's
        // string unchanged.
        ZelStringConstructCStr(&id, "before", ZelAllocatorGetDefault());
        ZelBool found = QuiloUserGetUserIdFromToken_(c.token.c_str(), &id);
        EXPECT_EQ(found != 0, c.id != nullptr) << c.token;
        EXPECT_STREQ(ZelStringCStr(&id), c.id != nullptr ? c.id : "before") << c.token;
        ZelStringDestruct(&id);
    }
}

/* The application lets go of its user while a report of the user's holds it, then of the endpoint:
   the user goes on a thread of its own and holds the endpoint until it has gone, and the endpoint's
   destruct returns only once both have gone and the engine has stopped, as the process may exit
   next. */
TEST(QuiloUserReleaseTest, TheEndpointsDestructOutwaitsAUserLetGoInsideAReport)
{
    // The check after the endpoint's destruct means something only if no earlier test left the
    // engine started.
    ASSERT_EQ(QuiloClientGetStartCount(), 0);
    QuiloEndpoint endpoint;
    ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                     nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    QuiloUser user;
    ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, letGo = false;
    // The weak reference is taken in the capture, on this thread and before the new one starts, so
    // it cannot race with the user's destruct below.
    std::thread report([&, weak = QuiloUserGetWeakRef_(&user)] {
        // Turns the weak reference into a hold on the user for the rest of the thread. It is
        // declared before the lock and so ends after it: the user is let go when the mutex is
        // already free.
        QuiloUserLocked_ held(weak);
        std::unique_lock<std::mutex> hold(lock);
        // impl is null when the user has already gone; the wait below would then time out and not
        // pass by mistake.
        inside = held.impl != NULL;
        changed.notify_all();
        changed.wait(hold, [&] { return letGo; });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        // The user may be destructed only once the report holds it, otherwise the plain case of a
        // last handle would be tested.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return inside; }));
    }
    // Drops the application's handle alone; the report's hold keeps the object alive.
    QuiloUserDestruct(&user);
    // Ends the report about 200 ms later, so that the endpoint's destruct begins while the user is
    // still held.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> hold(lock);
        letGo = true;
        changed.notify_all();
    });
    QuiloEndpointDestruct(&endpoint);
    // Read directly after the destruct and before any join: a destruct that returned early would
    // still show a started engine here.
    EXPECT_EQ(QuiloClientGetStartCount(), 0);
    later.join();
    report.join();
    QuiloUserAwaitReleases_();
}

/* Two holders inside reports let go of the same object at the same moment: exactly one of them is
   the last, and the object goes on a thread of its own, not under either report. */
thread_local bool tHolder_ = false;
std::atomic<int> gDeletedOn_{0}; /* 0 not yet, 1 on a holder's thread, 2 elsewhere */

// The shared pointer's deleter, run once by whichever thread ends the last reference.
void RecordDeletingThread_(void* object, ZelAllocator* allocator)
{
    // tHolder_ is thread-local and set only on the two holder threads, so any other thread reads
    // false and stores 2.
    gDeletedOn_.store(tHolder_ ? 1 : 2);
    // The size has to match the sizeof(int) of the allocation in the test.
    ZelAllocatorDeallocate(allocator, object, sizeof(int));
}

TEST(QuiloUserReleaseTest, OfTwoHoldersLeavingAtOnceTheLastGoesOnAThreadOfItsOwn)
{
    ZEL_TEST_NEEDS_HOOKS();
    QuiloReleases_ releases;
    // The order in which the two threads go on after the hook is up to the scheduler, so the race
    // is run twenty times.
    for (int round = 0; round < 20; ++round)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        void* object = ZelAllocatorAllocate(allocator, sizeof(int));
        ZelSharedPtr handles[2];
        ASSERT_NE(ZelSharedPtrConstruct(&handles[0], object, RecordDeletingThread_, allocator), nullptr);
        // There are just these two references and the test keeps no third, so the thread that
        // leaves second must bring the count to zero.
        ASSERT_NE(ZelSharedPtrConstructCopy(&handles[1], &handles[0]), nullptr);
        gDeletedOn_.store(0);
        std::atomic<int> leaving{0};
        {
            /* Both inside the leave before either has let go. */
            ZelTestHookScope scope(
                {{"QuiloReleasesLeave_",
                  [&]
                  {
                      // Each thread counts itself in and waits for the other. The ten second limit
                      // keeps a missing partner from hanging the test; the check of leaving after
                      // the round then reports it.
                      leaving.fetch_add(1);
                      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                      while (leaving.load() < 2 && std::chrono::steady_clock::now() < until)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  true}});
            std::thread threads[2];
            for (int i = 0; i < 2; ++i)
                threads[i] = std::thread(
                    [&releases, &handles, i]
                    {
                        tHolder_ = true;
                        // Entering and leaving are paired per thread. The leave takes over the
                        // handle, so the test does not destruct it.
                        QuiloReleasesEnter_(&releases);
                        QuiloReleasesLeave_(&releases, &handles[i]);
                    });
            // Joined inside the hook's scope, because the hook uses leaving and must not be
            // removed while a thread is in it.
            for (std::thread& t : threads)
                t.join();
        }
        // The deletion runs on a thread the test does not own, so the result can be read only
        // after all releases have finished.
        QuiloReleasesAwait_(&releases);
        ASSERT_EQ(leaving.load(), 2) << "round " << round;
        EXPECT_EQ(gDeletedOn_.load(), 2)
            << "round " << round << (gDeletedOn_.load() == 0 ? ": it outlived both" : ": under a holder");
    }
}

/* ---- the login over a scripted signaling service ---- */

/* Services played by the test: each XMPP start is a scripted signaling user. */
struct FakeServices
{
    QuiloUserServiceFactory table{};
    // Guards the lists and the counter, as services can be started and stopped from other threads
    // than the test's.
    std::mutex m;
    std::condition_variable cv;
    bool refuse = false;
    std::vector<std::string> uris, userNames, resources;
    std::vector<bool> withTls;
    std::vector<scripted::User*> users; /* the test's own reference to each */
    int stops = 0;

    FakeServices()
    {
        // The entries are plain functions without captures; each is passed this pointer as its
        // first argument.
        table.context = this;
        table.StartXmpp = [](void* c, QuiloUserImpl*, const ZelString* uri, const ZelLoginCredentials* credentials,
                             const QuiloTlsConfig* tls, const ZelString* resource) -> ZelSignalingUser* {
            FakeServices* self = static_cast<FakeServices*>(c);
            std::lock_guard<std::mutex> hold(self->m);
            // Tested before anything is noted, so a refused start leaves all the lists empty.
            if (self->refuse)
                return nullptr;
            self->uris.push_back(ZelStringCStr(uri));
            self->userNames.push_back(ZelStringCStr(&credentials->userName));
            self->resources.push_back(ZelStringCStr(resource));
            // Only whether a TLS configuration was passed is kept, not the pointer, whose lifetime
            // belongs to the caller.
            self->withTls.push_back(tls != nullptr);
            scripted::User* u = scripted::User::Create();
            self->users.push_back(u);
            // Create() gives the test's own reference and this adds a second one for the caller,
            // which StopXmpp releases again.
            ZelSignalingUserAcquire(&u->iface);
            return &u->iface;
        };
        table.StopXmpp = [](void* c, ZelSignalingUser* service) {
            FakeServices* self = static_cast<FakeServices*>(c);
            // Cannot be the last reference, because the one in users lasts until the factory is
            // destructed.
            ZelSignalingUserRelease(service);
            std::lock_guard<std::mutex> hold(self->m);
            ++self->stops;
            // Wakes WaitStops, which waits for the counter under the same mutex.
            self->cv.notify_all();
        };
        /* A portal start is a scripted user too, whose portal id is "41". */
        table.StartPortal = [](void* c, QuiloUserImpl*, const ZelString* host, uint32_t, const ZelLoginCredentials*,
                               const QuiloTlsConfig*) -> ZelSignalingUser* {
            FakeServices* self = static_cast<FakeServices*>(c);
            std::lock_guard<std::mutex> hold(self->m);
            if (self->refuse)
                return nullptr;
            // A portal start adds to uris and users but not to userNames, resources or withTls, so
            // the indices of the lists match only in a test without portal logins.
            self->uris.push_back(std::string("portal ") + ZelStringCStr(host));
            scripted::User* u = scripted::User::Create();
            self->users.push_back(u);
            ZelSignalingUserAcquire(&u->iface);
            return &u->iface;
        };
        // Stopping is the same for both kinds, so portal stops count in stops as well. The line
        // must follow the assignment of StopXmpp.
        table.StopPortal = table.StopXmpp;
        table.GetPortalUserId = [](void*, ZelSignalingUser*, ZelString* id) -> ZelBool
        { return ZelStringAssignCStr(id, "41") != nullptr; };
        // The factory is set by address, so this object must stay where it is until the destructor
        // takes the factory back.
        QuiloUserSetServiceFactory_(&table);
    }
    ~FakeServices()
    {
        // Taken back first, so that no new login can reach an object that is being destructed.
        QuiloUserSetServiceFactory_(nullptr);
        for (scripted::User* u : users)
        {
            // Lets the events already posted run out before the test's reference is dropped.
            u->Sync();
            u->Release();
        }
    }
    // The result is borrowed from the test's own reference and is null while no service has been
    // started.
    scripted::User* Last()
    {
        std::lock_guard<std::mutex> hold(m);
        return users.empty() ? nullptr : users.back();
    }
    // Waits for at least n stops, so a stop that came early or an extra one does not make it miss
    // the count. Gives up after 30 seconds.
    bool WaitStops(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return stops >= n; });
    }
};

/* What the application heard, in order. */
struct Heard : e2e::EventLog
{
    // Waits on this log end after 30 seconds, long enough for a loaded machine.
    Heard() { limit = std::chrono::seconds(30); }
};
// The application callbacks are plain functions without a place for the test's data, so they find
// the log of the running test here.
Heard* gHeard = nullptr;

void OnLoginComplete(QuiloUser*, QuiloUserLoginResult result, ZelBool secure)
{
    // The result is written as its number, so a successful login over TLS reads "login 0 secure"
    // and one that timed out "login 3".
    gHeard->Add("login " + std::to_string(result) + (secure ? " secure" : ""));
}
void OnLoggedOut(QuiloUser*, QuiloUserLogoutReason reason)
{
    gHeard->Add("logout " + std::to_string(reason));
}
void OnStatus(QuiloUser*, QuiloUserConnectionStatusChangedReason reason)
{
    gHeard->Add("status " + std::to_string(reason));
}
void OnToken(QuiloUser*, const ZelString* token, QuiloUserTokenType type)
{
    // The type comes before the text: "token 1 tok-1".
    gHeard->Add("token " + std::to_string(type) + " " + ZelStringCStr(token));
}
void OnProxy(QuiloUser*)
{
    gHeard->Add("proxy");
}

// The five application callbacks in the order the login functions take them. Their texts all go to
// gHeard.
#define QUILO_TEST_CALLBACKS_ OnLoginComplete, OnLoggedOut, OnStatus, OnToken, OnProxy

// Gives each test an endpoint and a user on the fake services. services is declared first and so
// destructed last, after everything that may still call it.
class QuiloUserLoginTest : public ::testing::Test
{
protected:
    FakeServices services;
    Heard heard;
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    // True while user holds a constructed user. A test that destructs the user itself clears it,
    // so that TearDown does not do it again.
    bool built = false;

    void SetUp() override
    {
        // Set before the user exists, since a callback would write through it.
        gHeard = &heard;
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            QuiloUserDestruct(&user);
        // refCount is null when the endpoint was never constructed or when a test let it go and
        // reset the handle.
        if (endpoint.refCount != nullptr)
            QuiloEndpointDestruct(&endpoint);
        QuiloUserAwaitReleases_(); /* nothing of the user runs on after the test */
        gHeard = nullptr;
    }
    // Reads through the handle, so it may be called only while the user is constructed.
    QuiloUserImpl* Impl() { return static_cast<QuiloUserImpl*>(user.object); }
    /* A slot as the client core calls it. */
    void RaiseStatus(int32_t reason)
    {
        // The call is made on the test's own thread, so the state and the log can be checked as
        // soon as it returns.
        Impl()->clientUser.callbacks.ConnectionStatusChanged(&Impl()->clientUser, reason,
                                                             Impl()->clientUser.callbacks.userData);
    }
    // Polls for up to 30 seconds, 3000 times 10 ms, for states that are set on another thread, and
    // reads the state once more for the result.
    bool WaitState(QuiloUserState state)
    {
        for (int i = 0; i < 3000 && QuiloUserGetState_(&user) != state; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QuiloUserGetState_(&user) == state;
    }
    // Takes the user to LoggedIn and leaves one entry in heard, so later counts in a test start
    // from 1. A failed assertion here ends only this helper, not the calling test.
    void LogIn()
    {
        ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
        ASSERT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggingIn);
        // The scripted service never answers by itself, which is why the state before this line is
        // certain to be LoggingIn.
        services.Last()->LoginCompleted(0);
        ASSERT_TRUE(heard.WaitForCount(1));
        ASSERT_EQ(heard.All().back(), "login 0 secure");
        ASSERT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    }
};

TEST_F(QuiloUserLoginTest, RefusalsStartNothingAndCallNothing)
{
    // The length is given because the text holds zeros: s, 0, a, n, n, 0 are six bytes. The id
    // "ann" can be read from it but has no @, which a tenant login needs.
    std::string tokenWithoutAt = Base64(std::string("s\0ann\0", 6));
    struct
    {
        const char* what;
        std::function<ZelBool()> login;
    } cases[] = {
        {"empty password", [&] { return QuiloUserLogin(&user, "ann", "", "h", 0, "xmpp", QUILO_TEST_CALLBACKS_); }},
        {"null user name", [&] { return QuiloUserLogin(&user, nullptr, "pw", "h", 0, "xmpp", QUILO_TEST_CALLBACKS_); }},
        {"empty host", [&] { return QuiloUserLogin(&user, "ann", "pw", "", 0, "xmpp", QUILO_TEST_CALLBACKS_); }},
        {"unknown service type", [&] { return QuiloUserLogin(&user, "ann", "pw", "h", 0, "https", QUILO_TEST_CALLBACKS_); }},
        {"empty access token", [&] { return QuiloUserLoginWithAccessToken(&user, "", "h", 0, "ws", QUILO_TEST_CALLBACKS_); }},
        {"null refresh token", [&] { return QuiloUserLoginWithRefreshToken(&user, nullptr, "h", 0, "ws", QUILO_TEST_CALLBACKS_); }},
        {"access token without id", [&] { return QuiloUserLoginWithAccessToken(&user, "bm8=", "h", 0, "ws", QUILO_TEST_CALLBACKS_); }},
        {"tenant null host", [&] { return QuiloUserLoginWithTenantToken(&user, "dA==", nullptr, 0, "ws", QUILO_TEST_CALLBACKS_); }},
        {"tenant id without @", [&] { return QuiloUserLoginWithTenantToken(&user, tokenWithoutAt.c_str(), "h", 0, "ws", QUILO_TEST_CALLBACKS_); }},
    };
    for (const auto& c : cases)
    {
        /* A refusal is told by its result alone: past the variant's own INFO line nothing is logged. */
        ZelLogCapture warnings(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(c.login()) << c.what;
        EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle) << c.what;
        EXPECT_EQ(warnings.Messages(), std::vector<std::string>{}) << c.what;
    }
    // The arguments are good from here on and the service itself refuses, so the user must find
    // its way back to Idle from a later step.
    services.refuse = true;
    EXPECT_FALSE(QuiloUserLogin(&user, "ann", "pw", "h", 0, "xmpp", QUILO_TEST_CALLBACKS_)) << "a service that does not start";
    // Still empty after all the cases, so none of the bad arguments got as far as a service start.
    EXPECT_TRUE(services.uris.empty());
    EXPECT_TRUE(heard.All().empty());
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
}

TEST_F(QuiloUserLoginTest, SchemesPortsAndBindResources)
{
    // The service type is compared without regard to case, and a null or empty one means wss. Port
    // 0 picks the scheme's default, 5222 for xmpp, 5280 for ws and 443 for wss. The two WebSocket
    // schemes add the path /ws-xmpp, and ws alone runs without TLS.
    struct
    {
        const char* serviceType;
        uint32_t port;
        const char* uri;
        bool tls;
    } cases[] = {
        {"xmpp", 0, "xmpp://example.com:5222", true},
        {"XMPP", 5223, "xmpp://example.com:5223", true},
        {"ws", 0, "ws://example.com:5280/ws-xmpp", false},
        {"wS", 0, "ws://example.com:5280/ws-xmpp", false},
        {"WSS", 0, "wss://example.com:443/ws-xmpp", true},
        {"", 8443, "wss://example.com:8443/ws-xmpp", true},
        {nullptr, 0, "wss://example.com:443/ws-xmpp", true},
    };
    // The logins follow each other without an answer in between: a new login is accepted while the
    // earlier one is still under way.
    for (const auto& c : cases)
        ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", c.port, c.serviceType, QUILO_TEST_CALLBACKS_))
            << c.uri;
    std::string endpointId = ZelStringCStr(QuiloEndpointGetId(&endpoint));
    ASSERT_EQ(services.uris.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(services.uris[i], cases[i].uri);
        EXPECT_EQ(services.withTls[i], cases[i].tls) << cases[i].uri;
        const std::string& r = services.resources[i];
        // The resource is the endpoint's id, an underscore and 16 digits, hence the id's length
        // plus 17.
        ASSERT_EQ(r.size(), endpointId.size() + 17) << r;
        EXPECT_EQ(r.substr(0, endpointId.size() + 1), endpointId + "_");
        // The suffix uses capital hexadecimal digits only.
        EXPECT_EQ(r.find_first_not_of("0123456789ABCDEF", endpointId.size() + 1), std::string::npos) << r;
    }
    EXPECT_NE(services.resources[0], services.resources[1]) << "every start draws a new suffix";
    /* Each login stopped the service of the one before. */
    EXPECT_TRUE(services.WaitStops(static_cast<int>(std::size(cases)) - 1));
    EXPECT_STREQ(ZelStringCStr(QuiloUserGetId(&user)), "ann");
}

TEST_F(QuiloUserLoginTest, TenantTokensNameTheUserAfterTheLastAt)
{
    using namespace std::string_literals;
    struct
    {
        std::string id;
        const char* userName;
    } cases[] = {
        {"ann@acme.example", "ann_acme.example@example.com"},
        {"ann@dept@acme.example", "ann@dept_acme.example@example.com"},
    };
    // The guest login comes first, so the tenant mark can be seen going from false to true with
    // the logins that follow.
    ASSERT_TRUE(QuiloUserLoginAsGuest(&user, "Ann", "example.com", 0, "ws", QUILO_TEST_CALLBACKS_));
    EXPECT_FALSE(QuiloUserIsTenantLogin_(&user)) << "a guest's ids are not tenant ids";
    for (const auto& c : cases)
    {
        // Puts the id in the second field and closes it with a zero byte, as the parser demands.
        std::string token = Base64("session\0"s + c.id + "\0"s);
        ASSERT_TRUE(QuiloUserLoginWithTenantToken(&user, token.c_str(), "example.com", 0, "ws", QUILO_TEST_CALLBACKS_));
        EXPECT_EQ(services.userNames.back(), c.userName);
        EXPECT_TRUE(QuiloUserIsTenantLogin_(&user));
    }
}

TEST_F(QuiloUserLoginTest, NoLevelOfTheLogCarriesATokenPasswordOrProxyPassword)
{
    using namespace std::string_literals;
    // All four levels are captured, as a secret must not show up at the debug level either.
    ZelLogCapture log(QuiloClientGetLogCategory(),
                      {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    // Set before the logins, so that the proxy password is already held when they write their
    // lines.
    QuiloUserSetWebProxyAddressCredentials(&user, "proxy.example:3128", "proxyuser", "Pr0xySecret");
    const std::string tenant = Base64("session\0"s + "ann@acme.example" + "\0"s);
    const std::string access = Base64("access\0"s + "ann@acme.example" + "\0"s);
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "Pa55wordSecret", "example.com", 0, "wss", QUILO_TEST_CALLBACKS_));
    ASSERT_TRUE(QuiloUserLoginWithTenantToken(&user, tenant.c_str(), "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    ASSERT_TRUE(QuiloUserLoginWithAccessToken(&user, access.c_str(), "example.com", 0, "ws", QUILO_TEST_CALLBACKS_));
    // Only the last login is answered. Its completion adds the lines that are written after a
    // login has succeeded.
    services.Last()->LoginCompleted(0);
    ASSERT_TRUE(heard.WaitForCount(1));
    // With an empty capture the search below would find nothing and pass without having looked at
    // a line.
    ASSERT_FALSE(log.Messages().empty());
    for (const std::string& m : log.Messages())
        for (const std::string& secret : {"Pr0xySecret"s, "Pa55wordSecret"s, tenant, access})
            EXPECT_EQ(m.find(secret), std::string::npos) << m;
}

/* A loopback listener that counts connections and drops each at once, as a host without the
   reflector list would. */
struct DroppingListener
{
    int fd = -1;
    uint16_t port = 0;
    // Counted on the listener's thread and read by the test, hence atomic.
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    DroppingListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port stays 0 from the initialisation above, so the system picks a free one and test
        // runs side by side do not collide.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        // Reads back the port that was picked; it arrives in network byte order.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // Started last, when the socket is listening and the port is known.
        thread = std::thread([this] {
            while (!stop)
            {
                pollfd p{fd, POLLIN, 0};
                // The 50 ms limit lets the loop look at stop again soon; a blocking accept would
                // leave the destructor's join waiting for a connection that never comes.
                if (poll(&p, 1, 50) == 1)
                {
                    int c = accept(fd, nullptr, nullptr);
                    if (c >= 0)
                    {
                        // Counted before the close, so that a client which sees its connection
                        // dropped finds it already in the count.
                        ++accepted;
                        close(c);
                    }
                }
            }
        });
    }
    ~DroppingListener()
    {
        stop = true;
        // The thread must have ended before the socket is closed, or it would poll a descriptor
        // that is no longer its own.
        thread.join();
        close(fd);
    }
};

TEST_F(QuiloUserLoginTest, OnlyTenantAndGuestWssLoginsWithoutALocationTestLatencyFirst)
{
    using namespace std::string_literals;
    // The signaling itself is scripted and opens no socket, so every connection counted here comes
    // from a latency test.
    DroppingListener listener;
    std::string token = Base64("s\0ann@acme.example\0"s);
    struct
    {
        const char* what;
        std::function<ZelBool()> login;
        // How many connections the login should make to the listener before it goes on.
        int probes;
    } cases[] = {
        {"password over wss", [&] { return QuiloUserLogin(&user, "ann", "pw", "127.0.0.1", listener.port, "wss", QUILO_TEST_CALLBACKS_); }, 0},
        {"guest over ws", [&] { return QuiloUserLoginAsGuest(&user, "Ann", "127.0.0.1", listener.port, "ws", QUILO_TEST_CALLBACKS_); }, 0},
        {"tenant over xmpp", [&] { return QuiloUserLoginWithTenantToken(&user, token.c_str(), "127.0.0.1", listener.port, "xmpp", QUILO_TEST_CALLBACKS_); }, 0},
        {"guest over wss", [&] { return QuiloUserLoginAsGuest(&user, "Ann", "127.0.0.1", listener.port, "WSS", QUILO_TEST_CALLBACKS_); }, 1},
        {"tenant over wss", [&] { return QuiloUserLoginWithTenantToken(&user, token.c_str(), "127.0.0.1", listener.port, "wss", QUILO_TEST_CALLBACKS_); }, 1},
    };
    for (const auto& c : cases)
    {
        // The counter runs on through all the cases, so each one looks at the difference.
        int before = listener.accepted;
        ASSERT_TRUE(c.login()) << c.what;
        // The service has already been started when the login returns; with a latency test its
        // Login call comes later, which is why it is polled for.
        scripted::User* signaling = services.Last();
        /* The client login follows at once, or once the failed latency test has ended. */
        for (int i = 0; i < 3000 && signaling->recorder.Count("Login") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(signaling->recorder.Count("Login"), 1) << c.what;
        // Read after the Login call was seen: by then the latency test has ended and its
        // connection has been counted.
        EXPECT_EQ(listener.accepted - before, c.probes) << c.what;
        /* Back to Idle for the next case, as a refused login would leave it. */
        signaling->LoginCompleted(QUILO_USERLOGINRESULT_InvalidPassword);
        ASSERT_TRUE(WaitState(QUILO_USERSTATE_Idle)) << c.what;
        // The state can be Idle before the handler has returned, so the events are drained before
        // the signaling user is detached.
        signaling->Sync();
        ZelClientUserDetachSignalingUser(&Impl()->clientUser);
    }
}

TEST_F(QuiloUserLoginTest, StateTableWithReconnectingAndLogout)
{
    LogIn();
    // Reason 0 means connected and gives LoggedIn, also when it is repeated. The other reasons
    // here give Reconnecting, and the values outside the range, 99 and -1, reach the application
    // as 5, like reason 1.
    struct
    {
        int32_t reason;
        const char* heard;
        QuiloUserState state;
    } steps[] = {
        {1, "status 5", QUILO_USERSTATE_Reconnecting}, /* LostContactWithServer reaches the application as 5 */
        {3, "status 3", QUILO_USERSTATE_Reconnecting},
        {0, "status 0", QUILO_USERSTATE_LoggedIn},
        {0, "status 0", QUILO_USERSTATE_LoggedIn},
        {99, "status 5", QUILO_USERSTATE_Reconnecting},
        {-1, "status 5", QUILO_USERSTATE_Reconnecting},
        {0, "status 0", QUILO_USERSTATE_LoggedIn},
    };
    for (const auto& s : steps)
    {
        RaiseStatus(s.reason);
        EXPECT_EQ(heard.All().back(), s.heard) << s.reason;
        EXPECT_EQ(QuiloUserGetState_(&user), s.state) << s.reason;
    }
    ZelLoginCredentials token;
    // Kind 3 is a credential the user passes on as a token, under the token type 1.
    ZelLoginCredentialsConstruct(&token, "", "tok-1", 3, "", ZelAllocatorGetDefault());
    Impl()->clientUser.callbacks.TokenReceived(&Impl()->clientUser, &token, Impl()->clientUser.callbacks.userData);
    EXPECT_EQ(heard.All().back(), "token 1 tok-1");
    token.kind = 1;
    // Counted after the first token was heard; it is also the base for the logout checks below.
    size_t before = heard.All().size();
    Impl()->clientUser.callbacks.TokenReceived(&Impl()->clientUser, &token, Impl()->clientUser.callbacks.userData);
    EXPECT_EQ(heard.All().size(), before) << "a credential that is no token reaches nobody";
    ZelLoginCredentialsDestruct(&token);

    ASSERT_TRUE(QuiloUserLogout(&user));
    scripted::User* signaling = services.Last();
    // The logout is passed on from another thread. The service answers only after it was asked, so
    // the test waits for the call first.
    for (int i = 0; i < 3000 && signaling->recorder.Count("Logout") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    signaling->LoggedOut(0);
    ASSERT_TRUE(heard.WaitForCount(before + 1));
    signaling->Sync(); /* the handler clears the callbacks after the application heard */
    EXPECT_EQ(heard.All().back(), "logout 0");
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
    // The client user still exists and its slot can still be called, but after the logout nothing
    // may come through to the application.
    RaiseStatus(2);
    EXPECT_EQ(heard.All().size(), before + 1) << "logout cleared the callbacks: " << ::testing::PrintToString(heard.All());
}

/* A portal login ("v") names the user by the portal's id of the signed-in user once it completes. */
TEST_F(QuiloUserLoginTest, PortalLoginTakesThePortalUserId)
{
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "portal.example", 0, "v", QUILO_TEST_CALLBACKS_));
    EXPECT_EQ((std::vector<std::string>{"portal portal.example"}), services.uris);
    // The login name "ann" is not taken as the id: it stays empty until the portal has named the
    // user.
    EXPECT_STREQ("", ZelStringCStr(QuiloUserGetId(&user)));
    services.Last()->LoginCompleted(0);
    ASSERT_TRUE(heard.WaitForCount(1));
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    // The id is "User_" followed by the portal's "41" from the fake GetPortalUserId.
    EXPECT_STREQ("User_41", ZelStringCStr(QuiloUserGetId(&user)));
    ASSERT_TRUE(QuiloUserLogout(&user));
    scripted::User* signaling = services.Last();
    for (int i = 0; i < 3000 && signaling->recorder.Count("Logout") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    signaling->LoggedOut(0);
    ASSERT_TRUE(heard.WaitForCount(2));
    signaling->Sync();
    EXPECT_EQ(heard.All().back(), "logout 0");
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
}

TEST_F(QuiloUserLoginTest, LoginResultsOutsideTheRangeAreMiscError)
{
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    // 42 is no value of the result type; the application gets 10, the general error, and not the
    // raw number.
    services.Last()->LoginCompleted(42);
    ASSERT_TRUE(heard.WaitForCount(1));
    EXPECT_EQ(heard.All().back(), "login 10 secure");
    // Polled for, as the application may hear the result before the state has changed.
    EXPECT_TRUE(WaitState(QUILO_USERSTATE_Idle));
}

TEST_F(QuiloUserLoginTest, ATimedOutLoginIsReportedOnceAndALaterAnswerStillLogsIn)
{
    QuiloUserSetLoginTimeout_(&user, 200000000); /* 200 ms: the scripted service never answers by itself */
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    scripted::User* signaling = services.Last();
    ASSERT_TRUE(heard.WaitForCount(1));
    // Result 3 without "secure", since no service had answered.
    EXPECT_EQ(heard.All(), std::vector<std::string>{"login 3"});
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggingIn) << "the login goes on";
    {
        // stops is changed under this mutex, possibly from another thread.
        std::lock_guard<std::mutex> hold(services.m);
        EXPECT_EQ(services.stops, 0) << "the service stays";
    }
    signaling->LoginCompleted(0);
    // Waits until the answer has been handled in full. Without it a second report could still be
    // on its way when the log is counted.
    signaling->Sync();
    EXPECT_TRUE(WaitState(QUILO_USERSTATE_LoggedIn));
    EXPECT_EQ(heard.All().size(), 1u) << "the application is not told again";
}

/* ---- a login answer racing the login's end ---- */

bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Threads caught in a deadlock cannot be ended, and the test's teardown would join them: the
   program ends with the reason instead of hanging. */
void AbortUnlessEnded(bool ended, const char* what)
{
    // The normal end: the caller passes whether its threads finished in time.
    if (ended)
        return;
    std::fprintf(stderr, "deadlock: %s\n", what);
    // abort() does not promise to write out buffered output, so the reason is flushed first.
    std::fflush(stderr);
    std::abort();
}

// Tells whether a thread is waiting in the timer's stop for a running callback. The count is read
// under the timer unit's own lock.
bool StopIsWaiting(ZelTimer* timer)
{
    ZelMutexLock(&timer->unit->lock);
    const bool waiting = timer->stopCount != 0;
    ZelMutexUnlock(&timer->unit->lock);
    return waiting;
}

/* The timer's callback is held until the answer that came meanwhile waits for it in its stop of the
   timer; the end of the timed-out login then waits until the answer has been heard. */
TEST_F(QuiloUserLoginTest, AnAnswerThatStopsTheRunningLoginTimerIsHeard)
{
    ZEL_TEST_NEEDS_HOOKS();
    std::atomic<bool> timerHeld{false};
    // Two places are held. The timer's callback waits until the answer stops the timer, and the
    // timed-out login waits until the application has heard something, so the answer wins every
    // time.
    ZelTestHookScope hooks({
        {"QuiloUserLoginTimerCallback_",
         [&] {
             timerHeld = true;
             WaitUntil([&] { return StopIsWaiting(&Impl()->loginTimer); });
         }},
        {"QuiloUserLoginTimedOut_", [&] { heard.WaitForCount(1); }},
    });
    // One millisecond in nanoseconds, so the timer fires almost at once.
    QuiloUserSetLoginTimeout_(&user, 1000000);
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    scripted::User* signaling = services.Last();
    // The answer is sent only when the callback is already running; earlier it would merely stop a
    // timer that had not fired.
    ASSERT_TRUE(WaitUntil([&] { return timerHeld.load(); }));
    signaling->LoginCompleted(0);
    // Sync() returns once the service's thread is free again, so its failure means that the answer
    // never got past the stop.
    AbortUnlessEnded(signaling->Sync(), "the login answer and the login timer wait for each other");
    ASSERT_TRUE(heard.WaitForCount(1));
    // A single entry shows that the timeout was not reported as well.
    EXPECT_EQ(heard.All(), std::vector<std::string>{"login 0 secure"});
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
}

// Work to run once from inside the next login callback.
std::function<void(QuiloUser*)> gAfterLogin;

void OnLoginCompleteThenRun(QuiloUser* user, QuiloUserLoginResult result, ZelBool secure)
{
    OnLoginComplete(user, result, secure);
    // Taken out before it runs, so a login made by that work cannot run it a second time, even if
    // its own callback gets here.
    if (std::function<void(QuiloUser*)> then = std::exchange(gAfterLogin, nullptr))
        then(user);
}

/* A new login lets go of the earlier service while that service's answer is still with the
   application, which logs in as a guest from it. */
TEST_F(QuiloUserLoginTest, ANewLoginOutwaitsAnAnswerThatLogsInAsGuest)
{
    // Set on the thread that delivers the answer and polled here, hence atomic.
    std::atomic<bool> answering{false};
    // Assigned after the login has returned and before the answer is sent, so the callback finds
    // it set.
    scripted::User* first = nullptr;
    gAfterLogin = [&](QuiloUser* u) {
        answering = true;
        // Holds the callback until the other login is waiting for the calls of the first service
        // to end, which is the moment that could lock up.
        WaitUntil([&] { return first->connectionCalls.Waiting() > 0; });
        EXPECT_TRUE(QuiloUserLoginAsGuest(u, "Guest", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    };
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", OnLoginCompleteThenRun, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    first = services.Last();
    first->LoginCompleted(0);
    // The next login starts only when the application is inside its callback.
    ASSERT_TRUE(WaitUntil([&] { return answering.load(); }));
    std::atomic<bool> loggedIn{false};
    // On a thread of its own, because this login blocks until the earlier answer has returned and
    // the test must be able to see it hang.
    std::thread next([&] {
        QuiloUserLogin(&user, "bob", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_);
        loggedIn = true;
    });
    // Both must end: the new login, and the first service's thread with the guest login made on
    // it.
    AbortUnlessEnded(WaitUntil([&] { return loggedIn.load(); }) && first->Sync(),
                     "a login's detach and the earlier answer wait for each other");
    next.join();
    EXPECT_EQ(heard.All().front(), "login 0 secure");
    std::lock_guard<std::mutex> hold(services.m);
    // "ann", the guest and "bob" make three.
    EXPECT_EQ(services.userNames.size(), 3u) << "the guest login and the new one each started a service";
}

/* The application lets go of the user and the endpoint while a timed-out login's task is still on
   the endpoint's worker: the task's hold is then the last, and the user and the endpoint it holds go
   when the task returns, on a release thread: on the worker the endpoint's end would wait for the
   worker itself. */
TEST_F(QuiloUserLoginTest, AUserLetGoWhileItsTimedOutLoginIsQueuedGoesOffTheEndpointsWorker)
{
    ZEL_TEST_NEEDS_HOOKS();
    std::atomic<bool> inTask{false}, letGo{false};
    // Holds the timed-out login's task on the endpoint's worker until the application has dropped
    // both handles.
    ZelTestHookScope hooks({{"QuiloUserLoginTimedOut_", [&] {
                                 inTask = true;
                                 WaitUntil([&] { return letGo.load(); });
                             }}});
    QuiloUserSetLoginTimeout_(&user, 1000000);
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    // The handles may be dropped only once the task has begun; from then on it keeps the user
    // alive.
    ASSERT_TRUE(WaitUntil([&] { return inTask.load(); }));
    ZelWeakPtr weak;
    // A weak reference shows later whether the endpoint has gone, without keeping it alive itself.
    ASSERT_NE(ZelWeakPtrConstructFromSharedPtr(&weak, &endpoint), nullptr);
    QuiloUserDestruct(&user);
    built = false;
    QuiloEndpointDestruct(&endpoint);
    // Set after both destructs, so the hold of the task is certain to be the last one.
    letGo = true;
    // The release runs on a thread of its own. Waiting for it here makes the check below exact and
    // needs no polling.
    QuiloUserAwaitReleases_();
    ZelSharedPtr still;
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&still, &weak), nullptr) << "the endpoint outlived its users";
    // Reached with an object only when the check failed; the reference just won must not be leaked
    // then.
    if (still.object != nullptr)
        ZelSharedPtrDestruct(&still);
    ZelWeakPtrDestruct(&weak);
    // Clears the handle so that TearDown sees a null refCount and does not destruct the endpoint
    // again.
    endpoint = QuiloEndpoint{};
}

/* ---- roster, contacts and searches ---- */

struct RosterHeard
{
    std::mutex m;
    std::vector<std::string> events;
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> hold(m);
        events.push_back(e);
    }
    // Hands over the events and empties the list in one step, so each check sees only what came
    // since the one before.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(m);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
};
RosterHeard* gRoster = nullptr;

class QuiloUserContactsTest : public QuiloUserLoginTest
{
protected:
    RosterHeard roster;
    void SetUp() override
    {
        QuiloUserLoginTest::SetUp();
        gRoster = &roster;
    }
    void TearDown() override
    {
        // The user goes first, as its contact listener writes through gRoster.
        QuiloUserLoginTest::TearDown();
        gRoster = nullptr;
    }
    scripted::User* Signaling() { return services.Last(); }
    /* A roster event as the signaling contacts listener raises it. */
    void Updated(const char* id)
    {
        scripted::User* u = Signaling();
        // The pointers are captured by value; the text behind id stays valid because Sync() below
        // waits until the event has run.
        u->events.Post([u, id] {
            ZelString text;
            ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
            ZelContact contact;
            ZelContactConstruct(&contact, &text, ZelAllocatorGetDefault());
            // The listener is looked up when the event runs, so the one in place at that moment
            // gets it.
            ZelSignalingContactsListener* l = u->contactsListener;
            l->table->ContactUpdated(l, &u->contacts.c, &contact);
            // The contact ends right after the call: whoever wants to keep it has to copy it
            // during the call.
            ZelContactDestruct(&contact);
            ZelStringDestruct(&text);
        });
        u->Sync();
    }
    void Removed(const char* id)
    {
        scripted::User* u = Signaling();
        u->events.Post([u, id] {
            ZelString text;
            ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
            ZelSignalingContactsListener* l = u->contactsListener;
            l->table->ContactRemoved(l, &u->contacts.c, &text);
            ZelStringDestruct(&text);
        });
        u->Sync();
    }
    // Copies the ids out of the user's roster in the order the user lists them.
    std::vector<std::string> Roster()
    {
        ZelVector_QuiloContact out;
        // The vector has to be constructed before it is passed, even though it starts empty, and
        // destructed afterwards with the contacts in it.
        ZelVector_QuiloContactConstructN(&out, 0, nullptr, ZelAllocatorGetDefault());
        EXPECT_TRUE(QuiloUserGetCurrentRoster(&user, &out));
        std::vector<std::string> ids;
        for (const QuiloContact* c = out.begin; c != out.end; ++c)
            ids.push_back(ZelStringCStr(&c->id));
        ZelVector_QuiloContactDestruct(&out);
        return ids;
    }
};

void OnSelf_(QuiloUser*, const QuiloContact* c)
{
    gRoster->Add(std::string("self ") + ZelStringCStr(&c->id));
}
void OnRoster_(QuiloUser*, const QuiloContact* c)
{
    gRoster->Add(std::string("update ") + ZelStringCStr(&c->id));
}
void OnRemove_(QuiloUser*, const ZelString* id)
{
    gRoster->Add(std::string("remove ") + ZelStringCStr(id));
}

TEST_F(QuiloUserContactsTest, RosterEventsReachTheListenerAndTheRosterKeepsOthersInIdOrder)
{
    LogIn();
    ASSERT_TRUE(QuiloUserRegisterContactEventListener(&user, OnSelf_, OnRoster_, OnRemove_));
    // The fixture logs in as "ann", so that entry goes to the self callback. The second "bob@x" is
    // reported again as an update but does not make a second entry.
    for (const char* id : {"zoe@x", "ann", "bob@x", "bob@x"})
        Updated(id);
    EXPECT_EQ(roster.Take(), (std::vector<std::string>{"update zoe@x", "self ann", "update bob@x", "update bob@x"}));
    // "zoe@x" came first and is listed last, so the order is that of the ids and not of arrival.
    EXPECT_EQ(Roster(), (std::vector<std::string>{"bob@x", "zoe@x"})) << "the user's own entry is never listed";
    Removed("bob@x");
    EXPECT_EQ(roster.Take(), (std::vector<std::string>{"remove bob@x"}));
    EXPECT_EQ(Roster(), (std::vector<std::string>{"zoe@x"}));
    ASSERT_TRUE(QuiloUserUnregisterContactEventListener(&user));
    Updated("carl@x");
    EXPECT_TRUE(roster.Take().empty());
    EXPECT_EQ(Roster(), (std::vector<std::string>{"carl@x", "zoe@x"})) << "the roster follows without a listener";
}

TEST_F(QuiloUserContactsTest, RosterPresenceAndContactRequestsGoOutOnlyWhileLoggedIn)
{
    // The same calls are made before and after the login, so the result depends on the state
    // alone.
    const std::function<ZelBool()> requests[] = {
        [&] { return QuiloUserAddRosterContact(&user, "bob@x"); },
        [&] { return QuiloUserRemoveRosterContact(&user, "bob@x"); },
        [&] { return QuiloUserAllowSubscriber(&user, "bob@x"); },
        [&] { return QuiloUserBlockSubscriber(&user, "bob@x"); },
        [&] { return QuiloUserUpdatePresence(&user, QUILO_CONTACTPRESENCESTATE_Away, "out"); },
    };
    for (const auto& r : requests)
        EXPECT_FALSE(r()) << "before the login";
    LogIn();
    for (const auto& r : requests)
        EXPECT_TRUE(r());
    // 6 lies outside the presence states and is refused, although the user is logged in.
    EXPECT_FALSE(QuiloUserUpdatePresence(&user, static_cast<QuiloContactPresenceState>(6), nullptr));
    EXPECT_FALSE(QuiloUserAddRosterContact(&user, "")) << "an empty id";
    scripted::User* u = Signaling();
    // One call of each kind is the proof that the refused ones, before the login or with bad
    // arguments, never reached the service.
    for (const char* call : {"AddContact", "RemoveContact(bob@x)", "AllowSubscriber(bob@x)", "BlockSubscriber(bob@x)",
                             "UpdatePresence"})
        EXPECT_EQ(u->recorder.Count(call), 1) << call;
}

QuiloUserGetContactResult gContactResult = QUILO_USERGETCONTACTRESULT_OK;
std::string gContactId;
void OnContact_(QuiloUser*, const QuiloContact* contact, QuiloUserGetContactResult result)
{
    gContactResult = result;
    // The contact is read without a null check: also a failed request has to deliver one that
    // carries the id.
    gContactId = ZelStringCStr(&contact->id);
}

TEST_F(QuiloUserContactsTest, AGetContactResultCarriesTheContactOrTheAskedId)
{
    LogIn();
    scripted::User* u = Signaling();
    // The service's codes 0, 1 and 2 become OK, NoResponse and Unauthorized; 4 stands for a remote
    // error without a result of its own.
    const struct
    {
        int32_t service;
        bool withContact;
        QuiloUserGetContactResult result;
    } cases[] = {{0, true, QUILO_USERGETCONTACTRESULT_OK},
                 {1, false, QUILO_USERGETCONTACTRESULT_NoResponse},
                 {2, false, QUILO_USERGETCONTACTRESULT_Unauthorized},
                 {4, false, QUILO_USERGETCONTACTRESULT_MiscRemoteError}};
    for (const auto& c : cases)
    {
        // Cleared in each round, or the id left from the round before would pass for a new one.
        gContactId.clear();
        ASSERT_TRUE(QuiloUserGetContact(&user, "bob@x", OnContact_));
        ZelString id;
        ZelStringConstructCStr(&id, "bob@x", ZelAllocatorGetDefault());
        ZelContact contact;
        ZelContactConstruct(&contact, &id, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&contact.name, "Bob");
        // A failed request is answered without a contact, so the id the application sees must come
        // from the user's own memory of the request.
        u->ContactCompleted(c.withContact ? &contact : nullptr, c.service);
        // The contact is passed by address, so it must not be destructed before the answer has
        // been handled.
        u->Sync();
        EXPECT_EQ(gContactResult, c.result) << c.service;
        EXPECT_EQ(gContactId, "bob@x") << c.service;
        ZelContactDestruct(&contact);
        ZelStringDestruct(&id);
    }
}

/* ---- searches ---- */

struct SearchHeard
{
    std::string text;
    // -1 is no search result and shows that no callback has run.
    int result = -1;
    size_t numRecords = 0;
    std::vector<std::string> ids;
    // Deep copies made by OnRooms_. QuiloRoomInfo has to be destructed by hand, which the search
    // fixture does.
    std::vector<QuiloRoomInfo> rooms;
} gSearch;

void OnUsers_(QuiloUser*, const ZelString* text, QuiloUserSearchResult result, const ZelVector_QuiloContact* contacts,
              size_t numRecords)
{
    gSearch.text = ZelStringCStr(text);
    gSearch.result = result;
    gSearch.numRecords = numRecords;
    // Joins id, name and photo with slashes, as the contacts belong to the caller and are not
    // kept.
    for (const QuiloContact* c = contacts->begin; c != contacts->end; ++c)
        gSearch.ids.push_back(std::string(ZelStringCStr(&c->id)) + "/" + ZelStringCStr(&c->name) + "/" +
                              ZelStringCStr(&c->photo));
}
void OnRooms_(QuiloUser*, const ZelString* text, QuiloUserSearchResult result, const ZelVector_QuiloRoomInfo* rooms,
              size_t numRecords)
{
    gSearch.text = ZelStringCStr(text);
    gSearch.result = result;
    gSearch.numRecords = numRecords;
    for (const QuiloRoomInfo* r = rooms->begin; r != rooms->end; ++r)
    {
        // The list belongs to the caller, so a new element is added first and the copy is
        // constructed in its place.
        gSearch.rooms.emplace_back();
        QuiloRoomInfoConstructCopy(&gSearch.rooms.back(), r);
    }
}

class QuiloUserSearchTest : public QuiloUserContactsTest
{
protected:
    void SetUp() override
    {
        QuiloUserContactsTest::SetUp();
        // gSearch outlives the tests, so each one starts by emptying it; the rooms are destructed
        // before the record is overwritten.
        for (QuiloRoomInfo& r : gSearch.rooms)
            QuiloRoomInfoDestruct(&r);
        gSearch = SearchHeard();
    }
    void TearDown() override
    {
        for (QuiloRoomInfo& r : gSearch.rooms)
            QuiloRoomInfoDestruct(&r);
        // Emptied after the destructs, so that the next SetUp does not destruct the same rooms
        // again.
        gSearch.rooms.clear();
        QuiloUserContactsTest::TearDown();
    }
    /* Every request is answered: its context lives until then. */
    static void Answer(const ZelSearchRequest* request)
    {
        // A search that was refused leaves no request to answer.
        if (request == nullptr)
            return;
        // An empty result is enough to end the request.
        Result_ none(ZEL_SEARCH_STATUS_NONE, 0, {});
        request->callback(request, &none.r, request->userData);
    }
    void Offer()
    {
        // Plays the service's directory: the user search gets a form with four text fields and one
        // boolean, the room search a service without a form.
        Signaling()->searchServices = [](int32_t kind, ZelVector<ZelSearchService>* out) {
            ZelSearchService s = kind == ZEL_SEARCH_TYPE_USER
                                     ? Service_("vjud.x", {{"first", ZEL_SEARCH_FORM_FIELD_TEXT},
                                                           {"uid", ZEL_SEARCH_FORM_FIELD_STRING},
                                                           {"mail", ZEL_SEARCH_FORM_FIELD_STRING},
                                                           {"displayName", ZEL_SEARCH_FORM_FIELD_STRING},
                                                           {"exact", ZEL_SEARCH_FORM_FIELD_BOOLEAN}})
                                     : Service_("rooms.x", {});
            ZelVectorPushBack(out, &s);
            ZelSearchServiceDestruct(&s);
        };
    }
};

TEST_F(QuiloUserSearchTest, UserSearchesFillTheFormAndDeliverTheContactsBuilt)
{
    LogIn();
    // The scripted user lists no search service until Offer() is called, so the search cannot be
    // sent.
    EXPECT_FALSE(QuiloUserSearchUsers(&user, "ann", 0, 10, OnUsers_)) << "no directory service";
    Offer();
    // A null text is refused while an empty one, in the next line, is a valid search.
    EXPECT_FALSE(QuiloUserSearchUsers(&user, nullptr, 0, 10, OnUsers_));
    ASSERT_TRUE(QuiloUserSearchUsers(&user, "", 0, 10, OnUsers_));
    const ZelSearchBasicRequest* request = Signaling()->lastBasicSearch;
    ASSERT_NE(request, nullptr);
    // The search text goes into the four text fields, here as nothing after the equals sign, and
    // the boolean field is sent as "1".
    EXPECT_EQ(Terms_(request), "first= uid= mail= displayName= exact=1");
    EXPECT_STREQ(ZelStringCStr(&request->service), "vjud.x");

    /* Five contacts built from a reported total of 3, one record without an id skipped. */
    std::vector<ZelSharedPtr> records;
    for (const char* id : {"a@x", "b@x", "", "c@x", "d@x", "e@x"})
        records.push_back(Record_({Field_("jid", {id}), Field_("FN", {std::string("N") + id}),
                                   Field_("PHOTO", {"QUJD"}), Field_("EMAIL", {"no@x"})}));
    // The service claims a total of 3 although it sends six records.
    Result_ result(ZEL_SEARCH_STATUS_NONE, 3, records);
    // Called directly on the test's thread, so what the callback stored can be checked at once.
    request->callback(request, &result.r, request->userData);
    EXPECT_EQ(gSearch.result, QUILO_USERSEARCHRESULT_OK);
    // The application is told 5, the number of contacts built, because the claimed total is
    // smaller.
    EXPECT_EQ(gSearch.numRecords, 5u);
    ASSERT_EQ(gSearch.ids.size(), 5u);
    // The photo's base64 text arrives as a data URI that can be shown as it is.
    EXPECT_EQ(gSearch.ids[0], "a@x/Na@x/data:image/jpeg;base64,QUJD");

    /* The advanced form: values by the form's names, unmatched fields left out, booleans "1". */
    ZelVector_QuiloUserSearchField fields;
    // Fields and values are matched by position: NAME takes "Ann" and UID takes "ann@x".
    QuiloUserSearchField two[] = {QUILO_USERSEARCHFIELD_NAME, QUILO_USERSEARCHFIELD_UID};
    ZelVector_QuiloUserSearchFieldConstructRange(&fields, two, two + 2, ZelAllocatorGetDefault());
    ZelVector_ZelString values;
    ZelVectorConstructDefault(QuiloStringVector(&values), ZelAllocatorGetDefault());
    ZelString v;
    ZelStringConstructCStr(&v, "Ann", ZelAllocatorGetDefault());
    ZelVectorPushBack(QuiloStringVector(&values), &v);
    EXPECT_FALSE(QuiloUserAdvancedSearchUsers(&user, &fields, &values, "t", 0, 10, OnUsers_)) << "two fields, one value";
    // The variable is used again for the second value; the vector holds its own copy of the first.
    ZelStringAssignCStr(&v, "ann@x");
    ZelVectorPushBack(QuiloStringVector(&values), &v);
    ASSERT_TRUE(QuiloUserAdvancedSearchUsers(&user, &fields, &values, "t", 0, 10, OnUsers_));
    // Read again, because the advanced search made a new request and the earlier one has been
    // answered.
    request = Signaling()->lastBasicSearch;
    // The terms follow the order of the service's form and not that of the caller, so uid comes
    // before displayName. first and mail, which were not asked for, are left out.
    EXPECT_EQ(Terms_(request), "uid=ann@x displayName=Ann exact=1");
    Result_ none(ZEL_SEARCH_STATUS_NO_REPLY, 0, {});
    request->callback(request, &none.r, request->userData);
    EXPECT_EQ(gSearch.text, "t");
    EXPECT_EQ(gSearch.result, QUILO_USERSEARCHRESULT_NoResponse);
    ZelStringDestruct(&v);
    ZelVectorDestruct(QuiloStringVector(&values));
    ZelVector_QuiloUserSearchFieldDestruct(&fields);
}

TEST_F(QuiloUserSearchTest, RoomSearchesBuildTheirConditionTrees)
{
    LogIn();
    Offer();
    // Sends one advanced search and returns its condition tree as text, or "not sent" if the user
    // refused it.
    auto advanced = [&](std::vector<QuiloRoomSearchField> f, std::vector<QuiloRoomSearchFieldRelation> r,
                        std::vector<const char*> v) {
        ZelVector_QuiloRoomSearchField fields;
        ZelVector_QuiloRoomSearchFieldRelation relations;
        ZelVector_ZelString values;
        ZelVector_QuiloRoomSearchFieldConstructRange(&fields, f.data(), f.data() + f.size(), ZelAllocatorGetDefault());
        ZelVector_QuiloRoomSearchFieldRelationConstructRange(&relations, r.data(), r.data() + r.size(),
                                                             ZelAllocatorGetDefault());
        ZelVectorConstructDefault(QuiloStringVector(&values), ZelAllocatorGetDefault());
        for (const char* text : v)
        {
            ZelString s;
            ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
            ZelVectorPushBack(QuiloStringVector(&values), &s);
            ZelStringDestruct(&s);
        }
        // Reset before the call, so a refused search leaves null here and not the request of the
        // case before.
        Signaling()->lastSearch = nullptr;
        bool sent = QuiloUserAdvancedSearchRooms(&user, &fields, &relations, &values, "tok", 0, 20, OnRooms_);
        // The caller's lists end before the tree is read, so the request must not point into them.
        ZelVectorDestruct(QuiloStringVector(&values));
        ZelVector_QuiloRoomSearchFieldRelationDestruct(&relations);
        ZelVector_QuiloRoomSearchFieldDestruct(&fields);
        const ZelSearchRequest* request = Signaling()->lastSearch;
        // Read before the answer, which ends the request's context.
        std::string tree = sent && request != nullptr ? Find_(request) : std::string("not sent");
        Answer(request);
        return tree;
    };
    typedef QuiloRoomSearchField F;
    const auto AND = QUILO_ROOMSEARCHFIELDRELATION_AND, OR = QUILO_ROOMSEARCHFIELDRELATION_OR;
    // There is one relation fewer than fields, applied from left to right: AND joins name and
    // subject, then OR joins that group with owner. The single condition is written before the
    // group.
    EXPECT_EQ(advanced({QUILO_ROOMSEARCHFIELD_Name, QUILO_ROOMSEARCHFIELD_Subject, QUILO_ROOMSEARCHFIELD_Owner},
                       {AND, OR}, {"n", "s", "o"}),
              "(owner=o OR (name=n AND subject=s))");
    EXPECT_EQ(advanced({QUILO_ROOMSEARCHFIELD_Public}, {}, {"yes"}), "is_public==0");
    // The room type is passed by the name of its enum value and searched for by the service's own
    // word, TOPIC.
    EXPECT_EQ(advanced({QUILO_ROOMSEARCHFIELD_Type, QUILO_ROOMSEARCHFIELD_User}, {AND}, {"QUILO_ROOMTYPE_Topic", "me"}),
              "(type==TOPIC AND joined=me)");
    // The member count is compared as a number with ==, while the admin is matched as text with =.
    EXPECT_EQ(advanced({F(QUILO_ROOMSEARCHFIELD_Admin), F(QUILO_ROOMSEARCHFIELD_NonMembers)}, {OR}, {"a", "3"}),
              "(admin=a OR numMembers==3)");
    // A search without any field is refused and not sent as one that matches every room.
    EXPECT_EQ(advanced({}, {}, {}), "not sent");

    // The ready-made searches end in the same kind of tree. A plain text looks in name, subject
    // and owner; the recent and favorite rooms use the id of the logged-in user, "ann", and can be
    // sent without a callback.
    const struct
    {
        std::function<ZelBool()> send;
        const char* tree;
    } variants[] = {
        {[&] { return QuiloUserSearchTopicRooms(&user, "lobby", 0, 20, OnRooms_); },
         "((name=lobby OR subject=lobby OR owner=lobby) AND type==TOPIC)"},
        {[&] { return QuiloUserSearchRooms(&user, "lobby", 0, 20, OnRooms_); },
         "(name=lobby OR subject=lobby OR owner=lobby)"},
        {[&] { return QuiloUserSearchRoomsWithOwner(&user, "o", 0, 20, OnRooms_); }, "owner=o"},
        {[&] { return QuiloUserGetRecentRooms(&user, 0, 20, nullptr); }, "joined=ann"},
        {[&] { return QuiloUserGetFavoriteRooms(&user, 0, 20, nullptr); }, "favorite=ann"},
    };
    for (const auto& v : variants)
    {
        ASSERT_TRUE(v.send()) << v.tree;
        const ZelSearchRequest* request = Signaling()->lastSearch;
        EXPECT_EQ(Find_(request), v.tree);
        // Every variant asks for the same 13 fields, which the room information is filled from.
        EXPECT_EQ(ZelVectorSize(&request->returnFields), 13u);
        Answer(request);
    }
}

/* Every room search names itself first, also the ones that run as an advanced search. */
TEST_F(QuiloUserSearchTest, EachRoomSearchLogsItsOwnNameFirst)
{
    LogIn();
    Offer();
    // Holds a space and an address; 32 bytes are enough for a 64-bit pointer in hexadecimal.
    char self[32];
    snprintf(self, sizeof self, " %p", user.object);
    const struct
    {
        const char* name;
        std::function<ZelBool()> send;
    } variants[] = {
        {"QuiloUserSearchRooms", [&] { return QuiloUserSearchRooms(&user, "x", 0, 20, OnRooms_); }},
        {"QuiloUserSearchConversationRooms",
         [&] { return QuiloUserSearchConversationRooms(&user, "x", 0, 20, OnRooms_); }},
        {"QuiloUserSearchTopicRooms", [&] { return QuiloUserSearchTopicRooms(&user, "x", 0, 20, OnRooms_); }},
        {"QuiloUserSearchRoomsWithName", [&] { return QuiloUserSearchRoomsWithName(&user, "x", 0, 20, OnRooms_); }},
        {"QuiloUserSearchRoomsWithSubject",
         [&] { return QuiloUserSearchRoomsWithSubject(&user, "x", 0, 20, OnRooms_); }},
        {"QuiloUserSearchRoomsWithOwner", [&] { return QuiloUserSearchRoomsWithOwner(&user, "x", 0, 20, OnRooms_); }},
        {"QuiloUserGetRecentRooms", [&] { return QuiloUserGetRecentRooms(&user, 0, 20, nullptr); }},
        {"QuiloUserGetFavoriteRooms", [&] { return QuiloUserGetFavoriteRooms(&user, 0, 20, nullptr); }},
    };
    for (const auto& v : variants)
    {
        SCOPED_TRACE(v.name);
        std::vector<std::string> messages;
        {
            // A capture per variant, so that the first message is the first of this search and not
            // of an earlier one.
            ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
            ASSERT_TRUE(v.send());
            // Copied out while the capture is still in place.
            messages = log.Messages();
        }
        ASSERT_FALSE(messages.empty());
        // The whole line has to match. A search that runs as an advanced one must therefore write
        // its own name before the shared code writes anything.
        EXPECT_EQ(messages[0], std::string(v.name) + self);
        // Also the searches sent only for their log line must be answered, so that their contexts
        // end.
        Answer(Signaling()->lastSearch);
    }
}

TEST_F(QuiloUserSearchTest, RoomResultsBecomeRoomInformation)
{
    LogIn();
    Offer();
    ASSERT_TRUE(QuiloUserSearchRooms(&user, "lobby", 0, 20, OnRooms_));
    const ZelSearchRequest* request = Signaling()->lastSearch;
    // One full record and one without an id, which cannot become a room. Owners are several values
    // of one field, while members and messages are nested records.
    std::vector<ZelSharedPtr> records = {
        Record_({Field_("id", {"lobby@rooms.x"}), Field_("name", {"Lobby"}), Field_("subject", {"Welcome"}),
                 Field_("type", {"TOPIC"}), Field_("public", {"0"}), Field_("num_users", {"7"}),
                 Field_("owner", {"o1@x", "o2@x"}),
                 Entries_("joined", {Record_({Field_("userId", {"u1@x"})}), Record_({Field_("userId", {"u2@x"})})}),
                 Entries_("messages", {Record_({Field_("userId", {"u1@x"}), Field_("messageId", {"42"}),
                                                Field_("text", {"hi"}), Field_("type", {"1"})})}),
                 Field_("last_activity_time", {"2026-01-02T03:04:05Z"})}),
        Record_({Field_("name", {"no id"})}),
    };
    Result_ result(ZEL_SEARCH_STATUS_FOUND, 9, records);
    request->callback(request, &result.r, request->userData);
    EXPECT_EQ(gSearch.text, "lobby");
    EXPECT_EQ(gSearch.result, QUILO_USERSEARCHRESULT_OK);
    // The service's total of 9 is passed on although one room was built: it counts all the matches
    // and not just those in this answer.
    EXPECT_EQ(gSearch.numRecords, 9u);
    ASSERT_EQ(gSearch.rooms.size(), 1u);
    const QuiloRoomInfo& r = gSearch.rooms[0];
    EXPECT_STREQ(ZelStringCStr(&r.name), "Lobby");
    EXPECT_STREQ(ZelStringCStr(&r.description), "Welcome");
    EXPECT_EQ(r.type, QUILO_ROOMTYPE_Topic);
    // The service sends the flag as text, and "0" becomes false.
    EXPECT_FALSE(r.isPublic);
    EXPECT_EQ(r.numUsers, 7u);
    EXPECT_EQ(r.ownerList.end - r.ownerList.begin, 2);
    ASSERT_EQ(r.userList.end - r.userList.begin, 2);
    EXPECT_STREQ(ZelStringCStr(&r.userList.begin[1]), "u2@x");
    ASSERT_EQ(r.messageList.end - r.messageList.begin, 1);
    EXPECT_EQ(r.messageList.begin[0].id, 42);
    // The message type arrives as the number 1 in text form and becomes the enum value.
    EXPECT_EQ(r.messageList.begin[0].type, QUILO_CHATMESSAGETYPE_MediaStart);
    EXPECT_STREQ(ZelStringCStr(&r.messageList.begin[0].body), "hi");
    // 2026-01-02T03:04:05Z is 1767323045 seconds after the start of 1970, held here in
    // nanoseconds. The value comes from the record's last_activity_time.
    EXPECT_EQ(r.creationTime, 1767323045LL * 1000000000LL);

    /* A result after the user went is dropped. */
    ASSERT_TRUE(QuiloUserSearchRooms(&user, "late", 0, 20, OnRooms_));
    request = Signaling()->lastSearch;
    // Emptied so that any text found at the end can only have come from the late result.
    gSearch.text.clear();
    /* The login's task on the worker may still hold the user for a moment: the result comes once it is gone. */
    ZelWeakPtr gone;
    // Taken before the destruct, while the handle is still valid.
    ZelWeakPtrConstructFromSharedPtr(&gone, &user);
    QuiloUserDestruct(&user);
    built = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        ZelSharedPtr still;
        // The conversion fails once no strong reference is left, and that is the sign to go on.
        if (ZelSharedPtrConstructFromWeakPtr(&still, &gone) == NULL)
            break;
        // Winning a reference keeps the user alive, so it is given back in each round before the
        // next try.
        ZelSharedPtrDestruct(&still);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the user is never let go";
        std::this_thread::yield();
    }
    ZelWeakPtrDestruct(&gone);
    Result_ late(ZEL_SEARCH_STATUS_FOUND, 0, {});
    // The request and its userData outlive the user. The callback has to find out from them that
    // the user has gone, without touching it.
    request->callback(request, &late.r, request->userData);
    EXPECT_TRUE(gSearch.text.empty());
}

} // namespace QUILO_UNITY_ID
} // namespace
