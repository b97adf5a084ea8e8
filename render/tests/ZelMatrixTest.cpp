/*
 * Checks the matrix, rotation and camera helpers against results worked out by hand, then checks
 * inversion against numpy. Expected values are written as rows and turned into the column-major
 * storage of ZelMatrix before an element-wise comparison. The random case sends its matrices
 * through text files to a Python process and reads the inverses back in the same order, so both
 * sides must agree on the layout of each line.
 */
#include "render/scene/ZelMatrix.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace
{
namespace QUILO_UNITY_ID
{
// Lets tests write matrices as on paper: row r, column c lands at index 4 * c + r, so the
// translation in rows[0][3] goes to m[12].
ZelMatrix FromRows(const float rows[4][4])
{
    ZelMatrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[4 * c + r] = rows[r][c];
    return m;
}

// Compares the stored values index by index; a tolerance of 0 demands equal results.
void ExpectNear(const ZelMatrix& a, const ZelMatrix& b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "index " << i;
}

TEST(ZelMatrixTest, MultiplyIntoAnOperandMatchesASeparateOutput)
{
    const float ra[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 1, 2, 3}, {4, 5, 6, 7}};
    const float rb[4][4] = {{2, 0, 1, 0}, {0, 3, 0, 1}, {1, 0, 2, 0}, {0, 1, 0, 4}};
    ZelMatrix a = FromRows(ra), b = FromRows(rb), separate, intoA = a, intoB = b;
    ZelMatrixMultiply(&a, &b, &separate);
    /* Row 0 of a times column 0 of b: 1·2 + 3·1. */
    EXPECT_FLOAT_EQ(separate.m[0], 5);
    // The output is also an operand here, so a product written entry by entry would overwrite
    // inputs still needed; the next call repeats this for the right operand.
    ZelMatrixMultiply(&intoA, &b, &intoA);
    ZelMatrixMultiply(&a, &intoB, &intoB);
    ExpectNear(intoA, separate, 0);
    ExpectNear(intoB, separate, 0);
}

TEST(ZelMatrixTest, ZeroPivotInvertsThroughLineAdditions)
{
    /* x and y swapped, then translated: (0, 0) is 0 but the whole is invertible. */
    const float rows[4][4] = {{0, 1, 0, 3}, {1, 0, 0, -2}, {0, 0, 1, 5}, {0, 0, 0, 1}};
    // Inversion works in place, so m is kept aside for the product with its inverse.
    ZelMatrix m = FromRows(rows), inverse = m, product, identity;
    ZelMatrixInvert(&inverse);
    ZelMatrixMultiply(&m, &inverse, &product);
    ZelMatrixMakeIdentity(&identity);
    ExpectNear(product, identity, 1e-6f);
    // The forward map is x' = y + 3, y' = x - 2, z' = z + 5; solved back, x = y' + 2, y = x' - 3
    // and z = z' - 5.
    const float expected[4][4] = {{0, 1, 0, 2}, {1, 0, 0, -3}, {0, 0, 1, -5}, {0, 0, 0, 1}};
    ExpectNear(inverse, FromRows(expected), 1e-6f);
}

TEST(ZelMatrixTest, RotationAboutAnUnnormalisedAxisAndItsInverse)
{
    ZelRotation r;
    // The axis (0, 0, 2) has to be scaled to unit length, and the angle is in degrees: a quarter
    // turn takes the x axis to the y axis.
    ZelRotationConstruct(&r, 90, 0, 0, 2);
    EXPECT_FLOAT_EQ(r.z, 1);
    const float x[4] = {1, 0, 0, 1};
    float y[4], back[4];
    ZelMatrixTransformPoint(&r.rotation, x, y);
    EXPECT_NEAR(y[0], 0, 1e-6);
    EXPECT_NEAR(y[1], 1, 1e-6);
    EXPECT_NEAR(y[2], 0, 1e-6);
    ZelMatrixTransformPoint(&r.inverse, y, back);
    EXPECT_NEAR(back[0], 1, 1e-6);
    EXPECT_NEAR(back[1], 0, 1e-6);
    /* A new angle keeps the axis. */
    ZelRotationSetAngle(&r, 180);
    ZelMatrixTransformPoint(&r.rotation, x, y);
    EXPECT_NEAR(y[0], -1, 1e-6);
}

TEST(ZelMatrixTest, LookAtFromFiveUnitsAway)
{
    const float eye[3] = {0, 0, 5}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ZelMatrix view, expected;
    ZelMatrixLookAt(&view, eye, target, up);
    ZelMatrixMakeTranslation(&expected, 0, 0, -5);
    ExpectNear(view, expected, 1e-6f);
    /* The camera record keeps both matrices in step through its setters. */
    ZelCamera camera;
    ZelCameraConstruct(&camera, eye, target, up);
    // The eye is again five units from the target, now along x, so the origin must still appear at
    // z = -5 in front of the camera.
    ZelCameraSetEye(&camera, 5, 0, 0);
    const float origin[4] = {0, 0, 0, 1};
    float seen[4];
    ZelMatrixTransformPoint(&camera.view, origin, seen);
    EXPECT_NEAR(seen[0], 0, 1e-5);
    EXPECT_NEAR(seen[2], -5, 1e-5);
}

TEST(ZelMatrixTest, SimilarityRotatesScalesAndTranslates)
{
    ZelMatrix m;
    // Maps the segment (0, 0)-(1, 0) onto (10, 10)-(10, 12): length 1 becomes 2 and +x turns to
    // +y, so x' = -2y + 10 and y' = 2x + 10.
    ZelMatrixMakeSimilarity2D(&m, 0, 0, 1, 0, 10, 10, 10, 12);
    const float rows[4][4] = {{0, -2, 0, 10}, {2, 0, 0, 10}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ExpectNear(m, FromRows(rows), 1e-6f);
}

TEST(ZelMatrixTest, BuildersMatchTheFixedFunctionForms)
{
    ZelMatrix m;
    ZelMatrixOrtho(&m, -2, 2, -1, 1, -1, 1);
    // The scale is 2 / (right - left) = 2 / 4; likewise 2 / 2 for y and -2 / 2 for z.
    EXPECT_FLOAT_EQ(m.m[0], 0.5f);
    EXPECT_FLOAT_EQ(m.m[5], 1);
    EXPECT_FLOAT_EQ(m.m[10], -1);
    EXPECT_FLOAT_EQ(m.m[15], 1);
    ZelMatrixFrustum(&m, -1, 1, -1, 1, 1, 3);
    // With near 1 and far 3 this is -(3 + 1) / (3 - 1) = -2, and m[14] is -2 * 3 * 1 / (3 - 1) =
    // -3.
    EXPECT_FLOAT_EQ(m.m[10], -2);
    EXPECT_FLOAT_EQ(m.m[11], -1);
    EXPECT_FLOAT_EQ(m.m[14], -3);
    /* Translate and scale multiply on the right. */
    ZelMatrixMakeScale(&m, 2, 3, 4);
    ZelMatrixTranslate(&m, 1, 1, 1);
    // The translation passes through the scale already present: 1 * 2, 1 * 3 and 1 * 4.
    EXPECT_FLOAT_EQ(m.m[12], 2);
    EXPECT_FLOAT_EQ(m.m[13], 3);
    EXPECT_FLOAT_EQ(m.m[14], 4);
    ZelMatrixScale(&m, 0.5f, 1, 1);
    EXPECT_FLOAT_EQ(m.m[0], 1);
}

TEST(ZelMatrixTest, RandomMatricesInvertLikeNumpy)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-4, 4);
    const int count = 200;
    std::vector<ZelMatrix> matrices(count);
    std::string dir = e2e::MakeTempDir("zelmatrix");
    std::ofstream input(dir + "/in.txt");
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    input.precision(9);
    for (ZelMatrix& m : matrices)
    {
        for (float& v : m.m)
            v = value(random);
        for (float v : m.m)
            input << v << ' ';
        input << '\n';
    }
    // Closing flushes the file before the other process opens it.
    input.close();
    /* Debian's interpreter, which has Debian's numpy. numpy reads the stored values as the transpose,
       and the inverse of a transpose written back the same way is our inverse. */
    std::string script = "import numpy as np; a = np.loadtxt('" + dir + "/in.txt').reshape(-1, 4, 4); "
                         "np.savetxt('" + dir + "/out.txt', np.column_stack([np.linalg.inv(a).reshape(-1, 16), "
                         "np.linalg.cond(a)]), fmt='%.9g')";
    ASSERT_EQ(e2e::RunCommand("/usr/bin/python3 -c \"" + script + "\""), 0) << "python3-numpy missing?";
    std::ifstream output(dir + "/out.txt");
    int checked = 0;
    for (ZelMatrix& m : matrices)
    {
        ZelMatrix expected;
        for (float& v : expected.m)
            output >> v;
        // The condition number ends each line and must be read before a draw is skipped, or the
        // next matrix would start at the wrong value.
        double condition = 0;
        output >> condition;
        /* Single precision cannot promise 1e-4 on a nearly singular draw. */
        if (condition > 100)
            continue;
        checked += 1;
        ZelMatrix inverse = m;
        ZelMatrixInvert(&inverse);
        /* Relative to the size of the inverse: ill-conditioned draws have large entries. */
        float scale = 1;
        // Starting from 1 keeps the tolerance absolute for small inverses and relative for large
        // ones: a largest entry of 50 allows an error of 0.005.
        for (float v : expected.m)
            scale = std::max(scale, std::fabs(v));
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(inverse.m[i] / scale, expected.m[i] / scale, 1e-4f) << "index " << i;
    }
    // A short or missing result file would have failed the stream by now.
    ASSERT_TRUE(output.good());
    // Guards against passing because nearly all draws were skipped: more than 100 of the 200 must
    // have been compared.
    EXPECT_GT(checked, count / 2);
    e2e::RemoveTempDir(dir);
}
}
}
