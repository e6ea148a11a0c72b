// Blt: colour and depth fills, copies (same format, stretched by sampling, keyed, overlapping
// on one surface like memmove), compressed to 16/32-bit RGB, clipping to a clipper's window
// and, onto the primary surface, the windowed present.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/directx/ddraw_objects.h"
#include "platform/raster/dxt.h"
#include "platform/win32/platform_state.h"

namespace platform {
namespace {

// Read-only view of pixel rows.
struct PixelSource {
    const uint8_t* pixels;
    int32_t pitch;
    int bitsPerPixel;
};

uint32_t ReadPixel(const PixelSource& s, LONG x, LONG y) {
    const uint8_t* row = s.pixels + static_cast<ptrdiff_t>(y) * s.pitch;
    if (s.bitsPerPixel == 4) {
        return (row[x >> 1] >> ((x & 1) * 4)) & 0xF;
    }
    int bytes = s.bitsPerPixel / 8;
    return ReadRawPixel(row + static_cast<ptrdiff_t>(x) * bytes, bytes);
}

void WritePixel(uint8_t* pixels, int32_t pitch, int bitsPerPixel, LONG x, LONG y, uint32_t value) {
    uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
    if (bitsPerPixel == 4) {
        uint8_t& byte = row[x >> 1];
        int shift = (x & 1) * 4;
        byte = static_cast<uint8_t>((byte & ~(0xF << shift)) | ((value & 0xF) << shift));
        return;
    }
    int bytes = bitsPerPixel / 8;
    WriteRawPixel(row + static_cast<ptrdiff_t>(x) * bytes, bytes, value);
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) {
        return RECT{0, 0, 0, 0};
    }
    return r;
}

bool Empty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Source coordinate of destination pixel i of a destination span of length d sampled from a
// source span of length s starting at s0: s0 + floor(i * s / d). A clipped destination may
// reach far outside the surface, so i and d take 64 bits.
LONG Sample(LONG s0, int64_t i, LONG s, int64_t d) {
    return s0 + static_cast<LONG>(i * s / d);
}

}  // namespace

// Decodes the blocks under a source rectangle into ARGB8888 (rows of its width).
std::vector<uint32_t> DecodeCompressedRect(const Surface& source, const RECT& r) {
    const FormatInfo& f = source.Format();
    LONG width = r.right - r.left;
    std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(r.bottom - r.top));
    uint32_t texels[16];
    for (LONG by = r.top / 4; by * 4 < r.bottom; ++by) {
        for (LONG bx = r.left / 4; bx * 4 < r.right; ++bx) {
            const uint8_t* block = source.Pixels() + static_cast<ptrdiff_t>(by) * source.Pitch() +
                                   static_cast<ptrdiff_t>(bx) * f.blockBytes;
            DxtDecodeBlock(f.fourCC, block, texels);
            for (LONG ty = 0; ty < 4; ++ty) {
                for (LONG tx = 0; tx < 4; ++tx) {
                    LONG x = bx * 4 + tx, y = by * 4 + ty;
                    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                        out[static_cast<size_t>(y - r.top) * width + (x - r.left)] =
                            texels[ty * 4 + tx];
                    }
                }
            }
        }
    }
    return out;
}

HRESULT Surface::BltImpl(const RECT* destination, Surface* source, const RECT* sourceRect,
                         DWORD flags, const DDBLTFX* effects) {
    FlushDraws();
    DrawLogEntry log{};
    log.call = PlatformCall::SurfaceBlt;
    log.target = reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(this));
    log.source = reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(source));
    log.flags = flags;
    auto finish = [&](HRESULT result) {
        log.result = result;
        DrawLogAppend(log);
        return result;
    };

    bool colorFill = (flags & DDBLT_COLORFILL) != 0;
    bool depthFill = (flags & DDBLT_DEPTHFILL) != 0;
    if ((flags & (DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE | DDBLT_ROP | DDBLT_DDFX)) != 0) {
        return finish(DDERR_UNSUPPORTED);
    }
    if ((colorFill && depthFill) || ((colorFill || depthFill) && effects == nullptr) ||
        (!colorFill && !depthFill && source == nullptr)) {
        return finish(DDERR_INVALIDPARAMS);
    }
    bool copy = !colorFill && !depthFill;
    if (copy && !source->Alive()) {
        return finish(DDERR_SURFACELOST);
    }
    if (locked_ || (copy && source->locked_)) {
        return finish(DDERR_SURFACEBUSY);
    }

    // Destination in surface coordinates; onto the windowed primary it comes in screen
    // coordinates and the client origin is taken off.
    const LONG width = static_cast<LONG>(Width());
    const LONG height = static_cast<LONG>(Height());
    const RECT bounds{0, 0, width, height};
    RECT d = destination != nullptr ? *destination : bounds;
    if (Empty(d)) {
        return finish(DDERR_INVALIDRECT);
    }
    HWND clipWindow = clipper_ != nullptr ? clipper_->Window() : nullptr;
    if (destination != nullptr && IsPrimary() && !IsFlipChain()) {
        HWND window = clipWindow != nullptr ? clipWindow
                      : owner_->Alive()     ? owner_->CooperativeWindow()
                                            : nullptr;
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        d.left -= origin.x;
        d.right -= origin.x;
        d.top -= origin.y;
        d.bottom -= origin.y;
    }
    RECT clip = bounds;
    if (clipper_ != nullptr) {
        RECT client;
        if (clipWindow == nullptr || !GetClientRect(clipWindow, &client)) {
            return finish(DDERR_NOCLIPLIST);
        }
        clip = Intersect(clip, client);
    } else if (!RectInside(d, bounds)) {
        return finish(DDERR_INVALIDRECT);
    }
    RECT s{};
    if (copy) {
        RECT sourceBounds{0, 0, static_cast<LONG>(source->Width()),
                          static_cast<LONG>(source->Height())};
        s = sourceRect != nullptr ? *sourceRect : sourceBounds;
        if (!RectInside(s, sourceBounds)) {
            return finish(DDERR_INVALIDRECT);
        }
        log.sourceRect = s;
    }
    RECT visible = Intersect(d, clip);
    log.destination = visible;

    if (!copy) {
        if (format_.kind == FormatKind::Compressed ||
            (depthFill && format_.kind != FormatKind::Depth)) {
            return finish(colorFill ? DDERR_UNSUPPORTED : DDERR_INVALIDPARAMS);
        }
        uint32_t value = colorFill ? effects->dwFillColor : effects->dwFillDepth;
        log.value = value;
        if (format_.bitsPerPixel < 32) {
            value &= (1u << format_.bitsPerPixel) - 1;
        }
        for (LONG y = visible.top; y < visible.bottom; ++y) {
            for (LONG x = visible.left; x < visible.right; ++x) {
                WritePixel(pixels_, pitch_, format_.bitsPerPixel, x, y, value);
            }
        }
    } else {
        bool keyed = (flags & (DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE)) != 0;
        DDCOLORKEY key{};
        if ((flags & DDBLT_KEYSRCOVERRIDE) != 0) {
            if (effects == nullptr) {
                return finish(DDERR_INVALIDPARAMS);
            }
            key = effects->ddckSrcColorkey;
        } else if (keyed) {
            if (!source->hasColorKey_) {
                return finish(DDERR_NOCOLORKEY);
            }
            key = source->colorKey_;
        }
        const FormatInfo& sf = source->format_;
        bool decode = sf.kind == FormatKind::Compressed;
        if (decode ? (keyed || format_.kind != FormatKind::Rgb ||
                      (format_.bitsPerPixel != 16 && format_.bitsPerPixel != 32))
                   : (format_.kind == FormatKind::Compressed ||
                      !SameLayout(source->description_.ddpfPixelFormat,
                                  description_.ddpfPixelFormat))) {
            return finish(DDERR_UNSUPPORTED);
        }
        const int64_t dw = int64_t{d.right} - d.left, dh = int64_t{d.bottom} - d.top;
        const LONG sw = s.right - s.left, sh = s.bottom - s.top;
        if (decode) {
            std::vector<uint32_t> argb = DecodeCompressedRect(*source, s);
            for (LONG y = visible.top; y < visible.bottom; ++y) {
                LONG sy = Sample(0, int64_t{y} - d.top, sh, dh);
                for (LONG x = visible.left; x < visible.right; ++x) {
                    LONG sx = Sample(0, int64_t{x} - d.left, sw, dw);
                    uint32_t texel = argb[static_cast<size_t>(sy) * sw + sx];
                    WritePixel(pixels_, pitch_, format_.bitsPerPixel, x, y,
                               PackArgb(texel, format_.layout));
                }
            }
        } else {
            // Copies within one surface read from a snapshot of the source rows, so that
            // overlapping rectangles behave like memmove.
            PixelSource from{source->pixels_, source->pitch_, sf.bitsPerPixel};
            std::vector<uint8_t> snapshot;
            if (source == this && !Empty(visible)) {
                size_t rowBytes = static_cast<size_t>(pitch_);
                snapshot.assign(pixels_ + static_cast<size_t>(s.top) * rowBytes,
                                pixels_ + static_cast<size_t>(s.bottom) * rowBytes);
                from.pixels = snapshot.data() - static_cast<ptrdiff_t>(s.top) * pitch_;
            }
            int bytes = format_.bitsPerPixel / 8;
            bool plain = !keyed && sw == dw && sh == dh && format_.bitsPerPixel >= 8;
            for (LONG y = visible.top; y < visible.bottom; ++y) {
                LONG sy = Sample(s.top, int64_t{y} - d.top, sh, dh);
                if (plain) {
                    LONG sx = s.left + (visible.left - d.left);
                    std::memcpy(pixels_ + static_cast<ptrdiff_t>(y) * pitch_ +
                                    static_cast<ptrdiff_t>(visible.left) * bytes,
                                from.pixels + static_cast<ptrdiff_t>(sy) * from.pitch +
                                    static_cast<ptrdiff_t>(sx) * bytes,
                                static_cast<size_t>(visible.right - visible.left) * bytes);
                    continue;
                }
                for (LONG x = visible.left; x < visible.right; ++x) {
                    uint32_t value =
                        ReadPixel(from, Sample(s.left, int64_t{x} - d.left, sw, dw), sy);
                    if (keyed && value >= key.dwColorSpaceLowValue &&
                        value <= key.dwColorSpaceHighValue) {
                        continue;
                    }
                    WritePixel(pixels_, pitch_, format_.bitsPerPixel, x, y, value);
                }
            }
        }
    }
    Touch();
    if (IsPrimary()) {
        Present();
    }
    return finish(DD_OK);
}

}  // namespace platform
