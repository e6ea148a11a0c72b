// Vector math: the table square roots (exact at the table's own points, within the
// stated precision everywhere else), lengths and normalisation with their errors, the
// transform kernels, and the module's open failures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/math.h"
#include "engine/core/memory_functions.h"
#include "tests/engine/core/math_reference.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

using VectorMathTest = StartedEngineTest;

// Exercises the engine's vector math against independently computed values: square roots in double
// precision, a reference matrix implementation, and known triangles such as 3-4-5. Most tests run
// in a fixture whose engine is already started, because the roots read tables that the start
// allocates. Results that must be exact are compared for equality, often by bit pattern, while the
// others get a relative bound of 2^-12. The kernel test swaps the transform functions for
// recording ones and puts the defaults back. The last test runs outside the fixture, since it
// drives init, open, start and shutdown itself with a memory table that refuses chosen
// allocations.
bool SameError(const ErrorRecord& e, int32_t plugin, uint32_t code) {
    return e.pluginId == plugin && e.code == code;
}

// Zero is the special row: its inverse root is stated as 0, not infinity, so a caller can multiply
// by the result without producing a NaN.
TEST_F(VectorMathTest, StatedValuesAreExact) {
    const struct {
        float input;
        float sqrt;
        float invSqrt;
    } cases[] = {
        {0.0f, 0.0f, 0.0f},        {4.0f, 2.0f, 0.5f},
        {9.0f, 3.0f, 1.0f / 3.0f}, {0.25f, 0.5f, 2.0f},
        {-4.0f, 2.0f, 0.5f},  // the sign takes no part
        {1.0f, 1.0f, 1.0f},        {2.0f, std::sqrt(2.0f), float(1.0 / std::sqrt(2.0))},
        {16.0f, 4.0f, 0.25f},
    };
    for (const auto& c : cases) {
        // Comparing bit patterns is stricter than comparing floats: it tells -0 from +0 and allows
        // no rounding difference.
        EXPECT_EQ(std::bit_cast<uint32_t>(FastSqrt(c.input)), std::bit_cast<uint32_t>(c.sqrt))
            << c.input;
        EXPECT_EQ(std::bit_cast<uint32_t>(FastInvSqrt(c.input)), std::bit_cast<uint32_t>(c.invSqrt))
            << c.input;
    }
}

TEST_F(VectorMathTest, RoundingCarryIntoTheExponentGivesTheNextPowerOfTwosResult) {
    // 0x3FFFFFFF is just below 2.0; rounding to the table step carries into the exponent.
    const float below = std::bit_cast<float>(0x3FFFFFFFu);
    // Table points lie 0x1000 apart, so the nearest one to 0x3FFFFFFF is 0x40000000, which is 2.0.
    // If the carry were lost, the mantissa would wrap to zero under the old exponent and the
    // result would be that of 1.0.
    EXPECT_EQ(FastSqrt(below), FastSqrt(2.0f));
    EXPECT_EQ(FastInvSqrt(below), FastInvSqrt(2.0f));
    // The same carry one octave up: 0x407FFFFF rounds to 0x40800000, which is 4.0, hence the exact
    // answers 2 and 0.5. The two cases together cover a carry out of an even and out of an odd
    // exponent.
    const float belowFour = std::bit_cast<float>(0x407FFFFFu);
    EXPECT_EQ(FastSqrt(belowFour), 2.0f);
    EXPECT_EQ(FastInvSqrt(belowFour), 0.5f);
}

// Every table point (a mantissa with only its top 11 bits set) in [1, 4), scaled by an
// even power of two, gives the correctly rounded root scaled by the half power.
TEST_F(VectorMathTest, TablePointsGiveCorrectlyRoundedRootsAtEveryScale) {
    // Two octaves are needed because halving an odd exponent leaves a factor of sqrt(2) in the
    // mantissa, so [1, 2) and [2, 4) have different roots. Each has 2048 points: i = 2047 gives
    // 0x3FFFF000 and i = 2048 gives 0x40000000.
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t base =
            i < 2048 ? 0x3F800000u + i * 0x1000u : 0x40000000u + (i - 2048) * 0x1000u;
        const double x = std::bit_cast<float>(base);
        const float root = static_cast<float>(std::sqrt(x));
        const float inverse = static_cast<float>(1.0 / std::sqrt(x));
        // The input is scaled by 2^(2k), so its root scales by 2^k and its inverse root by 2^-k.
        // For x = 1 and k = 12 the input is 2^24, the root 4096 and the inverse 2^-12. With k
        // between -60 and 60 the input stays a normal float, so ldexp adds no rounding.
        for (int k : {-60, -7, 0, 1, 12, 60}) {
            const float scaled = std::ldexp(static_cast<float>(x), 2 * k);
            ASSERT_EQ(FastSqrt(scaled), std::ldexp(root, k)) << std::hex << base << " k " << k;
            ASSERT_EQ(FastInvSqrt(scaled), std::ldexp(inverse, -k))
                << std::hex << base << " k " << k;
        }
    }
}

// About 12 significant bits: the input is rounded to 11 mantissa bits (relative error at
// most 2^-12), which the root halves; the bound 2^-12 leaves room for the final rounding.
TEST_F(VectorMathTest, AccuracySweepOverNormalFloats) {
    const double bound = std::ldexp(1.0, -12);
    double worstSqrt = 0.0, worstInv = 0.0;
    // Runs from the smallest normal float to the largest finite one, about 8.5 million samples.
    // The odd step shares no factor with the table spacing of 4096, so the samples drift through
    // every offset between two table points.
    for (uint64_t bits = 0x00800000u; bits <= 0x7F7FFFFFu; bits += 251) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(bits));
        const double exact = std::sqrt(static_cast<double>(x));
        const double sqrtError = std::fabs(FastSqrt(x) - exact) / exact;
        // The relative error divides by the exact value 1 / exact, which is the same as
        // multiplying by exact.
        const double invError = std::fabs(FastInvSqrt(x) - 1.0 / exact) * exact;
        worstSqrt = std::max(worstSqrt, sqrtError);
        worstInv = std::max(worstInv, invError);
        const float negative = -x;
        // FAIL leaves the test at the first mismatch, so a broken sign rule does not report
        // millions of times.
        if (FastSqrt(negative) != FastSqrt(x) || FastInvSqrt(negative) != FastInvSqrt(x))
            FAIL() << "sign changed the result at " << x;
    }
    EXPECT_LE(worstSqrt, bound);
    EXPECT_LE(worstInv, bound);
    // And the tables really are approximations: the sweep sees errors near the bound.
    EXPECT_GT(worstSqrt, bound / 4);
    // A root rounded correctly to float would be off by roughly 2^-24, far under this floor of
    // 2^-14.
    EXPECT_GT(worstInv, bound / 4);
}

TEST_F(VectorMathTest, LengthsUseTheTableRoot) {
    const Vec3 v3{3.0f, 0.0f, 4.0f};
    // The squares sum to 25, which is 1.5625 * 2^4 and needs few mantissa bits. It is therefore a
    // table point, and the length must be exactly 5.
    EXPECT_EQ(Vec3Length(&v3), 5.0f);
    const Vec3 zero3{0.0f, 0.0f, 0.0f};
    EXPECT_EQ(Vec3Length(&zero3), 0.0f);
    const Vec2 v2{-3.0f, 4.0f};
    EXPECT_EQ(Vec2Length(&v2), 5.0f);
    const Vec2 zero2{0.0f, 0.0f};
    EXPECT_EQ(Vec2Length(&zero2), 0.0f);
    const Vec3 odd{1.0f, 2.0f, 3.0f};
    // 14 has no exact float root, so the tolerance is the relative bound multiplied by the true
    // length.
    EXPECT_NEAR(Vec3Length(&odd), std::sqrt(14.0), std::sqrt(14.0) * std::ldexp(1.0, -12));
    const Vec2 odd2{1.0f, 2.0f};
    EXPECT_NEAR(Vec2Length(&odd2), std::sqrt(5.0), std::sqrt(5.0) * std::ldexp(1.0, -12));
    // The zero vectors above must leave no error: a length of zero is a valid answer here, unlike
    // in Vec3Normalize.
    EXPECT_EQ(TakeError().code, ErrorNone);
}

TEST_F(VectorMathTest, NormalizeGivesUnitVectorsAndLengths) {
    Vec3 out{};
    const Vec3 in{3.0f, 0.0f, 4.0f};
    EXPECT_EQ(Vec3Normalize(&out, &in), 5.0f);
    // The tolerance is relative to the largest component, 0.8.
    EXPECT_TRUE(VecNear(out, {0.6f, 0.0f, 0.8f}, 0.8 * std::ldexp(1.0, -12)));

    // Source and destination are the same vector. The length has to be taken before any component
    // is overwritten, or the later components would be scaled wrongly.
    Vec3 inPlace{3.0f, 0.0f, 4.0f};
    EXPECT_EQ(Vec3Normalize(&inPlace, &inPlace), 5.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(inPlace.x), std::bit_cast<uint32_t>(out.x));
    EXPECT_EQ(std::bit_cast<uint32_t>(inPlace.z), std::bit_cast<uint32_t>(out.z));

    Vec3 fast{};
    // The fast form returns the reciprocal of the length, 0.2 here, where Vec3Normalize returns
    // the length 5. The components must be exactly the input times that returned value.
    const float reciprocal = Vec3NormalizeFast(&fast, &in);
    EXPECT_NEAR(reciprocal, 0.2, 0.2 * std::ldexp(1.0, -12));
    EXPECT_EQ(fast.x, 3.0f * reciprocal);
    EXPECT_EQ(fast.z, 4.0f * reciprocal);

    Vec2 out2{};
    const Vec2 in2{0.0f, -2.0f};
    EXPECT_EQ(Vec2Normalize(&out2, &in2), 2.0f);
    EXPECT_EQ(out2.x, 0.0f);
    EXPECT_EQ(out2.y, -1.0f);
    EXPECT_EQ(TakeError().code, ErrorNone);
}

TEST_F(VectorMathTest, ZeroVectors) {
    const Vec3 zero{0.0f, 0.0f, 0.0f};
    // The sevens show that the zeros were really written and not just left over.
    Vec3 out{7.0f, 7.0f, 7.0f};
    EXPECT_EQ(Vec3Normalize(&out, &zero), 0.0f);
    EXPECT_TRUE(VecNear(out, zero, 0.0));
    EXPECT_TRUE(SameError(TakeError(), ErrorPluginCore, CoreErrorZeroLengthVector));

    out = {7.0f, 7.0f, 7.0f};
    // The fast form gives the same zero vector and zero return but raises no error. The check
    // below relies on TakeError having removed the record of the call before.
    EXPECT_EQ(Vec3NormalizeFast(&out, &zero), 0.0f);
    EXPECT_TRUE(VecNear(out, zero, 0.0));
    EXPECT_EQ(TakeError().code, ErrorNone);

    Vec2 out2{7.0f, 7.0f};
    const Vec2 zero2{0.0f, 0.0f};
    EXPECT_EQ(Vec2Normalize(&out2, &zero2), 0.0f);
    EXPECT_EQ(out2.x, 0.0f);
    EXPECT_EQ(out2.y, 0.0f);
    EXPECT_TRUE(SameError(TakeError(), ErrorPluginCore, CoreErrorZeroLengthVector));
}

// Unequal scales, a rotation about a slanted axis and a translation leave no symmetry that could
// hide swapped rows and columns. The translation is what separates points from vectors.
Matrix SampleMatrix() {
    return MatrixFromRef(RefMultiply(RefMultiply(RefScaling({2.0f, 0.5f, 3.0f}),
                                                 RefRotation({1.0f, 2.0f, -1.0f}, 37.0)),
                                     RefTranslation({10.0f, -4.0f, 2.5f})),
                         0);
}

TEST_F(VectorMathTest, TransformsMatchTheReferenceInPlaceOrNot) {
    const Matrix m = SampleMatrix();
    const RefMatrix ref = RefFromMatrix(m);
    const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-3.5f, 2, 7.25f}};
    for (bool vectors : {false, true}) {
        std::vector<Vec3> out(points.size());
        // This copy serves as both source and destination, so a kernel that wrote x before reading
        // it for y and z would differ from the separate output.
        std::vector<Vec3> inPlace = points;
        const int32_t count = static_cast<int32_t>(points.size());
        if (vectors) {
            EXPECT_EQ(Vec3TransformVectors(out.data(), points.data(), count, &m), out.data());
            Vec3TransformVectors(inPlace.data(), inPlace.data(), count, &m);
        } else {
            EXPECT_EQ(Vec3TransformPoints(out.data(), points.data(), count, &m), out.data());
            Vec3TransformPoints(inPlace.data(), inPlace.data(), count, &m);
        }
        for (size_t i = 0; i < points.size(); ++i) {
            const double p[3] = {points[i].x, points[i].y, points[i].z};
            double expected[3];
            // The fourth coordinate is 1 for points, which adds the translation, and 0 for
            // vectors, which leaves it out.
            RefApply(ref, p, vectors ? 0.0 : 1.0, expected);
            EXPECT_TRUE(
                VecNear(out[i], {float(expected[0]), float(expected[1]), float(expected[2])}, 1e-4))
                << "vectors " << vectors << " point " << i;
            EXPECT_EQ(std::memcmp(&out[i], &inPlace[i], sizeof(Vec3)), 0) << i;
        }
    }
}

TEST_F(VectorMathTest, NonPositiveCountsWriteNothing) {
    const Matrix m = SampleMatrix();
    const Vec3 in{1, 2, 3};
    // A negative count must behave like zero; taken as unsigned it would become a huge loop.
    for (int32_t count : {0, -1}) {
        Vec3 out{9, 9, 9};
        Vec3TransformPoints(&out, &in, count, &m);
        Vec3TransformVectors(&out, &in, count, &m);
        EXPECT_TRUE(VecNear(out, {9, 9, 9}, 0.0));
    }
}

struct KernelCall {
    Vec3* out;
    const Vec3* in;
    int32_t count;
    const Matrix* matrix;
    int kernel;
};
// A kernel number of 0 means that no recording kernel has run since the last reset.
KernelCall lastCall;

// Each template number yields a separate function, so the stored number tells which slot was
// called.
template <int Kernel>
Vec3* RecordingKernel(Vec3* out, const Vec3* in, int32_t count, const Matrix* matrix) {
    lastCall = {out, in, count, matrix, Kernel};
    return out + 1;  // the forwarder must hand back what the kernel returns
}

TEST_F(VectorMathTest, InstalledKernelsReceiveTheArgumentsAndNullRestoresTheDefault) {
    const Matrix m = SampleMatrix();
    Vec3 in[2] = {{1, 0, 0}, {0, 1, 0}};
    Vec3 out[2] = {};
    EXPECT_EQ(VectorSetTransformFunctions(RecordingKernel<1>, RecordingKernel<2>), 1);
    EXPECT_EQ(Vec3TransformPoints(out, in, 2, &m), out + 1);
    EXPECT_EQ(lastCall.kernel, 1);
    EXPECT_EQ(lastCall.in, in);
    EXPECT_EQ(lastCall.count, 2);
    EXPECT_EQ(lastCall.matrix, &m);
    EXPECT_EQ(Vec3TransformVectors(out, in, 1, &m), out + 1);
    EXPECT_EQ(lastCall.kernel, 2);
    EXPECT_EQ(lastCall.count, 1);

    // Only the point kernel replaced: the vector one goes back to the default.
    EXPECT_EQ(VectorSetTransformFunctions(RecordingKernel<3>, nullptr), 1);
    // Reset first, so that a leftover 2 from the earlier call cannot be mistaken for a new one.
    lastCall = {};
    EXPECT_EQ(Vec3TransformVectors(out, in, 2, &m), out);
    EXPECT_EQ(lastCall.kernel, 0);
    Vec3 expected[2];
    Vec3TransformVectorsDefault(expected, in, 2, &m);
    EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
    // Null in both slots restores both defaults, so no recording kernel stays installed after the
    // test.
    EXPECT_EQ(VectorSetTransformFunctions(nullptr, nullptr), 1);
    EXPECT_EQ(Vec3TransformPoints(out, in, 2, &m), out);
    EXPECT_EQ(lastCall.kernel, 0);
}

// A memory table that fails the n-th allocation of the tables' size.
int tableAllocations = 0;
// Counted from 1: with 2, the first table succeeds and the second is refused.
int failTableAllocation = 0;
// Blocks handed out and not yet freed; it must be back at zero after shutdown.
int liveBlocks = 0;
// The size test comes first, so other requests do not advance the table count. A refused request
// returns before liveBlocks changes.
void* TableAllocate(size_t size) {
    if (size == 16384 && ++tableAllocations == failTableAllocation)
        return nullptr;
    ++liveBlocks;
    return std::malloc(size);
}
// Freeing null is legal and must not lower the count.
void TableFree(void* block) {
    if (block != nullptr)
        --liveBlocks;
    std::free(block);
}
// Reallocating null creates a block, so it counts as an allocation; resizing an existing one
// leaves the count alone.
void* TableReallocate(void* block, size_t size) {
    if (block == nullptr)
        ++liveBlocks;
    return std::realloc(block, size);
}
void* TableAllocateZeroed(size_t count, size_t size) {
    ++liveBlocks;
    return std::calloc(count, size);
}

TEST(VectorModule, EitherTableFailingFailsTheStartAndLeaksNothing) {
    static const MemoryFunctions memory{TableAllocate, TableFree, TableReallocate,
                                        TableAllocateZeroed};
    for (int failing : {1, 2}) {
        tableAllocations = 0;
        failTableAllocation = failing;
        liveBlocks = 0;
        RecordingDeviceInstall();
        ASSERT_EQ(EngineInit(&memory, 0), 1);
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
        EXPECT_EQ(EngineStart(), 0) << "table " << failing;
        EXPECT_EQ(EngineGetState(), EngineStateOpened);
        // Failing the first table must stop the start before it asks for the second, and failing
        // the second means both were asked for.
        EXPECT_EQ(tableAllocations, failing);
        ErrorRecord error;
        ErrorDetail detail;
        ErrorGetLastDetail(&detail);
        EXPECT_TRUE(SameError(*ErrorGet(&error), ErrorPluginCommon, ErrorOutOfMemory));
        // The error detail carries the size of the refused request.
        EXPECT_EQ(detail.number, 16384);
        // Shuts down straight from the opened state; the first table, obtained before the second
        // failed, must be gone by now too.
        EngineShutDown();
        EXPECT_EQ(liveBlocks, 0) << "table " << failing;
    }
    // With both tables available the same table starts.
    tableAllocations = 0;
    // Only a third request of this size would be refused, so both tables get their memory.
    failTableAllocation = 3;
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(&memory, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    EXPECT_EQ(EngineStart(), 1);
    EngineShutDown();
}

}  // namespace
