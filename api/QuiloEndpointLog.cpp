/*
 * Connects an endpoint to the log through separate listeners: a console logger, an application
 * callback, a file logger and an in-memory record buffer served over HTTP for debugging. Public
 * calls resolve the endpoint to its implementation, then change one of these listeners by filter
 * string or by level and category. Flags on the implementation say which optional listeners are
 * constructed, and later calls test them before touching the listener. A listener must be
 * constructed and filtered before it is added to the log, and removed from the log before it is
 * destroyed.
 */
#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogHold.h"
#include "Zel/Os/ZelUri.h"
#include "api/Platform/QuiloHost.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloTransport.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "web/ZelJson.h"

#include <new>

// Gives NULL for a null endpoint, and also for one whose object pointer is unset, so callers need
// this single test to cover both.
static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

/* The listener is the first member, so the address serves without reading the logger. */
ZelLogListener* QuiloConsoleLoggerGetBase(QuiloEndpointConsoleLogger* logger)
{
    return logger != NULL ? &logger->listener : NULL;
}

/* ---- application listener ---- */

void QuiloEndpointOnLogRecord_(ZelLogListener* listener, const ZelLogRecord* record)
{
    // The listener holds only a weak pointer to the endpoint. Locking it here gives a reference
    // that keeps the endpoint alive while the application callback runs; if the lock fails, the
    // record is dropped.
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(listener->userData)))
        return;
    QuiloEndpointImpl* impl = Impl_(&endpoint);
    // The constructed flag keeps records away from the application while the endpoint is still
    // being built. The guard pairs with the disable in QuiloEndpointStoreOnLog_, so onLog is read
    // only while it cannot be swapped.
    if (impl->constructed && ZelCallbackGuardEnter(&impl->logListenerGuard))
    {
        if (impl->onLog)
        {
            const char* categoryName = ZelLogGetCategoryName((int)record->category);
            // Null strings become empty ones, so the application can read the text fields without
            // testing them. The fields point at the record's own text rather than at copies made
            // here.
            QuiloLogRecord out = {record->level,
                                  record->category,
                                  categoryName ? categoryName : "",
                                  record->file ? record->file : "",
                                  record->line,
                                  record->function ? record->function : "",
                                  record->message ? record->message : "",
                                  record->time,
                                  record->threadName ? record->threadName : "",
                                  record->threadId};
            impl->onLog(&endpoint, &out);
        }
        ZelCallbackGuardLeave(&impl->logListenerGuard);
    }
    // Reached on each path that got past the lock, including the ones where no callback ran, so
    // the reference taken above is given back.
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

// Removal comes before destruction, since the log must not dispatch to a destroyed listener.
// Clearing the flag lets a later registration construct the listener afresh, and stops the filter
// calls from reaching it. Call it only while the flag is set.
static void QuiloEndpointDropLogListener_(QuiloEndpointImpl* impl)
{
    ZelLogRemoveListener(&impl->logListener.listener);
    ZelLogListenerDestruct(&impl->logListener.listener);
    impl->logListenerRegistered = 0;
}

/* The relay enters the guard inside the log's dispatch, under the log's lock: the write takes the
   two locks in that order too. Meanwhile no relay runs elsewhere, so the disable never waits. */
static void QuiloEndpointStoreOnLog_(QuiloEndpointImpl* impl, QuiloEndpointOnLog onLog)
{
    // A lambda that converts to a plain function pointer cannot capture, so both values travel
    // through the context pointer in this small struct.
    struct Store
    {
        QuiloEndpointImpl* impl;
        QuiloEndpointOnLog onLog;
    } store = {impl, onLog};
    ZelLogRunWithListenersHeld(
        [](void* context) {
            Store* store = static_cast<Store*>(context);
            // The relay reads onLog only between entering and leaving the guard. Writing it inside
            // the disabled window means a record sees either the old callback or the new one.
            ZelCallbackGuardDisable(&store->impl->logListenerGuard);
            store->impl->onLog = store->onLog;
            ZelCallbackGuardEnable(&store->impl->logListenerGuard);
        },
        &store);
}

// The listener is built on the first call only; later calls keep it and replace the callback. The
// callback is stored last, so on a first registration, records that arrive before that find onLog
// null and are skipped. A null filter leaves the current levels as they are, which is "warning"
// after a first call.
ZelBool QuiloEndpointRegisterLogEventListener(QuiloEndpoint* endpoint, QuiloEndpointOnLog onLog,
                                              const char* filter)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl->logListenerRegistered)
    {
        ZelLogListenerConstruct(&impl->logListener.listener, QuiloEndpointOnLogRecord_, &impl->weakSelf,
                                impl->allocator);
        if (!ZelLogListenerApplyFilter(&impl->logListener.listener, "warning", ZEL_FALSE) ||
            !ZelLogAddListener(&impl->logListener.listener))
        {
            // Nothing was added to the log on this path, so the listener is only destroyed, not
            // removed. The flag is still 0, so another call can start over.
            ZelLogListenerDestruct(&impl->logListener.listener);
            return ZEL_FALSE;
        }
        // Must be set before the filter step below: QuiloEndpointSetConsoleLoggerFilter applies
        // the filter to this listener only when the flag is set.
        impl->logListenerRegistered = 1;
    }
    // The filter goes to the console logger as well as to the application's listener. If it is
    // refused, the listener is dropped, even one that an earlier call had registered.
    if (filter && !QuiloEndpointSetConsoleLoggerFilter(endpoint, filter))
    {
        QuiloEndpointDropLogListener_(impl);
        return ZEL_FALSE;
    }
    QuiloEndpointStoreOnLog_(impl, onLog);
    return ZEL_TRUE;
}

// Succeeds also when no listener was registered. The listener leaves the log first, then the
// callback is cleared under the guard.
ZelBool QuiloEndpointUnregisterLogEventListener(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    if (impl->logListenerRegistered)
        QuiloEndpointDropLogListener_(impl);
    QuiloEndpointStoreOnLog_(impl, NULL);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSetConsoleLoggerFilter(QuiloEndpoint* endpoint, const char* filter)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    // A null filter means no change and counts as success, unlike a filter that is refused.
    if (!filter)
        return ZEL_TRUE;
    if (!QuiloEndpointApplyFilter_(ZelLogConsoleGetListener(&impl->consoleLogger), filter) ||
        (impl->logListenerRegistered && !QuiloEndpointApplyFilter_(&impl->logListener.listener, filter)))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid console log filter");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Shared by the console, application and file listeners. Either lookup reports an unknown name as
// a negative number, and the listener is then left untouched. A category can be found only once it
// is known to the log, which is why the file logger registers one by hand before calling this.
static ZelBool QuiloEndpointSetLevelAndCategory_(ZelLogListener* listener, const char* levelName,
                                                 const char* categoryName, ZelBool on)
{
    int32_t level = ZelLogLevelFromName(levelName ? levelName : "");
    int category = ZelLogFindCategory(categoryName ? categoryName : "");
    return level >= 0 && category >= 0 && ZelLogListenerSetLevelCategory(listener, level, category, on);
}

ZelBool QuiloEndpointSetConsoleLoggerLevelAndCategory(QuiloEndpoint* endpoint, const char* levelName,
                                                      const char* categoryName, ZelBool on)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    ZelBool result = QuiloEndpointSetLevelAndCategory_(ZelLogConsoleGetListener(&impl->consoleLogger),
                                                       levelName, categoryName, on);
    if (impl->logListenerRegistered)
        result = QuiloEndpointSetLevelAndCategory_(&impl->logListener.listener, levelName, categoryName, on);
    return result;
}

/* ---- category lists ---- */

static ZelVector<ZelString>* Levels_(ZelVector_ZelString* levels)
{
    return reinterpret_cast<ZelVector<ZelString>*>(levels);
}

// Builds the members in order and undoes the finished ones on failure, so a NULL result leaves
// nothing for the caller to destroy. The levels list starts empty and is filled by
// QuiloEndpointGetLoggerCategoryList_.
QuiloLoggerCategory* QuiloLoggerCategoryConstruct(QuiloLoggerCategory* category, const char* name,
                                                  const char* description, ZelAllocator* allocator)
{
    if (!ZelStringConstructCStr(&category->name, name ? name : "", allocator))
        return NULL;
    if (!ZelStringConstructCStr(&category->description, description ? description : "", allocator))
    {
        ZelStringDestruct(&category->name);
        return NULL;
    }
    ZelVectorConstructDefault(Levels_(&category->levels), allocator);
    return category;
}

// Copies member by member with the same unwinding: if the levels cannot be copied, the description
// and then the name are destroyed before NULL is returned.
QuiloLoggerCategory* QuiloLoggerCategoryConstructCopy(QuiloLoggerCategory* category,
                                                      const QuiloLoggerCategory* other)
{
    if (!ZelStringConstructCopy(&category->name, &other->name))
        return NULL;
    if (!ZelStringConstructCopy(&category->description, &other->description))
    {
        ZelStringDestruct(&category->name);
        return NULL;
    }
    if (!ZelVectorConstructCopy(Levels_(&category->levels),
                                reinterpret_cast<const ZelVector<ZelString>*>(&other->levels)))
    {
        ZelStringDestruct(&category->description);
        ZelStringDestruct(&category->name);
        return NULL;
    }
    return category;
}

// Both sides must already be constructed. A failure part way can leave the name or description
// replaced and the rest old, so NULL means the contents are mixed; the caller still owns the
// category and has to destroy it.
QuiloLoggerCategory* QuiloLoggerCategoryAssign(QuiloLoggerCategory* category,
                                               const QuiloLoggerCategory* other)
{
    if (!ZelStringAssign(&category->name, &other->name) ||
        !ZelStringAssign(&category->description, &other->description) ||
        !ZelVectorAssign(Levels_(&category->levels),
                         reinterpret_cast<const ZelVector<ZelString>*>(&other->levels)))
        return NULL;
    return category;
}

void QuiloLoggerCategoryDestruct(QuiloLoggerCategory* category)
{
    ZelVectorDestruct(Levels_(&category->levels));
    ZelStringDestruct(&category->description);
    ZelStringDestruct(&category->name);
}

// The casts in this section treat the C-style vector structs as the vector template. These checks
// stop the build if the sizes drift apart, but they do not compare member order, so a layout
// change has to be made on both sides.
static_assert(sizeof(ZelVector_ZelString) == sizeof(ZelVector<ZelString>));
static_assert(sizeof(ZelVector_QuiloLoggerCategory) == sizeof(ZelVector<QuiloLoggerCategory>));

ZelVector_QuiloLoggerCategory*
ZelVector_QuiloLoggerCategoryConstruct(ZelVector_QuiloLoggerCategory* categories, ZelAllocator* allocator)
{
    if (!categories || !allocator)
        return NULL;
    ZelVectorConstructDefault(reinterpret_cast<ZelVector<QuiloLoggerCategory>*>(categories), allocator);
    return categories;
}

void ZelVector_QuiloLoggerCategoryDestruct(ZelVector_QuiloLoggerCategory* categories)
{
    if (!categories)
        return;
    ZelVectorDestruct(reinterpret_cast<ZelVector<QuiloLoggerCategory>*>(categories));
}

// Appends one entry for each category the log knows, in index order, after whatever the vector
// already holds. On failure the entries appended so far stay in the vector, which the caller still
// owns.
ZelBool QuiloEndpointGetLoggerCategoryList_(ZelLogListener* listener,
                                            ZelVector<QuiloLoggerCategory>* categories)
{
    uint32_t count = ZelLogGetCategoryCount();
    for (uint32_t c = 0; c < count; ++c)
    {
        QuiloLoggerCategory category;
        if (!QuiloLoggerCategoryConstruct(&category, ZelLogGetCategoryName((int)c),
                                          ZelLogGetCategoryDescription((int)c), categories->allocator))
            return ZEL_FALSE;
        // One bit per level, with bit n standing for level n. A mask of 6, binary 110, appends the
        // names of levels 1 and 2 and no others.
        uint64_t levels = ZelLogListenerGetLevelsForCategory(listener, (int)c);
        ZelBool ok = ZEL_TRUE;
        for (int32_t level = 0; ok && level < ZEL_LOG_LEVEL_COUNT; ++level)
            if ((levels >> level) & 1)
                ok = ZelVectorAppendCStr(Levels_(&category.levels), ZelLogLevelGetName(level), ZEL_FALSE);
        ok = ok && ZelVectorPushBack(categories, &category);
        // The local category is destroyed whether or not the push worked, and before the failure
        // return, so its strings are released on both paths.
        QuiloLoggerCategoryDestruct(&category);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool QuiloEndpointGetConsoleLoggerCategoryList(QuiloEndpoint* endpoint,
                                                  ZelVector_QuiloLoggerCategory* categories)
{
    if (!Impl_(endpoint) || !categories)
        return ZEL_FALSE;
    return QuiloEndpointGetLoggerCategoryList_(ZelLogConsoleGetListener(&Impl_(endpoint)->consoleLogger),
                                               reinterpret_cast<ZelVector<QuiloLoggerCategory>*>(categories));
}

ZelBool QuiloEndpointGetFileLoggerCategoryList(QuiloEndpoint* endpoint,
                                               ZelVector_QuiloLoggerCategory* categories)
{
    if (!Impl_(endpoint) || !categories)
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    // Without the flag the file logger has not been constructed, so its listener must not be asked
    // for anything.
    if (!impl->fileLoggerEnabled)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid File Logger");
        return ZEL_FALSE;
    }
    if (QuiloEndpointGetLoggerCategoryList_(ZelLogFileGetListener(&impl->fileLogger),
                                            reinterpret_cast<ZelVector<QuiloLoggerCategory>*>(categories)))
        return ZEL_TRUE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid Level and Category");
    return ZEL_FALSE;
}

/* ---- file logger ---- */

/* Logged under the public call's name: the endpoint's construction shares this body. */
#define QUILO_ENDPOINT_FILE_LOG_(level, ...)                                                                 \
    ZelLogPrintf((level), QuiloClientGetLogCategory(), __FILE__, __LINE__, "QuiloEndpointEnableFileLogger",  \
                 __VA_ARGS__)

// Works on the implementation directly and takes effect only once: with the flag set, a second
// call fails and leaves the running logger alone. The flag is set at the very end, so a failed
// attempt can be repeated.
ZelBool QuiloEndpointEnableFileLogger_(QuiloEndpointImpl* impl, const char* fileLogName,
                                       const char* fileLogFilter)
{
    if (impl->fileLoggerEnabled)
    {
        QUILO_ENDPOINT_FILE_LOG_(ZEL_LOGLEVEL_ERROR, "File Logger already enabled");
        return ZEL_FALSE;
    }
    char name[4096];
    // A null or empty name selects the default file in the host's state directory. A given name
    // longer than 4095 characters is cut to fit the buffer and its terminator.
    if (fileLogName && fileLogName[0])
        snprintf(name, sizeof(name), "%s", fileLogName);
    else
    {
        /* Not the shared temporary directory, where any other user could have put the name first. */
        char directory[260];
        if (!QuiloHostGetStateDirectory(directory, sizeof(directory)))
            return ZEL_FALSE;
        snprintf(name, sizeof(name), "%s/%s", directory, "QuiloClient.log");
    }
    QUILO_ENDPOINT_FILE_LOG_(ZEL_LOGLEVEL_INFO, "QuiloEndpointEnableFileLogger %s", name);
    if (!ZelLogFileConstructWithLimits(&impl->fileLogger, name, 20000000, INT64_C(86400000000000), 5,
                                       impl->allocator))
        return ZEL_FALSE;
    ZelLogListener* listener = ZelLogFileGetListener(&impl->fileLogger);
    // The default is applied first, so there is a level set even without a caller's filter. A
    // refused filter is only logged, and the file logger still starts.
    ZelLogListenerApplyFilter(listener, "warning", ZEL_FALSE);
    if (fileLogFilter && !QuiloEndpointApplyFilter_(listener, fileLogFilter))
        QUILO_ENDPOINT_FILE_LOG_(ZEL_LOGLEVEL_ERROR, "Invalid file log filter");
    /* ICE's category registers at its first line, which has not come yet when the endpoint starts. */
    ZelIceGetLogCategory();
    // Comes after the caller's filter, so that filter cannot leave this category's info records
    // out of the file. A failure here is logged and does not stop the logger.
    if (!QuiloEndpointSetLevelAndCategory_(listener, "info", "ZelIce", ZEL_TRUE))
        QUILO_ENDPOINT_FILE_LOG_(ZEL_LOGLEVEL_ERROR, "Failed to set mandatory log level and category");
    if (!ZelLogAddListener(listener))
    {
        // The listener belongs to the file logger, so destroying the file logger is all the
        // cleanup this path needs.
        ZelLogFileDestruct(&impl->fileLogger);
        return ZEL_FALSE;
    }
    QUILO_ENDPOINT_FILE_LOG_(ZEL_LOGLEVEL_INFO, "QuiloEndpointEnableFileLogger file:%s", name);
    impl->fileLoggerEnabled = 1;
    return ZEL_TRUE;
}

#undef QUILO_ENDPOINT_FILE_LOG_

ZelBool QuiloEndpointEnableFileLogger(QuiloEndpoint* endpoint, const char* fileLogName,
                                      const char* fileLogFilter)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return QuiloEndpointEnableFileLogger_(Impl_(endpoint), fileLogName, fileLogFilter);
}

ZelBool QuiloEndpointSetFileLoggerFilter(QuiloEndpoint* endpoint, const char* filter)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl->fileLoggerEnabled)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid File Logger");
        return ZEL_FALSE;
    }
    // A null filter succeeds without a change, but only after the enabled test, so it still fails
    // when there is no file logger.
    if (!filter || QuiloEndpointApplyFilter_(ZelLogFileGetListener(&impl->fileLogger), filter))
        return ZEL_TRUE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid file log filter");
    return ZEL_FALSE;
}

ZelBool QuiloEndpointSetFileLoggerLevelAndCategory(QuiloEndpoint* endpoint, const char* levelName,
                                                   const char* categoryName, ZelBool on)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl->fileLoggerEnabled)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid File Logger");
        return ZEL_FALSE;
    }
    if (QuiloEndpointSetLevelAndCategory_(ZelLogFileGetListener(&impl->fileLogger), levelName, categoryName,
                                          on))
        return ZEL_TRUE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid Level and Category");
    return ZEL_FALSE;
}

ZelBool QuiloEndpointCompressLogs(QuiloEndpoint* endpoint, const char* compressedFileName,
                                  QuiloEndpointOnLogCompressionComplete onComplete)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    if (!Impl_(endpoint)->fileLoggerEnabled)
        return ZEL_FALSE;
    if (onComplete)
        onComplete(endpoint, compressedFileName, QUILO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError);
    return ZEL_TRUE;
}

/* ---- debug log server ---- */

static const char* const kLevelNames_[] = {
    "ZEL_LOGLEVEL_FATAL", "ZEL_LOGLEVEL_ERROR",  "ZEL_LOGLEVEL_WARNING",  "ZEL_LOGLEVEL_INFO",
    "ZEL_LOGLEVEL_DEBUG", "ZEL_LOGLEVEL_SENT",   "ZEL_LOGLEVEL_RECEIVED", "ZEL_LOGLEVEL_ENTER",
    "ZEL_LOGLEVEL_LEAVE", "ZEL_LOGLEVEL_INVALID"};

// Turns one stored record into a JSON object and appends it to the array, using the array's
// allocator. The chain stops at the first setter that fails, so a record that could not be filled
// completely is not appended.
static ZelBool QuiloEndpointDebugServerRecordToJson_(const ZelSharedPtr* record, ZelJson* array)
{
    ZelJson object;
    if (!ZelJsonConstructObject(&object, array->allocator))
        return ZEL_FALSE;
    // The level indexes a table of ten names, so only 0 to 9 may reach it. For any other value the
    // "level" key is left out and the record is still sent. A change to the table needs the same
    // change to this bound.
    int32_t level = ZelLogStoredRecordGetLevel(record);
    ZelBool ok =
        ZelJsonObjectSetUint64(&object, "index", ZelLogStoredRecordGetIndex(record)) &&
        ZelJsonObjectSetInt64(&object, "category", ZelLogStoredRecordGetCategory(record)) &&
        ZelJsonObjectSetString(&object, "categoryName",
                               ZelStringCStr(ZelLogStoredRecordGetCategoryName(record))) &&
        ZelJsonObjectSetUint64(&object, "eventTime", (uint64_t)ZelLogStoredRecordGetTime(record)) &&
        ZelJsonObjectSetString(&object, "file", ZelStringCStr(ZelLogStoredRecordGetFile(record))) &&
        ZelJsonObjectSetString(&object, "functionName",
                               ZelStringCStr(ZelLogStoredRecordGetFunctionName(record))) &&
        (level < 0 || level > 9 || ZelJsonObjectSetString(&object, "level", kLevelNames_[level])) &&
        ZelJsonObjectSetInt64(&object, "line", ZelLogStoredRecordGetLine(record)) &&
        ZelJsonObjectSetString(&object, "message", ZelStringCStr(ZelLogStoredRecordGetMessage(record))) &&
        ZelJsonObjectSetString(&object, "threadName",
                               ZelStringCStr(ZelLogStoredRecordGetThreadName(record))) &&
        ZelJsonObjectSetInt64(&object, "threadId", ZelLogStoredRecordGetThreadId(record)) &&
        ZelJsonArrayAppend(array, &object);
    ZelJsonDestruct(&object);
    return ok;
}

/* Decimal digits only; anything else counts as absent. */
static ZelBool QuiloEndpointParseUint64_(const char* text, uint64_t* out)
{
    if (!text || !*text)
        return ZEL_FALSE;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p)
    {
        // Tested before multiplying, so the sum cannot wrap. The bound is 1844674407370955160:
        // times 10 plus 9 gives 18446744073709551609, which still fits. It ignores the actual
        // digit, so the six largest 64-bit values, from 18446744073709551610 on, are refused too.
        if (*p < '0' || *p > '9' || value > (UINT64_MAX - 9) / 10)
            return ZEL_FALSE;
        value = value * 10 + (uint64_t)(*p - '0');
    }
    *out = value;
    return ZEL_TRUE;
}

// Answers one query from the record buffer with a JSON object holding the records and a nextIndex,
// which a client passes back as index to go on from there. The allocator is taken from the output
// string, which must therefore be constructed already.
ZelBool QuiloEndpointDebugServerGetRecords_(ZelLogRecordBuffer* memory, const ZelUri* query, ZelString* out)
{
    ZelAllocator* allocator = out->allocator;
    uint64_t index = 0;
    // The result is ignored on purpose: the parser writes only on success, so a missing or
    // malformed index leaves 0.
    QuiloEndpointParseUint64_(ZelUriGetQueryParameterCStr(query, "index"), &index);
    const char* maxText = ZelUriGetQueryParameterCStr(query, "maxRecords");
    uint64_t maxRecords = UINT64_MAX;
    // A missing or malformed maxRecords leaves the maximum value and limited false, so no trimming
    // takes place below.
    ZelBool limited = QuiloEndpointParseUint64_(maxText, &maxRecords);
    const char* bodyFilter = ZelUriGetQueryParameterCStr(query, "bodyFilter");
    const char* notInBodyFilter = ZelUriGetQueryParameterCStr(query, "notInBodyFilter");
    const char* levelCategoryFilter = ZelUriGetQueryParameterCStr(query, "levelCategoryFilter");

    ZelVector<ZelSharedPtr> records;
    ZelVectorConstructDefault(&records, allocator);
    uint64_t nextIndex = index;
    // With maxRecords=0 the buffer is not asked at all: the reply has an empty list, and nextIndex
    // equals the index that was sent.
    if (!limited || maxRecords > 0)
    {
        /* The buffer hands one record more than asked and skips the rest; keep the limit and resume
           after the last record sent. */
        nextIndex = ZelLogRecordBufferGetRecords(memory, index, maxRecords, bodyFilter, notInBodyFilter,
                                                 levelCategoryFilter, &records);
        if (limited && ZelVectorSize(&records) > maxRecords)
        {
            // With maxRecords=2 and records 5, 6 and 7 handed over, 5 and 6 stay and nextIndex
            // becomes 6. The limit is at least 1 here, so a last record exists, and it is below
            // the vector's size, so the cast loses nothing.
            ZelVectorResize(&records, (size_t)maxRecords, (const ZelSharedPtr*)NULL);
            nextIndex = ZelLogStoredRecordGetIndex(ZelVectorBack(&records));
        }
    }

    ZelJson reply, array;
    ZelBool ok = ZelJsonConstructObject(&reply, allocator) != NULL;
    if (!ok)
    {
        ZelVectorDestruct(&records);
        return ZEL_FALSE;
    }
    ok = ZelJsonConstructArray(&array, allocator) != NULL;
    for (size_t i = 0; ok && i < ZelVectorSize(&records); ++i)
        ok = QuiloEndpointDebugServerRecordToJson_(&records.begin[i], &array);
    // The query is echoed beside the records, leaving out absent parameters. index goes back as
    // the parsed number, but maxRecords as its original text, so a malformed value is echoed even
    // though it set no limit.
    ok = ok && ZelJsonObjectSetUint64(&reply, "index", index) &&
         ZelJsonObjectSetUint64(&reply, "nextIndex", nextIndex) &&
         (!bodyFilter || ZelJsonObjectSetString(&reply, "bodyFilter", bodyFilter)) &&
         (!maxText || ZelJsonObjectSetString(&reply, "maxRecords", maxText)) &&
         (!notInBodyFilter || ZelJsonObjectSetString(&reply, "notInBodyFilter", notInBodyFilter)) &&
         (!levelCategoryFilter ||
          ZelJsonObjectSetString(&reply, "levelCategoryFilter", levelCategoryFilter)) &&
         ZelJsonObjectSet(&reply, "records", &array) && ZelJsonSerialize(&reply, out);
    ZelJsonDestruct(&array);
    ZelJsonDestruct(&reply);
    ZelVectorDestruct(&records);
    return ok;
}

// Accepts dotted script names of 1 to 64 characters. The start flag is true at the beginning and
// after each dot, where a digit or another dot is refused. So "app.on1" passes, while "1a" and
// "a..b" fail inside the loop and "a." fails at the end, because start is still true.
ZelBool QuiloEndpointDebugServerIsCallbackName_(const char* name)
{
    size_t length = strlen(name);
    if (length == 0 || length > 64)
        return ZEL_FALSE;
    ZelBool start = ZEL_TRUE;
    for (size_t i = 0; i < length; ++i)
    {
        char c = name[i];
        ZelBool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        ZelBool digit = c >= '0' && c <= '9';
        if (c == '.' && !start)
        {
            start = ZEL_TRUE;
            continue;
        }
        if (!(letter || (digit && !start)))
            return ZEL_FALSE;
        start = ZEL_FALSE;
    }
    return !start;
}

// Handles requests whose first path segment is logRecords in any letter case; for other paths it
// returns without touching the response. userData is the debug server struct, whose buffer and
// allocator must stay valid while the HTTP server runs.
void QuiloEndpointDebugServerOnRequest_(ZelHttpServer* server, ZelHttpRequest* request,
                                        ZelHttpResponse* response, void* userData)
{
    (void)server;
    QuiloEndpointDebugServer* debug = static_cast<QuiloEndpointDebugServer*>(userData);
    const ZelUri* uri = ZelHttpRequestGetUri(request);
    if (ZelVectorSize(&uri->pathSegments) == 0 ||
        strcasecmp(ZelStringCStr(&uri->pathSegments.begin[0].name), "logRecords") != 0)
        return;
    const char* callback = ZelUriGetQueryParameterCStr(uri, "callback");
    if (callback && !QuiloEndpointDebugServerIsCallbackName_(callback))
    {
        /* Only a script function name may wrap the records: anything else could inject script. */
        ZelHttpResponseSetStatusCode(response, 400);
        return;
    }
    ZelString json, body;
    ZelStringConstructDefault(&json, debug->allocator);
    ZelStringConstructDefault(&body, debug->allocator);
    if (QuiloEndpointDebugServerGetRecords_(&debug->memory, uri, &json))
    {
        ZelHttpResponseSetStatusCode(response, 200);
        // With a callback name the JSON is wrapped as a call, name(json), and sent as script;
        // without one it goes out as plain JSON. If the wrapping fails, the last branch replaces
        // the 200 set above with 500.
        if (callback && ZelStringAssignFormatted(&body, "%s(%s)", callback, ZelStringCStr(&json)))
            ZelHttpResponseSetContentString(response, "text/javascript", &body);
        else if (!callback)
            ZelHttpResponseSetContentString(response, "application/json", &json);
        else
            ZelHttpResponseSetStatusCode(response, 500);
        // Tells caches to check back before reusing a reply, since the same address gives
        // different records as the log grows.
        ZelHttpResponseAddHeader(response, "Cache-Control", "no-cache");
    }
    else
        ZelHttpResponseSetStatusCode(response, 500);
    ZelStringDestruct(&body);
    ZelStringDestruct(&json);
}

// Builds the buffer, then the HTTP server that reads it, then adds the buffer's listener to the
// log. Each failure undoes the earlier steps in reverse. The running flag is left to the caller,
// which sets it on success.
static ZelBool QuiloEndpointStartDebugServer_(QuiloEndpointImpl* impl, uint32_t port)
{
    QuiloEndpointDebugServer* debug = &impl->debugLogServer;
    debug->allocator = impl->allocator;
    QuiloTransport* transport = QuiloClientGetTransport();
    // The port is narrowed to 16 bits further down, where 65536 would silently turn into 0, so
    // larger values are refused before anything is built.
    if (!transport || port > 65535)
        return ZEL_FALSE;
    if (!ZelLogRecordBufferConstruct(&debug->memory, 1000, impl->allocator))
        return ZEL_FALSE;
    /* Loopback only: the records can hold what the user typed and where they connect. */
    ZelSocketAddress loopback;
    memset(&loopback, 0, sizeof(loopback));
    loopback.family = ZEL_AF_INET;
    loopback.address[0] = 127;
    loopback.address[3] = 1;
    ZelTransportAddress local;
    if (!QuiloTransportBuildLocalTransportAddressFromIpAddress(transport, &local, &loopback, (uint16_t)port,
                                                               0, NULL, 0))
    {
        ZelLogRecordBufferDestruct(&debug->memory);
        return ZEL_FALSE;
    }
    ZelBool ok = ZelHttpServerConstruct(&debug->http, QuiloTransportGetTcpTransport(transport), &local,
                                        QuiloEndpointDebugServerOnRequest_, debug, impl->allocator) != NULL;
    // The address is needed only while the server is constructed, so it is released here for both
    // outcomes.
    ZelTransportAddressDestruct(&local);
    if (!ok)
    {
        ZelLogRecordBufferDestruct(&debug->memory);
        return ZEL_FALSE;
    }
    // The port is read back from the bound socket, because it can differ from the one requested,
    // as when 0 asks the system to choose. It stays 0 if the address cannot be read.
    debug->port = 0;
    ZelTransportAddress bound;
    if (ZelHttpEndpointGetLocalAddress(&debug->http.endpoint, &bound))
    {
        debug->port = bound.socketAddress.port;
        ZelTransportAddressDestruct(&bound);
    }
    ZelLogListener* listener = ZelLogRecordBufferGetListener(&debug->memory);
    ZelLogListenerApplyFilter(listener, "warning", ZEL_FALSE);
    if (!ZelLogAddListener(listener))
    {
        ZelHttpServerDestruct(&debug->http);
        ZelLogRecordBufferDestruct(&debug->memory);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The order matters. The HTTP server goes first because its request handler reads the buffer; then
// the listener leaves the log, so no new record is sent to it; only then is the buffer destroyed.
// Call it only while the server is running.
void QuiloEndpointStopDebugServer_(QuiloEndpointImpl* impl)
{
    QuiloEndpointDebugServer* debug = &impl->debugLogServer;
    ZelHttpServerDestruct(&debug->http);
    ZelLogRemoveListener(ZelLogRecordBufferGetListener(&debug->memory));
    ZelLogRecordBufferDestruct(&debug->memory);
    impl->debugLogServerRunning = 0;
}

/* Every recorded local renderer, then every view renderer, shows its debug display or stops. */
static void QuiloEndpointSetRenderersDebug_(QuiloEndpointImpl* impl, ZelBool on)
{
    {
        // The inner scope releases the device lock before the renderer lock is taken, so this
        // function never holds the two together and sets no lock order between them.
        ZelMutexHold hold(&impl->deviceLock);
        for (ZelSharedPtr* r = impl->localRenderers.begin; r != impl->localRenderers.end; ++r)
            QuiloLocalRendererSetDebug(r, on);
    }
    ZelMutexHold hold(&impl->rendererLock);
    for (ZelSharedPtr* r = impl->viewRenderers.begin; r != impl->viewRenderers.end; ++r)
        QuiloLocalRendererSetDebug(r, on);
}

ZelBool QuiloEndpointIsDebugEnabled(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return Impl_(endpoint)->debugEnabled;
}

// Can be called again while debugging is on: the port is then ignored, because the server already
// runs, and only the filter is applied. A refused filter falls back to "warning" and does not make
// the call fail.
ZelBool QuiloEndpointEnableDebug(QuiloEndpoint* endpoint, uint32_t port, const char* logFilter)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl->debugLogServerRunning && !QuiloEndpointStartDebugServer_(impl, port))
        return ZEL_FALSE;
    impl->debugLogServerRunning = 1;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointEnableDebug port: %d filter: %s", (int)port,
                     logFilter ? logFilter : "");
    ZelLogListener* listener = ZelLogRecordBufferGetListener(&impl->debugLogServer.memory);
    if (logFilter && !QuiloEndpointApplyFilter_(listener, logFilter))
        ZelLogListenerApplyFilter(listener, "warning", ZEL_FALSE);
    // The steps below are for the change from off to on. Stopping here keeps a repeated call from
    // setting the renderers again or logging the statistics twice.
    if (impl->debugEnabled)
        return ZEL_TRUE;
    QuiloEndpointSetRenderersDebug_(impl, ZEL_TRUE);
    impl->debugEnabled = 1;
    ZelLogSetObscureMode(0);
    QuiloEndpointStatisticsRun(endpoint);
    return ZEL_TRUE;
}

void QuiloEndpointStatisticsRun(QuiloEndpoint* endpoint)
{
    const ZelString* json = QuiloEndpointGetStatsJson(endpoint);
    /* The text is the message itself, never a format: it holds names from outside. */
    ZelLogPrint(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__, "QuiloEndpointStatisticsRun",
                json != NULL ? ZelStringCStr(json) : "");
}

// Undoes what enabling did: obscure mode goes back on, the renderers leave debug display and the
// server stops. It does nothing when debugging is already off, so it can be repeated.
void QuiloEndpointDisableDebug(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl->debugEnabled)
        return;
    impl->debugEnabled = 0;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointDisableDebug");
    ZelLogSetObscureMode(1);
    QuiloEndpointSetRenderersDebug_(impl, ZEL_FALSE);
    if (impl->debugLogServerRunning)
        QuiloEndpointStopDebugServer_(impl);
}

ZelBool QuiloEndpointSetDebugFilter(QuiloEndpoint* endpoint, const char* filter)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    // The buffer exists only while the server runs, so this test must come before its listener is
    // used. A null filter then succeeds without a change.
    if (!impl->debugLogServerRunning)
        return ZEL_FALSE;
    if (!filter ||
        QuiloEndpointApplyFilter_(ZelLogRecordBufferGetListener(&impl->debugLogServer.memory), filter))
        return ZEL_TRUE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid debug log filter");
    return ZEL_FALSE;
}

uint16_t QuiloEndpointGetDebugPort(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return 0;
    // Stopping the server does not reset the stored port, so the running flag decides whether it
    // still counts. A result of 0 means no endpoint, no running server, or a bound address that
    // could not be read.
    return impl->debugLogServerRunning ? impl->debugLogServer.port : 0;
}
