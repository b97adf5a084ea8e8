#ifndef API_PLATFORM_QUILOHOST_H
#define API_PLATFORM_QUILOHOST_H

#include "Zel/Os/ZelTypes.h"

/* The first non-empty of $TMPDIR, $XDG_RUNTIME_DIR and "/tmp". */
const char* QuiloHostGetTempDirectory(void);
/* The directory of this user's own files, without a trailing "/": "quilo" in $XDG_STATE_HOME, else in
   $HOME/.local/state (absolute paths only; the password database names the home when $HOME does not).
   Missing parts are made 0700. False when the text does not fit or the directory is not a
   directory of this user's alone. */
ZelBool QuiloHostGetStateDirectory(char* buffer, size_t size);
/* The machine's id keyed by an application id (16 bytes each): the HMAC-SHA256 of the
   application id under the machine's id, cut to 16 bytes and marked as a random UUID. */
ZelBool QuiloHostGetAppSpecificMachineId(const uint8_t appId[16], uint8_t out[16]);

#endif
