#ifndef ZEL_OS_ZELFILE_H
#define ZEL_OS_ZELFILE_H

#include "Zel/Os/Platform/ZelPlatformFile.h"
#include "Zel/Os/ZelString.h"

#include <stdarg.h>

#define ZEL_FILEMODE_READ 1
#define ZEL_FILEMODE_WRITE 2
#define ZEL_FILEMODE_APPEND 4
#define ZEL_FILEMODE_BINARY 8

/* ZelFileReadCStr flag: the delimiter that ends a text is stored with it. */
#define ZEL_FILE_READ_KEEP_DELIMITER 1

/* A buffered stream opened by UTF-8 path. Not locked: one thread uses a file object at a time. */
typedef struct ZelFile
{
    ZelAllocator* allocator;
    ZelPlatformStream* handle; /* NULL while closed */
    ZelString path;
    int32_t mode; /* 0 while closed */
} ZelFile;

ZelFile* ZelFileConstructDefault(ZelFile* file, ZelAllocator* allocator);
/* NULL when the path cannot be copied or opened; nothing is left to destruct then. */
ZelFile* ZelFileConstruct(ZelFile* file, const char* path, int32_t mode, ZelAllocator* allocator);
/* The name stands for the stream in messages. */
ZelFile* ZelFileConstructFromHandle(ZelFile* file, ZelPlatformStream* stream, const char* name, int32_t mode,
                                    ZelAllocator* allocator);
void ZelFileDestruct(ZelFile* file);

ZelBool ZelFileOpen(ZelFile* file, const char* path, int32_t mode);
ZelBool ZelFileClose(ZelFile* file);

size_t ZelFileRead(ZelFile* file, void* buffer, size_t n);
/* Reads up to and including the first byte of the delimiter set and stores at most room - 1 bytes of
   the text (the rest of it is consumed); returns a pointer to the terminator, NULL at the end of the
   file before a delimiter, on error, or when room is 0. */
char* ZelFileReadCStr(ZelFile* file, char* buffer, size_t room, const char* delimiters, uint32_t flags);
size_t ZelFileWrite(ZelFile* file, const void* bytes, size_t n);
int ZelFilePrintf(ZelFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ZelFileVPrintf(ZelFile* file, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

/* -1 on error or when closed. */
int64_t ZelFileGetPosition(ZelFile* file);
ZelBool ZelFileSetPosition(ZelFile* file, int64_t position);
/* Keeps the position; 0 when closed. */
uint64_t ZelFileGetSize(ZelFile* file);
ZelBool ZelFileAtEnd(ZelFile* file);
ZelBool ZelFileFlush(ZelFile* file);

ZelFile* ZelFileGetStandardInput(void);
ZelFile* ZelFileGetStandardOutput(void);
ZelFile* ZelFileGetStandardError(void);

ZelBool ZelFileRename(const char* oldPath, const char* newPath);
/* Logs its failure at DEBUG only: callers delete files that may well be missing. */
ZelBool ZelFileDelete(const char* path);

ZelBool ZelFileInitialize(void);
void ZelFileUninitialize(void);

#endif
