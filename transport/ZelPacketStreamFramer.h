#ifndef TRANSPORT_ZELPACKETSTREAMFRAMER_H
#define TRANSPORT_ZELPACKETSTREAMFRAMER_H

#include "Zel/Os/ZelString.h"
#include "transport/ZelStreamFramer.h"

#define ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE 8
/* The most a complete-only framer buffers for one packet: the peer cannot make it grow without end. */
#define ZEL_PACKET_STREAM_FRAMER_MAX_PACKET (16u * 1024 * 1024)

/* Packets in fragments, each behind "ZE", 0, a continuation byte (1: more follow) and a 32-bit
   big-endian payload length. */
typedef struct ZelPacketStreamFramer
{
    ZelStreamFramer header;
    ZelString receiveBuffer;
    uint32_t pending; /* payload bytes of the current fragment still to deliver (partial mode) */
    ZelBool* abortLink;
    ZelBool finalFragment;
} ZelPacketStreamFramer;

/* completeOnly: deliver whole packets; otherwise payload bytes as they arrive. */
ZelPacketStreamFramer* ZelPacketStreamFramerConstruct(ZelPacketStreamFramer* framer, ZelBool completeOnly,
                                                      ZelAllocator* allocator);
void ZelPacketStreamFramerDestruct(ZelPacketStreamFramer* framer);

#endif
