/*
 * Builds, copies, changes and reads the record that goes with one decoded picture. Each entry
 * point first passes its record through Invalid_, which logs a NULL and tells the caller to leave,
 * so no field is reached through a NULL pointer. Construct, ConstructDefault and Destruct write
 * the fields through Fill_, which keeps the starting values in one place. The setters store flags
 * as 0 or 1 and the getters turn them back into ZelBool. The code holds no state of its own.
 */
#include "Zel/Video/Common/ZelDecodedImageInfo.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

namespace
{

// True means the caller must leave at once. The function name is passed in so that the log line
// names the entry point and not this helper.
bool Invalid_(const void* info, const char* function)
{
    if (info != NULL)
        return false;
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelVideoCodecCommonGetLogCategory(), __FILE__, __LINE__, function, "%s",
                 "Invalid decoder");
    return true;
}

// Sets each field of the struct, because the constructors do not zero the memory first. A field
// added to the struct needs a line here, or it starts with whatever the memory held.
void Fill_(ZelDecodedImageInfo* info, uint32_t timestamp, ZelBool interpolated, ZelBool concealed, ZelBool display)
{
    info->timestamp = timestamp;
    info->interpolated = interpolated ? 1 : 0;
    info->concealed = concealed ? 1 : 0;
    info->display = display ? 1 : 0;
    // memset fills bytes, which works because a QP entry is one byte wide; wider entries would
    // need a loop.
    memset(info->qp, ZEL_DECODED_IMAGE_INFO_QP_UNSET, sizeof(info->qp));
    info->displayOrientationFlag = 0;
    info->displayOrientation = 0;
    ZelMovementAlertDataClear(&info->movementAlertData);
}

} // namespace

ZelDecodedImageInfo* ZelDecodedImageInfoConstruct(ZelDecodedImageInfo* info, uint32_t timestamp,
                                                  ZelBool interpolated, ZelBool concealed, ZelBool display)
{
    if (Invalid_(info, "ZelDecodedImageInfoConstruct"))
        return NULL;
    Fill_(info, timestamp, interpolated, concealed, display);
    return info;
}

ZelDecodedImageInfo* ZelDecodedImageInfoConstructDefault(ZelDecodedImageInfo* info)
{
    if (Invalid_(info, "ZelDecodedImageInfoConstructDefault"))
        return NULL;
    Fill_(info, 0, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
    return info;
}

ZelDecodedImageInfo* ZelDecodedImageInfoConstructCopy(ZelDecodedImageInfo* info, const ZelDecodedImageInfo* other)
{
    if (Invalid_(info, "ZelDecodedImageInfoConstructCopy") || Invalid_(other, "ZelDecodedImageInfoConstructCopy"))
        return NULL;
    // memmove allows both pointers to name the same or overlapping records, which memcpy does not.
    memmove(info, other, sizeof(*info));
    return info;
}

ZelDecodedImageInfo* ZelDecodedImageInfoAssign(ZelDecodedImageInfo* info, const ZelDecodedImageInfo* other)
{
    if (Invalid_(info, "ZelDecodedImageInfoAssign") || Invalid_(other, "ZelDecodedImageInfoAssign"))
        return NULL;
    memmove(info, other, sizeof(*info));
    return info;
}

void ZelDecodedImageInfoDestruct(ZelDecodedImageInfo* info)
{
    if (Invalid_(info, "ZelDecodedImageInfoDestruct"))
        return;
    // Comes before Fill_, which clears the movement data again, so the record ends in its default
    // state and not in a destructed one.
    ZelMovementAlertDataDestruct(&info->movementAlertData);
    Fill_(info, 0, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
}

void ZelDecodedImageInfoSetTimestamp(ZelDecodedImageInfo* info, uint32_t timestamp)
{
    if (!Invalid_(info, "ZelDecodedImageInfoSetTimestamp"))
        info->timestamp = timestamp;
}

void ZelDecodedImageInfoSetInterpolated(ZelDecodedImageInfo* info, ZelBool interpolated)
{
    if (!Invalid_(info, "ZelDecodedImageInfoSetInterpolated"))
        info->interpolated = interpolated ? 1 : 0;
}

void ZelDecodedImageInfoSetConcealed(ZelDecodedImageInfo* info, ZelBool concealed)
{
    if (!Invalid_(info, "ZelDecodedImageInfoSetConcealed"))
        info->concealed = concealed ? 1 : 0;
}

void ZelDecodedImageInfoSetDisplay(ZelDecodedImageInfo* info, ZelBool display)
{
    if (!Invalid_(info, "ZelDecodedImageInfoSetDisplay"))
        info->display = display ? 1 : 0;
}

void ZelDecodedImageInfoSetQp(ZelDecodedImageInfo* info, uint32_t layer, uint8_t qp)
{
    static const char* const kFunction = "ZelDecodedImageInfoSetQp";
    if (Invalid_(info, kFunction))
        return;
    // The layer is unsigned, so a negative argument arrives as a huge number and is refused here
    // too.
    if (layer >= ZEL_DECODED_IMAGE_INFO_LAYERS)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelVideoCodecCommonGetLogCategory(), __FILE__, __LINE__, kFunction, "%s",
                     "Invalid dependency/quality layer");
        return;
    }
    info->qp[layer] = qp;
}

uint32_t ZelDecodedImageInfoGetTimestamp(const ZelDecodedImageInfo* info)
{
    return Invalid_(info, "ZelDecodedImageInfoGetTimestamp") ? 0 : info->timestamp;
}

ZelBool ZelDecodedImageInfoGetInterpolated(const ZelDecodedImageInfo* info)
{
    return Invalid_(info, "ZelDecodedImageInfoGetInterpolated") ? ZEL_FALSE : (info->interpolated ? ZEL_TRUE : ZEL_FALSE);
}

ZelBool ZelDecodedImageInfoGetConcealed(const ZelDecodedImageInfo* info)
{
    return Invalid_(info, "ZelDecodedImageInfoGetConcealed") ? ZEL_FALSE : (info->concealed ? ZEL_TRUE : ZEL_FALSE);
}

ZelBool ZelDecodedImageInfoGetDisplay(const ZelDecodedImageInfo* info)
{
    return Invalid_(info, "ZelDecodedImageInfoGetDisplay") ? ZEL_FALSE : (info->display ? ZEL_TRUE : ZEL_FALSE);
}

uint8_t ZelDecodedImageInfoGetQp(const ZelDecodedImageInfo* info, uint32_t layer)
{
    // A layer out of range reads like one that was never set, and unlike in the setter it is not
    // logged.
    if (Invalid_(info, "ZelDecodedImageInfoGetQp") || layer >= ZEL_DECODED_IMAGE_INFO_LAYERS)
        return ZEL_DECODED_IMAGE_INFO_QP_UNSET;
    return info->qp[layer];
}

ZelMovementAlertData* ZelDecodedImageInfoGetMovementAlertData(ZelDecodedImageInfo* info)
{
    // Points into the record itself, so it is good only as long as the record is.
    return Invalid_(info, "ZelDecodedImageInfoGetMovementAlertData") ? NULL : &info->movementAlertData;
}
