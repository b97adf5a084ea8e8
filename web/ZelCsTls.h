#ifndef WEB_ZELCSTLS_H
#define WEB_ZELCSTLS_H

#include "Zel/Os/ZelTypes.h"

/* The TLS transport's module: the core layer, the transport module and the conference-server
 * utilities (with OpenSSL), then the "ZelCsTls" log category. Counted. */
ZelBool ZelCsTlsInitialize(void);
void ZelCsTlsUninitialize(void);

/* -1 until the module has started once. */
int ZelCsTlsGetLogCategory(void);

#endif
