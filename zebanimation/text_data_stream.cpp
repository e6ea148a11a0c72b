#include <cstdlib>
#include <cstring>

#include "app/datafiles/c_locale.h"
#include "app/datafiles/file.h"
#include "platform/base/finite_reals.h"
#include "zebanimation/text_data_readers.h"

namespace {

bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// The longest number text ReadFloat accepts, without its terminating NUL.
constexpr size_t kMaxNumberLength = 63;

}  // namespace

TextDataStream::TextDataStream(const char* path) {
    File* file = File::Create();
    if (file == nullptr) {
        return;
    }
    uint32_t end = 0;
    if (file->Open(path, "r") != kStatusOk || file->Seek(0, kSeekFromEnd) != kStatusOk ||
        file->Tell(&end) != kStatusOk || file->Seek(0, kSeekFromStart) != kStatusOk) {
        file->Close();
        file->Release();
        return;
    }
    file_ = file;
    size_ = end;
}

TextDataStream::~TextDataStream() {
    if (file_ != nullptr) {
        file_->ResetError();  // a read past the end leaves a code that would block Close
        file_->Close();
        file_->Release();
    }
}

uint64_t TextDataStream::RemainingBytes() const {
    // A CR LF pair is one character read but two bytes, so this may overstate what is
    // left; it never understates it.
    return consumed_ < size_ ? size_ - consumed_ : 0;
}

int TextDataStream::Peek() {
    if (lookahead_ == kNone) {
        char c = 0;
        lookahead_ = file_ != nullptr && file_->ReadChar(&c) == kStatusOk
                         ? static_cast<unsigned char>(c)
                         : -1;
    }
    return lookahead_;
}

int TextDataStream::Take() {
    const int c = Peek();
    if (c >= 0) {
        lookahead_ = kNone;
        ++consumed_;
        line_ += c == '\n' ? 1 : 0;
    }
    return c;
}

void TextDataStream::SkipBlanks() {
    while (IsBlank(Peek())) {
        Take();
    }
}

bool TextDataStream::ReadInt(int32_t& value) {
    SkipBlanks();
    bool negative = false;
    if (Peek() == '+' || Peek() == '-') {
        negative = Take() == '-';
    }
    if (!IsDigit(Peek())) {
        return false;
    }
    // The magnitude may reach 2^31 (INT32_MIN); anything larger fails at once.
    int64_t magnitude = 0;
    while (IsDigit(Peek())) {
        magnitude = magnitude * 10 + (Take() - '0');
        if (magnitude > int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    if (!negative && magnitude > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool TextDataStream::ReadFloat(float& value) {
    SkipBlanks();
    char text[kMaxNumberLength + 1];
    size_t length = 0;
    auto append = [&](int c) {
        if (length == kMaxNumberLength) {
            return false;
        }
        text[length++] = static_cast<char>(c);
        Take();
        return true;
    };
    auto appendDigits = [&](size_t& count) {
        while (IsDigit(Peek())) {
            if (!append(Peek())) {
                return false;
            }
            ++count;
        }
        return true;
    };
    if ((Peek() == '+' || Peek() == '-') && !append(Peek())) {
        return false;
    }
    size_t digits = 0;
    if (!appendDigits(digits)) {
        return false;
    }
    if (Peek() == '.' && (!append('.') || !appendDigits(digits))) {
        return false;
    }
    if (digits == 0) {
        return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
        if (!append(Peek()) || ((Peek() == '+' || Peek() == '-') && !append(Peek()))) {
            return false;
        }
        size_t exponentDigits = 0;
        if (!appendDigits(exponentDigits) || exponentDigits == 0) {
            return false;
        }
    }
    text[length] = '\0';
    // Too large for a float: the read fails, as an int beyond 32 bits does, rather than
    // handing an infinity on to angles, points and weights. The grammar above has no
    // "nan", "inf" or hexadecimal form, so no other value that is no number comes out.
    const float number = strtof_l(text, nullptr, CLocale());
    if (!RealIsFinite(number)) {
        return false;
    }
    value = number;
    return true;
}

bool TextDataStream::ReadWord(char* buffer, size_t capacity) {
    SkipBlanks();
    size_t length = 0;
    while (Peek() >= 0 && !IsBlank(Peek())) {
        if (!TextDataNameFits(length + 1, capacity)) {
            buffer[0] = '\0';
            return false;
        }
        buffer[length++] = static_cast<char>(Take());
    }
    buffer[length] = '\0';
    return length > 0;
}

bool TextDataStream::ExpectChar(char expected) {
    SkipBlanks();
    if (Peek() != static_cast<unsigned char>(expected)) {
        return false;
    }
    Take();
    return true;
}

bool ReadQuotedString(TextDataStream& stream, char* buffer, size_t capacity) {
    buffer[0] = '\0';
    int c = 0;
    do {
        c = stream.Take();
        if (c < 0) {
            return false;
        }
    } while (c != '"');
    size_t length = 0;
    while ((c = stream.Take()) != '"') {
        if (c < 0 || !TextDataNameFits(length + 1, capacity)) {
            buffer[0] = '\0';
            return false;
        }
        buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    return true;
}
