// The geometry chunk (type 15) and the mesh extension's callbacks on geometries.
#include <cstring>

#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/geometry_module.h"
#include "engine/world/meshes.h"
#include "engine/world/world_chunks.h"

namespace {

constexpr uint32_t kStructBytes = 28;
constexpr uint32_t kStructWords = 4;      // flags and the three counts, then three reals
constexpr uint32_t kTargetBytes = 24;     // sphere, hasVertices, hasNormals
constexpr uint32_t kTriangleBatch = 256;  // triangles converted and streamed at a time

void RaiseMalformed(const char* what) {
    ErrorRaiseCommon(ErrorInvalidParameter, what);
}

// The bytes of the arrays that precede the morph targets (none without vertices).
uint64_t ArrayBytes(uint32_t flags, int64_t vertexCount, int64_t triangleCount) {
    if (vertexCount <= 0)
        return 0;
    const auto vertices = static_cast<uint64_t>(vertexCount);
    uint64_t bytes = 8 * static_cast<uint64_t>(triangleCount);
    if ((flags & GeometryFormatPrelitColours) != 0)
        bytes += 4 * vertices;
    if ((flags & GeometryFormatTexCoords) != 0)
        bytes += 8 * vertices;
    return bytes;
}

uint64_t VertexArrayBytes(const Geometry* geometry) {
    return 12 * static_cast<uint64_t>(geometry->vertexCount);
}

uint64_t StructChunkBytes(const Geometry* geometry) {
    uint64_t bytes = kStructBytes + ArrayBytes(geometry->header.flags, geometry->vertexCount,
                                               geometry->triangleCount);
    for (int32_t t = 0; t < geometry->morphTargetCount; ++t) {
        const MorphTarget& target = geometry->morphTargets[t];
        bytes += kTargetBytes;
        if (target.vertices != nullptr)
            bytes += VertexArrayBytes(geometry);
        if (target.normals != nullptr)
            bytes += VertexArrayBytes(geometry);
    }
    return bytes;
}

uint64_t BodyBytes(const Geometry* geometry) {
    return ChunkHeaderSize + StructChunkBytes(geometry) + ChunkHeaderSize +
           MaterialListStreamGetSize(&geometry->materials) + ChunkHeaderSize +
           static_cast<uint64_t>(PluginRegistryGetExtensionSize(GeometryGetRegistry(), geometry));
}

// The bytes of one morph target's arrays on reading: vertices, and normals with flag 16.
uint64_t TargetArrayBytes(uint32_t flags, int64_t vertexCount) {
    return 12 * static_cast<uint64_t>(vertexCount) * ((flags & GeometryFormatNormals) != 0 ? 2 : 1);
}

// The rules of the chunk's fields, each asked by the reader of what it reads and by the
// writer of what it would write, before its first byte.
//
// The struct's counts: those a geometry may have (GeometryCountsAreValid), at least one
// morph target, and no more bytes of morph-target arrays than a read geometry may have: a
// record that stores no arrays takes 24 bytes of the chunk, its target's arrays 12 or 24
// bytes a vertex.
bool StructCountsFit(uint32_t flags, int64_t vertexCount, int64_t triangleCount,
                     int64_t morphTargetCount) {
    if (!GeometryCountsAreValid(vertexCount, triangleCount))
        return false;
    if (morphTargetCount < 1) {
        RaiseMalformed("geometry morph target count");
        return false;
    }
    if (TargetArrayBytes(flags, vertexCount) * static_cast<uint64_t>(morphTargetCount) >
        GeometryStreamMaxMorphTargetBytes) {
        RaiseMalformed("geometry morph targets too large");
        return false;
    }
    return true;
}

// The arrays a morph-target record stores: those its target has on reading, vertices when
// the geometry has vertices, normals when it has vertices and the flags name normals.
bool TargetArraysFit(uint32_t flags, int64_t vertexCount, bool vertices, bool normals) {
    if ((vertices && vertexCount == 0) ||
        (normals && (vertexCount == 0 || (flags & GeometryFormatNormals) == 0))) {
        RaiseMalformed("morph target array the format flags do not name");
        return false;
    }
    return true;
}

// A triangle's material: an entry of the geometry's material list, or -1 for none.
bool TriangleMaterialFits(int16_t index, int32_t materialCount) {
    if (index < -1 || index >= materialCount) {
        RaiseMalformed("geometry material index");
        return false;
    }
    return true;
}

// The chunk's layout follows the flags: they must not name arrays the geometry lacks.
bool ArraysMatchFlags(const Geometry* geometry) {
    if (geometry->vertexCount == 0)
        return true;
    const uint32_t flags = geometry->header.flags;
    return ((flags & GeometryFormatPrelitColours) == 0 || geometry->prelitColours != nullptr) &&
           ((flags & GeometryFormatTexCoords) == 0 || geometry->texCoords != nullptr);
}

bool WriteStruct(const Geometry* geometry, Stream* stream) {
    const int32_t words[kStructWords] = {static_cast<int32_t>(geometry->header.flags),
                                         geometry->triangleCount, geometry->vertexCount,
                                         geometry->morphTargetCount};
    const SurfaceProperties& surface = geometry->surfaceProperties;
    const float reals[3] = {surface.ambient, surface.second, surface.diffuse};
    return StreamWriteChunkHeader(stream, ChunkTypeStruct,
                                  static_cast<uint32_t>(StructChunkBytes(geometry)),
                                  EngineVersion) != nullptr &&
           StreamWriteInt32Array(stream, words, sizeof(words)) != nullptr &&
           StreamWriteRealArray(stream, reals, sizeof(reals)) != nullptr;
}

bool WriteTriangles(const Geometry* geometry, Stream* stream) {
    uint32_t words[2 * kTriangleBatch];
    const auto count = static_cast<uint32_t>(geometry->triangleCount);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kTriangleBatch ? count - done : kTriangleBatch;
        for (uint32_t i = 0; i < n; ++i) {
            const GeometryTriangle& triangle = geometry->triangles[done + i];
            words[2 * i] = static_cast<uint32_t>(triangle.vertex0) << 16 | triangle.vertex1;
            words[2 * i + 1] = static_cast<uint32_t>(triangle.vertex2) << 16 |
                               static_cast<uint16_t>(triangle.materialIndex);
        }
        if (StreamWriteInt32Array(stream, words, 8 * n) == nullptr)
            return false;
        done += n;
    }
    return true;
}

bool WriteArrays(const Geometry* geometry, Stream* stream) {
    if (geometry->vertexCount == 0)
        return true;
    const auto vertices = static_cast<uint32_t>(geometry->vertexCount);
    const uint32_t flags = geometry->header.flags;
    return ((flags & GeometryFormatPrelitColours) == 0 ||
            StreamWrite(stream, geometry->prelitColours, 4 * vertices) != nullptr) &&
           ((flags & GeometryFormatTexCoords) == 0 ||
            StreamWriteRealArray(stream, geometry->texCoords, 8 * vertices) != nullptr) &&
           WriteTriangles(geometry, stream);
}

bool WriteTargets(const Geometry* geometry, Stream* stream) {
    const auto arrayBytes = static_cast<uint32_t>(VertexArrayBytes(geometry));
    for (int32_t t = 0; t < geometry->morphTargetCount; ++t) {
        const MorphTarget& target = geometry->morphTargets[t];
        const Sphere& sphere = target.boundingSphere;
        const float reals[4] = {sphere.centre.x, sphere.centre.y, sphere.centre.z, sphere.radius};
        const uint32_t has[2] = {target.vertices != nullptr ? 1u : 0u,
                                 target.normals != nullptr ? 1u : 0u};
        if (StreamWriteRealArray(stream, reals, sizeof(reals)) == nullptr ||
            StreamWriteInt32Array(stream, has, sizeof(has)) == nullptr ||
            (has[0] != 0 && StreamWriteRealArray(stream, target.vertices, arrayBytes) == nullptr) ||
            (has[1] != 0 && StreamWriteRealArray(stream, target.normals, arrayBytes) == nullptr)) {
            return false;
        }
    }
    return true;
}

// Every real the chunk holds is a finite number (its reader refuses any other).
bool RealsAreWritable(const Geometry* geometry) {
    if (!WorldSurfaceIsFinite(&geometry->surfaceProperties))
        return false;
    const auto vertices = static_cast<uint32_t>(geometry->vertexCount);
    if (vertices > 0 && (geometry->header.flags & GeometryFormatTexCoords) != 0 &&
        !StreamRealsAreFinite(geometry->texCoords, 8 * vertices)) {
        return false;
    }
    const auto arrayBytes = static_cast<uint32_t>(VertexArrayBytes(geometry));
    for (int32_t t = 0; t < geometry->morphTargetCount; ++t) {
        const MorphTarget& target = geometry->morphTargets[t];
        const Sphere& sphere = target.boundingSphere;
        const float reals[4] = {sphere.centre.x, sphere.centre.y, sphere.centre.z, sphere.radius};
        if (!StreamRealsAreFinite(reals, sizeof(reals)) ||
            (target.vertices != nullptr && !StreamRealsAreFinite(target.vertices, arrayBytes)) ||
            (target.normals != nullptr && !StreamRealsAreFinite(target.normals, arrayBytes))) {
            return false;
        }
    }
    return true;
}

// Every triangle's vertices and material, and every morph target's arrays, as the reader
// takes them.
bool RecordsAreWritable(const Geometry* geometry) {
    const int32_t vertexCount = geometry->vertexCount;
    for (int32_t i = 0; i < geometry->triangleCount; ++i) {
        const GeometryTriangle& triangle = geometry->triangles[i];
        if (!GeometryVertexIndicesFit(triangle.vertex0, triangle.vertex1, triangle.vertex2,
                                      vertexCount) ||
            !TriangleMaterialFits(triangle.materialIndex, geometry->materials.count)) {
            return false;
        }
    }
    for (int32_t t = 0; t < geometry->morphTargetCount; ++t) {
        const MorphTarget& target = geometry->morphTargets[t];
        if (!TargetArraysFit(geometry->header.flags, vertexCount, target.vertices != nullptr,
                             target.normals != nullptr)) {
            return false;
        }
    }
    return true;
}

// The struct as stored, before anything is built from it.
struct StoredStruct {
    GeometryStruct fields;
    uint32_t chunkSize;
};

// Finds and reads the struct chunk's fixed part. checkVersion: ErrorChunkVersion for a
// version outside the readable ones.
bool ReadStruct(Stream* stream, bool checkVersion, StoredStruct* out) {
    uint32_t size = 0;
    uint32_t version = 0;
    if (checkVersion) {
        if (!WorldFindChunk(stream, ChunkTypeStruct, &size))
            return false;
    } else if (StreamFindChunk(stream, ChunkTypeStruct, &size, &version) == 0) {
        return false;
    }
    if (size < kStructBytes) {
        RaiseMalformed("geometry struct size");
        return false;
    }
    int32_t words[kStructWords] = {};
    float reals[3] = {};
    if (StreamReadInt32Array(stream, words, sizeof(words)) == nullptr ||
        StreamReadRealArray(stream, reals, sizeof(reals)) == nullptr) {
        return false;
    }
    out->fields = GeometryStruct{static_cast<uint32_t>(words[0]), words[1], words[2], words[3],
                                 SurfaceProperties{reals[0], reals[1], reals[2]}};
    out->chunkSize = size;
    return true;
}

// Whether the struct chunk can hold what its counts and flags give, and the stream can
// back it (or, when it cannot tell, the chunk is within GeometryStructMaxUncheckedBytes):
// checked before anything is allocated.
bool CountsFit(Stream* stream, const StoredStruct& stored) {
    const GeometryStruct& s = stored.fields;
    const uint32_t flags = s.formatFlags & 0xFF;
    if (!StructCountsFit(flags, s.vertexCount, s.triangleCount, s.morphTargetCount))
        return false;
    const auto targets = static_cast<uint64_t>(s.morphTargetCount);
    const uint64_t arrays = TargetArrayBytes(flags, s.vertexCount);
    const uint64_t least =
        kStructBytes + ArrayBytes(flags, s.vertexCount, s.triangleCount) + kTargetBytes * targets;
    // The chunk must be in the stream or, when the stream cannot tell, within the cap.
    uint64_t remaining = 0;
    const bool sizeKnown = StreamGetRemaining(stream, &remaining);
    if (stored.chunkSize < least || stored.chunkSize > least + arrays * targets ||
        (sizeKnown ? remaining < stored.chunkSize - kStructBytes
                   : stored.chunkSize > GeometryStructMaxUncheckedBytes)) {
        RaiseMalformed("geometry struct size");
        return false;
    }
    return true;
}

bool ReadTriangles(Geometry* geometry, Stream* stream) {
    uint32_t words[2 * kTriangleBatch];
    const auto count = static_cast<uint32_t>(geometry->triangleCount);
    const auto vertices = static_cast<uint32_t>(geometry->vertexCount);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kTriangleBatch ? count - done : kTriangleBatch;
        if (StreamReadInt32Array(stream, words, 8 * n) == nullptr)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const GeometryTriangle triangle{
                static_cast<uint16_t>(words[2 * i] >> 16), static_cast<uint16_t>(words[2 * i]),
                static_cast<uint16_t>(words[2 * i + 1] >> 16),
                static_cast<int16_t>(static_cast<uint16_t>(words[2 * i + 1]))};
            if (!GeometryVertexIndicesFit(triangle.vertex0, triangle.vertex1, triangle.vertex2,
                                          vertices)) {
                return false;
            }
            geometry->triangles[done + i] = triangle;
        }
        done += n;
    }
    return true;
}

bool ReadArrays(Geometry* geometry, Stream* stream) {
    if (geometry->vertexCount == 0)
        return true;
    const auto vertices = static_cast<uint32_t>(geometry->vertexCount);
    const uint32_t flags = geometry->header.flags;
    return ((flags & GeometryFormatPrelitColours) == 0 ||
            StreamRead(stream, geometry->prelitColours, 4 * vertices) == 4 * vertices) &&
           ((flags & GeometryFormatTexCoords) == 0 ||
            StreamReadRealArray(stream, geometry->texCoords, 8 * vertices) != nullptr) &&
           ReadTriangles(geometry, stream);
}

// Reads count morph-target records, adding each target (after the first) as its record
// comes, so that no target is allocated ahead of the data. *bytes counts what the
// records took of the struct chunk, which must not pass limit.
bool ReadTargets(Geometry* geometry, Stream* stream, int32_t count, uint64_t* bytes,
                 uint64_t limit) {
    const uint64_t arrayBytes = VertexArrayBytes(geometry);
    for (int32_t t = 0; t < count; ++t) {
        if (t == geometry->morphTargetCount && GeometryAddMorphTarget(geometry) < 0)
            return false;
        MorphTarget& target = geometry->morphTargets[t];
        float reals[4] = {};
        uint32_t has[2] = {};
        if (StreamReadRealArray(stream, reals, sizeof(reals)) == nullptr ||
            StreamReadInt32Array(stream, has, sizeof(has)) == nullptr) {
            return false;
        }
        // A record may store fewer arrays than the target has (those stay zero), never
        // one the target has no room for.
        const bool vertices = has[0] != 0;
        const bool normals = has[1] != 0;
        *bytes += kTargetBytes + (vertices ? arrayBytes : 0) + (normals ? arrayBytes : 0);
        if (has[0] > 1 || has[1] > 1 || *bytes > limit) {
            RaiseMalformed("geometry morph target");
            return false;
        }
        if (!TargetArraysFit(geometry->header.flags, geometry->vertexCount, vertices, normals))
            return false;
        target.boundingSphere = Sphere{{reals[0], reals[1], reals[2]}, reals[3]};
        if ((vertices && StreamReadRealArray(stream, target.vertices,
                                             static_cast<uint32_t>(arrayBytes)) == nullptr) ||
            (normals && StreamReadRealArray(stream, target.normals,
                                            static_cast<uint32_t>(arrayBytes)) == nullptr)) {
            return false;
        }
    }
    return true;
}

// Every triangle's material names an entry of the list that was read, or none.
bool MaterialIndicesFit(const Geometry* geometry) {
    for (int32_t i = 0; i < geometry->triangleCount; ++i) {
        if (!TriangleMaterialFits(geometry->triangles[i].materialIndex, geometry->materials.count))
            return false;
    }
    return true;
}

Geometry* FailRead(Geometry* geometry) {
    GeometryDestroy(geometry);
    return nullptr;
}

}  // namespace

uint32_t GeometryStreamGetSize(const Geometry* geometry) {
    if (!GeometryCanCall(geometry))
        return 0;
    return WorldChunkClampSize(BodyBytes(geometry));
}

bool GeometryStreamCanWrite(const Geometry* geometry) {
    if (!GeometryCanCall(geometry))
        return false;
    // The counts first: the arrays are walked by them.
    if (!StructCountsFit(geometry->header.flags, geometry->vertexCount, geometry->triangleCount,
                         geometry->morphTargetCount)) {
        return false;
    }
    // The mesh extension stores the MeshHeader, which a locked geometry lacks.
    if (geometry->meshHeader == nullptr) {
        RaiseMalformed("geometry triangles locked");
        return false;
    }
    if (!ArraysMatchFlags(geometry)) {
        RaiseMalformed("geometry flags name missing arrays");
        return false;
    }
    if (BodyBytes(geometry) > UINT32_MAX) {
        RaiseMalformed("geometry chunk size");
        return false;
    }
    const MeshExtensionOwner owner{static_cast<uint32_t>(geometry->vertexCount),
                                   &geometry->materials};
    return RecordsAreWritable(geometry) && RealsAreWritable(geometry) &&
           MaterialListStreamCanWrite(&geometry->materials) &&
           MeshExtensionCanWrite(geometry->meshHeader, &owner);
}

namespace {

const Geometry* WriteGeometry(const Geometry* geometry, Stream* stream) {
    if (!GeometryCanCall(geometry, stream) || !GeometryStreamCanWrite(geometry))
        return nullptr;
    const uint64_t size = BodyBytes(geometry);
    if (StreamWriteChunkHeader(stream, ChunkTypeGeometry, static_cast<uint32_t>(size),
                               EngineVersion) == nullptr ||
        !WriteStruct(geometry, stream) || !WriteArrays(geometry, stream) ||
        !WriteTargets(geometry, stream) ||
        MaterialListStreamWrite(&geometry->materials, stream) == nullptr ||
        PluginRegistryWriteExtension(GeometryGetRegistry(), stream, geometry) == nullptr) {
        return nullptr;
    }
    return geometry;
}

}  // namespace

const Geometry* GeometryStreamWrite(const Geometry* geometry, Stream* stream) {
    return StreamWriteAnswer(stream, WriteGeometry(geometry, stream));
}

Geometry* GeometryStreamRead(Stream* stream) {
    if (!GeometryCanCall(stream))
        return nullptr;
    StoredStruct stored{};
    if (!ReadStruct(stream, true, &stored) || !CountsFit(stream, stored))
        return nullptr;
    const GeometryStruct& s = stored.fields;
    // Triangles stored without vertices have no records behind them: none are made.
    Geometry* geometry = GeometryCreate(s.vertexCount, s.vertexCount > 0 ? s.triangleCount : 0,
                                        s.formatFlags & 0xFF);
    if (geometry == nullptr)
        return nullptr;
    geometry->surfaceProperties = s.surfaceProperties;
    uint64_t bytes = kStructBytes + ArrayBytes(geometry->header.flags, geometry->vertexCount,
                                               geometry->triangleCount);
    if (!ReadArrays(geometry, stream) ||
        !ReadTargets(geometry, stream, s.morphTargetCount, &bytes, stored.chunkSize)) {
        return FailRead(geometry);
    }
    if (bytes != stored.chunkSize) {
        RaiseMalformed("geometry struct size");
        return FailRead(geometry);
    }
    uint32_t listSize = 0;
    if (!WorldFindChunk(stream, ChunkTypeMaterialList, &listSize) ||
        MaterialListStreamRead(stream, &geometry->materials) == nullptr) {
        return FailRead(geometry);
    }
    // Every index is checked before any reference is taken, so that a refused read
    // releases only what it took.
    if (!MaterialIndicesFit(geometry)) {
        for (int32_t i = 0; i < geometry->triangleCount; ++i)
            geometry->triangles[i].materialIndex = -1;
        return FailRead(geometry);
    }
    for (int32_t i = 0; i < geometry->triangleCount; ++i) {
        const int16_t index = geometry->triangles[i].materialIndex;
        if (index >= 0)
            MaterialAddReference(MaterialListGetMaterial(&geometry->materials, index));
    }
    if (PluginRegistryReadExtension(GeometryGetRegistry(), stream, geometry) == nullptr)
        return FailRead(geometry);
    if (geometry->meshHeader == nullptr && GeometryUnlock(geometry) == nullptr)
        return FailRead(geometry);
    return geometry;
}

GeometryStruct* GeometryStreamReadInfo(Stream* stream, GeometryStruct* out,
                                       int32_t* structChunkLength) {
    if (!GeometryCanCall(stream, out, structChunkLength))
        return nullptr;
    StoredStruct stored{};
    if (!ReadStruct(stream, false, &stored))
        return nullptr;
    if (stored.chunkSize > INT32_MAX - ChunkHeaderSize) {
        RaiseMalformed("geometry struct size");
        return nullptr;
    }
    if (stored.chunkSize > kStructBytes &&
        StreamSkip(stream, stored.chunkSize - kStructBytes) == nullptr) {
        return nullptr;
    }
    *out = stored.fields;
    *structChunkLength = static_cast<int32_t>(stored.chunkSize + ChunkHeaderSize);
    return out;
}

// The mesh extension on geometries.

void* GeometryMeshExtensionRead(Stream* stream, int32_t length, void* object, int32_t /*offset*/,
                                int32_t /*size*/) {
    auto* geometry = static_cast<Geometry*>(object);
    const MeshExtensionOwner owner{static_cast<uint32_t>(geometry->vertexCount),
                                   &geometry->materials};
    return MeshExtensionReadInto(stream, length, &geometry->meshHeader, &owner) != 0 ? object
                                                                                     : nullptr;
}

Stream* GeometryMeshExtensionWrite(Stream* stream, int32_t /*length*/, const void* object,
                                   int32_t /*offset*/, int32_t /*size*/) {
    const auto* geometry = static_cast<const Geometry*>(object);
    if (geometry->meshHeader == nullptr)
        return nullptr;
    return MeshExtensionWrite(geometry->meshHeader, geometry, stream, &geometry->materials);
}

int32_t GeometryMeshExtensionGetSize(const void* object, int32_t /*offset*/, int32_t /*size*/) {
    const auto* geometry = static_cast<const Geometry*>(object);
    if (geometry->meshHeader == nullptr)
        return 0;
    const uint32_t size = MeshExtensionGetSize(geometry->meshHeader);
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}
