// HilbertOrder: arranges records with float members x and y and an int member index along
// a Hilbert curve, so that records next to each other lie close together in the plane.
//
// The curve is laid by median splits rather than on a fixed grid, so it follows the points
// wherever they cluster and at any scale: the range is cut at the median along one axis,
// each half at its median along the other, and the four quarters are ordered in the
// curve's pattern, recursively, down to runs of 16. Ties in a coordinate are broken by the
// index, so the order depends only on the records. O(N log N); coordinates must not be NaN.
#pragma once

#include <algorithm>

namespace hilbert_detail {

// Ranges this small already lie in one small cell: they keep their order, which saves the
// deepest and most numerous levels of splitting.
constexpr long kSmallestSplit = 16;

template <int axis, typename Record>
float Coordinate(const Record& r) {
    return axis == 0 ? r.x : r.y;
}

// Moves the median along `axis` (0 = x, 1 = y) to the middle of [begin, end), smaller
// ones before it when `ascending`, larger ones otherwise, and returns the middle.
template <int axis, bool ascending, typename Record>
Record* SplitAtMedian(Record* begin, Record* end) {
    Record* middle = begin + (end - begin) / 2;
    std::nth_element(begin, middle, end, [](const Record& a, const Record& b) {
        const float ca = Coordinate<axis>(a);
        const float cb = Coordinate<axis>(b);
        if (ca != cb) {
            return ascending ? ca < cb : cb < ca;
        }
        return ascending ? a.index < b.index : b.index < a.index;
    });
    return middle;
}

// One level of the curve: split along `axis` first; `up` and `upOther` say whether the
// curve runs toward larger coordinates along `axis` and along the other axis.
template <int axis, bool up, bool upOther, typename Record>
void OrderAlongCurve(Record* begin, Record* end) {
    if (end - begin <= kSmallestSplit) {
        return;
    }
    constexpr int other = 1 - axis;
    Record* half = SplitAtMedian<axis, up>(begin, end);
    Record* firstQuarter = SplitAtMedian<other, upOther>(begin, half);
    Record* thirdQuarter = SplitAtMedian<other, !upOther>(half, end);
    OrderAlongCurve<other, upOther, up>(begin, firstQuarter);
    OrderAlongCurve<axis, up, upOther>(firstQuarter, half);
    OrderAlongCurve<axis, up, upOther>(half, thirdQuarter);
    OrderAlongCurve<other, !upOther, !up>(thirdQuarter, end);
}

}  // namespace hilbert_detail

template <typename Record>
void HilbertOrder(Record* begin, Record* end) {
    hilbert_detail::OrderAlongCurve<0, true, true>(begin, end);
}
