// The texture module (core module 0x408): texture records, dictionaries, the current
// dictionary, the module's switches and TextureRead.
#include <cstdio>
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "engine/core/string_helpers.h"
#include "engine/core/texture_module.h"

// Creates, names, counts and destroys textures, groups them in dictionaries and answers reads by
// name from those dictionaries before loading anything. TextureModuleOpen builds the state inside
// the engine instance: two free lists for the records and a first dictionary, made current.
// TextureRead joins the parts: it searches, calls the read callback on a miss and links the new
// texture into the current dictionary. A texture's raster and name copies go with its last
// reference, while destroying a dictionary destroys its textures whatever their counts. Plugin
// space has to be registered before the module opens, because the records are sized then.
CoreModuleState coreModuleTexture = CoreModuleStateInitial;

namespace {

constexpr int32_t kTexturesPerBlock = 7;
constexpr int32_t kDictionariesPerBlock = 3;

// Both registries live outside the engine instance, so they exist before the module opens. Their
// sizes start at the bare structs and set the record size of the free lists in TextureModuleOpen;
// space added after that would not fit the records.
PluginRegistry textureRegistry = PluginRegistryMake(sizeof(Texture));
PluginRegistry dictionaryRegistry = PluginRegistryMake(sizeof(TextureDictionary));

// The node must be the link of a texture. The head of a dictionary's list is no texture's link, so
// loops compare against the head before they convert.
Texture* FromTextureLink(LinkNode* node) {
    return LinkNodeOwner<Texture>(node, offsetof(Texture, link));
}

TextureDictionary* FromDictionaryLink(LinkNode* node) {
    return LinkNodeOwner<TextureDictionary>(node, offsetof(TextureDictionary, link));
}

// A node that is in no list links to itself, so unlinking it again is harmless.
void Unlink(LinkNode* node) {
    LinkListRemove(node);
    LinkListInit(node);
}

// Shifts a to z only ('g' becomes 'G'); other bytes pass unchanged, whatever the locale.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A heap copy of name through the engine's string and memory functions; null with
// ErrorOutOfMemory (and the size asked for) when it cannot be had.
char* CopyName(const char* name) {
    const StringFunctions* strings = EngineGetStringFunctions();
    // One more for the NUL: "wall" needs 5 bytes.
    const size_t size = strings->length(name) + 1;
    auto* copy = static_cast<char*>(MemoryAllocate(size));
    if (copy == nullptr) {
        ErrorRaiseOutOfMemory(static_cast<uint64_t>(size));
        return nullptr;
    }
    strings->copy(copy, name);
    return copy;
}

// Frees *field and stores a copy of name (null stays null). Null on allocation failure,
// the field then being null.
bool ReplaceName(char** field, const char* name) {
    // The old string goes before the new one is copied, so name must not point into the string
    // that the field holds.
    MemoryFree(*field);
    *field = nullptr;
    if (name == nullptr)
        return true;
    *field = CopyName(name);
    return *field != nullptr;
}

// Moves the texture in at the front of the list. The link can be in one list only, so a texture
// that already has a dictionary leaves it first; texture->dictionary and the link must change
// together, since the other functions take a non-null dictionary to mean that the node is linked.
void LinkIntoDictionary(TextureDictionary* dictionary, Texture* texture) {
    if (texture->dictionary != nullptr)
        Unlink(&texture->link);
    texture->dictionary = dictionary;
    LinkListInsertAfter(&dictionary->textures, &texture->link);
}

// Textures are inserted at the front, so of two with matching names the one added last is found. A
// null name finds nothing, and a texture without a name is passed over.
Texture* FindIn(TextureDictionary* dictionary, const char* name) {
    for (LinkNode* node = dictionary->textures.next; node != &dictionary->textures;
         node = node->next) {
        Texture* texture = FromTextureLink(node);
        if (TextureNamesMatch(texture->name, name))
            return texture;
    }
    return nullptr;
}

// Destroys every texture of the dictionary, its plugin data and its record.
void ReleaseDictionary(TextureModuleState* state, TextureDictionary* dictionary) {
    // No other dictionary takes its place: with current null, TextureRead searches all
    // dictionaries until TextureDictionarySetCurrent chooses one.
    if (state->current == dictionary)
        state->current = nullptr;
    // References still held elsewhere do not keep a texture alive here, so pointers to it are
    // stale afterwards. Each destroyed texture unlinks itself, which leaves the list empty.
    TextureDictionaryForAllTextures(
        dictionary, [](Texture* texture, void*) { return TextureDestroyAllReferences(texture); },
        nullptr);
    // The plugin destructors run after the textures have gone but while the dictionary's record is
    // still linked and allocated.
    PluginRegistryDeinitObject(&dictionaryRegistry, dictionary);
    Unlink(&dictionary->link);
    FreeListEntryFree(state->dictionaryRecords, dictionary);
}

}  // namespace

TextureModuleState* TextureModuleGetState() {
    return CoreModuleData<TextureModuleState>(coreModuleTexture);
}

PluginRegistry* TextureGetRegistry() {
    return &textureRegistry;
}

PluginRegistry* TextureDictionaryGetRegistry() {
    return &dictionaryRegistry;
}

// Size of the block that TextureModuleOpen clears and fills at its offset in the instance.
const int32_t TextureModuleDataSize = sizeof(TextureModuleState);

// Returns the instance, or null with everything it had allocated released again. The order
// matters: the free lists and the dictionary list must be ready before the first dictionary is
// created.
void* TextureModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* state = CoreModuleBlock<TextureModuleState>(instance, offset);
    std::memset(static_cast<void*>(state), 0, sizeof(*state));
    state->textures = FreeListCreate(textureRegistry.size, kTexturesPerBlock, 0);
    if (state->textures == nullptr)
        return nullptr;
    state->dictionaryRecords = FreeListCreate(dictionaryRegistry.size, kDictionariesPerBlock, 0);
    if (state->dictionaryRecords == nullptr) {
        FreeListDestroy(state->textures);
        state->textures = nullptr;
        return nullptr;
    }
    LinkListInit(&state->dictionaries);
    // TextureDictionaryCreate finds the state through TextureModuleGetState, so the module has to
    // count as open before the first dictionary can be made.
    CoreModuleOpened(&coreModuleTexture, offset);
    TextureDictionary* first = TextureDictionaryCreate();
    if (first == nullptr) {
        FreeListDestroy(state->dictionaryRecords);
        FreeListDestroy(state->textures);
        // Leaves no pointers to the destroyed free lists behind, so a later close would find
        // nothing to release.
        std::memset(static_cast<void*>(state), 0, sizeof(*state));
        CoreModuleClosed(&coreModuleTexture);
        return nullptr;
    }
    state->current = first;
    state->readCallback = TextureDefaultRead;
    state->mipmapping = 0;
    state->autoMipmapping = 0;
    state->generator = TextureDefaultMipmapGenerator;
    state->scratch = nullptr;
    state->scratchCapacity = 0;
    return instance;
}

// Textures that belong to no dictionary are not visited here; their owners have to destroy them
// before the module closes.
void* TextureModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* state = CoreModuleBlock<TextureModuleState>(instance, offset);
    MemoryFree(state->scratch);
    state->scratch = nullptr;
    state->scratchCapacity = 0;
    // The head of the dictionary list is initialised only once both free lists exist; without them
    // it is not a list that can be walked.
    if (state->textures != nullptr && state->dictionaryRecords != nullptr) {
        // Releasing a dictionary unlinks it, so the first entry is a new one each time round until
        // the list is empty.
        while (!LinkListIsEmpty(&state->dictionaries))
            ReleaseDictionary(state, FromDictionaryLink(state->dictionaries.next));
    }
    if (state->textures != nullptr)
        FreeListDestroy(state->textures);
    if (state->dictionaryRecords != nullptr)
        FreeListDestroy(state->dictionaryRecords);
    state->textures = nullptr;
    state->dictionaryRecords = nullptr;
    state->current = nullptr;
    // Comes last because TextureDestroy looks the state up to return its record to the free list,
    // which the releases above rely on.
    CoreModuleClosed(&coreModuleTexture);
    return instance;
}

// Switches and callbacks.

int32_t TextureSetReadCallback(TextureReadCallback callback) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return 0;
    // Without a callback TextureRead could not load anything: the old one is kept.
    if (callback == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    state->readCallback = callback;
    return 1;
}

TextureReadCallback TextureGetReadCallback() {
    TextureModuleState* state = TextureModuleGetState();
    return state != nullptr ? state->readCallback : nullptr;
}

// Any non-zero value counts as on. With automatic mipmapping off, the default read callback then
// takes each level from a file of its own; with it on, the generator fills the levels.
int32_t TextureSetMipmapping(int32_t on) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return 0;
    state->mipmapping = on;
    return 1;
}

int32_t TextureGetMipmapping() {
    TextureModuleState* state = TextureModuleGetState();
    return state != nullptr ? state->mipmapping : 0;
}

// Has no effect on the default readers while mipmapping is 0: they then ask for a raster without
// levels.
int32_t TextureSetAutoMipmapping(int32_t on) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return 0;
    state->autoMipmapping = on;
    return 1;
}

int32_t TextureGetAutoMipmapping() {
    TextureModuleState* state = TextureModuleGetState();
    return state != nullptr ? state->autoMipmapping : 0;
}

int32_t TextureSetMipmappingAndAuto(int32_t on) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return 0;
    state->mipmapping = on;
    state->autoMipmapping = on;
    return 1;
}

// Null is accepted, unlike for the read callback: TextureReadFile then makes textures without
// levels and records an error.
int32_t TextureSetMipmapGenerator(TextureMipmapGenerator generator) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return 0;
    state->generator = generator;
    return 1;
}

TextureMipmapGenerator TextureGetMipmapGenerator() {
    TextureModuleState* state = TextureModuleGetState();
    return state != nullptr ? state->generator : nullptr;
}

// Outside the open module the getter also answers null, so that case too ends in
// ErrorNoMipmapGenerator.
int32_t TextureGenerateMipmaps(Raster* raster, Image* image) {
    TextureMipmapGenerator generator = TextureGetMipmapGenerator();
    if (generator == nullptr) {
        ErrorRaiseCommon(ErrorNoMipmapGenerator);
        return 0;
    }
    return generator(raster, image) != nullptr ? 1 : 0;
}

// Textures.

Texture* TextureCreate(Raster* raster) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return nullptr;
    auto* texture = static_cast<Texture*>(FreeListEntryAlloc(state->textures));
    if (texture == nullptr)
        return nullptr;
    // Clears the plugin space behind the struct as well, so constructors start from zeroed data
    // and the name, mask name and dictionary are null.
    std::memset(static_cast<void*>(texture), 0, static_cast<size_t>(textureRegistry.size));
    texture->raster = raster;
    texture->referenceCount = 1;
    texture->filterMode = TextureFilterNearest;
    texture->addressMode = 1;  // wrap
    LinkListInit(&texture->link);
    // A constructor that fails has had the earlier plugins' data destroyed again; a
    // texture kept after that would destroy it twice. The raster stays the caller's.
    if (PluginRegistryInitObject(&textureRegistry, texture) == nullptr) {
        FreeListEntryFree(state->textures, texture);
        return nullptr;
    }
    return texture;
}

void TextureAddRef(Texture* texture) {
    ++texture->referenceCount;
}

// Gives up one reference and releases the texture with the last one. The return value is 1 in both
// cases, so it does not tell whether the texture still exists.
int32_t TextureDestroy(Texture* texture) {
    if (--texture->referenceCount > 0)
        return 1;
    // Plugin destructors go first, while the raster, the names and the dictionary link can still
    // be used.
    PluginRegistryDeinitObject(&textureRegistry, texture);
    if (texture->dictionary != nullptr) {
        Unlink(&texture->link);
        texture->dictionary = nullptr;
    }
    if (texture->raster != nullptr) {
        RasterDestroy(texture->raster);
        texture->raster = nullptr;
    }
    MemoryFree(texture->name);
    MemoryFree(texture->maskName);
    texture->name = texture->maskName = nullptr;
    TextureModuleState* state = TextureModuleGetState();
    // Once the module is closed the free list that held the record is gone, so there is nowhere to
    // return it.
    if (state != nullptr)
        FreeListEntryFree(state->textures, texture);
    return 1;
}

// With 3 references the loop takes the count to 1 and the last call releases the texture. The
// returned pointer is then stale and serves only as a non-null answer, which keeps
// TextureDictionaryForAllTextures going.
Texture* TextureDestroyAllReferences(Texture* texture) {
    while (texture->referenceCount > 1)
        TextureDestroy(texture);
    TextureDestroy(texture);
    return texture;
}

Texture* TextureSetRaster(Texture* texture, Raster* raster) {
    // Only the pointer is cleared: the old raster is not destroyed, so a caller can detach it and
    // keep it beyond the texture's life.
    if (raster == nullptr) {
        texture->raster = nullptr;
        return texture;
    }
    if (raster->type != RasterTypeCamera && raster->type != RasterTypeTexture &&
        raster->type != RasterTypeCameraTexture) {
        return nullptr;
    }
    // The raster is handed to the device's standard function instead of being stored here; when
    // that answers 0 the change count stays as it was.
    if (EngineCallStandardFunction(StandardFunctionTextureSetRaster, texture, raster, 0) == 0)
        return nullptr;
    ++texture->changeCount;
    return texture;
}

Raster* TextureGetRaster(const Texture* texture) {
    return texture->raster;
}
const char* TextureGetName(const Texture* texture) {
    return texture->name;
}
const char* TextureGetMaskName(const Texture* texture) {
    return texture->maskName;
}
TextureDictionary* TextureGetDictionary(const Texture* texture) {
    return texture->dictionary;
}
int32_t TextureGetFilterMode(const Texture* texture) {
    return texture->filterMode;
}
int32_t TextureGetAddressMode(const Texture* texture) {
    return texture->addressMode;
}
// The count is eight bits wide and wraps from 255 to 0, so compare it for equality with a
// remembered value, not for order.
uint8_t TextureGetChangeCount(const Texture* texture) {
    return texture->changeCount;
}

// Null as the name clears it. When the copy fails the old name is lost all the same and the change
// count has risen; the null result is the sign of that.
Texture* TextureSetName(Texture* texture, const char* name) {
    ++texture->changeCount;
    return ReplaceName(&texture->name, name) ? texture : nullptr;
}

Texture* TextureSetMaskName(Texture* texture, const char* maskName) {
    ++texture->changeCount;
    return ReplaceName(&texture->maskName, maskName) ? texture : nullptr;
}

void TextureSetFilterMode(Texture* texture, int32_t mode) {
    texture->filterMode = mode;
    ++texture->changeCount;
}

void TextureSetAddressMode(Texture* texture, int32_t mode) {
    texture->addressMode = mode;
    ++texture->changeCount;
}

// Compares without regard to ASCII case: "Wall" matches "WALL", while "wall" and "wall1" part at
// the fifth character, where a NUL meets '1'. Two null names do not match.
bool TextureNamesMatch(const char* textureName, const char* name) {
    if (textureName == nullptr || name == nullptr)
        return false;
    for (;; ++textureName, ++name) {
        if (AsciiUpper(*textureName) != AsciiUpper(*name))
            return false;
        if (*textureName == 0)
            return true;
    }
}

// Each successful call gives the caller a reference to drop with TextureDestroy: a hit adds one,
// and a new texture brings the one it was created with.
Texture* TextureRead(const char* name, const char* maskName) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return nullptr;
    Texture* found = nullptr;
    // A current dictionary limits the search to itself, even if another one holds the name.
    // Without one, all dictionaries are searched, the most recently created first. The mask name
    // plays no part, so a hit may have been read with a different mask.
    if (state->current != nullptr) {
        found = FindIn(state->current, name);
    } else {
        for (LinkNode* node = state->dictionaries.next;
             found == nullptr && node != &state->dictionaries; node = node->next) {
            found = FindIn(FromDictionaryLink(node), name);
        }
    }
    if (found != nullptr) {
        TextureAddRef(found);
        return found;
    }
    Texture* texture = state->readCallback(name, maskName);
    if (texture == nullptr) {
        // Longer text is cut to 127 characters and the NUL. The names are replaced when null
        // because %s must not be given a null pointer.
        char detail[128];
        std::snprintf(detail, sizeof(detail), "%s %s", name != nullptr ? name : "(null)",
                      maskName != nullptr ? maskName : "(null)");
        ErrorRaise(ErrorPluginCore, ErrorMakeCode(CoreErrorTextureReadFailed, detail));
        return nullptr;
    }
    // The callback may have changed the current dictionary: look again.
    if (state->current != nullptr)
        TextureDictionaryAddTexture(state->current, texture);
    return texture;
}

int32_t TextureRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                              PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&textureRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t TextureGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&textureRegistry, pluginId);
}

// Dictionaries.

TextureDictionary* TextureDictionaryCreate() {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return nullptr;
    auto* dictionary =
        static_cast<TextureDictionary*>(FreeListEntryAlloc(state->dictionaryRecords));
    if (dictionary == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(dictionary), 0, static_cast<size_t>(dictionaryRegistry.size));
    dictionary->header.type = ObjectTypeTextureDictionary;
    LinkListInit(&dictionary->textures);
    // As for textures: a constructor that fails fails the creation.
    if (PluginRegistryInitObject(&dictionaryRegistry, dictionary) == nullptr) {
        FreeListEntryFree(state->dictionaryRecords, dictionary);
        return nullptr;
    }
    // Linked only after the constructors have succeeded, so a failed creation never shows up in
    // the list that TextureRead and TextureModuleClose walk.
    LinkListInsertAfter(&state->dictionaries, &dictionary->link);
    return dictionary;
}

int32_t TextureDictionaryDestroy(TextureDictionary* dictionary) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return 0;
    ReleaseDictionary(state, dictionary);
    return 1;
}

// The dictionary takes over a reference without adding one: the count is unchanged, and destroying
// the dictionary destroys the texture.
Texture* TextureDictionaryAddTexture(TextureDictionary* dictionary, Texture* texture) {
    LinkIntoDictionary(dictionary, texture);
    ++texture->changeCount;
    ++dictionary->changeCount;
    return texture;
}

Texture* TextureDictionaryRemoveTexture(Texture* texture) {
    if (texture->dictionary == nullptr)
        return texture;
    // Must come before the pointer to the dictionary is cleared. The reference count is untouched,
    // so the texture lives on and the caller becomes responsible for destroying it.
    ++texture->dictionary->changeCount;
    ++texture->changeCount;
    texture->dictionary = nullptr;
    Unlink(&texture->link);
    return texture;
}

Texture* TextureDictionaryFindTexture(TextureDictionary* dictionary, const char* name) {
    return FindIn(dictionary, name);
}

// A null answer from the callback ends the walk early; the dictionary is returned either way.
TextureDictionary* TextureDictionaryForAllTextures(TextureDictionary* dictionary,
                                                   TextureCallback callback, void* data) {
    LinkNode* node = dictionary->textures.next;
    while (node != &dictionary->textures) {
        // This protects against the loss of the current texture only: the callback must not
        // destroy or move the one that follows, which is already held here.
        LinkNode* next = node->next;  // the callback may destroy the texture
        if (callback(FromTextureLink(node), data) == nullptr)
            break;
        node = next;
    }
    return dictionary;
}

TextureDictionary* TextureDictionaryGetCurrent() {
    TextureModuleState* state = TextureModuleGetState();
    return state != nullptr ? state->current : nullptr;
}

// Null is allowed and makes TextureRead search every dictionary. The argument comes back even when
// the module is not open and nothing was stored.
TextureDictionary* TextureDictionarySetCurrent(TextureDictionary* dictionary) {
    TextureModuleState* state = TextureModuleGetState();
    if (state != nullptr)
        state->current = dictionary;
    return dictionary;
}

uint8_t TextureDictionaryGetChangeCount(const TextureDictionary* dictionary) {
    return dictionary->changeCount;
}

int32_t TextureDictionaryRegisterPlugin(int32_t size, uint32_t pluginId,
                                        PluginConstructor constructor, PluginDestructor destructor,
                                        PluginCopy copy) {
    return PluginRegistryRegister(&dictionaryRegistry, size, pluginId, constructor, destructor,
                                  copy);
}

int32_t TextureDictionaryGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&dictionaryRegistry, pluginId);
}
