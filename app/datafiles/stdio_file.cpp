/*
 * Reads and writes a file through a C stream and answers each operation with a status code. Almost
 * every operation starts with CheckUsable, which turns it away after an earlier failure or while
 * no stream is open, so a caller can run a series of calls and look at the outcome at the end.
 * Failures pass through Fail, which records the code as well as returning it. In text mode reads
 * go byte by byte through GetByte, which folds line ends; writes pass their bytes on unchanged.
 */
#include <cstring>

#include "app/datafiles/file.h"
#include "app/datafiles/path_policy.h"
#include "platform/base/whole_file_stream.h"

StdioFile::~StdioFile() {
    if (stream_ != nullptr) {
        // Never closed: a file being written whole is given up, the earlier one kept.
        WholeFileStreamGiveUp(stream_);
        // The stream must be given up before this call, because closing is the step that would put
        // a newly written file in place.
        std::fclose(stream_);
    }
}

// The object deletes itself, so it must have been created with new, and no pointer to it may be
// used afterwards.
void StdioFile::Release() {
    delete this;
}

uint32_t StdioFile::Fail(uint32_t code) {
    SetCode(code);
    return code;
}

// Callers stop on any nonzero result, so kStatusOk has to be 0.
uint32_t StdioFile::CheckUsable() {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (stream_ == nullptr) {
        return Fail(kErrorBadUsage);
    }
    return kStatusOk;
}

// Call it right after a short read: it tells the end of the file from a read error by the stream's
// end-of-file flag.
uint32_t StdioFile::ReadFailureCode() {
    return Fail(std::feof(stream_) ? kErrorFileEnd : kErrorFileRead);
}

// In text mode "a\r\nb" is read as a, line feed, b, while in "a\rb" the b is pushed back and the
// carriage return is returned itself.
int StdioFile::GetByte() {
    // The program has one thread and a stream belongs to one File: no stream locking.
    int c = getc_unlocked(stream_);
    if (c != '\r' || !textMode_) {
        return c;
    }
    int next = getc_unlocked(stream_);
    if (next == '\n') {
        return '\n';
    }
    if (next != EOF) {
        std::ungetc(next, stream_);
    }
    return c;
}

uint32_t StdioFile::Open(const char* name, const char* mode) {
    if (IsError()) {
        return kStatusAlreadyFailed;
    }
    if (stream_ != nullptr) {
        return Fail(kErrorBadUsage);
    }
    if (name == nullptr || mode == nullptr) {
        return Fail(kErrorFileOpen);
    }
    stream_ = OpenWithPathPolicy(name, mode);
    if (stream_ == nullptr) {
        return Fail(kErrorFileOpen);
    }
    // Text is the default: "r" and "rt" both fold line ends, "rb" does not.
    textMode_ = std::strchr(mode, 'b') == nullptr;
    return kStatusOk;
}

uint32_t StdioFile::Close() {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    // The C library releases the stream whatever fclose answers, so it is forgotten
    // in both cases.
    const int result = std::fclose(stream_);
    // Without this the destructor would close the stream a second time.
    stream_ = nullptr;
    return result == EOF ? Fail(kErrorFileClose) : kStatusOk;
}

uint32_t StdioFile::Read(void* buffer, uint32_t size, uint32_t count) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    // With size 0 fread returns 0, which the comparison with count would take for a short read.
    if (size == 0 || count == 0) {
        return kStatusOk;
    }
    if (!textMode_) {
        if (fread_unlocked(buffer, size, count, stream_) < count) {
            return ReadFailureCode();
        }
        return kStatusOk;
    }
    // The product needs 64 bits: 65536 × 65536 would wrap to 0 in 32. It counts bytes after
    // folding, so more than this may be consumed from the file.
    const uint64_t total = uint64_t{size} * count;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (uint64_t i = 0; i < total; ++i) {
        const int c = GetByte();
        if (c == EOF) {
            return ReadFailureCode();
        }
        bytes[i] = static_cast<unsigned char>(c);
    }
    return kStatusOk;
}

uint32_t StdioFile::Write(const void* buffer, uint32_t size, uint32_t count) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    if (size == 0 || count == 0) {
        return kStatusOk;
    }
    if (std::fwrite(buffer, size, count, stream_) < count) {
        return Fail(kErrorFileWrite);
    }
    return kStatusOk;
}

uint32_t StdioFile::ReadLine(char* buffer, int32_t capacity) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    if (capacity <= 0) {
        return Fail(kErrorFileRead);
    }
    if (!textMode_) {
        if (std::fgets(buffer, capacity, stream_) == nullptr) {
            return ReadFailureCode();
        }
        return kStatusOk;
    }
    // fgets with the text-mode folding: up to capacity - 1 bytes, through the first
    // line feed; fails only when nothing at all could be read.
    int32_t length = 0;
    // One place is kept for the terminator. With capacity 4, "hello\n" comes back as "hel" and
    // then "lo\n"; with capacity 1 nothing is read and the text is empty.
    while (length < capacity - 1) {
        const int c = GetByte();
        if (c == EOF) {
            // A last line without a line feed still counts as read, but a read error fails even
            // after some bytes.
            if (length == 0 || std::ferror(stream_)) {
                return ReadFailureCode();
            }
            break;
        }
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[length] = 0;
    return kStatusOk;
}

uint32_t StdioFile::WriteString(const char* text) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    if (std::fputs(text, stream_) < 0) {
        return Fail(kErrorFileWrite);
    }
    return kStatusOk;
}

uint32_t StdioFile::ReadChar(char* character) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    const int c = GetByte();
    if (c == EOF) {
        return ReadFailureCode();
    }
    *character = static_cast<char>(c);
    return kStatusOk;
}

uint32_t StdioFile::WriteChar(char character) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    if (std::fputc(static_cast<unsigned char>(character), stream_) == EOF) {
        return Fail(kErrorFileWrite);
    }
    return kStatusOk;
}

uint32_t StdioFile::UnreadChar(char character) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    // The cast keeps a char of value -1 from looking like EOF, which ungetc refuses.
    if (std::ungetc(static_cast<unsigned char>(character), stream_) == EOF) {
        return Fail(kErrorFileWrite);
    }
    return kStatusOk;
}

bool StdioFile::IsEOF() {
    // True only once a read has run into the end, not merely because no bytes are left.
    return stream_ == nullptr || std::feof(stream_) != 0;
}

uint32_t StdioFile::Flush() {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    if (std::fflush(stream_) != 0) {
        return Fail(kErrorFileInvalid);
    }
    return kStatusOk;
}

// The offset counts bytes as stored, so in text mode a folded line end still counts as two.
uint32_t StdioFile::Seek(int32_t offset, int32_t origin) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    if (std::fseek(stream_, offset, origin) != 0) {
        return Fail(kErrorFileSeek);
    }
    return kStatusOk;
}

uint32_t StdioFile::Tell(uint32_t* position) {
    if (uint32_t status = CheckUsable()) {
        return status;
    }
    const long result = std::ftell(stream_);
    *position = static_cast<uint32_t>(result);
    // On failure the position already holds 4294967295, so only the status can be relied on.
    if (result == -1) {
        return Fail(kErrorBadUsage);
    }
    return kStatusOk;
}

void StdioFile::ClearError() {
    if (stream_ != nullptr) {
        std::clearerr(stream_);
    }
}
