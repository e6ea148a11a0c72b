// The intersection queries: the line walk on hand-built trees, the queries of every
// type on random worlds with collision trees against brute force over the same
// triangles and instances, the degenerate and refused queries, and callbacks that stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/world/collision.h"
#include "tests/engine/world/world_link_fixture.h"
#include "tests/support/world/collision_trees.h"

namespace {

// Sets only the bounds, so the leaf keeps TestLeaf's defaults for the rest. That is enough for
// tests that look at which leaves are visited and never at triangles.
TestLeaf BoxLeaf(const Vec3& min, const Vec3& max) {
    TestLeaf leaf;
    leaf.boxMin = min;
    leaf.boxMax = max;
    return leaf;
}

// Two leaves split on x at 5: the left side reaches x = left, the right side starts at
// x = right; both span 0-10 on y and z.
TestWorld SplitWorld(float left, float right) {
    TestWorld world;
    // The first two arguments are the axis (0, x) and the split value; then come the left and
    // right limits and the left and right children. With left = 6 and right = 4 the boxes cover
    // 0-6 and 4-10, so x from 4 to 6 belongs to both. With both at 5 they only touch.
    world.root = TestPlane(0, 5.0f, left, right, TestLeafSector(BoxLeaf({0, 0, 0}, {left, 10, 10})),
                           TestLeafSector(BoxLeaf({right, 0, 0}, {10, 10, 10})));
    return world;
}

struct Visit {
    WorldSector* leaf;
    Line segment;
};

// The walk's `first` argument doubles as the collector. Returning it, which is non-null, keeps the
// walk going. The segment is stored by value, so a visit stays readable after the callback has
// returned.
void* RecordVisit(void* first, WorldSector* leaf, const Line* segment, void* /*data*/) {
    static_cast<std::vector<Visit>*>(first)->push_back(Visit{leaf, *segment});
    return first;
}

class CollisionTest : public WorldLinkTest {
  protected:
    // The tests call this once and drop the result just before the query under test. The record
    // they read afterwards then comes from that query and not from earlier work.
    static ErrorRecord Error() { return TakeError(); }
};

// --- The line walk -------------------------------------------------------------------

struct WalkCase {
    const char* what;
    // The left child owns x up to `left` and the right child x from `right` on. When `left` is
    // greater than `right`, the range between them is the band that both own.
    float left, right;  // the plane's two values
    float startX, endX;
    // Leaves visited (0 left, 1 right) with the x range of their part.
    std::vector<std::pair<int, std::pair<float, float>>> visits;
};

// Each child gets the part of the line on its own side, so in the band the parts overlap. From 8
// to 2 with L = 6 and R = 4, the right leaf gets 8 to 4 and the left leaf 6 to 2. With both ends
// in the band each leaf gets the whole line, and only the order differs: from 4.5 to 5.8 the right
// leaf comes first, from 5.8 to 4.5 the left one.
const WalkCase kWalkCases[] = {
    {"inside the left leaf", 5, 5, 1, 4, {{0, {1, 4}}}},
    {"L = R = 5, from 8 to 2", 5, 5, 8, 2, {{1, {8, 5}}, {0, {5, 2}}}},
    {"L = R = 5, from 2 to 8", 5, 5, 2, 8, {{0, {2, 5}}, {1, {5, 8}}}},
    // Overlap: the left side reaches 6, the right side starts at 4.
    {"both ends in the band, the start farther from L",
     6,
     4,
     4.5f,
     5.8f,
     {{1, {4.5f, 5.8f}}, {0, {4.5f, 5.8f}}}},
    {"both ends in the band, the start nearer L",
     6,
     4,
     5.8f,
     4.5f,
     {{0, {5.8f, 4.5f}}, {1, {5.8f, 4.5f}}}},
    {"crossing L from above, both above R", 6, 4, 7, 5, {{1, {7, 5}}, {0, {6, 5}}}},
    {"crossing L from below, both above R", 6, 4, 5, 7, {{0, {5, 6}}, {1, {5, 7}}}},
    {"crossing R from below, both below L", 6, 4, 3, 5, {{0, {3, 5}}, {1, {4, 5}}}},
    {"crossing R from above, both below L", 6, 4, 5, 3, {{1, {5, 4}}, {0, {5, 3}}}},
    {"crossing both from above", 6, 4, 8, 2, {{1, {8, 4}}, {0, {6, 2}}}},
    {"crossing both from below", 6, 4, 2, 8, {{0, {2, 6}}, {1, {4, 8}}}},
};

TEST_F(CollisionTest, TheLineWalkVisitsLeavesInLineOrderWithTheirParts) {
    for (const WalkCase& c : kWalkCases) {
        SCOPED_TRACE(c.what);
        World* world = ReadWorld(SplitWorld(c.left, c.right));
        ASSERT_NE(world, nullptr);
        // Index 0 must be the left leaf and index 1 the right one, since the visits in the table
        // refer to the leaves by these numbers.
        const std::vector<WorldSector*> leaves = Leaves(world);
        // y and z change along the line too, so that the cut points are checked on them.
        const Line line{{c.startX, 2, 3}, {c.endX, 8, 6}};
        std::vector<Visit> visits;
        // A walk that runs to its end returns the world.
        EXPECT_EQ(WorldLineWalk(world, &line, RecordVisit, &visits, nullptr), world);
        ASSERT_EQ(visits.size(), c.visits.size());
        for (size_t i = 0; i < visits.size(); ++i) {
            EXPECT_EQ(visits[i].leaf, leaves[static_cast<size_t>(c.visits[i].first)]) << i;
            EXPECT_FLOAT_EQ(visits[i].segment.start.x, c.visits[i].second.first) << i;
            EXPECT_FLOAT_EQ(visits[i].segment.end.x, c.visits[i].second.second) << i;
            // Each part lies on the whole line: y and z follow x.
            for (const Vec3& p : {visits[i].segment.start, visits[i].segment.end}) {
                // The fraction of the whole line at which this x lies. From 8 to 2 with a cut at x
                // = 5 it is 0.5, so y must be 5 and z 4.5. The start and end x differ in every
                // case of the table, so the division is never by zero.
                const float t = (p.x - c.startX) / (c.endX - c.startX);
                EXPECT_NEAR(p.y, 2 + 6 * t, 1e-4f);
                EXPECT_NEAR(p.z, 3 + 3 * t, 1e-4f);
            }
        }
        // A leaf function returning null ends the walk.
        int calls = 0;
        // A second walk over the same line, with a counter as `first`. In the cases that list two
        // visits, a count of 1 shows that the null really cut the walk short.
        WorldLineWalk(
            world, &line,
            [](void* first, WorldSector*, const Line*, void*) -> void* {
                ++*static_cast<int*>(first);
                return nullptr;
            },
            &calls, nullptr);
        EXPECT_EQ(calls, 1);
        WorldDestroy(world);
    }
}

// --- Sector queries ------------------------------------------------------------------

std::vector<WorldSector*> SectorsMet(World* world, Intersection* query, int stopAfter = -1) {
    struct Record {
        std::vector<WorldSector*> sectors;
        int stopAfter;
    } record{{}, stopAfter};
    // The result must be non-null even when the callback stopped the query or a negative radius
    // was refused. A type that is not answered returns null, so such queries have to be made
    // directly and not through this helper.
    EXPECT_NE(WorldForAllSectorIntersections(
                  world, query,
                  [](Intersection*, WorldSector* sector, void* data) -> WorldSector* {
                      auto* r = static_cast<Record*>(data);
                      r->sectors.push_back(sector);
                      // The size is compared after the push, so stopAfter = 1 records one sector
                      // and then returns null.
                      return static_cast<int>(r->sectors.size()) == r->stopAfter ? nullptr : sector;
                  },
                  &record),
              nullptr);
    return record.sectors;
}

Intersection PointQuery(const Vec3& p) {
    Intersection q{};
    q.type = IntersectionTypePoint;
    q.point = p;
    return q;
}
Intersection LineQuery(const Vec3& s, const Vec3& e) {
    Intersection q{};
    q.type = IntersectionTypeLine;
    q.line = Line{s, e};
    return q;
}
Intersection SphereQuery(const Vec3& c, float r) {
    Intersection q{};
    q.type = IntersectionTypeSphere;
    q.sphere = Sphere{c, r};
    return q;
}
Intersection BoxQuery(const Vec3& min, const Vec3& max) {
    Intersection q{};
    q.type = IntersectionTypeBox;
    // BBox lists max before min, the reverse of this function's parameters. Passing them in
    // parameter order would build an inverted box.
    q.box = BBox{max, min};
    return q;
}
// The query only points at the instance. The instance has to stay alive for as long as the query
// is used, and the test still has to destroy it.
Intersection InstanceQuery(ModelInstance* instance) {
    Intersection q{};
    q.type = IntersectionTypeModelInstance;
    q.instance = instance;
    return q;
}

TEST_F(CollisionTest, SectorQueriesByType) {
    World* world = ReadWorld(TwoPlaneWorld());
    ASSERT_NE(world, nullptr);
    const std::vector<WorldSector*> leaves = Leaves(world);
    // A point: the leaves whose side of each plane holds it; in the overlap band both.
    Intersection point = PointQuery({5, 5, 5});
    EXPECT_EQ(SectorsMet(world, &point), (std::vector<WorldSector*>{leaves[LeafL]}));
    // With y = 15 the point is on the R2 side of the second plane, and x = 10 lies in the overlap
    // band of the first, so L and R2 both hold it while R1 does not.
    point = PointQuery({10, 15, 5});
    EXPECT_EQ(SectorsMet(world, &point),
              (std::vector<WorldSector*>{leaves[LeafL], leaves[LeafR2]}));
    // A sphere does not narrow the walk: every leaf, even for radius 0.
    Intersection sphere = SphereQuery({15, 5, 5}, 0);
    EXPECT_EQ(SectorsMet(world, &sphere), leaves);
    // A line in the order of the line.
    Intersection line = LineQuery({18, 15, 5}, {2, 5, 5});
    EXPECT_EQ(SectorsMet(world, &line),
              (std::vector<WorldSector*>{leaves[LeafR2], leaves[LeafR1], leaves[LeafL]}));
    // An instance: the leaves it is tied to, in its tie list's order.
    ModelInstance* instance = Instance({10, 10, 5}, 2);
    // An instance query works from the instance's ties to leaves. The tests keep one order
    // throughout: add the instance, sync the dirty frames, then query.
    WorldAddModelInstance(world, instance);
    FrameSyncDirty();
    Intersection byInstance = InstanceQuery(instance);
    EXPECT_EQ(SectorsMet(world, &byInstance), TiedLeaves(instance));
    // Without this count the comparison above would also pass if both lists were empty.
    EXPECT_EQ(TiedLeaves(instance).size(), 3u);
    // Boxes are not answered.
    Intersection box = BoxQuery({1, 1, 1}, {2, 2, 2});
    Error();
    // Made directly because SectorsMet expects a non-null answer, while an unanswered type gives
    // null.
    EXPECT_EQ(WorldForAllSectorIntersections(
                  world, &box, [](Intersection*, WorldSector* s, void*) { return s; }, nullptr),
              nullptr);
    const ErrorRecord error = Error();
    EXPECT_EQ(error.pluginId, ErrorPluginWorld);
    EXPECT_EQ(error.code, WorldErrorIntersectionType);
    ModelInstanceDestroy(instance);
    WorldDestroy(world);
}

TEST_F(CollisionTest, SectorQueriesStopAndRefuseANegativeRadius) {
    World* world = ReadWorld(TwoPlaneWorld());
    ModelInstance* instance = Instance({10, 10, 5}, 2);
    WorldAddModelInstance(world, instance);
    FrameSyncDirty();
    // Each of these queries meets at least two leaves when left to run: the point lies in the
    // overlap band, the line crosses all three leaves, the sphere is not narrowed and the instance
    // has three ties. Stopping at one is therefore a real stop.
    Intersection queries[] = {PointQuery({10, 15, 5}), LineQuery({18, 15, 5}, {2, 5, 5}),
                              SphereQuery({5, 5, 5}, 1), InstanceQuery(instance)};
    for (Intersection& query : queries) {
        SCOPED_TRACE(query.type);
        EXPECT_EQ(SectorsMet(world, &query, 1).size(), 1u);
    }
    Intersection negative = SphereQuery({5, 5, 5}, -1);
    Error();
    // A refused radius reaches no sector, yet the query still answers non-null, which SectorsMet
    // checks on the way.
    EXPECT_TRUE(SectorsMet(world, &negative).empty());
    const ErrorRecord error = Error();
    EXPECT_EQ(error.pluginId, ErrorPluginCommon);
    EXPECT_EQ(error.code, ErrorInvalidParameter);
    ModelInstanceDestroy(instance);
    WorldDestroy(world);
}

// --- Instance queries ----------------------------------------------------------------

struct InstanceHit {
    WorldSector* sector;
    ModelInstance* instance;
    // Its meaning depends on the query type: the position of the centre's projection along a line,
    // a distance over a radius or a sum of radii for points and spheres, and 0 for boxes.
    float parameter;
};

struct InstanceRecord {
    std::vector<InstanceHit> hits;
    int stopAfter = -1;
};

// Returning the instance asks for the next hit; returning null on hit number stopAfter ends the
// query.
ModelInstance* RecordInstance(Intersection*, WorldSector* sector, ModelInstance* instance,
                              float parameter, void* data) {
    auto* record = static_cast<InstanceRecord*>(data);
    record->hits.push_back(InstanceHit{sector, instance, parameter});
    return static_cast<int>(record->hits.size()) == record->stopAfter ? nullptr : instance;
}

std::vector<InstanceHit> InstancesMet(World* world, Intersection* query, int stopAfter = -1) {
    InstanceRecord record;
    record.stopAfter = stopAfter;
    // The query answers the world whether it ran through, was stopped by the callback or refused
    // its shape. Types it does not know answer null and must not go through this helper.
    EXPECT_EQ(WorldForAllModelInstanceIntersections(world, query, RecordInstance, &record), world);
    return record.hits;
}

TEST_F(CollisionTest, InstanceQueriesOnTheTwoPlaneWorld) {
    World* world = ReadWorld(TwoPlaneWorld());
    const std::vector<WorldSector*> leaves = Leaves(world);
    // Tied to L, R1 and R2; its centre projects on the line at x = 10.
    ModelInstance* big = Instance({10, 10, 5}, 2);
    ModelInstance* small = Instance({5, 5, 5}, 1);
    ModelInstance* ghost = Instance({15, 5, 5}, 1);
    ghost->object.header.flags = ModelInstanceRender;  // no collision flag
    for (ModelInstance* instance : {big, small, ghost})
        WorldAddModelInstance(world, instance);
    FrameSyncDirty();

    // A line through all three leaves meets the big instance once, at its centre's
    // parameter, and never the one without collision flag.
    Intersection line = LineQuery({18, 10, 5}, {2, 10, 5});
    std::vector<InstanceHit> hits = InstancesMet(world, &line);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].instance, big);
    // The line runs from x = 18 to x = 2, a length of 16. The centre at x = 10 is 8 along it, so
    // the parameter is 8 / 16 = 0.5.
    EXPECT_FLOAT_EQ(hits[0].parameter, 0.5f);
    // A line starting inside a sphere, its centre behind the start: met, parameter < 0.
    line = LineQuery({5.5f, 5, 5}, {8, 5, 5});
    hits = InstancesMet(world, &line);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].instance, small);
    EXPECT_NEAR(hits[0].parameter, -0.2f, 1e-3f);
    // A point inside a sphere: distance / radius; at exactly the radius: not met.
    Intersection point = PointQuery({5, 5.5f, 5});
    hits = InstancesMet(world, &point);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].parameter, 0.5f, 1e-3f);
    point = PointQuery({5, 6, 5});
    EXPECT_TRUE(InstancesMet(world, &point).empty());
    // A sphere: distance of the centres over the sum of the radii.
    Intersection sphere = SphereQuery({5, 7, 5}, 2);
    hits = InstancesMet(world, &sphere);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].parameter, 2.0f / 3.0f, 1e-3f);
    // A box overlapping the small instance's box strictly.
    Intersection box = BoxQuery({5.5f, 5.5f, 5.5f}, {8, 8, 8});
    hits = InstancesMet(world, &box);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].instance, small);
    EXPECT_EQ(hits[0].parameter, 0.0f);
    box = BoxQuery({6, 6, 6}, {8, 8, 8});  // touching only
    EXPECT_TRUE(InstancesMet(world, &box).empty());
    // An instance: the others whose spheres overlap its own, never itself.
    ModelInstance* near = Instance({7, 7, 5}, 2.5f);
    WorldAddModelInstance(world, near);
    FrameSyncDirty();
    Intersection byInstance = InstanceQuery(near);
    hits = InstancesMet(world, &byInstance);
    std::set<ModelInstance*> met;
    for (const InstanceHit& hit : hits)
        met.insert(hit.instance);
    EXPECT_EQ(met, (std::set<ModelInstance*>{big, small}));
    // The set shows which instances were met, the count that none came twice although big is tied
    // to several leaves.
    EXPECT_EQ(hits.size(), 2u);
    // An instance tied nowhere finds nothing.
    WorldRemoveModelInstance(world, near);
    EXPECT_TRUE(InstancesMet(world, &byInstance).empty());
    // Instances are destroyed before the world they were added to, here and in the other tests.
    for (ModelInstance* instance : {big, small, ghost, near})
        ModelInstanceDestroy(instance);
    WorldDestroy(world);
}

// An instance is reported once per query by its stamp of the last query that tested it:
// a query exactly 65,536 queries after the one that last tested it still meets it.
TEST_F(CollisionTest, NoQueryMissesAHitWhateverTheQueriesBefore) {
    World* world = ReadWorld(TwoPlaneWorld());
    ModelInstance* small = Instance({5, 5, 5}, 1);
    WorldAddModelInstance(world, small);
    FrameSyncDirty();
    Intersection point = PointQuery({5, 5.5f, 5});
    // This query tests the instance and so leaves its stamp on it. The rest of the test depends on
    // no other query testing it until the last one.
    ASSERT_EQ(InstancesMet(world, &point).size(), 1u);
    // Queries that test nothing (a point in another leaf), then the one that meets it.
    Intersection elsewhere = PointQuery({15, 15, 5});
    // The count has to be exactly 65,535: the query after the loop is then number 65,536 after the
    // stamping one, where a 16-bit query counter is back at the same value. One round more or less
    // would not hit that case.
    for (int32_t i = 0; i < 65535; ++i) {
        InstanceRecord record;
        WorldForAllModelInstanceIntersections(world, &elsewhere, RecordInstance, &record);
        ASSERT_TRUE(record.hits.empty());
    }
    const std::vector<InstanceHit> hits = InstancesMet(world, &point);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].instance, small);
    ModelInstanceDestroy(small);
    WorldDestroy(world);
}

TEST_F(CollisionTest, InstanceQueriesRefuseNegativeBoxesAndStop) {
    World* world = ReadWorld(TwoPlaneWorld());
    std::vector<ModelInstance*> instances;
    // The three spheres of radius 2 overlap each other closely, so each query below meets at least
    // two of them. The query by instances[0] leaves out that instance and still has the other two.
    for (const Vec3& c : {Vec3{3, 3, 3}, Vec3{4, 4, 3}, Vec3{3.5f, 4, 3.5f}})
        instances.push_back(Instance(c, 2));
    for (ModelInstance* instance : instances)
        WorldAddModelInstance(world, instance);
    FrameSyncDirty();
    // Every type stops at the first null.
    Intersection stopping[] = {PointQuery({3.5f, 3.5f, 3}), LineQuery({1, 3.5f, 3}, {8, 3.5f, 3}),
                               SphereQuery({3.5f, 3.5f, 3}, 1), BoxQuery({2, 2, 2}, {5, 5, 5}),
                               InstanceQuery(instances[0])};
    for (Intersection& query : stopping) {
        SCOPED_TRACE(query.type);
        // One hit when told to stop, and two or more on the same query when not: together they
        // show that the null ended it, not a lack of candidates.
        EXPECT_EQ(InstancesMet(world, &query, 1).size(), 1u);
        EXPECT_GE(InstancesMet(world, &query).size(), 2u);
    }
    // Boxes reaching below 0, and negative radii: an error and no call.
    struct Refused {
        Intersection query;
        int32_t pluginId;
        uint32_t code;
    };
    // The lower bound decides, not the centre: a sphere at x = 0.05 with radius 0.15 reaches down
    // to -0.1 and is refused although its centre is positive. A negative radius is reported under
    // the common plugin id instead of the world's.
    const Refused refused[] = {
        {SphereQuery({0.05f, 3, 3}, 0.15f), ErrorPluginWorld, WorldErrorNegativeCoordinate},
        {BoxQuery({-0.1f, 2, 2}, {5, 5, 5}), ErrorPluginWorld, WorldErrorNegativeCoordinate},
        {SphereQuery({3, 3, 3}, -1), ErrorPluginCommon, ErrorInvalidParameter},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.query.type);
        Intersection query = r.query;
        Error();
        EXPECT_TRUE(InstancesMet(world, &query).empty());
        const ErrorRecord error = Error();
        EXPECT_EQ(error.pluginId, r.pluginId);
        EXPECT_EQ(error.code, r.code);
    }
    // Other types are not answered.
    Intersection unknown{};
    // A type value that none of the query types tested here uses. The query is made directly
    // because the answer is null and not the world.
    unknown.type = 9;
    InstanceRecord record;
    Error();
    EXPECT_EQ(WorldForAllModelInstanceIntersections(world, &unknown, RecordInstance, &record),
              nullptr);
    EXPECT_EQ(Error().code, WorldErrorIntersectionType);
    for (ModelInstance* instance : instances)
        ModelInstanceDestroy(instance);
    WorldDestroy(world);
}

// A callback that removes every tie of the instance it is handed: the walk goes on.
TEST_F(CollisionTest, ACallbackMayRemoveTies) {
    World* world = ReadWorld(TwoPlaneWorld());
    ModelInstance* a = Instance({10, 10, 5}, 2);
    ModelInstance* b = Instance({10, 10, 6}, 2);
    WorldAddModelInstance(world, a);
    WorldAddModelInstance(world, b);
    FrameSyncDirty();
    struct Data {
        World* world;
        std::vector<ModelInstance*> met;
    } data{world, {}};
    // The box takes in the middle of the world, where both instances have ties, so the query still
    // has work left when the first callback changes the tie lists.
    Intersection box = BoxQuery({8, 8, 4}, {12, 12, 7});
    WorldForAllModelInstanceIntersections(
        world, &box,
        [](Intersection*, WorldSector*, ModelInstance* instance, float, void* p) {
            auto* d = static_cast<Data*>(p);
            d->met.push_back(instance);
            // Only the ties go; the instance is not destroyed, so the pointer returned on the next
            // line is still valid and means "continue".
            WorldRemoveModelInstance(d->world, instance);
            return instance;
        },
        &data);
    EXPECT_EQ(std::set<ModelInstance*>(data.met.begin(), data.met.end()),
              (std::set<ModelInstance*>{a, b}));
    // Each instance is met once: removing the ties of one must neither hide the other nor lead to
    // a repeat.
    EXPECT_EQ(data.met.size(), 2u);
    ExpectTiesConsistent(world, {a, b}, {});
    ModelInstanceDestroy(a);
    ModelInstanceDestroy(b);
    WorldDestroy(world);
}

// --- Triangle queries ----------------------------------------------------------------

struct TriangleKey {
    WorldSector* sector;
    int32_t index;
    // Orders by leaf address first. The addresses can differ from run to run, so this order serves
    // only to compare two lists as sets and says nothing about the order of hits.
    bool operator<(const TriangleKey& o) const {
        return sector != o.sector ? sector < o.sector : index < o.index;
    }
    bool operator==(const TriangleKey& o) const { return sector == o.sector && index == o.index; }
};

struct TriangleRecord {
    std::vector<TriangleKey> hits;
    // Runs parallel to hits: entry i is the parameter of hit i.
    std::vector<float> parameters;
    int stopAfter = -1;
    // Starts true and turns false at the first parameter or normal that is infinite or not a
    // number; it never turns back.
    bool finite = true;
};

TriangleHit* RecordTriangle(Intersection*, WorldSector* sector, TriangleHit* hit, float parameter,
                            void* data) {
    auto* record = static_cast<TriangleRecord*>(data);
    record->hits.push_back(TriangleKey{sector, hit->index});
    record->parameters.push_back(parameter);
    record->finite = record->finite && std::isfinite(parameter) && std::isfinite(hit->normal.x) &&
                     std::isfinite(hit->normal.y) && std::isfinite(hit->normal.z);
    // The hit describes the leaf's own triangle.
    const SectorTriangle& t = sector->triangles[hit->index];
    // The hit must point into the leaf's own vertex array, so addresses are compared and not
    // coordinates. An equal vertex stored elsewhere would fail.
    EXPECT_EQ(hit->vertices[0], &sector->vertices[t.vertex0]);
    EXPECT_EQ(hit->vertices[1], &sector->vertices[t.vertex1]);
    EXPECT_EQ(hit->vertices[2], &sector->vertices[t.vertex2]);
    EXPECT_EQ(hit->vertex0.x, sector->vertices[t.vertex0].x);
    return static_cast<int>(record->hits.size()) == record->stopAfter ? nullptr : hit;
}

// Expects the world as the answer, which holds for refused shapes and stopped queries too. Points
// and unknown types answer null and are queried directly.
TriangleRecord TrianglesMet(World* world, Intersection* query, int stopAfter = -1) {
    TriangleRecord record;
    record.stopAfter = stopAfter;
    EXPECT_EQ(WorldForAllTriangleIntersections(world, query, RecordTriangle, &record), world);
    return record;
}

// Every triangle of every leaf that the test meets, by brute force.
template <typename Test>
std::vector<TriangleKey> BruteForce(const std::vector<WorldSector*>& leaves, Test&& test) {
    std::vector<TriangleKey> met;
    for (WorldSector* leaf : leaves) {
        for (int32_t i = 0; i < leaf->triangleCount; ++i) {
            const SectorTriangle& t = leaf->triangles[i];
            if (test(&leaf->vertices[t.vertex0], &leaf->vertices[t.vertex1],
                     &leaf->vertices[t.vertex2])) {
                met.push_back(TriangleKey{leaf, i});
            }
        }
    }
    std::sort(met.begin(), met.end());
    return met;
}

// Takes its argument by value, so the caller's list keeps the order of the hits for the checks on
// leaf order that follow.
std::vector<TriangleKey> Sorted(std::vector<TriangleKey> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The leaves whose boxes the segment passes through, ordered by where it enters them.
std::vector<size_t> LeafOrderAlong(const std::vector<BBox>& boxes, const Line& line) {
    std::vector<std::pair<double, size_t>> entered;
    for (size_t i = 0; i < boxes.size(); ++i) {
        double t0 = 0, t1 = 1;
        const double s[3] = {line.start.x, line.start.y, line.start.z};
        const double e[3] = {line.end.x, line.end.y, line.end.z};
        const double lo[3] = {boxes[i].min.x, boxes[i].min.y, boxes[i].min.z};
        const double hi[3] = {boxes[i].max.x, boxes[i].max.y, boxes[i].max.z};
        for (int a = 0; a < 3 && t0 <= t1; ++a) {
            const double d = e[a] - s[a];
            if (d == 0) {
                // The segment does not move on this axis, so dividing by d is impossible. If it
                // lies outside the box here it misses altogether; t0 = 2 is above any t1, which
                // starts at 1 and only falls, so both the loop and the test below reject the box.
                if (s[a] < lo[a] || s[a] > hi[a])
                    t0 = 2;
                continue;
            }
            double ta = (lo[a] - s[a]) / d, tb = (hi[a] - s[a]) / d;
            // With a negative direction the high face is reached first, so the two values are
            // swapped to keep ta as the entry.
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        }
        if (t0 <= t1)
            entered.push_back({t0, i});
    }
    std::sort(entered.begin(), entered.end());
    std::vector<size_t> order;
    for (const auto& e : entered)
        order.push_back(e.second);
    return order;
}

class RandomWorldTest : public CollisionTest {
  protected:
    // Builds twelve leaves (3 x 2 x 2) of 80 triangles from a fixed seed. It overwrites `world`,
    // so a test that calls it again has to destroy the previous world first.
    void Make(float overlap) {
        GridWorldShape shape;
        shape.cells = {3, 2, 2};
        shape.overlap = overlap;
        shape.trianglesPerLeaf = 80;
        grid = MakeGridWorld(shape, 7);
        world = ReadWorld(grid.world);
        ASSERT_NE(world, nullptr);
        leaves = Leaves(world);
        // leaves[i] and grid.leafBoxes[i] are taken to be the same leaf when the leaf order is
        // compared; equal counts are the first condition for that.
        ASSERT_EQ(leaves.size(), grid.leafBoxes.size());
        for (WorldSector* leaf : leaves)
            ASSERT_NE(leaf->collisionTree, nullptr);
    }
    void TearDown() override {
        // Still null if the test ended before Make read a world. The world goes first, the base
        // fixture's teardown last.
        if (world != nullptr)
            WorldDestroy(world);
        CollisionTest::TearDown();
    }
    // The margin keeps a shape around the point inside the range: with 4.5 and radii below 4, no
    // sphere reaches below 5.5, far from the negative coordinates that queries refuse. It has to
    // stay below 10, or the y and z ranges would turn inside out.
    Vec3 RandomPoint(float margin) {
        const Vec3 lo{5 + margin, 5 + margin, 5 + margin};
        const Vec3 hi{35 - margin, 25 - margin, 25 - margin};
        // Values in braces are evaluated from left to right, so x, y and z always take their
        // numbers from the generator in this order.
        return {std::uniform_real_distribution<float>(lo.x, hi.x)(random),
                std::uniform_real_distribution<float>(lo.y, hi.y)(random),
                std::uniform_real_distribution<float>(lo.z, hi.z)(random)};
    }
    GridWorld grid;
    World* world = nullptr;
    std::vector<WorldSector*> leaves;
    // Each test gets a fixture of its own and so starts this sequence anew; adding draws to one
    // test does not change another. The numbers drawn may differ between standard libraries, which
    // is one reason to keep the totals below as loose lower bounds.
    std::mt19937 random{5};
};

TEST_F(RandomWorldTest, LineQueriesMatchBruteForceInLeafOrder) {
    for (float overlap : {0.0f, 1.5f}) {
        SCOPED_TRACE(overlap);
        // The second round would otherwise overwrite the only pointer to the first world.
        if (world != nullptr)
            WorldDestroy(world);
        Make(overlap);
        int total = 0;
        for (int i = 0; i < 300; ++i) {
            Intersection query = LineQuery(RandomPoint(0), RandomPoint(0));
            const Line line = query.line;
            // The leaves in the order of the line, independently of the walk.
            std::vector<WorldSector*> sectorOrder = SectorsMet(world, &query);
            // Only without overlap do the box entries fix the order. Where boxes overlap, a line
            // can start inside two of them and enter both at 0, and the walk then orders them by
            // its own rule.
            if (overlap == 0.0f) {
                std::vector<WorldSector*> expected;
                for (size_t leaf : LeafOrderAlong(grid.leafBoxes, line))
                    expected.push_back(leaves[leaf]);
                EXPECT_EQ(sectorOrder, expected) << i;
            }
            const TriangleRecord record = TrianglesMet(world, &query);
            const Vec3 along = Vec3Sub(line.end, line.start);
            Vec3 direction;
            // The triangle test takes a unit direction and a separate length, so the vector is
            // split into both here.
            const float length = Vec3Normalize(&direction, &along);
            const std::vector<TriangleKey> expected =
                BruteForce(leaves, [&](const Vec3* a, const Vec3* b, const Vec3* c) {
                    float t;
                    return IntersectLineTriangleOneSided(&line.start, &direction, length, a, b, c,
                                                         &t) != 0;
                });
            EXPECT_EQ(Sorted(record.hits), expected) << i;
            // Hits come leaf by leaf in the order of the line.
            size_t position = 0;
            // `position` only moves forward. For leaves A, B and hits in A, B, A, the third hit
            // would search on from B, run off the end and fail, so leaving a leaf and coming back
            // to it is caught.
            for (const TriangleKey& hit : record.hits) {
                while (position < sectorOrder.size() && sectorOrder[position] != hit.sector)
                    ++position;
                EXPECT_LT(position, sectorOrder.size()) << i;
            }
            for (float t : record.parameters) {
                EXPECT_GE(t, 0.0f);
                EXPECT_LE(t, 1.0f);
            }
            total += static_cast<int>(expected.size());
        }
        // Guards against a comparison of empty lists: each overlap value must yield more than 150
        // expected hits over its 300 lines.
        EXPECT_GT(total, 150);
    }
}

TEST_F(RandomWorldTest, SphereAndBoxQueriesMatchBruteForce) {
    Make(1.5f);
    int spheres = 0, boxes = 0;
    for (int i = 0; i < 200; ++i) {
        const float r = std::uniform_real_distribution<float>(0.2f, 4.0f)(random);
        Intersection sphere = SphereQuery(RandomPoint(4.5f), r);
        const TriangleRecord record = TrianglesMet(world, &sphere);
        const std::vector<TriangleKey> expected =
            BruteForce(leaves, [&](const Vec3* a, const Vec3* b, const Vec3* c) {
                Vec3 n;
                float d;
                return IntersectSphereTriangle(&sphere.sphere, a, b, c, &n, &d) != 0;
            });
        EXPECT_EQ(Sorted(record.hits), expected) << i;
        // The parameter is relative to the radius and may have either sign, so its size is at most
        // 1.
        for (float p : record.parameters) {
            EXPECT_GE(p, -1.0f);
            EXPECT_LE(p, 1.0f);
        }
        spheres += static_cast<int>(expected.size());

        const Vec3 p = RandomPoint(1), q = RandomPoint(1);
        const Vec3 lo{std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)};
        Vec3 hi{std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)};
        // Sorting the two corners per axis gives a valid box; this caps each side at 6, so that a
        // query does not cover most of the world. The low corner stays as it was, which keeps the
        // box in positive coordinates.
        hi = {std::min(hi.x, lo.x + 6), std::min(hi.y, lo.y + 6), std::min(hi.z, lo.z + 6)};
        Intersection box = BoxQuery(lo, hi);
        Matrix cube;
        // Computed once per box and shared by all the triangle tests. It belongs to this box and
        // must be rebuilt if the box changes.
        BBoxUnitCubeMatrix(&cube, &box.box);
        const TriangleRecord boxRecord = TrianglesMet(world, &box);
        const std::vector<TriangleKey> boxExpected =
            BruteForce(leaves, [&](const Vec3* a, const Vec3* b, const Vec3* c) {
                return IntersectBoxTriangle(&box.box, a, b, c, &cube) != 0;
            });
        EXPECT_EQ(Sorted(boxRecord.hits), boxExpected) << i;
        boxes += static_cast<int>(boxExpected.size());
    }
    EXPECT_GT(spheres, 200);
    EXPECT_GT(boxes, 200);
}

TEST_F(RandomWorldTest, InstanceQueriesMatchBruteForce) {
    Make(1.5f);
    std::vector<ModelInstance*> instances;
    for (int i = 0; i < 60; ++i) {
        const float r = std::uniform_real_distribution<float>(0.3f, 3.0f)(random);
        ModelInstance* instance = Instance(RandomPoint(3.5f), r);
        // Every fifth instance, 12 of the 60, loses its collision flag, so the loops below also
        // check that an overlapping instance without the flag is left out.
        if (i % 5 == 0)
            instance->object.header.flags = ModelInstanceRender;  // never met
        WorldAddModelInstance(world, instance);
        instances.push_back(instance);
    }
    FrameSyncDirty();
    const auto collides = [](ModelInstance* instance) {
        return (instance->object.header.flags & ModelInstanceCollision) != 0;
    };
    const auto sphereOf = [](ModelInstance* instance) {
        return *ModelInstanceGetWorldBoundingSphere(instance);
    };
    int total = 0;
    for (int i = 0; i < 150; ++i) {
        // Lines: met once each, in the first leaf along the line that it is tied to.
        Intersection line = LineQuery(RandomPoint(0), RandomPoint(0));
        const std::vector<WorldSector*> order = SectorsMet(world, &line);
        const std::vector<InstanceHit> hits = InstancesMet(world, &line);
        // The map points into `hits`, which is const and outlives it. A failed emplace means that
        // the instance was reported twice, as could happen for one tied to several leaves.
        std::map<ModelInstance*, const InstanceHit*> byInstance;
        for (const InstanceHit& hit : hits) {
            EXPECT_TRUE(byInstance.emplace(hit.instance, &hit).second) << "met twice";
        }
        for (ModelInstance* instance : instances) {
            const Sphere s = sphereOf(instance);
            const Line& l = line.line;
            // In double: the nearest point of the line to the centre, and its distance.
            const double dx = l.end.x - l.start.x, dy = l.end.y - l.start.y,
                         dz = l.end.z - l.start.z;
            const double wx = s.centre.x - l.start.x, wy = s.centre.y - l.start.y,
                         wz = s.centre.z - l.start.z;
            // t is where the centre projects on the line, and miss2 the squared distance there, by
            // Pythagoras. For a line of length 4 along x and a centre at (2, 3, 0) from its start:
            // t = 8 / 16 = 0.5 and miss2 = 13 - 0.25 * 16 = 9, a distance of 3.
            const double length2 = dx * dx + dy * dy + dz * dz;
            const double t = (wx * dx + wy * dy + wz * dz) / length2;
            const double w2 = wx * wx + wy * wy + wz * wz;
            const double miss2 = w2 - t * t * length2;
            const double r = s.radius;
            const bool inside = w2 < r * r;
            // Near a boundary float and double may decide differently, so these cases are left
            // out. Rounding can push miss2 just below 0, hence the max before the root. t near 0
            // needs no margin: miss2 is then about w2, so the outcome turns on the radius checks
            // already made.
            if (std::fabs(std::sqrt(std::max(miss2, 0.0)) - r) < 1e-3 ||
                std::fabs(std::sqrt(w2) - r) < 1e-3 || std::fabs(t - 1) < 1e-4) {
                continue;  // on a boundary
            }
            // A start inside the sphere always meets it. Otherwise the centre must project onto
            // the line itself: with a line of length 4 and a sphere of radius 2 centred 5 along
            // it, t is 1.25 and no hit is expected, although the line's end is inside the sphere.
            const bool expected =
                collides(instance) && (inside || (t > 0 && t <= 1 && miss2 <= r * r));
            const auto found = byInstance.find(instance);
            // Fatal on purpose: the lines below dereference `found`, which is only valid if the
            // instance was met.
            ASSERT_EQ(found != byInstance.end(), expected) << i;
            if (!expected)
                continue;
            ++total;
            EXPECT_NEAR(found->second->parameter, t, 2e-3);
            // The leaf it was met in: the first along the line among those it is tied to.
            const std::vector<WorldSector*> tied = TiedLeaves(instance);
            // `order` has the leaves along the line, so its first entry that is also a tie is the
            // leaf where the instance must have been reported.
            const auto first = std::find_if(order.begin(), order.end(), [&](WorldSector* leaf) {
                return std::find(tied.begin(), tied.end(), leaf) != tied.end();
            });
            ASSERT_NE(first, order.end());
            EXPECT_EQ(found->second->sector, *first);
        }

        // Spheres, points and boxes.
        const Sphere query{RandomPoint(3.5f), std::uniform_real_distribution<float>(0, 3)(random)};
        Intersection sphere = SphereQuery(query.centre, query.radius);
        Intersection point = PointQuery(query.centre);
        const Vec3 lo{query.centre.x - query.radius, query.centre.y - query.radius,
                      query.centre.z - query.radius};
        const Vec3 hi{query.centre.x + query.radius, query.centre.y + query.radius,
                      query.centre.z + query.radius};
        // The cube around the query sphere, so all three queries share one centre. It meets more
        // than the sphere does near its corners and is therefore judged by its own rule below.
        Intersection box = BoxQuery(lo, hi);
        struct Kind {
            Intersection* query;
            float radius;  // of the query sphere (point: 0); the box: -1
        };
        for (const Kind& kind : {Kind{&sphere, query.radius}, Kind{&point, 0.0f}, Kind{&box, -1}}) {
            std::set<ModelInstance*> met;
            for (const InstanceHit& hit : InstancesMet(world, kind.query))
                EXPECT_TRUE(met.insert(hit.instance).second);
            for (ModelInstance* instance : instances) {
                const Sphere s = sphereOf(instance);
                bool expected;
                double margin;
                // A point counts as a sphere of radius 0, so one formula serves both: the distance
                // must be less than the sum of the radii. The box, marked by -1, takes the other
                // branch.
                if (kind.radius >= 0) {
                    const double d =
                        std::sqrt((s.centre.x - query.centre.x) * (s.centre.x - query.centre.x) +
                                  (s.centre.y - query.centre.y) * (s.centre.y - query.centre.y) +
                                  (s.centre.z - query.centre.z) * (s.centre.z - query.centre.z));
                    expected = d < s.radius + kind.radius;
                    margin = std::fabs(d - (s.radius + kind.radius));
                } else {
                    // Starts far above any real distance and shrinks to the nearest of the six
                    // face comparisons. If a single one is within 1e-3 of touching, rounding could
                    // tip the result and the instance is skipped.
                    margin = 1e9;
                    expected = true;
                    const double c[3] = {s.centre.x, s.centre.y, s.centre.z};
                    const double bl[3] = {lo.x, lo.y, lo.z}, bh[3] = {hi.x, hi.y, hi.z};
                    for (int a = 0; a < 3; ++a) {
                        // The instance counts as the box around its sphere, centre plus and minus
                        // radius. Both comparisons are strict, so touching faces do not overlap.
                        expected = expected && bl[a] < c[a] + s.radius && c[a] - s.radius < bh[a];
                        margin = std::min({margin, std::fabs(bl[a] - (c[a] + s.radius)),
                                           std::fabs(c[a] - s.radius - bh[a])});
                    }
                }
                if (margin < 1e-3)
                    continue;
                EXPECT_EQ(met.count(instance) == 1, expected && collides(instance)) << i;
                total += expected ? 1 : 0;
            }
        }

        // An instance: the collision instances whose spheres overlap its own.
        ModelInstance* self = instances[static_cast<size_t>(i) % instances.size()];
        Intersection byInstanceQuery = InstanceQuery(self);
        std::set<ModelInstance*> met;
        for (const InstanceHit& hit : InstancesMet(world, &byInstanceQuery))
            EXPECT_TRUE(met.insert(hit.instance).second);
        EXPECT_EQ(met.count(self), 0u);
        const Sphere q = sphereOf(self);
        for (ModelInstance* instance : instances) {
            if (instance == self)
                continue;
            const Sphere s = sphereOf(instance);
            const double d = std::sqrt((s.centre.x - q.centre.x) * (s.centre.x - q.centre.x) +
                                       (s.centre.y - q.centre.y) * (s.centre.y - q.centre.y) +
                                       (s.centre.z - q.centre.z) * (s.centre.z - q.centre.z));
            if (std::fabs(d - (s.radius + q.radius)) < 1e-3)
                continue;
            EXPECT_EQ(met.count(instance) == 1, d < s.radius + q.radius && collides(instance)) << i;
        }
    }
    EXPECT_GT(total, 100);
    for (ModelInstance* instance : instances)
        ModelInstanceDestroy(instance);
}

TEST_F(RandomWorldTest, TrianglesByInstanceMatchBruteForce) {
    Make(0.0f);
    int total = 0;
    for (int i = 0; i < 40; ++i) {
        ModelInstance* instance =
            Instance(RandomPoint(4), std::uniform_real_distribution<float>(0.5f, 3.5f)(random));
        WorldAddModelInstance(world, instance);
        FrameSyncDirty();
        // Read after the sync, so that brute force uses the sphere for the frame's current
        // position. The expected triangles are those that meet this sphere.
        const Sphere sphere = *ModelInstanceGetWorldBoundingSphere(instance);
        Intersection query = InstanceQuery(instance);
        const TriangleRecord record = TrianglesMet(world, &query);
        const std::vector<TriangleKey> expected =
            BruteForce(leaves, [&](const Vec3* a, const Vec3* b, const Vec3* c) {
                Vec3 n;
                float d;
                return IntersectSphereTriangle(&sphere, a, b, c, &n, &d) != 0;
            });
        EXPECT_EQ(Sorted(record.hits), expected) << i;
        total += static_cast<int>(expected.size());
        // Destroyed in each round, so that only one instance is in the world at a time and the
        // next round starts clear of its ties.
        ModelInstanceDestroy(instance);
    }
    EXPECT_GT(total, 40);
}

TEST_F(RandomWorldTest, TriangleQueriesRefuseStopAndStayFinite) {
    Make(0.0f);
    ModelInstance* instance = Instance({12, 12, 12}, 3);
    WorldAddModelInstance(world, instance);
    FrameSyncDirty();
    // Every type stops at the first null.
    Intersection stopping[] = {LineQuery({5, 12, 12}, {35, 13, 13}), SphereQuery({12, 12, 12}, 4),
                               BoxQuery({9, 9, 9}, {15, 15, 15}), InstanceQuery(instance)};
    for (Intersection& query : stopping) {
        SCOPED_TRACE(query.type);
        // The full run comes first and shows at least two hits; only then does a single hit in the
        // stopped run prove anything.
        EXPECT_GE(TrianglesMet(world, &query).hits.size(), 2u);
        EXPECT_EQ(TrianglesMet(world, &query, 1).hits.size(), 1u);
    }
    // Refused: points and unknown types (error 1, null); boxes below 0 (error 0) and
    // negative radii (invalid parameter), which call nothing but answer the world.
    for (int32_t type : {int32_t{IntersectionTypePoint}, 0, 6}) {
        Intersection query = PointQuery({12, 12, 12});
        query.type = type;
        TriangleRecord record;
        Error();
        EXPECT_EQ(WorldForAllTriangleIntersections(world, &query, RecordTriangle, &record),
                  nullptr);
        const ErrorRecord error = Error();
        EXPECT_EQ(error.pluginId, ErrorPluginWorld);
        EXPECT_EQ(error.code, WorldErrorIntersectionType);
        EXPECT_TRUE(record.hits.empty());
    }
    struct Refused {
        Intersection query;
        uint32_t code;
    };
    // The sphere at x = 0.5 with radius 1 reaches down to -0.5; the box goes below 0 on y alone.
    // One axis is enough for a refusal.
    const Refused refused[] = {
        {SphereQuery({0.5f, 12, 12}, 1), WorldErrorNegativeCoordinate},
        {BoxQuery({12, -1, 12}, {15, 15, 15}), WorldErrorNegativeCoordinate},
        {SphereQuery({12, 12, 12}, -2), ErrorInvalidParameter},
    };
    for (const Refused& r : refused) {
        Intersection query = r.query;
        Error();
        EXPECT_TRUE(TrianglesMet(world, &query).hits.empty());
        EXPECT_EQ(Error().code, r.code);
    }
    // Degenerate queries: flat boxes, a zero radius and a zero-length line give finite
    // parameters and normals (the zero-length line records the vector module's error
    // and meets nothing); the boxes through a vertex meet its triangle.
    const SectorTriangle& t = leaves[0]->triangles[0];
    const Vec3 on = leaves[0]->vertices[t.vertex0];
    struct Degenerate {
        Intersection query;
        // True demands a hit on triangle 0 of the first leaf. False demands nothing by itself: the
        // sphere is then only checked for finite values, and the line has its own check below.
        bool meetsTriangle0;
    };
    Degenerate degenerate[] = {
        {BoxQuery({on.x, 5, 5}, {on.x, 20, 20}), true},  // flat on x through a vertex
        {BoxQuery(on, on), true},                        // a point box on a vertex
        {SphereQuery(on, 0), false},                     // a sphere of radius 0
        {LineQuery(on, on), false},                      // a line of length 0
    };
    for (Degenerate& d : degenerate) {
        SCOPED_TRACE(d.query.type);
        Error();
        const TriangleRecord record = TrianglesMet(world, &d.query);
        // With an extent, radius or length of 0, a plain division would give infinity or not a
        // number; the recorder would have noticed either in a parameter or a normal.
        EXPECT_TRUE(record.finite);
        if (d.query.type == IntersectionTypeLine) {
            EXPECT_TRUE(record.hits.empty());
            EXPECT_EQ(Error().code, CoreErrorZeroLengthVector);
        }
        if (d.meetsTriangle0) {
            EXPECT_NE(std::find(record.hits.begin(), record.hits.end(), TriangleKey{leaves[0], 0}),
                      record.hits.end());
        }
    }
    // Instance queries with degenerate shapes stay finite as well.
    Intersection zeroLine = LineQuery({12, 12, 12}, {12, 12, 12});
    for (const InstanceHit& hit : InstancesMet(world, &zeroLine))
        EXPECT_TRUE(std::isfinite(hit.parameter));
    EXPECT_EQ(InstancesMet(world, &zeroLine).size(), 1u);  // it starts inside the sphere
    ModelInstanceDestroy(instance);
}

// A hand-built collision tree: node 1 splits x at vertex 0 (x = 2); each child holds a
// triangle of the plane x + y + z = 6 around (2, 2, 2). A sphere of radius 0 there goes
// to the high side only, and its parameter (distance 0 over radius 0) stays 0.
TEST_F(CollisionTest, AZeroRadiusSphereOnASplitValueGoesToTheHighSide) {
    TestLeaf leaf = BoxLeaf({0, 0, 0}, {4, 4, 4});
    // Vertices 1 to 3 and 4 to 6 each lie on the plane x + y + z = 6 and average to (2, 2, 2).
    // Vertex 0 is on neither triangle and only supplies the split value x = 2. Moving it would
    // change what the test is about.
    leaf.vertices = {{2, 0, 0},       {1, 2.5f, 2.5f}, {2.5f, 1, 2.5f}, {2.5f, 2.5f, 1},
                     {1.5f, 3, 1.5f}, {3, 1.5f, 1.5f}, {1.5f, 1.5f, 3}};
    leaf.triangles = {{0, 1, 2, 3}, {0, 4, 5, 6}};  // low child, then high child
    leaf.collisionTree = {0, 0, 0, 0x80, 0, 0, 1, 0, 0, 1, 0, 1};
    TestWorld description;
    description.materialCount = 1;
    description.root = TestLeafSector(leaf);
    World* world = ReadWorld(description);
    ASSERT_NE(world, nullptr);
    WorldSector* sector = Leaves(world)[0];
    Intersection sphere = SphereQuery({2, 2, 2}, 0);
    const TriangleRecord record = TrianglesMet(world, &sphere);
    // Both triangles pass through (2, 2, 2), so geometry alone would meet both. Getting only
    // triangle 1 shows that a sphere lying exactly on the split value went down the high side
    // alone.
    EXPECT_EQ(record.hits, (std::vector<TriangleKey>{{sector, 1}}));
    // A plain 0 / 0 would give not a number, which equals nothing, itself included, and would fail
    // this comparison.
    EXPECT_EQ(record.parameters, (std::vector<float>{0.0f}));
    // A sphere reaching both sides meets both.
    sphere = SphereQuery({2, 2, 2}, 0.5f);
    EXPECT_EQ(Sorted(TrianglesMet(world, &sphere).hits),
              (std::vector<TriangleKey>{{sector, 0}, {sector, 1}}));
    // A world whose leaves have no collision trees yields no triangles.
    World* bare = ReadWorld(TwoPlaneWorld());
    Intersection box = BoxQuery({1, 1, 1}, {19, 19, 19});
    // The box covers most of the world and still calls nothing; the query nevertheless answers the
    // world, as TrianglesMet expects.
    EXPECT_TRUE(TrianglesMet(bare, &box).hits.empty());
    WorldDestroy(bare);
    WorldDestroy(world);
}

}  // namespace
