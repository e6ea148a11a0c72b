// Typed values read from and written to a File, either as text tokens or as raw
// little-endian binary. The text form also reads identifiers and single characters,
// skipping blanks and '@' comments between tokens.
//
// The archive never touches the process locale: numbers are printed and parsed with
// locale-independent conversions that give exactly what "%u", "%d", "%g" and atof give
// in the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/datafiles/error_code.h"
#include "app/datafiles/file.h"

// The archive's own codes, stored in its ErrorCode.
inline constexpr uint32_t kArchiveBadData = 0x80000001u;    // malformed or out-of-range data
inline constexpr uint32_t kArchiveReadError = 0x80000002u;  // the File failed during a text read
inline constexpr uint32_t kArchiveWriteError =
    0x80000003u;  // the File holds an error after a write

// Tokens are collected in a buffer of this many bytes: a token of more than
// kArchiveTokenCapacity - 1 characters is malformed.
inline constexpr int kArchiveTokenCapacity = 80;
// A binary string's length is stored as a u16.
inline constexpr size_t kArchiveMaxBinaryStringLength = 0xFFFF;

class DataArchive : public ErrorCode {
  public:
    // The archive works on file but never opens, closes or destroys it.
    DataArchive(File* file, bool binary);
    virtual ~DataArchive() = default;
    DataArchive(const DataArchive&) = delete;
    DataArchive& operator=(const DataArchive&) = delete;

    File* GetFile() const { return file_; }
    bool IsBinary() const { return binary_; }

    // The shared text of the code, replaced for the archive's own three codes.
    static void GetErrorText(uint32_t code, const char** text);

    // Writers: text forms "%u", "%d", "true"/"false", a quoted string and "%g"; binary
    // forms the value's little-endian bytes, a bool as one byte and a string as a u16
    // length and that many bytes. Nothing is written between values. A string the
    // form cannot hold (a double quote in text, which has no escape; more than
    // kArchiveMaxBinaryStringLength bytes in binary) stores kArchiveBadData and writes
    // nothing; so does a real the readers would refuse (NaN, an infinity, a float beyond
    // ±3.4e38), in either form.
    uint32_t WriteU32(uint32_t value);
    uint32_t WriteU16(uint16_t value);
    uint32_t WriteU8(uint8_t value);
    uint32_t WriteI32(int32_t value);
    uint32_t WriteI16(int16_t value);
    uint32_t WriteI8(int8_t value);
    uint32_t WriteBool(bool value);
    uint32_t WriteString(const char* value);
    uint32_t WriteFloat(float value);
    uint32_t WriteDouble(double value);

    // Readers. In text form an out-of-range value or a malformed token stores
    // kArchiveBadData and leaves the target unchanged. In binary form a failed read
    // leaves the target unchanged and shows only in the File's code. A real is taken in
    // either form only within its range (a float within ±3.4e38, a double finite): NaN, an
    // infinity or a value beyond it stores kArchiveBadData and leaves the target unchanged.
    uint32_t ReadU8(uint8_t& value);
    uint32_t ReadU16(uint16_t& value);
    uint32_t ReadU32(uint32_t& value);
    uint32_t ReadI8(int8_t& value);
    uint32_t ReadI16(int16_t& value);
    uint32_t ReadI32(int32_t& value);
    uint32_t ReadBool(bool& value);
    uint32_t ReadString(std::string& value);
    uint32_t ReadFloat(float& value);
    uint32_t ReadDouble(double& value);

    // Text only (kArchiveReadError on a binary archive). An identifier is a run of
    // identifier characters, possibly empty; the character after it is left unread.
    uint32_t ReadIdentifier(std::string& value);
    uint32_t ReadChar(char& value);

    // Internal steps of the text readers. They do not look at the archive's code.
    uint32_t SkipBlanks();
    uint32_t SkipComment();
    uint32_t ReadIntegerToken(int64_t& value);
    uint32_t ReadRealToken(double& value);

    static bool IsBlank(char c);
    static bool IsCommentStart(char c);
    // Letters, digits, '_' and every byte of 0x80 or more (so UTF-8 names stay whole).
    static bool IsIdentifierChar(char c);

  private:
    enum class TokenStep { Char, End, Failed };

    uint32_t Fail(uint32_t code);
    // Binary bytes of a value, least significant first.
    uint32_t WriteBytes(const void* bytes, uint32_t size);
    uint32_t FinishWrite();
    uint32_t WriteText(const char* text);
    uint32_t WriteTextReal(double value);
    template <typename Integer>
    uint32_t WriteTextInteger(Integer value);
    template <typename Unsigned>
    uint32_t WriteBinaryUnsigned(Unsigned value);
    template <typename Unsigned>
    bool ReadBinaryUnsigned(Unsigned& value);
    template <typename Bits, typename Wide>
    uint32_t WriteInteger(Bits bits, Wide wide);
    // Binary: the value's bits; text: a token in [low, high].
    template <typename Integer, typename Bits>
    uint32_t ReadInteger(Integer& value, int64_t low, int64_t high);
    template <typename Integer>
    uint32_t ReadTextInteger(Integer& value, int64_t low, int64_t high);
    // Binary: the value's bits; text: a real token; either form within [-limit, limit].
    template <typename Real, typename Bits>
    uint32_t ReadReal(Real& value, double limit);

    // One character of a token: the end of the file ends the token (the File's
    // end-of-file code is reset); any other failure stores kArchiveReadError.
    TokenStep NextTokenChar(char& c);
    // Reads the characters that accept(c, length so far) takes into the token buffer;
    // the first other one is pushed back. Then checks the token as CheckToken does.
    template <typename Accept>
    uint32_t CollectToken(Accept accept);
    // Appends to the token buffer; a token that does not fit stores kArchiveBadData.
    bool AppendTokenChar(int& length, char c);
    // The token is finished: the File must be clean, and the token not empty or a
    // sign alone.
    uint32_t CheckToken(int length);

    File* file_;
    bool binary_;
    char token_[kArchiveTokenCapacity] = {};
};
