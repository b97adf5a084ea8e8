#ifndef TRANSPORT_ZELTURNSTREAMFRAMER_H
#define TRANSPORT_ZELTURNSTREAMFRAMER_H

#include "Zel/Os/ZelString.h"
#include "transport/ZelStreamFramer.h"

/* STUN messages and ChannelData messages (padded to 4 bytes) back to back; in passthrough every byte
   is handed on unparsed. */
typedef struct ZelTurnStreamFramer
{
    ZelStreamFramer header;
    ZelString receiveBuffer;
    uint32_t knownLength; /* header included; 0 = none */
    /* ChannelData bytes framed so far of the message being sent; for STUN 1 while pieces are pending. */
    uint32_t sendCount;
    ZelBool receiveChannelData;
    ZelBool sendChannelData;
    ZelBool passthrough; /* set by the owner; only Construct clears it */
    ZelBool* abortLink;
} ZelTurnStreamFramer;

ZelTurnStreamFramer* ZelTurnStreamFramerConstruct(ZelTurnStreamFramer* framer, ZelAllocator* allocator);
void ZelTurnStreamFramerDestruct(ZelTurnStreamFramer* framer);

#endif
