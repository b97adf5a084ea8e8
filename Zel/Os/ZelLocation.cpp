/*
 * Fills and copies plain latitude, longitude and altitude records in storage the caller provides,
 * returning the pointer it was given; values are neither range-checked nor normalised, and the
 * default is zero throughout.
 */
#include "Zel/Os/ZelLocation.h"

ZelLocation* ZelLocationConstructDefault(ZelLocation* location)
{
    return ZelLocationConstruct(location, 0.0, 0.0, 0.0);
}

ZelLocation* ZelLocationConstruct(ZelLocation* location, double latitude, double longitude, double altitude)
{
    location->latitude = latitude;
    location->longitude = longitude;
    location->altitude = altitude;
    return location;
}

ZelLocation* ZelLocationConstructCopy(ZelLocation* location, const ZelLocation* other)
{
    *location = *other;
    return location;
}

ZelLocation* ZelLocationAssign(ZelLocation* location, const ZelLocation* other)
{
    *location = *other;
    return location;
}
