// The program run inside the calling process, without any test framework: the platform
// prepared through its test seams (fresh headless platform, input script, frame limit,
// fixed clock, optional capture), the working folder changed to one that holds
// Resources/ (or not), the driver installed as main does, and WinMain called. After every
// frame the run checks that no vertex of any model's geometry and no value of the camera
// frame is NaN or infinite (a failure names the frame and the value, and the run ends),
// then hands the frame to the caller's observer, which reads the program's globals and
// may end the run.
//
//   ProgramRun run;
//   run.folder = "/path/to/build";  run.script = "at 3 key g down\n";  run.frameLimit = 400;
//   run.afterFrame = [](uint64_t frame) { return frame < 100; };   // false: WM_CLOSE
//   ProgramResult result = RunProgramInProcess(run, [](const std::string& failure) {...});
//
// Failures (a refused second run, a bad script, a folder that cannot be entered, a
// non-finite value) go to the reporter as they happen, a path quoted with its bytes that do
// not print written as \xNN and with the system's reason; the result tells them too, and the
// status the program's own main would exit with (platform/win32/session.h).
//
// The program's statics are built once per process, so a process runs the program once:
// a second run is refused. The test programs and korvel_soak both build on this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ProgramRun {
    std::string folder;            // the working folder during the run
    std::string script;            // the platform's input script
    uint64_t frameLimit = 0;       // the run ends after this many frames (0: no limit)
    uint64_t clockStepUs = 33333;  // the fixed clock's step per frame
    // Where the last presented frame is written (PNG) when the run ends; empty: nowhere.
    std::string capturePath;
    // Called after each frame with its number as the script counts frames (from 0);
    // false ends the run (WM_CLOSE).
    std::function<bool(uint64_t frame)> afterFrame;
};

struct ProgramResult {
    bool ran = false;     // false: refused (a second run) or the set-up failed
    int exitValue = -1;   // what WinMain returned
    int exitStatus = -1;  // what the program's main would exit with (SessionExitStatus)
    uint64_t frames = 0;  // frames that ran
    bool finite = true;   // no NaN or infinity was seen
};

using ProgramFailureReporter = std::function<void(const std::string& failure)>;

ProgramResult RunProgramInProcess(const ProgramRun& run, const ProgramFailureReporter& report);

// Heap bytes in use: the sanitizer allocator's count under the sanitizers, else glibc
// malloc's (mallinfo2), else 0: another C library's allocator gives no such count.
// Malloc's count takes the chunks its per-thread cache holds for reuse as in use, and
// that cache fills over many repeats of the same work; the count is exact only with the
// cache off, which the environment variable below does when the process starts.
size_t HeapInUse();
// Whether HeapInUse counts: under the sanitizers, or with glibc 2.33 on. The heap-flatness
// checks compare these exact bytes; elsewhere they skip, saying kNoHeapCount.
bool HeapCountAvailable();
inline constexpr const char* kNoHeapCount =
    "the heap checks compare glibc malloc's exact in-use bytes (mallinfo2), and this "
    "build's allocator is another";
inline constexpr const char* kExactHeapTunable = "glibc.malloc.tcache_count=0";
// True when HeapInUse is exact: under the sanitizers, or when GLIBC_TUNABLES holds
// kExactHeapTunable.
bool HeapCountIsExact();
