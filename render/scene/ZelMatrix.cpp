/*
 * Builds, combines and inverts 4 × 4 matrices, and derives the matrices of rotations and cameras
 * from their stored inputs. The Make functions overwrite their target, while ZelMatrixTranslate
 * and ZelMatrixScale append a step to the right of what is there. Camera changes flow from eye and
 * target to the forward vector, then to the camera matrix and its inverse, the view. There are no
 * error returns: degenerate input such as a zero axis ends in infinities or NaN.
 */
#include "render/scene/ZelMatrix.h"

#include <math.h>
#include <string.h>

void ZelMatrixMakeIdentity(ZelMatrix* m)
{
    memset(m->m, 0, sizeof(m->m));
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1;
}

// Computes a times b, so b acts on a point first. The sums go into a local matrix, which lets out
// be the same object as a or b.
void ZelMatrixMultiply(const ZelMatrix* a, const ZelMatrix* b, ZelMatrix* out)
{
    ZelMatrix result;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a->m[4 * k + r] * b->m[4 * c + k];
            result.m[4 * c + r] = sum;
        }
    *out = result;
}

/* Gauss–Jordan over lines of four stored values (stride 4). A small or negative pivot first takes
   in the later lines, signed so that their column-i values add up rather than cancel. */
void ZelMatrixInvert(ZelMatrix* m)
{
    // The elimination runs on stored columns instead of rows. The inverse of a transpose is the
    // transpose of the inverse, so the result is already in the right layout.
    float work[16], result[16];
    memcpy(work, m->m, sizeof(work));
    ZelMatrix identity;
    ZelMatrixMakeIdentity(&identity);
    memcpy(result, identity.m, sizeof(result));
    for (int i = 0; i < 4; ++i)
    {
        if (work[5 * i] < 0.0625f)
            for (int j = i + 1; j < 4; ++j)
            {
                float sign = work[4 * j + i] > 0 ? 1.0f : -1.0f;
                for (int k = 0; k < 4; ++k)
                {
                    work[4 * i + k] += sign * work[4 * j + k];
                    result[4 * i + k] += sign * result[4 * j + k];
                }
            }
        float pivot = work[5 * i];
        for (int k = 0; k < 4; ++k)
        {
            work[4 * i + k] /= pivot;
            result[4 * i + k] /= pivot;
        }
        // Clears the earlier lines as well as the later ones, so no back substitution is needed
        // afterwards.
        for (int j = 0; j < 4; ++j)
        {
            if (j == i)
                continue;
            // Saved first, because the inner loop changes this entry at k == i while later k still
            // need the factor.
            float factor = work[4 * j + i];
            for (int k = 0; k < 4; ++k)
            {
                work[4 * j + k] -= factor * work[4 * i + k];
                result[4 * j + k] -= factor * result[4 * i + k];
            }
        }
    }
    memcpy(m->m, result, sizeof(result));
}

void ZelMatrixMakeTranslation(ZelMatrix* m, float x, float y, float z)
{
    ZelMatrixMakeIdentity(m);
    m->m[12] = x;
    m->m[13] = y;
    m->m[14] = z;
}

void ZelMatrixMakeScale(ZelMatrix* m, float x, float y, float z)
{
    ZelMatrixMakeIdentity(m);
    m->m[0] = x;
    m->m[5] = y;
    m->m[10] = z;
}

void ZelMatrixMakeRotation(ZelMatrix* m, float degrees, float x, float y, float z)
{
    ZelRotation r;
    ZelRotationConstruct(&r, degrees, x, y, z);
    *m = r.rotation;
}

// Multiplies a translation on from the right, so it acts before what m already does. The first
// three columns are only read, hence no temporary.
void ZelMatrixTranslate(ZelMatrix* m, float x, float y, float z)
{
    for (int r = 0; r < 4; ++r)
        m->m[12 + r] += x * m->m[r] + y * m->m[4 + r] + z * m->m[8 + r];
}

void ZelMatrixScale(ZelMatrix* m, float x, float y, float z)
{
    for (int r = 0; r < 4; ++r)
    {
        m->m[r] *= x;
        m->m[4 + r] *= y;
        m->m[8 + r] *= z;
    }
}

// The planes are distances along -z. With left 0 and right 200, m[0] is 0.01 and m[12] is -1, so x
// = 200 lands on 1. Opposite bounds must differ.
void ZelMatrixOrtho(ZelMatrix* m, float left, float right, float bottom, float top, float nearPlane, float farPlane)
{
    memset(m->m, 0, sizeof(m->m));
    m->m[0] = 2 / (right - left);
    m->m[5] = 2 / (top - bottom);
    m->m[10] = -2 / (farPlane - nearPlane);
    m->m[12] = -(right + left) / (right - left);
    m->m[13] = -(top + bottom) / (top - bottom);
    m->m[14] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m->m[15] = 1;
}

void ZelMatrixFrustum(ZelMatrix* m, float left, float right, float bottom, float top, float nearPlane,
                      float farPlane)
{
    memset(m->m, 0, sizeof(m->m));
    m->m[0] = 2 * nearPlane / (right - left);
    m->m[5] = 2 * nearPlane / (top - bottom);
    m->m[8] = (right + left) / (right - left);
    m->m[9] = (top + bottom) / (top - bottom);
    m->m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    // Puts -z into w for the later divide. With near 1 and far 3, m[10] is -2 and m[14] is -3, so
    // z = -1 gives -1/1 and z = -3 gives 3/3.
    m->m[11] = -1;
    m->m[14] = -2 * farPlane * nearPlane / (farPlane - nearPlane);
}

// Finds the turn, uniform scale and shift that take a to c and b to d; p and q are (d - c) / (b -
// a) as complex numbers. For a (0, 0), b (1, 0), c (5, 5) and d (5, 7), p is 0 and q is 2. a and b
// must differ.
void ZelMatrixMakeSimilarity2D(ZelMatrix* m, float ax, float ay, float bx, float by, float cx, float cy, float dx,
                               float dy)
{
    float ux = bx - ax, uy = by - ay, vx = dx - cx, vy = dy - cy;
    float l = ux * ux + uy * uy;
    float p = (ux * vx + uy * vy) / l;
    float q = (ux * vy - uy * vx) / l;
    memset(m->m, 0, sizeof(m->m));
    m->m[0] = p;
    m->m[1] = q;
    m->m[4] = -q;
    m->m[5] = p;
    m->m[10] = 1;
    m->m[15] = 1;
    m->m[12] = cx - p * ax + q * ay;
    m->m[13] = cy - p * ay - q * ax;
}

void ZelMatrixLookAt(ZelMatrix* m, const float* eye, const float* target, const float* up)
{
    ZelCamera camera;
    ZelCameraConstruct(&camera, eye, target, up);
    *m = camera.view;
}

// Writes four floats without dividing by w. in and out may be the same array.
void ZelMatrixTransformPoint(const ZelMatrix* m, const float* in, float* out)
{
    float result[4];
    for (int r = 0; r < 4; ++r)
        result[r] = m->m[r] * in[0] + m->m[4 + r] * in[1] + m->m[8 + r] * in[2] + m->m[12 + r] * in[3];
    memcpy(out, result, sizeof(result));
}

static void ZelRotationUpdate_(ZelRotation* r, float degrees)
{
    float theta = degrees * 0.017453292f;
    float c = cosf(theta), s = sinf(theta), k = 1 - c;
    float* m = r->rotation.m;
    memset(m, 0, sizeof(r->rotation.m));
    m[0] = k * r->xx + c;
    m[5] = k * r->yy + c;
    m[10] = k * r->zz + c;
    m[1] = k * r->xy + s * r->z;
    m[4] = k * r->xy - s * r->z;
    m[2] = k * r->xz - s * r->y;
    m[8] = k * r->xz + s * r->y;
    m[6] = k * r->yz + s * r->x;
    m[9] = k * r->yz - s * r->x;
    m[15] = 1;
    // The inverse of a rotation is its transpose, so ZelMatrixInvert is not needed.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r->inverse.m[4 * i + j] = m[4 * j + i];
}

// Normalises the axis, which must not be zero, and caches its products for later changes of angle.
ZelRotation* ZelRotationConstruct(ZelRotation* r, float degrees, float x, float y, float z)
{
    float length = sqrtf(x * x + y * y + z * z);
    r->x = x / length;
    r->y = y / length;
    r->z = z / length;
    r->xx = r->x * r->x;
    r->yy = r->y * r->y;
    r->zz = r->z * r->z;
    r->xy = r->x * r->y;
    r->xz = r->x * r->z;
    r->yz = r->y * r->z;
    ZelRotationUpdate_(r, degrees);
    return r;
}

void ZelRotationSetAngle(ZelRotation* r, float degrees)
{
    ZelRotationUpdate_(r, degrees);
}

ZelRotation* ZelRotationConstructCopy(ZelRotation* r, const ZelRotation* other)
{
    *r = *other;
    return r;
}

/* Right and true up are left unnormalised on purpose: an up that leans towards forward scales
   the view, as callers of the fixed-function look-at expect. */
static void ZelCameraUpdate_(ZelCamera* c)
{
    // Right is up × forward, and true up is forward × right. With forward (0, 0, 1) and up (0, 1,
    // 0), right is (1, 0, 0). An up parallel to forward makes both zero and leaves nothing to
    // invert.
    float rx = c->upY * c->forwardZ - c->upZ * c->forwardY;
    float ry = c->upZ * c->forwardX - c->upX * c->forwardZ;
    float rz = c->upX * c->forwardY - c->upY * c->forwardX;
    float ux = c->forwardY * rz - c->forwardZ * ry;
    float uy = c->forwardZ * rx - c->forwardX * rz;
    float uz = c->forwardX * ry - c->forwardY * rx;
    const float columns[16] = {rx, ry, rz, 0, ux, uy, uz, 0, c->forwardX, c->forwardY, c->forwardZ, 0,
                               c->eyeX, c->eyeY, c->eyeZ, 1};
    memcpy(c->camera.m, columns, sizeof(columns));
    c->view = c->camera;
    ZelMatrixInvert(&c->view);
}

// Points from target to eye, since the camera looks along its own -z. Eye and target must differ.
static void ZelCameraForward_(ZelCamera* c)
{
    float fx = c->eyeX - c->targetX, fy = c->eyeY - c->targetY, fz = c->eyeZ - c->targetZ;
    float length = sqrtf(fx * fx + fy * fy + fz * fz);
    c->forwardX = fx / length;
    c->forwardY = fy / length;
    c->forwardZ = fz / length;
}

static void ZelCameraStoreUp_(ZelCamera* c, float x, float y, float z)
{
    float length = sqrtf(x * x + y * y + z * z);
    c->upX = x / length;
    c->upY = y / length;
    c->upZ = z / length;
}

ZelCamera* ZelCameraConstruct(ZelCamera* c, const float* eye, const float* target, const float* up)
{
    c->eyeX = eye[0];
    c->eyeY = eye[1];
    c->eyeZ = eye[2];
    c->targetX = target[0];
    c->targetY = target[1];
    c->targetZ = target[2];
    ZelCameraStoreUp_(c, up[0], up[1], up[2]);
    ZelCameraForward_(c);
    ZelCameraUpdate_(c);
    return c;
}

void ZelCameraSetEye(ZelCamera* c, float x, float y, float z)
{
    c->eyeX = x;
    c->eyeY = y;
    c->eyeZ = z;
    ZelCameraForward_(c);
    ZelCameraUpdate_(c);
}

void ZelCameraSetTarget(ZelCamera* c, float x, float y, float z)
{
    c->targetX = x;
    c->targetY = y;
    c->targetZ = z;
    ZelCameraForward_(c);
    ZelCameraUpdate_(c);
}

// Forward depends on eye and target alone, so it stays as it is.
void ZelCameraSetUp(ZelCamera* c, float x, float y, float z)
{
    ZelCameraStoreUp_(c, x, y, z);
    ZelCameraUpdate_(c);
}

ZelCamera* ZelCameraConstructCopy(ZelCamera* c, const ZelCamera* other)
{
    *c = *other;
    return c;
}
