// Matrix math (core module 0x402): the matrix free list, products with identity
// short-cuts through an installable kernel, inversion, orthonormalisation, the
// combining transforms, rotation queries and error measures; and the floating-point
// control service.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/math.h"
#include "engine/core/memory.h"
#include "platform/base/finite_reals.h"

CoreModuleState coreModuleMatrix = CoreModuleStateInitial;

namespace {

constexpr int32_t kMatricesPerBlock = 5;
constexpr int32_t kMatrixAlignment = 4;
// 0.017453292 and one unit in the last place below the float nearest 180 / pi: the
// constants the stored rotations were made with.
const float kDegreesToRadians = std::bit_cast<float>(0x3C8EFA35u);
const float kRadiansToDegrees = std::bit_cast<float>(0x42652EE0u);

struct MatrixModuleData {
    FreeList* matrices;
    uint32_t optimizeFlags;
    MatrixMultiplyFunction multiply;
};

// The x87-style control word and its one save slot.
uint16_t fpuControlWord = FpuDefaultControlWord;
uint16_t fpuSavedControlWord = FpuDefaultControlWord;

MatrixModuleData* Data() {
    return EngineGetPluginData<MatrixModuleData>(coreModuleMatrix.offset);
}

void AdvanceCounter(Matrix* m) {
    ++m->updateCounter;
}

void RaiseInvalidCombination() {
    ErrorRaiseCommon(ErrorInvalidParameter, "Invalid combination type");
}

bool IsValidCombineOp(CombineOp op) {
    return op == CombineReplace || op == CombinePreConcat || op == CombinePostConcat;
}

// A transform takes finite reals only, as the frame-list chunk does: a NaN or an infinity
// would reach every frame below and every vertex drawn through it.
bool RealsGiven(std::initializer_list<float> reals) {
    for (const float real : reals) {
        if (!RealIsFinite(real)) {
            ErrorRaiseCommon(ErrorInvalidParameter, "real not a finite number");
            return false;
        }
    }
    return true;
}

bool RowsGiven(const Matrix& m) {
    return RealsGiven({m.right.x, m.right.y, m.right.z, m.up.x, m.up.y, m.up.z, m.at.x, m.at.y,
                       m.at.z, m.pos.x, m.pos.y, m.pos.z});
}

// Stores a transform's result, worked on a copy: a result that is not finite (finite
// reals whose product or sum overflowed) is refused as such an argument is, the matrix
// left as it was.
bool ResultTaken(Matrix* matrix, const Matrix& result) {
    if (!RowsGiven(result))
        return false;
    *matrix = result;
    AdvanceCounter(matrix);
    return true;
}

// Writes only the twelve floats of m, leaving its flags, counter and reserved words.
void SetRows(Matrix* m, const Vec3& right, const Vec3& up, const Vec3& at, const Vec3& pos) {
    m->right = right;
    m->up = up;
    m->at = at;
    m->pos = pos;
}
void CopyRows(Matrix* to, const Matrix* from) {
    SetRows(to, from->right, from->up, from->at, from->pos);
}

constexpr Vec3 kZero{0.0f, 0.0f, 0.0f};
constexpr Vec3 kAxisX{1.0f, 0.0f, 0.0f};
constexpr Vec3 kAxisY{0.0f, 1.0f, 0.0f};
constexpr Vec3 kAxisZ{0.0f, 0.0f, 1.0f};

// row * the 3x3 part of b.
Vec3 RowTimes(const Vec3& row, const Matrix* b) {
    return {row.x * b->right.x + row.y * b->up.x + row.z * b->at.x,
            row.x * b->right.y + row.y * b->up.y + row.z * b->at.y,
            row.x * b->right.z + row.y * b->up.z + row.z * b->at.z};
}

// The product used by both kernels; out may be a (each row of a is read before the
// same row of out is written), never b.
inline void MultiplyRows(Matrix* out, const Matrix* a, const Matrix* b) {
    const Vec3 right = RowTimes(a->right, b);
    const Vec3 up = RowTimes(a->up, b);
    const Vec3 at = RowTimes(a->at, b);
    const Vec3 pos = Vec3Add(RowTimes(a->pos, b), b->pos);
    SetRows(out, right, up, at, pos);
}

// The 3x3 adjugate (transposed cofactors) of m's axis rows, and m's determinant as
// the first row times the first adjugate column.
void Adjugate(const Matrix* m, Vec3* right, Vec3* up, Vec3* at, float* determinant) {
    const Vec3 ua = Vec3Cross(m->up, m->at);
    const Vec3 ar = Vec3Cross(m->at, m->right);
    const Vec3 ru = Vec3Cross(m->right, m->up);
    *right = {ua.x, ar.x, ru.x};
    *up = {ua.y, ar.y, ru.y};
    *at = {ua.z, ar.z, ru.z};
    *determinant = m->right.x * right->x + m->right.y * up->x + m->right.z * at->x;
}

// General inverse of in's rows into the four vectors (the unscaled adjugate when in is
// singular).
void GeneralInverse(const Matrix* in, Vec3* right, Vec3* up, Vec3* at, Vec3* pos) {
    float determinant = 0.0f;
    Adjugate(in, right, up, at, &determinant);
    if (determinant != 0.0f) {
        const float scale = 1.0f / determinant;
        *right = Vec3Scale(*right, scale);
        *up = Vec3Scale(*up, scale);
        *at = Vec3Scale(*at, scale);
    }
    const Vec3 moved = Vec3Add(Vec3Add(Vec3Scale(*right, in->pos.x), Vec3Scale(*up, in->pos.y)),
                               Vec3Scale(*at, in->pos.z));
    *pos = {-moved.x, -moved.y, -moved.z};
}

// The rotation by s = sin, t = 1 - cos about the unit axis (x, y, z).
void MatrixRotateUnitAxis(Matrix* out, const Vec3& axis, float s, float t) {
    const float x = axis.x, y = axis.y, z = axis.z;
    out->right = {1.0f - (1.0f - x * x) * t, x * y * t + s * z, x * z * t - s * y};
    out->up = {x * y * t - s * z, 1.0f - (1.0f - y * y) * t, y * z * t + s * x};
    out->at = {x * z * t + s * y, y * z * t - s * x, 1.0f - (1.0f - z * z) * t};
    out->pos = kZero;
    out->flags = MatrixFlagOrthonormal;
}

// m := t * m (pre) or m * t (post) through MatrixMultiply's rules, rows only.
void Concatenate(Matrix* m, const Matrix* t, CombineOp op) {
    Matrix product{};
    if (op == CombinePreConcat)
        MatrixMultiply(&product, t, m);
    else
        MatrixMultiply(&product, m, t);
    CopyRows(m, &product);
}

float Square(float v) {
    return v * v;
}

}  // namespace

const int32_t MatrixModuleDataSize = sizeof(MatrixModuleData);

constexpr FreeListModule MatrixFreeListModule{.state = &coreModuleMatrix,
                                              .listOffset = offsetof(MatrixModuleData, matrices),
                                              .entrySize = sizeof(Matrix),
                                              .entriesPerBlock = kMatricesPerBlock,
                                              .alignment = kMatrixAlignment,
                                              .opening = [](void*, void* block) {
                                                  auto* data =
                                                      static_cast<MatrixModuleData*>(block);
                                                  data->optimizeFlags = MatrixFlagIdentity;
                                                  data->multiply = MatrixMultiplyDefault;
                                              }};

Matrix* MatrixCreate() {
    auto* m = static_cast<Matrix*>(FreeListEntryAlloc(Data()->matrices));
    if (m == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(m), 0, sizeof(Matrix));
    SetRows(m, kAxisX, kAxisY, kAxisZ, kZero);
    m->flags = MatrixFlagsIdentity;
    return m;
}

int32_t MatrixDestroy(Matrix* matrix) {
    FreeListEntryFree(Data()->matrices, matrix);
    return 1;
}

void MatrixMultiplyDefault(Matrix* out, const Matrix* a, const Matrix* b) {
    MultiplyRows(out, a, b);
}

void MatrixMultiplyFpu(Matrix* out, const Matrix* a, const Matrix* b) {
    MultiplyRows(out, a, b);
}

Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b) {
    const MatrixModuleData* data = Data();
    const uint32_t shortCut = data->optimizeFlags & MatrixFlagIdentity;
    const uint32_t aFlags = a->flags;
    const uint32_t bFlags = b->flags;
    if ((aFlags & shortCut) != 0) {
        std::memcpy(static_cast<void*>(out), b, sizeof(Matrix));
    } else if ((bFlags & shortCut) != 0) {
        if (out != a)
            std::memcpy(static_cast<void*>(out), a, sizeof(Matrix));
    } else {
        data->multiply(out, a, b);
        out->flags &= ~MatrixFlagIdentity;
        if ((aFlags & MatrixFlagOrthonormal) == 0 || (bFlags & MatrixFlagOrthonormal) == 0)
            out->flags &= ~MatrixFlagOrthonormal;
    }
    AdvanceCounter(out);
    return out;
}

int32_t MatrixSetMultiplyFunction(MatrixMultiplyFunction function) {
    Data()->multiply = function != nullptr ? function : MatrixMultiplyDefault;
    return 1;
}

int32_t MatrixSetOptimizeFlags(uint32_t flags) {
    Data()->optimizeFlags = flags;
    return 1;
}

void MatrixUpdate(Matrix* matrix) {
    matrix->flags &= ~MatrixFlagsIdentity;
    AdvanceCounter(matrix);
}

Matrix* MatrixInvert(Matrix* out, const Matrix* in) {
    if ((in->flags & Data()->optimizeFlags & MatrixFlagIdentity) != 0) {
        if (out != in)
            std::memcpy(static_cast<void*>(out), in, sizeof(Matrix));
        return out;
    }
    Vec3 right, up, at, pos;
    if ((in->flags & MatrixFlagOrthonormal) == MatrixFlagOrthonormal) {
        // The inverse of an orthonormal matrix is its transpose.
        right = {in->right.x, in->up.x, in->at.x};
        up = {in->right.y, in->up.y, in->at.y};
        at = {in->right.z, in->up.z, in->at.z};
        pos = {-Vec3Dot(in->pos, in->right), -Vec3Dot(in->pos, in->up), -Vec3Dot(in->pos, in->at)};
        SetRows(out, right, up, at, pos);
        out->flags = (out->flags | MatrixFlagOrthonormal) & ~MatrixFlagIdentity;
    } else {
        GeneralInverse(in, &right, &up, &at, &pos);
        SetRows(out, right, up, at, pos);
        out->flags &= ~MatrixFlagsIdentity;
    }
    AdvanceCounter(out);
    return out;
}

Matrix* MatrixOrthoNormalize(Matrix* out, const Matrix* in) {
    Vec3 rows[3] = {in->right, in->up, in->at};
    const Vec3 pos = in->pos;
    float reciprocal[3];
    for (int i = 0; i < 3; ++i)
        reciprocal[i] = Vec3NormalizeFast(&rows[i], &rows[i]);
    Vec3& right = rows[0];
    Vec3& up = rows[1];
    Vec3& at = rows[2];

    // Keep one row, correct a second and rebuild the third from them; a zero row is
    // always the rebuilt one, otherwise the most nearly perpendicular pair is kept.
    Vec3* kept;
    Vec3* corrected;
    Vec3* rebuilt;
    if (reciprocal[0] <= 0.0f) {
        kept = &up, corrected = &at, rebuilt = &right;
    } else if (reciprocal[1] <= 0.0f) {
        kept = &at, corrected = &right, rebuilt = &up;
    } else if (reciprocal[2] <= 0.0f) {
        kept = &right, corrected = &up, rebuilt = &at;
    } else {
        const float upAt = std::fabs(Vec3Dot(up, at));
        const float atRight = std::fabs(Vec3Dot(at, right));
        const float rightUp = std::fabs(Vec3Dot(right, up));
        if (rightUp <= atRight && rightUp <= upAt)
            kept = &right, corrected = &up, rebuilt = &at;
        else if (atRight <= upAt)
            kept = &at, corrected = &right, rebuilt = &up;
        else
            kept = &up, corrected = &at, rebuilt = &right;
    }
    Vec3 cross = Vec3Cross(*kept, *corrected);
    Vec3NormalizeFast(rebuilt, &cross);
    cross = Vec3Cross(*rebuilt, *kept);
    Vec3NormalizeFast(corrected, &cross);

    SetRows(out, right, up, at, pos);
    out->flags = (out->flags | MatrixFlagOrthonormal) & ~MatrixFlagIdentity;
    AdvanceCounter(out);
    return out;
}

Matrix* MatrixRotate(Matrix* matrix, const Vec3* axis, float degrees, CombineOp op) {
    if (!IsValidCombineOp(op)) {
        RaiseInvalidCombination();
        return matrix;
    }
    if (!RealsGiven({axis->x, axis->y, axis->z, degrees}))
        return matrix;
    const float radians = degrees * kDegreesToRadians;
    Vec3 unit;
    Vec3NormalizeFast(&unit, axis);
    const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
    const float t = 1.0f - static_cast<float>(std::cos(static_cast<double>(radians)));
    Matrix rotation{};
    MatrixRotateUnitAxis(&rotation, unit, s, t);

    Matrix result = *matrix;
    if (op == CombineReplace)
        CopyRows(&result, &rotation);
    else
        Concatenate(&result, &rotation, op);
    // The orthonormal bits stay as they were: a rotation neither makes nor breaks them.
    result.flags &= ~MatrixFlagIdentity;
    ResultTaken(matrix, result);
    return matrix;
}

Matrix* MatrixScale(Matrix* matrix, const Vec3* factors, CombineOp op) {
    const Vec3 f = *factors;
    if (IsValidCombineOp(op) && !RealsGiven({f.x, f.y, f.z}))
        return nullptr;
    Matrix result = *matrix;
    switch (op) {
        case CombineReplace:
            SetRows(&result, {f.x, 0.0f, 0.0f}, {0.0f, f.y, 0.0f}, {0.0f, 0.0f, f.z}, kZero);
            break;
        case CombinePreConcat:
            result.right = Vec3Scale(result.right, f.x);
            result.up = Vec3Scale(result.up, f.y);
            result.at = Vec3Scale(result.at, f.z);
            break;
        case CombinePostConcat:
            for (Vec3* row : {&result.right, &result.up, &result.at, &result.pos})
                *row = {row->x * f.x, row->y * f.y, row->z * f.z};
            break;
        default:
            RaiseInvalidCombination();
            return nullptr;
    }
    result.flags &= ~MatrixFlagsIdentity;
    return ResultTaken(matrix, result) ? matrix : nullptr;
}

Matrix* MatrixTranslate(Matrix* matrix, const Vec3* offset, CombineOp op) {
    const Vec3 v = *offset;
    if (IsValidCombineOp(op) && !RealsGiven({v.x, v.y, v.z}))
        return nullptr;
    Matrix result = *matrix;
    switch (op) {
        case CombineReplace:
            SetRows(&result, kAxisX, kAxisY, kAxisZ, v);
            result.flags |= MatrixFlagOrthonormal;
            break;
        case CombinePreConcat: {
            const Vec3 moved =
                Vec3Add(Vec3Add(Vec3Scale(result.right, v.x), Vec3Scale(result.up, v.y)),
                        Vec3Scale(result.at, v.z));
            result.pos = Vec3Add(result.pos, moved);
            break;
        }
        case CombinePostConcat:
            result.pos = Vec3Add(result.pos, v);
            break;
        default:
            RaiseInvalidCombination();
            return nullptr;
    }
    result.flags &= ~MatrixFlagIdentity;
    return ResultTaken(matrix, result) ? matrix : nullptr;
}

Matrix* MatrixTransform(Matrix* matrix, const Matrix* other, CombineOp op) {
    if (!IsValidCombineOp(op)) {
        RaiseInvalidCombination();
        return nullptr;
    }
    if (!RowsGiven(*other))
        return nullptr;
    Matrix result = *matrix;
    if (op == CombineReplace) {
        CopyRows(&result, other);
    } else {
        const Matrix t = *other;  // other may be the matrix itself
        Concatenate(&result, &t, op);
    }
    result.flags &= ~MatrixFlagsIdentity;
    return ResultTaken(matrix, result) ? matrix : nullptr;
}

const Matrix* MatrixQueryRotate(const Matrix* m, Vec3* axis, float* degrees, Vec3* centre) {
    const Vec3 v{m->up.z - m->at.y, m->at.x - m->right.z, m->right.y - m->up.x};
    const float c = m->right.x + m->up.y + m->at.z - 1.0f;  // twice the cosine
    const float s = Vec3Length(&v);                         // twice the sine
    if (s > 0.0f)
        *axis = {v.x / s, v.y / s, v.z / s};
    else
        *axis = kZero;
    *degrees = static_cast<float>(std::atan2(static_cast<double>(s), static_cast<double>(c))) *
               kRadiansToDegrees;

    if (s <= 0.01f && c <= 0.0f) {
        // Near 180 degrees the antisymmetric part vanishes: take the axis from the
        // column of the largest diagonal element of the symmetric part.
        Vec3 rebuilt;
        const float rx = m->right.x, uy = m->up.y, az = m->at.z;
        int largest;
        if (uy >= rx)
            largest = az >= uy ? 2 : 1;
        else
            largest = az >= rx ? 2 : 0;
        if (largest == 0)
            rebuilt = {2.0f * (rx + 1.0f), m->up.x + m->right.y, m->at.x + m->right.z};
        else if (largest == 1)
            rebuilt = {m->up.x + m->right.y, 2.0f * (uy + 1.0f), m->at.y + m->up.z};
        else
            rebuilt = {m->at.x + m->right.z, m->at.y + m->up.z, 2.0f * (az + 1.0f)};
        Vec3NormalizeFast(axis, &rebuilt);
    }

    // centre = pos * inverse(identity - the 3x3 part).
    Matrix complement{};
    complement.right = Vec3Sub(kAxisX, m->right);
    complement.up = Vec3Sub(kAxisY, m->up);
    complement.at = Vec3Sub(kAxisZ, m->at);
    complement.pos = kZero;
    Vec3 right, up, at, pos;
    GeneralInverse(&complement, &right, &up, &at, &pos);
    *centre = Vec3Add(Vec3Add(Vec3Scale(right, m->pos.x), Vec3Scale(up, m->pos.y)),
                      Vec3Scale(at, m->pos.z));
    return m;
}

float MatrixDeterminant(const Matrix* m) {
    return Vec3Dot(m->right, Vec3Cross(m->up, m->at));
}

float MatrixIdentityError(const Matrix* m) {
    return Square(m->right.x - 1.0f) + Square(m->right.y) + Square(m->right.z) + Square(m->up.x) +
           Square(m->up.y - 1.0f) + Square(m->up.z) + Square(m->at.x) + Square(m->at.y) +
           Square(m->at.z - 1.0f) + Square(m->pos.x) + Square(m->pos.y) + Square(m->pos.z);
}

float MatrixNormalError(const Matrix* m) {
    return Square(Vec3Dot(m->right, m->right) - 1.0f) + Square(Vec3Dot(m->up, m->up) - 1.0f) +
           Square(Vec3Dot(m->at, m->at) - 1.0f);
}

float MatrixOrthogonalError(const Matrix* m) {
    return Square(Vec3Dot(m->right, m->up)) + Square(Vec3Dot(m->right, m->at)) +
           Square(Vec3Dot(m->up, m->at));
}

void FpuSetSinglePrecision() {
    fpuSavedControlWord = fpuControlWord;
    // Precision control 00 (24-bit mantissa), rounding control 01 (toward minus infinity).
    fpuControlWord = static_cast<uint16_t>((fpuControlWord & ~0x0F00u) | 0x0400u);
}

void FpuRestore() {
    fpuControlWord = fpuSavedControlWord;
}

uint16_t FpuGetControlWord() {
    return fpuControlWord;
}
