/*
 * Starts a program in a child process with its output led into pipes, collects that output, and
 * reports how the child ended. The constructor forks and redirects, leaving the read ends and the
 * child's id in the object; ReadSome then moves bytes from the pipes into the shared result.
 * WaitUntil and Finish both drive ReadSome against a deadline, and Finish also collects the exit
 * status, after which the object has no child left to signal. RunProgram wraps the whole sequence
 * for callers that need no step in between.
 */
#include "tests/e2e/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/support/foreground_signals.h"

// setenv in the child updates this list, so execve hands on the inherited variables and the added
// ones together.
extern char** environ;

namespace e2e {

RunningProgram::RunningProgram(const std::string& folder,
                               const std::map<std::string, std::string>& env,
                               const RunOptions& options) {
    int pipeFds[2];
    // Close-on-exec drops the original descriptors at execve, while the copies dup2 makes stay
    // open. On failure child_ stays -1, and Finish returns a default result at once.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    int outputFds[2] = {-1, -1};
    if (options.standardOutput == StandardOutput::Pipe && pipe2(outputFds, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    // Built before the fork: the child only calls what is safe after it.
    std::vector<std::string> words = {options.program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    // These pointers lead into the strings of words, which must stay unchanged until execve.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
        // Standard error goes to the pipe first, so it is captured unless the next step replaces
        // it.
        dup2(pipeFds[1], STDERR_FILENO);
        if (options.standardErrorFull) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDERR_FILENO) < 0)
                _exit(126);
            close(full);
        }
        if (options.standardOutput == StandardOutput::Captured) {
            // Both streams share one pipe here, which keeps their writes in the order they were
            // made.
            dup2(pipeFds[1], STDOUT_FILENO);
        } else if (options.standardOutput == StandardOutput::Full) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0)
                _exit(126);
            close(full);
        } else if (options.standardOutput == StandardOutput::ClosedPipe) {
            // With the read end closed before the program starts, its first write to standard
            // output meets a broken pipe.
            int ends[2];
            if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
                _exit(126);
            close(ends[1]);
        } else if (options.standardOutput == StandardOutput::File) {
            // Opened before the chdir, so a relative file name counts from the parent's working
            // folder, not from the run's.
            const int file =
                open(options.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0)
                _exit(126);
            close(file);
        } else if (options.standardOutput == StandardOutput::Pipe) {
            if (dup2(outputFds[1], STDOUT_FILENO) < 0)
                _exit(126);
        } else {
            close(STDOUT_FILENO);
        }
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // As a shell starts it: signals ignored or blocked here (by a platform call of this
        // process, or by the test runner) would stay so in the program.
        SignalsAsInAForegroundJob();
        // A signal that dumps core (SIGQUIT) leaves no core file in the build tree.
        CoreFilesOff();
        rlimit limit{};
        if (options.fileSizeLimit != 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
            // Only the soft limit changes; the hard limit read by getrlimit is handed back as it
            // was.
            limit.rlim_cur = options.fileSizeLimit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (options.openFileLimit != 0) {
            if (close_range(3, ~0U, 0) != 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
            // The limit bounds descriptor numbers: 10 permits 0 to 9, which leaves seven beside
            // the three standard streams.
            limit.rlim_cur = options.openFileLimit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
        }
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // Last, so that the limit is the program's alone: the calls above may allocate.
        if (options.addressSpaceLimit != 0) {
            if (getrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
            limit.rlim_cur = options.addressSpaceLimit;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        // No search of PATH takes place, and a relative program name counts from the new folder.
        // Reaching the next line means execve failed: status 127, against 126 for a failed setup
        // step.
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // While the parent held a write end, its own reads would never see the end of the output.
    close(pipeFds[1]);
    if (outputFds[1] >= 0)
        close(outputFds[1]);
    if (child_ < 0) {
        close(pipeFds[0]);
        if (outputFds[0] >= 0)
            close(outputFds[0]);
        return;
    }
    output_ = pipeFds[0];
    standardOutput_ = outputFds[0];
}

RunningProgram::~RunningProgram() {
    // Finish sets child_ to -1 once the child is collected, so a process id that may be in use
    // again is not signalled here.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (output_ >= 0)
        close(output_);
    if (standardOutput_ >= 0)
        close(standardOutput_);
}

bool RunningProgram::ReadSome(std::chrono::milliseconds wait) {
    if (output_ < 0 && standardOutput_ < 0)
        return false;
    // poll passes over a negative descriptor: the one already at its end.
    pollfd readable[2] = {{output_, POLLIN, 0}, {standardOutput_, POLLIN, 0}};
    const int ready = poll(readable, 2, static_cast<int>(wait.count()));
    // An interrupted poll is not the end of the output, so the caller is told to go on.
    if (ready < 0)
        return errno == EINTR;
    const auto take = [](int* descriptor, short events, std::string* into) {
        // Any event counts, a hang-up without data too: only the read that follows can find the
        // end and close the descriptor.
        if (*descriptor < 0 || events == 0)
            return;
        char buffer[4096];
        const ssize_t n = read(*descriptor, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            return;
        // Zero means that every write end is closed; a read error is treated as the end as well.
        // The -1 takes this stream out of later polls.
        if (n <= 0) {
            close(*descriptor);
            *descriptor = -1;
            return;
        }
        into->append(buffer, static_cast<size_t>(n));
    };
    take(&output_, readable[0].revents, &result_.output);
    take(&standardOutput_, readable[1].revents, &result_.standardOutput);
    return output_ >= 0 || standardOutput_ >= 0;
}

bool RunningProgram::Readable() const {
    pollfd readable[2] = {{output_, POLLIN, 0}, {standardOutput_, POLLIN, 0}};
    // A hang-up also makes poll return more than 0, so an unread end counts as readable until
    // ReadSome closes it.
    return (output_ >= 0 || standardOutput_ >= 0) && poll(readable, 2, 0) > 0;
}

bool RunningProgram::WaitUntil(const std::function<bool()>& ready,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the clock, so a limit of zero still checks the condition once.
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The output's end is the program's end (or its closing of both streams): waited
        // for by the clock alone from then on.
        if (!ReadSome(std::chrono::milliseconds(10)))
            usleep(10000);
    }
}

void RunningProgram::Signal(int signal) {
    if (child_ > 0)
        kill(child_, signal);
}

RunResult RunningProgram::Finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond left already counts as past
        // the limit.
        if (left.count() <= 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            child_ = -1;
            result_.signal = SIGKILL;
            break;
        }
        // Waits in slices of at most 100 ms to look at the deadline again: with 250 ms left it
        // waits up to 100, with 30 left up to 30.
        if (ReadSome(std::min(left, std::chrono::milliseconds(100))))
            continue;
        // No more output: the program has ended, or closed its streams and runs on.
        int status = 0;
        // WNOHANG gives 0 while the child still runs, which keeps the deadline in force. A failed
        // wait ends the loop with exited false and signal 0.
        const pid_t ended = waitpid(child_, &status, WNOHANG);
        if (ended == 0) {
            usleep(10000);
            continue;
        }
        child_ = -1;
        if (ended > 0 && WIFEXITED(status)) {
            result_.exited = true;
            result_.status = WEXITSTATUS(status);
        } else if (ended > 0 && WIFSIGNALED(status)) {
            result_.signal = WTERMSIG(status);
        }
    }
    // What is still in the pipes after a kill.
    while (Readable())
        ReadSome(std::chrono::milliseconds(0));
    return result_;
}

void PlaceProgram(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::error_code linked;
    // The error code form does not throw, so a refused link, as across file systems, falls through
    // to the copy. The copy does throw on failure, also when a file already exists at the path.
    std::filesystem::create_hard_link(KORVEL3D_PATH, path, linked);
    if (linked)
        std::filesystem::copy_file(KORVEL3D_PATH, path);
}

RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                     const RunOptions& options) {
    RunningProgram run(folder, env, options);
    // Uses the default limit of Finish, 300 seconds.
    return run.Finish();
}

RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                     uint64_t fileSizeLimit) {
    RunOptions options;
    options.fileSizeLimit = fileSizeLimit;
    return RunProgram(folder, env, options);
}

}  // namespace e2e
