#ifndef QUILO_QUILOMEDIAFORMAT_H
#define QUILO_QUILOMEDIAFORMAT_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Media formats of capture capabilities and statistics; each stands for one four-character code. */
typedef enum QuiloMediaFormat
{
    QUILO_MEDIAFORMAT_IN16 = 0,
    QUILO_MEDIAFORMAT_FL32 = 1,
    QUILO_MEDIAFORMAT_NULL = 2,
    QUILO_MEDIAFORMAT_WPCM = 3,
    QUILO_MEDIAFORMAT_I420 = 4,
    QUILO_MEDIAFORMAT_YU12 = 5,
    QUILO_MEDIAFORMAT_YUYV = 6,
    QUILO_MEDIAFORMAT_YUY2 = 7,
    QUILO_MEDIAFORMAT_yuvs = 8,
    QUILO_MEDIAFORMAT_2vuy = 9,
    QUILO_MEDIAFORMAT_UYVY = 10,
    QUILO_MEDIAFORMAT_HDYC = 11,
    QUILO_MEDIAFORMAT_yuv2 = 12,
    QUILO_MEDIAFORMAT_yuvu = 13,
    QUILO_MEDIAFORMAT_NV12 = 14,
    QUILO_MEDIAFORMAT_NV21 = 15,
    QUILO_MEDIAFORMAT_24BG = 16,
    QUILO_MEDIAFORMAT_raw = 17,
    QUILO_MEDIAFORMAT_BGRA = 18,
    QUILO_MEDIAFORMAT_RGBA = 19,
    QUILO_MEDIAFORMAT_ARGB = 20,
    QUILO_MEDIAFORMAT_BYR1 = 21,
    QUILO_MEDIAFORMAT_BYR2 = 22,
    QUILO_MEDIAFORMAT_JPEG = 23,
    QUILO_MEDIAFORMAT_MJPG = 24,
    QUILO_MEDIAFORMAT_dmb1 = 25,
    QUILO_MEDIAFORMAT_dvsd = 26,
    QUILO_MEDIAFORMAT_dvhd = 27,
    QUILO_MEDIAFORMAT_dvsl = 28,
    QUILO_MEDIAFORMAT_dv25 = 29,
    QUILO_MEDIAFORMAT_dv50 = 30,
    QUILO_MEDIAFORMAT_dvh1 = 31,
    QUILO_MEDIAFORMAT_dv = 32,
    QUILO_MEDIAFORMAT_M420 = 33,
    QUILO_MEDIAFORMAT_420f = 34,
    QUILO_MEDIAFORMAT_420v = 35,
    QUILO_MEDIAFORMAT_Y8 = 36
} QuiloMediaFormat;

/* A code is four characters packed little-endian, the first in the lowest byte. Codes outside the
   table give QUILO_MEDIAFORMAT_NULL; values outside it give the code "NULL". */
QuiloMediaFormat QuiloMediaFormatFromZelMediaFormatCode(uint32_t code);
uint32_t QuiloMediaFormatToZelMediaFormatCode(QuiloMediaFormat format);
/* Orders two formats as their codes are ordered. */
ZelBool QuiloMediaFormatLess(QuiloMediaFormat a, QuiloMediaFormat b);

#ifdef __cplusplus
}
#endif

#endif
