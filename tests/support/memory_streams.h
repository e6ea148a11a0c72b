// Memory streams for chunk tests: the bytes a writer puts into a memory stream, and the
// bytes of a string chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/streams.h"

// The bytes the writer put into a memory stream; the writer's false, or a stream that
// does not open or close, is a test failure.
std::vector<uint8_t> WriteToMemory(const std::function<bool(Stream*)>& write);

// A string chunk as the stream functions write it: header {2, padded size, 0x303}, the
// text, then zeros up to a multiple of four with at least one.
std::vector<uint8_t> StringChunk(const std::string& s);
