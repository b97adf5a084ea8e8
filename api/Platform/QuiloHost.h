#ifndef API_PLATFORM_QUILOHOST_H
#define API_PLATFORM_QUILOHOST_H

#include "Zel/Os/ZelTypes.h"

/* The first non-empty of $TMPDIR, $XDG_RUNTIME_DIR and "/tmp". */
const char* QuiloHostGetTempDirectory(void);
/* The machine's id keyed by an application id (16 bytes each): the HMAC-SHA256 of the
   application id under the machine's id, cut to 16 bytes and marked as a random UUID. */
ZelBool QuiloHostGetAppSpecificMachineId(const uint8_t appId[16], uint8_t out[16]);

#endif
