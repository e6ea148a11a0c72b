#include "camera/delaunay/exact_predicates.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace {

// ---------------------------------------------------------------------------------------
// Exact integers

// A signed integer in sign-magnitude form, 32-bit limbs from the least significant.
// Every finite float is m × 2^e with |m| < 2^24 and −172 ≤ e ≤ 104 (frexp's split), so
// the coordinates scaled by 2^−emin are integers below 2^300, and the in-circle
// determinant stays below 2^1210: 40 limbs hold every value the predicates build.
struct ExactInteger {
    static constexpr int kLimbs = 40;
    bool negative = false;
    int size = 0;  // limbs in use; limb[size - 1] != 0 unless size == 0
    uint32_t limb[kLimbs] = {};

    int Sign() const { return size == 0 ? 0 : (negative ? -1 : 1); }
    void Trim() {
        while (size > 0 && limb[size - 1] == 0) {
            --size;
        }
    }
};

int CompareMagnitudes(const ExactInteger& a, const ExactInteger& b) {
    if (a.size != b.size) {
        return a.size < b.size ? -1 : 1;
    }
    for (int i = a.size - 1; i >= 0; --i) {
        if (a.limb[i] != b.limb[i]) {
            return a.limb[i] < b.limb[i] ? -1 : 1;
        }
    }
    return 0;
}

// |a| + |b|.
ExactInteger AddMagnitudes(const ExactInteger& a, const ExactInteger& b) {
    ExactInteger r;
    const int size = a.size > b.size ? a.size : b.size;
    uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
        carry += uint64_t{i < a.size ? a.limb[i] : 0u} + (i < b.size ? b.limb[i] : 0u);
        r.limb[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    r.size = size;
    if (carry != 0) {
        assert(size < ExactInteger::kLimbs);
        r.limb[r.size++] = static_cast<uint32_t>(carry);
    }
    return r;
}

// |a| − |b|, for |a| ≥ |b|.
ExactInteger SubtractMagnitudes(const ExactInteger& a, const ExactInteger& b) {
    ExactInteger r;
    int64_t borrow = 0;
    for (int i = 0; i < a.size; ++i) {
        int64_t d = int64_t{a.limb[i]} - (i < b.size ? b.limb[i] : 0u) - borrow;
        borrow = d < 0;
        r.limb[i] = static_cast<uint32_t>(d + (borrow << 32));
    }
    r.size = a.size;
    r.Trim();
    return r;
}

ExactInteger operator+(const ExactInteger& a, const ExactInteger& b) {
    if (a.negative == b.negative) {
        ExactInteger r = AddMagnitudes(a, b);
        r.negative = a.negative && r.size != 0;
        return r;
    }
    const bool aLarger = CompareMagnitudes(a, b) >= 0;
    ExactInteger r = aLarger ? SubtractMagnitudes(a, b) : SubtractMagnitudes(b, a);
    r.negative = (aLarger ? a.negative : b.negative) && r.size != 0;
    return r;
}

ExactInteger operator-(const ExactInteger& a) {
    ExactInteger r = a;
    r.negative = !a.negative && a.size != 0;
    return r;
}

ExactInteger operator-(const ExactInteger& a, const ExactInteger& b) {
    return a + (-b);
}

ExactInteger operator*(const ExactInteger& a, const ExactInteger& b) {
    ExactInteger r;
    if (a.size == 0 || b.size == 0) {
        return r;
    }
    assert(a.size + b.size <= ExactInteger::kLimbs);
    for (int i = 0; i < a.size; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < b.size; ++j) {
            carry += uint64_t{a.limb[i]} * b.limb[j] + r.limb[i + j];
            r.limb[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        r.limb[i + b.size] = static_cast<uint32_t>(carry);
    }
    r.size = a.size + b.size;
    r.Trim();
    r.negative = a.negative != b.negative;
    return r;
}

// A finite float as m × 2^exponent with an integer m, |m| < 2^24.
struct FloatParts {
    int32_t mantissa = 0;
    int exponent = 0;
};

// Read from the bits: a normal float is (2^23 + fraction field) × 2^(exponent field − 150),
// a subnormal one fraction field × 2^−149.
FloatParts SplitFloat(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const int field = static_cast<int>((bits >> 23) & 0xffu);
    int32_t magnitude = static_cast<int32_t>(bits & 0x7fffffu);
    FloatParts parts;
    if (field == 0) {
        parts.exponent = -149;
    } else {
        magnitude |= 0x800000;
        parts.exponent = field - 150;
    }
    parts.mantissa = (bits >> 31) != 0 ? -magnitude : magnitude;
    return parts;
}

// The coordinates of one predicate as exact integers: each value × 2^−emin, where emin is
// the smallest exponent among the non-zero values. Scaling every coordinate by one power
// of two leaves the signs of both determinants unchanged.
template <int N>
struct ScaledCoordinates {
    ExactInteger value[N];

    explicit ScaledCoordinates(const float (&coordinates)[N]) {
        FloatParts parts[N];
        int lowest = 0;
        bool any = false;
        for (int i = 0; i < N; ++i) {
            parts[i] = SplitFloat(coordinates[i]);
            if (parts[i].mantissa != 0 && (!any || parts[i].exponent < lowest)) {
                lowest = parts[i].exponent;
                any = true;
            }
        }
        for (int i = 0; i < N; ++i) {
            value[i] = Shifted(parts[i].mantissa, parts[i].exponent - lowest);
        }
    }

    static ExactInteger Shifted(int32_t mantissa, int shift) {
        ExactInteger r;
        if (mantissa == 0) {
            return r;
        }
        const uint64_t magnitude =
            static_cast<uint64_t>(mantissa < 0 ? -int64_t{mantissa} : int64_t{mantissa})
            << (shift % 32);
        const int first = shift / 32;
        r.limb[first] = static_cast<uint32_t>(magnitude);
        r.limb[first + 1] = static_cast<uint32_t>(magnitude >> 32);
        r.size = first + 2;
        r.Trim();
        r.negative = mantissa < 0;
        return r;
    }
};

// The coordinates of one predicate as integers of one common scale, when each fits in
// `bits` bits: every non-zero value is an odd m × 2^e, and all are divided by the lowest
// 2^e. Integer and fixed-point inputs (grids) land here and are decided in 128-bit
// arithmetic instead of the long integers above.
template <int N>
bool SmallScaledIntegers(const float (&coordinates)[N], int bits, int64_t (&scaled)[N]) {
    FloatParts parts[N];
    int lowest = 0;
    bool any = false;
    for (int i = 0; i < N; ++i) {
        parts[i] = SplitFloat(coordinates[i]);
        if (parts[i].mantissa != 0) {
            const int zeros = std::countr_zero(static_cast<uint32_t>(parts[i].mantissa));
            parts[i].mantissa >>= zeros;  // exact: the low bits are zeros
            parts[i].exponent += zeros;
            if (!any || parts[i].exponent < lowest) {
                lowest = parts[i].exponent;
                any = true;
            }
        }
    }
    for (int i = 0; i < N; ++i) {
        const int32_t m = parts[i].mantissa;
        const int shift = parts[i].exponent - lowest;
        const int width = std::bit_width(static_cast<uint32_t>(m < 0 ? -m : m));
        if (m != 0 && width + shift > bits) {
            return false;
        }
        scaled[i] = m == 0 ? 0 : int64_t{m} * (int64_t{1} << shift);
    }
    return true;
}

template <typename Integer>
int SignOf(Integer value) {
    return (value > 0) - (value < 0);
}

bool AllFinite(std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Exact evaluations

// The orientation over 128-bit integers, when the six coordinates scaled by the lowest
// exponent among them stay below 2^61 (exponents at most 37 apart, as for any floats of
// similar magnitude): differences below 2^62, products below 2^124. False when they
// spread wider.
bool NarrowRangeOrientation(const float (&coordinates)[6], int& sign) {
    FloatParts parts[6];
    int lowest = 0, highest = 0;
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        parts[i] = SplitFloat(coordinates[i]);
        if (parts[i].mantissa != 0) {
            lowest = any ? std::min(lowest, parts[i].exponent) : parts[i].exponent;
            highest = any ? std::max(highest, parts[i].exponent) : parts[i].exponent;
            any = true;
        }
    }
    if (highest - lowest > 37) {
        return false;
    }
    int64_t v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = parts[i].mantissa == 0
                   ? 0
                   : int64_t{parts[i].mantissa} * (int64_t{1} << (parts[i].exponent - lowest));
    }
    sign = SignOf(static_cast<__int128>(v[0] - v[4]) * (v[3] - v[5]) -
                  static_cast<__int128>(v[1] - v[5]) * (v[2] - v[4]));
    return true;
}

int ExactOrientation(float ax, float ay, float bx, float by, float cx, float cy) {
    if (!AllFinite({ax, ay, bx, by, cx, cy})) {
        return 0;
    }
    // Integers below 2^30: differences below 2^31, products below 2^62.
    int64_t v[6];
    if (SmallScaledIntegers<6>({ax, ay, bx, by, cx, cy}, 30, v)) {
        return SignOf((v[0] - v[4]) * (v[3] - v[5]) - (v[1] - v[5]) * (v[2] - v[4]));
    }
    int sign = 0;
    if (NarrowRangeOrientation({ax, ay, bx, by, cx, cy}, sign)) {
        return sign;
    }
    const ScaledCoordinates<6> s({ax, ay, bx, by, cx, cy});
    const ExactInteger& sax = s.value[0];
    const ExactInteger& say = s.value[1];
    const ExactInteger& sbx = s.value[2];
    const ExactInteger& sby = s.value[3];
    const ExactInteger& scx = s.value[4];
    const ExactInteger& scy = s.value[5];
    return ((sax - scx) * (sby - scy) - (say - scy) * (sbx - scx)).Sign();
}

int ExactInCircle(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
    if (!AllFinite({ax, ay, bx, by, cx, cy, dx, dy})) {
        return 0;
    }
    // Integers below 2^29: differences below 2^30, lifts and minors below 2^61, the
    // determinant below 2^124.
    int64_t v[8];
    if (SmallScaledIntegers<8>({ax, ay, bx, by, cx, cy, dx, dy}, 29, v)) {
        using Wide = __int128;
        const int64_t adx = v[0] - v[6], ady = v[1] - v[7];
        const int64_t bdx = v[2] - v[6], bdy = v[3] - v[7];
        const int64_t cdx = v[4] - v[6], cdy = v[5] - v[7];
        const Wide alift = Wide{adx} * adx + Wide{ady} * ady;
        const Wide blift = Wide{bdx} * bdx + Wide{bdy} * bdy;
        const Wide clift = Wide{cdx} * cdx + Wide{cdy} * cdy;
        return SignOf(alift * (Wide{bdx} * cdy - Wide{cdx} * bdy) +
                      blift * (Wide{cdx} * ady - Wide{adx} * cdy) +
                      clift * (Wide{adx} * bdy - Wide{bdx} * ady));
    }
    const ScaledCoordinates<8> s({ax, ay, bx, by, cx, cy, dx, dy});
    const ExactInteger adx = s.value[0] - s.value[6];
    const ExactInteger ady = s.value[1] - s.value[7];
    const ExactInteger bdx = s.value[2] - s.value[6];
    const ExactInteger bdy = s.value[3] - s.value[7];
    const ExactInteger cdx = s.value[4] - s.value[6];
    const ExactInteger cdy = s.value[5] - s.value[7];
    const ExactInteger alift = adx * adx + ady * ady;
    const ExactInteger blift = bdx * bdx + bdy * bdy;
    const ExactInteger clift = cdx * cdx + cdy * cdy;
    return (alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
            clift * (adx * bdy - bdx * ady))
        .Sign();
}

// Error-bound factors of the double-precision evaluations (Shewchuk's bounds for
// orientation and in-circle): when |det| exceeds factor × the permanent, the rounded
// determinant has the exact one's sign. ε is half an ulp of 1 in double.
// (The orientation's bound, kOrientationBound, lives in the header with its filter.)
constexpr double kEpsilon = exact_predicates_internal::kEpsilon;
constexpr double kInCircleBound = (10.0 + 96.0 * kEpsilon) * kEpsilon;

}  // namespace

int exact_predicates_internal::ExactOrientationSign(float ax, float ay, float bx, float by,
                                                    float cx, float cy) {
    return ExactOrientation(ax, ay, bx, by, cx, cy);
}

int InCircleSign(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
    const double adx = double{ax} - dx;
    const double ady = double{ay} - dy;
    const double bdx = double{bx} - dx;
    const double bdy = double{by} - dy;
    const double cdx = double{cx} - dx;
    const double cdy = double{cy} - dy;

    const double bdxcdy = bdx * cdy;
    const double cdxbdy = cdx * bdy;
    const double alift = adx * adx + ady * ady;
    const double cdxady = cdx * ady;
    const double adxcdy = adx * cdy;
    const double blift = bdx * bdx + bdy * bdy;
    const double adxbdy = adx * bdy;
    const double bdxady = bdx * ady;
    const double clift = cdx * cdx + cdy * cdy;

    const double det =
        alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double bound = kInCircleBound * permanent;
    if (det > bound) {
        return 1;
    }
    if (-det > bound) {
        return -1;
    }
    return ExactInCircle(ax, ay, bx, by, cx, cy, dx, dy);
}
