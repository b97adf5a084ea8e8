#ifndef ZEL_ICE_ZELPAYLOADTYPEMANAGER_H
#define ZEL_ICE_ZELPAYLOADTYPEMANAGER_H

#include "Zel/Ice/ZelConnection.h"

/* RTP payload-type numbers of one media connection. Codecs take numbers from the dynamic range
   upward, FEC and retransmission formats from the static end downward, both from one table, so
   that the two kinds meet only when the connection runs out. A number handed out is never reused
   while the connection lives. */

/* No payload type. */
#define ZEL_PAYLOAD_TYPE_NONE 128u
#define ZEL_PAYLOAD_TYPE_ORDER_COUNT 93u

typedef struct ZelPayloadTypeManager
{
    uint8_t used[128];
    uint32_t forward;  /* next index of the order table for codecs */
    int32_t backward;  /* next index for "ulpfec" and "rtx"; below 0 when spent */
} ZelPayloadTypeManager;

ZelPayloadTypeManager* ZelPayloadTypeManagerConstruct(ZelPayloadTypeManager* manager);
void ZelPayloadTypeManagerDestruct(ZelPayloadTypeManager* manager);
/* wanted below 128 is echoed when free. ZEL_PAYLOAD_TYPE_NONE when the table is spent. */
uint32_t ZelPayloadTypeManagerGetPayloadType(ZelPayloadTypeManager* manager, const ZelMedia* format, uint32_t wanted);
/* The order in which numbers are handed out. */
const uint8_t* ZelPayloadTypeManagerGetOrder(void);

/* Numbers every format of the local description: a format keeps the number it already has in
   assigned; otherwise it echoes the remote's number, and formats the remote does not know are
   numbered after all echoed ones. The list keeps its order; formats left without a number are
   dropped from the description. */
ZelBool ZelPayloadTypeManagerDerive(ZelPayloadTypeManager* manager, ZelHashMap_ZelMediaInt* assigned,
                                    ZelConnection* local, const ZelConnection* remote);

#endif
