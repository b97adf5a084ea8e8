#include "Zel/Os/ZelVersion.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTokenizer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kReleaseTag_[] = "$Name: QUILO_4_1_16_8 $";

static ZelVersion gVersion;
static char gVersionText[64];

ZelVersion* ZelVersionConstructFromTag(ZelVersion* version, char* text)
{
    uint32_t numbers[4] = {0, 0, 0, 0};
    ZelTokenizer tokenizer;
    ZelTokenizerConstruct(&tokenizer, text);
    /* The first token holds "$Name: " and the code word. */
    if (ZelTokenizerNext(&tokenizer, "_", ZEL_FALSE, ZEL_FALSE))
    {
        for (uint32_t& n : numbers)
        {
            char* token = ZelTokenizerNext(&tokenizer, "_$ ", ZEL_FALSE, ZEL_FALSE);
            if (!token)
                break;
            n = static_cast<uint32_t>(strtoul(token, NULL, 10));
        }
    }
    ZelTokenizerDestruct(&tokenizer);
    *version = ((((numbers[0] << 8) | numbers[1]) << 8 | numbers[2]) << 8) | numbers[3];
    return version;
}

static int FormatInto_(const ZelVersion* version, char* buffer, size_t size)
{
    ZelVersion v = *version;
    return snprintf(buffer, size, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

char* ZelVersionFormat(const ZelVersion* version, char* buffer, size_t size)
{
    int n = FormatInto_(version, buffer, size);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return NULL;
    return buffer;
}

ZelString* ZelVersionToString(const ZelVersion* version, ZelString* string)
{
    char text[64];
    FormatInto_(version, text, sizeof(text));
    return ZelStringAssignCStr(string, text);
}

void ZelVersionDestruct(ZelVersion* version)
{
    (void)version;
}

ZelBool ZelVersionInitialize(void)
{
    char scratch[64];
    ZelCStrCopy(scratch, kReleaseTag_, sizeof(scratch));
    ZelVersionConstructFromTag(&gVersion, scratch);
    ZelVersionFormat(&gVersion, gVersionText, sizeof(gVersionText));
    return ZEL_TRUE;
}

void ZelVersionUninitialize(void)
{
    ZelVersionDestruct(&gVersion);
}

ZelVersion ZelVersionGetNumber(void)
{
    return gVersion;
}

const char* ZelVersionGetString(void)
{
    return gVersionText;
}

char* ZelVersionGetTag(char* buffer, size_t size)
{
    if (size == 0)
        return buffer;
    const char* p = kReleaseTag_;
    if (strncmp(p, "$Name:", 6) == 0)
    {
        p += 7;
        while (*p == ' ')
            ++p;
    }
    size_t n = 0;
    while (n + 1 < size && p[n] && p[n] != ' ' && p[n] != '$')
    {
        buffer[n] = p[n];
        ++n;
    }
    buffer[n] = '\0';
    return buffer;
}
