#include "Zel/Ice/ZelEnergyRanker.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const int64_t kMs = 1000000;

class ZelEnergyRankerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelEnergyRankerConstruct(&ranker_, allocator_.get()), nullptr);
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_NE(ZelEnergyRankerCandidateConstruct(&c_[i], &ranker_, allocator_.get()), nullptr);
            ZelEnergyRankerCandidateSetName(&c_[i], std::string(1, (char)('A' + i)).c_str());
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 5; ++i)
            ZelEnergyRankerCandidateDestruct(&c_[i]);
        ZelEnergyRankerDestruct(&ranker_);
    }

    ZelBool Update(int i, int32_t energy, uint8_t vad = 1, int64_t atMs = 0)
    {
        ZelBool changed = ZEL_FALSE;
        EXPECT_TRUE(ZelEnergyRankerCandidateUpdateAt(&c_[i], energy, vad, atMs * kMs, &changed));
        return changed;
    }
    std::vector<int32_t> Ranks()
    {
        std::vector<int32_t> ranks;
        for (int i = 0; i < 5; ++i)
            ranks.push_back(ZelEnergyRankerCandidateGetRank(&c_[i]));
        return ranks;
    }
    /* The list runs from last place to rank 1, every listed candidate knows its node. */
    void ExpectConsistentList()
    {
        int32_t expected = 0;
        for (auto* n = ranker_.ranked.last; n != ZelListEnd(&ranker_.ranked); n = n->previous)
        {
            EXPECT_EQ(n->element->rank, ++expected);
            EXPECT_EQ(n->element->node, n);
        }
        EXPECT_LE(expected, (int32_t)ranker_.maxRanks);
    }

    ZelTestAllocator allocator_;
    ZelEnergyRanker ranker_;
    ZelEnergyRankerCandidate c_[5];
};

TEST_F(ZelEnergyRankerTest, LouderNewcomerTakesItsPlaceAndPushesTheLastOut)
{
    Update(0, -10);
    Update(1, -20);
    Update(2, -30);
    EXPECT_EQ(Ranks(), (std::vector<int32_t>{1, 2, 3, -1, -1}));
    EXPECT_TRUE(Update(3, -15));
    EXPECT_EQ(Ranks(), (std::vector<int32_t>{1, 3, -1, 2, -1}));
    ExpectConsistentList();

    /* A listed candidate growing louder moves up past the ones it overtakes. */
    EXPECT_TRUE(Update(1, -5));
    EXPECT_EQ(Ranks(), (std::vector<int32_t>{2, 1, -1, 3, -1}));
    ExpectConsistentList();
}

TEST_F(ZelEnergyRankerTest, ActivityFromEnergyUntilTheVoiceFlagVaries)
{
    EXPECT_FALSE(Update(0, -100, 1));
    EXPECT_EQ(c_[0].active, 0);
    EXPECT_EQ(Ranks()[0], -1);
    EXPECT_TRUE(Update(0, -50, 1));
    EXPECT_EQ(Ranks()[0], 1);
    Update(0, -50, 0);
    EXPECT_EQ(c_[0].active, 0);
    EXPECT_EQ(c_[0].vadVaries, 1);
    Update(0, -120, 1);
    EXPECT_EQ(c_[0].active, 1);
}

TEST_F(ZelEnergyRankerTest, EnergyIsClampedToTheDbfsRange)
{
    Update(0, 5);
    EXPECT_EQ(c_[0].energy, 0);
    Update(0, -130);
    EXPECT_EQ(c_[0].energy, -127);
}

TEST_F(ZelEnergyRankerTest, StaleRankedCandidateIsOvertakenWithATimeout)
{
    ZelLogCapture capture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_EnergyRanker), {4});
    Update(0, -10, 1, 0);
    Update(1, -20, 1, 0);
    EXPECT_TRUE(Update(1, -20, 1, 600));
    EXPECT_EQ(Ranks(), (std::vector<int32_t>{2, 1, -1, -1, -1}));
    /* The listed candidate leaves its place and meets A a second time as a newcomer. */
    int timeouts = 0;
    for (const std::string& m : capture.Messages())
        timeouts += m.find("Timeout for candidate A in ranker") != std::string::npos &&
                    m.find("and rank 1") != std::string::npos;
    EXPECT_EQ(timeouts, 2);
    ExpectConsistentList();
}

/* Moving, assigning or destroying a candidate removes it, with its line, only when it is listed. */
TEST_F(ZelEnergyRankerTest, RemovingAMiddleRankMovesTheOnesBelowUp)
{
    Update(0, -10);
    Update(1, -20);
    Update(2, -30);
    ZelLogCapture capture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_EnergyRanker), {4});
    const auto removals = [&]
    {
        size_t n = 0;
        for (const std::string& line : capture.Messages())
            n += line.rfind("Removing candidate ", 0) == 0;
        return n;
    };
    ZelEnergyRankerCandidateSetRanker(&c_[1], NULL);
    EXPECT_EQ(Ranks(), (std::vector<int32_t>{1, -1, 2, -1, -1}));
    ExpectConsistentList();
    EXPECT_EQ(1u, removals());
    ZelEnergyRankerCandidateSetRanker(&c_[1], &ranker_);
    ZelEnergyRankerCandidateSetRanker(&c_[3], NULL);
    ZelEnergyRankerCandidateSetRanker(&c_[3], &ranker_);
    ASSERT_NE(ZelEnergyRankerCandidateAssign(&c_[4], &c_[3]), nullptr);
    EXPECT_EQ(1u, removals()) << "unlisted candidates were not removed";
    EXPECT_TRUE(ZelEnergyRankerRemoveCandidate(&ranker_, &c_[3]));
    EXPECT_EQ(2u, removals()) << "an explicit removal is told of";
}

TEST_F(ZelEnergyRankerTest, InactiveAndFirstRankUpdatesChangeNothing)
{
    Update(0, -10);
    Update(1, -20);
    EXPECT_FALSE(Update(2, -100));
    EXPECT_FALSE(Update(0, -90)); /* rank 1 stays although B is louder now */
    EXPECT_EQ(Ranks(), (std::vector<int32_t>{1, 2, -1, -1, -1}));
}

TEST_F(ZelEnergyRankerTest, DestroyingTheRankerDetachesItsCandidates)
{
    ZelEnergyRanker other;
    ASSERT_NE(ZelEnergyRankerConstructCopy(&other, &ranker_), nullptr);
    ZelEnergyRankerSetMaxRanks(&other, 1);
    ZelEnergyRankerCandidateSetRanker(&c_[0], &other);
    ZelEnergyRankerCandidateSetRanker(&c_[1], &other);
    Update(0, -10);
    Update(1, -5);
    EXPECT_EQ(Ranks()[0], -1);
    EXPECT_EQ(Ranks()[1], 1);
    /* Only listed candidates are known to the ranker: an unranked one must leave first. */
    ZelEnergyRankerCandidateSetRanker(&c_[0], &ranker_);
    ZelEnergyRankerDestruct(&other);
    EXPECT_EQ(c_[1].ranker, nullptr);
    EXPECT_EQ(Ranks()[1], -1);
}

TEST_F(ZelEnergyRankerTest, CopiesAreUnranked)
{
    Update(0, -10);
    ZelEnergyRankerCandidate copy;
    ASSERT_NE(ZelEnergyRankerCandidateConstructCopy(&copy, &c_[0]), nullptr);
    EXPECT_EQ(ZelEnergyRankerCandidateGetRank(&copy), -1);
    EXPECT_EQ(copy.energy, -10);
    ZelString name;
    ZelStringConstructDefault(&name, allocator_.get());
    EXPECT_TRUE(ZelEnergyRankerCandidateGetName(&copy, &name));
    EXPECT_STREQ(ZelStringCStr(&name), "A");
    /* Assigning over a ranked candidate takes it out of the list. */
    ASSERT_NE(ZelEnergyRankerCandidateAssign(&c_[0], &c_[1]), nullptr);
    EXPECT_EQ(Ranks()[0], -1);
    ExpectConsistentList();
    ZelStringDestruct(&name);
    ZelEnergyRankerCandidateDestruct(&copy);
}

TEST_F(ZelEnergyRankerTest, ConcurrentUpdatesOfOneRankerNeitherDeadlockNorRace)
{
    ZelEnergyRankerSetMaxRanks(&ranker_, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t)
        threads.emplace_back([this, t] {
            uint32_t x = 12345u + (uint32_t)t * 7919u;
            for (int i = 0; i < 3000; ++i)
            {
                x = x * 1103515245u + 12345u;
                ZelBool changed;
                ZelEnergyRankerCandidateUpdate(&c_[t], -(int32_t)((x >> 8) % 100), (uint8_t)((x >> 20) & 1), &changed);
                if (i % 500 == 0)
                    ZelEnergyRankerCandidateSetName(&c_[t], i % 1000 ? "long enough to be copied" : "short");
                if (i % 700 == 0)
                    ZelEnergyRankerCandidateGetRank(&c_[(t + 1) % 5]);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ZelMutexLock(&ranker_.lock);
    ExpectConsistentList();
    ZelMutexUnlock(&ranker_.lock);
}

/* Two candidates, each updated on its own thread with clocks that leave the other stale, so that
   each update walks past the other and prints its timeout line. The line names the other from the
   copy the ranker's lock guards: taking the other's own lock there, while its update holds it and
   waits for the ranker's, would deadlock. Each thread keeps within a few updates of the other, so
   that on a busy machine one does not finish before the other starts (nothing would be stale);
   rounds go on until a line has been printed. */
TEST_F(ZelEnergyRankerTest, TimeoutLinesOfTwoUpdatingCandidatesNameEachOtherWithoutTheirLocks)
{
    ZelLogCapture capture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_EnergyRanker), {4});
    const char* const names[2][2] = {{"A", "A again"}, {"B", "B again"}};
    const int kUpdates = 2000, kWindow = 4;
    size_t timeouts = 0;
    for (int round = 0; round < 20 && timeouts == 0; ++round)
    {
        std::atomic<int> done[2] = {{0}, {0}};
        const int64_t base = (int64_t)round * kUpdates * 2000;
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back(
                [&, t]
                {
                    for (int i = 0; i < kUpdates; ++i)
                    {
                        while (done[1 - t].load() < i - kWindow)
                            std::this_thread::yield();
                        if (i % 100 == 0)
                            ZelEnergyRankerCandidateSetName(&c_[t], names[t][(i / 100) % 2]);
                        Update(t, -10 - (i % 20), 1, base + (int64_t)i * 1000 + (t == 0 ? 0 : (i % 3) * 700));
                        done[t].store(i + 1);
                    }
                });
        for (std::thread& thread : threads)
            thread.join();
        for (const std::string& line : capture.Messages())
            if (line.rfind("Timeout for candidate ", 0) == 0)
            {
                ++timeouts;
                const std::string name = line.substr(22, line.find(" in ranker") - 22);
                EXPECT_TRUE(name == "A" || name == "A again" || name == "B" || name == "B again") << line;
            }
    }
    EXPECT_GT(timeouts, 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
