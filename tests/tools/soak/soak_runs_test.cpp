// korvel_soak run as a program: a bad command line or a cycle that cannot be read is refused
// before any work, --help runs nothing, a run that did not run every frame asked fails, output
// that cannot be written is said, a run shorter than its last cycle leaves nothing on standard
// error, and SIGTERM ends a run as it ends the program, its captures whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/foreground_signals.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr const char* kUsage = "usage: korvel_soak [--frames N] [--cycle PATH] [--folder PATH]\n";

// A line taken by mistake would run for hours: the bound ends it, failing the case.
constexpr int kSeconds = 30;

ToolRun RunSoak(const std::vector<std::string>& arguments) {
    TempFolder folder, scratch;
    return RunTool(KORVEL_SOAK, arguments, folder, scratch, kSeconds);
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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
TEST(SoakRuns, ARunThatDidNotRunEveryFrameFails) {
    struct Case {
        const char* name;
        const char* cycle;  // written as the cycle; nullptr: the demo's
        bool withWorld;     // false: run from an empty folder
        const char* why;
        const char* last;
    };
    const Case cases[] = {
        {"a folder without Resources/", nullptr, false,
         "korvel_soak: the program ended with status 1, not 0\n", "0 of 3 frames run, FAILED"},
        {"a cycle that quits at its first frame", "at 0 quit\n", true,
         "korvel_soak: the program ended after 0 of the 3 frames asked\n",
         "0 of 3 frames run, FAILED"},
        {"a cycle that presses Escape", "at 1 key escape down\n", true,
         "korvel_soak: the program ended after 2 of the 3 frames asked\n",
         "2 of 3 frames run, FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder, scratch;
        // Without --folder the run starts in the build tree, which holds Resources/.
        std::vector<std::string> arguments = {"--frames", "3"};
        if (!c.withWorld)
            arguments.insert(arguments.end(), {"--folder", folder.Root().string()});
        if (c.cycle != nullptr) {
            WriteWholeFile(scratch.Path("cycle.script"), c.cycle);
            arguments.insert(arguments.end(), {"--cycle", scratch.Path("cycle.script")});
        }
        const ToolRun run = RunTool(KORVEL_SOAK, arguments, folder, scratch, kSeconds);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Holds(run.errors, c.why)) << run.errors;
        EXPECT_TRUE(Holds(run.out, std::string("korvel_soak: ") + c.last + "\n")) << run.out;
    }
}

// Read as the program reads its script: refused before the run, status 2, with the reason;
// /dev/zero after its first MiB, never read whole.
TEST(SoakRuns, ACycleThatCannotBeReadWholeIsRefusedBeforeTheRun) {
    TempFolder scratch;
    struct Case {
        std::string cycle;
        std::string line;
    };
    const Case cases[] = {
        {scratch.Root().string(),
         "korvel_soak: " + scratch.Root().string() + ": is a folder, not a script file"},
        {"/dev/zero",
         "korvel_soak: /dev/zero: is longer than 1048576 bytes, the most a script may hold"},
        {scratch.Path("no\x1b[31m.script"), "korvel_soak: " + scratch.Path("no\\x1b[31m.script") +
                                                ": cannot be read (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunSoak({"--frames", "3", "--cycle", c.cycle});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, c.line + "\n");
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

// SIGTERM to a soak whose cycle captures every frame ends its run as the program ends on it:
// the frame under way finishes, every capture is whole and none is left as a temporary file,
// the soak gives its lines, and then ends by the signal. Before, the soak had no handler: the
// signal killed it where it stood, leaving a temporary in two tries of three.
TEST(SoakRuns, SigtermDuringCapturesEndsTheRunWithWholeFiles) {
    TempFolder scratch, shots;
    std::string cycle;
    for (uint64_t frame = 0; frame < 400; ++frame)
        cycle += "at " + std::to_string(frame) + " capture " +
                 shots.Path("f" + std::to_string(frame) + ".png") + "\n";
    WriteWholeFile(scratch.Path("cycle.script"), cycle);
    const std::string out = scratch.Path("stdout.txt"), errors = scratch.Path("stderr.txt");
    std::vector<std::string> words = {KORVEL_SOAK, "--frames", "100000", "--cycle",
                                      scratch.Path("cycle.script")};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        CoreFilesOff();
        const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFile < 0 || errorFile < 0 || dup2(outFile, STDOUT_FILENO) < 0 ||
            dup2(errorFile, STDERR_FILENO) < 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Bounded by wall time: the sanitized build draws later, not less.
    const auto Waited = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // Sent while a capture is being written: its temporary file is there.
    const bool captured = Waited(
        [&] {
            const std::vector<std::string> names = FolderNames(shots.Root().string());
            return std::filesystem::exists(shots.Path("f3.png")) &&
                   std::any_of(names.begin(), names.end(),
                               [](const std::string& name) { return name.rfind(".", 0) == 0; });
        },
        std::chrono::seconds(120));
    kill(child, SIGTERM);
    int status = 0;
    const bool ended =
        Waited([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(captured) << ReadWholeFile(errors);
    EXPECT_TRUE(ended) << "still running 60 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << ChildEnding(status);
    const std::vector<std::string> names = FolderNames(shots.Root().string());
    EXPECT_GE(names.size(), 4u);
    for (const std::string& name : names) {
        EXPECT_TRUE(name.size() > 5 && name[0] == 'f' && name.ends_with(".png")) << name;
        EXPECT_TRUE(WholePng(shots.Path(name))) << name;
    }
    const std::string said = ReadWholeFile(out);
    EXPECT_TRUE(Holds(said, " of 100000 frames run, stopped by SIGTERM\n")) << said;
    // The program's own word on the script's events left is there; no failure of the soak's.
    const std::string errorsSaid = ReadWholeFile(errors);
    EXPECT_FALSE(Holds(errorsSaid, "korvel_soak: ")) << errorsSaid;
}

}  // namespace
