// The mesh extension: its size and body, round trips, hostile bodies and truncation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/streams.h"
#include "engine/world/meshes.h"
#include "tests/engine/world/material_fixture.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/world/world_streams.h"

namespace {

// Checks the binary form of a mesh header by building headers, writing them to memory and reading
// them back whole, altered or cut short. The fixture supplies a list of two materials, an empty
// list and a fixed two-mesh header; a test passes that header through Body to get bytes and
// through Read to get a header again. A read also takes the body length and an owner, made of a
// vertex count and a material list, against which the stored indices are checked. Tests of refused
// input compare the count of live blocks before and after, so a partly built header left behind
// would show.
class MeshExtensionTest : public MaterialTest {
  protected:
    void SetUp() override {
        MaterialTest::SetUp();
        MaterialListInit(&materials_);
        // The list keeps each material alive after the local reference is destroyed, so tests can
        // use materials_.array[0] and [1] without owning them.
        for (int i = 0; i < 2; ++i) {
            Material* material = MaterialCreate();
            MaterialListAppendMaterial(&materials_, material);
            MaterialDestroy(material);
        }
        MaterialListInit(&empty_);
    }
    void TearDown() override {
        MaterialListDeinit(&materials_);
        MaterialTest::TearDown();
    }
    // Two meshes, 9 indices: a list of (0 1 2) (2 1 3) with material 1 and a strip
    // 4 5 6 with the null material.
    MeshHeader* TwoMeshes() {
        MeshBuildList* list = MeshBuildListCreate(3);
        MeshBuildListAddTriangle(list, materials_.array[1], 0, 1, 2);
        // Adding this triangle between the two that share a material makes the build gather by
        // material: the others still end up in one mesh with indices 0 1 2 2 1 3.
        MeshBuildListAddTriangle(list, nullptr, 4, 5, 6);
        MeshBuildListAddTriangle(list, materials_.array[1], 2, 1, 3);
        MeshHeader* header = MeshHeaderBuild(list, 0);
        EXPECT_NE(header, nullptr);
        return header;
    }
    static std::vector<uint8_t> Body(const MeshHeader* header, const MaterialList* list) {
        // The write returns its stream on success, so the comparison turns the result into the
        // success flag that WriteToMemory expects.
        return WriteToMemory([&](Stream* stream) {
            return MeshExtensionWrite(header, nullptr, stream, list) == stream;
        });
    }
    // The length is passed apart from the bytes so that a test can declare a size the data does
    // not have. The caller owns the returned header.
    static MeshHeader* Read(std::vector<uint8_t>& bytes, uint32_t length,
                            const MeshExtensionOwner& owner) {
        MemoryReader reader(bytes);
        return MeshExtensionRead(reader.stream(), length, &owner);
    }
    MaterialList materials_;
    MaterialList empty_;
};

TEST_F(MeshExtensionTest, TheBodyHoldsCountsMaterialIndicesAndIndices) {
    MeshHeader* header = TwoMeshes();
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->meshCount, 2);
    EXPECT_EQ(MeshExtensionGetSize(header), 64u);  // 12 + 2 * 8 + 9 * 4
    const std::vector<uint8_t> bytes = Body(header, &materials_);
    // Three head words (flags, mesh count, total index count) are followed, for each mesh, by its
    // index count, its material index and its indices, all as 32-bit words: 16 words, 64 bytes.
    std::vector<uint8_t> expected;
    // The null material comes first; it is not in the list and is written as 0.
    for (uint32_t word : {0u, 2u, 9u, 3u, 0u, 4u, 5u, 6u, 6u, 1u, 0u, 1u, 2u, 2u, 1u, 3u})
        Put32(expected, word);
    EXPECT_EQ(bytes, expected);
    MeshHeaderDestroy(header);
}

TEST_F(MeshExtensionTest, AHeaderReadsBackWithANewSerial) {
    MeshHeader* header = TwoMeshes();
    ASSERT_NE(header, nullptr);
    for (const MaterialList* list : {&empty_, &materials_}) {
        std::vector<uint8_t> bytes = Body(header, list);
        // The highest index in the header is 6, so 7 is the smallest vertex count that accepts it.
        const MeshExtensionOwner owner{7, list};
        MeshHeader* read = Read(bytes, static_cast<uint32_t>(bytes.size()), owner);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->flags, header->flags);
        EXPECT_EQ(read->meshCount, header->meshCount);
        EXPECT_EQ(read->totalIndexCount, header->totalIndexCount);
        EXPECT_EQ(read->firstMeshOffset, 0u);
        EXPECT_NE(read->serial, header->serial);
        for (uint32_t m = 0; m < header->meshCount; ++m) {
            const Mesh& a = MeshHeaderGetMeshes(header)[m];
            const Mesh& b = MeshHeaderGetMeshes(read)[m];
            // This must stop the test on a mismatch, because the memcmp below uses a's count for
            // both arrays. Indices take 2 bytes each in memory, against 4 in the body.
            ASSERT_EQ(a.indexCount, b.indexCount);
            EXPECT_EQ(std::memcmp(a.indices, b.indices, a.indexCount * 2), 0);
        }
        // The null material: with an empty list it reads back as the null material; in
        // a list that does not hold it, it was written as entry 0.
        const Mesh* meshes = MeshHeaderGetMeshes(read);
        EXPECT_EQ(meshes[0].material, list == &empty_ ? nullptr : materials_.array[0]);
        // Material 1 is not in the empty list either, so it too is written as 0 and comes back
        // null.
        EXPECT_EQ(meshes[1].material, list == &empty_ ? nullptr : materials_.array[1]);
        MeshHeaderDestroy(read);
    }
    MeshHeaderDestroy(header);
}

// The serial is not part of the body: the two builds take 1 and 2, and the read takes 3 although
// its bytes came from the second header. The literal values need a serial count that starts afresh
// for this test.
TEST_F(MeshExtensionTest, AReadHeaderTakesTheNextSerial) {
    MeshHeader* first = TwoMeshes();
    MeshHeader* second = TwoMeshes();
    ASSERT_NE(second, nullptr);
    std::vector<uint8_t> bytes = Body(second, &materials_);
    MeshHeader* read = Read(bytes, 64, MeshExtensionOwner{7, &materials_});
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(first->serial, 1);
    EXPECT_EQ(second->serial, 2);
    EXPECT_EQ(read->serial, 3);
    for (MeshHeader* header : {first, second, read})
        MeshHeaderDestroy(header);
}

// A body from its words; the length passed to the read is the body's own unless given.
struct HostileBody {
    const char* what;
    std::vector<uint32_t> words;
    // Signed and wider than the 32-bit length of the read, so -1 cannot collide with a real
    // length.
    int64_t length;  // -1: the body's size
    // Vertex count of the owner; a stored index has to be below it, except that 0 is accepted when
    // there are no vertices.
    uint32_t vertexCount;
    bool emptyList;
};

TEST_F(MeshExtensionTest, HostileBodiesAreRefusedWithNothingLeft) {
    // Each body is meant to break one rule while the rest agrees. One list of 3 indices needs 12 +
    // 8 + 12 = 32 bytes, so nine words (36) are too long and a length of 28 is too short. In
    // "counts short of the total" the length of 64 fits the total of 9, but the meshes hold only 3
    // + 3. Index 0x10001 is 65537, below the 100000 vertices, so only the 16-bit limit refuses it;
    // cut to 16 bits it would pass as 1.
    const HostileBody cases[] = {
        {"length above the counts", {0, 1, 3, 3, 0, 0, 1, 2, 0}, -1, 8, false},
        {"length below the counts", {0, 1, 3, 3, 0, 0, 1, 2}, 12 + 8 + 8, 8, false},
        {"length below the head", {0, 1}, -1, 8, false},
        {"65536 meshes", {0, 65536, 0}, 12 + 8 * 65536, 8, false},
        {"flags 2", {2, 1, 3, 3, 0, 0, 1, 2}, -1, 8, false},
        {"counts short of the total",
         {0, 2, 9, 3, 0, 0, 1, 2, 3, 0, 0, 1, 2, 7, 7, 7},
         12 + 16 + 36,
         8,
         false},
        {"counts beyond the total", {0, 2, 6, 3, 0, 0, 1, 2, 6, 0, 0, 1, 2}, -1, 8, false},
        {"strip of 2", {1, 1, 2, 2, 0, 0, 1}, -1, 8, false},
        {"strip of 1", {1, 1, 1, 1, 0, 0}, -1, 8, false},
        {"list of 4", {0, 1, 4, 4, 0, 0, 1, 2, 3}, -1, 8, false},
        {"vertex index at the count", {0, 1, 3, 3, 0, 0, 1, 8}, -1, 8, false},
        {"vertex index beyond 16 bits", {0, 1, 3, 3, 0, 0, 1, 0x10001}, -1, 100000, false},
        {"vertex 1 of an owner without vertices", {0, 1, 3, 3, 0, 0, 0, 1}, -1, 0, false},
        {"material beyond the list", {0, 1, 3, 3, 2, 0, 1, 2}, -1, 8, false},
        {"material 1 of an empty list", {0, 1, 3, 3, 1, 0, 1, 2}, -1, 8, true},
    };
    // 65536 empty meshes with the whole body there: only the mesh count refuses them.
    HostileBody everyMesh{"65536 meshes, all in the body", {0, 65536, 0}, -1, 8, false};
    // Three head words plus two zero words per mesh, an index count and a material index, so the
    // length agrees with the counts.
    everyMesh.words.resize(3 + 2 * 65536, 0);
    std::vector<HostileBody> all(std::begin(cases), std::end(cases));
    all.push_back(everyMesh);
    for (const HostileBody& c : all) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        for (uint32_t word : c.words)
            Put32(bytes, word);
        const uint32_t length =
            c.length < 0 ? static_cast<uint32_t>(bytes.size()) : static_cast<uint32_t>(c.length);
        // Counted per case, so a leak is reported under the case that caused it. The reader inside
        // Read is gone before the second count.
        const int64_t live = LiveBlocks();
        EXPECT_EQ(Read(bytes, length,
                       MeshExtensionOwner{c.vertexCount, c.emptyList ? &empty_ : &materials_}),
                  nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        EXPECT_EQ(LiveBlocks(), live);
    }
}

// Through a stream that cannot tell how many bytes it holds, a body longer than
// MeshExtensionMaxUncheckedBodyBytes is refused before a header is allocated for it; a
// body within it reads as through any stream.
TEST_F(MeshExtensionTest, StreamsThatCannotTellTheirSizeAreHeldToTheCap) {
    const MeshExtensionOwner owner{7, &materials_};
    // No mesh and a total whose body is 4 bytes beyond the cap; only the head is there.
    const uint32_t total = MeshExtensionMaxUncheckedBodyBytes / 4 - 2;
    // The declared length is 12 + 4 * total, which is the cap - 8 + 12, or cap + 4.
    std::vector<uint8_t> head;
    for (uint32_t word : {0u, 0u, total})
        Put32(head, word);
    const int64_t live = LiveBlocks();
    // Reset here so that the check below sees only requests made from this point on; a header
    // sized for the declared total would show up as a large one.
    CountingMemoryGet()->largestRequest = 0;
    {
        // The inner scope ends the reader before live blocks are compared.
        CallbackReader reader(head);
        ASSERT_NE(reader.stream(), nullptr);
        EXPECT_EQ(MeshExtensionRead(reader.stream(), 12 + 4 * total, &owner), nullptr);
    }
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_LT(CountingMemoryGet()->largestRequest, 1 << 20);
    EXPECT_EQ(LiveBlocks(), live);

    MeshHeader* header = TwoMeshes();
    ASSERT_NE(header, nullptr);
    const std::vector<uint8_t> body = Body(header, &materials_);
    CallbackReader reader(body);
    MeshHeader* read = MeshExtensionRead(reader.stream(), 64, &owner);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->totalIndexCount, 9u);
    MeshHeaderDestroy(read);
    MeshHeaderDestroy(header);
}

TEST_F(MeshExtensionTest, OwnersWithoutVerticesOrMaterialsReadWhatTheyStore) {
    // A geometry with triangles but no vertices stores index 0; an empty list, entry 0.
    std::vector<uint8_t> bytes;
    for (uint32_t word : {0u, 1u, 3u, 3u, 0u, 0u, 0u, 0u})
        Put32(bytes, word);
    // Index 0 is not below a vertex count of 0, yet it is accepted; the hostile bodies show index
    // 1 refused for the same kind of owner.
    MeshHeader* read = Read(bytes, 32, MeshExtensionOwner{0, &empty_});
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(MeshHeaderGetMeshes(read)[0].material, nullptr);
    EXPECT_EQ(MeshHeaderGetMeshes(read)[0].indices[2], 0);
    MeshHeaderDestroy(read);
}

TEST_F(MeshExtensionTest, ASecondMeshSubChunkIsRefused) {
    MeshHeader* header = TwoMeshes();
    std::vector<uint8_t> bytes = Body(header, &materials_);
    const MeshExtensionOwner owner{7, &materials_};
    // Null marks that no mesh has been read yet. The first read fills the slot and returns 1; a
    // read that finds it filled returns 0 and leaves it alone.
    MeshHeader* slot = nullptr;
    {
        MemoryReader reader(bytes);
        EXPECT_EQ(MeshExtensionReadInto(reader.stream(), 64, &slot, &owner), 1);
    }
    ASSERT_NE(slot, nullptr);
    MeshHeader* kept = slot;
    // The first header is included in this count, so equality afterwards means that the refused
    // read neither leaked a second header nor freed the first.
    const int64_t live = LiveBlocks();
    {
        MemoryReader reader(bytes);
        EXPECT_EQ(MeshExtensionReadInto(reader.stream(), 64, &slot, &owner), 0);
    }
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(slot, kept);
    EXPECT_EQ(LiveBlocks(), live);
    MeshHeaderDestroy(slot);
    MeshHeaderDestroy(header);
}

TEST_F(MeshExtensionTest, EveryTruncationFailsWithNothingLeft) {
    MeshHeader* header = TwoMeshes();
    const std::vector<uint8_t> bytes = Body(header, &materials_);
    const MeshExtensionOwner owner{7, &materials_};
    const int64_t live = LiveBlocks();
    // Runs from 0 to 63 bytes while the declared length stays 64, so cuts fall in the head, in the
    // mesh counts and in the indices.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        EXPECT_EQ(Read(cut, 64, owner), nullptr) << length;
        // Takes the error without checking its code, since only the failure and the clean-up
        // matter here.
        TakeError();
        // The same through a stream that cannot tell its size: the reads themselves fail.
        {
            CallbackReader reader(cut);
            ASSERT_NE(reader.stream(), nullptr);
            EXPECT_EQ(MeshExtensionRead(reader.stream(), 64, &owner), nullptr) << length;
        }
        TakeError();
        EXPECT_EQ(LiveBlocks(), live) << length;
    }
    MeshHeaderDestroy(header);
}

}  // namespace
