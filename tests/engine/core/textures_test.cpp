// Textures and texture dictionaries: the module's defaults and switches, names,
// references, dictionaries and the current dictionary, TextureRead, rasters and plugins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "tests/engine/core/texture_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

namespace {

// Checks the texture module on a recording device: its defaults and switches, name matching,
// reference counts, dictionaries, the read callback and plugins. Most tests use an engine started
// by the fixture, build textures with Named and replace the file reader with small callbacks, so
// no picture files are involved. The last two start the engine themselves, one to supply counting
// memory and the other to register plugins before the engine opens. The callbacks and plugin
// functions report through counters outside the classes, so a test that relies on one resets it
// first.
class TextureModuleTest : public StartedEngineTest {
  protected:
    // Makes a texture with its own 4 x 4 raster and one reference. Without a dictionary the
    // texture belongs to the test, which must destroy it; with one, it goes when the dictionary
    // does.
    static Texture* Named(const char* name, TextureDictionary* dictionary = nullptr) {
        Texture* texture = TextureCreate(RasterCreate(4, 4, 0, RasterTypeTexture));
        EXPECT_NE(texture, nullptr);
        EXPECT_EQ(TextureSetName(texture, name), texture);
        if (dictionary != nullptr)
            TextureDictionaryAddTexture(dictionary, texture);
        return texture;
    }
    // The list is in the dictionary's own order, newest first, so comparing it with a vector
    // checks the order as well as the members.
    static std::vector<Texture*> Contents(TextureDictionary* dictionary) {
        return DictionaryContents(dictionary);
    }
};

// A read callback that counts its calls and makes a texture of the name asked for.
int32_t readCalls = 0;
// Returns the texture in no dictionary. Filing it is left to TextureRead, and the tests below
// check that this happens only when a dictionary is current.
Texture* CountingRead(const char* name, const char* /*maskName*/) {
    ++readCalls;
    Texture* texture = TextureCreate(RasterCreate(2, 2, 0, RasterTypeTexture));
    TextureSetName(texture, name);
    return texture;
}
// Fails without recording an error, so whatever error is found afterwards was recorded by
// TextureRead itself.
Texture* FailingRead(const char*, const char*) {
    ++readCalls;
    return nullptr;
}
// Records an error of its own before failing, to show which of the two errors the caller gets to
// see.
Texture* FailingReadWithError(const char*, const char*) {
    ErrorRaise(ErrorPluginCommon, ErrorFileOpen);
    return nullptr;
}

TEST_F(TextureModuleTest, OpensWithOneCurrentDictionaryAndTheDefaults) {
    TextureDictionary* current = TextureDictionaryGetCurrent();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->header.type, ObjectTypeTextureDictionary);
    EXPECT_EQ(current->header.parent, nullptr);
    EXPECT_TRUE(Contents(current).empty());
    EXPECT_EQ(TextureGetReadCallback(), TextureDefaultRead);
    EXPECT_EQ(TextureGetMipmapGenerator(), TextureDefaultMipmapGenerator);
    EXPECT_EQ(TextureGetMipmapping(), 0);
    EXPECT_EQ(TextureGetAutoMipmapping(), 0);

    EXPECT_EQ(TextureSetMipmappingAndAuto(1), 1);
    EXPECT_EQ(TextureGetMipmapping(), 1);
    EXPECT_EQ(TextureGetAutoMipmapping(), 1);
    // Switching the automatic part off alone leaves mipmapping on, although the call before had
    // set both together.
    EXPECT_EQ(TextureSetAutoMipmapping(0), 1);
    EXPECT_EQ(TextureGetMipmapping(), 1);
    EXPECT_EQ(TextureGetAutoMipmapping(), 0);

    // A null read callback is refused and the old one kept.
    EXPECT_EQ(TextureSetReadCallback(nullptr), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    EXPECT_EQ(TextureGetReadCallback(), TextureDefaultRead);
    EXPECT_EQ(TextureSetReadCallback(CountingRead), 1);
    EXPECT_EQ(TextureGetReadCallback(), CountingRead);

    // A null generator means none: generating then fails and says why.
    EXPECT_EQ(TextureSetMipmapGenerator(nullptr), 1);
    // The raster is made for mip levels, so the missing generator is the only reason left for the
    // failure.
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormatMipmap);
    EXPECT_EQ(TextureGenerateMipmaps(raster, nullptr), 0);
    EXPECT_EQ(TakeError().code, ErrorNoMipmapGenerator);
    RasterDestroy(raster);

    // A restarted engine starts from the defaults again.
    EngineShutDown();
    ASSERT_TRUE(EngineStartOnRecordingDevice());
    EXPECT_EQ(TextureGetReadCallback(), TextureDefaultRead);
    EXPECT_EQ(TextureGetMipmapGenerator(), TextureDefaultMipmapGenerator);
    EXPECT_EQ(TextureGetMipmapping(), 0);
    EXPECT_NE(TextureDictionaryGetCurrent(), nullptr);
}

TEST_F(TextureModuleTest, NamesMatchWithoutRegardToAsciiCase) {
    TextureDictionary* dictionary = TextureDictionaryGetCurrent();
    Texture* wall = Named("WALL01", dictionary);
    // A texture without a name sits in the dictionary during the lookups. Those that find nothing
    // have to pass over it, so a null name must not match or upset the search.
    Texture* unnamed = TextureCreate(nullptr);
    TextureDictionaryAddTexture(dictionary, unnamed);
    for (const char* name : {"wall01", "Wall01", "WALL01"})
        EXPECT_EQ(TextureDictionaryFindTexture(dictionary, name), wall) << name;
    for (const char* name : {"wall01x", "wall0", "", "WALL01 "})
        EXPECT_EQ(TextureDictionaryFindTexture(dictionary, name), nullptr) << name;
    // Only ASCII letters fold: other bytes compare as they are.
    Named("caf\xC9", dictionary);
    // C9 and E9 differ by 20 hex, just as A and a do. Folding that simply flipped this bit for
    // every byte would take them for the same letter.
    EXPECT_EQ(TextureDictionaryFindTexture(dictionary, "caf\xE9"), nullptr);
    EXPECT_NE(TextureDictionaryFindTexture(dictionary, "CAF\xC9"), nullptr);
    EXPECT_FALSE(TextureNamesMatch(nullptr, ""));
    EXPECT_TRUE(TextureNamesMatch("a[z", "A[Z"));
    // These two also lie 20 hex apart, at 40 and 60, directly below A and a. They catch a range
    // check that starts one character too early, as the bracket in the line before catches one
    // that ends too late.
    EXPECT_FALSE(TextureNamesMatch("a@", "A`"));  // '@' and '`' are not letters
}

TEST_F(TextureModuleTest, ReadFindsTheCurrentDictionarysTextureWithANewReference) {
    readCalls = 0;
    ASSERT_EQ(TextureSetReadCallback(CountingRead), 1);
    Texture* brick = Named("brick", TextureDictionaryGetCurrent());
    // A hit ends the read before the callback is reached, so the mask name is dropped and the
    // texture comes back as it is, with one more reference.
    EXPECT_EQ(TextureRead("BRICK", "someMask"), brick);
    EXPECT_EQ(brick->referenceCount, 2);
    EXPECT_EQ(readCalls, 0);
    EXPECT_EQ(brick->maskName, nullptr);  // the mask name plays no part
}

TEST_F(TextureModuleTest, WithoutACurrentDictionaryTheNewestDictionaryWins) {
    readCalls = 0;
    ASSERT_EQ(TextureSetReadCallback(CountingRead), 1);
    TextureDictionary* older = TextureDictionaryCreate();
    TextureDictionary* newer = TextureDictionaryCreate();
    EXPECT_NE(TextureDictionaryGetCurrent(), newer);  // creating does not make current
    Named("stone", older);
    Texture* newest = Named("stone", newer);
    // With no current dictionary the read searches all of them. Both hold a stone, so the result
    // shows the order: the dictionary created last is asked first.
    EXPECT_EQ(TextureDictionarySetCurrent(nullptr), nullptr);
    EXPECT_EQ(TextureRead("Stone", nullptr), newest);
    EXPECT_EQ(readCalls, 0);
    // Loaded by the callback and added nowhere.
    Texture* loaded = TextureRead("moss", nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(readCalls, 1);
    EXPECT_EQ(loaded->dictionary, nullptr);
    EXPECT_EQ(loaded->referenceCount, 1);
    // No dictionary has taken this texture, so the test holds its only reference and has to give
    // it back.
    TextureDestroy(loaded);
}

TEST_F(TextureModuleTest, ACurrentDictionaryHidesTheOthers) {
    readCalls = 0;
    ASSERT_EQ(TextureSetReadCallback(CountingRead), 1);
    TextureDictionary* other = TextureDictionaryCreate();
    Texture* elsewhere = Named("slate", other);
    TextureDictionary* current = TextureDictionaryGetCurrent();
    const uint8_t counter = TextureDictionaryGetChangeCount(current);
    // The slate in the other dictionary is not considered while a dictionary is current, so the
    // callback runs and a second texture of that name comes into being.
    Texture* loaded = TextureRead("slate", nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, elsewhere);
    EXPECT_EQ(readCalls, 1);
    EXPECT_EQ(loaded->dictionary, current);
    // The counter is one byte, and counter + 1 is an int. The cast makes the expected value wrap
    // from 255 to 0 as the counter does.
    EXPECT_EQ(TextureDictionaryGetChangeCount(current), static_cast<uint8_t>(counter + 1));
    EXPECT_EQ(Contents(current), std::vector<Texture*>{loaded});
    EXPECT_EQ(elsewhere->referenceCount, 1);
}

TEST_F(TextureModuleTest, AFailedReadRecordsCoreError8BehindTheCallbacksOwn) {
    readCalls = 0;
    ASSERT_EQ(TextureSetReadCallback(FailingRead), 1);
    EXPECT_EQ(TextureRead("nothing", nullptr), nullptr);
    EXPECT_EQ(readCalls, 1);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorTextureReadFailed);

    ASSERT_EQ(TextureSetReadCallback(FailingReadWithError), 1);
    EXPECT_EQ(TextureRead("nothing", "mask"), nullptr);
    // The error of the callback survives: TextureRead does not cover it with its general failure,
    // so the more precise cause reaches the caller.
    EXPECT_EQ(TakeError().code, ErrorFileOpen);
}

TEST_F(TextureModuleTest, AddingToAnotherDictionaryMovesTheTexture) {
    TextureDictionary* first = TextureDictionaryGetCurrent();
    TextureDictionary* second = TextureDictionaryCreate();
    Texture* texture = Named("tile", first);
    const uint8_t firstCounter = TextureDictionaryGetChangeCount(first);
    const uint8_t secondCounter = TextureDictionaryGetChangeCount(second);
    const uint8_t textureCounter = TextureGetChangeCount(texture);
    EXPECT_EQ(TextureDictionaryAddTexture(second, texture), texture);
    EXPECT_EQ(TextureGetDictionary(texture), second);
    EXPECT_TRUE(Contents(first).empty());
    EXPECT_EQ(Contents(second), std::vector<Texture*>{texture});
    // The dictionary that loses the texture does not count the move; only the one that gains it
    // and the texture itself do, by one each.
    EXPECT_EQ(TextureDictionaryGetChangeCount(first), firstCounter);
    EXPECT_EQ(TextureDictionaryGetChangeCount(second), static_cast<uint8_t>(secondCounter + 1));
    EXPECT_EQ(TextureGetChangeCount(texture), static_cast<uint8_t>(textureCounter + 1));
    EXPECT_EQ(texture->referenceCount, 1);  // dictionaries hold no references

    // Removing: both counters move; removing again does nothing.
    EXPECT_EQ(TextureDictionaryRemoveTexture(texture), texture);
    EXPECT_EQ(TextureGetDictionary(texture), nullptr);
    EXPECT_EQ(TextureDictionaryGetChangeCount(second), static_cast<uint8_t>(secondCounter + 2));
    EXPECT_EQ(TextureGetChangeCount(texture), static_cast<uint8_t>(textureCounter + 2));
    // Removing a texture that is in no dictionary still returns it, so the result does not tell
    // whether anything was removed; the unchanged counter does.
    EXPECT_EQ(TextureDictionaryRemoveTexture(texture), texture);
    EXPECT_EQ(TextureGetChangeCount(texture), static_cast<uint8_t>(textureCounter + 2));
    EXPECT_TRUE(Contents(second).empty());
    TextureDestroy(texture);
}

TEST_F(TextureModuleTest, DictionariesVisitTheNewestFirstAndMayLoseTexturesOnTheWay) {
    TextureDictionary* dictionary = TextureDictionaryGetCurrent();
    Texture* a = Named("a", dictionary);
    Texture* b = Named("b", dictionary);
    Texture* c = Named("c", dictionary);
    EXPECT_EQ(Contents(dictionary), (std::vector<Texture*>{c, b, a}));
    // The walk stops at the first null.
    int32_t visited = 0;
    // The visitor counts through the data pointer and returns null at once, so of the three
    // textures only the newest is visited.
    TextureDictionaryForAllTextures(
        dictionary,
        [](Texture*, void* data) -> Texture* {
            ++*static_cast<int32_t*>(data);
            return nullptr;
        },
        &visited);
    EXPECT_EQ(visited, 1);
    // A callback may destroy the texture it is handed.
    TextureDictionaryForAllTextures(
        dictionary, [](Texture* t, void*) { return TextureDestroyAllReferences(t); }, nullptr);
    EXPECT_TRUE(Contents(dictionary).empty());
    // The textures are gone when the callback returns, so the walk cannot look to them for the way
    // to the next one. No surface is left, which shows that the rasters went along.
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
}

TEST_F(TextureModuleTest, DestroyingADictionaryDestroysItsTexturesWhateverTheirReferences) {
    TextureDictionary* current = TextureDictionaryGetCurrent();
    Texture* shared = Named("shared", current);
    TextureAddRef(shared);
    TextureAddRef(shared);
    Named("single", current);
    ASSERT_EQ(RecordingDeviceRasterSurfaceCount(), 2);
    // The first texture has three references and still goes, because dictionaries destroy their
    // members outright. Pointers obtained earlier through TextureAddRef are dead from here on. The
    // current dictionary becomes null, and no other one takes its place.
    EXPECT_EQ(TextureDictionaryDestroy(current), 1);
    EXPECT_EQ(TextureDictionaryGetCurrent(), nullptr);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
    // A dictionary that was not current leaves the current one alone.
    TextureDictionary* kept = TextureDictionaryCreate();
    TextureDictionarySetCurrent(kept);
    TextureDictionaryDestroy(TextureDictionaryCreate());
    EXPECT_EQ(TextureDictionaryGetCurrent(), kept);
}

TEST_F(TextureModuleTest, TheLastReferenceTakesTheRasterAndLeavesTheDictionary) {
    TextureDictionary* dictionary = TextureDictionaryGetCurrent();
    Texture* texture = Named("twice", dictionary);
    TextureAddRef(texture);
    EXPECT_EQ(TextureDestroy(texture), 1);
    // Reading the texture is allowed here because one reference is left. After the second destroy
    // the pointer is dead, so the checks there ask the dictionary and the surface count instead.
    EXPECT_EQ(texture->referenceCount, 1);
    EXPECT_EQ(Contents(dictionary), std::vector<Texture*>{texture});
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 1);
    EXPECT_EQ(TextureDestroy(texture), 1);
    EXPECT_TRUE(Contents(dictionary).empty());
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
}

TEST_F(TextureModuleTest, SettingARasterGoesThroughTheDeviceForTheRightTypes) {
    Raster* original = RasterCreate(4, 4, 0, RasterTypeTexture);
    Texture* texture = TextureCreate(original);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->referenceCount, 1);
    EXPECT_EQ(texture->filterMode, TextureFilterNearest);
    EXPECT_EQ(texture->addressMode, 1);
    EXPECT_EQ(texture->name, nullptr);
    EXPECT_EQ(texture->maskName, nullptr);
    const uint8_t counter = TextureGetChangeCount(texture);

    // A depth buffer is refused silently, before the device.
    Raster* depth = RasterCreate(4, 4, 0, RasterTypeZBuffer);
    Raster* other = RasterCreate(8, 8, 0, RasterTypeTexture);
    // Cleared after the rasters are made, so that the device calls of their creation do not count
    // against the refusal.
    RecordingDeviceClearCalls();
    EXPECT_EQ(TextureSetRaster(texture, depth), nullptr);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::StandardFunction).empty());
    EXPECT_EQ(TextureGetRaster(texture), original);
    EXPECT_EQ(TakeError().code, ErrorNone);

    // A texture raster goes to the device, which stores it.
    EXPECT_EQ(TextureSetRaster(texture, other), texture);
    const std::vector<RecordedCall> calls =
        RecordingDeviceCallsOf(RecordedCallKind::StandardFunction);
    // One call and no more: the texture travels in out, the new raster in inOut, and in stays 0.
    // The earlier raster is replaced but not destroyed, and it still belongs to the test.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, StandardFunctionTextureSetRaster);
    EXPECT_EQ(calls[0].out, texture);
    EXPECT_EQ(calls[0].inOut, other);
    EXPECT_EQ(calls[0].in, 0);
    EXPECT_EQ(TextureGetRaster(texture), other);
    EXPECT_EQ(TextureGetChangeCount(texture), static_cast<uint8_t>(counter + 1));

    // The device may refuse.
    RecordingDeviceGet()->refuseStandard[StandardFunctionTextureSetRaster] = true;
    // A refusal by the device leaves the earlier raster in place, so the texture never ends up
    // without one through a failed change.
    EXPECT_EQ(TextureSetRaster(texture, original), nullptr);
    EXPECT_EQ(TextureGetRaster(texture), other);
    RecordingDeviceGet()->refuseStandard[StandardFunctionTextureSetRaster] = false;

    // Null clears the field and destroys nothing.
    EXPECT_EQ(TextureSetRaster(texture, nullptr), texture);
    EXPECT_EQ(TextureGetRaster(texture), nullptr);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 3);
    TextureDestroy(texture);
    // Still three surfaces: a texture whose raster was set to null takes none with it. The test
    // therefore destroys all three rasters itself.
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 3);
    for (Raster* raster : {original, depth, other})
        RasterDestroy(raster);
}

TEST_F(TextureModuleTest, SettersAdvanceTheChangeCounter) {
    Texture* texture = TextureCreate(nullptr);
    uint8_t counter = TextureGetChangeCount(texture);
    EXPECT_EQ(TextureSetName(texture, "name"), texture);
    EXPECT_EQ(TextureSetMaskName(texture, "mask"), texture);
    TextureSetFilterMode(texture, TextureFilterMipLinear);
    TextureSetAddressMode(texture, TextureAddressClamp);
    // Four setters ran, and each adds one, whatever field it changes.
    counter = static_cast<uint8_t>(counter + 4);
    EXPECT_EQ(TextureGetChangeCount(texture), counter);
    EXPECT_STREQ(TextureGetName(texture), "name");
    EXPECT_STREQ(TextureGetMaskName(texture), "mask");
    EXPECT_EQ(TextureGetFilterMode(texture), TextureFilterMipLinear);
    EXPECT_EQ(TextureGetAddressMode(texture), TextureAddressClamp);
    // Modes are not checked.
    TextureSetFilterMode(texture, 99);
    EXPECT_EQ(TextureGetFilterMode(texture), 99);
    // The counter wraps.
    for (int i = 0; i < 256; ++i)
        TextureSetAddressMode(texture, 1);
    // The filter mode adds 1 and the loop 256, and 257 wraps to 1 in one byte. Setting an address
    // mode that is already set counts as well. A counter that looks unchanged can therefore hide
    // 256 changes.
    EXPECT_EQ(TextureGetChangeCount(texture), static_cast<uint8_t>(counter + 1));
    TextureDestroy(texture);
}

TEST(TextureMemoryTest, ANameThatCannotBeCopiedIsRecordedWithItsSize) {
    ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall()));
    Texture* texture = TextureCreate(nullptr);
    ASSERT_EQ(TextureSetName(texture, "old"), texture);
    std::string name(5000, 'n');
    // 5000 characters and the terminator need 5001 bytes, so the limit is set at exactly the size
    // of the copy and smaller requests still succeed.
    CountingMemoryGet()->failSizeAtLeast = 5001;
    EXPECT_EQ(TextureSetName(texture, name.c_str()), nullptr);
    ErrorRecord error;
    ErrorGet(&error);
    EXPECT_EQ(error.code, ErrorOutOfMemory);
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    EXPECT_EQ(detail.number, 5001);
    // The old name does not survive the failure: the texture is left with no name at all, so a
    // caller cannot count on falling back to the earlier one.
    EXPECT_EQ(TextureGetName(texture), nullptr);
    CountingMemoryGet()->failSizeAtLeast = 0;
    TextureDestroy(texture);
    EngineShutDown();
}

// Plugins: registered before the engine opens; a failing constructor fails the creation.
int32_t constructed = 0;
// Textures and dictionaries share these two counters, so the numbers checked below are sums over
// both kinds of object.
int32_t destructed = 0;
bool refuseConstruction = false;
// Returning null is how a constructor refuses. A refused object is not counted, so the totals of
// constructors and destructors can be compared directly.
void* CountingConstructor(void* object, int32_t, int32_t) {
    if (refuseConstruction)
        return nullptr;
    ++constructed;
    return object;
}
void* CountingDestructor(void* object, int32_t, int32_t) {
    ++destructed;
    return object;
}

TEST(TexturePluginTest, ConstructorsAndDestructorsRunAndARefusalFailsTheCreation) {
    constructed = destructed = 0;
    refuseConstruction = false;
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(CountingMemoryInstall(), 0), 1);
    // Registration has its place between EngineInit and EngineOpen, because opening already
    // creates the first dictionary, which must carry the plugin's data. The offset returned lies
    // behind the plain structure, hence the comparison with its size.
    const int32_t textureOffset =
        TextureRegisterPlugin(16, 0x7001, CountingConstructor, CountingDestructor, nullptr);
    const int32_t dictionaryOffset = TextureDictionaryRegisterPlugin(8, 0x7002, CountingConstructor,
                                                                     CountingDestructor, nullptr);
    EXPECT_GE(textureOffset, static_cast<int32_t>(sizeof(Texture)));
    EXPECT_GE(dictionaryOffset, static_cast<int32_t>(sizeof(TextureDictionary)));
    EXPECT_EQ(TextureGetPluginOffset(0x7001), textureOffset);
    EXPECT_EQ(TextureDictionaryGetPluginOffset(0x7002), dictionaryOffset);
    // Plugin ids are kept per kind of object: this one was registered for dictionaries, so
    // textures do not know it and answer -1.
    EXPECT_EQ(TextureGetPluginOffset(0x7002), -1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(constructed, 1);  // the first dictionary

    Texture* texture = TextureCreate(nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(constructed, 2);
    TextureDestroy(texture);
    EXPECT_EQ(destructed, 1);

    refuseConstruction = true;
    // Taken before the raster is made and compared after it is destroyed, so the refused texture
    // and dictionary must have returned what they allocated. Nothing was constructed, and so no
    // destructor runs for them.
    const int64_t live = CountingMemoryGet()->live;
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeTexture);
    EXPECT_EQ(TextureCreate(raster), nullptr);
    EXPECT_EQ(TextureDictionaryCreate(), nullptr);
    EXPECT_EQ(destructed, 1);
    RasterDestroy(raster);  // still the caller's
    EXPECT_EQ(CountingMemoryGet()->live, live);
    refuseConstruction = false;

    // Closing the module destroys every dictionary and texture with their plugin data.
    TextureDictionary* extra = TextureDictionaryCreate();
    TextureDictionaryAddTexture(extra, TextureCreate(RasterCreate(4, 4, 0, RasterTypeTexture)));
    Texture* referenced = TextureCreate(nullptr);
    TextureAddRef(referenced);
    TextureDictionaryAddTexture(TextureDictionaryGetCurrent(), referenced);
    // The count is made up of the first dictionary, the texture destroyed earlier, the extra
    // dictionary, its texture and the referenced one.
    ASSERT_EQ(constructed, 5);
    EngineShutDown();
    // One destructor ran earlier, so the shutdown accounts for four: two dictionaries and their
    // two textures, including the one that still had two references.
    EXPECT_EQ(destructed, 5);
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

}  // namespace
