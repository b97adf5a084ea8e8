#include "api/calendar/QuiloGateway.h"
#include "api/calendar/tests/CalendarTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

int gGatewayCalls = 0;
void OnSuccess(QuiloGateway*)
{
    ++gGatewayCalls;
}
void OnFailure(QuiloGateway*, QuiloGatewayFailReason)
{
    ++gGatewayCalls;
}
void OnDisconnected(QuiloGateway*, QuiloGatewayDisconnectReason)
{
    ++gGatewayCalls;
}

TEST(QuiloGateway, OnlyOneConnectIsTakenAndNothingIsCalledBack)
{
    ASSERT_TRUE(QuiloGatewayInitialize());
    {
        ZelLogCapture capture(QuiloGatewayGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
        QuiloGateway gateway;
        ASSERT_NE(nullptr, QuiloGatewayConstruct(&gateway, ZelAllocatorGetDefault()));
        int marker = 0;
        QuiloGatewaySetUserData(&gateway, &marker);
        EXPECT_EQ(&marker, QuiloGatewayGetUserData(&gateway));
        struct Case
        {
            QuiloGatewayOnFailure onFailure;
            bool accepted;
            const char* error;
        } cases[] = {
            {nullptr, false, "Invalid callback pointers."},
            {OnFailure, true, nullptr},
            {OnFailure, false, "Gateway state is not idle when trying to establish new conneciton."},
            {nullptr, false, "Gateway state is not idle when trying to establish new conneciton."},
        };
        for (const Case& c : cases)
        {
            size_t before = capture.Messages().size();
            QuiloGatewayDisconnect(&gateway);
            EXPECT_EQ(c.accepted, !!QuiloGatewayConnect(&gateway, "host.example", "secret-token", "Me", "room1", OnSuccess,
                                                      c.onFailure, OnDisconnected));
            std::vector<std::string> all = capture.Messages();
            std::vector<std::string> lines(all.begin() + before, all.end());
            std::vector<std::string> expected = {"QuiloGatewayConnect"};
            if (c.error)
                expected.push_back(c.error);
            EXPECT_EQ(expected, lines);
        }
        for (const std::string& line : capture.Messages())
            EXPECT_EQ(std::string::npos, line.find("secret-token"));
        EXPECT_EQ(0, gGatewayCalls);
        QuiloGatewayDestruct(&gateway);
    }
    QuiloGatewayUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
