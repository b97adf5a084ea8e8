/*
 * Models what a camera can deliver as a tree: a capability holds a frame size and a vector of
 * interval ranges, and each range holds a vector of pixel formats. Lookups go down that tree,
 * testing a range's interval first and its formats second, and the first range that passes is the
 * answer. The order of the ranges therefore matters, and adding a range through the capability
 * keeps them sorted. The nested vectors own memory, so the structs must be copied, assigned and
 * destroyed through the functions here and not with plain C assignment.
 */
#ifndef QUILO_QUILOVIDEOCAPABILITY_H
#define QUILO_QUILOVIDEOCAPABILITY_H

/* One capture size of a camera with the frame-interval ranges and pixel formats it offers there.
   Intervals are signed nanosecond counts; a range covers every interval t with end <= t <= begin,
   so begin is its longest interval (lowest frame rate). Copies are deep; constructing or copying
   operations return NULL (or 0) when memory runs out. */

#include "QuiloMediaFormat.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bounds run downwards: begin is the larger number. A camera offering 10 to 25 frames per
   second has begin 100000000 and end 40000000, and an interval of 50000000 (20 per second) lies
   inside because 40000000 <= 50000000 <= 100000000. */
typedef struct QuiloTimeRange
{
    int64_t begin;
    /* Part of the range, unlike the end of the vectors in this header, which is one past the last
       element. */
    int64_t end;
} QuiloTimeRange;

/* Holds the formats of one range. Elements in use are [begin, end), and the space up to
   capacityEnd is already allocated. */
typedef struct ZelVector_QuiloMediaFormat
{
    ZelAllocator* allocator;
    QuiloMediaFormat* begin;
    QuiloMediaFormat* end;
    QuiloMediaFormat* capacityEnd;
} ZelVector_QuiloMediaFormat;

/* Ties a span of intervals to the formats available over that whole span. Formats that are offered
   only at some of the rates need a range of their own. */
typedef struct QuiloVideoCapabilityRange
{
    ZelAllocator* allocator;
    QuiloTimeRange range;
    /* Kept in nanoseconds like the bounds. It does not narrow what the range covers: any interval
       between end and begin counts as covered, whatever the step. */
    int64_t step;
    /* Embedded by value but with a block of its own. A plain struct copy would leave two ranges
       pointing to one block, which would then be freed twice. */
    ZelVector_QuiloMediaFormat formats;
} QuiloVideoCapabilityRange;

/* Its elements own memory in turn, so removing one takes more than moving end: the formats block
   inside it has to be released too. */
typedef struct ZelVector_QuiloVideoCapabilityRange
{
    ZelAllocator* allocator;
    QuiloVideoCapabilityRange* begin;
    QuiloVideoCapabilityRange* end;
    QuiloVideoCapabilityRange* capacityEnd;
} ZelVector_QuiloVideoCapabilityRange;

/* One frame size with its ranges. Two sizes of the same camera are two capabilities, even if their
   ranges are equal. */
typedef struct QuiloVideoCapability
{
    ZelAllocator* allocator;
    uint32_t width;
    uint32_t height;
    /* QuiloVideoCapabilityAddRange keeps these in sorting order. Code that changes the vector
       directly has to call QuiloVideoCapabilityRangesSort afterwards to keep that order. */
    ZelVector_QuiloVideoCapabilityRange ranges;
} QuiloVideoCapability;

typedef struct ZelVector_QuiloVideoCapability
{
    ZelAllocator* allocator;
    QuiloVideoCapability* begin;
    QuiloVideoCapability* end;
    QuiloVideoCapability* capacityEnd;
} ZelVector_QuiloVideoCapability;

/* Pass the longest interval first, for example 100000000 and then 40000000. With the arguments
   exchanged, no interval could satisfy end <= t <= begin. */
QuiloTimeRange* QuiloTimeRangeConstruct(QuiloTimeRange* range, int64_t begin, int64_t end);
QuiloTimeRange* QuiloTimeRangeConstructCopy(QuiloTimeRange* range, const QuiloTimeRange* source);
QuiloTimeRange* QuiloTimeRangeAssign(QuiloTimeRange* range, const QuiloTimeRange* source);
/* Returns nothing, as two plain integers are exchanged without memory. The swaps of the types that
   own vectors return a ZelBool instead, which needs a check. */
void QuiloTimeRangeSwap(QuiloTimeRange* a, QuiloTimeRange* b);
ZelBool QuiloTimeRangeEqual(const QuiloTimeRange* a, const QuiloTimeRange* b);
/* end < t */
ZelBool QuiloTimeRangeEndsBefore(const QuiloTimeRange* range, int64_t t);
/* The longest interval, and so the lowest frame rate; the highest rate comes from
   QuiloTimeRangeGetEnd. */
int64_t QuiloTimeRangeGetBegin(const QuiloTimeRange* range);
int64_t QuiloTimeRangeGetEnd(const QuiloTimeRange* range);

/* begin 0, end 0, step 1, no formats */
QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeConstructDefault(QuiloVideoCapabilityRange* range,
                                                                     ZelAllocator* allocator);
/* formats may be NULL for an empty list. */
QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeConstruct(QuiloVideoCapabilityRange* range, int64_t begin,
                                                              int64_t end, int64_t step,
                                                              const ZelVector_QuiloMediaFormat* formats,
                                                              ZelAllocator* allocator);
/* Expects raw storage and makes a separate copy of the formats, so the source may be changed or
   destroyed afterwards. */
QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeConstructCopy(QuiloVideoCapabilityRange* range,
                                                                  const QuiloVideoCapabilityRange* source);
/* Expects a constructed target, since its old formats are replaced. On raw storage use the copy
   constructor. */
QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeAssign(QuiloVideoCapabilityRange* range,
                                                           const QuiloVideoCapabilityRange* source);
void QuiloVideoCapabilityRangeDestruct(QuiloVideoCapabilityRange* range);
/* Not the same as neither range being less than the other. The sorting order looks at begin and
   end alone, so two ranges with equal bounds but different formats tie in a sort and are still
   different ranges. */
ZelBool QuiloVideoCapabilityRangeEqual(const QuiloVideoCapabilityRange* a, const QuiloVideoCapabilityRange* b);
/* Sorting order: the larger begin first, then the smaller end. */
ZelBool QuiloVideoCapabilityRangeLess(const QuiloVideoCapabilityRange* a, const QuiloVideoCapabilityRange* b);
ZelBool QuiloVideoCapabilityRangeSwap(QuiloVideoCapabilityRange* a, QuiloVideoCapabilityRange* b);
/* Gives a pointer to const and not a copy. Use QuiloTimeRangeConstructCopy to keep the bounds
   beyond the life of the range. */
const QuiloTimeRange* QuiloVideoCapabilityRangeGetRange(const QuiloVideoCapabilityRange* range);
int64_t QuiloVideoCapabilityRangeGetBegin(const QuiloVideoCapabilityRange* range);
int64_t QuiloVideoCapabilityRangeGetEnd(const QuiloVideoCapabilityRange* range);
int64_t QuiloVideoCapabilityRangeGetStep(const QuiloVideoCapabilityRange* range);
const ZelVector_QuiloMediaFormat* QuiloVideoCapabilityRangeGetFormats(const QuiloVideoCapabilityRange* range);
/* With NULL: whether the range has any format. */
ZelBool QuiloVideoCapabilityRangeHasFormat(const QuiloVideoCapabilityRange* range, const QuiloMediaFormat* format);
/* Interval 0 and rate 0.0 match any range; the format test follows. */
ZelBool QuiloVideoCapabilityRangeMatchesFrameInterval(const QuiloVideoCapabilityRange* range, int64_t interval,
                                                      const QuiloMediaFormat* format);
/* A rate of 25.0 corresponds to 1000000000 / 25 = 40000000 ns, while 30.0 gives 33333333.3, which
   no whole nanosecond count holds exactly, so rates at the edge of a range need care. A NULL
   format still asks for at least one format: a default range, which has none, fails even at rate
   0.0. */
ZelBool QuiloVideoCapabilityRangeMatchesFrameRate(const QuiloVideoCapabilityRange* range, double rate,
                                                  const QuiloMediaFormat* format);
/* A format already listed is success without change. */
ZelBool QuiloVideoCapabilityRangeAddFormat(QuiloVideoCapabilityRange* range, QuiloMediaFormat format);
/* Takes a whole list where QuiloVideoCapabilityRangeAddFormat takes one value. The result is a
   single ZelBool, so it does not tell which format could not be added. */
ZelBool QuiloVideoCapabilityRangeAddFormats(QuiloVideoCapabilityRange* range, const ZelVector_QuiloMediaFormat* formats);

QuiloVideoCapability* QuiloVideoCapabilityConstructDefault(QuiloVideoCapability* capability, ZelAllocator* allocator);
/* Copies the given ranges deeply, so the caller still owns its vector and has to destruct it. */
QuiloVideoCapability* QuiloVideoCapabilityConstruct(QuiloVideoCapability* capability, uint32_t width, uint32_t height,
                                                    const ZelVector_QuiloVideoCapabilityRange* ranges,
                                                    ZelAllocator* allocator);
QuiloVideoCapability* QuiloVideoCapabilityConstructCopy(QuiloVideoCapability* capability,
                                                        const QuiloVideoCapability* source);
/* Replaces the size and the ranges of a constructed capability. Pointers to ranges found in it
   earlier must not be used afterwards. */
QuiloVideoCapability* QuiloVideoCapabilityAssign(QuiloVideoCapability* capability, const QuiloVideoCapability* source);
void QuiloVideoCapabilityDestruct(QuiloVideoCapability* capability);
ZelBool QuiloVideoCapabilitySwap(QuiloVideoCapability* a, QuiloVideoCapability* b);
/* Compare this with QuiloVideoCapabilityLess, which looks at the size alone: 640x720 sorts before
   1280x480 because width decides first, and two 640x480 entries with different ranges tie without
   having to be equal. */
ZelBool QuiloVideoCapabilityEqual(const QuiloVideoCapability* a, const QuiloVideoCapability* b);
/* The smaller width first, then the smaller height. */
ZelBool QuiloVideoCapabilityLess(const QuiloVideoCapability* a, const QuiloVideoCapability* b);
uint32_t QuiloVideoCapabilityGetWidth(const QuiloVideoCapability* capability);
uint32_t QuiloVideoCapabilityGetHeight(const QuiloVideoCapability* capability);
/* The vector is const, so changes go through QuiloVideoCapabilityAddRange, which also looks after
   the order. */
const ZelVector_QuiloVideoCapabilityRange* QuiloVideoCapabilityGetRanges(const QuiloVideoCapability* capability);
/* The first matching range in vector order, or NULL. */
const QuiloVideoCapabilityRange* QuiloVideoCapabilityFindRangeByFrameInterval(const QuiloVideoCapability* capability,
                                                                              int64_t interval,
                                                                              const QuiloMediaFormat* format);
/* Where ranges overlap, order decides. With (100000000, 40000000) and (50000000, 20000000) in
   sorting order, a rate of 20.0, or 50000000 ns, lies in both and the first is returned. The
   result points to an element of the capability, so do not hold it across an AddRange, which may
   move or reorder the elements. */
const QuiloVideoCapabilityRange* QuiloVideoCapabilityFindRangeByFrameRate(const QuiloVideoCapability* capability,
                                                                          double rate, const QuiloMediaFormat* format);
/* Answers yes or no for a size, an interval and a format together. Use one of the find functions
   when the matching range itself is needed. */
ZelBool QuiloVideoCapabilityMatches(const QuiloVideoCapability* capability, uint32_t width, uint32_t height,
                                    int64_t interval, const QuiloMediaFormat* format);
/* 9223372036854775807 without ranges. */
int64_t QuiloVideoCapabilityGetMinFrameInterval(const QuiloVideoCapability* capability);
/* 0 without ranges. */
int64_t QuiloVideoCapabilityGetMaxFrameInterval(const QuiloVideoCapability* capability);
/* Appends a copy and keeps the ranges in sorting order. */
ZelBool QuiloVideoCapabilityAddRange(QuiloVideoCapability* capability, const QuiloVideoCapabilityRange* range);
/* Sorting brings the largest begin to the front, but the smallest end can be anywhere. For
   (100000000, 20000000) and (50000000, 40000000), the shortest interval is in the first range and
   not in the last, so a minimum has to look at all ranges. */
void QuiloVideoCapabilityRangesSort(ZelVector_QuiloVideoCapabilityRange* ranges);

/* Vector instances: the operations and results of the statistics vectors (QuiloStats.h). */
ZelVector_QuiloMediaFormat* ZelVector_QuiloMediaFormatConstructN(ZelVector_QuiloMediaFormat* vector, size_t count, const QuiloMediaFormat* value, ZelAllocator* allocator);
/* Copies [first, last). In these vector names Range is a pair of pointers, not a time range. */
ZelVector_QuiloMediaFormat* ZelVector_QuiloMediaFormatConstructRange(ZelVector_QuiloMediaFormat* vector, const QuiloMediaFormat* first, const QuiloMediaFormat* last, ZelAllocator* allocator);
ZelVector_QuiloMediaFormat* ZelVector_QuiloMediaFormatConstructCopy(ZelVector_QuiloMediaFormat* vector, const ZelVector_QuiloMediaFormat* source);
void ZelVector_QuiloMediaFormatDestruct(ZelVector_QuiloMediaFormat* vector);
ZelVector_QuiloMediaFormat* ZelVector_QuiloMediaFormatAssign(ZelVector_QuiloMediaFormat* vector, const ZelVector_QuiloMediaFormat* source);
ZelBool ZelVector_QuiloMediaFormatSwap(ZelVector_QuiloMediaFormat* a, ZelVector_QuiloMediaFormat* b);
/* Worth calling before a run of PushBacks: with enough capacity, they need no new block and cannot
   fail for lack of one. */
ZelBool ZelVector_QuiloMediaFormatReserve(ZelVector_QuiloMediaFormat* vector, size_t count);
/* Appends at end and may move the block when it is full, so a pointer to an earlier element has to
   be fetched again afterwards. */
ZelBool ZelVector_QuiloMediaFormatPushBack(ZelVector_QuiloMediaFormat* vector, const QuiloMediaFormat* value);
QuiloMediaFormat* ZelVector_QuiloMediaFormatInsert(ZelVector_QuiloMediaFormat* vector, QuiloMediaFormat* position, const QuiloMediaFormat* value);
ZelBool ZelVector_QuiloMediaFormatInsertN(ZelVector_QuiloMediaFormat* vector, QuiloMediaFormat* position, size_t count, const QuiloMediaFormat* value);
ZelBool ZelVector_QuiloMediaFormatInsertRange(ZelVector_QuiloMediaFormat* vector, QuiloMediaFormat* position, const QuiloMediaFormat* first, const QuiloMediaFormat* last);
QuiloMediaFormat* ZelVector_QuiloMediaFormatErase(ZelVector_QuiloMediaFormat* vector, QuiloMediaFormat* position);
QuiloMediaFormat* ZelVector_QuiloMediaFormatEraseRange(ZelVector_QuiloMediaFormat* vector, QuiloMediaFormat* first, QuiloMediaFormat* last);
void ZelVector_QuiloMediaFormatClear(ZelVector_QuiloMediaFormat* vector);
ZelBool ZelVector_QuiloMediaFormatResize(ZelVector_QuiloMediaFormat* vector, size_t count, const QuiloMediaFormat* value);

/* Each element is a deep copy with its own formats, so construction needs memory for the block and
   for the formats of every element that has some. Test for NULL before use. */
ZelVector_QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeConstructN(ZelVector_QuiloVideoCapabilityRange* vector, size_t count, const QuiloVideoCapabilityRange* value, ZelAllocator* allocator);
ZelVector_QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeConstructRange(ZelVector_QuiloVideoCapabilityRange* vector, const QuiloVideoCapabilityRange* first, const QuiloVideoCapabilityRange* last, ZelAllocator* allocator);
ZelVector_QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeConstructCopy(ZelVector_QuiloVideoCapabilityRange* vector, const ZelVector_QuiloVideoCapabilityRange* source);
void ZelVector_QuiloVideoCapabilityRangeDestruct(ZelVector_QuiloVideoCapabilityRange* vector);
ZelVector_QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeAssign(ZelVector_QuiloVideoCapabilityRange* vector, const ZelVector_QuiloVideoCapabilityRange* source);
ZelBool ZelVector_QuiloVideoCapabilityRangeSwap(ZelVector_QuiloVideoCapabilityRange* a, ZelVector_QuiloVideoCapabilityRange* b);
ZelBool ZelVector_QuiloVideoCapabilityRangeReserve(ZelVector_QuiloVideoCapabilityRange* vector, size_t count);
/* Puts the copy last whatever its bounds. For the ranges of a capability use
   QuiloVideoCapabilityAddRange, or sort once after adding them all. */
ZelBool ZelVector_QuiloVideoCapabilityRangePushBack(ZelVector_QuiloVideoCapabilityRange* vector, const QuiloVideoCapabilityRange* value);
QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeInsert(ZelVector_QuiloVideoCapabilityRange* vector, QuiloVideoCapabilityRange* position, const QuiloVideoCapabilityRange* value);
ZelBool ZelVector_QuiloVideoCapabilityRangeInsertN(ZelVector_QuiloVideoCapabilityRange* vector, QuiloVideoCapabilityRange* position, size_t count, const QuiloVideoCapabilityRange* value);
ZelBool ZelVector_QuiloVideoCapabilityRangeInsertRange(ZelVector_QuiloVideoCapabilityRange* vector, QuiloVideoCapabilityRange* position, const QuiloVideoCapabilityRange* first, const QuiloVideoCapabilityRange* last);
QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeErase(ZelVector_QuiloVideoCapabilityRange* vector, QuiloVideoCapabilityRange* position);
QuiloVideoCapabilityRange* ZelVector_QuiloVideoCapabilityRangeEraseRange(ZelVector_QuiloVideoCapabilityRange* vector, QuiloVideoCapabilityRange* first, QuiloVideoCapabilityRange* last);
/* Leaves a constructed, empty vector that can be filled again; Destruct ends its use. */
void ZelVector_QuiloVideoCapabilityRangeClear(ZelVector_QuiloVideoCapabilityRange* vector);
ZelBool ZelVector_QuiloVideoCapabilityRangeResize(ZelVector_QuiloVideoCapabilityRange* vector, size_t count, const QuiloVideoCapabilityRange* value);

ZelVector_QuiloVideoCapability* ZelVector_QuiloVideoCapabilityConstructN(ZelVector_QuiloVideoCapability* vector, size_t count, const QuiloVideoCapability* value, ZelAllocator* allocator);
/* The name splits as ConstructRange on a vector of capabilities. It copies the capabilities in
   [first, last) and does not build a QuiloVideoCapabilityRange. */
ZelVector_QuiloVideoCapability* ZelVector_QuiloVideoCapabilityConstructRange(ZelVector_QuiloVideoCapability* vector, const QuiloVideoCapability* first, const QuiloVideoCapability* last, ZelAllocator* allocator);
ZelVector_QuiloVideoCapability* ZelVector_QuiloVideoCapabilityConstructCopy(ZelVector_QuiloVideoCapability* vector, const ZelVector_QuiloVideoCapability* source);
void ZelVector_QuiloVideoCapabilityDestruct(ZelVector_QuiloVideoCapability* vector);
ZelVector_QuiloVideoCapability* ZelVector_QuiloVideoCapabilityAssign(ZelVector_QuiloVideoCapability* vector, const ZelVector_QuiloVideoCapability* source);
ZelBool ZelVector_QuiloVideoCapabilitySwap(ZelVector_QuiloVideoCapability* a, ZelVector_QuiloVideoCapability* b);
ZelBool ZelVector_QuiloVideoCapabilityReserve(ZelVector_QuiloVideoCapability* vector, size_t count);
/* Copies the capability with its ranges and their formats, so the caller must still destruct the
   one it passed in. */
ZelBool ZelVector_QuiloVideoCapabilityPushBack(ZelVector_QuiloVideoCapability* vector, const QuiloVideoCapability* value);
QuiloVideoCapability* ZelVector_QuiloVideoCapabilityInsert(ZelVector_QuiloVideoCapability* vector, QuiloVideoCapability* position, const QuiloVideoCapability* value);
ZelBool ZelVector_QuiloVideoCapabilityInsertN(ZelVector_QuiloVideoCapability* vector, QuiloVideoCapability* position, size_t count, const QuiloVideoCapability* value);
ZelBool ZelVector_QuiloVideoCapabilityInsertRange(ZelVector_QuiloVideoCapability* vector, QuiloVideoCapability* position, const QuiloVideoCapability* first, const QuiloVideoCapability* last);
/* Use the returned pointer to continue a loop. The later capabilities move down, so the pointer
   also advanced by one would skip the next entry. */
QuiloVideoCapability* ZelVector_QuiloVideoCapabilityErase(ZelVector_QuiloVideoCapability* vector, QuiloVideoCapability* position);
QuiloVideoCapability* ZelVector_QuiloVideoCapabilityEraseRange(ZelVector_QuiloVideoCapability* vector, QuiloVideoCapability* first, QuiloVideoCapability* last);
void ZelVector_QuiloVideoCapabilityClear(ZelVector_QuiloVideoCapability* vector);
ZelBool ZelVector_QuiloVideoCapabilityResize(ZelVector_QuiloVideoCapability* vector, size_t count, const QuiloVideoCapability* value);

/* Compares two vectors of ranges, while QuiloVideoCapabilityRangeEqual, whose name differs only in
   the prefix, compares two single ranges. */
ZelBool ZelVector_QuiloVideoCapabilityRangeEqual(const ZelVector_QuiloVideoCapabilityRange* a,
                                                const ZelVector_QuiloVideoCapabilityRange* b);

#ifdef __cplusplus
}
#endif

#endif
