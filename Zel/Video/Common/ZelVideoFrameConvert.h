#ifndef ZEL_VIDEO_COMMON_ZELVIDEOFRAMECONVERT_H
#define ZEL_VIDEO_COMMON_ZELVIDEOFRAMECONVERT_H

/* Which formats convert to which, and the two readers of pictures from outside: a JPEG data URI and
   a 24-bit BMP file. */
#include "Zel/Video/Common/ZelVideoFrame.h"

typedef struct ZelString ZelString;
typedef struct ZelMediaFormat ZelMediaFormat;
template <typename T>
struct ZelVector;

/* Outside pictures larger than this per side are refused before anything is laid out for them. */
#define ZEL_VIDEO_FRAME_MAX_IMPORT_SIDE 8192u

ZelBool ZelMediaFormatIsConvertible(uint32_t format);
/* Position in the list of convertible formats, or -1. */
int32_t ZelMediaFormatGetConvertibleIndex(uint32_t format);
/* Inserts the convertible formats, in list order, at the front. */
ZelBool ZelVideoFrameGetConvertibleFormats(ZelVector<ZelMediaFormat>* formats);
/* Formats differ, one is "I420", both convert, and the target is not a compressed one. */
ZelBool ZelVideoFrameCanConvert(uint32_t targetFormat, uint32_t sourceFormat);

/* The combined conversion's options; a size pair is on when both are non-zero. */
typedef struct ZelVideoFrameConvertOptions
{
    uint32_t cropWidth, cropHeight;
    uint32_t cropX, cropY;
    uint32_t scaleWidth, scaleHeight;
    uint32_t rotation; /* 0, 90, 180 or 270 clockwise */
    uint32_t mirror;
    uint32_t marginLeft, marginRight, marginTop, marginBottom;
    uint32_t dither;
    uint32_t sharpen; /* 1 to 6, 0 for none */
} ZelVideoFrameConvertOptions;

ZelVideoFrameConvertOptions* ZelVideoFrameConvertOptionsConstructDefault(ZelVideoFrameConvertOptions* options);
void ZelVideoFrameConvertOptionsDestruct(ZelVideoFrameConvertOptions* options);
/* Sets rotation and mirror so that a conversion undoes the frame's recorded orientation; false for a
   rotation that is not a multiple of 90 below 360. */
ZelBool ZelVideoFrameConvertOptionsSetOrientationCorrection(const ZelVideoFrame* frame,
                                                            ZelVideoFrameConvertOptions* options);

/* Converts into an existing frame of src's size (with room for a decoder's whole blocks) and copies
   src's properties into it. */
ZelBool ZelVideoFrameConvert(ZelVideoFrame* dst, const ZelVideoFrame* src);
/* A new frame of the format holding src's picture and properties; a frame of src's own format shares
   src's record. NULL on failure. */
ZelVideoFrame* ZelVideoFrameConstructWithFormat(ZelVideoFrame* dst, uint32_t format, const ZelVideoFrame* src,
                                                ZelAllocator* allocator);
/* src's record when it is packed "I420", else a converted copy with src's allocator. */
ZelVideoFrame* ZelVideoFrameConstructI420(ZelVideoFrame* dst, const ZelVideoFrame* src);

/* Picture operations on "I420" frames of packed planes with room for their sizes. Scale: all sizes
   even and non-zero. Rotate: clockwise, the angle rounded to the nearest quarter turn; dst has src's
   size, transposed for a quarter turn. Mirror: left to right, equal sizes. Rotate and mirror refuse
   frames that share pixels. */
ZelBool ZelVideoFrameScale(ZelVideoFrame* dst, const ZelVideoFrame* src);
ZelBool ZelVideoFrameRotate(ZelVideoFrame* dst, const ZelVideoFrame* src, uint32_t degrees);
ZelBool ZelVideoFrameMirror(ZelVideoFrame* dst, const ZelVideoFrame* src);
/* Luma through the sharpen filter at strength 1 to 6, chroma copied; work is a one-plane frame of at
   least src's size, or NULL for one made for the call. */
ZelBool ZelVideoFrameSharpen(ZelVideoFrame* dst, const ZelVideoFrame* src, ZelVideoFrame* work,
                             uint32_t strength);

/* The combined conversion: crop, scale, rotate, mirror and sharpen in "I420", then the target format,
   every picture laid out with the options' margins; the properties follow the mirror and rotation.
   options NULL means none. A new frame (NULL on failure), or src's record when nothing is to do. */
ZelVideoFrame* ZelVideoFrameConstructConverted(ZelVideoFrame* dst, uint32_t format,
                                               const ZelVideoFrameConvertOptions* options,
                                               const ZelVideoFrame* src, ZelAllocator* allocator);
/* The same into an existing frame of dst's format, which must have the final size and margins and
   share no pixels with src; on failure dst's pixels may have been written. */
ZelBool ZelVideoFrameConvertWithOptions(ZelVideoFrame* dst, const ZelVideoFrame* src,
                                        const ZelVideoFrameConvertOptions* options);

/* A "JPEG" frame over the decoded bytes of "data:image/jpeg;base64,..." (prefix in any case). */
ZelVideoFrame* ZelVideoFrameConstructFromJpegDataUri(ZelVideoFrame* dst, const ZelString* uri,
                                                     ZelAllocator* allocator);
/* A "24BG" frame, top row first, from an uncompressed bottom-up 24-bit BMP file. */
ZelVideoFrame* ZelVideoFrameConstructFromBmpFile(ZelVideoFrame* dst, const char* path, ZelAllocator* allocator);

#endif
