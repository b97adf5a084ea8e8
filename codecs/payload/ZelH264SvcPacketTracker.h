#ifndef CODECS_PAYLOAD_ZELH264SVCPACKETTRACKER_H
#define CODECS_PAYLOAD_ZELH264SVCPACKETTRACKER_H

#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/payload/ZelH264DqLists.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelVideoPacketTracker.h"

/* The packet tracker of a received H.264 SVC stream: layers and frame marks from each packet's PACSI,
   the DQ bounds of every base temporal layer frame from the stream's scalability information. */
typedef struct ZelH264SvcPacketTracker
{
    ZelVideoPacketTracker base;
    ZelH264LayerIdList* exclusionLists; /* one per entry */
    ZelH264LayerParamTable layerTable;  /* valid while base.layerTablePresent */
} ZelH264SvcPacketTracker;

ZelH264SvcPacketTracker* ZelH264SvcPacketTrackerConstruct(ZelH264SvcPacketTracker* tracker, uint32_t capacity,
                                                          ZelVideoPacketTrackerNeededCallback needed,
                                                          ZelVideoPacketTrackerNotNeededCallback notNeeded,
                                                          void* context, ZelAllocator* allocator);
void ZelH264SvcPacketTrackerDestruct(ZelH264SvcPacketTracker* tracker);
void ZelH264SvcPacketTrackerReset(ZelH264SvcPacketTracker* tracker, ZelBool report, ZelBool final);

/* False when the stream's layer or frame information is inconsistent, a table cannot be built, or
   the exclusion list holds more than 192 identifiers. ssei and excluded may be NULL. */
ZelBool ZelH264SvcPacketTrackerPacketReceived(ZelH264SvcPacketTracker* tracker, uint16_t sequenceNumber,
                                              const ZelH264Pacsi* pacsi, const ZelH264LayerParamTable* ssei,
                                              const ZelH264LayerIdList* excluded, ZelBool* duplicate);

#endif
