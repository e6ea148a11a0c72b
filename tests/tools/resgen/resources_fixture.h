// The tools tests' sample resources: written once per test program into a temporary
// folder by the generator, and little-endian reads of their bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tools/resgen/generate.h"

// A text writer's refusal: it said no, left the text it was given ("kept") as it was, and
// named the reason.
inline void ExpectTextRefused(bool written, const std::string& text, const std::string& error,
                              const std::string& reported) {
    EXPECT_FALSE(written);
    EXPECT_EQ(text, "kept");
    EXPECT_NE(error.find(reported), std::string::npos) << error;
}

// The folder holding Resources/..., generated on first use.
inline const std::string& GeneratedRoot() {
    static TempFolder folder;
    static const bool generated = [] {
        std::string error;
        const bool ok = resgen::GenerateResources(folder.Root().string(), &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }();
    (void)generated;
    static const std::string root = folder.Root().string();
    return root;
}

// The bytes of a generated file, named relative to the root.
inline std::string GeneratedFile(const std::string& name) {
    return ReadWholeFile(GeneratedRoot() + "/" + name);
}

inline uint32_t LoadU32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

inline int32_t LoadI32(const std::string& bytes, size_t at) {
    return static_cast<int32_t>(LoadU32(bytes, at));
}

inline float LoadF32(const std::string& bytes, size_t at) {
    const uint32_t word = LoadU32(bytes, at);
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

// Whether a problem of the list holds the words; the list as lines.
inline bool Mentions(const std::vector<std::string>& problems, const std::string& words) {
    for (const std::string& problem : problems) {
        if (problem.find(words) != std::string::npos)
            return true;
    }
    return false;
}

inline std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems)
        text += problem + "\n";
    return text;
}
