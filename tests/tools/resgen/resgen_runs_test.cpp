// korvel_resgen run as a program: two runs write identical bytes, a bad command line is
// refused before any work, help that cannot be written is said, a failure names the file
// under the folder given with the system's reason, a run killed at any write leaves every file
// as it was or whole, and a run removes the temporaries of earlier runs no longer alive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/foreground_signals.h"
#include "tests/support/preloaded_library.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr const char* kUsage = "usage: korvel_resgen --out DIR\n";

ToolRun RunResgen(const std::vector<std::string>& arguments, const TempFolder& folder) {
    TempFolder scratch;
    return RunTool(KORVEL_RESGEN, arguments, folder, scratch);
}

constexpr std::string_view kTemporaryMark = ".korvel-";

// Whether the name is one that a whole write's temporary takes (".NAME.korvel-PID-N").
bool TemporaryName(const std::filesystem::path& path) {
    return path.filename().string().find(kTemporaryMark) != std::string::npos;
}

// Every file below root but the temporaries, by its path relative to root, with its bytes.
// A temporary is judged by Leftover, never read: one a run left before it gave it the earlier
// file's bits has none, and only root can read it.
std::map<std::string, std::string> Files(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !TemporaryName(entry.path()))
            files[std::filesystem::relative(entry.path(), root).string()] =
                ReadWholeFile(entry.path().string());
    }
    return files;
}

// Every name below root that a whole write's temporary takes.
std::vector<std::string> Temporaries(const std::filesystem::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (TemporaryName(entry.path()))
            found.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    return found;
}

// Whether `temporary` (relative to root) is what a run of process `run` may leave when it is
// killed while it writes one of `files`, judged by what any user sees of it, never its bytes:
// a regular file ".NAME.korvel-PID-N" beside NAME, one of the files, PID the run's.
testing::AssertionResult Leftover(const std::filesystem::path& root, const std::string& temporary,
                                  const std::map<std::string, std::string>& files, pid_t run) {
    const std::filesystem::path path(temporary);
    const std::string name = path.filename().string();
    const std::string owner = std::string(kTemporaryMark) + std::to_string(run) + "-";
    const size_t mark = name.rfind(owner);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2)
        return testing::AssertionFailure() << temporary << " is no temporary of the run " << run;
    const std::string count = name.substr(mark + owner.size());
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos)
        return testing::AssertionFailure() << temporary << " has no count after its process";
    const std::string of = (path.parent_path() / name.substr(1, mark - 1)).string();
    if (files.count(of) == 0)
        return testing::AssertionFailure() << temporary << " stands beside no file written";
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(root / path)))
        return testing::AssertionFailure() << temporary << " is not a regular file";
    return testing::AssertionSuccess();
}

// How a child run is ended before its time, if at all.
struct Ending {
    rlim_t fileSizeLimit = RLIM_INFINITY;  // past it a write raises SIGXFSZ, which kills
    double killAfter = -1;                 // SIGKILL after this part of a whole run's time
    // SIGKILL at this call of fchmod (from 1; 0: none): a temporary made, not yet given the
    // earlier file's bits (tests/tools/resgen/fchmod_that_kills.cpp).
    unsigned killAtFchmod = 0;
    int signalAtFchmod = SIGKILL;  // the signal sent there
};

// korvel_resgen --out `out` as a child with every signal at its default action, its output
// thrown away; its wait status, the seconds it ran in *seconds and its process in *pid.
int RunResgenChild(const std::string& out, const Ending& ending, double wholeRun,
                   double* seconds = nullptr, pid_t* pid = nullptr) {
    const std::string killAt = std::to_string(ending.killAtFchmod);
    const std::string signalAt = std::to_string(ending.signalAtFchmod);
    const PreloadedLibrary killer(KORVEL_FCHMOD_THAT_KILLS);
    if (!killer.Opened()) {
        ADD_FAILURE() << KORVEL_FCHMOD_THAT_KILLS << " cannot be opened";
        return -1;
    }
    const std::string preload = killer.Value();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, 0);
        dup2(nothing, 1);
        dup2(nothing, 2);
        const rlimit limit{ending.fileSizeLimit, ending.fileSizeLimit};
        if (ending.fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(120);
        if (ending.killAtFchmod != 0 &&
            (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
             setenv("KORVEL_TEST_KILL_AT_FCHMOD", killAt.c_str(), 1) != 0 ||
             setenv("KORVEL_TEST_SIGNAL_AT_FCHMOD", signalAt.c_str(), 1) != 0))
            _exit(122);
        execl(KORVEL_RESGEN, KORVEL_RESGEN, "--out", out.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (pid != nullptr)
        *pid = child;
    if (ending.killAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(ending.killAfter * wholeRun));
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (seconds != nullptr)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

#if !defined(KORVEL_SANITIZED)
// korvel_resgen --out out from the folder, under a limit on its address space alone (the soft
// one, in KiB, as `ulimit -v` sets it): its exit status (128 + the signal that ended it, as a
// shell gives it) and standard error.
ToolRun RunResgenUnderLimit(int kibibytes, const TempFolder& folder, const TempFolder& scratch) {
    const std::string root = folder.Root().string(), errors = scratch.Path("stderr.txt");
    ToolRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        rlimit limit{};
        if (chdir(root.c_str()) != 0 || err < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0 ||
            dup2(null, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            getrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
        limit.rlim_cur = static_cast<rlim_t>(kibibytes) * 1024;
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
        execl(KORVEL_RESGEN, KORVEL_RESGEN, "--out", "out", static_cast<char*>(nullptr));
        _exit(126);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.errors = ReadWholeFile(errors);
    return run;
}

// Whether the system's loader ended the run before any of the program's code: status 127 with
// its line ("error while loading shared libraries", or its own "out of memory"), or its fault
// where it cannot set up the threads' storage (glibc's init_tls: a SIGSEGV, no word said).
bool EndedByTheLoader(const ToolRun& run) {
    return run.status == 127 || (run.status == 128 + SIGSEGV && run.errors.empty());
}
#endif

// Under limits on its address space (as `ulimit -v` sets it) about what it needs: a run writes
// everything, or ends with status 1 and one line naming memory, with no temporary left; never
// an abort (before, an uncaught std::bad_alloc: status 134). A limit below what the system's
// loader needs starts nothing of ours (the loader's status 127, or its fault), and the needs differ
// by machine: the table straddles this machine's and skips where none of it fell between the two.
// Besides the table, the least limit the loader takes (found by halving, to a page) and those
// just above it, 32 KiB apart: there memory runs out before the C++ library has set aside what
// its exceptions take (before, "terminate called without an active exception", status 134).
TEST(ResgenRuns, UnderAnAddressLimitARunEndsWithOneLineNeverAnAbort) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow "
                    "memory: no limit on it lets them start";
#else
    TempFolder scratch;
    int outOfMemory = 0;
    // The least limit the loader takes lies between the greatest of these it refused and the
    // least it took.
    int low = 4 * 1024, high = 0;
    const auto run = [&](int kibibytes) {
        SCOPED_TRACE(std::to_string(kibibytes) + " KiB");
        TempFolder folder;
        const ToolRun run = RunResgenUnderLimit(kibibytes, folder, scratch);
        if (EndedByTheLoader(run)) {
            low = std::max(low, kibibytes);
            return;
        }
        if (high == 0 || kibibytes < high)
            high = kibibytes;
        if (run.status == 0)
            return;
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(run.errors, "korvel_resgen: out of memory: an allocation failed\n");
        EXPECT_EQ(Temporaries(folder.Root()), std::vector<std::string>{});
        ++outOfMemory;
    };
    for (const int mebibytes : {6, 7, 8, 9})
        run(mebibytes * 1024);
    ASSERT_GT(high, low) << "the loader took none of the limits";
    while (high - low > 4)
        run((low + high) / 2 / 4 * 4);
    for (int limit = high + 32; limit < high + 192; limit += 32)
        run(limit);
    if (outOfMemory == 0)
        GTEST_SKIP() << "no limit of the table fell between what the loader and a run need here";
#endif
}

}  // namespace

TEST(ResgenRuns, TwoRunsWriteIdenticalBytes) {
    TempFolder first, second;
    ToolRun run = RunResgen({"--out", first.Root().string()}, second);
    ASSERT_EQ(run.status, 0) << run.errors;
    run = RunResgen({"--out", "."}, second);  // relative to its working folder
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Temporaries(first.Root()), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(second.Root()), std::vector<std::string>{});
    const std::map<std::string, std::string> a = Files(first.Root()), b = Files(second.Root());
    // The world, eleven textures, three models, the floor, four animations, the IK chains,
    // three IK target files and the grip's messages.
    EXPECT_EQ(a.size(), 25u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_EQ(b.count(name), 1u) << name;
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == b.at(name)) << name << " differs between the runs";
    }
}

// Each line refused with status 2 and its reason before any work: nothing is written in the
// working folder, where a relative --out would write. An empty --out is joined to the files'
// names as the working folder (std::filesystem), so a writer that took it would write into the
// scratch folder, never into the root of the file system.
TEST(ResgenRuns, ABadCommandLineIsRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{}, "korvel_resgen: --out DIR is required"},
        {{"--make", "x"}, "korvel_resgen: unknown option '--make'"},
        {{"--check", "x"}, "korvel_resgen: unknown option '--check'"},  // the tests' now
        {{"--out"}, "korvel_resgen: --out needs a value: --out DIR"},
        {{"--out", ""}, "korvel_resgen: --out '' is empty, not a folder name"},
        {{"--out="}, "korvel_resgen: --out '' is empty, not a folder name"},
        {{"--out", " "}, "korvel_resgen: --out ' ' is blank, not a folder name"},
        {{"--out", "a", "b"}, "korvel_resgen: unexpected argument 'b'"},
        {{"--bogus", "--out", "a"}, "korvel_resgen: unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += " [" + argument + "]";
        SCOPED_TRACE(shown);
        TempFolder folder;
        const ToolRun run = RunResgen(c.arguments, folder);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n" + kUsage);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(FolderIsEmpty(folder)) << "something was written";
    }
}

TEST(ResgenRuns, HelpPrintsTheUsageAndWritesNothing) {
    TempFolder folder;
    const ToolRun run = RunResgen({"--help"}, folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(FolderIsEmpty(folder));
}

TEST(ResgenRuns, HelpThatCannotBeWrittenIsSaid) {
    struct Case {
        std::string redirection;
        const char* line;
    };
    const ClosedPipe pipe;
    const Case cases[] = {
        {"> /dev/full",
         "korvel_resgen: standard output: cannot be written (No space left on device)"},
        {">&-", "korvel_resgen: standard output: cannot be written (Bad file descriptor)"},
        // Once: ended by SIGPIPE, status 141 in a shell, no word.
        {pipe.Redirection(), "korvel_resgen: standard output: cannot be written (Broken pipe)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection);
        TempFolder folder, scratch;
        const ToolRun run =
            RunToolWithOutput(KORVEL_RESGEN, {"--help"}, c.redirection, folder, scratch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n");
        EXPECT_TRUE(FolderIsEmpty(folder));
    }
}

// A regular file where the folder should be: the line names the file under the folder
// given, its bytes that do not print escaped, and the file stays as it was.
TEST(ResgenRuns, AFailureNamesTheFileUnderTheFolderGiven) {
    struct Case {
        const char* out;
        const char* line;
    };
    const Case cases[] = {
        {"out",
         "korvel_resgen: out/Resources/Scenes/village.bsp: cannot make its folder (Not a "
         "directory)"},
        {"out/\x1b[31m",
         "korvel_resgen: out/\\x1b[31m/Resources/Scenes/village.bsp: cannot make its folder "
         "(Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempFolder folder;
        WriteFileBytes(folder.Path("out"), std::vector<uint8_t>{'k', 'e', 'p', 't'});
        const ToolRun run = RunResgen({"--out", c.out}, folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n");
        EXPECT_EQ(ReadWholeFile(folder.Path("out")), "kept");
        EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"out"});
    }
}

// Runs ended at several writes over a folder that holds an earlier complete set of files,
// each different from the new: by the file-size limit, in the middle of the world (the first
// file written, 83,816 bytes) or of the character (the largest, 199,628 bytes), and by
// SIGKILL at points of the run's time, and by SIGKILL right after a temporary's exclusive
// create, before it has any permission bits. Every file at its name is then the earlier one or
// the whole new one, never cut, beside at most the temporary being written (none when the
// signal could be caught), judged by its name and type alone: one of mode 000, left every run
// by the last row, only root can read. A second run leaves every file new and no temporary.
// Before, the temporaries were read back: a kill that fell between the create and the bits
// failed the test for any user but root, now and then.
TEST(ResgenRuns, ARunKilledAtAnyWriteLeavesEveryFileAsItWasOrWhole) {
    TempFolder reference;
    double wholeRun = 0;
    ASSERT_EQ(RunResgenChild(reference.Root().string(), {}, 0, &wholeRun), 0);
    const std::map<std::string, std::string> newFiles = Files(reference.Root());
    ASSERT_EQ(newFiles.size(), 25u);
    const Ending endings[] = {
        {1, -1},
        {40000, -1},
        {83815, -1},
        {100000, -1},
        {199627, -1},
        {RLIM_INFINITY, 0.3},
        {RLIM_INFINITY, 0.6},
        {RLIM_INFINITY, 0.9},
        {RLIM_INFINITY, -1, 13},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.fileSizeLimit != RLIM_INFINITY
                         ? "file-size limit " + std::to_string(ending.fileSizeLimit)
                     : ending.killAtFchmod != 0
                         ? "SIGKILL at fchmod " + std::to_string(ending.killAtFchmod)
                         : "SIGKILL after " + std::to_string(ending.killAfter * wholeRun) + " s");
        TempFolder out;
        std::map<std::string, std::string> earlier;
        for (const auto& [name, bytes] : newFiles) {
            earlier[name] = "an earlier run's " + name + "\n" + bytes;
            std::filesystem::create_directories((out.Root() / name).parent_path());
            WriteWholeFile(out.Path(name), earlier[name]);
        }
        pid_t run = 0;
        const int status = RunResgenChild(out.Root().string(), ending, wholeRun, nullptr, &run);
        if (ending.fileSizeLimit != RLIM_INFINITY)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << ChildEnding(status);
        else if (ending.killAtFchmod != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ChildEnding(status);
        else  // a run faster than the one timed may end first
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || status == 0)
                << ChildEnding(status);
        std::map<std::string, std::string> left = Files(out.Root());
        int renewed = 0;
        for (const auto& [name, bytes] : newFiles) {
            ASSERT_EQ(left.count(name), 1u) << name << " is gone";
            EXPECT_TRUE(left.at(name) == bytes || left.at(name) == earlier.at(name))
                << name << ": " << left.at(name).size() << " bytes, neither the earlier "
                << earlier.at(name).size() << " nor the new " << bytes.size();
            renewed += left.at(name) == bytes ? 1 : 0;
        }
        std::cout << "  " << renewed << " of 25 files new after the run ended\n";
        // SIGXFSZ is caught, and the temporary removed before the run ends by it; SIGKILL
        // cannot be, and may leave the one being written: at fchmod, it does, with no bits.
        const std::vector<std::string> temporaries = Temporaries(out.Root());
        EXPECT_LE(temporaries.size(), ending.fileSizeLimit != RLIM_INFINITY ? 0u : 1u)
            << "more than the one being written";
        for (const std::string& temporary : temporaries)
            EXPECT_TRUE(Leftover(out.Root(), temporary, newFiles, run));
        if (ending.killAtFchmod != 0) {
            ASSERT_EQ(temporaries.size(), 1u) << "the kill at fchmod left no temporary";
            EXPECT_EQ(std::filesystem::status(out.Root() / temporaries[0]).permissions(),
                      std::filesystem::perms::none)
                << temporaries[0];
        }

        ASSERT_EQ(RunResgenChild(out.Root().string(), {}, 0), 0);
        EXPECT_EQ(Temporaries(out.Root()), std::vector<std::string>{});
        left = Files(out.Root());
        EXPECT_EQ(left.size(), newFiles.size());
        for (const auto& [name, bytes] : newFiles)
            EXPECT_TRUE(left[name] == bytes) << name << " differs after the second run";
    }
}

// An ending signal the writer catches (SIGTERM, SIGINT, SIGHUP) while a model is being saved,
// its temporary made (at the temporary's fchmod: the world's is the first, the models' the
// next three): the run ends by that signal, the model's file is as it was (the earlier one, or
// none at a new path), the file written just before it whole and new (so the signal met this
// model's save), no file is cut, and nothing is left beside them. The models are saved
// straight to their paths (DataFile::Save), through the writer every other file takes.
TEST(ResgenRuns, AnEndingSignalDuringAModelsSaveLeavesItAsItWasAndNoTemporary) {
    TempFolder reference;
    ASSERT_EQ(RunResgenChild(reference.Root().string(), {}, 0), 0);
    const std::map<std::string, std::string> newFiles = Files(reference.Root());
    struct Row {
        int signal;
        unsigned atFchmod;
        const char* model;
        const char* before;  // the file written just before the model
        bool earlierFiles;   // else a new folder: each file a new path
    };
    const Row rows[] = {
        {SIGTERM, 2, "Resources/Models/glass.3DO", "Resources/Scenes/village.bsp", true},
        {SIGINT, 3, "Resources/Models/bMirel.3DO", "Resources/Models/glass.3DO", false},
        {SIGHUP, 4, "Resources/Models/mannequin.3do", "Resources/Models/bMirel.3DO", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(sigabbrev_np(row.signal)) + " at " + row.model);
        ASSERT_EQ(newFiles.count(row.model), 1u);
        TempFolder out;
        std::map<std::string, std::string> earlier;
        if (row.earlierFiles) {
            for (const auto& [name, bytes] : newFiles) {
                earlier[name] = "an earlier run's " + name + "\n" + bytes;
                std::filesystem::create_directories((out.Root() / name).parent_path());
                WriteWholeFile(out.Path(name), earlier[name]);
            }
        }
        Ending ending;
        ending.killAtFchmod = row.atFchmod;
        ending.signalAtFchmod = row.signal;
        const int status = RunResgenChild(out.Root().string(), ending, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << ChildEnding(status);
        const std::map<std::string, std::string> left = Files(out.Root());
        ASSERT_EQ(left.count(row.before), 1u);
        EXPECT_TRUE(left.at(row.before) == newFiles.at(row.before))
            << "the signal did not meet the model's save";
        if (row.earlierFiles) {
            ASSERT_EQ(left.count(row.model), 1u);
            EXPECT_TRUE(left.at(row.model) == earlier.at(row.model)) << "the model was changed";
        } else {
            EXPECT_EQ(left.count(row.model), 0u) << "something was left at the model's path";
        }
        for (const auto& [name, bytes] : left) {
            EXPECT_TRUE(bytes == newFiles.at(name) ||
                        (row.earlierFiles && bytes == earlier.at(name)))
                << name << " is cut";
        }
        EXPECT_EQ(Temporaries(out.Root()), std::vector<std::string>{});
    }
}

// What a run removes before it writes: the temporaries of its own files whose run is no
// longer alive. A live run's (this test's process stands for one), another file's, and
// anything that is not a regular file of that exact form stay.
TEST(ResgenRuns, ARunRemovesTheTemporariesOfRunsNoLongerAliveAndNoOther) {
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), live = std::to_string(getpid());
    TempFolder out;
    std::filesystem::create_directories(out.Root() / "Resources/Scenes");
    std::filesystem::create_directories(out.Root() / "Resources/Textures");
    const std::vector<std::string> removed = {
        "Scenes/.village.bsp.korvel-" + dead + "-0",
        "Scenes/.village.bsp.korvel-" + dead + "-17",
        "Textures/.vil_wood.bmp.korvel-" + dead + "-7",
        "Textures/.vil_grass.png.korvel-" + dead + "-1",
    };
    const std::vector<std::string> kept = {
        "Scenes/.village.bsp.korvel-" + live + "-0",    // a run beside this one
        "Scenes/.notes.txt.korvel-" + dead + "-0",      // not a file the writer makes
        "Textures/.village.bsp.korvel-" + dead + "-0",  // nor one of this folder
        "Scenes/village.bsp.korvel-" + dead + "-0",     // not hidden
        "Scenes/.village.bsp.korvel-" + dead + "-0x",   // not a count
        "Scenes/.village.bsp.korvel-" + dead,           // no count
        "Scenes/.village.bsp.korvel--" + dead + "-0",   // not a process number
        "Textures/.vil_wood.bmp.korvel-" + dead + "-",  // an empty count
    };
    for (const std::vector<std::string>* names : {&removed, &kept}) {
        for (const std::string& name : *names)
            WriteWholeFile(out.Path("Resources/" + name), "planted");
    }
    const std::string folderLike = "Resources/Scenes/.village.bsp.korvel-" + dead + "-2";
    std::filesystem::create_directories(out.Root() / folderLike / "inside");
    ASSERT_EQ(kill(gone, 0), -1);  // the run that "left" them is gone

    TempFolder scratch;
    const ToolRun run = RunResgen({"--out", out.Root().string()}, scratch);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const std::string& name : removed)
        EXPECT_FALSE(std::filesystem::exists(out.Root() / "Resources" / name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(ReadWholeFile(out.Path("Resources/" + name)), "planted") << name;
    EXPECT_TRUE(std::filesystem::exists(out.Root() / folderLike / "inside"));
}

// A folder where a file should be refuses its write for every user, root included: the line
// names the file and gives the system's reason in one form, whatever kind of file it is, and
// the folder stays, with nothing left beside it.
TEST(ResgenRuns, AFileThatCannotBeWrittenIsSaidWithTheSystemsReason) {
    const char* const files[] = {
        "Resources/Scenes/village.bsp",    "Resources/Models/glass.3DO",
        "Resources/Floors/Village.FLR",    "Resources/Textures/vil_grass.png",
        "Resources/Textures/vil_wood.bmp", "Resources/Anims/wave.ant",
        "Resources/IK/test.msg",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        TempFolder folder;
        const std::filesystem::path taken = folder.Root() / "out" / file;
        std::filesystem::create_directories(taken);
        const ToolRun run = RunResgen({"--out", "out"}, folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "korvel_resgen: out/" + std::string(file) +
                                  ": cannot be opened for writing (Is a directory)\n");
        EXPECT_TRUE(std::filesystem::is_directory(taken));
        EXPECT_EQ(Temporaries(folder.Root()), std::vector<std::string>{});
    }
}
