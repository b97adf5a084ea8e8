/*
 * Wraps platform streams in ZelFile records that keep a path beside the handle, mainly so that log
 * messages can name the file. A handle other than NULL means open, and the operations test it
 * before they touch the stream. Both ways of opening by path meet in ZelFileOpen_, and closing
 * meets in ZelFileClose_, which resets the record for another open. ZelFileInitialize registers
 * the log category and sets up the three standard files; its calls are counted, and the last
 * matching ZelFileUninitialize destructs those files.
 */
#include "Zel/Os/ZelFile.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelUnicode.h"

#include <atomic>
#include <errno.h>
#include <string.h>

// Stays negative until ZelFileInitialize has registered the category.
static std::atomic<int> gFileCategory_{-1};
static uint32_t gFileStartCount_ = 0;
// Indexed by the ZEL_PLATFORM_STREAM_ constants, while ZelFileInitialize fills it by position: its
// table of names must keep the same order.
static ZelFile gStandardFiles_[3];

/* Only these combinations have a stream mode; read-and-append (5) among others has none. */
static const char* ModeText_(int32_t mode)
{
    // Adding 8 to a text mode gives its binary counterpart: 1 is "rt" and 9 is "rb", 6 is "at" and
    // 14 is "ab".
    switch (mode)
    {
    case 1:
        return "rt";
    case 2:
        return "wt";
    case 3:
        return "r+t";
    case 6:
        return "at";
    case 7:
        return "a+t";
    case 9:
        return "rb";
    case 10:
        return "wb";
    case 11:
        return "rb+";
    case 14:
        return "ab";
    case 15:
        return "ab+";
    default:
        return NULL;
    }
}

/* Valid until the calling thread formats its next error. */
static const char* ZelFileGetSystemErrorText_(int error)
{
    static thread_local char text[1024];
    if (!ZelPlatformFileErrorText(error, text, sizeof text))
        return "FormatMessage failure";
    size_t n = strlen(text);
    // Trailing line ends would break up the log record this text is put into; the test of n covers
    // a text of nothing else.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
    return text;
}

static ZelBool IsUtf8_(const char* path)
{
    // Only the verdict of the conversion matters here; the unit count is discarded.
    uint32_t units = 0;
    return ZelUtf8ToUtf16(path, NULL, 0, &units);
}

static const char* Path_(const ZelFile* file)
{
    return ZelStringCStr(&file->path);
}

// The path is emptied but remains a constructed string, so the record can be opened again and
// still needs ZelFileDestruct.
static void Forget_(ZelFile* file)
{
    file->handle = NULL;
    ZelStringClear(&file->path);
    file->mode = 0;
}

// Expects path and mode to be set already, and the file to be closed.
static ZelBool ZelFileOpen_(ZelFile* file)
{
    const char* text = ModeText_(file->mode);
    // Both checks yield errno values, so a refused mode or path is reported through the same log
    // line as a platform failure, and the platform never receives a NULL mode text.
    int error = !text ? EINVAL : !IsUtf8_(Path_(file)) ? EILSEQ : 0;
    if (error == 0)
    {
        file->handle = ZelPlatformFileOpen(Path_(file), text);
        if (file->handle)
            return ZEL_TRUE;
        error = ZelPlatformFileLastError();
    }
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Error opening file %s: %s", Path_(file),
            ZelFileGetSystemErrorText_(error));
    /* Closed, but the path stays: the messages of later calls name the file that would not open. */
    file->handle = NULL;
    file->mode = 0;
    return ZEL_FALSE;
}

static ZelBool ZelFileClose_(ZelFile* file)
{
    // Closing a file that is not open, or closing it twice, answers false without a log record.
    if (!file->handle)
        return ZEL_FALSE;
    ZelBool closed = ZelPlatformFileClose(file->handle);
    if (!closed)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Error closing file %s: %s", Path_(file),
                ZelFileGetSystemErrorText_(ZelPlatformFileLastError()));
    // The record is reset even when closing failed, so the handle is not used or closed again.
    // This has to follow the log call, which still needs the path.
    Forget_(file);
    return closed;
}

ZelFile* ZelFileConstructDefault(ZelFile* file, ZelAllocator* allocator)
{
    file->allocator = allocator;
    file->handle = NULL;
    file->mode = 0;
    ZelStringConstructDefault(&file->path, allocator);
    return file;
}

ZelFile* ZelFileConstruct(ZelFile* file, const char* path, int32_t mode, ZelAllocator* allocator)
{
    file->allocator = allocator;
    file->handle = NULL;
    file->mode = mode;
    if (!ZelStringConstructCStr(&file->path, path, allocator))
        return NULL;
    if (!ZelFileOpen_(file))
    {
        // The caller gets NULL and must not destruct the record, so the path is released here.
        ZelStringDestruct(&file->path);
        return NULL;
    }
    return file;
}

// The file takes over the stream and closes it in ZelFileClose or ZelFileDestruct; on NULL the
// stream stays with the caller. The name only labels log messages and is not opened or checked.
ZelFile* ZelFileConstructFromHandle(ZelFile* file, ZelPlatformStream* stream, const char* name, int32_t mode,
                                    ZelAllocator* allocator)
{
    if (!ZelStringConstructCStr(&file->path, name, allocator))
        return NULL;
    file->allocator = allocator;
    file->handle = stream;
    file->mode = mode;
    return file;
}

// A failure to close is logged but not returned; call ZelFileClose first where the result matters.
void ZelFileDestruct(ZelFile* file)
{
    ZelFileClose_(file);
    ZelStringDestruct(&file->path);
}

ZelBool ZelFileOpen(ZelFile* file, const char* path, int32_t mode)
{
    // An open file is refused rather than closed implicitly, and keeps its path and mode.
    if (file->handle)
        return ZEL_FALSE;
    if (!ZelStringAssignCStr(&file->path, path))
        return ZEL_FALSE;
    file->mode = mode;
    return ZelFileOpen_(file);
}

ZelBool ZelFileClose(ZelFile* file)
{
    return ZelFileClose_(file);
}

/* A short count at the end of the file is no failure; only the stream's error indicator is. */
static void LogStreamError_(const ZelFile* file, const char* action, int line, const char* function)
{
    // Fetched first, so that the indicator query cannot replace the error code.
    int error = ZelPlatformFileLastError();
    if (ZelPlatformFileHasError(file->handle))
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, gFileCategory_, __FILE__, line, function, "Error %s file %s: %s",
                     action, Path_(file), ZelFileGetSystemErrorText_(error));
}

size_t ZelFileRead(ZelFile* file, void* buffer, size_t n)
{
    if (!file->handle)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to read from closed file %s", Path_(file));
        return 0;
    }
    size_t got = ZelPlatformFileRead(file->handle, buffer, n);
    // A short count may be the end of the file or an error; only an error is logged.
    if (got < n)
        LogStreamError_(file, "reading from", __LINE__, __func__);
    return got;
}

// Reads up to and including the next delimiter and answers the address of the terminator, so the
// result minus buffer is the length. With room 4, "abcdef" and a newline delimiter, the buffer
// ends as "abc": the rest is consumed and lost, not left for the next call.
char* ZelFileReadCStr(ZelFile* file, char* buffer, size_t room, const char* delimiters, uint32_t flags)
{
    if (!file->handle)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to read from closed file %s", Path_(file));
        return NULL;
    }
    if (room == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_,
                "Attempt to read data from file %s into a zero length string", Path_(file));
        return NULL;
    }
    char* at = buffer;
    size_t kept = 0;
    for (;;)
    {
        int byte = ZelPlatformFileReadByte(file->handle);
        if (byte < 0)
        {
            // Input that ends before a delimiter also answers NULL, and the buffer then has no
            // terminator.
            LogStreamError_(file, "reading from", __LINE__, __func__);
            return NULL;
        }
        *at = (char)byte;
        // strchr also finds the terminator of the delimiter string, so without the first test a
        // zero byte in the file would count as a delimiter.
        ZelBool ends = byte != 0 && strchr(delimiters, byte) != NULL;
        /* Past the room the last position is overwritten, and finally the terminator takes it. */
        if ((!ends || (flags & ZEL_FILE_READ_KEEP_DELIMITER)) && kept + 1 < room)
        {
            ++at;
            ++kept;
        }
        if (ends)
        {
            *at = '\0';
            return at;
        }
    }
}

size_t ZelFileWrite(ZelFile* file, const void* bytes, size_t n)
{
    if (!file->handle)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to write to closed file %s", Path_(file));
        return 0;
    }
    size_t put = ZelPlatformFileWrite(file->handle, bytes, n);
    if (put < n)
        LogStreamError_(file, "writing to", __LINE__, __func__);
    return put;
}

// Answers a negative value on failure. The caller keeps charge of args and its va_end, as
// ZelFilePrintf shows.
int ZelFileVPrintf(ZelFile* file, const char* format, va_list args)
{
    if (!file->handle)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to write to closed file %s", Path_(file));
        return -1;
    }
    int put = ZelPlatformFileVPrintf(file->handle, format, args);
    if (put < 0)
        LogStreamError_(file, "writing to", __LINE__, __func__);
    return put;
}

int ZelFilePrintf(ZelFile* file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int put = ZelFileVPrintf(file, format, args);
    va_end(args);
    return put;
}

int64_t ZelFileGetPosition(ZelFile* file)
{
    if (!file->handle)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to get position of closed file %s", Path_(file));
        return -1;
    }
    int64_t position = ZelPlatformFileTell(file->handle);
    if (position < 0)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Error getting position of file %s: %s", Path_(file),
                ZelFileGetSystemErrorText_(ZelPlatformFileLastError()));
    return position < 0 ? -1 : position;
}

ZelBool ZelFileSetPosition(ZelFile* file, int64_t position)
{
    if (!file->handle)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to set position of closed file %s", Path_(file));
        return ZEL_FALSE;
    }
    if (position < 0)
    {
        // The cast matches %lld on platforms where int64_t is a plain long.
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Attempt to set position of file %s to invalid pos %lld",
                Path_(file), (long long)position);
        return ZEL_FALSE;
    }
    if (ZelPlatformFileSeek(file->handle, position))
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Error setting position of file %s: %s", Path_(file),
            ZelFileGetSystemErrorText_(ZelPlatformFileLastError()));
    return ZEL_FALSE;
}

// Measures by seeking to the end and back: at position 10 of a 300-byte file it notes 10, finds
// 300 and returns to 10. A closed file or a failed query also gives 0, so 0 does not prove the
// file empty.
uint64_t ZelFileGetSize(ZelFile* file)
{
    if (!file->handle)
        return 0;
    int64_t position = ZelPlatformFileTell(file->handle);
    if (position < 0 || !ZelPlatformFileSeekEnd(file->handle))
        return 0;
    int64_t size = ZelPlatformFileTell(file->handle);
    ZelPlatformFileSeek(file->handle, position);
    return size < 0 ? 0 : (uint64_t)size;
}

ZelBool ZelFileAtEnd(ZelFile* file)
{
    return file->handle && ZelPlatformFileAtEnd(file->handle);
}

ZelBool ZelFileFlush(ZelFile* file)
{
    if (!file->handle)
        return ZEL_FALSE;
    if (ZelPlatformFileFlush(file->handle))
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Error flushing file %p: %s", (void*)file,
            ZelFileGetSystemErrorText_(ZelPlatformFileLastError()));
    return ZEL_FALSE;
}

// The three standard files are shared records: callers must not destruct them, and they are open
// only after ZelFileInitialize.
ZelFile* ZelFileGetStandardInput(void)
{
    return &gStandardFiles_[ZEL_PLATFORM_STREAM_INPUT];
}

ZelFile* ZelFileGetStandardOutput(void)
{
    return &gStandardFiles_[ZEL_PLATFORM_STREAM_OUTPUT];
}

ZelFile* ZelFileGetStandardError(void)
{
    return &gStandardFiles_[ZEL_PLATFORM_STREAM_ERROR];
}

ZelBool ZelFileRename(const char* oldPath, const char* newPath)
{
    // A path that is not valid UTF-8 fails without a log record, before the platform is called.
    if (!IsUtf8_(oldPath) || !IsUtf8_(newPath))
        return ZEL_FALSE;
    if (ZelPlatformFileRename(oldPath, newPath))
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, gFileCategory_, "Error renaming %s as %s: %s", oldPath, newPath,
            ZelFileGetSystemErrorText_(ZelPlatformFileLastError()));
    return ZEL_FALSE;
}

ZelBool ZelFileDelete(const char* path)
{
    if (!IsUtf8_(path))
        return ZEL_FALSE;
    if (ZelPlatformFileDelete(path))
        return ZEL_TRUE;
    // Logged as DEBUG, not as an error like a failed rename, so callers who depend on the deletion
    // must check the result.
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, gFileCategory_, "Error deleting %s: %s", path,
            ZelFileGetSystemErrorText_(ZelPlatformFileLastError()));
    return ZEL_FALSE;
}

ZelBool ZelFileInitialize(void)
{
    if (gFileStartCount_ > 0)
    {
        ++gFileStartCount_;
        return ZEL_TRUE;
    }
    gFileCategory_ = ZelLogRegisterCategory("ZelFile", "File input and output");
    // The start count is still 0 here, so a later call tries again and ZelFileUninitialize does
    // nothing.
    if (gFileCategory_ < 0)
        return ZEL_FALSE;
    static const struct
    {
        int32_t mode;
        const char* name;
    } kStandard[3] = {{ZEL_FILEMODE_READ, "<standard in>"},
                      {ZEL_FILEMODE_WRITE, "<standard out>"},
                      {ZEL_FILEMODE_WRITE, "<standard error>"}};
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // All three become valid closed files first, so that those not reached when the next loop
    // breaks off can still be used and destructed.
    for (int i = 0; i < 3; ++i)
        ZelFileConstructDefault(&gStandardFiles_[i], allocator);
    for (int i = 0; i < 3; ++i)
        if (!ZelFileConstructFromHandle(&gStandardFiles_[i], ZelPlatformFileStandard(i), kStandard[i].name,
                                        kStandard[i].mode, allocator))
        {
            // The failed construction left no path string, so the record is made a closed file
            // again. Initialization still succeeds, with this and the following standard files
            // closed.
            ZelFileConstructDefault(&gStandardFiles_[i], allocator);
            break;
        }
    gFileStartCount_ = 1;
    return ZEL_TRUE;
}

void ZelFileUninitialize(void)
{
    // The test for 0 keeps a surplus call from wrapping the unsigned count. After two
    // initializations the first call brings it to 1 and returns; the second reaches 0 and goes on
    // to the files.
    if (gFileStartCount_ == 0 || --gFileStartCount_ > 0)
        return;
    for (ZelFile& file : gStandardFiles_)
        ZelFileDestruct(&file);
}
