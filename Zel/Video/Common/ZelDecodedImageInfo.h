#ifndef ZEL_VIDEO_COMMON_ZELDECODEDIMAGEINFO_H
#define ZEL_VIDEO_COMMON_ZELDECODEDIMAGEINFO_H

/* What a decoder says about each picture it hands out. A plain record, copied bytewise. */
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

#define ZEL_DECODED_IMAGE_INFO_LAYERS 6
#define ZEL_DECODED_IMAGE_INFO_QP_UNSET 255

typedef struct ZelDecodedImageInfo
{
    uint32_t timestamp; /* 90 kHz */
    uint8_t interpolated;
    uint8_t concealed;
    uint8_t display;
    uint8_t qp[ZEL_DECODED_IMAGE_INFO_LAYERS]; /* per dependency/quality layer; 255: unset */
    uint8_t displayOrientationFlag;
    uint16_t displayOrientation;
    ZelMovementAlertData movementAlertData;
} ZelDecodedImageInfo;

/* A NULL record is logged at DEBUG and the operation does nothing: constructors return NULL, getters 0
   (255 for a QP). */
ZelDecodedImageInfo* ZelDecodedImageInfoConstruct(ZelDecodedImageInfo* info, uint32_t timestamp,
                                                  ZelBool interpolated, ZelBool concealed, ZelBool display);
ZelDecodedImageInfo* ZelDecodedImageInfoConstructDefault(ZelDecodedImageInfo* info);
ZelDecodedImageInfo* ZelDecodedImageInfoConstructCopy(ZelDecodedImageInfo* info, const ZelDecodedImageInfo* other);
ZelDecodedImageInfo* ZelDecodedImageInfoAssign(ZelDecodedImageInfo* info, const ZelDecodedImageInfo* other);
/* Back to the values of ConstructDefault. */
void ZelDecodedImageInfoDestruct(ZelDecodedImageInfo* info);
void ZelDecodedImageInfoSetTimestamp(ZelDecodedImageInfo* info, uint32_t timestamp);
void ZelDecodedImageInfoSetInterpolated(ZelDecodedImageInfo* info, ZelBool interpolated);
void ZelDecodedImageInfoSetConcealed(ZelDecodedImageInfo* info, ZelBool concealed);
void ZelDecodedImageInfoSetDisplay(ZelDecodedImageInfo* info, ZelBool display);
/* Layers 0 to 5; another is logged and changes nothing. */
void ZelDecodedImageInfoSetQp(ZelDecodedImageInfo* info, uint32_t layer, uint8_t qp);
uint32_t ZelDecodedImageInfoGetTimestamp(const ZelDecodedImageInfo* info);
ZelBool ZelDecodedImageInfoGetInterpolated(const ZelDecodedImageInfo* info);
ZelBool ZelDecodedImageInfoGetConcealed(const ZelDecodedImageInfo* info);
ZelBool ZelDecodedImageInfoGetDisplay(const ZelDecodedImageInfo* info);
uint8_t ZelDecodedImageInfoGetQp(const ZelDecodedImageInfo* info, uint32_t layer);
ZelMovementAlertData* ZelDecodedImageInfoGetMovementAlertData(ZelDecodedImageInfo* info);

#endif
