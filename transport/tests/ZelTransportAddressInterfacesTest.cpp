#include "transport/ZelNetworkInterface.h"
#include "transport/ZelTransportAddress.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "transport/ZelIpAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Refuses IPv6 socket addresses when asked to. */
struct PickyTransport
{
    ZelTransport base;
    ZelTransportPlugIn table;
    bool refuseIpv6 = false;
};

ZelTransportAddress* PickyFromSocketAddress(ZelTransport* transport, ZelTransportAddress* address,
                                            const ZelSocketAddress* socketAddress)
{
    if (reinterpret_cast<PickyTransport*>(transport)->refuseIpv6 && socketAddress->family == ZEL_AF_INET6)
        return NULL;
    ZelTransportAddressSetSocketAddress(address, socketAddress);
    return address;
}

void Add(ZelVector<ZelNetworkInterface>* interfaces, const char* name, bool up, ZelNetworkInterfaceType type,
         const char* ip)
{
    ZelNetworkInterface record;
    if (ip == nullptr)
        ZelNetworkInterfaceConstructWithoutAddress(&record, name, type, NULL, 0, ZelAllocatorGetDefault());
    else
    {
        ZelSocketAddress address;
        memset(&address, 0, sizeof(address));
        ZelSocketAddressConstructIpFromString(&address, ip);
        ZelNetworkInterfaceConstruct(&record, name, up, type, &address, NULL, 0, ZelAllocatorGetDefault());
    }
    ZelVectorPushBack(interfaces, &record);
    ZelNetworkInterfaceDestruct(&record);
}

class TransportAddressInterfacesTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelTransportInitialize()); }
    static void TearDownTestSuite() { ZelTransportUninitialize(); }
    void SetUp() override
    {
        ZelTransportPlugInConstruct(&picky.table, NULL, NULL, NULL, NULL, PickyFromSocketAddress, NULL, NULL,
                                    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
        picky.base.plugIn = &picky.table;
        ZelVectorConstructDefault(&interfaces, ZelAllocatorGetDefault());
        Add(&interfaces, "eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "192.0.2.1");
        Add(&interfaces, "lo", true, ZEL_NETWORKINTERFACETYPE_Loopback, "127.0.0.1");
        Add(&interfaces, "eth1", false, ZEL_NETWORKINTERFACETYPE_WiredEthernet, nullptr);
        Add(&interfaces, "wlan0", true, ZEL_NETWORKINTERFACETYPE_WiFi, "2001:db8::5");
        ZelVectorConstructDefault(&addresses, ZelAllocatorGetDefault());
        ZelTransportAddress existing;
        ZelTransportAddressConstruct(&existing, &picky.base);
        ZelVectorPushBack(&addresses, &existing);
        ZelTransportAddressDestruct(&existing);
    }
    void TearDown() override
    {
        ZelVectorDestruct(&addresses);
        ZelVectorDestruct(&interfaces);
    }
    PickyTransport picky;
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVector<ZelTransportAddress> addresses;
};

TEST_F(TransportAddressInterfacesTest, ActiveInterfacesAreAppendedInOrder)
{
    ASSERT_TRUE(ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &interfaces, &picky.base));
    ASSERT_EQ(ZelVectorSize(&addresses), 3u) << "the loopback and the down adapter are left out";
    const char* expected[] = {"192.0.2.1:0", "[2001:db8::5]:0"};
    for (size_t i = 0; i < 2; ++i)
    {
        const ZelTransportAddress* a = &addresses.begin[i + 1];
        EXPECT_EQ(a->transport, &picky.base);
        EXPECT_EQ(a->flags, ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS | ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS);
        char text[64];
        ZelTransportAddressGetAddressAsStr(a, text, sizeof(text));
        EXPECT_STREQ(text, expected[i]);
    }
}

TEST_F(TransportAddressInterfacesTest, FailureLeavesTheVectorEmpty)
{
    picky.refuseIpv6 = true;
    ZelLogCapture log(ZelTransportGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &interfaces, &picky.base));
    EXPECT_EQ(ZelVectorSize(&addresses), 0u);
    std::vector<std::string> messages = {"Could not construct transport address for interface 3 (wlan0)"};
    EXPECT_EQ(log.Messages(), messages);
}

} // namespace QUILO_UNITY_ID
} // namespace
