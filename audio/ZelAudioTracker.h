#ifndef AUDIO_ZELAUDIOTRACKER_H
#define AUDIO_ZELAUDIOTRACKER_H

#include "Zel/Os/ZelAllocator.h"

/* Sum, mean and extremes of the last N values. */
typedef struct ZelAudioMovingWindow
{
    uint32_t length;
    float* values;
    float sum;
    float maximum;
    float minimum;
    uint32_t position;
    ZelBool full;
    ZelAllocator* allocator;
} ZelAudioMovingWindow;

ZelAudioMovingWindow* ZelAudioMovingWindowConstruct(ZelAudioMovingWindow* window, uint32_t length,
                                                    ZelAllocator* allocator);
void ZelAudioMovingWindowDestruct(ZelAudioMovingWindow* window);
void ZelAudioMovingWindowReset(ZelAudioMovingWindow* window);
/* Whether a value left the window; it is reported through leaving. */
ZelBool ZelAudioMovingWindowInsert(ZelAudioMovingWindow* window, float value, float* leaving);
float ZelAudioMovingWindowGetSum(const ZelAudioMovingWindow* window);
float ZelAudioMovingWindowGetMaximum(const ZelAudioMovingWindow* window);
float ZelAudioMovingWindowGetMinimum(const ZelAudioMovingWindow* window);
float ZelAudioMovingWindowGetMean(const ZelAudioMovingWindow* window);

/* Extremes of the last N samples. */
typedef struct ZelAudioMef
{
    float maximum;
    float minimum;
    float* values;
    uint32_t position;
    uint32_t length;
    ZelAllocator* allocator;
} ZelAudioMef;

ZelAudioMef* ZelAudioMefConstruct(ZelAudioMef* mef, uint32_t length, ZelAllocator* allocator);
void ZelAudioMefDestruct(ZelAudioMef* mef);
void ZelAudioMefReset(ZelAudioMef* mef);
void ZelAudioMefInsert(ZelAudioMef* mef, const float* samples, uint32_t n);
float ZelAudioMefGetMaximum(const ZelAudioMef* mef);
float ZelAudioMefGetMinimum(const ZelAudioMef* mef);

/* Per-row extremes over the last W columns of an R-row matrix. */
typedef struct ZelAudioRowExtrema
{
    ZelAllocator* allocator;
    uint32_t columns;
    uint32_t rows;
    float* matrix; /* row-major, rows x columns */
    uint32_t columnIndex;
    float* extremes;
    ZelBool maximumMode;
} ZelAudioRowExtrema;

ZelAudioRowExtrema* ZelAudioRowExtremaConstruct(ZelAudioRowExtrema* extrema, uint32_t columns, uint32_t rows,
                                                ZelBool maximumMode, ZelAllocator* allocator);
void ZelAudioRowExtremaDestruct(ZelAudioRowExtrema* extrema);
ZelBool ZelAudioRowExtremaReset(ZelAudioRowExtrema* extrema);
ZelBool ZelAudioRowExtremaInsertColumn(ZelAudioRowExtrema* extrema, const float* column, uint32_t length);
const float* ZelAudioRowExtremaGetExtremes(const ZelAudioRowExtrema* extrema);

/* The N best values seen, best first. */
typedef struct ZelAudioSortedList
{
    ZelAllocator* allocator;
    ZelBool descending;
    float* values;
    uint32_t length;
} ZelAudioSortedList;

ZelAudioSortedList* ZelAudioSortedListConstruct(ZelAudioSortedList* list, uint32_t length, ZelBool descending,
                                                ZelAllocator* allocator);
void ZelAudioSortedListDestruct(ZelAudioSortedList* list);
void ZelAudioSortedListReset(ZelAudioSortedList* list);
void ZelAudioSortedListInsert(ZelAudioSortedList* list, float value);
const float* ZelAudioSortedListGetValues(const ZelAudioSortedList* list);

/* True when the older value beats the newer one. */
typedef ZelBool (*ZelAudioExtremeQueueCompare)(float older, float newer);

/* Sliding queue whose oldest value is dropped while it no longer beats the newest. */
typedef struct ZelAudioExtremeQueue
{
    ZelAllocator* allocator;
    uint32_t readIndex;
    uint32_t writeIndex; /* length when nothing was written */
    float* values;
    uint32_t length;
    ZelAudioExtremeQueueCompare compare;
} ZelAudioExtremeQueue;

ZelAudioExtremeQueue* ZelAudioExtremeQueueConstruct(ZelAudioExtremeQueue* queue, uint32_t length,
                                                    ZelAudioExtremeQueueCompare compare, ZelAllocator* allocator);
void ZelAudioExtremeQueueDestruct(ZelAudioExtremeQueue* queue);
void ZelAudioExtremeQueueReset(ZelAudioExtremeQueue* queue);
/* Values between the oldest retained one and the new one: 0 when the new one beats all. */
uint32_t ZelAudioExtremeQueueInsert(ZelAudioExtremeQueue* queue, float value);

/* One peak (or trough) confirmed once a value falls threshold below (rises above) it. */
typedef struct ZelAudioExtremeDetector
{
    ZelBool first;
    float extreme;
    uint32_t count;
    uint32_t extremeIndex;
    float threshold;
    ZelBool peakMode;
} ZelAudioExtremeDetector;

ZelAudioExtremeDetector* ZelAudioExtremeDetectorConstruct(ZelAudioExtremeDetector* detector, ZelBool peakMode,
                                                          float threshold);
void ZelAudioExtremeDetectorInsert(ZelAudioExtremeDetector* detector, float value, ZelBool* found,
                                   uint32_t* distance);

/* Alternating peaks and troughs that stand out by at least the threshold. */
typedef struct ZelAudioTurningPointDetector
{
    ZelAllocator* allocator;
    float threshold;
    float* history;
    uint32_t length;
    uint64_t count; /* samples since the reset */
    float startMinimum;
    float startMaximum;
    uint64_t startMinimumIndex;
    uint64_t startMaximumIndex;
    uint64_t segmentStart;  /* the last turning point, or the start phase's earlier extreme */
    uint64_t scanIndex;     /* next sample the search looks at */
    int direction;          /* 0 in the start phase, 1 for a peak, -1 for a trough */
    float candidate;
    uint64_t candidateIndex;
    ZelBool start;
} ZelAudioTurningPointDetector;

ZelAudioTurningPointDetector* ZelAudioTurningPointDetectorConstruct(ZelAudioTurningPointDetector* detector,
                                                                    uint32_t length, float threshold,
                                                                    ZelAllocator* allocator);
void ZelAudioTurningPointDetectorDestruct(ZelAudioTurningPointDetector* detector);
void ZelAudioTurningPointDetectorReset(ZelAudioTurningPointDetector* detector);
/* When several turning points are found at once, the outputs hold the last. */
void ZelAudioTurningPointDetectorInsert(ZelAudioTurningPointDetector* detector, float value, ZelBool* found,
                                        ZelBool* isPeak, uint32_t* distance);

/* Sign changes over the last totalLength samples, counted per block. */
typedef struct ZelAudioZeroCrossingCounter
{
    ZelAllocator* allocator;
    uint32_t blockLength;
    uint32_t* counts;
    uint32_t blocks;
    uint32_t position;
    float lastSample;
    uint32_t total;
} ZelAudioZeroCrossingCounter;

ZelAudioZeroCrossingCounter* ZelAudioZeroCrossingCounterConstruct(ZelAudioZeroCrossingCounter* counter,
                                                                  uint32_t totalLength, uint32_t blockLength,
                                                                  ZelAllocator* allocator);
void ZelAudioZeroCrossingCounterDestruct(ZelAudioZeroCrossingCounter* counter);
void ZelAudioZeroCrossingCounterReset(ZelAudioZeroCrossingCounter* counter);
ZelBool ZelAudioZeroCrossingCounterInsert(ZelAudioZeroCrossingCounter* counter, const float* block, uint32_t n);
uint32_t ZelAudioZeroCrossingCounterGetTotal(const ZelAudioZeroCrossingCounter* counter);

/* Writes n values into a ring of the given length at *position, advancing it. */
void ZelAudioUtilsWriteRing(float* ring, uint32_t length, uint32_t* position, const float* samples, uint32_t n);

#endif
