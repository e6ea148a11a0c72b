// Pixel formats: colour to pixel and back, and the channel layout in force.
#include "engine/d3d/pixel_formats.h"

#include <algorithm>

#include "engine/core/rasters.h"

// Converts four-byte colours to raster pixels and back by two routes. One reads the layout from a
// raster format word, resolves the default layout through the camera's format code, and returns 0
// for a layout it cannot convert. The other works through driverGlobals.channelLayout, so
// DriverComputeChannelShifts has to run for the pixel format in use first.
int32_t DriverColourToPixel(uint32_t* out, const uint8_t* rgba, uint32_t format) {
    const uint32_t layout = format & RasterFormatLayoutMask;
    uint32_t pixel = 0;
    if (layout == RasterFormatDefault) {
        // The display's layout, with the key kept for transparent colours only.
        if (rgba[3] == 0) {
            pixel = 0;
        } else if (DriverPackLayout(driverGlobals.cameraFormatCode & RasterFormatLayoutMask, rgba,
                                    &pixel)) {
            // Pixel 0 reads back as transparent, so a colour with non-zero alpha, black included,
            // must not stay on it.
            pixel = DriverOffKey(pixel);
        } else {
            return 0;
        }
    } else if (!DriverPackLayout(layout, rgba, &pixel)) {
        return 0;
    }
    *out = pixel;
    return 1;
}

int32_t DriverPixelToColour(uint8_t* rgba, const uint32_t* in, uint32_t format) {
    const uint32_t pixel = *in;
    const uint32_t layout = format & RasterFormatLayoutMask;
    if (layout == RasterFormatDefault) {
        // Unpacked into a local so that rgba keeps its old contents when the layout is refused.
        uint8_t colour[4];
        if (!DriverUnpackLayout(driverGlobals.cameraFormatCode & RasterFormatLayoutMask, pixel,
                                colour)) {
            return 0;
        }
        // Alpha is rebuilt from the key alone: a colour packed with alpha 128 comes back with 255.
        colour[3] = pixel == 0 ? 0 : 255;
        std::copy(colour, colour + 4, rgba);
        return 1;
    }
    return DriverUnpackLayout(layout, pixel, rgba) ? 1 : 0;
}

void DriverComputeChannelShifts(const DDPIXELFORMAT* format) {
    // The alpha mask field counts only when the flag is set; otherwise the layout gets no alpha
    // bits.
    const uint32_t alphaMask =
        (format->dwFlags & DDPF_ALPHAPIXELS) != 0 ? format->dwRGBAlphaBitMask : 0;
    driverGlobals.channelLayout = DriverChannelLayoutOf(format->dwRBitMask, format->dwGBitMask,
                                                        format->dwBBitMask, alphaMask);
}

uint32_t DriverPackPixel(const uint8_t* rgba) {
    return DriverPackPixelIn(driverGlobals.channelLayout, driverGlobals.keyThresholds, rgba);
}

int32_t DriverUnpackPixel(uint8_t* rgba, uint32_t pixel) {
    DriverUnpackPixelIn(driverGlobals.channelLayout, pixel, rgba);
    return 1;
}
