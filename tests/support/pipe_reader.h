// A reader of a named pipe that leaves early, as `head -c 100 PIPE` does: a child process
// that opens the pipe, reads that many bytes and ends, so that the writer's next write
// fails with EPIPE (or ends it by SIGPIPE, where that is not ignored).
//
//   const pid_t reader = PipeReaderLeavingEarly(fifo, 100);
//   ...the writer writes to fifo...
//   EXPECT_TRUE(PipeReaderReadAll(reader));
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The child, or -1 when it cannot be made. It ends within a minute whatever happens (a
// writer that never opens the pipe): every wait on it is bounded.
inline pid_t PipeReaderLeavingEarly(const std::string& fifo, size_t bytes) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        const int in = open(fifo.c_str(), O_RDONLY);
        std::vector<char> buffer(bytes);
        size_t got = 0;
        ssize_t n = 0;
        while (in >= 0 && got < bytes && (n = read(in, buffer.data() + got, bytes - got)) > 0)
            got += static_cast<size_t>(n);
        _exit(got == bytes ? 0 : 1);
    }
    return child;
}

// Waits for the reader: true when it read its bytes and ended.
inline bool PipeReaderReadAll(pid_t reader) {
    int status = 0;
    return reader > 0 && waitpid(reader, &status, 0) == reader && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
