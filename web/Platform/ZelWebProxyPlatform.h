#ifndef WEB_PLATFORM_ZELWEBPROXYPLATFORM_H
#define WEB_PLATFORM_ZELWEBPROXYPLATFORM_H

#include "Zel/Os/ZelTypes.h"

/* The machine's own name, terminated; false when it has none or it does not fit. */
ZelBool ZelWebProxyPlatformGetLocalName(char* name, size_t size);
/* An environment variable's value, or NULL when it is not set. */
const char* ZelWebProxyPlatformGetEnvironment(const char* name);

#endif
