// The ".kbc", ".ik" and ".msg" readers and their formatted input: the sample files field
// by field (the ".ik" records at their byte offsets), CR LF copies, every prefix of each
// sample, and a table of hostile files that must stay bounded and allocate nothing
// proportional to a count the file cannot back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/datafiles/error_code.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/zebanimation/largest_allocation.h"
#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/message_dispatcher.h"
#include "zebanimation/param_block.h"
#include "zebanimation/text_data_readers.h"

namespace {

constexpr char kSampleKbc[] =
    "2\n"
    "\"LeftArm\" \"LeftShoulder\" \"LeftHand\" 3\n"
    "0.5 1.0 -0.25\n"
    "\"Spine chain\" \"Hips\" \"Neck\" 0\n";

constexpr char kSampleIk[] =
    "5\n"
    "\"LeftArm\" 1.5 TOGGLE OFF POINT3D 1.0 2.0 3.0 ABS\n"
    "\"RightArm\" -0.5 TOGGLE on NONE\n"
    "\"Grip\" 0.25 MESSAGE \"grip start\" 250.9 \"grip_end\" -120.7 POINT3D -4.5 5.5 6.25 REL\n"
    "\"Head\" 2 INTERVAL 10.9 -20.9 30.5 40 POINT3D 0 0 1e2 ABS\n"
    "\"Neck\" 0 TOGGLE ON POINT3D 7 8 9 ABS\n";

constexpr char kSampleMsg[] =
    "3\n"
    "\"step left\" : 10\n"
    "\"step_right\":25\n"
    "\"grip\"\n: 40\n";

std::string WithCrLf(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}

std::string Repeat(const std::string& part, int times);

// Writes text to a file of the folder and returns its path.
std::string Write(const TempFolder& folder, const std::string& text, const char* name = "data") {
    const std::string path = folder.Path(name);
    WriteWholeFile(path, text);
    return path;
}

// A record's 56 bytes, and a field read at a byte offset of them.
using RecordBytes = std::array<uint8_t, sizeof(IkTargetDef)>;
RecordBytes BytesOf(const IkTargetDef& record) {
    RecordBytes bytes;
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}
template <typename T>
T At(const RecordBytes& bytes, size_t offset) {
    return LoadBlockValue<T>(bytes.data() + offset);
}

constexpr uint8_t kUntouched = 0xAB;

// Reads an ".ik" file into 20 records filled with kUntouched and checks that the reader
// wrote no record past the count it gives and none past the caller's 16.
std::vector<IkTargetDef> ReadIk(const std::string& path) {
    IkTargetDef records[20];
    std::memset(records, kUntouched, sizeof(records));
    int32_t count = -1;
    ReadIkFile(path.c_str(), records, count);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, kMaxIkRecords);
    for (int32_t i = count; i < 20; ++i) {
        const RecordBytes bytes = BytesOf(records[i]);
        for (uint8_t byte : bytes) {
            EXPECT_EQ(byte, kUntouched) << "record " << i;
        }
    }
    return {records, records + (count < 0 ? 0 : count)};
}

void ExpectSameChain(const IkChainDef& a, const IkChainDef& b, const std::string& context) {
    EXPECT_STREQ(a.name, b.name) << context;
    EXPECT_STREQ(a.startBone, b.startBone) << context;
    EXPECT_STREQ(a.endBone, b.endBone) << context;
    ASSERT_EQ(a.valueCount, b.valueCount) << context;
    for (int32_t i = 0; i < a.valueCount; ++i) {
        EXPECT_EQ(a.values[i], b.values[i]) << context;
    }
}

// The frame events of a track, first to last, as {frame, code}.
std::vector<std::pair<int32_t, uint32_t>> EventsOf(const AnimTrack* track) {
    std::vector<std::pair<int32_t, uint32_t>> events;
    for (const FrameEvent* e = track->GetFirstFrameEvent(); e != nullptr; e = e->next) {
        events.emplace_back(e->frame, e->code);
    }
    return events;
}

// ---------------------------------------------------------------------------------------
// Formatted input

TEST(TextDataStreamTest, QuotedStringsKeepBlanksAndLineBreaksAndFailAtTheEnd) {
    TempFolder folder;
    char buffer[16];
    {
        TextDataStream stream(Write(folder, "junk \"two words\"x\"line\nbreak\" \"\"").c_str());
        ASSERT_TRUE(stream.IsOpen());
        ASSERT_TRUE(ReadQuotedString(stream, buffer, sizeof(buffer)));
        EXPECT_STREQ(buffer, "two words");  // what came before the quote is skipped
        ASSERT_TRUE(ReadQuotedString(stream, buffer, sizeof(buffer)));
        EXPECT_STREQ(buffer, "line\nbreak");
        ASSERT_TRUE(ReadQuotedString(stream, buffer, sizeof(buffer)));
        EXPECT_STREQ(buffer, "");
        EXPECT_FALSE(ReadQuotedString(stream, buffer, sizeof(buffer)));  // no quote left
    }
    const struct {
        const char* text;
        bool ok;
        const char* value;
    } cases[] = {
        {"\"unterminated", false, ""},
        {"no quote at all", false, ""},
        {"", false, ""},
        {"\"exactly 15 char\"", true, "exactly 15 char"},
        {"\"exactly 16 chars\"", false, ""},  // needs 17 bytes with its NUL
    };
    for (const auto& c : cases) {
        TextDataStream stream(Write(folder, c.text).c_str());
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(ReadQuotedString(stream, buffer, sizeof(buffer)), c.ok) << c.text;
        EXPECT_STREQ(buffer, c.value) << c.text;
    }
}

TEST(TextDataStreamTest, NumbersAndWordsFollowFormattedInput) {
    TempFolder folder;
    TextDataStream stream(
        Write(folder, "  -2147483648 +17 2147483648 .5 -3.e1 1e 12abc ,5 : x").c_str());
    int32_t i = 0;
    float f = 0.0f;
    char word[8];
    ASSERT_TRUE(stream.ReadInt(i));
    EXPECT_EQ(i, INT32_MIN);
    ASSERT_TRUE(stream.ReadInt(i));
    EXPECT_EQ(i, 17);
    EXPECT_FALSE(stream.ReadInt(i));  // beyond the 32-bit range
    EXPECT_EQ(i, 17);
    ASSERT_TRUE(stream.ReadFloat(f));
    EXPECT_EQ(f, 0.5f);
    ASSERT_TRUE(stream.ReadFloat(f));
    EXPECT_EQ(f, -30.0f);
    EXPECT_FALSE(stream.ReadFloat(f));  // an exponent without digits
    ASSERT_TRUE(stream.ReadInt(i));     // the number stops where the digits do
    EXPECT_EQ(i, 12);
    ASSERT_TRUE(stream.ReadWord(word, sizeof(word)));
    EXPECT_STREQ(word, "abc");
    EXPECT_FALSE(stream.ReadFloat(f));  // a comma is no decimal point
    ASSERT_TRUE(stream.ReadWord(word, sizeof(word)));
    EXPECT_STREQ(word, ",5");
    EXPECT_FALSE(stream.ExpectChar(';'));
    EXPECT_TRUE(stream.ExpectChar(':'));
    ASSERT_TRUE(stream.ReadWord(word, sizeof(word)));
    EXPECT_STREQ(word, "x");
    EXPECT_FALSE(stream.ReadWord(word, sizeof(word)));  // the end of the file
    EXPECT_EQ(stream.RemainingBytes(), 0u);

    // Beyond the float range (about 3.4028e38) a number fails and leaves the value as it
    // was; the largest floats still read, and one too small reads as 0.
    TextDataStream huge(Write(folder, "1e39 -1e39 3.4e38 -3.4e38 1e-50 12345678", "huge").c_str());
    f = 7.0f;
    EXPECT_FALSE(huge.ReadFloat(f));
    EXPECT_EQ(f, 7.0f);
    EXPECT_FALSE(huge.ReadFloat(f));
    EXPECT_EQ(f, 7.0f);
    ASSERT_TRUE(huge.ReadFloat(f));
    EXPECT_EQ(f, 3.4e38f);
    ASSERT_TRUE(huge.ReadFloat(f));
    EXPECT_EQ(f, -3.4e38f);
    ASSERT_TRUE(huge.ReadFloat(f));
    EXPECT_EQ(f, 0.0f);
    EXPECT_FALSE(huge.ReadWord(word, sizeof(word)));  // 8 characters need 9 bytes

    // The C library's own "%f" takes NaN and the infinities spelt out, and hexadecimal
    // numbers; these readers take decimal numbers alone, so no value that is no number gets
    // past them. A hexadecimal number reads as its leading 0, the rest left for the next read.
    const struct {
        const char* text;
        bool ok;
        const char* rest;  // the next word (null: not checked)
    } spellings[] = {
        {"nan", false, nullptr},      {"NAN(123)", false, nullptr}, {"-nan", false, nullptr},
        {"inf", false, nullptr},      {"+INF", false, nullptr},     {"-infinity", false, nullptr},
        {"Infinity", false, nullptr}, {"0x1p200", true, "x1p200"},  {"0x1.8p1", true, "x1.8p1"},
        {"1e38000", false, nullptr},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.text);
        TextDataStream stream(Write(folder, spelling.text, "spelt").c_str());
        f = 7.0f;
        ASSERT_EQ(stream.ReadFloat(f), spelling.ok);
        EXPECT_EQ(f, spelling.ok ? 0.0f : 7.0f);
        if (spelling.rest != nullptr) {
            ASSERT_TRUE(stream.ReadWord(word, sizeof(word)));
            EXPECT_STREQ(word, spelling.rest);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The sample files

TEST(KbcReaderTest, TheSampleReadsEveryChainAndReplacesThePreviousOnes) {
    TempFolder folder;
    std::vector<IkChainDef> chains(5);
    ASSERT_EQ(ReadKbcFile(Write(folder, kSampleKbc).c_str(), chains), 2);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_STREQ(chains[0].name, "LeftArm");
    EXPECT_STREQ(chains[0].startBone, "LeftShoulder");
    EXPECT_STREQ(chains[0].endBone, "LeftHand");
    ASSERT_EQ(chains[0].valueCount, 3);
    EXPECT_EQ(chains[0].values[0], 0.5);
    EXPECT_EQ(chains[0].values[1], 1.0);
    EXPECT_EQ(chains[0].values[2], -0.25);
    EXPECT_STREQ(chains[1].name, "Spine chain");
    EXPECT_STREQ(chains[1].startBone, "Hips");
    EXPECT_STREQ(chains[1].endBone, "Neck");
    EXPECT_EQ(chains[1].valueCount, 0);
    EXPECT_EQ(chains[1].values, nullptr);

    // A missing file releases what was there and reads nothing.
    EXPECT_EQ(ReadKbcFile(folder.Path("none.kbc").c_str(), chains), 0);
    EXPECT_TRUE(chains.empty());
}

// A ".kbc" file whose reading stops short names the line where it stopped, the chains before
// it kept: a name longer than its buffer (once read as no chain at all, which the program
// called a file holding none), a chain cut, a count that is no number or that the file
// cannot hold. A file read whole, or stating no chain, names none.
TEST(KbcReaderTest, AFailedChainIsNamedByItsLine) {
    TempFolder folder;
    const std::string chain = "\"c\" \"s\" \"e\" 1 0.5\n";
    const std::string name63(63, 'n');
    struct Case {
        const char* name;
        std::string text;
        int32_t kept;
        int32_t declared;
        int32_t line;
    };
    const Case cases[] = {
        {"the sample", kSampleKbc, 2, 2, 0},
        {"63-character names", "1\n\"" + name63 + "\" \"" + name63 + "\" \"" + name63 + "\" 0\n", 1,
         1, 0},
        {"a 64-character chain name", "2\n" + chain + "\"" + name63 + "x\" \"s\" \"e\" 0\n", 1, 2,
         3},
        {"a 64-character start bone", "1\n\"c\"\n\"" + name63 + "x\" \"e\" 0\n", 0, 1, 3},
        {"a chain cut", "3\n" + chain + chain + "\"c\" \"s", 2, 3, 4},
        {"a count that is no number", "\nx", 0, 0, 2},
        {"a count the file cannot hold", "1000000\n" + chain, 0, 1000000, 1},
        {"no chain stated", "0\n" + chain, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (crlf ? " (CR LF)" : ""));
            std::vector<IkChainDef> chains;
            int32_t declared = -1, line = -1;
            EXPECT_EQ(ReadKbcFile(Write(folder, crlf ? WithCrLf(c.text) : c.text).c_str(), chains,
                                  &declared, &line),
                      c.kept);
            EXPECT_EQ(declared, c.declared);
            EXPECT_EQ(line, c.line);
        }
    }
}

TEST(IkReaderTest, SampleRecordsLandAtTheirByteOffsets) {
    TempFolder folder;
    const std::vector<IkTargetDef> records = ReadIk(Write(folder, kSampleIk));
    ASSERT_EQ(records.size(), 5u);
    std::vector<RecordBytes> r;
    for (const IkTargetDef& record : records) {
        r.push_back(BytesOf(record));
    }
    // TOGGLE OFF with an absolute point.
    EXPECT_EQ(At<uint32_t>(r[0], 0), HashName("LeftArm"));
    EXPECT_EQ(At<uint32_t>(r[0], 4), 0u);
    EXPECT_EQ(r[0][8], 0);
    EXPECT_EQ(At<uint32_t>(r[0], 32), 0u);
    EXPECT_EQ(At<float>(r[0], 36), 1.0f);
    EXPECT_EQ(At<float>(r[0], 40), 2.0f);
    EXPECT_EQ(At<float>(r[0], 44), 3.0f);
    EXPECT_EQ(r[0][48], 1);
    EXPECT_EQ(At<float>(r[0], 52), 1.5f);
    // TOGGLE on (lower case) and no POINT3D: a relative target at the origin.
    EXPECT_EQ(At<uint32_t>(r[1], 0), HashName("RightArm"));
    EXPECT_EQ(r[1][8], 0);
    EXPECT_EQ(At<uint32_t>(r[1], 32), 0u);
    EXPECT_EQ(At<float>(r[1], 36), 0.0f);
    EXPECT_EQ(At<float>(r[1], 40), 0.0f);
    EXPECT_EQ(At<float>(r[1], 44), 0.0f);
    EXPECT_EQ(r[1][48], 0);
    EXPECT_EQ(At<float>(r[1], 52), -0.5f);
    // MESSAGE: hashes at 16 and 24, lengths truncated toward zero, run-time fields zero.
    EXPECT_EQ(At<uint32_t>(r[2], 4), 1u);
    EXPECT_EQ(At<uint32_t>(r[2], 8), 0u);
    EXPECT_EQ(At<int32_t>(r[2], 12), 0);
    EXPECT_EQ(At<uint32_t>(r[2], 16), HashName("grip start"));
    EXPECT_EQ(At<int32_t>(r[2], 20), 250);
    EXPECT_EQ(At<uint32_t>(r[2], 24), HashName("grip_end"));
    EXPECT_EQ(At<int32_t>(r[2], 28), -120);
    EXPECT_EQ(At<float>(r[2], 36), -4.5f);
    EXPECT_EQ(r[2][48], 0);  // REL
    // INTERVAL: four times truncated toward zero.
    EXPECT_EQ(At<uint32_t>(r[3], 4), 2u);
    EXPECT_EQ(At<int32_t>(r[3], 8), 10);
    EXPECT_EQ(At<int32_t>(r[3], 12), -20);
    EXPECT_EQ(At<int32_t>(r[3], 16), 30);
    EXPECT_EQ(At<int32_t>(r[3], 20), 40);
    EXPECT_EQ(At<float>(r[3], 44), 100.0f);
    // TOGGLE ON, exactly.
    EXPECT_EQ(r[4][8], 1);
    // Bytes no field covers stay zero: the rest of a TOGGLE's data and the padding.
    for (const RecordBytes& bytes : {r[0], r[1], r[4]}) {
        for (size_t offset = 9; offset < 32; ++offset) {
            EXPECT_EQ(bytes[offset], 0) << offset;
        }
    }
    for (size_t offset = 49; offset < 52; ++offset) {
        EXPECT_EQ(r[0][offset], 0) << offset;
    }
}

// A failed record ends the read and the reader names the line on which it stopped: a
// number beyond the float range by its own line, in LF and CR LF files alike.
TEST(IkReaderTest, AFailedRecordIsNamedByItsLine) {
    TempFolder folder;
    const std::string record = "\"arm\" 0 TOGGLE ON NONE\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t kept;
        int32_t line;
    };
    const Case cases[] = {
        {"the sample", kSampleIk, 5, 0},
        {"angle beyond the float range", "2\n" + record + "\"b\"\n-1e39 TOGGLE ON NONE\n", 1, 4},
        {"point beyond the float range",
         "3\n" + record + record + "\"b\" 0 TOGGLE ON POINT3D\n1\n2e39\n3 ABS\n" + record, 2, 6},
        {"fade length beyond the float range",
         "1\n\"arm\" 0 MESSAGE \"in\" 5 \"out\"\n\n 1e40 NONE\n", 0, 4},
        {"interval time beyond the float range", "1\n\"arm\" 0 INTERVAL 1 2 3 -4e38 NONE", 0, 2},
        {"the largest floats", "1\n\"arm\" 3.4e38 TOGGLE ON POINT3D -3.4e38 0 0 ABS\n", 1, 0},
        {"a word where a number goes", "2\n" + record + "\"b\" x TOGGLE ON NONE\n", 1, 3},
        {"fewer records than the count", "3\n" + record + record, 2, 4},
        {"no count", "\n\nnone", 0, 3},
        // More records than the reader keeps: those it keeps are read, and the first it
        // does not keep is named (it was once dropped with success).
        {"as many records as are kept", "16\n" + Repeat(record, 16), 16, 0},
        {"one record more than are kept", "17\n" + Repeat(record, 17), 16, 18},
        {"one record more, after a blank line", "17\n" + Repeat(record, 16) + "\n" + record, 16,
         19},
    };
    for (const Case& c : cases) {
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (crlf ? " (CR LF)" : ""));
            const std::string path = Write(folder, crlf ? WithCrLf(c.text) : c.text);
            IkTargetDef records[kMaxIkRecords];
            int32_t count = -1;
            EXPECT_EQ(ReadIkFile(path.c_str(), records, count), c.line);
            EXPECT_EQ(count, c.kept);
        }
    }
    int32_t count = -1;
    IkTargetDef records[kMaxIkRecords];
    EXPECT_EQ(ReadIkFile(folder.Path("missing.ik").c_str(), records, count), 0);
    EXPECT_EQ(count, 0);
}

using MessageReaderTest = PlayerTest;

TEST_F(MessageReaderTest, EventsLandOnTheFirstTrackAndFireWithTheNameHash) {
    TempFolder folder;
    ParamBlock* walk = SkeletonAnimation();
    ASSERT_EQ(player->AddAnimation(walk), kStatusOk);
    AnimTrack* first = player->GetFirstTrack(walk);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ReadMessageFile(Write(folder, kSampleMsg).c_str(), player.get(), walk), 3);
    // AddFrameEvent puts each new event first.
    const std::vector<std::pair<int32_t, uint32_t>> expected = {
        {40, HashName("grip")}, {25, HashName("step_right")}, {10, HashName("step left")}};
    EXPECT_EQ(EventsOf(first), expected);
    for (const AnimTrack* track : player->FindAnimation(walk)->tracks) {
        if (track != first) {
            EXPECT_EQ(track->GetFirstFrameEvent(), nullptr);
        }
    }

    static std::vector<uint32_t> fired;
    fired.clear();
    const MessageFunction record = [](AnimMessage* message) { fired.push_back(message->id); };
    for (const auto& event : expected) {
        MessageDispatcher::RegisterFunction(event.second, record, 0, MessageDispatcher::kAnyNode);
    }
    player->Play(walk, 0);
    player->Update(30);
    EXPECT_EQ(fired, (std::vector<uint32_t>{HashName("step_right"), HashName("step left")}));
    player->Update(45);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired.back(), HashName("grip"));
    MessageDispatcher::RemoveHandler(record);

    // An animation that is not loaded has no first track: nothing is read.
    ParamBlock* notLoaded = SkeletonAnimation();
    EXPECT_EQ(ReadMessageFile(Write(folder, kSampleMsg).c_str(), player.get(), notLoaded), 0);
    EXPECT_EQ(ReadMessageFile(folder.Path("none.msg").c_str(), player.get(), walk), 0);
    EXPECT_EQ(EventsOf(first).size(), 3u);
}

// A failed count or event ends the read and names the line on which it stopped, as the
// ".ik" reader does; a whole file, a missing one and one without a track name none.
TEST_F(MessageReaderTest, AFailedEventIsNamedByItsLine) {
    TempFolder folder;
    ParamBlock* walk = SkeletonAnimation();
    ASSERT_EQ(player->AddAnimation(walk), kStatusOk);
    const struct {
        const char* name;
        std::string text;
        int32_t added;
        int32_t line;
    } cases[] = {
        {"the sample", kSampleMsg, 3, 0},
        {"no count", "\n\nnone", 0, 3},
        {"empty", "", 0, 1},
        {"fewer events than the count", "3\n\"a\" : 1\n\"b\" : 2\n", 2, 4},
        {"a colon missing", "2\n\"a\" : 1\n\"b\"\n\n 2\n", 1, 5},
        {"a frame that is no number", "2\n\"a\" : x\n", 0, 2},
        {"a count of none", "0\n\"a\" : 1\n", 0, 0},
    };
    for (const auto& c : cases) {
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (crlf ? " (CR LF)" : ""));
            const std::string path = Write(folder, crlf ? WithCrLf(c.text) : c.text);
            int32_t line = -1;
            EXPECT_EQ(ReadMessageFile(path.c_str(), player.get(), walk, &line), c.added);
            EXPECT_EQ(line, c.line);
        }
    }
    int32_t line = -1;
    EXPECT_EQ(ReadMessageFile(folder.Path("missing.msg").c_str(), player.get(), walk, &line), 0);
    EXPECT_EQ(line, 0);
    line = -1;
    ParamBlock* notLoaded = SkeletonAnimation();
    EXPECT_EQ(ReadMessageFile(Write(folder, "x").c_str(), player.get(), notLoaded, &line), 0);
    EXPECT_EQ(line, 0);
}

// ---------------------------------------------------------------------------------------
// CR LF copies and every prefix

TEST(TextReadersTest, CrLfCopiesReadTheSame) {
    TempFolder folder;
    std::vector<IkChainDef> lf;
    std::vector<IkChainDef> crlf;
    ASSERT_EQ(ReadKbcFile(Write(folder, kSampleKbc).c_str(), lf), 2);
    ASSERT_EQ(ReadKbcFile(Write(folder, WithCrLf(kSampleKbc)).c_str(), crlf), 2);
    for (size_t i = 0; i < lf.size(); ++i) {
        ExpectSameChain(crlf[i], lf[i], "chain " + std::to_string(i));
    }
    // A quoted name across a line break keeps one line feed.
    ASSERT_EQ(ReadKbcFile(Write(folder, WithCrLf("1 \"a\nb\" \"c\" \"d\" 0")).c_str(), crlf), 1);
    EXPECT_STREQ(crlf[0].name, "a\nb");

    const std::vector<IkTargetDef> ikLf = ReadIk(Write(folder, kSampleIk));
    const std::vector<IkTargetDef> ikCrLf = ReadIk(Write(folder, WithCrLf(kSampleIk)));
    ASSERT_EQ(ikCrLf.size(), ikLf.size());
    for (size_t i = 0; i < ikLf.size(); ++i) {
        EXPECT_EQ(BytesOf(ikCrLf[i]), BytesOf(ikLf[i])) << i;
    }
}

TEST_F(MessageReaderTest, CrLfCopiesReadTheSame) {
    TempFolder folder;
    ParamBlock* a = SkeletonAnimation();
    ParamBlock* b = SkeletonAnimation();
    ASSERT_EQ(player->AddAnimation(a), kStatusOk);
    ASSERT_EQ(player->AddAnimation(b), kStatusOk);
    EXPECT_EQ(ReadMessageFile(Write(folder, kSampleMsg).c_str(), player.get(), a), 3);
    EXPECT_EQ(ReadMessageFile(Write(folder, WithCrLf(kSampleMsg)).c_str(), player.get(), b), 3);
    EXPECT_EQ(EventsOf(player->GetFirstTrack(b)), EventsOf(player->GetFirstTrack(a)));
}

TEST(TextReadersTest, EveryPrefixOfTheSamplesKeepsTheRecordsBeforeTheCut) {
    TempFolder folder;
    std::vector<IkChainDef> wholeKbc;
    ASSERT_EQ(ReadKbcFile(Write(folder, kSampleKbc).c_str(), wholeKbc), 2);
    const std::vector<IkTargetDef> wholeIk = ReadIk(Write(folder, kSampleIk));
    ASSERT_EQ(wholeIk.size(), 5u);

    for (const std::string& kbc : {std::string(kSampleKbc), WithCrLf(kSampleKbc)}) {
        for (size_t length = 0; length <= kbc.size(); ++length) {
            std::vector<IkChainDef> chains;
            int32_t declared = -1;
            const int32_t count =
                ReadKbcFile(Write(folder, kbc.substr(0, length)).c_str(), chains, &declared);
            ASSERT_LE(count, 2) << length;
            ASSERT_EQ(size_t(count), chains.size());
            // Past its count the file states its two chains: a caller sees one missing.
            EXPECT_EQ(declared, length == 0 ? 0 : 2) << length;
            // Every chain but the last kept is the whole file's (the last one's final
            // number may have been cut short, "0.25" read as "0.2").
            for (int32_t i = 0; i + 1 < count; ++i) {
                ExpectSameChain(chains[i], wholeKbc[i], std::to_string(length));
            }
        }
    }
    for (const std::string& ik : {std::string(kSampleIk), WithCrLf(kSampleIk)}) {
        size_t previous = 0;
        for (size_t length = 0; length <= ik.size(); ++length) {
            const std::vector<IkTargetDef> records = ReadIk(Write(folder, ik.substr(0, length)));
            // A cut inside a point word ("POINT3") leaves a record without a point, which
            // is complete; the longer prefix that has the whole word is not.
            ASSERT_LE(records.size(), 5u) << length;
            previous = records.size();
            for (size_t i = 0; i + 1 < records.size(); ++i) {
                EXPECT_EQ(BytesOf(records[i]), BytesOf(wholeIk[i])) << length << " record " << i;
            }
        }
        EXPECT_EQ(previous, 5u);
    }
}

TEST_F(MessageReaderTest, EveryPrefixOfTheSampleAddsOnlyWhatItHolds) {
    TempFolder folder;
    ParamBlock* walk = SkeletonAnimation();
    ASSERT_EQ(player->AddAnimation(walk), kStatusOk);
    const AnimTrack* first = player->GetFirstTrack(walk);
    for (const std::string& msg : {std::string(kSampleMsg), WithCrLf(kSampleMsg)}) {
        int32_t previous = 0;
        for (size_t length = 0; length <= msg.size(); ++length) {
            const size_t before = EventsOf(first).size();
            const int32_t added =
                ReadMessageFile(Write(folder, msg.substr(0, length)).c_str(), player.get(), walk);
            ASSERT_GE(added, previous) << length;
            ASSERT_LE(added, 3) << length;
            previous = added;
            ASSERT_EQ(EventsOf(first).size(), before + size_t(added)) << length;
            // The events before the last added are the whole file's.
            const auto events = EventsOf(first);
            if (added >= 2) {
                EXPECT_EQ(events[size_t(added) - 1], std::make_pair(10, HashName("step left")));
            }
        }
        EXPECT_EQ(previous, 3);
    }
}

// ---------------------------------------------------------------------------------------
// Hostile files

enum class Format { Kbc, Ik, Msg };

struct HostileCase {
    std::string name;
    Format format;
    std::string text;
    int32_t expected;  // records kept
};

std::string Repeat(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// Every field of the ".kbc" and ".ik" records that carries a number, holding a value that
// is no number: NaN and the infinities as the C library spells them, and numbers beyond the
// float range. The record before the damaged one is kept.
std::vector<HostileCase> NotANumberCases() {
    const std::string ikRecord = "\"arm\" 0 TOGGLE ON NONE\n";
    // Each field's record with the field written "{}".
    const std::pair<const char*, std::string> fields[] = {
        {"kbc weight", "\"d\" \"s\" \"e\" 2 1 {}"},
        {"ik angle", "\"b\" {} TOGGLE ON NONE"},
        {"ik first interval time", "\"b\" 0 INTERVAL {} 2 3 4 NONE"},
        {"ik last interval time", "\"b\" 0 INTERVAL 1 2 3 {} NONE"},
        {"ik fade-in length", "\"b\" 0 MESSAGE \"in\" {} \"out\" 5 NONE"},
        {"ik fade-out length", "\"b\" 0 MESSAGE \"in\" 5 \"out\" {} NONE"},
        {"ik point x", "\"b\" 0 TOGGLE ON POINT3D {} 2 3 ABS"},
        {"ik point y", "\"b\" 0 TOGGLE ON POINT3D 1 {} 3 ABS"},
        {"ik point z", "\"b\" 0 TOGGLE ON POINT3D 1 2 {} ABS"},
    };
    const char* const values[] = {"nan", "inf", "-infinity", "1e39", "-4e38"};
    std::vector<HostileCase> cases;
    for (const auto& [field, record] : fields) {
        const bool kbc = std::string_view(field).starts_with("kbc");
        for (const char* value : values) {
            std::string damaged = record;
            damaged.replace(damaged.find("{}"), 2, value);
            const std::string text =
                kbc ? "2 \"c\" \"s\" \"e\" 1 0.5 " + damaged : "2 " + ikRecord + damaged;
            cases.push_back(
                {std::string(field) + " " + value, kbc ? Format::Kbc : Format::Ik, text, 1});
        }
    }
    return cases;
}

std::vector<HostileCase> HostileCases() {
    const std::string name300 = std::string(300, 'N');
    const std::string name63 = std::string(63, 'n');
    const std::string name255 = std::string(255, 'w');
    const std::string ikRecord = "\"arm\" 0 TOGGLE ON NONE\n";
    std::string garbage;
    for (int i = 0; i < 600; ++i) {
        garbage += static_cast<char>((i * 97 + 13) % 256);
    }
    return {
        {"kbc 300-character name", Format::Kbc, "1 \"" + name300 + "\" \"s\" \"e\" 0", 0},
        {"kbc 63-character names", Format::Kbc,
         "1 \"" + name63 + "\" \"" + name63 + "\" \"" + name63 + "\" 0", 1},
        {"kbc 64-character end bone", Format::Kbc, "1 \"c\" \"s\" \"" + name63 + "x\" 0", 0},
        {"kbc negative chain count", Format::Kbc, "-5 \"c\" \"s\" \"e\" 0", 0},
        {"kbc chain count beyond the file", Format::Kbc, "1000000 \"c\" \"s\" \"e\" 0", 0},
        {"kbc largest chain count", Format::Kbc, "2147483647 \"c\" \"s\" \"e\" 0", 0},
        {"kbc chain count beyond 32 bits", Format::Kbc, "99999999999 \"c\" \"s\" \"e\" 0", 0},
        {"kbc negative value count", Format::Kbc, "1 \"c\" \"s\" \"e\" -2 1 2", 0},
        {"kbc value count beyond the file", Format::Kbc, "1 \"c\" \"s\" \"e\" 2000000000 1 2", 0},
        {"kbc end of file inside a quote", Format::Kbc, "1 \"c\" \"s\" \"e", 0},
        {"kbc second chain cut", Format::Kbc, "2 \"c\" \"s\" \"e\" 1 0.5 \"d\" \"t\"", 1},
        {"kbc value that is no number", Format::Kbc, "1 \"c\" \"s\" \"e\" 2 1 x", 0},
        {"kbc weight beyond the float range", Format::Kbc,
         "2 \"c\" \"s\" \"e\" 1 0.5 \"d\" \"s\" \"e\" 2 1 1e39", 1},
        {"kbc garbage", Format::Kbc, garbage, 0},
        {"kbc empty", Format::Kbc, "", 0},
        {"ik count 40", Format::Ik, "40\n" + Repeat(ikRecord, 40), 16},
        {"ik 300-character chain name", Format::Ik, "1 \"" + name300 + "\" 0 TOGGLE ON NONE", 0},
        {"ik 300-character mode word", Format::Ik, "1 \"arm\" 0 " + name300 + " NONE", 0},
        {"ik 255-character words", Format::Ik, "1 \"arm\" 0 " + name255 + " " + name255, 1},
        {"ik end of file inside a quote", Format::Ik, "1 \"arm", 0},
        {"ik end of file inside a message name", Format::Ik, "1 \"arm\" 0 MESSAGE \"start", 0},
        {"ik negative count", Format::Ik, "-3 " + ikRecord, 0},
        {"ik point without its word", Format::Ik,
         "2 " + ikRecord + "\"b\" 0 TOGGLE ON POINT3D 1 2 3", 1},
        {"ik angle beyond the float range", Format::Ik, "1 \"arm\" -1e39 TOGGLE ON NONE", 0},
        {"ik fade length beyond the float range", Format::Ik,
         "1 \"arm\" 0 MESSAGE \"in\" 1e40 \"out\" 5 NONE", 0},
        {"ik point beyond the float range", Format::Ik,
         "2 " + ikRecord + "\"b\" 0 TOGGLE ON POINT3D 1 -1e39 3 ABS", 1},
        {"ik garbage", Format::Ik, garbage, 0},
        {"msg 300-character name", Format::Msg, "1 \"" + name300 + "\" : 5", 0},
        {"msg 63-character name", Format::Msg, "1 \"" + name63 + "\" : 5", 1},
        {"msg end of file inside a quote", Format::Msg, "2 \"a\" : 1 \"b", 1},
        {"msg negative count", Format::Msg, "-1 \"a\" : 1", 0},
        {"msg count beyond the file", Format::Msg, "2000000000 \"a\" : 1 \"b\" : 2", 2},
        {"msg missing colon", Format::Msg, "1 \"a\" 5", 0},
        {"msg garbage", Format::Msg, garbage, 0},
    };
}

TEST_F(MessageReaderTest, HostileFilesStayBoundedKeepWhatCameBeforeAndAllocateLittle) {
    TempFolder folder;
    ParamBlock* walk = SkeletonAnimation();
    ASSERT_EQ(player->AddAnimation(walk), kStatusOk);
    const AnimTrack* first = player->GetFirstTrack(walk);
    std::vector<HostileCase> cases = HostileCases();
    for (HostileCase& c : NotANumberCases()) {
        cases.push_back(std::move(c));
    }
    for (const HostileCase& c : cases) {
        const std::string path = Write(folder, c.text);
        int32_t kept = -1;
        size_t largest = 0;
        {
            std::vector<IkChainDef> chains;
            LargestAllocationScope allocations;
            switch (c.format) {
                case Format::Kbc:
                    kept = ReadKbcFile(path.c_str(), chains);
                    EXPECT_EQ(size_t(kept), chains.size()) << c.name;
                    break;
                case Format::Ik:
                    kept = static_cast<int32_t>(ReadIk(path).size());
                    break;
                case Format::Msg: {
                    const size_t before = EventsOf(first).size();
                    kept = ReadMessageFile(path.c_str(), player.get(), walk);
                    EXPECT_EQ(EventsOf(first).size(), before + size_t(kept)) << c.name;
                    break;
                }
            }
            largest = allocations.Largest();
        }
        EXPECT_EQ(kept, c.expected) << c.name;
        if (LargestAllocationScope::IsWatched()) {
            EXPECT_LT(largest, size_t{1} << 16) << c.name;
        }
    }
}

TEST(TextReadersTest, MissingFilesReadNothing) {
    TempFolder folder;
    const std::string missing = folder.Path("Resources/IK/none.ik");
    std::vector<IkChainDef> chains;
    EXPECT_EQ(ReadKbcFile(missing.c_str(), chains), 0);
    EXPECT_TRUE(ReadIk(missing).empty());
    TextDataStream stream(missing.c_str());
    EXPECT_FALSE(stream.IsOpen());
    int32_t value = 7;
    EXPECT_FALSE(stream.ReadInt(value));
    EXPECT_EQ(value, 7);
}

}  // namespace
