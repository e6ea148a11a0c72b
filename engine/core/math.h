// Vector, matrix and bounding-box math, and the line intersection tests.
//
// The engine uses row vectors: a point p maps to p.x * right + p.y * up + p.z * at + pos,
// and the product a * b means "first a, then b". Lengths and unit vectors come from
// table-driven square roots (about 12 significant bits), built when the vector module
// opens; they must not be used while the engine is stopped.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/errors.h"

struct Vec2 {
    float x, y;
};

struct Vec3 {
    float x, y, z;
};

// ---------------------------------------------------------------------------------------
// Matrices (matrix module, core module 0x402)

// The flags word of a matrix. The two orthonormal bits are always set and cleared
// together; bits outside these three are carried along untouched.
enum MatrixFlags : uint32_t {
    MatrixFlagRightAngle = 1,
    MatrixFlagNormal = 2,
    MatrixFlagOrthonormal = MatrixFlagRightAngle | MatrixFlagNormal,
    MatrixFlagIdentity = 0x20000,
    MatrixFlagsIdentity = MatrixFlagIdentity | MatrixFlagOrthonormal,  // 0x20003
};

// Four rows of four 32-bit words; the multiply kernels walk the rows with that fixed
// stride, so the layout must not change.
struct Matrix {
    Vec3 right;
    uint32_t flags;  // MatrixFlags
    Vec3 up;
    uint8_t updateCounter;  // advanced by every change; nothing in the engine reads it
    uint8_t upReserved[3];
    Vec3 at;
    uint32_t atReserved;
    Vec3 pos;
    uint32_t posReserved;
};
static_assert(sizeof(Matrix) == 64);
static_assert(std::is_trivially_copyable_v<Matrix> && std::is_standard_layout_v<Matrix>);

// How a transformation combines with a matrix.
enum CombineOp : int32_t {
    CombineReplace = 0,     // the transformation replaces the matrix
    CombinePreConcat = 1,   // matrix := T * matrix: T acts first, in the matrix's own space
    CombinePostConcat = 2,  // matrix := matrix * T: T acts after the matrix
};

// out = a * b. out may be a, never b. Kernels write only the twelve matrix floats.
using MatrixMultiplyFunction = void (*)(Matrix* out, const Matrix* a, const Matrix* b);

Matrix* MatrixCreate();
int32_t MatrixDestroy(Matrix* matrix);
Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b);
int32_t MatrixSetMultiplyFunction(MatrixMultiplyFunction function);
// 0x20000 enables the identity short-cuts of MatrixMultiply and MatrixInvert (default).
int32_t MatrixSetOptimizeFlags(uint32_t flags);
// For callers that wrote rows directly: the matrix is no longer known to be special.
void MatrixUpdate(Matrix* matrix);
Matrix* MatrixInvert(Matrix* out, const Matrix* in);
Matrix* MatrixOrthoNormalize(Matrix* out, const Matrix* in);
// The combining transforms. An invalid op, a real given that is not a finite number (an
// axis, an angle, factors, an offset, the other matrix's rows), or a result that would not be
// finite (finite reals whose product or sum overflows) records ErrorInvalidParameter and
// leaves the matrix as it was: MatrixRotate then returns the matrix, the others null.
Matrix* MatrixRotate(Matrix* matrix, const Vec3* axis, float degrees, CombineOp op);
Matrix* MatrixScale(Matrix* matrix, const Vec3* factors, CombineOp op);
Matrix* MatrixTranslate(Matrix* matrix, const Vec3* offset, CombineOp op);
Matrix* MatrixTransform(Matrix* matrix, const Matrix* other, CombineOp op);
const Matrix* MatrixQueryRotate(const Matrix* matrix, Vec3* axis, float* degrees, Vec3* centre);
float MatrixDeterminant(const Matrix* matrix);
float MatrixIdentityError(const Matrix* matrix);
float MatrixNormalError(const Matrix* matrix);
float MatrixOrthogonalError(const Matrix* matrix);

// The plain multiply and the kernel that the device installs while rendering; both
// compute the same products in the same order.
void MatrixMultiplyDefault(Matrix* out, const Matrix* a, const Matrix* b);
void MatrixMultiplyFpu(Matrix* out, const Matrix* a, const Matrix* b);

// The floating-point control service. This build runs on SSE, so the calls keep an x87
// style control word and its one save slot (so that callers' set/restore pairing stays
// observable) without changing the hardware's mode; conversions that must round down
// do so explicitly.
constexpr uint16_t FpuDefaultControlWord = 0x037F;  // all masked, 64-bit, round to nearest
void FpuSetSinglePrecision();
void FpuRestore();
uint16_t FpuGetControlWord();

// ---------------------------------------------------------------------------------------
// Vectors (vector module, core module 0x401)

// (out, in, count, matrix) -> out. out and in may be the same array.
using Vec3TransformFunction = Vec3* (*)(Vec3* out, const Vec3* in, int32_t count,
                                        const Matrix* matrix);

// Table approximations of sqrt(|value|) and 1 / sqrt(|value|); both give 0 for +0.
float FastSqrt(float value);
float FastInvSqrt(float value);

float Vec3Length(const Vec3* v);
float Vec2Length(const Vec2* v);
// out = in / |in| with the fast inverse square root; returns that reciprocal length. A
// zero vector gives 0 and a zero result, without an error.
float Vec3NormalizeFast(Vec3* out, const Vec3* in);
// out = in / |in|; returns the length. A zero vector gives 0, a zero result and
// CoreErrorZeroLengthVector.
float Vec3Normalize(Vec3* out, const Vec3* in);
float Vec2Normalize(Vec2* out, const Vec2* in);

Vec3* Vec3TransformPoints(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix);
Vec3* Vec3TransformVectors(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix);
Vec3* Vec3TransformPointsDefault(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix);
Vec3* Vec3TransformVectorsDefault(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix);
// Installs the transform kernels; a null one selects the default.
int32_t VectorSetTransformFunctions(Vec3TransformFunction points, Vec3TransformFunction vectors);

// Small helpers, evaluated left to right (the build never contracts or reorders).
inline Vec3 Vec3Add(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 Vec3Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 Vec3Scale(const Vec3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}
inline float Vec3Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Vec3Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// ---------------------------------------------------------------------------------------
// Boxes and lines

// An axis-aligned box: maximum corner first, then minimum corner.
struct BBox {
    Vec3 max;
    Vec3 min;
};

// Points on a line are start + t * (end - start).
struct Line {
    Vec3 start;
    Vec3 end;
};

struct Sphere {
    Vec3 centre;
    float radius;
};

// The reporter id of the line tests in the error record.
constexpr int32_t ErrorPluginIntersection = 0x188;

void BBoxInitialize(BBox* box, const Vec3* point);
BBox* BBoxAddPoint(BBox* box, const Vec3* point);
// count must be at least 1.
BBox* BBoxCalculate(BBox* box, const Vec3* points, int32_t count);
int32_t BBoxContainsPoint(const BBox* box, const Vec3* point);

// The parameter t of the hit with the triangle (either winding; t may exceed 1), or -1.
float IntersectLineTriangle(const Line* line, const Vec3* normal, const Vec3* c0, const Vec3* c1,
                            const Vec3* c2);
// The parameter of the line's point closest to the centre when the line passes within
// the radius ahead of its start or starts inside (then it may be negative), else -1.
float IntersectLineSphere(const Line* line, const Sphere* sphere);
// Clips the line to the box in place; null when it lies wholly outside.
Line* ClipLineToBBox(Line* line, const BBox* box);
