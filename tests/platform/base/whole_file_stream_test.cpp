// The engine's and the application's files as C stdio streams over the capture writer: which
// modes it takes, a stream's bytes held in memory (seeks, overwrites, reads) until its close
// puts them at the path whole, a stream given up, and a failure's reason with the earlier file
// left as it was. The writer's own rules are tested by its fault tables.
#include "platform/base/whole_file_stream.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_files.h"

namespace {

TEST(WholeFileStreamTest, ModesThatWriteFromTheStartAreTheWritersAndNoOthers) {
    for (const char* mode : {"w", "wb", "wt", "w+", "wb+", "w+b", "w+t", "wbe", "wbc", "wbm"}) {
        EXPECT_TRUE(WholeFileStreamTakes(mode)) << mode;
    }
    // Reading, appending, updating in place, an exclusive create (no earlier file to keep), a
    // coded character set, and what is no mode.
    for (const char* mode :
         {"r", "rb", "r+", "a", "ab", "a+", "wx", "wbx", "w,ccs=UTF-8", "", "W", "bw", "w w"}) {
        EXPECT_FALSE(WholeFileStreamTakes(mode)) << mode;
    }
    EXPECT_FALSE(WholeFileStreamTakes(nullptr));

    // What each does before its close: "wb" holds its bytes, "ab" writes them at its flush.
    TempFolder folder;
    for (const char* mode : {"wb", "ab"}) {
        SCOPED_TRACE(mode);
        const std::string path = folder.Path(std::string("f") + mode[0]);
        WriteWholeFile(path, "earlier");
        std::FILE* file = WholeFileStreamOpen(path.c_str(), mode);
        ASSERT_NE(file, nullptr) << std::strerror(errno);
        EXPECT_GE(std::fputs("new", file), 0);
        EXPECT_EQ(std::fflush(file), 0);
        EXPECT_EQ(ReadWholeFile(path), mode[0] == 'w' ? "earlier" : "earliernew");
        EXPECT_EQ(std::fclose(file), 0);
        EXPECT_EQ(ReadWholeFile(path), mode[0] == 'w' ? "new" : "earliernew");
    }
}

// A writer that seeks back to patch a size, writes past the end and, with '+', reads what it
// wrote: all in memory, the path holding the earlier file until the close, then the whole new
// one and nothing beside it.
TEST(WholeFileStreamTest, SeeksOverwritesAndReadsWorkInMemoryUntilTheClose) {
    TempFolder folder;
    const std::string path = folder.Path("f.bin");
    WriteWholeFile(path, "the earlier file");
    std::FILE* file = WholeFileStreamOpen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    ASSERT_EQ(std::fwrite("0123456789", 1, 10, file), 10u);
    ASSERT_EQ(std::fseek(file, 2, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("ab", 1, 2, file), 2u);
    EXPECT_EQ(std::ftell(file), 4);
    ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(file), 10);
    ASSERT_EQ(std::fseek(file, 3, SEEK_CUR), 0);  // past the end: a gap of zeros
    ASSERT_EQ(std::fwrite("z", 1, 1, file), 1u);
    EXPECT_NE(std::fseek(file, -20, SEEK_CUR), 0);  // before the start
    ASSERT_EQ(std::fseek(file, 1, SEEK_SET), 0);
    char read[20] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof(read), file), 13u);
    EXPECT_TRUE(std::feof(file));
    const std::string expected("01ab456789\0\0\0z", 14);
    EXPECT_EQ(std::string(read, 13), expected.substr(1));
    EXPECT_EQ(ReadWholeFile(path), "the earlier file");
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(WholeFileStreamWords(), "");
    EXPECT_EQ(ReadWholeFile(path), expected);
    EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"f.bin"});

    // Without '+', a read is refused.
    file = WholeFileStreamOpen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(read, 1, 1, file), 0u);
    EXPECT_TRUE(std::ferror(file));
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(ReadWholeFile(path), "");
}

// A stream given up puts nothing at its path, two open at once alike, each as its own close
// says: the earlier file stays, and a new path's empty file goes. A stream of fopen's own is
// not the writer's to give up.
TEST(WholeFileStreamTest, AStreamGivenUpLeavesThePathAsItWas) {
    TempFolder folder;
    WriteWholeFile(folder.Path("earlier"), "kept");
    std::FILE* kept = WholeFileStreamOpen(folder.Path("earlier").c_str(), "wb");
    std::FILE* gone = WholeFileStreamOpen(folder.Path("new").c_str(), "wb");
    std::FILE* written = WholeFileStreamOpen(folder.Path("written").c_str(), "wb");
    ASSERT_TRUE(kept != nullptr && gone != nullptr && written != nullptr);
    for (std::FILE* file : {kept, gone, written})
        EXPECT_GE(std::fputs("bytes", file), 0);
    EXPECT_TRUE(WholeFileStreamGiveUp(kept));
    EXPECT_TRUE(WholeFileStreamGiveUp(gone));
    EXPECT_EQ(std::fclose(gone), 0);
    EXPECT_EQ(std::fclose(written), 0);
    EXPECT_EQ(std::fclose(kept), 0);
    EXPECT_EQ(ReadWholeFile(folder.Path("earlier")), "kept");
    EXPECT_EQ(ReadWholeFile(folder.Path("written")), "bytes");
    EXPECT_EQ(FolderNames(folder.Root().string()),
              (std::vector<std::string>{"earlier", "written"}));

    std::FILE* appended = WholeFileStreamOpen(folder.Path("earlier").c_str(), "ab");
    ASSERT_NE(appended, nullptr);
    EXPECT_FALSE(WholeFileStreamGiveUp(appended));
    EXPECT_EQ(std::fclose(appended), 0);
}

// A failure says the system's reason, in errno and in the writer's words: at the open, nothing
// made; at the close (past a file-size limit, in a child that ignores SIGXFSZ as our programs
// do), the earlier file as it was and nothing beside it.
TEST(WholeFileStreamTest, AFailureSaysTheSystemsReasonAndLeavesTheEarlierFile) {
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("folder").c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(WholeFileStreamOpen(folder.Path("folder").c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(WholeFileStreamWords(), "cannot be opened for writing (Is a directory)");

    const std::string path = folder.Path("f");
    WriteWholeFile(path, "earlier");
    const pid_t child = fork();
    if (child == 0) {
        WholeFileIgnoreSignals();
        const rlimit limit{100, 100};
        std::FILE* file = setrlimit(RLIMIT_FSIZE, &limit) == 0
                              ? WholeFileStreamOpen(path.c_str(), "wb")
                              : nullptr;
        if (file == nullptr)
            _exit(2);
        const std::string bytes(101, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        errno = 0;
        const bool failed = std::fclose(file) != 0 && errno == EFBIG &&
                            WholeFileStreamWords() == "cannot be written (File too large)";
        _exit(failed ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the close did not fail with File too large";
    EXPECT_EQ(ReadWholeFile(path), "earlier");
    EXPECT_EQ(FolderNames(folder.Root().string()), (std::vector<std::string>{"f", "folder"}));
}

// A writer's stream holds no descriptor: fileno refuses it (-1, EBADF), and so does freopen (null,
// EBADF, with a path or none), the stream left open as it was, its bytes put at its path at its
// close; a stream of fopen's own is reopened as before. Run in a child: the C library's freopen
// ended the process (SIGSEGV with a path, an assertion without).
TEST(WholeFileStreamTest, FilenoAndFreopenRefuseAWritersStream) {
    TempFolder folder;
    const std::string path = folder.Path("f");
    const std::string other = folder.Path("other");
    WriteWholeFile(path, "earlier");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::FILE* file = WholeFileStreamOpen(path.c_str(), "w+");
        if (file == nullptr || std::fputs("new ", file) < 0)
            _exit(2);
        errno = 0;
        if (fileno(file) != -1 || errno != EBADF)
            _exit(3);
        for (const char* to : {other.c_str(), static_cast<const char*>(nullptr)}) {
            errno = 0;
            if (std::freopen(to, "w", file) != nullptr || errno != EBADF)
                _exit(4);
        }
        if (std::fputs("bytes", file) < 0 || std::fclose(file) != 0)
            _exit(5);
        std::FILE* plain = std::fopen(other.c_str(), "w");
        if (plain == nullptr)
            _exit(6);
        plain = std::freopen(nullptr, "a", plain);
        _exit(plain != nullptr && std::fputs("reopened", plain) >= 0 && std::fclose(plain) == 0
                  ? 0
                  : 7);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child)";
    EXPECT_EQ(ReadWholeFile(path), "new bytes");
    EXPECT_EQ(ReadWholeFile(other), "reopened");
}

// ---- Saves of one path at once ------------------------------------------------------------

// One end of a pipe, a byte at a time, for a child's steps.
char Await(int from) {
    char byte = 0;
    return read(from, &byte, 1) == 1 ? byte : '?';
}

void Say(int to, char byte) {
    if (write(to, &byte, 1) != 1)
        _exit(120);
}

// Two saves of one path open at once, in one process or two, over an earlier file or at a new
// path, closed in either order: both closes say done, and the path holds the bytes of the later
// close, nothing beside it (the last close wins, as with any save by rename). The
// first close's rename left the file the later one had opened with no name, and the later close
// wrote its bytes into it, in place, where no path reaches them, and said done; at a new path it
// failed (Stale file handle).
TEST(WholeFileStreamTest, OfTwoSavesOfOnePathTheLaterCloseLeavesItsBytes) {
    for (const bool earlier : {true, false}) {
        for (const bool firstClosesFirst : {true, false}) {
            for (const bool twoProcesses : {false, true}) {
                SCOPED_TRACE(std::string(earlier ? "over an earlier file" : "at a new path") +
                             (firstClosesFirst ? ", the first opened closed first"
                                               : ", the first opened closed last") +
                             (twoProcesses ? ", in two processes" : ", in one process"));
                TempFolder folder;
                const std::string path = folder.Path("save.txt");
                if (earlier)
                    WriteWholeFile(path, "EARLIER");
                std::FILE* first = WholeFileStreamOpen(path.c_str(), "w");
                ASSERT_NE(first, nullptr) << std::strerror(errno);
                EXPECT_GE(std::fputs("FIRST", first), 0);
                int closedFirst = -1, closedSecond = -1;
                if (!twoProcesses) {
                    std::FILE* second = WholeFileStreamOpen(path.c_str(), "w");
                    ASSERT_NE(second, nullptr) << std::strerror(errno);
                    EXPECT_GE(std::fputs("SECOND", second), 0);
                    if (firstClosesFirst) {
                        closedFirst = std::fclose(first);
                        closedSecond = std::fclose(second);
                    } else {
                        closedSecond = std::fclose(second);
                        closedFirst = std::fclose(first);
                    }
                } else {
                    int toChild[2], fromChild[2];
                    ASSERT_EQ(pipe(toChild), 0);
                    ASSERT_EQ(pipe(fromChild), 0);
                    std::fflush(nullptr);
                    const pid_t child = fork();
                    if (child == 0) {
                        // The second save, opened while the first is, closed when told.
                        alarm(20);
                        std::FILE* second = WholeFileStreamOpen(path.c_str(), "w");
                        Say(fromChild[1],
                            second != nullptr && std::fputs("SECOND", second) >= 0 ? 'k' : 'x');
                        if (Await(toChild[0]) == 'c')
                            Say(fromChild[1],
                                second != nullptr && std::fclose(second) == 0 ? '0' : '1');
                        _exit(0);
                    }
                    ASSERT_GT(child, 0);
                    EXPECT_EQ(Await(fromChild[0]), 'k');
                    if (firstClosesFirst)
                        closedFirst = std::fclose(first);
                    Say(toChild[1], 'c');
                    closedSecond = Await(fromChild[0]) == '0' ? 0 : -1;
                    if (!firstClosesFirst)
                        closedFirst = std::fclose(first);
                    int status = 0;
                    EXPECT_EQ(waitpid(child, &status, 0), child);
                    for (const int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
                        close(end);
                }
                EXPECT_EQ(closedFirst, 0);
                EXPECT_EQ(closedSecond, 0);
                EXPECT_EQ(ReadWholeFile(path), firstClosesFirst ? "SECOND" : "FIRST");
                EXPECT_EQ(FolderNames(folder.Root().string()),
                          std::vector<std::string>{"save.txt"});
            }
        }
    }
}

// A save over an earlier file that someone removed, or moved to another name, after its open:
// the close puts its bytes at the path, a new file, and the file moved keeps its own bytes.
TEST(WholeFileStreamTest, ASaveWhoseEarlierFileWasRemovedOrMovedLeavesItsBytesAtThePath) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "removed");
        TempFolder folder;
        const std::string path = folder.Path("save.txt");
        WriteWholeFile(path, "EARLIER");
        std::FILE* save = WholeFileStreamOpen(path.c_str(), "w");
        ASSERT_NE(save, nullptr) << std::strerror(errno);
        EXPECT_GE(std::fputs("MINE", save), 0);
        if (moved)
            ASSERT_EQ(rename(path.c_str(), folder.Path("moved.txt").c_str()), 0);
        else
            ASSERT_EQ(unlink(path.c_str()), 0);
        EXPECT_EQ(std::fclose(save), 0) << WholeFileStreamWords();
        EXPECT_EQ(ReadWholeFile(path), "MINE");
        if (moved) {
            EXPECT_EQ(ReadWholeFile(folder.Path("moved.txt")), "EARLIER");
        }
        const std::vector<std::string> names =
            moved ? std::vector<std::string>{"moved.txt", "save.txt"}
                  : std::vector<std::string>{"save.txt"};
        EXPECT_EQ(FolderNames(folder.Root().string()), names);
    }
}

// Another save's rename over the path at the moment the writer asks the system for the name of
// what it opened (/proc/self/fd/N), after its close has looked at the path: armed by a test,
// once; every other call goes to the C library's.
std::string replaceAtNextLook;  // the path; its replacement is PATH.other

}  // namespace

extern "C" ssize_t readlinkat(int folder, const char* name, char* text, size_t size) {
    using Call = ssize_t (*)(int, const char*, char*, size_t);
    static const Call library = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "readlinkat"));
    if (!replaceAtNextLook.empty() && std::strncmp(name, "/proc/self/fd/", 14) == 0) {
        const std::string path = std::move(replaceAtNextLook);
        replaceAtNextLook.clear();
        if (rename((path + ".other").c_str(), path.c_str()) != 0)
            ADD_FAILURE() << "the other save's rename: " << std::strerror(errno);
    }
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return library(folder, name, text, size);
}

namespace {

// A save over an earlier file that another save replaces at the path after the close's look at
// the path and before the writer finds the file in its folder: the close fails, saying so (it is
// not the latest save of the path), and the path keeps the other save's file, nothing beside.
// The file opened, no longer in any folder, was written in place, and the close said done.
TEST(WholeFileStreamTest, ASaveWhoseFileIsReplacedDuringItsCloseIsNotSaidDone) {
    TempFolder folder;
    const std::string path = folder.Path("save.txt");
    WriteWholeFile(path, "EARLIER");
    std::FILE* save = WholeFileStreamOpen(path.c_str(), "w");
    ASSERT_NE(save, nullptr) << std::strerror(errno);
    EXPECT_GE(std::fputs("MINE", save), 0);
    WriteWholeFile(path + ".other", "OTHER");
    replaceAtNextLook = path;
    EXPECT_NE(std::fclose(save), 0);
    EXPECT_TRUE(replaceAtNextLook.empty()) << "the writer never asked for the file's name";
    replaceAtNextLook.clear();
    EXPECT_EQ(WholeFileStreamWords(), "cannot be written (Stale file handle)");
    EXPECT_EQ(ReadWholeFile(path), "OTHER");
    EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"save.txt"});
}

// The writer's next rename refused with EPERM, as a sticky folder refuses a user the rename over
// its owner's file (root is never refused), armed by a test, once; with `otherFirst`, another
// save's file (PATH.other) renamed over the path just before the refusal. Every other call goes
// to the C library's.
struct RefusedRename {
    bool armed = false;
    std::string otherFirst;
} refuseNextRename;

}  // namespace

extern "C" int renameat(int from, const char* name, int to, const char* newName) {
    using Call = int (*)(int, const char*, int, const char*);
    static const Call library = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "renameat"));
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (!refuseNextRename.armed)
        return library(from, name, to, newName);
    refuseNextRename.armed = false;
    const std::string path = std::move(refuseNextRename.otherFirst);
    if (!path.empty() && rename((path + ".other").c_str(), path.c_str()) != 0)
        ADD_FAILURE() << "the other save's rename: " << std::strerror(errno);
    errno = EPERM;
    return -1;
}

namespace {

// A rename a sticky folder refuses writes the file in place, the earlier file still the one at
// the path; where another save's file took the path meanwhile, that file is not written into:
// the close fails, the other file as it was. Out of a sticky folder the same refusal fails the
// close, the earlier file as it was. Nothing is left beside the file in any of them.
TEST(WholeFileStreamTest, ARenameAStickyFolderRefusesWritesInPlaceOnlyIntoTheEarlierFile) {
    struct Case {
        const char* name;
        bool sticky, replacedMeanwhile;
        const char* words;  // of the close; "" where it is done
        const char* left;   // at the path after it
    };
    const Case cases[] = {
        {"sticky folder", true, false, "", "MINE"},
        {"sticky folder, another save's file there meanwhile", true, true,
         "cannot be written (Operation not permitted)", "OTHER"},
        {"folder without the sticky bit", false, false,
         "cannot be written (Operation not permitted)", "EARLIER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string shared = folder.Path("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.sticky ? 01777 : 0777), 0);
        const std::string path = shared + "/save.txt";
        WriteWholeFile(path, "EARLIER");
        struct stat earlier {};
        ASSERT_EQ(stat(path.c_str(), &earlier), 0);
        std::FILE* save = WholeFileStreamOpen(path.c_str(), "w");
        ASSERT_NE(save, nullptr) << std::strerror(errno);
        EXPECT_GE(std::fputs("MINE", save), 0);
        if (c.replacedMeanwhile)
            WriteWholeFile(path + ".other", "OTHER");
        refuseNextRename = {true, c.replacedMeanwhile ? path : std::string()};
        const int closed = std::fclose(save);
        EXPECT_FALSE(refuseNextRename.armed) << "the writer renamed nothing";
        refuseNextRename = {};
        EXPECT_EQ(closed == 0, *c.words == 0);
        EXPECT_EQ(WholeFileStreamWords(), c.words);
        EXPECT_EQ(ReadWholeFile(path), c.left);
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino == earlier.st_ino, !c.replacedMeanwhile) << "not the earlier file";
        EXPECT_EQ(FolderNames(shared), std::vector<std::string>{"save.txt"});
    }
}

// A save opened by a path relative to the working folder, whose file another save replaced
// meanwhile, is put at that path in the folder it was opened in, though the working folder has
// changed since: the path is looked up again from where it was opened.
TEST(WholeFileStreamTest, ASaveByARelativePathStaysWhereItWasOpened) {
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("opened").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.Path("since").c_str(), 0755), 0);
    const std::filesystem::path was = std::filesystem::current_path();
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{was};
    std::filesystem::current_path(folder.Path("opened"));
    std::FILE* relative = WholeFileStreamOpen("save.txt", "w");
    ASSERT_NE(relative, nullptr) << std::strerror(errno);
    EXPECT_GE(std::fputs("LATER", relative), 0);
    std::FILE* other = WholeFileStreamOpen(folder.Path("opened/save.txt").c_str(), "w");
    ASSERT_NE(other, nullptr) << std::strerror(errno);
    EXPECT_GE(std::fputs("FIRST", other), 0);
    EXPECT_EQ(std::fclose(other), 0);
    std::filesystem::current_path(folder.Path("since"));
    EXPECT_EQ(std::fclose(relative), 0);
    EXPECT_EQ(ReadWholeFile(folder.Path("opened/save.txt")), "LATER");
    EXPECT_EQ(FolderNames(folder.Path("since")), std::vector<std::string>{});
}

// The same in a working folder deeper than the system names (PATH_MAX), the working folder
// changed before the close: the save stays in the folder it was opened in (there written in
// place: docs/captures.md). It was looked up again from the new working folder, and written
// there, the file opened left as it was.
TEST(WholeFileStreamTest, ASaveByARelativePathInAFolderTooDeepToNameStaysWhereItWasOpened) {
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("since").c_str(), 0755), 0);
    // 21 folders of 200-byte names, made and removed a step at a time from the working folder:
    // no path of theirs goes to the system.
    const std::string name(200, 'd');
    constexpr int kDepth = 21;
    struct Deep {
        std::string root, name;
        int made = 0;
        std::filesystem::path was = std::filesystem::current_path();
        bool Down() {
            if (chdir(root.c_str()) != 0)
                return false;
            for (int i = 0; i < made; ++i) {
                if (chdir(name.c_str()) != 0)
                    return false;
            }
            return true;
        }
        ~Deep() {
            if (Down()) {
                unlink("save.txt");
                for (; made > 0 && chdir("..") == 0; --made)
                    rmdir(name.c_str());
            }
            std::filesystem::current_path(was);
        }
    } deep{folder.Root().string(), name};
    ASSERT_TRUE(deep.Down());
    for (; deep.made < kDepth; ++deep.made)
        ASSERT_TRUE(mkdir(name.c_str(), 0755) == 0 && chdir(name.c_str()) == 0);
    char named[PATH_MAX];
    ASSERT_EQ(getcwd(named, sizeof(named)), nullptr) << "a working folder the system names";
    WriteWholeFile("save.txt", "EARLIER");
    std::FILE* save = WholeFileStreamOpen("save.txt", "w");
    ASSERT_NE(save, nullptr) << std::strerror(errno);
    EXPECT_GE(std::fputs("LATER", save), 0);
    ASSERT_EQ(chdir(folder.Path("since").c_str()), 0);
    EXPECT_EQ(std::fclose(save), 0) << WholeFileStreamWords();
    EXPECT_EQ(FolderNames(folder.Path("since")), std::vector<std::string>{});
    ASSERT_TRUE(deep.Down());
    EXPECT_EQ(ReadWholeFile("save.txt"), "LATER");
    // Removed before the close: the path there cannot be looked at again, and the file opened
    // has no name left. The close says so, rather than done with its bytes in that file.
    save = WholeFileStreamOpen("save.txt", "w");
    ASSERT_NE(save, nullptr) << std::strerror(errno);
    EXPECT_GE(std::fputs("GONE", save), 0);
    ASSERT_EQ(unlink("save.txt"), 0);
    EXPECT_NE(std::fclose(save), 0);
    EXPECT_EQ(WholeFileStreamWords(), "cannot be written (No such file or directory)");
    EXPECT_NE(access("save.txt", F_OK), 0) << "a file at the path";
}

// With the descriptors the process may hold nearly all taken (a limit of 32 on a child that
// holds 28 of the writer's streams over earlier files, as a program that saves many files at
// once meets it), each close either replaces its file whole or fails for want of a descriptor,
// the earlier file as it was, byte for byte, and nothing beside: never written in place. The
// temporary's create that failed so sent the first closes' bytes into their earlier files.
TEST(WholeFileStreamTest, WithoutADescriptorToSpareACloseReplacesWholeOrKeepsTheEarlierFile) {
    constexpr int kStreams = 28;
    TempFolder folder;
    std::vector<std::string> names;
    std::vector<ino_t> inodes;
    for (int i = 0; i < kStreams; ++i) {
        names.push_back("f" + std::to_string(100 + i));
        WriteWholeFile(folder.Path(names.back()), "earlier " + names.back());
        struct stat status {};
        ASSERT_EQ(stat(folder.Path(names.back()).c_str(), &status), 0);
        inodes.push_back(status.st_ino);
    }
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Standard input, output and error, the pipe, and the streams: one descriptor to spare.
        CloseDescriptorsBut({said[1]});
        const int held = OpenDescriptorCount() - 1;  // less its own look at them
        const rlim_t limit = static_cast<rlim_t>(held + kStreams + 1);
        const rlimit few{limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            _exit(2);
        std::vector<std::FILE*> streams;
        for (const std::string& name : names) {
            streams.push_back(WholeFileStreamOpen(folder.Path(name).c_str(), "w"));
            if (streams.back() == nullptr ||
                std::fputs(("new " + name).c_str(), streams.back()) < 0)
                _exit(3);
        }
        std::string answers;
        for (std::FILE* stream : streams) {
            const bool closed = std::fclose(stream) == 0;
            const int error = errno;
            answers += closed ? 'w'
                       : error == EMFILE &&
                               WholeFileStreamWords() == "cannot be written (Too many open files)"
                           ? 'e'
                           : 'x';
        }
        _exit(write(said[1], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size())
                  ? 0
                  : 4);
    }
    close(said[1]);
    ASSERT_GT(child, 0);
    std::string answers;
    for (char byte; read(said[0], &byte, 1) == 1;)
        answers += byte;
    close(said[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's step failed";
    ASSERT_EQ(answers.size(), static_cast<size_t>(kStreams));
    EXPECT_NE(answers.find('e'), std::string::npos) << "no close met the limit: " << answers;
    EXPECT_NE(answers.find('w'), std::string::npos) << "no close was written: " << answers;
    for (int i = 0; i < kStreams; ++i) {
        SCOPED_TRACE(names[i] + ", closed '" + answers[i] + "'");
        EXPECT_NE(answers[i], 'x') << "failed for another reason than the limit";
        const bool written = answers[i] == 'w';
        struct stat now {};
        ASSERT_EQ(stat(folder.Path(names[i]).c_str(), &now), 0);
        EXPECT_EQ(ReadWholeFile(folder.Path(names[i])), (written ? "new " : "earlier ") + names[i]);
        EXPECT_EQ(now.st_ino != inodes[i], written) << (written ? "written in place" : "replaced");
    }
    EXPECT_EQ(FolderNames(folder.Root().string()), names);
}

// ---- Every call as on fopen's stream -----------------------------------------------------------

// A folder for the differential sequences: on tmpfs where the machine has one (/dev/shm), since
// each sequence's close syncs its file, thousands of times (a disk's sync costs milliseconds).
class QuickFolder {
  public:
    QuickFolder() {
        for (const char* root : {"/dev/shm", ""}) {
            std::string pattern =
                (*root != 0 ? std::string(root) : std::filesystem::temp_directory_path().string()) +
                "/korvel-stdio-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
        ADD_FAILURE() << "no folder for the sequences";
    }
    ~QuickFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    QuickFolder(const QuickFolder&) = delete;
    QuickFolder& operator=(const QuickFolder&) = delete;

    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Root() const { return path_; }

  private:
    std::string path_;
};

// The calls a sequence draws from.
enum class Call {
    Write,
    PutChar,
    PutString,
    Read,
    GetChar,
    GetString,
    SeekSet,
    SeekCurrent,
    SeekEnd,
    Tell,
    GetPosition,
    SetPosition,
    Unget,
    Flush,
    AtEnd,
    Failed,
    ClearFlags,
    Rewind,
    Print,
    kCount,
};

const char* CallName(Call call) {
    static const char* const names[] = {
        "fwrite",    "fputc",     "fputs",    "fread",   "fgetc",   "fgets",  "fseek SET",
        "fseek CUR", "fseek END", "ftell",    "fgetpos", "fsetpos", "ungetc", "fflush",
        "feof",      "ferror",    "clearerr", "rewind",  "fprintf",
    };
    return names[static_cast<int>(call)];
}

enum class Direction { None, In, Out };

Direction DirectionOf(Call call) {
    switch (call) {
        case Call::Write:
        case Call::PutChar:
        case Call::PutString:
        case Call::Print:
            return Direction::Out;
        case Call::Read:
        case Call::GetChar:
        case Call::GetString:
        case Call::Unget:
            return Direction::In;
        default:
            return Direction::None;
    }
}

// Whether the call lets a stream turn from output to input or back.
bool Moves(Call call) {
    return call == Call::SeekSet || call == Call::SeekCurrent || call == Call::SeekEnd ||
           call == Call::SetPosition || call == Call::Rewind;
}

// What one call answered: its return value, errno where it set one, ftell after it, and the
// bytes a read gave.
struct Answer {
    Call call;
    long result = 0;
    int error = 0;
    long position = 0;
    char read[64] = {};
    bool operator==(const Answer& other) const {
        return call == other.call && result == other.result && error == other.error &&
               position == other.position && std::strcmp(read, other.read) == 0;
    }
};

std::string Described(const std::vector<Answer>& answers) {
    std::string text;
    for (const Answer& answer : answers) {
        text += std::string(CallName(answer.call)) + " " + std::to_string(answer.result) +
                (answer.error != 0 ? std::string(" ") + strerrorname_np(answer.error) : "") +
                (answer.read[0] != 0 ? std::string(" '") + answer.read + "'" : "") + ", ftell " +
                std::to_string(answer.position) + "\n";
    }
    return text;
}

// One stream's side of a sequence.
struct Side {
    std::FILE* file = nullptr;
    std::fpos_t saved{};
    bool hasSaved = false;
    std::vector<char> buffer;  // setvbuf's, kept while the stream is open
    std::vector<Answer> answers;
};

// The call made on one side, and what it answered.
void Make(Side* side, Call call, int a, int b, const std::string& text) {
    std::FILE* f = side->file;
    Answer& out = side->answers.emplace_back();
    out.call = call;
    errno = 0;
    long& answer = out.result;
    switch (call) {
        case Call::Write:
            answer = static_cast<long>(std::fwrite(text.data(), 1, text.size(), f));
            break;
        case Call::PutChar:
            answer = std::fputc(text.empty() ? 'c' : text[0], f);
            break;
        case Call::PutString:
            answer = std::fputs(text.c_str(), f) >= 0 ? 0 : -1;
            break;
        case Call::Read:
            answer = static_cast<long>(std::fread(out.read, 1, static_cast<size_t>(a % 40), f));
            break;
        case Call::GetChar:
            answer = std::fgetc(f);
            break;
        case Call::GetString:
            answer = std::fgets(out.read, 1 + a % 30, f) != nullptr;
            break;
        case Call::SeekSet:
            answer = std::fseek(f, a % 60 - 5, SEEK_SET);
            break;
        case Call::SeekCurrent:
            answer = std::fseek(f, a % 41 - 20, SEEK_CUR);
            break;
        case Call::SeekEnd:
            answer = std::fseek(f, a % 31 - 20, SEEK_END);
            break;
        case Call::Tell:
            answer = std::ftell(f);
            break;
        case Call::GetPosition:
            answer = std::fgetpos(f, &side->saved);
            side->hasSaved = side->hasSaved || answer == 0;
            break;
        case Call::SetPosition:
            answer = side->hasSaved ? std::fsetpos(f, &side->saved) : -2;
            break;
        case Call::Unget:
            answer = std::ungetc('A' + b % 26, f);
            break;
        case Call::Flush:
            answer = std::fflush(f);
            break;
        case Call::AtEnd:
            answer = std::feof(f) != 0;
            break;
        case Call::Failed:
            answer = std::ferror(f) != 0;
            break;
        case Call::ClearFlags:
            std::clearerr(f);
            break;
        case Call::Rewind:
            std::rewind(f);
            break;
        case Call::Print:
            answer = std::fprintf(f, "%d;%s", a, text.c_str());
            break;
        case Call::kCount:
            break;
    }
    out.error = errno;
    out.position = std::ftell(f);
}

// The writer's stream and fopen's over a twin file, each mode, the same random sequence of calls
// on both (among them a setvbuf first: none, by line, a buffer of a few bytes): every answer, the
// position after each call, the close and the bytes then at each path are the same. A "+" stream
// lost the bytes it had flushed from its position (fputs "0123456789", fseek 2, fputc, fseek +1:
// ftell 3 where fopen's says 4, then the next byte written a place short).
TEST(WholeFileStreamTest, EveryCallAnswersAsOnFopensStream) {
    QuickFolder folder;
    ASSERT_FALSE(folder.Root().empty());
    const char* const modes[] = {"w", "wb", "wt", "w+", "w+b", "wb+", "wt+", "w+t"};
    // Half as many under the sanitizers, where each costs three times as much: 4,000 sequences
    // took 0.7 s of CPU optimised, 2.7 s sanitized.
#if defined(KORVEL_SANITIZED)
    constexpr int kSequences = 2000;
#else
    constexpr int kSequences = 4000;
#endif
    std::mt19937 random(1151);
    int differing = 0;
    for (int sequence = 0; sequence < kSequences && differing < 3; ++sequence) {
        const char* mode = modes[sequence % std::size(modes)];
        const std::string path = folder.Path(std::string("writer") + mode);
        const std::string twin = folder.Path(std::string("fopen") + mode);
        Side writer, plain;
        writer.file = WholeFileStreamOpen(path.c_str(), mode);
        plain.file = std::fopen(twin.c_str(), mode);
        ASSERT_TRUE(writer.file != nullptr && plain.file != nullptr) << std::strerror(errno);
        // setvbuf first, in a sequence of five: none, by line, full, a buffer of a few bytes.
        const int buffering = static_cast<int>(random() % 5);
        const size_t size = buffering == 4 ? 1 + random() % 16 : 0;
        int buffered[2] = {0, 0};
        if (buffering > 0) {
            const int kinds[] = {_IONBF, _IOLBF, _IOFBF, _IOFBF};
            for (Side* side : {&writer, &plain}) {
                side->buffer.resize(size);
                char* buffer = size > 0 ? side->buffer.data() : nullptr;
                buffered[side == &plain] =
                    std::setvbuf(side->file, buffer, kinds[buffering - 1], size);
            }
        }
        std::vector<std::pair<Call, int>> made;  // for the message
        const auto both = [&](Call call, int a, int b, const std::string& text) {
            made.emplace_back(call, a);
            Make(&writer, call, a, b, text);
            Make(&plain, call, a, b, text);
        };
        // As C asks of a stream that both reads and writes, output is followed by input, and
        // input by output, only after a seek. (C lets a flush stand between output and input;
        // glibc's own streams then free their put-back area twice at a read after ungetc.)
        Direction last = Direction::None;
        // Where characters are put back (ungetc) and not all read since: the position before the
        // first of them, which reads take the stream back to once they have read them all (a read
        // of nothing, fgets of one byte, reads none); -1 where there are none.
        long putBackFrom = -1;
        const int calls = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < calls; ++i) {
            auto call = static_cast<Call>(random() % static_cast<int>(Call::kCount));
            const int a = static_cast<int>(random() % 1000), b = static_cast<int>(random() % 1000);
            std::string text(random() % 24, 'x');
            for (char& c : text)
                c = static_cast<char>('a' + random() % 26);
            // C leaves the position indeterminate after a character put back at the start. With
            // a character put back, glibc's own streams (fopen's) answer a flush by reading on
            // from the character after the one put back while ftell says otherwise, and the
            // writer's forget it at a seek from the current position that fails (the header
            // says so): neither is drawn.
            const long at = std::ftell(writer.file);
            const bool putBack = putBackFrom >= 0;
            if ((call == Call::Unget && at <= 0) || (putBack && call == Call::Flush) ||
                (putBack && call == Call::SeekCurrent && at + a % 41 - 20 < 0))
                call = Call::Tell;
            const Direction next = DirectionOf(call);
            if (last != Direction::None && next != Direction::None && next != last) {
                both(Call::SeekCurrent, 20, 0, "");  // fseek(f, 0, SEEK_CUR)
                putBackFrom = -1;
            }
            const bool moves = Moves(call) && (call != Call::SetPosition || writer.hasSaved);
            both(call, a, b, text);
            if (next != Direction::None)
                last = next;
            else if (moves)
                last = Direction::None;
            if (call == Call::Unget)
                putBackFrom = putBackFrom >= 0 ? putBackFrom : at;
            else if (moves || writer.answers.back().position >= putBackFrom)
                putBackFrom = -1;
        }
        const int writerClosed = std::fclose(writer.file);
        const int plainClosed = std::fclose(plain.file);
        const std::string writerBytes = ReadWholeFile(path);
        const std::string plainBytes = ReadWholeFile(twin);
        if (writer.answers == plain.answers && buffered[0] == buffered[1] &&
            writerClosed == plainClosed && writerBytes == plainBytes)
            continue;
        ++differing;
        std::string trace = std::string("mode ") + mode;
        const char* const names[] = {"", "none", "by line", "full", "a buffer of "};
        if (buffering > 0)
            trace += std::string(", setvbuf ") + names[buffering] +
                     (size > 0 ? std::to_string(size) : "");
        for (const auto& [call, a] : made)
            trace += std::string(", ") + CallName(call) + "(" + std::to_string(a) + ")";
        ADD_FAILURE() << trace << "\nthe writer's stream: setvbuf " << buffered[0] << "\n"
                      << Described(writer.answers) << "close " << writerClosed << ", "
                      << writerBytes.size() << " bytes\nfopen's: setvbuf " << buffered[1] << "\n"
                      << Described(plain.answers) << "close " << plainClosed << ", "
                      << plainBytes.size() << " bytes";
    }
}

}  // namespace
