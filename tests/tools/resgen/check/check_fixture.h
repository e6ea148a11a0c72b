// What the resource check tests share: a copy of the generated resources that a test
// may break, and questions about a check's report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/tools/resgen/check/check.h"
#include "tests/tools/resgen/resources_fixture.h"

// A copy of the generated resources that a test may break.
class ResourcesCopy {
  public:
    ResourcesCopy() {
        std::filesystem::copy(GeneratedRoot() + "/Resources", folder_.Path("Resources"),
                              std::filesystem::copy_options::recursive);
    }
    std::string Root() const { return folder_.Root().string(); }
    std::string Path(const std::string& file) const { return Root() + "/" + file; }
    // Replaces the first occurrence of text in a file; fails the test when it is absent.
    void Replace(const std::string& file, const std::string& text, const std::string& by) {
        std::string bytes = ReadWholeFile(Path(file));
        const size_t at = bytes.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        bytes.replace(at, text.size(), by);
        WriteWholeFile(Path(file), bytes);
    }

  private:
    TempFolder folder_;
};

// Whether some failure names the file and contains the words.
inline bool Reports(const resgen::CheckReport& report, const std::string& file,
                    const std::string& words) {
    for (const std::string& failure : report.Failures()) {
        if (failure.rfind(file + ": ", 0) == 0 && failure.find(words) != std::string::npos)
            return true;
    }
    return false;
}

inline std::string AllFailures(const resgen::CheckReport& report) {
    std::string text;
    for (const std::string& failure : report.Failures())
        text += failure + "\n";
    return text;
}
