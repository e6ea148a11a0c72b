// The tree data file: golden text and binary layouts, round trips of the test schema in
// both forms, unknown nodes at every level, the format's edge cases, and a truncation
// sweep over a text and a binary file.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "app/datafiles/data_file.h"
#include "tests/app/datafiles/test_schema.h"
#include "tests/support/file_bytes.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_files.h"

namespace {

TestModel SmallModel() {
    TestModel m;
    m.scalars = {-5, 200, -300, 60000, -70000, 4000000000u, 1.5f, 0.1, true, "two words", 0};
    m.groups = {{"G0", {{1, ""}, {2, ""}}, ""}};
    m.rows = {{0.5f}, {}};
    m.tags = {7};
    return m;
}

TestModel RichModel(bool extras) {
    TestModel m;
    m.scalars = {-128,           255,       -32768,     65535, -2147483647 - 1,
                 4294967295u,    -3.25e-5f, 6.02214e23, false, "quoted {braces} and spaces",
                 extras ? 99 : 0};
    for (int g = 0; g < 3; ++g) {
        TestGroup group;
        group.title = "group " + std::to_string(g);
        for (int i = 0; i < g + 1; ++i) {
            group.items.push_back({g * 10 + i, extras ? "note" + std::to_string(i) : ""});
        }
        if (extras) {
            group.metaTag = "meta";
        }
        m.groups.push_back(group);
    }
    m.groups.push_back({"empty", {}, extras ? "m" : ""});
    m.rows = {{1.5f, -2.25f}, {}, {1e-3f, 12345.6f, 0.0f}};
    m.tags = {1, -2, 3};
    if (extras) {
        m.version = 7;
        m.atticLid = "wooden";
        m.ghosts = {"a", "b c"};
    }
    return m;
}

uint32_t SaveModel(const TestModel& model, bool extras, const std::string& path, bool binary) {
    TestDocument doc(extras);
    doc.model = model;
    return doc.Save(path.c_str(), binary);
}

const char kSmallModelText[] =
    "\"No header\" \n"
    "\n"
    "Doc\n"
    "{\n"
    "\tScalars\n"
    "\t{\n"
    "\t\tI8 : -5\n"
    "\t\tU8 : 200\n"
    "\t\tI16 : -300\n"
    "\t\tU16 : 60000\n"
    "\t\tI32 : -70000\n"
    "\t\tU32 : 4000000000\n"
    "\t\tF : 1.5\n"
    "\t\tD : 0.1\n"
    "\t\tB : true\n"
    "\t\tS : \"two words\"\n"
    "\t}\n"
    "\n"
    "\tGroups[1]\n"
    "\t{\n"
    "\t\tGroup @0\n"
    "\t\t{\n"
    "\t\t\tTitle : \"G0\"\n"
    "\t\t\tItems[2]\n"
    "\t\t\t{\n"
    "\t\t\t\tItem @0\n"
    "\t\t\t\t{\n"
    "\t\t\t\t\tValue : 1\n"
    "\t\t\t\t}\n"
    "\n"
    "\t\t\t\tItem @1\n"
    "\t\t\t\t{\n"
    "\t\t\t\t\tValue : 2\n"
    "\t\t\t\t}\n"
    "\n"
    "\t\t\t}\n"
    "\n"
    "\t\t}\n"
    "\n"
    "\t}\n"
    "\n"
    "\tRows[2]\n"
    "\t{\n"
    "\t\tRow[1]\n"
    "\t\t{\n"
    "\t\t\tCell @0\n"
    "\t\t\t{\n"
    "\t\t\t\tV : 0.5\n"
    "\t\t\t}\n"
    "\n"
    "\t\t}\n"
    "\n"
    "\t\tRow[0]\n"
    "\t\t{\n"
    "\t\t}\n"
    "\n"
    "\t}\n"
    "\n"
    "\tTags[1]\n"
    "\t{\n"
    "\t\tTag @0\n"
    "\t\t{\n"
    "\t\t\tT : 7\n"
    "\t\t}\n"
    "\n"
    "\t}\n"
    "\n"
    "}\n"
    "\n";

// SetName("A") inlined here at -O3: GCC 12 takes the one byte that std::string's assignment
// copies for a copy that may overlap itself by more than the size of the address space
// (-Wrestrict, inside the standard library's string; a false positive). clang has no such
// warning.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// A tiny schema whose binary bytes are worked out by hand: root { A[n] { E { V u8 } } }.
class MiniDocument : public DataFile {
  public:
    MiniDocument() {
        SetName("Mini");
        auto* array = new MiniArray(this);
        new MiniElement(array);
    }
    std::vector<uint8_t> values;

  private:
    class MiniArray : public DataArrayNode {
      public:
        explicit MiniArray(DataNode* parent) : DataArrayNode(parent) {
            SetName("A");
            SetId(7);
        }
        uint32_t GetCount() override {
            return static_cast<uint32_t>(static_cast<MiniDocument*>(GetDocument())->values.size());
        }
    };
    class MiniElement : public DataNode {
      public:
        explicit MiniElement(DataNode* parent) : DataNode(parent) {
            SetName("E");
            SetId(8);
            AddFieldDescriptor(9, "V", FieldUInt8);
            new DataFieldNode(this, 9);
        }
        void GetFieldPointer(void** value, uint16_t) override {
            auto& values = static_cast<MiniDocument*>(GetDocument())->values;
            if (GetDocument()->IsSaving()) {
                *value = &values[static_cast<DataArrayNode*>(GetParent())->GetCurrentIndex()];
            } else {
                values.push_back(0);
                *value = &values.back();
            }
        }
    };
};
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

TEST(TreeFileTest, TextLayoutIsIndentedWithElementIndexComments) {
    TempFolder folder;
    ASSERT_EQ(SaveModel(SmallModel(), false, folder.Path("small.txt"), false), 0u);
    EXPECT_EQ(ReadWholeFile(folder.Path("small.txt")), kSmallModelText);

    TestDocument doc(false);
    ASSERT_EQ(doc.Load(folder.Path("small.txt").c_str()), 0u);
    EXPECT_TRUE(SameKnownContent(doc.model, SmallModel()));
    EXPECT_EQ(doc.GetHeader(), "No header");
}

TEST(TreeFileTest, BinaryLayoutHasHeadersSizesAndEndMarkers) {
    TempFolder folder;
    MiniDocument doc;
    doc.values = {5, 6};
    ASSERT_EQ(doc.Save(folder.Path("mini.bin").c_str(), true), 0u);
    const unsigned char expected[] = {
        0x00,                                                            // binary marker
        0x09, 0x00, 'N',  'o',  ' ',  'h',  'e',  'a', 'd',  'e',  'r',  // header string
        0x00, 0x00, 0x00, 32,   0x00,                               // root: id 0, section, size 32
        0x07, 0x00, 0x01, 25,   0x00,                               // A: id 7, array, size 25
        0x02, 0x00,                                                 // count
        0x08, 0x00, 0x00,                                           // element header: id 8, section
        8,    0x00, 0x09, 0x00, 0x02, 0x01, 0x00, 5,   0x00, 0x00,  // E #0: V field, end
        8,    0x00, 0x09, 0x00, 0x02, 0x01, 0x00, 6,   0x00, 0x00,  // E #1
        0x00, 0x00,                                                 // end of root
    };
    EXPECT_EQ(ReadWholeFile(folder.Path("mini.bin")),
              std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));

    MiniDocument loaded;
    ASSERT_EQ(loaded.Load(folder.Path("mini.bin").c_str()), 0u);
    EXPECT_EQ(loaded.values, (std::vector<uint8_t>{5, 6}));
}

TEST(TreeFileTest, RoundTripsInBothForms) {
    TempFolder folder;
    for (bool binary : {false, true}) {
        for (bool extras : {false, true}) {
            SCOPED_TRACE(std::string(binary ? "binary" : "text") + (extras ? " extras" : ""));
            const TestModel model = RichModel(extras);
            const std::string path = folder.Path("rich");
            ASSERT_EQ(SaveModel(model, extras, path, binary), 0u);
            TestDocument doc(extras);
            ASSERT_EQ(doc.Load(path.c_str()), 0u);
            EXPECT_TRUE(SameKnownContent(doc.model, model));
            EXPECT_EQ(doc.model.scalars, model.scalars);
            EXPECT_EQ(doc.model.groups, model.groups);
            EXPECT_EQ(doc.model.version, model.version);
            EXPECT_EQ(doc.model.atticLid, model.atticLid);
            EXPECT_EQ(doc.model.ghosts, model.ghosts);
            // Saving what was loaded gives the same bytes.
            const std::string again = folder.Path("again");
            ASSERT_EQ(doc.Save(again.c_str(), binary), 0u);
            EXPECT_EQ(ReadWholeFile(again), ReadWholeFile(path));
        }
    }
}

TEST(TreeFileTest, UnknownNodesAreSkippedAtEveryLevel) {
    TempFolder folder;
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const TestModel model = RichModel(true);
        ASSERT_EQ(SaveModel(model, true, folder.Path("extras"), binary), 0u);
        TestDocument doc(false);
        ASSERT_EQ(doc.Load(folder.Path("extras").c_str()), 0u);
        // The unknown "Legacy" elements of Tags are skipped: no tag arrives.
        TestModel expected = model;
        expected.tags.clear();
        EXPECT_TRUE(SameKnownContent(doc.model, expected));
        EXPECT_TRUE(doc.model.tags.empty());
        EXPECT_EQ(doc.model.version, 0u);
        EXPECT_TRUE(doc.model.ghosts.empty());
        EXPECT_EQ(doc.model.scalars.spare, 0);

        // And the other way: a document with extras reads a plain file; the fields it
        // misses keep their values.
        ASSERT_EQ(SaveModel(RichModel(false), false, folder.Path("plain"), binary), 0u);
        TestDocument wide(true);
        wide.model.version = 41;
        ASSERT_EQ(wide.Load(folder.Path("plain").c_str()), 0u);
        EXPECT_EQ(wide.model.version, 41u);
        EXPECT_EQ(wide.model.groups.size(), 4u);
        EXPECT_TRUE(wide.model.tags.empty());  // "Tag" elements are unknown to it
    }
}

TEST(TreeFileTest, TextSectionsInAnyOrderAndEmptyArrays) {
    TempFolder folder;
    WriteWholeFile(folder.Path("order.txt"),
                   "\"any header text at all\"\n"
                   "Doc {\n"
                   "  Tags[2] { Tag { T : 4 } Tag { T : 5 } }\n"
                   "  Unknown : 12 { [ ignored\n"
                   "  Rows[0]\n"
                   "  {\n"
                   "  }\n"
                   "  Groups[0] { }\n"
                   "  Scalars { S : \"x\" Nothing { a { b } } I8 : -3 Extra[1] { E { } } U8 : 9 }\n"
                   "}\n");
    TestDocument doc(false);
    ASSERT_EQ(doc.Load(folder.Path("order.txt").c_str()), 0u);
    EXPECT_EQ(doc.GetHeader(), "any header text at all");
    EXPECT_EQ(doc.model.tags, (std::vector<int32_t>{4, 5}));
    EXPECT_TRUE(doc.model.rows.empty());
    EXPECT_TRUE(doc.model.groups.empty());
    EXPECT_EQ(doc.model.scalars.s, "x");
    EXPECT_EQ(doc.model.scalars.i8, -3);
    EXPECT_EQ(doc.model.scalars.u8, 9);
}

TEST(TreeFileTest, AFieldMissingFromAnElementKeepsThePreviousValue) {
    TempFolder folder;
    WriteWholeFile(folder.Path("missing.txt"),
                   "\"h\" Doc { Groups[1] { Group { Title : \"g\" Items[3] {\n"
                   "  Item { Value : 8 } Item { } Item { Value : 9 } } } } }\n");
    TestDocument doc(false);
    ASSERT_EQ(doc.Load(folder.Path("missing.txt").c_str()), 0u);
    ASSERT_EQ(doc.model.groups.size(), 1u);
    const auto& items = doc.model.groups[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].value, 8);
    EXPECT_EQ(items[1].value, 8);
    EXPECT_EQ(items[2].value, 9);
}

// An array's count is a u16 in both forms: 65535 elements are saved and read back whole;
// more fail the save (they used to be saved with their count modulo 65536), and the file at
// the path is the one saved before, byte for byte (nothing, at a new path): a save that fails
// writes nothing (it used to leave a cut file that did not load).
TEST(TreeFileTest, AnArrayOfMoreThan65535ElementsFailsTheSave) {
    TempFolder folder;
    const std::string path = folder.Path("big");
    struct Case {
        bool binary;
        size_t count;
        bool saved;
    };
    const Case cases[] = {
        {false, 65536, false},     {false, 65535, true}, {false, 65536, false},
        {false, 65536 + 2, false}, {true, 6000, true},   {true, 65536 + 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.binary ? "binary " : "text ") + std::to_string(c.count));
        bool existed = false;
        const std::string earlier = ReadWholeFile(path, &existed);
        MiniDocument doc;
        for (size_t i = 0; i < c.count; ++i) {
            doc.values.push_back(static_cast<uint8_t>(i * 7));
        }
        EXPECT_EQ(doc.Save(path.c_str(), c.binary), c.saved ? 0u : kStatusFailed);
        if (c.saved) {
            MiniDocument loaded;
            EXPECT_EQ(loaded.Load(path.c_str()), 0u);
            EXPECT_EQ(loaded.values, doc.values);
        } else {
            bool exists = false;
            EXPECT_TRUE(ReadWholeFile(path, &exists) == earlier && exists == existed)
                << "the failed save changed the path";
            EXPECT_EQ(FolderNames(folder.Root().string()),
                      existed ? std::vector<std::string>{"big"} : std::vector<std::string>{});
        }
    }
}

// A binary node's size is a u16: a node of 65535 bytes is saved, one of 65536 or more
// fails the save (its size used to wrap, so that a reader skipping it landed elsewhere).
// Text has no sizes and saves the same document.
TEST(TreeFileTest, ABinaryNodeOfMoreThan65535BytesFailsTheSave) {
    TempFolder folder;
    const std::string path = folder.Path("sized");
    // The root's size grows with the string; find the length that makes it 65535.
    const size_t headerBytes = 1 + 2 + 9 + 3 + 2;  // marker, "No header", root id, kind, size
    TestModel model = SmallModel();
    model.scalars.s.clear();
    ASSERT_EQ(SaveModel(model, false, path, true), 0u);
    const size_t emptyRoot = ReadWholeFile(path).size() - headerBytes;
    for (size_t rootSize : {size_t{65535}, size_t{65536}, size_t{70000}}) {
        SCOPED_TRACE(rootSize);
        model.scalars.s.assign(rootSize - emptyRoot, 's');
        const bool fits = rootSize <= 65535;
        ASSERT_EQ(SaveModel(model, false, path, true), fits ? 0u : kStatusFailed);
        if (fits) {
            const std::string bytes = ReadWholeFile(path);
            EXPECT_EQ(bytes.size(), headerBytes + 65535);
            EXPECT_EQ(bytes.substr(headerBytes - 2, 2), "\xFF\xFF");
            TestDocument doc(false);
            ASSERT_EQ(doc.Load(path.c_str()), 0u);
            EXPECT_EQ(doc.model.scalars, model.scalars);
        } else {
            // A failed save leaves the file saved before, even when only the root's own
            // size failed.
            EXPECT_EQ(ReadWholeFile(path).size(), headerBytes + 65535);
            TestDocument doc(false);
            ASSERT_EQ(doc.Load(path.c_str()), 0u);
            EXPECT_EQ(doc.model.scalars.s.size(), 65535 - emptyRoot);
        }
    }

    // About 150 kB of content that a plain document does not know.
    TestModel ghosts = RichModel(true);
    ghosts.ghosts.assign(8000, "ghost name");
    EXPECT_EQ(SaveModel(ghosts, true, path, true), kStatusFailed);
    ASSERT_EQ(SaveModel(ghosts, true, path + ".txt", false), 0u);
    TestDocument text(false);
    ASSERT_EQ(text.Load((path + ".txt").c_str()), 0u);
    EXPECT_EQ(text.model.groups, RichModel(false).groups);
}

// Files written before sizes were checked hold the sizes of larger nodes modulo 65536.
// Sizes are read only to skip unknown nodes, so such files still load whole.
TEST(TreeFileTest, WrappedSizesOfKnownNodesStillLoad) {
    TempFolder folder;
    const uint16_t count = 7000;
    const uint32_t arraySize = 2 + 3 + 10u * count;   // count, element header, elements
    const uint32_t rootSize = 3 + 2 + arraySize + 2;  // A's header and size, A, end
    std::string bytes("\x00\x09\x00No header\x00\x00\x00", 15);
    auto u16 = [&](uint32_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    u16(rootSize % 65536);
    bytes += std::string("\x07\x00\x01", 3);
    u16(arraySize % 65536);
    u16(count);
    bytes += std::string("\x08\x00\x00", 3);
    std::vector<uint8_t> expected;
    for (uint16_t i = 0; i < count; ++i) {
        expected.push_back(static_cast<uint8_t>(i));
        bytes += std::string("\x08\x00\x09\x00\x02\x01\x00", 7);
        bytes += static_cast<char>(i & 0xFF);
        u16(0);
    }
    u16(0);
    WriteWholeFile(folder.Path("old"), bytes);
    MiniDocument doc;
    ASSERT_EQ(doc.Load(folder.Path("old").c_str()), 0u);
    EXPECT_EQ(doc.values, expected);
}

// An unknown node whose size reaches beyond the end of the file cannot be right: the
// load fails there, before anything is read past the end.
TEST(TreeFileTest, AnUnknownNodeReachingBeyondTheFileFailsTheLoad) {
    TempFolder folder;
    MiniDocument original;
    original.values = {5, 6};
    ASSERT_EQ(original.Save(folder.Path("mini").c_str(), true), 0u);
    const std::string mini = ReadWholeFile(folder.Path("mini"));
    const size_t rootContent = 12 + 5;  // the root's header and size end here
    const size_t elementsAt = rootContent + 5 + 2 + 3;
    struct Case {
        const char* name;
        size_t at;              // where the unknown bytes go
        std::string unknown;    // an unknown node, or an unknown array of A
        bool replaceArrayHead;  // the unknown bytes replace A's element header
        bool loads;
    };
    const std::string payload = "\x01\x02\x03\x04";
    const Case cases[] = {
        {"unknown field of the root", rootContent, std::string("\x63\x00\x02\x04\x00", 5) + payload,
         false, true},
        {"unknown field reaching past the end", rootContent,
         std::string("\x63\x00\x02\xFF\xFF", 5) + payload, false, false},
        {"unknown section of the root", rootContent, std::string("\x64\x00\x00\x02\x00\x00\x00", 7),
         false, true},
        {"unknown elements reaching past the end", elementsAt - 3,
         std::string("\x55\x00\x00\x00\x01", 5), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = mini;
        if (c.replaceArrayHead) {
            // A's elements become unknown ones whose first size says 256 bytes.
            bytes.replace(c.at, 5, c.unknown);
        } else {
            bytes.insert(c.at, c.unknown);
        }
        WriteWholeFile(folder.Path("changed"), bytes);
        MiniDocument doc;
        EXPECT_EQ(doc.Load(folder.Path("changed").c_str()), c.loads ? 0u : kStatusFailed);
        EXPECT_EQ(doc.values, c.loads ? original.values : std::vector<uint8_t>{});
        // The size was refused before any read past the end.
        EXPECT_NE(doc.GetFile()->GetCode(), kErrorFileEnd);
    }
}

// The text skips of unknown fields, sections and arrays take quoted strings and '@'
// comments whole: braces, line feeds and quotes inside them do not count.
TEST(TreeFileTest, StringsAndCommentsInSkippedNodesAreSkippedWhole) {
    TempFolder folder;
    TestModel model = RichModel(true);
    model.atticLid = "a}b\n}{";
    model.ghosts = {"}}", "x\ny {", ""};
    model.groups[1].items[0].note = "n}\n:\n\"";
    model.groups[2].metaTag = "{\n";
    model.groups[1].items[0].note.pop_back();  // no quote: text has no escape for it
    ASSERT_EQ(SaveModel(model, true, folder.Path("strings.txt"), false), 0u);
    TestDocument doc(false);
    ASSERT_EQ(doc.Load(folder.Path("strings.txt").c_str()), 0u);
    TestModel expected = model;
    expected.tags.clear();  // "Legacy" elements are unknown to a plain document
    EXPECT_TRUE(SameKnownContent(doc.model, expected));
    TestDocument wide(true);
    ASSERT_EQ(wide.Load(folder.Path("strings.txt").c_str()), 0u);
    EXPECT_EQ(wide.model.atticLid, model.atticLid);
    EXPECT_EQ(wide.model.ghosts, model.ghosts);
    EXPECT_EQ(wide.model.groups, model.groups);

    // Written by hand: comments holding braces and quotes, inside and around skips.
    WriteWholeFile(folder.Path("comments.txt"),
                   "\"h\" Doc {\n"
                   "  Attic { @ the \"lid } is {\n"
                   "    Box { Lid : \"}\" @ }\n"
                   "  } }\n"
                   "  Odd : \"a\nb\" @ \" {\n"
                   "  Ghosts[1] @ [ { \"\n"
                   "  { Ghost { G : \"{\" } }\n"
                   "  Tags[1] { Tag { T : 3 } }\n"
                   "}\n");
    TestDocument hand(false);
    ASSERT_EQ(hand.Load(folder.Path("comments.txt").c_str()), 0u);
    EXPECT_EQ(hand.model.tags, (std::vector<int32_t>{3}));
}

TEST(TreeFileTest, ParseErrorsMakeTheLoadFail) {
    TempFolder folder;
    WriteWholeFile(folder.Path("bad.txt"),
                   "\"h\" Doc { Tags[2] { Tag { T : 4 } Tag { T : x } } Scalars { U8 : 1 } }\n");
    TestDocument doc(false);
    EXPECT_EQ(doc.Load(folder.Path("bad.txt").c_str()), kStatusFailed);
    // What was read before the bad token stays; nothing after it is read.
    EXPECT_EQ(doc.model.tags, (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(doc.model.scalars.u8, 0);
    // The file is closed and clean, so the same document loads again.
    WriteWholeFile(folder.Path("good.txt"), "\"h\" Doc { Scalars { U8 : 1 } }");
    EXPECT_EQ(doc.GetFile()->GetCode(), 0u);
    EXPECT_EQ(doc.Load(folder.Path("good.txt").c_str()), 0u);
    EXPECT_EQ(doc.model.scalars.u8, 1);
}

TEST(TreeFileTest, IsBinaryFileTellsTheFormsApart) {
    TempFolder folder;
    ASSERT_EQ(SaveModel(SmallModel(), false, folder.Path("t"), false), 0u);
    ASSERT_EQ(SaveModel(SmallModel(), false, folder.Path("b"), true), 0u);
    WriteWholeFile(folder.Path("empty"), "");
    TestDocument doc(false);
    bool binary = true;
    EXPECT_EQ(doc.IsBinaryFile(folder.Path("t").c_str(), &binary), 0u);
    EXPECT_FALSE(binary);
    EXPECT_EQ(doc.IsBinaryFile(folder.Path("b").c_str(), &binary), 0u);
    EXPECT_TRUE(binary);
    EXPECT_EQ(doc.IsBinaryFile(folder.Path("empty").c_str(), &binary), kStatusFailed);
    EXPECT_EQ(doc.GetFile()->GetCode(), kErrorFileEnd);
    EXPECT_TRUE(doc.GetFile()->IsEOF());  // no stream is left open
    doc.GetFile()->ResetError();
    EXPECT_EQ(doc.Load(folder.Path("empty").c_str()), kStatusFailed);
}

// A load or a save that failed leaves the document as it was, ready for the next: a load of a
// missing file, then one of a file that is there; a save into a folder that is missing, then the
// same once it is made, and loads of what it wrote. The File's failed open used to stick, so
// that every load and save after it failed at once without a try.
TEST(TreeFileTest, AFailedLoadOrSaveLeavesTheDocumentReadyForTheNext) {
    TempFolder folder;
    ASSERT_EQ(SaveModel(SmallModel(), false, folder.Path("exists"), false), 0u);
    TestDocument doc(false);
    EXPECT_EQ(doc.Load(folder.Path("missing").c_str()), kStatusFailed);
    EXPECT_EQ(doc.GetFile()->GetCode(), kErrorFileOpen);
    EXPECT_EQ(doc.Load(folder.Path("exists").c_str()), 0u);
    EXPECT_EQ(doc.model.groups.size(), 1u);
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string made = folder.Path(binary ? "b" : "t");
        const std::string path = made + "/saved";
        const bool form = doc.IsBinary();
        EXPECT_EQ(doc.Save(path.c_str(), binary), kStatusFailed);
        EXPECT_EQ(doc.GetFile()->GetCode(), kErrorFileOpen);
        EXPECT_EQ(doc.IsBinary(), form) << "the failed save left its form";
        ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
        EXPECT_EQ(doc.Save(path.c_str(), binary), 0u);
        EXPECT_EQ(doc.IsBinary(), binary);
        TestDocument loaded(false);
        EXPECT_EQ(loaded.Load(path.c_str()), 0u);
        EXPECT_TRUE(SameKnownContent(loaded.model, doc.model));
        EXPECT_EQ(doc.Load(path.c_str()), 0u);
    }
}

TEST(TreeFileTest, TruncatedFilesEndAndFail) {
    TempFolder folder;
    const int descriptors = OpenDescriptorCount();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        ASSERT_EQ(SaveModel(RichModel(true), true, folder.Path("whole"), binary), 0u);
        const std::string whole = ReadWholeFile(folder.Path("whole"));
        // A text file is complete once the root's closing brace is in.
        const size_t complete = binary ? whole.size() : whole.rfind('}') + 1;
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            WriteWholeFile(folder.Path("cut"), whole.substr(0, cut));
            for (bool extras : {false, true}) {
                TestDocument doc(extras);
                const uint32_t result = doc.Load(folder.Path("cut").c_str());
                if (cut < complete) {
                    ASSERT_EQ(result, kStatusFailed) << "cut at " << cut;
                } else {
                    ASSERT_EQ(result, 0u) << "cut at " << cut;
                }
            }
        }
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);  // no stream was left open
}
