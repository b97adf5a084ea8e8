#ifndef ZEL_OS_ZELLOGSHIM__H
#define ZEL_OS_ZELLOGSHIM__H

/* Stand-in for the logger's interface until it is available to this module. */
#define ZelLogRegisterCategory(name, description) (-1)
#define ZEL_LOGLEVEL_ERROR 1
#define ZEL_LOGLEVEL_DEBUG 4
#define ZEL_LOG(level, category, ...) ((void)(level), (void)(category))

#endif
