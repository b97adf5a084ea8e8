/* The public user logging in to ejabberd through the engine's own XMPP service: STARTTLS and
   WebSocket over TLS against the test's authority, a refused password, services ready once a
   multimedia conference component (slixmpp) is discovered, and the service stopped on the
   endpoint's worker when the user goes; the roster and a contact's presence (slixmpp) as the server
   carries them. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/EjabberdServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* What the application heard, in order. */
struct Heard : e2e::EventLog
{
    Heard() { limit = std::chrono::seconds(150); }
    /* What the application does on hearing of a logout, on the callback's thread. */
    std::function<void()> afterLogout;
};

Heard* Of_(QuiloUser* user)
{
    return static_cast<Heard*>(QuiloUserGetUserData(user));
}

void OnLoginComplete_(QuiloUser* user, QuiloUserLoginResult result, ZelBool secure)
{
    Of_(user)->Add("login " + std::to_string(result));
    if (result == QUILO_USERLOGINRESULT_OK)
        Of_(user)->Add(secure ? "secure" : "not secure");
}

void OnUpdateRosterContact_(QuiloUser* user, const QuiloContact* contact)
{
    Of_(user)->Add(std::string("roster ") + ZelStringCStr(&contact->id));
    Of_(user)->Add(std::string("presence ") + ZelStringCStr(&contact->id) + " " +
                   std::to_string(contact->presenceState) + " " + ZelStringCStr(&contact->presenceStatus));
}

void OnLoggedOut_(QuiloUser* user, QuiloUserLogoutReason reason)
{
    Of_(user)->Add("logged out " + std::to_string(reason));
    if (Of_(user)->afterLogout)
        Of_(user)->afterLogout();
}

void OnWebProxyCredentialsRequest_(QuiloUser* user)
{
    Of_(user)->Add("web proxy credentials");
}

class QuiloUserE2eTest : public ::testing::Test
{
  protected:
    static e2e::EjabberdServer* server;
    static e2e::Process* component;
    static std::string dir;
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    bool endpointBuilt = false;
    bool userBuilt = false;
    Heard heard;

    static void SetUpTestSuite()
    {
        if (getuid() != 0)
            return;
        e2e::EjabberdOptions options;
        options.directTls = false;
        options.https = true;
        options.componentName = "rooms.localhost";
        options.componentSecret = "c0mp";
        options.plainWebSocket = true;
        options.anonymous = true;
        const std::string why =
            e2e::StartSuiteServer(server, dir, "quilouser", options, {"bob secret2", "carol secret2"},
                                  &component, QUILO_CONFERENCE_COMPONENT);
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    static void TearDownTestSuite() { e2e::StopSuiteServer(server, dir, &component); }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(server != nullptr && server->running);
        const char* logFilter = getenv("QUILO_TEST_LOG");
        endpointBuilt = QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0,
                                               logFilter != nullptr ? logFilter : "fatal", nullptr, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(endpointBuilt);
        userBuilt = QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(userBuilt);
        QuiloUserSetUserData(&user, &heard);
        /* A loaded machine may take longer than the 30 s a login normally gets. */
        QuiloUserSetLoginTimeout_(&user, 120 * 1000000000LL);
        ASSERT_TRUE(QuiloUserSetCA(&user, nullptr, (dir + "/ca.crt").c_str(), nullptr));
    }

    /* The test's reference goes last: a callback still returning holds one of its own. */
    void ReleaseUser()
    {
        e2e::PollUntil([&] { return user.refCount->useCount.load() == 1; });
        QuiloUserDestruct(&user);
        userBuilt = false;
    }

    void TearDown() override
    {
        if (userBuilt)
            ReleaseUser();
        if (endpointBuilt)
            QuiloEndpointDestruct(&endpoint);
    }

    QuiloUserImpl* Impl() { return static_cast<QuiloUserImpl*>(user.object); }

    ZelBool Login(const char* name, const char* password, const char* type, uint16_t port)
    {
        return QuiloUserLogin(&user, name, password, "localhost", port, type, OnLoginComplete_, OnLoggedOut_, nullptr,
                              nullptr, OnWebProxyCredentialsRequest_);
    }
};

e2e::EjabberdServer* QuiloUserE2eTest::server = nullptr;
e2e::Process* QuiloUserE2eTest::component = nullptr;
std::string QuiloUserE2eTest::dir;

TEST_F(QuiloUserE2eTest, LogsInOverStartTlsFindsTheRoomServiceAndStopsTheServiceWhenTheUserGoes)
{
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    /* Every level: no line may carry the password. */
    ZelLogCapture all(QuiloClientGetLogCategory(),
                      {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(Login("alice@localhost", "secret1", "xmpp", server->starttlsPort));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    EXPECT_STREQ(ZelStringCStr(QuiloUserGetId(&user)), "alice@localhost");
    /* Services are ready once discovery lists the room service. */
    EXPECT_TRUE(e2e::PollUntil([&] { return Impl()->servicesReady.load() == 1; }));

    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(heard.WaitFor("logged out 0")) << ::testing::PrintToString(heard.All());
    /* The service lives on until the user goes; the endpoint's worker stops it then. */
    ReleaseUser();
    EXPECT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        return std::find(m.begin(), m.end(), "Destructing ZelXmppService") != m.end();
    }));
    std::vector<std::string> lines;
    for (const std::string& m : log.Messages())
        if (m.find("ZelXmppService") != std::string::npos || m.find("XMPP Service") != std::string::npos)
            lines.push_back(m);
    EXPECT_EQ(lines, (std::vector<std::string>{"Stopping ZelXmppService", "ZelXmppService stopped",
                                               "Destructing ZelXmppService"}));
    for (const std::string& m : all.Messages())
        EXPECT_EQ(m.find("secret1"), std::string::npos) << m;
}

TEST_F(QuiloUserE2eTest, AWrongPasswordEndsTheLoginOnceAndASecondLoginStillWorks)
{
    ASSERT_TRUE(Login("alice@localhost", "wrong", "xmpp", server->starttlsPort));
    ASSERT_TRUE(e2e::PollUntil([&] { return !heard.All().empty(); }));
    std::vector<std::string> first = heard.All();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0] == "login " + std::to_string(QUILO_USERLOGINRESULT_InvalidPassword) ||
                first[0] == "login " + std::to_string(QUILO_USERLOGINRESULT_MiscAuthError))
        << first[0];
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);

    ASSERT_TRUE(Login("alice@localhost", "secret1", "XMPP", server->starttlsPort));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
}

TEST_F(QuiloUserE2eTest, EachServiceTypeReachesTheServerOnItsOwnRoad)
{
    struct Case
    {
        const char* type;
        uint16_t port;
    };
    const Case cases[] = {{"wss", server->httpsPort}, {"xmpp", server->starttlsPort}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        {
            std::lock_guard<std::mutex> hold(heard.m);
            heard.events.clear();
        }
        ASSERT_TRUE(Login("alice@localhost", "secret1", c.type, c.port));
        ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
        EXPECT_TRUE(heard.WaitFor("secure")) << ::testing::PrintToString(heard.All());
        EXPECT_STREQ(ZelStringCStr(&Impl()->serviceType), "xmpp");
        ASSERT_TRUE(QuiloUserLogout(&user));
        ASSERT_TRUE(heard.WaitFor("logged out 0")) << ::testing::PrintToString(heard.All());
    }
}

/* An application that signs in again the moment it hears of the logout, from a thread of its own,
   hears of that login too: the end of the logout's report once took the new login's callbacks with
   it, and the login then neither completed nor timed out for the application. The report waits here
   until the new login has started, which a loaded machine otherwise only sometimes arranges. */
TEST_F(QuiloUserE2eTest, ALoginStartedOnHearingOfTheLogoutIsReported)
{
    ASSERT_TRUE(Login("alice@localhost", "secret1", "xmpp", server->starttlsPort));
    ASSERT_TRUE(heard.WaitFor("secure")) << ::testing::PrintToString(heard.All());
    {
        std::lock_guard<std::mutex> hold(heard.m);
        heard.events.clear();
    }
    /* Once only: the second logout below ends the test. */
    auto relogin = std::make_shared<std::thread>();
    auto relogins = std::make_shared<std::atomic<int>>(0);
    heard.afterLogout = [this, relogin, relogins] {
        if ((*relogins)++ != 0)
            return;
        *relogin = std::thread([this] {
            heard.Add(Login("alice@localhost", "secret1", "xmpp", server->starttlsPort) ? "relogin" : "relogin refused");
        });
        heard.Until([&] {
            return std::find_if(heard.events.begin(), heard.events.end(), [](const std::string& e) {
                       return e.rfind("relogin", 0) == 0;
                   }) != heard.events.end();
        });
    };
    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(heard.WaitFor("secure")) << ::testing::PrintToString(heard.All());
    relogin->join();
    /* The login's report may come before Login returns to the thread that started it. */
    std::vector<std::string> events = heard.All();
    ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "logged out 0");
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"logged out 0", "login 0", "relogin", "secure"}));
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(e2e::PollUntil([&] { return heard.All().size() == 5; })) << ::testing::PrintToString(heard.All());
    EXPECT_EQ(heard.All().back(), "logged out 0");
}

TEST_F(QuiloUserE2eTest, PlainWebSocketCarriesAGuestAsNotSecureButNoPassword)
{
    /* A password never crosses a road without TLS: the login is refused instead. */
    ASSERT_TRUE(Login("alice@localhost", "secret1", "ws", server->wsPort));
    ASSERT_TRUE(e2e::PollUntil([&] { return !heard.All().empty(); }));
    EXPECT_NE(heard.All()[0], "login 0");
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
    {
        std::lock_guard<std::mutex> hold(heard.m);
        heard.events.clear();
    }
    ASSERT_TRUE(QuiloUserLoginAsGuest(&user, "Guest", "localhost", server->wsPort, "WS", OnLoginComplete_, OnLoggedOut_,
                                      nullptr, nullptr, OnWebProxyCredentialsRequest_));
    /* The callback adds its two events one after the other: wait for the second. */
    ASSERT_TRUE(heard.WaitFor("not secure")) << ::testing::PrintToString(heard.All());
    EXPECT_EQ(heard.All(), (std::vector<std::string>{"login 0", "not secure"}));
    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(heard.WaitFor("logged out 0")) << ::testing::PrintToString(heard.All());
}

TEST_F(QuiloUserE2eTest, TheRosterFollowsTheServerBothWays)
{
    ASSERT_TRUE(QuiloUserRegisterContactEventListener(&user, nullptr, OnUpdateRosterContact_, nullptr));
    ASSERT_TRUE(Login("alice@localhost", "secret1", "xmpp", server->starttlsPort));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());

    /* A contact the user adds lands in the server's roster. */
    ASSERT_TRUE(QuiloUserAddRosterContact(&user, "bob@localhost"));
    EXPECT_TRUE(e2e::PollUntil(
        [&] { return server->CtlOutput("get_roster alice localhost").find("bob@localhost") != std::string::npos; }))
        << server->CtlOutput("get_roster alice localhost");

    /* One the server adds reaches the application. */
    ASSERT_EQ(e2e::RunCommand(server->Ctl("add_rosteritem alice localhost carol localhost Carol Friends both")), 0);
    EXPECT_TRUE(heard.WaitFor("roster carol@localhost")) << ::testing::PrintToString(heard.All());

    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(heard.WaitFor("logged out 0")) << ::testing::PrintToString(heard.All());
    for (const char* name : {"bob", "carol"})
        e2e::RunCommand(server->Ctl(std::string("delete_rosteritem alice localhost ") + name + " localhost"));
}

TEST_F(QuiloUserE2eTest, AContactsPresenceReachesTheRoster)
{
    for (const char* pair : {"alice localhost carol localhost Carol Friends both",
                             "carol localhost alice localhost Alice Friends both"})
        ASSERT_EQ(e2e::RunCommand(server->Ctl(std::string("add_rosteritem ") + pair)), 0);
    ASSERT_TRUE(QuiloUserRegisterContactEventListener(&user, nullptr, OnUpdateRosterContact_, nullptr));
    ASSERT_TRUE(Login("alice@localhost", "secret1", "xmpp", server->starttlsPort));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    /* Contacts' presence comes to an available resource only. */
    ASSERT_TRUE(QuiloUserUpdatePresence(&user, QUILO_CONTACTPRESENCESTATE_Available, ""));

    e2e::Process carol;
    const std::string output = dir + "/carol.out";
    ASSERT_TRUE(carol.Start({"/usr/bin/python3", QUILO_SLIXMPP_PRESENCE, "carol@localhost", "secret2", "away",
                             "In a meeting", dir + "/ca.crt", std::to_string(server->starttlsPort)},
                            "/dev/null", output));
    EXPECT_TRUE(heard.WaitFor("presence carol@localhost " + std::to_string(QUILO_CONTACTPRESENCESTATE_Away) +
                              " In a meeting"))
        << ::testing::PrintToString(heard.All()) << e2e::ReadFile(output);
    /* Her going is a presence too; the roster's first report of her was unavailable as well. */
    {
        std::lock_guard<std::mutex> hold(heard.m);
        heard.events.clear();
    }
    carol.Stop();
    EXPECT_TRUE(heard.WaitFor("presence carol@localhost " +
                              std::to_string(QUILO_CONTACTPRESENCESTATE_Unavailable) + " "))
        << ::testing::PrintToString(heard.All());

    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(heard.WaitFor("logged out 0")) << ::testing::PrintToString(heard.All());
    e2e::RunCommand(server->Ctl("delete_rosteritem alice localhost carol localhost"));
    e2e::RunCommand(server->Ctl("delete_rosteritem carol localhost alice localhost"));
}

} // namespace QUILO_UNITY_ID
} // namespace
