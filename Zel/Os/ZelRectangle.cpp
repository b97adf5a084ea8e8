/*
 * Integer rectangle geometry in 32-bit coordinates, plus a few unsigned helpers. Edits work in
 * place or through an output pointer that is also returned. Scaling sends each edge through one
 * saturating rounding step, while intersection and union take the larger or smaller of matching
 * edges. No state is kept between calls.
 */
#include "Zel/Os/ZelRectangle.h"

#include <math.h>

namespace {

inline int32_t Max_(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

inline int32_t Min_(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

inline int32_t Clamp_(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

/* Half away from zero, saturated so that an out-of-range product cannot become undefined. */
int32_t RoundToInt_(float value)
{
    float rounded = roundf(value);
    // The negated test also catches NaN, which fails every comparison, so it returns INT32_MIN
    // instead of reaching the cast.
    if (!(rounded > -2147483648.0f))
        return INT32_MIN;
    if (rounded >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(rounded);
}

} // namespace

// Keeps one side and derives the other from w:h, centred on the old middle. For 1920x1080 at the
// origin and 4:3, fit set gives left 240, right 1680; fit clear gives top -180, bottom 1260.
void ZelRectangleFitAspectRatio(ZelRectangle* rectangle, uint32_t w, uint32_t h, ZelBool fit)
{
    if (w == 0 || h == 0)
        return;
    uint32_t width = static_cast<uint32_t>(rectangle->right - rectangle->left);
    uint32_t height = static_cast<uint32_t>(rectangle->bottom - rectangle->top);
    ZelBool narrower = width * h < height * w;
    ZelBool keepWidth = fit ? narrower : !narrower;
    if (keepWidth)
    {
        int32_t newHeight = static_cast<int32_t>(width * h / w);
        // The centre needs the old bottom, so top is computed before bottom is overwritten.
        rectangle->top = (rectangle->top + rectangle->bottom - newHeight) / 2;
        rectangle->bottom = rectangle->top + newHeight;
    }
    else
    {
        int32_t newWidth = static_cast<int32_t>(height * w / h);
        rectangle->left = (rectangle->left + rectangle->right - newWidth) / 2;
        rectangle->right = rectangle->left + newWidth;
    }
}

int32_t ZelRectangleScaleValue(int32_t value, float factor)
{
    // Halves go outward: 5 and -5 at 0.5 become 3 and -3.
    return RoundToInt_(static_cast<float>(value) * factor);
}

void ZelRectangleScale(ZelRectangle* rectangle, float factor)
{
    ZelRectangleScaleTo(rectangle, rectangle, factor);
}

ZelRectangle* ZelRectangleScaleTo(const ZelRectangle* source, ZelRectangle* destination, float factor)
{
    // Edges are scaled, not sizes, so neighbours stay joined: 0..1 and 1..2 at 1.5 become 0..2 and
    // 2..3. The local copy allows source and destination to be the same.
    ZelRectangle scaled = {ZelRectangleScaleValue(source->left, factor), ZelRectangleScaleValue(source->top, factor),
                           ZelRectangleScaleValue(source->right, factor),
                           ZelRectangleScaleValue(source->bottom, factor)};
    *destination = scaled;
    return destination;
}

ZelRectangle* ZelRectangleIntersect(const ZelRectangle* a, const ZelRectangle* b, ZelRectangle* out)
{
    ZelRectangle r;
    r.left = Max_(a->left, b->left);
    r.top = Max_(a->top, b->top);
    // Disjoint inputs collapse to zero size, never negative: 0..10 with 20..30 gives 20..20.
    r.right = Max_(Min_(a->right, b->right), r.left);
    r.bottom = Max_(Min_(a->bottom, b->bottom), r.top);
    *out = r;
    return out;
}

ZelBool ZelRectangleIntersects(const ZelRectangle* a, const ZelRectangle* b)
{
    // Strict comparison, so rectangles that merely share an edge do not intersect.
    return Max_(a->left, b->left) < Min_(a->right, b->right) && Max_(a->top, b->top) < Min_(a->bottom, b->bottom);
}

ZelRectangle* ZelRectangleUnion(const ZelRectangle* a, const ZelRectangle* b, ZelRectangle* out)
{
    ZelRectangle r = {Min_(a->left, b->left), Min_(a->top, b->top), Max_(a->right, b->right),
                      Max_(a->bottom, b->bottom)};
    *out = r;
    return out;
}

// Cuts a down to the largest full-width or full-height strip outside b. Ties prefer top, then
// bottom, left, right. NULL means no strip remains, and a is unchanged.
ZelRectangle* ZelRectangleSubtractLargest(ZelRectangle* a, const ZelRectangle* b)
{
    const int64_t width = static_cast<int64_t>(a->right) - a->left;
    const int64_t height = static_cast<int64_t>(a->bottom) - a->top;
    // Clamping b's edges into a makes a b that lies wholly outside leave a as it was.
    const int32_t topEdge = Clamp_(b->top, a->top, a->bottom);
    const int32_t bottomEdge = Clamp_(b->bottom, a->top, a->bottom);
    const int32_t leftEdge = Clamp_(b->left, a->left, a->right);
    const int32_t rightEdge = Clamp_(b->right, a->left, a->right);
    const int64_t topArea = width * (topEdge - a->top);
    const int64_t bottomArea = width * (a->bottom - bottomEdge);
    const int64_t leftArea = height * (leftEdge - a->left);
    const int64_t rightArea = height * (a->right - rightEdge);

    if (rightArea > topArea && rightArea > bottomArea && rightArea > leftArea)
        a->left = rightEdge;
    else if (leftArea > (topArea > bottomArea ? topArea : bottomArea))
        a->right = leftEdge;
    else if (bottomArea > topArea)
        a->top = bottomEdge;
    else if (topArea > 0)
        a->bottom = topEdge;
    else
        return NULL;
    return a;
}

/* Euclid's remainder form: the same result as repeated subtraction without its long runs. */
uint32_t ZelGreatestCommonDivisor(uint32_t a, uint32_t b)
{
    while (b != 0)
    {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint32_t ZelLeastCommonMultiple(uint32_t a, uint32_t b)
{
    if (a == 0 || b == 0)
        return 0;
    // Dividing first is exact and keeps the intermediate small: 12 and 18 give 12 / 6 * 18 = 36.
    return a / ZelGreatestCommonDivisor(a, b) * b;
}

void ZelSwapU32(uint32_t* a, uint32_t* b)
{
    uint32_t t = *a;
    *a = *b;
    *b = t;
}
