#ifndef API_QUILOMEDIAFORMAT_H
#define API_QUILOMEDIAFORMAT_H

#include "api/include/quilo/QuiloMediaFormat.h"

#endif
