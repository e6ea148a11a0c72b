// The fast rasterizer's vector primitives for SSE2: four 32-bit lanes. The kernel
// (raster_fast_kernel.h) includes this header or raster_fast_lanes8.h inside its namespace;
// both give the same operations with the same results, so the kernel is written once.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace platform::fast_sse2 {
namespace {

constexpr int kLanes = 4;
constexpr const char* kIsaName = "fast-sse2";

typedef float VF __attribute__((vector_size(kLanes * 4)));
typedef int32_t VI __attribute__((vector_size(kLanes * 4)));
typedef uint32_t VU __attribute__((vector_size(kLanes * 4)));
typedef double VD __attribute__((vector_size(kLanes * 8)));
typedef uint16_t VU16 __attribute__((vector_size(kLanes * 2)));
typedef uint16_t VW __attribute__((vector_size(kLanes * 4)));  // two 16-bit halves per lane
typedef int16_t VS __attribute__((vector_size(kLanes * 4)));

inline VF AsF(__m128 v) {
    return reinterpret_cast<VF>(v);
}
inline __m128 AsM(VF v) {
    return reinterpret_cast<__m128>(v);
}

// v in every lane, as one broadcast (adding v to zeros would turn -0 into +0).
inline VF Broadcast(float v) {
    return AsF(_mm_set1_ps(v));
}

// A bit per lane, lane 0 in bit 0.
inline int MaskBits(VI m) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(m));
}

inline VF Sqrt(VF v) {
    return AsF(_mm_sqrt_ps(AsM(v)));
}

// Lanes built from scalars go through registers (a store of each lane and a vector load back
// would stall on store forwarding).
inline VI FromScalars(const int32_t* v) {
    return reinterpret_cast<VI>(_mm_setr_epi32(v[0], v[1], v[2], v[3]));
}

inline VI Gather(const uint32_t* base, VI index) {
    int32_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        v[i] = static_cast<int32_t>(base[index[i]]);
    }
    return FromScalars(v);
}

// Bytes at the indices (wholeWords, which lets wider gathers read whole words, does not
// matter here).
inline VI GatherBytes(const uint8_t* base, VI index, bool /*wholeWords*/) {
    int32_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        v[i] = base[index[i]];
    }
    return FromScalars(v);
}

// kLanes 16-bit z values from p, widened.
inline VI LoadDepth(const uint8_t* p) {
    return reinterpret_cast<VI>(_mm_unpacklo_epi16(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
}

// Stores kLanes z values (each below 2^16) as 16-bit words at p.
inline void StoreDepth(uint8_t* p, VI v) {
    const VU16 words = __builtin_convertvector(v, VU16);
    std::memcpy(p, &words, sizeof(words));
}

// SSE2's masked store bypasses the cache: the kernel reads, blends and stores instead.
constexpr bool kStoresMasked = false;
inline void StoreMasked(uint8_t*, VI, VI) {}

// The estimate of 1 / v (refined by the kernel's Reciprocal).
inline VF ReciprocalEstimate(VF v) {
    return AsF(_mm_rcp_ps(AsM(v)));
}

// max(a, b) is a > b ? a : b and min(a, b) is a < b ? a : b, NaN included.
inline VF Max(VF a, VF b) {
    return AsF(_mm_max_ps(AsM(a), AsM(b)));
}
inline VF Min(VF a, VF b) {
    return AsF(_mm_min_ps(AsM(a), AsM(b)));
}

// floor for a wrapped power-of-two texture: out of the int range the conversion gives
// INT_MIN, which wraps to texel 0, as the reference's clamp to +-2^30 does.
inline VI FloorWrapped(VF position) {
    VI i = __builtin_convertvector(position, VI);
    return i + (__builtin_convertvector(i, VF) > position);  // true is -1
}

// a * b + c, rounded twice (SSE2 has no fused multiply-add).
inline VF MulAdd(VF a, VF b, VF c) {
    return a * b + c;
}

// Rounds to the nearest integer.
inline VI RoundToInt(VF v) {
    return reinterpret_cast<VI>(_mm_cvtps_epi32(AsM(v)));
}

// floor(z * depthMax + 0.5) exactly, for z in [0, 1] and depthMax below 2^24, in double.
inline VI DepthValues(VF z, VF /*depthScale*/, double depthMax) {
    VD scaled = __builtin_convertvector(z, VD) * depthMax + 0.5;
    return __builtin_convertvector(scaled, VI);  // floor: never negative
}

// Whether DepthValues(z) <= stored, for z in [0, 1] and stored below 2^16.
inline VI DepthPasses(VF z, VI stored, VF depthScale, double depthMax) {
    return DepthValues(z, depthScale, depthMax) <= stored;
}

// Pairs of 8-bit channels (in the 16-bit halves of each lane) of four texels weighted along
// x, then along y, by weights in 1/256 (0-255): a * (256 - w) + b * w, at most 255 * 256, so
// nothing carries between halves. The x blends round to whole values, the y blend keeps 8
// fractional bits: the result is in units of kBilinearUnit.
constexpr float kBilinearUnit = 1.0f / 256.0f;
inline VU BilinearPairs(VU p00, VU p10, VU p01, VU p11, VI wx, VI wy) {
    auto weight = [](VI w) {
        VU u = reinterpret_cast<VU>(w);
        return reinterpret_cast<VW>(u | (u << 16));
    };
    const VW qx = weight(wx), ix = static_cast<uint16_t>(256) - qx;
    const VW qy = weight(wy), iy = static_cast<uint16_t>(256) - qy;
    auto across = [&](VU a, VU b) {
        VW sum = reinterpret_cast<VW>(a) * ix + reinterpret_cast<VW>(b) * qx;
        return (sum + static_cast<uint16_t>(128)) >> 8;
    };
    return reinterpret_cast<VU>(across(p00, p10) * iy + across(p01, p11) * qy);
}

// Channel pairs here carry 8 fractional bits, which a mix in 16 bits would overflow: the
// kernel mixes levels as colours instead, and never calls MixPairs.
constexpr bool kMixesPairs = false;
inline VU MixPairs(VU a, VU, int32_t) {
    return a;
}

// Whether a texel and its right neighbour come with one 64-bit fetch (FetchTexelPairs): not
// worth it with four lanes, so the kernel gathers texels one by one.
constexpr bool kFetchesTexelPairs = false;
inline void FetchTexelPairs(const uint32_t* texels, VI index, VI* left, VI* right) {
    int32_t l[kLanes], r[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        l[i] = static_cast<int32_t>(texels[index[i]]);
        r[i] = static_cast<int32_t>(texels[index[i] + 1]);
    }
    *left = FromScalars(l);
    *right = FromScalars(r);
}

}  // namespace
}  // namespace platform::fast_sse2
