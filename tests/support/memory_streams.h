// Memory streams for chunk tests: the bytes a writer puts into a memory stream (or a
// refusing writer leaves there), and the bytes of a string chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A string chunk as the stream functions write it: header {2, padded size, 0x303}, the
// text, then zeros up to a multiple of four with at least one.
std::vector<uint8_t> StringChunk(const std::string& s);
