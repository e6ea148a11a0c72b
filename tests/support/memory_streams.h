// Streams for chunk tests: the bytes a writer puts into a memory stream (or a refusing writer
// leaves there), what a writer refusing part way through a file leaves at its path, and the
// bytes of a string chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/streams.h"

// The bytes the writer put into a memory stream; the writer's false, or a stream that
// does not open or close, is a test failure.
std::vector<uint8_t> WriteToMemory(const std::function<bool(Stream*)>& write);

// Runs a writer that is expected to refuse: whether it succeeded, and the bytes it put into
// the memory stream (none, for a refusal before its first byte).
struct WriteAttempt {
    bool succeeded;
    std::vector<uint8_t> bytes;
};
WriteAttempt AttemptWrite(const std::function<bool(Stream*)>& write);

// A writer refusing part way through a file: a stream opened by name to write over an earlier
// file, `first` written through it, then `refused` (expected to fail), and the stream closed
// as its caller closes one. What each said, and whether the path holds the earlier file byte
// for byte with nothing beside it.
struct RefusedFileWrite {
    bool firstWritten;
    bool refused;         // `refused` failed
    ErrorRecord refusal;  // the error recorded by then (taken)
    int32_t closed;       // StreamClose's answer
    ErrorRecord closing;  // the error the close recorded (taken)
    bool earlierKept;
};
RefusedFileWrite WriteThenRefuseInAFile(const std::function<bool(Stream*)>& first,
                                        const std::function<bool(Stream*)>& refused);

// A writer that must refuse before its first byte, run twice: into a memory stream (whether
// it refused, the error it recorded, taken, and whether it wrote nothing) and into a stream
// opened by name over an earlier file (whether the close gave the file up, the earlier file
// kept byte for byte).
struct UpFrontRefusal {
    bool refused;
    ErrorRecord error;
    bool nothingWritten;
    bool earlierKept;
};
UpFrontRefusal RefuseUpFront(const std::function<bool(Stream*)>& write);

// A string chunk as the stream functions write it: header {2, padded size, 0x303}, the
// text, then zeros up to a multiple of four with at least one.
std::vector<uint8_t> StringChunk(const std::string& s);
