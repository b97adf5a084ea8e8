#include "Zel/Ice/ZelIceMediaStream.h"

#include "transport/ZelTransport.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{

ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

class ZelIceMediaStreamTest : public ::testing::Test
{
protected:
    ZelSharedPtr session;
    ZelTransport transport;
    ZelTransportPlugIn table;
    ZelVector<ZelTransportAddress> interfaces;
    ZelIceMediaStream a, b;

    void SetUp() override
    {
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelIceMultimediaSessionCreate(&session, NULL, Alloc()), nullptr);
        memset(&transport, 0, sizeof(transport));
        memset(&table, 0, sizeof(table));
        transport.plugIn = &table;
        ZelVectorConstructDefault(&interfaces, Alloc());
        ZelSocketAddress local;
        ZelSocketAddressConstructFromString(&local, "127.0.0.1:0");
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, &transport, &local);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&interfaces, &address));
        ZelTransportAddressDestruct(&address);
        ASSERT_NE(ZelIceMediaStreamConstruct(&a, 2, &session, &interfaces, NULL, NULL, NULL, NULL, Alloc()), nullptr);
        ASSERT_NE(ZelIceMediaStreamConstruct(&b, 1, &session, &interfaces, NULL, NULL, NULL, NULL, Alloc()), nullptr);
    }
    void TearDown() override
    {
        ZelIceMediaStreamDestruct(&b);
        ZelIceMediaStreamDestruct(&a);
        EXPECT_EQ(S()->streamCount, 0u);
        ZelVectorDestruct(&interfaces);
        ZelSharedPtrDestruct(&session);
        ZelIceModuleUninitialize();
    }
    ZelIceMultimediaSession* S() { return static_cast<ZelIceMultimediaSession*>(session.object); }
};

TEST_F(ZelIceMediaStreamTest, ConstructionRefusesNoComponentsAndNoInterfaces)
{
    ZelIceMediaStream c;
    EXPECT_EQ(ZelIceMediaStreamConstruct(&c, 0, &session, &interfaces, NULL, NULL, NULL, NULL, Alloc()), nullptr);
    ZelVector<ZelTransportAddress> none;
    ZelVectorConstructDefault(&none, Alloc());
    EXPECT_EQ(ZelIceMediaStreamConstruct(&c, 2, &session, &none, NULL, NULL, NULL, NULL, Alloc()), nullptr);
    ZelVectorDestruct(&none);
    EXPECT_EQ(S()->streamCount, 2u);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(b.index, 1);
}

TEST_F(ZelIceMediaStreamTest, InstancesAreNumberedFromOnePerStream)
{
    ZelSharedPtr current;
    ZelSharedPtrConstructDefault(&current);
    ASSERT_TRUE(ZelIceMediaStreamGetCurrentInstance(&a, &current));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&current), 1);
    /* A filled handle is refused: it would be overwritten. */
    EXPECT_FALSE(ZelIceMediaStreamGetCurrentInstance(&a, &current));

    ZelSharedPtr next;
    ASSERT_NE(ZelIceInstanceStateCreate(&next, &a, 2, Alloc()), nullptr);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&next), 2);
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&empty), -1);

    ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>(current.object);
    EXPECT_TRUE(ZelStringEqual(&instance->localUfrag, &S()->ufrag));
    EXPECT_EQ(instance->tieBreaker, S()->tieBreaker);
    EXPECT_EQ(instance->controlling, 1);
    ZelSharedPtrDestruct(&next);
    ZelSharedPtrDestruct(&current);
}

TEST_F(ZelIceMediaStreamTest, ComponentCountChangesOnlyWithinRangeBeforeChecking)
{
    EXPECT_EQ(ZelIceMediaStreamGetNumComponents(&a), 2u);
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, NULL, 0));
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, NULL, 3));
    EXPECT_TRUE(ZelIceMediaStreamSetComponentCount(&a, NULL, 1));
    EXPECT_EQ(ZelIceMediaStreamGetComponentCount(&a, NULL), 1u);

    static_cast<ZelIceInstanceState*>(a.current.object)->checking = ZEL_ICEPHASE_RUNNING;
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, NULL, 2));
    EXPECT_TRUE(ZelIceMediaStreamSetComponentCount(&a, NULL, 1));
}

TEST_F(ZelIceMediaStreamTest, HandlesOfAnotherStreamAreRefused)
{
    ZelSharedPtr foreign;
    ZelSharedPtrConstructDefault(&foreign);
    ASSERT_TRUE(ZelIceMediaStreamGetCurrentInstance(&b, &foreign));
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, Alloc());
    ZelStringConstructDefault(&password, Alloc());
    uint8_t lite = 9;
    ZelVector<ZelTransportAddress> out;
    ZelVectorConstructDefault(&out, Alloc());

    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&a, &foreign), ZEL_ICEPHASE_NONE);
    EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&a, &foreign), ZEL_ICEPHASE_NONE);
    EXPECT_EQ(ZelIceMediaStreamGetComponentCount(&a, &foreign), 0u);
    EXPECT_FALSE(ZelIceMediaStreamIsControlling(&a, &foreign));
    EXPECT_FALSE(ZelIceMediaStreamHasRemoteIceState(&a, &foreign));
    EXPECT_FALSE(ZelIceMediaStreamGetLocalIceState(&a, &foreign, &ufrag, &password, &lite));
    EXPECT_FALSE(ZelIceMediaStreamGetRemoteCandidates(&a, 1, &foreign, &out));
    EXPECT_FALSE(ZelIceMediaStreamSetComponentCount(&a, &foreign, 1));

    /* The same handle on its own stream works. */
    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&b, &foreign), ZEL_ICEPHASE_STARTUP);
    EXPECT_TRUE(ZelIceMediaStreamIsControlling(&b, &foreign));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&b, &foreign, &ufrag, &password, &lite));
    EXPECT_EQ(lite, 0);
    EXPECT_EQ(ZelStringLength(&ufrag), 4u);
    EXPECT_EQ(ZelStringLength(&password), 22u);
    EXPECT_FALSE(ZelIceMediaStreamGetRemoteIceState(&b, &foreign, &ufrag, &password, &lite));
    EXPECT_TRUE(ZelIceMediaStreamGetRemoteCandidates(&b, 1, &foreign, &out));
    EXPECT_EQ(ZelVectorSize(&out), 0u);
    EXPECT_FALSE(ZelIceMediaStreamGetRemoteCandidates(&b, 2, &foreign, &out));

    ZelVectorDestruct(&out);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    ZelSharedPtrDestruct(&foreign);
}

TEST_F(ZelIceMediaStreamTest, RemoteStateWithoutCredentialsReadsAsEmpty)
{
    ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>(a.current.object);
    instance->remoteStateSet = 1;
    instance->remoteHasCredentials = 0;
    instance->remoteIsLite = 1;
    ZelString ufrag, password;
    ZelStringConstructCStr(&ufrag, "old", Alloc());
    ZelStringConstructCStr(&password, "old", Alloc());
    uint8_t lite = 9;
    ASSERT_TRUE(ZelIceMediaStreamGetRemoteIceState(&a, NULL, &ufrag, &password, &lite));
    EXPECT_EQ(ZelStringLength(&ufrag), 0u);
    EXPECT_EQ(ZelStringLength(&password), 0u);
    EXPECT_EQ(lite, 0);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
}

} // namespace
