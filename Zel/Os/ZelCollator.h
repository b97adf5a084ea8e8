#ifndef ZEL_OS_ZELCOLLATOR_H
#define ZEL_OS_ZELCOLLATOR_H

#include "Zel/Os/ZelAllocator.h"

typedef struct ZelString ZelString;
typedef struct ZelUtf32String ZelUtf32String;

/* Compares texts in the linguistic order of a locale. Read-only while comparing, so it may be
   shared by threads whose allocator allows it. */
typedef struct ZelCollator
{
    const char* localeName;  /* UTF-8; NULL is the user's default; "!x-sys-default-locale" the system's */
    uint32_t nameSize;       /* bytes of an owned name with its terminator; 0 when not owned */
    ZelAllocator* allocator; /* for the owned name and the conversions of a comparison */
} ZelCollator;

/* NULL when the name is not UTF-8 or cannot be copied. */
ZelCollator* ZelCollatorConstruct(ZelCollator* collator, const char* localeName, ZelAllocator* allocator);
ZelCollator* ZelCollatorConstructUserDefault(ZelCollator* collator, ZelAllocator* allocator);
ZelCollator* ZelCollatorConstructSystemDefault(ZelCollator* collator, ZelAllocator* allocator);
ZelCollator* ZelCollatorConstructCopy(ZelCollator* collator, const ZelCollator* source);
/* NULL, with the collator unchanged, when the name cannot be copied. */
ZelCollator* ZelCollatorAssign(ZelCollator* collator, const ZelCollator* source);
ZelBool ZelCollatorSwap(ZelCollator* collator, ZelCollator* other);
void ZelCollatorDestruct(ZelCollator* collator);

/* Negative, 0 or positive as the first text sorts before, with or after the second. Texts that
   cannot be converted, and every other failure, compare as 0. */
int32_t ZelCollatorCompareCStr(const ZelCollator* collator, const char* first, const char* second);
int32_t ZelCollatorCompareUtf32CStr(const ZelCollator* collator, const int32_t* first, const int32_t* second);
int32_t ZelCollatorCompare(const ZelCollator* collator, const ZelString* first, const ZelString* second);
int32_t ZelCollatorCompareUtf32String(const ZelCollator* collator, const ZelUtf32String* first,
                                      const ZelUtf32String* second);

#endif
