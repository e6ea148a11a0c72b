// The collision module (engine plugin 0x506): the walks over a world's BSP tree for
// points, lines, spheres and boxes, the per-leaf tests of collision instances and of the
// triangles of a leaf's collision tree, and the three world queries.
#include <cmath>
#include <cstddef>

#include "engine/core/engine.h"
#include "engine/world/collision.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_module.h"
#include "engine/world/world_modules.h"

CoreModuleState worldModuleCollision = CoreModuleStateInitial;
const int32_t CollisionModuleDataSize = 0;

void* CollisionModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    CoreModuleOpened(&worldModuleCollision, offset);
    return instance;
}

void* CollisionModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    CoreModuleClosed(&worldModuleCollision);
    return instance;
}

namespace {

// What the per-leaf tests of one query share, on the query's stack.
struct QueryRecord {
    Intersection* intersection;
    void* callback;
    void* data;
    Line segment;    // line queries: the part of the line in the current leaf
    Vec3 direction;  // line triangle queries: the whole line's unit direction and length
    float length;
    Sphere sphere;  // sphere, point and instance queries
    BBox box;       // box queries, and the box of a sphere
    Matrix unitCube;
    ModelInstance* leftOut;  // instance queries: the query instance
};

void RaiseIntersectionType() {
    ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIntersectionType));
}

bool BelowZero(const Vec3& v) {
    return v.x < 0.0f || v.y < 0.0f || v.z < 0.0f;
}

// A sphere query's box, or false (and the error recorded) when the query must not run:
// a negative radius, or a box reaching below 0.
BBox SphereBox(const Sphere& sphere) {
    const Vec3& c = sphere.centre;
    const float r = sphere.radius;
    return BBox{{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
}

bool RefuseNegativeRadius(const Sphere& sphere) {
    if (sphere.radius < 0.0f) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Negative Sphere radius");
        return true;
    }
    return false;
}

bool BoxQueryAllowed(const BBox& box) {
    if (BelowZero(box.min)) {
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorNegativeCoordinate));
        return false;
    }
    return true;
}

// A sphere query's box, or false (the error recorded) when the query must not run: a
// negative radius, or a box reaching below 0.
bool SphereQueryBox(const Sphere& sphere, BBox* box) {
    if (RefuseNegativeRadius(sphere))
        return false;
    *box = SphereBox(sphere);
    return BoxQueryAllowed(*box);
}

void AdvanceQueryStamp() {
    ++EngineGetInstance()->intersectionQueryStamp;
}

// The point of the line where its coordinate on the axis (a byte offset) is axisValue;
// the line's ends must differ there.
Vec3 PointAt(const Line& line, float axisValue, int32_t axis) {
    const float s = Vec3OnAxis(line.start, axis);
    const float f = (axisValue - s) / (Vec3OnAxis(line.end, axis) - s);
    return Vec3Add(line.start, Vec3Scale(Vec3Sub(line.end, line.start), f));
}

// Walks the leaves whose side of every plane on the way the box reaches (a point is a
// box of no extent): onLeaf(leaf) false ends the walk.
template <typename OnLeaf>
void BoxDescent(World* world, const BBox& box, OnLeaf&& onLeaf) {
    WorldTreeWalkBox(world->root, box.min, box.max, onLeaf);
}

// The leaves a model instance is tied to, in its tie list's order, with a placeholder
// after the current tie so that visit(leaf) may remove ties. False when visit stopped.
template <typename Visit>
bool ForAllTiedLeaves(ModelInstance* instance, Visit&& visit) {
    SectorTie placeholder{};
    LinkNode* head = &instance->tieList;
    for (LinkNode* node = head->next; node != head;) {
        SectorTie* tie = SectorTieOfObjectLink(node);
        if (tie->object == nullptr) {
            node = node->next;
            continue;
        }
        LinkListInsertAfter(node, &placeholder.objectLink);
        const bool going = visit(tie->sector);
        node = placeholder.objectLink.next;
        LinkListRemove(&placeholder.objectLink);
        if (!going)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Per-leaf instance tests

// Calls test(instance, sphere, &parameter) for each collision instance of the leaf not
// yet tested in this query (and not left out); a hit calls the query's callback. False
// when the callback ended the query.
template <typename Test>
bool ForLeafInstances(QueryRecord* query, WorldSector* leaf, Test&& test) {
    const uint64_t stamp = EngineGetInstance()->intersectionQueryStamp;
    auto callback = reinterpret_cast<ModelInstanceIntersectionCallback>(query->callback);
    return SectorTieListWalk(&leaf->collisionInstances, [&](SectorTie* tie) {
        auto* instance = static_cast<ModelInstance*>(tie->object);
        if (instance == query->leftOut || instance->lastQueryStamp == stamp)
            return true;
        instance->lastQueryStamp = stamp;
        const Sphere sphere = *ModelInstanceGetWorldBoundingSphere(instance);
        float parameter = 0.0f;
        if (!test(sphere, &parameter))
            return true;
        return callback(query->intersection, leaf, instance, parameter, query->data) != nullptr;
    });
}

bool LeafLineInstances(QueryRecord* query, WorldSector* leaf) {
    const Line& line = query->intersection->line;
    Vec3 u;
    const Vec3 along = Vec3Sub(line.end, line.start);
    const float k = Vec3NormalizeFast(&u, &along);
    return ForLeafInstances(query, leaf, [&](const Sphere& sphere, float* parameter) {
        const Vec3 w = Vec3Sub(sphere.centre, line.start);
        const float p = Vec3Dot(w, u);
        const float t = p * k;
        const float w2 = Vec3Dot(w, w);
        const float r2 = sphere.radius * sphere.radius;
        *parameter = t;
        if (w2 < r2)
            return true;
        return p > 0.0f && t <= 1.0f && r2 - (w2 - p * p) >= 0.0f;
    });
}

bool LeafSphereInstances(QueryRecord* query, WorldSector* leaf) {
    const Sphere& q = query->sphere;
    return ForLeafInstances(query, leaf, [&](const Sphere& sphere, float* parameter) {
        const Vec3 d = Vec3Sub(sphere.centre, q.centre);
        const float d2 = Vec3Dot(d, d);
        const float sum = sphere.radius + q.radius;
        const float sum2 = sum * sum;
        if (!(d2 < sum2))
            return false;
        *parameter = FastSqrt(d2 / sum2);
        return true;
    });
}

bool LeafBoxInstances(QueryRecord* query, WorldSector* leaf) {
    const BBox& box = query->box;
    return ForLeafInstances(query, leaf, [&](const Sphere& sphere, float* parameter) {
        const Vec3& c = sphere.centre;
        const float r = sphere.radius;
        *parameter = 0.0f;
        return box.min.x < c.x + r && c.x - r < box.max.x && box.min.y < c.y + r &&
               c.y - r < box.max.y && box.min.z < c.z + r && c.z - r < box.max.z;
    });
}

// ---------------------------------------------------------------------------------------
// Per-leaf triangle tests through the collision tree

enum class TriangleShape { Line, Sphere, Box };

constexpr int32_t kTreeStackSize = 16;

struct TreeEntry {
    uint32_t node;
    Line segment;
};

// Tests count triangles of the leaf from first on; false when the callback ended the
// query.
bool TestTriangles(QueryRecord* query, WorldSector* leaf, TriangleShape shape, uint32_t first,
                   uint32_t count) {
    auto callback = reinterpret_cast<WorldTriangleIntersectionCallback>(query->callback);
    for (uint32_t k = 0; k < count; ++k) {
        const SectorTriangle& triangle = leaf->triangles[first + k];
        const Vec3* a = &leaf->vertices[triangle.vertex0];
        const Vec3* b = &leaf->vertices[triangle.vertex1];
        const Vec3* c = &leaf->vertices[triangle.vertex2];
        const Vec3 n = Vec3Cross(Vec3Sub(*b, *a), Vec3Sub(*c, *a));
        const float n2 = Vec3Dot(n, n);
        TriangleHit hit{};
        float parameter = 0.0f;
        bool met = false;
        switch (shape) {
            case TriangleShape::Line:
                met = n2 > 0.0f && IntersectLineTriangleOneSided(&query->intersection->line.start,
                                                                 &query->direction, query->length,
                                                                 a, b, c, &parameter) != 0;
                break;
            case TriangleShape::Sphere: {
                Vec3 normal;
                float distance = 0.0f;
                met = IntersectSphereTriangle(&query->sphere, a, b, c, &normal, &distance) != 0;
                // A sphere of radius 0 meets only triangles through its centre: distance 0.
                parameter = query->sphere.radius > 0.0f ? distance / query->sphere.radius : 0.0f;
                break;
            }
            case TriangleShape::Box:
                met = IntersectBoxTriangle(&query->box, a, b, c, &query->unitCube) != 0;
                break;
        }
        if (!met)
            continue;
        hit.normal = Vec3Scale(n, FastInvSqrt(n2));
        hit.vertex0 = *a;
        hit.index = static_cast<int32_t>(first + k);
        hit.vertices[0] = a;
        hit.vertices[1] = b;
        hit.vertices[2] = c;
        if (callback(query->intersection, leaf, &hit, parameter, query->data) == nullptr)
            return false;
    }
    return true;
}

bool LeafTriangles(QueryRecord* query, WorldSector* leaf, TriangleShape shape) {
    const CollisionTree* tree = leaf->collisionTree;
    if (tree == nullptr)
        return true;
    TreeEntry stack[kTreeStackSize];
    int32_t top = 0;
    uint32_t index = 1;
    Line segment = query->segment;
    for (;;) {
        const CollisionTreeNode& node = tree[index];
        // A node whose children would lie outside the block counts as a leaf node.
        const bool interior = (node.head & 0x80) != 0 && 2 * index + 1 <= CollisionTreeMaxNode;
        if (!interior) {
            const uint32_t count = node.head & 0x7Fu;
            const uint32_t first = node.firstTriangle;
            const bool more = top > 0;
            if (more) {
                --top;
                index = stack[top].node;
                segment = stack[top].segment;
            }
            if (!TestTriangles(query, leaf, shape, first, count))
                return false;
            if (!more)
                return true;
            continue;
        }
        const int32_t axis = 4 * ((node.head >> 5) & 3);  // as a byte offset
        const float v = Vec3OnAxis(leaf->vertices[node.splitVertex], axis);
        const uint32_t low = 2 * index, high = 2 * index + 1;
        uint32_t next = high;
        if (shape == TriangleShape::Line) {
            const float s = Vec3OnAxis(segment.start, axis) - v;
            const float e = Vec3OnAxis(segment.end, axis) - v;
            next = s < 0.0f ? low : high;
            if ((s < 0.0f) != (e < 0.0f) && top < kTreeStackSize) {
                const Vec3 p = PointAt(segment, v, axis);
                stack[top++] = TreeEntry{s < 0.0f ? high : low, Line{p, segment.end}};
                segment.end = p;
            }
        } else {
            const float lo = Vec3OnAxis(query->box.min, axis),
                        hi = Vec3OnAxis(query->box.max, axis);
            if (lo < v) {
                next = low;
                if (hi > v && top < kTreeStackSize)
                    stack[top++] = TreeEntry{high, segment};
            }
        }
        if (!TestTriangles(query, leaf, shape, node.firstTriangle, node.head & 0x1Fu))
            return false;
        index = next;
    }
}

// ---------------------------------------------------------------------------------------
// Queries

// The line walk with a query record: its segment follows the walk.
template <typename PerLeaf>
void LineQuery(World* world, QueryRecord* query, PerLeaf perLeaf) {
    struct Context {
        QueryRecord* query;
        PerLeaf* perLeaf;
    } context{query, &perLeaf};
    WorldLineWalk(
        world, &query->intersection->line,
        [](void* first, WorldSector* leaf, const Line* segment, void*) -> void* {
            auto* c = static_cast<Context*>(first);
            c->query->segment = *segment;
            return (*c->perLeaf)(c->query, leaf) ? first : nullptr;
        },
        &context, nullptr);
}

}  // namespace

// World coordinates are non-negative, and so the walk cuts the segment only at the
// planes it crosses: the child on the start's side comes first, the other waits with
// its own part.
World* WorldLineWalk(World* world, const Line* line, WorldLineLeafFunction leaf, void* first,
                     void* data) {
    struct Pending {
        Sector* node;
        Line segment;
    };
    Pending stack[WorldWalkStackSize];
    int32_t top = 0;
    Sector* node = world->root;
    Line segment = *line;
    while (node != nullptr) {
        if (node->type == SectorTypeLeaf) {
            if (leaf(first, reinterpret_cast<WorldSector*>(node), &segment, data) == nullptr ||
                top == 0) {
                break;
            }
            --top;
            node = stack[top].node;
            segment = stack[top].segment;
            continue;
        }
        const auto* plane = reinterpret_cast<const PlaneSector*>(node);
        const int32_t axis = plane->sector.type;
        const float l = plane->leftValue, r = plane->rightValue;
        const float s = Vec3OnAxis(segment.start, axis), e = Vec3OnAxis(segment.end, axis);
        if (s < r && e < r) {
            node = plane->left;
            continue;
        }
        if (s > l && e > l) {
            node = plane->right;
            continue;
        }
        if (top == WorldWalkStackSize)
            break;
        const bool crossesL = (s >= l) != (e >= l);
        const bool crossesR = (s >= r) != (e >= r);
        Sector* visit = nullptr;
        Line visitPart = segment;
        Pending pending{nullptr, segment};
        if (!crossesL && !crossesR) {
            // Both ends where the two sides overlap: both children take the whole segment.
            const bool rightFirst = std::fabs(s - l) >= std::fabs(e - l);
            visit = rightFirst ? plane->right : plane->left;
            pending.node = rightFirst ? plane->left : plane->right;
        } else if (crossesL && crossesR) {
            const Vec3 pl = PointAt(segment, l, axis), pr = PointAt(segment, r, axis);
            if (s >= l) {
                visit = plane->right, visitPart.end = pr;
                pending = Pending{plane->left, Line{pl, segment.end}};
            } else {
                visit = plane->left, visitPart.end = pl;
                pending = Pending{plane->right, Line{pr, segment.end}};
            }
        } else if (crossesL) {
            const Vec3 pl = PointAt(segment, l, axis);
            if (s >= l) {
                visit = plane->right;
                pending = Pending{plane->left, Line{pl, segment.end}};
            } else {
                visit = plane->left, visitPart.end = pl;
                pending.node = plane->right;
            }
        } else {
            const Vec3 pr = PointAt(segment, r, axis);
            if (s < r) {
                visit = plane->left;
                pending = Pending{plane->right, Line{pr, segment.end}};
            } else {
                visit = plane->right, visitPart.end = pr;
                pending.node = plane->left;
            }
        }
        stack[top++] = pending;
        node = visit;
        segment = visitPart;
    }
    return world;
}

World* WorldForAllSectorIntersections(World* world, Intersection* intersection,
                                      SectorIntersectionCallback callback, void* data) {
    struct Context {
        Intersection* intersection;
        SectorIntersectionCallback callback;
        void* data;
    } context{intersection, callback, data};
    const auto call = [&](WorldSector* leaf) {
        return callback(intersection, leaf, data) != nullptr;
    };
    switch (intersection->type) {
        case IntersectionTypePoint: {
            const Vec3& p = intersection->point;
            BoxDescent(world, BBox{p, p}, call);
            return world;
        }
        case IntersectionTypeLine:
            WorldLineWalk(
                world, &intersection->line,
                [](void* first, WorldSector* leaf, const Line*, void*) -> void* {
                    auto* c = static_cast<Context*>(first);
                    return c->callback(c->intersection, leaf, c->data) != nullptr ? first : nullptr;
                },
                &context, nullptr);
            return world;
        case IntersectionTypeSphere:
            if (!RefuseNegativeRadius(intersection->sphere))
                WorldTreeForAllLeaves(world->root, call);
            return world;
        case IntersectionTypeModelInstance:
            ForAllTiedLeaves(intersection->instance, call);
            return world;
        default:
            RaiseIntersectionType();
            return nullptr;
    }
}

World* WorldForAllModelInstanceIntersections(World* world, Intersection* intersection,
                                             ModelInstanceIntersectionCallback callback,
                                             void* data) {
    QueryRecord query{};
    query.intersection = intersection;
    query.callback = reinterpret_cast<void*>(callback);
    query.data = data;
    switch (intersection->type) {
        case IntersectionTypePoint:
            AdvanceQueryStamp();
            query.sphere = Sphere{intersection->point, 0.0f};
            BoxDescent(world, BBox{intersection->point, intersection->point},
                       [&](WorldSector* leaf) { return LeafSphereInstances(&query, leaf); });
            return world;
        case IntersectionTypeLine:
            AdvanceQueryStamp();
            LineQuery(world, &query, LeafLineInstances);
            return world;
        case IntersectionTypeSphere:
            AdvanceQueryStamp();
            query.sphere = intersection->sphere;
            if (SphereQueryBox(query.sphere, &query.box)) {
                BoxDescent(world, query.box,
                           [&](WorldSector* leaf) { return LeafSphereInstances(&query, leaf); });
            }
            return world;
        case IntersectionTypeBox:
            AdvanceQueryStamp();
            query.box = intersection->box;
            if (BoxQueryAllowed(query.box)) {
                BoxDescent(world, query.box,
                           [&](WorldSector* leaf) { return LeafBoxInstances(&query, leaf); });
            }
            return world;
        case IntersectionTypeModelInstance:
            AdvanceQueryStamp();
            query.leftOut = intersection->instance;
            query.sphere = *ModelInstanceGetWorldBoundingSphere(intersection->instance);
            ForAllTiedLeaves(intersection->instance,
                             [&](WorldSector* leaf) { return LeafSphereInstances(&query, leaf); });
            return world;
        default:
            RaiseIntersectionType();
            return nullptr;
    }
}

World* WorldForAllTriangleIntersections(World* world, Intersection* intersection,
                                        WorldTriangleIntersectionCallback callback, void* data) {
    QueryRecord query{};
    query.intersection = intersection;
    query.callback = reinterpret_cast<void*>(callback);
    query.data = data;
    const auto sphereLeaf = [&](WorldSector* leaf) {
        return LeafTriangles(&query, leaf, TriangleShape::Sphere);
    };
    switch (intersection->type) {
        case IntersectionTypeLine: {
            AdvanceQueryStamp();
            const Vec3 along = Vec3Sub(intersection->line.end, intersection->line.start);
            // A line of length 0 records the vector module's zero-length error and meets
            // nothing (its direction is 0).
            query.length = Vec3Normalize(&query.direction, &along);
            LineQuery(world, &query, [](QueryRecord* q, WorldSector* leaf) {
                return LeafTriangles(q, leaf, TriangleShape::Line);
            });
            return world;
        }
        case IntersectionTypeSphere:
            AdvanceQueryStamp();
            query.sphere = intersection->sphere;
            if (SphereQueryBox(query.sphere, &query.box))
                BoxDescent(world, query.box, sphereLeaf);
            return world;
        case IntersectionTypeBox:
            AdvanceQueryStamp();
            query.box = intersection->box;
            BBoxUnitCubeMatrix(&query.unitCube, &query.box);
            if (BoxQueryAllowed(query.box)) {
                BoxDescent(world, query.box, [&](WorldSector* leaf) {
                    return LeafTriangles(&query, leaf, TriangleShape::Box);
                });
            }
            return world;
        case IntersectionTypeModelInstance:
            AdvanceQueryStamp();
            query.sphere = *ModelInstanceGetWorldBoundingSphere(intersection->instance);
            if (RefuseNegativeRadius(query.sphere))
                return world;
            query.box = SphereBox(query.sphere);
            ForAllTiedLeaves(intersection->instance, sphereLeaf);
            return world;
        default:
            RaiseIntersectionType();
            return nullptr;
    }
}
