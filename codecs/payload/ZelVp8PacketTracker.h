#ifndef CODECS_PAYLOAD_ZELVP8PACKETTRACKER_H
#define CODECS_PAYLOAD_ZELVP8PACKETTRACKER_H

#include "codecs/payload/ZelVideoPacketTracker.h"
#include "codecs/payload/ZelVp8Payload.h"

/* The packet tracker of a VP8 stream whose descriptors carry TL0PICIDX, TID and KEYIDX. KEYIDX stands
   for the picture identifier: it changes with every key frame as an IDR picture id does. */
typedef struct ZelVp8PacketTracker
{
    ZelVideoPacketTracker base;
} ZelVp8PacketTracker;

ZelBool ZelVp8PacketTrackerInitialize(void);
int ZelVp8PacketTrackerGetLogCategory(void);

ZelVp8PacketTracker* ZelVp8PacketTrackerConstruct(ZelVp8PacketTracker* tracker, uint32_t size,
                                                  ZelVideoPacketTrackerNeededCallback needed,
                                                  ZelVideoPacketTrackerNotNeededCallback notNeeded, void* owner,
                                                  ZelAllocator* allocator);
/* Withdraws every open request with reason 7. */
void ZelVp8PacketTrackerDestruct(ZelVp8PacketTracker* tracker);
/* False when the stream's indices contradict each other (the caller asks for a key frame).
   alreadyKnown: a duplicate, or a packet older than the ring. */
ZelBool ZelVp8PacketTrackerProcessPacket(ZelVp8PacketTracker* tracker, uint16_t sequenceNumber,
                                         const ZelVp8PayloadDescriptor* descriptor, ZelBool marker,
                                         ZelBool* alreadyKnown);

#endif
