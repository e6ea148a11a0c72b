// Paths drawn with brushes: fills and strokes as triangle strips through immediate 3D
// mode.
#include <cmath>
#include <cstdint>

#include "engine/core/device.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/path2d_nodes.h"

namespace {

// What every drawing of one sub-path starts from.
struct DrawSetup {
    Matrix device;         // toolkit coordinates to the world
    float z;               // the layer depth: the plane's z in toolkit space
    const Path2D* source;  // the sub-path itself, or its flattened nodes
    int32_t count;
    const PathNode2D* nodes;
};

// The device matrix, the layer depth and the nodes to draw: the sub-path's own when it
// is flat, else its flattening in the scratch path. False when there is no node, or no
// camera to map toolkit coordinates onto (the identity would draw them in world space).
bool Prepare(const Path2D* subpath, DrawSetup* setup) {
    if (!Toolkit2DIsMapped())
        return false;
    const Path2D* source = subpath;
    if (subpath->flat == 0) {
        Path2D* scratch = Path2DGetScratch();
        if (scratch == nullptr)
            return false;
        source = Path2DFlatten(scratch, subpath);
    }
    setup->source = source;
    setup->count = Path2DGetNodeCount(source);
    setup->nodes = Path2DGetNodes(source);
    if (setup->count == 0)
        return false;
    Toolkit2DCopyDeviceMatrix(&setup->device);
    setup->z = Toolkit2DGetState()->layerDepth;
    return true;
}

// One strip batch; a failed transform skips it.
void DrawStrip(Immediate3DInputVertex* vertices, int32_t count, const Matrix* device) {
    if (Immediate3DTransform(vertices, count, device, Immediate3DTexCoords) == nullptr)
        return;
    Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriStrip, Toolkit2DGetState()->identityIndices,
                                      count);
    Immediate3DEnd();
}

// Draws a full batch and starts the next one with its last two vertices, so that the
// strip goes on without a gap (and, an even number of vertices on, with its winding).
// The new count.
int32_t FlushBatch(Immediate3DInputVertex* vertices, int32_t count, const Matrix* device) {
    DrawStrip(vertices, count, device);
    vertices[0] = vertices[count - 2];
    vertices[1] = vertices[count - 1];
    return 2;
}

// 1 / extent, or 0 for an extent that is not positive or too small to invert (every
// point then takes 0 rather than an infinite or undefined s).
float ReciprocalOrZero(float extent) {
    if (!(extent > 0.0f))
        return 0.0f;
    const float reciprocal = 1.0f / extent;
    return std::isfinite(reciprocal) ? reciprocal : 0.0f;
}

void FillSubpath(const Path2D* subpath, const Brush2D* brush) {
    DrawSetup setup;
    if (!Prepare(subpath, &setup))
        return;
    const PathNode2D* nodes = setup.nodes;
    const int32_t count = setup.count;
    BoundsRect2D bounds{nodes[0].x, nodes[0].y, nodes[0].x, nodes[0].y};
    Path2DExtendBounds(setup.source, &bounds);
    const float sScale = ReciprocalOrZero(bounds.maxX - bounds.minX);
    const float tScale = ReciprocalOrZero(bounds.maxY - bounds.minY);
    Brush2DSetTextureStates(brush);
    if (count <= 1)
        return;

    Immediate3DInputVertex vertices[Brush2DVertexCacheSize];
    int32_t batch = 0;
    // A zig-zag from both ends of the node list: N - 1, 0, N - 2, 1, N - 3, 2, ...
    for (int32_t k = 0; k < count; ++k) {
        const PathNode2D& node = nodes[k % 2 == 0 ? count - 1 - k / 2 : k / 2];
        if (batch == Brush2DBatchVertices)
            batch = FlushBatch(vertices, batch, &setup.device);
        Immediate3DInputVertex& vertex = vertices[batch++];
        vertex = Immediate3DInputVertex{node.x, node.y, setup.z, 0.0f, 0.0f, 0.0f,
                                        0,      0,      0,       0,    0.0f, 0.0f};
        Brush2DShadeVertex(brush, (node.x - bounds.minX) * sScale, (node.y - bounds.minY) * tScale,
                           &vertex);
    }
    DrawStrip(vertices, batch, &setup.device);
}

// The left (top-colour) and right (bottom-colour) vertices of one node, the node moved
// by -offset and +offset, into the brush's cache at index and index + 1.
void WritePair(Brush2D* brush, int32_t index, const PathNode2D& node, Vec2 offset, float z,
               float s) {
    Immediate3DInputVertex* pair = &brush->vertexCache[index];
    pair[0].x = node.x - offset.x;
    pair[0].y = node.y - offset.y;
    pair[0].z = z;
    pair[1].x = node.x + offset.x;
    pair[1].y = node.y + offset.y;
    pair[1].z = z;
    Brush2DShadeEdgeVertex(brush, s, true, &pair[0]);
    Brush2DShadeEdgeVertex(brush, s, false, &pair[1]);
}

void StrokeSubpath(const Path2D* subpath, Brush2D* brush) {
    DrawSetup setup;
    if (!Prepare(subpath, &setup))
        return;
    const PathNode2D* nodes = setup.nodes;
    const int32_t count = setup.count;
    Brush2DSetTextureStates(brush);
    // One node makes no band.
    if (count <= 1)
        return;
    const bool closed = subpath->closed != 0;
    const float halfWidth = brush->halfWidth;
    const float sScale = ReciprocalOrZero(nodes[count - 1].length);

    Vec2 nIn = PathNodeNormal(closed ? nodes[0] : nodes[1]);
    int32_t batch = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const Vec2 nOut = PathNodeNormal(nodes[i + 1]);
        const Vec2 offset = PathMiterOffset(nIn, nOut, halfWidth);
        WritePair(brush, batch, nodes[i], offset, setup.z, nodes[i].length * sScale);
        batch += 2;
        if (batch == Brush2DBatchVertices)
            batch = FlushBatch(brush->vertexCache, batch, &setup.device);
        nIn = nOut;
    }
    // The last node: its own normal when open; closed, the miter between the closing
    // segment and the first one.
    const PathNode2D& last = nodes[count - 1];
    const Vec2 lastNormal = PathNodeNormal(last);
    const Vec2 offset = closed ? PathMiterOffset(lastNormal, PathNodeNormal(nodes[1]), halfWidth)
                               : Vec2{lastNormal.x * halfWidth, lastNormal.y * halfWidth};
    WritePair(brush, batch, last, offset, setup.z, 1.0f);
    batch += 2;
    DrawStrip(brush->vertexCache, batch, &setup.device);
}

}  // namespace

Path2D* Path2DFill(Path2D* path, Brush2D* brush) {
    for (const Path2D* subpath = path; subpath != nullptr; subpath = subpath->next) {
        if (subpath->closed != 0)
            FillSubpath(subpath, brush);
    }
    return path;
}

Path2D* Path2DStroke(Path2D* path, Brush2D* brush) {
    for (const Path2D* subpath = path; subpath != nullptr; subpath = subpath->next)
        StrokeSubpath(subpath, brush);
    return path;
}
