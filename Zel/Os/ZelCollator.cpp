#include "Zel/Os/ZelCollator.h"

#include "Zel/Os/Platform/ZelPlatformCollate.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUnicode.h"
#include "Zel/Os/ZelUtf32String.h"

#include <string.h>

static const char kSystemDefaultName_[] = "!x-sys-default-locale";

/* The other side of a comparison counts in UTF-16 units; keep its limit. */
static ZelBool Measurable_(const char* text)
{
    uint32_t units = 0;
    return ZelUtf8ToUtf16(text, NULL, 0, &units) && units <= 0x7FFFFFFFu;
}

static char* CopyName_(const char* name, uint32_t size, ZelAllocator* allocator)
{
    char* copy = (char*)ZelAllocatorAllocate(allocator, size);
    if (copy)
        memcpy(copy, name, size);
    return copy;
}

static void GiveBackName_(ZelCollator* collator)
{
    if (collator->nameSize)
        ZelAllocatorDeallocate(collator->allocator, (void*)collator->localeName, collator->nameSize);
}

ZelCollator* ZelCollatorConstruct(ZelCollator* collator, const char* localeName, ZelAllocator* allocator)
{
    if (!localeName || !Measurable_(localeName))
        return NULL;
    uint32_t size = (uint32_t)strlen(localeName) + 1;
    char* copy = CopyName_(localeName, size, allocator);
    if (!copy)
        return NULL;
    collator->localeName = copy;
    collator->nameSize = size;
    collator->allocator = allocator;
    return collator;
}

ZelCollator* ZelCollatorConstructUserDefault(ZelCollator* collator, ZelAllocator* allocator)
{
    collator->localeName = NULL;
    collator->nameSize = 0;
    collator->allocator = allocator;
    return collator;
}

ZelCollator* ZelCollatorConstructSystemDefault(ZelCollator* collator, ZelAllocator* allocator)
{
    collator->localeName = kSystemDefaultName_;
    collator->nameSize = 0;
    collator->allocator = allocator;
    return collator;
}

ZelCollator* ZelCollatorConstructCopy(ZelCollator* collator, const ZelCollator* source)
{
    const char* name = source->localeName;
    if (source->nameSize && !(name = CopyName_(name, source->nameSize, source->allocator)))
        return NULL;
    collator->localeName = name;
    collator->nameSize = source->nameSize;
    collator->allocator = source->allocator;
    return collator;
}

ZelCollator* ZelCollatorAssign(ZelCollator* collator, const ZelCollator* source)
{
    if (collator == source)
        return collator;
    ZelCollator copy;
    if (!ZelCollatorConstructCopy(&copy, source))
        return NULL;
    GiveBackName_(collator);
    *collator = copy;
    return collator;
}

ZelBool ZelCollatorSwap(ZelCollator* collator, ZelCollator* other)
{
    ZelCollator held = *collator;
    *collator = *other;
    *other = held;
    return ZEL_TRUE;
}

void ZelCollatorDestruct(ZelCollator* collator)
{
    GiveBackName_(collator);
    collator->localeName = NULL;
    collator->nameSize = 0;
}

/* Both texts are valid UTF-8 here. */
static int32_t Collate_(const ZelCollator* collator, const char* first, const char* second)
{
    char name[64];
    int order = 0;
    if (!ZelPlatformCollateLocaleName(collator->localeName, name, sizeof name))
        return 0;
    if (ZelPlatformCollateCompare(name, first, second, &order))
        return order;
    /* Every valid locale exists where these names come from; a machine here may have few installed,
       and sorting by code point beats sorting nothing. */
    ZelPlatformCollateCompare("C.UTF-8", first, second, &order);
    return order;
}

int32_t ZelCollatorCompareCStr(const ZelCollator* collator, const char* first, const char* second)
{
    first = first ? first : "";
    second = second ? second : "";
    if (!Measurable_(first) || !Measurable_(second))
        return 0;
    return Collate_(collator, first, second);
}

/* NULL for a text with a surrogate or a value above 0x10FFFF, or when no block is to be had. */
static char* Utf32ToUtf8_(const int32_t* text, ZelAllocator* allocator, uint32_t* size)
{
    uint32_t length = 0;
    if (!ZelUtf32ToUtf8(text, NULL, 0, &length) || length == 0xFFFFFFFFu)
        return NULL;
    *size = length + 1;
    char* block = (char*)ZelAllocatorAllocate(allocator, *size);
    if (block && !ZelUtf32ToUtf8(text, block, *size, NULL))
    {
        ZelAllocatorDeallocate(allocator, block, *size);
        block = NULL;
    }
    return block;
}

int32_t ZelCollatorCompareUtf32CStr(const ZelCollator* collator, const int32_t* first, const int32_t* second)
{
    static const int32_t kEmpty[1] = {0};
    uint32_t firstSize = 0, secondSize = 0;
    char* a = Utf32ToUtf8_(first ? first : kEmpty, collator->allocator, &firstSize);
    if (!a)
        return 0;
    char* b = Utf32ToUtf8_(second ? second : kEmpty, collator->allocator, &secondSize);
    int32_t order = b ? ZelCollatorCompareCStr(collator, a, b) : 0;
    if (b)
        ZelAllocatorDeallocate(collator->allocator, b, secondSize);
    ZelAllocatorDeallocate(collator->allocator, a, firstSize);
    return order;
}

int32_t ZelCollatorCompare(const ZelCollator* collator, const ZelString* first, const ZelString* second)
{
    return ZelCollatorCompareCStr(collator, ZelStringCStr(first), ZelStringCStr(second));
}

int32_t ZelCollatorCompareUtf32String(const ZelCollator* collator, const ZelUtf32String* first,
                                      const ZelUtf32String* second)
{
    return ZelCollatorCompareUtf32CStr(collator, ZelUtf32StringCStr(first), ZelUtf32StringCStr(second));
}
