#ifndef ZEL_VIDEO_COMMON_ZELVIDEOFRAMECONVERT_H
#define ZEL_VIDEO_COMMON_ZELVIDEOFRAMECONVERT_H

/* Which formats convert to which, and the two readers of pictures from outside: a JPEG data URI and
   a 24-bit BMP file. */
#include "Zel/Video/Common/ZelVideoFrame.h"

typedef struct ZelString ZelString;

/* Outside pictures larger than this per side are refused before anything is laid out for them. */
#define ZEL_VIDEO_FRAME_MAX_IMPORT_SIDE 8192u

ZelBool ZelMediaFormatIsConvertible(uint32_t format);
/* Position in the list of convertible formats, or -1. */
int32_t ZelMediaFormatGetConvertibleIndex(uint32_t format);
/* Formats differ, one is "I420", both convert, and the target is not a compressed one. */
ZelBool ZelVideoFrameCanConvert(uint32_t targetFormat, uint32_t sourceFormat);

/* A "JPEG" frame over the decoded bytes of "data:image/jpeg;base64,..." (prefix in any case). */
ZelVideoFrame* ZelVideoFrameConstructFromJpegDataUri(ZelVideoFrame* dst, const ZelString* uri,
                                                     ZelAllocator* allocator);
/* A "24BG" frame, top row first, from an uncompressed bottom-up 24-bit BMP file. */
ZelVideoFrame* ZelVideoFrameConstructFromBmpFile(ZelVideoFrame* dst, const char* path, ZelAllocator* allocator);

#endif
