// Memory streams for chunk tests: the bytes a writer puts into a memory stream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/streams.h"

// The bytes the writer put into a memory stream; the writer's false, or a stream that
// does not open or close, is a test failure.
std::vector<uint8_t> WriteToMemory(const std::function<bool(Stream*)>& write);
