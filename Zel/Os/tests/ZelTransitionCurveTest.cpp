#include "Zel/Os/ZelTransitionCurve.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

struct CurvePoint
{
    double t;
    double expected;
};

class TransitionCurveTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelTransitionCurveInitialize()); }
};

TEST_F(TransitionCurveTest, DefaultCurvesHitTheirKnownPoints)
{
    const CurvePoint quadratic[] = {{-1, 0}, {0, 0}, {0.1, 0.026667}, {0.25, 0.166667}, {0.5, 0.5},
                                    {0.75, 0.833333}, {1, 1}, {2, 1}};
    for (const CurvePoint& p : quadratic)
        EXPECT_NEAR(ZelTransitionCurveEvaluate(ZelTransitionCurveGetQuadratic(), p.t), p.expected, 1e-6) << p.t;

    const CurvePoint cubic[] = {{0, 0},         {0.0625, 0.002083}, {0.125, 0.016667}, {0.25, 0.116667},
                                {0.375, 0.3},   {0.5, 0.5},         {0.875, 0.983333}, {1, 1}};
    for (const CurvePoint& p : cubic)
        EXPECT_NEAR(ZelTransitionCurveEvaluate(ZelTransitionCurveGetCubic(), p.t), p.expected, 1e-6) << p.t;

    const CurvePoint linear[] = {{-0.5, 0}, {0.3, 0.3}, {1.5, 1}};
    for (const CurvePoint& p : linear)
        EXPECT_DOUBLE_EQ(ZelTransitionCurveEvaluate(ZelTransitionCurveGetLinear(), p.t), p.expected);
}

TEST_F(TransitionCurveTest, EasedCurvesAreContinuousAndRising)
{
    ZelTransitionCurveCubic cubic;
    ZelTransitionCurveQuadratic quadratic;
    const ZelTransitionCurve* curves[] = {
        ZelTransitionCurveCubicToCurve(ZelTransitionCurveConstructCubic(&cubic, 0.4, 0.1)),
        ZelTransitionCurveQuadraticToCurve(ZelTransitionCurveConstructQuadratic(&quadratic, 0.1)),
        ZelTransitionCurveGetCubic(), ZelTransitionCurveGetQuadratic()};
    for (const ZelTransitionCurve* curve : curves)
    {
        double previous = 0.0;
        for (int i = 1; i <= 10000; ++i)
        {
            double y = ZelTransitionCurveEvaluate(curve, i / 10000.0);
            EXPECT_GE(y, previous - 1e-12);
            EXPECT_LT(y - previous, 1e-3) << "jump at " << i; /* the pieces join */
            previous = y;
        }
        EXPECT_NEAR(previous, 1.0, 1e-12);
    }
}

TEST_F(TransitionCurveTest, ConstructorsRefuseParametersOutsideTheirDomain)
{
    ZelTransitionCurveQuadratic q;
    ZelTransitionCurveCubic c;
    EXPECT_EQ(ZelTransitionCurveConstructQuadratic(&q, 0.5), nullptr);
    EXPECT_EQ(ZelTransitionCurveConstructQuadratic(&q, 0.0), nullptr);
    EXPECT_NE(ZelTransitionCurveConstructQuadratic(&q, 0.49), nullptr);
    EXPECT_EQ(ZelTransitionCurveConstructCubic(&c, 0.375, 0.2), nullptr); /* j not below a - j */
    EXPECT_EQ(ZelTransitionCurveConstructCubic(&c, 0.5, 0.1), nullptr);
    EXPECT_EQ(ZelTransitionCurveConstructCubic(&c, 0.3, 0.0), nullptr);
}

TEST(PolynomialTest, EvaluatesByHorner)
{
    const double c[] = {1, -2, 3}; /* 1 - 2x + 3x^2 */
    EXPECT_DOUBLE_EQ(ZelPolynomialEvaluate(c, 2, 2.0), 9.0);
    EXPECT_DOUBLE_EQ(ZelPolynomialEvaluate(c, 0, 5.0), 1.0);
}

TEST_F(TransitionCurveTest, AnimationMovesFromPreviousTargets)
{
    const double initial[] = {0, 100};
    ZelValueAnimation a;
    ASSERT_NE(ZelValueAnimationConstruct(&a, initial, 2, ZelTransitionCurveGetCubic(), ZelAllocatorGetDefault()),
              nullptr);
    double out[2];
    EXPECT_TRUE(ZelValueAnimationGetValues(&a, 0, out));
    EXPECT_EQ(out[1], 100);

    const double target[] = {10, 0};
    ZelValueAnimationStart(&a, 10, 2, target);
    EXPECT_FALSE(ZelValueAnimationGetValues(&a, 9, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 100);
    EXPECT_FALSE(ZelValueAnimationGetValues(&a, 11, out));
    EXPECT_DOUBLE_EQ(out[0], 5);
    EXPECT_DOUBLE_EQ(out[1], 50);
    EXPECT_TRUE(ZelValueAnimationGetValues(&a, 12, out));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 0);

    /* A second start in the middle of the first leaves from the first's targets. */
    ZelValueAnimationStart(&a, 10, 2, target);
    ZelValueAnimationGetValues(&a, 11, out);
    const double next[] = {20, 40};
    ZelValueAnimationStart(&a, 11, 2, next);
    EXPECT_FALSE(ZelValueAnimationGetValues(&a, 11, out));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 0);
    EXPECT_TRUE(ZelValueAnimationGetValues(&a, 14, out));
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 40);

    ZelValueAnimationSetValues(&a, initial);
    EXPECT_TRUE(ZelValueAnimationGetValues(&a, 12, out));
    EXPECT_EQ(out[1], 100);

    /* No duration: straight to the targets rather than a division by zero. */
    ZelValueAnimationStart(&a, 5, 0, target);
    EXPECT_TRUE(ZelValueAnimationGetValues(&a, 5, out));
    EXPECT_EQ(out[0], 10);
    ZelValueAnimationDestruct(&a);
}

TEST_F(TransitionCurveTest, AnimationWithoutInitialValuesStartsAtZero)
{
    ZelValueAnimation a;
    ASSERT_NE(ZelValueAnimationConstruct(&a, nullptr, 4, ZelTransitionCurveGetLinear(), ZelAllocatorGetDefault()),
              nullptr);
    double out[4] = {1, 1, 1, 1};
    EXPECT_TRUE(ZelValueAnimationGetValues(&a, 0, out));
    for (double v : out)
        EXPECT_EQ(v, 0);
    ZelValueAnimationDestruct(&a);
}

} // namespace QUILO_UNITY_ID
} // namespace
