// korvel_soak run as a program: a bad command line, a cycle that cannot be read and a cycle line
// the program would refuse are refused before any work, --help runs nothing, a run that did not run
// every frame asked fails, output that cannot be written is said, a run shorter than its last cycle
// leaves nothing on standard error, SIGTERM ends a run as it ends the program, its captures whole,
// a cycle cut short gives its last frame's heap, and the program's lines read as the soak's; its
// watchdog sees no hang in a stop, and ends a hang leaving nothing of a capture's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/fault_fs/fault_fs.h"
#include "tests/support/file_bytes.h"
#include "tests/support/foreground_signals.h"
#include "tests/support/preloaded_library.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr const char* kUsage =
    "usage: korvel_soak [--frames N] [--cycle PATH] [--folder PATH] [--hang-limit S]\n";

// A line taken by mistake would run for hours: the bound ends it, failing the case.
constexpr int kSeconds = 30;

ToolRun RunSoak(const std::vector<std::string>& arguments) {
    TempFolder folder, scratch;
    return RunTool(KORVEL_SOAK, arguments, folder, scratch, kSeconds);
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

#if !defined(KORVEL_SANITIZED)
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
#endif

TEST(SoakRuns, ABadCommandLineIsRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{"--frames", "0"}, "korvel_soak: --frames '0' is out of range (1 to 10000000 frames)"},
        {{"--frames", "20000000"},
         "korvel_soak: --frames '20000000' is out of range (1 to 10000000 frames)"},
        // Past 64 bits: once taken as the largest count, a run without end.
        {{"--frames", "99999999999999999999999"},
         "korvel_soak: --frames '99999999999999999999999' is out of range (1 to 10000000 "
         "frames)"},
        {{"--frames", "abc"}, "korvel_soak: --frames 'abc' is not a number of frames"},
        {{"--frames", "-1"}, "korvel_soak: --frames '-1' is not a number of frames"},
        {{"--frames"}, "korvel_soak: --frames needs a value: --frames N"},
        {{"--cycle", ""}, "korvel_soak: --cycle '' is empty, not a file name"},
        {{"--folder", " "}, "korvel_soak: --folder ' ' is blank, not a folder name"},
        {{"--hang-limit", "0"},
         "korvel_soak: --hang-limit '0' is out of range (1 to 3600 seconds)"},
        {{"--hang-limit", "3601"},
         "korvel_soak: --hang-limit '3601' is out of range (1 to 3600 seconds)"},
        {{"--bogus"}, "korvel_soak: unknown option '--bogus'"},
        {{"400"}, "korvel_soak: unexpected argument '400'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunSoak(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n" + kUsage);
        EXPECT_EQ(run.out, "") << "the run started";
    }
}

TEST(SoakRuns, HelpPrintsTheUsageAndRunsNothing) {
    const ToolRun run = RunSoak({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
    // After the options, what the run reads and ignores.
    EXPECT_NE(run.out.find("default 10)\nThe run is headless"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("counts into the frame times.\n")) << run.out;
    EXPECT_EQ(run.out.find("frames run"), std::string::npos) << run.out;
    EXPECT_EQ(run.errors, "");
}

// Three frames of a 400-frame cycle: the cycle's later events are not the run's, and the
// session has none left over to report.
TEST(SoakRuns, AShortRunLeavesStandardErrorEmpty) {
    const ToolRun run = RunSoak({"--frames", "3"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(Holds(run.out, "korvel_soak: 3 of 3 frames run, passed\n")) << run.out;
}

// A run passes only when the program ended as its own main would end with status 0 and ran
// every frame asked; each failure says why, and the last line gives the frames run and asked.
// Its lines count in the singular for one frame: before, "1 frames" in the header.
TEST(SoakRuns, ARunThatDidNotRunEveryFrameFails) {
    struct Case {
        const char* name;
        const char* cycle;  // written as the cycle; nullptr: the demo's
        bool withWorld;     // false: run from an empty folder
        const char* frames;
        const char* why;
        const char* last;
    };
    const Case cases[] = {
        {"a folder without Resources/", nullptr, false, "3",
         "korvel_soak: the program ended with status 1, not 0\n", "0 of 3 frames run, FAILED"},
        {"a cycle that quits at its first frame", "at 0 quit\n", true, "3",
         "korvel_soak: the program ended after 0 of the 3 frames asked\n",
         "0 of 3 frames run, FAILED"},
        {"one frame, a cycle that quits at its first", "at 0 quit\n", true, "1",
         "korvel_soak: the program ended after 0 of the 1 frame asked\n",
         "0 of 1 frame run, FAILED"},
        {"a cycle that presses Escape", "at 1 key escape down\n", true, "3",
         "korvel_soak: the program ended after 2 of the 3 frames asked\n",
         "2 of 3 frames run, FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder, scratch;
        // Without --folder the run starts in the build tree, which holds Resources/.
        std::vector<std::string> arguments = {"--frames", c.frames};
        if (!c.withWorld)
            arguments.insert(arguments.end(), {"--folder", folder.Root().string()});
        if (c.cycle != nullptr) {
            WriteWholeFile(scratch.Path("cycle.script"), c.cycle);
            arguments.insert(arguments.end(), {"--cycle", scratch.Path("cycle.script")});
        }
        const ToolRun run = RunTool(KORVEL_SOAK, arguments, folder, scratch, kSeconds);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Holds(run.errors, c.why)) << run.errors;
        const std::string header = std::string("korvel_soak: ") + c.frames +
                                   (std::string(c.frames) == "1" ? " frame" : " frames") +
                                   ", cycles of 400 frames at 50000 us a frame\n";
        EXPECT_EQ(run.out.rfind(header, 0), 0u) << run.out;
        EXPECT_TRUE(Holds(run.out, std::string("korvel_soak: ") + c.last + "\n")) << run.out;
    }
}

// Read as the program reads its script: refused before the run, status 2, with the reason;
// /dev/zero after its first MiB, never read whole. A working folder that cannot be entered is
// refused the same way: before, the run printed its header, then the folder's line, "0 of 3
// frames run, FAILED", status 1.
TEST(SoakRuns, ACycleOrFolderThatCannotBeUsedIsRefusedBeforeTheRun) {
    TempFolder scratch;
    WriteWholeFile(scratch.Path("file"), "");
    const std::string locked = scratch.Path("locked");
    ASSERT_TRUE(std::filesystem::create_directory(locked));
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read);
    struct Case {
        std::vector<std::string> arguments;  // after --frames 3
        std::string line;
        bool asRoot = true;  // false: root enters every folder
    };
    const Case cases[] = {
        {{"--cycle", scratch.Root().string()},
         "korvel_soak: " + scratch.Root().string() + ": is a folder, not a script file"},
        {{"--cycle", "/dev/zero"},
         "korvel_soak: /dev/zero: is longer than 1048576 bytes, the most a script may hold"},
        {{"--cycle", scratch.Path("no\x1b[31m.script")},
         "korvel_soak: " + scratch.Path("no\\x1b[31m.script") +
             ": cannot be read (No such file or directory)"},
        {{"--folder", scratch.Path("no\x1b[31m")},
         "korvel_soak: " + scratch.Path("no\\x1b[31m") +
             ": cannot be entered (No such file or directory)"},
        {{"--folder", scratch.Path("file")},
         "korvel_soak: " + scratch.Path("file") + ": cannot be entered (Not a directory)"},
        {{"--folder", locked},
         "korvel_soak: " + locked + ": cannot be entered (Permission denied)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (!c.asRoot && geteuid() == 0)
            continue;  // root enters a folder of mode 0400
        std::vector<std::string> arguments = {"--frames", "3"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = RunSoak(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, c.line + "\n");
        EXPECT_EQ(run.out, "") << "the run started";
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// Read whole by the program's script reader before any frame: a line it refuses, or an event
// past the cycle's 400 frames, ends the soak with status 2 and that line in the reader's words,
// numbered as in the cycle's file. Before, a line the reader refused reached the program's run:
// "the program did not run", "0 of 5 frames run, FAILED", status 1.
TEST(SoakRuns, ACycleLineTheProgramWouldRefuseEndsItBeforeAnyFrame) {
    struct Case {
        std::string cycle;
        std::string line;  // after "korvel_soak: PATH: "
    };
    const Case cases[] = {
        {"at +5 key g down\n", "line 1: bad frame number '+5': at +5 key g down"},
        {"at 18446744073709551616 key g down\n",
         "line 1: bad frame number '18446744073709551616': at 18446744073709551616 key g down"},
        {"# a walk\nat 1 mouse 374 308\n\nat 2 key nosuch down\n",
         "line 4: unknown key 'nosuch': at 2 key nosuch down"},
        {"at 2 key g sideways  # held\n",
         "line 1: a key goes 'down' or 'up': at 2 key g sideways  # held"},
        {"at 3 capture \"shots/a.png\n", "line 1: unclosed quote: at 3 capture \"shots/a.png"},
        {"at 3 capture \"\"\n", "line 1: an empty path: at 3 capture \"\""},
        {"key g down\n", "line 1: expected 'at N EVENT ...': key g down"},
        {"at 1 key \x1b[2J down\n", "line 1: unknown key '\\x1b[2J': at 1 key \\x1b[2J down"},
        // The first frame past the cycle, and the largest frame the reader takes.
        {"at 1 key g down\nat 400 key g up\n",
         "line 2: the event 'at 400 key g up' lies outside a cycle of 400 frames"},
        {"at 18446744073709551615 quit # last\n",
         "line 1: the event 'at 18446744073709551615 quit' lies outside a cycle of 400 frames"},
    };
    TempFolder scratch;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.line);
        const std::string cycle = scratch.Path(std::to_string(i) + ".script");
        WriteWholeFile(cycle, c.cycle);
        const ToolRun run = RunSoak({"--frames", "5", "--cycle", cycle});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, "korvel_soak: " + cycle + ": " + c.line + "\n");
        EXPECT_EQ(run.out, "") << "the run started";
    }
}

// Help and the run's lines that cannot be written (a full device, a closed stream, a pipe whose
// reader has left) are said with the system's reason.
TEST(SoakRuns, OutputThatCannotBeWrittenIsSaid) {
    struct Case {
        std::vector<std::string> arguments;
        std::string redirection;
        const char* line;
    };
    const ClosedPipe pipe;
    const Case cases[] = {
        {{"--help"},
         "> /dev/full",
         "korvel_soak: standard output: cannot be written (No space left on device)"},
        {{"--help"},
         ">&-",
         "korvel_soak: standard output: cannot be written (Bad file descriptor)"},
        {{"--frames", "3"},
         "> /dev/full",
         "korvel_soak: standard output: cannot be written (No space left on device)"},
        // Once: ended by SIGPIPE, status 141 in a shell, no word.
        {{"--help"},
         pipe.Redirection(),
         "korvel_soak: standard output: cannot be written (Broken pipe)"},
        {{"--frames", "3"},
         pipe.Redirection(),
         "korvel_soak: standard output: cannot be written (Broken pipe)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection + " " + c.arguments.front());
        TempFolder folder, scratch;
        const ToolRun run =
            RunToolWithOutput(KORVEL_SOAK, c.arguments, c.redirection, folder, scratch, kSeconds);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n");
    }
}

// Whether the file is a PNG written to its end: the signature, and the IEND chunk last.
bool WholePng(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return bytes.size() > signature.size() + end.size() && bytes.rfind(signature, 0) == 0 &&
           bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
}

// Whether `done` held within the limit, asked every 5 ms: waits bounded by wall time (the
// sanitized build draws later, not less).
bool Waited(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A cycle that captures frames 0 to frames - 1, each into folder/fN.png.
std::string CapturingCycle(const TempFolder& folder, uint64_t frames) {
    std::string cycle;
    for (uint64_t frame = 0; frame < frames; ++frame)
        cycle += "at " + std::to_string(frame) + " capture " +
                 folder.Path('f' + std::to_string(frame) + ".png") + "\n";
    return cycle;
}

// korvel_soak started as a child process with signals as in a foreground job, its standard
// output and error kept in files of `scratch`, and the environment's variables added to this
// process's; killed (SIGKILL) at its end if it still runs.
class SoakChild {
  public:
    // beforeExec runs in the child just before it starts the soak (false: it does not).
    SoakChild(std::vector<std::string> arguments, const TempFolder& scratch,
              const std::string& name, std::vector<std::string> environment = {},
              rlim_t fileSizeLimit = RLIM_INFINITY,
              const std::function<bool()>& beforeExec = nullptr)
        : out_(scratch.Path(name + ".out")), errors_(scratch.Path(name + ".err")) {
        arguments.insert(arguments.begin(), KORVEL_SOAK);
        std::vector<char*> argv, envp;
        for (std::string& word : arguments)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view name(*variable, std::strcspn(*variable, "="));
            if (std::none_of(environment.begin(), environment.end(), [&](const std::string& added) {
                    return added.starts_with(name) && added[name.size()] == '=';
                }))
                envp.push_back(*variable);
        }
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            SignalsAsInAForegroundJob();
            CoreFilesOff();
            const int outFile = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errorFile = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFile < 0 || errorFile < 0 || dup2(outFile, STDOUT_FILENO) < 0 ||
                dup2(errorFile, STDERR_FILENO) < 0)
                _exit(126);
            // As `ulimit -f` sets it in a shell: past it a write raises SIGXFSZ.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
            if (beforeExec && !beforeExec())
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~SoakChild() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SoakChild(const SoakChild&) = delete;
    SoakChild& operator=(const SoakChild&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Whether it ended within the limit; then Status() is its wait status.
    bool Ended(std::chrono::seconds limit) {
        ended_ = ended_ || Waited([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, limit);
        return ended_;
    }
    int Status() const { return status_; }
    // What it wrote so far: nothing before it opened its files.
    std::string Out() const { return Said(out_); }
    std::string Errors() const { return Said(errors_); }

  private:
    static std::string Said(const std::string& path) {
        return std::filesystem::exists(path) ? ReadWholeFile(path) : std::string();
    }

    std::string out_, errors_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The variables the soak obeys (the engine's free-list switch, the driver's rasterizer and its
// drawing threads) are refused before any work when the program would refuse them, in the
// soak's voice; the program's others are ignored, the run being the soak's own. Before,
// KORVEL_REFRAST=7 ended the run after its first line and KORVEL_FREELIST_HEAP=7 was taken as 0
// and passed.
TEST(SoakRuns, TheVariablesItObeysAreCheckedAndTheOthersIgnored) {
    TempFolder shots;
    struct Case {
        std::vector<std::string> environment;
        int status;
        std::string errors;  // all of standard error
        const char* out;     // in standard output; nullptr: it stays empty
    };
    const Case cases[] = {
        {{"KORVEL_REFRAST=7"}, 2, "korvel_soak: KORVEL_REFRAST '7' is neither 1 nor 0\n", nullptr},
        {{"KORVEL_FREELIST_HEAP=7"},
         2,
         "korvel_soak: KORVEL_FREELIST_HEAP '7' is neither 1 nor 0\n",
         nullptr},
        {{"KORVEL_REFRAST=1\x1b[2J"},
         2,
         "korvel_soak: KORVEL_REFRAST '1\\x1b[2J' is neither 1 nor 0\n",
         nullptr},
        {{"KORVEL_THREADS=0"},
         2,
         "korvel_soak: KORVEL_THREADS '0' is out of range (1 to 8 threads)\n",
         nullptr},
        {{"KORVEL_THREADS=abc"},
         2,
         "korvel_soak: KORVEL_THREADS 'abc' is not a number of threads\n",
         nullptr},
        {{"KORVEL_THREADS=3"}, 0, "", "korvel_soak: 3 of 3 frames run, passed\n"},
        // Empty is unset, for the soak as for the program.
        {{"KORVEL_REFRAST=", "KORVEL_FREELIST_HEAP="},
         0,
         "",
         "korvel_soak: 3 of 3 frames run, passed\n"},
        {{"KORVEL_REFRAST=1", "KORVEL_FREELIST_HEAP=1"},
         0,
         "",
         "korvel_soak: 3 of 3 frames run, passed\n"},
        // Values the program would refuse, or that would end its run early or write a capture.
        {{"KORVEL_PLATFORM=neither", "KORVEL_FRAMES=1", "KORVEL_CLOCK=fixed:1",
          "KORVEL_SCRIPT=/no/such.script", "KORVEL_CAPTURE=" + shots.Path("shot.png")},
         0,
         "",
         "korvel_soak: 3 of 3 frames run, passed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.front());
        TempFolder scratch;
        SoakChild soak({"--frames", "3"}, scratch, "soak", c.environment);
        ASSERT_TRUE(soak.Started());
        ASSERT_TRUE(soak.Ended(std::chrono::seconds(kSeconds))) << soak.Errors();
        EXPECT_TRUE(WIFEXITED(soak.Status()) && WEXITSTATUS(soak.Status()) == c.status)
            << ChildEnding(soak.Status());
        EXPECT_EQ(soak.Errors(), c.errors);
        if (c.out == nullptr)
            EXPECT_EQ(soak.Out(), "") << "the run started";
        else
            EXPECT_TRUE(Holds(soak.Out(), c.out)) << soak.Out();
    }
    EXPECT_EQ(FolderNames(shots.Root().string()), std::vector<std::string>{});
}

// SIGTERM to a soak whose cycle captures every frame ends its run as the program ends on it:
// the frame under way finishes, every capture is whole and none is left as a temporary file,
// the soak gives its lines, and then ends by the signal; the script's events the signal cut
// off are no failure, and the program's count of them is left out. Before, the soak had no
// handler: the signal killed it where it stood, leaving a temporary in two tries of three;
// then the count stood on standard error in the program's voice.
TEST(SoakRuns, SigtermDuringCapturesEndsTheRunWithWholeFiles) {
    TempFolder scratch, shots;
    WriteWholeFile(scratch.Path("cycle.script"), CapturingCycle(shots, 400));
    SoakChild soak({"--frames", "100000", "--cycle", scratch.Path("cycle.script")}, scratch,
                   "soak");
    ASSERT_TRUE(soak.Started());
    // Sent while a capture is being written: its temporary file is there.
    const bool captured = Waited(
        [&] {
            const std::vector<std::string> names = FolderNames(shots.Root().string());
            return std::filesystem::exists(shots.Path("f3.png")) &&
                   std::any_of(names.begin(), names.end(),
                               [](const std::string& name) { return name.rfind(".", 0) == 0; });
        },
        std::chrono::seconds(120));
    kill(soak.Pid(), SIGTERM);
    const bool ended = soak.Ended(std::chrono::seconds(60));
    ASSERT_TRUE(captured) << soak.Errors();
    ASSERT_TRUE(ended) << "still running 60 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(soak.Status()) && WTERMSIG(soak.Status()) == SIGTERM)
        << ChildEnding(soak.Status());
    const std::vector<std::string> names = FolderNames(shots.Root().string());
    EXPECT_GE(names.size(), 4u);
    for (const std::string& name : names) {
        EXPECT_TRUE(name.size() > 5 && name[0] == 'f' && name.ends_with(".png")) << name;
        EXPECT_TRUE(WholePng(shots.Path(name))) << name;
    }
    EXPECT_TRUE(Holds(soak.Out(), " of 100000 frames run, stopped by SIGTERM\n")) << soak.Out();
    EXPECT_EQ(soak.Errors(), "");
}

// Under a file-size limit smaller than a capture (`ulimit -f`), as the program does: the capture
// fails with the system's reason in the soak's voice, the run goes on to its verdict, and
// nothing is left at the capture's path. Before, the soak's start left SIGXFSZ at its default
// action and the writer's write past the limit killed it (status 153 in a shell), no verdict.
TEST(SoakRuns, AFileSizeLimitFailsTheCaptureAndTheRunGivesItsVerdict) {
    TempFolder scratch, shots;
    WriteWholeFile(scratch.Path("cycle.script"), "at 1 capture " + shots.Path("shot.png") + "\n");
    // Room for the soak's own lines, far from a frame's PNG (some 500 kB).
    constexpr rlim_t kLimit = 16384;
    SoakChild soak({"--frames", "3", "--cycle", scratch.Path("cycle.script")}, scratch, "soak", {},
                   kLimit);
    ASSERT_TRUE(soak.Started());
    ASSERT_TRUE(soak.Ended(std::chrono::seconds(kSeconds))) << soak.Errors();
    EXPECT_TRUE(WIFEXITED(soak.Status()) && WEXITSTATUS(soak.Status()) == 1)
        << ChildEnding(soak.Status()) << "\n"
        << soak.Errors();
    EXPECT_EQ(soak.Errors(), "korvel_soak: " + shots.Path("shot.png") +
                                 ": cannot be written (File too large)\n"
                                 "korvel_soak: the program ended with status 3, not 0\n");
    EXPECT_TRUE(Holds(soak.Out(), "korvel_soak: 3 of 3 frames run, FAILED\n")) << soak.Out();
    EXPECT_EQ(FolderNames(shots.Root().string()), std::vector<std::string>{});
}

// Under limits on its address space (as `ulimit -v` sets it), from where the soak's watchdog
// thread cannot start to where the program's frames fit: each run ends with status 0, or 1 with
// one line that names what ran out (memory, in the soak's voice, or the watchdog's thread) and
// the program's status; never an abort (before, the watchdog's std::system_error: status 134).
// The needs differ by machine: the table straddles this machine's, and skips where none of it
// fell short of a run's. Besides the table, the least limit the system's loader takes (found by
// halving, to a page: below it the loader ends the run, status 127 or its fault) and those just
// above it, 32 KiB apart: there memory runs out before the C++ library has set aside what its
// exceptions take, and the soak's own line alone is said (before, "terminate called without an
// active exception", status 134).
TEST(SoakRuns, UnderAnAddressLimitARunEndsWithOneLineNeverAnAbort) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow "
                    "memory: no limit on it lets them start";
#else
    int failed = 0;
    rlim_t low = 4 << 10, high = 0;  // KiB: the loader ends it; the soak's code runs
    const auto run = [&](rlim_t kibibytes) {
        SCOPED_TRACE(std::to_string(kibibytes) + " KiB");
        TempFolder scratch;
        const rlim_t bytes = kibibytes << 10;
        SoakChild soak({"--frames", "3"}, scratch, "soak", {}, RLIM_INFINITY, [bytes] {
            rlimit limit{};
            if (getrlimit(RLIMIT_AS, &limit) != 0)
                return false;
            limit.rlim_cur = bytes;
            return setrlimit(RLIMIT_AS, &limit) == 0;
        });
        ASSERT_TRUE(soak.Started());
        ASSERT_TRUE(soak.Ended(std::chrono::seconds(kSeconds))) << soak.Errors();
        const std::string errors = soak.Errors();
        if ((WIFEXITED(soak.Status()) && WEXITSTATUS(soak.Status()) == 127) ||
            (WIFSIGNALED(soak.Status()) && WTERMSIG(soak.Status()) == SIGSEGV && errors.empty())) {
            low = std::max(low, kibibytes);
            return;
        }
        if (high == 0 || kibibytes < high)
            high = kibibytes;
        ASSERT_TRUE(WIFEXITED(soak.Status())) << ChildEnding(soak.Status()) << "\n" << errors;
        const int status = WEXITSTATUS(soak.Status());
        if (status == 0)
            return;
        EXPECT_EQ(status, 1) << errors;
        const size_t memory = Occurrences(errors, "korvel_soak: out of memory");
        const size_t watchdog = Occurrences(
            errors,
            "korvel_soak: its watchdog thread could not be started (Resource temporarily "
            "unavailable)\n");
        EXPECT_EQ(memory + watchdog, 1u) << errors;
        if (memory == 1 && errors != "korvel_soak: out of memory: an allocation failed\n") {
            EXPECT_TRUE(Holds(errors, "korvel_soak: the program ended with status 1, not 0\n"))
                << errors;
        }
        EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
        ++failed;
    };
    for (const rlim_t mebibytes : {30, 40, 46})
        run(mebibytes << 10);
    ASSERT_GT(high, low) << "the loader took none of the limits";
    while (high - low > 4)
        run((low + high) / 2 / 4 * 4);
    for (rlim_t limit = high + 32; limit < high + 192; limit += 32)
        run(limit);
    if (failed == 0)
        GTEST_SKIP() << "no limit of the table fell short of a run's needs here";
#endif
}

// The figures of a cycle cut short are those of its last frame, taken before the program shut
// down, as a full cycle's are taken at its last frame: one frame into the second cycle, the
// heap is about the first cycle's end. Before, it was measured once the world was freed: about
// 0.5 MB against 11 MB.
TEST(SoakRuns, ACycleCutShortGivesTheHeapOfItsLastFrame) {
    const ToolRun run = RunSoak({"--frames", "401"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto HeapOf = [&](const std::string& cycle) -> double {
        const size_t at = run.out.find("\n" + cycle + ": heap ");
        return at == std::string::npos
                   ? -1.0
                   : std::strtod(run.out.c_str() + at + cycle.size() + 8, nullptr);
    };
    const double full = HeapOf("cycle 1"), part = HeapOf("cycle 2 (part)");
    ASSERT_GE(full, 0.0) << run.out;
    ASSERT_GE(part, 0.0) << run.out;
    if (full == 0.0)
        GTEST_SKIP() << "this build's allocator gives no heap count: " << run.out;
    EXPECT_GT(part, 0.9 * full) << run.out;
    EXPECT_LT(part, 1.1 * full) << run.out;
}

// The program's lines in the soak's run read as the soak's: a capture that cannot be written,
// the events a quit left unrun (a failure, not a signal's end). None stays in the program's
// voice.
TEST(SoakRuns, TheProgramsLinesReadAsTheSoaks) {
    TempFolder outside;
    struct Case {
        std::string cycle;
        std::string errors;
        const char* last;
    };
    const Case cases[] = {
        {"at 1 capture " + outside.Path("none/x.png") + "\n",
         "korvel_soak: " + outside.Path("none/x.png") +
             ": cannot be opened for writing (No such file or directory)\n"
             "korvel_soak: the program ended with status 3, not 0\n",
         "3 of 3 frames run, FAILED"},
        {"at 0 quit\nat 2 key k down\n",
         "korvel_soak: 1 script event at or after frame 2 was not run\n"
         "korvel_soak: the program ended after 0 of the 3 frames asked\n",
         "0 of 3 frames run, FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        TempFolder folder, scratch;
        WriteWholeFile(scratch.Path("cycle.script"), c.cycle);
        const ToolRun run =
            RunTool(KORVEL_SOAK, {"--frames", "3", "--cycle", scratch.Path("cycle.script")}, folder,
                    scratch, kSeconds);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_TRUE(Holds(run.out, std::string("korvel_soak: ") + c.last + "\n")) << run.out;
    }
}

// The watchdog's limit, past which a frame is a hang.
constexpr auto kHangLimit = std::chrono::seconds(10);

// SIGSTOP for longer than the watchdog's limit while a capture is being written, then SIGCONT:
// the stopped time is no frame's, and the run goes on to pass with its capture whole. The
// capture's sync takes 2 s of running, so that its frame goes on well after SIGCONT. Before,
// the watchdog counted the stop: "frame 3 has run for over 10 s: a hang", status 1, no last
// line, and the capture left empty with its temporary beside it.
TEST(SoakWatchdog, AStopLongerThanTheLimitIsNoHang) {
    TempFolder scratch, shots;
    WriteWholeFile(scratch.Path("cycle.script"), "at 3 capture " + shots.Path("f3.png") + "\n");
    const PreloadedLibrary slowSync(KORVEL_SYNC_THAT_HANGS);
    ASSERT_TRUE(slowSync.Opened()) << slowSync.Path();
    SoakChild soak({"--frames", "6", "--cycle", scratch.Path("cycle.script")}, scratch, "soak",
                   {"LD_PRELOAD=" + slowSync.Value(), "KORVEL_TEST_SYNC=takes-2s"});
    ASSERT_TRUE(soak.Started());
    // Stopped as soon as the capture's temporary is there: its sync is under way or next.
    ASSERT_TRUE(Waited(
        [&] {
            const std::vector<std::string> names = FolderNames(shots.Root().string());
            return std::any_of(names.begin(), names.end(),
                               [](const std::string& name) { return name.starts_with("."); });
        },
        std::chrono::seconds(120)))
        << soak.Errors();
    kill(soak.Pid(), SIGSTOP);
    int stopped = 0;
    ASSERT_EQ(waitpid(soak.Pid(), &stopped, WUNTRACED), soak.Pid());
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "ended before the stop: " << ChildEnding(stopped);
    std::this_thread::sleep_for(kHangLimit + std::chrono::seconds(1));
    kill(soak.Pid(), SIGCONT);
    ASSERT_TRUE(soak.Ended(std::chrono::seconds(120))) << "still running 120 s after SIGCONT";
    EXPECT_TRUE(WIFEXITED(soak.Status()) && WEXITSTATUS(soak.Status()) == 0)
        << ChildEnding(soak.Status()) << "\n"
        << soak.Errors();
    EXPECT_TRUE(Holds(soak.Out(), "korvel_soak: 6 of 6 frames run, passed\n")) << soak.Out();
    EXPECT_EQ(soak.Errors(), "");
    EXPECT_EQ(FolderNames(shots.Root().string()), std::vector<std::string>{"f3.png"});
    EXPECT_TRUE(WholePng(shots.Path("f3.png")));
}

// A frame that runs on is a hang: a capture's sync that never returns, with the writer's files
// made, whether the program's thread takes the watchdog's signal or holds every signal (as one
// waiting in the kernel). It is named, the status is 1, and nothing of the writer's is left
// beside the capture's path: a new path stays absent, an earlier file keeps its bytes. Before,
// the exit left the empty file made at the new path and the temporary beside it. The cases
// wait side by side.
TEST(SoakWatchdog, AHangIsCaughtAndLeavesNothingBesideTheCapture) {
    struct Case {
        const char* name;
        bool holdsSignals;
        const char* earlier;  // the file at the capture's path before the run; nullptr: none
    };
    const Case cases[] = {
        {"a new path, the signal taken", false, nullptr},
        {"an earlier file, signals held", true, "earlier bytes\n"},
    };
    const PreloadedLibrary hangingSync(KORVEL_SYNC_THAT_HANGS);
    ASSERT_TRUE(hangingSync.Opened()) << hangingSync.Path();
    TempFolder scratch;
    std::vector<std::unique_ptr<TempFolder>> shots;
    std::vector<std::unique_ptr<SoakChild>> soaks;
    for (const Case& c : cases) {
        shots.push_back(std::make_unique<TempFolder>());
        const std::string shot = shots.back()->Path("shot.png");
        if (c.earlier != nullptr)
            WriteWholeFile(shot, c.earlier);
        const std::string cycle = scratch.Path(std::to_string(soaks.size()) + ".script");
        WriteWholeFile(cycle, "at 1 capture " + shot + "\n");
        const std::vector<std::string> environment = {
            "LD_PRELOAD=" + hangingSync.Value(),
            c.holdsSignals ? "KORVEL_TEST_SYNC=hangs-holding-signals" : "KORVEL_TEST_SYNC=hangs"};
        soaks.push_back(
            std::make_unique<SoakChild>(std::vector<std::string>{"--frames", "3", "--cycle", cycle},
                                        scratch, std::to_string(soaks.size()), environment));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        SoakChild& soak = *soaks[i];
        ASSERT_TRUE(soak.Started());
        const std::string hang = "korvel_soak: frame 1 has run for over 10 s: a hang\n";
        ASSERT_TRUE(
            Waited([&] { return soak.Errors() == hang; }, kHangLimit + std::chrono::seconds(60)))
            << soak.Errors();
        const auto named = std::chrono::steady_clock::now();
        ASSERT_TRUE(soak.Ended(std::chrono::seconds(60))) << "not ended a minute after its line";
        // The program's thread, taking the signal, ends the process at once; the watchdog's own
        // end, for a thread that takes none, comes 2 s after the line.
        if (!c.holdsSignals) {
            EXPECT_LT(std::chrono::steady_clock::now() - named, std::chrono::milliseconds(1500));
        }
        EXPECT_TRUE(WIFEXITED(soak.Status()) && WEXITSTATUS(soak.Status()) == 1)
            << ChildEnding(soak.Status());
        EXPECT_EQ(soak.Errors(), hang);
        EXPECT_FALSE(Holds(soak.Out(), " frames run")) << soak.Out();
        const std::string root = shots[i]->Root().string();
        if (c.earlier == nullptr) {
            EXPECT_EQ(FolderNames(root), std::vector<std::string>{});
        } else {
            EXPECT_EQ(FolderNames(root), std::vector<std::string>{"shot.png"});
            EXPECT_EQ(ReadWholeFile(shots[i]->Path("shot.png")), c.earlier);
        }
    }
}

// A frame that hangs inside a file system's call, a FUSE create that does not answer (as a
// network disk that stops answering): the hang is named while the call still waits, and the
// soak's end waits for that call (the system lets no process end while one of its threads is
// inside it). What the writer had made is removed where it can be; what the system makes when
// the call answers, as the soak ends, may stay, and nothing else: an earlier file keeps its
// bytes, a new path's empty file made before the hang is gone. The cases wait side by side,
// with a short hang limit; the test lets each call answer once it has seen the soak wait.
TEST(SoakWatchdog, FileSystemCallThatHangsIsNamedWhileItWaits) {
    struct Case {
        const char* name;
        const char* earlier;  // the file at the capture's path before the run; nullptr: none
        const char* hangs;    // the create that does not answer, from the file system's root
        bool pathMayStay;     // a new path's empty file, made by the call that hung
        bool temporaryMayStay;
    };
    const Case cases[] = {
        {"an earlier file, its temporary's making hangs", "earlier bytes\n", "/.shot.png.korvel-*",
         false, true},
        {"a new path, its own making hangs", nullptr, "/shot.png", true, false},
        {"a new path, its temporary's making hangs", nullptr, "/.shot.png.korvel-*", false, true},
    };
    // Long enough for the start-up of the sanitized build, which counts into frame 0.
    constexpr int kLimitSeconds = 4;
    // The watchdog's wait for the program's thread to take its signal, before it removes what
    // the writer made itself.
    constexpr auto kGrace = std::chrono::seconds(2);
    TempFolder scratch;
    std::vector<std::unique_ptr<TempFolder>> roots;
    // Let go last made first: each file system's holder keeps the ones made before it held.
    struct Disks {
        std::vector<std::unique_ptr<FaultFolder>> all;
        ~Disks() {
            while (!all.empty())
                all.pop_back();
        }
    } disks;
    std::vector<std::unique_ptr<SoakChild>> soaks;
    // Ends first, whatever fails: a soak still waiting for its call (which SoakChild's end would
    // wait for too) lets it go on.
    struct CallsLetGo {
        Disks& disks;
        ~CallsLetGo() {
            for (const auto& disk : disks.all)
                disk->SetPlan({});
        }
    } letGo{disks};
    for (const Case& c : cases) {
        roots.push_back(std::make_unique<TempFolder>("korvel-faultfs"));
        disks.all.push_back(std::make_unique<FaultFolder>(roots.back()->Root().string()));
        FaultFolder& disk = *disks.all.back();
        if (!disk.Ready() && disk.Unavailable())
            GTEST_SKIP() << disk.Why();
        ASSERT_TRUE(disk.Ready()) << disk.Why();
        if (c.earlier != nullptr)
            WriteWholeFile(disk.Backing() + "/shot.png", c.earlier);
        ASSERT_TRUE(disk.SetPlan({FaultDelay("create", 1, 600, c.hangs)}));
        const std::string cycle = scratch.Path(std::to_string(soaks.size()) + ".script");
        WriteWholeFile(cycle, "at 1 capture " + disk.Mount() + "/shot.png\n");
        soaks.push_back(std::make_unique<SoakChild>(
            std::vector<std::string>{"--frames", "3", "--cycle", cycle, "--hang-limit",
                                     std::to_string(kLimitSeconds)},
            scratch, std::to_string(soaks.size()), std::vector<std::string>{}, RLIM_INFINITY,
            [&disk] { return disk.Enter(); }));
    }
    const std::string hang =
        "korvel_soak: frame 1 has run for over " + std::to_string(kLimitSeconds) + " s: a hang\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        SoakChild& soak = *soaks[i];
        ASSERT_TRUE(soak.Started());
        ASSERT_TRUE(Waited([&] { return soak.Errors() == hang; }, std::chrono::seconds(120)))
            << soak.Errors();
        // Named while the call waits: it has begun to wait, and nothing has answered it.
        const std::vector<FaultCall> calls = disks.all[i]->LogSince(0);
        const auto waiting = std::find_if(calls.begin(), calls.end(), [](const FaultCall& call) {
            return call.op == "create" && call.waiting;
        });
        ASSERT_NE(waiting, calls.end()) << "no create waits";
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                                 [&](const FaultCall& call) {
                                     return call.op == "create" && !call.waiting &&
                                            call.path == waiting->path;
                                 }))
            << waiting->path << " was answered before the hang was named";
    }
    // Past the watchdog's own removal, the soak still waits for the call.
    std::this_thread::sleep_for(kGrace + std::chrono::seconds(1));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(soaks[i]->Ended(std::chrono::seconds(0)))
            << "ended before its file system's call answered: " << ChildEnding(soaks[i]->Status());
        ASSERT_TRUE(disks.all[i]->SetPlan({}));  // the waiting call goes on
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        SoakChild& soak = *soaks[i];
        ASSERT_TRUE(soak.Ended(std::chrono::seconds(60))) << "not ended a minute after the call";
        EXPECT_TRUE(WIFEXITED(soak.Status()) && WEXITSTATUS(soak.Status()) == 1)
            << ChildEnding(soak.Status());
        EXPECT_EQ(soak.Errors(), hang);
        EXPECT_FALSE(Holds(soak.Out(), " frames run")) << soak.Out();
        const std::string backing = disks.all[i]->Backing();
        const std::vector<std::string> names = FolderNames(backing);
        if (c.earlier != nullptr) {
            EXPECT_NE(std::find(names.begin(), names.end(), "shot.png"), names.end());
            EXPECT_EQ(ReadWholeFile(backing + "/shot.png"), c.earlier);
        }
        for (const std::string& name : names) {
            if (name == "shot.png" && c.earlier == nullptr) {
                EXPECT_TRUE(c.pathMayStay) << "the new path's empty file was left";
                EXPECT_EQ(std::filesystem::file_size(backing + "/" + name), 0u);
            } else if (name != "shot.png") {
                EXPECT_TRUE(c.temporaryMayStay && name.starts_with(".shot.png.korvel-"))
                    << name << " was left";
            }
        }
    }
}

}  // namespace
