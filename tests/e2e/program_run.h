// Running korvel3d as a child process (its captured frames read by tests/e2e/view/picture.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/e2e/view/picture.h"

namespace e2e {

struct RunResult {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status
    std::string output;   // stdout and stderr, interleaved
};

// Runs the program in the folder with the environment variables set (added to this
// process's environment, which keeps the sanitizers' options), under a limit on the size of
// the files it writes when fileSizeLimit is not 0 (bytes, as `ulimit -f` sets it in blocks).
RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                     uint64_t fileSizeLimit = 0);

}  // namespace e2e
