/*
 * Serialises a described world into chunk bytes in one forward pass, noting field offsets on the
 * way. A counting walk over the sector tree comes first, because the world struct with its totals
 * precedes the sectors. Material list, sectors and extension follow, nested in the world chunk
 * through ChunkBytes, which patches a chunk's size once its body is complete. Mesh sub-chunks are
 * built separately, for use inside an extension body.
 */
#include "tests/support/world/world_chunks.h"

#include <cstring>

#include "tests/support/little_endian_bytes.h"
#include "tests/support/world/world_streams.h"

namespace {

constexpr uint32_t kVersion = 0x303;
constexpr uint32_t kCollisionBlock = 384;

// Writes chunks into one byte vector; each chunk's size is patched when it ends.
class ChunkBytes {
  public:
    // Writes the 12-byte header (type, size, version) with a zero size for End to fill, and
    // returns the header's offset. Each Begin needs its own End.
    size_t Begin(uint32_t type) {
        const size_t at = bytes_.size();
        Put32(bytes_, type);
        Put32(bytes_, 0);
        Put32(bytes_, kVersion);
        open_.push_back(at);
        return at;
    }
    // Closes the innermost open chunk. For a header at 100 and 140 bytes written so far, the size
    // put at 104 is 140 - 100 - 12 = 28. Nested chunks count with their headers, so children must
    // be closed before their parent.
    void End() {
        const size_t at = open_.back();
        open_.pop_back();
        SetWordAt(bytes_, at + 4, static_cast<uint32_t>(bytes_.size() - at - 12));
    }
    void Word(uint32_t value) { Put32(bytes_, value); }
    void Real(float value) { Put32(bytes_, FloatBits(value)); }
    void Byte(uint8_t value) { bytes_.push_back(value); }
    void Bytes(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    size_t Size() const { return bytes_.size(); }
    // Empties the writer, so it comes last, after the outermost End.
    std::vector<uint8_t> Take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
    // Header offsets of the chunks still open, innermost at the back.
    std::vector<size_t> open_;
};

struct Totals {
    uint32_t triangles = 0, vertices = 0, planes = 0, leaves = 0, collisionBytes = 0;
};

void Count(const TestSector& sector, Totals* totals) {
    if (sector.children.empty()) {
        ++totals->leaves;
        totals->triangles += static_cast<uint32_t>(sector.leaf.triangles.size());
        totals->vertices += static_cast<uint32_t>(sector.leaf.vertices.size());
        // Rounds up to 4: a tree of 10 bytes counts as 12, though WriteLeaf spends a whole
        // 384-byte block on it.
        totals->collisionBytes +=
            static_cast<uint32_t>((sector.leaf.collisionTree.size() + 3) / 4 * 4);
        return;
    }
    ++totals->planes;
    for (const TestSector& child : sector.children)
        Count(child, totals);
}

// Lets a test give fewer normals, colours or texture coordinates than vertices. Padding with zeros
// keeps each written array at one entry per vertex, without which the triangles after it would
// shift.
template <typename Entry>
Entry EntryOrZero(const std::vector<Entry>& entries, size_t i) {
    return i < entries.size() ? entries[i] : Entry{};
}

// Writes one leaf chunk: a struct with counts, box, vertex arrays, triangles and collision block,
// then an extension chunk. The arrays present depend on the world's flags alone; data for an array
// whose flag is off is left out.
void WriteLeaf(ChunkBytes* out, const TestLeaf& leaf, uint32_t flags, WorldChunkFields* fields) {
    fields->leaves.push_back(out->Begin(9));
    const size_t n = leaf.vertices.size();
    const bool collision = !leaf.collisionTree.empty();
    out->Begin(1);
    out->Word(static_cast<uint32_t>(leaf.materialBase));
    out->Word(static_cast<uint32_t>(leaf.triangles.size()));
    out->Word(static_cast<uint32_t>(n));
    for (float f : {leaf.boxMin.x, leaf.boxMin.y, leaf.boxMin.z, leaf.boxMax.x, leaf.boxMax.y,
                    leaf.boxMax.z}) {
        out->Real(f);
    }
    out->Word(collision ? 1 : 0);
    out->Word(0);
    // 44 bytes into the struct's body: three words, six floats and two more words come before.
    fields->leafVertices.push_back(out->Size());
    for (const Vec3& v : leaf.vertices) {
        out->Real(v.x);
        out->Real(v.y);
        out->Real(v.z);
    }
    if ((flags & WorldFormatNormals) != 0) {
        for (size_t i = 0; i < n; ++i) {
            for (int8_t c : EntryOrZero(leaf.normals, i))
                out->Byte(static_cast<uint8_t>(c));
        }
    }
    if ((flags & WorldFormatPreLitColours) != 0) {
        for (size_t i = 0; i < n; ++i) {
            for (uint8_t c : EntryOrZero(leaf.colours, i))
                out->Byte(c);
        }
    }
    // An entry is pushed even without coordinates, so that index i means the same leaf in each of
    // the leaf vectors. 0 can stand for none because offset 0 belongs to the world chunk's own
    // header.
    fields->leafTexCoords.push_back((flags & WorldFormatTexCoords) != 0 ? out->Size() : 0);
    if ((flags & WorldFormatTexCoords) != 0) {
        for (size_t i = 0; i < n; ++i) {
            const Vec2 uv = EntryOrZero(leaf.texCoords, i);
            out->Real(uv.x);
            out->Real(uv.y);
        }
    }
    fields->leafTriangles.push_back(out->Size());
    for (const auto& t : leaf.triangles) {
        for (uint8_t b : t)
            out->Byte(b);
    }
    fields->leafCollision.push_back(collision ? out->Size() : 0);
    if (collision) {
        std::vector<uint8_t> block(kCollisionBlock, 0);
        std::memcpy(block.data(), leaf.collisionTree.data(), leaf.collisionTree.size());
        out->Bytes(block);
    }
    out->End();
    fields->leafExtensions.push_back(out->Begin(3));
    out->Bytes(leaf.extension);
    out->End();
    // Closes the leaf itself; the struct and extension chunks closed above are siblings inside it.
    out->End();
}

// Writes a sector and all below it, a plane before its children and the left child before the
// right. Offsets in fields->planes and fields->leaves follow that order.
void WriteSector(ChunkBytes* out, const TestSector& sector, uint32_t flags,
                 WorldChunkFields* fields) {
    if (sector.children.empty()) {
        WriteLeaf(out, sector.leaf, flags, fields);
        return;
    }
    fields->planes.push_back(out->Begin(10));
    out->Begin(1);
    out->Word(static_cast<uint32_t>(sector.axis));
    out->Real(sector.value);
    // These two words announce which chunk type comes for each child: 1 for a leaf (9), 0 for a
    // plane (10). They use the same test on children as the recursion below, so the two agree.
    out->Word(sector.children[0].children.empty() ? 1 : 0);
    out->Word(sector.children[1].children.empty() ? 1 : 0);
    out->Real(sector.leftValue);
    out->Real(sector.rightValue);
    out->End();
    WriteSector(out, sector.children[0], flags, fields);
    WriteSector(out, sector.children[1], flags, fields);
    out->End();
}

void WriteMaterials(ChunkBytes* out, int32_t count, WorldChunkFields* fields) {
    out->Begin(8);
    out->Begin(1);
    out->Word(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i)
        out->Word(0xFFFFFFFFu);  // every material written in full
    out->End();
    for (int32_t i = 0; i < count; ++i) {
        out->Begin(7);
        out->Begin(1);
        out->Word(0);
        // Red is i + 1 cut to a byte, which tells up to 256 materials apart after reading.
        for (uint8_t c : {static_cast<uint8_t>(i + 1), uint8_t{0}, uint8_t{0}, uint8_t{255}})
            out->Byte(c);
        out->Word(0);
        out->Word(0);  // untextured
        fields->materialSurfaces.push_back(out->Size());
        for (int k = 0; k < 3; ++k)
            out->Real(1.0f);
        out->End();
        out->Begin(3);
        out->End();
        out->End();
    }
    out->End();
}

}  // namespace

TestSector TestLeafSector(TestLeaf leaf) {
    TestSector sector;
    sector.leaf = std::move(leaf);
    return sector;
}

// Both sides end exactly at the split value, so the halves neither overlap nor leave a gap.
TestSector TestPlane(int32_t axis, float value, TestSector left, TestSector right) {
    return TestPlane(axis, value, value, value, std::move(left), std::move(right));
}

TestSector TestPlane(int32_t axis, float value, float leftValue, float rightValue, TestSector left,
                     TestSector right) {
    TestSector plane;
    plane.axis = axis;
    plane.value = value;
    plane.leftValue = leftValue;
    plane.rightValue = rightValue;
    plane.children.push_back(std::move(left));
    plane.children.push_back(std::move(right));
    return plane;
}

std::vector<uint8_t> WorldChunkBytes(const TestWorld& world, WorldChunkFields* fields) {
    // Stands in when the caller wants no offsets, so the writers below need no null checks. The
    // struct is reset next, so one reused between calls does not pile up old offsets.
    WorldChunkFields scratch;
    if (fields == nullptr)
        fields = &scratch;
    *fields = WorldChunkFields{};
    Totals totals;
    Count(world.root, &totals);

    ChunkBytes out;
    out.Begin(11);
    out.Begin(1);
    fields->worldStruct = out.Size();
    out.Word(world.root.children.empty() ? 1 : 0);
    // Negation turns a zero origin into minus zero, whose sign bit is set in the written word.
    for (float f : {world.origin.x, world.origin.y, world.origin.z})
        out.Real(-f);
    for (float f : {world.surface.ambient, world.surface.second, world.surface.diffuse})
        out.Real(f);
    // The order must match the WorldStruct offsets: after one word, three origin floats and three
    // surface floats, the triangle total lands at 28.
    for (uint32_t w : {totals.triangles, totals.vertices, totals.planes, totals.leaves,
                       totals.collisionBytes, world.flags}) {
        out.Word(w);
    }
    out.End();
    fields->materialList = out.Size();
    WriteMaterials(&out, world.materialCount, fields);
    WriteSector(&out, world.root, world.flags, fields);
    fields->worldExtension = out.Begin(3);
    out.Bytes(world.extension);
    out.End();
    out.End();
    return out.Take();
}

// The body is built first, so its size is known when the header is written. Meshes of 3 and 6
// indices give a total of 9 and a body of 12 + 2 * 8 + 9 * 4 = 64 bytes.
std::vector<uint8_t> MeshSubChunk(uint32_t flags, const std::vector<TestMesh>& meshes) {
    std::vector<uint8_t> body;
    uint32_t total = 0;
    for (const TestMesh& mesh : meshes)
        total += static_cast<uint32_t>(mesh.indices.size());
    Put32(body, flags);
    Put32(body, static_cast<uint32_t>(meshes.size()));
    Put32(body, total);
    for (const TestMesh& mesh : meshes) {
        Put32(body, static_cast<uint32_t>(mesh.indices.size()));
        Put32(body, mesh.material);
        for (uint32_t index : mesh.indices)
            Put32(body, index);
    }
    std::vector<uint8_t> chunk;
    Put32(chunk, 0x50E);
    Put32(chunk, static_cast<uint32_t>(body.size()));
    Put32(chunk, kVersion);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}
