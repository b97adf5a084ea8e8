#include "Zel/Os/ZelLogFile.h"

#include "Zel/Os/Platform/ZelPlatformLogFile.h"

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelVector.h"

#include <string.h>

static const int64_t kNoPeriod_ = INT64_MAX;

/* The extension starts at the last dot of the file's own name, unless that dot begins or ends
 * the name: a dot in a directory name must not move the older files into another directory. */
static void ZelLogFileSplitPath_(const ZelString* path, uint32_t* baseLength, const char** extension)
{
    const char* text = ZelStringCStr(path);
    uint32_t length = ZelStringLength(path);
    const char* slash = strrchr(text, '/');
    const char* name = slash ? slash + 1 : text;
    const char* dot = strrchr(name, '.');
    if (dot && dot != name && dot != text + length - 1)
    {
        *baseLength = (uint32_t)(dot - text);
        *extension = dot;
    }
    else
    {
        *baseLength = length;
        *extension = "";
    }
}

static ZelBool ZelLogFileNameFor_(const ZelLogFile* sink, size_t index, ZelString* name)
{
    uint32_t baseLength;
    const char* extension;
    ZelLogFileSplitPath_(&sink->path, &baseLength, &extension);
    return ZelStringAssignFormatted(name, "%.*s-%zu%s", (int)baseLength, ZelStringCStr(&sink->path), index,
                                    extension) != NULL;
}

/* Older files move up one index and the current file becomes index 0; missing ones are normal. */
static void ZelLogFileRollOver_(ZelLogFile* sink)
{
    uint32_t n = sink->fileCount;
    ZelString from, to;
    if (!ZelStringConstructDefault(&from, sink->allocator))
        return;
    if (!ZelStringConstructDefault(&to, sink->allocator))
    {
        ZelStringDestruct(&from);
        return;
    }
    if (ZelLogFileNameFor_(sink, n - 2, &to))
        ZelFileDelete(ZelStringCStr(&to));
    for (size_t i = n - 2; i > 0; --i)
        if (ZelLogFileNameFor_(sink, i - 1, &from) && ZelLogFileNameFor_(sink, i, &to))
            ZelPlatformLogFileRename(ZelStringCStr(&from), ZelStringCStr(&to));
    if (ZelLogFileNameFor_(sink, 0, &to))
        ZelPlatformLogFileRename(ZelStringCStr(&sink->path), ZelStringCStr(&to));
    ZelStringDestruct(&to);
    ZelStringDestruct(&from);
}

static void ZelLogFileRestart_(ZelLogFile* sink)
{
    if (sink->fileCount == 0)
    {
        /* The high-water mark stays, so the next pass blanks what this one leaves behind. */
        ZelFileSetPosition(&sink->file, 0);
        return;
    }
    sink->highWaterMark = 0;
    ZelFileClose(&sink->file);
    if (sink->fileCount == 1)
        ZelFileDelete(ZelStringCStr(&sink->path));
    else
        ZelLogFileRollOver_(sink);
    sink->open = ZelFileOpen(&sink->file, ZelStringCStr(&sink->path), ZEL_FILEMODE_WRITE) ? 1 : 0;
}

static void ZelLogFilePrint_(void* userData, const char* format, va_list args)
{
    ZelFileVPrintf(static_cast<ZelFile*>(userData), format, args);
}

static void ZelLogFileCallback_(ZelLogListener* listener, const ZelLogRecord* record)
{
    ZelLogFile* sink = static_cast<ZelLogFile*>(listener->userData);
    /* The sink's own failures are logged while it writes; they must not land in its file. */
    if (sink->busy)
        return;
    sink->busy = 1;
    if (!sink->open)
        return;

    ZelLogRecordFormat(record, listener->header, ZEL_FALSE, ZelLogFilePrint_, &sink->file);
    ZelFileFlush(&sink->file);
    int64_t position = ZelFileGetPosition(&sink->file);
    if (position < 0)
    {
        ZelLogFileRestart_(sink);
        sink->busy = 0;
        return;
    }
    if ((uint64_t)position > sink->highWaterMark)
        sink->highWaterMark = (uint64_t)position;

    if (sink->sizeLimit >= 0 && position > sink->sizeLimit)
    {
        for (uint64_t left = sink->highWaterMark - (uint64_t)position; left > 0;)
        {
            int width = left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
            if (ZelFilePrintf(&sink->file, "%*s", width, "") < 0)
                break;
            left -= (uint64_t)width;
        }
        ZelFilePrintf(&sink->file, "### END FILE SIZE LIMIT ###\n");
        ZelLogFileRestart_(sink);
    }
    /* A period of zero cannot divide time, so it means no time limit. */
    else if (sink->timeLimit != ZEL_LOG_FILE_NO_TIME_LIMIT && sink->timeLimit != 0)
    {
        int64_t period = (record->time - sink->startTime) / sink->timeLimit;
        if (sink->currentPeriod == kNoPeriod_)
            sink->currentPeriod = period;
        else if (period != sink->currentPeriod)
        {
            ZelFilePrintf(&sink->file, "### END TIME LIMIT ###\n");
            sink->currentPeriod = period;
            ZelLogFileRestart_(sink);
        }
    }
    sink->busy = 0;
}

ZelLogFile* ZelLogFileConstructWithLimits(ZelLogFile* sink, const char* path, int64_t sizeLimit, int64_t timeLimit,
                                          uint32_t fileCount, ZelAllocator* allocator)
{
    sink->allocator = allocator;
    if (!ZelLogListenerConstruct(&sink->listener, ZelLogFileCallback_, sink, allocator))
        return NULL;
    sink->sizeLimit = sizeLimit;
    sink->highWaterMark = 0;
    sink->busy = 0;
    if (!ZelStringConstructCStr(&sink->path, path ? path : "", allocator))
    {
        ZelLogListenerDestruct(&sink->listener);
        return NULL;
    }
    sink->startTime = ZelTimeGetCurrentWallTime();
    sink->timeLimit = timeLimit;
    sink->currentPeriod = kNoPeriod_;
    sink->fileCount = fileCount;
    ZelFileConstructDefault(&sink->file, allocator);
    if (fileCount >= 2)
        ZelLogFileRollOver_(sink);
    if (!ZelFileOpen(&sink->file, ZelStringCStr(&sink->path), ZEL_FILEMODE_WRITE))
    {
        ZelFileDestruct(&sink->file);
        ZelStringDestruct(&sink->path);
        ZelLogListenerDestruct(&sink->listener);
        return NULL;
    }
    sink->open = 1;
    return sink;
}

ZelLogFile* ZelLogFileConstruct(ZelLogFile* sink, const char* path, int64_t sizeLimit, ZelAllocator* allocator)
{
    return ZelLogFileConstructWithLimits(sink, path, sizeLimit, ZEL_LOG_FILE_NO_TIME_LIMIT, 0, allocator);
}

void ZelLogFileDestruct(ZelLogFile* sink)
{
    if (sink->open)
    {
        ZelFilePrintf(&sink->file, "### END ###\n");
        ZelFileClose(&sink->file);
        sink->open = 0;
    }
    ZelFileDestruct(&sink->file);
    ZelStringDestruct(&sink->path);
    ZelLogListenerDestruct(&sink->listener);
}

ZelLogListener* ZelLogFileGetListener(ZelLogFile* sink)
{
    return &sink->listener;
}

ZelBool ZelLogFileSetSizeLimit(ZelLogFile* sink, int64_t sizeLimit)
{
    sink->sizeLimit = sizeLimit;
    return ZEL_TRUE;
}

int64_t ZelLogFileGetSizeLimit(ZelLogFile* sink)
{
    return sink->sizeLimit;
}

ZelBool ZelLogFileSetTimeLimit(ZelLogFile* sink, int64_t timeLimit)
{
    sink->timeLimit = timeLimit;
    return ZEL_TRUE;
}

int64_t ZelLogFileGetTimeLimit(ZelLogFile* sink)
{
    return sink->timeLimit;
}

ZelBool ZelLogFileSetFileCount(ZelLogFile* sink, uint32_t fileCount)
{
    sink->fileCount = fileCount;
    return ZEL_TRUE;
}

uint32_t ZelLogFileGetFileCount(ZelLogFile* sink)
{
    return sink->fileCount;
}

ZelBool ZelLogFileSetMessageOnly(ZelLogFile* sink, ZelBool messageOnly)
{
    sink->listener.header = messageOnly ? 0 : 1;
    return ZEL_TRUE;
}

ZelBool ZelLogFileGetMessageOnly(ZelLogFile* sink)
{
    return !sink->listener.header;
}

ZelBool ZelLogFileGetFileNames(ZelLogFile* sink, ZelVector<ZelString>* names)
{
    if (!ZelVectorPushBack(names, &sink->path))
        return ZEL_FALSE;
    ZelString name;
    if (!ZelStringConstructDefault(&name, sink->allocator))
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (size_t i = 0; ok && i < sink->fileCount; ++i)
        ok = ZelLogFileNameFor_(sink, i, &name) && ZelVectorPushBack(names, &name);
    ZelStringDestruct(&name);
    return ok;
}
