/*
 * Implements file streams over stdio; the opaque stream pointer is a FILE pointer cast back and
 * forth. Plain reading opens through fopen, while modes that can write go through a descriptor
 * that is checked before it becomes a stream. Renaming falls back to copying when the two paths
 * lie on different file systems. Causes of failure stay in errno, so ZelPlatformFileLastError has
 * to be called before another library call changes it.
 */
#include "Zel/Os/Platform/ZelPlatformFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static FILE* Stdio_(ZelPlatformStream* stream)
{
    return reinterpret_cast<FILE*>(stream);
}

static ZelPlatformStream* Wrap_(FILE* file)
{
    return reinterpret_cast<ZelPlatformStream*>(file);
}

int ZelPlatformFileLastError(void)
{
    return errno;
}

ZelBool ZelPlatformFileErrorText(int error, char* buffer, size_t room)
{
    if (!buffer || room == 0)
        return ZEL_FALSE;
    /* The GNU form may answer with a static text instead of filling the buffer. */
    const char* text = strerror_r(error, buffer, room);
    if (!text)
        return ZEL_FALSE;
    if (text != buffer)
        snprintf(buffer, room, "%s", text);
    return ZEL_TRUE;
}

/* What the engine writes (logs, recordings) may lie in a directory other users can write to: never
   through a symbolic link, never into another user's file, and nothing is emptied before both are
   known. Non-blocking until then, so that a planted pipe cannot hold the caller. */
static FILE* OpenOwned_(const char* path, const char* mode)
{
    const bool update = strchr(mode, '+') != NULL;
    // O_TRUNC is left out on purpose: truncation waits until the owner is known. With O_NONBLOCK,
    // opening a pipe that has no reader fails at once instead of waiting.
    int flags = (update ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (mode[0] != 'r')
        flags |= O_CREAT;
    if (mode[0] == 'a')
        flags |= O_APPEND;
    int fd = open(path, flags, 0600);
    if (fd < 0)
        return NULL;
    struct stat info;
    int error = 0;
    // The checks use the open descriptor, not the path, so the file examined is the file written.
    // The last step clears O_NONBLOCK and keeps O_APPEND if it was set.
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (info.st_uid != geteuid())
        error = EPERM;
    else if ((mode[0] == 'w' && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) ||
             fcntl(fd, F_SETFL, flags & O_APPEND) != 0)
        error = errno;
    FILE* file = error == 0 ? fdopen(fd, mode) : NULL;
    if (!file)
    {
        // The cause is saved first because close may overwrite errno. The descriptor is still ours
        // here, since fdopen takes it over only on success.
        error = error != 0 ? error : errno;
        close(fd);
        errno = error;
    }
    return file;
}

ZelPlatformStream* ZelPlatformFileOpen(const char* path, const char* modeText)
{
    char mode[8];
    size_t n = 0;
    // Drops the text flag, so "rt" becomes "r" and "w+t" becomes "w+"; at most seven characters
    // are kept.
    for (const char* c = modeText; *c && n + 1 < sizeof mode; ++c)
        if (*c != 't')
            mode[n++] = *c;
    mode[n] = '\0';
    // "r+" can write, so it takes the checked path too, but without O_CREAT a missing file still
    // fails.
    if (mode[0] == 'r' && !strchr(mode, '+'))
        return Wrap_(fopen(path, mode));
    return Wrap_(OpenOwned_(path, mode));
}

static ZelBool IsStandard_(FILE* file)
{
    return file == stdin || file == stdout || file == stderr;
}

// A standard output stream is only flushed, and standard input succeeds with nothing done. Any
// other stream is gone after fclose, even when the result is false.
ZelBool ZelPlatformFileClose(ZelPlatformStream* stream)
{
    FILE* file = Stdio_(stream);
    /* The process's own streams outlive every file object that wraps them. */
    if (IsStandard_(file))
        return file == stdin || fflush(file) == 0;
    return fclose(file) == 0;
}

ZelPlatformStream* ZelPlatformFileStandard(int which)
{
    switch (which)
    {
    case ZEL_PLATFORM_STREAM_INPUT:
        return Wrap_(stdin);
    case ZEL_PLATFORM_STREAM_OUTPUT:
        return Wrap_(stdout);
    case ZEL_PLATFORM_STREAM_ERROR:
        return Wrap_(stderr);
    default:
        return NULL;
    }
}

size_t ZelPlatformFileRead(ZelPlatformStream* stream, void* buffer, size_t n)
{
    return fread(buffer, 1, n, Stdio_(stream));
}

int ZelPlatformFileReadByte(ZelPlatformStream* stream)
{
    int c = getc(Stdio_(stream));
    // getc returns bytes as 0 to 255, so a 0xFF byte gives 255 and cannot be taken for the -1 of
    // end or error.
    return c == EOF ? -1 : c;
}

size_t ZelPlatformFileWrite(ZelPlatformStream* stream, const void* bytes, size_t n)
{
    return fwrite(bytes, 1, n, Stdio_(stream));
}

int ZelPlatformFileVPrintf(ZelPlatformStream* stream, const char* format, va_list args)
{
    return vfprintf(Stdio_(stream), format, args);
}

ZelBool ZelPlatformFileFlush(ZelPlatformStream* stream)
{
    return fflush(Stdio_(stream)) == 0;
}

ZelBool ZelPlatformFileHasError(ZelPlatformStream* stream)
{
    return ferror(Stdio_(stream)) != 0;
}

ZelBool ZelPlatformFileAtEnd(ZelPlatformStream* stream)
{
    return feof(Stdio_(stream)) != 0;
}

int64_t ZelPlatformFileTell(ZelPlatformStream* stream)
{
    return (int64_t)ftello(Stdio_(stream));
}

ZelBool ZelPlatformFileSeek(ZelPlatformStream* stream, int64_t position)
{
    return fseeko(Stdio_(stream), (off_t)position, SEEK_SET) == 0;
}

ZelBool ZelPlatformFileSeekEnd(ZelPlatformStream* stream)
{
    return fseeko(Stdio_(stream), 0, SEEK_END) == 0;
}

static ZelBool CopyAll_(int from, int to)
{
    char block[65536];
    for (;;)
    {
        ssize_t got = read(from, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        // A write may take only part of the block: if 4096 of 65536 bytes go out, the next round
        // starts at offset 4096 with 61440 left.
        for (ssize_t done = 0; done < got;)
        {
            ssize_t put = write(to, block + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return ZEL_FALSE;
            done += put;
        }
    }
}

/* Copies beside the target first, so that a failed copy never costs the target its old contents. */
static ZelBool MoveAcrossDevices_(const char* oldPath, const char* newPath)
{
    int from = open(oldPath, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return ZEL_FALSE;
    struct stat info;
    size_t length = strlen(newPath);
    // Eight more bytes hold the seven characters of ".XXXXXX" and the terminator.
    char* temporary = (char*)malloc(length + 8);
    if (fstat(from, &info) != 0 || !temporary)
    {
        int error = errno;
        free(temporary);
        close(from);
        errno = error;
        return ZEL_FALSE;
    }
    memcpy(temporary, newPath, length);
    memcpy(temporary + length, ".XXXXXX", 8);
    int to = mkostemp(temporary, O_CLOEXEC);
    // mkostemp creates the file for its owner alone, so the source's permission bits are copied
    // over explicitly.
    ZelBool moved = to >= 0 && fchmod(to, info.st_mode & 07777) == 0 && CopyAll_(from, to);
    int error = errno;
    // close can be the first to report a failed write, so its result counts before the target is
    // replaced.
    if (to >= 0 && close(to) != 0 && moved)
    {
        moved = ZEL_FALSE;
        error = errno;
    }
    close(from);
    // Both names share a directory, so this rename stays on one file system and swaps the target
    // in a single step.
    if (moved && rename(temporary, newPath) != 0)
    {
        moved = ZEL_FALSE;
        error = errno;
    }
    if (!moved && to >= 0)
        unlink(temporary);
    // The source goes last, once the target is complete. If this fails the result is false, yet
    // the target already has the new contents.
    if (moved && unlink(oldPath) != 0)
    {
        moved = ZEL_FALSE;
        error = errno;
    }
    free(temporary);
    // The cleanup calls above may have changed errno, so the saved cause is put back for the
    // caller.
    errno = error;
    return moved;
}

ZelBool ZelPlatformFileRename(const char* oldPath, const char* newPath)
{
    if (rename(oldPath, newPath) == 0)
        return ZEL_TRUE;
    // Only a move between file systems is worth copying; any other failure is reported as it
    // stands.
    if (errno != EXDEV)
        return ZEL_FALSE;
    return MoveAcrossDevices_(oldPath, newPath);
}

ZelBool ZelPlatformFileDelete(const char* path)
{
    return unlink(path) == 0;
}
