// Small helpers of the data-file tests: a private temporary folder per test (TempFolder,
// tests/support), whole files read and written as bytes, files released on scope exit, and
// the count of open descriptors (to see that no stream is left open).
#pragma once

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

#include "app/datafiles/file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

// Whole files as strings, over the shared byte helpers (tests/support/file_bytes.h).
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A file that cannot be opened fails the test (and reads as empty).
inline std::string ReadWholeFile(const std::string& path) {
    bool opened = false;
    const std::vector<uint8_t> bytes = ReadFileBytes(path, &opened);
    if (!opened)
        ADD_FAILURE() << "cannot open " << path;
    return std::string(bytes.begin(), bytes.end());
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
