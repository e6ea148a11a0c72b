// Material lists, and the material and material-list chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/streams.h"
#include "tests/engine/world/material_fixture.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/world_streams.h"

namespace {

// Each test builds lists from materials of its own, writes them to memory and reads them back
// through the same engine. Make's materials keep the fixture's reference until TearDown, so a test
// can look at their counts after its lists are gone. Each test must deinitialise its lists itself;
// TearDown drops only the references that Make took.
class MaterialListTest : public MaterialTest {
  protected:
    void TearDown() override {
        // Drops one reference per material. A list still holding one would keep it alive past this
        // point.
        for (Material* material : made_)
            MaterialDestroy(material);
        MaterialTest::TearDown();
    }
    // A material this test drops its own reference on at the end.
    Material* Make(uint8_t red = 255) {
        // A new material has one reference, and made_ takes that one over: callers must not
        // destroy what they get. The check is an EXPECT because gtest's ASSERT macros cannot be
        // used in a function that returns a value.
        Material* material = MaterialCreate();
        EXPECT_NE(material, nullptr);
        // Green and blue are fixed, so tests tell materials apart by red alone.
        const RGBA colour{red, 2, 3, 255};
        MaterialSetColor(material, &colour);
        made_.push_back(material);
        return material;
    }
    // The writer answers the list itself on success. The comparison turns that into the plain yes
    // or no that the memory stream helper takes.
    static std::vector<uint8_t> WriteList(const MaterialList& list) {
        return WriteToMemory(
            [&list](Stream* stream) { return MaterialListStreamWrite(&list, stream) == &list; });
    }
    // Finds chunk 8 as a caller would, then reads its body.
    static MaterialList* ReadList(std::vector<uint8_t>& bytes, MaterialList* list) {
        // MaterialListStreamRead starts after the chunk's header, so FindChunk has to come first.
        // When no list chunk is found, the result is null and list is left untouched; a caller
        // must not look into it then unless it was set before.
        MemoryReader reader(bytes);
        if (!reader.FindChunk(ChunkTypeMaterialList))
            return nullptr;
        return MaterialListStreamRead(reader.stream(), list);
    }
    // The state expected after a deinit and after a refused read alike: no array, no entries and
    // no room, so nothing is left to release.
    static void ExpectEmpty(const MaterialList& list) {
        EXPECT_EQ(list.array, nullptr);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.space, 0);
    }
    // One entry, and so one reference, for each call of Make.
    std::vector<Material*> made_;
};

TEST_F(MaterialListTest, GrowsByFiveEntriesWithTheUnusedOnesNull) {
    MaterialList list;
    MaterialListInit(&list);
    std::vector<Material*> materials;
    for (int i = 0; i < 6; ++i) {
        materials.push_back(Make(static_cast<uint8_t>(i)));
        EXPECT_EQ(MaterialListAppendMaterial(&list, materials.back()), i);
        // The first five entries share one array; the sixth append (i = 5) finds it full and takes
        // the room to 10.
        EXPECT_EQ(list.space, i < 5 ? 5 : 10);
    }
    EXPECT_EQ(list.count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(MaterialListGetMaterial(&list, i), materials[i]);
        // One reference is Make's, the other the list's.
        EXPECT_EQ(materials[i]->referenceCount, 2);
    }
    // Slots 6 to 9 are room without entries. They have to read as null, not as whatever the memory
    // held.
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(list.array[i], nullptr) << i;
    // Deinit drops the list's reference on each entry, which leaves Make's.
    MaterialListDeinit(&list);
    ExpectEmpty(list);
    for (Material* material : materials)
        EXPECT_EQ(material->referenceCount, 1);
}

// The list is b, a, a: a stands at 1 and at 2, and the search must answer 1. A material not in the
// list and a null one both give -1.
TEST_F(MaterialListTest, FindGivesTheLowestIndex) {
    Material* a = Make(1);
    Material* b = Make(2);
    MaterialList list;
    MaterialListInit(&list);
    EXPECT_EQ(MaterialListFindMaterial(&list, a), -1);
    MaterialListAppendMaterial(&list, b);
    MaterialListAppendMaterial(&list, a);
    MaterialListAppendMaterial(&list, a);
    EXPECT_EQ(MaterialListFindMaterial(&list, a), 1);
    EXPECT_EQ(MaterialListFindMaterial(&list, b), 0);
    EXPECT_EQ(MaterialListFindMaterial(&list, nullptr), -1);
    MaterialListDeinit(&list);
}

TEST_F(MaterialListTest, AFailedGrowthLeavesTheListUnchanged) {
    MaterialList list;
    MaterialListInit(&list);
    Material* material = Make();
    // Five entries fill the first array, so the next append must allocate. They are all the same
    // material, which then has 1 + 5 = 6 references.
    for (int i = 0; i < 5; ++i)
        MaterialListAppendMaterial(&list, material);
    Material** array = list.array;
    // With the limit set to the allocations made so far, the very next one fails; -1 lifts the
    // limit again.
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations;
    EXPECT_EQ(MaterialListAppendMaterial(&list, material), -1);
    CountingMemoryGet()->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    // The old array must stay in place until a larger one is at hand, or its entries would be lost
    // with the failed append.
    EXPECT_EQ(list.array, array);
    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(list.space, 5);
    // Still six: the failed append must not keep a reference for an entry it never stored.
    EXPECT_EQ(material->referenceCount, 6);
    MaterialListDeinit(&list);
}

TEST_F(MaterialListTest, TheMaterialChunkHoldsTheRecordLittleEndian) {
    Material* material = Make(1);
    const RGBA colour{1, 2, 3, 4};
    MaterialSetColor(material, &colour);
    const SurfaceProperties surface{0.5f, 0.25f, 2.0f};
    MaterialSetSurfaceProperties(material, &surface);
    // The struct's header, the 28-byte record and the header of an empty extension make 52. The
    // chunk's own 12-byte header is not counted.
    EXPECT_EQ(MaterialStreamGetSize(material), 12u + 28 + 12);
    const std::vector<uint8_t> bytes = WriteToMemory(
        [material](Stream* stream) { return MaterialStreamWrite(material, stream) == material; });
    std::vector<uint8_t> expected;
    // Three words for the chunk's header (type 7, 52 bytes, version), three for the struct's (type
    // 1, 28 bytes, version), then the record's first word. The colour follows as four single
    // bytes, red first.
    for (uint32_t word : {7u, 52u, 0x303u, 1u, 28u, 0x303u, 0u})
        Put32(expected, word);
    expected.insert(expected.end(), {1, 2, 3, 4});
    // The rest of the record is two zero words, the second of them telling whether a texture
    // follows, and the three factors. The last three words are the empty extension's header, type
    // 3 with size 0.
    for (uint32_t word :
         {0u, 0u, FloatBits(0.5f), FloatBits(0.25f), FloatBits(2.0f), 3u, 0u, 0x303u})
        Put32(expected, word);
    EXPECT_EQ(bytes, expected);
}

// A material chunk body with a struct of structBytes bytes (the first 28 of the record
// given, zeros beyond) and an empty extension.
std::vector<uint8_t> MaterialChunk(uint32_t structBytes, uint32_t structVersion = 0x303) {
    std::vector<uint8_t> bytes;
    // Both sizes follow structBytes: 28 gives a chunk of 12 + 28 + 12 = 52 bytes. structVersion
    // goes into the struct's header alone; the chunk keeps 0x303.
    for (uint32_t word : {7u, 12 + structBytes + 12, 0x303u, 1u, structBytes, structVersion})
        Put32(bytes, word);
    std::vector<uint8_t> record;
    Put32(record, 0);
    record.insert(record.end(), {9, 8, 7, 6});
    for (uint32_t word : {0u, 0u, FloatBits(0.5f), FloatBits(0.25f), FloatBits(2.0f)})
        Put32(record, word);
    // Cuts or pads the 28 bytes to the asked size: 16 drops the three factors, 36 adds eight zero
    // bytes.
    record.resize(structBytes, 0);
    bytes.insert(bytes.end(), record.begin(), record.end());
    for (uint32_t word : {3u, 0u, 0x303u})
        Put32(bytes, word);
    return bytes;
}

// Gives null when no material chunk is found or its body is refused. Otherwise the caller owns the
// one reference and must destroy the material.
Material* ReadMaterial(std::vector<uint8_t>& bytes) {
    MemoryReader reader(bytes);
    if (!reader.FindChunk(ChunkTypeMaterial))
        return nullptr;
    return MaterialStreamRead(reader.stream());
}

TEST_F(MaterialListTest, StructSizesReadAsTheirFileVersionsWrote) {
    struct Case {
        uint32_t structBytes;
        SurfaceProperties expected;
    };
    // Older files end the struct after 16 bytes: the factors are the defaults. A longer
    // struct is read up to the record and skipped beyond it.
    for (const Case& c : {Case{16, {1.0f, 1.0f, 1.0f}}, Case{28, {0.5f, 0.25f, 2.0f}},
                          Case{36, {0.5f, 0.25f, 2.0f}}}) {
        std::vector<uint8_t> bytes = MaterialChunk(c.structBytes);
        Material* material = ReadMaterial(bytes);
        ASSERT_NE(material, nullptr) << c.structBytes;
        // Colour lies in the first 16 bytes, so it must come through at each of the three sizes.
        EXPECT_EQ(material->colour.red, 9);
        EXPECT_EQ(material->colour.alpha, 6);
        EXPECT_EQ(material->surfaceProperties.ambient, c.expected.ambient);
        EXPECT_EQ(material->surfaceProperties.second, c.expected.second);
        EXPECT_EQ(material->surfaceProperties.diffuse, c.expected.diffuse);
        EXPECT_EQ(material->referenceCount, 1);
        MaterialDestroy(material);
    }
}

TEST_F(MaterialListTest, AStructOfAnotherVersionIsRefused) {
    const int64_t live = LiveBlocks();
    // Only the inner struct carries 0x300 here, so the refusal has to come from the struct's own
    // version and not from the chunk's.
    std::vector<uint8_t> bytes = MaterialChunk(28, 0x300);
    EXPECT_EQ(ReadMaterial(bytes), nullptr);
    EXPECT_EQ(TakeError().code, ErrorChunkVersion);
    // Nothing was constructed at all: the version is checked before a material is made.
    EXPECT_EQ(materialCounts.constructed, 0);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(MaterialListTest, ATexturedMaterialWithoutItsTextureChunkIsRefused) {
    std::vector<uint8_t> bytes = MaterialChunk(28);
    // The 24 bytes are the chunk's and the struct's headers; 12 more reach the fourth word of the
    // record.
    SetWordAt(bytes, 24 + 12, 1);  // textured, but only the extension follows
    const int64_t live = LiveBlocks();
    EXPECT_EQ(ReadMaterial(bytes), nullptr);
    // Holds whether the reader made a material before it missed the texture or not; one that was
    // made must be gone again.
    EXPECT_EQ(materialCounts.constructed, materialCounts.destroyed);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(MaterialListTest, ListsWriteCopiesAsBackReferencesAndReadBack) {
    Material* first = Make(1);
    Material* second = Make(2);
    MaterialList list;
    MaterialListInit(&list);
    // The third entry repeats the first, so it must be written as an index and not as a third
    // material chunk.
    for (Material* material : {first, second, first})
        MaterialListAppendMaterial(&list, material);
    const uint32_t materialChunk = 12 + 52;
    // Struct header 12, count 4, three entries 12 and two material chunks of 64 bytes make 156.
    // The list chunk's own header is left out and added in the next check: 168.
    EXPECT_EQ(MaterialListStreamGetSize(&list), 12u + 4 + 12 + 2 * materialChunk);
    std::vector<uint8_t> bytes = WriteList(list);
    ASSERT_EQ(bytes.size(), 12u + MaterialListStreamGetSize(&list));
    std::vector<uint8_t> head;
    // The struct's 16 bytes are the count 3 and one word per entry. 0xFFFFFFFF (-1) says that a
    // material chunk of its own follows; 0 says that the entry is the same material as entry 0.
    for (uint32_t word : {8u, MaterialListStreamGetSize(&list), 0x303u, 1u, 16u, 0x303u, 3u,
                          0xFFFFFFFFu, 0xFFFFFFFFu, 0u})
        Put32(head, word);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
    // The head is 40 bytes long, so the two material chunks start at 40 and 104, and the second
    // ends at 168, the end of the data.
    EXPECT_EQ(WordAt(bytes, head.size()), 7u);
    EXPECT_EQ(WordAt(bytes, head.size() + materialChunk), 7u);
    MaterialListDeinit(&list);

    MaterialList read;
    ASSERT_EQ(ReadList(bytes, &read), &read);
    ASSERT_EQ(read.count, 3);
    // Sharing has to survive the round trip: the copy is the same object, not an equal one.
    EXPECT_EQ(read.array[0], read.array[2]);
    EXPECT_NE(read.array[0], read.array[1]);
    // One reference per entry and none besides. A reader that kept its own reference after
    // appending would give 3 here and leak the material.
    EXPECT_EQ(read.array[0]->referenceCount, 2);
    EXPECT_EQ(read.array[1]->referenceCount, 1);
    EXPECT_EQ(read.array[0]->colour.red, 1);
    EXPECT_EQ(read.array[1]->colour.red, 2);
    MaterialListDeinit(&read);
    // Four materials were built, two by Make and two by the read. Only the read ones are gone.
    EXPECT_EQ(materialCounts.constructed, materialCounts.destroyed + 2);  // first, second
}

// A writer writes only what its reader reads: a surface factor that is not a finite number is
// refused by MaterialSetSurfaceProperties (the material unchanged) and, set in the record, by
// the material and list writers before a byte of their chunk, with the reader's error; random
// finite factors are written and read back bit for bit.
TEST_F(MaterialListTest, FactorsThatAreNoNumbersAreRefusedAndEveryFiniteOneKept) {
    Material* first = Make(1);
    Material* second = Make(2);
    MaterialList list;
    MaterialListInit(&list);
    // The material to be spoilt stands after a good one. A writer that checked each material just
    // before writing it would already have put out the list's head and the first material.
    for (Material* material : {first, second, first})
        MaterialListAppendMaterial(&list, material);
    const SurfaceProperties kept{0.25f, 0.5f, 0.75f};
    MaterialSetSurfaceProperties(second, &kept);
    // Taken after the setter has run, so a later refusal that still advanced the count would show.
    const uint8_t count = second->changeCount;
    // These pointers reach into the record past the setter, which would refuse the value; that way
    // the writers' own check is met.
    float* reals[] = {&second->surfaceProperties.ambient, &second->surfaceProperties.second,
                      &second->surfaceProperties.diffuse};
    for (int k = 0; k < 3; ++k) {
        for (const float value : kNoNumberFloats) {
            SCOPED_TRACE(testing::Message() << k << " " << value);
            SurfaceProperties bad = kept;
            (k == 0 ? bad.ambient : k == 1 ? bad.second : bad.diffuse) = value;
            EXPECT_EQ(MaterialSetSurfaceProperties(second, &bad), nullptr);
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            EXPECT_EQ(std::memcmp(&second->surfaceProperties, &kept, sizeof(kept)), 0);
            EXPECT_EQ(second->changeCount, count);

            *reals[k] = value;
            // The same bad material goes once through the list's writer and once through the
            // material's own.
            for (const bool whole : {true, false}) {
                const WriteAttempt attempt = AttemptWrite([&](Stream* stream) {
                    return whole ? MaterialListStreamWrite(&list, stream) != nullptr
                                 : MaterialStreamWrite(second, stream) != nullptr;
                });
                EXPECT_FALSE(attempt.succeeded) << whole;
                EXPECT_TRUE(attempt.bytes.empty()) << whole;
                EXPECT_EQ(TakeError().code, ErrorInvalidParameter) << whole;
            }
            // Restored by plain assignment and not by the setter, which would advance changeCount
            // and break the comparison with count in the next round.
            second->surfaceProperties = kept;
        }
    }
    // A fixed seed gives the same factors in every run, so a failure can be repeated.
    KorvelSrand(5107);
    for (int round = 0; round < 20; ++round) {
        for (Material* material : {first, second}) {
            const SurfaceProperties random{RandomFiniteFloat(), RandomFiniteFloat(),
                                           RandomFiniteFloat()};
            ASSERT_EQ(MaterialSetSurfaceProperties(material, &random), material);
        }
        std::vector<uint8_t> bytes = WriteList(list);
        MaterialList read;
        ASSERT_EQ(ReadList(bytes, &read), &read);
        ASSERT_EQ(read.count, 3);
        // Bytes are compared because == takes 0.0 and -0.0 as equal and would hide a lost sign.
        EXPECT_EQ(std::memcmp(&read.array[0]->surfaceProperties, &first->surfaceProperties,
                              sizeof(SurfaceProperties)),
                  0);
        EXPECT_EQ(std::memcmp(&read.array[1]->surfaceProperties, &second->surfaceProperties,
                              sizeof(SurfaceProperties)),
                  0);
        MaterialListDeinit(&read);
    }
    MaterialListDeinit(&list);
}

TEST_F(MaterialListTest, ATexturedMaterialFindsItsTextureByName) {
    Texture* texture = NamedTexture("brick");
    Material* material = Make();
    // The material takes a reference of its own, so the texture outlives the test's reference
    // dropped on the next line.
    MaterialSetTexture(material, texture);
    TextureDestroy(texture);  // the dictionary holds it without a reference
    MaterialList list;
    MaterialListInit(&list);
    MaterialListAppendMaterial(&list, material);
    std::vector<uint8_t> bytes = WriteList(list);
    // The original material still lives in made_ and holds the texture. That keeps it in the
    // dictionary, where the read below has to find it.
    MaterialListDeinit(&list);
    // A deinitialised list can still be measured: struct header 12 and count 4, with no entries.
    EXPECT_EQ(MaterialListStreamGetSize(&list), 16u);

    MaterialList read;
    ASSERT_EQ(ReadList(bytes, &read), &read);
    ASSERT_EQ(read.count, 1);
    // The material is built anew, while its texture is the very one found by name.
    EXPECT_NE(read.array[0], material);
    EXPECT_EQ(MaterialGetTexture(read.array[0]), texture);
    // One reference from the original material and one from the material read; destroying the
    // latter gives its reference back.
    EXPECT_EQ(texture->referenceCount, 2);
    MaterialListDeinit(&read);
    EXPECT_EQ(texture->referenceCount, 1);
}

// A writer writes only what its reader reads back: the list's count and a textured
// material's texture names, just inside their bounds (written and read back: the count, the
// texture found again by its name) and just past them (refused before a byte with the
// reader's error, an earlier file kept), by the list's writer, the material's and the
// writer of a geometry that holds the material.
TEST_F(MaterialListTest, TheCountAndTextureNamesAreWrittenInsideTheirBoundsAndRefusedPastThem) {
    // The two names lie on either side of the limit: StringStreamMaxBody - 1 characters still read
    // back, StringStreamMaxBody characters are refused.
    const std::string longest(StringStreamMaxBody - 1, 'n');
    const std::string past(StringStreamMaxBody, 'p');
    Texture* named = NamedTexture(longest.c_str());
    Texture* unreadable = NamedTexture(past.c_str());
    const struct {
        const char* what;
        Texture* texture;  // of the list's one material; null: an empty list
        int32_t count;     // set by hand
        uint32_t code;     // 0: written and read back
    } rows[] = {
        {"no materials", nullptr, 0, 0},
        {"a negative count", nullptr, -1, ErrorInvalidParameter},
        {"a texture named by the longest string the reader takes", named, 1, 0},
        {"a texture name one longer", unreadable, 1, ErrorOutOfMemory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MaterialList list;
        MaterialListInit(&list);
        Material* material = nullptr;
        if (row.texture != nullptr) {
            material = Make();
            MaterialSetTexture(material, row.texture);
            MaterialListAppendMaterial(&list, material);
        }
        // Overwrites the count that the append kept, so the writer meets a value that appending
        // cannot give, such as -1.
        list.count = row.count;
        // Both branches use the same writer call, so accepted and refused rows differ only in
        // their data.
        const auto write = [&list](Stream* stream) {
            return MaterialListStreamWrite(&list, stream) == &list;
        };
        if (row.code == 0) {
            std::vector<uint8_t> bytes = WriteToMemory(write);
            MaterialList read;
            ASSERT_EQ(ReadList(bytes, &read), &read);
            ASSERT_EQ(read.count, row.count);
            if (row.texture != nullptr) {
                EXPECT_EQ(MaterialGetTexture(read.array[0]), row.texture);
            }
            MaterialListDeinit(&read);
        } else {
            // Clears any error still pending, so that the code checked below comes from this
            // refusal.
            TakeError();
            // Three things have to hold together: the write fails, no byte of it goes out, and a
            // file that was there before stays as it was.
            UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
            EXPECT_EQ(refusal.error.code, row.code);
            if (material != nullptr) {
                refusal = RefuseUpFront([material](Stream* stream) {
                    return MaterialStreamWrite(material, stream) == material;
                });
                EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
                EXPECT_EQ(refusal.error.code, row.code);
                // The geometry holds the material, whose unwritable name must stop the geometry's
                // writer before its first byte too.
                Geometry* geometry = GeometryCreatePoint(material, 1.0f);
                ASSERT_NE(geometry, nullptr);
                refusal = RefuseUpFront([geometry](Stream* stream) {
                    return GeometryStreamWrite(geometry, stream) == geometry;
                });
                EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
                EXPECT_EQ(refusal.error.code, row.code);
                GeometryDestroy(geometry);
            }
        }
        // Puts the true count back before the deinit, which has to release the entries really
        // there: one with a texture, none without.
        list.count = row.texture != nullptr ? 1 : 0;
        MaterialListDeinit(&list);
    }
    TextureDestroy(named);  // the dictionary holds them without a reference
    TextureDestroy(unreadable);
}

// A list chunk whose struct holds these words (count first) and declares structBytes.
std::vector<uint8_t> ListChunk(const std::vector<int32_t>& words, uint32_t structBytes) {
    std::vector<uint8_t> bytes;
    // The outer size covers the struct alone, not the material chunks that callers append.
    // structBytes is written as given and need not match the words.
    for (uint32_t word : {8u, 12 + structBytes, 0x303u, 1u, structBytes, 0x303u})
        Put32(bytes, word);
    for (int32_t word : words)
        Put32(bytes, static_cast<uint32_t>(word));
    return bytes;
}

TEST_F(MaterialListTest, HostileListsAreRefusedWithNothingLeft) {
    struct Case {
        std::string what;
        std::vector<int32_t> words;
        // A case that lies about its size sets this; the others get four bytes per word, so {3,
        // -1, -1} declares 12.
        uint32_t structBytes;  // 0: as the words need
        int materialChunks;    // appended after the struct
        // The last material chunk's surface factor (0 ambient, 1 second, 2 diffuse)
        // holding value; -1: none.
        int surface = -1;
        float value = 0.0f;
    };
    // An entry may name only an index below its own. Entry 0 naming 0 or 1 is therefore refused,
    // and so is entry 1 naming 5. In the stream case the struct's size agrees with its count, and
    // only the bytes really there give it away.
    std::vector<Case> cases = {
        {"struct without a count", {}, 2, 0},
        {"negative count", {-1}, 0, 0},
        {"count beyond the struct", {3, -1, -1}, 0, 2},
        {"count beyond the stream", {0x10000000, -1}, 4 + 4 * 0x10000000u, 1},
        {"entry copying itself", {1, 0}, 0, 0},
        {"entry copying a later one", {2, 1, -1}, 0, 1},
        {"entry copying one not there", {2, -1, 5}, 0, 1},
    };
    // A surface factor of the second material holding a NaN or an infinity: the first,
    // read already, goes again.
    for (int surface = 0; surface < 3; ++surface) {
        for (const float value : kNoNumberFloats) {
            cases.push_back(
                {"surface factor " + std::to_string(surface) + " " + std::to_string(value),
                 {2, -1, -1},
                 0,
                 2,
                 surface,
                 value});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t structBytes =
            c.structBytes != 0 ? c.structBytes : static_cast<uint32_t>(4 * c.words.size());
        std::vector<uint8_t> bytes = ListChunk(c.words, structBytes);
        // The spoilt factor goes into the last chunk, so the materials before it are sound and
        // already built when the refusal comes.
        for (int i = 0; i < c.materialChunks; ++i) {
            std::vector<uint8_t> chunk = MaterialChunk(28);
            // The factors follow the chunk's and the struct's headers and four words.
            if (c.surface >= 0 && i == c.materialChunks - 1)
                SetWordAt(chunk, 24 + 16 + 4 * static_cast<size_t>(c.surface), FloatBits(c.value));
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        const int64_t live = LiveBlocks();
        // The reader must overwrite the list without looking at it: releasing or walking these
        // seven entries would run through a pointer to the list itself.
        MaterialList list{reinterpret_cast<Material**>(&list), 7, 7};  // garbage in
        EXPECT_EQ(ReadList(bytes, &list), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        // Passes only if the reader was reached and reset the list, since ReadList leaves it alone
        // when it finds no chunk.
        ExpectEmpty(list);
        EXPECT_EQ(LiveBlocks(), live);
        EXPECT_EQ(materialCounts.constructed, materialCounts.destroyed);
    }
}

// Through a stream that cannot tell how many bytes it holds, the entries are taken as
// they arrive: a count far beyond the bytes there costs no allocation of its size, and
// a list longer than the first room still reads whole.
TEST_F(MaterialListTest, StreamsThatCannotTellTheirSizeBackNoClaimedCount) {
    // The struct claims 0x10000000 entries, but only -1 and 0 follow before the one material
    // chunk.
    std::vector<uint8_t> claimed = ListChunk({0x10000000, -1, 0}, 4 + 4 * 0x10000000u);
    const std::vector<uint8_t> material = MaterialChunk(28);
    claimed.insert(claimed.end(), material.begin(), material.end());
    const int64_t live = LiveBlocks();
    CountingMemoryGet()->largestRequest = 0;
    {
        // The reader has a scope of its own, so that what it holds is gone before the live blocks
        // are compared.
        CallbackReader reader(claimed, 12);  // after the list chunk's header
        ASSERT_NE(reader.stream(), nullptr);
        MaterialList list;
        EXPECT_EQ(MaterialListStreamRead(reader.stream(), &list), nullptr);
        ExpectEmpty(list);
    }
    // Which error comes is left open here; it is only cleared for the second half.
    TakeError();
    // An array for the claimed count would take 1 GiB even at four bytes an entry. Staying below
    // 64 KiB shows that room is taken only as entries arrive.
    EXPECT_LT(CountingMemoryGet()->largestRequest, 1 << 16);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(materialCounts.constructed, materialCounts.destroyed);

    // 600 entries: a material, then 599 copies of it.
    std::vector<int32_t> words = {600, -1};
    // After the count and the -1 of the first entry, 599 zeros each name entry 0. The struct is
    // 601 words, or 2404 bytes.
    words.resize(601, 0);
    std::vector<uint8_t> bytes = ListChunk(words, 4 * 601);
    bytes.insert(bytes.end(), material.begin(), material.end());
    CallbackReader reader(bytes, 12);
    ASSERT_NE(reader.stream(), nullptr);
    MaterialList list;
    ASSERT_EQ(MaterialListStreamRead(reader.stream(), &list), &list);
    ASSERT_EQ(list.count, 600);
    EXPECT_EQ(list.array[599], list.array[0]);
    // Every entry holds its own reference, copies included, so a deinit that drops one per entry
    // ends at zero.
    EXPECT_EQ(list.array[0]->referenceCount, 600);
    EXPECT_EQ(list.array[0]->colour.red, 9);
    MaterialListDeinit(&list);
}

TEST_F(MaterialListTest, AGrowthThatFailsMidReadFailsTheRead) {
    MaterialList list;
    MaterialListInit(&list);
    // Six different materials, so none is written as a copy and the read has to build all six.
    for (int i = 0; i < 6; ++i)
        MaterialListAppendMaterial(&list, Make(static_cast<uint8_t>(i)));
    std::vector<uint8_t> bytes = WriteList(list);
    MaterialListDeinit(&list);
    const int32_t constructed = materialCounts.constructed;
    const int64_t live = LiveBlocks();
    // The sixth entry needs the array of ten; everything smaller still comes.
    CountingMemoryGet()->failSizeAtLeast = 10 * sizeof(Material*);
    MaterialList read;
    EXPECT_EQ(ReadList(bytes, &read), nullptr);
    // Zero switches the size limit off again.
    CountingMemoryGet()->failSizeAtLeast = 0;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    ExpectEmpty(read);
    // The sixth material was already built when the array could not grow. The failed read must
    // destroy it along with the five in the list, although no list holds it.
    EXPECT_EQ(materialCounts.constructed, constructed + 6);
    EXPECT_EQ(materialCounts.destroyed, 6);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(MaterialListTest, EveryTruncationFailsWithNothingLeft) {
    Texture* texture = NamedTexture("stone");
    MaterialList list;
    MaterialListInit(&list);
    Material* textured = Make(1);
    MaterialSetTexture(textured, texture);
    TextureDestroy(texture);
    // One textured material, one plain and one copy: the cuts below fall into texture chunks,
    // material chunks and the entry words alike.
    for (Material* material : {textured, Make(2), textured})
        MaterialListAppendMaterial(&list, material);
    const std::vector<uint8_t> bytes = WriteList(list);
    MaterialListDeinit(&list);
    const int64_t live = LiveBlocks();
    // Takes each length from nothing up to one byte short of the whole.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        // Left unset and not looked at, because a cut inside the list's header ends in ReadList
        // before the reader sets it.
        MaterialList read;
        EXPECT_EQ(ReadList(cut, &read), nullptr) << length;
        TakeError();
        EXPECT_EQ(LiveBlocks(), live) << length;
        // The one reference is that of the material in made_. A material half read with its
        // texture must have let it go.
        EXPECT_EQ(texture->referenceCount, 1) << length;
    }
    // The uncut bytes still read, so the failures above come from the cuts and not from the data.
    std::vector<uint8_t> whole = bytes;
    MaterialList read;
    ASSERT_EQ(ReadList(whole, &read), &read);
    EXPECT_EQ(read.count, 3);
    MaterialListDeinit(&read);
}

}  // namespace
