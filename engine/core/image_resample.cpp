// Resampling of 32-bit images by area averaging, in 16.16 fixed-point positions.
//
// The steps between destination pixels are truncated, so the spans of neighbouring
// pixels follow each other without overlap and never reach past the source; a sliver of
// less than one source pixel at the right and bottom edges may go unread. The last
// source pixel of a span ends one 16.16 unit short (weight 65535/65536 for a whole one).
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"

namespace {

constexpr int64_t kOnePixel = 65536;
constexpr float kLengthToPixels = 1.0f / 65536.0f;
// Channel bytes scaled to 0..1; entry v is v times the single-precision 1/255.
struct UnitTable {
    float value[256];
};
constexpr UnitTable MakeUnitTable() {
    UnitTable table{};
    const float scale = 1.0f / 255.0f;
    for (int v = 0; v < 256; ++v)
        table.value[v] = static_cast<float>(v) * scale;
    return table;
}
constexpr UnitTable kUnit = MakeUnitTable();

// Spans shorter than two units would have no length once the end is made inclusive.
constexpr int64_t kMinimumStep = 2;

bool HasRows(const Image* image) {
    return image->pixels != nullptr && image->width >= 0 && image->height >= 0 &&
           static_cast<int64_t>(image->stride) >= 4 * static_cast<int64_t>(image->width);
}

const uint8_t* SourceRow(const Image* source, int64_t y) {
    return source->pixels + static_cast<size_t>(y >> 16) * static_cast<size_t>(source->stride);
}

void AddWeighted(float sum[4], const uint8_t* pixel, float weight) {
    for (int c = 0; c < 4; ++c)
        sum[c] += kUnit.value[pixel[c]] * weight;
}

void AddWhole(float sum[4], const uint8_t* pixel) {
    for (int c = 0; c < 4; ++c)
        sum[c] += kUnit.value[pixel[c]];
}

void AddScaled(float sum[4], const float value[4], float weight) {
    for (int c = 0; c < 4; ++c)
        sum[c] += value[c] * weight;
}

// The span's average; the caller guarantees x0 < x1 and that the span and the row lie
// inside the source.
void SpanAverage(const Image* source, int64_t x0, int64_t x1, int64_t y, float out[4]) {
    const uint8_t* row = SourceRow(source, y);
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int64_t p = x0 >> 16;
    const int64_t last = x1 >> 16;
    if (p == last) {
        AddWeighted(sum, row + 4 * p, static_cast<float>(x1 - x0) * kLengthToPixels);
    } else {
        const int64_t next = (p + 1) * kOnePixel;
        AddWeighted(sum, row + 4 * p, static_cast<float>(next - x0) * kLengthToPixels);
        for (++p; p != last; ++p)
            AddWhole(sum, row + 4 * p);
        AddWeighted(sum, row + 4 * last,
                    static_cast<float>(x1 - last * kOnePixel) * kLengthToPixels);
    }
    const float length = static_cast<float>(x1 - x0) * kLengthToPixels;
    for (int c = 0; c < 4; ++c)
        out[c] = sum[c] / length;
}

// One destination pixel from the source area x0..x1 by y0..y1 (inclusive ends).
void AreaPixel(const Image* source, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
               uint8_t* pixel) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float row[4];
    const int64_t last = y1 >> 16;
    if ((y0 >> 16) == last) {
        SpanAverage(source, x0, x1, y0, row);
        AddScaled(sum, row, static_cast<float>(y1 - y0) * kLengthToPixels);
    } else {
        int64_t b = ((y0 >> 16) + 1) * kOnePixel;
        SpanAverage(source, x0, x1, y0, row);
        AddScaled(sum, row, static_cast<float>(b - y0) * kLengthToPixels);
        for (; (b >> 16) != last; b += kOnePixel) {
            SpanAverage(source, x0, x1, b, row);
            AddScaled(sum, row, 1.0f);
        }
        SpanAverage(source, x0, x1, b, row);
        AddScaled(sum, row, static_cast<float>(y1 - b) * kLengthToPixels);
    }
    const float height = static_cast<float>(y1 - y0) * kLengthToPixels;
    for (int c = 0; c < 4; ++c) {
        // Rounding can lift a white average a hair above 1; a byte never wraps.
        const int32_t value = static_cast<int32_t>(sum[c] / height * 255.0f + 0.5f);
        pixel[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
}

// 65536 x source / destination, truncated: equal sizes give exactly one pixel.
int64_t StepFor(int32_t sourceSide, int32_t destinationSide) {
    return static_cast<int64_t>(static_cast<double>(kOnePixel) * sourceSide / destinationSide);
}

}  // namespace

void ImageResampleRow(const Image* source, int64_t x0, int64_t x1, int64_t y, float out[4]) {
    const bool inside = source != nullptr && source->depth == 32 && HasRows(source) && 0 <= x0 &&
                        x0 < x1 && (x1 >> 16) < source->width && 0 <= y &&
                        (y >> 16) < source->height;
    if (!inside) {
        std::memset(out, 0, 4 * sizeof(float));
        return;
    }
    SpanAverage(source, x0, x1, y, out);
}

Image* ImageResample(Image* destination, const Image* source) {
    if (destination == nullptr || source == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    if (destination->depth != 32 || source->depth != 32) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return nullptr;
    }
    if (!HasRows(destination) || !HasRows(source)) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    const int32_t width = destination->width;
    const int32_t height = destination->height;
    int64_t xStep = 0;
    int64_t yStep = 0;
    if (width > 0 && height > 0) {
        xStep = StepFor(source->width, width);
        yStep = StepFor(source->height, height);
        if (xStep < kMinimumStep || yStep < kMinimumStep) {
            ErrorRaiseCommon(ErrorInvalidParameter, "resampling step");
            return nullptr;
        }
    }
    destination->flags |= source->flags & ImageFlagGammaCorrected;
    int64_t y0 = 0;
    for (int32_t r = 0; r < height; ++r, y0 += yStep) {
        const int64_t y1 = y0 + yStep - 1;
        uint8_t* out =
            destination->pixels + static_cast<size_t>(r) * static_cast<size_t>(destination->stride);
        int64_t x0 = 0;
        for (int32_t x = 0; x < width; ++x, x0 += xStep)
            AreaPixel(source, x0, x0 + xStep - 1, y0, y1, out + 4 * x);
    }
    ++destination->changeCount;
    return destination;
}

Image* ImageCreateResampled(const Image* source, int32_t width, int32_t height) {
    if (source == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    Image* image = ImageCreate(width, height, 32);
    if (image == nullptr)
        return nullptr;
    if (ImageAllocatePixels(image) == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    Image* expanded = nullptr;
    const Image* from = source;
    if (source->depth != 32) {
        expanded = ImageCreate(source->width, source->height, 32);
        if (expanded == nullptr || ImageAllocatePixels(expanded) == nullptr ||
            ImageCopy(expanded, source) == nullptr) {
            ImageDestroy(expanded);
            ImageDestroy(image);
            return nullptr;
        }
        from = expanded;
    }
    Image* result = ImageResample(image, from);
    ImageDestroy(expanded);
    if (result == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}
