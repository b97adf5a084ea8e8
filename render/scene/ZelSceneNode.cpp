/*
 * Draws a tree of nodes, searches it with a pick ray and delivers events to it, using the
 * transforms and flat shapes defined further down. A walk goes through each node's operation
 * table; a group locks itself, visits its children and keeps the lock until the descent returns,
 * so locks are taken from parent to child. Drawing pushes a child's transform around its render
 * call, while picking maps the ray by the inverse and records the ids leading to the hit. An event
 * later follows those ids back down. Groups also count how often each scene reaches them and pass
 * changes of that count to their children.
 */
#include "render/scene/ZelSceneNode.h"

#include "Zel/Os/ZelLog.h"
#include "render/scene/ZelScene.h"

#include <atomic>
#include <string.h>

// fetch_add returns the value before the addition, so ids run 1, 2, 3 and so on, and threads that
// build nodes at the same time get different ones. 0 is not handed out until the 32-bit counter
// wraps.
static std::atomic<uint32_t> gNextNodeId_{1};

uint32_t ZelSceneNodeNextId_(void)
{
    return gNextNodeId_.fetch_add(1);
}

// render is called without a null check, so a table must supply it; the other four may be null. A
// null attach or detach is passed over, a null pick means the node cannot be hit, and a null event
// makes its group return false.
ZelSceneNodeOps* ZelSceneNodeOpsConstruct(ZelSceneNodeOps* ops, void (*attach)(ZelSceneNode*, ZelScene*, uint32_t),
                                          void (*detach)(ZelSceneNode*, ZelScene*, uint32_t),
                                          void (*render)(ZelSceneNode*, ZelScene*),
                                          ZelBool (*pick)(ZelSceneNode*, const float*, const float*, float*, uint32_t*,
                                                          uint32_t*, float*),
                                          ZelBool (*event)(ZelSceneNode*, const uint32_t*, const uint32_t*,
                                                           const float*, void*, void*))
{
    ops->attach = attach;
    ops->detach = detach;
    ops->render = render;
    ops->pick = pick;
    ops->event = event;
    return ops;
}

// The table is kept by pointer and must outlive the node. With the transform left null, the node
// is drawn and picked in its parent's space.
ZelSceneNode* ZelSceneNodeConstruct(ZelSceneNode* node, const ZelSceneNodeOps* ops)
{
    node->id = ZelSceneNodeNextId_();
    node->ops = ops;
    node->transform = NULL;
    node->callback = NULL;
    node->visible = 1;
    node->pickable = 1;
    return node;
}

/* Drawing and picking of one child: its transform around its own operation. */
static void RenderChild_(ZelSceneNode* node, ZelScene* scene)
{
    // apply pushes a matrix and unapply pops it, so the two must stay paired around render, or the
    // siblings drawn next would inherit this child's matrix. A child group draws its own children
    // between them, which is how nested transforms add up.
    if (node->transform != NULL)
        node->transform->ops->apply(node->transform, scene);
    node->ops->render(node, scene);
    if (node->transform != NULL)
        node->transform->ops->unapply(node->transform, scene);
}

static ZelBool PickChild_(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t,
                          uint32_t* path, uint32_t* pathEnd, float* hit)
{
    if (node->transform == NULL)
        return node->ops->pick(node, nearPoint, farPoint, t, path, pathEnd, hit);
    // The ends of the ray are mapped on copies, because the caller still needs its own points for
    // the next sibling. The fourth element is filled in here since an unturned rotation copies
    // just three floats.
    float n[4] = {nearPoint[0], nearPoint[1], nearPoint[2], 1}, f[4] = {farPoint[0], farPoint[1], farPoint[2], 1};
    // Input and output are the same array, so a transformPoint operation must have read its input
    // before it writes. MapPoint_ works on a local copy and RotationPoint_ uses memmove for this
    // reason.
    node->transform->ops->transformPoint(node->transform, n, n);
    node->transform->ops->transformPoint(node->transform, f, f);
    return node->ops->pick(node, n, f, t, path, pathEnd, hit);
}

// GroupRender_ calls RenderChild_ directly and makes the visibility test itself, so a change to
// what hides a node has to go in both places.
void ZelSceneNodeRender(ZelSceneNode* node, ZelScene* scene)
{
    if (node->visible)
        RenderChild_(node, scene);
}

// GroupPick_ repeats these three tests for its children; keep the two in step. A node that is
// drawn but not pickable lets the ray through to whatever lies behind it.
ZelBool ZelSceneNodePick(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t, uint32_t* path,
                         uint32_t* pathEnd, float* hit)
{
    if (!node->visible || !node->pickable || node->ops->pick == NULL)
        return ZEL_FALSE;
    return PickChild_(node, nearPoint, farPoint, t, path, pathEnd, hit);
}

// The end of an event's way down, so the rest of the path is ignored. The result is true even
// without a callback: it says that the node was reached, not that something acted on the event.
ZelBool ZelSceneNodeEvent_(ZelSceneNode* node, const uint32_t*, const uint32_t*, const float* hit, void* eventData,
                           void* userData)
{
    if (node->callback != NULL)
        node->callback(node, hit, eventData, userData);
    return ZEL_TRUE;
}

// count is the number of ways by which the scene reaches the holder, and it adds up: an entry at 2
// that is attached with 1 becomes 3. A scene seen for the first time starts at 0 and then gets the
// count.
void ZelSceneCountAttach_(ZelMap<ZelScene*, uint32_t>* scenes, ZelScene* scene, uint32_t count)
{
    ZelTreeNodeOf<ZelMapKind<ZelScene*, uint32_t>>* entry = ZelTreeFind(scenes, &scene);
    if (entry == ZelTreeEnd(scenes))
    {
        const ZelKeyValue<ZelScene*, uint32_t> fresh = {scene, 0};
        entry = ZelTreeInsert(scenes, &fresh).first;
        // A failed insert yields the end node, which is no entry and must not be written to.
        if (entry == ZelTreeEnd(scenes))
            return;
    }
    entry->element.value += count;
}

// False means that the scene was not recorded, and GroupDetach_ then passes nothing down. A
// partial detach returns true as well, because the children have to lose the same count.
ZelBool ZelSceneCountDetach_(ZelMap<ZelScene*, uint32_t>* scenes, ZelScene* scene, uint32_t count)
{
    ZelTreeNodeOf<ZelMapKind<ZelScene*, uint32_t>>* entry = ZelTreeFind(scenes, &scene);
    if (entry == ZelTreeEnd(scenes))
        return ZEL_FALSE;
    // Taking away as much as is recorded, or more, drops the entry instead of wrapping the
    // unsigned count. With 3 recorded, detaching 1 leaves 2, and detaching 2 after that erases the
    // entry.
    if (entry->element.value > count)
        entry->element.value -= count;
    else
        ZelTreeErase(scenes, entry);
    return ZEL_TRUE;
}

/* ---- groups ---- */

static ZelSceneGroup* Group_(ZelSceneNode* node)
{
    // Works only while base sits at the very start of ZelSceneGroup, so that node and group share
    // one address. The shapes below depend on the same layout.
    return reinterpret_cast<ZelSceneGroup*>(node);
}

// The count and the walk over the children happen under one lock. A child being added on another
// thread is therefore either in the list already or gets the scene from ZelSceneGroupAddChild, not
// both and not neither.
static void GroupAttach_(ZelSceneNode* node, ZelScene* scene, uint32_t count)
{
    ZelSceneGroup* group = Group_(node);
    ZelMutexLock(&group->lock);
    ZelSceneCountAttach_(&group->scenes, scene, count);
    for (ZelListNode<ZelSceneNode*>* c = ZelListBegin(&group->children); c != ZelListEnd(&group->children); c = c->next)
        if (c->element->ops->attach != NULL)
            c->element->ops->attach(c->element, scene, count);
    ZelMutexUnlock(&group->lock);
}

static void GroupDetach_(ZelSceneNode* node, ZelScene* scene, uint32_t count)
{
    ZelSceneGroup* group = Group_(node);
    ZelMutexLock(&group->lock);
    if (ZelSceneCountDetach_(&group->scenes, scene, count))
        for (ZelListNode<ZelSceneNode*>* c = ZelListBegin(&group->children); c != ZelListEnd(&group->children);
             c = c->next)
            if (c->element->ops->detach != NULL)
                c->element->ops->detach(c->element, scene, count);
    ZelMutexUnlock(&group->lock);
}

// Children are drawn in the order in which they were added. The lock is held for the whole
// subtree, so adding or removing a child on another thread waits until this group is drawn.
static void GroupRender_(ZelSceneNode* node, ZelScene* scene)
{
    ZelSceneGroup* group = Group_(node);
    ZelMutexLock(&group->lock);
    for (ZelListNode<ZelSceneNode*>* c = ZelListBegin(&group->children); c != ZelListEnd(&group->children); c = c->next)
        if (c->element->visible)
            RenderChild_(c->element, scene);
    ZelMutexUnlock(&group->lock);
}

/* The shared bound t lets a later child win only when it is nearer. Nodes deeper than the path
   buffer cannot be hit. */
static ZelBool GroupPick_(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t, uint32_t* path,
                          uint32_t* pathEnd, float* hit)
{
    if (path >= pathEnd)
        return ZEL_FALSE;
    ZelSceneGroup* group = Group_(node);
    ZelBool found = ZEL_FALSE;
    ZelMutexLock(&group->lock);
    for (ZelListNode<ZelSceneNode*>* c = ZelListBegin(&group->children); c != ZelListEnd(&group->children); c = c->next)
    {
        ZelSceneNode* child = c->element;
        if (!child->visible || !child->pickable || child->ops->pick == NULL)
            continue;
        // path + 1 keeps this level's slot free, and the id goes in only after the deeper call has
        // hit, so a miss leaves the id of an earlier hit here. For node 9 inside group 5, the
        // inner group writes 9 to path[1] and then the outer one writes 5 to path[0].
        if (PickChild_(child, nearPoint, farPoint, t, path + 1, pathEnd, hit))
        {
            path[0] = child->id;
            found = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&group->lock);
    return found;
}

// Follows the ids that GroupPick_ wrote: a path of 5, 9 looks up 5 here and hands the rest, 9, to
// that child. A child removed since the pick is no longer in the map, so the result is false and
// no old pointer is used.
static ZelBool GroupEvent_(ZelSceneNode* node, const uint32_t* path, const uint32_t* pathEnd, const float* hit,
                           void* eventData, void* userData)
{
    if (path == pathEnd)
        return ZEL_FALSE;
    ZelSceneGroup* group = Group_(node);
    ZelBool result = ZEL_FALSE;
    ZelMutexLock(&group->lock);
    ZelHashMapNode<uint32_t, ZelSceneGroupChild>* entry = ZelHashMapFind(&group->childrenById, path);
    if (entry != ZelHashMapEnd(&group->childrenById) && entry->element.value.child->ops->event != NULL)
    {
        ZelSceneNode* child = entry->element.value.child;
        // The handler, and with it a node's callback, runs while this group and the groups above
        // it on the path are locked.
        result = child->ops->event(child, path + 1, pathEnd, hit, eventData, userData);
    }
    ZelMutexUnlock(&group->lock);
    return result;
}

static const ZelSceneNodeOps gGroupOps_ = {GroupAttach_, GroupDetach_, GroupRender_, GroupPick_, GroupEvent_};

ZelSceneGroup* ZelSceneGroupConstruct(ZelSceneGroup* group, ZelAllocator* allocator)
{
    ZelSceneNodeConstruct(&group->base, &gGroupOps_);
    // The map goes first because it is the one step here whose failure is checked; at that point
    // there is no lock, list or tree to undo.
    if (ZelHashMapConstruct(&group->childrenById, ZelHashMapHashUint, 8, allocator, allocator) == NULL)
        return NULL;
    ZelMutexConstruct(&group->lock);
    ZelListConstructDefault(&group->children, allocator);
    ZelTreeConstruct(&group->scenes, allocator);
    return group;
}

// Children are neither detached nor destroyed, since the group holds just pointers to them. A
// child that must learn that it has left a scene has to go through ZelSceneGroupRemoveChild
// beforehand.
void ZelSceneGroupDestruct(ZelSceneGroup* group)
{
    ZelTreeDestruct(&group->scenes);
    ZelListClear(&group->children);
    ZelHashMapDestruct(&group->childrenById);
    ZelMutexDestruct(&group->lock);
}

ZelBool ZelSceneGroupAddChild(ZelSceneGroup* group, ZelSceneNode* child)
{
    ZelMutexLock(&group->lock);
    // A node can be in the same group only once; a second add returns false and changes nothing.
    if (ZelHashMapFind(&group->childrenById, &child->id) != ZelHashMapEnd(&group->childrenById))
    {
        ZelMutexUnlock(&group->lock);
        return ZEL_FALSE;
    }
    if (!ZelListPushBack(&group->children, &child))
    {
        ZelMutexUnlock(&group->lock);
        return ZEL_FALSE;
    }
    // The push comes before the insert because the map entry records the child's list node, which
    // lets removal unlink it without searching the list.
    const ZelHashMapEntry<uint32_t, ZelSceneGroupChild> entry = {child->id, {child, group->children.last}};
    if (!ZelHashMapInsert(&group->childrenById, &entry).second)
    {
        // Takes the push back, so that list and map keep holding the same children.
        ZelListErase(&group->children, group->children.last);
        ZelMutexUnlock(&group->lock);
        return ZEL_FALSE;
    }
    // The child catches up with the scenes the group is already in, each with its full count: a
    // group reached twice by one scene attaches the child with 2. If the group is in no scene yet,
    // GroupAttach_ does this later.
    if (child->ops->attach != NULL)
        for (auto* s = ZelTreeBegin(&group->scenes); s != ZelTreeEnd(&group->scenes); ZelTreeNext(&s))
            child->ops->attach(child, s->element.key, s->element.value);
    ZelMutexUnlock(&group->lock);
    return ZEL_TRUE;
}

void ZelSceneGroupRemoveChild(ZelSceneGroup* group, ZelSceneNode* child)
{
    ZelMutexLock(&group->lock);
    ZelHashMapNode<uint32_t, ZelSceneGroupChild>* entry = ZelHashMapFind(&group->childrenById, &child->id);
    if (entry != ZelHashMapEnd(&group->childrenById) && entry->element.value.child == child)
    {
        // The list node is read from the map entry, so the list erase has to come before the map
        // erase that ends the entry.
        ZelListErase(&group->children, entry->element.value.entry);
        ZelHashMapErase(&group->childrenById, entry);
        // Takes away the full count for each scene, the mirror of adding, so the child keeps what
        // it was given through other groups.
        if (child->ops->detach != NULL)
            for (auto* s = ZelTreeBegin(&group->scenes); s != ZelTreeEnd(&group->scenes); ZelTreeNext(&s))
                child->ops->detach(child, s->element.key, s->element.value);
    }
    ZelMutexUnlock(&group->lock);
}

/* ---- transforms ---- */

typedef struct ZelSceneRotationBlock_
{
    // forward and inverse are products of this matrix, the rotation and pivotInverse. They go
    // stale when one of those changes, until RotationProducts_ runs.
    ZelMatrix pivot;
    ZelRotation rotation;
    ZelMatrix pivotInverse;
    ZelMatrix forward;
    ZelMatrix inverse;
    // 0 while the angle is 0; the products are then ignored and points pass through unchanged.
    uint8_t rotated;
} ZelSceneRotationBlock_;

typedef struct ZelSceneMatrixBlock_
{
    ZelMatrix forward;
    ZelMatrix inverse;
} ZelSceneMatrixBlock_;

typedef struct ZelSceneLookAtBlock_
{
    ZelCamera camera;
} ZelSceneLookAtBlock_;

// Computes in p, so in and out may be the same array. The division by p[3] brings the result back
// to weight 1; for an affine matrix p[3] is already 1.
static void MapPoint_(const ZelMatrix* m, const float* in, float* out)
{
    float p[4] = {in[0], in[1], in[2], 1};
    ZelMatrixTransformPoint(m, p, p);
    out[0] = p[0] / p[3];
    out[1] = p[1] / p[3];
    out[2] = p[2] / p[3];
    out[3] = 1;
}

static void RotationApply_(ZelSceneTransform* transform, ZelScene* scene)
{
    ZelSceneRotationBlock_* b = static_cast<ZelSceneRotationBlock_*>(transform->block);
    // The unturned case still pushes a matrix, because PopTransform_ pops without looking at the
    // angle.
    if (b->rotated)
        ZelOpenGlScenePushMultMatrix(scene->impl, b->forward.m);
    else
        ZelOpenGlScenePushMatrix(scene->impl);
}

static void PopTransform_(ZelSceneTransform*, ZelScene* scene)
{
    ZelOpenGlScenePopMatrix(scene->impl);
}

static void RotationPoint_(ZelSceneTransform* transform, const float* in, float* out)
{
    ZelSceneRotationBlock_* b = static_cast<ZelSceneRotationBlock_*>(transform->block);
    // Drawing takes child space to parent space, so a pick point goes the other way, through the
    // inverse. The unturned copy leaves out[3] as it was.
    if (b->rotated)
        MapPoint_(&b->inverse, in, out);
    else
        memmove(out, in, 3 * sizeof(float));
}

static const ZelSceneTransformOps gRotationOps_ = {RotationApply_, PopTransform_, RotationPoint_};

// Move the pivot to the origin, turn, move back. With pivot (1, 0, 0) and a quarter turn that
// takes x to y, the point (2, 0, 0) becomes (1, 0, 0), then (0, 1, 0), then (1, 1, 0). The inverse
// has the same form with the opposite turn.
static void RotationProducts_(ZelSceneRotationBlock_* b)
{
    ZelMatrixMultiply(&b->pivot, &b->rotation.rotation, &b->forward);
    // The output is also the first operand, so ZelMatrixMultiply has to allow that.
    ZelMatrixMultiply(&b->forward, &b->pivotInverse, &b->forward);
    ZelMatrixMultiply(&b->pivot, &b->rotation.inverse, &b->inverse);
    ZelMatrixMultiply(&b->inverse, &b->pivotInverse, &b->inverse);
}

// If the allocation fails, block is null, the constructor returns null, and the matching
// destructor finds nothing to release.
static void* TakeBlock_(ZelSceneTransform* transform, const ZelSceneTransformOps* ops, size_t size,
                        ZelAllocator* allocator)
{
    transform->ops = ops;
    transform->allocator = allocator;
    transform->block = ZelAllocatorAllocate(allocator, size);
    if (transform->block != NULL)
        memset(transform->block, 0, size);
    return transform->block;
}

ZelSceneRotation* ZelSceneRotationConstruct(ZelSceneRotation* transform, double pivotX, double pivotY, double pivotZ,
                                            double axisX, double axisY, double axisZ, ZelAllocator* allocator)
{
    ZelSceneRotationBlock_* b =
        static_cast<ZelSceneRotationBlock_*>(TakeBlock_(transform, &gRotationOps_, sizeof(*b), allocator));
    if (b == NULL)
        return NULL;
    ZelMatrixMakeTranslation(&b->pivot, (float)pivotX, (float)pivotY, (float)pivotZ);
    ZelRotationConstruct(&b->rotation, 0, (float)axisX, (float)axisY, (float)axisZ);
    ZelMatrixMakeTranslation(&b->pivotInverse, (float)-pivotX, (float)-pivotY, (float)-pivotZ);
    RotationProducts_(b);
    b->rotated = 0;
    return transform;
}

void ZelSceneRotationSetAngle(ZelSceneRotation* transform, double angle)
{
    ZelSceneRotationBlock_* b = static_cast<ZelSceneRotationBlock_*>(transform->block);
    // Angle 0 returns early and leaves the old products in the block, where the cleared flag keeps
    // them unused. The next nonzero angle rebuilds both.
    b->rotated = angle != 0;
    if (angle == 0)
        return;
    ZelRotationSetAngle(&b->rotation, (float)angle);
    RotationProducts_(b);
}

void ZelSceneRotationSetPivot(ZelSceneRotation* transform, double x, double y, double z)
{
    ZelSceneRotationBlock_* b = static_cast<ZelSceneRotationBlock_*>(transform->block);
    // The two translations must change together; with one left behind, the turn would also shift
    // the points.
    ZelMatrixMakeTranslation(&b->pivot, (float)x, (float)y, (float)z);
    ZelMatrixMakeTranslation(&b->pivotInverse, (float)-x, (float)-y, (float)-z);
    RotationProducts_(b);
}

// size must equal what TakeBlock_ was given, which is why each kind of transform passes its own
// block type. Clearing the pointer lets a second destruct do nothing.
static void DropBlock_(ZelSceneTransform* transform, size_t size)
{
    if (transform->block != NULL)
        ZelAllocatorDeallocate(transform->allocator, transform->block, size);
    transform->block = NULL;
}

void ZelSceneRotationDestruct(ZelSceneRotation* transform)
{
    DropBlock_(transform, sizeof(ZelSceneRotationBlock_));
}

static void MatrixApply_(ZelSceneTransform* transform, ZelScene* scene)
{
    ZelOpenGlScenePushMultMatrix(scene->impl, static_cast<ZelSceneMatrixBlock_*>(transform->block)->forward.m);
}

static void MatrixPoint_(ZelSceneTransform* transform, const float* in, float* out)
{
    MapPoint_(&static_cast<ZelSceneMatrixBlock_*>(transform->block)->inverse, in, out);
}

static const ZelSceneTransformOps gMatrixOps_ = {MatrixApply_, PopTransform_, MatrixPoint_};

// ZelMatrixInvert works in place, hence the copy. Whatever changes forward has to end with this
// call, or drawing would use the new matrix while picking still used the old one.
static void MatrixInverse_(ZelSceneMatrixBlock_* b)
{
    b->inverse = b->forward;
    ZelMatrixInvert(&b->inverse);
}

ZelSceneMatrixTransform* ZelSceneMatrixTransformConstruct(ZelSceneMatrixTransform* transform, double tx, double ty,
                                                          double tz, const double* linear, ZelAllocator* allocator)
{
    ZelSceneMatrixBlock_* b =
        static_cast<ZelSceneMatrixBlock_*>(TakeBlock_(transform, &gMatrixOps_, sizeof(*b), allocator));
    if (b == NULL)
        return NULL;
    ZelMatrixMakeIdentity(&b->forward);
    // linear holds three columns of three values, while the matrix has columns of four. linear[5],
    // with c = 1 and r = 2, lands in m[6]; the fourth element of each column keeps its identity
    // value.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            b->forward.m[4 * c + r] = (float)linear[3 * c + r];
    b->forward.m[12] = (float)tx;
    b->forward.m[13] = (float)ty;
    b->forward.m[14] = (float)tz;
    MatrixInverse_(b);
    return transform;
}

void ZelSceneMatrixTransformSetTranslation(ZelSceneMatrixTransform* transform, double x, double y, double z)
{
    ZelSceneMatrixBlock_* b = static_cast<ZelSceneMatrixBlock_*>(transform->block);
    // Elements 12 to 14 are the fourth column, the translation in OpenGL's layout. The linear part
    // stays as it was.
    b->forward.m[12] = (float)x;
    b->forward.m[13] = (float)y;
    b->forward.m[14] = (float)z;
    MatrixInverse_(b);
}

void ZelSceneMatrixTransformSetLinear(ZelSceneMatrixTransform* transform, const double* linear)
{
    ZelSceneMatrixBlock_* b = static_cast<ZelSceneMatrixBlock_*>(transform->block);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            b->forward.m[4 * c + r] = (float)linear[3 * c + r];
    MatrixInverse_(b);
}

void ZelSceneMatrixTransformDestruct(ZelSceneMatrixTransform* transform)
{
    DropBlock_(transform, sizeof(ZelSceneMatrixBlock_));
}

static void LookAtApply_(ZelSceneTransform* transform, ZelScene* scene)
{
    ZelOpenGlScenePushMultMatrix(scene->impl, static_cast<ZelSceneLookAtBlock_*>(transform->block)->camera.view.m);
}

// Drawing multiplies by the view matrix and picking maps by the camera matrix, so this pair plays
// the part that forward and inverse have in the other transforms.
static void LookAtPoint_(ZelSceneTransform* transform, const float* in, float* out)
{
    MapPoint_(&static_cast<ZelSceneLookAtBlock_*>(transform->block)->camera.camera, in, out);
}

static const ZelSceneTransformOps gLookAtOps_ = {LookAtApply_, PopTransform_, LookAtPoint_};

ZelSceneLookAt* ZelSceneLookAtConstruct(ZelSceneLookAt* transform, double eyeX, double eyeY, double eyeZ,
                                        double targetX, double targetY, double targetZ, double upX, double upY,
                                        double upZ, ZelAllocator* allocator)
{
    ZelSceneLookAtBlock_* b =
        static_cast<ZelSceneLookAtBlock_*>(TakeBlock_(transform, &gLookAtOps_, sizeof(*b), allocator));
    if (b == NULL)
        return NULL;
    const float eye[3] = {(float)eyeX, (float)eyeY, (float)eyeZ};
    const float target[3] = {(float)targetX, (float)targetY, (float)targetZ};
    const float up[3] = {(float)upX, (float)upY, (float)upZ};
    ZelCameraConstruct(&b->camera, eye, target, up);
    return transform;
}

void ZelSceneLookAtSetEye(ZelSceneLookAt* transform, double x, double y, double z)
{
    ZelCameraSetEye(&static_cast<ZelSceneLookAtBlock_*>(transform->block)->camera, (float)x, (float)y,
                    (float)z);
}

void ZelSceneLookAtSetTarget(ZelSceneLookAt* transform, double x, double y, double z)
{
    ZelCameraSetTarget(&static_cast<ZelSceneLookAtBlock_*>(transform->block)->camera, (float)x, (float)y,
                       (float)z);
}

void ZelSceneLookAtSetUp(ZelSceneLookAt* transform, double x, double y, double z)
{
    ZelCameraSetUp(&static_cast<ZelSceneLookAtBlock_*>(transform->block)->camera, (float)x, (float)y,
                   (float)z);
}

void ZelSceneLookAtDestruct(ZelSceneLookAt* transform)
{
    DropBlock_(transform, sizeof(ZelSceneLookAtBlock_));
}

/* ---- shapes ---- */

static void UnbindShape_(ZelSceneShape*, ZelScene* scene)
{
    ZelOpenGlSceneUnbindVertices(scene->impl);
}

// Binds all eight corners, outer and inner, so that either the fill or the outline can follow.
static void RectangleBind_(ZelSceneShape* shape, ZelScene* scene)
{
    ZelSceneRectangle* r = reinterpret_cast<ZelSceneRectangle*>(shape);
    ZelOpenGlSceneBindVertices(scene->impl, r->vertices, sizeof(r->vertices));
}

static void RectangleFill_(ZelSceneShape*, ZelScene* scene)
{
    // The first four vertices are the outer corners, so the fill also covers the area of the
    // border.
    ZelOpenGlSceneDrawArrays(scene->impl, ZEL_SCENE_DRAW_TRIANGLE_FAN, 0, 4);
}

static void RectangleOutline_(ZelSceneShape*, ZelScene* scene)
{
    // Zigzags between inner corners 4 to 7 and outer corners 0 to 3. Ten indices give eight
    // triangles, two for each side: 4, 0, 5 and 0, 5, 1 make the side at y = 0. The final 4, 0
    // repeat the start to close the ring.
    static const uint16_t ring[10] = {4, 0, 5, 1, 6, 2, 7, 3, 4, 0};
    ZelOpenGlSceneDrawElements(scene->impl, ZEL_SCENE_DRAW_TRIANGLE_STRIP, 10, ring);
}

// Fill and outline draw from the bound vertices, so they belong between bind and unbind. The
// contains slot is null here, and the outline slot is null for polygons and meshes; callers have
// to allow for that.
static const ZelSceneShapeOps gRectangleOps_ = {RectangleBind_, UnbindShape_, RectangleFill_, RectangleOutline_, NULL};

ZelSceneRectangle* ZelSceneRectangleConstruct(ZelSceneRectangle* shape, double width, double height, double border)
{
    shape->base.ops = &gRectangleOps_;
    const float w = (float)width, h = (float)height, b = (float)border;
    // Outer corners first, then the same corners moved inward by the border. Width 10, height 6
    // and border 1 give inner corners (1, 1), (9, 1), (9, 5) and (1, 5).
    const float vertices[16] = {0, 0, w, 0, w, h, 0, h, b, b, w - b, b, w - b, h - b, b, h - b};
    memcpy(shape->vertices, vertices, sizeof(vertices));
    return shape;
}

void ZelSceneRectangleDestruct(ZelSceneRectangle*)
{
}

/* Inside when no edge, walked counter-clockwise, has the point on its right. */
static ZelBool ConvexContains_(const float* vertices, const uint16_t* indices, uint32_t n, float x, float y)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        // Without indices the vertices are taken in order. The modulo joins the last vertex to the
        // first and so closes the outline.
        uint32_t si = indices != NULL ? indices[i] : i, ei = indices != NULL ? indices[(i + 1) % n] : (i + 1) % n;
        float sx = vertices[2 * si], sy = vertices[2 * si + 1], ex = vertices[2 * ei], ey = vertices[2 * ei + 1];
        // For the edge (0, 0) to (4, 0), the point (2, -1) gives 0 > -4 and is outside, while (2,
        // 1) gives 0 > 4 and passes. The strict comparison counts a point on the edge as inside. A
        // clockwise or concave outline would turn away points that lie within it.
        if ((ey - sy) * (x - sx) > (y - sy) * (ex - sx))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void PolygonBind_(ZelSceneShape* shape, ZelScene* scene)
{
    ZelScenePolygon* p = reinterpret_cast<ZelScenePolygon*>(shape);
    // A vertex is two floats, hence 8 bytes.
    ZelOpenGlSceneBindVertices(scene->impl, p->vertices, p->vertexCount * 8);
}

static void PolygonFill_(ZelSceneShape* shape, ZelScene* scene)
{
    // A fan from the first vertex fills the outline exactly when it is convex, which the contains
    // test requires too.
    ZelOpenGlSceneDrawArrays(scene->impl, ZEL_SCENE_DRAW_TRIANGLE_FAN, 0,
                             (int32_t)reinterpret_cast<ZelScenePolygon*>(shape)->vertexCount);
}

static ZelBool PolygonContains_(ZelSceneShape* shape, float x, float y)
{
    ZelScenePolygon* p = reinterpret_cast<ZelScenePolygon*>(shape);
    return ConvexContains_(p->vertices, NULL, p->vertexCount, x, y);
}

static const ZelSceneShapeOps gPolygonOps_ = {PolygonBind_, UnbindShape_, PolygonFill_, NULL, PolygonContains_};

ZelScenePolygon* ZelScenePolygonConstruct(ZelScenePolygon* shape, const double* xy, uint32_t n,
                                          ZelAllocator* allocator)
{
    shape->base.ops = &gPolygonOps_;
    shape->vertexCount = n;
    shape->allocator = allocator;
    shape->vertices = NULL;
    // A polygon without vertices is a valid result and owns no memory, so null is left to mean a
    // failed allocation.
    if (n == 0)
        return shape;
    shape->vertices = static_cast<float*>(ZelAllocatorAllocate(allocator, (size_t)n * 8));
    if (shape->vertices == NULL)
        return NULL;
    for (uint32_t i = 0; i < 2 * n; ++i)
        shape->vertices[i] = (float)xy[i];
    return shape;
}

void ZelScenePolygonDestruct(ZelScenePolygon* shape)
{
    if (shape->vertices != NULL)
        ZelAllocatorDeallocate(shape->allocator, shape->vertices, (size_t)shape->vertexCount * 8);
    shape->vertices = NULL;
}

// A mesh without fan counts is a plain list of triangles, three indices each.
static uint32_t FanSize_(const ZelSceneMesh* mesh, uint32_t fan)
{
    return mesh->fanCounts != NULL ? (uint32_t)mesh->fanCounts[fan] : 3u;
}

static void MeshBind_(ZelSceneShape* shape, ZelScene* scene)
{
    ZelSceneMesh* m = reinterpret_cast<ZelSceneMesh*>(shape);
    ZelOpenGlSceneBindVertices(scene->impl, m->vertices, m->vertexCount * 8);
}

static void MeshFill_(ZelSceneShape* shape, ZelScene* scene)
{
    ZelSceneMesh* m = reinterpret_cast<ZelSceneMesh*>(shape);
    // Fans lie one after another in the index array, and at is where the current one starts.
    // Counts of 4 and 3 put the fans at 0 and 4, so the step must be taken after each fan.
    uint32_t at = 0;
    for (uint32_t f = 0; f < m->fanCount; ++f)
    {
        uint32_t n = FanSize_(m, f);
        ZelOpenGlSceneDrawElements(scene->impl, ZEL_SCENE_DRAW_TRIANGLE_FAN, (int32_t)n, m->indices + at);
        at += n;
    }
}

// The mesh contains a point when at least one fan does. Each fan is tested as a convex,
// counter-clockwise outline, so the mesh as a whole may be concave or have holes.
static ZelBool MeshContains_(ZelSceneShape* shape, float x, float y)
{
    ZelSceneMesh* m = reinterpret_cast<ZelSceneMesh*>(shape);
    uint32_t at = 0;
    for (uint32_t f = 0; f < m->fanCount; ++f)
    {
        uint32_t n = FanSize_(m, f);
        if (ConvexContains_(m->vertices, m->indices + at, n, x, y))
            return ZEL_TRUE;
        at += n;
    }
    return ZEL_FALSE;
}

static const ZelSceneShapeOps gMeshOps_ = {MeshBind_, UnbindShape_, MeshFill_, NULL, MeshContains_};

static uint32_t EdgeHash_(const uint32_t* key)
{
    return *key;
}

/* An edge whose reverse also occurs is inner; so is a repeat of an edge already seen. */
static ZelBool MeshBoundary_(ZelSceneMesh* m)
{
    // Maps the key of a directed edge still waiting for its reverse to that edge's slot in
    // boundaryEdges.
    ZelHashMap<uint32_t, uint32_t> edges;
    if (ZelHashMapConstruct(&edges, EdgeHash_, 16, m->allocator, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    uint32_t at = 0;
    for (uint32_t f = 0; f < m->fanCount && ok; ++f)
    {
        uint32_t n = FanSize_(m, f);
        for (uint32_t i = 0; i < n; ++i)
        {
            uint32_t a = m->indices[at + i], b = m->indices[at + (i + 1) % n];
            // The key keeps the direction: edge 1 to 2 gives 65539 and edge 2 to 1 gives 131075.
            // Neighbouring fans with the same winding run along their common edge in opposite
            // directions, so looking for the reverse finds the neighbour.
            uint32_t key = a * 65537u + b, reverse = b * 65537u + a;
            ZelHashMapNode<uint32_t, uint32_t>* back = ZelHashMapFind(&edges, &reverse);
            if (back != ZelHashMapEnd(&edges))
            {
                // The earlier edge was marked as boundary when it was stored, so its flag is taken
                // back now. For triangles 0, 1, 2 and 2, 1, 3, slot 3 (2 to 1) meets slot 1 (1 to
                // 2), and the flags end as 1, 0, 1, 0, 1, 1.
                m->boundaryEdges[back->element.value] = 0;
                ZelHashMapErase(&edges, back);
                m->boundaryEdges[at + i] = 0;
            }
            else if (ZelHashMapFind(&edges, &key) != ZelHashMapEnd(&edges))
                m->boundaryEdges[at + i] = 0;
            else
            {
                const ZelHashMapEntry<uint32_t, uint32_t> entry = {key, at + i};
                if (!ZelHashMapInsert(&edges, &entry).second)
                {
                    ok = ZEL_FALSE;
                    // Leaves just the inner loop; ok stops the outer one, so the map is still
                    // destructed below.
                    break;
                }
                m->boundaryEdges[at + i] = 1;
            }
        }
        at += n;
    }
    ZelHashMapDestruct(&edges);
    return ok;
}

// On null the shape owns nothing and its pointers are null, so destructing it anyway does no harm.
// xy, indices and counts are copied and need not outlive the call.
ZelSceneMesh* ZelSceneMeshConstruct(ZelSceneMesh* shape, const double* xy, const uint32_t* indices,
                                    const int32_t* counts, uint32_t fanCount, ZelAllocator* allocator)
{
    // The cleared pointers let ZelSceneMeshDestruct release a mesh for which only some of the
    // allocations succeeded.
    memset(shape, 0, sizeof(*shape));
    shape->base.ops = &gMeshOps_;
    shape->allocator = allocator;
    shape->fanCount = fanCount;
    uint32_t total = 0;
    for (uint32_t f = 0; f < fanCount; ++f)
    {
        // Fewer than three corners make no triangle. Rejected before the first allocation, so
        // there is nothing to release.
        if (counts != NULL && counts[f] < 3)
            return NULL;
        total += counts != NULL ? (uint32_t)counts[f] : 3u;
    }
    shape->indexCount = total;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < total; ++i)
    {
        // Indices are stored in 16 bits; a larger one would be cut down and name another vertex.
        if (indices[i] > 0xFFFF)
            return NULL;
        largest = indices[i] > largest ? indices[i] : largest;
    }
    // The vertex count comes from the indices, not from the caller. Indices 0, 1, 2, 2, 1, 3 give
    // 4 vertices, so xy must hold at least 8 values; vertices beyond the largest index are not
    // copied.
    shape->vertexCount = total != 0 ? largest + 1 : 0;
    if (counts != NULL)
        shape->fanCounts = static_cast<int32_t*>(ZelAllocatorAllocate(allocator, fanCount * sizeof(int32_t)));
    // The extra byte here and in the next two allocations keeps the size above zero for a mesh
    // without fans, so a null result means failure. ZelSceneMeshDestruct has to add the same byte.
    shape->indices = static_cast<uint16_t*>(ZelAllocatorAllocate(allocator, total * sizeof(uint16_t) + 1));
    shape->vertices = static_cast<float*>(ZelAllocatorAllocate(allocator, shape->vertexCount * 8 + 1));
    shape->boundaryEdges = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, total + 1));
    if ((counts != NULL && shape->fanCounts == NULL) || shape->indices == NULL || shape->vertices == NULL ||
        shape->boundaryEdges == NULL)
    {
        ZelSceneMeshDestruct(shape);
        return NULL;
    }
    if (counts != NULL)
        memcpy(shape->fanCounts, counts, fanCount * sizeof(int32_t));
    for (uint32_t i = 0; i < total; ++i)
        shape->indices[i] = (uint16_t)indices[i];
    for (uint32_t i = 0; i < 2 * shape->vertexCount; ++i)
        shape->vertices[i] = (float)xy[i];
    // Must come after the indices and fan counts are copied, since the edges are read from the
    // shape's own arrays.
    if (!MeshBoundary_(shape))
    {
        ZelSceneMeshDestruct(shape);
        return NULL;
    }
    return shape;
}

// The sizes are worked out again from the counts, so fanCount, indexCount and vertexCount must
// still be those of construction. Clearing the pointers makes a second call do nothing.
void ZelSceneMeshDestruct(ZelSceneMesh* shape)
{
    if (shape->fanCounts != NULL)
        ZelAllocatorDeallocate(shape->allocator, shape->fanCounts, shape->fanCount * sizeof(int32_t));
    if (shape->indices != NULL)
        ZelAllocatorDeallocate(shape->allocator, shape->indices, shape->indexCount * sizeof(uint16_t) + 1);
    if (shape->vertices != NULL)
        ZelAllocatorDeallocate(shape->allocator, shape->vertices, shape->vertexCount * 8 + 1);
    if (shape->boundaryEdges != NULL)
        ZelAllocatorDeallocate(shape->allocator, shape->boundaryEdges, shape->indexCount + 1);
    shape->fanCounts = NULL;
    shape->indices = NULL;
    shape->vertices = NULL;
    shape->boundaryEdges = NULL;
}
