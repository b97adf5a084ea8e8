#include "Zel/Os/ZelPoolSetAllocator.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelPoolAllocator.h"
#include "ZelTestAllocator.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

class PoolSetAllocatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelPoolAllocatorInitialize());
        ASSERT_NE(ZelPoolSetAllocatorConstruct(&set, backing.get(), 40, 4), nullptr);
        record = static_cast<ZelPoolSet*>(set.userData);
    }
    void TearDown() override
    {
        ZelPoolSetAllocatorDestruct(&set);
        ZelPoolAllocatorUninitialize();
        ZelLogUninitialize();
    }
    size_t Pools() { return ZelVectorSize(&record->entries); }

    ZelTestAllocator backing;
    ZelAllocator set;
    ZelPoolSet* record = nullptr;
};

TEST_F(PoolSetAllocatorTest, EachSizeGetsItsOwnPool)
{
    EXPECT_EQ(Pools(), 1u);
    void* a = ZelAllocatorAllocate(&set, 24);
    void* b = ZelAllocatorAllocate(&set, 40);
    void* c = ZelAllocatorAllocate(&set, 40);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Pools(), 2u);
    EXPECT_EQ(ZelPoolSetFindEntry_(record, 40)->blockSize, 40u);
    EXPECT_EQ(ZelPoolSetFindEntry_(record, 41), nullptr);
    ZelAllocatorDeallocate(&set, a, 24);
    ZelAllocatorDeallocate(&set, b, 40);
    ZelAllocatorDeallocate(&set, c, 40);
    EXPECT_EQ(Pools(), 2u) << "fresh pools stay";
    ZelAllocatorDeallocate(&set, a, 99); /* no pool of that size: nothing happens */
    EXPECT_EQ(Pools(), 2u);
}

TEST_F(PoolSetAllocatorTest, StalePoolGoesOnceItsPagesAreFree)
{
    void* old = ZelAllocatorAllocate(&set, 24);
    /* ten minutes pass without a 24-byte request */
    ZelPoolSetFindEntry_(record, 24)->lastUse -= ZEL_POOL_SET_STALE_AFTER + 1;
    void* other = ZelAllocatorAllocate(&set, 40);
    EXPECT_TRUE(ZelPoolSetFindEntry_(record, 24)->stale);
    EXPECT_FALSE(ZelPoolSetFindEntry_(record, 40)->stale);

    ZelAllocatorDeallocate(&set, other, 40);
    EXPECT_EQ(Pools(), 2u) << "its block is still in use";
    ZelAllocatorDeallocate(&set, old, 24);
    EXPECT_EQ(Pools(), 1u);
    EXPECT_EQ(ZelPoolSetFindEntry_(record, 24), nullptr);

    void* again = ZelAllocatorAllocate(&set, 24);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(Pools(), 2u);
    ZelAllocatorDeallocate(&set, again, 24);
}

/* Every user compares a request with the record's maximum first, so no pool is made for it. */
TEST_F(PoolSetAllocatorTest, RequestsAboveTheFirstBlockSizeAreRefused)
{
    EXPECT_EQ(set.maxAllocationSize, 40u);
    EXPECT_EQ(ZelAllocatorAllocate(&set, 41), nullptr);
    EXPECT_EQ(Pools(), 1u);
    void* block = ZelAllocatorAllocate(&set, 40);
    EXPECT_NE(block, nullptr);
    ZelAllocatorDeallocate(&set, block, 40);
}

TEST_F(PoolSetAllocatorTest, FailedPoolCreationFailsTheRequest)
{
    backing.FailNow();
    EXPECT_EQ(ZelAllocatorAllocate(&set, 32), nullptr);
    backing.Heal();
    EXPECT_EQ(Pools(), 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
