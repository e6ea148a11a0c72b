// Small helpers of the data-file tests: a private temporary folder per test (TempFolder,
// tests/support), whole files read and written as bytes, files released on scope exit, and
// the count of open descriptors (to see that no stream is left open).
#pragma once

#include <dirent.h>

#include <cstdio>
#include <string>

#include <memory>

#include <gtest/gtest.h>

#include "app/datafiles/file.h"
#include "tests/support/temp_files.h"

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

inline std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return bytes;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        bytes.append(buffer, n);
    }
    std::fclose(f);
    return bytes;
}

struct FileReleaser {
    void operator()(File* f) const { f->Release(); }
};
using FilePtr = std::unique_ptr<File, FileReleaser>;

inline int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    return count;
}
