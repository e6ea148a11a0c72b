// Gamma tables and gamma correction of images and pixels.
#include <cmath>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"

namespace {

// Builds two 256-entry tables from one gamma value and maps colour bytes through them.
// ImageSetGamma fills both tables in the module state through TableEntry, which rounds to the
// nearest byte; the other functions only look values up. Whole images, pixel runs and single
// colours share the correcting table, and the inverse table undoes it as far as rounding allows.
// Alpha is never changed.
uint8_t TableEntry(float x, double exponent) {
    const double value = std::pow(static_cast<double>(x), exponent) * 255.0 + 0.5;
    // Only x a hair above 1 with a huge exponent leaves the range; never wrap.
    if (!(value >= 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<uint8_t>(value);
}

// Each byte is read before its own place is written, so source and destination may be the same
// buffer.
void PassPixels(const uint8_t* table, uint8_t* destination, const uint8_t* source, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        destination[4 * i + 0] = table[source[4 * i + 0]];
        destination[4 * i + 1] = table[source[4 * i + 1]];
        destination[4 * i + 2] = table[source[4 * i + 2]];
        destination[4 * i + 3] = source[4 * i + 3];
    }
}

}  // namespace

int32_t ImageSetGamma(float gamma) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return 0;
    }
    // The formula means nothing for a gamma that is not positive (or not a number).
    if (!(gamma > 0.0f)) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    state->gamma = gamma;
    // Black is stored directly and the loop starts at 1, so it stays black for every accepted
    // gamma.
    state->gammaTable[0] = 0;
    state->inverseGammaTable[0] = 0;
    const float step = 1.0f / 255.0f;
    const double g = static_cast<double>(gamma);
    for (int32_t i = 1; i < 256; ++i) {
        const float x = static_cast<float>(i) * step;
        // With gamma 2, entry 64 is sqrt(64/255) * 255 = 127.7, stored as 128; the inverse table
        // takes 128 back to 64.
        state->gammaTable[i] = TableEntry(x, 1.0 / g);
        state->inverseGammaTable[i] = TableEntry(x, g);
    }
    return 1;
}

float ImageGetGamma() {
    ImageModuleState* state = ImageModuleGetState();
    return state != nullptr ? state->gamma : 1.0f;
}

// Hands out the state's own array, not a copy, so a later ImageSetGamma changes what the caller
// sees.
const uint8_t* ImageGetGammaTable() {
    ImageModuleState* state = ImageModuleGetState();
    return state != nullptr ? state->gammaTable : nullptr;
}

const uint8_t* ImageGetInverseGammaTable() {
    ImageModuleState* state = ImageModuleGetState();
    return state != nullptr ? state->inverseGammaTable : nullptr;
}

Image* ImageGammaCorrect(Image* image) {
    const uint8_t* table = ImageGetGammaTable();
    if (table == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return nullptr;
    }
    // Indexed images are corrected through their palette, 16 or 256 entries; the pixel indices
    // stay as they are.
    if (image->depth == 4 || image->depth == 8) {
        if (image->palette == nullptr) {
            ErrorRaiseCommon(ErrorInvalidArgument);
            return nullptr;
        }
        PassPixels(table, image->palette, image->palette, 1 << image->depth);
    } else if (image->depth == 32) {
        if (image->pixels == nullptr) {
            ErrorRaiseCommon(ErrorInvalidArgument);
            return nullptr;
        }
        // Goes row by row, so padding behind the width is left alone.
        for (int32_t y = 0; y < image->height; ++y) {
            uint8_t* row = image->pixels + static_cast<size_t>(y) * image->stride;
            PassPixels(table, row, row, image->width);
        }
    } else {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return nullptr;
    }
    // The flag is set but not tested here, so a second call corrects the image again.
    image->flags |= ImageFlagGammaCorrected;
    return image;
}

// While the module is closed nothing is written, and the destination keeps its old content.
void ImageGammaCorrectPixels(uint8_t* destination, const uint8_t* source, int32_t count) {
    if (const uint8_t* table = ImageGetGammaTable())
        PassPixels(table, destination, source, count);
}

// Dark values can merge: with gamma 2, 10 becomes 0 and cannot be recovered by correcting again.
void ImageGammaUncorrectPixels(uint8_t* destination, const uint8_t* source, int32_t count) {
    if (const uint8_t* table = ImageGetInverseGammaTable())
        PassPixels(table, destination, source, count);
}

void ImageGammaCorrectColour(uint8_t* rgb) {
    if (const uint8_t* table = ImageGetGammaTable()) {
        rgb[0] = table[rgb[0]];
        rgb[1] = table[rgb[1]];
        rgb[2] = table[rgb[2]];
    }
}
