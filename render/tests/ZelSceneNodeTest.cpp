/*
 * Tests the scene graph from single nodes up to the viewport: attach counts, picking, event
 * routing, shapes, transforms and camera mapping. Probe leaves stand in for real shapes and record
 * what the groups pass down to them. A pick carries the nearest ray parameter and a path of node
 * ids through the tree, and an event later follows that path back to the node hit. Groups hold
 * plain pointers to children that live on the test's stack, so children are removed before they go
 * out of scope.
 */
#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneNode.h"

#include <gtest/gtest.h>

#include <map>
#include <math.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{
/* A leaf that counts attaches per scene and answers picks at a fixed ray parameter. */
struct Probe
{
    // Must stay the first member: the callbacks receive a ZelSceneNode pointer and cast it
    // straight back to Probe.
    ZelSceneNode base;
    // Net count per scene, raised by attach and lowered by detach; a scene never seen has no
    // entry.
    std::map<ZelScene*, int> attached;
    // A negative value means the probe is never hit.
    float hitAt = -1;
    int rendered = 0;
    int events = 0;
};

void ProbeAttach(ZelSceneNode* node, ZelScene* scene, uint32_t count)
{
    reinterpret_cast<Probe*>(node)->attached[scene] += (int)count;
}
void ProbeDetach(ZelSceneNode* node, ZelScene* scene, uint32_t count)
{
    reinterpret_cast<Probe*>(node)->attached[scene] -= (int)count;
}
void ProbeRender(ZelSceneNode* node, ZelScene*)
{
    reinterpret_cast<Probe*>(node)->rendered += 1;
}
// On entry t holds the nearest hit so far, and on success the new one. An equal value is turned
// down, so with t at 0.3 a probe at 0.3 does not take over.
ZelBool ProbePick(ZelSceneNode* node, const float*, const float*, float* t, uint32_t*, uint32_t*, float*)
{
    Probe* probe = reinterpret_cast<Probe*>(node);
    if (probe->hitAt < 0 || probe->hitAt >= *t)
        return ZEL_FALSE;
    *t = probe->hitAt;
    return ZEL_TRUE;
}
ZelBool ProbeEvent(ZelSceneNode* node, const uint32_t*, const uint32_t*, const float*, void*, void*)
{
    reinterpret_cast<Probe*>(node)->events += 1;
    // Returning true reports the event as handled, which the group hands back to the caller.
    return ZEL_TRUE;
}

const ZelSceneNodeOps kProbeOps = {ProbeAttach, ProbeDetach, ProbeRender, ProbePick, ProbeEvent};

class SceneNodeTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_NE(ZelSceneGroupConstruct(&group, ZelAllocatorGetDefault()), nullptr); }
    void TearDown() override { ZelSceneGroupDestruct(&group); }
    // Gives each probe its operations and an id of its own; until then the base is not usable as a
    // child.
    static void MakeProbes(std::initializer_list<Probe*> probes)
    {
        for (Probe* p : probes)
            ZelSceneNodeConstruct(&p->base, &kProbeOps);
    }
    // Casts a ray along -z from z = 1 to z = -1. The second path pointer is one past the last
    // entry and bounds how many ids may be written.
    ZelBool Pick(ZelSceneNode* node, uint32_t* path, float* t)
    {
        const float nearPoint[3] = {0, 0, 1}, farPoint[3] = {0, 0, -1};
        float hit[2];
        return ZelSceneNodePick(node, nearPoint, farPoint, t, path, path + ZEL_SCENE_PICK_PATH_LENGTH, hit);
    }
    ZelSceneGroup group;
    /* Scenes are only keys here. */
    ZelScene* sceneA = reinterpret_cast<ZelScene*>(0x1000);
    // The probes use these addresses only as map keys and do not read through them.
    ZelScene* sceneB = reinterpret_cast<ZelScene*>(0x2000);
};

TEST_F(SceneNodeTest, AttachCountsPropagateAndOnlyTheLastDetachReachesChildren)
{
    Probe early, late;
    MakeProbes({&early, &late});
    ASSERT_TRUE(ZelSceneGroupAddChild(&group, &early.base));
    group.base.ops->attach(&group.base, sceneA, 1);
    group.base.ops->attach(&group.base, sceneA, 1);
    EXPECT_EQ(early.attached[sceneA], 2);
    /* A child added later is attached at once with the group's counts. */
    ASSERT_TRUE(ZelSceneGroupAddChild(&group, &late.base));
    EXPECT_EQ(late.attached[sceneA], 2);
    // Each detach is passed on with its count, so the late child goes from 2 to 1 and then to 0.
    group.base.ops->detach(&group.base, sceneA, 1);
    EXPECT_EQ(late.attached[sceneA], 1);
    group.base.ops->detach(&group.base, sceneA, 1);
    EXPECT_EQ(late.attached[sceneA], 0);
    /* A scene the group does not know is not forwarded. */
    group.base.ops->detach(&group.base, sceneB, 1);
    // Uses count() because reading through [] would itself create the entry.
    EXPECT_EQ(late.attached.count(sceneB), 0u);
    // The probes are locals while the group lives until TearDown, so leaving them in would have
    // the group keep pointers to dead nodes.
    ZelSceneGroupRemoveChild(&group, &early.base);
    ZelSceneGroupRemoveChild(&group, &late.base);
}

TEST_F(SceneNodeTest, DuplicateIdsAreRefusedAndForeignRemovalsIgnored)
{
    Probe node, twin, stranger;
    MakeProbes({&node, &twin, &stranger});
    // Replaces the id given at construction, making two different nodes that look the same to an
    // id lookup.
    twin.base.id = node.base.id;
    group.base.ops->attach(&group.base, sceneA, 1);
    EXPECT_TRUE(ZelSceneGroupAddChild(&group, &node.base));
    EXPECT_FALSE(ZelSceneGroupAddChild(&group, &node.base));
    EXPECT_FALSE(ZelSceneGroupAddChild(&group, &twin.base));
    // A refused child must not have been attached first, or its count would never be taken back.
    EXPECT_EQ(twin.attached[sceneA], 0);
    /* Neither a node that is not held nor one that only shares the id is detached. */
    ZelSceneGroupRemoveChild(&group, &stranger.base);
    ZelSceneGroupRemoveChild(&group, &twin.base);
    EXPECT_EQ(stranger.attached[sceneA], 0);
    EXPECT_EQ(twin.attached[sceneA], 0);
    // The removal of the twin must compare the node itself and not just the id, otherwise the real
    // child would have been detached here.
    EXPECT_EQ(node.attached[sceneA], 1);
    ZelSceneGroupRemoveChild(&group, &node.base);
    EXPECT_EQ(node.attached[sceneA], 0);
    EXPECT_NE(stranger.base.id, node.base.id);
}

TEST_F(SceneNodeTest, NearestHitWinsAndHiddenOrUnpickableNodesAreSkipped)
{
    Probe farNode, nearNode, tie;
    MakeProbes({&farNode, &nearNode, &tie});
    farNode.hitAt = 0.6f;
    nearNode.hitAt = 0.3f;
    tie.hitAt = 0.3f;
    ZelSceneGroup inner;
    ASSERT_NE(ZelSceneGroupConstruct(&inner, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelSceneGroupAddChild(&group, &farNode.base));
    ASSERT_TRUE(ZelSceneGroupAddChild(&group, &inner.base));
    ASSERT_TRUE(ZelSceneGroupAddChild(&inner, &nearNode.base));
    ASSERT_TRUE(ZelSceneGroupAddChild(&group, &tie.base));
    uint32_t path[ZEL_SCENE_PICK_PATH_LENGTH] = {0};
    // Starts at the far end of the ray. The pick overwrites it with the hit, so it is set back to
    // 1 before each new pick.
    float t = 1;
    ASSERT_TRUE(Pick(&group.base, path, &t));
    EXPECT_FLOAT_EQ(t, 0.3f);
    /* The nearer node wins over list order; a later equal hit does not replace it. */
    EXPECT_EQ(path[0], inner.base.id);
    EXPECT_EQ(path[1], nearNode.base.id);
    // Routes by the ids just found, through inner to nearNode, without casting the ray again.
    EXPECT_TRUE(group.base.ops->event(&group.base, path, path + ZEL_SCENE_PICK_PATH_LENGTH, nullptr, nullptr,
                                      nullptr));
    EXPECT_EQ(nearNode.events, 1);

    inner.base.visible = 0;
    t = 1;
    ASSERT_TRUE(Pick(&group.base, path, &t));
    // With inner hidden, the candidates are 0.6 and 0.3, so tie wins; once it is unpickable as
    // well, only farNode is left.
    EXPECT_EQ(path[0], tie.base.id);
    tie.base.pickable = 0;
    t = 1;
    ASSERT_TRUE(Pick(&group.base, path, &t));
    EXPECT_EQ(path[0], farNode.base.id);

    /* Drawing skips the invisible subtree but not the unpickable node. */
    ZelSceneNodeRender(&group.base, nullptr);
    // The probe ignores its scene argument, so a null scene is enough for drawing here.
    EXPECT_EQ(nearNode.rendered, 0);
    EXPECT_EQ(tie.rendered, 1);
    ZelSceneGroupRemoveChild(&inner, &nearNode.base);
    ZelSceneGroupDestruct(&inner);
    ZelSceneGroupRemoveChild(&group, &farNode.base);
    ZelSceneGroupRemoveChild(&group, &inner.base);
    ZelSceneGroupRemoveChild(&group, &tie.base);
}

TEST_F(SceneNodeTest, PickPathsStopAtTheBufferDepth)
{
    /* 70 nested groups with a hit at the bottom: the walk ends at the 64-entry buffer, no write past it. */
    std::vector<ZelSceneGroup> chain(70);
    for (ZelSceneGroup& g : chain)
        ASSERT_NE(ZelSceneGroupConstruct(&g, ZelAllocatorGetDefault()), nullptr);
    // Links the groups by address, which is why the vector gets its full size up front and must
    // not grow afterwards.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        ASSERT_TRUE(ZelSceneGroupAddChild(&chain[i], &chain[i + 1].base));
    Probe leaf;
    MakeProbes({&leaf});
    leaf.hitAt = 0.5f;
    ASSERT_TRUE(ZelSceneGroupAddChild(&chain.back(), &leaf.base));
    // The extra entry holds a marker just past the end handed to the pick, so one write too many
    // would change it.
    uint32_t path[ZEL_SCENE_PICK_PATH_LENGTH + 1];
    path[ZEL_SCENE_PICK_PATH_LENGTH] = 0xDEADBEEF;
    float t = 1;
    // Reaching the leaf takes 69 group ids and its own, 70 in all, which does not fit; the pick
    // then reports no hit instead of a cut-off path.
    EXPECT_FALSE(Pick(&chain[0].base, path, &t));
    EXPECT_EQ(path[ZEL_SCENE_PICK_PATH_LENGTH], 0xDEADBEEFu);
    ZelSceneGroupRemoveChild(&chain.back(), &leaf.base);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        ZelSceneGroupRemoveChild(&chain[i], &chain[i + 1].base);
    for (ZelSceneGroup& g : chain)
        ZelSceneGroupDestruct(&g);
}

TEST(SceneShapeTest, MeshBoundaryFlagsMarkOnlyOuterEdges)
{
    // Corners of the unit square, counterclockwise from the origin.
    const double xy[] = {0, 0, 1, 0, 1, 1, 0, 1};
    struct Case
    {
        std::vector<uint32_t> indices;
        // One flag per index, for the edge from that corner to the next one in its triangle. In
        // the first case edges 2-0 and 0-2 are the same diagonal and get 0, while 0-1, 1-2, 2-3
        // and 3-0 get 1.
        std::vector<uint8_t> boundary;
    };
    const Case cases[] = {
        {{0, 1, 2, 0, 2, 3}, {1, 1, 0, 0, 1, 1}}, /* two triangles sharing the diagonal 0-2 */
        {{0, 1, 2, 0, 1, 2}, {1, 1, 1, 0, 0, 0}}, /* a repeated triangle adds no boundary */
    };
    ZelSceneMesh mesh;
    for (const Case& c : cases)
    {
        ASSERT_NE(ZelSceneMeshConstruct(&mesh, xy, c.indices.data(), nullptr, 2, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(mesh.boundaryEdges, mesh.boundaryEdges + mesh.indexCount), c.boundary);
        ZelSceneMeshDestruct(&mesh);
    }
    ASSERT_NE(ZelSceneMeshConstruct(&mesh, xy, cases[0].indices.data(), nullptr, 2, ZelAllocatorGetDefault()),
              nullptr);
    // The constructor is told the number of triangles but not of vertices, so the 4 has to come
    // from the highest index, 3.
    EXPECT_EQ(mesh.vertexCount, 4u);
    // One point on each side of the diagonal, so both triangles must be tested, then one beyond
    // the right edge.
    EXPECT_TRUE(mesh.base.ops->contains(&mesh.base, 0.9f, 0.5f));
    EXPECT_TRUE(mesh.base.ops->contains(&mesh.base, 0.1f, 0.5f));
    EXPECT_FALSE(mesh.base.ops->contains(&mesh.base, 1.1f, 0.5f));
    ZelSceneMeshDestruct(&mesh);
    /* Indices beyond 16 bits are refused rather than truncated. */
    const uint32_t wide[] = {0, 1, 70000};
    // Cut to 16 bits, 70000 would become 4464 and refer to a wrong vertex.
    EXPECT_EQ(ZelSceneMeshConstruct(&mesh, xy, wide, nullptr, 1, ZelAllocatorGetDefault()), nullptr);

    ZelScenePolygon polygon;
    const double triangle[] = {0, 0, 1, 0, 0, 1};
    ASSERT_NE(ZelScenePolygonConstruct(&polygon, triangle, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(polygon.base.ops->contains(&polygon.base, 0.2f, 0.2f));
    // 0.8 + 0.8 lies beyond the slanted edge x + y = 1, although the point is inside the bounding
    // box.
    EXPECT_FALSE(polygon.base.ops->contains(&polygon.base, 0.8f, 0.8f));
    ZelScenePolygonDestruct(&polygon);
    ASSERT_NE(ZelScenePolygonConstruct(&polygon, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    // A polygon without points does not clip: it accepts a point far from the origin.
    EXPECT_TRUE(polygon.base.ops->contains(&polygon.base, 5, 5));
    ZelScenePolygonDestruct(&polygon);
}

TEST(SceneTransformTest, TransformsMapPointsIntoTheNode)
{
    ZelSceneRotation rotation;
    ASSERT_NE(ZelSceneRotationConstruct(&rotation, 1, 1, 0, 0, 0, 1, ZelAllocatorGetDefault()), nullptr);
    float in[4] = {2, 1, 0, 1}, out[4];
    /* Angle 0 copies the point. */
    rotation.ops->transformPoint(&rotation, in, out);
    EXPECT_FLOAT_EQ(out[0], 2);
    EXPECT_FLOAT_EQ(out[1], 1);
    /* 90° about the pivot (1, 1): the node's (1, 2) shows at the parent's (0, 1)... and back. */
    ZelSceneRotationSetAngle(&rotation, 90);
    float parent[4] = {0, 1, 0, 1};
    // Applies the inverse rotation: (0, 1) is (-1, 0) from the pivot, turning back by 90° gives
    // (0, 1), and adding the pivot gives (1, 2).
    rotation.ops->transformPoint(&rotation, parent, out);
    EXPECT_NEAR(out[0], 1, 1e-5);
    EXPECT_NEAR(out[1], 2, 1e-5);
    ZelSceneRotationDestruct(&rotation);

    ZelSceneMatrixTransform matrix;
    const double linear[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    ASSERT_NE(ZelSceneMatrixTransformConstruct(&matrix, 10, 0, 0, linear, ZelAllocatorGetDefault()), nullptr);
    float p[4] = {12, 4, 0, 1};
    // Undoes the translation first and then the scale: (12 - 10, 4) / 2 = (1, 2).
    matrix.ops->transformPoint(&matrix, p, out);
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 2);
    ZelSceneMatrixTransformDestruct(&matrix);
}

TEST(SceneViewportTest, CameraFitAndPickRay)
{
    struct Case
    {
        uint8_t fit;
        double halfWidth, halfHeight;
    };
    // The view is 16 by 9 on a square target. With fit set, the larger half extent, 8, is used
    // both ways and the whole view shows; without it the smaller, 4.5, fills the target and the
    // sides are cut.
    for (const Case& c : {Case{1, 8, 8}, Case{0, 4.5, 4.5}})
    {
        ZelSceneCamera camera = {16, 9, -1, 1, c.fit, 1, 0, 0};
        ZelSceneCameraDerive_(&camera, 400, 400);
        EXPECT_DOUBLE_EQ(camera.halfWidth, c.halfWidth);
        EXPECT_DOUBLE_EQ(camera.halfHeight, c.halfHeight);
    }
    ZelSharedPtr handle;
    ASSERT_NE(ZelSceneViewportConstruct(&handle, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(handle.object);
    ZelSceneViewportSetRect(viewport, 100, 50, 500, 450);
    ZelSceneViewportSetOrthographic(viewport, 16, 9, -1, 1, ZEL_TRUE);
    float nearPoint[3], farPoint[3];
    ZelSceneViewportPickRay_(viewport, 100, 50, nearPoint, farPoint);
    // The rectangle's top left corner maps to x = -8 and y = +8: pointer y grows downwards, scene
    // y upwards. A near distance of -1 puts the near point at z = +1.
    EXPECT_FLOAT_EQ(nearPoint[0], -8);
    EXPECT_FLOAT_EQ(nearPoint[1], 8);
    EXPECT_FLOAT_EQ(nearPoint[2], 1);
    EXPECT_FLOAT_EQ(farPoint[2], -1);
    struct GlCase
    {
        ZelSceneViewportRect rect;
        uint32_t sceneHeight;
        float scale;
        int32_t expected[4];
    };
    // GL counts y from the bottom, so the lower edge is scene height minus rect bottom, then
    // scaled: (200 - 100) * 1.5 = 150, and 100 - 70 = 30. Width and height are scaled as well.
    for (const GlCase& c : {GlCase{{0, 0, 100, 100}, 200, 1.5f, {0, 150, 150, 150}},
                            GlCase{{10, 20, 60, 70}, 100, 1.0f, {10, 30, 50, 50}}})
    {
        int32_t gl[4];
        ZelSceneViewportGlRect_(&c.rect, c.sceneHeight, c.scale, gl);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(gl[i], c.expected[i]) << i;
    }
    ZelSharedPtrDestruct(&handle);
}

/* The viewport's root carries the camera: a pointer must land on what the camera shows there. */
ZelBool PickNearCentre(ZelSceneNode*, const float* nearPoint, const float*, float* t, uint32_t*, uint32_t*,
                       float*)
{
    // The near point arrives in the root's coordinates, so the probe is hit only if the camera
    // transform was applied to the ray.
    if (fabsf(nearPoint[0] - 400) > 5 || fabsf(nearPoint[1] - 300) > 5)
        return ZEL_FALSE;
    *t = 0.5f;
    return ZEL_TRUE;
}

TEST(SceneViewportTest, PointerEventsPickThroughTheRootTransform)
{
    const ZelSceneNodeOps ops = {nullptr, nullptr, nullptr, PickNearCentre, ProbeEvent};
    Probe probe;
    ZelSceneNodeConstruct(&probe.base, &ops);
    ZelSharedPtr handle;
    ASSERT_NE(ZelSceneViewportConstruct(&handle, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(handle.object);
    ZelSceneViewportSetRect(viewport, 0, 0, 200, 100);
    // The view has the size of the rectangle, so one pixel is one unit and the middle, (100, 50),
    // looks at the camera's target.
    ZelSceneViewportSetOrthographic(viewport, 200, 100, -10, 10, ZEL_TRUE);
    ZelSceneLookAt camera;
    ASSERT_NE(ZelSceneLookAtConstruct(&camera, 400, 300, 0, 400, 300, -1, 0, 1, 0, ZelAllocatorGetDefault()),
              nullptr);
    viewport->root.base.transform = &camera;
    ASSERT_TRUE(ZelSceneGroupAddChild(&viewport->root, &probe.base));
    EXPECT_TRUE(ZelSceneViewportPointerEvent(&handle, 100, 50, nullptr)) << "the camera looks at (400, 300)";
    EXPECT_EQ(probe.events, 1);
    // Ninety pixels left of the middle is x = 310, well outside the 5 units around 400, so no
    // event is delivered and the count stays at 1.
    EXPECT_FALSE(ZelSceneViewportPointerEvent(&handle, 10, 50, nullptr));
    EXPECT_EQ(probe.events, 1);
    ZelSceneGroupRemoveChild(&viewport->root, &probe.base);
    // The root only points to the camera, so the link is cleared before the camera is destructed
    // and the viewport is torn down.
    viewport->root.base.transform = nullptr;
    ZelSceneLookAtDestruct(&camera);
    ZelSharedPtrDestruct(&handle);
}
}
}
