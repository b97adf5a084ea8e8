/*
 * Turns pictures from one pixel format into another, with optional crop, scale, turn, mirror and
 * sharpening. "I420" is the hub: a direct conversion has it on one side, and the combined one
 * brings the source to "I420", edits there and converts to the target last.
 * ZelVideoFrameImplConvertPixels_ picks a kernel by format for both routes. The combined route
 * keeps its state in a Pipeline_, whose step count must be right before the first picture is
 * built, because it decides which picture is the final one. Two constructors instead build a frame
 * from a JPEG data URI or a BMP file.
 */
#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelJpegDecoder.h"
#include "Zel/Video/Common/ZelVideoColourKernels.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "Zel/Video/Common/ZelVideoPackedYuvKernels.h"
#include "Zel/Video/Common/ZelVideoPlanarKernels.h"

#include <string.h>

#include <initializer_list>

namespace
{

// ZelMediaFormatGetConvertibleIndex hands out positions in this table, so reordering it or
// inserting in the middle changes the indices callers get. It covers sources and targets together;
// ZelVideoFrameCanConvert then bars the JPEG codes as targets.
const uint32_t kConvertible_[] = {
    ZEL_MEDIAFORMAT_MJPG,         ZEL_MEDIAFORMAT_DMB1,         ZEL_MEDIAFORMAT_JPEG,         ZEL_MEDIAFORMAT_I420,
    ZelVideoFormatCode("YU12"),   ZEL_MEDIAFORMAT_M420,         ZelVideoFormatCode("YUYV"),   ZEL_MEDIAFORMAT_YUY2,
    ZelVideoFormatCode("2vuy"),   ZelVideoFormatCode("yuvs"),   ZelVideoFormatCode("UYVY"),   ZelVideoFormatCode("HDYC"),
    ZelVideoFormatCode("yuv2"),   ZelVideoFormatCode("yuvu"),   ZelVideoFormatCode("420f"),   ZelVideoFormatCode("420v"),
    ZelVideoFormatCode("NV12"),   ZelVideoFormatCode("NV21"),   ZEL_MEDIAFORMAT_BYR1,         ZEL_MEDIAFORMAT_BYR2,
    ZEL_MEDIAFORMAT_24BG,         ZEL_MEDIAFORMAT_RAW,          ZEL_MEDIAFORMAT_BGRA,         ZEL_MEDIAFORMAT_RGBA,
    ZEL_MEDIAFORMAT_ARGB};

// Compared without regard to case. The length used for slicing is sizeof minus one, which leaves
// out the terminating zero.
const char kJpegUriPrefix_[] = "data:image/jpeg;base64,";

// Release callback for frames built by ConstructOver_. The context is the allocator that supplied
// the buffer, and size is the allocated size given there as bufferSize, which for a JPEG may be
// larger than the picture data.
void ReturnToAllocator_(void* data, uint32_t size, void* context)
{
    // The allocator is used when the frame lets its buffer go, possibly long after construction,
    // so it has to outlive the frame.
    ZelAllocatorDeallocate(static_cast<ZelAllocator*>(context), data, size);
}

uint32_t Le32_(const uint8_t* p)
{
    // Assembling the value byte by byte works at any alignment and on any host byte order. Each
    // byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not shift
    // into a sign bit. The bytes 36 00 00 00 (hex) give 54.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* One plane over the whole buffer. */
ZelVideoFrame* ConstructOver_(ZelVideoFrame* dst, uint32_t format, uint8_t* buffer, uint32_t bufferSize,
                              size_t dataSize, uint32_t width, uint32_t height, uint32_t pitch,
                              ZelAllocator* allocator)
{
    ZelVideoPlane plane;
    ZelVideoPlaneConstruct(&plane, buffer, dataSize, width, height, pitch, 0);
    // Set by hand after the plane constructor, which takes no pixel stride argument. One means
    // samples sit next to each other, so the plane does not count as strided.
    plane.pixelStride = 1;
    // bufferSize is what the allocator must get back, while dataSize only bounds the plane. On
    // success the frame owns the buffer; on NULL the callback has not run and the caller must
    // still free it. Both users below depend on this to free the buffer exactly once.
    return ZelVideoFrameConstructWithExternalBufferAndPlanes(dst, format, buffer, bufferSize, allocator,
                                                             ReturnToAllocator_, width, height, &plane, 1, NULL,
                                                             allocator);
}

/* The three planes of an "I420" frame at their first visible sample. */
struct I420_
{
    // Borrowed pointers into the frame's planes: they hold only while the frame's record is alive.
    uint8_t* plane[3];
    int32_t pitch[3];
    uint32_t width, height;
};

/* False unless the frame is "I420", non-empty, unstrided and its planes hold its size. */
bool GetI420_(const ZelVideoFrame* frame, I420_* out)
{
    // On false the output may be partly filled, so callers must not read it. The unstrided test
    // matters because the kernels called with these values get a pointer and a row pitch but no
    // pixel stride.
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    if (impl == NULL || impl->media.format.code != ZEL_MEDIAFORMAT_I420 || impl->planeCount != 3 ||
        impl->width == 0 || impl->height == 0 || ZelVideoFrameImplHasStridedPlane(impl) ||
        !ZelVideoFrameHasRoom(frame, impl->width, impl->height))
        return false;
    for (uint32_t i = 0; i < 3; ++i)
    {
        // The kernels take a signed 32-bit pitch; a larger value would turn negative in the cast
        // below and walk backwards through memory.
        if (impl->planes[i].pitch > uint32_t(INT32_MAX))
            return false;
        out->plane[i] = ZelVideoFrameImplGetPlaneStart(impl, i);
        out->pitch[i] = int32_t(impl->planes[i].pitch);
    }
    out->width = impl->width;
    out->height = impl->height;
    return true;
}

// Kernel for a single-plane source, or NULL for a code without one, which the caller must test.
// Semi-planar sources are not here because their kernels take two source pointers. The case labels
// work because ZelVideoFormatCode is constexpr, and all four characters count: "raw " needs its
// trailing space.
ZelPackedToI420Kernel* ToI420Kernel_(uint32_t format)
{
    switch (format)
    {
    case ZelVideoFormatCode("raw "):
        return ZelRawToI420_;
    case ZelVideoFormatCode("24BG"):
        return Zel24BGToI420_;
    case ZelVideoFormatCode("M420"):
        return ZelM420ToI420_;
    case ZelVideoFormatCode("BYR1"):
        return ZelBYR1ToI420_;
    case ZelVideoFormatCode("BGRA"):
    case ZelVideoFormatCode("BYR2"):
        return ZelBGRAToI420_;
    case ZelVideoFormatCode("RGBA"):
        return ZelRGBAToI420_;
    case ZelVideoFormatCode("ARGB"):
        return ZelARGBToI420_;
    case ZelVideoFormatCode("YUY2"):
    case ZelVideoFormatCode("YUYV"):
    case ZelVideoFormatCode("yuvs"):
        return ZelYUY2ToI420_;
    case ZelVideoFormatCode("UYVY"):
    case ZelVideoFormatCode("HDYC"):
    case ZelVideoFormatCode("2vuy"):
        return ZelUYVYToI420_;
    case ZelVideoFormatCode("yuv2"):
        return ZelYuv2ToI420_;
    }
    return NULL;
}

// Kernel for a single-plane target that accepts a dither level. "yuv2" is missing on purpose of
// its signature: ZelVideoFrameImplConvertPixels_ handles it before asking here. Codes on one label
// group share one byte layout as far as the kernels are concerned, so "BYR2" is written just as
// "BGRA" is.
ZelI420ToPackedKernel* FromI420Kernel_(uint32_t format)
{
    switch (format)
    {
    case ZelVideoFormatCode("BGRA"):
    case ZelVideoFormatCode("BYR2"):
        return ZelI420ToBGRA_;
    case ZelVideoFormatCode("RGBA"):
        return ZelI420ToRGBA_;
    case ZelVideoFormatCode("ARGB"):
        return ZelI420ToARGB_;
    case ZelVideoFormatCode("YUY2"):
    case ZelVideoFormatCode("YUYV"):
    case ZelVideoFormatCode("yuvs"):
        return ZelI420ToYUY2_;
    case ZelVideoFormatCode("UYVY"):
    case ZelVideoFormatCode("HDYC"):
    case ZelVideoFormatCode("2vuy"):
        return ZelI420ToUYVY_;
    }
    return NULL;
}

// Decides whether a source is a compressed byte string, which has no rows to check and goes to the
// decoder instead of a kernel.
bool IsJpeg_(uint32_t format)
{
    return format == ZelVideoFormatCode("JPEG") || format == ZelVideoFormatCode("MJPG") ||
           format == ZelVideoFormatCode("dmb1");
}

/* The decoder writes whole 16 x 16 blocks into an "I420" target. */
void ConversionMargins_(uint32_t target, uint32_t source, uint32_t width, uint32_t height, uint32_t* right,
                        uint32_t* bottom)
{
    // Each margin rounds its side up to a multiple of 16. A width of 100 leaves 100 % 16 = 4, so
    // the margin is 12 and the row holds 112 pixels; a height of 96 leaves 0, and the outer % 16
    // turns the 16 that follows into 0.
    const bool blocks = IsJpeg_(source) && target == ZEL_MEDIAFORMAT_I420;
    *right = blocks ? (16 - width % 16) % 16 : 0;
    *bottom = blocks ? (16 - height % 16) % 16 : 0;
}

/* Pixels between two records of one size. Both sides must hold that size in their planes (a
   compressed source is bounded by its plane instead), so no kernel reads or writes past a plane. */
bool ZelVideoFrameImplConvertPixels_(ZelVideoFrameImpl* dst, const ZelVideoFrameImpl* src, uint32_t flip, uint32_t dither,
                    const ZelVideoFrame* dstFrame, const ZelVideoFrame* srcFrame)
{
    // The size is taken from the source and the target must match it exactly, since nothing here
    // scales.
    const uint32_t w = src->width, h = src->height;
    const uint32_t df = dst->media.format.code, sf = src->media.format.code;
    if (dst->width != w || dst->height != h || !ZelVideoFrameHasRoom(dstFrame, w, h) ||
        (!IsJpeg_(sf) && !ZelVideoFrameHasRoom(srcFrame, w, h)))
        return false;
    // Zeroed so that a plane the record does not have stays NULL with pitch 0. The branches below
    // look at planeCount before they use the second or third entry.
    uint8_t* d[3] = {};
    const uint8_t* s[3] = {};
    int32_t dp[3] = {}, sp[3] = {};
    for (uint32_t i = 0; i < dst->planeCount && i < 3; ++i)
        d[i] = ZelVideoFrameImplGetPlaneStart(dst, i), dp[i] = int32_t(dst->planes[i].pitch);
    for (uint32_t i = 0; i < src->planeCount && i < 3; ++i)
        s[i] = ZelVideoFrameImplGetPlaneStart(src, i), sp[i] = int32_t(src->planes[i].pitch);
    const bool threePlaneSource = src->planeCount == 3 && (sf == ZEL_MEDIAFORMAT_I420 || sf == ZEL_MEDIAFORMAT_YU12);
    if (df != ZEL_MEDIAFORMAT_I420)
    {
        // Away from "I420" the source must itself be three-plane "I420", or "YU12" for a plain
        // "YU12" copy. A flip is refused here because the from-"I420" kernels have no flip
        // argument; flips are done on the way into "I420".
        if (flip != 0 || !(sf == ZEL_MEDIAFORMAT_I420 || (df == ZEL_MEDIAFORMAT_YU12 && sf == ZEL_MEDIAFORMAT_YU12)) ||
            !threePlaneSource)
            return false;
        if (dst->planeCount == 3 && df == ZEL_MEDIAFORMAT_YU12 && dither == 0)
        {
            ZelI420CopyPlanes_(s[0], sp[0], s[1], sp[1], s[2], sp[2], d[0], dp[0], d[1], dp[1], d[2], dp[2], w, h, 0);
            return true;
        }
        if (dst->planeCount != 1)
            return false;
        if (df == ZelVideoFormatCode("yuv2"))
        {
            ZelI420toYuv2_(s[0], sp[0], s[1], sp[1], s[2], sp[2], d[0], dp[0], w, h);
            return dither == 0; /* this kernel has no dither */
        }
        ZelI420ToPackedKernel* kernel = FromI420Kernel_(df);
        if (kernel == NULL)
            return false;
        kernel(s[0], sp[0], s[1], sp[1], s[2], sp[2], d[0], dp[0], w, h, int32_t(dither));
        return true;
    }
    // From here the target is "I420". None of these kernels takes a dither level, so a request for
    // one fails instead of being dropped silently.
    if (dither != 0 || dst->planeCount != 3)
        return false;
    if (IsJpeg_(sf))
    {
        const ZelVideoPlane* plane = &src->planes[0];
        // The offset is compared with the size first so that the subtraction cannot wrap. The
        // decoder takes a 32-bit length and gets the bytes from the offset to the plane's end:
        // size 5000 with offset 200 passes 4800.
        if (src->planeCount != 1 || plane->offset > plane->size || plane->size - plane->offset > UINT32_MAX)
            return false;
        return ZelJpegToI420_(s[0], uint32_t(plane->size - plane->offset), d[0], dp[0], d[1], dp[1], d[2], dp[2], w,
                              h);
    }
    if (src->planeCount == 1)
    {
        // The table is consulted by format alone, so the plane count test above is what keeps a
        // code with the wrong number of planes away from a single-pointer kernel.
        ZelPackedToI420Kernel* kernel = ToI420Kernel_(sf);
        if (kernel == NULL)
            return false;
        kernel(d[0], dp[0], d[1], dp[1], d[2], dp[2], s[0], sp[0], w, h, flip);
        return true;
    }
    if (src->planeCount == 2)
    {
        /* The converter reads both planes with one pitch. */
        if (sp[0] != sp[1])
            return false;
        if (sf == ZEL_MEDIAFORMAT_NV12 || sf == ZEL_MEDIAFORMAT_420F || sf == ZEL_MEDIAFORMAT_420V)
            ZelNV12ToI420_(d[0], dp[0], d[1], dp[1], d[2], dp[2], s[0], s[1], sp[0], w, h, flip);
        else if (sf == ZEL_MEDIAFORMAT_NV21)
            ZelNV21ToI420_(d[0], dp[0], d[1], dp[1], d[2], dp[2], s[0], s[1], sp[0], w, h, flip);
        else
            return false;
        return true;
    }
    if (!threePlaneSource)
        return false;
    // Source and target share the plane order here, so a plane copy is enough; the flip, if asked
    // for, happens during the copy.
    ZelI420CopyPlanes_(s[0], sp[0], s[1], sp[1], s[2], sp[2], d[0], dp[0], d[1], dp[1], d[2], dp[2], w, h, flip);
    return true;
}

// Snaps an angle to the nearest quarter turn: 45 to 134 give 90, 135 to 224 give 180, 225 to 314
// give 270, and the rest give 0. An angle of 405 is first reduced to 45 and so gives 90.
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

/* Whether any plane of one record shares bytes with a plane of the other. */
bool SharePixels_(const ZelVideoFrameImpl* a, const ZelVideoFrameImpl* b)
{
    for (uint32_t i = 0; i < a->planeCount && i < ZEL_VIDEO_MAX_PLANES; ++i)
        for (uint32_t j = 0; j < b->planeCount && j < ZEL_VIDEO_MAX_PLANES; ++j)
        {
            // Ranges are half open and cover a plane's whole storage, margins included. Storage
            // 1000 to 1500 next to 1500 to 2000 shares nothing, since 1500 < 1500 is false, but
            // two crop windows of one buffer do count as sharing even when their visible parts are
            // apart.
            const uintptr_t a0 = reinterpret_cast<uintptr_t>(a->planes[i].data), a1 = a0 + a->planes[i].size;
            const uintptr_t b0 = reinterpret_cast<uintptr_t>(b->planes[j].data), b1 = b0 + b->planes[j].size;
            if (a0 < b1 && b0 < a1)
                return true;
        }
    return false;
}

bool InList_(uint32_t format, std::initializer_list<uint32_t> list)
{
    for (uint32_t f : list)
        if (f == format)
            return true;
    return false;
}

/* Targets whose from-"I420" kernel takes a dither level. */
bool TakesDither_(uint32_t format)
{
    return InList_(format,
                   {ZEL_MEDIAFORMAT_YUY2, ZEL_MEDIAFORMAT_YUYV, ZEL_MEDIAFORMAT_YUVS, ZEL_MEDIAFORMAT_2VUY,
                    ZEL_MEDIAFORMAT_UYVY, ZEL_MEDIAFORMAT_HDYC, ZEL_MEDIAFORMAT_RGBA, ZEL_MEDIAFORMAT_BGRA,
                    ZEL_MEDIAFORMAT_ARGB, ZEL_MEDIAFORMAT_BYR2});
}

/* Targets for which a mirror plus a half turn of an "I420" source is one vertical flip while copying. */
bool TakesFlip_(uint32_t format)
{
    return InList_(format,
                   {ZEL_MEDIAFORMAT_I420, ZEL_MEDIAFORMAT_YU12, ZEL_MEDIAFORMAT_M420, ZEL_MEDIAFORMAT_RAW,
                    ZEL_MEDIAFORMAT_NV21, ZEL_MEDIAFORMAT_BYR1, ZEL_MEDIAFORMAT_NV12, ZEL_MEDIAFORMAT_YUY2,
                    ZEL_MEDIAFORMAT_BYR2, ZEL_MEDIAFORMAT_YUV2, ZEL_MEDIAFORMAT_RGBA, ZEL_MEDIAFORMAT_HDYC,
                    ZEL_MEDIAFORMAT_BGRA, ZEL_MEDIAFORMAT_ARGB, ZEL_MEDIAFORMAT_24BG, ZEL_MEDIAFORMAT_YUYV,
                    ZEL_MEDIAFORMAT_UYVY, ZEL_MEDIAFORMAT_YUVS, ZEL_MEDIAFORMAT_420F, ZEL_MEDIAFORMAT_420V,
                    ZEL_MEDIAFORMAT_2VUY});
}

/* The source's properties as they hold for the converted picture. */
bool AdjustProperties_(ZelProperties* props, const ZelVideoFrameConvertOptions* o)
{
    // A mirror toggles the flag: mirroring a picture already marked as mirrored removes the
    // property, otherwise it is set.
    if (o->mirror != 0)
    {
        const uint8_t* mirrored = ZelPropertiesGetBoolCStr(props, "mirrored");
        if (mirrored != NULL && *mirrored != 0)
            ZelPropertiesRemoveValueCStr(props, "mirrored");
        else if (!ZelPropertiesSetBoolCStr(props, "mirrored", ZEL_TRUE, ZEL_TRUE))
            return false;
    }
    if (o->rotation == 0)
        return true;
    const uint32_t* old = ZelPropertiesGetUintCStr(props, "rotation");
    // Both angles are reduced or already below 360, so the sum cannot overflow. An old 270 plus a
    // turn of 180 is 450, stored as 90; an old 90 plus 270 is 360, which becomes 0 and removes the
    // property.
    const uint32_t rotation = ((old != NULL ? *old % 360 : 0) + o->rotation) % 360;
    if (rotation == 0)
        ZelPropertiesRemoveValueCStr(props, "rotation");
    else if (!ZelPropertiesSetUintCStr(props, "rotation", rotation, ZEL_TRUE))
        return false;
    // A half turn keeps width and height, so the pixel size properties stay as they are; a quarter
    // turn has to exchange them.
    if (o->rotation == 180)
        return true;
    const size_t* w = ZelPropertiesGetSizeTCStr(props, "pixelWidth");
    const size_t* h = ZelPropertiesGetSizeTCStr(props, "pixelHeight");
    if (w != NULL && h != NULL)
    {
        // Copied out before the first write: w and h point at the stored values, and setting
        // "pixelWidth" could otherwise change what the second write reads.
        const size_t width = *w, height = *h;
        return ZelPropertiesSetSizeTCStr(props, "pixelWidth", height, ZEL_TRUE) &&
               ZelPropertiesSetSizeTCStr(props, "pixelHeight", width, ZEL_TRUE);
    }
    // With one of the two missing they cannot be exchanged, and the one left would describe the
    // wrong side after the turn, so both go.
    ZelPropertiesRemoveValueCStr(props, "pixelWidth");
    ZelPropertiesRemoveValueCStr(props, "pixelHeight");
    return true;
}

// Kernel that converts and turns a packed source in one pass, or NULL. With NULL the source is
// converted first and the turn becomes a step of its own.
ZelPackedToI420RotationKernel* RotatingKernel_(uint32_t format)
{
    if (InList_(format, {ZEL_MEDIAFORMAT_YUY2, ZEL_MEDIAFORMAT_YUYV, ZEL_MEDIAFORMAT_YUVS}))
        return ZelYUY2ToI420WithRotation_;
    if (InList_(format, {ZEL_MEDIAFORMAT_UYVY, ZEL_MEDIAFORMAT_HDYC, ZEL_MEDIAFORMAT_2VUY}))
        return ZelUYVYToI420WithRotation_;
    return NULL;
}

// The counterpart for two-plane sources, kept apart because its kernels take a pointer for each
// plane. TurnsOnEntry_ and EnterConverted_ must agree on both lookups, as the second calls
// whichever kernel is not NULL.
ZelSemiPlanarToI420RotationKernel* RotatingSemiPlanarKernel_(uint32_t format)
{
    if (InList_(format, {ZEL_MEDIAFORMAT_NV12, ZEL_MEDIAFORMAT_420F, ZEL_MEDIAFORMAT_420V}))
        return ZelNV12ToI420WithRotation_;
    return format == ZEL_MEDIAFORMAT_NV21 ? ZelNV21ToI420WithRotation_ : NULL;
}

/* The combined conversion: a chain of "I420" pictures, each built by one step from the one before.
   The last step writes the final picture: into the caller's frame when there is one, else into a new
   frame that alone gets the adjusted properties. */
struct Pipeline_
{
    // A working copy, not the caller's struct: RunPipeline_ and RotateOptions_ clear or rewrite
    // entries once the work they describe is done.
    ZelVideoFrameConvertOptions o;
    uint32_t target;
    ZelAllocator* allocator;
    ZelVideoFrame* into; /* an existing final frame, or NULL */
    // Borrowed from a local in Convert_, so it is valid only while that call runs.
    ZelProperties* properties;
    // The newest finished picture. It may be another handle on the source itself, so steps read it
    // but do not write to it.
    ZelVideoFrame current;
    uint32_t stepsLeft; /* the steps that build a picture, the final conversion included */
};

/* The next picture of the chain: the final frame when this is the last step, else a new "I420" one. */
bool NextPicture_(Pipeline_* p, uint32_t width, uint32_t height, uint32_t format, ZelVideoFrame* next,
                  uint32_t right = 0, uint32_t bottom = 0)
{
    // The margin wanted by the step and the caller's margin are not added; the larger one wins. A
    // block margin of 12 with a caller margin of 8 gives 12.
    const ZelVideoFrameConvertOptions& o = p->o;
    right = o.marginRight > right ? o.marginRight : right;
    bottom = o.marginBottom > bottom ? o.marginBottom : bottom;
    const bool last = p->stepsLeft == 1;
    // The caller's frame is not resized or laid out again. It must already match in format, size
    // and margins, and next becomes a second handle on its record, so the step writes straight
    // into the caller's pixels.
    if (last && p->into != NULL)
        return ZelVideoFrameGetFormat(p->into) == format &&
               ZelVideoFrameHasLayout(p->into, width, height, o.marginLeft, right, o.marginTop, bottom) &&
               ZelVideoFrameConstructCopy(next, p->into) != NULL;
    ZelVideoPlane planes[3];
    // Called without a buffer, this only computes the layout; the frame constructor that follows
    // provides the storage. A count of 0 means the format or size could not be laid out.
    const uint32_t count = ZelVideoPlaneConstructArrayFromFormatWithMargins(
        planes, 3, format, NULL, 0, width, height, o.marginLeft, right, o.marginTop, bottom, ZEL_TRUE);
    // Pictures in the middle of the chain get no properties because they are dropped once the next
    // one is built.
    return count != 0 && ZelVideoFrameConstructWithPlanes(next, format, width, height, planes, count,
                                                          last ? p->properties : NULL, p->allocator) != NULL;
}

/* Makes a built picture the current one. */
void Advance_(Pipeline_* p, ZelVideoFrame* next)
{
    // The assignment makes current a handle on the new picture and gives up the one before it;
    // dropping next then leaves current as the chain's own handle. This must come after the step
    // has finished, since the step still reads the old picture.
    ZelVideoFrameAssign(&p->current, next);
    ZelVideoFrameDestruct(next);
    --p->stepsLeft;
}

/* One step over the current picture into a new one of the given size. */
template <typename Step>
bool RunStep_(Pipeline_* p, uint32_t width, uint32_t height, Step step, uint32_t right = 0,
              uint32_t bottom = 0)
{
    ZelVideoFrame next;
    // If this fails, next was never constructed and must not be destructed, unlike the failure of
    // the step below. In both cases p->current keeps the previous picture, which Convert_
    // releases.
    if (!NextPicture_(p, width, height, ZEL_MEDIAFORMAT_I420, &next, right, bottom))
        return false;
    if (!step(&next))
    {
        ZelVideoFrameDestruct(&next);
        return false;
    }
    Advance_(p, &next);
    return true;
}

/* The source as the first "I420" picture of the chain. */
bool EnterI420_(Pipeline_* p, const ZelVideoFrame* src, bool flip, bool copy)
{
    // No pixels move: current becomes a second handle on the source. No step is used up either, so
    // RunPipeline_ must not count one for this path.
    if (!flip && !copy)
        return ZelVideoFrameAssign(&p->current, src) != NULL;
    I420_ s;
    if (!GetI420_(src, &s))
        return false;
    // The target gets the source's visible size. With one step left it is already the final
    // picture, which is how a plain "I420" copy reaches the caller's frame or picks up new
    // margins.
    return RunStep_(p, s.width, s.height,
                    [&](ZelVideoFrame* next)
                    {
                        I420_ d;
                        if (!GetI420_(next, &d))
                            return false;
                        ZelI420CopyPlanes_(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.plane[2],
                                           s.pitch[2], d.plane[0], d.pitch[0], d.plane[1], d.pitch[1],
                                           d.plane[2], d.pitch[2], s.width, s.height, flip ? 1 : 0);
                        return true;
                    });
}

/* The options as they apply to a picture already turned by the rotation (clockwise, source W x H). */
void RotateOptions_(ZelVideoFrameConvertOptions* o, uint32_t w, uint32_t h)
{
    // Read first, because the assignments below overwrite the same fields. For a 640 x 480 source
    // turned by 90 with a 100 x 50 crop at (10, 20), the crop lands at x = 480 - 20 - 50 = 410, y
    // = 10 and becomes 50 x 100. With 270 it lands at x = 20, y = 640 - 10 - 100 = 530.
    const uint32_t x = o->cropX, y = o->cropY, cw = o->cropWidth, ch = o->cropHeight;
    if (o->rotation == 90)
        o->cropX = h - y - ch, o->cropY = x;
    else if (o->rotation == 180)
        o->cropX = w - x - cw, o->cropY = h - y - ch;
    else
        o->cropX = y, o->cropY = w - x - cw;
    if (o->rotation != 180)
    {
        o->cropWidth = ch, o->cropHeight = cw;
        // The scale size is given for the unturned picture, since scaling normally runs before the
        // turn. After a quarter turn its sides must change places too.
        const uint32_t sw = o->scaleWidth;
        o->scaleWidth = o->scaleHeight, o->scaleHeight = sw;
    }
    // Marks the turn as done, so that RunPipeline_ skips its own rotation step.
    o->rotation = 0;
}

/* Whether a source turns while it converts: its kernel must exist and see the whole picture; the
   rotating kernels pad an odd picture by a row of their own, outside its turned size. */
bool TurnsOnEntry_(const ZelVideoFrame* src, uint32_t rotation)
{
    // Must be asked before the steps are counted, as a turn on entry saves one. A semi-planar
    // source also needs one pitch for both planes because its kernel takes a single pitch. A false
    // answer is no failure: the source is then converted upright and turned later.
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    const uint32_t format = s->media.format.code;
    const bool semiPlanar = RotatingSemiPlanarKernel_(format) != NULL;
    return rotation != 0 && (RotatingKernel_(format) != NULL || semiPlanar) && s->width % 2 == 0 &&
           s->height % 2 == 0 && ZelVideoFrameHasRoom(src, s->width, s->height) &&
           (!semiPlanar || s->planes[0].pitch == s->planes[1].pitch);
}

/* Any other source converted into the first "I420" picture, turned on the way when its kernel can. */
bool EnterConverted_(Pipeline_* p, const ZelVideoFrame* src, bool turn)
{
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    const uint32_t w = s->width, h = s->height, format = s->media.format.code;
    if (!ZelVideoFrameCanConvert(ZEL_MEDIAFORMAT_I420, format))
        return false;
    uint32_t right, bottom;
    ConversionMargins_(p->target, format, w, h, &right, &bottom);
    ZelPackedToI420RotationKernel* packed = RotatingKernel_(format);
    ZelSemiPlanarToI420RotationKernel* semiPlanar = RotatingSemiPlanarKernel_(format);
    // The plain route: convert at the source's own size and leave every option for the later
    // steps.
    if (!turn)
        return RunStep_(
            p, w, h,
            [&](ZelVideoFrame* next)
            { return ZelVideoFrameImplConvertPixels_(ZelVideoFrameGetImpl(next), s, 0, 0, next, src); },
            right, bottom);
    // Both values are read before RotateOptions_ resets the rotation to 0. Swapping these lines
    // would make the kernel turn by 0 degrees.
    const bool transposed = p->o.rotation != 180;
    const int32_t angle = int32_t(p->o.rotation);
    RotateOptions_(&p->o, w, h);
    ZelVideoFrame next;
    // A quarter turn swaps the sides of the picture being built, while the kernels below still get
    // the source's w and h: a 640 x 480 source turned by 90 fills a 480 x 640 target.
    if (!NextPicture_(p, transposed ? h : w, transposed ? w : h, ZEL_MEDIAFORMAT_I420, &next, right, bottom))
        return false;
    I420_ d;
    if (!GetI420_(&next, &d))
    {
        ZelVideoFrameDestruct(&next);
        return false;
    }
    const int32_t pitch = int32_t(s->planes[0].pitch);
    if (packed != NULL)
        packed(d.plane[0], d.pitch[0], d.plane[1], d.pitch[1], d.plane[2], d.pitch[2],
               ZelVideoFrameImplGetPlaneStart(s, 0), pitch, w, h, 0, angle);
    else
        semiPlanar(d.plane[0], d.pitch[0], d.plane[1], d.pitch[1], d.plane[2], d.pitch[2],
                   ZelVideoFrameImplGetPlaneStart(s, 0), ZelVideoFrameImplGetPlaneStart(s, 1), pitch, w, h, 0,
                   angle);
    Advance_(p, &next);
    return true;
}

// The crop size is the target's size; x and y are the window's corner in the source. The sums are
// made in 64 bits so that a huge x cannot wrap round and pass the bounds test.
bool ZelVideoFrameImplCropPixels_(ZelVideoFrame* dst, const ZelVideoFrame* src, uint32_t x, uint32_t y)
{
    I420_ d, s;
    if (!GetI420_(dst, &d) || !GetI420_(src, &s) || uint64_t(x) + d.width > s.width ||
        uint64_t(y) + d.height > s.height)
        return false;
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Chroma planes have half the resolution, so the corner is halved for them. For (10, 20)
        // and luma pitch 640 the luma copy starts 20 * 640 + 10 = 12810 bytes in; with chroma
        // pitch 320 the chroma copies start 10 * 320 + 5 = 3205 bytes in. The ptrdiff_t cast keeps
        // the product signed.
        const uint32_t px = i == 0 ? x : x / 2, py = i == 0 ? y : y / 2;
        ZelCopyWxH_(s.plane[i] + ptrdiff_t(py) * s.pitch[i] + px, s.pitch[i], d.plane[i], d.pitch[i],
                    i == 0 ? d.width : d.width / 2, i == 0 ? d.height : d.height / 2);
    }
    return true;
}

bool ZelVideoFrameImplScale_(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    I420_ d, s;
    if (!GetI420_(dst, &d) || !GetI420_(src, &s))
        return false;
    // The scaler wants an allocator; it gets the one recorded in the target, or the default when
    // the record has none. Its result is passed on, so scaling can fail even when both pictures
    // are valid.
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(dst);
    ZelAllocator* allocator = impl->media.allocator;
    return ZelI420ScalePlanes_(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.plane[2], s.pitch[2],
                               s.width, s.height, d.plane[0], d.pitch[0], d.plane[1], d.pitch[1], d.plane[2],
                               d.pitch[2], d.width, d.height,
                               allocator != NULL ? allocator : ZelAllocatorGetDefault()) != ZEL_FALSE;
}

bool ZelVideoFrameImplRotate_(ZelVideoFrame* dst, const ZelVideoFrame* src, uint32_t degrees)
{
    I420_ d, s;
    if (!GetI420_(dst, &d) || !GetI420_(src, &s))
        return false;
    // The angle is snapped, so 100 turns by 90. Convert_ is stricter and accepts exact quarter
    // turns only, so snapping matters just for direct callers.
    const uint32_t angle = QuarterTurns_(degrees);
    const bool transposed = angle == 90 || angle == 270;
    // The target has to be built for the turn beforehand: with swapped sides for 90 and 270, with
    // the source's sides for 0 and 180.
    if (d.width != (transposed ? s.height : s.width) || d.height != (transposed ? s.width : s.height))
        return false;
    /* A turn reads samples its own writes would already have replaced; a zero turn of a picture onto
       itself is left to the kernel, which does nothing then. */
    const bool same = d.plane[0] == s.plane[0] && d.pitch[0] == s.pitch[0];
    if ((angle != 0 || !same) && SharePixels_(ZelVideoFrameGetImpl(dst), ZelVideoFrameGetImpl(src)))
        return false;
    for (uint32_t i = 0; i < 3; ++i)
        ZelPlanarRotation_(s.plane[i], s.pitch[i], d.plane[i], d.pitch[i], i == 0 ? s.width : s.width / 2,
                           i == 0 ? s.height : s.height / 2, int32_t(angle));
    return true;
}

// Each plane is mirrored on its own, chroma at half size, into a target of the source's size that
// shares no storage with it.
bool ZelVideoFrameImplMirror_(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    I420_ d, s;
    /* The mirror kernel cannot run in place: it would read back its own writes. */
    if (!GetI420_(dst, &d) || !GetI420_(src, &s) || d.width != s.width || d.height != s.height ||
        SharePixels_(ZelVideoFrameGetImpl(dst), ZelVideoFrameGetImpl(src)))
        return false;
    for (uint32_t i = 0; i < 3; ++i)
        ZelPlanarMirror_(s.plane[i], s.pitch[i], d.plane[i], d.pitch[i], i == 0 ? s.width : s.width / 2,
                         i == 0 ? s.height : s.height / 2);
    return true;
}

bool ZelVideoFrameImplSharpen_(ZelVideoFrame* dst, const ZelVideoFrame* src, const ZelVideoFrame* work,
                               uint32_t strength)
{
    I420_ d, s;
    // A strength runs from 1 to 6, and the filter is handed 6 - strength: the strongest, 6,
    // becomes 0 and the weakest, 1, becomes 5. A 0, which means "off" in the options, is an error
    // here.
    if (strength < 1 || strength > 6 || !GetI420_(dst, &d) || !GetI420_(src, &s) || d.width != s.width ||
        d.height != s.height)
        return false;
    /* The filter works row by row and may run in place, but not over a picture it only partly shares. */
    const ZelVideoFrameImpl* di = ZelVideoFrameGetImpl(dst);
    const ZelVideoFrameImpl* si = ZelVideoFrameGetImpl(src);
    const bool inPlace = d.plane[0] == s.plane[0] && d.plane[1] == s.plane[1] && d.plane[2] == s.plane[2] &&
                         d.pitch[0] == s.pitch[0] && d.pitch[1] == s.pitch[1] && d.pitch[2] == s.pitch[2];
    if (!inPlace && SharePixels_(di, si))
        return false;
    const ZelVideoFrameImpl* w = ZelVideoFrameGetImpl(work);
    // The scratch picture supplies one plane at least as large as the source's luma. Its format is
    // not checked, only stride, size and pitch. The last row needs just its visible width: 640 x
    // 480 with pitch 640 needs 640 * 479 + 640 = 307200 bytes after the offset. It may not overlap
    // source or target, as the filter uses all three together.
    const ZelVideoPlane* wp = w != NULL && w->planeCount >= 1 ? &w->planes[0] : NULL;
    const bool fits = wp != NULL && wp->pixelStride <= 1 && wp->width >= s.width && wp->height >= s.height &&
                      wp->pitch >= s.width && wp->pitch <= uint32_t(INT32_MAX) && wp->offset <= wp->size &&
                      uint64_t(wp->pitch) * (s.height - 1) + s.width <= wp->size - wp->offset &&
                      !SharePixels_(w, di) && !SharePixels_(w, si);
    if (!fits)
        return false;
    // Only luma is sharpened. Chroma is copied unchanged below, and in place there is nothing to
    // copy.
    ZelSharpen_(s.plane[0], s.pitch[0], s.width, s.height, ZelVideoFrameImplGetPlaneStart(w, 0),
                int32_t(wp->pitch), d.plane[0], d.pitch[0], int32_t(6 - strength));
    /* The filter leaves a picture of fewer than two rows alone. */
    if (s.height < 2 && !inPlace)
        ZelCopyWxH_(s.plane[0], s.pitch[0], d.plane[0], d.pitch[0], s.width, s.height);
    if (!inPlace)
        for (uint32_t i = 1; i < 3; ++i)
            ZelCopyWxH_(s.plane[i], s.pitch[i], d.plane[i], d.pitch[i], s.width / 2, s.height / 2);
    return true;
}

bool RunPipeline_(Pipeline_* p, const ZelVideoFrame* src)
{
    ZelVideoFrameConvertOptions& o = p->o;
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    const bool sourceI420 = s->media.format.code == ZEL_MEDIAFORMAT_I420;
    // Mirroring left to right and then turning by 180 equals turning the picture upside down, so
    // one flipped copy replaces two steps. Both options are cleared so that neither is counted or
    // run again.
    const bool flip = sourceI420 && o.mirror != 0 && o.rotation == 180 && TakesFlip_(p->target);
    if (flip)
        o.mirror = 0, o.rotation = 0;
    const bool crop = o.cropWidth != 0 && o.cropHeight != 0, scale = o.scaleWidth != 0 && o.scaleHeight != 0;
    const bool finalConversion = p->target != ZEL_MEDIAFORMAT_I420;
    /* Counted ahead, so that the last step knows it builds the final picture. */
    const bool turnsOnEntry = !sourceI420 && TurnsOnEntry_(src, o.rotation);
    // Converting "I420" to "BGRA" with a crop gives 2: the crop builds an "I420" picture while
    // stepsLeft is 2, then the conversion sees 1 and builds the final one. A step added to this
    // function must be added to this sum under the same condition, or a picture is taken for the
    // final one too early or never.
    const uint32_t later = uint32_t(crop) + uint32_t(scale) + uint32_t(o.rotation != 0 && !turnsOnEntry) +
                           uint32_t(o.mirror != 0) + uint32_t(o.sharpen != 0) + uint32_t(finalConversion);
    bool entered;
    if (sourceI420)
    {
        /* The source itself serves unless it is flipped, or is the final picture without its margins
           (or must land in the caller's frame). */
        const bool copy = flip || later == 0;
        p->stepsLeft = later + (copy ? 1 : 0);
        entered = EnterI420_(p, src, flip, copy);
    }
    else
    {
        // The entry conversion builds a picture of its own, hence the extra one. For "NV12" to
        // "I420" without options the sum is 0 + 1, so the entry itself writes the final picture.
        p->stepsLeft = later + 1;
        entered = EnterConverted_(p, src, turnsOnEntry);
    }
    if (!entered)
        return false;
    // Points at the handle inside the pipeline, not at one picture, so after each Advance_ the
    // same pointer reads the newest result.
    const ZelVideoFrame* current = &p->current;
    if (crop && !RunStep_(p, o.cropWidth, o.cropHeight,
                          [&](ZelVideoFrame* next) { return ZelVideoFrameImplCropPixels_(next, current, o.cropX, o.cropY); }))
        return false;
    if (scale && !RunStep_(p, o.scaleWidth, o.scaleHeight,
                           [&](ZelVideoFrame* next) { return ZelVideoFrameImplScale_(next, current); }))
        return false;
    // Reads the option again instead of a saved flag: a turn done on entry has reset it to 0 by
    // now.
    if (o.rotation != 0)
    {
        // Taken from the current picture, not the source, because a crop or scale may already have
        // changed the size.
        const uint32_t w = ZelVideoFrameGetWidth(current), h = ZelVideoFrameGetHeight(current);
        const bool transposed = o.rotation != 180;
        if (!RunStep_(p, transposed ? h : w, transposed ? w : h,
                      [&](ZelVideoFrame* next)
                      { return ZelVideoFrameImplRotate_(next, current, o.rotation); }))
            return false;
    }
    if (o.mirror != 0 &&
        !RunStep_(p, ZelVideoFrameGetWidth(current), ZelVideoFrameGetHeight(current),
                  [&](ZelVideoFrame* next) { return ZelVideoFrameImplMirror_(next, current); }))
        return false;
    if (o.sharpen != 0 &&
        !RunStep_(p, ZelVideoFrameGetWidth(current), ZelVideoFrameGetHeight(current),
                  [&](ZelVideoFrame* next)
                  { return ZelVideoFrameSharpen(next, current, NULL, o.sharpen) != ZEL_FALSE; }))
        return false;
    if (!finalConversion)
        return true;
    // Dither is applied here only, in the step that writes the target format. With stepsLeft at 1
    // this picture is the final one.
    ZelVideoFrame next;
    if (!NextPicture_(p, ZelVideoFrameGetWidth(current), ZelVideoFrameGetHeight(current), p->target, &next))
        return false;
    if (!ZelVideoFrameImplConvertPixels_(ZelVideoFrameGetImpl(&next), ZelVideoFrameGetImpl(current), 0, o.dither, &next,
                        current))
    {
        ZelVideoFrameDestruct(&next);
        return false;
    }
    Advance_(p, &next);
    return true;
}

/* Checks the request, adjusts the properties and runs the chain; on success the final picture is
   p->current. */
bool Convert_(Pipeline_* p, const ZelVideoFrame* src)
{
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    const ZelVideoFrameConvertOptions& o = p->o;
    // The target needs to be reachable from "I420", not from the source, because the chain passes
    // through "I420" in between. That allows "BGRA" to "RGBA", a pair that ZelVideoFrameCanConvert
    // refuses as a direct conversion.
    if (s == NULL ||
        (p->target != ZEL_MEDIAFORMAT_I420 && !ZelVideoFrameCanConvert(p->target, ZEL_MEDIAFORMAT_I420)) ||
        (o.dither != 0 && !TakesDither_(p->target)) || ZelVideoFrameImplHasStridedPlane(s) ||
        (o.rotation != 0 && o.rotation != 90 && o.rotation != 180 && o.rotation != 270))
        return false;
    // Checked against the unturned source, before anything runs, so RotateOptions_ can subtract
    // without wrapping. The 64-bit sum matters: cropX 4294967295 plus width 2 would be 1 in 32
    // bits. A crop with one side 0 counts as no crop.
    if (o.cropWidth != 0 && o.cropHeight != 0 &&
        (uint64_t(o.cropX) + o.cropWidth > s->width || uint64_t(o.cropY) + o.cropHeight > s->height))
        return false;
    ZelProperties props;
    if (ZelPropertiesConstructCopy(&props, &s->media.properties) == NULL)
        return false;
    // Has to run before RunPipeline_, which clears mirror and rotation in the same options when it
    // folds them into a flip or turns on entry; afterwards the properties would miss those
    // changes.
    bool ok = AdjustProperties_(&props, &o);
    if (ok)
    {
        p->properties = &props;
        ZelVideoFrameConstructDefault(&p->current, p->allocator);
        ok = RunPipeline_(p, src);
        if (ok && p->into != NULL)
        {
            /* What the adjustment removed must not survive from the frame's earlier use. */
            ZelProperties* into = &ZelVideoFrameGetImpl(p->into)->media.properties;
            for (const char* name : {"mirrored", "rotation", "pixelWidth", "pixelHeight"})
                if (ZelPropertiesGetValueConstCStr(&props, name) == NULL)
                    ZelPropertiesRemoveValueCStr(into, name);
            // The merge comes after the pixels are written, so a failure here reports false
            // although the caller's frame already holds the new picture.
            ok = ZelPropertiesMerge(into, &props) != NULL;
        }
        // On failure the chain's handle is released here. On success it stays alive, and each
        // caller of Convert_ must destruct p->current itself.
        if (!ok)
            ZelVideoFrameDestruct(&p->current);
    }
    ZelPropertiesDestruct(&props);
    return ok;
}

/* The visible samples of one record into another of the same format and size. */
bool ZelVideoFrameImplCopyPixels_(const ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    const ZelVideoFrameImpl* d = ZelVideoFrameGetImpl(dst);
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    uint32_t count, bytesPerPixel;
    ZelBool compressed;
    // The formats have to be equal because the bytes are copied as they are. Compressed sources
    // are refused: they have no rows to copy.
    if (d->media.format.code != s->media.format.code || d->width != s->width || d->height != s->height ||
        !ZelVideoFrameFormatGetPlaneInfo_(s->media.format.code, &count, &bytesPerPixel, &compressed) ||
        compressed || !ZelVideoFrameHasRoom(dst, s->width, s->height) ||
        !ZelVideoFrameHasRoom(src, s->width, s->height))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        /* The rows ZelVideoFrameHasRoom vouched for. */
        const uint32_t rowBytes = i == 0 ? s->width * bytesPerPixel : (count == 2 ? s->width : s->width / 2);
        ZelCopyWxH_(ZelVideoFrameImplGetPlaneStart(s, i), int32_t(s->planes[i].pitch),
                    ZelVideoFrameImplGetPlaneStart(d, i), int32_t(d->planes[i].pitch), rowBytes,
                    i == 0 ? s->height : s->height / 2);
    }
    return true;
}

// Margins are left out on purpose of the question: they change the layout, not the pixels, so both
// callers compare the layout separately. Half-given crops and scales count as unset, just as in
// RunPipeline_.
bool NoOption_(const ZelVideoFrameConvertOptions& o)
{
    return !(o.cropWidth != 0 && o.cropHeight != 0) && !(o.scaleWidth != 0 && o.scaleHeight != 0) &&
           o.rotation == 0 && o.mirror == 0 && o.dither == 0 && o.sharpen == 0;
}

} // namespace

ZelBool ZelVideoFrameConvert(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    ZelVideoFrameImpl* d = ZelVideoFrameGetImpl(dst);
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    // A direct conversion into an existing frame: same size, different format, "I420" on one side.
    // Scaling or turning needs ZelVideoFrameConvertWithOptions.
    if (d == NULL || s == NULL || !ZelVideoFrameCanConvert(d->media.format.code, s->media.format.code) ||
        ZelVideoFrameImplHasStridedPlane(d) || ZelVideoFrameImplHasStridedPlane(s) || d->width != s->width ||
        d->height != s->height)
        return ZEL_FALSE;
    uint32_t right, bottom;
    ConversionMargins_(d->media.format.code, s->media.format.code, s->width, s->height, &right, &bottom);
    // The target must already carry the block margins when a JPEG source goes to "I420"; a 100 x
    // 96 picture needs 12 spare pixels on the right. Otherwise the expected margins are all 0.
    if (!ZelVideoFrameHasLayout(dst, s->width, s->height, 0, right, 0, bottom) ||
        !ZelVideoFrameImplConvertPixels_(d, s, 0, 0, dst, src))
        return ZEL_FALSE;
    return ZelPropertiesMerge(&d->media.properties, &s->media.properties) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelVideoFrame* ZelVideoFrameConstructWithFormat(ZelVideoFrame* dst, uint32_t format, const ZelVideoFrame* src,
                                                ZelAllocator* allocator)
{
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    if (s == NULL || ZelVideoFrameImplHasStridedPlane(s))
        return NULL;
    // With equal formats dst becomes another handle on the same record, so no pixels are copied
    // and the allocator is not used. Whoever wants to write to it must make it exclusive first.
    if (format == s->media.format.code)
        return ZelVideoFrameConstructCopy(dst, src);
    if (!ZelVideoFrameCanConvert(format, s->media.format.code))
        return NULL;
    uint32_t right, bottom;
    ConversionMargins_(format, s->media.format.code, s->width, s->height, &right, &bottom);
    ZelVideoPlane planes[3];
    const uint32_t count = ZelVideoPlaneConstructArrayFromFormatWithMargins(
        planes, 3, format, NULL, 0, s->width, s->height, 0, right, 0, bottom, ZEL_TRUE);
    if (count == 0 || ZelVideoFrameConstructWithPlanes(dst, format, s->width, s->height, planes, count,
                                                       &s->media.properties, allocator) == NULL)
        return NULL;
    // dst is already a complete frame here, so a failed conversion has to destruct it before NULL
    // is returned.
    if (!ZelVideoFrameImplConvertPixels_(ZelVideoFrameGetImpl(dst), s, 0, 0, dst, src))
    {
        ZelVideoFrameDestruct(dst);
        return NULL;
    }
    return dst;
}

ZelVideoFrame* ZelVideoFrameConstructI420(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    const ZelVideoFrameImpl* s = ZelVideoFrameGetImpl(src);
    if (s == NULL)
        return NULL;
    if (s->media.format.code == ZEL_MEDIAFORMAT_I420 && ZelVideoFrameHasLayout(src, s->width, s->height, 0, 0, 0, 0))
        return ZelVideoFrameConstructCopy(dst, src);
    // There is no allocator argument, so the source's own allocator is handed on.
    return ZelVideoFrameConstructWithFormat(dst, ZEL_MEDIAFORMAT_I420, src, s->media.allocator);
}

ZelBool ZelVideoFrameScale(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    // The scale factor comes from the two frames: dst must be an "I420" frame already built in the
    // wanted size.
    return ZelVideoFrameImplScale_(dst, src) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelVideoFrameRotate(ZelVideoFrame* dst, const ZelVideoFrame* src, uint32_t degrees)
{
    return ZelVideoFrameImplRotate_(dst, src, degrees) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelVideoFrameMirror(ZelVideoFrame* dst, const ZelVideoFrame* src)
{
    return ZelVideoFrameImplMirror_(dst, src) ? ZEL_TRUE : ZEL_FALSE;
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
    // Inserted at the front, so entries already in the vector end up behind these. The order is
    // the table's, which matches ZelMediaFormatGetConvertibleIndex when the vector was empty.
    return formats != NULL && ZelVectorInsertRange(formats, formats->begin, list, list + ZEL_ARRAY_SIZE(list));
}

// Equal formats give false, so callers must deal with a plain copy beforehand. True speaks of the
// formats only; the conversion may still refuse a particular frame, such as a semi-planar source
// whose two planes differ in pitch, so its result has to be checked.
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
    // All zero means no crop, scale, turn, mirror, dither, sharpening or margin, which is also
    // what passing NULL options amounts to.
    if (options != NULL)
        memset(options, 0, sizeof(*options));
    return options;
}

// Empty because the options own nothing; the conversions copy them by plain assignment.
void ZelVideoFrameConvertOptionsDestruct(ZelVideoFrameConvertOptions*) {}

ZelBool ZelVideoFrameConvertOptionsSetOrientationCorrection(const ZelVideoFrame* frame,
                                                            ZelVideoFrameConvertOptions* options)
{
    if (frame == NULL || options == NULL)
        return ZEL_FALSE;
    // Only sets options and does not clear them: an upright, unmirrored frame leaves an earlier
    // rotation or mirror in place, so start from default options.
    uint32_t rotation = ZelVideoFrameGetRotation(frame);
    const ZelBool mirrored = ZelVideoFrameGetMirrored(frame);
    if (rotation != 0)
    {
        /* A mirrored picture's rotation is undone by the same turn once the mirror is undone. */
        if (!mirrored)
            rotation = 360 - rotation;
        // A frame marked 90 and not mirrored gets 270; a mirrored one keeps 90 and gets the mirror
        // as well, which the pipeline applies after the turn. A frame marked 45 gives 315 and is
        // refused before any option is changed.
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
    if (dst == NULL || uri == NULL)
        return NULL;
    const char* text = ZelStringCStr(uri);
    // One byte longer than the prefix and zeroed, so the copied text is terminated. A URI shorter
    // than the prefix is not copied at all and fails the comparison, which also keeps the length
    // subtraction further down from wrapping.
    char prefix[sizeof(kJpegUriPrefix_)] = {};
    if (ZelStringLength(uri) >= prefixLength)
        memcpy(prefix, text, prefixLength);
    if (ZelCStrCompareNoCase(prefix, kJpegUriPrefix_) != 0)
        return NULL;
    const uint32_t room = uint32_t(ZelBase64DecodedMaxLength(ZelStringLength(uri) - prefixLength) + 1);
    // room, not the decoded length, is the size of this allocation, so both the release callback
    // and the failure path below must give back room.
    uint8_t* buffer = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, room));
    if (buffer == NULL)
        return NULL;
    uint32_t length = 0;
    ZelJpegDecoder decoder;
    // Only the headers are parsed, to learn the picture's size. The frame keeps the compressed
    // bytes, and the pixels are decoded when it is converted to "I420".
    if (ZelBase64Decode(text + prefixLength, buffer, &length))
    {
        ZelJpegDecoderConstruct(&decoder, buffer, length);
        const ZelBool headers = ZelJpegDecoderReadHeaders(&decoder);
        const uint32_t width = ZelJpegDecoderGetWidth(&decoder), height = ZelJpegDecoderGetHeight(&decoder);
        const uint32_t error = ZelJpegDecoderGetError(&decoder);
        ZelJpegDecoderDestruct(&decoder);
        // The pitch of 0 marks a compressed byte string. After success the frame owns the buffer,
        // so the function must return before the deallocation below.
        if (headers && error == 0 &&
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
    // Runs once; each break leads to the shared cleanup after the loop, where the pointers that
    // are not NULL tell what has to be freed.
    do
    {
        if (ZelFileRead(&file, header, sizeof(header)) != sizeof(header) || header[0] != 'B' || header[1] != 'M')
            break;
        const uint64_t fileSize = ZelFileGetSize(&file);
        const uint32_t offset = Le32_(header + 10), width = Le32_(header + 18);
        /* A negative height is a top-down picture, which this reader does not take. */
        const int32_t height = int32_t(Le32_(header + 22));
        const uint32_t bits = uint32_t(header[28]) | uint32_t(header[29]) << 8;
        // Only uncompressed 24-bit pictures pass. The offset is checked against the file size here
        // because a later line subtracts it, and it may not point back into the header.
        if (bits != 24 || Le32_(header + 30) != 0 || width == 0 || height <= 0 ||
            width > ZEL_VIDEO_FRAME_MAX_IMPORT_SIDE || uint32_t(height) > ZEL_VIDEO_FRAME_MAX_IMPORT_SIDE ||
            offset < sizeof(header) || offset > fileSize)
            break;
        imageSize = Le32_(header + 34);
        // An image size of 0 is replaced by the header's file size minus the pixel offset: 70 - 54
        // = 16. If that would be negative it stays 0, which then fails the comparison with the row
        // size.
        if (imageSize == 0)
            imageSize = uint64_t(Le32_(header + 2)) >= offset ? uint64_t(Le32_(header + 2)) - offset : 0;
        // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3)
        // / 4 * 4 = 16. The image size must be exactly rows times this, so the copy below stays
        // inside both buffers. It comes from 32-bit fields, so the later cast to uint32_t loses
        // nothing.
        const uint64_t rowSize = (uint64_t(width) * 3 + 3) / 4 * 4;
        if (imageSize != rowSize * uint64_t(height) || imageSize > fileSize - offset)
            break;
        raw = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, size_t(imageSize)));
        rows = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, size_t(imageSize)));
        if (raw == NULL || rows == NULL || !ZelFileSetPosition(&file, offset) ||
            ZelFileRead(&file, raw, size_t(imageSize)) != imageSize)
            break;
        // The file stores the bottom row first, while the frame wants the top row first. With 3
        // rows, row 0 is taken from raw row 2. The padding is copied along, as the frame's pitch
        // is the padded row size.
        for (int32_t r = 0; r < height; ++r)
            memcpy(rows + uint64_t(r) * rowSize, raw + uint64_t(height - 1 - r) * rowSize, size_t(rowSize));
        if (ConstructOver_(dst, ZEL_MEDIAFORMAT_24BG, rows, uint32_t(imageSize), size_t(imageSize), width,
                           uint32_t(height), uint32_t(rowSize), allocator) != NULL)
        {
            // The frame owns this buffer now; clearing the pointer keeps the cleanup from freeing
            // it a second time.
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

ZelVideoFrame* ZelVideoFrameConstructConverted(ZelVideoFrame* dst, uint32_t format,
                                               const ZelVideoFrameConvertOptions* options,
                                               const ZelVideoFrame* src, ZelAllocator* allocator)
{
    const ZelVideoFrameImpl* s = src != NULL ? ZelVideoFrameGetImpl(src) : NULL;
    if (dst == NULL || s == NULL)
        return NULL;
    Pipeline_ p = {};
    if (options != NULL)
        p.o = *options;
    // Nothing to do: the result is another handle on the source, with its pixels and properties
    // shared. Different margins rule this out, because the picture must then be laid out anew.
    if (NoOption_(p.o) && format == s->media.format.code &&
        ZelVideoFrameHasLayout(src, s->width, s->height, p.o.marginLeft, p.o.marginRight, p.o.marginTop,
                               p.o.marginBottom))
        return ZelVideoFrameConstructCopy(dst, src);
    // p.into stays NULL from the zero initialisation, so the last step allocates a new frame and
    // gives it the adjusted properties directly.
    p.target = format;
    p.allocator = allocator;
    if (!Convert_(&p, src))
        return NULL;
    // dst takes its own handle on the final picture before the chain's handle is dropped; the
    // other order could free the picture in between.
    ZelVideoFrame* result = ZelVideoFrameConstructCopy(dst, &p.current);
    ZelVideoFrameDestruct(&p.current);
    return result;
}

ZelBool ZelVideoFrameConvertWithOptions(ZelVideoFrame* dst, const ZelVideoFrame* src,
                                        const ZelVideoFrameConvertOptions* options)
{
    const ZelVideoFrameImpl* d = dst != NULL ? ZelVideoFrameGetImpl(dst) : NULL;
    const ZelVideoFrameImpl* s = src != NULL ? ZelVideoFrameGetImpl(src) : NULL;
    /* Every step reads the picture before it while it writes the next one. */
    if (d == NULL || s == NULL || SharePixels_(d, s))
        return ZEL_FALSE;
    Pipeline_ p = {};
    if (options != NULL)
        p.o = *options;
    // Equal formats are copied byte for byte, since the chain would take them through "I420" and
    // lose chroma detail. "I420" itself is left to the chain, which does a plain plane copy for
    // it.
    if (NoOption_(p.o) && d->media.format.code == s->media.format.code &&
        s->media.format.code != ZEL_MEDIAFORMAT_I420)
    {
        if (!ZelVideoFrameHasLayout(dst, s->width, s->height, p.o.marginLeft, p.o.marginRight, p.o.marginTop,
                                    p.o.marginBottom) ||
            !ZelVideoFrameImplCopyPixels_(dst, src))
            return ZEL_FALSE;
        return ZelPropertiesMerge(&ZelVideoFrameGetImpl(dst)->media.properties, &s->media.properties) != NULL
                   ? ZEL_TRUE
                   : ZEL_FALSE;
    }
    // Target format and allocator come from the existing frame, so the caller chooses the format
    // by how it built dst.
    p.target = d->media.format.code;
    p.allocator = d->media.allocator;
    p.into = dst;
    if (!Convert_(&p, src))
        return ZEL_FALSE;
    // The chain ended in the caller's record, so this gives up a second handle on it and not the
    // picture itself.
    ZelVideoFrameDestruct(&p.current);
    return ZEL_TRUE;
}

ZelBool ZelVideoFrameSharpen(ZelVideoFrame* dst, const ZelVideoFrame* src, ZelVideoFrame* work,
                             uint32_t strength)
{
    // A caller that sharpens many pictures can pass its own scratch picture and so avoid an
    // allocation on each call.
    if (work != NULL)
        return ZelVideoFrameImplSharpen_(dst, src, work, strength) ? ZEL_TRUE : ZEL_FALSE;
    const ZelVideoFrameImpl* d = ZelVideoFrameGetImpl(dst);
    I420_ s;
    if (d == NULL || !GetI420_(src, &s))
        return ZEL_FALSE;
    ZelVideoPlane plane;
    // A tightly packed plane of the luma size, pitch equal to width, which just meets the fit test
    // in ZelVideoFrameImplSharpen_. Its data pointer is NULL because the frame constructor
    // supplies the storage. The size_t cast keeps the product from being computed in 32 bits where
    // size_t is wider.
    ZelVideoPlaneConstruct(&plane, NULL, size_t(s.width) * s.height, s.width, s.height, s.width, 0);
    plane.pixelStride = 1;
    ZelVideoFrame own;
    if (ZelVideoFrameConstructWithPlanes(&own, ZEL_MEDIAFORMAT_Y8, s.width, s.height, &plane, 1, NULL,
                                         d->media.allocator) == NULL)
        return ZEL_FALSE;
    const bool done = ZelVideoFrameImplSharpen_(dst, src, &own, strength);
    // Released whether or not the filter ran, since its contents matter only during that call.
    ZelVideoFrameDestruct(&own);
    return done ? ZEL_TRUE : ZEL_FALSE;
}
