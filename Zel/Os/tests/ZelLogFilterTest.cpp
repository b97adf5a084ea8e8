/*
 * Checks how filter text becomes level masks per category on a log listener, and how the masks are
 * turned back into text. The fixture keeps one listener in the logger and three registered
 * categories: two that the filters name, and one that shows what a filter without a category does.
 * Tests apply a filter and then read the masks through the listener or ask the logger whether a
 * level is enabled. Further tests cover the sort behind the generated text, refused arguments,
 * failing allocations and filters that change while other threads log.
 */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryEntry.h"
#include "Zel/Os/ZelString.h"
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

// The tests look at settings and not at output, so records that pass a filter are dropped here.
void Ignore(ZelLogListener*, const ZelLogRecord*)
{
}

class ZelLogFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        client_ = ZelLogRegisterCategory("QuiloClient", "client");
        connector_ = ZelLogRegisterCategory("QuiloConnector", "connector");
        other_ = ZelLogRegisterCategory("ZelLogFilterOther", "other");
        ZelLogListenerConstruct(&listener_, Ignore, NULL, ZelAllocatorGetDefault());
        // The listener has to be in the logger for ZelLogIsEnabled to take its filter into
        // account; its own masks can be read without that.
        ASSERT_TRUE(ZelLogAddListener(&listener_));
    }
    void TearDown() override
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        ZelLogUninitialize();
    }
    // Returns the generated filter text. The reported length equals strlen as long as the text
    // fits the buffer, so the check also fails if a text outgrows 256 bytes.
    std::string Filter()
    {
        char buffer[256];
        size_t length = ZelLogListenerGetFilterCStr(&listener_, buffer, sizeof(buffer));
        EXPECT_EQ(length, strlen(buffer));
        return buffer;
    }
    ZelLogListener listener_;
    int client_, connector_, other_;
};

// A plain level brings the worse ones with it, so "warning" gives 0x7, while "=" takes exactly one
// level. "sent" and "enter" stand for pairs, 0x60 and 0x180. With "-" or "!", a level is taken
// away alone, except that "-leave" clears its whole pair. A filter that starts with a sign changes
// the present settings; otherwise the first token replaces them.
TEST_F(ZelLogFilterTest, TokenRules)
{
    const struct
    {
        const char* before; // applied first, replacing the settings
        const char* filter;
        // When true, the filter adds to the present settings even if its first token has no sign:
        // "error" on top of "=sent" gives 0x23 and not 0x3.
        bool keep;
        bool ok;
        // Bit n stands for level n, and nine levels make 0x1FF. "error,=debug" is 0x1 for fatal,
        // 0x2 for error and 0x10 for debug, together 0x13. A failed token stops the parsing:
        // "warning bogus debug" leaves 0x7 and not 0x1F, while a text whose first token fails
        // leaves the earlier 0x3 in place.
        uint64_t client, connector, other; // level masks afterwards
    } cases[] = {
        {"none", "warning", false, true, 0x7, 0x7, 0x7},
        {"none", "info@QuiloClient info@QuiloConnector warning", false, true, 0xF, 0xF, 0x7},
        {"none", "all -debug", false, true, 0x1EF, 0x1EF, 0x1EF},
        {"none", "all !warning", false, true, 0x1FB, 0x1FB, 0x1FB},
        {"none", "=sent", false, true, 0x20, 0x20, 0x20},
        {"none", "sent", false, true, 0x60, 0x60, 0x60},
        {"none", "ENTER", false, true, 0x180, 0x180, 0x180},
        {"none", "error,=debug", false, true, 0x13, 0x13, 0x13},
        {"none", "*@QuiloClient", false, true, 0x1FF, 0, 0},
        {"none", "debug@*", false, true, 0x1F, 0x1F, 0x1F},
        {"error", "debug", false, true, 0x1F, 0x1F, 0x1F},
        {"=sent", "error", false, true, 0x3, 0x3, 0x3},
        {"=sent", "error", true, true, 0x23, 0x23, 0x23},
        {"error", "+=debug@QuiloClient", false, true, 0x13, 0x3, 0x3},
        {"all", "-debug", false, true, 0x1EF, 0x1EF, 0x1EF},
        {"all", "-leave", false, true, 0x7F, 0x7F, 0x7F},
        {"all", "none", false, true, 0, 0, 0},
        {"all", "warning@none", false, true, 0x1F8, 0x1F8, 0x1F8},
        {"all", "-error@QuiloConnector", false, true, 0x1FF, 0x1FD, 0x1FF},
        {"error", " ,\t ", false, true, 0x3, 0x3, 0x3},
        {"error", "Warning@NoSuchCategory", false, false, 0x3, 0x3, 0x3},
        {"error", "warning@quiloclient", false, false, 0x3, 0x3, 0x3}, // category names are exact
        {"error", "bogus", false, false, 0x3, 0x3, 0x3},
        {"error", "+", false, false, 0x3, 0x3, 0x3},
        {"error", "warning bogus debug", false, false, 0x7, 0x7, 0x7}, // earlier tokens stay applied
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.before) + " then '" + c.filter + "'");
        // Settings from the previous case are still on the listener. The before filters start
        // without a sign and keep is false, so they replace them completely.
        ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, c.before, ZEL_FALSE));
        EXPECT_EQ(!!ZelLogListenerApplyFilter(&listener_, c.filter, c.keep), c.ok);
        EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, client_), c.client);
        EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, connector_), c.connector);
        EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, other_), c.other);
        // The listener's overall mask must be the union over the categories. For "*@QuiloClient"
        // that is 0x1FF, though the other two categories have 0.
        EXPECT_EQ(ZelLogListenerGetLevels(&listener_), c.client | c.connector | c.other);

        // The generated text reproduces the settings on a fresh listener.
        std::string text = Filter();
        ZelLogListener copy;
        ZelLogListenerConstruct(&copy, Ignore, NULL, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelLogListenerApplyFilter(&copy, text.c_str(), ZEL_FALSE)) << text;
        for (int category : {client_, connector_, other_})
            EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&copy, category),
                      ZelLogListenerGetLevelsForCategory(&listener_, category))
                << text;
        ZelLogListenerDestruct(&copy);
    }
}

// Levels common to the categories come first, without a category name, and then each category
// lists only what it has beyond them. Both clients have 0xF here and the rest 0x7, so "warning"
// covers the base and "info" is added for the two.
TEST_F(ZelLogFilterTest, GeneratedTextOrdersCategoriesWithoutCase)
{
    int lower = ZelLogRegisterCategory("aardvark", "sorts first without case");
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "info@QuiloConnector info@QuiloClient warning", ZEL_FALSE));
    EXPECT_EQ(Filter(), "warning info@QuiloClient info@QuiloConnector");
    // Keeping the settings adds one level to one category. "aardvark" then comes before
    // "QuiloClient", which shows that the output follows the names and not the order of
    // registration.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "=sent@aardvark", ZEL_TRUE));
    EXPECT_EQ(Filter(), "warning =sent@aardvark info@QuiloClient info@QuiloConnector");
    (void)lower;

    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "none", ZEL_FALSE));
    // Filled beforehand, so that the comparison below proves that an empty filter still writes the
    // terminator.
    char buffer[4] = "xyz";
    EXPECT_EQ(ZelLogListenerGetFilterCStr(&listener_, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");

    // A short buffer holds a terminated prefix and the result is the full length.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "all", ZEL_FALSE));
    EXPECT_EQ(ZelLogListenerGetFilterCStr(&listener_, buffer, sizeof(buffer)), 3u);
    // The size includes the terminator: 3 bytes leave room for "al", while the result is still 3,
    // the length of "all". A caller can thus detect a cut text by a result that is not less than
    // the size.
    EXPECT_EQ(ZelLogListenerGetFilterCStr(&listener_, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "al");
}

/* The listing's sort: by name without case, each number travelling with its name, whatever the
   starting order (sorted, reversed, the pivot's place taken by the smallest or largest). */
TEST(ZelLogCategoryEntrySort, OrdersByNameWithoutCase)
{
    // Equal names are included, both in the same case and differing only in case, as are lists of
    // none and one. A partition step that mishandles equal keys or runs past the ends would show
    // here.
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"b"},
        {"b", "A"},
        {"a", "B", "c", "D", "e"},
        {"e", "D", "c", "B", "a"},
        {"m", "z", "A", "q", "b", "Y", "c"},
        {"QuiloConnector", "zelTimer", "quiloclient", "ZelLog", "Aardvark", "zelhttp", "ZelAudio",
         "QuiloApp"},
        {"x", "x", "X", "a", "x"},
    };
    for (const auto& names : cases)
    {
        ZelVector<ZelLogCategoryEntry> entries;
        ZelVectorConstructDefault(&entries, ZelAllocatorGetDefault());
        for (size_t i = 0; i < names.size(); ++i)
        {
            ZelLogCategoryEntry entry = {names[i], uint32_t(i)};
            ASSERT_TRUE(ZelVectorPushBack(&entries, &entry));
        }
        ZelVector_ZelLogCategoryEntrySort(&entries);
        ASSERT_EQ(ZelVectorSize(&entries), names.size());
        // Each number must be in range and seen once. With the size unchanged, this proves that
        // the result is a permutation: no entry lost and none doubled, even where the names are
        // equal.
        std::vector<bool> seen(names.size());
        for (size_t i = 0; i < names.size(); ++i)
        {
            const ZelLogCategoryEntry& e = entries.begin[i];
            ASSERT_LT(e.number, names.size());
            // Both sides are plain char pointers, so this compares addresses: the entry has to
            // carry the very pointer it came with.
            EXPECT_EQ(e.name, names[e.number]);
            EXPECT_FALSE(seen[e.number]);
            seen[e.number] = true;
            // Less or equal, because "x" and "X" compare as equal without case and may stand in
            // either order.
            if (i > 0)
                EXPECT_LE(ZelCStrCompareNoCase(entries.begin[i - 1].name, e.name), 0) << i;
        }
        ZelVectorDestruct(&entries);
    }
}

TEST_F(ZelLogFilterTest, FilterTextAppendsToAString)
{
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "info@QuiloClient warning", ZEL_FALSE));
    const std::string expected = "warning info@QuiloClient";

    // No block yet, a block too small for the text, and a block with room to spare.
    for (uint32_t reserve : {0u, 8u, 200u})
    {
        ZelString s;
        ASSERT_TRUE(ZelStringConstructCStr(&s, "filter: ", ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelStringReserve(&s, reserve));
        ASSERT_TRUE(ZelLogListenerGetFilter(&listener_, &s));
        EXPECT_EQ(ZelStringCStr(&s), "filter: " + expected) << reserve;
        // The prefix has 8 characters and the filter text 24, so the length is 32 whatever was
        // reserved. Checking it apart from the text catches a stored length that no longer matches
        // the terminator.
        EXPECT_EQ(ZelStringLength(&s), 8 + expected.size());
        ZelStringDestruct(&s);
    }
}

// A filter without a category must also set the numbers that no category has yet. Were it to mark
// only the registered ones, a module that registers late would log nothing.
TEST_F(ZelLogFilterTest, FiltersWithoutCategoryCoverCategoriesRegisteredLater)
{
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "warning", ZEL_FALSE));
    int later = ZelLogRegisterCategory("ZelLogFilterLater", "registered after the filter");
    EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, later), 0x7u);
    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, later));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, later));
}

TEST_F(ZelLogFilterTest, SetAndMaskOperationsRefuseInvalidInput)
{
    // All bits set is accepted as a request for all levels and is stored as 0x1FF.
    EXPECT_TRUE(ZelLogListenerSetLevelsForCategory(&listener_, (uint64_t)-1, client_));
    EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, client_), 0x1FFu);
    // 512 is bit 9, one past the last level, so the mask is refused. The mask read two lines below
    // shows that neither refusal changed anything.
    EXPECT_FALSE(ZelLogListenerSetLevelsForCategory(&listener_, 512, client_));
    EXPECT_FALSE(ZelLogListenerSetLevelsForCategory(&listener_, 0x1, 300)); // unregistered
    EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, client_), 0x1FFu);

    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&listener_, 9, client_, ZEL_TRUE));
    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&listener_, 0, 300, ZEL_TRUE));
    EXPECT_TRUE(ZelLogListenerSetLevelCategory(&listener_, ZEL_LOGLEVEL_ERROR, client_, ZEL_FALSE));
    EXPECT_FALSE(ZelLogListenerIsEnabled(&listener_, ZEL_LOGLEVEL_ERROR, client_));
    // Asking about a level that does not exist simply answers false.
    EXPECT_FALSE(ZelLogListenerIsEnabled(&listener_, 9, client_));

    // A set must mean the same for every unregistered number.
    ZelBitVector set;
    // 300 is within the range of category numbers but not registered. A set with it alone would
    // treat 300 differently from 301, so the listener refuses it; making the set is allowed.
    ASSERT_TRUE(ZelLogCategorySetConstructOne(&set, 300, ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelLogListenerSetCategoriesForLevel(&listener_, &set, ZEL_LOGLEVEL_INFO));
    // Category numbers end at 511, so here the construction itself fails and returns null.
    EXPECT_EQ(ZelLogCategorySetConstructOne(&set, 512, ZelAllocatorGetDefault()), nullptr);
    // This set holds the registered numbers and none of the others, so it treats the unregistered
    // ones alike and is accepted.
    ASSERT_TRUE(ZelLogCategorySetAssignRegistered(&set));
    EXPECT_TRUE(ZelLogListenerSetCategoriesForLevel(&listener_, &set, ZEL_LOGLEVEL_INFO));
    EXPECT_TRUE(ZelLogListenerIsEnabled(&listener_, ZEL_LOGLEVEL_INFO, other_));
    EXPECT_FALSE(ZelLogListenerIsEnabled(&listener_, ZEL_LOGLEVEL_INFO, 300));
    ZelBitVectorDestruct(&set);
    ASSERT_TRUE(ZelLogCategorySetConstructOne(&set, other_, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelLogListenerRemoveCategoriesForLevel(&listener_, &set, ZEL_LOGLEVEL_INFO));
    EXPECT_FALSE(ZelLogListenerIsEnabled(&listener_, ZEL_LOGLEVEL_INFO, other_));
    EXPECT_FALSE(ZelLogListenerAddCategoriesForLevel(&listener_, &set, 9));

    // Reading an invalid level succeeds with an empty result, unlike setting one, which is
    // refused. The set still held other_ before the call, so the check also shows that old
    // contents are cleared.
    EXPECT_TRUE(ZelLogListenerGetCategoriesForLevel(&listener_, 9, &set));
    EXPECT_TRUE(ZelBitVectorIsEmpty(&set));

    EXPECT_TRUE(ZelLogListenerDisableAll(&listener_));
    EXPECT_EQ(ZelLogListenerGetLevels(&listener_), 0u);
    ASSERT_TRUE(ZelLogListenerGetCategories(&listener_, &set));
    EXPECT_TRUE(ZelBitVectorIsEmpty(&set));
    // The fixture's listener is the one the test put into the logger, so once it wants nothing,
    // even FATAL is off.
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_FATAL, client_));
    ZelBitVectorDestruct(&set);
}

/* The sets live in the listener's allocator: every allocation a filter needs may fail, and each
   failure comes back as false, leaving a listener that a later filter still sets whole. */
TEST_F(ZelLogFilterTest, FilterReportsEachAllocationFailure)
{
    ZelTestAllocator allocator;
    // Allows one more allocation in each round until the filter succeeds, so the failure moves
    // through each allocation the filter makes. The bound of 200 ends the test if success never
    // comes.
    for (int budget = 0;; ++budget)
    {
        SCOPED_TRACE(budget);
        ASSERT_LT(budget, 200);
        ZelLogListener listener;
        ASSERT_TRUE(ZelLogListenerConstruct(&listener, Ignore, NULL, allocator.get()));
        // Set after the construction, so that the failures hit the filter and not the listener's
        // own set-up.
        allocator.FailAfter(budget);
        bool applied = ZelLogListenerApplyFilter(&listener, "info@QuiloClient warning", ZEL_FALSE);
        allocator.Heal();
        if (applied)
        {
            // With a budget of 0 the filter must fail. Success there would mean that its sets came
            // from some other allocator, and the loop would have tested nothing.
            EXPECT_GT(budget, 0) << "the sets took nothing from the listener's allocator";
            EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener, client_), 0xFu);
            EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener, other_), 0x7u);
            EXPECT_EQ(ZelLogListenerGetLevels(&listener), 0xFu);
            ZelLogListenerDestruct(&listener);
            EXPECT_EQ(allocator.LiveCount(), 0u);
            break;
        }
        // After a failure the masks may be half changed, so they are not checked. What must hold
        // is that a later filter replaces them whole: "error" gives 0x3 for all three categories.
        ASSERT_TRUE(ZelLogListenerApplyFilter(&listener, "error", ZEL_FALSE));
        for (int category : {client_, connector_, other_})
            EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener, category), 0x3u);
        EXPECT_EQ(ZelLogListenerGetLevels(&listener), 0x3u);
        ZelLogListenerDestruct(&listener);
        // A set that was dropped on the failure path without being freed would still be counted
        // here.
        EXPECT_EQ(allocator.LiveCount(), 0u);
    }

    // Copies out of the logger grow the caller's set, which may fail as well.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "warning", ZEL_FALSE));
    ZelBitVector out;
    ZelLogCategorySetConstructEmpty(&out, allocator.get());
    // The fixture's listener uses the default allocator, so the failures below can come only from
    // growing the caller's set.
    allocator.FailNow();
    EXPECT_FALSE(ZelLogListenerGetCategoriesForLevel(&listener_, ZEL_LOGLEVEL_WARNING, &out));
    EXPECT_FALSE(ZelLogListenerGetCategories(&listener_, &out));
    EXPECT_FALSE(ZelLogCategorySetAssignRegistered(&out));
    // Null stands for a failed allocation here, as it does for a number out of range.
    EXPECT_EQ(ZelLogCategorySetConstructOne(&out, client_, allocator.get()), nullptr);
    allocator.Heal();
    // The failed calls must leave the set usable, so the same one is filled now without being
    // constructed again.
    ASSERT_TRUE(ZelLogListenerGetCategories(&listener_, &out));
    for (int category : {client_, connector_, other_})
        EXPECT_TRUE(ZelBitVectorIsSet(&out, (size_t)category));
    ZelBitVectorDestruct(&out);
}

/* Sets grow and are freed while other threads log: each record reads them under the log lock only. */
TEST_F(ZelLogFilterTest, FiltersChangeWhileOtherThreadsLog)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t)
        loggers.emplace_back(
            [&]
            {
                // Both filters that the loop below gives the fixture's listener let INFO through
                // for this category, so these records go on being delivered and keep reading the
                // sets as they change.
                while (!stop.load())
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, client_, "while filters change");
            });
    for (int i = 0; i < 200; ++i)
    {
        // A new listener on the stack in each round. Its removal must not return while another
        // thread can still use it, because its sets are freed right afterwards.
        ZelLogListener passing;
        ZelLogListenerConstruct(&passing, Ignore, NULL, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelLogListenerApplyFilter(&passing, i % 2 ? "info@QuiloClient" : "all", ZEL_FALSE));
        ASSERT_TRUE(ZelLogAddListener(&passing));
        // This listener stays in the logger while its filter is replaced, in turn by one that
        // names a category and one that does not, so its sets change under the loggers' reads.
        ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, i % 2 ? "debug" : "=info@QuiloClient", ZEL_FALSE));
        EXPECT_TRUE(ZelLogRemoveListener(&passing));
        ZelLogListenerDestruct(&passing);
    }
    // The loggers run until they see the flag, so it has to be set before the joins, which would
    // otherwise never return.
    stop.store(true);
    for (auto& logger : loggers)
        logger.join();
    // The last round applied "debug".
    for (int category : {client_, connector_, other_})
        EXPECT_EQ(ZelLogListenerGetLevelsForCategory(&listener_, category), 0x1Fu);
}

} // namespace QUILO_UNITY_ID
} // namespace
