// A private temporary folder for tests that write their own files.
//
//   TempFolder folder("korvel-drop");            // /tmp/korvel-drop-XXXXXX
//   WriteFileBytes(folder.Path("bad.3do"), bytes);
//   EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"bad.3do"});
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes. When it cannot be made the test fails and Root() is empty.
class TempFolder {
  public:
    explicit TempFolder(const char* prefix = "korvel-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
            return;
        }
        path_ = pattern;
    }
    ~TempFolder() {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Root() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The names in a folder, sorted: what a test's writes left there, stray files included. Empty
// when the folder cannot be read.
inline std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code status;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder, status))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
