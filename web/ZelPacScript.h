#ifndef WEB_ZELPACSCRIPT_H
#define WEB_ZELPACSCRIPT_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTypes.h"

/* Proxy auto-configuration scripts come from the network, so each runs in a fresh, sandboxed JavaScript
   heap: no file or network access beyond the standard helper functions (the DNS ones use the engine's
   resolver), a bound on its memory and on its running time. */

#define ZEL_PACSCRIPT_MAX_SCRIPT_SIZE (1024u * 1024u)
#define ZEL_PACSCRIPT_MAX_RESULT_SIZE 65536u /* an answer must be shorter */
#define ZEL_PACSCRIPT_DEFAULT_TIME_LIMIT (5 * 1000000000LL)
#define ZEL_PACSCRIPT_DEFAULT_MEMORY_LIMIT (32u * 1024u * 1024u)

typedef struct ZelPacScriptLimits
{
    ZelTime timeLimit;  /* for loading the script and calling it, together */
    size_t memoryLimit; /* bytes the heap may hold at once */
} ZelPacScriptLimits;

/* Loads the script and calls FindProxyForURL(url, host); result (constructed by the caller) gets the
   returned text. False, with the cause logged, when the script does not load, throws, returns no string,
   or passes a limit. limits may be NULL for the defaults. */
ZelBool ZelPacScriptFindProxyForUrl(const char* script, uint32_t scriptLength, const char* url, const char* host,
                                    const ZelPacScriptLimits* limits, ZelString* result);

#endif
