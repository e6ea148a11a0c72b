// A child process that sets something up in a mount namespace of its own (a file system
// mounted there) and holds it until the object goes, then takes it down: nothing outside the
// test sees it, and nothing is left mounted if the test dies (the holder's alarm ends it).
//
//   NamespaceHolder holder;
//   std::string device;   // shared by the two steps, in the child's own copy of memory
//   const std::string said = holder.Start(120, [&] { return MountHere(&device); },
//                                         [&] { TakeDown(device); });
//   ... holder.Pid() names the namespace (/proc/PID/root, /proc/PID/ns/mnt) ...
//
// Start runs both steps in the child: the first as soon as it is forked, its words sent back
// and returned (empty where the fork or a pipe fails); the second once the object goes.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/open_descriptors.h"

class NamespaceHolder {
  public:
    NamespaceHolder() = default;
    ~NamespaceHolder() {
        if (hold_ >= 0)
            close(hold_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);  // the holder's own waits are bounded by its alarm
    }
    NamespaceHolder(const NamespaceHolder&) = delete;
    NamespaceHolder& operator=(const NamespaceHolder&) = delete;

    template <class SetUp, class TakeDown>
    std::string Start(unsigned alarmSeconds, SetUp setUp, TakeDown takeDown) {
        // Closed on exec: a file system in user space runs on after its mount command, and
        // must hold neither end.
        int report[2];
        int hold[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return {};
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(report[0]);
            close(report[1]);
            return {};
        }
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Nothing else held: another holder's pipe end kept here would keep that holder
            // from seeing its own end.
            CloseDescriptorsBut({report[1], hold[0]});
            alarm(alarmSeconds);  // never outlives a test that hangs
            const std::string said = setUp();
            const bool told =
                write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
            close(report[1]);
            char byte = 0;
            while (told && read(hold[0], &byte, 1) > 0) {
            }
            takeDown();
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        hold_ = hold[1];
        std::string said;
        if (pid_ > 0) {
            char buffer[256];
            ssize_t n = 0;
            while ((n = read(report[0], buffer, sizeof(buffer))) > 0)
                said.append(buffer, static_cast<size_t>(n));
        }
        close(report[0]);
        return said;
    }

    pid_t Pid() const { return pid_; }
    // PATH as a process outside the namespace reaches it.
    std::string View(const std::string& path) const {
        return "/proc/" + std::to_string(pid_) + "/root" + path;
    }
    // Puts the calling process (a forked child, or a process of one thread) in the namespace;
    // false if it cannot.
    bool Enter() const {
        const int space =
            open(("/proc/" + std::to_string(pid_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = space >= 0 && setns(space, CLONE_NEWNS) == 0;
        if (space >= 0)
            close(space);
        return entered;
    }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
};
