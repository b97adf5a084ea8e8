#ifndef API_SCRIPT_QUILOCLIENTELECTRON_H
#define API_SCRIPT_QUILOCLIENTELECTRON_H

#include "Zel/Os/ZelTypes.h"

#include <stddef.h>
#include <stdint.h>

/* What the script binding offers the rest of the engine. */

/* True once the binding has started, and still after it stops: renderers then keep taking view ids
   as the script's text. */
ZelBool QuiloClientElectronIsInitialized(void);
/* The binding's start sets the flag. */
void QuiloClientElectronMarkStarted(void);
/* A script-side view id, up to 8 hexadecimal digits, "_" and any text, as the X11 window id whose
   low 32 bits are the digits' four bytes in memory order. False (and a log line) for other text. */
ZelBool QuiloClientElectronViewIdConvert(const char* viewId, uintptr_t* window);
/* The temporary-files directory ($TMPDIR, else $XDG_RUNTIME_DIR, else /tmp) ending in "/", into
   the buffer; NULL when it does not fit with its terminator. */
char* QuiloClientElectronGetTempPath(char* buffer, size_t size);

#endif
