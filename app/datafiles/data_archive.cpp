/*
 * Moves typed values between memory and a File, as text or as little-endian bytes, the form being
 * fixed at construction. Each writer and value reader returns kStatusAlreadyFailed at once when
 * the archive holds a code, so a caller can make a run of calls and look at the outcome at the
 * end. Writers refuse an unfit value before output, then check the File once. Text number readers
 * skip blanks, collect a token, convert it and test its range before they assign the target.
 * token_ is scratch space shared by reading and writing, so nothing in it lasts beyond one call.
 */
#include "app/datafiles/data_archive.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/datafiles/c_locale.h"
#include "platform/base/finite_reals.h"

namespace {

// Compares with the ASCII digits directly, so neither the locale nor a negative char value can
// affect the result.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSign(char c) {
    return c == '+' || c == '-';
}

// The reals either form takes, read or written: a float within ±3.4e38, a double finite.
constexpr double kFloatLimit = 3.4e38;
constexpr double kDoubleLimit = std::numeric_limits<double>::max();

}  // namespace

// file must not be null: the readers and writers call it without a check, and it has to outlive
// the archive's use of it.
DataArchive::DataArchive(File* file, bool binary) : file_(file), binary_(binary) {}

void DataArchive::GetErrorText(uint32_t code, const char** text) {
    // The shared lookup runs first, so its result stands for a code that the switch below does not
    // name.
    ErrorCode::GetErrorText(code, text);
    if (text == nullptr) {
        return;
    }
    switch (code) {
        case kArchiveBadData:
            *text = "Données incorrectes dans le fichier";
            break;
        case kArchiveReadError:
            *text = "Erreur de lecture des données dans le fichier";
            break;
        case kArchiveWriteError:
            *text = "Erreur d'écrire des données dans le fichier";
            break;
        default:
            break;
    }
}

// Stores the code and hands it back, so that a failing step can record and report it in one return
// statement.
uint32_t DataArchive::Fail(uint32_t code) {
    SetCode(code);
    return code;
}

bool DataArchive::IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool DataArchive::IsCommentStart(char c) {
    return c == '@';
}

bool DataArchive::IsIdentifierChar(char c) {
    // Without this conversion, bytes from 0x80 up would be negative where char is signed, and the
    // last test would reject them.
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u >= 0x80;
}

// ---------------------------------------------------------------------------------------
// Writers

uint32_t DataArchive::FinishWrite() {
    // The File's own code is the evidence of failure, not the result of each call. This lets
    // WriteString make several writes and check them together here.
    return file_->IsError() ? Fail(kArchiveWriteError) : kStatusOk;
}

uint32_t DataArchive::WriteBytes(const void* bytes, uint32_t size) {
    file_->Write(bytes, 1, size);
    return FinishWrite();
}

uint32_t DataArchive::WriteText(const char* text) {
    file_->WriteString(text);
    return FinishWrite();
}

// Shifts the bytes out instead of copying memory, so the file does not depend on the machine's
// byte order. A u16 of 0x1234 is stored as 34 12.
template <typename Unsigned>
uint32_t DataArchive::WriteBinaryUnsigned(Unsigned value) {
    unsigned char bytes[sizeof(Unsigned)];
    for (size_t i = 0; i < sizeof(Unsigned); ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return WriteBytes(bytes, sizeof(Unsigned));
}

// to_chars adds no terminating zero, so one byte of the buffer is held back for it. The longest
// integer passed here, -2147483648, needs 11 characters.
template <typename Integer>
uint32_t DataArchive::WriteTextInteger(Integer value) {
    // "%u" and "%d" of the value widened (with its sign for the signed types).
    const auto result = std::to_chars(token_, token_ + sizeof(token_) - 1, value);
    *result.ptr = 0;
    return WriteText(token_);
}

// 1234567 becomes "1.23457e+06": text keeps six digits, so a value with more comes back rounded,
// while the binary form keeps every bit. The lower-case 'e' and the signed exponent are forms that
// ReadRealToken accepts.
uint32_t DataArchive::WriteTextReal(double value) {
    // "%g": general format with six significant digits.
    const auto result =
        std::to_chars(token_, token_ + sizeof(token_) - 1, value, std::chars_format::general, 6);
    *result.ptr = 0;
    return WriteText(token_);
}

// Takes the value twice: bits is the unsigned pattern whose width sets the number of bytes stored,
// wide is the value to print. An int8_t of -5 arrives as 0xFB and -5, giving one byte in binary
// and "-5" in text.
template <typename Bits, typename Wide>
uint32_t DataArchive::WriteInteger(Bits bits, Wide wide) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    return binary_ ? WriteBinaryUnsigned(bits) : WriteTextInteger(wide);
}

// Text forms are "%u" or "%d" of the value widened (with its sign for signed types).
uint32_t DataArchive::WriteU32(uint32_t value) {
    return WriteInteger(value, value);
}

uint32_t DataArchive::WriteU16(uint16_t value) {
    return WriteInteger(value, uint32_t{value});
}

uint32_t DataArchive::WriteU8(uint8_t value) {
    return WriteInteger(value, uint32_t{value});
}

uint32_t DataArchive::WriteI32(int32_t value) {
    return WriteInteger(static_cast<uint32_t>(value), value);
}

uint32_t DataArchive::WriteI16(int16_t value) {
    return WriteInteger(static_cast<uint16_t>(value), int32_t{value});
}

uint32_t DataArchive::WriteI8(int8_t value) {
    return WriteInteger(static_cast<uint8_t>(value), int32_t{value});
}

uint32_t DataArchive::WriteBool(bool value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (binary_) {
        // Stores exactly 0 or 1, the two bytes that ReadBool accepts.
        return WriteBinaryUnsigned(static_cast<uint8_t>(value ? 1 : 0));
    }
    return WriteText(value ? "true" : "false");
}

uint32_t DataArchive::WriteString(const char* value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    // The length comes from strlen, so value must be a zero-terminated string and not null, and
    // the text ends at its first zero byte.
    const size_t length = std::strlen(value);
    if (binary_) {
        // The length is a u16: a longer text cannot be stored whole, so nothing of it
        // is written.
        if (length > kArchiveMaxBinaryStringLength) {
            return Fail(kArchiveBadData);
        }
        // Low byte first, the order ReadBinaryUnsigned expects: a length of 300 (0x012C) is stored
        // as 2C 01.
        unsigned char prefix[2] = {static_cast<unsigned char>(length),
                                   static_cast<unsigned char>(length >> 8)};
        file_->Write(prefix, 1, 2);
        file_->Write(value, 1, static_cast<uint32_t>(length));
        return FinishWrite();
    }
    // The text form has no escape: a double quote would end the string early when it
    // is read back, so such a text is refused before anything of it is written.
    if (std::memchr(value, '"', length) != nullptr) {
        return Fail(kArchiveBadData);
    }
    file_->WriteString("\"");
    file_->WriteString(value);
    file_->WriteString("\"");
    return FinishWrite();
}

uint32_t DataArchive::WriteFloat(float value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    // What the reader would refuse is refused before a byte of it is written. In text, six
    // digits of a float within the range never round past it.
    if (!RealWithin(value, kFloatLimit)) {
        return Fail(kArchiveBadData);
    }
    if (binary_) {
        // The bit pattern goes through the integer writer, which fixes the byte order: 1.0f is
        // 0x3F800000 and is stored as 00 00 80 3F.
        return WriteBinaryUnsigned(std::bit_cast<uint32_t>(value));
    }
    return WriteTextReal(static_cast<double>(value));
}

uint32_t DataArchive::WriteDouble(double value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (!RealWithin(value, kDoubleLimit)) {
        return Fail(kArchiveBadData);
    }
    if (binary_) {
        return WriteBinaryUnsigned(std::bit_cast<uint64_t>(value));
    }
    return WriteTextReal(value);
}

// ---------------------------------------------------------------------------------------
// Text scanning

uint32_t DataArchive::SkipComment() {
    // The caller has already read the '@'. The line feed is consumed too, and a comment cut off by
    // the end of the file counts as a failed read.
    char c = 0;
    do {
        if (file_->ReadChar(&c) != kStatusOk) {
            return Fail(kArchiveReadError);
        }
    } while (c != '\n');
    return kStatusOk;
}

// Loops so that any mix of blanks and comments is passed over, then pushes the first other
// character back for the reader that follows. Reaching the end of the file is a failure here,
// because a value is still expected.
uint32_t DataArchive::SkipBlanks() {
    for (;;) {
        char c = 0;
        if (file_->ReadChar(&c) != kStatusOk) {
            return Fail(kArchiveReadError);
        }
        if (IsBlank(c)) {
            continue;
        }
        if (IsCommentStart(c)) {
            if (uint32_t status = SkipComment()) {
                return status;
            }
            continue;
        }
        if (file_->UnreadChar(c) != kStatusOk) {
            return Fail(kArchiveReadError);
        }
        return kStatusOk;
    }
}

DataArchive::TokenStep DataArchive::NextTokenChar(char& c) {
    if (file_->ReadChar(&c) == kStatusOk) {
        return TokenStep::Char;
    }
    // Lets a number be the very last thing in a file, with no blank after it. The reset matters to
    // CheckToken, which refuses the token if the File still holds an error.
    if (file_->GetCode() == kErrorFileEnd) {
        // A token that ends with the file is complete; the file is left clean.
        file_->ResetError();
        return TokenStep::End;
    }
    Fail(kArchiveReadError);
    return TokenStep::Failed;
}

bool DataArchive::AppendTokenChar(int& length, char c) {
    // One byte stays reserved for the terminating zero: with a capacity of 80, 79 characters fit
    // and the next one fails.
    if (length >= kArchiveTokenCapacity - 1) {
        Fail(kArchiveBadData);
        return false;
    }
    token_[length++] = c;
    token_[length] = 0;
    return true;
}

uint32_t DataArchive::CheckToken(int length) {
    // Needed when no character was accepted: AppendTokenChar has not run then, and the buffer
    // still holds text from an earlier call.
    token_[length] = 0;
    if (file_->IsError()) {
        return Fail(kArchiveReadError);
    }
    if (length == 0 || (length == 1 && IsSign(token_[0]))) {
        return Fail(kArchiveBadData);
    }
    return kStatusOk;
}

// accept also receives the number of characters taken so far, which lets a caller allow a sign at
// the start only. With the integer rule, "12-3" yields "12" and leaves '-' as the next character
// to read.
template <typename Accept>
uint32_t DataArchive::CollectToken(Accept accept) {
    int length = 0;
    for (;;) {
        char c = 0;
        const TokenStep step = NextTokenChar(c);
        if (step == TokenStep::End) {
            break;
        }
        if (step == TokenStep::Failed) {
            // The step that failed has already stored its code, so it is only passed on here and
            // at the append below.
            return GetCode();
        }
        if (!accept(c, length)) {
            // The character that ends the token is left for the next read.
            if (file_->UnreadChar(c) != kStatusOk) {
                return Fail(kArchiveReadError);
            }
            break;
        }
        if (!AppendTokenChar(length, c)) {
            return GetCode();
        }
    }
    return CheckToken(length);
}

uint32_t DataArchive::ReadIntegerToken(int64_t& value) {
    const uint32_t status =
        CollectToken([](char c, int length) { return IsDigit(c) || (length == 0 && IsSign(c)); });
    if (status != kStatusOk) {
        return status;
    }
    // Decimal value with overflow detection: anything outside the 64-bit range is
    // malformed rather than silently wrapped.
    const bool negative = token_[0] == '-';
    // The negative side reaches one further: 2^63 is a valid magnitude after '-', while 2^63 - 1
    // is the largest without it.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (const char* p = token_ + (IsSign(token_[0]) ? 1 : 0); *p != 0; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, so magnitude itself cannot overflow. With the positive limit
        // 9223372036854775807 and magnitude 922337203685477580, a digit 7 gives the bound
        // 922337203685477580 and passes; a digit 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10) {
            return Fail(kArchiveBadData);
        }
        magnitude = magnitude * 10 + digit;
    }
    // Negating while still unsigned avoids signed overflow for a magnitude of 2^63, which converts
    // to the lowest int64_t.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return kStatusOk;
}

uint32_t DataArchive::ReadRealToken(double& value) {
    // [sign] digits ['.' digits] ['e' [sign] digits]; only a lower-case 'e' starts an
    // exponent.
    enum Part { kWhole, kFraction, kExponent };
    Part part = kWhole;
    bool signAllowed = true;
    // The lambda is a small state machine kept in part and signAllowed. In "1.5e-3" the '.' moves
    // it to the fraction, and the 'e' moves it to the exponent and permits one more sign. In
    // "1.2.3" the second '.' is not accepted, so the token is "1.2" and ".3" stays unread.
    const uint32_t status = CollectToken([&](char c, int) {
        if (signAllowed && IsSign(c)) {
            signAllowed = false;
        } else if (IsDigit(c)) {
            signAllowed = false;
        } else if (c == '.' && part == kWhole) {
            part = kFraction;
            signAllowed = false;
        } else if (c == 'e' && part != kExponent) {
            part = kExponent;
            signAllowed = true;
        } else {
            return false;
        }
        return true;
    });
    if (status != kStatusOk) {
        return status;
    }
    // atof in the C locale: the longest valid prefix, 0 when there is none ("." or
    // "e5"), infinity for a value beyond the double range.
    value = strtod_l(token_, nullptr, CLocale());
    return kStatusOk;
}

// ---------------------------------------------------------------------------------------
// Readers

template <typename Unsigned>
bool DataArchive::ReadBinaryUnsigned(Unsigned& value) {
    // The target is assigned only after all the bytes have arrived, so a short read leaves it
    // alone. No archive code is stored here; each caller decides whether a false result becomes
    // one.
    unsigned char bytes[sizeof(Unsigned)];
    if (file_->Read(bytes, 1, sizeof(Unsigned)) != kStatusOk) {
        return false;
    }
    Unsigned result = 0;
    for (size_t i = 0; i < sizeof(Unsigned); ++i) {
        // Each byte is widened before the shift, which a 64-bit value needs for shifts up to 56.
        // The outer cast narrows the result again, since u8 and u16 operands are promoted to int.
        result = static_cast<Unsigned>(result | (Unsigned{bytes[i]} << (8 * i)));
    }
    value = result;
    return true;
}

// The token is parsed in 64 bits and compared with the bounds before it is narrowed. For a u8,
// "300" is refused instead of turning into 44, and for a u32, "-1" is refused instead of wrapping.
template <typename Integer>
uint32_t DataArchive::ReadTextInteger(Integer& value, int64_t low, int64_t high) {
    SkipBlanks();
    int64_t token = 0;
    if (uint32_t status = ReadIntegerToken(token)) {
        return status;
    }
    if (token < low || token > high) {
        return Fail(kArchiveBadData);
    }
    value = static_cast<Integer>(token);
    return kStatusOk;
}

// Bits is the unsigned type as wide as Integer. The binary path ignores low and high because every
// pattern of that width is a valid value: 0xFE read as int8_t is -2. After a binary read,
// kStatusOk alone does not prove that value was set; the File's code must be checked as well.
template <typename Integer, typename Bits>
uint32_t DataArchive::ReadInteger(Integer& value, int64_t low, int64_t high) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (binary_) {
        Bits bits = 0;
        if (ReadBinaryUnsigned(bits)) {
            value = static_cast<Integer>(bits);
        }
        return kStatusOk;  // a failed read shows in the File's code
    }
    return ReadTextInteger(value, low, high);
}

uint32_t DataArchive::ReadU8(uint8_t& value) {
    return ReadInteger<uint8_t, uint8_t>(value, 0, 255);
}

uint32_t DataArchive::ReadU16(uint16_t& value) {
    return ReadInteger<uint16_t, uint16_t>(value, 0, 65535);
}

uint32_t DataArchive::ReadU32(uint32_t& value) {
    return ReadInteger<uint32_t, uint32_t>(value, 0, 4294967295);
}

uint32_t DataArchive::ReadI8(int8_t& value) {
    return ReadInteger<int8_t, uint8_t>(value, -128, 127);
}

uint32_t DataArchive::ReadI16(int16_t& value) {
    return ReadInteger<int16_t, uint16_t>(value, -32768, 32767);
}

uint32_t DataArchive::ReadI32(int32_t& value) {
    return ReadInteger<int32_t, uint32_t>(value, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max());
}

// Holds the value as a double until the range test has passed. A text "1e39" meant for a float is
// therefore refused while still representable, before the narrowing cast. Widening a binary float
// changes nothing, and NaN stays NaN for the test to catch.
template <typename Real, typename Bits>
uint32_t DataArchive::ReadReal(Real& value, double limit) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    double real = 0;
    if (binary_) {
        Bits bits = 0;
        if (!ReadBinaryUnsigned(bits)) {
            return kStatusOk;  // a failed read shows in the File's code
        }
        real = std::bit_cast<Real>(bits);
    } else {
        SkipBlanks();
        if (uint32_t status = ReadRealToken(real)) {
            return status;
        }
    }
    // One range for both forms: bytes that hold NaN, an infinity or a value beyond the range
    // are damage (a bad sector, a bad copy), refused as a token beyond it is.
    if (!RealWithin(real, limit)) {
        return Fail(kArchiveBadData);
    }
    value = static_cast<Real>(real);
    return kStatusOk;
}

uint32_t DataArchive::ReadFloat(float& value) {
    return ReadReal<float, uint32_t>(value, kFloatLimit);
}

uint32_t DataArchive::ReadDouble(double& value) {
    return ReadReal<double, uint64_t>(value, kDoubleLimit);
}

uint32_t DataArchive::ReadBool(bool& value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (binary_) {
        uint8_t byte = 0;
        if (!ReadBinaryUnsigned(byte)) {
            return kStatusOk;  // the failure shows in the File's code
        }
        // Any other byte is refused, not taken as true, so damaged data or a reader out of step
        // with the file is noticed.
        if (byte > 1) {
            return Fail(kArchiveBadData);
        }
        value = byte == 1;
        return kStatusOk;
    }
    SkipBlanks();
    // Both words have at least four characters, so four can be read before knowing which it is.
    // "true" is then complete, while "fals" still needs its 'e'. A file that ends inside the word
    // is a read failure.
    if (file_->Read(token_, 1, 4) != kStatusOk) {
        return Fail(kArchiveReadError);
    }
    if (std::memcmp(token_, "true", 4) == 0) {
        value = true;
        return kStatusOk;
    }
    if (std::memcmp(token_, "fals", 4) != 0) {
        return Fail(kArchiveBadData);
    }
    char last = 0;
    if (file_->ReadChar(&last) != kStatusOk) {
        return Fail(kArchiveReadError);
    }
    if (last != 'e') {
        return Fail(kArchiveBadData);
    }
    value = false;
    return kStatusOk;
}

uint32_t DataArchive::ReadString(std::string& value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    // Unlike the number readers, this one empties the target before reading, so after a failure it
    // holds whatever was collected up to then.
    value.clear();
    char c = 0;
    if (binary_) {
        uint16_t length = 0;
        if (!ReadBinaryUnsigned(length)) {
            // A missing length stores an archive code here, whereas the binary number readers
            // leave such a failure to the File's code.
            return Fail(kArchiveReadError);
        }
        value.reserve(length);
        for (uint32_t i = 0; i < length; ++i) {
            if (file_->ReadChar(&c) != kStatusOk) {
                return Fail(kArchiveReadError);
            }
            value += c;
        }
        return kStatusOk;
    }
    SkipBlanks();
    if (file_->ReadChar(&c) != kStatusOk) {
        return Fail(kArchiveReadError);
    }
    if (c != '"') {
        return Fail(kArchiveBadData);
    }
    // Characters are taken raw up to the closing quote: blanks, line feeds and '@' inside the
    // quotes belong to the string. A file that ends before that quote is a failed read.
    for (;;) {
        if (file_->ReadChar(&c) != kStatusOk) {
            return Fail(kArchiveReadError);
        }
        if (c == '"') {
            return kStatusOk;
        }
        value += c;
    }
}

uint32_t DataArchive::ReadIdentifier(std::string& value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    // Refused before the target is cleared, so on a binary archive value keeps its content.
    if (binary_) {
        return Fail(kArchiveReadError);
    }
    value.clear();
    SkipBlanks();
    char c = 0;
    if (file_->ReadChar(&c) != kStatusOk) {
        return Fail(kArchiveReadError);
    }
    // Each pass starts with a character already read. If the first is no identifier character, it
    // is pushed back and the result is an empty string with kStatusOk. From "name: 5" the loop
    // takes "name" and leaves ':' for the caller. The length is not bound by the token buffer,
    // since characters go straight into value.
    for (;;) {
        if (!IsIdentifierChar(c)) {
            if (file_->UnreadChar(c) != kStatusOk) {
                return Fail(kArchiveReadError);
            }
            return kStatusOk;
        }
        value += c;
        if (file_->ReadChar(&c) != kStatusOk) {
            // Only reached after at least one character was accepted; a file that ends before the
            // first one fails above.
            if (file_->GetCode() == kErrorFileEnd) {
                // An identifier that ends with the file is complete.
                file_->ResetError();
                return kStatusOk;
            }
            return Fail(kArchiveReadError);
        }
    }
}

uint32_t DataArchive::ReadChar(char& value) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (binary_) {
        return Fail(kArchiveReadError);
    }
    // Blanks and comments before the character are passed over, so this cannot be used to read a
    // blank.
    SkipBlanks();
    if (file_->ReadChar(&value) != kStatusOk) {
        return Fail(kArchiveReadError);
    }
    return kStatusOk;
}
