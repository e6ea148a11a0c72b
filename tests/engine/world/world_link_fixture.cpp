/*
 * Builds small worlds with known leaf boxes, places spheres, lights and cameras in them, and reads
 * back which leaves they are tied to or which are visible. A tie joins one object to one leaf and
 * sits in two lists at once, so the checks can read it from either side. Helpers only set up
 * frames and objects; ties and visible leaves appear once the caller has added the object to a
 * world and synced the frames. Geometries and rasters made here are kept by the fixture and
 * released in its teardown, while instances, lights, cameras and frames are left to the caller.
 */
#include "tests/engine/world/world_link_fixture.h"

#include <algorithm>
#include <cmath>

#include "engine/core/rasters.h"
#include "engine/world/world_link_module.h"

namespace {

TestLeaf Box(const Vec3& min, const Vec3& max) {
    TestLeaf leaf;
    leaf.boxMin = min;
    leaf.boxMax = max;
    return leaf;
}

// The list is circular and head is a sentinel, so an empty list yields an empty vector. The flag
// must match the list walked: a tie has a separate node for each list, and the wrong conversion
// would give a bad tie pointer.
std::vector<SectorTie*> TiesOf(LinkNode* head, bool objectLinks) {
    std::vector<SectorTie*> ties;
    for (LinkNode* node = head->next; node != head; node = node->next) {
        ties.push_back(objectLinks ? SectorTieOfObjectLink(node) : SectorTieOfSectorLink(node));
    }
    return ties;
}

}  // namespace

TestWorld TwoPlaneWorld() {
    TestWorld world;
    TestSector right =
        TestPlane(4, 10.0f, 10.0f, 10.0f, TestLeafSector(Box({9, 0, 0}, {20, 10, 20})),
                  TestLeafSector(Box({9, 10, 0}, {20, 20, 20})));
    // The values are the plane, how far the left side reaches, and where the right side starts;
    // the leaf boxes must agree with them. A box from x 9.25 to 9.75 is wholly left of 10 but
    // passes 9, so it reaches the right side too.
    world.root =
        TestPlane(0, 10.0f, 11.0f, 9.0f, TestLeafSector(Box({0, 0, 0}, {11, 20, 20})), right);
    return world;
}

TestWorld FourLeafWorld() {
    TestWorld world;
    TestSector left =
        TestPlane(4, 10.0f, 10.0f, 10.0f, TestLeafSector(Box({0, 0, 0}, {10, 10, 10})),
                  TestLeafSector(Box({0, 10, 0}, {10, 20, 10})));
    TestSector right =
        TestPlane(4, 10.0f, 10.0f, 10.0f, TestLeafSector(Box({10, 0, 0}, {20, 10, 10})),
                  TestLeafSector(Box({10, 10, 0}, {20, 20, 10})));
    // All three values are 10, so the sides meet without an overlap band.
    world.root = TestPlane(0, 10.0f, 10.0f, 10.0f, left, right);
    return world;
}

void WorldLinkTest::SetUp() {
    WorldTest::SetUp();
    // The first blocks of the free lists used here, which then stay.
    const Vec3 origin{0.0f, 0.0f, 0.0f};
    ModelSetDestroy(ModelSetCreateSphere(&origin, 1.0f));
    LightDestroy(LightCreate(LightTypePoint));
}

void WorldLinkTest::TearDown() {
    for (Geometry* geometry : geometries_)
        GeometryDestroy(geometry);
    for (Raster* raster : rasters_)
        RasterDestroy(raster);
    WorldTest::TearDown();
}

ModelInstance* WorldLinkTest::Instance(const Vec3& centre, float radius, uint32_t geometryFlags) {
    Geometry* geometry = GeometryCreateEmpty(radius);
    // ASSERT_NE needs a function returning void, so helpers that return a value use EXPECT_NE.
    EXPECT_NE(geometry, nullptr);
    GeometrySetFormatFlags(geometry, geometryFlags);
    geometries_.push_back(geometry);
    ModelInstance* instance = ModelInstanceCreate();
    EXPECT_NE(instance, nullptr);
    ModelInstanceSetGeometry(instance, geometry, 0);
    Frame* frame = FrameCreate();
    MoveTo(frame, centre);
    ModelInstanceSetFrame(instance, frame);
    return instance;
}

Light* WorldLinkTest::PlacedLight(uint32_t type, const Vec3& position, float radius) {
    Light* light = LightCreate(type);
    EXPECT_NE(light, nullptr);
    Frame* frame = FrameCreate();
    MoveTo(frame, position);
    LightSetFrame(light, frame);
    LightSetRadius(light, radius);
    return light;
}

void WorldLinkTest::MoveTo(Frame* frame, const Vec3& position) {
    // Replacing makes the position absolute, so repeated moves do not add up.
    FrameTranslate(frame, &position, CombineReplace);
}

std::vector<WorldSector*> WorldLinkTest::TiedLeaves(ModelInstance* instance) {
    std::vector<WorldSector*> leaves;
    ModelInstanceForAllWorldSectors(
        instance,
        [](WorldSector* sector, void* data) {
            static_cast<std::vector<WorldSector*>*>(data)->push_back(sector);
            // Returning the sector keeps the walk going; null would end it.
            return sector;
        },
        &leaves);
    return leaves;
}

std::vector<WorldSector*> WorldLinkTest::TiedLeaves(Light* light) {
    std::vector<WorldSector*> leaves;
    for (SectorTie* tie : TiesOf(&light->ties, true))
        leaves.push_back(tie->sector);
    return leaves;
}

// Gathers the ties once from the leaves and once from the objects, then compares the two sets.
// Each object tied in the world must be passed in, or its ties turn up on the leaf side only and
// the check fails.
void WorldLinkTest::ExpectTiesConsistent(World* world, const std::vector<ModelInstance*>& instances,
                                         const std::vector<Light*>& lights) {
    std::vector<SectorTie*> inLeaves;
    for (WorldSector* leaf : Leaves(world)) {
        for (LinkNode* head : {&leaf->collisionInstances, &leaf->otherInstances, &leaf->lights}) {
            for (SectorTie* tie : TiesOf(head, false)) {
                EXPECT_EQ(tie->sector, leaf);
                // The object pointer has no type of its own, so the list it was found in decides
                // the cast.
                const bool lightList = head == &leaf->lights;
                if (lightList) {
                    EXPECT_EQ(static_cast<Light*>(tie->object)->object.header.type,
                              ObjectTypeLight);
                } else {
                    auto* instance = static_cast<ModelInstance*>(tie->object);
                    EXPECT_EQ(head == &leaf->collisionInstances,
                              (instance->object.header.flags & ModelInstanceCollision) != 0);
                }
                inLeaves.push_back(tie);
            }
        }
    }
    std::vector<SectorTie*> inObjects;
    for (ModelInstance* instance : instances) {
        for (SectorTie* tie : TiesOf(&instance->tieList, true)) {
            EXPECT_EQ(tie->object, instance);
            inObjects.push_back(tie);
        }
    }
    for (Light* light : lights) {
        for (SectorTie* tie : TiesOf(&light->ties, true)) {
            EXPECT_EQ(tie->object, light);
            inObjects.push_back(tie);
        }
    }
    // The two walks meet the ties in different orders, so both are sorted by address before
    // comparing.
    std::sort(inLeaves.begin(), inLeaves.end());
    std::sort(inObjects.begin(), inObjects.end());
    // Catches a tie found twice among the leaf lists, which equal vectors alone would not rule
    // out.
    EXPECT_EQ(std::adjacent_find(inLeaves.begin(), inLeaves.end()), inLeaves.end());
    EXPECT_EQ(inLeaves, inObjects);
}

FrustumPlane WorldLinkTest::Plane(const Vec3& normal, float distance) {
    FrustumPlane plane{};
    plane.normal = normal;
    plane.distance = distance;
    // A normal of (1, 0, 0) gives 1, 1, 1 and (-1, 0, 0) gives 0, 1, 1, which selects the box
    // corner least far along the normal. signbit counts -0.0 as negative.
    plane.selectors[0] = std::signbit(normal.x) ? 0 : 1;
    plane.selectors[1] = std::signbit(normal.y) ? 0 : 1;
    plane.selectors[2] = std::signbit(normal.z) ? 0 : 1;
    return plane;
}

// Call this after the frame sync and before CameraCollectVisibleSectors, which reads these fields.
void WorldLinkTest::SeeEverything(Camera* camera) {
    for (FrustumPlane& plane : camera->frustumPlanes)
        plane = Plane(Vec3{0.0f, 0.0f, 1.0f}, 1e6f);
    // The maximum corner comes first; swapped, the box would be inverted.
    camera->frustumBox = BBox{{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
}

Camera* WorldLinkTest::RenderingCamera(const Vec3& position) {
    Camera* camera = CameraCreate();
    EXPECT_NE(camera, nullptr);
    Raster* image = RasterCreate(64, 48, 0, RasterTypeCamera);
    Raster* depth = RasterCreate(64, 48, 0, RasterTypeZBuffer);
    rasters_.push_back(image);
    rasters_.push_back(depth);
    CameraSetFrameBuffer(camera, image);
    CameraSetDepthBuffer(camera, depth);
    const Vec2 window{4.0f, 4.0f};
    CameraSetViewWindow(camera, &window);
    CameraSetFarClip(camera, 100.0f);
    Frame* frame = FrameCreate();
    MoveTo(frame, position);
    CameraSetFrame(camera, frame);
    return camera;
}

std::vector<WorldSector*> WorldLinkTest::Visible(Camera* camera) {
    std::vector<WorldSector*> leaves;
    CameraForAllVisibleSectors(
        camera,
        [](WorldSector* sector, void* data) {
            static_cast<std::vector<WorldSector*>*>(data)->push_back(sector);
            return sector;
        },
        &leaves);
    return leaves;
}
