// Whole files as bytes, for tests that make or check their own files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes the bytes to path (an empty file for none); a failure fails the test.
inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
    }
    ASSERT_EQ(std::fclose(file), 0) << path;
}

// The file's bytes; empty for a file that cannot be opened (the caller's checks see it).
// opened (when given) tells an unreadable file from an empty one.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path, bool* opened = nullptr) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (opened != nullptr)
        *opened = file != nullptr;
    if (file == nullptr)
        return bytes;
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

// The same as text.
inline std::string ReadFileText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}
