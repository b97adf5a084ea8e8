#ifndef WEB_ZELWEB_H
#define WEB_ZELWEB_H

#include "Zel/Os/ZelTypes.h"

/* The web module (HTTP, JSON, WebSocket, web proxy resolver): the core layer, the transport
 * module, then the log categories of the web code. Counted; the last stop takes them down. */
ZelBool ZelWebInitialize(void);
void ZelWebUninitialize(void);

/* The web proxy resolver's category; success always. */
ZelBool ZelWebProxyResolverInitialize(void);
void ZelWebProxyResolverUninitialize(void);

/* Category numbers; -1 until the module first starts, then kept across stops. */
int ZelWebGetHttpClientLogCategory(void);
int ZelWebGetHttpServerLogCategory(void);
int ZelWebGetJsonLogCategory(void);
int ZelWebGetWebsocketLogCategory(void);
int ZelWebProxyResolverGetLogCategory(void);

#endif
