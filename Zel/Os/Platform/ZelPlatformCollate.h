#ifndef ZEL_OS_PLATFORM_ZELPLATFORMCOLLATE_H
#define ZEL_OS_PLATFORM_ZELPLATFORMCOLLATE_H

#include "Zel/Os/ZelTypes.h"

/* The locale name the C library knows for a collator's name: NULL (the user's default) gives ""
   (the environment's), the system default and the invariant "" give "C.UTF-8", a tag such as
   "en-US" gives "en_US.UTF-8". False for a name that is not a language tag ("x-private", and the
   library's own names such as "de_DE.UTF-8", which the system these names come from refuses too)
   and when the result does not fit the room. */
ZelBool ZelPlatformCollateLocaleName(const char* name, char* buffer, size_t room);

/* Compares two UTF-8 texts in the collation order of a library locale name; *order is -1, 0 or 1.
   False, with *order 0, when that locale cannot be loaded. */
ZelBool ZelPlatformCollateCompare(const char* localeName, const char* first, const char* second, int* order);

#endif
