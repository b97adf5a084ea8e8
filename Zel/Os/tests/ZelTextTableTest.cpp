/*
 * Checks the layout and drawing of text tables by comparing whole rendered strings. Tables are
 * filled cell by cell, row after row, and rendered through Draw, which appends the table to a
 * fresh string and returns a std::string copy. The characters used for the rules depend on SHELL
 * and ZEL_BOX_HEAVY, so a test that draws pins both through a BoxEnvironment that must be alive
 * while Draw runs. The cases cover sizes, character sets, nested tables, short or missing rows,
 * and adds that fail for lack of memory.
 */
#include "Zel/Os/ZelTextTable.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Sets SHELL and ZEL_BOX_HEAVY for one test and puts the old values back. */
class BoxEnvironment
{
public:
    // Both old values are saved before either variable is changed; setting first would make the
    // destructor restore the test's own values. A null argument removes the variable.
    BoxEnvironment(const char* shell, const char* heavy)
    {
        Save("SHELL", &shell_);
        Save("ZEL_BOX_HEAVY", &heavy_);
        Set("SHELL", shell);
        Set("ZEL_BOX_HEAVY", heavy);
    }
    ~BoxEnvironment()
    {
        Set("SHELL", shell_.first ? shell_.second.c_str() : nullptr);
        Set("ZEL_BOX_HEAVY", heavy_.first ? heavy_.second.c_str() : nullptr);
    }

private:
    // The flag keeps an unset variable apart from one set to the empty string, so the destructor
    // can restore either state. The text is copied because a later setenv may invalidate the
    // pointer getenv returned.
    static void Save(const char* name, std::pair<bool, std::string>* saved)
    {
        const char* value = getenv(name);
        saved->first = value != nullptr;
        saved->second = value ? value : "";
    }
    static void Set(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::pair<bool, std::string> shell_;
    std::pair<bool, std::string> heavy_;
};

// Passes the length explicitly and copies before the ZelString is destroyed, so the result owns
// its bytes. A failed append is reported but does not end the test; the comparison in the caller
// then shows what was produced.
std::string Draw(const ZelTextTable* table)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelTextTableAppendToString(table, &out));
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

/* The two-column table of four cells that the drawing cases share. */
struct SmallTable
{
    ZelTextTable table;
    // Cells fill rows from left to right, so two columns give the rows "a", "bb" and "ccc", "d".
    // The allocator can be replaced so that a test can make the table's own allocations fail.
    SmallTable(ZelBool header, ZelBool ruled, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        EXPECT_NE(ZelTextTableConstruct(&table, 2, header, ruled, allocator), nullptr);
        for (const char* text : {"a", "bb", "ccc", "d"})
            EXPECT_TRUE(ZelTextTableAddCellCStr(&table, text));
    }
    ~SmallTable() { ZelTextTableDestruct(&table); }
};

// The width is the sum of the column widths plus one separator between neighbours: 3 + 1 + 2 = 6.
TEST(ZelTextTableTest, SizesFollowWidestCellsAndTallestRows)
{
    SmallTable plain(ZEL_FALSE, ZEL_FALSE);
    EXPECT_EQ(plain.table.columnWidths.begin[0], 3u);
    EXPECT_EQ(plain.table.columnWidths.begin[1], 2u);
    EXPECT_EQ(ZelTextTableGetWidth(&plain.table), 6u);
    EXPECT_EQ(ZelTextTableGetHeight(&plain.table), 2u);

    SmallTable headed(ZEL_TRUE, ZEL_FALSE);
    // The line under the header counts as one more: 2 rows + 1 = 3. With rules the height is also
    // 3, because the line between the rows counts and the outer frame does not.
    EXPECT_EQ(ZelTextTableGetHeight(&headed.table), 3u);
    SmallTable ruled(ZEL_TRUE, ZEL_TRUE);
    EXPECT_EQ(ZelTextTableGetHeight(&ruled.table), 3u);

    ZelTextTable empty;
    // Zero columns are refused. The failed construct leaves nothing to destroy, so the same
    // variable is constructed again below.
    EXPECT_EQ(ZelTextTableConstruct(&empty, 0, ZEL_FALSE, ZEL_FALSE, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelTextTableConstruct(&empty, 3, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelTextTableGetHeight(&empty), 0u);
    // Three empty columns still have two separators between them: 0 + 1 + 0 + 1 + 0 = 2.
    EXPECT_EQ(ZelTextTableGetWidth(&empty), 2u);
    ZelTextTableDestruct(&empty);
}

TEST(ZelTextTableTest, DrawsWithEachCharacterSet)
{
    struct Case
    {
        const char* name;
        const char* shell;
        const char* heavy;
        ZelBool header;
        ZelBool ruled;
        bool rightAligned;
        std::string expected;
    };
    // With SHELL set the expected text is UTF-8; without it, single console bytes. The console
    // literals are split after some escapes, as in "\xB3" "a", because a hex escape takes in all
    // hex digits that follow and the cell letters a to d are such digits.
    const Case cases[] = {
        {"plain", "/bin/sh", nullptr, ZEL_FALSE, ZEL_FALSE, false, "a   bb\nccc d \n"},
        {"right-aligned", "/bin/sh", nullptr, ZEL_FALSE, ZEL_FALSE, true, "a   bb\nccc  d\n"},
        {"header without frame", "/bin/sh", nullptr, ZEL_TRUE, ZEL_FALSE, false, "a   bb\n─── ──\nccc d \n"},
        {"header without frame, console", nullptr, nullptr, ZEL_TRUE, ZEL_FALSE, false,
         "a   bb\n\xC4\xC4\xC4 \xC4\xC4\nccc d \n"},
        {"ruled, double header", "/bin/sh", nullptr, ZEL_TRUE, ZEL_TRUE, false,
         "┌───┬──┐\n│a  │bb│\n╞═══╪══╡\n│ccc│d │\n└───┴──┘\n"},
        {"ruled, heavy header", "/bin/bash", "1", ZEL_TRUE, ZEL_TRUE, false,
         "┌───┬──┐\n│a  │bb│\n┝━━━┿━━┥\n│ccc│d │\n└───┴──┘\n"},
        {"ruled, no header", "/bin/sh", nullptr, ZEL_FALSE, ZEL_TRUE, true,
         "┌───┬──┐\n│a  │bb│\n├───┼──┤\n│ccc│ d│\n└───┴──┘\n"},
        /* Without SHELL the heavy choice is ignored: code page 437 bytes. */
        {"ruled, console", nullptr, "1", ZEL_TRUE, ZEL_TRUE, false,
         "\xDA\xC4\xC4\xC4\xC2\xC4\xC4\xBF\n"
         "\xB3" "a  \xB3" "bb\xB3\n"
         "\xC6\xCD\xCD\xCD\xD8\xCD\xCD\xB5\n"
         "\xB3" "ccc\xB3" "d \xB3\n"
         "\xC0\xC4\xC4\xC4\xC1\xC4\xC4\xD9\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the table, so it outlives it and covers the drawing; the old values
        // return before the next case.
        BoxEnvironment environment(c.shell, c.heavy);
        SmallTable small(c.header, c.ruled);
        // Column 1 is two wide, so "d" is drawn as " d" instead of "d ". "bb" fills the column and
        // looks the same either way.
        if (c.rightAligned)
            ZelTextTableSetColumnRightAligned(&small.table, 1);
        ZelTextTableSetColumnRightAligned(&small.table, 2); /* no such column: ignored */
        EXPECT_EQ(Draw(&small.table), c.expected);
    }
}

TEST(ZelTextTableTest, NestedRuledTablesJoinTheOuterRules)
{
    BoxEnvironment environment("/bin/sh", nullptr);
    ZelAllocator* allocator = ZelAllocatorGetDefault();

    /* A one-column inner table in the second column: its rule meets the outer verticals. */
    ZelTextTable inner, outer;
    ASSERT_NE(ZelTextTableConstruct(&inner, 1, ZEL_FALSE, ZEL_TRUE, allocator), nullptr);
    ZelTextTableAddCellCStr(&inner, "p");
    ZelTextTableAddCellCStr(&inner, "qq");
    ASSERT_NE(ZelTextTableConstruct(&outer, 2, ZEL_FALSE, ZEL_TRUE, allocator), nullptr);
    ZelTextTableAddCellCStr(&outer, "x");
    // The inner table is 2 wide and 3 high (two rows and a rule), so the outer row becomes 3 high
    // and "x" stands on the first of its lines with blanks below.
    ASSERT_TRUE(ZelTextTableAddTable(&outer, &inner));
    /* The outer table holds a copy. */
    ZelTextTableAddCellCStr(&inner, "changed later");
    // Had the outer table kept a reference, the 13 characters of the later cell would have widened
    // its second column from 2.
    EXPECT_EQ(Draw(&outer), "┌─┬──┐\n│x│p │\n│ ├──┤\n│ │qq│\n└─┴──┘\n");
    ZelTextTableDestruct(&outer);
    ZelTextTableDestruct(&inner);

    /* A two-column inner table under a header: its column rule joins the header rule above and
       the frame below. */
    ASSERT_NE(ZelTextTableConstruct(&inner, 2, ZEL_FALSE, ZEL_TRUE, allocator), nullptr);
    for (const char* text : {"p", "q", "r", "s"})
        ZelTextTableAddCellCStr(&inner, text);
    ASSERT_NE(ZelTextTableConstruct(&outer, 1, ZEL_TRUE, ZEL_TRUE, allocator), nullptr);
    ZelTextTableAddCellCStr(&outer, "T");
    ASSERT_TRUE(ZelTextTableAddTable(&outer, &inner));
    // One line for "T", one for the header rule and three for the inner table: 1 + 1 + 3 = 5.
    EXPECT_EQ(ZelTextTableGetHeight(&outer), 5u);
    EXPECT_EQ(Draw(&outer), "┌───┐\n│T  │\n╞═╤═╡\n│p│q│\n├─┼─┤\n│r│s│\n└─┴─┘\n");

    /* A copy of the whole table draws the same. */
    ZelTextTable copy;
    ASSERT_NE(ZelTextTableConstructCopy(&copy, &outer), nullptr);
    // The source goes first, so the drawing below can succeed only if the copy holds its own cells
    // and nested table.
    ZelTextTableDestruct(&outer);
    EXPECT_EQ(Draw(&copy), "┌───┐\n│T  │\n╞═╤═╡\n│p│q│\n├─┼─┤\n│r│s│\n└─┴─┘\n");
    ZelTextTableDestruct(&copy);
    ZelTextTableDestruct(&inner);
}

TEST(ZelTextTableTest, TextBeyondLatin1AndShortRows)
{
    ZelTextTable table;
    // Widths count characters, not bytes: the first cell has five bytes but is 2 wide. The columns
    // are 2, 0 and 3 wide, so a line is 2 + 1 + 0 + 1 + 3 = 7 characters, and the short last row
    // is padded to the same length.
    ASSERT_NE(ZelTextTableConstruct(&table, 3, ZEL_FALSE, ZEL_FALSE, ZelAllocatorGetDefault()), nullptr);
    ZelTextTableAddCellCStr(&table, "\xC3\xA9\xE2\x82\xAC"); /* e acute (one byte in 437 terms), euro sign */
    ZelTextTableAddEmptyCell(&table);
    ZelTextTableAddCellFormatted(&table, "%d%%", 42);
    ZelTextTableAddCellCStr(&table, "z"); /* a last row with fewer cells */
    {
        BoxEnvironment environment(nullptr, nullptr);
        // Without SHELL each character becomes one byte: e acute is E9, and the euro sign, which
        // lies above U+00FF, comes out as FE.
        EXPECT_EQ(Draw(&table), "\xE9\xFE  42%\nz      \n");
    }
    {
        BoxEnvironment environment("/bin/sh", nullptr);
        EXPECT_EQ(Draw(&table), "é€  42%\nz      \n");
    }
    ZelTextTableDestruct(&table);
}

TEST(ZelTextTableTest, TablesWithoutRows)
{
    BoxEnvironment environment("/bin/sh", nullptr);
    ZelTextTable table;
    ASSERT_NE(ZelTextTableConstruct(&table, 2, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    // The two empty columns leave a single separator as the inner width. The frame is drawn around
    // it, but with no rows there is no header rule.
    EXPECT_EQ(Draw(&table), "┌─┐\n└─┘\n");
    ZelTextTableDestruct(&table);

    ASSERT_NE(ZelTextTableConstruct(&table, 2, ZEL_TRUE, ZEL_FALSE, ZelAllocatorGetDefault()), nullptr);
    ZelString out;
    ZelStringConstructCStr(&out, "kept", ZelAllocatorGetDefault());
    // Without a frame a table with no rows has nothing to draw; that counts as success and leaves
    // the existing text as it was.
    EXPECT_TRUE(ZelTextTableAppendToString(&table, &out));
    EXPECT_STREQ(ZelStringCStr(&out), "kept");
    ZelStringDestruct(&out);
    ZelTextTableDestruct(&table);
}

TEST(ZelTextTableTest, FailedAddsChangeNothing)
{
    BoxEnvironment environment("/bin/sh", nullptr);
    // Declared outside the block, so the table that allocates from it is destroyed first.
    ZelTestAllocator allocator;
    {
        SmallTable small(ZEL_FALSE, ZEL_FALSE, allocator.get());
        /* Invalid UTF-8 cannot become a cell. */
        EXPECT_FALSE(ZelTextTableAddCellCStr(&small.table, "\xFF"));
        // The add is expected to fail at every budget from 0 to 3, so the failure falls at
        // different steps of the work. The new cell would start a third row and widen the first
        // column from 3 to 11; the unchanged counts and the width of 6 show that no step left a
        // part behind.
        for (int budget = 0; budget < 4; ++budget)
        {
            allocator.FailAfter(budget);
            EXPECT_FALSE(ZelTextTableAddCellCStr(&small.table, "a long cell")) << budget;
            allocator.Heal();
            EXPECT_EQ(ZelVectorSize(&small.table.cells), 4u);
            EXPECT_EQ(ZelVectorSize(&small.table.rowHeights), 2u);
            EXPECT_EQ(ZelTextTableGetWidth(&small.table), 6u);
        }
        /* A canvas that cannot be made appends nothing. */
        ZelString out;
        // The output string uses the default allocator, so the failure comes from the table's
        // allocator and not from growing the string.
        ZelStringConstructCStr(&out, "kept", ZelAllocatorGetDefault());
        allocator.FailNow();
        EXPECT_FALSE(ZelTextTableAppendToString(&small.table, &out));
        allocator.Heal();
        EXPECT_STREQ(ZelStringCStr(&out), "kept");
        ZelStringDestruct(&out);
        // After all the failures the table still draws its original four cells.
        EXPECT_EQ(Draw(&small.table), "a   bb\nccc d \n");
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
