#ifndef ZEL_OS_ZELLOGRECORDBUFFER_H
#define ZEL_OS_ZELLOGRECORDBUFFER_H

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* A private copy of one record; absent texts are stored empty. */
typedef struct ZelLogStoredRecord
{
    ZelAllocator* allocator;
    uint64_t index; /* 1 for the first record the buffer stored */
    int32_t level;
    uint32_t category;
    ZelString categoryName;
    ZelString file;
    ZelString functionName;
    ZelString message;
    ZelString threadName;
    int32_t line;
    uint32_t threadId;
    ZelTime time;
} ZelLogStoredRecord;

/* Keeps the most recent records for readers on other threads. Record k (1-based) sits in ring
 * slot (k - 1) modulo the ring's length. */
typedef struct ZelLogRecordBuffer
{
    ZelAllocator* allocator;
    ZelLogListener listener;
    ZelVector<ZelSharedPtr> records;
    uint64_t capacity;
    uint64_t count; /* records stored since construction */
    ZelMutex lock;
} ZelLogRecordBuffer;

ZelSharedPtr* ZelSharedPtr_ZelLogStoredRecordConstruct(ZelSharedPtr* ptr, uint64_t index, int32_t level,
                                                       uint32_t category, const char* categoryName, const char* file,
                                                       int32_t line, const char* functionName, const char* message,
                                                       const char* threadName, uint32_t threadId, ZelTime time,
                                                       ZelAllocator* allocator);
uint64_t ZelLogStoredRecordGetIndex(const ZelSharedPtr* record);
int32_t ZelLogStoredRecordGetLevel(const ZelSharedPtr* record);
uint32_t ZelLogStoredRecordGetCategory(const ZelSharedPtr* record);
const ZelString* ZelLogStoredRecordGetCategoryName(const ZelSharedPtr* record);
const ZelString* ZelLogStoredRecordGetFile(const ZelSharedPtr* record);
int32_t ZelLogStoredRecordGetLine(const ZelSharedPtr* record);
const ZelString* ZelLogStoredRecordGetFunctionName(const ZelSharedPtr* record);
const ZelString* ZelLogStoredRecordGetMessage(const ZelSharedPtr* record);
const ZelString* ZelLogStoredRecordGetThreadName(const ZelSharedPtr* record);
uint32_t ZelLogStoredRecordGetThreadId(const ZelSharedPtr* record);
ZelTime ZelLogStoredRecordGetTime(const ZelSharedPtr* record);

ZelLogRecordBuffer* ZelLogRecordBufferConstruct(ZelLogRecordBuffer* buffer, uint64_t capacity,
                                                ZelAllocator* allocator);
void ZelLogRecordBufferDestruct(ZelLogRecordBuffer* buffer);
void ZelLogRecordBufferSetCapacity(ZelLogRecordBuffer* buffer, uint64_t capacity);
uint64_t ZelLogRecordBufferGetCapacity(ZelLogRecordBuffer* buffer);
ZelLogListener* ZelLogRecordBufferGetListener(ZelLogRecordBuffer* buffer);
/* Appends the records from index first (counted from 0) that match every non-empty filter, at
 * most maximum + 1 of them; returns the index to ask for next, which is the current count. */
uint64_t ZelLogRecordBufferGetRecords(ZelLogRecordBuffer* buffer, uint64_t first, uint64_t maximum,
                                      const char* bodyFilter, const char* notInBodyFilter,
                                      const char* levelCategoryFilter, ZelVector<ZelSharedPtr>* out);

#endif
