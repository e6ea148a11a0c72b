// The program run inside the test process: the platform prepared through its test seams
// (fresh headless platform, input script, frame limit, fixed clock), the working folder
// changed to one that holds Resources/ (or not), the driver installed as main does, and
// WinMain called. After every frame the harness checks that no vertex of any model's
// geometry and no value of the camera frame is NaN or infinite (the case fails at the
// first such frame and the run ends), then hands the frame to the case's check, which
// reads the program's globals and may end the run.
//
// The program's statics are built once per process, so a process runs the program once:
// a second run is refused with a test failure. ctest runs every case in a process of its
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ProgramRun {
    std::string folder;             // the working folder during the run
    std::string script;             // the platform's input script
    uint64_t frameLimit = 0;        // the run ends after this many frames (0: no limit)
    uint64_t clockStepUs = 33333;   // the fixed clock's step per frame
    // Called after each frame with its number as the script counts frames (from 0);
    // false ends the run (WM_CLOSE).
    std::function<bool(uint64_t frame)> afterFrame;
};

struct ProgramResult {
    bool ran = false;       // false: refused (a second run) or the set-up failed
    int exitValue = -1;     // what WinMain returned
    uint64_t frames = 0;    // frames that ran
    bool finite = true;     // no NaN or infinity was seen
};

ProgramResult RunProgram(const ProgramRun& run);

// The build tree's root: the generated Resources/ lies there.
std::string GeneratedResourcesFolder();

// Heap bytes in use: the sanitizer allocator's count under the sanitizers, else malloc's.
size_t HeapInUse();
