// Helpers of the image-file tests: a started engine with a scratch folder, file bytes,
// images expanded to R, G, B, A, and the tool-made fixtures under tests/data/images.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/core/streams.h"
#include "tests/support/counting_memory.h"
#include "tests/support/engine_fixture.h"

inline std::string FixturePath(const std::string& name) {
    return std::string(KORVEL_SOURCE_DIR) + "/tests/data/images/" + name;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
    }
    return bytes;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
}

// Every pixel of an image as R, G, B, A, top row first (palettised pixels through the
// palette).
inline std::vector<uint8_t> ExpandToRgba(const Image* image) {
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->pixels + static_cast<size_t>(y) * image->stride;
        for (int32_t x = 0; x < image->width; ++x) {
            const uint8_t* p = image->depth == 32 ? row + 4 * x : image->palette + 4 * row[x];
            rgba.insert(rgba.end(), p, p + 4);
        }
    }
    return rgba;
}

// A started engine on counting memory, with a scratch folder removed afterwards.
class ImageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(EngineStartOnTestDevice(0, CountingMemoryInstall()));
        char pattern[] = "/tmp/korvel-images-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The record pools get their first blocks now, so that the counts of live
        // allocations that the tests compare hold only what a read leaves behind.
        uint8_t byte = 0;
        StreamMemoryDescriptor one{&byte, 1};
        StreamClose(StreamOpen(StreamKindMemory, StreamAccessRead, &one), nullptr);
        ImageDestroy(ImageCreate(1, 1, 32));
    }
    void TearDown() override {
        EngineShutDown();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    static uint32_t TakeCode() {
        ErrorRecord error;
        ErrorGet(&error);
        return error.code;
    }
    std::string Scratch(const std::string& name) const { return folder + "/" + name; }

    // Reads every strict prefix of a file with the reader: each must fail, and leave no
    // memory behind.
    void ExpectEveryPrefixFails(const std::vector<uint8_t>& bytes, ImageFileReader reader,
                                const char* extension) {
        const std::string path = Scratch(std::string("prefix") + extension);
        for (size_t length = 0; length < bytes.size(); ++length) {
            WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
            const int64_t live = CountingMemoryGet()->live;
            Image* image = reader(path.c_str());
            EXPECT_EQ(image, nullptr) << "prefix of " << length << " bytes";
            if (image != nullptr)
                ImageDestroy(image);
            TakeCode();
            ASSERT_EQ(CountingMemoryGet()->live, live) << "prefix of " << length << " bytes";
        }
        WriteFileBytes(path, bytes);
        Image* whole = reader(path.c_str());
        EXPECT_NE(whole, nullptr);
        if (whole != nullptr)
            ImageDestroy(whole);
    }

    std::string folder;
};
