#include "Zel/Os/ZelLogRecordBuffer.h"

/* ---- stored records ---- */

static ZelString* ZelLogStoredRecordStrings_(ZelLogStoredRecord* record, int i)
{
    ZelString* strings[] = {&record->categoryName, &record->file, &record->functionName, &record->message,
                            &record->threadName};
    return strings[i];
}

static const int kStoredStrings_ = 5;

static void ZelLogStoredRecordDelete_(void* object, ZelAllocator* allocator)
{
    ZelLogStoredRecord* record = static_cast<ZelLogStoredRecord*>(object);
    for (int i = 0; i < kStoredStrings_; ++i)
        ZelStringDestruct(ZelLogStoredRecordStrings_(record, i));
    ZelAllocatorDeallocate(allocator, record, sizeof(*record));
}

ZelSharedPtr* ZelSharedPtr_ZelLogStoredRecordConstruct(ZelSharedPtr* ptr, uint64_t index, int32_t level,
                                                       uint32_t category, const char* categoryName, const char* file,
                                                       int32_t line, const char* functionName, const char* message,
                                                       const char* threadName, uint32_t threadId, ZelTime time,
                                                       ZelAllocator* allocator)
{
    ZelLogStoredRecord* record =
        static_cast<ZelLogStoredRecord*>(ZelAllocatorAllocate(allocator, sizeof(ZelLogStoredRecord)));
    if (!record)
        return NULL;
    record->allocator = allocator;
    record->index = index;
    record->level = level;
    record->category = category;
    record->line = line;
    record->threadId = threadId;
    record->time = time;
    const char* texts[] = {categoryName, file, functionName, message, threadName};
    for (int i = 0; i < kStoredStrings_; ++i)
        if (!ZelStringConstructCStr(ZelLogStoredRecordStrings_(record, i), texts[i] ? texts[i] : "", allocator))
        {
            while (i-- > 0)
                ZelStringDestruct(ZelLogStoredRecordStrings_(record, i));
            ZelAllocatorDeallocate(allocator, record, sizeof(*record));
            return NULL;
        }
    if (!ZelSharedPtrConstruct(ptr, record, ZelLogStoredRecordDelete_, allocator))
    {
        ZelLogStoredRecordDelete_(record, allocator);
        return NULL;
    }
    return ptr;
}

static const ZelLogStoredRecord* ZelLogStoredRecord_(const ZelSharedPtr* record)
{
    return static_cast<const ZelLogStoredRecord*>(record->object);
}

uint64_t ZelLogStoredRecordGetIndex(const ZelSharedPtr* record)
{
    return ZelLogStoredRecord_(record)->index;
}

int32_t ZelLogStoredRecordGetLevel(const ZelSharedPtr* record)
{
    return ZelLogStoredRecord_(record)->level;
}

uint32_t ZelLogStoredRecordGetCategory(const ZelSharedPtr* record)
{
    return ZelLogStoredRecord_(record)->category;
}

const ZelString* ZelLogStoredRecordGetCategoryName(const ZelSharedPtr* record)
{
    return &ZelLogStoredRecord_(record)->categoryName;
}

const ZelString* ZelLogStoredRecordGetFile(const ZelSharedPtr* record)
{
    return &ZelLogStoredRecord_(record)->file;
}

int32_t ZelLogStoredRecordGetLine(const ZelSharedPtr* record)
{
    return ZelLogStoredRecord_(record)->line;
}

const ZelString* ZelLogStoredRecordGetFunctionName(const ZelSharedPtr* record)
{
    return &ZelLogStoredRecord_(record)->functionName;
}

const ZelString* ZelLogStoredRecordGetMessage(const ZelSharedPtr* record)
{
    return &ZelLogStoredRecord_(record)->message;
}

const ZelString* ZelLogStoredRecordGetThreadName(const ZelSharedPtr* record)
{
    return &ZelLogStoredRecord_(record)->threadName;
}

uint32_t ZelLogStoredRecordGetThreadId(const ZelSharedPtr* record)
{
    return ZelLogStoredRecord_(record)->threadId;
}

ZelTime ZelLogStoredRecordGetTime(const ZelSharedPtr* record)
{
    return ZelLogStoredRecord_(record)->time;
}

/* ---- the ring ---- */

/* Lays the newest records out again in a ring of a new length, the record of the given index
 * included, so that record k keeps to slot (k - 1) modulo the length. Needed once the capacity
 * has changed after the ring wrapped: plain appends or assignments would then break that rule. */
static ZelBool ZelLogRecordBufferRelayout_(ZelLogRecordBuffer* buffer, const ZelSharedPtr* newest, uint64_t index,
                                          size_t length)
{
    ZelVector<ZelSharedPtr> ring;
    ZelVectorConstructDefault(&ring, buffer->allocator);
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    if (!ZelVectorResize(&ring, length, &empty))
    {
        ZelVectorDestruct(&ring);
        return ZEL_FALSE;
    }
    size_t held = ZelVectorSize(&buffer->records);
    for (uint64_t k = index - length + 1; k < index; ++k)
        ZelSharedPtrAssign(&ring.begin[(k - 1) % length], &buffer->records.begin[(k - 1) % held]);
    ZelSharedPtrAssign(&ring.begin[(index - 1) % length], newest);
    ZelVectorSwap(&ring, &buffer->records);
    ZelVectorDestruct(&ring);
    return ZEL_TRUE;
}

/* Under the buffer's lock. */
static ZelBool ZelLogRecordBufferStore_(ZelLogRecordBuffer* buffer, const ZelSharedPtr* stored, uint64_t index)
{
    ZelMutexAssertHeld(&buffer->lock);
    size_t held = ZelVectorSize(&buffer->records);
    uint64_t capacity = buffer->capacity;
    if (capacity == 0)
    {
        ZelVectorClear(&buffer->records);
        return ZEL_TRUE;
    }
    if (held == capacity)
        return ZelSharedPtrAssign(&buffer->records.begin[(index - 1) % capacity], stored) != NULL;
    if (held < capacity && index - 1 == held)
        return ZelVectorPushBack(&buffer->records, stored);
    return ZelLogRecordBufferRelayout_(buffer, stored, index, (size_t)(held < capacity ? held + 1 : capacity));
}

static void ZelLogRecordBufferCallback_(ZelLogListener* listener, const ZelLogRecord* record)
{
    ZelLogRecordBuffer* buffer = static_cast<ZelLogRecordBuffer*>(listener->userData);
    /* Only this callback writes the count, and the log lock runs it one record at a time. */
    uint64_t index = buffer->count + 1;
    ZelSharedPtr stored;
    if (!ZelSharedPtr_ZelLogStoredRecordConstruct(&stored, index, record->level, record->category,
                                                  ZelLogGetCategoryName((int)record->category), record->file,
                                                  record->line, record->function, record->message, record->threadName,
                                                  record->threadId, record->time, buffer->allocator))
        return;
    ZelMutexLock(&buffer->lock);
    if (ZelLogRecordBufferStore_(buffer, &stored, index))
        buffer->count = index;
    ZelMutexUnlock(&buffer->lock);
    ZelSharedPtrDestruct(&stored);
}

ZelLogRecordBuffer* ZelLogRecordBufferConstruct(ZelLogRecordBuffer* buffer, uint64_t capacity,
                                                ZelAllocator* allocator)
{
    buffer->allocator = allocator;
    if (!ZelLogListenerConstruct(&buffer->listener, ZelLogRecordBufferCallback_, buffer, allocator))
        return NULL;
    ZelVectorConstructDefault(&buffer->records, allocator);
    buffer->capacity = capacity;
    buffer->count = 0;
    if (!ZelMutexConstruct(&buffer->lock))
    {
        ZelVectorDestruct(&buffer->records);
        ZelLogListenerDestruct(&buffer->listener);
        return NULL;
    }
    return buffer;
}

void ZelLogRecordBufferDestruct(ZelLogRecordBuffer* buffer)
{
    ZelMutexDestruct(&buffer->lock);
    ZelVectorDestruct(&buffer->records);
    ZelLogListenerDestruct(&buffer->listener);
}

void ZelLogRecordBufferSetCapacity(ZelLogRecordBuffer* buffer, uint64_t capacity)
{
    ZelMutexLock(&buffer->lock);
    buffer->capacity = capacity;
    ZelMutexUnlock(&buffer->lock);
}

uint64_t ZelLogRecordBufferGetCapacity(ZelLogRecordBuffer* buffer)
{
    ZelMutexLock(&buffer->lock);
    uint64_t capacity = buffer->capacity;
    ZelMutexUnlock(&buffer->lock);
    return capacity;
}

ZelLogListener* ZelLogRecordBufferGetListener(ZelLogRecordBuffer* buffer)
{
    return &buffer->listener;
}

/* The temporary listener is private to the query, so its sets are read without the log lock:
 * taking the log lock here, under the buffer's lock, would invert the order the callback uses. */
static ZelBool ZelLogRecordBufferMatches_(const ZelLogStoredRecord* record, const char* body, const char* notInBody,
                                          const ZelLogListener* levels)
{
    if (levels)
    {
        uint32_t level = (uint32_t)record->level;
        uint32_t category = record->category;
        if (level >= ZEL_LOG_LEVEL_COUNT || category >= ZEL_LOG_CATEGORY_MAX ||
            !ZelBitVectorIsSet(&levels->levelCategories[level], category))
            return ZEL_FALSE;
    }
    if (*body && ZelStringFindCStr(&record->message, body) == ZEL_STRING_NPOS)
        return ZEL_FALSE;
    if (*notInBody && ZelStringFindCStr(&record->message, notInBody) != ZEL_STRING_NPOS)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

uint64_t ZelLogRecordBufferGetRecords(ZelLogRecordBuffer* buffer, uint64_t first, uint64_t maximum,
                                      const char* bodyFilter, const char* notInBodyFilter,
                                      const char* levelCategoryFilter, ZelVector<ZelSharedPtr>* out)
{
    const char* body = bodyFilter ? bodyFilter : "";
    const char* notInBody = notInBodyFilter ? notInBodyFilter : "";
    ZelLogListener levels;
    ZelLogListenerConstruct(&levels, NULL, NULL, buffer->allocator);
    const ZelLogListener* levelTest = NULL;
    if (levelCategoryFilter && *levelCategoryFilter)
    {
        /* A filter that fails to parse keeps what it applied before the bad token. */
        ZelLogListenerApplyFilter(&levels, levelCategoryFilter, ZEL_FALSE);
        levelTest = &levels;
    }

    uint64_t i = first;
    uint64_t taken = 0;
    for (;; ++i)
    {
        ZelMutexLock(&buffer->lock);
        uint64_t count = buffer->count;
        size_t held = ZelVectorSize(&buffer->records);
        if (i >= count)
        {
            ZelMutexUnlock(&buffer->lock);
            break;
        }
        /* Past the maximum the rest is skipped, not deferred: the next query starts at the count. */
        if (held == 0 || taken > maximum)
        {
            i = count;
            ZelMutexUnlock(&buffer->lock);
            break;
        }
        if (count - i > held)
            i = count - held;
        const ZelSharedPtr* candidate = &buffer->records.begin[i % held];
        if (ZelLogRecordBufferMatches_(ZelLogStoredRecord_(candidate), body, notInBody, levelTest) &&
            ZelVectorPushBack(out, candidate))
            ++taken;
        ZelMutexUnlock(&buffer->lock);
    }
    ZelLogListenerDestruct(&levels);
    return i;
}
