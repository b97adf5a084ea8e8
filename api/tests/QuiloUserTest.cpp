#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "tests/support/ScriptedSignaling.h"
#include "Zel/Os/ZelBase64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Base64(const std::string& bytes)
{
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), out.data(), ZEL_FALSE));
    return out;
}

TEST(QuiloUserTokenTest, TheSecondFieldIsTheUserId)
{
    using namespace std::string_literals;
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
        ZelStringConstructCStr(&id, "before", ZelAllocatorGetDefault());
        ZelBool found = QuiloUserGetUserIdFromToken_(c.token.c_str(), &id);
        EXPECT_EQ(found != 0, c.id != nullptr) << c.token;
        EXPECT_STREQ(ZelStringCStr(&id), c.id != nullptr ? c.id : "before") << c.token;
        ZelStringDestruct(&id);
    }
}

/* ---- the login over a scripted signaling service ---- */

/* Services played by the test: each XMPP start is a scripted signaling user. */
struct FakeServices
{
    QuiloUserServiceFactory table{};
    std::mutex m;
    std::condition_variable cv;
    bool refuse = false;
    std::vector<std::string> uris, userNames, resources;
    std::vector<bool> withTls;
    std::vector<scripted::User*> users; /* the test's own reference to each */
    int stops = 0;

    FakeServices()
    {
        table.context = this;
        table.StartXmpp = [](void* c, QuiloUserImpl*, const ZelString* uri, const ZelLoginCredentials* credentials,
                             const QuiloTlsConfig* tls, const ZelString* resource) -> ZelSignalingUser* {
            FakeServices* self = static_cast<FakeServices*>(c);
            std::lock_guard<std::mutex> hold(self->m);
            if (self->refuse)
                return nullptr;
            self->uris.push_back(ZelStringCStr(uri));
            self->userNames.push_back(ZelStringCStr(&credentials->userName));
            self->resources.push_back(ZelStringCStr(resource));
            self->withTls.push_back(tls != nullptr);
            scripted::User* u = scripted::User::Create();
            self->users.push_back(u);
            ZelSignalingUserAcquire(&u->iface);
            return &u->iface;
        };
        table.StopXmpp = [](void* c, ZelSignalingUser* service) {
            FakeServices* self = static_cast<FakeServices*>(c);
            ZelSignalingUserRelease(service);
            std::lock_guard<std::mutex> hold(self->m);
            ++self->stops;
            self->cv.notify_all();
        };
        table.StartPortal = [](void*, const ZelString*, uint32_t, const ZelLoginCredentials*,
                               const QuiloTlsConfig*) -> ZelSignalingUser* { return nullptr; };
        table.StopPortal = table.StopXmpp;
        QuiloUserSetServiceFactory_(&table);
    }
    ~FakeServices()
    {
        QuiloUserSetServiceFactory_(nullptr);
        for (scripted::User* u : users)
        {
            u->Sync();
            u->Release();
        }
    }
    scripted::User* Last()
    {
        std::lock_guard<std::mutex> hold(m);
        return users.empty() ? nullptr : users.back();
    }
    bool WaitStops(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return stops >= n; });
    }
};

/* What the application heard, in order. */
struct Heard
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> hold(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= n; });
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m);
        return events;
    }
};
Heard* gHeard = nullptr;

void OnLoginComplete(QuiloUser*, QuiloUserLoginResult result, ZelBool secure)
{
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
    gHeard->Add("token " + std::to_string(type) + " " + ZelStringCStr(token));
}
void OnProxy(QuiloUser*)
{
    gHeard->Add("proxy");
}

#define QUILO_TEST_CALLBACKS_ OnLoginComplete, OnLoggedOut, OnStatus, OnToken, OnProxy

class QuiloUserLoginTest : public ::testing::Test
{
protected:
    FakeServices services;
    Heard heard;
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    bool built = false;

    void SetUp() override
    {
        gHeard = &heard;
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, nullptr, 0, "error", nullptr, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            QuiloUserDestruct(&user);
        QuiloEndpointDestruct(&endpoint);
        gHeard = nullptr;
    }
    QuiloUserImpl* Impl() { return static_cast<QuiloUserImpl*>(user.object); }
    /* A slot as the client core calls it. */
    void RaiseStatus(int32_t reason)
    {
        Impl()->clientUser.callbacks.ConnectionStatusChanged(&Impl()->clientUser, reason,
                                                             Impl()->clientUser.callbacks.userData);
    }
    bool WaitState(QuiloUserState state)
    {
        for (int i = 0; i < 3000 && QuiloUserGetState_(&user) != state; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QuiloUserGetState_(&user) == state;
    }
    void LogIn()
    {
        ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
        ASSERT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggingIn);
        services.Last()->LoginCompleted(0);
        ASSERT_TRUE(heard.WaitFor(1));
        ASSERT_EQ(heard.All().back(), "login 0 secure");
        ASSERT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    }
};

TEST_F(QuiloUserLoginTest, RefusalsStartNothingAndCallNothing)
{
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
        EXPECT_FALSE(c.login()) << c.what;
        EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle) << c.what;
    }
    services.refuse = true;
    EXPECT_FALSE(QuiloUserLogin(&user, "ann", "pw", "h", 0, "xmpp", QUILO_TEST_CALLBACKS_)) << "a service that does not start";
    EXPECT_TRUE(services.uris.empty());
    EXPECT_TRUE(heard.All().empty());
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
}

TEST_F(QuiloUserLoginTest, SchemesPortsAndBindResources)
{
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
        ASSERT_EQ(r.size(), endpointId.size() + 17) << r;
        EXPECT_EQ(r.substr(0, endpointId.size() + 1), endpointId + "_");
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
    for (const auto& c : cases)
    {
        std::string token = Base64("session\0"s + c.id + "\0"s);
        ASSERT_TRUE(QuiloUserLoginWithTenantToken(&user, token.c_str(), "example.com", 0, "ws", QUILO_TEST_CALLBACKS_));
        EXPECT_EQ(services.userNames.back(), c.userName);
        EXPECT_TRUE(QuiloUserIsTenantLogin_(&user));
    }
}

/* A loopback listener that counts connections and drops each at once, as a host without the
   reflector list would. */
struct DroppingListener
{
    int fd = -1;
    uint16_t port = 0;
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    DroppingListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!stop)
            {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) == 1)
                {
                    int c = accept(fd, nullptr, nullptr);
                    if (c >= 0)
                    {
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
        thread.join();
        close(fd);
    }
};

TEST_F(QuiloUserLoginTest, OnlyTenantAndGuestWssLoginsWithoutALocationTestLatencyFirst)
{
    using namespace std::string_literals;
    DroppingListener listener;
    std::string token = Base64("s\0ann@acme.example\0"s);
    struct
    {
        const char* what;
        std::function<ZelBool()> login;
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
        int before = listener.accepted;
        ASSERT_TRUE(c.login()) << c.what;
        scripted::User* signaling = services.Last();
        /* The client login follows at once, or once the failed latency test has ended. */
        for (int i = 0; i < 3000 && signaling->recorder.Count("Login") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(signaling->recorder.Count("Login"), 1) << c.what;
        EXPECT_EQ(listener.accepted - before, c.probes) << c.what;
        /* Back to Idle for the next case, as a refused login would leave it. */
        signaling->LoginCompleted(QUILO_USERLOGINRESULT_InvalidPassword);
        ASSERT_TRUE(WaitState(QUILO_USERSTATE_Idle)) << c.what;
        signaling->Sync();
        ZelClientUserDetachSignalingUser(&Impl()->clientUser);
    }
}

TEST_F(QuiloUserLoginTest, StateTableWithReconnectingAndLogout)
{
    LogIn();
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
    ZelLoginCredentialsConstruct(&token, "", "tok-1", 3, "", ZelAllocatorGetDefault());
    Impl()->clientUser.callbacks.TokenReceived(&Impl()->clientUser, &token, Impl()->clientUser.callbacks.userData);
    EXPECT_EQ(heard.All().back(), "token 1 tok-1");
    token.kind = 1;
    size_t before = heard.All().size();
    Impl()->clientUser.callbacks.TokenReceived(&Impl()->clientUser, &token, Impl()->clientUser.callbacks.userData);
    EXPECT_EQ(heard.All().size(), before) << "a credential that is no token reaches nobody";
    ZelLoginCredentialsDestruct(&token);

    ASSERT_TRUE(QuiloUserLogout(&user));
    scripted::User* signaling = services.Last();
    for (int i = 0; i < 3000 && signaling->recorder.Count("Logout") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    signaling->LoggedOut(0);
    ASSERT_TRUE(heard.WaitFor(before + 1));
    signaling->Sync(); /* the handler clears the callbacks after the application heard */
    EXPECT_EQ(heard.All().back(), "logout 0");
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
    RaiseStatus(2);
    EXPECT_EQ(heard.All().size(), before + 1) << "logout cleared the callbacks: " << ::testing::PrintToString(heard.All());
}

TEST_F(QuiloUserLoginTest, LoginResultsOutsideTheRangeAreMiscError)
{
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    services.Last()->LoginCompleted(42);
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.All().back(), "login 10 secure");
    EXPECT_TRUE(WaitState(QUILO_USERSTATE_Idle));
}

TEST_F(QuiloUserLoginTest, ATimedOutLoginEndsAndALaterAnswerChangesNothing)
{
    QuiloUserSetLoginTimeout_(&user, 1000000); /* 1 ms: the scripted service never answers by itself */
    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", QUILO_TEST_CALLBACKS_));
    scripted::User* signaling = services.Last();
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.All(), std::vector<std::string>{"login 3"});
    EXPECT_TRUE(WaitState(QUILO_USERSTATE_Idle));
    EXPECT_TRUE(services.WaitStops(1)) << "the service is stopped";
    signaling->LoginCompleted(0);
    signaling->Sync();
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
    EXPECT_EQ(heard.All().size(), 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
