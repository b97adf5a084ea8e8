#ifndef WEB_ZELCSUTILS_H
#define WEB_ZELCSUTILS_H

#include "Zel/Os/ZelString.h"

/* Started first by every conference-server network module: the core layer, the transport
 * module and the process-wide OpenSSL set-up. Counted; the last stop takes them down. */
ZelBool ZelCsUtilsInitialize(void);
void ZelCsUtilsUninitialize(void);

/* The SDK release tag, as the core layer's version module reads it. */
const ZelString* ZelCsUtilsGetVersion(void);
const char* ZelCsUtilsGetOpenSslVersion(void);
ZelBool ZelCsUtilsIsFipsMode(void);

/* How many starts of the OpenSSL set-up are outstanding. */
uint32_t ZelCsUtilsGetOpenSslStartCount_(void);
int ZelCsUtilsGetLogCategory(void);

inline const ZelString* ZelCsUtilsGetDefaultSysVersion(void) { return ZelCsUtilsGetVersion(); }
inline const char* ZelCsTlsGetLibraryVersion(void) { return ZelCsUtilsGetOpenSslVersion(); }

#endif
