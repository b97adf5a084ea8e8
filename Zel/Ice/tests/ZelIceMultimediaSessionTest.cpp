#include "Zel/Ice/ZelIceMultimediaSession.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelIceMultimediaSessionTest : public ::testing::Test
{
protected:
    ZelSharedPtr session;
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelIceMultimediaSessionConstruct(&session, NULL, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&session);
        ZelIceModuleUninitialize();
    }
    ZelIceMultimediaSession* S() { return static_cast<ZelIceMultimediaSession*>(session.object); }
};

bool IsBase64Text(const ZelString* s, uint32_t length)
{
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (ZelStringLength(s) != length)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (strchr(alphabet, ZelStringCStr(s)[i]) == NULL)
            return false;
    return true;
}

TEST_F(ZelIceMultimediaSessionTest, CredentialsAreFreshBase64TextAndRenewOncePerRestart)
{
    EXPECT_TRUE(IsBase64Text(&S()->ufrag, 4));
    EXPECT_TRUE(IsBase64Text(&S()->password, 22));
    EXPECT_EQ(S()->pacingInterval, 20LL * 1000 * 1000);
    EXPECT_EQ(S()->checkWaitTime, 8LL * 1000 * 1000 * 1000);

    std::string ufrag = ZelStringCStr(&S()->ufrag), password = ZelStringCStr(&S()->password);
    uint64_t tieBreaker = S()->tieBreaker;
    ZelString oldUfrag, oldPassword;
    ZelStringConstructCopy(&oldUfrag, &S()->ufrag);
    ZelStringConstructCopy(&oldPassword, &S()->password);

    ZelIceMultimediaSessionSetOfferer(&session, ZEL_TRUE);
    ZelMutexLock(&S()->lock);
    EXPECT_TRUE(ZelIceMultimediaSessionRenewCredentials_(&session, &oldUfrag, &oldPassword));
    ZelMutexUnlock(&S()->lock);
    /* 24 and 128 random bits: a repeat is out of the question. */
    EXPECT_NE(ufrag + password, std::string(ZelStringCStr(&S()->ufrag)) + ZelStringCStr(&S()->password));
    EXPECT_NE(tieBreaker, S()->tieBreaker);
    EXPECT_TRUE(IsBase64Text(&S()->password, 22));
    EXPECT_EQ(S()->roleSet, 0);

    /* A second stream of the same restart keeps what the first drew. */
    std::string renewed = std::string(ZelStringCStr(&S()->ufrag)) + ZelStringCStr(&S()->password);
    ZelMutexLock(&S()->lock);
    EXPECT_TRUE(ZelIceMultimediaSessionRenewCredentials_(&session, &oldUfrag, &oldPassword));
    ZelMutexUnlock(&S()->lock);
    EXPECT_EQ(renewed, std::string(ZelStringCStr(&S()->ufrag)) + ZelStringCStr(&S()->password));
    ZelStringDestruct(&oldUfrag);
    ZelStringDestruct(&oldPassword);
}

TEST_F(ZelIceMultimediaSessionTest, OffererIsOneUntilSet)
{
    EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&session));
    EXPECT_TRUE(ZelIceMultimediaSessionSetOfferer(&session, ZEL_FALSE));
    EXPECT_FALSE(ZelIceMultimediaSessionGetOfferer(&session));
    EXPECT_TRUE(ZelIceMultimediaSessionSetOfferer(&session, ZEL_TRUE));
    EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&session));
    ASSERT_TRUE(ZelIceMultimediaSessionResetLocalCredentials(&session));
    EXPECT_EQ(S()->roleSet, 0);
    EXPECT_TRUE(IsBase64Text(&S()->ufrag, 4));
    EXPECT_TRUE(IsBase64Text(&S()->password, 22));
}

TEST_F(ZelIceMultimediaSessionTest, StunServerResolvesByFamilyAndClears)
{
    struct
    {
        const char* name;
        uint16_t port;
        bool result, ipv4, ipv6;
        uint16_t expectedPort;
    } cases[] = {
        {"127.0.0.1", 0, true, true, false, 3478},
        {"::1", 5000, true, false, true, 5000},
        {"no-such-host.invalid", 0, false, false, false, 0},
        {NULL, 0, true, false, false, 0},
    };
    for (const auto& c : cases)
    {
        /* Every call replaces what an earlier one set. */
        ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", 1));
        EXPECT_EQ(ZelIceMultimediaSessionSetStunServer(&session, c.name, c.port) != 0, c.result) << c.name;
        EXPECT_EQ(S()->stunServerIpv4 != NULL, c.ipv4) << c.name;
        EXPECT_EQ(S()->stunServerIpv6 != NULL, c.ipv6) << c.name;
        EXPECT_EQ(S()->hasStunServer != 0, c.ipv4 || c.ipv6) << c.name;
        if (c.ipv4)
        {
            EXPECT_EQ(S()->stunServerIpv4->port, c.expectedPort);
        }
        if (c.ipv6)
        {
            EXPECT_EQ(S()->stunServerIpv6->port, c.expectedPort);
        }
    }
}

TEST_F(ZelIceMultimediaSessionTest, ConfigurationIsCopied)
{
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, ZelAllocatorGetDefault());
    EXPECT_EQ(S()->config.nat64Discovery, 1);
    EXPECT_EQ(S()->config.interfaceFirst, 0);

    ZelTransport transport;
    ZelTransportPlugIn table;
    memset(&transport, 0, sizeof(transport));
    memset(&table, 0, sizeof(table));
    transport.plugIn = &table;
    ZelSocketAddress local, mapped;
    ZelSocketAddressConstructFromString(&local, "10.0.0.2:5000");
    ZelSocketAddressConstructFromString(&mapped, "198.51.100.9:6000");
    ZelTransportAddress localAddress, mappedAddress;
    ZelTransportAddressConstructFromSocketAddress(&localAddress, &transport, &local);
    ZelTransportAddressConstructFromSocketAddress(&mappedAddress, &transport, &mapped);
    ZelIceStaticMapping mapping;
    ASSERT_TRUE(ZelIceStaticMappingConstruct(&mapping, &localAddress, &mappedAddress));
    ASSERT_TRUE(ZelVectorPushBack(&config.staticMappings, &mapping));
    config.interfaceFirst = 1;
    config.nat64Discovery = 0;

    ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&session, &config));
    ZelIceMultimediaSessionConfigDestruct(&config);
    ZelIceStaticMappingDestruct(&mapping);
    ZelTransportAddressDestruct(&localAddress);
    ZelTransportAddressDestruct(&mappedAddress);

    EXPECT_EQ(S()->config.interfaceFirst, 1);
    EXPECT_EQ(S()->config.nat64Discovery, 0);
    ASSERT_EQ(S()->config.staticMappings.end - S()->config.staticMappings.begin, 1);
    EXPECT_EQ(S()->config.staticMappings.begin->mapped.socketAddress.port, 6000);
}

TEST(ZelIceMultimediaSession, ConstructionFailuresLeaveNothingBehind)
{
    ASSERT_TRUE(ZelIceModuleInitialize());
    ZelTestAllocator allocator;
    /* Fail each allocation in turn until construction gets through. */
    for (int failAt = 0; failAt < 64; ++failAt)
    {
        allocator.FailAfter(failAt);
        ZelSharedPtr session;
        if (ZelIceMultimediaSessionCreate(&session, NULL, allocator.get()) != NULL)
        {
            ZelSharedPtrDestruct(&session);
            break;
        }
    }
    allocator.Heal();
    EXPECT_EQ(allocator.LiveCount(), 0u);
    ZelIceModuleUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
