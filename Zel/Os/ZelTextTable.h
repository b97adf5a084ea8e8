#ifndef ZEL_OS_ZELTEXTTABLE_H
#define ZEL_OS_ZELTEXTTABLE_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

#include <stdarg.h>

/* Rows and columns of text drawn with box characters for a terminal. Cells are added in
   row-major order; a cell may hold a whole table, which is drawn inside the cell's area. */

#define ZEL_TEXTTABLECELL_EMPTY 0u
#define ZEL_TEXTTABLECELL_TEXT 1u
#define ZEL_TEXTTABLECELL_TABLE 2u

typedef struct ZelTextTableCell
{
    uint32_t kind;
    void* content; /* text: an owned ZelUtf32String; table: an owned ZelTextTable; empty: NULL */
    ZelAllocator* allocator;
} ZelTextTableCell;

typedef struct ZelTextTable ZelTextTable;

ZelTextTableCell* ZelTextTableCellConstructEmpty(ZelTextTableCell* cell, ZelAllocator* allocator);
/* NULL when the text is not valid UTF-8 or memory runs out. */
ZelTextTableCell* ZelTextTableCellConstructText(ZelTextTableCell* cell, const char* text, ZelAllocator* allocator);
ZelTextTableCell* ZelTextTableCellConstructTable(ZelTextTableCell* cell, const ZelTextTable* table,
                                                 ZelAllocator* allocator);
ZelTextTableCell* ZelTextTableCellConstructCopy(ZelTextTableCell* cell, const ZelTextTableCell* other);
ZelTextTableCell* ZelTextTableCellAssign(ZelTextTableCell* cell, const ZelTextTableCell* other);
void ZelTextTableCellDestruct(ZelTextTableCell* cell);

template <>
struct ZelElementTraits<ZelTextTableCell>
    : ZelRecordElementTraits<ZelTextTableCell, ZelTextTableCellConstructCopy, ZelTextTableCellAssign,
                             ZelTextTableCellDestruct>
{
};

struct ZelTextTable
{
    ZelVector<ZelTextTableCell> cells;
    ZelVector<uint32_t> columnWidths; /* its size is the column count */
    ZelVector<uint32_t> rowHeights;
    ZelVector<uint8_t> rightAligned;
    uint32_t totalWidth;
    uint32_t totalHeight;
    uint8_t header;
    uint8_t ruled;
    ZelAllocator* allocator;
};

ZelTextTable* ZelTextTableConstruct(ZelTextTable* table, uint32_t columns, ZelBool header, ZelBool ruled,
                                    ZelAllocator* allocator);
ZelTextTable* ZelTextTableConstructCopy(ZelTextTable* table, const ZelTextTable* source);
void ZelTextTableDestruct(ZelTextTable* table);

void ZelTextTableSetColumnRightAligned(ZelTextTable* table, uint32_t column);

/* The add functions change nothing when they fail. */
ZelBool ZelTextTableAddEmptyCell(ZelTextTable* table);
ZelBool ZelTextTableAddCell(ZelTextTable* table, const ZelString* text);
ZelBool ZelTextTableAddCellCStr(ZelTextTable* table, const char* text);
ZelBool ZelTextTableAddCellFormatted(ZelTextTable* table, const char* format, ...) ZEL_STRING_PRINTF_(2, 3);
ZelBool ZelTextTableAddCellFormattedV(ZelTextTable* table, const char* format, va_list args)
    ZEL_STRING_PRINTF_(2, 0);
/* Adds a copy: later changes to the nested table do not show. */
ZelBool ZelTextTableAddTable(ZelTextTable* table, const ZelTextTable* nested);

uint32_t ZelTextTableGetWidth(const ZelTextTable* table);
uint32_t ZelTextTableGetHeight(const ZelTextTable* table);

/* UTF-8 when SHELL is set (heavy header rules with ZEL_BOX_HEAVY), else code page 437 bytes;
   the environment is read at every call. Nothing is appended on failure. */
ZelBool ZelTextTableAppendToString(const ZelTextTable* table, ZelString* out);

#endif
