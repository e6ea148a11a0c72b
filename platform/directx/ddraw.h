// The DirectDraw 4 subset the driver calls: the DirectDraw object, surfaces of every kind,
// palettes, clippers, blits, flip chains and presentation. Flags that land in DDS data keep
// the public DDS values; every other constant is ours.
//
// Surfaces are plain memory: Lock gives the pixel address and the pitch, rows are 16-byte
// multiples, 4-bit surfaces hold the first pixel of a byte in its low nibble, compressed
// (DXTn) surfaces are rows of 4x4 blocks.
#pragma once

#include <cstdint>

#include "platform/raster/dxt.h"
#include "platform/win32/com.h"
#include "platform/win32/win32.h"

// Results.
constexpr HRESULT DD_OK = 0;
// This is a success code, not a failure: a test for failed results lets it through, so it has to
// be compared by name.
constexpr HRESULT DD_FALSE = S_FALSE;
// Puts the code into the low 16 bits under a fixed failure prefix: 130 is 0x82 and gives
// 0x88760082. The code must stay below 65536, or its upper bits would merge into the prefix.
constexpr HRESULT MakeDDResult(uint32_t code) {
    return static_cast<HRESULT>(0x88760000u | code);
}
// The next four are other names for general COM results and compare equal to them. A switch
// therefore cannot have a case for both DDERR_INVALIDPARAMS and E_INVALIDARG.
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
// The numbers from here on are decimal. To recognise one in a log, convert it:
// DDERR_NOTPALETTIZED, 590, is 0x24E and appears as 0x8876024E.
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDDResult(130);
constexpr HRESULT DDERR_INVALIDRECT = MakeDDResult(150);
constexpr HRESULT DDERR_INVALIDCAPS = MakeDDResult(100);
constexpr HRESULT DDERR_INVALIDMODE = MakeDDResult(120);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDDResult(145);
constexpr HRESULT DDERR_NOCOLORKEY = MakeDDResult(215);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDDResult(212);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MakeDDResult(225);
constexpr HRESULT DDERR_NOCLIPLIST = MakeDDResult(205);
constexpr HRESULT DDERR_NOPALETTEATTACHED = MakeDDResult(575);
constexpr HRESULT DDERR_NOTFLIPPABLE = MakeDDResult(300);
constexpr HRESULT DDERR_NOTFOUND = MakeDDResult(260);
constexpr HRESULT DDERR_NOTLOCKED = MakeDDResult(584);
constexpr HRESULT DDERR_NOTPALETTIZED = MakeDDResult(590);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MakeDDResult(564);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = MakeDDResult(410);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = MakeDDResult(110);
constexpr HRESULT DDERR_SURFACENOTATTACHED = MakeDDResult(440);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDDResult(430);
constexpr HRESULT DDERR_SURFACELOST = MakeDDResult(450);
constexpr HRESULT DDERR_WASSTILLDRAWING = MakeDDResult(540);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MakeDDResult(561);

// Enumeration callbacks return these.
constexpr HRESULT DDENUMRET_CANCEL = 0;
// The enumerations in ddraw.cpp test only for DDENUMRET_CANCEL, so any non-zero result continues
// in the same way as this one.
constexpr HRESULT DDENUMRET_OK = 1;

// FourCC codes: the first character in the lowest byte.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    // The letters D, X, T, 1 are 0x44, 0x58, 0x54 and 0x31, which makes 0x31545844.
    return DxtFourCC(a, b, c, d);
}
// These reuse the decoder's own constants. ClassifyFormat passes dwFourCC straight to
// DxtBlockBytes, so both sides have to agree on the values.
constexpr DWORD FOURCC_DXT1 = kDxt1;
constexpr DWORD FOURCC_DXT2 = kDxt2;
constexpr DWORD FOURCC_DXT3 = kDxt3;
constexpr DWORD FOURCC_DXT4 = kDxt4;
constexpr DWORD FOURCC_DXT5 = kDxt5;

// Surface-description flags (DDS values).
constexpr DWORD DDSD_CAPS = 0x00000001;
// Each flag says that the matching field of DDSURFACEDESC2 holds a value. The mode descriptions
// set height, width, pitch and pixel format, which together make 0x100E.
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;
// This and DDSD_PITCH describe the same union in DDSURFACEDESC2, so a description should carry one
// or the other and not both.
constexpr DWORD DDSD_LINEARSIZE = 0x00080000;
constexpr DWORD DDSD_TEXTURESTAGE = 0x00100000;
constexpr DWORD DDSD_DEPTH = 0x00800000;

// Pixel-format flags (DDS values).
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
// This marks a format of alpha alone and is not the same as DDPF_ALPHAPIXELS, which adds alpha to
// a colour format. ClassifyFormat does not test it, so with no other flag such a format is left
// unclassified.
constexpr DWORD DDPF_ALPHA = 0x00000002;
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x00000010;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
// For colour with alpha, DDPF_ALPHAPIXELS must be set too, giving 0x41. With 0x40 alone the alpha
// mask is ignored.
constexpr DWORD DDPF_RGB = 0x00000040;
constexpr DWORD DDPF_COMPRESSED = 0x00000080;
constexpr DWORD DDPF_RGBTOYUV = 0x00000100;
constexpr DWORD DDPF_YUV = 0x00000200;
constexpr DWORD DDPF_ZBUFFER = 0x00000400;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x00000800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x00001000;
constexpr DWORD DDPF_ZPIXELS = 0x00002000;
// ClassifyFormat does not look at this flag: a depth format that carries it is judged by
// DDPF_ZBUFFER and its bit count as usual.
constexpr DWORD DDPF_STENCILBUFFER = 0x00004000;
constexpr DWORD DDPF_ALPHAPREMULT = 0x00008000;
constexpr DWORD DDPF_LUMINANCE = 0x00020000;

// Surface capabilities (DDS values).
constexpr DWORD DDSCAPS_ALPHA = 0x00000002;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;
constexpr DWORD DDSCAPS_PALETTE = 0x00000100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_VISIBLE = 0x00008000;
constexpr DWORD DDSCAPS_WRITEONLY = 0x00010000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x00020000;
constexpr DWORD DDSCAPS_OWNDC = 0x00040000;
// A mipmapped texture in a DDS file combines this with DDSCAPS_COMPLEX and DDSCAPS_TEXTURE, which
// makes 0x401008.
constexpr DWORD DDSCAPS_MIPMAP = 0x00400000;
constexpr DWORD DDSCAPS_ALLOCONLOAD = 0x04000000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
// The DDSCAPS2 values belong in dwCaps2 and overlap those of dwCaps. 0x10 means texture management
// here but DDSCAPS_FLIP there, and 0x200 is a cube map here but the primary surface there.
constexpr DWORD DDSCAPS2_TEXTUREMANAGE = 0x00000010;
constexpr DWORD DDSCAPS2_CUBEMAP = 0x00000200;
constexpr DWORD DDSCAPS2_MIPMAPSUBLEVEL = 0x00010000;

// Cooperative levels.
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
// SetCooperativeLevel wants either this flag or the exclusive and fullscreen pair. It does not
// test the remaining flags, so 0x408 is handled just like 0x08.
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;
constexpr DWORD DDSCL_FPUSETUP = 0x00000800;
constexpr DWORD DDSCL_FPUPRESERVE = 0x00001000;

// Blt.
constexpr DWORD DDBLT_ASYNC = 0x00000200;
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DDFX = 0x00000800;
constexpr DWORD DDBLT_KEYDEST = 0x00002000;
constexpr DWORD DDBLT_KEYDESTOVERRIDE = 0x00004000;
constexpr DWORD DDBLT_KEYSRC = 0x00008000;
constexpr DWORD DDBLT_KEYSRCOVERRIDE = 0x00010000;
constexpr DWORD DDBLT_ROP = 0x00020000;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;
constexpr DWORD DDBLT_DONOTWAIT = 0x08000000;

// Flip and flip status.
constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDFLIP_NOVSYNC = 0x00000008;
constexpr DWORD DDGFS_CANFLIP = 0x00000001;
constexpr DWORD DDGFS_ISFLIPDONE = 0x00000002;

// Lock.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x00000800;

// Colour keys.
constexpr DWORD DDCKEY_COLORSPACE = 0x00000001;
constexpr DWORD DDCKEY_DESTBLT = 0x00000002;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x00000004;
// Of the colour-key abilities, GetCaps reports this one alone.
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;
constexpr DWORD DDCKEY_SRCOVERLAY = 0x00000010;

// Palettes.
constexpr DWORD DDPCAPS_4BIT = 0x00000001;
constexpr DWORD DDPCAPS_8BITENTRIES = 0x00000002;
constexpr DWORD DDPCAPS_8BIT = 0x00000004;
constexpr DWORD DDPCAPS_PRIMARYSURFACE = 0x00000010;
// CreatePalette does not ask for this flag: an 8-bit palette has 256 entries with or without it.
constexpr DWORD DDPCAPS_ALLOW256 = 0x00000040;
constexpr DWORD DDPCAPS_ALPHA = 0x00000400;

// Render bit depths.
constexpr DWORD DDBD_8 = 0x00000800;
// The values fall as the depth rises, so they are to be tested as bits and not compared by size.
constexpr DWORD DDBD_16 = 0x00000400;
constexpr DWORD DDBD_24 = 0x00000200;
constexpr DWORD DDBD_32 = 0x00000100;

// Capabilities of GetCaps.
constexpr DWORD DDCAPS_3D = 0x00000001;
// GetCaps reports all six of these together, which makes 0x14400241.
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_COLORKEY = 0x00400000;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_BLTDEPTHFILL = 0x10000000;

// A key is a range that includes both ends; for a single colour both values are the same.
struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};

// For z formats dwRGBBitCount is the depth and dwGBitMask the z mask.
struct DDPIXELFORMAT {
    // The eight 4-byte fields make 32 bytes, the size a DDS file states for its pixel format.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    // This counts the whole pixel, with alpha and unused bits: 8-8-8 colour stored in four bytes
    // has 32 here, not 24.
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};

// The one-word form is what IDirectDraw2 takes, while IDirectDraw4 uses the four-word DDSCAPS2.
// The two are separate types and cannot be passed for each other.
struct DDSCAPS {
    DWORD dwCaps;
};

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

// The fields in the order of the DDS description (offsets there are 32-bit figures: the
// pixel address is a 4-byte word in files and a pointer here).
struct DDSURFACEDESC2 {
    // Do not copy a file header over this structure. In a DDS file it takes 124 bytes, but with
    // 8-byte pointers lpSurface moves from offset 36 to 40 and the whole grows to 136, shifting
    // all the fields after it.
    DWORD dwSize;
    DWORD dwFlags;
    // Height comes before width, as in the file, which is easy to get wrong when the fields are
    // filled by position.
    DWORD dwHeight;
    DWORD dwWidth;
    // Both names share one 4-byte slot, and dwFlags tells which reading applies.
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    DWORD dwBackBufferCount;
    DWORD dwMipMapCount;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    void* lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
};
using LPDDSURFACEDESC2 = DDSURFACEDESC2*;

// GetCaps starts from a zeroed structure, so dwCaps2 and dwFXCaps, which it does not set, read as
// zero.
struct DDCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwPalCaps;
    // These are byte counts in 32 bits, so less than 4 GB can be expressed.
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DDSCAPS ddsCaps;
};

// The flags of the blit decide which fields matter. The two colour keys here serve the override
// flags, which use them in place of the keys stored in the surfaces.
struct DDBLTFX {
    DWORD dwSize;
    DWORD dwFillColor;  // raw pixel value of a colour fill
    DWORD dwFillDepth;  // depth value of a depth fill
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};

// In memory the entry begins with red, so on a little-endian machine it reads as a word with blue
// above red. It cannot be reinterpreted as an ARGB value; Palette::Argb does the reordering.
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;  // the alpha of the entry in a palette made with DDPCAPS_ALPHA
};

class IDirectDrawSurface4;
class IDirectDrawPalette;
class IDirectDrawClipper;
namespace platform {
// The interfaces below need only the names of these classes, as template arguments for ComUnknown.
// Their definitions stay out of this header, so users do not depend on them.
class DirectDrawObject;
class Surface;
class Palette;
class Clipper;
}  // namespace platform

using LPDDENUMCALLBACKA = BOOL (*)(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context);
using LPDDENUMMODESCALLBACK2 = HRESULT (*)(DDSURFACEDESC2* mode, LPVOID context);

// ComUnknown takes the ids as template arguments, so every translation unit must name the same
// object; that is why they are declared extern and defined once.
extern const IID IID_IDirectDraw;
extern const IID IID_IDirectDraw2;
extern const IID IID_IDirectDraw4;
extern const IID IID_IDirectDrawSurface4;
extern const IID IID_IDirectDrawPalette;
extern const IID IID_IDirectDrawClipper;

// This is the type DirectDrawCreate hands out, and it adds no methods of its own. A caller uses
// QueryInterface to get from here to IDirectDraw2, IDirectDraw4 or IDirect3D3, all views of the
// same object.
class IDirectDraw : public ComUnknown<IDirectDraw, IID_IDirectDraw, platform::DirectDrawObject> {
  protected:
    IDirectDraw() = default;
    // Being protected, the constructor and destructor keep callers from creating an interface by
    // itself or deleting one through its pointer; lifetime is a matter of reference counts. The
    // other interfaces do the same.
    ~IDirectDraw() = default;
};

class IDirectDraw2 : public ComUnknown<IDirectDraw2, IID_IDirectDraw2, platform::DirectDrawObject> {
  public:
    HRESULT GetAvailableVidMem(DDSCAPS* caps, LPDWORD total, LPDWORD free);

  protected:
    IDirectDraw2() = default;
    ~IDirectDraw2() = default;
};

// The methods are not declared virtual: each is defined directly and casts this to
// DirectDrawObject. An instance that is not part of such an object would make that cast invalid.
class IDirectDraw4 : public ComUnknown<IDirectDraw4, IID_IDirectDraw4, platform::DirectDrawObject> {
  public:
    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps);
    HRESULT GetAvailableVidMem(DDSCAPS2* caps, LPDWORD total, LPDWORD free);
    HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, LPVOID context,
                             LPDDENUMMODESCALLBACK2 callback);
    HRESULT GetDisplayMode(DDSURFACEDESC2* mode);
    // This comes before SetDisplayMode, which returns DDERR_NOEXCLUSIVEMODE until an exclusive
    // level has been accepted. Going back to the normal level also restores the display mode.
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitCount, DWORD refreshRate,
                           DWORD flags);
    HRESULT RestoreDisplayMode();
    HRESULT RestoreAllSurfaces();
    // For this and the next two methods outer must be null, as aggregation is not supported. The
    // output pointer is set to null first, so it can be tested after a failure.
    HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface4** out, IUnknown* outer);
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer);
    HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out,
                          IUnknown* outer);

  protected:
    IDirectDraw4() = default;
    ~IDirectDraw4() = default;
};

class IDirectDrawSurface4
    : public ComUnknown<IDirectDrawSurface4, IID_IDirectDrawSurface4, platform::Surface> {
  public:
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* description);
    HRESULT GetPixelFormat(DDPIXELFORMAT* format);
    HRESULT GetCaps(DDSCAPS2* caps);
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface4** out);
    HRESULT AddAttachedSurface(IDirectDrawSurface4* surface);
    HRESULT DeleteAttachedSurface(DWORD flags, IDirectDrawSurface4* surface);
    HRESULT Flip(IDirectDrawSurface4* target, DWORD flags);
    HRESULT GetFlipStatus(DWORD flags);
    HRESULT Blt(RECT* destination, IDirectDrawSurface4* source, RECT* sourceRect, DWORD flags,
                DDBLTFX* effects);
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* description, DWORD flags, HANDLE event);
    HRESULT Unlock(RECT* rect);
    HRESULT SetClipper(IDirectDrawClipper* clipper);
    HRESULT GetClipper(IDirectDrawClipper** out);
    HRESULT SetPalette(IDirectDrawPalette* palette);
    HRESULT GetPalette(IDirectDrawPalette** out);
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key);
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key);
    HRESULT IsLost();
    HRESULT Restore();

  protected:
    IDirectDrawSurface4() = default;
    ~IDirectDrawSurface4() = default;
};
using LPDIRECTDRAWSURFACE4 = IDirectDrawSurface4*;

class IDirectDrawPalette
    : public ComUnknown<IDirectDrawPalette, IID_IDirectDrawPalette, platform::Palette> {
  public:
    HRESULT GetCaps(LPDWORD caps);
    // The range must lie wholly inside the palette, here and in SetEntries; one that runs past the
    // end is refused as a whole and nothing is copied.
    HRESULT GetEntries(DWORD flags, DWORD start, DWORD count, PALETTEENTRY* entries);
    HRESULT SetEntries(DWORD flags, DWORD start, DWORD count, PALETTEENTRY* entries);

  protected:
    IDirectDrawPalette() = default;
    ~IDirectDrawPalette() = default;
};

class IDirectDrawClipper
    : public ComUnknown<IDirectDrawClipper, IID_IDirectDrawClipper, platform::Clipper> {
  public:
    HRESULT SetHWnd(DWORD flags, HWND window);
    HRESULT GetHWnd(HWND* window);

  protected:
    IDirectDrawClipper() = default;
    ~IDirectDrawClipper() = default;
};

// The id and the strings passed to the callback live only until it returns, so it must copy what
// it wants to keep.
HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, LPVOID context);
// guid null: the primary display driver.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown* outer);

// For the rasterizer: the memory of a surface level, without locking it. Valid until the
// surface is locked by someone else, flipped, or released.
struct SurfaceMemory {
    uint8_t* pixels;
    // Step from row to row by this and not by the width: 10 pixels of 16 bits fill 20 bytes, but
    // the row takes 32 because rows are multiples of 16. For DXTn a row is a row of blocks, so a
    // height of 64 has 16 of them.
    int32_t pitch;
    uint32_t width;
    uint32_t height;
    DDPIXELFORMAT format;
    // Keep the value next to a converted copy and compare for equality to see if the copy is
    // stale. Drawing by the rasterizer does not change it, so a surface that is also a render
    // target needs its own tracking.
    uint64_t version;  // changes with every write that does not go through the rasterizer
};
bool SurfaceGetMemory(IDirectDrawSurface4* surface, SurfaceMemory* memory);

// A rasterizer that queues or bins work registers this: every Lock, Blt, Flip, palette and
// colour-key change, and every surface release first calls it, so they see every earlier
// draw completed.
using DrawFlushHook = void (*)(void* context);
// The context is passed back to the hook, so it must stay valid while the hook is registered.
// Palette changes and the teardown of a DirectDraw object flush without asking if anything is
// queued, so the hook has to cope with having no work.
void SetDrawFlushHook(DrawFlushHook hook, void* context);
