// Raster copies and clears onto the blit context.
#include "engine/d3d/raster_blits.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/core/rasters.h"
#include "engine/d3d/pixel_library.h"
#include "engine/d3d/raster_surfaces.h"

namespace {

DriverBlitContext& Context() {
    return driverGlobals.blitContext;
}

bool ContextHasSurface() {
    const Raster* raster = Context().raster;
    return raster != nullptr && DriverRasterExtOf(raster)->surface != nullptr;
}

bool HasTransparencyCaps() {
    return (DriverTriangleCaps()->dwTextureCaps & D3DPTEXTURECAPS_TRANSPARENCY) != 0;
}

// Rectangle edges in 64 bits: a rectangle reaching far outside cannot wrap round.
int64_t Right(const Rect& r) {
    return int64_t{r.x} + r.w;
}
int64_t Bottom(const Rect& r) {
    return int64_t{r.y} + r.h;
}

bool Overlaps(const Rect& d, const Rect& c) {
    return !(d.x >= Right(c) || Right(d) <= c.x || d.y >= Bottom(c) || Bottom(d) <= c.y);
}

// One axis of a stretched copy cut to [clipStart, clipEnd): the destination span
// (start, size) and the source span moved in proportion.
void ClipScaledAxis(int32_t clipStart, int64_t clipEnd, int32_t* start, int32_t* size,
                    int32_t* sourceStart, int32_t* sourceSize) {
    if (*start < clipStart) {
        const int64_t cut = int64_t{clipStart} - *start;
        const int64_t k = cut * *sourceSize / *size;
        *size = static_cast<int32_t>(*size - cut);
        *sourceStart = static_cast<int32_t>(*sourceStart + k);
        *sourceSize = static_cast<int32_t>(*sourceSize - k);
        *start = clipStart;
    }
    const int64_t end = int64_t{*start} + *size;
    if (end > clipEnd) {
        const int64_t excess = end - clipEnd;
        *sourceSize = static_cast<int32_t>(*sourceSize - excess * *sourceSize / *size);
        *size = static_cast<int32_t>(*size - excess);
    }
}

RECT SurfaceRect(const Rect& r, int32_t offsetX, int32_t offsetY) {
    const LONG left = offsetX + r.x;
    const LONG top = offsetY + r.y;
    return RECT{left, top, left + r.w, top + r.h};
}

// A DirectDraw copy of source rectangle s of the raster onto d of the context.
bool Blit(const Raster* raster, const Rect& s, const Rect& d, DWORD flags) {
    const DriverBlitContext& context = Context();
    IDirectDrawSurface4* source = DriverRasterExtOf(raster)->surface;
    IDirectDrawSurface4* target = DriverRasterExtOf(context.raster)->surface;
    if (source == nullptr)
        return false;
    RECT from = SurfaceRect(s, raster->offsetX, raster->offsetY);
    RECT to = SurfaceRect(d, context.offsetX, context.offsetY);
    return target->Blt(&to, source, &from, flags, nullptr) == DD_OK;
}

bool HasAlphaMask(const DDPIXELFORMAT& format) {
    return (format.dwFlags & DDPF_ALPHAPIXELS) != 0 && format.dwRGBAlphaBitMask != 0;
}

// The bits of a source pixel that must not all be 0 for the keyed software copies to
// draw it; 0 for a depth they do not copy.
uint32_t OpaqueBits(const Raster* raster) {
    switch (raster->depth) {
        case 16: {
            const DDPIXELFORMAT& primary = driverGlobals.primaryDescription.ddpfPixelFormat;
            return HasAlphaMask(primary) ? primary.dwRGBAlphaBitMask : 0xFFFFu;
        }
        case 24:
            return 0xFFFFFFu;
        case 32: {
            const DDPIXELFORMAT& format = DriverRasterExtOf(raster)->pixelFormat->format;
            return HasAlphaMask(format) ? format.dwRGBAlphaBitMask
                                        : format.dwRBitMask | format.dwGBitMask | format.dwBBitMask;
        }
        default:
            return 0;
    }
}

// Locks the raster for reading and the context for writing; false, holding nothing, when
// either lock fails or the depths differ (software copies do not convert).
bool LockForCopy(Raster* raster, Raster* context) {
    if (raster->depth != context->depth)
        return false;
    if (RasterLock(raster, 0, RasterLockRead) == nullptr)
        return false;
    if (RasterLock(context, 0, RasterLockWrite) == nullptr) {
        RasterUnlock(raster);
        return false;
    }
    return true;
}

void UnlockAfterCopy(Raster* raster, Raster* context) {
    RasterUnlock(context);
    RasterUnlock(raster);
}

uint8_t* PixelAt(const Raster* raster, int32_t bytes, int32_t x, int32_t y) {
    return raster->pixels + static_cast<ptrdiff_t>(raster->stride) * y +
           static_cast<ptrdiff_t>(bytes) * x;
}

// Source rectangle s stretched onto d (one to one when the sizes agree), stepping the
// source by error terms and leaving transparent pixels out.
void CopyTransparent(Raster* raster, const Rect& s, const Rect& d) {
    Raster* context = Context().raster;
    const uint32_t opaqueBits = OpaqueBits(raster);
    if (opaqueBits == 0 || !LockForCopy(raster, context))
        return;
    const int32_t bytes = (raster->depth + 7) / 8;
    int32_t sourceRow = s.y;
    int64_t ey = -int64_t{d.h};
    for (int32_t y = 0; y < d.h; ++y) {
        const uint8_t* in = PixelAt(raster, bytes, 0, sourceRow);
        uint8_t* out = PixelAt(context, bytes, d.x, d.y + y);
        int32_t sourceColumn = s.x;
        int64_t ex = -int64_t{d.w};
        for (int32_t x = 0; x < d.w; ++x) {
            const uint8_t* pixel = in + static_cast<ptrdiff_t>(bytes) * sourceColumn;
            if ((DriverLoadPixel(pixel, bytes) & opaqueBits) != 0)
                std::memcpy(out + static_cast<ptrdiff_t>(bytes) * x, pixel,
                            static_cast<size_t>(bytes));
            for (ex += s.w; ex >= 0; ex -= d.w)
                ++sourceColumn;
        }
        for (ey += s.h; ey >= 0; ey -= d.h)
            ++sourceRow;
    }
    UnlockAfterCopy(raster, context);
}

// Whole rows of source rectangle s onto d (same size).
void CopyRows(Raster* raster, const Rect& s, const Rect& d) {
    Raster* context = Context().raster;
    if (!LockForCopy(raster, context))
        return;
    const int32_t bytes = (raster->depth + 7) / 8;
    for (int32_t y = 0; y < d.h; ++y) {
        std::memcpy(PixelAt(context, bytes, d.x, d.y + y), PixelAt(raster, bytes, s.x, s.y + y),
                    static_cast<size_t>(bytes) * static_cast<size_t>(d.w));
    }
    UnlockAfterCopy(raster, context);
}

// Bytes of the pixels the software fill writes, by context depth; 0 for other depths.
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

void SoftwareFill(Raster* raster, const Rect& rect, uint32_t value) {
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

bool FillBlit(const Rect& rect, DWORD fillFlag, uint32_t value) {
    const DriverBlitContext& context = Context();
    DDBLTFX effects{};
    effects.dwSize = sizeof(effects);
    effects.dwFillColor = value;
    effects.dwFillDepth = value;
    RECT to = SurfaceRect(rect, context.offsetX, context.offsetY);
    IDirectDrawSurface4* surface = DriverRasterExtOf(context.raster)->surface;
    return surface->Blt(&to, nullptr, nullptr, fillFlag | DDBLT_WAIT, &effects) == DD_OK;
}

int32_t Clear(const Rect& requested, uint32_t value) {
    if (!ContextHasSurface())
        return 0;
    const DriverBlitContext& context = Context();
    const Rect& c = context.clip;
    const int64_t left = std::max<int64_t>(requested.x, c.x);
    const int64_t top = std::max<int64_t>(requested.y, c.y);
    const int64_t right = std::min(Right(requested), Right(c));
    const int64_t bottom = std::min(Bottom(requested), Bottom(c));
    if (right <= left || bottom <= top)
        return 1;
    const Rect rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    switch (context.raster->type) {
        case RasterTypeZBuffer:
            return FillBlit(rect, DDBLT_DEPTHFILL, value) ? 1 : 0;
        case RasterTypeCamera:
            return FillBlit(rect, DDBLT_COLORFILL, value) ? 1 : 0;
        default:
            SoftwareFill(context.raster, rect, value);
            return 1;
    }
}

}  // namespace

bool DriverClipCopy(Rect* s, Rect* d) {
    const Rect& c = Context().clip;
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
    s->w = d->w;
    s->h = d->h;
    return d->w > 0 && d->h > 0;
}

bool DriverClipScaledCopy(Rect* s, Rect* d) {
    const Rect& c = Context().clip;
    if (!Overlaps(*d, c))
        return false;
    ClipScaledAxis(c.x, Right(c), &d->x, &d->w, &s->x, &s->w);
    ClipScaledAxis(c.y, Bottom(c), &d->y, &d->h, &s->y, &s->h);
    return d->w > 0 && d->h > 0 && s->w > 0 && s->h > 0;
}

void DriverCopyRasterKeyed(Raster* raster, const RasterPoint* point) {
    Rect s{0, 0, raster->width, raster->height};
    Rect d{point->x, point->y, raster->width, raster->height};
    if (!DriverClipCopy(&s, &d))
        return;
    if (HasTransparencyCaps() && Blit(raster, s, d, DDBLT_WAIT | DDBLT_KEYSRC))
        return;
    CopyTransparent(raster, s, d);
}

void DriverCopyRasterScaled(Raster* raster, const Rect* rect) {
    Rect s{0, 0, raster->width, raster->height};
    Rect d = *rect;
    if (!DriverClipScaledCopy(&s, &d))
        return;
    if (HasTransparencyCaps() && Blit(raster, s, d, DDBLT_WAIT | DDBLT_KEYSRC))
        return;
    CopyTransparent(raster, s, d);
}

int32_t DriverRasterSetContext(void*, void* b, int32_t) {
    auto* raster = static_cast<Raster*>(b);
    if (raster == nullptr || DriverRasterExtOf(raster)->surface == nullptr)
        return 0;
    Context() = DriverBlitContext{
        raster, raster->offsetX, raster->offsetY, {0, 0, raster->width, raster->height}};
    return 1;
}

int32_t DriverRasterClearRect(void*, void* b, int32_t value) {
    return Clear(*static_cast<const Rect*>(b), static_cast<uint32_t>(value));
}

int32_t DriverRasterClear(void*, void*, int32_t value) {
    return Clear(Context().clip, static_cast<uint32_t>(value));
}

int32_t DriverRasterRender(void* a, void* b, int32_t) {
    if (!ContextHasSurface())
        return 0;
    DriverCopyRasterKeyed(static_cast<Raster*>(a), static_cast<const RasterPoint*>(b));
    return 1;
}

int32_t DriverRasterRenderScaled(void* a, void* b, int32_t) {
    if (!ContextHasSurface())
        return 0;
    DriverCopyRasterScaled(static_cast<Raster*>(a), static_cast<const Rect*>(b));
    return 1;
}

int32_t DriverRasterRenderFast(void* a, void* b, int32_t) {
    if (!ContextHasSurface())
        return 0;
    auto* raster = static_cast<Raster*>(a);
    const auto* point = static_cast<const RasterPoint*>(b);
    Rect s{0, 0, raster->width, raster->height};
    Rect d{point->x, point->y, raster->width, raster->height};
    if (DriverClipCopy(&s, &d) && !Blit(raster, s, d, DDBLT_WAIT))
        CopyRows(raster, s, d);
    return 1;
}
