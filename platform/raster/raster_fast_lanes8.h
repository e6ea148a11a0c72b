// The fast rasterizer's vector primitives for AVX2 with FMA: eight 32-bit lanes. Included
// by raster_fast_avx2.cpp alone, which is compiled with -mavx2 -mfma. The operations and
// their results are those of raster_fast_lanes4.h.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace platform::fast_avx2 {
namespace {

constexpr int kLanes = 8;
constexpr const char* kIsaName = "fast-avx2";

typedef float VF __attribute__((vector_size(kLanes * 4)));
typedef int32_t VI __attribute__((vector_size(kLanes * 4)));
typedef uint32_t VU __attribute__((vector_size(kLanes * 4)));
typedef double VD __attribute__((vector_size(kLanes * 8)));
typedef uint16_t VU16 __attribute__((vector_size(kLanes * 2)));
typedef uint16_t VW __attribute__((vector_size(kLanes * 4)));  // two 16-bit halves per lane
typedef int16_t VS __attribute__((vector_size(kLanes * 4)));

inline VF AsF(__m256 v) {
    return reinterpret_cast<VF>(v);
}
inline __m256 AsM(VF v) {
    return reinterpret_cast<__m256>(v);
}

// v in every lane, as one broadcast (adding v to zeros would turn -0 into +0).
inline VF Broadcast(float v) {
    return AsF(_mm256_set1_ps(v));
}

// A bit per lane, lane 0 in bit 0.
inline int MaskBits(VI m) {
    return _mm256_movemask_ps(reinterpret_cast<__m256>(m));
}

inline VF Sqrt(VF v) {
    return AsF(_mm256_sqrt_ps(AsM(v)));
}

// Lanes built from scalars go through registers (a store of each lane and a vector load back
// would stall on store forwarding).
inline VI FromScalars(const int32_t* v) {
    return reinterpret_cast<VI>(_mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

inline VI Gather(const uint32_t* base, VI index) {
    return reinterpret_cast<VI>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base),
                                                       reinterpret_cast<__m256i>(index), 4));
}

// Bytes at the indices. wholeWords: the array's size is a multiple of 4, so that the 32-bit
// word holding any of its bytes can be read.
inline VI GatherBytes(const uint8_t* base, VI index, bool wholeWords) {
    if (wholeWords) {
        VI words = reinterpret_cast<VI>(_mm256_i32gather_epi32(
            reinterpret_cast<const int*>(base), reinterpret_cast<__m256i>(index >> 2), 4));
        return reinterpret_cast<VI>(reinterpret_cast<VU>(words) >>
                                    ((reinterpret_cast<VU>(index) & 3) * 8)) &
               0xFF;
    }
    int32_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        v[i] = base[index[i]];
    }
    return FromScalars(v);
}

// kLanes 16-bit z values from p, widened (one load that widens as it goes).
inline VI LoadDepth(const uint8_t* p) {
    return reinterpret_cast<VI>(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Stores kLanes z values (each below 2^16) as 16-bit words at p: one saturating pack (exact
// in that range) and one permutation, where the generic narrowing took several shuffles.
inline void StoreDepth(uint8_t* p, VI v) {
    const __m256i words =
        _mm256_packus_epi32(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(words, 0x08)));
}

// Stores the lanes of v whose mask is set (-1) to kLanes 32-bit words at p; the others are
// neither read nor written.
constexpr bool kStoresMasked = true;
inline void StoreMasked(uint8_t* p, VI v, VI mask) {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), reinterpret_cast<__m256i>(mask),
                           reinterpret_cast<__m256i>(v));
}

// The estimate of 1 / v (refined by the kernel's Reciprocal).
inline VF ReciprocalEstimate(VF v) {
    return AsF(_mm256_rcp_ps(AsM(v)));
}

// max(a, b) is a > b ? a : b and min(a, b) is a < b ? a : b, NaN included.
inline VF Max(VF a, VF b) {
    return AsF(_mm256_max_ps(AsM(a), AsM(b)));
}
inline VF Min(VF a, VF b) {
    return AsF(_mm256_min_ps(AsM(a), AsM(b)));
}

// floor for a wrapped power-of-two texture: out of the int range the conversion gives
// INT_MIN, which wraps to texel 0, as the reference's clamp to +-2^30 does.
inline VI FloorWrapped(VF position) {
    return __builtin_convertvector(AsF(_mm256_floor_ps(AsM(position))), VI);
}

// a * b + c, fused (one rounding).
inline VF MulAdd(VF a, VF b, VF c) {
    return AsF(_mm256_fmadd_ps(AsM(a), AsM(b), AsM(c)));
}

// Rounds to the nearest integer.
inline VI RoundToInt(VF v) {
    return reinterpret_cast<VI>(_mm256_cvtps_epi32(AsM(v)));
}

// floor(z * depthMax + 0.5) exactly, for z in [0, 1] and depthMax below 2^24; depthScale is
// depthMax as a float in every lane. p is the product-sum rounded once; when rounding
// carried it up to an integer the exact value lies below, which the sign of the exact
// remainder (a second fused multiply-add) tells.
inline VI DepthValues(VF z, VF depthScale, double /*depthMax*/) {
    const __m256 scale = AsM(depthScale);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 zz = AsM(z);
    const __m256 p = _mm256_fmadd_ps(zz, scale, half);
    const __m256 whole = _mm256_floor_ps(p);
    const __m256 rest = _mm256_fmadd_ps(zz, scale, _mm256_sub_ps(half, whole));
    return __builtin_convertvector(AsF(whole), VI) + (AsF(rest) < 0.0f);
}

// Whether DepthValues(z) <= stored, for z in [0, 1] and stored below 2^16: the same as
// z * depthMax < stored + 0.5 in real numbers; one fused multiply-add gives the difference
// rounded once, which keeps its sign.
inline VI DepthPasses(VF z, VI stored, VF depthScale, double /*depthMax*/) {
    const __m256 bound = AsM(__builtin_convertvector(stored, VF) + 0.5f);
    const __m256 difference = _mm256_fmsub_ps(AsM(z), AsM(depthScale), bound);
    return AsF(difference) < 0.0f;
}

// Pairs of 8-bit channels (in the 16-bit halves of each lane) of four texels weighted along
// x, then along y, by weights in 1/256 (0-255): a + round((b - a) * w / 256), with the
// weight in 1/32768 for the rounding high product. The result is in units of kBilinearUnit.
constexpr float kBilinearUnit = 1.0f;
inline VU BilinearPairs(VU p00, VU p10, VU p01, VU p11, VI wx, VI wy) {
    auto weight = [](VI w) {
        VI q = w << 7;
        return reinterpret_cast<VS>(q | (q << 16));
    };
    const VS qx = weight(wx);
    const VS qy = weight(wy);
    auto lerp = [](VU a, VU b, VS w) {
        VS as = reinterpret_cast<VS>(a);
        VS d = reinterpret_cast<VS>(b) - as;
        return reinterpret_cast<VU>(
            as + reinterpret_cast<VS>(_mm256_mulhrs_epi16(reinterpret_cast<__m256i>(d),
                                                          reinterpret_cast<__m256i>(w))));
    };
    return lerp(lerp(p00, p10, qx), lerp(p01, p11, qx), qy);
}

// Channel pairs as BilinearPairs gives them, mixed as a + round((b - a) * w / 256) by a
// weight w in 1/256 (0-255), the same in every lane.
constexpr bool kMixesPairs = true;
inline VU MixPairs(VU a, VU b, int32_t w) {
    const VS q = reinterpret_cast<VS>(_mm256_set1_epi16(static_cast<int16_t>(w << 7)));
    const VS as = reinterpret_cast<VS>(a);
    const VS d = reinterpret_cast<VS>(b) - as;
    return reinterpret_cast<VU>(as +
                                reinterpret_cast<VS>(_mm256_mulhrs_epi16(
                                    reinterpret_cast<__m256i>(d), reinterpret_cast<__m256i>(q))));
}

// A texel and its right neighbour in one 64-bit fetch per lane (FetchTexelPairs).
constexpr bool kFetchesTexelPairs = true;
// The texels at index (left) and index + 1 (right). Sixteen 64-bit loads through scalar
// addresses: on the processors measured, faster than four gathers. The pairs are loaded in the
// order that lets one shuffle per result put the lanes in place.
inline void FetchTexelPairs(const uint32_t* texels, VI index, VI* left, VI* right) {
    const __m256i at = reinterpret_cast<__m256i>(index);
    auto two = [&](uint64_t indices) {
        __m128i q = _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(texels + static_cast<uint32_t>(indices)));
        return _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(q), reinterpret_cast<const double*>(texels + (indices >> 32))));
    };
    const __m128i indexLow = _mm256_castsi256_si128(at);
    const __m128i indexHigh = _mm256_extracti128_si256(at, 1);
    // low holds the pairs of lanes 0, 1 and 4, 5; high those of lanes 2, 3 and 6, 7.
    __m256 low = _mm256_castsi256_ps(
        _mm256_inserti128_si256(_mm256_castsi128_si256(two(_mm_cvtsi128_si64(indexLow))),
                                two(_mm_cvtsi128_si64(indexHigh)), 1));
    __m256 high = _mm256_castsi256_ps(
        _mm256_inserti128_si256(_mm256_castsi128_si256(two(_mm_extract_epi64(indexLow, 1))),
                                two(_mm_extract_epi64(indexHigh, 1)), 1));
    // Even dwords are the left texels, odd ones the right.
    *left = reinterpret_cast<VI>(_mm256_shuffle_ps(low, high, 0x88));
    *right = reinterpret_cast<VI>(_mm256_shuffle_ps(low, high, 0xDD));
}

}  // namespace
}  // namespace platform::fast_avx2
