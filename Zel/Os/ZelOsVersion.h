#ifndef ZEL_OS_ZELOSVERSION_H
#define ZEL_OS_ZELOSVERSION_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelString ZelString;

/* The distribution's name, else the kernel's; "Windows", the fallback callers already expect, when
   neither can be read. */
ZelString* ZelOsGetName(ZelString* name);
/* The distribution's version number text, else the kernel release; NULL (string unchanged) when
   neither can be read. */
ZelString* ZelOsGetVersion(ZelString* version);
uint32_t ZelOsGetMajorVersion(void);
uint32_t ZelOsGetMinorVersion(void);
uint32_t ZelOsGetBuildVersion(void);

ZelString* ZelOsVersionGetProductName(ZelString* name);
ZelString* ZelOsVersionGetProductVersion(ZelString* version);
uint32_t ZelOsVersionGetMajor(void);
uint32_t ZelOsVersionGetMinor(void);
uint32_t ZelOsVersionGetBuild(void);
ZelBool ZelOsVersionGetNumbers(uint32_t* major, uint32_t* minor, uint32_t* build);
/* "10.0.100.5" gives 10, 0 and 100; missing numbers are 0. */
void ZelOsVersionParse(const char* text, uint32_t* major, uint32_t* minor, uint32_t* build);

#endif
