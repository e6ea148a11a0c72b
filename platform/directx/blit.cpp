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

namespace {

// What a checked Blt does: the destination rectangle in surface coordinates (before
// clipping), the source rectangle of a copy, the part of the destination that is written,
// and for a fill its value, for a copy its source colour key.
struct BltPlan {
    RECT destination;
    RECT source;
    RECT visible;
    bool copy;
    uint32_t fillValue;
    bool keyed;
    DDCOLORKEY key;
    bool decode;  // a compressed source decoded into a 16- or 32-bit RGB destination
};

// The destination of a Blt onto the windowed primary comes in screen coordinates: the
// client origin of the clipper's (or the cooperative) window is taken off.
RECT ToSurfaceCoordinates(const Surface& target, RECT d, HWND clipWindow) {
    HWND window = clipWindow != nullptr     ? clipWindow
                  : target.Owner()->Alive() ? target.Owner()->CooperativeWindow()
                                            : nullptr;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return RECT{d.left - origin.x, d.top - origin.y, d.right - origin.x, d.bottom - origin.y};
}

// Checks the flags, the surfaces and the rectangles of a Blt onto target and plans it;
// DD_OK or the error the call returns. log receives the rectangles and the fill value.
HRESULT BltValidate(const Surface& target, const RECT* destination, const Surface* source,
                    const RECT* sourceRect, DWORD flags, const DDBLTFX* effects, BltPlan* plan,
                    DrawLogEntry* log) {
    const bool colourFill = (flags & DDBLT_COLORFILL) != 0;
    const bool depthFill = (flags & DDBLT_DEPTHFILL) != 0;
    if ((flags & (DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE | DDBLT_ROP | DDBLT_DDFX)) != 0) {
        return DDERR_UNSUPPORTED;
    }
    if ((colourFill && depthFill) || ((colourFill || depthFill) && effects == nullptr) ||
        (!colourFill && !depthFill && source == nullptr)) {
        return DDERR_INVALIDPARAMS;
    }
    plan->copy = !colourFill && !depthFill;
    if (plan->copy && !source->Alive()) {
        return DDERR_SURFACELOST;
    }
    if (target.Locked() || (plan->copy && source->Locked())) {
        return DDERR_SURFACEBUSY;
    }

    const RECT bounds{0, 0, static_cast<LONG>(target.Width()), static_cast<LONG>(target.Height())};
    RECT d = destination != nullptr ? *destination : bounds;
    if (Empty(d)) {
        return DDERR_INVALIDRECT;
    }
    const Clipper* clipper = target.AttachedClipper();
    HWND clipWindow = clipper != nullptr ? clipper->Window() : nullptr;
    if (destination != nullptr && target.IsPrimary() && !target.IsFlipChain()) {
        d = ToSurfaceCoordinates(target, d, clipWindow);
    }
    RECT clip = bounds;
    if (clipper != nullptr) {
        RECT client;
        if (clipWindow == nullptr || !GetClientRect(clipWindow, &client)) {
            return DDERR_NOCLIPLIST;
        }
        clip = Intersect(clip, client);
    } else if (!RectInside(d, bounds)) {
        return DDERR_INVALIDRECT;
    }
    plan->destination = d;
    if (plan->copy) {
        const RECT sourceBounds{0, 0, static_cast<LONG>(source->Width()),
                                static_cast<LONG>(source->Height())};
        plan->source = sourceRect != nullptr ? *sourceRect : sourceBounds;
        if (!RectInside(plan->source, sourceBounds)) {
            return DDERR_INVALIDRECT;
        }
        log->sourceRect = plan->source;
    }
    plan->visible = Intersect(d, clip);
    log->destination = plan->visible;

    const FormatInfo& format = target.Format();
    if (!plan->copy) {
        if (format.kind == FormatKind::Compressed ||
            (depthFill && format.kind != FormatKind::Depth)) {
            return colourFill ? DDERR_UNSUPPORTED : DDERR_INVALIDPARAMS;
        }
        plan->fillValue = colourFill ? effects->dwFillColor : effects->dwFillDepth;
        log->value = plan->fillValue;
        if (format.bitsPerPixel < 32) {
            plan->fillValue &= (1u << format.bitsPerPixel) - 1;
        }
        return DD_OK;
    }
    plan->keyed = (flags & (DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE)) != 0;
    if ((flags & DDBLT_KEYSRCOVERRIDE) != 0) {
        if (effects == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        plan->key = effects->ddckSrcColorkey;
    } else if (plan->keyed) {
        if (!source->HasColourKey()) {
            return DDERR_NOCOLORKEY;
        }
        plan->key = source->ColourKey();
    }
    plan->decode = source->Format().kind == FormatKind::Compressed;
    const bool supported = plan->decode
                               ? !plan->keyed && format.kind == FormatKind::Rgb &&
                                     (format.bitsPerPixel == 16 || format.bitsPerPixel == 32)
                               : format.kind != FormatKind::Compressed &&
                                     SameLayout(source->Description().ddpfPixelFormat,
                                                target.Description().ddpfPixelFormat);
    return supported ? DD_OK : DDERR_UNSUPPORTED;
}

// A colour or depth fill of the visible rectangle.
void BltFill(Surface& target, const BltPlan& plan) {
    const RECT& v = plan.visible;
    for (LONG y = v.top; y < v.bottom; ++y) {
        for (LONG x = v.left; x < v.right; ++x) {
            WritePixel(target.Pixels(), target.Pitch(), target.Format().bitsPerPixel, x, y,
                       plan.fillValue);
        }
    }
}

// A compressed source decoded and packed into the 16- or 32-bit RGB target, stretched by
// sampling.
void BltDecodeCopy(Surface& target, const Surface& source, const BltPlan& plan) {
    const RECT &d = plan.destination, &s = plan.source, &v = plan.visible;
    const int64_t dw = int64_t{d.right} - d.left, dh = int64_t{d.bottom} - d.top;
    const LONG sw = s.right - s.left, sh = s.bottom - s.top;
    const FormatInfo& format = target.Format();
    std::vector<uint32_t> argb = DecodeCompressedRect(source, s);
    for (LONG y = v.top; y < v.bottom; ++y) {
        LONG sy = Sample(0, int64_t{y} - d.top, sh, dh);
        for (LONG x = v.left; x < v.right; ++x) {
            LONG sx = Sample(0, int64_t{x} - d.left, sw, dw);
            uint32_t texel = argb[static_cast<size_t>(sy) * sw + sx];
            WritePixel(target.Pixels(), target.Pitch(), format.bitsPerPixel, x, y,
                       PackArgb(texel, format.layout));
        }
    }
}

// A same-format copy row by row: whole rows moved at once when neither stretched nor keyed,
// else pixel by pixel, sampling the source and leaving keyed pixels out. Copies within one
// surface read from a snapshot of the source rows, so that overlapping rectangles behave
// like memmove.
void BltRowCopy(Surface& target, const Surface& source, const BltPlan& plan) {
    const RECT &d = plan.destination, &s = plan.source, &v = plan.visible;
    const int64_t dw = int64_t{d.right} - d.left, dh = int64_t{d.bottom} - d.top;
    const LONG sw = s.right - s.left, sh = s.bottom - s.top;
    const int bitsPerPixel = target.Format().bitsPerPixel;
    uint8_t* pixels = target.Pixels();
    const int32_t pitch = target.Pitch();
    PixelSource from{source.Pixels(), source.Pitch(), source.Format().bitsPerPixel};
    std::vector<uint8_t> snapshot;
    if (&source == &target && !Empty(v)) {
        size_t rowBytes = static_cast<size_t>(pitch);
        snapshot.assign(pixels + static_cast<size_t>(s.top) * rowBytes,
                        pixels + static_cast<size_t>(s.bottom) * rowBytes);
        from.pixels = snapshot.data() - static_cast<ptrdiff_t>(s.top) * pitch;
    }
    const int bytes = bitsPerPixel / 8;
    const bool plain = !plan.keyed && sw == dw && sh == dh && bitsPerPixel >= 8;
    for (LONG y = v.top; y < v.bottom; ++y) {
        LONG sy = Sample(s.top, int64_t{y} - d.top, sh, dh);
        if (plain) {
            LONG sx = s.left + (v.left - d.left);
            std::memcpy(
                pixels + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(v.left) * bytes,
                from.pixels + static_cast<ptrdiff_t>(sy) * from.pitch +
                    static_cast<ptrdiff_t>(sx) * bytes,
                static_cast<size_t>(v.right - v.left) * bytes);
            continue;
        }
        for (LONG x = v.left; x < v.right; ++x) {
            uint32_t value = ReadPixel(from, Sample(s.left, int64_t{x} - d.left, sw, dw), sy);
            if (plan.keyed && value >= plan.key.dwColorSpaceLowValue &&
                value <= plan.key.dwColorSpaceHighValue) {
                continue;
            }
            WritePixel(pixels, pitch, bitsPerPixel, x, y, value);
        }
    }
}

}  // namespace

HRESULT Surface::BltImpl(const RECT* destination, Surface* source, const RECT* sourceRect,
                         DWORD flags, const DDBLTFX* effects) {
    FlushDraws();
    DrawLogEntry log{};
    log.call = PlatformCall::SurfaceBlt;
    log.target = reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(this));
    log.source = reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(source));
    log.flags = flags;
    BltPlan plan{};
    log.result = BltValidate(*this, destination, source, sourceRect, flags, effects, &plan, &log);
    if (log.result == DD_OK) {
        if (!plan.copy) {
            BltFill(*this, plan);
        } else if (plan.decode) {
            BltDecodeCopy(*this, *source, plan);
        } else {
            BltRowCopy(*this, *source, plan);
        }
        Touch();
        if (IsPrimary()) {
            Present();
        }
    }
    DrawLogAppend(log);
    return log.result;
}

}  // namespace platform
