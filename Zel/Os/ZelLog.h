#ifndef ZEL_OS_ZELLOG_H
#define ZEL_OS_ZELLOG_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelTypes.h"

#include <stdarg.h>

/* Most severe first; a level also enables every more severe one in filters. */
enum
{
    ZEL_LOGLEVEL_FATAL = 0,
    ZEL_LOGLEVEL_ERROR = 1,
    ZEL_LOGLEVEL_WARNING = 2,
    ZEL_LOGLEVEL_INFO = 3,
    ZEL_LOGLEVEL_DEBUG = 4,
    ZEL_LOGLEVEL_SENT = 5,
    ZEL_LOGLEVEL_RECEIVED = 6,
    ZEL_LOGLEVEL_ENTER = 7,
    ZEL_LOGLEVEL_LEAVE = 8,
    ZEL_LOGLEVEL_INVALID = 9
};

#define ZEL_LOG_LEVEL_COUNT 9
#define ZEL_LOG_CATEGORY_MAX 512
/* Bits 0-8: every level. */
#define ZEL_LOG_LEVELS_ALL 0x1FFu

/* Owned by whoever calls the listener; a listener that keeps anything copies it. */
typedef struct ZelLogRecord
{
    int32_t level;
    uint32_t category;
    const char* file;
    int32_t line;
    const char* function;
    const char* message;
    const char* threadName;
    uint32_t threadId;
    ZelTime time; /* wall time */
} ZelLogRecord;

typedef struct ZelLogListener ZelLogListener;
typedef void (*ZelLogListenerCallback)(ZelLogListener* listener, const ZelLogRecord* record);

struct ZelLogListener
{
    ZelLogListenerCallback callback;
    ZelBitVector levelCategories[ZEL_LOG_LEVEL_COUNT]; /* indexed by category number */
    uint64_t levelSummary; /* bit i while levelCategories[i] is not empty */
    ZelBitVector categorySummary; /* wanted at one level at least */
    uint8_t header; /* record texts carry time, level, category and thread */
    void* userData;
};

typedef void (*ZelLogPrinter)(void* userData, const char* format, va_list args);

typedef struct ZelString ZelString;

ZelBool ZelLogInitialize(void);
void ZelLogUninitialize(void);

const char* ZelLogLevelGetName(int32_t level);
int32_t ZelLogLevelFromName(const char* name);
int32_t ZelLogLevelNormalize(int32_t level);

/* The same name always gives the same number; -1 once 512 categories exist. */
int ZelLogRegisterCategory(const char* name, const char* description);
int ZelLogFindCategory(const char* name);
int ZelLogCheckCategory(int category);
uint32_t ZelLogGetCategoryCount(void);
const char* ZelLogGetCategoryName(int category);
const char* ZelLogGetCategoryDescription(int category);
/* Appends copies in number order; false when a copy cannot be appended (the earlier ones stay). */
ZelBool ZelLogGetCategoryNames(ZelVector<ZelString>* names);

ZelLogListener* ZelLogListenerConstruct(ZelLogListener* listener, ZelLogListenerCallback callback, void* userData,
                                        ZelAllocator* allocator);
void ZelLogListenerDestruct(ZelLogListener* listener);
ZelBool ZelLogAddListener(ZelLogListener* listener);
ZelBool ZelLogRemoveListener(ZelLogListener* listener);

void ZelLogPrint(int32_t level, int category, const char* file, int32_t line, const char* function,
                 const char* message);
void ZelLogPrintf(int32_t level, int category, const char* file, int32_t line, const char* function,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));
void ZelLogVPrintf(int32_t level, int category, const char* file, int32_t line, const char* function,
                   const char* format, va_list args) __attribute__((format(printf, 6, 0)));
ZelBool ZelLogIsEnabled(int32_t level, int category);

/* Warnings and errors from one place in the code: in each ZEL_LOG_FLOOD_WINDOW the same line goes out
 * ZEL_LOG_FLOOD_BURST times and the place ZEL_LOG_FLOOD_PLACE_BURST times; after the window one line
 * gives the count of those left out. */
#define ZEL_LOG_FLOOD_BURST 10u
#define ZEL_LOG_FLOOD_PLACE_BURST 100u
#define ZEL_LOG_FLOOD_WINDOW 5000000000LL /* ns */
/* Off after start: a module's own tests see every line. The client module turns it on. The clock
 * measures the windows (NULL: the system's monotonic clock); every count so far is dropped. */
void ZelLogSetFloodSummary(ZelBool on, ZelTime (*clock)(void));

#define ZEL_LOG(level, category, ...) \
    ZelLogPrintf((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* Category sets and listener configuration. A set given to a listener must be uniform outside the
 * registered categories (all set or all clear there); a level mask must have bits 9-63 all equal.
 * Sets that grow take storage from their own allocator (the listener's for its sets); a change that
 * cannot grow one returns false. */
ZelBitVector* ZelLogCategorySetConstructEmpty(ZelBitVector* set, ZelAllocator* allocator);
/* NULL for a number outside 0-511, or when the set cannot grow (nothing is then left to destruct). */
ZelBitVector* ZelLogCategorySetConstructOne(ZelBitVector* set, int category, ZelAllocator* allocator);
ZelBool ZelLogCategorySetAssignRegistered(ZelBitVector* set);

ZelBool ZelLogListenerSetLevelCategory(ZelLogListener* listener, int32_t level, int category, ZelBool enable);
ZelBool ZelLogListenerSetCategoriesForLevel(ZelLogListener* listener, const ZelBitVector* set, int32_t level);
ZelBool ZelLogListenerAddCategoriesForLevel(ZelLogListener* listener, const ZelBitVector* set, int32_t level);
ZelBool ZelLogListenerRemoveCategoriesForLevel(ZelLogListener* listener, const ZelBitVector* set,
                                               int32_t level);
ZelBool ZelLogListenerSetLevelsForCategory(ZelLogListener* listener, uint64_t levels, int category);
ZelBool ZelLogListenerAddLevelsForCategory(ZelLogListener* listener, uint64_t levels, int category);
ZelBool ZelLogListenerRemoveLevelsForCategory(ZelLogListener* listener, uint64_t levels, int category);
ZelBool ZelLogListenerDisableAll(ZelLogListener* listener);
ZelBool ZelLogListenerIsEnabled(ZelLogListener* listener, int32_t level, int category);
uint64_t ZelLogListenerGetLevelsForCategory(ZelLogListener* listener, int category);
ZelBool ZelLogListenerGetCategoriesForLevel(ZelLogListener* listener, int32_t level, ZelBitVector* set);
uint64_t ZelLogListenerGetLevels(ZelLogListener* listener);
ZelBool ZelLogListenerGetCategories(ZelLogListener* listener, ZelBitVector* set);
/* Tokens such as "warning", "=sent", "-debug", "info@ZelMemory"; false at the first bad token. */
ZelBool ZelLogListenerApplyFilter(ZelLogListener* listener, const char* filter, ZelBool keepExisting);
/* Returns the length the whole text needs; the buffer holds a terminated prefix. */
size_t ZelLogListenerGetFilterCStr(ZelLogListener* listener, char* buffer, size_t room);
/* Appends the filter text; false, with the string unchanged, when it cannot grow. */
ZelBool ZelLogListenerGetFilter(ZelLogListener* listener, ZelString* filter);

void ZelLogRecordFormat(const ZelLogRecord* record, ZelBool header, ZelBool singleLine, ZelLogPrinter printer,
                        void* userData);

int32_t ZelLogGetObscureMode(void);
void ZelLogSetObscureMode(int32_t mode);
/* Mode 1: the output becomes 40 lower-case hex digits of a keyed digest of the input, the same
 * for the same text within one run. Otherwise a copy. NULL when the output cannot be written
 * (with mode 1 it is then empty, never the clear text). */
ZelString* ZelLogObscureString(const ZelString* input, ZelString* output);

/* Outside text (a peer's name, reason phrase or software) as a log line may carry it: printable
 * ASCII as it is, the backslash and every other byte as \xNN, so that it can neither end the line
 * nor reach a terminal as a control sequence. Cut after the last byte that fits; returns out. */
const char* ZelLogEscapeText(const void* text, size_t length, char* out, size_t size);

/* The escaped text of one log call, on the stack; longer text is cut. */
#define ZEL_LOG_ESCAPED_TEXT_MAX 256u
struct ZelLogEscaped
{
    char text[4 * ZEL_LOG_ESCAPED_TEXT_MAX + 1];
    ZelLogEscaped(const void* bytes, size_t length) { ZelLogEscapeText(bytes, length, text, sizeof text); }
};

#endif
