#include "app/navigation/text_tokenizer.h"

#include <cstdlib>
#include <cstring>

#include "app/datafiles/c_locale.h"
#include "app/datafiles/error_code.h"
#include "app/datafiles/file.h"

namespace {

// A comment's rest of line holds at most this many characters before its line end.
constexpr int kCommentCapacity = 511;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSign(char c) {
    return c == '+' || c == '-';
}
bool IsExponentLetter(char c) {
    return c == 'e' || c == 'E' || c == 'd' || c == 'D';
}

// The digits starting at i; i moves past them.
size_t SkipDigits(const std::string& text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
    }
    return i - start;
}

// The longest leading decimal number of text, with 'e' for its exponent letter, ready
// for the C library's conversion: [sign] digits [. digits] [e [sign] digits]. A comma,
// an 'x' or anything else ends it.
std::string LeadingDecimalNumber(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && IsSign(text[i])) {
        ++i;
    }
    SkipDigits(text, i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        SkipDigits(text, i);
    }
    std::string number = text.substr(0, i);
    if (i < text.size() && IsExponentLetter(text[i])) {
        size_t e = i + 1;
        if (e < text.size() && IsSign(text[e])) {
            ++e;
        }
        if (SkipDigits(text, e) > 0) {
            number += 'e';
            number.append(text, i + 1, e - (i + 1));
        }
    }
    return number;
}

}  // namespace

TextTokenizer::TextTokenizer(const char* path) {
    file_ = File::Create();
    if (file_ == nullptr || file_->Open(path, "r") != kStatusOk) {
        error_ = OpenFailed;
    }
}

TextTokenizer::~TextTokenizer() {
    if (file_ != nullptr) {
        file_->Release();  // closes the stream
    }
}

// ---------------------------------------------------------------------------------------
// Characters

bool TextTokenizer::IsBlank(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool TextTokenizer::IsCommentStart(unsigned char c) {
    return c == '@' || c == '\'';
}

bool TextTokenizer::IsIdentifierChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool TextTokenizer::IsSymbolChar(unsigned char c) {
    static constexpr char kSymbols[] = "!()*+,-./:;[\\]^{}";
    return c != 0 && std::strchr(kSymbols, c) != nullptr;
}

bool TextTokenizer::GetChar(char& c) {
    return file_ != nullptr && file_->ReadChar(&c) == kStatusOk;
}

bool TextTokenizer::PutBack(char c) {
    return file_ != nullptr && file_->UnreadChar(c) == kStatusOk;
}

TextTokenizer::Error TextTokenizer::ReadFailure() const {
    // The file keeps the code of its first failure, so a file that reached its end keeps
    // answering "end of file" like the stream it wraps.
    return file_ != nullptr && file_->GetCode() == kErrorFileEnd ? EndOfFile : ReadFailed;
}

uint32_t TextTokenizer::Fail(Error error) {
    error_ = error;
    return kStatusEFail;
}

// ---------------------------------------------------------------------------------------
// Advancing

uint32_t TextTokenizer::NextToken() {
    token_.clear();
    tokenIsSymbol_ = false;
    if (error_ != NoError) {
        return kStatusEFail;
    }
    for (;;) {
        if (SkipBlanks() != kStatusOk) {
            return kStatusEFail;
        }
        char c = 0;
        if (!GetChar(c)) {
            return Fail(ReadFailure());
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if (IsCommentStart(u)) {
            if (SkipCommentLine() != kStatusOk) {
                return kStatusEFail;
            }
            continue;
        }
        if (c == '"' || IsIdentifierChar(u)) {
            if (!PutBack(c)) {
                return Fail(ReadFailed);
            }
            if ((c == '"' ? ReadQuotedString() : ReadWord()) != kStatusOk) {
                token_.clear();
                return kStatusEFail;
            }
            return kStatusOk;
        }
        if (IsSymbolChar(u)) {
            token_.assign(1, c);
            tokenIsSymbol_ = true;
            return kStatusOk;
        }
        // Any other character is consumed and fails this advance only.
        return kStatusEFail;
    }
}

uint32_t TextTokenizer::SkipBlanks() {
    for (;;) {
        char c = 0;
        if (!GetChar(c)) {
            return Fail(ReadFailure());
        }
        if (!IsBlank(static_cast<unsigned char>(c))) {
            return PutBack(c) ? kStatusOk : Fail(ReadFailed);
        }
    }
}

uint32_t TextTokenizer::SkipCommentLine() {
    // The rest of the line and its line end, as a line read into a buffer of 512
    // characters: 511 fit; a 512th that is not the line end is an error. The file may end
    // inside the comment once something of the line has been read.
    int stored = 0;
    bool extracted = false;
    for (;;) {
        char c = 0;
        if (!GetChar(c)) {
            const Error failure = ReadFailure();
            if (failure == EndOfFile && extracted) {
                return kStatusOk;
            }
            return Fail(failure);
        }
        extracted = true;
        if (c == '\n') {
            return kStatusOk;
        }
        if (stored == kCommentCapacity) {
            return Fail(ReadFailed);
        }
        ++stored;
    }
}

uint32_t TextTokenizer::ReadWord() {
    for (;;) {
        char c = 0;
        if (!GetChar(c)) {
            if (!token_.empty() && ReadFailure() == EndOfFile) {
                // The word is complete; the next advance meets the end again.
                file_->ResetError();
                return kStatusOk;
            }
            token_.clear();
            return Fail(ReadFailed);
        }
        if (!IsIdentifierChar(static_cast<unsigned char>(c))) {
            if (!PutBack(c)) {
                token_.clear();
                return Fail(ReadFailed);
            }
            return kStatusOk;
        }
        token_ += c;
    }
}

uint32_t TextTokenizer::ReadQuotedString() {
    char c = 0;
    if (!GetChar(c)) {
        return Fail(ReadFailure());
    }
    if (c != '"') {
        return Fail(BadString);
    }
    for (;;) {
        if (!GetChar(c)) {
            token_.clear();
            return Fail(ReadFailure());
        }
        if (c == '"') {
            return kStatusOk;
        }
        if (c == '\\') {
            if (!GetChar(c)) {
                token_.clear();
                return Fail(ReadFailure());
            }
            if (c == '\\') {
                token_ += c;
                continue;
            }
            // The backslash is dropped with the blanks and line ends after it.
            if (!PutBack(c)) {
                token_.clear();
                return Fail(ReadFailed);
            }
            if (SkipBlanks() != kStatusOk) {
                token_.clear();
                return kStatusEFail;
            }
            continue;
        }
        if (!IsStringChar(static_cast<unsigned char>(c))) {
            token_.clear();
            return Fail(BadString);
        }
        token_ += c;
    }
}

// ---------------------------------------------------------------------------------------
// Reading the current token

bool TextTokenizer::HasToken() {
    if (token_.empty()) {
        error_ = NoToken;
        return false;
    }
    return true;
}

uint32_t TextTokenizer::ReadInt(int& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    const bool negative = token_[0] == '-';
    const size_t start = IsSign(token_[0]) ? 1 : 0;
    // The magnitude, refused once it passes the 32-bit range (2^31 for a negative).
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    for (size_t i = start; i < token_.size(); ++i) {
        if (!IsDigit(token_[i])) {
            return Fail(WrongType);
        }
        magnitude = magnitude * 10 + (token_[i] - '0');
        if (magnitude > limit) {
            return Fail(WrongType);
        }
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return kStatusOk;
}

uint32_t TextTokenizer::ReadReal(double& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    // The form: [sign] digits [. or ,] digits, with at least one digit, then, when an
    // exponent letter follows, [sign] and at least one digit. What follows is not checked.
    size_t i = 0;
    if (IsSign(token_[i])) {
        ++i;
    }
    size_t digits = SkipDigits(token_, i);
    if (i < token_.size() && (token_[i] == '.' || token_[i] == ',')) {
        ++i;
    }
    digits += SkipDigits(token_, i);
    if (digits == 0) {
        return Fail(WrongType);
    }
    if (i < token_.size() && IsExponentLetter(token_[i])) {
        ++i;
        if (i < token_.size() && IsSign(token_[i])) {
            ++i;
        }
        if (SkipDigits(token_, i) == 0) {
            return Fail(WrongType);
        }
    }
    value = strtod_l(LeadingDecimalNumber(token_).c_str(), nullptr, CLocale());
    return kStatusOk;
}

uint32_t TextTokenizer::ReadString(std::string& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    value = token_;
    return kStatusOk;
}

uint32_t TextTokenizer::ReadBool(bool& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    if (token_ == "1" || token_ == "true" || token_ == "TRUE") {
        value = true;
    } else if (token_ == "0" || token_ == "false" || token_ == "FALSE") {
        value = false;
    } else {
        return Fail(WrongType);
    }
    return kStatusOk;
}

uint32_t TextTokenizer::ReadChar(char& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    if (token_.size() != 1) {
        return Fail(WrongType);
    }
    value = token_[0];
    return kStatusOk;
}

uint32_t TextTokenizer::ReadIdentifier(std::string& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    const unsigned char first = static_cast<unsigned char>(token_[0]);
    if (IsDigit(token_[0]) || !IsIdentifierChar(first)) {
        return Fail(WrongType);
    }
    for (char c : token_) {
        if (!IsIdentifierChar(static_cast<unsigned char>(c))) {
            return Fail(WrongType);
        }
    }
    value = token_;
    return kStatusOk;
}

uint32_t TextTokenizer::ReadSymbol(char& value) {
    if (!HasToken()) {
        return kStatusEFail;
    }
    if (!tokenIsSymbol_) {
        return Fail(WrongType);
    }
    value = token_[0];
    return kStatusOk;
}

uint32_t TextTokenizer::TakeError(int& error) {
    error = error_;
    error_ = NoError;
    return kStatusOk;
}

uint32_t TextTokenizer::NormalizeFlag(bool& flag) {
    flag = flag ? true : false;
    return kStatusOk;
}
