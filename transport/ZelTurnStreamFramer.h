#ifndef TRANSPORT_ZELTURNSTREAMFRAMER_H
#define TRANSPORT_ZELTURNSTREAMFRAMER_H

#include "Zel/Os/ZelCallbackGuard.h"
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
    /* Held while received bytes are parsed: the owner may be freed on another thread as soon as a
       packet callback has told it the connection ended, and the parse must be out of the framer by then. */
    ZelCallbackGuard parseGuard;
    ZelBool* abortLink; /* set while parsing; a destruct from inside a callback stops the parse through it */
} ZelTurnStreamFramer;

ZelTurnStreamFramer* ZelTurnStreamFramerConstruct(ZelTurnStreamFramer* framer, ZelAllocator* allocator);
/* Waits for a parse running on another thread to finish. */
void ZelTurnStreamFramerDestruct(ZelTurnStreamFramer* framer);

#endif
