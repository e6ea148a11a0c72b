// Materials and material lists.
//
// A Material says how a triangle's surface looks: an optional texture (the material
// holds one reference on it), a colour and the three surface factors the lighting uses.
// Materials are reference counted: MaterialCreate gives one reference to the caller,
// every MaterialList entry holds one more, MaterialDestroy drops one and frees the
// material with the last. Whoever creates a material and stores it in a list drops its
// own reference afterwards.
//
// A MaterialList is embedded in its owner (a world, a geometry): MaterialListInit,
// MaterialListAppendMaterial (grows by 5 entries), MaterialListDeinit.
//
// Streams: the material chunk (type 7: struct, optional texture chunk, extension) and
// the material list chunk (type 8: struct {count, entries}, then one material chunk per
// entry that is not a copy of an earlier one). The readers are handed the stream just
// after the chunk's own header.
//
// The material module (engine plugin 0x501) keeps the material records' free list; it
// opens with the engine. Material functions check neither the module nor their
// arguments: callers pass valid materials, and creation fails while the module is closed.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/plugins.h"
#include "engine/core/rgba.h"

struct Stream;
struct Texture;

// The factors handed to the lighting functions: ambient lights scale by ambient, the
// others by diffuse; the second factor is stored and streamed only.
struct SurfaceProperties {
    float ambient;
    float second;
    float diffuse;
};

// One record per material from the module's free list; the material plugins' data
// follows it.
struct Material {
    Texture* texture;  // one reference held, or null
    RGBA colour;
    // 32 bits: a geometry takes one reference per triangle, more than 16 bits can count.
    int32_t referenceCount;
    uint8_t changeCount;  // +1 per colour or surface change, +2 per texture change
    SurfaceProperties surfaceProperties;
};
static_assert(std::is_trivially_copyable_v<Material>);

struct MaterialList {
    Material** array;  // space entries; those from count on are null
    int32_t count;
    int32_t space;
};

// Materials.
// A material with no texture, opaque white and factors 1.0, after its plugin
// constructors ran; null when no record can be had or a constructor refuses.
Material* MaterialCreate();
// Drops one reference; the last one runs the plugin destructors, releases the texture
// and gives the record back. 1.
int32_t MaterialDestroy(Material* material);
void MaterialAddReference(Material* material);
Material* MaterialSetColor(Material* material, const RGBA* colour);
const RGBA* MaterialGetColor(const Material* material);
// Factors that are not all finite numbers are refused (null, ErrorInvalidParameter, the
// material unchanged): the material chunk could not hold them.
Material* MaterialSetSurfaceProperties(Material* material, const SurfaceProperties* properties);
const SurfaceProperties* MaterialGetSurfaceProperties(const Material* material);
// The new texture (null allowed) gains a reference before the old one is released, so
// setting the texture a material already has keeps it alive.
Material* MaterialSetTexture(Material* material, Texture* texture);
Texture* MaterialGetTexture(const Material* material);
int32_t MaterialRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy);
int32_t MaterialRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                     PluginStreamWrite write, PluginStreamSize getSize);
int32_t MaterialGetPluginOffset(uint32_t pluginId);

// Material lists.
void MaterialListInit(MaterialList* list);
// Drops the reference of every entry in use, frees the array, empties the list.
MaterialList* MaterialListDeinit(MaterialList* list);
// Entry index; no range check.
Material* MaterialListGetMaterial(const MaterialList* list, int32_t index);
// Stores the material at the end with a new reference: its index, or -1 (out of memory,
// the list unchanged).
int32_t MaterialListAppendMaterial(MaterialList* list, Material* material);
// The lowest index holding the material, or -1.
int32_t MaterialListFindMaterial(const MaterialList* list, const Material* material);
// Makes dest (whose former content is not released) a copy of src: the same count and
// space, the same materials in the same order, each with one more reference. A source
// without an array gives an empty list. Null with ErrorOutOfMemory, dest left empty.
MaterialList* MaterialListCopy(MaterialList* dest, const MaterialList* src);

// Material chunk (type 7).
uint32_t MaterialStreamGetSize(const Material* material);
// Whether the material's chunk is read back as written: its surface factors finite numbers
// (ErrorInvalidParameter, as the reader refuses others), its texture's chunk writable
// (TextureStreamCanWrite).
bool MaterialStreamCanWrite(const Material* material);
// Null, with nothing written, when MaterialStreamCanWrite refuses.
const Material* MaterialStreamWrite(const Material* material, Stream* stream);
// A material carrying one reference for the caller, or null (a surface factor that is not
// a finite number: ErrorInvalidParameter, nothing made).
Material* MaterialStreamRead(Stream* stream);

// Material list chunk (type 8).
uint32_t MaterialListStreamGetSize(const MaterialList* list);
// Whether the list chunk can be written as its reader reads it back: a count that is not
// negative (ErrorInvalidParameter) and every material it would hold writable
// (MaterialStreamCanWrite); the writers of chunks that hold a list ask it before their
// first byte.
bool MaterialListStreamCanWrite(const MaterialList* list);
// Null, with nothing written, when MaterialListStreamCanWrite refuses.
const MaterialList* MaterialListStreamWrite(const MaterialList* list, Stream* stream);
// Reads into an uninitialised list; on failure the list is left empty (initialised)
// with every reference taken on the way dropped again.
MaterialList* MaterialListStreamRead(Stream* stream, MaterialList* list);
