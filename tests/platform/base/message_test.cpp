// Text quoted in the program's messages: what prints stays, what does not is escaped.
#include "platform/base/message.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageTest, BytesThatDoNotPrintAreEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Resources\\Models/a b.3do", "Resources\\Models/a b.3do"},  // printable ASCII as is
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},  // C1 control sequence introducer
        {"\xef\xbb\xbf"
         "at",
         "\\xef\\xbb\\xbf"
         "at"},  // byte-order mark
        {"a\xe2\x80\x8b"
         "b",
         "a\\xe2\\x80\\x8b"
         "b"},  // zero-width space
        {"\xe2\x80\xae"
         "gnp.exe",
         "\\xe2\\x80\\xae"
         "gnp.exe"},  // right-to-left override
        // The marks that reorder the text around them, at the ends of their ranges: the
        // Arabic letter mark, the direction marks, embeddings and overrides, the invisible
        // operators and the isolates.
        {"a\xd8\x9c"
         "b",
         "a\\xd8\\x9c"
         "b"},
        {"\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa4\xe2\x81\xa6\xe2\x81\xa9",
         "\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa4\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        // What is beside them prints: an Arabic semicolon and alef, a hyphen (U+2010).
        {"\xd8\x9b\xd8\xa7\xe2\x80\x90", "\xd8\x9b\xd8\xa7\xe2\x80\x90"},
        {"\xc0\x80", "\\xc0\\x80"},                    // overlong NUL
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"ab\xe2\x82", "ab\\xe2\\x82"},                // cut short at the end
        {"\xe2\x82"
         "x",
         "\\xe2\\x82"
         "x"},                       // cut short by a plain byte
        {"\x80\xbf", "\\x80\\xbf"},  // stray continuation bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessagePrintable(c.text), c.shown) << c.shown;
    }
}

TEST(MessageTest, AFileIsReportedAsPathAndReason) {
    ::testing::internal::CaptureStderr();
    MessageReportFile("shots/\x1b.png", "cannot be opened for writing (No such file or directory)");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "korvel: shots/\\x1b.png: cannot be opened for writing (No such file or directory)\n");
}

}  // namespace
