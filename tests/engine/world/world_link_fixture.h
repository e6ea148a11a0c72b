// Known worlds and helpers for the world-link, lighting and render tests: a world of two
// planes (an overlap band on the first) and one of four leaves, instances and lights
// placed on frames, and the check that every tie is in one leaf list and one object list.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/cameras.h"
#include "engine/world/geometry.h"
#include "engine/world/lights.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_link.h"
#include "tests/engine/world/world_test_fixture.h"

// Leaves of the two-plane world, in tree order: the plane x = 10 (its left side reaches
// x 11, its right side starts at x 9) splits off L (x 0-11); the plane y = 10 splits the
// right side into R1 (y 0-10) and R2 (y 10-20). Every leaf spans 0-20 where not split.
enum TwoPlaneLeaf { LeafL, LeafR1, LeafR2 };
TestWorld TwoPlaneWorld();
// The four-leaf world: x = 10, then y = 10 on each side: A (x 0-10, y 0-10), B (x 0-10,
// y 10-20), C (x 10-20, y 0-10), D (x 10-20, y 10-20); z 0-10.
TestWorld FourLeafWorld();

class WorldLinkTest : public WorldTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A geometry without vertices whose morph target 0 has the radius (flags as given),
    // on a new frame at centre; the caller's reference is kept by the test.
    ModelInstance* Instance(const Vec3& centre, float radius, uint32_t geometryFlags = 0);
    // A light of the type on a new frame at position.
    Light* PlacedLight(uint32_t type, const Vec3& position, float radius);
    static void MoveTo(Frame* frame, const Vec3& position);
    // The leaves the object is tied to, newest tie first.
    static std::vector<WorldSector*> TiedLeaves(ModelInstance* instance);
    static std::vector<WorldSector*> TiedLeaves(Light* light);
    // Every tie of the world's leaves is in exactly one leaf list and in its object's
    // list, and every tie of the objects given is in a leaf list of its sector.
    static void ExpectTiesConsistent(World* world, const std::vector<ModelInstance*>& instances,
                                     const std::vector<Light*>& lights);
    // Six planes that keep every leaf and a frustum box around everything.
    static void SeeEverything(Camera* camera);
    // A plane as the camera builds it: the selectors from the normal's signs.
    static FrustumPlane Plane(const Vec3& normal, float distance);
    // A camera with frame-buffer and depth rasters on a new frame at position (looking
    // along +z), with a wide view window and far clip.
    Camera* RenderingCamera(const Vec3& position);
    static std::vector<WorldSector*> Visible(Camera* camera);

    std::vector<Geometry*> geometries_;
    std::vector<Raster*> rasters_;
};
