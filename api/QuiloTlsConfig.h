#ifndef API_QUILOTLSCONFIG_H
#define API_QUILOTLSCONFIG_H

#include "api/include/quilo/QuiloTransport.h"
#include "Zel/Os/ZelString.h"

#endif
