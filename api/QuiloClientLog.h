#ifndef API_QUILOCLIENTLOG_H
#define API_QUILOCLIENTLOG_H

#include "Zel/Os/ZelLog.h"

/* The "QuiloClient" category of the public objects. */
int QuiloClientGetLogCategory(void);

#define QUILO_CLIENT_LOG(level, ...) ZEL_LOG((level), QuiloClientGetLogCategory(), __VA_ARGS__)

#endif
