// Raster copies and clears onto the blit context.
#include "engine/d3d/raster_blits.h"

#include "engine/core/rasters.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/software/software_copies.h"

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

// A format's alpha mask when its alpha bits are in use, else 0.
uint32_t AlphaMaskOf(const DDPIXELFORMAT& format) {
    return (format.dwFlags & DDPF_ALPHAPIXELS) != 0 ? format.dwRGBAlphaBitMask : 0;
}

// The keyed software copy of source rectangle s onto d of the context.
void CopyTransparent(Raster* raster, const Rect& s, const Rect& d) {
    const DDPIXELFORMAT& primary = driverGlobals.primaryDescription.ddpfPixelFormat;
    uint32_t sourceAlpha = 0;
    uint32_t sourceColour = 0;
    if (raster->depth == 32) {
        const DDPIXELFORMAT& format = DriverRasterExtOf(raster)->pixelFormat->format;
        sourceAlpha = AlphaMaskOf(format);
        sourceColour = format.dwRBitMask | format.dwGBitMask | format.dwBBitMask;
    }
    DriverCopyTransparent(
        raster, Context().raster, s, d,
        DriverOpaqueBits(raster->depth, AlphaMaskOf(primary), sourceAlpha, sourceColour));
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
    Rect rect{};
    if (!DriverClipFillIn(context.clip, requested, &rect))
        return 1;
    switch (context.raster->type) {
        case RasterTypeZBuffer:
            return FillBlit(rect, DDBLT_DEPTHFILL, value) ? 1 : 0;
        case RasterTypeCamera:
            return FillBlit(rect, DDBLT_COLORFILL, value) ? 1 : 0;
        default:
            DriverSoftwareFill(context.raster, rect, value);
            return 1;
    }
}

}  // namespace

bool DriverClipCopy(Rect* s, Rect* d) {
    return DriverClipCopyIn(Context().clip, s, d);
}

bool DriverClipScaledCopy(Rect* s, Rect* d) {
    return DriverClipScaledCopyIn(Context().clip, s, d);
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

int32_t DriverRasterSetContext(Raster* raster) {
    if (raster == nullptr || DriverRasterExtOf(raster)->surface == nullptr)
        return 0;
    Context() = DriverBlitContext{
        raster, raster->offsetX, raster->offsetY, {0, 0, raster->width, raster->height}};
    return 1;
}

int32_t DriverRasterClearRect(const Rect* rect, uint32_t value) {
    return Clear(*rect, value);
}

int32_t DriverRasterClear(uint32_t value) {
    return Clear(Context().clip, value);
}

int32_t DriverRasterRender(Raster* raster, const RasterPoint* point) {
    if (!ContextHasSurface())
        return 0;
    DriverCopyRasterKeyed(raster, point);
    return 1;
}

int32_t DriverRasterRenderScaled(Raster* raster, const Rect* rect) {
    if (!ContextHasSurface())
        return 0;
    DriverCopyRasterScaled(raster, rect);
    return 1;
}

int32_t DriverRasterRenderFast(Raster* raster, const RasterPoint* point) {
    if (!ContextHasSurface())
        return 0;
    Rect s{0, 0, raster->width, raster->height};
    Rect d{point->x, point->y, raster->width, raster->height};
    if (DriverClipCopy(&s, &d) && !Blit(raster, s, d, DDBLT_WAIT))
        DriverCopyRows(raster, Context().raster, s, d);
    return 1;
}
