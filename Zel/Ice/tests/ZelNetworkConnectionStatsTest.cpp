#include "Zel/Ice/ZelNetworkConnectionStats.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "transport/ZelNetworkInterface.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* The interface name that ip(8) gives for an address, or "" when no interface has it. */
std::string IpInterfaceOf(const char* ip)
{
    FILE* pipe = popen("ip -j addr", "r");
    if (pipe == nullptr)
        return "<popen failed>";
    std::string json;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        json.append(buffer, n);
    pclose(pipe);
    /* Each interface object names itself before its address list. */
    size_t at = json.find(std::string("\"local\":\"") + ip + "\"");
    if (at == std::string::npos)
        return "";
    size_t name = json.rfind("\"ifname\":\"", at);
    if (name == std::string::npos)
        return "<no ifname>";
    name += 10;
    return json.substr(name, json.find('"', name) - name);
}

/* A datagram transport with a plug-in name and, when asked, a text form of its own. */
struct TestTransport
{
    ZelTransport base;
    ZelTransportPlugIn table;

    explicit TestTransport(bool withText)
    {
        memset(&table, 0, sizeof(table));
        table.GetAddressType = [](ZelTransport*) { return "UDP"; };
        table.GetPlugInName = [](ZelTransport*) { return "TestUdp"; };
        if (withText)
            table.AddressToString = [](ZelTransport*, const ZelTransportAddress* a, char* buffer, uint32_t size) {
                return (uint32_t)snprintf(buffer, size, "udp/%u", a->socketAddress.port);
            };
        base.plugIn = &table;
    }
};

struct Address
{
    ZelTransportAddress a;
    Address(TestTransport* t, const char* text)
    {
        ZelSocketAddress sa;
        EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr) << text;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&a, &t->base, &sa), nullptr);
    }
    explicit Address(TestTransport* t) { EXPECT_NE(ZelTransportAddressConstruct(&a, &t->base), nullptr); }
    ~Address() { ZelTransportAddressDestruct(&a); }
};

TEST(ZelNetworkConnectionStats, RecordWithoutAddressesIsEmpty)
{
    ZelTestAllocator alloc;
    ZelNetworkConnectionStats s;
    ASSERT_NE(ZelNetworkConnectionStatsConstruct(&s, 4, 1, 0, ZEL_TRUE, alloc.get()), nullptr);
    EXPECT_EQ(s.addressesKnown, 0);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.interfaceType, (uint32_t)ZEL_NETWORKINTERFACETYPE_NotApplicable);
    for (const ZelString* t : {&s.baseText, &s.pairRemoteText, &s.localCandidateText, &s.remoteText, &s.interfaceName,
                               &s.transportType, &s.transportName})
        EXPECT_EQ(ZelStringLength(t), 0u);
    EXPECT_EQ(s.hasBase + s.hasRemote + s.hasPairRemote + s.hasLocalCandidate, 0);
    ZelNetworkConnectionStatsDestruct(&s);
}

TEST(ZelNetworkConnectionStats, LoopbackBaseNamesTheInterfaceThatIpReports)
{
    std::string expected = IpInterfaceOf("127.0.0.1");
    ASSERT_FALSE(expected.empty()) << "ip(8) lists no interface with 127.0.0.1";
    ZelTestAllocator alloc;
    TestTransport udp(false);
    Address base(&udp, "127.0.0.1:5000"), remote(&udp, "127.0.0.1:6000");
    ZelNetworkConnectionStats s;
    ASSERT_NE(ZelNetworkConnectionStatsConstructFromAddresses(&s, 9, 0, 1, &base.a, &remote.a, ZEL_FALSE, alloc.get()),
              nullptr);
    EXPECT_STREQ(ZelStringCStr(&s.interfaceName), expected.c_str());
    EXPECT_EQ(s.interfaceType, (uint32_t)ZEL_NETWORKINTERFACETYPE_Loopback);
    EXPECT_STREQ(ZelStringCStr(&s.baseText), "127.0.0.1:5000");
    EXPECT_STREQ(ZelStringCStr(&s.remoteText), "127.0.0.1:6000");
    EXPECT_STREQ(ZelStringCStr(&s.transportType), "UDP");
    EXPECT_STREQ(ZelStringCStr(&s.transportName), "TestUdp");
    EXPECT_EQ(s.addressesKnown, 1);
    EXPECT_EQ(s.hasBase, 1);
    EXPECT_EQ(s.hasRemote, 1);
    EXPECT_EQ(s.hasPairRemote, 0);
    EXPECT_EQ(s.base.port, 5000);

    /* Copies follow the presence bytes; the pair remote stays absent. */
    ZelNetworkConnectionStats copy;
    ASSERT_NE(ZelNetworkConnectionStatsConstructCopy(&copy, &s), nullptr);
    EXPECT_EQ(copy.hasPairRemote, 0);
    EXPECT_EQ(copy.remote.port, 6000);
    EXPECT_STREQ(ZelStringCStr(&copy.interfaceName), expected.c_str());

    Address local(&udp, "192.0.2.10:7000"), pair(&udp, "[2001:db8::1]:8000");
    ASSERT_TRUE(ZelNetworkConnectionStatsSetCandidateAddresses(&s, &local.a, &pair.a));
    EXPECT_EQ(s.hasLocalCandidate, 1);
    EXPECT_EQ(s.hasPairRemote, 1);
    EXPECT_STREQ(ZelStringCStr(&s.pairRemoteText), "[2001:db8::1]:8000");
    ASSERT_NE(ZelNetworkConnectionStatsAssign(&copy, &s), nullptr);
    EXPECT_EQ(copy.hasPairRemote, 1);
    EXPECT_EQ(copy.pairRemote.port, 8000);
    EXPECT_STREQ(ZelStringCStr(&copy.localCandidateText), "192.0.2.10:7000");

    ZelVector<ZelNetworkConnectionStats> list;
    ASSERT_NE(ZelVectorConstructN(&list, 3, &copy, alloc.get()), nullptr);
    EXPECT_STREQ(ZelStringCStr(&list.begin[2].remoteText), "127.0.0.1:6000");
    ZelVectorDestruct(&list);
    ZelNetworkConnectionStatsDestruct(&copy);
    ZelNetworkConnectionStatsDestruct(&s);
}

TEST(ZelNetworkConnectionStats, BaseOnNoInterfaceAndAddressesWithoutText)
{
    const char* unused = "198.51.100.77";
    ASSERT_EQ(IpInterfaceOf(unused), "") << unused << " is configured on this machine";
    ZelTestAllocator alloc;
    TestTransport udp(false), texted(true);
    Address base(&udp, "198.51.100.77:5000"), remote(&texted, "127.0.0.1:6000"), bare(&udp);
    ZelNetworkConnectionStats s;
    ASSERT_NE(ZelNetworkConnectionStatsConstructFromAddresses(&s, 1, 0, 0, &base.a, &remote.a, ZEL_TRUE, alloc.get()),
              nullptr);
    EXPECT_EQ(s.interfaceType, (uint32_t)ZEL_NETWORKINTERFACETYPE_NotApplicable);
    EXPECT_EQ(ZelStringLength(&s.interfaceName), 0u);
    EXPECT_STREQ(ZelStringCStr(&s.remoteText), "udp/6000"); /* the transport's own text wins */
    EXPECT_FALSE(ZelNetworkConnectionStatsSetCandidateAddresses(&s, &bare.a, &remote.a));
    ZelNetworkConnectionStatsDestruct(&s);

    /* Neither a text operation nor a socket address: no record. */
    EXPECT_EQ(ZelNetworkConnectionStatsConstructFromAddresses(&s, 1, 0, 0, &base.a, &bare.a, ZEL_TRUE, alloc.get()),
              nullptr);
    EXPECT_EQ(ZelNetworkConnectionStatsConstructFromAddresses(&s, 1, 0, 0, &bare.a, &base.a, ZEL_TRUE, alloc.get()),
              nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
