#include "portal/ZelPortalSessionJoin.h"
#include "portal/tests/PortalLoopbackTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

class ZelPortalSessionJoin_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        PortalLoopbackTest::SetUp();
        ZelStringAssignCStr(&s->userName, "alice");
        ZelStringAssignCStr(&s->password, "s3cret-pw");
    }
    ZelPortalSessionState State()
    {
        ZelMutexLock(&s->lock);
        ZelPortalSessionState state = s->state;
        ZelMutexUnlock(&s->lock);
        return state;
    }
    void Set(ZelPortalSessionState state)
    {
        ZelMutexLock(&s->lock);
        s->state = state;
        ZelMutexUnlock(&s->lock);
    }
};

/* The gateway's answer codes, found at any depth; the join text escapes its values. */
TEST_F(ZelPortalSessionJoin_, GatewayJoinCodes)
{
    const struct
    {
        const char* body;
        int32_t result;
    } cases[] = {
        {R"({\"code\": \"423\"})", 1017}, {R"({\"result\": {\"code\": \"200\"}})", 200},
        {R"({\"code\": \"401\"})", 1007}, {R"({\"code\": \"403\"})", 1007},
        {R"({\"code\": \"404\"})", 1009}, {R"({\"code\": \"427\"})", 1009},
        {R"({\"code\": \"425\"})", 1043}, {R"({\"code\": \"999\"})", 1030},
        {R"({\"code\": 200})", 1001},     {R"(not json)", 1001},
    };
    std::string answers = "[";
    for (const auto& c : cases)
        answers +=
            std::string(answers.size() > 1 ? ", " : "") + "{\"status\": 200, \"body\": \"" + c.body + "\"}";
    ASSERT_TRUE(Serve(answers + "]"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    s->mode = ZEL_PORTALSESSION_MODE_Gateway;
    ZelStringAssignCStr(&s->displayName, "Bob \"the\" Builder\\");
    ZelStringAssignCStr(&s->endpointId, "EP-1");
    ZelLogCapture log(ZelPortalSessionGetLogCategory(),
                      {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
    for (const auto& c : cases)
    {
        Set(ZEL_PORTALSESSION_STATE_WaitJoinResponse);
        EXPECT_EQ(c.result, ZelPortalSessionDoJoinConference_(s, "room\"1", "9876")) << c.body;
        EXPECT_EQ(c.result == 200 ? ZEL_PORTALSESSION_STATE_InConference : ZEL_PORTALSESSION_STATE_Active,
                  State())
            << c.body;
    }
    std::string log0 = server.Log();
    EXPECT_NE(std::string::npos, log0.find("\"path\": \"/gatewayService/joinFromLegacy.json\""));
    EXPECT_NE(std::string::npos, log0.find(R"(\"dialString\":\"room\\\"1\", \"pin\": \"9876\")")) << log0;
    EXPECT_NE(std::string::npos, log0.find(R"(\"fromDisplayName\":\"Bob \\\"the\\\" Builder\\\\\")")) << log0;
    EXPECT_NE(std::string::npos,
              log0.find(R"(["User-Agent", "QuiloGateway"], ["Content-Type", "application/json"])"))
        << log0;
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("9876")) << line;
}

/* A portal user's join: the PIN travels in the request; a fault leaves the waiting state for
   Active; the direct mode joins at once without a request. */
TEST_F(ZelPortalSessionJoin_, PortalAndDirectJoins)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<Envelope/>"},
                          {"fault": {"text": "x", "detail": "ConferenceLockedFault"}}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    Set(ZEL_PORTALSESSION_STATE_WaitJoinResponse);
    EXPECT_EQ(200, ZelPortalSessionDoJoinConference_(s, "conf-5", "1234"));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_InConference, State());
    Set(ZEL_PORTALSESSION_STATE_WaitJoinResponse);
    EXPECT_EQ(1017, ZelPortalSessionDoJoinConference_(s, "conf-5", nullptr));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, State());
    EXPECT_EQ(1u, server.Count(R"("input": {"conferenceID": "conf-5", "extension": null, "PIN": "1234")"));
    EXPECT_EQ(1u, server.Count(R"("input": {"conferenceID": "conf-5", "extension": null, "PIN": null)"));
    s->mode = ZEL_PORTALSESSION_MODE_Direct;
    Set(ZEL_PORTALSESSION_STATE_Active);
    EXPECT_EQ(200, ZelPortalSessionDoJoinConference_(s, "x", nullptr));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_InConference, State());
    EXPECT_EQ(2u, server.Count("\"method\""));
}

} // namespace QUILO_UNITY_ID
} // namespace
