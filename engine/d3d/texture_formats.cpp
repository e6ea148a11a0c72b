// Surface templates and the texture formats the device offers.
#include "engine/d3d/texture_formats.h"

#include <initializer_list>

#include "engine/core/memory.h"
#include "engine/core/rasters.h"
#include "engine/d3d/texture_choice.h"

namespace {

// Turns the abilities of the running Direct3D device into surface templates and a table of texture
// formats by image depth and alpha class. DriverSetupTextureFormats drives the work: templates
// first, then the device's enumeration, whose callback puts accepted formats on a list and
// recognised codes into slots, then alpha-palette copies, the 16-bit fallback and the table. The
// order matters, because later steps read the slots that earlier ones filled. Slots and table
// point at list elements, which come from one free list, so clearing the list clears them too. The
// shared state lives in driverGlobals.
constexpr int32_t kFormatsPerBlock = 5;
// Source colour keys are left off formats that carry alpha bits or palette indices; the normal
// template and the enumeration callback both test this mask.
constexpr DWORD kNoKeyFormats = DDPF_ALPHAPIXELS | DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8;

// The codes kept per slot while the device lists its formats.
struct SlotCode {
    uint32_t code;
    DriverFormatSlot slot;
};
// A match needs the whole code, so a palettised format is listed together with its 888 palette
// entries. The two alpha-palette slots are absent because AddAlphaPalette fills them after the
// enumeration.
constexpr SlotCode kEnumeratedSlots[] = {
    {RasterFormat4444, DriverSlot4444},
    {RasterFormat1555, DriverSlot1555},
    {RasterFormat555, DriverSlot555},
    {RasterFormat565, DriverSlot565},
    {RasterFormat8888, DriverSlot8888},
    {RasterFormat888, DriverSlot888},
    {RasterFormatPal4 | RasterFormat888, DriverSlotPal4},
    {RasterFormatPal8 | RasterFormat888, DriverSlotPal8},
};

// True when at least one of the bits in caps is set, so a caller that needs several caps together
// must ask for them one at a time.
bool HasTextureCaps(DWORD caps) {
    return (DriverTriangleCaps()->dwTextureCaps & caps) != 0;
}

// Hardware devices render to video memory and software ones to system memory, so the z buffer and
// camera templates both take their memory type from here.
DWORD SurfaceMemoryCaps() {
    return DriverIsHardware() ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
}

void BuildTemplates() {
    DriverGlobals& g = driverGlobals;
    const DDPIXELFORMAT& primary = g.primaryDescription.ddpfPixelFormat;

    DDSURFACEDESC2& z = g.zBufferTemplate;
    z = DDSURFACEDESC2{};
    z.dwSize = sizeof(z);
    // Without a z buffer the template keeps dwFlags at zero and describes just a 16-bit depth; the
    // format code is set directly because there is no device format to classify.
    if (g.noZBuffer) {
        z.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        z.ddpfPixelFormat.dwRGBBitCount = 16;
        g.zBufferFormatCode = RasterFormatOther16;
    } else {
        z.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        z.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_3DDEVICE | SurfaceMemoryCaps();
        z.ddpfPixelFormat = g.currentSubSystem->zBufferFormat;
        g.zBufferFormatCode = DriverClassifyPixelFormat(&z.ddpfPixelFormat);
    }

    DDSURFACEDESC2& camera = g.cameraTemplate;
    camera = DDSURFACEDESC2{};
    camera.dwSize = sizeof(camera);
    // DDSD_PIXELFORMAT is left out, so a surface created from this template as it stands gets
    // DirectDraw's default, the format of the display mode; the copied pixel format takes no part
    // in the creation.
    camera.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    camera.ddsCaps.dwCaps = DDSCAPS_3DDEVICE | DDSCAPS_OFFSCREENPLAIN | SurfaceMemoryCaps();
    camera.ddpfPixelFormat = primary;
    g.cameraFormatCode = DriverClassifyPixelFormat(&primary);

    DDSURFACEDESC2& normal = g.normalTemplate;
    normal = DDSURFACEDESC2{};
    normal.dwSize = sizeof(normal);
    normal.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    normal.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
    normal.ddpfPixelFormat = primary;
    // The key range 0 to 0 matches pixel value zero alone, which is black. DirectDraw reads
    // ddckCKSrcBlt when DDSD_CKSRCBLT is set, so the two go together.
    if (HasTextureCaps(D3DPTEXTURECAPS_TRANSPARENCY) && (primary.dwFlags & kNoKeyFormats) == 0) {
        normal.dwFlags |= DDSD_CKSRCBLT;
        normal.ddckCKSrcBlt = DDCOLORKEY{0, 0};
    }
}

// A software device takes its textures from system memory; a hardware one keeps the
// non-local video memory bits only when such a texture can be made.
void CheckNonLocalTextures() {
    DriverGlobals& g = driverGlobals;
    D3DDEVICEDESC& description = g.currentSubSystem->description;
    // Devices that do not report non-local textures have nothing to check, and their caps stay as
    // they are.
    if ((description.dwDevCaps & D3DDEVCAPS_TEXTURENONLOCALVIDMEM) == 0)
        return;
    bool keep = false;
    if (DriverIsHardware()) {
        // The caps bit alone is not taken as proof: a 128 by 128 texture is really created in
        // non-local video memory, then released at once, since just the result of the call counts.
        DDSURFACEDESC2 probe{};
        probe.dwSize = sizeof(probe);
        probe.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
        probe.dwWidth = 128;
        probe.dwHeight = 128;
        probe.ddsCaps.dwCaps = DDSCAPS_NONLOCALVIDMEM | DDSCAPS_VIDEOMEMORY | DDSCAPS_TEXTURE;
        IDirectDrawSurface4* surface = nullptr;
        if (g.directDraw->CreateSurface(&probe, &surface, nullptr) == DD_OK) {
            surface->Release();
            keep = true;
        }
    }
    // The bits are cleared in the subsystem's stored description, so later readers of dwDevCaps
    // see the outcome of this check.
    if (!keep)
        description.dwDevCaps &=
            ~(D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTURENONLOCALVIDMEM);
}

// An alpha-palette copy of a palettised format.
void AddAlphaPalette(DriverFormatSlot from, DriverFormatSlot to, uint32_t code) {
    // With no plain palettised format, or no free element, the alpha slot stays null, and
    // FillTable then keeps the 32-bit row's choice for images with alpha.
    const DriverTextureFormat* source = driverGlobals.formatSlots[from];
    if (source == nullptr)
        return;
    DriverTextureFormat* element = DriverAllocTextureFormat();
    if (element == nullptr)
        return;
    // Fields are copied one by one because the allocation has already linked the element into the
    // list; assigning the whole record would overwrite its next pointer with the source's.
    element->surfaceTemplate = source->surfaceTemplate;
    element->paletteCaps = source->paletteCaps | DDPCAPS_ALPHA;
    element->code = code;
    driverGlobals.formatSlots[to] = element;
}

DriverTextureFormat* FirstPresent(std::initializer_list<DriverFormatSlot> slots) {
    for (DriverFormatSlot slot : slots) {
        if (driverGlobals.formatSlots[slot] != nullptr)
            return driverGlobals.formatSlots[slot];
    }
    return nullptr;
}

// One chosen format: the first candidate whose condition holds and whose format is
// offered, else the default 16-bit format.
struct Candidate {
    DriverFormatSlot slot;
    bool condition;
};
// The fallback is default16, so DriverSetupTextureFormats must set it and reject null before this
// runs; after that the result is not null.
DriverTextureFormat* Choose(std::initializer_list<Candidate> candidates) {
    for (const Candidate& candidate : candidates) {
        if (candidate.condition && driverGlobals.formatSlots[candidate.slot] != nullptr)
            return driverGlobals.formatSlots[candidate.slot];
    }
    return driverGlobals.formatTable.default16;
}

void FillTable() {
    DriverGlobals& g = driverGlobals;
    DriverTextureFormatTable& table = g.formatTable;
    // Alpha formats need a device that can modulate texture alpha, while formats without alpha can
    // show holes through colour keying. These two conditions steer the alpha choices below.
    const bool modulateAlpha =
        (DriverTriangleCaps()->dwTextureBlendCaps & D3DPTBLENDCAPS_MODULATEALPHA) != 0;
    const bool keying = HasTextureCaps(D3DPTEXTURECAPS_TRANSPARENCY);
    table.preferred8888 = g.formatSlots[DriverSlot8888];
    table.preferred888 = g.formatSlots[DriverSlot888];
    table.preferredPal4 = g.formatSlots[DriverSlotPal4];
    table.preferredPal8 = g.formatSlots[DriverSlotPal8];

    DriverTextureFormat** full = table.chosen[DriverRowDepth32];
    full[TextureAlphaOpaque - 1] = Choose({{DriverSlot565, true},
                                           {DriverSlot555, true},
                                           {DriverSlot1555, true},
                                           {DriverSlot4444, true}});
    // A device with keying but no alpha modulation that offers 565 and 1555 gets 565 here, since
    // the 1555 candidate fails its condition; with modulation it gets 1555.
    full[TextureAlphaOneBit - 1] = Choose({{DriverSlot1555, modulateAlpha},
                                           {DriverSlot565, keying},
                                           {DriverSlot555, keying},
                                           {DriverSlot4444, modulateAlpha}});
    // Real alpha prefers the four alpha bits of 4444 to the single bit of 1555, and falls back to
    // a keyed format when alpha cannot be modulated.
    full[TextureAlphaReal - 1] = Choose({{DriverSlot4444, modulateAlpha},
                                         {DriverSlot1555, modulateAlpha},
                                         {DriverSlot565, keying},
                                         {DriverSlot555, keying}});

    // The palettised rows start from the 32-bit one and take their own formats.
    struct PaletteRow {
        DriverDepthRow row;
        DriverFormatSlot plain;
        DriverFormatSlot alpha;
    };
    for (const PaletteRow& row :
         {PaletteRow{DriverRowDepth4, DriverSlotPal4, DriverSlotPal4Alpha},
          PaletteRow{DriverRowDepth8, DriverSlotPal8, DriverSlotPal8Alpha}}) {
        DriverTextureFormat** entries = table.chosen[row.row];
        for (int32_t c = 0; c < 3; ++c)
            entries[c] = full[c];
        // A device with an 8-bit palettised format but no alpha palettes uses it for opaque
        // images, while one-bit and real alpha keep the 16-bit formats copied above.
        if (DriverTextureFormat* alpha = g.formatSlots[row.alpha]) {
            entries[TextureAlphaOneBit - 1] = alpha;
            entries[TextureAlphaReal - 1] = alpha;
        }
        if (DriverTextureFormat* opaque = FirstPresent({row.plain, row.alpha}))
            entries[TextureAlphaOpaque - 1] = opaque;
    }
}

}  // namespace

uint32_t DriverClassifyPixelFormat(const DDPIXELFORMAT* format) {
    return DriverClassifyMasks(format->dwFourCC, format->dwRGBBitCount, format->dwRBitMask,
                               format->dwGBitMask, format->dwBBitMask, format->dwRGBAlphaBitMask);
}

DriverTextureFormat* DriverAllocTextureFormat() {
    FreeList* freeList = driverGlobals.textureFormatFreeList;
    if (freeList == nullptr)
        return nullptr;
    auto* element = static_cast<DriverTextureFormat*>(FreeListEntryAlloc(freeList));
    if (element == nullptr)
        return nullptr;
    *element = DriverTextureFormat{};
    // Linking comes after the record is zeroed, because the zeroing would wipe the next pointer.
    DriverTextureFormatListAdd(element);
    return element;
}

// Luminance formats are passed over, and a failed allocation drops that one format; both return
// D3DENUMRET_OK so that the enumeration goes on.
HRESULT DriverEnumTextureFormatCallback(DDPIXELFORMAT* format, void*) {
    if ((format->dwFlags & DDPF_LUMINANCE) != 0)
        return D3DENUMRET_OK;
    DriverTextureFormat* element = DriverAllocTextureFormat();
    if (element == nullptr)
        return D3DENUMRET_OK;
    DDSURFACEDESC2& description = element->surfaceTemplate;
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    // The key value is filled in regardless, but takes effect with DDSD_CKSRCBLT, which is added
    // below for the formats that may be keyed.
    description.ddckCKSrcBlt = DDCOLORKEY{0, 0};
    description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    // This lets Direct3D itself move the textures between system and video memory.
    description.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    description.dwMipMapCount = 1;
    description.ddpfPixelFormat = *format;
    if (HasTextureCaps(D3DPTEXTURECAPS_TRANSPARENCY) && (format->dwFlags & kNoKeyFormats) == 0)
        description.dwFlags |= DDSD_CKSRCBLT;
    element->code = DriverClassifyPixelFormat(format);
    // A palette for this format needs matching caps; DDPCAPS_ALLOW256 lets all 256 entries be
    // defined.
    if ((element->code & RasterFormatPal4) != 0)
        element->paletteCaps = DDPCAPS_4BIT;
    else if ((element->code & RasterFormatPal8) != 0)
        element->paletteCaps = DDPCAPS_8BIT | DDPCAPS_ALLOW256;
    // When two offered formats share a code, the later one takes the slot; DriverFindTextureFormat
    // also meets that one first, since the list is newest first. A format with no matching code is
    // on the list but in no slot.
    for (const SlotCode& entry : kEnumeratedSlots) {
        if (entry.code == element->code)
            driverGlobals.formatSlots[entry.slot] = element;
    }
    return D3DENUMRET_OK;
}

int32_t DriverSetupTextureFormats() {
    DriverGlobals& g = driverGlobals;
    BuildTemplates();
    CheckNonLocalTextures();
    if (g.textureFormatFreeList == nullptr) {
        g.textureFormatFreeList = FreeListCreate(sizeof(DriverTextureFormat), kFormatsPerBlock, 0);
        if (g.textureFormatFreeList == nullptr) {
            DriverRaiseFailure("Unable to create D3D Texture format free list");
            return 0;
        }
    }
    // Gives back the elements of the previous start and empties the slots, so that a format this
    // device lacks does not keep an old entry.
    DriverTextureFormatListClear();
    const DriverCameraExt* ext = g.currentCameraExt;
    if (ext == nullptr || ext->device == nullptr ||
        ext->device->EnumTextureFormats(DriverEnumTextureFormatCallback, nullptr) != D3D_OK) {
        DriverRaiseFailure("Unable to enumerate D3D Texture formats");
        return 0;
    }
    // The copies are built from the plain palettised slots, so the enumeration has to be complete.
    if (HasTextureCaps(D3DPTEXTURECAPS_ALPHAPALETTE)) {
        AddAlphaPalette(DriverSlotPal4, DriverSlotPal4Alpha, RasterFormatPal4 | RasterFormat8888);
        AddAlphaPalette(DriverSlotPal8, DriverSlotPal8Alpha, RasterFormatPal8 | RasterFormat8888);
    }
    // The order differs from the opaque choice in FillTable: with 1555 and 555 offered but not
    // 565, the fallback is 1555, while opaque images get 555.
    g.formatTable.default16 =
        FirstPresent({DriverSlot565, DriverSlot1555, DriverSlot555, DriverSlot4444});
    if (g.formatTable.default16 == nullptr) {
        DriverRaiseFailure("Unable to find any suitable texture formats");
        return 0;
    }
    FillTable();
    if (HasTextureCaps(D3DPTEXTURECAPS_TRANSPARENCY))
        DriverValidateTextureFormats();
    return 1;
}

DriverTextureFormat* DriverFindTextureFormat(uint32_t code) {
    for (DriverTextureFormat* element = driverGlobals.textureFormats; element != nullptr;
         element = element->next) {
        if (element->code == code)
            return element;
    }
    return nullptr;
}

void DriverTextureFormatListAdd(DriverTextureFormat* element) {
    element->next = driverGlobals.textureFormats;
    driverGlobals.textureFormats = element;
}

void DriverTextureFormatListClear() {
    DriverGlobals& g = driverGlobals;
    // Elements of an earlier list go back to the free list before the head is emptied.
    for (DriverTextureFormat* element = g.textureFormats; element != nullptr;) {
        // The next pointer is read first, because the element belongs to the free list once it is
        // returned.
        DriverTextureFormat* next = element->next;
        if (g.textureFormatFreeList != nullptr)
            FreeListEntryFree(g.textureFormatFreeList, element);
        element = next;
    }
    g.textureFormats = nullptr;
    // Slots and table point at the elements just returned, so they must be emptied with the list.
    for (DriverTextureFormat*& slot : g.formatSlots)
        slot = nullptr;
    g.formatTable = DriverTextureFormatTable{};
}

void DriverFreeTextureFormats() {
    DriverGlobals& g = driverGlobals;
    // Elements go back before their free list is destroyed; the pointer is then reset so that the
    // next setup creates a new one.
    DriverTextureFormatListClear();
    if (g.textureFormatFreeList != nullptr) {
        FreeListDestroy(g.textureFormatFreeList);
        g.textureFormatFreeList = nullptr;
    }
}
