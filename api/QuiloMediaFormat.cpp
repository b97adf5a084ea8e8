/*
 * Maps the public media format enumeration to packed four-character codes and back through one
 * table, which also gives the ordering of two formats.
 */
#include "api/QuiloMediaFormat.h"

#include "Zel/Os/ZelMediaFormat.h"

/* Indexed by the enumeration's value. */
static const char kCodes_[][5] = {
    "in16", "fl32", "NULL", "WPCM", "I420", "YU12", "YUYV", "YUY2", "yuvs", "2vuy", "UYVY", "HDYC", "yuv2",
    "yuvu", "NV12", "NV21", "24BG", "raw ", "BGRA", "RGBA", "ARGB", "BYR1", "BYR2", "JPEG", "MJPG", "dmb1",
    "dvsd", "dvhd", "dvsl", "dv25", "dv50", "dvh1", "dv  ", "M420", "420f", "420v", "Y8  "};
// Stops the build when a row is added or dropped without the enumeration following, but two
// swapped rows would still pass.
static_assert(sizeof(kCodes_) / sizeof(kCodes_[0]) == QUILO_MEDIAFORMAT_Y8 + 1);

// Puts the first character in the lowest byte, so "NV12" becomes 0x3231564E.
static constexpr uint32_t Pack_(const char* text)
{
    return (uint32_t)(uint8_t)text[0] | (uint32_t)(uint8_t)text[1] << 8 | (uint32_t)(uint8_t)text[2] << 16 |
           (uint32_t)(uint8_t)text[3] << 24;
}

QuiloMediaFormat QuiloMediaFormatFromZelMediaFormatCode(uint32_t code)
{
    for (uint32_t i = 0; i < ZEL_ARRAY_SIZE(kCodes_); ++i)
        if (Pack_(kCodes_[i]) == code)
            return (QuiloMediaFormat)i;
    return QUILO_MEDIAFORMAT_NULL;
}

uint32_t QuiloMediaFormatToZelMediaFormatCode(QuiloMediaFormat format)
{
    // The unsigned cast turns a negative value into a large one, so a single bound check covers
    // both ends.
    uint32_t index = (uint32_t)format;
    if (index >= ZEL_ARRAY_SIZE(kCodes_))
        index = QUILO_MEDIAFORMAT_NULL;
    return Pack_(kCodes_[index]);
}

ZelBool QuiloMediaFormatLess(QuiloMediaFormat a, QuiloMediaFormat b)
{
    ZelMediaFormat left = {QuiloMediaFormatToZelMediaFormatCode(a)};
    ZelMediaFormat right = {QuiloMediaFormatToZelMediaFormatCode(b)};
    return ZelMediaFormatLess(&left, &right);
}
