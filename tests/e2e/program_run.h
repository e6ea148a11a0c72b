// Running korvel3d as a child process and reading its captured frames.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status
    std::string output;   // stdout and stderr, interleaved
};

// Runs the program in the folder with the environment variables set (added to this
// process's environment, which keeps the sanitizers' options).
RunResult RunProgram(const std::string& folder, const std::map<std::string, std::string>& env);

// An RGB picture read from a PNG file.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width × height × 3, row by row
    const uint8_t* At(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                    3];
    }
};
bool ReadPicture(const std::string& path, Picture* out, std::string* error);

// A fresh temporary folder, and its removal with everything in it.
std::string MakeTemporaryFolder();
void RemoveFolder(const std::string& folder);

}  // namespace e2e
