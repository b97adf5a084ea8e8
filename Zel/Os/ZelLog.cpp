#include "Zel/Os/ZelLog.h"

#include "Zel/Os/ZelTime.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char* const kLevelNames_[ZEL_LOG_LEVEL_COUNT] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG",
                                                              "SENT", "RECEIVED", "ENTER", "LEAVE"};
static const int kSetWords_ = ZEL_LOG_CATEGORY_MAX / 64;

/* Everything below is guarded by the log lock, except where atomics say otherwise. */
static int gLogStartCount_;
static int gUnknownCategory_ = -1;
static ZelLogCategorySet gRegistered_;
static const char* gNames_[ZEL_LOG_CATEGORY_MAX];
static const char* gDescriptions_[ZEL_LOG_CATEGORY_MAX];
/* Published after the tables are written so unlocked readers never see a half-registered number. */
static std::atomic<uint32_t> gCategoryCount_;
static ZelLogListener** gListeners_;
static size_t gListenerCount_;
static size_t gListenerCapacity_;
/* Read without the lock by the fast filter; storage never moves, so a stale word only costs a locked recheck. */
static std::atomic<uint64_t> gUnion_[ZEL_LOG_LEVEL_COUNT][ZEL_LOG_CATEGORY_MAX / 64];
static std::atomic<size_t> gHasListeners_;
static std::atomic<int32_t> gObscureMode_;

/* Recursive: a listener that logs on its own thread dispatches the nested record at once. */
static std::recursive_mutex& ZelLogLock_(void)
{
    static std::recursive_mutex* lock = new std::recursive_mutex; /* outlives every static destructor */
    return *lock;
}

/* The engine's thread registry answers these once it exists; threads it did not create are system threads. */
static const char* ZelLogGetThreadName_(void)
{
    return "[System thread]";
}

static uint32_t ZelLogGetThreadId_(void)
{
    return (uint32_t)gettid();
}

/* ---- category sets ---- */

static ZelBool ZelLogSetTest_(const ZelLogCategorySet* set, uint32_t n)
{
    return n < ZEL_LOG_CATEGORY_MAX && ((set->words[n / 64] >> (n % 64)) & 1);
}

static void ZelLogSetPut_(ZelLogCategorySet* set, uint32_t n, ZelBool on)
{
    uint64_t bit = (uint64_t)1 << (n % 64);
    if (on)
        set->words[n / 64] |= bit;
    else
        set->words[n / 64] &= ~bit;
}

static void ZelLogRebuildUnions_(void)
{
    for (int level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
        for (int w = 0; w < kSetWords_; ++w)
        {
            uint64_t word = 0;
            for (size_t i = 0; i < gListenerCount_; ++i)
                word |= gListeners_[i]->levelCategories[level].words[w];
            gUnion_[level][w].store(word, std::memory_order_relaxed);
        }
}

static ZelBool ZelLogUnionTest_(int32_t level, int category)
{
    uint32_t n = (uint32_t)category;
    if ((uint32_t)level >= ZEL_LOG_LEVEL_COUNT || n >= ZEL_LOG_CATEGORY_MAX)
        return ZEL_FALSE;
    return (gUnion_[level][n / 64].load(std::memory_order_relaxed) >> (n % 64)) & 1;
}

/* ---- module ---- */

static void ZelLogResetState_(void)
{
    memset(&gRegistered_, 0, sizeof(gRegistered_));
    memset(gNames_, 0, sizeof(gNames_));
    memset(gDescriptions_, 0, sizeof(gDescriptions_));
    gCategoryCount_.store(0);
    if (gListeners_)
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), gListeners_, gListenerCapacity_ * sizeof(*gListeners_));
    gListeners_ = NULL;
    gListenerCount_ = 0;
    gListenerCapacity_ = 0;
    gHasListeners_.store(0);
    ZelLogRebuildUnions_();
    gObscureMode_.store(0);
    gUnknownCategory_ = -1;
}

ZelBool ZelLogInitialize(void)
{
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    if (gLogStartCount_ > 0)
    {
        ++gLogStartCount_;
        return ZEL_TRUE;
    }
    ZelLogResetState_();
    gUnknownCategory_ = ZelLogRegisterCategory("ZelUnknown", "Log records with an unknown or unregistered log category");
    if (gUnknownCategory_ < 0)
    {
        ZelLogResetState_();
        return ZEL_FALSE;
    }
    gLogStartCount_ = 1;
    return ZEL_TRUE;
}

void ZelLogUninitialize(void)
{
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    if (gLogStartCount_ == 0 || --gLogStartCount_ > 0)
        return;
    ZelLogResetState_();
}

/* ---- levels and categories ---- */

const char* ZelLogLevelGetName(int32_t level)
{
    return (uint32_t)level < ZEL_LOG_LEVEL_COUNT ? kLevelNames_[level] : NULL;
}

int32_t ZelLogLevelFromName(const char* name)
{
    if (name)
        for (int32_t level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
            if (strcasecmp(name, kLevelNames_[level]) == 0)
                return level;
    return ZEL_LOGLEVEL_INVALID;
}

int32_t ZelLogLevelNormalize(int32_t level)
{
    return (uint32_t)level < ZEL_LOG_LEVEL_COUNT ? level : ZEL_LOGLEVEL_INVALID;
}

int ZelLogRegisterCategory(const char* name, const char* description)
{
    if (!name)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    uint32_t count = gCategoryCount_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(gNames_[i], name) == 0)
            return (int)i;
    if (count >= ZEL_LOG_CATEGORY_MAX)
        return -1;
    gNames_[count] = name;
    gDescriptions_[count] = description;
    ZelLogSetPut_(&gRegistered_, count, ZEL_TRUE);
    gCategoryCount_.store(count + 1, std::memory_order_release);
    return (int)count;
}

int ZelLogFindCategory(const char* name)
{
    if (!name)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    uint32_t count = gCategoryCount_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(gNames_[i], name) == 0)
            return (int)i;
    return -1;
}

int ZelLogCheckCategory(int category)
{
    return (uint32_t)category < gCategoryCount_.load(std::memory_order_acquire) ? category : -1;
}

uint32_t ZelLogGetCategoryCount(void)
{
    return gCategoryCount_.load(std::memory_order_acquire);
}

const char* ZelLogGetCategoryName(int category)
{
    return ZelLogCheckCategory(category) >= 0 ? gNames_[category] : NULL;
}

const char* ZelLogGetCategoryDescription(int category)
{
    return ZelLogCheckCategory(category) >= 0 ? gDescriptions_[category] : NULL;
}

/* ---- listeners ---- */

ZelLogListener* ZelLogListenerConstruct(ZelLogListener* listener, ZelLogListenerCallback callback, void* userData,
                                        ZelAllocator* allocator)
{
    (void)allocator; /* the sets are fixed-size and need none */
    memset(listener, 0, sizeof(*listener));
    listener->callback = callback;
    listener->userData = userData;
    listener->header = 1;
    return listener;
}

void ZelLogListenerDestruct(ZelLogListener* listener)
{
    memset(listener, 0, sizeof(*listener));
}

ZelBool ZelLogAddListener(ZelLogListener* listener)
{
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    if (gListenerCount_ == gListenerCapacity_)
    {
        size_t capacity = gListenerCapacity_ ? gListenerCapacity_ * 2 : 2;
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelLogListener** grown =
            static_cast<ZelLogListener**>(ZelAllocatorAllocate(allocator, capacity * sizeof(*grown)));
        if (!grown)
            return ZEL_FALSE;
        if (gListeners_)
        {
            memcpy(grown, gListeners_, gListenerCount_ * sizeof(*grown));
            ZelAllocatorDeallocate(allocator, gListeners_, gListenerCapacity_ * sizeof(*gListeners_));
        }
        gListeners_ = grown;
        gListenerCapacity_ = capacity;
    }
    gListeners_[gListenerCount_++] = listener;
    gHasListeners_.store(gListenerCount_, std::memory_order_relaxed);
    ZelLogRebuildUnions_();
    return ZEL_TRUE;
}

ZelBool ZelLogRemoveListener(ZelLogListener* listener)
{
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    for (size_t i = 0; i < gListenerCount_; ++i)
        if (gListeners_[i] == listener)
        {
            memmove(&gListeners_[i], &gListeners_[i + 1], (gListenerCount_ - i - 1) * sizeof(*gListeners_));
            --gListenerCount_;
            gHasListeners_.store(gListenerCount_, std::memory_order_relaxed);
            ZelLogRebuildUnions_();
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

/* ---- logging ---- */

void ZelLogPrint(int32_t level, int category, const char* file, int32_t line, const char* function,
                 const char* message)
{
    if (gHasListeners_.load(std::memory_order_relaxed) == 0 || !ZelLogUnionTest_(level, category))
        return;
    ZelBool replaced = ZEL_FALSE;
    {
        std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
        if (!ZelLogSetTest_(&gRegistered_, (uint32_t)category))
        {
            if (gUnknownCategory_ < 0)
                return;
            category = gUnknownCategory_;
            replaced = ZEL_TRUE;
        }
        ZelLogRecord record;
        record.level = level;
        record.category = (uint32_t)category;
        record.file = file;
        record.line = line;
        record.function = function;
        record.message = message;
        record.threadName = NULL;
        record.threadId = 0;
        record.time = 0;
        /* A callback may add or remove listeners: walk by index against the live count. */
        for (size_t i = 0; i < gListenerCount_; ++i)
        {
            ZelLogListener* listener = gListeners_[i];
            if (!ZelLogSetTest_(&listener->levelCategories[level], (uint32_t)category) || !listener->callback)
                continue;
            if (!record.threadName)
            {
                record.threadName = ZelLogGetThreadName_();
                record.threadId = ZelLogGetThreadId_();
                record.time = ZelTimeGetCurrentWallTime();
            }
            listener->callback(listener, &record);
        }
    }
    if (replaced)
        ZelLogPrint(ZEL_LOGLEVEL_WARNING, category, file, line, function,
                    "Log called with unknown or uninitialized category");
}

ZelBool ZelLogIsEnabled(int32_t level, int category)
{
    if (!ZelLogUnionTest_(level, category))
        return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(ZelLogLock_());
    return ZelLogUnionTest_(level, category);
}

void ZelLogVPrintf(int32_t level, int category, const char* file, int32_t line, const char* function,
                   const char* format, va_list args)
{
    if (!ZelLogIsEnabled(level, category))
        return;
    char message[1024];
    int length = vsnprintf(message, sizeof(message), format, args);
    if (length < 0)
        message[0] = '\0';
    ZelLogPrint(level, category, file, line, function, message);
    if (length < 0 || length >= (int)sizeof(message))
        ZelLogPrint(ZEL_LOGLEVEL_WARNING, category, file, line, function, "Formatted log message truncated");
}

void ZelLogPrintf(int32_t level, int category, const char* file, int32_t line, const char* function,
                  const char* format, ...)
{
    if (!ZelLogUnionTest_(level, category))
        return;
    va_list args;
    va_start(args, format);
    ZelLogVPrintf(level, category, file, line, function, format, args);
    va_end(args);
}

/* ---- record text ---- */

static void ZelLogCallPrinter_(ZelLogPrinter printer, void* userData, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printer(userData, format, args);
    va_end(args);
}

static const char* ZelLogOrEmpty_(const char* text)
{
    return text ? text : "";
}

void ZelLogRecordFormat(const ZelLogRecord* record, ZelBool header, ZelBool singleLine, ZelLogPrinter printer,
                        void* userData)
{
    const char* message = ZelLogOrEmpty_(record->message);
    if (!header)
    {
        if (*message)
            ZelLogCallPrinter_(printer, userData, "%s\n", message);
        return;
    }
    char timeText[64] = "";
    ZelTimeFields fields;
    if (ZelTimeFieldsSetFromWallLocal(&fields, record->time) && !ZelTimeFieldsFormat(&fields, timeText, sizeof(timeText)))
        timeText[0] = '\0';
    const char* level = ZelLogOrEmpty_(ZelLogLevelGetName(record->level));
    const char* category = ZelLogOrEmpty_(ZelLogGetCategoryName((int)record->category));
    const char* thread = ZelLogOrEmpty_(record->threadName);
    if (singleLine)
    {
        const char* text = record->level == ZEL_LOGLEVEL_ENTER || record->level == ZEL_LOGLEVEL_LEAVE
                               ? ZelLogOrEmpty_(record->function)
                               : message;
        ZelLogCallPrinter_(printer, userData, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, level, category, thread,
                           text);
        return;
    }
    ZelLogCallPrinter_(printer, userData, "%s: %s: %s: %s", timeText, level, category, thread);
    if (record->file && *record->file && record->line != 0)
        ZelLogCallPrinter_(printer, userData, ": %s:%d", record->file, record->line);
    if (record->function && *record->function)
        ZelLogCallPrinter_(printer, userData, ": %s", record->function);
    if (*message)
        ZelLogCallPrinter_(printer, userData, ": %s", message);
    ZelLogCallPrinter_(printer, userData, "\n");
}

/* ---- obscuring ---- */

int32_t ZelLogGetObscureMode(void)
{
    return gObscureMode_.load(std::memory_order_relaxed);
}

void ZelLogSetObscureMode(int32_t mode)
{
    gObscureMode_.store(mode, std::memory_order_relaxed);
}
