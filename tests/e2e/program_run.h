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
// process's environment, which keeps the sanitizers' options).
RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env);

}  // namespace e2e
