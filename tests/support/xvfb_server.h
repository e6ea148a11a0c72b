// A private X server for tests that need a display: Xvfb started on a free display (it
// writes the display number to a pipe) and stopped with the object.
//
//   XvfbServer server;
//   std::string display;
//   if (const std::string reason = server.Start(&display); !reason.empty())
//       GTEST_SKIP() << reason;       // no Xvfb here, or no display in time
//   setenv("DISPLAY", display.c_str(), 1);
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

// Starts Xvfb on a free display (it writes the display number to a pipe) and stops it.
// A machine without Xvfb, or whose server gives no display in time, has no display for
// these tests: Start says why, and the tests skip with that reason.
class XvfbServer {
  public:
    // Empty when the server runs on *display; else why no display could be opened.
    std::string Start(std::string* display) {
        int fds[2];
        if (pipe(fds) != 0) {
            return "no pipe for Xvfb's display number";
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return "Xvfb could not be started (fork failed)";
        }
        // The number comes when the server is ready; a server that hangs is given up after
        // kStartLimit, a missing one closes the pipe at once.
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        char buffer[32] = {};
        ssize_t total = 0;
        bool timedOut = false;
        while (total < static_cast<ssize_t>(sizeof(buffer)) - 1) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fds[0], POLLIN, 0};
            const int ready =
                left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                timedOut = ready == 0;
                break;
            }
            ssize_t n = read(fds[0], buffer + total, sizeof(buffer) - 1 - total);
            if (n <= 0) {
                break;
            }
            total += n;
            if (std::strchr(buffer, '\n') != nullptr) {
                break;
            }
        }
        close(fds[0]);
        if (total == 0 || (std::atoi(buffer) <= 0 && buffer[0] != '0')) {
            int status = 0;
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            if (timedOut) {
                return "no display: Xvfb gave no display number within " +
                       std::to_string(kStartLimit.count()) + " s";
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
                return "no display: Xvfb is not installed";
            }
            return "no display: Xvfb stopped without opening one";
        }
        *display = ':' + std::to_string(std::atoi(buffer));
        return "";
    }

    ~XvfbServer() { Stop(); }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    static constexpr std::chrono::seconds kStartLimit{10};
    pid_t pid_ = -1;
};
