#ifndef ZEL_CLIENT_ZELCLIENT_H
#define ZEL_CLIENT_ZELCLIENT_H

#include "Zel/Os/ZelModuleTable.h"

/* The client conference core's start-up unit: starts every lower module the core uses, in a fixed
   order, then registers the core's log categories. Counted; callers serialise start and stop. */

/* False when an entry failed; nothing stays started then. */
ZelBool ZelClientInitialize(void);
void ZelClientUninitialize(void);
/* The table's last entry: registers the categories; always true. */
ZelBool ZelClientInit(void);

/* The module table itself, for diagnostics and tests. */
const ZelModuleTableEntry* ZelClientGetModuleTable(size_t* count);

/* The core's log categories, in registration order. */
typedef enum ZelClientLogCategory
{
    ZEL_CLIENT_LOG_Client = 0,         /* "ZelClient" */
    ZEL_CLIENT_LOG_Sender = 1,         /* "ZelClientSender" */
    ZEL_CLIENT_LOG_Receiver = 2,       /* "ZelClientReceiver" */
    ZEL_CLIENT_LOG_Bw = 3,             /* "ZelClientBw" */
    ZEL_CLIENT_LOG_BitRate = 4,        /* "ZelClientBitRate" */
    ZEL_CLIENT_LOG_BitRateDebug = 5,   /* "ZelClientBitRateDebug" */
    ZEL_CLIENT_LOG_CodecNegotiation = 6, /* "ZelCodecNegotiation" */
    ZEL_CLIENT_LOG_Count = 7
} ZelClientLogCategory;

/* The number of a category; -1 while the log cannot take it (logging with -1 is dropped). A number
   stays right across restarts of the log, which renumber the categories. */
int ZelClientGetLogCategory(ZelClientLogCategory category);

#endif
