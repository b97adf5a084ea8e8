#ifndef ZEL_OS_ZELRECTANGLE_H
#define ZEL_OS_ZELRECTANGLE_H

#include "Zel/Os/ZelTypes.h"

/* right and bottom are exclusive. */
typedef struct ZelRectangle
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} ZelRectangle;

/* fit set: shrink to lie inside; clear: grow to cover. Nothing happens when w or h is 0. */
void ZelRectangleFitAspectRatio(ZelRectangle* rectangle, uint32_t w, uint32_t h, ZelBool fit);
void ZelRectangleScale(ZelRectangle* rectangle, float factor);
ZelRectangle* ZelRectangleScaleTo(const ZelRectangle* source, ZelRectangle* destination, float factor);
int32_t ZelRectangleScaleValue(int32_t value, float factor);
ZelRectangle* ZelRectangleIntersect(const ZelRectangle* a, const ZelRectangle* b, ZelRectangle* out);
ZelBool ZelRectangleIntersects(const ZelRectangle* a, const ZelRectangle* b);
ZelRectangle* ZelRectangleUnion(const ZelRectangle* a, const ZelRectangle* b, ZelRectangle* out);
ZelRectangle* ZelRectangleSubtractLargest(ZelRectangle* a, const ZelRectangle* b);

/* Both arguments non-zero, with a product that fits in 32 bits. */
uint32_t ZelLeastCommonMultiple(uint32_t a, uint32_t b);
uint32_t ZelGreatestCommonDivisor(uint32_t a, uint32_t b);
void ZelSwapU32(uint32_t* a, uint32_t* b);

#endif
