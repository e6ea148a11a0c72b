// Textures and texture dictionaries: named rasters that materials, the 2D toolkit and
// the device draw with, the dictionaries that hold them by name, the reading of a
// texture from image files (with its mip levels generated or read from files of their
// own), and the texture (type 6) and texture-dictionary (type 22) chunks.
//
// A texture owns its raster and is reference counted; a dictionary holds its textures
// without a reference and destroys them with itself. Names are compared without regard
// to the case of ASCII letters. One dictionary is current at a time: TextureRead looks
// there first and adds what it loads there.
//
// The texture module is core module 0x408; its state lives in the engine instance and
// exists from EngineStart to EngineStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/core/frames.h"
#include "engine/core/memory.h"
#include "engine/core/plugins.h"

struct Image;
struct Raster;
struct Stream;
struct TextureDictionary;

// Passed unchanged to the device's texture-filter render state. Modes 3-6 sample mip
// levels.
enum TextureFilterMode : int32_t {
    TextureFilterNearest = 1,
    TextureFilterLinear = 2,
    TextureFilterMipNearest = 3,
    TextureFilterMipLinear = 4,
    TextureFilterLinearMipNearest = 5,
    TextureFilterLinearMipLinear = 6,
};
// The address modes are the device's TextureAddressMode (device.h): 1 wrap, 2 mirror,
// 3 clamp, 4 border.

// One record per texture, from the module's free list; the texture plugins' data
// follows it.
struct Texture {
    Raster* raster;       // owned: destroyed with the texture
    uint8_t changeCount;  // advanced by every setter and by entering or leaving a dictionary
    TextureDictionary* dictionary;  // the dictionary holding it, or null
    LinkNode link;                  // in that dictionary's texture list
    char* name;                     // heap copy, null until set
    char* maskName;                 // heap copy, null until set
    int32_t referenceCount;
    int32_t filterMode;   // TextureFilterMode; not checked when set
    int32_t addressMode;  // TextureAddressMode; not checked when set
};
static_assert(std::is_trivially_copyable_v<Texture>);

struct TextureDictionary {
    ObjectHeader header;  // type ObjectTypeTextureDictionary
    uint8_t changeCount;  // advanced when a texture is added or removed
    LinkNode textures;    // the most recently added first
    LinkNode link;        // in the module's list of dictionaries, the newest first
};
static_assert(std::is_trivially_copyable_v<TextureDictionary>);

// (name, mask name or null) -> a texture carrying one reference for the caller, or null.
using TextureReadCallback = Texture* (*)(const char* name, const char* maskName);
// (raster, level-0 image or null) -> non-null on success: fills a mip-mapped raster's levels.
using TextureMipmapGenerator = Raster* (*)(Raster* raster, Image* image);
// -> the texture to go on, null to stop.
using TextureCallback = Texture* (*)(Texture* texture, void* data);

// Module switches and callbacks.
int32_t TextureSetReadCallback(TextureReadCallback callback);  // null is refused (0)
TextureReadCallback TextureGetReadCallback();
int32_t TextureSetMipmapping(int32_t on);
int32_t TextureGetMipmapping();
int32_t TextureSetAutoMipmapping(int32_t on);
int32_t TextureGetAutoMipmapping();
int32_t TextureSetMipmappingAndAuto(int32_t on);
int32_t TextureSetMipmapGenerator(TextureMipmapGenerator generator);  // null: none
TextureMipmapGenerator TextureGetMipmapGenerator();
// Runs the generator; 0 with ErrorNoMipmapGenerator when there is none.
int32_t TextureGenerateMipmaps(Raster* raster, Image* image);

// Textures.
Texture* TextureCreate(Raster* raster);
void TextureAddRef(Texture* texture);
// Drops one reference; at none the texture leaves its dictionary and goes with its raster.
int32_t TextureDestroy(Texture* texture);
// Destroys the texture whatever its count; returns its argument (a TextureCallback).
Texture* TextureDestroyAllReferences(Texture* texture);
// Hands the raster (of type camera, texture or camera-texture) to the device, which
// stores it in the texture. Null clears the field. The former raster is not destroyed.
Texture* TextureSetRaster(Texture* texture, Raster* raster);
Raster* TextureGetRaster(const Texture* texture);
const char* TextureGetName(const Texture* texture);
const char* TextureGetMaskName(const Texture* texture);
TextureDictionary* TextureGetDictionary(const Texture* texture);
int32_t TextureGetFilterMode(const Texture* texture);
int32_t TextureGetAddressMode(const Texture* texture);
uint8_t TextureGetChangeCount(const Texture* texture);
Texture* TextureSetName(Texture* texture, const char* name);
Texture* TextureSetMaskName(Texture* texture, const char* maskName);
void TextureSetFilterMode(Texture* texture, int32_t mode);
void TextureSetAddressMode(Texture* texture, int32_t mode);
// The texture of that name from the current dictionary (or any, when none is current)
// with a new reference, else one loaded by the read callback (and added to the current
// dictionary); null with CoreErrorTextureReadFailed when neither gives one.
Texture* TextureRead(const char* name, const char* maskName);
int32_t TextureRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                              PluginDestructor destructor, PluginCopy copy);
int32_t TextureGetPluginOffset(uint32_t pluginId);

// Dictionaries.
TextureDictionary* TextureDictionaryCreate();
int32_t TextureDictionaryDestroy(TextureDictionary* dictionary);
// Moves the texture into the dictionary (out of any other); no reference is added.
Texture* TextureDictionaryAddTexture(TextureDictionary* dictionary, Texture* texture);
Texture* TextureDictionaryRemoveTexture(Texture* texture);
Texture* TextureDictionaryFindTexture(TextureDictionary* dictionary, const char* name);
// Visits the textures in list order; the callback may destroy the texture it is given.
TextureDictionary* TextureDictionaryForAllTextures(TextureDictionary* dictionary,
                                                   TextureCallback callback, void* data);
TextureDictionary* TextureDictionaryGetCurrent();
TextureDictionary* TextureDictionarySetCurrent(TextureDictionary* dictionary);
uint8_t TextureDictionaryGetChangeCount(const TextureDictionary* dictionary);
int32_t TextureDictionaryRegisterPlugin(int32_t size, uint32_t pluginId,
                                        PluginConstructor constructor, PluginDestructor destructor,
                                        PluginCopy copy);
int32_t TextureDictionaryGetPluginOffset(uint32_t pluginId);

// Whether two names match: ASCII letters compare without regard to case; a null texture
// name never matches.
bool TextureNamesMatch(const char* textureName, const char* name);

// Reading textures from image files. Names come without extension: the extension is
// found along the image search path (a name that already has one is read through it).
Texture* TextureDefaultRead(const char* name, const char* maskName);
// One image; the device chooses the raster; mip levels generated when asked for.
Texture* TextureReadFile(const char* name, const char* maskName);
// Level 0 from the named file, level L from name + "m" + L's digit ("1"-"9", "a"-"z").
Texture* TextureReadMipmapFiles(const char* name, const char* maskName);
// The image (with the mask's brightness as alpha) fitted to width x height when both are
// above 0 (palettised images keep their depth with a new palette), gamma-corrected.
Image* TextureReadImage(const char* name, const char* maskName, int32_t width, int32_t height);
// The default generator: every level box-filtered from level 0 (read back from the
// raster when no image is given); palettised levels share one new palette.
Raster* TextureDefaultMipmapGenerator(Raster* raster, Image* image);
// Writes every level of the raster from the 4- or 8-bit image (level 0's size), all
// levels mapped to one palette quantised from all of them.
void TextureBuildPalettisedMipmaps(Image* image, Raster* raster);
// Box filter between 32-bit images whose sizes divide: 1, or 0 with nothing written.
int32_t ImageDownsample(const Image* source, Image* destination);
// The level-L file name of a texture or mask named base (L >= 1) into out, which holds
// strlen(base) + 3 bytes.
void TextureMakeLevelName(char* out, const char* base, int32_t level);

// Texture chunk (type 6): modes, names and plugin data; read back through TextureRead.
int32_t TextureStreamGetSize(const Texture* texture);
// Whether the chunk can be written as its reader reads it back: each name a string chunk its
// reader takes (StringStreamCanWrite: ErrorOutOfMemory for a longer one), the chunk within
// its size. The writers of chunks that hold a texture ask it before their first byte.
bool TextureStreamCanWrite(const Texture* texture);
// Refused, before anything is written, when TextureStreamCanWrite refuses.
Texture* TextureStreamWrite(Texture* texture, Stream* stream);
// After the caller found the chunk's header.
Texture* TextureStreamRead(Stream* stream);
int32_t TextureSetStreamCallbacks(uint32_t pluginId, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize);

// Texture-dictionary chunk (type 22): every texture as a native texture chunk (type 21)
// whose body the device writes and reads. The size is 0 when a texture's native size
// cannot be had (the device refuses a name its string reader would refuse, too long).
int32_t TextureDictionaryStreamGetSize(TextureDictionary* dictionary);
// Refused, before anything is written, when the size is 0.
TextureDictionary* TextureDictionaryStreamWrite(TextureDictionary* dictionary, Stream* stream);
// After the caller found the chunk's header. The new dictionary is not made current.
TextureDictionary* TextureDictionaryStreamRead(Stream* stream);
int32_t TextureDictionarySetStreamCallbacks(uint32_t pluginId, PluginStreamRead read,
                                            PluginStreamWrite write, PluginStreamSize getSize);
// Bytes 0 and 1 of the first word of the next struct chunk into out, its size with
// header into *outSize; the whole chunk is consumed. Null when its body is shorter
// than 8 bytes or cannot be read.
int32_t* TextureDictionaryStreamGetInfo(Stream* stream, int32_t out[2], int32_t* outSize);
