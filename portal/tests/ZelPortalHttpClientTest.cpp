#include "portal/tests/PortalLoopbackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

using ZelPortalHttpClient_ = PortalLoopbackTest;

TEST_F(ZelPortalHttpClient_, EveryStatusIsAnAnswerAndNoBodyIsLogged)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED});
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<ok/>"}, {"status": 401, "body": "denied"},
                          {"status": 500, "body": "boom"}])"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    const struct
    {
        uint32_t status;
        const char* body;
    } cases[] = {{200, "<ok/>"}, {401, "denied"}, {500, "boom"}};
    for (const auto& c : cases)
    {
        uint32_t status = 0;
        std::string body;
        EXPECT_EQ(200, Exchange(&status, &body));
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.body, body);
    }
    EXPECT_EQ(3u, server.Count("\"method\": \"POST\""));
    EXPECT_EQ(3u, server.Count("\"body\": \"<Envelope>secret</Envelope>\""));
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    EXPECT_EQ(3u, Count(log.Messages(), "/services/v1_1/QuiloPortalUserService, 27 bytes"));
}

TEST_F(ZelPortalHttpClient_, RefusedPortAndUnknownHostLeaveNothing)
{
    s->portalPort = e2e::FreePort();
    size_t before = allocator.LiveCount();
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(before, allocator.LiveCount());
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalHost, "no-such-host.invalid"));
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(before, allocator.LiveCount());
}

TEST_F(ZelPortalHttpClient_, ASilentPortalTimesOutAndItsLateAnswerIsDropped)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_RECEIVED});
    ASSERT_TRUE(Serve(
        R"([{"silent": true}, {"status": 200, "body": "late", "delay": 3}, {"status": 200, "body": "x"}])",
        ""));
    s->httpClient.timeout = (ZelTime)1000 * 1000 * 1000;
    EXPECT_EQ(1003, Exchange());
    EXPECT_EQ(1u, Count(log.Messages(), "SOAP request timedout: http://127.0.0.1:"));
    EXPECT_EQ(1003, Exchange());
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"answered\": 1") == 1; }));
    uint32_t status = 0;
    std::string body;
    EXPECT_EQ(200, Exchange(&status, &body));
    EXPECT_EQ("x", body);
    EXPECT_EQ(1u, Count(log.Messages(), "SOAP response status 200"));
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

TEST_F(ZelPortalHttpClient_, AnotherHostsCertificateFails)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<ok/>"}])", "other"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(0u, server.Count("\"method\""));
}

TEST_F(ZelPortalHttpClient_, OneExchangeAtATimeAndTheSwitchWaitsForIt)
{
    ASSERT_TRUE(
        Serve(R"([{"status": 200, "body": "first", "delay": 1}, {"status": 200, "body": "second"}])", ""));
    std::atomic<bool> firstDone{false};
    std::thread first(
        [&]
        {
            EXPECT_EQ(200, Exchange());
            firstDone = true;
        });
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"index\": 0") == 1; }));
    std::string body;
    EXPECT_EQ(200, Exchange(nullptr, &body));
    EXPECT_EQ("second", body);
    /* The second request arrived only once the first had its answer. */
    std::string requests = server.Log();
    EXPECT_LT(requests.find("\"answered\": 0"), requests.find("\"index\": 1"));
    first.join();

    uint32_t builds = s->httpClient.transportBuilds;
    server.Stop();
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "slow", "delay": 1}])", ""));
    /* A switch in the middle would have taken the connection away: the exchange still gets its answer. */
    std::thread slow([&] { EXPECT_EQ(200, Exchange()); });
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"index\": 0") == 1; }));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    EXPECT_EQ(builds + 1, s->httpClient.transportBuilds);
    slow.join();
    EXPECT_TRUE(firstDone.load());
}

TEST_F(ZelPortalHttpClient_, LongBodiesAndBodiesWithANulAreAnswers)
{
    std::string big(3000, 'a');
    ASSERT_TRUE(Serve("[{\"status\": 200, \"body\": \"" + big +
                      "\"}, {\"status\": 200, \"body\": \"ab\\u0000cd\"}]"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    std::string body;
    EXPECT_EQ(200, Exchange(nullptr, &body));
    EXPECT_EQ(big, body);
    EXPECT_EQ(200, Exchange(nullptr, &body));
    EXPECT_EQ(std::string("ab\0cd", 5), body);
}

} // namespace QUILO_UNITY_ID
} // namespace
