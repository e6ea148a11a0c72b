// The text tokenizer: token streams with their final errors, the typed reads, the
// comment limit in LF and CR LF files, the sticky error and a missing file.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/error_code.h"
#include "app/navigation/text_tokenizer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

// What the tokenizer makes of a text: every advance as "w:text" (a word or a string),
// "s:c" (a symbol), "notoken" (an advance that gave an empty token, which every read
// refuses with NoToken) or "skip" (a failed advance that set no error), until an
// advance sets an error; then that error.
struct Tokens {
    std::vector<std::string> tokens;
    int error = 0;
};

Tokens Tokenize(const std::string& text) {
    TempFolder folder;
    const std::string path = folder.Path("tokens.txt");
    WriteWholeFile(path, text);
    TextTokenizer tokenizer(path.c_str());
    Tokens result;
    for (int guard = 0; guard < 1000; ++guard) {
        if (tokenizer.NextToken() != kStatusOk) {
            if (tokenizer.HasError()) {
                tokenizer.TakeError(result.error);
                return result;
            }
            result.tokens.push_back("skip");
            continue;
        }
        std::string value;
        if (tokenizer.ReadString(value) != kStatusOk) {
            int error = 0;
            tokenizer.TakeError(error);
            EXPECT_EQ(error, TextTokenizer::NoToken) << text;
            result.tokens.push_back("notoken");
            continue;
        }
        EXPECT_EQ(value, tokenizer.Token());
        result.tokens.push_back((tokenizer.TokenIsSymbol() ? "s:" : "w:") + value);
    }
    ADD_FAILURE() << "no end: " << text;
    return result;
}

using Strings = std::vector<std::string>;

// A tokenizer over a file holding text, advanced once.
class OneToken {
  public:
    explicit OneToken(const std::string& text) : path_(folder_.Path("token.txt")) {
        WriteWholeFile(path_, text);
        tokenizer_ = std::make_unique<TextTokenizer>(path_.c_str());
        EXPECT_EQ(tokenizer_->NextToken(), kStatusOk) << text;
    }
    TextTokenizer& operator*() { return *tokenizer_; }
    TextTokenizer* operator->() { return tokenizer_.get(); }

    int TakeError() {
        int error = 0;
        tokenizer_->TakeError(error);
        return error;
    }

  private:
    TempFolder folder_;
    std::string path_;
    std::unique_ptr<TextTokenizer> tokenizer_;
};

}  // namespace

TEST(TextTokenizerTest, TextsGiveTheirTokensAndFinalError) {
    struct Case {
        const char* text;
        Strings tokens;
        int error;
    };
    const Case cases[] = {
        // A sign is a symbol of its own outside quotes; inside them it is part of the text.
        {"-5\n", {"s:-", "w:5"}, TextTokenizer::EndOfFile},
        {"\"-5\"\n", {"w:-5"}, TextTokenizer::EndOfFile},
        {"\"a\\\\b\"", {"w:a\\b"}, TextTokenizer::EndOfFile},
        // A backslash, a line end and indentation join two lines; one before another
        // character is dropped; one before the closing quote lets the quote close.
        {"\"first \\\n      second\"", {"w:first second"}, TextTokenizer::EndOfFile},
        {"\"a\\nb\" \"c\\\"", {"w:anb", "w:c"}, TextTokenizer::EndOfFile},
        // A character of no class fails one advance without an error.
        {"a # b", {"w:a", "skip", "w:b"}, TextTokenizer::EndOfFile},
        {"x=1", {"w:x", "skip", "w:1"}, TextTokenizer::EndOfFile},
        // A word that ends the file is whole; blanks after the last token end the same way.
        {"word", {"w:word"}, TextTokenizer::EndOfFile},
        {"word  \n\t \r\n ", {"w:word"}, TextTokenizer::EndOfFile},
        {"", {}, TextTokenizer::EndOfFile},
        // Words, symbols, quoted symbols (strings, not symbols) and comments.
        {"Num_1:\"Num vertices\" ':'",
         {"w:Num_1", "s::", "w:Num vertices"},
         TextTokenizer::EndOfFile},
        {"a@comment\nb 'another one\n\"c\"", {"w:a", "w:b", "w:c"}, TextTokenizer::EndOfFile},
        {"{[(!*+,-./:;\\^)]}",
         {"s:{", "s:[", "s:(", "s:!", "s:*", "s:+", "s:,", "s:-", "s:.", "s:/", "s::", "s:;",
          "s:\\", "s:^", "s:)", "s:]", "s:}"},
         TextTokenizer::EndOfFile},
        {"\"\xC3\xA9t\xC3\xA9\" caf\xC3\xA9",
         {"w:\xC3\xA9t\xC3\xA9", "w:caf", "skip", "skip"},
         TextTokenizer::EndOfFile},
        // An empty quoted string is an empty token: every read of it reports NoToken.
        {"\"\" next", {"notoken", "w:next"}, TextTokenizer::EndOfFile},
        // Control characters inside quotes, tab and line end among them.
        {"\"a\tb\" c", {}, TextTokenizer::BadString},
        {"\"a\nb\"", {}, TextTokenizer::BadString},
        {"ok \"a\x01\"", {"w:ok"}, TextTokenizer::BadString},
        // The end of the file inside quotes, after a backslash, at a comment character.
        {"\"open", {}, TextTokenizer::EndOfFile},
        {"\"open\\", {}, TextTokenizer::EndOfFile},
        {"\"open\\\n   ", {}, TextTokenizer::EndOfFile},
        {"a @", {"w:a"}, TextTokenizer::EndOfFile},
        {"a @x", {"w:a"}, TextTokenizer::EndOfFile},
    };
    for (const Case& c : cases) {
        const Tokens got = Tokenize(c.text);
        EXPECT_EQ(got.tokens, c.tokens) << c.text;
        EXPECT_EQ(got.error, c.error) << c.text;
    }
}

TEST(TextTokenizerTest, TypedReadsOfOneToken) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    enum Kind { Int, Real, Bool };
    struct Case {
        const char* text;  // the file; signs and points need quotes to stay in one token
        Kind kind;
        double value;  // when error is 0
        int error;
    };
    const Case cases[] = {
        {"1d3", Real, 1000.0, 0},
        {"\"1D-2\"", Real, 0.01, 0},
        {"\".5\"", Real, 0.5, 0},
        {"\"+.5e+1\"", Real, 5.0, 0},
        {"\"-7.\"", Real, -7.0, 0},
        {"15abc", Real, 15.0, 0},
        {"1e", Real, 0, TextTokenizer::WrongType},
        {"\"1e+\"", Real, 0, TextTokenizer::WrongType},
        {"\".\"", Real, 0, TextTokenizer::WrongType},
        {"e5", Real, 0, TextTokenizer::WrongType},
        {"\"-\"", Real, 0, TextTokenizer::WrongType},
        {"0x10", Real, 0.0, 0},
        {"\"1,5\"", Real, 1.0, 0},
        {"\"1,5e3\"", Real, 1.0, 0},
        // The comma stands where the point may in the check: a digit after it is enough.
        {"\",5\"", Real, 0.0, 0},
        {"\",\"", Real, 0, TextTokenizer::WrongType},
        {"1e999", Real, kInfinity, 0},
        {"\"-1e999\"", Real, -kInfinity, 0},
        {"12", Int, 12, 0},
        {"\"-5\"", Int, -5, 0},
        {"\"+0042\"", Int, 42, 0},
        {"\"12.5\"", Int, 0, TextTokenizer::WrongType},
        {"\"1-2\"", Int, 0, TextTokenizer::WrongType},
        {"1d3", Int, 0, TextTokenizer::WrongType},
        {"\"-\"", Int, 0.0, 0},
        {"\"+\"", Int, 0.0, 0},
        {"2147483647", Int, 2147483647.0, 0},
        {"\"-2147483648\"", Int, -2147483648.0, 0},
        {"2147483648", Int, 0, TextTokenizer::WrongType},
        {"\"-2147483649\"", Int, 0, TextTokenizer::WrongType},
        {"00000000000000000000000000000000000000000007", Int, 7, 0},
        {"1", Bool, 1, 0},
        {"true", Bool, 1, 0},
        {"TRUE", Bool, 1, 0},
        {"0", Bool, 0, 0},
        {"false", Bool, 0, 0},
        {"FALSE", Bool, 0, 0},
        {"True", Bool, 0, TextTokenizer::WrongType},
        {"2", Bool, 0, TextTokenizer::WrongType},
    };
    for (const Case& c : cases) {
        OneToken t(c.text);
        uint32_t status = 0;
        double got = 0.0;
        int intValue = -99;
        double realValue = -99.0;
        bool boolValue = false;
        if (c.kind == Int) {
            status = t->ReadInt(intValue);
            got = intValue;
        } else if (c.kind == Real) {
            status = t->ReadReal(realValue);
            got = realValue;
        } else {
            boolValue = c.value == 0;  // the opposite of the expected value
            status = t->ReadBool(boolValue);
            got = boolValue;
        }
        EXPECT_EQ(t.TakeError(), c.error) << c.text;
        if (c.error != 0) {
            EXPECT_EQ(status, kStatusEFail) << c.text;
            // A failed read leaves its output alone.
            EXPECT_EQ(intValue, -99) << c.text;
            EXPECT_EQ(realValue, -99.0) << c.text;
        } else {
            EXPECT_EQ(status, kStatusOk) << c.text;
            EXPECT_EQ(got, c.value) << c.text;
        }
    }
}

TEST(TextTokenizerTest, CharacterIdentifierAndSymbolReads) {
    {
        OneToken t(":");
        char c = 0;
        EXPECT_EQ(t->ReadSymbol(c), kStatusOk);
        EXPECT_EQ(c, ':');
        EXPECT_EQ(t->ReadChar(c), kStatusOk);
        std::string s;
        EXPECT_EQ(t->ReadIdentifier(s), kStatusEFail);
        EXPECT_EQ(t.TakeError(), TextTokenizer::WrongType);
    }
    {
        OneToken t("\":\"");
        char c = 0;
        EXPECT_EQ(t->ReadSymbol(c), kStatusEFail);  // a quoted colon is a string
        EXPECT_EQ(t.TakeError(), TextTokenizer::WrongType);
        EXPECT_EQ(t->ReadChar(c), kStatusOk);
        EXPECT_EQ(c, ':');
    }
    {
        OneToken t("_name2");
        std::string s;
        EXPECT_EQ(t->ReadIdentifier(s), kStatusOk);
        EXPECT_EQ(s, "_name2");
        char c = 'x';
        EXPECT_EQ(t->ReadChar(c), kStatusEFail);
        EXPECT_EQ(c, 'x');
        EXPECT_EQ(t.TakeError(), TextTokenizer::WrongType);
    }
    for (const char* text : {"2name", "\"a b\"", "\"-x\""}) {
        OneToken t(text);
        std::string s = "untouched";
        EXPECT_EQ(t->ReadIdentifier(s), kStatusEFail) << text;
        EXPECT_EQ(s, "untouched");
        EXPECT_EQ(t.TakeError(), TextTokenizer::WrongType) << text;
    }
    bool flag = true;
    EXPECT_EQ(TextTokenizer::NormalizeFlag(flag), kStatusOk);
    EXPECT_TRUE(flag);
}

TEST(TextTokenizerTest, CommentLimitIn511CharactersWithLfAndCrLf) {
    struct Case {
        int length;
        const char* lineEnd;
        Strings tokens;
        int error;
    };
    const Case cases[] = {
        {511, "\n", {"w:next"}, TextTokenizer::EndOfFile},
        {511, "\r\n", {"w:next"}, TextTokenizer::EndOfFile},
        {512, "\n", {}, TextTokenizer::ReadFailed},
        {512, "\r\n", {}, TextTokenizer::ReadFailed},
        // A comment that ends the file without a line end.
        {511, "", {}, TextTokenizer::EndOfFile},
        {512, "", {}, TextTokenizer::ReadFailed},
    };
    for (const Case& c : cases) {
        const std::string text =
            '@' + std::string(c.length, 'x') + c.lineEnd + (*c.lineEnd != 0 ? "next" : "");
        const Tokens got = Tokenize(text);
        EXPECT_EQ(got.tokens, c.tokens) << c.length << " " << (*c.lineEnd == '\r' ? "CR LF" : "LF");
        EXPECT_EQ(got.error, c.error) << c.length;
    }
}

TEST(TextTokenizerTest, CrLfLinesReadLikeLfLines) {
    const Tokens lf = Tokenize("\"Num vertices\" : 2\n'note\n0 :\n");
    const Tokens crlf = Tokenize("\"Num vertices\" : 2\r\n'note\r\n0 :\r\n");
    EXPECT_EQ(lf.tokens, (Strings{"w:Num vertices", "s::", "w:2", "w:0", "s::"}));
    EXPECT_EQ(crlf.tokens, lf.tokens);
    EXPECT_EQ(crlf.error, lf.error);
}

TEST(TextTokenizerTest, AnErrorSticksUntilTaken) {
    // Unquoted 12.5: the integer 12, then the symbol ".", which is no integer.
    OneToken t("12.5 next");
    int value = 0;
    EXPECT_EQ(t->ReadInt(value), kStatusOk);
    EXPECT_EQ(value, 12);
    ASSERT_EQ(t->NextToken(), kStatusOk);
    EXPECT_EQ(t->ReadInt(value), kStatusEFail);
    EXPECT_TRUE(t->HasError());
    EXPECT_EQ(t->NextToken(), kStatusEFail);
    EXPECT_EQ(t->NextToken(), kStatusEFail);
    std::string s;
    EXPECT_EQ(t->ReadString(s), kStatusEFail);  // the failed advance left no token
    EXPECT_EQ(t.TakeError(), TextTokenizer::NoToken);
    // Taking the error lets reading go on where it stopped.
    EXPECT_FALSE(t->HasError());
    ASSERT_EQ(t->NextToken(), kStatusOk);
    EXPECT_EQ(t->ReadInt(value), kStatusOk);
    EXPECT_EQ(value, 5);
    ASSERT_EQ(t->NextToken(), kStatusOk);
    EXPECT_EQ(t->ReadString(s), kStatusOk);
    EXPECT_EQ(s, "next");
    EXPECT_EQ(t->NextToken(), kStatusEFail);
    EXPECT_EQ(t.TakeError(), TextTokenizer::EndOfFile);
    // The end stays the end.
    EXPECT_EQ(t->NextToken(), kStatusEFail);
    EXPECT_EQ(t.TakeError(), TextTokenizer::EndOfFile);
}

TEST(TextTokenizerTest, MissingFileGivesOpenFailed) {
    TempFolder folder;
    TextTokenizer tokenizer(folder.Path("absent.FLR").c_str());
    EXPECT_TRUE(tokenizer.HasError());
    EXPECT_EQ(tokenizer.NextToken(), kStatusEFail);
    int error = 0;
    EXPECT_EQ(tokenizer.TakeError(error), kStatusOk);
    EXPECT_EQ(error, TextTokenizer::OpenFailed);
    // Without a file every advance still fails cleanly.
    EXPECT_EQ(tokenizer.NextToken(), kStatusEFail);
    std::string s;
    EXPECT_EQ(tokenizer.ReadString(s), kStatusEFail);
}

TEST(TextTokenizerTest, NamesFollowThePathPolicy) {
    TempFolder folder;
    WriteWholeFile(folder.Path("Village.FLR"), "word");
    TextTokenizer tokenizer(folder.Path("village.flr").c_str());
    ASSERT_EQ(tokenizer.NextToken(), kStatusOk);
    EXPECT_EQ(tokenizer.Token(), "word");
}
