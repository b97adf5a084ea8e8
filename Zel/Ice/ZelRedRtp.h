#ifndef ZEL_ICE_ZELREDRTP_H
#define ZEL_ICE_ZELREDRTP_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"

#define ZEL_REDRTP_MAX_BLOCK_SIZE 1024u

/* One block of a redundant audio payload; 7 bits of the type and 14 of the offset go on the wire. */
typedef struct ZelRedRtpBlock
{
    uint8_t payloadType;
    uint16_t timestampOffset;
    ZelDataBuffer data;
    ZelAllocator* allocator;
} ZelRedRtpBlock;

/* Shares data's block; NULL (with a WARNING) above ZEL_REDRTP_MAX_BLOCK_SIZE bytes. */
ZelRedRtpBlock* ZelRedRtpBlockConstruct(ZelRedRtpBlock* block, uint8_t payloadType, uint16_t timestampOffset,
                                        const ZelDataBuffer* data, ZelAllocator* allocator);
ZelRedRtpBlock* ZelRedRtpBlockConstructDefault(ZelRedRtpBlock* block, ZelAllocator* allocator);
ZelRedRtpBlock* ZelRedRtpBlockConstructCopy(ZelRedRtpBlock* block, const ZelRedRtpBlock* other);
ZelRedRtpBlock* ZelRedRtpBlockAssign(ZelRedRtpBlock* block, const ZelRedRtpBlock* other);
void ZelRedRtpBlockDestruct(ZelRedRtpBlock* block);
ZelBool ZelRedRtpBlockEqual(const ZelRedRtpBlock* a, const ZelRedRtpBlock* b);

template <>
struct ZelElementTraits<ZelRedRtpBlock>
    : ZelRecordElementTraits<ZelRedRtpBlock, ZelRedRtpBlockConstructCopy, ZelRedRtpBlockAssign, ZelRedRtpBlockDestruct>
{
    static ZelBool Equal(const ZelRedRtpBlock* a, const ZelRedRtpBlock* b) { return ZelRedRtpBlockEqual(a, b); }
};

/* Blocks oldest first, the primary last; the output buffer is kept and reused across encodes. */
typedef struct ZelRedRtp
{
    ZelAllocator* allocator;
    ZelVector<ZelRedRtpBlock> blocks;
    ZelDataBuffer output;
} ZelRedRtp;

ZelRedRtp* ZelRedRtpConstruct(ZelRedRtp* red, ZelAllocator* allocator);
ZelRedRtp* ZelRedRtpConstructCopy(ZelRedRtp* red, const ZelRedRtp* other);
ZelRedRtp* ZelRedRtpAssign(ZelRedRtp* red, const ZelRedRtp* other);
void ZelRedRtpDestruct(ZelRedRtp* red);

void ZelRedRtpClearBlocks(ZelRedRtp* red);
ZelBool ZelRedRtpAddBlock(ZelRedRtp* red, uint8_t payloadType, uint16_t timestampOffset, const ZelDataBuffer* data);
/* The newest min(maxBlocks, count) blocks, oldest first; a view of the output buffer, valid until the
   next encode, or NULL. */
const ZelDataBuffer* ZelRedRtpEncodeToBuf(ZelRedRtp* red, uint32_t maxBlocks);
/* Appends the payload's blocks; on failure the blocks decoded so far stay. */
ZelBool ZelRedRtpDecodeFromBuf(ZelRedRtp* red, const ZelDataBuffer* payload);

#endif
