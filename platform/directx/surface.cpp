// Surfaces: creation and validation of every kind, descriptions, locks, attachments,
// palettes, colour keys, clippers, flip chains and presentation.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/base/out_of_memory.h"
#include "platform/directx/ddraw_objects.h"
#include "platform/directx/texture_cache.h"
#include "platform/win32/platform_state.h"

namespace platform {
namespace {

// Builds surfaces, hands out their memory and shows the front one in a window. CreateSurfaceImpl
// checks a description and builds a root Surface with its back buffers or mip levels, linked by
// next_ and listed in the root's members_, and the root ends them again in ReleaseResources. Most
// interface methods go through GuardedCall to an Impl method, which does the checks and changes
// the state. Before pixels change hands or a palette or key is replaced, FlushDraws lets queued
// drawing finish on the old state; Touch then marks the surface as changed for copies decoded from
// it.
DrawFlushHook g_flushHook = nullptr;
void* g_flushContext = nullptr;

// Allocate and ReleaseResources must name the same alignment: memory from an aligned operator
// new[] has to go back through the matching operator delete[].
constexpr std::align_val_t kPixelAlignment{64};
// Rows of uncompressed surfaces are padded to a multiple of this many bytes, so code that walks
// rows must step by the pitch and not by width times pixel size.
constexpr int32_t kRowAlignment = 16;

// Pitch and size of one level.
uint64_t LevelBytes(const FormatInfo& format, DWORD width, DWORD height, int32_t* pitch) {
    if (format.kind == FormatKind::Compressed) {
        // Sizes round up to whole 4 by 4 blocks, at least one each way. A 5 by 4 level with 8-byte
        // blocks has 2 by 1 blocks, so pitch and size are both 16. The pitch spans a row of blocks
        // here, not a row of pixels.
        uint64_t blocksWide = std::max<uint64_t>(1, (uint64_t{width} + 3) / 4);
        uint64_t blocksHigh = std::max<uint64_t>(1, (uint64_t{height} + 3) / 4);
        *pitch = static_cast<int32_t>(blocksWide * static_cast<uint64_t>(format.blockBytes));
        return blocksWide * blocksHigh * static_cast<uint64_t>(format.blockBytes);
    }
    // Bits round up to whole bytes before the row is padded. Five 4-bit pixels are 20 bits, so 3
    // bytes and a pitch of 16; five 32-bit pixels are 20 bytes and a pitch of 32.
    uint64_t rowBytes = (uint64_t{width} * static_cast<uint64_t>(format.bitsPerPixel) + 7) / 8;
    rowBytes = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    *pitch = static_cast<int32_t>(rowBytes);
    return rowBytes * height;
}

// Halves the longer side until it reaches 1 and counts the full size as a level: 8 by 4 goes 8, 4,
// 2, 1 and gives 4.
DWORD MaxMipLevels(DWORD width, DWORD height) {
    DWORD side = std::max(width, height);
    DWORD levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

}  // namespace

// Device queues go first, then the hook if one is set. Code about to free, swap or expose pixels
// calls this beforehand, or queued draws would run against memory that has moved or gone.
void FlushDraws() {
    FlushDeviceQueues();
    if (g_flushHook != nullptr) {
        g_flushHook(g_flushContext);
    }
}

// A null root makes this surface a root itself; back buffers and mip levels name theirs. The base
// gets 1 for a root and 0 for a member, whose life hangs on its root.
Surface::Surface(DirectDrawObject* owner, const DDSURFACEDESC2& description,
                 const FormatInfo& format, Surface* root)
    : ComObject(PlatformObjectKind::Surface, root != nullptr ? 0 : 1),
      owner_(owner),
      description_(description),
      format_(format),
      root_(root) {
    // No address is kept in the stored description; LockImpl puts one into the caller's copy only.
    description_.lpSurface = nullptr;
}

Surface::~Surface() = default;

// Works out pitch and size afresh, whatever the description claimed, and takes zeroed memory. On
// failure pixels_ is null and bytes_ is unchanged, and the creator has to release the root.
bool Surface::Allocate() {
    uint64_t bytes = LevelBytes(format_, description_.dwWidth, description_.dwHeight, &pitch_);
    // Pitch and linear size share storage in DDSURFACEDESC2, so just one of their two flags is set
    // again below.
    description_.dwFlags &= ~(DDSD_PITCH | DDSD_LINEARSIZE | DDSD_LPSURFACE);
    if (format_.kind == FormatKind::Compressed) {
        description_.dwFlags |= DDSD_LINEARSIZE;
        description_.dwLinearSize = static_cast<DWORD>(bytes);
    } else {
        description_.dwFlags |= DDSD_PITCH;
        description_.lPitch = pitch_;
    }
    // With nothrow a shortage comes back as null, which the creators turn into DDERR_OUTOFMEMORY.
    pixels_ = static_cast<uint8_t*>(::operator new[](bytes, kPixelAlignment, std::nothrow));
    if (pixels_ == nullptr) {
        OutOfMemoryNote("a surface", bytes);
        return false;
    }
    std::memset(pixels_, 0, bytes);
    bytes_ = bytes;
    return true;
}

// Takes no reference: the root ends its members itself in ReleaseResources.
void Surface::AddMember(Surface* member) {
    members_.push_back(member);
}

// SetColorKeyImpl uses this too, so that the field, the flag and the description stay in step
// wherever a key is set.
void Surface::SetColourKeyAtCreation(const DDCOLORKEY& key) {
    hasColourKey_ = true;
    colourKey_ = key;
    description_.dwFlags |= DDSD_CKSRCBLT;
    description_.ddckCKSrcBlt = key;
}

// Only the pointers change places, so both surfaces must agree in size, pitch and format. Flip
// chains do, because CreatePrimary builds each back buffer from the front's description.
void Surface::SwapMemory(Surface* other) {
    std::swap(pixels_, other->pixels_);
}

// Queued draws are finished while the pixels still exist. Each pointer is emptied as it is given
// up, so a second run finds nothing left to free.
void Surface::ReleaseResources() {
    FlushDraws();
    if (pixels_ != nullptr) {
        ::operator delete[](pixels_, kPixelAlignment);
        pixels_ = nullptr;
    }
    bytes_ = 0;
    locked_ = false;
    textureCache_.reset();
    if (zbuffer_ != nullptr) {
        // The field is cleared before the reference is dropped, so nothing that runs inside
        // ReleaseObject can find the old pointer here. Palette and clipper go the same way.
        std::exchange(zbuffer_, nullptr)->ReleaseObject();
    }
    if (palette_ != nullptr) {
        std::exchange(palette_, nullptr)->ReleaseObject();
    }
    if (clipper_ != nullptr) {
        std::exchange(clipper_, nullptr)->ReleaseObject();
    }
    // Back buffers and mip levels live and die with their root.
    for (Surface* member : members_) {
        member->Kill();
    }
    members_.clear();
    next_ = nullptr;
}

// The owner is told only while it is alive. ForgetPrimary is called for every surface, not just
// the primary; CreatePrimary refuses a new primary as long as primary_ is set.
void Surface::DetachFromOwner() {
    if (owner_->Alive()) {
        owner_->Forget(this);
        owner_->ForgetPrimary(this);
    }
}

// Shows the pixels as they stand. A surface without memory, or in a format other than 16-bit or
// 32-bit RGB, is passed over without an error.
void Surface::Present() {
    if (pixels_ == nullptr || format_.kind != FormatKind::Rgb ||
        (format_.bitsPerPixel != 16 && format_.bitsPerPixel != 32)) {
        return;
    }
    // The clipper's window wins. The cooperative window serves when there is no clipper or the
    // clipper has no window, and with neither FindWindow is given null.
    HWND window = clipper_ != nullptr ? clipper_->Window() : nullptr;
    if (window == nullptr && owner_->Alive()) {
        window = owner_->CooperativeWindow();
    }
    PresentImage image;
    image.pixels = pixels_;
    image.pitch = pitch_;
    image.width = description_.dwWidth;
    image.height = description_.dwHeight;
    image.bitCount = static_cast<uint32_t>(format_.bitsPerPixel);
    image.redMask = format_.layout.red.mask;
    image.greenMask = format_.layout.green.mask;
    image.blueMask = format_.layout.blue.mask;
    PresentFrame(FindWindow(window), image);
}

// The full structure is written whatever dwSize the caller filled in, so the caller must supply a
// complete DDSURFACEDESC2.
HRESULT Surface::GetSurfaceDescImpl(DDSURFACEDESC2* description) const {
    if (description == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *description = description_;
    description->dwSize = sizeof(DDSURFACEDESC2);
    description->lpSurface = nullptr;
    return DD_OK;
}

HRESULT Surface::GetAttachedSurfaceImpl(const DDSCAPS2* caps, IDirectDrawSurface4** out) {
    if (caps == nullptr || out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    // The next surface in the chain is tried before the z buffer, and the first one holding all
    // requested bits of dwCaps and dwCaps2 wins. Asking for no bits thus gives the next surface,
    // if it is alive. The caller must release the reference added here.
    for (Surface* candidate : {next_, zbuffer_}) {
        if (candidate == nullptr || !candidate->Alive()) {
            continue;
        }
        const DDSCAPS2& has = candidate->description_.ddsCaps;
        if ((has.dwCaps & caps->dwCaps) == caps->dwCaps &&
            (has.dwCaps2 & caps->dwCaps2) == caps->dwCaps2) {
            candidate->AddRefObject();
            *out = candidate;
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

HRESULT Surface::AddAttachedSurfaceImpl(Surface* surface) {
    if (surface == nullptr || surface == this) {
        return DDERR_INVALIDPARAMS;
    }
    if (!surface->Alive()) {
        return DDERR_SURFACELOST;
    }
    if (surface == zbuffer_) {
        return DDERR_SURFACEALREADYATTACHED;
    }
    // Only a z buffer at least as large as this surface can be attached, one at a time.
    if (zbuffer_ != nullptr || surface->format_.kind != FormatKind::Depth ||
        surface->Width() < Width() || surface->Height() < Height()) {
        return DDERR_CANNOTATTACHSURFACE;
    }
    // This reference keeps the z buffer alive until DeleteAttachedSurfaceImpl or ReleaseResources
    // gives it up.
    surface->AddRefObject();
    zbuffer_ = surface;
    return DD_OK;
}

HRESULT Surface::DeleteAttachedSurfaceImpl(Surface* surface) {
    // Null stands for whichever z buffer is attached. Back buffers and mip levels do not count as
    // attached here and cannot be removed.
    if (zbuffer_ == nullptr || (surface != nullptr && surface != zbuffer_)) {
        return DDERR_SURFACENOTATTACHED;
    }
    std::exchange(zbuffer_, nullptr)->ReleaseObject();
    return DD_OK;
}

// Moves memory between surfaces while the objects stay put, so a caller's pointer to the front
// remains the front. All refusals come before the first swap, so a refused flip leaves the chain
// as it was.
HRESULT Surface::FlipImpl(Surface* target) {
    if (!IsFlipChain() || root_ != nullptr) {
        return DDERR_NOTFLIPPABLE;
    }
    std::vector<Surface*> chain{this};
    chain.insert(chain.end(), members_.begin(), members_.end());
    // One locked surface blocks the whole chain, because the address its holder was given would
    // end up belonging to another surface.
    for (Surface* s : chain) {
        if (s->locked_) {
            return DDERR_SURFACEBUSY;
        }
    }
    if (target != nullptr &&
        std::find(members_.begin(), members_.end(), target) == members_.end()) {
        return DDERR_INVALIDPARAMS;
    }
    FlushDraws();
    // With a named back buffer, only that one and the front trade memory; the others keep theirs.
    if (target != nullptr) {
        SwapMemory(target);
    } else {
        // Front takes the first back buffer's memory, each back buffer the next one's, the
        // last back buffer the old front's.
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            // If front, first and second back buffer hold A, B, C, the first swap gives B, A, C
            // and the second B, C, A.
            chain[i]->SwapMemory(chain[i + 1]);
        }
    }
    // The whole chain is marked, even back buffers that a targeted flip left alone.
    for (Surface* s : chain) {
        s->Touch();
    }
    // The number of later status polls that will still report the flip as running; zero when the
    // owner is gone.
    stillDrawing_ = owner_->Alive() ? owner_->FlipStillDrawing() : 0;
    Present();
    return DD_OK;
}

// Each poll that finds the counter above zero takes one off: a count of 2 answers
// DDERR_WASSTILLDRAWING twice, then DD_OK. Both flags share this counter, and it sits on the
// front, so polls through a back buffer use it up as well.
HRESULT Surface::GetFlipStatusImpl(DWORD flags) {
    if (flags != DDGFS_CANFLIP && flags != DDGFS_ISFLIPDONE) {
        return DDERR_INVALIDPARAMS;
    }
    Surface* front = Root();
    if (!front->IsFlipChain()) {
        return DDERR_NOTFLIPPABLE;
    }
    if (front->stillDrawing_ > 0) {
        --front->stillDrawing_;
        return DDERR_WASSTILLDRAWING;
    }
    return DD_OK;
}

HRESULT Surface::LockImpl(const RECT* rect, DDSURFACEDESC2* description, DWORD flags) {
    if (description == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // Draws still queued must land first, or the caller would read pixels without them and have
    // its own writes drawn over.
    FlushDraws();
    if (locked_) {
        return DDERR_SURFACEBUSY;
    }
    size_t offset = 0;
    if (rect != nullptr) {
        // Single pixels of a compressed surface have no address of their own, so it can only be
        // locked whole.
        if (format_.kind == FormatKind::Compressed) {
            return DDERR_INVALIDPARAMS;
        }
        if (!RectInside(*rect,
                        RECT{0, 0, static_cast<LONG>(Width()), static_cast<LONG>(Height())})) {
            return DDERR_INVALIDRECT;
        }
        // At 16 bits and a pitch of 1280, left 3 and top 2 give 2 * 1280 + 3 * 16 / 8 = 2566.
        // RectInside has to pass first, since a negative edge would turn into a huge size_t.
        offset = static_cast<size_t>(rect->top) * static_cast<size_t>(pitch_) +
                 static_cast<size_t>(rect->left) * static_cast<size_t>(format_.bitsPerPixel) / 8;
    }
    locked_ = true;
    // Kept for UnlockImpl, which is given no flags of its own.
    lockedForWriting_ = (flags & DDLOCK_READONLY) == 0;
    *description = description_;
    description->dwSize = sizeof(DDSURFACEDESC2);
    description->dwFlags |= DDSD_LPSURFACE;
    description->lpSurface = pixels_ + offset;
    return DD_OK;
}

HRESULT Surface::UnlockImpl() {
    if (!locked_) {
        return DDERR_NOTLOCKED;
    }
    locked_ = false;
    // A read-only lock leaves the version alone, so copies decoded from this surface still stand
    // and nothing is presented again.
    if (lockedForWriting_) {
        Touch();
        // Writing straight into the primary involves no flip, so the result is shown here.
        if (IsPrimary()) {
            Present();
        }
    }
    return DD_OK;
}

HRESULT Surface::SetClipperImpl(Clipper* clipper) {
    if (clipper != nullptr && !clipper->Alive()) {
        return DDERR_INVALIDOBJECT;
    }
    // The new reference is taken before the old one is dropped, so setting the clipper that is
    // already attached cannot destroy it in between. SetPaletteImpl keeps the same order.
    if (clipper != nullptr) {
        clipper->AddRefObject();
    }
    if (clipper_ != nullptr) {
        clipper_->ReleaseObject();
    }
    clipper_ = clipper;
    return DD_OK;
}

HRESULT Surface::SetPaletteImpl(Palette* palette) {
    if (palette != nullptr) {
        if (!palette->Alive()) {
            return DDERR_INVALIDOBJECT;
        }
        if (format_.kind != FormatKind::Palette4 && format_.kind != FormatKind::Palette8) {
            return DDERR_NOTPALETTIZED;
        }
        // A 4-bit surface takes a palette of exactly 16 entries, and an 8-bit surface refuses one
        // of that count.
        if ((format_.kind == FormatKind::Palette4) != (palette->Count() == 16)) {
            return DDERR_INVALIDPIXELFORMAT;
        }
    }
    // Draws queued so far still belong to the old palette, so they finish before it is replaced.
    FlushDraws();
    if (palette != nullptr) {
        palette->AddRefObject();
    }
    if (palette_ != nullptr) {
        palette_->ReleaseObject();
    }
    palette_ = palette;
    Touch();
    return DD_OK;
}

// Only a source key is kept; further flags next to DDCKEY_SRCBLT have no effect. A null key
// removes the current one.
HRESULT Surface::SetColorKeyImpl(DWORD flags, const DDCOLORKEY* key) {
    if ((flags & DDCKEY_SRCBLT) == 0) {
        return DDERR_UNSUPPORTED;
    }
    FlushDraws();
    if (key == nullptr) {
        hasColourKey_ = false;
        description_.dwFlags &= ~DDSD_CKSRCBLT;
        description_.ddckCKSrcBlt = DDCOLORKEY{};
    } else {
        SetColourKeyAtCreation(*key);
    }
    Touch();
    return DD_OK;
}

// Creation. A description without a pixel format means the display's format; every
// description is checked (sizes, formats, mip counts, total size) so that DDS data and
// other outside descriptions fail cleanly. Flag and capability bits that are not understood
// are kept as given.
HRESULT DirectDrawObject::CreateSurfaceImpl(const DDSURFACEDESC2* description,
                                            IDirectDrawSurface4** out) {
    if (description == nullptr || out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    // The cooperative level has to be set before a surface of any kind can be made.
    if (!cooperativeSet_) {
        return DDERR_NOCOOPERATIVELEVELSET;
    }
    DDSURFACEDESC2 d = *description;
    d.dwSize = sizeof(DDSURFACEDESC2);
    d.lpSurface = nullptr;  // a DDS description may carry a word here: never an address
    // Without DDSD_CAPS the caps field carries no meaning, so it is cleared before it can choose
    // the path below.
    if ((d.dwFlags & DDSD_CAPS) == 0) {
        d.ddsCaps = DDSCAPS2{};
    }
    Surface* surface = nullptr;
    HRESULT result = (d.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0
                         ? CreatePrimary(d, &surface)
                         : CreateChainSurface(d, &surface);
    if (result == DD_OK) {
        *out = surface;
    }
    return result;
}

HRESULT DirectDrawObject::CreatePrimary(const DDSURFACEDESC2& description, Surface** out) {
    DDSURFACEDESC2 d = description;
    DWORD caps = d.ddsCaps.dwCaps;
    // The primary takes size and format from the display, so a description that brings its own is
    // refused.
    if ((d.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) != 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (primary_ != nullptr) {
        return DDERR_PRIMARYSURFACEALREADYEXISTS;
    }
    DWORD backBuffers = 0;
    if ((caps & DDSCAPS_FLIP) != 0) {
        // A flip chain needs exclusive mode with a display mode set, and a complex surface with 1
        // to 3 back buffers. Without DDSCAPS_FLIP the back buffer count is not looked at.
        if (!exclusive_ || !modeSet_) {
            return DDERR_NOEXCLUSIVEMODE;
        }
        if ((caps & DDSCAPS_COMPLEX) == 0 || (d.dwFlags & DDSD_BACKBUFFERCOUNT) == 0 ||
            d.dwBackBufferCount < 1 || d.dwBackBufferCount > 3) {
            return DDERR_INVALIDPARAMS;
        }
        backBuffers = d.dwBackBufferCount;
    }
    DWORD width = 0, height = 0;
    DisplaySize(&width, &height);
    d.dwFlags |= DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddpfPixelFormat = DisplayFormat();
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    FormatInfo format = ClassifyFormat(d.ddpfPixelFormat);
    if (format.kind != FormatKind::Rgb) {
        return DDERR_INVALIDPIXELFORMAT;
    }
    d.ddsCaps.dwCaps |= DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    if (backBuffers > 0) {
        d.ddsCaps.dwCaps |= DDSCAPS_FRONTBUFFER;
    }
    Surface* front = new Surface(this, d, format, nullptr);
    bool ok = front->Allocate();
    Surface* previous = front;
    for (DWORD i = 0; ok && i < backBuffers; ++i) {
        // Starting from the front's description gives the equal size and format that SwapMemory
        // depends on; only caps and back buffer count differ.
        DDSURFACEDESC2 back = d;
        back.dwFlags &= ~DDSD_BACKBUFFERCOUNT;
        back.dwBackBufferCount = 0;
        back.ddsCaps.dwCaps &= ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE);
        back.ddsCaps.dwCaps |= DDSCAPS_BACKBUFFER;
        Surface* member = new Surface(this, back, format, front);
        // Listed before its memory is requested, so that a member whose allocation fails is still
        // ended with the front.
        front->AddMember(member);
        ok = member->Allocate();
        previous->SetNext(member);
        previous = member;
    }
    if (!ok) {
        front->ReleaseObject();
        return DDERR_OUTOFMEMORY;
    }
    if (backBuffers > 0) {
        // Closes the ring: the last back buffer leads back to the front. A walk along Next must
        // therefore stop on meeting the front again, as the loop below does.
        previous->SetNext(front);
    }
    Adopt(front);
    for (Surface* s = front->Next(); s != nullptr && s != front; s = s->Next()) {
        Adopt(s);
    }
    primary_ = front;
    *out = front;
    return DD_OK;
}

HRESULT DirectDrawObject::CreateChainSurface(const DDSURFACEDESC2& description, Surface** out) {
    DDSURFACEDESC2 d = description;
    DWORD caps = d.ddsCaps.dwCaps;
    // Flip chains come from CreatePrimary alone, so their caps are refused on this path.
    if ((caps & (DDSCAPS_FLIP | DDSCAPS_BACKBUFFER | DDSCAPS_FRONTBUFFER)) != 0) {
        return DDERR_INVALIDCAPS;
    }
    if ((d.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || d.dwWidth < 1 ||
        d.dwHeight < 1 || d.dwWidth > kMaxSurfaceSide || d.dwHeight > kMaxSurfaceSide) {
        return DDERR_INVALIDPARAMS;
    }
    bool zbuffer = (caps & DDSCAPS_ZBUFFER) != 0;
    if ((d.dwFlags & DDSD_PIXELFORMAT) == 0) {
        d.ddpfPixelFormat = zbuffer ? PixelFormatZ(16) : DisplayFormat();
        d.dwFlags |= DDSD_PIXELFORMAT;
    }
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    FormatInfo format = ClassifyFormat(d.ddpfPixelFormat);
    // The z buffer cap and a depth format must come together or not at all, and a surface for a 3D
    // device must be RGB or depth.
    if (format.kind == FormatKind::Invalid || zbuffer != (format.kind == FormatKind::Depth) ||
        ((caps & DDSCAPS_3DDEVICE) != 0 && format.kind != FormatKind::Rgb &&
         format.kind != FormatKind::Depth)) {
        return DDERR_INVALIDPARAMS;
    }
    DWORD maxLevels = MaxMipLevels(d.dwWidth, d.dwHeight);
    DWORD levels = 1;
    if ((caps & DDSCAPS_MIPMAP) != 0) {
        // Without a stated count the chain runs all the way down to 1 by 1. An 8 by 4 surface may
        // have 1 to 4 levels.
        levels = (d.dwFlags & DDSD_MIPMAPCOUNT) != 0 ? d.dwMipMapCount : maxLevels;
        if (levels < 1 || levels > maxLevels) {
            return DDERR_INVALIDPARAMS;
        }
        d.dwFlags |= DDSD_MIPMAPCOUNT;
        d.dwMipMapCount = levels;
    } else if ((d.dwFlags & DDSD_MIPMAPCOUNT) != 0 && d.dwMipMapCount > 1) {
        return DDERR_INVALIDPARAMS;
    }
    // The whole chain is added up before anything is allocated, so an oversized request costs no
    // memory. For 8 by 4 the levels are 8 by 4, 4 by 2, 2 by 1 and 1 by 1, the shorter side being
    // held at 1.
    uint64_t total = 0;
    for (DWORD i = 0; i < levels; ++i) {
        int32_t pitch = 0;
        total += LevelBytes(format, std::max<DWORD>(1, d.dwWidth >> i),
                            std::max<DWORD>(1, d.dwHeight >> i), &pitch);
    }
    if (total > kMaxSurfaceBytes) {
        return DDERR_OUTOFMEMORY;
    }
    d.dwFlags |= DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    // A surface that names no memory kind and is not texture managed is reported as local video
    // memory. This is only a label: Allocate gets the pixels the same way for all.
    if ((caps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY)) == 0 &&
        (d.ddsCaps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE) == 0) {
        d.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    }
    // The flag comes off here and returns through SetColourKeyAtCreation once all levels exist, so
    // each level gets key and flag together.
    bool keyed = (d.dwFlags & DDSD_CKSRCBLT) != 0;
    d.dwFlags &= ~DDSD_CKSRCBLT;
    Surface* root = new Surface(this, d, format, nullptr);
    bool ok = root->Allocate();
    Surface* previous = root;
    for (DWORD i = 1; ok && i < levels; ++i) {
        DDSURFACEDESC2 level = d;
        level.dwWidth = std::max<DWORD>(1, d.dwWidth >> i);
        level.dwHeight = std::max<DWORD>(1, d.dwHeight >> i);
        // Counts the levels from this one down: with 4 in all, the root says 4 and the others 3, 2
        // and 1.
        level.dwMipMapCount = levels - i;
        level.ddsCaps.dwCaps2 |= DDSCAPS2_MIPMAPSUBLEVEL;
        Surface* member = new Surface(this, level, format, root);
        root->AddMember(member);
        ok = member->Allocate();
        previous->SetNext(member);
        previous = member;
    }
    if (!ok) {
        root->ReleaseObject();
        return DDERR_OUTOFMEMORY;
    }
    // Unlike a flip chain this one is open: the last level has no next surface, which ends the
    // walk.
    for (Surface* s = root; s != nullptr; s = s->Next()) {
        if (keyed) {
            s->SetColourKeyAtCreation(description.ddckCKSrcBlt);
        }
        Adopt(s);
    }
    *out = root;
    return DD_OK;
}

// The two interfaces are separate bases of one object, so each static_cast yields the address that
// fits the one asked for. The texture interface is given only for a live texture.
HRESULT Surface::QueryInterfaceImpl(const void* /*self*/, REFIID iid, void** out) {
    return GuardedCall(PlatformCall::SurfaceQueryInterface, [&]() -> HRESULT {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (iid == IID_IDirectDrawSurface4) {
            *out = static_cast<IDirectDrawSurface4*>(this);
        } else if (iid == IID_IDirect3DTexture2 && IsTexture() && Alive()) {
            *out = static_cast<IDirect3DTexture2*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRefObject();
        return S_OK;
    });
}

}  // namespace platform

using namespace platform;

template class ComUnknown<IDirectDrawSurface4, IID_IDirectDrawSurface4, Surface>;
template class ComUnknown<IDirect3DTexture2, IID_IDirect3DTexture2, Surface>;

// Gives access without a lock. The address holds only until the next flip of the chain or the end
// of the surface, as either takes the pixels away. On false, memory is left unwritten.
bool SurfaceGetMemory(IDirectDrawSurface4* surface, SurfaceMemory* memory) {
    Surface* s = static_cast<Surface*>(surface);
    if (s == nullptr || memory == nullptr || !s->Alive() || s->Pixels() == nullptr) {
        return false;
    }
    FlushDraws();  // the caller reads or writes the memory as it stands
    memory->pixels = s->Pixels();
    memory->pitch = s->Pitch();
    memory->width = s->Width();
    memory->height = s->Height();
    memory->format = s->Description().ddpfPixelFormat;
    memory->version = s->Version();
    return true;
}

// The context is kept as a bare pointer and passed at each flush, so it must stay valid until the
// hook is replaced. A null hook leaves just the device queues to flush.
void SetDrawFlushHook(DrawFlushHook hook, void* context) {
    g_flushHook = hook;
    g_flushContext = context;
}

HRESULT IDirectDrawSurface4::GetSurfaceDesc(DDSURFACEDESC2* description) {
    return GuardedCall(PlatformCall::SurfaceGetSurfaceDesc, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->GetSurfaceDescImpl(description); });
}

// Answers from the stored description, which ReleaseResources leaves in place; GetCaps does the
// same.
HRESULT IDirectDrawSurface4::GetPixelFormat(DDPIXELFORMAT* format) {
    if (format == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *format = Impl(this)->Description().ddpfPixelFormat;
    return DD_OK;
}

HRESULT IDirectDrawSurface4::GetCaps(DDSCAPS2* caps) {
    if (caps == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *caps = Impl(this)->Description().ddsCaps;
    return DD_OK;
}

HRESULT IDirectDrawSurface4::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface4** out) {
    // Cleared ahead of the guard, so the caller finds null even if GetAttachedSurfaceImpl is not
    // reached.
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::SurfaceGetAttachedSurface, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->GetAttachedSurfaceImpl(caps, out); });
}

HRESULT IDirectDrawSurface4::AddAttachedSurface(IDirectDrawSurface4* surface) {
    return GuardedCall(
        PlatformCall::SurfaceAddAttachedSurface, Impl(this), DDERR_SURFACELOST,
        [&]() -> HRESULT { return Impl(this)->AddAttachedSurfaceImpl(Impl(surface)); });
}

HRESULT IDirectDrawSurface4::DeleteAttachedSurface(DWORD, IDirectDrawSurface4* surface) {
    return GuardedCall(
        PlatformCall::SurfaceDeleteAttachedSurface, Impl(this), DDERR_SURFACELOST,
        [&]() -> HRESULT { return Impl(this)->DeleteAttachedSurfaceImpl(Impl(surface)); });
}

HRESULT IDirectDrawSurface4::Flip(IDirectDrawSurface4* target, DWORD flags) {
    const HRESULT result =
        GuardedCall(PlatformCall::SurfaceFlip, Impl(this), DDERR_SURFACELOST,
                    [&]() -> HRESULT { return Impl(this)->FlipImpl(Impl(target)); });
    // Logged after the call so that the entry carries the result, failures included. The flags go
    // into the log only; FlipImpl takes just the target.
    DrawLogEntry entry{};
    entry.call = PlatformCall::SurfaceFlip;
    entry.target = reinterpret_cast<uintptr_t>(this);
    entry.source = reinterpret_cast<uintptr_t>(target);
    entry.flags = flags;
    entry.result = result;
    DrawLogAppend(entry);
    return result;
}

HRESULT IDirectDrawSurface4::GetFlipStatus(DWORD flags) {
    return GuardedCall(PlatformCall::SurfaceGetFlipStatus, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->GetFlipStatusImpl(flags); });
}

HRESULT IDirectDrawSurface4::Lock(RECT* rect, DDSURFACEDESC2* description, DWORD flags, HANDLE) {
    return GuardedCall(PlatformCall::SurfaceLock, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->LockImpl(rect, description, flags); });
}

// The rectangle is ignored, because a surface has one lock at a time and this ends it.
HRESULT IDirectDrawSurface4::Unlock(RECT*) {
    return GuardedCall(PlatformCall::SurfaceUnlock, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->UnlockImpl(); });
}

HRESULT IDirectDrawSurface4::SetClipper(IDirectDrawClipper* clipper) {
    return GuardedCall(PlatformCall::SurfaceSetClipper, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->SetClipperImpl(Impl(clipper)); });
}

HRESULT IDirectDrawSurface4::GetClipper(IDirectDrawClipper** out) {
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // With no clipper the caller gets null and DDERR_NOCLIPLIST; otherwise it gets a reference of
    // its own to release. GetPalette follows the same pattern.
    Clipper* clipper = Impl(this)->AttachedClipper();
    *out = clipper;
    if (clipper == nullptr) {
        return DDERR_NOCLIPLIST;
    }
    clipper->AddRefObject();
    return DD_OK;
}

HRESULT IDirectDrawSurface4::SetPalette(IDirectDrawPalette* palette) {
    return GuardedCall(PlatformCall::SurfaceSetPalette, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->SetPaletteImpl(Impl(palette)); });
}

HRESULT IDirectDrawSurface4::GetPalette(IDirectDrawPalette** out) {
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    Palette* palette = Impl(this)->AttachedPalette();
    *out = palette;
    if (palette == nullptr) {
        return DDERR_NOPALETTEATTACHED;
    }
    palette->AddRefObject();
    return DD_OK;
}

HRESULT IDirectDrawSurface4::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    return GuardedCall(PlatformCall::SurfaceSetColorKey, Impl(this), DDERR_SURFACELOST,
                       [&]() -> HRESULT { return Impl(this)->SetColorKeyImpl(flags, key); });
}

HRESULT IDirectDrawSurface4::GetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (key == nullptr || (flags & DDCKEY_SRCBLT) == 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (!Impl(this)->HasColourKey()) {
        return DDERR_NOCOLORKEY;
    }
    *key = Impl(this)->ColourKey();
    return DD_OK;
}

HRESULT IDirectDrawSurface4::IsLost() {
    return Impl(this)->Alive() ? DD_OK : DDERR_SURFACELOST;
}
// A live surface keeps its memory, so there is nothing to bring back and the answer matches
// IsLost.
HRESULT IDirectDrawSurface4::Restore() {
    return Impl(this)->Alive() ? DD_OK : DDERR_SURFACELOST;
}

HRESULT IDirectDrawSurface4::Blt(RECT* destination, IDirectDrawSurface4* source, RECT* sourceRect,
                                 DWORD flags, DDBLTFX* effects) {
    return GuardedCall(PlatformCall::SurfaceBlt, Impl(this), DDERR_SURFACELOST, [&]() -> HRESULT {
        return Impl(this)->BltImpl(destination, Impl(source), sourceRect, flags, effects);
    });
}
