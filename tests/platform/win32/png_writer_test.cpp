// The PNG writer: a write that fails leaves what was at its path as it was and gives the
// system's reason; a good write replaces an earlier file, or the file a link names, whole;
// in a folder that others may write with the sticky bit, another user's link, file or FIFO is
// refused (run as root alone: the folder and the other user's entries need it).
#include "platform/win32/png_writer.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/platform/support/png_files.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/noise_bytes.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/pipe_reader.h"
#include "tests/support/running_program.h"
#include "tests/support/shell_quoted.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;

// Noise, which zlib cannot shrink, so that the PNG is about as large as the image (768 KiB
// for 512 × 512): past a pipe's buffer (64 KiB) and any small file-size limit.
constexpr uint32_t kNoiseSide = 512;

const std::vector<uint8_t>& NoiseImage() {
    static const std::vector<uint8_t> image = NoiseBytes(kNoiseSide * kNoiseSide * 3, 7);
    return image;
}

// Ends a writer that hangs (a pipe whose reader never came): every wait on a
// child is bounded by this.
constexpr unsigned kChildSeconds = 60;

// Who writes: a user and group number, and the groups the user is also in.
struct Who {
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
};

constexpr uid_t kUserA = 4201;  // the one who writes, in the rows run by another user
constexpr uid_t kUserB = 4202;  // the one whose file it is
constexpr gid_t kShared = 4300;
constexpr gid_t kForeign = 4242;
const Who kUserAInShared{kUserA, kUserA, {kShared}};
const Who kUserAAlone{kUserA, kUserA, {}};

// Runs the body in a child process as the user given (when it is not null), with SIGPIPE and
// SIGXFSZ ignored as the program ignores them, in the mount namespace given (when it is not
// null); what the body said, or "child failed".
std::string RunAs(const Who* who, const std::function<std::string()>& body,
                  const MountedFolder* space = nullptr) {
    int report[2];
    if (pipe(report) != 0)
        return "child failed";
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        alarm(kChildSeconds);
        signal(SIGPIPE, SIG_IGN);
        signal(SIGXFSZ, SIG_IGN);
        if (space != nullptr && !space->Enter())
            _exit(125);
        if (who != nullptr && (setgroups(who->groups.size(), who->groups.data()) != 0 ||
                               setgid(who->group) != 0 || setuid(who->user) != 0))
            _exit(125);
        const std::string said = body();
        const bool told =
            write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        _exit(told ? 0 : 124);
    }
    close(report[1]);
    std::string said;
    char buffer[512];
    ssize_t n = 0;
    while (child > 0 && (n = read(report[0], buffer, sizeof(buffer))) > 0)
        said.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "child failed";
    return said;
}

struct ChildWrite {
    bool exited = false;  // ended by exit, not by a signal
    bool wrote = false;
    std::string reason;
};

constexpr uid_t kOtherUser = 65534;  // nobody
const Who kNobodyAlone{kOtherUser, kOtherUser, {}};

// An image wider than the encoder takes (libpng's limit, a million pixels), one row high.
constexpr uint32_t kTooWide = 1000001;

// WritePngRgb in a child process (RunAs), under a file-size limit (0: none), and as a user
// other than root when asked and the test runs as root (so that a folder's permissions hold
// for it); of an image the encoder refuses (kTooWide) where asked.
ChildWrite WriteInChild(const std::string& path, rlim_t fileSizeLimit, bool unprivileged,
                        bool unencodable = false) {
    const std::string said =
        RunAs(unprivileged && geteuid() == 0 ? &kNobodyAlone : nullptr, [&]() -> std::string {
            if (fileSizeLimit != 0) {
                rlimit limit{};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = fileSizeLimit;
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(125);
            }
            std::string error;
            const std::vector<uint8_t> wide(unencodable ? size_t{kTooWide} * 3 : 0);
            const bool wrote = unencodable ? WritePngRgb(path, wide.data(), kTooWide, 1, &error)
                                           : WritePngRgb(path, NoiseImage().data(), kNoiseSide,
                                                         kNoiseSide, &error);
            return (wrote ? "1" : "0") + error;
        });
    ChildWrite result;
    if (said != "child failed" && !said.empty()) {
        result.exited = true;
        result.wrote = said[0] == '1';
        result.reason = said.substr(1);
    }
    return result;
}

bool FlagsChange(const std::string& path, unsigned add, unsigned remove);

bool IsLinkTo(const std::string& path, const std::string& target) {
    std::error_code status;
    return fs::is_symlink(path, status) && fs::read_symlink(path, status).string() == target;
}

// An earlier capture's bytes (not a PNG: any file the user keeps at the path).
std::vector<uint8_t> EarlierBytes() {
    return NoiseBytes(5000, 3);
}

// Every failure leaves the path as it was (the earlier file's bytes, the link, the FIFO,
// nothing where there was nothing), no temporary file beside it, and the reason of the call
// that failed in the program's one form.
TEST(PngWriterTest, AFailedWriteLeavesWhatWasAtThePath) {
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    // The unprivileged row's user must reach its folder.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    struct stat fullDevice {};
    const bool haveDevFull = stat("/dev/full", &fullDevice) == 0 && S_ISCHR(fullDevice.st_mode);
    struct Row {
        const char* what;
        std::function<void(const std::string& folder)> make;  // what is there before
        const char* name;                                     // the path, in the folder
        rlim_t fileSizeLimit;
        bool unprivileged;
        std::string reason;             // "{path}" stands for the path written
        std::vector<std::string> left;  // the folder's names afterwards
        bool needsRoot = false;
        bool unencodable = false;  // an image the encoder refuses (the write abandoned)
    };
    const auto earlier = [](const std::string& dir) {
        WriteFileBytes(dir + "/old.png", EarlierBytes());
    };
    const Row rows[] = {
        {"a file-size limit, over an earlier file",
         earlier,
         "old.png",
         1000,
         false,
         "cannot be written (File too large)",
         {"old.png"}},
        {"a file-size limit, a new path",
         [](const std::string&) {},
         "new.png",
         1000,
         false,
         "cannot be written (File too large)",
         {}},
        {"a link to /dev/full",
         [](const std::string& dir) {
             ASSERT_EQ(symlink("/dev/full", (dir + "/full.png").c_str()), 0);
         },
         "full.png",
         0,
         false,
         "cannot be written (No space left on device)",
         {"full.png"}},
        {"a pipe whose reader leaves early",
         [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0644), 0); },
         "pipe.png",
         0,
         false,
         "cannot be written (Broken pipe)",
         {"pipe.png"}},
        // The folder may be written, the earlier file not: refused, as fopen refuses it,
        // rather than replaced.
        {"an earlier file that may not be written",
         [&](const std::string& dir) {
             earlier(dir);
             ASSERT_EQ(chmod((dir + "/old.png").c_str(), 0444), 0);
             ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
         },
         "old.png",
         0,
         true,
         "cannot be opened for writing (Permission denied)",
         {"old.png"}},
        // The folder refuses the removal of the empty file that held the new path: what is
        // left is said, with why.
        {"a file-size limit, a new path in an append-only folder",
         [](const std::string& dir) {
             ASSERT_TRUE(FlagsChange(dir, FS_APPEND_FL, 0)) << std::strerror(errno);
         },
         "new.png",
         1000,
         false,
         "cannot be written (File too large); an empty {path} is left (Operation not permitted)",
         {"new.png"},
         true},
        // The same, where the encoder gives up: what is left is said after its reason.
        {"an image the encoder refuses, a new path in an append-only folder",
         [](const std::string& dir) {
             ASSERT_TRUE(FlagsChange(dir, FS_APPEND_FL, 0)) << std::strerror(errno);
         },
         "new.png",
         0,
         false,
         "cannot be written (Invalid IHDR data); an empty {path} is left (Operation not "
         "permitted)",
         {"new.png"},
         true,
         true},
    };
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string path = dir + "/" + row.name;
        if (std::string(row.name) == "full.png" && !haveDevFull)
            continue;  // said below
        if (row.needsRoot && geteuid() != 0) {
            skipped.push_back(std::string(row.what) + ": needs root");
            continue;
        }
        row.make(dir);
        const bool piped = std::string(row.name) == "pipe.png";
        const pid_t reader = piped ? PipeReaderLeavingEarly(path, 100) : 0;
        const ChildWrite written =
            WriteInChild(path, row.fileSizeLimit, row.unprivileged, row.unencodable);
        if (piped) {
            EXPECT_TRUE(PipeReaderReadAll(reader));
        }
        chmod(dir.c_str(), 0755);
        FlagsChange(dir, 0, FS_APPEND_FL);
        EXPECT_TRUE(written.exited);
        EXPECT_FALSE(written.wrote);
        std::string reason = row.reason;
        if (const size_t at = reason.find("{path}"); at != std::string::npos)
            reason.replace(at, 6, path);
        EXPECT_EQ(written.reason, reason);
        EXPECT_EQ(FolderNames(dir), row.left);
        if (std::string(row.name) == "old.png") {
            EXPECT_EQ(ReadFileBytes(path), EarlierBytes());
        }
    }
    EXPECT_TRUE(fs::is_fifo(root + "/3/pipe.png"));
    if (haveDevFull) {
        EXPECT_TRUE(IsLinkTo(root + "/2/full.png", "/dev/full"));
        struct stat after {};
        EXPECT_TRUE(stat("/dev/full", &after) == 0 && S_ISCHR(after.st_mode));
    }
    if (!haveDevFull)
        skipped.push_back("a link to /dev/full: /dev/full is not a character device here");
    if (!skipped.empty()) {
        std::string rows;
        for (const std::string& row : skipped)
            rows += "\n  " + row;
        GTEST_SKIP() << skipped.size() << " rows not run:" << rows;
    }
}

// Past the file-size limit the writer answers as the system answers a write there: SIGXFSZ,
// which ends a caller that takes its default action (as a plain write would end it), and
// only once what the writer made is removed: the earlier file as it was, nothing at a new path.
TEST(PngWriterTest, TheSizeLimitsSignalEndsACallerThatTakesIt) {
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    struct Row {
        const char* what;
        bool earlier;
        std::vector<std::string> left;
    };
    const Row rows[] = {{"over an earlier file", true, {"old.png"}}, {"a new path", false, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        if (row.earlier)
            WriteFileBytes(dir + "/old.png", EarlierBytes());
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            alarm(kChildSeconds);
            signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1000;
            const rlimit noCore{0, 0};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0)
                _exit(125);
            std::string error;
            _exit(WritePngRgb(dir + "/old.png", NoiseImage().data(), kNoiseSide, kNoiseSide, &error)
                      ? 0
                      : 3);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
            << (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "killed by signal " + std::to_string(WTERMSIG(status)));
        EXPECT_EQ(FolderNames(dir), row.left);
        if (row.earlier) {
            EXPECT_EQ(ReadFileBytes(dir + "/old.png"), EarlierBytes());
        }
    }
}

// A full disk leaves the earlier file as it was, its size included, wherever the PNG goes:
// - ext4, a file with a second name, written in place: the reservation grows the file as it
//   gets space, so one cut short must not leave it longer, zeros after the earlier bytes;
// - btrfs, a file of one name, whose temporary finds no room (for its bytes, or with its
//   metadata full, not even to be made): a file system that copies on write needs room for
//   every block written over, which the reservation does not hold, so in place would leave it
//   part written (the new bytes over the earlier ones);
// - exFAT through a file system in user space, which reserves nothing, a file of one name
//   named in other case: in place only within the blocks the file has.
// Root alone mounts these small file systems, in a child's own mount namespace.
TEST(PngWriterTest, AFullDiskLeavesTheEarlierFileAsItWas) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount small file systems: not run";
    enum class Disk { Ext4, Btrfs, Exfat };
    struct Row {
        const char* what;
        Disk disk;
        size_t earlierSize;  // bytes of the earlier file
        bool secondName;
        const char* written;  // the name the capture is given; the file is old.png
        // btrfs's metadata kept small (-m single), so that filling the data leaves no room to
        // make a file either
        bool noFileCanBeMade = false;
    };
    const Row rows[] = {
        {"ext4, a second name", Disk::Ext4, 5000, true, "old.png"},
        // Longer than the room the PNG needs beyond it: its reservation succeeds.
        {"btrfs, one name", Disk::Btrfs, 700 << 10, false, "old.png"},
        {"btrfs, one name, no room to make a file", Disk::Btrfs, 700 << 10, false, "old.png", true},
        {"exFAT, one name in other case", Disk::Exfat, 5000, false, "OLD.PNG"},
    };
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder folder("korvel-png");
        const std::string root = folder.Root().string();
        ASSERT_FALSE(root.empty());
        const std::string disk = root + "/disk";
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        const std::vector<uint8_t> earlier = NoiseBytes(row.earlierSize, 5);
        std::unique_ptr<MountedFolder> fuse;
        std::string mountCommand;
        if (row.disk == Disk::Exfat) {
            fuse = std::make_unique<MountedFolder>(MountedFolder::Kind::Exfat, disk);
            if (!fuse->Ready()) {
                skipped.push_back(std::string(row.what) + ": " + fuse->Why());
                continue;
            }
        } else {
            const std::string image = root + "/disk.img";
            WriteFileBytes(image, {});
            const bool ext4 = row.disk == Disk::Ext4;
            // btrfs's smallest with data and metadata apart, so that the data alone fills.
            ASSERT_EQ(truncate(image.c_str(), (ext4 ? 8 : 128) << 20), 0);
            const std::string make = ext4                  ? "mkfs.ext4 -q -F "
                                     : row.noFileCanBeMade ? "mkfs.btrfs -q -m single "
                                                           : "mkfs.btrfs -q ";
            if (std::system((make + ShellQuoted(image) + " >/dev/null 2>&1").c_str()) != 0) {
                skipped.push_back(std::string(row.what) + ": " +
                                  (ext4 ? "mkfs.ext4" : "mkfs.btrfs (btrfs-progs)") +
                                  " cannot make a file system here");
                continue;
            }
            mountCommand = "mount -o loop " + ShellQuoted(image) + " " + ShellQuoted(disk) +
                           " >/dev/null 2>&1";
        }
        const std::string said = RunAs(
            nullptr,
            [&]() -> std::string {
                if (fuse == nullptr &&
                    (unshare(CLONE_NEWNS) != 0 ||
                     mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     std::system(mountCommand.c_str()) != 0))
                    return "not mounted";
                const std::string path = disk + "/old.png";
                WriteFileBytes(path, earlier);
                if (row.secondName && link(path.c_str(), (disk + "/second.png").c_str()) != 0)
                    return "no second name";
                // Filled to the last block, then 300 KiB given back (a file made before,
                // removed: btrfs cannot cut a file short on a full disk): less than the PNG
                // needs.
                const std::string spare = disk + "/spare";
                WriteFileBytes(spare, std::vector<uint8_t>(300 * 1024, 1));
                const int fill =
                    open((disk + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                const std::vector<char> zeros(1 << 16, 0);
                while (fill >= 0 && write(fill, zeros.data(), zeros.size()) > 0) {
                }
                if (fill < 0 || errno != ENOSPC || fsync(fill) != 0 || unlink(spare.c_str()) != 0 ||
                    syncfs(fill) != 0)
                    return "not filled";
                close(fill);
                if (row.noFileCanBeMade) {
                    const std::string probe = disk + "/probe";
                    const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    if (made >= 0) {
                        close(made);
                        unlink(probe.c_str());
                        return "a file can still be made";
                    }
                }
                std::string error;
                if (WritePngRgb(disk + "/" + row.written, NoiseImage().data(), kNoiseSide,
                                kNoiseSide, &error))
                    return "written: the disk was not full";
                std::string result = error;
                std::vector<std::string> names = {"old.png"};
                if (row.secondName)
                    names.push_back("second.png");
                for (const std::string& name : names) {
                    const std::vector<uint8_t> left = ReadFileBytes(disk + "/" + name);
                    result += "; " + name + ": ";
                    result += left == earlier ? std::string("as it was")
                                              : std::to_string(left.size()) + " bytes, changed";
                }
                for (const std::string& name : FolderNames(disk)) {
                    if (name != "fill" && name != "lost+found" &&
                        std::find(names.begin(), names.end(), name) == names.end())
                        result += "; " + name + " beside";
                }
                return result;
            },
            fuse.get());
        if (said == "not mounted") {
            skipped.push_back(std::string(row.what) + ": a loop device cannot be mounted here");
            continue;
        }
        std::string expected = "cannot be written (No space left on device); old.png: as it was";
        if (row.secondName)
            expected += "; second.png: as it was";
        EXPECT_EQ(said, expected);
    }
    if (!skipped.empty()) {
        std::string rows;
        for (const std::string& row : skipped)
            rows += "\n  " + row;
        GTEST_SKIP() << skipped.size() << " rows not run:" << rows;
    }
}

// A good write lands whole where the path leads: a new file with the bits a plain fopen gives
// it, over an earlier file with that file's own bits, and through links (relative, chained,
// one naming a file not there yet) to the file they name, the links left as links.
TEST(PngWriterTest, AGoodWriteReplacesTheFileThePathNames) {
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    const mode_t mask = umask(0);
    umask(mask);
    struct Row {
        const char* what;
        std::function<void(const std::string& folder)> make;
        const char* name;    // the path written, in the folder
        const char* landed;  // the file that holds the PNG afterwards
        mode_t mode;         // its permission bits
        std::vector<std::string> left;
    };
    const auto earlier = [](const std::string& dir, const char* name, mode_t mode) {
        WriteFileBytes(dir + "/" + name, EarlierBytes());
        ASSERT_EQ(chmod((dir + "/" + name).c_str(), mode), 0);
    };
    const Row rows[] = {
        {"a new path",
         [](const std::string&) {},
         "new.png",
         "new.png",
         static_cast<mode_t>(0666 & ~mask),
         {"new.png"}},
        {"over an earlier file",
         [&](const std::string& dir) { earlier(dir, "old.png", 0640); },
         "old.png",
         "old.png",
         0640,
         {"old.png"}},
        {"a chain of relative links to an earlier file",
         [&](const std::string& dir) {
             earlier(dir, "old.png", 0604);
             ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
             ASSERT_EQ(symlink("../old.png", (dir + "/sub/link.png").c_str()), 0);
             ASSERT_EQ(symlink("sub/link.png", (dir + "/chain.png").c_str()), 0);
         },
         "chain.png",
         "old.png",
         0604,
         {"chain.png", "old.png", "sub"}},
        {"a link to a file not there yet",
         [](const std::string& dir) {
             ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
             ASSERT_EQ(symlink("sub/new.png", (dir + "/link.png").c_str()), 0);
         },
         "link.png",
         "sub/new.png",
         static_cast<mode_t>(0666 & ~mask),
         {"link.png", "sub"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        row.make(dir);
        std::string error;
        EXPECT_TRUE(
            WritePngRgb(dir + "/" + row.name, NoiseImage().data(), kNoiseSide, kNoiseSide, &error))
            << error;
        const std::string landed = dir + "/" + row.landed;
        const platform_test::Png png = platform_test::ReadPng(landed);
        EXPECT_TRUE(png.ok);
        EXPECT_EQ(png.rgb, NoiseImage());
        struct stat status {};
        ASSERT_EQ(lstat(landed.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, row.mode);
        EXPECT_EQ(FolderNames(dir), row.left);
    }
    EXPECT_TRUE(IsLinkTo(root + "/2/chain.png", "sub/link.png"));
    EXPECT_TRUE(IsLinkTo(root + "/2/sub/link.png", "../old.png"));
    EXPECT_EQ(FolderNames(root + "/2/sub"), std::vector<std::string>{"link.png"});
    EXPECT_TRUE(IsLinkTo(root + "/3/link.png", "sub/new.png"));
    EXPECT_EQ(FolderNames(root + "/3/sub"), std::vector<std::string>{"new.png"});
}

// What lstat and the bytes show of an entry: its kind and bits, its owner, and its bytes or a
// link's text.
struct Entry {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    std::string content;
    std::map<std::string, std::string> attributes;  // extended ones (an ACL among them)
    unsigned flags = 0;                             // inode flags (chattr), as FlagsOf
    // FS_IOC_FSGETXATTR's extended flags (those the file system sets on its own left out),
    // project ID and extent-size hints, as ExtendedFlagsOf
    std::array<uint32_t, 4> extended{};
    bool operator==(const Entry&) const = default;
};

// Inode flags a file system sets on its own for a file's layout: two files written alike may
// differ in them.
constexpr unsigned kLayoutFlags = FS_EXTENT_FL | FS_INLINE_DATA_FL | FS_HUGE_FILE_FL |
                                  FS_EA_INODE_FL | FS_EOFBLOCKS_FL | FS_INDEX_FL | FS_DIRTY_FL |
                                  FS_COMPRBLK_FL;

// A regular file's or folder's inode flags (chattr), layout flags left out; 0 for other
// entries and where the file system keeps none.
unsigned FlagsOf(const std::string& path, mode_t mode) {
    if (!S_ISREG(mode) && !S_ISDIR(mode))
        return 0;
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    if (descriptor < 0 || ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0)
        flags = 0;
    if (descriptor >= 0)
        close(descriptor);
    return static_cast<unsigned>(flags) & ~kLayoutFlags;
}

// A regular file's extended flags (those the file system sets on its own for its layout, an
// attribute fork and blocks reserved past the end, left out), project ID, extent-size hint and
// copy-on-write extent-size hint; zeros for other entries and where the file system keeps none.
std::array<uint32_t, 4> ExtendedFlagsOf(const std::string& path, mode_t mode) {
    if (!S_ISREG(mode))
        return {};
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    fsxattr got{};
    if (descriptor < 0 || ioctl(descriptor, FS_IOC_FSGETXATTR, &got) != 0)
        got = fsxattr{};
    if (descriptor >= 0)
        close(descriptor);
    return {got.fsx_xflags & ~(FS_XFLAG_HASATTR | FS_XFLAG_PREALLOC), got.fsx_projid,
            got.fsx_extsize, got.fsx_cowextsize};
}

// Adds and removes inode flags of a file or folder (chattr); false where the file system or
// the user cannot.
bool FlagsChange(const std::string& path, unsigned add, unsigned remove) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    bool changed = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = static_cast<int>((static_cast<unsigned>(flags) | add) & ~remove);
    changed = changed && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    if (descriptor >= 0)
        close(descriptor);
    return changed;
}

// Takes the append-only and immutable flags off everything under a folder when it goes, so
// that the folder can be removed whatever a test left.
class UndeletableFlagsCleared {
  public:
    explicit UndeletableFlagsCleared(std::string folder) : folder_(std::move(folder)) {}
    ~UndeletableFlagsCleared() { Clear(folder_); }
    UndeletableFlagsCleared(const UndeletableFlagsCleared&) = delete;
    UndeletableFlagsCleared& operator=(const UndeletableFlagsCleared&) = delete;

    static void Clear(const std::string& folder) {
        std::error_code status;
        FlagsChange(folder, 0, FS_APPEND_FL | FS_IMMUTABLE_FL);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, status))
            if (!entry.is_symlink(status))
                FlagsChange(entry.path().string(), 0, FS_APPEND_FL | FS_IMMUTABLE_FL);
    }

  private:
    std::string folder_;
};

// The entry's extended attributes, by name (links not followed); none where the file system
// keeps none.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t listed = llistxattr(path.c_str(), names.data(), names.size());
    if (listed < 0) {
        if (errno != ENOTSUP)
            ADD_FAILURE() << "cannot list the attributes of " << path;
        return attributes;
    }
    names.resize(static_cast<size_t>(listed));
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0) {
            ADD_FAILURE() << "cannot read " << name << " of " << path;
            continue;
        }
        value.resize(static_cast<size_t>(got));
        attributes[name] = value;
    }
    return attributes;
}

// Everything under a folder, by path under it. Links are not followed.
std::map<std::string, Entry> Snapshot(const std::string& folder) {
    std::map<std::string, Entry> entries;
    std::error_code status;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, status)) {
        const std::string path = entry.path().string();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            ADD_FAILURE() << "cannot lstat " << path;
            continue;
        }
        Entry seen{info.st_mode,
                   info.st_uid,
                   info.st_gid,
                   info.st_nlink,
                   {},
                   AttributesOf(path),
                   FlagsOf(path, info.st_mode),
                   ExtendedFlagsOf(path, info.st_mode)};
        if (S_ISLNK(info.st_mode)) {
            seen.content = fs::read_symlink(path, status).string();
        } else if (S_ISREG(info.st_mode)) {
            const std::vector<uint8_t> bytes = ReadFileBytes(path);
            seen.content.assign(bytes.begin(), bytes.end());
        }
        entries[path.substr(folder.size())] = seen;
    }
    return entries;
}

constexpr gid_t kGroupAlsoAUser = 4243;

// As root, in a folder that others may write with the sticky bit (as /tmp), owned by root: a
// link, a file or a FIFO of another user is refused with Permission denied, whatever the
// machine's fs.protected_* settings, and nothing anywhere changes (the file the link names
// keeps its bytes, no temporary is left); the link of the folder's owner or our own, another
// user's link elsewhere, and another user's file in a sticky folder they own are followed or
// replaced as ever.
TEST(PngWriterTest, AnotherUsersEntryInAStickyFolderOthersMayWriteIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's links and files: not run";
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    // As the rows see it: "sticky" is root's and sticky, "theirs" the other user's and
    // sticky, "open" writable by all without the sticky bit, "keep/secret.png" root's, 0600.
    const auto other = [](const std::string& path) {
        ASSERT_EQ(fchownat(AT_FDCWD, path.c_str(), kOtherUser, kOtherUser, AT_SYMLINK_NOFOLLOW), 0)
            << path;
    };
    const auto link = [](const std::string& text, const std::string& path) {
        ASSERT_EQ(symlink(text.c_str(), path.c_str()), 0) << path;
    };
    struct Row {
        const char* what;
        std::function<void(const std::string& dir)> make;
        const char* name;    // the path written, in the row's folder
        const char* landed;  // the file that holds the PNG afterwards; null: refused
        // The path is given from /proc/self/root, a link of /proc that only the system
        // follows, to a folder that the rest of the path goes on from.
        bool throughProc = false;
    };
    const Row rows[] = {
        {"another user's link in a sticky folder",
         [&](const std::string& dir) {
             link(dir + "/keep/secret.png", dir + "/sticky/shot.png");
             other(dir + "/sticky/shot.png");
         },
         "sticky/shot.png", nullptr},
        {"another user's link in a sticky folder, the path through /proc/self/root",
         [&](const std::string& dir) {
             link(dir + "/keep/secret.png", dir + "/sticky/shot.png");
             other(dir + "/sticky/shot.png");
         },
         "sticky/shot.png", nullptr, true},
        {"another user's file in a sticky folder, the path through /proc/self/root",
         [&](const std::string& dir) {
             WriteFileBytes(dir + "/sticky/shot.png", EarlierBytes());
             ASSERT_EQ(chmod((dir + "/sticky/shot.png").c_str(), 0666), 0);
             other(dir + "/sticky/shot.png");
         },
         "sticky/shot.png", nullptr, true},
        {"our own link in a sticky folder, the path through /proc/self/root",
         [&](const std::string& dir) { link("../keep/secret.png", dir + "/sticky/shot.png"); },
         "sticky/shot.png", "keep/secret.png", true},
        {"another user's relative link in a sticky folder, to a file not there yet",
         [&](const std::string& dir) {
             link("../keep/new.png", dir + "/sticky/shot.png");
             other(dir + "/sticky/shot.png");
         },
         "sticky/shot.png", nullptr},
        {"another user's file in a sticky folder",
         [&](const std::string& dir) {
             WriteFileBytes(dir + "/sticky/shot.png", EarlierBytes());
             ASSERT_EQ(chmod((dir + "/sticky/shot.png").c_str(), 0666), 0);
             other(dir + "/sticky/shot.png");
         },
         "sticky/shot.png", nullptr},
        {"another user's FIFO in a sticky folder",
         [&](const std::string& dir) {
             ASSERT_EQ(mkfifo((dir + "/sticky/shot.png").c_str(), 0666), 0);
             other(dir + "/sticky/shot.png");
         },
         "sticky/shot.png", nullptr},
        {"another user's link to a folder, a folder of the path",
         [&](const std::string& dir) {
             link(dir + "/keep", dir + "/sticky/shots");
             other(dir + "/sticky/shots");
         },
         "sticky/shots/secret.png", nullptr},
        {"our link elsewhere to another user's link in a sticky folder",
         [&](const std::string& dir) {
             link("../sticky/planted.png", dir + "/open/shot.png");
             link(dir + "/keep/secret.png", dir + "/sticky/planted.png");
             other(dir + "/sticky/planted.png");
         },
         "open/shot.png", nullptr},
        {"our own link in a sticky folder",
         [&](const std::string& dir) { link("../keep/secret.png", dir + "/sticky/shot.png"); },
         "sticky/shot.png", "keep/secret.png"},
        {"our own file in a sticky folder",
         [&](const std::string& dir) { WriteFileBytes(dir + "/sticky/shot.png", EarlierBytes()); },
         "sticky/shot.png", "sticky/shot.png"},
        {"another user's link in a folder that is not sticky",
         [&](const std::string& dir) {
             link(dir + "/keep/secret.png", dir + "/open/shot.png");
             other(dir + "/open/shot.png");
         },
         "open/shot.png", "keep/secret.png"},
        {"the link of the sticky folder's owner",
         [&](const std::string& dir) {
             link("../keep/secret.png", dir + "/theirs/shot.png");
             other(dir + "/theirs/shot.png");
         },
         "theirs/shot.png", "keep/secret.png"},
        {"the link of a user whose number is the sticky folder's group",
         [&](const std::string& dir) {
             link("../keep/secret.png", dir + "/theirs/shot.png");
             ASSERT_EQ(lchown((dir + "/theirs/shot.png").c_str(), kGroupAlsoAUser, kGroupAlsoAUser),
                       0);
         },
         "theirs/shot.png", nullptr},
        {"the file of the sticky folder's owner",
         [&](const std::string& dir) {
             WriteFileBytes(dir + "/theirs/shot.png", EarlierBytes());
             other(dir + "/theirs/shot.png");
         },
         "theirs/shot.png", "theirs/shot.png"},
    };
    const std::vector<uint8_t> small = NoiseBytes(16 * 16 * 3, 11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (const char* sub : {"sticky", "theirs", "open", "keep"})
            ASSERT_EQ(mkdir((dir + "/" + sub).c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir + "/sticky").c_str(), 01777), 0);
        ASSERT_EQ(chmod((dir + "/theirs").c_str(), 01777), 0);
        // Its group's number is a user's too: the rule asks for the folder's owner, not its
        // group.
        ASSERT_EQ(chown((dir + "/theirs").c_str(), kOtherUser, kGroupAlsoAUser), 0);
        ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
        WriteFileBytes(dir + "/keep/secret.png", EarlierBytes());
        ASSERT_EQ(chmod((dir + "/keep/secret.png").c_str(), 0600), 0);
        row.make(dir);
        const std::map<std::string, Entry> before = Snapshot(dir);
        // A FIFO has a reader, so that a write let through would not wait for one; the image
        // is small enough for the pipe to take it whole.
        const std::string path =
            std::string(row.throughProc ? "/proc/self/root" : "") + dir + "/" + row.name;
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        std::string error;
        const bool wrote = WritePngRgb(path, small.data(), 16, 16, &error);
        if (reader >= 0)
            close(reader);
        std::map<std::string, Entry> after = Snapshot(dir);
        if (row.landed == nullptr) {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(error, "cannot be opened for writing (Permission denied)");
            EXPECT_TRUE(after == before);  // byte for byte, and no temporary file anywhere
            continue;
        }
        EXPECT_TRUE(wrote) << error;
        const std::string landed = std::string("/") + row.landed;
        const platform_test::Png png = platform_test::ReadPng(dir + landed);
        EXPECT_TRUE(png.ok);
        EXPECT_EQ(png.rgb, small);
        // The file keeps its owner and bits; nothing else changed.
        ASSERT_EQ(after.count(landed), 1u);
        std::map<std::string, Entry> rest = before;
        EXPECT_EQ(after[landed].mode, rest[landed].mode);
        EXPECT_EQ(after[landed].owner, rest[landed].owner);
        after.erase(landed);
        rest.erase(landed);
        EXPECT_TRUE(after == rest);
    }
}

// The path is walked as the system walks it for a plain open: "." and ".." names, a link to a
// folder on the way, a link's text relative to the link's folder or absolute (with ".." in
// it), 40 links followed and the 41st refused, a loop, a trailing slash, a folder at the path,
// a file where a folder is needed. The PNG lands where fopen's file would be, links left as
// links and nothing else changed; or the write fails with the reason a plain open gives, and
// nothing changes at all.
TEST(PngWriterTest, ThePathIsWalkedAsTheSystemWalksIt) {
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    const auto link = [](const std::string& text, const std::string& path) {
        ASSERT_EQ(symlink(text.c_str(), path.c_str()), 0) << path;
    };
    struct Row {
        std::string name;    // the path written, in the row's folder
        const char* landed;  // the file that holds the PNG afterwards; null: refused
    };
    const Row rows[] = {
        {"a/b/../../c/x.png", "c/x.png"},
        {"./a/./b/x.png", "a/b/x.png"},
        {"to-c/x.png", "c/x.png"},
        {"absolute-c/x.png", "c/x.png"},
        {"a/up-c/x.png", "c/x.png"},
        {"a/b/back/../c/x.png", "c/x.png"},
        {"chain40", "c/x.png"},
        {"chain41", nullptr},
        {"loop", nullptr},
        {"c/x.png/", nullptr},
        {"c", nullptr},
        {"c/", nullptr},
        {"file/x.png", nullptr},
        {"missing/x.png", nullptr},
    };
    const std::vector<uint8_t> small = NoiseBytes(16 * 16 * 3, 13);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = root + "/" + std::to_string(&row - rows);
        for (const char* sub : {"", "/a", "/a/b", "/c"})
            ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
        WriteFileBytes(dir + "/file", EarlierBytes());
        link("c", dir + "/to-c");
        link(dir + "/a/b/../../c", dir + "/absolute-c");
        link("../c", dir + "/a/up-c");
        link("..", dir + "/a/b/back");
        link("c/x.png", dir + "/chain1");
        for (int i = 2; i <= 41; ++i)
            link("chain" + std::to_string(i - 1), dir + "/chain" + std::to_string(i));
        link("loop-back", dir + "/loop");
        link("loop", dir + "/loop-back");
        const std::string path = dir + "/" + row.name;
        std::map<std::string, Entry> before = Snapshot(dir);
        std::string error;
        const bool wrote = WritePngRgb(path, small.data(), 16, 16, &error);
        std::map<std::string, Entry> after = Snapshot(dir);
        if (row.landed == nullptr) {
            EXPECT_FALSE(wrote);
            const int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            const int systemError = errno;
            ASSERT_LT(opened, 0) << "a plain open goes there";
            EXPECT_EQ(error, "cannot be opened for writing (" +
                                 std::string(std::strerror(systemError)) + ")");
            EXPECT_TRUE(after == before);
            continue;
        }
        EXPECT_TRUE(wrote) << error;
        const std::string landed = std::string("/") + row.landed;
        const platform_test::Png png = platform_test::ReadPng(dir + landed);
        EXPECT_TRUE(png.ok);
        EXPECT_EQ(png.rgb, small);
        EXPECT_EQ(before.count(landed), 0u);
        ASSERT_EQ(after.erase(landed), 1u);
        EXPECT_TRUE(after == before);
    }
}

// The temporary file is never open to another user before it carries the earlier file's bits:
// one who opened it then would keep a descriptor that reads the new bytes. The writer is held
// at its own open of the temporary (a fanotify permission event, answered once looked at), the
// file just made: over root's 0600 file its bits are no wider than 0600, and another user may
// not read it. Root alone listens so.
TEST(PngWriterTest, TheTemporaryIsClosedToOthersFromTheStart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to hold the writer at its opens (fanotify): not run";
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const std::string path = root + "/secret.png";
    WriteFileBytes(path, EarlierBytes());
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    struct stat earlier {};
    ASSERT_EQ(stat(path.c_str(), &earlier), 0);
    const int listener = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (listener < 0)
        GTEST_SKIP() << "no fanotify permission events here (" << std::strerror(errno)
                     << "): not run";
    ASSERT_EQ(fanotify_mark(listener, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            root.c_str()),
              0)
        << std::strerror(errno);
    std::fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        alarm(kChildSeconds);
        umask(022);
        std::string error;
        _exit(WritePngRgb(path, NoiseImage().data(), kNoiseSide, kNoiseSide, &error) ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    // Each entry the writer opened that is not the earlier file: its bits, and whether another
    // user may read it (asked without an open, which would wait on this listener).
    std::vector<std::pair<mode_t, bool>> opened;
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = read(listener, buffer, sizeof(buffer));
            const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                struct stat entry {};
                if (event->fd >= 0 && fstat(event->fd, &entry) == 0 && S_ISREG(entry.st_mode) &&
                    entry.st_ino != earlier.st_ino) {
                    const std::string seen = "/proc/self/fd/" + std::to_string(event->fd);
                    std::string name(PATH_MAX, '\0');
                    const ssize_t length = readlink(seen.c_str(), name.data(), name.size());
                    name.resize(length > 0 ? static_cast<size_t>(length) : 0);
                    const bool othersRead =
                        RunAs(&kNobodyAlone, [&] {
                            return std::string(access(name.c_str(), R_OK) == 0 ? "1" : "0");
                        }) == "1";
                    opened.emplace_back(entry.st_mode & 07777, othersRead);
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                EXPECT_EQ(write(listener, &allow, sizeof(allow)), ssize_t(sizeof(allow)));
                if (event->fd >= 0)
                    close(event->fd);
            }
        }
        ended = waitpid(writer, &status, WNOHANG) == writer;
    }
    close(listener);  // lets whatever still waits go
    if (!ended) {
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
    }
    ASSERT_TRUE(ended) << "the writer did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Replaced whole: one temporary was made, and it is the file now.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first & ~mode_t{0600}, 0u) << std::oct << opened[0].first;
    EXPECT_FALSE(opened[0].second) << "another user may read the temporary";
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, earlier.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_EQ(platform_test::ReadPng(path).rgb, NoiseImage());
}

// A close that fails on a descriptor nothing was written through (the earlier file's, or the
// empty file's that held a new path, once the whole PNG was renamed over it) is no failure: the
// whole capture is at the path. One written through, in place, fails with the system's reason.
// The kernel fails that one close (a seccomp filter on the descriptor's number, in a child).
TEST(PngWriterTest, AFailedCloseFailsOnlyAFileWrittenThroughIt) {
#if defined(__x86_64__)
    constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "the seccomp filter here knows x86-64 and AArch64 alone: not run";
    constexpr uint32_t kArchitecture = 0;
#endif
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    struct Row {
        const char* what;
        std::function<void(const std::string& dir)> make;
        std::string reason;  // "" when written
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"over an earlier file",
         [](const std::string& dir) { WriteFileBytes(dir + "/x.png", EarlierBytes()); },
         "",
         {"x.png"}},
        {"a new path", [](const std::string&) {}, "", {"x.png"}},
        {"in place, a file with a second name",
         [](const std::string& dir) {
             WriteFileBytes(dir + "/x.png", EarlierBytes());
             ASSERT_EQ(link((dir + "/x.png").c_str(), (dir + "/second.png").c_str()), 0);
         },
         "cannot be written (Input/output error)",
         {"second.png", "x.png"}},
    };
    const std::vector<uint8_t> small = NoiseBytes(16 * 16 * 3, 19);
    std::vector<uint8_t> png;
    {
        std::string error;
        ASSERT_TRUE(WritePngRgb(root + "/reference.png", small.data(), 16, 16, &error)) << error;
        png = ReadFileBytes(root + "/reference.png");
        ASSERT_EQ(unlink((root + "/reference.png").c_str()), 0);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        row.make(dir);
        const std::string said = RunAs(nullptr, [&] {
            WholeFile file;
            std::string reason;
            if (!WholeFileOpen(&file, dir + "/x.png", &reason))
                return "open: " + reason;
            const uint32_t descriptor = static_cast<uint32_t>(file.descriptor);
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, descriptor, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                return std::string("no seccomp filter");
            WholeFileWrite(&file, png.data(), png.size());
            return WholeFileFinish(&file, &reason) ? std::string() : reason;
        });
        if (said == "no seccomp filter")
            GTEST_SKIP() << "seccomp filters cannot be set here: not run";
        EXPECT_EQ(said, row.reason);
        EXPECT_EQ(FolderNames(dir), row.left);
        const platform_test::Png png = platform_test::ReadPng(dir + "/x.png");
        EXPECT_TRUE(png.ok);
        EXPECT_EQ(png.rgb, small);
    }
}

// A plain open for writing, as fopen(path, "wb") does, and the bytes written: "" when they
// were, otherwise the writer's form of the reason.
std::string PlainWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0)
        return "cannot be opened for writing (" + std::string(std::strerror(errno)) + ")";
    // Written as fwrite writes: on after a short write, until all is written or one fails.
    size_t done = 0;
    ssize_t wrote = 0;
    while (done < bytes.size() &&
           (wrote = write(descriptor, bytes.data() + done, bytes.size() - done)) > 0)
        done += static_cast<size_t>(wrote);
    const int error = errno;
    close(descriptor);
    return done == bytes.size() ? ""
                                : "cannot be written (" + std::string(std::strerror(error)) + ")";
}

// What a row holds open while the path is written (a deleted file, a pipe, a memfd, a running
// program), in the test process, so that the writing child has it at the same number.
struct Held {
    int descriptor = -1;  // read back after the write; -1: nothing held
    bool pipe = false;    // the descriptor is a pipe's read end, `other` its write end
    int other = -1;
    std::unique_ptr<RunningProgram> program;  // ended after the write
};

std::string HeldContent(Held* held) {
    std::string bytes;
    if (held->other >= 0)
        close(held->other);
    char buffer[4096];
    ssize_t n = 0;
    off_t at = 0;
    while (held->descriptor >= 0 &&
           (n = held->pipe ? read(held->descriptor, buffer, sizeof(buffer))
                           : pread(held->descriptor, buffer, sizeof(buffer), at)) > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    if (held->descriptor >= 0)
        close(held->descriptor);
    held->program.reset();
    return bytes;
}

// A setting of /proc/sys for the life of the object, put back when it goes; Set() false where
// it cannot be written (not root, or read-only in a container).
class SystemSetting {
  public:
    SystemSetting() = default;
    ~SystemSetting() {
        if (!earlier_.empty())
            WriteSetting(path_, earlier_);
    }
    SystemSetting(const SystemSetting&) = delete;
    SystemSetting& operator=(const SystemSetting&) = delete;

    bool Set(const std::string& name, const std::string& value) {
        path_ = "/proc/sys/" + name;
        bool opened = false;
        const std::string earlier = ReadWholeFile(path_, &opened);
        if (!opened || earlier.empty() || !WriteSetting(path_, value))
            return false;
        earlier_ = earlier;
        return true;
    }

  private:
    static bool WriteSetting(const std::string& path, const std::string& value) {
        const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool wrote = descriptor >= 0 && write(descriptor, value.data(), value.size()) ==
                                                  static_cast<ssize_t>(value.size());
        if (descriptor >= 0)
            close(descriptor);
        return wrote;
    }

    std::string path_;
    std::string earlier_;
};

// The writer writes exactly where a plain open writes and is refused where it is refused,
// with its reason: each row's fixture is made twice, the PNG written into one by the writer
// and into the other by a plain open, as the same user; the two folders must then be alike
// entry by entry (kind, bits, owner, group, links, bytes, inode flags: a temporary left, an
// owner or group lost, a second name cut off, an entry renamed all differ), and so must what a
// row held open (a deleted file, a pipe, a memfd, a file of one name). A row may mount a small
// file system on each twin (in a mount namespace of its own), set a /proc/sys setting while it
// runs, or write under a file-size limit; where a plain open leaves what the writer must not
// (a file cut by the limit), the row says what the writer leaves instead. Rows run by another
// user, with another user's files, with a file system mounted, a setting changed or
// append-only flags need root.
TEST(PngWriterTest, TheCaptureLandsWhereAPlainOpenWrites) {
    TempFolder folder("korvel-png");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    const UndeletableFlagsCleared flagsCleared(root);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const std::vector<uint8_t> small = NoiseBytes(16 * 16 * 3, 17);
    std::vector<uint8_t> png;
    {
        std::string error;
        ASSERT_TRUE(WritePngRgb(root + "/reference.png", small.data(), 16, 16, &error)) << error;
        png = ReadFileBytes(root + "/reference.png");
        ASSERT_EQ(unlink((root + "/reference.png").c_str()), 0);
    }
    const auto own = [](const std::string& path, uid_t user, gid_t group) {
        ASSERT_EQ(fchownat(AT_FDCWD, path.c_str(), user, group, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    const auto file = [](const std::string& path, mode_t mode) {
        WriteFileBytes(path, EarlierBytes());
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    };
    std::string pastPathMax = "/";
    while (pastPathMax.size() <= PATH_MAX)
        pastPathMax += "./";
    pastPathMax += "x.png";
    struct Row {
        const char* what;
        const Who* who;  // null: the test's own user
        bool needsRoot;
        // Makes the fixture in the twin's folder; the path to write, from that folder ("/x"),
        // or whole when it starts with "/proc" or "/dev".
        std::function<std::string(const std::string& twin, Held* held)> make;
        bool wrote;  // what a plain open does here, said so that a row cannot pass by
                     // both writes failing alike for a reason of the test's own
        bool needsAttributes = false;  // user attributes and ACLs on the test's file system
        bool needsFlags = false;       // inode flags (chattr) on the test's file system
        std::optional<MountedFolder::Kind> mount = std::nullopt;  // on each twin's folder
        const char* setting = nullptr;  // "NAME=VALUE" of /proc/sys while the row runs
        rlim_t fileSizeLimit = 0;       // 0: none
        // The plain open leaves the file cut, the writer must leave the folder as it was.
        bool writerKeepsWhatWas = false;
        // Fills the lower layer of an overlayfs mount (MountedFolder::Kind::Overlay) before it
        // is mounted.
        std::function<void(const std::string& lower)> lower = nullptr;
        // Inode flags the row gives a file beyond no-dump and no-access-time, which the test's
        // file system may not keep (ext4 keeps them; tmpfs neither).
        unsigned moreFlags = 0;
    };
    const auto flags = [](const std::string& path, unsigned add) {
        EXPECT_TRUE(FlagsChange(path, add, 0)) << path << ": " << std::strerror(errno);
    };
    // An access ACL that lets another user write: the owner rw, kUserB rw, the group r, the
    // mask rw, others r (the system's form: a version, then tag, permissions and id).
    std::string acl;
    const auto aclWord = [&acl](uint32_t value, size_t size) {
        for (size_t i = 0; i < size; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    aclWord(2, 4);
    const struct {
        uint16_t tag;
        uint16_t permissions;
        uint32_t id;
    } aclEntries[] = {
        {0x01, 6, ~0u}, {0x02, 6, kUserB}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
    for (const auto& entry : aclEntries) {
        aclWord(entry.tag, 2);
        aclWord(entry.permissions, 2);
        aclWord(entry.id, 4);
    }
    const auto attribute = [](const std::string& path, const char* name, const std::string& value) {
        EXPECT_EQ(setxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
            << name << " on " << path << ": " << std::strerror(errno);
    };
    const Row rows[] = {
        {"a new path", nullptr, false, [](const std::string&, Held*) { return std::string("/x"); },
         true},
        {"an earlier file of ours", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0640);
             return std::string("/x");
         },
         true},
        {"a deleted file held open, by /proc/self/fd", nullptr, false,
         [](const std::string& twin, Held* held) {
             held->descriptor = open((twin + "/x").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             EXPECT_EQ(write(held->descriptor, "before", 6), 6);
             EXPECT_EQ(unlink((twin + "/x").c_str()), 0);
             return "/proc/self/fd/" + std::to_string(held->descriptor);
         },
         true},
        {"a memfd, by /dev/fd", nullptr, false,
         [](const std::string&, Held* held) {
             held->descriptor = memfd_create("korvel capture", 0);
             EXPECT_EQ(write(held->descriptor, "before", 6), 6);
             return "/dev/fd/" + std::to_string(held->descriptor);
         },
         true},
        {"a pipe, by /dev/fd", nullptr, false,
         [](const std::string&, Held* held) {
             int ends[2];
             EXPECT_EQ(pipe(ends), 0);
             held->descriptor = ends[0];
             held->other = ends[1];
             held->pipe = true;
             return "/dev/fd/" + std::to_string(ends[1]);
         },
         true},
        {"a running program", nullptr, false,
         [](const std::string& twin, Held* held) {
             held->program = std::make_unique<RunningProgram>(twin + "/x");
             EXPECT_GT(held->program->Pid(), 0) << "a copy of sleep cannot run in " << twin;
             return std::string("/x");
         },
         false},
        {"a second name", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             EXPECT_EQ(link((twin + "/x").c_str(), (twin + "/second").c_str()), 0);
             return std::string("/x");
         },
         true},
        {"a path longer than PATH_MAX", nullptr, false,
         [&](const std::string&, Held*) { return pastPathMax; }, false},
        {"a/. over a file", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/a", 0644);
             return std::string("/a/.");
         },
         false},
        {"a/. over a FIFO", nullptr, false,
         [](const std::string& twin, Held*) {
             EXPECT_EQ(mkfifo((twin + "/a").c_str(), 0644), 0);
             return std::string("/a/.");
         },
         false},
        {"a/. over nothing", nullptr, false,
         [](const std::string&, Held*) { return std::string("/a/."); }, false},
        {"a link to a/.", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/a", 0644);
             EXPECT_EQ(symlink("a/.", (twin + "/l").c_str()), 0);
             return std::string("/l");
         },
         false},
        {"a trailing slash over a file", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/a", 0644);
             return std::string("/a/");
         },
         false},
        {"a trailing slash over nothing", nullptr, false,
         [](const std::string&, Held*) { return std::string("/a/"); }, false},
        {"another user's file of a group we are in", &kUserAInShared, true,
         [&](const std::string& twin, Held*) {
             own(twin, 0, kShared);
             EXPECT_EQ(chmod(twin.c_str(), 0775), 0);
             file(twin + "/x", 0660);
             own(twin + "/x", kUserB, kShared);
             return std::string("/x");
         },
         true},
        {"the folder owner's file in their sticky folder", &kUserAAlone, true,
         [&](const std::string& twin, Held*) {
             own(twin, kUserB, kUserB);
             EXPECT_EQ(chmod(twin.c_str(), 01777), 0);
             file(twin + "/x", 0666);
             own(twin + "/x", kUserB, kUserB);
             return std::string("/x");
         },
         true},
        {"our file in a folder we may not write", &kUserAAlone, true,
         [&](const std::string& twin, Held*) {
             own(twin, kUserA, kUserA);
             file(twin + "/x", 0644);
             own(twin + "/x", kUserA, kUserA);
             EXPECT_EQ(chmod(twin.c_str(), 0555), 0);
             return std::string("/x");
         },
         true},
        {"a file with an extended attribute of its own", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             attribute(twin + "/x", "user.korvel.note", "kept");
             return std::string("/x");
         },
         true, true},
        {"a file whose ACL lets another user write", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0664);
             attribute(twin + "/x", "system.posix_acl_access", acl);
             return std::string("/x");
         },
         true, true},
        {"root's file in a set-group-ID folder of another group", nullptr, true,
         [&](const std::string& twin, Held*) {
             own(twin, 0, kForeign);
             EXPECT_EQ(chmod(twin.c_str(), 02775), 0);
             file(twin + "/x", 0644);
             own(twin + "/x", 0, 0);
             return std::string("/x");
         },
         true},
        {"our file in a set-group-ID folder of a group not ours", &kUserAAlone, true,
         [&](const std::string& twin, Held*) {
             own(twin, 0, kForeign);
             EXPECT_EQ(chmod(twin.c_str(), 02777), 0);
             file(twin + "/x", 0660);
             own(twin + "/x", kUserA, kUserA);
             return std::string("/x");
         },
         true},
        // A disk with room for what the file grows by but not for a second copy: a plain open
        // truncates first and fits.
        {"a full disk, over a larger earlier file", nullptr, true,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             std::vector<uint8_t> fill(4096, 0);
             const int filler =
                 open((twin + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             while (filler >= 0 && write(filler, fill.data(), fill.size()) > 0) {
             }
             EXPECT_EQ(errno, ENOSPC) << "the small disk was not filled";
             if (filler >= 0)
                 close(filler);
             return std::string("/x");
         },
         true, false, false, MountedFolder::Kind::SmallTmpfs},
        // A plain open writes up to the limit and leaves the file cut; the writer refuses the
        // write before a byte (the file, longer than the PNG, needs no more room: reserving
        // it does not meet the limit).
        {"a file-size limit below the PNG, in place over a larger file", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             EXPECT_EQ(link((twin + "/x").c_str(), (twin + "/second").c_str()), 0);
             return std::string("/x");
         },
         false, false, false, std::nullopt, nullptr, 100, true},
        {"an earlier file in an append-only folder", nullptr, true,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             flags(twin, FS_APPEND_FL);
             return std::string("/x");
         },
         true, false, true},
        {"a new path in an append-only folder", nullptr, true,
         [&](const std::string& twin, Held*) {
             flags(twin, FS_APPEND_FL);
             return std::string("/x");
         },
         true, false, true},
        // Such a folder's flags are asked of its attributes where it cannot be opened for
        // reading.
        {"our file in an append-only folder we may not read", &kUserAAlone, true,
         [&](const std::string& twin, Held*) {
             own(twin, kUserA, kUserA);
             file(twin + "/x", 0644);
             own(twin + "/x", kUserA, kUserA);
             EXPECT_EQ(chmod(twin.c_str(), 0300), 0);
             flags(twin, FS_APPEND_FL);
             return std::string("/x");
         },
         true, false, true},
        {"a file with inode flags of its own (no dump, no access time)", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             flags(twin + "/x", FS_NODUMP_FL | FS_NOATIME_FL);
             return std::string("/x");
         },
         true, false, true},
        // fs.protected_regular=2: another user's file in a sticky folder its group may write is
        // refused to an open that may create, root's included.
        {"another user's file in a group-writable sticky folder, protected_regular=2", nullptr,
         true,
         [&](const std::string& twin, Held*) {
             own(twin, kUserA, kShared);
             EXPECT_EQ(chmod(twin.c_str(), 01770), 0);
             file(twin + "/x", 0666);
             own(twin + "/x", kUserB, kShared);
             return std::string("/x");
         },
         false, false, false, std::nullopt, "fs/protected_regular=2"},
        {"another user's FIFO in a group-writable sticky folder, protected_fifos=2", nullptr, true,
         [&](const std::string& twin, Held* held) {
             own(twin, kUserA, kShared);
             EXPECT_EQ(chmod(twin.c_str(), 01770), 0);
             EXPECT_EQ(mkfifo((twin + "/x").c_str(), 0666), 0);
             own(twin + "/x", kUserB, kShared);
             // A reader, so that a write let through does not wait for one.
             held->descriptor = open((twin + "/x").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             held->pipe = true;
             return std::string("/x");
         },
         false, false, false, std::nullopt, "fs/protected_fifos=2"},
        // An open that may create stops at a last name followed by a slash, before it looks
        // the name up: Is a directory, whatever is there.
        {"a link whose text ends in a slash, to a file", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/a", 0644);
             EXPECT_EQ(symlink("a/", (twin + "/l").c_str()), 0);
             return std::string("/l");
         },
         false},
        {"a link to itself and a slash", nullptr, false,
         [](const std::string& twin, Held*) {
             EXPECT_EQ(symlink("a/", (twin + "/a").c_str()), 0);
             return std::string("/a");
         },
         false},
        {"another user's link, named with a trailing slash, in a sticky folder others may write",
         nullptr, true,
         [&](const std::string& twin, Held*) {
             EXPECT_EQ(chmod(twin.c_str(), 01777), 0);
             file(twin + "/target", 0644);
             EXPECT_EQ(symlink("target", (twin + "/a").c_str()), 0);
             own(twin + "/a", kUserB, kUserB);
             return std::string("/a/");
         },
         false},
        // The holder of a descriptor on the file must see the new bytes, as a plain open
        // through /dev/fd writes them into that very file.
        {"a file of one name held open, by /dev/fd", nullptr, false,
         [](const std::string& twin, Held* held) {
             held->descriptor = open((twin + "/x").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(write(held->descriptor, "before", 6), 6);
             return "/dev/fd/" + std::to_string(held->descriptor);
         },
         true},
        // exFAT ignores case: a plain open keeps the stored name.
        {"an earlier file on exFAT, named in other case", nullptr, true,
         [&](const std::string& twin, Held*) {
             WriteFileBytes(twin + "/shot.png", EarlierBytes());
             return std::string("/SHOT.PNG");
         },
         true, false, false, MountedFolder::Kind::Exfat},
        // Besides no-dump and no-access-time: a rename would drop the synchronous flag too,
        // and the compression one (which no extended flag mirrors; ext4 keeps it).
        {"a file with the synchronous-writes inode flag", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             flags(twin + "/x", FS_SYNC_FL);
             return std::string("/x");
         },
         true, false, true, std::nullopt, nullptr, 0, false, nullptr, FS_SYNC_FL},
        {"a file with the compression inode flag", nullptr, false,
         [&](const std::string& twin, Held*) {
             file(twin + "/x", 0644);
             flags(twin + "/x", FS_COMPR_FL);
             return std::string("/x");
         },
         true, false, true, std::nullopt, nullptr, 0, false, nullptr, FS_COMPR_FL},
        // A plain open through /proc/self/root writes into the very file (whoever holds it
        // open sees the new bytes): no rename through /proc.
        {"an earlier file held open, by /proc/self/root", nullptr, false,
         [&](const std::string& twin, Held* held) {
             file(twin + "/x", 0644);
             held->descriptor = open((twin + "/x").c_str(), O_RDONLY | O_CLOEXEC);
             return "/proc/self/root" + twin + "/x";
         },
         true},
        // XFS keeps a project ID (project quotas count the file under it) and extent-size
        // hints on the file, which a plain open keeps and a new file would not carry.
        {"an earlier file on XFS with a project ID and extent-size hints", nullptr, true,
         [&](const std::string& twin, Held*) {
             const std::string path = twin + "/x";
             const int made = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
             fsxattr hints{};
             EXPECT_EQ(ioctl(made, FS_IOC_FSGETXATTR, &hints), 0) << std::strerror(errno);
             hints.fsx_xflags |= FS_XFLAG_EXTSIZE | FS_XFLAG_COWEXTSIZE;
             hints.fsx_extsize = 1 << 20;
             hints.fsx_cowextsize = 1 << 20;
             hints.fsx_projid = 42;
             EXPECT_EQ(ioctl(made, FS_IOC_FSSETXATTR, &hints), 0) << std::strerror(errno);
             close(made);
             WriteFileBytes(path, EarlierBytes());
             return std::string("/x");
         },
         true, false, false, MountedFolder::Kind::Xfs},
        // An open for writing that keeps a lower layer's file copies it up whole (3 MiB into
        // an upper layer with 2 MiB free: No space left on device); a plain open truncates it
        // and copies no byte.
        {"a lower layer's file larger than the upper layer's room, on overlayfs", nullptr, true,
         [](const std::string&, Held*) { return std::string("/big.png"); }, true, false, false,
         MountedFolder::Kind::Overlay, nullptr, 0, false,
         [](const std::string& lower) {
             ASSERT_EQ(mkdir(lower.c_str(), 0755), 0);
             WriteFileBytes(lower + "/big.png", NoiseBytes(3 << 20, 23));
         }},
    };
    const bool asRoot = geteuid() == 0;
    // tmpfs kept no user attributes before Linux 6.6, nor ACLs without its option.
    const bool attributesKept = [&] {
        const std::string probe = root + "/probe";
        WriteFileBytes(probe, EarlierBytes());
        const bool kept =
            setxattr(probe.c_str(), "user.korvel.probe", "1", 1, 0) == 0 &&
            setxattr(probe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        unlink(probe.c_str());
        return kept;
    }();
    // The flags the rows give, where the file system keeps them: owners give a file theirs,
    // root alone makes a folder append-only.
    const bool flagsKept = [&] {
        const std::string probe = root + "/probe";
        WriteFileBytes(probe, EarlierBytes());
        const bool kept = FlagsChange(probe, FS_NODUMP_FL | FS_NOATIME_FL, 0);
        unlink(probe.c_str());
        const std::string folderProbe = root + "/probe-folder";
        const bool appendKept = mkdir(folderProbe.c_str(), 0755) == 0 &&
                                FlagsChange(folderProbe, FS_APPEND_FL, 0) &&
                                FlagsChange(folderProbe, 0, FS_APPEND_FL);
        rmdir(folderProbe.c_str());
        return kept && (appendKept || !asRoot);
    }();
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && !asRoot) {
            skipped.push_back(std::string(row.what) + ": needs root");
            continue;
        }
        const bool moreFlagsKept = [&] {
            if (row.moreFlags == 0)
                return true;
            const std::string probe = root + "/probe";
            WriteFileBytes(probe, EarlierBytes());
            const bool kept =
                FlagsChange(probe, row.moreFlags, 0) && FlagsChange(probe, 0, row.moreFlags);
            unlink(probe.c_str());
            return kept;
        }();
        if ((row.needsAttributes && !attributesKept) ||
            (row.needsFlags && (!flagsKept || !moreFlagsKept))) {
            skipped.push_back(std::string(row.what) + ": the test's file system keeps no " +
                              (row.needsFlags ? "inode flags" : "user attributes and ACLs"));
            continue;
        }
        SystemSetting setting;
        if (row.setting != nullptr) {
            const std::string named = row.setting;
            const size_t equals = named.find('=');
            if (!setting.Set(named.substr(0, equals), named.substr(equals + 1))) {
                skipped.push_back(std::string(row.what) + ": /proc/sys cannot be written");
                continue;
            }
        }
        const std::string dir = root + "/" + std::to_string(&row - rows);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::string said[2];
        std::map<std::string, Entry> before;
        std::map<std::string, Entry> left[2];
        std::string heldBytes[2];
        std::string unmounted;
        for (int twin = 0; twin < 2 && unmounted.empty(); ++twin) {
            const std::string at = dir + (twin == 0 ? "/writer" : "/plain");
            ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
            std::unique_ptr<MountedFolder> mounted;
            std::string view = at;  // where this process sees it
            if (row.lower)
                row.lower(at + ".lower");
            if (row.mount) {
                mounted = std::make_unique<MountedFolder>(*row.mount, at);
                if (!mounted->Ready()) {
                    unmounted = mounted->Why();
                    break;
                }
                view = mounted->View();
            }
            Held held;
            std::string path = row.make(view, &held);
            if (!path.starts_with("/proc/") && !path.starts_with("/dev/"))
                path = at + path;
            if (twin == 0)
                before = Snapshot(view);
            said[twin] = RunAs(
                row.who,
                [&] {
                    if (row.fileSizeLimit != 0) {
                        rlimit limit{};
                        getrlimit(RLIMIT_FSIZE, &limit);
                        limit.rlim_cur = row.fileSizeLimit;
                        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                            return std::string("no file-size limit");
                    }
                    if (twin == 1)
                        return PlainWrite(path, png);
                    const int descriptors = OpenDescriptorCount();
                    std::string error;
                    const bool wrote = WritePngRgb(path, small.data(), 16, 16, &error);
                    const int left = OpenDescriptorCount() - descriptors;
                    if (left != 0)
                        return error + " (" + std::to_string(left) + " descriptors left open)";
                    return wrote ? std::string() : error;
                },
                mounted.get());
            heldBytes[twin] = HeldContent(&held);
            UndeletableFlagsCleared::Clear(view);
            chmod(view.c_str(), 0755);
            left[twin] = Snapshot(view);
        }
        if (!unmounted.empty()) {
            skipped.push_back(std::string(row.what) + ": " + unmounted);
            continue;
        }
        EXPECT_EQ(said[0], said[1]);
        EXPECT_EQ(said[1].empty(), row.wrote) << said[1];
        const std::map<std::string, Entry>& expected = row.writerKeepsWhatWas ? before : left[1];
        EXPECT_TRUE(left[0] == expected) << "the folders differ after the write";
        for (const auto& [name, entry] : left[0]) {
            const auto other = expected.find(name);
            EXPECT_TRUE(other != expected.end() && other->second == entry) << name;
        }
        for (const auto& [name, entry] : expected) {
            EXPECT_EQ(left[0].count(name), 1u) << name << " is missing";
        }
        if (row.writerKeepsWhatWas) {
            EXPECT_FALSE(left[1] == before) << "the plain open left the file as it was too";
        }
        EXPECT_EQ(heldBytes[0], heldBytes[1]);
        if (!heldBytes[1].empty() && row.wrote) {
            EXPECT_EQ(heldBytes[1], std::string(png.begin(), png.end()));
        }
    }
    if (!skipped.empty()) {
        std::string rows;
        for (const std::string& row : skipped)
            rows += "\n  " + row;
        GTEST_SKIP() << skipped.size() << " rows not run:" << rows;
    }
}

}  // namespace
