#ifndef ZEL_OS_ZELVERSION_H
#define ZEL_OS_ZELVERSION_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelString ZelString;

/* Major, minor, patch and build, one byte each, major in the most significant byte. */
typedef uint32_t ZelVersion;

ZelBool ZelVersionInitialize(void);
void ZelVersionUninitialize(void);

/* 0 and "" until the version module has started. */
ZelVersion ZelVersionGetNumber(void);
const char* ZelVersionGetString(void);
/* The release tag, cut to fit and always terminated; size 0 leaves the buffer untouched. */
char* ZelVersionGetTag(char* buffer, size_t size);

/* Parses "$Name: WORD_major_minor_patch_build $" in place; missing numbers are 0. */
ZelVersion* ZelVersionConstructFromTag(ZelVersion* version, char* text);
ZelString* ZelVersionToString(const ZelVersion* version, ZelString* string);
/* NULL when the dotted text does not fit. */
char* ZelVersionFormat(const ZelVersion* version, char* buffer, size_t size);
void ZelVersionDestruct(ZelVersion* version);

#endif
