/* A room's media route against a real TURN server: the route's TURN URI becomes a relay candidate
   of the room's media connections, and that candidate allocates on coturn. */
#include "api/QuiloTransport.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "tests/support/CoturnServer.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;

// Adds a scratch directory for the TURN server to the user fixture. It is made before the base is
// set up and removed after the base is torn down.
class QuiloRoomMediaE2eTest : public UserFixture
{
protected:
    std::string dir;
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quilo-room-media");
        UserFixture::SetUp();
    }
    void TearDown() override
    {
        UserFixture::TearDown();
        e2e::RemoveTempDir(dir);
    }
};

TEST_F(QuiloRoomMediaE2eTest, ARouteTurnUriGivesARelayCandidateThatAllocates)
{
    e2e::TurnServer turnServer;
    turnServer.noAuth = true;
    ASSERT_TRUE(turnServer.Start(dir));
    LogIn();
    QuiloRoom room;
    ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
              nullptr);

    /* The route as the conference service gives it: a "turn" store of URIs. */
    const std::string uri = "turn:127.0.0.1:" + std::to_string(turnServer.port) + "?transport=udp";
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelMediaRoute route;
    ZelMediaRouteConstructDefault(&route, a);
    ZelProperties turn;
    ZelPropertiesConstruct(&turn, a);
    ZelPropertyValue value;
    ZelPropertyValueConstructCStr(&value, uri.c_str(), ZEL_TRUE, a);
    // The store is keyed by position, so the first and only URI goes under "0".
    ZelPropertiesAddValueCStr(&turn, "0", &value);
    ZelPropertyValueDestruct(&value);
    // value is used again, so it is destructed before each new construction. Here it takes the
    // store of URIs, which then goes into the route under "turn".
    ZelPropertyValueConstructProperties(&value, &turn, ZEL_TRUE);
    ZelPropertiesAddValueCStr(&route.properties, "turn", &value);
    ZelPropertyValueDestruct(&value);
    ZelPropertiesDestruct(&turn);
    QuiloRoomBuildMediaRouteTransports_(room.implementation, &endpoint, &route);
    ZelMediaRouteDestruct(&route);

    // The candidate is recognised by this pointer: a candidate whose transport is the relay came
    // from the route's URI.
    ZelTransport* relay = QuiloTransportGetTurnTransport(QuiloEndpointGetTransport(&endpoint), uri.c_str());
    ASSERT_NE(relay, nullptr);
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, a);
    ASSERT_TRUE(QuiloUserCreateRoomMediaConnections(&user, nullptr, &room, &connections));
    ASSERT_EQ(ZelVectorSize(&connections), 2u);
    // The connection at index 1 is the audio one. The outer loop ends with the first component
    // that offers the relay; within that component the last match counts.
    const ZelTransportAddress* candidate = nullptr;
    for (const ZelConnectionComponent* k = connections.begin[1].components.begin;
         k != connections.begin[1].components.end && candidate == nullptr; ++k)
        for (const ZelTransportAddress* c = k->candidates.begin; c != k->candidates.end; ++c)
            if (c->transport == relay)
                candidate = c;
    ASSERT_NE(candidate, nullptr) << "the audio connection offers the relay";

    /* Sockets on the candidate allocate on the server. */
    ZelTransportReceiverPlugIn table;
    // Callbacks that do nothing: the socket needs a receiver to start, but the test sends no data
    // and looks only at the allocation.
    ZelTransportReceiverPlugInConstruct(
        &table, NULL, NULL, NULL, [](ZelTransportReceiver*, ZelTransportConnection*, void*, uint8_t, ZelStatusCode) {},
        [](ZelTransportReceiver*, ZelTransportConnection*, void*, ZelStatusCode) {},
        [](ZelTransportReceiver*, ZelTransportConnection*, void*, const uint8_t*, size_t, uint8_t,
           const ZelSocketPacketInfo*) {},
        NULL);
    ZelTransportReceiver receiver;
    receiver.plugIn = &table;
    // Starts at a value that is not success, so that a failure which leaves it untouched does not
    // print as one.
    ZelStatusCode status = -1;
    ZelTransportSocket* socket = ZelTransportCreateSocket(relay, candidate, &status);
    ASSERT_NE(socket, nullptr) << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &receiver, &status)) << status;
    ZelTransportAddress relayed;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(socket, &relayed));
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&relayed.socketAddress));
    EXPECT_NE(relayed.socketAddress.port, 0);
    ZelTransportAddressDestruct(&relayed);
    ZelTransportSocketStop(socket);
    ZelTransportDestroySocket(relay, socket);
    // candidate points into this vector, so it stays until the socket made from the candidate is
    // destroyed. The room goes after it, and the server last.
    ZelVectorDestruct(&connections);
    QuiloRoomDestruct(&room);
    turnServer.Stop();
}

} // namespace QUILO_UNITY_ID
} // namespace
