// Floats read from files. A reader takes a float into the engine only when it is a number:
// NaN or an infinity in a file is damage (a bad sector, a bad copy), never a value, and is
// refused with the reader's own error, whatever the file's form (text or binary). Past the
// reader nothing checks again: a NaN taken here empties a view, a box or a whole frame.
//
//   if (!RealsAreFinite(vertices, count)) return Fail(...);      // an array read whole
//   if (!RealIsFinite(value)) ...                                // one value
//   if (!RealWithin(value, 3.4e38)) ...                          // a format's own range
//
// RealWithin is false for NaN, so a range check is a finiteness check too wherever its limit
// is finite.
#pragma once

#include <cmath>
#include <cstddef>

inline bool RealIsFinite(float value) {
    return std::isfinite(value);
}

inline bool RealIsFinite(double value) {
    return std::isfinite(value);
}

inline bool RealsAreFinite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// Whether value lies in [-limit, limit]; false for NaN.
inline bool RealWithin(double value, double limit) {
    return value >= -limit && value <= limit;
}
