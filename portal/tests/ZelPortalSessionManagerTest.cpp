#include "portal/ZelPortalSessionEntry.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "portal/tests/PortalMembershipTestSupport.h"
#include "signaling/cs/ZelCsEmcp.h"
#include "signaling/cs/ZelCsEpClient.h"
#include "tests/support/PlayedPortalManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;
using e2e::PlayedPortalManager;

/* The whole sign-in of a portal user: the portal's exchanges, the endpoint client against a
   manager the test plays over loopback TCP, the manager's bind challenge answered, and the bind
   confirmed by the portal. */
class ZelPortalSessionManager_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        ZelPortalSessionSetEpClientCalls(nullptr);
        PortalLoopbackTest::SetUp();
        ASSERT_EQ("", qm.Start());
        ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    }
    void TearDown() override
    {
        if (s != nullptr)
        {
            /* The session tears its endpoint client down before the manager goes. */
            ZelPortalSessionStop(&handle);
            ZelPortalSessionRelease(&handle);
            s = nullptr;
            EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
        }
        qm.Stop();
        ZelCsEmcpSetCompatibilityMode(0);
        PortalLoopbackTest::TearDown();
    }
    PlayedPortalManager qm;

  public:
    std::mutex m;
    std::vector<std::string> heard;
};

TEST_F(ZelPortalSessionManager_, LogInConnectsBindsAndBecomesActive)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ASSERT_TRUE(Serve(qm.SignInAnswers(), "server", true));
    s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    static ZelPortalSessionManager_* self;
    self = this;
    s->callbacks.loginResult = [](ZelPortalSession*, int32_t result, void*)
    {
        std::lock_guard<std::mutex> hold(self->m);
        self->heard.push_back("loginResult " + std::to_string(result));
    };
    s->callbacks.connectionStatus = [](ZelPortalSession*, int32_t reason, void*)
    {
        std::lock_guard<std::mutex> hold(self->m);
        self->heard.push_back("status " + std::to_string(reason));
    };
    ASSERT_TRUE(
        ZelPortalSessionLogIn(&handle, "127.0.0.1", server.port, "alice", "pw-e2e", nullptr, nullptr));

    qm.Connect([&] { return ZelPortalSessionGetState_(s) == ZEL_PORTALSESSION_STATE_Connecting; });
    EXPECT_NE(std::string::npos, qm.Received(1).find("e1")) << qm.Received(1);
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexLock(&s->lock);
            bool running = s->epClientRunning;
            ZelMutexUnlock(&s->lock);
            return running;
        }));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connected, ZelPortalSessionGetState_(s));

    const std::string challenge = "q7Z!x0";
    std::string event = qm.Bind(challenge);
    ASSERT_FALSE(event.empty());
    std::string answer = PlayedPortalManager::AppEventDocument(event);
    EXPECT_EQ("21", PlayedPortalManager::Between(answer, "<RequestID>", "</RequestID>")) << answer;
    EXPECT_EQ(PlayedPortalManager::ExpectedAnswer(challenge),
              PlayedPortalManager::Between(answer, "<ChallengeResponse>", "</ChallengeResponse>"))
        << answer;

    /* The bind check: the portal now says the endpoint is bound. */
    ASSERT_TRUE(
        e2e::PollUntil([&] { return ZelPortalSessionGetState_(s) == ZEL_PORTALSESSION_STATE_Active; }));
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            std::lock_guard<std::mutex> hold(m);
            return heard.size() >= 2;
        }));
    {
        std::lock_guard<std::mutex> hold(m);
        EXPECT_EQ((std::vector<std::string>{"status 0", "loginResult 200"}), heard);
    }
    EXPECT_EQ("tok-e2e", std::string(ZelStringCStr(&s->authToken)));
    std::vector<std::string> operations = server.Operations();
    ASSERT_EQ(5u, operations.size());
    EXPECT_EQ("generateAuthToken", operations[4]);
    /* "YWxpY2U6cHctZTJl" is the Authorization value of alice:pw-e2e. */
    const std::string secrets[] = {PlayedPortalManager::kBindKey, "pw-e2e",  "YWxpY2U6cHctZTJl",
                                   "tok-e2e",                    challenge, PlayedPortalManager::ExpectedAnswer(challenge)};
    for (const std::string& line : log.Messages())
        for (const std::string& secret : secrets)
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

/* The client's sign-in through the membership runs the same road end to end: the listener hears
   the result once the manager took the endpoint and the portal named the user, and signs out. */
class ZelPortalMembershipManager_ : public MembershipTest
{
  protected:
    void SetUp() override
    {
        ZelPortalSessionSetEpClientCalls(nullptr);
        MembershipTest::SetUp();
        ASSERT_EQ("", qm.Start());
    }
    void TearDown() override
    {
        /* Each endpoint client goes before the manager. */
        for (ZelPortalMembership* m : memberships)
        {
            ZelPortalMembershipShutdown(m);
            ZelRefCountedRelease(&m->refCount);
        }
        memberships.clear();
        qm.Stop();
        ZelCsEmcpSetCompatibilityMode(0);
        MembershipTest::TearDown();
    }
    PlayedPortalManager qm;
};

TEST_F(ZelPortalMembershipManager_, SignInOverTheManagerNamesTheUserAndSignsOut)
{
    ASSERT_TRUE(Serve(qm.SignInAnswers(R"(,
        {"output": {"values": {"Entity": {"entityID": "41", "EntityType": "Member", "displayName": "Ann", "extension": "5"}}}},
        {"status": 200, "body": ""}, {"status": 200, "body": ""}, {"status": 200, "body": ""})"),
                      "server", true));
    ZelLoginCredentials credentials;
    ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, "alice", "pw-e2e", 1, "", allocator.get()));
    ZelPortalMembership* m = Create("https://127.0.0.1", server.port, &credentials);
    ZelLoginCredentialsDestruct(&credentials);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    RecordingListener listener;
    listener.membership = m;
    ZelSignalingConnection* connection = Connection(m);
    connection->table->SetListener(connection, &listener.base);
    ASSERT_EQ(0, connection->table->Login(connection));

    qm.Connect(
        [&] { return ZelPortalSessionGetState_(m->session.session) == ZEL_PORTALSESSION_STATE_Connecting; });
    ASSERT_FALSE(qm.Bind("q7Z!x0").empty());

    /* The bound session turns active, which the client hears as its connection status, then signed in. */
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ((std::vector<std::string>{"status 0", "login 0 id=41"}), listener.Calls());
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedIn, State(m));
    EXPECT_EQ(0, connection->table->Logout(connection));
    ASSERT_TRUE(listener.WaitFor(3));
    EXPECT_EQ("logout 0", listener.Calls()[2]);
    EXPECT_EQ(1, connection->table->Login(connection)) << "a connection signs in once";
    connection->table->SetListener(connection, nullptr);
    std::vector<std::string> operations = server.Operations();
    /* The contacts' first poll may come before or after the sign-out is asked for. */
    ASSERT_GE(operations.size(), 7u);
    EXPECT_EQ((std::vector<std::string>{"logIn", "getPortalVersion", "getPortalFeatures", "linkEndpoint",
                                        "generateAuthToken", "myAccount"}),
              std::vector<std::string>(operations.begin(), operations.begin() + 6));
    EXPECT_EQ("logOut", operations.back());
}

} // namespace QUILO_UNITY_ID
} // namespace
