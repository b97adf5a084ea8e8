#ifndef CODECS_PAYLOAD_ZELVP8PAYLOAD_H
#define CODECS_PAYLOAD_ZELVP8PAYLOAD_H

#include "Zel/Os/ZelDataBuffer.h"

/* The VP8 payload descriptor of RFC 7741 and, for the first packet of a frame, the 3-byte frame tag
   that follows it (RFC 6386). Absent fields read as 0. */
typedef struct ZelVp8PayloadDescriptor
{
    /* Frame tag: set only by a descriptor with S = 1 and PID = 0. */
    uint8_t inverseKeyFrame; /* P: 0 for a key frame */
    uint8_t version;
    uint8_t showFrame;
    uint32_t firstPartitionSize;
    uint8_t nonReference;   /* N */
    uint8_t startOfPartition; /* S */
    uint8_t partitionIndex; /* PID */
    uint8_t hasPictureId;   /* I */
    uint8_t hasTl0PicIdx;   /* L */
    uint8_t hasTid;         /* T */
    uint8_t hasKeyIdx;      /* K */
    uint16_t pictureId;
    uint8_t tl0PicIdx;
    uint8_t layerSync; /* Y */
    uint8_t tid;
    uint8_t keyIdx;
    uint32_t length; /* descriptor bytes, frame tag excluded */
} ZelVp8PayloadDescriptor;

ZelBool ZelVp8PayloadInitialize(void);
void ZelVp8PayloadUninitialize(void);
int ZelVp8PayloadGetLogCategory(void);

ZelVp8PayloadDescriptor* ZelVp8PayloadDescriptorConstructDefault(ZelVp8PayloadDescriptor* descriptor);
ZelVp8PayloadDescriptor* ZelVp8PayloadDescriptorConstructCopy(ZelVp8PayloadDescriptor* descriptor,
                                                              const ZelVp8PayloadDescriptor* other);
ZelVp8PayloadDescriptor* ZelVp8PayloadDescriptorAssign(ZelVp8PayloadDescriptor* descriptor,
                                                       const ZelVp8PayloadDescriptor* other);
void ZelVp8PayloadDescriptorDestruct(ZelVp8PayloadDescriptor* descriptor);
uint32_t ZelVp8PayloadDescriptorGetLength(const ZelVp8PayloadDescriptor* descriptor);

/* Reads from the range's bit position, which is left where it was. False when a field's bytes are
   missing or L comes without T. */
ZelBool ZelVp8PayloadDescriptorRead(ZelVp8PayloadDescriptor* descriptor, const ZelDataBuffer* range);
ZelBool ZelVp8PayloadDescriptorReadBytes(ZelVp8PayloadDescriptor* descriptor, const uint8_t* bytes, size_t size);
/* The frame tag alone: false below 3 bytes. */
ZelBool ZelVp8PayloadDescriptorReadPayloadHeader(ZelVp8PayloadDescriptor* descriptor, const uint8_t* bytes,
                                                 size_t size);
/* Writes at the buffer's bit position; a PictureID in its 15-bit form. False when the buffer has no
   room. */
ZelBool ZelVp8PayloadDescriptorWrite(const ZelVp8PayloadDescriptor* descriptor, ZelDataBuffer* buffer);
/* Bytes the writer produces for this record. */
uint32_t ZelVp8PayloadDescriptorGetWrittenLength(const ZelVp8PayloadDescriptor* descriptor);

#endif
