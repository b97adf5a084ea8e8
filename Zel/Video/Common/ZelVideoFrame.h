#ifndef ZEL_VIDEO_COMMON_ZELVIDEOFRAME_H
#define ZEL_VIDEO_COMMON_ZELVIDEOFRAME_H

#include "Zel/Ice/ZelMediaFrame.h"

/* The one picture type: a media frame whose record adds the picture size and up to four planes.
   Handles are shared; a writer first makes its handle exclusive. Crop and the chroma merge change
   the shared record, and so every handle on it. */

/* A format code from its four characters, the first in the lowest byte. */
constexpr uint32_t ZelVideoFormatCode(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

#define ZEL_MEDIAFORMAT_DVSD ZelVideoFormatCode("dvsd")
#define ZEL_MEDIAFORMAT_DVHD ZelVideoFormatCode("dvhd")
#define ZEL_MEDIAFORMAT_DVSL ZelVideoFormatCode("dvsl")
#define ZEL_MEDIAFORMAT_DV25 ZelVideoFormatCode("dv25")
#define ZEL_MEDIAFORMAT_DV50 ZelVideoFormatCode("dv50")
#define ZEL_MEDIAFORMAT_DVH1 ZelVideoFormatCode("dvh1")
#define ZEL_MEDIAFORMAT_DV ZelVideoFormatCode("dv  ")
#define ZEL_MEDIAFORMAT_M420 ZelVideoFormatCode("M420")
#define ZEL_MEDIAFORMAT_420F ZelVideoFormatCode("420f")
#define ZEL_MEDIAFORMAT_420V ZelVideoFormatCode("420v")
#define ZEL_MEDIAFORMAT_Y8 ZelVideoFormatCode("Y8  ")
#define ZEL_MEDIAFORMAT_I422 ZelVideoFormatCode("I422")
#define ZEL_MEDIAFORMAT_I444 ZelVideoFormatCode("I444")
#define ZEL_MEDIAFORMAT_PRGB ZelVideoFormatCode("PRGB")
#define ZEL_MEDIAFORMAT_PRGA ZelVideoFormatCode("PRGA")
#define ZEL_MEDIAFORMAT_IN16 ZelVideoFormatCode("in16")
#define ZEL_MEDIAFORMAT_FL32 ZelVideoFormatCode("fl32")
#define ZEL_MEDIAFORMAT_NULL ZelVideoFormatCode("NULL")
#define ZEL_MEDIAFORMAT_WPCM ZelVideoFormatCode("WPCM")
#define ZEL_MEDIAFORMAT_I420 ZelVideoFormatCode("I420")
#define ZEL_MEDIAFORMAT_YU12 ZelVideoFormatCode("YU12")
#define ZEL_MEDIAFORMAT_YUYV ZelVideoFormatCode("YUYV")
#define ZEL_MEDIAFORMAT_YUY2 ZelVideoFormatCode("YUY2")
#define ZEL_MEDIAFORMAT_YUVS ZelVideoFormatCode("yuvs")
#define ZEL_MEDIAFORMAT_2VUY ZelVideoFormatCode("2vuy")
#define ZEL_MEDIAFORMAT_UYVY ZelVideoFormatCode("UYVY")
#define ZEL_MEDIAFORMAT_HDYC ZelVideoFormatCode("HDYC")
#define ZEL_MEDIAFORMAT_YUV2 ZelVideoFormatCode("yuv2")
#define ZEL_MEDIAFORMAT_YUVU ZelVideoFormatCode("yuvu")
#define ZEL_MEDIAFORMAT_NV12 ZelVideoFormatCode("NV12")
#define ZEL_MEDIAFORMAT_NV21 ZelVideoFormatCode("NV21")
#define ZEL_MEDIAFORMAT_24BG ZelVideoFormatCode("24BG")
#define ZEL_MEDIAFORMAT_RAW ZelVideoFormatCode("raw ")
#define ZEL_MEDIAFORMAT_BGRA ZelVideoFormatCode("BGRA")
#define ZEL_MEDIAFORMAT_RGBA ZelVideoFormatCode("RGBA")
#define ZEL_MEDIAFORMAT_ARGB ZelVideoFormatCode("ARGB")
#define ZEL_MEDIAFORMAT_BYR1 ZelVideoFormatCode("BYR1")
#define ZEL_MEDIAFORMAT_BYR2 ZelVideoFormatCode("BYR2")
#define ZEL_MEDIAFORMAT_JPEG ZelVideoFormatCode("JPEG")
#define ZEL_MEDIAFORMAT_MJPG ZelVideoFormatCode("MJPG")
#define ZEL_MEDIAFORMAT_DMB1 ZelVideoFormatCode("dmb1")

#define ZEL_VIDEO_MAX_PLANES 4

typedef struct ZelVideoPlane
{
    uint8_t* data; /* the plane's storage, not its first visible sample */
    size_t size;
    uint32_t width;
    uint32_t height;
    uint32_t pitch; /* 0 for a compressed byte string */
    uint32_t pixelStride;
    uint32_t offset; /* from data to the first visible sample */
} ZelVideoPlane;

typedef struct ZelVideoFrameImpl
{
    ZelMediaFrameImpl media;
    uint32_t width;
    uint32_t height;
    uint32_t planeCount;
    ZelVideoPlane planes[ZEL_VIDEO_MAX_PLANES];
} ZelVideoFrameImpl;

/* The same handle as a media frame. */
typedef ZelSharedPtr ZelVideoFrame;

ZelVideoPlane* ZelVideoPlaneConstruct(ZelVideoPlane* plane, uint8_t* data, size_t size, uint32_t width,
                                      uint32_t height, uint32_t pitch, uint32_t offset);
/* Keeps the row count and the first visible sample's row and column. */
void ZelVideoPlaneSetPitch(ZelVideoPlane* plane, uint32_t pitch);

/* Plane count, bytes per pixel of plane 0 and whether the format is a compressed byte string; false
   for a code without a layout. */
ZelBool ZelVideoFrameFormatGetPlaneInfo_(uint32_t format, uint32_t* planeCount, uint32_t* bytesPerPixel,
                                         ZelBool* compressed);
/* Lays a format's planes out with margins in pixels of plane 0; returns the plane count, 0 on failure.
   With a buffer its size is checked and the planes point into it; without, data pointers are NULL. */
uint32_t ZelVideoPlaneConstructArrayFromFormatWithMargins(ZelVideoPlane* planes, uint32_t maxPlanes, uint32_t format,
                                                          uint8_t* buffer, size_t bufferSize, uint32_t width,
                                                          uint32_t height, uint32_t left, uint32_t right, uint32_t top,
                                                          uint32_t bottom, ZelBool alignI420);
uint32_t ZelVideoPlaneConstructArrayFromFormat(ZelVideoPlane* planes, uint32_t maxPlanes, uint32_t format,
                                               uint8_t* buffer, size_t bufferSize, uint32_t width, uint32_t height,
                                               ZelBool alignI420);

/* Records. */
ZelVideoFrameImpl* ZelVideoFrameImplConstructWithPlanes(ZelVideoFrameImpl* impl, uint32_t format, uint32_t width,
                                                        uint32_t height, const ZelVideoPlane* planes,
                                                        uint32_t planeCount, const ZelProperties* properties,
                                                        ZelAllocator* allocator);
ZelVideoFrameImpl* ZelVideoFrameImplConstructWithExternalBufferAndPlanes(
    ZelVideoFrameImpl* impl, uint32_t format, void* buffer, uint32_t bufferSize, void* releaseContext,
    ZelMediaFrameReleaseCallback release, uint32_t width, uint32_t height, const ZelVideoPlane* planes,
    uint32_t planeCount, const ZelProperties* properties, ZelAllocator* allocator);
ZelVideoFrameImpl* ZelVideoFrameImplConstructCopy(ZelVideoFrameImpl* impl, const ZelVideoFrameImpl* other);
void ZelVideoFrameImplDestruct(ZelVideoFrameImpl* impl);
uint8_t* ZelVideoFrameImplGetPlaneStart(const ZelVideoFrameImpl* impl, uint32_t index);
ZelBool ZelVideoFrameImplHasStridedPlane(const ZelVideoFrameImpl* impl);

/* Handles. A constructor returns the frame or NULL with nothing left allocated; one over the caller's
   memory that fails never calls the release callback. */
ZelVideoFrame* ZelVideoFrameConstructWithPlanes(ZelVideoFrame* frame, uint32_t format, uint32_t width,
                                                uint32_t height, const ZelVideoPlane* planes, uint32_t planeCount,
                                                const ZelProperties* properties, ZelAllocator* allocator);
ZelVideoFrame* ZelVideoFrameConstructWithExternalBufferAndPlanes(ZelVideoFrame* frame, uint32_t format, void* buffer,
                                                                 uint32_t bufferSize, void* releaseContext,
                                                                 ZelMediaFrameReleaseCallback release, uint32_t width,
                                                                 uint32_t height, const ZelVideoPlane* planes,
                                                                 uint32_t planeCount, const ZelProperties* properties,
                                                                 ZelAllocator* allocator);
ZelVideoFrame* ZelVideoFrameConstruct(ZelVideoFrame* frame, uint32_t format, uint32_t width, uint32_t height,
                                      const uint8_t* buffer, size_t bufferSize, const ZelProperties* properties,
                                      ZelAllocator* allocator);
ZelVideoFrame* ZelVideoFrameConstructWithExternalBuffer(ZelVideoFrame* frame, uint32_t format, void* buffer,
                                                        uint32_t bufferSize, void* releaseContext,
                                                        ZelMediaFrameReleaseCallback release, uint32_t width,
                                                        uint32_t height, uint8_t* layoutBuffer, size_t layoutSize,
                                                        const ZelProperties* properties, ZelAllocator* allocator);
ZelVideoFrame* ZelVideoFrameConstructDefault(ZelVideoFrame* frame, ZelAllocator* allocator);
ZelVideoFrame* ZelVideoFrameConstructCopy(ZelVideoFrame* frame, const ZelVideoFrame* other);
/* NULL for a media frame that is not video. */
ZelVideoFrame* ZelVideoFrameConstructFromMediaFrame(ZelVideoFrame* frame, const ZelSharedPtr* mediaFrame);
ZelVideoFrame* ZelVideoFrameAssign(ZelVideoFrame* frame, const ZelVideoFrame* other);
void ZelVideoFrameDestruct(ZelVideoFrame* frame);

ZelBool ZelVideoFrameMakeExclusive(ZelVideoFrame* frame);
/* As above, but a new record's pixels are left for the caller to overwrite. */
ZelBool ZelVideoFrameMakeExclusiveDiscard(ZelVideoFrame* frame);
ZelBool ZelVideoFrameCrop(ZelVideoFrame* frame, uint32_t width, uint32_t height, uint32_t x, uint32_t y);
/* The visible window of every plane moved by (x, y), which may be negative, and resized to width x
   height (chroma at half size, even moves for planar formats); false when it does not fit a plane. */
ZelBool ZelVideoFrameSetCropWindow(ZelVideoFrame* frame, uint32_t width, uint32_t height, int64_t x, int64_t y);
ZelBool ZelVideoFrameHasLayout(const ZelVideoFrame* frame, uint32_t width, uint32_t height, uint32_t left,
                               uint32_t right, uint32_t top, uint32_t bottom);
ZelBool ZelVideoFrameHasRoom(const ZelVideoFrame* frame, uint32_t width, uint32_t height);
ZelBool ZelVideoFrameMergeInterleavedChroma(ZelVideoFrame* frame);

inline ZelVideoFrameImpl* ZelVideoFrameGetImpl(const ZelVideoFrame* frame)
{
    return static_cast<ZelVideoFrameImpl*>(frame->object);
}
/* True when the media frame handle holds a picture record of this module. */
ZelBool ZelVideoFrameIsPicture(const ZelSharedPtr* frame);
uint32_t ZelVideoFrameGetWidth(const ZelVideoFrame* frame);
uint32_t ZelVideoFrameGetHeight(const ZelVideoFrame* frame);
uint32_t ZelVideoFrameGetFormat(const ZelVideoFrame* frame);
uint32_t ZelVideoFrameGetPlaneCount(const ZelVideoFrame* frame);
/* Each gives 0 for an index not below the plane count. */
uint8_t* ZelVideoFrameGetPlaneData(const ZelVideoFrame* frame, uint32_t index);
size_t ZelVideoFrameGetPlaneSize(const ZelVideoFrame* frame, uint32_t index);
uint32_t ZelVideoFrameGetPlaneWidth(const ZelVideoFrame* frame, uint32_t index);
uint32_t ZelVideoFrameGetPlaneHeight(const ZelVideoFrame* frame, uint32_t index);
uint32_t ZelVideoFrameGetPlanePitch(const ZelVideoFrame* frame, uint32_t index);
uint32_t ZelVideoFrameGetPlaneOffset(const ZelVideoFrame* frame, uint32_t index);
uint32_t ZelVideoFrameGetPlanePixelStride(const ZelVideoFrame* frame, uint32_t index);

#endif
