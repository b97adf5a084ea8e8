#ifndef CODECS_H264_ZELPADDEDIMAGE_H
#define CODECS_H264_ZELPADDEDIMAGE_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

/* A picture of the H.264 and VP9 codecs: an I420 frame whose planes have margins, so that motion
   compensation may read outside the picture without clipping. Also in a form with three 16-bit
   planes of its own, and as a view over someone else's planes. The reference fields belong to the
   picture buffer that holds it. */

/* Element sizes of the per-macroblock side data; which one a codec uses is its choice. */
#define ZEL_PADDED_IMAGE_SIDE_DATA_SMALL 8u
#define ZEL_PADDED_IMAGE_SIDE_DATA_LARGE 16u

typedef struct ZelPaddedImage
{
    ZelAlignedAllocator* allocator;
    ZelVideoFrame* frame; /* NULL in the 16-bit and view forms */
    uint8_t* lumaBuffer;  /* plane memory, margins included */
    uint8_t* uBuffer;
    uint8_t* vBuffer;
    int16_t* lumaBuffer16;
    int16_t* uBuffer16;
    int16_t* vBuffer16;
    uint8_t* luma; /* first visible sample */
    int16_t* luma16;
    uint8_t* u;
    uint8_t* v;
    int16_t* u16;
    int16_t* v16;
    uint32_t width;
    uint32_t height;
    int32_t lumaStride;
    int32_t chromaStride;
    uint32_t frameNum;
    uint32_t longTermFrameIdx;
    int32_t poc;
    void* sideData;
    uint32_t sideDataBytes;
    uint8_t pictureId;
    uint32_t codecField;
    uint8_t isReference; /* taken for decoding as a picture with nal_ref_idc not 0 */
    uint8_t owns16;
    uint8_t inUse;
    uint8_t longTerm;
    uint8_t refMark;
    uint8_t baseRefMark;
    uint8_t nonExisting;
    uint8_t lostReference; /* predicted, maybe through others, from a picture the decoder never had */
    uint32_t cyclePosition;
    int32_t temporalClass;
    struct ZelPaddedImage* ownBase; /* the picture holding this one's base representation */
    struct ZelPaddedImage* next;    /* the next smaller picture of a chain */
    void* codecPointer;
    uint8_t chainByte;
    uint8_t output;
    uint16_t lumaPadding;
    uint16_t chromaPadding;
    uint8_t lumaPadded;
    uint8_t paddedExtra;
    uint32_t cropWidth;
    uint32_t cropHeight;
    int32_t cropX;
    int32_t cropY;
} ZelPaddedImage;

ZelPaddedImage* ZelPaddedImageConstruct(ZelPaddedImage* image, uint32_t width, uint32_t height,
                                        uint16_t lumaPadding, uint16_t chromaPadding, uint32_t sideDataCount,
                                        ZelBool smallSideData, uint8_t isReference,
                                        ZelAlignedAllocator* allocator);
ZelPaddedImage* ZelPaddedImageConstructInt16(ZelPaddedImage* image, uint32_t width, uint32_t height,
                                             uint16_t lumaPadding, uint16_t chromaPadding,
                                             ZelAlignedAllocator* allocator);
ZelPaddedImage* ZelPaddedImageConstructEmpty(ZelPaddedImage* image, uint32_t width, uint32_t height,
                                             ZelAlignedAllocator* allocator);
void ZelPaddedImageInitView(ZelPaddedImage* image, uint32_t width, uint32_t height);
void ZelPaddedImageDestruct(ZelPaddedImage* image);
ZelPaddedImage* ZelPaddedImageCreateQuarterSize(uint32_t width, uint32_t height, uint16_t lumaPadding,
                                                uint16_t chromaPadding, ZelAlignedAllocator* allocator);
void ZelPaddedImageDelete(ZelPaddedImage* image);

/* Called whenever a picture stops being a reference. */
void ZelPaddedImageResetPadding(ZelPaddedImage* image);
/* The picture's pixels changed: its smaller companions (the `next` chain) are to be built again; a
   companion's padded flag tells whether it is built. */
void ZelPaddedImageMarkQuarterStale(ZelPaddedImage* image);
ZelBool ZelPaddedImagePadBorders(ZelPaddedImage* image);
/* The side borders of the macroblock rows [firstMbRow, firstMbRow + mbRows) of every plane, with the
   top border at the first row and the bottom border at the last: a picture can be padded a band at a
   time, while each band is still cached. */
void ZelPaddedImagePadMbRows(ZelPaddedImage* image, uint32_t firstMbRow, uint32_t mbRows);
/* ZelPaddedImagePadBorders of a picture whose first paddedMbRows macroblock rows are padded already. */
ZelBool ZelPaddedImagePadBordersBelow(ZelPaddedImage* image, uint32_t paddedMbRows);
void ZelPaddedImagePadPlane(uint8_t* origin, int32_t stride, uint32_t width, uint32_t height, ZelBool padTop,
                            ZelBool padBottom, uint32_t padding);
/* A band of one plane, as the encoder's threads pad their rows of a picture. */
void ZelPaddedImagePadBand(uint8_t* origin, int32_t stride, uint32_t width, uint32_t rows, ZelBool padTop,
                           ZelBool padBottom, uint32_t padding);
void ZelPaddedImagePadChromaInt16(ZelPaddedImage* image);
ZelBool ZelPaddedImageGetLumaPadding(ZelPaddedImage* image);
void ZelPaddedImageSetRotation(ZelPaddedImage* image, uint16_t rotation);

void ZelPaddedImageCopyPlanes(ZelPaddedImage* image, const ZelPaddedImage* other);
void ZelPaddedImageSetPlanesFromFrame(ZelPaddedImage* image, const ZelVideoFrame* frame);
void ZelPaddedImageSetPlanesFromBuffer(ZelPaddedImage* image, uint8_t* buffer);
void ZelPaddedImageSetPlanePointers(ZelPaddedImage* image, uint8_t* const planes[3]);
void ZelPaddedImageCopyFromFrame(ZelPaddedImage* image, const ZelVideoFrame* frame);
void ZelPaddedImageAbsDiff(const ZelPaddedImage* a, const ZelPaddedImage* b, ZelPaddedImage* out);

ZelBool ZelPaddedImageIsExclusive(const ZelPaddedImage* image);
ZelBool ZelPaddedImageMakeExclusive(ZelPaddedImage* image);
ZelBool ZelPaddedImageMakeExclusiveDiscard(ZelPaddedImage* image);
void ZelPaddedImageSetCrop(ZelPaddedImage* image, uint32_t width, uint32_t height, int32_t x, int32_t y);
/* Margins in units of two samples. */
void ZelPaddedImageSetCropMargins(ZelPaddedImage* image, uint32_t top, uint32_t bottom, uint32_t left,
                                  uint32_t right);
void ZelPaddedImageSetChainByte(ZelPaddedImage* image, uint8_t value);

#endif
