// Standard output's failures told with the system's reason, and closed standard streams held.
#include "platform/base/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/foreground_signals.h"

namespace {

// Runs body in a child whose standard output is first set up by `plumb`; the child's exit
// status is what body answers (an errno value, or 0). -1 when the child did not end so.
int InChild(const std::function<void()>& plumb, const std::function<int()>& body) {
    std::fflush(stdout);  // nothing of the parent's buffer written twice
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);
        signal(SIGPIPE, SIG_IGN);
        plumb();
        std::clearerr(stdout);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void OntoStandardOutput(int descriptor) {
    dup2(descriptor, STDOUT_FILENO);
    close(descriptor);
}

void FullDevice() {
    OntoStandardOutput(open("/dev/full", O_WRONLY));
}

void ClosedStream() {
    close(STDOUT_FILENO);
    StandardStreamsHold();
}

void PipeWithoutReader() {
    int ends[2];
    if (pipe(ends) != 0)
        _exit(125);
    close(ends[0]);
    OntoStandardOutput(ends[1]);
}

int WriteLineThenFinish() {
    const bool wrote = StandardOutputWrite("korvel: 1 frame\n");
    const int error = StandardOutputFinish();
    return wrote ? 100 : error;  // a write said to succeed is the fault
}

TEST(StandardStreamsTest, AFailedWriteGivesTheSystemsReason) {
    struct Case {
        const char* name;
        std::function<void()> plumb;
        int error;
    };
    const Case cases[] = {
        {"a full device", FullDevice, ENOSPC},
        {"a closed stream", ClosedStream, EBADF},
        {"a pipe whose reader left", PipeWithoutReader, EPIPE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InChild(c.plumb, WriteLineThenFinish), c.error) << c.name;
        // What other code printed is caught by the final flush, with its reason.
        EXPECT_EQ(InChild(c.plumb,
                          [] {
                              std::printf("cycle 1: heap 11299552 bytes\n");
                              return StandardOutputFinish();
                          }),
                  c.error)
            << c.name;
    }
}

TEST(StandardStreamsTest, TheFirstFailureIsKeptAndALaterWriteFails) {
    const int error = InChild(FullDevice, [] {
        StandardOutputWrite("a\n");
        // Standard output now a good file: the run still lost its first line.
        OntoStandardOutput(open("/dev/null", O_WRONLY));
        std::clearerr(stdout);
        const bool later = StandardOutputWrite("b\n");
        return later ? 100 : StandardOutputFinish();
    });
    EXPECT_EQ(error, ENOSPC);
}

// What other code printed and flushed itself, into a write that failed: stdio drops those
// bytes and keeps only its error mark, so the final flush finds nothing to write and succeeds.
// The failure is still the run's (its reason gone).
TEST(StandardStreamsTest, AFailedWriteOfOtherCodeCountsThoughTheFinalFlushSucceeds) {
    const int error = InChild(FullDevice, [] {
        std::printf("cycle 1: heap 11299552 bytes\n");
        if (std::fflush(stdout) == 0)
            return 101;  // the write did not fail: the case would prove nothing
        OntoStandardOutput(open("/dev/null", O_WRONLY));
        return StandardOutputFinish();
    });
    EXPECT_EQ(error, EIO);
}

// A pipe whose reader has left, with SIGPIPE at its default action (as a shell starts a
// program): the streams held, the write fails and is said; the signal no longer ends the
// process first.
TEST(StandardStreamsTest, APipeWhoseReaderLeftIsAFailedWriteNotTheProcesssEnd) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        alarm(30);
        PipeWithoutReader();
        StandardStreamsHold();
        _exit(WriteLineThenFinish());
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EPIPE) << ChildEnding(status);
}

TEST(StandardStreamsTest, WhatIsWrittenArrivesWhole) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int result = InChild([&] { close(ends[0]), OntoStandardOutput(ends[1]); },
                               [] {
                                   const bool wrote = StandardOutputWrite("korvel: 2 frames\n");
                                   std::printf("and more\n");
                                   return wrote ? StandardOutputFinish() : 100;
                               });
    close(ends[1]);
    std::string got(64, '\0');
    const ssize_t n = read(ends[0], got.data(), got.size());
    close(ends[0]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got.substr(0, n > 0 ? static_cast<size_t>(n) : 0), "korvel: 2 frames\nand more\n");
}

// A closed stream's number is never handed to a file the run opens, where its lines would
// land; standard error closed is held the same way.
TEST(StandardStreamsTest, ClosedStreamsAreHeld) {
    const int result =
        InChild([] {},
                [] {
                    close(STDOUT_FILENO);
                    close(STDERR_FILENO);
                    StandardStreamsHold();
                    const int file = open("/dev/null", O_WRONLY);
                    if (file <= STDERR_FILENO)
                        return 101;
                    if (fcntl(STDOUT_FILENO, F_GETFD) == -1 || fcntl(STDERR_FILENO, F_GETFD) == -1)
                        return 102;
                    return write(STDERR_FILENO, "x", 1) < 0 ? errno : 103;
                });
    EXPECT_EQ(result, EBADF);
}

TEST(StandardStreamsTest, TheLineSaysStandardOutputAndWhy) {
    EXPECT_EQ(StandardOutputFailure(ENOSPC),
              "standard output: cannot be written (No space left on device)");
    EXPECT_EQ(StandardOutputFailure(EBADF),
              "standard output: cannot be written (Bad file descriptor)");
}

}  // namespace
