#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelJpegDecoder.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "Zel/Video/Common/ZelVideoPlanarKernels.h"

#include <string.h>

namespace
{

const uint32_t kConvertible_[] = {
    ZEL_MEDIAFORMAT_MJPG,         ZEL_MEDIAFORMAT_DMB1,         ZEL_MEDIAFORMAT_JPEG,         ZEL_MEDIAFORMAT_I420,
    ZelVideoFormatCode("YU12"),   ZEL_MEDIAFORMAT_M420,         ZelVideoFormatCode("YUYV"),   ZEL_MEDIAFORMAT_YUY2,
    ZelVideoFormatCode("2vuy"),   ZelVideoFormatCode("yuvs"),   ZelVideoFormatCode("UYVY"),   ZelVideoFormatCode("HDYC"),
    ZelVideoFormatCode("yuv2"),   ZelVideoFormatCode("yuvu"),   ZelVideoFormatCode("420f"),   ZelVideoFormatCode("420v"),
    ZelVideoFormatCode("NV12"),   ZelVideoFormatCode("NV21"),   ZEL_MEDIAFORMAT_BYR1,         ZEL_MEDIAFORMAT_BYR2,
    ZEL_MEDIAFORMAT_24BG,         ZEL_MEDIAFORMAT_RAW,          ZEL_MEDIAFORMAT_BGRA,         ZEL_MEDIAFORMAT_RGBA,
    ZEL_MEDIAFORMAT_ARGB};

const char kJpegUriPrefix_[] = "data:image/jpeg;base64,";

void ReturnToAllocator_(void* data, uint32_t size, void* context)
{
    ZelAllocatorDeallocate(static_cast<ZelAllocator*>(context), data, size);
}

uint32_t Le32_(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* One plane over the whole buffer. */
ZelVideoFrame* ConstructOver_(ZelVideoFrame* dst, uint32_t format, uint8_t* buffer, uint32_t bufferSize,
                              size_t dataSize, uint32_t width, uint32_t height, uint32_t pitch,
                              ZelAllocator* allocator)
{
    ZelVideoPlane plane;
    ZelVideoPlaneConstruct(&plane, buffer, dataSize, width, height, pitch, 0);
    plane.pixelStride = 1;
    return ZelVideoFrameConstructWithExternalBufferAndPlanes(dst, format, buffer, bufferSize, allocator,
                                                             ReturnToAllocator_, width, height, &plane, 1, NULL,
                                                             allocator);
}

/* The three planes of an "I420" frame at their first visible sample. */
struct I420_
{
    uint8_t* plane[3];
    int32_t pitch[3];
    uint32_t width, height;
};

/* False unless the frame is "I420", non-empty, unstrided and its planes hold its size. */
bool GetI420_(const ZelVideoFrame* frame, I420_* out)
{
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    if (impl == NULL || impl->media.format.code != ZEL_MEDIAFORMAT_I420 || impl->planeCount != 3 ||
        impl->width == 0 || impl->height == 0 || ZelVideoFrameImplHasStridedPlane(impl) ||
        !ZelVideoFrameHasRoom(frame, impl->width, impl->height))
        return false;
    for (uint32_t i = 0; i < 3; ++i)
    {
        if (impl->planes[i].pitch > uint32_t(INT32_MAX))
            return false;
        out->plane[i] = ZelVideoFrameImplGetPlaneStart(impl, i);
        out->pitch[i] = int32_t(impl->planes[i].pitch);
    }
    out->width = impl->width;
    out->height = impl->height;
    return true;
}

uint32_t QuarterTurns_(uint32_t degrees)
{
    const uint32_t d = degrees % 360;
    if (d < 45)
        return 0;
    if (d < 135)
        return 90;
    if (d <= 224)
        return 180;
    return d < 315 ? 270 : 0;
}

} // namespace

ZelBool ZelVideoFrameScale(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    I420_ d, s;
    if (!GetI420_(dst, &d) || !GetI420_(src, &s))
        return ZEL_FALSE;
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(dst);
    ZelAllocator* allocator = impl->media.allocator;
    return ZelI420ScalePlanes_(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.plane[2], s.pitch[2], s.width,
                               s.height, d.plane[0], d.pitch[0], d.plane[1], d.pitch[1], d.plane[2], d.pitch[2],
                               d.width, d.height, allocator != NULL ? allocator : ZelAllocatorGetDefault());
}

ZelBool ZelVideoFrameRotate(ZelVideoFrame* dst, const ZelVideoFrame* src, uint32_t degrees)
{
    I420_ d, s;
    if (!GetI420_(dst, &d) || !GetI420_(src, &s))
        return ZEL_FALSE;
    const uint32_t angle = QuarterTurns_(degrees);
    const bool transposed = angle == 90 || angle == 270;
    if (d.width != (transposed ? s.height : s.width) || d.height != (transposed ? s.width : s.height))
        return ZEL_FALSE;
    for (uint32_t i = 0; i < 3; ++i)
        ZelPlanarRotation_(s.plane[i], s.pitch[i], d.plane[i], d.pitch[i], i == 0 ? s.width : s.width / 2,
                           i == 0 ? s.height : s.height / 2, int32_t(angle));
    return ZEL_TRUE;
}

ZelBool ZelVideoFrameMirror(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    I420_ d, s;
    if (!GetI420_(dst, &d) || !GetI420_(src, &s) || d.width != s.width || d.height != s.height)
        return ZEL_FALSE;
    for (uint32_t i = 0; i < 3; ++i)
        ZelPlanarMirror_(s.plane[i], s.pitch[i], d.plane[i], d.pitch[i], i == 0 ? s.width : s.width / 2,
                         i == 0 ? s.height : s.height / 2);
    return ZEL_TRUE;
}

int32_t ZelMediaFormatGetConvertibleIndex(uint32_t format)
{
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kConvertible_); ++i)
        if (kConvertible_[i] == format)
            return int32_t(i);
    return -1;
}

ZelBool ZelMediaFormatIsConvertible(uint32_t format)
{
    return ZelMediaFormatGetConvertibleIndex(format) >= 0;
}

ZelBool ZelVideoFrameGetConvertibleFormats(ZelVector<ZelMediaFormat>* formats)
{
    ZelMediaFormat list[ZEL_ARRAY_SIZE(kConvertible_)];
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kConvertible_); ++i)
        list[i].code = kConvertible_[i];
    return formats != NULL && ZelVectorInsertRange(formats, formats->begin, list, list + ZEL_ARRAY_SIZE(list));
}

ZelBool ZelVideoFrameCanConvert(uint32_t targetFormat, uint32_t sourceFormat)
{
    return targetFormat != sourceFormat &&
           (targetFormat == ZEL_MEDIAFORMAT_I420 || sourceFormat == ZEL_MEDIAFORMAT_I420) &&
           ZelMediaFormatIsConvertible(sourceFormat) && ZelMediaFormatIsConvertible(targetFormat) &&
           targetFormat != ZEL_MEDIAFORMAT_JPEG && targetFormat != ZEL_MEDIAFORMAT_MJPG &&
           targetFormat != ZEL_MEDIAFORMAT_DMB1;
}

ZelVideoFrameConvertOptions* ZelVideoFrameConvertOptionsConstructDefault(ZelVideoFrameConvertOptions* options)
{
    if (options != NULL)
        memset(options, 0, sizeof(*options));
    return options;
}

void ZelVideoFrameConvertOptionsDestruct(ZelVideoFrameConvertOptions*) {}

ZelBool ZelVideoFrameConvertOptionsSetOrientationCorrection(const ZelVideoFrame* frame,
                                                            ZelVideoFrameConvertOptions* options)
{
    if (frame == NULL || options == NULL)
        return ZEL_FALSE;
    uint32_t rotation = ZelVideoFrameGetRotation(frame);
    const ZelBool mirrored = ZelVideoFrameGetMirrored(frame);
    if (rotation != 0)
    {
        /* A mirrored picture's rotation is undone by the same turn once the mirror is undone. */
        if (!mirrored)
            rotation = 360 - rotation;
        if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
            return ZEL_FALSE;
        options->rotation = rotation;
    }
    if (mirrored)
        options->mirror = 1;
    return ZEL_TRUE;
}

ZelVideoFrame* ZelVideoFrameConstructFromJpegDataUri(ZelVideoFrame* dst, const ZelString* uri,
                                                     ZelAllocator* allocator)
{
    const size_t prefixLength = sizeof(kJpegUriPrefix_) - 1;
    if (dst == NULL || uri == NULL || ZelStringLength(uri) < prefixLength)
        return NULL;
    const char* text = ZelStringCStr(uri);
    char prefix[sizeof(kJpegUriPrefix_)];
    memcpy(prefix, text, prefixLength);
    prefix[prefixLength] = '\0';
    if (ZelCStrCompareNoCase(prefix, kJpegUriPrefix_) != 0)
        return NULL;
    const uint32_t room = uint32_t(ZelBase64DecodedMaxLength(ZelStringLength(uri) - prefixLength) + 1);
    uint8_t* buffer = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, room));
    if (buffer == NULL)
        return NULL;
    uint32_t length = 0;
    ZelJpegDecoder decoder;
    if (ZelBase64Decode(text + prefixLength, buffer, &length))
    {
        ZelJpegDecoderConstruct(&decoder, buffer, length);
        const ZelBool headers = ZelJpegDecoderReadHeaders(&decoder);
        const uint32_t width = ZelJpegDecoderGetWidth(&decoder), height = ZelJpegDecoderGetHeight(&decoder);
        ZelJpegDecoderDestruct(&decoder);
        if (headers &&
            ConstructOver_(dst, ZEL_MEDIAFORMAT_JPEG, buffer, room, length, width, height, 0, allocator) != NULL)
            return dst;
    }
    ZelAllocatorDeallocate(allocator, buffer, room);
    return NULL;
}

ZelVideoFrame* ZelVideoFrameConstructFromBmpFile(ZelVideoFrame* dst, const char* path, ZelAllocator* allocator)
{
    if (dst == NULL || path == NULL)
        return NULL;
    ZelFile file;
    if (ZelFileConstruct(&file, path, ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY, allocator) == NULL)
        return NULL;
    ZelVideoFrame* result = NULL;
    uint8_t header[54];
    uint8_t *raw = NULL, *rows = NULL;
    uint64_t imageSize = 0;
    do
    {
        if (ZelFileRead(&file, header, sizeof(header)) != sizeof(header) || header[0] != 'B' || header[1] != 'M')
            break;
        const uint64_t fileSize = ZelFileGetSize(&file);
        const uint32_t offset = Le32_(header + 10), width = Le32_(header + 18);
        /* A negative height is a top-down picture, which this reader does not take. */
        const int32_t height = int32_t(Le32_(header + 22));
        const uint32_t bits = uint32_t(header[28]) | uint32_t(header[29]) << 8;
        if (bits != 24 || Le32_(header + 30) != 0 || width == 0 || height <= 0 ||
            width > ZEL_VIDEO_FRAME_MAX_IMPORT_SIDE || uint32_t(height) > ZEL_VIDEO_FRAME_MAX_IMPORT_SIDE ||
            offset < sizeof(header) || offset > fileSize)
            break;
        imageSize = Le32_(header + 34);
        if (imageSize == 0)
            imageSize = uint64_t(Le32_(header + 2)) >= offset ? uint64_t(Le32_(header + 2)) - offset : 0;
        const uint64_t rowSize = (uint64_t(width) * 3 + 3) / 4 * 4;
        if (imageSize != rowSize * uint64_t(height) || imageSize > fileSize - offset)
            break;
        raw = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, size_t(imageSize)));
        rows = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, size_t(imageSize)));
        if (raw == NULL || rows == NULL || !ZelFileSetPosition(&file, offset) ||
            ZelFileRead(&file, raw, size_t(imageSize)) != imageSize)
            break;
        for (int32_t r = 0; r < height; ++r)
            memcpy(rows + uint64_t(r) * rowSize, raw + uint64_t(height - 1 - r) * rowSize, size_t(rowSize));
        if (ConstructOver_(dst, ZEL_MEDIAFORMAT_24BG, rows, uint32_t(imageSize), size_t(imageSize), width,
                           uint32_t(height), uint32_t(rowSize), allocator) != NULL)
        {
            rows = NULL;
            result = dst;
        }
    } while (false);
    if (raw != NULL)
        ZelAllocatorDeallocate(allocator, raw, size_t(imageSize));
    if (rows != NULL)
        ZelAllocatorDeallocate(allocator, rows, size_t(imageSize));
    ZelFileDestruct(&file);
    return result;
}
