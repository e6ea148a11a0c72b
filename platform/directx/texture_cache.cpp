// Decoding texture levels into ARGB8888 with key bits.
#include "platform/directx/texture_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/out_of_memory.h"
#include "platform/directx/ddraw_objects.h"

namespace platform {
namespace {

bool Sampleable(const FormatInfo& format) {
    switch (format.kind) {
        case FormatKind::Rgb:
        case FormatKind::Palette4:
        case FormatKind::Palette8:
        case FormatKind::Compressed:
            return true;
        default:
            return false;
    }
}

// Raw texel value (a palette index for palettised formats) at (x, y).
uint32_t RawTexel(const Surface& s, uint32_t x, uint32_t y) {
    const uint8_t* row = s.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(s.Pitch());
    const FormatInfo& f = s.Format();
    if (f.kind == FormatKind::Palette4) {
        uint8_t byte = row[x / 2];
        return (x & 1) == 0 ? (byte & 0x0F) : (byte >> 4);  // first pixel in the low nibble
    }
    int bytes = f.bitsPerPixel / 8;
    return ReadRawPixel(row + static_cast<size_t>(x) * static_cast<size_t>(bytes), bytes);
}

// Bytes of one row of texels of an uncompressed surface.
size_t RowBytes(const Surface& s) {
    return (static_cast<size_t>(s.Width()) * static_cast<size_t>(s.Format().bitsPerPixel) + 7) / 8;
}

bool SameChannels(const PixelLayout& a, const PixelLayout& b) {
    return a.bitCount == b.bitCount && a.red.mask == b.red.mask && a.green.mask == b.green.mask &&
           a.blue.mask == b.blue.mask && a.alpha.mask == b.alpha.mask;
}

// True when the surface's texels are byte for byte the raw copy.
bool SameRaw(const Surface& s, const std::vector<uint8_t>& raw) {
    const size_t rowBytes = RowBytes(s);
    if (raw.size() != rowBytes * s.Height()) {
        return false;
    }
    for (uint32_t y = 0; y < s.Height(); ++y) {
        if (std::memcmp(s.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(s.Pitch()),
                        raw.data() + y * rowBytes, rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

const RasterTexture* TextureCache::Refresh(Surface* root) {
    try {
        return RefreshLevels(root);
    } catch (const std::bad_alloc&) {
        // A decoding cut short is made again at the next refresh; the caller's draw fails.
        if (const std::unique_ptr<TextureCache>& cache = root->TextureCacheSlot()) {
            for (Level& level : cache->levels_) {
                level.decoded = false;
            }
        }
        OutOfMemoryNote("a texture's decoded copy", 0);
        throw;
    }
}

const RasterTexture* TextureCache::RefreshLevels(Surface* root) {
    if (root == nullptr || !root->Alive() || root->Pixels() == nullptr ||
        !Sampleable(root->Format())) {
        return nullptr;
    }
    std::unique_ptr<TextureCache>& slot = root->TextureCacheSlot();
    if (slot == nullptr) {
        slot = std::make_unique<TextureCache>();
    }
    TextureCache& cache = *slot;
    // Queued draws read the decoded levels and the view until they are drawn: every
    // queue is flushed before the first change to a copy handed out already, and before
    // the texels are read where a queue may still draw into them (a texture a device draws
    // into). A refresh that changes nothing writes nothing, so that the queues go on
    // undisturbed, and a texture's first decoding (textures come into use mid-frame) needs
    // no flush.
    const bool handedOut = !cache.levels_.empty();
    const bool drawnInto = (root->Description().ddsCaps.dwCaps & DDSCAPS_3DDEVICE) != 0;
    bool flushed = !handedOut && !drawnInto;
    const auto flushOnce = [&flushed] {
        if (!flushed) {
            FlushDraws();
            flushed = true;
        }
    };
    // Runs on every textured draw: the chain is gathered without allocating.
    Surface* chain[kRasterMaxLevels];
    size_t levelCount = 0;
    for (Surface* s = root; s != nullptr && levelCount < kRasterMaxLevels; s = s->Next()) {
        if (s->Pixels() == nullptr) {
            return nullptr;
        }
        chain[levelCount++] = s;
    }
    if (cache.levels_.size() != levelCount || cache.view_.levelCount != levelCount) {
        flushOnce();
        cache.levels_.resize(levelCount);
        cache.view_.levelCount = static_cast<uint32_t>(levelCount);
    }

    const bool hasKey = root->HasColourKey() && root->Format().kind != FormatKind::Compressed;
    const DDCOLORKEY key = root->ColourKey();
    for (size_t i = 0; i < levelCount; ++i) {
        const Surface& s = *chain[i];
        Level& level = cache.levels_[i];
        const Palette* palette =
            s.AttachedPalette() != nullptr ? s.AttachedPalette() : root->AttachedPalette();
        uint64_t paletteVersion = palette != nullptr ? palette->Version() : 0;
        // The decoding stands while what it was made with (palette, key) is unchanged and
        // the surfaces were not written since.
        const bool sameInputs = level.decoded && level.palette == palette &&
                                level.paletteVersion == paletteVersion && level.hasKey == hasKey &&
                                (!hasKey || (level.keyLow == key.dwColorSpaceLowValue &&
                                             level.keyHigh == key.dwColorSpaceHighValue));
        bool stale = !sameInputs || level.levelVersion != s.Version() ||
                     level.rootVersion != root->Version();
        const uint32_t width = s.Width();
        const uint32_t height = s.Height();
        const size_t texels = static_cast<size_t>(width) * height;
        const FormatInfo& format = s.Format();
        if (stale) {
            flushOnce();
        }
        if (stale && sameInputs && !level.raw.empty() && format.kind != FormatKind::Compressed &&
            level.bitsPerPixel == format.bitsPerPixel &&
            SameChannels(level.layout, format.layout) && level.argb.size() == texels &&
            cache.view_.levels[i].width == width && SameRaw(s, level.raw)) {
            // Written again with what it held: the decoding stands.
            level.levelVersion = s.Version();
            level.rootVersion = root->Version();
            stale = false;
        }
        if (stale) {
            level.keyed.assign(texels, 0);
            if (format.kind == FormatKind::Compressed) {
                RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
                level.argb = DecodeCompressedRect(s, all);
            } else {
                level.argb.assign(texels, 0);
                // A texel equal to the one before it takes that one's decoding: runs of one
                // value are common (the overlay's glyphs, refreshed every frame, have two).
                uint32_t lastRaw = 0;
                uint32_t lastArgb = 0;
                uint8_t lastKeyed = 0;
                bool haveLast = false;
                for (uint32_t y = 0; y < height; ++y) {
                    for (uint32_t x = 0; x < width; ++x) {
                        uint32_t raw = RawTexel(s, x, y);
                        size_t at = static_cast<size_t>(y) * width + x;
                        if (!haveLast || raw != lastRaw) {
                            if (format.kind == FormatKind::Rgb) {
                                lastArgb = UnpackArgb(raw, format.layout);
                            } else {
                                // Without a palette every index reads as opaque black.
                                lastArgb = palette != nullptr ? palette->Argb(raw) : 0xFF000000u;
                            }
                            // Keys compare raw texel values (indices for palettised formats).
                            lastKeyed = hasKey && raw >= key.dwColorSpaceLowValue &&
                                        raw <= key.dwColorSpaceHighValue;
                            lastRaw = raw;
                            haveLast = true;
                        }
                        level.argb[at] = lastArgb;
                        level.keyed[at] = lastKeyed;
                    }
                }
            }
            // An opaque keyed level also gets the copy with the key in alpha.
            bool opaque = std::all_of(level.argb.begin(), level.argb.end(),
                                      [](uint32_t t) { return (t >> 24) == 0xFF; });
            level.argbKeyed.clear();
            if (hasKey && opaque) {
                level.argbKeyed.resize(texels);
                for (size_t i = 0; i < texels; ++i) {
                    level.argbKeyed[i] =
                        level.keyed[i] != 0 ? level.argb[i] & 0x00FFFFFFu : level.argb[i];
                }
            }
            ++level.decodes;
            level.raw.clear();
            if (level.decodes > 1 && format.kind != FormatKind::Compressed) {
                const size_t rowBytes = RowBytes(s);
                level.raw.resize(rowBytes * height);
                for (uint32_t y = 0; y < height; ++y) {
                    std::memcpy(
                        level.raw.data() + y * rowBytes,
                        s.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(s.Pitch()),
                        rowBytes);
                }
            }
            level.bitsPerPixel = format.bitsPerPixel;
            level.layout = format.layout;
            level.levelVersion = s.Version();
            level.rootVersion = root->Version();
            level.palette = palette;
            level.paletteVersion = paletteVersion;
            level.hasKey = hasKey;
            level.keyLow = key.dwColorSpaceLowValue;
            level.keyHigh = key.dwColorSpaceHighValue;
            level.decoded = true;
        }
        const RasterTextureLevel view = {
            width, height, level.argb.data(), level.keyed.data(),
            level.argbKeyed.empty() ? nullptr : level.argbKeyed.data()};
        RasterTextureLevel& viewed = cache.view_.levels[i];
        if (viewed.width != view.width || viewed.height != view.height ||
            viewed.argb != view.argb || viewed.keyed != view.keyed ||
            viewed.argbKeyed != view.argbKeyed) {
            flushOnce();
            viewed = view;
        }
    }
    return &cache.view_;
}

}  // namespace platform
