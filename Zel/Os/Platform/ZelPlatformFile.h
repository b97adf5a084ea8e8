#ifndef ZEL_OS_PLATFORM_ZELPLATFORMFILE_H
#define ZEL_OS_PLATFORM_ZELPLATFORMFILE_H

#include "Zel/Os/ZelTypes.h"

#include <stdarg.h>

/* The C library's buffered stream, kept opaque so that no engine header pulls in stdio. */
typedef struct ZelPlatformStream ZelPlatformStream;

enum
{
    ZEL_PLATFORM_STREAM_INPUT = 0,
    ZEL_PLATFORM_STREAM_OUTPUT = 1,
    ZEL_PLATFORM_STREAM_ERROR = 2
};

/* Every failing call leaves its cause in the error number that ZelPlatformFileLastError reads. */
int ZelPlatformFileLastError(void);
/* The text of an error number in the caller's buffer; false when the library has none. */
ZelBool ZelPlatformFileErrorText(int error, char* buffer, size_t room);

/* Mode texts as "r", "wb", "a+t"; a "t" is dropped. A writer refuses links and others' files. */
ZelPlatformStream* ZelPlatformFileOpen(const char* path, const char* modeText);
ZelBool ZelPlatformFileClose(ZelPlatformStream* stream);
ZelPlatformStream* ZelPlatformFileStandard(int which);

size_t ZelPlatformFileRead(ZelPlatformStream* stream, void* buffer, size_t n);
/* The next byte, or -1 at the end of the stream or on error. */
int ZelPlatformFileReadByte(ZelPlatformStream* stream);
size_t ZelPlatformFileWrite(ZelPlatformStream* stream, const void* bytes, size_t n);
int ZelPlatformFileVPrintf(ZelPlatformStream* stream, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
ZelBool ZelPlatformFileFlush(ZelPlatformStream* stream);
ZelBool ZelPlatformFileHasError(ZelPlatformStream* stream);
ZelBool ZelPlatformFileAtEnd(ZelPlatformStream* stream);

/* -1 on failure. */
int64_t ZelPlatformFileTell(ZelPlatformStream* stream);
ZelBool ZelPlatformFileSeek(ZelPlatformStream* stream, int64_t position);
ZelBool ZelPlatformFileSeekEnd(ZelPlatformStream* stream);

/* Replaces an existing target and moves across file systems. */
ZelBool ZelPlatformFileRename(const char* oldPath, const char* newPath);
ZelBool ZelPlatformFileDelete(const char* path);

#endif
