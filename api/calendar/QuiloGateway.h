#ifndef API_CALENDAR_QUILOGATEWAY_H
#define API_CALENDAR_QUILOGATEWAY_H

#include "api/include/quilo/QuiloGateway.h"

/* The "QuiloGateway" category: -1 (lines dropped) until QuiloGatewayInitialize registers it. */
int QuiloGatewayGetLogCategory(void);

#endif
