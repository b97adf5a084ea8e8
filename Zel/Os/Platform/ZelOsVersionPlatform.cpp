/*
 * Finds out what system this is, from an os-release text file and from the kernel through uname.
 * The file lookup scans lines until one holds the key, then hands the text after the equals sign
 * to the unquoting helper, whose verdict becomes the result.
 */
#include "Zel/Os/Platform/ZelOsVersionPlatform.h"

#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

/* Shell-like value: unquoted, or in single or double quotes with backslash escapes in double ones. */
static ZelBool Unquote_(const char* in, char* out, size_t room)
{
    size_t n = 0;
    char quote = 0;
    if (*in == '"' || *in == '\'')
        quote = *in++;
    for (; *in && *in != '\n'; ++in)
    {
        char c = *in;
        if (quote && c == quote)
            break;
        // In double quotes a backslash yields the character after it, so \" does not end the
        // value.
        if (quote == '"' && c == '\\' && in[1] && in[1] != '\n')
            c = *++in;
        // One byte is kept for the terminator: a room of 4 holds three characters.
        if (n + 1 >= room)
            return ZEL_FALSE;
        out[n++] = c;
    }
    out[n] = '\0';
    return ZEL_TRUE;
}

ZelBool ZelPlatformOsReleaseGet(const char* path, const char* key, char* value, size_t room)
{
    FILE* f = NULL;
    if (path)
        f = fopen(path, "r");
    else
    {
        f = fopen("/etc/os-release", "r");
        if (!f)
            f = fopen("/usr/lib/os-release", "r");
    }
    if (!f || room == 0)
    {
        if (f)
            fclose(f);
        return ZEL_FALSE;
    }
    size_t keyLength = strlen(key);
    char line[1024];
    ZelBool found = ZEL_FALSE;
    // The '=' test keeps the key ID from matching a line that starts with ID_LIKE.
    while (!found && fgets(line, sizeof line, f))
        if (strncmp(line, key, keyLength) == 0 && line[keyLength] == '=')
            found = Unquote_(line + keyLength + 1, value, room);
    fclose(f);
    return found;
}

ZelBool ZelPlatformKernelGet(char* name, size_t nameRoom, char* release, size_t releaseRoom)
{
    struct utsname u;
    if (uname(&u) != 0 || nameRoom == 0 || releaseRoom == 0)
        return ZEL_FALSE;
    snprintf(name, nameRoom, "%s", u.sysname);
    snprintf(release, releaseRoom, "%s", u.release);
    return ZEL_TRUE;
}
