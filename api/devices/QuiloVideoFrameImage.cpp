#include "api/devices/QuiloVideoFrameImage.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"

static const uint32_t kBmpHeaderSize_ = 54;

/* The bit writers lay numbers down most significant first; BMP wants them least significant first. */
static void WriteLe32_(ZelDataBuffer* buffer, uint32_t value)
{
    ZelDataBufferWriteBits32(buffer, __builtin_bswap32(value), 32);
}

static void WriteLe16_(ZelDataBuffer* buffer, uint16_t value)
{
    ZelDataBufferWriteBits16(buffer, __builtin_bswap16(value), 16);
}

ZelBool QuiloVideoFrameToBmp_(ZelDataBuffer* out, const ZelVideoFrame* frame, ZelAllocator* allocator)
{
    ZelVideoFrame bgra;
    if (frame == NULL || frame->object == NULL ||
        ZelVideoFrameConstructConverted(&bgra, ZelVideoFormatCode("BGRA"), NULL, frame, allocator) == NULL)
        return ZEL_FALSE;
    const uint32_t width = ZelVideoFrameGetWidth(&bgra), height = ZelVideoFrameGetHeight(&bgra);
    const size_t imageSize = ZelVideoFrameGetPlaneCount(&bgra) != 0 ? ZelVideoFrameGetPlaneSize(&bgra, 0) : 0;
    if (imageSize == 0 || imageSize > UINT32_MAX - kBmpHeaderSize_ - 8 ||
        ZelDataBufferConstruct(out, (uint32_t)imageSize + kBmpHeaderSize_, allocator) == NULL)
    {
        ZelVideoFrameDestruct(&bgra);
        return ZEL_FALSE;
    }
    ZelDataBufferWriteBits8(out, 'B', 8);
    ZelDataBufferWriteBits8(out, 'M', 8);
    WriteLe32_(out, (uint32_t)imageSize + kBmpHeaderSize_);
    WriteLe16_(out, 0);
    WriteLe16_(out, 0);
    WriteLe32_(out, kBmpHeaderSize_);
    WriteLe32_(out, 40);
    WriteLe32_(out, width);
    WriteLe32_(out, (uint32_t)-(int32_t)height); /* negative: rows top to bottom */
    WriteLe16_(out, 1);
    WriteLe16_(out, 32);
    WriteLe32_(out, 0);
    WriteLe32_(out, (uint32_t)imageSize);
    WriteLe32_(out, 2835);
    WriteLe32_(out, 2835);
    WriteLe32_(out, 0);
    WriteLe32_(out, 0);
    ZelDataBufferWriteBytes(out, ZelVideoFrameGetPlaneData(&bgra, 0), (uint32_t)imageSize);
    ZelVideoFrameDestruct(&bgra);
    return ZEL_TRUE;
}

ZelBool QuiloVideoFrameToDataUri_(const ZelVideoFrame* frame, ZelString* out, ZelAllocator* allocator)
{
    ZelDataBuffer bmp;
    if (!QuiloVideoFrameToBmp_(&bmp, frame, allocator))
        return ZEL_FALSE;
    ZelString text;
    ZelBool ok = ZelStringConstructCStr(&text, "data:image/bmp;base64,", allocator) != NULL;
    if (ok)
    {
        ok = ZelBase64EncodeAppend(bmp.data, bmp.size, &text, ZEL_FALSE) && ZelStringAssign(out, &text) != NULL;
        ZelStringDestruct(&text);
    }
    ZelDataBufferDestruct(&bmp);
    return ok;
}
