/*
 * Exercises the session's HTTP client against a scripted loopback portal. A test hands the server
 * its answers in order, posts through the fixture's Exchange, and then compares four views of the
 * same exchange: the returned code, the HTTP status and body, the server's own request log, and
 * the lines captured from the session's log category. The code is 200 as soon as an answer
 * arrives, whatever its HTTP status, 1002 when no connection comes about and 1003 on a time-out.
 * Log captures hear only what is written while they live, so their scope decides which exchange
 * they witness.
 */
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

// The code and the HTTP status are separate results: for the second answer Exchange returns 200
// while status becomes 401. A caller that tests only the code would take a refusal for a success.
TEST_F(ZelPortalHttpClient_, EveryStatusIsAnAnswerAndBothBodiesAreLogged)
{
    ZelLogCapture sent(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_SENT});
    ZelLogCapture received(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_RECEIVED});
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
    // Three exchanges without a body argument post the same default envelope, so the server must
    // have seen it three times, and the sent log must name the same address three times.
    EXPECT_EQ(3u, server.Count("\"method\": \"POST\""));
    EXPECT_EQ(3u, server.Count("\"body\": \"<Envelope>secret</Envelope>\""));
    const std::string uri = "SOAP request URI: https://127.0.0.1:" + std::to_string(s->portalPort) +
                            "/services/v1_1/QuiloPortalUserService";
    EXPECT_EQ(3u, Count(sent.Messages(), uri));
    EXPECT_EQ(3u, Count(sent.Messages(), "SOAP request Message:\n<Envelope>secret</Envelope>"));
    EXPECT_EQ((std::vector<std::string>{"<ok/>", "denied", "boom"}), received.Messages());
}

/* Requests and answers are logged as they are, but for the values of the elements that hold
   passwords, PINs, keys and tokens, which show only as their length. */
TEST_F(ZelPortalHttpClient_, SecretValuesAreWithheldFromTheLoggedBodies)
{
    // The number is the length of the raw text between the tags, markup included: the CDATA value
    // counts 9 + 2 + 4 + 2 + 3 = 20 bytes. Prefixes and attributes do not hide an element, an
    // empty one stays as it is, and a value cut off before its end tag, as in the last case, is
    // withheld up to the end of the text.
    const struct
    {
        const char* body;
        const char* logged;
    } cases[] = {
        {"<Envelope><Body><GetEntityByEntityIDRequest><entityID>7</entityID></GetEntityByEntityIDRequest>"
         "</Body></Envelope>",
         "<Envelope><Body><GetEntityByEntityIDRequest><entityID>7</entityID></GetEntityByEntityIDRequest>"
         "</Body></Envelope>"},
        {"<s:Body><v1:UpdatePasswordRequest><v1:password>hunter2</v1:password></v1:UpdatePasswordRequest>"
         "</s:Body>",
         "<s:Body><v1:UpdatePasswordRequest><v1:password>[7 bytes]</v1:password></v1:UpdatePasswordRequest>"
         "</s:Body>"},
        {"<PIN>1234</PIN><moderatorPIN>99</moderatorPIN><roomPin>5</roomPin><setPIN>true</setPIN>",
         "<PIN>[4 bytes]</PIN><moderatorPIN>[2 bytes]</moderatorPIN><roomPin>[1 bytes]</roomPin>"
         "<setPIN>[4 bytes]</setPIN>"},
        {"<moderatorURL>https://h/x?t=ab12</moderatorURL><roomKey>k9</roomKey><extension>55</extension>",
         "<moderatorURL>[18 bytes]</moderatorURL><roomKey>[2 bytes]</roomKey><extension>55</extension>"},
        {"<roomPIN><![CDATA[12</b>34]]></roomPIN><id>1</id>", "<roomPIN>[20 bytes]</roomPIN><id>1</id>"},
        {"<authToken kind='t'>tok-9</authToken>", "<authToken kind='t'>[5 bytes]</authToken>"},
        {"<password/><id>1</id>", "<password/><id>1</id>"},
        {"<x><pak>abc", "<x><pak>[3 bytes]"},
    };
    std::string answers = "[";
    // The text starts as a lone bracket of size 1, so the first answer gets no comma in front.
    for (const auto& c : cases)
        answers += std::string(answers.size() > 1 ? ", " : "") + "{\"status\": 200, \"body\": \"" + c.body + "\"}";
    ASSERT_TRUE(Serve(answers + "]", ""));
    for (const auto& c : cases)
    {
        // Fresh captures each round keep one case's lines out of the next case's counts.
        ZelLogCapture sent(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_SENT});
        ZelLogCapture received(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_RECEIVED});
        std::string body;
        EXPECT_EQ(200, Exchange(nullptr, &body, c.body));
        EXPECT_EQ(c.body, body);
        EXPECT_EQ(1u, Count(sent.Messages(), std::string("SOAP request Message:\n") + c.logged)) << c.body;
        EXPECT_EQ((std::vector<std::string>{c.logged}), received.Messages()) << c.body;
        // All secrets are looked for in each case, so a value that leaks from an earlier exchange
        // is caught too.
        for (const char* secret : {"hunter2", "1234", "12</b>34", "tok-9", "abc", "ab12", "k9"})
            EXPECT_EQ(0u, Count(sent.Messages(), secret) + Count(received.Messages(), secret)) << secret;
    }
}

TEST_F(ZelPortalHttpClient_, RefusedPortAndUnknownHostLeaveNothing)
{
    s->portalPort = e2e::FreePort();
    // Counted once for both failures: the new host string replaces the old one, so the number of
    // live blocks must come out the same after the second exchange as well.
    size_t before = allocator.LiveCount();
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(before, allocator.LiveCount());
    // The top-level domain "invalid" is reserved and never resolves, so this fails in the name
    // lookup, not in the connect.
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
    // One second, in nanoseconds. The first exchange meets the silent answer and the second an
    // answer that is 3 seconds late, so both end with 1003.
    s->httpClient.timeout = (ZelTime)1000 * 1000 * 1000;
    EXPECT_EQ(1003, Exchange(nullptr, nullptr, "<LogIn><password>pw-1</password></LogIn>"));
    EXPECT_EQ((std::vector<std::string>{"SOAP request timedout: <LogIn><password>[4 bytes]</password></LogIn>"}),
              log.Messages());
    EXPECT_EQ(1003, Exchange());
    // The next exchange starts only after the late answer has been sent; otherwise there would be
    // nothing stale that it could mistake for its own.
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"answered\": 1") == 1; }));
    uint32_t status = 0;
    std::string body;
    EXPECT_EQ(200, Exchange(&status, &body));
    EXPECT_EQ("x", body);
    /* The late answer is dropped without a line. */
    EXPECT_EQ(0u, Count(log.Messages(), "late"));
    EXPECT_EQ(1u, Count(log.Messages(), "x"));
}

TEST_F(ZelPortalHttpClient_, AnotherHostsCertificateFails)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<ok/>"}])", "other"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    // The certificate is made out to another name, so the exchange ends in the handshake and the
    // server never logs a request line.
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
    // Request 0 must have reached the server before the main thread posts, or the two exchanges
    // could start in either order and the answers would be swapped.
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
    // The first call has to wait for the slow exchange and then builds a new transport. The second
    // asks for what is already set and builds nothing, hence one build more and not two.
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
    {
        ZelLogCapture received(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_RECEIVED});
        EXPECT_EQ(200, Exchange(nullptr, &body));
        EXPECT_EQ(big, body);
        // A long body is logged in pieces of at most 1023 characters: 3000 gives 1023, 1023 and
        // 954.
        EXPECT_EQ((std::vector<std::string>{big.substr(0, 1023), big.substr(1023, 1023), big.substr(2046)}),
                  received.Messages());
    }
    ZelLogCapture received(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_RECEIVED});
    EXPECT_EQ(200, Exchange(nullptr, &body));
    // The explicit length 5 keeps the characters after the NUL, which a plain C string would lose.
    // The caller gets all five, while the log line ends at the NUL.
    EXPECT_EQ(std::string("ab\0cd", 5), body);
    EXPECT_EQ((std::vector<std::string>{"ab"}), received.Messages());
}

} // namespace QUILO_UNITY_ID
} // namespace
