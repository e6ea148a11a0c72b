// The capture writer's fault tables share these: the three fixtures every row starts from (a
// new path, a file replaced by rename, a file written in place), the bytes written, what a row
// left at the path and beside it, and a plain open's write for a row's twin. The strace table
// (whole_file_faults_test.cpp) fails the writer's system calls; the fault file system's
// (whole_file_fault_fs_test.cpp) fails a file system's calls beneath them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/base/whole_file_fault_bytes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

constexpr size_t kNewSize = 3000;
constexpr const char* kName = "shot.png";
constexpr const char* kSecondName = "second.png";

inline const std::vector<uint8_t>& NewBytes() {
    static const std::vector<uint8_t> bytes = WholeFaultBytes(kNewSize);
    return bytes;
}

struct Fixture {
    const char* name;
    size_t earlierSize;  // 0: nothing at the path
    bool secondName;     // a hard link beside it, so that it is written in place
    mode_t mode;
};

// The in-place fixture's earlier file is longer than the new one, so that a write cut short
// of its final size shows: the new bytes over the earlier tail.
const Fixture kNewPath{"a new path", 0, false, 0644};
const Fixture kReplaced{"a file replaced by rename", 2000, false, 0644};
const Fixture kInPlace{"a file written in place", 5000, true, 0644};

inline const std::vector<uint8_t>& EarlierBytes(const Fixture& fixture) {
    static std::map<size_t, std::vector<uint8_t>> made;
    auto found = made.find(fixture.earlierSize);
    if (found == made.end())
        found = made.emplace(fixture.earlierSize, WholeFaultBytes(fixture.earlierSize, 99)).first;
    return found->second;
}

// The fixture made in the folder (a test's own, or one under a mounted file system).
inline void MakeFixture(const Fixture& fixture, const std::string& folder) {
    ASSERT_FALSE(folder.empty());
    if (fixture.earlierSize == 0)
        return;
    const std::string path = folder + "/" + kName;
    WriteFileBytes(path, EarlierBytes(fixture));
    ASSERT_EQ(chmod(path.c_str(), fixture.mode), 0);
    if (fixture.secondName) {
        ASSERT_EQ(link(path.c_str(), (folder + "/" + kSecondName).c_str()), 0);
    }
}

inline void MakeFixture(const Fixture& fixture, const TempFolder& folder) {
    MakeFixture(fixture, folder.Root().string());
}

// A plain open's write, as `cat new > PATH` writes (open with O_TRUNC, the bytes, close), for a
// row's twin: "" where it wrote, else its failed call and the system's reason ("close: No space
// left on device").
inline std::string PlainOpenWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return std::string("open: ") + std::strerror(errno);
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = write(descriptor, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) {
            const std::string said = std::string("write: ") + std::strerror(errno);
            close(descriptor);
            return said;
        }
        at += static_cast<size_t>(wrote);
    }
    return close(descriptor) == 0 ? "" : std::string("close: ") + std::strerror(errno);
}

// What differs from run to run in a call's text: the row's own fixture folder
// ("korvel-faults-XXXXXX"), and the pid in a temporary's name (".NAME.korvel-PID-N", or that
// name in capitals, which a look for a folder that ignores case asks for).
inline std::string Normalised(const std::string& text) {
    static const std::regex folder("korvel-faults-[A-Za-z0-9]{6}");
    static const std::regex pid("(korvel|KORVEL)-[0-9]+-");
    return std::regex_replace(std::regex_replace(text, folder, "korvel-faults-XXXXXX"), pid,
                              "$1-PID-");
}

// What the path holds.
enum class Holds { Nothing, Earlier, Empty, New, Spliced };

inline const char* HoldsName(Holds holds) {
    switch (holds) {
        case Holds::Nothing:
            return "nothing";
        case Holds::Earlier:
            return "the earlier bytes";
        case Holds::Empty:
            return "an empty file";
        case Holds::New:
            return "the whole new bytes";
        case Holds::Spliced:
            return "the new bytes over the earlier tail";
    }
    return "?";
}

struct Left {
    bool exists = false;
    ino_t inode = 0;  // the path's file: the earlier one's where it was written in place
    std::vector<uint8_t> bytes;
    std::vector<std::string> beside;  // names other than the fixture's (Normalised)
    bool linked = true;               // the second name still the same file
};

inline Left LeftIn(const std::string& folder, const Fixture& fixture) {
    Left left;
    const std::string path = folder + "/" + kName;
    struct stat status {};
    left.exists = lstat(path.c_str(), &status) == 0;
    if (left.exists) {
        left.inode = status.st_ino;
        left.bytes = ReadFileBytes(path);
    }
    for (const std::string& name : FolderNames(folder)) {
        if (name != kName && !(fixture.secondName && name == kSecondName))
            left.beside.push_back(Normalised(name));
    }
    if (fixture.secondName) {
        struct stat second {};
        left.linked = lstat((folder + "/" + kSecondName).c_str(), &second) == 0 && left.exists &&
                      second.st_ino == status.st_ino && second.st_dev == status.st_dev;
    }
    return left;
}

inline Left LeftIn(const TempFolder& folder, const Fixture& fixture) {
    return LeftIn(folder.Root().string(), fixture);
}

inline std::optional<std::vector<uint8_t>> BytesOf(Holds holds, const Fixture& fixture) {
    switch (holds) {
        case Holds::Nothing:
            return std::nullopt;
        case Holds::Earlier:
            return EarlierBytes(fixture);
        case Holds::Empty:
            return std::vector<uint8_t>{};
        case Holds::New:
            return NewBytes();
        case Holds::Spliced: {
            std::vector<uint8_t> bytes = NewBytes();
            const std::vector<uint8_t>& earlier = EarlierBytes(fixture);
            if (earlier.size() > bytes.size())
                bytes.insert(bytes.end(), earlier.begin() + bytes.size(), earlier.end());
            return bytes;
        }
    }
    return std::nullopt;
}

inline bool PathHolds(const Left& left, Holds holds, const Fixture& fixture) {
    const std::optional<std::vector<uint8_t>> bytes = BytesOf(holds, fixture);
    return bytes ? left.exists && left.bytes == *bytes : !left.exists;
}

inline std::string DescribeLeft(const Left& left, const Fixture& fixture) {
    std::string text = "nothing at the path";
    if (left.exists) {
        text = std::to_string(left.bytes.size()) + " other bytes at the path";
        for (const Holds holds : {Holds::Earlier, Holds::Empty, Holds::New, Holds::Spliced}) {
            if ((holds != Holds::Earlier || fixture.earlierSize > 0) &&
                PathHolds(left, holds, fixture)) {
                text = std::string(HoldsName(holds)) + " at the path";
                break;
            }
        }
    }
    for (const std::string& name : left.beside)
        text += ", " + name + " beside it";
    if (!left.linked)
        text += ", the second name cut off";
    return text;
}

}  // namespace
