// Running korvel3d as a child process (its captured frames read by tests/e2e/view/picture.h).
//
//   e2e::RunResult result = e2e::RunProgram(folder, {{"KORVEL_FRAMES", "1"}});
//
//   e2e::RunningProgram run(folder, {{"KORVEL_FRAMES", "0"}});  // started
//   run.WaitUntil([&] { return FileExists(first); }, std::chrono::seconds(60));
//   run.Signal(SIGTERM);
//   e2e::RunResult ended = run.Finish();                         // ended.signal == SIGTERM
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/view/picture.h"

namespace e2e {

struct RunResult {
    bool exited = false;         // ended by exit (not by a signal)
    int status = -1;             // its exit status
    int signal = 0;              // the signal that ended it, when one did
    std::string output;          // stdout and stderr, interleaved
    std::string standardOutput;  // stdout alone, with StandardOutput::Pipe
};

// Where the program's standard output goes: with standard error into the result, onto
// /dev/full, closed (as `>&-` leaves it), into a pipe whose reader has left (as `| true`
// leaves it once true has ended), into a file (as `> FILE` puts it: RunOptions'
// standardOutputFile, made or emptied), or into a pipe of its own, read into the result's
// standardOutput (as `| cat > FILE`).
enum class StandardOutput : uint8_t { Captured, Full, Closed, ClosedPipe, File, Pipe };

struct RunOptions {
    // A limit on the size of the files it writes when not 0 (bytes, as `ulimit -f` sets it in
    // blocks).
    uint64_t fileSizeLimit = 0;
    // A limit on the files it holds open when not 0 (as `prlimit --nofile=N` sets it): the
    // descriptors from 3 up that this process would hand on are closed first, so that the
    // limit is the program's own.
    uint64_t openFileLimit = 0;
    // A limit on its address space when not 0 (bytes, as `ulimit -v` sets it in KiB): every
    // mapping counts, its stacks and its libraries too.
    uint64_t addressSpaceLimit = 0;
    std::string program = KORVEL3D_PATH;  // the program started: the build tree's korvel3d
    std::vector<std::string> arguments;   // after the program's name
    StandardOutput standardOutput = StandardOutput::Captured;
    std::string standardOutputFile;  // with StandardOutput::File
    bool standardErrorFull = false;  // standard error onto /dev/full (as `2>/dev/full`)
};

// The program running in the folder with the environment variables set (added to this
// process's environment, which keeps the sanitizers' options), started as a shell starts a
// job in the foreground: every signal at its default action and unblocked. Its output is
// read as it comes, so that it never waits on a full pipe. A run not finished is killed.
class RunningProgram {
  public:
    RunningProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                   const RunOptions& options = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Reads its output until ready() holds (checked every few milliseconds), the program
    // ends, or the limit has passed. True when ready() held.
    bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);
    void Signal(int signal);
    // Reads the rest of its output and waits for its end; a run past the limit is killed
    // (exited false, signal SIGKILL).
    RunResult Finish(std::chrono::seconds limit = std::chrono::seconds(300));

  private:
    // Reads what is there, waiting at most `wait`; false at the end of the output.
    bool ReadSome(std::chrono::milliseconds wait);
    // Whether something is there to read now, or the end of an output.
    bool Readable() const;

    pid_t child_ = -1;
    int output_ = -1;
    int standardOutput_ = -1;  // with StandardOutput::Pipe
    RunResult result_;
};

// The build tree's program placed at `path` (its folders made), a link to it where the file
// system allows one (its own folder is then the link's, as /proc/self/exe says), else a copy:
// a program away from the build tree's Resources/.
void PlaceProgram(const std::string& path);

// Runs the program to its end (RunningProgram, then Finish).
RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                     const RunOptions& options);
RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                     uint64_t fileSizeLimit = 0);

}  // namespace e2e
