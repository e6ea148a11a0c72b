// The geometry chunk: its bytes, round trips, refused writes, hostile chunks and
// truncation.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/meshes.h"
#include "tests/engine/world/material_fixture.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/mesh_decode.h"
#include "tests/support/world/world_streams.h"

namespace {

class GeometryChunkTest : public MaterialTest {
  protected:
    // The whole chunk as the writer puts it, header included.
    static std::vector<uint8_t> Written(const Geometry* geometry) {
        return WriteToMemory(
            [&](Stream* stream) { return GeometryStreamWrite(geometry, stream) == geometry; });
    }
    // Reads a whole written chunk as a caller does: the header first.
    static Geometry* ReadBack(std::vector<uint8_t>& bytes) {
        MemoryReader reader(bytes);
        if (!reader.FindChunk(ChunkTypeGeometry))
            return nullptr;
        return GeometryStreamRead(reader.stream());
    }
    // Reads a body (the bytes after the chunk's header).
    static Geometry* ReadBody(std::vector<uint8_t>& body) {
        MemoryReader reader(body);
        return GeometryStreamRead(reader.stream());
    }
    // Whether a write is refused with nothing written.
    static bool RefusedWithNothingWritten(const Geometry* geometry) {
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
        const bool refused = GeometryStreamWrite(geometry, stream) == nullptr;
        StreamMemoryDescriptor out{};
        StreamClose(stream, &out);
        MemoryFree(out.buffer);
        return refused && out.size == 0;
    }
    bool Balanced() const {
        return materialCounts.constructed == materialCounts.destroyed &&
               geometryCounts.constructed == geometryCounts.destroyed;
    }
};

// What a test geometry holds: every array filled from its position so that a mix-up
// shows.
struct Shape {
    const char* what;
    uint32_t flags;
    int32_t vertices;
    int32_t triangles;
    int32_t targets;
    int32_t materials;  // used round-robin by the triangles (0: none)
};

Geometry* Build(const Shape& shape, std::vector<Material*>* materials) {
    Geometry* geometry = GeometryCreate(shape.vertices, shape.triangles, shape.flags);
    EXPECT_NE(geometry, nullptr);
    if (geometry == nullptr)
        return nullptr;
    GeometryLock(geometry, GeometryLockAll);
    for (int32_t t = 1; t < shape.targets; ++t)
        EXPECT_EQ(GeometryAddMorphTarget(geometry), t);
    const int32_t v = shape.vertices;
    for (int32_t i = 0; i < v; ++i) {
        const auto f = static_cast<float>(i);
        if (RGBA* colours = GeometryGetPrelitColors(geometry))
            colours[i] = RGBA{static_cast<uint8_t>(i), static_cast<uint8_t>(3 * i), 200, 77};
        if (TexCoords* uv = GeometryGetTexCoords(geometry))
            uv[i] = TexCoords{f * 0.25f, 1.0f - f};
        for (int32_t t = 0; t < shape.targets; ++t) {
            MorphTarget* target = GeometryGetMorphTarget(geometry, t);
            MorphTargetGetVertices(target)[i] = Vec3{f + t, f * f - t, -2.0f * f};
            if (Vec3* normals = MorphTargetGetNormals(target))
                normals[i] = Vec3{0.0f, static_cast<float>(t), 1.0f};
        }
    }
    for (int32_t k = 0; k < shape.materials; ++k) {
        Material* material = MaterialCreate();
        const RGBA colour{static_cast<uint8_t>(40 * k), 10, 20, 255};
        MaterialSetColor(material, &colour);
        materials->push_back(material);
    }
    GeometryTriangle* triangles = GeometryGetTriangles(geometry);
    for (int32_t t = 0; t < shape.triangles; ++t) {
        if (v > 0) {
            GeometrySetTriangleVertices(geometry, &triangles[t], static_cast<uint16_t>(t % v),
                                        static_cast<uint16_t>((t + 1) % v),
                                        static_cast<uint16_t>((t + 3) % v));
        }
        if (shape.materials > 0)
            GeometrySetTriangleMaterial(geometry, &triangles[t], (*materials)[t % shape.materials]);
    }
    for (int32_t t = 0; t < shape.targets; ++t) {
        MorphTarget* target = GeometryGetMorphTarget(geometry, t);
        Sphere sphere{};
        MorphTargetComputeBoundingSphere(target, &sphere);
        sphere.radius += static_cast<float>(t);  // each target its own
        MorphTargetSetBoundingSphere(target, &sphere);
    }
    const SurfaceProperties surface{0.5f, 0.25f, 0.75f};
    GeometrySetSurfaceProperties(geometry, &surface);
    EXPECT_EQ(GeometryUnlock(geometry), geometry);
    return geometry;
}

void ExpectSameBytes(const void* a, const void* b, size_t size, const char* what) {
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (a != nullptr) {
        EXPECT_EQ(std::memcmp(a, b, size), 0) << what;
    }
}

// What a geometry read back must hold of the one written: flags, counts, surface, every
// array, each target, the materials in list order (each held by the list and its triangles)
// and the mesh header with a new serial.
void ExpectReadBackEqual(const Geometry* geometry, const Geometry* read) {
    EXPECT_EQ(read->referenceCount, 1);
    EXPECT_EQ(read->header.flags, geometry->header.flags);
    const int32_t v = geometry->vertexCount;
    const int32_t triangles = geometry->triangleCount;
    ASSERT_EQ(read->vertexCount, v);
    ASSERT_EQ(read->triangleCount, triangles);
    ASSERT_EQ(read->morphTargetCount, geometry->morphTargetCount);
    ExpectSameBytes(&geometry->surfaceProperties, &read->surfaceProperties,
                    sizeof(SurfaceProperties), "surface");
    ExpectSameBytes(geometry->prelitColours, read->prelitColours, 4 * static_cast<size_t>(v),
                    "colours");
    ExpectSameBytes(geometry->texCoords, read->texCoords, 8 * static_cast<size_t>(v),
                    "coordinates");
    ExpectSameBytes(geometry->triangles, read->triangles, 8 * static_cast<size_t>(triangles),
                    "triangles");
    for (int32_t t = 0; t < geometry->morphTargetCount; ++t) {
        const MorphTarget& a = geometry->morphTargets[t];
        const MorphTarget& b = read->morphTargets[t];
        ExpectSameBytes(&a.boundingSphere, &b.boundingSphere, sizeof(Sphere), "sphere");
        ExpectSameBytes(a.vertices, b.vertices, 12 * static_cast<size_t>(v), "vertices");
        ExpectSameBytes(a.normals, b.normals, 12 * static_cast<size_t>(v), "normals");
    }
    ASSERT_EQ(read->materials.count, geometry->materials.count);
    for (int32_t k = 0; k < geometry->materials.count; ++k) {
        const Material* original = geometry->materials.array[k];
        const Material* copy = read->materials.array[k];
        EXPECT_NE(copy, original);
        EXPECT_EQ(copy->colour.red, original->colour.red) << k;
        int32_t users = 0;
        for (int32_t t = 0; t < triangles; ++t)
            users += read->triangles[t].materialIndex == k ? 1 : 0;
        EXPECT_EQ(copy->referenceCount, 1 + users) << k;
    }
    const MeshHeader* a = geometry->meshHeader;
    const MeshHeader* b = read->meshHeader;
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->serial, a->serial);
    EXPECT_EQ(b->flags, a->flags);
    ASSERT_EQ(b->meshCount, a->meshCount);
    EXPECT_EQ(b->totalIndexCount, a->totalIndexCount);
    for (uint32_t m = 0; m < a->meshCount; ++m) {
        const Mesh& ma = MeshHeaderGetMeshes(a)[m];
        const Mesh& mb = MeshHeaderGetMeshes(b)[m];
        ASSERT_EQ(ma.indexCount, mb.indexCount) << m;
        EXPECT_EQ(std::memcmp(ma.indices, mb.indices, 2 * ma.indexCount), 0) << m;
        EXPECT_EQ(MaterialListFindMaterial(&read->materials, mb.material),
                  MaterialListFindMaterial(&geometry->materials, ma.material))
            << m;
    }
}

TEST_F(GeometryChunkTest, ChunksRoundTrip) {
    const Shape shapes[] = {
        {"flags 0", 0, 6, 8, 1, 2},
        {"texture coordinates", 4, 6, 8, 1, 2},
        {"pre-lit colours", 8, 6, 8, 1, 2},
        {"normals", 16, 6, 8, 1, 2},
        {"every array", 4 | 8 | 16 | 32 | 64, 6, 8, 1, 2},
        {"strips", 1 | 4 | 8 | 16, 9, 12, 1, 3},
        {"three morph targets", 16, 5, 4, 3, 1},
        {"one material shared by every triangle", 4, 7, 9, 1, 1},
        {"triangles without material", 0, 4, 3, 1, 0},
        {"neither vertices nor triangles", 8, 0, 0, 1, 0},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::vector<Material*> materials;
        Geometry* geometry = Build(shape, &materials);
        ASSERT_NE(geometry, nullptr);
        for (Material* material : materials)
            MaterialDestroy(material);
        std::vector<uint8_t> bytes = Written(geometry);
        ASSERT_GT(bytes.size(), 12u);
        EXPECT_EQ(WordAt(bytes, 0), ChunkTypeGeometry);
        EXPECT_EQ(WordAt(bytes, 4), bytes.size() - 12);
        EXPECT_EQ(GeometryStreamGetSize(geometry), bytes.size() - 12);

        Geometry* read = ReadBack(bytes);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(GeometryGetFormatFlags(read), shape.flags);
        EXPECT_EQ(read->surfaceProperties.second, 0.25f);
        EXPECT_EQ(read->surfaceProperties.diffuse, 0.75f);
        EXPECT_EQ(read->meshHeader->flags, (shape.flags & 1) != 0 ? MeshHeaderStrips : 0u);
        ExpectReadBackEqual(geometry, read);
        GeometryDestroy(read);
        GeometryDestroy(geometry);
        EXPECT_TRUE(Balanced());
    }
}

TEST_F(GeometryChunkTest, TheStructChunkHoldsTheArraysFieldByField) {
    Geometry* geometry = GeometryCreate(2, 1, 4 | 8);
    ASSERT_NE(geometry, nullptr);
    GeometryGetPrelitColors(geometry)[0] = RGBA{1, 2, 3, 4};
    GeometryGetPrelitColors(geometry)[1] = RGBA{5, 6, 7, 8};
    GeometryGetTexCoords(geometry)[1] = TexCoords{0.5f, -1.0f};
    MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
    MorphTargetGetVertices(target)[1] = Vec3{4.0f, 0.0f, 0.0f};
    const Sphere sphere{{2.0f, 0.0f, 0.0f}, 3.0f};
    MorphTargetSetBoundingSphere(target, &sphere);
    GeometrySetTriangleVertices(geometry, GeometryGetTriangles(geometry), 1, 0, 1);
    GeometryUnlock(geometry);
    const std::vector<uint8_t> bytes = Written(geometry);

    std::vector<uint8_t> expected;
    for (uint32_t word : {1u, 108u, 0x303u, 12u, 1u, 2u, 1u})
        Put32(expected, word);
    for (float real : {1.0f, 1.0f, 1.0f})
        Put32(expected, FloatBits(real));
    for (uint8_t byte : {1, 2, 3, 4, 5, 6, 7, 8})
        expected.push_back(byte);
    for (float real : {0.0f, 0.0f, 0.5f, -1.0f})
        Put32(expected, FloatBits(real));
    Put32(expected, 1u << 16 | 0u);
    Put32(expected, 1u << 16 | 0xFFFFu);  // no material
    for (float real : {2.0f, 0.0f, 0.0f, 3.0f})
        Put32(expected, FloatBits(real));
    Put32(expected, 1);  // vertices
    Put32(expected, 0);  // no normals
    for (float real : {0.0f, 0.0f, 0.0f, 4.0f, 0.0f, 0.0f})
        Put32(expected, FloatBits(real));
    ASSERT_GE(bytes.size(), 12 + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12,
                                   bytes.begin() + 12 + static_cast<long>(expected.size())),
              expected);
    // The material list and the extension with the mesh sub-chunk follow.
    const size_t list = 12 + expected.size();
    EXPECT_EQ(WordAt(bytes, list), ChunkTypeMaterialList);
    const size_t extension = list + 12 + WordAt(bytes, list + 4);
    EXPECT_EQ(WordAt(bytes, extension), ChunkTypeExtension);
    EXPECT_EQ(WordAt(bytes, extension + 12), ChunkTypeMeshExtension);
    EXPECT_EQ(WordAt(bytes, extension + 16), MeshExtensionGetSize(geometry->meshHeader));
    EXPECT_EQ(extension + 12 + WordAt(bytes, extension + 4), bytes.size());

    // The struct alone, leaving the stream at the material list.
    std::vector<uint8_t> copy = bytes;
    MemoryReader reader(copy);
    ASSERT_TRUE(reader.FindChunk(ChunkTypeGeometry));
    GeometryStruct info{};
    int32_t length = 0;
    EXPECT_EQ(GeometryStreamReadInfo(reader.stream(), &info, &length), &info);
    EXPECT_EQ(length, 120);
    EXPECT_EQ(info.formatFlags, 12u);
    EXPECT_EQ(info.triangleCount, 1);
    EXPECT_EQ(info.vertexCount, 2);
    EXPECT_EQ(info.morphTargetCount, 1);
    EXPECT_EQ(info.surfaceProperties.diffuse, 1.0f);
    uint32_t type = 0;
    EXPECT_EQ(StreamReadChunkHeader(reader.stream(), &type, nullptr, nullptr), 1);
    EXPECT_EQ(type, ChunkTypeMaterialList);
    GeometryDestroy(geometry);
}

TEST_F(GeometryChunkTest, WritesOfLockedGeometriesOrMissingArraysAreRefused) {
    for (uint32_t flag : {4u, 8u}) {
        Geometry* geometry = GeometryCreateEmpty(1.0f);
        // Without vertices the flags name no array: the write goes through.
        GeometrySetFormatFlags(geometry, flag);
        EXPECT_FALSE(Written(geometry).empty());
        GeometryDestroy(geometry);

        geometry = GeometryCreate(3, 1, 0);
        GeometryUnlock(geometry);
        GeometrySetFormatFlags(geometry, flag);
        EXPECT_TRUE(RefusedWithNothingWritten(geometry)) << flag;
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        GeometryDestroy(geometry);
    }
    Geometry* geometry = GeometryCreate(3, 1, 4 | 8);
    EXPECT_TRUE(RefusedWithNothingWritten(geometry));  // never unlocked
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    GeometryUnlock(geometry);
    GeometryLock(geometry, GeometryLockTriangles);
    EXPECT_TRUE(RefusedWithNothingWritten(geometry));
    GeometryLock(geometry, GeometryLockVertices);  // the header stays for that
    GeometryUnlock(geometry);
    EXPECT_FALSE(Written(geometry).empty());
    GeometryDestroy(geometry);
}

// A field set by hand (the engine's records are public), and the undoing of it: a
// geometry's destruction walks its counts and indices.
template <typename T, typename V>
std::function<void()> SetByHand(T& field, V value) {
    const T kept = field;
    field = static_cast<T>(value);
    return [&field, kept] { field = kept; };
}

Mesh& FirstMesh(Geometry* geometry) {
    return MeshHeaderGetMeshes(geometry->meshHeader)[0];
}

// A writer writes only what its reader reads back. Each field the reader checks, just inside
// its bound: written and read back equal; just past it: refused before a byte with the
// reader's error, a file being written through the stream given up and the earlier file
// kept. Records are filled as a caller may fill them, by hand or through the setters.
TEST_F(GeometryChunkTest, EachFieldTheReaderChecksIsWrittenInsideItsBoundAndRefusedPastIt) {
    using Change = std::function<std::function<void()>(Geometry*)>;
    const auto none = [](Geometry*) { return std::function<void()>([] {}); };
    struct Row {
        const char* what;
        Shape shape;
        Change change;
        uint32_t code;  // 0: written and read back equal
        int32_t pluginId = ErrorPluginCommon;
    };
    // Eight triangles over six vertices, two materials, normals and coordinates.
    const Shape base{"", 4 | 16, 6, 8, 1, 2};
    const uint32_t refused = ErrorInvalidParameter;
    const Row rows[] = {
        {"a vertex index below the vertex count", base,
         [](Geometry* g) { return SetByHand(g->triangles[7].vertex2, 5); }, 0},
        {"a vertex index at the vertex count", base,
         [](Geometry* g) { return SetByHand(g->triangles[7].vertex2, 6); }, refused},
        {"neither vertices nor triangles", {"", 8, 0, 0, 1, 0}, none, 0},
        {"triangles without vertices", {"", 8, 0, 3, 1, 2}, none, refused},
        {"the list's last material", base,
         [](Geometry* g) { return SetByHand(g->triangles[0].materialIndex, 1); }, 0},
        {"a material at the list's count", base,
         [](Geometry* g) { return SetByHand(g->triangles[0].materialIndex, 2); }, refused},
        {"no material", base,
         [](Geometry* g) { return SetByHand(g->triangles[0].materialIndex, -1); }, 0},
        {"a material below -1", base,
         [](Geometry* g) { return SetByHand(g->triangles[0].materialIndex, -2); }, refused},
        {"65535 vertices", {"", 0, GeometryMaxVertices, 2, 1, 1}, none, 0},
        {"65536 vertices",
         {"", 0, GeometryMaxVertices, 2, 1, 1},
         [](Geometry* g) { return SetByHand(g->vertexCount, GeometryMaxVertices + 1); },
         WorldErrorTooManyVertices,
         ErrorPluginWorld},
        {"a negative vertex count", base, [](Geometry* g) { return SetByHand(g->vertexCount, -1); },
         refused},
        {"a negative triangle count", base,
         [](Geometry* g) { return SetByHand(g->triangleCount, -1); }, refused},
        {"no morph target", base, [](Geometry* g) { return SetByHand(g->morphTargetCount, 0); },
         refused},
        {"normals the flags name, in three targets", {"", 16, 5, 4, 3, 1}, none, 0},
        {"normals the flags no longer name", base,
         [](Geometry* g) {
             GeometrySetFormatFlags(g, GeometryFormatTexCoords);
             return std::function<void()>([] {});
         },
         refused},
        {"normals the flags no longer name, through the setter alone",
         {"", 16, 3, 1, 1, 0},
         [](Geometry* g) {
             GeometrySetFormatFlags(g, 0);
             return std::function<void()>([] {});
         },
         refused},
        // The mesh extension: the header the reader installs.
        {"a mesh index below the vertex count", base,
         [](Geometry* g) { return SetByHand(FirstMesh(g).indices[0], 5); }, 0},
        {"a mesh index at the vertex count", base,
         [](Geometry* g) { return SetByHand(FirstMesh(g).indices[0], 6); }, refused},
        {"strip meshes", {"", 1 | 16, 9, 12, 1, 3}, none, 0},
        {"mesh flags past strips", base,
         [](Geometry* g) { return SetByHand(g->meshHeader->flags, MeshHeaderStrips + 1); },
         refused},
        {"a list mesh of a part triangle", base,
         [](Geometry* g) {
             const auto count = SetByHand(FirstMesh(g).indexCount, FirstMesh(g).indexCount - 1);
             const auto total =
                 SetByHand(g->meshHeader->totalIndexCount, g->meshHeader->totalIndexCount - 1);
             return std::function<void()>([count, total] {
                 count();
                 total();
             });
         },
         refused},
        {"index counts short of the total", base,
         [](Geometry* g) {
             return SetByHand(g->meshHeader->totalIndexCount, g->meshHeader->totalIndexCount + 3);
         },
         refused},
        {"a mesh of the null material, the list empty", {"", 0, 4, 3, 1, 0}, none, 0},
        // Written as entry 0, it would read back as that material.
        {"a mesh of the null material beside materials", base,
         [](Geometry* g) {
             GeometrySetTriangleMaterial(g, &g->triangles[0], nullptr);
             GeometryLock(g, GeometryLockTriangles);
             GeometryUnlock(g);
             return std::function<void()>([] {});
         },
         refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Material*> materials;
        Geometry* geometry = Build(row.shape, &materials);
        ASSERT_NE(geometry, nullptr);
        for (Material* material : materials)
            MaterialDestroy(material);
        const std::function<void()> undo = row.change(geometry);
        const auto write = [geometry](Stream* stream) {
            return GeometryStreamWrite(geometry, stream) == geometry;
        };
        if (row.code == 0) {
            std::vector<uint8_t> bytes = WriteToMemory(write);
            Geometry* read = ReadBack(bytes);
            EXPECT_NE(read, nullptr);
            if (read != nullptr) {
                ExpectReadBackEqual(geometry, read);
                GeometryDestroy(read);
            }
        } else {
            TakeError();
            const UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused);
            EXPECT_TRUE(refusal.nothingWritten);
            EXPECT_TRUE(refusal.earlierKept);
            EXPECT_EQ(refusal.error.pluginId, row.pluginId);
            EXPECT_EQ(refusal.error.code, row.code);
        }
        undo();
        GeometryDestroy(geometry);
        EXPECT_TRUE(Balanced());
    }
}

// The morph targets' arrays up to the most a read geometry may have: 170 targets of 65535
// vertices with normals may be written, 171 are refused before a byte. The targets are
// filled by hand, all but the first storing no arrays (their reader still gives each its
// arrays), so that the rows cost no memory of that size.
TEST_F(GeometryChunkTest, MorphTargetArraysAreWrittenUpToTheReadersCap) {
    const uint64_t perTarget = 24ull * GeometryMaxVertices;
    ASSERT_LE(170 * perTarget, GeometryStreamMaxMorphTargetBytes);
    ASSERT_GT(171 * perTarget, GeometryStreamMaxMorphTargetBytes);
    Geometry* geometry = GeometryCreate(GeometryMaxVertices, 0, GeometryFormatNormals);
    ASSERT_NE(geometry, nullptr);
    ASSERT_EQ(GeometryUnlock(geometry), geometry);
    std::vector<MorphTarget> targets(171, MorphTarget{geometry, {}, nullptr, nullptr});
    targets[0] = geometry->morphTargets[0];
    MorphTarget* own = geometry->morphTargets;
    geometry->morphTargets = targets.data();
    geometry->morphTargetCount = 170;
    EXPECT_TRUE(GeometryStreamCanWrite(geometry));
    geometry->morphTargetCount = 171;
    TakeError();
    const UpFrontRefusal refusal = RefuseUpFront(
        [geometry](Stream* stream) { return GeometryStreamWrite(geometry, stream) != nullptr; });
    EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
    EXPECT_EQ(refusal.error.code, ErrorInvalidParameter);
    geometry->morphTargets = own;
    geometry->morphTargetCount = 1;
    GeometryDestroy(geometry);
}

// A chunk body put together word by word: the struct chunk, the material list chunk and
// the extension chunk.
struct Body {
    uint32_t flags = 0;
    int32_t triangles = 1;
    int32_t vertices = 3;
    int32_t targets = 1;
    std::vector<uint32_t> payload;  // arrays, triangles and records, as words
    int64_t structSize = -1;        // -1: 28 + the payload
    uint32_t structVersion = 0x303;
    uint32_t listVersion = 0x303;
    int32_t materials = 1;            // default materials in the list
    std::vector<uint32_t> extension;  // the extension chunk's body
    float surface[3] = {1.0f, 1.0f, 1.0f};

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes;
        Put32(bytes, ChunkTypeStruct);
        Put32(bytes, structSize >= 0 ? static_cast<uint32_t>(structSize)
                                     : static_cast<uint32_t>(28 + 4 * payload.size()));
        Put32(bytes, structVersion);
        for (uint32_t word : {flags, static_cast<uint32_t>(triangles),
                              static_cast<uint32_t>(vertices), static_cast<uint32_t>(targets),
                              FloatBits(surface[0]), FloatBits(surface[1]), FloatBits(surface[2])})
            Put32(bytes, word);
        for (uint32_t word : payload)
            Put32(bytes, word);
        MaterialList list;
        MaterialListInit(&list);
        for (int32_t k = 0; k < materials; ++k) {
            Material* material = MaterialCreate();
            MaterialListAppendMaterial(&list, material);
            MaterialDestroy(material);
        }
        std::vector<uint8_t> chunk = WriteToMemory(
            [&](Stream* stream) { return MaterialListStreamWrite(&list, stream) == &list; });
        MaterialListDeinit(&list);
        SetWordAt(chunk, 8, listVersion);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        Put32(bytes, ChunkTypeExtension);
        Put32(bytes, static_cast<uint32_t>(4 * extension.size()));
        Put32(bytes, 0x303);
        for (uint32_t word : extension)
            Put32(bytes, word);
        return bytes;
    }
};

// The triangle (0 1 2) with material 0, and one record with three vertices.
Body ValidBody() {
    Body body;
    body.payload = {0u << 16 | 1u, 2u << 16 | 0u, 0, 0, 0, FloatBits(1.0f), 1, 0};
    for (int i = 0; i < 9; ++i)
        body.payload.push_back(FloatBits(static_cast<float>(i)));
    return body;
}

// A mesh sub-chunk of one list mesh (0 1 2) with material 0, its length as given.
std::vector<uint32_t> MeshSubChunk(uint32_t length, uint32_t lastIndex = 2) {
    return {ChunkTypeMeshExtension, length, 0x303, 0, 1, 3, 3, 0, 0, 1, lastIndex};
}

// A writer writes only what its reader reads: every real of the chunk (surface factors,
// texture coordinates, each target's sphere, vertices and normals, a material's factors)
// that is not a finite number is refused before a byte of it, with the reader's error; so is
// it by the setters of factors and spheres and the creators' radius, which leave the
// geometry as it was. Random finite values in all of them are written and read back bit for
// bit.
TEST_F(GeometryChunkTest, RealsThatAreNoNumbersAreRefusedAndEveryFiniteOneKept) {
    std::vector<Material*> materials;
    Geometry* geometry = Build({"two targets", 4 | 16, 5, 4, 2, 2}, &materials);
    ASSERT_NE(geometry, nullptr);
    using RealOf = float& (*)(Geometry*);
    const struct {
        const char* name;
        RealOf at;
    } fields[] = {
        {"ambient", [](Geometry* g) -> float& { return g->surfaceProperties.ambient; }},
        {"diffuse", [](Geometry* g) -> float& { return g->surfaceProperties.diffuse; }},
        {"last u", [](Geometry* g) -> float& { return g->texCoords[g->vertexCount - 1].u; }},
        {"last v", [](Geometry* g) -> float& { return g->texCoords[g->vertexCount - 1].v; }},
        {"last target's sphere x",
         [](Geometry* g) -> float& { return g->morphTargets[1].boundingSphere.centre.x; }},
        {"last target's radius",
         [](Geometry* g) -> float& { return g->morphTargets[1].boundingSphere.radius; }},
        {"last target's last vertex z",
         [](Geometry* g) -> float& { return g->morphTargets[1].vertices[g->vertexCount - 1].z; }},
        {"last target's last normal y",
         [](Geometry* g) -> float& { return g->morphTargets[1].normals[g->vertexCount - 1].y; }},
        {"last material's diffuse",
         [](Geometry* g) -> float& {
             return g->materials.array[g->materials.count - 1]->surfaceProperties.diffuse;
         }},
    };
    const float noNumbers[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    for (const auto& field : fields) {
        const float kept = field.at(geometry);
        for (const float value : noNumbers) {
            SCOPED_TRACE(std::string(field.name) + " " + std::to_string(value));
            field.at(geometry) = value;
            EXPECT_TRUE(RefusedWithNothingWritten(geometry));
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        }
        field.at(geometry) = kept;
    }

    // The setters and creators.
    const SurfaceProperties surface = geometry->surfaceProperties;
    const Sphere sphere = geometry->morphTargets[0].boundingSphere;
    const uint8_t count = geometry->changeCount;
    for (const float value : noNumbers) {
        SCOPED_TRACE(value);
        const SurfaceProperties badSurface{0.5f, value, 0.5f};
        EXPECT_EQ(GeometrySetSurfaceProperties(geometry, &badSurface), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        for (int k = 0; k < 4; ++k) {
            Sphere badSphere = sphere;
            (k == 3 ? badSphere.radius : (&badSphere.centre.x)[k]) = value;
            EXPECT_EQ(MorphTargetSetBoundingSphere(&geometry->morphTargets[0], &badSphere),
                      nullptr);
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        }
        EXPECT_EQ(GeometryCreateEmpty(value), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        EXPECT_EQ(GeometryCreatePoint(materials[0], value), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    }
    EXPECT_EQ(std::memcmp(&geometry->surfaceProperties, &surface, sizeof(surface)), 0);
    EXPECT_EQ(std::memcmp(&geometry->morphTargets[0].boundingSphere, &sphere, sizeof(sphere)), 0);
    EXPECT_EQ(geometry->changeCount, count);

    KorvelSrand(6107);
    for (int round = 0; round < 20; ++round) {
        for (const auto& field : fields)
            field.at(geometry) = RandomFiniteFloat();
        std::vector<uint8_t> bytes = Written(geometry);
        Geometry* read = ReadBack(bytes);
        ASSERT_NE(read, nullptr) << round;
        for (const auto& field : fields) {
            EXPECT_EQ(std::bit_cast<uint32_t>(field.at(read)),
                      std::bit_cast<uint32_t>(field.at(geometry)))
                << round << " " << field.name;
        }
        GeometryDestroy(read);
    }
    for (Material* material : materials)
        MaterialDestroy(material);
    GeometryDestroy(geometry);
    EXPECT_TRUE(Balanced());
}

TEST_F(GeometryChunkTest, ValidBodiesRead) {
    // The body the hostile cases start from, with and without a stored header.
    for (bool stored : {false, true}) {
        Body body = ValidBody();
        if (stored)
            body.extension = MeshSubChunk(32);
        std::vector<uint8_t> bytes = body.Bytes();
        Geometry* geometry = ReadBody(bytes);
        ASSERT_NE(geometry, nullptr) << stored;
        EXPECT_EQ(MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 0))[2].z, 8.0f);
        ASSERT_NE(geometry->meshHeader, nullptr);
        EXPECT_EQ(MeshIndices(geometry->meshHeader, 0), (std::vector<uint16_t>{0, 1, 2}));
        EXPECT_EQ(GeometryGetMaterial(geometry, 0)->referenceCount, 2);
        GeometryDestroy(geometry);
    }
    EXPECT_TRUE(Balanced());
}

TEST_F(GeometryChunkTest, AMorphRecordStoringNoVerticesReadsAsZeros) {
    Body body = ValidBody();
    body.flags = 16;
    body.targets = 2;
    // Target 0 stores vertices only, target 1 nothing at all: normals and the second
    // target's vertices stay zero.
    body.payload.resize(2);
    for (uint32_t word : {FloatBits(1.0f), 0u, 0u, FloatBits(5.0f), 1u, 0u})
        body.payload.push_back(word);
    for (int i = 0; i < 9; ++i)
        body.payload.push_back(FloatBits(static_cast<float>(i + 1)));
    for (uint32_t word : {0u, 0u, 0u, FloatBits(2.0f), 0u, 0u})
        body.payload.push_back(word);
    std::vector<uint8_t> bytes = body.Bytes();
    Geometry* geometry = ReadBody(bytes);
    ASSERT_NE(geometry, nullptr);
    MorphTarget* first = GeometryGetMorphTarget(geometry, 0);
    MorphTarget* second = GeometryGetMorphTarget(geometry, 1);
    EXPECT_EQ(MorphTargetGetVertices(first)[2].z, 9.0f);
    EXPECT_EQ(MorphTargetGetBoundingSphere(first)->radius, 5.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MorphTargetGetNormals(first)[i].y, 0.0f);
        EXPECT_EQ(MorphTargetGetVertices(second)[i].x, 0.0f);
        EXPECT_EQ(MorphTargetGetNormals(second)[i].z, 0.0f);
    }
    EXPECT_EQ(MorphTargetGetBoundingSphere(second)->radius, 2.0f);
    GeometryDestroy(geometry);
}

struct Hostile {
    std::string what;
    std::function<void(Body&)> change;
    uint32_t code;
    int32_t pluginId = ErrorPluginCommon;
};

TEST_F(GeometryChunkTest, HostileChunksAreRefusedWithNothingLeft) {
    std::vector<Hostile> cases = {
        {"struct size above the counts", [](Body& b) { b.payload.push_back(0); },
         ErrorInvalidParameter},
        {"struct size below the counts", [](Body& b) { b.structSize = 28 + 4 * 16; },
         ErrorInvalidParameter},
        {"struct size below the struct", [](Body& b) { b.structSize = 20; }, ErrorInvalidParameter},
        {"more triangles than the struct holds", [](Body& b) { b.triangles = 1000000; },
         ErrorInvalidParameter},
        {"more vertices than the struct holds", [](Body& b) { b.vertices = 60000; },
         ErrorInvalidParameter},
        {"more targets than the struct holds", [](Body& b) { b.targets = 0x7FFFFFFF; },
         ErrorInvalidParameter},
        {"a size the stream cannot back",
         [](Body& b) {
             b.vertices = 60000;
             b.triangles = 0;
             b.structSize = 28 + 24 + 12 * 60000;
         },
         ErrorInvalidParameter},
        {"no morph target", [](Body& b) { b.targets = 0; }, ErrorInvalidParameter},
        {"morph targets whose arrays pass the cap",
         [](Body& b) {
             // Records that store nothing are 24 bytes, each target 24 bytes a vertex.
             b.flags = 16;
             b.vertices = GeometryMaxVertices;
             b.triangles = 0;
             b.targets = static_cast<int32_t>(
                 GeometryStreamMaxMorphTargetBytes / (24 * uint64_t{GeometryMaxVertices}) + 1);
             b.payload.assign(6 * static_cast<size_t>(b.targets), 0);
         },
         ErrorInvalidParameter},
        {"negative vertex count", [](Body& b) { b.vertices = -3; }, ErrorInvalidParameter},
        {"negative triangle count", [](Body& b) { b.triangles = -1; }, ErrorInvalidParameter},
        {"65536 vertices", [](Body& b) { b.vertices = 65536; }, WorldErrorTooManyVertices,
         ErrorPluginWorld},
        {"normals without flag 16",
         [](Body& b) {
             b.payload[6] = 0;  // normals instead of vertices: the size still fits
             b.payload[7] = 1;
         },
         ErrorInvalidParameter},
        {"vertices on a geometry without vertices",
         [](Body& b) {
             b.vertices = 0;
             b.payload.erase(b.payload.begin(), b.payload.begin() + 2);
             b.payload.resize(6);
         },
         ErrorInvalidParameter},
        {"hasVertices 2", [](Body& b) { b.payload[6] = 2; }, ErrorInvalidParameter},
        {"a record beyond the struct",
         [](Body& b) {
             b.flags = 16;
             b.payload[7] = 1;  // normals claimed, the struct one array short
         },
         ErrorInvalidParameter},
        {"a vertex index at the vertex count", [](Body& b) { b.payload[0] = 0u << 16 | 3u; },
         ErrorInvalidParameter},
        {"a material index beyond the list", [](Body& b) { b.payload[1] = 2u << 16 | 1u; },
         ErrorInvalidParameter},
        {"a material index below -1", [](Body& b) { b.payload[1] = 2u << 16 | 0xFFFEu; },
         ErrorInvalidParameter},
        {"an old struct chunk", [](Body& b) { b.structVersion = 0x300; }, ErrorChunkVersion},
        {"a new material list chunk", [](Body& b) { b.listVersion = 0x304; }, ErrorChunkVersion},
        {"a mesh sub-chunk of the wrong length",
         [](Body& b) {
             b.extension = MeshSubChunk(36);
             b.extension.push_back(0);
         },
         ErrorInvalidParameter},
        {"a mesh vertex beyond the geometry's", [](Body& b) { b.extension = MeshSubChunk(32, 3); },
         ErrorInvalidParameter},
        {"a second mesh sub-chunk",
         [](Body& b) {
             b.extension = MeshSubChunk(32);
             const std::vector<uint32_t> second = MeshSubChunk(32);
             b.extension.insert(b.extension.end(), second.begin(), second.end());
         },
         ErrorInvalidParameter},
    };
    // Each field that carries a real, holding a NaN or an infinity. The valid body's
    // payload: the triangle (2 words), the record's sphere (4), its flags (2), its
    // vertices (9).
    const struct {
        const char* name;
        std::function<void(Body&, float)> put;
    } reals[] = {
        {"surface ambient", [](Body& b, float value) { b.surface[0] = value; }},
        {"surface second", [](Body& b, float value) { b.surface[1] = value; }},
        {"surface diffuse", [](Body& b, float value) { b.surface[2] = value; }},
        {"texture coordinate",
         [](Body& b, float value) {
             b.flags |= GeometryFormatTexCoords;
             const uint32_t uv[6] = {0, 0, FloatBits(1.0f), FloatBits(value), 0, FloatBits(1.0f)};
             b.payload.insert(b.payload.begin(), uv, uv + 6);
         }},
        {"sphere centre", [](Body& b, float value) { b.payload[3] = FloatBits(value); }},
        {"sphere radius", [](Body& b, float value) { b.payload[5] = FloatBits(value); }},
        {"vertex", [](Body& b, float value) { b.payload[8 + 4] = FloatBits(value); }},
        {"normal",
         [](Body& b, float value) {
             b.flags |= GeometryFormatNormals;
             b.payload[7] = 1;
             for (int i = 0; i < 9; ++i)
                 b.payload.push_back(FloatBits(i == 8 ? value : 0.5f));
         }},
    };
    for (const auto& field : reals) {
        // The same field holding a number reads: the row refuses the value alone.
        Body control = ValidBody();
        field.put(control, 2.0f);
        std::vector<uint8_t> controlBytes = control.Bytes();
        Geometry* read = ReadBody(controlBytes);
        EXPECT_NE(read, nullptr) << field.name;
        if (read != nullptr)
            GeometryDestroy(read);
        for (const float value : kNoNumberFloats) {
            const auto put = field.put;
            cases.push_back({std::string(field.name) + " " + std::to_string(value),
                             [=](Body& b) { put(b, value); }, ErrorInvalidParameter});
        }
    }
    const int64_t live = LiveBlocks();
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        Body body = ValidBody();
        c.change(body);
        std::vector<uint8_t> bytes = body.Bytes();
        TakeError();
        EXPECT_EQ(ReadBody(bytes), nullptr);
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, c.pluginId);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(LiveBlocks(), live);
        EXPECT_TRUE(Balanced());
    }
}

// Through a stream that cannot tell how many bytes it holds, a struct chunk longer than
// GeometryStructMaxUncheckedBytes is refused before its triangles are allocated; one
// within it reads as through any stream.
TEST_F(GeometryChunkTest, StreamsThatCannotTellTheirSizeAreHeldToTheCap) {
    // 8 bytes a triangle: the struct chunk of this count is 4 bytes beyond the cap.
    const int32_t triangles = static_cast<int32_t>((GeometryStructMaxUncheckedBytes - 88) / 8 + 1);
    Body body = ValidBody();
    body.triangles = triangles;
    body.structSize = 28 + 8 * int64_t{triangles} + 24 + 36;
    std::vector<uint8_t> bytes = body.Bytes();
    CountingMemory* memory = CountingMemoryGet();
    memory->failSizeAtLeast = 64 << 20;  // a refusal that came too late fails here instead
    memory->largestRequest = 0;
    const int64_t live = LiveBlocks();
    {
        CallbackReader reader(bytes);
        TakeError();
        EXPECT_EQ(GeometryStreamRead(reader.stream()), nullptr);
    }
    memory->failSizeAtLeast = 0;
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_LT(memory->largestRequest, 1 << 20);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_TRUE(Balanced());

    std::vector<uint8_t> valid = ValidBody().Bytes();
    CallbackReader reader(valid);
    Geometry* geometry = GeometryStreamRead(reader.stream());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(GeometryGetTriangleCount(geometry), 1);
    GeometryDestroy(geometry);
}

TEST_F(GeometryChunkTest, MorphTargetsPastTheCapAreRefusedBeforeAnyAllocation) {
    // Records that store no vertices are valid, yet each target allocates arrays for every
    // vertex: on 65535 vertices with normals a 24-byte record asks for 1,572,840 bytes.
    // 170 such targets stay under the cap, 171 pass it.
    const uint64_t perTarget = 65535ull * 2 * 12;
    ASSERT_LE(170 * perTarget, GeometryStreamMaxMorphTargetBytes);
    ASSERT_GT(171 * perTarget, GeometryStreamMaxMorphTargetBytes);
    Body body;
    body.flags = 16;
    body.vertices = 65535;
    body.triangles = 0;
    body.targets = 171;
    for (int32_t t = 0; t < body.targets; ++t) {
        for (uint32_t word : {0u, 0u, 0u, FloatBits(1.0f), 0u, 0u})
            body.payload.push_back(word);
    }
    std::vector<uint8_t> bytes = body.Bytes();
    ASSERT_LT(bytes.size(), 5000u);
    const int64_t live = LiveBlocks();
    CountingMemoryGet()->largestRequest = 0;
    TakeError();
    EXPECT_EQ(ReadBody(bytes), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCommon);
    EXPECT_EQ(error.code, ErrorInvalidParameter);
    // Nothing of the geometry's size was asked for (the material list reads nothing yet).
    EXPECT_LT(CountingMemoryGet()->largestRequest, 4096);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_TRUE(Balanced());
}

TEST_F(GeometryChunkTest, EveryTruncationFailsWithNothingLeft) {
    std::vector<Material*> materials;
    Geometry* geometry = Build({"every array", 4 | 8 | 16, 4, 3, 2, 2}, &materials);
    for (Material* material : materials)
        MaterialDestroy(material);
    const std::vector<uint8_t> written = Written(geometry);
    GeometryDestroy(geometry);
    const std::vector<uint8_t> body(written.begin() + 12, written.end());
    const int64_t live = LiveBlocks();
    for (size_t length = 0; length < body.size(); ++length) {
        std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(length));
        EXPECT_EQ(ReadBody(cut), nullptr) << length;
        // The same through a stream that cannot tell its size.
        {
            CallbackReader reader(cut);
            EXPECT_EQ(GeometryStreamRead(reader.stream()), nullptr) << length;
        }
        TakeError();
        EXPECT_EQ(LiveBlocks(), live) << length;
        ASSERT_TRUE(Balanced()) << length;
    }
    std::vector<uint8_t> whole = body;
    geometry = ReadBody(whole);
    ASSERT_NE(geometry, nullptr);
    GeometryDestroy(geometry);
}

}  // namespace
