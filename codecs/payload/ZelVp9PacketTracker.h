#ifndef CODECS_PAYLOAD_ZELVP9PACKETTRACKER_H
#define CODECS_PAYLOAD_ZELVP9PACKETTRACKER_H

#include "codecs/payload/ZelVideoPacketTracker.h"
#include "codecs/payload/ZelVp9Payload.h"

/* The packet tracker of a received VP9 stream, filled from each packet's payload descriptor. Its
   frame is a superframe: from the first packet of a spatial layer that depends on no lower one to the
   last packet that carries the marker. */
typedef struct ZelVp9PacketTracker
{
    ZelVideoPacketTracker base;
} ZelVp9PacketTracker;

/* The VP9 payload module: the video payload module and the categories "ZelVp9Payload" and
   "ZelVp9PacketTracker"; false when either cannot be registered. */
ZelBool ZelVp9PayloadInitialize(void);
void ZelVp9PayloadUninitialize(void);
int ZelVp9PayloadGetLogCategory(void);
int ZelVp9PacketTrackerGetLogCategory(void);

ZelVp9PacketTracker* ZelVp9PacketTrackerConstruct(ZelVp9PacketTracker* tracker, uint32_t capacity,
                                                  ZelVideoPacketTrackerNeededCallback needed,
                                                  ZelVideoPacketTrackerNotNeededCallback notNeeded, void* context,
                                                  ZelAllocator* allocator);
void ZelVp9PacketTrackerDestruct(ZelVp9PacketTracker* tracker);
void ZelVp9PacketTrackerReset(ZelVp9PacketTracker* tracker, ZelBool report, ZelBool final);
/* False when the base temporal layer indices are inconsistent where nothing is missing, or when the
   window has no completed position to move to. */
ZelBool ZelVp9PacketTrackerPacketReceived(ZelVp9PacketTracker* tracker, uint16_t sequenceNumber, ZelBool marker,
                                          const ZelVp9PayloadDescriptor* descriptor, ZelBool* duplicate);

#endif
