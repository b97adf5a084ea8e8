#include "Zel/Os/ZelBase64.h"
#include "portal/ZelPortalSessionEntry.h"
#include "portal/ZelPortalSessionEpClient.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "portal/tests/PortalMembershipTestSupport.h"
#include "signaling/cs/ZelCsEmcp.h"
#include "signaling/cs/ZelCsEpClient.h"
#include "signaling/cs/tests/CsTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* The manager's own answer to its challenge: what it expects in the BindUser response. */
std::string ExpectedAnswer_(const std::string& challenge, const std::string& key)
{
    uint8_t value = 0;
    std::string hex;
    uint32_t sum = 0;
    for (char c : challenge)
        sum += (uint8_t)c;
    for (size_t i = 0; i < challenge.size(); ++i)
    {
        value = (uint8_t)((i == 0 ? sum : (uint8_t)challenge[i] + value) *
                          ZEL_PORTALSESSION_CHALLENGE_MULTIPLIER);
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", (unsigned)(uint8_t)(value ^ (uint8_t)key[i % key.size()]));
        hex += digits;
    }
    return hex;
}

std::string Emcp_(const std::string& content, uint32_t id)
{
    return "<EmcpMessage xmlns=\"https://quilo.example/ns/ZelCsEmcpParser.xsd\"><Version>1.06</Version>"
           "<SenderId>QuiloManager</SenderId><MessageId>" +
           std::to_string(id) + "</MessageId>" + content + "</EmcpMessage>";
}

std::string Between_(const std::string& text, const std::string& open, const std::string& close)
{
    size_t from = text.find(open);
    if (from == std::string::npos)
        return "";
    from += open.size();
    size_t to = text.find(close, from);
    return to == std::string::npos ? "" : text.substr(from, to - from);
}

/* The n-th message the manager heard, waiting for it. */
std::string ManagerReceived_(cstest::LoopServer& qm, size_t n)
{
    EXPECT_TRUE(qm.peer.WaitMessages(n + 1));
    std::lock_guard<std::mutex> hold(qm.peer.lock);
    return qm.peer.messages.size() > n ? qm.peer.messages[n] : std::string();
}

void ManagerSend_(cstest::LoopServer& qm, const std::string& text)
{
    ASSERT_TRUE(qm.peer.Wait([&] { return !qm.peer.accepted.empty(); }));
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(qm.peer.accepted.back(), text.data(), (uint32_t)text.size()));
}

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
    std::string Received(size_t n) { return ManagerReceived_(qm, n); }
    void Send(const std::string& text) { ManagerSend_(qm, text); }
    cstest::LoopServer qm;

  public:
    std::mutex m;
    std::vector<std::string> heard;
};

TEST_F(ZelPortalSessionManager_, LogInConnectsBindsAndBecomesActive)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    const std::string manager = ZelStringCStr(&qm.address);
    ASSERT_TRUE(Serve(R"([{"output": {"values": {"pak": "bind-key-9", "vmaddress": "QuiloManager@)" +
                          manager +
                          R"("}}},
        {"output": {"values": {"portalVersion": "3.1.7"}}},
        {"output": {"values": {"PortalFeature": [{"feature": "Chat", "enable": true}]}}},
        {"status": 200, "body": ""},
        {"output": {"values": {"authToken": "tok-e2e"}}}])",
                      "server", true));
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

    EXPECT_NE(std::string::npos, Received(0).find("<Notification><ConnCheck")) << Received(0);
    Send(Emcp_("<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", 0));
    std::string join = Received(1);
    EXPECT_NE(std::string::npos, join.find("<Notification><Join>")) << join;
    EXPECT_NE(std::string::npos, join.find("e1")) << join;
    Send(Emcp_(
        "<Acknowledgement><Join><Version>1.06</Version><SessionId>s-9</SessionId></Join></Acknowledgement>",
        1));
    ASSERT_TRUE(
        e2e::PollUntil([&] { return ZelPortalSessionGetState_(s) == ZEL_PORTALSESSION_STATE_Connecting; }));
    Send(Emcp_("<Command><StartUpdates></StartUpdates></Command>", 50));
    EXPECT_NE(std::string::npos, Received(2).find("<Response><StartUpdates")) << Received(2);
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexLock(&s->lock);
            bool running = s->epClientRunning;
            ZelMutexUnlock(&s->lock);
            return running;
        }));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connected, ZelPortalSessionGetState_(s));

    /* The manager's bind challenge, as the client-control document inside an AppMsg. */
    const std::string challenge = "q7Z!x0";
    const std::string bind =
        "<Root xmlns=\"http://quilo.example/PELQ20.xsd\"><Request><RequestID>21</RequestID>"
        "<BindUser><Challenge>" +
        challenge + "</Challenge></BindUser></Request></Root>";
    std::string encoded(ZelBase64EncodedLength(bind.size()) + 1, '\0');
    encoded.resize(ZelBase64Encode(bind.data(), bind.size(), &encoded[0], ZEL_FALSE));
    Send(Emcp_("<Command><AppMsg><AppMsg>" + encoded + "</AppMsg></AppMsg></Command>", 51));
    std::string event;
    for (size_t n = 3; n < 8 && event.empty(); ++n)
        if (Received(n).find("<AppEvent>") != std::string::npos)
            event = Received(n);
    ASSERT_FALSE(event.empty());
    std::string text = Between_(event, "<AppEventMsg>", "</AppEventMsg>");
    std::vector<uint8_t> bytes(ZelBase64DecodedMaxLength(text.size()) + 1);
    uint32_t count = 0;
    ASSERT_TRUE(ZelBase64Decode(text.c_str(), bytes.data(), &count));
    std::string answer(reinterpret_cast<const char*>(bytes.data()), count);
    EXPECT_EQ("21", Between_(answer, "<RequestID>", "</RequestID>")) << answer;
    EXPECT_EQ(ExpectedAnswer_(challenge, "bind-key-9"),
              Between_(answer, "<ChallengeResponse>", "</ChallengeResponse>"))
        << answer;
    Send(Emcp_("<Acknowledgement><AppEvent><ResultCode>0</ResultCode></AppEvent></Acknowledgement>",
               (uint32_t)std::stoul(Between_(event, "<MessageId>", "</MessageId>"))));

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
    std::vector<std::string> r = PortalRequests(server);
    ASSERT_EQ(5u, r.size());
    EXPECT_NE(std::string::npos, r[4].find("\"operation\": \"generateAuthToken\"")) << r[4];
    /* "YWxpY2U6cHctZTJl" is the Authorization value of alice:pw-e2e. */
    const std::string secrets[] = {"bind-key-9", "pw-e2e",  "YWxpY2U6cHctZTJl",
                                   "tok-e2e",    challenge, ExpectedAnswer_(challenge, "bind-key-9")};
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
    cstest::LoopServer qm;
};

TEST_F(ZelPortalMembershipManager_, SignInOverTheManagerNamesTheUserAndSignsOut)
{
    const std::string manager = ZelStringCStr(&qm.address);
    ASSERT_TRUE(Serve(R"([{"output": {"values": {"pak": "bind-key-9", "vmaddress": "QuiloManager@)" +
                          manager +
                          R"("}}},
        {"output": {"values": {"portalVersion": "3.1.7"}}},
        {"output": {"values": {"PortalFeature": [{"feature": "Chat", "enable": true}]}}},
        {"status": 200, "body": ""},
        {"output": {"values": {"authToken": "tok-e2e"}}},
        {"output": {"values": {"Entity": {"entityID": "41", "EntityType": "Member", "displayName": "Ann", "extension": "5"}}}},
        {"status": 200, "body": ""}, {"status": 200, "body": ""}, {"status": 200, "body": ""}])",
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

    EXPECT_NE(std::string::npos, ManagerReceived_(qm, 0).find("<ConnCheck")) << ManagerReceived_(qm, 0);
    ManagerSend_(qm, Emcp_("<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", 0));
    EXPECT_NE(std::string::npos, ManagerReceived_(qm, 1).find("<Join>"));
    ManagerSend_(qm, Emcp_("<Acknowledgement><Join><Version>1.06</Version><SessionId>s-9</SessionId></Join>"
                           "</Acknowledgement>",
                           1));
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return ZelPortalSessionGetState_(m->session.session) == ZEL_PORTALSESSION_STATE_Connecting; }));
    ManagerSend_(qm, Emcp_("<Command><StartUpdates></StartUpdates></Command>", 50));
    EXPECT_NE(std::string::npos, ManagerReceived_(qm, 2).find("<Response><StartUpdates"));
    const std::string bind =
        "<Root xmlns=\"http://quilo.example/PELQ20.xsd\"><Request><RequestID>21</RequestID>"
        "<BindUser><Challenge>q7Z!x0</Challenge></BindUser></Request></Root>";
    std::string encoded(ZelBase64EncodedLength(bind.size()) + 1, '\0');
    encoded.resize(ZelBase64Encode(bind.data(), bind.size(), &encoded[0], ZEL_FALSE));
    ManagerSend_(qm, Emcp_("<Command><AppMsg><AppMsg>" + encoded + "</AppMsg></AppMsg></Command>", 51));
    std::string event;
    for (size_t n = 3; n < 8 && event.empty(); ++n)
        if (ManagerReceived_(qm, n).find("<AppEvent>") != std::string::npos)
            event = ManagerReceived_(qm, n);
    ASSERT_FALSE(event.empty());
    ManagerSend_(qm,
                 Emcp_("<Acknowledgement><AppEvent><ResultCode>0</ResultCode></AppEvent></Acknowledgement>",
                       (uint32_t)std::stoul(Between_(event, "<MessageId>", "</MessageId>"))));

    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_EQ("login 0 id=41", listener.Calls()[0]);
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedIn, State(m));
    EXPECT_EQ(0, connection->table->Logout(connection));
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ("logout 0", listener.Calls()[1]);
    EXPECT_EQ(1, connection->table->Login(connection)) << "a connection signs in once";
    connection->table->SetListener(connection, nullptr);
    std::vector<std::string> operations;
    for (const std::string& r : PortalRequests(server))
        operations.push_back(Between_(r, "\"operation\": \"", "\""));
    /* The contacts' first poll may come before or after the sign-out is asked for. */
    ASSERT_GE(operations.size(), 7u);
    EXPECT_EQ((std::vector<std::string>{"logIn", "getPortalVersion", "getPortalFeatures", "linkEndpoint",
                                        "generateAuthToken", "myAccount"}),
              std::vector<std::string>(operations.begin(), operations.begin() + 6));
    EXPECT_EQ("logOut", operations.back());
}

} // namespace QUILO_UNITY_ID
} // namespace
