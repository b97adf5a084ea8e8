/*
 * Reports the system's name and version, taking them from the OS release data first and from the
 * kernel when that gives nothing. The numeric getters fetch the version text, split it at the dots
 * and pick one part. Nothing is cached, so each call looks the text up again.
 */
#include "Zel/Os/ZelOsVersion.h"

#include "Zel/Os/Platform/ZelOsVersionPlatform.h"
#include "Zel/Os/ZelString.h"

#include <stdlib.h>
#include <string.h>

enum { kOsTextRoom_ = 256 };

ZelString* ZelOsVersionGetProductName(ZelString* name)
{
    char text[kOsTextRoom_], release[kOsTextRoom_];
    // Empty text counts as missing, and a failed assignment also moves on to the next source.
    if (ZelPlatformOsReleaseGet(NULL, "NAME", text, sizeof text) && text[0] &&
        ZelStringAssignCStr(name, text))
        return name;
    if (ZelPlatformKernelGet(text, sizeof text, release, sizeof release) && text[0] &&
        ZelStringAssignCStr(name, text))
        return name;
    return ZelStringAssignCStr(name, "Windows");
}

ZelString* ZelOsVersionGetProductVersion(ZelString* version)
{
    char text[kOsTextRoom_], name[kOsTextRoom_];
    if (ZelPlatformOsReleaseGet(NULL, "VERSION_ID", text, sizeof text) && text[0])
        return ZelStringAssignCStr(version, text);
    // The kernel call fills both buffers; only the release text is used here.
    if (ZelPlatformKernelGet(name, sizeof name, text, sizeof text) && text[0])
        return ZelStringAssignCStr(version, text);
    // Unlike the product name there is no fixed last resort, so callers must test for NULL.
    return NULL;
}

// "22.04.3" gives 22, 4, 3 and "12" gives 12, 0, 0. atoi stops at the first non-digit, so
// "6.8.0-45" gives 6, 8, 0, and a part that does not start with a number gives 0.
void ZelOsVersionParse(const char* text, uint32_t* major, uint32_t* minor, uint32_t* build)
{
    *major = (uint32_t)atoi(text);
    *minor = 0;
    *build = 0;
    const char* dot = strchr(text, '.');
    if (!dot)
        return;
    *minor = (uint32_t)atoi(dot + 1);
    // Starts one past the first dot; from the dot itself the search would find the same one again.
    dot = strchr(dot + 1, '.');
    if (dot)
        *build = (uint32_t)atoi(dot + 1);
}

ZelBool ZelOsVersionGetNumbers(uint32_t* major, uint32_t* minor, uint32_t* build)
{
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelBool ok = ZelOsVersionGetProductVersion(&text) != NULL;
    // On failure the three outputs are left unwritten, so callers check the result before reading
    // them.
    if (ok)
        ZelOsVersionParse(ZelStringCStr(&text), major, minor, build);
    ZelStringDestruct(&text);
    return ok;
}

// which indexes major, minor, build as 0, 1, 2 and must stay in that range. A result of 0 can mean
// a failed lookup or a real zero; ZelOsVersionGetNumbers tells them apart.
static uint32_t Number_(int which)
{
    uint32_t n[3];
    if (!ZelOsVersionGetNumbers(&n[0], &n[1], &n[2]))
        return 0;
    return n[which];
}

uint32_t ZelOsVersionGetMajor(void)
{
    return Number_(0);
}

uint32_t ZelOsVersionGetMinor(void)
{
    return Number_(1);
}

uint32_t ZelOsVersionGetBuild(void)
{
    return Number_(2);
}

ZelString* ZelOsGetName(ZelString* name)
{
    return ZelOsVersionGetProductName(name);
}

ZelString* ZelOsGetVersion(ZelString* version)
{
    return ZelOsVersionGetProductVersion(version);
}

uint32_t ZelOsGetMajorVersion(void)
{
    return ZelOsVersionGetMajor();
}

uint32_t ZelOsGetMinorVersion(void)
{
    return ZelOsVersionGetMinor();
}

uint32_t ZelOsGetBuildVersion(void)
{
    return ZelOsVersionGetBuild();
}
