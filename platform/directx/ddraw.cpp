// The DirectDraw object: enumeration, creation, cooperative level, display modes, video
// memory, palettes and clippers, and the Direct3D enumeration it answers as IDirect3D3.
#include "platform/directx/ddraw.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/directx/ddraw_objects.h"
#include "platform/raster/dxt.h"
#include "platform/win32/platform_state.h"

namespace {

// The number is added to the first field and the two letters fill the last two bytes, so
// MakeIid(3, 'D', '4') starts with 0x4B4F0203 and ends in 'D', '4'. A distinct number is enough to
// keep an id distinct, even where letters repeat.
constexpr GUID MakeIid(uint32_t n, char a, char b) {
    return GUID{
        0x4B4F0200u + n, 0x0002, 0x0006, {'K', 'O', 'R', 'V', 'D', 'D', (uint8_t)a, (uint8_t)b}};
}

}  // namespace

// A const at namespace scope would be private to this translation unit; the extern declarations in
// ddraw.h are what give these names external linkage. The initializers are constant expressions,
// so the ids are ready before dynamic initialization starts.
const IID IID_IDirectDraw = MakeIid(1, 'D', '1');
const IID IID_IDirectDraw2 = MakeIid(2, 'D', '2');
const IID IID_IDirectDraw4 = MakeIid(3, 'D', '4');
const IID IID_IDirectDrawSurface4 = MakeIid(4, 'S', '4');
const IID IID_IDirectDrawPalette = MakeIid(5, 'P', 'L');
const IID IID_IDirectDrawClipper = MakeIid(6, 'C', 'L');
const IID IID_IDirect3D3 = MakeIid(7, '3', '3');
// The device class ids draw from the same number series as the interface ids, so a new entry of
// either sort must take a number that neither uses.
const CLSID IID_IDirect3DHALDevice = MakeIid(8, 'H', 'A');
const CLSID IID_IDirect3DRGBDevice = MakeIid(9, 'R', 'G');
const CLSID IID_IDirect3DRefDevice = MakeIid(10, 'R', 'F');
const IID IID_IDirect3DDevice3 = MakeIid(11, 'D', '3');
const IID IID_IDirect3DViewport3 = MakeIid(12, 'V', '3');
const IID IID_IDirect3DMaterial3 = MakeIid(13, 'M', '3');
const IID IID_IDirect3DTexture2 = MakeIid(14, 'T', '2');

namespace platform {

// Sorts a pixel format into one kind by testing the flags in a fixed order: FourCC, refused kinds,
// depth, palette, then RGB. Each branch returns by itself, so the earliest matching flag decides
// and later ones are not looked at. A format that fails its checks comes back as FormatInfo was
// constructed, which SameLayout relies on to see it as Invalid.
FormatInfo ClassifyFormat(const DDPIXELFORMAT& format) {
    FormatInfo info;
    DWORD flags = format.dwFlags;
    DWORD bits = format.dwRGBBitCount;
    if ((flags & DDPF_FOURCC) != 0) {
        // A block size of zero means the code is not a DXT one that the decoder knows, and the
        // format stays unclassified.
        const int blockBytes = DxtBlockBytes(format.dwFourCC);
        if (blockBytes != 0) {
            info.kind = FormatKind::Compressed;
            info.fourCC = format.dwFourCC;
            info.blockBytes = blockBytes;
        }
        return info;
    }
    // These are turned away before the RGB test, so a format that carries DDPF_RGB as well as one
    // of these flags cannot be taken for plain RGB.
    if ((flags & (DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXEDTO8 | DDPF_YUV |
                  DDPF_LUMINANCE)) != 0) {
        return info;
    }
    // Only the bit count is checked; the z mask is not. Two 32-bit depth formats with different
    // masks therefore count as the same layout in SameLayout.
    if ((flags & DDPF_ZBUFFER) != 0) {
        if (bits == 16 || bits == 24 || bits == 32) {
            info.kind = FormatKind::Depth;
            info.bitsPerPixel = static_cast<int>(bits);
        }
        return info;
    }
    if ((flags & DDPF_PALETTEINDEXED4) != 0) {
        // The flag and the bit count must agree: a 4-bit index flag with a count of 8 is refused,
        // not corrected.
        if (bits == 4) {
            info.kind = FormatKind::Palette4;
            info.bitsPerPixel = 4;
        }
        return info;
    }
    if ((flags & DDPF_PALETTEINDEXED8) != 0) {
        if (bits == 8) {
            info.kind = FormatKind::Palette8;
            info.bitsPerPixel = 8;
        }
        return info;
    }
    if ((flags & DDPF_RGB) == 0 || (bits != 16 && bits != 24 && bits != 32)) {
        return info;
    }
    // Without DDPF_ALPHAPIXELS the alpha mask is taken as zero, whatever the field holds, so
    // leftover bits there neither fail the overlap test nor produce an alpha channel.
    DWORD alpha = (flags & DDPF_ALPHAPIXELS) != 0 ? format.dwRGBAlphaBitMask : 0;
    DWORD masks[4] = {format.dwRBitMask, format.dwGBitMask, format.dwBBitMask, alpha};
    // The shift is done in 64 bits because bits can be 32, and shifting a 32-bit one that far is
    // undefined. 16 bits give 0xFFFF and 32 give 0xFFFFFFFF.
    uint64_t limit = (uint64_t{1} << bits) - 1;
    DWORD seen = 0;
    for (int i = 0; i < 4; ++i) {
        // Red, green and blue must be present, lie inside the pixel and share no bits; alpha may
        // be empty. For 5-6-5 the masks 0xF800, 0x07E0 and 0x001F take seen through 0xF800 and
        // 0xFFE0 to 0xFFFF, and a zero alpha passes. An alpha mask of 0x8000 added to these would
        // be refused, as it overlaps red.
        if ((i < 3 && masks[i] == 0) || masks[i] > limit || (seen & masks[i]) != 0) {
            return info;
        }
        seen |= masks[i];
    }
    info.kind = FormatKind::Rgb;
    info.bitsPerPixel = static_cast<int>(bits);
    info.layout = MakePixelLayout(static_cast<int>(bits), masks[0], masks[1], masks[2], masks[3]);
    return info;
}

// Compares what the formats classify to, not their raw fields, so sizes and untested flags make no
// difference. An Invalid format matches nothing, not even an identical copy of itself.
bool SameLayout(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) {
    FormatInfo x = ClassifyFormat(a);
    FormatInfo y = ClassifyFormat(b);
    if (x.kind != y.kind || x.kind == FormatKind::Invalid || x.bitsPerPixel != y.bitsPerPixel ||
        x.fourCC != y.fourCC) {
        return false;
    }
    // For the other kinds, the kind, bit count and FourCC already settle the layout. The FourCC
    // keeps DXT2 and DXT3 apart although both are Compressed.
    if (x.kind != FormatKind::Rgb) {
        return true;
    }
    return x.layout.red.mask == y.layout.red.mask && x.layout.green.mask == y.layout.green.mask &&
           x.layout.blue.mask == y.layout.blue.mask && x.layout.alpha.mask == y.layout.alpha.mask;
}

namespace {

// DirectDrawObject inherits from several interfaces, each at its own place inside the object. The
// static_cast from the exact base type applies the right offset, which is why there is one
// overload per interface and why a raw pointer cast would not do.
DirectDrawObject* Impl(IDirectDraw2* p) {
    return static_cast<DirectDrawObject*>(p);
}
DirectDrawObject* Impl(IDirectDraw4* p) {
    return static_cast<DirectDrawObject*>(p);
}
DirectDrawObject* Impl(IDirect3D3* p) {
    return static_cast<DirectDrawObject*>(p);
}

// A filter field counts only if its DDSD flag is set, and a null filter accepts every mode. The
// format is compared by bit count alone, so a 16-bit filter accepts both 5-6-5 and 5-5-5 modes.
bool ModeMatches(const DisplayModeConfig& mode, const DDSURFACEDESC2* filter) {
    if (filter == nullptr) {
        return true;
    }
    if ((filter->dwFlags & DDSD_WIDTH) != 0 && filter->dwWidth != mode.width) {
        return false;
    }
    if ((filter->dwFlags & DDSD_HEIGHT) != 0 && filter->dwHeight != mode.height) {
        return false;
    }
    return (filter->dwFlags & DDSD_PIXELFORMAT) == 0 ||
           filter->ddpfPixelFormat.dwRGBBitCount == mode.format.dwRGBBitCount;
}

DDSURFACEDESC2 ModeDescription(DWORD width, DWORD height, const DDPIXELFORMAT& format) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    d.dwWidth = width;
    d.dwHeight = height;
    // The bit count is rounded up to whole bytes and rows are packed without padding: 640 pixels
    // at 16 bits give 1280, at 24 bits 1920.
    d.lPitch = static_cast<LONG>(width * ((format.dwRGBBitCount + 7) / 8));
    d.ddpfPixelFormat = format;
    return d;
}

}  // namespace

DirectDrawObject::DirectDrawObject(const DisplayDriverConfig& driver, const DisplayConfig& display)
    : ComObject(PlatformObjectKind::DirectDraw, 1),
      driver_(driver),
      desktopFormat_(display.desktopFormat),
      desktopWidth_(display.desktopWidth),
      desktopHeight_(display.desktopHeight),
      flipStillDrawing_(display.flipStillDrawing) {}

// Unlike DisplaySize, this does not depend on the window: without a set mode the format is the
// desktop's.
DDPIXELFORMAT DirectDrawObject::DisplayFormat() const {
    return modeSet_ ? mode_.format : desktopFormat_;
}

// The size comes from the first source that applies: the set display mode, the client area of the
// cooperative window, then the desktop. In windowed use, callers are thus told the size of the
// window and not of the desktop.
void DirectDrawObject::DisplaySize(DWORD* width, DWORD* height) const {
    if (modeSet_) {
        *width = mode_.width;
        *height = mode_.height;
        return;
    }
    RECT client;
    // A client rectangle starts at 0,0, so right and bottom are its width and height. A minimized
    // window has an empty one; raising both to at least 1 keeps a zero size from reaching callers.
    if (window_ != nullptr && GetClientRect(window_, &client)) {
        *width = static_cast<DWORD>(std::max<LONG>(client.right, 1));
        *height = static_cast<DWORD>(std::max<LONG>(client.bottom, 1));
        return;
    }
    *width = desktopWidth_;
    *height = desktopHeight_;
}

// Palettes and clippers call this from DetachFromOwner. A child that is not in the list is simply
// not found, so a repeated call does no harm.
void DirectDrawObject::Forget(ComObject* child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

void DirectDrawObject::ForgetPrimary(Surface* surface) {
    // The comparison lets any surface report its end; the record is cleared only if that surface
    // is the current primary.
    if (primary_ == surface) {
        primary_ = nullptr;
    }
}

void DirectDrawObject::ReleaseResources() {
    // Its devices' queued work lands while every surface it drew into is whole.
    FlushDraws();
    // This has to come while window_ still names the window that was made fullscreen. It does
    // nothing if no mode is set.
    RestoreDisplayModeImpl();
    // Everything made through this object dies with it; callers that still hold one of
    // them keep a harmless shell.
    std::vector<ComObject*> children;
    // The list is moved into a local before the children are killed. A Forget that arrives
    // meanwhile then edits the empty member and not the vector being walked.
    children.swap(children_);
    Teardown::KillAll(children);
    primary_ = nullptr;
}

// Puts the guarded call around the overload below. The cast to IDirect3D3 is there to select that
// overload; self itself is unused in both.
HRESULT DirectDrawObject::QueryInterfaceImpl(const void* /*self*/, REFIID iid, void** out) {
    return GuardedCall(PlatformCall::DDrawQueryInterface, [&]() -> HRESULT {
        return QueryInterfaceImpl(static_cast<const IDirect3D3*>(this), iid, out);
    });
}

// Each accepted id yields a different base pointer of the same object, so the casts are needed and
// the results must not be interchanged. On an unknown id the output stays null and no reference is
// taken.
HRESULT DirectDrawObject::QueryInterfaceImpl(const IDirect3D3* /*self*/, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == IID_IDirectDraw) {
        *out = static_cast<IDirectDraw*>(this);
    } else if (iid == IID_IDirectDraw2) {
        *out = static_cast<IDirectDraw2*>(this);
    } else if (iid == IID_IDirectDraw4) {
        *out = static_cast<IDirectDraw4*>(this);
    } else if (iid == IID_IDirect3D3) {
        *out = static_cast<IDirect3D3*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The reference belongs to the caller, who has to release it, and is added only once an
    // interface has been found.
    AddRefObject();
    return S_OK;
}

// Fills one description and copies it to whichever outputs were given, so driver and emulation
// report the same abilities. The caller's dwSize is not consulted: the whole structure is
// overwritten, so the buffer must be a full DDCAPS.
HRESULT DirectDrawObject::GetCapsImpl(DDCAPS* driverCaps, DDCAPS* emulationCaps) {
    if (driverCaps == nullptr && emulationCaps == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    DDCAPS caps{};
    caps.dwSize = sizeof(DDCAPS);
    caps.dwCaps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_COLORKEY |
                  DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL;
    caps.dwCKeyCaps = DDCKEY_SRCBLT;
    caps.dwPalCaps = DDPCAPS_4BIT | DDPCAPS_8BIT | DDPCAPS_ALLOW256 | DDPCAPS_ALPHA;
    caps.ddsCaps.dwCaps = DDSCAPS_3DDEVICE | DDSCAPS_TEXTURE | DDSCAPS_ZBUFFER | DDSCAPS_MIPMAP |
                          DDSCAPS_FLIP | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PRIMARYSURFACE |
                          DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    // The memory figures are worked out at the time of the call, so two calls can differ if
    // surfaces were created or released between them.
    GetAvailableVidMemImpl(&caps.dwVidMemTotal, &caps.dwVidMemFree);
    if (driverCaps != nullptr) {
        *driverCaps = caps;
    }
    if (emulationCaps != nullptr) {
        *emulationCaps = caps;
    }
    return DD_OK;
}

// No running total is kept: the surfaces among children_ are added up on each call. Either output
// may be null. With 8388608 bytes configured and 2097152 in use, free is 6291456.
HRESULT DirectDrawObject::GetAvailableVidMemImpl(LPDWORD total, LPDWORD free) {
    uint64_t used = 0;
    for (ComObject* child : children_) {
        if (child->Kind() == PlatformObjectKind::Surface) {
            Surface* surface = static_cast<Surface*>(child);
            // Surfaces in system memory take nothing from the card's budget and are left out of
            // the sum.
            if (!surface->InSystemMemory()) {
                used += surface->Bytes();
            }
        }
    }
    uint64_t all = driver_.videoMemory;
    if (total != nullptr) {
        *total = driver_.videoMemory;
    }
    // If the surfaces add up to more than the configured memory, the unsigned subtraction would
    // wrap to a huge figure; zero is reported in that case. The 64-bit sum keeps the comparison
    // itself from overflowing.
    if (free != nullptr) {
        *free = static_cast<DWORD>(used < all ? all - used : 0);
    }
    return DD_OK;
}

HRESULT DirectDrawObject::EnumDisplayModesImpl(const DDSURFACEDESC2* filter, LPVOID context,
                                               LPDDENUMMODESCALLBACK2 callback) {
    if (callback == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    for (const DisplayModeConfig& mode : driver_.modes) {
        if (!ModeMatches(mode, filter)) {
            continue;
        }
        // The description is built anew for each mode, so anything the callback writes into it
        // does not carry over to the next one. The pointer is good only during the callback.
        DDSURFACEDESC2 description = ModeDescription(mode.width, mode.height, mode.format);
        // Any result other than DDENUMRET_CANCEL continues. Stopping early is not an error, and
        // the call still returns DD_OK.
        if (callback(&description, context) == DDENUMRET_CANCEL) {
            break;
        }
    }
    return DD_OK;
}

HRESULT DirectDrawObject::GetDisplayModeImpl(DDSURFACEDESC2* mode) {
    if (mode == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD width = 0, height = 0;
    // Size and format come from separate sources. A 640 by 480 client area on a 32-bit desktop is
    // reported as a 640 by 480 mode with a pitch of 2560.
    DisplaySize(&width, &height);
    *mode = ModeDescription(width, height, DisplayFormat());
    return DD_OK;
}

HRESULT DirectDrawObject::SetCooperativeLevelImpl(HWND window, DWORD flags) {
    bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
    bool fullscreen = (flags & DDSCL_FULLSCREEN) != 0;
    bool normal = (flags & DDSCL_NORMAL) != 0;
    // Two combinations pass: DDSCL_NORMAL alone (0x08), or DDSCL_EXCLUSIVE with DDSCL_FULLSCREEN
    // (0x11). Zero fails because normal and exclusive are then equal, and so does setting all
    // three. A null window is accepted only for the normal level, since exclusive mode needs a
    // window to make fullscreen.
    if (exclusive != fullscreen || normal == exclusive ||
        (window != nullptr && !IsWindow(window)) || (exclusive && window == nullptr)) {
        return DDERR_INVALIDPARAMS;
    }
    // Leaving exclusive mode gives up the display mode as well. It must happen before window_ is
    // replaced, because the restore looks up the window through it.
    if (!exclusive) {
        RestoreDisplayModeImpl();
    }
    window_ = window;
    exclusive_ = exclusive;
    cooperativeSet_ = true;
    return DD_OK;
}

HRESULT DirectDrawObject::SetDisplayModeImpl(DWORD width, DWORD height, DWORD bitCount) {
    if (!exclusive_) {
        return DDERR_NOEXCLUSIVEMODE;
    }
    for (const DisplayModeConfig& mode : driver_.modes) {
        // The first mode with the same size and bit count wins, so if two differ only in their
        // masks the order in the driver's list decides. If none fits, the current mode stays as it
        // was.
        if (mode.width == width && mode.height == height && mode.format.dwRGBBitCount == bitCount) {
            mode_ = mode;
            modeSet_ = true;
            State().backend->SetFullscreen(FindWindow(window_), true, width, height);
            return DD_OK;
        }
    }
    return DDERR_INVALIDMODE;
}

// The modeSet_ test makes repeated calls harmless and spares the backend a needless switch. The
// exclusive level is kept, so SetDisplayMode may be called again afterwards.
HRESULT DirectDrawObject::RestoreDisplayModeImpl() {
    if (modeSet_) {
        modeSet_ = false;
        State().backend->SetFullscreen(FindWindow(window_), false, 0, 0);
    }
    return DD_OK;
}

HRESULT DirectDrawObject::CreatePaletteImpl(DWORD flags, const PALETTEENTRY* entries,
                                            IDirectDrawPalette** out) {
    bool four = (flags & DDPCAPS_4BIT) != 0;
    bool eight = (flags & DDPCAPS_8BIT) != 0;
    // Exactly one of the 4-bit and 8-bit flags must be given; four == eight catches both and
    // neither. The entries array must hold 16 or 256 entries accordingly, as the constructor
    // copies that many without being told its length.
    if (out == nullptr || entries == nullptr || four == eight) {
        return DDERR_INVALIDPARAMS;
    }
    Palette* palette = new Palette(this, flags, entries);
    // The owner has to know its children so that ReleaseResources can end them; DetachFromOwner is
    // the way back out of the list.
    Adopt(palette);
    *out = palette;
    return DD_OK;
}

HRESULT DirectDrawObject::CreateClipperImpl(IDirectDrawClipper** out) {
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    Clipper* clipper = new Clipper(this);
    Adopt(clipper);
    *out = clipper;
    return DD_OK;
}

HRESULT DirectDrawObject::EnumDevicesImpl(LPD3DENUMDEVICESCALLBACK callback, LPVOID context) {
    if (callback == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    for (const DisplayDeviceConfig& device : driver_.devices) {
        // The callback takes non-const pointers, so it is handed local copies and cannot alter the
        // driver's configuration. They are gone after each round, so a callback that wants to keep
        // a value must copy it.
        GUID guid = device.guid;
        std::string description = device.description;
        std::string name = device.name;
        D3DDEVICEDESC hardware = device.hardware;
        D3DDEVICEDESC software = device.software;
        if (callback(&guid, description.data(), name.data(), &hardware, &software, context) ==
            D3DENUMRET_CANCEL) {
            break;
        }
    }
    return D3D_OK;
}

// Lists the depth formats of one device, found by its id among the driver's devices. An id that is
// not there gives DDERR_INVALIDPARAMS, while a device with no formats gives D3D_OK without a
// callback.
HRESULT DirectDrawObject::EnumZBufferFormatsImpl(REFCLSID device,
                                                 LPD3DENUMPIXELFORMATSCALLBACK callback,
                                                 LPVOID context) {
    if (callback == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    for (const DisplayDeviceConfig& candidate : driver_.devices) {
        if (candidate.guid == device) {
            for (DDPIXELFORMAT format : candidate.zFormats) {
                if (callback(&format, context) == D3DENUMRET_CANCEL) {
                    // This leaves the inner loop only; the return right after it ends the search,
                    // so a cancelled listing still succeeds.
                    break;
                }
            }
            return D3D_OK;
        }
    }
    return DDERR_INVALIDPARAMS;
}

Palette::Palette(DirectDrawObject* owner, DWORD caps, const PALETTEENTRY* entries)
    : ComObject(PlatformObjectKind::Palette, 1),
      owner_(owner),
      caps_(caps),
      count_((caps & DDPCAPS_4BIT) != 0 ? 16 : 256) {
    // A 4-bit palette fills only the first 16 entries; clearing first keeps the rest from holding
    // indeterminate bytes.
    std::memset(entries_, 0, sizeof(entries_));
    std::memcpy(entries_, entries, count_ * sizeof(PALETTEENTRY));
}

// Packs an entry as alpha, red, green, blue from the top byte down. Red 255, green 128, blue 0
// without DDPCAPS_ALPHA gives 0xFFFF8000. An index past the end, such as 16 in a 4-bit palette,
// gives 0, which is transparent black.
uint32_t Palette::Argb(DWORD index) const {
    if (index >= count_) {
        return 0;
    }
    const PALETTEENTRY& e = entries_[index];
    uint32_t alpha = (caps_ & DDPCAPS_ALPHA) != 0 ? e.peFlags : 255;
    return alpha << 24 | static_cast<uint32_t>(e.peRed) << 16 |
           static_cast<uint32_t>(e.peGreen) << 8 | e.peBlue;
}

HRESULT Palette::GetEntriesImpl(DWORD start, DWORD count, PALETTEENTRY* entries) const {
    // Subtracting start, already known to be below count_, avoids the wrap that start + count
    // could suffer. In a 256-entry palette, start 250 allows a count of 6 but not 7.
    if (entries == nullptr || start >= count_ || count > count_ - start) {
        return DDERR_INVALIDPARAMS;
    }
    std::memcpy(entries, entries_ + start, count * sizeof(PALETTEENTRY));
    return DD_OK;
}

HRESULT Palette::SetEntriesImpl(DWORD start, DWORD count, const PALETTEENTRY* entries) {
    if (entries == nullptr || start >= count_ || count > count_ - start) {
        return DDERR_INVALIDPARAMS;
    }
    // Queued draws may still refer to the old colours, so they must finish before the entries
    // change. Refused calls return earlier and cause no flush.
    FlushDraws();
    std::memcpy(entries_ + start, entries, count * sizeof(PALETTEENTRY));
    // The version moves on each accepted call, even if the new entries equal the old ones, so it
    // tells of a write and not of a difference.
    ++version_;
    return DD_OK;
}

void Palette::DetachFromOwner() {
    // If the owner has already been torn down, it has let go of its list and there is nothing to
    // leave. The owner's memory must still exist at this point, since it is asked whether it is
    // alive.
    if (owner_->Alive()) {
        owner_->Forget(this);
    }
}

Clipper::Clipper(DirectDrawObject* owner)
    : ComObject(PlatformObjectKind::Clipper, 1), owner_(owner) {}

void Clipper::DetachFromOwner() {
    if (owner_->Alive()) {
        owner_->Forget(this);
    }
}

}  // namespace platform

using namespace platform;

// Explicit instantiation emits the ComUnknown members here, where the implementing classes are
// complete types; ddraw.h only forward-declares them.
template class ComUnknown<IDirectDraw, IID_IDirectDraw, DirectDrawObject>;
template class ComUnknown<IDirectDraw2, IID_IDirectDraw2, DirectDrawObject>;
template class ComUnknown<IDirectDraw4, IID_IDirectDraw4, DirectDrawObject>;
template class ComUnknown<IDirect3D3, IID_IDirect3D3, DirectDrawObject>;
template class ComUnknown<IDirectDrawPalette, IID_IDirectDrawPalette, Palette>;
template class ComUnknown<IDirectDrawClipper, IID_IDirectDrawClipper, Clipper>;

HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, LPVOID context) {
    return GuardedCall(PlatformCall::DirectDrawEnumerateA, [&]() -> HRESULT {
        if (callback == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        // The loop walks a local copy of the configuration, which stays put while the callbacks
        // run.
        const DisplayConfig config = DisplayGetConfig();
        for (const DisplayDriverConfig& driver : config.drivers) {
            GUID guid = driver.guid;
            std::string description = driver.description;
            std::string name = driver.name;
            // The primary driver is announced with a null id, the same value that makes
            // DirectDrawCreate choose it. A callback returning zero ends the listing, and the
            // result is still DD_OK.
            if (!callback(driver.primary ? nullptr : &guid, description.data(), name.data(),
                          context)) {
                break;
            }
        }
        return DD_OK;
    });
}

// Finds the driver for the id and builds the object on it. The output is cleared ahead of the
// guarded call, so it is null after any failure. No reference is added on success: the caller gets
// the one the object was constructed with.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown* outer) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::DirectDrawCreate, [&]() -> HRESULT {
        if (out == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        const DisplayConfig& config = DisplayGetConfig();
        for (const DisplayDriverConfig& driver : config.drivers) {
            // A null id selects the primary driver, and any other id is compared with the
            // non-primary ones. Passing the primary driver's own id therefore finds nothing and
            // gives DDERR_INVALIDDIRECTDRAWGUID.
            if (guid == nullptr ? driver.primary : (!driver.primary && driver.guid == *guid)) {
                *out = new DirectDrawObject(driver, config);
                return DD_OK;
            }
        }
        return DDERR_INVALIDDIRECTDRAWGUID;
    });
}

HRESULT IDirectDraw2::GetAvailableVidMem(DDSCAPS* caps, LPDWORD total, LPDWORD free) {
    return GuardedCall(PlatformCall::DDraw2GetAvailableVidMem, [&]() -> HRESULT {
        // The caps must be supplied but are not read: the figures cover all video memory and are
        // not narrowed to a kind of surface.
        if (caps == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        return Impl(this)->GetAvailableVidMemImpl(total, free);
    });
}

HRESULT IDirectDraw4::GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) {
    return GuardedCall(PlatformCall::DDrawGetCaps, [&]() -> HRESULT {
        return Impl(this)->GetCapsImpl(driverCaps, emulationCaps);
    });
}

HRESULT IDirectDraw4::GetAvailableVidMem(DDSCAPS2* caps, LPDWORD total, LPDWORD free) {
    return GuardedCall(PlatformCall::DDrawGetAvailableVidMem, [&]() -> HRESULT {
        if (caps == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        return Impl(this)->GetAvailableVidMemImpl(total, free);
    });
}

HRESULT IDirectDraw4::EnumDisplayModes(DWORD, DDSURFACEDESC2* filter, LPVOID context,
                                       LPDDENUMMODESCALLBACK2 callback) {
    return GuardedCall(PlatformCall::DDrawEnumDisplayModes, [&]() -> HRESULT {
        return Impl(this)->EnumDisplayModesImpl(filter, context, callback);
    });
}

HRESULT IDirectDraw4::GetDisplayMode(DDSURFACEDESC2* mode) {
    return Impl(this)->GetDisplayModeImpl(mode);
}

HRESULT IDirectDraw4::SetCooperativeLevel(HWND window, DWORD flags) {
    return GuardedCall(PlatformCall::DDrawSetCooperativeLevel, [&]() -> HRESULT {
        return Impl(this)->SetCooperativeLevelImpl(window, flags);
    });
}

// The refresh rate and the flags are unnamed and have no effect; the mode is chosen by size and
// bit count.
HRESULT IDirectDraw4::SetDisplayMode(DWORD width, DWORD height, DWORD bitCount, DWORD, DWORD) {
    return GuardedCall(PlatformCall::DDrawSetDisplayMode, [&]() -> HRESULT {
        return Impl(this)->SetDisplayModeImpl(width, height, bitCount);
    });
}

HRESULT IDirectDraw4::RestoreDisplayMode() {
    return GuardedCall(PlatformCall::DDrawRestoreDisplayMode,
                       [&]() -> HRESULT { return Impl(this)->RestoreDisplayModeImpl(); });
}

HRESULT IDirectDraw4::RestoreAllSurfaces() {
    // Surfaces are never lost: there is nothing to restore.
    return GuardedCall(PlatformCall::DDrawRestoreAllSurfaces, [] { return DD_OK; });
}

HRESULT IDirectDraw4::CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface4** out,
                                    IUnknown* outer) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::DDrawCreateSurface, [&]() -> HRESULT {
        // Aggregation is refused before the description is looked at, so a non-null outer decides
        // the result even if other arguments are bad too.
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return Impl(this)->CreateSurfaceImpl(description, out);
    });
}

HRESULT IDirectDraw4::CreateClipper(DWORD, IDirectDrawClipper** out, IUnknown* outer) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::DDrawCreateClipper, [&]() -> HRESULT {
        return outer != nullptr ? CLASS_E_NOAGGREGATION : Impl(this)->CreateClipperImpl(out);
    });
}

HRESULT IDirectDraw4::CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out,
                                    IUnknown* outer) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::DDrawCreatePalette, [&]() -> HRESULT {
        return outer != nullptr ? CLASS_E_NOAGGREGATION
                                : Impl(this)->CreatePaletteImpl(flags, entries, out);
    });
}

HRESULT IDirect3D3::EnumDevices(LPD3DENUMDEVICESCALLBACK callback, LPVOID context) {
    return GuardedCall(PlatformCall::D3DEnumDevices,
                       [&]() -> HRESULT { return Impl(this)->EnumDevicesImpl(callback, context); });
}

HRESULT IDirect3D3::EnumZBufferFormats(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback,
                                       LPVOID context) {
    return GuardedCall(PlatformCall::D3DEnumZBufferFormats, [&]() -> HRESULT {
        return Impl(this)->EnumZBufferFormatsImpl(device, callback, context);
    });
}

HRESULT IDirect3D3::EvictManagedTextures() {
    // Textures live in system memory: nothing to evict.
    return GuardedCall(PlatformCall::D3DEvictManagedTextures, [] { return D3D_OK; });
}

HRESULT IDirectDrawPalette::GetCaps(LPDWORD caps) {
    // A caller can still hold a palette after its DirectDraw object has been torn down, so the
    // guard is also given the object and DDERR_INVALIDOBJECT.
    return GuardedCall(PlatformCall::PaletteGetCaps, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT {
                           if (caps == nullptr) {
                               return DDERR_INVALIDPARAMS;
                           }
                           *caps = Impl(this)->Caps();
                           return DD_OK;
                       });
}

HRESULT IDirectDrawPalette::GetEntries(DWORD, DWORD start, DWORD count, PALETTEENTRY* entries) {
    return GuardedCall(
        PlatformCall::PaletteGetEntries, Impl(this), DDERR_INVALIDOBJECT,
        [&]() -> HRESULT { return Impl(this)->GetEntriesImpl(start, count, entries); });
}

HRESULT IDirectDrawPalette::SetEntries(DWORD, DWORD start, DWORD count, PALETTEENTRY* entries) {
    return GuardedCall(
        PlatformCall::PaletteSetEntries, Impl(this), DDERR_INVALIDOBJECT,
        [&]() -> HRESULT { return Impl(this)->SetEntriesImpl(start, count, entries); });
}

HRESULT IDirectDrawClipper::SetHWnd(DWORD, HWND window) {
    return GuardedCall(PlatformCall::ClipperSetHWnd, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT {
                           // Null is accepted and removes the window. A handle that is not a
                           // window is refused, and the previous one stays in place.
                           if (window != nullptr && !IsWindow(window)) {
                               return DDERR_INVALIDPARAMS;
                           }
                           Impl(this)->SetWindow(window);
                           return DD_OK;
                       });
}

// A clipper that is no longer alive still answers DD_OK, but with a null window, so callers have
// to check the handle as well as the result.
HRESULT IDirectDrawClipper::GetHWnd(HWND* window) {
    if (window == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *window = Impl(this)->Alive() ? Impl(this)->Window() : nullptr;
    return DD_OK;
}
