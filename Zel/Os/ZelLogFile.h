#ifndef ZEL_OS_ZELLOGFILE_H
#define ZEL_OS_ZELLOGFILE_H

#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelString.h"

#define ZEL_LOG_FILE_NO_TIME_LIMIT INT64_MAX

/* Writes records to a file that restarts at a size limit or at the end of each time period,
 * keeping up to a number of older files beside it as "<base>-<index><extension>". */
typedef struct ZelLogFile
{
    ZelAllocator* allocator;
    ZelLogListener listener;
    ZelFile file;
    uint8_t open;
    int64_t sizeLimit; /* bytes; negative: none */
    uint64_t highWaterMark; /* furthest position reached since the file was opened */
    uint8_t busy; /* a record is being written; stays set once the file could not be reopened */
    ZelString path;
    ZelTime startTime;
    int64_t timeLimit; /* period length; ZEL_LOG_FILE_NO_TIME_LIMIT: none */
    int64_t currentPeriod; /* INT64_MAX until the first record */
    uint32_t fileCount; /* files in rotation; 0 rewrites one file in place */
} ZelLogFile;

ZelLogFile* ZelLogFileConstructWithLimits(ZelLogFile* sink, const char* path, int64_t sizeLimit, int64_t timeLimit,
                                          uint32_t fileCount, ZelAllocator* allocator);
ZelLogFile* ZelLogFileConstruct(ZelLogFile* sink, const char* path, int64_t sizeLimit, ZelAllocator* allocator);
void ZelLogFileDestruct(ZelLogFile* sink);
ZelLogListener* ZelLogFileGetListener(ZelLogFile* sink);
ZelBool ZelLogFileSetSizeLimit(ZelLogFile* sink, int64_t sizeLimit);
int64_t ZelLogFileGetSizeLimit(ZelLogFile* sink);
ZelBool ZelLogFileSetTimeLimit(ZelLogFile* sink, int64_t timeLimit);
int64_t ZelLogFileGetTimeLimit(ZelLogFile* sink);
ZelBool ZelLogFileSetFileCount(ZelLogFile* sink, uint32_t fileCount);
uint32_t ZelLogFileGetFileCount(ZelLogFile* sink);
ZelBool ZelLogFileSetMessageOnly(ZelLogFile* sink, ZelBool messageOnly);
ZelBool ZelLogFileGetMessageOnly(ZelLogFile* sink);
/* Appends the current name, then the older files' names for indexes 0 to file count - 1. */
ZelBool ZelLogFileGetFileNames(ZelLogFile* sink, ZelVector<ZelString>* names);

#endif
