// The typed data archive: the text token readers as one table of cases, the text and
// binary writers, binary golden bytes with read-back, and the archive's sticky codes.
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/data_archive.h"
#include "app/datafiles/file.h"
#include "platform/base/random.h"
#include "tests/app/datafiles/file_ptr.h"
#include "tests/app/datafiles/test_schema.h"
#include "tests/support/file_bytes.h"
#include "tests/support/shell_quoted.h"
#include "tests/support/temp_files.h"

namespace {

// A file holding the given bytes, opened for reading in the given mode.
class InputFile {
  public:
    InputFile(const std::string& bytes, const char* mode) {
        WriteWholeFile(folder_.Path("input"), bytes);
        file_.reset(File::Create());
        EXPECT_EQ(file_->Open(folder_.Path("input").c_str(), mode), 0u);
    }
    File* get() const { return file_.get(); }
    // What the file still holds, read raw after clearing any error.
    std::string Rest() {
        file_->ResetError();
        std::string rest;
        char c = 0;
        while (file_->ReadChar(&c) == 0) {
            rest += c;
        }
        file_->ResetError();
        return rest;
    }

  private:
    TempFolder folder_;
    FilePtr file_;
};

// Writes with an archive into a file and gives back the bytes written.
template <typename WriteAll>
std::string WrittenBytes(bool binary, WriteAll writeAll) {
    TempFolder folder;
    FilePtr file(File::Create());
    EXPECT_EQ(file->Open(folder.Path("out").c_str(), binary ? "wb" : "wt"), 0u);
    {
        DataArchive archive(file.get(), binary);
        writeAll(archive);
        EXPECT_EQ(archive.GetCode(), 0u);
    }
    EXPECT_EQ(file->Close(), 0u);
    return ReadWholeFile(folder.Path("out"));
}

enum class Reader { U8, U16, U32, I8, I16, I32, Float, Double, Bool };

// Reads one value with the given reader; the target starts at 77 (or true) so that an
// unchanged target can be told.
template <typename T>
std::pair<uint32_t, long double> ReadWith(DataArchive& archive,
                                          uint32_t (DataArchive::*reader)(T&)) {
    T value = static_cast<T>(77);
    const uint32_t status = (archive.*reader)(value);
    return {status, static_cast<long double>(value)};
}

std::pair<uint32_t, long double> ReadOne(DataArchive& archive, Reader reader) {
    switch (reader) {
        case Reader::U8:
            return ReadWith(archive, &DataArchive::ReadU8);
        case Reader::U16:
            return ReadWith(archive, &DataArchive::ReadU16);
        case Reader::U32:
            return ReadWith(archive, &DataArchive::ReadU32);
        case Reader::I8:
            return ReadWith(archive, &DataArchive::ReadI8);
        case Reader::I16:
            return ReadWith(archive, &DataArchive::ReadI16);
        case Reader::I32:
            return ReadWith(archive, &DataArchive::ReadI32);
        case Reader::Float:
            return ReadWith(archive, &DataArchive::ReadFloat);
        case Reader::Double:
            return ReadWith(archive, &DataArchive::ReadDouble);
        case Reader::Bool:
            return ReadWith(archive, &DataArchive::ReadBool);
    }
    return {0, 0};
}

constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = kArchiveBadData;
constexpr uint32_t kReadError = kArchiveReadError;
constexpr long double kUnchanged = 77;

}  // namespace

TEST(DataArchiveTextTest, TokenReadersFollowTheirGrammarAndRanges) {
    struct Case {
        const char* input;
        Reader reader;
        uint32_t status;
        long double value;  // the target after the read (77 when unchanged)
        const char* rest;   // what the file still holds afterwards (null: not checked)
    };
    const std::string longZeros(78, '0');
    const std::string token79 = longZeros + "1";
    const std::string token80 = "0" + token79;
    const Case cases[] = {
        // signs
        {"+12", Reader::U8, kOk, 12, ""},
        {"-", Reader::I32, kBad, kUnchanged, nullptr},
        {"+", Reader::I32, kBad, kUnchanged, nullptr},
        {"--5", Reader::I32, kBad, kUnchanged, "-5"},
        {"-7x", Reader::I32, kOk, -7, "x"},
        {"1-2", Reader::I32, kOk, 1, "-2"},
        // ranges per type
        {"255", Reader::U8, kOk, 255, ""},
        {"300", Reader::U8, kBad, kUnchanged, nullptr},
        {"-0", Reader::U8, kOk, 0, ""},
        {"65535", Reader::U16, kOk, 65535, ""},
        {"65536", Reader::U16, kBad, kUnchanged, nullptr},
        {"4294967295", Reader::U32, kOk, 4294967295.0L, ""},
        {"4294967296", Reader::U32, kBad, kUnchanged, nullptr},
        {"-1", Reader::U32, kBad, kUnchanged, nullptr},
        {"127", Reader::I8, kOk, 127, ""},
        {"-128", Reader::I8, kOk, -128, ""},
        {"128", Reader::I8, kBad, kUnchanged, nullptr},
        {"-129", Reader::I8, kBad, kUnchanged, nullptr},
        {"-32768", Reader::I16, kOk, -32768, ""},
        {"32768", Reader::I16, kBad, kUnchanged, nullptr},
        // i32: a value outside its range fails instead of keeping its low 32 bits
        {"2147483647", Reader::I32, kOk, 2147483647, ""},
        {"-2147483648", Reader::I32, kOk, -2147483648.0L, ""},
        {"2147483648", Reader::I32, kBad, kUnchanged, nullptr},
        {"-2147483649", Reader::I32, kBad, kUnchanged, nullptr},
        {"4294967297", Reader::I32, kBad, kUnchanged, nullptr},
        {"9223372036854775807", Reader::I32, kBad, kUnchanged, nullptr},
        {"-9223372036854775808", Reader::I32, kBad, kUnchanged, nullptr},
        {"9223372036854775808", Reader::I32, kBad, kUnchanged, nullptr},
        {"-9223372036854775809", Reader::I32, kBad, kUnchanged, nullptr},
        // tokens are bounded by the 80-byte buffer
        {token79.c_str(), Reader::U32, kOk, 1, ""},
        {token80.c_str(), Reader::U32, kBad, kUnchanged, nullptr},
        // what is not a number
        {"", Reader::U8, kBad, kUnchanged, nullptr},
        {" \t\r\n ", Reader::U8, kBad, kUnchanged, nullptr},
        {"abc", Reader::U16, kBad, kUnchanged, "abc"},
        {"0x10", Reader::U32, kOk, 0, "x10"},
        {"1.5", Reader::I32, kOk, 1, ".5"},
        // blanks and '@' comments before the token
        {" \t\r\n 42 ", Reader::U32, kOk, 42, " "},
        {"@ first comment\n@ second {comment}\n7\n", Reader::U32, kOk, 7, "\n"},
        {"@ a comment without its line feed", Reader::U32, kBad, kUnchanged, nullptr},
        // reals: only a lower-case 'e' starts an exponent
        {"1.5E3", Reader::Double, kOk, 1.5, "E3"},
        {"1.5e3", Reader::Double, kOk, 1500, ""},
        {"-2.5e-2", Reader::Double, kOk, -0.025, ""},
        {"+.5e1", Reader::Double, kOk, 5, ""},
        {".", Reader::Double, kOk, 0, ""},
        {"e5", Reader::Double, kOk, 0, ""},
        {".5", Reader::Double, kOk, 0.5, ""},
        {"5.", Reader::Double, kOk, 5, ""},
        {"-.5", Reader::Double, kOk, -0.5, ""},
        {"1e", Reader::Double, kOk, 1, ""},
        {"1e+", Reader::Double, kOk, 1, ""},
        {"1.2.3", Reader::Double, kOk, 1.2, ".3"},
        {"1e5e5", Reader::Double, kOk, 1e5, "e5"},
        {"-", Reader::Double, kBad, kUnchanged, nullptr},
        {"x", Reader::Double, kBad, kUnchanged, "x"},
        {"4e38", Reader::Double, kOk, 4e38, ""},
        {"1e400", Reader::Double, kBad, kUnchanged, nullptr},
        {"-1e400", Reader::Double, kBad, kUnchanged, nullptr},
        {"1e-400", Reader::Double, kOk, 0, ""},
        {"4e38", Reader::Float, kBad, kUnchanged, nullptr},
        {"1e400", Reader::Float, kBad, kUnchanged, nullptr},
        {"3.4e38", Reader::Float, kOk, static_cast<float>(3.4e38), ""},
        {"-3.4e38", Reader::Float, kOk, static_cast<float>(-3.4e38), ""},
        {"3.40001e38", Reader::Float, kBad, kUnchanged, nullptr},
        {"0.1", Reader::Float, kOk, 0.1f, ""},
        {"-1e-50", Reader::Float, kOk, -0.0f, ""},
        // booleans read four characters (and a fifth after "fals")
        {"true", Reader::Bool, kOk, 1, ""},
        {"  false", Reader::Bool, kOk, 0, ""},
        {"falsex", Reader::Bool, kOk, 0, "x"},
        {"truer", Reader::Bool, kOk, 1, "r"},
        {"falsy", Reader::Bool, kBad, 1, nullptr},
        {"TRUE", Reader::Bool, kBad, 1, nullptr},
        {"1", Reader::Bool, kReadError, 1, nullptr},
        {"tru", Reader::Bool, kReadError, 1, nullptr},
        {"fals", Reader::Bool, kReadError, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\"");
        InputFile input(c.input, "rt");
        DataArchive archive(input.get(), false);
        const auto [status, value] = ReadOne(archive, c.reader);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(archive.GetCode(), c.status);
        if (std::isinf(c.value) || c.value != 0) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 0);
        }
        if (c.rest != nullptr) {
            // A token that ends with the file leaves the file clean.
            EXPECT_EQ(input.get()->GetCode(), 0u);
            EXPECT_EQ(input.Rest(), c.rest);
        }
    }
}

TEST(DataArchiveTextTest, NegativeZeroAndUnderflowKeepTheirSign) {
    InputFile input("-0 -1e-400", "rt");
    DataArchive archive(input.get(), false);
    double a = 1, b = 1;
    EXPECT_EQ(archive.ReadDouble(a), 0u);
    EXPECT_EQ(archive.ReadDouble(b), 0u);
    EXPECT_TRUE(std::signbit(a));
    EXPECT_TRUE(std::signbit(b));
    EXPECT_EQ(b, 0.0);
}

TEST(DataArchiveTextTest, RealsConvertExactlyAsAtofDoes) {
    // Random tokens of the real grammar, compared with the C library's own atof (the
    // test process runs in the C locale).
    std::mt19937 random(12345);
    const char alphabet[] = "0123456789";
    for (int i = 0; i < 3000; ++i) {
        std::string token;
        if (random() % 3 == 0) {
            token += "-";
        }
        for (int n = random() % 12; n > 0; --n) {
            token += alphabet[random() % 10];
        }
        if (random() % 2) {
            token += '.';
            for (int n = random() % 12; n > 0; --n) {
                token += alphabet[random() % 10];
            }
        }
        if (random() % 2) {
            token += 'e';
            if (random() % 2) {
                token += random() % 2 ? '-' : '+';
            }
            for (int n = random() % 4; n > 0; --n) {
                token += alphabet[random() % 10];
            }
        }
        if (token.empty() || token == "-") {
            continue;
        }
        SCOPED_TRACE(token);
        InputFile input(token, "rt");
        DataArchive archive(input.get(), false);
        double value = 77;
        const double expected = std::atof(token.c_str());
        if (std::isinf(expected)) {
            // Beyond the double range: refused, as every real that is no finite number is.
            EXPECT_EQ(archive.ReadDouble(value), kArchiveBadData);
            EXPECT_EQ(value, 77);
            continue;
        }
        ASSERT_EQ(archive.ReadDouble(value), 0u);
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof(double)), 0) << value << " vs " << expected;
    }
}

TEST(DataArchiveTextTest, EndOfFileAfterTheLastTokenStoresBadDataAndStopsTheArchive) {
    // SkipBlanks at the end of the file stores a read error; the value reader then finds
    // an empty token, so the code stored last is "bad data", and the file is clean.
    InputFile input("5", "rt");
    DataArchive archive(input.get(), false);
    uint8_t v = 0;
    EXPECT_EQ(archive.ReadU8(v), 0u);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(input.get()->GetCode(), 0u);
    EXPECT_EQ(archive.ReadU8(v), kArchiveBadData);
    EXPECT_EQ(archive.GetCode(), kArchiveBadData);
    EXPECT_EQ(input.get()->GetCode(), 0u);
    // From now on the archive does nothing.
    EXPECT_EQ(archive.ReadU8(v), kStatusAlreadyFailed);
    EXPECT_EQ(archive.WriteU8(1), kStatusAlreadyFailed);
    std::string s;
    EXPECT_EQ(archive.ReadIdentifier(s), kStatusAlreadyFailed);
}

TEST(DataArchiveTextTest, StringsIdentifiersAndCharacters) {
    InputFile input(
        "  \"texture name.png\" \"a}b\n{c\" \"\" abc{ { héllo_2-x @c\n  ; \"unterminated", "rt");
    DataArchive archive(input.get(), false);
    std::string s = "old";
    EXPECT_EQ(archive.ReadString(s), 0u);
    EXPECT_EQ(s, "texture name.png");
    EXPECT_EQ(archive.ReadString(s), 0u);
    EXPECT_EQ(s, "a}b\n{c");  // line ends inside the quotes belong to the string
    EXPECT_EQ(archive.ReadString(s), 0u);
    EXPECT_EQ(s, "");
    EXPECT_EQ(archive.ReadIdentifier(s), 0u);
    EXPECT_EQ(s, "abc");
    char c = 0;
    EXPECT_EQ(archive.ReadChar(c), 0u);
    EXPECT_EQ(c, '{');
    EXPECT_EQ(archive.ReadIdentifier(s), 0u);  // an empty identifier is no error
    EXPECT_EQ(s, "");
    EXPECT_EQ(archive.ReadChar(c), 0u);
    EXPECT_EQ(c, '{');
    EXPECT_EQ(archive.ReadIdentifier(s), 0u);  // bytes of 0x80 and up are name bytes
    EXPECT_EQ(s, "héllo_2");
    EXPECT_EQ(archive.ReadChar(c), 0u);
    EXPECT_EQ(c, '-');
    EXPECT_EQ(archive.ReadIdentifier(s), 0u);
    EXPECT_EQ(s, "x");
    EXPECT_EQ(archive.ReadChar(c), 0u);  // skips the comment
    EXPECT_EQ(c, ';');
    EXPECT_EQ(archive.ReadString(s), kArchiveReadError);
    EXPECT_EQ(s, "unterminated");  // keeps what was read
}

TEST(DataArchiveTextTest, StringMustStartWithAQuote) {
    InputFile input("name", "rt");
    DataArchive archive(input.get(), false);
    std::string s = "old";
    EXPECT_EQ(archive.ReadString(s), kArchiveBadData);
}

TEST(DataArchiveTextTest, IdentifierEndingWithTheFile) {
    {
        InputFile input("  abc", "rt");
        DataArchive archive(input.get(), false);
        std::string s;
        EXPECT_EQ(archive.ReadIdentifier(s), 0u);
        EXPECT_EQ(s, "abc");
        EXPECT_EQ(input.get()->GetCode(), 0u);
    }
    {
        InputFile input("   ", "rt");
        DataArchive archive(input.get(), false);
        std::string s = "x";
        EXPECT_EQ(archive.ReadIdentifier(s), kArchiveReadError);
        EXPECT_EQ(s, "");
    }
}

TEST(DataArchiveTextTest, TextOnlyOperationsOnABinaryArchive) {
    InputFile input("abc", "rb");
    DataArchive archive(input.get(), true);
    std::string s;
    EXPECT_EQ(archive.ReadIdentifier(s), kArchiveReadError);
    DataArchive other(input.get(), true);
    char c = 0;
    EXPECT_EQ(other.ReadChar(c), kArchiveReadError);
}

TEST(DataArchiveTextTest, WritersUseThePrintfForms) {
    const std::string text = WrittenBytes(false, [](DataArchive& a) {
        a.WriteU32(4294967295u);
        a.WriteString(" ");
        a.WriteU16(65535);
        a.WriteU8(255);
        a.WriteI32(-2147483647 - 1);
        a.WriteI16(-32768);
        a.WriteI8(-128);
        a.WriteBool(true);
        a.WriteBool(false);
        a.WriteString("a b");
        a.WriteString("a}b\n{c @d");
    });
    EXPECT_EQ(text, "4294967295\" \"65535255-2147483648-32768-128truefalse\"a b\"\"a}b\n{c @d\"");

    struct RealCase {
        double value;
        bool asFloat;
        const char* text;
    };
    const RealCase reals[] = {
        {0.123456789, true, "0.123457"},
        {1.5, false, "1.5"},
        {100000, false, "100000"},
        {1e6, false, "1e+06"},
        {123456789, false, "1.23457e+08"},
        {0.0001, false, "0.0001"},
        {0.00001, false, "1e-05"},
        {-0.0, false, "-0"},
        {0, false, "0"},
        {-2, true, "-2"},
        {1e20, false, "1e+20"},
        {3.4e38, true, "3.4e+38"},
        {-3.4e38, true, "-3.4e+38"},
        {std::numeric_limits<double>::max(), false, "1.79769e+308"},
    };
    for (const RealCase& r : reals) {
        const std::string written = WrittenBytes(false, [&](DataArchive& a) {
            if (r.asFloat) {
                a.WriteFloat(static_cast<float>(r.value));
            } else {
                a.WriteDouble(r.value);
            }
        });
        EXPECT_EQ(written, r.text) << r.value;
    }
}

TEST(DataArchiveTextTest, RealWritersMatchPrintfG) {
    // Random doubles of every magnitude, compared with the C library's "%g": written into one
    // file, each followed by a string (" ") that no real's text holds, and read apart there (a
    // file each cost a save apiece, 2,000 syncs: some 3 s).
    std::mt19937_64 random(99);
    std::vector<double> values;
    for (int i = 0; i < 2000; ++i) {
        values.push_back(std::ldexp(static_cast<double>(random() >> 11) / (1ull << 53),
                                    static_cast<int>(random() % 400) - 200) *
                         (random() % 2 ? -1 : 1));
    }
    const std::string written = WrittenBytes(false, [&](DataArchive& a) {
        for (const double value : values) {
            a.WriteDouble(value);
            a.WriteString(" ");
        }
    });
    const std::string separator = "\" \"";
    size_t at = 0;
    for (const double value : values) {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%g", value);
        const size_t end = written.find(separator, at);
        ASSERT_NE(end, std::string::npos) << value;
        ASSERT_EQ(written.substr(at, end - at), expected) << value;
        at = end + separator.size();
    }
    EXPECT_EQ(at, written.size());
}

// The forms cannot hold a double quote in a text string (no escape exists), nor more than
// 65535 bytes in a binary one: the write fails and nothing of the string is written.
// The same texts in the other form, and the longest binary string, are written whole
// and read back.
TEST(DataArchiveTest, StringsAFormCannotHoldAreRefusedWhole) {
    const std::string longest(65535, 'x');
    const std::string tooLong(65536 + 3, 'x');
    struct Case {
        bool binary;
        std::string text;
        bool held;
    };
    const Case cases[] = {
        {false, "say \"hi\"", false}, {false, "\"", false},  {false, tooLong, true},
        {true, "say \"hi\"", true},   {true, longest, true}, {true, tooLong, false},
        {true, tooLong + "y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.binary ? "binary " : "text ") + std::to_string(c.text.size()) +
                     " bytes");
        TempFolder folder;
        FilePtr file(File::Create());
        ASSERT_EQ(file->Open(folder.Path("out").c_str(), c.binary ? "wb" : "wt"), 0u);
        {
            DataArchive archive(file.get(), c.binary);
            EXPECT_EQ(archive.WriteU8(7), 0u);
            EXPECT_EQ(archive.WriteString(c.text.c_str()), c.held ? kOk : kBad);
            EXPECT_EQ(archive.GetCode(), c.held ? kOk : kBad);
        }
        EXPECT_EQ(file->Close(), 0u);
        const std::string written = ReadWholeFile(folder.Path("out"));
        if (!c.held) {
            EXPECT_EQ(written, c.binary ? std::string("\x07") : std::string("7"));
            continue;
        }
        InputFile input(written, c.binary ? "rb" : "rt");
        DataArchive archive(input.get(), c.binary);
        uint8_t u8 = 0;
        std::string s;
        EXPECT_EQ(archive.ReadU8(u8), 0u);
        EXPECT_EQ(archive.ReadString(s), 0u);
        EXPECT_EQ(s, c.text);
        EXPECT_EQ(input.Rest(), "");
    }
}

TEST(DataArchiveTextTest, NeverTouchesTheProcessLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    InputFile input("2.25", "rt");
    { DataArchive archive(input.get(), false); }
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);

    // Under a locale whose decimal separator is a comma, numbers still use a point.
    TempFolder locales;
    const std::string command = "localedef -i de_DE -f UTF-8 " +
                                ShellQuoted(locales.Path("de_DE.UTF-8")) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "cannot build a comma locale here (localedef)";
    }
    setenv("LOCPATH", locales.Root().c_str(), 1);
    // The cases after this one in the process read numbers in the locale found, whatever
    // fails below.
    struct LocaleRestorer {
        std::string locale;
        ~LocaleRestorer() {
            std::setlocale(LC_ALL, locale.c_str());
            unsetenv("LOCPATH");
        }
    } restorer{before};
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the comma locale does not load";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    DataArchive archive(input.get(), false);
    double value = 0;
    EXPECT_EQ(archive.ReadDouble(value), 0u);
    EXPECT_EQ(value, 2.25);
    const std::string written = WrittenBytes(false, [](DataArchive& a) { a.WriteFloat(-1.5f); });
    const std::string during = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(written, "-1.5");
    EXPECT_EQ(during.find("de_DE"), 0u);  // the archive left the locale as it was
}

TEST(DataArchiveBinaryTest, GoldenBytesOfEveryWriterAndReadBack) {
    const std::string name = "h\xC3\xA9llo";  // six bytes of UTF-8
    const std::string bytes = WrittenBytes(true, [&](DataArchive& a) {
        a.WriteU32(0x12345678u);
        a.WriteU16(0xABCD);
        a.WriteU8(0xFE);
        a.WriteI32(-2);
        a.WriteI16(-2);
        a.WriteI8(-2);
        a.WriteBool(true);
        a.WriteBool(false);
        a.WriteString(name.c_str());
        a.WriteFloat(1.5f);
        a.WriteDouble(-2.0);
    });
    const unsigned char expected[] = {
        0x78, 0x56, 0x34, 0x12,                          // u32
        0xCD, 0xAB,                                      // u16
        0xFE,                                            // u8
        0xFE, 0xFF, 0xFF, 0xFF,                          // i32 -2
        0xFE, 0xFF,                                      // i16 -2
        0xFE,                                            // i8 -2
        0x01, 0x00,                                      // bools
        0x06, 0x00, 'h',  0xC3, 0xA9, 'l',  'l',  'o',   // string
        0x00, 0x00, 0xC0, 0x3F,                          // float 1.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,  // double -2
    };
    ASSERT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));

    InputFile input(bytes, "rb");
    DataArchive archive(input.get(), true);
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    int32_t i32 = 0;
    int16_t i16 = 0;
    int8_t i8 = 0;
    bool t = false, f = true;
    std::string s;
    float fl = 0;
    double d = 0;
    EXPECT_EQ(archive.ReadU32(u32), 0u);
    EXPECT_EQ(archive.ReadU16(u16), 0u);
    EXPECT_EQ(archive.ReadU8(u8), 0u);
    EXPECT_EQ(archive.ReadI32(i32), 0u);
    EXPECT_EQ(archive.ReadI16(i16), 0u);
    EXPECT_EQ(archive.ReadI8(i8), 0u);
    EXPECT_EQ(archive.ReadBool(t), 0u);
    EXPECT_EQ(archive.ReadBool(f), 0u);
    EXPECT_EQ(archive.ReadString(s), 0u);
    EXPECT_EQ(archive.ReadFloat(fl), 0u);
    EXPECT_EQ(archive.ReadDouble(d), 0u);
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_EQ(u16, 0xABCD);
    EXPECT_EQ(u8, 0xFE);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(i8, -2);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(s, name);
    EXPECT_EQ(fl, 1.5f);
    EXPECT_EQ(d, -2.0);
    EXPECT_EQ(input.get()->GetCode(), 0u);
}

// A real is taken in binary exactly where its text form is: within ±3.4e38 for a float
// (the float nearest 3.4e38 lies below it, the next one above), finite for a double. NaN
// and the infinities, whatever their sign or payload, and a float just beyond 3.4e38 are
// the four bytes of a bad sector or a bad copy, refused as their text forms are.
TEST(DataArchiveTest, BothFormsTakeTheSameReals) {
    struct Case {
        const char* name;
        Reader reader;
        uint64_t bits;     // the binary form: the value's bytes, least significant first
        const char* text;  // the text form: a token of the same value
        uint32_t status;
        long double value;  // the target after the read (77 when unchanged)
    };
    const float largestWithin = static_cast<float>(3.4e38);
    const Case cases[] = {
        {"float NaN", Reader::Float, 0x7FC00000, "nan", kBad, kUnchanged},
        {"float NaN with sign and payload", Reader::Float, 0xFFC00123, "-nan", kBad, kUnchanged},
        {"float signalling NaN", Reader::Float, 0x7F800001, "nan", kBad, kUnchanged},
        {"float +infinity", Reader::Float, 0x7F800000, "1e39", kBad, kUnchanged},
        {"float -infinity", Reader::Float, 0xFF800000, "-1e39", kBad, kUnchanged},
        {"float just beyond 3.4e38", Reader::Float, 0x7F7FC99F, "3.40000015e38", kBad, kUnchanged},
        {"float just beyond -3.4e38", Reader::Float, 0xFF7FC99F, "-3.40000015e38", kBad,
         kUnchanged},
        {"float maximum", Reader::Float, 0x7F7FFFFF, "3.4028235e38", kBad, kUnchanged},
        {"float nearest 3.4e38", Reader::Float, 0x7F7FC99E, "3.4e38", kOk, largestWithin},
        {"float nearest -3.4e38", Reader::Float, 0xFF7FC99E, "-3.4e38", kOk, -largestWithin},
        {"float least denormal", Reader::Float, 0x00000001, "1.4e-45", kOk,
         std::numeric_limits<float>::denorm_min()},
        {"float 1.5", Reader::Float, 0x3FC00000, "1.5", kOk, 1.5},
        {"double NaN", Reader::Double, 0x7FF8000000000000, "nan", kBad, kUnchanged},
        {"double NaN with sign and payload", Reader::Double, 0xFFF0000000000123, "-nan", kBad,
         kUnchanged},
        {"double +infinity", Reader::Double, 0x7FF0000000000000, "1e309", kBad, kUnchanged},
        {"double -infinity", Reader::Double, 0xFFF0000000000000, "-1e400", kBad, kUnchanged},
        {"double maximum", Reader::Double, 0x7FEFFFFFFFFFFFFF, "1.7976931348623157e308", kOk,
         std::numeric_limits<double>::max()},
        {"double 4e38", Reader::Double, std::bit_cast<uint64_t>(4e38), "4e38", kOk, 4e38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (size_t i = 0; i < (c.reader == Reader::Float ? 4u : 8u); ++i) {
            bytes += static_cast<char>(c.bits >> (8 * i));
        }
        for (bool binary : {true, false}) {
            SCOPED_TRACE(binary ? "binary" : c.text);
            InputFile input(binary ? bytes : std::string(c.text), binary ? "rb" : "rt");
            DataArchive archive(input.get(), binary);
            const auto [status, value] = ReadOne(archive, c.reader);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(archive.GetCode(), c.status);
            EXPECT_EQ(value, c.value);
        }
    }
}

// A writer writes only what its reader reads back: each real the readers refuse is refused by
// the writer of either form with the readers' code, before a byte of it is written (the file
// holds what was written before it, and the archive's code sticks); a document's save that
// meets it fails and leaves the earlier file at its path.
TEST(DataArchiveTest, WritersRefuseTheRealsTheReadersRefuse) {
    struct Case {
        const char* name;
        Reader writer;  // Float or Double
        uint64_t bits;
    };
    const Case cases[] = {
        {"float NaN", Reader::Float, 0x7FC00000},
        {"float NaN with sign and payload", Reader::Float, 0xFFC00123},
        {"float +infinity", Reader::Float, 0x7F800000},
        {"float -infinity", Reader::Float, 0xFF800000},
        {"float just beyond 3.4e38", Reader::Float, 0x7F7FC99F},
        {"float just beyond -3.4e38", Reader::Float, 0xFF7FC99F},
        {"float maximum", Reader::Float, 0x7F7FFFFF},
        {"double NaN", Reader::Double, 0x7FF8000000000000},
        {"double +infinity", Reader::Double, 0x7FF0000000000000},
        {"double -infinity", Reader::Double, 0xFFF0000000000000},
    };
    for (const Case& c : cases) {
        for (bool binary : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (binary ? " binary" : " text"));
            TempFolder folder;
            FilePtr file(File::Create());
            ASSERT_EQ(file->Open(folder.Path("out").c_str(), binary ? "wb" : "wt"), 0u);
            DataArchive archive(file.get(), binary);
            EXPECT_EQ(archive.WriteU8(7), 0u);
            const uint32_t status =
                c.writer == Reader::Float
                    ? archive.WriteFloat(std::bit_cast<float>(static_cast<uint32_t>(c.bits)))
                    : archive.WriteDouble(std::bit_cast<double>(c.bits));
            EXPECT_EQ(status, kArchiveBadData);
            EXPECT_EQ(archive.GetCode(), kArchiveBadData);
            EXPECT_EQ(archive.WriteFloat(1.0f), kStatusAlreadyFailed);
            EXPECT_EQ(file->Close(), 0u);
            EXPECT_EQ(ReadWholeFile(folder.Path("out")), binary ? std::string("\x07") : "7");

            // A document's save over an earlier file that meets the value fails, and the file
            // at its path is the earlier one, byte for byte.
            TestDocument document(false);
            document.model.scalars.s = "earlier";
            const std::string path = folder.Path("document");
            ASSERT_EQ(document.Save(path.c_str(), binary), 0u);
            const std::string earlier = ReadWholeFile(path);
            if (c.writer == Reader::Float) {
                document.model.scalars.f = std::bit_cast<float>(static_cast<uint32_t>(c.bits));
            } else {
                document.model.scalars.d = std::bit_cast<double>(c.bits);
            }
            document.model.scalars.s = "later";
            EXPECT_EQ(document.Save(path.c_str(), binary), kStatusFailed);
            EXPECT_TRUE(ReadWholeFile(path) == earlier) << "the failed save changed the file";
            EXPECT_EQ(FolderNames(folder.Root().string()),
                      (std::vector<std::string>{"document", "out"}));
        }
    }
}

// How far "%g" may take a real: half a unit of its sixth digit, and the real's own rounding
// of the digits read (a whole step where its type's steps are coarse, among the denormals).
template <typename Real>
double SixDigits(Real value) {
    const Real magnitude = std::fabs(value);
    const Real step = std::nextafter(magnitude, std::numeric_limits<Real>::infinity()) - magnitude;
    return 5e-6 * magnitude + step;
}

// Random reals of the whole range each form takes, edges included, are written and read back:
// bit for bit in binary, within the six digits of "%g" in text.
TEST(DataArchiveTest, RealsWithinTheRangeComeBack) {
    std::vector<float> floats = {static_cast<float>(3.4e38), static_cast<float>(-3.4e38),
                                 std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f};
    std::vector<double> doubles = {std::numeric_limits<double>::max(),
                                   -std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(), 4e38};
    KorvelSrand(107);
    auto draw = [] {
        uint64_t bits = 0;
        for (int i = 0; i < 5; ++i) {
            bits = bits << 15 | static_cast<uint64_t>(KorvelRand());
        }
        return bits;
    };
    while (floats.size() < 300) {
        const float value = std::bit_cast<float>(static_cast<uint32_t>(draw()));
        if (std::isfinite(value) && std::fabs(value) <= 3.4e38) {
            floats.push_back(value);
        }
    }
    while (doubles.size() < 300) {
        const double value = std::bit_cast<double>(draw() << 11 ^ draw());
        if (std::isfinite(value)) {
            doubles.push_back(value);
        }
    }
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string bytes = WrittenBytes(binary, [&](DataArchive& a) {
            for (float value : floats) {
                ASSERT_EQ(a.WriteFloat(value), 0u) << value;
                a.WriteBool(true);  // a separator in text
            }
            for (double value : doubles) {
                ASSERT_EQ(a.WriteDouble(value), 0u) << value;
                a.WriteBool(true);
            }
        });
        InputFile input(bytes, binary ? "rb" : "rt");
        DataArchive archive(input.get(), binary);
        bool separator = false;
        for (float value : floats) {
            float read = 77;
            ASSERT_EQ(archive.ReadFloat(read), 0u) << value;
            archive.ReadBool(separator);
            if (binary) {
                EXPECT_EQ(std::bit_cast<uint32_t>(read), std::bit_cast<uint32_t>(value));
            } else {
                EXPECT_LE(std::fabs(double{read} - value), SixDigits(value)) << value;
            }
        }
        for (double value : doubles) {
            double read = 77;
            ASSERT_EQ(archive.ReadDouble(read), 0u) << value;
            archive.ReadBool(separator);
            if (binary) {
                EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(value));
            } else {
                EXPECT_LE(std::fabs(read - value), SixDigits(value)) << value;
            }
        }
        EXPECT_EQ(archive.GetCode(), 0u);
        EXPECT_EQ(input.get()->GetCode(), 0u);
    }
}

TEST(DataArchiveBinaryTest, FailedReadsLeaveTargetsAndShowInTheFile) {
    {
        InputFile input(std::string("\x01\x02\x03", 3), "rb");
        DataArchive archive(input.get(), true);
        uint32_t u32 = 77;
        EXPECT_EQ(archive.ReadU32(u32), 0u);  // the archive does not look at the outcome
        EXPECT_EQ(u32, 77u);
        EXPECT_EQ(archive.GetCode(), 0u);
        EXPECT_EQ(input.get()->GetCode(), kErrorFileEnd);
    }
    {
        InputFile input("", "rb");
        DataArchive archive(input.get(), true);
        bool b = true;
        EXPECT_EQ(archive.ReadBool(b), 0u);
        EXPECT_TRUE(b);
        EXPECT_EQ(input.get()->GetCode(), kErrorFileEnd);
    }
    {
        InputFile input(std::string("\x02", 1), "rb");
        DataArchive archive(input.get(), true);
        bool b = true;
        EXPECT_EQ(archive.ReadBool(b), kArchiveBadData);
        EXPECT_TRUE(b);
    }
    {
        InputFile input(std::string("\x05\x00"
                                    "ab",
                                    4),
                        "rb");
        DataArchive archive(input.get(), true);
        std::string s = "old";
        EXPECT_EQ(archive.ReadString(s), kArchiveReadError);
        EXPECT_EQ(s, "ab");
    }
    {
        InputFile input(std::string("\x05", 1), "rb");
        DataArchive archive(input.get(), true);
        std::string s = "old";
        EXPECT_EQ(archive.ReadString(s), kArchiveReadError);
        EXPECT_EQ(s, "");
    }
}

TEST(DataArchiveBinaryTest, WritesOnAFailedFileStoreTheWriteError) {
    FilePtr file(File::Create());  // never opened: every write is misuse
    DataArchive archive(file.get(), true);
    EXPECT_EQ(archive.WriteU32(1), kArchiveWriteError);
    EXPECT_EQ(file->GetCode(), kErrorBadUsage);
    EXPECT_EQ(archive.WriteU32(1), kStatusAlreadyFailed);
    DataArchive text(file.get(), false);
    EXPECT_EQ(text.WriteString("x"), kArchiveWriteError);
}
