#ifndef TRANSPORT_ZELRTPSTREAMFRAMER_H
#define TRANSPORT_ZELRTPSTREAMFRAMER_H

#include "Zel/Os/ZelString.h"
#include "transport/ZelStreamFramer.h"

/* Each packet behind its 16-bit big-endian length (RFC 4571). Pieces framed with "last" false are
   gathered and sent with the final one. */
typedef struct ZelRtpStreamFramer
{
    ZelStreamFramer header;
    ZelString sendBuffer;
    ZelString receiveBuffer;
    uint32_t knownLength; /* complete-only: the packet whose length has been read; partial: bytes pending */
    ZelBool* abortLink;
} ZelRtpStreamFramer;

ZelRtpStreamFramer* ZelRtpStreamFramerConstruct(ZelRtpStreamFramer* framer, ZelBool completeOnly,
                                                ZelAllocator* allocator);
void ZelRtpStreamFramerDestruct(ZelRtpStreamFramer* framer);

#endif
