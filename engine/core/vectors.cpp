// Vector math (core module 0x401): the square-root tables, lengths, normalisation and
// the installable point and vector transforms.
#include <bit>
#include <cmath>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/math.h"
#include "engine/core/memory_functions.h"

CoreModuleState coreModuleVector = CoreModuleStateInitial;

namespace {

constexpr int32_t kTableEntries = 4096;
constexpr uint32_t kTableBytes = kTableEntries * sizeof(uint32_t);

struct VectorModuleData {
    uint32_t* sqrtTable;
    uint32_t* invSqrtTable;
    Vec3TransformFunction transformPoints;
    Vec3TransformFunction transformVectors;
};

VectorModuleData* Data() {
    return EngineGetPluginData<VectorModuleData>(coreModuleVector.offset);
}

// Entries 2048-4095 serve the mantissas of [1, 2) (odd exponent fields), entries
// 0-2047 those of [2, 4) (even exponent fields). Each entry holds the root's bit pattern
// less the exponent part that the lookup adds back from the input's exponent.
void FillSqrtTable(uint32_t* table) {
    for (uint32_t i = 0; i < 2048; ++i) {
        const double x = std::bit_cast<float>(0x3F800000u + i * 0x1000u);
        table[2048 + i] = std::bit_cast<uint32_t>(static_cast<float>(std::sqrt(x))) + 0xE0400000u;
    }
    for (uint32_t i = 0; i < 2048; ++i) {
        const double x = std::bit_cast<float>(0x40000000u + i * 0x1000u);
        table[i] = std::bit_cast<uint32_t>(static_cast<float>(std::sqrt(x))) + 0xE0000000u;
    }
}

void FillInvSqrtTable(uint32_t* table) {
    for (uint32_t i = 0; i < 2048; ++i) {
        const double x = std::bit_cast<float>(0x3F800000u + i * 0x1000u);
        table[2048 + i] =
            std::bit_cast<uint32_t>(static_cast<float>(1.0 / std::sqrt(x))) + 0xE0000000u;
    }
    for (uint32_t i = 0; i < 2048; ++i) {
        const double x = std::bit_cast<float>(0x40000000u + i * 0x1000u);
        table[i] = std::bit_cast<uint32_t>(static_cast<float>(1.0 / std::sqrt(x))) + 0xE0400000u;
    }
}

// The squared lengths are always summed in this order so that every caller gets the
// same bits for the same vector.
float SquaredLength(const Vec3* v) {
    return v->x * v->x + (v->z * v->z + v->y * v->y);
}
float SquaredLength(const Vec2* v) {
    return v->x * v->x + v->y * v->y;
}

Vec3 Scaled(const Vec3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}
Vec2 Scaled(const Vec2& v, float s) {
    return {v.x * s, v.y * s};
}

// Length and unit vector from two lookups of the same squared length; a zero length
// gives a zero vector and CoreErrorZeroLengthVector.
template <typename Vector>
float NormalizeOrReport(Vector* out, const Vector* in) {
    const Vector v = *in;
    const float squared = SquaredLength(&v);
    const float length = FastSqrt(squared);
    if (length == 0.0f) {
        *out = Vector{};
        ErrorRaiseCore(CoreErrorZeroLengthVector);
        return 0.0f;
    }
    *out = Scaled(v, FastInvSqrt(squared));
    return length;
}

}  // namespace

const int32_t VectorModuleDataSize = sizeof(VectorModuleData);

void* VectorModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    coreModuleVector.offset = offset;
    auto* data = reinterpret_cast<VectorModuleData*>(static_cast<uint8_t*>(instance) + offset);
    data->transformPoints = Vec3TransformPointsDefault;
    data->transformVectors = Vec3TransformVectorsDefault;

    data->sqrtTable = static_cast<uint32_t*>(MemoryAllocate(kTableBytes));
    if (data->sqrtTable == nullptr) {
        ErrorRaiseOutOfMemory(kTableBytes);
        return nullptr;
    }
    FillSqrtTable(data->sqrtTable);
    data->invSqrtTable = static_cast<uint32_t*>(MemoryAllocate(kTableBytes));
    if (data->invSqrtTable == nullptr) {
        // The close does not run for a module whose open failed.
        MemoryFree(data->sqrtTable);
        data->sqrtTable = nullptr;
        ErrorRaiseOutOfMemory(kTableBytes);
        return nullptr;
    }
    FillInvSqrtTable(data->invSqrtTable);
    ++coreModuleVector.openCount;
    return instance;
}

void* VectorModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* data = reinterpret_cast<VectorModuleData*>(static_cast<uint8_t*>(instance) + offset);
    MemoryFree(data->invSqrtTable);
    MemoryFree(data->sqrtTable);
    data->invSqrtTable = nullptr;
    data->sqrtTable = nullptr;
    --coreModuleVector.openCount;
    return instance;
}

// The lookup rounds the input to its top 11 mantissa bits (a carry out of the mantissa
// moves into the exponent, which stays consistent), indexes with those and the lowest
// exponent bit, and halves the exponent. The sign bit takes no part.
float FastSqrt(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    if (bits == 0)
        return 0.0f;
    const uint32_t c = bits + 0x800u;
    const uint32_t index = (c & 0x00FFFFFFu) >> 12;
    return std::bit_cast<float>(Data()->sqrtTable[index] + ((c & 0x7F800000u) >> 1));
}

float FastInvSqrt(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    if (bits == 0)
        return 0.0f;
    const uint32_t c = bits + 0x800u;
    const uint32_t index = (c & 0x00FFFFFFu) >> 12;
    return std::bit_cast<float>(Data()->invSqrtTable[index] + ((~c & 0x7F800000u) >> 1));
}

float Vec3Length(const Vec3* v) {
    return FastSqrt(SquaredLength(v));
}

float Vec2Length(const Vec2* v) {
    return FastSqrt(SquaredLength(v));
}

float Vec3NormalizeFast(Vec3* out, const Vec3* in) {
    const Vec3 v = *in;
    const float r = FastInvSqrt(SquaredLength(&v));
    *out = Scaled(v, r);
    return r;
}

float Vec3Normalize(Vec3* out, const Vec3* in) {
    return NormalizeOrReport(out, in);
}

float Vec2Normalize(Vec2* out, const Vec2* in) {
    return NormalizeOrReport(out, in);
}

Vec3* Vec3TransformPointsDefault(Vec3* out, const Vec3* in, int32_t count, const Matrix* m) {
    const Matrix t = *m;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i].x, y = in[i].y, z = in[i].z;
        out[i].x = x * t.right.x + y * t.up.x + z * t.at.x + t.pos.x;
        out[i].y = x * t.right.y + y * t.up.y + z * t.at.y + t.pos.y;
        out[i].z = x * t.right.z + y * t.up.z + z * t.at.z + t.pos.z;
    }
    return out;
}

Vec3* Vec3TransformVectorsDefault(Vec3* out, const Vec3* in, int32_t count, const Matrix* m) {
    const Matrix t = *m;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i].x, y = in[i].y, z = in[i].z;
        out[i].x = x * t.right.x + y * t.up.x + z * t.at.x;
        out[i].y = x * t.right.y + y * t.up.y + z * t.at.y;
        out[i].z = x * t.right.z + y * t.up.z + z * t.at.z;
    }
    return out;
}

Vec3* Vec3TransformPoints(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix) {
    return Data()->transformPoints(out, in, count, matrix);
}

Vec3* Vec3TransformVectors(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix) {
    return Data()->transformVectors(out, in, count, matrix);
}

int32_t VectorSetTransformFunctions(Vec3TransformFunction points, Vec3TransformFunction vectors) {
    VectorModuleData* data = Data();
    data->transformPoints = points != nullptr ? points : Vec3TransformPointsDefault;
    data->transformVectors = vectors != nullptr ? vectors : Vec3TransformVectorsDefault;
    return 1;
}
