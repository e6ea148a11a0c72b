// Whole files as bytes or as strings, for tests that make or check their own files: the
// one file reader of the tests.
//
// A file that cannot be opened reads as empty and fails the test, unless the caller passes
// `opened` to tell a missing file from an empty one itself (a check that reports missing
// files by name).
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

inline std::vector<uint8_t> ReadFileBytes(const std::string& path, bool* opened = nullptr) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (opened != nullptr)
        *opened = file != nullptr;
    else if (file == nullptr)
        ADD_FAILURE() << "cannot open " << path;
    if (file == nullptr)
        return bytes;
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

// The same with the bytes in a string.
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

inline std::string ReadWholeFile(const std::string& path, bool* opened = nullptr) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path, opened);
    return std::string(bytes.begin(), bytes.end());
}
