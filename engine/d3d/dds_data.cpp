// DDS data: texture surfaces written as DDS blocks and read back, and ".dds" files.
#include "engine/d3d/dds_data.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/subsystems.h"
#include "engine/d3d/texture_choice.h"
#include "engine/d3d/texture_formats.h"
#include "platform/base/little_endian.h"

namespace {

// The surface-pointer word of a raster whose mip levels are generated automatically.
constexpr uint32_t kAutoMipmapWord = 1;
// A raster's format byte holds bits 8 to 15 of a format word, so the flags are shifted down by 8
// before they are tested or set there.
constexpr uint8_t kMipmapBit = RasterFormatMipmap >> 8;
constexpr uint8_t kAutoMipmapBit = RasterFormatAutoMipmap >> 8;
// The two caps are dropped or copied together: DriverReadDds clears both when only level 0 is
// kept, and ConvertSurface copies both so that its two surfaces have matching levels.
constexpr DWORD kMipmapCaps = DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
// A file name, its terminating zero included.
constexpr size_t kFileNameCapacity = 256;
constexpr char kFileExtension[] = ".dds";
// Without the terminating zero, so 4: copies that need the zero add 1.
constexpr size_t kFileExtensionLength = sizeof(kFileExtension) - 1;

// One description word in the block and in the surface description.
struct FieldLink {
    uint32_t DdsDescription::*dds;
    // A function and not a second member pointer, because many of the words lie inside nested
    // structures. It yields a writable reference, so one entry serves both directions of the
    // conversion.
    DWORD& (*field)(DDSURFACEDESC2&);
};
using D = DDSURFACEDESC2;
// DriverSurfaceDescFromDds and DriverDdsFromSurfaceDesc both walk this table, so a word added here
// is converted both ways and the two cannot drift apart. dwLinearSize shares its storage with
// lPitch; dwFlags tells which of the two is meant.
constexpr FieldLink kFieldLinks[] = {
    {&DdsDescription::flags, [](D& d) -> DWORD& { return d.dwFlags; }},
    {&DdsDescription::height, [](D& d) -> DWORD& { return d.dwHeight; }},
    {&DdsDescription::width, [](D& d) -> DWORD& { return d.dwWidth; }},
    {&DdsDescription::pitchOrLinearSize, [](D& d) -> DWORD& { return d.dwLinearSize; }},
    {&DdsDescription::depth, [](D& d) -> DWORD& { return d.dwBackBufferCount; }},
    {&DdsDescription::mipMapCount, [](D& d) -> DWORD& { return d.dwMipMapCount; }},
    {&DdsDescription::alphaBitDepth, [](D& d) -> DWORD& { return d.dwAlphaBitDepth; }},
    {&DdsDescription::reserved, [](D& d) -> DWORD& { return d.dwReserved; }},
    {&DdsDescription::destOverlayKeyLow,
     [](D& d) -> DWORD& { return d.ddckCKDestOverlay.dwColorSpaceLowValue; }},
    {&DdsDescription::destOverlayKeyHigh,
     [](D& d) -> DWORD& { return d.ddckCKDestOverlay.dwColorSpaceHighValue; }},
    {&DdsDescription::destBlitKeyLow,
     [](D& d) -> DWORD& { return d.ddckCKDestBlt.dwColorSpaceLowValue; }},
    {&DdsDescription::destBlitKeyHigh,
     [](D& d) -> DWORD& { return d.ddckCKDestBlt.dwColorSpaceHighValue; }},
    {&DdsDescription::sourceOverlayKeyLow,
     [](D& d) -> DWORD& { return d.ddckCKSrcOverlay.dwColorSpaceLowValue; }},
    {&DdsDescription::sourceOverlayKeyHigh,
     [](D& d) -> DWORD& { return d.ddckCKSrcOverlay.dwColorSpaceHighValue; }},
    {&DdsDescription::sourceBlitKeyLow,
     [](D& d) -> DWORD& { return d.ddckCKSrcBlt.dwColorSpaceLowValue; }},
    {&DdsDescription::sourceBlitKeyHigh,
     [](D& d) -> DWORD& { return d.ddckCKSrcBlt.dwColorSpaceHighValue; }},
    {&DdsDescription::pixelFormatSize, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwSize; }},
    {&DdsDescription::pixelFormatFlags, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwFlags; }},
    {&DdsDescription::fourCC, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwFourCC; }},
    {&DdsDescription::bitCount, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwRGBBitCount; }},
    {&DdsDescription::redMask, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwRBitMask; }},
    {&DdsDescription::greenMask, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwGBitMask; }},
    {&DdsDescription::blueMask, [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwBBitMask; }},
    {&DdsDescription::alphaMask,
     [](D& d) -> DWORD& { return d.ddpfPixelFormat.dwRGBAlphaBitMask; }},
    {&DdsDescription::caps, [](D& d) -> DWORD& { return d.ddsCaps.dwCaps; }},
    {&DdsDescription::caps2, [](D& d) -> DWORD& { return d.ddsCaps.dwCaps2; }},
    {&DdsDescription::caps3, [](D& d) -> DWORD& { return d.ddsCaps.dwCaps3; }},
    {&DdsDescription::caps4, [](D& d) -> DWORD& { return d.ddsCaps.dwCaps4; }},
    {&DdsDescription::textureStage, [](D& d) -> DWORD& { return d.dwTextureStage; }},
};
// Every word but the size (the record's own in memory, 124 in the block) and the surface
// pointer's.
static_assert(std::size(kFieldLinks) == DdsDescriptionWordCount - 2);

// A length of 0 succeeds without touching the stream. A length above 32 bits is refused, since the
// cast for StreamWrite would cut it down to a wrong, smaller count.
bool WriteBytes(Stream* stream, const void* bytes, uint64_t length) {
    return length == 0 || (length <= std::numeric_limits<uint32_t>::max() &&
                           StreamWrite(stream, bytes, static_cast<uint32_t>(length)) != nullptr);
}

// Written in parts of at most 256 bytes: 600 zeros go out as 256, 256 and 88. It stops at the
// first failing part, and a length of 0 writes nothing and succeeds.
bool WriteZeros(Stream* stream, uint64_t length) {
    static const uint8_t kZeros[256] = {};
    while (length > 0) {
        const uint64_t part = std::min<uint64_t>(length, sizeof(kZeros));
        if (!WriteBytes(stream, kZeros, part))
            return false;
        length -= part;
    }
    return true;
}

// A short read counts as a failure, so a caller that gets true has the whole buffer filled. A
// length of 0 reads nothing and succeeds.
bool ReadBytes(Stream* stream, void* bytes, uint64_t length) {
    return length == 0 || (length <= std::numeric_limits<uint32_t>::max() &&
                           StreamRead(stream, bytes, static_cast<uint32_t>(length)) == length);
}

// The same rules as WriteBytes for a zero length and for one above 32 bits. A row without padding
// therefore costs no stream call.
bool SkipBytes(Stream* stream, uint64_t length) {
    return length == 0 || (length <= std::numeric_limits<uint32_t>::max() &&
                           StreamSkip(stream, static_cast<uint32_t>(length)) != nullptr);
}

// How a locked level is stored: its linear size, or rows of width x bytes per pixel.
struct StoredLevel {
    uint64_t bytes;
    uint64_t rowBytes;  // 0 for a compressed level
};
// Works from the description a lock filled in, not from the block's header. DriverDdsLength,
// WriteLevel and DriverReadDds all size levels through it, so the length announced, the bytes
// written and the bytes read follow one rule.
StoredLevel StoredLevelOf(const DDSURFACEDESC2& locked) {
    // The flag decides between the two layouts: with it the level is one run of bytes and has no
    // rows to step through.
    if ((locked.dwFlags & DDSD_LINEARSIZE) != 0)
        return {locked.dwLinearSize, 0};
    const uint64_t rowBytes = DdsRowBytes(locked.dwWidth, locked.ddpfPixelFormat.dwRGBBitCount);
    // rowBytes is 64-bit, so the product with the height is formed in 64 bits too.
    return {rowBytes * locked.dwHeight, rowBytes};
}

// The pitch of a locked level; a row takes no more than the pitch of its memory.
uint64_t PitchOf(const DDSURFACEDESC2& locked) {
    // lPitch is signed. A zero or negative pitch becomes 0, and the row loops then take no bytes
    // from memory: writing fills the row with zeros and reading skips it.
    return locked.lPitch > 0 ? static_cast<uint64_t>(locked.lPitch) : 0;
}

// Calls visit on level 0 and each further mip level until it answers false; false then.
template <typename Visit>
bool ForEachLevel(IDirectDrawSurface4* root, Visit visit) {
    // Each level pointer obtained here carries a reference that the loop gives back once the level
    // has been visited. A root without a level 0 answers false and visit is not called.
    IDirectDrawSurface4* level = DriverSurfaceMipLevel(root, 0);
    bool ok = level != nullptr;
    while (level != nullptr) {
        ok = visit(level);
        // The next level is asked for while the current one is still held, because it is found
        // through it. After a failed visit none is fetched, which ends the loop with ok still
        // false.
        IDirectDrawSurface4* next = ok ? DriverSurfaceNextMipLevel(level) : nullptr;
        level->Release();
        level = next;
    }
    return ok;
}

// Locks one level for reading and streams it without the padding that the pitch adds, so the
// stored size does not depend on how this surface was laid out in memory.
bool WriteLevel(Stream* stream, IDirectDrawSurface4* level) {
    DDSURFACEDESC2 locked{};
    const uint8_t* pixels = DriverSurfaceLockRead(level, &locked);
    // A failed lock leaves nothing to unlock, so this return comes before the unlock at the end.
    if (pixels == nullptr)
        return false;
    const StoredLevel stored = StoredLevelOf(locked);
    bool ok = true;
    if (stored.rowBytes == 0) {
        ok = WriteBytes(stream, pixels, stored.bytes);
    } else {
        // Rows wider than the memory's (4-bit levels) end in zeros.
        const uint64_t pitch = PitchOf(locked);
        // No more is taken than the memory row holds. With a stored row of 16 bytes and a pitch of
        // 8, each row gives 8 bytes of pixels and 8 zeros; with a pitch of 32 it gives 16 bytes
        // and no zeros.
        const uint64_t taken = std::min(stored.rowBytes, pitch);
        // A failed write ends the loop through ok and not by a return, so that the unlock below is
        // still reached.
        for (DWORD row = 0; ok && row < locked.dwHeight; ++row) {
            ok = WriteBytes(stream, pixels + row * pitch, taken) &&
                 WriteZeros(stream, stored.rowBytes - taken);
        }
    }
    DriverSurfaceUnlock(level);
    return ok;
}

// Reads a level's stored bytes into its locked memory; false when they are not all there.
bool ReadLevel(Stream* stream, uint8_t* pixels, const DDSURFACEDESC2& locked,
               const StoredLevel& stored) {
    // The counterpart of WriteLevel: a compressed level arrives as one run straight into the
    // locked memory. The caller has compared stored.bytes with what is left and does the
    // unlocking.
    if (stored.rowBytes == 0)
        return ReadBytes(stream, pixels, stored.bytes);
    const uint64_t pitch = PitchOf(locked);
    // The part of a stored row beyond the pitch is skipped, not stored, so the stream stands at
    // the next row's start. With a pitch of 256 and rows of 200 bytes, 200 are read and the last
    // 56 bytes of the memory row are left alone.
    const uint64_t taken = std::min(stored.rowBytes, pitch);
    for (DWORD row = 0; row < locked.dwHeight; ++row) {
        if (!ReadBytes(stream, pixels + row * pitch, taken) ||
            !SkipBytes(stream, stored.rowBytes - taken)) {
            return false;
        }
    }
    return true;
}

// A 4-byte caps word and 4 bytes for each entry: 68 bytes for 16 entries and 1028 for 256. No
// entries means no trailer at all, not even the caps word.
uint64_t PaletteBytes(int32_t entries) {
    return entries != 0 ? 4 + 4 * static_cast<uint64_t>(entries) : 0;
}

// Writes the trailer that ReadPalette takes in. A raster without palette entries adds nothing and
// counts as written, while one that should have a palette but has none attached fails.
bool WritePalette(Stream* stream, Raster* raster) {
    const int32_t entries = DriverRasterPaletteEntries(raster);
    if (entries == 0)
        return true;
    IDirectDrawPalette* palette = DriverRasterExtOf(raster)->palette;
    DWORD caps = 0;
    // This array and the byte buffer below hold 256 entries, so the entry count must not be
    // larger.
    PALETTEENTRY colours[256] = {};
    if (palette == nullptr || palette->GetCaps(&caps) != DD_OK ||
        palette->GetEntries(0, 0, static_cast<DWORD>(entries), colours) != DD_OK) {
        return false;
    }
    uint8_t bytes[4 + 4 * 256];
    // The caps word comes first because ReadPalette passes it to CreatePalette. It is stored low
    // byte first on every machine.
    LittleEndianStore32(bytes, caps);
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t* entry = bytes + 4 + 4 * i;
        entry[0] = colours[i].peRed;
        entry[1] = colours[i].peGreen;
        entry[2] = colours[i].peBlue;
        // The fourth byte carries the entry's flags, not an alpha value, and goes back into the
        // same field on reading.
        entry[3] = colours[i].peFlags;
    }
    return WriteBytes(stream, bytes, PaletteBytes(entries));
}

// The palette trailer read into a new palette attached to the raster's surface.
bool ReadPalette(Stream* stream, Raster* raster, int32_t entries) {
    uint8_t bytes[4 + 4 * 256];
    // The entry count must not be 0 here: nothing would be read then, and the caps word used below
    // would be unset. DriverReadDds calls this only for a nonzero count.
    if (!ReadBytes(stream, bytes, PaletteBytes(entries)))
        return false;
    PALETTEENTRY colours[256] = {};
    for (int32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = bytes + 4 + 4 * i;
        colours[i] = PALETTEENTRY{entry[0], entry[1], entry[2], entry[3]};
    }
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    // The new palette goes directly into the raster's extension, where DriverRasterExtOf finds it
    // again. On failure nothing is undone here; the caller destroys the raster.
    return driverGlobals.directDraw->CreatePalette(LittleEndianLoad32(bytes), colours,
                                                   &ext->palette, nullptr) == DD_OK &&
           ext->surface->SetPalette(ext->palette) == DD_OK;
}

// What a checked description promises the block holds behind its header.
struct DdsContents {
    uint64_t levelZeroBytes;
    uint64_t furtherLevelBytes;
    int32_t paletteEntries;
    // Compared with the bytes available before a surface is made, so a short block is refused
    // early. A 16-entry palette adds 68 bytes to the levels.
    uint64_t Total() const {
        return levelZeroBytes + furtherLevelBytes + PaletteBytes(paletteEntries);
    }
};

uint32_t MaxTextureSide() {
    // Starts at 0, so if the driver leaves it untouched no description passes: CheckDescription
    // refuses sides below 1 and sides above this limit.
    uint32_t side = 0;
    DriverGetMaxTextureSize(&side);
    return side;
}

// Checks a block's description before anything is made from it, and tells what the block
// holds. A FourCC without its flag is not one (DirectDraw ignores the field then).
bool CheckDescription(DDSURFACEDESC2* description, uint32_t code, DdsContents* contents) {
    DDPIXELFORMAT& format = description->ddpfPixelFormat;
    const uint32_t width = description->dwWidth;
    const uint32_t height = description->dwHeight;
    const uint32_t maxSide = MaxTextureSide();
    // The sides are bounded first because the level count and all byte sizes below are worked out
    // from them.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        return false;
    uint32_t blockBytes = 0;
    if ((format.dwFlags & DDPF_FOURCC) != 0) {
        // 0 stands for a FourCC that is not a known DXTn code. Past this branch a nonzero
        // blockBytes also marks the description as compressed.
        blockBytes = static_cast<uint32_t>(DxtBlockBytes(format.dwFourCC));
        // The stated linear size must match the sides exactly. A 64 x 64 DXT1 level has 16 x 16
        // blocks of 8 bytes, so 2048 is the one value accepted.
        if (blockBytes == 0 ||
            description->dwLinearSize != DdsBlockLevelBytes(width, height, blockBytes)) {
            return false;
        }
    } else {
        // Without a FourCC the row size follows from the bit count, so only counts with a known
        // row layout go on.
        switch (format.dwRGBBitCount) {
            case 4:
            case 8:
            case 16:
            case 24:
            case 32:
                break;
            default:
                return false;
        }
    }
    // The count word means something only with its flag. A mipmap surface without the flag is
    // taken to have the full chain; a surface without the mipmap cap may still state a count of 0
    // or 1, but more than 1 contradicts the cap and is refused.
    const bool countGiven = (description->dwFlags & DDSD_MIPMAPCOUNT) != 0;
    uint32_t levels = 1;
    if ((description->ddsCaps.dwCaps & DDSCAPS_MIPMAP) != 0)
        levels = countGiven ? description->dwMipMapCount : DdsMaxLevelCount(width, height);
    else if (countGiven && description->dwMipMapCount > 1)
        return false;
    // A count of 0 given for a mipmap surface ends here, as does a chain longer than the sides can
    // be halved.
    if (levels < 1 || levels > DdsMaxLevelCount(width, height))
        return false;
    // Sizes any level from the level-0 sides, by blocks or by rows, so that level 0 and the
    // further levels are counted by the same rule.
    const auto levelBytes = [&](uint32_t level) {
        const uint32_t w = DdsLevelSide(width, level);
        const uint32_t h = DdsLevelSide(height, level);
        return blockBytes != 0 ? DdsBlockLevelBytes(w, h, blockBytes)
                               : DdsLevelBytes(w, h, format.dwRGBBitCount);
    };
    *contents = DdsContents{levelBytes(0), 0, 0};
    // Kept apart from level 0 because DriverReadDds skips exactly this many bytes when the device
    // keeps only the first level. A single level leaves it 0.
    for (uint32_t level = 1; level < levels; ++level)
        contents->furtherLevelBytes += levelBytes(level);
    // A FourCC code is no format word: only layouts carry the palette bits.
    if (blockBytes == 0 && (code & RasterFormatPal4) != 0)
        contents->paletteEntries = 16;
    else if (blockBytes == 0 && (code & RasterFormatPal8) != 0)
        contents->paletteEntries = 256;
    return true;
}

// The format byte of a kept DXTn surface, whose pixel format then reads as the 16-bit
// layout closest to the FourCC's alpha (the FourCC stays: such a raster cannot be locked).
uint8_t TakeCompressedLayout(DDPIXELFORMAT* format) {
    // DXT1 takes the 1555 layout, whose masks hold 5, 5, 5 and 1 bits. Any other code takes 4444
    // with 4 bits a channel.
    const bool oneBitAlpha = format->dwFourCC == FOURCC_DXT1;
    // Marks the alpha mask set below as valid.
    format->dwFlags |= DDPF_ALPHAPIXELS;
    format->dwRGBBitCount = 16;
    if (oneBitAlpha) {
        format->dwRBitMask = 0x7C00;
        format->dwGBitMask = 0x03E0;
        format->dwBBitMask = 0x001F;
        format->dwRGBAlphaBitMask = 0x8000;
        return RasterFormat1555 >> 8;
    }
    format->dwRBitMask = 0x0F00;
    format->dwGBitMask = 0x00F0;
    format->dwBBitMask = 0x000F;
    format->dwRGBAlphaBitMask = 0xF000;
    return RasterFormat4444 >> 8;
}

// The loaded (compressed) surface blitted level by level into a surface of the matched
// device format, which replaces it.
bool ConvertSurface(Raster* raster, const DDSURFACEDESC2& loadedDescription,
                    const DriverTextureFormat& matched) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    // Starting from the template brings in the pixel format the device offers. Size, levels and
    // colour key are then taken from the loaded surface, as the blits below pair the two level by
    // level.
    DDSURFACEDESC2 description = matched.surfaceTemplate;
    description.ddsCaps.dwCaps = (description.ddsCaps.dwCaps & ~kMipmapCaps) |
                                 (loadedDescription.ddsCaps.dwCaps & kMipmapCaps);
    constexpr DWORD kTakenFlags = DDSD_MIPMAPCOUNT | DDSD_CKSRCBLT;
    // Both flags are cleared before the loaded ones are merged in, so a flag that only the
    // template has does not vouch for a count or key that was not given.
    description.dwFlags =
        (description.dwFlags & ~kTakenFlags) | (loadedDescription.dwFlags & kTakenFlags);
    description.dwMipMapCount = loadedDescription.dwMipMapCount;
    description.ddckCKSrcBlt = loadedDescription.ddckCKSrcBlt;
    description.dwWidth = loadedDescription.dwWidth;
    description.dwHeight = loadedDescription.dwHeight;
    IDirectDrawSurface4* loaded = ext->surface;
    // From here the local pointer holds the loaded surface. Clearing the field keeps a failed
    // creation from leaving the raster with a surface that is released below, which destroying the
    // raster would release again.
    ext->surface = nullptr;
    bool ok = DriverRasterCreateSurface(raster, &description) != 0;
    IDirectDrawSurface4* source = ok ? DriverSurfaceMipLevel(loaded, 0) : nullptr;
    IDirectDrawSurface4* target = ok ? DriverSurfaceMipLevel(ext->surface, 0) : nullptr;
    while (ok && source != nullptr && target != nullptr) {
        ok = target->Blt(nullptr, source, nullptr, DDBLT_WAIT, nullptr) == DD_OK;
        // Both next levels are fetched before the current ones are released, as they are found
        // through them. This happens even after a failed blit, so source and target may hold
        // references when the loop ends.
        IDirectDrawSurface4* nextSource = DriverSurfaceNextMipLevel(source);
        IDirectDrawSurface4* nextTarget = DriverSurfaceNextMipLevel(target);
        source->Release();
        target->Release();
        source = nextSource;
        target = nextTarget;
    }
    // Gives back whatever the loop still held, and the loaded surface on success and failure
    // alike. The new surface stays with the raster.
    for (IDirectDrawSurface4* left : {source, target, loaded}) {
        if (left != nullptr)
            left->Release();
    }
    return ok;
}

// Lets a failing reader destroy the raster and return null in one statement, so a refused block
// leaves no raster behind.
Raster* Refuse(Raster* raster) {
    RasterDestroy(raster);
    return nullptr;
}

// Handed through the image search as its context. The raster stays null until a candidate has been
// read, which is how DriverReadDdsFile tells success.
struct FileSearch {
    Raster* raster;
};

// One candidate of the search path (the path element and the name): reads
// "<candidate>.dds" when it exists; 0 stops the search.
int32_t ReadCandidate(char* candidate, void* context) {
    const size_t length = std::strlen(candidate);
    // Room is needed for the extension and the zero: 251 characters still fit, as 251 + 4 + 1 is
    // 256, while 252 do not. A longer candidate is passed over and the search goes on.
    if (length + kFileExtensionLength >= kFileNameCapacity)
        return 1;
    char fileName[kFileNameCapacity];
    std::memcpy(fileName, candidate, length);
    std::memcpy(fileName + length, kFileExtension, kFileExtensionLength + 1);
    if (EngineGetFileFunctions()->exists(fileName) == 0)
        return 1;
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessRead, fileName);
    if (stream == nullptr)
        return 1;
    auto* search = static_cast<FileSearch*>(context);
    // A length of 0 means the block has no enclosing chunk and may run to the end of the stream.
    search->raster = DriverReadDds(stream, 0);
    StreamClose(stream, nullptr);
    // A file that exists but does not hold a readable block does not end the search; a later
    // folder may still supply the texture. The stream is closed in both cases.
    return search->raster != nullptr ? 0 : 1;
}

}  // namespace

DDSURFACEDESC2 DriverSurfaceDescFromDds(const DdsDescription& dds) {
    DDSURFACEDESC2 description{};
    // DirectDraw expects the size of the structure in memory here, so the block's own size word is
    // not copied. The surface pointer stays null from the zero initialisation.
    description.dwSize = sizeof(description);
    for (const FieldLink& link : kFieldLinks)
        link.field(description) = dds.*link.dds;
    return description;
}

DdsDescription DriverDdsFromSurfaceDesc(const DDSURFACEDESC2& description, uint32_t surfaceWord) {
    // The table's accessors take a writable description, so a copy is read through them and the
    // caller's stays const.
    DDSURFACEDESC2 copy = description;
    DdsDescription dds{};
    // A fixed value and not the structure's size, since the in-memory structure holds a pointer
    // whose width depends on the platform.
    dds.size = DdsDescriptionBytes;
    for (const FieldLink& link : kFieldLinks)
        dds.*link.dds = link.field(copy);
    dds.surfaceWord = surfaceWord;
    return dds;
}

uint64_t DriverDdsLength(Raster* raster) {
    IDirectDrawSurface4* surface = DriverRasterExtOf(raster)->surface;
    if (surface == nullptr)
        return 0;
    uint64_t length = DdsHeaderBytes;
    // The visitor answers true even when a lock fails, so the walk goes on to the levels behind
    // it.
    ForEachLevel(surface, [&](IDirectDrawSurface4* level) {
        DDSURFACEDESC2 locked{};
        if (DriverSurfaceLockRead(level, &locked) != nullptr) {
            length += StoredLevelOf(locked).bytes;
            DriverSurfaceUnlock(level);
        }
        return true;
    });
    return length + PaletteBytes(DriverRasterPaletteEntries(raster));
}

// Writes header, levels from 0 down, then the palette, the order in which DriverReadDds expects
// them. A failure stops at that step, and bytes already written stay in the stream.
Raster* DriverWriteDds(Stream* stream, Raster* raster) {
    IDirectDrawSurface4* surface = DriverRasterExtOf(raster)->surface;
    DDSURFACEDESC2 description{};
    // DirectDraw checks this size, so it must be set before the description is asked for.
    description.dwSize = sizeof(description);
    if (surface == nullptr || surface->GetSurfaceDesc(&description) != DD_OK)
        return nullptr;
    // The pitch belongs to this surface's memory, while stored rows are written without its
    // padding.
    description.dwFlags &= ~DDSD_PITCH;
    // These caps tell how this surface is held, not what the picture is. DriverReadDds sets the
    // texture and management caps again for its own surface.
    description.ddsCaps.dwCaps &= ~(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
    description.ddsCaps.dwCaps2 &= ~DDSCAPS2_TEXTUREMANAGE;
    // The automatic mipmap mark has no place in the surface description, so it travels in the
    // surface-pointer word, where DriverReadDds looks for it.
    const uint32_t surfaceWord = (raster->format & kAutoMipmapBit) != 0 ? kAutoMipmapWord : 0;
    uint8_t header[DdsHeaderBytes];
    DdsEncodeHeader(DriverDdsFromSurfaceDesc(description, surfaceWord), header);
    if (!WriteBytes(stream, header, sizeof(header)) ||
        !ForEachLevel(surface,
                      [stream](IDirectDrawSurface4* level) { return WriteLevel(stream, level); }) ||
        !WritePalette(stream, raster)) {
        return nullptr;
    }
    return raster;
}

// Works in stages: header and checks, choice of device format, an empty raster with its surface,
// then levels, conversion and palette. Before the raster exists a failure just returns null;
// afterwards it goes through Refuse.
Raster* DriverReadDds(Stream* stream, uint32_t expectedLength) {
    // Nothing is read past the chunk, not even the header.
    if (expectedLength != 0 && expectedLength < DdsHeaderBytes)
        return nullptr;
    uint8_t header[DdsHeaderBytes];
    DdsDescription dds{};
    if (!ReadBytes(stream, header, sizeof(header)) || !DdsDecodeHeader(header, &dds))
        return nullptr;
    // Counts the bytes behind the header. With no chunk length the limit starts at the largest
    // 64-bit value, and the stream's own remaining length lowers it when the stream can tell.
    uint64_t available = expectedLength != 0 ? expectedLength - DdsHeaderBytes
                                             : std::numeric_limits<uint64_t>::max();
    uint64_t remaining = 0;
    if (StreamGetRemaining(stream, &remaining))
        available = std::min(available, remaining);

    DDSURFACEDESC2 description = DriverSurfaceDescFromDds(dds);
    DDPIXELFORMAT& format = description.ddpfPixelFormat;
    // Clearing an unflagged code lets the later steps test dwFourCC alone to know whether the
    // block is compressed.
    if ((format.dwFlags & DDPF_FOURCC) == 0)
        format.dwFourCC = 0;
    const uint32_t code = DriverClassifyPixelFormat(&format);
    DdsContents contents{};
    if (!CheckDescription(&description, code, &contents) || contents.Total() > available)
        return nullptr;
    // A device that cannot filter between levels keeps level 0; the others are skipped.
    const bool keepLevels = DriverHasMipFilter();
    // This comes after CheckDescription on purpose: contents still counts the dropped levels,
    // which must be skipped in the stream later on.
    if (!keepLevels) {
        description.dwFlags &= ~DDSD_MIPMAPCOUNT;
        description.ddsCaps.dwCaps &= ~kMipmapCaps;
        description.dwMipMapCount = 0;
    }
    // DirectDraw heeds only the fields whose flags are set, so the ones the new surface depends on
    // are marked whatever the block said.
    description.dwFlags |= DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    description.ddsCaps.dwCaps |= DDSCAPS_TEXTURE;
    description.ddsCaps.dwCaps2 |= DDSCAPS2_TEXTUREMANAGE;
    // The device's own format, or the one a DXTn block is decompressed into.
    const DriverTextureFormat* element = DriverFindTextureFormat(code);
    const DriverTextureFormat* matched =
        element == nullptr ? DriverMatchCompressedFormat(&description) : nullptr;
    // Uncompressed layouts that the device does not offer end here, because
    // DriverMatchCompressedFormat answers null without a FourCC.
    if (element == nullptr && matched == nullptr)
        return nullptr;

    // Made without size or pixels, because its surface is to come from the block's description and
    // not from a raster format.
    Raster* raster = RasterCreate(0, 0, 0, RasterTypeTexture | RasterDontAllocate);
    if (raster == nullptr)
        return nullptr;
    if (DriverRasterCreateSurface(raster, &description) == 0)
        return Refuse(raster);
    // From here on destroying the raster releases its surface.
    raster->flags &= static_cast<uint8_t>(~RasterDontAllocate);
    raster->width = static_cast<int32_t>(description.dwWidth);
    raster->height = static_cast<int32_t>(description.dwHeight);
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    DDPIXELFORMAT& rasterFormat = ext->pixelFormat->format;
    if (element != nullptr)
        rasterFormat = element->surfaceTemplate.ddpfPixelFormat;
    // The raster's copy of the pixel format is rewritten for a compressed block, while description
    // keeps the block's own. Otherwise the format byte is the high byte of the classified code.
    uint8_t formatByte = format.dwFourCC != 0 ? TakeCompressedLayout(&rasterFormat)
                                              : static_cast<uint8_t>(code >> 8);
    raster->depth = static_cast<int32_t>(rasterFormat.dwRGBBitCount);
    uint8_t mipBits = 0;
    // Tests the adjusted description, so a raster reduced to level 0 carries neither mip bit, even
    // when the block asks for automatic levels.
    if ((description.ddsCaps.dwCaps & DDSCAPS_MIPMAP) != 0) {
        mipBits = kMipmapBit;
        if (dds.surfaceWord == kAutoMipmapWord)
            mipBits |= kAutoMipmapBit;
    }
    raster->format = formatByte | mipBits;

    // Bytes taken behind the header. Each step compares its size with available - used before
    // adding to it, so the subtraction does not wrap in a read that goes on.
    uint64_t used = 0;
    const bool levelsRead = ForEachLevel(ext->surface, [&](IDirectDrawSurface4* level) {
        DDSURFACEDESC2 locked{};
        uint8_t* pixels = DriverSurfaceLockWrite(level, &locked);
        if (pixels == nullptr)
            return false;
        const StoredLevel stored = StoredLevelOf(locked);
        // The size comes from the surface actually created, which may lay out a level differently
        // from the header's sums, so it is checked again before any byte is read.
        const bool ok = stored.bytes != 0 && stored.bytes <= available - used &&
                        ReadLevel(stream, pixels, locked, stored);
        // Unlocked before the result is returned, so a level that could not be read does not stay
        // locked when the raster is destroyed.
        DriverSurfaceUnlock(level);
        used += stored.bytes;
        return ok;
    });
    if (!levelsRead)
        return Refuse(raster);
    // The palette lies behind all levels, so the unread ones are passed over to bring the stream
    // to it.
    if (!keepLevels) {
        if (!SkipBytes(stream, contents.furtherLevelBytes))
            return Refuse(raster);
        used += contents.furtherLevelBytes;
    }
    // The blits need a filled source, so this waits until the levels are read. The mip bits are
    // put back because the format byte is replaced as a whole.
    if (matched != nullptr) {
        if (!ConvertSurface(raster, description, *matched))
            return Refuse(raster);
        raster->format = static_cast<uint8_t>(matched->code >> 8) | mipBits;
    }
    if (const int32_t entries = DriverRasterPaletteEntries(raster)) {
        // The entry count is the raster's own, so its trailer is checked once more against what is
        // left.
        if (PaletteBytes(entries) > available - used || !ReadPalette(stream, raster, entries))
            return Refuse(raster);
        used += PaletteBytes(entries);
    }
    if (DriverRasterQueryTexture(raster) == 0)
        return Refuse(raster);
    DriverTexChainAdd(raster);
    const uint64_t read = DdsHeaderBytes + used;
    // Leaves the stream at the end of the chunk even when the block is shorter: 16 bytes unused
    // are 16 bytes skipped. With a length of 0 the comparison is false and the stream stays right
    // behind the block.
    if (read < expectedLength && !SkipBytes(stream, expectedLength - read))
        return Refuse(raster);
    return raster;
}

// Walks the device's formats once. If they have 0, 1 and 4 alpha bits in that order, DXT1 returns
// the second at once, while DXT5 wants 8, finds no exact match and gets the third.
DriverTextureFormat* DriverMatchCompressedFormat(const DDSURFACEDESC2* description) {
    const DWORD fourCC = description != nullptr ? description->ddpfPixelFormat.dwFourCC : 0;
    if (fourCC == 0)
        return nullptr;
    int32_t wanted = 1;
    if (fourCC == FOURCC_DXT2 || fourCC == FOURCC_DXT3)
        wanted = 4;
    else if (fourCC == FOURCC_DXT4 || fourCC == FOURCC_DXT5)
        wanted = 8;
    DriverTextureFormat* best = nullptr;
    // Below any bit count, so a format without alpha can still be chosen when nothing better
    // follows.
    int32_t bestAlpha = -1;
    for (DriverTextureFormat* element = driverGlobals.textureFormats; element != nullptr;
         element = element->next) {
        const DDPIXELFORMAT& format = element->surfaceTemplate.ddpfPixelFormat;
        // Counts the bits set in each mask, so channel order and position do not matter. Formats
        // with coarser colour are passed over even if their alpha would fit.
        if (std::popcount(format.dwRBitMask) < 4 || std::popcount(format.dwGBitMask) < 4 ||
            std::popcount(format.dwBBitMask) < 4) {
            continue;
        }
        const int32_t alpha = std::popcount(format.dwRGBAlphaBitMask);
        if (alpha == wanted)
            return element;
        // Strictly greater, so among formats with equal alpha the first in the list is kept.
        if (alpha > bestAlpha) {
            best = element;
            bestAlpha = alpha;
        }
    }
    return best;
}

int32_t DriverIsCompressedFormatSupported() {
    constexpr DWORD kDxtPrefix = MakeFourCC('D', 'X', 'T', 0);
    for (const DriverTextureFormat* element = driverGlobals.textureFormats; element != nullptr;
         element = element->next) {
        const DDPIXELFORMAT& format = element->surfaceTemplate.ddpfPixelFormat;
        // The first character of a FourCC is its lowest byte, so the mask drops the fourth one and
        // any DXT digit matches.
        if ((format.dwFlags & DDPF_FOURCC) != 0 && (format.dwFourCC & 0x00FFFFFF) == kDxtPrefix)
            return 1;
    }
    return 0;
}

Texture* DriverReadDdsFile(const char* name, const char* maskName) {
    if (name == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    // Checks the bare name before any folder is searched. ReadCandidate repeats the check, since a
    // folder in front makes the path longer.
    if (std::strlen(name) + kFileExtensionLength >= kFileNameCapacity)
        return nullptr;
    FileSearch search{nullptr};
    ImageSearchPath(name, static_cast<int32_t>(kFileExtensionLength), ReadCandidate, &search);
    if (search.raster == nullptr)
        return nullptr;
    // Until the texture exists the raster belongs to this function and is destroyed here on
    // failure. Afterwards a failure destroys the texture instead.
    Texture* texture = TextureCreate(search.raster);
    if (texture == nullptr) {
        RasterDestroy(search.raster);
        return nullptr;
    }
    if (TextureSetName(texture, name) == nullptr ||
        TextureSetMaskName(texture, maskName != nullptr ? maskName : "") == nullptr) {
        TextureDestroy(texture);
        return nullptr;
    }
    return texture;
}
