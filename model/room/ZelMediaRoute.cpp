#include "model/room/ZelMediaRoute.h"

/* The strings are built; the store is added last. */
static ZelMediaRoute* FinishWithStore_(ZelMediaRoute* route, ZelProperties* built)
{
    if (built == NULL)
    {
        ZelStringDestruct(&route->confId);
        ZelStringDestruct(&route->reflector);
        return NULL;
    }
    return route;
}

static ZelMediaRoute* ConstructStrings_(ZelMediaRoute* route, const ZelString* reflector,
                                        const ZelString* confId)
{
    if (!ZelStringConstructCopy(&route->reflector, reflector))
        return NULL;
    if (!ZelStringConstructCopy(&route->confId, confId))
    {
        ZelStringDestruct(&route->reflector);
        return NULL;
    }
    return route;
}

ZelMediaRoute* ZelMediaRouteConstruct(ZelMediaRoute* route, const ZelString* reflector,
                                      const ZelString* confId, ZelAllocator* allocator)
{
    if (!ConstructStrings_(route, reflector, confId))
        return NULL;
    return FinishWithStore_(route, ZelPropertiesConstruct(&route->properties, allocator));
}

ZelMediaRoute* ZelMediaRouteConstructDefault(ZelMediaRoute* route, ZelAllocator* allocator)
{
    ZelStringConstructDefault(&route->reflector, allocator);
    ZelStringConstructDefault(&route->confId, allocator);
    return FinishWithStore_(route, ZelPropertiesConstruct(&route->properties, allocator));
}

ZelMediaRoute* ZelMediaRouteConstructCopy(ZelMediaRoute* route, const ZelMediaRoute* source)
{
    if (!ConstructStrings_(route, &source->reflector, &source->confId))
        return NULL;
    return FinishWithStore_(route, ZelPropertiesConstructCopy(&route->properties, &source->properties));
}

ZelMediaRoute* ZelMediaRouteAssign(ZelMediaRoute* route, const ZelMediaRoute* source)
{
    if (!ZelStringAssign(&route->reflector, &source->reflector) ||
        !ZelStringAssign(&route->confId, &source->confId) ||
        !ZelPropertiesAssign(&route->properties, &source->properties))
        return NULL;
    return route;
}

void ZelMediaRouteDestruct(ZelMediaRoute* route)
{
    ZelPropertiesDestruct(&route->properties);
    ZelStringDestruct(&route->confId);
    ZelStringDestruct(&route->reflector);
}
