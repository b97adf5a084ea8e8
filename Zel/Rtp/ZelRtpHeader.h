#ifndef ZEL_RTP_ZELRTPHEADER_H
#define ZEL_RTP_ZELRTPHEADER_H

#include "Zel/Os/ZelDataBuffer.h"

#define ZEL_RTP_MAX_CSRCS 15
#define ZEL_RTP_FIXED_HEADER_SIZE 12

/* An RTP fixed header with its CSRC list and extension; the version (always 2) is not kept. */
typedef struct ZelRtpHeader
{
    uint8_t padding;
    uint8_t extension; /* extensionProfile and extensionData are valid */
    uint8_t marker;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint16_t extensionProfile;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t csrcCount;
    uint32_t* csrcs; /* ZEL_RTP_MAX_CSRCS entries from the allocator, NULL until the first is needed */
    ZelDataBuffer extensionData; /* the body after the 4-byte extension header; a multiple of 4 bytes */
    ZelAllocator* allocator;
    ZelTime time; /* monotonic creation or arrival time, ZEL_TIME_INFINITE when unset */
} ZelRtpHeader;

/* The sequence number, timestamp and SSRC are left to the caller; the time is now. */
ZelRtpHeader* ZelRtpHeaderConstruct(ZelRtpHeader* header, ZelAllocator* allocator);
/* The copy shares the source's extension block and has its own CSRC array. */
ZelRtpHeader* ZelRtpHeaderConstructCopy(ZelRtpHeader* header, const ZelRtpHeader* source);
/* The target keeps its allocator. NULL when its CSRC array cannot be allocated. */
ZelRtpHeader* ZelRtpHeaderAssign(ZelRtpHeader* header, const ZelRtpHeader* source);
void ZelRtpHeaderDestruct(ZelRtpHeader* header);

ZelBool ZelRtpHeaderAppendCsrc(ZelRtpHeader* header, uint32_t csrc);
/* A body of a multiple of 4 bytes is shared; any other is copied and padded with zero bytes. */
ZelBool ZelRtpHeaderSetExtension(ZelRtpHeader* header, uint16_t profile, const ZelDataBuffer* body);
uint32_t ZelRtpHeaderGetSize(const ZelRtpHeader* header);
/* The area holds ZelRtpHeaderGetSize bytes; returns the position after the header. */
uint8_t* ZelRtpHeaderWrite(const ZelRtpHeader* header, uint8_t* area);
/* False for anything but a well-formed RTP packet (fields read so far may be filled). On success the
   extension and the payload are views of the packet's block. */
ZelBool ZelRtpHeaderParse(ZelRtpHeader* header, const ZelDataBuffer* packet, ZelTime arrival,
                          ZelDataBuffer* payload);

/* The running header of one outgoing stream, started at random values. */
typedef struct ZelRtpStreamHeader
{
    ZelRtpHeader header;
    uint32_t initialTimestamp;
    uint16_t initialSequenceNumber; /* below 0x8000, so that wrapping is far off */
} ZelRtpStreamHeader;

ZelRtpStreamHeader* ZelRtpStreamHeaderConstruct(ZelRtpStreamHeader* stream, ZelAllocator* allocator);
void ZelRtpStreamHeaderDestruct(ZelRtpStreamHeader* stream);
/* Bits outside the mask are drawn at random. */
ZelBool ZelRtpStreamHeaderSetSsrc(ZelRtpStreamHeader* stream, uint32_t value, uint32_t mask);

#endif
