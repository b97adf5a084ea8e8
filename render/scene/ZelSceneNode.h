/*
 * Declares a scene tree whose behaviour is reached through tables of function pointers: a node
 * points to its table, and render, pick and event requests go through it to the concrete kind of
 * node. Concrete types embed the base record as their first member, so a base pointer can be cast
 * back to the whole object, as the text node does. Transforms and shapes follow the same pattern
 * with tables of their own. A group keeps a child both by id and in drawing order, and counts its
 * attachments per scene. Objects are built in storage the caller supplies and are ended with the
 * matching Destruct.
 */
#ifndef RENDER_SCENE_ZELSCENENODE_H
#define RENDER_SCENE_ZELSCENENODE_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTreeMap.h"
#include "render/scene/ZelMatrix.h"

#include <atomic>

/* The scene graph: nodes share a base record and a five-operation class; groups hold children in
   drawing order; a transform changes a node's coordinates; shapes outline video nodes. Scene units,
   y up, the camera looking down -z. */

struct ZelScene;
typedef struct ZelSceneNode ZelSceneNode;
typedef struct ZelSceneTransform ZelSceneTransform;

#define ZEL_SCENE_PICK_PATH_LENGTH 64

/* A setter's statement under a node's lock. */
#define ZEL_SCENE_LOCKED(mutex, statement)                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        ZelMutexLock(mutex);                                                                                 \
        statement;                                                                                           \
        ZelMutexUnlock(mutex);                                                                               \
    } while (0)

typedef void (*ZelSceneNodeCallback)(ZelSceneNode* node, const float* hit, void* eventData, void* userData);

/* The text node fills its table by position, so reordering these members or inserting one means
   changing that initializer and the parameter order of ZelSceneNodeOpsConstruct as well. */
typedef struct ZelSceneNodeOps
{
    /* May be NULL, as may detach: the text node keeps no per-scene state and leaves both empty.
       The count lets one call stand for several attachments. */
    void (*attach)(ZelSceneNode* node, struct ZelScene* scene, uint32_t count);
    void (*detach)(ZelSceneNode* node, struct ZelScene* scene, uint32_t count);
    /* With a transform set, the text node pushes no matrix of its own, so the matrix has to be
       saved and restored around this call. */
    void (*render)(ZelSceneNode* node, struct ZelScene* scene);
    /* t goes in as the farthest parameter still of interest and comes out lowered on a hit. With t
       at 0.8, a text node crossed at 0.5 sets it to 0.5, and one crossed at 0.6 then no longer
       counts. A miss leaves t as it was. */
    ZelBool (*pick)(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t, uint32_t* path,
                    uint32_t* pathEnd, float* hit);
    ZelBool (*event)(ZelSceneNode* node, const uint32_t* path, const uint32_t* pathEnd, const float* hit,
                     void* eventData, void* userData);
} ZelSceneNodeOps;

struct ZelSceneNode
{
    uint32_t id;
    const ZelSceneNodeOps* ops;
    /* NULL leaves the node in the coordinates of its parent. */
    ZelSceneTransform* transform;
    ZelSceneNodeCallback callback;
    /* Set by the owner under its own lock, read by the scene thread while it draws. */
    std::atomic<uint8_t> visible;
    uint8_t pickable;
};

typedef struct ZelSceneTransformOps
{
    void (*apply)(ZelSceneTransform* transform, struct ZelScene* scene);
    void (*unapply)(ZelSceneTransform* transform, struct ZelScene* scene);
    /* Gets no scene, so it maps a point by the transform's own state, without a current matrix. */
    void (*transformPoint)(ZelSceneTransform* transform, const float* in, float* out);
} ZelSceneTransformOps;

struct ZelSceneTransform
{
    const ZelSceneTransformOps* ops;
    /* Untyped because rotation, matrix and look-at transforms share this one struct; only the
       functions of the kind that built it know its layout. */
    void* block;
    ZelAllocator* allocator;
};

/* These three names are aliases of one struct, so the compiler accepts any of them in any setter.
   Callers must keep an object with the functions of the kind that constructed it. */
typedef ZelSceneTransform ZelSceneRotation;
typedef ZelSceneTransform ZelSceneMatrixTransform;
typedef ZelSceneTransform ZelSceneLookAt;

typedef struct ZelSceneShape ZelSceneShape;
typedef struct ZelSceneShapeOps
{
    void (*bind)(ZelSceneShape* shape, struct ZelScene* scene);
    void (*unbind)(ZelSceneShape* shape, struct ZelScene* scene);
    void (*fill)(ZelSceneShape* shape, struct ZelScene* scene);
    void (*outline)(ZelSceneShape* shape, struct ZelScene* scene);
    /* Takes two coordinates only, so a ray must first be brought to the shape's plane. */
    ZelBool (*contains)(ZelSceneShape* shape, float x, float y);
} ZelSceneShapeOps;

struct ZelSceneShape
{
    const ZelSceneShapeOps* ops;
};

/* The vertices sit inside the struct, which is why its constructor takes no allocator, unlike
   those of the polygon and the mesh. */
typedef struct ZelSceneRectangle
{
    ZelSceneShape base;
    float vertices[16];
} ZelSceneRectangle;

typedef struct ZelScenePolygon
{
    ZelSceneShape base;
    uint32_t vertexCount;
    /* The constructor receives doubles, so this is a converted copy in single precision and not
       the caller's array. */
    float* vertices;
    ZelAllocator* allocator;
} ZelScenePolygon;

typedef struct ZelSceneMesh
{
    ZelSceneShape base;
    uint32_t fanCount;
    int32_t* fanCounts; /* NULL: every fan is a triangle */
    /* When fanCounts is NULL this is three per fan, so 4 fans use 12 indices. */
    uint32_t indexCount;
    /* Narrower than the 32-bit indices the constructor takes: the highest vertex it can address is
       65535. */
    uint16_t* indices;
    uint32_t vertexCount;
    float* vertices;
    uint8_t* boundaryEdges;
    ZelAllocator* allocator;
} ZelSceneMesh;

/* Pairs a child with its node in the drawing-order list, so a child found by id can be unlinked
   without walking that list. The map and the list must change together, or entry would point at a
   dead list node. */
typedef struct ZelSceneGroupChild
{
    ZelSceneNode* child;
    ZelListNode<ZelSceneNode*>* entry;
} ZelSceneGroupChild;

typedef struct ZelSceneGroup
{
    ZelSceneNode base;
    ZelMutex lock;
    ZelHashMap<uint32_t, ZelSceneGroupChild> childrenById;
    ZelList<ZelSceneNode*> children;
    /* Attachments per scene, since one scene can reach the group by more than one way. Attaching
       with 2 and detaching with 1 leaves 1. */
    ZelMap<struct ZelScene*, uint32_t> scenes;
} ZelSceneGroup;

ZelSceneNodeOps* ZelSceneNodeOpsConstruct(ZelSceneNodeOps* ops, void (*attach)(ZelSceneNode*, struct ZelScene*, uint32_t),
                                          void (*detach)(ZelSceneNode*, struct ZelScene*, uint32_t),
                                          void (*render)(ZelSceneNode*, struct ZelScene*),
                                          ZelBool (*pick)(ZelSceneNode*, const float*, const float*, float*, uint32_t*,
                                                          uint32_t*, float*),
                                          ZelBool (*event)(ZelSceneNode*, const uint32_t*, const uint32_t*,
                                                           const float*, void*, void*));
ZelSceneNode* ZelSceneNodeConstruct(ZelSceneNode* node, const ZelSceneNodeOps* ops);
void ZelSceneNodeRender(ZelSceneNode* node, struct ZelScene* scene);
ZelBool ZelSceneNodePick(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t, uint32_t* path,
                         uint32_t* pathEnd, float* hit);
ZelBool ZelSceneNodeEvent_(ZelSceneNode* node, const uint32_t* path, const uint32_t* pathEnd, const float* hit,
                           void* eventData, void* userData);
uint32_t ZelSceneNodeNextId_(void);
/* Attach-count bookkeeping shared by groups and video nodes: true when the scene's entry existed. */
void ZelSceneCountAttach_(ZelMap<struct ZelScene*, uint32_t>* scenes, struct ZelScene* scene, uint32_t count);
ZelBool ZelSceneCountDetach_(ZelMap<struct ZelScene*, uint32_t>* scenes, struct ZelScene* scene, uint32_t count);

/* The ray's crossing of the plane at z when it lies within the bound t: its parameter and x, y. */
ZelBool ZelScenePlaneHit_(const float* nearPoint, const float* farPoint, double z, float t, float* s, float* x,
                          float* y);

ZelSceneGroup* ZelSceneGroupConstruct(ZelSceneGroup* group, ZelAllocator* allocator);
void ZelSceneGroupDestruct(ZelSceneGroup* group);
/* Adding can fail, so the result needs checking; removal reports nothing. */
ZelBool ZelSceneGroupAddChild(ZelSceneGroup* group, ZelSceneNode* child);
void ZelSceneGroupRemoveChild(ZelSceneGroup* group, ZelSceneNode* child);

ZelSceneRotation* ZelSceneRotationConstruct(ZelSceneRotation* transform, double pivotX, double pivotY, double pivotZ,
                                            double axisX, double axisY, double axisZ, ZelAllocator* allocator);
void ZelSceneRotationSetAngle(ZelSceneRotation* transform, double angle);
void ZelSceneRotationSetPivot(ZelSceneRotation* transform, double x, double y, double z);
void ZelSceneRotationDestruct(ZelSceneRotation* transform);

ZelSceneMatrixTransform* ZelSceneMatrixTransformConstruct(ZelSceneMatrixTransform* transform, double tx, double ty,
                                                          double tz, const double* linear, ZelAllocator* allocator);
void ZelSceneMatrixTransformSetTranslation(ZelSceneMatrixTransform* transform, double x, double y, double z);
void ZelSceneMatrixTransformSetLinear(ZelSceneMatrixTransform* transform, const double* linear);
void ZelSceneMatrixTransformDestruct(ZelSceneMatrixTransform* transform);

ZelSceneLookAt* ZelSceneLookAtConstruct(ZelSceneLookAt* transform, double eyeX, double eyeY, double eyeZ,
                                        double targetX, double targetY, double targetZ, double upX, double upY,
                                        double upZ, ZelAllocator* allocator);
void ZelSceneLookAtSetEye(ZelSceneLookAt* transform, double x, double y, double z);
void ZelSceneLookAtSetTarget(ZelSceneLookAt* transform, double x, double y, double z);
void ZelSceneLookAtSetUp(ZelSceneLookAt* transform, double x, double y, double z);
void ZelSceneLookAtDestruct(ZelSceneLookAt* transform);

ZelSceneRectangle* ZelSceneRectangleConstruct(ZelSceneRectangle* shape, double width, double height, double border);
void ZelSceneRectangleDestruct(ZelSceneRectangle* shape);
ZelScenePolygon* ZelScenePolygonConstruct(ZelScenePolygon* shape, const double* xy, uint32_t n,
                                          ZelAllocator* allocator);
void ZelScenePolygonDestruct(ZelScenePolygon* shape);
ZelSceneMesh* ZelSceneMeshConstruct(ZelSceneMesh* shape, const double* xy, const uint32_t* indices,
                                    const int32_t* counts, uint32_t fanCount, ZelAllocator* allocator);
void ZelSceneMeshDestruct(ZelSceneMesh* shape);

#endif
