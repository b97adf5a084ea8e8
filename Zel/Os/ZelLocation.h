/*
 * Declares a plain record of three doubles for a position and the functions that fill or copy it
 * in place; it holds no resources, so it needs no destruct call.
 */
#ifndef ZEL_OS_ZELLOCATION_H
#define ZEL_OS_ZELLOCATION_H

#include "Zel/Os/ZelTypes.h"

/* Degrees, degrees, metres. */
typedef struct ZelLocation
{
    double latitude;
    double longitude;
    double altitude;
} ZelLocation;

ZelLocation* ZelLocationConstructDefault(ZelLocation* location);
ZelLocation* ZelLocationConstruct(ZelLocation* location, double latitude, double longitude, double altitude);
ZelLocation* ZelLocationConstructCopy(ZelLocation* location, const ZelLocation* other);
ZelLocation* ZelLocationAssign(ZelLocation* location, const ZelLocation* other);

#endif
