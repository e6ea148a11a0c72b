// The driver's software raster copies and fills.
#include "engine/d3d/software/software_copies.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/d3d/software/software_pixels.h"

namespace {

// Edges are half-open: this is the first column past the rectangle. The sum is made in 64 bits
// because x + w may not fit in 32.
int64_t Right(const Rect& r) {
    return int64_t{r.x} + r.w;
}
int64_t Bottom(const Rect& r) {
    return int64_t{r.y} + r.h;
}

// Rectangles that merely touch do not overlap: d.x 10 against a clip ending at 10 gives false. An
// empty d strictly inside c still passes, so the callers test the sizes again after cutting.
bool Overlaps(const Rect& d, const Rect& c) {
    return !(d.x >= Right(c) || Right(d) <= c.x || d.y >= Bottom(c) || Bottom(d) <= c.y);
}

// One axis of a stretched copy cut to [clipStart, clipEnd): the destination span
// (start, size) and the source span moved in proportion.
void ClipScaledAxis(int32_t clipStart, int64_t clipEnd, int32_t* start, int32_t* size,
                    int32_t* sourceStart, int32_t* sourceSize) {
    // For start -10, size 40 and source 0, 20 cut at 0, cut is 10 and k is 10 * 20 / 40 = 5,
    // leaving size 30 and source 5, 15. The divisor is not 0 here, since the callers have tested
    // Overlaps first.
    if (*start < clipStart) {
        const int64_t cut = int64_t{clipStart} - *start;
        // Taken before the size changes, because the proportion is that of the uncut spans.
        const int64_t k = cut * *sourceSize / *size;
        *size = static_cast<int32_t>(*size - cut);
        *sourceStart = static_cast<int32_t>(*sourceStart + k);
        *sourceSize = static_cast<int32_t>(*sourceSize - k);
        *start = clipStart;
    }
    // Worked out from the start and size left by the first cut, so a span reaching past both edges
    // is cut twice. Going on from size 30 and source size 15 with clipEnd 20, the excess of 10
    // takes 5 source pixels and leaves 10.
    const int64_t end = int64_t{*start} + *size;
    if (end > clipEnd) {
        const int64_t excess = end - clipEnd;
        *sourceSize = static_cast<int32_t>(*sourceSize - excess * *sourceSize / *size);
        *size = static_cast<int32_t>(*size - excess);
    }
}

uint8_t* PixelAt(const Raster* raster, int32_t bytes, int32_t x, int32_t y) {
    return raster->pixels + static_cast<ptrdiff_t>(raster->stride) * y +
           static_cast<ptrdiff_t>(bytes) * x;
}

// Bytes of the pixels the software fill writes, by depth; 0 for other depths.
int32_t FillBytes(int32_t depth) {
    switch (depth) {
        case 8:
        case 16:
        case 24:
        case 32:
            return depth / 8;
        default:
            return 0;
    }
}

}  // namespace

bool DriverClipCopyIn(const Rect& c, Rect* s, Rect* d) {
    if (!Overlaps(*d, c))
        return false;
    if (d->x < c.x) {
        const int64_t cut = int64_t{c.x} - d->x;
        d->w = static_cast<int32_t>(d->w - cut);
        s->x = static_cast<int32_t>(s->x + cut);
        d->x = c.x;
    }
    if (Right(*d) > Right(c))
        d->w = static_cast<int32_t>(Right(c) - d->x);
    if (d->y < c.y) {
        const int64_t cut = int64_t{c.y} - d->y;
        d->h = static_cast<int32_t>(d->h - cut);
        s->y = static_cast<int32_t>(s->y + cut);
        d->y = c.y;
    }
    if (Bottom(*d) > Bottom(c))
        d->h = static_cast<int32_t>(Bottom(c) - d->y);
    // The size the source came with is dropped; its corner has already moved by the same cuts as
    // the destination's.
    s->w = d->w;
    s->h = d->h;
    return d->w > 0 && d->h > 0;
}

bool DriverClipScaledCopyIn(const Rect& c, Rect* s, Rect* d) {
    if (!Overlaps(*d, c))
        return false;
    ClipScaledAxis(c.x, Right(c), &d->x, &d->w, &s->x, &s->w);
    ClipScaledAxis(c.y, Bottom(c), &d->y, &d->h, &s->y, &s->h);
    // The divisions truncate, so a source that came in non-empty keeps at least one pixel per
    // axis; the tests on s catch one that was empty from the start.
    return d->w > 0 && d->h > 0 && s->w > 0 && s->h > 0;
}

bool DriverClipFillIn(const Rect& c, const Rect& requested, Rect* area) {
    const int64_t left = std::max<int64_t>(requested.x, c.x);
    const int64_t top = std::max<int64_t>(requested.y, c.y);
    const int64_t right = std::min(Right(requested), Right(c));
    const int64_t bottom = std::min(Bottom(requested), Bottom(c));
    // The area is written only when something is left, so on false the caller's rectangle keeps
    // its old contents.
    if (right <= left || bottom <= top)
        return false;
    *area = Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                 static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    return true;
}

bool DriverLockForCopy(Raster* source, Raster* context) {
    if (source->depth != context->depth)
        return false;
    if (RasterLock(source, 0, RasterLockRead) == nullptr)
        return false;
    if (RasterLock(context, 0, RasterLockWrite) == nullptr) {
        // The source lock was already taken, so it is given back before reporting failure; callers
        // unlock only after true.
        RasterUnlock(source);
        return false;
    }
    return true;
}

void DriverUnlockAfterCopy(Raster* source, Raster* context) {
    RasterUnlock(context);
    RasterUnlock(source);
}

uint32_t DriverOpaqueBits(int32_t depth, uint32_t primaryAlphaMask, uint32_t sourceAlphaMask,
                          uint32_t sourceColourMask) {
    switch (depth) {
        case 16:
            return primaryAlphaMask != 0 ? primaryAlphaMask : 0xFFFFu;
        case 24:
            return 0xFFFFFFu;
        case 32:
            return sourceAlphaMask != 0 ? sourceAlphaMask : sourceColourMask;
        default:
            return 0;
    }
}

void DriverCopyTransparent(Raster* source, Raster* context, const Rect& s, const Rect& d,
                           uint32_t opaqueBits) {
    // Zero bits are tested first, so an unsupported depth returns without taking a lock.
    if (opaqueBits == 0 || !DriverLockForCopy(source, context))
        return;
    const int32_t bytes = (source->depth + 7) / 8;
    int32_t sourceRow = s.y;
    // The error term starts at minus the destination size, gains the source size per step, and
    // moves the source on whenever it reaches 0.
    int64_t ey = -int64_t{d.h};
    for (int32_t y = 0; y < d.h; ++y) {
        const uint8_t* in = PixelAt(source, bytes, 0, sourceRow);
        uint8_t* out = PixelAt(context, bytes, d.x, d.y + y);
        int32_t sourceColumn = s.x;
        int64_t ex = -int64_t{d.w};
        for (int32_t x = 0; x < d.w; ++x) {
            const uint8_t* pixel = in + static_cast<ptrdiff_t>(bytes) * sourceColumn;
            if ((DriverLoadPixel(pixel, bytes) & opaqueBits) != 0)
                std::memcpy(out + static_cast<ptrdiff_t>(bytes) * x, pixel,
                            static_cast<size_t>(bytes));
            // Stretching 2 columns to 4 reads 0, 0, 1, 1; shrinking 4 to 2 reads 0, 2. The inner
            // loop is needed for shrinking, where one step can pass several source columns.
            for (ex += s.w; ex >= 0; ex -= d.w)
                ++sourceColumn;
        }
        for (ey += s.h; ey >= 0; ey -= d.h)
            ++sourceRow;
    }
    DriverUnlockAfterCopy(source, context);
}

void DriverCopyRows(Raster* source, Raster* context, const Rect& s, const Rect& d) {
    if (!DriverLockForCopy(source, context))
        return;
    const int32_t bytes = (source->depth + 7) / 8;
    for (int32_t y = 0; y < d.h; ++y) {
        // Both sizes come from d, and nothing here checks bounds, so the rectangles have to be
        // clipped beforehand.
        std::memcpy(PixelAt(context, bytes, d.x, d.y + y), PixelAt(source, bytes, s.x, s.y + y),
                    static_cast<size_t>(bytes) * static_cast<size_t>(d.w));
    }
    DriverUnlockAfterCopy(source, context);
}

void DriverSoftwareFill(Raster* raster, const Rect& rect, uint32_t value) {
    const int32_t bytes = FillBytes(raster->depth);
    if (bytes == 0 || RasterLock(raster, 0, RasterLockWrite) == nullptr)
        return;
    for (int32_t y = 0; y < rect.h; ++y) {
        uint8_t* row = PixelAt(raster, bytes, rect.x, rect.y + y);
        for (int32_t x = 0; x < rect.w; ++x)
            DriverStorePixel(row + static_cast<ptrdiff_t>(bytes) * x, bytes, value);
    }
    RasterUnlock(raster);
}
