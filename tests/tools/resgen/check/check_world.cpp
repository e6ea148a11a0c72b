// The world check: the village file read by the engine, against the generator's model.
#include "tests/tools/resgen/check/check_world.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/world/meshes.h"
#include "engine/world/world_stream.h"
#include "engine/world/worlds.h"
#include "platform/base/little_endian.h"
#include "tests/support/file_bytes.h"
#include "tools/resgen/bsp.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/world.h"
#include "tools/resgen/world_file.h"

namespace resgen {
namespace {

// Bodies of struct and string chunks are plain data, so they are copied whole. Looking for headers
// inside them could mistake data for a chunk.
constexpr uint32_t kChunkStruct = 1;
constexpr uint32_t kChunkString = 2;
constexpr uint32_t kChunkPluginData = 0x100;  // and above: plugin data, not looked into
// This type lies in the plugin range, so CopyWithout has to compare it with the type to drop
// before it applies the range rule.
constexpr uint32_t kChunkMeshExtension = 0x50E;
constexpr size_t kChunkHeaderBytes = 12;
// Format flags the world keeps: texture coordinates and pre-lit colours.
constexpr uint32_t kWorldFlags = 12;

// Taking 64 bits lets signed and unsigned 32-bit counts alike print without wrapping.
std::string At(int64_t value) {
    return std::to_string(value);
}

// Appends the chunks of bytes[begin, end) to *out without those of the type; false when
// a chunk does not fit its container.
bool CopyWithout(const std::vector<uint8_t>& bytes, size_t begin, size_t end, uint32_t type,
                 std::vector<uint8_t>* out) {
    // One call handles a run of sibling chunks and calls itself for containers. After a false
    // result *out holds a partial copy, which RemoveChunks throws away.
    size_t at = begin;
    while (at < end) {
        // The lengths are compared by subtraction, which cannot wrap: at is below end here, and
        // the size test below runs once a whole header is known to fit. Adding a huge size to at
        // could wrap on a narrow size_t.
        if (end - at < kChunkHeaderBytes)
            return false;
        const uint32_t chunkType = LittleEndianLoad32(&bytes[at]);
        const uint32_t size = LittleEndianLoad32(&bytes[at + 4]);
        if (size > end - at - kChunkHeaderBytes)
            return false;
        const size_t body = at + kChunkHeaderBytes;
        // A chunk of the dropped type is skipped with its whole body, yet its size has been tested
        // like any other, so a malformed one still fails the call.
        if (chunkType != type) {
            // The header is remembered as an offset because out may move its storage while the
            // body is appended.
            const size_t header = out->size();
            out->insert(out->end(), bytes.begin() + at, bytes.begin() + body);
            if (chunkType == kChunkStruct || chunkType == kChunkString ||
                chunkType >= kChunkPluginData) {
                out->insert(out->end(), bytes.begin() + body, bytes.begin() + body + size);
            } else if (!CopyWithout(bytes, body, body + size, type, out)) {
                // The recursion is limited to this chunk's own body, so a nested chunk that claims
                // more than its container fails even if the file has bytes beyond.
                return false;
            }
            // The size is worked out from what was really appended. An extension holding one
            // 16-byte mesh chunk goes from 16 to 0; a body copied whole gets its old size again.
            LittleEndianStore32(&(*out)[header + 4],
                                static_cast<uint32_t>(out->size() - header - kChunkHeaderBytes));
        }
        at = body + size;
    }
    return true;
}

// The world in chunk 11 of the bytes, or null.
World* ReadWorld(std::vector<uint8_t>& bytes) {
    // The descriptor points into bytes without copying, so the vector must stay unchanged until
    // the stream is closed. The world returned belongs to the caller, who passes it to
    // WorldDestroy.
    StreamMemoryDescriptor descriptor{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    if (stream == nullptr)
        return nullptr;
    uint32_t size = 0, version = 0;
    World* world = nullptr;
    // Zero means no such chunk was found, and world then stays null. The stream is closed either
    // way.
    if (StreamFindChunk(stream, kChunkWorld, &size, &version) != 0)
        world = WorldStreamRead(stream);
    StreamClose(stream, nullptr);
    return world;
}

// The world written by the engine; empty when the write fails.
std::vector<uint8_t> WriteWorld(const World* world) {
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    if (stream == nullptr)
        return {};
    // The result is kept until after the close, because closing is what hands over the written
    // buffer, and that must happen after a failed write too.
    const bool written = WorldStreamWrite(world, stream) != nullptr;
    // Cleared first, so that a close that fills nothing in leaves a null buffer for the tests
    // below.
    StreamMemoryDescriptor out{};
    StreamClose(stream, &out);
    std::vector<uint8_t> bytes;
    if (written && out.buffer != nullptr) {
        const auto* begin = static_cast<const uint8_t*>(out.buffer);
        bytes.assign(begin, begin + out.size);
    }
    // The buffer comes from the engine's memory functions and goes back to them, whether or not
    // its bytes were used. By now they have been copied into the vector.
    if (out.buffer != nullptr)
        MemoryFree(out.buffer);
    return bytes;
}

// What a subtree of the engine's tree holds: counts, depth and its leaves' box extremes.
struct Subtree {
    // Leaf fills one of these for a single leaf, and Walk merges two into the one for the plane
    // above them.
    int planes = 0, leaves = 0, triangles = 0, vertices = 0;
    int depth = 0;  // plane sectors on the longest path down to a leaf
    std::array<float, 3> lowest{}, highest{};
};

// The counters that number planes and leaves in the messages run on through the whole walk, so an
// instance serves one tree.
class TreeCheck {
  public:
    TreeCheck(const char* file, CheckReport* report) : file_(file), report_(report) {}

    // Visits the left side before the right and returns totals for the subtree. The plane takes
    // its number before its children are walked, so the root plane is 0 and its left child plane,
    // if there is one, is 1.
    Subtree Walk(const Sector* sector) {
        if (sector->type == SectorTypeLeaf)
            return Leaf(reinterpret_cast<const WorldSector*>(sector));
        const auto* plane = reinterpret_cast<const PlaneSector*>(sector);
        const int index = planeIndex_++;  // planes numbered in tree order, as the file has them
        const Subtree left = Walk(plane->left), right = Walk(plane->right);
        // A plane's type is four times its axis: 0, 4 and 8 give x, y and z. The result indexes
        // the three-element box extremes.
        const int axis = plane->sector.type / 4;
        // The values must equal the extremes exactly. If the left boxes reach up to 110 and the
        // right ones start at 90, leftValue is 110 and rightValue is 90; the two sides may
        // overlap.
        if (plane->leftValue != left.highest[axis] || plane->rightValue != right.lowest[axis])
            report_->Fail(
                file_, "plane " + At(index) + ": leftValue " + std::to_string(plane->leftValue) +
                           " and rightValue " + std::to_string(plane->rightValue) +
                           " are not the subtree extremes " + std::to_string(left.highest[axis]) +
                           " and " + std::to_string(right.lowest[axis]));
        Subtree both;
        both.planes = left.planes + right.planes + 1;
        both.leaves = left.leaves + right.leaves;
        both.triangles = left.triangles + right.triangles;
        both.vertices = left.vertices + right.vertices;
        // A leaf has depth 0, so a plane directly above two leaves has depth 1.
        both.depth = std::max(left.depth, right.depth) + 1;
        for (int i = 0; i < 3; ++i) {
            both.lowest[i] = std::min(left.lowest[i], right.lowest[i]);
            both.highest[i] = std::max(left.highest[i], right.highest[i]);
        }
        return both;
    }

  private:
    // The extremes handed up are those of the stored box, not of the vertices; the vertices are
    // only tested to lie within it.
    Subtree Leaf(const WorldSector* leaf) {
        const std::string name = "leaf " + At(leafIndex_++);
        Subtree one;
        one.leaves = 1;
        one.triangles = leaf->triangleCount;
        one.vertices = leaf->vertexCount;
        const BBox& box = leaf->boundingBox;
        one.lowest = {box.min.x, box.min.y, box.min.z};
        one.highest = {box.max.x, box.max.y, box.max.z};
        if (leaf->vertexCount > kMaxLeafVertices)
            report_->Fail(file_, name + ": " + At(leaf->vertexCount) + " vertices");
        for (int v = 0; v < leaf->vertexCount; ++v) {
            const Vec3& p = leaf->vertices[v];
            const std::array<float, 3> at = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                // Engine coordinates must not be negative, whatever the box says. The break leaves
                // the axis loop alone, so a vertex outside on two axes is reported once and the
                // next vertex is still tested.
                if (at[i] < 0 || at[i] < one.lowest[i] || at[i] > one.highest[i]) {
                    report_->Fail(file_, name + ": vertex " + At(v) + " lies outside its box");
                    break;
                }
            }
        }
        for (int t = 0; t < leaf->triangleCount; ++t) {
            // The leading colons name the global type rather than one looked up in resgen first.
            const ::SectorTriangle& triangle = leaf->triangles[t];
            if (triangle.vertex0 >= leaf->vertexCount || triangle.vertex1 >= leaf->vertexCount ||
                triangle.vertex2 >= leaf->vertexCount)
                report_->Fail(file_, name + ": triangle " + At(t) + " names a missing vertex");
            // A triangle's material counts from the leaf's base: base 2 and material 3 mean world
            // material 5. The sum must stay below WorldMaterialCount.
            if (leaf->materialBase + triangle.material >= WorldMaterialCount)
                report_->Fail(file_, name + ": triangle " + At(t) + " has material " +
                                         At(leaf->materialBase + triangle.material));
        }
        // An empty leaf may go without meshes; one with triangles may not.
        if (leaf->triangleCount > 0 && leaf->meshHeader == nullptr)
            report_->Fail(file_, name + ": no sector meshes");
        return one;
    }

    const char* file_;
    CheckReport* report_;
    int leafIndex_ = 0;
    int planeIndex_ = 0;
};

// The seven materials in their order, each with a texture whose raster exists and that
// the mesh sort takes as opaque.
void CheckMaterials(const char* file, World* world, CheckReport* report) {
    // A wrong count ends the check, since the loop below uses the same index for the world's
    // materials and for the table of expected names.
    if (WorldGetMaterialCount(world) != WorldMaterialCount) {
        report->Fail(
            file, At(WorldGetMaterialCount(world)) + " materials, not " + At(WorldMaterialCount));
        return;
    }
    for (int i = 0; i < WorldMaterialCount; ++i) {
        const std::string name = "material " + At(i);
        Texture* texture = MaterialGetTexture(WorldGetMaterial(world, i));
        if (texture == nullptr) {
            report->Fail(file, name + ": no texture");
            continue;
        }
        const char* textureName = TextureGetName(texture);
        // The null test comes first because strcmp needs a real string. A wrong name does not stop
        // the raster from being checked as well.
        if (textureName == nullptr || std::strcmp(textureName, kWorldMaterialTextures[i]) != 0)
            report->Fail(file, name + ": texture " + (textureName ? textureName : "(none)") +
                                   ", not " + kWorldMaterialTextures[i]);
        const Raster* raster = TextureGetRaster(texture);
        if (raster == nullptr)
            report->Fail(file, name + ": texture " + kWorldMaterialTextures[i] + " has no raster");
        else if (MeshIsTranslucentFormat(RasterGetFormat(raster) & RasterFormatLayoutMask) != 0)
            report->Fail(file, name + ": texture " + kWorldMaterialTextures[i] + " is translucent");
    }
}

// Engine write, read, write is a fixed point, and the first write is the file plus the
// mesh extensions the engine writes for every leaf.
void CheckRoundTrip(const char* file, const std::vector<uint8_t>& fileBytes, const World* world,
                    CheckReport* report) {
    // The order is write, read, write. The first output is needed twice: against the second
    // output, and against the file once its mesh extensions are removed.
    std::vector<uint8_t> written = WriteWorld(world);
    if (written.empty()) {
        report->Fail(file, "WorldStreamWrite fails");
        return;
    }
    World* again = ReadWorld(written);
    if (again == nullptr) {
        report->Fail(file, "the engine's own copy does not read back");
        return;
    }
    const std::vector<uint8_t> rewritten = WriteWorld(again);
    // The second world is no longer needed, as rewritten holds its own copy of the bytes.
    WorldDestroy(again);
    if (rewritten != written)
        report->Fail(file, "engine write, read and write is not a fixed point");
    // Only the engine's output is stripped, so the file itself must hold no mesh extensions. If
    // the output were malformed, RemoveChunks would give nothing, which also differs from the
    // file's non-empty bytes.
    if (RemoveChunks(written, kChunkMeshExtension) != fileBytes)
        report->Fail(file, "the engine writes other bytes than the file's, mesh extensions aside");
}

}  // namespace

// An empty result can mean malformed input, but also input that was empty or held only chunks of
// the type. A caller that must tell these apart has to look at the input.
std::vector<uint8_t> RemoveChunks(const std::vector<uint8_t>& bytes, uint32_t type) {
    std::vector<uint8_t> out;
    if (!CopyWithout(bytes, 0, bytes.size(), type, &out))
        return {};
    return out;
}

// Collects the triangles that lie flat at layout height 0 and face up, in layout coordinates, leaf
// by leaf.
std::vector<GroundTriangle> WorldGroundTriangles(World* world) {
    std::vector<GroundTriangle> ground;
    WorldForAllWorldSectors(
        world,
        [](WorldSector* sector, void* data) {
            // The callback is a lambda without captures, so the output vector reaches it through
            // the data pointer.
            auto* out = static_cast<std::vector<GroundTriangle>*>(data);
            for (int t = 0; t < sector->triangleCount; ++t) {
                const ::SectorTriangle& corners = sector->triangles[t];
                GroundTriangle triangle;
                int k = 0;
                // The corners keep their order, because the direction of the normal below depends
                // on it. Taking off the origin turns engine height 1024 into 0.
                for (const int v : {corners.vertex0, corners.vertex1, corners.vertex2}) {
                    const Vec3& p = sector->vertices[v];
                    triangle[k++] = {p.x - kWorldOrigin.x, p.y - kWorldOrigin.y,
                                     p.z - kWorldOrigin.z};
                }
                // Corners (0, 0), (1, 0), (0, 1) give a normal with z = 1 and are kept. In reverse
                // order they give -1, and three corners on a line give 0; both are left out.
                const Vec n = Cross(triangle[1] - triangle[0], triangle[2] - triangle[0]);
                if (triangle[0].z == 0 && triangle[1].z == 0 && triangle[2].z == 0 && n.z > 0)
                    out->push_back(triangle);
            }
            return sector;
        },
        &ground);
    return ground;
}

// False means that no world could be read. Other faults go to the report and the result is still
// true, so a caller has to look at the report as well. The ground pointer may be null.
bool CheckWorld(const std::string& root, CheckReport* report, std::vector<GroundTriangle>* ground) {
    const char* file = kWorldFile;
    bool opened = false;
    std::vector<uint8_t> bytes = ReadFileBytes(root + "/" + file, &opened);
    if (!opened || bytes.empty()) {
        report->Fail(file, "missing");
        return false;
    }
    // ReadWorld takes its bytes as non-const, so the round trip compares against a copy made
    // beforehand.
    const std::vector<uint8_t> fileBytes = bytes;
    World* world = ReadWorld(bytes);
    if (world == nullptr) {
        report->Fail(file, "WorldStreamRead does not read chunk 11");
        return false;
    }
    // Filled before the checks, so the caller gets the ground even when some of them fail.
    if (ground != nullptr)
        *ground = WorldGroundTriangles(world);
    const Vec3* origin = WorldGetOrigin(world);
    if (origin->x != kWorldOrigin.x || origin->y != kWorldOrigin.y || origin->z != kWorldOrigin.z)
        report->Fail(file, "origin (" + std::to_string(origin->x) + ", " +
                               std::to_string(origin->y) + ", " + std::to_string(origin->z) + ")");
    if (WorldGetFormatFlags(world) != kWorldFlags)
        report->Fail(file, "format flags " + At(WorldGetFormatFlags(world)));
    CheckMaterials(file, world, report);

    TreeCheck check(file, report);
    const Subtree tree = check.Walk(world->root);
    if (tree.depth > WorldMaxPlaneDepth)
        report->Fail(file, "tree depth " + At(tree.depth));
    // The expected counts are not stored anywhere; the generator builds its triangles and tree
    // afresh. The tree is attempted only if the triangles were made, and error then holds the text
    // of the step that failed.
    std::vector<WorldTriangle> soup;
    BspTree model;
    std::string error;
    if (!BuildWorldSoup(&soup, &error) || !BuildBsp(soup, &model, &error)) {
        report->Fail(file, "the generator's model cannot be built: " + error);
    } else {
        const std::array<std::pair<const char*, std::array<int, 2>>, 4> counts = {{
            {"planes", {tree.planes, model.planeCount}},
            {"leaves", {tree.leaves, model.leafCount}},
            {"triangles", {tree.triangles, model.triangleCount}},
            {"vertices", {tree.vertices, model.vertexCount}},
        }};
        // In each pair the first number was counted in the file's tree and the second comes from
        // the generator's tree.
        for (const auto& [what, read] : counts) {
            if (read[0] != read[1])
                report->Fail(file, At(read[0]) + " " + what + ", the layout makes " + At(read[1]));
        }
    }
    // The round trip writes from this world, so it has to come before the destroy.
    CheckRoundTrip(file, fileBytes, world, report);
    WorldDestroy(world);
    return true;
}

}  // namespace resgen
