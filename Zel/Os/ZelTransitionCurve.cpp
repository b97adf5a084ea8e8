/*
 * Provides easing curves and animates arrays of numbers along them. A curve is reached through its
 * base, whose ops table selects the evaluator; the eased evaluators cast the base back to the full
 * struct to read coefficients that the constructor worked out in advance. The shared linear,
 * quadratic and cubic instances are filled in by ZelTransitionCurveInitialize, which has to run
 * before they are evaluated, as their ops are null until then. An animation stores a start, a
 * target and their difference for each number, and reading it at a given time changes nothing in
 * it.
 */
#include "Zel/Os/ZelTransitionCurve.h"

#include "Zel/Os/ZelModuleTable.h"

#include <string.h>

static double EvaluateLinear_(const ZelTransitionCurve*, double t)
{
    return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
}

/* The eased curves are point-symmetric around (0.5, 0.5): the second half mirrors the first. */
template <double (*Half)(const ZelTransitionCurve*, double)>
static double EvaluateSymmetric_(const ZelTransitionCurve* curve, double t)
{
    // Also clamps the upper end: for t = 1.2 the half is asked for -0.2, returns 0, and the result
    // is 1.
    if (t > 0.5)
        return 1.0 - Half(curve, 1.0 - t);
    return Half(curve, t);
}

static double QuadraticHalf_(const ZelTransitionCurve* curve, double u)
{
    // The cast is valid because base is the first member of the struct.
    const ZelTransitionCurveQuadratic* q = reinterpret_cast<const ZelTransitionCurveQuadratic*>(curve);
    if (u <= 0.0)
        return 0.0;
    if (u <= q->x)
        return u * u * q->square;
    // Both pieces meet at x with equal value and slope. For x = 0.25 each gives about 0.1667
    // there, and the line reaches 0.5 at u = 0.5, where the mirrored half takes over.
    return u * q->slope + q->offset;
}

// Four pieces: acceleration grows until j, stays constant until d = a - j, falls back to zero at
// a, and the rest is a straight line. Value, slope and acceleration agree at each joint. With a =
// 0.375 and j = 0.125 the line is 1.6u - 0.3, giving 0.3 at a and 0.5 at the middle.
static double CubicHalf_(const ZelTransitionCurve* curve, double u)
{
    const ZelTransitionCurveCubic* c = reinterpret_cast<const ZelTransitionCurveCubic*>(curve);
    if (u < 0.0)
        return 0.0;
    if (u < c->j)
        return u * u * u * c->cube;
    if (u < c->d)
        return (c->rampSquare * u - c->rampLinear) * u + c->rampConstant;
    if (u < c->a)
        return ((-c->cube * u + c->easeSquare) * u - c->easeLinear) * u + c->easeConstant;
    return u * c->slope + c->offset;
}

static const ZelTransitionCurveOps kLinearOps_ = {EvaluateLinear_};
static const ZelTransitionCurveOps kQuadraticOps_ = {EvaluateSymmetric_<QuadraticHalf_>};
static const ZelTransitionCurveOps kCubicOps_ = {EvaluateSymmetric_<CubicHalf_>};

ZelTransitionCurve* ZelTransitionCurveConstructLinear(ZelTransitionCurve* curve)
{
    curve->ops = &kLinearOps_;
    return curve;
}

ZelTransitionCurveQuadratic* ZelTransitionCurveConstructQuadratic(ZelTransitionCurveQuadratic* curve, double x)
{
    // Written as a negated test so that NaN is refused too. The curve is left untouched on
    // refusal.
    if (!(x > 0.0 && x < 0.5))
        return NULL;
    curve->base.ops = &kQuadraticOps_;
    curve->x = x;
    curve->square = 0.5 / ((1.0 - x) * x);
    curve->offset = -0.5 * x / (1.0 - x);
    curve->slope = 1.0 / (1.0 - x);
    return curve;
}

ZelTransitionCurveCubic* ZelTransitionCurveConstructCubic(ZelTransitionCurveCubic* curve, double a, double j)
{
    // j < a - j leaves room for a stretch of constant acceleration between j and d. It also keeps
    // the divisors e and g above zero.
    if (!(j > 0.0 && j < a - j && a < 0.5))
        return NULL;
    double d = a - j;
    double e = 6.0 * d * j * (1.0 - a);
    double g = 2.0 * d * j * (1.0 - a);
    curve->base.ops = &kCubicOps_;
    curve->a = a;
    curve->j = j;
    curve->d = d;
    curve->cube = 1.0 / e;
    curve->rampSquare = j / g;
    curve->rampLinear = j * j / g;
    curve->rampConstant = j * j * j / e;
    curve->easeSquare = a / g;
    curve->easeLinear = (d * d + j * j) / g;
    curve->easeConstant = (d * d * d + j * j * j) / e;
    curve->slope = 1.0 / (1.0 - a);
    curve->offset = -0.5 * a / (1.0 - a);
    return curve;
}

ZelTransitionCurve* ZelTransitionCurveQuadraticToCurve(ZelTransitionCurveQuadratic* curve)
{
    return &curve->base;
}

ZelTransitionCurve* ZelTransitionCurveCubicToCurve(ZelTransitionCurveCubic* curve)
{
    return &curve->base;
}

static ZelTransitionCurve gLinear_;
static ZelTransitionCurveQuadratic gQuadratic_;
static ZelTransitionCurveCubic gCubic_;

const ZelTransitionCurve* ZelTransitionCurveGetLinear(void)
{
    return &gLinear_;
}

const ZelTransitionCurve* ZelTransitionCurveGetQuadratic(void)
{
    return &gQuadratic_.base;
}

const ZelTransitionCurve* ZelTransitionCurveGetCubic(void)
{
    return &gCubic_.base;
}

static ZelBool InitializeLinear_(void)
{
    ZelTransitionCurveConstructLinear(&gLinear_);
    return ZEL_TRUE;
}

static void UninitializeLinear_(void)
{
}

static ZelBool InitializeQuadratic_(void)
{
    ZelTransitionCurveConstructQuadratic(&gQuadratic_, 0.25);
    return ZEL_TRUE;
}

static void UninitializeQuadratic_(void)
{
}

static ZelBool InitializeCubic_(void)
{
    ZelTransitionCurveConstructCubic(&gCubic_, 0.375, 0.125);
    return ZEL_TRUE;
}

static void UninitializeCubic_(void)
{
}

static const ZelModuleTableEntry kCurveTable_[] = {
    {InitializeLinear_, UninitializeLinear_},
    {InitializeQuadratic_, UninitializeQuadratic_},
    {InitializeCubic_, UninitializeCubic_},
};

static int32_t gCurveCount_;

ZelBool ZelTransitionCurveInitialize(void)
{
    return ZelModuleTableInitialize(kCurveTable_, ZEL_ARRAY_SIZE(kCurveTable_), &gCurveCount_);
}

void ZelTransitionCurveUninitialize(void)
{
    ZelModuleTableUninitialize(kCurveTable_, ZEL_ARRAY_SIZE(kCurveTable_), &gCurveCount_);
}

// Horner's scheme from the highest coefficient down; the array holds n + 1 entries. For {1, 2, 3}
// and x = 2: 3, then 3*2+2 = 8, then 8*2+1 = 17.
double ZelPolynomialEvaluate(const double* coefficients, uint32_t n, double x)
{
    double y = coefficients[n];
    for (uint32_t i = n; i > 0; --i)
        y = y * x + coefficients[i - 1];
    return y;
}

ZelValueAnimation* ZelValueAnimationConstruct(ZelValueAnimation* animation, const double* values, uint32_t n,
                                              const ZelTransitionCurve* curve, ZelAllocator* allocator)
{
    // Zeroed first, so a failed allocation leaves no values and a count of 0, which
    // ZelValueAnimationDestruct accepts.
    memset(animation, 0, sizeof *animation);
    if (n > 0)
    {
        size_t bytes = (size_t)n * sizeof(ZelValueAnimationValue);
        animation->values = static_cast<ZelValueAnimationValue*>(ZelAllocatorAllocate(allocator, bytes));
        if (!animation->values)
            return NULL;
    }
    animation->n = n;
    animation->curve = curve;
    animation->allocator = allocator;
    for (uint32_t i = 0; i < n; ++i)
    {
        double v = values ? values[i] : 0.0;
        // Start and target coincide, so a read before the first transition returns the value
        // itself.
        animation->values[i] = {v, v, 0.0};
    }
    return animation;
}

void ZelValueAnimationDestruct(ZelValueAnimation* animation)
{
    if (animation->values)
        ZelAllocatorDeallocate(animation->allocator, animation->values,
                               (size_t)animation->n * sizeof(ZelValueAnimationValue));
    animation->values = NULL;
    // Cleared after the deallocation, which derives the block's size from n.
    animation->n = 0;
}

void ZelValueAnimationSetValues(ZelValueAnimation* animation, const double* values)
{
    for (uint32_t i = 0; i < animation->n; ++i)
        animation->values[i] = {values[i], values[i], 0.0};
    // Drops a transition in progress; with a zero delta the new values are read back at once.
    animation->running = 0;
}

void ZelValueAnimationStart(ZelValueAnimation* animation, double startTime, double duration, const double* values)
{
    /* From the previous target, not from where an unfinished transition happens to be. */
    for (uint32_t i = 0; i < animation->n; ++i)
    {
        double from = animation->values[i].to;
        animation->values[i] = {from, values[i], values[i] - from};
    }
    animation->startTime = startTime;
    animation->duration = duration;
    animation->running = 1;
}

ZelBool ZelValueAnimationGetValues(const ZelValueAnimation* animation, double time, double* values)
{
    // These defaults serve an animation that is not running: it reports its from values and counts
    // as finished.
    double progress = 0.0;
    ZelBool finished = ZEL_TRUE;
    if (animation->running)
    {
        /* A transition without a positive duration jumps straight to its targets. */
        double u = animation->duration > 0.0 ? (time - animation->startTime) / animation->duration : 1.0;
        // Before the start time the old values are returned and the transition counts as
        // unfinished.
        if (u <= 0.0)
            finished = ZEL_FALSE;
        else if (u >= 1.0)
            progress = 1.0;
        else
        {
            progress = ZelTransitionCurveEvaluate(animation->curve, u);
            finished = ZEL_FALSE;
        }
    }
    // From 10 to 20, started at 5 with duration 2 on the linear curve, time 6 gives u = 0.5 and
    // the value 15.
    for (uint32_t i = 0; i < animation->n; ++i)
        values[i] = animation->values[i].from + animation->values[i].delta * progress;
    return finished;
}
