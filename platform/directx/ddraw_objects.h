// The objects behind the DirectDraw interfaces (internal to platform/; the Direct3D device
// builds on them).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/pixel.h"
#include "platform/directx/d3d.h"
#include "platform/directx/ddraw.h"
#include "platform/directx/display.h"
#include "platform/win32/com_object.h"

namespace platform {

enum class FormatKind : uint8_t { Invalid, Rgb, Palette4, Palette8, Compressed, Depth };

// What a pixel format is, as far as memory layout goes.
struct FormatInfo {
    FormatKind kind = FormatKind::Invalid;
    int bitsPerPixel = 0;  // 4, 8, 16, 24, 32; 0 for compressed formats
    int blockBytes = 0;    // compressed: bytes per 4x4 block (8 for DXT1, 16 otherwise)
    DWORD fourCC = 0;
    PixelLayout layout;  // Rgb: the channel masks
};

// Ignores flag bits it does not know; Invalid for anything without a memory layout here.
FormatInfo ClassifyFormat(const DDPIXELFORMAT& format);
bool SameLayout(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b);

class DirectDrawObject;
class Palette;
class Clipper;
class TextureCache;

// The largest total size of one surface with its chain.
constexpr uint64_t kMaxSurfaceBytes = uint64_t{256} << 20;
constexpr DWORD kMaxSurfaceSide = 16384;

// A texture surface also answers as IDirect3DTexture2, with the same reference count.
class Surface final : public ComObject, public IDirectDrawSurface4, public IDirect3DTexture2 {
  public:
    Surface(DirectDrawObject* owner, const DDSURFACEDESC2& description, const FormatInfo& format,
            Surface* root);

    // Allocates the pixel memory (zeroed); false when out of memory.
    bool Allocate();

    DirectDrawObject* Owner() const { return owner_; }
    const DDSURFACEDESC2& Description() const { return description_; }
    const FormatInfo& Format() const { return format_; }
    uint8_t* Pixels() const { return pixels_; }
    int32_t Pitch() const { return pitch_; }
    uint32_t Width() const { return description_.dwWidth; }
    uint32_t Height() const { return description_.dwHeight; }
    uint64_t Bytes() const { return bytes_; }
    uint64_t Version() const { return version_; }
    void Touch() { ++version_; }
    bool IsPrimary() const { return (description_.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0; }
    bool IsFlipChain() const { return (description_.ddsCaps.dwCaps & DDSCAPS_FLIP) != 0; }
    bool IsTexture() const { return (description_.ddsCaps.dwCaps & DDSCAPS_TEXTURE) != 0; }
    bool InSystemMemory() const {
        return (description_.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY) != 0;
    }
    bool Locked() const { return locked_; }
    bool HasColourKey() const { return hasColourKey_; }
    DDCOLORKEY ColourKey() const { return colourKey_; }
    Palette* AttachedPalette() const { return palette_; }
    Clipper* AttachedClipper() const { return clipper_; }
    Surface* AttachedZBuffer() const { return zbuffer_; }
    Surface* Root() const { return root_ != nullptr ? root_ : const_cast<Surface*>(this); }
    Surface* Next() const { return next_; }
    // The decoded copy the rasterizer samples (texture_cache.h); made on first use.
    std::unique_ptr<TextureCache>& TextureCacheSlot() { return textureCache_; }

    // Building chains (creation only).
    void AddMember(Surface* member);
    void SetNext(Surface* next) { next_ = next; }
    void SetColourKeyAtCreation(const DDCOLORKEY& key);

    // Swaps the memory behind two surfaces of one flip chain.
    void SwapMemory(Surface* other);
    // Shows the surface's memory on the screen (primary surfaces).
    void Present();

    // QueryInterface through either interface (counted, and can be made to fail): the
    // surface, and the texture when it is a live texture.
    HRESULT QueryInterfaceImpl(const void* self, REFIID iid, void** out);
    HRESULT GetSurfaceDescImpl(DDSURFACEDESC2* description) const;
    HRESULT GetAttachedSurfaceImpl(const DDSCAPS2* caps, IDirectDrawSurface4** out);
    HRESULT AddAttachedSurfaceImpl(Surface* surface);
    HRESULT DeleteAttachedSurfaceImpl(Surface* surface);
    HRESULT FlipImpl(Surface* target);
    HRESULT GetFlipStatusImpl(DWORD flags);
    HRESULT LockImpl(const RECT* rect, DDSURFACEDESC2* description, DWORD flags);
    HRESULT UnlockImpl();
    HRESULT SetClipperImpl(Clipper* clipper);
    HRESULT SetPaletteImpl(Palette* palette);
    HRESULT SetColorKeyImpl(DWORD flags, const DDCOLORKEY* key);
    HRESULT BltImpl(const RECT* destination, Surface* source, const RECT* sourceRect, DWORD flags,
                    const DDBLTFX* effects);

  protected:
    ~Surface() override;
    void ReleaseResources() override;
    bool OwnedByRoot() const override { return root_ != nullptr; }
    void DetachFromOwner() override;

  private:
    DirectDrawObject* owner_;
    DDSURFACEDESC2 description_;
    FormatInfo format_;
    Surface* root_;                  // null for a root surface
    std::vector<Surface*> members_;  // a root's implicit chain members
    Surface* next_ = nullptr;        // next back buffer or mip level
    Surface* zbuffer_ = nullptr;     // attached z buffer (referenced)
    Palette* palette_ = nullptr;     // referenced
    Clipper* clipper_ = nullptr;     // referenced
    uint8_t* pixels_ = nullptr;
    uint64_t bytes_ = 0;
    int32_t pitch_ = 0;
    uint64_t version_ = 1;
    bool hasColourKey_ = false;
    DDCOLORKEY colourKey_{};
    bool locked_ = false;
    bool lockedForWriting_ = false;
    uint32_t stillDrawing_ = 0;
    std::unique_ptr<TextureCache> textureCache_;
};

class Palette final : public ComObject, public IDirectDrawPalette {
  public:
    Palette(DirectDrawObject* owner, DWORD caps, const PALETTEENTRY* entries);
    DWORD Caps() const { return caps_; }
    DWORD Count() const { return count_; }
    const PALETTEENTRY* Entries() const { return entries_; }
    uint64_t Version() const { return version_; }
    // Entry as ARGB8888: the flags byte is the alpha of a palette with DDPCAPS_ALPHA.
    uint32_t Argb(DWORD index) const;
    HRESULT GetEntriesImpl(DWORD start, DWORD count, PALETTEENTRY* entries) const;
    HRESULT SetEntriesImpl(DWORD start, DWORD count, const PALETTEENTRY* entries);

  protected:
    void DetachFromOwner() override;

  private:
    DirectDrawObject* owner_;
    DWORD caps_;
    DWORD count_;
    PALETTEENTRY entries_[256];
    uint64_t version_ = 1;
};

class Clipper final : public ComObject, public IDirectDrawClipper {
  public:
    explicit Clipper(DirectDrawObject* owner);
    HWND Window() const { return window_; }
    void SetWindow(HWND window) { window_ = window; }

  protected:
    void DetachFromOwner() override;

  private:
    DirectDrawObject* owner_;
    HWND window_ = nullptr;
};

class DirectDrawObject final : public ComObject,
                               public IDirectDraw,
                               public IDirectDraw2,
                               public IDirectDraw4,
                               public IDirect3D3 {
  public:
    DirectDrawObject(const DisplayDriverConfig& driver, const DisplayConfig& display);

    const DisplayDriverConfig& Driver() const { return driver_; }
    HWND CooperativeWindow() const { return window_; }
    // The format and size that mode 0 / the primary surface has now.
    DDPIXELFORMAT DisplayFormat() const;
    void DisplaySize(DWORD* width, DWORD* height) const;
    DWORD FlipStillDrawing() const { return flipStillDrawing_; }

    void Adopt(ComObject* child) { children_.push_back(child); }
    void Forget(ComObject* child);
    void ForgetPrimary(Surface* surface);

    // QueryInterface through any of the four interfaces, which all answer for all four; the
    // calls through the DirectDraw ones are counted (and can be made to fail), through
    // Direct3D not.
    HRESULT QueryInterfaceImpl(const IDirect3D3* self, REFIID iid, void** out);
    HRESULT QueryInterfaceImpl(const void* self, REFIID iid, void** out);
    HRESULT GetCapsImpl(DDCAPS* driverCaps, DDCAPS* emulationCaps);
    HRESULT GetAvailableVidMemImpl(LPDWORD total, LPDWORD free);
    HRESULT EnumDisplayModesImpl(const DDSURFACEDESC2* filter, LPVOID context,
                                 LPDDENUMMODESCALLBACK2 callback);
    HRESULT GetDisplayModeImpl(DDSURFACEDESC2* mode);
    HRESULT SetCooperativeLevelImpl(HWND window, DWORD flags);
    HRESULT SetDisplayModeImpl(DWORD width, DWORD height, DWORD bitCount);
    HRESULT RestoreDisplayModeImpl();
    HRESULT CreateSurfaceImpl(const DDSURFACEDESC2* description, IDirectDrawSurface4** out);
    HRESULT CreatePaletteImpl(DWORD flags, const PALETTEENTRY* entries, IDirectDrawPalette** out);
    HRESULT CreateClipperImpl(IDirectDrawClipper** out);
    HRESULT EnumDevicesImpl(LPD3DENUMDEVICESCALLBACK callback, LPVOID context);
    HRESULT EnumZBufferFormatsImpl(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback,
                                   LPVOID context);

  protected:
    void ReleaseResources() override;

  private:
    HRESULT CreatePrimary(const DDSURFACEDESC2& description, Surface** out);
    HRESULT CreateChainSurface(const DDSURFACEDESC2& description, Surface** out);

    DisplayDriverConfig driver_;
    DDPIXELFORMAT desktopFormat_;
    DWORD desktopWidth_, desktopHeight_;
    DWORD flipStillDrawing_;
    HWND window_ = nullptr;
    bool cooperativeSet_ = false;
    bool exclusive_ = false;
    bool modeSet_ = false;
    DisplayModeConfig mode_{};
    Surface* primary_ = nullptr;
    std::vector<ComObject*> children_;
};

// Decodes the DXT blocks under a rectangle of a compressed surface into ARGB8888 (rows of the
// rectangle's width).
std::vector<uint32_t> DecodeCompressedRect(const Surface& source, const RECT& rect);

// Whether r is a non-empty rectangle lying within bounds.
inline bool RectInside(const RECT& r, const RECT& bounds) {
    return r.left >= bounds.left && r.top >= bounds.top && r.left < r.right && r.top < r.bottom &&
           r.right <= bounds.right && r.bottom <= bounds.bottom;
}

// Draws every device's queued work (d3d_objects.h), then calls the registered flush hook:
// every look at or change of pixels, of a texture's decoding or of what a draw reads, and
// every release of memory a draw may use, comes after it. Called on the program's thread.
void FlushDraws();
// The devices' part of FlushDraws: their queued draws and clears drawn, the queues empty.
void FlushDeviceQueues();

// The object behind an interface pointer (every stood-in object derives from its
// interfaces); the one name for this downcast throughout the platform.
inline Surface* Impl(IDirectDrawSurface4* s) {
    return static_cast<Surface*>(s);
}
inline Palette* Impl(IDirectDrawPalette* p) {
    return static_cast<Palette*>(p);
}
inline Clipper* Impl(IDirectDrawClipper* c) {
    return static_cast<Clipper*>(c);
}

}  // namespace platform
