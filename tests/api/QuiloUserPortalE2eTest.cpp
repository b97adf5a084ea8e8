/* The public user's portal login ("v") over the engine's own portal membership: the scripted portal
   over TLS with the test's authority, the endpoint client against a manager the test plays on
   loopback, the user named by the portal's account, and the sign-out. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalSession.h"
#include "signaling/cs/ZelCsEmcp.h"
#include "transport/ZelTransportAddress.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/PlayedPortalManager.h"
#include "tests/support/PortalHttpsServer.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using e2e::PlayedPortalManager;

/* What the application heard, in order. */
using Heard = e2e::EventLog;

Heard* Of_(QuiloUser* user)
{
    return static_cast<Heard*>(QuiloUserGetUserData(user));
}

void OnLoginComplete_(QuiloUser* user, QuiloUserLoginResult result, ZelBool secure)
{
    Of_(user)->Add("login " + std::to_string(result) + (secure ? " secure" : ""));
}

void OnLoggedOut_(QuiloUser* user, QuiloUserLogoutReason reason)
{
    Of_(user)->Add("logged out " + std::to_string(reason));
}

/* The portal session counts only interfaces that are up and not loopback (nor IPv6 link-local);
   without one it refuses every command but the sign-in, so a sign-out, even from a portal on
   loopback, is never posted. */
bool HasPortalInterface_()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        if (i->ifa_addr->sa_family == AF_INET)
            found = true;
        else if (i->ifa_addr->sa_family == AF_INET6)
            found = !IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    }
    freeifaddrs(list);
    return found;
}

class QuiloUserPortalE2eTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        certificates = e2e::MakeTempDir("quilo-portal-");
        ASSERT_TRUE(e2e::PortalHttpsServer::MakeCertificates(certificates));
    }
    static void TearDownTestSuite() { e2e::RemoveTempDir(certificates); }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (!HasPortalInterface_())
            GTEST_SKIP() << "no network interface up besides loopback: the portal session would refuse the sign-out";
        endpointBuilt =
            QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                   nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(endpointBuilt);
        userBuilt = QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(userBuilt);
        QuiloUserSetUserData(&user, &heard);
        QuiloUserSetLoginTimeout_(&user, 120 * 1000000000LL);
        ASSERT_TRUE(QuiloUserSetCA(&user, nullptr, (certificates + "/ca.crt").c_str(), nullptr));
        /* After the endpoint: sockets made before the transport module starts never hear a thing. */
        ASSERT_EQ("", manager.Start());
    }

    void TearDown() override
    {
        /* The user's worker stops the membership, whose endpoint client goes before the manager. */
        if (userBuilt)
        {
            e2e::PollUntil([&] { return user.refCount->useCount.load() == 1; });
            QuiloUserDestruct(&user);
        }
        QuiloUserAwaitReleases_();
        /* Before the endpoint: its end stops the transport module the manager's sockets belong to. */
        manager.Stop();
        if (endpointBuilt)
            QuiloEndpointDestruct(&endpoint);
        portal.Stop();
        ZelCsEmcpSetCompatibilityMode(0);
    }

    bool Serve(const std::string& answers, const std::string& certificate = "server")
    {
        return portal.Start(std::string(QUILO_SOURCE_DIR) + "/tests/support/portal_https_server.py", certificates,
                            answers, certificate, std::string(QUILO_SOURCE_DIR) + "/tests/portal");
    }

    /* The portal session of the user's membership: the manager waits for it to take the join in. */
    ZelPortalSessionRecord* Session()
    {
        QuiloUserImpl* impl = static_cast<QuiloUserImpl*>(user.object);
        ZelMutexHold hold(&impl->serviceLock);
        ZelSignalingUser* service = impl->portalService;
        return service != nullptr ? static_cast<ZelPortalMembership*>(service->owner)->session.session : nullptr;
    }

    /* Where the membership's signaling stack listens, as text. */
    std::vector<std::string> ListenAddresses()
    {
        QuiloUserImpl* impl = static_cast<QuiloUserImpl*>(user.object);
        ZelMutexHold hold(&impl->serviceLock);
        std::vector<std::string> out;
        if (impl->portalService == nullptr)
            return out;
        const ZelPortalMembership* m = static_cast<ZelPortalMembership*>(impl->portalService->owner);
        for (const ZelTransportAddress* a : {m->listenAddress1, m->listenAddress2})
            if (a != nullptr)
            {
                char text[128] = "";
                ZelTransportAddressGetAddressAsStr(a, text, sizeof text);
                out.push_back(text);
            }
        return out;
    }

    static inline std::string certificates;
    PlayedPortalManager manager;
    e2e::PortalHttpsServer portal;
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    bool endpointBuilt = false;
    bool userBuilt = false;
    Heard heard;
};

TEST_F(QuiloUserPortalE2eTest, LogsInThroughThePortalAsItsUserAndLogsOut)
{
    ZelLogCapture log(QuiloClientGetLogCategory(),
                      {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ZelLogCapture portalLog(ZelPortalSessionGetLogCategory(),
                            {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR,
                             ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED});
    ASSERT_TRUE(Serve(manager.SignInAnswers(R"(,
        {"output": {"values": {"Entity": {"entityID": "41", "EntityType": "Member", "displayName": "Ann", "extension": "5"}}}},
        {"status": 200, "body": ""}, {"status": 200, "body": ""}, {"status": 200, "body": ""})")));
    /* The user's signaling stack listens on the signaling interface the application chose. */
    ZelString name, address;
    ZelStringConstructCStr(&name, "lo", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&address, "127.0.0.1", ZelAllocatorGetDefault());
    QuiloNetworkInterface loopback;
    ASSERT_NE(nullptr, QuiloNetworkInterfaceConstruct(&loopback, &name, QUILO_NETWORKINTERFACETYPE_Loopback, &address,
                                                      QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_IPV4,
                                                      ZelAllocatorGetDefault()));
    ZelStringDestruct(&name);
    ZelStringDestruct(&address);
    ASSERT_TRUE(QuiloEndpointSelectNetworkInterfaceForSignaling(&endpoint, &loopback));
    QuiloNetworkInterfaceDestruct(&loopback);
    ASSERT_TRUE(QuiloUserLogin(&user, "alice", "pw-e2e", "https://127.0.0.1", portal.port, "v", OnLoginComplete_,
                               OnLoggedOut_, nullptr, nullptr, nullptr));
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggingIn);
    EXPECT_STREQ("", ZelStringCStr(QuiloUserGetId(&user)));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:0", "127.0.0.1:0"}), ListenAddresses());

    manager.Connect(
        [&]
        {
            ZelPortalSessionRecord* s = Session();
            return s != nullptr && ZelPortalSessionGetState_(s) == ZEL_PORTALSESSION_STATE_Connecting;
        });
    ASSERT_FALSE(manager.Bind("q7Z!x0").empty());

    ASSERT_TRUE(heard.WaitFor("login 0 secure")) << ::testing::PrintToString(heard.All());
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    EXPECT_STREQ("User_41", ZelStringCStr(QuiloUserGetId(&user)));

    ASSERT_TRUE(QuiloUserLogout(&user));
    ASSERT_TRUE(heard.WaitFor("logged out 0")) << ::testing::PrintToString(heard.All());
    EXPECT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_Idle);
    EXPECT_EQ((std::vector<std::string>{"login 0 secure", "logged out 0"}), heard.All());

    std::vector<std::string> operations = portal.Operations();
    ASSERT_GE(operations.size(), 7u) << ::testing::PrintToString(operations);
    EXPECT_EQ((std::vector<std::string>{"logIn", "getPortalVersion", "getPortalFeatures", "linkEndpoint",
                                        "generateAuthToken", "myAccount"}),
              std::vector<std::string>(operations.begin(), operations.begin() + 6));
    EXPECT_EQ("logOut", operations.back());
    /* "YWxpY2U6cHctZTJl" is the Authorization value of alice:pw-e2e. */
    for (ZelLogCapture* capture : {&log, &portalLog})
        for (const std::string& line : capture->Messages())
            for (const char* secret : {"pw-e2e", "YWxpY2U6cHctZTJl", "tok-e2e", PlayedPortalManager::kBindKey})
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

/* The authority is trusted but the certificate names another host: the login ends without the portal
   hearing a request, whatever the portal would have answered. */
TEST_F(QuiloUserPortalE2eTest, APortalWhoseCertificateNamesAnotherHostIsRefused)
{
    ASSERT_TRUE(Serve(manager.SignInAnswers(), "other"));
    ASSERT_TRUE(QuiloUserLogin(&user, "alice", "pw-e2e", "https://127.0.0.1", portal.port, "v", OnLoginComplete_,
                               OnLoggedOut_, nullptr, nullptr, nullptr));
    ASSERT_TRUE(heard.WaitForCount(1)) << ::testing::PrintToString(heard.All());
    EXPECT_NE("login 0 secure", heard.All()[0]);
    EXPECT_NE(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
    EXPECT_EQ(std::vector<std::string>{}, portal.Operations());
}

} // namespace QUILO_UNITY_ID
} // namespace
