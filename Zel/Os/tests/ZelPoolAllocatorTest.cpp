#include "Zel/Os/ZelPoolAllocator.h"

#include "Zel/Os/ZelThread.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "ZelLogCapture.h"
#include "ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class PoolAllocatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelPoolAllocatorInitialize());
        category = ZelLogFindCategory("ZelPoolAllocator");
        ASSERT_GE(category, 0);
    }
    void TearDown() override
    {
        ZelPoolAllocatorUninitialize();
        ZelLogUninitialize();
    }

    uint64_t Stat(uint32_t i) { return ZelPoolAllocatorGetStatistic(i); }

    ZelTestAllocator pages;
    ZelTestAllocator records;
    int category = -1;
};

TEST_F(PoolAllocatorTest, BlockGeometry)
{
    struct
    {
        uint32_t size;
        uint32_t max;
        ptrdiff_t stride;
    } cases[] = {{1, 4, 16}, {8, 8, 16}, {20, 20, 32}, {24, 24, 32}, {25, 25, 40}};
    for (auto& c : cases)
    {
        ZelAllocator pool;
        ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), c.size, 4), nullptr);
        EXPECT_EQ(pool.maxAllocationSize, c.max);
        char* a = static_cast<char*>(ZelAllocatorAllocate(&pool, c.size));
        char* b = static_cast<char*>(ZelAllocatorAllocate(&pool, c.max));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b - a, c.stride) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
        memset(b, 0xAB, c.max); /* the whole body is the caller's */

        uint64_t invalidSize = Stat(ZEL_POOL_STAT_INVALID_ALLOCATION_SIZE);
        EXPECT_EQ(pool.allocate(&pool, c.max + 1), nullptr);
        EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_ALLOCATION_SIZE), invalidSize + 1);
        ZelAllocatorDeallocate(&pool, a, c.size);
        ZelAllocatorDeallocate(&pool, b, c.max);
        ZelPoolAllocatorDestruct(&pool);
    }
}

TEST_F(PoolAllocatorTest, PagesFillInOrderAndFreedBlocksQueueBehind)
{
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 16, 4), nullptr);
    std::vector<char*> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(static_cast<char*>(ZelAllocatorAllocate(&pool, 16)));
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), 1);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(blocks[i] - blocks[i - 1], 24);
    blocks.push_back(static_cast<char*>(ZelAllocatorAllocate(&pool, 16)));
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), 2);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), 3);

    /* blocks[1] goes to the back: the rest of page two comes first */
    ZelAllocatorDeallocate(&pool, blocks[1], 16);
    char* next[4];
    for (char*& p : next)
        p = static_cast<char*>(ZelAllocatorAllocate(&pool, 16));
    EXPECT_EQ(next[0], blocks[4] + 24);
    EXPECT_EQ(next[2], blocks[4] + 72);
    EXPECT_EQ(next[3], blocks[1]);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), 0);

    for (char* p : next)
        ZelAllocatorDeallocate(&pool, p, 16);
    for (int i : {0, 2, 3})
        ZelAllocatorDeallocate(&pool, blocks[i], 16);
    /* page one is all free, page two still holds blocks[4] */
    EXPECT_EQ(ZelPoolAllocatorGetNumFreePages(&pool), 1);
    EXPECT_EQ(ZelPoolAllocatorReleaseFreePages(&pool), 1);
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), 1);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), 3);
    EXPECT_EQ(pages.live.size(), 1u);
    char* again = static_cast<char*>(ZelAllocatorAllocate(&pool, 16));
    EXPECT_EQ(again, blocks[4] + 24) << "the list still works after unlinking the released page's blocks";
    ZelAllocatorDeallocate(&pool, again, 16);
    ZelAllocatorDeallocate(&pool, blocks[4], 16);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_TRUE(pages.live.empty());
    EXPECT_TRUE(records.live.empty());
}

TEST_F(PoolAllocatorTest, BadFreesAreCountedAndRefused)
{
    ZelLogCapture capture(category, {ZEL_LOGLEVEL_ERROR});
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 16, 4), nullptr);
    char* a = static_cast<char*>(ZelAllocatorAllocate(&pool, 16));
    char* b = static_cast<char*>(ZelAllocatorAllocate(&pool, 16));
    ZelAllocatorDeallocate(&pool, a, 16);
    int freeBlocks = ZelPoolAllocatorGetNumFreeBlocks(&pool);
    uint64_t twice = Stat(ZEL_POOL_STAT_ALREADY_DEALLOCATED);
    uint64_t invalid = Stat(ZEL_POOL_STAT_INVALID_USER_POINTER);
    ZelAllocatorDeallocate(&pool, a, 16);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_ALREADY_DEALLOCATED), twice + 1);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), freeBlocks);
    ZelAllocatorDeallocate(&pool, b + 8, 16);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_USER_POINTER), invalid + 1);
    ZelAllocatorDeallocate(&pool, nullptr, 16); /* ignored */
    std::vector<std::string> m = capture.Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "Block is already deallocated");
    EXPECT_EQ(m[1], "Invalid user pointer");
    EXPECT_EQ(capture.Functions()[0], "ZelPoolAllocatorStatAdd_");
    ZelAllocatorDeallocate(&pool, b, 16);
    ZelPoolAllocatorDestruct(&pool);
}

/* A pointer into a block's body has the caller's data in front of it, which must not be read as a
   page: each case is refused with "Invalid user pointer" and leaves the block in use. */
TEST_F(PoolAllocatorTest, APointerIntoABlocksBodyIsRefusedWithoutReadingItsWordAsAPage)
{
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 64, 4), nullptr);
    struct
    {
        const char* what;
        size_t offset;   /* of the freed pointer into the body */
        bool wordIsBody; /* the word in front names the body itself, whose bytes are all zero */
        uintptr_t word;
    } cases[] = {
        {"a small integer", 16, false, 16},
        {"a page-sized integer", 24, false, 0x1000},
        {"an odd word", 8, false, 0x21},
        {"no page", 32, false, 0},
        {"caller memory just below, a page of zeros", 48, true, 0},
    };
    for (const auto& t : cases)
    {
        char* body = static_cast<char*>(ZelAllocatorAllocate(&pool, 64));
        ASSERT_NE(body, nullptr);
        memset(body, 0, 64);
        uintptr_t word = t.wordIsBody ? reinterpret_cast<uintptr_t>(body) : t.word;
        memcpy(body + t.offset - 8, &word, sizeof word);
        int freeBlocks = ZelPoolAllocatorGetNumFreeBlocks(&pool);
        uint64_t invalid = Stat(ZEL_POOL_STAT_INVALID_USER_POINTER);
        uint64_t deallocated = Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED);
        {
            ZelLogCapture capture(category, {ZEL_LOGLEVEL_ERROR});
            ZelAllocatorDeallocate(&pool, body + t.offset, 8);
            EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Invalid user pointer"}) << t.what;
        }
        EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_USER_POINTER), invalid + 1) << t.what;
        EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED), deallocated) << t.what;
        EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), freeBlocks) << t.what;
        ZelAllocatorDeallocate(&pool, body, 64);
        EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED), deallocated + 1)
            << t.what << ": the block itself still comes back";
    }
    ZelPoolAllocatorDestruct(&pool);
}

/* Pages with room after them, so that a block header can be forged just past a page's last block. */
const size_t kSlack_ = 64;
void* RoomyAllocate_(ZelAllocator*, size_t bytes)
{
    return calloc(1, bytes + kSlack_);
}
void RoomyDeallocate_(ZelAllocator*, void* pointer, size_t)
{
    free(pointer);
}

TEST_F(PoolAllocatorTest, APointerPastThePagesLastBlockIsRefused)
{
    ZelAllocator roomy;
    ASSERT_NE(ZelAllocatorConstruct(&roomy, RoomyAllocate_, RoomyDeallocate_, 1u << 20, nullptr), nullptr);
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, &roomy, records.get(), 8, 2), nullptr);
    char* a = static_cast<char*>(ZelAllocatorAllocate(&pool, 8));
    char* b = static_cast<char*>(ZelAllocatorAllocate(&pool, 8));
    ASSERT_EQ(b - a, 16); /* stride 16: b is the page's last block */
    /* the header the block after b would have: b's own, naming the page, in use */
    char* past = b + 16;
    memcpy(past - 8, b - 8, 8);

    ZelLogCapture capture(category, {ZEL_LOGLEVEL_ERROR});
    uint64_t invalid = Stat(ZEL_POOL_STAT_INVALID_USER_POINTER);
    ZelAllocatorDeallocate(&pool, past, 8);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_USER_POINTER), invalid + 1);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Invalid user pointer"});
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), 0);
    /* what the pool hands out next comes from a new page, not from beyond the full one */
    char* next = static_cast<char*>(ZelAllocatorAllocate(&pool, 8));
    EXPECT_NE(next, past);
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), 2);

    for (char* p : {a, b, next})
        ZelAllocatorDeallocate(&pool, p, 8);
    ZelPoolAllocatorDestruct(&pool);
    ZelAllocatorDestruct(&roomy);
}

TEST_F(PoolAllocatorTest, ConstructRefusesBadGeometryAndDestructWarnsAboutLiveBlocks)
{
    ZelLogCapture capture(category, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    ZelAllocator pool;
    pages.base.maxAllocationSize = 1000;
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 100, 10), nullptr);
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 0, 10), nullptr);
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 8, 0), nullptr);
    records.FailNow();
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 8, 4), nullptr);
    records.Heal();
    EXPECT_FALSE(ZelPoolAllocatorInitialize());

    for (int live : {1, 2})
    {
        ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 1, 4), nullptr);
        for (int i = 0; i < live; ++i)
            ZelAllocatorAllocate(&pool, 1);
        ZelPoolAllocatorDestruct(&pool);
        EXPECT_EQ(pool.userData, nullptr);
    }
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), -1);
    EXPECT_TRUE(pages.live.empty());

    std::vector<std::string> expected = {"Requested Page Is Too Large",
                                         "Invalid Construct Parameters",
                                         "Invalid Construct Parameters",
                                         "Initialization Failed",
                                         "Already Initialized",
                                         "Pool allocator was destructed with 1 unreleased block of size 16",
                                         "Pool allocator was destructed with 2 unreleased blocks of size 16",
                                         "Null Pool Allocator Pointer"};
    EXPECT_EQ(capture.Messages(), expected);
}

TEST_F(PoolAllocatorTest, FailedPageAllocationFailsTheBlock)
{
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 8, 2), nullptr);
    pages.FailNow();
    uint64_t pageFailed = Stat(ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED);
    uint64_t blockFailed = Stat(ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 8), nullptr);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED), pageFailed + 1);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED), blockFailed + 1);
    pages.Heal();
    void* p = ZelAllocatorAllocate(&pool, 8);
    EXPECT_NE(p, nullptr);
    ZelAllocatorDeallocate(&pool, p, 8);
    ZelPoolAllocatorDestruct(&pool);
}

TEST_F(PoolAllocatorTest, ResetHandsOldPagesToTheCollector)
{
    ZelThreadInitialize();
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 16, 4), nullptr);
    void* old = ZelAllocatorAllocate(&pool, 16);
    void* second = ZelAllocatorAllocate(&pool, 16); /* 24 bytes in: no boundary of the new stride */
    void* spare = ZelAllocatorAllocate(&pool, 16);
    ZelAllocatorDeallocate(&pool, spare, 16);
    ASSERT_TRUE(ZelPoolAllocatorReset(&pool, 40, 2));
    EXPECT_EQ(pool.maxAllocationSize, 40u);
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), 0);
    char* a = static_cast<char*>(ZelAllocatorAllocate(&pool, 40));
    char* b = static_cast<char*>(ZelAllocatorAllocate(&pool, 40));
    EXPECT_EQ(b - a, 48);
    EXPECT_EQ(pages.LiveCount(), 2u) << "the old page stays while a block of it is in use";

    /* The old blocks come back by the old page's geometry; they must not land on the new free list. */
    uint64_t invalid = Stat(ZEL_POOL_STAT_INVALID_USER_POINTER);
    ZelAllocatorDeallocate(&pool, old, 16);
    ZelAllocatorDeallocate(&pool, second, 16);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_USER_POINTER), invalid);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), 0);
    for (int i = 0; i < 1000 && pages.LiveCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pages.LiveCount(), 1u) << "the collector gives the old page back";

    ZelAllocatorDeallocate(&pool, a, 40);
    ZelAllocatorDeallocate(&pool, b, 40);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_TRUE(pages.LiveCount() == 0);
    EXPECT_TRUE(records.live.empty());
    ZelThreadUninitialize();
}

/* A reset whose collector thread cannot be made leaves the pool as it was: its size, its pages and
   free list, and the collector of the reset before, which still gives back its old page. */
TEST_F(PoolAllocatorTest, AResetWithoutACollectorThreadLeavesThePoolAsItWas)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelThreadInitialize();
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), records.get(), 16, 4), nullptr);
    void* old = ZelAllocatorAllocate(&pool, 16);
    ASSERT_TRUE(ZelPoolAllocatorReset(&pool, 24, 4));
    char* a = static_cast<char*>(ZelAllocatorAllocate(&pool, 24));
    int freeBlocks = ZelPoolAllocatorGetNumFreeBlocks(&pool);
    size_t recordsHeld = records.LiveCount();
    {
        ZelTestHookScope refuse("ZelThreadConstruct_Create", [] { ZelTestHookFailHere(); });
        EXPECT_FALSE(ZelPoolAllocatorReset(&pool, 40, 2));
        EXPECT_TRUE(refuse.Reached());
    }
    EXPECT_EQ(pool.maxAllocationSize, 24u);
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(&pool), 1);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), freeBlocks);
    EXPECT_EQ(records.LiveCount(), recordsHeld) << "the new collector's record went back";
    char* b = static_cast<char*>(ZelAllocatorAllocate(&pool, 24));
    EXPECT_EQ(b - a, 32) << "blocks still come at the old stride from the same page";

    ZelAllocatorDeallocate(&pool, old, 16);
    for (int i = 0; i < 1000 && pages.LiveCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pages.LiveCount(), 1u) << "the earlier collector still runs";

    ZelAllocatorDeallocate(&pool, a, 24);
    ZelAllocatorDeallocate(&pool, b, 24);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_TRUE(pages.LiveCount() == 0);
    EXPECT_TRUE(records.live.empty());
    ZelThreadUninitialize();
}

TEST_F(PoolAllocatorTest, ThreadsShareOnePool)
{
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 32, 16),
              nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pool, t] {
            std::vector<uint32_t*> mine;
            for (int round = 0; round < 2000; ++round)
            {
                uint32_t* p = static_cast<uint32_t*>(ZelAllocatorAllocate(&pool, 32));
                ASSERT_NE(p, nullptr);
                for (int k = 0; k < 8; ++k)
                    p[k] = (uint32_t)t;
                mine.push_back(p);
                if (mine.size() > 20)
                {
                    for (int k = 0; k < 8; ++k)
                        ASSERT_EQ(mine.front()[k], (uint32_t)t) << "a block was handed out twice";
                    ZelAllocatorDeallocate(&pool, mine.front(), 32);
                    mine.erase(mine.begin());
                }
            }
            for (uint32_t* p : mine)
                ZelAllocatorDeallocate(&pool, p, 32);
        });
    for (std::thread& t : threads)
        t.join();
    int32_t pagesHeld = ZelPoolAllocatorGetNumPages(&pool);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreeBlocks(&pool), pagesHeld * 16);
    EXPECT_EQ(ZelPoolAllocatorGetNumFreePages(&pool), pagesHeld);
    ZelPoolAllocatorDestruct(&pool);
}

TEST_F(PoolAllocatorTest, StatisticsTable)
{
    char text[1024];
    ZelPoolAllocatorFormatStatistics(text, sizeof text);
    std::string t = text;
    EXPECT_EQ(t.rfind("\nZEL Pool Allocator statistics\n-------------------------------------------\n  0 : ", 0), 0u);
    EXPECT_NE(t.find("\n  5 : "), std::string::npos);
    EXPECT_NE(t.find("\n 10 : "), std::string::npos);
    size_t last = t.find("\n 15 : ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(t.size() - last, 1 + 6 + 3 * 7 + 1) << "three counters on the last line";
    char small[40];
    ZelPoolAllocatorFormatStatistics(small, sizeof small);
    EXPECT_EQ(strlen(small), sizeof small - 1);

    uint32_t pagesHeld, bytes;
    EXPECT_EQ(ZelPoolAllocatorGetPageUsage(&pagesHeld, &bytes), bytes);
}

} // namespace QUILO_UNITY_ID
} // namespace
