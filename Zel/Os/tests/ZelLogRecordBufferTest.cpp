/*
 * Exercises the in-memory log ring from end to end: the fixture attaches a three-record buffer to
 * the log as a listener, each test logs numbered messages, and the stored records are read back
 * through a filtered query. Messages are written as "r" plus a number that matches the index the
 * buffer gives the record, so Query can check the two against each other on each read. A query
 * also returns the running index, which the reader passes back as the starting point of its next
 * call. The last test does this from a second thread while logging goes on.
 */
#include "Zel/Os/ZelLogRecordBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Each test starts with a new buffer whose first record gets index 1, so a test has to log r1, r2,
// r3 and so on without gaps. One stray record through this listener would shift the indexes and
// fail the check in Query.
class ZelLogRecordBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        category_ = ZelLogRegisterCategory("ZelLogBufferTest", "record buffer tests");
        other_ = ZelLogRegisterCategory("ZelLogBufferOther", "record buffer tests, second category");
        ASSERT_TRUE(ZelLogRecordBufferConstruct(&buffer_, 3, ZelAllocatorGetDefault()));
        // The listener gets its filter before it joins the log, so the first record a test logs is
        // already wanted, at whatever level and in either category.
        ASSERT_TRUE(ZelLogListenerApplyFilter(ZelLogRecordBufferGetListener(&buffer_), "all", ZEL_FALSE));
        ASSERT_TRUE(ZelLogAddListener(ZelLogRecordBufferGetListener(&buffer_)));
    }
    void TearDown() override
    {
        // Detach first: a listener still known to the log could be handed a record after its
        // buffer is destroyed.
        ZelLogRemoveListener(ZelLogRecordBufferGetListener(&buffer_));
        ZelLogRecordBufferDestruct(&buffer_);
        ZelLogUninitialize();
    }
    void Log(int32_t level, const char* message, int category = -1)
    {
        ZelLogPrint(level, category < 0 ? category_ : category, "ZelThing.cpp", 12, "ZelThingRun", message);
    }
    /* Messages of the records returned, and the next index through *next. */
    std::vector<std::string> Query(uint64_t first, uint64_t maximum, uint64_t* next, const char* body = NULL,
                                   const char* notInBody = NULL, const char* levels = NULL)
    {
        ZelVector<ZelSharedPtr> out;
        ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
        *next = ZelLogRecordBufferGetRecords(&buffer_, first, maximum, body, notInBody, levels, &out);
        std::vector<std::string> messages;
        for (ZelSharedPtr* p = out.begin; p != out.end; ++p)
        {
            messages.push_back(ZelStringCStr(ZelLogStoredRecordGetMessage(p)));
            // stoull stops at the first character that is not a digit, so "r2 disk full" still
            // yields 2 and tests may add text after the number.
            EXPECT_EQ(ZelLogStoredRecordGetIndex(p), std::stoull(messages.back().substr(1)))
                << "index and message disagree";
        }
        ZelVectorDestruct(&out);
        return messages;
    }
    std::vector<std::string> Messages(std::initializer_list<int> numbers)
    {
        std::vector<std::string> v;
        for (int n : numbers)
            v.push_back("r" + std::to_string(n));
        return v;
    }

    int category_, other_;
    ZelLogRecordBuffer buffer_;
};

TEST_F(ZelLogRecordBufferTest, RingKeepsTheNewestRecords)
{
    for (int i = 1; i <= 5; ++i)
        Log(ZEL_LOGLEVEL_INFO, ("r" + std::to_string(i)).c_str());
    uint64_t next = 0;
    EXPECT_EQ(Query(0, 100, &next), Messages({3, 4, 5}));
    EXPECT_EQ(next, 5u);
    // The starting index is exclusive: after r5 a query from 5 finds nothing, while one from 3
    // begins at r4. Passing the returned index back therefore never repeats a record.
    EXPECT_TRUE(Query(5, 100, &next).empty());
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(Query(3, 100, &next), Messages({4, 5}));
    // The maximum still lets one more through, and the next index is the count regardless.
    EXPECT_EQ(Query(0, 1, &next), Messages({3, 4}));
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(Query(0, 0, &next), Messages({3}));
    EXPECT_EQ(next, 5u);
}

TEST_F(ZelLogRecordBufferTest, StoredRecordsAreCopies)
{
    ZelLogPrint(ZEL_LOGLEVEL_WARNING, category_, NULL, 0, NULL, "r1");
    char message[] = "r2";
    // The second record differs from the first in level, category, file, line and function, so a
    // field stored in the wrong record shows up below.
    ZelLogPrint(ZEL_LOGLEVEL_DEBUG, other_, "ZelThing.cpp", 99, "ZelThingRun", message);
    message[0] = 'x'; // the buffer kept its own copy

    ZelVector<ZelSharedPtr> out;
    ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
    ASSERT_EQ(ZelLogRecordBufferGetRecords(&buffer_, 0, 10, NULL, NULL, NULL, &out), 2u);
    ASSERT_EQ(ZelVectorSize(&out), 2u);
    // Points into the storage of out, as b does, so both may be used only until out is destructed.
    const ZelSharedPtr* a = &out.begin[0];
    EXPECT_EQ(ZelLogStoredRecordGetLevel(a), ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(ZelLogStoredRecordGetCategory(a), (uint32_t)category_);
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetCategoryName(a)), "ZelLogBufferTest");
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetFile(a)), "");
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetFunctionName(a)), "");
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetThreadName(a)), "[System thread]");
    EXPECT_NE(ZelLogStoredRecordGetTime(a), 0);
    const ZelSharedPtr* b = &out.begin[1];
    EXPECT_EQ(ZelLogStoredRecordGetIndex(b), 2u);
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetMessage(b)), "r2");
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetFile(b)), "ZelThing.cpp");
    EXPECT_EQ(ZelLogStoredRecordGetLine(b), 99);
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetFunctionName(b)), "ZelThingRun");
    // Both records were logged by the test's own thread, so their ids must agree.
    EXPECT_EQ(ZelLogStoredRecordGetThreadId(b), ZelLogStoredRecordGetThreadId(a));

    // A record handed out outlives its slot in the ring.
    for (int i = 3; i <= 6; ++i)
        Log(ZEL_LOGLEVEL_INFO, ("r" + std::to_string(i)).c_str());
    EXPECT_STREQ(ZelStringCStr(ZelLogStoredRecordGetMessage(b)), "r2");
    ZelVectorDestruct(&out);
}

TEST_F(ZelLogRecordBufferTest, Filters)
{
    // Room for all five records; with the fixture's three, r1 and r2 would be gone before any
    // filter ran.
    ZelLogRecordBufferSetCapacity(&buffer_, 10);
    EXPECT_EQ(ZelLogRecordBufferGetCapacity(&buffer_), 10u);
    Log(ZEL_LOGLEVEL_FATAL, "r1 disk gone");
    Log(ZEL_LOGLEVEL_ERROR, "r2 disk full");
    Log(ZEL_LOGLEVEL_WARNING, "r3 disk slow");
    Log(ZEL_LOGLEVEL_INFO, "r4 net up");
    Log(ZEL_LOGLEVEL_ERROR, "r5 disk full", other_);

    // Body text must be contained and notInBody text must be absent: "disk" without "full" leaves
    // r1 and r3. A plain level also admits more severe ones, so "error" takes the fatal r1 as well
    // as r2 and r5. A leading "=" takes that level alone, and "@" ties the level to one category.
    const struct
    {
        const char* body;
        const char* notInBody;
        const char* levels;
        std::vector<int> expected;
    } cases[] = {
        {NULL, NULL, "error", {1, 2, 5}},
        {"", "", "", {1, 2, 3, 4, 5}},
        {"disk", NULL, NULL, {1, 2, 3, 5}},
        {"disk", "full", NULL, {1, 3}},
        {"full", NULL, "error@ZelLogBufferOther", {5}},
        {NULL, NULL, "=warning", {3}},
        {NULL, NULL, "info bogus", {1, 2, 3, 4, 5}}, // keeps what parsed before the bad token
        {"nowhere", NULL, NULL, {}},
    };
    for (const auto& c : cases)
    {
        uint64_t next = 0;
        std::vector<std::string> got = Query(0, 100, &next, c.body, c.notInBody, c.levels);
        std::vector<std::string> want;
        for (int n : c.expected)
            want.push_back("r" + std::to_string(n));
        // Cuts "r1 disk gone" to "r1", so that the table can list bare numbers.
        for (auto& m : got)
            m = m.substr(0, m.find(' '));
        EXPECT_EQ(got, want) << (c.levels ? c.levels : "") << "/" << (c.body ? c.body : "");
        // The returned index counts what was logged, not what matched: it is 5 even for the case
        // that finds nothing.
        EXPECT_EQ(next, 5u);
    }
}

TEST_F(ZelLogRecordBufferTest, CapacityChangesKeepIndexesAndOrder)
{
    ZelLogRecordBufferSetCapacity(&buffer_, 5);
    // Kept across calls of logUpTo, so numbering goes on from the last record and stays equal to
    // the buffer's index through every capacity change.
    int n = 0;
    auto logUpTo = [&](int last) {
        while (n < last)
        {
            ++n;
            Log(ZEL_LOGLEVEL_INFO, ("r" + std::to_string(n)).c_str());
        }
    };
    uint64_t next = 0;
    logUpTo(7); // wrapped: 3..7
    ZelLogRecordBufferSetCapacity(&buffer_, 2);
    EXPECT_EQ(Query(0, 100, &next), Messages({3, 4, 5, 6, 7})); // nothing moves until the next record
    logUpTo(8);
    EXPECT_EQ(Query(0, 100, &next), Messages({7, 8}));
    logUpTo(9);
    EXPECT_EQ(Query(0, 100, &next), Messages({8, 9}));

    // Growing brings back nothing already dropped: r8 and r9 are still held, r10 joins them, and
    // only r11 to r13 push out the oldest again.
    ZelLogRecordBufferSetCapacity(&buffer_, 4);
    logUpTo(10);
    EXPECT_EQ(Query(0, 100, &next), Messages({8, 9, 10}));
    logUpTo(13);
    EXPECT_EQ(Query(0, 100, &next), Messages({10, 11, 12, 13}));
    EXPECT_EQ(next, 13u);

    // With no capacity a record is not stored but still takes an index. r14 is thus missing later,
    // and the next two records are 15 and 16.
    ZelLogRecordBufferSetCapacity(&buffer_, 0);
    logUpTo(14);
    EXPECT_TRUE(Query(0, 100, &next).empty());
    EXPECT_EQ(next, 14u);
    ZelLogRecordBufferSetCapacity(&buffer_, 3);
    logUpTo(16);
    EXPECT_EQ(Query(0, 100, &next), Messages({15, 16}));
}

TEST_F(ZelLogRecordBufferTest, QueriesRunBesideLogging)
{
    // Far fewer slots than records, so the ring wraps many times during the run and the reader may
    // miss some. The checks allow gaps and reject only a wrong order or range.
    ZelLogRecordBufferSetCapacity(&buffer_, 64);
    const int total = 3000;
    std::atomic<bool> done{false};
    std::atomic<bool> ordered{true};
    std::thread reader([&] {
        uint64_t from = 0;
        while (!done.load())
        {
            ZelVector<ZelSharedPtr> out;
            ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
            // A level filter takes the log lock while logging holds it and wants the buffer's.
            uint64_t next = ZelLogRecordBufferGetRecords(&buffer_, from, 1000, NULL, NULL, "info", &out);
            uint64_t last = 0;
            for (ZelSharedPtr* p = out.begin; p != out.end; ++p)
            {
                uint64_t index = ZelLogStoredRecordGetIndex(p);
                // Indexes must rise strictly within a batch, lie above the starting point and not
                // pass the returned index. For a query from 10 that returns 14, the sequence 11,
                // 13, 14 is accepted and 11, 11 is not.
                if (index <= last || index <= from || index > next)
                    ordered.store(false);
                last = index;
            }
            ZelVectorDestruct(&out);
            from = next;
        }
    });
    for (int i = 1; i <= total; ++i)
        Log(ZEL_LOGLEVEL_INFO, ("r" + std::to_string(i)).c_str());
    done.store(true);
    // The reader uses locals of this test and the fixture's buffer, so it has to end before either
    // goes away.
    reader.join();
    EXPECT_TRUE(ordered.load());
    uint64_t next = 0;
    // Starting at 2999 leaves just r3000, which shows that no index was lost or given twice under
    // contention.
    std::vector<std::string> last = Query(total - 1, 10, &next);
    EXPECT_EQ(last, Messages({total}));
}

} // namespace QUILO_UNITY_ID
} // namespace
