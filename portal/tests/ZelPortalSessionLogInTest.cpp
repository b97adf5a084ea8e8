#include "portal/ZelPortalSessionLogIn.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

std::string LogInAnswer(const std::string& fields)
{
    return "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><LogInResponse "
           "xmlns=\"" ZEL_PORTAL_USER_NS "\"><pak>key-7</pak>" +
           fields + "</LogInResponse></Body></Envelope>";
}

class ZelPortalSessionLogIn_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        PortalLoopbackTest::SetUp();
        s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->userName, "alice"));
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->password, "s3cret-pw"));
    }
    std::string Text(const ZelString& t) { return ZelStringCStr(&t); }
};

/* 401, then the same logIn with credentials; its answer gives the manager and the keys; then
   the version, features, link and logout exchanges as zeep reads them. No secret is logged. */
TEST_F(ZelPortalSessionLogIn_, SignInExchangesOverTls)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ASSERT_TRUE(Serve(R"([{"status": 401, "body": ""},
        {"output": {"values": {"pak": "bind-key-1", "vmaddress": "mgr@10.0.0.5:17992;transport=TLS", "loctag": "loc-3"}}},
        {"output": {"values": {"portalVersion": "3.1.7"}}},
        {"output": {"values": {"PortalFeature": [{"feature": "Chat", "enable": true}, {"feature": "Replay", "enable": false}]}}},
        {"status": 200, "body": ""}, {"status": 200, "body": ""}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ZelStringAssignCStr(&s->endpointId, "EP-42");
    EXPECT_EQ(200, ZelPortalSessionDoLogIn_(s, nullptr));
    EXPECT_EQ("bind-key-1", Text(s->bindKey));
    EXPECT_EQ("10.0.0.5:17992", Text(s->managerAddress));
    EXPECT_EQ("mgr", Text(s->managerIdentity));
    EXPECT_TRUE(s->secureManager);
    EXPECT_FALSE(s->omitManagerIdentity);
    EXPECT_EQ("loc-3", Text(s->locationTag));
    EXPECT_EQ(200, ZelPortalSessionDoGetPortalVersion_(s));
    EXPECT_EQ("3.1.7", Text(s->portalVersion));
    EXPECT_EQ(200, ZelPortalSessionDoGetPortalFeatures_(s));
    EXPECT_EQ(2u, ZelVectorSize(&s->portalFeatures));
    EXPECT_EQ(200, ZelPortalSessionDoLinkEndpoint_(s));
    EXPECT_EQ(200, ZelPortalSessionDoLogOut_(s));

    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(6u, r.size());
    const char* operations[] = {"logIn",        "logIn", "getPortalVersion", "getPortalFeatures",
                                "linkEndpoint", "logOut"};
    for (size_t i = 0; i < r.size(); ++i)
    {
        EXPECT_NE(std::string::npos, r[i].find(std::string("\"operation\": \"") + operations[i] + "\""))
            << r[i];
        EXPECT_NE(std::string::npos, r[i].find(std::string("[\"SOAPAction\", \"") + operations[i] + "\"]"))
            << r[i];
        EXPECT_EQ(i != 0,
                  r[i].find("[\"Authorization\", \"Basic YWxpY2U6czNjcmV0LXB3\"]") != std::string::npos)
            << r[i];
    }
    EXPECT_NE(std::string::npos, r[0].find("\"input\": {\"ClientType\": \"W\"")) << r[0];
    EXPECT_NE(std::string::npos, r[4].find("\"EID\": \"EP-42\"")) << r[4];
    EXPECT_NE(std::string::npos, r[4].find("\"clientType\": \"W\"")) << r[4];
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "Portal Version: 3.1.7"));
    EXPECT_EQ(1u, Count(lines, "Portal feature Chat: enabled"));
    EXPECT_EQ(1u, Count(lines, "Portal feature Replay: disabled"));
    for (const std::string& line : lines)
        for (const char* secret : {"s3cret", "YWxpY2U6", "bind-key-1"})
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

/* A 401 over plain HTTP is not answered with credentials there: the retry goes over TLS to 443. */
TEST_F(ZelPortalSessionLogIn_, PlainUnauthorizedRetriesOverTlsOnly)
{
    ASSERT_TRUE(Serve(R"([{"status": 401, "body": ""}])", ""));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_FALSE);
    EXPECT_NE(200, ZelPortalSessionDoLogIn_(s, nullptr));
    EXPECT_TRUE(s->httpClient.secure);
    EXPECT_EQ(443u, s->portalPort);
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(std::string::npos, r[0].find("Authorization")) << r[0];
}

/* A redirect on the portal's own host is followed (plain stays plain, without credentials); one
   naming another host is refused. */
TEST_F(ZelPortalSessionLogIn_, RedirectsStayOnThePortalHost)
{
    ASSERT_TRUE(
        Serve("[{\"status\": 302, \"headers\": {\"Location\": \"http://127.0.0.1/elsewhere/service\"}}, "
              "{\"status\": 200, \"body\": \"" +
                  std::string("<Envelope xmlns=\\\"http://schemas.xmlsoap.org/soap/envelope/\\\"><Body>"
                              "<LogInResponse xmlns=\\\"" ZEL_PORTAL_USER_NS "\\\"><pak>k</pak>"
                              "<vmaddress>m@1.2.3.4</vmaddress></LogInResponse></Body></Envelope>") +
                  "\"}, {\"status\": 302, \"headers\": {\"Location\": \"https://evil.example/x\"}}]",
              ""));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_FALSE);
    EXPECT_EQ(200, ZelPortalSessionDoLogIn_(s, nullptr));
    EXPECT_EQ("http://127.0.0.1/elsewhere/service", Text(s->portalUrl));
    EXPECT_FALSE(s->httpClient.secure);
    EXPECT_EQ("1.2.3.4", Text(s->managerAddress));
    EXPECT_EQ(1004, ZelPortalSessionDoLogIn_(s, nullptr));
    EXPECT_FALSE(s->httpClient.secure);
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(3u, r.size());
    for (const std::string& line : r)
        EXPECT_EQ(std::string::npos, line.find("Authorization")) << line;
}

TEST_F(ZelPortalSessionLogIn_, ManagerAddressFromTheAnswer)
{
    const std::string longAddress(297, 'a');
    const struct
    {
        std::string fields;
        bool ok;
        const char* identity;
        std::string address;
        bool secure;
        bool omit;
    } cases[] = {
        {"<vmaddress>vm1@10.1.1.1:17992;transport=TLS</vmaddress>", true, "vm1", "10.1.1.1:17992", true,
         false},
        {"<vmaddress>vm1@10.1.1.1;transport=TLS&amp;x=1</vmaddress>", true, "vm1", "10.1.1.1", true, false},
        {"<vmaddress>vm1@10.1.1.1;transport=TLSX</vmaddress>", true, "vm1", "10.1.1.1", false, false},
        {"<vmaddress>10.2.2.2:17992</vmaddress>", true, "", "10.2.2.2:17992", false, true},
        {"<vmaddress>vm1@</vmaddress>", false, "", "", false, false},
        {"<vmaddress>id@" + longAddress + "</vmaddress>", true, "id", std::string(252, 'a'), false, false},
        {"<loctag>here</loctag>", true, "", "", false, false},
    };
    for (const auto& c : cases)
    {
        ZelStringAssignCStr(&s->managerAddress, "");
        ZelStringAssignCStr(&s->managerIdentity, "");
        s->secureManager = ZEL_FALSE;
        s->omitManagerIdentity = ZEL_FALSE;
        std::string answer = LogInAnswer(c.fields);
        EXPECT_EQ(c.ok, ParseLogInResponse_(s, answer.data(), (uint32_t)answer.size())) << c.fields;
        EXPECT_EQ("key-7", Text(s->bindKey));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.identity, Text(s->managerIdentity)) << c.fields;
        EXPECT_EQ(c.address, Text(s->managerAddress)) << c.fields;
        EXPECT_EQ(c.secure, (bool)s->secureManager) << c.fields;
        EXPECT_EQ(c.omit, (bool)s->omitManagerIdentity) << c.fields;
    }
    EXPECT_EQ("here", Text(s->locationTag));
    const std::string other =
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body/></Envelope>";
    EXPECT_FALSE(ParseLogInResponse_(s, other.data(), (uint32_t)other.size()));
    EXPECT_FALSE(ParseLogInResponse_(s, "", 0));
}

/* The status of each sign-in exchange: features has no fault mapping, the others do. */
TEST_F(ZelPortalSessionLogIn_, ExchangeStatusGivesTheResult)
{
    ASSERT_TRUE(Serve(R"([{"status": 401, "body": ""}, {"status": 500, "body": ""},
        {"fault": {"text": "Room is full", "detail": "EndpointNotBoundFault"}},
        {"fault": {"text": "Room is full", "detail": null}},
        {"fault": {"text": "User not found", "detail": "GeneralFault"}},
        {"status": 401, "body": ""},
        {"status": 200, "body": "not a soap answer"},
        {"status": 500, "body": ""},
        {"status": 200, "body": "not a soap answer"}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    EXPECT_EQ(1006, ZelPortalSessionDoGetPortalFeatures_(s));
    EXPECT_EQ(1004, ZelPortalSessionDoGetPortalFeatures_(s));
    EXPECT_EQ(1024, ZelPortalSessionDoLinkEndpoint_(s));
    EXPECT_EQ(1012, ZelPortalSessionDoGetPortalVersion_(s));
    EXPECT_EQ(1039, ZelPortalSessionDoLogOut_(s));
    EXPECT_EQ(1006, ZelPortalSessionDoLogOut_(s));
    /* A version answer that cannot be read is only logged. */
    EXPECT_EQ(200, ZelPortalSessionDoGetPortalVersion_(s));
    ZelString error;
    ZelStringConstructDefault(&error, allocator.get());
    EXPECT_EQ(1004, ZelPortalSessionDoLogIn_(s, &error));
    EXPECT_EQ("", Text(error));
    /* A logIn answer that cannot be read: its body goes to the caller, not to the log. */
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_EQ(1004, ZelPortalSessionDoLogIn_(s, &error));
    EXPECT_EQ("not a soap answer", Text(error));
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "ParseLogInResponse() returned error!"))
        << ::testing::PrintToString(lines);
    ZelStringDestruct(&error);

    /* A logout that reaches no portal: its own line, without the other exchanges' "!". */
    server.Stop();
    ZelLogCapture unsent(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_NE(200, ZelPortalSessionDoLogOut_(s));
    lines = unsent.Messages();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "ZelPortalHttpClientSendRequestSync returned error"))
        << ::testing::PrintToString(lines);
    /* Each exchange's failure is logged under its own name, though a shared step writes the line. */
    ZelString unsentError;
    ZelStringConstructDefault(&unsentError, allocator.get());
    EXPECT_NE(200, ZelPortalSessionDoGetPortalVersion_(s));
    EXPECT_NE(200, ZelPortalSessionDoLogIn_(s, &unsentError));
    ZelStringDestruct(&unsentError);
    lines = unsent.Messages();
    const std::vector<std::string> functions = unsent.Functions();
    ASSERT_EQ(lines.size(), functions.size());
    std::vector<std::string> sendFailures;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("ZelPortalHttpClientSendRequestSync returned error", 0) == 0)
            sendFailures.push_back(functions[i] + ": " + lines[i]);
    EXPECT_EQ((std::vector<std::string>{
                  "ZelPortalSessionDoLogOut_: ZelPortalHttpClientSendRequestSync returned error",
                  "ZelPortalSessionDoGetPortalVersion_: ZelPortalHttpClientSendRequestSync returned error!",
                  "ZelPortalSessionDoLogIn_: ZelPortalHttpClientSendRequestSync returned error!"}),
              sendFailures);
}

/* The retries that go to port 443 over TLS, in a network namespace of the test's own where the
   scripted portal can listen on 443. Threads inherit the namespace of the thread that makes them,
   so the whole fixture is built on a thread that has left the host's network. */
class ZelPortalSessionLogInIsolated_ : public ZelPortalSessionLogIn_
{
  protected:
    void SetUp() override {}
    void TearDown() override {}

    static std::string EnterNamespace_()
    {
        if (unshare(CLONE_NEWNET) != 0)
            return std::string("unshare -n refused: ") + strerror(errno);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq request;
        memset(&request, 0, sizeof request);
        strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0)
            close(fd);
        return up ? "" : std::string("loopback stays down: ") + strerror(errno);
    }

    /* Runs `body` on the built fixture inside the namespace; the reason when that is refused. */
    std::string RunIsolated(const std::function<void()>& body)
    {
        std::string refused;
        std::thread(
            [&]
            {
                refused = EnterNamespace_();
                if (!refused.empty())
                    return;
                ZelPortalSessionLogIn_::SetUp();
                tlsDir = e2e::MakeTempDir("portal-443-");
                for (const char* f : {"ca.crt", "server.crt", "server.key"})
                    EXPECT_TRUE(e2e::WriteFile(tlsDir + "/" + f, e2e::ReadFile(dir + "/" + f)));
                if (!HasFatalFailure())
                    body();
                tlsServer.Stop();
                e2e::RemoveTempDir(tlsDir);
                ZelPortalSessionLogIn_::TearDown();
            })
            .join();
        return refused;
    }

    /* The portal's TLS side on 443. */
    bool ServeTls443(const std::string& answers)
    {
        return tlsServer.Start(kPortalScript_, tlsDir, answers, "server", "", 443) && tlsServer.port == 443;
    }

    std::string tlsDir;
    e2e::PortalHttpsServer tlsServer;
};

const char kLogInAnswer443_[] =
    "[{\"status\": 200, \"body\": \"<Envelope xmlns=\\\"http://schemas.xmlsoap.org/soap/envelope/\\\"><Body>"
    "<LogInResponse xmlns=\\\"" ZEL_PORTAL_USER_NS "\\\"><pak>k</pak><vmaddress>m@5.6.7.8</vmaddress>"
    "</LogInResponse></Body></Envelope>\"}]";

/* A plain portal that redirects to https goes on over TLS on 443, now with credentials; one that
   never answers (1003) is tried again the same way. The session keeps TLS and 443. */
TEST_F(ZelPortalSessionLogInIsolated_, PlainPortalMovesToTlsOn443)
{
    const struct
    {
        const char* name;
        std::string plainAnswers;
    } cases[] = {
        {"redirect", "[{\"status\": 302, \"headers\": {\"Location\": "
                     "\"https://127.0.0.1/services/v1_1/QuiloPortalUserService\"}}]"},
        {"silent", "[{\"silent\": true}]"},
    };
    for (const auto& c : cases)
    {
        std::string refused = RunIsolated(
            [&]
            {
                ASSERT_TRUE(ServeTls443(kLogInAnswer443_));
                ASSERT_TRUE(Serve(c.plainAnswers, ""));
                ZelPortalHttpClientSetTls(&s->httpClient, ZEL_FALSE);
                s->httpClient.timeout = 2000000000ll;
                EXPECT_EQ(200, ZelPortalSessionDoLogIn_(s, nullptr)) << c.name;
                EXPECT_TRUE(s->httpClient.secure) << c.name;
                EXPECT_EQ(443u, s->portalPort) << c.name;
                EXPECT_EQ("5.6.7.8", Text(s->managerAddress)) << c.name;
                std::vector<std::string> plain = server.Requests(), tls = tlsServer.Requests();
                ASSERT_EQ(1u, plain.size()) << c.name;
                ASSERT_EQ(1u, tls.size()) << c.name;
                EXPECT_EQ(std::string::npos, plain[0].find("Authorization")) << plain[0];
                EXPECT_NE(std::string::npos,
                          tls[0].find("[\"Authorization\", \"Basic YWxpY2U6czNjcmV0LXB3\"]"))
                    << tls[0];
                if (std::string(c.name) == "redirect")
                    EXPECT_EQ("https://127.0.0.1/services/v1_1/QuiloPortalUserService", Text(s->portalUrl));
            });
        if (!refused.empty())
            GTEST_SKIP() << refused;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
