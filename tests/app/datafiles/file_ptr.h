// A File released on scope exit, for the data-file tests that open files themselves.
#pragma once

#include <memory>

#include "app/datafiles/file.h"

struct FileReleaser {
    void operator()(File* f) const { f->Release(); }
};
using FilePtr = std::unique_ptr<File, FileReleaser>;
