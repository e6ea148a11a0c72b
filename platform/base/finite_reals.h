// Floats read from files. A reader takes a float into the engine only when it is a number:
// NaN or an infinity in a file is damage (a bad sector, a bad copy), never a value, and is
// refused with the reader's own error, whatever the file's form (text or binary). Past the
// reader nothing checks again: a NaN taken here empties a view, a box or a whole frame.
//
//   if (!RealsAreFinite(vertices, count)) return Fail(...);      // an array read whole
//   if (!RealIsFinite(value)) ...                                // one value
//   if (!RealWithin(value, 3.4e38)) ...                          // a format's own range
//   if (!RealFitsFloat(value)) ...                               // a double a float will hold
//
// RealWithin is false for NaN, so a range check is a finiteness check too wherever its limit
// is finite. A writer asks the check its reader asks, before the first byte of its file:
// what it writes is then read back.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

inline bool RealIsFinite(float value) {
    return std::isfinite(value);
}

inline bool RealIsFinite(double value) {
    return std::isfinite(value);
}

// Branch-free over blocks of eight, which GCC turns into vector code at -O2: a float is NaN or
// an infinity exactly where its exponent bits are all ones, and adding one to the exponent's
// lowest bit then carries into bit 31, which the OR keeps. The early-exit loop of isfinite
// calls took 1.1 ms over a 10.8 MB world (15 % of reading it, bench_world_stream), this 0.2 ms.
inline bool RealsAreFinite(const float* values, size_t count) {
    constexpr uint32_t kExponent = 0x7F800000u;
    constexpr uint32_t kExponentLowest = 0x00800000u;
    constexpr size_t kBlock = 8;
    uint32_t lanes[kBlock] = {};
    size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        for (size_t k = 0; k < kBlock; ++k)
            lanes[k] |= (std::bit_cast<uint32_t>(values[i + k]) & kExponent) + kExponentLowest;
    }
    uint32_t any = 0;
    for (const uint32_t lane : lanes)
        any |= lane;
    for (; i < count; ++i)
        any |= (std::bit_cast<uint32_t>(values[i]) & kExponent) + kExponentLowest;
    return (any & 0x80000000u) == 0;
}

// Whether value lies in [-limit, limit]; false for NaN.
inline bool RealWithin(double value, double limit) {
    return value >= -limit && value <= limit;
}

// The largest double that rounds to a finite float: FLT_MAX + half its last place
// (0x1.ffffffp+127) rounds to infinity, the double below it to FLT_MAX.
inline constexpr double kRealLargestToFiniteFloat = 0x1.fffffefffffffp+127;

// Whether the double becomes a finite float when rounded to one; false for NaN.
inline bool RealFitsFloat(double value) {
    return RealWithin(value, kRealLargestToFiniteFloat);
}
