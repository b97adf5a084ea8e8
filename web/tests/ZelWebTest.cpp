/*
 * Checks that starting and stopping the web module is counted: with two starts and one stop the
 * log categories must still be found under their names, and after the second stop the resolver's
 * number is -1 while the websocket one stays.
 */
#include "web/ZelWeb.h"

#include "Zel/Os/ZelLog.h"
#include "transport/ZelTransport.h"

#include <gtest/gtest.h>

TEST(WebModuleTest, StartsAreCountedAndShareTheTransportModule)
{
    ASSERT_TRUE(ZelWebInitialize());
    ASSERT_TRUE(ZelWebInitialize());
    // Takes back one of the two starts, so the checks up to the second stop rest on the other.
    ZelWebUninitialize();
    EXPECT_GE(ZelTransportGetLogCategory(), 0);
    const struct
    {
        int number;
        const char* name;
    } categories[] = {{ZelWebGetHttpClientLogCategory(), "ZelHttpClient"},
                      {ZelWebGetHttpServerLogCategory(), "ZelHttpServer"},
                      {ZelWebGetJsonLogCategory(), "ZelJson"},
                      {ZelWebGetWebsocketLogCategory(), "ZelWebsocket"},
                      {ZelWebProxyResolverGetLogCategory(), "ZelWebProxyResolver"}};
    for (const auto& c : categories)
    {
        EXPECT_GE(c.number, 0) << c.name;
        EXPECT_EQ(ZelLogFindCategory(c.name), c.number) << c.name;
    }
    ZelWebUninitialize();
    EXPECT_EQ(ZelWebProxyResolverGetLogCategory(), -1)
        << "the resolver forgets its number with the last stop";
    EXPECT_EQ(ZelWebGetWebsocketLogCategory(), categories[3].number)
        << "the other categories have no stop step";
}
