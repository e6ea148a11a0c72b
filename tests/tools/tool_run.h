// One of our programs run as a child process from a folder of its own, for the tests of its
// command line: its exit status, standard output and standard error, and a wall-time bound;
// or its standard output sent to a full device, closed, or into a pipe whose reader has left.
//
//   TempFolder folder, scratch;
//   ToolRun run = RunTool(KORVEL_RESGEN, {"--out", ""}, folder, scratch);
//   EXPECT_EQ(run.status, 2);
//   EXPECT_TRUE(FolderIsEmpty(folder));   // no work was done
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/shell_quoted.h"
#include "tests/support/temp_files.h"

struct ToolRun {
    int status = -1;  // the exit status; 124 when the time ran out; -1 for a signal
    std::string out, errors;
};

// Runs the program with the arguments in `folder` (its working folder), its standard error
// kept in `scratch` and its standard output sent where `redirection` says for a POSIX shell
// ("> /dev/full", ">&-": closed), or kept there too when it is empty; ended after `seconds`
// (status 124) by coreutils' timeout.
inline ToolRun RunToolWithOutput(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& redirection, const TempFolder& folder,
                                 const TempFolder& scratch, int seconds = 60) {
    std::string command = "cd " + ShellQuoted(folder.Root().string()) + " && timeout " +
                          std::to_string(seconds) + " " + ShellQuoted(program);
    for (const std::string& argument : arguments)
        command += ' ' + ShellQuoted(argument);
    const std::string out = scratch.Path("stdout.txt"), errors = scratch.Path("stderr.txt");
    command += ' ' + (redirection.empty() ? "> " + ShellQuoted(out) : redirection) + " 2> " +
               ShellQuoted(errors) + " < /dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = redirection.empty() ? ReadWholeFile(out) : std::string();
    run.errors = ReadWholeFile(errors);
    return run;
}

// The program run with its standard output kept.
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                       const TempFolder& folder, const TempFolder& scratch, int seconds = 60) {
    return RunToolWithOutput(program, arguments, "", folder, scratch, seconds);
}

// A pipe whose reader has left, for a program's standard output, as `PROGRAM --help | true`
// leaves it once true has ended: the read end is closed before the program starts, and
// Redirection() is the shell's ">&N" onto the write end. While it lives, SIGPIPE is at its
// default action in this process (a test runner may have started it ignored, and a program
// started from it would keep it so): the program meets the signal as from a shell. The old
// action comes back at its end.
class ClosedPipe {
  public:
    ClosedPipe() : old_(signal(SIGPIPE, SIG_DFL)) {
        int ends[2];
        if (pipe(ends) == 0) {
            close(ends[0]);
            write_ = ends[1];
        }
    }
    ~ClosedPipe() {
        if (write_ >= 0)
            close(write_);
        signal(SIGPIPE, old_);
    }
    ClosedPipe(const ClosedPipe&) = delete;
    ClosedPipe& operator=(const ClosedPipe&) = delete;

    std::string Redirection() const { return ">&" + std::to_string(write_); }

  private:
    sighandler_t old_;
    int write_ = -1;
};

inline bool FolderIsEmpty(const TempFolder& folder) {
    return std::filesystem::is_empty(folder.Root());
}
