// One capture's write, as the program makes it, for the writer's fault table
// (whole_file_faults_test.cpp), which runs it under strace and fails or signals each system
// call the writer makes in turn.
//
//   whole_file_fault_driver PATH SIZE
//
// Catches the ending signals and ignores SIGPIPE and SIGXFSZ as the program does, then opens
// PATH, writes SIZE known bytes (WholeFaultBytes) and finishes. The writer's calls sit
// between two marker calls that nothing else makes, getpriority(PRIO_PROCESS, 0) before and
// getpriority(PRIO_PGRP, 0) after, so that a traced run can tell its calls from the start-up's
// and the sanitizers'. Status 0 when written (with what was left beside it, if anything, on
// standard error); 3 with the reason alone on standard error when not; 2 for a bad command
// line.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/ending_signals.h"
#include "platform/base/whole_file.h"
#include "tests/platform/base/whole_file_fault_bytes.h"

namespace {

void Say(const std::string& line) {
    const std::string text = line + "\n";
    const ssize_t wrote = write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(wrote);  // the status says it already
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    errno = 0;
    const unsigned long size = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
    if (argc != 3 || end == argv[2] || *end != '\0' || errno != 0 || size > (1ul << 24)) {
        Say("usage: whole_file_fault_driver PATH SIZE");
        return 2;
    }
    EndingSignalsCatch();
    WholeFileIgnoreSignals();
    const std::vector<uint8_t> bytes = WholeFaultBytes(size);

    errno = 0;
    static_cast<void>(getpriority(PRIO_PROCESS, 0));
    WholeFile file;
    std::string reason;
    bool written = WholeFileOpen(&file, argv[1], &reason);
    if (written) {
        WholeFileWrite(&file, bytes.data(), bytes.size());
        written = WholeFileFinish(&file, &reason);
    }
    static_cast<void>(getpriority(PRIO_PGRP, 0));

    if (!written) {
        Say(reason);
        return 3;
    }
    if (!reason.empty())
        Say(reason);  // what was left beside the file written
    return 0;
}
