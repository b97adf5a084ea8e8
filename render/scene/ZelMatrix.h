/*
 * Declares the matrix type and two records, a rotation and a camera, which keep their matrices
 * beside the inputs these are computed from. Change a record through its functions, which refresh
 * the matrices; writing an input field directly leaves them out of date.
 */
#ifndef RENDER_SCENE_ZELMATRIX_H
#define RENDER_SCENE_ZELMATRIX_H

#include "Zel/Os/ZelTypes.h"

/* 4 × 4 single-precision matrices as OpenGL keeps them: column-major (row r, column c at 4c + r),
   column vectors, right-handed, angles in degrees. Nothing allocates. */

typedef struct ZelMatrix
{
    /* A translation sits in m[12], m[13] and m[14]. */
    float m[16];
} ZelMatrix;

typedef struct ZelRotation
{
    ZelMatrix rotation;
    /* Transpose of rotation, refreshed together with it. */
    ZelMatrix inverse;
    float x, y, z;
    /* Products of the normalised axis components, kept so that a new angle need not recompute
       them. */
    float xx, yy, zz, xy, xz, yz;
} ZelRotation;

typedef struct ZelCamera
{
    /* Takes world points to eye space; the inverse of camera. */
    ZelMatrix view;
    ZelMatrix camera;
    float eyeX, eyeY, eyeZ;
    float targetX, targetY, targetZ;
    /* Normalised as given, not made perpendicular to forward. */
    float upX, upY, upZ;
    /* Unit vector from target to eye, opposite to the viewing direction. */
    float forwardX, forwardY, forwardZ;
} ZelCamera;

void ZelMatrixMakeIdentity(ZelMatrix* m);
void ZelMatrixMultiply(const ZelMatrix* a, const ZelMatrix* b, ZelMatrix* out);
void ZelMatrixInvert(ZelMatrix* m);
void ZelMatrixMakeTranslation(ZelMatrix* m, float x, float y, float z);
void ZelMatrixMakeScale(ZelMatrix* m, float x, float y, float z);
void ZelMatrixMakeRotation(ZelMatrix* m, float degrees, float x, float y, float z);
void ZelMatrixTranslate(ZelMatrix* m, float x, float y, float z);
void ZelMatrixScale(ZelMatrix* m, float x, float y, float z);
void ZelMatrixOrtho(ZelMatrix* m, float left, float right, float bottom, float top, float nearPlane, float farPlane);
void ZelMatrixFrustum(ZelMatrix* m, float left, float right, float bottom, float top, float nearPlane,
                      float farPlane);
void ZelMatrixMakeSimilarity2D(ZelMatrix* m, float ax, float ay, float bx, float by, float cx, float cy, float dx,
                               float dy);
/* eye, target and up are three floats each. */
void ZelMatrixLookAt(ZelMatrix* m, const float* eye, const float* target, const float* up);
/* (x, y, z, w) through m. */
void ZelMatrixTransformPoint(const ZelMatrix* m, const float* in, float* out);

ZelRotation* ZelRotationConstruct(ZelRotation* r, float degrees, float x, float y, float z);
/* Replaces the angle about the stored axis instead of adding to it. */
void ZelRotationSetAngle(ZelRotation* r, float degrees);
ZelRotation* ZelRotationConstructCopy(ZelRotation* r, const ZelRotation* other);

ZelCamera* ZelCameraConstruct(ZelCamera* c, const float* eye, const float* target, const float* up);
void ZelCameraSetEye(ZelCamera* c, float x, float y, float z);
void ZelCameraSetTarget(ZelCamera* c, float x, float y, float z);
void ZelCameraSetUp(ZelCamera* c, float x, float y, float z);
ZelCamera* ZelCameraConstructCopy(ZelCamera* c, const ZelCamera* other);

#endif
