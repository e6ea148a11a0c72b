/*
 * Evaluates the triangulation's scalar functions through the standard library, the program's
 * random generator or short polynomials. The random functions all draw through DrawRandom, so they
 * share one sequence, and a positive seed passed to one of them also fixes what later unseeded
 * draws return. The polynomial approximations pass a coefficient table to Horner: odd functions
 * evaluate it at the squared argument and multiply by the argument once more, even ones stop at
 * the square. Arguments are not reduced, so they must already lie in the range stated for each
 * approximation.
 */
#include "camera/delaunay/tri_math.h"

#include <cmath>
#include <cstdint>

#include "platform/base/random.h"

namespace {

// The generator's next value; a seed above 0 restarts the sequence first. Seeds beyond
// the unsigned range saturate (a plain conversion would be undefined).
int DrawRandom(float seed) {
    // Negative and NaN seeds fail this test and continue the running sequence, as 0 does. A
    // fraction such as 0.5 passes and reseeds with 0.
    if (seed > 0.0f) {
        const double whole = std::trunc(static_cast<double>(seed));
        KorvelSrand(whole >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(whole));
    }
    return KorvelRand();
}

// The generator's largest value, so both ends of an interval can be reached; being a double, it
// keeps the division from truncating.
constexpr double kRandomDivisor = 32767.0;

// Horner's rule over a polynomial in t, coefficients from the highest power down.
template <size_t N>
float Horner(const float (&coefficients)[N], float t) {
    float result = coefficients[0];
    for (size_t i = 1; i < N; ++i) {
        result = result * t + coefficients[i];
    }
    return result;
}

// The arc cosine polynomial shared by FastAsin and FastAcos: √(1 − x) p(x).
float AcosPolynomial(float value) {
    static constexpr float kCoefficients[] = {-0.0187293f, 0.074261f, -0.2121144f, 1.5707288f};
    // The root makes the result exactly 0 at 1; above 1 it is NaN.
    return std::sqrt(1.0f - value) * Horner(kCoefficients, value);
}

}  // namespace

int TriMath::Sign(int value) {
    return (value > 0) - (value < 0);
}

float TriMath::Sign(float value) {
    if (value > 0.0f) {
        return 1.0f;
    }
    return value < 0.0f ? -1.0f : 0.0f;
}

float TriMath::UnitRandom(float seed) {
    return static_cast<float>(DrawRandom(seed) / kRandomDivisor);
}

float TriMath::SymmetricRandom(float seed) {
    // A draw of 0 gives −1 and 32767 gives 1. No draw gives exactly 0, because 32767 is odd: 16383
    // lands just below it.
    return static_cast<float>(2.0 * DrawRandom(seed) / kRandomDivisor - 1.0);
}

float TriMath::IntervalRandom(float min, float max, float seed) {
    const int r = DrawRandom(seed);
    return static_cast<float>(min + static_cast<double>(max - min) * r / kRandomDivisor);
}

float TriMath::Sqrt(float value) {
    return std::sqrt(value);
}

float TriMath::FAbs(float value) {
    return std::fabs(value);
}

float TriMath::ATan(float value) {
    return std::atan(value);
}

float TriMath::ACos(float value) {
    // Rounding can push a computed cosine slightly past ±1, where std::acos would return NaN. A
    // NaN argument still comes back as NaN.
    if (value <= -1.0f) {
        return Pi;
    }
    return value >= 1.0f ? 0.0f : std::acos(value);
}

float TriMath::ASin(float value) {
    if (value <= -1.0f) {
        return -HalfPi;
    }
    return value >= 1.0f ? HalfPi : std::asin(value);
}

float TriMath::FastSin5(float angle) {
    static constexpr float kCoefficients[] = {0.00761f, -0.16605f, 1.0f};
    return angle * Horner(kCoefficients, angle * angle);
}

float TriMath::FastSin11(float angle) {
    static constexpr float kCoefficients[] = {-2.39e-8f,    2.7526e-6f,   -0.000198409f,
                                              0.008333332f, -0.16666667f, 1.0f};
    return angle * Horner(kCoefficients, angle * angle);
}

float TriMath::FastCos4(float angle) {
    static constexpr float kCoefficients[] = {0.03705f, -0.4967f, 1.0f};
    // For angle 1 the steps are 0.03705, −0.45965 and 0.54035, against a true cosine of about
    // 0.5403.
    return Horner(kCoefficients, angle * angle);
}

float TriMath::FastCos10(float angle) {
    static constexpr float kCoefficients[] = {-2.605e-7f,  2.47609e-5f, -0.0013888397f,
                                              0.04166664f, -0.5f,       1.0f};
    return Horner(kCoefficients, angle * angle);
}

float TriMath::FastTan5(float angle) {
    static constexpr float kCoefficients[] = {0.2033f, 0.31755f, 1.0f};
    return angle * Horner(kCoefficients, angle * angle);
}

float TriMath::FastTan13(float angle) {
    static constexpr float kCoefficients[] = {0.009516809f, 0.002900525f, 0.02456509f, 0.05337406f,
                                              0.1333924f,   0.3333314f,   1.0f};
    return angle * Horner(kCoefficients, angle * angle);
}

float TriMath::FastAsin(float value) {
    // Uses asin x = π/2 − acos x, so the result at 0 is about 0.00007 rather than 0.
    return HalfPi - AcosPolynomial(value);
}

float TriMath::FastAcos(float value) {
    return AcosPolynomial(value);
}

float TriMath::FastAtan9(float value) {
    static constexpr float kCoefficients[] = {0.0208351f, -0.085133f, 0.180141f, -0.3302995f,
                                              0.999866f};
    return value * Horner(kCoefficients, value * value);
}

float TriMath::FastAtan17(float value) {
    static constexpr float kCoefficients[] = {0.0028662258f, -0.016165737f, 0.042909615f,
                                              -0.07528964f,  0.10656264f,   -0.142089f,
                                              0.19993551f,   -0.33333147f,  1.0f};
    return value * Horner(kCoefficients, value * value);
}
