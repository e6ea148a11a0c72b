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
#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/images.h"
#include "engine/core/streams.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

inline std::string FixturePath(const std::string& name) {
    return std::string(KORVEL_SOURCE_DIR) + "/tests/data/images/" + name;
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
        ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall()));
        folder = scratch.Root().string();
        ASSERT_FALSE(folder.empty());
        // The record pools get their first blocks now, so that the counts of live
        // allocations that the tests compare hold only what a read leaves behind.
        uint8_t byte = 0;
        StreamMemoryDescriptor one{&byte, 1};
        StreamClose(StreamOpen(StreamKindMemory, StreamAccessRead, &one), nullptr);
        ImageDestroy(ImageCreate(1, 1, 32));
    }
    void TearDown() override { EngineShutDown(); }
    static uint32_t TakeCode() {
        ErrorRecord error;
        ErrorGet(&error);
        return error.code;
    }
    std::string Scratch(const std::string& name) const { return folder + "/" + name; }

    // Runs a read that must fail with the code (ErrorNone: with anything but the
    // invalid-image code, as a short read records) and leave no memory behind.
    template <typename Read>
    void ExpectReadFails(Read read, uint32_t code, const char* what) {
        const int64_t live = CountingMemoryGet()->live;
        Image* image = read();
        EXPECT_EQ(image, nullptr) << what;
        if (image != nullptr)
            ImageDestroy(image);
        const uint32_t recorded = TakeCode();
        if (code != ErrorNone) {
            EXPECT_EQ(recorded, code) << what;
        } else {
            EXPECT_NE(recorded, ErrorInvalidImage) << what;
        }
        EXPECT_EQ(CountingMemoryGet()->live, live) << what;
    }

    // A writer refuses a 16-bit image, a palettised image without palette or pixels and
    // a 32-bit image without pixels before it opens anything, and fails on a device that
    // takes nothing.
    void ExpectWriterRefusals(ImageFileWriter writer, const char* extension) {
        Image* sixteen = ImageCreate(2, 2, 16);
        ASSERT_EQ(ImageAllocatePixels(sixteen), sixteen);
        const std::string refused = Scratch(std::string("refused") + extension);
        EXPECT_EQ(writer(sixteen, refused.c_str()), nullptr);
        EXPECT_EQ(TakeCode(), ErrorInvalidImageDepth);
        Image* bare = ImageCreate(2, 2, 8);
        EXPECT_EQ(writer(bare, refused.c_str()), nullptr);
        EXPECT_EQ(TakeCode(), ErrorInvalidImage);
        Image* noPixels = ImageCreate(2, 2, 32);
        ImageSetStride(noPixels, 8);
        EXPECT_EQ(writer(noPixels, refused.c_str()), nullptr);
        EXPECT_EQ(TakeCode(), ErrorInvalidImage);
        EXPECT_EQ(access(refused.c_str(), F_OK), -1);
        Image* image = ImageCreate(300, 2, 8);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        const std::string missing = Scratch(std::string("missing/folder/x") + extension);
        EXPECT_EQ(writer(image, missing.c_str()), nullptr);
        TakeCode();
        // The write, or the flush when the file is closed, fails.
        EXPECT_EQ(writer(image, "/dev/full"), nullptr);
        for (Image* i : {sixteen, bare, noPixels, image})
            ImageDestroy(i);
    }

    // A file read that is not the default one: streams over such files cannot tell how
    // many bytes they still hold (as over a pipe), so a reader meets a short file only
    // while it reads, after it has allocated.
    static size_t ReadWithoutSize(void* buffer, size_t size, size_t count, void* handle) {
        return FileFunctionsGetDefaults()->read(buffer, size, count, handle);
    }
    static void SetFileSizesKnown(bool known) {
        EngineGetInstance()->fileFunctions.read =
            known ? FileFunctionsGetDefaults()->read : ReadWithoutSize;
    }

    // Reads every strict prefix of a file with the reader, with file sizes known and
    // unknown: each must fail, and leave no memory behind.
    void ExpectEveryPrefixFails(const std::vector<uint8_t>& bytes, ImageFileReader reader,
                                const char* extension) {
        const std::string path = Scratch(std::string("prefix") + extension);
        for (bool known : {true, false}) {
            SCOPED_TRACE(known ? "file sizes known" : "file sizes unknown");
            SetFileSizesKnown(known);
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
        SetFileSizesKnown(true);
    }

    TempFolder scratch{"korvel-images"};
    std::string folder;
};
