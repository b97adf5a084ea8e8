#include "Zel/Os/Platform/ZelPlatformCollate.h"

#include <locale.h>
#include <stdio.h>
#include <string.h>

static const char kSystemDefault_[] = "!x-sys-default-locale";
static const char kCodePointLocale_[] = "C.UTF-8";

static ZelBool IsAlpha_(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static ZelBool IsDigit_(char c)
{
    return c >= '0' && c <= '9';
}

static char Lower_(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static char Upper_(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static ZelBool Put_(char* buffer, size_t room, const char* text)
{
    return (size_t)snprintf(buffer, room, "%s", text) < room;
}

/* language[-Script][-REGION][-...]: the library names locales by language and region only, so a
   script and any later subtags are dropped. A name without a language is refused, as the system
   whose names these are refuses it. */
static ZelBool FromTag_(const char* tag, char* buffer, size_t room)
{
    char language[4] = {0}, region[4] = {0};
    size_t n = 0;
    while (IsAlpha_(tag[n]) && n < 3)
    {
        language[n] = Lower_(tag[n]);
        ++n;
    }
    if (n < 2 || (tag[n] != '-' && tag[n] != '\0'))
        return ZEL_FALSE;
    /* Each later subtag is one to eight letters or digits: "en-" or "en-!!" is no tag either. */
    for (const char* s = tag + n; *s == '-';)
    {
        size_t length = 0;
        while (IsAlpha_(s[1 + length]) || IsDigit_(s[1 + length]))
            ++length;
        if (length == 0 || length > 8 || (s[1 + length] != '-' && s[1 + length] != '\0'))
            return ZEL_FALSE;
        s += 1 + length;
    }
    const char* subtag = tag + n;
    while (*subtag == '-')
    {
        ++subtag;
        size_t length = strcspn(subtag, "-");
        if (length == 2 && IsAlpha_(subtag[0]) && IsAlpha_(subtag[1]))
        {
            region[0] = Upper_(subtag[0]);
            region[1] = Upper_(subtag[1]);
            break;
        }
        if (length == 3 && IsDigit_(subtag[0]) && IsDigit_(subtag[1]) && IsDigit_(subtag[2]))
            break; /* a numeric area has no library locale */
        if (length != 4)
            break;
        subtag += length;
    }
    size_t need = region[0] ? (size_t)snprintf(buffer, room, "%s_%s.UTF-8", language, region)
                            : (size_t)snprintf(buffer, room, "%s.UTF-8", language);
    return need < room;
}

ZelBool ZelPlatformCollateLocaleName(const char* name, char* buffer, size_t room)
{
    if (!buffer || room == 0)
        return ZEL_FALSE;
    if (!name)
        return Put_(buffer, room, "");
    if (name[0] == '\0' || strcmp(name, kSystemDefault_) == 0)
        return Put_(buffer, room, kCodePointLocale_);
    return FromTag_(name, buffer, room);
}

ZelBool ZelPlatformCollateCompare(const char* localeName, const char* first, const char* second, int* order)
{
    *order = 0;
    locale_t locale = newlocale(LC_COLLATE_MASK, localeName, (locale_t)0);
    if (locale == (locale_t)0)
        return ZEL_FALSE;
    int result = strcoll_l(first, second, locale);
    freelocale(locale);
    *order = (result > 0) - (result < 0);
    return ZEL_TRUE;
}
