/*
 * Lays out cells of text in rows and columns and draws them, with box characters, into one block
 * of lines. Adding a cell measures it once and keeps the column widths, the row heights and their
 * sums up to date, so that drawing needs no measuring pass. Drawing fills a canvas of 32-bit code
 * points: first the border and the rules, then the cells, where a nested table is drawn by
 * recursion and joined to the lines around it. The finished canvas is converted to UTF-8 or to
 * single bytes and appended to the caller's string in one step. Cells own their content, so
 * copying a table also copies the tables nested in it.
 */
#include "Zel/Os/ZelTextTable.h"

#include "Zel/Os/ZelUtf32String.h"

#include <stdlib.h>

/* Roles of the box characters, indexes into a set. */
enum
{
    // The order is the index order of the three box arrays below: a new role needs a value at the
    // same place in each, and one left out at the end would read as 0. Up, Down, Left and Right
    // name the arm a junction has beside its own line, so kRuleDown_ is a horizontal rule with an
    // arm down.
    kVertical_ = 0,
    kRule_,
    kHeaderRule_,
    kBottomRight_,
    kBottomLeft_,
    kTopRight_,
    kTopLeft_,
    kRuleUp_,
    kHeaderRuleUp_,
    kRuleDown_,
    kHeaderRuleDown_,
    kVerticalLeft_,
    kVerticalHeaderLeft_,
    kVerticalRight_,
    kVerticalHeaderRight_,
    kCross_,
    kHeaderCross_,
    kCrossHeaderRight_,
    kCrossHeaderLeft_,
    kBoxCount_
};

// The last two roles share their values with kVerticalLeft_ and kVerticalHeaderLeft_. Replace
// compares characters, not roles, so these pairs look the same to it in this set.
static const int32_t kBoxDouble_[kBoxCount_] = {
    0x2502, 0x2500, 0x2550, 0x2518, 0x2514, 0x2510, 0x250C, 0x2534, 0x2567, 0x252C,
    0x2564, 0x2524, 0x2561, 0x251C, 0x255E, 0x253C, 0x256A, 0x2524, 0x2561,
};

// All values differ here, so a boundary where a header rule meets a plain rule has characters of
// its own: 0x253E with the header arm to the right, 0x253D with it to the left.
static const int32_t kBoxHeavy_[kBoxCount_] = {
    0x2502, 0x2500, 0x2501, 0x2518, 0x2514, 0x2510, 0x250C, 0x2534, 0x2537, 0x252C,
    0x252F, 0x2524, 0x2525, 0x251C, 0x251D, 0x253C, 0x253F, 0x253E, 0x253D,
};

/* Code page 437, kept as code points below 256 so that they pass the byte conversion unchanged. */
static const int32_t kBoxConsole_[kBoxCount_] = {
    179, 196, 205, 217, 192, 191, 218, 193, 207, 194, 209, 180, 181, 195, 198, 197, 216, 180, 181,
};

/* Cells */

static ZelTextTable* NewTableCopy_(const ZelTextTable* source, ZelAllocator* allocator)
{
    // Only the struct comes from this allocator. ZelTextTableConstructCopy records the source's
    // allocator in the copy, and that may be a different one.
    ZelTextTable* table = ZelAllocatorNew_<ZelTextTable>(allocator);
    if (table == NULL)
        return NULL;
    if (ZelTextTableConstructCopy(table, source) == NULL)
    {
        // The failed copy has already destructed its vectors, which leaves just the bare struct to
        // give back.
        ZelAllocatorDeallocate(allocator, table, sizeof(ZelTextTable));
        return NULL;
    }
    return table;
}

// Same contract as NewTableCopy_: the result is owned by the cell, and ZelTextTableCellDestruct
// frees it with the size used here.
static ZelUtf32String* NewTextCopy_(const ZelUtf32String* source, ZelAllocator* allocator)
{
    ZelUtf32String* text = ZelAllocatorNew_<ZelUtf32String>(allocator);
    if (text == NULL)
        return NULL;
    if (ZelUtf32StringConstructCopy(text, source) == NULL)
    {
        ZelAllocatorDeallocate(allocator, text, sizeof(ZelUtf32String));
        return NULL;
    }
    return text;
}

ZelTextTableCell* ZelTextTableCellConstructEmpty(ZelTextTableCell* cell, ZelAllocator* allocator)
{
    cell->kind = ZEL_TEXTTABLECELL_EMPTY;
    cell->content = NULL;
    cell->allocator = allocator;
    return cell;
}

// The cell is written only once its content exists. After NULL it is as the caller left it, so a
// cell in raw memory must not be destructed then.
ZelTextTableCell* ZelTextTableCellConstructText(ZelTextTableCell* cell, const char* text, ZelAllocator* allocator)
{
    ZelUtf32String* content = ZelAllocatorNew_<ZelUtf32String>(allocator);
    if (content == NULL)
        return NULL;
    if (ZelUtf32StringConstructUtf8(content, text, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, content, sizeof(ZelUtf32String));
        return NULL;
    }
    cell->kind = ZEL_TEXTTABLECELL_TEXT;
    cell->content = content;
    cell->allocator = allocator;
    return cell;
}

ZelTextTableCell* ZelTextTableCellConstructTable(ZelTextTableCell* cell, const ZelTextTable* table,
                                                 ZelAllocator* allocator)
{
    ZelTextTable* content = NewTableCopy_(table, allocator);
    if (content == NULL)
        return NULL;
    cell->kind = ZEL_TEXTTABLECELL_TABLE;
    cell->content = content;
    // ZelTextTableCellDestruct frees the content through this field, so it has to be the allocator
    // that NewTableCopy_ was given.
    cell->allocator = allocator;
    return cell;
}

// Nested tables recurse through here: NewTableCopy_ copies the vector of cells, which copies each
// cell with this function again. The depth of the recursion is the depth of the nesting.
ZelTextTableCell* ZelTextTableCellConstructCopy(ZelTextTableCell* cell, const ZelTextTableCell* other)
{
    void* content = NULL;
    if (other->kind == ZEL_TEXTTABLECELL_TEXT)
        content = NewTextCopy_(static_cast<const ZelUtf32String*>(other->content), other->allocator);
    else if (other->kind == ZEL_TEXTTABLECELL_TABLE)
        content = NewTableCopy_(static_cast<const ZelTextTable*>(other->content), other->allocator);
    // NULL content is the normal state of an empty cell, so it signals a failure for the other two
    // kinds only.
    if (other->kind != ZEL_TEXTTABLECELL_EMPTY && content == NULL)
        return NULL;
    cell->kind = other->kind;
    cell->content = content;
    cell->allocator = other->allocator;
    return cell;
}

void ZelTextTableCellDestruct(ZelTextTableCell* cell)
{
    if (cell->kind == ZEL_TEXTTABLECELL_TEXT)
    {
        ZelUtf32StringDestruct(static_cast<ZelUtf32String*>(cell->content));
        ZelAllocatorDeallocate(cell->allocator, cell->content, sizeof(ZelUtf32String));
    }
    else if (cell->kind == ZEL_TEXTTABLECELL_TABLE)
    {
        ZelTextTableDestruct(static_cast<ZelTextTable*>(cell->content));
        ZelAllocatorDeallocate(cell->allocator, cell->content, sizeof(ZelTextTable));
    }
    // Back to a valid empty cell, so that a second destruct does nothing and
    // ZelTextTableCellAssign has an empty cell to fall back on.
    cell->kind = ZEL_TEXTTABLECELL_EMPTY;
    cell->content = NULL;
}

/* A failed copy leaves an empty cell behind rather than a dangling one. */
ZelTextTableCell* ZelTextTableCellAssign(ZelTextTableCell* cell, const ZelTextTableCell* other)
{
    // Without this check a self-assignment would destroy the content it is about to copy.
    if (cell == other)
        return cell;
    ZelTextTableCellDestruct(cell);
    return ZelTextTableCellConstructCopy(cell, other);
}

/* Tables */

static uint32_t Columns_(const ZelTextTable* table)
{
    // At least 1, because ZelTextTableConstruct refuses zero columns. AddCell_ divides by this
    // count and ZelTextTableGetWidth subtracts 1 after adding it.
    return (uint32_t)ZelVectorSize(&table->columnWidths);
}

// A row counts from its first cell on, as AddCell_ pushes the height at column 0. A last row that
// is only partly filled is therefore a full row for the layout.
static uint32_t Rows_(const ZelTextTable* table)
{
    return (uint32_t)ZelVectorSize(&table->rowHeights);
}

// The column count is fixed here by the size of columnWidths. Widths start at 0 and grow with the
// cells; all columns start left aligned.
ZelTextTable* ZelTextTableConstruct(ZelTextTable* table, uint32_t columns, ZelBool header, ZelBool ruled,
                                    ZelAllocator* allocator)
{
    if (columns == 0)
        return NULL;
    const uint32_t zero = 0;
    const uint8_t left = 0;
    if (ZelVectorConstructN(&table->columnWidths, columns, &zero, allocator) == NULL)
        return NULL;
    if (ZelVectorConstructN(&table->rightAligned, columns, &left, allocator) == NULL)
    {
        ZelVectorDestruct(&table->columnWidths);
        return NULL;
    }
    ZelVectorConstructDefault(&table->cells, allocator);
    ZelVectorConstructDefault(&table->rowHeights, allocator);
    table->totalWidth = 0;
    table->totalHeight = 0;
    table->header = header ? 1 : 0;
    table->ruled = ruled ? 1 : 0;
    table->allocator = allocator;
    return table;
}

// On failure the vectors copied so far are destructed in reverse order, so the caller has nothing
// to clean up. The totals are taken over as they are, since they match the copied widths and
// heights.
ZelTextTable* ZelTextTableConstructCopy(ZelTextTable* table, const ZelTextTable* source)
{
    if (ZelVectorConstructCopy(&table->cells, &source->cells) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&table->columnWidths, &source->columnWidths) == NULL)
    {
        ZelVectorDestruct(&table->cells);
        return NULL;
    }
    if (ZelVectorConstructCopy(&table->rowHeights, &source->rowHeights) == NULL)
    {
        ZelVectorDestruct(&table->columnWidths);
        ZelVectorDestruct(&table->cells);
        return NULL;
    }
    if (ZelVectorConstructCopy(&table->rightAligned, &source->rightAligned) == NULL)
    {
        ZelVectorDestruct(&table->rowHeights);
        ZelVectorDestruct(&table->columnWidths);
        ZelVectorDestruct(&table->cells);
        return NULL;
    }
    table->totalWidth = source->totalWidth;
    table->totalHeight = source->totalHeight;
    table->header = source->header;
    table->ruled = source->ruled;
    table->allocator = source->allocator;
    return table;
}

// Destructing the cells frees nested tables in turn. The struct itself stays with whoever
// allocated it.
void ZelTextTableDestruct(ZelTextTable* table)
{
    ZelVectorDestruct(&table->cells);
    ZelVectorDestruct(&table->columnWidths);
    ZelVectorDestruct(&table->rowHeights);
    ZelVectorDestruct(&table->rightAligned);
}

// Alignment is read only while drawing, so it may be set before or after the cells are added. A
// column out of range is ignored.
void ZelTextTableSetColumnRightAligned(ZelTextTable* table, uint32_t column)
{
    if (column < Columns_(table))
        table->rightAligned.begin[column] = 1;
}

// Counts one position between neighbouring columns, whether or not a line is drawn there, but not
// the outer border. Widths 3 and 5 give 8 + 2 - 1 = 9.
uint32_t ZelTextTableGetWidth(const ZelTextTable* table)
{
    return table->totalWidth + Columns_(table) - 1;
}

// Leaves out the outer border too. Rows of height 1, 2 and 1 take 4 + 2 = 6 lines when ruled, 4 +
// 1 = 5 with only a header and 4 with neither.
uint32_t ZelTextTableGetHeight(const ZelTextTable* table)
{
    uint32_t rows = Rows_(table);
    if (rows == 0)
        return 0;
    if (table->ruled)
        return table->totalHeight + rows - 1;
    return table->totalHeight + (table->header ? 1 : 0);
}

static void CellSize_(const ZelTextTableCell* cell, uint32_t* width, uint32_t* height)
{
    *width = 0;
    *height = 0;
    if (cell->kind == ZEL_TEXTTABLECELL_TEXT)
    {
        *width = ZelUtf32StringLength(static_cast<const ZelUtf32String*>(cell->content));
        *height = 1;
    }
    else if (cell->kind == ZEL_TEXTTABLECELL_TABLE)
    {
        // A nested table is measured without a border, because the lines of the table around it
        // take that place.
        const ZelTextTable* nested = static_cast<const ZelTextTable*>(cell->content);
        *width = ZelTextTableGetWidth(nested);
        *height = ZelTextTableGetHeight(nested);
    }
}

/* Takes the cell: stores it or destroys it. */
static ZelBool AddCell_(ZelTextTable* table, ZelTextTableCell* cell)
{
    uint32_t width, height;
    CellSize_(cell, &width, &height);
    // Cells arrive row by row, so the number already stored gives the place of the next: with 3
    // columns and 7 cells it is column 7 % 3 = 1.
    uint32_t column = (uint32_t)(ZelVectorSize(&table->cells) % Columns_(table));
    // The first cell of a row opens the row. Its height goes in before the cell, and is popped
    // again below if the cell cannot be stored.
    if (column == 0 && !ZelVectorPushBack(&table->rowHeights, &height))
    {
        ZelTextTableCellDestruct(cell);
        return ZEL_FALSE;
    }
    ZelBool stored = ZelVectorPushBack(&table->cells, cell);
    // The vector holds its own copy by now, so the caller's cell is destructed whether or not the
    // push succeeded.
    ZelTextTableCellDestruct(cell);
    if (!stored)
    {
        if (column == 0)
            ZelVectorPopBack(&table->rowHeights);
        return ZEL_FALSE;
    }
    // Nothing can fail from here on, so the totals change only for a stored cell. They grow by the
    // difference: a text of 5 in a column of width 3 adds 2 to totalWidth.
    uint32_t* columnWidth = table->columnWidths.begin + column;
    if (width > *columnWidth)
    {
        table->totalWidth += width - *columnWidth;
        *columnWidth = width;
    }
    if (column == 0)
    {
        // The height itself is already in rowHeights, pushed above, so only the sum is missing.
        table->totalHeight += height;
        return ZEL_TRUE;
    }
    uint32_t* rowHeight = ZelVectorBack(&table->rowHeights);
    if (height > *rowHeight)
    {
        table->totalHeight += height - *rowHeight;
        *rowHeight = height;
    }
    return ZEL_TRUE;
}

ZelBool ZelTextTableAddEmptyCell(ZelTextTable* table)
{
    ZelTextTableCell cell;
    ZelTextTableCellConstructEmpty(&cell, table->allocator);
    return AddCell_(table, &cell);
}

ZelBool ZelTextTableAddCellCStr(ZelTextTable* table, const char* text)
{
    ZelTextTableCell cell;
    if (ZelTextTableCellConstructText(&cell, text, table->allocator) == NULL)
        return ZEL_FALSE;
    // AddCell_ takes over the cell on success and on failure, hence no destruct here.
    return AddCell_(table, &cell);
}

ZelBool ZelTextTableAddCell(ZelTextTable* table, const ZelString* text)
{
    return ZelTextTableAddCellCStr(table, ZelStringCStr(text));
}

// The formatted string is only a temporary. The cell keeps its own UTF-32 content, so the string
// is destructed on both outcomes.
ZelBool ZelTextTableAddCellFormattedV(ZelTextTable* table, const char* format, va_list args)
{
    ZelString text;
    if (ZelStringConstructFormattedV(&text, format, args, table->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool added = ZelTextTableAddCellCStr(table, ZelStringCStr(&text));
    ZelStringDestruct(&text);
    return added;
}

ZelBool ZelTextTableAddCellFormatted(ZelTextTable* table, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelBool added = ZelTextTableAddCellFormattedV(table, format, args);
    va_end(args);
    return added;
}

// The copy is complete before the table changes, so a table can even be added to itself.
ZelBool ZelTextTableAddTable(ZelTextTable* table, const ZelTextTable* nested)
{
    ZelTextTableCell cell;
    if (ZelTextTableCellConstructTable(&cell, nested, table->allocator) == NULL)
        return ZEL_FALSE;
    return AddCell_(table, &cell);
}

/* Drawing */

namespace
{

/* Lines of code points, each `stride` long with its line feed last. */
struct Canvas_
{
    // Borrowed from the string built in ZelTextTableAppendToString; the canvas frees nothing.
    int32_t* data;
    int64_t lines;
    int64_t stride;
    // One of the three box arrays, indexed by role.
    const int32_t* box;

    // The last position of a line holds its line feed and is refused as well, so drawing cannot
    // join two lines.
    int32_t* At(int64_t line, int64_t position) const
    {
        /* Nested drawing stays inside its area; the check only guards against a bad table. */
        if (line < 0 || line >= lines || position < 0 || position >= stride - 1)
            return NULL;
        return data + line * stride + position;
    }
    void Put(int64_t line, int64_t position, int role) const
    {
        if (int32_t* p = At(line, position))
            *p = box[role];
    }
    /* Replaces only the characters named; anything else found there stays. */
    void Replace(int64_t line, int64_t position, const int (*pairs)[2], size_t count) const
    {
        int32_t* p = At(line, position);
        if (p == NULL)
            return;
        for (size_t i = 0; i < count; ++i)
        {
            if (*p == box[pairs[i][0]])
            {
                *p = box[pairs[i][1]];
                // The first match ends the search, so one call changes a character once at most.
                return;
            }
        }
    }
};

} // namespace

// Each pair is the character found and the one to put there. These apply to the line above a
// nested or outermost table, where its column lines begin: a rule gains an arm down, and one that
// already had an arm up becomes a cross.
static const int kTopJunctions_[][2] = {
    {kRule_, kRuleDown_}, {kRuleUp_, kCross_}, {kHeaderRule_, kHeaderRuleDown_}, {kHeaderRuleUp_, kHeaderCross_}};
// The mirror image for the line below a table, where its column lines end.
static const int kBottomJunctions_[][2] = {
    {kRule_, kRuleUp_}, {kRuleDown_, kCross_}, {kHeaderRule_, kHeaderRuleUp_}, {kHeaderRuleDown_, kHeaderCross_}};
// For the vertical left of a table at the start of a plain rule. Two nested tables side by side
// may meet on one boundary: the first turns kVertical_ into kVerticalLeft_ through kRuleRight_,
// then the second turns that into kCross_ here.
static const int kRuleLeft_[][2] = {
    {kVertical_, kVerticalRight_}, {kVerticalLeft_, kCross_}, {kVerticalHeaderLeft_, kCrossHeaderLeft_}};
// The same place when the rule is a header rule. A plain arm already on the left is kept, which
// gives kCrossHeaderRight_.
static const int kHeaderRuleLeft_[][2] = {
    {kVertical_, kVerticalHeaderRight_}, {kVerticalLeft_, kCrossHeaderRight_}, {kVerticalHeaderLeft_, kHeaderCross_}};
static const int kRuleRight_[][2] = {
    {kVertical_, kVerticalLeft_}, {kVerticalRight_, kCross_}, {kVerticalHeaderRight_, kCrossHeaderRight_}};
static const int kHeaderRuleRight_[][2] = {
    {kVertical_, kVerticalHeaderLeft_}, {kVerticalRight_, kCrossHeaderLeft_}, {kVerticalHeaderRight_, kHeaderCross_}};

// Draws into an area of the given size, which may be larger than the table. Lines come first and
// cells second, because a nested table modifies the lines around its area and must find them
// there. For the same reason, whatever surrounds this area has to be drawn before a call with
// junctions set.
static void DrawTable_(const Canvas_* canvas, const ZelTextTable* table, int64_t top, int64_t left, uint32_t width,
                       uint32_t height, bool rightAligned, bool junctions)
{
    size_t cellCount = ZelVectorSize(&table->cells);
    // Past this point there is at least one row, which the header branch needs when it reads the
    // first row height.
    if (cellCount == 0)
        return;
    uint32_t columns = Columns_(table);
    uint32_t rows = Rows_(table);
    int64_t shift = rightAligned ? (int64_t)width - ZelTextTableGetWidth(table) : 0;
    /* Column c starts at starts(c); the boundary before it, for c from 1, is one position left. */
    auto starts = [table, left, shift](uint32_t column) {
        // With left 1, no shift and widths 3 and 5, starts(0) is 1, starts(1) is 5 and the
        // boundary between them is at 4.
        int64_t position = left + shift;
        for (uint32_t c = 0; c < column; ++c)
            position += table->columnWidths.begin[c] + 1;
        return position;
    };
    // Lines the area has beyond the table's own height, for instance next to a taller neighbour.
    // The last row takes them, so that the column lines reach the bottom of the area.
    int64_t extra = (int64_t)height - ZelTextTableGetHeight(table);

    if (table->ruled)
    {
        int64_t line = top;
        for (uint32_t r = 0; r < rows; ++r)
        {
            if (r == 0 && junctions)
            {
                for (uint32_t c = 1; c < columns; ++c)
                    canvas->Replace(top - 1, starts(c) - 1, kTopJunctions_, ZEL_ARRAY_SIZE(kTopJunctions_));
            }
            if (r > 0)
            {
                // Only the rule between the first and the second row has the header style.
                bool headerRule = r == 1 && table->header;
                if (junctions)
                {
                    if (headerRule)
                        canvas->Replace(line, left - 1, kHeaderRuleLeft_, ZEL_ARRAY_SIZE(kHeaderRuleLeft_));
                    else
                        canvas->Replace(line, left - 1, kRuleLeft_, ZEL_ARRAY_SIZE(kRuleLeft_));
                }
                // The rule spans the whole area rather than just the columns, so that it touches
                // the boundaries on both sides. The crossings are put over it afterwards; the
                // other order would erase them.
                for (uint32_t x = 0; x < width; ++x)
                    canvas->Put(line, left + x, headerRule ? kHeaderRule_ : kRule_);
                if (junctions)
                {
                    if (headerRule)
                        canvas->Replace(line, left + width, kHeaderRuleRight_, ZEL_ARRAY_SIZE(kHeaderRuleRight_));
                    else
                        canvas->Replace(line, left + width, kRuleRight_, ZEL_ARRAY_SIZE(kRuleRight_));
                }
                for (uint32_t c = 1; c < columns; ++c)
                    canvas->Put(line, starts(c) - 1, headerRule ? kHeaderCross_ : kCross_);
                ++line;
            }
            int64_t rowLines = table->rowHeights.begin[r] + (r + 1 == rows ? extra : 0);
            for (int64_t i = 0; i < rowLines; ++i, ++line)
                for (uint32_t c = 1; c < columns; ++c)
                    canvas->Put(line, starts(c) - 1, kVertical_);
        }
        // The row loop leaves line at top + height, the line just below the area.
        if (junctions)
        {
            for (uint32_t c = 1; c < columns; ++c)
                canvas->Replace(line, starts(c) - 1, kBottomJunctions_, ZEL_ARRAY_SIZE(kBottomJunctions_));
        }
    }
    else if (table->header)
    {
        // The header rule of an unruled table uses the plain rule character and is blanked between
        // columns, as no column lines cross it. It is drawn even when the header is the only row.
        int64_t line = top + table->rowHeights.begin[0];
        for (uint32_t x = 0; x < width; ++x)
            canvas->Put(line, left + x, kRule_);
        for (uint32_t c = 1; c < columns; ++c)
            if (int32_t* p = canvas->At(line, starts(c) - 1))
                *p = ' ';
    }

    int64_t line = top;
    for (size_t k = 0; k < cellCount; ++k)
    {
        uint32_t r = (uint32_t)(k / columns);
        uint32_t c = (uint32_t)(k % columns);
        if (c == 0 && r > 0)
            line += table->rowHeights.begin[r - 1] + ((table->ruled || (table->header && r == 1)) ? 1 : 0);
        const ZelTextTableCell* cell = table->cells.begin + k;
        uint32_t areaWidth = columns == 1 ? width : table->columnWidths.begin[c];
        bool cellRight = table->rightAligned.begin[c] != 0;
        if (cell->kind == ZEL_TEXTTABLECELL_TEXT)
        {
            const ZelUtf32String* text = static_cast<const ZelUtf32String*>(cell->content);
            uint32_t length = ZelUtf32StringLength(text);
            // In a column of width 5 starting at 5, a right aligned text of length 2 starts at 5 +
            // 5 - 2 = 8 and fills 8 and 9.
            int64_t x = cellRight ? starts(c) + areaWidth - length : starts(c);
            const int32_t* units = ZelUtf32StringCStr(text);
            for (uint32_t i = 0; i < length; ++i)
                if (int32_t* p = canvas->At(line, x + i))
                    *p = units[i];
        }
        else if (cell->kind == ZEL_TEXTTABLECELL_TABLE)
        {
            // Joining needs lines to join to, so one unruled table turns it off for everything
            // nested below it.
            DrawTable_(canvas, static_cast<const ZelTextTable*>(cell->content), line, starts(c), areaWidth,
                       table->rowHeights.begin[r], cellRight, junctions && table->ruled);
        }
    }
}

static ZelBool Convert_(const ZelUtf32String* canvas, bool utf8, ZelAllocator* allocator, ZelString* out)
{
    ZelString text;
    if (utf8)
    {
        if (ZelStringConstructUtf32(&text, ZelUtf32StringCStr(canvas), allocator) == NULL)
            return ZEL_FALSE;
    }
    else
    {
        ZelStringConstructDefault(&text, allocator);
        uint32_t n = ZelUtf32StringLength(canvas);
        // One byte per code point, line feeds included, so the same index serves both strings.
        // Code points outside 0 to 255 become byte 254.
        if (!ZelStringResize(&text, n, " "))
        {
            ZelStringDestruct(&text);
            return ZEL_FALSE;
        }
        const int32_t* units = ZelUtf32StringCStr(canvas);
        for (uint32_t i = 0; i < n; ++i)
            text.data[i] = (char)(units[i] >= 0 && units[i] < 256 ? units[i] : 254);
    }
    // The only place where out is touched, after the conversion has succeeded.
    ZelBool appended = ZelStringAppend(out, &text) != NULL;
    ZelStringDestruct(&text);
    return appended;
}

ZelBool ZelTextTableAppendToString(const ZelTextTable* table, ZelString* out)
{
    bool shell = getenv("SHELL") != NULL;
    Canvas_ canvas;
    canvas.box = !shell ? kBoxConsole_ : getenv("ZEL_BOX_HEAVY") != NULL ? kBoxHeavy_ : kBoxDouble_;
    uint32_t width = ZelTextTableGetWidth(table);
    uint32_t height = ZelTextTableGetHeight(table);
    bool ruled = table->ruled != 0;
    // A ruled line has two border positions and the line feed, an unruled one just the line feed.
    // A ruled table 9 wide and 1 high needs 12 positions on 3 lines, 36 units.
    canvas.stride = (int64_t)width + (ruled ? 3 : 1);
    canvas.lines = (int64_t)height + (ruled ? 2 : 0);
    // An unruled table without rows succeeds and appends nothing. A ruled one has two lines even
    // then and is drawn as an empty box.
    if (canvas.lines == 0)
        return ZEL_TRUE;
    // Multiplied in 64 bits, since the resize below takes a 32-bit count; a larger canvas is
    // refused before memory is requested.
    uint64_t units = (uint64_t)canvas.stride * (uint64_t)canvas.lines;
    if (units >= 0xFFFFFFFFu)
        return ZEL_FALSE;

    ZelUtf32String text;
    ZelUtf32StringConstructDefault(&text, table->allocator);
    const int32_t space = ' ';
    if (!ZelUtf32StringResize(&text, (uint32_t)units, &space))
    {
        ZelUtf32StringDestruct(&text);
        return ZEL_FALSE;
    }
    // Taken after the resize and valid only as long as text is not resized again.
    canvas.data = text.data;
    for (int64_t line = 0; line < canvas.lines; ++line)
        canvas.data[line * canvas.stride + canvas.stride - 1] = '\n';
    // The border has to be there before DrawTable_ runs, which turns parts of it into junctions.
    if (ruled)
    {
        int64_t last = canvas.lines - 1;
        canvas.Put(0, 0, kTopLeft_);
        canvas.Put(last, 0, kBottomLeft_);
        for (uint32_t x = 1; x <= width; ++x)
        {
            canvas.Put(0, x, kRule_);
            canvas.Put(last, x, kRule_);
        }
        canvas.Put(0, width + 1, kTopRight_);
        canvas.Put(last, width + 1, kBottomRight_);
        for (int64_t line = 1; line < last; ++line)
        {
            canvas.Put(line, 0, kVertical_);
            canvas.Put(line, width + 1, kVertical_);
        }
    }
    int64_t origin = ruled ? 1 : 0;
    DrawTable_(&canvas, table, origin, origin, width, height, false, ruled);
    ZelBool appended = Convert_(&text, shell, table->allocator, out);
    ZelUtf32StringDestruct(&text);
    return appended;
}
