#include "platform/base/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/message.h"

namespace {

// Lasts from program load to exit: the reason of standard output's first failed write.
int firstFailure = 0;

void NoteFailure(int error) {
    if (firstFailure == 0)
        firstFailure = error != 0 ? error : EIO;
}

}  // namespace

void StandardStreamsHold() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: the streams below it are open.
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != stream)
            close(held);  // cannot happen while the lower ones are open; never kept elsewhere
    }
    // A write into a pipe whose reader has left then fails (EPIPE) and is said.
    signal(SIGPIPE, SIG_IGN);
}

bool StandardOutputWrite(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        NoteFailure(errno);
        return false;
    }
    return firstFailure == 0;
}

int StandardOutputFinish() {
    errno = 0;
    if (std::fflush(stdout) != 0)
        NoteFailure(errno);
    if (std::ferror(stdout))
        NoteFailure(0);  // a write of other code failed, its reason gone
    return firstFailure;
}

std::string StandardOutputFailure(int error) {
    return "standard output: " + MessageBecause("cannot be written", error);
}

int StandardOutputFinishOrSay(std::string_view program) {
    const int error = StandardOutputFinish();
    if (error != 0) {
        const std::string line = std::string(program) + ": " + StandardOutputFailure(error) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    return error;
}
