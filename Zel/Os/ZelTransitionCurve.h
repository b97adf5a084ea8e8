#ifndef ZEL_OS_ZELTRANSITIONCURVE_H
#define ZEL_OS_ZELTRANSITIONCURVE_H

#include "Zel/Os/ZelAllocator.h"

typedef struct ZelTransitionCurve ZelTransitionCurve;

typedef struct ZelTransitionCurveOps
{
    double (*evaluate)(const ZelTransitionCurve* curve, double t);
} ZelTransitionCurveOps;

/* Maps the elapsed fraction of a transition (0 to 1) to the fraction of the distance covered. */
struct ZelTransitionCurve
{
    const ZelTransitionCurveOps* ops;
};

typedef struct ZelTransitionCurveQuadratic
{
    ZelTransitionCurve base;
    double x;       /* share of the transition spent accelerating */
    double square;  /* u^2 factor of the accelerating part */
    double offset;  /* constant of the linear part */
    double slope;   /* slope of the linear part */
} ZelTransitionCurveQuadratic;

typedef struct ZelTransitionCurveCubic
{
    ZelTransitionCurve base;
    double a; /* share of the transition spent accelerating */
    double j; /* share of that spent changing the acceleration */
    double d;
    double cube;           /* 1/e */
    double rampSquare;     /* j/g */
    double rampLinear;     /* j^2/g */
    double rampConstant;   /* j^3/e */
    double easeSquare;     /* a/g */
    double easeLinear;     /* (d^2 + j^2)/g */
    double easeConstant;   /* (d^3 + j^3)/e */
    double slope;          /* 1/(1 - a) */
    double offset;         /* -(a/2)/(1 - a) */
} ZelTransitionCurveCubic;

ZelTransitionCurve* ZelTransitionCurveConstructLinear(ZelTransitionCurve* curve);
ZelTransitionCurveQuadratic* ZelTransitionCurveConstructQuadratic(ZelTransitionCurveQuadratic* curve, double x);
ZelTransitionCurveCubic* ZelTransitionCurveConstructCubic(ZelTransitionCurveCubic* curve, double a, double j);
ZelTransitionCurve* ZelTransitionCurveQuadraticToCurve(ZelTransitionCurveQuadratic* curve);
ZelTransitionCurve* ZelTransitionCurveCubicToCurve(ZelTransitionCurveCubic* curve);

inline double ZelTransitionCurveEvaluate(const ZelTransitionCurve* curve, double t)
{
    return curve->ops->evaluate(curve, t);
}

const ZelTransitionCurve* ZelTransitionCurveGetLinear(void);
const ZelTransitionCurve* ZelTransitionCurveGetQuadratic(void);
const ZelTransitionCurve* ZelTransitionCurveGetCubic(void);
ZelBool ZelTransitionCurveInitialize(void);
void ZelTransitionCurveUninitialize(void);

/* c[0] + c[1] x + ... + c[n] x^n */
double ZelPolynomialEvaluate(const double* coefficients, uint32_t n, double x);

typedef struct ZelValueAnimationValue
{
    double from;
    double to;
    double delta;
} ZelValueAnimationValue;

/* Moves n numbers from their previous targets to new ones along a curve. */
typedef struct ZelValueAnimation
{
    ZelValueAnimationValue* values;
    uint32_t n;
    uint8_t running;
    double startTime;
    double duration;
    const ZelTransitionCurve* curve;
    ZelAllocator* allocator;
} ZelValueAnimation;

ZelValueAnimation* ZelValueAnimationConstruct(ZelValueAnimation* animation, const double* values, uint32_t n,
                                              const ZelTransitionCurve* curve, ZelAllocator* allocator);
void ZelValueAnimationDestruct(ZelValueAnimation* animation);
void ZelValueAnimationSetValues(ZelValueAnimation* animation, const double* values);
void ZelValueAnimationStart(ZelValueAnimation* animation, double startTime, double duration, const double* values);
/* Writes the n current values; true once the transition has ended (or none is running). */
ZelBool ZelValueAnimationGetValues(const ZelValueAnimation* animation, double time, double* values);

#endif
