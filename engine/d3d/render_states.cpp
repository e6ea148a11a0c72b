// Render states, their cache and the fog tables.
#include "engine/d3d/render_states.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/core/rasters.h"
#include "engine/d3d/camera_device.h"
#include "engine/d3d/raster_surfaces.h"

namespace {

// Either capability bit is enough, because HasFog tests this mask with a bitwise and. A device
// with only flat or only Gouraud fog still accepts the fog states.
constexpr DWORD kFogCaps = D3DPSHADECAPS_FOGFLAT | D3DPSHADECAPS_FOGGOURAUD;
constexpr DWORD kAlphaBlendCaps = D3DPSHADECAPS_ALPHAFLATBLEND | D3DPSHADECAPS_ALPHAGOURAUDBLEND;

// One store in driverGlobals mirrors what was last sent to the device. The setters, the getters,
// the snapshot and the reset all work on it, so a device state sent without updating it makes the
// comparisons in SendState and SendStage wrong.
DriverRenderStateStore& Cache() {
    return driverGlobals.renderStates;
}

// The pointer is dereferenced without a check, so the triangle caps must be available before a
// handler or the reset runs.
const D3DPRIMCAPS& Caps() {
    return *DriverTriangleCaps();
}

// Device states go out only when they change.
void SendState(IDirect3DDevice3* device, uint32_t* cached, D3DRENDERSTATETYPE state,
               uint32_t value) {
    // cached must be the field that mirrors this very state. With another field the comparison
    // could drop a needed change. The reset writes its states to the device directly, so that
    // these comparisons start from known values.
    if (*cached != value) {
        device->SetRenderState(state, value);
        *cached = value;
    }
}

// Works like SendState for texture stage 0, the only stage these functions program.
void SendStage(IDirect3DDevice3* device, uint32_t* cached, D3DTEXTURESTAGESTATETYPE state,
               uint32_t value) {
    if (*cached != value) {
        device->SetTextureStageState(0, state, value);
        *cached = value;
    }
}

// Takes the full pointer-sized value, so callers test it before narrowing to 32 bits. A large
// 64-bit value therefore cannot wrap into the accepted range.
bool InRange(uintptr_t value, uintptr_t low, uintptr_t high) {
    return value >= low && value <= high;
}

// Blending follows the texture's alpha and the vertex alpha together.
void ApplyAlphaCombination(IDirect3DDevice3* device) {
    DriverRenderStateStore& c = Cache();
    // Either source of alpha turns blending on. An opaque texture with vertex alpha blends, and so
    // does a texture with alpha on opaque vertices; only when both flags are 0 does it go off.
    const uint32_t blend = c.vertexAlpha != 0 || c.textureHasAlpha != 0 ? 1 : 0;
    SendState(device, &c.alphaBlend, D3DRENDERSTATE_ALPHABLENDENABLE, blend);
    // The alpha test follows blending, but stays off when the reset found no usable compare
    // function.
    SendState(device, &c.alphaTest, D3DRENDERSTATE_ALPHATESTENABLE,
              blend != 0 && driverGlobals.alphaTestUsable ? 1 : 0);
    // Argument 1 is the texture and argument 2 the diffuse colour, as the reset sets them. Both
    // alphas are multiplied, or the single one present is selected. With neither, the operation
    // keeps its last value, since blending and the alpha test are off by then.
    if (c.vertexAlpha != 0 && c.textureHasAlpha != 0)
        SendStage(device, &c.alphaOp, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    else if (c.textureHasAlpha != 0)
        SendStage(device, &c.alphaOp, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    else if (c.vertexAlpha != 0)
        SendStage(device, &c.alphaOp, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
}

// Filters as (magnification, minification, mip).
struct FilterTriple {
    uint32_t mag;
    uint32_t min;
    uint32_t mip;
};
// One step of a fallback list: the capability bit the device must report, and the filters to use
// when it does.
struct FilterStep {
    DWORD caps;
    FilterTriple filters;
};
// The degradation chain of RenderStateTextureFilter; mode m enters it at kFilterEntry[m].
constexpr FilterStep kFilterChain[] = {
    {D3DPTFILTERCAPS_LINEARMIPLINEAR, {D3DTFG_LINEAR, D3DTFN_LINEAR, D3DTFP_LINEAR}},
    {D3DPTFILTERCAPS_MIPLINEAR, {D3DTFG_LINEAR, D3DTFN_LINEAR, D3DTFP_POINT}},
    {D3DPTFILTERCAPS_LINEARMIPNEAREST, {D3DTFG_POINT, D3DTFN_POINT, D3DTFP_LINEAR}},
    {D3DPTFILTERCAPS_MIPNEAREST, {D3DTFG_POINT, D3DTFN_POINT, D3DTFP_POINT}},
    {D3DPTFILTERCAPS_LINEAR, {D3DTFG_LINEAR, D3DTFN_LINEAR, D3DTFP_NONE}},
};
// The last resort, used without a capability check when no step of a chain matches.
constexpr FilterTriple kPointFilters{D3DTFG_POINT, D3DTFN_POINT, D3DTFP_NONE};
// Mode 4 (linear, nearest level) enters at step 1 and falls through steps 2, 3 and 4 if the device
// lacks each in turn. Mode 1 enters at the end of the chain, so the loop does not run and plain
// point filtering results. Index 0 is a filler, as SetFilter accepts only 1 to 6.
constexpr size_t kFilterEntry[] = {0, std::size(kFilterChain), 4, 3, 1, 2, 0};
// The reset's preference differs: bilinear-between-levels ranks above bilinear-within.
constexpr FilterStep kResetFilters[] = {kFilterChain[0], kFilterChain[2], kFilterChain[1],
                                        kFilterChain[3], kFilterChain[4]};

// Returns the first step the device supports, so the order of the list is the order of preference.
// An empty range is allowed and gives kPointFilters.
FilterTriple DegradeFilter(const FilterStep* begin, const FilterStep* end) {
    const DWORD caps = Caps().dwTextureFilterCaps;
    for (const FilterStep* step = begin; step != end; ++step) {
        if ((caps & step->caps) != 0)
            return step->filters;
    }
    return kPointFilters;
}

// The three filters are compared one by one, so moving from mode 4 to mode 6 sends only the mip
// filter when the device supports both.
void SendFilters(IDirect3DDevice3* device, const FilterTriple& filters) {
    DriverRenderStateStore& c = Cache();
    SendStage(device, &c.magFilter, D3DTSS_MAGFILTER, filters.mag);
    SendStage(device, &c.minFilter, D3DTSS_MINFILTER, filters.min);
    SendStage(device, &c.mipFilter, D3DTSS_MIPFILTER, filters.mip);
}

// The set handlers: (device, value) -> 1 or 0.
int32_t SetTextureRaster(IDirect3DDevice3* device, uintptr_t value) {
    DriverRenderStateStore& c = Cache();
    auto* raster = reinterpret_cast<Raster*>(value);
    // Without a texture the colour comes from the diffuse argument alone. Texture alpha and colour
    // keying are cleared too, or they would carry over from the previous texture.
    if (raster == nullptr) {
        device->SetTexture(0, nullptr);
        SendStage(device, &c.colourOp, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        c.textureHasAlpha = 0;
        SendState(device, &c.colourKey, D3DRENDERSTATE_COLORKEYENABLE, 0);
    } else {
        // The texture is bound on each call, without the comparison the other states get, so
        // setting the same raster again binds its texture again.
        device->SetTexture(0, DriverRasterGetTexture(raster));
        SendStage(device, &c.colourOp, D3DTSS_COLOROP, D3DTOP_MODULATE);
        const DriverRasterExt* ext = DriverRasterExtOf(raster);
        // A raster without a pixel format record counts as having no alpha.
        c.textureHasAlpha = ext->pixelFormat != nullptr &&
                                    (ext->pixelFormat->format.dwFlags & DDPF_ALPHAPIXELS) != 0
                                ? 1
                                : 0;
        SendState(device, &c.colourKey, D3DRENDERSTATE_COLORKEYENABLE,
                  ext->sourceColourKey != 0 ? 1 : 0);
    }
    // textureHasAlpha must be up to date before the combination is applied, as the blending, alpha
    // test and alpha operation are derived from it.
    c.textureRaster = raster;
    ApplyAlphaCombination(device);
    return 1;
}

int32_t SetAddress(IDirect3DDevice3* device, uintptr_t value) {
    // Mode n is supported when bit n-1 is set: mode 3 (clamp) tests 1 << 2 = 4, the clamp
    // capability. The range test comes first so that 0 never reaches the shift.
    if (!InRange(value, 1, 4) ||
        (Caps().dwTextureAddressCaps & (1u << (static_cast<uint32_t>(value) - 1))) == 0) {
        return 0;
    }
    SendStage(device, &Cache().addressMode, D3DTSS_ADDRESS, static_cast<uint32_t>(value));
    return 1;
}

int32_t SetPerspective(IDirect3DDevice3* device, uintptr_t value) {
    // Only turning perspective correction on needs the capability; turning it off is accepted on
    // any device.
    if (value != 0 && (Caps().dwTextureCaps & D3DPTEXTURECAPS_PERSPECTIVE) == 0)
        return 0;
    SendState(device, &Cache().perspective, D3DRENDERSTATE_TEXTUREPERSPECTIVE,
              static_cast<uint32_t>(value));
    return 1;
}

int32_t SetZTest(IDirect3DDevice3* device, uintptr_t value) {
    // A device that reports no z compare function is taken to have no z buffering, so the state is
    // refused and the cache stays as it was.
    if (Caps().dwZCmpCaps == 0)
        return 0;
    // Deferred translucent drawing needs the z test it was recorded with.
    if (value == 0)
        DriverFlushDeferred();
    SendState(device, &Cache().zTest, D3DRENDERSTATE_ZENABLE, value != 0 ? 1 : 0);
    return 1;
}

int32_t SetShadeMode(IDirect3DDevice3* device, uintptr_t value) {
    // Any value other than ShadeModeFlat is treated as Gouraud, and the capability tested is that
    // of the mode chosen.
    const bool flat = value == ShadeModeFlat;
    const DWORD needed = flat ? D3DPSHADECAPS_COLORFLATRGB : D3DPSHADECAPS_COLORGOURAUDRGB;
    if ((Caps().dwShadeCaps & needed) == 0)
        return 0;
    SendState(device, &Cache().shadeMode, D3DRENDERSTATE_SHADEMODE,
              flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
    return 1;
}

int32_t SetZWrite(IDirect3DDevice3* device, uintptr_t value) {
    if (Caps().dwZCmpCaps == 0)
        return 0;
    SendState(device, &Cache().zWrite, D3DRENDERSTATE_ZWRITEENABLE, value != 0 ? 1 : 0);
    return 1;
}

int32_t SetFilter(IDirect3DDevice3* device, uintptr_t value) {
    if (!InRange(value, 1, 6))
        return 0;
    // The mode asked for may be degraded, and the cache holds the filters actually sent. Reading
    // the state back therefore gives the mode in effect: mode 6 on a device with only the LINEAR
    // capability reads back as 2.
    const size_t entry = kFilterEntry[value];
    SendFilters(device, DegradeFilter(kFilterChain + entry, std::end(kFilterChain)));
    return 1;
}

// Shared by source and destination blending, which differ in capability word, cached field and
// state. Factor n needs bit n-1: source alpha is 5 and tests 1 << 4 = 0x10. Factors above 11 are
// refused.
int32_t SetBlend(IDirect3DDevice3* device, uintptr_t value, DWORD caps, uint32_t* cached,
                 D3DRENDERSTATETYPE state) {
    if (!InRange(value, 1, 11) || (caps & (1u << (static_cast<uint32_t>(value) - 1))) == 0)
        return 0;
    SendState(device, cached, state, static_cast<uint32_t>(value));
    return 1;
}

int32_t SetSrcBlend(IDirect3DDevice3* device, uintptr_t value) {
    return SetBlend(device, value, Caps().dwSrcBlendCaps, &Cache().srcBlend,
                    D3DRENDERSTATE_SRCBLEND);
}

int32_t SetDestBlend(IDirect3DDevice3* device, uintptr_t value) {
    return SetBlend(device, value, Caps().dwDestBlendCaps, &Cache().destBlend,
                    D3DRENDERSTATE_DESTBLEND);
}

int32_t SetVertexAlpha(IDirect3DDevice3* device, uintptr_t value) {
    // The flag is kept even when the device cannot blend: a later texture change
    // derives the blending from it.
    Cache().vertexAlpha = value != 0 ? 1 : 0;
    // Returning 0 here means that blending was not touched, although the flag above has changed.
    if ((Caps().dwShadeCaps & kAlphaBlendCaps) == 0)
        return 0;
    ApplyAlphaCombination(device);
    return 1;
}

int32_t SetBorderColour(IDirect3DDevice3* device, uintptr_t value) {
    if ((Caps().dwTextureCaps & D3DPTEXTURECAPS_BORDER) == 0)
        return 0;
    SendStage(device, &Cache().borderColour, D3DTSS_BORDERCOLOR, static_cast<uint32_t>(value));
    return 1;
}

bool HasFog() {
    return (Caps().dwShadeCaps & kFogCaps) != 0;
}

int32_t SetFogEnable(IDirect3DDevice3* device, uintptr_t value) {
    if (!HasFog())
        return 0;
    SendState(device, &Cache().fogEnable, D3DRENDERSTATE_FOGENABLE, value != 0 ? 1 : 0);
    return 1;
}

int32_t SetFogColour(IDirect3DDevice3* device, uintptr_t value) {
    if (!HasFog())
        return 0;
    SendState(device, &Cache().fogColour, D3DRENDERSTATE_FOGCOLOR, static_cast<uint32_t>(value));
    return 1;
}

int32_t SetFogType(IDirect3DDevice3*, uintptr_t value) {
    // The range test matters before the steps below, because the result of DriverSelectFogTable is
    // not looked at.
    if (!HasFog() || !InRange(value, 1, 3))
        return 0;
    // The order counts: the selection copies the table into the cache, and the specular rebuild
    // reads that copy.
    DriverSelectFogTable(static_cast<uint32_t>(value));
    DriverRebuildFogSpecular();
    Cache().fogType = static_cast<uint32_t>(value);
    return 1;
}

int32_t SetFogDensity(IDirect3DDevice3*, uintptr_t value) {
    // The value is a pointer to the float, not the float itself. It is read during the call and
    // not kept.
    const auto* density = reinterpret_cast<const float*>(value);
    if (!HasFog() || density == nullptr)
        return 0;
    // A rebuild computes 512 exponentials, so an unchanged density skips it.
    if (*density != Cache().fogDensity) {
        Cache().fogDensity = *density;
        DriverBuildExponentialFogTables(driverGlobals.fog.cachedFar, *density);
    }
    return 1;
}

int32_t SetFogTable(IDirect3DDevice3*, uintptr_t value) {
    const auto* table = reinterpret_cast<const uint8_t*>(value);
    if (!HasFog() || table == nullptr)
        return 0;
    // The caller must supply as many bytes as the cached table holds. They are copied, so its
    // buffer may go away after the call.
    std::memcpy(Cache().fogTable, table, sizeof(Cache().fogTable));
    DriverRebuildFogSpecular();
    // Type 0 marks a table supplied by the caller; SetFogType itself accepts only 1 to 3.
    Cache().fogType = 0;
    return 1;
}

int32_t SetDeferTranslucent(IDirect3DDevice3*, uintptr_t value) {
    DriverRenderStateStore& c = Cache();
    if (value != 0) {
        // Turning deferral on only sets the flag. Turning it off first draws what was collected,
        // and turning it off when it is already off flushes nothing.
        c.deferTranslucent = 1;
    } else if (c.deferTranslucent != 0) {
        DriverFlushDeferred();
        c.deferTranslucent = 0;
    }
    return 1;
}

using SetHandler = int32_t (*)(IDirect3DDevice3* device, uintptr_t value);

// The state number is stored beside its handler only so that InStateOrder can check the table's
// order.
struct SetEntry {
    uint32_t state;
    SetHandler handler;
};

// Indexed by state, checked below; there is no state 0.
constexpr SetEntry kSetHandlers[] = {
    {0, nullptr},
    {RenderStateTextureRaster, SetTextureRaster},
    {RenderStateTextureAddress, SetAddress},
    {RenderStateTexturePerspective, SetPerspective},
    {RenderStateZTest, SetZTest},
    {RenderStateShadeMode, SetShadeMode},
    {RenderStateZWrite, SetZWrite},
    {RenderStateTextureFilter, SetFilter},
    {RenderStateSrcBlend, SetSrcBlend},
    {RenderStateDestBlend, SetDestBlend},
    {RenderStateVertexAlpha, SetVertexAlpha},
    {RenderStateBorderColour, SetBorderColour},
    {RenderStateFogEnable, SetFogEnable},
    {RenderStateFogColour, SetFogColour},
    {RenderStateFogType, SetFogType},
    {RenderStateFogDensity, SetFogDensity},
    {RenderStateFogTable, SetFogTable},
    {RenderStateDeferTranslucent, SetDeferTranslucent},
};

// Fails the build when an entry is missing, swapped or added out of place. Without it,
// DriverSetRenderState could index the table and run the handler of another state.
constexpr bool InStateOrder() {
    for (size_t i = 0; i < std::size(kSetHandlers); ++i) {
        if (kSetHandlers[i].state != i)
            return false;
    }
    return std::size(kSetHandlers) == RenderStateCount;
}
static_assert(InStateOrder());

// The filter mode of (magnification, mip); 0 when they form none of the six.
uint32_t FilterMode(uint32_t mag, uint32_t mip) {
    struct Mode {
        uint32_t mag;
        uint32_t mip;
        uint32_t mode;
    };
    // The minification filter is not needed for the lookup, since each triple in the chain, and
    // the point fallback, uses the same kind for magnification and minification.
    constexpr Mode kModes[] = {
        {D3DTFG_POINT, D3DTFP_NONE, 1},   {D3DTFG_LINEAR, D3DTFP_NONE, 2},
        {D3DTFG_POINT, D3DTFP_POINT, 3},  {D3DTFG_LINEAR, D3DTFP_POINT, 4},
        {D3DTFG_POINT, D3DTFP_LINEAR, 5}, {D3DTFG_LINEAR, D3DTFP_LINEAR, 6},
    };
    for (const Mode& entry : kModes) {
        if (entry.mag == mag && entry.mip == mip)
            return entry.mode;
    }
    return 0;
}

}  // namespace

int32_t DriverSetRenderState(uint32_t state, uintptr_t value) {
    // Setting needs a current camera with a device. Reading does not, because DriverGetRenderState
    // answers from the cache.
    const DriverCameraExt* ext = driverGlobals.currentCameraExt;
    if (ext == nullptr || ext->device == nullptr)
        return 0;
    // Excluding 0 keeps the null handler in the first entry from being called.
    if (state < 1 || state >= std::size(kSetHandlers))
        return 0;
    return kSetHandlers[state].handler(ext->device, value);
}

int32_t DriverGetRenderState(uint32_t state, uintptr_t* value) {
    // The answer is gathered first and written only at the end, so the caller's variable is
    // untouched whenever 0 is returned.
    const DriverRenderStateStore& c = Cache();
    uintptr_t answer = 0;
    switch (state) {
        case RenderStateTextureRaster:
            answer = reinterpret_cast<uintptr_t>(c.textureRaster);
            break;
        case RenderStateTextureAddress:
            if (!InRange(c.addressMode, 1, 4))
                return 0;
            answer = c.addressMode;
            break;
        case RenderStateTexturePerspective:
            answer = c.perspective;
            break;
        case RenderStateZTest:
            answer = c.zTest;
            break;
        case RenderStateShadeMode:
            answer = c.shadeMode == D3DSHADE_GOURAUD ? ShadeModeGouraud : ShadeModeFlat;
            break;
        case RenderStateZWrite:
            answer = c.zWrite;
            break;
        case RenderStateTextureFilter:
            // Maps the cached filters back to a mode from 1 to 6. FilterMode's 0 means that no
            // mode fits, and the read fails.
            answer = FilterMode(c.magFilter, c.mipFilter);
            if (answer == 0)
                return 0;
            break;
        case RenderStateSrcBlend:
        case RenderStateDestBlend: {
            const uint32_t blend = state == RenderStateSrcBlend ? c.srcBlend : c.destBlend;
            if (!InRange(blend, 1, 11))
                return 0;
            answer = blend;
            break;
        }
        case RenderStateVertexAlpha:
            answer = c.alphaBlend != 0 ? 1 : 0;
            break;
        case RenderStateBorderColour:
            answer = c.borderColour;
            break;
        case RenderStateFogEnable:
            answer = c.fogEnable != 0 ? 1 : 0;
            break;
        case RenderStateFogColour:
            answer = c.fogColour;
            break;
        case RenderStateFogType:
            answer = c.fogType;
            break;
        case RenderStateFogDensity:
            // The answer is the float's bit pattern, so 0.5 comes back as 0x3F000000. The setter
            // takes a pointer instead, so this answer cannot be passed back to it.
            answer = std::bit_cast<uint32_t>(c.fogDensity);
            break;
        case RenderStateFogTable:
            // Gives the address of the cached table itself, not a copy, so the caller sees later
            // changes of table through it.
            answer = reinterpret_cast<uintptr_t>(c.fogTable);
            break;
        case RenderStateDeferTranslucent:
            answer = c.deferTranslucent;
            break;
        default:
            return 0;
    }
    if (value == nullptr)
        return 0;
    *value = answer;
    return 1;
}

void DriverResetRenderStates(IDirect3DDevice3* device) {
    if (device == nullptr)
        return;
    // States are sent here without comparison, because the cache may not match what this device
    // holds. Each cached field is written beside its device call, and the two must stay in step.
    DriverRenderStateStore& c = Cache();
    const D3DPRIMCAPS& caps = Caps();

    c.perspective = (caps.dwTextureCaps & D3DPTEXTURECAPS_PERSPECTIVE) != 0 ? 1 : 0;
    device->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, c.perspective);
    device->SetRenderState(D3DRENDERSTATE_WRAP0, 0);

    c.zTest = 1;
    c.zWrite = 1;
    device->SetRenderState(D3DRENDERSTATE_ZENABLE, 1);
    device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, 1);
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);

    c.shadeMode = D3DSHADE_GOURAUD;
    device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);

    // With the reference value 0, GREATER and NOTEQUAL both reject exactly the pixels whose alpha
    // is 0, so either will do. If the device has neither, alphaTestUsable keeps
    // ApplyAlphaCombination from enabling the test.
    DWORD alphaFunction = D3DCMP_ALWAYS;
    driverGlobals.alphaTestUsable = true;
    if ((caps.dwAlphaCmpCaps & D3DPCMPCAPS_GREATER) != 0)
        alphaFunction = D3DCMP_GREATER;
    else if ((caps.dwAlphaCmpCaps & D3DPCMPCAPS_NOTEQUAL) != 0)
        alphaFunction = D3DCMP_NOTEQUAL;
    else
        driverGlobals.alphaTestUsable = false;
    c.alphaTest = 0;
    device->SetRenderState(D3DRENDERSTATE_ALPHAREF, 0);
    device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
    device->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, alphaFunction);

    c.srcBlend = BlendSrcAlpha;
    c.destBlend = BlendInvSrcAlpha;
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);

    c.alphaBlend = 0;
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    c.colourKey = 0;
    c.vertexAlpha = 0;
    device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 0);

    c.addressMode = TextureAddressWrap;
    device->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_WRAP);
    // The stage arguments are fixed here: 1 is the texture, 2 the diffuse colour. The other
    // functions change only the operations and rely on this assignment.
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Both operations select the diffuse argument, which matches the null texture bound below.
    c.alphaOp = D3DTOP_SELECTARG2;
    c.colourOp = D3DTOP_SELECTARG2;
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    c.textureHasAlpha = 0;
    c.textureRaster = nullptr;
    device->SetTexture(0, nullptr);

    // The chosen triple goes into the cache as well, so a later SetFilter sends only what differs
    // from it.
    const FilterTriple filters = DegradeFilter(std::begin(kResetFilters), std::end(kResetFilters));
    c.magFilter = filters.mag;
    c.minFilter = filters.min;
    c.mipFilter = filters.mip;
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, filters.mag);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, filters.min);
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, filters.mip);

    device->SetRenderState(D3DRENDERSTATE_DITHERENABLE,
                           (caps.dwRasterCaps & D3DPRASTERCAPS_DITHER) != 0 ? 1 : 0);

    c.fogColour = 0;
    c.fogEnable = 0;
    device->SetRenderState(D3DRENDERSTATE_FOGENABLE, 0);
    device->SetRenderState(D3DRENDERSTATE_FOGCOLOR, 0);
    device->SetRenderState(D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE);
    device->SetLightState(D3DLIGHTSTATE_FOGMODE, D3DFOG_NONE);

    device->SetRenderState(D3DRENDERSTATE_STIPPLEENABLE, 0);
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, 0);
    device->SetRenderState(D3DRENDERSTATE_ANTIALIAS, D3DANTIALIAS_NONE);

    c.deferTranslucent = 0;
}

// Copies from the cache without asking the device. The initialiser is positional, so its order
// must follow the snapshot's fields; swapping two of the same type would compile and restore wrong
// values.
void DriverSnapshotRenderStates(DriverRenderStateSnapshot* snapshot) {
    const DriverRenderStateStore& c = Cache();
    *snapshot = DriverRenderStateSnapshot{
        c.vertexAlpha, c.perspective, c.zTest,     c.zWrite,      c.shadeMode,     c.srcBlend,
        c.destBlend,   c.fogEnable,   c.fogColour, c.addressMode, c.borderColour,  c.magFilter,
        c.minFilter,   c.mipFilter,   c.colourOp,  c.alphaOp,     c.textureRaster,
    };
}

void DriverApplyRenderStateSnapshot(const DriverRenderStateSnapshot* snapshot) {
    const DriverCameraExt* ext = driverGlobals.currentCameraExt;
    if (ext == nullptr || ext->device == nullptr || snapshot == nullptr)
        return;
    IDirect3DDevice3* device = ext->device;
    DriverRenderStateStore& c = Cache();
    const DriverRenderStateSnapshot& s = *snapshot;
    // Restored values skip the handlers' capability checks, since they were read from the cache.
    // Sending the z test directly also avoids the flush that SetZTest makes when it is turned off.
    SendStage(device, &c.borderColour, D3DTSS_BORDERCOLOR, s.borderColour);
    SendStage(device, &c.addressMode, D3DTSS_ADDRESS, s.addressMode);
    SendFilters(device, FilterTriple{s.magFilter, s.minFilter, s.mipFilter});
    // The raster goes through its handler, which derives the colour operation, colour key and
    // alpha state again. The comparison is made here because the handler would bind the texture
    // even if it were unchanged.
    if (c.textureRaster != s.textureRaster)
        DriverSetRenderState(RenderStateTextureRaster,
                             reinterpret_cast<uintptr_t>(s.textureRaster));
    SendState(device, &c.fogColour, D3DRENDERSTATE_FOGCOLOR, s.fogColour);
    SendState(device, &c.fogEnable, D3DRENDERSTATE_FOGENABLE, s.fogEnable);
    SendState(device, &c.srcBlend, D3DRENDERSTATE_SRCBLEND, s.srcBlend);
    SendState(device, &c.destBlend, D3DRENDERSTATE_DESTBLEND, s.destBlend);
    SendState(device, &c.shadeMode, D3DRENDERSTATE_SHADEMODE, s.shadeMode);
    SendState(device, &c.zTest, D3DRENDERSTATE_ZENABLE, s.zTest);
    SendState(device, &c.zWrite, D3DRENDERSTATE_ZWRITEENABLE, s.zWrite);
    SendState(device, &c.perspective, D3DRENDERSTATE_TEXTUREPERSPECTIVE, s.perspective);
    // The handler repeats the alpha combination with the restored flag and the alpha of the
    // texture set above.
    if (c.vertexAlpha != s.vertexAlpha)
        DriverSetRenderState(RenderStateVertexAlpha, s.vertexAlpha);
}

int32_t DriverSelectFogTable(uint32_t type) {
    const DriverFogState& fog = driverGlobals.fog;
    // Indexed by fog type; the null at 0 is never reached, because the range test comes before the
    // copy.
    const uint8_t* tables[] = {nullptr, fog.linear, fog.exponential, fog.exponentialSquared};
    if (type < 1 || type > 3)
        return 0;
    std::memcpy(Cache().fogTable, tables[type], sizeof(Cache().fogTable));
    return 1;
}

void DriverBuildExponentialFogTables(float farDistance, float density) {
    DriverFogState& fog = driverGlobals.fog;
    // Index 255 stands for the far distance, so there x equals farDistance * density. With 100 and
    // 0.01, x runs from 0 to 1.
    const float k = farDistance * density / 255.0f;
    // 255 - trunc(255 * clear), where clear is the fraction the fog leaves; a density
    // that makes no sense (negative, NaN) still gives entries of 0-255.
    const auto amount = [](double clear) {
        // At x = 1 the clear fraction is 0.368, scaled is 93.8, and the entry becomes 255 - 93 =
        // 162. At x = 0 the entry is 0, no fog.
        const double scaled = 255.0 * clear;
        // Written as a negated comparison so that NaN takes this branch too and gives full fog.
        // The upper limit below is applied before the integer cast, which could not represent an
        // infinite value.
        if (!(scaled > 0.0))
            return uint8_t{255};
        return static_cast<uint8_t>(255 - static_cast<int32_t>(std::min(scaled, 255.0)));
    };
    for (int32_t i = 0; i < 256; ++i) {
        const double x = static_cast<double>(static_cast<float>(i) * k);
        fog.exponential[i] = amount(std::exp(-x));
        // The squared curve stays clear for longer: near x = 0.5 its entry is 57, where the plain
        // exponential has 101.
        fog.exponentialSquared[i] = amount(std::exp(-x * x));
    }
}

// Turns each fog amount into the alpha byte of a specular colour, where Direct3D vertex fog
// expects 255 for no fog and 0 for full fog. Entry 0 becomes 0xFF000000 and entry 162 becomes
// 0x5D000000. It must run after each change of the cached table.
void DriverRebuildFogSpecular() {
    DriverFogState& fog = driverGlobals.fog;
    for (int32_t i = 0; i < 256; ++i)
        fog.specular[i] = static_cast<uint32_t>(255 - Cache().fogTable[i]) << 24;
}

void DriverSetFogDefaults() {
    // The linear table is the identity, so index and fog amount agree. It is filled before it is
    // copied into the cache, and the specular values are built from that copy.
    DriverFogState& fog = driverGlobals.fog;
    for (int32_t i = 0; i < 256; ++i)
        fog.linear[i] = static_cast<uint8_t>(i);
    std::memcpy(Cache().fogTable, fog.linear, sizeof(Cache().fogTable));
    DriverRebuildFogSpecular();
    fog.start = 0.0f;
    fog.cachedFar = 1.0f;
    fog.linearScale = 0.0f;
}
