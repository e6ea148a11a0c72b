// A program kept running while a test writes over its file (which the system refuses with
// Text file busy): a copy of /bin/sleep started from the path, ended with the object.
//
//   RunningProgram program(folder + "/busy");   // copied there and running, or Pid() == 0
//   ASSERT_GT(program.Pid(), 0);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class RunningProgram {
  public:
    // Copies /bin/sleep to the path and runs it for a minute at most; returns once it runs
    // (its exec closed the pipe). Pid() is 0 when it cannot run there (a folder mounted
    // noexec, say).
    explicit RunningProgram(const std::string& path) {
        std::error_code error;
        if (!std::filesystem::copy_file("/bin/sleep", path, error) ||
            chmod(path.c_str(), 0755) != 0)
            return;
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0)
            return;
        const pid_t child = fork();
        if (child == 0) {
            execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
            const char failed = 1;
            static_cast<void>(write(started[1], &failed, 1));
            _exit(127);
        }
        close(started[1]);
        char byte = 0;
        const ssize_t got = child > 0 ? read(started[0], &byte, 1) : -1;
        close(started[0]);
        if (child > 0 && got != 0) {
            waitpid(child, nullptr, 0);
            return;
        }
        pid_ = child;
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};
