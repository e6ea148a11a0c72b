// The application's file abstraction: the abstract File, its C stdio implementation
// StdioFile, and File::Create, which makes files through a replaceable factory.
//
// Every operation returns a status (app/datafiles/error_code.h). The first failure is
// stored in the file's ErrorCode and sticks: from then on every operation but IsEOF and
// ClearError returns kStatusAlreadyFailed without acting, until File::ResetError.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/datafiles/error_code.h"

// Origins of File::Seek.
inline constexpr int32_t kSeekFromStart = 0;
inline constexpr int32_t kSeekFromCurrent = 1;
inline constexpr int32_t kSeekFromEnd = 2;

class File : public ErrorCode {
  public:
    virtual ~File() = default;

    // Destroys the object (files come from File::Create and are freed only this way).
    virtual void Release() = 0;
    // mode is a C stdio mode text such as "rb" or "wt"; without 'b' the file is in
    // text mode.
    virtual uint32_t Open(const char* name, const char* mode) = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t count) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t size, uint32_t count) = 0;
    virtual uint32_t ReadLine(char* buffer, int32_t capacity) = 0;
    virtual uint32_t WriteString(const char* text) = 0;
    virtual uint32_t ReadChar(char* character) = 0;
    virtual uint32_t WriteChar(char character) = 0;
    virtual uint32_t UnreadChar(char character) = 0;
    // True when no stream is open, else the stream's end-of-file flag; ignores the
    // stored code.
    virtual bool IsEOF() = 0;
    virtual uint32_t Flush() = 0;
    virtual uint32_t Seek(int32_t offset, int32_t origin) = 0;
    virtual uint32_t Tell(uint32_t* position) = 0;
    // Clears the stream's end-of-file and error flags; the stored code stays.
    virtual void ClearError() = 0;

    // A new file from the factory; null when memory runs out.
    static File* Create();
    // The only way to make a failed file usable again: clears the stored code and the
    // stream's flags.
    void ResetError();
};

// Makes a new File, or returns null when memory runs out.
using FileFactoryFunction = File* (*)();
// The process-wide factory behind File::Create; CreateStdioFile from the start.
extern FileFactoryFunction FileFactory;

File* CreateStdioFile();
// Puts CreateStdioFile back as the factory.
void InstallStdioFileFactory();

// A File over a C stdio stream. Text mode (a mode without 'b') reads a CR LF pair as
// one LF, as the runtime the data files were written with did; names go through the
// case-insensitive path policy (app/datafiles/path_policy.h). A file opened to be written from
// its start ("wb", "wt", "w+"...) is written whole or not at all: its bytes reach the path at
// Close, which fails with kErrorFileClose (errno the system's error) where they cannot, the
// earlier file left as it was; Flush fills memory alone.
class StdioFile : public File {
  public:
    StdioFile() = default;
    // Closes a stream that is still open; a file being written whole is given up, nothing put
    // at its path.
    ~StdioFile() override;
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    void Release() override;
    uint32_t Open(const char* name, const char* mode) override;
    uint32_t Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    uint32_t ReadLine(char* buffer, int32_t capacity) override;
    uint32_t WriteString(const char* text) override;
    uint32_t ReadChar(char* character) override;
    uint32_t WriteChar(char character) override;
    uint32_t UnreadChar(char character) override;
    bool IsEOF() override;
    uint32_t Flush() override;
    uint32_t Seek(int32_t offset, int32_t origin) override;
    uint32_t Tell(uint32_t* position) override;
    void ClearError() override;

  private:
    // The first two steps of every operation: kStatusAlreadyFailed while a code is
    // stored, kErrorBadUsage (stored) when the stream is not open; else 0.
    uint32_t CheckUsable();
    uint32_t Fail(uint32_t code);
    // The code of a failed read: end of file or read error.
    uint32_t ReadFailureCode();
    // One byte as getc gives it, with text mode's CR LF folding.
    int GetByte();

    FILE* stream_ = nullptr;
    bool textMode_ = false;
};
