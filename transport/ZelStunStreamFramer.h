#ifndef TRANSPORT_ZELSTUNSTREAMFRAMER_H
#define TRANSPORT_ZELSTUNSTREAMFRAMER_H

#include "Zel/Os/ZelString.h"
#include "transport/ZelStreamFramer.h"

/* STUN messages back to back. */
typedef struct ZelStunStreamFramer
{
    ZelStreamFramer header;
    ZelString receiveBuffer;
    uint32_t knownLength; /* of the message whose header has been read, header included; 0 = none */
    ZelBool* abortLink;   /* set only while Parse runs */
} ZelStunStreamFramer;

ZelStunStreamFramer* ZelStunStreamFramerConstruct(ZelStunStreamFramer* framer, ZelAllocator* allocator);
void ZelStunStreamFramerDestruct(ZelStunStreamFramer* framer);

#endif
