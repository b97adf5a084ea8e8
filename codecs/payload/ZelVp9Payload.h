#ifndef CODECS_PAYLOAD_ZELVP9PAYLOAD_H
#define CODECS_PAYLOAD_ZELVP9PAYLOAD_H

#include "Zel/Os/ZelDataBuffer.h"

/* The VP9 RTP payload descriptor (flexible and non-flexible modes, layer indices, scalability
   structure) and the first fields of the VP9 frame it starts, read and written bit by bit. */

#define ZEL_VP9_PD_MAX_REF_DIFFS 3
#define ZEL_VP9_PD_MAX_SPATIAL_LAYERS 8
#define ZEL_VP9_PD_MAX_GROUP_PICTURES 128

/* Peeked from a coded frame without decoding it. */
typedef struct ZelVp9FrameHeaderInfo
{
    uint8_t frameMarker; /* 2 when valid */
    uint8_t profile;
    uint8_t showExistingFrame;
    uint8_t frameType; /* 0 key frame */
    uint8_t showFrame;
    uint8_t errorResilientMode;
} ZelVp9FrameHeaderInfo;

typedef struct ZelVp9PayloadDescriptor
{
    ZelVp9FrameHeaderInfo frameHeaderInfo; /* zero unless B */
    uint8_t I; /* picture ID present */
    uint8_t P; /* inter-picture predicted */
    uint8_t L; /* layer indices present */
    uint8_t F; /* flexible mode */
    uint8_t B; /* start of a frame */
    uint8_t E; /* end of a frame */
    uint8_t V; /* scalability structure present */
    uint16_t pictureId;
    uint16_t pictureIdMask; /* 127 or 32767 */
    uint8_t TID;
    uint8_t U;
    uint8_t SID;
    uint8_t D;
    uint8_t TL0PICIDX;
    uint8_t pDiffCount;
    uint8_t pDiff[ZEL_VP9_PD_MAX_REF_DIFFS]; /* ascending, no duplicates */
    uint8_t N_S; /* spatial layers of the structure */
    uint8_t Y;
    uint8_t N_G; /* pictures of the group */
    uint16_t width[ZEL_VP9_PD_MAX_SPATIAL_LAYERS];
    uint16_t height[ZEL_VP9_PD_MAX_SPATIAL_LAYERS];
    uint8_t pgTid[ZEL_VP9_PD_MAX_GROUP_PICTURES];
    uint8_t pgU[ZEL_VP9_PD_MAX_GROUP_PICTURES];
    uint8_t pgR[ZEL_VP9_PD_MAX_GROUP_PICTURES];
    uint8_t pgPDiff[ZEL_VP9_PD_MAX_GROUP_PICTURES][ZEL_VP9_PD_MAX_REF_DIFFS];
    uint32_t descriptorLength; /* the frame data starts this many bytes into the payload */
} ZelVp9PayloadDescriptor;

/* Reads from the reader's bit position and moves past what it read; null when the bits run out, the
   frame marker is not 2 or a profile-3 reserved bit is set. */
ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoParseBits(ZelVp9FrameHeaderInfo* info, ZelDataBuffer* reader);
/* Reads from the reader's bit position, leaving it after the descriptor and, with B, after the frame
   header byte. Null when the data ends early, F comes without I, the group has more than 128 pictures
   or the frame header does not start with the frame marker. */
ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParseBits(ZelVp9PayloadDescriptor* desc, ZelDataBuffer* reader);
/* Bytes the writer produces: the 15-bit picture ID form, the structure's group only with pictures. */
uint32_t ZelVp9PayloadDescriptorGetWrittenLength(const ZelVp9PayloadDescriptor* desc);
/* Appends at the buffer's bit position; false, nothing written, without room. */
ZelBool ZelVp9PayloadDescriptorWrite(const ZelVp9PayloadDescriptor* desc, ZelDataBuffer* buffer);

#endif
