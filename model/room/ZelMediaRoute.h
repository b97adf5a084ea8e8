#ifndef MODEL_ROOM_ZELMEDIAROUTE_H
#define MODEL_ROOM_ZELMEDIAROUTE_H

#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelString.h"

/* The media reflector the service assigned to an entered room, the room's conference id on it,
   and the transport settings for reaching it ("PROXY_*", "WEBPROXY_*", "turn"). "WEBPROXY_AUTH"
   holds credentials: never log it. Holds a property store, so it must not move once built. */
typedef struct ZelMediaRoute
{
    ZelString reflector;
    ZelString confId;
    ZelProperties properties;
} ZelMediaRoute;

/* A failed construct or copy leaves nothing to destroy. */
ZelMediaRoute* ZelMediaRouteConstruct(ZelMediaRoute* route, const ZelString* reflector,
                                      const ZelString* confId, ZelAllocator* allocator);
ZelMediaRoute* ZelMediaRouteConstructDefault(ZelMediaRoute* route, ZelAllocator* allocator);
ZelMediaRoute* ZelMediaRouteConstructCopy(ZelMediaRoute* route, const ZelMediaRoute* source);
/* On failure the members before the failing one keep their new values; the route stays valid. */
ZelMediaRoute* ZelMediaRouteAssign(ZelMediaRoute* route, const ZelMediaRoute* source);
void ZelMediaRouteDestruct(ZelMediaRoute* route);

#endif
